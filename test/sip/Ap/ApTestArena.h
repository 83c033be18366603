// An arena in a buffer of its own, for the engine's tests.
#pragma once

#include <cstdint>
#include <vector>

#include "base/Gen/GenSlist.h"

namespace aptst {

struct Arena {
  std::vector<char> mBuf;
  Arena(uint32_t size = 32768, uint32_t places = 128) : mBuf(size) {
    genSlistInit(mBuf.data(), size, places);
  }
  char *buf() { return mBuf.data(); }
  uint32_t places() { return reinterpret_cast<GenSlistPrim *>(mBuf.data())->mNumOfUsedPtr; }
};

}  // namespace aptst

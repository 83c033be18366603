// What the context-table benchmarks share: tables laid out in private memory as in the segment,
// and identities of a full key's length.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace bcmbench {

// Private zeroed memory for one table; mBase is null when it could not be had.
struct Area {
  size_t mSize;
  char *mBase;
  explicit Area(size_t size) : mSize(size) {
    void *p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    mBase = p == MAP_FAILED ? nullptr : static_cast<char *>(p);
  }
  ~Area() {
    if (mBase != nullptr) munmap(mBase, mSize);
  }
  Area(const Area &) = delete;
  Area &operator=(const Area &) = delete;
};

// Identity i padded to keyLen bytes.
inline std::string identity(uint32_t i, size_t keyLen) {
  std::string s = "sip:user" + std::to_string(i) + "@";
  s.resize(keyLen - 9, 'd');
  return s + ".home.net";
}

}  // namespace bcmbench

// What the SIP grammar benchmarks share: the RFC flow messages and a codec with an arena laid
// out as the message model lays its own.
#pragma once

#include <benchmark/benchmark.h>
#include <dirent.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/Gen/GenSlist.h"
#include "sip/SipCom/SipMsgParser.h"

namespace sipbench {

constexpr uint32_t kArenaLen = 32768;  // as the message model lays its arenas out
constexpr uint16_t kOutLen = 18432;    // the message model's encode buffer

inline std::string readFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The flow messages, in the order of their file names.
inline const std::vector<std::string> &flows() {
  static const std::vector<std::string> texts = [] {
    const std::string dir = std::string(QALM_TESTDATA_DIR) + "/sip/flows";
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
      while (dirent *e = readdir(d)) {
        std::string n = e->d_name;
        if (n.size() > 4 && n.compare(n.size() - 4, 4, ".sip") == 0) names.push_back(n);
      }
      closedir(d);
    }
    std::sort(names.begin(), names.end());
    std::vector<std::string> all;
    for (const std::string &n : names) all.push_back(readFile(dir + "/" + n));
    return all;
  }();
  return texts;
}

struct Codec {
  ApGlb *mGlb = apGlbInit(SipMsgParser);
  alignas(8) char mArena[kArenaLen];
  std::vector<char> mOut = std::vector<char>(kOutLen);
  ~Codec() { apGlbClose(mGlb); }

  // t decoded with pdu into a fresh arena: its record, or null.
  void *decode(const std::string &t, uint16_t pdu = 0) {
    genSlistInit(mArena, kArenaLen, 128);
    void *rec = nullptr;
    apGlbDecode(mGlb, pdu, t.data(), static_cast<uint16_t>(t.size()), mArena, &rec);
    return rec;
  }

  // rec written with pdu into mOut: the length written.
  uint16_t encode(void *rec, uint16_t pdu = 0) {
    char *p = mOut.data();
    uint16_t used = 0;
    apGlbEncode(mGlb, pdu, rec, &p, &used, kOutLen);
    benchmark::DoNotOptimize(p);
    return used;
  }
};

}  // namespace sipbench

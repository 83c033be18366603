// Typed header values of the RFC flow messages that a registration and a transaction touch
// first: every Via element and every Digest challenge and credentials value (digest and AKA),
// each decoded with its PDU into a fresh arena as the message model parses a value when asked,
// and written back from its record.
#include <benchmark/benchmark.h>
#include <dirent.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/Gen/GenSlist.h"
#include "sip/SipCom/SipMsgParser.h"

namespace {

constexpr uint32_t kArenaLen = 32768;  // as the message model lays its arenas out

struct Codec {
  ApGlb *mGlb = apGlbInit(SipMsgParser);
  alignas(8) char mArena[kArenaLen];
  std::vector<char> mOut = std::vector<char>(18432);
  ~Codec() { apGlbClose(mGlb); }

  void *decode(uint16_t pdu, const std::string &t) {
    genSlistInit(mArena, kArenaLen, 128);
    void *rec = nullptr;
    apGlbDecode(mGlb, pdu, t.data(), static_cast<uint16_t>(t.size()), mArena, &rec);
    return rec;
  }
};

enum Kind { kVia, kChallenge, kCredential };
constexpr uint16_t kPdu[] = {3, 7, 8};
const char *const kLabel[] = {"Via", "challenge", "credentials"};

// The values of one kind over every flow message, the blanks PDU 0 keeps before a comma cut.
const std::vector<std::string> &values(int kind) {
  static std::vector<std::string> all[3];
  static bool loaded = false;
  if (loaded) return all[kind];
  loaded = true;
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
  Codec c;
  for (const std::string &n : names) {
    std::ifstream in(dir + "/" + n, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    const std::string text = s.str();
    const auto *m = static_cast<const FS_SipMessage *>(c.decode(0, text));
    if (m == nullptr) continue;
    const FS_MsgHdrList &h = m->mMsgHdrList;
    auto add = [&](int k, const char *p, size_t len) {
      while (len > 0 && (p[len - 1] == ' ' || p[len - 1] == '\t')) --len;
      all[k].emplace_back(p, len);
    };
    auto addList = [&](int k, auto *node) {
      for (; node != nullptr; node = node->next) add(k, node->value.value, node->value.length);
    };
    if (h.bit_mask & FS_MsgHdrList_mViaList_present) addList(kVia, h.mViaList);
    if (h.bit_mask & FS_MsgHdrList_mWwwAuthenticateList_present)
      addList(kChallenge, h.mWwwAuthenticateList);
    if (h.bit_mask & FS_MsgHdrList_mProxyAuthenticateList_present)
      addList(kChallenge, h.mProxyAuthenticateList);
    if (h.bit_mask & FS_MsgHdrList_mAuthorizationList_present)
      addList(kCredential, h.mAuthorizationList);
    if (h.bit_mask & FS_MsgHdrList_mProxyAuthorizationList_present)
      addList(kCredential, h.mProxyAuthorizationList);
  }
  return all[kind];
}

void BM_SipHdrDecode(benchmark::State &state) {
  const int kind = static_cast<int>(state.range(0));
  const auto &texts = values(kind);
  if (texts.empty()) {
    state.SkipWithError("no flow values");
    return;
  }
  state.SetLabel(kLabel[kind]);
  Codec c;
  int64_t bytes = 0;
  for (auto _ : state) {
    for (const std::string &t : texts) {
      benchmark::DoNotOptimize(c.decode(kPdu[kind], t));
      bytes += static_cast<int64_t>(t.size());
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * texts.size()));
  state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_SipHdrDecode)->DenseRange(kVia, kCredential);

void BM_SipHdrEncode(benchmark::State &state) {
  const int kind = static_cast<int>(state.range(0));
  const auto &texts = values(kind);
  if (texts.empty()) {
    state.SkipWithError("no flow values");
    return;
  }
  state.SetLabel(kLabel[kind]);
  // One arena per value, decoded once; the loop only writes text.
  std::vector<Codec *> codecs;
  std::vector<void *> recs;
  for (const std::string &t : texts) {
    codecs.push_back(new Codec());
    recs.push_back(codecs.back()->decode(kPdu[kind], t));
  }
  int64_t bytes = 0;
  for (auto _ : state) {
    for (void *rec : recs) {
      char *p = codecs[0]->mOut.data();
      uint16_t used = 0;
      apGlbEncode(codecs[0]->mGlb, kPdu[kind], rec, &p, &used, 18432);
      benchmark::DoNotOptimize(p);
      bytes += used;
    }
  }
  for (Codec *c : codecs) delete c;
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * texts.size()));
  state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_SipHdrEncode)->DenseRange(kVia, kCredential);

}  // namespace

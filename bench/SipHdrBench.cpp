// Typed header values of the RFC flow messages that a registration and a transaction touch
// first: every Via element and every Digest challenge and credentials value (digest and AKA),
// each decoded with its PDU into a fresh arena as the message model parses a value when asked,
// and written back from its record.
#include "SipBench.h"

namespace {

using sipbench::Codec;

enum Kind { kVia, kChallenge, kCredential };
constexpr uint16_t kPdu[] = {3, 7, 8};
const char *const kLabel[] = {"Via", "challenge", "credentials"};

// The values of one kind over every flow message, the blanks PDU 0 keeps before a comma cut.
const std::vector<std::string> &values(int kind) {
  static std::vector<std::string> all[3];
  static bool loaded = false;
  if (loaded) return all[kind];
  loaded = true;
  Codec c;
  for (const std::string &text : sipbench::flows()) {
    const auto *m = static_cast<const FS_SipMessage *>(c.decode(text));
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
      benchmark::DoNotOptimize(c.decode(t, kPdu[kind]));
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
    recs.push_back(codecs.back()->decode(t, kPdu[kind]));
  }
  int64_t bytes = 0;
  for (auto _ : state) {
    for (void *rec : recs) bytes += codecs[0]->encode(rec, kPdu[kind]);
  }
  for (Codec *c : codecs) delete c;
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * texts.size()));
  state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_SipHdrEncode)->DenseRange(kVia, kCredential);

}  // namespace

// PDU 0 of the SIP grammar over the RFC flow messages: the split of a whole message into its
// start line and raw header values, and the text written back from the record, per message.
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

std::vector<std::string> loadFlows() {
  std::vector<std::string> texts;
  std::string dir = std::string(QALM_TESTDATA_DIR) + "/sip/flows";
  std::vector<std::string> names;
  if (DIR *d = opendir(dir.c_str())) {
    while (dirent *e = readdir(d)) {
      std::string n = e->d_name;
      if (n.size() > 4 && n.compare(n.size() - 4, 4, ".sip") == 0) names.push_back(n);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  for (const std::string &n : names) {
    std::ifstream in(dir + "/" + n, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    texts.push_back(s.str());
  }
  return texts;
}

const std::vector<std::string> &flows() {
  static const std::vector<std::string> texts = loadFlows();
  return texts;
}

struct Codec {
  ApGlb *mGlb = apGlbInit(SipMsgParser);
  alignas(8) char mArena[kArenaLen];
  std::vector<char> mOut = std::vector<char>(18432);  // the message model's encode buffer
  ~Codec() { apGlbClose(mGlb); }

  void *decode(const std::string &t) {
    genSlistInit(mArena, kArenaLen, 128);
    void *rec = nullptr;
    apGlbDecode(mGlb, 0, t.data(), static_cast<uint16_t>(t.size()), mArena, &rec);
    return rec;
  }
};

void BM_SipMsgDecode(benchmark::State &state) {
  const auto &texts = flows();
  if (texts.empty()) {
    state.SkipWithError("no flow messages");
    return;
  }
  Codec c;
  int64_t bytes = 0;
  for (auto _ : state) {
    for (const std::string &t : texts) {
      benchmark::DoNotOptimize(c.decode(t));
      bytes += c.mGlb->mInStrUsedLen;
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * texts.size()));
  state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_SipMsgDecode);

void BM_SipMsgEncode(benchmark::State &state) {
  const auto &texts = flows();
  if (texts.empty()) {
    state.SkipWithError("no flow messages");
    return;
  }
  // One arena per message, decoded once; the loop only writes text.
  std::vector<Codec *> codecs;
  std::vector<void *> recs;
  for (const std::string &t : texts) {
    codecs.push_back(new Codec());
    recs.push_back(codecs.back()->decode(t));
  }
  int64_t bytes = 0;
  for (auto _ : state) {
    for (size_t i = 0; i < recs.size(); ++i) {
      char *p = codecs[0]->mOut.data();
      uint16_t used = 0;
      apGlbEncode(codecs[0]->mGlb, 0, recs[i], &p, &used, 18432);
      benchmark::DoNotOptimize(p);
      bytes += used;
    }
  }
  for (Codec *c : codecs) delete c;
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * texts.size()));
  state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_SipMsgEncode);

}  // namespace

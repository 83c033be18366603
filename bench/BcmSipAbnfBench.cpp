// The IMS extension-header codec as the header helpers use it: typical values of
// P-Visited-Network-ID, Feature-Caps and P-UE-Flow-Info decoded on the call model's one codec
// instance and its 32,768-byte arena, emptied before each decode; and the visited-network
// reader on a message of the store, from the header read to the copied field.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "cscf/Vuv/BcmSipAbnf.h"
#include "cscf/Vuv/BcmSipMsg.h"
#include "sip/SipCom/SipMsgApi.h"

namespace {

void decodeRoot(benchmark::State &state, uint16_t root, const std::string &text) {
  ApGlb *ap = getApGlb();
  if (ap == nullptr || getSList() == nullptr) {
    state.SkipWithError("no codec instance or arena");
    return;
  }
  for (auto _ : state) {
    void *rec = nullptr;
    Boolean ok =
        apGlbDecode(ap, root, text.data(), static_cast<uint16_t>(text.size()), getSList(), &rec);
    if (ok != uTrue) {
      state.SkipWithError("decode failed");
      return;
    }
    benchmark::DoNotOptimize(rec);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_DecodeVisitedNetworkToken(benchmark::State &state) {
  decodeRoot(state, BCM_PVisitNetIDValue_PDU, "visited1.net");
}
void BM_DecodeVisitedNetworkQuoted(benchmark::State &state) {
  decodeRoot(state, BCM_PVisitNetIDValue_PDU, "\"Visited network number 1\";orig");
}
void BM_DecodeFeatureCaps(benchmark::State &state) {
  decodeRoot(state, BCM_TFeatureCapsValue_PDU,
             "*;+g.3gpp.trf=\"<sip:trf.visited2.net;lr>\";+g.3gpp.home-visited=home1.net");
}
void BM_DecodeUeFlow(benchmark::State &state) {
  decodeRoot(state, BCM_PUEFlowInfoValue_PDU,
             "audio;src=\"192.0.2.4:49170\";dst=\"198.51.100.7:5004\","
             "video;src=\"192.0.2.4:49172\"");
}
BENCHMARK(BM_DecodeVisitedNetworkToken);
BENCHMARK(BM_DecodeVisitedNetworkQuoted);
BENCHMARK(BM_DecodeFeatureCaps);
BENCHMARK(BM_DecodeUeFlow);

void BM_GetVisitedNetwork(benchmark::State &state) {
  SipMsgId id = 0;
  const char *v = "\"Visited network number 1\"";
  if (sipMsgCreate(&id) != sipRtn_OK ||
      sipMsgAddHdrValue(id, "P-Visited-Network-ID",
                        {const_cast<char *>(v), static_cast<uint32_t>(strlen(v))},
                        uTrue) != sipRtn_OK) {
    state.SkipWithError("no message");
    return;
  }
  char field[kBcmVNIDLen];
  for (auto _ : state) {
    if (bcmSipMsgGetPVisitNetID(id, field) != uTrue) {
      state.SkipWithError("read failed");
      break;
    }
    benchmark::DoNotOptimize(field);
  }
  sipMsgDelete(id);
}
BENCHMARK(BM_GetVisitedNetwork);

}  // namespace

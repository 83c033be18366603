// The IMS extension-header codec as the header helpers use it: typical values of
// P-Visited-Network-ID, P-Charging-Function-Addresses, P-Charging-Vector, Feature-Caps and
// P-UE-Flow-Info decoded on the call model's one codec
// instance and its 32,768-byte arena, emptied before each decode; and the visited-network and
// charging readers on a message of the store, from the header read to the copied fields. Also
// the user part that names a context in the node's own URIs, as each new context makes it.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "base/Util/ULog.h"
#include "cscf/CscfCom/CscfComType.h"
#include "cscf/Vuv/BcmSipAbnf.h"
#include "cscf/Vuv/BcmSipMsg.h"
#include "sip/SipCom/SipMsgApi.h"

namespace {

// Two paths are timed: raw decoding of one header value through decodeRoot, and the message-level
// readers, which start from a header held in the store. The decode benchmarks differ only in the
// root and text they hand to decodeRoot, which needs both the codec instance and the arena and
// stops at the first failed decode. The reader benchmarks build their message once, outside the
// timed loop, and delete it afterwards. The last benchmark goes the other way and writes a user
// part from a context's identity.
void decodeRoot(benchmark::State &state, uint16_t root, const std::string &text) {
  ApGlb *ap = getApGlb();
  if (ap == nullptr || getSList() == nullptr) {
    state.SkipWithError("no codec instance or arena");
    return;
  }
  for (auto _ : state) {
    void *rec = nullptr;
    // The length is passed as 16 bits, so a text must stay below 65536 bytes. The arena is handed
    // in afresh on each call, and rec is used only within its own iteration.
    Boolean ok =
        apGlbDecode(ap, root, text.data(), static_cast<uint16_t>(text.size()), getSList(), &rec);
    if (ok != uTrue) {
      state.SkipWithError("decode failed");
      return;
    }
    benchmark::DoNotOptimize(rec);
  }
  // Counts the text bytes decoded, so headers of different lengths can be compared by throughput.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_DecodeVisitedNetworkToken(benchmark::State &state) {
  decodeRoot(state, BCM_PVisitNetIDValue_PDU, "visited1.net");
}
void BM_DecodeVisitedNetworkQuoted(benchmark::State &state) {
  // The same root as the token case, but with a quoted string holding spaces and a parameter after
  // it.
  decodeRoot(state, BCM_PVisitNetIDValue_PDU, "\"Visited network number 1\";orig");
}
void BM_DecodeFeatureCaps(benchmark::State &state) {
  decodeRoot(state, BCM_TFeatureCapsValue_PDU,
             "*;+g.3gpp.trf=\"<sip:trf.visited2.net;lr>\";+g.3gpp.home-visited=home1.net");
}
void BM_DecodeUeFlow(benchmark::State &state) {
  // Two comma-separated flows in one value; the second has no dst.
  decodeRoot(state, BCM_PUEFlowInfoValue_PDU,
             "audio;src=\"192.0.2.4:49170\";dst=\"198.51.100.7:5004\","
             "video;src=\"192.0.2.4:49172\"");
}
void BM_DecodeChargingFnAddr(benchmark::State &state) {
  decodeRoot(state, BCM_PChargingFnAddrValue_PDU,
             "ccf=192.1.1.1; ccf=192.1.1.2; ecf=192.1.1.3; ecf=192.1.1.4");
}
void BM_DecodeChargingVector(benchmark::State &state) {
  decodeRoot(state, BCM_PChargingVectorValue_PDU,
             "icid-value=\"0300052100_1207b2c30000002a0001e240_0000\";"
             "icid-generated-at=192.0.2.5;orig-ioi=\"home1.net\";term-ioi=\"home2.net\"");
}
// Benchmarks run in the order they are registered here, not in the order of the functions above.
BENCHMARK(BM_DecodeChargingFnAddr);
BENCHMARK(BM_DecodeChargingVector);
BENCHMARK(BM_DecodeVisitedNetworkToken);
BENCHMARK(BM_DecodeVisitedNetworkQuoted);
BENCHMARK(BM_DecodeFeatureCaps);
BENCHMARK(BM_DecodeUeFlow);

void BM_GetVisitedNetwork(benchmark::State &state) {
  SipMsgId id = 0;
  const char *v = "\"Visited network number 1\"";
  // The header is added only once the message exists, since the add needs the id that sipMsgCreate
  // fills in.
  if (sipMsgCreate(&id) != sipRtn_OK ||
      sipMsgAddHdrValue(id, "P-Visited-Network-ID",
                        {const_cast<char *>(v), static_cast<uint32_t>(strlen(v))},
                        uTrue) != sipRtn_OK) {
    state.SkipWithError("no message");
    return;
  }
  // Sized by kBcmVNIDLen to match the field the reader fills; the same buffer is overwritten on
  // each pass.
  char field[kBcmVNIDLen];
  for (auto _ : state) {
    if (bcmSipMsgGetPVisitNetID(id, field) != uTrue) {
      state.SkipWithError("read failed");
      break;
    }
    benchmark::DoNotOptimize(field);
  }
  // Also reached after a failed read, because the loop is left with break and not return.
  sipMsgDelete(id);
}
BENCHMARK(BM_GetVisitedNetwork);

// A message holding both charging headers, read as the call service reads a request.
void BM_GetChargingHeaders(benchmark::State &state) {
  SipMsgId id = 0;
  const char *pcfa = "ccf=192.1.1.1; ccf=192.1.1.2; ecf=192.1.1.3; ecf=192.1.1.4";
  // Carries no term-ioi, as distinct from the value in BM_DecodeChargingVector; the vector reader
  // must still return uTrue for the benchmark to go on.
  const char *pcv =
      "icid-value=\"0300052100_1207b2c30000002a0001e240_0000\";icid-generated-at=192.0.2.5;"
      "orig-ioi=\"home1.net\"";
  if (sipMsgCreate(&id) != sipRtn_OK ||
      sipMsgAddHdrValue(id, "P-Charging-Function-Addresses",
                        {const_cast<char *>(pcfa), static_cast<uint32_t>(strlen(pcfa))},
                        uTrue) != sipRtn_OK ||
      sipMsgAddHdrValue(id, "P-Charging-Vector",
                        {const_cast<char *>(pcv), static_cast<uint32_t>(strlen(pcv))},
                        uTrue) != sipRtn_OK) {
    state.SkipWithError("no message");
    return;
  }
  CscfChrgAddr addr;
  CscfICID icid;
  CscfURI at;
  CscfIOI orig, term;
  CscfChaParm cha;
  for (auto _ : state) {
    // The vector is read only if the address read succeeded, so an iteration that counts has done
    // both.
    if (bcmSipMsgGetPChrgFnAddr(id, &addr) != uTrue ||
        bcmSipMsgGetPChrgVector(id, icid, at, orig, term, cha) != uTrue) {
      state.SkipWithError("read failed");
      break;
    }
    benchmark::DoNotOptimize(addr);
    benchmark::DoNotOptimize(icid);
  }
  sipMsgDelete(id);
}
BENCHMARK(BM_GetChargingHeaders);

void BM_MakeUserInfo(benchmark::State &state) {
  g_logLev = 0;
  BcmUserInfo info;
  // Clears the members that are not set below, so the user part does not depend on stack contents.
  memset(&info, 0, sizeof(info));
  info.mBcsmId = 0x1207b2c30000002aULL;
  info.mDir = BCSM_DIR_originate;
  info.mInstId = 1;
  // With the service leg flagged, its id is set as well, so the user part is made for a context
  // that has one.
  info.mSvcLeg = uTrue;
  info.mSvcLegId = 2;
  char user[64];
  for (auto _ : state) {
    benchmark::DoNotOptimize(bcmSipMsgMakeUserInfo(&info, user, sizeof(user)));
    benchmark::DoNotOptimize(user[0]);
    // Moves to another context id each time, 0x1207b2c30000002a then 0x1207b2c30000002b, so the
    // same input is not formatted over and over.
    info.mBcsmId++;
  }
}
BENCHMARK(BM_MakeUserInfo);

}  // namespace

// The receive path on arbitrary bytes: each input pushed as one datagram into a relay-mode stack
// with the request checks QALM switches on. Whatever the text, the stack sends at most one
// answer and that answer decodes as a response.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/Bk/BkWorld.h"
#include "base/Util/ULog.h"
#include "sip/SipCom/SipApi.h"
#include "sip/SipCom/SipMsgApi.h"

namespace {

SipEntity *gEntity = nullptr;
int gSent = 0;
bool gBadAnswer = false;

void relay(SipEntity *, SipTpId, SipTpInfo, char *text, uint32_t len) {
  gSent++;
  std::string copy(text, len);
  SipMsgId id = 0;
  if (sipMsgDecode(&id, &copy[0], len) != sipRtn_OK) {
    gBadAnswer = true;
    return;
  }
  SipMsgType type = sipMsgType_Request;
  if (sipMsgGetMsgType(id, &type) != sipRtn_OK || type != sipMsgType_Response) gBadAnswer = true;
  sipMsgDelete(id);
}

void recv(SipEntity *, uint64_t, uint64_t, SipTpInfo, char *, uint32_t, void *) {}
void event(SipEntity *, uint64_t, SipTpInfo, SipTrsEvent, SipTrsState, void *) {}

// As QALM does for the packages it serves: a reg-event SUBSCRIBE is answered here.
Boolean answersHere(SipEntity *, uint64_t msgId) {
  SipMethod method = sipMethod_EXTENSION;
  SipRspCls cls = sipRspCls_none;
  unsigned short code = 0;
  if (sipMsgGetType(msgId, &method, &cls, &code) != sipRtn_OK || method != sipMethod_SUBSCRIBE)
    return uFalse;
  SipMsgHdrValue v = {nullptr, 0};
  const bool reg = sipMsgGetHdrValue(msgId, "Event", &v, 0) == sipRtn_OK && v.mLength == 3 &&
                   memcmp(v.mValue, "reg", 3) == 0;
  return reg ? uTrue : uFalse;
}

SipTpInfo tuple() {
  SipTpInfo t;
  memset(&t, 0, sizeof(t));
  t.mProtocol = sipProtocol_udp;
  snprintf(t.mLocalAddr.mHost.mValue, sizeof(t.mLocalAddr.mHost.mValue), "10.0.0.1");
  t.mLocalAddr.mHost.mType = sipHostType_IPv4;
  t.mLocalAddr.mPort = 5060;
  snprintf(t.mRemoteAddr.mHost.mValue, sizeof(t.mRemoteAddr.mHost.mValue), "192.0.2.10");
  t.mRemoteAddr.mHost.mType = sipHostType_IPv4;
  t.mRemoteAddr.mPort = 5070;
  t.mClusterId = 1;
  return t;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  g_logLev = 0;  // refusals are expected here; their log lines would only slow the run
  BkWorldOpt wopt;
  if (bkWorldOptSetDefault(bkWorld_Select, &wopt) != bkRtn_SUCCESS) abort();
  wopt.mIsUseSignalHandler = uFalse;
  char name[] = "QALM";
  char *argv[] = {name, nullptr};
  BkWorld *world = nullptr;
  if (bkWorldInit(bkWorld_Select, 1, argv, wopt, &world) != bkRtn_SUCCESS) abort();
  SipCapaInfo capa;
  memset(&capa, 0, sizeof(capa));
  capa.mInitTpNum = 8;
  capa.mInitTrsNum = 64;
  capa.mClustNum = 1;
  capa.mClustIDs[0] = 1;
  capa.mInstID = 1;
  capa.mRegTableId[0] = -1;
  static int user = 0;
  SipTpId tpId = 0;
  if (sipInit(world, recv, event, &capa, &user, &gEntity) != sipRtn_OK ||
      sipSetRelay(gEntity, relay, 1) != sipRtn_OK || sipMakeRelayTp(gEntity, &tpId) != sipRtn_OK ||
      sipCheckMaxForwards(gEntity, uTrue) != sipRtn_OK ||
      sipCheckURIScheme(gEntity, uTrue) != sipRtn_OK ||
      sipCheckContentLength(gEntity, uTrue) != sipRtn_OK ||
      sipCheckRequireMethods(gEntity, "REGISTER, OPTIONS", answersHere) != sipRtn_OK ||
      sipCheckRequire(gEntity, "path, gruu", uTrue) != sipRtn_OK ||
      sipCheckProxyRequire(gEntity, "", uTrue) != sipRtn_OK)
    abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0 || size > 65535) return 0;
  std::string text(reinterpret_cast<const char *>(data), size);
  gSent = 0;
  gBadAnswer = false;
  sipTpPushMsg(gEntity, tuple(), &text[0], static_cast<unsigned>(size));
  // A request that opened a server transaction is its user's to answer; none here.
  if (gBadAnswer || gSent > 1) abort();
  return 0;
}

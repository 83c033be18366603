// The stack's user-select plug-in: which transaction user owns a new request. The registrar
// core takes REGISTER, the dialog layer the INVITE family, every request inside a call's dialog
// and the subscriptions this node serves itself, the application's stand-alone transaction user
// the rest.
#include <cstdio>
#include <cstring>

#include "app/QALM/QalmEntry.h"
#include "base/Util/ULog.h"
#include "cscf/Vuv/BcmSipMsg.h"
#include "cscf/Vuv/BcmUtil.h"
#include "cscf/Vuv/DidUror.h"
#include "sip/SipCom/SipMsgApi.h"
#include "sip/SipCom/SipMsgStr.h"
#include "sip/SipCom/SipUtil.h"

namespace {

// The first raw value of "Event" equals text as a whole, byte for byte.
bool qalmSelectEventIs(SipMsgId msgId, const char *text) {
  SipMsgHdrValue v{nullptr, 0};
  if (sipMsgGetHdrValue(msgId, "Event", &v, 0) != sipRtn_OK || v.mValue == nullptr) return false;
  const size_t n = strlen(text);
  return v.mLength == n && memcmp(v.mValue, text, n) == 0;
}

bool qalmSelectHasEvent(SipMsgId msgId) {
  SipMsgHdrValue v{nullptr, 0};
  return sipMsgGetHdrValue(msgId, "Event", &v, 0) == sipRtn_OK && v.mValue != nullptr;
}

// The Request-URI names this node: its address or, failing that, its domain, with no port or
// one of its two SIP ports.
bool qalmSelectIsForMe(SipMsgId msgId) {
  const DidUror *u = DidUror::sInstance;
  if (u == nullptr) return false;
  static SipStartLineValue line;
  memset(&line, 0, sizeof(line));
  if (sipMsgGetValue(msgId, sipMsgPDU_StartLine, &line, sizeof(line), 0) != sipRtn_OK) return false;
  if (line.choice != SipStartLineValue_mRequest_chosen) return false;
  const SipAddress &a = line.u.mRequest.mUri.mAddress;
  const char *host = a.mHost.mValue;
  const size_t hostLen = strnlen(host, sizeof(a.mHost.mValue));
  auto same = [&](const char *mine, size_t room) {
    const size_t n = strnlen(mine, room);
    return n == hostLen && memcmp(mine, host, n) == 0;
  };
  if (!same(u->mMyIP, sizeof(u->mMyIP)) && !same(u->mMyDomain, sizeof(u->mMyDomain))) return false;
  return a.mPort == 0 || a.mPort == u->mMyOrigPort || a.mPort == u->mMyTermPort;
}

// A SUBSCRIBE this node serves itself, as notifier: the reg-event and message-summary packages
// wherever addressed, any package addressed to this node.
bool qalmSelectServesSubscribe(SipMsgId msgId) {
  return qalmSelectEventIs(msgId, "reg") || qalmSelectEventIs(msgId, "message-summary") ||
         qalmSelectIsForMe(msgId);
}

bool qalmSelectHasToTag(SipMsgId msgId) {
  static SipFromTo to;
  memset(static_cast<void *>(&to), 0, sizeof(to));
  if (sipMsgGetValue(msgId, sipMsgPDU_To, &to, sizeof(to), 0) != sipRtn_OK) return false;
  return (to.bit_mask & SipFromTo_tag_present) != 0 && to.mTag[0] != '\0';
}

// A request inside the dialog of a call this node record-routed: a To tag, and as its top Route
// an entry this node wrote into a call's Record-Route (RFC 3261 12.2.1.1). Whatever its method
// or event package, the call relays it to the other end along the route set, as it relays INFO;
// a transaction context's entry (a request back from an application server) is not a call's.
bool qalmSelectInCall(SipMsgId msgId, const SipTpInfo &tpInfo) {
  if (!qalmSelectHasToTag(msgId)) return false;
  static SipRouteValue route;
  memset(static_cast<void *>(&route), 0, sizeof(route));
  if (sipMsgGetValue(msgId, sipMsgPDU_Route, &route, sizeof(route), 0) != sipRtn_OK) return false;
  if (bcmSipMsgIsOwnRecRoute(&route, &tpInfo) != uTrue) return false;
  BcmUserInfo info = {};
  char user[sizeof(route.mUserInfo)];
  memcpy(user, route.mUserInfo, sizeof(user));
  user[sizeof(user) - 1] = '\0';
  return bcmSipMsgAnalyzeUserInfo(user, &info) == uTrue &&
         bcmUtilGetBcsmType(info.mBcsmId) == BCSM_TYPE_call;
}

}  // namespace

Boolean qalmSelectAnswersFn(SipEntity *pEntity, uint64_t msgId) {
  (void)pEntity;
  SipMethod method = static_cast<SipMethod>(0);
  SipRspCls cls = sipRspCls_none;
  unsigned short code = 0;
  if (msgId == 0 || sipMsgGetType(msgId, &method, &cls, &code) != sipRtn_OK ||
      cls != sipRspCls_none)
    return uFalse;
  if (method == sipMethod_OPTIONS) {
    // The domain status answers an OPTIONS; inside a call the call relays it. The stack gives no
    // tuple here: the entries this node writes carry its own address, IPv4 or IPv6.
    const DidUror *u = DidUror::sInstance;
    if (u == nullptr) return uTrue;
    for (const char *mine : {u->mMyIP, u->mMyIP6}) {
      SipTpInfo own;
      memset(&own, 0, sizeof(own));
      snprintf(own.mLocalAddr.mHost.mValue, sizeof(own.mLocalAddr.mHost.mValue), "%.*s",
               static_cast<int>(strnlen(mine, sizeof(u->mMyIP))), mine);
      if (own.mLocalAddr.mHost.mValue[0] != '\0' && qalmSelectInCall(msgId, own)) return uFalse;
    }
    return uTrue;
  }
  return method == sipMethod_SUBSCRIBE && qalmSelectServesSubscribe(msgId) ? uTrue : uFalse;
}

SipUserType qalmSelectFn(SipEntity *pEntity, uint64_t trsId, SipTpInfo tpInfo, uint64_t msgId) {
  static const char fn[] = "qalmSelectFn";
  (void)trsId;
  if (pEntity == nullptr) {
    ULOG(APP, MIN, "<%s> : %s is null", fn, "pEntity");
    return sipUserType_None;
  }
  if (msgId == 0) {
    ULOG(APP, MIN, "<%s> : %s is zero", fn, "msgId");
    return sipUserType_None;
  }
  SipMethod method = static_cast<SipMethod>(0);
  SipRspCls cls = sipRspCls_none;
  unsigned short code = 0;
  const SipRtn rc = sipMsgGetType(msgId, &method, &cls, &code);
  if (rc != sipRtn_OK) {
    ULOG(APP, MIN, "<%s> : sipMsgGetType(%lu) fail. err(%u:%s)", fn,
         static_cast<unsigned long>(msgId), static_cast<unsigned>(rc), STR_SipRtn(rc));
    return sipUserType_None;
  }
  if (cls != sipRspCls_none) {
    ULOG(APP, MIN,
         "<%s> : %s SIP-FS disoperated!!! --> a user-plugin can handle only SIP request message",
         fn, STR_SipRspCls(cls));
    return sipUserType_None;
  }
  SipUserType user = sipUserType_None;
  switch (method) {
    case sipMethod_REGISTER:
      user = sipUserType_RegCore;
      break;
    case sipMethod_INVITE:
    case sipMethod_ACK:
    case sipMethod_BYE:
    case sipMethod_CANCEL:
    case sipMethod_PRACK:
    case sipMethod_INFO:
    case sipMethod_UPDATE:
      user = sipUserType_Dialog;
      break;
    case sipMethod_REFER:
      // Outside a dialog a REFER is relayed to its target as a SUBSCRIBE of another package is
      // (its implicit subscription's package is "refer", RFC 3515); inside one it is the
      // dialog's.
      user = qalmSelectHasToTag(msgId) ? sipUserType_Dialog : sipUserType_App;
      break;
    case sipMethod_OPTIONS:
    case sipMethod_MESSAGE:
    case sipMethod_PUBLISH:
    case sipMethod_PING:
    case sipMethod_EXTENSION:
      user = sipUserType_App;
      break;
    case sipMethod_SUBSCRIBE:
      user = qalmSelectServesSubscribe(msgId) ? sipUserType_Dialog : sipUserType_App;
      break;
    case sipMethod_NOTIFY:
      user = qalmSelectHasEvent(msgId) && qalmSelectEventIs(msgId, "telephone-event")
                 ? sipUserType_Dialog
                 : sipUserType_App;
      break;
    default:
      ULOG(APP, MIN, "<%s> : %s NOT IMPLEMENTED", fn, STR_SipMethod(method, uFalse));
      return sipUserType_None;
  }
  if (user == sipUserType_App && qalmSelectInCall(msgId, tpInfo)) user = sipUserType_Dialog;
  ULOG(APP, DEB3, "<%s> : MsgId(%lu) %s to %s", fn, static_cast<unsigned long>(msgId),
       STR_SipMethod(method, uFalse), STR_SipUserType(user));
  return user;
}

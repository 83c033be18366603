// The stack's user-select plug-in: which transaction user owns a new request. The registrar
// core takes REGISTER, the dialog layer the INVITE family, every request inside a call's dialog
// and the subscriptions this node serves itself, the application's stand-alone transaction user
// the rest.
#include <cstdio>
#include <cstring>

#include "app/QALM/QalmEntry.h"
#include "base/Util/ULog.h"
#include "cscf/Vuv/BcmOptBcsm.h"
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

// The event type of the first "Event" value (RFC 6665 8.2.1: the package and its templates, up to
// its parameters) equals text, byte for byte. Header names are case-insensitive: the codec keeps
// the lower-case spelling apart.
bool qalmSelectEventTypeIs(SipMsgId msgId, const char *text) {
  SipMsgHdrValue v{nullptr, 0};
  if ((sipMsgGetHdrValue(msgId, "Event", &v, 0) != sipRtn_OK || v.mValue == nullptr) &&
      (sipMsgGetHdrValue(msgId, "event", &v, 0) != sipRtn_OK || v.mValue == nullptr))
    return false;
  size_t n = 0;
  while (n < v.mLength && v.mValue[n] != ';' && v.mValue[n] != ' ' && v.mValue[n] != '\t' &&
         v.mValue[n] != '\r' && v.mValue[n] != '\n')
    n++;
  return n == strlen(text) && memcmp(v.mValue, text, n) == 0;
}

// A SUBSCRIBE this node serves itself, as notifier: the reg-event package wherever addressed,
// any package addressed to this node. Another package (message-summary, presence, dialog ...)
// is the watched user's, reached through its application servers or at its contacts.
bool qalmSelectServesSubscribe(SipMsgId msgId) {
  return qalmSelectEventTypeIs(msgId, "reg") || bcmSipMsgReqUriIsMine(msgId) == uTrue;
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
    // The domain status answers an OPTIONS addressed to this node; inside a call the call relays
    // it, and one to anyone else is routed. The stack gives no tuple here: the entries this node
    // writes carry its own address, IPv4 or IPv6.
    if (bcmOptIsForMe(msgId) != uTrue) return uFalse;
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

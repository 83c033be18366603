// The application's commands on single subscriptions: each checks the subscription, obtains
// or checks its SIP message and posts a command event to the state machine of the
// subscription's role, whose result it returns; the builders and accessors around them.
#include <cstdio>
#include <cstring>

#include "base/Util/ULog.h"
#include "sip/SipCom/SipMsgApi.h"
#include "sip/SipCom/SipMsgStr.h"
#include "sip/SipCom/SipUtil.h"
#include "sip/SipDlg/SipDlgApi.h"
#include "sip/SipSubsMgr/SipSubsApi.h"
#include "sip/SipSubsMgr/SipSubsBsm.h"
#include "sip/SipSubsMgr/SipSubsCtxOp.h"
#include "sip/SipSubsMgr/SipSubsEntity.h"
#include "sip/SipSubsMgr/SipSubsInt.h"
#include "sip/SipSubsMgr/SipSubsMsg.h"
#include "sip/SipSubsMgr/SipSubsSetTimer.h"
#include "sip/SipSubsMgr/SipSubsStr.h"

namespace {

unsigned long sipSubsCmdUl(uint64_t v) { return static_cast<unsigned long>(v); }
const char *mth(SipMethod m) { return STR_SipMethod(m, uFalse); }

// Needs both the manager object and its valid mark. Commands ask this before they read anything
// through sInstance.
bool ready() {
  SipSubsEntity *e = SipSubsEntity::sInstance;
  if (e != nullptr && e->mIsValid == uTrue) return true;
  ULOG(LIBPS, MIN, "the subscription manager is not initialised");
  return false;
}

// Common checks 1 (with the manager's presence before it) and 2.
SipRtn checkArgs(SipSubsId subsId, const void *ptr = reinterpret_cast<const void *>(1),
                 const char *ptrName = nullptr) {
  if (!ready()) return sipRtn_NotInit;
  if (subsId == 0) {
    ULOG(LIBPS, MIN, "SipSubsId is invalid");
    SUBS_END();
    return sipRtn_BadArg;
  }
  // The default argument is the address 1, which is never dereferenced: it only lets callers
  // without a pointer of their own pass this test.
  if (ptr == nullptr) {
    ULOG(LIBPS, DEB2, "%s is NULL", ptrName);
    SUBS_END();
    return sipRtn_BadArg;
  }
  return sipRtn_OK;
}
// Common check 3.
SipRtn lookUp(SipSubsId subsId, SipSubsCtx **pCtx) {
  if (sipSubsFindCtx(subsId, pCtx) == uTrue) return sipRtn_OK;
  ULOG(LIBPS, MIN, "FAIL sipSubsFindCtx(subsId:0x%lx)", sipSubsCmdUl(subsId));
  return sipRtn_NotExist;
}

// The two roles carry the values of SipSubsType, so a command's role compares directly with the
// context's subsType; -1 stands for no role check.
enum Role { kAnyRole = -1, kSubscriber = sipSubsType_Subscriber, kNotifier = sipSubsType_Notifier };

// One bit per state, so a set of allowed states fits in one word: a state of value 2 gives 4.
// State values must stay below 32.
constexpr uint32_t bit(SipSubsState s) { return 1u << s; }

// The range is tested before the shift, because a state outside the enum would shift by an invalid
// count. A refusal is logged here; callers only choose the return code.
bool inStates(const SipSubsCtx *c, uint32_t states) {
  if (c->subsState >= sipSubsState_Null && c->subsState < sipSubsState_Max &&
      (states & bit(c->subsState)) != 0) {
    return true;
  }
  ULOG(LIBPS, MIN, "subsId:0x%lx) invalid subscription state(%s)", sipSubsCmdUl(c->subsId),
       STR_SipSubsState(c->subsState));
  return false;
}

// The comparison covers the whole field with its terminator, so only the exact lower-case text
// "refer" selects REFER; "Refer" or "refer2" gives SUBSCRIBE.
SipMethod subsMethod(const SipSubsCtx *c) {
  return strncmp(c->event, "refer", sizeof(c->event)) == 0 ? sipMethod_REFER : sipMethod_SUBSCRIBE;
}

// What sipMsgGetType tells of a message. A code of 0 marks a request, any other code a response to
// a request of that method.
struct MsgKind {
  SipMethod method;
  SipRspCls cls;
  uint16_t code;
};

// What a command needs of its message.
typedef bool (*KindCheck)(const SipSubsCtx *c, const MsgKind &k);

// A state-machine command: role, states, the message built when none is given, its check,
// then the event posted.
struct Cmd {
  // The event posted to the state machine once all checks have passed.
  uint32_t evtId;
  int role;
  // A mask of bit() values; a subscription in a state outside it is refused with sipRtn_BadState.
  uint32_t states;
  KindCheck check;
};

// The common path of the commands: arguments, look-up, role, state, message, then the event. The
// first check that fails decides the return code, so a wrong role gives sipRtn_Unexpected even
// when the state is wrong too. The code argument matters only when the message is built here; with
// a message given, its own code counts. A given message that is refused is not deleted and stays
// with the caller.
SipRtn runCmd(SipSubsId subsId, const Cmd &cmd, SipMsgId msgId,
              Boolean (*build)(SipSubsCtx *c, uint16_t code, SipMsgId *pMsgId, SipRtn *pRc),
              uint16_t code) {
  SipRtn rc = checkArgs(subsId);
  if (rc != sipRtn_OK) return rc;
  SipSubsCtx *c = nullptr;
  if ((rc = lookUp(subsId, &c)) != sipRtn_OK) return rc;
  if (cmd.role != kAnyRole && c->subsType != cmd.role) return sipRtn_Unexpected;
  if (!inStates(c, cmd.states)) return sipRtn_BadState;
  bool built = false;
  if (msgId == 0) {
    // Preset for builders that fail without naming a reason; buildAccept, buildReject and
    // buildNone overwrite it with sipRtn_BadArg.
    rc = sipRtn_InternalErr;
    if (build(c, code, &msgId, &rc) != uTrue) return rc;
    built = true;
  }
  MsgKind k{static_cast<SipMethod>(0), sipRspCls_none, 0};
  unsigned short rspCode = 0;
  rc = sipMsgGetType(msgId, &k.method, &k.cls, &rspCode);
  k.code = rspCode;
  // Messages built here pass the same check as given ones. sipSubsAcceptNotify with code 481 and
  // no message, for example, gets its response built, then notify2xx refuses it, the response is
  // deleted and the result is sipRtn_InvalidMsg.
  if (rc != sipRtn_OK || !cmd.check(c, k)) {
    if (rc == sipRtn_OK) {
      ULOG(LIBPS, MIN, "subsId:0x%lx) invalid message type(msgId:0x%lx method:%s rspCode:%d)",
           sipSubsCmdUl(subsId), sipSubsCmdUl(msgId), mth(k.method), static_cast<int>(k.code));
      rc = sipRtn_InvalidMsg;
    }
    // A message made here and then refused is not left behind.
    if (built) sipMsgDelete(msgId);
    return rc;
  }
  SipSubsBsmEvt evt;
  memset(&evt, 0, sizeof(evt));
  evt.evtId = cmd.evtId;
  evt.msgId = msgId;
  evt.method = k.method;
  evt.rspCls = k.cls;
  evt.rspCode = k.code;
  // Stays OK when the state's row has no handler or the handler sets no result.
  evt.rslt = sipRtn_OK;
  // The state machine may remove the context during this call, so c must not be used after it. The
  // result is read from the event, which lives on this stack.
  sipSubsBSM(&evt, c);
  return evt.rslt;
}

// Follows the event package: REFER for "refer", SUBSCRIBE for the rest. The code is unused, since
// a request has none.
Boolean buildRequest(SipSubsCtx *c, uint16_t, SipMsgId *pMsgId, SipRtn *) {
  return sipSubsMsgMakeRequest(c, subsMethod(c), pMsgId);
}
// Builds with whatever code it gets. Whether the code suits the command is decided afterwards by
// notify2xx or notifyErr in runCmd.
Boolean buildNotifyRsp(SipSubsCtx *c, uint16_t code, SipMsgId *pMsgId, SipRtn *) {
  return sipSubsMsgMakeResponse(c, sipMethod_NOTIFY, code, pMsgId);
}
Boolean buildSubsRsp(SipSubsCtx *c, uint16_t code, SipMsgId *pMsgId, SipRtn *) {
  return sipSubsMsgMakeResponse(c, subsMethod(c), code, pMsgId);
}
// Stricter than subs2xx: a response built here may only be 200 or 202, while a given message may
// carry any code from 200 to 299. The code is tested before building, so a wrong one gives
// sipRtn_BadArg and leaves no message to delete.
Boolean buildAccept(SipSubsCtx *c, uint16_t code, SipMsgId *pMsgId, SipRtn *pRc) {
  if (code != 200 && code != 202) {
    ULOG(LIBPS, MIN, "subsId:0x%lx) invalid response code(%d)", sipSubsCmdUl(c->subsId),
         static_cast<int>(code));
    *pRc = sipRtn_BadArg;
    return uFalse;
  }
  return buildSubsRsp(c, code, pMsgId, pRc);
}
// Only the lower bound is tested here. A code above 699 gets past this and is left to subsErr in
// runCmd, which turns it into sipRtn_InvalidMsg.
Boolean buildReject(SipSubsCtx *c, uint16_t code, SipMsgId *pMsgId, SipRtn *pRc) {
  if (code < 300) {
    ULOG(LIBPS, MIN, "subsId:0x%lx) invalid response code(%d)", sipSubsCmdUl(c->subsId),
         static_cast<int>(code));
    *pRc = sipRtn_BadArg;
    return uFalse;
  }
  return buildSubsRsp(c, code, pMsgId, pRc);
}
// The period is set to 0 before the request is made, because a SUBSCRIBE with Expires 0 is what
// ends a subscription. The method is fixed: sipSubsUnsubscribe has already refused a "refer"
// subscription.
Boolean buildUnsubscribe(SipSubsCtx *c, uint16_t, SipMsgId *pMsgId, SipRtn *) {
  c->expires = 0;
  return sipSubsMsgMakeRequest(c, sipMethod_SUBSCRIBE, pMsgId);
}
// For a command that cannot make its own message: message id 0 ends in sipRtn_BadArg.
Boolean buildNone(SipSubsCtx *, uint16_t, SipMsgId *, SipRtn *pRc) {
  *pRc = sipRtn_BadArg;
  return uFalse;
}

bool isReq(const MsgKind &k) { return k.code == 0; }
// Both bounds belong to the range. The code is tested against 0 first, so a request never counts
// as a response.
bool isRspOf(const MsgKind &k, SipMethod m, int lo, int hi) {
  return k.code != 0 && k.method == m && k.code >= lo && k.code <= hi;
}
bool subsReq(const SipSubsCtx *, const MsgKind &k) {
  return isReq(k) && (k.method == sipMethod_SUBSCRIBE || k.method == sipMethod_REFER);
}
bool notify2xx(const SipSubsCtx *, const MsgKind &k) {
  return isRspOf(k, sipMethod_NOTIFY, 200, 299);
}
bool notifyErr(const SipSubsCtx *, const MsgKind &k) {
  return isRspOf(k, sipMethod_NOTIFY, 300, 699);
}
bool subs2xx(const SipSubsCtx *, const MsgKind &k) {
  return isRspOf(k, sipMethod_SUBSCRIBE, 200, 299) || isRspOf(k, sipMethod_REFER, 200, 299);
}
bool subsErr(const SipSubsCtx *, const MsgKind &k) {
  return isRspOf(k, sipMethod_SUBSCRIBE, 300, 699) || isRspOf(k, sipMethod_REFER, 300, 699);
}
bool notifyReq(const SipSubsCtx *, const MsgKind &k) {
  return isReq(k) && k.method == sipMethod_NOTIFY;
}
// The method must be the one this subscription uses, so a 401 to a SUBSCRIBE is refused on a
// "refer" subscription. Both codes pass whatever isProxyAuth said, as that flag only picks the
// code of a response built here.
bool challenge(const SipSubsCtx *c, const MsgKind &k) {
  return k.code != 0 && k.method == subsMethod(c) && (k.code == 401 || k.code == 407);
}

// The given unsubscribing SUBSCRIBE's Expires must read as 0.
SipMsgId gUnsubsMsg = 0;
// A KindCheck gets no message id, so this one reads the message from gUnsubsMsg, which
// sipSubsUnsubscribe must set before it calls runCmd. A SUBSCRIBE without a readable Expires
// header is refused.
bool unsubsReq(const SipSubsCtx *, const MsgKind &k) {
  if (!isReq(k) || k.method != sipMethod_SUBSCRIBE) return false;
  SipMsgHdrValue v;
  memset(&v, 0, sizeof(v));
  if (sipMsgGetHdrValue(gUnsubsMsg, "Expires", &v, 0) != sipRtn_OK || v.mValue == nullptr) {
    return false;
  }
  uint32_t i = 0;
  while (i < v.mLength && (v.mValue[i] == ' ' || v.mValue[i] == '\t')) ++i;
  bool digits = false;
  // Every digit must be 0 and there must be at least one. After leading blanks "0" and "000" pass,
  // "05" stops at the 5, and "abc" or an empty value fails because no digit was seen.
  for (; i < v.mLength && v.mValue[i] >= '0' && v.mValue[i] <= '9'; ++i) {
    if (v.mValue[i] != '0') return false;
    digits = true;
  }
  return digits;
}

// States in which NOTIFY requests and the answers to either side's requests are allowed. Null,
// Challenging and Terminated are outside, so these commands get sipRtn_BadState there.
constexpr uint32_t kLive =
    bit(sipSubsState_Subscribing) | bit(sipSubsState_Subscribed) | bit(sipSubsState_Unsubscribing);

// ---- transport tuples ----

bool checkHost(const SipAddress &a, const char *side) {
  // Tests the type and that there is a text at all; whether the text is a well-formed address is
  // not looked at.
  if (a.mHost.mType != sipHostType_IPv4 && a.mHost.mType != sipHostType_IPv6) {
    ULOG(LIBPS, MIN, "unsupported %s host type(%s-%d)", side, STR_SipHostType(a.mHost.mType),
         static_cast<int>(a.mHost.mType));
    return false;
  }
  if (a.mHost.mValue[0] == '\0') {
    ULOG(LIBPS, MIN, "invalid %s host address", side);
    return false;
  }
  return true;
}

// With default ports: 0 becomes the protocol's port. subsId 0: no id in the lines.
bool checkTuple(SipTpInfo *t, SipSubsId subsId, bool defaultPorts) {
  // The caller passes its own copy of the tuple, so ports filled in here travel on to the dialog
  // layer. Protocols other than UDP, TCP and TLS are refused in either mode.
  uint16_t port = 0;
  switch (t->mProtocol) {
    case sipProtocol_udp:
    case sipProtocol_tcp:
      port = 5060;
      break;
    case sipProtocol_tls:
      port = 5061;
      break;
    default:
      if (subsId != 0) {
        ULOG(LIBPS, MIN, "subsId:0x%lx) unsupported protocol(%s-%d)", sipSubsCmdUl(subsId),
             STR_SipProtocol(t->mProtocol), static_cast<int>(t->mProtocol));
      } else {
        ULOG(LIBPS, MIN, "unsupported protocol(%s-%d)", STR_SipProtocol(t->mProtocol),
             static_cast<int>(t->mProtocol));
      }
      return false;
  }
  // Each side is filled on its own: TLS with local port 0 and remote port 5070 becomes 5061 and
  // 5070. Without defaults a 0 on either side refuses the tuple.
  if (defaultPorts) {
    if (t->mLocalAddr.mPort == 0) t->mLocalAddr.mPort = port;
    if (t->mRemoteAddr.mPort == 0) t->mRemoteAddr.mPort = port;
  } else if (t->mLocalAddr.mPort == 0 || t->mRemoteAddr.mPort == 0) {
    ULOG(LIBPS, MIN, "invalid port number(loc:%d rmt:%d)", static_cast<int>(t->mLocalAddr.mPort),
         static_cast<int>(t->mRemoteAddr.mPort));
    return false;
  }
  return checkHost(t->mLocalAddr, "local") && checkHost(t->mRemoteAddr, "remote");
}

// Bounded by both sizes: strnlen stops at the end of a source field that has no terminator, and a
// longer text is cut to leave room for the destination's own. With a destination of 4 bytes
// "sip:a" becomes "sip". The destination size must be at least 1, or size - 1 wraps around.
void copyField(char *dst, size_t size, const char *src, size_t srcSize) {
  size_t n = strnlen(src, srcSize);
  if (n > size - 1) n = size - 1;
  memcpy(dst, src, n);
  dst[n] = '\0';
}

// Returns true for an empty text, so callers can chain fields with || and stop, with one log line,
// at the first that is missing.
bool emptyField(const char *v, const char *name) {
  if (v[0] != '\0') return false;
  ULOG(LIBPS, DEB2, "%s is NULL or null value", name);
  return true;
}

}  // namespace

// Checks all input before taking any resource, then takes the context, the dialog and the initial
// values in that order and gives back what it holds when a step fails. *pSubsId is written only on
// success, so the caller's variable is untouched by an error.
SipRtn sipSubsCreate(SipSubsId *pSubsId, SipTpInfo tpInfo, SipSubsCreateInfo *pInfo) {
  SUBS_BEGIN();
  if (!ready()) return sipRtn_NotInit;
  if (pSubsId == nullptr || pInfo == nullptr) {
    ULOG(LIBPS, DEB2, "%s is NULL", pSubsId == nullptr ? "pSubsId" : "pInfo");
    SUBS_END();
    return sipRtn_BadArg;
  }
  if (!checkTuple(&tpInfo, 0, true)) return sipRtn_InvalParam;
  const SipSubsCreateInfo &i = *pInfo;
  // These seven texts are required. The Accept text, the CSeq and the initial period may be left
  // empty or 0 and have their own handling below.
  if (emptyField(i.mCallId, "pInfo->mCallId") || emptyField(i.mFromTag, "pInfo->mFromTag") ||
      emptyField(i.mFromUri, "pInfo->mFromUri") || emptyField(i.mToUri, "pInfo->mToUri") ||
      emptyField(i.mContactUri, "pInfo->mContactUri") || emptyField(i.mReqUri, "pInfo->mReqUri") ||
      emptyField(i.mEvtPkg, "pInfo->mEvtPkg")) {
    return sipRtn_InvalParam;
  }
  SipSubsCtx *c = nullptr;
  // The context comes before the dialog because the dialog is created with the subscription's id,
  // which exists only once a context is taken.
  if (sipSubsGetCtx(tpInfo.mClusterId, SipSubsEntity::sInstance->mInstId, &c) != uTrue) {
    ULOG(LIBPS, MIN, "FAIL sipSubsGetCtx");
    return sipRtn_ResourceLimit;
  }
  SipDlgCreateInfo ci;
  memset(&ci, 0, sizeof(ci));
  copyField(ci.mCallID, sizeof(ci.mCallID), i.mCallId, sizeof(i.mCallId));
  copyField(ci.mLocalTag, sizeof(ci.mLocalTag), i.mFromTag, sizeof(i.mFromTag));
  copyField(ci.mLocalURI, sizeof(ci.mLocalURI), i.mFromUri, sizeof(i.mFromUri));
  copyField(ci.mRemoteURI, sizeof(ci.mRemoteURI), i.mToUri, sizeof(i.mToUri));
  copyField(ci.mLocalTargetURI, sizeof(ci.mLocalTargetURI), i.mContactUri, sizeof(i.mContactUri));
  copyField(ci.mReqURI, sizeof(ci.mReqURI), i.mReqUri, sizeof(i.mReqUri));
  // A caller that gives no CSeq starts at 1.
  ci.mLocalCSeq = i.mCSeq == 0 ? 1 : i.mCSeq;
  SipDlgId dlgId = 0;
  const SipSubsId id = c->subsId;
  // The dialog's user pointer carries the subscription id as a number. It is not an address and
  // must not be dereferenced.
  const SipRtn rc = sipDlgCreate(&dlgId, sipDlgUsage_Subscription,
                                 reinterpret_cast<void *>(static_cast<uintptr_t>(id)), tpInfo, &ci);
  if (rc != sipRtn_OK) {
    ULOG(LIBPS, MIN, "FAIL sipDlgCreate(rtn:%s)", STR_SipRtn(rc));
    // No dialog was made, so the context is removed by the variant that leaves out the dialog
    // unbinding.
    sipSubsRemoveCtxNoDlgUnbind(c, uFalse);
    return rc;
  }
  if (sipSubsInitCtx(c, sipSubsType_Subscriber, dlgId, sipSubsState_Null, nullptr) != uTrue) {
    ULOG(LIBPS, MIN, "FAIL sipSubsInitCtx(subsId:0x%lx)", sipSubsCmdUl(id));
    // The dialog exists by now and is ended explicitly, since the removal below does not unbind
    // it.
    sipDlgTerm(dlgId);
    sipSubsRemoveCtxNoDlgUnbind(c, uFalse);
    return sipRtn_InternalErr;
  }
  // This text later decides the method of the subscription's requests and responses through
  // subsMethod: the package "refer" makes them REFER.
  copyField(c->event, sizeof(c->event), i.mEvtPkg, sizeof(i.mEvtPkg));
  if (i.mAccept[0] != '\0')
    copyField(c->acceptCont, sizeof(c->acceptCont), i.mAccept, sizeof(i.mAccept));
  // With 0 the context keeps the period that sipSubsInitCtx left in it.
  if (i.mInitialExpires != 0) c->expires = i.mInitialExpires;
  *pSubsId = id;
  SUBS_END();
  return sipRtn_OK;
}

// Allowed in Null alone, so a second call once the subscription has moved on gets sipRtn_BadState.
SipRtn sipSubsSubscribe(SipSubsId subsId, SipMsgId msgId) {
  SUBS_BEGIN();
  return runCmd(subsId, {sipSubsCmdEvt_Subscribe, kSubscriber, bit(sipSubsState_Null), subsReq},
                msgId, buildRequest, 0);
}

SipRtn sipSubsUnsubscribe(SipSubsId subsId, SipMsgId msgId) {
  SUBS_BEGIN();
  SipRtn rc = checkArgs(subsId);
  if (rc != sipRtn_OK) return rc;
  SipSubsCtx *c = nullptr;
  if ((rc = lookUp(subsId, &c)) != sipRtn_OK) return rc;
  // Tested ahead of runCmd, because its role check knows nothing of the event package: a "refer"
  // subscription cannot be ended by a SUBSCRIBE from here. runCmd then repeats the look-up with
  // the same id.
  if (c->subsType != sipSubsType_Subscriber || subsMethod(c) == sipMethod_REFER) {
    return sipRtn_Unexpected;
  }
  // Must be set before runCmd, as unsubsReq reads it during the check. With message id 0 it is not
  // read: buildUnsubscribe has set the period itself, so the plain subsReq check is used.
  gUnsubsMsg = msgId;
  return runCmd(subsId,
                {sipSubsCmdEvt_Unsubscribe, kSubscriber, bit(sipSubsState_Subscribed),
                 msgId == 0 ? subsReq : unsubsReq},
                msgId, buildUnsubscribe, 0);
}

SipRtn sipSubsAcceptNotify(SipSubsId subsId, uint16_t rspCode, SipMsgId msgId) {
  SUBS_BEGIN();
  return runCmd(subsId, {sipSubsCmdEvt_AcceptNotify, kSubscriber, kLive, notify2xx}, msgId,
                buildNotifyRsp, rspCode);
}

// The counterpart of sipSubsAcceptNotify for codes 300 to 699. Any other code is refused by
// notifyErr, also when the response was built from rspCode.
SipRtn sipSubsRejectNotify(SipSubsId subsId, uint16_t rspCode, SipMsgId msgId) {
  SUBS_BEGIN();
  return runCmd(subsId, {sipSubsCmdEvt_RejectNotify, kSubscriber, kLive, notifyErr}, msgId,
                buildNotifyRsp, rspCode);
}

SipRtn sipSubsAccept(SipSubsId subsId, uint16_t rspCode, SipMsgId msgId) {
  SUBS_BEGIN();
  return runCmd(subsId, {sipSubsCmdEvt_Accept, kNotifier, kLive, subs2xx}, msgId, buildAccept,
                rspCode);
}

// In Subscribed: the refresh waiting for its answer (none waits: the answer cannot be made).
SipRtn sipSubsReject(SipSubsId subsId, uint16_t rspCode, SipMsgId msgId) {
  SUBS_BEGIN();
  return runCmd(subsId, {sipSubsCmdEvt_Reject, kNotifier, kLive, subsErr}, msgId, buildReject,
                rspCode);
}

SipRtn sipSubsNotify(SipSubsId subsId, SipMsgId msgId) {
  SUBS_BEGIN();
  if (!ready()) return sipRtn_NotInit;
  // Message id 0 is refused here with its own log line. When the subscription id is 0 as well, the
  // call goes on to runCmd, so that the bad subscription id is the error that gets logged.
  if (subsId != 0 && msgId == 0) {
    ULOG(LIBPS, MIN, "SipMsgId is invalid");
    SUBS_END();
    return sipRtn_BadArg;
  }
  return runCmd(subsId, {sipSubsCmdEvt_Notify, kNotifier, kLive, notifyReq}, msgId, buildNone, 0);
}

// The one command without a role check of its own. Challenging is allowed next to Subscribing, so
// a request that arrives after a first challenge can be challenged again.
SipRtn sipSubsReqAuth(SipSubsId subsId, Boolean isProxyAuth, SipMsgId msgId) {
  SUBS_BEGIN();
  return runCmd(subsId,
                {sipSubsCmdEvt_ReqAuth, kAnyRole,
                 bit(sipSubsState_Subscribing) | bit(sipSubsState_Challenging), challenge},
                msgId, buildSubsRsp, isProxyAuth == uTrue ? 407 : 401);
}

SipRtn sipSubsTerm(SipSubsId subsId) {
  SUBS_BEGIN();
  SipRtn rc = checkArgs(subsId);
  if (rc != sipRtn_OK) return rc;
  SipSubsCtx *c = nullptr;
  if ((rc = lookUp(subsId, &c)) != sipRtn_OK) return rc;
  // Bypasses the state machine, so neither role nor state is checked and no handler runs. The
  // context must not be used after this call.
  sipSubsRemoveCtx(c, uTrue);
  SUBS_END();
  return sipRtn_OK;
}

SipRtn sipSubsTimer(SipSubsId subsId, SipSubsTimerId id) {
  SUBS_BEGIN();
  SipRtn rc = checkArgs(subsId);
  if (rc != sipRtn_OK) return rc;
  SipSubsCtx *c = nullptr;
  if ((rc = lookUp(subsId, &c)) != sipRtn_OK) return rc;
  ULOG(LIBPS, MIN, "sipSubsTimer(subsId:0x%lx), (id = %d)", sipSubsCmdUl(subsId),
       static_cast<int>(id));
  // No timer of that id: nothing to arm. A REFER's refresh timers are left unarmed by design.
  if (id < 0 || id >= sipSubsTimerId_Max) return sipRtn_OK;
  if (sipSubsSetTimer_MSec(c, id, 10) != uTrue) return sipRtn_InternalErr;
  SUBS_END();
  return sipRtn_OK;
}

// Only a notifier takes credentials, since it is the side that challenges and checks the
// subscriber's digest. The principal and realm are checked before the look-up, so a missing text
// is reported even for an id that does not exist.
SipRtn sipSubsSetAuth(SipSubsId subsId, SipAuthInfo *pAuthInfo) {
  SUBS_BEGIN();
  SipRtn rc = checkArgs(subsId);
  if (rc != sipRtn_OK) return rc;
  if (pAuthInfo == nullptr || pAuthInfo->mPrid[0] == '\0') {
    ULOG(LIBPS, DEB2, "%s is NULL or null value", "pAuthInfo->mPrid");
    return sipRtn_InvalParam;
  }
  if (pAuthInfo->mRealm[0] == '\0') {
    ULOG(LIBPS, DEB2, "%s is NULL or null value", "pAuthInfo->mRealm");
    return sipRtn_InvalParam;
  }
  SipSubsCtx *c = nullptr;
  if ((rc = lookUp(subsId, &c)) != sipRtn_OK) return rc;
  if (c->subsType != sipSubsType_Notifier) {
    ULOG(LIBPS, MIN, "subsId:0x%lx) invalid subscription type(%s)", sipSubsCmdUl(subsId),
         STR_SipSubsType(c->subsType));
    return sipRtn_ProtocolErr;
  }
  if (!inStates(c, bit(sipSubsState_Subscribing) | bit(sipSubsState_Challenging))) {
    return sipRtn_BadState;
  }
  const SipAuthInfo &a = *pAuthInfo;
  // The algorithm tells which member of the union is filled, so no member may be read before this
  // switch has chosen it. An algorithm without a case is refused, because nothing says which
  // member would hold its data.
  switch (a.mAlg) {
    case sipDigestAlg_MD5:
    case sipDigestAlg_MD5_sess:
      if (a.u.digestMD5.u.mPasswd[0] == '\0') {
        ULOG(LIBPS, DEB2, "%s is NULL or null value", "pAuthInfo->u.digestMD5.u.mPasswd");
        return sipRtn_InvalParam;
      }
      break;
    case sipDigestAlg_AKAv1_MD5:
    case sipDigestAlg_AKAv1_MD5_sess:
      // Both lengths are needed: AKA challenges with the authentication data and compares the
      // answer with XRES.
      if (a.u.digestAKA.mAuthInfoLen == 0 || a.u.digestAKA.mXresLen == 0) {
        ULOG(LIBPS, DEB2, "%s is zero",
             a.u.digestAKA.mAuthInfoLen == 0 ? "pAuthInfo->u.digestAKA.mAuthInfoLen"
                                             : "pAuthInfo->u.digestAKA.mXresLen");
        return sipRtn_InvalParam;
      }
      break;
    case sipDigestAlg_MD5_ZQ:
      if (a.u.digestMD5ZQ.mNonceLen == 0) {
        ULOG(LIBPS, DEB2, "%s is zero", "pAuthInfo->u.digestMD5ZQ.mNonceLen");
        return sipRtn_InvalParam;
      }
      if (a.u.digestMD5ZQ.mResponse[0] == '\0') {
        ULOG(LIBPS, DEB2, "%s is NULL or null value", "pAuthInfo->u.digestMD5ZQ.mResponse");
        return sipRtn_InvalParam;
      }
      break;
    default:
      ULOG(LIBPS, MIN, "subsId:0x%lx) invalid algorithm(%s-%d)", sipSubsCmdUl(subsId),
           STR_SipDigestAlg(a.mAlg), static_cast<int>(a.mAlg));
      return sipRtn_InvalParam;
  }
  // The credentials go to the dialog, not into the subscription context, and the dialog layer's
  // result is returned unchanged.
  rc = sipDlgSetAuthInfo(c->dlgId, a);
  SUBS_END();
  return rc;
}

// Makes a message and hands out its id; no event is posted, so the subscription's state stays as
// it is. The message can then be given to a command such as sipSubsNotify or sipSubsSubscribe.
SipRtn sipSubsMakeReq(SipSubsId subsId, SipMethod method, SipMsgId *pMsgId) {
  SUBS_BEGIN();
  SipRtn rc = checkArgs(subsId, pMsgId, "pMsgId");
  if (rc != sipRtn_OK) return rc;
  SipSubsCtx *c = nullptr;
  if ((rc = lookUp(subsId, &c)) != sipRtn_OK) return rc;
  // A role sends only its own requests: NOTIFY from the notifier, SUBSCRIBE or REFER from the
  // other side.
  const bool ok = c->subsType == sipSubsType_Notifier
                      ? method == sipMethod_NOTIFY
                      : (method == sipMethod_SUBSCRIBE || method == sipMethod_REFER);
  if (!ok) {
    ULOG(LIBPS, MIN, "subsId:0x%lx) invalid SIP method(%s)", sipSubsCmdUl(subsId), mth(method));
    return sipRtn_BadArg;
  }
  if (sipSubsMsgMakeRequest(c, method, pMsgId) != uTrue) return sipRtn_InternalErr;
  SUBS_END();
  return sipRtn_OK;
}

SipRtn sipSubsMakeRsp(SipSubsId subsId, SipMethod method, uint16_t rspCode, SipMsgId *pMsgId) {
  SUBS_BEGIN();
  SipRtn rc = checkArgs(subsId, pMsgId, "pMsgId");
  if (rc != sipRtn_OK) return rc;
  if (rspCode == 0) {
    ULOG(LIBPS, DEB2, "%s is zero", "rspCode");
    return sipRtn_BadArg;
  }
  SipSubsCtx *c = nullptr;
  if ((rc = lookUp(subsId, &c)) != sipRtn_OK) return rc;
  // The mirror of sipSubsMakeReq: each role answers what the other one sends. Of the response code
  // only 0 is refused here; ranges are checked when a command gets the message.
  const bool ok = c->subsType == sipSubsType_Notifier
                      ? (method == sipMethod_SUBSCRIBE || method == sipMethod_REFER)
                      : method == sipMethod_NOTIFY;
  if (!ok) {
    ULOG(LIBPS, MIN, "subsId:0x%lx) invalid SIP method(%s)", sipSubsCmdUl(subsId), mth(method));
    return sipRtn_BadArg;
  }
  if (sipSubsMsgMakeResponse(c, method, rspCode, pMsgId) != uTrue) return sipRtn_InternalErr;
  SUBS_END();
  return sipRtn_OK;
}

SipRtn sipSubsAddSubsStateHdr(SipSubsId subsId, SipMsgId msgId, SipSubsStateVal state,
                              SipSubsEventRsnVal rsn, uint32_t retryAfter) {
  SUBS_BEGIN();
  SipRtn rc = checkArgs(subsId);
  if (rc != sipRtn_OK) return rc;
  if (msgId == 0) {
    ULOG(LIBPS, MIN, "SipMsgId is invalid");
    return sipRtn_BadArg;
  }
  SipMethod m = static_cast<SipMethod>(0);
  SipRspCls cls = sipRspCls_none;
  unsigned short code = 0;
  // Only a NOTIFY request qualifies; a response to a NOTIFY has the same method but a code other
  // than 0. The message is checked before the subscription is looked up.
  if (sipMsgGetType(msgId, &m, &cls, &code) != sipRtn_OK || m != sipMethod_NOTIFY || code != 0) {
    return sipRtn_InvalidMsg;
  }
  unsigned int n = 0;
  // Keeps a NOTIFY from carrying two Subscription-State headers; the one already there is left as
  // it is.
  if (sipMsgGetValueCount(msgId, sipMsgPDU_SubState, &n) == sipRtn_OK && n > 0) {
    return sipRtn_Already;
  }
  SipSubsCtx *c = nullptr;
  if ((rc = lookUp(subsId, &c)) != sipRtn_OK) return rc;
  if (sipSubsMsgAddSubsStateHdr(c, msgId, state, rsn, retryAfter) != uTrue) return sipRtn_BadArg;
  SUBS_END();
  return sipRtn_OK;
}

void sipSubsFillInfo(const SipSubsCtx *c, SipSubsId subsId, const SipDlgInfo *d,
                     SipSubsInfo *pSubsInfo) {
  SipSubsInfo &i = *pSubsInfo;
  // Everything starts at zero, and bit_mask then marks which of the optional values were filled.
  // The id, type, state, event package, times and period are set every time and have no bit.
  memset(&i, 0, sizeof(i));
  i.mSubsId = subsId;
  i.mType = c->subsType;
  i.mState = c->subsState;
  copyField(i.mEvtPkg, sizeof(i.mEvtPkg), c->event, sizeof(c->event));
  i.mInitSubsTime = c->timeInfo.initSubsTime;
  i.mLastSubsTime = c->timeInfo.lastSubsTime;
  i.mExpireTime = c->timeInfo.expireTime;
  i.mExpires = c->expires;
  struct Text {
    char *dst;
    size_t dstSize;
    const char *src;
    size_t srcSize;
    uint32_t bit;
  } texts[] = {
      {i.mLocalUri, sizeof(i.mLocalUri), d->mLocalURI, sizeof(d->mLocalURI), sipSubsInfo_LocalUri},
      {i.mLocalTag, sizeof(i.mLocalTag), d->mLocalTag, sizeof(d->mLocalTag), sipSubsInfo_LocalTag},
      {i.mRemoteUri, sizeof(i.mRemoteUri), d->mRemoteURI, sizeof(d->mRemoteURI),
       sipSubsInfo_RemoteUri},
      {i.mRemoteTag, sizeof(i.mRemoteTag), d->mRemoteTag, sizeof(d->mRemoteTag),
       sipSubsInfo_RemoteTag},
      {i.mSipCallId, sizeof(i.mSipCallId), d->mCallID, sizeof(d->mCallID), sipSubsInfo_SipCallId},
      {i.mLocalTarget, sizeof(i.mLocalTarget), d->mLocalTargetURI, sizeof(d->mLocalTargetURI),
       sipSubsInfo_LocalTarget},
      {i.mRemoteTarget, sizeof(i.mRemoteTarget), d->mRemoteTargetURI, sizeof(d->mRemoteTargetURI),
       sipSubsInfo_RemoteTarget},
  };
  // An empty text leaves both the field and its bit clear, so a reader can tell a value the dialog
  // does not have yet, such as the remote tag before an answer.
  for (const Text &t : texts) {
    if (t.src[0] == '\0') continue;
    copyField(t.dst, t.dstSize, t.src, t.srcSize);
    i.bit_mask |= t.bit;
  }
  // A sequence number of 0 counts as not set and gets no bit; the same holds for the remote one.
  if (d->mLocalCSeq != 0) {
    i.mLocalSeq = d->mLocalCSeq;
    i.bit_mask |= sipSubsInfo_LocalSeq;
  }
  if (d->mRemoteCSeq != 0) {
    i.mRemoteSeq = d->mRemoteCSeq;
    i.bit_mask |= sipSubsInfo_RemoteSeq;
  }
  if (d->mNextHop.mProtocol > sipProtocol_unspec) {
    i.mNextHop = d->mNextHop;
    i.bit_mask |= sipSubsInfo_NextHop;
  }
  // The dialog's count names at most the ten entries there are.
  const uint32_t routes = d->mRouteSetNum > 10 ? 10 : d->mRouteSetNum;
  if (routes > 0) {
    for (uint32_t r = 0; r < routes; ++r) {
      copyField(i.mRouteSet[r], sizeof(i.mRouteSet[r]), d->mRouteSet[r], sizeof(d->mRouteSet[r]));
      ULOG(LIBPS, INFO, "%d) route[%s]", static_cast<int>(r), i.mRouteSet[r]);
    }
    // At most 10 after the limit above, so the narrowing to 8 bits loses nothing.
    i.mRouteSetNum = static_cast<uint8_t>(routes);
    i.bit_mask |= sipSubsInfo_RouteSet;
  }
  // Has no bit in the mask: a reader tests the text itself for being empty.
  if (c->origReqUri[0] != '\0') {
    copyField(i.mOrigReqUri, sizeof(i.mOrigReqUri), c->origReqUri, sizeof(c->origReqUri));
  }
}

SipRtn sipSubsGetInfo(SipSubsId subsId, SipSubsInfo *pSubsInfo) {
  SUBS_BEGIN();
  SipRtn rc = checkArgs(subsId, pSubsInfo, "pSubsInfo");
  if (rc != sipRtn_OK) return rc;
  SipSubsCtx *c = nullptr;
  if ((rc = lookUp(subsId, &c)) != sipRtn_OK) return rc;
  // The information is made from the context and its dialog together, so without a dialog there is
  // no partial answer and *pSubsInfo is not written.
  if (c->dlgId == 0) {
    ULOG(LIBPS, MIN, "subsId:0x%lx) invalid dlgId", sipSubsCmdUl(subsId));
    return sipRtn_InternalErr;
  }
  SipDlgInfo d;
  memset(&d, 0, sizeof(d));
  rc = sipDlgGetInfo(c->dlgId, &d);
  if (rc != sipRtn_OK) {
    ULOG(LIBPS, MIN, "subsId:0x%lx) FAIL sipDlgGetInfo(rtn:%s dlgId:0x%lx)", sipSubsCmdUl(subsId),
         STR_SipRtn(rc), sipSubsCmdUl(c->dlgId));
    return sipRtn_InternalErr;
  }
  sipSubsFillInfo(c, subsId, &d, pSubsInfo);
  SUBS_END();
  return sipRtn_OK;
}

SipRtn sipSubsGetState(SipSubsId subsId, SipSubsState *pSubsState) {
  SUBS_BEGIN();
  SipRtn rc = checkArgs(subsId, pSubsState, "pSubsState");
  if (rc != sipRtn_OK) return rc;
  SipSubsCtx *c = nullptr;
  if ((rc = lookUp(subsId, &c)) != sipRtn_OK) return rc;
  *pSubsState = c->subsState;
  return sipRtn_OK;
}

SipRtn sipSubsSetUserPtr(SipSubsId subsId, void *pUserPtr) {
  SUBS_BEGIN();
  SipRtn rc = checkArgs(subsId);
  if (rc != sipRtn_OK) return rc;
  SipSubsCtx *c = nullptr;
  if ((rc = lookUp(subsId, &c)) != sipRtn_OK) return rc;
  // Kept as a 64-bit number, so the field has one size whatever the pointer width. The pointer
  // means something only in the process that set it.
  c->userPtr = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(pUserPtr));
  return sipRtn_OK;
}

SipRtn sipSubsGetUserPtr(SipSubsId subsId, void **ppUserPtr) {
  SUBS_BEGIN();
  SipRtn rc = checkArgs(subsId, ppUserPtr, "ppUserPtr");
  if (rc != sipRtn_OK) return rc;
  SipSubsCtx *c = nullptr;
  if ((rc = lookUp(subsId, &c)) != sipRtn_OK) return rc;
  *ppUserPtr = reinterpret_cast<void *>(static_cast<uintptr_t>(c->userPtr));
  return sipRtn_OK;
}

// Read from the id alone without a look-up, so it needs neither the manager nor an existing
// subscription.
uint8_t sipSubsGetClustId(SipSubsId subsId) { return sipSubsIdClust(subsId); }

SipRtn sipSubsGetSubsParm(SipSubsParm *pScParm) {
  if (!ready()) return sipRtn_NotInit;
  if (pScParm == nullptr) {
    ULOG(LIBPS, DEB2, "%s is NULL", "pScParm");
    return sipRtn_BadArg;
  }
  *pScParm = SipSubsEntity::sInstance->mScParm;
  return sipRtn_OK;
}

SipRtn sipSubsSetSubsParm(SipSubsParm *pScParm) {
  if (!ready()) return sipRtn_NotInit;
  if (pScParm == nullptr) {
    ULOG(LIBPS, DEB2, "%s is NULL", "pScParm");
    return sipRtn_BadArg;
  }
  const SipSubsParm &p = *pScParm;
  ULOG(LIBPS, INFO,
       "mDefaultSubsExpires(%u) mMinSubsExpires(%u) mMaxSubsExpires(%u) mApplyExpiresOfMsg(%s) "
       "mSendTrying2SUBSCRIBE(%s) mMaxAuthCnt(%u)",
       p.mDefaultSubsExpires, p.mMinSubsExpires, p.mMaxSubsExpires,
       p.mApplyExpiresOfMsg == uTrue ? "true" : "false",
       p.mSendTrying2SUBSCRIBE == uTrue ? "true" : "false", static_cast<unsigned>(p.mMaxAuthCnt));
  // Replaces the whole set. To change one value, read the set with sipSubsGetSubsParm, alter it
  // and pass it back.
  SipSubsEntity::sInstance->mScParm = p;
  return sipRtn_OK;
}

SipRtn sipSubsSetSubsParm(SipSubsId subsId, SipSubsParm *pScParm) {
  SUBS_BEGIN();
  SipRtn rc = checkArgs(subsId, pScParm, "pScParm");
  if (rc != sipRtn_OK) return rc;
  SipSubsCtx *c = nullptr;
  if ((rc = lookUp(subsId, &c)) != sipRtn_OK) return rc;
  if (c->subsState != sipSubsState_Null && c->subsState != sipSubsState_Subscribing) {
    ULOG(LIBPS, MIN, "not supported command in the subscription state(%s)",
         STR_SipSubsState(c->subsState));
    return sipRtn_BadState;
  }
  // Overwrites only this subscription's own copy; the manager's set and other subscriptions keep
  // theirs.
  c->scParm = *pScParm;
  return sipRtn_OK;
}

// Applies the marked values to the dialog one after the other: target, tag, sequence number. The
// first failure returns at once, and values set before it stay in the dialog.
SipRtn sipSubsSetLocalInfo(SipSubsId subsId, SipSubsLocalInfo *pLocalInfo) {
  SUBS_BEGIN();
  SipRtn rc = checkArgs(subsId, pLocalInfo, "pLocalInfo");
  if (rc != sipRtn_OK) return rc;
  SipSubsCtx *c = nullptr;
  if ((rc = lookUp(subsId, &c)) != sipRtn_OK) return rc;
  if (c->subsType != sipSubsType_Notifier) return sipRtn_Unexpected;
  if (c->subsState != sipSubsState_Null && c->subsState != sipSubsState_Subscribing) {
    ULOG(LIBPS, MIN, "not supported command in the subscription state(%s)",
         STR_SipSubsState(c->subsState));
    return sipRtn_BadState;
  }
  if (c->dlgId == 0) {
    ULOG(LIBPS, MIN, "subsId:0x%lx) invalid dlgId", sipSubsCmdUl(subsId));
    return sipRtn_InternalErr;
  }
  SipSubsLocalInfo &l = *pLocalInfo;
  if ((l.bit_mask & sipSubsLocalInfo_LocalTarget) != 0) {
    // Ends the text in the caller's own structure, so pLocalInfo must be writable. A text that
    // fills the whole field loses its last character.
    l.mLocalTarget[sizeof(l.mLocalTarget) - 1] = '\0';
    if (emptyField(l.mLocalTarget, "pLocalInfo->mLocalTarget")) return sipRtn_InvalParam;
    if ((rc = sipDlgSetLocalTargetURI(c->dlgId, l.mLocalTarget)) != sipRtn_OK) return rc;
  }
  if ((l.bit_mask & sipSubsLocalInfo_LocalTag) != 0) {
    l.mLocalTag[sizeof(l.mLocalTag) - 1] = '\0';
    if (emptyField(l.mLocalTag, "pLocalInfo->mLocalTag")) return sipRtn_InvalParam;
    if ((rc = sipDlgSetLocalTag(c->dlgId, l.mLocalTag)) != sipRtn_OK) return rc;
  }
  if ((l.bit_mask & sipSubsLocalInfo_LocalSeq) != 0 &&
      (rc = sipDlgSetLocalSeq(c->dlgId, l.mLocalSeq)) != sipRtn_OK) {
    return rc;
  }
  SUBS_END();
  return sipRtn_OK;
}

SipRtn sipSubsSetNxHop(SipSubsId subsId, SipTpInfo tpInfo) {
  SUBS_BEGIN();
  SipRtn rc = checkArgs(subsId);
  if (rc != sipRtn_OK) return rc;
  // Works on the by-value copy, so default ports reach the dialog but not the caller's tuple.
  if (!checkTuple(&tpInfo, subsId, true)) return sipRtn_InvalParam;
  SipSubsCtx *c = nullptr;
  if ((rc = lookUp(subsId, &c)) != sipRtn_OK) return rc;
  if (c->dlgId == 0) {
    ULOG(LIBPS, MIN, "subsId:0x%lx) invalid dlgId", sipSubsCmdUl(subsId));
    return sipRtn_InternalErr;
  }
  rc = sipDlgChgNextHop(c->dlgId, tpInfo);
  if (rc != sipRtn_OK) {
    ULOG(LIBPS, MIN, "subsId:0x%lx) FAIL sipDlgChgNextHop(rtn:%s dlgId:0%x)", sipSubsCmdUl(subsId),
         STR_SipRtn(rc), static_cast<unsigned int>(c->dlgId));
    return sipRtn_InternalErr;
  }
  SUBS_END();
  return sipRtn_OK;
}

SipRtn sipSubsSetTpInfo(SipSubsId subsId, SipTpInfo tpInfo) {
  SUBS_BEGIN();
  SipRtn rc = checkArgs(subsId);
  if (rc != sipRtn_OK) return rc;
  // Unlike sipSubsSetNxHop, both ports must be given: UDP with remote port 0 is refused instead of
  // becoming 5060. The id 0 only keeps the subscription id out of the log line.
  if (!checkTuple(&tpInfo, 0, false)) return sipRtn_InvalParam;
  SipSubsCtx *c = nullptr;
  if ((rc = lookUp(subsId, &c)) != sipRtn_OK) return rc;
  rc = sipDlgSetTpInfo(c->dlgId, tpInfo);
  // The dialog layer's own code goes to the log; the caller gets sipRtn_InternalErr for any
  // failure of it.
  if (rc != sipRtn_OK) {
    ULOG(LIBPS, MIN, "subsId:0x%lx) FAIL sipDlgSetTpInfo(rtn:%s dlgId:0%x)", sipSubsCmdUl(subsId),
         STR_SipRtn(rc), static_cast<unsigned int>(c->dlgId));
    return sipRtn_InternalErr;
  }
  SUBS_END();
  return sipRtn_OK;
}

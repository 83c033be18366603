/*
 * Carries what the dialog layer reports to the calls, and sends the calls' messages back through
 * it. The callbacks turn the usage value into a call id and look the call up; messages and
 * transaction events are then packed into a SipCallBsmEvt for sipCallBSM. Dialog events work on
 * the call record directly: they create a terminating call, add a forked dialog, or confirm a call
 * after a switch-over. The sending side builds a message on a dialog and passes it to sipDlgSend.
 * SipCallEntity::sInstance supplies the stack, the instance id and the application's trace
 * function.
 */
#include "sip/SipCallMgr/SipCallDlgIf.h"

#include <cstdio>
#include <cstring>

#include "sip/SipCallMgr/SipCallBSM.h"
#include "sip/SipCallMgr/SipCallCtx.h"
#include "sip/SipCallMgr/SipCallEntity.h"
#include "sip/SipCallMgr/SipCallLog.h"
#include "sip/SipCallMgr/SipCallStr.h"
#include "sip/SipCom/SipApi.h"
#include "sip/SipCom/SipMsgApi.h"
#include "sip/SipCom/SipMsgStr.h"
#include "sip/SipCom/SipUtil.h"
#include "sip/SipDlg/SipDlgApi.h"

namespace {

// Null until an entity exists and its mInitialize has stored the stack, so the result must be
// tested before use.
SipEntity *stackEntity() {
  SipCallEntity *e = SipCallEntity::sInstance;
  return e != nullptr ? e->mSipEntity : nullptr;
}

SipCallTraceFn appTrace() {
  SipCallEntity *e = SipCallEntity::sInstance;
  return e != nullptr ? e->mCallTrcHandler : nullptr;
}

// Hands a message that cannot be tied to a call, or whose type cannot be read, to the stack's own
// trace function. Without a stack or a registered function the message goes untraced.
void unusualTrace(SipTraceInfo info) {
  SipEntity *s = stackEntity();
  SipUnusualTraceFn fn = nullptr;
  if (s != nullptr && sipGetUnusualTraceFn(s, &fn) == sipRtn_OK && fn != nullptr) fn(s, info);
}

// Zero stands for "no dialog" in this code: callbacks and sends turn it away here, and
// sipCallDlgIfDetDlg returns it when no dialog is settled.
bool dlgIdOk(SipDlgId dlgId) {
  if (dlgId != 0) return true;
  ULOG(LIBPS, MIN, "SipDlgId is invalid");
  return false;
}

bool usageOk(void *usageInfo) {
  if (usageInfo != nullptr) return true;
  ULOG(LIBPS, DEB2, "%s is NULL", "usageInfo");
  return false;
}

// Failure is logged and not returned, because the callers have already given up on the pairing and
// have no other step to take.
void unbind(SipCallId callId, SipDlgId dlgId) {
  const SipRtn rc = sipDlgUnbindUsage(dlgId, sipDlgUsage_Call);
  if (rc != sipRtn_OK) {
    ULOG(LIBPS, MIN, "callId:0x%lx) FAIL sipDlgUnbindUsage(dlgId:0x%lx rtn:%s)", callId, dlgId,
         STR_SipRtn(rc));
  } else {
    ULOG(LIBPS, DEB3, "OK sipDlgUnbindUsage(dlgId:0x%lx)", dlgId);
  }
}

// An index of kSipCallMaxDlg or more means that no dialog has been settled for the call. The
// result is then 0, which matches no dialog id that passed dlgIdOk.
SipDlgId sipCallDlgIfDetDlg(const SipCallCtx *c) {
  return c->dlgInfo.mDetDlgIdx < kSipCallMaxDlg ? c->dlgInfo.dlgList[c->dlgInfo.mDetDlgIdx].mDlgId
                                                : 0;
}

// A dialog made by a received initial INVITE gets a new terminating call.
void newTermCall(SipDlgId dlgId, const SipTpInfo &tpInfo, char *toTag, char *fromTag) {
  // The cluster comes from the transport the INVITE arrived on and the instance from the entity;
  // together they decide where the new record is taken.
  SipCallEntity *e = SipCallEntity::sInstance;
  SipCallCtx *c = nullptr;
  if (e == nullptr || sipCallGetCtx(tpInfo.mClusterId, e->mInstId, &c) != uTrue) {
    ULOG(APP, MIN, "FAIL sipCallGetCtx");
    return;
  }
  const SipCallId id = c->callId;
  // The dialog is not bound yet, so a failed init only has to give the record back, with no
  // unbind.
  if (sipCallInitCtx(c, sipCallType_Term, dlgId, sipCallState_Null, toTag, fromTag) != uTrue) {
    ULOG(APP, MIN, "FAIL sipCallInitCtx(callId:0x%lx)", id);
    sipCallRemoveCtxNoDlgUnbind(c, uTrue);
    return;
  }
  ULOG(LIBPS, DEB0, "a new call context created(callId:0x%lx dlgId:0x%lx)", id, dlgId);
  // From here on the dialog's callbacks carry this call id. Binding comes after the init, so that
  // they find a call that is already filled in.
  const SipRtn rc = sipDlgBindUsage(dlgId, sipDlgUsage_Call, sipCallUsageOf(id));
  if (rc != sipRtn_OK) {
    ULOG(APP, MIN, "FAIL sipDlgBindUsage(dlgId:0x%lx rtn:%s)", dlgId, STR_SipRtn(rc));
    // Not bound: the dialog is not the call's to let go of.
    sipCallRemoveCtxNoDlgUnbind(c, uTrue);
  }
}

// A further dialog of a forked INVITE.
void forkedDlg(SipDlgId dlgId, SipCallId callId, char *toTag, char *fromTag) {
  ULOG(LIBPS, DEB0, "a new dialog(0x%lx) created in the call(0x%lx)", dlgId, callId);
  SipCallCtx *c = nullptr;
  if (sipCallFindCtx(callId, &c) != uTrue) {
    ULOG(LIBPS, MIN, "FAIL sipCallFindCtx(callId:0x%lx)", callId);
    return;
  }
  // sipRtn_Already is accepted, so a dialog that carries the call usage beforehand is still added
  // to the call below.
  const SipRtn rc = sipDlgBindUsage(dlgId, sipDlgUsage_Call, sipCallUsageOf(callId));
  if (rc != sipRtn_OK && rc != sipRtn_Already) {
    ULOG(LIBPS, MIN, "FAIL sipDlgBindUsage(dlgId:0x%lx rtn:%s)", dlgId, STR_SipRtn(rc));
    return;
  }
  // A cancelled call still takes its INVITE's final response on a new tag (a 487 or a crossing
  // 2xx of another branch, or the 487 an element after a stateless server made): left
  // unbound, it would reach no call, get no ACK and never be relayed.
  if (c->callState != sipCallState_Early && c->callState != sipCallState_Canceled) {
    ULOG(LIBPS, MIN,
         "callId:0x%lx) invalid call state(%s). 'sipDlgEvent_Created' is allowded in "
         "'sipCallState_Early'",
         callId, STR_SipCallState(c->callState));
    // The bind above has already taken effect, so a refusal from here on has to undo it. Otherwise
    // the dialog would keep naming a call that does not list it.
    unbind(callId, dlgId);
    return;
  }
  unsigned char idx = 0;
  // Picks the entry of dlgList that the new dialog will fill; idx is used only when this succeeds.
  if (sipCallGetDlgIdx(c, &idx, 0) != uTrue) {
    ULOG(LIBPS, MIN, "callId:0x%lx) FAIL sipCallGetDlgIdx(dlgId:0x%lx)", callId, dlgId);
    unbind(callId, dlgId);
    return;
  }
  // The first branch's tags, so far unneeded: without them its messages would be taken for
  // another branch's.
  SipCallDlg &first = c->dlgInfo.dlgList[0];
  // Entry 0 is completed only for an originating call whose first dialog exists but has no tag
  // stored yet. If the dialog layer cannot supply the tags, the new branch is still added.
  if (c->callType == sipCallType_Orig && first.mTag[0] == '\0' && first.mDlgId != 0) {
    static SipDlgInfo s_info;  // large; one thread
    if (sipDlgGetInfo(first.mDlgId, &s_info) == sipRtn_OK) {
      // The strnlen bound keeps the read inside the source field even if it holds no terminator,
      // and snprintf cuts the tag to the size of the destination.
      snprintf(first.mTag, sizeof(first.mTag), "%.*s",
               static_cast<int>(strnlen(s_info.mLocalTag, sizeof(s_info.mLocalTag))),
               s_info.mLocalTag);
      snprintf(first.mServeTag, sizeof(first.mServeTag), "%.*s",
               static_cast<int>(strnlen(s_info.mRemoteTag, sizeof(s_info.mRemoteTag))),
               s_info.mRemoteTag);
    } else {
      ULOG(LIBPS, MIN, "callId:0x%lx) FAIL sipDlgGetInfo(dlgId:0x%lx)", callId, first.mDlgId);
    }
  }
  sipCallSetDlgInfo(c, idx, dlgId, toTag, fromTag);
  // The new branch answers the same INVITE, so it starts with the Supported and Require bits kept
  // for the first one. The sync follows last, so the record goes out with the entry complete.
  c->dlgInfo.dlgList[idx].mLocSupportedTagBit = c->dlgInfo.dlgList[0].mLocSupportedTagBit;
  c->dlgInfo.dlgList[idx].mLocRequireTagBit = c->dlgInfo.dlgList[0].mLocRequireTagBit;
  sipCallSyncCtx(c);
}

// Answers the dialog layer's check after a switch-over. When the dialog is the one the call
// settled on, needSyncWithDlg is cleared and the call survives SipCallEntity::mSyncWithUser, which
// removes calls still marked.
void needSync(SipDlgId dlgId, SipCallId callId) {
  SipCallCtx *c = nullptr;
  if (sipCallFindCtx(callId, &c) != uTrue) {
    ULOG(LIBPS, MIN, "callId:0x%lx) FAIL sipCallFindCtx", callId);
    unbind(callId, dlgId);
    return;
  }
  // A call with no settled dialog yields 0 here, and since dlgId is never 0 at this point it
  // counts as a mismatch and is removed.
  const SipDlgId det = sipCallDlgIfDetDlg(c);
  if (det == dlgId) {
    sipCallClrFlag(c, sipCallFlag::needSyncWithDlg);
    sipCallSyncCtx(c);
    return;
  }
  ULOG(LIBPS, MIN, "dlgId mismatched(0x%lx/0x%lx). So, call/dialog silently discarded", det, dlgId);
  // The removal leaves dialogs bound, so the one that reported is let go separately. The id comes
  // from the parameter, as the record is gone by then.
  sipCallRemoveCtxNoDlgUnbind(c, uTrue);
  unbind(callId, dlgId);
}

}  // namespace

// Requests, marked by sipRspCls_none, map by method, and responses by class. For example, 183
// gives sipEvt_Ringing, 200 gives sipEvt_Ok, and both 302 and 486 give sipEvt_Release.
uint32_t sipCallEvtOfMsg(SipMethod method, SipRspCls rspCls, uint16_t rspCode) {
  if (rspCls == sipRspCls_none) {
    switch (method) {
      case sipMethod_REGISTER:
      case sipMethod_INVITE:
      case sipMethod_ACK:
      case sipMethod_BYE:
      case sipMethod_CANCEL:
      case sipMethod_OPTIONS:
      case sipMethod_SUBSCRIBE:
      case sipMethod_NOTIFY:
        // For the methods listed above, the event number is the method's own number, so the two
        // enumerations must stay aligned there. The methods below have separate event values and
        // need a case each.
        return static_cast<uint32_t>(method);
      case sipMethod_PRACK:
        return sipEvt_PRACK;
      case sipMethod_REFER:
        return sipEvt_REFER;
      case sipMethod_MESSAGE:
        return sipEvt_MESSAGE;
      case sipMethod_INFO:
        return sipEvt_INFO;
      case sipMethod_UPDATE:
        return sipEvt_UPDATE;
      case sipMethod_PUBLISH:
        return sipEvt_PUBLISH;
      case sipMethod_PING:
        return sipEvt_PING;
      default:
        return sipEvt_Unknown;
    }
  }
  // Tested before the class, because 100 is also a 1xx and would otherwise come out as
  // sipEvt_Ringing.
  if (rspCode == 100) return sipEvt_Trying;
  switch (rspCls) {
    case sipRspCls_1xx:
      return sipEvt_Ringing;
    case sipRspCls_2xx:
      return sipEvt_Ok;
    case sipRspCls_3xx:
    case sipRspCls_4xx:
    case sipRspCls_5xx:
    case sipRspCls_6xx:
      return sipEvt_Release;
    default:
      return sipEvt_Unknown;
  }
}

// Takes a received message to its call. The checks run from the ids to the message type to the
// call lookup, and the state machine sees the message only when all of them pass.
void sipCallHandleDlgMsg(SipEntity *, SipDlgId dlgId, SipMsgId msgId, SipTpInfo tpInfo,
                         void *usageInfo, char *pEncMsg, unsigned int encMsgLen) {
  SIPCALL_BEGIN();
  if (!dlgIdOk(dlgId)) return;
  if (msgId == 0) {
    ULOG(LIBPS, MIN, "SipMsgId is invalid");
    return;
  }
  if (!usageOk(usageInfo)) return;
  SipTraceInfo unusual;
  // Filled in before the first lookup, so that both failure paths below can report the raw
  // message. The application's trace starts from the same values.
  memset(&unusual, 0, sizeof(unusual));
  unusual.mEncMsg = pEncMsg;
  unusual.mEncMsgLen = encMsgLen;
  unusual.mTpInfo = tpInfo;
  unusual.mIsSend = uFalse;
  unusual.mIsRetrans = uFalse;
  SipMethod method = sipMethod_EXTENSION;
  SipRspCls cls = sipRspCls_none;
  unsigned short code = 0;
  if (sipMsgGetType(msgId, &method, &cls, &code) != sipRtn_OK) {
    ULOG(LIBPS, MIN, "FAIL sipMsgGetType(msgId:0x%lx)", msgId);
    unusualTrace(unusual);
    return;
  }
  char rmt[128], loc[128];
  ULOG(LIBPS, DEB0, ">>> SIP message(%s/%s/%d) received (%s --> %s)", STR_SipMethod(method, uFalse),
       STR_SipRspCls(cls), code, STR_SipAddress(&tpInfo.mRemoteAddr, rmt, sizeof(rmt)),
       STR_SipAddress(&tpInfo.mLocalAddr, loc, sizeof(loc)));
  if (pEncMsg != nullptr && encMsgLen != 0) {
    ULOG(LIBPS, INFO, "<<< SIP MESSAGE RECEIVED >>> \n%.*s", static_cast<int>(encMsgLen), pEncMsg);
  }
  const SipCallId callId = sipCallIdOfUsage(usageInfo);
  ULOG(LIBPS, DEB1, "object info :: dlgId(0x%lx) msgId(0x%lx) callId(0x%lx)", dlgId, msgId, callId);
  SipCallCtx *c = nullptr;
  if (sipCallFindCtx(callId, &c) != uTrue) {
    ULOG(LIBPS, MIN, "FAIL sipCallFindCtx(callId:0x%lx)", callId);
    unusualTrace(unusual);
    // The 500 answers this request, not an older one of its method still pending.
    SipCSeqValue cs;
    memset(&cs, 0, sizeof(cs));
    // With a readable CSeq of 5, the 500 goes to request 5. If the header cannot be read, 0 falls
    // back to the oldest pending request of the method.
    const uint32_t n =
        sipMsgGetValue(msgId, sipMsgPDU_CSeq, &cs, sizeof(cs), 0) == sipRtn_OK ? cs.mCount : 0;
    // A nonzero code means the message is itself a response, and an ACK is never answered in SIP,
    // so neither gets a 500.
    if (code == 0 && method != sipMethod_ACK && sipCallSendRsp(dlgId, method, 500, n) != uTrue) {
      ULOG(LIBPS, MIN, "FAIL sipCallSendRsp(dlgId:0x%lx method:%s rspCode:%d)", dlgId,
           STR_SipMethod(method, uFalse), 500);
    }
    return;
  }
  if (SipCallTraceFn fn = appTrace()) {
    // The copy adds the application's own pointer for this call. The trace runs before the state
    // machine, so it shows the message ahead of whatever the message causes.
    SipTraceInfo t = unusual;
    t.mUserPtr = reinterpret_cast<void *>(static_cast<uintptr_t>(c->userPtr));
    fn(c->callId, t, msgId);
  }
  SipCallBsmEvt evt;
  memset(&evt, 0, sizeof(evt));
  evt.evtId = sipCallEvtOfMsg(method, cls, code);
  evt.msgId = msgId;
  evt.dlgId = dlgId;
  // Points at this function's own parameter, so it is valid only while sipCallBSM runs and must
  // not be kept in the call.
  evt.pTpInfo = &tpInfo;
  evt.method = method;
  evt.rspCls = cls;
  evt.rspCode = code;
  evt.pEncMsg = pEncMsg;
  evt.encMsgLen = encMsgLen;
  evt.rslt = sipRtn_OK;
  sipCallBSM(&evt, c);
  SIPCALL_END();
}

void sipCallHandleDlgEvt(SipEntity *, SipDlgId dlgId, SipDlgEvent event, SipTpInfo tpInfo,
                         void *usageInfo, char *toTag, char *fromTag) {
  SIPCALL_BEGIN();
  if (!dlgIdOk(dlgId)) return;
  switch (event) {
    case sipDlgEvent_Created:
      // A dialog without a usage belongs to no call yet and starts one; a dialog that already
      // carries a call id is a further branch of that call. A null usage is therefore legal here,
      // unlike in the other callbacks.
      if (usageInfo == nullptr) {
        newTermCall(dlgId, tpInfo, toTag, fromTag);
      } else {
        forkedDlg(dlgId, sipCallIdOfUsage(usageInfo), toTag, fromTag);
      }
      break;
    case sipDlgEvent_NeedSync:
      if (!usageOk(usageInfo)) return;
      needSync(dlgId, sipCallIdOfUsage(usageInfo));
      break;
    default:
      ULOG(LIBPS, MIN, "invalid dialog event(%d)", static_cast<int>(event));
      break;
  }
  SIPCALL_END();
}

// Translates a transaction's failure into a state machine event. An unknown call is only logged,
// since there is no message here to answer or trace.
void sipCallHandleTrsEvt(SipEntity *, SipDlgId dlgId, SipDlgTrsEvent trsEvent, void *usageInfo) {
  SIPCALL_BEGIN();
  if (!dlgIdOk(dlgId) || !usageOk(usageInfo)) return;
  const SipCallId callId = sipCallIdOfUsage(usageInfo);
  ULOG(LIBPS, DEB0, ">>> SIP transaction event(%s-%s) received", STR_SipTrsEvent(trsEvent.mEvent),
       STR_SipMethod(trsEvent.mMethod, uFalse));
  ULOG(LIBPS, DEB3, "callId:0x%lx) object info : dlgId(0x%lx)", callId, dlgId);
  SipCallCtx *c = nullptr;
  if (sipCallFindCtx(callId, &c) != uTrue) {
    ULOG(LIBPS, MIN, "callId:0x%lx) FAIL sipCallCtx", callId);
    return;
  }
  SipCallBsmEvt evt;
  memset(&evt, 0, sizeof(evt));
  switch (trsEvent.mEvent) {
    case sipTrsEventTimeOut:
      evt.evtId = sipEvt_TrsTimeOut;
      // The CSeq tells which request timed out. It is passed on for the two timeout events that
      // set it; for the others it stays 0 from the memset.
      evt.cseq = trsEvent.mCSeq;
      break;
    case sipTrsEventNoACK:
      evt.evtId = sipEvt_TrsNoAck;
      break;
    case sipTrsEventTransportErr:
      evt.evtId = sipEvt_TrsTrptErr;
      break;
    case sipTrsEventProvRetransTimeOut:
      evt.evtId = sipEvt_TrsProvRetransTimeOut;
      break;
    case sipTrsEventServerTimeOut:
      evt.evtId = sipEvt_TrsServerTimeOut;
      evt.cseq = trsEvent.mCSeq;
      break;
    default:
      // An unrecognised event still goes to the state machine, as sipEvt_Unknown, rather than
      // being dropped here.
      evt.evtId = sipEvt_Unknown;
      ULOG(LIBPS, MIN, "callId:0x%lx) invalid sipEvt(%s-%d)", callId, "sipEvt_Unknown", 0);
      break;
  }
  evt.dlgId = dlgId;
  evt.method = trsEvent.mMethod;
  evt.rslt = sipRtn_OK;
  sipCallBSM(&evt, c);
  SIPCALL_END();
}

void sipCallHandleTrc(SipEntity *, SipDlgId dlgId, SipTraceInfo trcInfo, void *usageInfo,
                      SipMsgId msgId) {
  if (!dlgIdOk(dlgId) || !usageOk(usageInfo)) return;
  if (trcInfo.mEncMsg == nullptr || trcInfo.mEncMsgLen == 0) return;
  // First-time received messages are left out because sipCallHandleDlgMsg already traces them;
  // letting them through would show them twice.
  if (trcInfo.mIsSend != uTrue && trcInfo.mIsRetrans != uTrue) return;
  const SipCallId callId = sipCallIdOfUsage(usageInfo);
  ULOG(LIBPS, DEB3, "callId:0x%lx) object info : dlgId(0x%lx)", callId, dlgId);
  SipCallCtx *c = nullptr;
  if (sipCallFindCtx(callId, &c) != uTrue) {
    ULOG(LIBPS, MIN, "callId:0x%lx) FAIL sipCallFindCtx", callId);
    unusualTrace(trcInfo);
    return;
  }
  if (SipCallTraceFn fn = appTrace()) {
    // trcInfo was passed by value, so this changes only the local copy.
    trcInfo.mUserPtr = reinterpret_cast<void *>(static_cast<uintptr_t>(c->userPtr));
    fn(c->callId, trcInfo, msgId);
  }
}

Boolean sipCallSendMsg(SipDlgId dlgId, SipMsgId msgId, SipRtn *pRtn) {
  SIPCALL_BEGIN();
  // Set before the checks, so a caller that returns early on a zero id still reads a failure code
  // and not a stale value.
  if (pRtn != nullptr) *pRtn = sipRtn_BadArg;
  if (!dlgIdOk(dlgId)) return uFalse;
  if (msgId == 0) {
    ULOG(LIBPS, MIN, "SipMsgId is invalid");
    return uFalse;
  }
  const SipRtn rc = sipDlgSend(dlgId, msgId);
  if (pRtn != nullptr) *pRtn = rc;
  if (rc != sipRtn_OK) {
    ULOG(LIBPS, MIN, "FAIL sipDlgSend(rtn:%s dlgId:0x%lx msgId:0x%lx)", STR_SipRtn(rc), dlgId,
         msgId);
    return uFalse;
  }
  ULOG(LIBPS, DEB2, "OK sipCallSendMsg(dlgId:0x%lx msgId:0x%lx)", dlgId, msgId);
  SIPCALL_END();
  return uTrue;
}

Boolean sipCallSendRsp(SipDlgId dlgId, SipMethod method, unsigned short rspCode, uint32_t cseq) {
  SIPCALL_BEGIN();
  if (!dlgIdOk(dlgId)) return uFalse;
  if (rspCode == 0) {
    ULOG(LIBPS, DEB2, "%s is zero", "rspCode");
    return uFalse;
  }
  SipMsgId msgId = 0;
  // A failure here returns without a delete, as no message was made. Once this succeeds, the
  // message belongs to this function until sipDlgSend accepts it.
  const SipRtn rc = sipDlgMakeResp(dlgId, method, rspCode, &msgId, cseq, nullptr);
  if (rc != sipRtn_OK) {
    ULOG(LIBPS, MIN, "FAIL sipDlgMakeResp(rtn:%s dlgId:0x%lx method:%s rspCode:%d)", STR_SipRtn(rc),
         dlgId, STR_SipMethod(method, uFalse), rspCode);
    return uFalse;
  }
  if (sipCallSendMsg(dlgId, msgId) != uTrue) {
    sipMsgDelete(msgId);
    ULOG(LIBPS, MIN, "FAIL sipCallSendMsg(dlgId:0x%lx msgId:0x%lx)", dlgId, msgId);
    return uFalse;
  }
  ULOG(LIBPS, DEB2, "OK sipCallSendRsp(dlgId:0x%lx msgId:0x%lx)", dlgId, msgId);
  SIPCALL_END();
  return uTrue;
}

// Works like sipCallSendRsp, but needs no CSeq from the caller because the message starts a new
// request on the dialog.
Boolean sipCallSendReq(SipDlgId dlgId, SipMethod method) {
  SIPCALL_BEGIN();
  if (!dlgIdOk(dlgId)) return uFalse;
  SipMsgId msgId = 0;
  const SipRtn rc = sipDlgMakeReq(dlgId, method, &msgId);
  if (rc != sipRtn_OK) {
    ULOG(LIBPS, MIN, "FAIL sipDlgMakeReq(rtn:%s dlgId:0x%lx method:%s)", STR_SipRtn(rc), dlgId,
         STR_SipMethod(method, uFalse));
    return uFalse;
  }
  if (sipCallSendMsg(dlgId, msgId) != uTrue) {
    sipMsgDelete(msgId);
    ULOG(LIBPS, MIN, "FAIL sipCallSendMsg(dlgId:0x%lx msgId:0x%lx)", dlgId, msgId);
    return uFalse;
  }
  ULOG(LIBPS, DEB2, "OK sipCallSendReq(dlgId:0x%lx msgId:0x%lx)", dlgId, msgId);
  SIPCALL_END();
  return uTrue;
}

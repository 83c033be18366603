/*
 * Entry points through which an application drives SIP calls: it starts and stops the one manager
 * entity, creates calls, sends messages on them, and reads or changes their data. A function on
 * one call checks its arguments, looks the context up by id through findCall and answers
 * sipRtn_NotExist when there is none. The commands that send a message share command(), which
 * checks the message's kind and the call's state, then runs sipCallBSM on an event and returns the
 * result left in it. Tags, targets, routes and next hops belong to the dialog layer and are
 * reached through the dialog ids in the context. sipCallMgrInit has to come first, since
 * sipCallCreate and the manager-wide settings need the entity. Several functions reuse static
 * buffers, so they must not run on two threads at once.
 */
#include "sip/SipCallMgr/SipCallApi.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <string>

#include "base/Util/ULog.h"
#include "sip/SipCallMgr/SipCallBSM.h"
#include "sip/SipCallMgr/SipCallCtx.h"
#include "sip/SipCallMgr/SipCallDlgIf.h"
#include "sip/SipCallMgr/SipCallEntity.h"
#include "sip/SipCallMgr/SipCallLog.h"
#include "sip/SipCallMgr/SipCallMsg.h"
#include "sip/SipCallMgr/SipCallSess.h"
#include "sip/SipCallMgr/SipCallStr.h"
#include "sip/SipCom/SipMsgApi.h"
#include "sip/SipCom/SipMsgStr.h"
#include "sip/SipCom/SipUtil.h"
#include "sip/SipDlg/SipDlgApi.h"
#include "sip/SipDlg/SipDlgText.h"

namespace {

// A failed argument check ends the function with this line.
#define SIPCALL_ARG_FAIL(rc) \
  do {                       \
    SIPCALL_END();           \
    return (rc);             \
  } while (0)

// Only 0 is refused here. A nonzero id that names no call passes and is caught by findCall, so the
// caller gets sipRtn_BadArg for the first and sipRtn_NotExist for the second.
bool callIdOk(SipCallId id) {
  if (id != 0) return true;
  ULOG(LIBPS, MIN, "SipCallId is invalid");
  return false;
}
bool msgIdOk(SipMsgId id) {
  if (id != 0) return true;
  ULOG(LIBPS, MIN, "SipMsgId is invalid");
  return false;
}
// The name serves the log line only. Function pointers are cast to a plain pointer by the callers
// so that they can share this check.
bool notNull(const void *p, const char *name) {
  if (p != nullptr) return true;
  ULOG(LIBPS, DEB2, "%s is NULL", name);
  return false;
}
// The callers start with a null context pointer and touch it only after sipRtn_OK, so nothing may
// be read through it on the other path.
SipRtn findCall(SipCallId id, SipCallCtx **pp) {
  if (sipCallFindCtx(id, pp) == uTrue) return sipRtn_OK;
  ULOG(APP, MIN, "FAIL sipCallFindCtx (callId:0x%lx)", id);
  return sipRtn_NotExist;
}
// Used in this code for its log line: the callers drop the return value and answer false, and the
// function above them picks the code to return.
SipRtn badState(const SipCallCtx *c) {
  ULOG(APP, MIN, "callId:0x%lx) invalid call state(%s)", c->callId, STR_SipCallState(c->callState));
  return sipRtn_BadState;
}
// The index is tested against the table size before use, so an index outside it yields 0 instead
// of a read past dlgList. Callers that need a dialog take 0 as having none and stop.
SipDlgId detDlg(const SipCallCtx *c) {
  return c->dlgInfo.mDetDlgIdx < kSipCallMaxDlg ? c->dlgInfo.dlgList[c->dlgInfo.mDetDlgIdx].mDlgId
                                                : 0;
}
// Cuts the text to fit and ends it with a NUL: a field of 8 bytes given 10 characters keeps the
// first 7. The size must be at least 1, because size - 1 is unsigned and would wrap. Bytes after
// the NUL keep their old content.
void copyCut(char *field, size_t size, const char *text) {
  const size_t n = strnlen(text, size - 1);
  memcpy(field, text, n);
  field[n] = '\0';
}

// Appends formatted text at *at and moves *at on, so that a row of calls builds up one string.
// Text that doesn't fit is cut, and the calls after that do nothing.
__attribute__((format(printf, 4, 5))) void addf(char *buf, size_t size, size_t *at, const char *fmt,
                                                ...) {
  // Once an earlier call has run past the end, size - *at would wrap to a huge length, so this
  // test has to come before vsnprintf.
  if (*at >= size) return;
  va_list ap;
  va_start(ap, fmt);
  const int n = vsnprintf(buf + *at, size - *at, fmt, ap);
  va_end(ap);
  // vsnprintf returns the length the whole text would have had, not what it wrote. With size 10
  // and *at 8, a text of 5 characters stores 1 and the NUL and leaves *at at 13, which marks the
  // buffer as full. A negative result, an encoding error, leaves *at alone.
  if (n > 0) *at += static_cast<size_t>(n);
}

// ---- transport tuples

bool hostOk(const SipAddress &a, const char *side) {
  // Only the two IP address types pass, and any other host type is refused. Of the address text
  // only its presence is checked below, not its syntax.
  if (a.mHost.mType != sipHostType_IPv4 && a.mHost.mType != sipHostType_IPv6) {
    ULOG(APP, MIN, "unsupported %s host type(%s-%d)", side, STR_SipHostType(a.mHost.mType),
         static_cast<int>(a.mHost.mType));
    return false;
  }
  if (a.mHost.mValue[0] == '\0') {
    ULOG(APP, MIN, "invalid %s host address", side);
    return false;
  }
  return true;
}
// Ports of 0 take the protocol's default; callId 0: no call named in the log.
bool tupleWithDefaults(SipTpInfo *t, SipCallId callId) {
  // The tuple is changed in place. Both callers received it by value, so the application's own
  // structure keeps its zeros.
  uint16_t port = 0;
  if (t->mProtocol == sipProtocol_udp || t->mProtocol == sipProtocol_tcp) {
    // The SIP default ports are 5060 for UDP and TCP and 5061 for TLS. The protocol is settled
    // first because without it there is no default to fill in.
    port = 5060;
  } else if (t->mProtocol == sipProtocol_tls) {
    port = 5061;
  } else {
    // sipCallCreate passes 0 because it runs this check before a context, and with it an id,
    // exists.
    if (callId != 0) {
      ULOG(LIBPS, MIN, "callId:0x%lx) unsupported protocol(%s-%d)", callId,
           STR_SipProtocol(t->mProtocol), static_cast<int>(t->mProtocol));
    } else {
      ULOG(LIBPS, MIN, "unsupported protocol(%s-%d)", STR_SipProtocol(t->mProtocol),
           static_cast<int>(t->mProtocol));
    }
    return false;
  }
  // Each side is filled on its own: over UDP a local port 0 with remote port 5080 becomes 5060 and
  // 5080.
  if (t->mLocalAddr.mPort == 0) t->mLocalAddr.mPort = port;
  if (t->mRemoteAddr.mPort == 0) t->mRemoteAddr.mPort = port;
  // The local side is checked first, so when both are bad only the local one is logged.
  return hostOk(t->mLocalAddr, "local") && hostOk(t->mRemoteAddr, "remote");
}

// ---- commands

typedef bool (*KindFn)(SipMethod, SipRspCls, unsigned short);
// Both checks are plain function pointers, so the lambdas given to command() must not capture
// anything. A state check logs its own refusal, while a kind check stays silent and leaves the log
// line to command().
typedef bool (*StateFn)(SipCallCtx *);

bool isIn(SipCallState s, std::initializer_list<SipCallState> l) {
  for (SipCallState x : l) {
    if (s == x) return true;
  }
  return false;
}

// The order of the checks decides which error wins: ids, message type, message kind, existence of
// the call, state. A BYE handed to sipCallInitiate with an unknown call id therefore gives
// sipRtn_InvalidMsg, not sipRtn_NotExist. No event reaches the state machine until all of them
// have passed.
SipRtn command(SipCallId callId, SipMsgId msgId, uint32_t evtId, KindFn kindOk, StateFn stateOk) {
  if (!callIdOk(callId) || !msgIdOk(msgId)) SIPCALL_ARG_FAIL(sipRtn_BadArg);
  SipMethod method = sipMethod_EXTENSION;
  SipRspCls cls = sipRspCls_none;
  unsigned short code = 0;
  // The kind is read from the message itself. The code is 0 for a request, and the kind checks
  // below rely on that to tell requests from responses.
  const SipRtn rc = sipMsgGetType(msgId, &method, &cls, &code);
  if (rc != sipRtn_OK) {
    ULOG(APP, MIN, "callId:0x%lx) FAIL sipMsgGetType(msgId:0x%lx rtn:%s)", callId, msgId,
         STR_SipRtn(rc));
    return rc;
  }
  // A message of the wrong kind is turned away before the call is looked up, so the call can't be
  // affected by it.
  if (!kindOk(method, cls, code)) {
    ULOG(APP, MIN, "callId:0x%lx) invalid message type(msgId:0x%lx method:%s rspCode:%d)", callId,
         msgId, STR_SipMethod(method, uFalse), code);
    return sipRtn_InvalidMsg;
  }
  SipCallCtx *c = nullptr;
  if (findCall(callId, &c) != sipRtn_OK) return sipRtn_NotExist;
  if (!stateOk(c)) return sipRtn_BadState;
  SipCallBsmEvt evt;
  // Clears the event fields that are not set below, so the state machine doesn't see stack garbage
  // in them.
  memset(&evt, 0, sizeof(evt));
  evt.evtId = evtId;
  evt.msgId = msgId;
  evt.method = method;
  evt.rspCls = cls;
  evt.rspCode = code;
  // Preset to success: sipCallBSM's outcome is read from this field, so a run that leaves it alone
  // counts as OK.
  evt.rslt = sipRtn_OK;
  sipCallBSM(&evt, c);
  // The event is a local object, so its result can be read whatever the state machine did with the
  // context. Don't read the context here instead.
  return evt.rslt;
}

// The state check shared by most commands: true when the call is in one of the listed states,
// otherwise a log line and false.
bool stateOr(SipCallCtx *c, std::initializer_list<SipCallState> l) {
  if (isIn(c->callState, l)) return true;
  badState(c);
  return false;
}

// A code of 0 means a request, so the INVITE itself fails this test and only a response to it
// passes.
bool isRsp2Invite(SipMethod m, unsigned short code) { return code != 0 && m == sipMethod_INVITE; }

}  // namespace

// ---- the manager

SipRtn sipCallMgrInit(SipEntity *pEntity, SipCallEvtRecvFn callEvtHandler, SipCallMgrType mgrType,
                      SipCallParm ccParm) {
  // The arguments are checked before the old entity is touched, so a call with a null pointer
  // leaves a running manager as it was.
  if (!notNull(pEntity, "pEntity") ||
      !notNull(reinterpret_cast<void *>(callEvtHandler), "callEvtHandler")) {
    SIPCALL_ARG_FAIL(sipRtn_BadArg);
  }
  // A second init replaces the running manager instead of failing. Settings stored in the old
  // entity, such as its trace function, are not handed over here and have to be set again.
  if (SipCallEntity *old = SipCallEntity::sInstance) {
    // The old entity lets go of its usage and its table first, or the new one could take
    // neither.
    old->mTerminate();
    delete old;
  }
  SipCallEntity *e = new SipCallEntity();
  if (e->mInitialize(pEntity, callEvtHandler, mgrType, ccParm) != uTrue) {
    ULOG(APP, MAJ, "FAIL CALL_ENTITY->mInitialize");
    return sipRtn_InternalErr;
  }
  return sipRtn_OK;
}

SipRtn sipCallMgrTerm() {
  SipCallEntity *e = SipCallEntity::sInstance;
  // An entity without its mSipEntity is answered like a missing one and is neither terminated nor
  // deleted here.
  if (e == nullptr || e->mSipEntity == nullptr) return sipRtn_NotExist;
  e->mTerminate();
  delete e;
  return sipRtn_OK;
}

SipRtn sipCallSetTraceFn(SipCallTraceFn callTraceFn) {
  // A null function is refused, so a trace function can be replaced through this call but not
  // removed.
  if (!notNull(reinterpret_cast<void *>(callTraceFn), "callTraceFn"))
    SIPCALL_ARG_FAIL(sipRtn_BadArg);
  SipCallEntity *e = SipCallEntity::sInstance;
  if (e == nullptr) return sipRtn_NotExist;
  e->mCallTrcHandler = callTraceFn;
  return sipRtn_OK;
}

SipRtn sipCallGetDefaultParm(SipCallParm *pCcParm) {
  // Needs no entity, so an application can fetch the defaults first, change a few fields and pass
  // the result to sipCallMgrInit.
  if (!notNull(pCcParm, "pCcParm")) SIPCALL_ARG_FAIL(sipRtn_BadArg);
  *pCcParm = kSipCallDefaultParm;
  return sipRtn_OK;
}

SipRtn sipCallGetCallParm(SipCallParm *pCcParm) {
  if (!notNull(pCcParm, "pCcParm")) SIPCALL_ARG_FAIL(sipRtn_BadArg);
  SipCallEntity *e = SipCallEntity::sInstance;
  if (e == nullptr) return sipRtn_NotExist;
  *pCcParm = e->mCcParm;
  return sipRtn_OK;
}

SipRtn sipCallSetCallParm(SipCallParm *pCcParm) {
  // Sets the manager-wide parameters, while the overload with a call id sets those of one call.
  // The structure is replaced as a whole and its values are not range-checked, so to change one
  // field start from what sipCallGetCallParm returns.
  if (!notNull(pCcParm, "pCcParm")) SIPCALL_ARG_FAIL(sipRtn_BadArg);
  SipCallEntity *e = SipCallEntity::sInstance;
  if (e == nullptr) return sipRtn_NotExist;
  auto tf = [](Boolean b) { return b == uTrue ? "T" : "F"; };
  ULOG(LIBPS, INFO,
       "mNoRespondTimer(%u) mNoAnswerTimer(%u) mSendTrying2INVITE(%s) mSendACK2Non2xx(%s) "
       "mSend2xx2CANCEL(%s) mMaxAuthCnt(%u) mSupportSessTimer(%s) mActUAOnSessTimer(%s) mMinSE(%u)",
       pCcParm->mNoRespondTimer, pCcParm->mNoAnswerTimer, tf(pCcParm->mSendTrying2INVITE),
       tf(pCcParm->mSendACK2Non2xx), tf(pCcParm->mSend2xx2CANCEL), pCcParm->mMaxAuthCnt,
       tf(pCcParm->mSupportSessTimer), tf(pCcParm->mActUAOnSessTimer), pCcParm->mMinSE);
  e->mCcParm = *pCcParm;
  return sipRtn_OK;
}

SipRtn sipCallSetCallParm(SipCallId callId, SipCallParm *pCallParm) {
  if (!callIdOk(callId) || !notNull(pCallParm, "pCallParm")) SIPCALL_ARG_FAIL(sipRtn_BadArg);
  SipCallCtx *c = nullptr;
  if (findCall(callId, &c) != sipRtn_OK) return sipRtn_NotExist;
  // A call's own parameters can change only up to Proceeding. From Early on, and in the states
  // that end a call, the request is refused.
  if (!isIn(c->callState, {sipCallState_Null, sipCallState_Trying, sipCallState_Proceeding})) {
    ULOG(APP, MIN, "not supported command in the call state(%s)", STR_SipCallState(c->callState));
    return sipRtn_BadState;
  }
  c->ccParm = *pCallParm;
  // The context was edited directly, without the state machine, so it is handed to sipCallSyncCtx
  // here, as sipCallCreate and sipCallSetUserPtr also do.
  sipCallSyncCtx(c);
  return sipRtn_OK;
}

SipRtn sipCallLoadData(unsigned char clustId) {
  // This function and the next two only pass the cluster id to the entity. Any result other than
  // uTrue becomes sipRtn_InternalErr.
  SipCallEntity *e = SipCallEntity::sInstance;
  if (e == nullptr) return sipRtn_NotExist;
  return e->mLoadCallData(clustId) == uTrue ? sipRtn_OK : sipRtn_InternalErr;
}

SipRtn sipCallSyncWithUser(unsigned char clustId) {
  SipCallEntity *e = SipCallEntity::sInstance;
  if (e == nullptr) return sipRtn_NotExist;
  return e->mSyncWithUser(clustId) == uTrue ? sipRtn_OK : sipRtn_InternalErr;
}

SipRtn sipCallClearData(unsigned char clustId) {
  SipCallEntity *e = SipCallEntity::sInstance;
  if (e == nullptr) return sipRtn_NotExist;
  return e->mClearAllCalls(clustId) == uTrue ? sipRtn_OK : sipRtn_InternalErr;
}

// ---- calls

SipRtn sipCallCreate(SipCallId *pCallId, SipTpInfo tpInfo, SipCallCreateInfo *pInfo) {
  // Creates an originating call in two layers, first the context and then its dialog, and binds
  // them with sipCallInitCtx. No message is sent here: the call stays in the Null state until
  // sipCallInitiate.
  if (!notNull(pCallId, "pCallId")) SIPCALL_ARG_FAIL(sipRtn_BadArg);
  SipCallEntity *e = SipCallEntity::sInstance;
  if (e == nullptr) return sipRtn_NotExist;
  // The transport and the texts are checked before a context is taken, so these early returns have
  // nothing to undo.
  if (!tupleWithDefaults(&tpInfo, 0)) return sipRtn_InvalParam;
  // With this manager type the application must supply the call's identity. With another type
  // pInfo may be null, and the dialog is then created without it.
  if (e->mMgrType == sipCallMgrType_CallInfo) {
    if (!notNull(pInfo, "pInfo")) SIPCALL_ARG_FAIL(sipRtn_BadArg);
    const struct {
      const char *mValue;
      const char *mName;
    } need[] = {{pInfo->mCallId, "pInfo->mCallId"},         {pInfo->mFromTag, "pInfo->mFromTag"},
                {pInfo->mFromUri, "pInfo->mFromUri"},       {pInfo->mToUri, "pInfo->mToUri"},
                {pInfo->mContactUri, "pInfo->mContactUri"}, {pInfo->mReqUri, "pInfo->mReqUri"}};
    for (const auto &n : need) {
      // Only the first byte is looked at, which is enough to find an empty field. The other fields
      // of pInfo, mCSeq among them, are not required.
      if (n.mValue[0] == '\0') {
        ULOG(LIBPS, DEB2, "%s is NULL or null value", n.mName);
        return sipRtn_InvalParam;
      }
    }
  }
  SipCallCtx *c = nullptr;
  // The cluster comes from the transport tuple and the instance from the entity. From here on a
  // failure has to give the context back.
  if (sipCallGetCtx(tpInfo.mClusterId, e->mInstId, &c) != uTrue) {
    ULOG(APP, MIN, "FAIL sipCallGetCtx");
    return sipRtn_NotAlloc;
  }
  const SipCallId callId = c->callId;
  SipDlgCreateInfo info;
  // Leaves the fields that are not filled below as zeros and empty texts.
  memset(&info, 0, sizeof(info));
  if (pInfo != nullptr) {
    // The application's fields are NUL-terminated within their own sizes.
    char buf[129];
    // Goes through buf so that a field filled to its last byte, with no NUL, still ends somewhere.
    // buf has room for 128 characters and a NUL, so a source field must not be larger than 128
    // bytes: enlarging one in SipCallCreateInfo means enlarging buf too.
    auto put = [&](char *field, size_t size, const char *src, size_t srcSize) {
      memcpy(buf, src, srcSize);
      buf[srcSize] = '\0';
      copyCut(field, size, buf);
    };
    put(info.mCallID, sizeof(info.mCallID), pInfo->mCallId, sizeof(pInfo->mCallId));
    put(info.mLocalURI, sizeof(info.mLocalURI), pInfo->mFromUri, sizeof(pInfo->mFromUri));
    put(info.mLocalTag, sizeof(info.mLocalTag), pInfo->mFromTag, sizeof(pInfo->mFromTag));
    put(info.mRemoteURI, sizeof(info.mRemoteURI), pInfo->mToUri, sizeof(pInfo->mToUri));
    put(info.mLocalTargetURI, sizeof(info.mLocalTargetURI), pInfo->mContactUri,
        sizeof(pInfo->mContactUri));
    put(info.mReqURI, sizeof(info.mReqURI), pInfo->mReqUri, sizeof(pInfo->mReqUri));
    // 0 stands for not given and starts the sequence at 1, while any other number is taken as it
    // is.
    info.mLocalCSeq = pInfo->mCSeq == 0 ? 1 : pInfo->mCSeq;
  }
  SipDlgId dlgId = 0;
  // The call id, turned into a usage value by sipCallUsageOf, is what ties the new dialog to this
  // call. A null info is passed on when the application gave none.
  const SipRtn rc = sipDlgCreate(&dlgId, sipDlgUsage_Call, sipCallUsageOf(callId), tpInfo,
                                 pInfo != nullptr ? &info : nullptr);
  if (rc != sipRtn_OK) {
    ULOG(APP, MIN, "FAIL sipDlgCreate(rtn:%s)", STR_SipRtn(rc));
    // No dialog was created, so only the context has to be undone.
    sipCallRemoveCtx(c, uTrue);
    return rc;
  }
  if (sipCallInitCtx(c, sipCallType_Orig, dlgId, sipCallState_Null, nullptr, nullptr) != uTrue) {
    ULOG(APP, MIN, "FAIL sipCallInitCtx(callId:0x%lx)", callId);
    // By now the dialog exists too. It is ended first with sipDlgTerm, and the context then goes
    // through the removal that leaves out the dialog unbinding.
    sipDlgTerm(dlgId);
    sipCallRemoveCtxNoDlgUnbind(c, uTrue);
    return sipRtn_InternalErr;
  }
  // The id is handed out only after this point, so on failure the caller's variable is not
  // written.
  sipCallSyncCtx(c);
  *pCallId = callId;
  return sipRtn_OK;
}

SipRtn sipCallTerm(SipCallId callId) {
  if (!callIdOk(callId)) SIPCALL_ARG_FAIL(sipRtn_BadArg);
  SipCallCtx *c = nullptr;
  if (findCall(callId, &c) != sipRtn_OK) return sipRtn_NotExist;
  // Drops the context in whatever state the call is, without an event to the state machine. For an
  // orderly end use sipCallRelease, sipCallCancel or sipCallReject.
  sipCallRemoveCtx(c, uTrue);
  return sipRtn_OK;
}

SipRtn sipCallSendRelSignal(SipCallId callId) {
  if (!callIdOk(callId)) SIPCALL_ARG_FAIL(sipRtn_BadArg);
  SipCallCtx *c = nullptr;
  if (findCall(callId, &c) != sipRtn_OK) return sipRtn_NotExist;
  // There is no state check in this function: the decision is left to sipCallReleaseProtocol, and
  // any result other than uTrue becomes sipRtn_InternalErr.
  return sipCallReleaseProtocol(c) == uTrue ? sipRtn_OK : sipRtn_InternalErr;
}

SipRtn sipCallMakeReq(SipCallId callId, SipMethod method, SipMsgId *pMsgId) {
  if (!callIdOk(callId) || !notNull(pMsgId, "pMsgId")) SIPCALL_ARG_FAIL(sipRtn_BadArg);
  SipCallCtx *c = nullptr;
  if (findCall(callId, &c) != sipRtn_OK) return sipRtn_NotExist;
  SipCallEntity *e = SipCallEntity::sInstance;
  // With this manager type sipCallCreate accepts a call without identity texts, so the dialog may
  // not have them yet. They are checked here before a request is built from them.
  if (e != nullptr && e->mMgrType == sipCallMgrType_Message) {
    const SipDlgId dlgId = detDlg(c);
    static SipDlgInfo s_info;  // large; one thread
    // The buffer is static and still holds the dialog of an earlier call, so it is cleared before
    // it is filled.
    memset(&s_info, 0, sizeof(s_info));
    const SipRtn rc = sipDlgGetInfo(dlgId, &s_info);
    if (rc != sipRtn_OK) {
      ULOG(APP, MIN, "callId:0x%lx) FAIL sipDlgGetInfo(rtn:%s dlgId:0x%lx)", callId, STR_SipRtn(rc),
           dlgId);
      return sipRtn_InternalErr;
    }
    // A request needs a Call-ID, both URIs and the local tag. The remote tag is left out of the
    // test because a dialog has none until the peer has answered.
    if (s_info.mCallID[0] == '\0' || s_info.mLocalURI[0] == '\0' || s_info.mRemoteURI[0] == '\0' ||
        s_info.mLocalTag[0] == '\0') {
      ULOG(APP, MIN,
           "callId:0x%lx) invalid SIP dialog infomation (dlgId:0x%lx CallID(%s) LocalURI(%s) "
           "RemoteURI(%s) LocalTag(%s))",
           callId, dlgId, SipDlgCallId(s_info.mCallID).s, s_info.mLocalURI, s_info.mRemoteURI,
           s_info.mLocalTag);
      return sipRtn_InternalErr;
    }
  }
  return sipCallMsgMakeRequest(c, method, pMsgId) == uTrue ? sipRtn_OK : sipRtn_InternalErr;
}

SipRtn sipCallMakeRsp(SipCallId callId, SipMethod method, unsigned short rspCode, SipMsgId *pMsgId,
                      uint32_t cseq) {
  if (!callIdOk(callId) || !notNull(pMsgId, "pMsgId")) SIPCALL_ARG_FAIL(sipRtn_BadArg);
  // A code of 0 would mean a request everywhere else in this code, so it can't name a response.
  if (rspCode == 0) {
    ULOG(LIBPS, DEB2, "%s is zero", "rspCode");
    SIPCALL_ARG_FAIL(sipRtn_BadArg);
  }
  SipCallCtx *c = nullptr;
  if (findCall(callId, &c) != sipRtn_OK) return sipRtn_NotExist;
  return sipCallMsgMakeResponse(c, method, rspCode, pMsgId, cseq) == uTrue ? sipRtn_OK
                                                                           : sipRtn_InternalErr;
}

// ---- commands

SipRtn sipCallInitiate(SipCallId callId, SipMsgId msgId) {
  // The INVITE that opens the call is accepted only in the Null state, hence once per call. A
  // later INVITE goes through sipCallSubReq.
  return command(
      callId, msgId, sipCallCmdEvt_Initiate,
      [](SipMethod m, SipRspCls, unsigned short code) {
        return code == 0 && m == sipMethod_INVITE;
      },
      [](SipCallCtx *c) { return stateOr(c, {sipCallState_Null}); });
}

SipRtn sipCallAccept(SipCallId callId, SipMsgId msgId) {
  // Sends a provisional response, 100 included, to the INVITE. It can be repeated while the call
  // is being set up, for example 100, then 180, then 183.
  return command(
      callId, msgId, sipCallCmdEvt_Accept,
      [](SipMethod m, SipRspCls cls, unsigned short code) {
        return isRsp2Invite(m, code) && cls == sipRspCls_1xx;
      },
      [](SipCallCtx *c) {
        return stateOr(c, {sipCallState_Trying, sipCallState_Proceeding, sipCallState_Early,
                           sipCallState_Challenging});
      });
}

SipRtn sipCallAnswer(SipCallId callId, SipMsgId msgId) {
  // Sends the 2xx to the initial INVITE. A 2xx to an INVITE inside a confirmed call goes through
  // sipCallSubRsp, since Confirmed is not accepted here.
  return command(
      callId, msgId, sipCallCmdEvt_Answer,
      [](SipMethod m, SipRspCls cls, unsigned short code) {
        return isRsp2Invite(m, code) && cls == sipRspCls_2xx;
      },
      [](SipCallCtx *c) {
        // A cancelled INVITE still unanswered takes the 2xx that crossed the CANCEL further on.
        if (c->callState == sipCallState_Canceled &&
            sipCallHasFlag(c, sipCallFlag::waitSndFinalRsp4Rel))
          return true;
        return stateOr(c, {sipCallState_Trying, sipCallState_Proceeding, sipCallState_Early,
                           sipCallState_Challenging});
      });
}

SipRtn sipCallReject(SipCallId callId, SipMsgId msgId) {
  return command(
      callId, msgId, sipCallCmdEvt_Reject,
      [](SipMethod m, SipRspCls, unsigned short code) {
        // Compares the code and not the class, so one test covers 3xx to 6xx: 302, 486 and 603
        // pass, 180 and 200 don't.
        return isRsp2Invite(m, code) && code >= 300;
      },
      [](SipCallCtx *c) {
        // Canceled is listed because a cancelled INVITE still needs its final response, normally
        // 487.
        return stateOr(c, {sipCallState_Trying, sipCallState_Proceeding, sipCallState_Early,
                           sipCallState_Canceled, sipCallState_Challenging});
      });
}

SipRtn sipCallAck(SipCallId callId, SipMsgId msgId) {
  // The ACK for the INVITE's final response. In a confirmed call it is accepted without a flag, in
  // a rejected or cancelled one only while waitSndACK4Rel is set.
  return command(
      callId, msgId, sipCallCmdEvt_Ack,
      [](SipMethod m, SipRspCls, unsigned short code) { return code == 0 && m == sipMethod_ACK; },
      [](SipCallCtx *c) {
        const bool wait = sipCallHasFlag(c, sipCallFlag::waitSndACK4Rel);
        switch (c->callState) {
          case sipCallState_Confirmed:
            return true;
          case sipCallState_Rejected:
          case sipCallState_Canceled:
            // The flag marks an ACK that is still to be sent before the call can go. Without it
            // the command is refused, with a log line of its own so that a missing flag can be
            // told from a wrong state.
            if (wait) return true;
            ULOG(LIBPS, MIN, "callId:0x%lx) the waitSndACK4Rel flag is false at call state(%s)",
                 c->callId, STR_SipCallState(c->callState));
            return false;
          default:
            badState(c);
            return false;
        }
      });
}

SipRtn sipCallCancel(SipCallId callId, SipMsgId msgId) {
  // There is nothing to cancel before the INVITE is out, so Null is not listed, nor are the states
  // reached after the final response.
  return command(
      callId, msgId, sipCallCmdEvt_Cancel,
      [](SipMethod m, SipRspCls, unsigned short code) {
        return code == 0 && m == sipMethod_CANCEL;
      },
      [](SipCallCtx *c) {
        return stateOr(c, {sipCallState_Trying, sipCallState_Proceeding, sipCallState_Early});
      });
}

SipRtn sipCallRelease(SipCallId callId, SipMsgId msgId) {
  // The BYE that ends a call is taken only in Confirmed. A BYE on an early dialog goes through
  // sipCallSubReq.
  return command(
      callId, msgId, sipCallCmdEvt_Release,
      [](SipMethod m, SipRspCls, unsigned short code) { return code == 0 && m == sipMethod_BYE; },
      [](SipCallCtx *c) {
        if (c->callState == sipCallState_Confirmed) return true;
        badState(c);
        return false;
      });
}

SipRtn sipCallSubReq(SipCallId callId, SipMsgId msgId) {
  // Requests inside a call that already has a dialog. The kind check alone decides which methods
  // pass; whether a method suits the particular state is left to the state machine.
  return command(
      callId, msgId, sipCallCmdEvt_SubReq,
      [](SipMethod m, SipRspCls, unsigned short code) {
        // Responses belong to sipCallSubRsp, which makes the opposite test.
        if (code != 0) return false;
        // A BYE only while early: the caller's, relayed to one branch (RFC 3261 15); a CANCEL
        // of a re-INVITE passed on.
        return m == sipMethod_INVITE || m == sipMethod_ACK || m == sipMethod_BYE ||
               m == sipMethod_CANCEL ||
               sipCallIsSubMethod(m);
      },
      [](SipCallCtx *c) {
        // Released too: the final NOTIFY of a REFER subscription may still be due after the
        // BYE (the Released state sends nothing else).
        return stateOr(c, {sipCallState_Early, sipCallState_Confirmed, sipCallState_Released});
      });
}

SipRtn sipCallSubRsp(SipCallId callId, SipMsgId msgId) {
  // Counterpart of sipCallSubReq for responses. ACK is not named in the list, as SIP has no
  // response to an ACK.
  return command(
      callId, msgId, sipCallCmdEvt_SubRsp,
      [](SipMethod m, SipRspCls, unsigned short code) {
        if (code == 0) return false;
        return m == sipMethod_INVITE || m == sipMethod_BYE || m == sipMethod_CANCEL ||
               sipCallIsSubMethod(m);
      },
      [](SipCallCtx *c) {
        // Rejected too: a request of the early dialog may still be answered after the INVITE.
        return stateOr(c, {sipCallState_Early, sipCallState_Confirmed, sipCallState_Canceled,
                           sipCallState_Rejected, sipCallState_Released});
      });
}

// ---- authentication

SipRtn sipCallSetAuth(SipCallId callId, SipAuthInfo *pAuthInfo) {
  if (!callIdOk(callId)) SIPCALL_ARG_FAIL(sipRtn_BadArg);
  // Reads no further than the field's size, so a text without a NUL is fine. A field counts as
  // empty only when its first byte is NUL.
  auto empty = [](const char *field, size_t size) { return strnlen(field, size) == 0; };
  auto nullOrEmpty = [](const char *name) {
    ULOG(LIBPS, DEB2, "%s is NULL or null value", name);
    return sipRtn_InvalParam;
  };
  auto zero = [](const char *name) {
    ULOG(LIBPS, DEB2, "%s is zero", name);
    return sipRtn_InvalParam;
  };
  // A null structure and an empty mPrid give the same log line and sipRtn_InvalParam, not the
  // sipRtn_BadArg that null pointers get in most functions here. The null test must stay first, as
  // the second one reads through the pointer.
  if (pAuthInfo == nullptr || empty(pAuthInfo->mPrid, sizeof(pAuthInfo->mPrid))) {
    return nullOrEmpty("pAuthInfo->mPrid");
  }
  if (empty(pAuthInfo->mRealm, sizeof(pAuthInfo->mRealm))) return nullOrEmpty("pAuthInfo->mRealm");
  SipCallCtx *c = nullptr;
  if (findCall(callId, &c) != sipRtn_OK) return sipRtn_NotExist;
  // Only a terminating call takes authentication data here, and only before it is answered or has
  // gone to Early.
  if (c->callType != sipCallType_Term) {
    ULOG(APP, MIN, "callId:0x%lx) invalid call type(%s)", callId, STR_SipCallType(c->callType));
    return sipRtn_ProtocolErr;
  }
  if (!stateOr(c, {sipCallState_Trying, sipCallState_Proceeding, sipCallState_Challenging})) {
    return sipRtn_BadState;
  }
  // mAlg says which member of the union is filled, so only that member may be read. A new
  // algorithm needs its own case here, otherwise it ends in sipRtn_InvalParam.
  switch (pAuthInfo->mAlg) {
    case sipDigestAlg_MD5:
    case sipDigestAlg_MD5_sess:
      if (empty(pAuthInfo->u.digestMD5.u.mPasswd, sizeof(pAuthInfo->u.digestMD5.u.mPasswd))) {
        return nullOrEmpty("pAuthInfo->u.digestMD5.u.mPasswd");
      }
      break;
    case sipDigestAlg_AKAv1_MD5:
    case sipDigestAlg_AKAv1_MD5_sess:
      // These values are counted, not NUL-terminated, so their lengths are tested instead of their
      // first byte.
      if (pAuthInfo->u.digestAKA.mAuthInfoLen == 0) {
        return zero("pAuthInfo->u.digestAKA.mAuthInfoLen");
      }
      if (pAuthInfo->u.digestAKA.mXresLen == 0) return zero("pAuthInfo->u.digestAKA.mXresLen");
      break;
    case sipDigestAlg_MD5_ZQ:
      if (pAuthInfo->u.digestMD5ZQ.mNonceLen == 0) {
        return zero("pAuthInfo->u.digestMD5ZQ.mNonceLen");
      }
      if (empty(pAuthInfo->u.digestMD5ZQ.mResponse, sizeof(pAuthInfo->u.digestMD5ZQ.mResponse))) {
        return nullOrEmpty("pAuthInfo->u.digestMD5ZQ.mResponse");
      }
      break;
    default:
      ULOG(APP, MIN, "callId:0x%lx) invalid algorithm(%s-%d)", callId,
           STR_SipDigestAlg(pAuthInfo->mAlg), static_cast<int>(pAuthInfo->mAlg));
      return sipRtn_InvalParam;
  }
  // Uses the first entry of the dialog table, not the one detDlg would pick, and returns the
  // dialog layer's result unchanged.
  return sipDlgSetAuthInfo(c->dlgInfo.dlgList[0].mDlgId, *pAuthInfo);
}

SipRtn sipCallReqAuth(SipCallId callId, Boolean isProxyAuth, SipMsgId msgId) {
  if (!callIdOk(callId)) SIPCALL_ARG_FAIL(sipRtn_BadArg);
  // Used only when the response is built here: 407 for a proxy, 401 otherwise. With a message from
  // the application its own code replaces this one.
  unsigned short code = isProxyAuth == uTrue ? 407 : 401;
  SipCallCtx *c = nullptr;
  if (findCall(callId, &c) != sipRtn_OK) return sipRtn_NotExist;
  if (!stateOr(c, {sipCallState_Trying, sipCallState_Proceeding, sipCallState_Challenging})) {
    return sipRtn_BadState;
  }
  // A given message must be a 401 or 407 to an INVITE. With id 0 the response is built below and
  // its id is stored in msgId.
  if (msgId != 0) {
    SipMethod m = sipMethod_EXTENSION;
    SipRspCls cls = sipRspCls_none;
    unsigned short got = 0;
    const SipRtn rc = sipMsgGetType(msgId, &m, &cls, &got);
    if (rc != sipRtn_OK) return rc;
    if (m != sipMethod_INVITE || (got != 401 && got != 407)) {
      ULOG(APP, MIN, "callId:0x%lx) invalid message type(msgId:0x%lx method:%s rspCode:%d)", callId,
           msgId, STR_SipMethod(m, uFalse), got);
      return sipRtn_InvalidMsg;
    }
    // The message wins over the flag: isProxyAuth set to uTrue with a 401 message gives an event
    // with code 401, so the event agrees with what is sent.
    code = got;
  } else if (sipCallMsgMakeResponse(c, sipMethod_INVITE, code, &msgId) != uTrue) {
    return sipRtn_InternalErr;
  }
  // The event is filled by hand because command() refuses a message id of 0, which is allowed
  // here. The class is fixed, since 401 and 407 are both 4xx.
  SipCallBsmEvt evt;
  memset(&evt, 0, sizeof(evt));
  evt.evtId = sipCallCmdEvt_ReqAuth;
  evt.msgId = msgId;
  evt.method = sipMethod_INVITE;
  evt.rspCls = sipRspCls_4xx;
  evt.rspCode = code;
  evt.rslt = sipRtn_OK;
  sipCallBSM(&evt, c);
  return evt.rslt;
}

// ---- one call

SipRtn sipCallGetState(SipCallId callId, SipCallState *pCallState) {
  if (!callIdOk(callId) || !notNull(pCallState, "pCallState")) SIPCALL_ARG_FAIL(sipRtn_BadArg);
  SipCallCtx *c = nullptr;
  if (findCall(callId, &c) != sipRtn_OK) return sipRtn_NotExist;
  *pCallState = c->callState;
  return sipRtn_OK;
}

SipRtn sipCallGetRelCause(SipCallId callId, SipCallRelCause *pCause, SipCallRelLoc *pLoc) {
  if (!callIdOk(callId) || !notNull(pCause, "pCause") || !notNull(pLoc, "pLoc")) {
    SIPCALL_ARG_FAIL(sipRtn_BadArg);
  }
  SipCallCtx *c = nullptr;
  if (findCall(callId, &c) != sipRtn_OK) return sipRtn_NotExist;
  *pCause = c->relCause;
  *pLoc = c->relLoc;
  return sipRtn_OK;
}

SipRtn sipCallHasRemoteTag(SipCallId callId, const char *tag, Boolean *pHas) {
  if (!callIdOk(callId) || !notNull(tag, "tag") || !notNull(pHas, "pHas"))
    SIPCALL_ARG_FAIL(sipRtn_BadArg);
  *pHas = uFalse;
  // The answer is already uFalse at this point, so the caller has a defined value even when the
  // call doesn't exist.
  SipCallCtx *c = nullptr;
  if (findCall(callId, &c) != sipRtn_OK) return sipRtn_NotExist;
  static SipDlgInfo s_info;  // large; one thread
  // Held to the table size, so a count larger than dlgList can't lead the loop past its end.
  const uint32_t n = c->dlgInfo.mDlgCnt < kSipCallMaxDlg ? c->dlgInfo.mDlgCnt : kSipCallMaxDlg;
  for (uint32_t i = 0; i < n; ++i) {
    const SipDlgId dlgId = c->dlgInfo.dlgList[i].mDlgId;
    // Entries without an id, or whose dialog can't be read, are skipped, so one bad entry doesn't
    // hide a match in a later one.
    if (dlgId == 0 || sipDlgGetInfo(dlgId, &s_info) != sipRtn_OK) continue;
    // Compares the whole tag, case included, but no more than the field's size. An empty tag
    // matches a dialog that has no remote tag yet.
    if (strncmp(s_info.mRemoteTag, tag, sizeof(s_info.mRemoteTag)) == 0) {
      *pHas = uTrue;
      return sipRtn_OK;
    }
  }
  // No match is not an error: the return code is OK and *pHas stays uFalse.
  return sipRtn_OK;
}

SipRtn sipCallCountPendingReq(SipCallId callId, SipMethod method, uint32_t *pCount) {
  if (!callIdOk(callId) || !notNull(pCount, "pCount")) SIPCALL_ARG_FAIL(sipRtn_BadArg);
  *pCount = 0;
  SipCallCtx *c = nullptr;
  if (findCall(callId, &c) != sipRtn_OK) return sipRtn_NotExist;
  const uint32_t n = c->dlgInfo.mDlgCnt < kSipCallMaxDlg ? c->dlgInfo.mDlgCnt : kSipCallMaxDlg;
  for (uint32_t i = 0; i < n; ++i) {
    const SipDlgId dlgId = c->dlgInfo.dlgList[i].mDlgId;
    uint32_t k = 0;
    // Adds up over the dialogs of the call: 1 pending in one and 2 in another give 3. A dialog
    // that can't be counted adds nothing and doesn't make the function fail.
    if (dlgId != 0 && sipDlgCountPending(dlgId, method, &k) == sipRtn_OK) *pCount += k;
  }
  return sipRtn_OK;
}

SipRtn sipCallCountAwaiting(SipCallId callId, uint32_t *pCount) {
  if (!callIdOk(callId) || !notNull(pCount, "pCount")) SIPCALL_ARG_FAIL(sipRtn_BadArg);
  *pCount = 0;
  SipCallCtx *c = nullptr;
  if (findCall(callId, &c) != sipRtn_OK) return sipRtn_NotExist;
  *pCount = sipCallCountOwed(c);
  return sipRtn_OK;
}

SipRtn sipCallGetInfo(SipCallId callId, SipCallInfo *pCallInfo) {
  if (!callIdOk(callId) || !notNull(pCallInfo, "pCallInfo")) SIPCALL_ARG_FAIL(sipRtn_BadArg);
  SipCallCtx *c = nullptr;
  if (findCall(callId, &c) != sipRtn_OK) return sipRtn_NotExist;
  // For a call with several dialogs the report describes only the one detDlg selects.
  // mIsMultiDialog tells the application that there are others.
  const SipDlgId dlgId = detDlg(c);
  if (dlgId == 0) {
    ULOG(APP, MIN, "callId:0x%lx) invalid dlgId", callId);
    return sipRtn_InternalErr;
  }
  static SipDlgInfo s_info;  // large; one thread
  memset(&s_info, 0, sizeof(s_info));
  const SipRtn rc = sipDlgGetInfo(dlgId, &s_info);
  if (rc != sipRtn_OK) {
    ULOG(APP, MIN, "callId:0x%lx) FAIL sipDlgGetInfo(rtn:%s dlgId:0x%lx)", callId, STR_SipRtn(rc),
         dlgId);
    return sipRtn_InternalErr;
  }
  SipCallInfo &i = *pCallInfo;
  // Cleared only after the dialog was read, so on the error returns above the caller's structure
  // is untouched. From here a field without its bit in bit_mask is empty or zero.
  memset(&i, 0, sizeof(i));
  i.mCallId = c->callId;
  i.mType = c->callType;
  i.mState = c->callState;
  i.mIsMultiDialog = c->dlgInfo.mDlgCnt > 1 ? uTrue : uFalse;
  for (int t = 0; t < sipCallTimeId_Max; ++t) i.mCallTime[t] = c->callTime.time[t];
  // Copies a text, cuts it to the field and sets its bit: a field of 10 bytes takes 9 characters
  // and the NUL. An empty source changes nothing, so its bit stays clear. A bit of 0 copies
  // without marking anything.
  auto text = [&](char *field, size_t size, const char *src, size_t srcSize, uint32_t bit) {
    const size_t n = strnlen(src, srcSize);
    if (n == 0) return;
    const size_t k = n < size - 1 ? n : size - 1;
    memcpy(field, src, k);
    field[k] = '\0';
    i.bit_mask |= bit;
  };
  text(i.mLocalUri, sizeof(i.mLocalUri), s_info.mLocalURI, sizeof(s_info.mLocalURI),
       SipCallInfo_LocalUri_present);
  text(i.mLocalTag, sizeof(i.mLocalTag), s_info.mLocalTag, sizeof(s_info.mLocalTag),
       SipCallInfo_LocalTag_present);
  text(i.mRemoteUri, sizeof(i.mRemoteUri), s_info.mRemoteURI, sizeof(s_info.mRemoteURI),
       SipCallInfo_RemoteUri_present);
  text(i.mRemoteTag, sizeof(i.mRemoteTag), s_info.mRemoteTag, sizeof(s_info.mRemoteTag),
       SipCallInfo_RemoteTag_present);
  text(i.mSipCallId, sizeof(i.mSipCallId), s_info.mCallID, sizeof(s_info.mCallID),
       SipCallInfo_SipCallId_present);
  text(i.mLocalTarget, sizeof(i.mLocalTarget), s_info.mLocalTargetURI,
       sizeof(s_info.mLocalTargetURI), SipCallInfo_LocalTarget_present);
  text(i.mRemoteTarget, sizeof(i.mRemoteTarget), s_info.mRemoteTargetURI,
       sizeof(s_info.mRemoteTargetURI), SipCallInfo_RemoteTarget_present);
  // A sequence number of 0 is taken as not known yet, so its bit stays clear.
  if (s_info.mLocalCSeq != 0) {
    i.mLocalSeq = s_info.mLocalCSeq;
    i.bit_mask |= SipCallInfo_LocalSeq_present;
  }
  if (s_info.mRemoteCSeq != 0) {
    i.mRemoteSeq = s_info.mRemoteCSeq;
    i.bit_mask |= SipCallInfo_RemoteSeq_present;
  }
  // A next hop still on the unspecified protocol has not been set, and is left out.
  if (s_info.mNextHop.mProtocol > sipProtocol_unspec) {
    i.mNextHop = s_info.mNextHop;
    i.bit_mask |= SipCallInfo_NextHop_present;
  }
  // At most 10 routes are reported. With 12 in the dialog the first 10 are copied and mRouteSetNum
  // says 10, so the count matches what is filled.
  const uint32_t routes = s_info.mRouteSetNum < 10 ? s_info.mRouteSetNum : 10;
  for (uint32_t r = 0; r < routes; ++r) {
    // The bit is 0 because a single bit, set after the loop, stands for the whole route set.
    text(i.mRouteSet[r], sizeof(i.mRouteSet[r]), s_info.mRouteSet[r], sizeof(s_info.mRouteSet[r]),
         0);
    ULOG(LIBPS, INFO, "%d) route[%s]", static_cast<int>(r), i.mRouteSet[r]);
  }
  if (routes != 0) {
    i.mRouteSetNum = static_cast<uint8_t>(routes);
    i.bit_mask |= SipCallInfo_RouteSet_present;
  }
  // The original request URI comes from the call context, unlike the other texts, which come from
  // the dialog.
  text(i.mOrigReqUri, sizeof(i.mOrigReqUri), c->origReqUri, sizeof(c->origReqUri),
       SipCallInfo_OrigReqUri_present);
  i.mInitInvCSeq = s_info.mInitInvCSeq;
  return sipRtn_OK;
}

SipRtn sipCallGetNxHop(SipCallId callId, SipTpInfo *pNxHop) {
  if (!callIdOk(callId) || !notNull(pNxHop, "pNxHop")) SIPCALL_ARG_FAIL(sipRtn_BadArg);
  SipCallCtx *c = nullptr;
  if (findCall(callId, &c) != sipRtn_OK) return sipRtn_NotExist;
  const SipDlgId dlgId = detDlg(c);
  // detDlg gives 0 when no dialog is selected, and then there is no next hop to report.
  if (dlgId == 0) {
    ULOG(APP, MIN, "callId:0x%lx) invalid dlgId", callId);
    return sipRtn_InternalErr;
  }
  static SipDlgInfo s_info;
  const SipRtn rc = sipDlgGetInfo(dlgId, &s_info);
  if (rc != sipRtn_OK) {
    ULOG(APP, MIN, "callId:0x%lx) FAIL sipDlgGetInfo(rtn:%s dlgId:0x%lx)", callId, STR_SipRtn(rc),
         dlgId);
    return sipRtn_InternalErr;
  }
  *pNxHop = s_info.mNextHop;
  return sipRtn_OK;
}

SipRtn sipCallSetNxHop(SipCallId callId, SipTpInfo nxHop) {
  if (!callIdOk(callId)) SIPCALL_ARG_FAIL(sipRtn_BadArg);
  // Ports left at 0 get the protocol's default, and the local address must be valid as well as the
  // remote one. This is checked before the call is looked up.
  if (!tupleWithDefaults(&nxHop, callId)) return sipRtn_InvalParam;
  SipCallCtx *c = nullptr;
  if (findCall(callId, &c) != sipRtn_OK) return sipRtn_NotExist;
  const uint32_t n = sipCallDlgCount(c);
  for (uint32_t k = 0; k < n; ++k) {
    const SipDlgId d = c->dlgInfo.dlgList[k].mDlgId;
    if (d == 0) continue;
    const SipRtn rc = sipDlgChgNextHop(d, nxHop);
    // A failure is logged and the loop goes on, so the other dialogs still get the new hop. The
    // function returns OK even then, unlike sipCallSetTpInfo, which stops at the first failure.
    if (rc != sipRtn_OK) {
      ULOG(APP, MIN, "callId:0x%lx) FAIL sipDlgChgNextHop(rtn:%s dlgId:0x%lx)", callId,
           STR_SipRtn(rc), d);
    }
  }
  return sipRtn_OK;
}

SipRtn sipCallSetTpInfo(SipCallId callId, SipTpInfo tpInfo) {
  if (!callIdOk(callId)) SIPCALL_ARG_FAIL(sipRtn_BadArg);
  if (tpInfo.mProtocol != sipProtocol_udp && tpInfo.mProtocol != sipProtocol_tcp &&
      tpInfo.mProtocol != sipProtocol_tls) {
    ULOG(LIBPS, MIN, "unsupported protocol(%s-%d)", STR_SipProtocol(tpInfo.mProtocol),
         static_cast<int>(tpInfo.mProtocol));
    return sipRtn_InvalParam;
  }
  // Stricter than sipCallSetNxHop: no default is filled in, so both ports have to be given.
  if (tpInfo.mLocalAddr.mPort == 0 || tpInfo.mRemoteAddr.mPort == 0) {
    ULOG(LIBPS, MIN, "invalid port number(loc:%d rmt:%d)", tpInfo.mLocalAddr.mPort,
         tpInfo.mRemoteAddr.mPort);
    return sipRtn_InvalParam;
  }
  if (!hostOk(tpInfo.mLocalAddr, "local") || !hostOk(tpInfo.mRemoteAddr, "remote")) {
    return sipRtn_InvalParam;
  }
  SipCallCtx *c = nullptr;
  if (findCall(callId, &c) != sipRtn_OK) return sipRtn_NotExist;
  const uint32_t n = sipCallDlgCount(c);
  for (uint32_t k = 0; k < n; ++k) {
    const SipDlgId d = c->dlgInfo.dlgList[k].mDlgId;
    if (d == 0) continue;
    // The dialogs are changed one after the other. When the second of three fails, the first keeps
    // the new tuple and the third is not tried.
    const SipRtn rc = sipDlgSetTpInfo(d, tpInfo);
    if (rc != sipRtn_OK) {
      ULOG(APP, MIN, "callId:0x%lx) FAIL sipDlgSetTpInfo(rtn:%s dlgId:0x%lx)", callId,
           STR_SipRtn(rc), d);
      return sipRtn_InternalErr;
    }
  }
  return sipRtn_OK;
}

SipRtn sipCallSetLocalInfo(SipCallId callId, SipCallLocalInfo *pLocalInfo) {
  if (!callIdOk(callId) || !notNull(pLocalInfo, "pLocalInfo")) SIPCALL_ARG_FAIL(sipRtn_BadArg);
  SipCallCtx *c = nullptr;
  if (findCall(callId, &c) != sipRtn_OK) return sipRtn_NotExist;
  // Only a terminating call may have its local data set afterwards. An originating one gets them
  // from sipCallCreate.
  if (c->callType != sipCallType_Term) return sipRtn_Unexpected;
  if (!isIn(c->callState, {sipCallState_Null, sipCallState_Trying, sipCallState_Proceeding})) {
    ULOG(APP, MIN, "not supported command in the call state(%s)", STR_SipCallState(c->callState));
    return sipRtn_BadState;
  }
  const SipDlgId dlgId = detDlg(c);
  if (dlgId == 0) {
    ULOG(APP, MIN, "callId:0x%lx) invalid dlgId", callId);
    return sipRtn_InternalErr;
  }
  // The application's texts are NUL-terminated within their fields.
  char target[sizeof(pLocalInfo->mLocalTarget) + 1];
  // One byte larger than the field, like target above, so that a text filling the whole field
  // still has room for its NUL and is not cut.
  char tag[sizeof(pLocalInfo->mLocalTag) + 1];
  copyCut(target, sizeof(target),
          std::string(pLocalInfo->mLocalTarget,
                      strnlen(pLocalInfo->mLocalTarget, sizeof(pLocalInfo->mLocalTarget)))
              .c_str());
  copyCut(tag, sizeof(tag),
          std::string(pLocalInfo->mLocalTag,
                      strnlen(pLocalInfo->mLocalTag, sizeof(pLocalInfo->mLocalTag)))
              .c_str());
  SipRtn rc = sipRtn_OK;
  // A field is applied only if its bit is set and its text isn't empty. The three settings run in
  // the order target, tag, sequence number, and the first failure returns its code while the
  // earlier settings stay in force.
  if ((pLocalInfo->bit_mask & SipCallLocalInfo_LocalTarget_present) && target[0] != '\0' &&
      (rc = sipDlgSetLocalTargetURI(dlgId, target)) != sipRtn_OK) {
    return rc;
  }
  if ((pLocalInfo->bit_mask & SipCallLocalInfo_LocalTag_present) && tag[0] != '\0' &&
      (rc = sipDlgSetLocalTag(dlgId, tag)) != sipRtn_OK) {
    return rc;
  }
  // Only the bit decides here, so a sequence number of 0 is passed on as well.
  if ((pLocalInfo->bit_mask & SipCallLocalInfo_LocalSeq_present) &&
      (rc = sipDlgSetLocalSeq(dlgId, pLocalInfo->mLocalSeq)) != sipRtn_OK) {
    return rc;
  }
  return sipRtn_OK;
}

SipRtn sipCallSetUserPtr(SipCallId callId, void *pUserPtr) {
  if (!callIdOk(callId)) SIPCALL_ARG_FAIL(sipRtn_BadArg);
  SipCallCtx *c = nullptr;
  if (findCall(callId, &c) != sipRtn_OK) return sipRtn_NotExist;
  // Kept as a 64-bit integer, the same width whatever the size of a pointer. The pointer is
  // neither followed nor freed here, so what it points to remains the application's own, and null
  // is accepted to clear it.
  c->userPtr = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(pUserPtr));
  sipCallSyncCtx(c);
  return sipRtn_OK;
}

SipRtn sipCallGetUserPtr(SipCallId callId, void **ppUserPtr) {
  if (!callIdOk(callId) || !notNull(ppUserPtr, "ppUserPtr")) SIPCALL_ARG_FAIL(sipRtn_BadArg);
  SipCallCtx *c = nullptr;
  if (findCall(callId, &c) != sipRtn_OK) return sipRtn_NotExist;
  *ppUserPtr = reinterpret_cast<void *>(static_cast<uintptr_t>(c->userPtr));
  return sipRtn_OK;
}

SipRtn sipCallIsAcked(SipCallId callId, Boolean *isAcked) {
  if (!callIdOk(callId) || !notNull(isAcked, "isAcked")) SIPCALL_ARG_FAIL(sipRtn_BadArg);
  SipCallCtx *c = nullptr;
  if (findCall(callId, &c) != sipRtn_OK) return sipRtn_NotExist;
  *isAcked = sipCallHasFlag(c, sipCallFlag::isAck2InitialINVITE) ? uTrue : uFalse;
  return sipRtn_OK;
}

SipRtn sipCallIsFinalRspPending(SipCallId callId, Boolean *pPending) {
  if (!callIdOk(callId) || !notNull(pPending, "pPending")) SIPCALL_ARG_FAIL(sipRtn_BadArg);
  SipCallCtx *c = nullptr;
  if (findCall(callId, &c) != sipRtn_OK) return sipRtn_NotExist;
  // The call's direction decides two of the cases below: whether Null counts, and which flag tells
  // about a cancelled call.
  const bool term = c->callType == sipCallType_Term;
  bool pending = false;
  switch (c->callState) {
    case sipCallState_Null:
      // An originating call has not sent its INVITE yet.
      pending = term;
      break;
    case sipCallState_Trying:
    case sipCallState_Proceeding:
    case sipCallState_Early:
      // The INVITE is out and has had no final response, whichever side sent it.
      pending = true;
      break;
    case sipCallState_Canceled:
      // After a CANCEL the final response may still be open. A terminating call has yet to send it
      // and an originating one to receive it, so each direction has its own flag.
      pending = sipCallHasFlag(
          c, term ? sipCallFlag::waitSndFinalRsp4Rel : sipCallFlag::waitFinalRsp4Rel);
      break;
    // The states not listed, such as Confirmed, Rejected, Released and Challenging, report nothing
    // pending.
    default:
      break;
  }
  *pPending = pending ? uTrue : uFalse;
  return sipRtn_OK;
}

SipRtn sipCallCheckSessTimer(SipCallId callId, Boolean *pIsRunning) {
  if (!callIdOk(callId) || !notNull(pIsRunning, "pIsRunning")) SIPCALL_ARG_FAIL(sipRtn_BadArg);
  SipCallCtx *c = nullptr;
  if (findCall(callId, &c) != sipRtn_OK) return sipRtn_NotExist;
  *pIsRunning = c->timer.tmVal[sipCallTimerId_Sess_expiration_await] != 0 ? uTrue : uFalse;
  return sipRtn_OK;
}

SipRtn sipCallCheckSessExpires(SipCallId callId, SipMsgId msgId, Boolean *sessIntervalTooBrief) {
  if (!callIdOk(callId) || !msgIdOk(msgId) ||
      !notNull(sessIntervalTooBrief, "sessIntervalTooBrief")) {
    SIPCALL_ARG_FAIL(sipRtn_BadArg);
  }
  SipCallCtx *c = nullptr;
  if (findCall(callId, &c) != sipRtn_OK) return sipRtn_NotExist;
  *sessIntervalTooBrief = uFalse;
  // Starts as a response, so the type counts as a request only if sipMsgGetMsgType really said so.
  SipMsgType type = sipMsgType_Response;
  if (sipMsgGetMsgType(msgId, &type) != sipRtn_OK || type != sipMsgType_Request) {
    return sipRtn_InvalidMsg;
  }
  uint32_t se = 0;
  // Too brief means strictly below the call's own minimum: with mMinSE at 90, an interval of 60
  // gives uTrue and 90 gives uFalse. A request without the interval, or with 0, is not too brief.
  if (sipCallMsgGetSessionExpires(msgId, &se) == uTrue && se != 0 && se < c->ccParm.mMinSE) {
    *sessIntervalTooBrief = uTrue;
  }
  return sipRtn_OK;
}

const char *STR_SipCallInfo(const SipCallInfo *pInfo) {
  // The text lives in one static buffer, so the next call overwrites it: copy it if two are needed
  // at once, for example in one log line. A null pointer gives an empty string.
  static char s_buff[4096];
  s_buff[0] = '\0';
  if (pInfo == nullptr) return s_buff;
  size_t at = 0;
  // Fields may come cut by the application: read within their sizes.
  auto f = [](const char *field, size_t size) { return std::string(field, strnlen(field, size)); };
  // The strings made by f live until the end of this whole statement, which is what keeps their
  // c_str pointers valid while addf formats them. Don't keep such a pointer in a variable.
  addf(s_buff, sizeof(s_buff), &at,
       "\n\tmCallId(0x%lx) \n\tmType(%s) \n\tmState(%s) \n\tmIsMultiDialog(%s) \n\tmLocalUri(%s) "
       "\n\tmLocalTag(%s) \n\tmRemoteUri(%s) \n\tmRemoteTag(%s) \n\tmSipCallId(%s) "
       "\n\tmLocalTarget(%s) \n\tmRemoteTarget(%s) \n\tmLocalSeq(%d) \n\tmRemoteSeq(%d) "
       "\n\tmNextHop(%s) \n\tmOrigReqUri(%s) ",
       pInfo->mCallId, STR_SipCallType(pInfo->mType), STR_SipCallState(pInfo->mState),
       pInfo->mIsMultiDialog == uTrue ? "true" : "false",
       f(pInfo->mLocalUri, sizeof(pInfo->mLocalUri)).c_str(),
       f(pInfo->mLocalTag, sizeof(pInfo->mLocalTag)).c_str(),
       f(pInfo->mRemoteUri, sizeof(pInfo->mRemoteUri)).c_str(),
       f(pInfo->mRemoteTag, sizeof(pInfo->mRemoteTag)).c_str(),
       f(pInfo->mSipCallId, sizeof(pInfo->mSipCallId)).c_str(),
       f(pInfo->mLocalTarget, sizeof(pInfo->mLocalTarget)).c_str(),
       f(pInfo->mRemoteTarget, sizeof(pInfo->mRemoteTarget)).c_str(), pInfo->mLocalSeq,
       pInfo->mRemoteSeq, STR_SipTpInfo(&pInfo->mNextHop),
       f(pInfo->mOrigReqUri, sizeof(pInfo->mOrigReqUri)).c_str());
  // Holds the loop to the 10 entries that sipCallGetInfo can fill. The line below prints the count
  // as it stands in the structure, so the two can differ.
  const int routes = pInfo->mRouteSetNum < 10 ? pInfo->mRouteSetNum : 10;
  addf(s_buff, sizeof(s_buff), &at, "mRouteSetNum(%d) ", static_cast<int>(pInfo->mRouteSetNum));
  addf(s_buff, sizeof(s_buff), &at, "%s", "\n\tmRouteSet( ");
  for (int r = 0; r < routes; ++r) {
    addf(s_buff, sizeof(s_buff), &at, "%s ",
         f(pInfo->mRouteSet[r], sizeof(pInfo->mRouteSet[r])).c_str());
  }
  addf(s_buff, sizeof(s_buff), &at, "%s", ") ");
  addf(s_buff, sizeof(s_buff), &at, "%s", "\n\tmCallTime ( ");
  for (int t = 0; t < sipCallTimeId_Max; ++t) {
    const timeval &tv = pInfo->mCallTime[t];
    const char *name = STR_SipCallTimeId(static_cast<SipCallTimeId>(t));
    // Zero seconds means that this moment in the call has not been reached, and a dash is printed
    // instead of a date in 1970.
    if (tv.tv_sec == 0) {
      addf(s_buff, sizeof(s_buff), &at, "%s:%s ", name, "-");
      continue;
    }
    const time_t sec = static_cast<time_t>(tv.tv_sec);
    struct tm lt;
    // Local time, so the text depends on the time zone of the process. The _r form fills the local
    // variable and not a shared one.
    localtime_r(&sec, &lt);
    char when[64];
    // tm counts years from 1900 and months from 0, hence the additions. Microseconds are cut to
    // milliseconds, not rounded: 123999 prints as .123.
    snprintf(when, sizeof(when), "%04d-%02d-%02d %02d:%02d:%02d.%03d", lt.tm_year + 1900,
             lt.tm_mon + 1, lt.tm_mday, lt.tm_hour, lt.tm_min, lt.tm_sec,
             static_cast<int>(tv.tv_usec / 1000));
    addf(s_buff, sizeof(s_buff), &at, "%s:%s ", name, when);
  }
  // The position can lie past the end after cut text, so the last byte of the buffer is set
  // instead of the one at that position.
  if (at >= sizeof(s_buff)) s_buff[sizeof(s_buff) - 1] = '\0';
  return s_buff;
}

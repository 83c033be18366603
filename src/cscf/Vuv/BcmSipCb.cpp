// The call model's SIP event hooks: the common checks before the application sees an event,
// and the built-in OPTIONS and announcement services. No state of their own.
#include "cscf/Vuv/BcmSipCb.h"

#include <cstring>

#include "base/Util/ULog.h"
#include "base/Util/UOutage.h"
#include "cscf/CscfCom/CcOvlc.h"
#include "cscf/Vuv/BcmEvt.h"
#include "cscf/Vuv/BcmOpt.h"
#include "cscf/Vuv/BcmOptBcsm.h"
#include "cscf/Vuv/BcmPa.h"
#include "cscf/Vuv/BcmProxy.h"
#include "cscf/Vuv/BcmSipMsg.h"
#include "cscf/Vuv/BcmUtil.h"
#include "cscf/Vuv/DidUror.h"
#include "platform/Gss/GssApi.h"
#include "sip/SipCallMgr/SipCallApi.h"
#include "sip/SipCallMgr/SipCallStr.h"
#include "sip/SipCom/SipApi.h"
#include "sip/SipCom/SipMsgApi.h"
#include "sip/SipCom/SipUtil.h"
#include "sip/SipRegCore/SipRegStr.h"
#include "sip/SipSubsMgr/SipSubsApi.h"
#include "sip/SipSubsMgr/SipSubsStr.h"

namespace {

// Transaction event ids of the OPTIONS engine: class 1, the low word below.
constexpr uint64_t kBcmSipCbTrRecvReq = 5;
// optResponse picks one of these three from the response's class: a 183 gives 6, a 200 gives 7 and
// a 404 gives 8.
constexpr uint64_t kBcmSipCbTrRecvProvRsp = 6;
constexpr uint64_t kBcmSipCbTrRecvSuccRsp = 7;
constexpr uint64_t kBcmSipCbTrRecvFailRsp = 8;

// The class fills the high 32 bits, so the low word must stay below 2^32 or it would change the
// class. With class 1 a received request, 5, becomes 0x100000005.
uint64_t trEvt(uint64_t low) { return bcmEvtClass_Tr << 32 | low; }
// Same layout for call events. The low word is the SipCallEvtId with no table between, so the ids
// the announcement engine expects have to follow that enum.
uint64_t callEvtId(uint64_t low) { return bcmEvtClass_Call << 32 | low; }

unsigned long bcmSipCbUl(uint64_t v) { return static_cast<unsigned long>(v); }

void noCb(const char *fn) { ULOG(APP, DEB3, "<%s> : NO CB", fn); }

// Prints by length, not up to a NUL, so len must not exceed the text. A null text is replaced by
// an empty string, since a null argument for %s is undefined.
void logText(const char *fn, const char *text, uint32_t len) {
  ULOG(APP, DEB3, "<%s> : message length(%u)\n%.*s", fn, len, static_cast<int>(len),
       text != nullptr ? text : "");
}

// Runs one event on the engine of a type to completion.
void post(B_bcsmType type, void *pCTX, uint64_t evtId, BcmEvtInfo *pInfo) {
  // The engines sit in an array indexed by type. An empty slot costs the event: it is logged and
  // dropped, and the caller is not told.
  BcmBcsm *engine = DidUror::sInstance->mBcsm[type];
  if (engine == nullptr) {
    ULOG(APP, MIN, "<bcmBcsmPost> : no engine of %s. %s dropped", STR_B_bcsmType(type),
         STR_BcmEvtId(evtId));
    return;
  }
  // The event is set first, since mProcPic takes no arguments and works on what was set. pInfo
  // points into the stack of the calling function, so the engine must not keep it once mProcPic
  // returns.
  engine->mSetEvent(pCTX, evtId, pInfo);
  engine->mProcPic();
}

// Answers a request with a bare status; a failed send ends the transaction by force.
void answer(SipEntity *pEntity, uint64_t trsId, uint16_t code) {
  if (bcmSndSipFinalRsp(pEntity, trsId, code, nullptr) != uTrue) {
    ULOG(APP, MIN, "FAIL bcmSndSipFinalRsp(trsId:0x%lx code:%u)", bcmSipCbUl(trsId), code);
    // No answer went out, so nothing else here would finish the transaction.
    sipTermTrs(pEntity, trsId, uTrue);
  }
}

// Builds the one event form that both kinds of OPTIONS input share. A received message brings its
// msgId, code and class; a transaction event from bcmSipTrsEventFn passes msgId 0, code 0 and
// sipRspCls_none. pTp is borrowed from the hook's parameter and lasts no longer than the call.
void postTr(BcmOptCTX *ctx, uint64_t low, uint64_t trsId, uint64_t msgId, SipTpInfo *pTp,
            SipMethod method, uint16_t code, SipRspCls cls) {
  BcmEvtInfo info;
  // Covers the members not set below. BcmEvtInfo has to stay plain data for this to be allowed.
  memset(&info, 0, sizeof(info));
  // mChosen names the valid union member, so it has to agree with the mSipTr fields filled here.
  info.mChosen = bcmEvtInfo_SipTr_Chosen;
  info.u.mSipTr.mTrsId = trsId;
  info.u.mSipTr.mMsgId = msgId;
  info.u.mSipTr.mTpInfo = pTp;
  info.u.mSipTr.mMethod = method;
  info.u.mSipTr.mRspCode = code;
  info.u.mSipTr.mRspCls = cls;
  post(BCSM_TYPE_opt, ctx, trEvt(low), &info);
}

// The context an OPTIONS transaction's user pointer names; null (transaction ended by force)
// when it cannot be read or names no live context.
BcmOptCTX *optOfTrs(const char *fn, SipEntity *pEntity, uint64_t trsId) {
  void *ptr = nullptr;
  SipRtn rc = sipTrsGetTrUserPtr(DidUror::sInstance->mSipEntity, trsId, &ptr);
  if (rc != sipRtn_OK) {
    ULOG(APP, MIN, "<%s> : sipTrsGetTrUserPtr(%lx) fail. err(%u:%s)", fn, bcmSipCbUl(trsId),
         static_cast<unsigned>(rc), STR_SipRtn(rc));
    sipTermTrs(pEntity, trsId, uTrue);
    return nullptr;
  }
  // The user pointer is not an address but the context id that optRequest stored. Looking the id
  // up lets a context already gone come back as null, where a stored address would dangle.
  const BcmBcsmId id = reinterpret_cast<uintptr_t>(ptr);
  BcmOptCTX *ctx = bcmOptFindCTX(id);
  if (ctx == nullptr) {
    ULOG(APP, MIN, "<%s> : bcmOptFindCTX(%lx) fail", fn, bcmSipCbUl(id));
    sipTermTrs(pEntity, trsId, uTrue);
  }
  return ctx;
}

// An OPTIONS transaction of the domain status: its user pointer names a context of that type
// (or cannot be read, which the service logs). The transaction service's OPTIONS, routed to a
// user, name their own contexts.
bool optOwns(uint64_t trsId) {
  void *ptr = nullptr;
  if (sipTrsGetTrUserPtr(DidUror::sInstance->mSipEntity, trsId, &ptr) != sipRtn_OK) return true;
  // Only the type of the id is checked here, not whether its context still lives. optOfTrs does
  // that next, and ends the transaction if the context is gone.
  const BcmBcsmId id = reinterpret_cast<uintptr_t>(ptr);
  return bcmUtilGetBcsmType(id) == BCSM_TYPE_opt;
}

// OPTIONS refused for the domain-status block's answers awaited: the first line is the
// caller's, then counts.
UOutage sOptAsking(ulog::APP, ulog::MIN, "OPTIONS answered 503: the domain status awaited");

// 503 with the node's Retry-After, let go as a count's refusal: the block is not asked. A
// repeat of one is refused so again, its line the first copy's.
void optRefuseAsking(const char *fn, SipEntity *pEntity, uint64_t trsId, uint32_t waiting,
                     bool repeat) {
  // repeat is tested first, so a repeated request neither adds to the count nor writes a line.
  if (!repeat && sOptAsking.hit())
    ULOG(APP, MIN, "<%s> : %u OPTIONS await the domain status block: answered 503", fn, waiting);
  SipMsgId rsp = 0;
  if (sipTrsMakeResponse(pEntity, 503, trsId, &rsp, nullptr) != sipRtn_OK) {
    sipTermTrs(pEntity, trsId, uTrue);
    return;
  }
  // The mark and the Retry-After have to be on the response before sipTrsSend gets it.
  sipMsgSetCountRefusal(rsp);
  if (DidUror::sInstance != nullptr) bcmSipMsgSetRetryAfter(rsp, DidUror::sInstance->mRetryAfter);
  if (sipTrsSend(pEntity, trsId, rsp, nullptr, nullptr, nullptr) != sipRtn_OK) {
    // A response that was not sent is still this function's to delete; after a successful send it
    // is not touched again.
    sipMsgDelete(rsp);
    sipTermTrs(pEntity, trsId, uTrue);
    return;
  }
  // uFalse, unlike the failure paths: the 503 is on its way, so the transaction is ended without
  // force.
  sipTermTrs(pEntity, trsId, uFalse);
}

// Admission comes first, then the context, the link from transaction to context, and last the
// event. Each refusal or failure on the way deals with the transaction itself, so the caller has
// nothing left to do.
void optRequest(const char *fn, SipEntity *pEntity, uint64_t trsId, uint64_t msgId, SipTpInfo *pTp,
                const char *text, uint32_t len) {
  // Each asks the block and waits for its answer up to its transaction's 32 s. A status refused
  // past them was never applied: its repeat is refused as its first copy was, never taken for
  // the late copy of one applied.
  const uint32_t waiting = bcmOptCountTerm();
  // Tested before the limit: a repeat is refused even if enough contexts have finished since for a
  // new request to be admitted.
  if (sipMsgIsCountRepeat(msgId) == uTrue) {
    optRefuseAsking(fn, pEntity, trsId, waiting, true);
    return;
  }
  // The new request is not yet in waiting, hence >=: with one fewer than kBcmOptAskingMax waiting
  // it is admitted, with exactly that many it is refused.
  if (waiting >= kBcmOptAskingMax) {
    optRefuseAsking(fn, pEntity, trsId, waiting, false);
    return;
  }
  // An admitted request ends the run of refusals, so the next refusal writes its line again.
  sOptAsking.ok();
  BcmOptCTX *ctx = bcmOptAssignNewCTX(BCSM_DIR_terminate, pTp->mClusterId);
  if (ctx == nullptr) {
    ULOG(APP, MIN, "<%s> : bcmOptAssignNewCTX() fail", fn);
    answer(pEntity, trsId, 500);
    return;
  }
  const BcmBcsmId id = ctx->mBcsm.mCtxId;
  // This link is how optOwns and optOfTrs get from a later response or transaction event back to
  // the context.
  SipRtn rc = sipTrsSetTrUserPtr(DidUror::sInstance->mSipEntity, trsId,
                                 reinterpret_cast<void *>(static_cast<uintptr_t>(id)));
  if (rc != sipRtn_OK) {
    ULOG(APP, MIN, "<%s> : sipTrsSetTrUserPtr(%lx) fail. err(%u:%s)", fn, bcmSipCbUl(trsId),
         static_cast<unsigned>(rc), STR_SipRtn(rc));
    answer(pEntity, trsId, 500);
    // Nothing would ever find the context again.
    bcmOptTermCTX(ctx);
    return;
  }
  // Both URIs have to be in the context before the trace call, since bcmOptTrcReport matches them
  // against the trace jobs.
  bcmSipMsgGetReqURI(msgId, ctx->mOrgReqURI, sizeof(ctx->mOrgReqURI), uFalse);
  bcmSipMsgGetFromURI(msgId, ctx->mCallingURI, sizeof(ctx->mCallingURI), uFalse);
  if (text != nullptr) {
    ULOG(APP, DEB3, "trCtxId:0x%lx) ### TRACE SET ###", bcmSipCbUl(id));
    bcmOptTrcReport(ctx, trsId, text, len, pTp);
  }
  // Posted last: the engine runs at once on this context, so the link and the URIs must be in
  // place by now.
  postTr(ctx, kBcmSipCbTrRecvReq, trsId, msgId, pTp, sipMethod_OPTIONS, 0, sipRspCls_none);
}

// Turns the response's class into one of three event ids. Without a live context it goes no
// further, as optOfTrs has already ended the transaction.
void optResponse(const char *fn, SipEntity *pEntity, uint64_t trsId, uint64_t msgId, SipTpInfo *pTp,
                 uint16_t code, SipRspCls cls) {
  BcmOptCTX *ctx = optOfTrs(fn, pEntity, trsId);
  if (ctx == nullptr) return;
  uint64_t low;
  switch (cls) {
    case sipRspCls_1xx:
      // A 100 only says that the next hop has the request, so the engine is not run for it; a 180
      // or 183 does go on as provisional.
      if (code == 100) {
        ULOG(APP, DEB3, "<%s> : 100 trying.. ignored", fn);
        return;
      }
      low = kBcmSipCbTrRecvProvRsp;
      break;
    case sipRspCls_2xx:
      low = kBcmSipCbTrRecvSuccRsp;
      break;
    // A redirect counts as a failure too: 302, 404, 503 and 603 share one event, and the engine
    // can tell them apart by mRspCode and mRspCls.
    case sipRspCls_3xx:
    case sipRspCls_4xx:
    case sipRspCls_5xx:
    case sipRspCls_6xx:
      low = kBcmSipCbTrRecvFailRsp;
      break;
    // Class none ends up here, for instance when the message is not a request and its status fits
    // no class. The message is dropped and the transaction left as it is.
    default:
      ULOG(APP, MIN, "invalid SIP message(trsId:0x%lx)", bcmSipCbUl(trsId));
      return;
  }
  postTr(ctx, low, trsId, msgId, pTp, sipMethod_OPTIONS, code, cls);
}

}  // namespace

// Takes each message through a fixed order: its type, the node's own OPTIONS service,
// Max-Forwards, then the application's handler. The OPTIONS test stands before the hop check, so a
// request for this node that arrives with no hops left still reaches the service instead of a 483;
// it is not going to be forwarded.
void bcmSipTrsRecvMsgFn(SipEntity *pEntity, uint64_t trsId, uint64_t msgId, SipTpInfo tpInfo,
                        char *encMsg, uint32_t encMsgLen, void *pUserPtr) {
  const char *fn = "bcmSipTrsRecvMsgFn";
  ULOG(APP, DEB1, "<%s> begin", fn);
  ULOG(APP, DEB0, "<%s> : trsId(%lx:%lu) msgId(%lx:%lu) Tp(%s) msgLen(%u)", fn, bcmSipCbUl(trsId),
       bcmSipCbUl(trsId), bcmSipCbUl(msgId), bcmSipCbUl(msgId), STR_SipTpInfo(&tpInfo), encMsgLen);
  logText(fn, encMsg, encMsgLen);
  SipMethod method = static_cast<SipMethod>(0);
  SipRspCls cls = sipRspCls_none;
  unsigned short code = 0;
  // Method, class and code steer all that follows, so a message whose type cannot be read ends its
  // transaction at once.
  SipRtn rc = sipMsgGetType(msgId, &method, &cls, &code);
  if (rc != sipRtn_OK) {
    ULOG(APP, MIN, "<%s> : sipMsgGetType(%lx) fail. err(%u:%s)", fn, bcmSipCbUl(msgId),
         static_cast<unsigned>(rc), STR_SipRtn(rc));
    sipTermTrs(pEntity, trsId, uTrue);
    return;
  }
  // A response whose status has no class reads as class none too: only the message's kind
  // tells it from a request.
  SipMsgType kind = sipMsgType_Request;
  // If the kind cannot be read, isRequest is false: the message is handled as a response, and no
  // status is sent for it from here.
  const bool isRequest = cls == sipRspCls_none && sipMsgGetMsgType(msgId, &kind) == sipRtn_OK &&
                         kind == sipMsgType_Request;
  // The domain status keeps the OPTIONS addressed to this node; one to a user is routed as a
  // MESSAGE is.
  if (method == sipMethod_OPTIONS && (isRequest ? bcmOptIsForMe(msgId) == uTrue : optOwns(trsId))) {
    // A request was matched by its address, a response by the context its transaction already
    // names, because a response has no Request-URI to test.
    if (isRequest)
      optRequest(fn, pEntity, trsId, msgId, &tpInfo, encMsg, encMsgLen);
    else
      optResponse(fn, pEntity, trsId, msgId, &tpInfo, code, cls);
    return;
  }
  // Hops are counted for requests only; a response goes on unchanged.
  if (isRequest && msgId != 0) {
    Boolean isZero = uFalse;
    bcmUtilChkNDecMaxForwards(msgId, &isZero);
    if (isZero == uTrue) {
      // With trsId 0 there is no transaction to answer on, so the request is dropped without a
      // 483.
      if (trsId != 0) {
        if (bcmSndSipFinalRsp(pEntity, trsId, 483, nullptr) == uTrue) {
          sipTermTrs(pEntity, trsId, uFalse);
        } else {
          ULOG(APP, MIN, "FAIL bcmSndSipFinalRsp(trsId:0x%lx msgId:0x%lx)", bcmSipCbUl(trsId),
               bcmSipCbUl(msgId));
          sipTermTrs(pEntity, trsId, uTrue);
        }
      }
      ULOG(APP, DEB1, "<%s> end", fn);
      return;
    }
  }
  const BcmCBList &cb = DidUror::sInstance->mCBList;
  if (cb.mTrsRecvHandler != nullptr) {
    cb.mTrsRecvHandler(pEntity, trsId, msgId, tpInfo, encMsg, encMsgLen, pUserPtr);
  } else {
    noCb(fn);
    // With no handler a request still gets a 500, so the peer need not wait for its timeout. A
    // response has nobody to answer, so its transaction is just ended.
    if (isRequest)
      answer(pEntity, trsId, 500);
    else
      sipTermTrs(pEntity, trsId, uTrue);
  }
  ULOG(APP, DEB1, "<%s> end", fn);
}

// Takes a transaction's own events. They come without a message, so the method has to be asked of
// the transaction before the OPTIONS of the domain status can be told from the application's
// events.
void bcmSipTrsEventFn(SipEntity *pEntity, uint64_t trsId, SipTpInfo tpInfo, SipTrsEvent trsEvent,
                      SipTrsState trsState, void *pUserPtr) {
  const char *fn = "bcmSipTrsEventFn";
  ULOG(APP, DEB1, "<%s> begin", fn);
  ULOG(APP, MIN, "<%s> : TrsId(%lu) Event(%s) State(%s) Tp(%s)", fn, bcmSipCbUl(trsId),
       STR_SipTrsEvent(trsEvent), STR_SipTrsState(trsState), STR_SipTpInfo(&tpInfo));
  SipMethod method = static_cast<SipMethod>(0);
  SipRtn rc = sipTrsGetMethod(DidUror::sInstance->mSipEntity, trsId, &method);
  if (rc != sipRtn_OK) {
    ULOG(APP, MIN, "<%s> : sipTrsGetMethod(%lx) fail. err(%u:%s)", fn, bcmSipCbUl(trsId),
         static_cast<unsigned>(rc), STR_SipRtn(rc));
    // Put back to 0, as the failed call may have written to it; the event goes on instead of being
    // lost.
    method = static_cast<SipMethod>(0);
  }
  if (method == sipMethod_OPTIONS && optOwns(trsId)) {
    BcmOptCTX *ctx = optOfTrs(fn, pEntity, trsId);
    if (ctx == nullptr) return;
    // The low word is the SipTrsEvent itself, in the same number space as the received-message ids
    // 5 to 8, so a new value in either set must not collide with the other.
    postTr(ctx, static_cast<uint64_t>(trsEvent), trsId, 0, &tpInfo, sipMethod_OPTIONS, 0,
           sipRspCls_none);
    return;
  }
  const BcmCBList &cb = DidUror::sInstance->mCBList;
  if (cb.mTrsEventFn != nullptr) {
    cb.mTrsEventFn(pEntity, trsId, tpInfo, trsEvent, trsState, pUserPtr);
  } else {
    noCb(fn);
    sipTermTrs(pEntity, trsId, uTrue);
  }
  ULOG(APP, DEB1, "<%s> end", fn);
}

// Hands registration events straight to the application. There is no Max-Forwards step here, and
// with no callback the event is only logged, not answered.
void bcmRegEventHandler(SipRegBindId bindId, SipRegBindEvt evt, SipMsgId msgId, SipTpInfo *pTpInfo,
                        char *encMsg, uint32_t encMsgLen) {
  const char *fn = "bcmRegEventHandler";
  ULOG(APP, DEB1, "<%s> begin", fn);
  ULOG(APP, DEB0, "<%s> : bindId(%lx:%lu) %s msgId(%lx:%lu) %s msgLen(%u)", fn, bcmSipCbUl(bindId),
       bcmSipCbUl(bindId), STR_SipRegBindEvt(evt), bcmSipCbUl(msgId), bcmSipCbUl(msgId),
       pTpInfo != nullptr ? STR_SipTpInfo(pTpInfo) : "", encMsgLen);
  logText(fn, encMsg, encMsgLen);
  const BcmCBList &cb = DidUror::sInstance->mCBList;
  if (cb.mRegEvtRecvFn != nullptr)
    cb.mRegEvtRecvFn(bindId, evt, msgId, pTpInfo, encMsg, encMsgLen);
  else
    noCb(fn);
  ULOG(APP, DEB1, "<%s> end", fn);
}

// The call model frees nothing of its own for bindId here; without an application callback the
// removal is only logged.
void bcmRegCtxRemoveFn(SipRegBindId bindId) {
  const char *fn = "bcmRegCtxRemoveFn";
  ULOG(APP, DEB1, "<%s> begin", fn);
  ULOG(APP, DEB3, "<%s> : reg(%lx:%lu) remove message....", fn, bcmSipCbUl(bindId),
       bcmSipCbUl(bindId));
  const BcmCBList &cb = DidUror::sInstance->mCBList;
  if (cb.mRegCtxRemoveFn != nullptr) {
    cb.mRegCtxRemoveFn(bindId);
  } else {
    noCb(fn);
    ULOG(APP, DEB3, "<%s> : reg(%lx:%lu) remove message....", fn, bcmSipCbUl(bindId),
         bcmSipCbUl(bindId));
  }
  ULOG(APP, DEB1, "<%s> end", fn);
}

namespace {
// REGISTERs refused for a full binding table: the first of a run tells it, the others are
// counted (UOutage).
UOutage sBindFull(ulog::APP, ulog::MIN, "<bcmRegOverloadFn> : binding table full");
}  // namespace

// hit() decides only about the log line, while ccOvldRefuse_REGISTER runs for each refusal, so the
// overload count stays complete. One sBindFull serves all clusters: if cluster 1 fills and cluster
// 2 follows in the same run, the line names only cluster 1.
uint32_t bcmRegOverloadFn(uint8_t clustId) {
  if (sBindFull.hit())
    ULOG(APP, MIN, "<%s> : binding table of cluster(%u) full. REGISTER refused 503",
         "bcmRegOverloadFn", static_cast<unsigned>(clustId));
  ccOvldRefuse_REGISTER();
  return DidUror::sInstance != nullptr ? DidUror::sInstance->mRetryAfter : 0;
}

namespace {

// Method, code and class an announcement leg's event stands for; the message's type read
// failing is the only failure.
SipRtn paEventType(const SipCallEvt &evt, SipMsgId msgId, SipMethod *method, uint16_t *code,
                   SipRspCls *cls) {
  *code = 0;
  *cls = sipRspCls_none;
  // evtInfo is read according to the event id: the first three events carry their method, and the
  // next four stand for the INVITE. None of these seven reads msgId, so it may be 0 for them; only
  // the default case needs a message.
  switch (evt.evtId) {
    case sipCallEvtId_ReqTimeout:
      *method = evt.evtInfo.reqTimeout.method;
      return sipRtn_OK;
    case sipCallEvtId_ServerTrsTimeout:
      *method = evt.evtInfo.srvTrsTimeout.method;
      return sipRtn_OK;
    case sipCallEvtId_SessExpired:
      *method = evt.evtInfo.sessExpired.method;
      return sipRtn_OK;
    case sipCallEvtId_Terminated:
    case sipCallEvtId_No2xxAck:
    case sipCallEvtId_NoRespond:
    case sipCallEvtId_NoAnswer:
      *method = sipMethod_INVITE;
      return sipRtn_OK;
    default: {
      unsigned short c = 0;
      SipRtn rc = sipMsgGetType(msgId, method, cls, &c);
      *code = c;
      return rc;
    }
  }
}

}  // namespace

// Sorts call events three ways: a new call with no hops left is rejected with 483, an event of a
// call owned by an announcement context runs on that engine, and the rest goes to the application.
void bcmCallEventHandler(SipCallId callId, SipCallEvt callEvt, SipMsgId msgId, SipTpInfo *pTpInfo,
                         char *encMsg, uint16_t encMsgLen) {
  const char *fn = "bcmCallEventHandler";
  ULOG(APP, DEB1, "<%s> begin", fn);
  ULOG(APP, DEB0, "<%s> : callId(%lx:%lu) %s msgId(%lx:%lu) %s msgLen(%u)", fn, bcmSipCbUl(callId),
       bcmSipCbUl(callId), STR_SipCallEvtId(callEvt.evtId), bcmSipCbUl(msgId), bcmSipCbUl(msgId),
       pTpInfo != nullptr ? STR_SipTpInfo(pTpInfo) : "", static_cast<unsigned>(encMsgLen));
  Boolean isZero = uFalse;
  // Runs for each event that has a message, but a zero result matters only for Initiated below;
  // later events of a call go on regardless.
  if (msgId != 0) bcmUtilChkNDecMaxForwards(msgId, &isZero);
  DidUror *u = DidUror::sInstance;
  if (callEvt.evtId == sipCallEvtId_Initiated) {
    if (isZero == uTrue) {
      SipMsgId rspId = 0;
      SipRtn rc = sipCallMakeRsp(callId, sipMethod_INVITE, 483, &rspId);
      if (rc != sipRtn_OK) {
        ULOG(APP, MIN, "FAIL sipCallMakeRsp(callId:0x%lx) rtn(%s)", bcmSipCbUl(callId),
             STR_SipRtn(rc));
        // The reject is still tried without a prepared response. The 0 also keeps the cleanup
        // below from deleting an id the failed call may have left.
        rspId = 0;
      }
      rc = sipCallReject(callId, rspId);
      if (rc != sipRtn_OK) {
        ULOG(APP, MIN, "FAIL sipCallReject(callId:0x%lx) rtn(%s)", bcmSipCbUl(callId),
             STR_SipRtn(rc));
        // After a failed reject the response is deleted here, if one was made, and the call is
        // ended so that it does not stay open unanswered.
        if (rspId != 0) sipMsgDelete(rspId);
        sipCallTerm(callId);
      }
      ULOG(APP, DEB1, "<%s> end", fn);
      return;
    }
  } else {
    void *ptr = nullptr;
    SipRtn rc = sipCallGetUserPtr(callId, &ptr);
    if (rc != sipRtn_OK) {
      ULOG(APP, MIN, "<%s> : sipCallGetUserPtr(%lx:%lu) fail. err(%u:%s)", fn, bcmSipCbUl(callId),
           bcmSipCbUl(callId), static_cast<unsigned>(rc), STR_SipRtn(rc));
      // Without the user pointer the owner is unknown, so neither the engine nor the application
      // can be given the event.
      sipCallTerm(callId);
      return;
    }
    const BcmBcsmId owner = reinterpret_cast<uintptr_t>(ptr);
    // As with OPTIONS, the pointer holds a context id. A null pointer or an id of another type
    // leaves the call to the application.
    if (ptr != nullptr && bcmUtilGetBcsmType(owner) == BCSM_TYPE_pa) {
      BcmPaCTX *ctx = bcmPaFindCTX(owner);
      if (ctx == nullptr) {
        ULOG(APP, MIN, "<%s> : bcmPaFindCTX(%lx) fail. %s of callId(%lx) dropped", fn,
             bcmSipCbUl(owner), STR_SipCallEvtId(callEvt.evtId), bcmSipCbUl(callId));
        return;
      }
      BcmEvtInfo info;
      memset(&info, 0, sizeof(info));
      info.mChosen = bcmEvtInfo_SipCall_Chosen;
      info.u.mSipCall.mCallId = callId;
      info.u.mSipCall.mMsgId = msgId;
      info.u.mSipCall.mTpInfo = pTpInfo;
      // Fills method, code and class in place; timer and termination events leave code 0 and class
      // none.
      rc = paEventType(callEvt, msgId, &info.u.mSipCall.mMethod, &info.u.mSipCall.mRspCode,
                       &info.u.mSipCall.mRspCls);
      if (rc != sipRtn_OK) {
        ULOG(APP, MIN, "<%s> : sipMsgGetType(%lx) fail. err(%u:%s). evtIdx(%u)", fn,
             bcmSipCbUl(msgId), static_cast<unsigned>(rc), STR_SipRtn(rc),
             static_cast<unsigned>(callEvt.evtId));
        sipCallTerm(callId);
        return;
      }
      post(BCSM_TYPE_pa, ctx, callEvtId(static_cast<uint64_t>(callEvt.evtId)), &info);
      return;
    }
  }
  if (u->mCBList.mCallEvtRecvFn != nullptr)
    u->mCBList.mCallEvtRecvFn(callId, callEvt, msgId, pTpInfo, encMsg, encMsgLen);
  else
    noCb(fn);
  // Reached with or without an application callback, but not for a call rejected with 483 or an
  // announcement leg, which return earlier.
  gssAppCommit(u->mGssEntity);
  ULOG(APP, DEB1, "<%s> end", fn);
}

// Follows the pattern of the call events without the owner test: only Subscribing can be refused
// for its hops, and the rest goes to the application.
void bcmSubsEventHandler(SipSubsId subsId, SipSubsEvt subsEvt, SipMsgId msgId, SipTpInfo *pTpInfo,
                         char *encMsg, uint16_t encMsgLen) {
  const char *fn = "bcmSubsEventHandler";
  ULOG(APP, DEB1, "<%s> begin", fn);
  ULOG(APP, DEB0, "<%s> : subsId(%lx:%lu) %s msgId(%lx:%lu) %s msgLen(%u)", fn, bcmSipCbUl(subsId),
       bcmSipCbUl(subsId), STR_SipSubsEvtId(subsEvt.evtId), bcmSipCbUl(msgId), bcmSipCbUl(msgId),
       pTpInfo != nullptr ? STR_SipTpInfo(pTpInfo) : "", static_cast<unsigned>(encMsgLen));
  Boolean isZero = uFalse;
  if (msgId != 0) bcmUtilChkNDecMaxForwards(msgId, &isZero);
  if (subsEvt.evtId == sipSubsEvtId_Subscribing && isZero == uTrue) {
    // The reject takes the status code itself, so unlike for a call there is no response to build
    // or delete.
    SipRtn rc = sipSubsReject(subsId, 483, 0);
    if (rc != sipRtn_OK) {
      ULOG(APP, MIN, "FAIL sipSubsReject(subsId:0x%lx) rtn(%s)", bcmSipCbUl(subsId),
           STR_SipRtn(rc));
      sipSubsTerm(subsId);
    }
    ULOG(APP, DEB1, "<%s> end", fn);
    return;
  }
  const BcmCBList &cb = DidUror::sInstance->mCBList;
  if (cb.mSubsEvtRecvFn != nullptr)
    cb.mSubsEvtRecvFn(subsId, subsEvt, msgId, pTpInfo, encMsg, encMsgLen);
  else
    noCb(fn);
  ULOG(APP, DEB1, "<%s> end", fn);
}

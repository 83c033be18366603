// The call service's two entries: the call manager's events (a new INVITE makes or finds its
// call context, or is refused with 400, 408, 500, or 503 when the pool is full; every other event
// goes to the context its SIP call carries) and the call notifications (the operator's release and
// the announcement service's reports). Each ends as an event of the call BCSM.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "app/QALM/QalmCall.h"
#include "app/QALM/QalmEntry.h"
#include "app/QALM/QalmUtil.h"
#include "base/Util/ULog.h"
#include "base/Util/UOutage.h"
#include "cscf/CscfCom/CcOvlc.h"
#include "cscf/Msg/MSG_FORMAT_BCM_PA.h"
#include "cscf/Vuv/BcmEvt.h"
#include "cscf/Vuv/BcmSipMsg.h"
#include "cscf/Vuv/BcmUtil.h"
#include "cscf/Vuv/DidUror.h"
#include "platform/ATrc/ATrcApi.h"
#include "sip/SipCallMgr/SipCallApi.h"
#include "sip/SipCallMgr/SipCallStr.h"
#include "sip/SipCom/SipMsgApi.h"
#include "sip/SipCom/SipUtil.h"

namespace {

unsigned long qalmCallEvtUl(uint64_t v) { return static_cast<unsigned long>(v); }

BcmBcsm *qalmCallEvtEngine(const char *fn) {
  DidUror *u = DidUror::sInstance;
  BcmBcsm *engine = u != nullptr ? u->mBcsm[BCSM_TYPE_call] : nullptr;
  if (engine == nullptr) ULOG(APP, MIN, "<%s> : no BCSM of %s", fn, STR_B_bcsmType(BCSM_TYPE_call));
  return engine;
}

// The new INVITE refused with code (and the Q.850 cause q850 in a Reason, when not 0); the SIP
// call goes whatever happens.
void qalmCallEvtReject(const char *fn, SipCallId callId, uint16_t code,
                       B_q850Cause q850 = static_cast<B_q850Cause>(0)) {
  SipMsgId rsp = 0;
  SipRtn rc = sipCallMakeRsp(callId, sipMethod_INVITE, code, &rsp);
  if (rc != sipRtn_OK) {
    ULOG(APP, MIN, "<%s> :sipCallMakeRsp(%lx, %u) fail. err(%u:%s)", fn, qalmCallEvtUl(callId),
         static_cast<unsigned>(code), static_cast<unsigned>(rc), STR_SipRtn(rc));
    sipCallTerm(callId);
    return;
  }
  // Overload tells the client when to come back, and keeps no record for the ACK: a
  // retransmission is refused anew.
  if (code == 503) {
    if (DidUror::sInstance != nullptr) bcmSipMsgSetRetryAfter(rsp, DidUror::sInstance->mRetryAfter);
    sipMsgSetRefusal(rsp);
  }
  if (q850 != 0) bcmSipMsgSetReason(rsp, q850, nullptr);
  rc = sipCallReject(callId, rsp);
  if (rc != sipRtn_OK) {
    ULOG(APP, MIN, "<%s>: sipCallReject(%lx,%lx) fail. err(%u:%s)", fn, qalmCallEvtUl(callId),
         qalmCallEvtUl(rsp), static_cast<unsigned>(rc), STR_SipRtn(rc));
    sipCallTerm(callId);
    sipMsgDelete(rsp);
    return;
  }
  ULOG(APP, DEB3, "<%s> : callId(%lx) is rejected by %u response ", fn, qalmCallEvtUl(callId),
       static_cast<unsigned>(code));
  sipCallTerm(callId);
}

// The end of the start line: the first "\r\n" within len bytes; null when there is none.
const char *qalmCallEvtLineEnd(const char *text, uint32_t len) {
  for (uint32_t i = 0; i + 1 < len; i++)
    if (text[i] == '\r' && text[i + 1] == '\n') return text + i;
  return nullptr;
}

// Reports a new call's INVITE when its caller or callee is traced; failures are only logged.
void qalmCallEvtTrace(const char *fn, BcmSCallCTX *pCTX, SipCallId callId, const SipTpInfo *pTpInfo,
                      const char *encMsg, uint16_t encMsgLen) {
  const char *end = qalmCallEvtLineEnd(encMsg, encMsgLen);
  if (end == nullptr) return;
  AS_TRC_COND cond[2];
  const char *who[2] = {pCTX->mCallingURI, pCTX->mCalledURI};
  AS_TRC_CALL_ID job;
  memset(&job, 0, sizeof(job));
  bool match = false;
  for (int i = 0; i < 2 && !match; i++) {
    memset(&cond[i], 0, sizeof(cond[i]));
    const size_t n = strnlen(who[i], sizeof(CscfURI));
    memcpy(cond[i].pttId, who[i], n < sizeof(cond[i].pttId) ? n : sizeof(cond[i].pttId) - 1);
    cond[i].protocol = 1;
    match = trcCond(&cond[i], callId, &job) == uTrue;
  }
  if (!match) return;
  DidUror *u = DidUror::sInstance;
  const size_t lineLen = static_cast<size_t>(end - encMsg);
  const size_t n = lineLen < sizeof(u->mBriefBuff) - 1 ? lineLen : sizeof(u->mBriefBuff) - 1;
  memcpy(u->mBriefBuff, encMsg, n);
  u->mBriefBuff[n] = '\0';
  if (job.mask == 0 || job.callKey == 0) {
    ULOG(APP, DEB0, "%s() not found mask or callkey", fn);
    return;
  }
  pCTX->mTrcJobs = job;
  const BkIPvMode mode = u->mMyIPVer == ipVer_v4   ? bkIPvModeV4
                         : u->mMyIPVer == ipVer_v6 ? bkIPvModeV6
                                                   : bkIPvModeAll;
  // The report reads the detail to its terminator, which the received text need not have.
  const std::string detail(encMsg, encMsgLen);
  const SipAddress &rem = pTpInfo->mRemoteAddr;
  const SipAddress &loc = pTpInfo->mLocalAddr;
  if (sipTrcReport(mode, callId, &pCTX->mTrcJobs, 1, 1, rem.mHost.mValue, rem.mPort,
                   loc.mHost.mValue, loc.mPort, u->mBriefBuff, detail.c_str()) != uTrue) {
    ULOG(APP, MIN, "ERROR SEND TRACE DATA");
    return;
  }
  pCTX->mFlags.mIsTrc = 1;
}

// A full pool is what the operator must see, as one outage however many INVITEs meet it (a
// callee that leaves its calls ringing fills it): the first refusal's line, then counts. Each
// cluster has a pool of its own, and so an outage of its own: one filling while another is
// full is named too, and one with room ends only its own.
class PoolOutage {
 public:
  explicit PoolOutage(uint8_t clust)
      : mWhat("<qalmCallEvtRecvFn> : call context pool of cluster " + std::to_string(clust) +
              " full, INVITEs refused 503"),
        mOutage(ulog::APP, ulog::MAJ, mWhat.c_str()) {}
  UOutage &outage() { return mOutage; }

 private:
  const std::string mWhat;  // before mOutage, which keeps its text
  UOutage mOutage;
};

std::unique_ptr<PoolOutage> sPoolFull[UINT8_MAX + 1];

void qalmCallEvtPoolFull(const char *fn, uint8_t clust) {
  std::unique_ptr<PoolOutage> &o = sPoolFull[clust];
  if (o == nullptr) o = std::make_unique<PoolOutage>(clust);
  if (!o->outage().hit()) return;
  uint32_t held = 0, max = 0;
  if (BcmScscfCtxMgr *s = BcmScscfCtxMgr::sInstance; s != nullptr && s->mCallMgr != nullptr) {
    held = static_cast<uint32_t>(s->mCallMgr->mGetHoldEleNum(clust));
    max = s->mParam.mMaxCallNum;
  }
  ULOG(APP, MAJ,
       "<%s> : call context pool of cluster %u full (%u/%u): INVITEs refused 503 until it has "
       "room",
       fn, static_cast<unsigned>(clust), held, max);
}

void qalmCallEvtPoolRoom(uint8_t clust) {
  if (sPoolFull[clust] != nullptr) sPoolFull[clust]->outage().ok();
}

// A new INVITE: the context it returns to from an application server, or a new one. Null when
// the INVITE was refused.
BcmSCallCTX *qalmCallEvtNew(const char *fn, SipCallId legId, SipMsgId msgId, SipTpInfo *pTpInfo,
                            const char *encMsg, uint16_t encMsgLen) {
  BcmUserInfo info;
  memset(&info, 0, sizeof(info));
  Boolean isOrig = uFalse;
  if (qalmMsgAnaylzeTopRoute(msgId, &info, &isOrig) != uTrue) {
    ULOG(APP, MIN, "<%s> : qalmCallProcTopRoute() fail", fn);
    qalmCallEvtReject(fn, legId, 400);
    return nullptr;
  }
  if (info.mSvcLeg == uTrue) {
    BcmSCallCTX *pCTX = qalmCallFindCTX(info.mBcsmId);
    if (pCTX == nullptr) {
      ULOG(APP, MIN, "<%s> : Cannot find orig call(%lx:%lu)", fn, qalmCallEvtUl(info.mBcsmId),
           qalmCallEvtUl(info.mBcsmId));
      qalmCallEvtReject(fn, legId, 408);
      return nullptr;
    }
    if (pCTX->mFlags.mIsIfcTriggering == 1 && pCTX->mBcsm.mBcsmPic == BCSM_PIC_T_Disconnect) {
      pCTX->mBcsm.mBcsmPic = BCSM_PIC_T_EvaliFC;
      QALM_CALL_LOG(DEB0, fn, pCTX, "This call is iFC Chage Disconnect->EvaliFC");
    }
    ULOG(APP, DEB0, "<%s> : call(%lx:%lu) leg(%lu:%lx) is reponse for iFC trigger", fn,
         qalmCallEvtUl(pCTX->mBcsm.mCtxId), qalmCallEvtUl(pCTX->mBcsm.mCtxId), qalmCallEvtUl(legId),
         qalmCallEvtUl(legId));
    return pCTX;
  }
  // A retransmission of an INVITE refused 503 and let go (the overload control, a full pool, no
  // transaction left) is refused again as its first copy was: not taken as a new call once the
  // limit has room, no context, no charging record (the first copy wrote them).
  if (sipMsgIsRepeat(msgId) == uTrue) {
    ULOG(APP, DEB3, "<%s> : repeat of a refused INVITE. refused again", fn);
    qalmCallEvtReject(fn, legId, 503, CS_SWITCHING_CONGESTION);
    return nullptr;
  }
  BcmLegID none;
  none.value = 0;
  BcmSCallCTX *pCTX = qalmCallAssignNew(none, msgId, pTpInfo, info.mDir);
  if (pCTX == nullptr) {
    ULOG(APP, MIN, "<%s> : Cannot Assign Call-Context", fn);
    // A full pool refuses the call as the admission check would: 503, counted there.
    const bool full = pTpInfo != nullptr && qalmCallPoolFull(pTpInfo->mClusterId) == uTrue;
    if (full) {
      ccOvldRefuse_INVITE();
      qalmCallEvtPoolFull(fn, pTpInfo->mClusterId);
    }
    qalmCallEvtReject(fn, legId, full ? 503 : 500);
    return nullptr;
  }
  qalmCallEvtPoolRoom(bcmUtilGetClustId(pCTX->mBcsm.mCtxId));
  QALM_CALL_LOG(DEB0, fn, pCTX, "new call... ");
  if (info.mDir == BCSM_DIR_originate && isOrig == uTrue) pCTX->mFlags.mIsASOrig = 1;
  if (pTpInfo != nullptr && encMsg != nullptr)
    qalmCallEvtTrace(fn, pCTX, legId, pTpInfo, encMsg, encMsgLen);
  return pCTX;
}

// A restored call reports itself: its leg's pending-confirmation mark is cleared when it is
// confirmed and part of the context, else it goes.
void qalmCallEvtNeedSync(const char *fn, BcmSCallCTX *pCTX, SipCallId legId) {
  SipCallState st = static_cast<SipCallState>(0);
  const SipRtn rc = sipCallGetState(legId, &st);
  if (rc != sipRtn_OK || st != sipCallState_Confirmed) {
    ULOG(APP, DEB0, "<%s> : CallId(%lu) %s is NOT CONFORMED", fn, qalmCallEvtUl(legId),
         rc == sipRtn_OK ? STR_SipCallState(st) : STR_SipRtn(rc));
    sipCallTerm(legId);
    return;
  }
  const BcmLegID leg = qalmCallGetLegID(pCTX, legId);
  if (leg.mType == bcmLeg_physical && leg.mLeg == LEG_TYPE_term) {
    pCTX->mFlags.mNeedSyncWithCall_term = 0;
    return;
  }
  if (leg.mType == bcmLeg_physical && leg.mLeg == LEG_TYPE_orig) {
    pCTX->mFlags.mNeedSyncWithCall_orig = 0;
    return;
  }
  if (leg.mType == bcmLeg_service) {
    BcmIFCLeg *ifc = qalmCallGetIFC(pCTX, leg);
    if (ifc == nullptr) {
      QALM_CALL_LOG(MIN, fn, pCTX, "qalmCallGetIFC(%x) fail. callId(%lx)", leg.value,
                    qalmCallEvtUl(legId));
      return;
    }
    if (leg.mLeg == LEG_TYPE_term) {
      ifc->mFlags.mNeedSyncWithCall_term = 0;
      return;
    }
    if (leg.mLeg == LEG_TYPE_orig) {
      ifc->mFlags.mNeedSyncWithCall_orig = 0;
      return;
    }
  }
  ULOG(APP, DEB0, "<%s> : %s have no callId(%lx)", fn, STR_BcmBcsmId(pCTX->mBcsm.mCtxId),
       qalmCallEvtUl(legId));
  sipCallTerm(legId);
}

// Method, status code and class an event stands for.
SipRtn qalmCallEvtType(const SipCallEvt &evt, SipMsgId msgId, BcmSipCallEvtInfo_ *p,
                       bool *pFromMsg) {
  p->mRspCode = 0;
  p->mRspCls = sipRspCls_none;
  *pFromMsg = false;
  switch (evt.evtId) {
    case sipCallEvtId_ReqTimeout:
      p->mMethod = evt.evtInfo.reqTimeout.method;
      return sipRtn_OK;
    case sipCallEvtId_ServerTrsTimeout:
      p->mMethod = evt.evtInfo.srvTrsTimeout.method;
      return sipRtn_OK;
    case sipCallEvtId_SessExpired:
      p->mMethod = evt.evtInfo.sessExpired.method;
      return sipRtn_OK;
    case sipCallEvtId_Terminated:
    case sipCallEvtId_No2xxAck:
    case sipCallEvtId_NoRespond:
    case sipCallEvtId_NoAnswer:
      p->mMethod = sipMethod_INVITE;
      return sipRtn_OK;
    default: {
      *pFromMsg = true;
      unsigned short code = 0;
      const SipRtn rc = sipMsgGetType(msgId, &p->mMethod, &p->mRspCls, &code);
      p->mRspCode = code;
      return rc;
    }
  }
}

}  // namespace

void qalmCallEvtRecvFn(SipCallId legId, SipCallEvt callEvt, SipMsgId msgId, SipTpInfo *pTpInfo,
                       char *encMsg, uint16_t encMsgLen) {
  static const char fn[] = "qalmCallEvtRecvFn";
  BcmSCallCTX *pCTX = nullptr;
  const bool isNew = callEvt.evtId == sipCallEvtId_Initiated;
  if (isNew) {
    pCTX = qalmCallEvtNew(fn, legId, msgId, pTpInfo, encMsg, encMsgLen);
    if (pCTX == nullptr) return;
  } else {
    void *user = nullptr;
    const SipRtn rc = sipCallGetUserPtr(legId, &user);
    if (rc != sipRtn_OK) {
      ULOG(APP, MIN, "<%s> : sipCallGetUserPtr(%lx:%lu) fail. err(%u:%s)", fn, qalmCallEvtUl(legId),
           qalmCallEvtUl(legId), static_cast<unsigned>(rc), STR_SipRtn(rc));
      sipCallTerm(legId);
      return;
    }
    pCTX = qalmCallFindCTX(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(user)));
    // A call whose context is gone (counted by the look-up's outage) ends here.
    if (pCTX == nullptr) {
      ULOG(APP, DEB0, "<%s> : Cannot find Call-Context", fn);
      sipCallTerm(legId);
      return;
    }
    if (callEvt.evtId == sipCallEvtId_NeedSync) {
      qalmCallEvtNeedSync(fn, pCTX, legId);
      return;
    }
  }
  BcmEvtInfo_ info;
  memset(&info, 0, sizeof(info));
  info.mChosen = bcmEvtInfo_SipCall_Chosen;
  info.u.mSipCall.mCallId = legId;
  info.u.mSipCall.mMsgId = msgId;
  info.u.mSipCall.mTpInfo = pTpInfo;
  info.u.mSipCall.mCallEvtInfo = &callEvt;
  bool fromMsg = false;
  const SipRtn rc = qalmCallEvtType(callEvt, msgId, &info.u.mSipCall, &fromMsg);
  if (rc != sipRtn_OK) {
    ULOG(APP, MIN, "<%s> : sipMsgGetType(%lx) fail. err(%u:%s). evtIdx(%u)", fn,
         qalmCallEvtUl(msgId), static_cast<unsigned>(rc), STR_SipRtn(rc),
         static_cast<unsigned>(callEvt.evtId));
    sipCallTerm(legId);
    return;
  }
  // A request inside a call loses the top Route that names this node.
  if (!isNew && fromMsg && msgId != 0 && info.u.mSipCall.mRspCls == sipRspCls_none)
    qalmMsgChkTopRoute(msgId);
  BcmBcsm *engine = qalmCallEvtEngine(fn);
  if (engine == nullptr) return;
  const uint64_t evtId = bcmCallEvtId_Base + static_cast<uint32_t>(callEvt.evtId);
  const uint64_t ctxId = pCTX->mBcsm.mCtxId;
  if (engine->mSetEvent(pCTX, evtId, &info) == uTrue) engine->mProcPic();
  // Whatever path the event took, a cancelled INVITE left with no branch to answer it gets its
  // 487 here; a context the event released is gone.
  if (pCTX->mBcsm.mCtxId == ctxId) qalmCallAnswerCanceled(pCTX);
}

namespace {

void qalmCallEvtRelCall(const char *fn, const IpcMsg *msg) {
  if (msg->mHead.mBodyLen != sizeof(CSCF_nfRelCallType)) {
    ULOG(APP, MIN, "<%s> : msgId(%x) invalid body length(%u) != (%zu) dropped", fn,
         static_cast<unsigned>(msg->mHead.mMsgID), msg->mHead.mBodyLen, sizeof(CSCF_nfRelCallType));
    return;
  }
  CSCF_nfRelCallType rq;
  memcpy(&rq, msg->mBody, sizeof(rq));
  ULOG(APP, INFO, "Release Call... %s", STR_BcmBcsmId(rq.mCallId));
  BcmSCallCTX *pCTX = qalmCallFindCTX(rq.mCallId);
  if (pCTX == nullptr) {
    ULOG(APP, DEB0, "<%s> : %s have no call-context", fn, STR_BcmBcsmId(rq.mCallId));
    return;
  }
  if (pCTX->mFlags.mIsOamRel == 1) {
    ULOG(APP, DEB0, "<%s> : %s is Already requested by OAM release", fn, STR_BcmBcsmId(rq.mCallId));
    qalmCallReleaseCTX(pCTX);
    return;
  }
  const B_bcsmPic pic = pCTX->mBcsm.mBcsmPic;
  if (pic == BCSM_PIC_O_Abandon || pic == BCSM_PIC_O_Disconnect || pic == BCSM_PIC_T_Abandon ||
      pic == BCSM_PIC_T_Disconnect) {
    ULOG(APP, DEB0, "<%s> : %s is Already disconnected...ingored", fn, STR_BcmBcsmId(rq.mCallId));
    return;
  }
  BcmBcsm *engine = qalmCallEvtEngine(fn);
  if (engine == nullptr) return;
  pCTX->mFlags.mIsOamRel = 1;
  bcmSetFailCause(pCTX, FC_oam_rel_call, causeLoc1_oam);
  const B_bcsmDir dir = pCTX->mBcsm.mBcsmDir;
  if (engine->mSetEvent(pCTX, bcmCallEvtId_ReleaseCallByOper, nullptr) == uTrue)
    engine->mProcPic(dir,
                     dir == BCSM_DIR_terminate ? BCSM_PIC_T_Disconnect : BCSM_PIC_O_Disconnect);
}

// The announcement service's reports; only this process sends them, to itself.
void qalmCallEvtPa(const char *fn, IpcMsg *msg) {
  const uint32_t id = msg->mHead.mMsgID;
  const DidUror *u = DidUror::sInstance;
  if (u == nullptr || msg->mHead.mSrcID.value != u->mMyPhyID.value) {
    ULOG(APP, MIN, "<%s> : msgId(%x) from another source(0x%08x) dropped", fn, id,
         msg->mHead.mSrcID.value);
    return;
  }
  const uint32_t want =
      id == CSCF_nfSessEstablished ? sizeof(CSCF_PA_SessEstablished) : sizeof(CSCF_PA_OperComplete);
  if (msg->mHead.mBodyLen != want) {
    ULOG(APP, MIN, "<%s> : msgId(%x) invalid body length(%u) != (%u) dropped", fn, id,
         msg->mHead.mBodyLen, want);
    return;
  }
  uint64_t callId = 0;
  if (id == CSCF_nfSessEstablished) {
    auto *b = reinterpret_cast<CSCF_PA_SessEstablished *>(msg->mBody);
    // Readers of the SDP stop at its terminator: it stays within the field.
    if (memchr(b->mSDP, '\0', sizeof(b->mSDP)) == nullptr) {
      ULOG(APP, MIN, "<%s> : SDP holds no NUL within %zu bytes, cut", fn, sizeof(b->mSDP));
      b->mSDP[sizeof(b->mSDP) - 1] = '\0';
    }
    ULOG(APP, DEB1, "\n CSCF_PA_SessEstablished : mCallID(%lx) PaID(%lx)\n\t SDP : %s",
         qalmCallEvtUl(b->mCallID), qalmCallEvtUl(b->mPaID), b->mSDP);
    callId = b->mCallID;
  } else {
    auto *b = reinterpret_cast<CSCF_PA_OperComplete *>(msg->mBody);
    ULOG(APP, DEB1, "\n\tCSCF_PA_OperComplete : mCallID(%lx) Result(%s)", qalmCallEvtUl(b->mCallID),
         b->mResult != 0 ? "Success" : "Fail");
    callId = b->mCallID;
  }
  BcmSCallCTX *pCTX = qalmCallFindCTX(callId);
  if (pCTX == nullptr) {
    ULOG(APP, DEB0, "<%s> : %s have no call-context", fn, STR_BcmBcsmId(callId));
    return;
  }
  BcmBcsm *engine = qalmCallEvtEngine(fn);
  if (engine == nullptr) return;
  // One record for the process, overwritten by the next report.
  static BcmEvtInfo_ info;
  memset(&info, 0, sizeof(info));
  info.mChosen = bcmEvtInfo_Pa_Chosen;
  info.u.mPa.mMsg = msg->mBody;
  if (engine->mSetEvent(pCTX, bcmPaEvtId_Base + id, &info) == uTrue) engine->mProcPic();
}

}  // namespace

void qalmCallIpcMsgHandler(IpcEntity *entity, IpcConn *conn, IpcMsg *msg, void *userPtr) {
  static const char fn[] = "qalmCallIpcMsgHandler";
  (void)entity;
  (void)conn;
  (void)userPtr;
  if (msg == nullptr) {
    ULOG(APP, MIN, "<%s> : %s is null", fn, "msg");
    return;
  }
  switch (msg->mHead.mMsgID) {
    case CSCF_nfRelCall:
      qalmCallEvtRelCall(fn, msg);
      return;
    case CSCF_nfSessEstablished:
    case CSCF_nfOperComplete:
      qalmCallEvtPa(fn, msg);
      return;
    default:
      ULOG(APP, MIN, "<%s> : unknown msgId(%x) fail", fn, static_cast<unsigned>(msg->mHead.mMsgID));
      return;
  }
}

// Answers and requests of peer blocks brought to their contexts: the routing block's answers to
// the context that asked, VEVE's Cx answers to the registration, call or transaction context
// named by their BCSM id, and the HSS's and operator's requests to the registration contexts of
// the identities they name, answered at once when none is here.
#include <cstring>

#include "app/QALM/Qalm3rdReg.h"
#include "app/QALM/QalmCall.h"
#include "app/QALM/QalmEntry.h"
#include "app/QALM/QalmReg.h"
#include "app/QALM/QalmTr.h"
#include "base/Util/ULog.h"
#include "cscf/Msg/MSG_FORMAT_NRCM.h"
#include "cscf/Msg/MSG_FORMAT_PDHSS.h"
#include "cscf/Vuv/BcmEvt.h"
#include "cscf/Vuv/BcmHandler.h"
#include "cscf/Vuv/BcmScscfCTX.h"
#include "cscf/Vuv/BcmUtil.h"
#include "cscf/Vuv/BcmUtilMsg.h"
#include "cscf/Vuv/DidUror.h"
#include "platform/Ipc/IpcUtil.h"
#include "sip/SipRegCore/SipRegStr.h"

namespace {

// The %lx log conversions take an unsigned long, which uint64_t is not on every platform.
unsigned long qalmCxUl(uint64_t v) { return static_cast<unsigned long>(v); }

// Loads the event into the engine of a type and runs it; a type without an engine drops it.
void qalmCxRunBcsm(const char *fn, B_bcsmType type, void *pCTX, uint64_t evtId,
                   BcmEvtInfo_ *pInfo) {
  DidUror *u = DidUror::sInstance;
  // The callers have narrowed the type to call, tr or reg by a switch, so it indexes the table
  // without a check here. A missing DidUror is treated like a missing engine.
  BcmBcsm *engine = u != nullptr ? u->mBcsm[type] : nullptr;
  if (engine == nullptr) {
    ULOG(APP, MIN, "<%s> : no BCSM of %s. event(%s) dropped", fn, STR_B_bcsmType(type),
         STR_BcmEvtId(evtId));
    return;
  }
  // The state machine steps only when it accepted the event. pInfo is a local of the caller, so it
  // must not be used once this returns.
  if (engine->mSetEvent(pCTX, evtId, pInfo) == uTrue) engine->mProcPic();
}

// An identity field of a request: uFalse when it holds no NUL within its bytes. The field is
// terminated in place either way, so no later reader passes it.
Boolean qalmCxIdentity(const char *fn, const char *name, char (&field)[sizeof(CscfURI)]) {
  // Taking the array by reference keeps its length in the type: sizeof gives the field's bytes,
  // not a pointer's, and an array of another length does not compile.
  if (memchr(field, '\0', sizeof(field)) != nullptr) return uTrue;
  ULOG(APP, MIN, "<%s> : %s(%.*s) holds no NUL within %zu bytes. ignored", fn, name,
       static_cast<int>(sizeof(field)), field, sizeof(field));
  // This overwrites the last byte, so the text left is a cut identity that could match another
  // user's. After uFalse a caller may log the field but must not look anything up with it.
  field[sizeof(field) - 1] = '\0';
  return uFalse;
}

// The body's length is that of its record; a message that differs is dropped.
Boolean qalmCxBodyOk(const char *fn, const IpcMsg *msg, uint32_t want) {
  // Shorter and longer bodies are both refused. The handlers cast mBody straight to a record, so
  // this check has to come before any of those casts.
  if (msg->mHead.mBodyLen == want) return uTrue;
  ULOG(APP, MIN, "<%s> : msgId(%x) invalid body length(%u) != (%u) dropped", fn,
       static_cast<unsigned>(msg->mHead.mMsgID), msg->mHead.mBodyLen, want);
  return uFalse;
}

// The contexts a request goes to, in order; a request that several contexts get is answered by
// the last of them only.
struct QalmCxTargets {
  // Entries below mCnt are non-null. The array holds as many contexts as one private identity's
  // clamped binding list can name, so adding one list to an empty target set cannot overflow it.
  uint32_t mCnt = 0;
  BcmSRegCTX *mCTX[BCM_MAX_REG_ID] = {};
};

// Runs the registrar on the targets one after the other with the same event object; between runs
// this function changes nothing in it but mCtxLeft.
void qalmCxDeliver(const char *fn, QalmCxTargets &t, QalmRegEvt &evt) {
  if (t.mCnt > 1)
    ULOG(APP, INFO, "this %s event affect multiple context(%u)", STR_QalmRegEvtID(evt.mEvtID),
         t.mCnt);
  // The ids are noted before the first run because the pointers alone cannot show that a context
  // ended: its slot may be freed or given to another registration, and then the id differs.
  BcmBcsmId ids[BCM_MAX_REG_ID] = {};
  for (uint32_t i = 0; i < t.mCnt; i++) ids[i] = t.mCTX[i]->mBcsm.mCtxId;
  for (uint32_t i = 0; i < t.mCnt; i++) {
    // An earlier run may have ended a later context of the list.
    if (t.mCTX[i]->mBcsm.mCtxId != ids[i]) {
      ULOG(APP, MIN, "<%s> : RegID(%lx) ended before %s. skipped", fn, qalmCxUl(ids[i]),
           STR_QalmRegEvtID(evt.mEvtID));
      continue;
    }
    // With three targets the runs see 2, 1 and 0; a single target sees 0 at once. Zero is what
    // marks the last one.
    evt.mCtxLeft = t.mCnt - 1 - i;
    ULOG(APP, DEB3, "<%s> : RegID(%lx) gets %s left(%u)", fn, qalmCxUl(ids[i]),
         STR_QalmRegEvtID(evt.mEvtID), evt.mCtxLeft);
    qalmRegBSM(t.mCTX[i], &evt);
  }
}

// The registration context of an answer's call id, with the instance and whole-id checks.
void qalmCxToReg(const char *fn, uint64_t callId, QalmRegEvt &evt) {
  BcmSRegCTX *pCTX = qalmRegFindCTX(callId, uTrue, uFalse);
  // An answer needs no reply, so one whose context is gone is just logged and dropped.
  if (pCTX == nullptr) {
    ULOG(APP, DEB0, "<%s> : qalmRegFindCTX(%lx) fail", fn, qalmCxUl(callId));
    return;
  }
  QalmCxTargets t;
  t.mCTX[t.mCnt++] = pCTX;
  qalmCxDeliver(fn, t, evt);
}

// The contexts of a private identity of this instance, through the binding list; uFalse when
// the look-up itself fails.
Boolean qalmCxByPrid(const char *fn, const char *prid, QalmCxTargets &t) {
  // Adds to t in list order. uTrue with t still empty is possible, when the bindings belong to
  // other instances or their contexts are gone, so callers must test mCnt as well.
  BcmScscfCtxMgr *store = BcmScscfCtxMgr::sInstance;
  BcmRegIDList list;
  memset(&list, 0, sizeof(list));
  if (store == nullptr || store->mFindRegByPRID(prid, &list, 0) != uTrue) return uFalse;
  // The count comes from the store and bounds both the reading of mRegIDList and the filling of
  // t.mCTX, so it is clamped before the loop.
  const uint32_t cnt = cxClampCount(fn, "mRegIDCnt", list.mRegIDCnt, BCM_MAX_REG_ID);
  const DidUror *u = DidUror::sInstance;
  const uint8_t myInst = u != nullptr ? u->mInstID : 0;
  for (uint32_t i = 0; i < cnt; i++) {
    const BcmBcsmId id = list.mRegIDList[i];
    // The instance is part of the id itself, so another instance's binding is passed over before
    // any context look-up.
    if (bcmUtilGetInstId(id) != myInst) {
      ULOG(APP, DEB3, "<%s> : PRID(%s) bcsmId(%s) is not myInstId(%u)", fn, prid, STR_BcmBcsmId(id),
           static_cast<unsigned>(myInst));
      continue;
    }
    BcmSRegCTX *pCTX = qalmRegFindCTX(id, uTrue, uFalse);
    // One id without a context does not stop the walk: the remaining bindings still get the
    // request.
    if (pCTX == nullptr) {
      ULOG(APP, MIN, "<%s> : PRID(%s) qalmRegFindCTX(%lx) fail", fn, prid, qalmCxUl(id));
      continue;
    }
    t.mCTX[t.mCnt++] = pCTX;
  }
  return uTrue;
}

BcmSRegCTX *qalmCxFindReg(const char *puid, const char *prid) {
  BcmScscfCtxMgr *store = BcmScscfCtxMgr::sInstance;
  BcmSRegCTX *pCTX = nullptr;
  // A missing store, a failed search and a search that leaves pCTX unset all come back as null, so
  // callers need one test.
  if (store == nullptr || store->mFindReg(puid, prid, &pCTX, 0) != uTrue) return nullptr;
  return pCTX;
}

void qalmCxNetworkDereg(const char *fn, IpcMsg *msg, QalmRegEvt &evt) {
  // With public identities listed, the first that has a context together with the private identity
  // is the target; with none listed, all contexts found for the private identity are. The event
  // points into the message body, so it is valid only as long as the message.
  auto *rq = reinterpret_cast<CSCF_rqCxNetworkDeregStruct *>(msg->mBody);
  evt.mEvtID = qalmRegCxEvt_rqCxNetworkDereg;
  evt.Cx.mRqNetDereg = rq;
  // Clamped in the body too: the registrar reads the list again.
  rq->mPUIDCnt = cxClampCount(fn, "mPUIDCnt", rq->mPUIDCnt, CX_MAX_PUID);
  const Boolean pridOk = qalmCxIdentity(fn, "mPRID", rq->mPRID);
  Boolean puidOk[CX_MAX_PUID];
  // All CX_MAX_PUID slots are checked, not just the first mPUIDCnt, so each one is terminated and
  // puidOk has no unset entry.
  for (uint32_t i = 0; i < CX_MAX_PUID; i++) puidOk[i] = qalmCxIdentity(fn, "mPUID", rq->mPUID[i]);
  QalmCxTargets t;
  if (pridOk == uTrue && rq->mPUIDCnt != 0) {
    // The walk ends at the first context found. The event still carries the whole list, so the
    // other identities are not lost to the registrar.
    for (uint32_t i = 0; i < rq->mPUIDCnt && t.mCnt == 0; i++) {
      BcmSRegCTX *pCTX = puidOk[i] == uTrue ? qalmCxFindReg(rq->mPUID[i], rq->mPRID) : nullptr;
      if (pCTX == nullptr) {
        ULOG(APP, DEB0, "<%s> : PUID(%s) PRID(%s)  have no context", fn, rq->mPUID[i], rq->mPRID);
        continue;
      }
      t.mCTX[t.mCnt++] = pCTX;
    }
  } else if (pridOk == uTrue) {
    // The result is not needed: a failed look-up leaves t empty, which is answered below like an
    // identity without bindings.
    qalmCxByPrid(fn, rq->mPRID, t);
  }
  // Also reached when the private identity was cut, or when identities were listed and none
  // matched; the private identity is not then tried alone. No context will run, so the answer has
  // to be sent from here.
  if (t.mCnt == 0) {
    ULOG(APP, MIN, "<%s> : PRID(%s) have no binding", fn, rq->mPRID);
    qalmRegSendRsNetworkDereg(uFalse, static_cast<uint32_t>(rq->mTrsID), &msg->mHead, 0,
                              cscfFC_DIAMETER_ERROR_USER_UNKNOWN);
    return;
  }
  qalmCxDeliver(fn, t, evt);
}

void qalmCxProfileUpdate(const char *fn, IpcMsg *msg, QalmRegEvt &evt) {
  auto *rq = reinterpret_cast<CSCF_rqCxUserProfileUpdateStruct *>(msg->mBody);
  evt.mEvtID = qalmRegCxEvt_rqCxUserProfileUpdate;
  evt.Cx.mRqProfileUpdate = rq;
  QalmCxTargets t;
  // The order matters: the identity check comes first, so the store is not searched with a cut
  // private identity.
  if (qalmCxIdentity(fn, "mPRID", rq->mPRID) != uTrue || qalmCxByPrid(fn, rq->mPRID, t) != uTrue) {
    qalmRegSendRsUserProfileUpdate(uFalse, static_cast<uint32_t>(rq->mTrsID), &msg->mHead,
                                   cscfFC_DIAMETER_ERROR_USER_UNKNOWN);
    return;
  }
  // The look-up worked but gave no context of this instance. The peer gets the same failure code
  // as for a failed look-up; the log line tells the two apart.
  if (t.mCnt == 0) {
    ULOG(APP, MIN, "<%s> : PRID(%s) have no binding", fn, rq->mPRID);
    qalmRegSendRsUserProfileUpdate(uFalse, static_cast<uint32_t>(rq->mTrsID), &msg->mHead,
                                   cscfFC_DIAMETER_ERROR_USER_UNKNOWN);
    return;
  }
  qalmCxDeliver(fn, t, evt);
}

// Operator de- and re-registration: the one context of the identity pair.
void qalmCxOam(const char *fn, IpcMsg *msg, QalmRegEvt &evt, bool isReReg) {
  // Both operator requests are read through this one record type; isReReg decides the event, the
  // event's pointer and the kind of answer.
  auto *rq = reinterpret_cast<CSCF_rqCxOamDeRegStruct *>(msg->mBody);
  evt.mEvtID = isReReg ? qalmRegCxEvt_rqCxOamReReg : qalmRegCxEvt_rqCxOamDeReg;
  if (isReReg)
    evt.Cx.mRqOamReReg = rq;
  else
    evt.Cx.mRqOamDeReg = rq;
  // Keeps each refusal matched to its request: a re-registration gets the ReReg answer, a
  // de-registration the DeReg one.
  auto refuse = [&](CscfFailCode fc) {
    if (isReReg)
      qalmRegSendRsReReg(uFalse, rq->mTrsId, &msg->mHead, fc);
    else
      qalmRegSendRsDeReg(uFalse, rq->mTrsId, &msg->mHead, fc);
  };
  // Both checks run before either result is tested, because the log lines below print both fields
  // and need both terminated.
  const Boolean puidOk = qalmCxIdentity(fn, "mPUID", rq->mPUID);
  const Boolean pridOk = qalmCxIdentity(fn, "mPRID", rq->mPRID);
  BcmSRegCTX *pCTX =
      puidOk == uTrue && pridOk == uTrue ? qalmCxFindReg(rq->mPUID, rq->mPRID) : nullptr;
  if (pCTX == nullptr) {
    ULOG(APP, MIN, "<%s> : PUID(%s) PRID(%s)  have no context", fn, rq->mPUID, rq->mPRID);
    refuse(cscfFC_blkErr_HAVE_NO_BINDING);
    return;
  }
  // Re-registration needs a binding in state Registered; de-registration goes on to the registrar
  // whatever the state.
  if (isReReg && pCTX->mState != sipRegBindState_Registered) {
    ULOG(APP, MIN, "<%s> : PUID(%s) PRID(%s) binding %s is NOT Registered", fn, rq->mPUID,
         rq->mPRID, STR_SipRegBindState(pCTX->mState));
    refuse(cscfFC_blkErr_NOT_REGISTERED_STATE);
    return;
  }
  QalmCxTargets t;
  t.mCTX[t.mCnt++] = pCTX;
  qalmCxDeliver(fn, t, evt);
}

// A server-assignment answer to a call or transaction context: its BCSM's event.
void qalmCxRegNotifyToBcsm(const char *fn, CSCF_rsCxRegNotifyStruct *rs, B_bcsmType type) {
  // The caller passes the type taken from mCallID itself, so the id is searched among the contexts
  // of its own kind.
  void *pCTX = type == BCSM_TYPE_call ? static_cast<void *>(qalmCallFindCTX(rs->mCallID))
                                      : static_cast<void *>(qalmTrFindCTX(rs->mCallID));
  if (pCTX == nullptr) {
    ULOG(APP, MIN, "<%s> : ignore Cx event(%lx)", fn, qalmCxUl(rs->mCallID));
    return;
  }
  BcmEvtInfo_ info;
  memset(&info, 0, sizeof(info));
  // mChosen tells the engine which member of the union u is set, so it has to agree with the u.mCx
  // filled next.
  info.mChosen = bcmEvtInfo_Cx_Chosen;
  info.u.mCx.mMsg = rs;
  qalmCxRunBcsm(fn, type == BCSM_TYPE_call ? BCSM_TYPE_call : BCSM_TYPE_tr, pCTX,
                bcmCxEvtId_rsCxRegNotify, &info);
}

}  // namespace

void qalmNrcRecvFn(uint32_t msgId, void *msg) {
  static const char fn[] = "qalmNrcRecvFn";
  // The id is checked before msg is cast, since CSCF_Tran_RS is the record of this one message.
  if (msgId != CSCF_rsTran) {
    ULOG(APP, MIN, "<%s> : NOT IMPLEMENTED NRC event(%x)", fn, msgId);
    return;
  }
  if (msg == nullptr) {
    ULOG(APP, MIN, "<%s> : %s is null", fn, "msg");
    return;
  }
  auto *rs = static_cast<CSCF_Tran_RS *>(msg);
  // A failed routing answer is logged louder but not dropped: it goes on to the context below like
  // a successful one.
  if (rs->mTodoNrc == TodoNrc_fail) {
    ULOG(APP, MIN, "\n ERROR -------- TodoNrc_fail REPORT");
    ULOG(APP, MIN, "%s", STR_NrcMsg(msgId, rs));
  } else {
    ULOG(APP, DEB1, "%s", STR_NrcMsg(msgId, rs));
    if (rs->mExistPSI == uTrue)
      ULOG(APP, DEB1, "\n\t\t Prefix PSI mApplicationServerInfo(%.*s) mServiceInfo(%.*s)",
           static_cast<int>(sizeof(rs->mApplicationServerInfo)), rs->mApplicationServerInfo,
           static_cast<int>(sizeof(rs->mServiceInfo)), rs->mServiceInfo);
  }
  const B_bcsmType type = bcmUtilGetBcsmType(rs->mCallID);
  void *pCTX = nullptr;
  // Chosen apart from the type, because a subs id is served by the tr engine; for call and reg the
  // two stay equal.
  B_bcsmType engine = type;
  switch (type) {
    case BCSM_TYPE_call:
      pCTX = qalmCallFindCTX(rs->mCallID);
      break;
    case BCSM_TYPE_subs:
    case BCSM_TYPE_tr:
      // Restoration NOTIFYs run on transaction contexts of the subscription type.
      pCTX = qalmTrFindCTX(rs->mCallID);
      engine = BCSM_TYPE_tr;
      break;
    case BCSM_TYPE_reg:
      // A reg id in a routing answer names a third-party registration context, whereas the Cx
      // answers look up reg ids with qalmRegFindCTX.
      pCTX = qalm3rdRegFindCTX(rs->mCallID);
      break;
    default:
      ULOG(APP, MIN, "<%s> : NOT IMPELMENTED type(%x)", fn, static_cast<unsigned>(type));
      return;
  }
  if (pCTX == nullptr) {
    ULOG(APP, MIN, "<%s> : ignore NRC event(%x)", fn, msgId);
    return;
  }
  BcmEvtInfo_ info;
  memset(&info, 0, sizeof(info));
  info.mChosen = bcmEvtInfo_Nrc_Chosen;
  info.u.mNrc.mMsg = rs;
  qalmCxRunBcsm(fn, engine, pCTX, bcmNrcEvtId_rsTran, &info);
}

void ipcCxMsgHandler(IpcEntity *entity, IpcConn *conn, IpcMsg *msg, void *userPtr) {
  static const char fn[] = "ipcCxMsgHandler";
  (void)entity;
  (void)conn;
  (void)userPtr;
  if (msg == nullptr) {
    ULOG(APP, MIN, "<%s> : %s is null", fn, "msg");
    return;
  }
  ULOG(APP, INFO, "<%s> : message(%s) receive\n", fn, ipcUtilMsgHead2Str(&msg->mHead));
  const uint32_t id = msg->mHead.mMsgID;
  // Two conditions: the id must have a known record size, and it must be one of the seven messages
  // handled here. A Cx message with a size but no case below is dropped too.
  if (cxMsgBodySize(id) == 0 ||
      (id != CSCF_rsCxAuthentication && id != CSCF_rsCxRegNotify && id != CSCF_rsCxDeRegNotify &&
       id != CSCF_rqCxNetworkDereg && id != CSCF_rqCxUserProfileUpdate && id != CSCF_rqCxOamDeReg &&
       id != CSCF_rqCxOamReReg)) {
    ULOG(APP, MIN, "<%s> : unknown msgId(%x)", fn, id);
    return;
  }
  // From here on the body has exactly the length of its record, which the casts in the cases rely
  // on.
  if (qalmCxBodyOk(fn, msg, cxMsgBodySize(id)) != uTrue) return;
  QalmRegEvt evt;
  // Zeroed so that the fields a case does not set read as null or zero. The message head is then
  // copied, while the body is only pointed to.
  memset(static_cast<void *>(&evt), 0, sizeof(evt));
  evt.mIpcHead = msg->mHead;
  switch (id) {
    case CSCF_rsCxAuthentication: {
      auto *rs = reinterpret_cast<CSCF_rsCxAuthenticationStruct *>(msg->mBody);
      evt.mEvtID =
          rs->mResult != uFalse ? qalmRegCxEvt_rsCxAuthentication : qalmRegCxEvt_rsCxAuthFail;
      evt.Cx.mRsAuth = rs;
      qalmCxToReg(fn, rs->mCallID, evt);
      return;
    }
    case CSCF_rsCxRegNotify: {
      auto *rs = reinterpret_cast<CSCF_rsCxRegNotifyStruct *>(msg->mBody);
      const B_bcsmType type = bcmUtilGetBcsmType(rs->mCallID);
      switch (type) {
        case BCSM_TYPE_reg:
          // Failure is tested first, so a result of 0 gives the Fail event even with
          // mPridRestoration set; a non-zero result with mPridRestoration 1 gives the restoration
          // event.
          evt.mEvtID = rs->mResult == 0            ? qalmRegCxEvt_rsCxRegNotifyFail
                       : rs->mPridRestoration != 0 ? qalmRegCxEvt_rsCxRegRestoration
                                                   : qalmRegCxEvt_rsCxRegNotify;
          evt.Cx.mRsReg = rs;
          qalmCxToReg(fn, rs->mCallID, evt);
          return;
        case BCSM_TYPE_call:
        case BCSM_TYPE_tr:
          qalmCxRegNotifyToBcsm(fn, rs, type);
          return;
        case BCSM_TYPE_subs:
          ULOG(APP, INFO, "<%s> : ignore Cx event(%lx)", fn, qalmCxUl(rs->mCallID));
          return;
        default:
          ULOG(APP, MIN, "<%s> : Invalid bcsmId(%s)", fn, STR_BcmBcsmId(rs->mCallID));
          return;
      }
    }
    case CSCF_rsCxDeRegNotify: {
      auto *rs = reinterpret_cast<CSCF_rsCxDeRegNotifyStruct *>(msg->mBody);
      // Id 0 names no context, so the answer is dropped before a look-up that could only fail.
      if (rs->mCallID == 0) {
        ULOG(APP, DEB0, "<%s> : DeRegNotify.. ignored...", fn);
        return;
      }
      evt.mEvtID =
          rs->mResult != uFalse ? qalmRegCxEvt_rsCxDeRegNotify : qalmRegCxEvt_rsCxDeRegNotifyFail;
      evt.Cx.mRsDeReg = rs;
      qalmCxToReg(fn, rs->mCallID, evt);
      return;
    }
    case CSCF_rqCxNetworkDereg:
      qalmCxNetworkDereg(fn, msg, evt);
      return;
    case CSCF_rqCxUserProfileUpdate:
      qalmCxProfileUpdate(fn, msg, evt);
      return;
    case CSCF_rqCxOamDeReg:
      qalmCxOam(fn, msg, evt, false);
      return;
    case CSCF_rqCxOamReReg:
      qalmCxOam(fn, msg, evt, true);
      return;
    // Not reached while the filter above and these cases list the same ids. An id added to the
    // filter alone would end here without a log line.
    default:
      return;
  }
}

// The announcement messages: the two requests of the call service and the two notifications
// back to it, all sent by the block to itself and handled on a later pass of the select loop,
// and the handler that turns a request into an event of the announcement BCSM.
#include <cinttypes>
#include <cstring>

#include "base/Util/ULog.h"
#include "cscf/Vuv/BcmEvt.h"
#include "cscf/Vuv/BcmPa.h"
#include "cscf/Vuv/BcmSipMsg.h"
#include "cscf/Vuv/BcmUtil.h"
#include "cscf/Vuv/DidUror.h"
#include "platform/Ipc/IpcApp.h"
#include "platform/Ipc/IpcUtil.h"

// Builds the announcement messages in the instance's one send buffer and takes the two requests in
// again. A sender checks the instance, lets prepare() write the head and clear the body, fills in
// its fields and calls send(). bcmPaIpcHandler checks identifier, source and length before it
// casts the body, then finds or assigns a BcmPaCTX and gives the BCSM_TYPE_pa engine an event. All
// senders share mIpcMsg, so a body pointer from prepare() holds good only until the next
// prepare().
IpcMsgHandler bcmPaIpc[3] = {{"CSCF_rqPlayAnn", CSCF_rqPlayAnn, bcmPaIpcHandler, nullptr},
                             {"CSCF_rqCancelAnn", CSCF_rqCancelAnn, bcmPaIpcHandler, nullptr},
                             {nullptr, 0, nullptr, nullptr}};

namespace {

// Logs under the caller's name and returns null while no instance exists, so the result must be
// tested before use.
DidUror *instanceOr(const char *fn) {
  DidUror *u = DidUror::sInstance;
  if (u == nullptr) ULOG(APP, MIN, "<%s> : First, initialize BCM_INSTANCE", fn);
  return u;
}

// The head of a message to this block itself and its zeroed body in the one send buffer.
void *prepare(DidUror *u, uint32_t msgId, uint32_t bodyLen) {
  IpcMsg *m = &u->mIpcMsg;
  m->mHead.mMsgID = msgId;
  // Source and destination are the same identifier; bcmPaIpcHandler compares the source with
  // mMyPhyID and drops a request that differs.
  m->mHead.mSrcID = u->mMyPhyID;
  m->mHead.mDestID = u->mMyPhyID;
  // The buffer is shared: what the last message left here is not ours to send.
  m->mHead.mSeqNum = 0;
  m->mHead.mUserParm = 0;
  m->mHead.mBodyLen = bodyLen;
  // A field the caller leaves alone goes out as zero, as mTrcJobs does when tracing is off.
  // bodyLen must not exceed the room in mBody.
  memset(m->mBody, 0, bodyLen);
  return m->mBody;
}

// Sends the prepared message; the failure is logged here.
bool send(const char *fn, DidUror *u, int32_t *rdmId) {
  IpcRtn r = ipcSend(&u->mIpcMsg, rdmId, nullptr, nullptr);
  if (r != ipcRtn_SUCCESS) {
    ULOG(APP, MIN, "<%s> : ipcSend(%s) fail. err(%u)", fn, ipcUtilMsgHead2Str(&u->mIpcMsg.mHead),
         static_cast<unsigned>(r));
    return false;
  }
  return true;
}

}  // namespace

Boolean bcmPaRqPlayAnn(uint64_t callId, B_failCode fc, Boolean isTrc, AS_TRC_CALL_ID *pTrcJob) {
  const char *fn = "bcmPaRqPlayAnn";
  DidUror *u = instanceOr(fn);
  if (u == nullptr) return uFalse;
  // Checked before prepare(), so a refused call leaves the shared buffer as it was.
  if (isTrc != uFalse && pTrcJob == nullptr) {
    ULOG(APP, MIN, "%s is NULL", "pTrcJob");
    return uFalse;
  }
  auto *pa = static_cast<CSCF_PA_PlayAnn *>(prepare(u, CSCF_rqPlayAnn, sizeof(CSCF_PA_PlayAnn)));
  pa->mCallID = callId;
  pa->mFC = fc;
  // Whatever non-false value isTrc has, the message carries 1.
  pa->mIsTrc = isTrc != uFalse ? 1 : 0;
  if (isTrc != uFalse) pa->mTrcJobs = *pTrcJob;
  int32_t rdm = -1;
  if (!send(fn, u, &rdm)) return uFalse;
  pa->mPutMsg();
  ULOG(APP, DEB3, "<%s> : ipcSend OK. rdmId(%u) %s. %s %s", fn, static_cast<uint32_t>(rdm),
       ipcUtilMsgHead2Str(&u->mIpcMsg.mHead), STR_BcmBcsmId(callId), STR_B_failCode(fc));
  return uTrue;
}

Boolean bcmPaRqCancelAnn(uint64_t callId, uint64_t paId) {
  const char *fn = "bcmPaRqCancelAnn";
  DidUror *u = instanceOr(fn);
  if (u == nullptr) return uFalse;
  auto *ca =
      static_cast<CSCF_PA_CancelAnn *>(prepare(u, CSCF_rqCancelAnn, sizeof(CSCF_PA_CancelAnn)));
  ca->mCallID = callId;
  // Zero is allowed here: the handler then searches by mCallID. With a non-zero mPaID the call id
  // plays no part in the search.
  ca->mPaID = paId;
  int32_t rdm = -1;
  if (!send(fn, u, &rdm)) return uFalse;
  ca->mPutMsg();
  ULOG(APP, DEB3, "<%s> : ipcSend OK. rdmId(%u) %s. %s", fn, static_cast<uint32_t>(rdm),
       ipcUtilMsgHead2Str(&u->mIpcMsg.mHead), STR_BcmBcsmId(callId));
  return uTrue;
}

Boolean bcmPaNotifySessEstab(BcmPaCTX *pCTX, SipMsgId msgId) {
  const char *fn = "bcmPaNotifySessEstab";
  DidUror *u = instanceOr(fn);
  if (u == nullptr) return uFalse;
  if (pCTX == nullptr) {
    ULOG(APP, MIN, "<%s> : %s is null", fn, "pCTX");
    return uFalse;
  }
  // The SDP is written straight into the message body. If that fails, the half-filled message is
  // not sent and the next prepare() overwrites it.
  auto *se = static_cast<CSCF_PA_SessEstablished *>(
      prepare(u, CSCF_nfSessEstablished, sizeof(CSCF_PA_SessEstablished)));
  se->mCallID = pCTX->mCallID;
  se->mPaID = pCTX->mBcsm.mCtxId;
  // A body of sizeof(mSDP) bytes or more is refused: the text always keeps its terminator.
  if (bcmSipMsgGetSdpBody(msgId, se->mSDP, sizeof(se->mSDP), nullptr) != uTrue) {
    ULOG(APP, MIN, "<%s> : bcmSipMsgGetSdpBody(%" PRIx64 ", size(%u))", fn, msgId,
         static_cast<uint32_t>(sizeof(se->mSDP)));
    return uFalse;
  }
  int32_t rdm = -1;
  if (!send(fn, u, &rdm)) return uFalse;
  se->mPutMsg();
  ULOG(APP, DEB3, "<%s> : ipcSend OK. rdmId(%u) %s. CallId(%" PRIx64 ") PaId(%" PRIx64 ")", fn,
       static_cast<uint32_t>(rdm), ipcUtilMsgHead2Str(&u->mIpcMsg.mHead), se->mCallID, se->mPaID);
  return uTrue;
}

Boolean bcmPaNotifyOperComp(BcmPaCTX *pCTX) {
  const char *fn = "bcmPaNotifyOperComp";
  DidUror *u = instanceOr(fn);
  if (u == nullptr) return uFalse;
  if (pCTX == nullptr) {
    ULOG(APP, MIN, "<%s> : %s is null", fn, "pCTX");
    return uFalse;
  }
  auto *oc = static_cast<CSCF_PA_OperComplete *>(
      prepare(u, CSCF_nfOperComplete, sizeof(CSCF_PA_OperComplete)));
  oc->mCallID = pCTX->mCallID;
  // The receiver learns only 1 for a normal release or 0 for any other cause; the cause itself
  // appears in the log line below but not in the message.
  oc->mResult = pCTX->mRelCauseInd.mQ850 == CS_NORMAL_RELEASE ? 1 : 0;
  int32_t rdm = -1;
  if (!send(fn, u, &rdm)) return uFalse;
  oc->mPutMsg();
  ULOG(APP, DEB3, "<%s> : ipcSend OK. rdmId(%u) %s. CallId(%" PRIx64 ")) %s", fn,
       static_cast<uint32_t>(rdm), ipcUtilMsgHead2Str(&u->mIpcMsg.mHead), oc->mCallID,
       STR_B_q850Cause(pCTX->mRelCauseInd.mQ850));
  return uTrue;
}

void bcmPaIpcHandler(IpcEntity *entity, IpcConn *conn, IpcMsg *msg, void *userPtr) {
  (void)entity;
  (void)conn;
  (void)userPtr;
  const char *fn = "bcmPaIpcHandler";
  DidUror *u = instanceOr(fn);
  if (u == nullptr || msg == nullptr) return;
  const IpcMsgHead &h = msg->mHead;
  // This must come first: the length choice and the branch further down treat whatever is not a
  // play request as a cancel.
  if (h.mMsgID != CSCF_rqPlayAnn && h.mMsgID != CSCF_rqCancelAnn) {
    ULOG(APP, MIN, "<%s> : NOT IMPLEMENTED msgId(0x%08x)", fn, static_cast<uint32_t>(h.mMsgID));
    return;
  }
  // Only this block asks itself for announcements; nothing else may end or start a context.
  if (h.mSrcID.value != u->mMyPhyID.value) {
    ULOG(APP, MIN, "<%s> : msgId(0x%08x) from another source(0x%08x) dropped", fn,
         static_cast<uint32_t>(h.mMsgID), h.mSrcID.value);
    return;
  }
  // The length must match exactly, because the body is cast to this structure below and a shorter
  // one would be read past its end.
  uint32_t need = h.mMsgID == CSCF_rqPlayAnn ? sizeof(CSCF_PA_PlayAnn) : sizeof(CSCF_PA_CancelAnn);
  if (h.mBodyLen != need) {
    ULOG(APP, MIN, "<%s> : msgId(0x%08x) invalid body length(%u) != (%u) dropped", fn,
         static_cast<uint32_t>(h.mMsgID), h.mBodyLen, need);
    return;
  }
  // Tested before a context is assigned, otherwise a play request could take a context that no
  // engine would drive.
  BcmBcsm *engine = u->mBcsm[BCSM_TYPE_pa];
  if (engine == nullptr) {
    ULOG(APP, MIN, "<%s> : %s BCSM is not initialized. msgId(0x%08x) dropped", fn, "BCSM_TYPE_pa",
         static_cast<uint32_t>(h.mMsgID));
    return;
  }

  BcmPaCTX *ctx = nullptr;
  if (h.mMsgID == CSCF_rqPlayAnn) {
    const auto *pa = reinterpret_cast<const CSCF_PA_PlayAnn *>(msg->mBody);
    pa->mPutMsg();
    // If no context is to be had, the request ends here with a log line; no notification goes back
    // to the call service.
    ctx = bcmPaAssignCTX(pa->mCallID);
    if (ctx == nullptr) {
      ULOG(APP, MIN, "<%s> : bcmPaAssignCTX() fail", fn);
      return;
    }
  } else {
    const auto *ca = reinterpret_cast<const CSCF_PA_CancelAnn *>(msg->mBody);
    ca->mPutMsg();
    // The announcement's own id wins when given; the call id is the fallback for a requester that
    // sent 0.
    ctx = ca->mPaID != 0 ? bcmPaFindCTX(ca->mPaID) : bcmPaFindCTXByCallID(ca->mCallID);
    if (ctx == nullptr) {
      ULOG(APP, MIN, "<%s> : Find Context fail", fn);
      return;
    }
  }
  BcmEvtInfo_ info;
  memset(static_cast<void *>(&info), 0, sizeof(info));
  info.mChosen = bcmEvtInfo_Pa_Chosen;
  // The event holds a pointer to the received body, not a copy, so the body must stay intact until
  // the engine has read it.
  info.u.mPa.mMsg = msg->mBody;
  // The event code has the class in the upper 32 bits and the message id in the lower 32, so one
  // number tells both. The shift binds tighter than the OR. The event is set first and mProcPic()
  // called after it.
  engine->mSetEvent(ctx, bcmEvtClass_Pa << 32 | h.mMsgID, &info);
  engine->mProcPic();
}

// The messaging layer's monitors, the database-status events and the routing answers.
#include <cstring>

#include "base/Util/ULog.h"
#include "base/Util/UOutage.h"
#include "cscf/Msg/MSG_FORMAT_NRCM.h"
#include "cscf/Vuv/BcmEvt.h"
#include "cscf/Vuv/BcmHandler.h"
#include "cscf/Vuv/BcmPa.h"
#include "cscf/Vuv/BcmUtil.h"
#include "cscf/Vuv/BcmUtilMsg.h"
#include "cscf/Vuv/DidUror.h"
#include "platform/Dbm/DbmEntity.h"
#include "platform/Dbm/XdiShadow.h"
#include "platform/Ipc/IpcConn.h"
#include "platform/Ipc/IpcUtil.h"

namespace {

// Address choice, host, block and instance: the relay channel does not tell peers apart.
constexpr uint32_t kNoRelayChannel = 0xF0FFFFFFu;

// Overflows of the connections' send buffers come in floods (one a message while a peer does
// not read): the first one's lines as every event's, the others counted (UOutage).
UOutage sOverflow(ulog::APP, ulog::MAJ, "<bcmIpcEventHandler> : IpcConnState_OVERFLOW");

}  // namespace

void bcmUnknownMsgHandler(IpcEntity *, IpcConn *, IpcMsg *msg, void *) {
  ULOG(APP, MIN, "<%s> : Unknown message(%s) receive", "bcmUnknownMsgHandler",
       msg != nullptr ? ipcUtilMsgHead2Str(&msg->mHead) : "null");
}

// Logs state changes of all connections, but acts only on the one to the database-replication
// block. An overflow that sOverflow does not let through returns before the connection text is
// built, which keeps a flood cheap.
void bcmIpcEventHandler(IpcEntity *entity, IpcConn *conn, IpcConnState cst) {
  const char *fn = "bcmIpcEventHandler";
  if (conn == nullptr) {
    ULOG(APP, MIN, "<%s> : null connection State(%s)", fn, ipcUtilConnState2Str(cst));
    return;
  }
  if (cst == IpcConnState_OVERFLOW && !sOverflow.hit()) return;
  const char *info = conn->mPrintInfo();
  ULOG(APP, MIN, "<%s> : %s State(%s)", fn, info, ipcUtilConnState2Str(cst));
  // The mask clears bits 24 to 27 before comparing, so ids that differ only there count as the
  // same peer: 0x12000005 and 0x13000005 both become 0x10000005. Until g_DbmEntity exists there is
  // no id to compare with.
  if (g_DbmEntity == nullptr ||
      (conn->mPhID.value & kNoRelayChannel) != (g_DbmEntity->mDbrmDstId.value & kNoRelayChannel))
    return;
  switch (cst) {
    case IpcConnState_CONNECTED: {
      ULOG(APP, MAJ, "<%s> : IpcConnState_CONNECTED with DBRM", fn);
      DidUror *u = DidUror::sInstance;
      // The callback is optional, and the event can come while there is no DidUror instance.
      if (u != nullptr && u->mCBList.mInitShadowFn != nullptr) u->mCBList.mInitShadowFn();
      break;
    }
    case IpcConnState_ABORT:
      ULOG(APP, MAJ, "<%s> : %s with DBRM ABORT", fn, ipcUtilConnState2Str(cst));
      // Only an abort starts the shadow connection anew; a close is just logged.
      xdiConnectShadow(entity, g_DbmEntity->mDbrmDstId);
      break;
    case IpcConnState_CLOSE:
      ULOG(APP, MAJ, "<%s> : %s with DBRM", fn, ipcUtilConnState2Str(cst));
      break;
    default:
      ULOG(APP, MAJ, "<%s> : unknown %s with DBRM", fn, ipcUtilConnState2Str(cst));
      break;
  }
}

// Sets mNrcService once; later calls find it set and change nothing. Without a DidUror instance
// there is nothing to mark.
void bcmIpcInitCompleteFn(IpcEntity *) {
  const char *fn = "bcmIpcInitCompleteFn";
  DidUror *u = DidUror::sInstance;
  ULOG(APP, CRIT, "<%s> : IPC Init Complete", fn);
  if (u == nullptr) return;
  ULOG(APP, MIN, "<%s> : BCM_INSTANCE->mNrcService =  %d", fn, static_cast<int>(u->mNrcService));
  if (u->mNrcService == uFalse) {
    u->mNrcService = uTrue;
    ULOG(APP, MIN, "<%s> : BCM_INSTANCE->mNrcService FALSE -> TRUE ", fn);
  }
}

void handleDbm(DbmEvent *event) {
  const char *fn = "handleDbm";
  if (event == nullptr) {
    ULOG(APP, MAJ, "<%s> input fail. event is null", fn);
    return;
  }
  ULOG(APP, MAJ, "<%s> DB EVENT: %s", fn, dbmEvent2Str(event));
  if (event->mType == dbmEventType_DB_STATUS_CHANGED) {
    // Two buffers, because both status texts are used in the same log line.
    char o[32], c[32];
    ULOG(APP, MAJ, "<%s> DB STATUS CHANGED: [%s] => [%s]", fn,
         dbmStatus2Str(event->u.mStatus.mOldStatus, o),
         dbmStatus2Str(event->u.mStatus.mCurStatus, c));
    // Logged first, then handed on; status changes are the only events that reach dbmHndEvent, the
    // others end in the warning below.
    dbmHndEvent(event);
    return;
  }
  ULOG(APP, WARN, "<%s> event(%s) is not implemented", fn, dbmEventType2Str(event->mType));
}

void bcmNrcMsgHandler(IpcEntity *, IpcConn *, IpcMsg *pMsg, void *) {
  const char *fn = "bcmNrcMsgHandler";
  if (pMsg == nullptr) return;
  uint32_t id = pMsg->mHead.mMsgID;
  uint32_t defined = bcmUtilGetNrcMsgLen(id);
  // The body is read through a struct cast below, so its length must equal the one defined for
  // this id; a shorter or longer body is dropped.
  if (pMsg->mHead.mBodyLen != defined) {
    ULOG(APP, MIN, "<%s> : Invalid Nrc message(%u) != defined(%u)", fn, pMsg->mHead.mBodyLen,
         defined);
    return;
  }
  DidUror *u = DidUror::sInstance;
  if (id == CSCF_rsTran) {
    auto *rs = reinterpret_cast<CSCF_Tran_RS *>(pMsg->mBody);
    // The call id itself tells which kind of BCSM asked. Answers for other kinds, and other
    // message ids, fall through to the application's callback at the end.
    if (bcmUtilGetBcsmType(rs->mCallID) == BCSM_TYPE_pa) {
      BcmEvtInfo_ info;
      memset(&info, 0, sizeof(info));
      info.mChosen = bcmEvtInfo_Nrc_Chosen;
      // The event points into the received message and info lives on the stack, so both are good
      // only during this call; whatever is needed later has to be copied while the event is
      // processed.
      info.u.mNrc.mMsg = rs;
      BcmPaCTX *ctx = bcmPaFindCTX(rs->mCallID);
      // The context may have ended before its answer came; the answer is then dropped and does not
      // go to the application.
      if (ctx == nullptr) {
        ULOG(APP, MIN, "<%s> : ignore NRC event(%x)", fn, id);
        return;
      }
      // A failed answer differs only in how it is logged; the context still gets the event and has
      // to look at mTodoNrc itself.
      if (rs->mTodoNrc != TodoNrc_fail) {
        ULOG(APP, DEB1, "%s", STR_NrcMsg(id, rs));
        // The field size is the precision, so a text that fills its field without a terminator is
        // not read past the end.
        if (rs->mExistPSI == uTrue)
          ULOG(APP, DEB1, "\n\t\t Prefix PSI mApplicationServerInfo(%.*s) mServiceInfo(%.*s)",
               static_cast<int>(sizeof(rs->mApplicationServerInfo)), rs->mApplicationServerInfo,
               static_cast<int>(sizeof(rs->mServiceInfo)), rs->mServiceInfo);
      } else {
        ULOG(APP, MIN, "\n ERROR -------- TodoNrc_fail REPORT");
        ULOG(APP, MIN, "%s", STR_NrcMsg(id, rs));
      }
      BcmBcsm *engine = u != nullptr ? u->mBcsm[BCSM_TYPE_pa] : nullptr;
      if (engine == nullptr) {
        ULOG(APP, MIN, "<%s> : no BCSM of %s. NRC event(%x) dropped", fn,
             STR_B_bcsmType(BCSM_TYPE_pa), id);
        return;
      }
      // The engine runs only if it accepted the event. The id is 0x1002950e2e: class 0x10,
      // bcmEvtClass_Nrc, in the upper 32 bits and the message id below.
      if (engine->mSetEvent(ctx, bcmNrcEvtId_rsTran, &info) == uTrue) engine->mProcPic();
      return;
    }
  }
  // The application gets the bare body without its length, which the check above has already
  // matched to the id.
  if (u != nullptr && u->mCBList.mNrcRecvFn != nullptr) u->mCBList.mNrcRecvFn(id, pMsg->mBody);
}

// Start-up of the call-trace agent, its registration with the trace manager, the job messages
// and the job id arithmetic.
#include "platform/ATrc/ATrcApi.h"

#include <cstring>

#include "base/Util/ULog.h"
#include "base/Util/USwc.h"
#include "platform/ATrc/ATrcEntity.h"
#include "platform/Ipc/IpcApp.h"
#include "platform/Ipc/IpcConn.h"
#include "platform/Ipc/IpcUtil.h"

// Runs the agent's life from start-up to shutdown: trcInit and trcInit2 meet in trcStart, which
// builds the one ATrcEntity, hooks it into the IPC entity and opens its timer. Registration is a
// loop over mRegStatus: trc_rqRegElem sends the request, a timer sends it again, and the answer
// handled by trc_rsRegElem ends the loop. A returning connection starts it anew through
// trcIpcEventFn. Messages from the trace manager enter at trcUnknownMsgHandlerFn, which hands set
// and reset requests to functions that change the job table and send an answer. The public
// functions share g_aTrcEntity, so trcStart has to come before the rest has any effect.
ATrcEntity *g_aTrcEntity = nullptr;
// Turns true only after both the entity's mInit and the timer set-up have succeeded. g_aTrcEntity
// can therefore be non-null while this is still uFalse, after a failed start.
Boolean g_trcIsSetup = uFalse;

namespace {

int32_t ipcRdmid = 0;                      // relay channel of the last registration sent
IpcEventHandlerFn sPrevEventFn = nullptr;  // the entity's connection monitor before the agent's
bool sCheckArmed = false;                  // a registration check timer runs

constexpr const char *kBar = "====================================";
constexpr const char *kDash = "--------------------------------------";
constexpr const char *kLine = "-----------------------------------------------------";

void barred(const char *text) {
  ULOG(APP, DEB0, "%s", kBar);
  ULOG(APP, DEB0, "%s", text);
  ULOG(APP, DEB0, "%s", kBar);
}

void allReset() {
  ULOG(APP, DEB0, "%s", kDash);
  ULOG(APP, DEB0, "<TRC_RSTALL> All Entries Reset");
  ULOG(APP, DEB0, "%s", kDash);
}

// The agent's messages are built in a buffer of their own, so that an answer never overwrites
// the request it answers or the shared buffer of the messaging library.
IpcMsg *ctlMsg() {
  // Allocated at the first call and reused from then on, so a message from buildMsg holds its
  // content only until the next buildMsg.
  static IpcMsg *msg = new IpcMsg();
  return msg;
}

// Needs g_aTrcEntity to be set, since the source address comes from it, and a len that fits mBody.
// The callers here pass the size of a fixed message struct.
IpcMsg *buildMsg(IpcMsgID id, IpcAddrID dest, uint32_t userParm, const void *body, uint32_t len) {
  IpcMsg *m = ctlMsg();
  memset(static_cast<void *>(&m->mHead), 0, sizeof(m->mHead));
  m->mHead.mMsgID = id;
  m->mHead.mSrcID = g_aTrcEntity->mMyIpcID;
  m->mHead.mDestID = dest;
  m->mHead.mUserParm = userParm;
  m->mHead.mBodyLen = len;
  memcpy(m->mBody, body, len);
  return m;
}

// The range rule of a trace job id: above a million its index must not pass 80,000.
bool outOfRange(uint32_t jobId) {
  uint32_t q = jobId / TRC_REG_SYS_UNIT;
  // For 2,080,001 q is 2 and the remainder 80,001, so the id is refused, while 2,080,000 passes.
  // Below a million q is 0 and the id is accepted; testing q first also keeps the modulo from
  // dividing by zero.
  return q != 0 && jobId % (q * TRC_REG_SYS_UNIT) > TRC_MAX_JOB_IDX;
}

// Copies a text into a field, cut to fit and always terminated.
void setText(char *dst, size_t cap, const char *src) {
  // One byte is held back for the terminator: a 40-character text in a 32-byte field is cut to 31
  // characters. cap must be at least 1, or cap - 1 would wrap.
  size_t n = strnlen(src, cap - 1);
  memcpy(dst, src, n);
  dst[n] = '\0';
}

// A job request's body, taken only when its length is the record's.
template <class T>
bool takeBody(const IpcMsg *msg, T *out, const char *who) {
  // Both shorter and longer bodies are refused, and out is left untouched. The callers then return
  // at once, so a request of the wrong length gets no answer.
  if (msg->mHead.mBodyLen != sizeof(T)) {
    ULOG(APP, MIN, "<%s> body length(%u) is not %zu. dropped", who, msg->mHead.mBodyLen, sizeof(T));
    return false;
  }
  memcpy(static_cast<void *>(out), msg->mBody, sizeof(T));
  return true;
}

// A failed send is logged and not tried again; the change already made to the job table stays. who
// names the request in the failure logs, rsName the answer in the success logs.
void sendAnswer(const char *who, const char *rsName, IpcMsg *m, IpcEntity *entity, uint32_t jobId) {
  int32_t rdm = 0;
  IpcRtn r = ipcSend(m, &rdm, nullptr, entity);
  if (r != ipcRtn_SUCCESS) {
    ULOG(APP, MIN, "<%s> ipcSend() fail. head[%s] err[%s]", who, ipcUtilMsgHead2Str(&m->mHead),
         ipcRtn2Str(r));
    ULOG(APP, CRIT, "<%s> JOBID(%d), Msg Sending Fail", who, static_cast<int>(jobId));
    return;
  }
  ULOG(APP, MIN, "<%s> JOBID(%d), Msg Sending Success", rsName, static_cast<int>(jobId));
  ULOG(APP, MIN, "<%s> hold job(%d)", rsName, static_cast<int>(g_aTrcEntity->mHoldNum()));
}

}  // namespace

// ---------------------------------------------------------------- job id arithmetic

uint32_t trcTrcJobId2JobIdx(uint32_t id) {
  if (id == 0) {
    ULOG(APP, MIN, "<%s> Invalid Param", "trcTrcJobId2JobIdx");
    return 0;
  }
  // Below one unit the divisor in the next line would be 0. The result 0 thus stands both for the
  // invalid id 0 and for an id without a system part.
  if (id < TRC_REG_SYS_UNIT) return 0;
  // For 3,000,042 the divisor is 3,000,000 and the index 42.
  return id % ((id / TRC_REG_SYS_UNIT) * TRC_REG_SYS_UNIT);
}

uint32_t trcJobIdx2TrcJobId(uint32_t index, uint32_t regSys) {
  if (index == 0 || regSys == 0) {
    ULOG(APP, MIN, "<%s> Invalid Param", "trcJobIdx2TrcJobId");
    return 0;
  }
  // Index 42 of system 3 gives 3,000,042. The id can be taken apart again only while index stays
  // below a million, and a regSys above 4294 would wrap the 32-bit result.
  return index + regSys * TRC_REG_SYS_UNIT;
}

uint32_t trcGetRegSysByTrcJob(uint32_t id) {
  if (id == 0) {
    ULOG(APP, MIN, "<%s> Invalid Param", "trcGetRegSysByTrcJob");
    return 0;
  }
  return id / TRC_REG_SYS_UNIT;
}

// Maps system numbers, which count from 1, to array positions, which count from 0. An invalid
// number also returns 0, the position of system 1, so the return value alone does not show the
// error.
int trcGetJobArrIdxBySys(int regSys) {
  if (regSys <= 0) {
    ULOG(APP, MIN, "<%s> Invalid Param", "trcGetJobArrIdxBySys");
    return 0;
  }
  return regSys - 1;
}

int trcGetJobArrIdxByTrcJob(uint32_t id) {
  if (id == 0) {
    ULOG(APP, MIN, "<%s> Invalid Param", "trcGetJobArrIdxByTrcJob");
    return 0;
  }
  // 3,000,042 belongs to system 3 and gives position 2. An id below a million yields system 0,
  // which is logged as invalid and returns 0.
  return trcGetJobArrIdxBySys(static_cast<int>(id / TRC_REG_SYS_UNIT));
}

// ---------------------------------------------------------------- start-up

Boolean trcBkPTm_Setup() {
  ATrcEntity *a = g_aTrcEntity;
  // mWorld must be set before this call. A null mPTmEntity is what setTmTrcReg later recognises as
  // a missing timer.
  a->mPTmEntity = bkPTmOpen(a->mWorld, BkPTmUnitSEC, 5, 5, 0, -1, -1, 0);
  if (a->mPTmEntity == nullptr) {
    ULOG(APP, MIN, "<trcBkPTm_Setup> bkPTmOpen(%s, %d, %d) Fail", "BkPTmUnitSEC", 5, 5);
    return uFalse;
  }
  ULOG(APP, MIN, "<trcBkPTm_Setup> bkPTmOpen(%s, %d, %d) Success", "BkPTmUnitSEC", 5, 5);
  BkPTmCtrl ctrl;
  memset(&ctrl, 0, sizeof(ctrl));
  ctrl.mCmd = BkPTmCmdCreateTick;
  // The tick has to be the one armCheck passes to bkPTmSet. The argument size of 0 agrees with the
  // empty argument given there.
  ctrl.mPara.mCrtTickPara = {TRC_REG_CHECK_TICK, 5, 0, -1};
  if (bkPTmControl(a->mPTmEntity, &ctrl) != uTrue) {
    ULOG(APP, MIN, "<trcBkPTm_Setup> bkPTmControl fail, tick(%u) num(%u) argSize(%u)",
         TRC_REG_CHECK_TICK, 5u, 0u);
    return uFalse;
  }
  ULOG(APP, MIN, "<trcBkPTm_Setup> bkPTmControl succ, tick(%u) num(%u) argSize(%u)",
       TRC_REG_CHECK_TICK, 5u, 0u);
  return uTrue;
}

// Timer callback that repeats the registration until mRegStatus is set. Returning uFalse goes
// together with clearing sCheckArmed, so trcIpcEventFn knows that a new timer is needed.
Boolean trcBkPTm_CheckTrcReg(BkPTm *) {
  ATrcEntity *a = g_aTrcEntity;
  if (a == nullptr || a->mRegStatus == uTrue) {
    sCheckArmed = false;
    return uFalse;
  }
  ULOG(APP, DEB1, "<trcBkPTm_CheckTrcReg> Checked");
  // The result is ignored because the next tick tries again. Each attempt also empties the job
  // table, as trc_rqRegElem does.
  trc_rqRegElem(&a->mObj);
  return uTrue;
}

namespace {

// A return of 0 from bkPTmSet means failure; sCheckArmed is set only when the timer really runs.
bool armCheck(const char *fn) {
  ATrcEntity *a = g_aTrcEntity;
  if (bkPTmSet(a->mPTmEntity, TRC_REG_CHECK_TICK, 0, nullptr, nullptr, 0, trcBkPTm_CheckTrcReg,
               nullptr) == 0) {
    ULOG(APP, DEB0, "<%s> bkPTmSet() fail", fn);
    barred("TRACE REGISTRATION FAIL !!!");
    return false;
  }
  sCheckArmed = true;
  ULOG(APP, DEB0, "<%s> bkPTmSet() success", fn);
  return true;
}

// Whether messages to the trace manager can travel on conn: the manager's, a relay's own.
bool towardManager(const IpcConn *conn, const ATrcEntity *a) {
  const EnumIpcConnWith w = conn->mWith();
  // These two kinds of connection count whatever their address; for others host, block and
  // instance must all equal those of mDestIpcID.
  if (w == IpcConnWith_IPCSM || w == IpcConnWith_IPCRDM) return true;
  const IpcPhysicalID dest(a->mDestIpcID.value);
  return conn->mPhID.u.mHostID == dest.u.mHostID && conn->mPhID.u.mBlkID == dest.u.mBlkID &&
         conn->mPhID.u.mInstID == dest.u.mInstID;
}

}  // namespace

void trcIpcEventFn(IpcEntity *entity, IpcConn *conn, IpcConnState state) {
  ATrcEntity *a = g_aTrcEntity;
  // mRegStatus must be uTrue: while a registration is still pending the check timer is already
  // repeating it, so a new connection needs no extra request.
  if (a != nullptr && g_trcIsSetup == uTrue && conn != nullptr && state == IpcConnState_CONNECTED &&
      a->mRegStatus == uTrue && towardManager(conn, a)) {
    ULOG(APP, MIN, "<trcIpcEventFn> %s back: register with the trace manager again",
         conn->mPrintInfo());
    // Cleared before the request goes out, so that the check keeps repeating until an answer sets
    // it again.
    a->mRegStatus = uFalse;
    trc_rqRegElem(&a->mObj);
    // After an acceptance the old timer stays armed until its next tick. If the connection returns
    // before that, the timer finds mRegStatus cleared and carries on, so a second one is not
    // needed.
    if (!sCheckArmed) armCheck("trcIpcEventFn");
  }
  if (sPrevEventFn != nullptr) sPrevEventFn(entity, conn, state);
}

namespace {

// uTrue means that the check is armed, not that the trace manager has accepted the agent; that
// shows later in mRegStatus.
Boolean setTmTrcReg(bool startEms) {
  ATrcEntity *a = g_aTrcEntity;
  if (a == nullptr || a->mPTmEntity == nullptr) {
    ULOG(APP, DEB0, "<trcBkPTm_SetTmTrcReg> bkPTmSet() fail");
    barred("TRACE REGISTRATION FAIL !!!");
    return uFalse;
  }
  a->mRegStatus = uFalse;
  // A registration that cannot be sent now is sent again by the check.
  trc_rqRegElem(&a->mObj);
  if (!armCheck("trcBkPTm_SetTmTrcReg")) return uFalse;
  if (startEms) ntrace_init(TRC_NTRACE_AGENT, 0);
  barred("TRACE REGISTRATION PROCESSING !!!");
  return uTrue;
}

// Once the agent is set up, a further call keeps the entity, its hooks and its timer. It empties
// the job table, takes over the two addresses and registers again; world, entity, obj and maxJob
// then have no effect beyond the null check.
Boolean trcStart(TrcBlkInfo *blkInfo, BkWorld *world, IpcEntity *entity, IpcPhysicalID *myIpcId,
                 IpcPhysicalID *destIpcId, AS_TRC_INTEREST *obj, int maxJob, bool startEms) {
  if (entity == nullptr || obj == nullptr || world == nullptr || blkInfo == nullptr ||
      myIpcId == nullptr || destIpcId == nullptr) {
    ULOG(APP, MIN, "<trcInit> param is NULL");
    return uFalse;
  }
  if (g_trcIsSetup == uTrue) {
    g_aTrcEntity->mClean();
  } else {
    // An agent whose set-up failed earlier gives way; the handler it saved is the one to keep,
    // never the agent's own handler, which would hand unknown messages to itself.
    IpcMsgHandleFn saved = entity->mUnknownMsgHandleFn;
    if (g_aTrcEntity != nullptr) {
      // The earlier agent's saved handler lives in the old entity, so it is read before the
      // delete.
      if (saved == trcUnknownMsgHandlerFn) saved = g_aTrcEntity->mUnknownMsgHandleFn;
      delete g_aTrcEntity;
      g_aTrcEntity = nullptr;
    }
    ATrcEntity *a = new (std::nothrow) ATrcEntity();
    if (a == nullptr) {
      ULOG(APP, MIN, "<trcInit> new ATrcEntity Fail");
      barred("TRACE SETUP FAIL !!!");
      return uFalse;
    }
    g_aTrcEntity = a;
    a->mWorld = world;
    a->mIpcEntity = entity;
    a->mBlkId = blkInfo->mBlkId;
    a->mHostId = blkInfo->mHostId;
    // Stored before the agent's handler is installed, because that handler passes messages it does
    // not know to this one.
    a->mUnknownMsgHandleFn = saved;
    ipcSetUnknownMsgMon(trcUnknownMsgHandlerFn, entity);
    // Likewise in front of the connection monitor, never in front of itself.
    if (entity->mEventHandlerFn != trcIpcEventFn) sPrevEventFn = entity->mEventHandlerFn;
    ipcSetEventMon(trcIpcEventFn, entity);
    bool ok = a->mInit(maxJob) == uTrue;
    a->mObj = *obj;
    // Skipped when mInit has failed, so no timer is opened for an unusable entity.
    ok = ok && trcBkPTm_Setup() == uTrue;
    // The entity and both hooks stay in place here. As g_trcIsSetup is still uFalse, the next call
    // takes this branch again and replaces the agent.
    if (!ok) {
      barred("TRACE SETUP FAIL !!!");
      return uFalse;
    }
    g_trcIsSetup = uTrue;
    barred("TRACE SETUP SUCCESS !!!");
  }
  ATrcEntity *a = g_aTrcEntity;
  // Both addresses must be in place before setTmTrcReg, which sends a request built from them.
  a->mMyIpcID = IpcAddrID(myIpcId->value);
  a->mDestIpcID = IpcAddrID(destIpcId->value);
  a->mRegStatus = uFalse;
  return setTmTrcReg(startEms);
}

}  // namespace

Boolean trcBkPTm_SetTmTrcReg() { return setTmTrcReg(true); }

Boolean trcInit2(TrcBlkInfo *blkInfo, BkWorld *world, IpcEntity *entity, IpcPhysicalID *myIpcId,
                 IpcPhysicalID *destIpcId, AS_TRC_INTEREST *obj, int maxJob) {
  return trcStart(blkInfo, world, entity, myIpcId, destIpcId, obj, maxJob, true);
}

Boolean trcInit(BlkEntity *blkEntity, IpcPhysicalID *myIpcId, IpcPhysicalID *destIpcId,
                AS_TRC_INTEREST *obj, int maxJob) {
  if (blkEntity == nullptr || blkEntity->mIsValid != uTrue) {
    ULOG(APP, MIN, "<trcInit> param is NULL");
    return uFalse;
  }
  // The initialiser follows the member order of TrcBlkInfo, block before host. trcStart copies
  // both values, so a local is enough.
  TrcBlkInfo blk = {static_cast<uint8_t>(blkEntity->mMyIpcId.ipcid_s.mBlkID),
                    static_cast<uint8_t>(blkEntity->mMyIpcId.ipcid_s.mHostID)};
  return trcStart(&blk, blkEntity->mBkWorld, blkEntity->mIpcEntity, myIpcId, destIpcId, obj, maxJob,
                  false);
}

// The hooks are undone before the delete, since the saved message handler is a member of the
// agent.
void trcTermForTest() {
  ATrcEntity *a = g_aTrcEntity;
  if (a != nullptr) {
    // A handler is put back only if the agent's own is still installed, so one set later by
    // someone else survives. a->mIpcEntity is only compared, never dereferenced.
    if (g_IpcEntity != nullptr && g_IpcEntity == a->mIpcEntity &&
        g_IpcEntity->mUnknownMsgHandleFn == trcUnknownMsgHandlerFn)
      g_IpcEntity->mUnknownMsgHandleFn = a->mUnknownMsgHandleFn;
    if (g_IpcEntity != nullptr && g_IpcEntity == a->mIpcEntity &&
        g_IpcEntity->mEventHandlerFn == trcIpcEventFn)
      g_IpcEntity->mEventHandlerFn = sPrevEventFn;
    delete a;
  }
  g_aTrcEntity = nullptr;
  g_trcIsSetup = uFalse;
  ipcRdmid = 0;
  sPrevEventFn = nullptr;
  sCheckArmed = false;
}

// ---------------------------------------------------------------- registration

void trcClean() {
  ULOG(APP, DEB1, "<trcClean> begin");
  ULOG(APP, MIN, "<trcClean> Clean ATrcDataUId");
  if (g_aTrcEntity != nullptr) g_aTrcEntity->mClean();
  ULOG(APP, DEB1, "<trcClean> end");
}

void trcPrinState() {}

// uTrue means the request was sent; acceptance arrives separately in trc_rsRegElem. The job table
// is emptied before the send, so the jobs are gone even if it fails, and once more after a
// successful one.
Boolean trc_rqRegElem(AS_TRC_INTEREST *obj) {
  if (obj == nullptr) {
    ULOG(APP, MIN, "<trc_rqRegElem> obj is NULL");
    return uFalse;
  }
  ATrcEntity *a = g_aTrcEntity;
  if (a == nullptr) {
    ULOG(APP, MIN, "<trc_rqRegElem> agent is not started");
    return uFalse;
  }
  trcClean();
  MA_rqRegElemStruct body;
  // The body travels as it lies in memory, so padding and the unused rest of sysName are zeroed
  // first.
  memset(static_cast<void *>(&body), 0, sizeof(body));
  body.entId = a->mMyIpcID.value;
  body.sysId = 0;
  setText(body.sysName, sizeof(body.sysName), SWC_mySysName);
  body.trcInter = *obj;
  IpcMsg *m = buildMsg(MA_rqRegElem, a->mDestIpcID, 0, &body, sizeof(body));
  IpcRtn r = ipcSend(m, &ipcRdmid, nullptr, nullptr);
  if (r != ipcRtn_SUCCESS) {
    ULOG(APP, MIN, "<%s> ipcSend() fail. head[%s] err[%s]", "trc_rqRegElem",
         ipcUtilMsgHead2Str(&m->mHead), ipcRtn2Str(r));
    ULOG(APP, CRIT, "<trc_rqRegElem> Msg Sending Fail");
    return uFalse;
  }
  ULOG(APP, DEB0, "<trc_rqRegElem> TRACE Registration Message !!!");
  trcClean();
  allReset();
  return uTrue;
}

void trc_rsRegElem(IpcMsg *msg, IpcEntity *entity, IpcAddrID) {
  if (msg == nullptr || entity == nullptr || g_aTrcEntity == nullptr) {
    ULOG(APP, MIN, "<trc_rsRegElem> param is NULL");
    return;
  }
  MA_rsRegElemStruct rs;
  if (!takeBody(msg, &rs, "trc_rsRegElem")) return;
  // Any non-zero result counts as acceptance, and the check timer ends at its next tick. A refusal
  // leaves mRegStatus alone, so a pending registration is simply repeated by the timer.
  if (rs.result != uFalse) {
    g_aTrcEntity->mRegStatus = uTrue;
    g_aTrcEntity->mTrcIndex = rs.trcIndex;
    barred("TRACE REGISTRATION SUCCESS !!!");
  } else {
    barred("TRACE REGISTRATION FAIL !!!");
  }
}

// ---------------------------------------------------------------- jobs

void trc_rqSetTrc(IpcMsg *msg, IpcEntity *entity, IpcAddrID destID) {
  if (msg == nullptr || entity == nullptr || g_aTrcEntity == nullptr) {
    ULOG(APP, MIN, "<trc_rqSetTrc> param is NULL");
    return;
  }
  MA_rqSetTrcStruct rq;
  if (!takeBody(msg, &rq, "trc_rqSetTrc")) return;
  // Texts from the manager are kept terminated within their fields.
  rq.trcCond.mco[sizeof(rq.trcCond.mco) - 1] = '\0';
  rq.trcCond.pttId[sizeof(rq.trcCond.pttId) - 1] = '\0';

  // From here on every path fills in rs and reaches the send at the end, so the manager learns of
  // refusals too.
  MA_rsSetTrcStruct rs;
  memset(static_cast<void *>(&rs), 0, sizeof(rs));
  rs.jobId = rq.jobId;
  if (outOfRange(rq.jobId)) {
    ULOG(APP, MIN, "<TRC_SET> JobId(%u, %x) is out of range", rq.jobId, rq.jobId);
    rs.result = uFalse;
    snprintf(rs.reason, sizeof(rs.reason), "JobId(%u) is out of range", rq.jobId);
  } else {
    ATrcData job;
    memset(static_cast<void *>(&job), 0, sizeof(job));
    // The job is kept under its full id, system part included, and trc_rqResetTrc passes the same
    // full id to mReset.
    job.mIdx = rq.jobId;
    job.uid = 0;
    job.mData = rq.trcCond;
    if (g_aTrcEntity->mSet(&job) == nullptr) {
      ULOG(APP, MIN, "<trc_rqSetTrc> Fail");
      rs.result = uFalse;
      setText(rs.reason, sizeof(rs.reason), "Too Many Trace Jobs");
    } else {
      rs.result = uTrue;
      const duvoTraceJob &c = rq.trcCond;
      ULOG(APP, DEB0, "%s", kLine);
      ULOG(APP, DEB0, "<TRC_SET> JOBID       (%u, %x)", rq.jobId, rq.jobId);
      ULOG(APP, DEB0, "<TRC_SET> JOBIDX      (%u, %x)", static_cast<uint32_t>(c.jobIdx),
           static_cast<uint32_t>(c.jobIdx));
      ULOG(APP, DEB0, "<TRC_SET> METHOD      (%d:%s)", static_cast<int>(c.method),
           trace_method2Str(c.method));
      ULOG(APP, DEB0, "<TRC_SET> value|proto (%d|%d)", c.value, c.protocol);
      ULOG(APP, DEB0, "<TRC_SET> PttId       (%s)", c.pttId);
      ULOG(APP, DEB0, "%s", kLine);
    }
  }
  // The answer goes to destID, which the dispatcher takes from mDestIpcID rather than from the
  // request's source, and carries the request's mUserParm back.
  IpcMsg *m = buildMsg(MA_rsSetTrc, destID, msg->mHead.mUserParm, &rs, sizeof(rs));
  sendAnswer("trc_rqSetTrc", "trc_rsSetTrc", m, entity, rq.jobId);
}

void trc_rqResetTrc(IpcMsg *msg, IpcEntity *entity, IpcAddrID destID) {
  if (msg == nullptr || entity == nullptr || g_aTrcEntity == nullptr) {
    ULOG(APP, MIN, "<trc_rqResetTrc> param is NULL");
    return;
  }
  MA_rqResetTrcStruct rq;
  if (!takeBody(msg, &rq, "trc_rqResetTrc")) return;

  MA_rsResetTrcStruct rs;
  memset(static_cast<void *>(&rs), 0, sizeof(rs));
  rs.jobId = rq.jobId;
  rs.regSys = 0;
  // Must come before the other tests: 0 passes outOfRange and would otherwise be looked up as a
  // single job. It clears the whole table and is answered with uTrue, despite the Invalid Param
  // line in the log.
  if (rq.jobId == 0) {
    ULOG(APP, MIN, "<%s> Invalid Param", "trcTrcJobId2JobIdx");
    g_aTrcEntity->mClean();
    allReset();
    rs.result = uTrue;
  } else if (outOfRange(rq.jobId)) {
    ULOG(APP, MIN, "<TRC_RST> JobId(%u, %x) is out of range", rq.jobId, rq.jobId);
    rs.result = uFalse;
    snprintf(rs.reason, sizeof(rs.reason), "JobId(%u) is out of range", rq.jobId);
  } else if (g_aTrcEntity->mReset(rq.jobId) == uTrue) {
    rs.result = uTrue;
    // The condition is only shown, each text within its field.
    const AS_TRC_COND &c = rq.trcCond;
    // Gives the print width for %.*s, so a field filled to its last byte, such as 44 characters in
    // ip, prints without needing a terminator.
    auto w = [](const char *field, size_t cap) { return static_cast<int>(strnlen(field, cap)); };
    ULOG(APP, DEB0, "%s", kLine);
    ULOG(APP, DEB0, "<TRC_RST> JOBID   (%u, %x)", rq.jobId, rq.jobId);
    ULOG(APP, DEB0, "<TRC_RST> pttId       (%.*s)", w(c.pttId, sizeof(c.pttId)), c.pttId);
    ULOG(APP, DEB0, "<TRC_RST> ip       (%.*s)", w(c.ip, sizeof(c.ip)), c.ip);
    for (int i = 0; i < 2; i++) {
      ULOG(APP, DEB0, "<TRC_RST> scond%d   (%.*s)", i, w(c.scond[i], sizeof(c.scond[i])),
           c.scond[i]);
      ULOG(APP, DEB0, "<TRC_RST> scval%d   (%.*s)", i, w(c.scval[i], sizeof(c.scval[i])),
           c.scval[i]);
    }
    ULOG(APP, DEB0, "%s", kLine);
  } else {
    ULOG(APP, MIN, "<trc_rqResetTrc> Fail");
    rs.result = uFalse;
    setText(rs.reason, sizeof(rs.reason), "Invalid Trace JobID");
  }
  IpcMsg *m = buildMsg(MA_rsResetTrc, destID, msg->mHead.mUserParm, &rs, sizeof(rs));
  sendAnswer("trc_rqResetTrc", "trc_rsResetTrc", m, entity, rq.jobId);
}

void trcUnknownMsgHandlerFn(IpcEntity *entity, IpcConn *conn, IpcMsg *msg, void *userPtr) {
  if (msg == nullptr || entity == nullptr) {
    ULOG(APP, MIN, "<trcUnknownMsgHandlerFn> param is NULL");
    return;
  }
  ATrcEntity *a = g_aTrcEntity;
  // Without an agent the saved handler is unknown as well, so the message ends here.
  if (a == nullptr) return;
  switch (msg->mHead.mMsgID) {
    case MA_rsRegElem:
      trc_rsRegElem(msg, entity, a->mDestIpcID);
      return;
    case MA_rqSetTrc:
      trc_rqSetTrc(msg, entity, a->mDestIpcID);
      return;
    case MA_rqResetTrc:
      trc_rqResetTrc(msg, entity, a->mDestIpcID);
      return;
    default:
      // trcStart makes sure that the saved handler is not this function; otherwise an unknown
      // message would call it without end.
      if (a->mUnknownMsgHandleFn != nullptr) a->mUnknownMsgHandleFn(entity, conn, msg, userPtr);
      return;
  }
}

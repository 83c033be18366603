// Third-party registration runs: a run sits in a slot of the store's process-local table and is
// named by a BCSM id of type reg whose slot field is that slot. The transaction of the REGISTER
// in flight carries the id as its user value, so answers find the run again.
#include <cinttypes>
#include <cstdlib>
#include <cstring>

#include "app/QALM/Qalm3rdReg.h"
#include "app/QALM/QalmReg.h"
#include "app/QALM/QalmUtil.h"
#include "base/Bk/BkTTm.h"
#include "base/Util/ULog.h"
#include "cscf/Vuv/BcmBcsm.h"
#include "cscf/Vuv/BcmEvt.h"
#include "cscf/Vuv/BcmUtil.h"
#include "cscf/Vuv/DidUror.h"
#include "platform/Scfg/Scfg.h"
#include "sip/SipCom/SipApi.h"
#include "sip/SipCom/SipMsgApi.h"
#include "sip/SipCom/SipUtil.h"

namespace {

// Null as long as the context store does not exist, so each caller tests the table before using
// it.
BcmS3rdRegCtxMgr *ctx3rdTable() {
  BcmScscfCtxMgr *s = BcmScscfCtxMgr::sInstance;
  return s == nullptr ? nullptr : s->m3rdRegMgr;
}

SipEntity *ctx3rdEntity() {
  return DidUror::sInstance == nullptr ? nullptr : DidUror::sInstance->mSipEntity;
}

// A missing table has no error text of its own; otherwise the text is the one in errorData, so
// call this right after the failed table operation.
const char *ctx3rdTableErr(const BcmS3rdRegCtxMgr *t) {
  return t == nullptr ? "no context table" : errorData.string;
}

// The run in the slot of bcsmId. The slot may have been freed and taken by a later run since
// the id was handed out (a late answer): only the run that still carries the id is returned.
BcmS3rdRegCTX *ctx3rdFind(const char *fn, BcmBcsmId bcsmId) {
  // Zero is the value qalm3rdRegAssign returns on failure, so it is refused before a slot number
  // is taken from it.
  if (bcsmId == 0) {
    ULOG(APP, MIN, "<%s> : %s is zero", fn, "bcsmId");
    return nullptr;
  }
  const int32_t uid = bcmUtilGetUId(bcsmId);
  BcmS3rdRegCtxMgr *t = ctx3rdTable();
  BcmS3rdRegCTX *pCTX = nullptr;
  // The null test of the table must come first, since the lookup is a call on it.
  if (t == nullptr || t->mFind(uid, &pCTX, nullptr) != uTrue || pCTX == nullptr) {
    ULOG(APP, MIN, "<%s> : QALM_3rd_CTX_MGR->mFind(%u) fail. err(%s)", fn,
         static_cast<unsigned>(uid), ctx3rdTableErr(t));
    return nullptr;
  }
  // If a run in slot 5 has ended and another has taken slot 5, the old id still leads to slot 5,
  // but the id stored there differs and the caller gets null.
  if (pCTX->mBcsm.mCtxId != bcsmId) {
    ULOG(APP, MIN, "<%s> : BcmBcsmID(%" PRIx64 ") is not input(%" PRIx64 ")", fn,
         pCTX->mBcsm.mCtxId, bcsmId);
    return nullptr;
  }
  return pCTX;
}

// The bound in milliseconds for the whole process. It holds the default until qalm3rdRegReadWaitMs
// has run, and each timer takes the value in force when it is armed.
uint32_t g3rdRegWaitMs = kQalm3rdRegWaitDefMs;

// The run of an id, nothing logged: a timer may outlive its run.
BcmS3rdRegCTX *ctx3rdPeek(BcmBcsmId bcsmId) {
  BcmS3rdRegCtxMgr *t = ctx3rdTable();
  BcmS3rdRegCTX *pCTX = nullptr;
  if (bcsmId == 0 || t == nullptr || t->mFind(bcmUtilGetUId(bcsmId), &pCTX, nullptr) != uTrue ||
      pCTX == nullptr || pCTX->mBcsm.mCtxId != bcsmId)
    return nullptr;
  return pCTX;
}

// The bound passed without a final answer: the user's REGISTER is answered by the iFC's default
// handling; the transaction runs on and its answer ends the run as usual.
Boolean ctx3rdWaitOver(BkTTm *pTimer) {
  static const char fn[] = "qalm3rdRegWaitOver";
  if (pTimer == nullptr) return uFalse;
  BcmBcsmId id = 0;
  // The argument must be exactly one run id, which is what qalm3rdRegArmWait hands to the timer.
  // Any other size would make the copy below read the wrong number of bytes.
  if (pTimer->mArgSize != sizeof(id) || pTimer->mArg == nullptr) {
    ULOG(APP, MIN, "<%s> : timer(%u) Invalid ArgSize(%u)", fn, pTimer->mTmID,
         static_cast<unsigned>(pTimer->mArgSize));
    return uFalse;
  }
  memcpy(&id, pTimer->mArg, sizeof(id));
  BcmS3rdRegCTX *pCTX = ctx3rdPeek(id);
  // The run must also still name this timer. If timer 7 was cancelled, mTimerId is 0, and if it
  // was replaced, mTimerId holds the newer number; in both cases a late expiry of 7 changes
  // nothing.
  if (pCTX == nullptr || pCTX->mBcsm.mTimerId != pTimer->mTmID) {
    ULOG(APP, DEB0, "<%s> : %s timer(%u) of no waiting run", fn, STR_BcmBcsmId(id),
         pTimer->mTmID);
    return uFalse;
  }
  // Cleared before the registrar is told, so that a later qalm3rdRegCancelWait does not cancel a
  // timer that has already expired.
  pCTX->mBcsm.mTimerId = 0;
  const CscfRegID regId = pCTX->mRegID;
  const IfcSessType sess = pCTX->mIfcReq.mSessionCase;
  // Worked out while the run certainly exists: whether the user's registration goes on without
  // this server's answer.
  const Boolean cont = qalm3rdRegIsSessCont(pCTX);
  ULOG(APP, MIN,
       "<%s> : %s RegID(%" PRIx64 ") AS(%.*s) no final answer in %u ms. trsId(%" PRIx64
       ") Session %s",
       fn, STR_BcmBcsmId(id), regId,
       static_cast<int>(strnlen(pCTX->mIfcResp.mAsSipUri, sizeof(pCTX->mIfcResp.mAsSipUri))),
       pCTX->mIfcResp.mAsSipUri, g3rdRegWaitMs, pCTX->mTrsId,
       cont == uTrue ? "Continue" : "Terminated");
  // The registrar may end the registration and this run with it: nothing of it is read after.
  qalmRegEvt3rdRegWaitOver(regId, id, sess, cont);
  return uTrue;
}

// Takes the address of the field so that it can be zeroed after the deletion. A second call then
// finds 0 and returns, and a message is not deleted twice.
void ctx3rdDeleteMsg(const char *fn, BcmBcsmId bcsmId, SipMsgId *pId) {
  if (*pId == 0) return;
  sipMsgDelete(*pId);
  ULOG(APP, DEB0, "<%s> : %s MsgId(%" PRIx64 ") is deleted", fn, STR_BcmBcsmId(bcsmId), *pId);
  *pId = 0;
}

}  // namespace

// Takes a slot and fills it, but sends nothing; qalm3rdRegStart sets the run going. On success the
// run holds both messages and qalm3rdRegStop deletes them. A return of 0 means that no run exists
// and that neither message was touched.
BcmBcsmId qalm3rdRegAssign(CscfRegID regID, IFCReqType *req, AS_TRC_CALL_ID *pTrcJobs,
                           SipMsgId reqId, SipMsgId respId) {
  static const char fn[] = "qalm3rdRegAssign";
  ULOG(APP, DEB1, "<%s> begin", fn);
  if (req == nullptr) {
    ULOG(APP, MIN, "<%s> : %s is null", fn, "req");
    return 0;
  }
  if (regID == 0) {
    ULOG(APP, MIN, "<%s> : %s is zero", fn, "regID");
    return 0;
  }
  BcmS3rdRegCtxMgr *t = ctx3rdTable();
  int32_t uid = 0;
  BcmS3rdRegCTX *pCTX = nullptr;
  // Reserves a slot and yields both its number and its address. From here on, a failure has to
  // give the slot back.
  if (t == nullptr || t->mPreSet(&uid, &pCTX, nullptr, nullptr) != uTrue || pCTX == nullptr) {
    ULOG(APP, MIN, "<%s> : QALM_3rd_CTX_MGR->mPreSet() fail. err(%s)", fn, ctx3rdTableErr(t));
    return 0;
  }
  // The slot may hold the remains of an earlier run. Zero is what the other functions read as no
  // transaction, no timer and no message, so leftovers would make them act on things of that
  // earlier run.
  memset(static_cast<void *>(pCTX), 0, sizeof(*pCTX));
  if (bcmBcsmInitCtx(&pCTX->mBcsm, BCSM_DIR_originate, BCSM_PIC_O_Null) != uTrue) {
    ULOG(APP, MIN, "<%s> : bcmBcsmInitCtx(%s,%s) fail", fn, "BCSM_DIR_originate",
         "BCSM_PIC_O_Null");
    // Without this the slot would stay taken with no id by which anyone could free it.
    t->mReset(uid);
    return 0;
  }
  const uint8_t inst = DidUror::sInstance == nullptr ? 0 : DidUror::sInstance->mInstID;
  // The slot number goes into the id, which is how ctx3rdFind gets from an id back to the slot.
  // The cluster is that of the registration, and the charging record later reads it from this id.
  pCTX->mBcsm.mCtxId = bcmUtilMakeBcmBcsmId(BCSM_TYPE_reg, bcmUtilGetClustId(regID), inst, uid);
  pCTX->mRegID = regID;
  pCTX->mIfcReq = *req;
  if (pTrcJobs != nullptr) pCTX->mTrcJobs = *pTrcJobs;
  // Both parts are required: a mask of 3 with a call key of 0 leaves the run untraced.
  if (pCTX->mTrcJobs.mask != 0 && pCTX->mTrcJobs.callKey != 0) {
    pCTX->mFlags.mIsTrc = 1;
    ULOG(APP, DEB3, "<%s> : %s is set. flag(%x)", fn, "IsTrc", pCTX->mFlags.value);
  }
  pCTX->mReqMsgId = reqId;
  pCTX->mRespMsgId = respId;
  ULOG(APP, DEB3, "<%s> : %s regID(%u) sessType(%u) MsgId(%" PRIx64 ":%" PRIx64 ") OK", fn,
       STR_BcmBcsmId(pCTX->mBcsm.mCtxId), static_cast<unsigned>(regID),
       static_cast<unsigned>(req->mSessionCase), reqId, respId);
  ULOG(APP, DEB1, "<%s> end", fn);
  return pCTX->mBcsm.mCtxId;
}

// The pointer is good only until the run is stopped, since its slot can then go to another run.
// Keep the id across events and look the run up again.
BcmS3rdRegCTX *qalm3rdRegFindCTX(BcmBcsmId bcsmId) {
  static const char fn[] = "qalm3rdRegFindCTX";
  ULOG(APP, DEB1, "<%s> begin", fn);
  BcmS3rdRegCTX *pCTX = ctx3rdFind(fn, bcsmId);
  ULOG(APP, DEB1, "<%s> end", fn);
  return pCTX;
}

// Makes the same checks as ctx3rdFind but logs nothing, so it suits callers for whom a run that
// has ended is a normal answer.
Boolean qalm3rdRegIsRunning(BcmBcsmId bcsmId) {
  BcmS3rdRegCtxMgr *t = ctx3rdTable();
  BcmS3rdRegCTX *pCTX = nullptr;
  return bcsmId != 0 && t != nullptr && t->mFind(bcmUtilGetUId(bcsmId), &pCTX, nullptr) == uTrue &&
                 pCTX != nullptr && pCTX->mBcsm.mCtxId == bcsmId
             ? uTrue
             : uFalse;
}

// Translates the session case into a registration event and feeds it to the state machine for
// registrations. On uFalse the run still occupies its slot, because nothing here releases it.
Boolean qalm3rdRegStart(BcmBcsmId bcsmId) {
  static const char fn[] = "qalm3rdRegStart";
  ULOG(APP, DEB1, "<%s> begin", fn);
  BcmS3rdRegCTX *pCTX = ctx3rdFind(fn, bcsmId);
  if (pCTX == nullptr) return uFalse;
  uint64_t evtId = 0;
  switch (pCTX->mIfcReq.mSessionCase) {
    case IFC_REGISTER:
      evtId = bcmRegEvtId_Registering;
      break;
    case IFC_REREGISTER:
      evtId = bcmRegEvtId_Refreshed;
      break;
    case IFC_DEREGISTER:
      evtId = bcmRegEvtId_Deregistered;
      break;
    default:
      ULOG(APP, MIN, "<%s> : %s RegID(%" PRIx64 ") invalid sessType(%d)", fn, STR_BcmBcsmId(bcsmId),
           pCTX->mRegID, static_cast<int>(pCTX->mIfcReq.mSessionCase));
      return uFalse;
  }
  DidUror *u = DidUror::sInstance;
  // The state machine object belongs to the process and not to the run, so the run is handed to it
  // along with each event.
  BcmBcsm *bcsm = u == nullptr ? nullptr : u->mBcsm[BCSM_TYPE_reg];
  if (bcsm == nullptr) {
    ULOG(APP, MIN, "<%s> : %s RegID(%" PRIx64 ") no BCSM of %s", fn, STR_BcmBcsmId(bcsmId),
         pCTX->mRegID, STR_B_bcsmType(BCSM_TYPE_reg));
    return uFalse;
  }
  // Only read while the start event runs.
  BcmEvtInfo info;
  memset(static_cast<void *>(&info), 0, sizeof(info));
  info.mChosen = bcmEvtInfo_SipReg_Chosen;
  // The order matters: mSetEvent gives the machine the run, the event and its details, and
  // mProcPic then works on them. The run is not read again after that.
  bcsm->mSetEvent(pCTX, evtId, &info);
  bcsm->mProcPic();
  ULOG(APP, DEB1, "<%s> end", fn);
  return uTrue;
}

// Goes through three steps: transport data from the selected server, a transaction, then the send.
// A uFalse return leaves mTrsId as it was, so the run does not refer to a transaction that failed.
Boolean qalm3rdRegSendReq(BcmS3rdRegCTX *pCTX, SipMsgId msgId, CSCF_Tran_RS *pRS) {
  static const char fn[] = "qalm3rdRegSendReq";
  ULOG(APP, DEB1, "<%s> begin", fn);
  // The caller hands the message over on every path: a refused send deletes it here.
  if (pCTX == nullptr || pRS == nullptr) {
    ULOG(APP, DEB2, "%s is NULL", pCTX == nullptr ? "pCTX" : "pRS");
    if (msgId != 0) sipMsgDelete(msgId);
    return uFalse;
  }
  const BcmBcsmId id = pCTX->mBcsm.mCtxId;
  SipTpInfo tp;
  memset(static_cast<void *>(&tp), 0, sizeof(tp));
  if (qalmUtilMakeTp(&tp, pRS, pCTX->mBcsm.mBcsmDir) != uTrue) {
    ULOG(APP, MIN, "<%s> : %s RegID(%" PRIx64 ") Invalid NRC result", fn, STR_BcmBcsmId(id),
         pCTX->mRegID);
    if (msgId != 0) sipMsgDelete(msgId);
    return uFalse;
  }
  SipEntity *ent = ctx3rdEntity();
  SipTrsId trsId = 0;
  // The id itself travels as the pointer-sized user value; it is not an address and must not be
  // dereferenced. Passing the run's address instead would leave a late answer pointing into a
  // reused slot.
  SipRtn rc = sipCreateTrs(ent, tp, reinterpret_cast<void *>(static_cast<uintptr_t>(id)), &trsId,
                           sipUserType_App);
  if (rc != sipRtn_OK) {
    ULOG(APP, MIN, "<%s> : %s RegID(%" PRIx64 ") sipCreateTrs(%s) fail. err(%u:%s)", fn,
         STR_BcmBcsmId(id), pCTX->mRegID, STR_SipTpInfo(&tp), static_cast<unsigned>(rc),
         STR_SipRtn(rc));
    // No transaction exists yet at this point, so the message is all there is to release.
    if (msgId != 0) sipMsgDelete(msgId);
    return uFalse;
  }
  rc = sipTrsSend(ent, trsId, msgId, nullptr, nullptr, nullptr);
  if (rc != sipRtn_OK) {
    ULOG(APP, MIN,
         "<%s> : %s RegID(%" PRIx64 ") sipTrInitiate(%" PRIx64 ",%" PRIx64 ") fail. err(%u:%s)", fn,
         STR_BcmBcsmId(id), pCTX->mRegID, trsId, msgId, static_cast<unsigned>(rc), STR_SipRtn(rc));
    if (msgId != 0) sipMsgDelete(msgId);
    // The transaction was created but mTrsId is not set yet, so qalm3rdRegStop could not find it
    // later. It has to be ended here.
    sipTermTrs(ent, trsId, uTrue);
    return uFalse;
  }
  // Stored only after a successful send, so in this function a new non-zero value stands for a
  // REGISTER that went out.
  pCTX->mTrsId = trsId;
  ULOG(APP, INFO,
       "<%s> : %s RegID(%" PRIx64 ") send 3rd-REGISTER to AS(%.*s) OK. trsId(%" PRIx64 ":%" PRIu64
       ")",
       fn, STR_BcmBcsmId(id), pCTX->mRegID,
       static_cast<int>(strnlen(pCTX->mIfcResp.mAsSipUri, sizeof(pCTX->mIfcResp.mAsSipUri))),
       pCTX->mIfcResp.mAsSipUri, trsId, trsId);
  ULOG(APP, DEB1, "<%s> end", fn);
  return uTrue;
}

Boolean qalm3rdRegIsSessCont(BcmS3rdRegCTX *pCTX) {
  static const char fn[] = "qalm3rdRegIsSessCont";
  if (pCTX == nullptr) {
    ULOG(APP, MIN, "<%s> : %s is null", fn, "pCTX");
    return uFalse;
  }
  // Only IFC_SESS_CONTINUE lets the session go on. Each other value counts as terminated, and so
  // does a missing run.
  const Boolean cont = pCTX->mIfcResp.mSessionInfo == IFC_SESS_CONTINUE ? uTrue : uFalse;
  ULOG(APP, DEB0, "<%s> : %s RegID(%" PRIx64 ") Session %s", fn, STR_BcmBcsmId(pCTX->mBcsm.mCtxId),
       pCTX->mRegID, cont == uTrue ? "Continue" : "Terminated");
  return cont;
}

// Ends a run and frees all it holds: transaction, messages, timer and slot. The slot goes last,
// because the steps before it still use the run. A second call with the same id finds no run and
// changes nothing.
void qalm3rdRegStop(BcmBcsmId bcsmId, SipRegBindState state) {
  static const char fn[] = "qalm3rdRegStop";
  ULOG(APP, DEB1, "<%s> begin", fn);
  BcmS3rdRegCTX *pCTX = ctx3rdFind(fn, bcsmId);
  if (pCTX == nullptr) return;
  // A de-registration REGISTER already sent is left to reach its server; its answer then finds
  // no run.
  if (state != sipRegBindState_Deregistered && pCTX->mTrsId != 0) {
    sipTermTrs(ctx3rdEntity(), pCTX->mTrsId, uTrue);
    ULOG(APP, DEB0, "<%s> : %s TrsId(%" PRIx64 ") is terminated", fn, STR_BcmBcsmId(bcsmId),
         pCTX->mTrsId);
  }
  // Cleared even when the transaction was left running, so the run no longer refers to it.
  pCTX->mTrsId = 0;
  ctx3rdDeleteMsg(fn, bcsmId, &pCTX->mReqMsgId);
  ctx3rdDeleteMsg(fn, bcsmId, &pCTX->mRespMsgId);
  bcmBcsmCancelTimer(&pCTX->mBcsm, BCSM_TIMER_NrcQeury);
  // Clearing the id before the slot is released makes lookups with the old id fail even if the
  // rest of the slot's contents stays in place. The slot number below comes from the parameter,
  // which is unaffected.
  pCTX->mBcsm.mCtxId = 0;
  const int32_t uid = bcmUtilGetUId(bcsmId);
  BcmS3rdRegCtxMgr *t = ctx3rdTable();
  if (t != nullptr && t->mReset(uid) == uTrue)
    ULOG(APP, DEB0, "<%s> : QALM_3rd_CTX_MGR->mReset(%u) OK", fn, static_cast<unsigned>(uid));
  else
    ULOG(APP, MIN, "<%s> : QALM_3rd_CTX_MGR->mReset(%u) fail. err(%s)", fn,
         static_cast<unsigned>(uid), ctx3rdTableErr(t));
  ULOG(APP, DEB1, "<%s> end", fn);
}

// Turns the configured text into milliseconds. Null, empty, malformed and out-of-range texts all
// give the default, so the result is either the default or a value within the limits.
uint32_t qalm3rdRegWaitMsOf(const char *value) {
  static const char fn[] = "qalm3rdRegReadWaitMs";
  if (value == nullptr) return kQalm3rdRegWaitDefMs;
  // Digits only: a sign, a unit or a fraction is no number of milliseconds here.
  const size_t n = strnlen(value, 10);
  // The length is counted up to 10, so any longer text also gives 10 and is refused. Nine digits
  // are at most 999999999, which fits a 32-bit unsigned long, so the conversion cannot overflow.
  bool digits = n > 0 && n <= 9;
  // Stops at the first character that is not a digit: 500ms fails at the m and -5 at the sign. The
  // conversion by itself would accept both.
  for (size_t i = 0; digits && i < n; i++) digits = value[i] >= '0' && value[i] <= '9';
  const unsigned long v = digits ? strtoul(value, nullptr, 10) : 0;
  // Both limits are themselves allowed values.
  if (!digits || v < kQalm3rdRegWaitMinMs || v > kQalm3rdRegWaitMaxMs) {
    ULOG(APP, MAJ, "<%s> : %s(%.*s) not a number of ms in %u..%u: default(%u) used", fn,
         kQalm3rdRegWaitParm, static_cast<int>(strnlen(value, 63)), value, kQalm3rdRegWaitMinMs,
         kQalm3rdRegWaitMaxMs, kQalm3rdRegWaitDefMs);
    return kQalm3rdRegWaitDefMs;
  }
  return static_cast<uint32_t>(v);
}

uint32_t qalm3rdRegReadWaitMs() {
  static const char fn[] = "qalm3rdRegReadWaitMs";
  char value[64] = {};
  // A parameter that cannot be read gives the default as well. The shared bound is replaced each
  // time, so a repeated call picks up a changed setting for timers armed afterwards.
  g3rdRegWaitMs = scfgGetSysParamValue(kQalm3rdRegWaitParm, value, sizeof(value)) == scfgRtnSucc
                      ? qalm3rdRegWaitMsOf(value)
                      : kQalm3rdRegWaitDefMs;
  ULOG(APP, INFO, "<%s> : Parm[%s] = %u", fn, kQalm3rdRegWaitParm, g3rdRegWaitMs);
  return g3rdRegWaitMs;
}

uint32_t qalm3rdRegWaitMs() { return g3rdRegWaitMs; }

// Bounds how long the user's REGISTER waits for this server. When the time is up, ctx3rdWaitOver
// reports to the registrar; if the run ends or is re-armed earlier, the expiry is ignored.
void qalm3rdRegArmWait(BcmS3rdRegCTX *pCTX) {
  static const char fn[] = "qalm3rdRegArmWait";
  if (pCTX == nullptr) return;
  const BcmBcsmId id = pCTX->mBcsm.mCtxId;
  // Only a REGISTER still unanswered is bounded: a server after the first accepting one, or a
  // de-registration's, delays nobody.
  if (pCTX->mIfcReq.mSessionCase > IFC_REREGISTER ||
      !qalmRegWaitsFor3rdReg(pCTX->mRegID, id))
    return;
  // A run has one timer field, so a timer still pending is cancelled before its number is
  // overwritten; afterwards nothing could cancel it.
  qalm3rdRegCancelWait(pCTX);
  BcmBcsmId arg = id;
  unsigned int tmId = 0;
  // The timer is given the run's id and not its address, which lets ctx3rdWaitOver notice that the
  // run has gone or that its slot has a new owner.
  const BkRtn rc = bkTTmSet(g3rdRegWaitMs, 1, ctx3rdWaitOver, nullptr, &tmId, &arg, sizeof(arg),
                            TTM_100Msec, 0);
  if (rc != bkRtn_SUCCESS) {
    // The REGISTER then waits for the answer or the transaction's end, as without a bound.
    ULOG(APP, MIN, "<%s> : %s RegID(%" PRIx64 ") bkTTmSet(%u) fail. err(%u)", fn,
         STR_BcmBcsmId(id), pCTX->mRegID, g3rdRegWaitMs, static_cast<unsigned>(rc));
    return;
  }
  // ctx3rdWaitOver compares this number with that of the expiring timer; without it the expiry
  // would be taken for one of no waiting run.
  pCTX->mBcsm.mTimerId = tmId;
  ULOG(APP, DEB0, "<%s> : %s RegID(%" PRIx64 ") wait %u ms timer(%u)", fn, STR_BcmBcsmId(id),
       pCTX->mRegID, g3rdRegWaitMs, tmId);
}

void qalm3rdRegCancelWait(BcmS3rdRegCTX *pCTX) {
  // Zero means that no timer is armed, so repeated calls and calls for a run that never waited do
  // nothing.
  if (pCTX == nullptr || pCTX->mBcsm.mTimerId == 0) return;
  bkTTmCancel(pCTX->mBcsm.mTimerId);
  pCTX->mBcsm.mTimerId = 0;
}

// The BCSM engine: points in call run from a context's PIC until a function waits, and the one
// BCSM timer of each context.
#include "cscf/Vuv/BcmBcsm.h"

#include <cinttypes>
#include <cstring>

#include "base/Util/ULog.h"
#include "cscf/Vuv/BcmEvt.h"
#include "cscf/Vuv/BcmUtil.h"
#include "cscf/Vuv/DidUror.h"

namespace {

// Drives a context through its points in call: an event is loaded into the engine, the function
// for the current PIC runs, and the loop goes on as long as functions report a transition. The PIC
// lives in both the event and the context; the loop follows the event's copy, while the context's
// copy is where the next event starts. Each engine has a single event record, so loading another
// event overwrites the one in progress. Timers come back the same way: an expiry is matched to its
// context by timer id, turned into an event and run from the stored PIC.
const char kRule[] = "================================================================";

// The PIC comes from a context record that other processes and the mate write: anything
// outside the table is treated as an empty slot.
bool picInTable(int32_t pic) { return pic >= 0 && pic < BCSM_PIC_max; }

// Works because every context record begins with its header; a pointer to any other place in the
// record would be misread. Callers check for null first.
BcsmCtx_ *ctxOf(const BcsmEvent_ *e) { return static_cast<BcsmCtx_ *>(e->mCTXp); }

void traceHead(const BcsmEvent_ &e) {
  const BcsmCtx_ *c = ctxOf(&e);
  ULOG(APP, DEB0, "%s", "");
  ULOG(APP, DEB0, "%s", kRule);
  ULOG(APP, DEB0, "ctxId(0x%" PRIx64 ":%" PRIu64 ") %s %s Event(%s)", c->mCtxId, c->mCtxId,
       STR_B_bcsmPic(e.mPic), STR_B_bcsmDir(e.mDir), STR_BcmEvtId(e.mEvtId));
  ULOG(APP, DEB0, "%s", kRule);
}

}  // namespace

const char *STR_B_bcsmPic(B_bcsmPic pic) {
  // Indexed by PIC value, so the order must match the enumeration: index 10 is BCSM_PIC_T_Null.
  // The array takes its size from the list, so a new PIC without a name here compiles but is read
  // past the end.
  static const char *const kNames[] = {
      "BCSM_PIC_O_Null",          "BCSM_PIC_O_AuthAttempt",   "BCSM_PIC_O_EvaliFC",
      "BCSM_PIC_O_AnalyzeNumber", "BCSM_PIC_O_SelectRoute",   "BCSM_PIC_O_SendCall",
      "BCSM_PIC_O_Alerting",      "BCSM_PIC_O_Active",        "BCSM_PIC_O_Abandon",
      "BCSM_PIC_O_Disconnect",    "BCSM_PIC_T_Null",          "BCSM_PIC_T_AuthAttempt",
      "BCSM_PIC_T_EvaliFC",       "BCSM_PIC_T_AnalyzeNumber", "BCSM_PIC_T_SelectRoute",
      "BCSM_PIC_T_SendCall",      "BCSM_PIC_T_Alerting",      "BCSM_PIC_T_Active",
      "BCSM_PIC_T_Abandon",       "BCSM_PIC_T_Disconnect",    "BCSM_PIC_B_PlayAnn"};
  return picInTable(pic) ? kNames[pic] : "unknown B_bcsmPic";
}

const char *STR_B_bcsmType(B_bcsmType type) {
  static const char *const kNames[] = {"BCSM_TYPE_call",    "BCSM_TYPE_reg", "BCSM_TYPE_subs",
                                       "BCSM_TYPE_tr",      "BCSM_TYPE_opt", "BCSM_TYPE_pa",
                                       "BCSM_TYPE_restored"};
  return type >= 0 && type < BCSM_TYPE_max ? kNames[type] : "unknown B_bcsmType";
}

// The zeroed event has a null mCTXp, which makes the mProcPic calls return at once until mSetEvent
// has loaded a context.
BcmBcsm::BcmBcsm() : mBcsmType(BCSM_TYPE_call), mBcsmPicFuncTbl(nullptr) {
  memset(&mEvent, 0, sizeof(mEvent));
}

Boolean BcmBcsm::mInit(B_bcsmType type, const BcsmPicFunc *table) {
  if (table == nullptr) return uFalse;
  mBcsmType = type;
  // Only the pointer is kept, so the table must outlive the engine.
  mBcsmPicFuncTbl = table;
  return uTrue;
}

Boolean BcmBcsm::mSetEvent(void *pCTX, uint64_t evtId, BcmEvtInfo_ *pInfo) {
  if (pCTX == nullptr) return uFalse;
  mEvent.mCTXp = pCTX;
  // The PIC is not loaded here: mProcPic takes it from the context or from its argument.
  mEvent.mDir = static_cast<BcsmCtx_ *>(pCTX)->mBcsmDir;
  mEvent.mEvtId = evtId;
  mEvent.mEvtInfo = pInfo;
  return uTrue;
}

// Example: an event finds the context in BCSM_PIC_O_Null (0) and its function calls mProcNext with
// BCSM_PIC_O_AuthAttempt (1). The result is now RES_basicTransition, so slot 1 runs with the same
// event. If that function consumes the mark with mIsBasicTransition and moves no further, the
// result is RES_sigWait and the loop ends.
void BcmBcsm::mLoop() {
  for (;;) {
    // Looked up afresh on each pass, because the function just run may have moved mPic.
    BcsmPicFunc fn = picInTable(mEvent.mPic) ? mBcsmPicFuncTbl[mEvent.mPic] : nullptr;
    if (fn == nullptr) {
      const BcsmCtx_ *c = ctxOf(&mEvent);
      ULOG(APP, DEB0, "Not Exist Pic Function: ctxId(0x%" PRIx64 ":%" PRIu64 "),pic(%s)", c->mCtxId,
           c->mCtxId, STR_B_bcsmPic(mEvent.mPic));
      // Clears a transition mark that led to an empty slot; the context keeps that PIC.
      mEvent.mPicResult = RES_sigWait;
      return;
    }
    fn(&mEvent);
    // A function entered by transition must consume the mark or it is run again for the same PIC.
    if (mEvent.mPicResult == RES_sigWait) return;
  }
}

void BcmBcsm::mProcPic() {
  if (mEvent.mCTXp == nullptr) return;
  const BcsmCtx_ *c = ctxOf(&mEvent);
  // Set before the loop so that the first function sees an ordinary event, not an entry by
  // transition.
  mEvent.mPicResult = RES_sigWait;
  mEvent.mDir = c->mBcsmDir;
  mEvent.mPic = c->mBcsmPic;
  traceHead(mEvent);
  mLoop();
}

void BcmBcsm::mProcPic(B_bcsmDir dir, B_bcsmPic pic) {
  if (mEvent.mCTXp == nullptr) return;
  BcsmCtx_ *c = ctxOf(&mEvent);
  // Checked before anything is written, so a refused move leaves context and event as they were
  // and no function runs.
  if (!picInTable(pic) || dir < BCSM_DIR_originate || dir >= BCSM_DIR_max) {
    ULOG(APP, MIN, "<%s> : ctxId(0x%" PRIx64 ":%" PRIu64 ") invalid pic(%d) dir(%d). dropped",
         "BcmBcsm::mProcPic", c->mCtxId, c->mCtxId, static_cast<int>(pic), static_cast<int>(dir));
    return;
  }
  mEvent.mDir = dir;
  mEvent.mPic = pic;
  // Must come before the context's PIC is overwritten below. From 5 to 8 gives mPicPrev 5 and a
  // transition; from 5 to 5 the event is handled as an ordinary one, even if the direction
  // changes.
  if (pic == c->mBcsmPic) {
    mEvent.mPicResult = RES_sigWait;
  } else {
    mEvent.mPicPrev = c->mBcsmPic;
    mEvent.mPicResult = RES_basicTransition;
  }
  c->mBcsmPic = pic;
  c->mBcsmDir = dir;
  ULOG(APP, DEB0, "%s", "");
  ULOG(APP, DEB0, "%s", kRule);
  ULOG(APP, DEB0, "ctxId(0x%" PRIx64 ":%" PRIu64 ") %s(prev:%s) %s Event(%s)", c->mCtxId, c->mCtxId,
       STR_B_bcsmPic(pic), STR_B_bcsmPic(mEvent.mPicPrev), STR_B_bcsmDir(dir),
       STR_BcmEvtId(mEvent.mEvtId));
  ULOG(APP, DEB0, "%s", kRule);
  mLoop();
}

// Unlike mProcPic, it neither reads the context's PIC nor resets mPicResult; the event must
// already hold both.
void BcmBcsm::mHandleEvent() {
  if (mEvent.mCTXp == nullptr || mBcsmPicFuncTbl == nullptr) return;
  mLoop();
}

Boolean BcmBcsm::mProcNext(BcsmEvent_ *pEvt, B_bcsmPic pic) {
  if (pEvt == nullptr || pEvt->mCTXp == nullptr) return uFalse;
  BcsmCtx_ *c = ctxOf(pEvt);
  if (!picInTable(pic)) {
    ULOG(APP, MIN, "<%s> : ctxId(0x%" PRIx64 ":%" PRIu64 ") invalid pic(%d). stays in %s",
         "BcmBcsm::mProcNext", c->mCtxId, c->mCtxId, static_cast<int>(pic),
         STR_B_bcsmPic(pEvt->mPic));
    // The event is untouched, so unless an earlier call marked a transition the loop ends and the
    // context waits where it is.
    return uFalse;
  }
  // Taken from the event, so after two calls in one function, say 5 to 8 and then 9, mPicPrev is 8
  // although the function of 8 never ran.
  B_bcsmPic old = pEvt->mPic;
  pEvt->mPicPrev = old;
  pEvt->mPic = pic;
  pEvt->mPicResult = RES_basicTransition;
  c->mBcsmPic = pic;
  ULOG(APP, DEB0, "%s", "");
  ULOG(APP, DEB0, "%s", kRule);
  ULOG(APP, DEB0, "ctxId(0x%" PRIx64 ":%" PRIu64 ") Transition %s -> %s %s Event(%s)", c->mCtxId,
       c->mCtxId, STR_B_bcsmPic(old), STR_B_bcsmPic(pic), STR_B_bcsmDir(pEvt->mDir),
       STR_BcmEvtId(pEvt->mEvtId));
  ULOG(APP, DEB0, "%s", kRule);
  return uTrue;
}

Boolean BcmBcsm::mIsBasicTransition(BcsmEvent_ *pEvt) {
  if (pEvt == nullptr || pEvt->mPicResult != RES_basicTransition) return uFalse;
  // Consuming the mark lets the loop stop after this function, unless it calls mProcNext
  // afterwards.
  pEvt->mPicResult = RES_sigWait;
  return uTrue;
}

Boolean bcmBcsmInitCtx(BcsmCtx_ *pCTX, B_bcsmDir dir, B_bcsmPic pic) {
  if (pCTX == nullptr) return uFalse;
  pCTX->mBcsmDir = dir;
  pCTX->mBcsmPic = pic;
  return uTrue;
}

// ---- timers

const char *STR_B_bcsmTimer(uint32_t timer) {
  // The parameter is unsigned, so a negative kind becomes a huge value and the one upper check
  // covers both ends.
  static const char *const kNames[] = {"BCSM_TIMER_Unspecfied", "BCSM_TIMER_CxQeury",
                                       "BCSM_TIMER_NrcQeury",   "BCSM_TIMER_RxQuery",
                                       "BCSM_TIMER_Terminated", "BCSM_TIMER_IpscQuery",
                                       "BCSM_TIMER_SeqFork",    "BCSM_TIMER_AlgQeury"};
  return timer < BCSM_TIMER_max ? kNames[timer] : "unknown B_bcsmTimer";
}

BkTTmMsec64 BcmBcsm::sGetInterval(uint32_t timer) {
  switch (timer) {
    case BCSM_TIMER_RxQuery:
      return 3000;
    case BCSM_TIMER_Terminated:
      return 1000;
    case BCSM_TIMER_SeqFork: {
      const DidUror *u = DidUror::sInstance;
      // The configured value is in seconds: 3 gives 3000 ms.
      return u != nullptr ? static_cast<BkTTmMsec64>(u->mSeqForkIntv) * 1000 : 0;
    }
    default:
      return 5000;
  }
}

Boolean bcmBcsmSetTimer(BcsmCtx_ *pCTX, B_bcsmTimer timer, BkTTmHandle handle, BkTTmMsec64 intv) {
  const char *fn = "bcmBcsmSetTimer";
  if (pCTX == nullptr) {
    ULOG(APP, MIN, "<%s> : pCTX is NULL", fn);
    return uFalse;
  }
  if (pCTX->mTimerId != 0) {
    // The name logged is that of the new timer; the context keeps only the id of the running one,
    // not its kind.
    ULOG(APP, MIN, "<%s> : ctxId(0x%" PRIx64 ":%" PRIu64 ") have timer(%u) %s. try cancel", fn,
         pCTX->mCtxId, pCTX->mCtxId, pCTX->mTimerId, STR_B_bcsmTimer(timer));
    bkTTmCancel(pCTX->mTimerId);
  }
  pCTX->mTimerId = 0;
  if (intv == 0) intv = BcmBcsm::sGetInterval(static_cast<uint32_t>(timer));
  // The kind travels as a four-byte argument, the size bcmBcsmTimerHandler insists on. The context
  // goes along as user pointer, so it must stay in place until the timer expires or is cancelled.
  int32_t arg = timer;
  BkRtn rtn = bkTTmSet(intv, 1, handle != nullptr ? handle : bcmBcsmTimerHandler, pCTX,
                       &pCTX->mTimerId, &arg, sizeof(arg), TTM_100Msec, 0);
  if (rtn != bkRtn_SUCCESS) {
    pCTX->mTimerId = 0;
    ULOG(APP, MIN, "<%s> : ctxId(0x%" PRIx64 ":%" PRIu64 ") bkTTmSet(%u) fail. %s", fn,
         pCTX->mCtxId, pCTX->mCtxId, static_cast<unsigned>(intv), STR_B_bcsmTimer(timer));
    return uFalse;
  }
  ULOG(APP, DEB0, "<%s> : ctxId(0x%" PRIx64 ":%" PRIu64 ") %s set OK. interval(%u) timerID(%u)", fn,
       pCTX->mCtxId, pCTX->mCtxId, STR_B_bcsmTimer(timer), static_cast<unsigned>(intv),
       pCTX->mTimerId);
  return uTrue;
}

Boolean bcmBcsmCancelTimer(BcsmCtx_ *pCTX, B_bcsmTimer timer) {
  const char *fn = "bcmBcsmCancelTimer";
  if (pCTX == nullptr) {
    ULOG(APP, MIN, "<%s> : pCTX is NULL", fn);
    return uFalse;
  }
  // Whatever timer is running gets cancelled; the timer argument serves only the log. Having none
  // is a success too.
  if (pCTX->mTimerId != 0) {
    ULOG(APP, DEB0, "<%s> : ctxId(0x%" PRIx64 ":%" PRIu64 ") %s timer(%u) cleared", fn,
         pCTX->mCtxId, pCTX->mCtxId, STR_B_bcsmTimer(timer), pCTX->mTimerId);
    bkTTmCancel(pCTX->mTimerId);
  }
  pCTX->mTimerId = 0;
  return uTrue;
}

Boolean bcmBcsmInitTimer(BcsmCtx_ *pCTX) {
  if (pCTX == nullptr) {
    ULOG(APP, MIN, "<%s> : pCTX is NULL", "bcmBcsmInitTimer");
    return uFalse;
  }
  // A timer still running in this process would not be stopped; its expiry would then fail the id
  // check in bcmBcsmTimerHandler.
  pCTX->mTimerId = 0;
  return uTrue;
}

Boolean bcmBcsmTimerHandler(BkTTm *pTTm) {
  const char *fn = "bcmBcsmTimerHandler";
  if (pTTm == nullptr) return uFalse;
  if (pTTm->mArgSize != sizeof(int32_t) || pTTm->mArg == nullptr) {
    ULOG(APP, MIN, "<%s> : Invalid ArgSize(%u)...timer(%u)", fn,
         static_cast<unsigned>(pTTm->mArgSize), pTTm->mTmID);
    return uFalse;
  }
  uint32_t kind = 0;
  memcpy(&kind, pTTm->mArg, sizeof(kind));
  BcsmCtx_ *c = static_cast<BcsmCtx_ *>(pTTm->mUserPtr);
  if (c == nullptr) {
    ULOG(APP, MIN, "<%s> : Invalid UserPtr..  timer(%u)", fn, pTTm->mTmID);
    return uFalse;
  }
  // Drops an expiry that was already under way when its timer was cancelled or replaced: if timer
  // 7 gave way to 9, a late 7 must not act as 9 or clear its id.
  if (c->mTimerId != pTTm->mTmID) {
    ULOG(APP, MIN, "<%s> : ctxId(0x%" PRIx64 ":%" PRIu64 ") have timer(%u). but expired timer(%u)",
         fn, c->mCtxId, c->mCtxId, c->mTimerId, pTTm->mTmID);
    return uFalse;
  }
  ULOG(APP, DEB0, "<%s> : ctxId(0x%" PRIx64 ":%" PRIu64 ") %s timer(%u) expired", fn, c->mCtxId,
       c->mCtxId, STR_B_bcsmTimer(kind), pTTm->mTmID);
  // Cleared before the event runs, so a PIC function can set a new timer without cancelling the
  // expired one, and the new id is not wiped afterwards.
  c->mTimerId = 0;
  B_bcsmType type = bcmUtilGetBcsmType(c->mCtxId);
  DidUror *u = DidUror::sInstance;
  // Bits 60-62 can also hold 7, which names no type.
  BcmBcsm *eng = u != nullptr && type < BCSM_TYPE_max ? u->mBcsm[type] : nullptr;
  if (eng == nullptr) return uTrue;
  // Timer class in the upper 32 bits, kind in the lower: BCSM_TIMER_Terminated gives a lower half
  // of 4. There is no event info, so a PIC function must look at the class before using mEvtInfo.
  eng->mSetEvent(c, bcmEvtClass_Timer << 32 | kind, nullptr);
  eng->mProcPic();
  return uTrue;
}

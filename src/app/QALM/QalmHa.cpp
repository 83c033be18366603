// Switch-over of a virtual cluster, the application's side. Only the contexts of the given
// cluster whose id carries this process's instance are touched: the other instances of the
// block share the same tables. Records come from shared memory the mate wrote, so every count
// read from them is held to its array.
#include "app/QALM/QalmHa.h"

#include <sys/time.h>

#include <cstring>
#include <ctime>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "app/QALM/QalmCall.h"
#include "app/QALM/QalmCallBcsm.h"
#include "app/QALM/QalmEntry.h"
#include "app/QALM/QalmReg.h"
#include "app/QALM/QalmRegData.h"
#include "app/QALM/QalmSubs.h"
#include "app/QALM/QalmUtil.h"
#include "base/Util/ULog.h"
#include "cscf/Vuv/BcmUtil.h"
#include "cscf/Vuv/DidUror.h"
#include "base/Bk/BkClock.h"
#include "base/Bk/BkTTm.h"
#include "platform/Dbm/XdiShadowKeep.h"
#include "platform/Ha/HaShm.h"
#include "platform/Xdi/XdiAltibase.h"
#include "sip/SipCallMgr/SipCallApi.h"
#include "sip/SipCom/SipApi.h"
#include "sip/SipCom/SipMsgApi.h"
#include "sip/SipCom/SipUtil.h"
#include "sip/SipHa/SipHaApi.h"
#include "sip/SipRegCore/SipRegCore.h"
#include "sip/SipRegCore/SipRegCtxMgr.h"
#include "sip/SipRegCore/SipRegDataMgr.h"
#include "sip/SipRegCore/SipRegStr.h"

namespace {

constexpr BcmBcsmId kQalmHaNoCtx = 0;
// The call BCSM's release order (no call-manager event has this number).
constexpr uint64_t kQalmHaReleaseCallEvt = 0x80000001aull;

BcmScscfCtxMgr *qalmHaStore() { return BcmScscfCtxMgr::sInstance; }
BcmSCallCtxMgr *qalmHaCallMgr() {
  BcmScscfCtxMgr *s = qalmHaStore();
  return s == nullptr ? nullptr : s->mCallMgr;
}
BcmSRegCtxMgr *qalmHaRegMgr() {
  BcmScscfCtxMgr *s = qalmHaStore();
  return s == nullptr ? nullptr : s->mRegMgr;
}
BcmSSubsCtxMgr *qalmHaSubsMgr() {
  BcmScscfCtxMgr *s = qalmHaStore();
  return s == nullptr ? nullptr : s->mSubsMgr;
}

uint8_t qalmHaMyInstId() { return DidUror::sInstance == nullptr ? 0 : DidUror::sInstance->mInstID; }

bool qalmHaIsMine(BcmBcsmId id, uint8_t instId) {
  return id != kQalmHaNoCtx && bcmUtilGetInstId(id) == instId;
}

unsigned long qalmHaUl(uint64_t v) { return static_cast<unsigned long>(v); }

uint64_t qalmHaMix(uint64_t x) {
  x += 0x9e3779b97f4a7c15ull;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
  return x ^ (x >> 31);
}

uint32_t qalmHaIfcCnt(const BcmSCallCTX *c) {
  return c->mIFCSet.mLegCnt < BCM_MAX_IFC_LEG ? c->mIFCSet.mLegCnt : BCM_MAX_IFC_LEG;
}
uint32_t qalmHaSubsCnt(const BcmSSubsCTX *c) {
  return c->mSubsCnt < BCM_MAX_SUBS_PER_CTX ? c->mSubsCnt : BCM_MAX_SUBS_PER_CTX;
}

bool qalmHaIsStable(B_bcsmPic pic) { return pic == BCSM_PIC_O_Active || pic == BCSM_PIC_T_Active; }

int qalmHaPuidLen(const char *puid, size_t size) { return static_cast<int>(strnlen(puid, size)); }

// Each walk takes the contexts first: a release frees slots and hash entries under the walk.
std::vector<BcmSCallCTX *> qalmHaCalls(BcmSCallCtxMgr *mgr, uint8_t clustId, uint8_t instId) {
  std::vector<BcmSCallCTX *> out;
  if (mgr->mRewind(clustId) != uTrue) return out;
  BcmSCallCTX *c = nullptr;
  int32_t uid = 0;
  while (mgr->mNext(clustId, &c, &uid, nullptr) == uTrue)
    if (qalmHaIsMine(c->mBcsm.mCtxId, instId)) out.push_back(c);
  return out;
}

std::vector<BcmSRegCTX *> qalmHaRegs(BcmSRegCtxMgr *mgr, uint8_t clustId, uint8_t instId) {
  std::vector<BcmSRegCTX *> out;
  if (mgr->mRewind(clustId) != uTrue) return out;
  BcmSRegCTX *c = nullptr;
  int32_t uid = 0;
  while (mgr->mNext(clustId, &c, &uid, nullptr) == uTrue)
    if (qalmHaIsMine(c->mBcsm.mCtxId, instId)) out.push_back(c);
  return out;
}

std::vector<BcmSSubsCTX *> qalmHaSubs(BcmSSubsCtxMgr *mgr, uint8_t clustId, uint8_t instId) {
  std::vector<BcmSSubsCTX *> out;
  if (mgr->mRewind(clustId, nullptr, 0) != uTrue) return out;
  BcmSSubsCTX *c = nullptr;
  while (mgr->mNext(clustId, nullptr, nullptr, &c, nullptr, nullptr) == uTrue && c != nullptr)
    if (qalmHaIsMine(c->mCtxId, instId)) out.push_back(c);
  return out;
}

void qalmHaCallHold(uint8_t clustId) {
  BcmSCallCtxMgr *mgr = qalmHaCallMgr();
  ULOG(APP, MAJ, "@@@ QALM_CALL_CTX_MGR->mGetHoldEleNum(%u)=%u", clustId,
       mgr == nullptr ? 0u : mgr->mGetHoldEleNum(clustId));
}
void qalmHaRegHold(uint8_t clustId) {
  BcmSRegCtxMgr *mgr = qalmHaRegMgr();
  ULOG(APP, MAJ, "@@@ QALM_REG_CTX_MGR->mGetHoldEleNum(%u)=%u", clustId,
       mgr == nullptr ? 0u : mgr->mGetHoldEleNum(clustId));
}
void qalmHaSubsHold(uint8_t clustId) {
  BcmSSubsCtxMgr *mgr = qalmHaSubsMgr();
  ULOG(APP, MAJ, "@@@ QALM_SUBS_CTX_MGR->mGetHoldEleNum(%u)=%u", clustId,
       mgr == nullptr ? 0u : mgr->mGetHoldEleNum(clustId));
}

void qalmHaLogCall(const char *fn, const BcmSCallCTX *c) {
  ULOG(APP, DEB0, "<%s> : %s %s", fn, STR_BcmBcsmId(c->mBcsm.mCtxId),
       STR_B_bcsmPic(c->mBcsm.mBcsmPic));
}
void qalmHaLogReg(const char *fn, const BcmSRegCTX *c) {
  ULOG(APP, DEB0, "<%s> : %s PUID(%.*s) %s", fn, STR_BcmBcsmId(c->mBcsm.mCtxId),
       qalmHaPuidLen(c->mPUID, sizeof(c->mPUID)), c->mPUID, STR_SipRegBindState(c->mState));
}
void qalmHaLogSubs(const char *fn, const BcmSSubsCTX *c) {
  ULOG(APP, DEB0, "<%s> : %s PUID(%.*s)", fn, STR_BcmBcsmId(c->mCtxId),
       qalmHaPuidLen(c->mPUID, sizeof(c->mPUID)), c->mPUID);
}

// The call goes through the disconnect point of its direction, which signals the release on
// its legs and ends the context; a call without a cause gets the temporary failure.
void qalmHaReleaseWithProtocol(const char *fn, BcmSCallCTX *c) {
  bcmSetQ850Cause(c, CS_TEMPORARY_FAILURE, causeLoc1_localSys, uFalse);
  DidUror *u = DidUror::sInstance;
  BcmBcsm *engine = u == nullptr ? nullptr : u->mBcsm[BCSM_TYPE_call];
  if (engine == nullptr) {
    // Without the call engine nothing can signal: the context goes on its own.
    ULOG(APP, MIN, "<%s> : %s no call BCSM. release with only resource", fn,
         STR_BcmBcsmId(c->mBcsm.mCtxId));
    qalmCallReleaseCTX(c);
    return;
  }
  const B_bcsmDir dir = c->mBcsm.mBcsmDir;
  if (engine->mSetEvent(c, kQalmHaReleaseCallEvt, nullptr) == uTrue)
    engine->mProcPic(dir,
                     dir == BCSM_DIR_terminate ? BCSM_PIC_T_Disconnect : BCSM_PIC_O_Disconnect);
}

// A call of the mate's taken over here: its INVITE transactions went with the process that held
// them, so a 2xx to them (the answer to a call released here while it rang, a fork's answer
// crossing a CANCEL) comes to none. Only such a call makes a stray 2xx worth an ACK and a BYE
// (sipDlgEndStray2XX), once, its context id read again from this node's Record-Route entry.
void qalmHaLostCall(const BcmSCallCTX *c) {
  DidUror *u = DidUror::sInstance;
  if (u == nullptr || u->mSipEntity == nullptr) return;
  const SipRtn rc = sipTrsStrayLost(u->mSipEntity, c->mBcsm.mCtxId);
  if (rc != sipRtn_OK)
    ULOG(APP, MIN, "<qalmHaLostCall> : %s sipTrsStrayLost fail. err(%u:%s)",
         STR_BcmBcsmId(c->mBcsm.mCtxId), static_cast<unsigned>(rc), STR_SipRtn(rc));
}

bool qalmHaIsAbandoned(B_bcsmPic pic) {
  return pic == BCSM_PIC_O_Abandon || pic == BCSM_PIC_T_Abandon;
}

// An abandoned call waits for its branches' 487s to write its CANCEL record (a 2xx could still
// answer it). A switch-over ends that wait: the INVITE transactions stay with the process that
// held them, so no 2xx can answer it here, and the record is written as the call goes, once,
// by the host that releases it.
void qalmHaAbandonRecord(const char *fn, BcmSCallCTX *c) {
  if (!qalmHaIsAbandoned(c->mBcsm.mBcsmPic)) return;
  ULOG(APP, DEB0, "<%s> : %s abandoned: its CANCEL record written", fn,
       STR_BcmBcsmId(c->mBcsm.mCtxId));
  qalmCallRelCancelRecord(fn, c);
}

bool qalmHaIsReleasing(B_bcsmPic pic) {
  return pic == BCSM_PIC_O_Abandon || pic == BCSM_PIC_O_Disconnect || pic == BCSM_PIC_T_Abandon ||
         pic == BCSM_PIC_T_Disconnect;
}

// A call of the mate's that this host releases as it takes over: no answer, CANCEL, BYE or timer
// of it reaches here any more, so the record closing its ATTEMPT is written as it goes, once. An
// abandoned call keeps its own cause; a call being ended had its record as that end began; any
// other was released by the take-over: an answered one writes its STOP, the rest their CANCEL.
void qalmHaTakeOverRecord(const char *fn, BcmSCallCTX *c) {
  const B_bcsmPic pic = c->mBcsm.mBcsmPic;
  if (qalmHaIsAbandoned(pic)) {
    qalmHaAbandonRecord(fn, c);
    return;
  }
  if (qalmHaIsReleasing(pic)) return;
  bcmSetQ850Cause(c, CS_TEMPORARY_FAILURE, causeLoc1_localSys, uTrue);
  timeval &rel = c->mCallTime.time[sipCallTimeId_Release];
  if (rel.tv_sec == 0 && rel.tv_usec == 0) qalmUtilSetCurrTime(&rel);
  if (!qalmHaIsStable(pic)) {
    qalmCallRelCancelRecord(fn, c);
    return;
  }
  ULOG(APP, DEB3, "<%s> : send CDR[STOP]", fn);
  qalmCallSendCDR(c, CallTicketType_STOP, 0);
}

bool qalmHaAnswered(SipCallId call) {
  SipCallState st = sipCallState_Null;
  return call != 0 && sipCallGetState(call, &st) == sipRtn_OK && st == sipCallState_Confirmed;
}

// A call being ended whose leg is still answered: this node owes that leg its BYE (the caller's
// BYE could not be passed on, or the BYE is being tried again). Such a call passes to the mate
// with its end step, as the rest of its state does, for the mate to send or try the BYE again.
bool qalmHaOwesBye(const BcmSCallCTX *c) {
  const B_bcsmPic pic = c->mBcsm.mBcsmPic;
  if (pic != BCSM_PIC_O_Disconnect && pic != BCSM_PIC_T_Disconnect) return false;
  if (qalmHaAnswered(c->mLegID[LEG_TYPE_orig]) || qalmHaAnswered(c->mLegID[LEG_TYPE_term]))
    return true;
  for (uint32_t i = 0; i < qalmHaIfcCnt(c); i++)
    if (qalmHaAnswered(c->mIFCSet.mLegs[i].mLegID[LEG_TYPE_orig]) ||
        qalmHaAnswered(c->mIFCSet.mLegs[i].mLegID[LEG_TYPE_term]))
      return true;
  const uint32_t forks =
      c->mForkSet.mLegCnt < BCM_MAX_FORK_LEG ? c->mForkSet.mLegCnt : BCM_MAX_FORK_LEG;
  for (uint32_t i = 0; i < forks; i++)
    if (qalmHaAnswered(c->mForkSet.mLegs[i].mLegID)) return true;
  return false;
}

// ---- active to standby

void unloadCallCtx(uint8_t clustId, uint8_t instId) {
  static const char fn[] = "unloadCallCtx";
  BcmSCallCtxMgr *mgr = qalmHaCallMgr();
  if (mgr == nullptr || mgr->mGetHoldEleNum(clustId) == 0) return;
  uint32_t all = 0, stable = 0, unstable = 0;
  for (BcmSCallCTX *c : qalmHaCalls(mgr, clustId, instId)) {
    ++all;
    qalmHaLogCall(fn, c);
    bcmBcsmCancelTimer(&c->mBcsm, BCSM_TIMER_Unspecfied);
    // With the caller's CANCEL still kept for its fields.
    qalmHaAbandonRecord(fn, c);
    if (c->mSaveMsg != 0) {
      sipMsgDelete(c->mSaveMsg);
      ULOG(APP, DEB3, "<%s> : %s msgI(%lx) deleted", fn, STR_BcmBcsmId(c->mBcsm.mCtxId),
           qalmHaUl(c->mSaveMsg));
      c->mSaveMsg = 0;
    }
    const B_bcsmPic pic = c->mBcsm.mBcsmPic;
    // A call kept here is the mate's from now on and ends there, never through qalmCallTermCTX.
    if (qalmHaIsStable(pic)) {
      ++stable;
      qalmUtilForgetArrivedReqUri(c->mBcsm.mCtxId);
      continue;
    }
    ++unstable;
    if (qalmHaOwesBye(c)) {
      ULOG(APP, DEB0, "<%s> : %s owes a BYE: left to the mate", fn, STR_BcmBcsmId(c->mBcsm.mCtxId));
      qalmUtilForgetArrivedReqUri(c->mBcsm.mCtxId);
      continue;
    }
    if (qalmHaIsReleasing(pic)) {
      ULOG(APP, DEB0, "<%s> : %s try to release with only resource", fn,
           STR_BcmBcsmId(c->mBcsm.mCtxId));
      qalmCallReleaseCTX(c);
    } else {
      ULOG(APP, DEB0, "<%s> : %s try to release with protocol  ", fn,
           STR_BcmBcsmId(c->mBcsm.mCtxId));
      qalmHaReleaseWithProtocol(fn, c);
    }
  }
  ULOG(APP, MAJ,
       "@@@ CALLs:%u (STABLE CALLs:%u UNSTABLE CALLs:%u) unloaded. (clustId:%u instId:%u)", all,
       stable, unstable, clustId, instId);
  qalmHaCallHold(clustId);
}

// Registered counts as REG, Deregistered as UNREG, every other state as unstable.
struct QalmHaBindCount {
  uint32_t mReg = 0;
  uint32_t mUnreg = 0;
  uint32_t mUnstable = 0;
  void add(SipRegBindState s) {
    if (s == sipRegBindState_Registered)
      ++mReg;
    else if (s == sipRegBindState_Deregistered)
      ++mUnreg;
    else
      ++mUnstable;
  }
  uint32_t all() const { return mReg + mUnreg + mUnstable; }
};

void qalmHaLogBindings(const QalmHaBindCount &n, const char *what, uint8_t clustId,
                       uint8_t instId) {
  ULOG(APP, MAJ,
       "@@@ BINDINGs:%u (STABLE BINDINGs:REG(%u) UNREG(%u) UNSTABLE BINDINGs:%u) %s. "
       "(clustId:%u instId:%u)",
       n.all(), n.mReg, n.mUnreg, n.mUnstable, what, clustId, instId);
}

void unloadBindCtx(uint8_t clustId, uint8_t instId) {
  static const char fn[] = "unloadBindCtx";
  BcmSRegCtxMgr *mgr = qalmHaRegMgr();
  if (mgr == nullptr || mgr->mGetHoldEleNum(clustId) == 0) return;
  QalmHaBindCount n;
  std::vector<SipRegBindId> held;  // registered: each must have its row
  for (BcmSRegCTX *c : qalmHaRegs(mgr, clustId, instId)) {
    qalmHaLogReg(fn, c);
    qalmRegCancelTimer(c, BCSM_TIMER_Unspecfied);
    n.add(c->mState);
  }
  qalmHaLogBindings(n, "unloaded", clustId, instId);
  qalmHaRegHold(clustId);
}

void unloadSubsCtx(uint8_t clustId) {
  if (qalmHaSubsMgr() != nullptr) qalmHaSubsHold(clustId);
}

// ---- standby to active

void qalmHaSetLogged(const char *fn, uint32_t *word, uint32_t bit, const char *name) {
  *word |= bit;
  ULOG(APP, DEB3, "<%s> : %s is set. flag(%x)", fn, name, *word);
}

void loadCallCtx(uint8_t clustId, uint8_t instId) {
  static const char fn[] = "loadCallCtx";
  BcmSCallCtxMgr *mgr = qalmHaCallMgr();
  if (mgr == nullptr) return;
  if (mgr->mRebuild(clustId) != uTrue) {
    ULOG(APP, MIN, "FAIL QALM_CALL_CTX_MGR->mRebuild(clustId:%u) err(%s)", clustId,
         errorData.string);
    return;
  }
  if (mgr->mGetHoldEleNum(clustId) == 0) return;
  uint32_t all = 0, stable = 0;
  for (BcmSCallCTX *c : qalmHaCalls(mgr, clustId, instId)) {
    ++all;
    qalmHaLogCall(fn, c);
    BcmSCallFlags f;
    f.value = 0;
    f.mNeedSyncWithCall_orig = 1;
    qalmHaSetLogged(fn, &c->mFlags.value, f.value, "mNeedSyncWithCall_orig");
    f.value = 0;
    f.mNeedSyncWithCall_term = 1;
    qalmHaSetLogged(fn, &c->mFlags.value, f.value, "mNeedSyncWithCall_term");
    const uint32_t legs = qalmHaIfcCnt(c);
    for (uint32_t i = 0; i < legs; i++) {
      BcmIFCLegFlags g;
      g.value = 0;
      g.mNeedSyncWithCall_orig = 1;
      qalmHaSetLogged(fn, &c->mIFCSet.mLegs[i].mFlags.value, g.value, "mNeedSyncWithCall_orig");
      g.value = 0;
      g.mNeedSyncWithCall_term = 1;
      qalmHaSetLogged(fn, &c->mIFCSet.mLegs[i].mFlags.value, g.value, "mNeedSyncWithCall_term");
    }
    // The saved message and the timer were the mate's.
    c->mSaveMsg = 0;
    bcmBcsmInitTimer(&c->mBcsm);
    if (qalmHaIsStable(c->mBcsm.mBcsmPic)) ++stable;
  }
  ULOG(APP, MAJ, "@@@ CALLs:%u (STABLE CALLs:%u UNSTABLE CALLs:%u) LOADED. (clustId:%u instId:%u)",
       all, stable, all - stable, clustId, instId);
  qalmHaCallHold(clustId);
}

// ---- the take-over window: the bindings read again until their rows stop changing

// A cluster just taken over. The dead host's DBRM may still commit what reached it before the
// host went, in any order with this host's reads: the rows are read again, a page of the loop
// at a time, until reads have found them unchanged for kWindowQuietMs (a quiet period longer
// than DBRM's wait for a busy database, whatever a read of a large table takes), kWindowMaxMs
// after the first read at most, checked at every page, whatever the reads do (fail, hang, keep
// changing). Meanwhile new bindings
// are refused, this host's row writes of the cluster are held in the row queue, and a row found
// in a slot this host holds with another binding is the dead host's later one. A take-over whose
// first read failed (the server silent) tries it again with a growing wait first.
struct QalmHaLateLoad {
  bool mPending = false;
  uint8_t mInstId = 0;
  uint32_t mTries = 0;   // of the first read, when the take-over's own failed
  uint32_t mWaitMs = 0;  // before the next try
  unsigned int mTimerId = 0;
  // The timer that could not be set before the first read succeeded: its wait, set again at
  // the next tick (0: none owed), and the tries that failed.
  uint32_t mOwedMs = 0;
  uint32_t mOwedTries = 0;
  uint32_t mReads = 0;   // reads that succeeded, the take-over's own included
  int64_t mFirstMs = 0;  // monotonic moment of the first read that succeeded
  uint32_t mQuiet = 0;   // reads in a row that found the rows as the one before
  int64_t mQuietFromMs = 0;  // end of the last read that changed (or failed)
  int64_t mReadFromMs = 0;   // start of the read under way
  uint64_t mDigest = 0;  // of the rows of the last read that succeeded
  uint64_t mReading = 0;  // of the rows of the read under way
  uint32_t mPass = 0;     // reads begun, the take-over's own included
  int32_t mPageAfter = -1;     // the row id the read under way goes on past; -1: none under way
  int mPassRestored = 0;       // bindings the read under way put into service or ended
  // Bindings ended here meanwhile, with when each was made: a row of the same id made later is
  // another binding given the same slot (and id) by the mate.
  std::unordered_map<SipRegBindId, timeval> mEnded;
  // The row each reading found in a slot, and the read that last found it: a later reading that
  // finds another one there, or none, found the dead host's later change.
  struct SlotRow {
    QalmHaSlotSeen mRow;
    uint32_t mPass;
  };
  std::unordered_map<uint32_t, SlotRow> mSeen;
  // The rows of bindings that gave way to a later duplicate, by slot, as a reading found each:
  // deleted once the window ends, unless the slot then holds another row or binding.
  std::unordered_map<uint32_t, QalmHaSlotSeen> mGaveWay;
  // Bindings of the segments without a row whose row the take-over wrote again (held with the
  // rest), less those whose held write was dropped since; counted in one line as they go.
  std::unordered_set<SipRegBindId> mRewritten;
  uint32_t mRewrittenDropped = 0;
  // Bindings whose row this host wrote for a change of its own (a refresh here) in the window:
  // later than anything of the dead host's. Kept until the binding ends, whatever becomes of
  // the write (given up as the queue filled, confirmed): a count of held requests would forget.
  std::unordered_set<SipRegBindId> mChangedHere;
};
QalmHaLateLoad sLateLoad[256];

constexpr uint32_t kLateLoadFirstMs = 1000;
constexpr uint32_t kLateLoadMaxMs = 8000;
// After a connect, the rows are read at the next tick: each tick waits on the database once.
constexpr uint32_t kLateLoadReadMs = 100;
// Between two reads of the window.
constexpr uint32_t kWindowReadMs = 1000;
// Rows a step of a read takes: one page, in row id order; the next page at the next tick. A
// step waits on the database at most DB_CALL_TIMEOUT and serves at most this many rows.
constexpr uint32_t kWindowPageRows = 500;
uint32_t sWindowPageRows = kWindowPageRows;
// How long the reads must have found nothing changed before the window ends: past DBRM's 3 s
// wait for a busy database before it answers and past a commit of its backlog on a loaded
// database, so that a DBRM still writing is seen writing. Time, not a count of reads (a read of
// a large table takes seconds of its own), counted from the end of the last read that changed
// (or failed) to the start of a read that found the rows as they were: every page was then
// seen unchanged for at least that long, whenever within the reads it was read.
constexpr int64_t kWindowQuietMs = 10000;
// The window's ceiling after its first read, whatever the reads do (rows that never stop
// changing, a database that stops answering): 90 s, less than the row queue keeps a request
// before it gives it up, so that the dead host's DBRM has given up what it still had by then.
constexpr int64_t kWindowMaxMs = 90000;

int64_t qalmHaNowMs() {
  timespec ts{0, 0};
  bkClockGetTime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

Boolean qalmHaLateLoadTry(BkTTm *tm);

void qalmHaWindowClose(uint8_t clustId);
void qalmHaWindowEnd(uint8_t clustId);

void qalmHaLateLoadSchedule(uint8_t clustId, uint32_t waitMs) {
  QalmHaLateLoad &l = sLateLoad[clustId];
  uint8_t arg = clustId;
  const BkRtn rc = bkTTmSet(waitMs, 1, qalmHaLateLoadTry, nullptr, &l.mTimerId, &arg, sizeof(arg),
                            TTM_100Msec, 0);
  if (rc == bkRtn_SUCCESS) {
    if (l.mOwedTries > 0)
      ULOG(APP, MAJ, "<%s> : timer of (clustId:%u instId:%u) set again after %u failed tries",
           "qalmHaLateLoad", clustId, l.mInstId, l.mOwedTries);
    l.mOwedMs = 0;
    l.mOwedTries = 0;
    return;
  }
  l.mTimerId = 0;
  if (l.mReads == 0) {
    // Nothing loaded yet: serving now would answer every user as unknown and give the slots of
    // rows still to come to new bindings. The window stays and the timer is set again at the
    // next tick; the line is the first failure's.
    if (l.mOwedTries++ == 0)
      ULOG(APP, CRIT,
           "<%s> : bkTTmSet(%u) fail. err(%u:%s): rows of (clustId:%u instId:%u) not loaded: new "
           "bindings answered 503, timer set again each second",
           "qalmHaLateLoad", waitMs, static_cast<unsigned>(rc), bkUtilRtn2Str(rc), clustId,
           l.mInstId);
    l.mOwedMs = waitMs;
    return;
  }
  // Without a timer nothing would read the rows again nor end the window: it ends now rather
  // than refuse new bindings for good (those read are served), and the line says so.
  ULOG(APP, CRIT,
       "<%s> : bkTTmSet(%u) fail. err(%u:%s): rows of (clustId:%u instId:%u) not read again: new "
       "bindings served, row writes let go",
       "qalmHaLateLoad", waitMs, static_cast<unsigned>(rc), bkUtilRtn2Str(rc), clustId,
       l.mInstId);
  qalmHaWindowEnd(clustId);
}

// The wait grows after each failed try, up to its bound.
void qalmHaLateLoadBackOff(uint8_t clustId) {
  QalmHaLateLoad &l = sLateLoad[clustId];
  l.mWaitMs = l.mWaitMs == 0 ? kLateLoadFirstMs
                             : (l.mWaitMs * 2 < kLateLoadMaxMs ? l.mWaitMs * 2 : kLateLoadMaxMs);
  qalmHaLateLoadSchedule(clustId, l.mWaitMs);
}

// Opens the window before the take-over's own load: what that load writes is held too, and the
// rows it reads are the first reading.
void qalmHaWindowOpen(uint8_t clustId, uint8_t instId) {
  QalmHaLateLoad &l = sLateLoad[clustId];
  if (l.mTimerId != 0) bkTTmCancel(l.mTimerId);
  l = QalmHaLateLoad();
  l.mPending = true;
  l.mPass = 1;
  l.mInstId = instId;
  xdiShadowKeepHold(clustId, true);
}

void qalmHaWindowClose(uint8_t clustId) {
  QalmHaLateLoad &l = sLateLoad[clustId];
  if (!l.mRewritten.empty() || l.mRewrittenDropped != 0)
    ULOG(APP, MAJ,
         "<%s> : %zu binding without a row in the database written again, %u not (it ended "
         "before its row went) (clustId:%u instId:%u)",
         "qalmHaLateLoad", l.mRewritten.size(), l.mRewrittenDropped, clustId, l.mInstId);
  l = QalmHaLateLoad();
  // What was held goes now, in order.
  xdiShadowKeepHold(clustId, false);
}

// The window ends and the cluster is served: the rows duplicates left behind go too, each
// through the row queue after what was held, where the slot still has that row and no binding
// (a later row of the dead host's there, or a binding served from it, is not touched).
void qalmHaWindowEnd(uint8_t clustId) {
  QalmHaLateLoad &l = sLateLoad[clustId];
  const uint8_t instId = l.mInstId;
  std::vector<SipRegBindId> rows;
  SipRegCtxMgr *reg = sipRegCtxMgr();
  for (const auto &g : l.mGaveWay) {
    const auto seen = l.mSeen.find(g.first);
    if (seen == l.mSeen.end() || seen->second.mRow.mBindId != g.second.mBindId ||
        !timercmp(&seen->second.mRow.mMade, &g.second.mMade, ==))
      continue;
    SipRegBindCtx *held = nullptr;
    if (reg == nullptr || reg->mBindShmUId == nullptr ||
        (reg->mBindShmUId->mFind(clustId, static_cast<int32_t>(g.first), &held, nullptr) ==
             uTrue &&
         held != nullptr && held->bindId != 0))
      continue;
    rows.push_back(g.second.mBindId);
  }
  qalmHaWindowClose(clustId);
  uint32_t deleted = 0;
  for (SipRegBindId id : rows) deleted += qalmRegDataDeleteBindTbl(id) == uTrue ? 1 : 0;
  if (!rows.empty())
    ULOG(APP, MAJ,
         "<%s> : %u row of bindings that gave way to a later duplicate deleted, %u not "
         "(clustId:%u instId:%u)",
         "qalmHaLateLoad", deleted, static_cast<unsigned>(rows.size()) - deleted, clustId,
         instId);
}

// The take-over's own read succeeded: the next reads follow.
void qalmHaWindowLoaded(uint8_t clustId) {
  QalmHaLateLoad &l = sLateLoad[clustId];
  l.mReads = 1;
  l.mFirstMs = qalmHaNowMs();
  l.mQuietFromMs = l.mFirstMs;
  l.mDigest = l.mReading;
  l.mWaitMs = kWindowReadMs;
  ULOG(APP, MAJ,
       "<%s> : rows of (clustId:%u instId:%u) read again until unchanged for %u s (%u s at "
       "most): new registrations answered 503 and row writes held until then",
       "loadBindCtx", clustId, l.mInstId, static_cast<unsigned>(kWindowQuietMs / 1000),
       static_cast<unsigned>(kWindowMaxMs / 1000));
  qalmHaLateLoadSchedule(clustId, l.mWaitMs);
}

void qalmHaLateLoadStart(uint8_t clustId) {
  QalmHaLateLoad &l = sLateLoad[clustId];
  ULOG(APP, CRIT,
       "<%s> : bindings of (clustId:%u instId:%u) not read from DB: loaded when it answers, new "
       "registrations answered 503 until then",
       "loadBindCtx", clustId, l.mInstId);
  qalmHaLateLoadBackOff(clustId);
}

void qalmHaLateLoadStop(uint8_t clustId) {
  QalmHaLateLoad &l = sLateLoad[clustId];
  if (!l.mPending) return;
  if (l.mTimerId != 0) bkTTmCancel(l.mTimerId);
  ULOG(APP, MAJ, "<%s> : load of (clustId:%u instId:%u) from DB given up: cluster not active",
       "qalmHaLateLoad", clustId, l.mInstId);
  qalmHaWindowClose(clustId);
}

// The window's ceiling passed (counted from its first read that succeeded): it ends, with its
// line. Checked between reads and at every page of a read.
bool qalmHaWindowPastCeiling(uint8_t clustId) {
  QalmHaLateLoad &l = sLateLoad[clustId];
  if (l.mReads == 0 || qalmHaNowMs() - l.mFirstMs < kWindowMaxMs) return false;
  ULOG(APP, MAJ,
       "<%s> : read %u from DB: rows still changing or not read at the window's end (%u s): new "
       "bindings served, row writes let go (clustId:%u instId:%u)",
       "qalmHaLateLoad", l.mReads, static_cast<unsigned>(kWindowMaxMs / 1000), clustId,
       l.mInstId);
  qalmHaWindowEnd(clustId);
  qalmHaRegHold(clustId);
  return true;
}

// The next read of the window a second on, unless the window's ceiling has passed.
void qalmHaWindowNext(uint8_t clustId) {
  if (qalmHaWindowPastCeiling(clustId)) return;
  QalmHaLateLoad &l = sLateLoad[clustId];
  l.mWaitMs = kWindowReadMs;
  qalmHaLateLoadSchedule(clustId, l.mWaitMs);
}

// One try: a connect when the connection is down (its rows at the next tick), else the rows.
// Each waits on the database at most its call timeout.
Boolean qalmHaLateLoadTry(BkTTm *tm) {
  static const char fn[] = "qalmHaLateLoad";
  if (tm == nullptr || tm->mArg == nullptr || tm->mArgSize != sizeof(uint8_t)) return uFalse;
  uint8_t clustId = 0;
  memcpy(&clustId, tm->mArg, sizeof(clustId));
  QalmHaLateLoad &l = sLateLoad[clustId];
  if (!l.mPending || l.mTimerId != tm->mTmID) return uFalse;
  l.mTimerId = 0;
  if (l.mPageAfter < 0 && l.mReads == 0) ++l.mTries;
  if (gXdiConn.mGetDbConnName() == nullptr) {
    l.mPageAfter = -1;
    if (xdiAltibaseReconnect(uFalse) == xdiRtn_SUCCESS) {
      qalmHaLateLoadSchedule(clustId, kLateLoadReadMs);
      return uFalse;
    }
    // The other database host for the next try, as a connect that retries does.
    uint16_t idx = 0;
    xdiGetDbHostIdx(&idx);
    xdiChgDbHost(idx == 0 ? 1 : 0);
    if (l.mReads == 0)
      qalmHaLateLoadBackOff(clustId);
    else
      qalmHaWindowNext(clustId);
    return uFalse;
  }
  QalmRegDataMgr *data = g_QalmVar == nullptr ? nullptr : g_QalmVar->mRegDataMgr;
  int restored = 0;
  if (l.mPageAfter < 0) {
    l.mReading = 0;
    l.mPassRestored = 0;
    l.mReadFromMs = qalmHaNowMs();
    ++l.mPass;
  }
  int32_t last = l.mPageAfter;
  bool end = false;
  if (data == nullptr || data->mRestoreBindCtx(clustId, l.mInstId, l.mPageAfter, sWindowPageRows,
                                               &restored, &last, &end) != uTrue) {
    // The read starts again from its first page.
    l.mPageAfter = -1;
    if (l.mReads == 0) {
      ULOG(APP, MIN, "<%s> : LoadBindCtx(%u,%u) fail: try %u, next in %u ms", fn, clustId,
           l.mInstId, l.mTries, l.mWaitMs * 2 < kLateLoadMaxMs ? l.mWaitMs * 2 : kLateLoadMaxMs);
      qalmHaLateLoadBackOff(clustId);
    } else {
      // A read of the window that failed tells nothing: the quiet period starts again.
      ULOG(APP, MIN, "<%s> : read %u of (clustId:%u instId:%u) from DB fail: next in %u ms", fn,
           l.mReads + 1, clustId, l.mInstId, l.mWaitMs);
      l.mQuiet = 0;
      l.mQuietFromMs = qalmHaNowMs();
      qalmHaWindowNext(clustId);
    }
    return uFalse;
  }
  l.mPassRestored += restored;
  if (!end) {
    // The next page at the next tick: no step waits on the database for more than one page.
    l.mPageAfter = last;
    if (!qalmHaWindowPastCeiling(clustId)) qalmHaLateLoadSchedule(clustId, kLateLoadReadMs);
    return uFalse;
  }
  l.mPageAfter = -1;
  restored = l.mPassRestored;
  const int64_t now = qalmHaNowMs();
  if (++l.mReads == 1) l.mFirstMs = now;
  const bool changed = l.mReads == 1 || restored > 0 || l.mReading != l.mDigest;
  l.mDigest = l.mReading;
  if (l.mReads == 1) {
    ULOG(APP, CRIT, "<%s> : %d binding loaded from DB at try %u (clustId:%u instId:%u)", fn,
         restored, l.mTries, clustId, l.mInstId);
  } else if (restored > 0) {
    ULOG(APP, CRIT, "<%s> : %d binding more loaded from DB at read %u (clustId:%u instId:%u)", fn,
         restored, l.mReads, clustId, l.mInstId);
  }
  if (changed) {
    l.mQuiet = 0;
    l.mQuietFromMs = now;
  } else {
    ++l.mQuiet;
  }
  if (changed || l.mReadFromMs - l.mQuietFromMs < kWindowQuietMs) {
    // A slot whose row is still to come must not go to a new binding: read again first.
    qalmHaWindowNext(clustId);
    return uFalse;
  }
  const unsigned quietSec = static_cast<unsigned>((l.mReadFromMs - l.mQuietFromMs) / 1000);
  ULOG(APP, MAJ,
       "<%s> : read %u from DB: rows unchanged for %u s (%u reads): new bindings served, row "
       "writes let go (clustId:%u instId:%u)",
       fn, l.mReads, quietSec, l.mQuiet, clustId, l.mInstId);
  qalmHaWindowEnd(clustId);
  qalmHaRegHold(clustId);
  return uFalse;
}

// takeOver: a standby becomes active, so the dead mate's DBRM may still be committing its rows;
// a start from an empty table (no mate was active with these rows in flight) serves once its
// read succeeds. Segments that hold registered bindings always open the window.
void loadBindCtx(uint8_t clustId, uint8_t instId, bool takeOver) {
  static const char fn[] = "loadBindCtx";
  BcmSRegCtxMgr *mgr = qalmHaRegMgr();
  if (mgr == nullptr) return;
  if (mgr->mRebuild(clustId) != uTrue) {
    ULOG(APP, MIN, "FAIL QALM_REG_CTX_MGR->mRebuild(clustId:%u) err(%s)", clustId,
         errorData.string);
    return;
  }
  QalmHaBindCount n;
  std::vector<SipRegBindId> held;  // registered: each must have its row
  for (BcmSRegCTX *c : qalmHaRegs(mgr, clustId, instId)) {
    qalmHaLogReg(fn, c);
    BcmSRegFlags f;
    f.value = 0;
    f.mNeedSyncWithBindId = 1;
    qalmHaSetLogged(fn, &c->mFlags.value, f.value, "mNeedSyncWithBindId");
    c->mFlags.mReReg = 0;
    ULOG(APP, DEB3, "<%s> : %s is cleared. flag(%x)", fn, "mReReg", c->mFlags.value);
    // The saved REGISTER, the timer, a REGISTER waiting for its answer and a third-party run
    // were the mate's: a run id left here could name a run of this process.
    c->mMsgId = 0;
    c->mTimerId = 0;
    c->mFlags.value &= ~kQalmRegFlagWaitRsp;
    c->m3rdRegID = 0;
    n.add(c->mState);
    if (c->mState == sipRegBindState_Registered && c->mBindId != 0) held.push_back(c->mBindId);
  }
  QalmRegDataMgr *data = g_QalmVar == nullptr ? nullptr : g_QalmVar->mRegDataMgr;
  if (n.mReg > 0) {
    qalmHaLogBindings(n, "LOADED", clustId, instId);
    // The mate's last changes may not have reached these segments before it went: a row in a
    // slot they lack, or hold with another binding, is taken (the rows only move forward; no
    // clock is compared). And a binding they hold whose slot has no row (the mate went before
    // its DBRM applied it) gets its row again: the database is the copy a later start loads.
    int pushed = 0;
    std::vector<SipRegBindId> written;
    qalmHaWindowOpen(clustId, instId);
    if (data == nullptr ||
        data->mCompleteBindCtx(clustId, instId, &pushed, &held, &written) != uTrue) {
      ULOG(APP, MIN, "<%s> : CompleteBindCtx(%u,%u) fail", fn, clustId, instId);
      if (data != nullptr)
        qalmHaLateLoadStart(clustId);
      else
        qalmHaWindowClose(clustId);
    } else {
      // Their writes are held with the rest: the line is written when they go, counting those
      // that went (at once too, should the window end at this first read).
      sLateLoad[clustId].mRewritten.insert(written.begin(), written.end());
      if (pushed > 0)
        ULOG(APP, MAJ,
             "<%s> : %d binding taken from the database (its slot empty or another binding's "
             "in the segments) (clustId:%u instId:%u)",
             fn, pushed, clustId, instId);
      // Segments that hold bindings are the mate's whatever the old status says: a restart
      // while the mate died (UNKNOWN to ACTIVE) is a take-over too, its DBRM may still commit.
      qalmHaWindowLoaded(clustId);
    }
  } else {
    // Nothing registered survived in shared memory: the database has the last copy.
    ULOG(APP, CRIT, "<%s> : Load binding data from DB", fn);
    qalmHaWindowOpen(clustId, instId);
    if (data == nullptr || data->mLoadBindCtx(clustId, instId) != uTrue) {
      ULOG(APP, MIN, "<%s> : LoadBindCtx(%u,%u) fail", fn, clustId, instId);
      // Serving as if the database were empty would lose every binding it holds.
      if (data != nullptr)
        qalmHaLateLoadStart(clustId);
      else
        qalmHaWindowClose(clustId);
    } else if (takeOver) {
      qalmHaWindowLoaded(clustId);
    } else {
      qalmHaWindowEnd(clustId);
    }
  }
  qalmHaRegHold(clustId);
}

void qalmHaLogSubsCount(uint32_t loaded, uint32_t removed, uint8_t clustId, uint8_t instId) {
  ULOG(APP, MAJ, "@@@ SUBSINGs:%u LOADED. UNSTABLE SUBSINGs:%u REMOVED. (clustId:%u instId:%u)",
       loaded, removed, clustId, instId);
}

void loadSubsCtx(uint8_t clustId, uint8_t instId) {
  static const char fn[] = "loadSubsCtx";
  BcmSSubsCtxMgr *mgr = qalmHaSubsMgr();
  if (mgr == nullptr) return;
  if (mgr->mRebuild(clustId) != uTrue) {
    ULOG(APP, MIN, "FAIL QALM_SUBS_CTX_MGR->mRebuild(clustId:%u) err(%s)", clustId,
         errorData.string);
    return;
  }
  if (mgr->mGetHoldEleNum(clustId) == 0) return;
  uint32_t loaded = 0;
  for (BcmSSubsCTX *c : qalmHaSubs(mgr, clustId, instId)) {
    ++loaded;
    qalmHaLogSubs(fn, c);
    const uint32_t n = qalmHaSubsCnt(c);
    for (uint32_t i = 0; i < n; i++) {
      BcmScscfSubsFlags f;
      f.value = 0;
      f.mNeedSyncWithSubsId = 1;
      qalmHaSetLogged(fn, &c->mSubs[i].mFlags.value, f.value, "mNeedSyncWithSubsId");
    }
  }
  qalmHaLogSubsCount(loaded, 0, clustId, instId);
  qalmHaSubsHold(clustId);
}

// One leg of a restored call: not reported by the call manager (the mark is still there) makes
// the call broken and the leg forgotten; reported but its 2xx not acknowledged makes it
// unanswered.
void qalmHaCheckLeg(const char *fn, const uint32_t *flags, uint32_t bit, SipCallId *leg,
                    bool *broken, bool *unanswered) {
  if ((*flags & bit) != 0) {
    *leg = 0;
    *broken = true;
    return;
  }
  Boolean acked = uFalse;
  const SipRtn rc = sipCallIsAcked(*leg, &acked);
  if (rc != sipRtn_OK) {
    ULOG(APP, MIN, "<%s> : sipCallIsAcked(%lx) fail. err(%u:%s)", fn, qalmHaUl(*leg),
         static_cast<unsigned>(rc), STR_SipRtn(rc));
    *broken = true;
    return;
  }
  if (acked != uTrue) *unanswered = true;
}

void completeSyncBind(uint8_t clustId, uint8_t instId) {
  static const char fn[] = "completeSyncBind";
  BcmSRegCtxMgr *mgr = qalmHaRegMgr();
  if (mgr == nullptr || mgr->mGetHoldEleNum(clustId) == 0) return;
  QalmHaBindCount n;
  std::vector<SipRegBindId> held;  // registered: each must have its row
  for (BcmSRegCTX *c : qalmHaRegs(mgr, clustId, instId)) {
    qalmHaLogReg(fn, c);
    if (c->mFlags.mNeedSyncWithBindId) {
      // The registrar core does not hold the binding: leave it alone.
      c->mBindId = 0;
      qalmRegReleaseCTX(c);
      continue;
    }
    const SipRegBindState s = c->mState;
    n.add(s);
    if (s != sipRegBindState_Registered) qalmRegReleaseCTX(c);
  }
  qalmHaLogBindings(n, "unloaded", clustId, instId);
  qalmHaRegHold(clustId);
}

void completeSyncSubs(uint8_t clustId, uint8_t instId) {
  static const char fn[] = "completeSyncSubs";
  BcmSSubsCtxMgr *mgr = qalmHaSubsMgr();
  if (mgr == nullptr || mgr->mGetHoldEleNum(clustId) == 0) return;
  uint32_t loaded = 0, removed = 0;
  for (BcmSSubsCTX *c : qalmHaSubs(mgr, clustId, instId)) {
    qalmHaLogSubs(fn, c);
    // Unconfirmed subscriptions go; the others move down in their order.
    const uint32_t n = qalmHaSubsCnt(c);
    uint32_t kept = 0;
    for (uint32_t i = 0; i < n; i++) {
      if (c->mSubs[i].mFlags.mNeedSyncWithSubsId) continue;
      if (kept != i) c->mSubs[kept] = c->mSubs[i];
      ++kept;
    }
    for (uint32_t i = kept; i < n; i++) memset(&c->mSubs[i], 0, sizeof(c->mSubs[i]));
    c->mSubsCnt = kept;
    if (kept > 0) {
      ++loaded;
    } else {
      ++removed;
      qalmSubsReleaseCTX(c);
    }
  }
  qalmHaLogSubsCount(loaded, removed, clustId, instId);
  qalmHaSubsHold(clustId);
}

BcmClustInfo *qalmHaClustInfo(const char *fn, uint8_t clustId) {
  DidUror *u = DidUror::sInstance;
  BcmClustInfo *ci = u == nullptr ? nullptr : u->mGetClustInfo(clustId);
  if (ci == nullptr) ULOG(APP, MIN, "<%s> : I have no clustInfo(%u)", fn, clustId);
  return ci;
}

// The cluster a switch-over names; null when there is no status, no cluster, or the cluster is
// already in one of the two states of the move's target (named by target).
BcmClustInfo *qalmHaSwitchClust(const char *fn, const HaEventStatus *status, HaStatus s1,
                                HaStatus s2, const char *target, uint8_t *clustId) {
  if (status == nullptr) {
    ULOG(APP, DEB2, "%s is NULL", "status");
    return nullptr;
  }
  *clustId = static_cast<uint8_t>(status->mVClustID);
  BcmClustInfo *ci = qalmHaClustInfo(fn, *clustId);
  if (ci == nullptr) return nullptr;
  if (ci->mHaStatus == s1 || ci->mHaStatus == s2) {
    ULOG(APP, INFO, "HA STATUS ALREADY %s (clustId:%u)", target, *clustId);
    return nullptr;
  }
  return ci;
}

}  // namespace

void qalmHaAct2Sby(HaEventStatus *status) {
  static const char fn[] = "qalmHaAct2Sby";
  uint8_t clustId = 0;
  if (qalmHaSwitchClust(fn, status, haStatus_STANDBY, haStatus_SBY_ALONE, "STANDBY", &clustId) ==
      nullptr)
    return;
  const uint8_t instId = qalmHaMyInstId();
  qalmHaLateLoadStop(clustId);
  unloadCallCtx(clustId, instId);
  unloadBindCtx(clustId, instId);
  unloadSubsCtx(clustId);
  const SipRtn rc = sipHaSetStandby(clustId);
  if (rc != sipRtn_OK)
    ULOG(APP, MIN, "<%s> : sipHaSetStandby(%u) fail. err(%u:%s)", fn, clustId,
         static_cast<unsigned>(rc), STR_SipRtn(rc));
}

void qalmHaSby2Act(HaEventStatus *status) {
  static const char fn[] = "qalmHaSby2Act";
  uint8_t clustId = 0;
  if (qalmHaSwitchClust(fn, status, haStatus_ACTIVE, haStatus_ACT_ALONE, "ACTIVE", &clustId) ==
      nullptr)
    return;
  const uint8_t instId = qalmHaMyInstId();
  loadCallCtx(clustId, instId);
  loadBindCtx(clustId, instId,
              status->mOldStatus == haStatus_STANDBY || status->mOldStatus == haStatus_SBY_ALONE);
  loadSubsCtx(clustId, instId);
  // The managers report what they hold before this returns; the callbacks clear the marks.
  const SipRtn rc = sipHaSetActive(clustId);
  if (rc != sipRtn_OK)
    ULOG(APP, MIN, "<%s> : sipHaSetActive(%u) fail. err(%u:%s)", fn, clustId,
         static_cast<unsigned>(rc), STR_SipRtn(rc));
  completeSyncCall(clustId, instId);
  completeSyncBind(clustId, instId);
  completeSyncSubs(clustId, instId);
}

Boolean completeSyncCall(uint8_t clustId, uint8_t instId) {
  static const char fn[] = "completeSyncCall";
  BcmSCallCtxMgr *mgr = qalmHaCallMgr();
  if (mgr == nullptr) return uFalse;
  if (mgr->mGetHoldEleNum(clustId) == 0) return uTrue;
  uint32_t kept = 0, released = 0, ending = 0;
  for (BcmSCallCTX *c : qalmHaCalls(mgr, clustId, instId)) {
    qalmHaLogCall(fn, c);
    qalmHaLostCall(c);
    bool broken = false, unanswered = false;
    BcmSCallFlags of, tf;
    of.value = tf.value = 0;
    of.mNeedSyncWithCall_orig = 1;
    tf.mNeedSyncWithCall_term = 1;
    qalmHaCheckLeg(fn, &c->mFlags.value, of.value, &c->mLegID[LEG_TYPE_orig], &broken, &unanswered);
    qalmHaCheckLeg(fn, &c->mFlags.value, tf.value, &c->mLegID[LEG_TYPE_term], &broken, &unanswered);
    const uint32_t legs = qalmHaIfcCnt(c);
    for (uint32_t i = 0; i < legs; i++) {
      BcmIFCLeg &l = c->mIFCSet.mLegs[i];
      BcmIFCLegFlags og, tg;
      og.value = tg.value = 0;
      og.mNeedSyncWithCall_orig = 1;
      tg.mNeedSyncWithCall_term = 1;
      qalmHaCheckLeg(fn, &l.mFlags.value, og.value, &l.mLegID[LEG_TYPE_orig], &broken, &unanswered);
      qalmHaCheckLeg(fn, &l.mFlags.value, tg.value, &l.mLegID[LEG_TYPE_term], &broken, &unanswered);
    }
    if (qalmHaOwesBye(c)) {
      // The mate's end step goes on here at the next step: the BYE sent, or tried again within
      // the retry the mate had left.
      ++ending;
      if (bcmBcsmSetTimer(&c->mBcsm, BCSM_TIMER_Terminated, nullptr, kQalmCallNextStepMs) == uTrue)
        continue;
      ULOG(APP, MIN, "<%s> : %s bcmBcsmSetTimer(%s) fail: its BYE not sent", fn,
           STR_BcmBcsmId(c->mBcsm.mCtxId), "BCSM_TIMER_Terminated");
      --ending;
    }
    if (broken || !qalmHaIsStable(c->mBcsm.mBcsmPic)) {
      ++released;
      // The caller's CANCEL went with the mate: the record carries the call's own fields.
      qalmHaTakeOverRecord(fn, c);
      qalmCallReleaseCTX(c);
    } else if (unanswered) {
      ++released;
      ULOG(APP, DEB0, "<%s> : %s try to release with protocol  ", fn,
           STR_BcmBcsmId(c->mBcsm.mCtxId));
      qalmHaReleaseWithProtocol(fn, c);
    } else {
      ++kept;
    }
  }
  ULOG(APP, MAJ, "@@@ CALLs(%u) LOADING COMPLETED. RELEASED CALLs(%u) (clustId:%u instId:%u)", kept,
       released, clustId, instId);
  if (ending > 0)
    ULOG(APP, MAJ, "@@@ CALLs(%u) owing a BYE ended here (clustId:%u instId:%u)", ending, clustId,
         instId);
  qalmHaCallHold(clustId);
  return uTrue;
}

void qalmHaRegBindRecover(SipRegBindId bindId, SipRegBindEvt bindEvt) {
  static const char fn[] = "qalmHaRegBindRecover";
  (void)bindEvt;
  void *value = nullptr;
  SipRtn rc = sipRegGetUserPtr(bindId, &value);
  if (rc != sipRtn_OK) {
    ULOG(APP, MIN, "<%s> sipRegGetUserPtr(%lx:%lu) fail. err(%u:%s)", fn, qalmHaUl(bindId),
         qalmHaUl(bindId), static_cast<unsigned>(rc), STR_SipRtn(rc));
    sipRegRemoveBinding(bindId);
    return;
  }
  SipRegBindState state = static_cast<SipRegBindState>(0);
  if (sipRegGetBindingState(bindId, &state) != sipRtn_OK) state = static_cast<SipRegBindState>(0);
  if (value == nullptr) {
    ULOG(APP, MIN, "<%s> :Invalid bind(%lx) state(%s)", fn, qalmHaUl(bindId),
         STR_SipRegBindState(state));
    sipRegRemoveBinding(bindId);
    return;
  }
  const uint64_t regId = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(value));
  BcmSRegCTX *pCTX = qalmRegFindCTX(regId, uFalse, uTrue);
  if (pCTX != nullptr && pCTX->mState == state) {
    const BcmBcsmId ctxId = pCTX->mBcsm.mCtxId;
    ULOG(APP, DEB3, "<%s> : RegID(%lx) BindId(%lx) BindId(%lx) NeedSync", fn, qalmHaUl(ctxId),
         qalmHaUl(pCTX->mBindId), qalmHaUl(bindId));
    rc = sipRegSetUserPtr(bindId, reinterpret_cast<void *>(static_cast<uintptr_t>(ctxId)));
    if (rc != sipRtn_OK) {
      ULOG(APP, MIN, "<%s> : RegID(%lx) BindId(%lx) sipRegSetUserPtr(%lu) fail, err(%u:%s)", fn,
           qalmHaUl(ctxId), qalmHaUl(bindId), qalmHaUl(ctxId), static_cast<unsigned>(rc),
           STR_SipRtn(rc));
      sipRegRemoveBinding(bindId);
      return;
    }
    pCTX->mFlags.mNeedSyncWithBindId = 0;
    ULOG(APP, DEB3, "<%s> : %s is cleared. flag(%x)", fn, "mNeedSyncWithBindId",
         pCTX->mFlags.value);
    return;
  }
  if (state == sipRegBindState_Registered) {
    BcmSRegCTX *fresh = qalmRegAssignNew4Recover(bindId);
    if (fresh == nullptr) {
      ULOG(APP, MIN, "<%s> : qalmRegAssignNew(%lx) fail", fn, qalmHaUl(bindId));
      sipRegRemoveBinding(bindId);
      return;
    }
    ULOG(APP, DEB3, "<%s> : RegID(%lx) BindId(%lx) BindId(%lx) Recover OK", fn,
         qalmHaUl(fresh->mBcsm.mCtxId), qalmHaUl(fresh->mBindId), qalmHaUl(bindId));
    return;
  }
  ULOG(APP, MIN, "<%s> :Invalid bind(%lx) state(%s)", fn, qalmHaUl(bindId),
       STR_SipRegBindState(state));
  sipRegRemoveBinding(bindId);
}

void qalmHaBindEnded(SipRegBindId bindId, const timeval &made) {
  QalmHaLateLoad &l = sLateLoad[sipRegGetClustId(bindId)];
  if (!l.mPending) return;
  l.mEnded[bindId] = made;
  // Its id may come back with the mate's later binding of the slot, which did not change here.
  l.mChangedHere.erase(bindId);
}

bool qalmHaBindEndedHere(uint8_t clustId, SipRegBindId bindId, const timeval &made) {
  // The row queue tells of a delete made before the load began; the list of one it gave up.
  const auto &ended = sLateLoad[clustId].mEnded;
  const auto it = ended.find(bindId);
  if (it != ended.end()) return !timercmp(&made, &it->second, >);
  return xdiShadowKeepDeleteWaits(bindId);
}

QalmHaSlotSeen qalmHaSlotRowSeen(uint8_t clustId, uint32_t slot, SipRegBindId bindId,
                                 const timeval &made, uint64_t image) {
  QalmHaLateLoad &l = sLateLoad[clustId];
  if (!l.mPending) return QalmHaSlotSeen();
  // The reading's digest: the same rows give the same sum whatever order they come in.
  uint64_t h = qalmHaMix(slot) ^ qalmHaMix(bindId + 0x51);
  h = qalmHaMix(h ^ qalmHaMix(static_cast<uint64_t>(made.tv_sec) << 20 ^
                              static_cast<uint64_t>(made.tv_usec)));
  l.mReading += qalmHaMix(h ^ image);
  QalmHaSlotSeen now;
  now.mSeen = true;
  now.mBindId = bindId;
  now.mMade = made;
  now.mImage = image;
  QalmHaLateLoad::SlotRow &at = l.mSeen[slot];
  const QalmHaSlotSeen was = at.mRow;
  at = QalmHaLateLoad::SlotRow{now, l.mPass};
  return was;
}

std::vector<std::pair<uint32_t, QalmHaSlotSeen>> qalmHaSlotRowsGone(uint8_t clustId) {
  QalmHaLateLoad &l = sLateLoad[clustId];
  std::vector<std::pair<uint32_t, QalmHaSlotSeen>> gone;
  for (auto it = l.mSeen.begin(); it != l.mSeen.end();) {
    if (it->second.mPass == l.mPass) {
      ++it;
      continue;
    }
    gone.emplace_back(it->first, it->second.mRow);
    it = l.mSeen.erase(it);
  }
  return gone;
}

void qalmHaBindGaveWay(uint8_t clustId, SipRegBindId bindId, const timeval &made, bool fromRows) {
  QalmHaLateLoad &l = sLateLoad[clustId];
  const uint32_t slot = sipRegBindIdSlot(bindId);
  if (!l.mPending) {
    // No dead host's DBRM writes the cluster's rows any more: the row goes at once.
    if (fromRows) qalmRegDataDeleteBindTbl(bindId);
    return;
  }
  // What this host wrote of it was held (a segments' binding without a row written again):
  // none of it goes.
  qalmHaDropHeld(clustId, bindId);
  // Only the row a reading found in its slot is its own; one the segments alone held has none.
  const auto seen = l.mSeen.find(slot);
  if (seen == l.mSeen.end() || seen->second.mRow.mBindId != bindId ||
      !timercmp(&seen->second.mRow.mMade, &made, ==))
    return;
  l.mGaveWay[slot] = seen->second.mRow;
}

bool qalmHaRowGaveWay(uint8_t clustId, uint32_t slot, SipRegBindId bindId, const timeval &made,
                      uint64_t image) {
  const QalmHaLateLoad &l = sLateLoad[clustId];
  const auto it = l.mGaveWay.find(slot);
  return l.mPending && it != l.mGaveWay.end() && it->second.mBindId == bindId &&
         timercmp(&it->second.mMade, &made, ==) && it->second.mImage == image;
}

bool qalmHaSlotEndedHere(uint8_t clustId, uint32_t slot) {
  bool waits = false;
  for (const auto &e : sLateLoad[clustId].mEnded) {
    if (sipRegBindIdSlot(e.first) != slot) continue;
    // Held, never sent: it goes no more. One already sent may still land over the row.
    qalmHaDropHeld(clustId, e.first);
    waits = waits || xdiShadowKeepDeleteWaits(e.first);
  }
  return waits;
}

size_t qalmHaDropHeld(uint8_t clustId, SipRegBindId bindId) {
  const size_t dropped = xdiShadowKeepDropHeld(bindId);
  QalmHaLateLoad &l = sLateLoad[clustId];
  if (dropped != 0 && l.mRewritten.erase(bindId) != 0) l.mRewrittenDropped++;
  // It ended: the mate's later binding may come back with its id.
  l.mChangedHere.erase(bindId);
  return dropped;
}

void qalmHaWroteHere(SipRegBindId bindId) {
  QalmHaLateLoad &l = sLateLoad[sipRegGetClustId(bindId)];
  if (l.mPending) l.mChangedHere.insert(bindId);
}

bool qalmHaChangedHere(uint8_t clustId, SipRegBindId bindId) {
  return sLateLoad[clustId].mChangedHere.count(bindId) != 0;
}

void qalmHaWindowTick() {
  for (unsigned c = 0; c < 256; c++) {
    const QalmHaLateLoad &l = sLateLoad[c];
    if (l.mPending && l.mOwedMs != 0 && l.mTimerId == 0)
      qalmHaLateLoadSchedule(static_cast<uint8_t>(c), l.mOwedMs);
  }
}

Boolean qalmHaBindLoadPending(uint8_t clustId, uint32_t *retryAfter) {
  const QalmHaLateLoad &l = sLateLoad[clustId];
  if (!l.mPending) return uFalse;
  // Past the next try, which may well be the one that loads.
  if (retryAfter != nullptr) *retryAfter = (l.mWaitMs + 999) / 1000 + 1;
  return uTrue;
}

void qalmHaWindowResetForTest() {
  for (unsigned c = 0; c < 256; c++) {
    QalmHaLateLoad &l = sLateLoad[c];
    if (l.mTimerId != 0) bkTTmCancel(l.mTimerId);
    if (l.mPending) qalmHaWindowClose(static_cast<uint8_t>(c));
  }
}

void qalmHaWindowOpenForTest(uint8_t clustId) { qalmHaWindowOpen(clustId, qalmHaMyInstId()); }

void qalmHaWindowPageRowsForTest(uint32_t rows) {
  sWindowPageRows = rows == 0 ? kWindowPageRows : rows;
}

#include "cscf/CscfCom/CcOvlc.h"

#include <cstring>
#include <new>

#include "base/Bk/BkClock.h"
#include "base/Sec/SecSipHash.h"
#include "base/Util/ULog.h"
#include "base/Util/UOutage.h"
#include "cscf/CscfCom/CcUtil.h"

T_ovldShm *g_ovldShm = nullptr;
T_OVLD_BCM *g_BCMOVLD = nullptr;
T_OVLD_LOCK *g_OVLDLOCK = nullptr;
int cps_ovld_flag = 0;
int regi_ovld_flag = 0;

T_ovldShm::T_ovldShm(BkWorld *pWorld, GssEntity *pGssEntity, Boolean isMaster)
    : T_GenShm(), mOVLD_BCM(nullptr), mOVLD_LOCK(nullptr) {
  InitEnv(pWorld, pGssEntity, isMaster);
}

T_ovldShm::~T_ovldShm() {
  delete mOVLD_BCM;
  delete mOVLD_LOCK;
}

size_t T_ovldShm::sSizeBcm(uint32_t p) {
  return T_OVLD_BCMShmUId::mGetRequiredSize(p, CC_OVLD_BCM_NUM);
}
size_t T_ovldShm::sSizeLock(uint32_t p) {
  return T_OVLD_LOCKShmUId::mGetRequiredSize(p, CC_OVLD_LOCK_NUM);
}

void T_ovldShm::mAddTables() {
  AddTable(sTblId(CC_TBL_OVLD_BCM), uFalse, CC_OVLD_BCM_NUM, sSizeBcm(mClustCnt));
  AddTable(sTblId(CC_TBL_OVLD_LOCK), uFalse, CC_OVLD_LOCK_NUM, sSizeLock(mClustCnt));
}

Boolean T_ovldShm::mInit_T_OVLD_BCMShmUId(uint32_t tbl_id, void **mPtr) {
  Boolean ok = mJoinUId(tbl_id, &mOVLD_BCM);
  if (mPtr != nullptr) *mPtr = mOVLD_BCM;
  return ok;
}

Boolean T_ovldShm::mInit_T_OVLD_LOCKShmUId(uint32_t tbl_id, void **mPtr) {
  Boolean ok = mJoinUId(tbl_id, &mOVLD_LOCK);
  if (mPtr != nullptr) *mPtr = mOVLD_LOCK;
  return ok;
}

Boolean T_ovldShm::mFindRecords(T_OVLD_BCM **bcm, T_OVLD_LOCK **lock) {
  static const char *fn = "ccInitOvldShm";
  const uint32_t vc = mFirstClust();
  T_OVLD_BCM *b = nullptr;
  if (mOVLD_BCM != nullptr && mOVLD_BCM->mFind(vc, CC_OVLD_ELE, &b, nullptr) != uTrue) {
    T_OVLD_BCM zero;
    memset(&zero, 0, sizeof(zero));
    b = mOVLD_BCM->mSet(vc, CC_OVLD_ELE, &zero, nullptr);
    // Another process may have made it between the look and the set.
    if (b == nullptr) mOVLD_BCM->mFind(vc, CC_OVLD_ELE, &b, nullptr);
  }
  T_OVLD_LOCK *l = nullptr;
  if (mOVLD_LOCK != nullptr && mOVLD_LOCK->mFind(vc, CC_OVLD_ELE, &l, nullptr) != uTrue) {
    T_OVLD_LOCK fresh;
    memset(&fresh, 0, sizeof(fresh));
    l = mOVLD_LOCK->mSet(vc, CC_OVLD_ELE, &fresh, nullptr);
    if (l != nullptr && l->used == 0) {
      // Only the process that made the element sets its mutex up, in place.
      l->used = 1;
      l->lock()->mInit();
    } else if (l == nullptr) {
      mOVLD_LOCK->mFind(vc, CC_OVLD_ELE, &l, nullptr);
    }
  }
  if (b == nullptr || l == nullptr) {
    ULOG(APP, CRIT, "<%s> element %d of the %s table unreachable. err(%s)", fn, CC_OVLD_ELE,
         b == nullptr ? "record" : "lock", errorData.string);
    return uFalse;
  }
  *bcm = b;
  *lock = l;
  return uTrue;
}

int ccInitOvldShm(BkWorld *pWorld, Boolean isMaster) {
  static const char *fn = "ccInitOvldShm";
  if (g_ovldShm != nullptr) {
    ULOG(APP, MIN, "<%s> : already attached", fn);
    return 0;
  }
  g_ovldShm = new (std::nothrow) T_ovldShm(pWorld, nullptr, isMaster);
  if (g_ovldShm == nullptr) return 0;
  g_ovldShm->SetKey(
      static_cast<key_t>(ccGetShmFromSysParam(CC_OVLD_SHMKEY_NAME, CC_OVLD_SHMKEY_DEF)));
  if (g_ovldShm->chkCluster("LCDH") != uTrue) {
    ULOG(APP, CRIT, "<%s> g_ovldShm->chkCluster(LCDH) fail", fn);
    return 0;
  }
  g_ovldShm->mAddTables();
  if (g_ovldShm->AttachShm() != uTrue) {
    ULOG(APP, CRIT, "<%s> g_ovldShm->AttachShm() fail", fn);
    return 0;
  }
  // A table that cannot be joined leaves its element unreachable below.
  g_ovldShm->mInit_T_OVLD_BCMShmUId(T_ovldShm::sTblId(CC_TBL_OVLD_BCM), nullptr);
  g_ovldShm->mInit_T_OVLD_LOCKShmUId(T_ovldShm::sTblId(CC_TBL_OVLD_LOCK), nullptr);
  T_OVLD_BCM *bcm = nullptr;
  T_OVLD_LOCK *lock = nullptr;
  if (g_ovldShm->mFindRecords(&bcm, &lock) != uTrue) return 0;
  g_BCMOVLD = bcm;
  g_OVLDLOCK = lock;
  ULOG(APP, CRIT, "<%s> Test g_BCMOVLD->mCPS = %d", fn, static_cast<int>(g_BCMOVLD->mCPS));
  return 1;
}

namespace {

bool noSegment(const char *fn) {
  if (g_ovldShm != nullptr && g_BCMOVLD != nullptr && g_OVLDLOCK != nullptr) return false;
  ULOG(APP, MAJ, "<%s> g_ovldShm is NULL", fn);
  return true;
}

// A lock that cannot be taken: nothing is counted and the request goes through.
bool lockFailed(const char *fn) {
  int rc = g_OVLDLOCK->lock()->mLock();
  if (rc == 0) return false;
  ULOG(APP, MAJ, "<%s> overload lock fail. err(%d)", fn, rc);
  return true;
}

void unlock() { g_OVLDLOCK->lock()->mUnlock(); }

int64_t nowSec() {
  timeval tv = {0, 0};
  bkClockGetTimeOfDay(&tv);
  return static_cast<int64_t>(tv.tv_sec);
}

int64_t nowMs() {
  timeval tv = {0, 0};
  bkClockGetTimeOfDay(&tv);
  return static_cast<int64_t>(tv.tv_sec) * 1000 + tv.tv_usec / 1000;
}

}  // namespace

namespace {
// Lines that would come with every INVITE: the first of a run is written, the others counted
// (UOutage).
UOutage sCheckOff(ulog::APP, ulog::MAJ, "<ccCpuGap_INVITE> OVLD CHECK OFF");
UOutage sCpuGap(ulog::APP, ulog::MAJ, "<ccCpuGap_INVITE> OVLD CPU gap");
}  // namespace

int ccCallGap_INVITE() {
  static const char *fn = "ccCallGap_INVITE";
  if (noSegment(fn)) return 1;
  T_OVLD_BCM *r = g_BCMOVLD;
  const uint32_t L = r->mmiCPS != 0 ? r->mmiCPS : r->mCPS;
  const int64_t T = nowSec();
  ULOG(APP, MIN, "<%s> OVERLOAD CHECK cps(%d), (if cps > 0 -> run) ", fn, static_cast<int>(L));
  if (lockFailed(fn)) return 1;
  int result = 1;
  if (L == 0) {
    r->secCallAttemptCount++;
    r->CallAttemptCount++;
    r->secCallPassCount++;
    r->CallPassCount++;
  } else {
    if (r->secCallAttemptCount == 1) {
      r->mOverloadCall_Flag = cps_ovld_flag != 0 ? uTrue : uFalse;
      cps_ovld_flag = 0;
    }
    if (r->mLastCallTime == 0) {
      r->mLastCallTime = T;
      r->secCallPassCount = 0;
      r->secCallAttemptCount = 0;
      r->peakCps = 0;
    }
    if (T != r->mLastCallTime) {
      if (r->secCallAttemptCount > r->peakCps) r->peakCps = r->secCallAttemptCount;
      r->secCallPassCount = 1;
      r->CallPassCount++;
      r->CallAttemptCount++;
      r->secCallAttemptCount = 1;
      r->mLastCallTime = T;
    } else {
      r->secCallAttemptCount++;
      r->CallAttemptCount++;
      if (r->secCallPassCount < L) {
        r->secCallPassCount++;
        r->CallPassCount++;
      } else {
        cps_ovld_flag = 1;
        ULOG(APP, MIN, "<%s> OVERLOAD INVITE succ = %d, attc =  %d cps_ovld_flag = %d", fn,
             static_cast<int>(r->secCallPassCount), static_cast<int>(r->secCallAttemptCount),
             cps_ovld_flag);
        result = 0;
      }
    }
  }
  ULOG(APP, MIN, "<%s> OVERLOAD CHECK (%d) alarm (%d) cps(%d) attc(%d) succ(%d)", fn,
       static_cast<int>(L), static_cast<int>(r->mOverloadCall_Flag), static_cast<int>(L),
       static_cast<int>(r->secCallAttemptCount), static_cast<int>(r->secCallPassCount));
  unlock();
  return result;
}

int ccCallGap_REGISTER() {
  static const char *fn = "ccCallGap_REGISTER";
  if (noSegment(fn)) return 1;
  T_OVLD_BCM *r = g_BCMOVLD;
  const uint32_t L = r->mmiRPS != 0 ? r->mmiRPS : r->mRPS;
  const int64_t T = nowSec();
  ULOG(APP, MIN, "<%s> OVERLOAD CHECK rps(%d), (if rps > 0 -> run)", fn, static_cast<int>(L));
  if (lockFailed(fn)) return 1;
  int result = 1;
  if (L == 0) {
    r->secRegisterAttemptCount++;
    r->RegisterAttemptCount++;
    r->secRegisterPassCount++;
    r->RegisterPassCount++;
  } else {
    if (r->secRegisterAttemptCount == 1) {
      r->mOverloadRegi_Flag = regi_ovld_flag != 0 ? uTrue : uFalse;
      regi_ovld_flag = 0;
    }
    if (r->mLastRegTime == 0) {
      r->mLastRegTime = T;
      r->secRegisterPassCount = 0;
      r->secRegisterAttemptCount = 0;
    }
    if (T != r->mLastRegTime) {
      r->secRegisterPassCount = 1;
      r->RegisterPassCount++;
      r->RegisterAttemptCount++;
      r->secRegisterAttemptCount = 1;
      r->mLastRegTime = T;
    } else {
      r->secRegisterAttemptCount++;
      r->RegisterAttemptCount++;
      if (r->secRegisterPassCount < L) {
        r->secRegisterPassCount++;
        r->RegisterPassCount++;
      } else {
        regi_ovld_flag = 1;
        ULOG(APP, MIN, "<%s> OVERLOAD REGISTER succ = %d, attc =  %d regi_ovld_flag = %d ", fn,
             static_cast<int>(r->secRegisterPassCount),
             static_cast<int>(r->secRegisterAttemptCount), regi_ovld_flag);
        result = 0;
      }
    }
  }
  ULOG(APP, MIN, "<%s> OVERLOAD CHECK (%d) alarm (%d)", fn, static_cast<int>(L),
       static_cast<int>(r->mOverloadRegi_Flag));
  unlock();
  return result;
}

int ccCpuGap_INVITE() {
  static const char *fn = "ccCpuGap_INVITE";
  if (noSegment(fn)) return 1;
  T_OVLD_BCM *r = g_BCMOVLD;
  const uint32_t L = r->mmiCPS != 0 ? r->mmiCPS : r->mCPS;
  ULOG(APP, MIN, "<%s> OVERLOAD CHECK cps(%d), (if cps > 0 -> run)", fn, static_cast<int>(L));
  const uint32_t grade = r->mCpuGRADE;
  if (grade < 1 || grade > 3) {
    if (L == 0 && sCheckOff.hit()) ULOG(APP, MAJ, "<%s> OVLD CHECK OFF  = %d", fn, 0);
    return 1;
  }
  if (lockFailed(fn)) return 1;
  if (L == 0) {
    if (sCheckOff.hit()) ULOG(APP, MAJ, "<%s> OVLD CHECK OFF  = %d", fn, 0);
    unlock();
    return 1;
  }
  const uint32_t G = grade == 3 ? r->mCriGap : grade == 2 ? r->mMajGap : r->mMinGap;
  const uint32_t att = r->secCallAttemptCount;
  if (G == 0 || att % G != 0) {
    unlock();
    sCpuGap.ok();
    return 1;
  }
  if (!sCpuGap.hit()) {
    unlock();
    return 0;
  }
  if (grade == 3)
    ULOG(APP, MAJ, "<%s> OVLD CPU CRITICAL att(%d) gap(%d)", fn, static_cast<int>(att),
         static_cast<int>(G));
  else if (grade == 2)
    ULOG(APP, MAJ, "<%s> OVLD CPU MAJOR att(%d) gap(%d)", fn, static_cast<int>(att),
         static_cast<int>(G));
  else
    ULOG(APP, MAJ, "<%s> OVLD CPU MINOR att(%d) gap(%d)", fn, static_cast<int>(att),
         static_cast<int>(G));
  unlock();
  return 0;
}

namespace {

// The block's instances on this host: a count kept in the process takes this part of a limit
// that is the node's (the record's counts are every process's).
uint32_t sInstances = 1;

// The REGISTER limit as the record says, 0 without the segment or a limit.
uint32_t regLimit() {
  if (g_ovldShm == nullptr || g_BCMOVLD == nullptr) return 0;
  const T_OVLD_BCM *r = g_BCMOVLD;
  return r->mmiRPS != 0 ? r->mmiRPS : r->mRPS;
}

// This process's part of a node's limit, never below 1 (a limit of 0 is no limit).
uint32_t processPart(uint32_t limit) {
  const uint32_t part = limit / sInstances;
  return part != 0 ? part : 1;
}

UOutage sCxGap(ulog::APP, ulog::MIN, "<ccCxGap_UNREG> profile requests for unregistered users");
// The passes of the last second in 10 ms steps: one more passes while the last 100 steps hold
// fewer than the limit, so that no second, wherever it starts (to a step), holds more than the
// limit (a count per second of the clock let twice it through across a second's boundary). Fixed
// room: the limit is read from the segment, whatever a peer wrote there.
constexpr int64_t kStepMs = 10;
constexpr int64_t kSteps = 100;

int64_t nowStep() { return nowMs() / kStepMs; }

template <typename Count>
struct StepWindow {
  int64_t mLast;  // the step of the last pass
  Count mPassed[kSteps];

  static size_t at(int64_t step) { return static_cast<size_t>(((step % kSteps) + kSteps) % kSteps); }
  // The passes of the second up to step; none after the clock was set back behind the last.
  uint64_t passed(int64_t step) const {
    if (step < mLast || step - mLast >= kSteps) return 0;
    uint64_t n = 0;
    for (int64_t s = step - kSteps + 1; s <= mLast; s++) n += mPassed[at(s)];
    return n;
  }
  void pass(int64_t step) {
    if (step < mLast || step - mLast >= kSteps) {
      memset(mPassed, 0, sizeof(mPassed));
    } else {
      for (int64_t s = mLast + 1; s <= step; s++) mPassed[at(s)] = 0;
    }
    mLast = step;
    // A step's count never nears its type's end: it holds at most a share, and one process
    // handles far fewer REGISTERs in 10 ms.
    Count &c = mPassed[at(step)];
    if (c != static_cast<Count>(~Count{0})) c++;
  }
};

StepWindow<uint32_t> sCxGapPass;

// One key's passes of the last second (a user's, or a subscriber's of a state). The table keeps
// them in sets of kShareWays by a secret hash of the key: a key in place, else a new one takes
// the place of one that passed nothing in the last second, else of the one that passed the
// fewest (a key at its share keeps its count).
struct ShareSlot {
  uint64_t mHash;
  StepWindow<uint16_t> mWin;
};
constexpr uint32_t kShareWays = 8;
constexpr uint32_t kShareSets = 256;
ShareSlot sRegShare[kShareSets * kShareWays];
UOutage sRegShareOut(ulog::APP, ulog::MIN, "<ccRegShare_REGISTER> REGISTERs of one user");

// The shares' secret: the sender chooses the identities, Call-IDs and tags, and must not be able
// to choose one whose count is another's.
unsigned char sShareSecret[kSecSipHashKeyLen];
bool sShareKeyed = false;

const unsigned char *shareSecret() {
  if (!sShareKeyed) {
    sShareKeyed = true;
    if (!secTableKey(sShareSecret))
      ULOG(APP, MIN, "<ccRegShare_REGISTER> no random source for the shares' secret: the clocks' "
           "used");
  }
  return sShareSecret;
}

// The hash of text after seed, ASCII letters folded (a user gets no second share by writing its
// name or domain in other case), in pieces chained through the hash: no length is cut.
uint64_t foldedHash(const char *text, uint64_t seed) {
  constexpr size_t kPiece = 128;
  unsigned char buf[sizeof(uint64_t) + kPiece];
  const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
  uint64_t h = seed;
  do {
    memcpy(buf, &h, sizeof(h));
    size_t n = 0;
    for (; n < kPiece && p[n] != 0; n++)
      buf[sizeof(h) + n] = p[n] >= 'A' && p[n] <= 'Z' ? static_cast<unsigned char>(p[n] + 32) : p[n];
    h = secTableHash(shareSecret(), buf, sizeof(h) + n);
    p += n;
  } while (*p != 0);
  return h;
}

// The key of aor alone (who null), or of aor and who (another key for each who, "" one too).
uint64_t shareHash(const char *aor, const char *who) {
  const uint64_t h = foldedHash(aor, 0);
  return who == nullptr ? h : foldedHash(who, h + 1);
}

ShareSlot *shareSet(ShareSlot *table, uint64_t h) {
  return table + (h & (kShareSets - 1)) * kShareWays;
}

// Whether the key passed fewer than share in the last second: counting nothing.
bool shareRoom(ShareSlot *table, uint64_t h, uint32_t share, int64_t step) {
  const ShareSlot *set = shareSet(table, h);
  for (uint32_t i = 0; i < kShareWays; i++)
    if (set[i].mHash == h) return set[i].mWin.passed(step) < share;
  return true;
}

// One more pass of the key.
void shareCount(ShareSlot *table, uint64_t h, int64_t step) {
  ShareSlot *set = shareSet(table, h);
  ShareSlot *to = nullptr;
  for (uint32_t i = 0; i < kShareWays && to == nullptr; i++)
    if (set[i].mHash == h) to = set + i;
  if (to == nullptr) {
    to = set;
    for (uint32_t i = 1; i < kShareWays; i++)
      if (set[i].mWin.passed(step) < to->mWin.passed(step)) to = set + i;
    to->mHash = h;
    to->mWin.mLast = 0;
  }
  to->mWin.pass(step);
}

}  // namespace

void ccOvldSetInstances(uint32_t n) { sInstances = n != 0 ? n : 1; }

namespace {

// Whether the window's last second (any second, to a step) holds fewer than L passes; counts one
// more when it does.
bool windowPass(StepWindow<uint32_t> &ring, uint32_t L) {
  const int64_t step = nowStep();
  if (ring.passed(step) >= L) return false;
  ring.pass(step);
  return true;
}

// One user's share of a process's part of a limit: an eighth, at least one.
uint32_t userShare(uint32_t L) {
  const uint32_t part = processPart(L) / kCcRegShareDiv;
  return part != 0 ? part : 1;
}

StepWindow<uint32_t> sSubsGapPass;
ShareSlot sSubsShare[kShareSets * kShareWays];
UOutage sSubsShareOut(ulog::APP, ulog::MIN,
                      "<ccSubsGap_SUBSCRIBE> SUBSCRIBEs of one subscriber to a user's state");
UOutage sSubsGap(ulog::APP, ulog::MIN, "<ccSubsGap_SUBSCRIBE> SUBSCRIBEs to registration states");

}  // namespace

int ccRegShare_REGISTER(const char *aor, const char *prid, int (*limit)(), CcRegShareSpent *spent) {
  if (spent != nullptr) *spent = CcRegShareSpent{0, 0};
  const uint32_t L = regLimit();
  const bool keyed = L != 0 && aor != nullptr && aor[0] != '\0';
  if (!keyed) return limit == nullptr || limit() == 1 ? 1 : -1;
  const uint32_t share = userShare(L);
  const uint64_t h = shareHash(aor, prid);
  const int64_t step = nowStep();
  if (!shareRoom(sRegShare, h, share, step)) {
    if (sRegShareOut.hit()) {
      if (prid == nullptr)
        ULOG(APP, MIN, "<ccRegShare_REGISTER> REGISTERs of %s past %u a second (its share of %u): "
             "refused 503", aor, static_cast<unsigned>(share), static_cast<unsigned>(L));
      else
        ULOG(APP, MIN, "<ccRegShare_REGISTER> REGISTERs of %s with one private identity past %u "
             "a second (its share of %u): refused 503", aor, static_cast<unsigned>(share),
             static_cast<unsigned>(L));
    }
    return 0;
  }
  sRegShareOut.ok();
  // Refused by the limit, the REGISTER spends none of the share.
  if (limit != nullptr && limit() != 1) return -1;
  shareCount(sRegShare, h, step);
  if (spent != nullptr) *spent = CcRegShareSpent{h, step};
  return 1;
}

namespace {

// The pass spent taken off its key's count in table, while the key still holds it in the last
// second.
void shareGiveBack(ShareSlot *table, const CcRegShareSpent &spent) {
  if (spent.mHash == 0) return;
  ShareSlot *set = shareSet(table, spent.mHash);
  for (uint32_t i = 0; i < kShareWays; i++) {
    if (set[i].mHash != spent.mHash) continue;
    auto &win = set[i].mWin;
    // Past the last second, or its step's room taken since by a later one: nothing left to take.
    if (spent.mStep > win.mLast || win.mLast - spent.mStep >= kSteps ||
        nowStep() - spent.mStep >= kSteps)
      return;
    auto &c = win.mPassed[win.at(spent.mStep)];
    if (c != 0) c--;
    return;
  }
}

}  // namespace

void ccRegShareGiveBack(const CcRegShareSpent &spent) { shareGiveBack(sRegShare, spent); }

void ccSubsShareGiveBack(const CcRegShareSpent &spent) { shareGiveBack(sSubsShare, spent); }

int ccCxGap_UNREG() {
  const uint32_t limit = regLimit();
  if (limit == 0) return 1;
  const uint32_t L = processPart(limit);
  if (!windowPass(sCxGapPass, L)) {
    if (sCxGap.hit())
      ULOG(APP, MIN, "<ccCxGap_UNREG> profile requests for unregistered users past %u a second: "
           "refused 503", static_cast<unsigned>(L));
    return 0;
  }
  sCxGap.ok();
  return 1;
}

int ccSubsGap_SUBSCRIBE(const char *aor, uint32_t atLeast, const char *subscriber,
                        CcRegShareSpent *spent) {
  if (spent != nullptr) *spent = CcRegShareSpent{0, 0};
  const uint32_t limit = regLimit();
  if (limit == 0) return 1;
  const bool keyed = aor != nullptr && aor[0] != '\0';
  const uint64_t h = keyed ? shareHash(aor, subscriber) : 0;
  const int64_t step = nowStep();
  if (keyed) {
    const uint32_t share = userShare(limit) > atLeast ? userShare(limit) : atLeast;
    if (!shareRoom(sSubsShare, h, share, step)) {
      if (sSubsShareOut.hit()) {
        if (subscriber == nullptr)
          ULOG(APP, MIN, "<ccSubsGap_SUBSCRIBE> SUBSCRIBEs to the state of %s past %u a second "
               "(its share of %u): refused 503", aor, static_cast<unsigned>(share),
               static_cast<unsigned>(limit));
        else
          ULOG(APP, MIN, "<ccSubsGap_SUBSCRIBE> SUBSCRIBEs of one subscriber to the state of %s "
               "past %u a second (its share of %u): refused 503", aor,
               static_cast<unsigned>(share), static_cast<unsigned>(limit));
      }
      return 0;
    }
    sSubsShareOut.ok();
  }
  // Two subscribers for each registration: the user's device and its P-CSCF.
  const uint32_t L = processPart(limit) * 2;
  if (!windowPass(sSubsGapPass, L)) {
    if (sSubsGap.hit())
      ULOG(APP, MIN, "<ccSubsGap_SUBSCRIBE> SUBSCRIBEs to registration states past %u a second: "
           "refused 503", static_cast<unsigned>(L));
    return 0;
  }
  sSubsGap.ok();
  // Counted only once every count took it: refused by one, it spends no other.
  if (keyed) {
    shareCount(sSubsShare, h, step);
    if (spent != nullptr) *spent = CcRegShareSpent{h, step};
  }
  return 1;
}

int ccOverload() {
  int call = ccCallGap_INVITE();
  int cpu = ccCpuGap_INVITE();
  return call == 1 && cpu == 1 ? 1 : 0;
}

namespace {

// One refused attempt into a method's counters; a limit of 0 keeps no second, as the checks do.
void countRefusal(const char *fn, uint32_t L, int64_t *last, uint32_t *secAtt, uint32_t *secPass,
                  uint32_t *att, uint32_t *peak, int *flag) {
  const int64_t T = nowSec();
  if (lockFailed(fn)) return;
  if (L != 0 && *last != T) {
    if (peak != nullptr && *last == 0) *peak = 0;
    if (peak != nullptr && *last != 0 && *secAtt > *peak) *peak = *secAtt;
    *secAtt = 0;
    *secPass = 0;
    *last = T;
  }
  (*secAtt)++;
  (*att)++;
  *flag = 1;
  ULOG(APP, MIN, "<%s> OVERLOAD POOL FULL succ = %d, attc = %d", fn, static_cast<int>(*secPass),
       static_cast<int>(*secAtt));
  unlock();
}

}  // namespace

void ccOvldRefuse_INVITE() {
  if (noSegment("ccOvldRefuse_INVITE")) return;
  T_OVLD_BCM *r = g_BCMOVLD;
  countRefusal("ccOvldRefuse_INVITE", r->mmiCPS != 0 ? r->mmiCPS : r->mCPS, &r->mLastCallTime,
               &r->secCallAttemptCount, &r->secCallPassCount, &r->CallAttemptCount, &r->peakCps,
               &cps_ovld_flag);
}

void ccOvldRefuse_REGISTER() {
  if (noSegment("ccOvldRefuse_REGISTER")) return;
  T_OVLD_BCM *r = g_BCMOVLD;
  countRefusal("ccOvldRefuse_REGISTER", r->mmiRPS != 0 ? r->mmiRPS : r->mRPS, &r->mLastRegTime,
               &r->secRegisterAttemptCount, &r->secRegisterPassCount, &r->RegisterAttemptCount,
               nullptr, &regi_ovld_flag);
}

uint64_t Linux_gethrtime() {
  timespec ts = {0, 0};
  if (bkClockGetTime(CLOCK_MONOTONIC, &ts) != 0) return 0;
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

int ccGetSysTime(timeval *tv) {
  if (tv != nullptr) bkClockGetTimeOfDay(tv);
  return 0;
}

void ccOvldShmResetForTest() {
  delete g_ovldShm;
  g_ovldShm = nullptr;
  g_BCMOVLD = nullptr;
  g_OVLDLOCK = nullptr;
  cps_ovld_flag = 0;
  regi_ovld_flag = 0;
  sCheckOff.resetForTest();
  sCpuGap.resetForTest();
  sCxGap.resetForTest();
  sRegShareOut.resetForTest();
  sSubsShareOut.resetForTest();
  sSubsGap.resetForTest();
  memset(static_cast<void *>(&sCxGapPass), 0, sizeof(sCxGapPass));
  memset(static_cast<void *>(&sSubsGapPass), 0, sizeof(sSubsGapPass));
  memset(static_cast<void *>(sRegShare), 0, sizeof(sRegShare));
  memset(static_cast<void *>(sSubsShare), 0, sizeof(sSubsShare));
  sInstances = 1;
}

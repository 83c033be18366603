// Admission control: every new INVITE and every initial or refreshed REGISTER is counted per
// second in one record of the overload segment that every process of the host shares, under one
// process-shared lock beside it. Another process writes the limits, the CPU grade and the gaps;
// this one counts, decides and raises the two alarm flags. The segment holds the record table
// and the lock table (table ids LCDH's block id x 65,536 + 15361, 15362), one plane per cluster
// of LCDH on this host; element 1 of the first cluster's plane is used.
#pragma once

#include <sys/time.h>

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "base/Gen/GenShmUId.h"
#include "cscf/CscfCom/CcGenShm.h"
#include "cscf/CscfCom/CcMutex.h"
#include "platform/Scfg/ScfgParamList.h"

// One history slot of the other process; no meaning here.
struct t_keepData {
  float cpuLoad;
  uint32_t mCpuAllSz;
  uint32_t mCpuTopSz;
  uint32_t misCritical;
  uint32_t mGrade;
  uint32_t CallAttemptCount;
  uint32_t CallPassCount;
  uint32_t RegisterAttemptCount;
  uint32_t RegisterPassCount;
  uint32_t mRefCallCnt;
  uint32_t mRefRegCnt;
  Boolean mOverloadCall_Flag;
  Boolean mOverloadRegi_Flag;
};

struct T_OVLD_BCM {
  uint32_t mmiLevel;
  uint32_t mmiCPS;  // INVITE limit per second when not 0
  uint32_t mmiRPS;  // REGISTER limit per second when not 0
  uint32_t mCPS;    // INVITE limit when mmiCPS is 0
  uint32_t mRPS;    // REGISTER limit when mmiRPS is 0
  uint32_t mCallGap;
  int64_t mLastCallTime;  // second of the current INVITE count, 0 before the first
  int64_t mLastRegTime;   // second of the current REGISTER count, 0 before the first
  uint32_t peakCps;
  uint32_t mMinGap;
  uint32_t mMajGap;
  uint32_t mCriGap;
  uint32_t mCpuGRADE;  // 0 none, 1 minor, 2 major, 3 critical; others act as 0
  uint32_t secCallAttemptCount;
  uint32_t secCallPassCount;
  uint32_t secRegisterAttemptCount;
  uint32_t secRegisterPassCount;
  uint32_t CallAttemptCount;
  uint32_t CallPassCount;
  uint32_t RegisterAttemptCount;
  uint32_t RegisterPassCount;
  Boolean mOverloadCall_Flag;
  Boolean mOverloadRegi_Flag;
  t_keepData mKeep[5];
};

// The lock record. The mutex lies in raw bytes so that the record stays plain (the tables copy
// records whole); lock() gives the T_MtxLock that lives there.
struct T_OVLD_LOCK {
  uint32_t used;  // 1 once the mutex was set up
  uint32_t pad;
  alignas(8) unsigned char mLockBytes[sizeof(T_MtxLock)];

  T_MtxLock *lock() { return reinterpret_cast<T_MtxLock *>(mLockBytes); }
};

static_assert(std::is_trivially_copyable<T_OVLD_BCM>::value &&
                  std::is_standard_layout<T_OVLD_BCM>::value &&
                  std::is_trivially_copyable<T_OVLD_LOCK>::value &&
                  std::is_standard_layout<T_OVLD_LOCK>::value,
              "overload records lie in shared memory");
static_assert(sizeof(t_keepData) == 52 && offsetof(t_keepData, mOverloadRegi_Flag) == 48,
              "t_keepData layout");
static_assert(sizeof(T_OVLD_BCM) == 360 && offsetof(T_OVLD_BCM, mmiCPS) == 4 &&
                  offsetof(T_OVLD_BCM, mCallGap) == 20 &&
                  offsetof(T_OVLD_BCM, mLastCallTime) == 24 &&
                  offsetof(T_OVLD_BCM, mLastRegTime) == 32 && offsetof(T_OVLD_BCM, peakCps) == 40 &&
                  offsetof(T_OVLD_BCM, mCpuGRADE) == 56 &&
                  offsetof(T_OVLD_BCM, secCallAttemptCount) == 60 &&
                  offsetof(T_OVLD_BCM, RegisterPassCount) == 88 &&
                  offsetof(T_OVLD_BCM, mOverloadCall_Flag) == 92 &&
                  offsetof(T_OVLD_BCM, mOverloadRegi_Flag) == 96 &&
                  offsetof(T_OVLD_BCM, mKeep) == 100,
              "T_OVLD_BCM layout");
static_assert(sizeof(T_OVLD_LOCK) == 96 && offsetof(T_OVLD_LOCK, mLockBytes) == 8,
              "T_OVLD_LOCK layout");

GEN_SHM_UID_DECLARE(T_OVLD_BCMShmUId, T_OVLD_BCM);
GEN_SHM_UID_DECLARE(T_OVLD_LOCKShmUId, T_OVLD_LOCK);

constexpr uint32_t CC_TBL_OVLD_BCM = 15361;
constexpr uint32_t CC_TBL_OVLD_LOCK = 15362;
constexpr uint32_t CC_OVLD_BCM_NUM = 5;
constexpr uint32_t CC_OVLD_LOCK_NUM = 2;
constexpr int32_t CC_OVLD_ELE = 1;  // the element every process uses
constexpr const char *CC_OVLD_SHMKEY_NAME = SCFG_SHMKEY("CSCF_OVLD").mName;
constexpr uint32_t CC_OVLD_SHMKEY_DEF = SCFG_SHMKEY("CSCF_OVLD").mDefaultNum();

class T_ovldShm : public T_GenShm {
 public:
  T_OVLD_BCMShmUId *mOVLD_BCM;
  T_OVLD_LOCKShmUId *mOVLD_LOCK;

  T_ovldShm(BkWorld *pWorld, GssEntity *pGssEntity, Boolean isMaster);
  ~T_ovldShm() override;

  // Lists the two tables for the current planes, LCDH's block id in the ids.
  void mAddTables();
  Boolean mInit_T_OVLD_BCMShmUId(uint32_t tbl_id, void **mPtr);
  Boolean mInit_T_OVLD_LOCKShmUId(uint32_t tbl_id, void **mPtr);
  // Finds element 1 of each table in the first cluster's plane, creating what is missing
  // (a zero record; a lock record with its mutex set up). uFalse when either stays unreachable.
  Boolean mFindRecords(T_OVLD_BCM **bcm, T_OVLD_LOCK **lock);

  static size_t sSizeBcm(uint32_t planes);
  static size_t sSizeLock(uint32_t planes);
  static uint32_t sTblId(uint32_t low) { return sBlkTblId("LCDH", low); }
};

extern T_ovldShm *g_ovldShm;
extern T_OVLD_BCM *g_BCMOVLD;
extern T_OVLD_LOCK *g_OVLDLOCK;
extern int cps_ovld_flag;
extern int regi_ovld_flag;

// Sets up the overload segment and the two records; 1 when both records are reachable.
int ccInitOvldShm(BkWorld *pWorld, Boolean isMaster);

// Admission: 1 admits, 0 rejects. Without the segment every check admits.
int ccCallGap_INVITE();
int ccCallGap_REGISTER();
int ccCpuGap_INVITE();
int ccOverload();
// The block's instances on this host (1 when 0): the counts below are kept in the process, so
// each takes its part of the node's REGISTER limit, the limit divided by them (at least 1).
void ccOvldSetInstances(uint32_t n);
// One user's REGISTERs (aor: its public identity, the To of the REGISTER, compared without
// case), checked before the REGISTER limit: at most 1/kCcRegShareDiv of this process's part of
// the limit in any second (at least 1), so that one user's flood leaves the rest of the limit to
// the others. prid: null for a REGISTER shown to be the user's (the refresh of its binding, a
// new Call-ID of a registered device), else the private identity of one the HSS is still to
// judge, which is counted under that pair: another client naming the user spends none of the
// user's share. A source address says nothing here: a P-CSCF sends every user's. limit: when
// given (ccCallGap_REGISTER), asked once the share has room, and the share counted only when it
// admits. 1 admits and counts, 0 the share refused (the limit not asked; the first of a run
// writes "<ccRegShare_REGISTER> REGISTERs of <aor> past N a second (its share of L): refused
// 503", with "with one private identity" after the aor for a pair), -1 the limit refused (the
// share not spent); without the segment or a REGISTER limit the share admits every one. The
// keys of the last second are kept in a fixed table in sets, by a secret hash. spent, when
// given, is told the pass counted (mHash 0: none), for ccRegShareGiveBack should the REGISTER
// be refused after all: the share bounds the REGISTERs accepted.
constexpr uint32_t kCcRegShareDiv = 8;
struct CcRegShareSpent {
  uint64_t mHash;
  int64_t mStep;
};
int ccRegShare_REGISTER(const char *aor, const char *prid = nullptr, int (*limit)() = nullptr,
                        CcRegShareSpent *spent = nullptr);
// The pass spent is taken off its key's count, when the key still holds it in the last second;
// the REGISTER limit's count stays spent.
void ccRegShareGiveBack(const CcRegShareSpent &spent);
// The HSS asked for the profile of a user not registered here (a request to an unregistered or
// unknown user): at most this process's part of the REGISTER limit in any second (wherever it
// starts), counted apart from the REGISTERs so that a flood of such requests spends no one's
// registration. 1 admits, 0 refuses; without the segment or a REGISTER limit every one is
// admitted.
int ccCxGap_UNREG();
// A SUBSCRIBE to a registration state that QALM's notifier serves (a new subscription, a fetch
// or a refresh; aor: the identity watched), which holds its answer's transaction and a NOTIFY's
// the 37 s a REGISTER's do: one subscriber's of that state at most its share (as
// ccRegShare_REGISTER, at least atLeast: the subscriptions one identity may hold, made together
// as it registers; subscriber: the key the caller tells subscribers apart by, null for the state
// alone) and all of them at most twice this process's part of the REGISTER limit in any second
// (a registration's device and its P-CSCF subscribe), counted apart from the REGISTERs and the
// profile requests; one refused by either count spends neither. 1 admits, 0 refuses; without
// the segment or a REGISTER limit every one is admitted. spent, when given, is told the share's
// pass counted, for ccSubsShareGiveBack should the SUBSCRIBE not be served after all.
int ccSubsGap_SUBSCRIBE(const char *aor, uint32_t atLeast, const char *subscriber = nullptr,
                        CcRegShareSpent *spent = nullptr);
// As ccRegShareGiveBack, for the SUBSCRIBE share; the count of all stays spent.
void ccSubsShareGiveBack(const CcRegShareSpent &spent);

// A request refused because a context pool is full: counted as an attempt that did not pass,
// in the current second (or opening one, as a check would), and raising the alarm a rate
// refusal raises. Nothing is counted without the segment.
void ccOvldRefuse_INVITE();
void ccOvldRefuse_REGISTER();

// The monotonic clock in nanoseconds, 0 when it cannot be read.
uint64_t Linux_gethrtime();
int ccGetSysTime(timeval *tv);

// Test seam: forgets the holder and the records (detaching; a creator removes its segment).
void ccOvldShmResetForTest();

// The transaction entity: its three tables, finding and deleting transactions, the default
// timer values, and the transport's upcalls.
#include "sip/SipCom/SipTrsEntity.h"

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <new>

#include "base/Bk/BkClock.h"
#include "base/Gen/GenKey.h"
#include "base/Util/ULog.h"
#include "sip/SipCom/SipApi.h"
#include "sip/SipCom/SipMsgApi.h"
#include "sip/SipCom/SipUtil.h"

const uint32_t kSipTrsDftTime[sipTrsTimerMax] = {
    0,      // not a timer
    500,    // T1
    4000,   // T2
    5000,   // T4
    500,    // A
    32000,  // B
    181000, // C: above the 3 minutes RFC 3261 16.8 asks of a proxy
    32000,  // D
    500,    // E
    32000,  // F
    500,    // G
    32000,  // H
    5000,   // I
    32000,  // J
    5000,   // K
    32000,  // HoldMsg
    32000,  // ProvRetrans
    32000,  // ServerTimeOut
};

// ---- transaction record ----

namespace {

// Zeroes the bytes of a record from offset `from` up to offset `to`.
void clearSpan(void *rec, size_t from, size_t to) {
  memset(static_cast<char *>(rec) + from, 0, to - from);
}

}  // namespace

SipRtn SipTrs::mInit(uint32_t trsIdx, SipTrsEntity *pTrsEntity, SipTpId tpId, Boolean isClientTrs,
                     SipTpInfo *pTpInfo, void *pUserPtr) {
  // Everything is zeroed but the send buffer and the Via and Route texts of the summary (24 of
  // the record's 28 KB): they are read only up to mEncMsgLen, mViaCnt and mRouteCnt or up to
  // their NUL, so an empty string in front reads as the cleared record did.
  constexpr size_t kInfo = offsetof(SipTrs, mMsgInfo);
  constexpr size_t kVia = kInfo + offsetof(SipTrsMsgInfo, mVias);
  constexpr size_t kRoute = kInfo + offsetof(SipTrsMsgInfo, mRoute);
  constexpr size_t kEnc = offsetof(SipTrs, mEncBuffer);
  clearSpan(this, 0, kEnc);
  mEncBuffer[0] = '\0';
  clearSpan(this, kEnc + sizeof(mEncBuffer), kVia);
  mMsgInfo.mVias[0] = '\0';
  clearSpan(this, kVia + sizeof(mMsgInfo.mVias), kRoute);
  for (char *route : mMsgInfo.mRoute) route[0] = '\0';
  clearSpan(this, kRoute + sizeof(mMsgInfo.mRoute), sizeof(*this));
  mTrsIdx = trsIdx;
  mTrsEntity = pTrsEntity;
  mTrsState = sipTrsStateIdle;
  mTpId = tpId;
  mIsClientTrs = isClientTrs;
  mIsChgTp = uFalse;
  if (pTpInfo != nullptr) mTpInfo = *pTpInfo;
  mUserPtr = mUserPtr4Trace = pUserPtr;
  mUserType = sipUserType_None;
  if (bkClockGetTimeOfDay(&mStartTime) != 0) {
    ULOG(LIBPS, MIN, "SipTrs::mInit] gettimeofday() Fail(%s)", strerror(errno));
    return sipRtn_InternalErr;
  }
  return sipRtn_OK;
}

// ---- grow hooks ----

void sipTrsUIDGrowNotiFn(void *pGen, int32_t oldMaxEleNum) {
  if (pGen == nullptr) {
    ULOG(APP, MIN, "sipTrsUIDGrowNotiFn] pGen is NULL");
    return;
  }
  // Past the sized capacity: the operator sees it (CSCF_REG_CPS or CSCF_CALL_CPS too low); the
  // new records were made ahead, with the transactions before it (mCreateTrs). Past the maximum
  // only the dialogs held grow it, a record at a time: counted in the full table's outage.
  SipTrsUID *uid = static_cast<SipTrsUID *>(pGen);
  SipTrsEntity *te = static_cast<SipTrsEntity *>(uid->mUserPtr);
  if (te != nullptr && te->mTrsMax != 0 && uid->mMaxBucketNum > te->mTrsMax &&
      !te->mFullOutage.hit())
    return;
  ULOG(APP, MAJ, "sipTrsUIDGrowNotiFn] %d --> %d", oldMaxEleNum,
       static_cast<int>(uid->mMaxBucketNum));
}

void sipTrsListInTpUIDGrowNotiFn(void *pGen, int32_t oldMaxEleNum) {
  if (pGen == nullptr) {
    ULOG(APP, MIN, "sipTrsListInTpUIDGrowNotiFn] pGen is NULL");
    return;
  }
  ULOG(APP, MIN, "sipTrsListInTpUIDGrowNotiFn] %d --> %d", oldMaxEleNum,
       static_cast<int>(static_cast<SipTrsListInTpUID *>(pGen)->mMaxBucketNum));
}

void sipTrsPIDGrowNotiFn(void *pGen, int32_t oldMaxEleNum) {
  if (pGen == nullptr) {
    ULOG(APP, MIN, "sipTrsPIDGrowNotiFn] pGen is NULL");
    return;
  }
  SipTrsPID *pid = static_cast<SipTrsPID *>(pGen);
  ULOG(APP, MIN, "sipTrsPIDGrowNotiFn] %d --> B:%d, E:%d  Real: %d", oldMaxEleNum,
       static_cast<int>(pid->mMaxBucketNum), static_cast<int>(pid->mMaxEntryNum),
       static_cast<int>(pid->mRealMaxBEntryNum));
}

void sipTrsPIDGrowEachNotiFn(void *pGen, void *pBase, void *pEntry) {
  if (pGen == nullptr || pBase == nullptr || pEntry == nullptr) {
    ULOG(LIBPS, MIN, "sipTrsPIDGrowEachNotiFn] pGen=%p, pBase=%p, pEntry=%p. invalid parameter",
         pGen, pBase, pEntry);
    return;
  }
  SipTrsEntity *te = static_cast<SipTrsEntity *>(static_cast<SipTrsPID *>(pGen)->mUserArg);
  SipTrsId id = *static_cast<SipTrsId *>(pBase);
  SipTrs *trs = nullptr;
  if (te == nullptr || te->mTrsUID == nullptr ||
      !te->mTrsUID->mFind(static_cast<int32_t>(id & 0xFFFFFFFFu), &trs, nullptr)) {
    ULOG(LIBPS, MAJ, "sipTrsPIDGrowEachNotiFn] mTrsUID->mFind(%d) fail(%s)", static_cast<int>(id),
         errorData.string);
    return;
  }
  trs->mTrsPIDEntry = pEntry;
  ULOG(LIBPS, MIN, "sipTrsPIDGrowEachNotiFn] SipTrs*=%p, SipTrsPIDEntry*=%p",
       static_cast<void *>(trs), pEntry);
}

// ---- entity ----

void sipTrsPIDSize(uint32_t n, uint32_t *pPerBucket, uint32_t *pBuckets, int32_t *pGrowB) {
  uint32_t perBucket = 3 * (n / 1000);
  if (perBucket < 15) perBucket = 15;
  uint32_t buckets = n / perBucket;  // 0: the index takes 128
  int32_t growB = static_cast<int32_t>(buckets * 20 / 100);
  if (growB == 0) growB = 2;
  *pPerBucket = perBucket;
  *pBuckets = buckets;
  *pGrowB = growB;
}

SipTrsEntity::SipTrsEntity(SipEntity *pEntity, SipTpEntity *pTpEntity, BkWorld *pWorld,
                           SipTrsRecvMsgFn recvFn, SipTrsEventFn eventFn, uint32_t maxTrsNum) {
  ULOG(LIBPS, DEB1, "<SipTrsEntity::SipTrsEntity]> begin ");
  bkClockGetTimeOfDay(&mSavedUTCTime);
  mTpEntity = pTpEntity;
  mBkWorld = pWorld;
  mMaxTrsNum = maxTrsNum;
  mEntity = pEntity;
  mTrsRecvFn = recvFn;
  mTrsEventFn = eventFn;
  if (pEntity == nullptr || sipSetTpEntityUserPtr(pEntity, this) != sipRtn_OK) {
    ULOG(LIBPS, MIN, "SipTrsEntity::mSipTrsEntity] sipSetTpEntityUserPtr fail");
    return;
  }
  if (bkTTmInit(pWorld, TTM_100Msec) != bkRtn_SUCCESS) {
    ULOG(LIBPS, MIN, "SipTrsEntity::mSipTrsEntity] bkTTmInit fail");
    return;
  }
  int32_t grow = static_cast<int32_t>(mMaxTrsNum * 20 / 100);
  if (grow == 0) grow = 2;
  ULOG(APP, MIN, "<%s> CAPA : min(%u) num(%u) objsize = %u", "SipTrsEntity", 1u, mMaxTrsNum,
       static_cast<unsigned>(sizeof(SipTrs)));
  ULOG(APP, MIN, "<%s> CAPA : min(%u) num(%u)", "SipTrsEntity", 1u, mMaxTrsNum);
  mTrsUID = new (std::nothrow)
      SipTrsUID(1, mMaxTrsNum, "SipTrsUID", grow, nullptr, this, sipTrsUIDGrowNotiFn);
  if (mTrsUID == nullptr || !mTrsUID->mIsValid) {
    ULOG(LIBPS, MIN,
         "SipTrsEntity::mSipTrsEntity] new SipTrsUID (MinIndex=%d, maxTrNum=%d, Grow=%d) fail", 1,
         static_cast<int>(mMaxTrsNum), grow);
    delete mTrsUID;
    mTrsUID = nullptr;
    return;
  }
  ULOG(LIBPS, INFO,
       "SipTrsEntity::mSipTrsEntity] new SipTrsUID (MinIndex=%d, maxTrNum=%d, Grow=%d) OK", 1,
       static_cast<int>(mMaxTrsNum), grow);
  mTrsGrowStep = mTrsUID->mGrowNum;

  uint32_t perBucket = 0, buckets = 0;
  int32_t growB = 0;
  sipTrsPIDSize(mMaxTrsNum, &perBucket, &buckets, &growB);
  ULOG(LIBPS, DEB2,
       "SipTrsEntity::SipTrsEntity] maxBENum(%d),  maxBNum(%d), growBNum(%d), growBENum(%d)",
       static_cast<int>(perBucket), static_cast<int>(buckets), growB, -1);
  ULOG(APP, MIN, "<%s> CAPA maxBNum(%u) maxBENum(%u) keySize(%u)", "SipTrsEntity", buckets,
       perBucket, kSipTrsMaxKeySize);
  mTrsPID = new (std::nothrow)
      SipTrsPID(buckets, perBucket, kSipTrsMaxKeySize, "SipTrsClientTrsPID", growB, -1, nullptr,
                this, genKeyFnDefOver16Byte, sipTrsPIDGrowNotiFn, sipTrsPIDGrowEachNotiFn);
  if (mTrsPID == nullptr || !mTrsPID->mIsValid) {
    ULOG(LIBPS, MIN,
         "SipTrsEntity::SipTrsEntity] new SipTrsPID (maxBNum=%d, maxBENum=%d, keySize=%d, "
         "growBNum=%d, growBENum=%d)fail",
         static_cast<int>(buckets), static_cast<int>(perBucket),
         static_cast<int>(kSipTrsMaxKeySize), growB, -1);
    delete mTrsPID;
    mTrsPID = nullptr;
    delete mTrsUID;
    mTrsUID = nullptr;
    return;
  }
  ULOG(APP, MIN, "<%s> CAPA maxBNum(%u) maxENum(%u) keySize(%u)", "SipTrsEntity",
       mTrsPID->mMaxBucketNum, mTrsPID->mMaxEntryNum, kSipTrsMaxKeySize);
  ULOG(LIBPS, INFO,
       "SipTrsEntity::SipTrsEntity] new SipTrsPID (maxBNum=%d, maxBENum=%d, keySize=%d, "
       "growBNum=%d, growBENum=%d)OK",
       static_cast<int>(buckets), static_cast<int>(perBucket), static_cast<int>(kSipTrsMaxKeySize),
       growB, -1);

  unsigned int tpNum = 0, tpHold = 0;
  if (sipTpGetTpNum(pEntity, &tpNum, &tpHold) != sipRtn_OK) {
    ULOG(LIBPS, MIN, "SipTrsEntity::mSipTrsEntity] sipTpGetTpObjNum fail(SipTpEntity*=%p)",
         static_cast<void *>(mTpEntity));
    delete mTrsPID;
    mTrsPID = nullptr;
    delete mTrsUID;
    mTrsUID = nullptr;
    return;
  }
  uint32_t listNum = tpNum != 0 ? tpNum : 128;
  int32_t listGrow = static_cast<int32_t>(tpNum * 20 / 100);
  if (listGrow < 1) listGrow = 1;
  mListInTpUID = new (std::nothrow) SipTrsListInTpUID(1, listNum, "SipTrsListInTpUID", listGrow,
                                                      nullptr, this, sipTrsListInTpUIDGrowNotiFn);
  if (mListInTpUID == nullptr || !mListInTpUID->mIsValid) {
    // The layer cannot run without all three tables.
    ULOG(LIBPS, MIN,
         "SipTrsEntity::mSipTrsEntity] new SipTrsListInTpUID (maxTpObjNum=%d, growNum=%d) fail",
         static_cast<int>(tpNum), listGrow);
    delete mListInTpUID;
    mListInTpUID = nullptr;
    return;
  }
  ULOG(LIBPS, INFO,
       "SipTrsEntity::mSipTrsEntity] new SipTrsListInTpUID (maxTpObjNum=%d, growNum=%d) OK",
       static_cast<int>(tpNum), listGrow);
  mSetDftReason();
  mSetDefaultTime();
  bit_mask = 0;
  mIsValid = uTrue;
  ULOG(LIBPS, DEB1, "<SipTrsEntity::SipTrsEntity]> end ");
}

void SipTrsEntity::mSetDefaultTime() {
  ULOG(LIBPS, DEB1, "<SipTrsEntity::mSetDefaultTime> begin ");
  memcpy(mTrsCfgTime.mValue, kSipTrsDftTime, sizeof(mTrsCfgTime.mValue));
  ULOG(LIBPS, DEB1, "<SipTrsEntity::mSetDefaultTime> end ");
}

SipTrsEntity::~SipTrsEntity() {
  ULOG(LIBPS, DEB1, "<SipTrsEntity::~SipTrsEntity> begin ");
  if (mTrsUID != nullptr) {
    for (uint32_t i = 0; i < mTrsUID->mMaxBucketNum; i++) {
      SipTrsUIDEntry *e = mTrsUID->mEntry[i];
      if (!e->mIsUsed) continue;
      SipRtn rc = mDeleteTrs(&e->mBase, uTrue);
      if (rc != sipRtn_OK)
        ULOG(LIBPS, DEB0, "SipTrsEntity::~SipTrsEntity] mDeleteTrs(%d) Fail(%s)",
             static_cast<int>(e->mBase.mTrsIdx), STR_SipRtn(rc));
    }
  }
  if (mListInTpUID != nullptr && mEntity != nullptr) {
    for (uint32_t i = 0; i < mListInTpUID->mMaxBucketNum; i++) {
      SipTrsListInTpUIDEntry *e = mListInTpUID->mEntry[i];
      if (!e->mIsUsed) continue;
      SipRtn rc = sipTermTp(mEntity, e->mBase.mTpId);
      if (rc != sipRtn_OK)
        ULOG(LIBPS, DEB0, "SipTrsEntity::~SipTrsEntity] sipTermTp(%d) Fail(%s)",
             static_cast<int>(e->mBase.mTpId), STR_SipRtn(rc));
    }
  }
  delete mTrsUID;
  mTrsUID = nullptr;
  delete mTrsPID;
  mTrsPID = nullptr;
  delete mListInTpUID;
  mListInTpUID = nullptr;
  delete mRefuseTrs;
  mRefuseTrs = nullptr;
  delete[] mRefusedKeys;
  mRefusedKeys = nullptr;
  delete mStrayTrs;
  mStrayTrs = nullptr;
  if (mGarbageTmrId != 0) bkMTmCancel(mBkWorld, mGarbageTmrId);
  mGarbageTmrId = 0;
  ULOG(LIBPS, DEB1, "<SipTrsEntity::~SipTrsEntity> end ");
}

SipTrs *SipTrsEntity::mFindTrs(SipTrsId trsId) {
  if (trsId == 0) {
    ULOG(LIBPS, MIN, "SipTrsEntity::mFindTrs] trsId is NULL");
    return nullptr;
  }
  SipTrs *trs = nullptr;
  uint32_t slot = static_cast<uint32_t>(trsId & 0xFFFFFFFFu);
  if (mTrsUID == nullptr || slot > INT32_MAX ||
      !mTrsUID->mFind(static_cast<int32_t>(slot), &trs, nullptr)) {
    ULOG(LIBPS, DEB0, "SipTrsEntity::mFindTrs] mFind(%ld) Fail", static_cast<long>(trsId));
    return nullptr;
  }
  ULOG(LIBPS, INFO, "SipTrsEntity::mFindTrs] Trs(%ld) is Found", static_cast<long>(trsId));
  return trs;
}

SipRtn SipTrsEntity::mRemove(SipTrs *pTrs) {
  // A stray BYE gives its unit of the budget back whatever becomes of its record: a removal
  // that fails half-way would otherwise take the unit for good.
  if (pTrs->mIsStrayBye) {
    if (mStrayByeHeld != 0) --mStrayByeHeld;
    pTrs->mIsStrayBye = uFalse;
  }
  SipRtn rc = mUnlinkInTp(pTrs);
  if (rc != sipRtn_OK) {
    ULOG(LIBPS, MIN, "SipTrsEntity::mDeleteTrs] mUnlinkInTp fail");
    return rc;
  }
  rc = pTrs->mTerm();
  if (rc != sipRtn_OK) {
    ULOG(LIBPS, MIN, "SipTrsEntity::mDeleteTrs] SipTrs(%d)->mTerm() fail",
         static_cast<int>(pTrs->mTrsIdx));
    return rc;
  }
  if (pTrs->mTrsPIDEntry != nullptr) {
    SipTrsPIDEntry *entry = static_cast<SipTrsPIDEntry *>(pTrs->mTrsPIDEntry);
    if (!mTrsPID->mReset(entry)) {
      ULOG(LIBPS, MIN, "SipTrsEntity::mDeleteTrs] mTrsPID->mReset(key=%s) fail(%s)",
           genUtilGetHexDump(entry->mKey, entry->mKeySize, uFalse), errorData.string);
      return sipRtn_InternalErr;
    }
    pTrs->mTrsPIDEntry = nullptr;
  }
  if (!mTrsUID->mReset(static_cast<int32_t>(pTrs->mTrsIdx))) {
    ULOG(LIBPS, MIN, "SipTrsEntity::mDeleteTrs] mTrsUID->mReset(%d) fail(%s)",
         static_cast<int>(pTrs->mTrsIdx), errorData.string);
    return sipRtn_InternalErr;
  }
  return sipRtn_OK;
}

// Over a reliable transport no timer ends these states (D, I, J and K run over UDP only, and an
// INVITE client that reached Completed from Proceeding has no timer B left): a transaction its
// user lets go of there would otherwise be held until the collector, or for ever with it off.
static bool sNoTimerEnds(const SipTrs *t) {
  if (t->mTpInfo.mProtocol == sipProtocol_udp) return false;
  bool invite = t->mMsgInfo.mMethod == sipMethod_INVITE;
  if (t->mTrsState == sipTrsStateCompleted)
    return !invite || (t->mIsClientTrs && t->mTmrId[sipTrsTimerB] == 0);
  return t->mTrsState == sipTrsStateConfirmed && invite && !t->mIsClientTrs;
}

// A request refused 503 (overload, a pool full), or with a response marked a refusal (one the
// transaction made itself, a limit reached), is answered as a stateless server would answer
// it: kept the 32 s of timer J for its retransmissions, the records of a flood would follow the
// offered rate instead of what is served. A retransmission then finds no transaction and is
// taken as new, answered again, its key noted so that it is known for a repeat. INVITE keeps
// its transaction for its ACK, unless its user marked the answer a refusal (the overload
// control's 503): then no record waits 32 s (timer H) for an ACK that a flood never sends, and
// the ACK, matching nothing, is absorbed.
static bool sRefused(const SipTrs *t) {
  // A client transaction whose final response is this node's own refusal (mIsOwnRefusal): no
  // copy of that response will come to absorb (timer K).
  if (t->mIsClientTrs)
    return t->mRefusal && t->mMsgInfo.mMethod != sipMethod_INVITE &&
           t->mTrsState == sipTrsStateCompleted;
  const SipStartLineValue &sl = t->mMsgInfo.mStartLine;
  if (sl.choice != SipStartLineValue_mResponse_chosen) return false;
  if (t->mMsgInfo.mMethod == sipMethod_INVITE)
    return t->mRefusal && (t->mTrsState == sipTrsStateCompleted ||
                           t->mTrsState == sipTrsStateConfirmed);
  return t->mTrsState == sipTrsStateCompleted &&
         (sl.u.mResponse.mStatusCode == 503 || t->mRefusal);
}

SipRtn SipTrsEntity::mDeleteTrs(SipTrs *pTrs, Boolean isForce) {
  ULOG(LIBPS, DEB1, "<SipTrsEntity::mDeleteTrs> begin ");
  if (pTrs == nullptr || mTrsUID == nullptr || pTrs->mTrsIdx == 0 || pTrs->mTrsIdx > INT32_MAX ||
      !mTrsUID->mIsUsed(static_cast<int32_t>(pTrs->mTrsIdx)))
    return sipRtn_NotExist;
  if (!isForce) {
    SipTrsState st = pTrs->mTrsState;
    SipMethod m = pTrs->mMsgInfo.mMethod;
    bool refused;
    if (pTrs->mIsClientTrs)
      refused = st == sipTrsStateCalling || st == sipTrsStateProceeding;
    else
      refused = st == sipTrsStateTrying || st == sipTrsStateProceeding ||
                (st == sipTrsStateCompleted && (m == sipMethod_INVITE || m == sipMethod_ACK) &&
                 pTrs->mLetGo != uTrue);
    if (refused) {
      ULOG(LIBPS, MIN,
           "SipTrsEntity::mDeleteTrs] Transaction State is %s. You can delete Transaction by "
           "force.",
           STR_SipTrsState(st));
      return sipRtn_Unexpected;
    }
    const bool refusal = pTrs->mAckTmrId == 0 && sRefused(pTrs);
    if ((st != sipTrsStateTerminated || pTrs->mAckTmrId != 0) &&
        !(pTrs->mAckTmrId == 0 && sNoTimerEnds(pTrs)) && !refusal) {
      pTrs->mDoDelete = uTrue;
      ULOG(LIBPS, DEB0,
           "SipTrsEntity::mDeleteTrs] Transaction state is not Terminated,\"DoDelete\" Check");
      return sipRtn_OK;
    }
    if (refusal && !pTrs->mIsClientTrs) {
      const uint16_t code = pTrs->mMsgInfo.mStartLine.u.mResponse.mStatusCode;
      const bool byCount = pTrs->mCountRefusal == uTrue;
      if (pTrs->mTrsPIDEntry != nullptr) {
        const SipTrsPIDEntry *entry = static_cast<const SipTrsPIDEntry *>(pTrs->mTrsPIDEntry);
        mNoteRefused(entry->mKey, entry->mKeySize, code, byCount);
      }
      mNoteLoopRefusal(pTrs, code, byCount);
    }
  }
  SipRtn rc = mRemove(pTrs);
  ULOG(LIBPS, DEB1, "<SipTrsEntity::mDeleteTrs> end ");
  return rc;
}

SipRtn SipTrsEntity::mDeleteTrsCID(uint8_t clusterId) {
  ULOG(LIBPS, DEB1, "<SipTrsEntity::mDeleteTrsCID]> begin ");
  for (uint32_t i = 0; mTrsUID != nullptr && i < mTrsUID->mMaxBucketNum; i++) {
    SipTrsUIDEntry *e = mTrsUID->mEntry[i];
    if (!e->mIsUsed || e->mBase.mTpInfo.mClusterId != clusterId) continue;
    ULOG(LIBPS, DEB3, "SipTrsEntity::mDeleteTrsCID] TrsId:%d, TpId:%d, ClusterId:%d",
         static_cast<int>(e->mBase.mTrsIdx), static_cast<int>(e->mBase.mTpId), clusterId);
    SipRtn rc = mRemove(&e->mBase);
    if (rc != sipRtn_OK) {
      ULOG(LIBPS, MIN, "SipTrsEntity::mDeleteTrsCID] mDeleteTrs() Fail(%s)", STR_SipRtn(rc));
      return rc;
    }
  }
  ULOG(LIBPS, DEB1, "<SipTrsEntity::mDeleteTrsCID]> end ");
  return sipRtn_OK;
}

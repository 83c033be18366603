// The stack entity: construction of its layers, the HA table, registrations and the default
// reason phrases.
#include "sip/SipCom/SipEntity.h"

#include <cstring>
#include <new>

#include "base/Bk/BkNet.h"
#include "base/Bk/BkTTm.h"
#include "base/Util/ULog.h"
#include "sip/SipCom/SipApi.h"
#include "sip/SipCom/SipMsgApi.h"
#include "sip/SipCom/SipMsgValEntity.h"
#include "sip/SipCom/SipTpEntity.h"
#include "sip/SipCom/SipTrsEntity.h"
#include "sip/SipCom/SipUtil.h"

namespace {

// Builds one stack instance from the bottom up and reports on it while it runs. A constructor
// stores the caller's pointers, then mInitEntity creates the transport layer, the transaction
// layer on top of it and the request checker, and arms a periodic timer. Constructors return no
// error, so mIsValid turns uTrue only at their very end and a caller has to test it before using
// the entity. The timer calls debugFn, which logs table fill every 10000 ms. The HA table is a
// small array searched linearly, and the reason phrases are copied into an array indexed by status
// code.
constexpr uint32_t kDebugTimerMs = 10000;

}  // namespace

// ---- HA table ----

SipRtn SipHaTable::mRegClust(uint8_t clustId) {
  // The full check runs before the duplicate check, so once two clusters are held even a known id
  // returns sipRtn_ResourceLimit, not sipRtn_Already.
  if (mClustNum >= kSipMaxClustNum) {
    ULOG(APP, MIN, "<%s> : Registered cluster num(%u) >= max(%u)", "mRegClust", mClustNum,
         kSipMaxClustNum);
    return sipRtn_ResourceLimit;
  }
  for (uint32_t i = 0; i < mClustNum; i++) {
    if (mClusts[i].mClustId == clustId) {
      ULOG(APP, MIN, "<%s> : Clusted(%u) is already registered. %s", "mRegClust",
           static_cast<unsigned>(clustId), STR_SipHaStatus(mClusts[i].mStatus));
      return sipRtn_Already;
    }
  }
  // Entries fill from index 0 without gaps; the searches rely on this, since they look only at the
  // first mClustNum slots.
  mClusts[mClustNum].mClustId = clustId;
  mClusts[mClustNum].mStatus = sipHaStatus_Init;
  mClustNum++;
  ULOG(APP, MIN, "<%s> : Cluster(%u) is registered. %s. total(%u)", "mRegClust",
       static_cast<unsigned>(clustId), STR_SipHaStatus(sipHaStatus_Init), mClustNum);
  return sipRtn_OK;
}

// Shared failure path of mGetHaStatus and mSetHaStatus; listing the registered ids lets a reader
// of the log compare them with the one asked for.
void SipHaTable::mLogNotRegistered(const char *name, uint8_t clustId) {
  ULOG(APP, MIN, "<%s> : cluster(%u) is not registered", name, static_cast<unsigned>(clustId));
  for (uint32_t i = 0; i < mClustNum; i++)
    ULOG(APP, DEB3, "<%s> : registered cluster(%u) is %s", name,
         static_cast<unsigned>(mClusts[i].mClustId), STR_SipHaStatus(mClusts[i].mStatus));
}

// Writes *sts only when the cluster is found; on sipRtn_BadArg or sipRtn_NotExist the caller's
// variable keeps its old value.
SipRtn SipHaTable::mGetHaStatus(uint8_t clustId, SipHaStatus *sts) {
  if (sts == nullptr) {
    ULOG(APP, MIN, "<%s>  : sts is null", "mGetHaStatus");
    return sipRtn_BadArg;
  }
  for (uint32_t i = 0; i < mClustNum; i++) {
    if (mClusts[i].mClustId == clustId) {
      *sts = mClusts[i].mStatus;
      ULOG(APP, INFO, "<%s> : Cluster(%u) is current %s", "mGetHaStatus",
           static_cast<unsigned>(clustId), STR_SipHaStatus(*sts));
      return sipRtn_OK;
    }
  }
  mLogNotRegistered("mGetHaStatus", clustId);
  return sipRtn_NotExist;
}

// Changes a cluster that mRegClust has already added; an unknown id is refused with
// sipRtn_NotExist, not added.
SipRtn SipHaTable::mSetHaStatus(uint8_t clustId, SipHaStatus sts) {
  if (static_cast<int32_t>(sts) == 0) {
    ULOG(APP, MIN, "<%s>  : sts is null", "mSetHaStatus");
    return sipRtn_BadArg;
  }
  // Only Active and Standby can be set from outside. sipHaStatus_Init comes from registration
  // alone, so a cluster cannot be put back to it here.
  if (sts != sipHaStatus_Active && sts != sipHaStatus_Standby) {
    ULOG(APP, MIN, "<%s> : invalid value. %s(%u)", "mSetHaStatus", STR_SipHaStatus(sts),
         static_cast<unsigned>(sts));
    return sipRtn_InvalParam;
  }
  for (uint32_t i = 0; i < mClustNum; i++) {
    if (mClusts[i].mClustId == clustId) {
      mClusts[i].mStatus = sts;
      ULOG(APP, INFO, "<%s> : Cluster(%u) is changed to %s", "mSetHaStatus",
           static_cast<unsigned>(clustId), STR_SipHaStatus(sts));
      return sipRtn_OK;
    }
  }
  mLogNotRegistered("mSetHaStatus", clustId);
  return sipRtn_NotExist;
}

void SipHaTable::mClear() {
  mClustNum = 0;
  memset(mClusts, 0, sizeof(mClusts));
}

// ---- entity ----

SipEntity::SipEntity(BkWorld *pWorld, SipTrsRecvMsgFn recvHandler, SipTrsEventFn eventHandler,
                     SipCapaInfo *pCapaInfo, void *pUserPtr) {
  // Returning here leaves mIsValid at uFalse and the layer pointers null from their member
  // initialisers, so the destructor can still run on the object.
  if (pCapaInfo == nullptr) {
    ULOG(APP, MIN, "<%s> pCapaInfo(%p) is NULL", "SipEntity", static_cast<void *>(pCapaInfo));
    return;
  }
  ULOG(APP, MAJ, "======================== SipCapaInfo ===============================");
  ULOG(APP, MAJ, "%s", STR_SipCapaInfo(pCapaInfo));
  mUserPtr = pUserPtr;
  mWorld = pWorld;
  // Points into this same object, so it would refer to the wrong entity after a member-wise copy;
  // the class forbids copying.
  mStatGenValue = &mStatValue.mGeneral;
  mCapaInfo = *pCapaInfo;

  // Timer nodes for every transaction, binding, call and subscription; a shortfall only slows
  // the first timers down, so start-up goes on.
  uint32_t n =
      mCapaInfo.mInitTrsNum + mCapaInfo.mMaxBindNum + mCapaInfo.mMaxCallNum + mCapaInfo.mMaxSubsNum;
  ULOG(APP, MIN, "<%s> Try Grow TimerNum(%u)", "SipEntity", n);
  BkRtn brc = bkTTmInit(pWorld, TTM_100Msec);
  // Nodes are grown only if the timer set-up succeeded, so brc below holds the first failure of
  // the two calls.
  if (brc == bkRtn_SUCCESS) brc = bkTTmPreAllocNode(4, n);
  if (brc != bkRtn_SUCCESS)
    ULOG(APP, MIN, "<%s> : bkTTmPreAllocNode() arg=%u timerNum=%u fail. err(%u:%s)", "SipEntity",
         4u, n, static_cast<unsigned>(brc), bkUtilRtn2Str(brc));
  else
    ULOG(APP, MIN, "<%s> SUCCESS Grow TimerNum(%u)", "SipEntity", n);

  SipRtn rc = mInitEntity(recvHandler, eventHandler, mCapaInfo.mInitTpNum, mCapaInfo.mInitTrsNum);
  if (rc != sipRtn_OK) {
    ULOG(LIBPS, MIN, "<%s> mInitEntity() Fail(%s)", "SipEntity", STR_SipRtn(rc));
    return;
  }
  // Zero means no message slots are requested here and is not an error.
  if (mCapaInfo.mInitMsgNum != 0) {
    rc = sipMsgGrow(mCapaInfo.mInitMsgNum);
    if (rc != sipRtn_OK) {
      ULOG(APP, MIN, "<%s> : sipMsgGrow(%u) Fail.err(%u:%s)", "SipEntity", mCapaInfo.mInitMsgNum,
           static_cast<unsigned>(rc), STR_SipRtn(rc));
      return;
    }
  }
  // The stack keeps the low 8 bits of a cluster id; more clusters than the table holds fail
  // in mRegClust.
  for (uint32_t i = 0; i < mCapaInfo.mClustNum; i++) {
    // The id list is read only at indexes 0 and 1; for a larger count the placeholder 0 is passed,
    // and mRegClust refuses it because the table is full.
    uint32_t id = (i < kSipMaxClustNum) ? mCapaInfo.mClustIDs[i] : 0;
    // Ids must stay distinct after the cast: 1 and 257 both become 1, so the second returns
    // sipRtn_Already and the entity stays invalid.
    rc = mHaTable.mRegClust(static_cast<uint8_t>(id));
    if (rc != sipRtn_OK) {
      ULOG(APP, MIN, "<%s> : RegCluster(%u) to HaTable fail. err(%u:%s)", "SipEntity", id,
           static_cast<unsigned>(rc), STR_SipRtn(rc));
      return;
    }
    ULOG(APP, MIN, "<%s> : RegClust(%u) to HaTable OK", "SipEntity", id);
  }
  mIsValid = uTrue;
}

// The HA table stays empty on this path, so status calls return sipRtn_NotExist until mRegClust is
// called on it.
SipEntity::SipEntity(BkWorld *pWorld, SipTrsRecvMsgFn recvHandler, SipTrsEventFn eventHandler,
                     uint32_t maxTpNum, uint32_t maxTrsNum, void *pUserPtr) {
  mUserPtr = pUserPtr;
  mWorld = pWorld;
  mStatGenValue = &mStatValue.mGeneral;
  if (mInitEntity(recvHandler, eventHandler, maxTpNum, maxTrsNum) != sipRtn_OK) return;
  mCapaInfo.mInitTpNum = maxTpNum;
  mCapaInfo.mInitTrsNum = maxTrsNum;
  mIsValid = uTrue;
}

// On failure the layers built so far stay in their members, and the destructor frees them. Each
// step tests both the pointer, null when the nothrow allocation fails, and mIsValid, which tells
// whether the layer's own constructor succeeded.
SipRtn SipEntity::mInitEntity(SipTrsRecvMsgFn recvHandler, SipTrsEventFn eventHandler,
                              uint32_t tpNum, uint32_t trsNum) {
  mTpEntity = new (std::nothrow) SipTpEntity(this, mWorld, tpNum);
  if (mTpEntity == nullptr || !mTpEntity->mIsValid) {
    ULOG(LIBPS, MIN, "SipEntity::mInitEntity] pTpEntity(%p) or pTpEntity->mIsValid(%u) is NULL",
         static_cast<void *>(mTpEntity),
         mTpEntity ? static_cast<unsigned>(mTpEntity->mIsValid) : 0u);
    return sipRtn_NotAlloc;
  }
  // Needs the transport layer first, because its pointer is handed to this constructor.
  mTrsEntity =
      new (std::nothrow) SipTrsEntity(this, mTpEntity, mWorld, recvHandler, eventHandler, trsNum);
  if (mTrsEntity == nullptr || !mTrsEntity->mIsValid) {
    ULOG(LIBPS, MIN, "SipEntity::mInitEntity] pTrsEntity(%p) or pTrsEntity->mIsValid(%u) is NULL",
         static_cast<void *>(mTrsEntity),
         mTrsEntity ? static_cast<unsigned>(mTrsEntity->mIsValid) : 0u);
    return sipRtn_NotAlloc;
  }
  // Hooks the transport's receive and event callbacks to the transaction layer, only after that
  // layer has proved valid.
  mTpEntity->mTpRecvFn = SipTrsEntity::mTpRecvFn;
  mTpEntity->mTpEventFn = SipTrsEntity::mTpEventFn;
  mMsgValEntity = new (std::nothrow) SipMsgValEntity(this);
  if (mMsgValEntity == nullptr || !mMsgValEntity->mIsValid) {
    ULOG(LIBPS, MIN, "SipEntity::mInitEntity] pMsgValEntity(%p) is NULL",
         static_cast<void *>(mMsgValEntity));
    return sipRtn_NotAlloc;
  }
  // The timer keeps this as its user pointer and debugFn casts it back, so the timer must be
  // cancelled before the entity's memory goes.
  BkRtn brc =
      bkMTmSet(mWorld, kDebugTimerMs, 0, debugFn, this, &mDebugTmId, nullptr, 0, TTM_100Msec, 0);
  if (brc != bkRtn_SUCCESS) {
    // Zero stands for no timer, which makes the destructor skip the cancel.
    mDebugTmId = 0;
    ULOG(LIBPS, MIN, "SipEntity::mInitEntity] Timer Set fail for Debug");
    return sipRtn_InternalErr;
  }
  return sipRtn_OK;
}

// Each pointer is tested before its mIsValid is read, so this can be called on an entity whose
// construction stopped half way.
Boolean SipEntity::mLayersValid() const {
  return (mIsValid && mTpEntity != nullptr && mTpEntity->mIsValid && mTrsEntity != nullptr &&
          mTrsEntity->mIsValid && mMsgValEntity != nullptr && mMsgValEntity->mIsValid)
             ? uTrue
             : uFalse;
}

SipEntity::~SipEntity() {
  // The transaction layer goes before the transport layer, whose pointer it was given. Deleting a
  // null pointer does nothing, so a partly built entity passes through here too.
  delete mTrsEntity;
  mTrsEntity = nullptr;
  delete mTpEntity;
  mTpEntity = nullptr;
  delete mMsgValEntity;
  mMsgValEntity = nullptr;
  if (mDebugTmId != 0 && mWorld != nullptr) bkMTmCancel(mWorld, mDebugTmId);
  mDebugTmId = 0;
  mHaTable.mClear();
}

// Returning uFalse ends the repetition, so the error exits also stop later reports for this
// entity.
Boolean debugFn(BkTTm *pTTm) {
  if (pTTm == nullptr) {
    ULOG(LIBPS, MIN, "debugFn] bkTTm is NULL");
    return uFalse;
  }
  SipEntity *pEntity = static_cast<SipEntity *>(pTTm->mUserPtr);
  if (pEntity == nullptr) {
    ULOG(LIBPS, MIN, "pEntity is NULL");
    return uFalse;
  }
  // The counts stay 0 when a transaction table is absent, and the line is still logged.
  unsigned maxTrs = 0, holdTrs = 0, holdTrsP = 0;
  if (pEntity->mTrsEntity != nullptr && pEntity->mTrsEntity->mTrsUID != nullptr) {
    maxTrs = pEntity->mTrsEntity->mTrsUID->mMaxBucketNum;
    holdTrs = pEntity->mTrsEntity->mTrsUID->mHoldBucket;
  }
  if (pEntity->mTrsEntity != nullptr && pEntity->mTrsEntity->mTrsPID != nullptr)
    holdTrsP = pEntity->mTrsEntity->mTrsPID->mHoldEntry;
  unsigned holdMsg = 0, maxMsg = 0;
  if (sipMsgGetHoldNum(&holdMsg, &maxMsg) != sipRtn_OK) {
    ULOG(LIBPS, MIN, "debugFn] sipMsgGetHoldNum() Fail");
    return uFalse;
  }
  ULOG(LIBPS, MIN,
       "debugFn] MaxTrsNum(%d), HoldTrsNum(%d), HoldTrsPNum(%d), MaxMsgNum(%d), HoldMsgNum(%d)",
       static_cast<int>(maxTrs), static_cast<int>(holdTrs), static_cast<int>(holdTrsP),
       static_cast<int>(maxMsg), static_cast<int>(holdMsg));
  // The fill level above is a sample; a flood between two lines shows only in the peak.
  unsigned trsMax = 0, trsHeld = 0, trsPeak = 0;
  // A failure here only leaves out the peak line; the timer goes on, unlike after a failed message
  // count.
  if (sipTrsGetTrsPeak(pEntity, &trsMax, &trsHeld, &trsPeak, uTrue) == sipRtn_OK)
    ULOG(LIBPS, MIN, "debugFn] PeakTrsNum(%u) since the line before, TrsMax(%u)", trsPeak, trsMax);
  return uTrue;
}

// ---- default reason phrases ----

namespace {

// One status code and its phrase. The code must lie in 100 to 699, because mSetDftReason turns it
// into an array index without checking.
struct DftReason {
  unsigned short mCode;
  const char *mPhrase;
};

// Peers see these phrases; they stay as they have always been sent.
constexpr DftReason kDftReasons[] = {
    {100, "Trying"},
    {180, "Ringing"},
    {181, "Call Is Being Forwarded"},
    {182, "Queued"},
    {183, "Session Progress"},
    {200, "OK"},
    {202, "Accepted"},
    {300, "Multiple Choice"},
    {301, "Moved Permanently"},
    {302, "Moved Temporarily"},
    {305, "Use Proxy"},
    {380, "Alternative Service"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {410, "Gone"},
    {413, "Request Entity To Large"},
    {414, "Request-URI To Long"},
    {415, "Unsupported Media Type"},
    {416, "Unsupported URI Scheme"},
    {420, "Bad Extension"},
    {421, "Extension Required"},
    {422, "Session Interval Too Small"},
    {423, "Interval Too Brief"},
    {480, "Temporarily Unavailable"},
    {481, "Call/Transaction Does Not Exist"},
    {482, "Loop Detected"},
    {483, "Too Many Hops"},
    {484, "Address Incomplete"},
    {485, "Ambiguous"},
    {486, "Busy Here"},
    {487, "Request Terminated"},
    {488, "Not Acceptable Here"},
    {489, "Bad Event"},
    {491, "Request Pending"},
    {493, "Undecipherable"},
    {500, "Server Internal Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Server Time-out"},
    {513, "Message Too Large"},
    {600, "Busy Everywhere"},
    {603, "Decline"},
    {604, "Dose Not Exist Anywhere"},
    {606, "Not Accetable"},
};
// Adding or removing a row breaks the build until this count is changed with it.
static_assert(sizeof(kDftReasons) / sizeof(kDftReasons[0]) == 52, "52 default phrases");

}  // namespace

// Fills the table in the owning SipEntity, so mEntity must be set before the call. Codes without a
// row are not touched and keep the empty string they were initialised with.
void SipTrsEntity::mSetDftReason() {
  for (const DftReason &r : kDftReasons) {
    // The array starts at code 100: 404 lands in slot 304, and 699 would take the last slot, 599.
    char *entry = mEntity->mDftReason[r.mCode - 100];
    // The size leaves room for 64 characters and the terminator; a longer phrase would be cut, not
    // overrun the slot.
    snprintf(entry, SIP_MSG_MAX_REASON_LEN + 1, "%s", r.mPhrase);
  }
}

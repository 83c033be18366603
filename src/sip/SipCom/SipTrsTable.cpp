// Creating transactions on their transport's chain, and the trace records of a transaction's
// messages to the hook of its user.
#include <cstdint>
#include <cstring>

#include "base/Util/ULog.h"
#include "sip/SipCom/SipApi.h"
#include "sip/SipCom/SipTrsEntity.h"
#include "sip/SipCom/SipUtil.h"

// Binds a new transaction to a transport in a fixed order: resolve the transport id, get or make
// that transport's record, take a slot in the transaction table, initialise the transaction, then
// append it to the record's chain. A failure after the slot is taken gives the slot back, so a
// refused call leaves no half-made transaction in the table. Tracing comes later in a
// transaction's life: it finds the transaction by id, fills the entity's shared trace record and
// passes that to the hook chosen by user type.
SipRtn SipTrsEntity::mCreateTrs(SipTpInfo tpInfo, SipTrs **ppTrs, Boolean isClientTrs,
                                void *pUserPtr, bool stray, SipTrsRoom room) {
  ULOG(LIBPS, DEB1, "<SipTrsEntity::mCreateTrs> begin ");
  SipTpId tpId = 0;
  if (mEntity->mIsRelay) {
    tpId = mTpEntity->mRelayTpId;
    if (tpId == 0) {
      ULOG(LIBPS, MIN, "SipTrsEntity::mCreateTrs] No RelayTpId");
      return sipRtn_InternalErr;
    }
  } else {
    SipRtn rc = sipFindTp(mEntity, tpInfo, &tpId);
    if (rc != sipRtn_OK) {
      ULOG(LIBPS, MIN, "SipTrsEntity::mCreateTrs] sipFindTp() Fail(%s)", STR_SipRtn(rc));
      return rc;
    }
  }
  SipTrsTpData *data = nullptr;
  // An id above INT32_MAX skips the lookup, whose key is 32 bits, and goes to mCreateTpData, which
  // refuses it with sipRtn_NotAlloc.
  if (tpId > INT32_MAX || !mListInTpUID->mFind(static_cast<int32_t>(tpId), &data, nullptr)) {
    ULOG(LIBPS, DEB3, "SipTrsEntity::mCreateTrs] mListInTpUID->mFind(%d)", static_cast<int>(tpId));
    SipRtn rc = mCreateTpData(tpId, &data);
    if (rc != sipRtn_OK) {
      ULOG(LIBPS, MIN, "SipTrsEntity::mCreateTrs] mCreateTpData(%d) Fail(%s)",
           static_cast<int>(tpId), STR_SipRtn(rc));
      return rc;
    }
  }
  if (!stray && mTrsTableFull(room)) return sipRtn_NotAlloc;
  // A growth, and the records made ahead for it, stop at the maximum (the strays' records and
  // the dialogs' reserve beside it).
  mTrsGrowToMax(stray, room);
  int32_t id = 0;
  SipTrs *trs = nullptr;
  if (!mTrsUID->mPreSet(&id, &trs, nullptr, nullptr)) {
    ULOG(LIBPS, MIN, "SipTrsEntity::mCreateTrs] mPreSet fail(%s)", errorData.string);
    return sipRtn_NotAlloc;
  }
  mTrsGrowToMax(stray, room);
  // Records are made ahead once one more growth step would reach the bucket count: with mGrowNum
  // 100 and mMaxBucketNum 1000 this starts at 900 held entries.
  if (mTrsUID->mGetHoldEntryNum() + mTrsUID->mGrowNum >= mTrsUID->mMaxBucketNum)
    mTrsUID->mPrepareGrowth(kSipTrsGrowAhead);
  // The slot number becomes the transaction's id, which lets mFindTrsQuiet go straight from an id
  // to its slot.
  SipRtn rc = trs->mInit(static_cast<uint32_t>(id), this, tpId, isClientTrs, &tpInfo, pUserPtr);
  if (rc != sipRtn_OK) {
    ULOG(LIBPS, MIN, "SipTrsEntity::mCreateTrs] mInit() Fail(%s)", STR_SipRtn(rc));
    mTrsUID->mReset(id);
    return rc;
  }
  ULOG(LIBPS, DEB3, "SipTrsEntity::mCreateTrs] mTpInfo:%s", STR_SipTpInfo(&trs->mTpInfo));
  // Linking must follow mInit, because mLinkInTp reads the transaction's own id and chain field.
  if (mLinkInTp(data, trs) != sipRtn_OK) {
    ULOG(LIBPS, MIN, "SipTrsEntity::mCreateTrs] mLinkInTp fail");
    if (!mTrsUID->mReset(id))
      ULOG(LIBPS, MIN, "SipTrsEntity::mCreateTrs] TrsUID->mReset(uid=%d) fail(%s)", id,
           errorData.string);
    return sipRtn_NotExist;
  }
  // The peak counts only transactions that got through every step above.
  if (mTrsHeld() > mTrsPeak) mTrsPeak = mTrsHeld();
  if (ppTrs != nullptr) *ppTrs = trs;
  ULOG(LIBPS, DEB1, "<SipTrsEntity::mCreateTrs> end ");
  return sipRtn_OK;
}

// The result tells whether the transaction was found, not whether a hook ran: with no hook
// registered the call still returns sipRtn_OK.
SipRtn SipTrsEntity::mTraceCallBack(SipTrsId trsId, SipTpInfo tpInfo, Boolean isSend,
                                    Boolean isRetrans, char *pEncMsg, uint32_t encMsgLen,
                                    SipMsgId msgId) {
  if (trsId == 0) {
    ULOG(LIBPS, MIN, "SipTrsEntity::mTraceCallBack]  trsId is NULL");
    return sipRtn_BadArg;
  }
  SipTrs *trs = mFindTrs(trsId);
  if (trs == nullptr) {
    ULOG(LIBPS, MIN, "SipTrsEntity::mTraceCallBack] mFindTrs(%ld) Fail(%s)",
         static_cast<long>(trsId), STR_SipRtn(sipRtn_NotExist));
    return sipRtn_NotExist;
  }
  mTraceInfo.mEncMsg = pEncMsg;
  mTraceInfo.mEncMsgLen = encMsgLen;
  mTraceInfo.mTpInfo = tpInfo;
  mTraceInfo.mIsSend = isSend;
  mTraceInfo.mIsRetrans = isRetrans;
  mTraceInfo.mUserPtr = trs->mUserPtr4Trace;
  SipTrsTraceFn fn = nullptr;
  // Without a plug-in function every user type shares the one general hook; with it, the type
  // selects the hook.
  if (mEntity->mPlugInFn == nullptr) {
    fn = mTrsTraceFn;
  } else {
    switch (trs->mUserType) {
      case sipUserType_App:
        fn = mTrsTraceFn;
        if (fn == nullptr) ULOG(LIBPS, DEB0, "SipTrsEntity::mTraceCallBack] mTrsTraceFn is NULL");
        break;
      case sipUserType_RegCore:
        fn = mTrsTraceFn4RC;
        if (fn == nullptr)
          ULOG(LIBPS, DEB0,
               "SipTrsEntity::mTraceCallBack] CallBack Function for RegCore did not register.");
        break;
      case sipUserType_Dialog:
        fn = mTrsTraceFn4D;
        if (fn == nullptr)
          ULOG(LIBPS, DEB0,
               "SipTrsEntity::mTraceCallBack] CallBack Function for Dialog did not register.");
        break;
      default:
        ULOG(LIBPS, DEB0,
             "SipTrsEntity::mTraceCallBack] CallBack Function for anything did not register.");
        break;
    }
  }
  if (fn != nullptr) fn(mEntity, trsId, mTraceInfo, msgId);
  return sipRtn_OK;
}

// The send path of a transaction: every message that leaves the transaction layer, first
// sending or retransmission of the kept text.
#include <cstdint>
#include <cstring>

#include "base/Util/ULog.h"
#include "sip/SipCom/SipApi.h"
#include "sip/SipCom/SipMsgApi.h"
#include "sip/SipCom/SipMsgStr.h"
#include "sip/SipCom/SipTrsEntity.h"
#include "sip/SipCom/SipUtil.h"

SipRtn SipTrs::mReTrans(SipMsgId, char **ppEncBuff, uint32_t *pEncBuffLen) {
  SipTrsEntity *te = mTrsEntity;
  SipTrsTpData *data = nullptr;
  if (mTpId > INT32_MAX || !te->mListInTpUID->mFind(static_cast<int32_t>(mTpId), &data, nullptr)) {
    ULOG(LIBPS, DEB0, "SipTrs::mReTrans] SipTrsListInTpUID->mFind(%d) fail(%s)",
         static_cast<int>(mTpId), errorData.string);
    SipRtn rc = te->mCreateTpData(mTpId, &data);
    if (rc != sipRtn_OK) {
      ULOG(LIBPS, MIN, "SipTrs::mReTrans] SipTrsEntity->mCreateTpData(SipTpId=%d) fail",
           static_cast<int>(mTpId));
      return rc;
    }
    rc = te->mLinkInTp(data, this);
    if (rc != sipRtn_OK) {
      ULOG(LIBPS, MIN, "SipTrs::mReTrans] SipTrsEntity->mLinkInTp() Fail(%s)", STR_SipRtn(rc));
      return rc;
    }
  }
  if (data->mTpState != sipTpStateConnect) {
    if (!mIsHold) {
      SipRtn rc = mSetTimer(sipTrsTimerHoldMsg, 0);
      if (rc != sipRtn_OK) {
        ULOG(LIBPS, MIN, "SipTrs::mReTrans] mSetTimer(HoldMsg)fail");
        return rc;
      }
      mIsHold = uTrue;
    }
    ULOG(LIBPS, DEB0, "SipTrs::mTrans] TpState(%d) != CONNECT. msg is holding",
         static_cast<int>(data->mTpState));
    return sipRtn_OK;
  }
  SipRtn rc = sipTpSend(te->mEntity, mTpInfo, mEncBuffer, mEncMsgLen, nullptr);
  if (rc != sipRtn_OK) {
    ULOG(LIBPS, MIN, "SipTrs::mReTrans] sipTpSend() Fail(%s)", STR_SipRtn(rc));
    return rc;
  }
  if (ppEncBuff != nullptr && pEncBuffLen != nullptr) {
    *ppEncBuff = mEncBuffer;
    *pEncBuffLen = mEncMsgLen;
  }
  return sipRtn_OK;
}

SipRtn SipTrs::mSend(SipMsgId msgId, Boolean isRetrans, char **ppEncBuff, uint32_t *pEncBuffLen,
                     SipTpInfo *pTpInfo, Boolean doNotTrace) {
  SipTrsEntity *te = mTrsEntity;
  SipEntity *entity = te->mEntity;
  if (isRetrans) {
    SipRtn rc = mReTrans(msgId, ppEncBuff, pEncBuffLen);
    if (rc != sipRtn_OK) {
      ULOG(LIBPS, DEB3, "SipTrs::mSend] mReTrans() fail");
      return rc;
    }
    rc = sipUtilStatUpdate(msgId, &entity->mStatValue, uFalse, uTrue, &mMsgInfo);
    if (rc != sipRtn_OK) {
      ULOG(LIBPS, MIN, "SipTrs::mSend] sipUtilStatUpdate() Fail(%s)", STR_SipRtn(rc));
      return rc;
    }
    if (!doNotTrace) {
      rc = te->mTraceCallBack(mTrsIdx, mTpInfo, uTrue, uTrue, mEncBuffer, mEncMsgLen, msgId);
      if (rc != sipRtn_OK) {
        ULOG(LIBPS, MIN, "SipTrs::mSend] mTraceCallBack() Fail(%s)", STR_SipRtn(rc));
        if (msgId == 0) return rc;
        SipRtn drc = sipMsgDelete(msgId);
        if (drc != sipRtn_OK)
          ULOG(LIBPS, MIN, "SipTrs::mSend] sipMsgDelete(%d) Fail(%s)", static_cast<int>(msgId),
               STR_SipRtn(drc));
        return drc;
      }
    }
    ULOG(LIBPS, DEB3, "SipTrs::mSend] message is retransmitted");
    return sipRtn_OK;
  }
  (void)pTpInfo;
  ULOG(LIBPS, MIN, "SipTrs::mSend] first sending of SipMsgId=%d is not available yet",
       static_cast<int>(msgId));
  return sipRtn_NotSupport;
}

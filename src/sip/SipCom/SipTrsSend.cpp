// The send path of a transaction: every message that leaves the transaction layer, first
// sending or retransmission of the kept text.
#include <cstdint>
#include <cstdio>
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
  return mFirstSend(msgId, ppEncBuff, pEncBuffLen, pTpInfo, doNotTrace);
}

namespace {

constexpr uint16_t kSipDftPort = 5060;
constexpr uint32_t SIP_TRS_MAGIC_COOKIE_LEN = 7;
constexpr uint32_t SIP_MSG_BRANCH_LEN = 128;

bool sendsTextOver(SipProtocol p) {
  return p == sipProtocol_udp || p == sipProtocol_tcp || p == sipProtocol_tls;
}

}  // namespace

SipRtn SipTrs::mAddToTag(SipMsgId msgId) {
  SipToValue to;
  memset(&to, 0, sizeof(to));
  SipRtn rc = sipMsgGetValue(msgId, sipMsgPDU_To, &to, sizeof(to), 0);
  if (rc != sipRtn_OK) {
    ULOG(LIBPS, MIN, "SipTrs::mSend] sipMsgGetValue(To) Fail(%s)", STR_SipRtn(rc));
    return rc;
  }
  if ((to.bit_mask & SipFromTo_tag_present) && to.mTag[0] != '\0') return sipRtn_OK;
  unsigned int len = 0;
  if ((rc = sipTrsUtilGenerateGID(&mTrsEntity->mClockSeq, &mTrsEntity->mSavedUTCTime, to.mTag,
                                  sizeof(to.mTag), &len)) != sipRtn_OK) {
    ULOG(LIBPS, MIN, "SipTrs::mSend] sipTrsUtilGenerateGID() Fail(%s)", STR_SipRtn(rc));
    return rc;
  }
  to.bit_mask |= SipFromTo_tag_present;
  if ((rc = sipMsgChgValue(msgId, sipMsgPDU_To, &to, sizeof(to), 0)) != sipRtn_OK)
    ULOG(LIBPS, MIN, "SipTrs::mSend] sipMsgChgValue(To) Fail(%s)", STR_SipRtn(rc));
  return rc;
}

SipRtn SipTrs::mFirstSend(SipMsgId msgId, char **ppEncBuff, uint32_t *pEncBuffLen,
                          SipTpInfo *pTpInfo, Boolean doNotTrace) {
  SipTrsEntity *te = mTrsEntity;
  SipEntity *entity = te->mEntity;
  SipTpEntity *tpe = te->mTpEntity;
  bool relay = tpe != nullptr && tpe->mIsRelay;

  // 1. type and 2. direction
  SipMethod method = static_cast<SipMethod>(0);
  SipRspCls cls = sipRspCls_none;
  unsigned short code = 0;
  SipRtn rc = sipMsgGetType(msgId, &method, &cls, &code);
  if (rc != sipRtn_OK) {
    ULOG(LIBPS, MIN, "SipTrs::mSend] sipMsgGetType() Fail(%s)", STR_SipRtn(rc));
    return rc;
  }
  bool isResp = code != 0;
  if (isResp && method != mMsgInfo.mMethod) {
    char req[64];
    snprintf(req, sizeof(req), "%s", STR_SipMethod(mMsgInfo.mMethod, uTrue));
    ULOG(LIBPS, MIN, "SipTrs::mSend] Request method is %s but Response Method is %s", req,
         STR_SipMethod(method, uTrue));
    return sipRtn_InvalidMsg;
  }
  if (isResp && mIsClientTrs) {
    ULOG(LIBPS, MIN, "SipTrs::mSend] Invalid MsgType(%u) in Client Trs", 1u);
    return sipRtn_InvalidMsg;
  }
  if (!isResp && !mIsClientTrs) {
    ULOG(LIBPS, MIN, "SipTrs::mSend] Invalid MsgType(%u) in Server Trs", 0u);
    return sipRtn_InvalidMsg;
  }

  // 3. top Via
  if (!isResp && te->mDoViaControl) {
    if ((rc = mSetOwnVia(msgId)) != sipRtn_OK) {
      ULOG(LIBPS, MIN, "SipTrs::mSend] mSetTopVia(%d) Fail(%s)", static_cast<int>(msgId),
           STR_SipRtn(rc));
      return rc;
    }
  }

  // A final answer this transaction made itself carries a To tag (RFC 3261 8.2.6.2); a user
  // that has one of its own (a dialog's) set it before.
  if (isResp && code >= 200 && msgId == mMadeRsp && (rc = mAddToTag(msgId)) != sipRtn_OK) return rc;

  // 4. encode
  auto encode = [&]() {
    unsigned int len = 0;
    SipRtn erc = sipMsgEncode(msgId, mEncBuffer, sizeof(mEncBuffer), &len);
    if (erc != sipRtn_OK) {
      ULOG(LIBPS, MIN, "SipTrs::mSend] sipMsgEncode(MsgId:%d) Fail(%s)", static_cast<int>(msgId),
           STR_SipRtn(erc));
      return erc;
    }
    mEncMsgLen = len;
    return sipRtn_OK;
  };
  if ((rc = encode()) != sipRtn_OK) return rc;

  // 5. state machine
  bool ack2xx = method == sipMethod_ACK && mTrsState == sipTrsStateTerminated && m2XXRcvd;
  if (ack2xx) {
    ULOG(LIBPS, DEB0, "SipTrs::mSend] ACK for 200 OK about INVITE");
  } else {
    Boolean isPass = uTrue;
    rc = mCtrlMsg(msgId, uFalse, &isPass, nullptr);
    if (rc != sipRtn_OK) {
      ULOG(LIBPS, MIN, "SipTrs::mSend] mCtrlMsg(SipMsgId=%d) fail", static_cast<int>(msgId));
      return rc;
    }
    if (!isPass) {
      ULOG(LIBPS, DEB0, "SipTrs::mSend] mCtrlMsg(isPass=uFalse)--> not send(SipMsgId=%d)",
           static_cast<int>(msgId));
      // Success hands the message over: a message that may not leave is released here.
      sipMsgDelete(msgId);
      return sipRtn_OK;
    }
  }

  // 6. tuple
  SipTpId stateTpId = mTpId;
  if (pTpInfo != nullptr) {
    SipTpId tpId = 0;
    if (relay) {
      tpId = tpe->mRelayTpId;
    } else if ((rc = sipMakeTp(entity, *pTpInfo, &tpId, uFalse)) != sipRtn_OK) {
      ULOG(LIBPS, MIN, "SipTrs::mSend] sipTpFind() Fail(%s)", STR_SipRtn(rc));
      return rc;
    }
    mTpInfo = *pTpInfo;
    ULOG(LIBPS, DEB3, "SipTrs::mSend] TpInfo changed (%s)", STR_SipTpInfo(&mTpInfo));
    if (ack2xx) stateTpId = tpId;
  } else if (ack2xx) {
    ULOG(LIBPS, MIN, "SipTrs::mSend] Request Method is ACK, but pTpInfo is NULL.");
    return sipRtn_BadArg;
  }

  // 7. a long request leaves over TCP
  bool protocolChanged = false;
  if (!ack2xx && !isResp && mTpInfo.mProtocol == sipProtocol_udp && te->mProtocolChg &&
      mEncMsgLen > te->mUdpMaxMsgLen) {
    ULOG(LIBPS, DEB0, "SipTrs::mSend] Protocol Change: UDP -> TCP(Msg Size(%d) > MAX UDP(%d)",
         static_cast<int>(mEncMsgLen), static_cast<int>(te->mUdpMaxMsgLen));
    mTpInfo.mProtocol = sipProtocol_tcp;
    SipTpId tcpId = 0;
    if (relay) {
      tcpId = tpe->mRelayTpId;
    } else if ((rc = sipFindTp(entity, mTpInfo, &tcpId)) != sipRtn_OK) {
      ULOG(LIBPS, MIN, "SipTrs::mSend] sipTpFind() Fail(%s)", STR_SipRtn(rc));
      return rc;
    }
    SipViaValue via;
    memset(&via, 0, sizeof(via));
    if ((rc = sipMsgGetValue(msgId, sipMsgPDU_Via, &via, sizeof(via), 0)) == sipRtn_OK) {
      via.mSentProtocol = sipProtocol_tcp;
      rc = sipMsgChgValue(msgId, sipMsgPDU_Via, &via, sizeof(via), 0);
    }
    if (rc != sipRtn_OK) {
      ULOG(LIBPS, MIN, "SipTrs::mSend] sipMsgGetValue() Fail(%s)", STR_SipRtn(rc));
      return rc;
    }
    mTimerCancel4TCP();
    protocolChanged = true;
    stateTpId = tcpId;
  }

  // 8. per protocol
  if (mTpInfo.mProtocol == sipProtocol_udp) {
    ULOG(LIBPS, DEB0, "SipTrs::mSend] protocol=UDP");
  } else if (mTpInfo.mProtocol == sipProtocol_tls) {
    ULOG(LIBPS, DEB0, "SipTrs::mSend] protocol=TLS");
  } else if (mTpInfo.mProtocol == sipProtocol_tcp) {
    ULOG(LIBPS, DEB3, "SipTrs::mSend] protocol=TCP");
    unsigned int cnt = 0;
    if ((rc = sipMsgGetValueCount(msgId, sipMsgPDU_ContLength, &cnt)) != sipRtn_OK) {
      ULOG(LIBPS, MIN, "SipTrs::mSend] sipMsgGetValueCount() Fail(%s)", STR_SipRtn(rc));
      return rc;
    }
    ULOG(LIBPS, DEB3, "SipTrs::mSend] ContentLength Value Count:%d", static_cast<int>(cnt));
    if (cnt == 0) {
      SipMsgHdrValue body = {nullptr, 0};
      if ((rc = sipMsgGetBody(msgId, &body)) != sipRtn_OK) {
        ULOG(LIBPS, MIN, "SipTrs::mSend] sipMsgGetBody() Fail(%s)", STR_SipRtn(rc));
        return rc;
      }
      ULOG(LIBPS, DEB3, "SipTrs::mSend] Body Length:%d", static_cast<int>(body.mLength));
      uint32_t len = body.mLength;
      if ((rc = sipMsgAddValue(msgId, sipMsgPDU_ContLength, &len, sizeof(len), uFalse)) !=
          sipRtn_OK) {
        ULOG(LIBPS, MIN, "SipTrs::mSend] sipMsgAddValue() Fail(%s)", STR_SipRtn(rc));
        return rc;
      }
      if ((rc = encode()) != sipRtn_OK) return rc;
    } else if (protocolChanged) {
      if ((rc = encode()) != sipRtn_OK) return rc;
    }
  }

  // 9. connection state
  SipTrsTpData *data = nullptr;
  if (stateTpId > INT32_MAX ||
      !te->mListInTpUID->mFind(static_cast<int32_t>(stateTpId), &data, nullptr)) {
    ULOG(LIBPS, DEB0, "SipTrs::mSend] SipTrsListInTpUID->mFind(%d) fail(%s)",
         static_cast<int>(stateTpId), errorData.string);
    if ((rc = te->mCreateTpData(stateTpId, &data)) != sipRtn_OK) {
      ULOG(LIBPS, MIN, "SipTrs::mSend] SipTrsEntity->mCreateTpData(SipTpId=%d) fail",
           static_cast<int>(stateTpId));
      return rc;
    }
    if ((rc = te->mLinkInTp(data, this)) != sipRtn_OK) {
      ULOG(LIBPS, MIN, "SipTrs::mSend] SipTrsEntity->mLinkInTp() Fail(%s)", STR_SipRtn(rc));
      return rc;
    }
  }
  if (data->mTpState != sipTpStateConnect) {
    if (!mIsHold) {
      if ((rc = mSetTimer(sipTrsTimerHoldMsg, 0)) != sipRtn_OK) {
        ULOG(LIBPS, MIN, "SipTrs::mSend] mSetTimer(HoldMsg)fail");
        return rc;
      }
      mIsHold = uTrue;
    }
    ULOG(LIBPS, DEB0, "SipTrs::mSend] TpState(%d) != CONNECT. msg is holding",
         static_cast<int>(data->mTpState));
    // The text waits in the buffer; the summary and the key are those of the held request,
    // so that its answers match once it has left, and the message itself is released.
    if ((rc = mSaveMsgInfo(msgId, uFalse)) != sipRtn_OK)
      ULOG(LIBPS, MIN, "SipTrs::mSend] mSaveMsgInfo(%d) Fail(%s)", static_cast<int>(msgId),
           STR_SipRtn(rc));
    else if (!isResp && method != sipMethod_ACK && (rc = te->mSetPID(mTrsIdx, msgId)) != sipRtn_OK)
      ULOG(LIBPS, MIN, "SipTrs::mSend] mSetPID(trsId:%d, msgId:%d) Fail(%s)",
           static_cast<int>(mTrsIdx), static_cast<int>(msgId), STR_SipRtn(rc));
    sipMsgDelete(msgId);
    return sipRtn_OK;
  }

  // 10. a response over UDP goes where the request's top Via says
  if (isResp && mTpInfo.mProtocol == sipProtocol_udp && !mIsChgTp && pTpInfo == nullptr) {
    SipViaValue via;
    memset(&via, 0, sizeof(via));
    SipMsgHdrValue text;
    text.mValue = mMsgInfo.mVias;
    text.mLength = static_cast<uint32_t>(strnlen(mMsgInfo.mVias, sizeof(mMsgInfo.mVias)));
    if ((rc = sipMsgDecodePDU(text, sipMsgPDU_Via, &via, sizeof(via))) != sipRtn_OK) {
      ULOG(LIBPS, MIN, "SipTrs::mSend] sipMsgDecodePDU() Fail(%s)", STR_SipRtn(rc));
      return rc;
    }
    if ((rc = sipTrsUtilRespAddr(via, &mTpInfo.mRemoteAddr)) != sipRtn_OK) {
      ULOG(LIBPS, MIN, "SipTrs::mSend] viaValue.mRPort value not present");
      return rc;
    }
  }

  // 11. send
  if (sendsTextOver(mTpInfo.mProtocol)) {
    bool tls = mTpInfo.mProtocol == sipProtocol_tls;
    if ((rc = sipTpSend(entity, mTpInfo, mEncBuffer, mEncMsgLen, nullptr)) != sipRtn_OK) {
      ULOG(LIBPS, MIN,
           tls ? "SipTrs::mSend] Tls sipTpSend() Fail(%s)" : "SipTrs::mSend] sipTpSend() Fail(%s)",
           STR_SipRtn(rc));
      return rc;
    }
    if ((rc = sipUtilStatUpdate(msgId, &entity->mStatValue, uFalse, uFalse, &mMsgInfo)) !=
        sipRtn_OK) {
      ULOG(LIBPS, MIN,
           tls ? "SipTrs::mSend] Tls sipUtilStatUpdate() Fail(%s)"
               : "SipTrs::mSend] sipUtilStatUpdate() Fail(%s)",
           STR_SipRtn(rc));
      return rc;
    }
    if (ppEncBuff != nullptr && pEncBuffLen != nullptr) {
      *ppEncBuff = mEncBuffer;
      *pEncBuffLen = mEncMsgLen;
    }
  }

  // From here on the message has left: whatever follows, a pending deletion is carried out.
  SipRtn out = mAfterSend(msgId, isResp, method, ack2xx, doNotTrace);
  if (mTrsState == sipTrsStateTerminated && mDoDelete) {
    SipRtn drc = te->mDeleteTrs(this, uFalse);
    if (drc != sipRtn_OK) ULOG(LIBPS, MIN, "SipTrs::mSend] mDeleteTrs() Fail(%s)", STR_SipRtn(drc));
  }
  return out;
}

SipRtn SipTrs::mAfterSend(SipMsgId msgId, bool isResp, SipMethod method, bool ack2xx,
                          Boolean doNotTrace) {
  SipTrsEntity *te = mTrsEntity;
  SipRtn rc;
  // 12. summary
  if ((rc = mSaveMsgInfo(msgId, uFalse)) != sipRtn_OK) {
    ULOG(LIBPS, MIN, "SipTrs::mSend] mSaveMsgInfo(%d) Fail(%s)", static_cast<int>(msgId),
         STR_SipRtn(rc));
    return rc;
  }
  if (isResp) {
    mRefusal = sipMsgIsRefusal(msgId);
    mCountRefusal = sipMsgIsCountRefusal(msgId);
  }
  // 13. key of a client request
  if (!isResp && method != sipMethod_ACK && (rc = te->mSetPID(mTrsIdx, msgId)) != sipRtn_OK) {
    ULOG(LIBPS, MIN, "SipTrs::mSend] mSetPID(trsId:%d, msgId:%d) Fail(%s)",
         static_cast<int>(mTrsIdx), static_cast<int>(msgId), STR_SipRtn(rc));
    return rc;
  }
  uint32_t t1 = te->mTrsCfgTime.mValue[sipTrsTimerT1];
  // 14. the ACK to a 2xx answers the 2xx's retransmissions while its timer runs
  if (ack2xx && te->mAutoAckReSend) {
    uint32_t ms = te->mAckTimerValue != 0 ? te->mAckTimerValue : 64 * t1;
    if (mArmTimer(ms, sAckTimeOut, &mAckTmrId) != bkRtn_SUCCESS) {
      ULOG(LIBPS, MIN, "SipTrs::mSend] bkTTmSet(Ack) fail");
      return sipRtn_InternalErr;
    }
    mIsProcessACK = uTrue;
  }
  // 15. a 2xx to an INVITE is resent until its ACK comes
  unsigned short code = mMsgInfo.mStartLine.choice == SipStartLineValue_mResponse_chosen
                            ? mMsgInfo.mStartLine.u.mResponse.mStatusCode
                            : 0;
  if (isResp && method == sipMethod_INVITE && code >= 200 && code <= 299 && te->mAuto2xxReSend) {
    mT1DoubleVal = 0;
    BkRtn brc = mArmTimer(t1, s2xxReSendFn, &m2xxTmrId);
    if (brc == bkRtn_SUCCESS) brc = mArmTimer(64 * t1, sNonAckHandleFn, &mNonAckTmrId);
    if (brc != bkRtn_SUCCESS) {
      ULOG(LIBPS, MIN, "SipTrs::mSend] bkTTmSet() Fail(%s)", STR_SipRtn(STR_BkRtn2SipRtn(brc)));
      return STR_BkRtn2SipRtn(brc);
    }
  }
  // 16. trace
  if (!doNotTrace) {
    rc = te->mTraceCallBack(mTrsIdx, mTpInfo, uTrue, uFalse, mEncBuffer, mEncMsgLen, msgId);
    if (rc != sipRtn_OK) {
      ULOG(LIBPS, MIN, "SipTrs::mSend] mTraceCallBack() Fail(%s)", STR_SipRtn(rc));
      SipRtn drc = sipMsgDelete(msgId);
      if (drc != sipRtn_OK) {
        ULOG(LIBPS, MIN, "SipTrs::mSend] sipMsgDelete(%d) Fail(%s)", static_cast<int>(msgId),
             STR_SipRtn(drc));
        return drc;
      }
      return sipRtn_OK;
    }
  }
  // 17. the message is consumed
  if ((rc = sipMsgDelete(msgId)) != sipRtn_OK) {
    ULOG(LIBPS, MIN, "SipTrs::mSend] sipMsgDelete(%d) Fail(%s)", static_cast<int>(msgId),
         STR_SipRtn(rc));
    return rc;
  }
  ULOG(LIBPS, DEB0, "SipTrs::mSend] Message is Sended");
  return sipRtn_OK;
}

SipRtn SipTrs::mSetOwnVia(SipMsgId msgId) {
  SipTpEntity *tpe = mTrsEntity->mTpEntity;
  if (tpe == nullptr || !tpe->mIsRelay) return mSetTopVia(msgId, nullptr, nullptr, nullptr, uTrue);
  char value[16];
  int n = snprintf(value, sizeof(value), "v%02xi%02x", mTpInfo.mClusterId,
                   mTrsEntity->mEntity->mInstNum);
  ULOG(LIBPS, DEB3, "SipTrs::mSend] GenParam:%s=%.*s", "zuv_extension", n, value);
  return mSetTopVia(msgId, nullptr, "zuv_extension", value, uFalse);
}

SipRtn SipTrs::mSetTopVia(SipMsgId msgId, const char *pBranch, const char *pGenPrmName,
                          const char *pGenPrmValue, Boolean quoted) {
  if (msgId == 0) {
    ULOG(LIBPS, MIN, "SipTrs::mSetTopVia] invalid msgId(%d)", 0);
    return sipRtn_BadArg;
  }
  SipMethod method = static_cast<SipMethod>(0);
  SipRspCls cls = sipRspCls_none;
  unsigned short code = 0;
  SipRtn rc = sipMsgGetType(msgId, &method, &cls, &code);
  if (rc != sipRtn_OK) {
    ULOG(LIBPS, MIN, "SipTrs::mSetTopVia] sipMsgGetMethod(msgId:%d)", static_cast<int>(msgId));
    return rc;
  }
  if (code != 0) {
    ULOG(LIBPS, MIN, "SipTrs::mSetTopVia] This Msg is Reponse");
    return sipRtn_InvalidMsg;
  }
  auto addSaved = [&](const SipTrsMsgInfo &mi) {
    SipMsgHdrValue v;
    v.mValue = const_cast<char *>(mi.mVias);
    v.mLength = static_cast<uint32_t>(strnlen(mi.mVias, sizeof(mi.mVias)));
    SipRtn arc = sipMsgAddHdrValue(msgId, "Via", v, uTrue);
    if (arc != sipRtn_OK)
      ULOG(LIBPS, MIN, "SipTrs::mSetTopVia] sipMsgAddValue() Fail(%s)", STR_SipRtn(arc));
    return arc;
  };
  if (method == sipMethod_CANCEL) {
    SipTrs *inv = mOrigReq != 0 ? mTrsEntity->mFindTrs(mOrigReq) : nullptr;
    if (inv == nullptr) {
      ULOG(LIBPS, MIN, "SipTrs::mSetTopVia] get INVITE transaction(%u) fail",
           static_cast<unsigned>(mOrigReq));
      return sipRtn_InternalErr;
    }
    ULOG(LIBPS, DEB3, "SiPTrs::mSetTopVia] for CANCEL. ViaCnt(%u)", inv->mMsgInfo.mViaCnt);
    return addSaved(inv->mMsgInfo);
  }
  if (method == sipMethod_ACK && mTrsState == sipTrsStateCompleted) {
    ULOG(LIBPS, DEB3, "SiPTrs::mSetTopVia] for ACK. ViaCnt(%u)", mMsgInfo.mViaCnt);
    return addSaved(mMsgInfo);
  }
  ULOG(LIBPS, DEB3, "SipTrs::mSetTopVia] Method:%s", STR_SipMethod(method, uTrue));
  // The branch is built the way a matching key is laid out: the method as 4 bytes, then it.
  char key[kSipTrsMaxKeySize];
  uint32_t size = 0;
  uint32_t m = static_cast<uint32_t>(method);
  memcpy(key, &m, 4);
  size = 4;
  if (pBranch == nullptr) {
    ULOG(LIBPS, DEB3, "SipTrs::mSetTopVia] pBranch is NULL");
    memcpy(key + size, "z9hG4bK", SIP_TRS_MAGIC_COOKIE_LEN);
    size += SIP_TRS_MAGIC_COOKIE_LEN;
    if (pGenPrmName != nullptr && pGenPrmValue != nullptr) {
      uint32_t len = static_cast<uint32_t>(strlen(pGenPrmValue));
      if (size + len > kSipTrsMaxKeySize - 1) {
        ULOG(LIBPS, MIN,
             "SipTrs::mSetTopVia] KeySize(%d) + GemPrmValue(%d) >= SIP_TRS_MAX_KEY_LEN(%d)",
             static_cast<int>(size), static_cast<int>(len), static_cast<int>(kSipTrsMaxKeySize));
        return sipRtn_ResourceLimit;
      }
      memcpy(key + size, pGenPrmValue, len);
      size += len;
    }
    unsigned int used = 0;
    uint32_t room = kSipTrsMaxKeySize - 1 - size;
    rc = sipTrsUtilGenerateGID(&mTrsEntity->mClockSeq, &mTrsEntity->mSavedUTCTime, key + size, room,
                               &used);
    if (rc != sipRtn_OK) {
      ULOG(LIBPS, MIN, "SipTrs::mSetTopVia] sipTrsGenerateGID fail");
      return rc;
    }
    size += used;
  } else {
    uint32_t len = static_cast<uint32_t>(strlen(pBranch));
    if (size + len > kSipTrsMaxKeySize - 1) {
      ULOG(LIBPS, MIN,
           "SipTrs::mSetTopVia] KeySize(%d) + methodLen(%d) + usedLen(%d) >= "
           "SIP_TRS_MAX_KEY_LEN(%d)",
           static_cast<int>(size), 4, static_cast<int>(len), static_cast<int>(kSipTrsMaxKeySize));
      return sipRtn_ResourceLimit;
    }
    memcpy(key + size, pBranch, len);
    size += len;
  }
  ULOG(LIBPS, DEB0, "SipTrs::mSetTopVia] KeySize:%d", static_cast<int>(size));
  uint32_t branchLen = size - 4;
  if (branchLen > SIP_MSG_BRANCH_LEN) {
    ULOG(LIBPS, MIN, "SipTrs::mSetTopVia] Branch Size(%d) > SIP_MSG_BRANCH_LEN(%d)",
         static_cast<int>(branchLen), static_cast<int>(SIP_MSG_BRANCH_LEN));
    return sipRtn_ResourceLimit;
  }
  ULOG(LIBPS, DEB0, "SipTrs::mSetTopVia] Branch=%.*s", static_cast<int>(branchLen), key + 4);
  if (!mIsClientTrs) {
    ULOG(LIBPS, MIN, "SipTrs::mSetTopVia] Server Transaction");
    return sipRtn_BadState;
  }
  SipViaValue via;
  memset(&via, 0, sizeof(via));
  via.mSentProtocol = mTpInfo.mProtocol;
  via.mSentBy = mTpInfo.mLocalAddr;
  via.bit_mask = SipViaValue_branch_present;
  memcpy(via.mBranch, key + 4, branchLen);
  if ((rc = sipMsgAddValue(msgId, sipMsgPDU_Via, &via, sizeof(via), uFalse)) != sipRtn_OK) {
    ULOG(LIBPS, MIN, "SipTrs::mSetTopVia] sipMsgAddValue() Fail(%s)", STR_SipRtn(rc));
    return rc;
  }
  // A compressed tuple names the instance whose compartment answers belong to.
  if (mTrsEntity->mIsSetUUID && mTpInfo.mIsSigComp) {
    static const char kComp[] = "sigcomp";
    rc = sipMsgSetExtParm(msgId, sipMsgPDU_Via, "comp", kComp, sizeof(kComp) - 1, 0, uFalse);
    // An id that is no token (a URN has colons) is quoted whatever the caller asks: bare it
    // would make a Via that no one, this stack included, can read back.
    size_t idLen = strlen(mTrsEntity->mUUID);
    bool token =
        strspn(mTrsEntity->mUUID,
               "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-.!%*_+`'~") == idLen;
    if (rc == sipRtn_OK)
      rc = sipMsgSetExtParm(msgId, sipMsgPDU_Via, "sigcomp-id", mTrsEntity->mUUID,
                            static_cast<unsigned int>(idLen), 0,
                            quoted == uTrue || !token ? uTrue : uFalse);
    if (rc != sipRtn_OK) {
      ULOG(LIBPS, MIN, "SipTrs::mSetTopVia] sipMsgSetExtParm() Fail(%s)", STR_SipRtn(rc));
      return rc;
    }
  }
  return sipRtn_OK;
}

SipRtn SipTrs::mTimerCancel4TCP() {
  const SipTrsTimerType timers[] = {sipTrsTimerA, sipTrsTimerD, sipTrsTimerG, sipTrsTimerI,
                                    sipTrsTimerE, sipTrsTimerK, sipTrsTimerJ};
  for (SipTrsTimerType t : timers) mCancelTimer(t);
  return sipRtn_OK;
}

SipRtn SipTrs::mReMakeTp(SipTpInfo tpInfo) {
  SipTrsEntity *te = mTrsEntity;
  if (tpInfo.mProtocol != sipProtocol_tcp) {
    ULOG(LIBPS, MIN, "SipTrs::mReMakeTp] Protocol is not Tcp");
    return sipRtn_BadArg;
  }
  if (mMsgInfo.mViaCnt == 0) {
    ULOG(LIBPS, MIN, "SipTrs::mReMakeTp] Top via does not exist");
    return sipRtn_InternalErr;
  }
  SipViaValue via;
  memset(&via, 0, sizeof(via));
  SipMsgHdrValue text;
  text.mValue = mMsgInfo.mVias;
  text.mLength = static_cast<uint32_t>(strnlen(mMsgInfo.mVias, sizeof(mMsgInfo.mVias)));
  SipRtn rc = sipMsgDecodePDU(text, sipMsgPDU_Via, &via, sizeof(via));
  if (rc != sipRtn_OK) {
    ULOG(LIBPS, MIN, "SipTrs::mReMakeTp] sipMsgDecodePDU() Fail(%s)", STR_SipRtn(rc));
    return rc;
  }
  SipAddress remote = via.mSentBy;
  if (via.bit_mask & SipViaValue_received_present) {
    memset(remote.mHost.mValue, 0, sizeof(remote.mHost.mValue));
    snprintf(remote.mHost.mValue, sizeof(remote.mHost.mValue), "%s", via.mReceived);
    // The received parameter holds the address the request came from.
    remote.mHost.mType =
        strchr(via.mReceived, ':') != nullptr ? sipHostType_IPv6 : sipHostType_IPv4;
  }
  if ((via.bit_mask & SipViaValue_rport_present) && via.mRPort != 0) remote.mPort = via.mRPort;
  if (remote.mPort == 0) remote.mPort = kSipDftPort;
  SipTpInfo next = tpInfo;
  next.mRemoteAddr = remote;
  // The new connection leaves from any local port: the ended one's may be a listening
  // server's.
  memset(&next.mLocalAddr, 0, sizeof(next.mLocalAddr));
  SipTpId tpId = 0;
  if (te->mTpEntity != nullptr && te->mTpEntity->mIsRelay) {
    tpId = te->mTpEntity->mRelayTpId;
  } else if ((rc = sipMakeTp(te->mEntity, next, &tpId, uFalse)) != sipRtn_OK) {
    ULOG(LIBPS, MIN, "SipTrs::mReMakeTp] sipMakeTp() Fail(%s)", STR_SipRtn(rc));
    return rc;
  }
  mTpInfo = next;
  SipTrsTpData *data = nullptr;
  if (tpId > INT32_MAX || !te->mListInTpUID->mFind(static_cast<int32_t>(tpId), &data, nullptr)) {
    ULOG(LIBPS, DEB0, "SipTrs::mReMakeTp] SipTrsListInTpUID->mFind(%d)", static_cast<int>(tpId));
    if ((rc = te->mCreateTpData(tpId, &data)) != sipRtn_OK) {
      ULOG(LIBPS, MIN, "SipTrs::mReMakeTp] SipTrsEntity->mCreateTpData(SipTpId=%d) fail",
           static_cast<int>(tpId));
      return rc;
    }
  }
  if ((rc = te->mLinkInTp(data, this)) != sipRtn_OK) {
    ULOG(LIBPS, MIN, "SipTrs::mReMakeTp] mLinkInTp() Fail(%s)", STR_SipRtn(rc));
    return rc;
  }
  mTpId = tpId;
  return sipRtn_OK;
}

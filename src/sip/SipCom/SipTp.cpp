// The transport object: reading a received text into the stack, sending encoded text, state
// changes and their reports, and idle termination.
#include <cstring>

#include "base/Util/ULog.h"
#include "sip/SipCom/SipApi.h"
#include "sip/SipCom/SipMsgApi.h"
#include "sip/SipCom/SipMsgStr.h"
#include "sip/SipCom/SipMsgValEntity.h"
#include "sip/SipCom/SipTpEntity.h"
#include "sip/SipCom/SipUtil.h"

namespace {

bool isIpHost(SipHostType t) { return t == sipHostType_IPv4 || t == sipHostType_IPv6; }

// A tuple to send for: the remote end always an IP address, the local end too for UDP and
// for TCP with a local host text.
bool sendTupleOk(const SipTpInfo &tpInfo) {
  // TLS and other protocols have just their remote end checked. TCP without a local host text
  // skips the local check, because mFindTp then matches on the remote end alone.
  bool checkLocal = tpInfo.mProtocol == sipProtocol_udp ||
                    (tpInfo.mProtocol == sipProtocol_tcp && tpInfo.mLocalAddr.mHost.mValue[0]);
  SipHostType bad = sipHostType_unspec;
  if (checkLocal && !isIpHost(tpInfo.mLocalAddr.mHost.mType))
    bad = tpInfo.mLocalAddr.mHost.mType;
  else if (!isIpHost(tpInfo.mRemoteAddr.mHost.mType))
    bad = tpInfo.mRemoteAddr.mHost.mType;
  else
    return true;
  ULOG(LIBPS, MIN, "sipTpSend] Address Type(%d) is neither IPv4 or IPv6", static_cast<int>(bad));
  return false;
}

}  // namespace

// Binds a slot taken by mCreateTp to its entity and tuple. It sets neither mTpState nor the timer
// ids: it relies on mTakeSlot having zeroed the slot, and the Connect state that mCreateTp gives a
// relay transport stays.
SipRtn SipTp::mInitTp(SipTpEntity *pTpEntity, SipTpInfo *pTpInfo, void *pUserPtr) {
  if (pTpEntity == nullptr || pTpInfo == nullptr) {
    ULOG(LIBPS, MIN, "SipTp::mInitTp] pTpEntity(%p)or pTpInfo(%p) is NULL",
         static_cast<void *>(pTpEntity), static_cast<void *>(pTpInfo));
    return sipRtn_BadArg;
  }
  mProtocol = pTpInfo->mProtocol;
  mTpInfo = *pTpInfo;
  // The stored copy gets the same form as the keys mFindTp looks up, where an empty host has type
  // unspec and port 0; otherwise equal tuples could fail to match. The caller's tuple is left as
  // it is.
  sipUtilFillTpInfo(&mTpInfo);
  mTpEntity = pTpEntity;
  mWorld = pTpEntity->mBkWorld;
  mBkCTCPEntity = pTpEntity->mBkCTCPEntity;
  mUserPtr = pUserPtr;
  mIsUsedTp = uFalse;
  mIsPermanent = uFalse;
  // Buffer, fill length and scan state are reset together, so no bytes left from earlier use can
  // be taken for the start of a message.
  mBuffUsedLen = 0;
  memset(mBuffer, 0, sizeof(mBuffer));
  mFrameScan = {0, 0};
  mFrameSinceNs = 0;
  ULOG(LIBPS, INFO, "SipTp::mInitTp] mInitTp() Success.");
  return sipRtn_OK;
}

// Calls mTpEventFnForApp first and mTpEventFn second, each if set. mTermTp calls it after the
// state has changed and before sipTermTp frees the slot, so the id can still be looked up from
// inside a callback.
void SipTp::mReportState() {
  // Copies are taken before the calls, so both callbacks get the same id, state and tuple even if
  // the first one changes the transport.
  SipTpId id = mUid;
  SipTpInfo info = mTpInfo;
  SipTpState state = mTpState;
  if (mTpEntity->mTpEventFnForApp != nullptr)
    mTpEntity->mTpEventFnForApp(mTpEntity->mEntity, id, state, info);
  if (mTpEntity->mTpEventFn != nullptr) mTpEntity->mTpEventFn(mTpEntity->mEntity, id, state, info);
}

// Turns one received text into a decoded message and hands it to mTpRecvFn. The steps are: work
// out the tuple, decode, check Via, read the type, note the sender's address in a request,
// deliver. In relay mode sipTpPushMsg calls it with a null pAddr and the pushed tuple; otherwise
// pAddr gives the sender and pTpInfo is not used.
SipRtn SipTp::mReadPkt(char *pkt, uint32_t pktLen, BkAddr *pAddr, SipTpInfo *pTpInfo) {
  if (pkt == nullptr || pktLen == 0) {
    ULOG(LIBPS, MIN, "SipTp::mReadPkt] Bad argument readPkt(%p) readPktLen(%d)",
         static_cast<void *>(pkt), static_cast<int>(pktLen));
    return sipRtn_BadArg;
  }
  char addrText[64] = {};
  unsigned short port = 0;
  if (pAddr != nullptr) {
    if (pAddr->mGetAddrStr(addrText, sizeof(addrText)) == nullptr || addrText[0] == '\0') {
      ULOG(LIBPS, MIN, "SipTp::mReadPkt] bkUtilGetSockAddrPort() Fail");
      return sipRtn_BadArg;
    }
    port = pAddr->mGetPort();
    ULOG(LIBPS, DEB1, "SipTp::mReadPkt] RemoteAddr:%s:%d", addrText, port);
  }
  SipTpEntity *te = mTpEntity;
  SipTpInfo work;
  if (te->mIsRelay) {
    if (pTpInfo == nullptr) {
      ULOG(LIBPS, MIN, "SipTp::mReadPkt] pTpInfo is NULL");
      return sipRtn_BadArg;
    }
    work = *pTpInfo;
    // The pushed tuple comes from outside: a host text that does not end inside its field
    // would be read past it further up, and a cut one names another host.
    if (memchr(work.mLocalAddr.mHost.mValue, 0, sizeof(work.mLocalAddr.mHost.mValue)) == nullptr ||
        memchr(work.mRemoteAddr.mHost.mValue, 0, sizeof(work.mRemoteAddr.mHost.mValue)) ==
            nullptr) {
      ULOG(LIBPS, MIN, "SipTp::mReadPkt] host text of the pushed tuple is too long(>%d)",
           static_cast<int>(SIP_MSG_MAX_REASON_LEN));
      return sipRtn_BadArg;
    }
  } else {
    // A copy is used, so the sender filled in below stays with this message and does not alter the
    // transport's own tuple, by which mFindTp finds it.
    work = mTpInfo;
  }
  // A stack-owned TCP connection hands one message at a time, framed by its reader.
  bool decodes = work.mProtocol == sipProtocol_udp || work.mProtocol == sipProtocol_tcp ||
                 (te->mIsRelay && work.mProtocol == sipProtocol_tls);
  if (!decodes) {
    if (work.mProtocol == sipProtocol_tls) ULOG(LIBPS, INFO, "SipTp::mReadPkt] TLS");
    return sipRtn_OK;
  }
  // The source address of the packet replaces the remote end of the tuple, so an answer and the
  // Via entry use the place the text came from. A pushed tuple is left alone, since it already
  // names the sender.
  if (!te->mIsRelay) {
    size_t len = strnlen(addrText, sizeof(addrText));
    if (len > SIP_MSG_MAX_REASON_LEN) {
      ULOG(LIBPS, MIN, "mReadPkt] RemoteAddr String is too long(%d)", static_cast<int>(len));
      return sipRtn_InternalErr;
    }
    memcpy(work.mRemoteAddr.mHost.mValue, addrText, len + 1);
    work.mRemoteAddr.mPort = port;
    BkIPvMode mode = pAddr ? pAddr->mGetIPvMode() : bkIPvModeV4;
    work.mRemoteAddr.mHost.mType = (pAddr == nullptr)      ? sipHostType_unspec
                                   : (mode == bkIPvModeV4) ? sipHostType_IPv4
                                   : (mode == bkIPvModeV6) ? sipHostType_IPv6
                                                           : sipHostType_unspec;
    ULOG(LIBPS, DEB0, "mReadPkt] remoteType(%d), remoteAddr(%s:%d)",
         static_cast<int>(work.mRemoteAddr.mHost.mType), work.mRemoteAddr.mHost.mValue,
         work.mRemoteAddr.mPort);
  }
  SipMsgValEntity *val = te->mEntity->mMsgValEntity;
  SipMsgId msgId = 0;
  SipRtn rc = sipMsgDecode(&msgId, pkt, pktLen);
  if (rc != sipRtn_OK) {
    ULOG(LIBPS, MIN, "SipTp::mReadPkt] sipMsgDecode Fail(%s)", STR_SipRtn(rc));
    if (te->mTpEventFnForDF != nullptr) te->mTpEventFnForDF(te->mEntity, mUid, work, pkt, pktLen);
    te->mEntity->mStatValue.mGeneral.mDecodingFail++;
    // A request that can still be answered is answered.
    Boolean sent = uFalse;
    // The last argument says whether decoding stopped at a resource limit. The decode error is
    // returned even when an answer was sent, unlike the Via check below, where an answered message
    // counts as handled.
    if (val != nullptr &&
        val->mAnswerUndecodable(work, pkt, pktLen, &sent, rc == sipRtn_ResourceLimit) ==
            sipRtn_OK &&
        sent)
      ULOG(LIBPS, MIN, "SipTp::mReadPkt] undecodable request answered");
    return rc;
  }
  // Every path that does not hand the message up deletes it.
  auto drop = [&](SipRtn r) {
    sipMsgDelete(msgId);
    return r;
  };
  Boolean sendResp = uFalse;
  if (val != nullptr) {
    // Two results matter here: a failing code means the check itself failed and is passed on,
    // while sendResp means a response has already gone out, so the message is dropped and the
    // caller is told OK.
    rc = val->mMsgViaCheck(msgId, work, pkt, pktLen, &sendResp);
    if (rc != sipRtn_OK) {
      ULOG(LIBPS, MIN, "mReadPkt] mMsgViaCheck() Fail(%s)", STR_SipRtn(rc));
      return drop(rc);
    }
    if (sendResp) {
      ULOG(LIBPS, MIN, "mReadPkt] Via header is invalid. Appripriate response was sent.");
      return drop(sipRtn_OK);
    }
  }
  SipMsgType type;
  rc = sipMsgGetMsgType(msgId, &type);
  if (rc != sipRtn_OK) {
    ULOG(LIBPS, MIN, "mReadPkt] sipMsgGetMsgType(%d) fail", static_cast<int>(msgId));
    if (val != nullptr &&
        val->mAnswerUnreadable(msgId, work, pkt, pktLen, &sendResp) == sipRtn_OK && sendResp)
      return drop(sipRtn_OK);
    return drop(rc);
  }
  // In SIP the receiving side notes the source address in the Via of a request so that the
  // response finds its way back; a response needs no such mark.
  if (type == sipMsgType_Request) {
    rc = te->mSetViaReceived(msgId, work.mRemoteAddr.mHost.mValue);
    if (rc != sipRtn_OK) {
      ULOG(LIBPS, MIN, "mReadPkt] mSetViaReceived(IP=%s) fail", addrText);
      return drop(rc);
    }
  }
  if (te->mTpRecvFn == nullptr) return drop(sipRtn_OK);
  // Ownership of the message passes to the receiver here, so this path does not use drop; deleting
  // it as well would free it twice.
  te->mTpRecvFn(te->mEntity, msgId, work, pkt, pktLen);
  return sipRtn_OK;
}

// Sends already encoded text by the route the entity uses: through mRelayFn in relay mode, else
// over this transport's own connection. The switch reads the transport's mProtocol, not the
// tuple's. The tuple matters for relay and UDP; mSendTCP is not given it.
SipRtn SipTp::mSendEncMsg(char *pEncMsg, uint32_t encMsgLen, SipTpInfo *pTpInfo) {
  if (pEncMsg == nullptr || encMsgLen == 0) {
    ULOG(LIBPS, MIN, "SipTp::mSendEncMsg] pEncMsg(%p) or encMsgLen(%d) is NULL",
         static_cast<void *>(pEncMsg), static_cast<int>(encMsgLen));
    return sipRtn_BadArg;
  }
  SipTpEntity *te = mTpEntity;
  if (te->mIsRelay) {
    if (pTpInfo == nullptr) {
      ULOG(LIBPS, MIN, "SipTp::mSendEncMsg] pTpInfo is NULL in RelayMode");
      return sipRtn_BadArg;
    }
    if (te->mRelayFn != nullptr) te->mRelayFn(te->mEntity, mUid, *pTpInfo, pEncMsg, encMsgLen);
  } else {
    switch (mProtocol) {
      case sipProtocol_udp: {
        SipRtn rc = mSendUDP(pEncMsg, encMsgLen, pTpInfo);
        if (rc != sipRtn_OK) return rc;
        break;
      }
      case sipProtocol_tcp: {
        SipRtn rc = mSendTCP(pEncMsg, encMsgLen);
        if (rc != sipRtn_OK) return rc;
        break;
      }
      case sipProtocol_tls:
        ULOG(LIBPS, INFO, "SipTp::mSendEncMsg] TLS");
        return sipRtn_OK;
      default:
        ULOG(LIBPS, MIN, "SipTp::mSendEncMsg]UnKwon Protocol(%d)",
             static_cast<int>(mTpInfo.mProtocol));
        return sipRtn_UnknownType;
    }
  }
  ULOG(LIBPS, DEB3, "SipTp::mSendEncMsg]\n Sended Msg:%.*s", static_cast<int>(encMsgLen), pEncMsg);
  return sipRtn_OK;
}

SipRtn SipTp::mSendTLS(char *, uint32_t) { return sipRtn_OK; }

// Ends the connection, cancels the timers, moves to Close and reports, in that order. A failing
// step returns at once, before the state changes and without a report. The slot stays in the
// table; sipTermTp deletes it afterwards.
SipRtn SipTp::mTermTp() {
  SipTpEntity *te = mTpEntity;
  if (!te->mIsRelay) {
    BkRtn brc;
    switch (mProtocol) {
      case sipProtocol_udp:
        if (u.mUDPConn == nullptr) {
          ULOG(LIBPS, MIN, "SipTp::mTermTp] UDPConn is NULL");
          return sipRtn_InternalErr;
        }
        brc = bkUDPClose(u.mUDPConn);
        if (brc != bkRtn_SUCCESS) {
          ULOG(LIBPS, MIN, "SipTp::mTermTp] bkUDPClose Fail");
          return STR_BkRtn2SipRtn(brc);
        }
        break;
      case sipProtocol_tcp:
        if (mBkCTCPEntity == nullptr || u.mTCPConn == nullptr) {
          ULOG(LIBPS, MIN, "SipTp::mTermTp] mBkCTCPEntity(%p) or mTCPConn(%p) is NULL",
               static_cast<void *>(mBkCTCPEntity), static_cast<void *>(u.mTCPConn));
          return sipRtn_InternalErr;
        }
        // What the stream entity still reports on this connection concerns no transport.
        sipTpForgetConn(u.mTCPConn);
        brc = bkCTCPRequestDisConn(mBkCTCPEntity, u.mTCPConn);
        if (brc != bkRtn_SUCCESS) {
          ULOG(LIBPS, MIN, "SipTp::mTermTp] bkCTCPRequestDisConnFail");
          return STR_BkRtn2SipRtn(brc);
        }
        break;
      case sipProtocol_tls:
        ULOG(LIBPS, INFO, "SipTp::mTermTp] TLS");
        break;
      default:
        ULOG(LIBPS, MIN, "SipTp::mTermTp] Unknown Protocol Type(%s)", STR_SipProtocol(mProtocol));
        return sipRtn_UnknownType;
    }
  }
  if (te->mIsUsedTerminateTimer) {
    SipRtn rc;
    // The ids are tested first because mCancelTimer treats 0 as an error. When the idle timer
    // itself led here, its id is already 0 and just the periodic check is left to cancel.
    if (mGlobalTermTmrId != 0 && (rc = mCancelTimer(uTrue)) != sipRtn_OK) {
      ULOG(LIBPS, MIN, "SipTp::mTermTp] CancelTimer Fail(%s)", STR_SipRtn(rc));
      return rc;
    }
    if (mTerminateTmrId != 0 && (rc = mCancelTimer(uFalse)) != sipRtn_OK) {
      ULOG(LIBPS, MIN, "SipTp::mTermTp] CancelTimer Fail(%s)", STR_SipRtn(rc));
      return rc;
    }
  }
  mMoveToCloseState();
  mReportState();
  ULOG(LIBPS, DEB0, "SipTp::mTermTp] Disconnected!");
  return sipRtn_OK;
}

// Marks the transport connected and starts the periodic idle check if that is in use. The timer
// comes first, so if it cannot be set the state and tuple stay as they were. A null pTpInfo keeps
// the stored tuple.
SipRtn SipTp::mMoveToConnectState(SipTpInfo *pTpInfo) {
  if (mTpEntity->mIsUsedTerminateTimer) {
    SipRtn rc = mSetTimer(uTrue);
    if (rc != sipRtn_OK) {
      ULOG(LIBPS, MIN, "SipEntityObj::mMoveToConnectState] SetTimer Fail(%s)", STR_SipRtn(rc));
      return rc;
    }
  }
  if (pTpInfo != nullptr) {
    // mFindTp compares the cluster id, so the transport's own is kept across the change of tuple;
    // it is written into the caller's tuple as well.
    pTpInfo->mClusterId = mTpInfo.mClusterId;
    mTpInfo = *pTpInfo;
  }
  mTpState = sipTpStateConnect;
  return sipRtn_OK;
}

SipRtn SipTp::mMoveToCancelState() {
  mTpState = sipTpStateCancel;
  u.mTCPConn = nullptr;
  return sipRtn_OK;
}

// Clearing the pointer makes a later mTermTp on a stack-owned TCP transport stop at its null check
// instead of disconnecting twice.
SipRtn SipTp::mMoveToCloseState() {
  mTpState = sipTpStateClose;
  u.mTCPConn = nullptr;
  return sipRtn_OK;
}

SipRtn SipTp::mMoveToOverflowState() {
  mTpState = sipTpStateOverflow;
  return sipRtn_OK;
}

// Starts one of two timers: the periodic check that looks for idleness, or the single-run timer
// that closes an idle transport. Both carry this transport as user pointer, so they must be
// cancelled before the slot is used again.
SipRtn SipTp::mSetTimer(Boolean isGlobal) {
  SipTpEntity *te = mTpEntity;
  if (!te->mIsUsedTerminateTimer) {
    ULOG(LIBPS, MIN, "SipTp::mSetTimer] mIsUsedTerminateTimer = uFalse");
    return sipRtn_InternalErr;
  }
  BkRtn brc;
  // A second periodic check replaces the first: the stored id names the only one.
  if (isGlobal) {
    if (mGlobalTermTmrId != 0) bkMTmCancel(te->mBkWorld, mGlobalTermTmrId);
    mGlobalTermTmrId = 0;
    brc = bkMTmSet(te->mBkWorld, kSipTpGlobalTermMs, 0, globalTermTimerCallBk, this,
                   &mGlobalTermTmrId, nullptr, 0, TTM_100Msec, 0);
    if (brc == bkRtn_SUCCESS) ULOG(LIBPS, DEB0, "SipTp::mSetTimer] Global Terminate Timer Set");
  } else {
    // A zero wait would close a transport at its first idle check, so it is refused;
    // sipTpSetTermTmrValue keeps the flag off while the value is 0.
    if (te->mTermTimerValue == 0) {
      ULOG(LIBPS, MIN, "SipTp::mSetTimer] Timer Value is NULL");
      return sipRtn_InternalErr;
    }
    // An idle timer already running stands: the transport ends mTermTimerValue ms after the
    // first check that found it idle.
    if (mTerminateTmrId != 0) return sipRtn_OK;
    brc = bkMTmSet(te->mBkWorld, te->mTermTimerValue, 1, termTimerCallBk, this, &mTerminateTmrId,
                   nullptr, 0, TTM_100Msec, 0);
    if (brc == bkRtn_SUCCESS) ULOG(LIBPS, DEB0, "SipTp::mSetTimer] Terminate Timer Set");
  }
  if (brc != bkRtn_SUCCESS) {
    ULOG(LIBPS, MIN, "SipTp::mSetTimer] bkTTmSet Fail(%s)", STR_SipRtn(STR_BkRtn2SipRtn(brc)));
    return STR_BkRtn2SipRtn(brc);
  }
  return sipRtn_OK;
}

// Cancels the chosen timer. The id is cleared only after the cancel succeeded, so after a failure
// it still names the timer and the call can be repeated.
SipRtn SipTp::mCancelTimer(Boolean isGlobal) {
  SipTpEntity *te = mTpEntity;
  if (!te->mIsUsedTerminateTimer) {
    ULOG(LIBPS, WARN, "SipTp::mCancelTimer] mIsUsedTerminateTimr(%u) is NULL",
         static_cast<unsigned>(te->mIsUsedTerminateTimer));
    return sipRtn_InternalErr;
  }
  uint32_t *id = isGlobal ? &mGlobalTermTmrId : &mTerminateTmrId;
  if (*id == 0) {
    ULOG(LIBPS, MIN,
         isGlobal ? "SipTp::mCancelTimer] mGlobalTermTmrId = 0"
                  : "SipTp::mCancelTimer] mTerminateTmrId = 0");
    return sipRtn_InternalErr;
  }
  BkRtn brc = bkMTmCancel(te->mBkWorld, *id);
  if (brc != bkRtn_SUCCESS) {
    ULOG(LIBPS, MIN, "SipTp::mCancelTimer] bkTTmCancel(%d) Fail(%s)", static_cast<int>(*id),
         STR_SipRtn(STR_BkRtn2SipRtn(brc)));
    return STR_BkRtn2SipRtn(brc);
  }
  *id = 0;
  return sipRtn_OK;
}

// Periodic idle check. If mIsUsedTp is set, it is cleared and the transport gets another period;
// if it is still clear at the next run, nothing has set it in between and the idle timer is
// started. Returning uTrue keeps the check running, uFalse ends it.
Boolean globalTermTimerCallBk(BkTTm *pTTm) {
  SipTp *tp = pTTm ? static_cast<SipTp *>(pTTm->mUserPtr) : nullptr;
  if (tp == nullptr) {
    ULOG(LIBPS, MIN, "termTimerCallBk] Tp* is Null");
    return uFalse;
  }
  if (tp->mIsUsedTp) {
    tp->mIsUsedTp = uFalse;
    return uTrue;
  }
  SipRtn rc = tp->mSetTimer(uFalse);
  if (rc != sipRtn_OK) {
    ULOG(LIBPS, MIN, "globalTermTimerCallBk] mSetTimer Fail(%s)", STR_SipRtn(rc));
    // Returning uFalse ends this timer, so its id is cleared; otherwise mTermTp would try to
    // cancel a timer that no longer exists.
    tp->mGlobalTermTmrId = 0;
    return uFalse;
  }
  tp->mIsUsedTp = uFalse;
  return uTrue;
}

// Closes the transport when the idle wait is over. A failed mTermTp is just logged, and uFalse is
// returned either way because this timer runs once. The table slot is not freed here.
Boolean termTimerCallBk(BkTTm *pTTm) {
  ULOG(LIBPS, WARN, "termTimerCallBk] terminate timer(%d) expired", 32000);
  SipTp *tp = pTTm ? static_cast<SipTp *>(pTTm->mUserPtr) : nullptr;
  if (tp == nullptr) {
    ULOG(LIBPS, MIN, "termTimerCallBk] pTp* is Null");
    return uFalse;
  }
  // This timer ends with this call.
  tp->mTerminateTmrId = 0;
  SipRtn rc = tp->mTermTp();
  if (rc != sipRtn_OK) ULOG(LIBPS, MIN, "termTimerCallBk] mTermTp() Fail(%s)", STR_SipRtn(rc));
  return uFalse;
}

// ---- sends ----

SipRtn sipTpSend(SipEntity *pEntity, SipTpInfo tpInfo, char *pMsg, unsigned int msgLen, SipTpId *) {
  if (pEntity == nullptr || pMsg == nullptr || msgLen == 0) {
    ULOG(LIBPS, MIN,
         "sipTpSend] pEntity(%p), tpInfo.mLocalAddr.mHost.mValue(%p), "
         "tpInfo.mRemoteAddr.mHost.mValue(%p), pMsg(%p) or msgLen(%d) is NULL",
         static_cast<void *>(pEntity), static_cast<void *>(tpInfo.mLocalAddr.mHost.mValue),
         static_cast<void *>(tpInfo.mRemoteAddr.mHost.mValue), static_cast<void *>(pMsg),
         static_cast<int>(msgLen));
    return sipRtn_BadArg;
  }
  SipTpEntity *te = pEntity->mTpEntity;
  if (te == nullptr) {
    ULOG(LIBPS, MIN, "%s] pTpEntity is NULL", "_funcname_");
    return sipRtn_InternalErr;
  }
  if (!sendTupleOk(tpInfo)) return sipRtn_BadArg;
  SipTp *tp;
  // In relay mode the one relay transport sends for each tuple, so the tuple is not looked up but
  // passed on to the relay function. The id is tested first because a lookup with 0 would log an
  // error of its own.
  if (pEntity->mIsRelay) {
    tp = te->mRelayTpId != 0 ? te->mFindTp(te->mRelayTpId) : nullptr;
    if (tp == nullptr) {
      ULOG(LIBPS, MIN, "sipTpSend] Not Exist Tp");
      return sipRtn_NotAlloc;
    }
  } else {
    // mFindTp rewrites its key, so it gets a copy and tpInfo reaches the send exactly as the
    // caller gave it.
    SipTpInfo key = tpInfo;
    tp = te->mFindTp(&key);
    if (tp == nullptr) {
      ULOG(LIBPS, MIN, "sipTpSend] Not Exist Tp[L:%s:%d, R:%s:%d]", key.mLocalAddr.mHost.mValue,
           key.mLocalAddr.mPort, key.mRemoteAddr.mHost.mValue, key.mRemoteAddr.mPort);
      return sipRtn_NotAlloc;
    }
  }
  SipRtn rc = tp->mSendEncMsg(pMsg, msgLen, &tpInfo);
  if (rc != sipRtn_OK) {
    ULOG(LIBPS, MIN, "sipTpSend] mSendByEncMsg() Fail");
    return rc;
  }
  return sipRtn_OK;
}

// Sends a message held by the stack: finds the transport, completes the message for TCP, encodes
// it and sends the text. The transport is found before the message is touched, so a missing one
// leaves the message unchanged.
SipRtn sipTpSend(SipEntity *pEntity, SipMsgId msgId, SipTpInfo tpInfo, char *pEncBuff,
                 unsigned int *pEncLen) {
  if (pEntity == nullptr) {
    ULOG(LIBPS, MIN,
         "sipTpSend] pEntity(%p), tpInfo.mLocalAddr.mHost.mValue(%p), "
         "tpInfo.mRemoteAddr.mHost.mValue(%p) is NULL",
         static_cast<void *>(pEntity), static_cast<void *>(tpInfo.mLocalAddr.mHost.mValue),
         static_cast<void *>(tpInfo.mRemoteAddr.mHost.mValue));
    return sipRtn_BadArg;
  }
  SipTpEntity *te = pEntity->mTpEntity;
  if (te == nullptr) {
    ULOG(LIBPS, MIN, "%s] pTpEntity is NULL", "_funcname_");
    return sipRtn_InternalErr;
  }
  if (!sendTupleOk(tpInfo)) return sipRtn_BadArg;
  SipTp *tp;
  if (pEntity->mIsRelay) {
    tp = te->mRelayTpId != 0 ? te->mFindTp(te->mRelayTpId) : nullptr;
  } else {
    SipTpInfo key = tpInfo;
    tp = te->mFindTp(&key);
  }
  if (tp == nullptr) {
    ULOG(LIBPS, MIN, "sipTpSend] Not Exist Tp");
    return sipRtn_NotAlloc;
  }
  // TCP is a stream without message boundaries, so the receiver needs Content-Length to find the
  // end of the body. A header already in the message is kept.
  if (tpInfo.mProtocol == sipProtocol_tcp) {
    unsigned int count = 0;
    if (sipMsgGetValueCount(msgId, sipMsgPDU_ContLength, &count) != sipRtn_OK) {
      ULOG(LIBPS, MIN, "sipTpSend] sipMsgGetValueCount() Fail");
      return sipRtn_InternalErr;
    }
    ULOG(LIBPS, DEB3, "sipTpSend] Content-Length value: %d", static_cast<int>(count));
    if (count == 0) {
      SipMsgHdrValue body = {nullptr, 0};
      if (sipMsgGetBody(msgId, &body) != sipRtn_OK) {
        ULOG(LIBPS, MIN, "sipTpSend] sipMsgGetBody() Fail");
        return sipRtn_InternalErr;
      }
      ULOG(LIBPS, DEB3, "sipTpSend] body length: %d", static_cast<int>(body.mLength));
      // The header is added to the message itself and stays there after the send: a body of 142
      // bytes gives 142, and an empty body gives 0.
      uint32_t len = body.mLength;
      if (sipMsgAddValue(msgId, sipMsgPDU_ContLength, &len, sizeof(len), uFalse) != sipRtn_OK) {
        ULOG(LIBPS, MIN, "sipTpSend] sipMsgAddValue() Fail");
        return sipRtn_InternalErr;
      }
    }
  }
  char buff[kSipEncBuffLen];
  unsigned int encLen = 0;
  if (sipMsgEncode(msgId, buff, sizeof(buff), &encLen) != sipRtn_OK) {
    ULOG(LIBPS, MIN, "sipTpSend] sipMsgEncode() Fail");
    return sipRtn_InternalErr;
  }
  if (tp->mSendEncMsg(buff, encLen, &tpInfo) != sipRtn_OK) {
    ULOG(LIBPS, MIN, "sipTpSend] mSendByEncMsg() Fail");
    return sipRtn_InternalErr;
  }
  // The outputs are written only after the send succeeded, so on a failure both stay as they were.
  if (pEncBuff != nullptr) memcpy(pEncBuff, buff, encLen);
  if (pEncLen != nullptr) *pEncLen = encLen;
  return sipRtn_OK;
}

// Sends over a known transport to a remote end chosen by the caller, which lets one UDP transport
// reach many peers. For TCP the text goes out on the transport's own connection, as mSendTCP takes
// no address.
SipRtn sipTpSend(SipEntity *pEntity, SipTpId tpId, SipAddress remoteAddr, char *pMsg,
                 unsigned int msgLen) {
  if (pEntity == nullptr || tpId == 0 || pMsg == nullptr || msgLen == 0) {
    ULOG(LIBPS, MIN, "sipTpSend] pEntity(%p), tpId(%d), pMsg(%p) or msgLen(%d) is NULL",
         static_cast<void *>(pEntity), static_cast<int>(tpId), static_cast<void *>(pMsg),
         static_cast<int>(msgLen));
    return sipRtn_BadArg;
  }
  SipTpEntity *te = pEntity->mTpEntity;
  if (te == nullptr) {
    ULOG(LIBPS, MIN, "%s] pTpEntity is NULL", "_funcname_");
    return sipRtn_InternalErr;
  }
  if (te->mIsRelay) {
    ULOG(LIBPS, MIN, "sipTpSend] Do not use this func in Relay mode");
    return sipRtn_BadArg;
  }
  if (!isIpHost(remoteAddr.mHost.mType)) {
    ULOG(LIBPS, MIN, "sipTpSend] Address Type(%d) is neither IPv4 or IPv6",
         static_cast<int>(remoteAddr.mHost.mType));
    return sipRtn_BadArg;
  }
  SipTp *tp = te->mFindTp(tpId);
  if (tp == nullptr) {
    ULOG(LIBPS, MIN, "sipTpSend] mFindTp(%d) Fail", static_cast<int>(tpId));
    return sipRtn_NotAlloc;
  }
  // A copy takes the new remote end, so the stored tuple that mFindTp compares is unchanged.
  SipTpInfo info = tp->mTpInfo;
  info.mRemoteAddr = remoteAddr;
  SipRtn rc = tp->mSendEncMsg(pMsg, msgLen, &info);
  if (rc != sipRtn_OK) {
    ULOG(LIBPS, MIN, "sipTpSend] mSendByEncMsg() Fail");
    return rc;
  }
  return sipRtn_OK;
}

// A value of 0 switches idle termination off; another value, in milliseconds, switches it on. No
// timer is started here: mMoveToConnectState starts the periodic check, so a transport gets it
// when it next moves to Connect.
SipRtn sipTpSetTermTmrValue(SipEntity *pEntity, unsigned int timerValue) {
  if (pEntity == nullptr) {
    ULOG(LIBPS, MIN, "sipTpSetTermTmrValue] pEntity is Null");
    return sipRtn_BadArg;
  }
  if (pEntity->mTpEntity == nullptr) {
    ULOG(LIBPS, MIN, "%s] pTpEntity is NULL", "_funcname_");
    return sipRtn_InternalErr;
  }
  pEntity->mTpEntity->mTermTimerValue = timerValue;
  pEntity->mTpEntity->mIsUsedTerminateTimer = timerValue != 0 ? uTrue : uFalse;
  return sipRtn_OK;
}

SipRtn sipTpGetTermTmrValue(SipEntity *pEntity, unsigned int *pTimerValue) {
  if (pEntity == nullptr || pTimerValue == nullptr) {
    ULOG(LIBPS, MIN, "sipGetTpTermTimerValue] pEntity(%p) or pTimerValue(%p) is Null",
         static_cast<void *>(pEntity), static_cast<void *>(pTimerValue));
    return sipRtn_BadArg;
  }
  if (pEntity->mTpEntity == nullptr) {
    ULOG(LIBPS, MIN, "%s] pTpEntity is NULL", "_funcname_");
    return sipRtn_InternalErr;
  }
  *pTimerValue = pEntity->mTpEntity->mTermTimerValue;
  return sipRtn_OK;
}

// The four transaction state machines. Each takes one message, received or about to be sent,
// and answers whether it goes on (isPass) and whether the kept text was sent again in answer
// (doRetrans). Where they part from the usual transaction rules: the wait and resend timers run
// over UDP only, a server transaction whose user does not answer in time reports a server
// timeout, a 2xx leaves an INVITE transaction in Terminated where it absorbs what follows, and
// the user sends every response and every ACK to a non-2xx itself.
#include <cstring>

#include "base/Util/ULog.h"
#include "sip/SipCom/SipMsgApi.h"
#include "sip/SipCom/SipMsgStr.h"
#include "sip/SipCom/SipTrsEntity.h"
#include "sip/SipCom/SipUtil.h"

namespace {

bool is1xx(uint32_t c) { return c >= 100 && c <= 199; }
bool is2xx(uint32_t c) { return c >= 200 && c <= 299; }
bool isFinalNon2xx(uint32_t c) { return c >= 300 && c <= 699; }
bool isFinal(uint32_t c) { return c >= 200 && c <= 699; }

constexpr uint32_t kInviteServerTimeOutMs = 300000;

// Timer C of an INVITE client (RFC 3261 16.8): from the INVITE, again from each provisional
// answer but 100, until the final one. Not armed while configured 0, nor again once it fired:
// it then bounds the wait for the answer its CANCEL brings.
void restartC(SipTrs *t) {
  if (t->mTimerCFired || t->mTrsEntity->mTrsCfgTime.mValue[sipTrsTimerC] == 0) return;
  t->mCancelTimer(sipTrsTimerC);
  t->mSetTimer(sipTrsTimerC, 0);
}

bool sameToTag(SipMsgId msgId, const SipToValue &kept) {
  SipToValue to;
  memset(&to, 0, sizeof(to));
  return sipMsgGetValue(msgId, sipMsgPDU_To, &to, sizeof(to), 0) == sipRtn_OK &&
         strncmp(to.mTag, kept.mTag, sizeof(to.mTag)) == 0;
}

}  // namespace

SipRtn SipTrs::mCtrlINVCli(SipMsgId msgId, SipMsgType msgtype, SipMethod method,
                           uint32_t statuscode, Boolean *isPass, Boolean *doRetrans) {
  Boolean pass = uTrue;
  bool udp = mTpInfo.mProtocol == sipProtocol_udp;
  bool req = msgtype == sipMsgType_Request;
  auto noAction = [&]() {
    ULOG(LIBPS, MIN, "SipTrs::mCtrlINVCli] %d:%s state.%s (statuscode:%d). no action",
         static_cast<int>(mTrsState), STR_SipTrsState(mTrsState), STR_SipMsgType(msgtype),
         static_cast<int>(statuscode));
    pass = uFalse;
  };
  switch (mTrsState) {
    case sipTrsStateIdle:
      if (req) {
        if (udp) {
          mSetTimer(sipTrsTimerA, 0);
          mT1DoubleNum = 1;
        }
        mSetTimer(sipTrsTimerB, 0);
        if (method == sipMethod_INVITE) restartC(this);
        mSetState(sipTrsStateCalling, uTrue, uFalse);
      }
      break;
    case sipTrsStateCalling:
    case sipTrsStateProceeding: {
      bool calling = mTrsState == sipTrsStateCalling;
      if (req) {
        if (method == sipMethod_ACK) {
          mIsProcessACK = uTrue;
          mCancelTimer(sipTrsTimerC);
          mSetState(sipTrsStateCompleted, uTrue, uFalse);
        } else {
          pass = uFalse;
        }
      } else if (is1xx(statuscode)) {
        if (statuscode > 100) restartC(this);
        if (calling) {
          if (udp) mCancelTimer(sipTrsTimerA);
          mCancelTimer(sipTrsTimerB);
          mSetState(sipTrsStateProceeding, uTrue, uFalse);
        }
      } else if (is2xx(statuscode)) {
        mCancelTimer(sipTrsTimerC);
        if (calling && udp) mCancelTimer(sipTrsTimerA);
        mIsNormTerm = uTrue;
        if (method == sipMethod_INVITE) {
          m2XXRcvd = uTrue;
          // The dialog this 2xx opened is its user's (the summary still holds the INVITE's To).
          mHeld2xx = sipTrsToTagKey(msgId);
          mHeldReInvite = mMsgInfo.mTo.mTag[0] != '\0' ? uTrue : uFalse;
        }
        mSetState(sipTrsStateTerminated, uTrue, uFalse);
      } else if (isFinalNon2xx(statuscode)) {
        mCancelTimer(sipTrsTimerC);
        if (udp) {
          mSetTimer(sipTrsTimerD, 0);
          if (calling) {
            mCancelTimer(sipTrsTimerA);
            mCancelTimer(sipTrsTimerB);
          }
        }
        mSetState(sipTrsStateCompleted, uTrue, uFalse);
      } else {
        ULOG(LIBPS, MIN, "SipTrs::mCtrlINVCli] %s. %d response.no action",
             calling ? "Calling" : "Proceeding", static_cast<int>(statuscode));
      }
      break;
    }
    case sipTrsStateCompleted:
      if (req) {
        if (method == sipMethod_ACK)
          mIsProcessACK = uTrue;
        else
          pass = uFalse;
      } else if (isFinalNon2xx(statuscode)) {
        if (mIsProcessACK) mResend(doRetrans);
        pass = uFalse;
      } else {
        ULOG(LIBPS, MIN, "SipTrs::mCtrlINVCli] Completed. %d response.no action",
             static_cast<int>(statuscode));
      }
      break;
    case sipTrsStateTerminated:
      if (req) {
        noAction();
      } else if (is2xx(statuscode)) {
        // The ACK kept answers a repeat of the 2xx it acknowledged. Let go, the INVITE may have
        // forked further on: a 2xx of another dialog (To tag), or a repeat of an earlier one,
        // goes on to be ended on its own (mAckLetGo).
        if (mLetGoInvite && !(mIsProcessACK && mAckTmrId != 0 && sameToTag(msgId, mMsgInfo.mTo))) {
          break;
        }
        // Held, an initial INVITE's 2xx of another dialog than its user's: that fork's session
        // no one keeps, ended by the stack on its own (mAckLetGo) and not its user's to hear.
        if (!mLetGoInvite && !mHeldReInvite && m2XXRcvd && sipTrsToTagKey(msgId) != mHeld2xx)
          mOtherFork2xx = uTrue;
        else if (mIsProcessACK && mAckTmrId != 0)
          mResend(doRetrans);
        pass = uFalse;
      }
      break;
    default:
      noAction();
      break;
  }
  if (isPass != nullptr) *isPass = pass;
  return sipRtn_OK;
}

SipRtn SipTrs::mCtrlINVSer(SipMsgId, SipMsgType msgtype, SipMethod method, uint32_t statuscode,
                           Boolean *isPass, Boolean *doRetrans) {
  Boolean pass = uTrue;
  bool udp = mTpInfo.mProtocol == sipProtocol_udp;
  bool req = msgtype == sipMsgType_Request;
  auto restartServerTimeOut = [&]() {
    mCancelTimer(sipTrsTimerServerTimeOut);
    mSetTimer(sipTrsTimerServerTimeOut, kInviteServerTimeOutMs);
  };
  SipRtn rc = sipRtn_OK;
  switch (mTrsState) {
    case sipTrsStateIdle:
      if (req) {
        mSetTimer(sipTrsTimerServerTimeOut, kInviteServerTimeOutMs);
        mSetState(sipTrsStateProceeding, uTrue, uFalse);
      } else {
        ULOG(LIBPS, MIN, "SipTrs::mCtrlINVSer] %d response. no action",
             static_cast<int>(statuscode));
        pass = uFalse;
      }
      break;
    case sipTrsStateProceeding:
      if (req) {
        restartServerTimeOut();
        if (mEncMsgLen != 0) mResend(doRetrans);
        pass = uFalse;
      } else if (is1xx(statuscode)) {
        restartServerTimeOut();
      } else if (is2xx(statuscode)) {
        mCancelTimer(sipTrsTimerServerTimeOut);
        mIsNormTerm = uTrue;
        mSetState(sipTrsStateTerminated, uTrue, uFalse);
      } else if (isFinalNon2xx(statuscode)) {
        mCancelTimer(sipTrsTimerServerTimeOut);
        if (udp) {
          mSetTimer(sipTrsTimerG, 0);
          mT1DoubleNum = 1;
        }
        mSetTimer(sipTrsTimerH, 0);
        mSetState(sipTrsStateCompleted, uTrue, uFalse);
      } else {
        ULOG(LIBPS, MIN, "SipTrs::mCtrlINVSer] Proceeding. %d response. no action",
             static_cast<int>(statuscode));
        pass = uFalse;
      }
      break;
    case sipTrsStateCompleted:
      if (req && method == sipMethod_ACK) {
        if (udp) {
          mCancelTimer(sipTrsTimerG);
          mSetTimer(sipTrsTimerI, 0);
        }
        mIsProcessACK = uTrue;
        mSetState(sipTrsStateConfirmed, uTrue, uFalse);
      } else if (req) {
        mResend(doRetrans);
        pass = uFalse;
      } else {
        ULOG(LIBPS, MIN, "SipTrs::mCtrlINVSer] Completed. %d response.no action",
             static_cast<int>(statuscode));
        pass = uFalse;
      }
      break;
    case sipTrsStateTerminated:
      if (req && method == sipMethod_ACK && mIsNormTerm) {
        BkWorld *world = mTrsEntity->mBkWorld;
        if (m2xxTmrId != 0) {
          BkRtn brc = bkMTmCancel(world, m2xxTmrId);
          if (brc != bkRtn_SUCCESS) {
            ULOG(LIBPS, MIN, "SipTrs::mCtrlINVSer] Retransmist Timer bkTTmCancel(%d) Fail(%s)",
                 static_cast<int>(m2xxTmrId), STR_SipRtn(STR_BkRtn2SipRtn(brc)));
            rc = STR_BkRtn2SipRtn(brc);
            break;
          }
          m2xxTmrId = 0;
        }
        if (mNonAckTmrId != 0) {
          BkRtn brc = bkMTmCancel(world, mNonAckTmrId);
          if (brc != bkRtn_SUCCESS) {
            ULOG(LIBPS, MIN, "SipTrs::mCtrlINVSer] NonAck Timer bkTTmCancel(%d) Fail(%s)",
                 static_cast<int>(mNonAckTmrId), STR_SipRtn(STR_BkRtn2SipRtn(brc)));
            rc = STR_BkRtn2SipRtn(brc);
            break;
          }
          mNonAckTmrId = 0;
        }
      } else {
        pass = uFalse;
      }
      break;
    default:
      ULOG(LIBPS, MIN, "SipTrs::mCtrlINVSer] %d:%s state.%s (statuscode:%d). no action",
           static_cast<int>(mTrsState), STR_SipTrsState(mTrsState), STR_SipMsgType(msgtype),
           static_cast<int>(statuscode));
      pass = uFalse;
      break;
  }
  if (isPass != nullptr) *isPass = pass;
  return rc;
}

SipRtn SipTrs::mCtrlNonINVCli(SipMsgId msgId, SipMsgType msgtype, SipMethod, uint32_t statuscode,
                              Boolean *isPass) {
  Boolean pass = uTrue;
  bool udp = mTpInfo.mProtocol == sipProtocol_udp;
  bool req = msgtype == sipMsgType_Request;
  switch (mTrsState) {
    case sipTrsStateIdle:
      if (req) {
        mSetTimer(sipTrsTimerF, 0);
        if (udp) {
          mSetTimer(sipTrsTimerE, 0);
          mT1DoubleNum = 1;
        }
        mSetState(sipTrsStateTrying, uTrue, uFalse);
      } else {
        ULOG(LIBPS, MIN, "SipTrs::mCtrlNonINVCli] Idle. response.no action");
        pass = uFalse;
      }
      break;
    case sipTrsStateTrying:
    case sipTrsStateProceeding: {
      bool trying = mTrsState == sipTrsStateTrying;
      if (req) break;
      if (is1xx(statuscode)) {
        if (trying) mSetState(sipTrsStateProceeding, uTrue, uFalse);
      } else if (isFinal(statuscode)) {
        mCancelTimer(sipTrsTimerE);
        // A refusal this node's own server side made to this request and let go (sent there
        // directly, or back through a next hop that proxies): relayed on as one (its record
        // not kept for the retransmissions of the request it answers, which are taken as new)
        // and no copy of it will come here, so this record goes with it too.
        // A count's refusal stays one as it is relayed, for the repeat at each leg.
        bool byCount = statuscode == mOwnRefusal && mOwnCountRefusal == uTrue;
        if (statuscode >= 300 && mTrsEntity != nullptr &&
            (statuscode == mOwnRefusal ||
             mTrsEntity->mIsOwnRefusal(msgId, mMsgInfo.mMethod, &byCount))) {
          if (byCount)
            sipMsgSetCountRefusal(msgId);
          else
            sipMsgSetRefusal(msgId);
          mRefusal = uTrue;
        } else if (udp) {
          mSetTimer(sipTrsTimerK, 0);
        }
        mSetState(sipTrsStateCompleted, uTrue, uFalse);
      } else if (trying) {
        ULOG(LIBPS, MIN, "SipTrs::mCtrlNonINVCli] Trying.%d response. no action",
             static_cast<int>(statuscode));
      } else {
        ULOG(LIBPS, MIN, "SipTrs::mCtrlNonINVCli] Proceeding.%d response. no action.",
             static_cast<int>(statuscode));
      }
      break;
    }
    case sipTrsStateCompleted:
      if (req || isFinal(statuscode)) {
        ULOG(LIBPS, DEB0, "mCtrlNonINVInv] Retransmission Message");
        pass = uFalse;
      } else {
        ULOG(LIBPS, MIN, "SipTrs::mCtrlNonINVCli] Completed. %d response. no action",
             static_cast<int>(statuscode));
      }
      break;
    default:
      ULOG(LIBPS, MIN, "SipTrs::mCtrlNonINVCli] %d:%s state. %s (statuscode:%d). no action",
           static_cast<int>(mTrsState), STR_SipTrsState(mTrsState), STR_SipMsgType(msgtype),
           static_cast<int>(statuscode));
      pass = uFalse;
      break;
  }
  if (isPass != nullptr) *isPass = pass;
  return sipRtn_OK;
}

SipRtn SipTrs::mCtrlNonINVSer(SipMsgId, SipMsgType msgtype, SipMethod, uint32_t statuscode,
                              Boolean *isPass, Boolean *doRetrans) {
  Boolean pass = uTrue;
  bool udp = mTpInfo.mProtocol == sipProtocol_udp;
  bool req = msgtype == sipMsgType_Request;
  SipRtn rc = sipRtn_OK;
  auto restartServerTimeOut = [&]() {
    mCancelTimer(sipTrsTimerServerTimeOut);
    mSetTimer(sipTrsTimerServerTimeOut, 0);
  };
  // A final response that timer J cannot guard does not leave; the state stays.
  auto armJ = [&]() -> bool {
    if (!udp) return true;
    rc = mSetTimer(sipTrsTimerJ, 0);
    if (rc == sipRtn_OK) return true;
    ULOG(LIBPS, MIN, "SipTrs::mCtrlNonINVSer] Proceeding.Send %d response. mSetTimer(J) fail",
         static_cast<int>(statuscode));
    return false;
  };
  auto resend = [&](const char *line) -> bool {
    rc = mSend(0, uTrue, nullptr, nullptr, nullptr, uTrue);
    if (rc != sipRtn_OK) {
      ULOG(LIBPS, MIN, "%s", line);
      return false;
    }
    if (doRetrans != nullptr) *doRetrans = uTrue;
    return true;
  };
  switch (mTrsState) {
    case sipTrsStateIdle:
      if (req) {
        mSetTimer(sipTrsTimerServerTimeOut, 0);
        mSetState(sipTrsStateTrying, uTrue, uFalse);
      } else {
        pass = uFalse;
      }
      break;
    case sipTrsStateTrying:
      if (req) {
        restartServerTimeOut();
        ULOG(LIBPS, DEB0, "mCtrlNonINVSer] Retransmission Message");
        pass = uFalse;
      } else if (is1xx(statuscode)) {
        restartServerTimeOut();
        mSetState(sipTrsStateProceeding, uTrue, uFalse);
      } else if (isFinal(statuscode)) {
        if (!armJ()) return rc;
        mCancelTimer(sipTrsTimerServerTimeOut);
        mSetState(sipTrsStateCompleted, uTrue, uFalse);
      } else {
        ULOG(LIBPS, MIN, "SipTrs::mCtrlNonINVSer] Trying. %d response. no action",
             static_cast<int>(statuscode));
        pass = uFalse;
      }
      break;
    case sipTrsStateProceeding:
      if (req) {
        pass = uFalse;
        if (!resend("SipTrs::mCtrlNonINVSer] mSend fail")) break;
        restartServerTimeOut();
      } else if (is1xx(statuscode)) {
        restartServerTimeOut();
      } else if (isFinal(statuscode)) {
        mCancelTimer(sipTrsTimerServerTimeOut);
        if (!armJ()) return rc;
        mSetState(sipTrsStateCompleted, uTrue, uFalse);
      } else {
        ULOG(LIBPS, MIN, "SipTrs::mCtrlNonINVSer] Proceeding. %d response. no action",
             static_cast<int>(statuscode));
        pass = uFalse;
      }
      break;
    case sipTrsStateCompleted:
      pass = uFalse;
      if (req) {
        resend("SipTrs::mCtrlNonINVSer] Completed. mSend() fail");
      } else if (isFinal(statuscode)) {
        ULOG(LIBPS, DEB0, "mCtrlNonINVSer] Retransmission Message");
      } else {
        ULOG(LIBPS, MIN, "SipTrs::mCtrlNonINVSer] Completed. %d response. no action",
             static_cast<int>(statuscode));
      }
      break;
    default:
      ULOG(LIBPS, MIN, "SipTrs::mCtrlNonINVSer] %d:%s. %s (%d). no action",
           static_cast<int>(mTrsState), STR_SipTrsState(mTrsState), STR_SipMsgType(msgtype),
           static_cast<int>(statuscode));
      pass = uFalse;
      break;
  }
  if (isPass != nullptr) *isPass = pass;
  return rc;
}

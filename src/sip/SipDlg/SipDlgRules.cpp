// Which stack transaction each message of a dialog travels on, and how the dialog's records of
// its transactions follow what is sent and received.
#include <cstring>

#include "base/Util/ULog.h"
#include "sip/SipCom/SipApi.h"
#include "sip/SipCom/SipMsgApi.h"
#include "sip/SipCom/SipMsgStr.h"
#include "sip/SipCom/SipUtil.h"
#include "sip/SipDlg/SipDlgDataMgr.h"
#include "sip/SipDlg/SipDlgEntity.h"
#include "sip/SipDlg/SipDlgMsg.h"
#include "sip/SipDlg/SipDlgTCtx.h"

namespace {

SipEntity *sipDlgRulesStack() { return SipDlgEntity::sGetInstance()->mSipEntity; }

unsigned sipDlgRulesU32(uint64_t v) { return static_cast<unsigned>(v); }

const char *sipDlgRulesMethodName(SipMethod m) { return STR_SipMethod(m, uTrue); }

// Undoes mNewTrs for a record that mCreateTrs has not linked yet: the transaction id is cleared
// and the slot numbered mID goes back to the table. Without a table only the id is cleared.
void freeSlot(SipDlgTrs *pTrs) {
  SipDlgTrsUId *table = SipDlgDataMgr::sGetInstance()->mTrsUId;
  pTrs->mTrsId = 0;
  if (table != nullptr) table->mReset(static_cast<int32_t>(pTrs->mID));
}

// The range test relies on the response classes being declared in ascending order from 2xx to 6xx.
bool isFinal(SipRspCls c) { return c >= sipRspCls_2xx && c <= sipRspCls_6xx; }

// A class outside 1xx to 6xx is logged and taken as provisional.
bool finalChecked(SipRspCls c) {
  if (c == sipRspCls_none || c > sipRspCls_6xx) {
    ULOG(LIBPS, MIN, "<%s> invalid %s", "SIP_DLG_IS_FINAL_RESP", STR_SipRspCls(c));
    return false;
  }
  return isFinal(c);
}

}  // namespace

// The record is taken before the stack transaction because the stack call is given its address as
// user pointer, which mProcTrsEvent later reads back to get from a transaction to its dialog.
// Linking comes last, so a failure on the way needs only freeSlot and leaves the dialog without a
// half-made record. Returns null on failure.
SipDlgTrs *SipDlgTCtx::mCreateTrs(SipDlgUsage usage, SipMethod method, uint32_t cseq,
                                  SipTrsRoom room, const SipTpInfo *pHop) {
  static const char *fn = "SipDlgTCtx::mCreateTrs";
  SipDlgTrs *trs = mNewTrs(0, usage, method, cseq, uTrue);
  if (trs == nullptr) return nullptr;
  SipEntity *entity = sipDlgRulesStack();
  SipTrsId id = 0;
  if (method == sipMethod_CANCEL) {
    // A CANCEL carries the CSeq number of the INVITE it cancels, so CANCEL 7 looks for the sent
    // INVITE 7. The stack derives the new transaction from that INVITE's, which is why room and
    // pHop play no part in this branch.
    SipDlgTrs *inv = mFindTrs(sipMethod_INVITE, cseq, uTrue);
    if (inv == nullptr) {
      ULOG(LIBPS, MIN, "<%s> : findTrs(INVITE. cseq(%u)) fail", fn, cseq);
      freeSlot(trs);
      return nullptr;
    }
    SipRtn rc = sipCreateCancelTrs(entity, inv->mTrsId, trs, &id);
    if (rc != sipRtn_OK) {
      ULOG(LIBPS, MIN, "<%s> : create cancel transaction(%u) fail. err(%u:%s)", fn,
           sipDlgRulesU32(inv->mTrsId), static_cast<unsigned>(rc), STR_SipRtn(rc));
      freeSlot(trs);
      return nullptr;
    }
  } else {
    // A hop given by the caller holds for this one transaction; the dialog's mTpInfo stays as it
    // is.
    const SipTpInfo &tp = pHop != nullptr ? *pHop : mTpInfo;
    SipRtn rc = sipCreateTrs(entity, tp, trs, &id, sipUserType_Dialog, room);
    if (rc != sipRtn_OK) {
      ULOG(LIBPS, MIN, "<%s> : create transaction(%s,%s)  fail. err(%u:%s)", fn,
           STR_SipTpInfo(&tp), STR_SipUserType(sipUserType_Dialog), static_cast<unsigned>(rc),
           STR_SipRtn(rc));
      freeSlot(trs);
      return nullptr;
    }
  }
  trs->mTrsId = id;
  mLinkTrs(trs);
  if (g_logLev & ulog::DEB3) {
    char text[512];
    ULOG(LIBPS, DEB3, "<%s> : create trs OK. %s", fn, STR_SipDlgTrs(trs, text, sizeof(text)));
  }
  return trs;
}

// The ACK of a 2xx goes out through its own stack call with an explicit destination: pHop, or the
// dialog's hop when that is null. Everything else follows its transaction, and mTpInfo is passed
// along only while mTpChgFlag is set; pHop is not read there.
SipRtn SipDlgTCtx::mSendMsg(SipDlgTrs *pTrs, SipMsgId msgId, Boolean is2xxACK,
                            const SipTpInfo *pHop) {
  static const char *fn = "SipDlgTCtx::mSendMsg";
  if (pTrs == nullptr) {
    ULOG(LIBPS, MIN, "<%s> %s is null", fn, "pTrs");
    return sipRtn_BadArg;
  }
  if (is2xxACK == uTrue) {
    return sipTrsSend2XXACK(sipDlgRulesStack(), pTrs->mTrsId, msgId,
                            pHop != nullptr ? *pHop : mTpInfo, nullptr, nullptr);
  }
  return sipTrsSend(sipDlgRulesStack(), pTrs->mTrsId, msgId, nullptr, nullptr,
                    mTpChgFlag == uTrue ? &mTpInfo : nullptr);
}

// True means that pHop holds a next hop taken from the message itself. False covers both "does not
// apply" and "could not be worked out", so callers must then ignore pHop and use the dialog's own
// hop; a failure here does not stop the send.
bool SipDlgTCtx::mRouteOf(const SipDlgEvt *pEVT, SipTpInfo *pHop) {
  static const char *fn = "SipDlgTCtx::mRouteOf";
  // A call's request inside the dialog (a remote tag); a subscription keeps the next hop its
  // usage sets, the dialog-creating request the one its sender chose.
  if (pEVT->mUsage != sipDlgUsage_Call || pEVT->mDlgKey.mRemoteTag[0] == '\0') return false;
  const SipMsgId msg = pEVT->mMsgId;
  const SipRtn rc = sipDlgMsgNextHop(msg, mTpInfo, pHop);
  if (rc == sipRtn_NotExist) {
    ULOG(LIBPS, DEB0, "<%s> : msg(%u) %s: a host name, the dialog's next hop(%s)", fn,
         sipDlgRulesU32(msg), sipDlgRulesMethodName(pEVT->mMethod), STR_SipTpInfo(&mTpInfo));
    return false;
  }
  if (rc != sipRtn_OK) {
    ULOG(LIBPS, MIN, "<%s> : msg(%u) %s: no next hop of its own. err(%u:%s): the dialog's(%s)",
         fn, sipDlgRulesU32(msg), sipDlgRulesMethodName(pEVT->mMethod),
         static_cast<unsigned>(rc), STR_SipRtn(rc), STR_SipTpInfo(&mTpInfo));
    return false;
  }
  ULOG(LIBPS, DEB3, "<%s> : msg(%u) %s to %s", fn, sipDlgRulesU32(msg),
       sipDlgRulesMethodName(pEVT->mMethod), STR_SipTpInfo(pHop));
  return true;
}

// A request other than ACK gets a new transaction, while an ACK or a response has to find the
// record of the request it belongs to. On success the event carries the transaction id back to the
// caller.
SipRtn SipDlgTCtx::mHandleForSend(SipDlgEvt *pEVT) {
  static const char *fn = "SipDlgTCtx::mHandleForSend";
  if (pEVT == nullptr) {
    ULOG(LIBPS, MIN, "<%s> %s is null", fn, "pEVT");
    return sipRtn_BadArg;
  }
  const SipMsgId msg = pEVT->mMsgId;
  SipRtn rc;
  if (pEVT->mMsgType == sipMsgType_Request && pEVT->mMethod != sipMethod_ACK) {
    // A request inside the dialog (a remote tag) takes the reserve of the dialogs held, a BYE
    // any record: a full table never keeps a call from being ended.
    SipTrsRoom room = SipTrsRoom::normal;
    if (pEVT->mDlgKey.mRemoteTag[0] != '\0')
      room = pEVT->mMethod == sipMethod_BYE ? SipTrsRoom::bye : SipTrsRoom::inDialog;
    SipTpInfo hop;
    // A CANCEL is not routed on its own, since mCreateTrs builds its transaction from the
    // INVITE's.
    const bool routed = pEVT->mMethod != sipMethod_CANCEL && mRouteOf(pEVT, &hop);
    SipDlgTrs *trs =
        mCreateTrs(pEVT->mUsage, pEVT->mMethod, pEVT->mCSeq, room, routed ? &hop : nullptr);
    if (trs == nullptr) {
      ULOG(LIBPS, MIN, "<%s> : create transaction fail.", fn);
      return sipRtn_BadArg;
    }
    rc = mSendMsg(trs, msg, uFalse);
    if (rc != sipRtn_OK) {
      ULOG(LIBPS, MIN, "<%s> send msg(%u,%s,%s) in trsId(%u) fail. err(%u:%s)", fn,
           sipDlgRulesU32(msg), STR_SipMsgType(pEVT->mMsgType),
           sipDlgRulesMethodName(pEVT->mMethod), sipDlgRulesU32(trs->mTrsId),
           static_cast<unsigned>(rc), STR_SipRtn(rc));
      // The record was made for this request alone, so it is ended again when the send fails; the
      // caller gets the send's error code.
      mTermTrs(trs, uTrue);
      return rc;
    }
    pEVT->mTrsId = trs->mTrsId;
    return sipRtn_OK;
  }

  const bool isAck = pEVT->mMsgType == sipMsgType_Request;
  // The last argument picks the side: uTrue looks among requests this dialog sent, uFalse among
  // those it received. An ACK therefore looks for our own INVITE, a response for the peer's
  // request with the same method and CSeq.
  SipDlgTrs *trs = isAck ? mFindTrs(sipMethod_INVITE, pEVT->mCSeq, uTrue)
                         : mFindTrs(pEVT->mMethod, pEVT->mCSeq, uFalse);
  if (trs == nullptr) {
    ULOG(LIBPS, MIN, "<%s> : find  transaction(%s, %u) fail.", fn,
         sipDlgRulesMethodName(isAck ? sipMethod_INVITE : pEVT->mMethod), pEVT->mCSeq);
    // An ACK names an INVITE the dialog does not hold: the stack's code for none such.
    return isAck ? sipRtn_NotExist : sipRtn_BadArg;
  }
  if (!isAck && pEVT->mRspCls == sipRspCls_1xx && sipDlgMsgIsRequire(msg, "100rel") == sipRtn_OK) {
    rc = mSetRetrans(trs, msg);  // the response goes out once whatever happens here
    if (rc != sipRtn_OK) {
      ULOG(LIBPS, MIN, "<%s> : set 100rel retransmission fail. err(%u:%s)", fn,
           static_cast<unsigned>(rc), STR_SipRtn(rc));
    }
  }
  // The class that mHandleForRecv stored in the INVITE's record decides how the ACK travels. After
  // a 200 the record holds 2xx and the ACK takes the separate 2xx path, with a hop of its own if
  // mRouteOf finds one; after a 486 it goes out on the INVITE's transaction.
  const Boolean is2xxAck = isAck && trs->mRspCls == sipRspCls_2xx ? uTrue : uFalse;
  SipTpInfo hop;
  const bool routed = is2xxAck == uTrue && mRouteOf(pEVT, &hop);
  rc = mSendMsg(trs, msg, is2xxAck, routed ? &hop : nullptr);
  if (rc != sipRtn_OK) {
    ULOG(LIBPS, MIN, "<%s> send msg(%u.%s,%s) in trsId(%u) fail. err(%u:%s)", fn,
         sipDlgRulesU32(msg), STR_SipMsgType(pEVT->mMsgType), sipDlgRulesMethodName(pEVT->mMethod),
         sipDlgRulesU32(trs->mTrsId), static_cast<unsigned>(rc), STR_SipRtn(rc));
    return rc;
  }
  if (isAck) {
    mTermTrs(trs, uFalse);  // only this dialog leaves while forks share the INVITE
  } else {
    trs->mRspCls = pEVT->mRspCls;
    trs->mRspCode = pEVT->mRspCode;
    // A final response to an INVITE keeps its record, because the ACK still to come is matched
    // against it in mHandleForRecv. For other methods the final response is the last message, so
    // the record ends here.
    if (pEVT->mMethod != sipMethod_INVITE && isFinal(pEVT->mRspCls)) mTermTrs(trs, uFalse);
  }
  pEVT->mTrsId = trs->mTrsId;
  return sipRtn_OK;
}

// Updates the records after a message has arrived. It reports sipRtn_OK on every path, so a null
// event or a response to an unknown transaction is simply passed over.
SipRtn SipDlgTCtx::mHandleForRecv(SipDlgEvt *pEVT) {
  static const char *fn = "SipDlgTCtx::mHandleForRecv";
  if (pEVT == nullptr) return sipRtn_OK;
  if (pEVT->mMsgType == sipMsgType_Request) {
    if (pEVT->mMethod == sipMethod_ACK) {
      // Without a transaction id the ACK is matched by CSeq, which it shares with the INVITE that
      // this side received.
      SipDlgTrs *inv = pEVT->mTrsId != 0 ? mFindTrs(pEVT->mTrsId)
                                         : mFindTrs(sipMethod_INVITE, pEVT->mCSeq, uFalse);
      if (inv != nullptr) mTermTrs(inv, uFalse);
      return sipRtn_OK;
    }
    // The record saved here is what mHandleForSend looks up when the response to this request is
    // sent. A PRACK additionally stops the retransmission that was set for the reliable
    // provisional response.
    mSaveTrs(pEVT->mTrsId, pEVT->mUsage, pEVT->mMethod, pEVT->mCSeq);
    if (pEVT->mMethod == sipMethod_PRACK) mStopRetrans(pEVT);
    return sipRtn_OK;
  }
  SipDlgTrs *trs = mFindTrs(pEVT->mTrsId);
  if (trs == nullptr) return sipRtn_OK;
  const bool final = finalChecked(pEVT->mRspCls);
  if (pEVT->mMethod == sipMethod_INVITE) {
    // A late provisional response must not overwrite a stored 2xx. If a 180 arrived after the 200
    // and replaced the class, mHandleForSend would no longer see 2xx and would send the ACK down
    // the wrong path.
    if (trs->mRspCls == sipRspCls_2xx && !final) {
      ULOG(LIBPS, DEB3, "<%s> Dialog has already received a final response", fn);
      return sipRtn_OK;
    }
  } else if (final) {
    // Outside INVITE no ACK follows, so the final response ends the record. A final response to an
    // INVITE falls through instead, and its class is kept for the ACK.
    mTermTrs(trs, uFalse);
    return sipRtn_OK;
  }
  trs->mRspCls = pEVT->mRspCls;
  trs->mRspCode = pEVT->mRspCode;
  return sipRtn_OK;
}

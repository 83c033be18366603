// The receive side of the transaction layer: a decoded message is counted, checked, matched to
// its transaction or given a new server transaction, run through the transaction and handed to
// the user that owns it; stray responses and ACKs are handled without a transaction.
#include <cstring>

#include <cstdio>
#include <string>

#include "base/Util/ULog.h"
#include "sip/Ap/ApGlb.h"
#include "sip/SipCom/SipApi.h"
#include "sip/SipCom/SipMsgApi.h"
#include "sip/SipCom/SipMsgStr.h"
#include "sip/SipCom/SipMsgValEntity.h"
#include "sip/SipCom/SipPeerLimit.h"
#include "sip/SipCom/SipTrsEntity.h"
#include "sip/SipCom/SipUtil.h"

namespace {

// Longest top Via that the stateless ACK will copy from. viaText in mSendNon2XXACK4NoTrs is sized
// from this value, so the two have to change together.
constexpr uint32_t kAckViaMaxLen = 512;
// Room for a Request-URI of 128 characters and its terminating NUL; the encoder is told the size
// without the NUL.
constexpr uint32_t kAckReqUriLen = 129;

}  // namespace

// Takes one received message from the transport to its user and owns msgId throughout. The order
// matters: the strict-route rewrite changes the Request-URI and Route that the checks and the
// look-up read, and the checks come before a transaction exists, so a refused request takes no
// slot. A message that matches no transaction goes to mCtrlRecvMsg; one with a transaction goes
// through its mCtrlMsg, which says whether the user is to see it.
void SipTrsEntity::mTpRecvFn(SipEntity *pEntity, SipMsgId msgId, SipTpInfo tpInfo, char *pEncMsg,
                             uint32_t encMsgLen) {
  ULOG(LIBPS, DEB1, "<SipTrsEntity::mTpRecvFn> begin ");
  if (pEntity == nullptr || msgId == 0 || pEncMsg == nullptr || encMsgLen == 0) {
    ULOG(LIBPS, MIN,
         "SipTrsEntity::mTpRecvFn] Bad argument (SipEntity*=%p, SipMsgId=%ld),pEncMsg*=%p, "
         "encMsgLen=%d",
         static_cast<void *>(pEntity), static_cast<long>(msgId), static_cast<void *>(pEncMsg),
         static_cast<int>(encMsgLen));
    // The message is ours all the same: it goes.
    if (msgId != 0) sipMsgDelete(msgId);
    return;
  }
  // Every way out releases the received message.
  auto end = [&]() {
    // Nothing runs this on its own: each new early return has to be written as return end(), or
    // the message leaks. A failed delete is only logged, since nothing more can be done with the
    // message.
    SipRtn drc = sipMsgDelete(msgId);
    if (drc != sipRtn_OK)
      ULOG(LIBPS, MIN, "SipTrsEntity::mTpRecvFn] sipMsgDelete(%ld) Fail(%s)",
           static_cast<long>(msgId), STR_SipRtn(drc));
    ULOG(LIBPS, DEB1, "<SipTrsEntity::mTpRecvFn> end ");
  };
  SipTrsEntity *te = pEntity->mTrsEntity;
  if (te == nullptr) {
    ULOG(LIBPS, MIN, "SipTrsEntity::mTpRecvFn] pTrsEntity is NULL");
    return end();
  }
  ULOG(LIBPS, DEB3, "SipTrsEntity::mTpRecvFn] recvMsg(len=%d, \n%.*s", static_cast<int>(encMsgLen),
       static_cast<int>(encMsgLen), pEncMsg);
  ULOG(LIBPS, DEB3, "SipTrsEntity::mTpRecvFn]TpInfo:%s", STR_SipTpInfo(&tpInfo));
  SipMsgType type = sipMsgType_Request;
  SipRtn rc = sipMsgGetMsgType(msgId, &type);
  if (rc != sipRtn_OK) {
    ULOG(LIBPS, MIN, "SipTrsEntity::mTpRecvFn] sipMsgGetMsgType() Fail(%s)", STR_SipRtn(rc));
    return end();
  }
  // Done ahead of the checks and the look-up, so messages that are later refused, dropped or found
  // to be retransmissions are included. A failure here does not stop the message.
  rc = sipUtilStatUpdate(msgId, &pEntity->mStatValue, uTrue, uFalse, nullptr);
  if (rc != sipRtn_OK)
    ULOG(LIBPS, MIN, "SipTrsEntity::mTpRecvFn] sipUtilStatUpdate() Fail(%s)", STR_SipRtn(rc));
  // A response can only belong to a client transaction and a request only to a server one, so the
  // type decides which side the look-up searches.
  Boolean isClient = type == sipMsgType_Response ? uTrue : uFalse;

  // Before every check and look-up: what a strict router sent on is read as the loose form it
  // stands for, whatever its method, its CANCEL and ACK as the request they name.
  if (type == sipMsgType_Request) te->mLooseOfStrict(msgId, tpInfo);
  // With no validation entity a request goes on unchecked. Otherwise there are three outcomes: the
  // check itself fails and an answer is tried, the request was dealt with (handled is set), or it
  // goes on to the look-up.
  if (type == sipMsgType_Request && pEntity->mMsgValEntity != nullptr) {
    Boolean handled = uFalse;
    rc = pEntity->mMsgValEntity->mMsgValCheck(msgId, tpInfo, &handled, pEncMsg, encMsgLen);
    if (rc != sipRtn_OK) {
      ULOG(LIBPS, MIN, "SipTrsEntity::mTpRecvFn] Msg Validation Check Fail(%s)", STR_SipRtn(rc));
      // A check that could not read the request: answered when it can be.
      pEntity->mMsgValEntity->mAnswerUnreadable(msgId, tpInfo, pEncMsg, encMsgLen, &handled);
      return end();
    }
    if (handled) {
      ULOG(LIBPS, DEB0,
           "SipTrsEntity::mTpRecvFn] Stack sent appropriate response message or Request is ACK");
      return end();
    }
  }

  SipTrsId trsId = 0;
  SipTrs *trs = nullptr;
  // The message gives an id and the id gives the transaction. Whatever result other than OK the
  // first step has, not just "not found", leads to mCtrlRecvMsg.
  if (te->mFindTrs(msgId, &trsId, uFalse, isClient) == sipRtn_OK) {
    trs = te->mFindTrs(trsId);
    if (trs == nullptr) {
      ULOG(LIBPS, MIN, "SipTrsEntity::mTpRecvFn] pTrs is NULL");
      return end();
    }
  } else {
    Boolean isContinue = uFalse;
    // isContinue, not the return code, tells whether to go on: a message that was fully dealt with
    // without a transaction returns sipRtn_OK with isContinue still false.
    SipRtn crc = te->mCtrlRecvMsg(msgId, &isContinue, tpInfo, pEncMsg, encMsgLen, &trs);
    if (!isContinue) {
      // A request that could not be read for its transaction is answered when it can be.
      Boolean sent = uFalse;
      if (crc != sipRtn_OK && pEntity->mMsgValEntity != nullptr)
        pEntity->mMsgValEntity->mAnswerUnreadable(msgId, tpInfo, pEncMsg, encMsgLen, &sent);
      // A transaction that was created before a later step failed is only partly set up and no
      // user knows of it, so it is deleted by force here.
      if (trs != nullptr) {
        SipRtn drc = te->mDeleteTrs(trs, uTrue);
        if (drc != sipRtn_OK)
          ULOG(LIBPS, MIN, "SipTrsEntity::mTpRecvFn] mDeleteTrs(Forced) Fail(%s)", STR_SipRtn(drc));
      }
      return end();
    }
    // trs is set here: mCtrlRecvMsg turns isContinue on only after it has stored the new
    // transaction.
    trsId = trs->mTrsIdx;
  }

  // isPass says the message is new to the user; without it the message is traced and counted as a
  // retransmission. doRetrans says the transaction's stored text went out again in reply, which is
  // traced separately below.
  Boolean isPass = uFalse, doRetrans = uFalse;
  if (trs->mCtrlMsg(msgId, uTrue, &isPass, &doRetrans) != sipRtn_OK) {
    ULOG(LIBPS, MIN, "SipTrsEntity::mTpRecvFn] SipTrs->mCtrlMsg(SipMsgId=%ld, receviedMsg) fail",
         static_cast<long>(msgId));
    return end();
  }
  // Traced after mCtrlMsg, not on arrival, because the retransmission argument is known only from
  // isPass.
  rc =
      te->mTraceCallBack(trsId, tpInfo, uFalse, isPass ? uFalse : uTrue, pEncMsg, encMsgLen, msgId);
  if (rc != sipRtn_OK)
    ULOG(LIBPS, MIN, "SipTrsEntity::mTpRecvFn] mTraceCallBack() Fail(%s)", STR_SipRtn(rc));
  if (doRetrans) {
    // A transaction whose transport was changed (mIsChgTp) sent on its own mTpInfo; otherwise the
    // trace shows the transport the message came in on.
    SipTpInfo sentOn = trs->mIsChgTp ? trs->mTpInfo : tpInfo;
    rc = te->mTraceCallBack(trsId, sentOn, uTrue, uTrue, trs->mEncBuffer, trs->mEncMsgLen, msgId);
    if (rc != sipRtn_OK)
      ULOG(LIBPS, MIN, "SipTrs::mSend] mTraceCallBack() Fail(%s)", STR_SipRtn(rc));
  }
  // Read now and kept, because it is needed again at the end, when the user may already have
  // deleted trs and the pointer can no longer be used.
  const bool stackOwn = trs->mIsStackOwn();
  // One-shot flag: it is cleared before the ACK so that the next message is judged afresh. Such a
  // 2xx is neither delivered to the user nor counted as a retransmission.
  if (trs->mOtherFork2xx) {
    trs->mOtherFork2xx = uFalse;
    trs->mAckLetGo(msgId, true);
  } else if (isPass) {
    // (Once a 2xx is ACKed, the summary is the ACK's.)
    if (stackOwn && trs->mIsClientTrs && trs->mOrigReq == 0 &&
        (trs->mMsgInfo.mMethod == sipMethod_INVITE || trs->mLetGoInvite))
      trs->mAckLetGo(msgId);
    // The stack's own transactions have no user to deliver to. Note that mTrsRecvFn gates the
    // delivery for every user type, including those that mRecvCallBack serves through another
    // function. A failed delivery ends here and skips the deletion step below.
    if (!stackOwn && te->mTrsRecvFn != nullptr &&
        te->mDeliver(trs, trsId, msgId, pEncMsg, encMsgLen) != sipRtn_OK)
      return end();
  } else {
    pEntity->mStatValue.mGeneral.mRetransR++;
  }
  // The user may have deleted the transaction meanwhile: look it up again. One of the stack's
  // own has no user to end it once answered: it goes as soon as no timer is left to run.
  SipTrs *now = te->mFindTrs(trsId);
  if (now != nullptr && now->mDoDelete && (now->mTrsState == sipTrsStateTerminated || stackOwn))
    te->mDeleteTrs(now, uFalse);
  return end();
}

// Undoes what a strict router did to a request. For example "INVITE sip:own;lr SIP/2.0" with Route
// <sip:p>, <sip:t> becomes "INVITE sip:t SIP/2.0" with Route <sip:own;lr>, <sip:p>: the last Route
// entry is the real target, and this node's entry goes back on top. Returns false when the request
// is left as it came, and true once the start line is rewritten, even if the Route change then
// failed and was logged.
bool SipTrsEntity::mLooseOfStrict(SipMsgId msgId, const SipTpInfo &tpInfo) {
  static const char *fn = "SipTrsEntity::mLooseOfStrict";
  // Without this callback there is no way to tell this node's own Record-Route entry from another
  // URI, so nothing is rewritten.
  if (mOwnRecRouteFn == nullptr) return false;
  unsigned routes = 0;
  if (sipMsgGetValueCount(msgId, sipMsgPDU_Route, &routes) != sipRtn_OK || routes == 0)
    return false;
  // Being static, the value is shared by all calls and keeps the last request's data, hence the
  // memset before each read.
  static SipStartLineValue line;  // large; one thread
  memset(static_cast<void *>(&line), 0, sizeof(line));
  // Only a request whose Request-URI is an entry this node wrote is rewritten; a normal request to
  // another target leaves here untouched.
  if (sipMsgGetValue(msgId, sipMsgPDU_StartLine, &line, sizeof(line), 0) != sipRtn_OK ||
      line.choice != SipStartLineValue_mRequest_chosen ||
      mOwnRecRouteFn(&line.u.mRequest.mUri, &tpInfo, nullptr) != uTrue)
    return false;
  // The texts as received, every parameter in its place: the entry must read as the one this
  // node wrote, the target as the far end gave it.
  const char *name = sipMsgPDU2HeaderName(sipMsgPDU_StartLine);
  SipMsgHdrValue raw = {nullptr, 0}, last = {nullptr, 0};
  if (sipMsgGetHdrValue(msgId, name, &raw, 0) != sipRtn_OK || raw.mValue == nullptr ||
      sipMsgGetHdrValue(msgId, "Route", &last, routes - 1) != sipRtn_OK || last.mValue == nullptr)
    return false;
  // A copy, because the start line is deleted further down and the old text is still needed then,
  // both to build the new line and to put it back on failure.
  const std::string old(raw.mValue, raw.mLength);
  // sp1 ends the method and sp2 ends the URI. A missing first space is carried into sp2 as npos,
  // so the test of sp2 alone covers both; lt and gt work the same way.
  const size_t sp1 = old.find(' ');
  const size_t sp2 = sp1 == std::string::npos ? sp1 : old.find(' ', sp1 + 1);
  last = sipMsgTrim(last);
  const std::string route(last.mValue, last.mLength);
  const size_t lt = route.find('<');
  const size_t gt = lt == std::string::npos ? lt : route.find('>', lt + 1);
  // The last test catches an empty target, "<>", which would leave a start line without a URI.
  if (sp2 == std::string::npos || gt == std::string::npos || gt == lt + 1) {
    ULOG(LIBPS, MIN, "<%s> : msg(%ld) to this node's entry, its last Route(%s) no target: left", fn,
         static_cast<long>(msgId), route.c_str());
    return false;
  }
  // In "INVITE sip:own;lr SIP/2.0" sp1 is 6 and sp2 is 17, so the 10 characters from position 7
  // are taken and the entry is "<sip:own;lr>". Its parameters have to stay inside the brackets, or
  // they would become parameters of the Route header.
  const std::string entry = "<" + old.substr(sp1 + 1, sp2 - sp1 - 1) + ">";
  // Only what stands between the brackets of the Route entry is used; a display name or header
  // parameters around them are dropped. old.substr(sp2) starts with the space, so none is added
  // before the version.
  std::string text = old.substr(0, sp1) + " " + route.substr(lt + 1, gt - lt - 1) + old.substr(sp2);
  auto put = [&](std::string &t) {
    return sipMsgAddHdrValue(msgId, name, SipMsgHdrValue{&t[0], static_cast<uint32_t>(t.size())},
                             uFalse);
  };
  // The old line has to go before the new one is added, which leaves the message without a start
  // line for a moment; the failure branch below exists for that.
  SipRtn rc = sipMsgDelValue(msgId, sipMsgPDU_StartLine, 0);
  if (rc == sipRtn_OK) rc = put(text);
  if (rc != sipRtn_OK) {
    // A request without its start line cannot be answered: the one it came with goes back.
    std::string back = old;
    put(back);
    ULOG(LIBPS, MIN, "<%s> : msg(%ld) Request-URI(%s) not written. err(%s): left", fn,
         static_cast<long>(msgId), text.c_str(), STR_SipRtn(rc));
    return false;
  }
  // A target that does not read as a Request-URI (past a limit) stays written: the checks then
  // refuse the request as they refuse its loose form.
  memset(static_cast<void *>(&line), 0, sizeof(line));
  rc = sipMsgGetValue(msgId, sipMsgPDU_StartLine, &line, sizeof(line), 0);
  if (rc != sipRtn_OK)
    ULOG(LIBPS, MIN, "<%s> : msg(%ld) Request-URI(%s) does not read. err(%s): refused as loose",
         fn, static_cast<long>(msgId), text.c_str(), STR_SipRtn(rc));
  std::string top = entry;
  // The delete comes first because routes - 1 is the last entry only until one is added on top.
  // With two entries the last has index 1; after the addition it would have index 2, and the wrong
  // one would be removed.
  if ((rc = sipMsgDelValue(msgId, sipMsgPDU_Route, routes - 1)) != sipRtn_OK ||
      (rc = sipMsgAddHdrValue(
           msgId, "Route", SipMsgHdrValue{&top[0], static_cast<uint32_t>(top.size())}, uFalse)) !=
          sipRtn_OK)
    ULOG(LIBPS, MIN, "<%s> : msg(%ld) Route not written. err(%s)", fn, static_cast<long>(msgId),
         STR_SipRtn(rc));
  ULOG(LIBPS, DEB0, "<%s> : msg(%ld) from a strict router: %s, Route %s on top", fn,
       static_cast<long>(msgId), text.c_str(), entry.c_str());
  return true;
}

// Last preparation before the user's callback. An error here means the message did not reach the
// callback step; the result of mRecvCallBack itself is not passed on, so a user without a function
// does not make this fail.
SipRtn SipTrsEntity::mDeliver(SipTrs *pTrs, SipTrsId trsId, SipMsgId msgId, char *pEncMsg,
                              uint32_t encMsgLen) {
  SipMsgType type = sipMsgType_Request;
  SipRtn rc = sipMsgGetMsgType(msgId, &type);
  if (rc != sipRtn_OK) {
    ULOG(LIBPS, MIN, "SipTrsEntity::mTpRecvFn] sipMsgGetMsgType(%d) Fail(%s)",
         static_cast<int>(msgId), STR_SipRtn(rc));
    return rc;
  }
  // The top Via of a response is the one this side put on its request, so under Via control the
  // user sees the response without it.
  if (mDoViaControl && type == sipMsgType_Response) {
    if ((rc = mDeleteTopVia(msgId)) != sipRtn_OK) {
      ULOG(LIBPS, MIN, "SipTrsEntity::mTpRecvFn] mDeleteTopVia() Fail(%s)", STR_SipRtn(rc));
      return rc;
    }
  }
  SipTrsId id = trsId;
  // After a normal end, an ACK that still matches the INVITE transaction acknowledges a 2xx and is
  // not part of that transaction. It is handed over with id 0, so mRecvCallBack chooses its owner
  // as for a message without a transaction. The test for code 0 keeps responses out.
  if (pTrs->mIsNormTerm) {
    SipMethod method = sipMethod_EXTENSION;
    SipRspCls cls = sipRspCls_none;
    unsigned short code = 0;
    if ((rc = sipMsgGetType(msgId, &method, &cls, &code)) != sipRtn_OK) {
      ULOG(LIBPS, MIN, "SipTrsEntity::mTpRecvFn] sipMsgGetType() Fail(%s)", STR_SipRtn(rc));
      return rc;
    }
    if (method == sipMethod_ACK && code == 0) {
      ULOG(LIBPS, DEB0, "SipTrsEntity::mTpRecvFn] 2XX ACK has same branch with INVITE");
      id = 0;
    }
  }
  mRecvCallBack(id, msgId, pTrs->mTpInfo, pEncMsg, encMsgLen);
  return sipRtn_OK;
}

// Handles a message that matched no transaction. Responses, ACKs, some CANCELs and refused
// requests are finished here, with *pIsContinue false. Any other request gets a new server
// transaction in *ppTrs, and *pIsContinue turns true only after every step has succeeded. If a
// step fails after creation, *ppTrs is already set and the caller must delete it.
SipRtn SipTrsEntity::mCtrlRecvMsg(SipMsgId msgId, Boolean *pIsContinue, SipTpInfo tpInfo,
                                  char *pEncMsg, unsigned int encMsgLen, SipTrs **ppTrs) {
  ULOG(LIBPS, DEB1, "<SipTrsEntity::mCtrlRecvMsg> begin ");
  *pIsContinue = uFalse;
  *ppTrs = nullptr;
  SipMethod method = sipMethod_EXTENSION;
  SipRspCls cls = sipRspCls_none;
  unsigned short code = 0;
  SipRtn rc = sipMsgGetType(msgId, &method, &cls, &code);
  if (rc != sipRtn_OK) {
    ULOG(LIBPS, MIN, "SipTrsEntity::mCtrlRecvMsg] sipMsgGetType() Fail(%s)", STR_SipRtn(rc));
    return rc;
  }
  // A request has code 0, so any other value means a response.
  if (code != 0) {
    ULOG(LIBPS, DEB0, "CtrlRecvMsg] received response. not exist matching transaction");
    // A 2xx to an INVITE may come after its transaction has ended, for instance from another fork,
    // so it still goes to the user, with id 0.
    if (method == sipMethod_INVITE && cls == sipRspCls_2xx) {
      if (mTrsRecvFn != nullptr) mRecvCallBack(0, msgId, tpInfo, pEncMsg, encMsgLen);
      // The layer that knows the dialogs decides: a dialog holds it, or it is ended or dropped.
      if (mIsEnd2XX4NoTrs && mStray2XXFn != nullptr) mStray2XXFn(mEntity, msgId, tpInfo);
    } else if (method == sipMethod_INVITE && code >= 300 && code <= 699) {
      if (mIsSendNon2XXACK4NoTrs) {
        // The ACK message is created and deleted in this branch whether or not it was sent. A
        // failed send is logged, and the response still counts as dealt with.
        SipMsgId ackId = 0;
        if ((rc = sipMsgCreate(&ackId)) != sipRtn_OK) {
          ULOG(LIBPS, MIN, "SipTrsEntity::CtrlRecvMsg] sipMsgCreate() Fail(%s)", STR_SipRtn(rc));
          return rc;
        }
        rc = mSendNon2XXACK4NoTrs(msgId, tpInfo, &ackId);
        if (rc != sipRtn_OK)
          ULOG(LIBPS, MIN, "SipTrsEntity::mCtrlRecvMsg] mSendNon2XXACK4NoTrs() Fail(%s)",
               STR_SipRtn(rc));
        SipRtn drc = sipMsgDelete(ackId);
        if (drc != sipRtn_OK)
          ULOG(LIBPS, MIN, "SipTrsEntity::mCtrlRecvMsg] sipMsgDelete(msgACKId) Fail(%s)",
               STR_SipRtn(drc));
      } else {
        // A proxy drops a response that matches nothing (RFC 6026): answered, a forged source
        // would have an ACK for each.
        mDropNon2XX4NoTrs(msgId, code);
      }
    } else {
      // What is left is a provisional response to an INVITE or any response to another method;
      // neither is acknowledged, so it is logged and dropped.
      ULOG(LIBPS, MIN,
           "SipTrsEntity::mCtrlRecvMsg] Not Exist Transaction, method(%d:%s), rspClass(%d:%s), "
           "rspCode(%d)",
           static_cast<int>(method), STR_SipMethod(method, uFalse), static_cast<int>(cls),
           STR_SipRspCls(cls), static_cast<int>(code));
    }
    return sipRtn_OK;
  }
  // An ACK is never answered, so it gets no server transaction and goes up with id 0.
  if (method == sipMethod_ACK) {
    if (mTrsRecvFn != nullptr) mRecvCallBack(0, msgId, tpInfo, pEncMsg, encMsgLen);
    ULOG(LIBPS, DEB0, "CtrlRecvMsg] Recv ACK.");
    return sipRtn_OK;
  }

  // The second function is asked only when the first did not deal with the CANCEL. If neither did,
  // the CANCEL goes on and gets a server transaction of its own, like any other request.
  if (method == sipMethod_CANCEL &&
      (mCancelAfterFinal(msgId, tpInfo) || mCancelNonInvite(msgId, tpInfo)))
    return sipRtn_OK;
  // A request of its own: a new server transaction, its key and its owner; none for a value
  // no record above holds, none past the table's maximum but for the requests of a dialog held
  // (asked only then).
  if (mRefuseOversize(msgId, tpInfo, pEncMsg, encMsgLen)) return sipRtn_OK;
  // An mTrsMax of 0 means no maximum here. With a maximum of 100, a request that finds 99 held is
  // normal at once; with 100 held, mRoomOf looks at the request to see what room it may use, and
  // mTrsTableFull decides on that.
  const SipTrsRoom room =
      mTrsMax != 0 && mTrsHeld() >= mTrsMax ? mRoomOf(msgId, tpInfo) : SipTrsRoom::normal;
  if (mTrsTableFull(room)) return mRefuseStateless(msgId, tpInfo);
  SipTrs *trs = nullptr;
  // The same room value goes to the creation, so that it judges the table by the rule just
  // applied.
  if ((rc = mCreateTrs(tpInfo, &trs, uFalse, nullptr, false, room)) != sipRtn_OK) {
    ULOG(LIBPS, MIN, "CtrlRecvMsg] Recv Request(MsgObjRef=%ld). mCreateTrs fail",
         static_cast<long>(msgId));
    return rc;
  }
  // From here on the transaction is handed out through *ppTrs, so each failing return below can
  // simply leave: the caller sees *pIsContinue false and deletes it.
  trs->mIsClientTrs = uFalse;
  *ppTrs = trs;
  SipViaValue via;
  memset(&via, 0, sizeof(via));
  if ((rc = sipMsgGetValue(msgId, sipMsgPDU_Via, &via, sizeof(via), 0)) != sipRtn_OK) {
    ULOG(LIBPS, MIN, "CtrlRecvMsg] sipMsgGetValue() Fail(%s)", STR_SipRtn(rc));
    return rc;
  }
  // An rport parameter asks for the port the request really came from (RFC 3581). A request sent
  // from port 5062 gets 5062 here, whatever its sent-by says. It is written into the message
  // before mSaveMsgInfo reads it.
  if (via.bit_mask & SipViaValue_rport_present) {
    via.mRPort = trs->mTpInfo.mRemoteAddr.mPort;
    if ((rc = sipMsgChgValue(msgId, sipMsgPDU_Via, &via, sizeof(via), 0)) != sipRtn_OK) {
      ULOG(LIBPS, MIN, "SipTrsEntity::mCtrlRecvMsg] sipMsgChgValue() Fail(%s)", STR_SipRtn(rc));
      return rc;
    }
  }
  if ((rc = trs->mSaveMsgInfo(msgId, uTrue)) != sipRtn_OK) {
    ULOG(LIBPS, MIN, "SipTrsEntity::mCtrlRecvMsg] pTrs->mSaveMsgInfo(%ld) Fail(%s)",
         static_cast<long>(msgId), STR_SipRtn(rc));
    return rc;
  }
  if ((rc = mSetPID(trs->mTrsIdx, msgId)) != sipRtn_OK) {
    ULOG(LIBPS, MIN, "SipTrsEntity::mCtrlRecvMsg] mSetPID(trsId:%d, msgId:%ld) Fail(%s)",
         static_cast<int>(trs->mTrsIdx), static_cast<long>(msgId), STR_SipRtn(rc));
    return rc;
  }
  // A retransmission of a request refused and let go: answered again, charged once; its user
  // learns the first answer.
  uint16_t first = 0;
  bool byCount = false;
  // mTrsKey belongs to the entity, not to trs, so it must still hold this request's key at this
  // point; do not put a step that builds another key in between.
  if (mIsRefusedRepeat(mTrsKey.mKey, mTrsKey.mKeySize, &first, &byCount)) {
    // Both are marked: the transaction with the fact alone, the message also with the first
    // answer's code and whether byCount was set.
    trs->mRepeat = uTrue;
    sipMsgSetRepeat(msgId, first, byCount ? uTrue : uFalse);
  }
  // Sent on by this node and sent back to it (through an application server): a refusal made
  // here comes back to the client transaction that sent it.
  mLinkLoop(trs, msgId);
  // Without a plug-in function the application owns every request. With one, the owner is asked
  // once, here, and mRecvCallBack later uses the stored type.
  if (mEntity->mPlugInFn == nullptr) {
    trs->mUserType = sipUserType_App;
  } else {
    SipUserType user = mEntity->mPlugInFn(mEntity, 0, tpInfo, msgId);
    if (user == sipUserType_App || user == sipUserType_RegCore || user == sipUserType_Dialog) {
      trs->mUserType = user;
    } else {
      // Only logged: the transaction keeps the user type it had from its creation and the request
      // goes on.
      ULOG(LIBPS, DEB3, "SipTrsEntity::mCtrlRecvMsg] userType is invalid");
    }
  }
  *pIsContinue = uTrue;
  ULOG(LIBPS, DEB1, "<SipTrsEntity::mCtrlRecvMsg> end ");
  return sipRtn_OK;
}

// Answers 400 to a request with a value past the entity's own limits or past those of the peer it
// came from. Returns true when the request was refused, even if the 400 could not be sent, so that
// the caller never makes a transaction for it.
bool SipTrsEntity::mRefuseOversize(SipMsgId msgId, SipTpInfo tpInfo, char *pEncMsg,
                                   unsigned int encMsgLen) {
  char buff[80];
  // Both checks may write to buff, but the second runs only when the first found nothing, so a
  // reason already found is not overwritten.
  const char *reason = sipPastRecvLimits(msgId, mRecvLimits, buff, sizeof(buff));
  if (reason == nullptr && sipPeerPastLimits(msgId, sipPeerPathOf(msgId), buff, sizeof(buff)))
    reason = buff;
  if (reason == nullptr) return false;
  // Anyone can send these, as many as they like: one decode outage counts them with the
  // texts that do not decode.
  apDecBegin();
  // apDecLineDue decides whether a line may be written now, so a flood of such requests does not
  // fill the log; the answer below is tried either way.
  if (apDecLineDue())
    ULOG(APP, CRIT, "ERROR:SipTrsEntity::mRefuseOversize] request refused: 400 %s", reason);
  SipMsgValEntity *val = mEntity->mMsgValEntity;
  // Without a validation entity there is nobody to send the answer, so the result stands for "not
  // sent" and the request is still refused.
  SipRtn rc = val == nullptr ? sipRtn_NotAlloc
                             : val->mAnswer(msgId, 400, reason, tpInfo, pEncMsg, encMsgLen,
                                            "mRefuseOversize");
  if (rc != sipRtn_OK && apDecLineDue())
    ULOG(APP, CRIT, "ERROR:SipTrsEntity::mRefuseOversize] 400 %s not sent(%s)", reason,
         STR_SipRtn(rc));
  return true;
}

// Hands a message to the function of the user that owns it. Without a plug-in that is mTrsRecvFn;
// with one it is chosen by user type. When no function is registered for RegCore, Dialog or an
// unknown type, a request is answered 501, while a response or an ACK only gives an error.
SipRtn SipTrsEntity::mRecvCallBack(SipTrsId trsId, SipMsgId msgId, SipTpInfo tpInfo, char *pEncMsg,
                                   unsigned int encMsgLen) {
  ULOG(LIBPS, DEB1, "<SipTrsEntity::mRecvCallBack]> begin ");
  if (mEntity->mPlugInFn == nullptr) {
    // With neither a plug-in nor a receive function the message is dropped and the result is still
    // sipRtn_OK; no 501 is sent on this path.
    if (mTrsRecvFn != nullptr)
      mTrsRecvFn(mEntity, trsId, msgId, tpInfo, pEncMsg, encMsgLen, mEntity->mUserPtr);
    ULOG(LIBPS, DEB1, "<SipTrsEntity::mRecvCallBack]> end ");
    return sipRtn_OK;
  }
  SipMethod method = sipMethod_EXTENSION;
  SipRspCls cls = sipRspCls_none;
  unsigned short code = 0;
  SipRtn rc = sipMsgGetType(msgId, &method, &cls, &code);
  if (rc != sipRtn_OK) {
    ULOG(APP, MIN, "SipTrsEntity::mRecvCallBack] sipMsgGetType(%d) Fail(%s)",
         static_cast<int>(msgId), STR_SipRtn(rc));
    return rc;
  }
  // A response or an ACK must never be answered, so only other requests may get the 501 below.
  bool answerable = code == 0 && method != sipMethod_ACK;
  SipUserType user;
  // A known transaction uses the owner stored when it was made, so its messages all reach the same
  // user. With id 0 there is nothing stored, and the plug-in is asked for each message.
  if (trsId != 0) {
    SipTrs *trs = mFindTrs(trsId);
    if (trs == nullptr) {
      ULOG(LIBPS, MIN, "SipTrsEntity::mRecvCallBack] mFindTrs(%ld) Fail(%s)",
           static_cast<long>(trsId), STR_SipRtn(sipRtn_NotExist));
      return sipRtn_NotExist;
    }
    user = trs->mUserType;
  } else {
    user = mEntity->mPlugInFn(mEntity, 0, tpInfo, msgId);
  }
  SipTrsRecvMsgFn fn = nullptr;
  void *userPtr = nullptr;
  const char *missing = nullptr;
  switch (user) {
    case sipUserType_App:
      // A missing application function is an error at once; unlike for the other users, the
      // request gets no 501.
      if (mTrsRecvFn == nullptr) {
        ULOG(LIBPS, MIN, "SipTrsEntity::mRecvCallBack] mTrsRecvFn is NULL");
        return sipRtn_InternalErr;
      }
      fn = mTrsRecvFn;
      userPtr = mEntity->mUserPtr;
      break;
    case sipUserType_RegCore:
      fn = mTrsRecvFn4RC;
      userPtr = mUserPtr4RC;
      missing = "RegCore";
      break;
    case sipUserType_Dialog:
      fn = mTrsRecvFn4D;
      userPtr = mUserPtr4D;
      missing = "Dialog";
      break;
    default:
      missing = "anything";
      break;
  }
  if (fn != nullptr) {
    // The user may delete the transaction inside this call, so nothing of it is used afterwards.
    fn(mEntity, trsId, msgId, tpInfo, pEncMsg, encMsgLen, userPtr);
    ULOG(LIBPS, DEB1, "<SipTrsEntity::mRecvCallBack]> end ");
    return sipRtn_OK;
  }
  if (!answerable) {
    if (user == sipUserType_RegCore)
      ULOG(LIBPS, MIN,
           "SipTrsEntity::mRecvCallBack] msgType is Response, And mTrsRecvFn4RC  is NULL");
    else if (user == sipUserType_Dialog)
      ULOG(LIBPS, MIN,
           "SipTrsEntity::mRecvCallBack] msgType is Response, And mTrsRecvFn4D  is NULL");
    return sipRtn_InternalErr;
  }
  ULOG(LIBPS, DEB0, "SipTrsEntity::mRecvCallBack] CallBack Function for %s did not register.",
       missing);
  // mSendNotImpleMsg refuses id 0, so a request can be answered here only through its transaction.
  if ((rc = mSendNotImpleMsg(trsId)) != sipRtn_OK) {
    ULOG(LIBPS, MIN, "SipTrsEntity::mRecvCallBack] mSendNotImpleMsg() Fail(%s)", STR_SipRtn(rc));
    return rc;
  }
  return sipRtn_OK;
}

// Answers the request of a transaction with 501 and then lets the transaction go, since no user
// will ever end it.
SipRtn SipTrsEntity::mSendNotImpleMsg(SipTrsId trsId) {
  ULOG(LIBPS, DEB1, "<SipTrsEntity::mSendNotImpleMsg]> begin ");
  if (trsId == 0) {
    ULOG(LIBPS, MIN, "SipTrsEntity::mSendNotImpleMsg] trsId is NULL");
    return sipRtn_BadArg;
  }
  SipTrs *trs = mFindTrs(trsId);
  if (trs == nullptr) {
    ULOG(LIBPS, MIN, "SipTrsEntity::mSendNotImpleMsg] pTrs is NULL");
    return sipRtn_NotExist;
  }
  SipMsgId rspId = 0;
  SipRtn rc = trs->mMakeResponse(501, &rspId, nullptr);
  if (rc != sipRtn_OK) {
    ULOG(LIBPS, MIN, "SipTrsEntity::mSendNotImpleMsg] mMakeResponse() Fail(%s)", STR_SipRtn(rc));
    return rc;
  }
  if ((rc = trs->mSend(rspId, uFalse, nullptr, nullptr, nullptr, uFalse)) != sipRtn_OK) {
    ULOG(LIBPS, MIN, "SipTrsEntity::mSendNotImpleMsg] mSend(%ld) Fail(%s)",
         static_cast<long>(rspId), STR_SipRtn(rc));
    // A response that did not go out is still ours.
    sipMsgDelete(rspId);
    return rc;
  }
  // Not forced, unlike the clean-up in mTpRecvFn. trs must not be used after this; mTpRecvFn looks
  // the transaction up again by its id for that reason.
  if ((rc = mDeleteTrs(trs, uFalse)) != sipRtn_OK) {
    ULOG(LIBPS, MIN, "SipTrsEntity::mSendNotImpleMsg] mDeleteTrs() Fail(%s)", STR_SipRtn(rc));
    return rc;
  }
  return sipRtn_OK;
}

// Builds the ACK for a non-2xx final response to an INVITE from the response alone, as no
// transaction holds the INVITE any more. *pMsgACKId must be an empty message made by the caller,
// who also deletes it, whatever the result; on failure it may be partly filled.
SipRtn SipTrsEntity::mSendNon2XXACK4NoTrs(SipMsgId rspMsgId, SipTpInfo tpInfo,
                                          SipMsgId *pMsgACKId) {
  ULOG(LIBPS, DEB1, "<SipTrsEntity::mSendNon2XXACK4NoTrs()> begin ");
  if (pMsgACKId == nullptr) {
    ULOG(LIBPS, MIN, "SipTrsEntity::mSendNon2XXACK4NoTrs] pMsgACKId is NULL");
    return sipRtn_BadArg;
  }
  ULOG(LIBPS, MIN,
       "SipTrsEntity::mSendNon2XXACK4NoTrs] Can't find trs and receive non-2xx response");
  SipMsgId ack = *pMsgACKId;
  // The lambda below reads rc by reference, so rc must hold the failing result before fail() is
  // called.
  SipRtn rc;
  auto fail = [&](const char *line) {
    ULOG(LIBPS, MIN, "SipTrsEntity::mSendNon2XXACK4NoTrs] %s Fail(%s)", line, STR_SipRtn(rc));
    return rc;
  };
  // Request-URI: the first Contact's URI, else the To URI.
  SipUri *uri = nullptr;
  // uri will point into contact or to, so both are declared at function level and stay alive until
  // the Request-URI is encoded.
  SipContactValue contact;
  memset(&contact, 0, sizeof(contact));
  SipToValue to;
  memset(&to, 0, sizeof(to));
  rc = sipMsgGetValue(rspMsgId, sipMsgPDU_Contact, &contact, sizeof(contact), 0);
  if (rc == sipRtn_OK) {
    // Only a missing Contact leads to the To URI. A Contact that is there but cannot be read ends
    // the ACK with an error.
    uri = &contact.mUri;
  } else if (rc == sipRtn_NotExist) {
    if ((rc = sipMsgGetValue(rspMsgId, sipMsgPDU_To, &to, sizeof(to), 0)) != sipRtn_OK)
      return fail("sipMsgGetValue(To)");
    uri = &to.mUri;
  } else {
    return fail("sipMsgGetValue(Contact)");
  }
  char reqUri[kAckReqUriLen];
  unsigned int uriLen = 0;
  if ((rc = sipMsgEncodeSipUri2ReqUri(uri, reqUri, sizeof(reqUri) - 1, &uriLen)) != sipRtn_OK)
    return fail("sipMsgEncodeSipUri2ReqUri()");
  // The index is held inside the array: a length of 40 puts the NUL at 40, while a reported length
  // of 129 or more puts it at 128.
  reqUri[uriLen < sizeof(reqUri) ? uriLen : sizeof(reqUri) - 1] = '\0';
  ULOG(LIBPS, DEB3, "SipTrsEntity::mSendNon2XXACK4NoTrs] Request-URI(%s),length(%d)", reqUri,
       static_cast<int>(uriLen));
  if ((rc = sipMsgSetReqLine(ack, sipMethod_ACK, reqUri)) != sipRtn_OK)
    return fail("sipMsgSetReqLine()");

  // Via: the response's top Via cut down to sent-protocol, sent-by and its branch parameter.
  SipMsgHdrValue top = {nullptr, 0};
  if ((rc = sipMsgGetHdrValue(rspMsgId, "Via", &top, 0)) != sipRtn_OK)
    return fail("sipMsgGetHdrValue(TopVia)");
  // This bound is what lets the copies into viaText go without a check of their own.
  if (top.mLength > kAckViaMaxLen) {
    ULOG(LIBPS, MIN, "SipTrsEntity::mSendNon2XXACK4NoTrs] topVia.mLength(%d) is too long, MAX(%d)",
         static_cast<int>(top.mLength), static_cast<int>(kAckViaMaxLen));
    return sipRtn_InvalidMsg;
  }
  ULOG(LIBPS, DEB3, "SipTrsEntity::mSendNon2XXACK4NoTrs] topVia.mValue(%.*s),topVia.mLength(%d)",
       static_cast<int>(top.mLength), top.mValue, static_cast<int>(top.mLength));
  const char *text = top.mValue;
  const char *textEnd = text + top.mLength;
  // What stands before the first ';' is the sent-protocol and sent-by. The header text is handled
  // by length throughout, so it needs no terminating NUL.
  const char *semi = static_cast<const char *>(memchr(text, ';', top.mLength));
  // The parameter named exactly "branch": "xbranch=" and the like are other parameters.
  const char *branch = nullptr;
  // Goes from ';' to ';', skipping blanks after each. In "SIP/2.0/UDP h;rport;branch=z9" the first
  // round sees "rport" and the second finds the branch. The character after the six letters is
  // tested too, so "branches=1" does not match.
  for (const char *p = semi; p != nullptr && p < textEnd;) {
    const char *name = p + 1;
    while (name < textEnd && (*name == ' ' || *name == '\t')) name++;
    if (textEnd - name >= 6 && memcmp(name, "branch", 6) == 0 &&
        (name + 6 == textEnd || name[6] == '=' || name[6] == ';' || name[6] == ' ' ||
         name[6] == '\t')) {
      branch = name;
      break;
    }
    // Searches from the name, not from p, which would find the same ';' again and never end. With
    // no text left the length is 0, memchr gives null and the loop stops.
    p = static_cast<const char *>(memchr(name, ';', static_cast<size_t>(textEnd - name)));
  }
  if (semi == nullptr || branch == nullptr) {
    ULOG(LIBPS, MIN, "SipTrsEntity::mSendNon2XXACK4NoTrs] branch parameter not exist");
    return sipRtn_InvalidMsg;
  }
  const char *branchEnd =
      static_cast<const char *>(memchr(branch, ';', static_cast<size_t>(textEnd - branch)));
  if (branchEnd == nullptr) {
    branchEnd = textEnd;
    ULOG(LIBPS, DEB3, "SipTrsEntity::mSendNon2XXACK4NoTrs] branch is last parameter");
  }
  // The new text is never longer than the Via it came from, as it only leaves parts out, so 512
  // characters and the NUL fit. For "SIP/2.0/UDP h;rport;branch=z9" headLen is 13 and brLen 9: the
  // length is 23, and the NUL goes to index 23.
  char viaText[kAckViaMaxLen + 2];
  size_t headLen = static_cast<size_t>(semi - text);
  size_t brLen = static_cast<size_t>(branchEnd - branch);
  memcpy(viaText, text, headLen);
  viaText[headLen] = ';';
  memcpy(viaText + headLen + 1, branch, brLen);
  viaText[headLen + 1 + brLen] = '\0';
  SipMsgHdrValue v = {viaText, static_cast<uint32_t>(headLen + 1 + brLen)};
  ULOG(LIBPS, DEB3, "SipTrsEntity::mSendNon2XXACK4NoTrs] NEW via.mValue(%s),via.mLength(%d)",
       viaText, static_cast<int>(v.mLength));
  // The branch has to be the INVITE's own, because the far end uses it to match this ACK to its
  // INVITE transaction and stop resending the response.
  if ((rc = sipMsgAddHdrValue(ack, "Via", v, uFalse)) != sipRtn_OK)
    return fail("sipMsgAddHdrValue(Via)");

  // From, To and Call-ID are copied as raw text, so their tags and parameters stay exactly as
  // received. To must come from the response, as its tag was added by the far end.
  SipMsgHdrValue raw = {nullptr, 0};
  if ((rc = sipMsgGetHdrValue(rspMsgId, "From", &raw, 0)) != sipRtn_OK)
    return fail("sipMsgGetHdrValue(From)");
  if ((rc = sipMsgAddHdrValue(ack, "From", raw, uFalse)) != sipRtn_OK)
    return fail("sipMsgAddHdrValue(From)");
  if ((rc = sipMsgGetHdrValue(rspMsgId, "To", &raw, 0)) != sipRtn_OK)
    return fail("sipMsgGetHdrValue(To)");
  if ((rc = sipMsgAddHdrValue(ack, "To", raw, uFalse)) != sipRtn_OK)
    return fail("sipMsgAddHdrValue(To)");
  // Read as a value, not as text, because the number stays while the method changes: "7 INVITE"
  // becomes "7 ACK". Any extension text is removed together with its presence bit.
  SipCSeqValue cseq;
  memset(&cseq, 0, sizeof(cseq));
  if ((rc = sipMsgGetValue(rspMsgId, sipMsgPDU_CSeq, &cseq, sizeof(cseq), 0)) != sipRtn_OK)
    return fail("sipMsgGetValue(CSeq)");
  cseq.mMethod = sipMethod_ACK;
  cseq.bit_mask = static_cast<uint16_t>(cseq.bit_mask & ~SipCSeqValue_ext_present);
  cseq.mExt[0] = '\0';
  if ((rc = sipMsgAddValue(ack, sipMsgPDU_CSeq, &cseq, sizeof(cseq), uFalse)) != sipRtn_OK)
    return fail("sipMsgAddHdrValue(CSeq)");
  if ((rc = sipMsgGetHdrValue(rspMsgId, "Call-ID", &raw, 0)) != sipRtn_OK)
    return fail("sipMsgGetHdrValue(Call-ID)");
  if ((rc = sipMsgAddHdrValue(ack, "Call-ID", raw, uFalse)) != sipRtn_OK)
    return fail("sipMsgAddHdrValue(Call-ID)");
  // A writable array, because the header value takes a plain char pointer; the length 2 leaves out
  // the NUL.
  static char kMaxFwd[] = "70";
  if ((rc = sipMsgAddHdrValue(ack, "Max-Forwards", SipMsgHdrValue{kMaxFwd, 2}, uFalse)) !=
      sipRtn_OK) {
    ULOG(LIBPS, MIN, "SipTrs::mSendNon2XXACK4NoTrs] sipMsgAddHdrValue(Max-Forwards) Fail(%s)",
         STR_SipRtn(rc));
    return rc;
  }
  // Sent straight to the transport the response came in on, with no transaction behind it: nothing
  // resends this ACK, and a repeated response that again matches nothing is answered with a new
  // one.
  if ((rc = sipTpSend(mEntity, ack, tpInfo, nullptr, nullptr)) != sipRtn_OK)
    return fail("sipTpSend(ACK)");
  ULOG(LIBPS, DEB1, "<SipTrsEntity::mSendNon2XXACK4NoTrs()> end ");
  return sipRtn_OK;
}

// Limits can only be made tighter: each field becomes the smaller of its present and its given
// value. With 256 in force, a call with 300 changes nothing, a call with 100 gives 100, and a
// later call with 200 leaves it at 100. A caller that wants to change one limit can pass large
// values for the others.
SipRtn sipSetRecvLimits(SipEntity *pEntity, const SipTrsRecvLimits &limits) {
  if (pEntity == nullptr || pEntity->mTrsEntity == nullptr) {
    ULOG(LIBPS, MIN, "sipSetRecvLimits] pEntity(%p) or its TrsEntity is NULL",
         static_cast<void *>(pEntity));
    return sipRtn_BadArg;
  }
  // A reference to the entity's own limits, so the assignments take effect for the next request
  // that mRefuseOversize checks.
  SipTrsRecvLimits &own = pEntity->mTrsEntity->mRecvLimits;
  own.mCallIdMax = limits.mCallIdMax < own.mCallIdMax ? limits.mCallIdMax : own.mCallIdMax;
  own.mTagMax = limits.mTagMax < own.mTagMax ? limits.mTagMax : own.mTagMax;
  own.mRecRouteMax =
      limits.mRecRouteMax < own.mRecRouteMax ? limits.mRecRouteMax : own.mRecRouteMax;
  own.mRouteEntryMax =
      limits.mRouteEntryMax < own.mRouteEntryMax ? limits.mRouteEntryMax : own.mRouteEntryMax;
  return sipRtn_OK;
}

// Chooses what mCtrlRecvMsg does with a 300 to 699 response to an INVITE that matches no
// transaction: set, it is acknowledged by mSendNon2XXACK4NoTrs; not set, it goes to
// mDropNon2XX4NoTrs.
SipRtn sipSetSendNon2XXACK4NoTrs(SipEntity *pEntity, Boolean isSet) {
  ULOG(LIBPS, DEB1, "<sipSetSendNon2XXACK4NoTrs]> begin ");
  if (pEntity == nullptr) {
    ULOG(LIBPS, MIN, "sipSetSendNon2XXACK4NoTrs] pEntity is NULL");
    return sipRtn_BadArg;
  }
  if (pEntity->mTrsEntity == nullptr) {
    ULOG(LIBPS, MIN, "sipSetSendNon2XXACK4NoTrs] TrsEntity is NULL");
    return sipRtn_BadArg;
  }
  pEntity->mTrsEntity->mIsSendNon2XXACK4NoTrs = isSet;
  ULOG(LIBPS, DEB1, "<sipSetSendNon2XXACK4NoTrs]> end ");
  return sipRtn_OK;
}

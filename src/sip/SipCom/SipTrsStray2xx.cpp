// A 2xx to INVITE that matches no transaction: the transaction layer hands it up to the layer
// that knows the dialogs (SipStray2XXFn), which drops it or ends it. The INVITE it answers may
// still be this node's (its call ended here, or this host took the cluster over from a mate
// whose transactions did not come along) and the UA that answered then waits for an ACK and
// resends its 2xx for 32 s: the dialog layer builds the ACK and the BYE from the 2xx (RFC 3261
// 13.2.2.4) and this file sends them, both on the tuple the 2xx came on, as the ACK to a stray
// non-2xx goes. Anyone can send a 2xx, so what strays make this node send is bounded: at most
// kSipTrsStrayByeMax BYE transactions in flight, in records of their own beside the table's
// maximum; past that a stray is dropped. Every stray is one failure of an outage (one line when
// strays start, a summary every 10 s while they go on, one when they stop).
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>

#include "base/Bk/BkClock.h"
#include "base/Gen/GenKey.h"
#include "base/Util/ULog.h"
#include "sip/SipCom/SipApi.h"
#include "sip/SipCom/SipMsgApi.h"
#include "sip/SipCom/SipTrsEntity.h"
#include "sip/SipCom/SipUtil.h"

namespace {

int64_t nowMs() {
  timespec ts{0, 0};
  bkClockGetTime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

SipMsgHdrValue rawOf(SipMsgId msgId, const char *header, unsigned idx) {
  SipMsgHdrValue v{nullptr, 0};
  if (sipMsgGetHdrValue(msgId, header, &v, idx) != sipRtn_OK || v.mValue == nullptr)
    return SipMsgHdrValue{nullptr, 0};
  return v;
}

}  // namespace

void SipTrsEntity::mStrayLine(const char *text, SipMsgId rspMsgId) {
  if (!mStrayOutage.hit(uOutageNowMs())) return;
  const SipMsgHdrValue callId = rawOf(rspMsgId, "Call-ID", 0);
  ULOG(LIBPS, MIN, "SipTrsEntity::mEnd2XX4NoTrs] 2xx without transaction nor dialog (Call-ID %.*s): %s",
       callId.mValue == nullptr ? 0 : static_cast<int>(callId.mLength > 128 ? 128 : callId.mLength),
       callId.mValue == nullptr ? "" : callId.mValue, text);
}

void SipTrsEntity::mDrop2XX4NoTrs(SipMsgId rspMsgId, const char *why) {
  ++mStrayCount[kSipTrsStrayNotOurs];
  char text[160];
  snprintf(text, sizeof(text), "dropped: %s", why);
  mStrayLine(text, rspMsgId);
}

SipRtn SipTrsEntity::mEnd2XX4NoTrs(SipMsgId rspMsgId, SipMsgId ack, SipMsgId bye,
                                   SipTpInfo tpInfo) {
  static const char fn[] = "SipTrsEntity::mEnd2XX4NoTrs]";
  auto release = [&]() {
    if (ack != 0) sipMsgDelete(ack);
    if (bye != 0) sipMsgDelete(bye);
    ack = bye = 0;
  };
  if (ack == 0) {
    release();
    return sipRtn_BadArg;
  }
  // A retransmission of a 2xx ended within 64*T1 (as long as its sender resends it): its ACK
  // was lost or crossed it, and the BYE has already gone.
  const SipMsgHdrValue callId = rawOf(rspMsgId, "Call-ID", 0);
  const SipMsgHdrValue from = rawOf(rspMsgId, "From", 0);
  const SipMsgHdrValue to = rawOf(rspMsgId, "To", 0);
  SipCSeqValue cseq;
  memset(&cseq, 0, sizeof(cseq));
  sipMsgGetValue(rspMsgId, sipMsgPDU_CSeq, &cseq, sizeof(cseq), 0);
  uint32_t hash = genEvaHash(reinterpret_cast<const unsigned char *>(callId.mValue),
                             callId.mLength, cseq.mCount);
  hash = genEvaHash(reinterpret_cast<const unsigned char *>(from.mValue), from.mLength, hash);
  hash = genEvaHash(reinterpret_cast<const unsigned char *>(to.mValue), to.mLength, hash);
  const int64_t now = nowMs();
  const int64_t keep = 64 * static_cast<int64_t>(mTrsCfgTime.mValue[sipTrsTimerT1]);
  bool again = false;
  for (const SipTrsEnded2XX &e : mEnded2XX) {
    if (e.mAtMs != 0 && e.mHash == hash && now - e.mAtMs <= keep) again = true;
  }
  if (again) {
    if (bye != 0) sipMsgDelete(bye);
    bye = 0;
  } else if (mStrayByeHeld >= kSipTrsStrayByeMax) {
    // Anyone can send a 2xx: past the budget nothing more is sent for one.
    ++mStrayCount[kSipTrsStrayOverBudget];
    release();
    char text[96];
    snprintf(text, sizeof(text), "dropped: budget spent (%u BYEs in flight)", mStrayByeHeld);
    mStrayLine(text, rspMsgId);
    return sipRtn_ResourceLimit;
  }

  // The ACK, a transaction of its own that gets no answer: sent as it is, with a Via of this
  // node's.
  if (mStrayTrs == nullptr) mStrayTrs = new (std::nothrow) SipTrs();
  SipRtn rc = sipRtn_NotAlloc;
  SipTpId tpId = mEntity->mIsRelay ? mTpEntity->mRelayTpId : 0;
  if (mStrayTrs == nullptr ||
      (rc = mStrayTrs->mInit(0, this, tpId, uTrue, &tpInfo, nullptr)) != sipRtn_OK ||
      (rc = mStrayTrs->mSetOwnVia(ack)) != sipRtn_OK ||
      (rc = sipTpSend(mEntity, ack, tpInfo, nullptr, nullptr)) != sipRtn_OK) {
    release();
    ULOG(LIBPS, MIN, "%s ACK Fail(%s): 2xx without transaction not ended", fn, STR_SipRtn(rc));
    return rc;
  }
  sipMsgDelete(ack);
  ack = 0;
  if (again) {
    ++mStrayCount[kSipTrsStrayAckAgain];
    mStrayLine("repeated: ACK sent again", rspMsgId);
    return sipRtn_OK;
  }
  if (bye == 0) {
    // Its INVITE's CSeq leaves no number for a BYE.
    ++mStrayCount[kSipTrsStrayEnded];
    mStrayLine("ACK sent, no BYE: no CSeq number above the INVITE's", rspMsgId);
    return sipRtn_OK;
  }

  // The BYE, on a client transaction of the stack's own that resends it and takes its answer;
  // it goes once it ends. Its record is one of the strays' own, beside the table's maximum.
  SipTrs *trs = nullptr;
  if ((rc = mCreateTrs(tpInfo, &trs, uTrue, nullptr, true)) != sipRtn_OK) {
    release();
    ULOG(LIBPS, MIN, "%s mCreateTrs(BYE) Fail(%s): 2xx without transaction not ended", fn,
         STR_SipRtn(rc));
    return rc;
  }
  trs->mUserType = sipUserType_None;
  trs->mIsStrayBye = uTrue;
  ++mStrayByeHeld;
  if ((rc = trs->mSend(bye, uFalse, nullptr, nullptr, nullptr, uFalse)) != sipRtn_OK) {
    release();
    mDeleteTrs(trs, uTrue);
    ULOG(LIBPS, MIN, "%s mSend(BYE) Fail(%s): 2xx without transaction not ended", fn,
         STR_SipRtn(rc));
    return rc;
  }
  mDeleteTrs(trs, uFalse);
  mEnded2XX[mEnded2XXNext] = SipTrsEnded2XX{hash, now};
  mEnded2XXNext = (mEnded2XXNext + 1) % kSipTrsEnded2XXNum;
  ++mStrayCount[kSipTrsStrayEnded];
  mStrayLine("ACK and BYE sent", rspMsgId);
  return sipRtn_OK;
}

SipRtn sipSetEnd2XX4NoTrs(SipEntity *pEntity, Boolean isSet, SipStray2XXFn strayFn) {
  if (pEntity == nullptr || pEntity->mTrsEntity == nullptr) {
    ULOG(LIBPS, MIN, "sipSetEnd2XX4NoTrs] pEntity(%p) or its TrsEntity is NULL",
         static_cast<void *>(pEntity));
    return sipRtn_BadArg;
  }
  pEntity->mTrsEntity->mIsEnd2XX4NoTrs = isSet;
  pEntity->mTrsEntity->mStray2XXFn = strayFn;
  return sipRtn_OK;
}

SipRtn sipTrsEnd2XX4NoTrs(SipEntity *pEntity, SipMsgId rspMsgId, SipMsgId ackMsgId,
                          SipMsgId byeMsgId, SipTpInfo tpInfo) {
  if (pEntity == nullptr || pEntity->mTrsEntity == nullptr) {
    if (ackMsgId != 0) sipMsgDelete(ackMsgId);
    if (byeMsgId != 0) sipMsgDelete(byeMsgId);
    return sipRtn_BadArg;
  }
  return pEntity->mTrsEntity->mEnd2XX4NoTrs(rspMsgId, ackMsgId, byeMsgId, tpInfo);
}

void sipTrsDrop2XX4NoTrs(SipEntity *pEntity, SipMsgId rspMsgId, const char *why) {
  if (pEntity == nullptr || pEntity->mTrsEntity == nullptr) return;
  pEntity->mTrsEntity->mDrop2XX4NoTrs(rspMsgId, why);
}

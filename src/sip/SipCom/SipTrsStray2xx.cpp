// A 2xx to INVITE that matches no transaction: the transaction layer hands it up to the layer
// that knows the dialogs (SipStray2XXFn), which drops it or ends it. The INVITE it answers may
// still be this node's (this host took the cluster over from a mate whose transactions did not
// come along, or the process was started again) and the UA that answered then waits for an ACK
// and resends its 2xx for 32 s: the dialog layer builds the ACK and the BYE from the 2xx (RFC
// 3261 13.2.2.4) and this file sends them, both on the tuple the 2xx came on. Anyone can send a
// 2xx, and copy the form of this node's Record-Route entries, so what strays make this node send
// is bounded: a new one is ended only when its entry names a call lost at a take-over
// (sipTrsStrayLost), once each; at most kSipTrsStrayByeMax BYE transactions are in flight, in
// records of their own beside the table's maximum; the repeats of one ended get its ACK at the
// rate its sender resends it. A 300-699 that matches nothing is dropped (RFC 6026). Every stray
// is one failure of an outage (one line when strays start, a summary every 10 s while they go
// on, one when they stop).
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iterator>
#include <new>
#include <string>
#include <utility>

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

void SipTrsEntity::mDropNon2XX4NoTrs(SipMsgId rspMsgId, unsigned code) {
  ++mStrayCount[kSipTrsStrayNon2xx];
  char text[96];
  snprintf(text, sizeof(text), "dropped: a %u to INVITE is not acknowledged (RFC 6026)", code);
  mStrayLine(text, rspMsgId);
}

bool SipTrsEntity::mStrayIsLost(uint64_t key, int64_t now) {
  auto it = key == 0 ? mStrayLost.end() : mStrayLost.find(key);
  if (it == mStrayLost.end()) return false;
  if (now - it->second <= static_cast<int64_t>(kSipTrsStrayLostKeepMs)) return true;
  mStrayLost.erase(it);
  return false;
}

SipTrsEnded2XX *SipTrsEntity::mEndedOf(SipMsgId rspMsgId, uint32_t *pHash, int64_t now) {
  // A retransmission of a 2xx ended within 64*T1 (as long as its sender resends it): its ACK
  // was lost or crossed it, and the BYE has already gone. Its texts as written: a value no
  // record holds names it as well as any.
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
  *pHash = hash;
  const int64_t keep = 64 * static_cast<int64_t>(mTrsCfgTime.mValue[sipTrsTimerT1]);
  auto it = mEnded2XX.find(hash);
  return it != mEnded2XX.end() && now - it->second.mAtMs <= keep ? &it->second : nullptr;
}

void SipTrsEntity::mNoteEnded2XX(uint32_t hash, int64_t now, std::string ackFrom) {
  // Ended in time order: those past 64*T1 are at the front. A hash ended again since (one past
  // 64*T1 and then a new 2xx of its values) is the later one's.
  const int64_t keep = 64 * static_cast<int64_t>(mTrsCfgTime.mValue[sipTrsTimerT1]);
  auto forget = [this]() {
    const auto [at, h] = mEnded2XXOrder.front();
    mEnded2XXOrder.pop_front();
    auto it = mEnded2XX.find(h);
    if (it != mEnded2XX.end() && it->second.mAtMs == at) mEnded2XX.erase(it);
  };
  while (!mEnded2XXOrder.empty() && now - mEnded2XXOrder.front().first > keep) forget();
  if (mEnded2XXOrder.size() >= mEnded2XXMax()) {
    // More 2xx ended within 64*T1 than the table is sized for: the oldest one's repeats get no
    // ACK again (its BYE went), rather than the record growing with whoever sends them.
    if (mEnded2XXFull.hit(uOutageNowMs()))
      ULOG(LIBPS, MAJ,
           "SipTrsEntity] record of 2xx ended at once full: %u within 64*T1 (CSCF_SIP_TRS_MAX); "
           "the oldest forgotten, its repeats not ACKed again",
           static_cast<unsigned>(mEnded2XXOrder.size()));
    while (mEnded2XXOrder.size() >= mEnded2XXMax()) forget();
  } else {
    mEnded2XXFull.ok();
  }
  mEnded2XX[hash] = SipTrsEnded2XX{now, 0, now, std::move(ackFrom)};
  mEnded2XXOrder.emplace_back(now, hash);
}

SipTrsEntity::StrayPlan SipTrsEntity::mStrayPlan(SipMsgId rspMsgId, uint64_t lostKey, bool own) {
  StrayPlan plan{SipStray2XXVerdict::end, sipRtn_OK, 0, nowMs(), nullptr};
  plan.mAgain = mEndedOf(rspMsgId, &plan.mHash, plan.mNow);
  const int64_t t1 = static_cast<int64_t>(mTrsCfgTime.mValue[sipTrsTimerT1]);
  if (plan.mAgain != nullptr) {
    plan.mVerdict = SipStray2XXVerdict::ackAgain;
    // Its sender resends it T1 apart and more, 10 times: more, or faster (half a T1 left for
    // the network's jitter), is no sender's retransmission, and whoever sends it (the source
    // can be forged) gets no more ACKs.
    if (plan.mAgain->mAcksAgain >= kSipTrsStrayAckAgainMax ||
        2 * (plan.mNow - plan.mAgain->mLastAckMs) < t1) {
      ++mStrayCount[kSipTrsStrayAckWithheld];
      mStrayLine("repeated: no ACK, past the rate its sender resends it", rspMsgId);
      plan.mVerdict = SipStray2XXVerdict::drop;
      plan.mRtn = sipRtn_ResourceLimit;
    }
  } else if (own) {
    // The answer to an INVITE of this node's own: ended like the first BYE of a call.
  } else if (!mStrayIsLost(lostKey, plan.mNow)) {
    // The form of this node's entries is no secret: only a call this node lost at a take-over
    // makes a new stray worth an ACK and a BYE, once.
    ++mStrayCount[kSipTrsStrayNotLost];
    mStrayLine("dropped: its Record-Route names no call lost at a take-over", rspMsgId);
    plan.mVerdict = SipStray2XXVerdict::drop;
    plan.mRtn = sipRtn_NotExist;
  } else if (mStrayByeHeld >= kSipTrsStrayByeMax) {
    // Past the budget nothing more is sent for one; the call stays lost, for its next repeat.
    ++mStrayCount[kSipTrsStrayOverBudget];
    char text[96];
    snprintf(text, sizeof(text), "dropped: budget spent (%u BYEs in flight)", mStrayByeHeld);
    mStrayLine(text, rspMsgId);
    plan.mVerdict = SipStray2XXVerdict::drop;
    plan.mRtn = sipRtn_ResourceLimit;
  }
  return plan;
}

SipRtn SipTrsEntity::mEnd2XX4NoTrs(SipMsgId rspMsgId, SipMsgId ack, SipMsgId bye,
                                   SipTpInfo tpInfo, uint64_t lostKey, bool own) {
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
  const StrayPlan plan = mStrayPlan(rspMsgId, lostKey, own);
  if (plan.mVerdict == SipStray2XXVerdict::drop) {
    release();
    return plan.mRtn;
  }
  SipTrsEnded2XX *const again = plan.mAgain;
  const uint32_t hash = plan.mHash;
  const int64_t now = plan.mNow;
  if (again != nullptr && bye != 0) {
    sipMsgDelete(bye);
    bye = 0;
  }

  // Kept for a new one's repeats, whose ACK is built from them, where it is not the 2xx's own.
  std::string ackFrom;
  if (again == nullptr) {
    const SipMsgHdrValue from = rawOf(ack, "From", 0);
    const SipMsgHdrValue own = rawOf(rspMsgId, "From", 0);
    if (from.mValue != nullptr &&
        (own.mValue == nullptr || from.mLength != own.mLength ||
         memcmp(from.mValue, own.mValue, from.mLength) != 0))
      ackFrom.assign(from.mValue, from.mLength);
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
  if (again != nullptr) {
    ++again->mAcksAgain;
    again->mLastAckMs = now;
    ++mStrayCount[kSipTrsStrayAckAgain];
    mStrayLine("repeated: ACK sent again", rspMsgId);
    return sipRtn_OK;
  }
  // Ended: the call lost is spent, and the repeats of this 2xx get its ACK again.
  auto ended = [&]() {
    mStrayLost.erase(lostKey);
    mNoteEnded2XX(hash, now, std::move(ackFrom));
    ++mStrayCount[kSipTrsStrayEnded];
  };
  if (bye == 0) {
    // Its INVITE's CSeq leaves no number for a BYE.
    ended();
    mStrayLine("ACK sent, no BYE: no CSeq number above the INVITE's", rspMsgId);
    return sipRtn_OK;
  }

  // The BYE, on a client transaction of the stack's own that resends it and takes its answer;
  // it goes once it ends. A stray's record is one of the strays' own, beside the table's
  // maximum; that of an answer to this node's own INVITE is a call's BYE, anywhere.
  SipTrs *trs = nullptr;
  if ((rc = mCreateTrs(tpInfo, &trs, uTrue, nullptr, !own,
                       own ? SipTrsRoom::bye : SipTrsRoom::normal)) != sipRtn_OK) {
    release();
    ULOG(LIBPS, MIN, "%s mCreateTrs(BYE) Fail(%s): 2xx without transaction not ended", fn,
         STR_SipRtn(rc));
    return rc;
  }
  trs->mUserType = sipUserType_None;
  if (!own) {
    trs->mIsStrayBye = uTrue;
    ++mStrayByeHeld;
  }
  if ((rc = trs->mSend(bye, uFalse, nullptr, nullptr, nullptr, uFalse)) != sipRtn_OK) {
    release();
    mDeleteTrs(trs, uTrue);
    ULOG(LIBPS, MIN, "%s mSend(BYE) Fail(%s): 2xx without transaction not ended", fn,
         STR_SipRtn(rc));
    return rc;
  }
  mDeleteTrs(trs, uFalse);
  ended();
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

SipRtn sipTrsStrayLost(SipEntity *pEntity, uint64_t key) {
  if (pEntity == nullptr || pEntity->mTrsEntity == nullptr || key == 0) return sipRtn_BadArg;
  SipTrsEntity *te = pEntity->mTrsEntity;
  const int64_t now = nowMs();
  // What is past its keeping goes at most once a second, so that a take-over of many calls
  // stays linear.
  if (now - te->mStrayLostSweptMs >= 1000) {
    te->mStrayLostSweptMs = now;
    for (auto it = te->mStrayLost.begin(); it != te->mStrayLost.end();)
      it = now - it->second > static_cast<int64_t>(kSipTrsStrayLostKeepMs)
               ? te->mStrayLost.erase(it)
               : std::next(it);
  }
  te->mStrayLost[key] = now;
  return sipRtn_OK;
}

SipRtn sipTrsEnd2XX4NoTrs(SipEntity *pEntity, SipMsgId rspMsgId, SipMsgId ackMsgId,
                          SipMsgId byeMsgId, SipTpInfo tpInfo, uint64_t lostKey) {
  if (pEntity == nullptr || pEntity->mTrsEntity == nullptr) {
    if (ackMsgId != 0) sipMsgDelete(ackMsgId);
    if (byeMsgId != 0) sipMsgDelete(byeMsgId);
    return sipRtn_BadArg;
  }
  return pEntity->mTrsEntity->mEnd2XX4NoTrs(rspMsgId, ackMsgId, byeMsgId, tpInfo, lostKey, false);
}

SipRtn sipTrsEndOwn2XX(SipEntity *pEntity, SipMsgId rspMsgId, SipMsgId ackMsgId,
                       SipMsgId byeMsgId, SipTpInfo tpInfo) {
  if (pEntity == nullptr || pEntity->mTrsEntity == nullptr) {
    if (ackMsgId != 0) sipMsgDelete(ackMsgId);
    if (byeMsgId != 0) sipMsgDelete(byeMsgId);
    return sipRtn_BadArg;
  }
  return pEntity->mTrsEntity->mEnd2XX4NoTrs(rspMsgId, ackMsgId, byeMsgId, tpInfo, 0, true);
}

SipStray2XXVerdict sipTrsStray2XXVerdict(SipEntity *pEntity, SipMsgId rspMsgId, uint64_t lostKey) {
  if (pEntity == nullptr || pEntity->mTrsEntity == nullptr) return SipStray2XXVerdict::drop;
  return pEntity->mTrsEntity->mStrayPlan(rspMsgId, lostKey, false).mVerdict;
}

Boolean sipTrsStray2XXEnded(SipEntity *pEntity, SipMsgId rspMsgId, std::string *pAckFrom) {
  if (pEntity == nullptr || pEntity->mTrsEntity == nullptr) return uFalse;
  uint32_t hash = 0;
  const SipTrsEnded2XX *e = pEntity->mTrsEntity->mEndedOf(rspMsgId, &hash, nowMs());
  if (e == nullptr) return uFalse;
  if (pAckFrom != nullptr) *pAckFrom = e->mAckFrom;
  return uTrue;
}

void sipTrsDrop2XX4NoTrs(SipEntity *pEntity, SipMsgId rspMsgId, const char *why) {
  if (pEntity == nullptr || pEntity->mTrsEntity == nullptr) return;
  pEntity->mTrsEntity->mDrop2XX4NoTrs(rspMsgId, why);
}

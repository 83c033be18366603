// The transaction table's maximum: a new request past it is answered 503 without a transaction,
// as a stateless server answers it, so that a flood of any size costs no record; the full table
// is logged as an outage (one line when it fills, a summary at most every 10 s, one at its end).
// Past the maximum a reserve is kept for the requests of the dialogs held, and a BYE of one is
// never refused: no flood of new requests keeps a call from being ended.
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>

#include "base/Bk/BkClock.h"
#include "base/Sec/SecSipHash.h"
#include "base/Util/ULog.h"
#include "sip/SipCom/SipApi.h"
#include "sip/SipCom/SipMsgApi.h"
#include "sip/SipCom/SipTrsEntity.h"
#include "sip/SipCom/SipUtil.h"

namespace {

int64_t refuseNowMs() {
  timespec ts{0, 0};
  bkClockGetTime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// A secret hash of the key: the sender chooses the branch, and must not be able to choose
// branches that fall in one set and push out the keys of others.
uint64_t refusedHash(const unsigned char *secret, const void *key, uint32_t keySize) {
  return secTableHash(secret, key, keySize);
}

void refusedSecret(unsigned char *secret) {
  if (secTableKey(secret)) return;
  ULOG(LIBPS, MIN, "SipTrsEntity] no random source for the refusal table's secret: the clocks' "
       "used");
}

}  // namespace

// A request's retransmissions are sent within 64*T1 of its first copy (timer F), and arrive
// within that and the spread of their delays in the network, which one T1 (a round trip's
// estimate) covers: a key older than that names no retransmission any more.
static_assert(sizeof(SipTrsEntity::RefusedKey) == 16, "a key's slot stays 16 octets");

void SipTrsEntity::mNoteRefused(const void *key, uint32_t keySize, uint16_t status, bool byCount) {
  if (key == nullptr || keySize == 0) return;
  if (mRefusedKeys == nullptr) {
    mRefusedKeys = new (std::nothrow) RefusedKey[kRefusedKeys]();
    if (mRefusedKeys == nullptr) return;
    refusedSecret(mRefusedSecret);
  }
  const uint64_t h = refusedHash(mRefusedSecret, key, keySize);
  const int64_t span = 65 * static_cast<int64_t>(mTrsCfgTime.mValue[sipTrsTimerT1]);
  // The key goes in its set in place of itself, else of the one that ends first (an empty or
  // ended one ends first): a later refusal takes the oldest key's place, so that a key is lost
  // only once kRefusedWays newer ones fell in its set.
  RefusedKey *set = mRefusedKeys + (h & (kRefusedKeys / kRefusedWays - 1)) * kRefusedWays;
  RefusedKey *to = set;
  for (uint32_t i = 0; i < kRefusedWays && to->mHash != h; i++)
    if (set[i].mHash == h || set[i].mUntilMs < to->mUntilMs) to = set + i;
  to->mHash = h;
  to->mUntilMs = refuseNowMs() + span;
  to->mStatus = status;
  to->mByCount = byCount;
}

bool SipTrsEntity::mIsRefusedRepeat(const void *key, uint32_t keySize, uint16_t *status,
                                    bool *byCount) {
  if (mRefusedKeys == nullptr || key == nullptr || keySize == 0) return false;
  const uint64_t h = refusedHash(mRefusedSecret, key, keySize);
  const RefusedKey *set = mRefusedKeys + (h & (kRefusedKeys / kRefusedWays - 1)) * kRefusedWays;
  const int64_t now = refuseNowMs();
  for (uint32_t i = 0; i < kRefusedWays; i++) {
    if (set[i].mHash != h) continue;
    if (set[i].mUntilMs < now) return false;
    if (status != nullptr) *status = static_cast<uint16_t>(set[i].mStatus);
    if (byCount != nullptr) *byCount = set[i].mByCount;
    return true;
  }
  return false;
}

uint32_t SipTrsEntity::mTrsReserve() const {
  const uint32_t share = mTrsMax / kSipTrsDialogReserveShare;
  return share > kSipTrsDialogReserveMin ? share : kSipTrsDialogReserveMin;
}

uint32_t SipTrsEntity::mTrsHeld() const {
  // The stray BYEs' records are their own, beside the maximum.
  const uint32_t all = mTrsUID != nullptr ? mTrsUID->mGetHoldEntryNum() : 0;
  return all > mStrayByeHeld ? all - mStrayByeHeld : 0;
}

namespace {

// Whether a BYE server transaction of msgId's dialog (Call-ID and both tags) is held: a BYE
// repeated with a new branch while it is. One that does not read counts as one.
bool byeHeldOf(SipTrsUID *uid, SipMsgId msgId) {
  SipCallIdValue callId;
  SipFromTo from, to;
  if (sipMsgGetValue(msgId, sipMsgPDU_CallId, &callId, sizeof(callId), 0) != sipRtn_OK ||
      sipMsgGetValue(msgId, sipMsgPDU_From, &from, sizeof(from), 0) != sipRtn_OK ||
      sipMsgGetValue(msgId, sipMsgPDU_To, &to, sizeof(to), 0) != sipRtn_OK)
    return true;
  for (uint32_t i = 0; uid != nullptr && i < uid->mMaxBucketNum; i++) {
    const SipTrsUIDEntry *e = uid->mEntry[i];
    if (!e->mIsUsed || e->mBase.mIsClientTrs == uTrue) continue;
    const SipTrsMsgInfo &mi = e->mBase.mMsgInfo;
    if (mi.mMethod == sipMethod_BYE && strncmp(mi.mCallId, callId, sizeof(callId)) == 0 &&
        strncmp(mi.mFrom.mTag, from.mTag, sizeof(from.mTag)) == 0 &&
        strncmp(mi.mTo.mTag, to.mTag, sizeof(to.mTag)) == 0)
      return true;
  }
  return false;
}

}  // namespace

SipTrsRoom SipTrsEntity::mRoomOf(SipMsgId msgId, SipTpInfo tpInfo) {
  SipMethod method = sipMethod_EXTENSION;
  SipRspCls cls = sipRspCls_none;
  unsigned short code = 0;
  if (sipMsgGetType(msgId, &method, &cls, &code) != sipRtn_OK || code != 0)
    return SipTrsRoom::normal;
  if (method == sipMethod_CANCEL) {
    SipTrsId inv = 0;
    return mFindTrs(msgId, &inv, uTrue, uFalse) == sipRtn_OK ? SipTrsRoom::inDialog
                                                               : SipTrsRoom::normal;
  }
  if (mHeldDialogFn == nullptr || mHeldDialogFn(mEntity, msgId, tpInfo) != uTrue)
    return SipTrsRoom::normal;
  // A dialog's BYE goes past the reserve once: the ones repeated while it is held (new
  // branches, a low CSeq) take the reserve as its other requests do, so that the records past it
  // stay bounded by the dialogs held.
  if (method != sipMethod_BYE || byeHeldOf(mTrsUID, msgId)) return SipTrsRoom::inDialog;
  return SipTrsRoom::bye;
}

bool SipTrsEntity::mTrsTableFull(SipTrsRoom room) {
  if (mTrsMax == 0 || mTrsUID == nullptr || room == SipTrsRoom::bye) return false;
  const uint32_t held = mTrsHeld();
  if (held < mTrsMax) {
    // Over once no request was refused for 10 s: a table held at its maximum frees a record now
    // and then, which does not end it.
    if (mFullOutage.on()) mFullOutage.ok();
    return false;
  }
  if (room == SipTrsRoom::inDialog && held < mTrsMax + mTrsReserve()) return false;
  if (mFullOutage.hit())
    ULOG(LIBPS, MAJ,
         "SipTrsEntity] transaction table full: %u transactions (CSCF_SIP_TRS_MAX); new requests "
         "refused 503",
         held);
  return true;
}

void SipTrsEntity::mTrsGrowToMax(bool stray, SipTrsRoom room) {
  if (mTrsUID == nullptr) return;
  uint32_t step = mTrsGrowStep;
  if (mTrsMax != 0) {
    // Only a request of a dialog held grows the table into the reserve past the maximum (a BYE
    // past the reserve too, one record at a time), and only a stray's BYE into the strays'
    // records.
    const uint32_t held = mTrsHeld();
    uint32_t top = mTrsMax;
    if (room != SipTrsRoom::normal) top += mTrsReserve();
    if (room == SipTrsRoom::bye && held + 1 > top) top = held + 1;
    const uint32_t cap = top + (stray || mStrayByeHeld != 0 ? kSipTrsStrayByeMax : 0);
    const uint32_t room = cap > mTrsUID->mMaxBucketNum ? cap - mTrsUID->mMaxBucketNum : 0;
    if (step > room) step = room;
  }
  mTrsUID->mChangeGrowNum(step);
}

SipRtn SipTrsEntity::mRefuseStateless(SipMsgId msgId, SipTpInfo tpInfo) {
  return mAnswerStateless(msgId, tpInfo, 503);
}

SipRtn SipTrsEntity::mAnswerStateless(SipMsgId msgId, SipTpInfo tpInfo, unsigned code) {
  if (mRefuseTrs == nullptr) {
    mRefuseTrs = new (std::nothrow) SipTrs();
    if (mRefuseTrs == nullptr) return sipRtn_NotAlloc;
  }
  SipTrs *t = mRefuseTrs;
  SipTpId tpId = mEntity->mIsRelay ? mTpEntity->mRelayTpId : 0;
  SipRtn rc = t->mInit(0, this, tpId, uFalse, &tpInfo, nullptr);
  if (rc != sipRtn_OK) return rc;
  // The answer goes where a transaction's would: rport as received.
  SipViaValue via;
  memset(&via, 0, sizeof(via));
  if (sipMsgGetValue(msgId, sipMsgPDU_Via, &via, sizeof(via), 0) == sipRtn_OK &&
      (via.bit_mask & SipViaValue_rport_present)) {
    via.mRPort = tpInfo.mRemoteAddr.mPort;
    sipMsgChgValue(msgId, sipMsgPDU_Via, &via, sizeof(via), 0);
  }
  if ((rc = t->mSaveMsgInfo(msgId, uTrue)) != sipRtn_OK) {
    ULOG(LIBPS, MIN, "SipTrsEntity::mRefuseStateless] mSaveMsgInfo(%ld) Fail(%s)",
         static_cast<long>(msgId), STR_SipRtn(rc));
    return rc;
  }
  SipMsgId rsp = 0;
  if ((rc = t->mMakeResponse(code, &rsp, nullptr)) != sipRtn_OK) {
    ULOG(LIBPS, MIN, "SipTrsEntity::mRefuseStateless] mMakeResponse(%u) Fail(%s)", code,
         STR_SipRtn(rc));
    return rc;
  }
  if (code == 503 && mRefuseRetryAfter != 0) {
    char text[16];
    int n = snprintf(text, sizeof(text), "%u", mRefuseRetryAfter);
    SipMsgHdrValue v{text, static_cast<uint32_t>(n)};
    if ((rc = sipMsgAddHdrValue(rsp, "Retry-After", v, uTrue)) != sipRtn_OK) {
      ULOG(LIBPS, MIN, "SipTrsEntity::mRefuseStateless] sipMsgAddHdrValue(Retry-After) Fail(%s)",
           STR_SipRtn(rc));
      sipMsgDelete(rsp);
      return rc;
    }
  }
  if ((rc = t->mSendStateless(rsp)) != sipRtn_OK) {
    ULOG(LIBPS, MIN, "SipTrsEntity::mRefuseStateless] mSendStateless() Fail(%s)", STR_SipRtn(rc));
    sipMsgDelete(rsp);
    return rc;
  }
  return sipRtn_OK;
}

SipRtn SipTrs::mSendStateless(SipMsgId rspId) {
  SipEntity *entity = mTrsEntity->mEntity;
  SipRtn rc = mAddToTag(rspId);
  if (rc != sipRtn_OK) return rc;
  unsigned int len = 0;
  if ((rc = sipMsgEncode(rspId, mEncBuffer, sizeof(mEncBuffer), &len)) != sipRtn_OK) {
    ULOG(LIBPS, MIN, "SipTrs::mSendStateless] sipMsgEncode(MsgId:%d) Fail(%s)",
         static_cast<int>(rspId), STR_SipRtn(rc));
    return rc;
  }
  mEncMsgLen = len;
  // Over UDP a response goes where the request's top Via says.
  if (mTpInfo.mProtocol == sipProtocol_udp) {
    SipViaValue via;
    memset(&via, 0, sizeof(via));
    SipMsgHdrValue text;
    text.mValue = mMsgInfo.mVias;
    text.mLength = static_cast<uint32_t>(strnlen(mMsgInfo.mVias, sizeof(mMsgInfo.mVias)));
    if ((rc = sipMsgDecodePDU(text, sipMsgPDU_Via, &via, sizeof(via))) != sipRtn_OK ||
        (rc = sipTrsUtilRespAddr(via, &mTpInfo.mRemoteAddr)) != sipRtn_OK) {
      ULOG(LIBPS, MIN, "SipTrs::mSendStateless] top Via unusable(%s)", STR_SipRtn(rc));
      return rc;
    }
  }
  if ((rc = sipTpSend(entity, mTpInfo, mEncBuffer, mEncMsgLen, nullptr)) != sipRtn_OK) {
    ULOG(LIBPS, MIN, "SipTrs::mSendStateless] sipTpSend() Fail(%s)", STR_SipRtn(rc));
    return rc;
  }
  sipUtilStatUpdate(rspId, &entity->mStatValue, uFalse, uFalse, &mMsgInfo);
  sipMsgDelete(rspId);
  return sipRtn_OK;
}

bool SipTrsEntity::mCancelAfterFinal(SipMsgId msgId, SipTpInfo tpInfo) {
  SipTrsId invId = 0;
  if (mFindTrs(msgId, &invId, uTrue, uFalse) != sipRtn_OK) return false;
  const SipTrs *inv = mFindTrs(invId);
  if (inv == nullptr || inv->mIsClientTrs || inv->mMsgInfo.mMethod != sipMethod_INVITE ||
      (inv->mTrsState != sipTrsStateCompleted && inv->mTrsState != sipTrsStateConfirmed))
    return false;
  // Too late to change anything: 200, and the CANCEL keeps no record (a retransmission is
  // answered again while the INVITE's transaction stands).
  SipRtn rc = mAnswerStateless(msgId, tpInfo, 200);
  if (rc != sipRtn_OK)
    ULOG(LIBPS, MIN, "SipTrsEntity::mCancelAfterFinal] 200 not sent(%s)", STR_SipRtn(rc));
  return true;
}

bool SipTrsEntity::mCancelNonInvite(SipMsgId msgId, SipTpInfo tpInfo) {
  SipTrsId reqId = 0;
  if (mFindCanceledNonInvite(msgId, &reqId) != sipRtn_OK) return false;
  // Nothing to stop: the request goes on and gets its own answer; the CANCEL keeps no record.
  SipRtn rc = mAnswerStateless(msgId, tpInfo, 200);
  if (rc != sipRtn_OK)
    ULOG(LIBPS, MIN, "SipTrsEntity::mCancelNonInvite] 200 not sent(%s)", STR_SipRtn(rc));
  return true;
}

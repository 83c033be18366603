/*
 * Converts a binding context to and from the flat record that the application stores, field by
 * field. Going out, sipRegGetBkpCtx clears the record and fills it from the context without
 * judging the content. Coming back, sipRegSetBkpCtx first runs the record through faultOf, which
 * leans on sipRegAuthInfoFault for the authentication vectors, and only then builds a context and
 * hands it to sipRegSetBindCtx. A field added to one direction has to be added to the other, or it
 * is lost over a restore.
 */
#include "sip/SipRegCore/SipRegBkp.h"

#include <cstdio>
#include <cstring>

#include "base/Util/ULog.h"
#include "sip/SipRegCore/SipRegBind.h"
#include "sip/SipRegCore/SipRegEntity.h"

namespace {

// Copies a text within its array; the last byte is always the terminator.
template <size_t N>
void copyText(char (&dst)[N], const char (&src)[N]) {
  // At most N - 1 bytes are taken, so the memset clears at least one byte and also wipes the tail,
  // which keeps stale text out of a record that is stored raw. A 5-character text in a 64-byte
  // array copies 5 bytes and clears 59.
  size_t n = strnlen(src, N - 1);
  memcpy(dst, src, n);
  memset(dst + n, 0, N - n);
}

// Searches for a terminator within the array's own bounds, so it can be used on raw bytes before
// anything treats them as a C string.
template <size_t N>
bool ended(const char (&text)[N]) {
  return memchr(text, '\0', N) != nullptr;
}

// What a restored record may not carry, in words for the log; null when it is sound.
const char *faultOf(const SipRegBkpBinding *b, uint8_t clustId) {
  // The restored context takes its clustId from the id and not from the caller's argument, so the
  // two have to agree before the record goes into that cluster's table.
  if (sipRegBindIdClust(b->mBindId) != clustId) return "the id names another cluster";
  if (!ended(b->mCanContact) || !ended(b->mAor) || !ended(b->mContact) || !ended(b->mFromUri) ||
      !ended(b->mSipCallId) || !ended(b->mUaInfo) || !ended(b->mPrid) || !ended(b->mPathList) ||
      !ended(b->mNonce) || !ended(b->mOpaque)) {
    return "a text without terminator";
  }
  if (b->mBindState < sipRegBindState_Null || b->mBindState >= sipRegBindState_Max) {
    return "a state out of range";
  }
  if (b->mDeRegRsn < sipRegDeRegRsn_Unknown || b->mDeRegRsn >= sipRegDeRegRsn_Max) {
    return "a de-registration reason out of range";
  }
  const SipRegAssocUriList &l = b->mAssocUriList;
  // The count may equal the array size but the index may not: with a limit of 10, count 10 passes
  // and index 10 fails. The index is held against the array and not against the count, so an empty
  // list with index 0 is valid.
  if (l.mAssocUriCnt > kSipRegMaxAssocUri || l.mDefaultAorIdx >= kSipRegMaxAssocUri) {
    return "an associated-URI count or index out of range";
  }
  for (uint32_t i = 0; i < l.mAssocUriCnt; ++i) {
    if (!ended(l.mAssocUriList[i])) return "an associated URI without terminator";
  }
  const SipMultiAuthInfo &m = b->mMultiAuthInfo;
  // The current item must lie below the count, and an empty set needs index 0. Count 3 with index
  // 2 passes, count 3 with index 3 fails. The count has to be checked here because the loop below
  // uses it as its bound.
  if (m.mAuthItemNum < 0 || m.mAuthItemNum > static_cast<int8_t>(kSipRegMaxAuthItem) ||
      m.mCurrAuthItem < 0 || (m.mAuthItemNum > 0 && m.mCurrAuthItem >= m.mAuthItemNum) ||
      (m.mAuthItemNum == 0 && m.mCurrAuthItem != 0)) {
    return "a vector count or index out of range";
  }
  for (int i = 0; i < m.mAuthItemNum; ++i) {
    if (sipRegAuthInfoFault(&m.mAuthInfo[i]) != nullptr) return "a vector out of bounds";
  }
  return nullptr;
}

}  // namespace

// The algorithm decides which member of the union is examined, since the same bytes mean different
// things under each one. An algorithm without a case of its own gets only the common checks at the
// top.
const char *sipRegAuthInfoFault(const SipAuthInfo *v) {
  if (!ended(v->mPrid) || !ended(v->mRealm) || v->mQopCnt > 2)
    return "a text or count past its array";
  const auto &aka = v->u.digestAKA;
  const auto &zq = v->u.digestMD5ZQ;
  switch (v->mAlg) {
    case sipDigestAlg_MD5:
    case sipDigestAlg_MD5_sess:
      if (!ended(v->u.digestMD5.u.mPasswd)) return "a password without terminator";
      break;
    case sipDigestAlg_AKAv1_MD5:
    case sipDigestAlg_AKAv1_MD5_sess:
      if (aka.mAuthInfoLen > sizeof(aka.mAuthInfo) || aka.mXresLen > sizeof(aka.mXres) ||
          aka.mIkLen > sizeof(aka.mIk) || aka.mCkLen > sizeof(aka.mCk)) {
        return "a length past its array";
      }
      break;
    // Base64 turns every 3 bytes into 4 characters: 93 bytes give 124 characters plus the
    // terminator, while 94 would give 128 and leave no room for it.
    case sipDigestAlg_MD5_ZQ:
      // The challenge carries the nonce in Base64, which must fit the binding's 128-byte nonce.
      if (zq.mNonceLen > kSipRegMaxZqNonceLen || !ended(zq.mResponse)) {
        return "a nonce or response past its array";
      }
      break;
    default:
      break;
  }
  return nullptr;
}

Boolean sipRegGetBkpCtx(SipRegBindCtx *pBindCtx, SipRegBkpBinding *pBkpBinding) {
  if (pBindCtx == nullptr || pBkpBinding == nullptr) {
    ULOG(LIBPS, DEB2, "%s is NULL", pBindCtx == nullptr ? "pBindCtx" : "pBkpBinding");
    return uFalse;
  }
  SipRegBkpBinding &b = *pBkpBinding;
  const SipRegBindCtx &c = *pBindCtx;
  // Bytes that no assignment below touches, such as the gap between mPathList and mMultiAuthInfo,
  // are thereby zero in the stored image.
  memset(&b, 0, sizeof(b));
  b.mBindId = c.bindId;
  copyText(b.mCanContact, c.canContact);
  copyText(b.mAor, c.aor);
  copyText(b.mContact, c.contact);
  b.mContactInfoFlag = c.contactInfoFlag;
  copyText(b.mFromUri, c.fromUri);
  copyText(b.mSipCallId, c.sipCallId);
  b.mCseq = c.cseq;
  copyText(b.mUaInfo, c.uaInfo);
  copyText(b.mPrid, c.prid);
  b.mDefaultRegiExpires = c.defaultRegiExpires;
  b.mMinRegiExpires = c.minRegiExpires;
  b.mMaxRegiExpires = c.maxRegiExpires;
  b.mTimeInfo = c.timeInfo;
  b.mQval = c.qval;
  b.mExpires = c.expires;
  b.mBindState = c.bindState;
  // The pointer is kept as a bare value; nothing it points to goes into the record.
  b.mUserPtr = c.userPtr;
  b.mDeRegRsn = c.deRegRsn;
  b.mFlags = c.flags;
  b.mAssocUriList = c.assocUriList;
  copyText(b.mPathList, c.pathList);
  b.mMultiAuthInfo = c.multiAuthInfo;
  copyText(b.mNonce, c.nonce);
  b.mNonceCnt = c.nonceCnt;
  copyText(b.mOpaque, c.opaque);
  return uTrue;
}

Boolean sipRegSetBkpCtx(uint8_t clustId, int32_t uid, SipRegBkpBinding *pBkpBinding) {
  if (pBkpBinding == nullptr) {
    ULOG(LIBPS, DEB2, "%s is NULL", "pBkpBinding");
    return uFalse;
  }
  SipRegEntity *ent = SipRegEntity::sInstance;
  if (ent == nullptr || ent->mCheckClustId(clustId) != uTrue) return uFalse;
  const SipRegBkpBinding &b = *pBkpBinding;
  if (const char *fault = faultOf(&b, clustId)) {
    ULOG(APP, MIN, "bindId:0x%lx) invalid backup binding(clustId:%u uid:%d): %s", b.mBindId,
         clustId, uid, fault);
    return uFalse;
  }
  // This is one static buffer shared by all calls, so restores must not overlap.
  static SipRegBindCtx c;  // every field is written below
  // Context fields that the record does not carry start at zero, whatever the previous restore
  // left in the buffer.
  memset(static_cast<void *>(&c), 0, sizeof(c));
  c.bindId = b.mBindId;
  c.clustId = sipRegBindIdClust(b.mBindId);
  c.instId = sipRegBindIdInst(b.mBindId);
  copyText(c.canContact, b.mCanContact);
  copyText(c.aor, b.mAor);
  copyText(c.contact, b.mContact);
  c.contactInfoFlag = b.mContactInfoFlag;
  copyText(c.fromUri, b.mFromUri);
  copyText(c.sipCallId, b.mSipCallId);
  c.cseq = b.mCseq;
  copyText(c.uaInfo, b.mUaInfo);
  copyText(c.prid, b.mPrid);
  c.defaultRegiExpires = b.mDefaultRegiExpires;
  c.minRegiExpires = b.mMinRegiExpires;
  c.maxRegiExpires = b.mMaxRegiExpires;
  c.timeInfo = b.mTimeInfo;
  c.qval = b.mQval;
  c.expires = b.mExpires;
  c.bindState = b.mBindState;
  c.userPtr = b.mUserPtr;
  c.deRegRsn = b.mDeRegRsn;
  c.flags = b.mFlags;
  c.assocUriList = b.mAssocUriList;
  copyText(c.pathList, b.mPathList);
  c.multiAuthInfo = b.mMultiAuthInfo;
  copyText(c.nonce, b.mNonce);
  c.nonceCnt = b.mNonceCnt;
  copyText(c.opaque, b.mOpaque);
  return sipRegSetBindCtx(clustId, uid, &c);
}

/*
 * Stores one authentication vector in a dialog record, turns it into a digest challenge and later
 * checks a request's credentials against it. mSetAuthInfo must come first, since it sets the
 * present bit that mAddAuthHeader and mCheckAuth test. mAddAuthHeader has sipMakeDigestChallenge
 * write a new nonce and opaque into the same record, and mCheckAuth compares the client's answer
 * with them. The field mXresChosen ties the two ends together: it tells mCheckAuth whether mXres
 * holds a password or AKA result, a finished HA1 or a finished response. Successful changes end in
 * mSync, so the replicated record follows the local one.
 */
#include "sip/SipDlg/SipDlgAuth.h"

#include <cstdlib>
#include <cstring>

#include "base/Sec/SecBase64.h"
#include "base/Sec/SecDigest.h"
#include "base/Util/ULog.h"
#include "sip/SipCom/SipDigestAlg.h"
#include "sip/SipCom/SipMsgApi.h"
#include "sip/SipCom/SipMsgStr.h"
#include "sip/SipCom/SipUtil.h"
#include "sip/SipDlg/SipDlgText.h"
#include "sip/SipDlg/SipDlgUtil.h"

namespace {

// What never reaches a log line in the clear: passwords, HA1 values and expected responses.
const char *const kMasked = "****";

// Gives 64 bit ids the exact type that %lu expects; a mismatch in a variadic log call would be
// undefined behaviour.
unsigned long sipDlgAuthUl(uint64_t v) { return static_cast<unsigned long>(v); }

// A text field of a record, read within its width.
DigestQop challengeQop(SipDigestQop qop) {
  // Maps by name rather than by number, so the two enums need not share values. A value that is
  // neither auth nor auth-int becomes 0 and raises no error.
  if (qop == sipDigestQop_Auth) return digestQop_auth;
  if (qop == sipDigestQop_Auth_int) return digestQop_auth_int;
  return static_cast<DigestQop>(0);
}

// The nonce count as the client wrote it: 1 to 8 hex digits; anything else reads as 0, which no
// vector expects.
uint32_t nonceCountOf(const char *text) {
  // The limit is 9, one more than the longest valid text, so an overlong count is noticed without
  // reading further. "00000001" gives n = 8 and passes; nine digits give n = 9 and read as 0.
  size_t n = strnlen(text, 9);
  if (n == 0 || n > 8) return 0;
  for (size_t i = 0; i < n; ++i) {
    char c = text[i];
    bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return 0;
  }
  // Eight hex digits are at most ffffffff, so the cast to 32 bits loses nothing. "0000000a" reads
  // as 10.
  return static_cast<uint32_t>(strtoul(text, nullptr, 16));
}

// Logs both sides of a mismatch and returns the code for it, so mCheckAuth can report and leave in
// one statement. Both values are printed as they are, so secrets must not be passed in.
SipRtn different(const char *fn, SipDlgId id, const char *what, const char *dcName,
                 const char *dcValue, const char *avName, const char *avValue) {
  ULOG(LIBPS, MIN, "<%s> dialog(%lu) %s different(%s:%s VS %s:%s)", fn, sipDlgAuthUl(id), what,
       dcName, dcValue, avName, avValue);
  return sipRtn_InvalidMsg;
}

}  // namespace

// Copies the caller's vector into the record by algorithm. The present bit, the nonce count and
// the replication come last, so they happen only when the secret was accepted and stored.
SipRtn SipDlgCTX::mSetAuthInfo(const SipAuthInfo *authInfo) {
  static const char *fn = "SipDlgCTX::mSetAuthInfo";
  if (authInfo == nullptr) {
    ULOG(LIBPS, MIN, "<%s> %s is null", fn, "authInfo");
    return sipRtn_BadArg;
  }
  SipDlgAuthInfo *pAV = &mAuthInfo;
  sipDlgUtilCopyField(pAV->mPrid, sizeof(pAV->mPrid), authInfo->mPrid, sizeof(authInfo->mPrid));
  sipDlgUtilCopyField(pAV->mRealm, sizeof(pAV->mRealm), authInfo->mRealm, sizeof(authInfo->mRealm));
  pAV->mAlg = authInfo->mAlg;
  pAV->mQopCnt = authInfo->mQopCnt;
  pAV->mQop[0] = authInfo->mQop[0];
  pAV->mQop[1] = authInfo->mQop[1];

  switch (authInfo->mAlg) {
    case sipDigestAlg_MD5:
    case sipDigestAlg_MD5_sess: {
      const auto &md5 = authInfo->u.digestMD5;
      const char *secret;
      size_t len;
      // mChosen selects the union member: 0 is a clear password, 1 a ready HA1. Either may fill
      // its array with no NUL, hence strnlen with the array's size; an empty one is refused.
      if (md5.mChosen == 0) {
        secret = md5.u.mPasswd;
        len = strnlen(secret, sizeof(md5.u.mPasswd));
        if (len == 0) {
          ULOG(LIBPS, MIN, "<%s> : passwd is null", fn);
          return sipRtn_InvalParam;
        }
      } else if (md5.mChosen == 1) {
        secret = md5.u.mHA1;
        len = strnlen(secret, sizeof(md5.u.mHA1));
        if (len == 0) {
          ULOG(LIBPS, MIN, "<%s> : HA1 is null", fn);
          return sipRtn_InvalParam;
        }
      } else {
        return sipRtn_InvalParam;
      }
      // Kept whole, counted by mXresLen (a password of 40 fills the field without its NUL): a
      // cut secret could never authenticate anyone.
      if (len > sizeof(pAV->mXres)) {
        ULOG(LIBPS, MIN, "<%s> : secret length(%zu) > max(%zu)", fn, len, sizeof(pAV->mXres));
        return sipRtn_InvalParam;
      }
      // The field is cleared first so that no tail of a longer, earlier secret remains behind a
      // shorter one.
      memset(pAV->mXres, 0, sizeof(pAV->mXres));
      memcpy(pAV->mXres, secret, len);
      pAV->mXresLen = static_cast<uint16_t>(len);
      // The caller's 0 and 1 become 1 and 2 here, because 0 in the record marks an AKA result.
      // mCheckAuth uses 2 as HA1 directly, 4 as a finished response, and other values as password
      // input.
      pAV->mXresChosen = md5.mChosen == 0 ? 1 : 2;
      break;
    }
    case sipDigestAlg_AKAv1_MD5:
    case sipDigestAlg_AKAv1_MD5_sess: {
      const auto &aka = authInfo->u.digestAKA;
      // Both the challenge data and the expected result are required for AKA, while IK and CK may
      // be empty: a zero length leaves them out of the challenge.
      if (aka.mAuthInfoLen == 0 || aka.mXresLen == 0) {
        ULOG(LIBPS, MIN, "<%s> : authInfoLen(%u) or xresLen(%u) is zero", fn, aka.mAuthInfoLen,
             aka.mXresLen);
        return sipRtn_InvalParam;
      }
      // All four lengths are checked before the first memcpy, as each one is used directly as a
      // copy size below.
      if (aka.mXresLen > sizeof(pAV->mXres) || aka.mAuthInfoLen > sizeof(pAV->mAuthInfo) ||
          aka.mIkLen > sizeof(pAV->mIk) || aka.mCkLen > sizeof(pAV->mCk)) {
        ULOG(LIBPS, MIN,
             "<%s> : length beyond its field. xres(%u/%zu) authInfo(%u/%zu) "
             "ik(%u/%zu) ck(%u/%zu)",
             fn, aka.mXresLen, sizeof(pAV->mXres), aka.mAuthInfoLen, sizeof(pAV->mAuthInfo),
             aka.mIkLen, sizeof(pAV->mIk), aka.mCkLen, sizeof(pAV->mCk));
        return sipRtn_InvalParam;
      }
      // An unusual length is only logged. Since it has already been found to fit the field, the
      // vector is still stored with its real length.
      if (aka.mAuthInfoLen != 32) {
        ULOG(LIBPS, MIN, "<%s> : invalid mAuthInfoLen(%u/%u)", fn, aka.mAuthInfoLen, 32u);
      }
      pAV->mXresChosen = 0;
      // The AKA result is binary and may contain zero bytes, so mXresLen and not a NUL marks its
      // end.
      memcpy(pAV->mXres, aka.mXres, aka.mXresLen);
      pAV->mXresLen = aka.mXresLen;
      memcpy(pAV->mAuthInfo, aka.mAuthInfo, aka.mAuthInfoLen);
      pAV->mAuthInfoLen = aka.mAuthInfoLen;
      memcpy(pAV->mIk, aka.mIk, aka.mIkLen);
      pAV->mIkLen = aka.mIkLen;
      memcpy(pAV->mCk, aka.mCk, aka.mCkLen);
      pAV->mCkLen = aka.mCkLen;
      break;
    }
    case sipDigestAlg_MD5_ZQ: {
      const auto &zq = authInfo->u.digestMD5ZQ;
      size_t len = strnlen(zq.mResponse, sizeof(zq.mResponse));
      if (len == 0) {
        ULOG(LIBPS, MIN, "<%s> : mResponse is null", fn);
        return sipRtn_InvalParam;
      }
      // The Base64 text and its NUL must fit the vector's nonce.
      const uint32_t maxNonce = (sizeof(pAV->mNonce) - 1) / 4 * 3;
      // Base64 turns each 3 bytes into 4 characters. If the field had 65 bytes, 64 / 4 * 3 would
      // allow 48 bytes of nonce, which become 64 characters and leave one byte for the NUL.
      if (zq.mNonceLen > maxNonce) {
        ULOG(LIBPS, MIN, "<%s> : mNonceLen(%u) > max(%u)", fn, zq.mNonceLen, maxNonce);
        return sipRtn_InvalParam;
      }
      // Encoding goes to a local buffer, so a failure leaves the stored nonce as it was. A zero
      // length is refused before the encoder is called.
      char nonce[sizeof(pAV->mNonce)];
      uint32_t nonceLen = 0;
      if (zq.mNonceLen == 0 ||
          secUtilBase64Encode(reinterpret_cast<const unsigned char *>(zq.mNonce), zq.mNonceLen,
                              nonce, &nonceLen) != uTrue) {
        ULOG(LIBPS, MIN, "<%s> : secUtilBase64Encode fail. (mNonceLen:%d)", fn,
             static_cast<int>(zq.mNonceLen));
        return sipRtn_InvalParam;
      }
      memset(pAV->mNonce, 0, sizeof(pAV->mNonce));
      memcpy(pAV->mNonce, nonce, nonceLen);
      memset(pAV->mXres, 0, sizeof(pAV->mXres));
      memcpy(pAV->mXres, zq.mResponse, len);
      pAV->mXresLen = static_cast<uint16_t>(len);
      // 4 marks mXres as the complete expected response. mCheckAuth then compares it with the
      // client's text and computes no hash.
      pAV->mXresChosen = 4;
      break;
    }
    default:
      ULOG(LIBPS, MIN, "<%s> : %s not support", fn, STR_SipDigestAlg(authInfo->mAlg));
      return sipRtn_NotSupport;
  }
  bit_mask |= SipDlgCTX_authInfo_present;
  // A client numbers its first request under a nonce with nc=00000001, so 1 is the first count
  // mCheckAuth will accept.
  pAV->mNonceCnt = 1;
  mSync();
  return sipRtn_OK;
}

// Builds the challenge and, as a side effect, replaces the nonce and opaque in the record that the
// next check compares with. It does not replicate them; mAddAuthHeader calls mSync once the header
// is in the message. The present bits are or-ed in, so stale bits in pDC would survive.
SipRtn sipMakeDigestChallenge(SipDigestChallenge *pDC, SipDlgCTX *pCTX) {
  static const char *fn = "sipMakeDigestChallenge";
  if (pDC == nullptr) {
    ULOG(LIBPS, MIN, "<%s> %s is null", fn, "pDC");
    return sipRtn_BadArg;
  }
  if (pCTX == nullptr) {
    ULOG(LIBPS, MIN, "<%s> %s is null", fn, "pCTX");
    return sipRtn_BadArg;
  }
  SipDlgAuthInfo *pAV = &pCTX->mAuthInfo;
  pDC->mAlgorithm = static_cast<DigestAlg>(pAV->mAlg);
  pDC->bit_mask |= SipDigestChallenge_algorithm_present;
  // With no qop configured the list is left out of the challenge. A count of 5 is cut to 2,
  // matching the two entries copied.
  if (pAV->mQopCnt > 0) {
    pDC->mQops.mQop[0] = challengeQop(pAV->mQop[0]);
    pDC->mQops.mQop[1] = challengeQop(pAV->mQop[1]);
    // A record written elsewhere may count more than the two entries it holds.
    pDC->mQops.mNum = pAV->mQopCnt < 2 ? pAV->mQopCnt : 2;
    pDC->bit_mask |= SipDigestChallenge_qops_present;
  } else {
    pDC->mQops.mNum = 0;
  }
  sipDlgUtilCopyField(pDC->mRealm, sizeof(pDC->mRealm), pAV->mRealm, sizeof(pAV->mRealm));

  // The dialog id's bytes as held in memory.
  unsigned char key[sizeof(SipDlgId)];
  memcpy(key, &pCTX->mDlgId, sizeof(key));
  char opaque[sizeof(pAV->mOpaque)];
  uint32_t opaqueLen = 0;
  // The opaque is optional: if encoding fails, the challenge goes out without one, and mCheckAuth
  // accepts credentials that carry none. An id of 8 bytes would give 12 characters of Base64.
  if (secUtilBase64Encode(key, sizeof(key), opaque, &opaqueLen) == uTrue) {
    memset(pAV->mOpaque, 0, sizeof(pAV->mOpaque));
    memcpy(pAV->mOpaque, opaque, opaqueLen);
    sipDlgUtilCopyField(pDC->mOpaque, sizeof(pDC->mOpaque), pAV->mOpaque, sizeof(pAV->mOpaque));
    pDC->bit_mask |= SipDigestChallenge_opaque_present;
    ULOG(LIBPS, DEB0, "<%s> dialog(%lu) opaque(%s)", fn, sipDlgAuthUl(pCTX->mDlgId), pDC->mOpaque);
  }

  switch (pAV->mAlg) {
    case sipDigestAlg_MD5:
    case sipDigestAlg_MD5_sess:
      // The nonce is written straight into the record, because mCheckAuth demands exactly this
      // text back. A nonce from an earlier challenge stops matching from here on.
      if (sipUtilMake2617NonceExt(key, sizeof(key), 0, pAV->mNonce, sizeof(pAV->mNonce)) !=
          sipRtn_OK) {
        ULOG(LIBPS, MIN, "<%s> make 2617 nonce fail. dialog(%lu)", fn, sipDlgAuthUl(pCTX->mDlgId));
        return sipRtn_InternalErr;
      }
      pDC->mIsStale = uFalse;
      pDC->bit_mask |= SipDigestChallenge_stale_present;
      break;
    case sipDigestAlg_AKAv1_MD5:
    case sipDigestAlg_AKAv1_MD5_sess: {
      // The length is limited again here although mSetAuthInfo checked it, so a record with a
      // larger count cannot cause a read past the field.
      uint16_t authLen = pAV->mAuthInfoLen < sizeof(pAV->mAuthInfo)
                             ? pAV->mAuthInfoLen
                             : static_cast<uint16_t>(sizeof(pAV->mAuthInfo));
      if (sipUtilMake3310NonceExt(key, sizeof(key),
                                  reinterpret_cast<const unsigned char *>(pAV->mAuthInfo), authLen,
                                  0, pAV->mNonce, sizeof(pAV->mNonce)) != sipRtn_OK) {
        ULOG(LIBPS, MIN, "<%s> make 3310 nonce fail. dialog(%lu)", fn, sipDlgAuthUl(pCTX->mDlgId));
        return sipRtn_InternalErr;
      }
      // The keys travel as hex text, two digits for each byte: 16 bytes become 32 digits. An empty
      // key leaves its present bit clear.
      if (pAV->mIkLen != 0) {
        uint16_t n =
            pAV->mIkLen < sizeof(pAV->mIk) ? pAV->mIkLen : static_cast<uint16_t>(sizeof(pAV->mIk));
        sipUtilHash2Hex(reinterpret_cast<const unsigned char *>(pAV->mIk), n, pDC->mIK);
        pDC->bit_mask |= SipDigestChallenge_ik_present;
      }
      if (pAV->mCkLen != 0) {
        uint16_t n =
            pAV->mCkLen < sizeof(pAV->mCk) ? pAV->mCkLen : static_cast<uint16_t>(sizeof(pAV->mCk));
        sipUtilHash2Hex(reinterpret_cast<const unsigned char *>(pAV->mCk), n, pDC->mCK);
        pDC->bit_mask |= SipDigestChallenge_ck_present;
      }
      break;
    }
    // MD5_ZQ ends here as well, although mSetAuthInfo accepts it: its nonce comes with the vector
    // and is not generated in this function.
    default:
      ULOG(LIBPS, MIN, "<%s> invalid algorithm(%d) dialog(%lu)", fn, static_cast<int>(pAV->mAlg),
           sipDlgAuthUl(pCTX->mDlgId));
      return sipRtn_InvalParam;
  }
  sipDlgUtilCopyField(pDC->mNonce, sizeof(pDC->mNonce), pAV->mNonce, sizeof(pAV->mNonce));
  return sipRtn_OK;
}

// Adds the challenge to a 401 or 407 response. A dialog without a vector is no error: the message
// stays unchanged and the result is OK, so a caller that needs a challenge must set the vector
// first.
SipRtn SipDlgCTX::mAddAuthHeader(SipMsgId msgId, uint16_t respCode) {
  static const char *fn = "SipDlgCTX::mAddAuthHeader";
  if (!(bit_mask & SipDlgCTX_authInfo_present)) {
    ULOG(LIBPS, DEB0, "<%s> dialog(%lu) have no authentication vector", fn, sipDlgAuthUl(mDlgId));
    return sipRtn_OK;
  }
  SipMsgPDU pdu;
  // Each response code has its own header: 401 uses WWW-Authenticate and 407 Proxy-Authenticate.
  // Any other code is refused before the record is touched.
  if (respCode == 401) {
    pdu = sipMsgPDU_WwwAuthenticate;
  } else if (respCode == 407) {
    pdu = sipMsgPDU_ProxyAuthenticate;
  } else {
    ULOG(LIBPS, MIN, "<%s> : invalid authenticate response code(%u)", fn, respCode);
    return sipRtn_InternalErr;
  }
  SipDigestChallenge dc;
  // Clearing is required, since sipMakeDigestChallenge only adds bits to the mask and leaves
  // unused fields alone.
  memset(&dc, 0, sizeof(dc));
  SipRtn rc = sipMakeDigestChallenge(&dc, this);
  if (rc != sipRtn_OK) {
    ULOG(LIBPS, MIN, "<%s> : make challenge fail. err(%u:%s)", fn, rc, STR_SipRtn(rc));
    return rc;
  }
  rc = sipMsgAddValue(msgId, pdu, &dc, sizeof(dc), uFalse);
  if (rc != sipRtn_OK) {
    ULOG(LIBPS, MIN, "<%s> : add %s fail. err(%u:%s)", fn, sipMsgPDU2HeaderName(pdu), rc,
         STR_SipRtn(rc));
    return rc;
  }
  // The record now holds the nonce and opaque that were put in the message; without this call the
  // replicated record would still have the old ones.
  mSync();
  return sipRtn_OK;
}

// Checks the Authorization header in stages: user name, required fields, equality with the stored
// challenge, nonce count, and last the digest itself. Malformed or differing fields give
// InvalidMsg, while a wrong user, count or digest gives AuthErr. Only a full match changes the
// record.
SipRtn SipDlgCTX::mCheckAuth(SipMsgId msgId) {
  static const char *fn = "SipDlgCTX::mCheckAuth";
  if (!(bit_mask & SipDlgCTX_authInfo_present)) {
    ULOG(LIBPS, MIN, "<%s> : dialog(%lu) have no authinfo. first call sipDlgSetAuthIno()", fn,
         sipDlgAuthUl(mDlgId));
    return sipRtn_BadState;
  }
  SipDlgAuthInfo *pAV = &mAuthInfo;
  SipDigestCredential dc;
  memset(&dc, 0, sizeof(dc));
  SipRtn rc = sipMsgGetValue(msgId, sipMsgPDU_Authorization, &dc, sizeof(dc), 0);
  if (rc != sipRtn_OK) {
    ULOG(LIBPS, MIN, "<%s> : get Authorization value fail. err(%u:%s)", fn, rc, STR_SipRtn(rc));
    return rc;
  }
  // Terminates the name inside its array before strcmp and strlen run over it.
  dc.mUserName[sizeof(dc.mUserName) - 1] = '\0';
  SipDlgField<sizeof(pAV->mPrid)> prid(pAV->mPrid);
  if (strcmp(dc.mUserName, prid.s) != 0) {
    ULOG(LIBPS, MIN, "<%s> dialog(%lu) PRID not matching(%s VS %s)", fn, sipDlgAuthUl(mDlgId),
         dc.mUserName, prid.s);
    return sipRtn_AuthErr;
  }
  ULOG(LIBPS, DEB2, "<%s> dc.bit_mask(0x%x) qop(%d)", fn, dc.bit_mask, static_cast<int>(dc.mQoP));

  const bool hasQop = (dc.bit_mask & SipDigestCredential_qop_present) != 0;
  const bool hasNc = (dc.bit_mask & SipDigestCredential_noncecount_present) != 0;
  const bool hasCnonce = (dc.bit_mask & SipDigestCredential_cnonce_present) != 0;
  // A field that is present but empty is treated like a missing one; the same holds for the
  // response below.
  if (!(dc.bit_mask & SipDigestCredential_nonce_present) || dc.mNonce[0] == '\0') {
    ULOG(LIBPS, MIN, "<%s> dialog(%lu) msgId(%lu) auth nonce is null", fn, sipDlgAuthUl(mDlgId),
         sipDlgAuthUl(msgId));
    return sipRtn_InvalidMsg;
  }
  if (!(dc.bit_mask & SipDigestCredential_response_present) || dc.mResponse[0] == '\0') {
    ULOG(LIBPS, MIN, "<%s> dialog(%lu) msgId(%lu) auth response is null", fn, sipDlgAuthUl(mDlgId),
         sipDlgAuthUl(msgId));
    return sipRtn_InvalidMsg;
  }
  // With qop the nonce count is part of the hashed text, so credentials that name a qop without a
  // count cannot be verified.
  if (hasQop && !hasNc) {
    ULOG(LIBPS, MIN, "<%s> dialog(%lu) msgId(%lu) noncecount is omitted", fn, sipDlgAuthUl(mDlgId),
         sipDlgAuthUl(msgId));
    return sipRtn_InvalidMsg;
  }

  SipDlgField<sizeof(pAV->mRealm)> realm(pAV->mRealm);
  SipDlgField<sizeof(pAV->mNonce)> nonce(pAV->mNonce);
  SipDlgField<sizeof(pAV->mOpaque)> opaque(pAV->mOpaque);
  if (strcmp(dc.mRealm, realm.s) != 0) {
    return different(fn, mDlgId, "realm", "dc.mRealm", dc.mRealm, "pAV->mRealm", realm.s);
  }
  if (strcmp(dc.mNonce, nonce.s) != 0) {
    return different(fn, mDlgId, "nonce", "dc.mNonce", dc.mNonce, "pAV->mNonce", nonce.s);
  }
  // The vector's algorithm is converted to its wire form before comparing. Credentials that leave
  // the algorithm out are refused too, and the log then shows an empty name.
  const DigestAlg alg = sipDigestAlgOnWire(pAV->mAlg);
  if (!(dc.bit_mask & SipDigestCredential_algorithm_present) || dc.mAlgorithm != alg) {
    const char *given =
        (dc.bit_mask & SipDigestCredential_algorithm_present) ? STR_DigestAlg(dc.mAlgorithm) : "";
    return different(fn, mDlgId, "algorithm", "dc.mAlgorithm", given,
                     "sipUtilGetDigestAlg(pAV->mAlg)", STR_DigestAlg(alg));
  }
  // An absent opaque is tolerated, but one that is sent must equal the stored text.
  if ((dc.bit_mask & SipDigestCredential_opaque_present) && strcmp(dc.mOpaque, opaque.s) != 0) {
    return different(fn, mDlgId, "opaque", "dc.mOpaque", dc.mOpaque, "pAV->mOpaque", opaque.s);
  }
  if (hasQop && hasNc) {
    uint32_t nc = nonceCountOf(dc.mNonceCount);
    // The count must be exactly the expected one, not merely higher. After 00000001 is accepted
    // the record expects 2, so a repeated 00000001 is refused. Without qop no count is compared.
    if (nc != pAV->mNonceCnt) {
      ULOG(LIBPS, MIN, "<%s> dialog(%lu) invalid nonceCount(0x%x vs 0x%x)", fn,
           sipDlgAuthUl(mDlgId), nc, pAV->mNonceCnt);
      return sipRtn_AuthErr;
    }
  }

  SipMethod method = SipMethod();
  SipRspCls rspCls = sipRspCls_none;
  unsigned short rspCode = 0;
  rc = sipMsgGetType(msgId, &method, &rspCls, &rspCode);
  if (rc != sipRtn_OK) {
    ULOG(LIBPS, MIN, "<%s> : get message(%lu) type fail. err(%u:%s)", fn, sipDlgAuthUl(msgId), rc,
         STR_SipRtn(rc));
    return rc;
  }
  // An extension method's own name is not kept, and the digest must hash the name as sent.
  if (method < sipMethod_REGISTER || method >= sipMethod_EXTENSION) {
    ULOG(LIBPS, MIN, "<%s> dialog(%lu) invalid %s", fn, sipDlgAuthUl(mDlgId),
         STR_SipMethod(method, uFalse));
    return sipRtn_NotSupport;
  }
  const char *methodName = STR_SipMethod(method, uTrue);

  SipDlgField<sizeof(pAV->mXres)> xres(pAV->mXres);
  bool equal;
  // The vector already holds the final response, so HA1, HA2 and the request's method and body
  // play no part.
  if (pAV->mXresChosen == 4) {
    ULOG(LIBPS, DEB0, "<%s> dialog(%lu) expected RES:%s VS response:%s", fn, sipDlgAuthUl(mDlgId),
         kMasked, dc.mResponse);
    equal = secDigestRspEqual(xres.s, dc.mResponse, sizeof(dc.mResponse)) == uTrue;
  } else {
    const SecDigestAlgo secAlg = sipSecDigestAlgo(dc.mAlgorithm);
    const char *cnonce = hasCnonce ? dc.mCnonce : nullptr;
    const uint32_t cnonceLen = hasCnonce ? static_cast<uint32_t>(strlen(dc.mCnonce)) : 0;
    SecDigestHashHex ha1;
    // A stored HA1 already covers user, realm and password, so the HA1 calculation is skipped.
    if (pAV->mXresChosen == 2) {
      sipDlgUtilCopyField(ha1, sizeof(ha1), pAV->mXres, sizeof(pAV->mXres));
    } else {
      // Covers passwords and AKA results alike; digest AKA uses the result in place of the
      // password. The length is passed explicitly because mXres may have no NUL, and is limited to
      // the field's width.
      uint32_t pwLen = pAV->mXresLen < sizeof(pAV->mXres) ? pAV->mXresLen : sizeof(pAV->mXres);
      SecDigestCalHA1_IN in;
      memset(&in, 0, sizeof(in));
      in.algo = secAlg;
      in.userName = dc.mUserName;
      in.userNameLen = static_cast<uint32_t>(strlen(dc.mUserName));
      in.realm = dc.mRealm;
      in.realmLen = static_cast<uint32_t>(strlen(dc.mRealm));
      in.passwd = pAV->mXres;
      in.passwdLen = pwLen;
      // The session variants of MD5 mix nonce and cnonce into HA1, so both are supplied whatever
      // the algorithm.
      in.nonce = dc.mNonce;
      in.nonceLen = static_cast<uint32_t>(strlen(dc.mNonce));
      in.cnonce = cnonce;
      in.cnonceLen = cnonceLen;
      ULOG(LIBPS, DEB0,
           "<%s> dialog(%lu) HA1 algo(%d) userName(%s/%d) realm(%s/%d) passwd(%s/%d) nonce(%s/%d) "
           "cnonce(%s/%d)",
           fn, sipDlgAuthUl(mDlgId), static_cast<int>(secAlg), dc.mUserName,
           static_cast<int>(in.userNameLen), dc.mRealm, static_cast<int>(in.realmLen), kMasked,
           static_cast<int>(pwLen), kMasked, static_cast<int>(in.nonceLen), kMasked,
           static_cast<int>(cnonceLen));
      if (secDigestCalHA1(&in, ha1) != uTrue) {
        ULOG(LIBPS, MIN, "<%s> dialog(%lu) cal HA1 fail. PRID(%s)", fn, sipDlgAuthUl(mDlgId),
             prid.s);
        return sipRtn_InternalErr;
      }
    }
    ULOG(LIBPS, INFO, "IN HA1(%s)", kMasked);

    // Without qop, or with a value other than the two known ones, the digest is computed in the
    // older form that has neither count nor cnonce.
    SecDigestQoP qop = secDigestQoP_none;
    if (hasQop && dc.mQoP == digestQop_auth) qop = secDigestQoP_auth;
    if (hasQop && dc.mQoP == digestQop_auth_int) qop = secDigestQoP_auth_int;
    SipMsgHdrValue body = {nullptr, 0};
    // Only auth-int hashes the body. A message without one is treated as having an empty body, not
    // as an error.
    if (sipMsgGetBody(msgId, &body) != sipRtn_OK || body.mValue == nullptr) {
      body.mValue = nullptr;
      body.mLength = 0;
    }
    // The URI comes from the credentials, because the client hashed exactly that text.
    const char *uri = (dc.bit_mask & SipDigestCredential_digestUri_present) ? dc.mDigestUri : "";
    SecDigestCalHA2_IN in2;
    memset(&in2, 0, sizeof(in2));
    in2.algo = secAlg;
    in2.qop = qop;
    in2.method = methodName;
    in2.methodLen = static_cast<uint32_t>(strlen(methodName));
    in2.uri = uri;
    in2.uriLen = static_cast<uint32_t>(strlen(uri));
    in2.body = body.mValue;
    in2.bodyLen = body.mLength;
    ULOG(LIBPS, DEB0,
         "<%s> dialog(%lu) HA2 algo(%d) qop(%d) method(%s/%d) uri(%s/%d) body(0x%x) bodyLen(%d)",
         fn, sipDlgAuthUl(mDlgId), static_cast<int>(secAlg), static_cast<int>(qop), methodName,
         static_cast<int>(in2.methodLen), uri, static_cast<int>(in2.uriLen),
         static_cast<unsigned>(reinterpret_cast<uintptr_t>(body.mValue)),
         static_cast<int>(body.mLength));
    SecDigestHashHex ha2;
    if (secDigestCalHA2(&in2, ha2) != uTrue) {
      ULOG(LIBPS, MIN, "<%s> dialog(%lu) calculate HA2 fai. PRID(%s)", fn, sipDlgAuthUl(mDlgId),
           prid.s);
      return sipRtn_InternalErr;
    }
    ULOG(LIBPS, DEB0, "<%s> dialog(%lu) HA1(%s) HA2(%s)", fn, sipDlgAuthUl(mDlgId), kMasked, ha2);

    SecDigestCal_IN in3;
    memset(&in3, 0, sizeof(in3));
    in3.algo = secAlg;
    in3.qop = qop;
    memcpy(in3.ha1, ha1, sizeof(in3.ha1));
    memcpy(in3.ha2, ha2, sizeof(in3.ha2));
    in3.nonce = dc.mNonce;
    in3.nonceLen = static_cast<uint32_t>(strlen(dc.mNonce));
    // The digest hashes the count as text, so the client's own characters go in, not the parsed
    // number: "a" and "0000000a" both read as 10 but hash differently.
    if (hasNc) sipDlgUtilCopyField(in3.nonceCnt, sizeof(in3.nonceCnt), dc.mNonceCount, 8);
    in3.cnonce = cnonce;
    in3.cnonceLen = cnonceLen;
    ULOG(LIBPS, DEB0, "<%s> dialog(%lu) algo(%d) qop(%d) nonce(%s/%d) nonceCnt(%s) cnonce(%s/%d)",
         fn, sipDlgAuthUl(mDlgId), static_cast<int>(secAlg), static_cast<int>(qop), kMasked,
         static_cast<int>(in3.nonceLen), in3.nonceCnt, kMasked, static_cast<int>(cnonceLen));
    SecDigestHashHex expected;
    if (secDigestCal(&in3, expected) != uTrue) {
      ULOG(LIBPS, MIN, "<%s>  dialog(%lu) calculate response fail. PRID(%s)", fn,
           sipDlgAuthUl(mDlgId), prid.s);
      return sipRtn_InternalErr;
    }
    ULOG(LIBPS, DEB0, "<%s> dialog(%lu) expected RES:%s VS response:%s", fn, sipDlgAuthUl(mDlgId),
         kMasked, dc.mResponse);
    equal = secDigestRspEqual(expected, dc.mResponse, sizeof(dc.mResponse)) == uTrue;
  }
  // A failed attempt leaves the expected count unchanged, so the client can try again with the
  // same nc.
  if (!equal) {
    ULOG(LIBPS, MIN, "<%s> dialog(%lu) PRID(%s) digest authentication FAIL", fn,
         sipDlgAuthUl(mDlgId), prid.s);
    return sipRtn_AuthErr;
  }
  // Moves to the next expected count and replicates it, so that the replicated record also refuses
  // a repeat of this request.
  pAV->mNonceCnt++;
  ULOG(LIBPS, DEB0, "<%s> dialog(%lu) PRID(%s) digest authentication OK. nonceCnt(%u)", fn,
       sipDlgAuthUl(mDlgId), prid.s, pAV->mNonceCnt);
  mSync();
  return sipRtn_OK;
}

/*
 * Builds the digest challenge for a binding's REGISTER and checks the credentials that answer it.
 * Both directions start from the vector that sipRegCurrentAuthInfo picks and validates.
 * fillSipDigestChallenge stores the nonce and opaque it hands out in the binding, and
 * checkDigestRsp later accepts credentials naming that same nonce, so the challenge has to be
 * filled before its answer can pass. The binding also carries authCnt, which goes into the nonces
 * made here, and nonceCnt, the lowest nonce count still acceptable, which checkDigestRsp moves on
 * only after a correct response.
 */
#include "sip/SipRegCore/SipRegAuth.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/Sec/SecBase64.h"
#include "base/Sec/SecDigest.h"
#include "base/Sec/SecMD5.h"
#include "base/Util/ULog.h"
#include "sip/SipCom/SipDigestAlg.h"
#include "sip/SipCom/SipMsgApi.h"
#include "sip/SipCom/SipUtil.h"
#include "sip/SipRegCore/SipRegBind.h"
#include "sip/SipRegCore/SipRegBkp.h"
#include "sip/SipRegCore/SipRegEntity.h"

namespace {

constexpr uint16_t kAkaAuthInfoLen = 32;

// One buffer of the process: the binding's id and the id it replaces, little-endian.
unsigned char serverData[16];

// The lowest byte goes first: an id of 0x0102 gives 02 01 and six zero bytes. The shifts reach 56,
// so both ids need 64-bit types. A call overwrites the buffer, so its content must be used before
// the next challenge is filled.
void fillServerData(const SipRegBindCtx *b) {
  for (int i = 0; i < 8; ++i) {
    serverData[i] = static_cast<unsigned char>(b->bindId >> (8 * i));
    serverData[8 + i] = static_cast<unsigned char>(b->replaceBindId >> (8 * i));
  }
}

// An array without a terminator yields N instead of a read past its end. The int result fits the
// precision argument of %.*s, by which such fields are logged and copied.
template <size_t N>
int sipRegAuthLenOf(const char (&field)[N]) {
  return static_cast<int>(strnlen(field, N));
}

// Field by field equality of two texts read within their arrays.
template <size_t N, size_t M>
bool sameText(const char (&a)[N], const char (&b)[M]) {
  // A text that fills its array without a terminator still compares correctly, its length then
  // being the array size. The match is case-sensitive and a shared prefix is not enough: "abc" and
  // "abcd" already differ in length.
  const size_t la = strnlen(a, N), lb = strnlen(b, M);
  return la == lb && memcmp(a, b, la) == 0;
}

// The largest value eight hex digits can hold. One more would wrap a 32-bit count to zero, so
// checkDigestRsp does not derive a next count from it.
constexpr unsigned long kSipRegLastNonceCount = 0xFFFFFFFFul;

// A count that is too short fails as well: in "0001" the fifth character is the terminator, which
// is not a hex digit.
bool isHex8(const char (&nc)[9]) {
  for (int i = 0; i < 8; ++i) {
    const char c = nc[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

// Returns uFalse so that a caller can log a mismatch and refuse in one return statement. The texts
// are printed with %s and must be terminated, hence the bounded copies callers make of vector and
// binding fields.
Boolean differ(unsigned long id, const char *what, const char *dcName, const char *got,
               const char *bindName, const char *want) {
  ULOG(LIBPS, MIN, "bindId:0x%lx) %s different(%s:%s VS %s:%s)", id, what, dcName, got, bindName,
       want);
  return uFalse;
}

}  // namespace

// The result points into the binding itself, so it must not be used once the binding is removed or
// its vectors are replaced.
const SipAuthInfo *sipRegCurrentAuthInfo(const SipRegBindCtx *pBinding) {
  const SipMultiAuthInfo &m = pBinding->multiAuthInfo;
  // Read from the segment: a count or index out of range must not reach past the vectors.
  if (m.mAuthItemNum <= 0 || m.mAuthItemNum > static_cast<int8_t>(kSipRegMaxAuthItem) ||
      m.mCurrAuthItem < 0 || m.mCurrAuthItem >= m.mAuthItemNum) {
    ULOG(LIBPS, MIN, "bindId:0x%lx) no authentication vector(num:%d curr:%d)", pBinding->bindId,
         m.mAuthItemNum, m.mCurrAuthItem);
    return nullptr;
  }
  const SipAuthInfo *v = &m.mAuthInfo[m.mCurrAuthItem];
  // A vector with a fault counts as no vector at all. The challenge code relies on this check for
  // the lengths of the key fields it converts to hex.
  const char *fault = sipRegAuthInfoFault(v);
  if (fault != nullptr) {
    ULOG(LIBPS, MIN, "bindId:0x%lx) invalid authentication vector(%s)", pBinding->bindId, fault);
    return nullptr;
  }
  return v;
}

// Clears the challenge once the vector is known to be usable, then fills it and sets mask bits for
// the optional parts it supplies. The nonce is made in a local buffer, so a failure to make one
// leaves the nonce stored in the binding as it was.
Boolean fillSipDigestChallenge(SipRegBindCtx *pBinding, SipDigestChallenge *pChallenge) {
  if (pBinding == nullptr || pChallenge == nullptr) {
    ULOG(LIBPS, DEB2, "%s is NULL", pBinding == nullptr ? "pBinding" : "pChallenge");
    return uFalse;
  }
  const unsigned long id = pBinding->bindId;
  if (id == 0) {
    ULOG(LIBPS, MIN, "SipRegBindId is invalid");
    return uFalse;
  }
  const SipAuthInfo *v = sipRegCurrentAuthInfo(pBinding);
  if (v == nullptr) return uFalse;
  const SipMultiAuthInfo &m = pBinding->multiAuthInfo;
  ULOG(LIBPS, INFO, "bindId:0x%lx) authNum[%d/%d]", id, m.mCurrAuthItem + 1, m.mAuthItemNum);

  SipDigestChallenge &ch = *pChallenge;
  memset(&ch, 0, sizeof(ch));
  ch.mAlgorithm = sipDigestAlgOnWire(v->mAlg);
  ch.bit_mask |= SipDigestChallenge_algorithm_present;
  if (v->mQopCnt != 0) {
    // At most two entries are copied, so a count of 3 gives n = 2. A value that is neither auth
    // nor auth-int is stored as 0 but still counted in mNum.
    const uint8_t n = v->mQopCnt < 2 ? v->mQopCnt : 2;
    for (uint8_t i = 0; i < n; ++i) {
      ch.mQops.mQop[i] = v->mQop[i] == sipDigestQop_Auth       ? digestQop_auth
                         : v->mQop[i] == sipDigestQop_Auth_int ? digestQop_auth_int
                                                               : static_cast<DigestQop>(0);
    }
    ch.mQops.mNum = n;
    ch.bit_mask |= SipDigestChallenge_qops_present;
  }
  snprintf(ch.mRealm, sizeof(ch.mRealm), "%.*s", sipRegAuthLenOf(v->mRealm), v->mRealm);

  fillServerData(pBinding);
  SipRegEntity *ent = SipRegEntity::sInstance;
  // Base64 turns the 16 bytes into 24 characters, which fit the local array with room for a
  // terminator. If the encoding fails the challenge goes out without an opaque; the call itself
  // does not fail.
  if (ent != nullptr && ent->mRcParm.mUseOpaque) {
    char opaque[32];
    uint32_t len = 0;
    if (secUtilBase64Encode(serverData, sizeof(serverData), opaque, &len) == uTrue &&
        len < sizeof(pBinding->opaque)) {
      // Clearing first, together with len being below the array size, leaves the stored text
      // terminated and free of remains from a longer earlier opaque.
      memset(pBinding->opaque, 0, sizeof(pBinding->opaque));
      memcpy(pBinding->opaque, opaque, len);
      memcpy(ch.mOpaque, opaque, len);
      ch.bit_mask |= SipDigestChallenge_opaque_present;
      ULOG(LIBPS, INFO, "bindId:0x%lx) opaque(%s)", id, pBinding->opaque);
    }
  }

  char nonce[sizeof(pBinding->nonce)] = {0};
  switch (ch.mAlgorithm) {
    case digestAlg_MD5:
    case digestAlg_MD5_sess:
      // The wire algorithm does not tell these vectors apart, so the vector's own algorithm
      // decides. The ZQ vector brings its nonce along and it is only Base64 encoded; the other MD5
      // vectors get one made from the binding's ids and authCnt.
      if (v->mAlg == sipDigestAlg_MD5_ZQ) {
        const auto &zq = v->u.digestMD5ZQ;
        uint32_t len = 0;
        // Four characters for each started group of three bytes, plus a terminator: a field of 16
        // bytes would need 4 * 6 + 1 = 25.
        char b64[4 * ((sizeof(zq.mNonce) + 2) / 3) + 1];
        // The order matters: the length limit is tested before the encoder reads the field, and
        // the encoded length before it is copied. Staying below sizeof(nonce) keeps the final zero
        // byte.
        if (zq.mNonceLen > kSipRegMaxZqNonceLen ||
            secUtilBase64Encode(reinterpret_cast<const unsigned char *>(zq.mNonce), zq.mNonceLen,
                                b64, &len) != uTrue ||
            len >= sizeof(nonce)) {
          ULOG(LIBPS, MIN, "FAIL secUtilBase64Encode(bindId:0x%lx mNonceLen(%d))", id,
               zq.mNonceLen);
          return uFalse;
        }
        memcpy(nonce, b64, len);
      } else {
        if (sipUtilMake2617NonceExt(serverData, sizeof(serverData), pBinding->authCnt, nonce,
                                    sizeof(nonce)) != sipRtn_OK) {
          ULOG(LIBPS, MIN, "FAIL sipRegUtilMake2617Nonce(bindId:0x%lx authCnt:%d)", id,
               pBinding->authCnt);
          return uFalse;
        }
        // Marked as present with the value false, so the challenge says so explicitly. The ZQ and
        // AKA branches leave the parameter out.
        ch.mIsStale = uFalse;
        ch.bit_mask |= SipDigestChallenge_stale_present;
      }
      break;
    // Whatever is not one of the two MD5 forms on the wire is read through the AKA member of the
    // union. A new algorithm therefore needs its own case, or its vector would be misread here.
    default: {
      const auto &aka = v->u.digestAKA;
      if (aka.mAuthInfoLen != kAkaAuthInfoLen) {
        ULOG(LIBPS, MIN, "bindId:0x%lx) invalid mAuthInfoLen(%u/%u)", id, aka.mAuthInfoLen,
             kAkaAuthInfoLen);
      }
      if (sipUtilMake3310NonceExt(serverData, sizeof(serverData),
                                  reinterpret_cast<const unsigned char *>(aka.mAuthInfo),
                                  aka.mAuthInfoLen, pBinding->authCnt, nonce,
                                  sizeof(nonce)) != sipRtn_OK) {
        ULOG(LIBPS, MIN, "FAIL sipUtilMake3310NonceExt(bindId:0x%lx authCnt:%d)", id,
             pBinding->authCnt);
        return uFalse;
      }
      // Lengths are bounded by the vector check: 20 bytes give 40 digits.
      if (aka.mIkLen != 0) {
        sipUtilHash2Hex(reinterpret_cast<const unsigned char *>(aka.mIk), aka.mIkLen, ch.mIK);
        ch.bit_mask |= SipDigestChallenge_ik_present;
      }
      if (aka.mCkLen != 0) {
        sipUtilHash2Hex(reinterpret_cast<const unsigned char *>(aka.mCk), aka.mCkLen, ch.mCK);
        ch.bit_mask |= SipDigestChallenge_ck_present;
      }
      break;
    }
  }
  // The binding's copy is what checkDigestRsp compares with later, so the challenge takes its text
  // from there and not from the local buffer.
  memcpy(pBinding->nonce, nonce, sizeof(pBinding->nonce));
  pBinding->nonce[sizeof(pBinding->nonce) - 1] = '\0';
  snprintf(ch.mNonce, sizeof(ch.mNonce), "%s", pBinding->nonce);
  ULOG(LIBPS, DEB3, "bindId:0x%lx) nonce(****)", id);
  return uTrue;
}

// The response stays the caller's, also on failure. By the time adding the value can fail, the
// binding already holds the new nonce and opaque.
Boolean make401Response(SipRegBindCtx *pBinding, SipMsgId rspMsgId) {
  if (pBinding == nullptr) {
    ULOG(LIBPS, DEB2, "%s is NULL", "pBinding");
    return uFalse;
  }
  const unsigned long id = pBinding->bindId;
  SipDigestChallenge ch;
  if (fillSipDigestChallenge(pBinding, &ch) != uTrue) {
    ULOG(LIBPS, MIN, "FAIL fillSipDigestChallenge(bindId:0x%lx prid:%.*s)", id,
         sipRegAuthLenOf(pBinding->prid), pBinding->prid);
    return uFalse;
  }
  if (sipMsgAddValue(rspMsgId, sipMsgPDU_WwwAuthenticate, &ch, sizeof(ch), uFalse) != sipRtn_OK) {
    ULOG(LIBPS, MIN, "FAIL sipMsgAddValue(bindID:0x%lx prid:%.*s sipMsgPDU_WwwAuthenticate)", id,
         sipRegAuthLenOf(pBinding->prid), pBinding->prid);
    ULOG(LIBPS, MIN, "FAIL fillSipDigestChallenge(bindId:0x%lx prid:%.*s)", id,
         sipRegAuthLenOf(pBinding->prid), pBinding->prid);
    return uFalse;
  }
  return uTrue;
}

// A vector without its secret (a binding reloaded from the database keeps its vectors with the
// secrets zeroed) can check nothing: a response computed from an empty secret must not pass.
static bool hasSecret(const SipAuthInfo *v) {
  // An MD5 vector holds either a ready HA1 (mChosen is 1) or a password in the same union, so
  // mChosen has to pick the member that is tested.
  switch (v->mAlg) {
    case sipDigestAlg_MD5:
    case sipDigestAlg_MD5_sess:
      return v->u.digestMD5.mChosen == 1 ? v->u.digestMD5.u.mHA1[0] != '\0'
                                         : v->u.digestMD5.u.mPasswd[0] != '\0';
    case sipDigestAlg_AKAv1_MD5:
    case sipDigestAlg_AKAv1_MD5_sess: {
      // The AKA secret is binary and may begin with a zero byte: 00 3F counts as present, while 00
      // 00 or a length of zero does not. The length is cut to the array before the loop reads it.
      const uint32_t n = v->u.digestAKA.mXresLen < sizeof(v->u.digestAKA.mXres)
                             ? v->u.digestAKA.mXresLen
                             : static_cast<uint32_t>(sizeof(v->u.digestAKA.mXres));
      for (uint32_t i = 0; i < n; i++)
        if (v->u.digestAKA.mXres[i] != 0) return true;
      return false;
    }
    case sipDigestAlg_MD5_ZQ:
      return v->u.digestMD5ZQ.mResponse[0] != '\0';
    default:
      return true;  // refused further on
  }
}

// Runs the plain comparisons first and computes a digest only when they hold. Then it works out
// the expected response and compares it with the one received. A refusal leaves the binding
// unchanged; success moves nonceCnt on, so the same request does not pass the count check twice.
Boolean checkDigestRsp(SipRegBindCtx *pBinding, SipMsgId msgId) {
  if (pBinding == nullptr) {
    ULOG(LIBPS, DEB2, "%s is NULL", "pBinding");
    return uFalse;
  }
  const unsigned long id = pBinding->bindId;
  if (id == 0) {
    ULOG(LIBPS, MIN, "SipRegBindId is invalid");
    return uFalse;
  }
  if (msgId == 0) {
    ULOG(LIBPS, MIN, "SipMsgId is invalid");
    return uFalse;
  }
  SipRegEntity *ent = SipRegEntity::sInstance;
  if (ent == nullptr) return uFalse;
  const SipAuthInfo *v = sipRegCurrentAuthInfo(pBinding);
  if (v == nullptr) return uFalse;
  if (!hasSecret(v)) {
    ULOG(LIBPS, MIN, "bindId:0x%lx) no secret in the current authentication vector", id);
    return uFalse;
  }

  SipDigestCredential dc;
  // With the structure zeroed, a parameter the decoder does not fill reads as an empty text with
  // its mask bit clear.
  memset(&dc, 0, sizeof(dc));
  if (sipMsgGetValue(msgId, sipMsgPDU_Authorization, &dc, sizeof(dc), 0) != sipRtn_OK) {
    ULOG(LIBPS, MIN, "FAIL sipMsgGetValue(msgId:0x%lx SipAuthorizationValue)",
         static_cast<unsigned long>(msgId));
    return uFalse;
  }
  // The decoder terminates its texts; make sure of it before any of them is printed.
  dc.mUserName[sizeof(dc.mUserName) - 1] = '\0';
  dc.mRealm[sizeof(dc.mRealm) - 1] = '\0';
  dc.mCnonce[sizeof(dc.mCnonce) - 1] = '\0';
  dc.mOpaque[sizeof(dc.mOpaque) - 1] = '\0';
  dc.mNonceCount[sizeof(dc.mNonceCount) - 1] = '\0';
  dc.mResponse[sizeof(dc.mResponse) - 1] = '\0';
  dc.mNonce[sizeof(dc.mNonce) - 1] = '\0';
  dc.mDigestUri[sizeof(dc.mDigestUri) - 1] = '\0';

  // The user name has to equal the private id held in the vector, letter for letter. The vector's
  // secret belongs to that name, and HA1 below is computed with the name as received.
  if (!sameText(dc.mUserName, v->mPrid)) {
    ULOG(LIBPS, MIN, "bindId:0x%lx) PRID not matching(%s VS %.*s)", id, dc.mUserName,
         sipRegAuthLenOf(v->mPrid), v->mPrid);
    return uFalse;
  }
  ULOG(LIBPS, DEB2, "dc.bit_mask(0x%lx) qop(%d)", static_cast<unsigned long>(dc.bit_mask),
       static_cast<int>(dc.mQoP));
  if (!(dc.bit_mask & SipDigestCredential_response_present) || dc.mResponse[0] == '\0') {
    ULOG(LIBPS, MIN, "bindId:0x%lx) auth response is null", id);
    return uFalse;
  }
  // This case is logged but not refused here. The comparison with wantAlg further down still
  // decides on the value found in dc.mAlgorithm.
  if (!(dc.bit_mask & SipDigestCredential_algorithm_present)) {
    ULOG(LIBPS, MIN, "bindId:0x%lx) algorithm not defined", id);
  }
  const bool hasQop = (dc.bit_mask & SipDigestCredential_qop_present) != 0;
  const bool hasNc = (dc.bit_mask & SipDigestCredential_noncecount_present) != 0;
  // With qop the count is part of the hashed text, so without it the response could not be
  // recomputed.
  if (hasQop && !hasNc) {
    ULOG(LIBPS, MIN, "bindId:0x%lx) noncecount is omitted", id);
    return uFalse;
  }
  if (!sameText(dc.mRealm, v->mRealm)) {
    // The vector's field may fill its array without a terminator, so the log gets a bounded copy.
    // The nonce and opaque mismatches below do the same.
    char want[sizeof(v->mRealm)];
    snprintf(want, sizeof(want), "%.*s", sipRegAuthLenOf(v->mRealm), v->mRealm);
    return differ(id, "realm", "dc.mRealm", dc.mRealm, "pAuth->mRealm", want);
  }
  if (!(dc.bit_mask & SipDigestCredential_nonce_present) || dc.mNonce[0] == '\0') {
    ULOG(LIBPS, MIN, "bindId:0x%lx) no nonce parameter", id);
    return uFalse;
  }
  // Just one nonce is valid at a time, the one stored last. Credentials made for an earlier
  // challenge are refused here even if their digest is right.
  if (!sameText(dc.mNonce, pBinding->nonce)) {
    char want[sizeof(pBinding->nonce)];
    snprintf(want, sizeof(want), "%.*s", sipRegAuthLenOf(pBinding->nonce), pBinding->nonce);
    return differ(id, "nonce", "dc.mNonce", dc.mNonce, "pBinding->nonce", want);
  }
  // The vector's algorithm is first turned into its wire form, because the client only knows the
  // value that was sent in the challenge.
  const DigestAlg wantAlg = sipDigestAlgOnWire(v->mAlg);
  if (dc.mAlgorithm != wantAlg) {
    char got[16], want[16];
    snprintf(got, sizeof(got), "%d", static_cast<int>(dc.mAlgorithm));
    snprintf(want, sizeof(want), "%d", static_cast<int>(wantAlg));
    return differ(id, "algorithm", "dc.mAlgorithm", got, "sipUtilGetDigestAlg(pAuth->mAlg)", want);
  }
  // Credentials without an opaque are accepted; one that is present has to be the value stored
  // with the challenge.
  if ((dc.bit_mask & SipDigestCredential_opaque_present) &&
      !sameText(dc.mOpaque, pBinding->opaque)) {
    char want[sizeof(pBinding->opaque)];
    snprintf(want, sizeof(want), "%.*s", sipRegAuthLenOf(pBinding->opaque), pBinding->opaque);
    return differ(id, "opaque", "dc.mOpaque", dc.mOpaque, "pBinding->opaque", want);
  }
  unsigned long nc = 0;
  if (hasNc) {
    // A count that is not eight hex digits is no count at all.
    if (!isHex8(dc.mNonceCount)) {
      ULOG(LIBPS, MIN, "bindId:0x%lx) invalid nonceCount(%s)", id, dc.mNonceCount);
      return uFalse;
    }
    // The digits are hexadecimal: "0000000a" is 10. With nonceCnt at 1 a count of 1 passes and
    // moves it to 2; a repeated 1 is then too low, while 5 passes and moves it to 6. If
    // mCheckNonceCount is off, a bad count is only logged.
    nc = strtoul(dc.mNonceCount, nullptr, 16);
    // Only with qop is the count part of the response. It must grow (RFC 7616 3.4): a count
    // that skips ahead is a client whose earlier request was lost; the last count of all
    // leaves nothing to grow to, so that nonce is spent.
    if (hasQop && (nc < pBinding->nonceCnt || nc == kSipRegLastNonceCount)) {
      ULOG(LIBPS, MIN, "bindId:0x%lx) invalid nonceCount(0x%lx vs 0x%lx)", id, nc,
           static_cast<unsigned long>(pBinding->nonceCnt));
      if (ent->mRcParm.mCheckNonceCount) return uFalse;
    }
  }
  char text[1024];
  ULOG(LIBPS, DEB0, "[checkDigestRsp] authInfo(%s)", STR_SipAuthInfo(v, text, sizeof(text)));

  // Room for the 32 hex digits of an MD5 digest and a terminator.
  char expected[33] = {0};
  // The ZQ vector carries the finished response, so nothing is computed and the comparison below
  // is against the stored text.
  if (v->mAlg == sipDigestAlg_MD5_ZQ) {
    snprintf(expected, sizeof(expected), "%.*s", sipRegAuthLenOf(v->u.digestMD5ZQ.mResponse),
             v->u.digestMD5ZQ.mResponse);
  } else {
    // The received algorithm can be used from here on, since it was found equal to the vector's
    // wire form above.
    const SecDigestAlgo algo = sipSecDigestAlgo(dc.mAlgorithm);
    const bool hasCnonce = (dc.bit_mask & SipDigestCredential_cnonce_present) != 0;
    const uint32_t cnonceLen = hasCnonce ? static_cast<uint32_t>(strlen(dc.mCnonce)) : 0;
    SecDigestCal_IN cal;
    memset(&cal, 0, sizeof(cal));
    cal.algo = algo;
    switch (v->mAlg) {
      case sipDigestAlg_MD5:
      case sipDigestAlg_MD5_sess:
        if (v->u.digestMD5.mChosen == 1) {
          ULOG(LIBPS, DEB0, "useHa1 Chosen");
          snprintf(cal.ha1, sizeof(cal.ha1), "%.32s", v->u.digestMD5.u.mHA1);
          // A stored HA1 is MD5(user:realm:password); the -sess form hashes it once more with
          // the nonces, as the client does.
          if (algo == secDigestAlgo_MD5_SESS) {
            MD5_CTX c;
            unsigned char d[16];
            secMD5Init(&c);
            // The 32 hex digits go into the hash as text, not as the 16 raw bytes. The result then
            // replaces them in cal.ha1, which is possible because the hash is finished by then.
            secMD5Update(&c, cal.ha1, static_cast<uint32_t>(strlen(cal.ha1)));
            secMD5Update(&c, ":", 1);
            secMD5Update(&c, dc.mNonce, static_cast<uint32_t>(strlen(dc.mNonce)));
            secMD5Update(&c, ":", 1);
            secMD5Update(&c, dc.mCnonce, cnonceLen);
            secMD5Final(d, &c);
            secDigestCvtHex(d, cal.ha1, uFalse);
          }
          break;
        }
        // A vector with a password has no HA1 yet and needs the same computation as AKA, so it
        // continues below; aka then selects the secret.
        [[fallthrough]];
      case sipDigestAlg_AKAv1_MD5:
      case sipDigestAlg_AKAv1_MD5_sess: {
        const bool aka =
            v->mAlg == sipDigestAlg_AKAv1_MD5 || v->mAlg == sipDigestAlg_AKAv1_MD5_sess;
        SecDigestCalHA1_IN h1;
        memset(&h1, 0, sizeof(h1));
        h1.algo = algo;
        h1.userName = dc.mUserName;
        h1.userNameLen = static_cast<uint32_t>(strlen(dc.mUserName));
        h1.realm = dc.mRealm;
        h1.realmLen = static_cast<uint32_t>(strlen(dc.mRealm));
        // For AKA the expected result takes the place of the password. It is binary and may
        // contain zero bytes, so its stored length is used and not a string length.
        h1.passwd = aka ? v->u.digestAKA.mXres : v->u.digestMD5.u.mPasswd;
        h1.passwdLen = aka ? v->u.digestAKA.mXresLen
                           : static_cast<uint32_t>(strnlen(v->u.digestMD5.u.mPasswd,
                                                           sizeof(v->u.digestMD5.u.mPasswd)));
        h1.nonce = dc.mNonce;
        h1.nonceLen = static_cast<uint32_t>(strlen(dc.mNonce));
        h1.cnonce = dc.mCnonce;
        h1.cnonceLen = cnonceLen;
        // The password and the hashes made from it are secrets: the log shows their lengths.
        ULOG(LIBPS, INFO,
             "HA1 algo(%d) userName(%s/%u) realm(%s/%u) passwd(<%u bytes>) nonce(<%u bytes>) "
             "cnonce(<%u bytes>)",
             static_cast<int>(algo), dc.mUserName, h1.userNameLen, dc.mRealm, h1.realmLen,
             h1.passwdLen, h1.nonceLen, h1.cnonceLen);
        if (secDigestCalHA1(&h1, cal.ha1) != uTrue) {
          ULOG(LIBPS, MIN, "FAIL secDigestCalHA1(bindId:0x%lx prid:%.*s)", id,
               sipRegAuthLenOf(v->mPrid), v->mPrid);
          return uFalse;
        }
        break;
      }
      default:
        // Refuses the algorithms that hasSecret lets through as unknown. ZQ vectors do not get
        // here, having been handled above.
        return uFalse;
    }
    ULOG(LIBPS, INFO, "IN HA1(<%d chars>)", static_cast<int>(strlen(cal.ha1)));
    // Both HA2 and the final digest must use the same qop, so it is settled once here. A qop that
    // is present but neither auth nor auth-int is computed as none.
    cal.qop = !hasQop                         ? secDigestQoP_none
              : dc.mQoP == digestQop_auth     ? secDigestQoP_auth
              : dc.mQoP == digestQop_auth_int ? secDigestQoP_auth_int
                                              : secDigestQoP_none;
    SecDigestCalHA2_IN h2;
    memset(&h2, 0, sizeof(h2));
    h2.algo = algo;
    h2.qop = cal.qop;
    // The method is part of the hash and fixed, so this check suits REGISTER requests alone. The
    // length has to match the literal: eight letters.
    h2.method = "REGISTER";
    h2.methodLen = 8;
    h2.uri = dc.mDigestUri;
    h2.uriLen = static_cast<uint32_t>(strlen(dc.mDigestUri));
    SipMsgBody body;
    memset(&body, 0, sizeof(body));
    // Without a body the pointer stays null and the length zero, as set by the memset. The body is
    // offered whatever the qop is; it matters for auth-int.
    if (sipMsgGetBody(msgId, &body) == sipRtn_OK && body.mValue != nullptr && body.mLength != 0) {
      h2.body = body.mValue;
      h2.bodyLen = body.mLength;
    }
    ULOG(LIBPS, INFO, "HA2 algo(%d) qop(%d) method(%s/%u) uri(%s/%u) body(0x%lx) bodyLen(%u)",
         static_cast<int>(algo), static_cast<int>(h2.qop), h2.method, h2.methodLen, h2.uri,
         h2.uriLen, reinterpret_cast<unsigned long>(h2.body), h2.bodyLen);
    if (secDigestCalHA2(&h2, cal.ha2) != uTrue) {
      ULOG(LIBPS, MIN, "FAIL secDigestCalHA2(bindId:0x%lx prid:%.*s)", id,
           sipRegAuthLenOf(v->mPrid), v->mPrid);
      return uFalse;
    }
    ULOG(LIBPS, INFO, "IN HA1(<%d chars>) HA2(%s)", static_cast<int>(strlen(cal.ha1)), cal.ha2);
    cal.nonce = dc.mNonce;
    cal.nonceLen = static_cast<uint32_t>(strlen(dc.mNonce));
    // The count is handed over as the digits received and not as a number, because the client
    // hashed the text: "0000000A" and "0000000a" give different digests.
    if (hasNc) memcpy(cal.nonceCnt, dc.mNonceCount, sizeof(cal.nonceCnt));
    if (hasCnonce) {
      cal.cnonce = dc.mCnonce;
      cal.cnonceLen = cnonceLen;
    }
    ULOG(LIBPS, INFO, "IN algo(%d) qop(%d) nonce(<%u bytes>) nonceCnt(%s) cnonce(<%u bytes>)",
         static_cast<int>(algo), static_cast<int>(cal.qop), cal.nonceLen, cal.nonceCnt,
         cal.cnonceLen);
    if (secDigestCal(&cal, expected) != uTrue) {
      ULOG(LIBPS, MIN, "FAIL secDigestCal(bindId:0x%lx prid:%.*s)", id, sipRegAuthLenOf(v->mPrid),
           v->mPrid);
      return uFalse;
    }
  }
  // The expected value stands for the secret: shown by its length only.
  ULOG(LIBPS, INFO, "expected RES:<%d chars> VS response:%s", static_cast<int>(strlen(expected)),
       dc.mResponse);
  if (secDigestRspEqual(expected, dc.mResponse, sizeof(dc.mResponse)) != uTrue) {
    ULOG(LIBPS, MIN, "FAIL digest authentication (bindId:0x%lx prid:%.*s)", id,
         sipRegAuthLenOf(v->mPrid), v->mPrid);
    return uFalse;
  }
  ULOG(LIBPS, DEB0, "OK digest authentication (bindId:0x%lx prid:%.*s)", id,
       sipRegAuthLenOf(v->mPrid), v->mPrid);
  // The next count must lie beyond the one just taken.
  if (hasQop && hasNc && nc >= pBinding->nonceCnt && nc < kSipRegLastNonceCount) {
    pBinding->nonceCnt = static_cast<uint32_t>(nc) + 1;
  } else {
    ++pBinding->nonceCnt;
  }
  return uTrue;
}

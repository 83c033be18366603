/*
 * Computes HTTP digest values in three steps. A caller first hashes user, realm and password into
 * HA1 and method and URI into HA2, then copies both hex strings into the input of the final step,
 * which hashes them with the nonce into the response. Each step joins its fields with colons, runs
 * them through one MD5 state and writes 32 lowercase hex digits plus a terminator. A step that
 * returns uFalse leaves its output unwritten. Two comparison helpers at the end check results
 * without stopping at the first difference.
 */
#include "base/Sec/SecDigest.h"

#include <cstdio>
#include <cstring>

#include "base/Sec/SecMD5.h"
#include "base/Util/ULog.h"

namespace {

// printf must not see a null pointer even with a zero precision.
inline const char *txt(const char *p) { return p != nullptr ? p : ""; }

// The separator is hashed even beside an empty field, so user "ab" with realm "c" and user "a"
// with realm "bc" give different input, "ab:c:" and "a:bc:".
inline void hashColon(MD5_CTX *c) { secMD5Update(c, ":", 1); }

}  // namespace

// Writes the high half of each byte first, so 0x3f becomes "3f". The caller's buffer must hold 33
// characters, 32 digits and the terminator. Any toCapital value other than uTrue selects
// lowercase, the form the digest steps feed back into MD5.
void secDigestCvtHex(const unsigned char *hash, char *hex, Boolean toCapital) {
  const char *digits = toCapital == uTrue ? "0123456789ABCDEF" : "0123456789abcdef";
  for (int i = 0; i < 16; ++i) {
    hex[2 * i] = digits[hash[i] >> 4];
    hex[2 * i + 1] = digits[hash[i] & 0x0f];
  }
  hex[32] = '\0';
}

// Known values return string literals. An unknown value is formatted into a static buffer, so that
// text lasts only until the next unknown value is converted.
const char *secDigestAlgo2Str(SecDigestAlgo algo) {
  static char sBuf[64];
  switch (algo) {
    case secDigestAlgo_MD5:
      return "MD5";
    case secDigestAlgo_MD5_SESS:
      return "MD5-sess";
    case secDigestAlgo_AKAv1_MD5:
      return "AKAv1-MD5";
    case secDigestAlgo_AKAv1_MD5_SESS:
      return "AKAv1-MD5-sess";
  }
  snprintf(sBuf, sizeof(sBuf), "unknown[%08x]", static_cast<unsigned>(algo));
  return sBuf;
}

// Has its own static buffer, separate from the one for algorithms, so one log line can show an
// unknown algorithm and an unknown qop side by side.
const char *secDigestQoP2Str(SecDigestQoP qop) {
  static char sBuf[64];
  switch (qop) {
    case secDigestQoP_none:
      return "none";
    case secDigestQoP_auth:
      return "auth";
    case secDigestQoP_auth_int:
      return "auth-int";
  }
  snprintf(sBuf, sizeof(sBuf), "unknown[%08x]", static_cast<unsigned>(qop));
  return sBuf;
}

// HA1 is as good as the password: it is never traced.
Boolean secDigestCalHA1(const SecDigestCalHA1_IN *in, char *out) {
  if (in == nullptr) {
    ULOG(APP, MIN, "secDigestCalHA1 : input is null");
    return uFalse;
  }
  // A null pointer is refused only together with a nonzero length; null with length 0 counts as an
  // empty field and adds nothing to the hash.
  if (in->userNameLen != 0 && in->userName == nullptr) {
    ULOG(APP, MIN, "secDigestCalHA1 : invalid in->userName(%p,%u)", (const void *)in->userName,
         in->userNameLen);
    return uFalse;
  }
  if (in->realmLen != 0 && in->realm == nullptr) {
    ULOG(APP, MIN, "secDigestCalHA1 : invalid in->realm(%p,%u)", (const void *)in->realm,
         in->realmLen);
    return uFalse;
  }
  if (in->passwdLen != 0 && in->passwd == nullptr) {
    ULOG(APP, MIN, "secDigestCalHA1 : invalid in->passwd(%p,%u)", (const void *)in->passwd,
         in->passwdLen);
    return uFalse;
  }
  // The texts are counted and need no terminator, so the precision bounds what is printed. For the
  // password only its length and address are shown.
  ULOG(APP, DEB0, "secDigestCalHA1 : Algo(%s) UserName(%.*s) Realm(%.*s) Passwd(%u:%p)",
       secDigestAlgo2Str(in->algo), (int)in->userNameLen, txt(in->userName), (int)in->realmLen,
       txt(in->realm), in->passwdLen, (const void *)in->passwd);

  bool isAka = in->algo == secDigestAlgo_AKAv1_MD5 || in->algo == secDigestAlgo_AKAv1_MD5_SESS;
  // The AKA password is the RES that f2345 yields, which is 8 bytes long. It is binary and may
  // contain zero bytes, so it is hashed by count and not as a C string.
  if (isAka && in->passwdLen != 8) {
    ULOG(APP, MIN, "secDigestCalHA1 : invalid AKA passwd length(%u), must be %u", in->passwdLen,
         8u);
    return uFalse;
  }
  bool isSess = in->algo == secDigestAlgo_MD5_SESS || in->algo == secDigestAlgo_AKAv1_MD5_SESS;
  if (isSess) {
    ULOG(APP, DEB3, "kevarin algo is SESS");
    // The nonce pair is checked before any hashing and only for the session forms, since the other
    // algorithms do not read it.
    if (in->nonceLen != 0 && in->nonce == nullptr) {
      ULOG(APP, MIN, "secDigestCalHA1 : invalid in->nonce(%p,%u)", (const void *)in->nonce,
           in->nonceLen);
      return uFalse;
    }
    if (in->cnonceLen != 0 && in->cnonce == nullptr) {
      ULOG(APP, MIN, "secDigestCalHA1 : invalid in->cnonce(%p,%u)", (const void *)in->cnonce,
           in->cnonceLen);
      return uFalse;
    }
  }

  MD5_CTX c;
  SecDigestHash d;
  // Hashes user:realm:password. With user "bob", an empty realm and password "pw" the input is
  // "bob::pw", 7 bytes.
  secMD5Init(&c);
  secMD5Update(&c, in->userName, in->userNameLen);
  hashColon(&c);
  secMD5Update(&c, in->realm, in->realmLen);
  hashColon(&c);
  secMD5Update(&c, in->passwd, in->passwdLen);
  secMD5Final(d, &c);

  if (isSess) {
    ULOG(APP, DEB3, "secDigestCalHA1 : nonce(%.*s) cnonce(%.*s)", (int)in->nonceLen, txt(in->nonce),
         (int)in->cnonceLen, txt(in->cnonce));
    // The session form hashes the first digest again as 32 hex digits, not as its 16 raw bytes,
    // followed by nonce and cnonce. The digits must be made before secMD5Final overwrites d with
    // the second digest.
    SecDigestHashHex hex;
    secDigestCvtHex(d, hex, uFalse);
    secMD5Init(&c);
    secMD5Update(&c, hex, 32);
    hashColon(&c);
    secMD5Update(&c, in->nonce, in->nonceLen);
    hashColon(&c);
    secMD5Update(&c, in->cnonce, in->cnonceLen);
    secMD5Final(d, &c);
  }
  secDigestCvtHex(d, out, uFalse);
  return uTrue;
}

// Hashes method:uri, and for auth-int method:uri:H(body), where H(body) is the body's MD5 in hex.
// The algorithm does not change the result.
Boolean secDigestCalHA2(const SecDigestCalHA2_IN *in, char *out) {
  if (in == nullptr) {
    ULOG(APP, MIN, "secDigestCalHA2 : input is null");
    return uFalse;
  }
  if (in->methodLen != 0 && in->method == nullptr) {
    ULOG(APP, MIN, "secDigestCalHA2 : invalid method(%p,%u)", (const void *)in->method,
         in->methodLen);
    return uFalse;
  }
  if (in->uriLen != 0 && in->uri == nullptr) {
    ULOG(APP, MIN, "secDigestCalHA2 : invalid uri(%p,%u)", (const void *)in->uri, in->uriLen);
    return uFalse;
  }
  ULOG(APP, DEB0, "algo(%s) qop(%s) method(%.*s) uri(%.*s)", secDigestAlgo2Str(in->algo),
       secDigestQoP2Str(in->qop), (int)in->methodLen, txt(in->method), (int)in->uriLen,
       txt(in->uri));

  MD5_CTX c;
  SecDigestHash d;
  switch (in->qop) {
    case secDigestQoP_none:
    case secDigestQoP_auth:
      secMD5Init(&c);
      secMD5Update(&c, in->method, in->methodLen);
      hashColon(&c);
      secMD5Update(&c, in->uri, in->uriLen);
      secMD5Final(d, &c);
      break;
    case secDigestQoP_auth_int: {
      // An empty body is accepted with a null pointer: secMD5Update returns at length 0 before it
      // reads the data, so the digest is that of the empty message.
      if (in->bodyLen != 0 && in->body == nullptr) {
        ULOG(APP, MIN, "secDigestCalHA2 : auth-int must exist body(%p,%u)", (const void *)in->body,
             in->bodyLen);
        return uFalse;
      }
      SecDigestHash bodyHash;
      SecDigestHashHex bodyHex;
      secMD5(reinterpret_cast<const unsigned char *>(in->body), in->bodyLen, bodyHash);
      secDigestCvtHex(bodyHash, bodyHex, uFalse);
      secMD5Init(&c);
      secMD5Update(&c, in->method, in->methodLen);
      hashColon(&c);
      secMD5Update(&c, in->uri, in->uriLen);
      hashColon(&c);
      secMD5Update(&c, bodyHex, 32);
      secMD5Final(d, &c);
      break;
    }
    // An unknown qop must fail here, because d has not been filled and converting it would give
    // out indeterminate bytes.
    default:
      ULOG(APP, MIN, "secDigestCalHA2 : Unknown qop(%u)", static_cast<unsigned>(in->qop));
      return uFalse;
  }
  secDigestCvtHex(d, out, uFalse);
  ULOG(APP, DEB3, "HA2 : %s", out);
  return uTrue;
}

// With a qop the hashed text is ha1:nonce:nonceCnt:cnonce:qop:ha2; with none it is the shorter
// ha1:nonce:ha2. The qop has to be the one that HA2 was computed with, or the two halves do not
// belong together.
Boolean secDigestCal(const SecDigestCal_IN *in, char *out) {
  if (in == nullptr) {
    ULOG(APP, MIN, "secDigestCal : input is null");
    return uFalse;
  }
  if (in->nonceLen != 0 && in->nonce == nullptr) {
    ULOG(APP, MIN, "secDigestCal : invalid nonce(%p,%u)", (const void *)in->nonce, in->nonceLen);
    return uFalse;
  }
  ULOG(APP, DEB0, "secDigestCal : ha2(%.32s) algo(%s) qop(%s) nonce(%.*s)", in->ha2,
       secDigestAlgo2Str(in->algo), secDigestQoP2Str(in->qop), (int)in->nonceLen, txt(in->nonce));

  const char *qopText;
  switch (in->qop) {
    case secDigestQoP_none:
      qopText = "";
      break;
    case secDigestQoP_auth:
      qopText = "auth";
      break;
    case secDigestQoP_auth_int:
      qopText = "auth-int";
      break;
    default:
      ULOG(APP, MIN, "secDigestCal : unknown qop[%u]", static_cast<unsigned>(in->qop));
      return uFalse;
  }

  MD5_CTX c;
  secMD5Init(&c);
  // Exactly 32 characters are taken, so the terminator of the hex string stays out of the hash.
  // ha1 and ha2 must therefore be filled completely.
  secMD5Update(&c, in->ha1, 32);
  hashColon(&c);
  secMD5Update(&c, in->nonce, in->nonceLen);
  hashColon(&c);
  if (qopText[0] != '\0') {
    uint32_t qopLen = static_cast<uint32_t>(strlen(qopText));
    ULOG(APP, DEB3, "qop = %d/%s", (int)qopLen, qopText);
    // The cnonce is needed only in the form with a qop, hence the check at this point. Returning
    // in the middle of the hash is harmless, as the MD5 state is a local that owns nothing.
    if (in->cnonceLen != 0 && in->cnonce == nullptr) {
      ULOG(APP, MIN, "secDigestCal : invalid cnonce(%p,%u)", (const void *)in->cnonce,
           in->cnonceLen);
      return uFalse;
    }
    ULOG(APP, DEB3, "secDigestCal : nonceCnt(%.*s), cnonce(%.*s)", 8, in->nonceCnt,
         (int)in->cnonceLen, txt(in->cnonce));
    // The count goes in as its 8 characters, such as "00000001", and not as a number; leading
    // zeros are part of the hash.
    secMD5Update(&c, in->nonceCnt, 8);
    hashColon(&c);
    secMD5Update(&c, in->cnonce, in->cnonceLen);
    hashColon(&c);
    secMD5Update(&c, qopText, qopLen);
    hashColon(&c);
  }
  secMD5Update(&c, in->ha2, 32);
  SecDigestHash d;
  secMD5Final(d, &c);
  secDigestCvtHex(d, out, uFalse);
  return uTrue;
}

// Differences are gathered with OR, so a bit once set in diff stays set to the end. The volatile
// reads keep the compiler from replacing the loop with one that stops early. With n 0 the result
// is uTrue.
Boolean secMemEqual(const void *a, const void *b, size_t n) {
  const auto *x = static_cast<const volatile unsigned char *>(a);
  const auto *y = static_cast<const volatile unsigned char *>(b);
  unsigned char diff = 0;
  for (size_t i = 0; i < n; ++i) diff = static_cast<unsigned char>(diff | (x[i] ^ y[i]));
  return diff == 0 ? uTrue : uFalse;
}

Boolean secDigestRspEqual(const char *expected, const char *received, size_t max) {
  if (expected == nullptr || received == nullptr) return uFalse;
  // Lengths are cut at max, so two texts that both reach max count as equally long and are
  // compared on their first max bytes alone.
  const size_t n = strnlen(expected, max);
  const size_t m = strnlen(received, max);
  // The received text is read up to the expected length and no further; a shorter one is
  // compared with its terminator and zeros, which the length check refuses anyway.
  unsigned char diff = n == m ? 0 : 1;
  const auto *x = reinterpret_cast<const volatile unsigned char *>(expected);
  const auto *y = reinterpret_cast<const volatile unsigned char *>(received);
  // The number of rounds follows the expected text. For expected "abcd" and received "abc" diff
  // already starts at 1, and the fourth round compares 'd' with 0 instead of reading past the
  // received text.
  for (size_t i = 0; i < n; ++i) {
    const unsigned char r = i < m ? y[i] : 0;
    diff = static_cast<unsigned char>(diff | (x[i] ^ r));
  }
  return diff == 0 ? uTrue : uFalse;
}

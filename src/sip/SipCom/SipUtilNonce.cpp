// Digest nonces of the challenges this process sends and the key a returning nonce carries;
// hash bytes to hexadecimal text and back. The nonce comes back from the UE: the extractors
// trust nothing in it.
#include <cstdio>
#include <cstring>
#include <ctime>

#include "base/Bk/BkClock.h"
#include "base/Sec/SecBase64.h"
#include "base/Sec/SecMD5.h"
#include "base/Util/ULog.h"
#include "sip/SipCom/SipUtil.h"

namespace {

// Builds the nonces of digest challenges and recovers the key from one that comes back. The
// builders check their arguments, compose raw bytes or a text in static buffers, and give out
// either Base64 or the hexadecimal MD5 of the text. The extractors run decodeNonce, which fills
// sKeyRaw, and then copyKey, which reads the key from it, so the two must run in that order with
// no other decode between them. No lock guards the static buffers, so calls that share one must
// not overlap.
constexpr uint32_t kNonceBuff = 512;
// (512 + 2) / 3 * 4 is 171 groups of 4 characters, and 171 groups of 3 bytes are 513, the size of
// sKeyRaw.
constexpr uint32_t kNonceTextMax = (kNonceBuff + 2) / 3 * 4;  // 684 characters, 513 bytes at most
// One more byte of key would make 382 raw bytes and 512 characters, filling s2617Text with no room
// for a NUL.
constexpr uint16_t kMax2617Key = 370;                         // 11 + 370 bytes encode to 508
// 189 raw bytes encode to 252 characters. With 181 bytes of authInfo it would be 190 raw bytes and
// 256 characters, the whole of s3310Text.
constexpr uint16_t kMax3310AuthInfo = 180;                    // 180 + 9 bytes fit 256 encoded
constexpr uint32_t k3310Buff = 256;

unsigned char s2617Raw[kNonceBuff];
char s2617Text[kNonceBuff];
unsigned char s3310Raw[k3310Buff];
char s3310Text[k3310Buff];
char sMd5Text[256];
unsigned char sKeyRaw[kNonceTextMax / 4 * 3];

bool isNull(const char *fn, const void *p, const char *name) {
  if (p != nullptr) return false;
  ULOG(APP, MIN, "<%s> : %s is NULL", fn, name);
  return true;
}
bool isZero(const char *fn, uint32_t v, const char *name) {
  if (v != 0) return false;
  ULOG(APP, MIN, "<%s> : %s is zero", fn, name);
  return true;
}

time_t nowSeconds() {
  timeval tv = {};
  bkClockGetTimeOfDay(&tv);
  return tv.tv_sec;
}

// Writes the low bytes of v, lowest first, whatever the host's byte order: 300 in two bytes is
// 0x2C 0x01. copyKey reads the key length back in this order, so both must change together.
void putLe(unsigned char *p, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// A character that is no hexadecimal digit counts as 0; the caller gets no sign of it.
int hexVal(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;
}

// Decodes a returning nonce into sKeyRaw; refuses a text longer than the buffer can take.
SipRtn decodeNonce(const char *fn, const char *nonce, uint32_t *decLen) {
  // The scan stops one character past the limit: enough to tell that a text is too long without
  // walking all of it.
  size_t textLen = strnlen(nonce, kNonceTextMax + 1);
  if (textLen > kNonceTextMax) {
    ULOG(APP, MIN, "<%s> : nonce too long (over %u characters)", fn, kNonceTextMax);
    return sipRtn_InvalidMsg;
  }
  // Refused before decoding when the bytes would not fit the working buffer.
  uint32_t pad = textLen >= 1 && nonce[textLen - 1] == '='
                     ? (textLen >= 2 && nonce[textLen - 2] == '=' ? 2 : 1)
                     : 0;
  // Each 4 characters give 3 bytes, less one for each '='. 684 characters without padding would
  // give 513 bytes and are refused; with one '=' they give 512 and pass. Under 4 characters the
  // product is 0, and subtracting the padding would wrap the unsigned value, so it is left out.
  if (textLen / 4 * 3 - (textLen >= 4 ? pad : 0) > kNonceBuff) {
    ULOG(APP, MIN, "<%s> : nonce decodes to more than %u bytes", fn, kNonceBuff);
    return sipRtn_InvalidMsg;
  }
  if (secUtilBase64DecodeN(nonce, static_cast<uint32_t>(textLen), sKeyRaw, sizeof(sKeyRaw),
                           decLen) != uTrue) {
    ULOG(APP, MIN, "FAIL secUtilBase64Decode(nonce:<%zu bytes>)", textLen);
    return sipRtn_InternalErr;
  }
  return sipRtn_OK;
}

// The key length at off and the key behind it, both inside the decoded bytes.
SipRtn copyKey(const char *fn, uint32_t decLen, uint32_t off, unsigned char *buff, uint16_t buffLen,
               uint16_t *pKeyLen) {
  // Summed in 64 bits, so the offset can't wrap. This must come before the length is read, or the
  // two bytes at off could be leftovers of an earlier nonce in sKeyRaw.
  if (uint64_t{off} + 2 > decLen) {
    ULOG(APP, MIN, "<%s> : nonce too short (length:%u)", fn, decLen);
    return sipRtn_InvalidMsg;
  }
  uint16_t n = static_cast<uint16_t>(sKeyRaw[off] | (sKeyRaw[off + 1] << 8));
  // n was written by whoever sent the nonce, so it is held against the decoded length before any
  // copy. With off 8 and decLen 15, a length of 5 just fits and 6 is refused.
  if (uint64_t{off} + 2 + n > decLen) {
    ULOG(APP, MIN, "<%s> : key length(%u) past the nonce (length:%u)", fn, n, decLen);
    return sipRtn_InvalidMsg;
  }
  // Checked before the copy, so a refusal leaves both buff and *pKeyLen untouched.
  if (n > buffLen) {
    ULOG(APP, MIN, "buffSize is too small (keyLen:%d buffLen:%d)", n, buffLen);
    return sipRtn_ResourceLimit;
  }
  if (n != 0) memcpy(buff, sKeyRaw + off + 2, n);
  *pKeyLen = n;
  return sipRtn_OK;
}

// Base64 of raw into text, then into the caller's buffer when it fits with its NUL.
SipRtn encodeOut(bool withKey, const unsigned char *raw, uint32_t rawLen, char *text, char *buff,
                 uint16_t buffSize, uint64_t key) {
  uint32_t len = 0;
  // Encoded into the static text first, because the length is known only afterwards; the caller's
  // buffer is written once the result is known to fit.
  if (secUtilBase64Encode(raw, rawLen, text, &len) != uTrue) {
    if (withKey)
      ULOG(APP, MIN, "FAIL secUtilBase64Encode(key:0x%lx authBuff length %u)",
           static_cast<unsigned long>(key), static_cast<unsigned>(rawLen));
    else
      ULOG(APP, MIN, "FAIL secUtilBase64Encode(authBuff length %u)", static_cast<unsigned>(rawLen));
    return sipRtn_InternalErr;
  }
  // The callers have refused a buffSize of 0, so the subtraction can't wrap. A nonce of 16
  // characters needs a buffSize of at least 17.
  if (len > static_cast<uint32_t>(buffSize) - 1) {
    ULOG(APP, MIN, "buffSize is too small (nonceLen:%d buffSize:%d)", static_cast<int>(len),
         static_cast<int>(buffSize));
    return sipRtn_ResourceLimit;
  }
  memcpy(buff, text, len);
  buff[len] = '\0';
  return sipRtn_OK;
}

}  // namespace

// hashHex must hold 2 * hashLen + 1 characters: 16 bytes of MD5 need 33.
void sipUtilHash2Hex(const unsigned char *hash, uint16_t hashLen, char *hashHex) {
  static const char kDigits[] = "0123456789abcdef";
  for (uint32_t i = 0; i < hashLen; ++i) {
    hashHex[2 * i] = kDigits[hash[i] >> 4];
    hashHex[2 * i + 1] = kDigits[hash[i] & 0xF];
  }
  hashHex[2 * uint32_t{hashLen}] = '\0';
}

void sipUtilHex2Hash(const char *hashHex, unsigned char *hash, uint16_t *pHashLen) {
  uint32_t digits = static_cast<uint32_t>(strlen(hashHex));
  // Rounded up, so an odd last digit makes a byte of its own as the high half: "abc" gives 0xAB
  // 0xC0. The caller's hash must have room for this many bytes, as no size is passed in.
  uint32_t n = (digits + 1) / 2;
  for (uint32_t i = 0; i < n; ++i) {
    int hi = hexVal(hashHex[2 * i]);
    int lo = 2 * i + 1 < digits ? hexVal(hashHex[2 * i + 1]) : 0;
    hash[i] = static_cast<unsigned char>(hi << 4 | lo);
  }
  *pHashLen = static_cast<uint16_t>(n);
}

// The nonce is a digest, so the key can't be read back from it; sipUtilGetKeyValFrom2617Nonce
// expects the layout of sipUtilMake2617NonceExt.
SipRtn sipUtilMake2617Nonce(uint64_t key, uint8_t authCnt, char *buff, uint16_t buffSize) {
  const char *fn = "sipUtilMake2617Nonce";
  if (isNull(fn, buff, "buff") || isZero(fn, buffSize, "buffSize")) return sipRtn_BadArg;
  time_t now = nowSeconds();
  tm lt = {};
  localtime_r(&now, &lt);
  // Local date and time, count and key run together without separators: 5 March 2024 07:08:09 with
  // count 1 and key 42 gives "20240305070809142".
  snprintf(sMd5Text, sizeof(sMd5Text), "%04d%02d%02d%02d%02d%02d%1d%lu", lt.tm_year + 1900,
           lt.tm_mon + 1, lt.tm_mday, lt.tm_hour, lt.tm_min, lt.tm_sec, authCnt,
           static_cast<unsigned long>(key));
  unsigned char md[16];
  secMD5(reinterpret_cast<const unsigned char *>(sMd5Text), static_cast<uint32_t>(strlen(sMd5Text)),
         md);
  // 32 hexadecimal digits and the NUL, which sipUtilHash2Hex writes without checking the room.
  if (buffSize < 33) {
    ULOG(APP, MIN, "buffSize(%d) too small", static_cast<int>(buffSize));
    return sipRtn_ResourceLimit;
  }
  sipUtilHash2Hex(md, sizeof(md), buff);
  // The nonce is a secret, and the text it is made from gives it away: its length only.
  ULOG(APP, DEB2, "key:0x%lx) --> Nonce(length %zu)", static_cast<unsigned long>(key),
       strlen(buff));
  return sipRtn_OK;
}

SipRtn sipUtilMake2617NonceExt(const unsigned char *keyVal, uint16_t keyLen, uint8_t authCnt,
                               char *buff, uint16_t buffSize) {
  const char *fn = "sipUtilMake2617NonceExt";
  if (isNull(fn, buff, "buff") || isZero(fn, buffSize, "buffSize")) return sipRtn_BadArg;
  bool withKey = keyVal != nullptr && keyLen != 0;
  if (withKey && keyLen > kMax2617Key) {
    ULOG(APP, MIN, "<%s> : keyLen(%u) over %u", fn, keyLen, kMax2617Key);
    return sipRtn_ResourceLimit;
  }
  uint32_t n = 0;
  // The layout is time (8 bytes), key length (2), key, count (1). The extractor finds the length
  // at offset 8 and drops the last byte, so a change here must be made there too.
  putLe(s2617Raw, static_cast<uint64_t>(static_cast<int64_t>(nowSeconds())), 8);
  putLe(s2617Raw + 8, keyLen, 2);
  n = 10;
  if (withKey) {
    memcpy(s2617Raw + n, keyVal, keyLen);
    n += keyLen;
  }
  s2617Raw[n++] = authCnt;
  return encodeOut(false, s2617Raw, n, s2617Text, buff, buffSize, 0);
}

SipRtn sipUtilMake3310Nonce(uint64_t key, const unsigned char *authInfo, uint16_t authInfoLen,
                            uint8_t authCnt, char *buff, uint16_t buffSize) {
  const char *fn = "sipUtilMake3310Nonce";
  if (isNull(fn, authInfo, "authInfo") || isZero(fn, authInfoLen, "authInfoLen") ||
      isNull(fn, buff, "buff") || isZero(fn, buffSize, "buffSize"))
    return sipRtn_BadArg;
  if (authInfoLen > kMax3310AuthInfo) {
    ULOG(APP, MIN, "<%s> : authInfoLen(%u) over %u", fn, authInfoLen, kMax3310AuthInfo);
    return sipRtn_ResourceLimit;
  }
  memcpy(s3310Raw, authInfo, authInfoLen);
  // The key goes behind authInfo as 8 bytes and the count follows, hence the 9 added to
  // authInfoLen below.
  putLe(s3310Raw + authInfoLen, key, 8);
  s3310Raw[authInfoLen + 8] = authCnt;
  return encodeOut(true, s3310Raw, uint32_t{authInfoLen} + 9, s3310Text, buff, buffSize, key);
}

SipRtn sipUtilMake3310NonceExt(const unsigned char *keyVal, uint16_t keyLen,
                               const unsigned char *authInfo, uint16_t authInfoLen, uint8_t authCnt,
                               char *buff, uint16_t buffSize) {
  const char *fn = "sipUtilMake3310NonceExt";
  (void)keyVal;
  (void)keyLen;
  (void)authCnt;
  if (isNull(fn, authInfo, "authInfo") || isZero(fn, authInfoLen, "authInfoLen") ||
      isNull(fn, buff, "buff") || isZero(fn, buffSize, "buffSize"))
    return sipRtn_BadArg;
  // The encoder writes straight into the caller's buffer, so the room must be proved first. For 32
  // bytes the test asks for 46, and the Base64 needs 44 characters and a NUL; for 1 byte it asks
  // for exactly the 5 needed.
  if (buffSize < uint32_t{authInfoLen} * 4 / 3 + 4) {
    ULOG(APP, MIN, "[sipUtilMake3310NonceExt] buffSize(%d) < authInfoLen(%d)*4/3+4",
         static_cast<int>(buffSize), static_cast<int>(authInfoLen));
    return sipRtn_InternalErr;
  }
  uint32_t len = 0;
  if (secUtilBase64Encode(authInfo, authInfoLen, buff, &len) != uTrue) {
    ULOG(APP, MIN, "[sipUtilMake3310NonceExt] FAIL secUtilBase64Encode(authBuff length %u)",
         static_cast<unsigned>(authInfoLen));
    return sipRtn_InternalErr;
  }
  buff[len] = '\0';
  ULOG(APP, MIN, "[sipUtilMake3310NonceExt] Nonce(length %u)", static_cast<unsigned>(len));
  return sipRtn_OK;
}

SipRtn sipUtilGetKeyValFrom2617Nonce(const char *nonce, unsigned char *buff, uint16_t buffLen,
                                     uint16_t *pKeyLen) {
  const char *fn = "sipUtilGetKeyValFrom2617Nonce";
  if (isNull(fn, nonce, "nonce") || isNull(fn, buff, "buff") || isZero(fn, buffLen, "buffLen") ||
      isNull(fn, pKeyLen, "pKeyLen"))
    return sipRtn_BadArg;
  uint32_t decLen = 0;
  SipRtn rc = decodeNonce(fn, nonce, &decLen);
  if (rc != sipRtn_OK) return rc;
  // Time (8), key length (2), key, count (1).
  if (decLen < 11) {
    ULOG(APP, MIN, "<%s> : nonce too short (length:%u)", fn, decLen);
    return sipRtn_InvalidMsg;
  }
  // The trailing count byte is left out of the length, so a key length that reaches into it is
  // refused.
  return copyKey(fn, decLen - 1, 8, buff, buffLen, pKeyLen);
}

SipRtn sipUtilGetKeyValFrom3310Nonce(const char *nonce, uint16_t authInfoLen, unsigned char *buff,
                                     uint16_t buffLen, uint16_t *pKeyLen) {
  const char *fn = "sipUtilGetKeyValFrom3310Nonce";
  if (isNull(fn, nonce, "nonce") || isZero(fn, authInfoLen, "authInfoLen") ||
      isNull(fn, buff, "buff") || isZero(fn, buffLen, "buffLen") || isNull(fn, pKeyLen, "pKeyLen"))
    return sipRtn_BadArg;
  uint32_t decLen = 0;
  SipRtn rc = decodeNonce(fn, nonce, &decLen);
  if (rc != sipRtn_OK) return rc;
  // Without this, the offset passed to copyKey would lie past the decoded bytes; equal lengths are
  // handled next as a nonce without a key.
  if (decLen < authInfoLen) {
    ULOG(APP, MIN, "<%s> : nonce too short (length:%u)", fn, decLen);
    return sipRtn_InvalidMsg;
  }
  // RAND and AUTN alone: the nonce carries no key.
  if (decLen == authInfoLen) {
    *pKeyLen = 0;
    return sipRtn_OK;
  }
  // The two length bytes are read right behind authInfo: with 32 bytes of authInfo they are bytes
  // 32 and 33, and the key starts at 34.
  return copyKey(fn, decLen, authInfoLen, buff, buffLen, pKeyLen);
}

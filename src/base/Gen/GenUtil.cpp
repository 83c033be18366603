/*
 * Gives the containers their failure text, element constructors, prime search, hex dump, key
 * hashes and comparison callbacks. The failure text and the dump each sit in one static buffer, so
 * a caller must use or copy the text before the next call replaces it. The hashes return a bucket
 * index, and the functions keep no other state.
 */
#include "base/Gen/GenUtil.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

GenErrorData errorData;

void genErrorSet(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(errorData.string, sizeof(errorData.string), fmt, ap);
  va_end(ap);
}

// A null text and a failed allocation both leave val null, so the caller has to test val to learn
// whether the text was stored.
GenString::GenString(const char *text) : val(nullptr) {
  if (text == nullptr) return;
  size_t len = strlen(text);
  val = new (std::nothrow) char[len + 1];
  if (val != nullptr) memcpy(val, text, len + 1);
}

GenStr::GenStr(const char *text) : mVal{} {
  if (text != nullptr) snprintf(mVal, sizeof(mVal), "%s", text);
}

uint32_t genUtilGetPrimNum(uint32_t in) {
  if (in < 2) return 2;
  const uint32_t span = 100000000u;
  // Keeps in + span from wrapping, which would end the loop before its first pass. Inputs above
  // 4,194,967,295 come back untested.
  if (in > UINT32_MAX - span) return in;
  // From 8 the search rejects 8, 9 and 10 and returns 11, which neither 2 nor 3 divides.
  for (uint32_t i = in; i < in + span; i++) {
    bool prime = true;
    // A divisor below i exists exactly when one exists up to the square root.
    for (uint32_t j = 2; static_cast<uint64_t>(j) * j <= i; j++) {
      if (i % j == 0) {
        prime = false;
        break;
      }
    }
    if (prime) return i;
  }
  return in;
}

char *genUtilGetHexDump(const unsigned char *str, uint32_t len, Boolean dispLen) {
  return genUtilGetHexDumpOf(str, len, len, dispLen);
}

char *genUtilGetHexDumpOf(const unsigned char *str, uint32_t shown, uint32_t len, Boolean dispLen) {
  static char sBuf[2048];
  if (str == nullptr) {
    snprintf(sBuf, sizeof(sBuf), "NULL Input");
    return sBuf;
  }
  size_t pos = 0;
  sBuf[0] = '\0';
  if (dispLen)
    pos =
        static_cast<size_t>(snprintf(sBuf, sizeof(sBuf), "Hex Len (%d)\n", static_cast<int>(len)));
  // At most four characters go in per byte, so stopping at 2,043 keeps room for the zero.
  static const char kHex[] = "0123456789abcdef";
  for (uint32_t i = 0; i < len && i < shown && pos < 2043; i++) {
    if (i != 0 && i % 4 == 0) sBuf[pos++] = ' ';
    if (i != 0 && i % 20 == 0) sBuf[pos++] = '\n';
    sBuf[pos++] = kHex[str[i] >> 4];
    sBuf[pos++] = kHex[str[i] & 0xf];
  }
  sBuf[pos] = '\0';
  return sBuf;
}

// Bytes of 0x80 and above are sign-extended, so they also flip the high bits of h. Bytes 97 and 98
// give 194 ^ 98 = 160 before the modulo.
uint32_t genUtilLightKeyFn(const void *key, uint32_t keyLen, uint32_t maxENum) {
  const signed char *k = static_cast<const signed char *>(key);
  uint32_t h = 0;
  for (uint32_t i = 0; i < keyLen; i++)
    h = (h << 1) ^ static_cast<uint32_t>(static_cast<int32_t>(k[i]));
  return h % maxENum;
}

uint32_t genUtilDefaultKeyFn(const void *key, uint32_t keyLen, uint32_t maxENum) {
  const signed char *k = static_cast<const signed char *>(key);
  uint32_t h = 0;
  for (uint32_t i = 0; i < keyLen; i++) {
    uint32_t c = static_cast<uint32_t>(static_cast<int32_t>(k[i]));
    // A zero byte skips the product, which would otherwise wipe out the hash of the bytes before
    // it.
    uint32_t p = (c != 0) ? c * h : h;
    h = c + (p >> 1);
  }
  return (h + h / maxENum) % maxENum;
}

Boolean genUtilUIntComp(GenUInt *src1, GenUInt *src2) {
  return (src1->mVal == src2->mVal) ? uTrue : uFalse;
}

Boolean genUtilUIntSortFunc(GenUInt *src1, GenUInt *src2) {
  return (src1->mVal < src2->mVal) ? uTrue : uFalse;
}

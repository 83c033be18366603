/*
 * Turns bytes into padded Base64 text and back. Both public decoders run the same routine, which
 * trims the text, checks its length and the optional buffer limit, then maps each four characters
 * to three bytes through a table. A refused call returns uFalse and leaves the length result
 * unset, though a decode stopped by a bad character has already written the groups before it.
 */
#include "base/Sec/SecBase64.h"

#include <cstdio>

#include "base/Util/ULog.h"

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr uint8_t kWhite = 0xE0;  // tab, space
constexpr uint8_t kEol = 0xF0;    // line feed
constexpr uint8_t kCr = 0xF1;     // carriage return
constexpr uint8_t kEnd = 0xF2;    // '-'
constexpr uint8_t kInvalid = 0xFF;

// Character values stay below 64 while every class marker has its top bit set, so a single bit
// tells them apart. Everything starts as kInvalid and later assignments override it.
struct DecodeTable {
  uint8_t v[128];
  constexpr DecodeTable() : v() {
    for (int i = 0; i < 128; ++i) v[i] = kInvalid;
    for (int i = 0; i < 64; ++i) v[static_cast<uint8_t>(kAlphabet[i])] = static_cast<uint8_t>(i);
    // As a zero value, padding passes through the same arithmetic as data; decode corrects the
    // length afterwards.
    v[static_cast<uint8_t>('=')] = 0;
    v[static_cast<uint8_t>('\t')] = kWhite;
    v[static_cast<uint8_t>(' ')] = kWhite;
    v[static_cast<uint8_t>('\n')] = kEol;
    v[static_cast<uint8_t>('\r')] = kCr;
    v[static_cast<uint8_t>('-')] = kEnd;
  }
};
constexpr DecodeTable kDecode;

// The mask keeps the index inside the 128 entries: byte 0xC1 is read as 0x41, 'A'.
inline uint8_t entry(char c) { return kDecode.v[static_cast<uint8_t>(c) & 0x7F]; }
// Or-ing 0x13 takes 0xE0, 0xF0, 0xF1 and 0xF2 all to 0xF3, while kInvalid stays 0xFF and values
// stay below 0x40. Trailing '-' is therefore trimmed along with white space and line ends.
inline bool isTrailingTrim(uint8_t e) { return (e | 0x13) == 0xF3; }

// The largest input whose text length still fits the 32-bit count.
constexpr uint32_t kMaxEncodeIn = (UINT32_MAX / 4) * 3;

Boolean decode(const char *in, uint32_t inLen, unsigned char *buf, const uint32_t *bufLen,
               uint32_t *deLen) {
  if (in == nullptr || buf == nullptr || deLen == nullptr) {
    ULOG(APP, MIN, "secUtilBase64Decode : null input");
    return uFalse;
  }
  uint32_t start = 0;
  while (start < inLen && entry(in[start]) == kWhite) ++start;
  // Only tabs and spaces are skipped at the front. The trailing trim stops at three characters, so
  // a short remainder fails the length test.
  uint32_t len = inLen - start;
  const char *p = in + start;
  while (len > 3 && isTrailingTrim(entry(p[len - 1]))) --len;

  if (len % 4 != 0) {
    ULOG(APP, CRIT, "secUtilBase64Decode invalid length(%d)", (int)len);
    return uFalse;
  }
  // Zero passes the multiple-of-4 test, so empty or all-blank input is refused here, before the
  // padding count reads the last group.
  if (len == 0) {
    ULOG(APP, CRIT, "secUtilBase64Decode invalid input(0x%02x 0x%02x 0x%02x 0x%02x) pos(%d)",
         kInvalid, kInvalid, kInvalid, kInvalid, 0);
    return uFalse;
  }
  uint32_t groups = len / 4;
  // A null bufLen means no limit. Padded groups count in full because the loop writes all three of
  // their bytes: 10 bytes hold 3 groups, not 4.
  if (bufLen != nullptr && groups > *bufLen / 3) {
    ULOG(APP, MIN, "secUtilBase64Decode : buffer short(%u > %u)", groups * 3, *bufLen);
    return uFalse;
  }
  for (uint32_t g = 0; g < groups; ++g) {
    const char *q = p + 4 * g;
    uint8_t e0 = entry(q[0]), e1 = entry(q[1]), e2 = entry(q[2]), e3 = entry(q[3]);
    if ((e0 | e1 | e2 | e3) & 0x80) {
      // A value is an input character's (a nonce's, a GRUU's): only the class markers show.
      char shown[4][5];
      const uint8_t es[] = {e0, e1, e2, e3};
      for (int i = 0; i < 4; ++i) {
        if (es[i] & 0x80)
          snprintf(shown[i], sizeof(shown[i]), "0x%02x", es[i]);
        else
          snprintf(shown[i], sizeof(shown[i]), "val");
      }
      ULOG(APP, CRIT, "secUtilBase64Decode invalid input(%s %s %s %s) pos(%d)", shown[0], shown[1],
           shown[2], shown[3], (int)(4 * g + 4));
      return uFalse;
    }
    // "TWFu" has the values 19, 22, 5 and 46, which join to 0x4D616E, the bytes of "Man".
    uint32_t n = uint32_t(e0) << 18 | uint32_t(e1) << 12 | uint32_t(e2) << 6 | e3;
    buf[3 * g] = static_cast<unsigned char>(n >> 16);
    buf[3 * g + 1] = static_cast<unsigned char>(n >> 8);
    buf[3 * g + 2] = static_cast<unsigned char>(n);
  }
  // Each '=' in the last group takes one byte off: "TQ==" decodes to 3 - 2 = 1 byte.
  uint32_t pad = 0;
  for (int i = 1; i < 4; ++i)
    if ((p[len - 4 + i] & 0x7F) == '=') ++pad;
  *deLen = groups * 3 - pad;
  return uTrue;
}

}  // namespace

Boolean secUtilBase64Encode(const unsigned char *in, uint32_t inLen, char *buf, uint32_t *enLen) {
  if (in == nullptr || buf == nullptr || enLen == nullptr) {
    ULOG(APP, MIN, "secUtilBase64Encode : null input");
    return uFalse;
  }
  if (inLen > kMaxEncodeIn) {
    ULOG(APP, MIN, "secUtilBase64Encode : input too long(%u > %u)", inLen, kMaxEncodeIn);
    return uFalse;
  }
  char *o = buf;
  uint32_t i = 0;
  // Comparing the remainder avoids i + 3, which could wrap; i never passes inLen, so the
  // subtraction cannot either.
  for (; inLen - i >= 3; i += 3) {
    uint32_t n = uint32_t(in[i]) << 16 | uint32_t(in[i + 1]) << 8 | in[i + 2];
    *o++ = kAlphabet[n >> 18];
    *o++ = kAlphabet[(n >> 12) & 0x3F];
    *o++ = kAlphabet[(n >> 6) & 0x3F];
    *o++ = kAlphabet[n & 0x3F];
  }
  uint32_t rest = inLen - i;
  // A single byte 0x4D gives the values 19 and 16, so "TQ=="; two leftover bytes give three
  // characters and one '='.
  if (rest > 0) {
    uint32_t n = uint32_t(in[i]) << 16 | (rest == 2 ? uint32_t(in[i + 1]) << 8 : 0);
    *o++ = kAlphabet[n >> 18];
    *o++ = kAlphabet[(n >> 12) & 0x3F];
    *o++ = rest == 2 ? kAlphabet[(n >> 6) & 0x3F] : '=';
    *o++ = '=';
  }
  *o = '\0';
  *enLen = static_cast<uint32_t>(o - buf);
  return uTrue;
}

// Without a limit to check, the caller must have sized buf for every group.
Boolean secUtilBase64Decode(const char *in, uint32_t inLen, unsigned char *buf, uint32_t *deLen) {
  return decode(in, inLen, buf, nullptr, deLen);
}

Boolean secUtilBase64DecodeN(const char *in, uint32_t inLen, unsigned char *buf, uint32_t bufLen,
                             uint32_t *deLen) {
  return decode(in, inLen, buf, &bufLen, deLen);
}

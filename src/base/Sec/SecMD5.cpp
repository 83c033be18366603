/*
 * Computes MD5 digests incrementally or in one call. Init sets the chaining values, Update may
 * follow any number of times with pieces of any size, and Final pads the message and writes 16
 * bytes. Bytes that do not fill a 64-byte block wait in the state until later input or the padding
 * completes it. Whole blocks go straight from the input to the transform.
 */
#include "base/Sec/SecMD5.h"

#include <cstring>

namespace {

// n must lie between 1 and 31, as a shift by 32 is undefined for a 32-bit value; the rotations
// used here run from 4 to 23.
inline uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// Built byte by byte, so the pointer needs no alignment and the result does not depend on the byte
// order of the machine.
inline uint32_t loadLe32(const unsigned char *p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline void storeLe32(unsigned char *p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}

// T[i] = floor(abs(sin(i + 1)) * 2^32)
constexpr uint32_t kSecMD5T[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

// R is a template constant, so the tests can be settled when compiling. In round 0 each bit of b
// selects c when set and d when clear.
template <int R>
inline uint32_t roundFn(uint32_t b, uint32_t c, uint32_t d) {
  if (R == 0) return (b & c) | (~b & d);
  if (R == 1) return (b & d) | (c & ~d);
  if (R == 2) return b ^ c ^ d;
  return c ^ (b | ~d);
}

// One operation of round R: a = b + ((a + F(b,c,d) + X[k] + T[i]) <<< s).
template <int R>
inline void step(uint32_t &a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, uint32_t t, int s) {
  a = b + rotl(a + roundFn<R>(b, c, d) + x + t, s);
}

// The four rounds written out, so that every index and rotation is a constant.
void transform(MD5_CTX *ctx, const uint32_t x[16]) {
  uint32_t a = ctx->A, b = ctx->B, c = ctx->C, d = ctx->D;
  // The registers trade roles at each step instead of being moved; after four steps they are back
  // in place, which is why the loop advances by 4.
  for (int i = 0; i < 16; i += 4) {
    step<0>(a, b, c, d, x[i], kSecMD5T[i], 7);
    step<0>(d, a, b, c, x[i + 1], kSecMD5T[i + 1], 12);
    step<0>(c, d, a, b, x[i + 2], kSecMD5T[i + 2], 17);
    step<0>(b, c, d, a, x[i + 3], kSecMD5T[i + 3], 22);
  }
  for (int i = 16; i < 32; i += 4) {
    // The word order of this round is (5i + 1) mod 16: from i = 16 it gives words 1, 6, 11 and 0,
    // then 5 from i = 20.
    step<1>(a, b, c, d, x[(5 * i + 1) & 15], kSecMD5T[i], 5);
    step<1>(d, a, b, c, x[(5 * i + 6) & 15], kSecMD5T[i + 1], 9);
    step<1>(c, d, a, b, x[(5 * i + 11) & 15], kSecMD5T[i + 2], 14);
    step<1>(b, c, d, a, x[(5 * i + 16) & 15], kSecMD5T[i + 3], 20);
  }
  for (int i = 32; i < 48; i += 4) {
    step<2>(a, b, c, d, x[(3 * i + 5) & 15], kSecMD5T[i], 4);
    step<2>(d, a, b, c, x[(3 * i + 8) & 15], kSecMD5T[i + 1], 11);
    step<2>(c, d, a, b, x[(3 * i + 11) & 15], kSecMD5T[i + 2], 16);
    step<2>(b, c, d, a, x[(3 * i + 14) & 15], kSecMD5T[i + 3], 23);
  }
  for (int i = 48; i < 64; i += 4) {
    step<3>(a, b, c, d, x[(7 * i) & 15], kSecMD5T[i], 6);
    step<3>(d, a, b, c, x[(7 * i + 7) & 15], kSecMD5T[i + 1], 10);
    step<3>(c, d, a, b, x[(7 * i + 14) & 15], kSecMD5T[i + 2], 15);
    step<3>(b, c, d, a, x[(7 * i + 21) & 15], kSecMD5T[i + 3], 21);
  }
  ctx->A += a;
  ctx->B += b;
  ctx->C += c;
  ctx->D += d;
}

// Appends one byte to the pending block; the words are filled little-endian.
inline void putByte(MD5_CTX *c, unsigned char b) {
  // With num 5 the byte goes to word 1 at shift 8. The first byte of a word clears it, so
  // leftovers of the previous block are not mixed in by the OR.
  int w = c->num >> 2, s = (c->num & 3) * 8;
  if (s == 0) c->data[w] = 0;
  c->data[w] |= uint32_t(b) << s;
  c->num++;
}

unsigned char sDigest[16];

}  // namespace

void secMD5Init(MD5_CTX *c) {
  memset(c, 0, sizeof(*c));
  c->A = 0x67452301;
  c->B = 0xefcdab89;
  c->C = 0x98badcfe;
  c->D = 0x10325476;
}

void secMD5Update(MD5_CTX *c, const void *data_, uint32_t len) {
  if (len == 0) return;
  const unsigned char *p = static_cast<const unsigned char *>(data_);
  // Counts bits in 64 bits over two words. A sum smaller than before means the low word wrapped,
  // and len >> 29 adds the bits that the shift by 3 lost: for len 0x20000000 the low word gains 0
  // and the high word 1.
  uint32_t lo = c->Nl + (len << 3);
  if (lo < c->Nl) c->Nh++;
  c->Nh += len >> 29;
  c->Nl = lo;

  while (c->num != 0 && len > 0) {
    putByte(c, *p++);
    --len;
    if (c->num == 64) {
      transform(c, c->data);
      c->num = 0;
    }
  }
  uint32_t x[16];
  // Here either num is 0 or len is 0, so blocks can bypass the pending buffer without changing the
  // byte order.
  for (; len >= 64; len -= 64, p += 64) {
    for (int i = 0; i < 16; ++i) x[i] = loadLe32(p + 4 * i);
    transform(c, x);
  }
  while (len-- > 0) putByte(c, *p++);
}

void secMD5Final(unsigned char *md, MD5_CTX *c) {
  putByte(c, 0x80);
  // The length needs the last 8 bytes of a block. A message of 55 bytes reaches 56 with the 0x80
  // and fits in one block; one of 56 reaches 57 and takes a second block.
  if (c->num > 56) {
    while (c->num < 64) putByte(c, 0);
    transform(c, c->data);
    c->num = 0;
  }
  while (c->num < 56) putByte(c, 0);
  c->data[14] = c->Nl;
  c->data[15] = c->Nh;
  transform(c, c->data);
  c->num = 0;
  storeLe32(md, c->A);
  storeLe32(md + 4, c->B);
  storeLe32(md + 8, c->C);
  storeLe32(md + 12, c->D);
}

unsigned char *secMD5(const unsigned char *data, uint32_t data_len, unsigned char *md) {
  if (md == nullptr) md = sDigest;
  MD5_CTX c;
  secMD5Init(&c);
  secMD5Update(&c, data, data_len);
  secMD5Final(md, &c);
  return md;
}

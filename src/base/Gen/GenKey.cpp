/*
 * Hashes byte strings into bucket indexes and 32- or 64-bit values, and computes MD5 and SHA-1
 * digests in one call. The byte-wise load and store helpers fix the byte order at every point
 * where bytes become words or words become bytes. Both digests run the whole 64-byte blocks
 * straight from the input, then pad the remainder in a zeroed local buffer of one or two blocks.
 * Working state lives on the stack; only the two static digest buffers outlast a call, and they
 * serve callers that pass a null md.
 */
#include "base/Gen/GenKey.h"

#include <cstring>

namespace {

// r must stay within 1 to 31, since r = 0 would shift a 32-bit value by 32, which is undefined.
inline uint32_t rotl32(uint32_t x, int r) { return (x << r) | (x >> (32 - r)); }

// Reading byte by byte accepts any alignment, and the casts keep a top byte of 0x80 or more from
// being shifted into the sign of an int. Bytes 78 56 34 12 give 0x12345678.
inline uint32_t load32le(const unsigned char *p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

inline uint32_t load32be(const unsigned char *p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | static_cast<uint32_t>(p[3]);
}

inline uint64_t load64le(const unsigned char *p) {
  return static_cast<uint64_t>(load32le(p)) | static_cast<uint64_t>(load32le(p + 4)) << 32;
}

inline void store32le(unsigned char *p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
  p[2] = static_cast<unsigned char>(v >> 16);
  p[3] = static_cast<unsigned char>(v >> 24);
}

inline void store32be(unsigned char *p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v >> 24);
  p[1] = static_cast<unsigned char>(v >> 16);
  p[2] = static_cast<unsigned char>(v >> 8);
  p[3] = static_cast<unsigned char>(v);
}

// lookup2 mix of three 32-bit values.
// clang-format off
inline void evaMix(uint32_t &a, uint32_t &b, uint32_t &c) {
  // Each step changes one variable using only the other two, so it can be undone and different
  // input triples never merge here. The order of the steps is part of the hash value.
  a -= b; a -= c; a ^= (c >> 13);
  b -= c; b -= a; b ^= (a << 8);
  c -= a; c -= b; c ^= (b >> 13);
  a -= b; a -= c; a ^= (c >> 12);
  b -= c; b -= a; b ^= (a << 16);
  c -= a; c -= b; c ^= (b >> 5);
  a -= b; a -= c; a ^= (c >> 3);
  b -= c; b -= a; b ^= (a << 10);
  c -= a; c -= b; c ^= (b >> 15);
}
// clang-format on

// ---- MD5 ----

const uint32_t kMd5T[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

// One row for each round of 16 steps; the column is the step number modulo 4.
const int kMd5S[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// One 64-byte block, taken from c->data.
void genMD5block(GenMD5state_st *c) {
  uint32_t a = c->A, b = c->B, cc = c->C, d = c->D;
  for (int i = 0; i < 64; i++) {
    uint32_t f;
    int g;
    switch (i / 16) {
      case 0:
        f = (b & cc) | (~b & d);
        g = i;
        break;
      case 1:
        f = (b & d) | (cc & ~d);
        // Each round visits all 16 words in its own order: step 16 reads word 1, step 17 word 6,
        // step 32 word 5 and step 49 word 7.
        g = (5 * i + 1) % 16;
        break;
      case 2:
        f = b ^ cc ^ d;
        g = (3 * i + 5) % 16;
        break;
      default:
        f = cc ^ (b | ~d);
        g = (7 * i) % 16;
        break;
    }
    uint32_t t = d;
    d = cc;
    cc = b;
    // The right-hand b is still the old value, already copied to cc. The old d waits in t because
    // a is needed in this sum before it is replaced.
    b = b + rotl32(a + f + kMd5T[i] + c->data[g], kMd5S[i / 16][i % 4]);
    a = t;
  }
  // Adding the state from before the block chains the blocks together and keeps the 64 steps from
  // being simply run backwards.
  c->A += a;
  c->B += b;
  c->C += cc;
  c->D += d;
}

void md5Load(GenMD5state_st *c, const unsigned char *block) {
  for (int i = 0; i < 16; i++) c->data[i] = load32le(block + 4 * i);
}

// ---- SHA-1 ----

// One 64-byte block, taken from c->data.
void genSHA1block(GenSHAstate_st *c) {
  uint32_t w[80];
  for (int i = 0; i < 16; i++) w[i] = c->data[i];
  // The 16 message words are stretched to 80, each new one drawn from four earlier ones, so the
  // loop must run upwards.
  for (int i = 16; i < 80; i++) w[i] = rotl32(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
  uint32_t a = c->h0, b = c->h1, cc = c->h2, d = c->h3, e = c->h4;
  for (int i = 0; i < 80; i++) {
    uint32_t f, k;
    if (i < 20) {
      f = (b & cc) | (~b & d);
      k = 0x5a827999;
    } else if (i < 40) {
      f = b ^ cc ^ d;
      k = 0x6ed9eba1;
    } else if (i < 60) {
      f = (b & cc) | (b & d) | (cc & d);
      k = 0x8f1bbcdc;
    } else {
      f = b ^ cc ^ d;
      k = 0xca62c1d6;
    }
    // Computed before the registers shift down, because it needs the old a and e.
    uint32_t t = rotl32(a, 5) + f + e + k + w[i];
    e = d;
    d = cc;
    cc = rotl32(b, 30);
    b = a;
    a = t;
  }
  c->h0 += a;
  c->h1 += b;
  c->h2 += cc;
  c->h3 += d;
  c->h4 += e;
}

void sha1Load(GenSHAstate_st *c, const unsigned char *block) {
  for (int i = 0; i < 16; i++) c->data[i] = load32be(block + 4 * i);
}

// Consumes whole blocks only and leaves the tail length, 0 to 63, in num. The tail itself is not
// stored, so the caller must locate it and pass it to genSHA1Final. The whole message has to come
// in one call, with Nl and Nh set separately.
void genSHA1Update(GenSHAstate_st *c, const unsigned char *data, uint32_t len) {
  for (; len >= 64; data += 64, len -= 64) {
    sha1Load(c, data);
    genSHA1block(c);
  }
  c->num = static_cast<int32_t>(len);
}

// Completes the message: the byte 0x80, zeros and the 64-bit bit count, big-endian.
void genSHA1Final(GenSHAstate_st *c, const unsigned char *rest, unsigned char *md) {
  unsigned char block[128] = {};
  uint32_t n = static_cast<uint32_t>(c->num);
  if (n != 0) memcpy(block, rest, n);
  block[n] = 0x80;
  // The marker byte and the 8-byte length must fit behind the tail: 55 bytes fill exactly 64,
  // while 56 would need 65 and so take a second block.
  uint32_t total = (n + 1 + 8 <= 64) ? 64 : 128;
  store32be(block + total - 8, c->Nh);
  store32be(block + total - 4, c->Nl);
  for (uint32_t off = 0; off < total; off += 64) {
    sha1Load(c, block + off);
    genSHA1block(c);
  }
  store32be(md, c->h0);
  store32be(md + 4, c->h1);
  store32be(md + 8, c->h2);
  store32be(md + 12, c->h3);
  store32be(md + 16, c->h4);
}

unsigned char gMd5Buf[16];
unsigned char gSha1Buf[20];

}  // namespace

uint32_t genKeyFnLight(const void *key, uint32_t keyLen, uint32_t maxENum) {
  return genUtilLightKeyFn(key, keyLen, maxENum);
}

uint32_t genKeyFnDefBelow16Byte(const void *key, uint32_t keyLen, uint32_t maxENum) {
  // maxENum must not be zero. The fixed initial value is part of the bucket choice, so changing it
  // would misplace keys in existing tables.
  return genEvaHash(static_cast<const unsigned char *>(key), keyLen, 0x12345678) % maxENum;
}

uint32_t genKeyFnDefOver16Byte(const void *key, uint32_t keyLen, uint32_t maxENum) {
  // Only the low 32 bits are divided, as every attached process does.
  uint32_t low =
      static_cast<uint32_t>(MurmurHash64A(key, static_cast<int32_t>(keyLen), 0x12345678));
  // The choice of 32 bits matters: for the hash 0x100000005 and 3 buckets the low word gives 5 % 3
  // = 2, while the full value would give 0.
  return low % maxENum;
}

uint32_t genKeyFnSHA1(const void *key, uint32_t keyLen, uint32_t maxENum) {
  const unsigned char *md = genSHA1(static_cast<const unsigned char *>(key), keyLen, nullptr);
  // Takes the first four digest bytes in little-endian order, so a digest starting a9 99 3e 36
  // yields 0x363e99a9 before the division.
  return load32le(md) % maxENum;
}

uint32_t genKeyFnDefaultOld(const void *key, uint32_t keyLen, uint32_t maxENum) {
  return genUtilDefaultKeyFn(key, keyLen, maxENum);
}

uint32_t genEvaHash(const unsigned char *k, uint32_t len, uint32_t initial) {
  uint32_t a = 0x9e3779b9, b = 0x9e3779b9, c = initial;
  uint32_t rest = len;
  for (; rest >= 12; k += 12, rest -= 12) {
    a += load32le(k);
    b += load32le(k + 4);
    c += load32le(k + 8);
    evaMix(a, b, c);
  }
  // The full length goes in because a zero byte in the tail adds nothing below; without it, a
  // short key and the same key with a zero appended would hash alike.
  c += len;
  // The low byte of c carries the length, so the last bytes go in from bit 8 on.
  switch (rest) {
    case 11:
      c += static_cast<uint32_t>(k[10]) << 24;
      [[fallthrough]];
    case 10:
      c += static_cast<uint32_t>(k[9]) << 16;
      [[fallthrough]];
    case 9:
      c += static_cast<uint32_t>(k[8]) << 8;
      [[fallthrough]];
    case 8:
      b += static_cast<uint32_t>(k[7]) << 24;
      [[fallthrough]];
    case 7:
      b += static_cast<uint32_t>(k[6]) << 16;
      [[fallthrough]];
    case 6:
      b += static_cast<uint32_t>(k[5]) << 8;
      [[fallthrough]];
    case 5:
      b += k[4];
      [[fallthrough]];
    case 4:
      a += static_cast<uint32_t>(k[3]) << 24;
      [[fallthrough]];
    case 3:
      a += static_cast<uint32_t>(k[2]) << 16;
      [[fallthrough]];
    case 2:
      a += static_cast<uint32_t>(k[1]) << 8;
      [[fallthrough]];
    case 1:
      a += k[0];
      [[fallthrough]];
    default:
      break;
  }
  // Runs even when no tail is left, so the length is always mixed in; an empty key gets here
  // without k being read.
  evaMix(a, b, c);
  return c;
}

uint64_t MurmurHash64A(const void *key, int32_t len, uint32_t seed) {
  const uint64_t m = 0xc6a4a7935bd1e995ULL;
  const int r = 47;
  uint64_t h = seed ^ (static_cast<uint64_t>(static_cast<int64_t>(len)) * m);
  const unsigned char *data = static_cast<const unsigned char *>(key);
  int32_t words = len / 8;
  for (int32_t i = 0; i < words; i++, data += 8) {
    uint64_t k = load64le(data);
    k *= m;
    // Multiplication carries influence only towards higher bits; the shift brings the high bits
    // back down before the next multiply.
    k ^= k >> r;
    k *= m;
    h ^= k;
    h *= m;
  }
  // The tail enters as one partial little-endian word. For 13 bytes the loop takes 8 and case 5
  // falls through the other five, with a single multiply at the end.
  switch (len & 7) {
    case 7:
      h ^= static_cast<uint64_t>(data[6]) << 48;
      [[fallthrough]];
    case 6:
      h ^= static_cast<uint64_t>(data[5]) << 40;
      [[fallthrough]];
    case 5:
      h ^= static_cast<uint64_t>(data[4]) << 32;
      [[fallthrough]];
    case 4:
      h ^= static_cast<uint64_t>(data[3]) << 24;
      [[fallthrough]];
    case 3:
      h ^= static_cast<uint64_t>(data[2]) << 16;
      [[fallthrough]];
    case 2:
      h ^= static_cast<uint64_t>(data[1]) << 8;
      [[fallthrough]];
    case 1:
      h ^= static_cast<uint64_t>(data[0]);
      h *= m;
      [[fallthrough]];
    default:
      break;
  }
  h ^= h >> r;
  h *= m;
  h ^= h >> r;
  return h;
}

// clang-format off
uint64_t MurmurHash64B(const void *key, int32_t len, uint32_t seed) {
  const uint32_t m = 0x5bd1e995;
  const int r = 24;
  uint32_t h1 = seed ^ static_cast<uint32_t>(len);
  uint32_t h2 = 0;
  const unsigned char *data = static_cast<const unsigned char *>(key);
  // h1 takes the first word of each 8 bytes and h2 the second. For 15 bytes, one round is followed
  // by 4 bytes into h1 and the last 3 into h2.
  while (len >= 8) {
    uint32_t k1 = load32le(data);
    k1 *= m; k1 ^= k1 >> r; k1 *= m;
    h1 *= m; h1 ^= k1;
    uint32_t k2 = load32le(data + 4);
    k2 *= m; k2 ^= k2 >> r; k2 *= m;
    h2 *= m; h2 ^= k2;
    data += 8;
    len -= 8;
  }
  if (len >= 4) {
    uint32_t k1 = load32le(data);
    k1 *= m; k1 ^= k1 >> r; k1 *= m;
    h1 *= m; h1 ^= k1;
    data += 4;
    len -= 4;
  }
  switch (len) {
    case 3: h2 ^= static_cast<uint32_t>(data[2]) << 16; [[fallthrough]];
    case 2: h2 ^= static_cast<uint32_t>(data[1]) << 8; [[fallthrough]];
    case 1:
      h2 ^= data[0];
      h2 *= m;
      [[fallthrough]];
    default: break;
  }
  // Until here the halves have not met; these alternating steps let each depend on the other, so
  // their order matters.
  h1 ^= h2 >> 18; h1 *= m;
  h2 ^= h1 >> 22; h2 *= m;
  h1 ^= h2 >> 17; h1 *= m;
  h2 ^= h1 >> 19; h2 *= m;
  return static_cast<uint64_t>(h1) << 32 | h2;
}
// clang-format on

unsigned char *genMD5(const unsigned char *data, uint32_t data_len, unsigned char *md) {
  if (md == nullptr) md = gMd5Buf;
  GenMD5state_st c;
  memset(&c, 0, sizeof(c));
  c.A = 0x67452301;
  c.B = 0xefcdab89;
  c.C = 0x98badcfe;
  c.D = 0x10325476;
  c.Nl = data_len << 3;
  // Holds the three bits that the shift by 3 pushes out of the low word: 0x20000001 bytes give Nl
  // = 8 and Nh = 1.
  c.Nh = data_len >> 29;
  const unsigned char *p = data;
  uint32_t len = data_len;
  for (; len >= 64; p += 64, len -= 64) {
    md5Load(&c, p);
    genMD5block(&c);
  }
  c.num = static_cast<int32_t>(len);
  // The message completed with 0x80, zeros and the 64-bit bit count, little-endian.
  unsigned char block[128] = {};
  if (len != 0) memcpy(block, p, len);
  block[len] = 0x80;
  // A 64-byte message leaves len = 0 and still gets one more block, holding just the marker, zeros
  // and the length.
  uint32_t total = (len + 1 + 8 <= 64) ? 64 : 128;
  // Low word first, the reverse of the SHA-1 layout.
  store32le(block + total - 8, c.Nl);
  store32le(block + total - 4, c.Nh);
  for (uint32_t off = 0; off < total; off += 64) {
    md5Load(&c, block + off);
    genMD5block(&c);
  }
  store32le(md, c.A);
  store32le(md + 4, c.B);
  store32le(md + 8, c.C);
  store32le(md + 12, c.D);
  return md;
}

unsigned char *genSHA1(const unsigned char *data, uint32_t data_len, unsigned char *md) {
  if (md == nullptr) md = gSha1Buf;
  GenSHAstate_st c;
  memset(&c, 0, sizeof(c));
  c.h0 = 0x67452301;
  c.h1 = 0xefcdab89;
  c.h2 = 0x98badcfe;
  c.h3 = 0x10325476;
  c.h4 = 0xc3d2e1f0;
  c.Nl = data_len << 3;
  c.Nh = data_len >> 29;
  genSHA1Update(&c, data, data_len);
  // Start of the tail: 130 bytes leave num = 2, so done is 128. Null data is meant for a zero
  // length, and the check below avoids arithmetic on it.
  uint32_t done = data_len - static_cast<uint32_t>(c.num);
  genSHA1Final(&c, data == nullptr ? nullptr : data + done, md);
  return md;
}

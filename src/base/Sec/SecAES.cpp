/*
 * Enciphers and deciphers 16-byte blocks with AES through lookup tables built at compile time, and
 * chains blocks in CBC mode. secAESetKey expands a key into round-key words that serve encryption;
 * secAESInvKey must then run once on that schedule before it can decrypt. The block functions and
 * secAES take the schedule by value and check its round count before using it. The chaining value
 * travels in a local copy and reaches the caller's IV only if the mode asks for it.
 */
#include "base/Sec/SecAES.h"

#include <cstdlib>
#include <cstring>

#include "base/Util/ULog.h"

namespace {

// The tables are derived from the field arithmetic at compile time rather than typed in.
constexpr uint8_t xtime(uint8_t a) { return uint8_t((a << 1) ^ ((a & 0x80) ? 0x1B : 0)); }

// Multiplies in the AES field: for each set bit of b the matching doubling of a is added by xor.
// With a = 0x57 and b = 3 this is 0x57 ^ 0xAE = 0xF9.
constexpr uint8_t gmul(uint8_t a, uint8_t b) {
  uint8_t r = 0;
  while (b != 0) {
    if (b & 1) r ^= a;
    a = xtime(a);
    b >>= 1;
  }
  return r;
}

constexpr uint32_t rotr8(uint32_t w) { return (w >> 8) | (w << 24); }

// te joins the S-box with MixColumns, td the inverse S-box with InvMixColumns, so one output
// column of a round costs four lookups and a round key. Tables 1 to 3 repeat table 0 rotated right
// by 8, 16 and 24 bits, one for each byte position.
struct Tables {
  uint8_t sbox[256];
  uint8_t inv[256];
  uint32_t te[4][256];
  uint32_t td[4][256];

  constexpr Tables() : sbox(), inv(), te(), td() {
    // Powers and logarithms of the generator 3 give the multiplicative inverses.
    uint8_t exp[256] = {}, log[256] = {};
    uint8_t x = 1;
    for (int i = 0; i < 255; ++i) {
      exp[i] = x;
      log[x] = uint8_t(i);
      x = gmul(x, 3);
    }
    for (int i = 0; i < 256; ++i) {
      // The inverse of 3^k is 3^(255 - k). The modulo brings the value 1, whose logarithm is 0,
      // back to index 0, because exp[255] is never filled. Zero has no inverse and stands for
      // itself.
      uint8_t b = i == 0 ? 0 : exp[(255 - log[i]) % 255];
      uint8_t s = b;
      // The affine step xors b with its rotations by 1 to 4 bits. For i = 1, b is 1, the rotations
      // make it 0x1F, and the constant below turns that into 0x7C.
      for (int r = 1; r <= 4; ++r) s ^= uint8_t((b << r) | (b >> (8 - r)));
      s ^= 0x63;
      sbox[i] = s;
      inv[s] = uint8_t(i);
    }
    // A second loop is needed because inv is filled in order of S-box output and is complete only
    // after the first has ended.
    for (int i = 0; i < 256; ++i) {
      uint8_t s = sbox[i], v = inv[i];
      uint32_t e = uint32_t(gmul(s, 2)) << 24 | uint32_t(s) << 16 | uint32_t(s) << 8 | gmul(s, 3);
      uint32_t d = uint32_t(gmul(v, 14)) << 24 | uint32_t(gmul(v, 9)) << 16 |
                   uint32_t(gmul(v, 13)) << 8 | gmul(v, 11);
      for (int t = 0; t < 4; ++t) {
        te[t][i] = e;
        td[t][i] = d;
        e = rotr8(e);
        d = rotr8(d);
      }
    }
  }
};

constexpr Tables kT;

inline uint32_t load32(const unsigned char *p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

inline void store32(unsigned char *p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

inline uint32_t subWord(uint32_t w) {
  return uint32_t(kT.sbox[w >> 24]) << 24 | uint32_t(kT.sbox[(w >> 16) & 0xFF]) << 16 |
         uint32_t(kT.sbox[(w >> 8) & 0xFF]) << 8 | kT.sbox[w & 0xFF];
}

// The schedule has room for 60 words, which is 4 * (14 + 1), so a larger count would read past it.
inline bool validRounds(uint32_t r) { return r == 10 || r == 12 || r == 14; }

// Byte n of a column word, counted from the most significant: b(0xAABBCCDD, 1) is 0xBB.
inline uint32_t b(uint32_t w, int n) { return (w >> (24 - 8 * n)) & 0xFF; }

// Holds the state as four big-endian column words. The input is fully loaded before out is
// written, so both may be the same block; secAES relies on this when it enciphers v in place.
void encryptBlock(const unsigned char *in, const AESKeySchedule &ks, unsigned char *out) {
  const uint32_t *rk = ks.ks.mBlock32;
  uint32_t s0 = load32(in) ^ rk[0], s1 = load32(in + 4) ^ rk[1];
  uint32_t s2 = load32(in + 8) ^ rk[2], s3 = load32(in + 12) ^ rk[3];
  const auto &te = kT.te;
  for (uint32_t r = 1; r < ks.mRounds; ++r) {
    rk += 4;
    // Taking byte n from the column n places further on performs ShiftRows. The new columns go to
    // t0 to t3 first because each old column is needed by all four.
    uint32_t t0 = te[0][b(s0, 0)] ^ te[1][b(s1, 1)] ^ te[2][b(s2, 2)] ^ te[3][b(s3, 3)] ^ rk[0];
    uint32_t t1 = te[0][b(s1, 0)] ^ te[1][b(s2, 1)] ^ te[2][b(s3, 2)] ^ te[3][b(s0, 3)] ^ rk[1];
    uint32_t t2 = te[0][b(s2, 0)] ^ te[1][b(s3, 1)] ^ te[2][b(s0, 2)] ^ te[3][b(s1, 3)] ^ rk[2];
    uint32_t t3 = te[0][b(s3, 0)] ^ te[1][b(s0, 1)] ^ te[2][b(s1, 2)] ^ te[3][b(s2, 3)] ^ rk[3];
    s0 = t0;
    s1 = t1;
    s2 = t2;
    s3 = t3;
  }
  rk += 4;
  const uint8_t *sb = kT.sbox;
  // The last round has no MixColumns, so it uses bare S-box bytes instead of te.
  auto last = [sb](uint32_t a, uint32_t bb, uint32_t c, uint32_t d) {
    return uint32_t(sb[b(a, 0)]) << 24 | uint32_t(sb[b(bb, 1)]) << 16 | uint32_t(sb[b(c, 2)]) << 8 |
           sb[b(d, 3)];
  };
  store32(out, last(s0, s1, s2, s3) ^ rk[0]);
  store32(out + 4, last(s1, s2, s3, s0) ^ rk[1]);
  store32(out + 8, last(s2, s3, s0, s1) ^ rk[2]);
  store32(out + 12, last(s3, s0, s1, s2) ^ rk[3]);
}

// Runs rounds of the same shape as encryptBlock with the inverse tables. Because td applies
// InvMixColumns before the round key is added, the inner round keys must have gone through the
// same transform, which secAESInvKey does.
void decryptBlock(const unsigned char *in, const AESKeySchedule &ks, unsigned char *out) {
  const uint32_t *rk = ks.ks.mBlock32;
  uint32_t s0 = load32(in) ^ rk[0], s1 = load32(in + 4) ^ rk[1];
  uint32_t s2 = load32(in + 8) ^ rk[2], s3 = load32(in + 12) ^ rk[3];
  const auto &td = kT.td;
  for (uint32_t r = 1; r < ks.mRounds; ++r) {
    rk += 4;
    // Byte n comes from the column n places back, the inverse of the shift in encryptBlock.
    uint32_t t0 = td[0][b(s0, 0)] ^ td[1][b(s3, 1)] ^ td[2][b(s2, 2)] ^ td[3][b(s1, 3)] ^ rk[0];
    uint32_t t1 = td[0][b(s1, 0)] ^ td[1][b(s0, 1)] ^ td[2][b(s3, 2)] ^ td[3][b(s2, 3)] ^ rk[1];
    uint32_t t2 = td[0][b(s2, 0)] ^ td[1][b(s1, 1)] ^ td[2][b(s0, 2)] ^ td[3][b(s3, 3)] ^ rk[2];
    uint32_t t3 = td[0][b(s3, 0)] ^ td[1][b(s2, 1)] ^ td[2][b(s1, 2)] ^ td[3][b(s0, 3)] ^ rk[3];
    s0 = t0;
    s1 = t1;
    s2 = t2;
    s3 = t3;
  }
  rk += 4;
  const uint8_t *ib = kT.inv;
  auto last = [ib](uint32_t a, uint32_t bb, uint32_t c, uint32_t d) {
    return uint32_t(ib[b(a, 0)]) << 24 | uint32_t(ib[b(bb, 1)]) << 16 | uint32_t(ib[b(c, 2)]) << 8 |
           ib[b(d, 3)];
  };
  store32(out, last(s0, s3, s2, s1) ^ rk[0]);
  store32(out + 4, last(s1, s0, s3, s2) ^ rk[1]);
  store32(out + 8, last(s2, s1, s0, s3) ^ rk[2]);
  store32(out + 12, last(s3, s2, s1, s0) ^ rk[3]);
}

// InvMixColumns of one schedule word; the S-box undoes the inverse S-box inside td.
inline uint32_t invMixWord(uint32_t w) {
  const auto &td = kT.td;
  const uint8_t *sb = kT.sbox;
  return td[0][sb[b(w, 0)]] ^ td[1][sb[b(w, 1)]] ^ td[2][sb[b(w, 2)]] ^ td[3][sb[b(w, 3)]];
}

}  // namespace

// Reads 16, 24 or 32 key bytes according to keyLen. A refused call leaves the schedule untouched.
Boolean secAESetKey(const unsigned char *key, AESKeySchedule *schedule, AesKeyLength keyLen) {
  if (key == nullptr || schedule == nullptr) {
    ULOG(APP, MIN, "secAESetKey invalid input null");
    return uFalse;
  }
  int nk;
  switch (keyLen) {
    case AES_KEY128:
      nk = 4;
      break;
    case AES_KEY192:
      nk = 6;
      break;
    case AES_KEY256:
      nk = 8;
      break;
    default:
      ULOG(APP, MIN, "secAESetKey invalid Key Length");
      return uFalse;
  }
  uint32_t nr = uint32_t(nk) + 6;
  uint32_t *w = schedule->ks.mBlock32;
  memset(schedule, 0, sizeof(*schedule));
  schedule->mRounds = nr;
  for (int i = 0; i < nk; ++i) w[i] = load32(key + 4 * i);
  uint32_t rcon = 0x01;
  // One round key goes in before the first round and one into each round: 44 words for a 128-bit
  // key, 52 for 192 and 60 for 256.
  int total = 4 * int(nr + 1);
  for (int i = nk; i < total; ++i) {
    uint32_t t = w[i - 1];
    if (i % nk == 0) {
      // Every nk-th word is rotated left by one byte, substituted and given a round constant. The
      // constant doubles in the field, so a 128-bit key sees 0x80 followed by 0x1B and 0x36.
      t = subWord((t << 8) | (t >> 24)) ^ (rcon << 24);
      rcon = xtime(uint8_t(rcon));
    } else if (nk > 6 && i % nk == 4) {
      // Only 256-bit keys get this extra substitution, halfway through each group of eight words.
      t = subWord(t);
    }
    w[i] = w[i - nk] ^ t;
  }
  return uTrue;
}

Boolean secAESInvKey(AESKeySchedule *schedule) {
  if (schedule == nullptr) return uFalse;
  uint32_t nr = schedule->mRounds;
  if (!validRounds(nr)) {
    ULOG(APP, MIN, "secAESInvKey invalid rounds(%u)", nr);
    return uFalse;
  }
  uint32_t *w = schedule->ks.mBlock32;
  // Reverses the order of the round keys but keeps the four words inside each. With 10 rounds,
  // words 0-3 trade places with 40-43, and the middle key at 20-23 stays.
  for (uint32_t i = 0, j = 4 * nr; i < j; i += 4, j -= 4) {
    for (int k = 0; k < 4; ++k) {
      uint32_t t = w[i + k];
      w[i + k] = w[j + k];
      w[j + k] = t;
    }
  }
  // The first and last round keys are left out because decryptBlock adds them outside the rounds
  // that use td.
  for (uint32_t i = 4; i < 4 * nr; ++i) w[i] = invMixWord(w[i]);
  return uTrue;
}

Boolean secAESBlockEncrypt(const unsigned char *in, AESKeySchedule schedule, unsigned char *out) {
  if (!validRounds(schedule.mRounds) || in == nullptr || out == nullptr) return uFalse;
  encryptBlock(in, schedule, out);
  return uTrue;
}

Boolean secAESBlockDecrypt(const unsigned char *in, AESKeySchedule schedule, unsigned char *out) {
  if (!validRounds(schedule.mRounds) || in == nullptr || out == nullptr) return uFalse;
  decryptBlock(in, schedule, out);
  return uTrue;
}

unsigned char *secAES(const unsigned char *in, int32_t inLen, AESKeySchedule schedule, int32_t enc,
                      AesBlock *ivec, unsigned char *out, AesMode mode) {
  if (in == nullptr) {
    ULOG(APP, MIN, "Invalid NULL input for secAES");
    return nullptr;
  }
  if (inLen < 0) {
    ULOG(APP, MIN, "Invalid input inLen for secAES");
    return nullptr;
  }
  // A partial block cannot be deciphered: there is no cipher text for its missing bytes.
  if (enc == 0 && inLen % 16 != 0) {
    ULOG(APP, MIN, "Invalid input inLen(%d) for secAES decrypt, not a multiple of 16", inLen);
    return nullptr;
  }
  // Without a valid round count the rounds would run past the schedule.
  if (!validRounds(schedule.mRounds)) {
    ULOG(APP, MIN, "Invalid schedule rounds(%u) for secAES", schedule.mRounds);
    return nullptr;
  }
  unsigned char *allocated = nullptr;
  if (out == nullptr) {
    // Widening to size_t before adding 15 avoids overflow near the top of int32_t. 20 bytes give
    // 32; a length of 0 still asks for one byte, so that success can return a non-null pointer.
    size_t size = (size_t(inLen) + 15) / 16 * 16;
    allocated = static_cast<unsigned char *>(malloc(size > 0 ? size : 1));
    if (allocated == nullptr) {
      ULOG(APP, MIN, "secAES malloc fail");
      return nullptr;
    }
    out = allocated;
  }
  // From here on a refusal must release the buffer made above; free does nothing when the caller
  // supplied out.
  if (mode != AES_CBC && mode != AES_CBC_NOT_UPDATE_IV) {
    ULOG(APP, MIN, "Invalid Mode input for secAES");
    free(allocated);
    return nullptr;
  }
  if (ivec == nullptr) {
    ULOG(APP, MIN, "Invalid NULL input ivec for secAES CBCmode");
    free(allocated);
    return nullptr;
  }

  unsigned char v[16];
  memcpy(v, *ivec, 16);
  uint32_t len = uint32_t(inLen);
  if (enc != 0) {
    uint32_t off = 0;
    for (; off < len; off += 16) {
      uint32_t n = len - off < 16 ? len - off : 16;
      // Only n bytes are mixed in; the rest of v keeps the chaining value, which equals xoring
      // with zero fill. For 20 input bytes the second pass has n = 4 and still writes 16 bytes, so
      // out needs the rounded-up length.
      for (uint32_t i = 0; i < n; ++i) v[i] ^= in[off + i];
      encryptBlock(v, schedule, v);
      memcpy(out + off, v, 16);
    }
  } else {
    unsigned char c[16], p[16];
    for (uint32_t off = 0; off < len; off += 16) {
      memcpy(c, in + off, 16);  // in and out may be the same buffer
      decryptBlock(c, schedule, p);
      for (int i = 0; i < 16; ++i) out[off + i] = p[i] ^ v[i];
      // The next block is unmasked with this cipher block, saved in c because out may have
      // overwritten it in the input.
      memcpy(v, c, 16);
    }
  }
  // v now holds the last cipher block in either direction, so another call with the same IV
  // variable continues the chain. With inLen 0 the IV keeps its value.
  if (mode == AES_CBC) memcpy(*ivec, v, 16);
  return out;
}

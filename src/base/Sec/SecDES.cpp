/*
 * Enciphers and deciphers 8-byte blocks with DES and triple DES, and chains them in CBC mode.
 * secDESetKey expands a key into 16 subkeys of eight 6-bit pieces, and one schedule serves both
 * directions because decryption walks the subkeys backwards. A block passes through the initial
 * permutation, the rounds and the final permutation, with the S-boxes and the round permutation
 * merged into tables at compile time. secDES and sec3DES check their arguments and pass a
 * one-block cipher to a shared CBC loop; between calls, chaining state lives only in the caller's
 * IV.
 */
#include "base/Sec/SecDES.h"

#include <cstdlib>
#include <cstring>

#include "base/Util/ULog.h"

namespace {

// Bit positions count from 1 at the most significant bit, as the standard writes them.
constexpr uint8_t kIP[64] = {58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
                             62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
                             57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
                             61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};

// Picks 56 of the 64 key bits and skips positions 8, 16 and so on to 64, the parity bits, so
// parity has no effect on the subkeys. The first 28 entries form the half c, the others d.
constexpr uint8_t kPC1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18,
                              10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36,
                              63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,
                              14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};

// The first 24 entries draw on positions 1-28, the half c, and the last 24 on 29-56, the half d.
constexpr uint8_t kPC2[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,
                              26, 8,  16, 7,  27, 20, 13, 2,  41, 52, 31, 37, 47, 55, 30, 40,
                              51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};

constexpr uint8_t kP[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                            2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};

// The shifts add up to 28, the width of a half, so after the last round c and d are back where
// they started.
constexpr uint8_t kShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

// Each box is stored as four rows of 16, indexed as row * 16 + column.
constexpr uint8_t kS[8][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8, 3, 10, 6, 12, 5,  9,  0,  7,  0,  15, 7,  4,  14, 2,
     13, 1,  10, 6, 12, 11, 9,  5, 3, 8,  4, 1,  14, 8,  13, 6,  2,  11, 15, 12, 9,  7,
     3,  10, 5,  0, 15, 12, 8,  2, 4, 9,  1, 7,  5,  11, 3,  14, 10, 0,  6,  13},
    {15, 1,  8,  14, 6,  11, 3,  4, 9,  7,  2, 13, 12, 0,  5,  10, 3,  13, 4,  7, 15, 2,
     8,  14, 12, 0,  1,  10, 6,  9, 11, 5,  0, 14, 7,  11, 10, 4,  13, 1,  5,  8, 12, 6,
     9,  3,  2,  15, 13, 8,  10, 1, 3,  15, 4, 2,  11, 6,  7,  12, 0,  5,  14, 9},
    {10, 0,  9,  14, 6, 3,  15, 5,  1,  13, 12, 7, 11, 4,  2,  8,  13, 7, 0,  9, 3, 4,
     6,  10, 2,  8,  5, 14, 12, 11, 15, 1,  13, 6, 4,  9,  8,  15, 3,  0, 11, 1, 2, 12,
     5,  10, 14, 7,  1, 10, 13, 0,  6,  9,  8,  7, 4,  15, 14, 3,  11, 5, 2,  12},
    {7, 13, 14, 3, 0, 6,  9, 10, 1,  2, 8,  5, 11, 12, 4,  15, 13, 8,  11, 5, 6, 15,
     0, 3,  4,  7, 2, 12, 1, 10, 14, 9, 10, 6, 9,  0,  12, 11, 7,  13, 15, 1, 3, 14,
     5, 2,  8,  4, 3, 15, 0, 6,  10, 1, 13, 8, 9,  4,  5,  11, 12, 7,  2,  14},
    {2,  12, 4, 1,  7,  10, 11, 6, 8, 5,  3, 15, 13, 0,  14, 9,  14, 11, 2,  12, 4,  7,
     13, 1,  5, 0,  15, 10, 3,  9, 8, 6,  4, 2,  1,  11, 10, 13, 7,  8,  15, 9,  12, 5,
     6,  3,  0, 14, 11, 8,  12, 7, 1, 14, 2, 13, 6,  15, 0,  9,  10, 4,  5,  3},
    {12, 1,  10, 15, 9,  2,  6, 8,  0, 13, 3,  4,  14, 7,  5, 11, 10, 15, 4, 2, 7, 12,
     9,  5,  6,  1,  13, 14, 0, 11, 3, 8,  9,  14, 15, 5,  2, 8,  12, 3,  7, 0, 4, 10,
     1,  13, 11, 6,  4,  3,  2, 12, 9, 5,  15, 10, 11, 14, 1, 7,  6,  0,  8, 13},
    {4, 11, 2,  14, 15, 0,  8,  13, 3, 12, 9,  7, 5,  10, 6,  1,  13, 0,  11, 7,  4, 9,
     1, 10, 14, 3,  5,  12, 2,  15, 8, 6,  1,  4, 11, 13, 12, 3,  7,  14, 10, 15, 6, 8,
     0, 5,  9,  2,  6,  11, 13, 8,  1, 4,  10, 7, 9,  5,  0,  15, 14, 2,  3,  12},
    {13, 2, 8,  4, 6, 15, 11, 1,  10, 9,  3, 14, 5,  0,  12, 7,  1,  15, 13, 8, 10, 3,
     7,  4, 12, 5, 6, 11, 0,  14, 9,  2,  7, 11, 4,  1,  9,  12, 14, 2,  0,  6, 10, 13,
     15, 3, 5,  8, 2, 1,  14, 7,  4,  10, 8, 13, 15, 12, 9,  0,  3,  5,  6,  11},
};

// The 4 weak and 12 semi-weak keys, with their parity bits as listed by NIST.
constexpr uint8_t kWeakKeys[16][8] = {
    {0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01},
    {0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE},
    {0xE0, 0xE0, 0xE0, 0xE0, 0xF1, 0xF1, 0xF1, 0xF1},
    {0x1F, 0x1F, 0x1F, 0x1F, 0x0E, 0x0E, 0x0E, 0x0E},
    {0x01, 0x1F, 0x01, 0x1F, 0x01, 0x0E, 0x01, 0x0E},
    {0x1F, 0x01, 0x1F, 0x01, 0x0E, 0x01, 0x0E, 0x01},
    {0x01, 0xE0, 0x01, 0xE0, 0x01, 0xF1, 0x01, 0xF1},
    {0xE0, 0x01, 0xE0, 0x01, 0xF1, 0x01, 0xF1, 0x01},
    {0x01, 0xFE, 0x01, 0xFE, 0x01, 0xFE, 0x01, 0xFE},
    {0xFE, 0x01, 0xFE, 0x01, 0xFE, 0x01, 0xFE, 0x01},
    {0x1F, 0xE0, 0x1F, 0xE0, 0x0E, 0xF1, 0x0E, 0xF1},
    {0xE0, 0x1F, 0xE0, 0x1F, 0xF1, 0x0E, 0xF1, 0x0E},
    {0x1F, 0xFE, 0x1F, 0xFE, 0x0E, 0xFE, 0x0E, 0xFE},
    {0xFE, 0x1F, 0xFE, 0x1F, 0xFE, 0x0E, 0xFE, 0x0E},
    {0xE0, 0xFE, 0xE0, 0xFE, 0xF1, 0xFE, 0xF1, 0xFE},
    {0xFE, 0xE0, 0xFE, 0xE0, 0xFE, 0xF1, 0xFE, 0xF1},
};

// out bit i (from the top of an n-bit result) = in bit table[i] (from the top of inBits).
constexpr uint64_t permute(uint64_t in, const uint8_t *table, int n, int inBits) {
  uint64_t out = 0;
  // The first table entry ends up in the highest result bit. With kIP the first pass reads
  // position 58 of 64, a right shift by 6.
  for (int i = 0; i < n; ++i) out = (out << 1) | ((in >> (inBits - table[i])) & 1);
  return out;
}

// S-boxes and P combined: SP[j][six bits] is P of box j's output in its place.
struct SpTables {
  uint32_t sp[8][64];
  uint8_t fp[64];
  constexpr SpTables() : sp(), fp() {
    for (int j = 0; j < 8; ++j) {
      for (int v = 0; v < 64; ++v) {
        // The two outer bits of the six choose the row and the four inner bits the column. For v =
        // 27 (011011) that is row 1, column 13, which holds 5 in the first box.
        int row = ((v >> 4) & 2) | (v & 1), col = (v >> 1) & 0xF;
        // Each box's four bits get their own place before the permutation, so the eight table
        // results never overlap and xoring them equals permuting the whole word.
        uint64_t s = uint64_t(kS[j][row * 16 + col]) << (28 - 4 * j);
        sp[j][v] = uint32_t(permute(s, kP, 32, 32));
      }
    }
    // Inverts kIP: its first entry is 58, so output bit 58 of the final permutation comes from bit
    // 1.
    for (int i = 0; i < 64; ++i) fp[kIP[i] - 1] = uint8_t(i + 1);
  }
};
constexpr SpTables kSp;

// A shift by 32 is undefined in C++, hence the separate case for 0.
inline uint32_t rotl32(uint32_t x, int n) { return n == 0 ? x : (x << n) | (x >> (32 - n)); }

inline uint32_t feistel(uint32_t r, const DesBlock &k) {
  uint32_t f = 0;
  // The rotation replaces the expansion table. Box j needs six neighbouring bits starting at
  // position 4j, wrapping round: for j = 0 a rotation by 31 puts bit 32 on top, followed by bits 1
  // to 5. Subkey pieces must stay below 64, or the index would leave the table.
  for (int j = 0; j < 8; ++j) f ^= kSp.sp[j][((rotl32(r, (4 * j + 31) % 32) >> 26) & 0x3F) ^ k[j]];
  return f;
}

// The 16 rounds on a block after the initial permutation; the halves come out exchanged.
uint64_t rounds(uint64_t x, const DesKS &ks, bool enc) {
  uint32_t l = uint32_t(x >> 32), r = uint32_t(x);
  for (int i = 0; i < 16; ++i) {
    uint32_t t = r;
    // The function's result is only xored into the other half, so running the same rounds with the
    // subkeys reversed undoes them. No inverse S-box is needed.
    r = l ^ feistel(r, ks.ks.mBlock[enc ? i : 15 - i]);
    l = t;
  }
  // The exchanged halves are what the final permutation expects, and also what another run of
  // rounds needs as its input in block3.
  return uint64_t(r) << 32 | l;
}

inline uint64_t ip(uint64_t x) { return permute(x, kIP, 64, 64); }
inline uint64_t fp(uint64_t x) { return permute(x, kSp.fp, 64, 64); }

inline uint64_t load64(const unsigned char *p) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
  return v;
}

inline void store64(unsigned char *p, uint64_t v) {
  for (int i = 7; i >= 0; --i, v >>= 8) p[i] = uint8_t(v);
}

// Words to the block as bytes: word 0 holds bytes 0-3 little-endian, word 1 bytes 4-7.
inline uint64_t fromWords(const uint32_t *d) {
  unsigned char b[8];
  // Shifting rather than copying makes the result independent of the host's byte order: word
  // 0x04030201 gives the bytes 1, 2, 3, 4.
  for (int i = 0; i < 4; ++i) {
    b[i] = uint8_t(d[0] >> (8 * i));
    b[4 + i] = uint8_t(d[1] >> (8 * i));
  }
  return load64(b);
}

inline void toWords(uint64_t v, uint32_t *d) {
  unsigned char b[8];
  store64(b, v);
  d[0] = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
  d[1] = uint32_t(b[4]) | uint32_t(b[5]) << 8 | uint32_t(b[6]) << 16 | uint32_t(b[7]) << 24;
}

uint64_t block1(uint64_t x, const DesKS &ks, bool enc) { return fp(rounds(ip(x), ks, enc)); }

// Encrypts with k1, decrypts with k2 and encrypts with k3; decryption runs the opposite steps from
// k3 back to k1. With three equal schedules two stages cancel and single DES remains.
uint64_t block3(uint64_t x, const DesKS &k1, const DesKS &k2, const DesKS &k3, bool enc) {
  // The initial and final permutations run once for all three stages, since between stages they
  // would cancel each other.
  x = ip(x);
  if (enc)
    x = rounds(rounds(rounds(x, k1, true), k2, false), k3, true);
  else
    x = rounds(rounds(rounds(x, k3, false), k2, true), k1, false);
  return fp(x);
}

// CBC shared by single and triple DES; cipher runs one block either way.
template <typename Cipher>
void cbc(const unsigned char *in, uint32_t len, bool enc, unsigned char *v, unsigned char *out,
         Cipher cipher) {
  uint64_t chain = load64(v);
  for (uint32_t off = 0; off < len; off += 8) {
    // Zero-fills a short last block: of 10 bytes, the second pass copies 2 and leaves 6 zeros, and
    // a full 8 bytes are written. The copy also lets in and out be the same buffer.
    unsigned char blk[8] = {};
    uint32_t n = len - off < 8 ? len - off : 8;
    memcpy(blk, in + off, n);
    uint64_t x = load64(blk);
    if (enc) {
      chain = cipher(x ^ chain);
      store64(out + off, chain);
    } else {
      store64(out + off, cipher(x) ^ chain);
      // x is the cipher block as read, kept apart from the store above, and it unmasks the next
      // block.
      chain = x;
    }
  }
  // Hands back the last cipher block, or the starting value when len is 0; the callers decide
  // whether it reaches the IV.
  store64(v, chain);
}

}  // namespace

// Gives each byte an odd number of set bits by changing only its lowest one: 0x00 becomes 0x01 and
// 0x03 becomes 0x02.
void secDESetParity(DesBlock *key) {
  for (int i = 0; i < 8; ++i) {
    unsigned char b = (*key)[i] & 0xFE;
    (*key)[i] = b | ((__builtin_popcount(b) & 1) ? 0 : 1);
  }
}

Boolean secDESCheckParity(const DesBlock *key) {
  for (int i = 0; i < 8; ++i)
    if ((__builtin_popcount((*key)[i]) & 1) == 0) return uFalse;
  return uTrue;
}

// Compares whole bytes, parity bits included, so the key should already have odd parity;
// secDESetKey tests for that first.
Boolean secDESIsWeakKey(const DesBlock *key) {
  for (const auto &w : kWeakKeys)
    if (memcmp(w, *key, 8) == 0) return uTrue;
  return uFalse;
}

// Returns 0 on success, -1 for bad parity and -2 for a listed weak or semi-weak key. Both refusals
// come before the schedule is written. With CheckParity other than uTrue, neither test runs.
int32_t secDESetKey(const unsigned char *key, DesKS *schedule, Boolean CheckParity) {
  const DesBlock *k = reinterpret_cast<const DesBlock *>(key);
  if (CheckParity == uTrue) {
    if (secDESCheckParity(k) != uTrue) return -1;
    if (secDESIsWeakKey(k) == uTrue) return -2;
  }
  uint64_t cd = permute(load64(key), kPC1, 56, 64);
  uint32_t c = uint32_t(cd >> 28) & 0x0FFFFFFF, d = uint32_t(cd) & 0x0FFFFFFF;
  for (int i = 0; i < 16; ++i) {
    // The rotations accumulate from round to round, within 28 bits: the mask drops the bit that
    // moves out at the top after it has re-entered at the bottom.
    for (int s = 0; s < kShifts[i]; ++s) {
      c = ((c << 1) | (c >> 27)) & 0x0FFFFFFF;
      d = ((d << 1) | (d >> 27)) & 0x0FFFFFFF;
    }
    uint64_t sub = permute(uint64_t(c) << 28 | d, kPC2, 48, 56);
    // Piece 0 is the top six bits of the 48 and piece 7 the lowest, matching the box order in
    // feistel.
    for (int j = 0; j < 8; ++j) schedule->ks.mBlock[i][j] = uint8_t((sub >> (42 - 6 * j)) & 0x3F);
  }
  return 0;
}

// Works in place on two words that hold the block in little-endian byte order; a non-zero enc
// encrypts.
void secDESBlock1(uint32_t *data, DesKS ks, int32_t enc) {
  toWords(block1(fromWords(data), ks, enc != 0), data);
}

// Runs the 16 rounds alone, without the initial and final permutations, so its result differs from
// secDESBlock1 for the same block unless the caller applies them.
void secDESBlock2(uint32_t *data, DesKS ks, int32_t enc) {
  toWords(rounds(fromWords(data), ks, enc != 0), data);
}

// The schedules go in the same order for both directions; block3 reverses their use when enc is 0.
void secDESBlock3(uint32_t *data, DesKS ks1, DesKS ks2, DesKS ks3, int32_t enc) {
  toWords(block3(fromWords(data), ks1, ks2, ks3, enc != 0), data);
}

unsigned char *secDES(const unsigned char *in, int32_t inLen, DesKS schedule, int32_t enc,
                      DesBlock *ivec, unsigned char *output, DesMode mode) {
  if (in == nullptr) {
    ULOG(APP, MIN, "Invalid NULL input for secDES");
    return nullptr;
  }
  if (inLen < 0) {
    ULOG(APP, MIN, "Invalid input inLen for secDES");
    return nullptr;
  }
  // A partial block cannot be deciphered: there is no cipher text for its missing bytes.
  if (enc == 0 && inLen % 8 != 0) {
    ULOG(APP, MIN, "Invalid input inLen(%d) for secDES decrypt, not a multiple of 8", inLen);
    return nullptr;
  }
  unsigned char *allocated = nullptr;
  if (output == nullptr) {
    // Rounds up to whole blocks, so 10 bytes give 16. Length 0 still allocates one byte, and the
    // call then succeeds with nothing written.
    size_t size = (size_t(inLen) + 7) / 8 * 8;
    allocated = static_cast<unsigned char *>(malloc(size > 0 ? size : 1));
    if (allocated == nullptr) return nullptr;
    output = allocated;
  }
  // The mode and IV are tested after the allocation, so each of these exits has to free it. A
  // buffer passed in by the caller is left alone, since allocated is then null.
  if (mode == DES_ECB || mode == DES_CFB || mode == DES_OFB) {
    ULOG(APP, MIN, "under construction for secDES");
    free(allocated);
    return nullptr;
  }
  if (mode != DES_CBC && mode != DES_CBC_NOT_UPDATE_IV) {
    ULOG(APP, MIN, "Invalid Mode input for secDES");
    free(allocated);
    return nullptr;
  }
  if (ivec == nullptr) {
    ULOG(APP, MIN, "Invalid NULL input ivec for secDES CBCmode");
    free(allocated);
    return nullptr;
  }
  unsigned char v[8];
  // Chaining runs on a copy, which is how DES_CBC_NOT_UPDATE_IV leaves the caller's IV as it was.
  memcpy(v, *ivec, 8);
  bool e = enc != 0;
  cbc(in, uint32_t(inLen), e, v, output,
      [&schedule, e](uint64_t x) { return block1(x, schedule, e); });
  if (mode == DES_CBC) memcpy(*ivec, v, 8);
  return output;
}

unsigned char *sec3DES(const unsigned char *in, int32_t inLen, DesKS ks1, DesKS ks2, DesKS ks3,
                       int32_t enc, DesBlock *ivec, unsigned char *output, DesMode mode) {
  if (in == nullptr) {
    ULOG(APP, MIN, "Invalid NULL input for sec3DES");
    return nullptr;
  }
  // Unlike secDES this also refuses a length of 0, so the allocation below is at least 8 bytes.
  if (inLen <= 0) {
    ULOG(APP, MIN, "Invalid input inLen for sec3DES");
    return nullptr;
  }
  if (enc == 0 && inLen % 8 != 0) {
    ULOG(APP, MIN, "Invalid input inLen(%d) for sec3DES decrypt, not a multiple of 8", inLen);
    return nullptr;
  }
  unsigned char *allocated = nullptr;
  if (output == nullptr) {
    allocated = static_cast<unsigned char *>(malloc((size_t(inLen) + 7) / 8 * 8));
    if (allocated == nullptr) return nullptr;
    output = allocated;
  }
  // Only the two EDE modes are accepted here; the plain CBC names belong to secDES.
  if (mode != DES_EDE_CBC && mode != DES_EDE_CBC_NOT_UPDATE_IV) {
    ULOG(APP, MIN, "Invalid input mode for sec3DES");
    free(allocated);
    return nullptr;
  }
  if (ivec == nullptr) {
    ULOG(APP, MIN, "Invalid input ivec for sec3DES");
    free(allocated);
    return nullptr;
  }
  unsigned char v[8];
  memcpy(v, *ivec, 8);
  bool e = enc != 0;
  cbc(in, uint32_t(inLen), e, v, output,
      [&ks1, &ks2, &ks3, e](uint64_t x) { return block3(x, ks1, ks2, ks3, e); });
  // Storing the last cipher block lets a long message be handled in several calls. Each piece but
  // the last must be a multiple of 8 bytes, or its zero fill becomes part of the message.
  if (mode == DES_EDE_CBC) memcpy(*ivec, v, 8);
  return output;
}

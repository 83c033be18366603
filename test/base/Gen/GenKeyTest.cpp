/*
 * Checks hash and digest functions against fixed answers, then the functions that reduce the hash
 * of a key to a bucket number. Digests are compared as hex text, hashes as integers. The bucket
 * tests build on the earlier ones: one genEvaHash row reappears as the raw value behind a bucket,
 * and MurmurHash64A is called again to predict another. A changed answer means that keys would
 * land in other buckets than before.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/Gen/GenKey.h"

namespace {

// Writes the high half of a byte first, so 0xa9 becomes "a9" as in the usual printed form of a
// digest.
std::string hex(const unsigned char *p, size_t n) {
  static const char d[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; i++) {
    s += d[p[i] >> 4];
    s += d[p[i] & 0xf];
  }
  return s;
}

const unsigned char *bytes(const char *s) { return reinterpret_cast<const unsigned char *>(s); }

// SMHasher's verification value: keys {}, {0}, {0,1} ... {0..254} hashed with seed 256 - len,
// the 256 results (little-endian) hashed with seed 0, first four bytes little-endian.
uint32_t smhasherVerification(uint64_t (*fn)(const void *, int32_t, uint32_t)) {
  unsigned char key[256];
  unsigned char hashes[256 * 8];
  // With length i only key[0] to key[i - 1] are hashed, so the byte set in one pass enters with
  // the next. The first pass hashes an empty key with seed 256.
  for (int i = 0; i < 256; i++) {
    key[i] = static_cast<unsigned char>(i);
    uint64_t h = fn(key, i, static_cast<uint32_t>(256 - i));
    // Shifting lays the result out low byte first on any host, so the final hash does not depend
    // on the byte order of the machine.
    for (int b = 0; b < 8; b++) hashes[i * 8 + b] = static_cast<unsigned char>(h >> (8 * b));
  }
  uint64_t f = fn(hashes, sizeof(hashes), 0);
  return static_cast<uint32_t>(f);
}

}  // namespace

TEST(GenKeyMurmur, SmhasherVerificationValues) {
  EXPECT_EQ(smhasherVerification(MurmurHash64A), 0x1F0D3804u);
  EXPECT_EQ(smhasherVerification(MurmurHash64B), 0xDD537C05u);
}

TEST(GenKeyDigest, Md5KnownAnswers) {
  struct {
    const char *msg, *md;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto &c : cases) {
    unsigned char md[16];
    EXPECT_EQ(genMD5(bytes(c.msg), static_cast<uint32_t>(strlen(c.msg)), md), md);
    EXPECT_EQ(hex(md, 16), c.md) << c.msg;
  }
}

TEST(GenKeyDigest, Sha1KnownAnswers) {
  // 1,000,000 bytes are exactly 15,625 blocks of 64, so the padding fills a block of its own after
  // a long run of chained blocks.
  std::string million(1000000, 'a');
  struct {
    std::string msg;
    const char *md;
  } cases[] = {
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {million, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
  };
  for (const auto &c : cases) {
    unsigned char md[20];
    EXPECT_EQ(genSHA1(bytes(c.msg.data()), static_cast<uint32_t>(c.msg.size()), md), md);
    EXPECT_EQ(hex(md, 20), c.md) << c.msg.size();
  }
}

TEST(GenKeyDigest, NullOutputUsesTheModuleBuffer) {
  unsigned char *a = genMD5(bytes("abc"), 3, nullptr);
  EXPECT_EQ(hex(a, 16), "900150983cd24fb0d6963f7d28e17f72");
  // The second call returns the same buffer and overwrites the first digest, so a caller that
  // passes null must copy the result before the next call. A null message is accepted with length
  // 0.
  EXPECT_EQ(genMD5(nullptr, 0, nullptr), a);
  EXPECT_EQ(hex(a, 16), "d41d8cd98f00b204e9800998ecf8427e");
  unsigned char *s = genSHA1(bytes("abc"), 3, nullptr);
  EXPECT_EQ(genSHA1(nullptr, 0, nullptr), s);
  EXPECT_EQ(hex(s, 20), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
}

TEST(GenKeyDigest, PaddingAroundTheBlockEdge) {
  // 55 bytes fit the bit count in one block, 56 need a second one, 64 is one block exactly.
  struct {
    size_t len;
    const char *md5, *sha1;
  } cases[] = {
      {55, "ef1772b6dff9a122358552954ad0df65", "c1c8bbdc22796e28c0e15163d20899b65621d65a"},
      {56, "3b0c8ac703f828b04c6c197006d17218", "c2db330f6083854c99d4b5bfb6e8f29f201be699"},
      {64, "014842d480b571495a4a0363793f7367", "0098ba824b5c16427bd7a1122a5a442a25ec644d"},
  };
  for (const auto &c : cases) {
    std::string msg(c.len, 'a');
    // 55 bytes, 1 marker byte and 8 count bytes make 64, while 56 would make 65. At 64 the padding
    // forms a whole second block. hex() copies the digest out before the buffer is used again.
    EXPECT_EQ(hex(genMD5(bytes(msg.data()), c.len, nullptr), 16), c.md5) << c.len;
    EXPECT_EQ(hex(genSHA1(bytes(msg.data()), c.len, nullptr), 20), c.sha1) << c.len;
  }
}

TEST(GenKeyEvaHash, Lookup2Values) {
  // The rows cover the ways a key falls into blocks of 12 bytes: a tail alone, 12 exactly, 21 as
  // one block with 9 left over, and 36 as three full blocks. The two rows with equal keys show
  // that the initial value alone changes the result, and the last row has bytes above 0x7f.
  struct {
    const char *key;
    uint32_t initial, hash;
  } cases[] = {
      {"", 0, 0xbd49d10d},
      {"", 0xffffffff, 0xbb742e94},
      {"abc", 0x12345678, 0x4648dcca},
      // exactly one block: one block mix, then the final mix with only the length added
      {"0123456789ab", 0, 0x92f31ad0},
      {"sip:alice@example.com", 0xffffffff, 0x98e8b612},
      {"0123456789abcdefghijklmnopqrstuvwxyz", 0x12345678, 0x8f06d095},
      {"\x80\xff\x01", 0, 0x8ce726a0},
  };
  for (const auto &c : cases)
    EXPECT_EQ(genEvaHash(bytes(c.key), static_cast<uint32_t>(strlen(c.key)), c.initial), c.hash)
        << c.key;
}

TEST(GenKeyFn, BucketsOfEachFunction) {
  EXPECT_EQ(genKeyFnLight("abc", 3, 257), 34u);
  const unsigned char b80[] = {0x80};
  EXPECT_EQ(genKeyFnLight(b80, 1, 7), 2u);
  EXPECT_EQ(genKeyFnLight("", 0, 7), 0u);
  EXPECT_EQ(genKeyFnDefaultOld("abc", 3, 257), 91u);
  EXPECT_EQ(genKeyFnDefaultOld("abc", 3, 7), 0u);
  // A bucket count of 0xFFFFFFFF leaves this hash unreduced, so the raw value shows: it is the
  // genEvaHash result for "abc" with initial value 0x12345678.
  EXPECT_EQ(genKeyFnDefBelow16Byte("abc", 3, 0xFFFFFFFF), 0x4648dccau);
  EXPECT_EQ(genKeyFnDefBelow16Byte("abc", 3, 257), 0x4648dccau % 257);
  // SHA-1 of "abc" begins a9 99 3e 36: read little-endian
  EXPECT_EQ(genKeyFnSHA1("abc", 3, 0xFFFFFFFF), 0x363e99a9u);
  EXPECT_EQ(genKeyFnSHA1("abc", 3, 1000), 0x363e99a9u % 1000);
}

TEST(GenKeyFn, Over16DividesOnlyTheLow32Bits) {
  const char *key = "sip:+15551234567@ims.example.net";
  uint32_t len = static_cast<uint32_t>(strlen(key));
  uint64_t h = MurmurHash64A(key, static_cast<int32_t>(len), 0x12345678);
  // pick bucket counts where reducing the whole 64-bit value would give another bucket
  int differing = 0;
  // The upper half must be dropped before dividing. For powers of two both ways agree, because the
  // upper half is a multiple of 2^32, so other counts are needed to tell them apart.
  for (uint32_t n = 3; n < 200; n++) {
    uint32_t want = static_cast<uint32_t>(h) % n;
    EXPECT_EQ(genKeyFnDefOver16Byte(key, len, n), want) << n;
    if (h % n != want) differing++;
  }
  // Guards the test itself: with no differing count the loop would pass for either way of
  // dividing.
  EXPECT_GT(differing, 0);
}

TEST(GenKeyFn, SameKeySameBucketEveryCall) {
  // A bucket must not depend on where the key lies in memory.
  char buf[64];
  const char *key = "0123456789abcdefXYZ";
  size_t len = strlen(key);
  memcpy(buf, key, len);
  // Offset 3 gives the key another alignment than the start of the buffer. Its 19 bytes make two
  // 8-byte words and a tail of 3, so whole words and single bytes are both read from there.
  memcpy(buf + 3, key, len);
  uint32_t a = genKeyFnDefOver16Byte(key, static_cast<uint32_t>(len), 1021);
  EXPECT_EQ(genKeyFnDefOver16Byte(buf + 3, static_cast<uint32_t>(len), 1021), a);
  EXPECT_EQ(genKeyFnDefBelow16Byte(buf + 3, static_cast<uint32_t>(len), 1021),
            genKeyFnDefBelow16Byte(key, static_cast<uint32_t>(len), 1021));
}

TEST(GenKeyMethodChoice, Values) {
  // Pins the numbers and the size, since an enumerator put in the middle would renumber those
  // behind it.
  EXPECT_EQ(genKeyMethodChoiceUnDetermined, 0);
  EXPECT_EQ(genKeyMethodChoiceLightKey, 1);
  EXPECT_EQ(genKeyMethodChoiceDefBelow16Byte, 2);
  EXPECT_EQ(genKeyMethodChoiceDefOver16Byte, 3);
  EXPECT_EQ(sizeof(GenKeyMethodChoice), 4u);
}

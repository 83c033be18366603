/*
 * Checks the AES block functions and the CBC buffer function secAES against published vectors,
 * then their handling of bad input. A key goes through secAESetKey to give the encryption
 * schedule, and secAESInvKey turns that schedule into the decryption form in place. Tests that
 * need both directions therefore encrypt first or keep a copy. In AES_CBC mode the IV is also an
 * output, so it is set again before each independent run.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "SecTestUtil.h"
#include "base/Sec/SecAES.h"

using sectest::fromHex;
using sectest::LogCapture;
using sectest::toHex;

namespace {

// Key, plain and cipher are hex text. The key must have as many bytes as keyLen calls for, since
// secAESetKey is given no separate byte count.
struct BlockVector {
  const char *name;
  AesKeyLength keyLen;
  const char *key;
  const char *plain;
  const char *cipher;
};

// FIPS-197 appendix B and C.1 to C.3.
const BlockVector kFips197[] = {
    {"B", AES_KEY128, "2b3f4c92420bce57e3989dce43c2c7c5", "323fd1244b63c45e9786469d152ab801",
     "3925841d02dc09fbdc118597196a0b32"},
    {"C.1", AES_KEY128, "009e604a6e419cd6a010ed980eea3d8a", "00112233445566778899aabbccddeeff",
     "69c4e0d86a7b0430d8cdb78070b4c55a"},
    {"C.2", AES_KEY192, "00409c63d0243109bd5b24f2db8e7218a2f4230f377e400e",
     "00112233445566778899aabbccddeeff", "dda97ca4864cdfe06eaf70a0ec0d7191"},
    {"C.3", AES_KEY256, "000819304d06603ce44daf5fc05ed62e689b1ee62bc7f7831c7e8cec6557a7c0",
     "00112233445566778899aabbccddeeff", "8ea2b7ca516745bfeafc49904b496089"},
};

// SP 800-38A F.2.1 / F.2.2, CBC-AES128.
const char kCbcKey[] = "2b3f4c92420bce57e3989dce43c2c7c5";
const char kCbcIv[] = "009e604a6e419cd6a010ed980eea3d8a";
const char kCbcPlain[] =
    "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710";
const char kCbcCipher[] =
    "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
    "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7";

// Returns the encryption form; decrypting needs secAESInvKey on it or on a copy. The check is an
// EXPECT because ASSERT macros cannot be used in a function that returns a value.
AESKeySchedule schedule(const char *keyHex, AesKeyLength len) {
  AESKeySchedule ks;
  auto key = fromHex(keyHex);
  EXPECT_EQ(secAESetKey(key.data(), &ks, len), uTrue);
  return ks;
}

// The hex text must give at least 16 bytes, as the copy length is fixed. The temporary from
// fromHex lives until memcpy has finished.
void setIv(AesBlock &iv, const char *hex) { memcpy(iv, fromHex(hex).data(), 16); }

}  // namespace

TEST(SecAES, Fips197BlocksBothWays) {
  for (const auto &v : kFips197) {
    AESKeySchedule ks = schedule(v.key, v.keyLen);
    // The enum values act as numbers here: 0, 1 and 2 for 128, 192 and 256 bits give 10, 12 and 14
    // rounds.
    EXPECT_EQ(ks.mRounds, 10u + 2u * v.keyLen) << v.name;
    auto plain = fromHex(v.plain);
    unsigned char out[16];
    ASSERT_EQ(secAESBlockEncrypt(plain.data(), ks, out), uTrue);
    EXPECT_EQ(toHex(out, 16), v.cipher) << v.name;
    // From here on ks can only decrypt, which is why the encryption comes first.
    ASSERT_EQ(secAESInvKey(&ks), uTrue);
    ASSERT_EQ(secAESBlockDecrypt(out, ks, out), uTrue);  // in place
    EXPECT_EQ(toHex(out, 16), v.plain) << v.name;
  }
}

TEST(SecAES, WrongScheduleFormRunsButGivesWrongData) {
  AESKeySchedule enc = schedule(kFips197[1].key, AES_KEY128);
  AESKeySchedule dec = enc;
  ASSERT_EQ(secAESInvKey(&dec), uTrue);
  // The conversion is not its own inverse: applying it twice does not bring back the encryption
  // schedule, so a caller who needs both forms must keep both.
  AESKeySchedule twice = dec;
  ASSERT_EQ(secAESInvKey(&twice), uTrue);
  EXPECT_NE(memcmp(&twice, &enc, sizeof(enc)), 0);

  auto c = fromHex(kFips197[1].cipher);
  unsigned char out[16];
  // The call still returns uTrue, because a schedule in the wrong form is not detected. Only the
  // output shows the mistake.
  ASSERT_EQ(secAESBlockDecrypt(c.data(), enc, out), uTrue);
  EXPECT_NE(toHex(out, 16), kFips197[1].plain);
}

TEST(SecAES, BlockOperationsRefuseBadScheduleOrNull) {
  AESKeySchedule ks = schedule(kFips197[1].key, AES_KEY128);
  unsigned char in[16] = {}, out[16];
  // The fill pattern shows at the end that the refused calls did not start writing to out.
  memset(out, 0x5A, sizeof(out));
  EXPECT_EQ(secAESBlockEncrypt(nullptr, ks, out), uFalse);
  EXPECT_EQ(secAESBlockDecrypt(in, ks, nullptr), uFalse);
  // AES has 10, 12 or 14 rounds, so 11 marks a schedule that no key length produces.
  ks.mRounds = 11;
  EXPECT_EQ(secAESBlockEncrypt(in, ks, out), uFalse);
  EXPECT_EQ(secAESBlockDecrypt(in, ks, out), uFalse);
  EXPECT_EQ(out[0], 0x5A);

  LogCapture log;
  unsigned char key[32] = {};
  EXPECT_EQ(secAESetKey(nullptr, &ks, AES_KEY128), uFalse);
  // 3 is the first value past the three key lengths.
  EXPECT_EQ(secAESetKey(key, &ks, static_cast<AesKeyLength>(3)), uFalse);
  EXPECT_EQ(secAESInvKey(nullptr), uFalse);
  EXPECT_TRUE(log.has("secAESetKey invalid input null"));
  EXPECT_TRUE(log.has("secAESetKey invalid Key Length"));
}

TEST(SecAES, CbcSp80038AWithIvWrittenBack) {
  AESKeySchedule enc = schedule(kCbcKey, AES_KEY128);
  AESKeySchedule dec = enc;
  secAESInvKey(&dec);
  auto plain = fromHex(kCbcPlain);
  auto cipher = fromHex(kCbcCipher);

  AesBlock iv;
  setIv(iv, kCbcIv);
  unsigned char out[64];
  ASSERT_EQ(secAES(plain.data(), 64, enc, 1, &iv, out, AES_CBC), out);
  EXPECT_EQ(toHex(out, 64), kCbcCipher);
  // After encryption the IV holds the last cipher block, bytes 48 to 63, ready for a following
  // call.
  EXPECT_EQ(toHex(iv, 16), toHex(cipher.data() + 48, 16));

  // Two calls over consecutive whole blocks equal one call, in both directions.
  setIv(iv, kCbcIv);
  ASSERT_NE(secAES(plain.data(), 16, enc, 1, &iv, out, AES_CBC), nullptr);
  // This call continues the chain only because the one before left cipher block 0 in iv. Setting
  // the IV again here would change every block from the second on.
  ASSERT_NE(secAES(plain.data() + 16, 48, enc, 1, &iv, out + 16, AES_CBC), nullptr);
  EXPECT_EQ(toHex(out, 64), kCbcCipher);

  setIv(iv, kCbcIv);
  ASSERT_NE(secAES(cipher.data(), 32, dec, 0, &iv, out, AES_CBC), nullptr);
  ASSERT_NE(secAES(cipher.data() + 32, 32, dec, 0, &iv, out + 32, AES_CBC), nullptr);
  EXPECT_EQ(toHex(out, 64), kCbcPlain);
  // Decryption also leaves the last cipher block in the IV, taken from its input and not from the
  // plain text it wrote.
  EXPECT_EQ(toHex(iv, 16), toHex(cipher.data() + 48, 16));

  // In place, and with the IV left alone.
  std::vector<unsigned char> buf = cipher;
  setIv(iv, kCbcIv);
  // Each plain block is XORed with the cipher block before it, which in-place work overwrites, so
  // the result is right only if that block is saved first.
  ASSERT_EQ(secAES(buf.data(), 64, dec, 0, &iv, buf.data(), AES_CBC_NOT_UPDATE_IV), buf.data());
  EXPECT_EQ(toHex(buf), kCbcPlain);
  EXPECT_EQ(toHex(iv, 16), kCbcIv);
}

TEST(SecAES, PartialLastBlockIsZeroFilledIntoAllocatedOutput) {
  AESKeySchedule enc = schedule(kCbcKey, AES_KEY128);
  auto plain = fromHex(kCbcPlain);
  AesBlock iv;
  setIv(iv, kCbcIv);
  // 20 bytes round up to two blocks, 32 bytes. With a null output secAES allocates the buffer, and
  // the caller must free it.
  unsigned char *out = secAES(plain.data(), 20, enc, 1, &iv, nullptr, AES_CBC_NOT_UPDATE_IV);
  ASSERT_NE(out, nullptr);
  // First block as published; the second is E((4 bytes, 12 zeros) XOR first cipher block).
  auto cipher = fromHex(kCbcCipher);
  EXPECT_EQ(toHex(out, 16), toHex(cipher.data(), 16));
  unsigned char last[16] = {};
  memcpy(last, plain.data() + 16, 4);
  for (int i = 0; i < 16; ++i) last[i] ^= cipher[i];
  unsigned char expect[16];
  secAESBlockEncrypt(last, enc, expect);
  EXPECT_EQ(toHex(out + 16, 16), toHex(expect, 16));
  free(out);  // 32 bytes were allocated: ASan would flag the read above otherwise

  // Nothing to cipher: the given buffer comes back untouched and the IV is written unchanged.
  unsigned char given[16];
  memset(given, 0x33, sizeof(given));
  // Length 0 counts as success, so the result is the buffer and not nullptr. The IV still has its
  // starting value because the call above used AES_CBC_NOT_UPDATE_IV.
  ASSERT_EQ(secAES(plain.data(), 0, enc, 1, &iv, given, AES_CBC), given);
  EXPECT_EQ(given[0], 0x33);
  EXPECT_EQ(toHex(iv, 16), kCbcIv);
}

TEST(SecAES, BufferRefusalsLeaveIvAlone) {
  AESKeySchedule ks = schedule(kCbcKey, AES_KEY128);
  unsigned char in[32] = {}, out[32];
  AesBlock iv;
  setIv(iv, kCbcIv);
  // The mode is held as a plain integer so that values outside the enum, 2 and 7, can be listed;
  // it is cast at the call. The last field is a part of the expected log line.
  struct Case {
    const char *name;
    const unsigned char *in;
    int32_t len;
    int32_t enc;
    AesBlock *iv;
    unsigned char *out;
    int32_t mode;
    const char *line;
  };
  AESKeySchedule bad = ks;
  bad.mRounds = 0;
  // A length of 20 is refused for decryption only, as encryption fills the last block with zeros.
  // The unknown modes are tried with a given and with an allocated buffer, and both must end in
  // nullptr.
  const Case cases[] = {
      {"null input", nullptr, 16, 1, &iv, out, AES_CBC, "Invalid NULL input for secAES"},
      {"negative length", in, -1, 1, &iv, out, AES_CBC, "Invalid input inLen for secAES"},
      {"partial decrypt", in, 20, 0, &iv, out, AES_CBC, "for secAES decrypt, not a multiple"},
      {"unknown mode, own buffer", in, 16, 1, &iv, out, 2, "Invalid Mode input for secAES"},
      {"unknown mode, allocated", in, 16, 1, &iv, nullptr, 7, "Invalid Mode input for secAES"},
      {"null iv, allocated", in, 16, 1, nullptr, nullptr, AES_CBC,
       "Invalid NULL input ivec for secAES CBCmode"},
  };
  for (const auto &c : cases) {
    // A fresh capture for each case keeps an earlier message from satisfying the check.
    LogCapture log;
    EXPECT_EQ(secAES(c.in, c.len, ks, c.enc, c.iv, c.out, static_cast<AesMode>(c.mode)), nullptr)
        << c.name;
    EXPECT_TRUE(log.has(c.line)) << c.name << ": " << log.text();
    EXPECT_EQ(toHex(iv, 16), kCbcIv) << c.name;
  }
  LogCapture log;
  EXPECT_EQ(secAES(in, 16, bad, 1, &iv, out, AES_CBC), nullptr);
  EXPECT_TRUE(log.has("for secAES"));
}

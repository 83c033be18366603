// Digest nonces pinned on a fixed clock, their keys read back, and the nonces a UE could send
// back altered: not Base64, too long, a key length past the data.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/Bk/BkClock.h"
#include "sip/SipCom/SipUtil.h"

namespace {

// 2026-12-15 00:00:00 UTC.
constexpr time_t kNow = 1797292800;

// Fills in a whole second with no microseconds, so that the time bytes of a nonce can be written
// out by hand.
int fixedTod(timeval *tv) {
  tv->tv_sec = kNow;
  tv->tv_usec = 0;
  return 0;
}

// Puts the fixed clock in place for each test and takes it out afterwards, so tests that run later
// do not see the frozen time. The source is static, so its address stays valid after SetUp
// returns.
class SipUtilNonceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static const BkClockSource src = {fixedTod, nullptr};
    bkClockSetSource(&src);
  }
  void TearDown() override { bkClockSetSource(nullptr); }
};

const unsigned char kKey16[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                  0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};

TEST(SipUtilHexTest, HashToHexAndBack) {
  const unsigned char two[] = {0x0A, 0xFF};
  char hex[8];
  sipUtilHash2Hex(two, 2, hex);
  EXPECT_STREQ(hex, "0aff");
  // The buffer still holds "0aff" here, so the empty result shows that the terminator is written
  // even for zero bytes.
  sipUtilHash2Hex(two, 0, hex);
  EXPECT_STREQ(hex, "");
  unsigned char back[200];
  uint16_t n = 0;
  sipUtilHex2Hash("0aFF7c", back, &n);
  ASSERT_EQ(n, 3u);
  EXPECT_EQ(back[0], 0x0A);
  EXPECT_EQ(back[1], 0xFF);
  EXPECT_EQ(back[2], 0x7C);
  // 300 bytes: positions past 255 are counted correctly.
  unsigned char big[300];
  for (int i = 0; i < 300; ++i) big[i] = static_cast<unsigned char>(i);
  std::string text(601, 'x');
  sipUtilHash2Hex(big, 300, &text[0]);
  // Byte 255 starts at character 2 * 255 = 510 and gives "ff"; bytes 256 and 257 hold 0 and 1 and
  // give "0001". The text needs 601 characters, two per byte and the terminator.
  EXPECT_EQ(text.substr(510, 6), "ff0001");
  EXPECT_EQ(text[600], '\0');
}

TEST_F(SipUtilNonceTest, Nonce2617MatchesItsVectorAndGivesItsKeyBack) {
  char buff[37];
  // 4 time bytes, 4 zeros, 2 for the key length, 16 of key and 1 last byte make 27 bytes, hence 36
  // characters and a terminator: 36 is one too few. The time, 0x6b208300, stands lowest byte
  // first.
  EXPECT_EQ(sipUtilMake2617NonceExt(kKey16, 16, 1, buff, 36), sipRtn_ResourceLimit);
  ASSERT_EQ(sipUtilMake2617NonceExt(kKey16, 16, 1, buff, 37), sipRtn_OK);
  // 00 83 20 6b 00 00 00 00 | 10 00 | key | 01
  EXPECT_STREQ(buff, "AIMgawAAAAAQAAARIjNEVWZ3iJmqu8zd7v8B");
  unsigned char key[128];
  uint16_t len = 0;
  ASSERT_EQ(sipUtilGetKeyValFrom2617Nonce(buff, key, sizeof(key), &len), sipRtn_OK);
  ASSERT_EQ(len, 16u);
  EXPECT_EQ(memcmp(key, kKey16, 16), 0);
  // The room is checked against the key length found in the nonce, so 15 bytes do not get a cut
  // key.
  EXPECT_EQ(sipUtilGetKeyValFrom2617Nonce(buff, key, 15, &len), sipRtn_ResourceLimit);
  // Without a key: 11 bytes, key length 0.
  ASSERT_EQ(sipUtilMake2617NonceExt(nullptr, 0, 0, buff, sizeof(buff)), sipRtn_OK);
  EXPECT_STREQ(buff, "AIMgawAAAAAAAAA=");
  ASSERT_EQ(sipUtilGetKeyValFrom2617Nonce(buff, key, sizeof(key), &len), sipRtn_OK);
  EXPECT_EQ(len, 0u);
  // Keys that the static buffers cannot take.
  static unsigned char big[371];
  char out[600];
  EXPECT_EQ(sipUtilMake2617NonceExt(big, 371, 0, out, sizeof(out)), sipRtn_ResourceLimit);
  EXPECT_EQ(sipUtilMake2617NonceExt(big, 370, 0, out, sizeof(out)), sipRtn_OK);
  EXPECT_EQ(strlen(out), 508u);
  ASSERT_EQ(sipUtilGetKeyValFrom2617Nonce(out, big, 370, &len), sipRtn_OK);
  EXPECT_EQ(len, 370u);
}

TEST_F(SipUtilNonceTest, Nonce3310IsRandAndAutnAlone) {
  unsigned char info[32];
  for (int i = 0; i < 32; ++i) info[i] = static_cast<unsigned char>(i);
  char buff[64];
  // 32 bytes encode to 44 characters, 45 with the terminator, but the builder asks for one more,
  // so 45 is refused.
  EXPECT_EQ(sipUtilMake3310NonceExt(kKey16, 8, info, 32, 1, buff, 45), sipRtn_InternalErr);
  ASSERT_EQ(sipUtilMake3310NonceExt(kKey16, 8, info, 32, 1, buff, 46), sipRtn_OK);
  EXPECT_STREQ(buff, "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=");
  unsigned char key[128];
  // Preset to a value the call must overwrite. The key and count given to the builder are not in
  // the nonce, so nothing follows the 32 bytes and the reader reports an empty key.
  uint16_t len = 99;
  ASSERT_EQ(sipUtilGetKeyValFrom3310Nonce(buff, 32, key, sizeof(key), &len), sipRtn_OK);
  EXPECT_EQ(len, 0u);
  // The reader's own layout: authInfo, key length, key.
  EXPECT_EQ(sipUtilGetKeyValFrom3310Nonce("AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8CAKu8", 32,
                                          key, sizeof(key), &len),
            sipRtn_OK);
  ASSERT_EQ(len, 2u);
  EXPECT_EQ(key[0], 0xAB);
  EXPECT_EQ(key[1], 0xBC);
  // The builder with key and count: authInfo, 8-byte key, count.
  const unsigned char two[] = {0x01, 0x02};
  // The key goes in low byte first, so the nonce decodes to 01 02, then 01 to 08, then the count
  // 09: 11 bytes in 16 characters.
  ASSERT_EQ(sipUtilMake3310Nonce(0x0807060504030201ULL, two, 2, 9, buff, sizeof(buff)), sipRtn_OK);
  EXPECT_STREQ(buff, "AQIBAgMEBQYHCAk=");
  static unsigned char big[181];
  EXPECT_EQ(sipUtilMake3310Nonce(1, big, 181, 0, buff, sizeof(buff)), sipRtn_ResourceLimit);
  char out[300];
  EXPECT_EQ(sipUtilMake3310Nonce(1, big, 180, 0, out, sizeof(out)), sipRtn_OK);
}

TEST_F(SipUtilNonceTest, BadNoncesAndArgumentsAreRefused) {
  unsigned char key[128];
  uint16_t len = 0;
  std::string tooLong(688, 'A');
  std::string over(684, 'A');                            // 513 bytes
  std::string longest = std::string(680, 'A') + "AAA=";  // 512 bytes
  // Text that does not decode gives InternalErr; text that decodes to more than 512 bytes or to a
  // layout that does not hold together gives InvalidMsg. In both key length rows the two bytes at
  // offset 8 claim far more than the 12 bytes present.
  struct Row {
    std::string nonce;
    SipRtn r2617;
    SipRtn r3310;
  } rows[] = {
      {"not base64!", sipRtn_InternalErr, sipRtn_InternalErr},
      {"gIMyawA", sipRtn_InternalErr, sipRtn_InternalErr},  // not a multiple of 4
      {tooLong, sipRtn_InvalidMsg, sipRtn_InvalidMsg},
      {over, sipRtn_InvalidMsg, sipRtn_InvalidMsg},
      // 512 zero bytes: no key in either; the 3310 reader finds key length 0.
      {longest, sipRtn_OK, sipRtn_OK},
      // Key length 0x1000 with 1 key byte.
      {"AIMgawAAAAAAEAEB", sipRtn_InvalidMsg, sipRtn_InvalidMsg},
      // Key length 0xFFFF.
      {"AIMgawAAAAD//wEB", sipRtn_InvalidMsg, sipRtn_InvalidMsg},
      // 10 bytes: too short for a 2617 nonce and shorter than 32 bytes of authInfo.
      {"AIMgawAAAAAAAA==", sipRtn_InvalidMsg, sipRtn_InvalidMsg},
      {"", sipRtn_InternalErr, sipRtn_InternalErr},
  };
  for (const Row &r : rows) {
    EXPECT_EQ(sipUtilGetKeyValFrom2617Nonce(r.nonce.c_str(), key, sizeof(key), &len), r.r2617)
        << r.nonce;
    // The long nonces are read with 500 bytes of authInfo, which leaves the 512-byte one 12 bytes,
    // enough for a key length of 0. The others use 32, more than the short rows decode to.
    EXPECT_EQ(sipUtilGetKeyValFrom3310Nonce(r.nonce.c_str(), r.nonce.size() > 600 ? 500 : 32, key,
                                            sizeof(key), &len),
              r.r3310)
        << r.nonce;
  }
  // 32 bytes of authInfo then one byte: a key length cut off.
  EXPECT_EQ(sipUtilGetKeyValFrom3310Nonce("AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8C", 32, key,
                                          sizeof(key), &len),
            sipRtn_InvalidMsg);
  char buff[64];
  EXPECT_EQ(sipUtilGetKeyValFrom2617Nonce(nullptr, key, 1, &len), sipRtn_BadArg);
  EXPECT_EQ(sipUtilGetKeyValFrom2617Nonce("AAAA", key, 0, &len), sipRtn_BadArg);
  EXPECT_EQ(sipUtilGetKeyValFrom2617Nonce("AAAA", key, 1, nullptr), sipRtn_BadArg);
  EXPECT_EQ(sipUtilGetKeyValFrom3310Nonce("AAAA", 0, key, 1, &len), sipRtn_BadArg);
  EXPECT_EQ(sipUtilMake2617NonceExt(kKey16, 16, 0, nullptr, 10), sipRtn_BadArg);
  EXPECT_EQ(sipUtilMake3310NonceExt(kKey16, 16, nullptr, 32, 0, buff, 64), sipRtn_BadArg);
  EXPECT_EQ(sipUtilMake3310Nonce(1, kKey16, 0, 0, buff, 64), sipRtn_BadArg);
  // This nonce is 32 lowercase hex digits, not Base64, so it needs 33 bytes. Only its form is
  // checked, not its value.
  EXPECT_EQ(sipUtilMake2617Nonce(1, 0, buff, 32), sipRtn_ResourceLimit);
  ASSERT_EQ(sipUtilMake2617Nonce(1, 0, buff, 33), sipRtn_OK);
  EXPECT_EQ(strlen(buff), 32u);
  EXPECT_EQ(std::string(buff).find_first_not_of("0123456789abcdef"), std::string::npos);
}

}  // namespace

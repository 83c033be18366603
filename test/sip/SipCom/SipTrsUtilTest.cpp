// The transaction layer's helpers: the magic-cookie test, the base64url encoder with pad "x",
// the branch ids and the default reason phrases.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "SipDftPhrases.h"
#include "sip/SipCom/SipApi.h"
#include "sip/SipCom/SipEntity.h"
#include "sip/SipCom/SipUtil.h"
#include "support/FakeClock.h"
#include "support/sip/SipTestStack.h"

namespace {

TEST(SipTrsUtilTest, MagicCookieIsExactAndCaseSensitive) {
  const struct {
    const char *mBranch;
    unsigned mLen;
    Boolean mExpect;
  } cases[] = {
      {"z9hG4bK", 7, uTrue},
      {"z9hG4bK776asdhds", 16, uTrue},
      {"z9hG4bk776", 10, uFalse},
      {"Z9HG4BK776", 10, uFalse},
      {"z9hG4b", 6, uFalse},
      {"z9hG4bK", 6, uFalse},
      {"", 0, uFalse},
      {"1234567", 7, uFalse},
  };
  // The length argument sets what is read, not the terminator: "z9hG4bK" with length 6 is refused
  // although the seventh character is there. "1234567" has the right length but the wrong text.
  for (const auto &c : cases)
    EXPECT_EQ(sipTrsUtilIsExistMC(c.mBranch, c.mLen), c.mExpect) << c.mBranch;
  EXPECT_EQ(sipTrsUtilIsExistMC(nullptr, 7), uFalse);
}

// Each room is the smallest the encoder accepts, (len / 3 + 1) * 4. An input that fills its last
// group therefore needs four characters more than it writes: "abc" gives 4 but asks for 8, "Man
// is" gives 8 but asks for 12.
TEST(SipTrsUtilTest, Base64UrlWithPadXAndItsRoom) {
  const struct {
    std::string mIn;
    const char *mOut;
    unsigned mRoom;
  } cases[] = {
      {"abc", "YWJj", 8}, {"\xff", "_wxx", 4},        {"\xfb\xff", "-_8x", 4},
      {"", "", 4},        {"Man is", "TWFuIGlz", 12},
  };
  for (const auto &c : cases) {
    char out[32];
    // The fill makes the character after the output recognizable; without it a stray terminator
    // could not be told from what the stack held before.
    memset(out, '#', sizeof(out));
    const auto *in = reinterpret_cast<const unsigned char *>(c.mIn.data());
    unsigned len = static_cast<unsigned>(c.mIn.size());
    EXPECT_EQ(sipTrsUtilBase64Encode(in, len, out, c.mRoom - 1), uFalse) << c.mIn;
    ASSERT_EQ(sipTrsUtilBase64Encode(in, len, out, c.mRoom), uTrue) << c.mIn;
    size_t n = strlen(c.mOut);
    EXPECT_EQ(std::string(out, n), c.mOut);
    EXPECT_EQ(out[n], '#') << "no terminator is written";
  }
  char out[8];
  EXPECT_EQ(sipTrsUtilBase64Encode(nullptr, 1, out, 8), uFalse);
  EXPECT_EQ(sipTrsUtilBase64Encode(reinterpret_cast<const unsigned char *>("a"), 1, nullptr, 8),
            uFalse);
}

// Back from the id's alphabet to the 16-byte record.
std::string decodeId(const char *id, size_t len) {
  // The position in the table is the 6-bit value, so '-' is 62 and '_' is 63. The pad 'x' is also
  // an ordinary letter here, so decoding does not stop at it: callers pass 22, the length without
  // the pad, not 24.
  static const char kTbl[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  for (size_t i = 0; i < len; i++) {
    const char *p = strchr(kTbl, id[i]);
    if (p == nullptr) break;
    acc = (acc << 6) | static_cast<uint32_t>(p - kTbl);
    bits += 6;
    // At most 12 bits are pending at once, so what the 32-bit shift pushes out has already been
    // emitted. 22 characters carry 132 bits: 16 whole bytes, and the last 4 bits are dropped.
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  return out;
}

// Reads n bytes, at most 4, from offset at, the lowest byte first: DE BC 0A 00 gives 0x0ABCDE. The
// cast to unsigned char keeps a byte of 0x80 or more from being sign-extended over the higher
// bits. The caller keeps at + n within the record.
uint32_t le(const std::string &rec, size_t at, size_t n) {
  uint32_t v = 0;
  for (size_t i = 0; i < n; i++)
    v |= static_cast<uint32_t>(static_cast<unsigned char>(rec[at + i])) << (8 * i);
  return v;
}

TEST(SipTrsUtilTest, IdRecordIsLittleEndianTimeSequenceAndCounter) {
  qtest::FakeClock clock({0x12345678, 0x0ABCDE});
  uint16_t seq = 41;
  timeval saved = {0, 0};
  char id[32];
  memset(id, '#', sizeof(id));
  unsigned used = 0;
  ASSERT_EQ(sipTrsUtilGenerateGID(&seq, &saved, id, sizeof(id), &used), sipRtn_OK);
  // 16 bytes encode to 24 characters, the last two being pad. When the caller takes the length,
  // the id ends at 22 and is terminated there.
  EXPECT_EQ(used, 22u);
  EXPECT_EQ(strlen(id), 22u);
  EXPECT_EQ(seq, 42);
  EXPECT_EQ(saved.tv_sec, 0x12345678);
  EXPECT_EQ(saved.tv_usec, 0x0ABCDE);
  for (size_t i = 0; i < 22; i++)
    EXPECT_NE(strchr("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_", id[i]),
              nullptr);
  std::string rec = decodeId(id, 22);
  ASSERT_EQ(rec.size(), 16u);
  // The layout by offset: microseconds at 0, the upper 16 bits of the seconds at 4, their low 12
  // bits shifted left by 4 at 6 (0x678 becomes 0x6780), the sequence shifted left by 3 at 8 (42
  // becomes 336), the counter at 10 and two zero bytes at 14.
  EXPECT_EQ(le(rec, 0, 4), 0x0ABCDEu);
  EXPECT_EQ(le(rec, 4, 2), 0x1234u);
  EXPECT_EQ(le(rec, 6, 2), 0x678u << 4);
  EXPECT_EQ(le(rec, 8, 2), 42u << 3);
  EXPECT_EQ(le(rec, 14, 2), 0u);
  // The counter's start is not pinned, only read here; the later checks count from it, one step
  // for each call that gets as far as moving it.
  uint32_t counter = le(rec, 10, 4);

  // The same microsecond again: sequence and counter tell the ids apart.
  char id2[32];
  ASSERT_EQ(sipTrsUtilGenerateGID(&seq, &saved, id2, sizeof(id2), &used), sipRtn_OK);
  EXPECT_STRNE(id, id2);
  std::string rec2 = decodeId(id2, 22);
  EXPECT_EQ(le(rec2, 0, 4), 0x0ABCDEu);
  EXPECT_EQ(le(rec2, 8, 2), 43u << 3);
  EXPECT_EQ(le(rec2, 10, 4), counter + 1);

  // Without a length out the 24 characters stay unterminated.
  memset(id, '#', sizeof(id));
  ASSERT_EQ(sipTrsUtilGenerateGID(&seq, &saved, id, 24, nullptr), sipRtn_OK);
  EXPECT_EQ(std::string(id + 22, 2), "xx");
  EXPECT_EQ(id[24], '#');
  EXPECT_EQ(le(decodeId(id, 22), 10, 4), counter + 2);

  // 23 bytes fail with 19 after sequence and counter have moved.
  EXPECT_EQ(sipTrsUtilGenerateGID(&seq, &saved, id, 23, &used), sipRtn_InternalErr);
  // The sequence stood at 44 after the third id, so the refused call used up 45. The next id then
  // carries counter + 4, since counter + 3 went with the refusal.
  EXPECT_EQ(seq, 45);
  // 24 bytes are enough with a length out too, because the terminator replaces the first pad
  // character instead of following the second.
  ASSERT_EQ(sipTrsUtilGenerateGID(&seq, &saved, id, 24, &used), sipRtn_OK);
  EXPECT_EQ(le(decodeId(id, 22), 10, 4), counter + 4);
  EXPECT_EQ(sipTrsUtilGenerateGID(&seq, &saved, id, 9, &used), sipRtn_BadArg);
  EXPECT_EQ(sipTrsUtilGenerateGID(&seq, &saved, nullptr, 24, &used), sipRtn_BadArg);
}

// The record keeps the sequence shifted left by 3 in 16 bits, so 8192 becomes 65536 and reads as
// 0. The steps 8191 to 8192 and 8192 to 0 thus both leave 0 in the record. A start beyond the
// range, 65535, also goes to 0.
TEST(SipTrsUtilTest, ClockSequenceRunsToEightThousandOneHundredNinetyTwoThenZero) {
  qtest::FakeClock clock;
  timeval saved = {0, 0};
  char id[24];
  unsigned used = 0;
  const struct {
    uint16_t mFrom, mTo, mInRecord;
  } cases[] = {{8191, 8192, 0}, {8192, 0, 0}, {0, 1, 1}, {65535, 0, 0}};
  for (const auto &c : cases) {
    uint16_t seq = c.mFrom;
    ASSERT_EQ(sipTrsUtilGenerateGID(&seq, &saved, id, sizeof(id), &used), sipRtn_OK);
    EXPECT_EQ(seq, c.mTo) << c.mFrom;
    EXPECT_EQ(le(decodeId(id, 22), 8, 2), static_cast<uint32_t>(c.mInRecord) << 3) << c.mFrom;
  }
}

TEST(SipTrsUtilTest, DefaultPhrasesOfAllFiftyTwoCodesAndNoneElsewhere) {
  siptest::SipTestStack stack;
  ASSERT_TRUE(stack.ok());
  SipEntity *e = stack.entity();
  static_assert(sizeof(sipcomtest::kDftPhrases) / sizeof(sipcomtest::kDftPhrases[0]) == 52,
                "52 phrases");
  unsigned found = 0;
  // Walks the whole range instead of the table, so a phrase returned for a code the table lacks
  // fails as well as a missing one.
  for (unsigned code = 100; code <= 699; code++) {
    char buf[65];
    SipRtn rc = sipTrsUtilSetDftReason(e, static_cast<unsigned short>(code), buf, sizeof(buf));
    const char *want = nullptr;
    for (const auto &p : sipcomtest::kDftPhrases)
      if (p.mCode == code) want = p.mPhrase;
    if (want == nullptr) {
      EXPECT_EQ(rc, sipRtn_NotExist) << code;
      continue;
    }
    ASSERT_EQ(rc, sipRtn_OK) << code;
    EXPECT_STREQ(buf, want);
    found++;
  }
  // With the size fixed at 52 above, this also guards the table itself: a code listed twice or
  // lying outside 100 to 699 would leave the count short.
  EXPECT_EQ(found, 52u);
}

TEST(SipTrsUtilTest, DefaultPhraseRefusals) {
  siptest::SipTestStack stack;
  ASSERT_TRUE(stack.ok());
  SipEntity *e = stack.entity();
  char buf[65];
  EXPECT_EQ(sipTrsUtilSetDftReason(e, 700, buf, sizeof(buf)), sipRtn_InvalParam);
  EXPECT_EQ(sipTrsUtilSetDftReason(e, 99, buf, sizeof(buf)), sipRtn_InvalParam);
  // Must run before a phrase is set for 499 below, which makes the same code succeed.
  EXPECT_EQ(sipTrsUtilSetDftReason(e, 499, buf, sizeof(buf)), sipRtn_NotExist);
  // The least room is fixed and does not follow the phrase: "OK" needs 3 bytes, yet 63 are refused
  // and 64 accepted.
  EXPECT_EQ(sipTrsUtilSetDftReason(e, 200, buf, 63), sipRtn_BadArg);
  EXPECT_EQ(sipTrsUtilSetDftReason(e, 0, buf, sizeof(buf)), sipRtn_BadArg);
  EXPECT_EQ(sipTrsUtilSetDftReason(nullptr, 200, buf, sizeof(buf)), sipRtn_BadArg);
  EXPECT_EQ(sipTrsUtilSetDftReason(e, 200, nullptr, sizeof(buf)), sipRtn_BadArg);
  EXPECT_EQ(sipTrsUtilSetDftReason(e, 200, buf, 0), sipRtn_BadArg);
  ASSERT_EQ(sipTrsUtilSetDftReason(e, 200, buf, 64), sipRtn_OK);
  EXPECT_STREQ(buf, "OK");

  // A phrase of the full 64 characters goes only into 65 bytes, never cut.
  std::string longest(64, 'p');
  ASSERT_EQ(sipSetDftRspReason(e, 499, longest.c_str()), sipRtn_OK);
  char small[64];
  memset(small, '#', sizeof(small));
  EXPECT_EQ(sipTrsUtilSetDftReason(e, 499, small, sizeof(small)), sipRtn_BadArg);
  EXPECT_EQ(small[0], '#');
  ASSERT_EQ(sipTrsUtilSetDftReason(e, 499, buf, sizeof(buf)), sipRtn_OK);
  EXPECT_EQ(std::string(buf), longest);
}

}  // namespace

/*
 * Pins down the exact results of the Gen helpers: error text, prime search, hex dump, key
 * functions, comparison and the two string element types. Most checks sit at a limit, such as a
 * full buffer, a zero length, a null pointer or the top of the 32-bit range. Callers depend on
 * these values, so a changed number here means changed behaviour for them.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/Gen/GenUtil.h"

TEST(GenErrorData, LongTextIsCutAtTheBuffer) {
  std::string longText(3000, 'x');
  genErrorSet("%s", longText.c_str());
  EXPECT_EQ(strlen(errorData.string), sizeof(errorData.string) - 1);
}

TEST(GenUtilGetPrimNum, SmallestPrimeNotBelow) {
  // A prime comes back as itself (127) and other inputs move up to the next one (128 gives 131).
  // The result is not prime in every case: 4294967295 is divisible by 3 and still comes back.
  struct {
    uint32_t in, out;
  } cases[] = {{0, 2},
               {1, 2},
               {2, 2},
               {3, 3},
               {4, 5},
               {127, 127},
               {128, 131},
               {256, 257},
               {1000, 1009},
               {65536, 65537},
               {4294967295u, 4294967295u},
               // the search would pass 32 bits: the input comes back, prime or not
               {4194967296u, 4194967296u}};
  for (const auto &c : cases) EXPECT_EQ(genUtilGetPrimNum(c.in), c.out) << c.in;
}

static std::vector<unsigned char> seq(size_t n) {
  std::vector<unsigned char> v(n);
  // An empty vector may return null from data(), and the dump would then answer "NULL Input"
  // instead of the empty text expected for length 0.
  v.reserve(1);  // a real pointer also for 0 bytes
  for (size_t i = 0; i < n; i++) v[i] = static_cast<unsigned char>(i);
  return v;
}

TEST(GenUtilGetHexDump, GroupsOfFourAndLinesOfTwenty) {
  // Separators are written only when more bytes follow: 20 bytes end without a blank, while the
  // 21st brings both a blank and a line break before it.
  struct {
    size_t len;
    Boolean head;
    const char *text;
  } cases[] = {
      {0, uFalse, ""},
      {0, uTrue, "Hex Len (0)\n"},
      {4, uFalse, "00010203"},
      {5, uFalse, "00010203 04"},
      {20, uFalse, "00010203 04050607 08090a0b 0c0d0e0f 10111213"},
      {21, uFalse, "00010203 04050607 08090a0b 0c0d0e0f 10111213 \n14"},
      {22, uTrue, "Hex Len (22)\n00010203 04050607 08090a0b 0c0d0e0f 10111213 \n1415"},
  };
  for (const auto &c : cases) {
    auto v = seq(c.len);
    EXPECT_STREQ(genUtilGetHexDump(v.data(), static_cast<uint32_t>(c.len), c.head), c.text)
        << c.len;
  }
  const unsigned char hi[] = {0xab, 0xff};
  EXPECT_STREQ(genUtilGetHexDump(hi, 2, uFalse), "abff");
}

TEST(GenUtilGetHexDump, NullInputWhateverTheLength) {
  EXPECT_STREQ(genUtilGetHexDump(nullptr, 10, uTrue), "NULL Input");
  EXPECT_STREQ(genUtilGetHexDump(nullptr, 0, uFalse), "NULL Input");
}

// Counts hex digits wherever they stand, so a header must be skipped first: "Hex Len (5000)"
// itself contains e and digits.
static size_t hexBytes(const char *text) {
  size_t n = 0;
  for (const char *p = text; *p; p++)
    if (isxdigit(static_cast<unsigned char>(*p))) n++;
  return n / 2;
}

TEST(GenUtilGetHexDump, LongDumpStopsAtTheBuffer) {
  auto v = seq(5000);
  const char *text = genUtilGetHexDump(v.data(), 5000, uFalse);
  // 889 bytes need 1778 digits, 222 blanks and 44 line breaks, 2044 characters in all. With the
  // 15-character header, 882 bytes come to 1764 + 220 + 44 + 15 = 2043.
  EXPECT_EQ(hexBytes(text), 889u);
  EXPECT_LT(strlen(text), 2048u);
  text = genUtilGetHexDump(v.data(), 5000, uTrue);
  ASSERT_EQ(strncmp(text, "Hex Len (5000)\n", 15), 0);
  EXPECT_EQ(hexBytes(text + 15), 882u);
}

TEST(GenUtilKeyFn, LightFoldAndDefault) {
  // 291 is what doubling the running value before each XOR gives: 0x61, then 0xC2 ^ 0x62 = 0xA0,
  // then 0x140 ^ 0x63 = 0x123. The last argument is the modulus, so 257 leaves 34.
  EXPECT_EQ(genUtilLightKeyFn("abc", 3, 0xFFFFFFFF), 291u);
  EXPECT_EQ(genUtilLightKeyFn("abc", 3, 257), 34u);
  // bytes of 0x80 and above are sign-extended before the XOR
  const unsigned char b80[] = {0x80};
  EXPECT_EQ(genUtilLightKeyFn(b80, 1, 0xFFFFFFFF), 0xFFFFFF80u % 0xFFFFFFFFu);
  EXPECT_EQ(genUtilLightKeyFn(b80, 1, 7), 2u);
  EXPECT_EQ(genUtilLightKeyFn(nullptr, 0, 7), 0u);
  EXPECT_EQ(genUtilDefaultKeyFn("abc", 3, 257), 91u);
  EXPECT_EQ(genUtilDefaultKeyFn("abc", 3, 7), 0u);
  EXPECT_EQ(genUtilDefaultKeyFn(nullptr, 0, 7), 0u);
}

TEST(GenUtilUInt, EqualityAndOrder) {
  // As a signed number 0x80000000 would be negative and sort before 4.
  GenUInt a(3), b(3), c(4), big(0x80000000u);
  EXPECT_EQ(genUtilUIntComp(&a, &b), uTrue);
  EXPECT_EQ(genUtilUIntComp(&a, &c), uFalse);
  EXPECT_EQ(genUtilUIntSortFunc(&a, &c), uTrue);
  EXPECT_EQ(genUtilUIntSortFunc(&c, &a), uFalse);
  EXPECT_EQ(genUtilUIntSortFunc(&a, &b), uFalse);
  // unsigned order
  EXPECT_EQ(genUtilUIntSortFunc(&c, &big), uTrue);
}

TEST(GenElementTypes, StringCopiesTheTextStrCutsIt) {
  char text[] = "sip:alice";
  GenString s(text);
  ASSERT_NE(s.val, nullptr);
  EXPECT_NE(s.val, text);
  EXPECT_STREQ(s.val, "sip:alice");
  GenString copy = s;  // the pointer, not the text
  EXPECT_EQ(copy.val, s.val);
  // Only s.val is reset. The copy keeps the old address, so just one of two such copies may be
  // released.
  genObjRelease(s);
  EXPECT_EQ(s.val, nullptr);
  EXPECT_EQ(GenString(nullptr).val, nullptr);

  std::string longText(300, 'y');
  // GenStr keeps at most 255 characters and turns null into an empty text, whereas GenString keeps
  // null as null.
  GenStr str(longText.c_str());
  EXPECT_EQ(strlen(str.mVal), 255u);
  EXPECT_STREQ(GenStr("x").mVal, "x");
  EXPECT_STREQ(GenStr(nullptr).mVal, "");
}

/*
 * Checks the conversions that the database access code uses for its texts and codes: an SQL text
 * buffer filled with <<, hex to bytes and back, the names and ODBC codes of enumerations, and the
 * test for a usable SQL name. No case opens a database. Expected results are literals, except for
 * the long hex runs, which snprintf builds separately. Refusals are checked by their result and,
 * in several cases, by the log line, so a LogCapture is set up ahead of the calls that log. Each
 * case makes its own objects and depends on no other.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/Xdi/XdiString.h"
#include "platform/Xdi/XdiUtil.h"
#include "support/LogCapture.h"

namespace {

// The expected text fixes the format of each type: floating-point values carry six decimals, and a
// Boolean other than uFalse reads TRUE, so even the value 5 does.
TEST(XdiString, AppendsEveryKindOfValue) {
  XdiString s;
  EXPECT_STREQ(s.mGet(), "");
  s << "CREATE TABLE T (" << 'A' << ' ' << static_cast<int32_t>(-5) << ' ' << 7L << ' ' << 8u << ' '
    << 9UL << ' ' << 1.5f << ' ' << -12LL << ' ' << 2.25 << ' ' << static_cast<Boolean>(5) << ' '
    << uFalse << ' ' << true << ")";
  EXPECT_STREQ(s.mGet(), "CREATE TABLE T (A -5 7 8 9 1.500000 -12 2.250000 TRUE FALSE TRUE)");
  EXPECT_EQ(s.mGetLen(), static_cast<int32_t>(strlen(s.mGet())));
  // An empty append must leave the terminator at mLen, where the next append starts.
  s << "";
  EXPECT_EQ(s.mStr[s.mLen], '\0');
  s.mInit();
  EXPECT_STREQ(s.mGet(), "");
  XdiString fromText("DROP TABLE X");
  EXPECT_STREQ(fromText.mGet(), "DROP TABLE X");
  EXPECT_EQ(fromText.mLen, 12);
}

// A text that reaches the limit is cut there and marked, so that no execute runs it.
TEST(XdiString, OverflowIsReportedInsteadOfRestarting) {
  qtest::LogCapture log;
  XdiString s;
  // Room is left for two characters, so of "TRUE" only "TR" fits. mLen then stands at kMaxLen and
  // the terminator behind it.
  std::string fill(XdiString::kMaxLen - 2, 'x');
  s << fill.c_str();
  EXPECT_FALSE(s.mIsOverflow());
  s << "TRUE";
  EXPECT_TRUE(s.mIsOverflow());
  EXPECT_EQ(s.mLen, XdiString::kMaxLen);
  EXPECT_EQ(std::string(s.mGet() + XdiString::kMaxLen - 2), "TR");
  s << "MORE";  // nothing goes behind the cut
  EXPECT_EQ(s.mLen, XdiString::kMaxLen);
  EXPECT_TRUE(log.has("XdiString> TEXT OVERFLOW"));
  // mInit clears the mark as well as the text, otherwise a reused buffer would stay refused.
  s.mInit();
  EXPECT_FALSE(s.mIsOverflow());

  XdiString big;
  // Written with six decimals this is 308 characters. The value is dropped whole rather than cut,
  // so mLen stays 0 while the mark is still set.
  big << 1e300;  // more than the 64-byte work buffer
  EXPECT_TRUE(big.mIsOverflow());
  EXPECT_EQ(big.mLen, 0);
}

TEST(XdiUtil, HexRoundTripAndRefusals) {
  const uint8_t bytes[] = {0x0A, 0xFF};
  // Two bytes take four digits plus the zero. A length of 0 still writes the zero.
  char hex[5];
  xdiBin2HexStr(bytes, 2, hex);
  EXPECT_STREQ(hex, "0AFF");
  xdiBin2HexStr(bytes, 0, hex);
  EXPECT_STREQ(hex, "");

  uint8_t out[4] = {0, 0, 0, 0};
  // 99 is a value that no call here yields, so reading anything else shows that size was written.
  uint32_t size = 99;
  EXPECT_TRUE(xdiHexStr2Bin("0AFF", out, &size));
  EXPECT_EQ(size, 2u);
  EXPECT_EQ(out[0], 0x0A);
  EXPECT_EQ(out[1], 0xFF);
  EXPECT_TRUE(xdiHexStr2Bin("0aff", out, nullptr));  // either case

  qtest::LogCapture log;
  struct Case {
    const char *text;
    uint32_t cap;
  } bad[] = {{"0AF", 4}, {"0G", 4}, {"0:", 4}, {"zz", 4}, {"00112233", 3}};
  // The texts cover an odd number of digits, a bad digit after a good one, the colon that directly
  // follows '9' in ASCII, and four bytes for a room of three. A refusal sets size to 0 and leaves
  // the output as it was.
  for (const Case &c : bad) {
    uint8_t b[4] = {0x55, 0x55, 0x55, 0x55};
    size = 99;
    EXPECT_FALSE(xdiHexStr2Bin(c.text, b, c.cap, &size)) << c.text;
    EXPECT_EQ(size, 0u) << c.text;
    EXPECT_EQ(b[0], 0x55) << c.text;  // nothing written
  }
  EXPECT_TRUE(xdiHexStr2Bin("001122", out, 3, &size));
  EXPECT_EQ(size, 3u);

  // The first argument is one digit value, repeated twice a byte: 15 over one byte gives FF. 16 is
  // past the largest digit and gives zeros.
  xdiSetBin2HexStr(16, 2, hex);
  EXPECT_STREQ(hex, "0000");
  xdiSetBin2HexStr(15, 1, hex);
  EXPECT_STREQ(hex, "FF");
}

// The hex text of records that mix zero runs with other bytes, at every length and alignment
// around the eight-byte steps: two upper-case digits a byte, then the zero.
TEST(XdiUtil, HexOfZeroRunsAndTailsIsTwoDigitsAByte) {
  uint8_t bytes[40];
  // Every eleven bytes begin with six zeros. Byte 6 is the first other one: 6 * 37 = 222, which
  // reads DE.
  for (size_t i = 0; i < sizeof(bytes); i++)
    bytes[i] = (i % 11 < 6) ? 0 : static_cast<uint8_t>(i * 37);
  bytes[17] = 0xA5;
  for (uint32_t off = 0; off < 8; off++) {
    for (uint32_t n = 0; n + off <= sizeof(bytes); n++) {
      std::string want;
      for (uint32_t k = 0; k < n; k++) {
        char two[3];
        snprintf(two, sizeof(two), "%02X", bytes[off + k]);
        want += two;
      }
      // Room for the digits, the zero and one guard byte. At n = 40 the digits fill 0 to 79, the
      // zero is at 80 and the guard at 81.
      char hex[2 * sizeof(bytes) + 2];
      memset(hex, 'x', sizeof(hex));
      xdiBin2HexStr(bytes + off, n, hex);
      EXPECT_EQ(std::string(hex), want) << "offset " << off << " length " << n;
      EXPECT_EQ(hex[2 * n + 1], 'x') << "nothing written past the zero";
    }
  }
}

TEST(XdiUtil, NamesOfTheEnumerations) {
  EXPECT_STREQ(xdiIdxType2Str(1), "BTREE");
  EXPECT_STREQ(xdiIdxType2Str(2), "RTREE");
  EXPECT_STREQ(xdiCmd2Str(XDI_CMD_CREATE_SHADOW), "CREATE SHADOW");
  EXPECT_STREQ(xdiCmd2Str(XDI_CMD_DISCONNECT_DB), "DISCONNECT DB");
  EXPECT_STREQ(xdiColType2Str(XDI_CT_XC8), "xc8");
  EXPECT_STREQ(xdiColType2Str(XDI_CT_BOOL), "Boolean");
  EXPECT_STREQ(xdiColType2Str(XDI_CT_USERDEF), "userdef");
  // The key kinds are bits, so 0x11 is 0x01 and 0x10 together.
  EXPECT_STREQ(xdiColKey2Str(0), "none");
  EXPECT_STREQ(xdiColKey2Str(0x11), "primary & shadow");
  EXPECT_STREQ(xdiColKey2Str(0x01), "primary");
  EXPECT_STREQ(xdiColKey2Str(0x10), "shadow");

  // A value outside the enumeration gives an empty string rather than null, and its number goes to
  // the log.
  qtest::LogCapture log;
  EXPECT_STREQ(xdiIdxType2Str(3), "");
  EXPECT_STREQ(xdiCmd2Str(XDI_MAX_CMD_NO), "");
  EXPECT_STREQ(xdiColType2Str(static_cast<XdiColType>(16)), "");
  EXPECT_STREQ(xdiColKey2Str(0x02), "");
  EXPECT_TRUE(log.has("xdiIdxType2Str> unknown xdi index type(3)"));
  EXPECT_TRUE(log.has("xdiCmd2Str> unknown XdiCmd(6)"));
  EXPECT_TRUE(log.has("xdiColType2Str> unknown xdiColType(16)"));
  EXPECT_TRUE(log.has("xdiColKey2Str> unknown xdiColKey(2)"));
}

TEST(XdiUtil, OdbcCodesOfTheColumnTypes) {
  struct Case {
    XdiColType type;
    int32_t colSize;
    int16_t c, sql;
    int32_t size;
  } cases[] = {
      {XDI_CT_XC8, 1, 1, 1, 1},        {XDI_CT_XC8, 2, 1, 12, 2},     {XDI_CT_XUC8, 40, 1, 12, 40},
      {XDI_CT_XI8, 0, -26, 2, 3},      {XDI_CT_XUI8, 0, -28, 2, 3},   {XDI_CT_XI16, 0, -15, 2, 5},
      {XDI_CT_XUI16, 0, -17, 2, 5},    {XDI_CT_XI32, 0, -16, 2, 10},  {XDI_CT_XUI32, 0, -18, 2, 10},
      {XDI_CT_XI64, 0, -25, 2, 20},    {XDI_CT_XUI64, 0, -27, 2, 20}, {XDI_CT_XF32, 0, 7, 6, 0},
      {XDI_CT_XF64, 0, 8, 8, 0},       {XDI_CT_BOOL, 0, -16, 2, 10},  {XDI_CT_ENUM, 0, -16, 2, 10},
      {XDI_CT_USERDEF, 96, 1, 12, 96},
  };
  // A character column gets SQL code 1 at size 1 and code 12 at size 2. Integers report their
  // decimal digits as size, 3 for 255 and 5 for 65535. Starting at -1 shows that the 0 of the
  // floating-point types is really written.
  for (const Case &c : cases) {
    int32_t size = -1;
    EXPECT_EQ(xdiColType2C(c.type), c.c) << c.type;
    EXPECT_EQ(xdiColType2Sql(c.type, c.colSize, &size), c.sql) << c.type;
    EXPECT_EQ(size, c.size) << c.type;
  }
  qtest::LogCapture log;
  int32_t size = -1;
  // An unknown type falls back to code 1 and leaves size alone, so the caller has to preset it.
  EXPECT_EQ(xdiColType2C(static_cast<XdiColType>(0)), 1);
  EXPECT_EQ(xdiColType2Sql(static_cast<XdiColType>(16), 5, &size), 1);
  EXPECT_EQ(size, -1);
  EXPECT_TRUE(log.has("xdiColType2C> unknown xdiColType2C(0)"));
  EXPECT_TRUE(log.has("xdiColType2Sql> unknown xdiColType2C(16)"));

  char str[32];
  EXPECT_STREQ(xdiSqlCtype2Str(-27, str), "SQL_C_UBIGINT");
  EXPECT_STREQ(xdiSqlCtype2Str(1, str), "SQL_C_CHAR");
  EXPECT_STREQ(xdiSqlCtype2Str(99, str), "unknonw");
  EXPECT_STREQ(xdiSqlType2Str(12, str), "SQL_VARCHAR");
  EXPECT_STREQ(xdiSqlType2Str(6, str), "SQL_FLOAT");
  EXPECT_STREQ(xdiSqlType2Str(3, str), "unknown");
}

// A name starts with a letter or underscore, goes on with letters, digits and underscores, and has
// 1 to 127 characters. Null is refused like an empty name.
TEST(XdiUtil, SqlNames) {
  EXPECT_TRUE(xdiIsSqlName("TBL_REG_BINDING_5"));
  EXPECT_TRUE(xdiIsSqlName("_x9"));
  for (const char *bad : {"", "9A", "A B", "A'B", "A;DROP", "A.B", "A-B"})
    EXPECT_FALSE(xdiIsSqlName(bad)) << bad;
  EXPECT_FALSE(xdiIsSqlName(nullptr));
  EXPECT_FALSE(xdiIsSqlName(std::string(128, 'A').c_str()));
  EXPECT_TRUE(xdiIsSqlName(std::string(127, 'A').c_str()));
}

}  // namespace

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "base/Util/UStr.h"

namespace {

const char *orNull(const char *p) { return p ? p : "(null)"; }

}  // namespace

TEST(UStr, GetNthFields) {
  struct Case {
    const char *src;
    const char *sep;
    int nth;
    const char *want;  // null: no such field
  } cases[] = {
      {"a,b,c", ",", 0, "a"}, {"a,b,c", ",", 2, "c"},    {"a,b,c", ",", 3, nullptr},
      {"abc", ",", 0, "abc"}, {"a,,b", ",", 1, ""},      {"a,,b", ",", 2, "b"},
      {"a,b,", ",", 2, ""},   {"a:b;c", ":;", 1, "b;c"},  // only the first separator counts
      {"", ",", 0, ""},       {"", ",", 1, nullptr},     {"a,b", ",", -1, nullptr},
  };
  for (const Case &c : cases) {
    const char *got = uStrGetNthSep(c.src, c.sep, c.nth);
    if (c.want == nullptr)
      EXPECT_EQ(got, nullptr) << c.src << " " << c.nth;
    else
      EXPECT_STREQ(orNull(got), c.want) << c.src << " " << c.nth;
  }
  EXPECT_STREQ(orNull(uStrGetNth(const_cast<char *>("a,b,c"), 1)), "b");
}

TEST(UStr, GetNthRefusesAFieldLargerThanItsBuffer) {
  std::string fits(1023, 'x');
  std::string tooLong = "a," + std::string(1024, 'y');
  EXPECT_STREQ(orNull(uStrGetNth(fits.c_str(), 0)), fits.c_str());
  EXPECT_EQ(uStrGetNth(tooLong.c_str(), 1), nullptr);
  EXPECT_STREQ(orNull(uStrGetNth(tooLong.c_str(), 0)), "a");
}

TEST(UStr, TokWalksItsOwnCopyAndRestartsOnANewText) {
  char text[] = "\t\tword1  word2";
  EXPECT_STREQ(orNull(uStrTok(text, " \t")), "word1");
  EXPECT_STREQ(orNull(uStrTok(nullptr, " \t")), "word2");
  EXPECT_EQ(uStrTok(nullptr, " \t"), nullptr);
  EXPECT_EQ(uStrTok(nullptr, " \t"), nullptr);
  EXPECT_STREQ(text, "\t\tword1  word2");  // caller's text untouched

  EXPECT_STREQ(orNull(uStrTok("a,b", ",")), "a");
  EXPECT_STREQ(orNull(uStrTok("x y", " ")), "x");  // restart in the middle
  EXPECT_STREQ(orNull(uStrTok(nullptr, " ")), "y");
  EXPECT_EQ(uStrTok(nullptr, " "), nullptr);

  EXPECT_STREQ(orNull(uStrTok("a b", "")), "a b");  // empty separator set skips nothing
  EXPECT_EQ(uStrTok(",,,", ","), nullptr);
}

TEST(UStr, TokRefusesATextLargerThanItsCopy) {
  std::string fits(8191, 'a');
  EXPECT_STREQ(orNull(uStrTok(fits.c_str(), " ")), fits.c_str());
  std::string tooLong(8192, 'b');
  EXPECT_EQ(uStrTok(tooLong.c_str(), " "), nullptr);
  EXPECT_EQ(uStrTok(nullptr, " "), nullptr);  // nothing left over from the earlier text
}

TEST(UStr, TokFindKeepsItsAnswer) {
  EXPECT_EQ(uStrTokFind(',', " ,"), uTrue);
  EXPECT_EQ(uStrTokFind('x', " ,"), uFalse);
  EXPECT_EQ(uStrTokFind('\0', " ,"), uFalse);
}

TEST(UStr, GetTokenFillsAtMostMaxArgvWords) {
  char *argv[3];
  char buf[64];
  EXPECT_EQ(_uGetToken("one two  three four five", argv, 3, buf, " "), 3);
  EXPECT_STREQ(argv[0], "one");
  EXPECT_STREQ(argv[1], "two");
  EXPECT_STREQ(argv[2], "three");

  EXPECT_EQ(_uGetToken("  lone  ", argv, 3, nullptr, " "), 1);
  EXPECT_STREQ(argv[0], "lone");
  EXPECT_STREQ(argv[1], "");
  EXPECT_STREQ(argv[2], "");

  std::string tooLong(1024, 'w');
  EXPECT_EQ(_uGetToken(tooLong.c_str(), argv, 3, nullptr, " "), 0);
  EXPECT_STREQ(argv[0], "");
}

TEST(UStr, CutEndSpace) {
  struct Case {
    const char *in;
    const char *want;
  } cases[] = {
      {"ab   ", "ab"}, {"   ", " "}, {" ", " "}, {"", ""}, {"a\t ", "a\t"}, {"a b", "a b"},
  };
  for (const Case &c : cases) {
    char buf[16];
    strcpy(buf, c.in);
    uStrCutEndSpace(buf);
    EXPECT_STREQ(buf, c.want) << "[" << c.in << "]";
  }
}

TEST(UStr, CaseConversionInPlace) {
  char s[] = "Ab1-zZ\xe9";
  uStrUpper(s);
  EXPECT_STREQ(s, "AB1-ZZ\xe9");
  uStrLower(s);
  EXPECT_STREQ(s, "ab1-zz\xe9");
}

TEST(UStr, TrimBoth) {
  struct Case {
    const char *in;
    const char *del;
    const char *oneDel;
    const char *want;
  } cases[] = {
      {"  \"word\"  ", " ", "\"", "word"},
      {"\"\"word\"\"", " ", "\"", "\"word\""},  // one quote at each end only
      {" \" x \" ", " ", "\"", " x "},          // the blanks inside the quotes stay
      {"  both  ", " \t", nullptr, "both"},
      {"", " ", "\"", ""},
      {"    ", " ", nullptr, ""},
      {"\"", " ", "\"", ""},
      {"xx", "x", "x", ""},  // in both sets: counts as one-only, one at each end
      {"xax", " ", "x", "a"},
  };
  for (const Case &c : cases) {
    EXPECT_STREQ(orNull(uStrTrimBoth(c.in, c.del, c.oneDel, nullptr)), c.want) << c.in;
    char ext[64];
    EXPECT_STREQ(orNull(uStrTrimBoth(c.in, c.del, c.oneDel, ext)), c.want) << c.in;
  }
}

TEST(UStr, TrimBothWithoutBufferRefusesAnOverLongText) {
  std::string word(4093, 'a');
  EXPECT_TRUE(orNull(uStrTrimBoth((" " + word).c_str(), " ", nullptr, nullptr)) == word);
  std::string tooLong = " " + word + "a";
  EXPECT_STREQ(orNull(uStrTrimBoth(tooLong.c_str(), " ", nullptr, nullptr)),
               "Internal Buffer Is 4096");
  std::string ext(4096, '\0');
  EXPECT_TRUE(orNull(uStrTrimBoth(tooLong.c_str(), " ", nullptr, &ext[0])) == word + "a");
}

TEST(UStr, TrimBothTakesALongTrimSetWhole) {
  std::string del(300, ' ');
  del += "z";
  EXPECT_STREQ(orNull(uStrTrimBoth("zz a zz", del.c_str(), nullptr, nullptr)), "a");
}

TEST(UStr, ExpendEnv) {
  setenv("QALM_T_HOME", "/h", 1);
  setenv("QALM_T_LONG", "0123456789", 1);
  unsetenv("QALM_T_UNSET");
  struct Case {
    const char *src;
    int size;
    Boolean result;
    const char *want;
  } cases[] = {
      {"$QALM_T_HOME/x", 64, uTrue, "/h/x"},
      {"${QALM_T_HOME}x", 64, uTrue, "/hx"},
      {"$(QALM_T_HOME)x", 64, uTrue, "/hx"},
      {"a${QALM_T_HOME", 64, uTrue, "a/h"},  // the name runs to the end
      {"${QALM_T_UNSET}", 64, uFalse, ""},
      {"pre-$QALM_T_UNSET-post", 64, uFalse, "pre-"},
      {"cost $5", 64, uFalse, "cost "},  // "$5": the name is "5", never set here
      {"a$", 64, uFalse, "a"},           // empty name
      {"abcdefghij", 4, uTrue, "abc"},   // cut for room: not reported
      {"ab$QALM_T_LONG", 12, uFalse, "ab"},
      {"a$QALM_T_LONG", 12, uTrue, "a0123456789"},  // exactly fits
      {"", 8, uTrue, ""},
      {"x", 1, uTrue, ""},
  };
  for (const Case &c : cases) {
    char dest[64];
    memset(dest, 'Z', sizeof(dest));
    EXPECT_EQ(uStrExpendEnv(c.src, c.size, dest), c.result) << c.src;
    EXPECT_STREQ(dest, c.want) << c.src;
  }
  char dest[4] = "abc";
  EXPECT_EQ(uStrExpendEnv("x", 0, dest), uFalse);
  EXPECT_STREQ(dest, "abc");
}

// What a UTF-8 database's text column holds: the cases of RFC 3629 and Unicode's table 3-7.
TEST(UStr, Utf8WellFormed) {
  struct Case {
    std::string text;
    size_t valid;  // the length of the well-formed run at the start
  } cases[] = {
      {"", 0},
      {"sip:cafe@example.com", 20},
      {"caf\xC3\xA9", 5},           // U+00E9
      {"\xE2\x82\xAC", 3},          // U+20AC
      {"\xF0\x9F\x98\x80", 4},      // U+1F600
      {"\xEF\xBF\xBF", 3},          // U+FFFF
      {"\xF4\x8F\xBF\xBF", 4},      // U+10FFFF, the last
      {"caf\xE9", 3},               // Latin-1 alone
      {"caf\xE9@x", 3},             // a lead octet before ASCII
      {"\xFF\xFE", 0},              // never in UTF-8
      {"\xC0\xAF", 0},              // overlong '/'
      {"\xC1\xBF", 0},              // overlong
      {"\xE0\x80\xAF", 0},          // overlong, three octets
      {"\xF0\x80\x80\xAF", 0},      // overlong, four octets
      {"\xED\xA0\x80", 0},          // a surrogate
      {"\xF4\x90\x80\x80", 0},      // past U+10FFFF
      {"\xF5\x80\x80\x80", 0},      //
      {"ab\x80", 2},                // a continuation octet first
      {"ab\xC3", 2},                // cut short
      {"ab\xE2\x82", 2},            //
      {"ab\xE2\x28\xA1", 2},        // a second octet out of range
      {"ab\xF0\x9F\x98\x28", 2},    // a fourth octet out of range
      {std::string("a\0b", 3), 3},  // NUL is UTF-8 (the row never sees it)
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(uStrUtf8Valid(c.text.data(), c.text.size()), c.valid);
    EXPECT_EQ(uStrIsUtf8(c.text.data(), c.text.size()), c.valid == c.text.size());
  }
}

// A cut never splits a character: a well-formed text stays well-formed when cut to a column.
TEST(UStr, Utf8CutKeepsCharactersWhole) {
  const std::string t = "ab\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";  // a b é € 😀 (2+2+3+4)
  const size_t want[] = {0, 1, 2, 2, 4, 4, 4, 7, 7, 7, 7, 11, 11};
  for (size_t max = 0; max < sizeof(want) / sizeof(want[0]); max++) {
    SCOPED_TRACE(max);
    const size_t n = uStrUtf8Cut(t.data(), t.size(), max);
    EXPECT_EQ(n, want[max]);
    EXPECT_TRUE(uStrIsUtf8(t.data(), n));
  }
  EXPECT_EQ(uStrUtf8Cut("abc", 3, 2), 2u);
}

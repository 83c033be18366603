/*
 * Pins down how URegExpr compiles and searches, and how the wildcard helpers build on '!' marks.
 * mCreatePattern compiles a plain expression, mMakePattern one written with marks, and
 * mMatchPattern then searches from a start offset until mFree drops the form. Results are read
 * back from the object's own fields, so the order of calls matters: a search rewrites the error
 * record and mRegex_size that the compile left.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/Util/URegExpr.h"

TEST(URegExpr, SearchTable) {
  struct Case {
    const char *pattern;
    const char *text;
    Boolean found;
  } cases[] = {
      {"a+b", "xxaab", uTrue},
      {"^a+b$", "xxaab", uFalse},
      {"^a+b$", "aab", uTrue},
      // '^' and '$' hold only at the ends of the text, never at a newline
      {"^b", "a\nb", uFalse},
      {"a$", "a\nb", uFalse},
      {"^a\nb$", "a\nb", uTrue},
      {"a.b", "a\nb", uTrue},  // '.' matches a newline
      {"(ab|cd){2}", "xxcdab", uTrue},
      {"(ab|cd){3}", "xxcdab", uFalse},
      {"^[[:digit:]]+$", "12345", uTrue},
      {"^[[:digit:]]+$", "123a5", uFalse},
      {"colou?r", "color", uTrue},
      {"a)", "xa)", uTrue},  // unmatched ')' is ordinary
      {"*a", "a", uTrue},    // repetition with nothing in front is no error
      {"^sip:.*@ims\\.example\\.com$", "sip:alice@ims.example.com", uTrue},
      {"^sip:.*@ims\\.example\\.com$", "sip:alice@imsXexample.com", uFalse},
      {"ABC", "abc", uFalse},  // case-sensitive
      {"", "anything", uTrue},
  };
  for (const Case &c : cases) {
    URegExpr r;
    ASSERT_EQ(r.mCreatePattern(c.pattern), uTrue) << c.pattern;
    EXPECT_EQ(r.mErrorInfo.mErrorNum, 0);
    EXPECT_EQ(r.mMatchPattern(c.text, 0), c.found) << c.pattern << " in " << c.text;
    // mMatchCnt is a status, not a number of matches: 0 after a hit, 1 after a miss.
    EXPECT_EQ(r.mMatchCnt, c.found == uTrue ? 0 : 1);
    if (c.found == uFalse) {
      EXPECT_EQ(r.mErrorInfo.mErrorNum, 1);
      EXPECT_STREQ(r.mErrorInfo.mErrorString, "No match");
    }
    // The pattern stays compiled for further searches.
    EXPECT_EQ(r.mMatchPattern(c.text, 0), c.found);
    r.mFree();
  }
}

TEST(URegExpr, CompileFailures) {
  // In order: an unclosed group, an interval whose bounds are reversed, a reversed range, an
  // unknown character class and a trailing backslash.
  const char *bad[] = {"(", "a{2,1}", "[z-a]", "[[:nosuch:]]", "a\\"};
  for (const char *p : bad) {
    URegExpr r;
    EXPECT_EQ(r.mCreatePattern(p), uFalse) << p;
    EXPECT_EQ(r.mErrorInfo.mErrorNum, 1);
    EXPECT_EQ(std::string(r.mErrorInfo.mErrorString), std::string(p) + ":No match\n");
    EXPECT_EQ(r.mRtnPattern, uFalse);
    // A search on a failed compile answers uFalse and leaves the error record alone.
    EXPECT_EQ(r.mMatchPattern("(", 0), uFalse);
    EXPECT_EQ(std::string(r.mErrorInfo.mErrorString), std::string(p) + ":No match\n");
    r.mFree();
  }
  // A null pattern is refused with mErrorNum still 0, so the return value has to be checked and
  // not the error number alone.
  URegExpr r;
  EXPECT_EQ(r.mCreatePattern(nullptr), uFalse);
  EXPECT_EQ(r.mErrorInfo.mErrorNum, 0);
}

TEST(URegExpr, LongPatternErrorTextIsCut) {
  std::string p(300, '(');
  URegExpr r;
  EXPECT_EQ(r.mCreatePattern(p.c_str()), uFalse);
  // The message starts with the pattern and keeps at most 124 characters, so a pattern this long
  // pushes out the ":No match" ending.
  EXPECT_EQ(std::string(r.mErrorInfo.mErrorString), std::string(124, '('));
  EXPECT_EQ(std::string(r.mError2Str()), "ErroNum : 1, ErrorReason : " + std::string(124, '('));
}

TEST(URegExpr, FreeDropsThePatternAndRecompileWorks) {
  URegExpr r;
  ASSERT_EQ(r.mCreatePattern("abc"), uTrue);
  // After a compile mRegex_size holds the length of the pattern; a search overwrites it, as
  // SearchFromStart shows.
  EXPECT_EQ(r.mRegex_size, 3);
  r.mFree();
  EXPECT_EQ(r.mRtnPattern, uFalse);
  EXPECT_EQ(r.mPattern_buffer.buffer, nullptr);
  EXPECT_EQ(r.mMatchPattern("abc", 0), uFalse);
  // Compiling again without mFree must not leak the first form (checked under ASan).
  ASSERT_EQ(r.mCreatePattern("x"), uTrue);
  ASSERT_EQ(r.mCreatePattern("y+"), uTrue);
  EXPECT_EQ(r.mMatchPattern("ayy", 0), uTrue);
  // The text "x" matched the earlier pattern, so a miss here proves that "y+" replaced it.
  EXPECT_EQ(r.mMatchPattern("x", 0), uFalse);
}

TEST(URegExpr, SearchFromStart) {
  URegExpr r;
  ASSERT_EQ(r.mCreatePattern("ab"), uTrue);
  EXPECT_EQ(r.mMatchPattern("abxx", 0), uTrue);
  // After a search this is the length of text looked at: 4 from offset 0 of "abxx", 3 from offset
  // 1, where "bxx" no longer holds "ab".
  EXPECT_EQ(r.mRegex_size, 4);
  EXPECT_EQ(r.mMatchPattern("abxx", 1), uFalse);
  EXPECT_EQ(r.mRegex_size, 3);
  // An offset past the end, a negative one and a null text all answer uFalse.
  EXPECT_EQ(r.mMatchPattern("abxx", 9), uFalse);
  EXPECT_EQ(r.mMatchPattern("abxx", -1), uFalse);
  EXPECT_EQ(r.mMatchPattern(nullptr, 0), uFalse);
}

TEST(URegExpr, MakePatternFromWildcard) {
  URegExpr r;
  // The 7 is planted so that the -3 below must come from mMakePattern. One '!' is refused just
  // like none, since the expression needs both a first and a last mark.
  r.mErrorInfo.mErrorNum = 7;
  EXPECT_EQ(r.mMakePattern("ab!c+d"), uFalse);
  EXPECT_EQ(r.mErrorInfo.mErrorNum, -3);
  EXPECT_EQ(r.mMakePattern("abcd"), uFalse);
  EXPECT_EQ(r.mErrorInfo.mErrorNum, -3);
  EXPECT_EQ(r.mMakePattern(nullptr), uFalse);

  ASSERT_EQ(r.mMakePattern("ab!c+!d"), uTrue);  // compiles abc+d
  EXPECT_EQ(r.mRegex_size, 5);
  EXPECT_EQ(r.mMatchPattern("xabcccd", 0), uTrue);
  // The marks are not part of the expression, so a text with a literal '!' between b and c misses.
  EXPECT_EQ(r.mMatchPattern("ab!cd", 0), uFalse);

  // Inner '!' stay in the expression; only the first and the last go.
  ASSERT_EQ(r.mMakePattern("!a!b!"), uTrue);
  EXPECT_EQ(r.mMatchPattern("a!b", 0), uTrue);

  EXPECT_EQ(r.mMakePattern("x!(!"), uFalse);
  EXPECT_STREQ(r.mErrorInfo.mErrorString, "x(:No match\n");  // names the pattern without '!'
}

TEST(URegExpr, MakePatternRefusesAnOverLongExpression) {
  URegExpr r;
  // The limit counts the expression without its two marks: 127 characters compile, 128 are refused
  // with error 1 and not the -3 of missing marks.
  std::string fits = "!" + std::string(127, 'a') + "!";
  EXPECT_EQ(r.mMakePattern(fits.c_str()), uTrue);
  std::string tooLong = "!" + std::string(128, 'a') + "!";
  EXPECT_EQ(r.mMakePattern(tooLong.c_str()), uFalse);
  EXPECT_EQ(r.mErrorInfo.mErrorNum, 1);
  EXPECT_EQ(r.mRtnPattern, uFalse);
}

// The count is the length of the matched beginning: "!ab*!" takes "abbb" from "abbbc", which gives
// 4. An empty match passes only when the text is empty too, and a text without marks fails even
// against itself.
TEST(URegExpr, WildcardMatch) {
  struct Case {
    const char *wild;
    const char *src;
    Boolean result;
    int count;
  } cases[] = {
      {"!ab*!", "abbbc", uTrue, 4},  // a non-empty beginning
      {"!ab*!", "abbb", uTrue, 4},   // the whole text
      {"!ab*!", "xab", uFalse, -1},  // anchored at the first character
      {"!x*!", "", uTrue, 0},        // the whole (empty) text
      {"!x*!", "abc", uFalse, -1},   // only an empty beginning
      {"sip:!.*!@a", "sip:u@a", uTrue, 7},
      {"!(!", "(", uFalse, -1},  // does not compile
      {"no-wildcard", "no-wildcard", uFalse, -1},
  };
  for (const Case &c : cases) {
    // Starts at -1, which no match length can equal, so a failed row cannot pass by reading the
    // count of the row before.
    int count = -1;
    EXPECT_EQ(wildcardMatch(c.wild, c.src, &count), c.result) << c.wild << " " << c.src;
    EXPECT_EQ(count, c.count) << c.wild << " " << c.src;
  }
  // The count pointer is optional; a null wildcard or text is a plain uFalse.
  EXPECT_EQ(wildcardMatch("!a!", "a", nullptr), uTrue);
  EXPECT_EQ(wildcardMatch(nullptr, "a", nullptr), uFalse);
  EXPECT_EQ(wildcardMatch("!a!", nullptr, nullptr), uFalse);
}

TEST(URegExpr, WildcardIsStoredNeverAnswersYes) {
  EXPECT_EQ(wildcardIsStored(nullptr), uFalse);
  EXPECT_EQ(wildcardIsStored(""), uFalse);
  EXPECT_EQ(wildcardIsStored("!a.*!"), uFalse);
}

/*
 * Checks the splitting of a multipart body at its boundary, the joining of parts into a body, and
 * the helpers beneath both. The fixture makes one entity per test, and split and join wrap the
 * calls so that the tests compare plain strings. Refusals are checked twice, by the result and by
 * the logged text. The table of allowed boundary characters and the delimiter buffer are globals,
 * so a change made through one entity shows in the others.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MimeCodecFixture.h"
#include "sip/Mime/Emime.h"
#include "support/LogCapture.h"

namespace mimetest {

namespace {

int allowedCount() {
  int n = 0;
  for (uint8_t b : g_EmimeDataBoundary) n += b != 0 ? 1 : 0;
  return n;
}

}  // namespace

class EmimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Room for four parts, which the "four parts" row fills and the "five parts" row exceeds.
    e = emimeInit(4);
    ASSERT_NE(e, nullptr);
  }
  void TearDown() override {
    // The table outlives the entity, so a character registered by one test would still be allowed
    // in the next. Cleaning needs a live entity and therefore comes before emimeTerm.
    emimeCleanBoundaryCharSet(e);
    emimeTerm(e);
  }

  // Splits body (an exact-size copy) at boundary; the part texts, or the failure.
  bool split(const std::string &body, std::vector<std::string> *parts,
             const std::string &boundary = "b1") {
    mBody = std::make_unique<Exact>(body);
    Exact key(boundary);
    EmimeMsg *list = nullptr;
    uint32_t num = 0;
    Boolean r = emimeDecode(e, key.data(), static_cast<uint32_t>(key.size()), mBody->data(),
                            static_cast<uint32_t>(mBody->size()), &list, &num);
    // Cleared before the result is looked at, so a failed split leaves no parts from an earlier
    // call; the failing rows compare with an empty list.
    parts->clear();
    if (r != uTrue) return false;
    // The list is the entity's own array, not a new one for the caller, so the texts are copied
    // out at once.
    EXPECT_EQ(list, e->mMsgArray);
    for (uint32_t i = 0; i < num; ++i) parts->emplace_back(list[i].mBuff, list[i].mLen);
    return true;
  }
  // Joins texts into a buffer of size bytes; the result, or "" with *ok false.
  std::string join(const std::vector<std::string> &texts, uint32_t size, bool *ok,
                   const std::string &boundary = "b1") {
    std::vector<EmimeMsg> msgs;
    // The messages point at the bytes of texts without copying them, so texts must outlive the
    // encode call.
    for (const std::string &t : texts)
      msgs.push_back({const_cast<char *>(t.data()), static_cast<uint32_t>(t.size())});
    std::vector<char> out(size);
    uint32_t len = 0;
    Boolean r = emimeEncode(e, boundary.data(), static_cast<uint32_t>(boundary.size()),
                            msgs.empty() ? nullptr : msgs.data(),
                            static_cast<uint32_t>(msgs.size()), out.data(), &len, size);
    *ok = r == uTrue;
    return *ok ? std::string(out.data(), len) : std::string();
  }

  EmimeEntity *e = nullptr;
  std::unique_ptr<Exact> mBody;
};

// A null log means that the log is not checked, not that it has to be empty.
struct SplitCase {
  const char *name;
  std::string body;
  bool ok;
  V parts;
  const char *log;
};

// A delimiter counts only at the start of a line, with nothing but spaces between it and the line
// end. In "--b12" the 2 is no padding, so that line stays in the part and is logged, as is the one
// with a tab. A part keeps its own line end, and two delimiter lines in a row give an empty part.
// The close delimiter needs its CR LF too: with a bare CR or nothing after it the split fails.
TEST_F(EmimeTest, Splits) {
  const SplitCase cases[] = {
      {"delimiter at the first byte",
       "--b1\r\nA\r\n--b1\r\nB\r\n--b1--\r\n",
       true,
       {"A\r\n", "B\r\n"},
       nullptr},
      {"preamble and epilogue", "pre\r\n--b1\r\nA\r\n--b1--\r\nepilogue", true, {"A\r\n"}, nullptr},
      {"spaces before the line end", "--b1  \r\nA\r\n--b1-- \r\n", true, {"A\r\n"}, nullptr},
      {"inside a line", "--b1\r\nx--b1\r\n--b1--\r\n", true, {"x--b1\r\n"}, nullptr},
      {"longer boundary",
       "--b1\r\nA\r\n--b12\r\nB\r\n--b1--\r\n",
       true,
       {"A\r\n--b12\r\nB\r\n"},
       "Invalid trpadding (2\r\nB\r\n--b1--\r\n)"},
      {"tab is no padding",
       "--b1\r\nA\r\n--b1\t\r\nB\r\n--b1--\r\n",
       true,
       {"A\r\n--b1\t\r\nB\r\n"},
       "Invalid trpadding"},
      {"two delimiter lines", "--b1\r\n--b1\r\nB\r\n--b1--\r\n", true, {"", "B\r\n"}, nullptr},
      {"four parts",
       "--b1\r\n1\r\n--b1\r\n2\r\n--b1\r\n3\r\n--b1\r\n4\r\n--b1--\r\n",
       true,
       {"1\r\n", "2\r\n", "3\r\n", "4\r\n"},
       nullptr},
      {"five parts",
       "--b1\r\n1\r\n--b1\r\n2\r\n--b1\r\n3\r\n--b1\r\n4\r\n--b1\r\n5\r\n--b1--\r\n",
       false,
       {},
       "too many multipart. max(4)"},
      {"starts with the close delimiter",
       "--b1--\r\nA\r\n--b1--\r\n",
       false,
       {},
       "Invalid Close Delimiter Start"},
      {"no close delimiter", "--b1\r\nA\r\n", false, {}, "mFindBegDelimiter() Fail. cur(A\r\n)"},
      {"close without line end", "--b1\r\nA\r\n--b1--", false, {}, "mFindBegDelimiter() Fail"},
      {"close with a bare CR", "--b1\r\nA\r\n--b1--\r", false, {}, "mFindBegDelimiter() Fail"},
      {"nothing after the first line", "--b1\r\n", false, {}, "Close Delimiter Find Fail"},
      {"no delimiter", "A\r\nB", false, {}, "mFindDelimiter() Fail. cur(A\r\nB)"},
      {"first line unended", "--b1", false, {}, "mFindDelimiter() Fail"},
  };
  for (const SplitCase &c : cases) {
    // A new capture for each row, so a line logged by an earlier row cannot satisfy a later one.
    qtest::LogCapture log(ulog::MIN | ulog::INFO);
    std::vector<std::string> parts;
    EXPECT_EQ(split(c.body, &parts), c.ok) << c.name;
    EXPECT_EQ(parts, c.parts) << c.name;
    if (c.log != nullptr) {
      EXPECT_TRUE(log.has(c.log)) << c.name << "\n" << log.text();
    }
  }
}

// The space after the first delimiter is not written back. The second part starts with an empty
// line and ends with another, and both survive. Join puts no line break between a part and the
// next delimiter, so each part has to bring its own.
TEST_F(EmimeTest, JoinsPartsBackWithoutPreambleAndEpilogue) {
  const std::string body = "--b1 \r\nA\r\n--b1\r\n\r\nB\r\n\r\n--b1--\r\n";
  std::vector<std::string> parts;
  ASSERT_TRUE(split("preamble\r\n" + body + "epilogue", &parts));
  bool ok;
  EXPECT_EQ(join(parts, 1000, &ok), "--b1\r\nA\r\n--b1\r\n\r\nB\r\n\r\n--b1--\r\n");
  EXPECT_EQ(join({}, 1000, &ok), "--b1\r\n--b1--\r\n");
}

// The whole text takes 6 + 3 + 6 + 4 + 8 = 27 bytes. A buffer of 27 is enough, with no byte for a
// closing NUL, and each size from 1 to 26 must fail.
TEST_F(EmimeTest, JoinStopsAtTheEndOfTheBuffer) {
  const std::string whole = "--b1\r\nA\r\n--b1\r\nBB\r\n--b1--\r\n";
  bool ok;
  EXPECT_EQ(join({"A\r\n", "BB\r\n"}, static_cast<uint32_t>(whole.size()), &ok), whole);
  for (uint32_t size = 1; size < whole.size(); ++size) {
    qtest::LogCapture log(ulog::MIN);
    join({"A\r\n", "BB\r\n"}, size, &ok);
    EXPECT_FALSE(ok) << size;
    EXPECT_TRUE(log.has("<EmimeEntity::mEncode> ebuff over (")) << size;
  }
  qtest::LogCapture log(ulog::MIN);
  // The logged need is the total with the close delimiter: 6 + 3 + 8 = 17 against 10.
  join({"A\r\n"}, 10, &ok);
  EXPECT_TRUE(log.has("ebuff over (17)/(10)")) << log.text();
  // With no parts the text still takes 6 + 8 = 14 bytes, so 8 is too small and 16 is enough.
  join({}, 8, &ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(join({}, 16, &ok), "--b1\r\n--b1--\r\n");
}

TEST_F(EmimeTest, Boundaries) {
  const std::string b69(69, 'z');
  std::vector<std::string> parts;
  ASSERT_TRUE(split("--" + b69 + "\r\nA\r\n--" + b69 + "--\r\n", &parts, b69));
  EXPECT_EQ(parts, V{"A\r\n"});
  {
    qtest::LogCapture log(ulog::MIN);
    EXPECT_FALSE(split("--" + b69 + "z\r\n", &parts, b69 + "z"));
    EXPECT_TRUE(log.has("<EmimeEntity::mIsValidKey> too Long keyLen(70)/(69)"));
    // The logged key is cut to 69 characters while keyLen still gives the real 70.
    EXPECT_TRUE(log.has("mIsValidKey() Fail. key(" + b69 + ") keyLen(70)"));
  }
  {
    qtest::LogCapture log(ulog::MIN);
    EXPECT_FALSE(split("--a b\r\nA\r\n--a b--\r\n", &parts, "a b"));
    EXPECT_TRUE(log.has("unregistered bchar(0x20) char( )"));
  }
  // Ten digits, 52 letters and the 13 marks listed below make 75; the blank is not among them
  // until it is registered.
  EXPECT_EQ(allowedCount(), 75);
  EXPECT_EQ(emimeRegisterBoundaryChar(e, ' '), uTrue);
  EXPECT_EQ(allowedCount(), 76);
  EXPECT_TRUE(split("--a b\r\nA\r\n--a b--\r\n", &parts, "a b"));
  // Every entity shares the one table.
  EmimeEntity *other = emimeInit(1);
  EXPECT_EQ(other->mBoundaryCharSet, g_EmimeDataBoundary);
  EXPECT_EQ(other->mIsValidKey("a b", 3), uTrue);
  // Cleaning through the second entity also takes the blank away from the first, so the split that
  // worked above fails again.
  EXPECT_EQ(emimeCleanBoundaryCharSet(other), uTrue);
  EXPECT_EQ(allowedCount(), 75);
  EXPECT_FALSE(split("--a b\r\nA\r\n--a b--\r\n", &parts, "a b"));
  emimeTerm(other);
  for (unsigned char c : std::string("'()+_,-./:=?@09AZaz"))
    EXPECT_NE(g_EmimeDataBoundary[c], 0) << c;
  // 0x3B and 0x3C lie between the allowed ':' and '=', so a table filled by one range over them
  // would show here.
  for (int c : {0, 9, 0x20, 0x22, 0x3B, 0x3C, 0x7F, 0x80, 0xFF})
    EXPECT_EQ(g_EmimeDataBoundary[c], 0);
}

TEST_F(EmimeTest, TheDelimiterBuffer) {
  char *del = nullptr;
  uint32_t dlen = 0;
  ASSERT_EQ(e->mMakeDelimiter("xyz", 3, &del, &dlen), uTrue);
  EXPECT_EQ(del, g_EmimeDelimiter);
  EXPECT_STREQ(del, "--xyz");
  EXPECT_EQ(dlen, 5u);
  // The same global buffer is written again, so the text from the first call is gone. A null key
  // of length 0 is accepted and leaves the two dashes.
  ASSERT_EQ(e->mMakeDelimiter(nullptr, 0, &del, &dlen), uTrue);
  EXPECT_STREQ(del, "--");
  EXPECT_EQ(sizeof(g_EmimeDelimiter), 128u);
  qtest::LogCapture log(ulog::MIN);
  EXPECT_EQ(e->mMakeDelimiter("x", 1, nullptr, &dlen), uFalse);
  EXPECT_TRUE(log.has("<EmimeEntity::mMakeDelimiter> Invalid NULL Input"));
}

TEST_F(EmimeTest, RefusesBadArguments) {
  qtest::LogCapture log(ulog::MIN);
  EmimeMsg *list;
  uint32_t num, len;
  char buf[16];
  EXPECT_EQ(emimeDecode(nullptr, "b", 1, "x", 1, &list, &num), uFalse);
  EXPECT_EQ(emimeDecode(e, "b", 0, "x", 1, &list, &num), uFalse);
  EXPECT_EQ(emimeDecode(e, "b", 1, "x", 0, &list, &num), uFalse);
  EXPECT_EQ(emimeEncode(e, "b", 1, nullptr, 0, buf, &len, 0), uFalse);
  EXPECT_EQ(emimeEncode(e, nullptr, 1, nullptr, 0, buf, &len, 16), uFalse);
  EXPECT_EQ(emimeTerm(nullptr), uFalse);
  EXPECT_EQ(emimeRegisterBoundaryChar(nullptr, 'x'), uFalse);
  EXPECT_EQ(emimeCleanBoundaryCharSet(nullptr), uFalse);
  EXPECT_EQ(xstrstr(buf, buf + 1, "a", 0), nullptr);
  // A key with a blank passes the argument check and fails inside the entity, so these two calls
  // add nothing to the counts of "Invalid NULL Input" below.
  EXPECT_EQ(emimeDecode(e, "b c", 3, "x", 1, &list, &num), uFalse);
  EXPECT_EQ(emimeEncode(e, "b c", 3, nullptr, 0, buf, &len, 16), uFalse);
  EXPECT_EQ(log.count("<emimeDecode> Invalid NULL Input"), 3u);
  EXPECT_EQ(log.count("<emimeEncode> Invalid NULL Input"), 2u);
  EXPECT_TRUE(log.has("<emimeTerm> Invalid NULL Input"));
  EXPECT_TRUE(log.has("<emimeRegisterBoundaryChar> Invalid NULL Input"));
  EXPECT_TRUE(log.has("<emimeCleanBoundaryCharSet> Invalid NULL Input"));
  EXPECT_TRUE(log.has("<xstrstr> invalid NULL input"));
  EXPECT_TRUE(log.has("<emimeDecode> entity->mDecode() Fail"));
  EXPECT_TRUE(log.has("<emimeEncode> entity->mEncode() Fail"));
}

// The end pointer is exclusive. "abd" fills bytes 3 to 5, so an end of 6 finds it and an end of 5
// does not, although the missing letter is still there in memory.
TEST(Xstrstr, FindsOnlyWhatLiesInsideTheText) {
  const char text[] = "abcabd";
  EXPECT_EQ(xstrstr(text, text + 6, "abd", 3), text + 3);
  EXPECT_EQ(xstrstr(text, text + 5, "abd", 3), nullptr);
  EXPECT_EQ(xstrstr(text, text + 2, "abc", 3), nullptr);
  EXPECT_EQ(xstrstr(text, text, "a", 1), nullptr);
}

}  // namespace mimetest

// Log streams: lines built with operator<< and written through the log.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "base/Util/LogStream.h"
#include "base/Util/ULog.h"
#include "support/LogFixture.h"

using qtest::readLines;

namespace {

// Each test starts with the file destination on and no level bits set, and reads back what its
// streams wrote to temp.log.
class LogStreamTest : public qtest::LogFixture {
 protected:
  void SetUp() override {
    LogFixture::SetUp();
    g_logLev = ulog::FILE;  // streams write whatever the level bits say
  }
  // The message part of each log line: what follows the level tag.
  static std::vector<std::string> messages(const char *tag = "INF") {
    // A line without the expected tag is kept in angle brackets instead of being dropped, so a
    // stray line or a wrong level breaks the comparison. The whole file is read on each call, so
    // earlier lines come back too.
    std::vector<std::string> out;
    std::string marker = std::string(") ") + tag + " ";
    for (const std::string &l : readLines("temp.log")) {
      size_t p = l.find(marker);
      out.push_back(p == std::string::npos ? "<" + l + ">" : l.substr(p + marker.size()));
    }
    return out;
  }
};

// A Boolean and a bool print differently: uTrue gives "True", true gives "true", and a Boolean of
// 5 shows its number as "True(5)". Floating values get six decimals.
TEST_F(LogStreamTest, ValuesAreFormattedByType) {
  LogStream s;
  s.head(ulog::INFO, "f.cpp", 5);
  s << 'c' << ' ' << -12 << ' ' << 4000000000u << ' ' << -5L << ' ' << 18446744073709551615UL << ' '
    << 1.5f << ' ' << 2.25 << ' ' << uTrue << ' ' << uFalse << ' ' << static_cast<Boolean>(5) << ' '
    << true << ' ' << false << ' ' << LS_put;
  EXPECT_EQ(messages(), std::vector<std::string>{
                            "c -12 4000000000 -5 18446744073709551615 1.500000 2.250000 True "
                            "False True(5) true false "});
  EXPECT_THAT(readLines("temp.log")[0], ::testing::HasSubstr(" (f.cpp         ,    5) INF "));
}

// The second argument of LogHex is a minimum number of digits, so 255 becomes 0x00ff. For LogStrn
// it is a maximum, and 10 stops at the end of the six-letter text.
TEST_F(LogStreamTest, HelpersFormatIntoTheSharedBuffers) {
  LogStream s;
  s.head(ulog::INFO, "f.cpp", 1);
  s << LogHex(255) << ' ' << LogHex(255, 4) << ' ' << LogFloat(1.5f, 2) << ' ';
  s << LogStrn("abcdef", 3) << ' ' << LogStrn("abcdef", 10) << LS_put;
  EXPECT_EQ(messages(), std::vector<std::string>{"0xff 0x00ff 1.50 abc abcdef"});
}

TEST_F(LogStreamTest, PointersAndNullTexts) {
  LogStream s;
  int x = 0;
  s.head(ulog::INFO, "f.cpp", 1);
  char buf[32];
  // The text of a pointer depends on the C library, so the expected value is made with the same
  // %p.
  snprintf(buf, sizeof(buf), "%p", static_cast<void *>(&x));
  s << static_cast<void *>(&x) << ' ' << static_cast<const char *>(nullptr) << LS_put;
  EXPECT_EQ(messages(), std::vector<std::string>{std::string(buf) + " (null)"});
}

// The text is a finished line: '%' stays an ordinary character.
TEST_F(LogStreamTest, PercentSignsAreWrittenUnchanged) {
  LogStream s;
  s.head(ulog::WARN, "f.cpp", 1) << "100% %s %d %n" << LS_put;
  EXPECT_EQ(messages("WAR"), std::vector<std::string>{"100% %s %d %n"});
}

// 25000 characters fill the 10240-byte buffer twice. Those two lines are written without LS_put,
// and the remaining 25000 - 20480 = 4520 wait in the buffer until it comes.
TEST_F(LogStreamTest, FullBufferBecomesLinesWithTheSameOrigin) {
  LogStream s;
  s.head(ulog::INFO, "f.cpp", 3);
  s << std::string(25000, 'y').c_str();
  std::vector<std::string> lines = messages();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], std::string(10240, 'y'));
  EXPECT_EQ(lines[1], std::string(10240, 'y'));
  EXPECT_EQ(s.mOffset, 4520);
  s << LS_put;
  EXPECT_EQ(messages().at(2), std::string(4520, 'y'));
}

TEST_F(LogStreamTest, StreamWithoutHeadWritesNotInit) {
  LogStream s;
  s << "orphan" << LS_put;
  std::vector<std::string> lines = readLines("temp.log");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], ::testing::EndsWith(" (NOT INIT      ,    0) ??? orphan"));
}

// A new head first writes the pending text under the old origin; only text from before the first
// head joins the new line. LS_put empties the buffer, whereas put keeps it, so "three" is written
// again as part of "three+".
TEST_F(LogStreamTest, HeadFlushesThePreviousLine) {
  LogStream s;
  s << "early ";  // before the first head: the start of the first line
  s.head(ulog::INFO, "a.cpp", 1) << "one";
  s.head(ulog::WARN, "b.cpp", 2) << "two";
  s << LS_put;
  s << "three";  // the origin stays after LS_put
  s.put();
  s << "+";
  s.put();  // put leaves the text in place
  std::vector<std::string> lines = readLines("temp.log");
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_THAT(lines[0], ::testing::EndsWith("(a.cpp         ,    1) INF early one"));
  EXPECT_THAT(lines[1], ::testing::EndsWith("(b.cpp         ,    2) WAR two"));
  EXPECT_THAT(lines[2], ::testing::EndsWith("(b.cpp         ,    2) WAR three"));
  EXPECT_THAT(lines[3], ::testing::EndsWith("(b.cpp         ,    2) WAR three+"));
  EXPECT_STREQ(s.cstr(), "three+");
  s.clearAll();
  EXPECT_EQ(s.mFile, nullptr);
  EXPECT_EQ(s.mOffset, 0);
}

TEST_F(LogStreamTest, InvalidActionChangesNothing) {
  // Has to precede the stream: with CRIT on, the constructor's own size message is logged as well
  // and becomes the first of the two lines.
  g_logLev = ulog::FILE | ulog::CRIT;
  LogStream s;
  s.head(ulog::INFO, "f.cpp", 1) << "kept";
  s << static_cast<LogStreamAction>(7);
  EXPECT_STREQ(s.cstr(), "kept");
  std::vector<std::string> lines = readLines("temp.log");
  ASSERT_EQ(lines.size(), 2u);  // the set-up line and the complaint
  EXPECT_THAT(lines[0], ::testing::EndsWith(") CRI LogStream::init: maxSize(10240)"));
  EXPECT_THAT(lines[1], ::testing::EndsWith(") CRI LogStream::Invalid Action"));
}

// With room for 4 characters, ten letters come out as 4, 4 and 2. A resize also forgets the
// origin, and a negative size falls back to 10240.
TEST_F(LogStreamTest, SizedStreamAndResize) {
  LogStream s(4);
  s.head(ulog::INFO, "f.cpp", 1) << "abcdefghij" << LS_put;
  EXPECT_EQ(messages(), (std::vector<std::string>{"abcd", "efgh", "ij"}));
  s.resize(2);
  EXPECT_EQ(s.mMaxSize, 2);
  EXPECT_EQ(s.mFile, nullptr);
  LogStream bad(-5);
  EXPECT_EQ(bad.mMaxSize, 10240);
}

TEST_F(LogStreamTest, GlobalStreamIsReady) {
  g_LogStream.head(ulog::INFO, "g.cpp", 1) << "global" << LS_put;
  EXPECT_EQ(messages(), std::vector<std::string>{"global"});
  LogStrnBuf own(8);
  EXPECT_EQ(own.mLen, 0);
  EXPECT_NE(own.mBuf, nullptr);
}

}  // namespace

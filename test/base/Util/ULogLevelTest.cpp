// Keyword table, run-time level commands, reading the setting back and destfile paths.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "base/Util/ULog.h"
#include "base/Util/ULogState.h"
#include "support/LogFixture.h"

using qtest::readFile;
using qtest::readLines;

namespace {

// The tests count on the base fixture's start values: g_logLev at 0 and g_procMask at 0xFFFFFFFF.
class ULogLevelTest : public qtest::LogFixture {};

TEST_F(ULogLevelTest, CommandsSetAndClearBits) {
  // lev0 and mask0 are the settings before the command, lev and mask those expected after it. In
  // the first case -DEB1 takes 0x20000 out of 0x20100 and +LIBBK adds 0x10 to the mask 0x1. STK
  // stands for two mask bits, 0x102, so -STK turns 0xFFFFFFFF into 0xFFFFFEFD. An empty command
  // succeeds and changes nothing.
  struct Case {
    const char *cmd;
    uint32_t lev0, mask0;
    uint32_t lev, mask;
  } cases[] = {
      {"-DEB1,+LIBBK", 0x20100, 0x1, 0x100, 0x11},
      {"deb1", 0, 0x1, 0x20000, 0x1},
      {"+INFO\tWARN\nMIN  MAJ", 0, 0, 0xF00, 0},
      {"STK", 0, 0, 0, 0x102},
      {"-STK", 0, 0xFFFFFFFF, 0, 0xFFFFFEFD},
      {"FILE NET TTY SEQNO YEAR DATE ONCEOPEN", 0, 0, 0xF7, 0},
      {"-app", 0, 0x11, 0, 0x10},
      {"", 0x5, 0x7, 0x5, 0x7},
  };
  for (const Case &c : cases) {
    // This form of uLogSet changes the two globals, so both are set anew for each case.
    g_logLev = c.lev0;
    g_procMask = c.mask0;
    char err[64] = "";
    EXPECT_EQ(uLogSet(c.cmd, err), 1) << c.cmd;
    EXPECT_EQ(g_logLev, c.lev) << c.cmd;
    EXPECT_EQ(g_procMask, c.mask) << c.cmd;
    EXPECT_STREQ(err, "") << c.cmd;
  }
}

TEST_F(ULogLevelTest, UnknownWordStopsOnlyWhenTheCallerWantsTheText) {
  char err[64];
  EXPECT_EQ(uLogSet("INFO -BOGUS WARN", err), 0);
  EXPECT_STREQ(err, "'BOGUS' UNKNOWN PARAMETER");
  // Words take effect one by one: INFO before the bad word stays set, WARN after it is never
  // reached, and nothing is rolled back.
  EXPECT_EQ(g_logLev, 0x100u);

  g_logLev = 0;
  // Without a text buffer the bad word is skipped and the call succeeds: INFO | WARN = 0x300.
  EXPECT_EQ(uLogSet("INFO BOGUS WARN", nullptr), 1);
  EXPECT_EQ(g_logLev, 0x300u);
}

TEST_F(ULogLevelTest, ErrorTextStaysWithinTheWordAndTwentyOneBytes) {
  std::string word(30, 'Z');
  // The text needs 21 bytes besides the word: two quotes, the 18 characters of " UNKNOWN
  // PARAMETER" and the terminating zero. For 30 letters that is 51 bytes, and the 8 '#' behind
  // them must survive.
  std::string buf(word.size() + 21 + 8, '#');
  EXPECT_EQ(uLogSet(word.c_str(), &buf[0]), 0);
  EXPECT_EQ(std::string(buf.c_str()), "'" + word + "' UNKNOWN PARAMETER");
  EXPECT_EQ(buf.substr(word.size() + 21), std::string(8, '#'));
}

TEST_F(ULogLevelTest, OverlongCommandIsRefusedWhole) {
  // The length is 5 + 600 + 4 = 609 characters, mostly blanks. The refusal comes before any word
  // is applied, so not even the leading INFO is set, in either form of the call.
  std::string cmd = "INFO " + std::string(600, ' ') + "WARN";
  char err[64] = "";
  EXPECT_EQ(uLogSet(cmd.c_str(), err), 0);
  EXPECT_STREQ(err, "TOO LONG COMMAND");
  EXPECT_EQ(g_logLev, 0u);
  unsigned int lev = 0, mask = 0;
  EXPECT_EQ(uLogSet(cmd.c_str(), &lev, &mask), 0);
  EXPECT_EQ(lev, 0u);
}

TEST_F(ULogLevelTest, CommandIsLogged) {
  // INFO and WARN are off here, yet the WAR lines are written: FILE alone decides whether they
  // reach the file. The bits then go from 0x1 to 0x101.
  g_logLev = ulog::FILE;
  g_procMask = 0x1;
  uLogSet("+INFO -APP", nullptr);
  std::vector<std::string> lines = readLines("temp.log");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_THAT(lines[0], ::testing::EndsWith(") WAR uLogSet() cmd   :: +INFO -APP"));
  EXPECT_THAT(lines[1], ::testing::EndsWith(
                            ") WAR uLogSet() done   : OLD logLev=0x00000001, procMask=0x00000001"));
  EXPECT_THAT(lines[2], ::testing::EndsWith(
                            ") WAR uLogSet() done   : NEW logLev=0x00000101, procMask=0x00000000"));
}

TEST_F(ULogLevelTest, ClearingMsgbdClosesOnlyTheBodyFile) {
  // ONCEOPEN keeps the log file's descriptor open between lines; without it there would be no open
  // m_destFd to compare with.
  g_logLev = ulog::FILE | ulog::ONCEOPEN | ulog::MSGBD;
  strcpy(m_msgFile, "./b.msg");
  uLogGen(ulog::INFO, "f.cpp", 1, "a");
  uLogGen(ulog::MSGBD, "f.cpp", 1, "b");
  ASSERT_GE(m_destFd, 0);
  ASSERT_GE(m_msgFd, 0);
  uLogSet("-MSGBD", nullptr);
  EXPECT_LT(m_msgFd, 0);
  EXPECT_GE(m_destFd, 0);
}

TEST_F(ULogLevelTest, CommandOnGivenWordsLeavesTheGlobals) {
  g_logLev = ulog::FILE;
  // -INFO clears 0x100, WARN sets 0x200, the unknown word is passed over, and LIBHA adds 0x20 to
  // the mask 0x1, giving 0x21.
  unsigned int lev = 0x100, mask = 0x1;
  EXPECT_EQ(uLogSet("-INFO WARN nothing LIBHA", &lev, &mask), 1);
  EXPECT_EQ(lev, 0x200u);
  EXPECT_EQ(mask, 0x21u);
  EXPECT_EQ(g_logLev, ulog::FILE);
  EXPECT_EQ(g_procMask, 0xFFFFFFFFu);
  std::vector<std::string> lines = readLines("temp.log");
  // This form logs two lines, tagged INF, where the form on the globals logs three, tagged WAR.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_THAT(lines[1], ::testing::EndsWith(
                            ") INF uLogSet() done   : NEW logLev=0x00000200, procMask=0x00000021"));
}

TEST_F(ULogLevelTest, GetNamesTheSetBitsInTableOrder) {
  // The order is the table's, not that of the bits: FILE is bit 0x1 but comes after DATE. Each
  // name is followed by a blank, the last one too.
  EXPECT_STREQ(uLogGet(0x45, 0x102), "DATE FILE TTY LIBPS LIBPD STK ");
  // One of its two bits is enough for STK to be listed, so reading a mask back can name STK
  // although the command STK was never given.
  EXPECT_STREQ(uLogGet(0, 0x100), "LIBPD STK ");
  EXPECT_STREQ(uLogGet(0, 0), "");
  std::string all = uLogGet(0xFFFFFFFF, 0xFFFFFFFF);
  EXPECT_EQ(all.rfind("INFO WARN MIN MAJ CRIT ", 0), 0u);
  EXPECT_THAT(all, ::testing::EndsWith("LIBMMS LIBCE STK "));
}

TEST_F(ULogLevelTest, KeywordLookupIgnoresCase) {
  KeywordInfo *k = uLogFnGetKeywordInfo("libbk");
  ASSERT_NE(k, nullptr);
  EXPECT_STREQ(k->name, "LIBBK");
  EXPECT_EQ(k->id, 0x10);
  EXPECT_EQ(k->holder, ULOG_PROCMASK);
  EXPECT_EQ(uLogFnGetKeywordInfo("LIBPE"), nullptr);  // known to the file only
  // The table ends with an entry whose name is empty, yet an empty word does not find it.
  EXPECT_EQ(uLogFnGetKeywordInfo(""), nullptr);
  EXPECT_EQ(m_keyword[40].name[0], '\0');
  EXPECT_STREQ(m_keyword[39].name, "STK");
}

TEST_F(ULogLevelTest, PathInfoForms) {
  setEnv("QEL_HOME", dir().c_str());
  // Each name in brackets stands for the directory QEL_HOME/name/log. Only b/log is made, so a is
  // passed over and b is taken.
  mkdir("b", 0755);
  mkdir("b/log", 0755);
  char *d = nullptr, *f = nullptr;
  uLogPathInfo("[a|b]", &d, &f);
  EXPECT_EQ(std::string(d), dir() + "/b/log");
  // The bracket form names a directory alone, so there is no file part.
  EXPECT_EQ(f, nullptr);

  uLogPathInfo("[x y]", &d, &f);
  EXPECT_STREQ(d, ".");  // no candidate exists: the working directory

  setEnv("LOGBASE", "/var/base");
  uLogPathInfo("$(LOGBASE)/sub/q.log", &d, &f);
  EXPECT_STREQ(d, "/var/base/sub");
  EXPECT_STREQ(f, "q.log");
  // An unset variable gives the working directory as the directory part, while the file name is
  // kept.
  uLogPathInfo("$(NOT_SET_ANYWHERE)/q.log", &d, &f);
  EXPECT_STREQ(d, ".");
  EXPECT_STREQ(f, "q.log");

  uLogPathInfo("/var/log/x.log", &d, &f);
  EXPECT_STREQ(d, "/var/log");
  EXPECT_STREQ(f, "x.log");
  uLogPathInfo("x.log", &d, &f);
  // A bare file name gives an empty directory, not "." as the fallbacks above do.
  EXPECT_STREQ(d, "");
  EXPECT_STREQ(f, "x.log");
}

// The refusal is an ordinary guarded line: written at MIN only when MIN is on.
TEST_F(ULogLevelTest, PathInfoRefusesAnOverlongValue) {
  std::string value(300, 'p');
  char *d = nullptr, *f = nullptr;
  g_logLev = ulog::FILE;
  uLogPathInfo(value.c_str(), &d, &f);
  // After a refusal both results are empty strings, no longer the null they started with.
  EXPECT_STREQ(d, "");
  EXPECT_STREQ(f, "");
  EXPECT_EQ(readFile("temp.log"), "");
  g_logLev = ulog::FILE | ulog::MIN;
  uLogPathInfo(value.c_str(), &d, &f);
  EXPECT_STREQ(d, "");
  EXPECT_STREQ(f, "");
  EXPECT_THAT(readFile("temp.log"), ::testing::HasSubstr(") MIN uLogPathInfo(ppp"));
}

}  // namespace

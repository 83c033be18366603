// The log line writer: line format, file, terminal and message-body destinations, rotation,
// history and size-controlled files.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <time.h>

#include <string>

#include "base/Util/ULog.h"
#include "base/Util/ULogState.h"
#include "support/LogFixture.h"

using qtest::fileExists;
using qtest::readFile;
using qtest::readLines;
using qtest::writeFile;

namespace {

// The tests build on the base fixture's start values, among them g_logLev 0, instance 0, a size
// limit of 4000000 and ./temp.log as the log file.
class ULogTest : public qtest::LogFixture {};

// Every digit as '9', so that a line can be compared whatever the clock says.
std::string shape(std::string s) {
  for (char &c : s) {
    if (c >= '0' && c <= '9') c = '9';
  }
  return s;
}

TEST_F(ULogTest, NothingIsWrittenBeforeTheLogIsOpened) {
  EXPECT_EQ(g_logLev, 0u);
  // Having nowhere to write is not a failure: the call returns 1, for message bodies too.
  EXPECT_EQ(uLogGen(ulog::INFO, __FILE_NAME__, __LINE__, "%s", "x"), 1);
  EXPECT_EQ(uLogGen(ulog::MSGBD, __FILE_NAME__, __LINE__, "%s", "x"), 1);
  EXPECT_FALSE(fileExists("temp.log"));
}

// The optional fields stand in a fixed order, each depending on its own bit.
TEST_F(ULogTest, LineFormatFollowsTheFormatBits) {
  struct Case {
    uint32_t bits;
    const char *prefix;  // what precedes the hour, digits as '9'
  } cases[] = {
      {0, ""},
      {ulog::SEQNO, "[9] "},
      {ulog::YEAR, "9999"},  // no blank between year and hour
      {ulog::DATE, "9999 "},
      {ulog::YEAR | ulog::DATE, "99999999 "},
      {ulog::SEQNO | ulog::YEAR | ulog::DATE, "[9] 99999999 "},
  };
  for (const Case &c : cases) {
    // Each case needs a fresh log: the sequence check below expects number 1 again, and the file
    // must hold this case's line alone.
    resetLog();
    unlink("temp.log");
    g_logLev = ulog::FILE | ulog::INFO | c.bits;
    // The instance id is the single digit between the time and the bracket.
    g_instId = 3;
    ASSERT_EQ(uLogGen(ulog::INFO, "ULogTest.cpp", 42, "hello %d %s", 7, "x"), 1);
    std::string text = readFile("temp.log");
    // With the year the new file's first line names the zone (FileHeadNamesTheZone).
    if (c.bits & ulog::YEAR) text = text.substr(text.find('\n') + 1);
    // The source name is padded to 14 characters and the line number to 5, so "ULogTest.cpp" gets
    // two blanks and 42 three.
    EXPECT_EQ(shape(text),
              std::string(c.prefix) + "99:99:99.9999 9 (ULogTest.cpp  ,   99) INF hello 9 x\n")
        << text;
    // shape() hides which number was written, so the first sequence number is checked in the
    // unchanged text.
    if (c.bits & ulog::SEQNO) {
      EXPECT_EQ(text.rfind("[1] ", 0), 0u);
    }
  }
}

// The year and the date are those of the local time (TZ=UTC here).
TEST_F(ULogTest, YearAndDateAreToday) {
  g_logLev = ulog::FILE | ulog::YEAR | ulog::DATE;
  // The same clock and zone as the log's stamp: time() runs on a coarser clock and can still
  // show the previous second when the stamp already shows the next.
  auto now = [] {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    return static_cast<time_t>(tv.tv_sec);
  };
  time_t before = now();
  uLogGen(ulog::INFO, "f.cpp", 1, "x");
  time_t after = now();
  std::string text = readFile("temp.log");
  text = text.substr(text.find('\n') + 1);  // the file's head line
  auto stamp = [](time_t t) {
    struct tm tm;
    localtime_r(&t, &tm);
    char b[32];
    strftime(b, sizeof(b), "%Y%m%d %H:%M:%S", &tm);
    return std::string(b);
  };
  // Seventeen characters cover "YYYYMMDD HH:MM:SS", that is 8 + 1 + 8, and leave out the fraction
  // of a second.
  std::string got = text.substr(0, 17);
  // The second may change between the two clock readings, so the stamp may match either of them.
  EXPECT_TRUE(got == stamp(before) || got == stamp(after)) << text;
}

// Lines with the year carry no zone: a new file, made or rotated, says it in its first line;
// without the year no such line is written.
TEST_F(ULogTest, FileHeadNamesTheZone) {
  const std::string head =
      "^# QALM_3 log of host [^ ]+, opened [0-9]{4}-[0-9]{2}-[0-9]{2} [0-9:]{8} UTC "
      "\\(UTC\\+0000\\); "
      "the times of its lines are in this zone$";
  snprintf(g_blkName, sizeof(g_blkName), "%s", "QALM");
  g_instId = 3;
  g_logLev = ulog::FILE | ulog::YEAR | ulog::DATE | ulog::INFO;
  // The first message alone has more than 100 characters, so the second line finds the file too
  // big and rotates it.
  g_logSize = 100;
  ASSERT_EQ(uLogGen(ulog::INFO, "f.cpp", 1, "first %s", std::string(120, 'a').c_str()), 1);
  ASSERT_EQ(uLogGen(ulog::INFO, "f.cpp", 1, "second"), 1);
  for (const char *file : {"temp.log.old", "temp.log"}) {
    SCOPED_TRACE(file);
    std::vector<std::string> lines = readLines(file);
    // Each file holds its head and one message. The rotated file keeps the head it was made with,
    // and its successor gets one of its own.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_THAT(lines[0], ::testing::MatchesRegex(head));
    EXPECT_THAT(lines[1], ::testing::HasSubstr(" INF "));
  }
  // The head is written when a file is made, so the old file must go before its absence without
  // YEAR can be seen.
  unlink("temp.log");
  g_logLev = ulog::FILE | ulog::DATE | ulog::INFO;
  ASSERT_EQ(uLogGen(ulog::INFO, "f.cpp", 1, "plain"), 1);
  EXPECT_EQ(readLines("temp.log").size(), 1u);
}

TEST_F(ULogTest, LevelTagsByExactValue) {
  struct Case {
    unsigned int lev;
    const char *tag;
  } cases[] = {
      {ulog::INFO, "INF"}, {ulog::WARN, "WAR"},  {ulog::MIN, "MIN"},  {ulog::MAJ, "MAJ"},
      {ulog::CRIT, "CRI"}, {ulog::DEB0, "DB0"},  {ulog::DEB1, "DB1"}, {ulog::DEB2, "DB2"},
      {ulog::DEB3, "DB3"}, {ulog::MSGHD, "MHD"}, {0x300, "???"},      {0, "???"},
  };
  // None of the level bits is set, and still every line is written: uLogGen does not filter by
  // level. That is left to its callers.
  g_logLev = ulog::FILE;
  for (const Case &c : cases) uLogGen(c.lev, "f.cpp", 1, "m");
  std::vector<std::string> lines = readLines("temp.log");
  ASSERT_EQ(lines.size(), sizeof(cases) / sizeof(cases[0]));
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_THAT(lines[i],
                ::testing::EndsWith(std::string("(f.cpp         ,    1) ") + cases[i].tag + " m"));
  }
}

TEST_F(ULogTest, SourceNameIsNeverCutAndTagsFollowTheLevel) {
  g_logLev = ulog::FILE;
  // The 27 characters of this name exceed the padded width of 14; the columns move, but the name
  // stays whole.
  uLogGen(ulog::INFO, "AVeryLongSourceFileName.cpp", 12345, "a");
  strcpy(m_defTag, "DEF");
  uLogGen(ulog::INFO, "f.cpp", 1, "b");
  // A tag set with uLogTag takes the place of m_defTag until a null pointer brings the default
  // back.
  uLogTag("CALL-7");
  uLogGen(ulog::INFO, "f.cpp", 1, "c");
  uLogTag(nullptr);
  uLogGen(ulog::INFO, "f.cpp", 1, "d");
  std::vector<std::string> lines = readLines("temp.log");
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_THAT(lines[0], ::testing::EndsWith(" 0 (AVeryLongSourceFileName.cpp, 12345) INF a"));
  EXPECT_THAT(lines[1], ::testing::EndsWith(") INF DEF b"));
  EXPECT_THAT(lines[2], ::testing::EndsWith(") INF CALL-7 c"));
  EXPECT_THAT(lines[3], ::testing::EndsWith(") INF DEF d"));
}

TEST_F(ULogTest, SequenceNumbersCountEveryNumberedLine) {
  g_logLev = ulog::FILE | ulog::SEQNO;
  uLogGen(ulog::INFO, "f.cpp", 1, "a");
  // A line written without SEQNO does not advance the counter, so the numbers are 1, none, 2.
  g_logLev = ulog::FILE;
  uLogGen(ulog::INFO, "f.cpp", 1, "b");
  g_logLev = ulog::FILE | ulog::SEQNO;
  uLogGen(ulog::INFO, "f.cpp", 1, "c");
  std::vector<std::string> lines = readLines("temp.log");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].rfind("[1] ", 0), 0u);
  EXPECT_EQ(lines[1].find('['), std::string::npos);
  EXPECT_EQ(lines[2].rfind("[2] ", 0), 0u);
}

TEST_F(ULogTest, LongMessageIsCutAtTheLineLimit) {
  g_logLev = ulog::FILE | ulog::SEQNO | ulog::YEAR | ulog::DATE;
  std::string big(200000, 'x');
  ASSERT_EQ(uLogGen(ulog::INFO, "f.cpp", 1, "%s", big.c_str()), 1);
  std::string text = readFile("temp.log");
  text = text.substr(text.find('\n') + 1);  // the file's head line
  // The limit holds for the whole line, with its prefix and newline: 99917 bytes remain of a
  // message of 200000.
  EXPECT_EQ(text.size(), 99917u);
  EXPECT_EQ(text.back(), '\n');
  // The cut falls before the newline, so the next line would still start on its own.
  EXPECT_EQ(text.find('\n'), text.size() - 1);
}

TEST_F(ULogTest, TerminalGetsTheSameLine) {
  g_logLev = ulog::TTY | ulog::FILE;
  ::testing::internal::CaptureStdout();
  uLogGen(ulog::WARN, "f.cpp", 9, "to both %s", "places");
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, readFile("temp.log"));
  EXPECT_THAT(out, ::testing::EndsWith("(f.cpp         ,    9) WAR to both places\n"));
}

TEST_F(ULogTest, LogFilesAreNotWorldWritable) {
  // With an empty umask the files show exactly the mode they were created with; a usual umask
  // could hide write permission for group and others.
  umask(0);
  g_logLev = ulog::FILE;
  strcpy(m_msgFile, "./b.msg");
  uLogGen(ulog::INFO, "f.cpp", 1, "a");
  uLogGen(ulog::MSGBD, "f.cpp", 1, "body");
  uLogFnHistory("./temp.log");
  for (const char *p : {"temp.log", "b.msg", "temp.log.history"}) {
    struct stat st;
    ASSERT_EQ(stat(p, &st), 0) << p;
    EXPECT_EQ(st.st_mode & 0777, 0644u) << p;
  }
}

TEST_F(ULogTest, AnUnopenableFileCostsOnlyTheFileOutput) {
  // Opening a directory for writing fails, also for a privileged user. The call still returns 1
  // and the terminal gets its line.
  mkdir("temp.log", 0755);  // a directory where the file is expected
  g_logLev = ulog::FILE | ulog::TTY;
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(uLogGen(ulog::INFO, "f.cpp", 1, "still here"), 1);
  EXPECT_THAT(::testing::internal::GetCapturedStdout(), ::testing::EndsWith("INF still here\n"));
}

// Message bodies: their own file, kept open, never in the log file.
TEST_F(ULogTest, MessageBodiesGoToTheBodyFile) {
  g_logLev = ulog::FILE | ulog::INFO | ulog::MSGBD;
  strcpy(m_msgFile, "./b.msg");
  uLogGen(ulog::MSGBD, "f.cpp", 1, "BODY");
  uLogGen(ulog::INFO, "f.cpp", 1, "head");
  EXPECT_GE(m_msgFd, 0);
  // Without ONCEOPEN the log file is closed again after its line, while the body file's descriptor
  // stays open.
  EXPECT_LT(m_destFd, 0);
  std::vector<std::string> body = readLines("b.msg");
  ASSERT_EQ(body.size(), 1u);
  EXPECT_THAT(body[0], ::testing::EndsWith(") MBD BODY"));
  EXPECT_EQ(readFile("temp.log").find("BODY"), std::string::npos);
}

TEST_F(ULogTest, WithoutABodyFileBodiesReachOnlyTheTerminal) {
  // m_msgFile is not set here. FILE is on, yet the body is not put into the log file instead; that
  // file is not even made.
  g_logLev = ulog::FILE | ulog::TTY | ulog::MSGBD;
  ::testing::internal::CaptureStdout();
  uLogGen(ulog::MSGBD, "f.cpp", 1, "BODY");
  EXPECT_THAT(::testing::internal::GetCapturedStdout(), ::testing::EndsWith(") MBD BODY\n"));
  EXPECT_LT(m_msgFd, 0);
  EXPECT_FALSE(fileExists("temp.log"));
}

// With ONCEOPEN the kept descriptor decides, not FILE; clearing APP closes it.
TEST_F(ULogTest, OnceOpenKeepsTheFileUntilAppIsCleared) {
  g_logLev = ulog::FILE | ulog::ONCEOPEN | ulog::MSGBD;
  strcpy(m_msgFile, "./b.msg");
  uLogGen(ulog::INFO, "f.cpp", 1, "one");
  uLogGen(ulog::MSGBD, "f.cpp", 1, "body");
  ASSERT_GE(m_destFd, 0);
  ASSERT_GE(m_msgFd, 0);
  // "two" still arrives because m_destFd is open: clearing FILE alone does not stop a file that is
  // kept open.
  g_logLev &= ~ulog::FILE;
  uLogGen(ulog::INFO, "f.cpp", 1, "two");
  EXPECT_EQ(readLines("temp.log").size(), 2u);
  // Both descriptors are closed, and with FILE already off "three" has no way to reopen the log
  // file.
  EXPECT_EQ(uLogSet("-APP", nullptr), 1);
  EXPECT_LT(m_destFd, 0);
  EXPECT_LT(m_msgFd, 0);
  uLogGen(ulog::INFO, "f.cpp", 1, "three");
  // The text is searched for because uLogSet logs lines of its own, which makes a line count a
  // poor measure.
  EXPECT_EQ(readFile("temp.log").find("three"), std::string::npos);
}

// ---------------------------------------------------------------------------------------------
// rotation

TEST_F(ULogTest, RotationShiftsEveryBackup) {
  // The file has 201 bytes against a limit of 100, so the next line rotates first. With three
  // backups x.old.2 becomes x.old.3, x.old becomes x.old.2 and x becomes x.old. The oldest must
  // move first, or each move would overwrite the next backup.
  writeFile("x", std::string(200, 'a') + "\n");
  writeFile("x.old", "old1\n");
  writeFile("x.old.2", "old2\n");
  strcpy(g_destFile, "./x");
  g_logSize = 100;
  m_bkupNo = 3;
  g_logLev = ulog::FILE;
  ASSERT_EQ(uLogGen(ulog::INFO, "f.cpp", 1, "fresh"), 1);
  EXPECT_EQ(readFile("x.old.3"), "old2\n");
  EXPECT_EQ(readFile("x.old.2"), "old1\n");
  EXPECT_EQ(readFile("x.old"), std::string(200, 'a') + "\n");
  std::vector<std::string> lines = readLines("x");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], ::testing::EndsWith(" fresh"));
}

TEST_F(ULogTest, SingleBackupLeavesOnlyOld) {
  g_logLev = ulog::FILE;
  // A line is far longer than 10 bytes, so every existing log file counts as too big when the next
  // line comes.
  g_logSize = 10;
  uLogGen(ulog::INFO, "f.cpp", 1, "first");  // the size is tested before writing
  EXPECT_FALSE(fileExists("temp.log.old"));
  uLogGen(ulog::INFO, "f.cpp", 1, "second");
  EXPECT_THAT(readFile("temp.log.old"), ::testing::EndsWith(" first\n"));
  EXPECT_THAT(readFile("temp.log"), ::testing::EndsWith(" second\n"));
  EXPECT_FALSE(fileExists("temp.log.old.2"));
}

TEST_F(ULogTest, FailedRotationLosesTheLineAndTriesAgain) {
  writeFile("temp.log", std::string(50, 'a') + "\n");
  mkdir("temp.log.old", 0755);  // a non-empty directory cannot be replaced by the file
  writeFile("temp.log.old/keep", "k");
  g_logLev = ulog::FILE;
  g_logSize = 10;
  // A return of 0 reports the lost line. It is not appended to the oversized file, which stays at
  // its 51 bytes.
  EXPECT_EQ(uLogGen(ulog::INFO, "f.cpp", 1, "lost"), 0);
  EXPECT_EQ(readFile("temp.log"), std::string(50, 'a') + "\n");
  EXPECT_EQ(uLogGen(ulog::INFO, "f.cpp", 1, "lost too"), 0);
  writeFile("temp.log.old/keep", "");
  unlink("temp.log.old/keep");
  rmdir("temp.log.old");
  // Nothing from the failures is remembered: once the obstacle is gone, the next line rotates and
  // is written as usual.
  EXPECT_EQ(uLogGen(ulog::INFO, "f.cpp", 1, "back"), 1);
  EXPECT_THAT(readFile("temp.log"), ::testing::EndsWith(" back\n"));
}

// Even a size limit every file passes rotates once per line, not for ever.
TEST_F(ULogTest, RotationHappensAtMostOncePerLine) {
  g_logLev = ulog::FILE;
  // Every size is above -1, even that of an empty new file, so a loop that rotated until the file
  // was small enough would not end.
  g_logSize = -1;
  EXPECT_EQ(uLogGen(ulog::INFO, "f.cpp", 1, "one"), 1);
  EXPECT_EQ(uLogGen(ulog::INFO, "f.cpp", 1, "two"), 1);
  EXPECT_THAT(readFile("temp.log"), ::testing::EndsWith(" two\n"));
  // A second rotation for the same line would have replaced "one" in the backup.
  EXPECT_THAT(readFile("temp.log.old"), ::testing::EndsWith(" one\n"));
}

TEST_F(ULogTest, OnceOpenFileRotatesThroughItsKeptDescriptor) {
  g_logLev = ulog::FILE | ulog::ONCEOPEN;
  g_logSize = 10;
  uLogGen(ulog::INFO, "f.cpp", 1, "first");
  uLogGen(ulog::INFO, "f.cpp", 1, "second");
  // Three lines take two rotations: "first" is moved to the backup and then replaced there by
  // "second". A rename does not redirect an open descriptor, so the file must be opened anew, or
  // later lines would follow the old file.
  uLogGen(ulog::INFO, "f.cpp", 1, "third");
  EXPECT_THAT(readFile("temp.log.old"), ::testing::EndsWith(" second\n"));
  EXPECT_THAT(readFile("temp.log"), ::testing::EndsWith(" third\n"));
  EXPECT_EQ(readLines("temp.log").size(), 1u);
}

// A kept descriptor of a file removed under the writer would swallow every later line: the
// first line of the next second makes the file anew (the head line with it), as the next line
// without ONCEOPEN does.
TEST_F(ULogTest, OnceOpenFileRemovedUnderTheWriterIsMadeAgain) {
  // Both ways of opening must give the same result; the first pass, without ONCEOPEN, opens the
  // file for each line.
  for (uint32_t bits : {0u, ulog::ONCEOPEN}) {
    SCOPED_TRACE(bits);
    resetLog();
    unlink("temp.log");
    // YEAR makes a new file start with its head line, which shows below that the file was really
    // made again.
    g_logLev = ulog::FILE | ulog::YEAR | bits;
    ASSERT_EQ(uLogGen(ulog::CRIT, "f.cpp", 1, "before"), 1);
    ASSERT_EQ(unlink("temp.log"), 0);
    // The kept descriptor is checked against the file on the first line of a new second, so an
    // earlier line could still go to the removed file.
    if (bits != 0) qtest::waitForNextSecond();
    ASSERT_EQ(uLogGen(ulog::CRIT, "f.cpp", 1, "after"), 1);
    std::vector<std::string> lines = readLines("temp.log");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].rfind("# ", 0), 0u);
    EXPECT_THAT(lines[1], ::testing::EndsWith(" after"));
  }
}

// ---------------------------------------------------------------------------------------------
// size-controlled files, history and raw text

TEST_F(ULogTest, FileOpenMovesABigFileAway) {
  writeFile("h", std::string(30, 'a'));
  // 30 bytes pass the limit of 20, so the file is renamed to h.old before an empty one is opened.
  // A file below the limit is opened for appending.
  FILE *fp = uLogFileOpen("h", 20);
  ASSERT_NE(fp, nullptr);
  fputs("new", fp);
  uLogFileClose(fp);
  EXPECT_EQ(readFile("h.old"), std::string(30, 'a'));
  EXPECT_EQ(readFile("h"), "new");
  fp = uLogFileOpen("h", 20);  // small enough: appended
  ASSERT_NE(fp, nullptr);
  fputs("+", fp);
  uLogFileClose(fp);
  EXPECT_EQ(readFile("h"), "new+");
  // Closing a null pointer is allowed, so a caller may pass on the result of a failed open.
  uLogFileClose(nullptr);
}

TEST_F(ULogTest, FileOpenFailures) {
  mkdir("d", 0755);
  EXPECT_EQ(uLogFileOpen("d", 10), nullptr);  // cannot open a directory for writing
  writeFile("h", std::string(30, 'a'));
  mkdir("h.old", 0755);
  writeFile("h.old/keep", "k");
  // When the move fails, the result is null and the big file is left as it was, neither truncated
  // nor opened for more.
  EXPECT_EQ(uLogFileOpen("h", 10), nullptr);  // cannot move the file onto a directory
  EXPECT_EQ(readFile("h"), std::string(30, 'a'));
}

TEST_F(ULogTest, HistoryKeepsTheTailAndOneMarkerPerSession) {
  const std::string marker =
      "\nSTART A NEW LOG SESSION ------------------------------------------\n\n";
  std::string log;
  // The loop stops at the first size of 50000 or more, so the log is longer than the 40000 bytes
  // that the history takes.
  for (int i = 0; log.size() < 50000; ++i) log += "line " + std::to_string(i) + "\n";
  writeFile("temp.log", log);
  EXPECT_EQ(uLogFnHistory("./temp.log"), 1);
  EXPECT_STREQ(hisfile, "./temp.log.history");
  // The tail is counted in bytes, not lines, so it may begin in the middle of a line. The marker
  // follows the copied text.
  EXPECT_EQ(readFile("temp.log.history"), log.substr(log.size() - 40000) + marker);

  writeFile("temp.log", "short\n");
  EXPECT_EQ(uLogFnHistory("./temp.log"), 1);
  // The second session is appended to the history, a short log going in whole.
  EXPECT_EQ(readFile("temp.log.history"),
            log.substr(log.size() - 40000) + marker + "short\n" + marker);

  // A log that cannot be read gives 0.
  EXPECT_EQ(uLogFnHistory("./missing.log"), 0);
}

TEST_F(ULogTest, HistoryIsMovedAwayWhenItPassesTheLimit) {
  // The history obeys the same g_logSize as the log: 150 bytes pass the limit of 100.
  g_logSize = 100;
  writeFile("temp.log", std::string(150, 'a'));
  uLogFnHistory("./temp.log");
  // the tail fills the history past the limit, so the marker starts a new one
  EXPECT_EQ(readFile("temp.log.history.old"), std::string(150, 'a'));
  EXPECT_THAT(readFile("temp.log.history"), ::testing::StartsWith("\nSTART A NEW LOG SESSION"));
}

TEST_F(ULogTest, RawTextHasNoLineHead) {
  g_logLev = ulog::FILE;
  EXPECT_EQ(uLogRaw("f.cpp", "raw %d|", 5), 1);
  EXPECT_EQ(uLogRaw("f.cpp", "%s", "more"), 1);
  // Raw text gets no newline, so two calls run together.
  EXPECT_EQ(readFile("temp.log"), "raw 5|more");
  // The ten bytes now in the file pass the new limit of 5, so raw text rotates the file just as a
  // log line does.
  g_logSize = 5;
  EXPECT_EQ(uLogRaw("f.cpp", "%s", "next"), 1);
  EXPECT_EQ(readFile("temp.log.old"), "raw 5|more");
  EXPECT_EQ(readFile("temp.log"), "next");
}

TEST_F(ULogTest, CloseOnlyWritesALine) {
  g_logLev = ulog::FILE;
  // Despite its name, uLogClose does not end logging: the line written after it still reaches the
  // file, which then has two lines.
  EXPECT_EQ(uLogClose(), 1);
  EXPECT_THAT(readFile("temp.log"), ::testing::EndsWith(") INF uLogClose\n"));
  uLogGen(ulog::INFO, "f.cpp", 1, "after");
  EXPECT_EQ(readLines("temp.log").size(), 2u);
}

TEST_F(ULogTest, GetInfoHandsOutTheSettings) {
  g_logLev = 0x101;
  g_procMask = 0x3;
  m_portNum = 77;
  unsigned int lev = 0, mask = 0;
  int size = 0, port = 0;
  char *file = nullptr, *addr = nullptr;
  uLogGetInfo(&lev, &size, &mask, &file, &addr, &port);
  EXPECT_EQ(lev, 0x101u);
  EXPECT_EQ(mask, 0x3u);
  EXPECT_EQ(size, 4000000);
  // Pointers are compared here: the caller gets g_destFile itself, not a copy, so it sees later
  // changes and could alter the setting through it.
  EXPECT_EQ(file, g_destFile);
  EXPECT_STREQ(addr, "localhost");
  EXPECT_EQ(port, 77);
}

}  // namespace

// The OAM library's plain log files: slots, time-stamped records, rotation and its failures,
// and the print of the object.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "base/Bk/BkClock.h"
#include "platform/Oam/OaLog.h"
#include "support/LogCapture.h"
#include "support/LogFixture.h"

namespace oalogtest {

// 2026-03-04 05:06:07.000089 UTC
int fakeTimeOfDay(timeval *tv) {
  tv->tv_sec = 1772600767;
  // Few microseconds show the zero padding of the stamp: 89 is printed as .000089.
  tv->tv_usec = 89;
  return 0;
}

// Gives each test a new OaLog in the folder dir() of the base fixture, with the clock held at one
// instant so that stamped records can be compared as whole strings.
class OaLogTest : public qtest::LogFixture {
 protected:
  void SetUp() override {
    qtest::LogFixture::SetUp();
    // Static, so the pointer handed to bkClockSetSource stays valid after SetUp returns.
    static const BkClockSource src = {fakeTimeOfDay, nullptr};
    bkClockSetSource(&src);
    log.reset(new OaLog());
  }
  void TearDown() override {
    // The log goes first: its destructor closes the open slots while the clock source and the test
    // folder are still in place.
    log.reset();
    bkClockSetSource(nullptr);
    qtest::LogFixture::TearDown();
  }
  std::string path(const std::string &name) { return dir() + "/" + name; }
  // Names the slot, then opens it for appending. The order matters, because mOpenLogFile refuses a
  // slot without a name; the && skips the open when the naming was refused.
  bool openSlot(uint32_t idx, const std::string &name) {
    return log->mSetLogFileName(idx, path(name).c_str()) == uTrue &&
           log->mOpenLogFile(idx, uTrue) == uTrue;
  }
  // Gives -1 for a path that cannot be read, which no real size equals, so a missing file fails
  // the comparison.
  static off_t sizeOf(const std::string &p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0 ? st.st_size : -1;
  }
  // Lengthens the file through a descriptor of its own, leaving the one in the log alone. There is
  // no O_CREAT, so the file must exist already. ftruncate adds a zero-filled tail without writing
  // it, which keeps 40 MB files cheap.
  static void growTo(const std::string &p, off_t size) {
    int fd = open(p.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, size), 0);
    close(fd);
  }
  std::unique_ptr<OaLog> log;
};

TEST_F(OaLogTest, FreshObject) {
  EXPECT_EQ(log->mIsValid, uTrue);
  EXPECT_EQ(log->mThis, log.get());
  for (uint32_t i = 0; i < LOG_MAX_FD; i++) {
    EXPECT_EQ(log->mFdArr[i], -1);
    EXPECT_EQ(log->mFileNameArr[i][0], '\0');
  }
  std::string text(OA_LOG_PRINT_MAX, '\0');
  ptrdiff_t n = log->mPrintInfo(&text[0]);
  // mPrintInfo returns the number of characters it produced; cutting the string there drops the
  // unused rest of the buffer.
  text.resize(static_cast<size_t>(n));
  // rfind with position 0 can match at the start only, so a result of 0 means that the text begins
  // with this header.
  EXPECT_EQ(text.rfind("\n----------------------- OaLog -------------------------\nmIsValid[YES]\n"
                       "THIS[",
                       0),
            0u);
  EXPECT_NE(text.find("mFdArr[0](-1) mFileNameArr[0]()\n"), std::string::npos);
  EXPECT_NE(text.find("mFdArr[255](-1) mFileNameArr[255]()\n" + std::string(64, '-')),
            std::string::npos);
  // The line of slot 255 is 36 characters with its newline, and the 64 dashes follow it, so
  // nothing may come after the dashes.
  EXPECT_EQ(text.size() - text.find("mFdArr[255]"), 36u + 64u);
  // The slot lines alone make 8996 characters: 10 of 32, 90 of 34 and 156 of 36. The header and
  // the closing dashes take the text past 9000.
  EXPECT_GT(n, 9000);
}

TEST_F(OaLogTest, TimestampedRecordsAppend) {
  qtest::writeFile(path("QALM_OAL.log"), "earlier");
  ASSERT_TRUE(openSlot(0, "QALM_OAL.log"));
  EXPECT_EQ(log->mWriteStr(0, "first", uTrue), uTrue);
  EXPECT_EQ(log->mWriteStr(0, " plain", uFalse), uTrue);
  // mWrite goes by the length it is given, so the zero byte reaches the file; mWriteStr would stop
  // at it.
  EXPECT_EQ(log->mWrite(0, "\0x", 2), uTrue);
  // A stamp starts with a newline, so a stamped record begins its own line while an unstamped one
  // continues the last. The length is explicit because of the zero byte: 7 + 1 + 20 + 1 + 5 + 6 +
  // 2 = 42.
  EXPECT_EQ(qtest::readFile(path("QALM_OAL.log")),
            std::string("earlier\n0304 05:06:07.000089 first plain\0x", 42));
  struct stat st;
  ASSERT_EQ(stat(path("QALM_OAL.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST_F(OaLogTest, OpenWithoutAppendWritesFromTheStart) {
  qtest::writeFile(path("a.log"), "0123456789");
  ASSERT_EQ(log->mSetLogFileName(255, path("a.log").c_str()), uTrue);
  ASSERT_EQ(log->mOpenLogFile(255, uFalse), uTrue);
  int first = log->mFdArr[255];
  EXPECT_EQ(log->mWriteStr(255, "abc", uFalse), uTrue);
  // Opening without append does not truncate: three bytes are replaced and the other seven stay.
  EXPECT_EQ(qtest::readFile(path("a.log")), "abc3456789");
  // Opening an open slot again keeps one descriptor.
  ASSERT_EQ(log->mOpenLogFile(255, uTrue), uTrue);
  // The old number is dead although the slot is open again. Had the old descriptor been closed
  // before the new open, the open would normally have been given the same number and this check
  // would fail.
  EXPECT_EQ(fcntl(first, F_GETFD), -1);
  EXPECT_EQ(log->mCloseLogFile(255), uTrue);
  EXPECT_EQ(log->mFdArr[255], -1);
}

TEST_F(OaLogTest, LongNameIsCutTo254) {
  // Pads the path to 300 characters whatever the length of the test folder's own path.
  std::string name = dir() + "/" + std::string(300 - dir().size() - 1, 'n');
  ASSERT_EQ(name.size(), 300u);
  ASSERT_EQ(log->mSetLogFileName(1, name.c_str()), uTrue);
  EXPECT_EQ(std::string(log->mFileNameArr[1]), name.substr(0, 254));
  for (size_t i = 254; i < OA_LOG_NAME_LEN; i++) EXPECT_EQ(log->mFileNameArr[1][i], '\0');
  ASSERT_EQ(log->mOpenLogFile(1, uTrue), uTrue);
  EXPECT_TRUE(qtest::fileExists(name.substr(0, 254)));
  growTo(name.substr(0, 254), 40000001);
  EXPECT_EQ(log->mWriteStr(1, "x", uFalse), uTrue);
  // The backup name is built from the cut name, so its path has 258 characters, four more than the
  // slot keeps.
  EXPECT_EQ(sizeOf(name.substr(0, 254) + ".old"), 40000001);
  EXPECT_EQ(qtest::readFile(name.substr(0, 254)), "x");
}

TEST_F(OaLogTest, RotatesOnlyPastTheLimit) {
  const std::string p = path("r.log");
  ASSERT_TRUE(openSlot(0, "r.log"));
  qtest::writeFile(p + ".old", "older backup");
  growTo(p, 40000000);
  EXPECT_EQ(log->mWriteStr(0, "A", uFalse), uTrue);  // exactly the limit: appended to
  // The size is checked before the write, so a file of exactly 40000000 bytes still takes the
  // record and ends one byte over the limit.
  EXPECT_EQ(sizeOf(p), 40000001);
  EXPECT_EQ(qtest::readFile(p + ".old"), "older backup");
  {
    qtest::LogCapture cap;
    // Stamp and text are separate writes. The first finds 40000001 bytes and rotates, and the
    // second lands behind it in the new file.
    EXPECT_EQ(log->mWriteStr(0, "rec", uTrue), uTrue);  // the prefix rotates
    EXPECT_TRUE(cap.has("OaLog::mOpenLogFile> Idx(0) Filename(" + p + ") FD("));
    EXPECT_TRUE(cap.has(" <BEGIN> mOpenLogFile()\n"));
    EXPECT_TRUE(cap.has(" <END> mOpenLogFile()\n"));
  }
  // The rename replaced the earlier backup; one generation is kept.
  EXPECT_EQ(sizeOf(p + ".old"), 40000001);
  EXPECT_EQ(qtest::readFile(p), "\n0304 05:06:07.000089 rec");
}

TEST_F(OaLogTest, FileRemovedFromOutsideIsStartedAfresh) {
  const std::string p = path("gone.log");
  ASSERT_TRUE(openSlot(0, "gone.log"));
  growTo(p, 40000001);
  // Unlinking takes away the name only. The open descriptor still reaches the old 40000001 bytes,
  // so a write without a reopen would go where no path leads.
  ASSERT_EQ(unlink(p.c_str()), 0);
  EXPECT_EQ(log->mWriteStr(0, "new", uFalse), uTrue);
  EXPECT_EQ(qtest::readFile(p), "new");
  EXPECT_FALSE(qtest::fileExists(p + ".old"));
}

TEST_F(OaLogTest, RefusedRenameLeavesTheSlotClosed) {
  const std::string p = path("blocked.log");
  ASSERT_TRUE(openSlot(0, "blocked.log"));
  // A directory under the backup name makes the rename of a plain file fail.
  ASSERT_EQ(mkdir((p + ".old").c_str(), 0755), 0);
  growTo(p, 40000001);
  {
    qtest::LogCapture cap;
    EXPECT_EQ(log->mWriteStr(0, "lost", uFalse), uFalse);
    EXPECT_TRUE(cap.has("OaLog::mWriteStr> rename(" + p + ", " + p + ".old):: err="));
    EXPECT_TRUE(cap.has("OaLog::mWriteStr> mWrite(0,"));
  }
  EXPECT_EQ(log->mFdArr[0], -1);
  // The full file stays as it was: the refused record is neither added to it nor written
  // elsewhere.
  EXPECT_EQ(sizeOf(p), 40000001);
  qtest::LogCapture cap;
  // A closed slot is not reopened by a write; it keeps failing on descriptor -1 until mOpenLogFile
  // is called.
  EXPECT_EQ(log->mWriteStr(0, "still lost", uFalse), uFalse);
  EXPECT_TRUE(cap.has("OaLog::mWrite> write(mFdArr[0][-1],"));
  // Opening again brings the slot back (and rotates on the next write, the directory gone).
  ASSERT_EQ(rmdir((p + ".old").c_str()), 0);
  ASSERT_EQ(log->mOpenLogFile(0, uTrue), uTrue);
  EXPECT_EQ(log->mWriteStr(0, "back", uFalse), uTrue);
  EXPECT_EQ(qtest::readFile(p), "back");
}

TEST_F(OaLogTest, RefusedReopenLeavesTheSlotClosed) {
  // The file's folder moved away while the file was open: the move finds no file (not a
  // failure) and the reopen finds no folder.
  ASSERT_EQ(mkdir(path("sub").c_str(), 0755), 0);
  const std::string p = path("sub/re.log");
  ASSERT_TRUE(openSlot(3, "sub/re.log"));
  growTo(p, 40000001);
  ASSERT_EQ(rename(path("sub").c_str(), path("moved").c_str()), 0);
  qtest::LogCapture cap;
  EXPECT_EQ(log->mWriteStr(3, "x", uTrue), uFalse);
  EXPECT_EQ(log->mFdArr[3], -1);
  EXPECT_TRUE(cap.has("OaLog::mOpenLogFile> " + p + " open fail"));
  EXPECT_TRUE(cap.has("OaLog::mWrite> mOpenLogFile(3) fail."));
  EXPECT_EQ(sizeOf(path("moved/re.log")), 40000001);
}

TEST_F(OaLogTest, SlotAndArgumentErrors) {
  qtest::LogCapture cap;
  EXPECT_EQ(log->mSetLogFileName(256, "x"), uFalse);
  EXPECT_EQ(log->mSetLogFileName(0, nullptr), uFalse);
  EXPECT_EQ(log->mOpenLogFile(256, uTrue), uFalse);
  // Slot 0 still has no name, since the null name above was refused.
  EXPECT_EQ(log->mOpenLogFile(0, uTrue), uFalse);
  EXPECT_EQ(log->mWrite(256, "x", 1), uFalse);
  EXPECT_EQ(log->mWrite(0, nullptr, 1), uFalse);
  EXPECT_EQ(log->mWriteStr(256, "x", uTrue), uFalse);
  EXPECT_EQ(log->mWriteStr(0, nullptr, uTrue), uFalse);
  EXPECT_EQ(log->mCloseLogFile(256), uFalse);
  EXPECT_EQ(log->mWriteStr(7, "never opened", uFalse), uFalse);
  // Closing a closed slot succeeds when it has no name, but fails for slot 8 below, which has a
  // name and never opened.
  EXPECT_EQ(log->mCloseLogFile(7), uTrue);  // no name, closed: fine
  ASSERT_EQ(log->mSetLogFileName(8, path("d/missing/x.log").c_str()), uTrue);
  EXPECT_EQ(log->mOpenLogFile(8, uTrue), uFalse);
  EXPECT_EQ(log->mFdArr[8], -1);
  EXPECT_EQ(log->mCloseLogFile(8), uFalse);
  EXPECT_TRUE(cap.has("OaLog::mSetLogFileName> FD idx(256) >= LOG_MAX_FD(256)"));
  EXPECT_TRUE(cap.has("OaLog::mSetLogFileName> filename is NULL"));
  EXPECT_TRUE(cap.has("OaLog::mOpenLogFile> FD idx(256) >= LOG_MAX_FD(256)"));
  EXPECT_TRUE(cap.has("OaLog::mOpenLogFile> LogFileName is Not set."));
  EXPECT_TRUE(cap.has("OaLog::mWrite> FD idx(256) exceed LOG_MAX_FD(256)"));
  EXPECT_TRUE(cap.has("OaLog::mWriteStr> buff is NULL"));
  EXPECT_TRUE(cap.has("OaLog::mWriteStr> FD idx(256) >= LOG_MAX_FD(256)"));
  EXPECT_TRUE(cap.has("OaLog::mWriteStr> str is NULL"));
  EXPECT_TRUE(cap.has("OaLog::mCloseLogFile> FD idx(256) >= LOG_MAX_FD(256)"));
  EXPECT_TRUE(cap.has("OaLog::mWrite> write(mFdArr[7][-1],"));
  EXPECT_TRUE(cap.has("fail. err(Bad file descriptor)"));
  EXPECT_TRUE(cap.has("OaLog::mOpenLogFile> " + path("d/missing/x.log") + " open fail"));
  EXPECT_TRUE(cap.has("OaLog::mCloseLogFile> " + path("d/missing/x.log") + " is already closed"));
}

TEST_F(OaLogTest, DestructorClosesEveryOpenSlot) {
  ASSERT_TRUE(openSlot(0, "a.log"));
  ASSERT_TRUE(openSlot(255, "b.log"));
  // The numbers are saved first because the object is gone after the reset. Slots 0 and 255 are
  // the two ends of the array.
  int a = log->mFdArr[0], b = log->mFdArr[255];
  log.reset();
  EXPECT_EQ(fcntl(a, F_GETFD), -1);
  EXPECT_EQ(fcntl(b, F_GETFD), -1);
}

TEST_F(OaLogTest, PrintWithLongNamesFitsItsBuffer) {
  std::string name = dir() + "/" + std::string(300, 'q');
  for (uint32_t i = 0; i < LOG_MAX_FD; i++) log->mSetLogFileName(i, name.c_str());
  // The smallest int prints with 11 characters, the longest a descriptor can take.
  log->mFdArr[9] = -2147483647 - 1;
  ptrdiff_t n = log->mPrintInfo(nullptr);
  // 256 names of 254 characters are 65024, and the 8996 characters of the lines around them pass
  // 70000.
  EXPECT_GT(n, 70000);
  // Strictly less, which leaves room for a terminating NUL.
  EXPECT_LT(static_cast<size_t>(n), OA_LOG_PRINT_MAX);
  std::unique_ptr<char[]> out(new char[OA_LOG_PRINT_MAX]);
  EXPECT_EQ(log->mPrintInfo(out.get()), n);
  std::string text(out.get(), static_cast<size_t>(n));
  EXPECT_EQ(text.substr(text.size() - 64), std::string(64, '-'));
  EXPECT_NE(text.find("mFdArr[255](-1) mFileNameArr[255](" + name.substr(0, 254) + ")\n"),
            std::string::npos);
  // Puts the slot back to closed, so that the destructor does not try to close the made-up number.
  log->mFdArr[9] = -1;
}

}  // namespace oalogtest

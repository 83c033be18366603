/*
 * Checks the helpers of a crash recorder one by one: formatting a time-stamped record, collecting
 * a tool's output as an indented listing, and appending records to a file with a size limit. Every
 * test runs in a fresh directory under /tmp, which TearDown empties by four fixed names before
 * removing it, so a test that leaves a file of another name keeps the directory alive.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "base/Bk/BkCrash.h"

namespace {

class BkCrashTest : public ::testing::Test {
 protected:
  std::string dir;
  void SetUp() override {
    char tmpl[] = "/tmp/bkcrashXXXXXX";
    ASSERT_NE(nullptr, mkdtemp(tmpl));
    dir = tmpl;
  }
  void TearDown() override {
    for (const char *name : {"/rec", "/rec.old", "/link", "/victim"}) unlink((dir + name).c_str());
    rmdir(dir.c_str());
  }
  static std::string slurp(const std::string &path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
};

TEST_F(BkCrashTest, RecordStartsWithTheTimeStampLine) {
  struct tm when = {};
  when.tm_mon = 2;  // March
  when.tm_mday = 3;
  when.tm_hour = 14;
  when.tm_min = 5;
  when.tm_sec = 9;
  char rec[128];
  size_t len = bkCrashFormatRecord(rec, sizeof(rec), when, 123, "         #0 main\n");
  EXPECT_STREQ("0303_14:05:09.000123\n         #0 main\n\n", rec);
  EXPECT_EQ(strlen(rec), len);

  // Eight bytes hold seven characters and the terminating zero; the returned length is that of the
  // cut text, not of the full record.
  char small[8];
  len = bkCrashFormatRecord(small, sizeof(small), when, 123, "x");
  EXPECT_EQ(7u, len);
  EXPECT_STREQ("0303_14", small);
}

TEST_F(BkCrashTest, ListingIsIndentedAndCut) {
  char out[2048];
  ASSERT_TRUE(bkCrashCollectListing("/bin/echo", 4242, out, sizeof(out)));
  EXPECT_STREQ("         4242\n", out);

  // Nine spaces and six digits make 15 characters, all that fits beside the terminating zero; the
  // cut still counts as success.
  char tiny[16];
  ASSERT_TRUE(bkCrashCollectListing("/bin/echo", 123456789, tiny, sizeof(tiny)));
  EXPECT_STREQ("         123456", tiny);

  EXPECT_FALSE(bkCrashCollectListing((dir + "/no-such-tool").c_str(), 1, out, sizeof(out)));
}

TEST_F(BkCrashTest, AppendCreatesAPrivateFileAndRotatesPastTheLimit) {
  const std::string path = dir + "/rec";
  ASSERT_TRUE(bkCrashAppendRecord(path.c_str(), "one\n", 4, 100));
  ASSERT_TRUE(bkCrashAppendRecord(path.c_str(), "two\n", 4, 100));
  EXPECT_EQ("one\ntwo\n", slurp(path));
  struct stat st;
  ASSERT_EQ(0, stat(path.c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);

  // Past the limit the file moves aside and a new one starts.
  ASSERT_TRUE(bkCrashAppendRecord(path.c_str(), "three\n", 6, 5));
  // The 8 bytes on file exceed the limit of 5; the new record goes in whole although it is 6 bytes
  // itself.
  EXPECT_EQ("three\n", slurp(path));
  EXPECT_EQ("one\ntwo\n", slurp(path + ".old"));
}

TEST_F(BkCrashTest, AppendRefusesLinksAndNonFiles) {
  const std::string victim = dir + "/victim";
  const std::string link = dir + "/link";
  { std::ofstream(victim) << "keep"; }
  ASSERT_EQ(0, symlink(victim.c_str(), link.c_str()));
  EXPECT_FALSE(bkCrashAppendRecord(link.c_str(), "x", 1, 100));
  EXPECT_EQ("keep", slurp(victim));
  // A directory where the record file should be.
  EXPECT_FALSE(bkCrashAppendRecord(dir.c_str(), "x", 1, 100));
}

}  // namespace

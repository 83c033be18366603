// Trace lines around a scope: both lines, on every way out, with the arguments taken at entry,
// under the caller's file name and at the levels the log has when each is written.
#include <gtest/gtest.h>

#include <string>

#include "base/Util/ULogScope.h"
#include "support/LogCapture.h"

namespace {

int traced(int fd, bool early) {
  ULOG_SCOPE(APP, DEB1, "<%s> fd(%d) begin", "<%s> fd(%d) end", __func__, fd);
  if (early) return -1;
  fd = 99;  // the end line still names the descriptor it began with
  return fd;
}

TEST(ULogScopeTest, BeginAndEndLinesOnEveryWayOutWithTheArgumentsOfTheEntry) {
  for (bool early : {false, true}) {
    qtest::LogCapture log;
    traced(7, early);
    const std::string &t = log.text();
    const size_t begin = t.find("<traced> fd(7) begin\n");
    const size_t end = t.find("<traced> fd(7) end\n");
    ASSERT_NE(begin, std::string::npos) << t;
    ASSERT_NE(end, std::string::npos) << t;
    EXPECT_LT(begin, end);
    EXPECT_EQ(log.count("(ULogScopeTest.c"), 2u) << "the caller's file names both lines: " << t;
    EXPECT_FALSE(log.has("fd(99)")) << t;
  }
}

TEST(ULogScopeTest, EachLineFollowsTheLevelsOfItsMoment) {
  {
    qtest::LogCapture log(ulog::MIN);
    traced(3, false);
    EXPECT_EQ(log.text(), "");
  }
  qtest::LogCapture log;
  {
    ULOG_SCOPE(APP, DEB1, "%s begin", "%s end", "x");
    g_logLev &= ~ulog::DEB1;
  }
  EXPECT_TRUE(log.has("x begin\n"));
  EXPECT_FALSE(log.has("x end"));
}

}  // namespace

// The outage lines: the caller's first line, at most one summary each 10 s, one end line with
// the counts, on a clock the test moves.
#include <gtest/gtest.h>

#include <string>

#include "base/Util/ULog.h"
#include "base/Util/UOutage.h"
#include "support/LogCapture.h"

namespace {

int64_t gNow = 0;
int64_t fakeNow() { return gNow; }

class UOutageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gNow = 1000000;
    uOutageSetClockForTest(fakeNow);
  }
  void TearDown() override { uOutageSetClockForTest(nullptr); }
};

// A flood of failures, one every 10 ms for 35 s: the first is the caller's, a summary at 10,
// 20 and 30 s, and the end once 10 s pass without one, which counts every repeat.
TEST_F(UOutageTest, FloodWritesFirstSummariesAndEnd) {
  UOutage o(ulog::APP, ulog::CRIT, "Overload control. result fail");
  qtest::LogCapture log;
  int firsts = 0;
  for (int i = 0; i < 3500; i++) {
    if (o.hit()) firsts++;
    gNow += 10;
  }
  EXPECT_EQ(firsts, 1);
  EXPECT_TRUE(o.on());
  EXPECT_EQ(o.repeats(), 3499u);
  uOutageTick(gNow + 5000);  // quiet 5 s: still on
  EXPECT_TRUE(o.on());
  uOutageTick(gNow + 10000);
  EXPECT_FALSE(o.on());
  EXPECT_EQ(log.count("Overload control. result fail: going on for"), 3u) << log.text();
  EXPECT_TRUE(log.has("Overload control. result fail: going on for 10 s: 1000 more since the "
                      "first line, 1000 in the last 10 s"))
      << log.text();
  EXPECT_TRUE(log.has("Overload control. result fail: going on for 30 s: 3000 more since the "
                      "first line, 1000 in the last 10 s"))
      << log.text();
  EXPECT_EQ(log.count("Overload control. result fail: over after 34 s: 3499 more after the first "
                      "line, none for 10 s"),
            1u)
      << log.text();
  EXPECT_EQ(log.count(" CRI "), 4u) << log.text();
}

// What ends an outage, and what a lone failure costs: one line of the caller, no summary (no
// repeat), an end line.
TEST_F(UOutageTest, EndsAfterQuietOnly) {
  struct Case {
    const char *name;
    int64_t okAfterMs;  // ok() this long after the failure
    bool endsAtOk;
  } cases[] = {
      {"ok at once", 0, false},
      {"ok after 9.999 s", 9999, false},
      {"ok after 10 s", 10000, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    UOutage o(ulog::APP, ulog::MAJ, "peer down");
    qtest::LogCapture log;
    EXPECT_TRUE(o.hit());
    gNow += c.okAfterMs;
    o.ok();
    EXPECT_EQ(o.on(), !c.endsAtOk);
    // A failure after the outage ended starts a new one; one within it is a repeat.
    EXPECT_EQ(o.hit(), c.endsAtOk);
    EXPECT_EQ(log.count("going on"), 0u) << log.text();
    EXPECT_EQ(log.count("peer down: over after 0 s: 0 more"), c.endsAtOk ? 1u : 0u) << log.text();
  }
}

// With no step to end it, a failure long after the last one ends the old outage (its end line)
// and starts a new one.
TEST_F(UOutageTest, LateFailureEndsTheOldOutageFirst) {
  UOutage o(ulog::APP, ulog::MAJ, "peer down");
  qtest::LogCapture log;
  EXPECT_TRUE(o.hit());
  gNow += 1000;
  EXPECT_FALSE(o.hit());
  gNow += 60000;
  EXPECT_TRUE(o.hit());
  EXPECT_EQ(o.repeats(), 0u);
  EXPECT_TRUE(log.has("peer down: over after 1 s: 1 more after the first line, none for 60 s"))
      << log.text();
}

// The summary and end lines follow the level and module words like any line.
TEST_F(UOutageTest, LinesFollowTheLevel) {
  UOutage o(ulog::APP, ulog::MIN, "below the operator");
  qtest::LogCapture log(ulog::WARN | ulog::MAJ | ulog::CRIT);
  for (int i = 0; i < 3000; i++) {
    o.hit();
    gNow += 10;
  }
  uOutageTick(gNow + 10000);
  EXPECT_FALSE(o.on());
  EXPECT_EQ(log.text(), "");
}

// The bare state the DBRM queue drives: no tick ends it, the counters start at 0 each outage.
TEST_F(UOutageTest, CallerDrivenOutage) {
  UOutage o;
  EXPECT_TRUE(o.begin(5));
  EXPECT_FALSE(o.begin(6));
  o.count(1) += 3;
  EXPECT_FALSE(o.summaryDue(5 + kUOutageLineMs - 1));
  EXPECT_TRUE(o.summaryDue(5 + kUOutageLineMs));
  EXPECT_FALSE(o.summaryDue(5 + kUOutageLineMs + 1));
  uOutageTick(1000000);
  EXPECT_TRUE(o.on());
  EXPECT_TRUE(o.finish(1000000));
  EXPECT_FALSE(o.finish(1000001));
  EXPECT_TRUE(o.begin(2000000));
  EXPECT_EQ(o.count(1), 0u);
  EXPECT_EQ(o.since(), 2000000);
}

}  // namespace

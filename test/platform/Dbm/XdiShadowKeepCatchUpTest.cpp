// The row queue's catch-up after an outage, against the DBRM of ShadowKeepWorld (no link, no
// threads, the queue's fake clock): 8,000 bindings registered at 200 a second while DBRM answers
// nothing for 40 s, more than the queue keeps, then DBRM serves again. Every binding ends with
// its row, each row given up is written again once, DBRM receives about one request per binding,
// and the log holds the outage's few lines, not a line a binding.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/LogCapture.h"
#include "support/ShadowKeepWorld.h"

namespace {

size_t linesWith(const std::string &t, const char *s) {
  size_t n = 0;
  for (size_t at = t.find(s); at != std::string::npos; at = t.find(s, at + 1)) n++;
  return n;
}

TEST(XdiShadowKeepCatchUpTest, AFortySecondOutageAt200ASecondCatchesUpOnceABinding) {
  qtest::ShadowKeepWorld w;
  w.mRegisterUntilMs = 40000;
  qtest::ShadowKeepWorld::Figures f;
  std::string log;
  {
    qtest::LogCapture cap(ulog::MIN | ulog::MAJ | ulog::CRIT);
    f = w.run();
    log = cap.text();
  }
  const size_t lines = linesWith(log, "xdiShadowKeep>");
  printf("bindings %zu, received %zu (after the outage %zu), written again %zu (twice %zu), "
         "caught up in %lld ms, %zu lines\n",
         f.mBindings, f.mReceived, f.mReceivedAfterThaw, f.mRewrites, f.mRewrittenTwice,
         static_cast<long long>(f.mCaughtUpMs), lines);
  EXPECT_EQ(f.mBindings, 8000u);
  ASSERT_GE(f.mCaughtUpMs, 0) << "not caught up";
  EXPECT_EQ(f.mWrongRows, 0u);
  // More than the queue keeps was given up, and each of those is written again once.
  EXPECT_GT(f.mRewrites, 0u);
  EXPECT_EQ(f.mRewrittenTwice, 0u);
  EXPECT_LE(f.mReceivedAfterThaw, f.mRewrites + f.mBindings / 10);
  // The outage's start, its summaries every 10 s, its end, the first binding given up and the
  // count of the rows written again.
  EXPECT_LE(lines, 4 + static_cast<size_t>((40000 + f.mCaughtUpMs) / 10000 + 1)) << log;
}

}  // namespace

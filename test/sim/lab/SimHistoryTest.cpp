// The stand-ins' bounded record of what they saw: the latest records in order, the count of all.
#include <gtest/gtest.h>

#include <vector>

#include "sim/history/SimHistory.h"

namespace {

TEST(SimHistoryTest, KeepsTheLatestRecordsInOrderWhileTheCountKeepsGrowing) {
  struct Case {
    size_t keep;
    int pushed;
  };
  for (const Case &c : {Case{4, 0}, Case{4, 3}, Case{4, 4}, Case{4, 5}, Case{4, 11},
                        Case{SimHistory<int>::kKeep, 2000}}) {
    SimHistory<int> h(c.keep);
    for (int i = 0; i < c.pushed; i++) h.push_back(i);
    const size_t kept = std::min(c.keep, static_cast<size_t>(c.pushed));
    ASSERT_EQ(h.total(), static_cast<uint64_t>(c.pushed)) << c.keep << "/" << c.pushed;
    ASSERT_EQ(h.size(), kept) << c.keep << "/" << c.pushed;
    EXPECT_EQ(h.empty(), kept == 0);
    // Oldest first, the last one pushed at the back, by index and by iteration alike.
    const int first = c.pushed - static_cast<int>(kept);
    for (size_t i = 0; i < kept; i++) ASSERT_EQ(h[i], first + static_cast<int>(i));
    std::vector<int> all = h;
    ASSERT_EQ(all.size(), kept);
    if (kept > 0) {
      EXPECT_EQ(h.front(), first);
      EXPECT_EQ(h.back(), c.pushed - 1);
      EXPECT_EQ(all.front(), first);
    }
  }
  // A clear forgets the count as well; counting starts again.
  SimHistory<int> h(2);
  for (int i = 0; i < 5; i++) h.push_back(i);
  h.clear();
  EXPECT_TRUE(h.empty());
  EXPECT_EQ(h.total(), 0u);
  h.push_back(9);
  EXPECT_EQ(h.total(), 1u);
  EXPECT_EQ(h.back(), 9);
}

}  // namespace

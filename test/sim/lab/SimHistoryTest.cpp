// The stand-ins' bounded record of what they saw: the latest records in order, the count of all.
#include <gtest/gtest.h>

#include <string>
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
    std::vector<int> backwards(h.rbegin(), h.rend());
    ASSERT_EQ(backwards.size(), kept);
    ASSERT_EQ(h.end() - h.begin(), static_cast<long>(kept));
    for (size_t i = 0; i < kept; i++) {
      ASSERT_EQ(all[i], first + static_cast<int>(i));
      ASSERT_EQ(backwards[kept - 1 - i], first + static_cast<int>(i));
    }
    if (kept > 0) {
      EXPECT_EQ(h.front(), first);
      EXPECT_EQ(h.back(), c.pushed - 1);
      EXPECT_EQ(*(h.end() - 1), c.pushed - 1);
      EXPECT_EQ(h.begin()[static_cast<long>(kept) - 1], c.pushed - 1);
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

// Once full, a new record takes the storage of the one it pushes out, by next() or push_back;
// pushing the oldest record itself keeps its value.
TEST(SimHistoryTest, ANewRecordTakesTheStorageOfTheOldestOnceFull) {
  SimHistory<std::vector<char>> h(3);
  for (int i = 0; i < 3; i++) h.push_back(std::vector<char>(1000, static_cast<char>('a' + i)));
  const char *oldest = h.front().data();
  std::vector<char> &slot = h.next();
  EXPECT_EQ(slot.data(), oldest);
  slot.assign(10, 'd');
  h.push_back(std::vector<char>(5, 'e'));
  ASSERT_EQ(h.size(), 3u);
  EXPECT_EQ(h.total(), 5u);
  EXPECT_EQ(std::string(h[0].begin(), h[0].end()), std::string(1000, 'c'));
  EXPECT_EQ(std::string(h[1].begin(), h[1].end()), "dddddddddd");
  EXPECT_EQ(std::string(h[2].begin(), h[2].end()), "eeeee");

  h.push_back(h.front());
  EXPECT_EQ(std::string(h.back().begin(), h.back().end()), std::string(1000, 'c'));
  EXPECT_EQ(std::string(h.front().begin(), h.front().end()), "dddddddddd");
}

}  // namespace

/*
 * Checks that a line logged while g_logLev is zero returns 1.
 */
#include "base/Util/ULog.h"

#include <gtest/gtest.h>

TEST(ULog, NothingIsWrittenBeforeTheLogIsOpened) {
  EXPECT_EQ(g_logLev, 0u);
  EXPECT_EQ(uLogGen(ulog::INFO, __FILE_NAME__, __LINE__, "%s", "x"), 1);
}

#include "base/Gen/GenUtil.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

TEST(GenErrorData, LongTextIsCutAtTheBuffer) {
  std::string longText(3000, 'x');
  genErrorSet("%s", longText.c_str());
  EXPECT_EQ(strlen(errorData.string), sizeof(errorData.string) - 1);
}

// Values by name from the configuration, with their defaults.
#include <gtest/gtest.h>

#include <string>

#include "CscfComTestEnv.h"

namespace cctest {
namespace {

using CcUtilTest = SysParaEnv;

TEST_F(CcUtilTest, ParametersAndKeysByNameOrTheirDefaults) {
  ASSERT_NO_FATAL_FAILURE(install());
  struct Case {
    const char *value;
    uint32_t want;
  };
  const Case ints[] = {{"-1", 4294967295u}, {"12ab", 12}, {"ab", 0}, {"  +42", 42}, {"0x10", 0}};
  int n = 0;
  for (const Case &c : ints) {
    std::string name = "CC_INT" + std::to_string(n++);
    ASSERT_TRUE(cfg.addSysParam(name.c_str(), c.value));
    EXPECT_EQ(ccGetIntFromSysParam(name.c_str(), 7), c.want) << c.value;
  }
  EXPECT_EQ(ccGetIntFromSysParam("CC_ABSENT", 7), 7u);

  char val[64];
  ccGetValFromSysParam("CC_ABSENT", val, "dflt");
  EXPECT_STREQ(val, "dflt");
  ASSERT_TRUE(cfg.addSysParam("CC_TEXT", "value"));
  ccGetValFromSysParam("CC_TEXT", val, "dflt");
  EXPECT_STREQ(val, "value");

  EXPECT_EQ(ccGetShmFromSysParam("CSCF_SYS_PARAM_SHMKEY", 0x3000), 0x3000u);
  ASSERT_TRUE(cfg.addShmKey("CSCF_OVLD", 0x7100));
  EXPECT_EQ(ccGetShmFromSysParam("CSCF_OVLD", 0x7000), 0x7100u);
  ASSERT_TRUE(cfg.addSemKey("CC_SEM", 0x7200));
  EXPECT_EQ(ccGetSemFromSysParam("CC_SEM", 1), 0x7200u);
  EXPECT_EQ(ccGetSemFromSysParam("CSCF_OVLD", 1), 1u);

  EXPECT_STREQ(ccIpVer2Str(ipVer_v6), "ipVer_v6");
  EXPECT_STREQ(ccIpVer2Str(static_cast<B_ipVer>(9)), "");
}

}  // namespace
}  // namespace cctest

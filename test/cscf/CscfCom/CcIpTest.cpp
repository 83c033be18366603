// The system's IP version and stack from the configuration, address texts judged against them,
// and the values the CSCF roles take from the configuration.
#include <gtest/gtest.h>

#include <string>

#include "CscfComTestEnv.h"
#include "support/LogCapture.h"

namespace cctest {
namespace {

// Checks how configuration texts become an IP version, a stack mode, addresses and role values.
// Each test installs a configuration, adds the parameters it needs and then calls the functions,
// which look them up at call time. The version and the stack mode are remembered in globals once a
// recognised value has been read, so the fixture resets them before and after each test; otherwise
// one test's setting would decide the next one's result. Captured log counts show whether a call
// read the parameter again or used the remembered value.
class CcIpTest : public SysParaEnv {
 protected:
  void SetUp() override {
    SysParaEnv::SetUp();
    ccUtilIpResetForTest();
  }
  void TearDown() override {
    ccUtilIpResetForTest();
    SysParaEnv::TearDown();
  }
};

TEST_F(CcIpTest, WithoutARecognisedVersionIPv4AppliesAndTheParameterIsReadAgain) {
  // A fatal assertion inside install() leaves only install() itself; the macro makes it end the
  // test as well.
  ASSERT_NO_FATAL_FAILURE(install());
  {
    qtest::LogCapture cap;
    EXPECT_EQ(ccUtilGetDefaultIPVer(), ipVer_v4);
    EXPECT_EQ(ccUtilCheckIPVer("10.0.0.1"), uTrue);
    // One message from each of the two calls above: the address check asks for the default version
    // too, and a failed read is not remembered.
    EXPECT_EQ(cap.count("scfgGetSysParamValue(EXTERNAL_IP_VERSION) fail"), 2u);
  }
  ASSERT_TRUE(cfg.addSysParam("EXTERNAL_IP_VERSION", "IPv5"));
  {
    qtest::LogCapture cap;
    EXPECT_EQ(ccUtilGetDefaultIPVer(), ipVer_v4);
    EXPECT_EQ(ccUtilGetDefaultIPVer(), ipVer_v4);
    EXPECT_EQ(cap.count("unknown parameter[EXTERNAL_IP_VERSION] value[IPv5]"), 2u);
  }
  // The flag stays down while no recognised value has been read, which is why each call goes back
  // to the parameter.
  EXPECT_EQ(g_LoadComplete, uFalse);
  // The conversion of the all-mode gives the default without reading anything.
  qtest::LogCapture cap;
  EXPECT_EQ(ccUtilCnvtType(bkIPvModeAll), ipVer_v4);
  EXPECT_EQ(cap.text(), "");
}

TEST_F(CcIpTest, WithIPv6AddressesAreJudgedAndSavedByVersion) {
  ASSERT_NO_FATAL_FAILURE(install());
  ASSERT_TRUE(cfg.addSysParam("EXTERNAL_IP_VERSION", "ipv6"));
  {
    qtest::LogCapture cap;
    EXPECT_EQ(ccUtilGetDefaultIPVer(), ipVer_v6);
    EXPECT_EQ(ccUtilGetDefaultIPVer(), ipVer_v6);
    // Two calls but one message: the first read is remembered and the second call does not repeat
    // it.
    EXPECT_EQ(cap.count("parameter[EXTERNAL_IP_VERSION] = [ipv6] OK. (ipVer_v6)"), 1u);
  }
  EXPECT_EQ(g_DefaultIPvMode, bkIPvModeV6);
  EXPECT_EQ(ccUtilCheckIPVer("10.0.0.1"), uFalse);
  EXPECT_EQ(ccUtilCheckIPVer("2001:db8::1"), uTrue);

  // Both outputs start with recognisable values, so the refused IPv4 address can be shown to
  // change neither of them. The dual variant then accepts the same address, as it does not hold it
  // to the default version.
  B_ipVer ver = ipVer_max;
  char out[46] = "untouched";
  EXPECT_EQ(ccUtilGetIPInfo("10.0.0.1", &ver, out, sizeof(out)), dhErrCause_INVALID_IP_VERSION);
  EXPECT_EQ(ver, ipVer_max);
  EXPECT_STREQ(out, "untouched");
  EXPECT_EQ(ccUtilGetIPInfoForDual("10.0.0.1", &ver, out, sizeof(out)), dhErrCause_OK);
  EXPECT_EQ(ver, ipVer_v4);
  EXPECT_STREQ(out, "10.0.0.1");
  // The saved text is the canonical form, not a copy of the input: letters become lower case and
  // the zero groups fold into the double colon.
  EXPECT_EQ(ccUtilGetIPInfo("2001:DB8:0:0::1", &ver, out, sizeof(out)), dhErrCause_OK);
  EXPECT_EQ(ver, ipVer_v6);
  EXPECT_STREQ(out, "2001:db8::1");
  EXPECT_EQ(ccUtilGetIPInfo(nullptr, &ver, out, sizeof(out)), dhErrCause_INPUT_PARAMETER_ERROR);
  EXPECT_EQ(ccUtilGetIPInfo("::1", nullptr, out, sizeof(out)), dhErrCause_INPUT_PARAMETER_ERROR);

  // A buffer too short for the text is refused and left as it was.
  char small[8] = "keep";
  {
    qtest::LogCapture cap;
    EXPECT_EQ(ccUtilSaveIP("2001:db8::1", small, sizeof(small)), uFalse);
    EXPECT_TRUE(cap.has("too short for the address"));
  }
  EXPECT_STREQ(small, "keep");
  // The edge of the size check: the text has 8 characters and needs a ninth byte for its
  // terminator, one more than the buffer holds.
  EXPECT_EQ(ccUtilSaveIPForDual("10.0.0.1", small, sizeof(small)), uFalse);
  EXPECT_EQ(ccUtilSaveIP("not an address", out, sizeof(out)), uFalse);
  EXPECT_EQ(ccUtilGetIPVer("not an address", &ver), uFalse);
}

TEST_F(CcIpTest, AnUnknownStackIsSingleAndReadAgain) {
  ASSERT_NO_FATAL_FAILURE(install());
  ASSERT_TRUE(cfg.addSysParam("EXTERNAL_IP_MODE", "triple"));
  qtest::LogCapture cap;
  // uFalse means a single stack. The unknown value is not remembered, so the second call logs it
  // again.
  EXPECT_EQ(ccUtilGetDefaultIPMode(), uFalse);
  EXPECT_EQ(ccUtilGetDefaultIPMode(), uFalse);
  EXPECT_EQ(cap.count("unknown parameter[EXTERNAL_IP_MODE] value[triple]"), 2u);
  EXPECT_EQ(g_Load_IPMode_Complete, uFalse);
}

TEST_F(CcIpTest, DualStackInMixedCase) {
  ASSERT_NO_FATAL_FAILURE(install());
  ASSERT_TRUE(cfg.addSysParam("EXTERNAL_IP_MODE", "Dual_Stack"));
  qtest::LogCapture cap;
  EXPECT_EQ(ccUtilGetDefaultIPMode(), uTrue);
  EXPECT_EQ(ccUtilGetDefaultIPMode(), uTrue);
  // The value is matched without regard to case but logged as configured, and only by the call
  // that read it.
  EXPECT_EQ(cap.count("parameter[EXTERNAL_IP_MODE] = [Dual_Stack] OK. (ipVer_v4)"), 1u);
}

TEST(CcUtilGetInt, WholeTextsInBaseZero) {
  struct Case {
    const char *text;
    bool ok;
    int32_t value;
  };
  // The base follows the prefix, so 017 is octal 15 and 0x1F is 31. Leading blanks pass and
  // trailing ones do not. 2147483648 is one above the largest int32_t and is refused, while
  // -2147483648 just fits.
  const Case cases[] = {
      {"0x1F", true, 31}, {"017", true, 15},        {"  12", true, 12},
      {"12 ", false, 0},  {"2147483648", false, 0}, {"-2147483648", true, INT32_MIN},
      {"", true, 0},      {"12ab", false, 0}};
  for (const Case &c : cases) {
    // 99 is not the value of any case, so it shows that a refused text leaves the output alone.
    int32_t v = 99;
    EXPECT_EQ(ccUtilGetInt(c.text, &v), c.ok ? uTrue : uFalse) << c.text;
    EXPECT_EQ(v, c.ok ? c.value : 99) << c.text;
  }
}

TEST_F(CcIpTest, AddressesOfTheRolesFromTheConfiguration) {
  ASSERT_NO_FATAL_FAILURE(install());
  ASSERT_TRUE(cfg.addSysParam("ANY_ADDR", ""));
  // The .invalid domain is reserved and never resolves, so this value must fall back to the
  // caller's default.
  ASSERT_TRUE(cfg.addSysParam("BAD_ADDR", "no-such-host.invalid"));
  ASSERT_TRUE(cfg.addSysParam("SCSCF_ADDR", "10.1.2.3"));
  ASSERT_TRUE(cfg.addSysParam("V6_ADDR", "2001:DB8::5"));
  char ip[47] = "x";
  ccGetIPFromSysParam("ANY_ADDR", ip, "9.9.9.9");
  EXPECT_STREQ(ip, "0.0.0.0");
  ccGetIPFromSysParam("BAD_ADDR", ip, "9.9.9.9");
  EXPECT_STREQ(ip, "9.9.9.9");
  snprintf(ip, sizeof(ip), "%s", "kept");
  // With neither a parameter nor a default there is nothing to write, and the buffer keeps its old
  // text.
  ccGetIPFromSysParam("ABSENT", ip, nullptr);
  EXPECT_STREQ(ip, "kept");
  ccGetIP6FromSysParam("V6_ADDR", ip, nullptr);
  EXPECT_STREQ(ip, "2001:db8::5");
  // A default longer than an address is cut to the address's room.
  std::string longDefault(80, '1');
  ccGetIPFromSysParam("ABSENT", ip, longDefault.c_str());
  EXPECT_EQ(strlen(ip), 45u);

  // The parameter name is the role's prefix followed by "_ADDR", here SCSCF_ADDR.
  EXPECT_EQ(ccGetDFSMExtIP(SysType_scscf, ip), uTrue);
  EXPECT_STREQ(ip, "10.1.2.3");
  // The result is uTrue although the parameter is absent, so a caller cannot take it as proof that
  // an address was found.
  EXPECT_EQ(ccGetDFSMExtIP(SysType_bgcf, ip), uTrue);  // "_ADDR", absent
  EXPECT_STREQ(ip, "");
  EXPECT_STREQ(ccGetDFSMBlkName(SysType_icscf), "WOGZ");
  EXPECT_EQ(ccGetDFSMBlkName(SysType_bgcf), nullptr);
  EXPECT_STREQ(ccGetPrefixStr(SysType_pcscf), "PCSCF");
  EXPECT_STREQ(ccGetPrefixStr(SysType_max), "");

  struct App {
    B_diaPeerType type;
    uint32_t id;
  };
  // HSS and SLF share one id; DRA and none both give 0.
  for (App a : {App{diaPeerType_HSS, 16777216}, App{diaPeerType_SLF, 16777216},
                App{diaPeerType_PCRF, 16777236}, App{diaPeerType_CDF, 3}, App{diaPeerType_DRA, 0},
                App{diaPeerType_none, 0}})
    EXPECT_EQ(ccGetDiameterAppId(a.type), a.id) << a.type;
  qtest::LogCapture cap;
  ccGetDiameterAppId(diaPeerType_DRA);
  EXPECT_TRUE(cap.has("<ccGetDiameterAppId> Unknown peerType(6)"));
}

TEST_F(CcIpTest, TheRoleOfThisHostIsItsFirstBlockInTheOrder) {
  ASSERT_NO_FATAL_FAILURE(install());
  EXPECT_EQ(ccGetSysType(), SysType_none);
  ASSERT_TRUE(cfg.addBlkInst(1, 7, 0));  // QALM
  EXPECT_EQ(ccGetSysType(), SysType_scscf);
  // The QALM instance stays in place, yet the answer changes to the P-CSCF: the fixed order of the
  // blocks decides, not the order in which they were added. The role is also worked out afresh on
  // each call.
  ASSERT_TRUE(cfg.addBlock(40, "QULM", 0));
  ASSERT_TRUE(cfg.addBlkInst(1, 40, 0));
  EXPECT_EQ(ccGetSysType(), SysType_pcscf);
}

TEST_F(CcIpTest, VirtualAddressesAreAppendedWithinTheCallersRoom) {
  ASSERT_NO_FATAL_FAILURE(install());
  char ips[4][CC_DFSM_IP_LEN] = {};
  uint32_t cnt = 0;
  ASSERT_EQ(ccGetDFSMExtIPs(SysType_scscf, &cnt, ips, 4), uTrue);
  ASSERT_EQ(cnt, 2u);
  EXPECT_STREQ(ips[0], "10.9.9.1");
  EXPECT_STREQ(ips[1], "10.9.9.2");
  // The count is both input and output: new entries go in after the first cnt, so it must start at
  // 0. A repeated call adds the same two addresses again, taking it from 2 to 4.
  ASSERT_EQ(ccGetDFSMExtIPs(SysType_scscf, &cnt, ips, 4), uTrue);
  EXPECT_EQ(cnt, 4u);
  EXPECT_STREQ(ips[3], "10.9.9.2");
  qtest::LogCapture cap;
  // A full array is not an error: the call still returns uTrue, leaves the count at 4 and only
  // logs that there was no room.
  EXPECT_EQ(ccGetDFSMExtIPs(SysType_scscf, &cnt, ips, 4), uTrue);
  EXPECT_EQ(cnt, 4u);
  EXPECT_TRUE(cap.has("no room past 4 addresses"));
}

}  // namespace
}  // namespace cctest

// The role table, timers, switches, defaults and home domains on provisioned tables, and the
// capacity engineering on the configuration and HA segments of this host, in own IPC and
// host-name namespaces (the configuration key is fixed).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>

#include "HaTestEnv.h"
#include "cscf/CscfCom/CcSysParaShm.h"
#include "cscf/Vuv/BcmUtil.h"
#include "cscf/Vuv/DidUror.h"
#include "platform/Ha/Ha.h"
#include "platform/Ha/HaShm.h"
#include "platform/Scfg/Scfg.h"
#include "sim/cfgwriter/CfgWriter.h"
#include "sim/sysparawriter/SysParaWriter.h"
#include "support/LogCapture.h"
#include "support/Namespaces.h"

namespace {

// SetUp gives this name to the machine and to host 1, so a cluster placed on host 1 is on this
// host and one on host 2 is not.
constexpr const char *kBcmUtilCfgTestMyHost = "qalm-host";
constexpr xBlockID kBcmUtilCfgTestQalm = 7;
// The same key goes into the configuration as HA_SHMKEY and to the HaShm that topology() creates.
// The two must agree for haOpen() to find the segment.
constexpr key_t kBcmUtilCfgTestHaKey = 0x3101;
constexpr key_t kBcmUtilCfgTestParaKey = 0x3000;

// Gives every test its own configuration, parameter segment and host name. SetUp prepares the
// tables but leaves the configuration client and HA closed. Tests that need clusters or system
// parameters call topology(), while those that read only timers, system information or domains
// work on the parameter segment alone. TearDown takes things down from the readers to the segments
// they read.
class BcmCfgTest : public hatest::HaEnvTest {
 protected:
  void SetUp() override {
    HaEnvTest::SetUp();
    // This has to come before sethostname() and before any segment is made. Otherwise the test
    // would rename the real host and share the fixed keys with whatever else runs there.
    QTEST_OWN_NAMESPACES(CLONE_NEWIPC | CLONE_NEWUTS);
    ASSERT_EQ(sethostname(kBcmUtilCfgTestMyHost, strlen(kBcmUtilCfgTestMyHost)), 0);
    ASSERT_TRUE(para.create(kBcmUtilCfgTestParaKey, {1}));
    para.complete();
    // The functions under test reach the parameters through this global, so it is pointed at the
    // segment of the fixture and cleared in TearDown before that segment is closed.
    gSysParaShm = para.holder();
    ASSERT_TRUE(cfg.open());
    ASSERT_TRUE(cfg.addHost(1, kBcmUtilCfgTestMyHost));
    ASSERT_TRUE(cfg.addHost(2, "mate-host"));
    ASSERT_TRUE(cfg.addShmKey("HA_SHMKEY", kBcmUtilCfgTestHaKey));
  }
  void TearDown() override {
    gSysParaShm = nullptr;
    para.close();
    // The HA client is closed before the segment object it was opened on is destroyed.
    haClose();
    ha.reset();
    // Closes until the client reports that it is no longer open, since it may have been opened
    // more than once. A close that fails ends the loop, so it cannot spin forever.
    while (scfgIsOpen() == uTrue && scfgClose() == scfgRtnSucc) {
    }
    cfg.close();
    HaEnvTest::TearDown();
  }
  // The block QALM with its instance maximum, in subsystem 1; clusters 1.. of one server each,
  // on the hosts given; the HA segment loaded and the client open.
  void topology(uint32_t maxInst, std::initializer_list<xHostID> clusterHosts) {
    // ASSERT in a helper leaves only the helper. The test that called it runs on after a failure
    // here.
    ASSERT_TRUE(cfg.addBlock(kBcmUtilCfgTestQalm, "QALM", maxInst));
    ASSERT_TRUE(cfg.addBlkInst(1, kBcmUtilCfgTestQalm, 0));
    ASSERT_TRUE(cfg.addSubsys(1, "CSCF", {kBcmUtilCfgTestQalm}, 1));
    // Server and cluster share one running number, starting at 1. The hosts {2, 1, 2} give
    // clusters 1 and 3 on the other host and cluster 2 on this one.
    xVClustID vc = 1;
    for (xHostID h : clusterHosts) {
      std::string n = std::to_string(vc);
      ASSERT_TRUE(cfg.addVServ(vc, ("VS" + n).c_str(), h, {1}));
      ASSERT_TRUE(cfg.addVClus(vc, ("VC" + n).c_str(), "ALONE", {vc}));
      vc++;
    }
    // The order matters: the tables are written first, then the configuration is opened, the HA
    // segment is loaded from it, and the HA client is opened last.
    ASSERT_EQ(scfgOpen(), scfgRtnSucc);
    ha = std::make_unique<HaShm>(uTrue, kBcmUtilCfgTestHaKey);
    ASSERT_EQ(ha->mIsValid, uTrue);
    ASSERT_EQ(ha->mInitLoading(), uTrue);
    ASSERT_EQ(haOpen(), haRtn_SUCCESS);
  }
  // Value and bounds share the one unit u. With minutes, 2, 1 and 4 stand for 120, 60 and 240
  // seconds.
  void timer(B_TimerType t, B_TimerUnit u, uint32_t v, uint32_t lo = 0, uint32_t hi = 0) {
    R_CSCF_TIMER_INFO r;
    memset(&r, 0, sizeof(r));
    r.VCID = 1;
    r.C_TIMER_ID = t;
    r.C_VALUE_TYPE = u;
    r.C_VALUE = v;
    r.C_MIN_VALUE = lo;
    r.C_MAX_VALUE = hi;
    // The first use of a timer inserts its row and later uses change it, so a test can set the
    // same timer repeatedly.
    if (cscfDHGetTimerInfo(t) == nullptr)
      ASSERT_EQ(cscfDHSetTimerInfo(&r), uTrue);
    else
      ASSERT_EQ(cscfDHChgTimerInfo(t, &r), uTrue);
  }
  void sysInfo(B_systemInfoType t, const char *value, size_t len = 0) {
    R_CSCF_SYSTEM_INFO r;
    memset(&r, 0, sizeof(r));
    r.VCID = 1;
    r.C_SYSTEMINFO_TYPE = t;
    // No terminator is copied. It comes from the memset above as long as the value is shorter than
    // the field, and an explicit len lets a test fill the field to its last byte.
    memcpy(r.C_VALUE, value, len != 0 ? len : strlen(value));
    ASSERT_EQ(cscfDHSetSystemInfo(&r), uTrue);
  }

  SimSysParaWriter para;
  SimCfgWriter cfg;
  std::unique_ptr<HaShm> ha;
};

// Names match with their case, so qalm is not QALM. A type outside the table gives an empty name
// and not a null pointer, and its log line has nothing between the brackets.
TEST_F(BcmCfgTest, RoleTable) {
  qtest::LogCapture log(ulog::MIN);
  EXPECT_EQ(bcmUtilGetSysType("QALM"), SysType_scscf);
  EXPECT_EQ(bcmUtilGetSysType("QULM"), SysType_pcscf);
  EXPECT_EQ(bcmUtilGetSysType("qalm"), SysType_none);
  EXPECT_STREQ(bcmUtilGetSLDName(SysType_icscf), "TODK");
  EXPECT_STREQ(bcmUtilGetBlkName(SysType_bgcf), "QELM");
  EXPECT_STREQ(bcmUtilGetBlkName(SysType_none), "");
  EXPECT_STREQ(bcmUtilGetBlkName(static_cast<B_sysType>(9)), "");
  EXPECT_TRUE(log.has("<bcmUtilGetSysType> : Blk(qalm) have no system type"));
  EXPECT_TRUE(log.has("<bcmUtilGetBlkName> : SysType(SysType_none) have no system type"));
  EXPECT_TRUE(log.has("<bcmUtilGetBlkName> : SysType() have no system type"));
}

TEST_F(BcmCfgTest, TransactionTimers) {
  qtest::LogCapture log(ulog::MIN);
  EXPECT_EQ(bcmUtilGetTrsTimerIntv(sipTrsTimerT1), 500u);  // no row
  timer(timerType_t1, timerUnit_sec, 2);
  // Transaction timers are returned in milliseconds whatever the unit of the row: 2 seconds give
  // 2000 and 1 hour gives 3600000.
  EXPECT_EQ(bcmUtilGetTrsTimerIntv(sipTrsTimerT1), 2000u);
  timer(timerType_t1, timerUnit_min, 0);
  EXPECT_EQ(bcmUtilGetTrsTimerIntv(sipTrsTimerT1), 500u);  // 0 takes the default
  // No unit has the number 5. A row that exists but cannot be converted gives 0, unlike a missing
  // row or a value of 0, which give the default for T1.
  timer(timerType_t2, static_cast<B_TimerUnit>(5), 3);
  EXPECT_EQ(bcmUtilGetTrsTimerIntv(sipTrsTimerT2), 0u);  // no default then
  timer(timerType_t4, timerUnit_hour, 1);
  EXPECT_EQ(bcmUtilGetTrsTimerIntv(sipTrsTimerT4), 3600000u);
  EXPECT_EQ(bcmUtilGetTrsTimerIntv(sipTrsTimerA), 0u);
  EXPECT_TRUE(log.has("<bcmUtilGetTrsTimerIntv>: cscfDHGetTimerInfo(timerType_t1) fail"));
  EXPECT_TRUE(log.has("<bcmUtilGetTrsTimerIntv> : Not support type "));
  EXPECT_TRUE(log.has("<bcmUtilGetTrsTimerIntv> : timerType_t4 intv(3600000) msec"));
}

TEST_F(BcmCfgTest, CallModelTimers) {
  uint32_t lo = 99, hi = 99;
  // Call model timers are returned in seconds. Without a row the alerting timer has defaults for
  // the value and for both bounds.
  EXPECT_EQ(bcmUtilGetTimerIntv(timerType_alerting, &lo, &hi), 30u);
  EXPECT_EQ(lo, 10u);
  EXPECT_EQ(hi, 240u);
  timer(timerType_alerting, timerUnit_min, 2, 1, 4);
  EXPECT_EQ(bcmUtilGetTimerIntv(timerType_alerting, &lo, &hi), 120u);
  EXPECT_EQ(lo, 60u);
  EXPECT_EQ(hi, 240u);
  // Both are set to 99 again so that it shows whether the next call writes them. Milliseconds are
  // not accepted for this timer: the result is 0 and the bounds stay as they were.
  lo = hi = 99;
  timer(timerType_alerting, timerUnit_msec, 2, 1, 4);
  EXPECT_EQ(bcmUtilGetTimerIntv(timerType_alerting, &lo, &hi), 0u);
  EXPECT_EQ(lo, 99u);  // bounds untouched
  // Without a row this timer has no interval, and here the bounds are written as 0, other than
  // after the refused unit above.
  EXPECT_EQ(bcmUtilGetTimerIntv(timerType_noAnswer, &lo, &hi), 0u);
  EXPECT_EQ(lo, 0u);
  EXPECT_EQ(hi, 0u);
  timer(timerType_noAnswer, timerUnit_sec, 0, 5, 50);
  EXPECT_EQ(bcmUtilGetTimerIntv(timerType_noAnswer, &lo, &hi), 0u);
  EXPECT_EQ(lo, 5u);
  EXPECT_EQ(hi, 50u);
  timer(timerType_regiExpire, timerUnit_hour, 1, 1, 2);
  // Callers that do not need the bounds may pass null for both.
  EXPECT_EQ(bcmUtilGetTimerIntv(timerType_regiExpire, nullptr, nullptr), 3600u);
}

TEST_F(BcmCfgTest, SwitchesAndDefaults) {
  EXPECT_EQ(bcmUtilIsReRegAuth(), uFalse);  // no row
  sysInfo(systemInfoType_authReRegi, "YES");
  sysInfo(systemInfoType_useQos, "Yes");
  // The whole word is needed. Yes counts in upper, lower or mixed case, but a single y does not.
  sysInfo(systemInfoType_useRegQos, "y");
  sysInfo(systemInfoType_use100Reinvite, "yes");
  std::string full(41, 'n');  // a value without its terminator
  sysInfo(systemInfoType_networkId, full.c_str(), 41);
  sysInfo(systemInfoType_type2Ioi, "ioi-two");
  EXPECT_EQ(bcmUtilIsReRegAuth(), uTrue);
  EXPECT_EQ(bcmUtilIsUseQOS(), uTrue);
  EXPECT_EQ(bcmUtilIsUseRegQOS(), uFalse);
  EXPECT_EQ(bcmUtilIsUse100ReINVITE(), uTrue);
  EXPECT_EQ(bcmUtilIsSeqFork("SEQ"), uTrue);
  EXPECT_EQ(bcmUtilIsYes(nullptr), uFalse);
  // All 41 characters come back and the text still ends properly, although the row has no
  // terminator of its own.
  EXPECT_EQ(std::string(bcmUtilGetDefNetID()), full);
  EXPECT_STREQ(bcmUtilGetDefIOI(bcmIOI_Type_2), "ioi-two");
  qtest::LogCapture log(ulog::MIN);
  // A missing row and an unknown type both give an empty text, so a caller can print or compare
  // the result without a null check.
  EXPECT_STREQ(bcmUtilGetDefIOI(bcmIOI_Type_1), "");
  EXPECT_STREQ(bcmUtilGetDefIOI(static_cast<BcmIOIType>(0)), "");
  EXPECT_EQ(bcmUtilIsUseRestoration(), uFalse);
  EXPECT_TRUE(log.has("<bcmUtilGetDefIOI> : unknown ioi type(0)"));
  EXPECT_TRUE(log.has(
      "<bcmUtilIsUseRestoration> : cscfDHGetSystemInfo(systemInfoType_useRestoration) is NULL"));
}

TEST_F(BcmCfgTest, RoleRecordsAndHomeDomains) {
  DidUror u;
  // The getters take no role as an argument. They follow the role set in this object, so changing
  // mSysType below changes what they read.
  u.mSysType = SysType_scscf;
  EXPECT_STREQ(bcmUtilGetDefSysName(), "");
  R_CSCF_LD_INFO ld;
  memset(&ld, 0, sizeof(ld));
  ld.VCID = 1;
  ld.C_SYS_TYPE = SysType_scscf;
  snprintf(ld.C_SYSTEM_DOMAIN, sizeof(ld.C_SYSTEM_DOMAIN), "%s", "scscf.ims.example.net");
  snprintf(ld.C_SYSTEM_DOMAIN_V6, sizeof(ld.C_SYSTEM_DOMAIN_V6), "%s", "scscf6.example.net");
  ld.C_IPSEC_PORT = 5066;
  ASSERT_TRUE(para.setLdInfo(ld));
  ld.C_SYS_TYPE = SysType_pcscf;
  ASSERT_TRUE(para.setLdInfo(ld));
  EXPECT_STREQ(bcmUtilGetDefSysName(), "scscf.ims.example.net");
  EXPECT_STREQ(bcmUtilGetDefSysName_V6(), "scscf6.example.net");
  // Both rows hold port 5066, so the 0 here comes from the role and not from a missing value.
  EXPECT_EQ(bcmUtilGetDefIPSecPort(), 0u);  // only a P-CSCF reads it
  u.mSysType = SysType_pcscf;
  EXPECT_EQ(bcmUtilGetDefIPSecPort(), 5066u);

  ASSERT_TRUE(para.addHomeDomain("ims.example.net", 4, sipDigestAlg_AKAv1_MD5));
  CscfDomainID id = 0;
  EXPECT_EQ(bcmUtilMatchDomain("ims.example.net", &id), uTrue);
  EXPECT_EQ(id, 4u);
  EXPECT_EQ(bcmUtilGetAlg(4), sipDigestAlg_AKAv1_MD5);
  qtest::LogCapture log(ulog::MIN | ulog::DEB2);
  // Cleared so that the 4 below must have been written by the second match, the one that differs
  // in case.
  id = 0;
  EXPECT_EQ(bcmUtilMatchDomain("IMS.example.net", &id), uTrue);
  EXPECT_EQ(id, 4u);
  EXPECT_EQ(bcmUtilMatchDomain("ims.example.org", &id), uFalse);
  EXPECT_EQ(bcmUtilMatchDomain(nullptr, &id), uFalse);
  EXPECT_EQ(bcmUtilGetAlg(9), sipDigestAlg_Unknown);
  EXPECT_TRUE(log.has("<bcmUtilMatchDomain> : cscfDHMatchDomain(ims.example.org) fail"));
  EXPECT_TRUE(log.has("domain is NULL"));
  EXPECT_TRUE(log.has("<bcmUtilGetAlg> : cscfDHGetDefDomain(9) is NULL"));
}

TEST_F(BcmCfgTest, ParameterSwitches) {
  ASSERT_TRUE(cfg.addSysParam("USE_REG_QOS", "no"));
  topology(1, {1});
  qtest::LogCapture log(ulog::MIN);
  // A missing parameter leaves the check on, and so does no in small letters. The comparison is
  // exact here, unlike that of the yes switches.
  EXPECT_EQ(bcmUtilCheckOVLC(), uTrue);    // missing
  EXPECT_EQ(bcmUtilCheckRegQos(), uTrue);  // only "NO" switches off
  EXPECT_TRUE(log.has("<bcmUtilCheckOVLC> : CHECK_OVLC have no parameter"));
  EXPECT_TRUE(log.has("<bcmUtilCheckRegQos> : Param[USE_REG_QOS] Value[no]"));
  EXPECT_TRUE(log.has("<bcmUtilCheckRegQos> : checkRegQos (1)"));
}

TEST_F(BcmCfgTest, ParameterNoSwitchesOff) {
  ASSERT_TRUE(cfg.addSysParam("CHECK_OVLC", "NO"));
  topology(1, {1});
  EXPECT_EQ(bcmUtilCheckOVLC(), uFalse);
}

TEST_F(BcmCfgTest, ParametersAndKeys) {
  ASSERT_TRUE(cfg.addSysParam("CSCF_CALL_CPS", "35a"));
  ASSERT_TRUE(cfg.addSysParam("CSCF_CALL_AHT", "x"));
  ASSERT_TRUE(cfg.addShmKey("CSCF_FS_CALL_SHMKEY", 0x1234));
  topology(1, {1});
  uint32_t v = 7;
  // The leading digits are used and the rest is ignored, so 35a gives 35 and x gives 0.
  // CSCF_BINDING_NUM is not configured and falls back to its default.
  EXPECT_EQ(bcmUtilGetParm("CSCF_CALL_CPS", &v), 35u);
  EXPECT_EQ(v, 35u);
  EXPECT_EQ(bcmUtilGetParm("CSCF_CALL_AHT", &v), 0u);
  EXPECT_EQ(bcmUtilGetParm("CSCF_BINDING_NUM", &v), 250000u);
  v = 7;
  qtest::LogCapture log(ulog::MIN);
  // For a name without a value or default the result is 0 and the variable keeps its 7, so callers
  // must not rely on it being cleared.
  EXPECT_EQ(bcmUtilGetParm("NO_SUCH_PARM", &v), 0u);
  EXPECT_EQ(v, 7u);
  // A known key that is not configured has a built-in value, a configured one replaces it, and an
  // unknown name gives 0.
  EXPECT_EQ(bcmUtilGetShmKey("CSCF_QALM_CONTEXT_SHMKEY"), 0x36097664);
  EXPECT_EQ(bcmUtilGetShmKey("CSCF_FS_CALL_SHMKEY"), 0x1234);
  EXPECT_EQ(bcmUtilGetShmKey("NO_SUCH_KEY"), 0);
  EXPECT_TRUE(log.has("<bcmUtilGetParm> : scfgGetSysParamValue(NO_SUCH_PARM) fail. err("));
  EXPECT_TRUE(log.has("<bcmUtilGetShmKey> : scfgGetShmKey(NO_SUCH_KEY) fail. err("));
}

// ---- capacities

BcmCapaFactor factor(B_sysType t, uint32_t subs, uint32_t cps, uint32_t clust, uint32_t inst,
                     uint32_t regIntv = 1800) {
  // The values follow the order of the structure's fields. Holding time is fixed at 120 s, so 350
  // calls a second give 42000 calls at once. The factor is 1.2 and the REGISTER peak at the end
  // starts as 0.
  return BcmCapaFactor{t, subs, cps, 120, cps * 120, clust, inst, 1.2f, regIntv, 0};
}

TEST(BcmCapaTest, Formulas) {
  // The defaults row works out as follows. 250000 subscribers times 1.2 are 300000 bindings, and
  // 42000 calls times 1.2 times 2 are 100800. Transactions are 96 times the sum of T, 350 x 1.2 x
  // 2 = 840, and R, 300000 / 1800 cut to 166 and doubled to 332, which gives 112512. In the small
  // row both come out as 0 and are raised to 10, so 96 x 20 = 1920.
  struct Case {
    const char *name;
    BcmCapaFactor fc;
    BcmCapaInfo expect;
  } cases[] = {
      {"defaults",
       factor(SysType_scscf, 250000, 350, 1, 1),
       {300000, 100800, 300000, 112512, 112512}},
      {"two instances",
       factor(SysType_scscf, 250000, 350, 1, 2),
       {300000, 100800, 300000, 56256, 56256}},
      {"two clusters, two instances",
       factor(SysType_scscf, 250000, 350, 2, 2),
       {150000, 50400, 150000, 27840, 27840}},
      {"I-CSCF", factor(SysType_icscf, 250000, 350, 1, 1), {0, 100800, 0, 91264, 9024}},
      {"BGCF", factor(SysType_bgcf, 250000, 350, 1, 1), {0, 100800, 0, 80640, 9024}},
      {"small: T and R become 10",
       factor(SysType_pcscf, 1000, 1, 1, 4),
       {1200, 288, 1200, 1920, 1920}},
      {"no registration interval",
       factor(SysType_scscf, 250000, 350, 1, 1, 0),
       {300000, 100800, 300000, 80640, 80640}},
      {"unknown type", factor(static_cast<B_sysType>(5), 250000, 350, 1, 1), {0, 0, 0, 0, 0}},
      {"no cluster, no instance count as one",
       factor(SysType_scscf, 250000, 350, 0, 0),
       {300000, 100800, 300000, 112512, 112512}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    BcmCapaInfo got;
    // Filled with a pattern first, so a field the function forgets to write shows up in the byte
    // comparison. The unknown type has to write zeros.
    memset(&got, 0x5a, sizeof(got));
    bcmUtilCalCapaInfo(c.fc, &got);
    EXPECT_EQ(memcmp(&got, &c.expect, sizeof(got)), 0)
        << got.mMaxBindNum << " " << got.mMaxCallNum << " " << got.mMaxSubsNum << " "
        << got.mMaxTrsNum << " " << got.mMaxMsgNum;
  }
}

// A configured REGISTER peak sizes the SIP transaction table for 32 s of it (a non-INVITE
// server transaction's life) beside the calls' share, so that a step at that rate never grows
// it; below what the refreshes give it adds nothing. The formulas keep their transaction and
// message counts: a message lives while it is handled, not for its transaction's 32 s (~43 KB
// of locked memory a slot), and a REGISTER takes no transaction context of the store (half
// the formulas' count, ~8.5 KB a slot).
TEST(BcmCapaTest, RegisterPeakSizesTheSipTransactionTableOnly) {
  // In the lab row 3000 REGISTERs times 1.2 are 3600 a second, and 32 s of them are 115200. The
  // calls add 96 x 240 = 23040, which makes 138240. With 100 REGISTERs a second the peak needs 32
  // x 120 = 3840, less than the 31872 already there for refreshes.
  struct Case {
    const char *name;
    uint32_t subs, cps, inst, regCps;
    uint32_t sipTrs, trs;
  } cases[] = {
      // the load lab at 1,500 cycles a second: 3,000 REGISTER transactions, 100 calls a second
      {"lab peak", 4000, 100, 1, 3000, 96 * 240 + 32 * 3600, 96 * 240 + 96 * 4},
      {"two instances share it", 4000, 100, 2, 3000, 96 * 120 + 32 * 1800, 96 * 120 + 96 * 2},
      {"below the refreshes", 250000, 350, 1, 100, 112512, 112512},
      {"none configured", 4000, 100, 1, 0, 23424, 23424},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    BcmCapaFactor fc = factor(SysType_scscf, c.subs, c.cps, 1, c.inst);
    fc.mRegCPS = c.regCps;
    BcmCapaInfo ci;
    bcmUtilCalCapaInfo(fc, &ci);
    EXPECT_EQ(ci.mMaxTrsNum, c.trs);
    EXPECT_EQ(ci.mMaxMsgNum, c.trs);
    // The function returns just what the peak needs beyond the refreshes' share. For the lab row
    // that is 115200 - 384 = 114816, added to 23424.
    const uint32_t sipTrs = ci.mMaxTrsNum + bcmUtilRegPeakTrsNum(fc);
    EXPECT_EQ(sipTrs, c.sipTrs);
    // Every instance holds its share of 32 s of REGISTERs and 96 s of the calls' transactions.
    EXPECT_GE(sipTrs, 32 * (c.regCps / c.inst) + 96 * 2 * (c.cps / c.inst));
  }
  // Other roles take no peak.
  BcmCapaFactor fc = factor(SysType_icscf, 4000, 100, 1, 1);
  fc.mRegCPS = 3000;
  EXPECT_EQ(bcmUtilRegPeakTrsNum(fc), 0u);
}

TEST_F(BcmCfgTest, RegisterPeakIsASystemParameter) {
  ASSERT_TRUE(cfg.addSysParam("CSCF_BINDING_NUM", "4000"));
  ASSERT_TRUE(cfg.addSysParam("CSCF_CALL_CPS", "100"));
  ASSERT_TRUE(cfg.addSysParam("CSCF_REG_CPS", "3000"));
  topology(1, {1});
  SipCapaInfo info;
  bcmUtilGetSipCapa(SysType_scscf, &info);
  // The peak reaches the transaction count through the system parameter, while the message count
  // below stays at the formula's 23424.
  EXPECT_EQ(info.mInitTrsNum, 96u * 240 + 32 * 3600);
  EXPECT_EQ(info.mInitMsgNum, 96u * 240 + 96 * 4);
}

TEST_F(BcmCfgTest, TheTransactionTableMaximumIsASystemParameterOrTwiceItsSize) {
  topology(1, {1});
  EXPECT_EQ(bcmUtilGetSipTrsMax(112512), 225024u) << "not configured";
  // Twice 0x90000000 does not fit in 32 bits. A wrapped result would be smaller than the table
  // itself.
  EXPECT_EQ(bcmUtilGetSipTrsMax(0x90000000u), UINT32_MAX) << "saturates";
  // Added after topology() has opened the configuration, and still seen by the next call.
  ASSERT_TRUE(cfg.addSysParam("CSCF_SIP_TRS_MAX", "0"));
  EXPECT_EQ(bcmUtilGetSipTrsMax(4992), 9984u) << "0: the default";
}

TEST_F(BcmCfgTest, AConfiguredTransactionTableMaximumHoldsEvenBelowTheSize) {
  topology(1, {1});
  ASSERT_TRUE(cfg.addSysParam("CSCF_SIP_TRS_MAX", "3000"));
  // The configured value is neither raised to the size of 4992 nor replaced by twice the size.
  EXPECT_EQ(bcmUtilGetSipTrsMax(4992), 3000u);
  EXPECT_EQ(bcmUtilGetSipTrsMax(1000), 3000u);
}

TEST(BcmCapaTest, PrintersAndLines) {
  // Zero clusters are counted as one, so the printed transaction number is the same 112512 as with
  // one cluster.
  BcmCapaFactor fc = factor(SysType_scscf, 250000, 350, 0, 1);
  qtest::LogCapture log(ulog::MIN);
  BcmCapaInfo ci;
  bcmUtilCalCapaInfo(fc, &ci);
  bcmUtilCalCapaInfo(factor(static_cast<B_sysType>(5), 1, 1, 1, 1), &ci);
  EXPECT_TRUE(log.has("FACTOR(Engineering Factor)......... 1.200000\n"));
  EXPECT_TRUE(log.has("Max Transaction number.............   112512\n"));
  EXPECT_TRUE(log.has("<bcmUtilCalCapaInfo> : cluster number is 0. counted as 1"));
  EXPECT_TRUE(log.has("<bcmUtilCalCapaInfo> : Unknown system type(5)"));
}

TEST_F(BcmCfgTest, SipCapacitiesOfOneClusterOnThisHost) {
  topology(1, {1});
  SipCapaInfo info;
  bcmUtilGetSipCapa(SysType_scscf, &info);
  // No capacity parameter is set, so these are the built-in defaults: 250000 subscribers and 350
  // calls a second. The call figure is four times the 100800 of the formula.
  EXPECT_EQ(info.mMaxBindNum, 300000u);
  EXPECT_EQ(info.mMaxCallNum, 403200u);
  EXPECT_EQ(info.mMaxSubsNum, 300000u);
  EXPECT_EQ(info.mInitTrsNum, 112512u);
  EXPECT_EQ(info.mInitMsgNum, 112512u);
  EXPECT_EQ(info.mInitTpNum, 2u);
  EXPECT_EQ(info.mRegShmKey, 0x77883301);
  EXPECT_EQ(info.mCallShmKey, 0x77883302);
  EXPECT_EQ(info.mSubsShmKey, 0x77883303);
  EXPECT_EQ(info.mDlgShmKey, 0x77883304);
  // The table ids start as -1, which tells them apart from the 0 that an unknown role leaves.
  EXPECT_EQ(info.mRegTableId[0], -1);
  EXPECT_EQ(info.mDlgTableId[2], -1);
  EXPECT_EQ(info.mClustNum, 1u);
  EXPECT_EQ(info.mClustIDs[0], 1u);
  EXPECT_EQ(info.mCreateShm, uFalse);
  BcmCapaFactor fc;
  memset(&fc, 0, sizeof(fc));
  bcmUtilGetCapaFactor(&fc, SysType_scscf);
  EXPECT_EQ(fc.mMCC, 42000u);
  EXPECT_EQ(fc.mClustNum, 1u);
  EXPECT_EQ(fc.mInstNum, 1u);
}

TEST_F(BcmCfgTest, ClustersOnOtherHostsCountOnlyForTransports) {
  topology(2, {2, 1, 2});
  SipCapaInfo info;
  bcmUtilGetSipCapa(SysType_scscf, &info);
  EXPECT_EQ(info.mClustNum, 1u);
  EXPECT_EQ(info.mClustIDs[0], 2u);
  // Two transports for each of the three clusters, wherever they run. The cluster list holds only
  // number 2, the one on this host.
  EXPECT_EQ(info.mInitTpNum, 6u);
}

TEST_F(BcmCfgTest, AThirdClusterOnThisHostIsNotKept) {
  topology(1, {1, 1, 1});
  qtest::LogCapture log(ulog::MIN);
  SipCapaInfo info;
  bcmUtilGetSipCapa(SysType_scscf, &info);
  // The first two clusters are kept in order of their number, and the third is left out with a log
  // line instead of being written past the array.
  EXPECT_EQ(info.mClustNum, 2u);
  EXPECT_EQ(info.mClustIDs[0], 1u);
  EXPECT_EQ(info.mClustIDs[1], 2u);
  EXPECT_TRUE(log.has("<bcmUtilGetSipCapa> : cluster(3) on this host not kept: room for 2"));
}

TEST_F(BcmCfgTest, UnknownRoleFillsNoKeys) {
  topology(1, {1});
  SipCapaInfo info;
  bcmUtilGetSipCapa(static_cast<B_sysType>(5), &info);
  EXPECT_EQ(info.mMaxCallNum, 0u);
  EXPECT_EQ(info.mRegShmKey, 0);
  EXPECT_EQ(info.mDlgShmKey, 0);
  // For an unknown role the table ids are 0 and not -1, as the call returns before the role's
  // values are filled in.
  EXPECT_EQ(info.mRegTableId[0], 0);
}

}  // namespace

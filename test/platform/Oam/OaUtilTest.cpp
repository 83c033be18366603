// The common OAM helpers: texts, block addresses from a written configuration and from the
// built-in table, inter-block addresses, keys and time stamps.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/Oam/OaUtil.h"
#include "platform/Scfg/CfgSHMMng.h"
#include "platform/Scfg/Scfg.h"
#include "sim/cfgwriter/CfgWriter.h"
#include "support/LogCapture.h"
#include "support/Namespaces.h"

namespace oautiltest {

// The address tests expect this id back in mHostId when they name no host themselves.
constexpr xHostID kOaUtilTestMe = 5;
// Decimal 20 is 0x14, the byte to look for in the packed values and keys below, such as 0x07011409
// or 0x4F411401.
constexpr xBlockID kOaUtilTestQalm = 20;
constexpr xBlockID kOmif = 40;
constexpr xBlockID kCmif = 41;  // CMIF known to the configuration under its own id

// Zeroes the whole struct first, so the bytes behind a short name are NUL. A name too long for the
// field is cut and still terminated.
OaIfBlkInfo info(const char *name, uint32_t inst) {
  OaIfBlkInfo b;
  memset(&b, 0, sizeof(b));
  snprintf(b.mName, sizeof(b.mName), "%s", name);
  b.mInstId = inst;
  return b;
}

// A configuration of our own in a fresh IPC namespace: this machine as host 5, a few blocks,
// "SYSTEMID" 2 and the two key prefixes.
class OaUtilCfg : public ::testing::Test {
 protected:
  // The kept ids are dropped before anything is looked up, because the helpers remember the system
  // id between calls. A failed assertion leaves SetUp at once, so opened turns true only when
  // scfgOpen has really succeeded.
  void SetUp() override {
    QTEST_OWN_NAMESPACES(CLONE_NEWIPC);
    oaUtilResetIdsForTest();
    ASSERT_TRUE(w.open());
    ASSERT_TRUE(w.addHost(kOaUtilTestMe, nullptr));
    ASSERT_TRUE(w.addBlock(kOaUtilTestQalm, "QALM", 3));
    ASSERT_TRUE(w.addBlock(kOmif, "OMIF", 0));
    ASSERT_TRUE(w.addBlock(kCmif, "CMIF", 0));
    if (withSysId) {
      ASSERT_TRUE(w.addSysParam("SYSTEMID", "2"));
    }
    ASSERT_TRUE(w.addShmKey("OAMA_SHMKEY_PREFIX", 0x4F41));
    ASSERT_TRUE(w.addSemKey("OAMA_SEMKEY_PREFIX", 0x12345341));
    ASSERT_EQ(scfgOpen(), scfgRtnSucc);
    opened = true;
  }
  // GoogleTest also calls this after SetUp has failed, hence the flag. A test that closes the
  // configuration itself must clear opened, or it would be closed a second time here.
  void TearDown() override {
    if (opened) scfgClose();
    w.close();
    oaUtilResetIdsForTest();
  }
  bool withSysId = true;
  bool opened = false;
  SimCfgWriter w;
};

class OaUtilNoSysId : public OaUtilCfg {
 protected:
  // The flag has to change before the base SetUp runs, because that is where it decides whether
  // SYSTEMID is written.
  void SetUp() override {
    withSysId = false;
    OaUtilCfg::SetUp();
  }
};

TEST_F(OaUtilCfg, BlockIdsFromTheConfigurationThenTheTable) {
  unsigned char id = 0;
  EXPECT_EQ(oaUtilGetBlkIdByBlkName("QALM", &id), oaRtnSuccess);
  EXPECT_EQ(id, kOaUtilTestQalm);
  // CMIF has a built-in id too, 224, as the private id test shows. The configured 41 wins over it.
  EXPECT_EQ(oaUtilGetBlkIdByBlkName("CMIF", &id), oaRtnSuccess);
  EXPECT_EQ(id, kCmif);
  const std::pair<const char *, int> table[] = {{"FMIF", 225}, {"PMIF", 226}, {"AFSM", 227},
                                                {"CPHM", 228}, {"NCSM", 229}, {"STSM", 230},
                                                {"TRCM", 231}, {"TSTM", 232}};
  for (const auto &row : table) {
    EXPECT_EQ(oaUtilGetBlkIdByBlkName(row.first, &id), oaRtnSuccess) << row.first;
    EXPECT_EQ(id, row.second) << row.first;
  }
  // A marker value: the lookups that fail below must leave the caller's id at 99.
  id = 99;
  EXPECT_EQ(oaUtilGetBlkIdByBlkName("NONE", &id), oaRtnFail);
  EXPECT_EQ(oaUtilGetBlkIdByBlkName("trcm", &id), oaRtnFail);  // byte-wise
  EXPECT_EQ(id, 99);
  qtest::LogCapture log;
  EXPECT_EQ(oaUtilGetBlkIdByBlkName(nullptr, &id), oaRtnInvalidParm);
  EXPECT_EQ(oaUtilGetBlkIdByBlkName("QALM", nullptr), oaRtnInvalidParm);
  EXPECT_TRUE(log.has("invalid parameter(blkName=null)"));
  EXPECT_TRUE(log.has("invalid parameter(pBlkId=null)"));
}

// The id is input and output in one. 224 comes back as the configured 41, while 231 is a valid
// built-in id whose block has no configuration entry, so the call fails and the id stays as it
// was.
TEST_F(OaUtilCfg, PrivateIdToConfiguredId) {
  unsigned char id = 224;  // CMIF
  EXPECT_EQ(oaUtilGetBlkIdByPrivateId(&id), oaRtnSuccess);
  EXPECT_EQ(id, kCmif);
  id = 231;  // TRCM: not configured
  EXPECT_EQ(oaUtilGetBlkIdByPrivateId(&id), oaRtnFail);
  EXPECT_EQ(id, 231);
  id = 233;  // no such row
  EXPECT_EQ(oaUtilGetBlkIdByPrivateId(&id), oaRtnFail);
  EXPECT_EQ(oaUtilGetBlkIdByPrivateId(nullptr), oaRtnInvalidParm);
}

TEST_F(OaUtilCfg, AddressOfANamedInstance) {
  OaBlkPhy v;
  OaIfBlkInfo trcm = info("TRCM", 3);
  // System 255 and host 0 ask for this machine's own values, which gives system 2 from SYSTEMID
  // and host 5.
  ASSERT_EQ(oaUtilBlkInfo2BlkPhy(&trcm, &v, 255, 0), oaRtnSuccess);
  EXPECT_EQ(v.mBlkId, 231);
  EXPECT_EQ(v.mInstId, 3);
  EXPECT_EQ(v.mHostId, kOaUtilTestMe);
  EXPECT_EQ(v.mSysId, 2);

  OaIfBlkInfo qalm = info("QALM", 0x101);  // only the low byte of the instance
  ASSERT_EQ(oaUtilBlkInfo2BlkPhy(&qalm, &v, 0x307, 9), oaRtnSuccess);
  // From the top byte down: system 0x307 cut to 07, instance 0x101 cut to 01, block 20 as 14, and
  // the explicit host 09.
  EXPECT_EQ(v.mValue, 0x07011409u);

  OaBlkPhy untouched;
  // A recognisable pattern shows that a failed conversion writes no part of the address.
  untouched.mValue = 0xDEADBEEF;
  OaIfBlkInfo none = info("NONE", 1);
  EXPECT_EQ(oaUtilBlkInfo2BlkPhy(&none, &untouched, 255, 0), oaRtnFail);
  EXPECT_EQ(untouched.mValue, 0xDEADBEEFu);
  // A name filling its whole field is read within it.
  OaIfBlkInfo full;
  memset(full.mName, 'X', sizeof(full.mName));
  full.mInstId = 0;
  EXPECT_EQ(oaUtilBlkInfo2BlkPhy(&full, &untouched, 255, 0), oaRtnFail);

  qtest::LogCapture log;
  EXPECT_EQ(oaUtilBlkInfo2BlkPhy(nullptr, &v, 255, 0), oaRtnInvalidParm);
  EXPECT_EQ(oaUtilBlkInfo2BlkPhy(&trcm, nullptr, 255, 0), oaRtnInvalidParm);
  EXPECT_TRUE(log.has("invalid parameter(pBlkInfo=null)"));
  EXPECT_TRUE(log.has("invalid parameter(pRet=null)"));
}

TEST_F(OaUtilCfg, ManagerAddressAndSystemId) {
  OaBlkPhy v;
  ASSERT_EQ(oaUtilGetOmifConnId(&v), oaRtnSuccess);
  EXPECT_EQ(v.mHostId, kOaUtilTestMe);
  EXPECT_EQ(v.mBlkId, kOmif);
  EXPECT_EQ(v.mInstId, 0);
  EXPECT_EQ(v.mSysId, 2);
  EXPECT_EQ(oaUtilGetOmifConnId(nullptr), oaRtnInvalidParm);
  unsigned int sys = 0;
  EXPECT_EQ(oaUtilGetSystemId(&sys), oaRtnSuccess);
  EXPECT_EQ(sys, 2u);
  // Unlike the other getters here, this one accepts a null pointer and reports only whether the
  // system id is known.
  EXPECT_EQ(oaUtilGetSystemId(nullptr), oaRtnSuccess);
  // Kept: found again once the configuration is gone.
  scfgClose();
  opened = false;
  // Cleared so that the 2 expected below must come from the second call and not from the first.
  sys = 0;
  EXPECT_EQ(oaUtilGetSystemId(&sys), oaRtnSuccess);
  EXPECT_EQ(sys, 2u);
}

// The argument 255 needs the system id from the configuration, so it fails in both directions of
// the conversion. An explicit system such as 4 needs no lookup and works.
TEST_F(OaUtilNoSysId, WithoutSystemIdOnlyExplicitSystemsWork) {
  OaBlkPhy v;
  OaIfBlkInfo trcm = info("TRCM", 3);
  unsigned int sys = 7;
  qtest::LogCapture log;
  EXPECT_EQ(oaUtilGetSystemId(&sys), oaRtnFail);
  EXPECT_EQ(sys, 7u);
  EXPECT_EQ(oaUtilBlkInfo2BlkPhy(&trcm, &v, 255, 0), oaRtnFail);
  EXPECT_EQ(oaUtilBlkInfo2BlkPhy(&trcm, &v, 4, 0), oaRtnSuccess);
  EXPECT_EQ(v.mSysId, 4);
  IpcPhysicalID ipc(0x0F051401);
  EXPECT_EQ(oaUtilIpcId2ConnId(&ipc, &v, 255), oaRtnFail);
  EXPECT_TRUE(log.has("oaUtilGetSystemId> scfgGetSysParamValue(SYSTEMID) Fail"));
  EXPECT_TRUE(log.has("oaUtilGetSystemId() fail"));
}

TEST_F(OaUtilCfg, KeysOfTheStatisticsTables) {
  int key = 0;
  EXPECT_EQ(oaUtilGetShmKey(20, 1, &key), oaRtnSuccess);
  // The key is built from the 16-bit prefix 0x4F41, then block 20 as 14, then instance 1 as 01.
  EXPECT_EQ(key, 0x4F411401);
  EXPECT_EQ(oaUtilGetSemKey(20, 99, &key), oaRtnSuccess);
  // The prefix 0x12345341 is cut to 0x5341. Block 20 gives 14 and instance 99 gives 63.
  EXPECT_EQ(key, 0x53411463);  // the low 16 bits of the prefix only
  key = 5;
  qtest::LogCapture log;
  // Instance 99 was accepted above and 100 is refused, so the limit lies between them. The key
  // keeps its 5 through all three failures.
  EXPECT_EQ(oaUtilGetShmKey(20, 100, &key), oaRtnFail);
  EXPECT_EQ(oaUtilGetSemKey(20, 255, &key), oaRtnFail);
  EXPECT_EQ(oaUtilGetShmKey(20, 1, nullptr), oaRtnFail);
  EXPECT_EQ(key, 5);
  EXPECT_TRUE(log.has("oaUtilGetShmKey> invalid instId(100)"));
  EXPECT_TRUE(log.has("oaUtilGetSemKey> invalid instId(255)"));
  EXPECT_TRUE(log.has("invalid NULL input"));
}

TEST_F(OaUtilNoSysId, KeysWithoutAConfiguredPrefix) {
  // Both prefixes were written by SetUp, so it is the closed configuration that makes the lookups
  // fail here.
  scfgClose();
  opened = false;
  int key = 5;
  qtest::LogCapture log;
  EXPECT_EQ(oaUtilGetShmKey(20, 1, &key), oaRtnFail);
  EXPECT_EQ(oaUtilGetSemKey(20, 1, &key), oaRtnFail);
  EXPECT_EQ(key, 5);
  EXPECT_TRUE(log.has("scfgGetShmKey() is fail(2)"));
  EXPECT_TRUE(log.has("scfgGetSemKey() is fail(2)"));
}

// No fixture is needed, because every field is given explicitly and the system is passed as an
// argument.
TEST(OaUtilAddr, InterBlockAddresses) {
  OaBlkPhy v;
  v.mHostId = 5;
  v.mBlkId = 20;
  v.mInstId = 1;
  v.mSysId = 2;
  IpcPhysicalID ipc;
  ASSERT_EQ(oaUtilConnId2IpcId(&v, &ipc), oaRtnSuccess);
  EXPECT_EQ(ipc.value, 0x0F051401u);
  OaBlkPhy back;
  // The inter-block address does not supply the system on the way back; the argument does. 0x102
  // is cut to its low byte 2, so the round trip restores the original value.
  ASSERT_EQ(oaUtilIpcId2ConnId(&ipc, &back, 0x102), oaRtnSuccess);
  EXPECT_EQ(back.mValue, v.mValue);
  IpcPhysicalID relayed(0x1A071403);  // virtual choice and relay bits are not part of it
  ASSERT_EQ(oaUtilIpcId2ConnId(&relayed, &back, 9), oaRtnSuccess);
  // Host 07, block 14 and instance 03 are taken from 0x1A071403, and the argument supplies system
  // 09. The top byte 1A has no effect.
  EXPECT_EQ(back.mValue, 0x09031407u);
  qtest::LogCapture log;
  EXPECT_EQ(oaUtilConnId2IpcId(nullptr, &ipc), oaRtnInvalidParm);
  EXPECT_EQ(oaUtilConnId2IpcId(&v, nullptr), oaRtnInvalidParm);
  EXPECT_EQ(oaUtilIpcId2ConnId(nullptr, &back, 1), oaRtnInvalidParm);
  EXPECT_EQ(oaUtilIpcId2ConnId(&ipc, nullptr, 1), oaRtnInvalidParm);
}

TEST(OaUtilAddr, WithoutConfigurationOnlyTheTableAnswers) {
  // The kept ids outlive a single test, so values remembered from an earlier configuration must go
  // before this one can count as running without any.
  oaUtilResetIdsForTest();
  unsigned char id = 0;
  EXPECT_EQ(oaUtilGetBlkIdByBlkName("TSTM", &id), oaRtnSuccess);
  EXPECT_EQ(id, 232);
  OaBlkPhy v;
  EXPECT_EQ(oaUtilGetOmifConnId(&v), oaRtnFail);  // OMIF exists only in a configuration
  OaIfBlkInfo tstm = info("TSTM", 1);
  ASSERT_EQ(oaUtilBlkInfo2BlkPhy(&tstm, &v, 3, 0), oaRtnSuccess);
  EXPECT_EQ(v.mHostId, 0);  // this host unknown
}

TEST(OaUtilText, TransportTexts) {
  EXPECT_STREQ(oaUtilBkRtn2Str(bkRtn_SUCCESS), "bkRtn_SUCCESS");
  EXPECT_STREQ(oaUtilBkRtn2Str(bkRtn_NOTALLOC), "bkRtn_NOTALLOC");
  EXPECT_STREQ(oaUtilBkRtn2Str(static_cast<BkRtn>(8)), "Unknown(8)");
  EXPECT_STREQ(oaUtilBkRtn2Str(static_cast<BkRtn>(-1)), "Unknown(-1)");
  EXPECT_STREQ(oaUtilShmRtn2Str(shmRtn_Fail), "shmRtn_Fail");
  // A real enumerator, yet it has no text of its own here and prints as its number, like a value
  // out of range.
  EXPECT_STREQ(oaUtilShmRtn2Str(shmRtn_NoData), "Unknown(2)");
  EXPECT_STREQ(oaUtilOaIfEvent2Str(oaIfEventConnected), "oaIfEventConnected");
  EXPECT_STREQ(oaUtilOaIfEvent2Str(oaIfEventMax), "Unknown(3)");
  EXPECT_STREQ(oaUtilOaIfType2Str(oaIfTypeTcp_Ipc), "oaIfTypeTcp_Ipc");
  EXPECT_STREQ(oaUtilOaIfType2Str(oaIfTypeMax), "Unknown(4)");
  EXPECT_STREQ(oaUtilOaIfStatus2Str(oaIfStatusInit), "oaIfStatusInit");
  EXPECT_STREQ(oaUtilOaIfStatus2Str(oaIfStatusMax), "Unknown(3)");
  EXPECT_STREQ(oaUtilTCPState2Str(bkCTCPStateBADDATA), "bkCTCPStateBADDATA");
  EXPECT_STREQ(oaUtilTCPState2Str(static_cast<BkCTCPState>(10)), "Unknown(10)");

  OaBlkPhy v;
  // Read from the top byte: system 02, instance 01, block 0x14 = 20, host 05.
  v.mValue = 0x02011405;
  char want[128];
  // The text contains the address of the variable itself, so the expected string can only be made
  // at run time.
  snprintf(want, sizeof(want), "ptr(%p) sys(2) host(5), blk(20), inst(1)", static_cast<void *>(&v));
  EXPECT_STREQ(oaUtilBlkPhy2Str(&v), want);
  EXPECT_STREQ(oaUtilConnId2Str(&v), want);
  qtest::LogCapture log;
  EXPECT_EQ(oaUtilBlkPhy2Str(nullptr), nullptr);
  EXPECT_TRUE(log.has("invalid parameter(pBlkPhy=null)"));
}

TEST(OaUtilTime, TextAndBack) {
  // Run with TZ=UTC.
  char buf[15];
  // Fourteen digits and the NUL fill the 15 bytes exactly.
  ASSERT_EQ(oaUtilTime2Str(1700000000ull, buf, sizeof(buf)), oaRtnSuccess);
  EXPECT_STREQ(buf, "20231114221320");
  unsigned long long t = 0;
  ASSERT_EQ(oaUtilStr2Time(buf, t), oaRtnSuccess);
  EXPECT_EQ(t, 1700000000ull);
  // Only the 14 leading digits are read and the rest is ignored. The start of the epoch is a valid
  // time, so 0 must not be taken for a failure.
  ASSERT_EQ(oaUtilStr2Time("19700101000000 and more", t), oaRtnSuccess);
  EXPECT_EQ(t, 0ull);

  // One byte too short: the digits fit but the NUL does not, and strftime reports that as failure.
  char small[14];
  memset(small, 'x', sizeof(small));
  {
    qtest::LogCapture log;
    EXPECT_EQ(oaUtilTime2Str(1700000000ull, small, sizeof(small)), oaRtnFail);
    EXPECT_TRUE(log.has("get strftime() fail"));
  }
  EXPECT_EQ(small[0], 'x');
  EXPECT_EQ(oaUtilTime2Str(1700000000ull, buf, 0), oaRtnFail);
  {
    qtest::LogCapture log;
    EXPECT_EQ(oaUtilTime2Str(~0ull, buf, sizeof(buf)), oaRtnFail);
    EXPECT_TRUE(log.has("get localtime() fail"));
  }

  t = 42;
  // In turn: nothing, a year only, a letter where the month belongs, month 13, and the second
  // before the epoch. Each must fail and leave t at 42.
  const char *bad[] = {"", "2023", "2023x114221320", "20231314221320", "19691231235959"};
  for (const char *text : bad) {
    qtest::LogCapture log;
    EXPECT_EQ(oaUtilStr2Time(text, t), oaRtnFail) << text;
    EXPECT_TRUE(log.has(std::string("strptime() fail : time=") + text)) << text;
  }
  EXPECT_EQ(t, 42ull);
  qtest::LogCapture log;
  EXPECT_EQ(oaUtilTime2Str(0, nullptr, 15), oaRtnInvalidParm);
  EXPECT_EQ(oaUtilStr2Time(nullptr, t), oaRtnInvalidParm);
  EXPECT_TRUE(log.has("invalid parameter(pBuff=null)"));
}

}  // namespace oautiltest

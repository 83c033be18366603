// The message header's framing and version, and the client's initialisation from the
// configuration and the HA segment.
#include <gtest/gtest.h>

#include <cstring>

#include "SldcTestEnv.h"
#include "support/ForkChild.h"
#include "support/LogCapture.h"

namespace sldctest {
namespace {

// Only mLen is set and the other bytes stay 0xAB, so framing works from the length alone, before
// any version check. The version block has to come first in the header: six mark bytes, then
// version 1 and patch 2.
TEST(SldMsg, HeaderFramingAndVersion) {
  SldMsgHeader h;
  memset(&h, 0xAB, sizeof(h));
  h.mLen = 1116;
  EXPECT_EQ(sldcTCPHeadHandle(reinterpret_cast<char *>(&h)), 1116u);

  SldcEntity::sMkSldMsgVersion(&h.mMsgVer);
  const unsigned char mark[8] = {0x53, 0x6C, 0x64, 0x43, 0x32, 0x00, 1, 2};
  EXPECT_EQ(memcmp(&h, mark, sizeof(mark)), 0);

  // Version and patch must both match exactly, so even a newer patch such as 1/3 is refused. A
  // changed mark alone does not cause a refusal.
  struct Case {
    uint8_t ver, patch;
    bool markKept;
    Boolean taken;
  } cases[] = {{1, 2, true, uTrue},
               {1, 2, false, uTrue},
               {1, 3, true, uFalse},
               {2, 2, true, uFalse},
               {0, 0, true, uFalse}};
  for (const Case &c : cases) {
    SldMsgVersion v;
    SldcEntity::sMkSldMsgVersion(&v);
    if (!c.markKept) memcpy(v.mMark, "XXXXX", 6);
    v.mVerNum = c.ver;
    v.mPatch = c.patch;
    qtest::LogCapture log;
    EXPECT_EQ(SldcEntity::sChkSldMsgVersion(&v), c.taken) << int(c.ver) << "/" << int(c.patch);
    EXPECT_EQ(log.has("SldMsg version is different [Ver=0x" + std::to_string(c.ver) +
                      "][Patch=" + std::to_string(c.patch) + "]"),
              c.taken == uFalse);
  }
  EXPECT_STREQ(sldMsgType2Str(sldMsgTypeInSIPMsg), "sldMsgTypeInSIPMsg");
  EXPECT_STREQ(sldMsgType2Str(0), "NOT DEFINED");
  EXPECT_STREQ(sldMsgType2Str(26), "NOT DEFINED");
}

TEST(SldMsg, PrinterStaysInsideTheAnnouncedLength) {
  // A key table announcing ten keys in a body of one key prints one key only.
  std::vector<char> buf(sizeof(SldMsg));
  SldMsg *m = reinterpret_cast<SldMsg *>(buf.data());
  m->mHeader.mMsgType = sldMsgTypeCtrlTbl;
  // The length covers the table head and one key, 272 bytes, while mKeyNum announces ten. The
  // printer has to stop where the length ends.
  m->mHeader.mLen = SLD_CTRL_TBL_HEAD_LEN + sizeof(SldTblKeyInfo);
  m->mBody.mCtrlTbl.mKeyNum = 10;
  // The key fills its 128 bytes without a terminator, so the printer must also stop at the end of
  // the field.
  memset(m->mBody.mCtrlTbl.mKeyInfo[0].mKey, 'k', sizeof(m->mBody.mCtrlTbl.mKeyInfo[0].mKey));
  qtest::LogCapture log;
  SldcEntity::mSldMsgPrint(m);
  m->mHeader.mMsgType = static_cast<SldMsgType>(40);
  SldcEntity::mSldMsgPrint(m);
  EXPECT_TRUE(log.has("sldMsgTypeCtrlTbl len(272)"));
  EXPECT_TRUE(log.has("[0] wcard(0) key(" + std::string(128, 'k') + ")"));
  EXPECT_FALSE(log.has("[1]"));
  EXPECT_TRUE(log.has("NOT DEFINED SldMsgType(40)"));
}

// A null name is accepted and gives LDSH, the same as XLDB.
TEST(SldMsg, LpBlockOfEachLoadDistributor) {
  EXPECT_STREQ(sldcLpBlkName("TADK"), "RAVN");
  EXPECT_STREQ(sldcLpBlkName("TODK"), "ROVN");
  EXPECT_STREQ(sldcLpBlkName("TUDK"), "RUVN");
  EXPECT_STREQ(sldcLpBlkName("XLDB"), "LDSH");
  EXPECT_STREQ(sldcLpBlkName(nullptr), "LDSH");
}

class SldcInit : public SldcEnv {};

// Configuration and HA segment must be in place before sldcInit(), which draws on both. Without
// port parameters mSLD_Port is 30009 and the three installed instances get 30010 to 30012; the
// remaining slots stay 0.
TEST_F(SldcInit, DefaultsFromConfigurationAndHa) {
  install(3);
  loadHa();
  makeWorld();
  SldcInitInfo i = info();
  qtest::LogCapture log;
  e = sldcInit(&i);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->mSLD_Port, 30009);
  for (uint32_t s = 0; s < SLDC_LP_MAX; s++) EXPECT_EQ(e->mSLP_Port[s], s < 3 ? 30010 + s : 0) << s;
  EXPECT_STREQ(e->mSLD_IP, "127.0.0.1");
  EXPECT_EQ(e->mSLD_IPVer, bkIPvModeV4);
  EXPECT_STREQ(e->mLocalIP, "127.0.0.1");
  EXPECT_EQ(e->mHostID, 1);
  EXPECT_EQ(e->mConnState, bkCTCPStateINIT);
  EXPECT_EQ(e->mFSState, sldcEventTypeOutOfService);
  EXPECT_TRUE(log.has("<mGetSLDInfo> : SLD_Port = 30009"));
  EXPECT_TRUE(log.has("<mGetSLDInfo> : SLD_Port[2] = 30012"));
  EXPECT_TRUE(log.has("<mGetSLDInfo> : SLD_Port[3] = 0"));
  EXPECT_TRUE(log.has("mGetSLDInfo] VCID:1 127.0.0.1:2"));
}

TEST_F(SldcInit, PortParametersAndSixteenSlotsAtMost) {
  install(20);
  ASSERT_TRUE(w.addSysParam("LDDH_PORT", "40000"));
  // Slot s gets 65530 + s. Slot 5 reaches 65535, the highest port; slot 6 would need 65536, so it
  // and those after it stay 0.
  ASSERT_TRUE(w.addSysParam("LDSH_PORT", "65530"));
  loadHa();
  makeWorld();
  SldcInitInfo i = info();
  e = sldcInit(&i);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->mSLD_Port, 40000);
  // Sixteen slots; those whose port would pass 65535 stay unused.
  for (uint32_t s = 0; s < SLDC_LP_MAX; s++)
    EXPECT_EQ(e->mSLP_Port[s], s <= 5 ? 65530 + s : 0) << s;
}

// 70000 lies above the port range and 12x ends in a letter, so neither is used, not even the
// leading 12. Creation still succeeds with the default ports.
TEST_F(SldcInit, BadPortTextFallsBackWithAWarning) {
  install(1);
  ASSERT_TRUE(w.addSysParam("LDDH_PORT", "70000"));
  ASSERT_TRUE(w.addSysParam("LDSH_PORT", "12x"));
  loadHa();
  makeWorld();
  SldcInitInfo i = info();
  qtest::LogCapture log;
  e = sldcInit(&i);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->mSLD_Port, 30009);
  EXPECT_EQ(e->mSLP_Port[0], 30010);
  EXPECT_TRUE(log.has("<mGetSLDInfo> : invalid LDDH_PORT(70000), 30009 taken"));
  EXPECT_TRUE(log.has("<mGetSLDInfo> : invalid LDSH_PORT(12x), 30010 taken"));
}

TEST_F(SldcInit, EachMissingPieceFailsCreation) {
  struct Case {
    const char *name;
    const char *ld, *lp;
    bool vip, ha;
    const char *line;
  } cases[] = {
      {"no LD block", "TADK", "RAVN", true, true, nullptr},
      {"no LP block", "TADK", nullptr, true, true, "SldEntity] scfgGetBlkID(RAVN) fail"},
      {"no virtual address", "TADK", "RAVN", false, true,
       "mGetSLDInfo] cannot find LD's virtual IP"},
      // The HA client attaches an empty segment where none was loaded: the cluster is missing.
      {"no HA segment", "TADK", "RAVN", true, false, "mGetSLDInfo] haGetVClust(1) fail"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Each case in a child with namespaces of its own.
    qtest::ChildResult r = qtest::runInChild([&] {
      // A new IPC namespace keeps the fixed segment key from meeting another case's segment, and
      // the host name must be the one under which the own host is looked up.
      bool ok = qtest::enterOwnNamespaces(CLONE_NEWIPC | CLONE_NEWUTS | CLONE_NEWNET) &&
                sethostname(kMyHost, strlen(kMyHost)) == 0;
      if (ok) {
        install(3, c.ld, c.lp, c.vip);
        if (c.ha) loadHa();
        makeWorld();
        SldcInitInfo i = info();
        // A null line marks the first case: the installation is complete, but the block name asked
        // for is not in it.
        if (c.line == nullptr) snprintf(i.mSIPLD.mBlkName, sizeof(i.mSIPLD.mBlkName), "NOLD");
        qtest::LogCapture log;
        SldcEntity *got = sldcInit(&i);
        // The log line is required along with the null result, so a case cannot pass by failing
        // for another reason.
        ok = got == nullptr &&
             log.has(c.line != nullptr ? c.line : "SldEntity] scfgGetBlkID(NOLD) fail");
        // The capture exists only in the child, so its text has to be printed before the process
        // ends.
        if (!ok) fprintf(stderr, "%s\n", log.text().c_str());
      }
      // Called by hand because the child ends with this function's return code, not through the
      // fixture's normal course.
      TearDown();
      return ok ? 0 : 1;
    });
    EXPECT_TRUE(r.exited && r.exitCode == 0);
  }
  qtest::LogCapture log;
  EXPECT_EQ(sldcInit(nullptr), nullptr);
  EXPECT_EQ(sldcConnect(nullptr), bkRtn_BADARG);
  EXPECT_EQ(sldcSend(nullptr, nullptr), bkRtn_BADARG);
  EXPECT_EQ(sldcDisconnect(nullptr), bkRtn_BADARG);
  EXPECT_TRUE(log.has("sldcInit] invalid para(SldcInitInfo*=(nil))"));
  EXPECT_TRUE(log.has("sldcConnect] invalid para (SldcEntity*=(nil))"));
}

}  // namespace
}  // namespace sldctest

// The HA client on a configuration segment written by the loader stand-in: the daemon's port
// from the configuration, and the process frame's start-up sequence against the configuration
// and the HA daemon stand-in.
#include <gtest/gtest.h>

#include <string>

#include "HaClientFixture.h"
#include "platform/Scfg/Scfg.h"
#include "sim/cfgwriter/CfgWriter.h"
#include "support/LogCapture.h"

namespace haclient {
namespace {

constexpr key_t kHaStartupTestHaKey = 0x3101;

class HaStartupTest : public HaClientTest {
 protected:
  void TearDown() override {
    HaClientTest::TearDown();
    scfgClose();
    w.close();
  }
  // Host 1 (this one) runs server 1 of cluster 1 "QALMC" with block QALM (7) instance 0;
  // its mate, server 2, is on host 2.
  void fill(const char *haPort) {
    ASSERT_TRUE(w.open());
    ASSERT_TRUE(w.addHost(1, kMyHost));
    ASSERT_TRUE(w.addHost(2, "mate-host"));
    ASSERT_TRUE(w.addBlock(7, "QALM", 3));
    ASSERT_TRUE(w.addBlkInst(1, 7, 0));
    ASSERT_TRUE(w.addSubsys(1, "SUBQ", {7}, 1));
    ASSERT_TRUE(w.addVClus(1, "QALMC", "PAIR", {1, 2}));
    ASSERT_TRUE(w.addVServ(1, "VS1", 1, {1}));
    ASSERT_TRUE(w.addVServ(2, "VS2", 2, {1}));
    if (haPort != nullptr) {
      ASSERT_TRUE(w.addSysParam("HA_PORT", haPort));
    }
    ASSERT_TRUE(w.addSysParam("PLSM_TIMESTAMP_INTV", "1"));
    ASSERT_TRUE(w.addShmKey("HA_SHMKEY", kHaStartupTestHaKey));
  }
  SimCfgWriter w;
};

TEST_F(HaStartupTest, TheDaemonPortComesFromTheConfigurationWithinRange) {
  struct Case {
    const char *value;
    unsigned short port;
    bool warned;
  } cases[] = {{nullptr, 11244, false}, {"11300", 11300, false}, {"65535", 65535, false},
               {"1", 1, false},         {"0", 11244, true},      {"65536", 11244, true},
               {"-5", 11244, true},     {"abc", 11244, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.value != nullptr ? c.value : "(none)");
    w.close();
    haUtilConfigResetForTest();
    QTEST_OWN_NAMESPACES(CLONE_NEWIPC);
    fill(c.value);
    qtest::LogCapture log;
    BkIPvMode mode = bkIPvModeAll;
    char host[64];
    unsigned short port = 0;
    unsigned conns = 0;
    haUtilGetConnInfo(&mode, host, &port, &conns);
    EXPECT_EQ(port, c.port);
    EXPECT_EQ(conns, 32u);
    // ::1 exists in a fresh network namespace with loopback up.
    EXPECT_EQ(mode, bkIPvModeV6);
    EXPECT_STREQ(host, "::1");
    unsigned interval = 0;
    haUtilGetLinkInfo(&interval);
    EXPECT_EQ(interval, 1000u);
    EXPECT_EQ(log.has("is out of range(1~65535). port(11244) used"), c.warned);
  }
}

struct Frame {
  int statusEvents = 0;
  int serviceUp = 0;
};

void frameHandler(HaEvent *e) {
  Frame *f = static_cast<Frame *>(e->mUserPtr);
  if (e->mType == haEventType_HA_STATUS_CHANGED) f->statusEvents++;
  if (e->mType == haEventType_SERVICE && e->u.mConn.mState == haConnState_CONNECTED) f->serviceUp++;
}

TEST_F(HaStartupTest, StartUpSequenceOfTheProcessFrame) {
  fill("11300");
  // The daemon: the HA segment under HA_SHMKEY, loaded from the same configuration, and the
  // port of HA_PORT.
  ASSERT_TRUE(daemon->create());
  ASSERT_TRUE(daemon->listen());
  EXPECT_EQ(daemon->port(), 11300);

  // The frame: configuration, own block and identity, HA client with one handler for status
  // and service events, heartbeat and version.
  Frame frame;
  ASSERT_EQ(scfgOpen(), scfgRtnSucc);
  xBlockID bid = 0;
  ASSERT_EQ(scfgGetBlkID("QALM", &bid), scfgRtnSucc);
  EXPECT_EQ(bid, 7);
  IpcID me;
  ASSERT_EQ(scfgGetMyIpcID("QALM", 0, &me), scfgRtnSucc);
  ASSERT_EQ(haOpen(mWorld, "QALM", 0), haRtn_SUCCESS);
  EXPECT_EQ(g_HaEntity->mMyIpcID.ipcid_i, me.ipcid_i);
  ASSERT_EQ(haRegEvent(haEventType_HA_STATUS_CHANGED, frameHandler, &frame), haRtn_SUCCESS);
  ASSERT_EQ(haRegEvent(haEventType_SERVICE, frameHandler, &frame), haRtn_SUCCESS);
  ASSERT_EQ(scfgStartTimestamp(mWorld, me), scfgRtnSucc);
  ASSERT_EQ(scfgPutVersion(me, "QALM-R1.0", "Dec 14 2026 12:00:00"), scfgRtnSucc);

  ASSERT_TRUE(runUntil([&] { return frame.serviceUp == 1; }));
  ASSERT_TRUE(runUntil([&] { return daemon->countReceived(haMsgID_REGISTER) == 1; }));
  EXPECT_EQ(daemon->received()[0].u.mReg.mID.ipcid_i, me.ipcid_i);

  // The daemon makes this host's server active: the frame hears it and the lookups agree.
  ASSERT_TRUE(daemon->activateLocal());
  ASSERT_TRUE(runUntil([&] { return frame.statusEvents == 2; }));
  xVServerID act = 0;
  ASSERT_EQ(haGetActVServer(1, &act), haRtn_SUCCESS);
  EXPECT_EQ(act, 1);
  HaVClust *mine = nullptr;
  unsigned n = 0;
  ASSERT_EQ(haGetMyVClust(&mine, &n), haRtn_SUCCESS);
  ASSERT_EQ(n, 1u);
  EXPECT_STREQ(mine[0].mName, "QALMC");
  xHostID sbyHost = 0;
  ASSERT_EQ(haGetSByHostID(1, &sbyHost), haRtn_SUCCESS);
  EXPECT_EQ(sbyHost, 2);
  HaVClust *byHostBlk = nullptr;
  ASSERT_EQ(haGetVClustByHostBlk(1, "QALM", &byHostBlk, &n), haRtn_SUCCESS);
  EXPECT_EQ(n, 1u);

  // The block-status row: start-up complete, version, and a heartbeat that clears the stamp
  // the loader counts up.
  BlkSts sts;
  ASSERT_EQ(gShmMng.mGetBlkSts(me, &sts), uTrue);
  EXPECT_EQ(sts.mComp, uTrue);
  EXPECT_STREQ(sts.mVersion, "QALM-R1.0");
  ASSERT_EQ(gShmMng.mUpdBlkSts(
                me, [](BlkSts *row, void *) { row->mStamp = 5; }, nullptr, nullptr),
            uTrue);
  ASSERT_TRUE(
      runUntil([&] { return gShmMng.mGetBlkSts(me, &sts) == uTrue && sts.mStamp == 0; }, 3000));
}

}  // namespace
}  // namespace haclient

// This instance's block-status row: start-up complete, version, pid and load time, and the
// heartbeat on a world whose 100 ms wheel the test turns by hand.
#include <cstring>
#include <string>

#include "ScfgTestSeg.h"
#include "base/Bk/BkClock.h"
#include "base/Bk/BkTTm.h"
#include "platform/Scfg/Scfg.h"
#include "support/LogCapture.h"
#include "support/SteppedWorld.h"

namespace scfgtest {
namespace {

class Sts : public SegTest {
 protected:
  void SetUp() override {
    SegTest::SetUp();
    if (IsSkipped()) return;
    ASSERT_TRUE(w.open());
    fill();
    ASSERT_EQ(scfgOpen(), scfgRtnSucc);
    mLev = g_logLev;
    mMask = g_procMask;
  }
  void TearDown() override {
    while (scfgIsOpen() == uTrue && scfgClose() == scfgRtnSucc) {
    }
    qtest::deleteSteppedWorld(&mWorld);
    g_logLev = mLev;
    g_procMask = mMask;
    SegTest::TearDown();
  }

  // A select world on the test's clock, with no signal handling.
  BkWorld *world() {
    qtest::makeSteppedWorld(&mWorld);
    return mWorld;
  }

  // Turns the 100 ms wheel n ticks.
  void ticks(int n) {
    BkTTmEntity *wheel = mWorld->mMTmEntity->mTTmEnt100Msec;
    for (int i = 0; i < n; i++) {
      qtest::advanceMs(100);
      bkTTmUnitTickHandle(mWorld, wheel->mSensorTimer);
    }
  }

  BlkSts row(IpcID id) {
    BlkSts s{};
    EXPECT_EQ(w.mng().mGetBlkSts(id, &s), uTrue);
    return s;
  }
  // The loader's process changes the row.
  void loaderSets(IpcID id, void (*fn)(BlkSts *)) {
    BlkSts s = row(id);
    fn(&s);
    ASSERT_EQ(w.mng().mSetBlkSts(s, uTrue), uTrue);
  }

  IpcID me = scfgMakeIpcID(kMe, kQalm, 0);
  BkWorld *mWorld = nullptr;
  uint32_t mLev = 0, mMask = 0;
};

TEST_F(Sts, StartupCompletePublishesTheLogSettings) {
  g_logLev = 0x1F00;
  g_procMask = 0x81;
  ASSERT_EQ(scfgSetBlkStartupComp(me), scfgRtnSucc);
  BlkSts s = row(me);
  EXPECT_EQ(s.mComp, uTrue);
  EXPECT_EQ(s.mLogLevel, 0x1F00u);
  EXPECT_EQ(s.mLogMask, 0x81u);
  EXPECT_EQ(s.mPid, kPid);  // the loader's fields stay
  qtest::LogCapture log;
  EXPECT_EQ(scfgSetBlkStartupComp(scfgMakeIpcID(kMe, kQalm, 3)), scfgRtnNotExist);
  EXPECT_TRUE(
      log.has("[WARN][scfgSetBlkStartupComp] invalid ipcID HostID[1] BlockID[7] "
              "InstID[3]"));
}

TEST_F(Sts, HeartbeatStampsOnceAPeriodAndTakesOverTheLogSettings) {
  BkWorld *wld = world();
  ASSERT_EQ(scfgStartTimestamp(wld, me), scfgRtnSucc);  // "PLSM_TIMESTAMP_INTV" is 5
  loaderSets(me, [](BlkSts *s) {
    s->mStamp = 7;
    s->mComp = uFalse;
    s->mDownCnt = 3;
  });
  ticks(1);  // the wheel's first tick serves the slot of the start
  ticks(49);
  EXPECT_EQ(row(me).mStamp, 7u);
  ticks(1);
  BlkSts s = row(me);
  EXPECT_EQ(s.mStamp, 0u);
  EXPECT_EQ(s.mComp, uTrue);
  EXPECT_EQ(s.mDownCnt, 3);

  // Another process sets new log settings into the row: the next beat takes them over.
  uint32_t lev = g_logLev;
  uint32_t mask = g_procMask;
  loaderSets(me, [](BlkSts *r) {
    r->mLogLevel = 0x40F00;
    r->mLogMask = 0x80;
  });
  ticks(49);
  EXPECT_EQ(g_logLev, lev);
  EXPECT_EQ(g_procMask, mask);
  ticks(1);
  EXPECT_EQ(g_logLev, 0x40F00u);
  EXPECT_EQ(g_procMask, 0x80u);
}

TEST_F(Sts, HeartbeatGoesOnWhenTheRowIsGone) {
  BkWorld *wld = world();
  ASSERT_EQ(scfgStartTimestamp(wld, me), scfgRtnSucc);
  ticks(1);
  // The loader drops the row: the beat fails, is logged and comes again a period later.
  BlkStsList *t = reinterpret_cast<BlkStsList *>(seg() + 0x48AC00);
  ASSERT_EQ(t->mReset(0), uTrue);
  {
    qtest::LogCapture log;
    ticks(50);
    EXPECT_TRUE(
        log.has("scfgSetBlkTimestamp Fail. IpcID[HostID[1] BlockID[7] InstID[0]] "
                "err[5:NOT_EXIST]"));
    EXPECT_TRUE(log.has("[WARN][scfgSetBlkTimestamp] invalid ipcID HostID[1]"));
  }
  ASSERT_EQ(w.addBlkInst(kMe, kQalm, 0), true);  // back, at the lowest free row
  loaderSets(me, [](BlkSts *s) { s->mStamp = 9; });
  ticks(50);
  EXPECT_EQ(row(me).mStamp, 0u);
}

TEST_F(Sts, LogTakeoverLinesAreTestedAgainstTheLevelThenInForce) {
  ASSERT_EQ(scfgSetBlkStartupComp(me), scfgRtnSucc);
  qtest::LogCapture log(ulog::MAJ | ulog::DEB2);
  g_procMask = ulog::APP | ulog::LIBNCFG;
  ASSERT_EQ(scfgSetBlkStartupComp(me), scfgRtnSucc);  // the row now holds these settings
  // Same values: no line, nothing changes.
  EXPECT_EQ(scfgSetBlkTimestamp(me, uTrue), scfgRtnSucc);
  // A new level without MAJ and a new mask: the level line is written under the old level,
  // the mask line is tested against the new level and is not.
  uint32_t newLev = ulog::TTY | ulog::DEB2;
  loaderSets(me, [](BlkSts *r) {
    r->mLogLevel = ulog::TTY | ulog::DEB2;
    r->mLogMask = ulog::APP | ulog::LIBNCFG | ulog::LIBHA;
  });
  EXPECT_EQ(scfgSetBlkTimestamp(me, uTrue), scfgRtnSucc);
  EXPECT_EQ(g_logLev, newLev);
  EXPECT_EQ(g_procMask, ulog::APP | ulog::LIBNCFG | ulog::LIBHA);
  // Without logCheck the row's settings are left alone.
  loaderSets(me, [](BlkSts *r) { r->mLogMask = 0x1; });
  EXPECT_EQ(scfgSetBlkTimestamp(me, uFalse), scfgRtnSucc);
  EXPECT_EQ(g_procMask, ulog::APP | ulog::LIBNCFG | ulog::LIBHA);
  EXPECT_EQ(log.count("[LOG] level change"), 1u);
  EXPECT_EQ(log.count("[LOG] mask change"), 0u);
  EXPECT_TRUE(log.has("[LOG] level change (0x"));
}

TEST_F(Sts, OnlyTheMaskChanges) {
  ASSERT_EQ(scfgSetBlkStartupComp(me), scfgRtnSucc);
  uint32_t lev = g_logLev;
  loaderSets(me, [](BlkSts *r) { r->mLogMask ^= 0x2; });
  uint32_t mask = g_procMask ^ 0x2;
  ASSERT_EQ(scfgSetBlkTimestamp(me, uTrue), scfgRtnSucc);
  EXPECT_EQ(g_logLev, lev);
  EXPECT_EQ(g_procMask, mask);
}

TEST_F(Sts, HeartbeatPeriodFromTheParameterWithinItsRange) {
  struct Case {
    const char *value;  // null: absent
    int ticksToBeat;
    bool warned;
  };
  const Case cases[] = {
      {"5", 50, false},         {"3s", 30, false},   {nullptr, 10, true},
      {"0", 10, true},          {"abc", 10, true},   {"-3", 10, true},
      {"86400", 864000, false}, {"86401", 10, true}, {"5000000", 10, true},
  };
  BkWorld *wld = world();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(absent)");
    // A fresh segment whose parameter table holds only the case's value.
    scfgClose();
    w.close();
    ASSERT_TRUE(w.open());
    ASSERT_TRUE(w.addHost(kMe, kMyHost));
    ASSERT_TRUE(w.addBlock(kQalm, "QALM", 3));
    ASSERT_TRUE(w.addBlkInst(kMe, kQalm, 0));
    if (c.value != nullptr) {
      ASSERT_TRUE(w.addSysParam("PLSM_TIMESTAMP_INTV", c.value));
    }
    ASSERT_EQ(scfgOpen(), scfgRtnSucc);
    // The heartbeat cannot be stopped: every case starts on fresh wheels.
    delete wld->mMTmEntity;
    wld->mMTmEntity = nullptr;
    {
      qtest::LogCapture log;
      ASSERT_EQ(scfgStartTimestamp(wld, me), scfgRtnSucc);
      EXPECT_EQ(log.has("[WARN][scfgStartTimestamp]get system paramter[PLSM_TIMESTAMP_INTV] Fail"),
                c.warned);
      EXPECT_EQ(log.has("[WARN][scfgStartTimestamp]set def blk timestamp intv(1)"), c.warned);
      EXPECT_TRUE(log.has(std::string("interval[") + std::to_string(c.ticksToBeat * 100) + "]"));
    }
    if (c.ticksToBeat > 1000) continue;  // a day is not turned by hand
    loaderSets(me, [](BlkSts *s) { s->mStamp = 4; });
    ticks(c.ticksToBeat);  // the first tick serves the slot of the start
    EXPECT_EQ(row(me).mStamp, 4u);
    ticks(1);
    EXPECT_EQ(row(me).mStamp, 0u);
  }
}

TEST_F(Sts, StartRefusesBeforeOpeningANullWorldAndAMissingRow) {
  BkWorld *wld = world();
  qtest::LogCapture log;
  EXPECT_EQ(scfgStartTimestamp(nullptr, me), scfgRtnBadArg);
  EXPECT_EQ(row(me).mComp, uFalse);
  EXPECT_EQ(scfgStartTimestamp(wld, scfgMakeIpcID(kMe, kQalm, 3)), scfgRtnNotExist);
  EXPECT_EQ(wld->mMTmEntity, nullptr);  // no timer started
  scfgClose();
  EXPECT_EQ(scfgStartTimestamp(wld, me), scfgRtnNotOpen);
  EXPECT_TRUE(
      log.has("[ERR][scfgStartTimestamp]scfgStartTimestamp : startup complete fail. "
              "IpcID[HostID[1] BlockID[7] InstID[3]]. Err[5:NOT_EXIST]"));
}

TEST_F(Sts, VersionTextsFitTheirFieldOrNeitherIsWritten) {
  std::string v63(63, 'v'), v64(64, 'v'), t64(64, 't');
  ASSERT_EQ(scfgPutVersion(me, v63.c_str(), "Dec 14 2026 10:00:00"), scfgRtnSucc);
  BlkSts s = row(me);
  EXPECT_EQ(std::string(s.mVersion), v63);
  EXPECT_STREQ(s.mCompileTime, "Dec 14 2026 10:00:00");
  qtest::LogCapture log;
  EXPECT_EQ(scfgPutVersion(me, v64.c_str(), "later"), scfgRtnFail);
  EXPECT_EQ(scfgPutVersion(me, "1.0.1", t64.c_str()), scfgRtnFail);
  EXPECT_EQ(scfgPutVersion(me, nullptr, "x"), scfgRtnBadArg);
  EXPECT_EQ(scfgPutVersion(scfgMakeIpcID(kMe, kQalm, 3), "1", "2"), scfgRtnNotExist);
  s = row(me);
  EXPECT_EQ(std::string(s.mVersion), v63);
  EXPECT_STREQ(s.mCompileTime, "Dec 14 2026 10:00:00");
  EXPECT_TRUE(log.has("[WARN][scfgPutVersion] too large version_release(" + v64 + ") > max(63)"));
  EXPECT_TRUE(log.has("[WARN][scfgPutVersion] too large version_time(" + t64 + ") > max(63)"));
}

TEST_F(Sts, AnotherInstancesLogSettings) {
  loaderSets(scfgMakeIpcID(kMate, kQalm, 0), [](BlkSts *r) {
    r->mLogLevel = ulog::MAJ | ulog::CRIT;
    r->mLogMask = ulog::APP;
  });
  xui32 lev = 0, mask = 0;
  char text[1024];
  ASSERT_EQ(scfgGetBlkLogInfo(kMate, "QALM", 0, &lev, &mask, text), scfgRtnSucc);
  EXPECT_EQ(lev, ulog::MAJ | ulog::CRIT);
  EXPECT_EQ(mask, ulog::APP);
  EXPECT_STREQ(text, uLogGet(ulog::MAJ | ulog::CRIT, ulog::APP));
  ASSERT_EQ(scfgGetBlkLogInfo(kMate, "QALM", 0, &lev, &mask, nullptr), scfgRtnSucc);
  EXPECT_EQ(scfgGetBlkLogInfo(kMate, "NOPE", 0, &lev, &mask, nullptr), scfgRtnNotExist);
  EXPECT_EQ(scfgGetBlkLogInfo(kMate, "QALM", 2, &lev, &mask, nullptr), scfgRtnNotExist);
  EXPECT_EQ(scfgGetBlkLogInfo(kMate, "", 0, &lev, &mask, nullptr), scfgRtnBadArg);
  EXPECT_EQ(scfgGetBlkLogInfo(kMate, "QALM", 0, &lev, nullptr, nullptr), scfgRtnBadArg);
}

TEST_F(Sts, PidAndLoadTimeNeedOnlyTheSegment) {
  scfgClose();
  ASSERT_EQ(gShmMng.mOpenSHM(CFGDA_APP_MODE), uTrue);  // opened by another component
  ASSERT_EQ(scfgSetBlkInfo(me, 31337, 1700000000), scfgRtnSucc);
  BlkSts s = row(me);
  EXPECT_EQ(s.mPid, 31337);
  EXPECT_EQ(s.mLoadTime, 1700000000);
  EXPECT_EQ(scfgSetBlkInfo(scfgMakeIpcID(kMe, kQalm, 3), 1, 1), scfgRtnNotExist);
  gShmMng.mCloseSHM();
  EXPECT_EQ(scfgSetBlkInfo(me, 1, 1), scfgRtnNotExist);
}

TEST_F(Sts, LoaderStatusAndSignature) {
  Boolean done = uTrue;
  ASSERT_EQ(scfgGetLoadingStatus(&done), scfgRtnSucc);
  EXPECT_EQ(done, uFalse);
  ASSERT_TRUE(w.setLoadingComplete(true));
  ASSERT_EQ(w.mng().mSetSignature(77), uTrue);
  uint64_t sig = 0;
  ASSERT_EQ(scfgGetLoadingStatus(&done), scfgRtnSucc);
  EXPECT_EQ(done, uTrue);
  ASSERT_EQ(scfgGetSignature(&sig), scfgRtnSucc);
  EXPECT_EQ(sig, 77u);
  EXPECT_EQ(scfgGetSignature(nullptr), scfgRtnBadArg);
  EXPECT_EQ(scfgGetLoadingStatus(nullptr), scfgRtnFail);
}

}  // namespace
}  // namespace scfgtest

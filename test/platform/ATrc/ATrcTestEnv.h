// Fixtures of the call-trace agent's tests.
//
// AgentTest: an agent of the process made by hand (no messaging): its job table, block, host and
// trace index set by the test, the EMS agent layer's records forgotten and a fresh working
// directory for the trace file, on a clock the test sets.
//
// TrcbEnv: the messaging host of the IPC tests (IpcEntityEnv) with a trace manager block TRCB
// (id 10) on the own host, served by the trace-block role of the IPC stand-in; start() brings the
// entity up and starts the agent as the application does.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "base/Bk/BkClock.h"
#include "platform/ATrc/ATrcApi.h"
#include "platform/ATrc/ATrcEntity.h"
#include "platform/ATrc/NTrace.h"
#include "platform/Ipc/IpcEntityEnv.h"
#include "sim/trcb/SimTrcb.h"
#include "support/LogFixture.h"

namespace atrctest {

inline duvoTraceJob job(int32_t jobIdx, const char *pttId, int32_t protocol = PROTO_SIP) {
  duvoTraceJob j;
  memset(static_cast<void *>(&j), 0, sizeof(j));
  j.jobIdx = jobIdx;
  j.method = METHOD_COUNT;
  j.value = 10;
  snprintf(j.pttId, sizeof(j.pttId), "%s", pttId);
  j.protocol = protocol;
  return j;
}

inline AS_TRC_COND cond(const char *pttId, int32_t protocol = PROTO_SIP) {
  AS_TRC_COND c;
  memset(static_cast<void *>(&c), 0, sizeof(c));
  snprintf(c.pttId, sizeof(c.pttId), "%s", pttId);
  c.protocol = protocol;
  return c;
}

inline AS_TRC_INTEREST sipInterest() {
  AS_TRC_INTEREST o;
  memset(static_cast<void *>(&o), 0, sizeof(o));
  o.trcKeyFlag = uTrue;
  o.trcType = AS_TRC_SIP;
  snprintf(o.dtype[0], sizeof(o.dtype[0]), "%s", "SIP");
  return o;
}

inline int64_t gClockSec = 1700000000;
inline int fixedTimeOfDay(timeval *tv) {
  tv->tv_sec = gClockSec;
  tv->tv_usec = 250000;
  return 0;
}

class AgentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    uLogResetForTest();
    ntraceResetForTest();
    mDir.reset(new qtest::TempWorkDir());
    BkClockSource src = {fixedTimeOfDay, nullptr};
    bkClockSetSource(&src);
    agent = new ATrcEntity();
    ASSERT_EQ(agent->mInit(0), uTrue);
    agent->mBlkId = 5;
    agent->mHostId = 3;
    agent->mTrcIndex = 2;
    g_aTrcEntity = agent;
    g_trcIsSetup = uTrue;
  }
  void TearDown() override {
    trcTermForTest();
    bkClockSetSource(nullptr);
    ntraceResetForTest();
    mDir.reset();
    uLogResetForTest();
  }
  // Stores a job as a set request does.
  ATrcData *set(uint32_t jobId, const duvoTraceJob &j) {
    ATrcData d;
    memset(static_cast<void *>(&d), 0, sizeof(d));
    d.mIdx = jobId;
    d.mData = j;
    return agent->mSet(&d);
  }
  const std::string &dir() const { return mDir->path(); }

  ATrcEntity *agent = nullptr;

 private:
  std::unique_ptr<qtest::TempWorkDir> mDir;
};

constexpr xBlockID kTrcb = 10;

class TrcbEnv : public ipcentitytest::IpcEntityEnv {
 protected:
  void SetUp() override {
    IpcEntityEnv::SetUp();
    if (IsSkipped()) return;
    env("X_BLOCK_L", "QALM ICSM ICRD DBRM VEVE TRCB");
    env("B_TRCB", "10 7400 0");
    env(std::string("H_") + ipcentitytest::kMyHost, "1 6 7 2 3 9 8 10");
    ipcUtilConfigResetForTest();
    ntraceResetForTest();
    mDir.reset(new qtest::TempWorkDir());
  }
  void TearDown() override {
    trcTermForTest();
    trcb.detach();
    IpcEntityEnv::TearDown();
    ntraceResetForTest();
    mDir.reset();
  }

  IpcPhysicalID trcbID() const { return ipcMakePhID(ipcentitytest::kHost, kTrcb, 0); }

  // The entity up, the trace block attached and the agent started as the application starts
  // it; the first registration has reached the trace block.
  void start(SimTrcb::RegAnswer answer = SimTrcb::RegAnswer::kAccept) {
    ready();
    ASSERT_TRUE(trcb.attach(&peer));
    trcb.mRegAnswer = answer;
    ASSERT_EQ(trcInit2(&blk, world, entity, &myId, &destId, &interest, TRC_MAX_JOB), uTrue);
    ASSERT_TRUE(until([&] { return trcb.mRegs.size() == 1; }));
  }
  // Waits for an answer count to be reached.
  bool setAnswers(size_t n) {
    return until([&] { return trcb.mSetAnswers.size() == n; });
  }
  bool resetAnswers(size_t n) {
    return until([&] { return trcb.mResetAnswers.size() == n; });
  }

  TrcBlkInfo blk = {ipcentitytest::kQalm, static_cast<uint8_t>(ipcentitytest::kHost)};
  IpcPhysicalID myId =
      ipcMakePhID(ipcentitytest::kHost, ipcentitytest::kQalm, ipcentitytest::kInst);
  IpcPhysicalID destId = ipcMakePhID(ipcentitytest::kHost, kTrcb, 0);
  AS_TRC_INTEREST interest = sipInterest();
  SimTrcb trcb;

 private:
  std::unique_ptr<qtest::TempWorkDir> mDir;
};

}  // namespace atrctest

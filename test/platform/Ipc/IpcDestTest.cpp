// Destination liveness read from the IPC segment and the topology, loop-back decisions, and
// the number of block instances an address names.
#include <gtest/gtest.h>

#include "IpcRouteEnv.h"
#include "platform/Ipc/IpcApp.h"
#include "support/LogCapture.h"

namespace ipcroutetest {
namespace {

Boolean ok(IpcEntity *e, uint32_t dest) { return ipcUtilIsDestOK(e, IpcAddrID(dest)); }

TEST_F(IpcRouteEnv, PhysicalDestinationThroughAnyChannelOrANamedOne) {
  IpcEntity *e = app();
  // Channel 0 refused (not connected there), channel 1 accepted.
  ASSERT_TRUE(local(ipcMakePhID(kHost, kVeve, 1), IpcBlkState_ACTIVE, {1}));
  e->mRdmConnMaxNum = 2;
  {
    qtest::LogCapture log;
    EXPECT_EQ(ok(e, addr(0, kHost, kVeve, 1)), uTrue);
    EXPECT_TRUE(log.has("<ipcUtilIsLDestOK>  blk(") &&
                log.has(") rdmChState[0](CLSE) is Not CONNECTED"));
  }
  EXPECT_EQ(ok(e, addr(0, kHost, kVeve, 1, 1)), uTrue);
  EXPECT_EQ(ok(e, addr(0, kHost, kVeve, 1, 0)), uFalse);
  // The row itself must be active.
  ASSERT_TRUE(local(ipcMakePhID(kHost, kVeve, 1), IpcBlkState_SUSP, {0, 1, 2}));
  EXPECT_EQ(ok(e, addr(0, kHost, kVeve, 1)), uFalse);
  // No channel at all.
  e->mRdmConnMaxNum = 0;
  qtest::LogCapture log;
  EXPECT_EQ(ok(e, addr(0, kHost, kVeve, 1)), uFalse);
  EXPECT_TRUE(log.has("<ipcUtilIsDestOK> for any of rdm ch, the dest["));
}

TEST_F(IpcRouteEnv, LocalChecksByHostInstanceAndTheRelayBlock) {
  IpcEntity *e = app();
  // Host 253 is always this host, even for a block only other hosts have.
  ASSERT_TRUE(alive(ipcMakePhID(kMate, kDbrm, 0)));
  {
    qtest::LogCapture log;
    EXPECT_EQ(ok(e, addr(0, 253, kDbrm, 0, 0)), uFalse);
    EXPECT_TRUE(log.has("<ipcUtilIsLDestOK> bhash->mLookup(9,0) Fail."));
  }
  EXPECT_EQ(ok(e, addr(0, kMate, kDbrm, 0, 0)), uTrue);
  // The relay block of this host: its active row is enough.
  ASSERT_TRUE(local(ipcMakePhID(kHost, kIcrd, 1), IpcBlkState_ACTIVE, {}));
  EXPECT_EQ(ok(e, addr(0, kHost, kIcrd, 1, 2)), uTrue);
  // An open instance: the first active instance decides, connected or not.
  ASSERT_TRUE(local(ipcMakePhID(kHost, kQalm, 0), IpcBlkState_ACTIVE, {}));
  ASSERT_TRUE(local(ipcMakePhID(kHost, kQalm, 1), IpcBlkState_ACTIVE, {0, 1, 2}));
  EXPECT_EQ(ok(e, addr(0, kHost, kQalm, 255, 0)), uFalse);
  EXPECT_EQ(ok(e, addr(0, kHost, kQalm, 254, 0)), uFalse);
  ASSERT_TRUE(local(ipcMakePhID(kHost, kQalm, 0), IpcBlkState_INIT, {}));
  EXPECT_EQ(ok(e, addr(0, kHost, kQalm, 255, 0)), uTrue);
  // Remote open instance: the same over the global table.
  EXPECT_EQ(ok(e, addr(0, kMate, kDbrm, 255, 1)), uTrue);
}

TEST_F(IpcRouteEnv, RemoteHostAndChannelStates) {
  IpcEntity *e = app();
  IpcEntity *r = relay();
  ASSERT_TRUE(alive(ipcMakePhID(kMate, kVeve, 0)));
  uint32_t d = addr(0, kMate, kVeve, 0, 1);
  struct Case {
    IpcHostState host;
    IpcBlkState chan;
    bool appOK, relayOK;
    const char *line;
  } cases[] = {
      {IpcHostState_AVAIL, IpcBlkState_ACTIVE, true, true, nullptr},
      {IpcHostState_INCOMP, IpcBlkState_ACTIVE, true, true, nullptr},
      {IpcHostState_INIT, IpcBlkState_ACTIVE, false, false, "state is Not available st(INIT)"},
      {IpcHostState_DISCONN, IpcBlkState_ACTIVE, false, false, "state is Not available st(DISC)"},
      // A relay does not ask about its own channel's state.
      {IpcHostState_AVAIL, IpcBlkState_SUSP, false, true, "state(SUSP) is Not ACTIVE"},
  };
  for (const Case &c : cases) {
    ASSERT_TRUE(host(kMate, c.host));
    ASSERT_TRUE(channel(1, c.chan));
    qtest::LogCapture log;
    EXPECT_EQ(ok(e, d), c.appOK ? uTrue : uFalse) << c.host << " " << c.chan;
    EXPECT_EQ(ok(r, d), c.relayOK ? uTrue : uFalse) << c.host << " " << c.chan;
    if (c.line != nullptr) {
      EXPECT_TRUE(log.has(c.line)) << c.line;
      EXPECT_TRUE(log.has("<ipcUtilIsGDestOK> ipcUtilIsRemoteHostOK("));
    }
  }
  // The path of the channel to that host down.
  ASSERT_TRUE(host(kMate, IpcHostState_AVAIL));
  ASSERT_TRUE(channel(1, IpcBlkState_ACTIVE, {kMate}));
  qtest::LogCapture log;
  EXPECT_EQ(ok(e, d), uFalse);
  EXPECT_TRUE(log.has(
      "<ipcUtilIsRemoteHostOK> remote RDM(sys(2)ch(1)) is not connected. bst(ACTV) cst(CLSE)"))
      << log.text();
}

TEST_F(IpcRouteEnv, VirtualServersAndClusters) {
  IpcEntity *e = app();
  for (uint32_t i = 0; i < 4; i++) {
    ASSERT_TRUE(alive(ipcMakePhID(kHost, kVeve, i)));
    ASSERT_TRUE(alive(ipcMakePhID(kMate, kVeve, i)));
  }
  // A named server and block: that block on the server's host.
  EXPECT_EQ(ok(e, addr(1, 2, kVeve, 3)), uTrue);
  // A block the server does not serve: false without a line.
  {
    qtest::LogCapture log(ulog::MIN);
    EXPECT_EQ(ok(e, addr(1, 3, kVeve, 3)), uFalse);
    EXPECT_EQ(log.text(), "");
  }
  // Block 254: every block of the server; with none, true.
  EXPECT_EQ(ok(e, addr(1, 6, 254, 0)), uTrue);
  EXPECT_EQ(ok(e, addr(1, 1, 254, 0)), uFalse);  // QALM of server 1 is not alive
  ASSERT_TRUE(alive(ipcMakePhID(kHost, kQalm, 0)));
  EXPECT_EQ(ok(e, addr(1, 1, 254, 0)), uTrue);
  // Server 255: any server that passes; none: the line.
  EXPECT_EQ(ok(e, addr(1, 255, kVeve, 0)), uTrue);
  {
    qtest::LogCapture log;
    EXPECT_EQ(ok(e, addr(1, 255, kDbrm, 0)), uFalse);
    EXPECT_TRUE(log.has("<ipcUtilIsDestOK> dest[") && log.has("] is not OK"));
  }
  // Server 254: every server must pass; server 3 has no VEVE.
  EXPECT_EQ(ok(e, addr(1, 254, kVeve, 0)), uFalse);

  // Clusters: the servers of the side asked for must pass.
  EXPECT_EQ(ok(e, addr(IpcAddrChoice_VirClustAct, 1, kVeve, 2)), uTrue);
  EXPECT_EQ(ok(e, addr(IpcAddrChoice_VirClustAll, 1, kVeve, 2)), uTrue);
  ASSERT_TRUE(writer.removeGBlk(ipcMakePhID(kMate, kVeve, 2)));
  EXPECT_EQ(ok(e, addr(IpcAddrChoice_VirClustAll, 1, kVeve, 2)), uFalse);
  EXPECT_EQ(ok(e, addr(IpcAddrChoice_VirClustSBy, 1, kVeve, 2)), uFalse);
  EXPECT_EQ(ok(e, addr(IpcAddrChoice_VirClustAct, 1, kVeve, 2)), uTrue);
  // A cluster that maps to no server.
  EXPECT_EQ(ok(e, addr(IpcAddrChoice_VirClustAll, 9, kVeve, 2)), uTrue);
  // Cluster 255: one server of the side that passes; cluster 254: every one.
  EXPECT_EQ(ok(e, addr(IpcAddrChoice_VirClustSBy, 255, kVeve, 1)), uTrue);
  EXPECT_EQ(ok(e, addr(IpcAddrChoice_VirClustSBy, 255, kVeve, 2)), uFalse);
  EXPECT_EQ(ok(e, addr(IpcAddrChoice_VirClustAct, 254, kVeve, 0)), uFalse);  // server 3: no VEVE
  qtest::LogCapture log;
  EXPECT_EQ(ok(e, addr(5, 1, kVeve, 0)), uFalse);
  EXPECT_TRUE(log.has("<ipcUtilIsDestOK> Invalid IpcAddrChoice type"));
}

TEST_F(IpcRouteEnv, ThePublicQuestions) {
  unsigned int num = 7;
  {
    qtest::LogCapture log;
    EXPECT_EQ(ipcIsDestOK(kHost, kVeve, 0, nullptr), ipcRtn_BADVAL);
    EXPECT_EQ(ipcGetDestBlkNum(IpcAddrID(addr(0, kHost, 254, 254)), &num, nullptr), ipcRtn_BADVAL);
    EXPECT_EQ(log.count("ipcIsDestOK : have no IpcEntity object. First call ipcInit()"), 2u);
  }
  IpcEntity *e = app();
  ASSERT_TRUE(alive(ipcMakePhID(kHost, kVeve, 0)));
  EXPECT_EQ(ipcIsDestOK(kHost, kVeve, 0, nullptr), ipcRtn_SUCCESS);
  {
    qtest::LogCapture log;
    EXPECT_EQ(ipcIsDestOK(kHost, kVeve, 1, e), ipcRtn_BADVAL);
    EXPECT_EQ(ipcGetDestBlkNum(IpcAddrID(addr(0, kHost, 254, 254)), nullptr, e), ipcRtn_BADVAL);
    EXPECT_EQ(ipcGetDestBlkNum(IpcAddrID(addr(0, 255, 254, 254)), &num, e), ipcRtn_BADVAL);
    EXPECT_TRUE(log.has("ipcIsDestOK : not connected to dest["));
    EXPECT_TRUE(log.has("ipcIsDestOK : input parameter(num) is NULL."));
    EXPECT_TRUE(log.has("ipcGetDestBlkNum : fail to get dest block num ["));
  }
  // The count starts from 0.
  num = 100;
  EXPECT_EQ(ipcGetDestBlkNum(IpcAddrID(addr(0, kHost, kVeve, 254)), &num, e), ipcRtn_SUCCESS);
  EXPECT_EQ(num, 4u);
}

TEST_F(IpcRouteEnv, DestinationBlockCounts) {
  IpcEntity *e = app();
  struct Case {
    uint32_t dest;
    bool ok;
    unsigned num;
    const char *line;
  } cases[] = {
      // This host: QALM 3 + ICSM 0 + ICRD 3 + VEVE 4.
      {addr(0, 253, 254, 254), true, 10, nullptr},
      {addr(0, kHost, kVeve, 2), true, 1, nullptr},
      {addr(0, kHost, kVeve, 4), true, 0, nullptr},
      {addr(0, kHost, kVeve, 255), true, 0, nullptr},
      {addr(0, kMate, kDbrm, 254), true, 2, nullptr},
      // A host listing a block without an instance count fails, whatever block is asked.
      {addr(0, kThird, kDbrm, 254), false, 0, "mGetDestBlkNumByHostID : GetInstMaxOfBlk fail"},
      {addr(0, 254, kQalm, 254), false, 0, "mGetDestBlkNumByHostID : GetInstMaxOfBlk fail"},
      {addr(0, 255, kQalm, 0), false, 0,
       "mGetDestBlkNumByPhy : IPC_HOST_NOT_SPECIFIED not supported"},
      // Server 1: QALM 3 + VEVE 4; every server: VEVE on 1, 2 and 5.
      {addr(1, 1, 254, 254), true, 7, nullptr},
      {addr(1, 254, kVeve, 254), true, 12, nullptr},
      {addr(1, 255, kVeve, 0), false, 0,
       "mGetDestBlkNumByVS : IPC_VSERVER_NOT_SPECIFIED not supported"},
      // Cluster 1's active side (server 1), VEVE: 4; every standby server (2 and 4), every
      // block: 3 + 4 + 2.
      {addr(IpcAddrChoice_VirClustAct, 1, kVeve, 254), true, 4, nullptr},
      {addr(IpcAddrChoice_VirClustSBy, 254, 254, 254), true, 9, nullptr},
      {addr(IpcAddrChoice_VirClustAll, 2, kDbrm, 0), true, 2, nullptr},
      {addr(IpcAddrChoice_VirClustAll, 255, kDbrm, 0), false, 0,
       "mGetDestBlkNumByVS : IPC_VSERVER_NOT_SPECIFIED not supported"},
      {addr(5, 1, kVeve, 0), false, 0, "<IpcEntity::mCtrlGetConn4Msg> Invalid addr choice ("},
  };
  for (const Case &c : cases) {
    unsigned num = 0;
    qtest::LogCapture log;
    EXPECT_EQ(ipcUtilGetDestBlkNum(e, IpcAddrID(c.dest), &num), c.ok ? uTrue : uFalse)
        << std::hex << c.dest;
    if (c.ok) {
      EXPECT_EQ(num, c.num) << std::hex << c.dest;
    }
    if (c.line != nullptr) {
      EXPECT_TRUE(log.has(c.line)) << c.line;
    }
  }
}

TEST_F(IpcRouteEnv, LoopBackOnlyForTheOwnInstance) {
  IpcEntity *e = app();
  ASSERT_NE(e->mLoopConn, nullptr);
  IpcMsg *m = g_IpcMsg;
  struct Case {
    uint32_t dest;
    bool loops;
  } cases[] = {
      {addr(0, 253, kQalm, kInst, 3), true}, {addr(0, kHost, kQalm, kInst), true},
      {addr(0, kHost, kQalm, 254), false},   {addr(0, kMate, kQalm, kInst), false},
      {addr(1, 1, kQalm, kInst), false},  // server 1 is on this host: still not looped
  };
  for (const Case &c : cases) {
    m->mHead.mDestID.value = c.dest;
    EXPECT_EQ(ipcUtilIsNeedLoopBack(e, m), c.loops ? uTrue : uFalse) << std::hex << c.dest;
    EXPECT_EQ(ipcUtilIsForLoopBack(e, nullptr, m), c.loops ? uTrue : uFalse);
  }
  // With a connection given, only the loop connection itself loops.
  m->mHead.mDestID.value = addr(0, kHost, kQalm, kInst);
  IpcConn other;
  EXPECT_EQ(ipcUtilIsForLoopBack(e, &other, m), uFalse);
  m->mHead.mDestID.value = addr(0, kMate, kQalm, 0);
  EXPECT_EQ(ipcUtilIsForLoopBack(e, e->mLoopConn, m), uTrue);
}

TEST_F(IpcRouteEnv, SmallPredicates) {
  IpcHostInfo row;
  memset(static_cast<void *>(&row), 0, sizeof(row));
  row.mState = IpcHostState_INIT;
  EXPECT_EQ(ipcUtilIsHostRunning(&row, IpcEntityChoice_App), uFalse);
  EXPECT_EQ(ipcUtilIsHostRunning(&row, IpcEntityChoice_IPCRDM), uTrue);
  row.mState = IpcHostState_INCOMP;
  EXPECT_EQ(ipcUtilIsHostRunning(&row, IpcEntityChoice_App), uTrue);
  EXPECT_EQ(ipcUtilIsBlkRunningSt(IpcBlkState_SUSP), uTrue);
  EXPECT_EQ(ipcUtilIsBlkRunningSt(IpcBlkState_INIT), uFalse);
  EXPECT_EQ(ipcUtilIsVirtualAddr(IpcAddrID(addr(2, 1, 1, 1))), uTrue);
  EXPECT_EQ(ipcUtilIsVirtualAddr(IpcAddrID(addr(0, 1, 1, 1))), uFalse);
  EXPECT_EQ(ipcUtilGetMaxRdmNum4HostFromCfg(), 0u);  // this topology names no "IPCRDM"
}

}  // namespace
}  // namespace ipcroutetest

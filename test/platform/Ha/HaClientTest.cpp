// The HA client against the HA daemon stand-in, each test in namespaces of its own.
#include <gtest/gtest.h>

#include <string>

#include "HaClientFixture.h"
#include "support/LogCapture.h"

namespace haclient {
namespace {

int gCtx = 0;

TEST_F(HaClientTest, RegistersOnConnectAndDeliversStatusEventsWithTheRegisteredPointer) {
  topology();
  ASSERT_TRUE(daemon->create());
  ASSERT_TRUE(daemon->listen());
  ASSERT_EQ(haOpen(mWorld, "QALM", 2), haRtn_SUCCESS);
  // Opening never connects.
  runFor(50);
  EXPECT_EQ(daemon->connectionCount(), 0u);
  // Starts as uTrue so that the uFalse checked below must have been written by the call.
  Boolean avail = uTrue;
  EXPECT_EQ(haGetServiceState(&avail), haRtn_SUCCESS);
  EXPECT_EQ(avail, uFalse);

  ASSERT_EQ(haRegEvent(haEventType_HA_STATUS_CHANGED, recordEvent, &gCtx), haRtn_SUCCESS);
  ASSERT_EQ(haRegEvent(haEventType_SERVICE, recordEvent, &gCtx), haRtn_SUCCESS);
  ASSERT_TRUE(runUntil([&] { return heardService(haConnState_CONNECTED) == 1; }));
  ASSERT_TRUE(runUntil([&] { return daemon->countReceived(haMsgID_REGISTER) == 1; }));
  const HaMsg &reg = daemon->received()[0];
  EXPECT_EQ(reg.mMsgID, haMsgID_REGISTER);
  // The instance is the argument of haOpen; block 30 and host 10 are looked up from the B_QALM and
  // H_qalm-host entries of the topology.
  EXPECT_EQ(reg.u.mReg.mID.ipcid_s.mInstID, 2);
  EXPECT_EQ(reg.u.mReg.mID.ipcid_s.mBlkID, 30);
  EXPECT_EQ(reg.u.mReg.mID.ipcid_s.mHostID, 10);
  // No MONITOR handler is registered, so the flag stays off.
  EXPECT_EQ(reg.u.mReg.mMonitor, uFalse);
  EXPECT_EQ(gHeard.back().mUserPtr, &gCtx);
  EXPECT_EQ(haGetServiceState(&avail), haRtn_SUCCESS);
  EXPECT_EQ(avail, uTrue);

  qtest::LogCapture log;
  ASSERT_TRUE(daemon->setStatus(1, haStatus_ACTIVE));
  ASSERT_TRUE(runUntil([&] { return heard(haEventType_HA_STATUS_CHANGED) == 1; }));
  // A reference into gHeard, valid only while no further event is appended; the world is not
  // stepped again in this test.
  const HaEvent &e = gHeard.back();
  EXPECT_EQ(e.mUserPtr, &gCtx);  // never the daemon's value
  EXPECT_EQ(e.u.mStatus.mVServerID, 1);
  EXPECT_STREQ(e.u.mStatus.mVServerName, "VS1");
  EXPECT_EQ(e.u.mStatus.mCurStatus, haStatus_ACTIVE);
  EXPECT_EQ(e.u.mStatus.mOldStatus, haStatus_UNKNOWN);
  EXPECT_EQ(e.u.mStatus.mVClustID, 7);
  EXPECT_STREQ(e.u.mStatus.mVClustName, "VC7");
  ASSERT_EQ(e.u.mStatus.mVClustIpNum, 1u);
  EXPECT_STREQ(e.u.mStatus.mVClustIp[0].mIP, "10.0.0.5");
  EXPECT_TRUE(
      log.has("<mCallback> : HA EVENT\ntype[HA_STATUS_CHANGED] VServer[1:VS1] "
              "status[UNKNOWN => ACTIVE] VClust[7:VC7] type[PAIR] VCIP[10.0.0.5]"));
  // The segment the daemon wrote answers the queries.
  xVServerID act = 0;
  EXPECT_EQ(haGetActVServer(7, &act), haRtn_SUCCESS);
  EXPECT_EQ(act, 1);
  EXPECT_EQ(haIsActVirServer(1), haRtn_SUCCESS);
  EXPECT_EQ(haIsSByVirServer(1), haRtn_OTHER_STATUS);
}

// The daemon is created but does not listen at first, so the topology is there while connection
// attempts are refused.
TEST_F(HaClientTest, WithTheDaemonDownTheClientKeepsTryingAndRequestsFail) {
  topology();
  ASSERT_TRUE(daemon->create());
  ASSERT_EQ(haOpen(mWorld, "QALM", 0), haRtn_SUCCESS);
  ASSERT_EQ(haRegEvent(haEventType_SERVICE, recordEvent, nullptr), haRtn_SUCCESS);
  runFor(1300);  // at least one refused retry
  EXPECT_EQ(gHeard.size(), 0u);
  EXPECT_EQ(haReqSwitchoverAll(uFalse), haRtn_SENDFAIL);
  ASSERT_TRUE(daemon->listen());
  // The longer limit leaves room for the delay before the client's next attempt. No new
  // registration is needed for it.
  ASSERT_TRUE(runUntil([&] { return heardService(haConnState_CONNECTED) == 1; }, 4000));
  EXPECT_EQ(haReqSwitchoverAll(uFalse), haRtn_SUCCESS);
}

TEST_F(HaClientTest, ReconnectsAndRegistersAgainAfterTheDaemonDropsTheConnection) {
  topology();
  connected();
  // A monitor registered while connected sends REGISTER again with the flag.
  ASSERT_EQ(haRegEvent(haEventType_MONITOR, recordEvent, nullptr), haRtn_SUCCESS);
  ASSERT_TRUE(runUntil([&] { return daemon->countReceived(haMsgID_REGISTER) == 2; }));
  EXPECT_EQ(daemon->received().back().u.mReg.mMonitor, uTrue);

  daemon->dropConnections();
  ASSERT_TRUE(runUntil([&] { return heardService(haConnState_CLOSED) == 1; }));
  // gHeard is not cleared between connections, so the counts add up: the second CONNECTED is the
  // reconnect.
  ASSERT_TRUE(runUntil([&] { return heardService(haConnState_CONNECTED) == 2; }, 4000));
  // The third REGISTER, after the one at connection and the one for the monitor. The client has to
  // remember the monitor flag across the loss, as nobody registers the handler again.
  ASSERT_TRUE(runUntil([&] { return daemon->countReceived(haMsgID_REGISTER) == 3; }));
  EXPECT_EQ(daemon->received().back().u.mReg.mMonitor, uTrue);
  // The order each handler heard: connected, closed, connected.
  std::vector<HaConnState> states;
  for (const HaEvent &e : gHeard)
    if (e.mType == haEventType_SERVICE) states.push_back(e.u.mConn.mState);
  EXPECT_EQ(states, (std::vector<HaConnState>{haConnState_CONNECTED, haConnState_CLOSED,
                                              haConnState_CONNECTED}));
  // Monitors hear status changes too.
  ASSERT_TRUE(daemon->setStatus(2, haStatus_STANDBY));
  // The copy given to the monitor handler carries the type MONITOR, so heard can tell it from the
  // one for the status handler.
  ASSERT_TRUE(runUntil([&] { return heard(haEventType_MONITOR) == 1; }));
}

TEST_F(HaClientTest, SwitchOverAndModeRequestsReachTheDaemon) {
  topology();
  connected();
  ASSERT_TRUE(daemon->activateLocal());
  // All three status events must be in before the count below is taken, or a late one would pass
  // for a result of the switchover.
  ASSERT_TRUE(runUntil([&] { return heard(haEventType_HA_STATUS_CHANGED) == 3; }));

  size_t before = gHeard.size();
  ASSERT_EQ(haReqSwitchover(7, uFalse), haRtn_SUCCESS);
  ASSERT_TRUE(runUntil([&] { return daemon->countReceived(haMsgID_SWITCHOVER) == 1; }));
  const HaMsg &sw = daemon->received().back();
  EXPECT_EQ(sw.u.mSwitch.mIsAll, uFalse);
  EXPECT_EQ(sw.u.mSwitch.mVClustID, 7);
  // The caller named only cluster 7; the client filled in its local server itself.
  EXPECT_EQ(sw.u.mSwitch.mVServerID, 1);
  // The stand-in swaps the sides and says so.
  ASSERT_TRUE(runUntil([&] { return gHeard.size() == before + 2; }));
  xVServerID act = 0;
  EXPECT_EQ(haGetActVServer(7, &act), haRtn_SUCCESS);
  EXPECT_EQ(act, 2);
  // Now the local server is standby: nothing is sent.
  EXPECT_EQ(haReqSwitchover(7, uFalse), haRtn_OTHER_STATUS);
  // A lone active server is not switched one by one, but all can be.
  ASSERT_TRUE(daemon->setStatus(3, haStatus_ACT_ALONE));
  // The force flag does not lift this refusal.
  EXPECT_EQ(haReqSwitchover(3, uTrue), haRtn_OTHER_STATUS);
  EXPECT_EQ(haReqSwitchoverAll(uTrue), haRtn_SUCCESS);
  ASSERT_TRUE(runUntil([&] { return daemon->countReceived(haMsgID_SWITCHOVER_FORCE) == 1; }));
  // The force argument selects the message ID and mIsAll the scope, so this packet stands for
  // every cluster and not for cluster 3.
  EXPECT_EQ(daemon->received().back().u.mSwitch.mIsAll, uTrue);
  EXPECT_EQ(haReqSwitchover(9, uFalse), haRtn_BADARG);  // no such cluster here

  ASSERT_EQ(haRegEvent(haEventType_MODE_CHANGED, recordEvent, nullptr), haRtn_SUCCESS);
  HaMode mode;
  ASSERT_EQ(haGetMyMode(&mode), haRtn_SUCCESS);
  EXPECT_EQ(mode, haMode_Running);
  EXPECT_EQ(haReqChgMode(haModeCmd_Lock), haRtn_SUCCESS);
  ASSERT_TRUE(runUntil([&] { return heard(haEventType_MODE_CHANGED) == 1; }));
  EXPECT_EQ(daemon->received().back().mMsgID, haMsgID_CHANGE_MODE);
  EXPECT_EQ(daemon->received().back().u.mModeCmd, haModeCmd_Lock);
  EXPECT_EQ(gHeard.back().u.mMode.mOldMode, haMode_Running);
  EXPECT_EQ(gHeard.back().u.mMode.mCurrMode, haMode_LockedRunning);
  ASSERT_EQ(haGetMyMode(&mode), haRtn_SUCCESS);
  EXPECT_EQ(mode, haMode_LockedRunning);
  // Refused in the current mode: nothing is sent.
  size_t sent = daemon->received().size();
  EXPECT_EQ(haReqChgMode(haModeCmd_Lock), haRtn_OTHER_STATUS);
  // The value 5 is no known command and gets BADVAL, while a known command that does not suit the
  // mode gets OTHER_STATUS.
  EXPECT_EQ(haReqChgMode(static_cast<HaModeCmd>(5)), haRtn_BADVAL);
  // Gives a packet sent by mistake time to arrive before the counts are compared.
  runFor(50);
  EXPECT_EQ(daemon->received().size(), sent);
}

TEST_F(HaClientTest, MalformedPacketsAreDroppedAndTheConnectionStays) {
  topology();
  connected();
  size_t before = gHeard.size();
  {
    // The inner block ends this capture before the second one below begins.
    qtest::LogCapture log;
    for (SimHaBadPacket bad :
         {SimHaBadPacket::kShort, SimHaBadPacket::kLong, SimHaBadPacket::kUnknownId,
          SimHaBadPacket::kRegister, SimHaBadPacket::kUnknownEvent})
      ASSERT_TRUE(daemon->sendBad(bad));
    // A fixed time, because dropped packets raise no event that could end a wait.
    runFor(200);
    EXPECT_TRUE(log.has("haCTCPHandleRead : packet length(104) is not 724. dropped"));
    EXPECT_TRUE(log.has("haCTCPHandleRead : packet length(804) is not 724. dropped"));
    EXPECT_TRUE(log.has("this message[unknown(99)] is not implemented"));
    EXPECT_TRUE(log.has("this message[REGISTER] is not implemented"));
    EXPECT_TRUE(log.has("Event[unknown[77]] is not registered"));
  }
  EXPECT_EQ(gHeard.size(), before);
  EXPECT_EQ(daemon->connectionCount(), 1u);

  // An address count past the record and names without their end are printed bounded.
  qtest::LogCapture log;
  ASSERT_TRUE(daemon->sendBad(SimHaBadPacket::kAddressCount));
  ASSERT_TRUE(runUntil([&] { return gHeard.size() == before + 1; }));
  // The expected line stops at four addresses of 47 characters and at names of 64, whatever count
  // the packet claims.
  std::string ip(47, '9');
  std::string want = "VServer[0:" + std::string(64, 'S') +
                     "] status[UNKNOWN => UNKNOWN] VClust[0:" + std::string(64, 'C') + "] type[" +
                     std::string(64, 'T') + "] VCIP[" + ip + ":" + ip + ":" + ip + ":" + ip + "]";
  EXPECT_TRUE(log.has(want));
}

// The handler runs inside the client's own dispatch, so haClose can only detach the client there:
// g_HaEntity is cleared at once, but the object has to outlive the calls still on the stack.
TEST_F(HaClientTest, CloseFromInsideAHandlerWaitsForTheDispatchToReturn) {
  topology();
  connected();
  gOnEvent = [](HaEvent *e) {
    if (e->mType == haEventType_HA_STATUS_CHANGED) {
      haClose();
      // Closed for every caller at once.
      EXPECT_EQ(g_HaEntity, nullptr);
      xVServerID vs;
      EXPECT_EQ(haGetActVServer(7, &vs), haRtn_BADARG);
    }
  };
  ASSERT_TRUE(daemon->setStatus(1, haStatus_ACTIVE));
  ASSERT_TRUE(runUntil([&] { return heard(haEventType_HA_STATUS_CHANGED) == 1; }));
  // The client goes on the next pass and the daemon sees the connection end.
  ASSERT_TRUE(runUntil([&] { return daemon->connectionCount() == 0; }));
  // Closing from this side is not reported to the handlers; CLOSED is for a connection that was
  // lost.
  EXPECT_EQ(heardService(haConnState_CLOSED), 0u);
  // A new client can be opened and connected.
  gOnEvent = nullptr;
  ASSERT_EQ(haOpen(mWorld, "QALM", 2), haRtn_SUCCESS);
  // The new client starts without handlers, so SERVICE has to be registered again before it
  // connects.
  ASSERT_EQ(haRegEvent(haEventType_SERVICE, recordEvent, nullptr), haRtn_SUCCESS);
  // The count includes the first client's CONNECTED, still in gHeard.
  ASSERT_TRUE(runUntil([&] { return heardService(haConnState_CONNECTED) == 2; }));
}

// Here the close comes while the client is handling the loss of its connection, the point where it
// would otherwise prepare to connect again.
TEST_F(HaClientTest, CloseAndReopenInsideTheLossHandler) {
  topology();
  connected();
  gOnEvent = [](HaEvent *e) {
    if (e->mType == haEventType_SERVICE && e->u.mConn.mState == haConnState_CLOSED) {
      haClose();
      haClose();  // twice is harmless
    }
  };
  daemon->dropConnections();
  ASSERT_TRUE(runUntil([&] { return heardService(haConnState_CLOSED) == 1; }));
  // Long enough to cover the retry delay, so a retry left running would show up as a connection.
  runFor(1200);
  // The closed client did not reconnect.
  EXPECT_EQ(daemon->connectionCount(), 0u);
  EXPECT_EQ(daemon->countReceived(haMsgID_REGISTER), 1u);
}

// Puts every packet on the connection except the first REGISTER.
int gRegisterFailures = 0;
// Installed with haEntitySetSendFn in place of the normal send. The counter goes up for each
// REGISTER, failed or not: the first sees 0 and is refused, the second sees 1 and is sent. Other
// messages never reach the increment, because the ID is tested first.
BkRtn failFirstRegister(BkCTCPConn *conn, BkCTCPParamsTPKT *pkt, uint32_t len, Boolean flag) {
  HaMsg msg;
  memcpy(static_cast<void *>(&msg), pkt->mBody, sizeof(msg));
  if (msg.mMsgID == haMsgID_REGISTER && gRegisterFailures++ == 0) return bkRtn_BADSTATE;
  return bkCTCPConnSendTPKT(conn, pkt, len, flag);
}

TEST_F(HaClientTest, AConnectionWhoseRegisterFailsIsClosedAndMadeAgain) {
  topology();
  // A global that keeps its value between runs in one process; without the reset a repeated run
  // would refuse nothing.
  gRegisterFailures = 0;
  // Must be in place before the client connects, as REGISTER is sent right then. TearDown puts the
  // normal function back.
  haEntitySetSendFn(failFirstRegister);
  ASSERT_TRUE(daemon->create());
  ASSERT_TRUE(daemon->listen());
  ASSERT_EQ(haOpen(mWorld, "QALM", 2), haRtn_SUCCESS);
  qtest::LogCapture log(ulog::MIN);
  ASSERT_EQ(haRegEvent(haEventType_SERVICE, recordEvent, nullptr), haRtn_SUCCESS);
  ASSERT_TRUE(runUntil([&] { return heardService(haConnState_CONNECTED) == 1; }, 4000));
  ASSERT_TRUE(runUntil([&] { return daemon->countReceived(haMsgID_REGISTER) == 1; }));
  EXPECT_TRUE(log.has("mSendInit : Send initial message Fail"));
  EXPECT_TRUE(log.has("haCTCPHandleEvent : send initial message"));
  EXPECT_EQ(gRegisterFailures, 2);
  EXPECT_EQ(heardService(haConnState_CLOSED), 0u);  // the handlers never heard of the first
}

TEST_F(HaClientTest, HandlersOfOneTypeReplaceEachOtherAndKeepTheFirstPointer) {
  topology();
  int first = 0, second = 0;
  connected(&first);
  // Static, because the handler is passed as a plain function pointer and its lambda can capture
  // nothing. The values are set again below for repeated runs.
  static int calls = 0;
  static void *seen = nullptr;
  calls = 0;
  auto other = [](HaEvent *e) {
    calls++;
    seen = e->mUserPtr;
  };
  ASSERT_EQ(haRegEvent(haEventType_HA_STATUS_CHANGED, other, &second), haRtn_SUCCESS);
  ASSERT_TRUE(daemon->setStatus(2, haStatus_STANDBY));
  ASSERT_TRUE(runUntil([&] { return calls == 1; }));
  // The second registration changed the function but not the pointer stored with the type.
  EXPECT_EQ(seen, &first);
  EXPECT_EQ(heard(haEventType_HA_STATUS_CHANGED), 0u);
  // More types than the table's first capacity grow it.
  qtest::LogCapture log;
  // With the two types from connected() these six make eight, one more than the table's seven
  // places, so the last one makes it grow.
  for (uint32_t t = 10; t < 16; t++)
    EXPECT_EQ(haRegEvent(static_cast<HaEventType>(t), recordEvent, nullptr), haRtn_SUCCESS);
  EXPECT_TRUE(log.has("HaMsgArrayGrow : (7) = > (8)"));
}

}  // namespace
}  // namespace haclient

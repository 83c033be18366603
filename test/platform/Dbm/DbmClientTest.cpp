// The database-status client on a running messaging entity: opening, handler registrations,
// status events from DBHA through a relay channel and the reconnection they drive on the
// one-second timer, and the texts.
#include <gtest/gtest.h>

#include "DbmTestEnv.h"
#include "support/LogCapture.h"

namespace dbmtest {
namespace {

using DbmClientTest = DbmEnv;

// The steps share g_DbmEntity and the entity's handler table, so their order matters: the second
// opening needs the client still open, and the failing one needs it closed with the handler row
// left behind.
TEST_F(DbmClientTest, OpenRegistersTheAnswerHandlerOnceAndAsksForDbrm) {
  ASSERT_NO_FATAL_FAILURE(opened());
  ASSERT_NE(g_DbmEntity, nullptr);
  // DBHA is addressed on IPC_HOST_LOCAL, while DBRM is addressed by the real host number kHost.
  EXPECT_EQ(g_DbmEntity->mDbhaDstId.value, ipcMakePhID(IPC_HOST_LOCAL, kDbha, 0).value);
  EXPECT_EQ(g_DbmEntity->mDbrmDstId.value, ipcMakePhID(kHost, kDbrm, 0).value);
  IpcMsgHandler *h = nullptr;
  ASSERT_EQ(entity->mFindMsgHandleFnFromHandleArray(DB_rsDbmOp, &h), uTrue);
  EXPECT_STREQ(h->mMsgName, "DB_rsDbmOp");
  EXPECT_TRUE(dbrmUp());

  // A second opening only refreshes the fields.
  IpcID other = scfgMakeIpcID(kHost, kQalm, 1);
  {
    qtest::LogCapture cap;
    // Instance 1 and uFalse both differ from what opened() passed, so the two field checks below
    // can tell a refresh from values left over.
    EXPECT_EQ(dbmOpen(world, entity, "QALM", 1, other, uFalse), dbmRtn_SUCCESS);
    EXPECT_TRUE(cap.has("already opened, just return"));
  }
  EXPECT_EQ(g_DbmEntity->mMyIpcId.ipcid_i, other.ipcid_i);
  EXPECT_EQ(g_DbmEntity->mReqDbrmConn, uFalse);

  // After a close the answer row is still the entity's: a new opening fails there.
  dbmClose();
  IpcID id = scfgMakeIpcID(kHost, kQalm, kInst);
  EXPECT_EQ(dbmOpen(world, entity, "QALM", kInst, id, uFalse), dbmRtn_ERROR);
  // An error return does not imply a null g_DbmEntity here; TearDown calls dbmClose() again
  // afterwards.
  EXPECT_NE(g_DbmEntity, nullptr);

  EXPECT_EQ(dbmOpen(nullptr, entity, "QALM", kInst, id, uFalse), dbmRtn_BADARG);
  EXPECT_EQ(dbmOpen(static_cast<BlkEntity *>(nullptr), uFalse), dbmRtn_BADARG);
  // World, id and entity are the valid ones, so the refusal comes from the leading fields uFalse,
  // nullptr and 0.
  BlkEntity blk = {uFalse, nullptr, 0, world, id, entity};
  EXPECT_EQ(dbmOpen(&blk, uFalse), dbmRtn_BADARG);
}

TEST_F(DbmClientTest, RegistrationsKeepOneRowPerTypeAndGrowByOne) {
  // Passing false for reg keeps opened() from registering a handler, so the row counts below start
  // from nothing.
  ASSERT_NO_FATAL_FAILURE(opened(uFalse, false));
  // The value is only a marker: frameHandler stores the user pointer and does not dereference it.
  void *first = reinterpret_cast<void *>(0x11);
  ASSERT_EQ(dbmRegEvent(dbmEventType_DB_STATUS_CHANGED, frameHandler, first), dbmRtn_SUCCESS);
  {
    qtest::LogCapture cap;
    ASSERT_EQ(
        dbmRegEvent(dbmEventType_DB_STATUS_CHANGED, frameHandler, reinterpret_cast<void *>(0x22)),
        dbmRtn_SUCCESS);
    EXPECT_TRUE(cap.has("event(DB_STATUS_CHANGED) update handle"));
  }
  EXPECT_EQ(g_DbmEntity->mMsgArray->mHoldNum, 1u);
  ASSERT_EQ(dbmRegEvent(dbmEventType_SERVICE, frameHandler, nullptr), dbmRtn_SUCCESS);
  ASSERT_EQ(dbmRegEvent(dbmEventType_MAX_COUNT, frameHandler, nullptr), dbmRtn_SUCCESS);
  // Three types now fill the three rows exactly, so the next new type has to enlarge the array.
  EXPECT_EQ(g_DbmEntity->mMsgArray->mMaxEleNum, 3u);
  {
    qtest::LogCapture cap;
    // A number without a named type is accepted like the others; as the fourth row it takes the
    // maximum from 3 to 4, one row rather than a doubling.
    ASSERT_EQ(dbmRegEvent(static_cast<DbmEventType>(4), frameHandler, nullptr), dbmRtn_SUCCESS);
    EXPECT_TRUE(cap.has("oldMaxEleNum(3) -> mMaxEleNum(4)"));
  }
  EXPECT_EQ(g_DbmEntity->mMsgArray->mMaxEleNum, 4u);
  EXPECT_EQ(dbmRegEvent(dbmEventType_SERVICE, nullptr, nullptr), dbmRtn_BADARG);

  // Events carry the first registration's user pointer.
  ASSERT_TRUE(sendStatus(dbmStatus_DB_INIT, dbmStatus_DB_NORMAL, 0));
  ASSERT_TRUE(until([&] { return events.seen.size() == 1; }));
  EXPECT_EQ(events.users[0], first);
}

TEST_F(DbmClientTest, AbnormalClosesTheConnectionAndReconnectsToTheNamedHostEverySecond) {
  ASSERT_NO_FATAL_FAILURE(opened(uFalse));
  // The connection must stand before the event, otherwise the null name checked after it would
  // prove nothing. The fixture has created only H1's file.
  ASSERT_EQ(xdiAltibaseReconnect(uFalse), xdiRtn_SUCCESS);
  ASSERT_NE(gXdiConn.mGetDbConnName(), nullptr);

  // Index 1 selects H2, the second name given to setSettings(), whose file does not exist yet.
  ASSERT_TRUE(sendStatus(dbmStatus_DB_NORMAL, dbmStatus_DB_ABNORMAL, 1));
  ASSERT_TRUE(until([&] { return events.seen.size() == 1; }));
  EXPECT_EQ(gXdiConn.mGetDbConnName(), nullptr);  // closed at once
  EXPECT_EQ(gXdiConn.mConnScfg.mDbHostIdx, 1u);
  EXPECT_NE(g_DbmEntity->mTimerId, 0u);

  // H2 has no file: three attempts a second apart fail, the fourth finds it.
  int attempts = 0;
  int64_t last = qtest::nowMs();
  for (int i = 0; i < 3; i++) {
    // A fresh capture each round makes count() see that round's failures only; attempts adds them
    // up.
    qtest::LogCapture cap;
    ASSERT_TRUE(until([&] { return qtest::nowMs() - last >= 1000; }));
    run(100);
    attempts += static_cast<int>(cap.count("XDI_RECONNECT failed"));
    // The 100 ms spent in run() are taken back so that the rounds stay one second apart. With last
    // at 0, the round waits until 1000, runs until 1100 and sets last to 1000, so the next wait
    // ends at 2000.
    last = qtest::nowMs() - 100;
  }
  // Exactly three means that no round went without an attempt and none had two.
  EXPECT_EQ(attempts, 3);
  EXPECT_NE(g_DbmEntity->mTimerId, 0u);
  makeHost("H2");
  // The limit of 1500 ms leaves room for the next one-second attempt, which now finds the file.
  ASSERT_TRUE(until([&] { return gXdiConn.mGetDbConnName() != nullptr; }, 1500));
  // A successful attempt ends the timer, and a timer id of 0 stands for none running.
  EXPECT_EQ(g_DbmEntity->mTimerId, 0u);

  // Back to normal: host 0, reconnect through the timer only (no attempt before it).
  ASSERT_TRUE(sendStatus(dbmStatus_DB_ABNORMAL, dbmStatus_DB_NORMAL, 0));
  ASSERT_TRUE(until([&] { return events.seen.size() == 2; }));
  EXPECT_EQ(gXdiConn.mConnScfg.mDbHostIdx, 0u);
  EXPECT_NE(g_DbmEntity->mTimerId, 0u);  // the connection still stands: one attempt ends it
  ASSERT_TRUE(until([&] { return g_DbmEntity->mTimerId == 0; }, 1500));
}

TEST_F(DbmClientTest, MessagesHeldByThePeerArriveAtTheFlushInOrderAlsoPastOneWrite) {
  ASSERT_NO_FATAL_FAILURE(opened(uFalse));
  ASSERT_EQ(xdiAltibaseReconnect(uFalse), xdiRtn_SUCCESS);
  // Messages of 424 bytes: 100 fit one write (65,000 bytes), 200 do not.
  auto old = [](size_t i) { return i % 3 == 0 ? dbmStatus_DB_INIT : dbmStatus_DB_NORMAL; };
  // The count runs on across calls to send(), because old() is checked by overall position. The
  // first message of the second batch has index 100, and 100 % 3 is 1, so it carries DB_NORMAL; a
  // count restarted per batch would give DB_INIT.
  size_t sent = 0;
  auto send = [&](size_t k) {
    for (size_t i = 0; i < k; i++, sent++)
      if (!sendStatus(old(sent), sent % 3 == 0 ? dbmStatus_DB_NORMAL : dbmStatus_DB_REPGAP, 1,
                      dbmEventType_DB_STATUS_CHANGED, 400))
        return false;
    return true;
  };
  peer.hold();
  ASSERT_TRUE(send(100));
  run(200);
  EXPECT_TRUE(events.seen.empty());  // nothing left before the flush
  peer.flush();
  ASSERT_TRUE(until([&] { return events.seen.size() == 100; })) << events.seen.size();
  peer.hold();
  // 200 messages of 424 bytes make 84,800 bytes, past the 65,000 of one write, while the first
  // batch came to 42,400.
  ASSERT_TRUE(send(200));
  peer.flush();
  ASSERT_TRUE(until([&] { return events.seen.size() == 300; })) << events.seen.size();
  for (size_t i = 0; i < sent; i++) ASSERT_EQ(events.seen[i].u.mStatus.mOldStatus, old(i)) << i;
  // Not held any more: a message leaves at once.
  ASSERT_TRUE(sendStatus(dbmStatus_DB_INIT, dbmStatus_DB_NORMAL, 1));
  ASSERT_TRUE(until([&] { return events.seen.size() == 301; }));
}

TEST_F(DbmClientTest, OtherEventsAndBadBodiesDoNothing) {
  ASSERT_NO_FATAL_FAILURE(opened(uFalse));
  ASSERT_EQ(xdiAltibaseReconnect(uFalse), xdiRtn_SUCCESS);
  {
    qtest::LogCapture cap;
    ASSERT_TRUE(sendStatus(dbmStatus_DB_INIT, dbmStatus_DB_NORMAL, 1));
    ASSERT_TRUE(sendStatus(dbmStatus_DB_NORMAL, dbmStatus_DB_REPGAP, 1));
    ASSERT_TRUE(until([&] { return events.seen.size() == 2; }));
    EXPECT_EQ(cap.count(": do nothing"), 2u);
  }
  EXPECT_EQ(g_DbmEntity->mTimerId, 0u);
  // Both events named host 1, yet the index stays 0: a transition that calls for no reaction does
  // not change the host either.
  EXPECT_EQ(gXdiConn.mConnScfg.mDbHostIdx, 0u);
  EXPECT_NE(gXdiConn.mGetDbConnName(), nullptr);

  // A SERVICE event reaches no handler; a body shorter than an event is dropped.
  {
    qtest::LogCapture cap;
    // This transition would close the connection if it were handled, so the surviving connection
    // shows that it was not. opened() registered a handler for DB_STATUS_CHANGED only.
    ASSERT_TRUE(sendStatus(dbmStatus_DB_NORMAL, dbmStatus_DB_ABNORMAL, 1, dbmEventType_SERVICE));
    // Only the declared length is short; sendStatus() still copies a whole event into the body, so
    // the drop rests on mBodyLen.
    ASSERT_TRUE(sendStatus(dbmStatus_DB_NORMAL, dbmStatus_DB_ABNORMAL, 1,
                           dbmEventType_DB_STATUS_CHANGED, 20));
    // There is no arrival to wait for, so the loop runs for a fixed time before the absence is
    // checked.
    run(300);
    EXPECT_TRUE(cap.has("short DB_rsDbmOp: bodyLen(20) < 32, dropped"));
  }
  EXPECT_EQ(events.seen.size(), 2u);
  EXPECT_NE(gXdiConn.mGetDbConnName(), nullptr);
}

TEST_F(DbmClientTest, AHostIndexOtherThanZeroOrOneIsRefusedAndTheReconnectionStillRuns) {
  ASSERT_NO_FATAL_FAILURE(opened(uFalse));
  ASSERT_EQ(xdiAltibaseReconnect(uFalse), xdiRtn_SUCCESS);
  {
    qtest::LogCapture cap;
    // Only hosts 0 and 1 are configured. The refused index leaves host 0 in place, so the
    // reconnection goes to H1, whose file exists.
    ASSERT_TRUE(sendStatus(dbmStatus_DB_NORMAL, dbmStatus_DB_ABNORMAL, 7));
    ASSERT_TRUE(until([&] { return events.seen.size() == 1; }));
    EXPECT_TRUE(cap.has("XDI_CHG_DBHOST fail: dbHostIdx=7"));
  }
  EXPECT_EQ(gXdiConn.mConnScfg.mDbHostIdx, 0u);
  // Two reconnect steps in a row leave one timer; the current host comes back.
  DbmEvent ev;
  // Zeroing the event also sets its mDbHostIdx to 0, a valid host.
  memset(&ev, 0, sizeof(ev));
  ev.mType = dbmEventType_DB_STATUS_CHANGED;
  ev.u.mStatus.mOldStatus = dbmStatus_DB_ABNORMAL;
  ev.u.mStatus.mCurStatus = dbmStatus_DB_NORMAL;
  // The id is taken before the direct call, so that a changed id shows the timer was set anew
  // rather than kept.
  const uint32_t before = g_DbmEntity->mTimerId;
  EXPECT_EQ(dbmHndEvent(&ev), dbmRtn_SUCCESS);
  EXPECT_NE(g_DbmEntity->mTimerId, before);
  ASSERT_TRUE(until([&] { return gXdiConn.mGetDbConnName() != nullptr; }, 1500));
  EXPECT_EQ(g_DbmEntity->mTimerId, 0u);
  run(3000);
  EXPECT_EQ(g_DbmEntity->mTimerId, 0u);  // the replaced timer did not survive

  EXPECT_EQ(dbmHndEvent(nullptr), dbmRtn_BADARG);
  ev.mType = dbmEventType_SERVICE;
  EXPECT_EQ(dbmHndEvent(&ev), dbmRtn_ERROR);
  uint32_t zero = 0;
  // Cancelling an id of 0 counts as success, so a caller need not check first whether a timer
  // runs.
  EXPECT_EQ(dbmCancelTimer(&zero), uTrue);
}

TEST_F(DbmClientTest, TheRequestGoesToDbhaThroughARelay) {
  ASSERT_NO_FATAL_FAILURE(opened(uFalse));
  peer.makeReachable(ipcMakePhID(kHost, kDbha, 0), 7400);
  ASSERT_EQ(dbmReqEvent(dbmEventType_DB_STATUS_CHANGED), dbmRtn_SUCCESS);
  ASSERT_TRUE(until([&] { return peer.count(DB_rqDbmOp) == 1; }));
  for (const SimIpcPeer::Rx &r : peer.mRx) {
    if (r.id() != DB_rqDbmOp) continue;
    // The request body is one whole DbmEvent, the same 32 bytes that an incoming status needs at
    // least.
    EXPECT_EQ(r.head().mBodyLen, 32u);
    DbmEvent ev;
    memcpy(&ev, r.body(), sizeof(ev));
    EXPECT_EQ(ev.mType, dbmEventType_DB_STATUS_CHANGED);
    EXPECT_EQ(ev.mUserPtr, nullptr);
  }
  dbmClose();
  EXPECT_EQ(dbmReqEvent(dbmEventType_DB_STATUS_CHANGED), dbmRtn_BADARG);
}

TEST(DbmText, EventsStatusesAndResults) {
  DbmEvent ev;
  memset(&ev, 0, sizeof(ev));
  ev.mType = dbmEventType_DB_STATUS_CHANGED;
  ev.u.mStatus.mOldStatus = dbmStatus_DB_NORMAL;
  ev.u.mStatus.mCurStatus = dbmStatus_DB_ABNORMAL;
  EXPECT_STREQ(dbmEvent2Str(&ev),
               "type(DB_STATUS_CHANGED) DB STATUS CHANGED: mOldStatus(DB_NORMAL) -> "
               "mCurStatus(DB_ABNORMAL)");
  // The type decides which member of u is printed, so the same event now needs mConn filled in.
  ev.mType = dbmEventType_SERVICE;
  ev.u.mConn.mState = dbmConnState_CONNECTED;
  EXPECT_STREQ(dbmEvent2Str(&ev), "type(SERVICE) AVAILABLE [CONNECTED]");
  ev.u.mConn.mState = dbmConnState_CLOSED;
  EXPECT_STREQ(dbmEvent2Str(&ev), "type(SERVICE) UNAVAILABLE [DISCONNECTED]");
  EXPECT_STREQ(dbmEventType2Str(static_cast<DbmEventType>(9)), "unknown[9]");
  char b[32];
  EXPECT_STREQ(dbmStatus2Str(dbmStatus_DB_OVERLOAD, b), "DB_OVERLOAD");
  // A null buffer is accepted even for a number without a name, whose text has to be composed.
  EXPECT_STREQ(dbmStatus2Str(static_cast<DbmStatus>(3), nullptr), "unknown[3]");
  EXPECT_STREQ(dbmConnState2Str(dbmConnState_DISCONNECTED, b), "CONN_DISCONNECTED");
  EXPECT_STREQ(dbmRtn2Str(dbmRtn_SENDFAIL, b), "SEND FAILURE");
  EXPECT_STREQ(dbmRtn2Str(static_cast<DbmRtn>(-3), b), "unknow[-3]");
}

}  // namespace
}  // namespace dbmtest

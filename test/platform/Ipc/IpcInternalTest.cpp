// Internal control messages against the IPC peer stand-in: the log command and its answer,
// channel-registration answers from the wrong peer or for the wrong channel, the remote-relay
// senders, and route traces through the stand-in relay between two entities of the process.
#include <gtest/gtest.h>

#include <cstring>

#include "IpcEntityEnv.h"
#include "base/Util/ULog.h"
#include "platform/Ipc/IpcInternal.h"
#include "platform/Ipc/IpcUtil.h"
#include "support/LogCapture.h"

namespace ipcentitytest {
namespace {

using namespace ipcmsgid;

// A message of id with body bytes, in host order.
std::vector<char> message(IpcMsgID id, uint32_t src, uint32_t dest, const void *body,
                          uint32_t len) {
  // The buffer is zeroed, so head fields not set here go out as 0. Sequence number and user
  // parameter are fixed marks, which lets a test see whether an answer echoes them.
  std::vector<char> b(IPC_MSG_HEAD_LEN + len, 0);
  IpcMsgHead *h = reinterpret_cast<IpcMsgHead *>(b.data());
  h->mMsgID = id;
  h->mSrcID.value = src;
  h->mDestID.value = dest;
  h->mSeqNum = 0x5151;
  h->mUserParm = 0xCAFE;
  h->mBodyLen = len;
  // With no body nothing is copied, so a null or empty body pointer is acceptable when len is 0.
  if (len > 0) memcpy(b.data() + IPC_MSG_HEAD_LEN, body, len);
  return b;
}
// This is a view, not a copy: it is valid only while the vector lives. A temporary passed inside a
// sendAs() call lasts until that call returns. The buffer is as long as head plus body, usually
// shorter than a full IpcMsg, so nothing past mBodyLen may be read.
const IpcMsg *asMsg(const std::vector<char> &b) {
  return reinterpret_cast<const IpcMsg *>(b.data());
}

TEST_F(IpcEntityEnv, ALogCommandIsAppliedAndAnswered) {
  ASSERT_NO_FATAL_FAILURE(ready());
  // DEB3 is on at the start, so its removal by the command can be seen.
  g_logLev = ulog::DEB3 | ulog::MIN;
  // sizeof counts the closing NUL, so this command carries its own end. The bare one further down
  // does not.
  const char cmd[] = "-DEB3 +INFO";
  IpcPhysicalID from = peer.rdmID(1);
  ASSERT_TRUE(peer.sendAs(
      from, asMsg(message(_IPC_MSG_ID_REQ_SET_LOG_, 0x0F010199u, me().value, cmd, sizeof(cmd)))));
  ASSERT_TRUE(until([&] { return !rxOf(from, _IPC_MSG_ID_RES_SET_LOG_).empty(); }));
  // Masked to the two bits, the level equals INFO only if DEB3 went off and INFO came on; either
  // change alone fails.
  EXPECT_EQ(g_logLev & (ulog::DEB3 | ulog::INFO), ulog::INFO);
  const SimIpcPeer::Rx &res = *rxOf(from, _IPC_MSG_ID_RES_SET_LOG_)[0];
  EXPECT_EQ(res.head().mBodyLen, 4u);
  EXPECT_EQ(res.head().mSeqNum, 0x5151u);
  EXPECT_EQ(res.head().mUserParm, 0xCAFEu);
  // The request's source as received: with the channel it came in on.
  EXPECT_EQ(res.head().mDestID.value, 0x01010199u);
  // The mask clears the channel in the top byte, because the answer may carry the channel it was
  // sent on where me() has its own value.
  EXPECT_EQ(res.head().mSrcID.value & 0xF0FFFFFFu, me().value & 0xF0FFFFFFu);
  uint32_t result;
  memcpy(&result, res.body(), 4);
  EXPECT_EQ(result, 1u);
  EXPECT_TRUE(seen.unknown.empty());

  // A command past the limit without its end is refused and answered 0; nothing changes.
  uint32_t before = g_logLev;
  // 600 bytes of spaces with the command at offsets 590 to 594, and no NUL within the length sent.
  // INFO is on at this point, so applying the command would clear it; the unchanged level proves
  // the refusal.
  std::string longCmd(600, ' ');
  longCmd.replace(590, 5, "-INFO");
  ASSERT_TRUE(peer.sendAs(from, asMsg(message(_IPC_MSG_ID_REQ_SET_LOG_, 0x0F010199u, me().value,
                                              longCmd.data(), 600))));
  ASSERT_TRUE(until([&] { return rxOf(from, _IPC_MSG_ID_RES_SET_LOG_).size() == 2; }));
  memcpy(&result, rxOf(from, _IPC_MSG_ID_RES_SET_LOG_)[1]->body(), 4);
  EXPECT_EQ(result, 0u);
  EXPECT_EQ(g_logLev, before);

  // A command without a NUL inside a short body still ends at the body's end.
  const char bare[] = {'-', 'I', 'N', 'F', 'O'};
  ASSERT_TRUE(peer.sendAs(
      from, asMsg(message(_IPC_MSG_ID_REQ_SET_LOG_, 0x0F010199u, me().value, bare, sizeof(bare)))));
  ASSERT_TRUE(until([&] { return rxOf(from, _IPC_MSG_ID_RES_SET_LOG_).size() == 3; }));
  EXPECT_EQ(g_logLev & ulog::INFO, 0u);

  // An empty command goes on to the handler table and the unknown-message monitor.
  ASSERT_TRUE(
      peer.sendAs(from, asMsg(message(_IPC_MSG_ID_REQ_SET_LOG_, 0x0F010199u, me().value, "", 0))));
  ASSERT_TRUE(until([&] { return seen.unknown.size() == 1; }));
  EXPECT_EQ(headOf(seen.unknown[0]).mMsgID, _IPC_MSG_ID_REQ_SET_LOG_);
  // Still three answers: the empty command is not answered as a log command.
  EXPECT_EQ(rxOf(from, _IPC_MSG_ID_RES_SET_LOG_).size(), 3u);
}

TEST_F(IpcEntityEnv, ChannelRegistrationAnswersOnlyFromTheManagerForTheSameChannel) {
  // The peer stays silent, so every registration keeps its timer and the test can supply the
  // answers itself.
  peer.mAnswerRdmChn = false;
  ASSERT_TRUE(peer.start(world));
  ASSERT_EQ(init(), ipcRtn_SUCCESS);
  // Gives the timer id of the registration still open for a channel, or 0 if there is none, which
  // makes the result usable as a condition.
  auto pending = [&](uint16_t ch) -> uint32_t {
    for (const IpcEntity::RdmChnTmr &t : entity->mRdmChnTmrIDs)
      if (t.mChannel == ch) return t.mTmrID;
    return 0;
  };
  // Looks a timer up by id instead of by channel, so a newer timer for the same channel is not
  // mistaken for the one under test.
  auto holds = [&](uint32_t id) {
    for (const IpcEntity::RdmChnTmr &t : entity->mRdmChnTmrIDs)
      if (t.mTmrID == id) return true;
    return false;
  };
  ASSERT_TRUE(until([&] { return pending(0) && pending(1) && pending(2) && relaysUp() == 0; }));
  run(200);
  // Read only after the settling time, so that it is the timer now in force; the answers below
  // must name exactly this id.
  uint32_t t1 = pending(1);
  ASSERT_NE(t1, 0u);
  // The second field is the channel and the third the timer id. The rejected variant below changes
  // only the channel, 2 instead of 1, so nothing else can be the cause.
  IpcInternalResRdmChnType res = {1, 1, t1};
  auto answer = message(_IPC_MSG_ID_RES_RDM_CHN_, peer.smID().value, me().value, &res, 8);
  {
    // The capture is confined to this block, so the capture for the repeated answer starts empty
    // and cannot match these messages.
    qtest::LogCapture log;
    // From a relay: not the manager.
    ASSERT_TRUE(peer.sendAs(peer.rdmID(0), asMsg(answer)));
    run(100);
    // From the manager, naming another channel than the timer's.
    IpcInternalResRdmChnType other = {1, 2, t1};
    ASSERT_TRUE(peer.sendAs(peer.smID(), asMsg(message(_IPC_MSG_ID_RES_RDM_CHN_, peer.smID().value,
                                                       me().value, &other, 8))));
    run(100);
    EXPECT_TRUE(log.has("<ipcInternalHandleIpcInternalResRdmChn> not from the manager, dropped"));
    EXPECT_TRUE(log.has("<ipcInternalHandleIpcInternalResRdmChn> skPTmCancel("));
  }
  // A rejected answer must not use up the timer, or the registration would neither be confirmed
  // nor sent again. Channel 2, named wrongly, must not be marked either.
  EXPECT_TRUE(holds(t1));
  EXPECT_EQ(entity->mRegRdmInfoOK[1], uFalse);
  EXPECT_EQ(entity->mRegRdmInfoOK[2], uFalse);

  ASSERT_TRUE(peer.sendAs(peer.smID(), asMsg(answer)));
  ASSERT_TRUE(until([&] { return entity->mRegRdmInfoOK[1] == uTrue; }));
  EXPECT_FALSE(holds(t1));
  // The same answer again: its timer is gone.
  uint16_t ok = entity->mRdmConnOkNum;
  qtest::LogCapture log;
  ASSERT_TRUE(peer.sendAs(peer.smID(), asMsg(answer)));
  run(100);
  EXPECT_TRUE(log.has("skPTmCancel("));
  EXPECT_EQ(entity->mRdmConnOkNum, ok);
}

TEST_F(IpcEntityEnv, HostStateWithoutAMonitorIsSwallowed) {
  ASSERT_NO_FATAL_FAILURE(ready());
  // Only the monitor is removed. The notification is still recognised as an internal message, so
  // it must not fall through to the unknown-message monitor.
  ipcSetHostStateMon(nullptr, entity);
  qtest::LogCapture log;
  ASSERT_TRUE(peer.sendHostState(2, IpcHostState_UNAVAIL));
  run(200);
  EXPECT_TRUE(log.has("<ipcInternalNtfHostStateChange> host(2) st(UNAV) but cbFn is NULL"));
  EXPECT_TRUE(seen.unknown.empty());
  EXPECT_TRUE(seen.hostStates.empty());
}

TEST_F(IpcEntityEnv, RemoteRelaySenders) {
  ASSERT_NO_FATAL_FAILURE(ready());
  IpcConn *sm = entity->mSmConn;
  ASSERT_EQ(ipcInternalSendIpcInternalCtlSetRemRdm(entity, sm, kHost, 2), uTrue);
  // This notification about host 2 is accepted, whereas the set command below fails for the same
  // host because it looks the host up in the segment.
  ASSERT_EQ(ipcIpcInternalNtfRemRdmState(entity, sm, ipcMakePhID(2, kIcrd, 1), IpcConnState_ABORT),
            uTrue);
  {
    qtest::LogCapture log;
    // A host the segment does not know.
    EXPECT_EQ(ipcInternalSendIpcInternalCtlSetRemRdm(entity, sm, 2, 2), uFalse);
    EXPECT_TRUE(
        log.has("<ipcInternalSendIpcInternalCtlSetRemRdm> mShmHostInfoArray->mFind(2) Fail."));
  }
  // The notification was sent after the set command on the same connection, so once it has arrived
  // the command must be there too.
  ASSERT_TRUE(until([&] { return !rxOf(peer.smID(), _IPC_MSG_ID_NTF_REM_RDM_STATE).empty(); }));
  auto set = rxOf(peer.smID(), _IPC_MSG_ID_CTL_SET_REM_RDM_);
  ASSERT_EQ(set.size(), 1u);
  IpcPhysicalID smAny = peer.smID();
  smAny.u.mRdmID = IPC_RDM_NOT_SPEC;
  EXPECT_EQ(set[0]->head().mDestID.value, smAny.value);
  EXPECT_EQ(set[0]->head().mSrcID.value, me().value);
  EXPECT_EQ(set[0]->head().mSeqNum, 0u);
  ASSERT_EQ(set[0]->head().mBodyLen, 2u);
  EXPECT_EQ(set[0]->body()[0], static_cast<char>(kHost));
  EXPECT_EQ(set[0]->body()[1], 2);
  const SimIpcPeer::Rx &st = *rxOf(peer.smID(), _IPC_MSG_ID_NTF_REM_RDM_STATE)[0];
  ASSERT_EQ(st.head().mBodyLen, 8u);
  IpcInternalNtfRemRdmStateType body;
  memcpy(static_cast<void *>(&body), st.body(), sizeof(body));
  EXPECT_EQ(body.mHostID, 2);
  // The channel id is the instance number of the relay address passed in: ipcMakePhID(2, kIcrd, 1)
  // gives host 2, channel 1.
  EXPECT_EQ(body.mChID, 1);
  EXPECT_EQ(body.mConnSt, IpcConnState_ABORT);
}

// ---- route trace: requester A (QALM instance 1) and the fixture's entity B (instance 2)

struct TraceSeen {
  // Whole messages, head first: traces holds those that matched A's table row, others those that
  // reached A's unknown-message monitor.
  std::vector<std::vector<char>> traces, others;
};
// Connects the plain callback functions with the running test's TraceSeen. It is set before A
// exists and cleared only after A is terminated, because the callbacks use it without checking for
// null.
TraceSeen *gTrace = nullptr;
void onTrace(IpcEntity *, IpcConn *, IpcMsg *m, void *) { gTrace->traces.push_back(bytesOf(m)); }
void onOther(IpcEntity *, IpcConn *, IpcMsg *m, void *) { gTrace->others.push_back(bytesOf(m)); }

// Puts two entities on the same relays. A has a table row for trace requests and so collects the
// returning trace; B is the fixture's entity, and traces that end there show up in seen.unknown.
class RouteTrace : public IpcEntityEnv {
 protected:
  void SetUp() override {
    IpcEntityEnv::SetUp();
    // A fatal failure inside the base SetUp only leaves that function, so it has to be checked
    // here before going on.
    if (HasFatalFailure()) return;
    gTrace = &traced;
    peer.mRelay = true;
    ASSERT_TRUE(peer.start(world));
    ASSERT_EQ(ipcInit(world, "QALM", 1, traceTable, nullptr, IpcEntityChoice_App, &a),
              ipcRtn_SUCCESS);
    ipcSetInitCompleteMon(onComplete, a);
    ipcSetUnknownMsgMon(onOther, a);
    ASSERT_EQ(init(), ipcRtn_SUCCESS);
    // Both entities report to the same counter, so 2 means that each has finished its start-up.
    ASSERT_TRUE(until([&] { return seen.complete == 2 && relaysUp() == 3; }));
    run(200);
    // Routing sends only to blocks the segment says are alive. Both ends are entered, since the
    // trace travels to B and back to A.
    ASSERT_TRUE(peer.makeReachable(aID(), 30001));
    ASSERT_TRUE(peer.makeReachable(me(), kQalmPort));
  }
  void TearDown() override {
    // A is terminated before the base class tears down what both entities share. It may be null
    // here, either because SetUp stopped early or because the test ended A itself.
    if (a != nullptr) ipcTerm(a);
    a = nullptr;
    gTrace = nullptr;
    IpcEntityEnv::TearDown();
  }
  IpcPhysicalID aID() const { return ipcMakePhID(kHost, kQalm, 1); }

  // A trace request from A over dests, sent by A.
  void start(std::vector<uint32_t> dests, uint8_t progress) {
    // Builds the request in a zeroed buffer, so the lists start empty and addDest() fills them
    // from index 0. The head is addressed to the first destination, or to A itself when there is
    // none. A failed assertion only leaves this helper; the calling test runs on.
    TraceMsgBuf t;
    memset(static_cast<void *>(&t), 0, sizeof(t));
    t.h.mMsgID = _IPC_MSG_ID_REQ_TRACE_RTE_;
    t.h.mSrcID.value = aID().value;
    t.h.mDestID.value = dests.empty() ? aID().value : dests[0];
    t.h.mSeqNum = 0x77;
    t.h.mBodyLen = sizeof(IpcInternalReqTraceRteType);
    t.b.mSrcID.value = aID().value;
    t.b.mNeedProgressReport = progress;
    t.b.mUserData = 0xBEEF;
    for (uint32_t d : dests) ASSERT_EQ(t.b.addDest(d), uTrue);
    int32_t rdm = -1;
    ASSERT_EQ(ipcSend(reinterpret_cast<IpcMsg *>(&t), &rdm, nullptr, a), ipcRtn_SUCCESS);
  }
  // Copies the body out of the raw bytes, so the result does not depend on their alignment. The
  // message must hold a complete trace body.
  static IpcInternalReqTraceRteType body(const std::vector<char> &m) {
    IpcInternalReqTraceRteType b;
    memcpy(static_cast<void *>(&b), m.data() + IPC_MSG_HEAD_LEN, sizeof(b));
    return b;
  }
  // Drops the top byte, which holds the channel, because hops stamp different channels into the
  // same address: 0x0F010702 and 0x02010702 both give 0x010702.
  static uint32_t who(const IpcInternalReqTraceHistoryType &h) {
    return h.mBlockID.value & 0x00FFFFFF;
  }

  // Head and body back to back, as a message is laid out, so that start() can pass it as an
  // IpcMsg.
  struct TraceMsgBuf {
    IpcMsgHead h;
    IpcInternalReqTraceRteType b;
  };
  // The row with the null name ends the table.
  IpcMsgHandler traceTable[2] = {{"TRACE_rqRoute", _IPC_MSG_ID_REQ_TRACE_RTE_, onTrace, nullptr},
                                 {nullptr, 0, nullptr, nullptr}};
  IpcEntity *a = nullptr;
  TraceSeen traced;
};

TEST_F(RouteTrace, ATraceVisitsItsDestinationAndComesBackWithEveryHop) {
  start({me().value}, 1);
  ASSERT_TRUE(until([&] { return !traced.traces.empty(); }));
  const std::vector<char> &got = traced.traces[0];
  EXPECT_EQ(headOf(got).mSeqNum, 0x77u);
  IpcInternalReqTraceRteType b = body(got);
  // The index has moved past the only destination, 0, so none is left to visit.
  EXPECT_EQ(b.mCurDest, 1);
  EXPECT_EQ(b.mFinalSendResultCode, 0);
  EXPECT_EQ(b.mUserData, 0xBEEFu);
  ASSERT_EQ(b.mNextHistory, 4);
  // Relay, destination B, relay, requester A.
  EXPECT_EQ(who(b.mHistory[0]) >> 8, 0x0103u);
  EXPECT_EQ(b.mHistory[0].mDest.value & 0x00FFFFFF, me().value & 0x00FFFFFF);
  EXPECT_EQ(who(b.mHistory[1]), me().value & 0x00FFFFFF);
  EXPECT_EQ(b.mHistory[1].mDest.value & 0x00FFFFFF, me().value & 0x00FFFFFF);
  // Shifting out the instance leaves host and block, so whichever relay the trace came back
  // through is accepted.
  EXPECT_EQ(who(b.mHistory[2]) >> 8, 0x0103u);
  EXPECT_EQ(who(b.mHistory[3]), aID().value & 0x00FFFFFF);
  EXPECT_EQ(b.mHistory[3].mDest.value & 0x00FFFFFF, aID().value & 0x00FFFFFF);
  // The five seconds of slack only make sure that B stamped a current time and not zero.
  EXPECT_NEAR(static_cast<double>(b.mHistory[1].mTimeStamp.tv_sec), qtest::nowMs() / 1000.0, 5.0);
  // B's progress report reached A: B's record and the channel it sent on.
  ASSERT_TRUE(until([&] { return !traced.others.empty(); }));
  const std::vector<char> &p = traced.others[0];
  ASSERT_EQ(headOf(p).mMsgID, _IPC_MSG_ID_NTF_TRACE_RTE_);
  ASSERT_EQ(headOf(p).mBodyLen, 40u);
  IpcInternalReqTraceRteResultType r;
  memcpy(static_cast<void *>(&r), p.data() + IPC_MSG_HEAD_LEN, sizeof(r));
  EXPECT_EQ(who(r.mRecord), me().value & 0x00FFFFFF);
  // Here the result code is the channel used, so with three relays it lies between 0 and 2; a
  // failed send gives -1 instead, as a later test shows.
  EXPECT_GE(r.mSendResultCode, 0);
  EXPECT_LT(r.mSendResultCode, 3);
  EXPECT_EQ(headOf(p).mSeqNum, 0x77u);
}

TEST_F(RouteTrace, WithoutProgressReportsOnlyTheTraceComesBack) {
  start({me().value}, 0);
  ASSERT_TRUE(until([&] { return !traced.traces.empty(); }));
  // A missing report cannot be waited for, so the loop runs on after the trace is back to give a
  // late one time to appear.
  run(300);
  EXPECT_TRUE(traced.others.empty());
}

TEST_F(RouteTrace, AHopThatCannotSendOnReturnsAFailureReport) {
  // B cannot reach the second destination: nothing says it is alive.
  start({me().value, ipcMakePhID(kHost, kVeve, 3).value}, 0);
  ASSERT_TRUE(until([&] { return !traced.traces.empty(); }));
  IpcInternalReqTraceRteType b = body(traced.traces[0]);
  EXPECT_EQ(b.mFinalSendResultCode, -1);
  // The index of the destination that could not be reached: 0 was B itself, 1 is the block nobody
  // marked alive.
  EXPECT_EQ(b.mFinalDest, 1);
  EXPECT_EQ(b.mFinalHistory, 1);  // B's record, after the relay's
  EXPECT_EQ(who(b.mHistory[b.mFinalHistory]), me().value & 0x00FFFFFF);
  // The failed trace still collects records on its way home, so the last one is A's, while
  // mFinalHistory keeps pointing at the hop that failed.
  EXPECT_EQ(who(b.mHistory[b.mNextHistory - 1]), aID().value & 0x00FFFFFF);
}

TEST_F(RouteTrace, ATraceWithNoDestinationEndsAtOnceAndABadOneIsDropped) {
  // Only B on the relays.
  ipcTerm(a);
  // Cleared so that TearDown does not terminate A a second time.
  a = nullptr;
  run(200);
  // All zero means no destinations and no history. B has no table row for traces, so a trace that
  // ends there is seen by the unknown-message monitor, with B's own record as the only one.
  IpcInternalReqTraceRteType t;
  memset(static_cast<void *>(&t), 0, sizeof(t));
  t.mSrcID.value = 0x0F010801;
  auto m = message(_IPC_MSG_ID_REQ_TRACE_RTE_, 0x0F010801u, me().value, &t, sizeof(t));
  ASSERT_TRUE(peer.sendAs(peer.rdmID(0), asMsg(m)));
  ASSERT_TRUE(until([&] { return seen.unknown.size() == 1; }));
  IpcInternalReqTraceRteType got;
  memcpy(static_cast<void *>(&got), seen.unknown[0].data() + IPC_MSG_HEAD_LEN, sizeof(got));
  EXPECT_EQ(got.mNextHistory, 1);
  EXPECT_EQ(who(got.mHistory[0]), me().value & 0x00FFFFFF);

  qtest::LogCapture log;
  ASSERT_TRUE(peer.sendAs(
      peer.rdmID(0), asMsg(message(_IPC_MSG_ID_REQ_TRACE_RTE_, 0x0F010801u, me().value, &t, 100))));
  // The first bad message is cut to 100 bytes, less than a whole trace body. This one has its full
  // length but claims more destinations than are accepted, so both checks are exercised.
  t.mMaxDest = 17;
  ASSERT_TRUE(peer.sendAs(peer.rdmID(0), asMsg(message(_IPC_MSG_ID_REQ_TRACE_RTE_, 0x0F010801u,
                                                       me().value, &t, sizeof(t)))));
  run(300);
  EXPECT_EQ(log.count("<ipcInternalHandleTraceRoute> invalid trace body"), 2u);
  // The count stays at 1: an invalid trace is dropped outright and does not fall through to the
  // monitor.
  EXPECT_EQ(seen.unknown.size(), 1u);
}

TEST(IpcTraceRecord, ListsAreBoundedAndPrinted) {
  IpcInternalReqTraceRteType t;
  memset(static_cast<void *>(&t), 0, sizeof(t));
  // Every slot up to the limit is accepted and the next entry is refused, which the callers rely
  // on instead of checking the bounds themselves.
  for (uint32_t k = 0; k < IPC_TRACE_MAX_DEST; k++) EXPECT_EQ(t.addDest(k), uTrue);
  EXPECT_EQ(t.addDest(99), uFalse);
  IpcInternalReqTraceHistoryType h;
  memset(static_cast<void *>(&h), 0, sizeof(h));
  h.mBlockID.value = 0x0F010702;
  h.mTimeStamp.tv_sec = 12;
  h.mTimeStamp.tv_usec = 34;
  h.mDest.value = 0x0F010801;
  for (uint32_t k = 0; k < IPC_TRACE_MAX_HISTORY; k++) EXPECT_EQ(t.addHistory(h), uTrue);
  EXPECT_EQ(t.addHistory(h), uFalse);
  LogStream s(4096);
  s << h;
  EXPECT_STREQ(s.cstr(), "blkID=0xf010702 time=12.34 destID=0xf010801");
  LogStream r(200000);
  // The counters, not the array sizes, decide what is printed. Cut to one record and two
  // destinations, the output lists 0x0 and 0x1, the first two values added above.
  t.mNextHistory = 1;
  t.mMaxDest = 2;
  r << t;
  EXPECT_NE(std::string(r.cstr()).find("===== destination list =====\ndest[0]: blkID=0x0\ndest[1]: "
                                       "blkID=0x1\n===== trace history list =====\nhist[0]: "),
            std::string::npos);
}

}  // namespace
}  // namespace ipcentitytest

// The entity against the IPC peer stand-in: start-up with authentication towards the manager
// and every relay, the relay-channel registration and init-complete, sending through a relay,
// dispatch of received messages, loop-back, direct connections, reconnection and refusals.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>

#include "IpcEntityEnv.h"
#include "base/Bk/BkNet.h"
#include "platform/Ipc/IpcInternal.h"
#include "platform/Ipc/IpcUtil.h"
#include "support/LogCapture.h"

namespace ipcentitytest {
namespace {

using namespace ipcmsgid;

TEST_F(IpcEntityEnv, StartUpAuthenticatesWithTheManagerAndEveryRelayThenCompletes) {
  ASSERT_TRUE(peer.start(world));
  ASSERT_EQ(init(), ipcRtn_SUCCESS);
  EXPECT_EQ(g_IpcEntity, entity);
  ASSERT_NE(g_IpcMsg, nullptr);
  EXPECT_EQ(entity->mMyPhID.value, 0x0F010702u);
  EXPECT_EQ(entity->mMyPort, kQalmPort);
  EXPECT_EQ(entity->mRdmConnMaxNum, 3);
  EXPECT_EQ(entity->mBlkIdIPCSM, kIcsm);
  EXPECT_EQ(entity->mBlkIdIPCRDM, kIcrd);
  EXPECT_EQ(entity->mMyBState, IpcBlkState_INIT);
  // init() only sets the start-up going. The completion callback cannot have fired yet, because
  // the loop has not turned since.
  EXPECT_EQ(seen.complete, 0);

  ASSERT_TRUE(until([&] { return seen.complete == 1; }));
  EXPECT_EQ(peer.authenticated(peer.smID()), 1u);
  for (uint32_t c = 0; c < 3; c++) EXPECT_EQ(peer.authenticated(peer.rdmID(c)), 1u) << c;
  EXPECT_EQ(entity->mMyBState, IpcBlkState_ACTIVE);
  EXPECT_EQ(entity->mIsComplete, uTrue);
  ASSERT_NE(entity->mSmConn, nullptr);
  EXPECT_EQ(entity->mSmConn->mState(), IpcConnState_CONNECTED);

  // The request on the manager's connection, field by field as it travelled.
  auto sm = rxAt(peer.smID());
  ASSERT_FALSE(sm.empty());
  const SimIpcPeer::Rx &auth = *sm[0];
  // 40 bytes are the 24-byte head plus the 16-byte body checked below.
  ASSERT_EQ(auth.mBytes.size(), 40u);
  EXPECT_EQ(auth.id(), _IPC_MSG_ID_REQ_AUTH_);
  EXPECT_EQ(auth.head().mSrcID.value, 0x0F010702u);
  EXPECT_EQ(auth.head().mDestID.value, 0x0F010200u);
  EXPECT_EQ(auth.head().mBodyLen, 16u);
  IpcInternalReqAuthType req;
  memcpy(static_cast<void *>(&req), auth.body(), sizeof(req));
  // The access id is derived from both addresses, with the sender's multiplied and the receiver's
  // added, so swapping the two would give another number.
  EXPECT_EQ(req.mAccessID, 0x0F010702u * IPC_ACCESS_MULT_DEFAULT + 0x0F010200u);
  EXPECT_EQ(req.mPhID.value, 0u);
  EXPECT_EQ(req.mPort, kQalmPort);
  EXPECT_EQ(req.mOutBuffSize, IPC_DEFAULT_QLEN);

  // After the manager's authentication: one registration per relay channel, then the
  // host-state subscription.
  std::vector<IpcMsgID> ids;
  for (const SimIpcPeer::Rx *r : sm) ids.push_back(r->id());
  // Index 0 is the authentication request, so five ids are the least that lets indexes 1 to 4 be
  // read.
  ASSERT_GE(ids.size(), 5u);
  EXPECT_EQ(ids[1], _IPC_MSG_ID_REQ_RDM_CHN_);
  EXPECT_EQ(ids[2], _IPC_MSG_ID_REQ_RDM_CHN_);
  EXPECT_EQ(ids[3], _IPC_MSG_ID_REQ_RDM_CHN_);
  EXPECT_EQ(ids[4], _IPC_MSG_ID_CTL_HOST_STATE_NTFY_);
  EXPECT_EQ(peer.mHostStateRegs, 1u);
  for (uint32_t c = 0; c < 3; c++) EXPECT_EQ(entity->mRegRdmInfoOK[c], uTrue);

  // Every request was answered: nothing is sent again.
  ASSERT_TRUE(until([&] { return relaysUp() == 3; }));
  // The settling time lets answers still under way arrive before the baseline is counted. The 6000
  // ms that follow are longer than the five-second resend period, so a leftover timer would raise
  // the count.
  run(200);
  size_t before = peer.count(_IPC_MSG_ID_REQ_RDM_CHN_);
  run(6000);
  EXPECT_EQ(peer.count(_IPC_MSG_ID_REQ_RDM_CHN_), before);
  EXPECT_EQ(seen.complete, 1);
}

TEST_F(IpcEntityEnv, WithThePeersDownStartUpSucceedsAndWaits) {
  ASSERT_EQ(init(), ipcRtn_SUCCESS);
  // Two seconds pass with nobody listening. The manager's connection must stay in its initial
  // state rather than fail for good, so that the peer's late start is still picked up.
  run(2000);
  EXPECT_EQ(seen.complete, 0);
  EXPECT_EQ(entity->mSmConn->mState(), IpcConnState_INIT);
  ASSERT_TRUE(peer.start(world));
  // The limit is generous because the entity connects only when its own retry comes round, not at
  // the moment the peer starts.
  EXPECT_TRUE(until([&] { return seen.complete == 1; }, 20000));
}

TEST_F(IpcEntityEnv, UnansweredRegistrationIsSentAgainEveryFiveSeconds) {
  peer.mAnswerRdmChn = false;
  ASSERT_TRUE(peer.start(world));
  ASSERT_EQ(init(), ipcRtn_SUCCESS);
  // The host-state subscription goes out after the registrations, so once it has arrived the first
  // round has been sent and can be counted.
  ASSERT_TRUE(until([&] { return peer.mHostStateRegs == 1; }));
  size_t first = peer.count(_IPC_MSG_ID_REQ_RDM_CHN_);
  // 5100 ms is just past one resend period. Each of the three channels must add at least one
  // request; the check is a lower bound because a channel's change of state also causes a
  // registration.
  run(5100);
  size_t second = peer.count(_IPC_MSG_ID_REQ_RDM_CHN_);
  EXPECT_GE(second, first + 3);
  EXPECT_EQ(seen.complete, 0);
  // The retransmission carries its own timer id, which the answer names.
  peer.mAnswerRdmChn = true;
  EXPECT_TRUE(until([&] { return seen.complete == 1; }, 6000));
}

TEST_F(IpcEntityEnv, MessageSentThroughARelayCarriesItsChannel) {
  ASSERT_NO_FATAL_FAILURE(ready());
  // Routing sends only where the segment says the block is alive.
  ASSERT_TRUE(peer.makeReachable(ipcMakePhID(kHost, kVeve, 0), 7300));
  // ipcSend2Phy takes the id, length and destination as arguments, while the body and user
  // parameter come from what the caller left in the shared message buffer.
  IpcMsg *m = g_IpcMsg;
  memcpy(m->mBody, "hello", 5);
  m->mHead.mUserParm = 0xABCD1234;
  IpcPhysicalID dest = ipcMakePhID(kHost, kVeve, 0);
  dest.u.mRdmID = 2;
  int32_t rdm = -1;
  ASSERT_EQ(ipcSend2Phy(kOther, 5, dest, &rdm, nullptr, 0, nullptr), ipcRtn_SUCCESS);
  EXPECT_EQ(rdm, 2);
  // The second send passes its own sequence number. 77 travels unchanged, and the shared counter
  // stands at 1 after both sends, so it did not advance for each of them.
  ASSERT_EQ(ipcSend2Phy(kOther, 5, dest, &rdm, nullptr, 77, nullptr), ipcRtn_SUCCESS);
  ASSERT_TRUE(until([&] { return rxOf(peer.rdmID(2), kOther).size() >= 2; }));
  auto got = rxOf(peer.rdmID(2), kOther);
  const IpcMsgHead &h = got[0]->head();
  EXPECT_EQ(h.mMsgID, kOther);
  EXPECT_EQ(h.mSrcID.value, 0x02010702u);  // own address, channel 2 stamped in
  EXPECT_EQ(h.mDestID.value, dest.value);
  EXPECT_EQ(h.mUserParm, 0xABCD1234u);
  EXPECT_EQ(h.mSeqNum, 0u);
  EXPECT_EQ(got[1]->head().mSeqNum, 77u);
  EXPECT_EQ(std::string(got[0]->body(), 5), "hello");
  EXPECT_EQ(g_IpcSeqNum, 1u);
  // The caller's message is back in host order.
  EXPECT_EQ(m->mHead.mMsgID, kOther);
  EXPECT_EQ(m->mHead.mBodyLen, 5u);

  // Without a channel the relays take turns.
  dest.u.mRdmID = IPC_RDM_NOT_SPEC;
  std::vector<int32_t> chans;
  for (int k = 0; k < 3; k++) {
    ASSERT_EQ(ipcSend2Phy(kOther, 0, dest, &rdm, nullptr, 0, nullptr), ipcRtn_SUCCESS);
    chans.push_back(rdm);
  }
  // Where the rotation starts is not part of the rule, so the channels are sorted first. Three
  // sends in a row must use 0, 1 and 2 once each.
  std::sort(chans.begin(), chans.end());
  EXPECT_EQ(chans, (std::vector<int32_t>{0, 1, 2}));
}

TEST_F(IpcEntityEnv, ABodyBeyondTheBufferOrTheStreamLimitIsRefused) {
  ASSERT_NO_FATAL_FAILURE(ready());
  // Routing sends only where the segment says the block is alive.
  ASSERT_TRUE(peer.makeReachable(ipcMakePhID(kHost, kVeve, 0), 7300));
  // ipcSend takes the head as the caller filled it, so id, addresses and length are all set by
  // hand here.
  std::unique_ptr<IpcMsg> m(new IpcMsg());
  m->mHead.mMsgID = kOther;
  m->mHead.mSrcID = IpcAddrID(entity->mMyPhID.value);
  m->mHead.mDestID = IpcAddrID(ipcMakePhID(kHost, kVeve, 0).value);
  // The relay id starts at 0, a valid channel, so the -1 after the refusal shows that the call
  // itself wrote it.
  int32_t rdm = 0;
  m->mHead.mBodyLen = IPC_MSG_BODY_LEN + 1;
  EXPECT_EQ(ipcSend(m.get(), &rdm, nullptr, nullptr), ipcRtn_BADVAL);
  EXPECT_EQ(rdm, -1);
  m->mHead.mBodyLen = IPC_MSG_STREAM_MAX_BODY + 1;
  EXPECT_EQ(ipcSend(m.get(), &rdm, nullptr, nullptr), ipcRtn_BADVAL);
  EXPECT_EQ(m->mHead.mMsgID, kOther);  // left in host order
  // The largest body crosses.
  m->mHead.mBodyLen = IPC_MSG_STREAM_MAX_BODY;
  // A mark in the last permitted byte shows that the body crossed whole: it must be the last byte
  // the peer received.
  m->mBody[IPC_MSG_STREAM_MAX_BODY - 1] = 'z';
  ASSERT_EQ(ipcSend(m.get(), &rdm, nullptr, nullptr), ipcRtn_SUCCESS);
  ASSERT_TRUE(until([&] { return peer.count(kOther) == 1; }));
  for (const SimIpcPeer::Rx &r : peer.mRx)
    if (r.id() == kOther) {
      EXPECT_EQ(r.mBytes.size(), IPC_MSG_STREAM_MAX_LEN);
      EXPECT_EQ(r.mBytes.back(), 'z');
    }
}

TEST_F(IpcEntityEnv, AMessageFromARelayReachesItsHandlerWithTheChannelStamped) {
  ASSERT_NO_FATAL_FAILURE(ready());
  IpcMsg m;
  m.mHead.mMsgID = kReq;
  IpcPhysicalID src = ipcMakePhID(5, kVeve, 0);
  // The sender claims channel 9 but the message comes in through relay 1. The differing numbers
  // make it visible that the receiver overwrites the channel and leaves the lower 24 bits of the
  // source alone.
  src.u.mRdmID = 9;
  m.mHead.mSrcID = IpcAddrID(src.value);
  m.mHead.mDestID = IpcAddrID(me().value);
  m.mHead.mSeqNum = 42;
  m.mHead.mUserParm = 7;
  m.mHead.mBodyLen = 3;
  memcpy(m.mBody, "abc", 3);
  ASSERT_TRUE(peer.sendAs(peer.rdmID(1), &m));
  ASSERT_TRUE(until([&] { return seen.handled.size() == 1; }));
  const IpcMsgHead &h = headOf(seen.handled[0]);
  EXPECT_EQ(h.mMsgID, kReq);
  EXPECT_EQ(h.mSrcID.u.mRdmID, 1u);
  EXPECT_EQ(h.mSrcID.u.mID, src.value & 0xFFFFFFu);
  EXPECT_EQ(h.mSeqNum, 42u);
  EXPECT_EQ(h.mUserParm, 7u);
  // The captured bytes start with the 24-byte head, so the body begins at offset 24.
  EXPECT_EQ(std::string(seen.handled[0].data() + 24, 3), "abc");
  EXPECT_EQ(seen.handledUser[0], reinterpret_cast<void *>(0x11));

  // An id without a row reaches the unknown-message monitor with the entity's user pointer.
  m.mHead.mMsgID = kOther;
  m.mHead.mBodyLen = 0;
  ASSERT_TRUE(peer.sendAs(peer.rdmID(0), &m));
  ASSERT_TRUE(until([&] { return seen.unknown.size() == 1; }));
  EXPECT_EQ(headOf(seen.unknown[0]).mBodyLen, 0u);
  EXPECT_EQ(seen.unknownUser[0], &seen);

  // Without a monitor it is dropped with the lookup failure.
  ipcSetUnknownMsgMon(nullptr, nullptr);
  {
    qtest::LogCapture log;
    ASSERT_TRUE(peer.sendAs(peer.rdmID(0), &m));
    // A drop leaves nothing in the seen lists to wait for, so the loop simply runs for a fixed
    // time.
    run(100);
    EXPECT_TRUE(log.has("mEntity->mMsgHandlerHash->lookup(0x01000011) Fail."));
  }
  EXPECT_EQ(seen.unknown.size(), 1u);

  // Host states from the manager reach their monitor.
  ASSERT_TRUE(peer.sendHostState(4, IpcHostState_DISCONN));
  ASSERT_TRUE(until([&] { return seen.hostStates.size() == 1; }));
  EXPECT_EQ(seen.hostStates[0].first, 4);
  EXPECT_EQ(seen.hostStates[0].second, IpcHostState_DISCONN);
}

// Messages that wait together on a connection (the answers of a peer's burst) are served in
// one loop pass, in order, so that what they make shares the pass's writes.
TEST_F(IpcEntityEnv, MessagesWaitingTogetherAreServedInOnePass) {
  ASSERT_NO_FATAL_FAILURE(ready());
  IpcMsg m;
  m.mHead.mMsgID = kReq;
  m.mHead.mSrcID = IpcAddrID(ipcMakePhID(5, kVeve, 0).value);
  m.mHead.mDestID = IpcAddrID(me().value);
  m.mHead.mBodyLen = 0;
  for (uint32_t i = 0; i < 5; i++) {
    m.mHead.mSeqNum = 100 + i;
    ASSERT_TRUE(peer.sendAs(peer.rdmID(1), &m));
  }
  // One single pass, not until(): waiting for five messages would also succeed if each were served
  // in a pass of its own.
  step();
  ASSERT_EQ(seen.handled.size(), 5u);
  for (uint32_t i = 0; i < 5; i++) EXPECT_EQ(headOf(seen.handled[i]).mSeqNum, 100 + i);
}

TEST_F(IpcEntityEnv, AMessageToItselfGoesRoundTheLoopInHostOrder) {
  ASSERT_NO_FATAL_FAILURE(ready());
  // The peer's record count is taken beforehand. It must be unchanged after delivery, which proves
  // that the message never went out on a connection.
  size_t wire = peer.mRx.size();
  IpcPhysicalID self = ipcMakePhID(IPC_HOST_LOCAL, kQalm, kInst);
  // The four bytes all differ, so any swapping on the way round would show in the comparison.
  memcpy(g_IpcMsg->mBody, "\x01\x02\x03\x04", 4);
  int32_t rdm = -1;
  ASSERT_EQ(ipcSend2Phy(kNotify, 4, self, &rdm, nullptr, 0, nullptr), ipcRtn_SUCCESS);
  EXPECT_EQ(rdm, 1);
  ASSERT_TRUE(until([&] { return seen.handled.size() == 1; }));
  const IpcMsgHead &h = headOf(seen.handled[0]);
  EXPECT_EQ(h.mMsgID, kNotify);
  EXPECT_EQ(h.mDestID.value, self.value);
  EXPECT_EQ(memcmp(seen.handled[0].data() + 24, "\x01\x02\x03\x04", 4), 0);
  EXPECT_EQ(seen.handledUser[0], reinterpret_cast<void *>(0x33));
  EXPECT_EQ(peer.mRx.size(), wire);
  // A channel named in the address comes back as the relay id.
  self = me();
  self.u.mRdmID = 4;
  ASSERT_EQ(ipcSend2Phy(kNotify, 0, self, &rdm, nullptr, 0, nullptr), ipcRtn_SUCCESS);
  EXPECT_EQ(rdm, 4);
}

TEST_F(IpcEntityEnv, ADirectConnectionAuthenticatesCarriesMessagesAndCloses) {
  ASSERT_NO_FATAL_FAILURE(ready());
  ASSERT_TRUE(peer.listenAs("DBRM", 0));
  IpcConn *conn = nullptr;
  IpcConnOpt opt;
  ASSERT_EQ(ipcSetDefault(&opt), ipcRtn_SUCCESS);
  opt.mRemotePort = 1;  // the own host's blocks always use the topology's port
  // The same request is refused without an entity and accepted with one. The refusal comes first,
  // so it must not leave a connection behind that would upset the counts below.
  EXPECT_EQ(ipcReqConnection(kHost, "DBRM", 0, &seen, &conn, &opt, nullptr), ipcRtn_BADVAL);
  ASSERT_EQ(ipcReqConnection(kHost, "DBRM", 0, &seen, &conn, &opt, entity), ipcRtn_SUCCESS);
  ASSERT_NE(conn, nullptr);
  IpcPhysicalID dbrm = ipcMakePhID(kHost, kDbrm, 0);
  ASSERT_TRUE(until([&] { return conn->mState() == IpcConnState_CONNECTED; }));
  EXPECT_EQ(peer.authenticated(dbrm), 1u);
  EXPECT_EQ(seen.eventConns.back(), conn);
  EXPECT_EQ(seen.events.back(), IpcConnState_CONNECTED);
  EXPECT_EQ(entity->mFindDirectConn(dbrm), conn);
  void *user = nullptr;
  ASSERT_EQ(ipcGetUserPtr(conn, &user), ipcRtn_SUCCESS);
  EXPECT_EQ(user, &seen);

  // ipcDirectSend is given a connection and no address, so source and destination must already be
  // in the head of the shared message.
  g_IpcMsg->mHead.mSrcID = IpcAddrID(me().value);
  g_IpcMsg->mHead.mDestID = IpcAddrID(dbrm.value);
  ASSERT_EQ(ipcDirectSend(kOther, 0, conn, nullptr, 0, nullptr), ipcRtn_SUCCESS);
  // Two records: the authentication request at index 0, then this message at index 1.
  ASSERT_TRUE(until([&] { return rxAt(dbrm).size() == 2; }));
  EXPECT_EQ(rxAt(dbrm)[1]->head().mSrcID.value, me().value);  // no relay stamping

  // Closing by address needs the entity to look the connection up in, so null is refused. Closing
  // by connection pointer works without one.
  EXPECT_EQ(ipcReqDisConn(dbrm, nullptr), ipcRtn_BADVAL);
  size_t held = entity->mConnArray->mHoldNum;
  ASSERT_EQ(ipcReqDisConn(conn, nullptr), ipcRtn_SUCCESS);
  // The close takes effect within the call: the connection has left both arrays before the loop
  // turns again. Only the peer's view of it needs the loop.
  EXPECT_EQ(entity->mConnArray->mHoldNum, held - 1);
  EXPECT_EQ(entity->mAppConnArray->mHoldNum, 0u);
  EXPECT_TRUE(until([&] { return peer.authenticated(dbrm) == 0; }));
}

TEST_F(IpcEntityEnv, ADirectConnectionToAnotherHostReconnectsToTheAddressItFirstUsed) {
  ASSERT_NO_FATAL_FAILURE(ready());
  IpcPhysicalID mate = ipcMakePhID(2, kDbrm, 0);
  ASSERT_TRUE(peer.listenAs("DBRM", 0, 2));
  IpcConn *conn = nullptr;
  ASSERT_EQ(ipcReqConnection(mate, nullptr, &conn, nullptr, entity), ipcRtn_SUCCESS);
  ASSERT_TRUE(until([&] { return conn->mState() == IpcConnState_CONNECTED; }));
  EXPECT_EQ(peer.authenticated(mate), 1u);
  BkCTCPConnInfo info;
  ASSERT_EQ(bkCTCPConnGetInfo(conn->uc.mTCP, &info), bkRtn_SUCCESS);
  char addr[64];
  EXPECT_STREQ(bkUtilGetSockAddr(&info.mPeerAddr.mBkAddr, uFalse, addr, sizeof(addr)),
               "127.0.0.3/7200");
  EXPECT_GE(ipcUtilGetConnFd(conn), 0);
  // The slot number is kept to show that a lost connection stays in its place. The caller's
  // pointer therefore remains usable across the loss, while the descriptor reads -1 until the
  // reconnect.
  int32_t slot = conn->mArrayID;
  peer.drop(mate);
  ASSERT_TRUE(until([&] { return conn->mState() == IpcConnState_ABORT; }));
  EXPECT_EQ(conn->mArrayID, slot);
  EXPECT_EQ(ipcUtilGetConnFd(conn), -1);
  // Nothing may have happened after four seconds, and the connection must be back within four
  // more, which brackets the retry delay between the two.
  run(4000);
  EXPECT_EQ(peer.authenticated(mate), 0u);
  ASSERT_TRUE(until([&] { return conn->mState() == IpcConnState_CONNECTED; }, 4000));
  EXPECT_EQ(peer.authenticated(mate), 1u);
  EXPECT_EQ(entity->mFindDirectConn(mate), conn);
}

TEST_F(IpcEntityEnv, ADroppedRelayIsReportedAndReconnectedFiveSecondsLater) {
  ASSERT_NO_FATAL_FAILURE(ready());
  IpcConn *relay = nullptr;
  IpcConnPtr *pp = nullptr;
  // The array stores pointers, so the lookup yields the address of a slot and the connection is
  // read through it. The object outlives the drop, which is why relay can still be inspected
  // afterwards.
  ASSERT_EQ(entity->mRdmConnArray->mFind(1, &pp, nullptr), uTrue);
  relay = *pp;
  size_t regs = peer.count(_IPC_MSG_ID_REQ_RDM_CHN_);
  // The stand-in closes abortively: the entity sees a reset.
  peer.drop(peer.rdmID(1));
  ASSERT_TRUE(until([&] { return relay->mState() == IpcConnState_ABORT; }));
  EXPECT_EQ(seen.events.back(), IpcConnState_ABORT);
  // Losing one relay of three only suspends the block. Losing the manager, in the next test, takes
  // the state to NULL.
  EXPECT_EQ(entity->mMyBState, IpcBlkState_SUSP);
  // A non-zero timer id means that a retry is pending; it goes back to 0 once the relay is
  // connected again.
  EXPECT_NE(relay->mRetryTmID, 0u);
  EXPECT_EQ(relay->mArrayID, 1);
  // The manager heard of the channel's new state.
  ASSERT_TRUE(until([&] { return peer.count(_IPC_MSG_ID_REQ_RDM_CHN_) == regs + 1; }));
  const SimIpcPeer::Rx *last = nullptr;
  // The scan keeps overwriting last, so it ends at the newest registration, the one caused by the
  // drop.
  for (const SimIpcPeer::Rx &r : peer.mRx)
    if (r.id() == _IPC_MSG_ID_REQ_RDM_CHN_) last = &r;
  IpcInternalReqRdmChnType req;
  memcpy(static_cast<void *>(&req), last->body(), sizeof(req));
  EXPECT_EQ(req.mRdmChID, 1);
  EXPECT_EQ(req.mState, IpcConnState_ABORT);

  run(4000);
  EXPECT_EQ(peer.authenticated(peer.rdmID(1)), 0u);
  ASSERT_TRUE(until([&] { return peer.authenticated(peer.rdmID(1)) == 1; }, 4000));
  ASSERT_TRUE(until([&] { return relaysUp() == 3; }));
  EXPECT_EQ(peer.authenticated(peer.rdmID(1)), 1u);
  EXPECT_EQ(relay->mState(), IpcConnState_CONNECTED);
  EXPECT_EQ(relay->mRetryTmID, 0u);
  EXPECT_EQ(entity->mMyBState, IpcBlkState_ACTIVE);
}

TEST_F(IpcEntityEnv, ADroppedManagerIsReconnectedAndRegistersEveryChannelAgain) {
  ASSERT_NO_FATAL_FAILURE(ready());
  // The pointer is kept because the entity clears mSmConn while the manager is away. Afterwards
  // the very same object must be put back, not a new one.
  IpcConn *sm = entity->mSmConn;
  size_t regs = peer.count(_IPC_MSG_ID_REQ_RDM_CHN_);
  peer.drop(peer.smID());
  ASSERT_TRUE(until([&] { return entity->mSmConn == nullptr; }));
  EXPECT_EQ(entity->mMyBState, IpcBlkState_NULL);
  ASSERT_TRUE(
      until([&] { return entity->mSmConn == sm && sm->mState() == IpcConnState_CONNECTED; }, 7000));
  EXPECT_TRUE(until([&] { return peer.count(_IPC_MSG_ID_REQ_RDM_CHN_) >= regs + 3; }));
  // One subscription from the first start-up and one after the reconnect: the manager is told
  // everything afresh.
  EXPECT_TRUE(until([&] { return peer.mHostStateRegs == 2; }));
}

TEST_F(IpcEntityEnv, ARefusedAuthenticationClosesAndDeletesTheConnection) {
  peer.mRefuseAuth = true;
  ASSERT_TRUE(peer.start(world));
  ASSERT_EQ(init(), ipcRtn_SUCCESS);
  size_t held = entity->mConnArray->mHoldNum;
  // Four connections go: the manager's and those of the three relays. held was read before the
  // loop turned, so it still counts them.
  ASSERT_TRUE(until([&] { return entity->mConnArray->mHoldNum == held - 4; }));
  int fails = 0;
  // Each comparison adds 0 or 1, so fails counts the refusals among all reported events.
  for (IpcConnState s : seen.events) fails += s == IpcConnState_AUTH_FAIL;
  EXPECT_EQ(fails, 4);
  EXPECT_EQ(entity->mSmConn, nullptr);
  EXPECT_EQ(entity->mRdmConnArray->mHoldNum, 0u);
  // Deleted, so never tried again.
  size_t auths = peer.count(_IPC_MSG_ID_REQ_AUTH_);
  run(6000);
  EXPECT_EQ(peer.count(_IPC_MSG_ID_REQ_AUTH_), auths);
  EXPECT_EQ(seen.complete, 0);
}

}  // namespace
}  // namespace ipcentitytest

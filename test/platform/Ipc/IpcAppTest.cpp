// The interface around the entity: start-up failures and their texts, the handler table, the
// connections a server of the entity accepts and their authentication, the application's own
// server and the closing of its connections, sequence numbers and the argument checks.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <vector>

#include "IpcEntityEnv.h"
#include "platform/Ipc/IpcInternal.h"
#include "platform/Ipc/IpcUtil.h"
#include "support/LogCapture.h"

namespace ipcentitytest {
namespace {

using namespace ipcmsgid;

// Each case breaks one part of the start-up and expects ipcInit to return ipcRtn_BADVAL with both
// the caller's pointer and g_IpcEntity still null. The start-up that succeeds after the loop shows
// that the failures leave nothing behind that blocks a later one.
TEST_F(IpcEntityEnv, StartUpFailuresCreateNothing) {
  ASSERT_TRUE(peer.start(world));
  struct Case {
    int relays;
    IpcEntityChoice choice;
    const char *text;
  } cases[] = {
      {3, static_cast<IpcEntityChoice>(3), "ipcInit : invalid choice [3]"},
      {16, IpcEntityChoice_App, "<ipcEntityReadMaxRDMNum> Too big RDM maxNum(16)/(15)"},
      {0, IpcEntityChoice_App, "<mInitLocalSvConn> mConnArray->mSet fail"},
  };
  // topology() sets the number of relays: 16 is one past the limit of 15 named in the log text,
  // and 0 leaves the connection array with nothing to be set to. The first case uses 3, inside
  // that range, so only its choice value can be refused.
  for (const Case &c : cases) {
    topology(c.relays);
    qtest::LogCapture log;
    IpcEntity *e = nullptr;
    EXPECT_EQ(ipcInit(world, "QALM", kInst, table, nullptr, c.choice, &e), ipcRtn_BADVAL) << c.text;
    EXPECT_EQ(e, nullptr);
    EXPECT_EQ(g_IpcEntity, nullptr);
    EXPECT_TRUE(log.has(c.text)) << log.text();
  }
  topology(15);
  IpcEntity *e = nullptr;
  // The upper edge of the range: 15 relays are accepted where 16 were refused, and the entity
  // takes the count over as its mRdmConnMaxNum.
  ASSERT_EQ(ipcInit(world, "QALM", kInst, table, nullptr, IpcEntityChoice_App, &e), ipcRtn_SUCCESS);
  EXPECT_EQ(e->mRdmConnMaxNum, 15);
  IpcMsg *shared = g_IpcMsg;
  // Null stands for the process's entity, the one g_IpcEntity points to. Ending it clears that
  // pointer but leaves g_IpcMsg where it was, so the shared message outlives the entity.
  EXPECT_EQ(ipcTerm(nullptr), ipcRtn_SUCCESS);
  EXPECT_EQ(g_IpcEntity, nullptr);
  EXPECT_EQ(g_IpcMsg, shared);
  {
    qtest::LogCapture log;
    // The same call now fails, because with g_IpcEntity null there is no entity left for the null
    // argument to stand for.
    EXPECT_EQ(ipcTerm(nullptr), ipcRtn_BADVAL);
    EXPECT_EQ(ipcInit(nullptr, "QALM", kInst, table, nullptr, IpcEntityChoice_App, nullptr),
              ipcRtn_BADVAL);
    EXPECT_EQ(ipcInit(world, "QALM", kInst, nullptr, nullptr, IpcEntityChoice_App, nullptr),
              ipcRtn_BADVAL);
    // An unknown block name passes the null checks and fails only inside the entity's constructor,
    // which is why two texts are expected for it below: one from the constructor and one from
    // ipcInit.
    EXPECT_EQ(ipcInit(world, "NOPE", kInst, table, nullptr, IpcEntityChoice_App, nullptr),
              ipcRtn_BADVAL);
    EXPECT_EQ(ipcInitOptSetDefault(nullptr), ipcRtn_BADVAL);
    EXPECT_TRUE(log.has("Invalid NULL for ipcTerm()"));
    EXPECT_TRUE(log.has("ipcInit : null input("));
    EXPECT_TRUE(log.has("<IpcEntity::IpcEntity> xCO_GetMyIpcID(NOPE,2) Fail"));
    EXPECT_TRUE(log.has("entity = new IpcEntity(IpcEntityChoice_App,NOPE_2) Fail"));
  }
}

TEST_F(IpcEntityEnv, TheHandlerTableKeepsTheFirstRowOfAnId) {
  // Both rows carry kReq and differ in name and user pointer, so the lookup shows which one wins.
  // The row of nulls ends the table. The duplicate is not dropped: two rows plus the internal one
  // give the 3 held below, and the search stops at the first match.
  IpcMsgHandler twice[] = {{"first", kReq, onMsg, reinterpret_cast<void *>(1)},
                           {"second", kReq, onMsg, reinterpret_cast<void *>(2)},
                           {nullptr, 0, nullptr, nullptr}};
  ASSERT_TRUE(peer.start(world));
  ASSERT_EQ(ipcInit(world, "QALM", kInst, twice, nullptr, IpcEntityChoice_App, &entity),
            ipcRtn_SUCCESS);
  // The table's rows, then the relay-channel answer's.
  EXPECT_EQ(entity->mMsgHandlerArray->mHoldNum, 3u);
  IpcMsgHandler *row = nullptr;
  ASSERT_EQ(entity->mFindMsgHandleFnFromHandleArray(kReq, &row), uTrue);
  EXPECT_STREQ(row->mMsgName, "first");
  ASSERT_EQ(entity->mFindMsgHandleFnFromHandleArray(_IPC_MSG_ID_RES_RDM_CHN_, &row), uTrue);
  EXPECT_STREQ(row->mMsgName, "IpcInternalResRdmChn");

  IpcMsgHandler again = {"again", kReq, onMsg, nullptr};
  {
    qtest::LogCapture log;
    // Registering at run time is stricter than the table given to ipcInit: an id already held is
    // refused with ipcRtn_ALREADY, and the text names the row that has it. The null entity again
    // means the process's own.
    EXPECT_EQ(ipcRegMsgHandler(&again, nullptr), ipcRtn_ALREADY);
    EXPECT_EQ(ipcRegMsgHandler(nullptr, nullptr), ipcRtn_BADVAL);
    EXPECT_TRUE(log.has("ipcRegMsgHandler : already registered first"));
  }
  // Past the first hundred rows the table grows by a hundred; every row is still found.
  std::vector<IpcMsgHandler> rows;
  for (uint32_t k = 0; k < 100; k++) rows.push_back({"row", 0x03001000 + k, onMsg, nullptr});
  // Three rows are held already, so these hundred make 103 and no longer fit in the first hundred
  // places; one step of growth gives the 200 expected below. The ids run from 0x03001000 to
  // 0x03001063, which leaves 0x03002000 as one that was never registered.
  for (IpcMsgHandler &r : rows) ASSERT_EQ(ipcRegMsgHandler(&r, entity), ipcRtn_SUCCESS);
  EXPECT_EQ(entity->mMsgHandlerArray->mMaxEleNum, 200u);
  for (uint32_t k = 0; k < 100; k++) {
    ASSERT_EQ(entity->mFindMsgHandleFnFromHandleArray(0x03001000 + k, &row), uTrue);
    EXPECT_EQ(row->mMsgID, 0x03001000 + k);
  }
  EXPECT_EQ(entity->mFindMsgHandleFnFromHandleArray(0x03002000, &row), uFalse);
}

// A socket of a block that connects to the entity's server on the host's address.
class RawPeer {
 public:
  // The kernel completes the connect from the listen queue, so it returns before the entity has
  // accepted anything; tests therefore wait on the entity's own counters afterwards. The result
  // goes into ok because a fatal assertion cannot be used in a constructor.
  explicit RawPeer(uint16_t port, const char *addr = "127.0.0.2") {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, addr, &a.sin_addr);
    ok = connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) == 0;
  }
  ~RawPeer() {
    if (fd >= 0) close(fd);
  }
  // The message is taken by value because ipcConnHtoN converts it in place, so the caller's copy
  // stays in host order. A failing ASSERT_EQ leaves only this method; a caller that has to stop
  // too wraps the call in ASSERT_NO_FATAL_FAILURE.
  void sendHostOrder(std::vector<char> msg) {
    ipcConnHtoN(msg.data());
    ASSERT_EQ(write(fd, msg.data(), msg.size()), static_cast<ssize_t>(msg.size()));
  }
  // What has arrived, without waiting; closed is set once the entity closed the socket.
  std::vector<char> drain() {
    // Only the bytes that arrived since the previous call are returned, so a caller waiting for a
    // whole answer has to append the pieces itself.
    std::vector<char> out;
    char buf[4096];
    for (;;) {
      ssize_t n = recv(fd, buf, sizeof(buf), MSG_DONTWAIT);
      if (n > 0) {
        out.insert(out.end(), buf, buf + n);
        continue;
      }
      // A read of 0 is the orderly end of the stream, and an error such as a reset also counts as
      // closed. EAGAIN and EWOULDBLOCK only mean that nothing more is there yet and leave the flag
      // as it was.
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) closed = true;
      break;
    }
    return out;
  }
  int fd = -1;
  bool ok = false;
  bool closed = false;
};

std::vector<char> authRequest(uint32_t src, uint32_t dest, uint32_t accessWord, uint32_t len = 40,
                              IpcMsgID id = _IPC_MSG_ID_REQ_AUTH_) {
  // The head takes the first 24 bytes and the body follows, so the default length of 40 announces
  // a body of 16. With 39 the head says 15 and the body stays zero, since the copy below needs the
  // full 40 bytes. The result is in host order, ready for sendHostOrder.
  std::vector<char> m(len, 0);
  IpcMsgHead h;
  h.mMsgID = id;
  h.mSrcID.value = src;
  h.mDestID.value = dest;
  h.mSeqNum = 0;
  h.mUserParm = 0;
  h.mBodyLen = len - 24;
  memcpy(m.data(), &h, 24);
  if (len >= 40) {
    IpcInternalReqAuthType b;
    memset(static_cast<void *>(&b), 0, sizeof(b));
    b.mAccessID = accessWord;
    b.mPort = 7300;
    b.mOutBuffSize = 0x100000;
    memcpy(m.data() + 24, &b, sizeof(b));
  }
  return m;
}

TEST_F(IpcEntityEnv, AnAcceptedConnectionIsCheckedAnsweredAndPlaced) {
  ASSERT_NO_FATAL_FAILURE(ready());
  size_t events = seen.events.size();
  uint32_t veve = ipcMakePhID(kHost, kVeve, 0).value;
  uint32_t dest = me().value;
  // The access word is worked out from the source and destination ids, and the entity compares it
  // with the ids in the head. A request for another pair therefore needs a word of its own.
  uint32_t good = veve * IPC_ACCESS_MULT_DEFAULT + dest;
  // Each entry departs from a good request in one respect: a byte too short, the id of the answer
  // instead of the request, or a word that does not fit the ids. The text names the check that has
  // to catch it.
  struct Bad {
    std::vector<char> msg;
    const char *text;
  } bad[] = {
      {authRequest(veve, dest, good, 39), "Too small read Len for IpcConn::mCheckAuthReq(39/40)"},
      {authRequest(veve, dest, good, 40, _IPC_MSG_ID_RES_AUTH_),
       "Invalid MsgID for IpcConn::mCheckAuthReq (0xfffffffd)/(0xfffffffe)"},
      // A word computed with another relay-channel field than the one sent.
      {authRequest(veve, dest, veve * IPC_ACCESS_MULT_DEFAULT + (dest & 0xF0FFFFFF)),
       "<IpcConn::mCheckAuthReq> access check fail."},
  };
  for (Bad &b : bad) {
    qtest::LogCapture log;
    RawPeer p(kQalmPort);
    ASSERT_TRUE(p.ok);
    // The count can be taken after the connect because the entity accepts only once until() lets
    // the world run. The wait for one more element makes sure the request meets an accepted
    // connection.
    size_t held = entity->mConnArray->mHoldNum;
    ASSERT_TRUE(until([&] { return entity->mConnArray->mHoldNum == held + 1; }));
    p.sendHostOrder(b.msg);
    std::vector<char> got;
    ASSERT_TRUE(until([&] {
      std::vector<char> more = p.drain();
      got.insert(got.end(), more.begin(), more.end());
      return p.closed;
    }));
    // A refused peer gets no answer at all, just the close, and its element is given back, so the
    // count returns to what it was before the accept.
    EXPECT_TRUE(got.empty()) << b.text;
    EXPECT_EQ(entity->mConnArray->mHoldNum, held) << b.text;
    EXPECT_TRUE(log.has(b.text)) << log.text();
  }
  EXPECT_EQ(seen.events.size(), events);

  // A good request: answered, the peer placed among the application connections, reported.
  RawPeer p(kQalmPort);
  ASSERT_TRUE(p.ok);
  p.sendHostOrder(authRequest(veve, dest, good));
  std::vector<char> got;
  ASSERT_TRUE(until([&] {
    std::vector<char> more = p.drain();
    got.insert(got.end(), more.begin(), more.end());
    return got.size() >= 36;
  }));
  // The answer is 36 bytes, a head of 24 and a body of 12. The exact comparison also shows that
  // nothing else was sent behind it.
  ASSERT_EQ(got.size(), 36u);
  ipcConnNtoH(got.data());
  const IpcMsgHead &h = headOf(got);
  EXPECT_EQ(h.mMsgID, _IPC_MSG_ID_RES_AUTH_);
  // The ids change places in the answer: the entity is now the source and the peer that asked is
  // the destination.
  EXPECT_EQ(h.mSrcID.value, dest);
  EXPECT_EQ(h.mDestID.value, veve);
  IpcInternalResAuthType res;
  memcpy(static_cast<void *>(&res), got.data() + 24, sizeof(res));
  EXPECT_EQ(res.mIsOK, uTrue);
  EXPECT_EQ(res.mOutBuffSize, 0x100000u);
  ASSERT_EQ(seen.events.size(), events + 1);
  EXPECT_EQ(seen.events.back(), IpcConnState_CONNECTED);
  // The connection handed to the event callback is the one the entity finds by the peer's physical
  // id. That id came from the request, because a bare socket does not say which block is behind
  // it.
  IpcConn *c = seen.eventConns.back();
  EXPECT_EQ(c->mWith(), IpcConnWith_App);
  EXPECT_EQ(c->mClass(), IpcConnClass_GClient);
  EXPECT_EQ(c->mPhID.value, veve);
  EXPECT_EQ(entity->mFindDirectConn(IpcPhysicalID(veve)), c);
  EXPECT_EQ(entity->mAppDConnOkNum, 1);

  // Its close reports the state, frees its place and its element.
  size_t held = entity->mConnArray->mHoldNum;
  close(p.fd);
  // The descriptor was closed by hand, so it is set to -1 to keep the destructor from closing the
  // number again, which might belong to another socket by then.
  p.fd = -1;
  ASSERT_TRUE(until([&] { return entity->mConnArray->mHoldNum == held - 1; }));
  EXPECT_EQ(seen.events.back(), IpcConnState_CLOSE);
  EXPECT_EQ(entity->mAppConnArray->mHoldNum, 0u);
  EXPECT_EQ(entity->mAppDConnOkNum, 0);
}

TEST_F(IpcEntityEnv, AcceptedConnectionsClosingBeforeAuthenticationAreNotReported) {
  ASSERT_NO_FATAL_FAILURE(ready());
  size_t events = seen.events.size();
  size_t held = entity->mConnArray->mHoldNum;
  {
    RawPeer p(kQalmPort);
    ASSERT_TRUE(p.ok);
    // The accept has to be seen first. Without this wait the count would still equal held, and the
    // wait after the block would pass before the entity had noticed the connection.
    ASSERT_TRUE(until([&] { return entity->mConnArray->mHoldNum == held + 1; }));
  }
  ASSERT_TRUE(until([&] { return entity->mConnArray->mHoldNum == held; }));
  EXPECT_EQ(seen.events.size(), events);
}

// Clients that connect and say nothing cannot pile up: past the number allowed the oldest one
// waiting is closed, none waits longer than its time, a peer that authenticates is left alone,
// and what was closed is reported in one line a sweep, not one a connection.
TEST_F(IpcEntityEnv, SilentAcceptedConnectionsAreBoundedInNumberAndTime) {
  ASSERT_NO_FATAL_FAILURE(ready());
  // The limits are written straight into the running entity, small enough for five sockets and a
  // few seconds to pass both of them.
  entity->mAuthWaitMax = 3;
  entity->mAuthWaitMs = 2000;
  const size_t held = entity->mConnArray->mHoldNum;
  const uint64_t accepted = entity->mAuthWaitSeq;
  qtest::LogCapture log;
  std::vector<std::unique_ptr<RawPeer>> silent;
  for (int i = 0; i < 5; i++) {
    silent.emplace_back(new RawPeer(kQalmPort));
    ASSERT_TRUE(silent.back()->ok);
    // mAuthWaitSeq is used to see each accept because it keeps rising. mHoldNum would not do: from
    // the fourth connection on, one is closed for each one accepted and it stays at held + 3.
    ASSERT_TRUE(until([&] { return entity->mAuthWaitSeq == accepted + i + 1; }));
  }
  EXPECT_EQ(entity->mAuthWaitNum, 3u);
  EXPECT_EQ(entity->mConnArray->mHoldNum, held + 3);
  auto closedByEntity = [&](RawPeer &p) {
    return until([&] {
      p.drain();
      return p.closed;
    });
  };
  EXPECT_TRUE(closedByEntity(*silent[0]));
  EXPECT_TRUE(closedByEntity(*silent[1]));

  // A peer that authenticates takes the place of the oldest silent one and stays.
  uint32_t veve = ipcMakePhID(kHost, kVeve, 0).value;
  // This connection is the fourth waiting, so it pushes out silent[2]. Once authenticated it no
  // longer counts as waiting, which leaves silent[3] and silent[4] and the 2 expected below.
  RawPeer good(kQalmPort);
  ASSERT_TRUE(good.ok);
  good.sendHostOrder(authRequest(veve, me().value, veve * IPC_ACCESS_MULT_DEFAULT + me().value));
  ASSERT_TRUE(until([&] { return entity->mAppDConnOkNum == 1; }));
  EXPECT_TRUE(closedByEntity(*silent[2]));
  EXPECT_EQ(entity->mAuthWaitNum, 2u);

  // The two left are closed once their time is up; then nothing waits and the sweep ends.
  run(1000);
  // About half of the 2000 ms has passed, so the connection must still be open; the wait that
  // follows covers the rest of its time.
  silent[3]->drain();
  EXPECT_FALSE(silent[3]->closed);
  ASSERT_TRUE(until([&] { return entity->mAuthWaitNum == 0; }, 2000));
  EXPECT_TRUE(closedByEntity(*silent[3]));
  EXPECT_TRUE(closedByEntity(*silent[4]));
  run(1000);
  EXPECT_EQ(entity->mAuthWaitTmrID, 0u);
  EXPECT_TRUE(entity->mAuthWaits.empty());
  good.drain();
  EXPECT_FALSE(good.closed);
  EXPECT_EQ(entity->mConnArray->mHoldNum, held + 1);
  // The two timed out in one sweep, or in two when their times fell on either side of one.
  const size_t lines = log.count("<IpcEntity::mAuthWaitSweep> closed");
  // One line covers the three closed for number, silent[0] to silent[2], and one or two more cover
  // those closed for time. With 2 lines in all, the second says "closed 2 connections"; with 3,
  // the last two each say "closed 1 connections". That is why lines - 1 is the count expected in
  // both checks below.
  EXPECT_TRUE(lines == 2 || lines == 3) << log.text();
  EXPECT_EQ(log.count("closed 0 connections not authenticated within 2000 ms and 3 past 3 waiting; "
                      "last peer(127.0.0.1/"),
            1u)
      << log.text();
  EXPECT_EQ(log.count("connections not authenticated within 2000 ms and 0 past 3"), lines - 1)
      << log.text();
  EXPECT_EQ(log.count(lines == 2 ? "closed 2 connections" : "closed 1 connections"), lines - 1);
  // None of them reached the application.
  EXPECT_EQ(log.count("<ipcConnMakeClosed>"), 0u) << log.text();
}

// The limits come from the system parameters; a value that is no number in range is logged and
// the default used.
TEST_F(IpcEntityEnv, TheWaitLimitsAreSystemParameters) {
  ASSERT_TRUE(peer.start(world));
  env("X_PARAM_L", "IPC_AUTH_WAIT_MAX IPC_AUTH_WAIT_MS");
  env("P_IPC_AUTH_WAIT_MAX", "16");
  env("P_IPC_AUTH_WAIT_MS", "50");
  // The configuration is kept once it has been made, so it is forgotten here to have init() read
  // the parameters just set. Of the two, 16 is taken as it stands, while 50 is out of range and
  // gives way to the default of 5000.
  ipcUtilConfigResetForTest();
  qtest::LogCapture log;
  ASSERT_EQ(init(), ipcRtn_SUCCESS);
  EXPECT_EQ(entity->mAuthWaitMax, 16u);
  EXPECT_EQ(entity->mAuthWaitMs, IPC_AUTH_WAIT_MS_DEFAULT);
  EXPECT_TRUE(log.has("<ipcUtilParamU32> invalid IPC_AUTH_WAIT_MS(50), default(5000) used"))
      << log.text();
}

TEST_F(IpcEntityEnv, TheApplicationsServerAndClosingItsConnections) {
  ASSERT_NO_FATAL_FAILURE(ready());
  EXPECT_EQ(ipcReqDisAllAppConn(nullptr, 0, nullptr), ipcRtn_SUCCESS);
  IpcConn *sv = nullptr;
  ASSERT_EQ(ipcInitServer(bkIPvModeV4, "127.0.0.3", &sv, 31000, nullptr), ipcRtn_SUCCESS);
  ASSERT_NE(sv, nullptr);
  EXPECT_EQ(entity->mEtcSvConn, sv);
  IpcConn *again = nullptr;
  {
    qtest::LogCapture log;
    // An entity has room for one application server, so a free port does not help the second one.
    // The request to close is matched by host and port: with 31001 it finds nothing and the server
    // on 31000 stays.
    EXPECT_EQ(ipcInitServer(bkIPvModeV4, "127.0.0.3", &again, 31001, nullptr), ipcRtn_BADVAL);
    EXPECT_EQ(ipcReqDisAllAppConn("127.0.0.3", 31001, nullptr), ipcRtn_BADVAL);
    EXPECT_TRUE(log.has("mInitializeSvConn> Already SvConn("));
    EXPECT_TRUE(log.has("ipcAppReqDisAllConn host(127.0.0.3) port(31001) is not existed"));
  }
  size_t held = entity->mConnArray->mHoldNum;
  // Closing covers the server itself as well as what it accepted. No client had connected, so
  // exactly one element is freed.
  EXPECT_EQ(ipcReqDisAllAppConn("127.0.0.3", 31000, nullptr), ipcRtn_SUCCESS);
  EXPECT_EQ(entity->mEtcSvConn, nullptr);
  EXPECT_EQ(entity->mConnArray->mHoldNum, held - 1);
  // After a failed first one (an address not on this host) a second one may succeed.
  EXPECT_EQ(ipcInitServer(bkIPvModeV4, "192.0.2.1", &again, 31000, nullptr), ipcRtn_BADVAL);
  // Port 0 selects the block's own port. The entity's server already listens on that number, but
  // on a different address, so the two do not collide.
  EXPECT_EQ(ipcInitServer(bkIPvModeV4, "127.0.0.3", &again, 0, nullptr), ipcRtn_SUCCESS);
  EXPECT_EQ(again->mPort, kQalmPort);
}

TEST_F(IpcEntityEnv, SequenceNumbersAndArgumentChecks) {
  ASSERT_NO_FATAL_FAILURE(ready());
  IpcPhysicalID self = me();
  int32_t rdm = 0;
  // A sequence number of 0 asks for the next one from g_IpcSeqNum, which gives 0 and then 1. The 7
  // passed afterwards is used as given and does not advance the counter, so it still stands at 2.
  for (uint32_t want : {0u, 1u}) {
    ASSERT_EQ(ipcSend2Phy(kNotify, 0, self, &rdm, nullptr, 0, nullptr), ipcRtn_SUCCESS);
    EXPECT_EQ(g_IpcMsg->mHead.mSeqNum, want);
  }
  ASSERT_EQ(ipcSend2Phy(kNotify, 0, self, &rdm, nullptr, 7, nullptr), ipcRtn_SUCCESS);
  EXPECT_EQ(g_IpcMsg->mHead.mSeqNum, 7u);
  EXPECT_EQ(g_IpcSeqNum, 2u);
  ASSERT_TRUE(until([&] { return seen.handled.size() == 3; }));

  qtest::LogCapture log;
  EXPECT_EQ(ipcSend2Phy(kNotify, 0, self, nullptr, nullptr, 0, nullptr), ipcRtn_BADVAL);
  EXPECT_EQ(ipcSend(nullptr, &rdm, nullptr, nullptr), ipcRtn_BADVAL);
  EXPECT_EQ(ipcDirectSend(kNotify, 0, nullptr, nullptr, 0, nullptr), ipcRtn_BADVAL);
  EXPECT_EQ(ipcResizeOutBuff(nullptr, 10, uFalse), ipcRtn_BADVAL);
  IpcConn *c = nullptr;
  EXPECT_EQ(ipcReqConnection(kHost, "NOPE", 0, nullptr, &c, nullptr, entity), ipcRtn_BADVAL);
  EXPECT_EQ(ipcFindConn(self, &c, nullptr), ipcRtn_BADVAL);
  BkIPvMode mode = bkIPvModeAll;
  EXPECT_EQ(ipcGetIPvMode(&mode, nullptr), ipcRtn_SUCCESS);
  EXPECT_EQ(mode, bkIPvModeV4);
  void *user = nullptr;
  EXPECT_EQ(ipcGetUserPtr(&user, nullptr), ipcRtn_SUCCESS);
  EXPECT_EQ(user, &seen);
  EXPECT_TRUE(log.has("ipcSend2Phy : null input((nil))"));
  EXPECT_TRUE(log.has("ipcSend : null input ((nil),"));
  EXPECT_TRUE(log.has("ipcReqConnection : BlkName2ID(NOPE) Fail"));

  // A relay connection's out queue is only ever enlarged unless forced; on which nothing has
  // waited yet it is not made, and takes the size asked when it is.
  IpcConnPtr *pp = nullptr;
  ASSERT_EQ(entity->mRdmConnArray->mFind(0, &pp, nullptr), uTrue);
  GenPool *q = nullptr;
  ASSERT_EQ(bkCTCPConnGetOutgoingQ((*pp)->uc.mTCP, &q), bkRtn_SUCCESS);
  EXPECT_EQ(q, nullptr);
  uint32_t size = 0, now = 0;
  ASSERT_EQ(bkCTCPConnGetOutgoingQLen((*pp)->uc.mTCP, &size), bkRtn_SUCCESS);
  EXPECT_EQ(size, IPC_DEFAULT_QLEN);
  // Success does not mean the size has changed: asking for half with uTrue returns ipcRtn_SUCCESS
  // and keeps the length. The doubled length with uFalse is taken over, although there is no queue
  // yet to resize.
  EXPECT_EQ(ipcResizeOutBuff(*pp, size / 2, uTrue), ipcRtn_SUCCESS);
  ASSERT_EQ(bkCTCPConnGetOutgoingQLen((*pp)->uc.mTCP, &now), bkRtn_SUCCESS);
  EXPECT_EQ(now, size);
  EXPECT_EQ((*pp)->mResizeOutBuff(size * 2, uFalse), uTrue);
  ASSERT_EQ(bkCTCPConnGetOutgoingQLen((*pp)->uc.mTCP, &now), bkRtn_SUCCESS);
  EXPECT_EQ(now, size * 2);
  ASSERT_EQ(bkCTCPConnGetOutgoingQ((*pp)->uc.mTCP, &q), bkRtn_SUCCESS);
  EXPECT_EQ(q, nullptr);
}

}  // namespace
}  // namespace ipcentitytest

namespace ipcentitytest {
namespace {

TEST_F(IpcEntityEnv, ACongestedRelayEntersAndLeavesTheBottleneck) {
  ASSERT_NO_FATAL_FAILURE(ready());
  // Routing sends only where the segment says the block is alive.
  ASSERT_TRUE(peer.makeReachable(ipcMakePhID(kHost, kVeve, 0), 7300));
  IpcConnPtr *pp = nullptr;
  ASSERT_EQ(entity->mRdmConnArray->mFind(0, &pp, nullptr), uTrue);
  IpcConn *relay = *pp;
  std::unique_ptr<IpcMsg> m(new IpcMsg());
  IpcPhysicalID dest = ipcMakePhID(kHost, kVeve, 0);
  // Relay 0 is chosen explicitly so that the messages go to the connection whose queue waiting()
  // counts.
  dest.u.mRdmID = 0;
  int32_t rdm = -1;
  auto waiting = [&] {
    uint32_t n = 0;
    bkCTCPConnGetMsgCount(relay->uc.mTCP, &n);
    return n;
  };
  // The stand-in reads nothing while the world stands still: large messages fill the socket,
  // then small ones wait in the out queue.
  qtest::LogCapture log(ulog::CRIT);
  // The limit of 400 ends the loop if the socket never fills, and the assertion after it then
  // reports that. Nothing in the loop lets the world run, so the queue cannot drain meanwhile.
  for (int k = 0; k < 400 && waiting() == 0; k++)
    ASSERT_EQ(ipcSend2Phy(kOther, static_cast<uint16_t>(IPC_MSG_STREAM_MAX_BODY), dest, &rdm,
                          m.get(), 0, nullptr),
              ipcRtn_SUCCESS);
  ASSERT_GT(waiting(), 0u);
  // A queue made and holding messages is enlarged by a copy that keeps them in order.
  GenPool *q = nullptr;
  ASSERT_EQ(bkCTCPConnGetOutgoingQ(relay->uc.mTCP, &q), bkRtn_SUCCESS);
  ASSERT_NE(q, nullptr);
  const uint32_t held = q->mCurPCount, size = q->mQueueSize;
  EXPECT_EQ(relay->mResizeOutBuff(size * 2, uFalse), uTrue);
  // The queue has to be fetched again, since enlarging replaced it and the old pointer must not be
  // used. Its mUserPtr must lead back to the TCP connection just as before.
  ASSERT_EQ(bkCTCPConnGetOutgoingQ(relay->uc.mTCP, &q), bkRtn_SUCCESS);
  EXPECT_EQ(q->mQueueSize, size * 2);
  EXPECT_EQ(q->mCurPCount, held);
  EXPECT_EQ(q->mUserPtr, relay->uc.mTCP);
  while (waiting() < 100)
    ASSERT_EQ(ipcSend2Phy(kOther, 0, dest, &rdm, m.get(), 0, nullptr), ipcRtn_SUCCESS);
  EXPECT_EQ(waiting(), 100u);
  EXPECT_EQ(relay->mBottleNeck, uFalse);  // exactly 100 changes nothing
  ASSERT_EQ(ipcSend2Phy(kOther, 0, dest, &rdm, m.get(), 0, nullptr), ipcRtn_SUCCESS);
  EXPECT_EQ(relay->mBottleNeck, uTrue);
  // The bottleneck is judged when a message is sent, hence one more send after the queue has
  // drained. Waiting for fewer than 99 leaves room for it: 98 and the new one make 99, still under
  // the 100 at which nothing changes.
  ASSERT_TRUE(until([&] { return waiting() < 99; }, 20000));
  ASSERT_EQ(ipcSend2Phy(kOther, 0, dest, &rdm, m.get(), 0, nullptr), ipcRtn_SUCCESS);
  EXPECT_EQ(relay->mBottleNeck, uFalse);
  EXPECT_TRUE(log.has("enter in bottleneck"));
  EXPECT_TRUE(log.has("exit from bottleneck"));
}

TEST_F(IpcEntityEnv, TheStatisticsPeriodClosesWithAReport) {
  ASSERT_NO_FATAL_FAILURE(ready());
  IpcConnPtr *pp = nullptr;
  ASSERT_EQ(entity->mRdmConnArray->mFind(1, &pp, nullptr), uTrue);
  IpcConn *relay = *pp;
  IpcMsg m;
  m.mHead.mMsgID = kReq;
  m.mHead.mSrcID = IpcAddrID(ipcMakePhID(5, kVeve, 0).value);
  m.mHead.mDestID = IpcAddrID(me().value);
  m.mHead.mBodyLen = 10;
  // The relay may have received messages during start-up, so the count is compared with this
  // earlier value and not with zero.
  uint32_t rx = relay->mStatCur.mRxPkt;
  ASSERT_TRUE(peer.sendAs(peer.rdmID(1), &m));
  ASSERT_TRUE(until([&] { return seen.handled.size() == 1; }));
  EXPECT_EQ(relay->mStatCur.mRxPkt, rx + 1);
  EXPECT_EQ(relay->mStatCur.mTxPkt, 0u);  // sending is counted only in relay entities
  qtest::LogCapture log(ulog::INFO);
  // The timer's callback is called directly, so the test need not wait for the period to end. It
  // moves the current figures to mStatPrev and starts the current ones again from zero.
  entity->mStatisticsReportCb();
  EXPECT_EQ(relay->mStatPrev.mRxPkt, rx + 1);
  EXPECT_EQ(relay->mStatCur.mRxPkt, 0u);
  EXPECT_EQ(relay->mStatCur.mTxQMaxByte, 0u);
  EXPECT_TRUE(log.has("mStaticsReportCb: mRdmConnArray"));
  EXPECT_TRUE(log.has("report: "));
}

}  // namespace
}  // namespace ipcentitytest

namespace ipcentitytest {
namespace {

std::vector<std::pair<uint32_t, uint16_t>> gAnnounced;
Boolean gAccept = uFalse;
// The callback gets no user pointer, so what it hears and the verdict it returns pass through the
// two globals above.
Boolean onBlkInfo(IpcEntity *, IpcPhysicalID ph, uint16_t port) {
  gAnnounced.emplace_back(ph.value, port);
  return gAccept;
}

TEST_F(IpcEntityEnv, AManagerEntityAsksItsMonitorAboutEachApplication) {
  ASSERT_EQ(ipcInit(world, "ICSM", 0, table, nullptr, IpcEntityChoice_IPCSM, &entity),
            ipcRtn_SUCCESS);
  EXPECT_EQ(entity->mLoopConn, nullptr);
  EXPECT_EQ(entity->mSmConn, nullptr);
  entity->mRegisterNotifyBlkInfoFromAppFn(onBlkInfo);
  gAnnounced.clear();
  uint32_t qalm = me().value, sm = ipcMakePhID(kHost, kIcsm, 0).value;
  // A refusal by the monitor is still answered: both rounds receive the full 36 bytes, and mIsOK
  // carries the callback's verdict. This differs from a failed access check, where the entity
  // closes without a word.
  for (Boolean accept : {uFalse, uTrue}) {
    gAccept = accept;
    RawPeer p(7000, "127.0.0.1");
    ASSERT_TRUE(p.ok);
    ASSERT_NO_FATAL_FAILURE(
        p.sendHostOrder(authRequest(qalm, sm, qalm * IPC_ACCESS_MULT_DEFAULT + sm)));
    std::vector<char> got;
    ASSERT_TRUE(until([&] {
      std::vector<char> more = p.drain();
      got.insert(got.end(), more.begin(), more.end());
      return got.size() >= 36;
    }));
    ipcConnNtoH(got.data());
    IpcInternalResAuthType res;
    memcpy(static_cast<void *>(&res), got.data() + 24, sizeof(res));
    EXPECT_EQ(res.mIsOK, accept);
  }
  ASSERT_EQ(gAnnounced.size(), 2u);
  EXPECT_EQ(gAnnounced[0].first, qalm);
  // The port reported to the monitor is the one authRequest writes into the body, not the port of
  // the connecting socket.
  EXPECT_EQ(gAnnounced[0].second, 7300);
}

}  // namespace
}  // namespace ipcentitytest

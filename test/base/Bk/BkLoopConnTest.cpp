/*
 * Drives loop connections through a test world whose clock the tests move by hand. A test requests
 * a connection, puts the wanted handler behaviour into the global gSeen, sends, and calls step()
 * to let the world run; onRead and onEvent write what they saw back into gSeen, where the test
 * checks it. The first pass at or after 10 ms only establishes the connection, and each later pass
 * delivers one message. Term frees the record, while destroy leaves it to the caller, so conn is
 * deleted only after a destroy.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "BkTestWorld.h"
#include "base/Bk/BkLoopConn.h"
#include "base/Util/ULog.h"
#include "support/LogCapture.h"

namespace {

using bktest::advanceMs;

// The terminal log of these tests: the shared capture with this file's levels.
class LogCapture : public qtest::LogCapture {
 public:
  LogCapture()
      : qtest::LogCapture(ulog::INFO | ulog::MIN | ulog::MAJ | ulog::CRIT | ulog::DEB1 |
                          ulog::DEB3) {}
};

// Script and record in one: the test fills in action and reply before a step, the handlers fill in
// the rest. Assigning a new Seen clears both sides, which tests with several rounds rely on.
struct Seen {
  std::vector<std::string> msgs;
  std::vector<BkLoopConnState> events;
  // What a handler does to the connection it was called for.
  enum Action { NONE, SEND_ON_READ, TERM_ON_READ, DESTROY_ON_READ, SEND_ON_ABORT, TERM_ON_ABORT };
  Action action = NONE;
  std::string reply;
  // Starts true and changes only in SEND_ON_READ, so it proves something only together with msgs,
  // which shows that the handler ran.
  bool readIntact = true;
  BkRtn actionRtn = bkRtn_SUCCESS;
};
// The handlers are plain functions without access to the fixture, so they share this global; SetUp
// resets it to keep events of one test out of the next.
Seen gSeen;

void onRead(BkLoopConn *conn, char *msg, uint32_t len) {
  // Copied by length, which keeps embedded zero bytes, and before the switch, because an action
  // may end the connection that handed over msg.
  std::string got(msg, len);
  gSeen.msgs.push_back(got);
  switch (gSeen.action) {
    case Seen::SEND_ON_READ:
      gSeen.actionRtn = bkLoopConnSend(conn, gSeen.reply.data(), gSeen.reply.size());
      // The message handed to us must survive our own send on the same connection.
      gSeen.readIntact = std::string(msg, len) == got;
      break;
    case Seen::TERM_ON_READ:
      gSeen.actionRtn = bkLoopConnTerm(conn);
      break;
    case Seen::DESTROY_ON_READ:
      gSeen.actionRtn = bkLoopConnDestroy(conn);
      break;
    default:
      break;
  }
}

void onEvent(BkLoopConn *conn, BkLoopConnState st) {
  gSeen.events.push_back(st);
  if (st != bkLoopConnState_ABORT) return;
  void *user = nullptr;
  // Has to come before the actions below: TERM_ON_ABORT frees conn.
  bkLoopConnGetUserPtr(conn, &user);
  if (gSeen.action == Seen::SEND_ON_ABORT) gSeen.actionRtn = bkLoopConnSend(conn, "x", 1);
  if (gSeen.action == Seen::TERM_ON_ABORT) gSeen.actionRtn = bkLoopConnTerm(conn);
}

class BkLoopConnTest : public bktest::BkWorldTest {
 protected:
  BkLoopConn *conn = nullptr;
  int user = 7;

  void SetUp() override {
    BkWorldTest::SetUp();
    gSeen = Seen();
    makeWorld();
  }

  // Loads the defaults first and then overrides them, so fields not named here keep their default.
  // With grow 0 the queue stays at queueLen bytes for good; the established state still needs 10
  // ms and a step.
  BkLoopConn *request(uint32_t queueLen = 1024, uint32_t grow = 0, char *name = nullptr) {
    BkLoopOpt opt;
    EXPECT_EQ(bkRtn_SUCCESS, bkLoopSetDefault(&opt));
    opt.mQueueLen = queueLen;
    opt.mGrow = grow;
    opt.mName = name;
    opt.userPtr = &user;
    BkLoopConn *c = nullptr;
    EXPECT_EQ(bkRtn_SUCCESS, bkLoopConnRequestConnection(world, onRead, onEvent, &c, &opt));
    return c;
  }

  // Compares the whole event list, so gSeen.events must be empty on entry; a second round in one
  // test needs a new Seen first.
  void connect() {
    conn = request();
    advanceMs(10);
    step();
    ASSERT_EQ(std::vector<BkLoopConnState>{bkLoopConnState_CONNECTED}, gSeen.events);
  }

  BkRtn send(const std::string &s) { return bkLoopConnSend(conn, s.data(), s.size()); }
};

TEST_F(BkLoopConnTest, EstablishesTenMillisecondsAfterTheRequest) {
  conn = request();
  EXPECT_EQ(bkLoopConnState_INIT, conn->mState);
  EXPECT_STREQ("bkLoopConn", bkLoopGetConnName(conn));
  // One millisecond short of the due time: this step must bring no event, and the single
  // millisecond added after it must.
  advanceMs(9);
  step();
  EXPECT_TRUE(gSeen.events.empty());
  advanceMs(1);
  step();
  EXPECT_EQ(std::vector<BkLoopConnState>{bkLoopConnState_CONNECTED}, gSeen.events);
  EXPECT_EQ(bkLoopConnState_CONNECTED, conn->mState);
  // Nothing queued: the delivery timer waits disabled and nothing is delivered.
  ASSERT_NE(nullptr, conn->mSensorTimer);
  EXPECT_EQ(0, conn->mSensorTimer->mEnabled);
  step();
  EXPECT_TRUE(gSeen.msgs.empty());
  EXPECT_EQ(bkRtn_SUCCESS, bkLoopConnTerm(conn));
}

TEST_F(BkLoopConnTest, DeliversOneMessagePerPassInOrder) {
  connect();
  // m2 carries a zero byte in the middle; its explicit length of 7 shows that messages go by
  // length and not up to the first zero.
  const std::string m1("first"), m2(std::string("se\0cond", 7)), m3(300, 'z');
  ASSERT_EQ(bkRtn_SUCCESS, send(m1));
  ASSERT_EQ(bkRtn_SUCCESS, send(m2));
  ASSERT_EQ(bkRtn_SUCCESS, send(m3));
  // Sent but not delivered until the loop runs.
  EXPECT_TRUE(gSeen.msgs.empty());
  std::vector<std::string> want = {m1, m2, m3};
  for (size_t i = 0; i < want.size(); i++) {
    step();
    ASSERT_EQ(i + 1, gSeen.msgs.size());
    EXPECT_EQ(want[i], gSeen.msgs[i]);
    // The timer stays on while messages wait: 1 after the first and second, 0 after the third has
    // emptied the queue.
    EXPECT_EQ(i + 1 < want.size() ? 1 : 0, conn->mSensorTimer->mEnabled) << "after message " << i;
  }
  step();
  EXPECT_EQ(3u, gSeen.msgs.size());
  EXPECT_EQ(bkRtn_SUCCESS, bkLoopConnTerm(conn));
}

TEST_F(BkLoopConnTest, MessageSentBeforeEstablishmentFollowsIt) {
  conn = request();
  ASSERT_EQ(bkRtn_SUCCESS, send("early"));
  // The send does not push establishment back to the 500 ms reload.
  advanceMs(10);
  step();
  EXPECT_EQ(std::vector<BkLoopConnState>{bkLoopConnState_CONNECTED}, gSeen.events);
  EXPECT_TRUE(gSeen.msgs.empty());
  // Establishment used up the pass before, so the waiting message needs one of its own.
  step();
  EXPECT_EQ(std::vector<std::string>{"early"}, gSeen.msgs);
  EXPECT_EQ(bkRtn_SUCCESS, bkLoopConnTerm(conn));
}

TEST_F(BkLoopConnTest, FullQueueWithoutGrowthOverflowsAndKeepsWhatItHolds) {
  // Room for one 8-byte message: its 40-byte head and 8 bytes.
  conn = request(48, 0);
  advanceMs(10);
  step();
  ASSERT_EQ(bkRtn_SUCCESS, send("12345678"));
  // The first message fills all 48 bytes. The refusal is reported twice, by the return value and
  // by an OVERFLOW event, while the connection itself stays CONNECTED.
  EXPECT_EQ(bkRtn_NOTALLOC, send("x"));
  EXPECT_EQ((std::vector<BkLoopConnState>{bkLoopConnState_CONNECTED, bkLoopConnState_OVERFLOW}),
            gSeen.events);
  EXPECT_EQ(bkLoopConnState_CONNECTED, conn->mState);
  step();
  EXPECT_EQ(std::vector<std::string>{"12345678"}, gSeen.msgs);
  // Delivered space is free again.
  EXPECT_EQ(bkRtn_SUCCESS, send("again"));
  step();
  EXPECT_EQ("again", gSeen.msgs.back());
  EXPECT_EQ(bkRtn_SUCCESS, bkLoopConnTerm(conn));
}

TEST_F(BkLoopConnTest, MessageBeyondSixteenBitLengthIsRefusedWithoutOverflow) {
  connect();
  // One byte more than a 16-bit length can express; taking one off below gives 65535, the largest
  // allowed.
  std::string big(65536, 'b');
  EXPECT_EQ(bkRtn_BADVAL, send(big));
  big.pop_back();
  // The queue grows for the largest message its length field can carry.
  BkLoopConn *grown = request(64, 4096);
  advanceMs(10);
  step();
  // Head and text need 65575 bytes. Growing from 64 in steps of 4096 takes 16 steps, to 65600, all
  // within this one send.
  EXPECT_EQ(bkRtn_SUCCESS, bkLoopConnSend(grown, big.data(), big.size()));
  step();
  ASSERT_EQ(1u, gSeen.msgs.size());
  EXPECT_EQ(big, gSeen.msgs[0]);
  for (BkLoopConnState st : gSeen.events) EXPECT_NE(bkLoopConnState_OVERFLOW, st);
  EXPECT_EQ(bkRtn_SUCCESS, bkLoopConnTerm(grown));
  EXPECT_EQ(bkRtn_SUCCESS, bkLoopConnTerm(conn));
}

TEST_F(BkLoopConnTest, DefaultQueueGrowsOneByteAtATime) {
  BkLoopOpt opt;
  ASSERT_EQ(bkRtn_SUCCESS, bkLoopSetDefault(&opt));
  EXPECT_EQ(1u, opt.mQueueLen);
  EXPECT_EQ(1u, opt.mGrow);
  EXPECT_EQ(nullptr, opt.mName);
  EXPECT_EQ(bkRtn_BADARG, bkLoopSetDefault(nullptr));
  ASSERT_EQ(bkRtn_SUCCESS, bkLoopConnRequestConnection(world, onRead, onEvent, &conn, &opt));
  {
    LogCapture log;
    ASSERT_EQ(bkRtn_SUCCESS, send("abcdefgh"));  // 48 bytes in the queue
    // Each growth step logs one line: from 1 to 48 bytes in steps of 1 makes 47 lines.
    EXPECT_EQ(47u, log.count("Grow ("));
    EXPECT_EQ(1u, log.count("bkLoopConn[GenPool_bkLoopC] Grow (1) => (2)"));
    EXPECT_EQ(1u, log.count("bkLoopConn[GenPool_bkLoopC] Grow (47) => (48)"));
  }
  EXPECT_EQ(48u, conn->mGenPool->mQueueSize);
  advanceMs(10);
  step();
  step();
  EXPECT_EQ(std::vector<std::string>{"abcdefgh"}, gSeen.msgs);
  EXPECT_EQ(bkRtn_SUCCESS, bkLoopConnTerm(conn));
}

TEST_F(BkLoopConnTest, LongNameIsCutToThirtyOneCharacters) {
  // The letters run through the alphabet, so a name cut at the wrong place cannot look right: 31
  // characters are a to z followed by a to e.
  std::string name(40, 'n');
  for (size_t i = 0; i < name.size(); i++) name[i] = static_cast<char>('a' + i % 26);
  LogCapture log;
  conn = request(1024, 0, name.data());
  EXPECT_EQ(name.substr(0, 31), bkLoopGetConnName(conn));
  EXPECT_EQ(1u, log.count("name is too long(40). so cut[" + name + "]"));
  EXPECT_EQ(bkRtn_SUCCESS, bkLoopConnTerm(conn));
}

TEST_F(BkLoopConnTest, TermIsSilentDestroyReportsAbortOnce) {
  connect();
  ASSERT_EQ(bkRtn_SUCCESS, send("dropped"));
  EXPECT_EQ(bkRtn_SUCCESS, bkLoopConnTerm(conn));
  // Still only the CONNECTED from connect(): ending by term brings no event.
  EXPECT_EQ(1u, gSeen.events.size());
  step();  // its timer is gone with it
  EXPECT_TRUE(gSeen.msgs.empty());

  gSeen = Seen();
  connect();
  ASSERT_EQ(bkRtn_SUCCESS, send("dropped"));
  EXPECT_EQ(bkRtn_SUCCESS, bkLoopConnDestroy(conn));
  // Repeating the call is allowed because the record still exists; it succeeds again without a
  // second ABORT.
  EXPECT_EQ(bkRtn_SUCCESS, bkLoopConnDestroy(conn));
  EXPECT_EQ((std::vector<BkLoopConnState>{bkLoopConnState_CONNECTED, bkLoopConnState_ABORT}),
            gSeen.events);
  EXPECT_EQ(bkLoopConnState_ABORT, conn->mState);
  EXPECT_EQ(bkRtn_BADSTATE, send("late"));
  EXPECT_EQ(bkRtn_BADSTATE, bkLoopConnTerm(conn));
  // Starts as a non-null value, so the null found below must have been written by the call.
  void *user = &user;
  EXPECT_EQ(bkRtn_SUCCESS, bkLoopConnGetUserPtr(conn, &user));
  EXPECT_EQ(nullptr, user);
  step();
  EXPECT_TRUE(gSeen.msgs.empty());
  delete conn;  // a destroyed record stays the caller's
  EXPECT_EQ(2u, gSeen.events.size());
}

TEST_F(BkLoopConnTest, ReplyFromReadHandlerLeavesTheDeliveredMessageIntact) {
  // Exactly one 16-byte message fits: the reply lands where the delivered one lay.
  conn = request(56, 0);
  advanceMs(10);
  step();
  gSeen.action = Seen::SEND_ON_READ;
  gSeen.reply = "BBBBBBBBBBBBBBBB";
  ASSERT_EQ(bkRtn_SUCCESS, send("AAAAAAAAAAAAAAAA"));
  step();
  // With room for one message only, the reply can be accepted only if the delivered message's
  // space was given back before the handler ran. The text handed to the handler therefore must not
  // lie in that space.
  EXPECT_EQ(bkRtn_SUCCESS, gSeen.actionRtn);
  EXPECT_TRUE(gSeen.readIntact);
  // Otherwise the reply's own delivery would send yet another reply.
  gSeen.action = Seen::NONE;
  // The reply is queued behind and comes on the next pass.
  step();
  EXPECT_EQ((std::vector<std::string>{"AAAAAAAAAAAAAAAA", "BBBBBBBBBBBBBBBB"}), gSeen.msgs);
  EXPECT_EQ(bkRtn_SUCCESS, bkLoopConnTerm(conn));
}

TEST_F(BkLoopConnTest, ReadHandlerMayEndItsOwnConnection) {
  struct Case {
    Seen::Action action;
    size_t events;  // CONNECTED, plus ABORT for a destroy
  } cases[] = {{Seen::TERM_ON_READ, 1}, {Seen::DESTROY_ON_READ, 2}};
  // After TERM_ON_READ conn points to freed memory, so the checks that follow the first step read
  // gSeen alone. The second step shows that the waiting "two" is dropped in both cases.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.action);
    gSeen = Seen();
    connect();
    ASSERT_EQ(bkRtn_SUCCESS, send("one"));
    ASSERT_EQ(bkRtn_SUCCESS, send("two"));
    gSeen.action = c.action;
    step();
    EXPECT_EQ(bkRtn_SUCCESS, gSeen.actionRtn);
    EXPECT_EQ(c.events, gSeen.events.size());
    step();
    EXPECT_EQ(std::vector<std::string>{"one"}, gSeen.msgs);
    if (c.action == Seen::DESTROY_ON_READ) delete conn;
  }
}

TEST_F(BkLoopConnTest, AbortHandlerMaySendOrTerminate) {
  connect();
  gSeen.action = Seen::SEND_ON_ABORT;
  EXPECT_EQ(bkRtn_SUCCESS, bkLoopConnDestroy(conn));
  // The record is already out of service when the ABORT handler runs, so a send from there is
  // refused for its state.
  EXPECT_EQ(bkRtn_BADSTATE, gSeen.actionRtn);
  delete conn;

  gSeen = Seen();
  connect();
  gSeen.action = Seen::TERM_ON_ABORT;
  // The handler frees the record; the destroy that called it finishes without touching it.
  EXPECT_EQ(bkRtn_SUCCESS, bkLoopConnDestroy(conn));
  // No delete follows here, unlike after the first round: the term inside the handler has freed
  // the record.
  EXPECT_EQ(bkRtn_SUCCESS, gSeen.actionRtn);
}

TEST_F(BkLoopConnTest, ReplacedQueueKeepsWaitingMessages) {
  connect();
  for (const char *m : {"a1", "b22", "c333"}) ASSERT_EQ(bkRtn_SUCCESS, send(m));
  GenPool *old = nullptr;
  ASSERT_EQ(bkRtn_SUCCESS, bkLoopConnGetOutgoingQ(conn, &old));
  GenPool *bigger = nullptr;
  // The clone carries the three waiting messages along, as the deliveries below show. It must be
  // set before old is deleted, since the connection uses old until then.
  ASSERT_EQ(uTrue, old->mClone(&bigger, 4096));
  ASSERT_EQ(bkRtn_SUCCESS, bkLoopConnSetOutgoingQ(conn, bigger));
  delete old;  // the connection does not release the queue it was given before
  for (int i = 0; i < 3; i++) step();
  EXPECT_EQ((std::vector<std::string>{"a1", "b22", "c333"}), gSeen.msgs);
  EXPECT_EQ(bkRtn_SUCCESS, bkLoopConnTerm(conn));
}

TEST_F(BkLoopConnTest, AccessorsAndFlatCallsRefuseNullArguments) {
  BkLoopOpt opt;
  bkLoopSetDefault(&opt);
  BkLoopConn *c = reinterpret_cast<BkLoopConn *>(&opt);
  EXPECT_EQ(bkRtn_BADARG, bkLoopConnRequestConnection(nullptr, onRead, onEvent, &c, &opt));
  EXPECT_EQ(bkRtn_BADARG, bkLoopConnRequestConnection(world, onRead, onEvent, nullptr, &opt));
  EXPECT_EQ(bkRtn_BADARG, bkLoopConnRequestConnection(world, onRead, onEvent, &c, nullptr));
  void *p = nullptr;
  GenPool *q = nullptr;
  EXPECT_EQ(bkRtn_BADARG, bkLoopConnGetUserPtr(nullptr, &p));
  EXPECT_EQ(bkRtn_BADARG, bkLoopConnGetOutgoingQ(nullptr, &q));
  EXPECT_EQ(bkRtn_BADARG, bkLoopConnSetOutgoingQ(nullptr, q));
  EXPECT_EQ(nullptr, bkLoopGetConnName(nullptr));
  EXPECT_EQ(bkRtn_BADARG, bkLoopConnSend(nullptr, "x", 1));
  EXPECT_EQ(bkRtn_BADARG, bkLoopConnTerm(nullptr));
  EXPECT_EQ(bkRtn_BADARG, bkLoopConnDestroy(nullptr));

  conn = request();
  EXPECT_EQ(bkRtn_BADARG, bkLoopConnSend(conn, nullptr, 4));
  EXPECT_EQ(bkRtn_BADARG, bkLoopConnGetUserPtr(conn, nullptr));
  // A refused null leaves the present queue in place, and the connection goes on working with it.
  EXPECT_EQ(bkRtn_BADARG, bkLoopConnSetOutgoingQ(conn, nullptr));
  EXPECT_EQ(bkRtn_SUCCESS, bkLoopConnGetUserPtr(conn, &p));
  EXPECT_EQ(&user, p);
  EXPECT_EQ(bkRtn_SUCCESS, bkLoopConnTerm(conn));
}

TEST_F(BkLoopConnTest, StateTextsAndDescription) {
  EXPECT_STREQ("INIT", bkLoopConnPrintf(bkLoopConnState_INIT));
  EXPECT_STREQ("CONNECTED", bkLoopConnPrintf(bkLoopConnState_CONNECTED));
  EXPECT_STREQ("ABORT", bkLoopConnPrintf(bkLoopConnState_ABORT));
  EXPECT_STREQ("OVERFLOW", bkLoopConnPrintf(bkLoopConnState_OVERFLOW));
  EXPECT_STREQ("UNKNOWN[9]", bkLoopConnPrintf(static_cast<BkLoopConnState>(9)));
  connect();
  ASSERT_EQ(bkRtn_SUCCESS, send("abc"));
  std::string d = conn->mPrintf();
  // Position 0 makes this a prefix check; it stops at 0x because the address after it differs from
  // run to run.
  EXPECT_EQ(0u, d.find("LoopConn[bkLoopConn] State[CONNECTED] mSensorTimer[0x"));
  // 1024 less 976 is 48: the 40-byte head plus the three bytes of "abc" filled up to 8.
  EXPECT_NE(std::string::npos, d.find("\nQS(1024) RS(976) RRS(976) LRS(0) RBNU(0) PC(1) CPS(3)"))
      << d;
  EXPECT_EQ(bkRtn_SUCCESS, bkLoopConnTerm(conn));
}

}  // namespace

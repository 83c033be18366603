// The senders under each bundling rule: packs at once or from the queues, one priority per
// pack, High before Middle before Low, the send timers, numbering per destination and its
// reuse after a refusal, the room of the transmit buffer, and what is dropped.
#include <cstring>

#include "AlMgEnv.h"
#include "support/LogCapture.h"

namespace almgtest {
namespace {

// A message of a library for the agent process, its body filled with tag.
std::unique_ptr<OaMsgFmt> outMsg(uint32_t bodySize, unsigned char tag) {
  std::unique_ptr<OaMsgFmt> m(new OaMsgFmt);
  memset(m.get(), 0, sizeof(OaMsgFmt));
  m->mHeader.mType = oaMsgTypeResponse;
  m->mHeader.mDstId = {kDm1, oaModIdAmTst};
  m->mHeader.mSrcId = {kMine, oaModIdAlTst};
  // The body is filled below with no check against its buffer, so bodySize must not exceed
  // OA_MSG_BODY_LEN. BadMessagesAreRefused gets its oversize length by changing the header
  // afterwards.
  m->mHeader.mBodySize = bodySize;
  memset(m->mBody.mBuff, tag, bodySize);
  return m;
}

// Tests set the rule with bundling() before start(), send messages, move the clock with ticks()
// and then read the packs that reached mApp. The counts used fit a tick of about 100 ms: 7 pass a
// 500 ms timer, 95 fall short of 10,000 ms.
class Trs : public AlMgEnv {
 protected:
  OaRtn send(uint32_t bodySize, unsigned char tag, OalPriLvl pri = oalPriLvlMiddle) {
    // The message is freed as soon as this statement ends, so whatever a rule queues has to
    // outlive the pointer passed here.
    return sender()->mSendMsg(outMsg(bodySize, tag).get(), pri);
  }
  uint32_t queued() { return sender()->mMsgMnt->mGetUsedCount(); }
  // The tags of a pack's messages, in order.
  std::vector<unsigned char> tags(const Pack &p) {
    std::vector<unsigned char> t;
    for (const Msg &m : p.mMsgs) {
      // An empty body counts as tag 0. The check on the next line makes sure a body holds one
      // value throughout, so mixed or shifted bytes fail even when the first byte is right.
      t.push_back(m.mBody.empty() ? 0 : m.mBody[0]);
      for (unsigned char c : m.mBody) EXPECT_EQ(c, m.mBody[0]);
    }
    return t;
  }
};

using Tags = std::vector<unsigned char>;

TEST_F(Trs, NoneSendsAtOnceAndARefusedPackKeepsNothing) {
  ASSERT_EQ(start(), oaRtnSuccess);
  mApp.mSendResult = oaRtnFail;
  EXPECT_EQ(send(10, 'a'), oaRtnFail);
  EXPECT_EQ(queued(), 0u);
  mApp.mSendResult = oaRtnSuccess;
  ASSERT_EQ(send(10, 'b'), oaRtnSuccess);
  ASSERT_EQ(mApp.mPacks.size(), 1u);
  EXPECT_EQ(mApp.mPacks[0].mHeader.mSeqId.mFsn, 1u);  // the refused pack's number
  EXPECT_EQ(tags(mApp.mPacks[0]), Tags{'b'});
  EXPECT_EQ(sender()->mSndTimer.mEnabled, uFalse);

  // After 65,535 comes 0.
  sender()->mMakeSeqId = 65534;
  // mMakeSeqId holds the last number given out, so from 65534 the three packs get 65535, 0 and 1.
  // They are at index 1 to 3, as the pack of 'b' is at 0.
  for (int i = 0; i < 3; i++) ASSERT_EQ(send(0, 0), oaRtnSuccess);
  EXPECT_EQ(mApp.mPacks[1].mHeader.mSeqId.mFsn, 65535u);
  EXPECT_EQ(mApp.mPacks[2].mHeader.mSeqId.mFsn, 0u);
  EXPECT_EQ(mApp.mPacks[3].mHeader.mSeqId.mFsn, 1u);
}

TEST_F(Trs, NoneWithMessagesWaitingDrainsOnePackEachHighFirst) {
  ASSERT_EQ(start(), oaRtnSuccess);
  // The two messages go straight into the queue, past mSendMsg, because under this rule a send
  // with an empty queue would leave at once.
  AlMgTrsMsg *q = sender()->mMsgMnt;
  ASSERT_EQ(q->mAddMsg(outMsg(8, 'L').get(), oalPriLvlLow), oaRtnSuccess);
  ASSERT_EQ(q->mAddMsg(outMsg(8, 'H').get(), oalPriLvlHigh), oaRtnSuccess);
  mApp.mSendResult = oaRtnFail;
  {
    qtest::LogCapture log;
    EXPECT_EQ(send(8, 'M'), oaRtnSuccess);  // queued behind the waiting ones
    EXPECT_TRUE(log.has("<mSendMsg> : msg count > 0"));
  }
  EXPECT_EQ(queued(), 3u);
  EXPECT_EQ(sender()->mSndTimer.mEnabled, uTrue);  // 2,000 ms
  mApp.mSendResult = oaRtnSuccess;
  // 15 ticks end before the 2,000 ms are over, and the 10 that follow pass them.
  ticks(15);
  EXPECT_TRUE(mApp.mPacks.empty());
  ticks(10);
  ASSERT_EQ(mApp.mPacks.size(), 3u);
  EXPECT_EQ(tags(mApp.mPacks[0]), Tags{'H'});
  EXPECT_EQ(tags(mApp.mPacks[1]), Tags{'M'});
  EXPECT_EQ(tags(mApp.mPacks[2]), Tags{'L'});
  // Three packs end at number 3, so the refused attempt before them used up none.
  EXPECT_EQ(mApp.mPacks[2].mHeader.mSeqId.mFsn, 3u);
  EXPECT_EQ(queued(), 0u);
  EXPECT_EQ(sender()->mSndTimer.mEnabled, uFalse);
}

TEST_F(Trs, TimeRuleSendsEachPriorityInItsOwnPack) {
  bundling(alMsgBdlTypeTime, 500);
  ASSERT_EQ(start(), oaRtnSuccess);
  // Low is sent after High and must also leave after it, in a pack of its own although all five
  // messages would fit in one.
  for (unsigned char t : {'1', '2', '3'}) ASSERT_EQ(send(20, t, oalPriLvlHigh), oaRtnSuccess);
  for (unsigned char t : {'4', '5'}) ASSERT_EQ(send(20, t, oalPriLvlLow), oaRtnSuccess);
  EXPECT_TRUE(mApp.mPacks.empty());
  ticks(7);
  ASSERT_EQ(mApp.mPacks.size(), 2u);
  EXPECT_EQ(tags(mApp.mPacks[0]), (Tags{'1', '2', '3'}));
  // Each message is a 24-byte header and a 20-byte body, 44 in all, so the size is 132. The pack's
  // own header is not counted.
  EXPECT_EQ(mApp.mPacks[0].mHeader.mMsgSize, 3u * 44);
  EXPECT_EQ(tags(mApp.mPacks[1]), (Tags{'4', '5'}));
  EXPECT_EQ(sender()->mSndTimer.mEnabled, uFalse);
  // A timer that finds the queues empty sends nothing and stays off.
  ticks(20);
  EXPECT_EQ(mApp.mPacks.size(), 2u);
}

TEST_F(Trs, TimeRuleKeepsRefusedPacksQueuedAndRetries) {
  bundling(alMsgBdlTypeTime, 500);
  ASSERT_EQ(start(), oaRtnSuccess);
  ASSERT_EQ(send(20, 'x'), oaRtnSuccess);
  ASSERT_EQ(send(20, 'y'), oaRtnSuccess);
  mApp.mSendResult = oaRtnFail;
  ticks(7);
  EXPECT_EQ(mApp.mRefused, 1);  // the drain stops at the first refusal
  EXPECT_EQ(queued(), 2u);
  EXPECT_EQ(sender()->mSndTimer.mEnabled, uTrue);
  mApp.mSendResult = oaRtnSuccess;
  // The timer was started again after the refusal, so the same wait brings the retry. Both
  // messages are still in order and the pack still gets number 1.
  ticks(7);
  ASSERT_EQ(mApp.mPacks.size(), 1u);
  EXPECT_EQ(tags(mApp.mPacks[0]), (Tags{'x', 'y'}));
  EXPECT_EQ(mApp.mPacks[0].mHeader.mSeqId.mFsn, 1u);
}

TEST_F(Trs, QueueRuleDrainsOnceItsSizeIsReached) {
  // A queued message of 124 bytes takes 168 with its queue head and fill.
  bundling(alMsgBdlTypeQueue, 400);
  ASSERT_EQ(start(), oaRtnSuccess);
  ASSERT_EQ(send(100, 'a'), oaRtnSuccess);
  ASSERT_EQ(send(100, 'b'), oaRtnSuccess);
  EXPECT_TRUE(mApp.mPacks.empty());
  EXPECT_EQ(sender()->mSndTimer.mEnabled, uTrue);  // 10,000 ms
  // Two messages take 336 of the 400, the third brings them to 504, and the drain happens inside
  // this send without a tick.
  ASSERT_EQ(send(100, 'c'), oaRtnSuccess);
  ASSERT_EQ(mApp.mPacks.size(), 1u);
  EXPECT_EQ(tags(mApp.mPacks[0]), (Tags{'a', 'b', 'c'}));
  EXPECT_EQ(sender()->mSndTimer.mEnabled, uFalse);
  // Below the size only the timer sends.
  ASSERT_EQ(send(100, 'd'), oaRtnSuccess);
  ticks(95);
  EXPECT_EQ(mApp.mPacks.size(), 1u);
  ticks(10);
  ASSERT_EQ(mApp.mPacks.size(), 2u);
  EXPECT_EQ(tags(mApp.mPacks[1]), Tags{'d'});
}

TEST_F(Trs, AFullSizeMessageFillsAPackAlone) {
  bundling(alMsgBdlTypeTime, 100);
  ASSERT_EQ(start(), oaRtnSuccess);
  ASSERT_EQ(send(OA_MSG_BODY_LEN, 'A'), oaRtnSuccess);
  ASSERT_EQ(send(OA_MSG_BODY_LEN, 'B'), oaRtnSuccess);
  // A second full-size message does not fit beside 'A', but 'B' leaves enough room for the 424
  // bytes of 'C'.
  ASSERT_EQ(send(400, 'C'), oaRtnSuccess);
  ticks(3);
  ASSERT_EQ(mApp.mPacks.size(), 2u);
  EXPECT_EQ(tags(mApp.mPacks[0]), Tags{'A'});
  EXPECT_EQ(mApp.mPacks[0].mHeader.mMsgSize, OA_MSG_MAX_LEN);
  EXPECT_EQ(tags(mApp.mPacks[1]), (Tags{'B', 'C'}));
  EXPECT_LE(mApp.mPacks[1].mHeader.mMsgSize, 65520u);
}

TEST_F(Trs, AMessageNoPackCanHoldIsRefusedOrDropped) {
  // 16 bytes go to the pack header and 200 are left for messages. The buffer has to be set before
  // start().
  mTx.assign(16 + 200, 0);
  ASSERT_EQ(start(), oaRtnSuccess);
  {
    qtest::LogCapture log;
    EXPECT_EQ(send(300, 'a'), oaRtnFail);  // sent at once: back to its caller
    EXPECT_TRUE(log.has("msg too long for a pack(len:324>room:200)"));
  }
  // The fixture is rebuilt by hand so that the same message can be tried under a queueing rule,
  // where the send succeeds and the length is only found too great at the drain.
  TearDown();
  SetUp();
  mTx.assign(16 + 200, 0);
  bundling(alMsgBdlTypeTime, 100);
  ASSERT_EQ(start(), oaRtnSuccess);
  ASSERT_EQ(send(300, 'a'), oaRtnSuccess);
  ASSERT_EQ(send(50, 'b'), oaRtnSuccess);
  qtest::LogCapture log;
  ticks(3);
  EXPECT_TRUE(log.has("msg too long for a pack(len:324>room:200), dropped"));
  ASSERT_EQ(mApp.mPacks.size(), 1u);  // the queue is not blocked
  EXPECT_EQ(tags(mApp.mPacks[0]), Tags{'b'});
  EXPECT_EQ(queued(), 0u);
}

TEST_F(Trs, BadMessagesAreRefused) {
  ASSERT_EQ(start(), oaRtnSuccess);
  EXPECT_EQ(sender()->mSendMsg(nullptr, oalPriLvlHigh), oaRtnInvalidParm);
  // The cast makes a value that is none of the three priorities.
  EXPECT_EQ(send(8, 'a', static_cast<OalPriLvl>(3)), oaRtnInvalidParm);
  std::unique_ptr<OaMsgFmt> m = outMsg(8, 'a');
  m->mHeader.mBodySize = OA_MSG_BODY_LEN + 1;
  EXPECT_EQ(sender()->mSendMsg(m.get(), oalPriLvlHigh), oaRtnInvalidParm);
  EXPECT_TRUE(mApp.mPacks.empty());
}

TEST_F(Trs, DestroyingASenderDropsWhatIsQueued) {
  bundling(alMsgBdlTypeTime, 500);
  ASSERT_EQ(start(), oaRtnSuccess);
  ASSERT_EQ(send(20, 'x'), oaRtnSuccess);
  ASSERT_EQ(alMgTerm(mMg), oaRtnSuccess);
  mMg = nullptr;
  // 20 ticks go well past the 500 ms, so a timer that outlived the manager would show up as a
  // pack.
  ticks(20);
  EXPECT_TRUE(mApp.mPacks.empty());
}

TEST_F(Trs, TheLaterOfTwoEntriesForOneDestinationServes) {
  // The copy keeps the destination the same, and only the bundling rule differs between the two
  // entries.
  mDms[1] = mDms[0];
  mDms[1].mBdlInfo = AlMsgBdlInfo{alMsgBdlTypeTime, {100}};
  mOpt.mDmList.mDmInfoNum = 2;
  ASSERT_EQ(start(), oaRtnSuccess);
  EXPECT_EQ(sender()->mBdlInfo.mType, alMsgBdlTypeTime);
  EXPECT_EQ(mMg->mLibMnt[oalLib_Trace]->mTrsMnt, sender());
}

}  // namespace
}  // namespace almgtest

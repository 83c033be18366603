// The agent against the trace block of the IPC stand-in: start-up and registration, its
// repetition until accepted, set and reset jobs and their answers, messages the agent does not
// serve, and the trace records sent to the trace manager.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ATrcTestEnv.h"
#include "support/LogCapture.h"

namespace atrctest {
namespace {

using ipcentitytest::gSeen;
using ipcentitytest::headOf;

// The registration carries the process's own id and the interest given at start-up. A check
// repeats it until an acceptance sets mRegStatus, and this case covers the accepted path, in which
// one registration is all that is sent.
TEST_F(TrcbEnv, TheAgentRegistersItsInterestAndStopsCheckingOnceAccepted) {
  start();
  const MA_rqRegElemStruct &rq = trcb.mRegs[0];
  EXPECT_EQ(rq.entId, me().value);
  EXPECT_EQ(rq.sysId, 0u);
  EXPECT_STREQ(rq.sysName, "");
  EXPECT_EQ(memcmp(&rq.trcInter, &interest, sizeof(interest)), 0);
  EXPECT_EQ(trcb.process().value, me().value);
  // The message may travel through any of the three relays, so each is searched until one has it;
  // exactly one copy is expected there.
  auto rx = rxOf(peer.rdmID(0), MA_rqRegElem);
  if (rx.empty()) rx = rxOf(peer.rdmID(1), MA_rqRegElem);
  if (rx.empty()) rx = rxOf(peer.rdmID(2), MA_rqRegElem);
  ASSERT_EQ(rx.size(), 1u);
  EXPECT_EQ(rx[0]->head().mDestID.value, trcbID().value);
  EXPECT_EQ(rx[0]->head().mBodyLen, sizeof(MA_rqRegElemStruct));

  // The trace block has the registration before the agent has its answer, so the status has to be
  // awaited.
  ASSERT_TRUE(until([&] { return g_aTrcEntity->mRegStatus == uTrue; }));
  EXPECT_EQ(g_aTrcEntity->mTrcIndex, 1);
  EXPECT_EQ(g_trcIsSetup, uTrue);
  EXPECT_EQ(ntraceInitCount(), 1);
  EXPECT_EQ(ntraceInitArg(0), 8750);
  // Twelve seconds span two of the five-second check intervals; a check that was still alive would
  // add registrations.
  run(12000);
  EXPECT_EQ(trcb.mRegs.size(), 1u);
}

// trcInit() takes world, entity and block from one descriptor and leads to the same agent as
// trcInit2(). The difference shows at the end: the EMS library is not initialised.
TEST_F(TrcbEnv, TheDescriptorFormStartsTheSameAgentWithoutTheEmsLibrary) {
  ready();
  // The trace block must be listening before the agent starts, since the first registration goes
  // out during start-up. The fixture's start() is of no use here because it calls trcInit2().
  ASSERT_TRUE(trcb.attach(&peer));
  char name[] = "QALM";
  BlkEntity blkEntity = {uTrue,
                         name,
                         static_cast<uint8_t>(ipcentitytest::kInst),
                         world,
                         scfgMakeIpcID(ipcentitytest::kHost, ipcentitytest::kQalm, 0),
                         entity};
  {
    // A descriptor missing, marked invalid or without world or entity starts nothing.
    qtest::LogCapture log;
    EXPECT_EQ(trcInit(nullptr, &myId, &destId, &interest, 1), uFalse);
    // Each case copies the good descriptor and spoils one field, so that the refusal can have only
    // that cause.
    BlkEntity bad = blkEntity;
    bad.mIsValid = uFalse;
    EXPECT_EQ(trcInit(&bad, &myId, &destId, &interest, 1), uFalse);
    bad = blkEntity;
    bad.mBkWorld = nullptr;
    EXPECT_EQ(trcInit(&bad, &myId, &destId, &interest, 1), uFalse);
    bad = blkEntity;
    bad.mIpcEntity = nullptr;
    EXPECT_EQ(trcInit(&bad, &myId, &destId, &interest, 1), uFalse);
    EXPECT_EQ(log.count("<trcInit> param is NULL"), 4u);
    // A refusal comes before the agent is created, which leaves the process free to start properly
    // afterwards.
    EXPECT_EQ(g_aTrcEntity, nullptr);
  }
  ASSERT_EQ(trcInit(&blkEntity, &myId, &destId, &interest, TRC_MAX_JOB), uTrue);
  ASSERT_TRUE(until([&] { return trcb.mRegs.size() == 1; }));
  EXPECT_EQ(trcb.mRegs[0].entId, me().value);
  EXPECT_EQ(memcmp(&trcb.mRegs[0].trcInter, &interest, sizeof(interest)), 0);
  EXPECT_EQ(g_aTrcEntity->mWorld, world);
  EXPECT_EQ(g_aTrcEntity->mIpcEntity, entity);
  EXPECT_EQ(g_aTrcEntity->mBlkId, ipcentitytest::kQalm);
  EXPECT_EQ(g_aTrcEntity->mHostId, ipcentitytest::kHost);
  // Start-up puts the agent's handler in the entity's slot for unhandled messages; this is how
  // trace messages reach the agent without handler rows of their own.
  EXPECT_EQ(entity->mUnknownMsgHandleFn, trcUnknownMsgHandlerFn);
  ASSERT_TRUE(until([&] { return g_aTrcEntity->mRegStatus == uTrue; }));
  EXPECT_EQ(ntraceInitCount(), 0);
}

// Runs one scenario for both ways of not being accepted, a refusal and no answer at all, which the
// agent must treat alike.
class TrcbRepeat : public TrcbEnv, public ::testing::WithParamInterface<SimTrcb::RegAnswer> {};

// While mRegStatus is uFalse the check fires every five seconds, clears the job table and
// registers again. Jobs received between two attempts are therefore lost with the next one.
TEST_P(TrcbRepeat, AnUnacceptedRegistrationIsRepeatedEveryFiveSecondsEmptyingTheJobs) {
  start(GetParam());
  // Jobs can be set before the registration is accepted.
  ASSERT_TRUE(trcb.setJob(1000001, job(4, "sip:a")));
  ASSERT_TRUE(setAnswers(1));
  EXPECT_EQ(g_aTrcEntity->mHoldNum(), 1u);
  // Three seconds lie within the first interval, so no repeat may have come yet; the four seconds
  // allowed next reach past the five-second mark.
  run(3000);
  EXPECT_EQ(trcb.mRegs.size(), 1u);
  ASSERT_TRUE(until([&] { return trcb.mRegs.size() == 2; }, 4000));
  // The job was held until this repeat, so the drop from 1 to 0 is the work of the second
  // registration.
  EXPECT_EQ(g_aTrcEntity->mHoldNum(), 0u);
  EXPECT_EQ(g_aTrcEntity->mRegStatus, uFalse);
  ASSERT_TRUE(until([&] { return trcb.mRegs.size() == 3; }, 6000));
  // Takes effect with the next repeat, as the attempts already made were refused or left
  // unanswered.
  trcb.mRegAnswer = SimTrcb::RegAnswer::kAccept;
  ASSERT_TRUE(until([&] { return g_aTrcEntity->mRegStatus == uTrue; }, 6000));
  // The count is taken after the acceptance and must then stand still for two further intervals.
  size_t regs = trcb.mRegs.size();
  run(11000);
  EXPECT_EQ(trcb.mRegs.size(), regs);
}

INSTANTIATE_TEST_SUITE_P(RefusedOrSilent, TrcbRepeat,
                         ::testing::Values(SimTrcb::RegAnswer::kRefuse,
                                           SimTrcb::RegAnswer::kSilent));

// One job goes through its whole life: no match, set, match, reset, no match, and a second reset
// that fails. The answers carry the job id and the user parameter of their request, by which the
// manager can pair them.
TEST_F(TrcbEnv, SetAndResetJobsChangeWhichCallsMatch) {
  start();
  AS_TRC_COND alice = cond("SIP:Alice@Example.com");
  AS_TRC_CALL_ID id = {};
  EXPECT_EQ(trcCond(&alice, 1, &id), uFalse);

  ASSERT_TRUE(trcb.setJob(2000001, job(7, "sip:alice"), 0x55));
  // The answer is awaited before matching, since the job is in the table only once the agent has
  // handled the request.
  ASSERT_TRUE(setAnswers(1));
  const auto &sa = trcb.mSetAnswers[0];
  EXPECT_EQ(sa.mBody.jobId, 2000001u);
  EXPECT_EQ(sa.mBody.result, uTrue);
  EXPECT_STREQ(sa.mBody.reason, "");
  EXPECT_EQ(sa.mUserParm, 0x55u);
  EXPECT_EQ(trcCond(&alice, 1, &id), uTrue);
  // The mask is the index inside the job data, 7, and not the 1 that belongs to the trace job id
  // 2000001.
  EXPECT_EQ(id.mask, 7u);

  // A reset may bring a condition along. It is written to the log here, while the job to be
  // removed is found by its id.
  AS_TRC_COND shown = cond("sip:alice");
  snprintf(shown.ip, sizeof(shown.ip), "%s", "10.1.1.1");
  {
    // The condition is logged at debug level, so the capture has to be opened at DEB0 to see it.
    qtest::LogCapture log(ulog::DEB0);
    ASSERT_TRUE(trcb.resetJob(2000001, &shown, 0x66));
    ASSERT_TRUE(resetAnswers(1));
    EXPECT_TRUE(log.has("<TRC_RST> ip       (10.1.1.1)"));
  }
  const auto &ra = trcb.mResetAnswers[0];
  EXPECT_EQ(ra.mBody.jobId, 2000001u);
  EXPECT_EQ(ra.mBody.regSys, 0u);
  EXPECT_EQ(ra.mBody.result, uTrue);
  EXPECT_EQ(ra.mUserParm, 0x66u);
  EXPECT_EQ(trcCond(&alice, 1, &id), uFalse);
  EXPECT_EQ(id.mask, 0u);

  ASSERT_TRUE(trcb.resetJob(2000001));
  ASSERT_TRUE(resetAnswers(2));
  // The job is already gone, yet the request is answered, with a failure and its reason, so the
  // manager is not left waiting.
  EXPECT_EQ(trcb.mResetAnswers[1].mBody.result, uFalse);
  EXPECT_STREQ(trcb.mResetAnswers[1].mBody.reason, "Invalid Trace JobID");
}

// The table of cases is one sequence on one agent, and "hold" is the number of jobs after each
// step, so the rows cannot be reordered. A refused request leaves the number as it was.
TEST_F(TrcbEnv, JobIdsAreCheckedAndEveryRequestIsAnswered) {
  start();
  struct Case {
    uint32_t jobId;
    bool reset;
    Boolean result;
    const char *reason;
    uint32_t hold;
  } cases[] = {
      {2080000, false, uTrue, "", 1},  // index 80,000
      {2080001, false, uFalse, "JobId(2080001) is out of range", 1},
      {500, false, uTrue, "", 2},  // index 0
      {0, false, uTrue, "", 3},    // index 0 as well
      {2080001, true, uFalse, "JobId(2080001) is out of range", 3},
      {2080000, true, uTrue, "", 2},
      {0, true, uTrue, "", 0},  // every job
  };
  // Counted separately, because set and reset answers arrive in separate lists; raising the count
  // before waiting demands one new answer for each request.
  size_t sets = 0, resets = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.jobId) + (c.reset ? " reset" : " set"));
    if (c.reset) {
      ASSERT_TRUE(trcb.resetJob(c.jobId));
      ASSERT_TRUE(resetAnswers(++resets));
      EXPECT_EQ(trcb.mResetAnswers.back().mBody.jobId, c.jobId);
      EXPECT_EQ(trcb.mResetAnswers.back().mBody.result, c.result);
      EXPECT_STREQ(trcb.mResetAnswers.back().mBody.reason, c.reason);
    } else {
      ASSERT_TRUE(trcb.setJob(c.jobId, job(1, "x")));
      ASSERT_TRUE(setAnswers(++sets));
      EXPECT_EQ(trcb.mSetAnswers.back().mBody.jobId, c.jobId);
      EXPECT_EQ(trcb.mSetAnswers.back().mBody.result, c.result);
      EXPECT_STREQ(trcb.mSetAnswers.back().mBody.reason, c.reason);
    }
    // Ids 500 and 0 both fall on index 0 but take an entry each, which makes 2 and then 3.
    // Resetting id 0 is the special case that empties the whole table, hence the final 0.
    EXPECT_EQ(g_aTrcEntity->mHoldNum(), c.hold);
    // The highest permitted index needs a slot of its own, so mJobID must have room for 80,001
    // entries, index 0 included.
    if (c.jobId == 2080000 && !c.reset) {
      EXPECT_NE(g_aTrcEntity->mJobID[80000], 0u);
    }
  }
}

// A body whose length differs from its structure's, in either direction, is dropped with a log
// line and gets no answer. A body of the right length may still hold texts without a terminator,
// and the agent ends those itself.
TEST_F(TrcbEnv, JobRequestsOfAnotherLengthAreDroppedAndStoredTextsAreTerminated) {
  start();
  MA_rqSetTrcStruct set;
  // Cleared through its raw bytes, padding included, since the structure is sent as it lies in
  // memory.
  memset(static_cast<void *>(&set), 0, sizeof(set));
  set.jobId = 1000003;
  set.trcCond = job(3, "");
  memset(set.trcCond.pttId, 'a', sizeof(set.trcCond.pttId));  // no terminator
  memset(set.trcCond.mco, 'm', sizeof(set.trcCond.mco));
  MA_rqResetTrcStruct reset;
  memset(static_cast<void *>(&reset), 0, sizeof(reset));
  {
    qtest::LogCapture log;
    // One byte too few, then one too many: 195 and 197 around the required 196 show that the check
    // is for equality and not for a minimum.
    ASSERT_TRUE(trcb.sendRaw(MA_rqSetTrc, &set, sizeof(set) - 1));
    char longer[sizeof(set) + 1] = {};
    memcpy(longer, &set, sizeof(set));
    ASSERT_TRUE(trcb.sendRaw(MA_rqSetTrc, longer, sizeof(longer)));
    ASSERT_TRUE(trcb.sendRaw(MA_rqResetTrc, &reset, sizeof(reset) - 4));
    ASSERT_TRUE(trcb.sendRaw(MA_rsRegElem, "\1", 1));
    // Lets the messages arrive while the log is still being captured; the drops have no answer
    // that could be waited for.
    run(300);
    EXPECT_EQ(log.count("dropped"), 4u);
    EXPECT_TRUE(log.has("<trc_rqSetTrc> body length(195) is not 196. dropped"));
    EXPECT_TRUE(log.has("<trc_rqSetTrc> body length(197) is not 196. dropped"));
    EXPECT_TRUE(log.has("<trc_rqResetTrc> body length(256) is not 260. dropped"));
    EXPECT_TRUE(log.has("<trc_rsRegElem> body length(1) is not 8. dropped"));
  }
  run(200);
  EXPECT_TRUE(trcb.mSetAnswers.empty());
  EXPECT_TRUE(trcb.mResetAnswers.empty());
  EXPECT_EQ(g_aTrcEntity->mHoldNum(), 0u);

  // The same content at its exact length is accepted, so the drops above were due to the length
  // alone.
  ASSERT_TRUE(trcb.sendRaw(MA_rqSetTrc, &set, sizeof(set)));
  ASSERT_TRUE(setAnswers(1));
  ATrcData *stored = nullptr;
  // Job id 1000003 has index 3, and mJobID turns that into the table id that mFind() expects.
  ASSERT_EQ(g_aTrcEntity->mFind(static_cast<int32_t>(g_aTrcEntity->mJobID[3]), &stored), uTrue);
  // The 64th byte of each text is overwritten with the terminator, leaving 63 characters. Without
  // it, reading the identity would run on into the fields behind it.
  EXPECT_EQ(strlen(stored->mData.pttId), 63u);
  EXPECT_EQ(strlen(stored->mData.mco), 63u);
  // Upper case against the stored lower case: the shortened identity still matches in full.
  AS_TRC_COND c = cond(std::string(63, 'A').c_str());
  AS_TRC_CALL_ID id = {};
  EXPECT_EQ(trcCond(&c, 1, &id), uTrue);
}

// The agent takes over the entity's single slot for unhandled messages, so it has to remember the
// former handler with its user pointer and pass on what is not its own.
TEST_F(TrcbEnv, OtherUnhandledMessagesReachTheHandlerTheEntityHadBefore) {
  start();
  EXPECT_EQ(entity->mUnknownMsgHandleFn, trcUnknownMsgHandlerFn);
  IpcMsg m;
  memset(static_cast<void *>(&m.mHead), 0, sizeof(m.mHead));
  m.mHead.mMsgID = kOther;
  m.mHead.mSrcID = IpcAddrID(ipcMakePhID(ipcentitytest::kHost, ipcentitytest::kVeve, 0).value);
  m.mHead.mDestID = IpcAddrID(me().value);
  m.mHead.mBodyLen = 3;
  memcpy(m.mBody, "abc", 3);
  // Sent through a relay, as messages from another block would come, so that it takes the normal
  // receive path to the unknown-message handler.
  ASSERT_TRUE(peer.sendAs(peer.rdmID(0), &m));
  ASSERT_TRUE(until([&] { return seen.unknown.size() == 1; }));
  EXPECT_EQ(headOf(seen.unknown[0]).mMsgID, kOther);
  // The former handler must get its own user pointer back; the agent's would be of the wrong type
  // for it.
  EXPECT_EQ(seen.unknownUser[0], &seen);
  EXPECT_EQ(std::string(seen.unknown[0].data() + IPC_MSG_HEAD_LEN, 3), "abc");
  trcTermForTest();
  // Ending the agent gives the slot back, so the entity no longer calls into an agent that is
  // gone.
  EXPECT_EQ(entity->mUnknownMsgHandleFn, ipcentitytest::onUnknown);
}

// Adapter from the IPC handler signature to the API call: the interest comes in as the user
// pointer, so the handler row must be registered with an AS_TRC_INTEREST.
void onRegElem(IpcEntity *, IpcConn *, IpcMsg *, void *user) {
  trc_rqRegElem(static_cast<AS_TRC_INTEREST *>(user));
}

// The manager can ask a process to register. The application's handler passes this to
// trc_rqRegElem(), which empties the job table and sends one registration, without starting
// endless repeats.
TEST_F(TrcbEnv, TheManagersRegistrationRequestMakesTheProcessRegisterOnceMore) {
  IpcMsgHandler row = {"MA_rqRegElem", MA_rqRegElem, onRegElem, &interest};
  start();
  ASSERT_EQ(ipcRegMsgHandler(&row, entity), ipcRtn_SUCCESS);
  ASSERT_TRUE(until([&] { return g_aTrcEntity->mRegStatus == uTrue; }));
  // A job is stored first, so that the empty table further down can be put down to the new
  // registration.
  ASSERT_TRUE(trcb.setJob(1000001, job(4, "")));
  ASSERT_TRUE(setAnswers(1));
  ASSERT_TRUE(trcb.askRegister());
  ASSERT_TRUE(until([&] { return trcb.mRegs.size() == 2; }));
  EXPECT_EQ(g_aTrcEntity->mHoldNum(), 0u);
  EXPECT_EQ(g_aTrcEntity->mRegStatus, uTrue);
  run(11000);
  // Two registrations in all, the one at start-up and the requested one; eleven seconds would show
  // any further repeat.
  EXPECT_EQ(trcb.mRegs.size(), 2u);
}

// A new manager knows nothing of this process, and the agent's check has ended by then. The return
// of the connections must therefore trigger the registration by itself.
TEST_F(TrcbEnv, AManagerThatRestartsIsRegisteredWithAgainWhenTheConnectionsComeBack) {
  start();
  ASSERT_TRUE(until([&] { return g_aTrcEntity->mRegStatus == uTrue; }));
  // Waiting past the five-second check makes sure that a later registration cannot come from it.
  run(6000);  // the check has seen the acceptance and ended
  // The peers' process dies: the manager with the relays; a new one knows no agent.
  trcb.detach();
  peer.stop();
  run(1000);
  ASSERT_TRUE(peer.start(world));
  SimTrcb fresh;
  ASSERT_TRUE(fresh.attach(&peer));
  // The limit is generous because the relay connections have to be set up again before anything
  // can be sent.
  ASSERT_TRUE(until([&] { return !fresh.mRegs.empty(); }, 15000));
  EXPECT_EQ(fresh.mRegs[0].entId, me().value);
  ASSERT_TRUE(until([&] { return g_aTrcEntity->mRegStatus == uTrue; }));
  // The events still reach the monitor the entity had, and one registration was enough.
  EXPECT_FALSE(seen.events.empty());
  // One or two registrations are accepted after a reconnect, but the number has to stay the same
  // over the next eleven seconds.
  const size_t regs = fresh.mRegs.size();
  run(11000);
  EXPECT_EQ(fresh.mRegs.size(), regs);
  EXPECT_LE(regs, 2u);
}

// Starting twice reuses the existing agent: its interest, its table size and its handler stay,
// while the jobs are cleared, the status falls back to uFalse and registration begins again.
TEST_F(TrcbEnv, ASecondStartKeepsTheFirstInterestAndTableAndRegistersAgain) {
  start();
  ASSERT_TRUE(until([&] { return g_aTrcEntity->mRegStatus == uTrue; }));
  // If the first check were still running, its repeats would mix with those of the second and the
  // count at the end would prove nothing.
  run(6000);  // the first check sees the acceptance and ends
  ASSERT_TRUE(trcb.setJob(1000001, job(4, "")));
  ASSERT_TRUE(setAnswers(1));
  ATrcEntity *first = g_aTrcEntity;
  uint32_t size = first->mJobList->mMaxBucketNum;
  AS_TRC_INTEREST other = sipInterest();
  other.trcType = AS_TRC_DIAM;
  // With no answer coming, the status stays uFalse and the second check has a reason to repeat.
  trcb.mRegAnswer = SimTrcb::RegAnswer::kSilent;
  ASSERT_EQ(trcInit2(&blk, world, entity, &myId, &destId, &other, 10), uTrue);
  EXPECT_EQ(g_aTrcEntity, first);
  // The second call asks for 10 jobs; the table keeps the size it got from TRC_MAX_JOB.
  EXPECT_EQ(first->mJobList->mMaxBucketNum, size);
  EXPECT_EQ(first->mHoldNum(), 0u);
  EXPECT_EQ(first->mRegStatus, uFalse);
  ASSERT_TRUE(until([&] { return trcb.mRegs.size() == 2; }));
  // The interest passed in named Diameter, yet SIP is registered, because the first interest is
  // kept.
  EXPECT_EQ(trcb.mRegs[1].trcInter.trcType, AS_TRC_SIP);
  EXPECT_EQ(ntraceInitCount(), 2);
  EXPECT_EQ(entity->mUnknownMsgHandleFn, trcUnknownMsgHandlerFn);
  // The check of the first start has ended; the second one repeats alone.
  run(5500);
  // Five and a half seconds hold exactly one repeat: first start, second start and this one make
  // three.
  EXPECT_EQ(trcb.mRegs.size(), 3u);
}

// Block, world, entity and interest are each required. The refusal comes before the agent or the
// set-up flag is touched, so the process remains in its state before start-up.
TEST_F(TrcbEnv, StartUpRefusesMissingArguments) {
  ready();
  qtest::LogCapture log;
  EXPECT_EQ(trcInit2(nullptr, world, entity, &myId, &destId, &interest, 1), uFalse);
  EXPECT_EQ(trcInit2(&blk, nullptr, entity, &myId, &destId, &interest, 1), uFalse);
  EXPECT_EQ(trcInit2(&blk, world, nullptr, &myId, &destId, &interest, 1), uFalse);
  EXPECT_EQ(trcInit2(&blk, world, entity, &myId, &destId, nullptr, 1), uFalse);
  EXPECT_EQ(trc_rqRegElem(nullptr), uFalse);
  EXPECT_EQ(log.count("<trcInit> param is NULL"), 4u);
  EXPECT_TRUE(log.has("<trc_rqRegElem> obj is NULL"));
  EXPECT_EQ(g_aTrcEntity, nullptr);
  EXPECT_EQ(g_trcIsSetup, uFalse);
}

// trcLog() has two ways in: pieces that collect in the agent's buffer until the detail sends them,
// and whole records sent in one call. Both use that buffer, so it must be emptied after each
// record.
TEST_F(TrcbEnv, TraceRecordsReachTheManagerWholeOrPiecewise) {
  start();
  ASSERT_TRUE(until([&] { return g_aTrcEntity->mRegStatus == uTrue; }));
  AS_TRC_CALL_ID id = {2000007, 0x11220033, 77};
  AS_TRC_HEAD head;
  ASSERT_EQ(sipTrcSetHead(&head, AS_TRC_TRF_RX, "qalm-host", "sip:alice@a"), uTrue);

  // Piecewise: the brief waits, the detail sends both; the next record starts empty.
  ASSERT_EQ(trcLog(&id, 1, TRC_BWT, &head, "INVITE %s", "sip:bob"), uTrue);
  // TRC_DET completes the record: it formats the detail, joins it to the waiting brief and sends
  // both.
  ASSERT_EQ(trcLog(&id, 1, TRC_DET, &head, "line %d", 2), uTrue);
  ASSERT_TRUE(until([&] { return trcb.mTrcData.size() == 1; }));
  const SimTrcb::TrcData &d = trcb.mTrcData[0];
  EXPECT_EQ(d.mRec.jobId, 2000007u);
  EXPECT_EQ(d.mRec.trcType, AS_TRC_SIP);
  EXPECT_EQ(memcmp(&d.mRec.callId, &id, sizeof(id)), 0);
  EXPECT_EQ(d.mRec.eventType, 1u);
  EXPECT_STREQ(d.mRec.msgBrief, "INVITE sip:bob");
  EXPECT_EQ(d.mRec.msgDetailLen, 6u);
  EXPECT_EQ(d.mDetail, "line 2");
  EXPECT_STREQ(d.mRec.msgHead.prot, "SIP");
  EXPECT_STREQ(d.mRec.msgHead.ent, "sip:alice@a");
  // Offset and text are both reset; otherwise the next brief would be appended to this one.
  EXPECT_EQ(g_aTrcEntity->mBrfOffset, 0u);
  EXPECT_EQ(g_aTrcEntity->mTrcData->msgBrief[0], '\0');

  // Whole records, with display data, the brief cut to 512 characters.
  AS_TRC_GUI gui;
  memset(static_cast<void *>(&gui), 0, sizeof(gui));
  snprintf(gui.prtType, sizeof(gui.prtType), "%s", "SIP");
  // Longer than the limit in one case only: the brief is cut from 600 to 512 characters, while the
  // 3000 of the detail pass whole.
  std::string brief(600, 'b'), detail(3000, 'd');
  // Records may take different relays: each is awaited before the next is sent.
  ASSERT_EQ(trcLog(&id, 3, &head, &gui, brief.c_str(), detail.c_str()), uTrue);
  ASSERT_TRUE(until([&] { return trcb.mTrcData.size() == 2; }));
  // The form without display data, and with a null detail, which counts as length 0.
  ASSERT_EQ(trcLog(&id, 0, &head, "short", nullptr), uTrue);
  ASSERT_TRUE(until([&] { return trcb.mTrcData.size() == 3; }));
  EXPECT_EQ(std::string(trcb.mTrcData[1].mRec.msgBrief), brief.substr(0, 512));
  EXPECT_EQ(trcb.mTrcData[1].mDetail, detail);
  EXPECT_STREQ(trcb.mTrcData[1].mRec.guiData.prtType, "SIP");
  EXPECT_EQ(trcb.mTrcData[1].mRec.eventType, 3u);
  // The record before this one carried "SIP" here, so the empty text shows that old display data
  // does not leak into the next record.
  EXPECT_STREQ(trcb.mTrcData[2].mRec.guiData.prtType, "");
  EXPECT_EQ(trcb.mTrcData[2].mRec.msgDetailLen, 0u);
  const SimIpcPeer::Rx *last = nullptr;
  for (const SimIpcPeer::Rx &r : peer.mRx)
    if (r.id() == MA_nfTrcData) last = &r;
  ASSERT_NE(last, nullptr);
  const SimIpcPeer::Rx &rx = *last;
  // The body ends where the detail would begin: only the used part of the record is sent, here
  // none of the detail.
  EXPECT_EQ(rx.head().mBodyLen, TRC_DATA_HEAD_LEN);
  EXPECT_EQ(rx.head().mDestID.value, trcbID().value);

  // Refusals send nothing.
  qtest::LogCapture log;
  // Mask 0 means that no job matched the call. Index 80,001 in the other id is one above the
  // highest permitted.
  AS_TRC_CALL_ID untraced = {0, 0, 0}, wide = {2080001, 0, 0};
  EXPECT_EQ(trcLog(&untraced, 1, &head, "b", "d"), uFalse);
  EXPECT_EQ(trcLog(&wide, 1, &head, "b", "d"), uFalse);
  EXPECT_EQ(trcLog(&id, 4, &head, "b", "d"), uFalse);
  // A value outside the log types, forced in by the cast, has to be caught by the function's own
  // check.
  EXPECT_EQ(trcLog(&id, 1, static_cast<TrcLogType>(7), &head, "%s", "x"), uFalse);
  EXPECT_TRUE(log.has("<trcLog> g_trcIsSetup(1), tcid->mask(0)"));
  EXPECT_TRUE(log.has("<trcLog> JobId is out of range (2080001, 1fbd01)"));
  EXPECT_TRUE(log.has("<trcLog> Invalid event(4)"));
  EXPECT_TRUE(log.has("<trcLog> Invalid Trace Type"));
  // Gives a record sent by mistake the time to arrive before the count is compared.
  run(200);
  EXPECT_EQ(trcb.mTrcData.size(), 3u);
}

// With an interest of type AS_TRC_NULL the record's type depends on the call key: a set top bit
// makes it AS_TRC_IFT, otherwise it stays AS_TRC_NULL.
TEST_F(TrcbEnv, AnInterestOfNoTypeMarksRecordsOfFilterKeysAsSuch) {
  // Changed before start(), which hands the interest to the agent; the agent goes by what it got
  // there.
  interest.trcType = AS_TRC_NULL;
  start();
  AS_TRC_HEAD head;
  ASSERT_EQ(sipTrcSetHead(&head, AS_TRC_TRF_TX, nullptr, "e"), uTrue);
  // The keys sit on both sides of the rule: 0x80000000 has just the top bit, 0x70000000 has the
  // three bits below it and must not count.
  AS_TRC_CALL_ID ift = {5, 0x80000000, 0}, plain = {5, 0x70000000, 0};
  ASSERT_EQ(trcLog(&ift, 1, &head, "a", "b"), uTrue);
  ASSERT_TRUE(until([&] { return trcb.mTrcData.size() == 1; }));
  ASSERT_EQ(trcLog(&plain, 1, &head, "a", "b"), uTrue);
  ASSERT_TRUE(until([&] { return trcb.mTrcData.size() == 2; }));
  EXPECT_EQ(trcb.mTrcData[0].mRec.trcType, AS_TRC_IFT);
  EXPECT_EQ(trcb.mTrcData[1].mRec.trcType, AS_TRC_NULL);
}

}  // namespace
}  // namespace atrctest

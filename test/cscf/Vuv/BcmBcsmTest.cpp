// The BCSM engine driven by a PIC table of recording functions (the application's role), the
// event-id names, the BCSM timers on a stepped world and the main object around them.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstring>
#include <string>
#include <vector>

#include "base/Bk/BkTTm.h"
#include "cscf/Vuv/BcmBcsm.h"
#include "cscf/Vuv/BcmEvt.h"
#include "cscf/Vuv/DidUror.h"
#include "support/LogCapture.h"
#include "support/SteppedWorld.h"

namespace {

using qtest::LogCapture;

// What a PIC function saw when it was called.
struct Rec {
  // Template argument P of the recording function, so it shows which table slot was really called,
  // whatever the event says about its PIC.
  int pic;
  B_picResult resOnEntry;
  B_bcsmPic prev;
  bool transition;  // mIsBasicTransition's answer
  uint64_t evtId;
  BcmEvtInfo_ *info;
  // Copied at entry, so a timer test can tell whether the context's timer id was cleared before or
  // after the PIC function ran.
  uint32_t ctxTimerId;
};

// Global because the table holds plain function pointers, which can carry no pointer to a fixture.
// SetUp empties it, and some tests clear it between two steps.
std::vector<Rec> gRecs;
// Where each PIC function goes on to (each entry one mProcNext), or nothing: wait.
std::vector<int> gNext[BCSM_PIC_max];
// A timer kind the PIC function starts, or -1.
int gStartTimer = -1;

// One instance per slot. P is fixed at compile time, so each slot gets its own function address
// and can report its own number.
template <int P>
void picFn(BcsmEvent_ *e) {
  const BcsmCtx_ *c = static_cast<const BcsmCtx_ *>(e->mCTXp);
  // Taken before the mProcNext calls below, which change the PIC, the previous PIC and the result
  // in this same event.
  Rec r{P, e->mPicResult, e->mPicPrev, false, e->mEvtId, e->mEvtInfo, c->mTimerId};
  r.transition = BcmBcsm::mIsBasicTransition(e) == uTrue;
  gRecs.push_back(r);
  // mProcNext only notes where to go. The entered PIC's function runs after this one has returned,
  // so a list of two targets does not nest two calls.
  for (int n : gNext[P]) BcmBcsm::mProcNext(e, static_cast<B_bcsmPic>(n));
  // One shot: the request is reset to -1 after use, otherwise the expiry of the timer started here
  // would start another one.
  if (gStartTimer >= 0) {
    bcmBcsmSetTimer(static_cast<BcsmCtx_ *>(e->mCTXp), static_cast<B_bcsmTimer>(gStartTimer),
                    nullptr);
    gStartTimer = -1;
  }
}

// The fold expands to t[0] = picFn<0>, t[1] = picFn<1> and so on for each number of the sequence.
template <int... P>
void fill(BcsmPicFuncTbl &t, std::integer_sequence<int, P...>) {
  ((t[P] = picFn<P>), ...);
}

// Every slot holds a function except 3, 11 and 20 (as a 20-slot table of the application).
BcsmPicFuncTbl gTbl;

// The shift binds tighter than the bitwise or: the class lands in the upper 32 bits and the number
// 5 within the class in the lower 32.
constexpr uint64_t kRecvReq = bcmEvtClass_Tr << 32 | 5;

// The type sits from bit 60 up, bit 49 is set and the slot fills the low 32 bits: slot 7 gives
// 0x0002000000000007 below the type bits. The cast to 64 bits must come before the shift. An
// expiry finds its engine by these type bits.
BcmBcsmId ctxIdOf(B_bcsmType type, uint32_t slot) {
  return static_cast<uint64_t>(type) << 60 | 1ull << 49 | slot;
}

class BcmBcsmTest : public testing::Test {
 protected:
  void SetUp() override {
    gRecs.clear();
    // The steering globals outlive a test, so what an earlier test left would send this one's PICs
    // elsewhere.
    for (auto &n : gNext) n.clear();
    gStartTimer = -1;
    fill(gTbl, std::make_integer_sequence<int, BCSM_PIC_max>());
    // Must follow fill, which writes every slot and would put functions back into these three.
    gTbl[3] = gTbl[11] = gTbl[20] = nullptr;
    BcmCBList cb;
    memset(&cb, 0, sizeof(cb));
    mUror = new DidUror("QALM", 0, &cb);
    ASSERT_EQ(mUror->mInitBcsm(BCSM_TYPE_tr, gTbl), uTrue);
    // Borrowed: the engine is held in the main object's mBcsm, and the fixture deletes only mUror.
    mEng = mUror->mBcsm[BCSM_TYPE_tr];
    ASSERT_NE(mEng, nullptr);
    memset(&mCtx, 0, sizeof(mCtx));
    mCtx.mCtxId = ctxIdOf(BCSM_TYPE_tr, 7);
    ASSERT_EQ(bcmBcsmInitCtx(&mCtx, BCSM_DIR_originate, BCSM_PIC_O_Null), uTrue);
  }
  void TearDown() override {
    delete mUror;
    // Called in every test, also in those that never ran startWorld and still have a null mWorld.
    qtest::deleteSteppedWorld(&mWorld);
  }
  // One event into the context from its stored PIC.
  void dispatch(uint64_t evtId = kRecvReq, BcmEvtInfo_ *info = nullptr) {
    // A failing ASSERT here leaves only dispatch, not the calling test. mSetEvent loads the
    // context's stored PIC and direction into the engine's event, and mProcPic then runs from
    // there.
    ASSERT_EQ(mEng->mSetEvent(&mCtx, evtId, info), uTrue);
    mEng->mProcPic();
  }
  std::vector<int> pics() const {
    std::vector<int> v;
    for (const Rec &r : gRecs) v.push_back(r.pic);
    return v;
  }
  // Needed before a test sets a timer. The wheel ticks every 100 msec, so the timer tests check
  // some ticks before and after the due time and not at the exact millisecond.
  void startWorld() {
    qtest::makeSteppedWorld(&mWorld);
    ASSERT_EQ(bkTTmInit(mWorld, TTM_100Msec), bkRtn_SUCCESS);
  }

  DidUror *mUror = nullptr;
  BcmBcsm *mEng = nullptr;
  // A running timer keeps this member's address as its user pointer, so the context has to stay in
  // place while the world runs.
  BcsmCtx_ mCtx;
  BkWorld *mWorld = nullptr;
};

TEST_F(BcmBcsmTest, AnEventRunsThroughTransitionsUntilAFunctionWaits) {
  // The chain is 0 to 5 to 9. PIC 9 has no entry in gNext, asks for nothing and so ends the loop.
  gNext[0] = {5};
  gNext[5] = {9};
  BcmEvtInfo_ info;
  memset(&info, 0, sizeof(info));
  dispatch(kRecvReq, &info);
  ASSERT_EQ(pics(), (std::vector<int>{0, 5, 9}));
  // Arriving event: no transition mark; entered PICs see the mark, the PIC left and the same
  // event with its information.
  EXPECT_EQ(gRecs[0].resOnEntry, RES_sigWait);
  EXPECT_FALSE(gRecs[0].transition);
  for (size_t i = 1; i < 3; i++) {
    EXPECT_EQ(gRecs[i].resOnEntry, RES_basicTransition);
    EXPECT_TRUE(gRecs[i].transition);
    EXPECT_EQ(gRecs[i].evtId, kRecvReq);
    EXPECT_EQ(gRecs[i].info, &info);
  }
  EXPECT_EQ(gRecs[1].prev, BCSM_PIC_O_Null);
  EXPECT_EQ(gRecs[2].prev, BCSM_PIC_O_SendCall);
  EXPECT_EQ(mCtx.mBcsmPic, BCSM_PIC_O_Disconnect);
  // The loop leaves the result at waiting, otherwise the next arriving event would look like a
  // transition to the first function.
  EXPECT_EQ(mEng->mEvent.mPicResult, RES_sigWait);

  // The next event starts where the context rests.
  gRecs.clear();
  dispatch(bcmEvtClass_Tr << 32 | 7);
  EXPECT_EQ(pics(), (std::vector<int>{9}));
  EXPECT_EQ(gRecs[0].resOnEntry, RES_sigWait);
}

TEST_F(BcmBcsmTest, TheLastOfTwoTransitionsWins) {
  // Each mProcNext takes effect at once on the event: the first sets previous 0 and PIC 4, the
  // second previous 4 and PIC 6. The loop then runs 6, and PIC 4 shows up as the one left although
  // its function never ran.
  gNext[0] = {4, 6};
  dispatch();
  EXPECT_EQ(pics(), (std::vector<int>{0, 6}));
  EXPECT_EQ(mCtx.mBcsmPic, BCSM_PIC_O_Alerting);
  EXPECT_EQ(gRecs[1].prev, BCSM_PIC_O_SelectRoute);
}

TEST_F(BcmBcsmTest, AForcedPicRunsOnceAsAnEventWhenCurrentElseAsATransition) {
  mCtx.mBcsmPic = BCSM_PIC_O_Active;
  ASSERT_EQ(mEng->mSetEvent(&mCtx, kRecvReq, nullptr), uTrue);
  // Same direction and PIC as the context holds, so nothing is entered and the function sees a
  // plain event.
  mEng->mProcPic(BCSM_DIR_originate, BCSM_PIC_O_Active);
  ASSERT_EQ(pics(), (std::vector<int>{7}));
  EXPECT_EQ(gRecs[0].resOnEntry, RES_sigWait);
  EXPECT_FALSE(gRecs[0].transition);

  gRecs.clear();
  // No new mSetEvent: the engine still holds the event of the first call. Direction and PIC now
  // differ from the context, so the context moves first and the function sees the transition mark
  // with PIC 7 as the one left.
  mEng->mProcPic(BCSM_DIR_terminate, BCSM_PIC_T_Active);
  ASSERT_EQ(pics(), (std::vector<int>{17}));
  EXPECT_TRUE(gRecs[0].transition);
  EXPECT_EQ(gRecs[0].prev, BCSM_PIC_O_Active);
  EXPECT_EQ(mCtx.mBcsmPic, BCSM_PIC_T_Active);
  EXPECT_EQ(mCtx.mBcsmDir, BCSM_DIR_terminate);
  EXPECT_EQ(mEng->mEvent.mDir, BCSM_DIR_terminate);
}

TEST_F(BcmBcsmTest, ATerminatingContextStartsInItsNullPic) {
  ASSERT_EQ(bcmBcsmInitCtx(&mCtx, BCSM_DIR_terminate, BCSM_PIC_T_Null), uTrue);
  dispatch();
  EXPECT_EQ(pics(), (std::vector<int>{10}));
  EXPECT_EQ(mEng->mEvent.mDir, BCSM_DIR_terminate);
}

// Empty slots and PICs outside the table (shared records can hold anything): one DEB0 line,
// no call, the context stays where it was.
TEST_F(BcmBcsmTest, EmptySlotsAndPicsOutsideTheTableCallNothing) {
  // 3 and 20 are slots SetUp emptied, 21 is BCSM_PIC_max and so the first index past the table,
  // and 1000 and -1 lie far beyond and below it.
  const int bad[] = {3, 20, 21, 1000, -1};
  for (int pic : bad) {
    SCOPED_TRACE(pic);
    gRecs.clear();
    mCtx.mBcsmPic = static_cast<B_bcsmPic>(pic);
    // A new capture for each PIC, so the count of one below is per dispatch and not a sum over the
    // loop.
    LogCapture log;
    dispatch();
    EXPECT_TRUE(gRecs.empty());
    EXPECT_EQ(mCtx.mBcsmPic, pic);
    EXPECT_EQ(mEng->mEvent.mPicResult, RES_sigWait);
    char line[128];
    snprintf(line, sizeof(line), "Not Exist Pic Function: ctxId(0x%" PRIx64 ":%" PRIu64 "),pic(%s)",
             mCtx.mCtxId, mCtx.mCtxId,
             pic == 3 ? "BCSM_PIC_O_AnalyzeNumber"
                      : (pic == 20 ? "BCSM_PIC_B_PlayAnn" : "unknown B_bcsmPic"));
    EXPECT_EQ(log.count(line), 1u) << log.text();
  }
  // A transition into an empty slot stops there, the context in the new PIC.
  mCtx.mBcsmPic = BCSM_PIC_O_Null;
  gRecs.clear();
  // The move is stored before the slot is looked up. PIC 0 is recorded, the context changes to 3,
  // and the empty slot then ends the run without a call.
  gNext[0] = {3};
  dispatch();
  EXPECT_EQ(pics(), (std::vector<int>{0}));
  EXPECT_EQ(mCtx.mBcsmPic, BCSM_PIC_O_AnalyzeNumber);
}

TEST_F(BcmBcsmTest, ForcedOrTransitionPicsOutsideTheTableAreRefusedChangingNothing) {
  mCtx.mBcsmPic = BCSM_PIC_O_Active;
  ASSERT_EQ(mEng->mSetEvent(&mCtx, kRecvReq, nullptr), uTrue);
  {
    LogCapture log;
    mEng->mProcPic(BCSM_DIR_originate, static_cast<B_bcsmPic>(21));
    // A valid PIC with a direction that does not exist is refused with the same line as a bad PIC,
    // hence the count of 2.
    mEng->mProcPic(static_cast<B_bcsmDir>(2), BCSM_PIC_O_Null);
    EXPECT_EQ(log.count("invalid pic("), 2u) << log.text();
  }
  EXPECT_TRUE(gRecs.empty());
  EXPECT_EQ(mCtx.mBcsmPic, BCSM_PIC_O_Active);
  EXPECT_EQ(mCtx.mBcsmDir, BCSM_DIR_originate);

  // A PIC function asking for PIC 21 stays where it is and the loop ends.
  gNext[7] = {21};
  LogCapture log;
  dispatch();
  EXPECT_EQ(pics(), (std::vector<int>{7}));
  EXPECT_EQ(mCtx.mBcsmPic, BCSM_PIC_O_Active);
  EXPECT_TRUE(log.has("invalid pic(21). stays in BCSM_PIC_O_Active")) << log.text();
}

TEST_F(BcmBcsmTest, NullContextsAndTablesChangeNothing) {
  EXPECT_EQ(mEng->mSetEvent(nullptr, kRecvReq, nullptr), uFalse);
  EXPECT_EQ(bcmBcsmInitCtx(nullptr, BCSM_DIR_originate, BCSM_PIC_O_Null), uFalse);
  // A zeroed event has a null context, which is enough for mProcNext to refuse and leave mPic at
  // 0.
  BcsmEvent_ e;
  memset(&e, 0, sizeof(e));
  EXPECT_EQ(BcmBcsm::mProcNext(&e, BCSM_PIC_O_Active), uFalse);
  EXPECT_EQ(BcmBcsm::mProcNext(nullptr, BCSM_PIC_O_Active), uFalse);
  EXPECT_EQ(BcmBcsm::mIsBasicTransition(nullptr), uFalse);
  EXPECT_EQ(e.mPic, BCSM_PIC_O_Null);
  // An engine that never had an event runs nothing.
  BcmBcsm fresh;
  ASSERT_EQ(fresh.mInit(BCSM_TYPE_call, gTbl), uTrue);
  fresh.mProcPic();
  fresh.mProcPic(BCSM_DIR_originate, BCSM_PIC_O_Active);
  fresh.mHandleEvent();
  EXPECT_TRUE(gRecs.empty());
  // A null table is refused and the engine keeps its own.
  EXPECT_EQ(fresh.mInit(BCSM_TYPE_opt, nullptr), uFalse);
  EXPECT_EQ(fresh.mGetBcsmType(), BCSM_TYPE_call);
  EXPECT_EQ(fresh.mBcsmPicFuncTbl, gTbl);
}

TEST_F(BcmBcsmTest, ASecondRegistrationOfATypeKeepsTheFirstEngine) {
  // All slots null: had this table replaced the first, every PIC of the type would have lost its
  // function. The call still answers uTrue, so the return value does not tell whether the table
  // was taken.
  BcsmPicFuncTbl other = {};
  EXPECT_EQ(mUror->mInitBcsm(BCSM_TYPE_tr, other), uTrue);
  EXPECT_EQ(mUror->mBcsm[BCSM_TYPE_tr], mEng);
  EXPECT_EQ(mEng->mBcsmPicFuncTbl, gTbl);
  EXPECT_EQ(mUror->mInitBcsm(BCSM_TYPE_call, nullptr), uFalse);
  EXPECT_EQ(mUror->mBcsm[BCSM_TYPE_call], nullptr);
  EXPECT_EQ(mUror->mInitBcsm(BCSM_TYPE_max, gTbl), uFalse);
}

TEST_F(BcmBcsmTest, DispatchTracesOnlyWithDeb0) {
  gNext[0] = {5};
  {
    LogCapture log(LogCapture::kAllLevels);
    dispatch();
    char head[128];
    snprintf(head, sizeof(head), "ctxId(0x%" PRIx64 ":%" PRIu64 ") ", mCtx.mCtxId, mCtx.mCtxId);
    EXPECT_TRUE(
        log.has(std::string(head) + "BCSM_PIC_O_Null BCSM_DIR_originate Event(bcmTrEvtId_RecvReq)"))
        << log.text();
    EXPECT_TRUE(log.has(std::string(head) +
                        "Transition BCSM_PIC_O_Null -> BCSM_PIC_O_SendCall BCSM_DIR_originate "
                        "Event(bcmTrEvtId_RecvReq)"));
    EXPECT_EQ(log.count(std::string(64, '=')), 4u);
  }
  // Without DEB0 nothing is formatted: the event printer's buffer keeps its last text.
  bcmBcsmInitCtx(&mCtx, BCSM_DIR_originate, BCSM_PIC_O_Null);
  // Ids without a name are printed into a buffer that the next such id overwrites. Had the
  // dispatch of 0x99 formatted its trace, this text would have changed.
  const char *buf = STR_BcmEvtId(0x77);
  LogCapture log(LogCapture::kAllLevels & ~ulog::DEB0);
  dispatch(0x99);
  EXPECT_STREQ(buf, "0x0000000000000077");
  EXPECT_EQ(log.text(), "");
}

// A name needs both halves of the id to match. An id without a name comes back as 0x and 16 hex
// digits, zero padded, as for 0x11 in class 4.
TEST(BcmEvtTest, EventIdNames) {
  struct Case {
    uint64_t id;
    const char *name;
  };
  const Case cases[] = {
      {0x1ull << 32 | 0, "bcmTrEvtId_TimeOut"},
      {0x1ull << 32 | 8, "bcmTrEvtId_RecvFailRsp"},
      {0x2ull << 32 | 0xb, "bcmRegEvtId_Max"},
      {0x4ull << 32 | 0x14, "bcmSubsEvtId_ReleaseSubs"},
      {0x4ull << 32 | 0x11, "0x0000000400000011"},
      {0x8ull << 32 | 0x1b, "bcmCallEvtId_ReleaseCallByOper"},
      {0x8ull << 32 | 0x19, "0x0000000800000019"},
      {0x10ull << 32 | 0x2950e2e, "bcmNrcEvtId_rsTran"},
      {0x20ull << 32 | 1, "bcmTimerEvtId_CxQuery"},
      {0x20ull << 32 | 4, "0x0000002000000004"},
      {0x40ull << 32 | 0x2950bcf, "bcmCxEvtId_rsCxAuthentication"},
      {0x80ull << 32 | 0x3950f5f, "bcmQmEvtId_rqSbiAbortSession"},
      {0x100ull << 32 | 0x1950e32, "bcmOptEvtId_rqDomSts"},
      {0x200ull << 32 | 0x3950e29, "bcmPaEvtId_nfOperComplete"},
      {0x400ull << 32 | 0x2950e25, "bcmIPSecEvtId_rsCtrlSa"},
      // Class 0x500 carries the bits of 0x400 and 0x100 and still names its own ids.
      {0x500ull << 32 | 0x1950fb6, "bcmAlgEvtId_rqCtrlTerm"},
      {0x500ull << 32 | 0x2950fba, "bcmAlgEvtId_rsNotify"},
      {0x500ull << 32 | 0x1950e32, "0x0000050001950e32"},
      {0x400ull << 32 | 0x1950fb6, "0x0000040001950fb6"},
      {0xffffffffffffffffull, "0xffffffffffffffff"},
  };
  // Compared one at a time, because the unnamed ids share one text buffer and a collected pointer
  // would show a later id.
  for (const Case &c : cases) EXPECT_STREQ(STR_BcmEvtId(c.id), c.name) << std::hex << c.id;
  EXPECT_STREQ(STR_B_bcsmTimer(BCSM_TIMER_Unspecfied), "BCSM_TIMER_Unspecfied");
  EXPECT_STREQ(STR_B_bcsmTimer(BCSM_TIMER_CxQeury), "BCSM_TIMER_CxQeury");
  EXPECT_STREQ(STR_B_bcsmTimer(BCSM_TIMER_RxQuery), "BCSM_TIMER_RxQuery");
  EXPECT_STREQ(STR_B_bcsmTimer(BCSM_TIMER_max), "unknown B_bcsmTimer");
}

// ---- timers

TEST_F(BcmBcsmTest, IntervalsByKind) {
  // Indexed by timer kind, in msec. The loop runs up to and including BCSM_TIMER_max, so the last
  // entry checks that a value that is no kind gets 5000. The 0 is the SeqFork kind, whose interval
  // is still unset in a new main object.
  const BkTTmMsec64 want[] = {5000, 5000, 5000, 3000, 1000, 5000, 0, 5000, 5000};
  for (uint32_t k = 0; k <= BCSM_TIMER_max; k++) EXPECT_EQ(BcmBcsm::sGetInterval(k), want[k]) << k;
  // The setting is in seconds and the answer in msec: 4 becomes 4000.
  mUror->mSeqForkIntv = 4;
  EXPECT_EQ(BcmBcsm::sGetInterval(BCSM_TIMER_SeqFork), 4000);
}

TEST_F(BcmBcsmTest, AnExpiryReachesTheContextsPicAsATimerEvent) {
  startWorld();
  mCtx.mBcsmPic = BCSM_PIC_O_Alerting;
  ASSERT_EQ(bcmBcsmSetTimer(&mCtx, BCSM_TIMER_NrcQeury, nullptr), uTrue);
  uint32_t id = mCtx.mTimerId;
  ASSERT_NE(id, 0u);
  BkTTm t;
  ASSERT_EQ(bkTTmGetUserTTm(id, &t), bkRtn_SUCCESS);
  EXPECT_EQ(t.mGivenTimeMsec, 5000);
  EXPECT_EQ(t.mRemainRpt, 1);
  EXPECT_EQ(t.mUserPtr, &mCtx);
  // The argument is the timer kind as a 4-byte integer. The handler drops a record whose argument
  // has another size.
  ASSERT_EQ(t.mArgSize, 4);
  qtest::runWorld(mWorld, 4800);
  EXPECT_TRUE(gRecs.empty());
  // 4800 + 400 = 5200 msec, just past the 5000 of this kind, while the check before it stood 200
  // msec short.
  qtest::runWorld(mWorld, 400);
  ASSERT_EQ(pics(), (std::vector<int>{6}));
  EXPECT_EQ(gRecs[0].evtId, bcmEvtClass_Timer << 32 | BCSM_TIMER_NrcQeury);
  EXPECT_EQ(gRecs[0].info, nullptr);
  EXPECT_EQ(gRecs[0].resOnEntry, RES_sigWait);
  EXPECT_EQ(gRecs[0].ctxTimerId, 0u);  // cleared before the PIC runs
  EXPECT_EQ(mCtx.mTimerId, 0u);
  // Longer than another full interval, which shows that the timer fires once and is not repeated.
  qtest::runWorld(mWorld, 6000);
  EXPECT_EQ(gRecs.size(), 1u);
}

TEST_F(BcmBcsmTest, APicFunctionMayStartTheNextTimerOnATimerEvent) {
  startWorld();
  ASSERT_EQ(bcmBcsmSetTimer(&mCtx, BCSM_TIMER_Terminated, nullptr), uTrue);
  // The first function starts a timer of 3000 msec at about 1000. The handler clears the context's
  // id before it runs the PIC, because clearing it afterwards would wipe the id of this new timer.
  // It is due at about 4000, and the world stops at 1200 + 3200 = 4400.
  gStartTimer = BCSM_TIMER_RxQuery;
  qtest::runWorld(mWorld, 1200);
  ASSERT_EQ(gRecs.size(), 1u);
  EXPECT_NE(mCtx.mTimerId, 0u);
  qtest::runWorld(mWorld, 3200);
  ASSERT_EQ(gRecs.size(), 2u);
  EXPECT_EQ(gRecs[1].evtId, bcmEvtClass_Timer << 32 | BCSM_TIMER_RxQuery);
}

TEST_F(BcmBcsmTest, ASecondSetReplacesTheFirstTimer) {
  startWorld();
  ASSERT_EQ(bcmBcsmSetTimer(&mCtx, BCSM_TIMER_Terminated, nullptr), uTrue);
  uint32_t first = mCtx.mTimerId;
  {
    LogCapture log;
    ASSERT_EQ(bcmBcsmSetTimer(&mCtx, BCSM_TIMER_CxQeury, nullptr), uTrue);
    char line[160];
    snprintf(line, sizeof(line),
             "<bcmBcsmSetTimer> : ctxId(0x%" PRIx64 ":%" PRIu64
             ") have timer(%u) BCSM_TIMER_CxQeury. try cancel",
             mCtx.mCtxId, mCtx.mCtxId, first);
    EXPECT_TRUE(log.has(line)) << log.text();
  }
  BkTTm t;
  EXPECT_NE(bkTTmGetUserTTm(first, &t), bkRtn_SUCCESS);
  // Past the due times of both kinds, 1000 and 5000 msec, so an old timer still alive would have
  // given a second record.
  qtest::runWorld(mWorld, 6000);
  ASSERT_EQ(gRecs.size(), 1u);
  EXPECT_EQ(gRecs[0].evtId, bcmEvtClass_Timer << 32 | BCSM_TIMER_CxQeury);
}

TEST_F(BcmBcsmTest, ACancelledTimerGivesNoEvent) {
  startWorld();
  ASSERT_EQ(bcmBcsmSetTimer(&mCtx, BCSM_TIMER_Terminated, nullptr), uTrue);
  EXPECT_EQ(bcmBcsmCancelTimer(&mCtx, BCSM_TIMER_Terminated), uTrue);
  EXPECT_EQ(mCtx.mTimerId, 0u);
  qtest::runWorld(mWorld, 2000);
  EXPECT_TRUE(gRecs.empty());
}

TEST_F(BcmBcsmTest, CancelWithoutATimerAsksTheTimerServiceNothing) {
  // No timer world at all: any call to the service would log its refusal.
  LogCapture log;
  EXPECT_EQ(bcmBcsmCancelTimer(&mCtx, BCSM_TIMER_CxQeury), uTrue);
  EXPECT_EQ(bcmBcsmCancelTimer(nullptr, BCSM_TIMER_CxQeury), uFalse);
  EXPECT_EQ(bcmBcsmInitTimer(nullptr), uFalse);
  EXPECT_EQ(bcmBcsmSetTimer(nullptr, BCSM_TIMER_CxQeury, nullptr), uFalse);
  EXPECT_EQ(log.count("<bcmBcsmCancelTimer> : pCTX is NULL"), 1u);
  EXPECT_EQ(log.count("<bcmBcsmInitTimer> : pCTX is NULL"), 1u);
  EXPECT_EQ(log.count("<bcmBcsmSetTimer> : pCTX is NULL"), 1u);
  EXPECT_FALSE(log.has("bkMTmCancel"));
  // 99 belongs to no timer here. bcmBcsmInitTimer still answers uTrue and sets the id to 0.
  mCtx.mTimerId = 99;
  EXPECT_EQ(bcmBcsmInitTimer(&mCtx), uTrue);
  EXPECT_EQ(mCtx.mTimerId, 0u);
}

TEST_F(BcmBcsmTest, SeqForkWithoutAnIntervalIsRefusedByTheWheel) {
  startWorld();
  LogCapture log;
  // mSeqForkIntv is 0, which makes an interval of 0 msec, and the wheel refuses it. The context
  // must be left with id 0, since no timer exists for it to name.
  EXPECT_EQ(bcmBcsmSetTimer(&mCtx, BCSM_TIMER_SeqFork, nullptr), uFalse);
  EXPECT_EQ(mCtx.mTimerId, 0u);
  EXPECT_TRUE(log.has(") bkTTmSet(0) fail. BCSM_TIMER_SeqFork")) << log.text();
}

TEST_F(BcmBcsmTest, StaleOrMalformedExpiriesAreDroppedWithTheirLine) {
  startWorld();
  ASSERT_EQ(bcmBcsmSetTimer(&mCtx, BCSM_TIMER_Terminated, nullptr), uTrue);
  uint32_t id = mCtx.mTimerId;
  // The slot was reused and its new owner runs another timer id.
  mCtx.mTimerId = id + 1000;
  {
    LogCapture log;
    qtest::runWorld(mWorld, 1200);
    char line[160];
    snprintf(line, sizeof(line),
             "ctxId(0x%" PRIx64 ":%" PRIu64 ") have timer(%u). but expired timer(%u)", mCtx.mCtxId,
             mCtx.mCtxId, id + 1000, id);
    EXPECT_TRUE(log.has(line)) << log.text();
  }
  EXPECT_TRUE(gRecs.empty());
  // A late expiry must leave the id alone: it belongs to the new owner's timer, which could
  // otherwise no longer be matched or cancelled.
  EXPECT_EQ(mCtx.mTimerId, id + 1000);
  mCtx.mTimerId = 0;

  // Records the service should never hand over.
  uint64_t wide = BCSM_TIMER_CxQeury;
  int32_t kind = BCSM_TIMER_CxQeury;
  BkTTm t;
  memset(&t, 0, sizeof(t));
  t.mTmID = 77;
  t.mUserPtr = &mCtx;
  t.mArg = &wide;
  t.mArgSize = sizeof(wide);
  LogCapture log;
  EXPECT_EQ(bcmBcsmTimerHandler(nullptr), uFalse);
  EXPECT_EQ(bcmBcsmTimerHandler(&t), uFalse);
  t.mArg = &kind;
  t.mArgSize = sizeof(kind);
  t.mUserPtr = nullptr;
  EXPECT_EQ(bcmBcsmTimerHandler(&t), uFalse);
  EXPECT_TRUE(log.has("<bcmBcsmTimerHandler> : Invalid ArgSize(8)...timer(77)")) << log.text();
  EXPECT_TRUE(log.has("<bcmBcsmTimerHandler> : Invalid UserPtr..  timer(77)"));
  EXPECT_TRUE(gRecs.empty());
}

TEST_F(BcmBcsmTest, AnExpiryOfATypeWithoutEngineOnlyClearsTheTimer) {
  startWorld();
  // SetUp registers an engine for tr alone, so subs is a type without an engine and BCSM_TYPE_max
  // is no type. The context's id must still be cleared, or it would go on naming a timer that has
  // ended.
  const B_bcsmType types[] = {BCSM_TYPE_subs, BCSM_TYPE_max};
  for (B_bcsmType type : types) {
    mCtx.mCtxId = ctxIdOf(type, 9);
    ASSERT_EQ(bcmBcsmSetTimer(&mCtx, BCSM_TIMER_Terminated, nullptr), uTrue);
    qtest::runWorld(mWorld, 1200);
    EXPECT_EQ(mCtx.mTimerId, 0u);
  }
  EXPECT_TRUE(gRecs.empty());
}

// ---- the main object

TEST(DidUrorTest, TheConstructorTakesNamesUpTo63CharactersAndTheCallbacks) {
  BcmCBList cb;
  memset(&cb, 0, sizeof(cb));
  // Setting this callback is what turns mWithDBRM on. The later part nulls it and gets the direct
  // backup. Lambdas without captures convert to plain function pointers, so they can be stored and
  // compared.
  cb.mInitShadowFn = [] {};
  cb.mNrcRecvFn = [](uint32_t, void *) {};
  std::string name63(63, 'Q');
  {
    LogCapture log;
    DidUror *u = new DidUror(name63.c_str(), 3, &cb);
    EXPECT_EQ(DidUror::sInstance, u);
    EXPECT_STREQ(u->mBlkName, name63.c_str());
    EXPECT_EQ(u->mInstID, 3);
    EXPECT_EQ(u->mWithDBRM, uTrue);
    EXPECT_EQ(u->mCBList.mNrcRecvFn, cb.mNrcRecvFn);
    EXPECT_EQ(u->mIsValid, uFalse);
    EXPECT_EQ(u->mWorld, nullptr);
    EXPECT_EQ(u->mBcsm[BCSM_TYPE_call], nullptr);
    EXPECT_TRUE(log.has("<DidUror> : Alitbase backup with DBRM"));
    delete u;
  }
  EXPECT_EQ(DidUror::sInstance, nullptr);
  cb.mInitShadowFn = nullptr;
  // One character too long. The name is refused whole and not cut, and the instance number stays 0
  // although 3 was passed.
  std::string name64(64, 'Q');
  {
    LogCapture log;
    DidUror *u = new DidUror(name64.c_str(), 3, &cb);
    EXPECT_TRUE(log.has("<DidUror> : Too Large BlkName(" + name64 + ")"));
    EXPECT_STREQ(u->mBlkName, "");
    EXPECT_EQ(u->mInstID, 0);
    delete u;
  }
  LogCapture log;
  DidUror *u = new DidUror("QALM", 0, &cb);
  EXPECT_EQ(u->mWithDBRM, uFalse);
  EXPECT_TRUE(log.has("<DidUror> : direct Alitbase  backup"));
  delete u;
}

TEST(DidUrorTest, TheSeventhTableIdOfBlock5) {
  DidUror *u = new DidUror("QALM", 0, nullptr);
  u->mBlkID = 5;
  // The sequence is process-wide: count from where it stands.
  const uint32_t first = u->mAssignTblID();
  // The block id is the top byte, 0xff the next, and the low 16 bits count. Block 5 therefore
  // gives 0x05ff in the upper half.
  EXPECT_EQ(first & 0xFFFF0000u, 0x05ff0000u);
  // One call before the loop, five in it and one after make seven ids, so the last is the first
  // plus 6.
  for (int i = 0; i < 5; i++) u->mAssignTblID();
  EXPECT_EQ(u->mAssignTblID(), first + 6);
  delete u;
}

TEST(DidUrorTest, RunReturnsWhenTheStatusStampIsRefused) {
  DidUror *u = new DidUror("QALM", 0, nullptr);
  LogCapture log;
  u->mRun();
  EXPECT_TRUE(log.has("<mRun> : scfgStartTimestamp() fail. err(")) << log.text();
  // The version is written after the stamp, so its absence from the log shows that mRun left at
  // the refused stamp.
  EXPECT_FALSE(log.has("scfgPutVersion"));
  delete u;
}

}  // namespace

// The call record: initialisation, state changes, time stamps and the record dumps.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "SipCallTestEnv.h"
#include "sip/SipCallMgr/SipCallStr.h"
#include "support/LogCapture.h"

namespace {

using sipcalltest::CallEnv;
using sipcalltest::kClust;
using sipcalltest::kInst;

class SipCallCtxTest : public CallEnv {
 protected:
  // Takes a record from the pool without initialising it, so that a test can call sipCallInitCtx
  // itself. When none is to be had the expectation fails and the result is null.
  SipCallCtx *fresh() {
    SipCallCtx *c = nullptr;
    EXPECT_EQ(sipCallGetCtx(kClust, kInst, &c), uTrue);
    return c;
  }
};

TEST_F(SipCallCtxTest, InitGivesTypeStateFirstDialogAttemptAndTheManagersParameters) {
  // The clock is fixed before the initialisation, which stamps the attempt from it.
  qtest::gNow = {1700000000, 250000};
  ent->mCcParm.mMinSE = 120;
  SipCallCtx *c = fresh();
  ASSERT_NE(c, nullptr);
  // The tag field has 64 bytes, so a tag of 100 characters is cut to 63 and the terminating zero.
  std::string longTag(100, 'x');
  char from[] = "peer-tag";
  ASSERT_EQ(sipCallInitCtx(c, sipCallType_Term, 0x0100000000000042ull, sipCallState_Null,
                           &longTag[0], from),
            uTrue);
  EXPECT_EQ(c->callType, sipCallType_Term);
  EXPECT_EQ(c->callState, sipCallState_Null);
  EXPECT_EQ(c->dlgInfo.mDlgCnt, 1);
  EXPECT_EQ(c->dlgInfo.mDetDlgIdx, 0);
  EXPECT_EQ(c->dlgInfo.dlgList[0].mDlgId, 0x0100000000000042ull);
  EXPECT_EQ(std::string(c->dlgInfo.dlgList[0].mTag), std::string(63, 'x'));
  EXPECT_STREQ(c->dlgInfo.dlgList[0].mServeTag, "peer-tag");
  EXPECT_EQ(c->callTime.time[sipCallTimeId_Attempt].tv_sec, 1700000000);
  EXPECT_EQ(c->callTime.time[sipCallTimeId_Attempt].tv_usec, 250000);
  // Only the attempt is stamped at the start. Zero seconds stand for a time not reached yet, which
  // the dump shows as a dash.
  EXPECT_EQ(c->callTime.time[sipCallTimeId_Setup].tv_sec, 0);
  // The parameters are copied from the manager at this point, so they have to be set there before
  // a call is initialised to have an effect on it.
  EXPECT_EQ(c->ccParm.mMinSE, 120u);
  ent->mCcParm.mMinSE = 300;  // a later change leaves the running call alone
  EXPECT_EQ(c->ccParm.mMinSE, 120u);

  // Without tags the entry keeps its zeroed tags; bad arguments change nothing.
  SipCallCtx *d = fresh();
  ASSERT_EQ(sipCallInitCtx(d, sipCallType_Orig, 7, sipCallState_Null, nullptr, nullptr), uTrue);
  EXPECT_STREQ(d->dlgInfo.dlgList[0].mTag, "");
  EXPECT_STREQ(d->dlgInfo.dlgList[0].mServeTag, "");
  SipCallCtx *e = fresh();
  // A copy of the whole record, so that the comparison catches a refused initialisation that has
  // already written some field.
  const SipCallCtx before = *e;
  qtest::LogCapture cap;
  // Dialog id 0 is refused, and the check has to come before the first write.
  EXPECT_EQ(sipCallInitCtx(e, sipCallType_Orig, 0, sipCallState_Null, from, from), uFalse);
  EXPECT_EQ(memcmp(&before, e, sizeof(before)), 0);
  SipCallCtx none;
  memset(&none, 0, sizeof(none));
  // A zeroed record has call id 0, as it was never taken from the pool, and is refused even though
  // the dialog id is valid.
  EXPECT_EQ(sipCallInitCtx(&none, sipCallType_Orig, 7, sipCallState_Null, from, from), uFalse);
  EXPECT_EQ(none.dlgInfo.mDlgCnt, 0);
  EXPECT_EQ(sipCallInitCtx(nullptr, sipCallType_Orig, 7, sipCallState_Null, from, from), uFalse);
  // The three refusals log different texts, so one capture is enough to show that each was refused
  // for its own reason.
  EXPECT_TRUE(cap.has("SipDlgId is invalid"));
  EXPECT_TRUE(cap.has("SipCallId is invalid"));
  EXPECT_TRUE(cap.has("pCallCtx is NULL"));
}

// The flag records that a call has begun to end. It outlasts later state changes, so code that
// tests it gets the same answer whatever state follows.
TEST_F(SipCallCtxTest, OnlyEnteringAnEndingStateSetsIsTerminatingAndNothingClearsIt) {
  for (int s = sipCallState_Null; s < sipCallState_Max; ++s) {
    // Each round needs a new record: the flag is never cleared, so one set for Rejected would
    // still be there in the rounds after it.
    SipCallCtx *c = call();
    ASSERT_NE(c, nullptr);
    c->callState = sipCallState_Trying;
    sipCallSetState(c, static_cast<SipCallState>(s));
    EXPECT_EQ(c->callState, s);
    // Terminated is not among the three: entering it directly from Trying leaves the flag unset.
    const bool ending =
        s == sipCallState_Rejected || s == sipCallState_Canceled || s == sipCallState_Released;
    EXPECT_EQ(sipCallHasFlag(c, sipCallFlag::isTerminating), ending)
        << STR_SipCallState(static_cast<SipCallState>(s));
    // A state change must touch no other flag; the wait flags in the same word decide when a call
    // may end.
    EXPECT_EQ(c->flags & ~sipCallFlag::isTerminating, 0u);
    ASSERT_EQ(sipCallRemoveCtx(c, uTrue), uTrue);
  }
  SipCallCtx *c = call();
  sipCallSetState(c, sipCallState_Released);
  sipCallSetState(c, sipCallState_Confirmed);
  EXPECT_TRUE(sipCallHasFlag(c, sipCallFlag::isTerminating));
  {
    qtest::LogCapture cap;
    // Setting the state a call already has is no change and is not logged.
    sipCallSetState(c, sipCallState_Confirmed);
    EXPECT_FALSE(cap.has("call state changed"));
  }
  qtest::LogCapture cap;
  sipCallSetState(c, sipCallState_Terminated);
  EXPECT_TRUE(cap.has("call state changed(sipCallState_Confirmed ---> sipCallState_Terminated)"));
  EXPECT_TRUE(sipCallHasFlag(c, sipCallFlag::isTerminating));
}

// Retransmissions or repeated events can reach the same point of a call again; the time kept is
// that of the first, unless the caller asks for the replacement.
TEST_F(SipCallCtxTest, TheFirstStampStaysUnlessForced) {
  SipCallCtx *c = call();
  qtest::gNow = {1700000100, 1000};
  sipCallSetTime(c, sipCallTimeId_Answer, uFalse);
  qtest::gNow = {1700000200, 2000};
  // Unforced and already stamped, so the time stays at 1700000100 although the clock has moved on
  // by 100 s.
  sipCallSetTime(c, sipCallTimeId_Answer, uFalse);
  EXPECT_EQ(c->callTime.time[sipCallTimeId_Answer].tv_sec, 1700000100);
  sipCallSetTime(c, sipCallTimeId_Answer, uTrue);
  EXPECT_EQ(c->callTime.time[sipCallTimeId_Answer].tv_sec, 1700000200);
  EXPECT_EQ(c->callTime.time[sipCallTimeId_Answer].tv_usec, 2000);
  const SipCallTime before = c->callTime;
  qtest::LogCapture cap;
  // The ids serve as indexes into five stamps, so 5 lies just past the end and -1 just before the
  // start. Both have to be refused before anything is written.
  sipCallSetTime(c, sipCallTimeId_Max, uTrue);
  sipCallSetTime(c, static_cast<SipCallTimeId>(-1), uTrue);
  EXPECT_EQ(memcmp(&before, &c->callTime, sizeof(before)), 0);
  EXPECT_TRUE(cap.has("invalid SipCallTime(sipCallTimeId_Max-5)"));
  // The log joins name and number with a dash, hence the two dashes in front of the 1.
  EXPECT_TRUE(cap.has("invalid SipCallTime(unknown_SipCallTimeId--1)"));
}

TEST_F(SipCallCtxTest, DumpsOfTheRecordAndItsParts) {
  // The dumps print local time, so the expected texts hold only in UTC, where 1700000000 is
  // 2023-11-14 22:13:20.
  ASSERT_STREQ(getenv("TZ"), "UTC");
  // The dump functions give an empty string, not null, for a missing or zeroed record, so their
  // result can go straight into a log line.
  EXPECT_STREQ(STR_SipCallCtx(nullptr), "");
  SipCallCtx none;
  memset(&none, 0, sizeof(none));
  EXPECT_STREQ(STR_SipCallCtx(&none), "");
  EXPECT_STREQ(STR_SipCallTime(nullptr), "");

  // The dump shows milliseconds, so 123456 microseconds appear as .123.
  qtest::gNow = {1700000000, 123456};
  char to[] = "t1", from[] = "f1";
  SipCallCtx *c = fresh();
  ASSERT_EQ(sipCallInitCtx(c, sipCallType_Orig, 0x0100000000000042ull, sipCallState_Null, to, from),
            uTrue);
  EXPECT_STREQ(
      STR_SipCallTime(&c->callTime),
      "\n\t\tsipCallTimeId_Attempt:2023-11-14 22:13:20.123\n\t\tsipCallTimeId_Setup:-"
      "\n\t\tsipCallTimeId_Alert:-\n\t\tsipCallTimeId_Answer:-\n\t\tsipCallTimeId_Release:-");
  c->timer.tmVal[sipCallTimerId_Call_complete_await] = 0x1f;
  EXPECT_STREQ(STR_SipCallTimer(&c->timer),
               "sipCallTimerId_Respond_await:0x0 sipCallTimerId_Answer_await:0x0 "
               "sipCallTimerId_Call_auth_await:0x0 sipCallTimerId_Call_complete_await:0x1f "
               "sipCallTimerId_Sess_refresh_await:0x0 sipCallTimerId_Sess_expiration_await:0x0 ");
  // The top bit has no name in the dump. It is set to show that an unknown flag neither appears
  // nor disturbs the others.
  SipCallFlags f = sipCallFlag::isAck2InitialINVITE | sipCallFlag::waitRsp2BYE |
                   sipCallFlag::isSessTimer | 0x80000000u;
  // The text is compared whole, so the places without a blank between two flags are part of what
  // is expected.
  EXPECT_STREQ(STR_SipCallFlags(&f),
               "isAck2InitialINVITE(T) isTerminating(F) mustBeTerminated(F) isNotAckPR(F)"
               "isNoPrack(F) isSndRefer(F) isRcvRefer(F) waitRsp2BYE(T)waitRsp2CANCEL(F) "
               "waitFinalRsp4Rel(F) waitACK4Rel(F) waitSndFinalRsp4Rel(F)waitSndRsp2BYE(F) "
               "waitSndACK4Rel(F) waitSndRsp2CANCEL(F) waitTermNOTIFY(F)waitSndTermNOTIFY(F) "
               "waitRsp2TermNOTIFY(F) waitSndRsp2TermNOTIFY(F) isAuthed(F)needSyncWithDlg(F) "
               "isGlareAnswered(F) isSessTimer(T)");
  // 90 s after the clock's 22:13:20, which the dump below shows as 22:14:50.
  c->sessExpirationTime = 1700000090;
  c->detSessRefresher = sipCallSessRefresher_Local;
  const std::string all = STR_SipCallCtx(c);
  const std::string id = std::to_string(c->callId);
  EXPECT_EQ(all.find("CALL INFO :: callId(0x"), 0u) << all;
  // The dialog id is printed in hex and in decimal: 0x100000000000042 is 2^56 + 66 =
  // 72057594037928002.
  EXPECT_NE(all.find("-" + id +
                     ") instId(3) clustId(1)\n\n\tcallType(sipCallType_Orig) "
                     "callState(sipCallState_Null)\n\tdlgInfo(mDlgCnt(1) mDetDlgIdx(0)\n"
                     "\t\tdlgList[0](mTag(t1) mServeTag(f1) "
                     "mDlgId(0x100000000000042-72057594037928002)"),
            std::string::npos)
      << all;
  // Unset times in this part print as empty brackets, unlike the dashes of the call times.
  EXPECT_NE(all.find("\texpireTimeOfReferEvt()\n\tsessExpiresVal(0) "
                     "detSessRefresher(sipCallSessRefresher_Local) "
                     "reqSessRefresherParm(sipCallSessRefresherParm_None) cseqOfSessRefreshReq(0)\n"
                     "\tsessExpirationTime(2023-11-14 22:14:50)\n\tsessUpdateTime()\n"),
            std::string::npos)
      << all;

  // A record as another process may have left it: five entries at most, tags within their
  // fields.
  c->dlgInfo.mDlgCnt = 9;
  // Fills the field to its last byte, leaving no terminating zero. The dump must therefore stop at
  // the field's size, or it would run on into the next one.
  memset(c->dlgInfo.dlgList[1].mTag, 'z', sizeof(c->dlgInfo.dlgList[1].mTag));
  memset(c->dlgInfo.dlgList[1].mServeTag, 'y', sizeof(c->dlgInfo.dlgList[1].mServeTag));
  const std::string dlgs = STR_SipCallDlgInfo(&c->dlgInfo);
  EXPECT_NE(dlgs.find("dlgList[4]("), std::string::npos);
  EXPECT_EQ(dlgs.find("dlgList[5]("), std::string::npos);
  // All 64 characters are shown, one more than sipCallInitCtx itself ever stores.
  EXPECT_NE(dlgs.find("mTag(" + std::string(64, 'z') + ") mServeTag(" + std::string(64, 'y') + ")"),
            std::string::npos);
}

}  // namespace

// The stack entity: start-up, its refusals, the HA table, registrations, the default reason
// phrases and the debug timer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "SipDftPhrases.h"
#include "base/Bk/BkTTm.h"
#include "sip/SipCom/SipApi.h"
#include "sip/SipCom/SipMsgApi.h"
#include "sip/SipCom/SipMsgValEntity.h"
#include "sip/SipCom/SipTrsEntity.h"
#include "support/LogCapture.h"
#include "support/sip/SipTestStack.h"

namespace {

using siptest::SipTestStack;
using siptest::StackOptions;

// Callbacks that do nothing. The start refuses a null receive function, and the registration tests
// compare these addresses with the pointers the entity stored.
void noRecv(SipEntity *, uint64_t, uint64_t, SipTpInfo, char *, uint32_t, void *) {}
void noEvent(SipEntity *, uint64_t, SipTpInfo, SipTrsEvent, SipTrsState, void *) {}
void noTrace(SipEntity *, uint64_t, SipTraceInfo, uint64_t) {}
void noUnusual(SipEntity *, SipTraceInfo) {}

// The search resumes one character after each hit, so overlapping matches count too: "aa" is found
// twice in "aaa".
size_t count(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
  return n;
}

TEST(SipEntityTest, StartsWithASmallCapacityAndClustersInInit) {
  StackOptions o;
  o.mClustNum = 2;
  // 0x101 loses its high bits and becomes cluster 1, which is the id the status queries below use.
  o.mClustIDs[0] = 0x101;  // the stack keeps the low 8 bits
  o.mClustIDs[1] = 7;
  SipTestStack s(o);
  ASSERT_TRUE(s.ok());
  SipEntity *e = s.entity();
  EXPECT_EQ(e->mIsRelay, uTrue);
  EXPECT_EQ(e->mInstNum, 3u);
  SipCapaInfo capa;
  ASSERT_EQ(sipGetCapaInfo(e, &capa), sipRtn_OK);
  EXPECT_EQ(capa.mInitTrsNum, 16u);
  // Starts from a different status, so reading Init proves that the call wrote its result.
  SipHaStatus st = sipHaStatus_Active;
  ASSERT_EQ(sipGetHaStatus(e, 1, &st), sipRtn_OK);
  EXPECT_EQ(st, sipHaStatus_Init);
  ASSERT_EQ(sipGetHaStatus(e, 7, &st), sipRtn_OK);
  EXPECT_EQ(sipGetHaStatus(e, 9, &st), sipRtn_NotExist);
  // The refusals differ: Init cannot be set from outside even on a known cluster, an unknown
  // cluster does not exist, and 0 is no status at all. Only the Standby call that follows changes
  // cluster 7.
  EXPECT_EQ(sipSetHaStatus(e, 7, sipHaStatus_Init), sipRtn_InvalParam);
  EXPECT_EQ(sipSetHaStatus(e, 9, sipHaStatus_Active), sipRtn_NotExist);
  EXPECT_EQ(sipSetHaStatus(e, 7, static_cast<SipHaStatus>(0)), sipRtn_BadArg);
  ASSERT_EQ(sipSetHaStatus(e, 7, sipHaStatus_Standby), sipRtn_OK);
  ASSERT_EQ(sipGetHaStatus(e, 7, &st), sipRtn_OK);
  EXPECT_EQ(st, sipHaStatus_Standby);
  EXPECT_EQ(sipGetHaStatus(e, 7, nullptr), sipRtn_BadArg);
}

// A cluster set the start must refuse, with the log text that tells why. mClustNum may exceed the
// two ids given here; the third id then stays 0 from the memset.
struct CapaCase {
  const char *mName;
  uint32_t mClustNum;
  uint32_t mIds[2];
  const char *mLine;
};

// A third cluster or a duplicate fails the start, and nothing of the entity is left behind.
TEST(SipEntityTest, BadClusterSetsFailTheStart) {
  const CapaCase cases[] = {
      {"duplicate", 2, {4, 4}, "is already registered"},
      {"three", 3, {4, 5}, ">= max(2)"},
  };
  for (const CapaCase &c : cases) {
    SCOPED_TRACE(c.mName);
    SipTestStack s;  // a world and fake clock for the failing start
    ASSERT_TRUE(s.ok());
    SipCapaInfo capa;
    memset(&capa, 0, sizeof(capa));
    capa.mInitTpNum = 4;
    capa.mInitTrsNum = 4;
    capa.mClustNum = c.mClustNum;
    capa.mClustIDs[0] = c.mIds[0];
    capa.mClustIDs[1] = c.mIds[1];
    // A marker that is never dereferenced: a failed start must leave the caller's pointer as it
    // was, which a null start value could not tell apart from being cleared.
    SipEntity *e = reinterpret_cast<SipEntity *>(0x1);
    qtest::LogCapture log(ulog::MIN);
    EXPECT_EQ(sipInit(s.world(), noRecv, noEvent, &capa, nullptr, &e), sipRtn_NotAlloc);
    EXPECT_EQ(e, reinterpret_cast<SipEntity *>(0x1)) << "untouched";
    EXPECT_NE(log.text().find(c.mLine), std::string::npos) << log.text();
    EXPECT_NE(log.text().find("sipInit] new SipEntity fail"), std::string::npos);
  }
}

TEST(SipEntityTest, StartRefusesMissingArguments) {
  SipTestStack s;
  ASSERT_TRUE(s.ok());
  SipCapaInfo capa;
  memset(&capa, 0, sizeof(capa));
  capa.mInitTpNum = 2;
  SipEntity *e = nullptr;
  // Each call leaves out one required argument and keeps the others valid, so the refusal can only
  // come from that one. The null fifth argument is common to all of them and is not what is
  // refused.
  EXPECT_EQ(sipInit(nullptr, noRecv, noEvent, &capa, nullptr, &e), sipRtn_BadArg);
  EXPECT_EQ(sipInit(s.world(), nullptr, noEvent, &capa, nullptr, &e), sipRtn_BadArg);
  EXPECT_EQ(sipInit(s.world(), noRecv, noEvent, nullptr, nullptr, &e), sipRtn_BadArg);
  EXPECT_EQ(sipInit(s.world(), noRecv, noEvent, &capa, nullptr, nullptr), sipRtn_BadArg);
  // No transport table: the transport layer is not valid and the start fails whole.
  capa.mInitTpNum = 0;
  EXPECT_EQ(sipInit(s.world(), noRecv, noEvent, &capa, nullptr, &e), sipRtn_NotAlloc);
  EXPECT_EQ(e, nullptr);
  EXPECT_EQ(sipTerm(nullptr), sipRtn_BadArg);
}

TEST(SipEntityTest, ReservesMessageSlotsOnlyWhenAsked) {
  unsigned hold = 0, before = 0, after = 0;
  // The count is asked for without an entity and may already include slots from earlier tests, so
  // the checks compare with this first reading rather than with fixed numbers.
  ASSERT_EQ(sipMsgGetHoldNum(&hold, &before), sipRtn_OK);
  StackOptions o;
  o.mInitMsgNum = 0;
  { SipTestStack s(o); }
  ASSERT_EQ(sipMsgGetHoldNum(&hold, &after), sipRtn_OK);
  EXPECT_EQ(after, before);
  // Built on the count already held, so that the request goes beyond the existing slots by 40.
  o.mInitMsgNum = before + 40;
  SipTestStack s(o);
  ASSERT_TRUE(s.ok());
  ASSERT_EQ(sipMsgGetHoldNum(&hold, &after), sipRtn_OK);
  EXPECT_GE(after, before + 40);
}

TEST(SipEntityTest, RegistrationsAndTheirRefusals) {
  SipTestStack s;
  ASSERT_TRUE(s.ok());
  SipEntity *e = s.entity();
  int other = 0;
  void *p = nullptr;
  // A null pointer is refused, and the pointer registered at the start must survive the refusal.
  EXPECT_EQ(sipSetUserPtr(e, nullptr), sipRtn_BadArg);
  ASSERT_EQ(sipGetUserPtr(e, &p), sipRtn_OK);
  EXPECT_EQ(p, &s.mAppUser) << "kept";
  ASSERT_EQ(sipSetUserPtr(e, &other), sipRtn_OK);
  ASSERT_EQ(sipGetUserPtr(e, &p), sipRtn_OK);
  EXPECT_EQ(p, &other);

  // The application cannot be registered through this call, even with valid functions. A dialog
  // user can, but only with a receive function, and it lands in the separate fields ending in 4D.
  EXPECT_EQ(sipAdpSetUser(e, sipUserType_App, noRecv, noEvent, nullptr), sipRtn_InvalParam);
  EXPECT_EQ(sipAdpSetUser(e, sipUserType_None, noRecv, noEvent, nullptr), sipRtn_BadArg);
  EXPECT_EQ(sipAdpSetUser(e, sipUserType_Dialog, nullptr, noEvent, nullptr), sipRtn_BadArg);
  ASSERT_EQ(sipAdpSetUser(e, sipUserType_Dialog, noRecv, noEvent, &other), sipRtn_OK);
  EXPECT_EQ(e->mTrsEntity->mTrsRecvFn4D, noRecv) << "a second registration overwrites";
  EXPECT_EQ(e->mTrsEntity->mUserPtr4D, &other);

  EXPECT_EQ(sipAdpSetPlugIn(e, nullptr), sipRtn_BadArg);

  SipUnusualTraceFn fn = nullptr;
  // Nothing has been registered yet, which is reported as not existing. A null entity and a null
  // result pointer each have their own code, so callers can tell the three apart.
  EXPECT_EQ(sipGetUnusualTraceFn(e, &fn), sipRtn_NotExist);
  EXPECT_EQ(sipGetUnusualTraceFn(nullptr, &fn), sipRtn_InternalErr);
  EXPECT_EQ(sipGetUnusualTraceFn(e, nullptr), sipRtn_BadArg);
  ASSERT_EQ(sipSetUnusualTraceFn(e, noUnusual), sipRtn_OK);
  ASSERT_EQ(sipGetUnusualTraceFn(e, &fn), sipRtn_OK);
  EXPECT_EQ(fn, noUnusual);

  EXPECT_EQ(sipTrsSetTraceFn(e, noTrace, sipUserType_None), sipRtn_BadArg);
  EXPECT_EQ(sipTrsSetTraceFn(e, noTrace, static_cast<SipUserType>(9)), sipRtn_InvalParam);
  EXPECT_EQ(sipTrsSetTraceFn(nullptr, noTrace, sipUserType_App), sipRtn_InternalErr);
  // Each user type has its own trace function, so setting one must not stand in for another; the
  // three fields are checked one by one below.
  for (SipUserType t : {sipUserType_App, sipUserType_RegCore, sipUserType_Dialog})
    ASSERT_EQ(sipTrsSetTraceFn(e, noTrace, t), sipRtn_OK);
  EXPECT_EQ(e->mTrsEntity->mTrsTraceFn, noTrace);
  EXPECT_EQ(e->mTrsEntity->mTrsTraceFn4RC, noTrace);
  EXPECT_EQ(e->mTrsEntity->mTrsTraceFn4D, noTrace);

  // Id 0 is refused as an argument, while 3 is acceptable as an id but names no transaction here.
  EXPECT_EQ(sipTrsSetTrUserPtr4Trace(e, 0, &other), sipRtn_BadArg);
  EXPECT_EQ(sipTrsSetTrUserPtr4Trace(e, 3, &other), sipRtn_NotExist);
}

// Every default phrase, as peers have always received it, misspellings included.
TEST(SipEntityTest, DefaultReasonPhrases) {
  SipTestStack s;
  ASSERT_TRUE(s.ok());
  const auto &phrases = sipcomtest::kDftPhrases;
  ASSERT_EQ(sizeof(phrases) / sizeof(phrases[0]), 52u);
  int set = 0;
  // The entity's table is indexed by code - 100, so 100 is entry 0 and 699 is entry 599. A code
  // without a phrase must hold an empty string, which also keeps it out of the final count.
  for (int code = 100; code <= 699; code++) {
    const char *want = "";
    for (const auto &p : phrases)
      if (p.mCode == code) want = p.mPhrase;
    EXPECT_STREQ(s.entity()->mDftReason[code - 100], want) << code;
    set += s.entity()->mDftReason[code - 100][0] != '\0';
  }
  EXPECT_EQ(set, 52);
}

TEST(SipEntityTest, SetDefaultReasonPhrase) {
  SipTestStack s;
  ASSERT_TRUE(s.ok());
  SipEntity *e = s.entity();
  // 64 characters is the longest phrase accepted. One more is refused whole, not cut, and the
  // phrase set before stays in entry 399.
  std::string p64(64, 'x'), p65(65, 'y');
  ASSERT_EQ(sipSetDftRspReason(e, 499, p64.c_str()), sipRtn_OK);
  EXPECT_EQ(std::string(e->mDftReason[399]), p64);
  EXPECT_EQ(sipSetDftRspReason(e, 499, p65.c_str()), sipRtn_InvalParam);
  EXPECT_EQ(std::string(e->mDftReason[399]), p64);
  EXPECT_EQ(sipSetDftRspReason(e, 699, "Last"), sipRtn_OK);
  EXPECT_STREQ(e->mDftReason[599], "Last");
  // Codes just outside 100 to 699 are invalid parameters, whereas 0 counts as a missing argument.
  EXPECT_EQ(sipSetDftRspReason(e, 700, "x"), sipRtn_InvalParam);
  EXPECT_EQ(sipSetDftRspReason(e, 99, "x"), sipRtn_InvalParam);
  EXPECT_EQ(sipSetDftRspReason(e, 0, "x"), sipRtn_BadArg);
  EXPECT_EQ(sipSetDftRspReason(e, 200, nullptr), sipRtn_BadArg);
}

TEST(SipEntityTest, DebugTimerLogsEveryTenSeconds) {
  SipTestStack s;
  ASSERT_TRUE(s.ok());
  qtest::LogCapture log(ulog::MIN);
  // The first step stops 100 ms short of the first line and the second ends at 30,100 ms, so the
  // marks at 10, 20 and 30 seconds give exactly three lines.
  s.advanceMs(9900);
  s.advanceMs(20200);
  EXPECT_EQ(count(log.text(), "debugFn] MaxTrsNum(16), HoldTrsNum(0), HoldTrsPNum(0)"), 3u)
      << log.text();
}

// Each line gives the most transactions held since the line before, the ones already gone
// included; the next counts from what is still held.
TEST(SipEntityTest, DebugTimerLogsTheTablesPeakSinceTheLineBefore) {
  SipTestStack s;
  ASSERT_TRUE(s.ok());
  SipEntity *e = s.entity();
  e->mTrsEntity->mTrsMax = 40;
  const SipTpInfo from = siptest::tuple(sipProtocol_udp, "10.0.0.1", 5060, "192.0.2.10", 5070);
  SipTrsId trs[3] = {0, 0, 0};
  // The transactions come and go in the middle of the first ten-second interval, so two of them
  // are already gone when its line is written.
  s.advanceMs(5000);
  for (SipTrsId &t : trs) ASSERT_EQ(sipCreateTrs(e, from, nullptr, &t, sipUserType_App), sipRtn_OK);
  ASSERT_EQ(sipTermTrs(e, trs[0], uTrue), sipRtn_OK);
  ASSERT_EQ(sipTermTrs(e, trs[1], uTrue), sipRtn_OK);
  qtest::LogCapture log(ulog::MIN);
  // This reaches 10,100 ms and the first line, whose peak is 3 although one transaction is left.
  // The next step reaches 20,100 ms, where the peak has restarted from that one and not from 0.
  s.advanceMs(5100);
  s.advanceMs(10000);
  EXPECT_EQ(count(log.text(), "debugFn] PeakTrsNum(3) since the line before, TrsMax(40)"), 1u)
      << log.text();
  EXPECT_EQ(count(log.text(), "debugFn] PeakTrsNum(1) since the line before, TrsMax(40)"), 1u)
      << log.text();
  // Ends the transaction that was kept for the second line before the stack itself goes away.
  sipTermTrs(e, trs[2], uTrue);
}

}  // namespace

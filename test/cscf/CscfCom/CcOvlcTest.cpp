// Admission control over a record and lock in shared anonymous memory (as two processes share
// them in the segment), on a stepped clock.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/Bk/BkClock.h"
#include "cscf/CscfCom/CcOvlc.h"
#include "support/ForkChild.h"
#include "support/LogCapture.h"
#include "support/OvldGap.h"

namespace {

time_t gSec = 1000;
suseconds_t gUsec = 0;
int fakeTimeOfDay(timeval *tv) {
  tv->tv_sec = gSec;
  tv->tv_usec = gUsec;
  return 0;
}

class CcOvlcTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(gap.install(0));
    gSec = 1000;
    gUsec = 0;
    static const BkClockSource src = {fakeTimeOfDay, nullptr};
    bkClockSetSource(&src);
  }
  void TearDown() override {
    gap.off();
    bkClockSetSource(nullptr);
  }
  std::string invites(int n) {
    std::string r;
    for (int i = 0; i < n; i++) r += ccCallGap_INVITE() == 1 ? '1' : '0';
    return r;
  }
  qtest::OvldGap gap;
};

TEST_F(CcOvlcTest, AtMostTheLimitPerSecondFirstOfEachSecondIncluded) {
  gap.bcm().mCPS = 3;
  EXPECT_EQ(invites(6), "111000");
  EXPECT_EQ(gap.bcm().secCallAttemptCount, 6u);
  EXPECT_EQ(gap.bcm().secCallPassCount, 3u);
  EXPECT_EQ(gap.bcm().CallAttemptCount, 6u);
  EXPECT_EQ(gap.bcm().CallPassCount, 3u);
  EXPECT_EQ(gap.bcm().mLastCallTime, 1000);
  EXPECT_EQ(gap.bcm().peakCps, 0u);
  gSec = 1001;
  EXPECT_EQ(invites(4), "1110");
  EXPECT_EQ(gap.bcm().peakCps, 6u);
  // A clock step back is a new second too.
  gSec = 990;
  EXPECT_EQ(invites(1), "1");
  EXPECT_EQ(gap.bcm().mLastCallTime, 990);
  EXPECT_EQ(gap.bcm().CallAttemptCount, 11u);
  EXPECT_EQ(gap.bcm().CallPassCount, 7u);
  // mmiCPS, when set, is the limit whatever mCPS says.
  gap.bcm().mmiCPS = 1;
  gSec = 991;
  EXPECT_EQ(invites(2), "10");
}

TEST_F(CcOvlcTest, TheAlarmIsRefreshedAfterTheInviteThatOpenedASecond) {
  gap.bcm().mCPS = 1;
  EXPECT_EQ(invites(3), "100");  // second S: two rejected
  EXPECT_EQ(cps_ovld_flag, 1);
  EXPECT_EQ(gap.bcm().mOverloadCall_Flag, uFalse);
  gSec++;
  EXPECT_EQ(invites(1), "1");  // opens S+1: no refresh
  EXPECT_EQ(gap.bcm().mOverloadCall_Flag, uFalse);
  EXPECT_EQ(invites(1), "0");  // follows the opener: the rejections of S show
  EXPECT_EQ(gap.bcm().mOverloadCall_Flag, uTrue);
  gSec++;
  gap.bcm().mCPS = 5;
  EXPECT_EQ(invites(1), "1");
  EXPECT_EQ(gap.bcm().mOverloadCall_Flag, uTrue);
  EXPECT_EQ(invites(1), "1");  // the rejection of S+1 came after the last refresh
  EXPECT_EQ(gap.bcm().mOverloadCall_Flag, uTrue);
  gSec++;
  EXPECT_EQ(invites(2), "11");
  EXPECT_EQ(gap.bcm().mOverloadCall_Flag, uFalse);
}

TEST_F(CcOvlcTest, RegistersAreCountedApart) {
  gap.bcm().mRPS = 2;
  std::string r;
  for (int i = 0; i < 3; i++) r += ccCallGap_REGISTER() == 1 ? '1' : '0';
  EXPECT_EQ(r, "110");
  EXPECT_EQ(regi_ovld_flag, 1);
  EXPECT_EQ(gap.bcm().RegisterAttemptCount, 3u);
  EXPECT_EQ(gap.bcm().RegisterPassCount, 2u);
  EXPECT_EQ(gap.bcm().CallAttemptCount, 0u);
  gSec++;
  EXPECT_EQ(ccCallGap_REGISTER(), 1);
  EXPECT_EQ(ccCallGap_REGISTER(), 1);
  EXPECT_EQ(gap.bcm().mOverloadRegi_Flag, uTrue);
  EXPECT_EQ(gap.bcm().peakCps, 0u);  // no peak for registers
}

// Profile requests for users not registered here: at most the REGISTER limit a second, on a
// count of their own that leaves the REGISTERs' budget whole.
TEST_F(CcOvlcTest, ProfileRequestsForUnregisteredUsersAreBoundedApartFromRegisters) {
  auto cx = [](int n) {
    std::string r;
    for (int i = 0; i < n; i++) r += ccCxGap_UNREG() == 1 ? '1' : '0';
    return r;
  };
  gSec = 5000;  // a second no other test used: the count is the process's
  gap.bcm().mRPS = 2;
  EXPECT_EQ(cx(4), "1100");
  EXPECT_EQ(ccCallGap_REGISTER(), 1);
  EXPECT_EQ(ccCallGap_REGISTER(), 1);
  EXPECT_EQ(gap.bcm().RegisterAttemptCount, 2u);
  gSec++;
  EXPECT_EQ(cx(3), "110");
  gap.bcm().mmiRPS = 3;
  gSec++;
  EXPECT_EQ(cx(4), "1110");
  gap.bcm().mmiRPS = 0;
  gap.bcm().mRPS = 0;
  EXPECT_EQ(cx(5), "11111");
  gap.bcm().mRPS = 1;
  g_ovldShm = nullptr;
  EXPECT_EQ(cx(3), "111");
}

// No second holds more than the limit, wherever it starts: the limit's requests at the end of one
// second of the clock leave none to the first part of the next, until a second after them.
TEST_F(CcOvlcTest, ProfileRequestsAreBoundedInEverySecondNotInTheClocksOnly) {
  auto cx = [](int n) {
    std::string r;
    for (int i = 0; i < n; i++) r += ccCxGap_UNREG() == 1 ? '1' : '0';
    return r;
  };
  gap.bcm().mRPS = 3;
  const struct {
    time_t sec;
    suseconds_t usec;
    const char *got;
  } steps[] = {{6000, 900000, "1110"}, {6001, 0, "0"}, {6001, 899000, "0"},
               {6001, 900000, "1110"}, {6002, 950000, "1110"}};
  for (const auto &s : steps) {
    SCOPED_TRACE(std::to_string(s.sec) + "." + std::to_string(s.usec));
    gSec = s.sec;
    gUsec = s.usec;
    EXPECT_EQ(cx(static_cast<int>(strlen(s.got))), s.got);
  }
}

// The limit is read from the segment, whatever its writer put there: a limit of any size costs
// no more room (a room as long as the limit asked 32 GB for 4e9 and stopped the process).
TEST_F(CcOvlcTest, ProfileRequestsUnderAnyLimitKeepTheirFixedRoom) {
  const struct {
    uint32_t limit;
    const char *got;
  } cases[] = {{1, "10"}, {4000000000u, "11111"}, {0xffffffffu, "11111"}, {2, "00"}};
  gSec = 7000;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.limit);
    gap.bcm().mRPS = c.limit;
    std::string r;
    for (size_t i = 0; i < strlen(c.got); i++) r += ccCxGap_UNREG() == 1 ? '1' : '0';
    EXPECT_EQ(r, c.got);
  }
}

// The node's limit is every process's: with the block's instances on the host, this process
// takes its part of it (at least one).
TEST_F(CcOvlcTest, ProfileRequestsTakeThisProcesssPartOfTheNodesLimit) {
  auto cx = [](int n) {
    std::string r;
    for (int i = 0; i < n; i++) r += ccCxGap_UNREG() == 1 ? '1' : '0';
    return r;
  };
  gap.bcm().mRPS = 6;
  const struct {
    uint32_t instances;
    const char *got;
  } cases[] = {{3, "1100"}, {4, "1000"}, {8, "1000"}, {0, "1111110"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.instances);
    ccOvldSetInstances(c.instances);
    gSec++;
    EXPECT_EQ(cx(static_cast<int>(strlen(c.got))), c.got);
  }
}

// One user's REGISTERs take at most an eighth of the limit a second, told apart by the
// identity whatever its case; the others keep theirs and the record is not touched.
TEST_F(CcOvlcTest, OneUsersRegistersTakeOnlyItsShareOfTheLimit) {
  auto share = [](const char *aor, int n) {
    std::string r;
    for (int i = 0; i < n; i++) r += ccRegShare_REGISTER(aor) == 1 ? '1' : '0';
    return r;
  };
  gap.bcm().mRPS = 16;
  {
    qtest::LogCapture cap(ulog::MIN);
    EXPECT_EQ(share("sip:flood@home.test", 4), "1100");
    EXPECT_EQ(share("SIP:Flood@HOME.test", 1), "0");
    // An outage's line: the first refusal of the run, the others counted.
    EXPECT_EQ(cap.count("<ccRegShare_REGISTER> REGISTERs of sip:flood@home.test past 2 a second "
                        "(its share of 16): refused 503"),
              1u)
        << cap.text();
    EXPECT_EQ(cap.count("<ccRegShare_REGISTER>"), 1u) << cap.text();
  }
  EXPECT_EQ(share("sip:other@home.test", 3), "110");
  EXPECT_EQ(gap.bcm().secRegisterAttemptCount, 0u);
  EXPECT_EQ(gap.bcm().RegisterAttemptCount, 0u);
  // Many other users of the same second do not push the one at its share out of the table.
  for (int i = 0; i < 4096; i++)
    EXPECT_EQ(share(("sip:u" + std::to_string(i) + "@home.test").c_str(), 1), "1") << i;
  EXPECT_EQ(share("sip:flood@home.test", 1), "0");
  gSec++;
  EXPECT_EQ(share("sip:flood@home.test", 3), "110");
  // The operator's limit when set; never below one; the process's part of the node's.
  gap.bcm().mmiRPS = 40;
  gSec++;
  EXPECT_EQ(share("sip:flood@home.test", 6), "111110");
  gap.bcm().mmiRPS = 0;
  gap.bcm().mRPS = 3;
  gSec++;
  EXPECT_EQ(share("sip:flood@home.test", 2), "10");
  gap.bcm().mRPS = 32;
  ccOvldSetInstances(2);
  gSec++;
  EXPECT_EQ(share("sip:flood@home.test", 3), "110");
  // No limit, no identity or no segment: nothing to share.
  gap.bcm().mRPS = 0;
  EXPECT_EQ(share("sip:flood@home.test", 5), "11111");
  gap.bcm().mRPS = 8;
  EXPECT_EQ(share("", 3), "111");
  g_ovldShm = nullptr;
  EXPECT_EQ(share("sip:flood@home.test", 3), "111");
}

// SUBSCRIBEs to registration states: one identity's at most its share a second, all at most the
// REGISTER limit in any second, on counts of their own that leave the REGISTERs' and the
// profile requests' whole.
TEST_F(CcOvlcTest, SubscribesAreBoundedPerStateAndInAllApartFromTheOtherCounts) {
  uint32_t atLeast = 1;
  auto subs = [&atLeast](const char *aor, int n) {
    std::string r;
    for (int i = 0; i < n; i++) r += ccSubsGap_SUBSCRIBE(aor, atLeast) == 1 ? '1' : '0';
    return r;
  };
  gSec = 9000;
  gUsec = 0;
  gap.bcm().mRPS = 16;  // a share of 2
  {
    qtest::LogCapture cap(ulog::MIN);
    EXPECT_EQ(subs("sip:flood@home.test", 3), "110");
    EXPECT_EQ(subs("SIP:Flood@HOME.test", 1), "0");
    EXPECT_EQ(cap.count("<ccSubsGap_SUBSCRIBE> SUBSCRIBEs to the state of sip:flood@home.test "
                        "past 2 a second (its share of 16): refused 503"),
              1u)
        << cap.text();
  }
  {
    // 30 more of others fill the 32 (twice the limit); then every identity is refused.
    qtest::LogCapture cap(ulog::MIN);
    for (int i = 0; i < 15; i++)
      EXPECT_EQ(subs(("sip:s" + std::to_string(i) + "@home.test").c_str(), 2), "11") << i;
    EXPECT_EQ(subs("sip:new@home.test", 1), "0");
    EXPECT_EQ(subs("", 1), "0");
    EXPECT_EQ(cap.count("<ccSubsGap_SUBSCRIBE> SUBSCRIBEs to registration states past 32 a "
                        "second: refused 503"),
              1u)
        << cap.text();
  }
  // The REGISTERs and the profile requests keep their counts.
  EXPECT_EQ(ccCallGap_REGISTER(), 1);
  EXPECT_EQ(ccCxGap_UNREG(), 1);
  EXPECT_EQ(ccRegShare_REGISTER("sip:flood@home.test"), 1);
  // In any second, not the clock's: half a second on, still full; a second on, room.
  gUsec = 500000;
  EXPECT_EQ(subs("sip:new@home.test", 1), "0");
  gSec++;
  gUsec = 0;
  EXPECT_EQ(subs("sip:flood@home.test", 3), "110");
  // The share is at least what the caller asks (the subscriptions one identity may hold).
  atLeast = 5;
  gSec++;
  EXPECT_EQ(subs("sip:flood@home.test", 6), "111110");
  // No limit or no segment: every one passes.
  gap.bcm().mRPS = 0;
  EXPECT_EQ(subs("sip:flood@home.test", 4), "1111");
  gap.bcm().mRPS = 16;
  g_ovldShm = nullptr;
  EXPECT_EQ(subs("sip:flood@home.test", 4), "1111");
}

// One identity's share holds in any second, as the counts of all do, not per second of the
// clock: its share in the last millisecond of one second and its share again in the first of
// the next is twice the share within two milliseconds.
TEST_F(CcOvlcTest, OneIdentitysShareHoldsInAnySecondNotPerSecondOfTheClock) {
  gap.bcm().mRPS = 16;  // a share of 2
  struct Case {
    const char *name;
    int (*pass)(const char *);
  } cases[] = {
      {"SUBSCRIBE", [](const char *aor) { return ccSubsGap_SUBSCRIBE(aor, 1); }},
      {"REGISTER", [](const char *aor) { return ccRegShare_REGISTER(aor); }},
  };
  time_t sec = 9200;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    sec += 10;
    gSec = sec;
    gUsec = 999000;
    std::string r;
    for (int i = 0; i < 2; i++) r += c.pass("sip:edge@home.test") == 1 ? '1' : '0';
    gSec = sec + 1;
    gUsec = 1000;
    for (int i = 0; i < 2; i++) r += c.pass("sip:edge@home.test") == 1 ? '1' : '0';
    EXPECT_EQ(r, "1100");
  }
}

// A pass given back leaves room in its second; one whose second is over has nothing to give back
// and must not take a later pass of its key, which fell where the old one's step was, nor any of
// the limit's count.
TEST_F(CcOvlcTest, AShareGivenBackFreesOnlyItsOwnPassOfTheLastSecond) {
  gap.bcm().mRPS = 8;  // a share of 1
  const char *aor = "sip:back@home.test";
  CcRegShareSpent first{0, 0};
  EXPECT_EQ(ccRegShare_REGISTER(aor, "back@home.test", nullptr, &first), 1);
  EXPECT_NE(first.mHash, 0u);
  EXPECT_EQ(ccRegShare_REGISTER(aor, "back@home.test"), 0);
  ccRegShareGiveBack(first);
  CcRegShareSpent again{0, 0};
  EXPECT_EQ(ccRegShare_REGISTER(aor, "back@home.test", nullptr, &again), 1);
  // Refused by the share, nothing is told spent.
  CcRegShareSpent none{1, 1};
  EXPECT_EQ(ccRegShare_REGISTER(aor, "back@home.test", nullptr, &none), 0);
  EXPECT_EQ(none.mHash, 0u);
  gSec += 1;  // the same step of the ring, one second on
  CcRegShareSpent later{0, 0};
  EXPECT_EQ(ccRegShare_REGISTER(aor, "back@home.test", nullptr, &later), 1);
  ccRegShareGiveBack(again);
  EXPECT_EQ(ccRegShare_REGISTER(aor, "back@home.test"), 0);
}

// The SUBSCRIBE share gives a pass back as the REGISTER share does, each in its own table: the
// same key spent in both, a pass given back to one leaves the other spent. Refused, a SUBSCRIBE
// is told nothing spent.
TEST_F(CcOvlcTest, ASubscribePassGivenBackFreesItsOwnShareOnly) {
  gap.bcm().mRPS = 8;  // a share of 1
  const char *aor = "sip:both@home.test";
  CcRegShareSpent reg{0, 0};
  CcRegShareSpent subs{0, 0};
  ASSERT_EQ(ccRegShare_REGISTER(aor, "both", nullptr, &reg), 1);
  ASSERT_EQ(ccSubsGap_SUBSCRIBE(aor, 1, "both", &subs), 1);
  EXPECT_NE(subs.mHash, 0u);
  CcRegShareSpent none{1, 1};
  EXPECT_EQ(ccSubsGap_SUBSCRIBE(aor, 1, "both", &none), 0);
  EXPECT_EQ(none.mHash, 0u);
  ccSubsShareGiveBack(subs);
  std::string r;
  r += ccRegShare_REGISTER(aor, "both") == 1 ? '1' : '0';
  r += ccSubsGap_SUBSCRIBE(aor, 1, "both") == 1 ? '1' : '0';
  ccRegShareGiveBack(reg);
  r += ccSubsGap_SUBSCRIBE(aor, 1, "both") == 1 ? '1' : '0';
  r += ccRegShare_REGISTER(aor, "both") == 1 ? '1' : '0';
  EXPECT_EQ(r, "0101");
}

// A SUBSCRIBE the count of all refused was not served: it spends none of its identity's share.
// The count of all full from the last half of one second, an identity refused by it early in the
// next is served once the count has room again in that second, its share untouched.
TEST_F(CcOvlcTest, ASubscribeRefusedByTheCountOfAllSpendsNoneOfItsIdentitysShare) {
  gap.bcm().mRPS = 16;  // a share of 2, all at most 32
  gSec = 9300;
  gUsec = 500000;
  for (int i = 0; i < 16; i++)
    for (int k = 0; k < 2; k++)
      ASSERT_EQ(ccSubsGap_SUBSCRIBE(("sip:f" + std::to_string(i) + "@home.test").c_str(), 1), 1);
  gSec = 9301;
  gUsec = 200000;
  std::string r;
  for (int k = 0; k < 2; k++) r += ccSubsGap_SUBSCRIBE("sip:late@home.test", 1) == 1 ? '1' : '0';
  gUsec = 600000;  // the fillers' second is over: room again
  for (int k = 0; k < 2; k++) r += ccSubsGap_SUBSCRIBE("sip:late@home.test", 1) == 1 ? '1' : '0';
  EXPECT_EQ(r, "0011");
}

// What each share is keyed by: a REGISTER shown to be the user's by the user alone, one the HSS
// is still to judge by the user and the private identity it gives, a SUBSCRIBE by the state and
// its subscriber. Each key has its own share, whatever another key spent; the case of letters
// makes no other key, and a key longer than any piece hashed is told apart by its end.
TEST_F(CcOvlcTest, EachShareIsKeptUnderWhatItsRequestShows) {
  gap.bcm().mRPS = 16;  // a share of 2
  const std::string longer(300, 'x');
  struct Key {
    const char *name;
    const char *aor;
    std::string who;  // "-": none
  };
  const Key keys[] = {
      {"the user alone", "sip:bob@home.test", "-"},
      {"with its private identity", "sip:bob@home.test", "bob@home.test"},
      {"with another's", "sip:bob@home.test", "mallory@home.test"},
      {"with an empty one", "sip:bob@home.test", ""},
      {"another user", "sip:carol@home.test", "-"},
      {"another user with the first's private identity", "sip:carol@home.test", "bob@home.test"},
      {"a long one", "sip:bob@home.test", longer + "a"},
      {"a long one differing at its end", "sip:bob@home.test", longer + "b"},
  };
  struct Count {
    const char *name;
    int (*pass)(const char *aor, const char *who);
  } counts[] = {
      {"REGISTER", [](const char *aor, const char *who) { return ccRegShare_REGISTER(aor, who); }},
      {"SUBSCRIBE",
       [](const char *aor, const char *who) { return ccSubsGap_SUBSCRIBE(aor, 1, who); }},
  };
  time_t sec = 9400;
  for (const Count &c : counts) {
    SCOPED_TRACE(c.name);
    sec += 10;
    gSec = sec;
    for (const Key &k : keys) {
      SCOPED_TRACE(k.name);
      const char *who = k.who == "-" ? nullptr : k.who.c_str();
      std::string r;
      for (int i = 0; i < 3; i++) r += c.pass(k.aor, who) == 1 ? '1' : '0';
      EXPECT_EQ(r, "110");
    }
    // The case of letters makes no other key, of either part.
    EXPECT_EQ(c.pass("SIP:BOB@Home.Test", nullptr), 0);
    EXPECT_EQ(c.pass("sip:Bob@home.test", "MALLORY@home.test"), 0);
  }
}

// A request refused by one count spends no other: refused by its share, the REGISTER limit is
// not asked (its record untouched) and the SUBSCRIBEs' count of all keeps its room; refused by
// the limit or the count of all, its share is not spent, so that once the limit has room again
// the share's whole is there, in the next second of the clock as in the same sliding second.
TEST_F(CcOvlcTest, ARequestRefusedByOneCountSpendsNoOther) {
  gap.bcm().mRPS = 16;  // a share of 2; REGISTERs 16 a second of the clock, SUBSCRIBEs 32 in any
  auto reg = [](const char *aor) {
    const int got = ccRegShare_REGISTER(aor, nullptr, ccCallGap_REGISTER);
    return got == 1 ? '1' : got == 0 ? 's' : 'L';
  };
  // The share refuses: the limit not asked.
  gSec = 9500;
  gUsec = 900000;
  std::string r;
  for (int i = 0; i < 3; i++) r += reg("sip:flood@home.test");
  EXPECT_EQ(r, "11s");
  EXPECT_EQ(gap.bcm().RegisterAttemptCount, 2u);
  // The limit refuses (its second full): the share not spent, whole again once the limit has room.
  gap.bcm().secRegisterPassCount = 16;
  r.clear();
  for (int i = 0; i < 3; i++) r += reg("sip:late@home.test");
  gSec = 9501;
  gUsec = 100000;
  for (int i = 0; i < 3; i++) r += reg("sip:late@home.test");
  EXPECT_EQ(r, "LLL11s");
  // SUBSCRIBEs: the share refuses, the count of all keeps its room.
  gSec = 9600;
  gUsec = 0;
  r.clear();
  for (int i = 0; i < 3; i++) r += ccSubsGap_SUBSCRIBE("sip:flood@home.test", 1) == 1 ? '1' : '0';
  for (int i = 0; i < 30; i++)
    r += ccSubsGap_SUBSCRIBE(("sip:s" + std::to_string(i) + "@home.test").c_str(), 1) == 1 ? '1'
                                                                                           : '0';
  EXPECT_EQ(r, "110" + std::string(30, '1'));
  EXPECT_EQ(ccSubsGap_SUBSCRIBE("sip:one-more@home.test", 1), 0);
}

TEST_F(CcOvlcTest, WithoutALimitEverythingPassesAndTheSecondNeverMoves) {
  qtest::LogCapture cap(ulog::MAJ);
  EXPECT_EQ(invites(4), "1111");
  gSec += 5;
  EXPECT_EQ(invites(2), "11");
  EXPECT_EQ(gap.bcm().secCallAttemptCount, 6u);
  EXPECT_EQ(gap.bcm().secCallPassCount, 6u);
  EXPECT_EQ(gap.bcm().mLastCallTime, 0);
  gap.bcm().mCpuGRADE = 2;
  gap.bcm().mMajGap = 1;
  EXPECT_EQ(ccCpuGap_INVITE(), 1);
  EXPECT_TRUE(cap.has("<ccCpuGap_INVITE> OVLD CHECK OFF  = 0"));
}

TEST_F(CcOvlcTest, CpuGradeGapsRefuseEveryGthAttempt) {
  gap.bcm().mCPS = 100;
  struct Case {
    uint32_t grade, minGap, majGap, criGap;
    const char *want;  // gap check after each of eight INVITEs of one second
  } const cases[] = {
      {2, 9, 1, 9, "00000000"}, {2, 1, 4, 1, "11101110"}, {2, 1, 0, 1, "11111111"},
      {1, 3, 1, 1, "11011011"}, {3, 1, 1, 2, "10101010"}, {5, 1, 1, 1, "11111111"},
      {0, 1, 1, 1, "11111111"},
  };
  for (const Case &c : cases) {
    gSec++;
    gap.bcm().mCpuGRADE = c.grade;
    gap.bcm().mMinGap = c.minGap;
    gap.bcm().mMajGap = c.majGap;
    gap.bcm().mCriGap = c.criGap;
    std::string got;
    for (int i = 0; i < 8; i++) {
      ASSERT_EQ(ccCallGap_INVITE(), 1);
      got += ccCpuGap_INVITE() == 1 ? '1' : '0';
    }
    EXPECT_EQ(got, c.want) << "grade " << c.grade;
  }
  // Both checks in one call.
  gSec++;
  gap.bcm().mCpuGRADE = 2;
  gap.bcm().mMajGap = 2;
  EXPECT_EQ(ccOverload(), 1);
  EXPECT_EQ(ccOverload(), 0);
}

// INVITEs refused by the CPU grade's gap, and checked with no call rate set, write their MAJ
// line once, not once an INVITE (the run's repeats are counted into its end line).
TEST_F(CcOvlcTest, PerInviteMajorLinesAreOnceARun) {
  qtest::LogCapture cap(ulog::MAJ);
  gap.bcm().mCPS = 100;
  gap.bcm().mCpuGRADE = 3;
  gap.bcm().mCriGap = 1;
  for (int i = 0; i < 20; i++) EXPECT_EQ(ccCpuGap_INVITE(), 0);
  gap.bcm().mCPS = 0;
  gap.bcm().mCpuGRADE = 0;
  for (int i = 0; i < 20; i++) EXPECT_EQ(ccCpuGap_INVITE(), 1);
  EXPECT_EQ(cap.count("<ccCpuGap_INVITE> OVLD CPU CRITICAL att("), 1u) << cap.text();
  EXPECT_EQ(cap.count("<ccCpuGap_INVITE> OVLD CHECK OFF  = 0"), 1u) << cap.text();
  EXPECT_EQ(cap.count(" MAJ "), 2u) << cap.text();
}

TEST_F(CcOvlcTest, WithoutTheSegmentEveryCheckAdmits) {
  g_ovldShm = nullptr;
  qtest::LogCapture cap(ulog::MAJ);
  EXPECT_EQ(ccCallGap_INVITE(), 1);
  EXPECT_EQ(ccCallGap_REGISTER(), 1);
  EXPECT_EQ(ccCpuGap_INVITE(), 1);
  EXPECT_TRUE(cap.has("<ccCallGap_INVITE> g_ovldShm is NULL"));
  EXPECT_TRUE(cap.has("<ccCpuGap_INVITE> g_ovldShm is NULL"));
  EXPECT_EQ(gap.bcm().CallAttemptCount, 0u);
}

TEST_F(CcOvlcTest, TwoProcessesCountExactly) {
  constexpr int kN = 2000;
  auto count = [] {
    for (int i = 0; i < kN; i++) {
      if (ccCallGap_INVITE() != 1 || ccCallGap_REGISTER() != 1) return 1;
    }
    return 0;
  };
  pid_t a = qtest::startChild(count);
  pid_t b = qtest::startChild(count);
  qtest::ChildResult ra = qtest::waitChild(a, 30000), rb = qtest::waitChild(b, 30000);
  EXPECT_TRUE(ra.exited && ra.exitCode == 0);
  EXPECT_TRUE(rb.exited && rb.exitCode == 0);
  EXPECT_EQ(gap.bcm().CallAttemptCount, 2u * kN);
  EXPECT_EQ(gap.bcm().CallPassCount, 2u * kN);
  EXPECT_EQ(gap.bcm().RegisterPassCount, 2u * kN);
}

TEST_F(CcOvlcTest, ALockWhoseHolderDiedIsTakenOver) {
  qtest::ChildResult r = qtest::runInChild([this] {
    gap.lock().lock()->mLock();
    return 0;  // ends holding the lock
  });
  ASSERT_TRUE(r.exited);
  gap.bcm().mCPS = 3;
  qtest::LogCapture cap(ulog::CRIT);
  EXPECT_EQ(ccCallGap_INVITE(), 1);
  EXPECT_EQ(ccCallGap_INVITE(), 1);
  EXPECT_EQ(gap.bcm().CallAttemptCount, 2u);
  EXPECT_TRUE(cap.has("The last owner of  this  mutex  died"));
}

TEST(CcOvlcClockTest, MonotonicNanoseconds) {
  uint64_t a = Linux_gethrtime();
  uint64_t b = Linux_gethrtime();
  EXPECT_GT(a, 0u);
  EXPECT_GE(b, a);
  timeval tv = {0, 0};
  EXPECT_EQ(ccGetSysTime(&tv), 0);
  EXPECT_GT(tv.tv_sec, 0);
}

}  // namespace

TEST_F(CcOvlcTest, APoolRefusalCountsAnAttemptThatDidNotPassAndRaisesTheAlarm) {
  gap.bcm().mCPS = 3;
  EXPECT_EQ(invites(2), "11");
  ccOvldRefuse_INVITE();
  EXPECT_EQ(gap.bcm().secCallAttemptCount, 3u);
  EXPECT_EQ(gap.bcm().secCallPassCount, 2u);
  EXPECT_EQ(gap.bcm().CallAttemptCount, 3u);
  EXPECT_EQ(gap.bcm().CallPassCount, 2u);
  EXPECT_EQ(cps_ovld_flag, 1);
  // A refusal that opens a second: the next check refreshes the alarm with it.
  gSec++;
  ccOvldRefuse_INVITE();
  EXPECT_EQ(gap.bcm().mLastCallTime, 1001);
  EXPECT_EQ(gap.bcm().secCallAttemptCount, 1u);
  EXPECT_EQ(gap.bcm().secCallPassCount, 0u);
  EXPECT_EQ(gap.bcm().peakCps, 3u);
  EXPECT_EQ(invites(1), "1");
  EXPECT_EQ(gap.bcm().mOverloadCall_Flag, uTrue);
  // REGISTER apart, and without a limit the second never moves.
  ccOvldRefuse_REGISTER();
  EXPECT_EQ(gap.bcm().RegisterAttemptCount, 1u);
  EXPECT_EQ(gap.bcm().RegisterPassCount, 0u);
  EXPECT_EQ(gap.bcm().mLastRegTime, 0);
  EXPECT_EQ(regi_ovld_flag, 1);
  // Without the segment nothing is counted.
  g_ovldShm = nullptr;
  ccOvldRefuse_INVITE();
  EXPECT_EQ(gap.bcm().CallAttemptCount, 5u);
}

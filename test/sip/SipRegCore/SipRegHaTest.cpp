// The registrar's side of a switch-over: loading a cluster's replicated bindings, cleaning the
// indexes of this instance's stale entries, reconciling (duplicates, indexes, refresh timers,
// one report each), unloading; and the backup records pushed back from the database.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "SipRegTestEnv.h"
#include "base/Bk/BkTTm.h"
#include "sip/SipRegCore/SipRegHa.h"
#include "sip/SipRegCore/SipRegTimer.h"
#include "support/FakeClock.h"
#include "support/LogCapture.h"

namespace {

using sipregtest::gCtxRemoved;
using sipregtest::gReported;
using sipregtest::kInst;

class SipRegHaTest : public sipregtest::RegEnv {
 protected:
  // A backup record of this instance's binding in slot s of cluster 1.
  static SipRegBkpBinding backup(uint32_t slot, const char *user,
                                 SipRegBindState state = sipRegBindState_Registered,
                                 uint32_t expires = 3600, uint8_t inst = kInst, uint8_t clust = 1) {
    SipRegBkpBinding b;
    memset(&b, 0, sizeof(b));
    b.mBindId = sipRegMakeBindId(clust, inst, 100, slot);
    snprintf(b.mAor, sizeof(b.mAor), "sip:%s@ims.example", user);
    snprintf(b.mCanContact, sizeof(b.mCanContact), "sip:%s@10.1.1.1:5060", user);
    snprintf(b.mContact, sizeof(b.mContact), "<sip:%s@10.1.1.1:5060>", user);
    snprintf(b.mSipCallId, sizeof(b.mSipCallId), "call-%s", user);
    snprintf(b.mPrid, sizeof(b.mPrid), "%s@ims.example", user);
    b.mFlags.usePrid = 1;
    b.mFlags.isAuthed = 1;
    b.mAssocUriList.mAssocUriCnt = 1;
    snprintf(b.mAssocUriList.mAssocUriList[0], 128, "tel:+1555%s", user);
    b.mBindState = state;
    b.mExpires = expires;
    b.mDefaultRegiExpires = 3600;
    b.mMinRegiExpires = 90;
    b.mMaxRegiExpires = 7200;
    b.mTimeInfo.initRegiTime = {1600000000, 5};
    b.mMultiAuthInfo.mAuthItemNum = 1;
    snprintf(b.mMultiAuthInfo.mAuthInfo[0].mPrid, 128, "%s@ims.example", user);
    b.mMultiAuthInfo.mAuthInfo[0].mAlg = sipDigestAlg_MD5;
    snprintf(b.mMultiAuthInfo.mAuthInfo[0].u.digestMD5.u.mPasswd, 41, "secret");
    return b;
  }

  SipRegBindCtx *at(uint32_t slot, uint8_t clust = 1) {
    SipRegBindCtx *c = nullptr;
    if (mgr()->mBindShmUId->mFind(clust, static_cast<int32_t>(slot), &c, nullptr) != uTrue) {
      return nullptr;
    }
    return c;
  }

  static int64_t timerMs(uint32_t tmId) {
    BkTTm t;
    memset(&t, 0, sizeof(t));
    if (tmId == 0 || bkTTmGetUserTTm(tmId, &t) != bkRtn_SUCCESS) return -1;
    return t.mGivenTimeMsec;
  }

  // Makes a binding another instance's (instance 4), its AOR entry following its new id.
  void foreign(SipRegBindCtx *c) {
    SipRegAor2Bind *rec = nullptr;
    ASSERT_EQ(sipRegGetAor2Bind(c->aor, 1, &rec), uTrue);
    const SipRegBindId id = sipRegMakeBindId(1, 4, 0, sipRegBindIdSlot(c->bindId));
    for (SipRegBindId &e : rec->mBindList) {
      if (e == c->bindId) e = id;
    }
    c->bindId = id;
    c->instId = 4;
  }

  // The bindings reported gone to a later duplicate, each with whether a row gave it.
  static std::vector<std::pair<SipRegBindId, bool>> &gaveWay() {
    static std::vector<std::pair<SipRegBindId, bool>> v;
    return v;
  }
  static void noteGaveWay(uint8_t, SipRegBindId id, const struct timeval &, bool fromRows) {
    gaveWay().emplace_back(id, fromRows);
  }

  std::vector<SipRegBindEvt> events() const {
    std::vector<SipRegBindEvt> v;
    for (const auto &r : gReported) v.push_back(r.mEvt);
    return v;
  }
};

TEST_F(SipRegHaTest, AnActiveClusterIsLeftAlone) {
  start(8);
  SipRegBindCtx *b = bind(1, "sip:a@x.example", "sip:a@10.0.0.1", sipRegBindState_Challenging);
  ASSERT_EQ(sipSetHaStatus(mStack->entity(), 1, sipHaStatus_Active), sipRtn_OK);
  EXPECT_EQ(sipRegLoadData(1), sipRtn_OK);
  EXPECT_EQ(b->bindState, sipRegBindState_Challenging);
  EXPECT_EQ(countOf("sip:a@x.example"), 1);
  EXPECT_EQ(sipRegLoadData(5), sipRtn_InternalErr);
  EXPECT_EQ(sipRegSyncWithUser(5), sipRtn_InternalErr);
  EXPECT_EQ(sipRegClearData(5), sipRtn_InternalErr);
}

TEST_F(SipRegHaTest, LoadLeavesOnlyStableBindingsWithoutPendingWork) {
  start(16);
  const SipRegBindState states[] = {sipRegBindState_Null,        sipRegBindState_Registering,
                                    sipRegBindState_Challenging, sipRegBindState_Authenticated,
                                    sipRegBindState_Registered,  sipRegBindState_Deregistered};
  std::vector<SipRegBindCtx *> mine;
  for (SipRegBindState s : states) {
    std::string user = "sip:u" + std::to_string(s) + "@x.example";
    SipRegBindCtx *c = bind(1, user.c_str(), "sip:c@10.0.0.1", s);
    ASSERT_NE(c, nullptr);
    c->reqTrsId = 0x40 + s;
    c->flags.isSameUERegistering = 1;
    c->flags.isChallengingInRegistered = 1;
    c->flags.isAuthed = 1;
    mine.push_back(c);
  }
  // Another instance's unfinished binding on the same host stays as it is.
  SipRegBindCtx *other =
      bind(1, "sip:other@x.example", "sip:o@10.0.0.9", sipRegBindState_Challenging);
  foreign(other);
  other->reqTrsId = 9;
  qtest::LogCapture cap;
  ASSERT_EQ(sipRegLoadData(1), sipRtn_OK);
  EXPECT_TRUE(cap.has("@@@ BEFORE :: clusterId(1) REG_BIND_UID->mGetHoldEleNum(7)"));
  EXPECT_TRUE(
      cap.has("@@@ stable binding cnt:2(dereg cnt:1) unstable binding cnt:4 "
              "(clusterId:1 instId:3) "));
  EXPECT_TRUE(cap.has("@@@ AFTER :: clusterId(1) REG_BIND_UID->mGetHoldEleNum(3)"));
  for (int i = 0; i < 4; ++i) EXPECT_EQ(mine[i]->bindId, 0u) << i;
  for (int i = 4; i < 6; ++i) {
    EXPECT_NE(mine[i]->bindId, 0u);
    EXPECT_EQ(mine[i]->reqTrsId, 0u);
    EXPECT_EQ(mine[i]->flags.isSameUERegistering, 0u);
    EXPECT_EQ(mine[i]->flags.isChallengingInRegistered, 0u);
    EXPECT_EQ(mine[i]->flags.isAuthed, 1u);
  }
  EXPECT_EQ(other->reqTrsId, 9u);
  EXPECT_EQ(other->bindState, sipRegBindState_Challenging);
  // This instance's ids left the index; the other instance's stayed.
  EXPECT_EQ(countOf("sip:u4@x.example"), -1);
  EXPECT_EQ(countOf("sip:other@x.example"), 1);
}

TEST_F(SipRegHaTest, CleaningKeepsOnlyOtherInstancesIdsAndDeletesWhileWalking) {
  start(32);
  const SipRegBindId mine1 = sipRegMakeBindId(1, kInst, 0, 1);
  const SipRegBindId mine2 = sipRegMakeBindId(1, kInst, 0, 2);
  const SipRegBindId theirs = sipRegMakeBindId(1, 4, 0, 3);
  const char *shared = "sip:shared@x.example";
  ASSERT_EQ(sipRegInsertAorHash(mine1, shared, 1), uTrue);
  ASSERT_EQ(sipRegInsertAorHash(theirs, shared, 1), uTrue);
  ASSERT_EQ(sipRegInsertAorHash(mine2, shared, 1), uTrue);
  // Many keys of this instance alone: each is deleted during the walk that finds it.
  for (int i = 0; i < 20; ++i) {
    std::string aor = "sip:m" + std::to_string(i) + "@x.example";
    ASSERT_EQ(sipRegInsertAorHash(mine1, aor.c_str(), 1), uTrue);
    ASSERT_EQ(sipRegInsertPridHash(mine2, aor.c_str() + 4, 1), uTrue);
  }
  ASSERT_EQ(sipRegInsertPridHash(theirs, "p@x.example", 1), uTrue);
  // An emptied record (count 0) goes as well.
  ASSERT_EQ(sipRegInsertAorHash(theirs, "sip:empty@x.example", 1), uTrue);
  SipRegAor2Bind *rec = nullptr;
  ASSERT_EQ(sipRegGetAor2Bind("sip:empty@x.example", 1, &rec), uTrue);
  rec->mBindCnt = 0;
  ASSERT_EQ(sipRegLoadData(1), sipRtn_OK);
  EXPECT_EQ(idsOf(shared), (std::vector<SipRegBindId>{0, theirs, 0, 0, 0}));
  EXPECT_EQ(countOf(shared), 1);
  EXPECT_EQ(mgr()->mAorShmHash->mGetHoldEleNum(1), 1u);
  EXPECT_EQ(mgr()->mPridShmHash->mGetHoldEleNum(1), 1u);
  SipRegPrid2Bind *p = nullptr;
  EXPECT_EQ(sipRegGetPrid2Bind("p@x.example", 1, &p), uTrue);
}

// Two bindings of one AOR with the same canonical contact at a take-over (the dead host lost
// the older one's delete). Of one source (one host's clock), the one it registered or refreshed
// last stays: of one Call-ID the higher CSeq, else the later refresh (or creation, never
// refreshed). Across sources no clock is compared: a row over the segments, else the one in
// service. A binding refreshed here since the take-over stays over a row read later, whatever
// its time. Another instance's binding counts as the segments'.
TEST_F(SipRegHaTest, OfTwoDuplicatesTheOneItsSourceRegisteredLastStays) {
  enum Src { kSegs, kRow, kRestored, kTheirs };
  enum Newer { kFirst, kSecond, kTie };
  enum Call { kOtherCallIds, kOneCallIdCseq, kOneCallIdSameCseq, kNeverRefreshed };
  const struct {
    const char *what;
    Src first, second;  // the first in service (the lower slot, or read before)
    Newer newer;
    Call call;
    bool refreshedHere;  // the first refreshed here before the second is read
    bool firstStays;
  } cases[] = {
      {"segments: the later second", kSegs, kSegs, kSecond, kOtherCallIds, false, false},
      {"segments: the later first", kSegs, kSegs, kFirst, kOtherCallIds, false, true},
      {"segments: nothing tells", kSegs, kSegs, kTie, kOtherCallIds, false, true},
      {"rows: the later second", kRow, kRow, kSecond, kOtherCallIds, false, false},
      {"rows: the later first", kRow, kRow, kFirst, kOtherCallIds, false, true},
      {"rows: created later, never refreshed", kRow, kRow, kSecond, kNeverRefreshed, false, false},
      {"rows of one Call-ID: the higher CSeq second", kRow, kRow, kSecond, kOneCallIdCseq, false,
       false},
      {"rows of one Call-ID: the higher CSeq first", kRow, kRow, kFirst, kOneCallIdCseq, false,
       true},
      {"rows of one Call-ID and CSeq: refreshed later second", kRow, kRow, kSecond,
       kOneCallIdSameCseq, false, false},
      {"a row, then a reading's later row", kRow, kRestored, kSecond, kOtherCallIds, false, false},
      {"a row, then a reading's earlier row", kRow, kRestored, kFirst, kOtherCallIds, false, true},
      {"a row, then a reading's row: nothing tells", kRow, kRestored, kTie, kOtherCallIds, false,
       true},
      {"a row refreshed here, then a reading's later row", kRow, kRestored, kSecond,
       kOtherCallIds, true, true},
      {"a row refreshed here, then a reading's row of one Call-ID", kRow, kRestored, kSecond,
       kOneCallIdCseq, true, true},
      {"the segments, then an earlier row", kSegs, kRow, kFirst, kOtherCallIds, false, false},
      {"a row, then the later segments", kRow, kSegs, kSecond, kOtherCallIds, false, true},
      {"the segments, then a reading's earlier row", kSegs, kRestored, kFirst, kOtherCallIds,
       false, false},
      {"the segments refreshed here, then a reading's later row", kSegs, kRestored, kSecond,
       kOtherCallIds, true, true},
      {"another instance's, then mine from the later segments", kTheirs, kSegs, kSecond,
       kOtherCallIds, false, true},
      {"another instance's, then mine from an earlier row", kTheirs, kRow, kFirst, kOtherCallIds,
       false, false},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.what);
    start(8);
    const char *aor = "sip:d@ims.example";
    // What each binding says: the newer refreshed later (created earlier, so that its creation
    // alone would tell the other way), or of one Call-ID a higher CSeq refreshed earlier.
    auto times = [&](bool isFirst, SipRegTime *t, char (&callId)[128], uint32_t *cseq) {
      const bool newer = k.newer == (isFirst ? kFirst : kSecond);
      *t = SipRegTime{};
      snprintf(callId, sizeof(callId), "%s", isFirst || k.call == kOneCallIdCseq ||
                                                     k.call == kOneCallIdSameCseq
                                                 ? "call-1"
                                                 : "call-2");
      switch (k.call) {
        case kOtherCallIds:
          t->initRegiTime.tv_sec = newer ? 500 : 900;
          t->lastRegiTime.tv_sec = k.newer == kTie ? 1500 : newer ? 2000 : 1000;
          *cseq = newer ? 1 : 9;
          break;
        case kNeverRefreshed:
          t->initRegiTime.tv_sec = newer ? 900 : 500;
          *cseq = newer ? 1 : 9;
          break;
        case kOneCallIdCseq:
          t->lastRegiTime.tv_sec = newer ? 1000 : 2000;
          *cseq = newer ? 9 : 5;
          break;
        case kOneCallIdSameCseq:
          t->lastRegiTime.tv_sec = newer ? 2000 : 1000;
          *cseq = 7;
          break;
      }
    };
    SipRegBkpBinding restored{};
    // A binding of the pair in the slot given (a row's) or the lowest free one.
    auto make = [&](Src src, uint32_t slot, bool isFirst) -> SipRegBindId {
      if (src == kRow || src == kRestored) {
        SipRegBkpBinding b = backup(slot, "d");
        times(isFirst, &b.mTimeInfo, b.mSipCallId, &b.mCseq);
        if (src == kRestored) {
          restored = b;
          return b.mBindId;  // read after the take-over
        }
        return sipRegPushBinding(1, &b) == sipRtn_OK ? b.mBindId : 0;
      }
      SipRegBindCtx *c = bind(1, aor, "sip:d@10.1.1.1:5060");
      if (c == nullptr) return 0;
      c->expires = 600;
      times(isFirst, &c->timeInfo, c->sipCallId, &c->cseq);
      if (src == kTheirs) foreign(c);
      return c->bindId;
    };
    SipRegBindCtx *pad = bind(1, "sip:pad@ims.example", "sip:pad@10.0.0.1");
    ASSERT_NE(pad, nullptr);
    const uint32_t base = sipRegBindIdSlot(pad->bindId);
    const SipRegBindId first = make(k.first, base + 1, true);
    const SipRegBindId second = make(k.second, base + 4, false);
    ASSERT_NE(first, 0u);
    ASSERT_NE(second, 0u);
    ASSERT_LT(sipRegBindIdSlot(first), sipRegBindIdSlot(second));
    if (k.first != kTheirs) {
      ASSERT_EQ(sipRegLoadData(1), sipRtn_OK);
    }
    qtest::LogCapture cap;
    gCtxRemoved.clear();
    gaveWay().clear();
    sipRegSetGaveWayFn(noteGaveWay);
    ASSERT_EQ(sipRegSyncWithUser(1), sipRtn_OK);
    if (k.refreshedHere) {
      // This host's clock may be behind the dead host's: its refresh looks the oldest.
      SipRegBindCtx *f = at(sipRegBindIdSlot(first));
      ASSERT_NE(f, nullptr);
      f->cseq++;
      f->timeInfo.lastRegiTime = {100, 0};
    }
    if (k.second == kRestored) {
      EXPECT_EQ(sipRegRestoreBinding(1, &restored), k.firstStays ? sipRtn_Exist : sipRtn_OK);
    }
    const SipRegBindId kept = k.firstStays ? first : second;
    const SipRegBindId gone = k.firstStays ? second : first;
    SipRegBindCtx *g = at(sipRegBindIdSlot(gone));
    EXPECT_TRUE(g == nullptr || g->bindId == 0u) << cap.text();
    SipRegBindCtx *w = at(sipRegBindIdSlot(kept));
    EXPECT_TRUE(w != nullptr && w->bindId == kept);
    const std::vector<SipRegBindId> ids = idsOf(aor);
    EXPECT_EQ(std::count(ids.begin(), ids.end(), kept), 1) << cap.text();
    EXPECT_EQ(std::count(ids.begin(), ids.end(), gone), 0);
    EXPECT_TRUE(cap.has("@@@ FIND a same binding")) << cap.text();
    // The one in service that goes takes its context with it; another instance's is left to it.
    EXPECT_EQ(gCtxRemoved, k.firstStays || k.first == kTheirs ? std::vector<SipRegBindId>{}
                                                              : std::vector<SipRegBindId>{first});
    // The one that went is told of, with whether a row gave it (its row is the caller's to
    // delete); another instance's is not.
    const Src goneSrc = k.firstStays ? k.second : k.first;
    if (goneSrc == kTheirs) {
      EXPECT_TRUE(gaveWay().empty());
    } else {
      ASSERT_EQ(gaveWay().size(), 1u);
      EXPECT_EQ(gaveWay()[0].first, gone);
      EXPECT_EQ(gaveWay()[0].second, goneSrc == kRow || goneSrc == kRestored);
    }
    sipRegSetGaveWayFn(nullptr);
    stop();
  }
}

// What a take-over noted of its bindings (taken from a row; as each was put into service) goes
// when the cluster goes standby: at the next take-over, from the segments alone, a binding once
// taken from a row is the segments' like the others, and the later of two duplicates stays.
TEST_F(SipRegHaTest, StandbyForgetsWhichBindingsCameFromRows) {
  start(8);
  SipRegBindCtx *pad = bind(1, "sip:pad@ims.example", "sip:pad@10.0.0.1");
  ASSERT_NE(pad, nullptr);
  SipRegBkpBinding row = backup(sipRegBindIdSlot(pad->bindId) + 1, "d");
  ASSERT_EQ(sipRegPushBinding(1, &row), sipRtn_OK);
  ASSERT_EQ(sipRegLoadData(1), sipRtn_OK);
  ASSERT_EQ(sipRegSyncWithUser(1), sipRtn_OK);
  ASSERT_EQ(sipRegClearData(1), sipRtn_OK);
  // Active again later, the mate made a new binding of the contact, then this host took over.
  SipRegBindCtx *later = bind(1, "sip:d@ims.example", "sip:d@10.1.1.1:5060");
  ASSERT_NE(later, nullptr);
  ASSERT_GT(sipRegBindIdSlot(later->bindId), sipRegBindIdSlot(row.mBindId));
  later->expires = 600;
  later->timeInfo.initRegiTime = {1600000100, 0};
  const SipRegBindId laterId = later->bindId;
  ASSERT_EQ(sipRegLoadData(1), sipRtn_OK);
  ASSERT_EQ(sipRegSyncWithUser(1), sipRtn_OK);
  SipRegBindCtx *old = at(sipRegBindIdSlot(row.mBindId));
  EXPECT_TRUE(old == nullptr || old->bindId == 0u);
  EXPECT_EQ(later->bindId, laterId);
  EXPECT_EQ(idsOf("sip:d@ims.example"), (std::vector<SipRegBindId>{laterId, 0, 0, 0, 0}));
  stop();
}

TEST_F(SipRegHaTest, RefreshTimersSpreadBySlotFromOneReading) {
  start(100);
  qtest::gNow = {1700000000, 250000};
  SipRegBkpBinding a = backup(95, "a");
  SipRegBkpBinding b = backup(96, "b", sipRegBindState_Registered, 0);
  SipRegBkpBinding c = backup(5, "c", sipRegBindState_Deregistered);
  for (SipRegBkpBinding *r : {&a, &b, &c}) ASSERT_EQ(sipRegPushBinding(1, r), sipRtn_OK);
  ASSERT_EQ(sipRegLoadData(1), sipRtn_OK);
  ASSERT_EQ(sipRegSyncWithUser(1), sipRtn_OK);
  SipRegBindCtx *ca = at(95), *cb = at(96), *cc = at(5);
  EXPECT_EQ(timerMs(ca->refresh_await_timer), 3598000);  // 3600 - 95 % 90 + 3
  EXPECT_EQ(ca->timeInfo.expireTime.tv_sec, 1700000000 + 3598);
  EXPECT_EQ(ca->timeInfo.expireTime.tv_usec, 250000);
  EXPECT_EQ(cb->expires, 90u);
  EXPECT_EQ(timerMs(cb->refresh_await_timer), 87000);  // 90 - 6 + 3
  EXPECT_EQ(cc->refresh_await_timer, 0u);              // de-registered: indexed, no timer
  EXPECT_EQ(countOf("sip:c@ims.example"), 1);
  EXPECT_EQ(events(), (std::vector<SipRegBindEvt>(3, sipRegBindEvt_NeedSync)));
  // Slot 95 with expires 0 gets 88 s.
  stop();
  start(100);
  SipRegBkpBinding z = backup(95, "z", sipRegBindState_Registered, 0);
  ASSERT_EQ(sipRegPushBinding(1, &z), sipRtn_OK);
  ASSERT_EQ(sipRegSyncWithUser(1), sipRtn_OK);
  EXPECT_EQ(at(95)->expires, 90u);
  EXPECT_EQ(timerMs(at(95)->refresh_await_timer), 88000);
  // The timer it armed runs out into the state machine.
  mStack->advanceMs(88100);
  EXPECT_EQ(at(95)->refresh_await_timer, 0u);
}

TEST_F(SipRegHaTest, ClearDataStopsEveryTimerAndKeepsEveryBinding) {
  start(8);
  SipRegBindCtx *a = bind(1, "sip:a@x.example", "sip:a@10.0.0.1", sipRegBindState_Registered);
  SipRegBindCtx *b = bind(1, "sip:b@x.example", "sip:b@10.0.0.1", sipRegBindState_Challenging);
  ASSERT_EQ(sipRegSetTimer(a, sipRegTimerId_refresh_await, 600), uTrue);
  ASSERT_EQ(sipRegSetTimer(b, sipRegTimerId_reg_await, 5), uTrue);
  ASSERT_EQ(sipRegSetTimer(b, sipRegTimerId_refresh_await, 60), uTrue);
  const uint32_t ids[] = {a->refresh_await_timer, b->reg_await_timer, b->refresh_await_timer};
  qtest::LogCapture cap;
  ASSERT_EQ(sipRegClearData(1), sipRtn_OK);
  for (uint32_t id : ids) EXPECT_EQ(timerMs(id), -1);
  EXPECT_EQ(a->refresh_await_timer, 0u);
  EXPECT_EQ(b->reg_await_timer, 0u);
  uint32_t cnt = 0;
  ASSERT_EQ(sipRegGetBindCnt(1, &cnt), uTrue);
  EXPECT_EQ(cnt, 2u);
  EXPECT_EQ(b->bindState, sipRegBindState_Challenging);
  EXPECT_TRUE(
      cap.has("@@@ stable bind cnt:1(dereg cnt:0) unstable bind cnt:1 (clusterId:1 "
              "instId:3) "));
}

TEST_F(SipRegHaTest, APushIsIndexedAndTimedByTheNextSyncOnly) {
  start(32);
  SipRegBkpBinding r = backup(17, "p");
  ASSERT_EQ(sipRegPushBinding(1, &r), sipRtn_OK);
  SipRegBindCtx *c = at(17);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->bindId, r.mBindId);
  EXPECT_EQ(c->instId, kInst);
  EXPECT_EQ(c->refresh_await_timer, 0u);
  EXPECT_EQ(countOf("sip:p@ims.example"), -1);
  ASSERT_EQ(sipRegSyncWithUser(1), sipRtn_OK);
  EXPECT_EQ(idsOf("sip:p@ims.example")[0], r.mBindId);
  EXPECT_EQ(idsOf("tel:+1555p")[0], r.mBindId);
  SipRegPrid2Bind *p = nullptr;
  ASSERT_EQ(sipRegGetPrid2Bind("p@ims.example", 1, &p), uTrue);
  EXPECT_EQ(p->mBindList[0], r.mBindId);
  EXPECT_NE(timerMs(c->refresh_await_timer), -1);
}

TEST_F(SipRegHaTest, ABackupRoundTripKeepsAllButTheWorkInProgress) {
  start(8);
  SipRegBkpBinding r = backup(3, "rt");
  r.mUserPtr = reinterpret_cast<void *>(0x1234);
  r.mNonceCnt = 7;
  strcpy(r.mPathList, "<sip:pcscf.example;lr>");
  ASSERT_EQ(sipRegPushBinding(1, &r), sipRtn_OK);
  SipRegBindCtx *c = at(3);
  c->reg_await_timer = 11;
  c->reqTrsId = 12;
  c->authCnt = 2;
  c->replaceBindId = 13;
  SipRegBkpBinding out;
  ASSERT_EQ(sipRegGetBkpBinding(r.mBindId, &out), sipRtn_OK);
  EXPECT_EQ(memcmp(&out, &r, sizeof(r)), 0);
  EXPECT_EQ(sipRegGetBkpBinding(0, &out), sipRtn_BadArg);
  EXPECT_EQ(sipRegGetBkpBinding(r.mBindId, nullptr), sipRtn_BadArg);
  EXPECT_EQ(sipRegGetBkpBinding(r.mBindId + 1, &out), sipRtn_NotExist);
  EXPECT_EQ(sipRegPushBinding(1, nullptr), sipRtn_BadArg);
}

// A record read back from the database is outside input: checked whole before it is stored.
TEST_F(SipRegHaTest, BadBackupsAreRefusedAndChangeNothing) {
  start(8, 2);
  SipRegBkpBinding kept = backup(2, "kept");
  ASSERT_EQ(sipRegPushBinding(1, &kept), sipRtn_OK);
  struct Case {
    const char *what;
    void (*spoil)(SipRegBkpBinding &);
    uint8_t clust;
  };
  const Case cases[] = {
      {"slot 0", [](SipRegBkpBinding &b) { b.mBindId = sipRegMakeBindId(1, kInst, 0, 0); }, 1},
      {"slot beyond n", [](SipRegBkpBinding &b) { b.mBindId = sipRegMakeBindId(1, kInst, 0, 9); },
       1},
      {"slot 2^31",
       [](SipRegBkpBinding &b) { b.mBindId = sipRegMakeBindId(1, kInst, 0, 1u << 31); }, 1},
      {"used slot", [](SipRegBkpBinding &b) { b.mBindId = sipRegMakeBindId(1, kInst, 0, 2); }, 1},
      {"id of another cluster", [](SipRegBkpBinding &) {}, 2},
      {"cluster not served",
       [](SipRegBkpBinding &b) { b.mBindId = sipRegMakeBindId(5, kInst, 0, 1); }, 5},
      {"11 associated URIs", [](SipRegBkpBinding &b) { b.mAssocUriList.mAssocUriCnt = 11; }, 1},
      {"default URI 10", [](SipRegBkpBinding &b) { b.mAssocUriList.mDefaultAorIdx = 10; }, 1},
      {"6 vectors", [](SipRegBkpBinding &b) { b.mMultiAuthInfo.mAuthItemNum = 6; }, 1},
      {"vector index", [](SipRegBkpBinding &b) { b.mMultiAuthInfo.mCurrAuthItem = 1; }, 1},
      {"AKA length",
       [](SipRegBkpBinding &b) {
         b.mMultiAuthInfo.mAuthInfo[0].mAlg = sipDigestAlg_AKAv1_MD5;
         b.mMultiAuthInfo.mAuthInfo[0].u.digestAKA.mXresLen = 41;
       },
       1},
      {"unterminated AOR", [](SipRegBkpBinding &b) { memset(b.mAor, 'a', sizeof(b.mAor)); }, 1},
      {"unterminated URI",
       [](SipRegBkpBinding &b) { memset(b.mAssocUriList.mAssocUriList[0], 'u', 128); }, 1},
      {"state 6", [](SipRegBkpBinding &b) { b.mBindState = sipRegBindState_Max; }, 1},
  };
  for (const Case &k : cases) {
    SipRegBkpBinding r = backup(1, "bad");
    k.spoil(r);
    qtest::LogCapture cap;
    EXPECT_EQ(sipRegPushBinding(k.clust, &r), sipRtn_InternalErr) << k.what;
    EXPECT_FALSE(cap.text().empty()) << k.what;
    uint32_t cnt = 0;
    ASSERT_EQ(sipRegGetBindCnt(1, &cnt), uTrue);
    EXPECT_EQ(cnt, 1u) << k.what;
    ASSERT_EQ(sipRegGetBindCnt(2, &cnt), uTrue);
    EXPECT_EQ(cnt, 0u) << k.what;
  }
  SipRegBkpBinding out;
  ASSERT_EQ(sipRegGetBkpBinding(kept.mBindId, &out), sipRtn_OK);
  EXPECT_EQ(memcmp(&out, &kept, sizeof(out)), 0);
}

// Slots written by the mate are read within their arrays at the load.
TEST_F(SipRegHaTest, AReplicatedSlotOutOfBoundsIsBoundedWithALine) {
  start(8);
  SipRegBkpBinding r = backup(1, "rep");
  ASSERT_EQ(sipRegPushBinding(1, &r), sipRtn_OK);
  SipRegBindCtx *c = at(1);
  ASSERT_NE(c, nullptr);
  memset(c->aor, 'a', sizeof(c->aor));
  memset(c->prid, 'p', sizeof(c->prid));
  c->assocUriList.mAssocUriCnt = 250;
  memset(c->assocUriList.mAssocUriList[3], 'u', 128);
  c->multiAuthInfo.mAuthItemNum = 9;
  c->multiAuthInfo.mCurrAuthItem = -3;
  // A slot of this instance whose id names another slot is freed, nothing else touched.
  SipRegBkpBinding s = backup(2, "moved");
  ASSERT_EQ(sipRegPushBinding(1, &s), sipRtn_OK);
  SipRegBindCtx *moved = at(2);
  ASSERT_NE(moved, nullptr);
  moved->bindId = sipRegMakeBindId(1, kInst, 100, 1);
  qtest::LogCapture cap;
  ASSERT_EQ(sipRegLoadData(1), sipRtn_OK);
  ASSERT_EQ(sipRegSyncWithUser(1), sipRtn_OK);
  EXPECT_TRUE(cap.has("replicated binding bounded: texts cut at their arrays counts out of range"))
      << cap.text();
  EXPECT_TRUE(cap.has("replicated into slot(2) of cluster(1): freed")) << cap.text();
  EXPECT_EQ(c->aor[127], '\0');
  EXPECT_EQ(c->assocUriList.mAssocUriCnt, 10);
  EXPECT_EQ(c->multiAuthInfo.mAuthItemNum, 0);
  EXPECT_EQ(c->multiAuthInfo.mCurrAuthItem, 0);
  EXPECT_EQ(countOf(std::string(127, 'a').c_str()), 1);
  EXPECT_EQ(at(2), nullptr);
  EXPECT_EQ(c->bindId, r.mBindId);
}

// A whole switch-over: the mate's bindings, copied slot by slot into this side's segment,
// loaded and reconciled here, are all found again with spread refresh timers.
TEST_F(SipRegHaTest, AWholeSwitchOverFindsEveryBindingAgain) {
  constexpr uint32_t kN = 200, kUsed = 150;
  qtest::ShmGuard mateKey(qtest::sysvTestKey());
  // The mate: its registrar made the bindings on its own segment.
  start(kN, 1, kInst, mateKey.key());
  for (uint32_t i = 1; i <= kUsed; ++i) {
    SipRegBkpBinding r =
        backup(i, ("m" + std::to_string(i)).c_str(), sipRegBindState_Registered, 600 + i);
    ASSERT_EQ(sipRegPushBinding(1, &r), sipRtn_OK);
  }
  ASSERT_EQ(sipRegSyncWithUser(1), sipRtn_OK);
  mgr()->mShm.mKeepSegment();
  stop();
  // This side: its segment receives the mate's slots as replication writes them.
  start(kN);
  SipRegCtxMgr mate;
  SipCapaInfo capa = capaOf(kN, 1, kInst);
  capa.mRegShmKey = mateKey.key();
  capa.mCreateShm = uFalse;
  ASSERT_EQ(mate.mInit(&capa), uTrue);
  ASSERT_EQ(mate.mOpen(uFalse), uTrue);
  BindShmUId_2_ *from = mate.mBindShmUId->mShmVC[0];
  BindShmUId_2_ *to = mgr()->mBindShmUId->mShmVC[0];
  for (uint32_t slot = 0; slot < kN; ++slot) {
    BindShmUId_2_Ele *a = nullptr, *b = nullptr;
    ASSERT_EQ(from->mFindEle(slot, &a), uTrue);
    ASSERT_EQ(to->mFindEle(slot, &b), uTrue);
    memcpy(static_cast<void *>(b), a, sizeof(*b));
  }
  to->mHead->mNeedRebuild = uTrue;
  mate.mTerm();
  gReported.clear();
  // A while later, within every binding's period (one expired meanwhile is not served again).
  qtest::gNow.tv_sec += 100;
  ASSERT_EQ(sipRegLoadData(1), sipRtn_OK);
  ASSERT_EQ(sipRegSyncWithUser(1), sipRtn_OK);
  ASSERT_EQ(gReported.size(), kUsed);
  int64_t lo = INT64_MAX, hi = 0;
  for (uint32_t i = 1; i <= kUsed; ++i) {
    std::string u = "m" + std::to_string(i);
    const SipRegBindId id = sipRegMakeBindId(1, kInst, 100, i);
    EXPECT_EQ(gReported[i - 1].mBindId, id);
    EXPECT_EQ(idsOf(("sip:" + u + "@ims.example").c_str())[0], id) << i;
    EXPECT_EQ(idsOf(("tel:+1555" + u).c_str())[0], id) << i;
    SipRegPrid2Bind *p = nullptr;
    ASSERT_EQ(sipRegGetPrid2Bind((u + "@ims.example").c_str(), 1, &p), uTrue) << i;
    EXPECT_EQ(p->mBindList[0], id);
    const int64_t ms = timerMs(at(i)->refresh_await_timer);
    EXPECT_EQ(ms, (600 + i - i % 90 + 3) * 1000) << i;
    const int64_t lead = ms - (600 + i) * 1000;  // how far the slot moved it
    lo = std::min(lo, lead);
    hi = std::max(hi, lead);
  }
  EXPECT_EQ(lo, -86000);
  EXPECT_EQ(hi, 3000);
  uint32_t cnt = 0;
  ASSERT_EQ(sipRegGetBindCnt(1, &cnt), uTrue);
  EXPECT_EQ(cnt, kUsed);
}

}  // namespace

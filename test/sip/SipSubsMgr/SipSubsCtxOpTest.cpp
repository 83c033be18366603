// Context operations on the store of one process: taking and initialising, finding by id and
// through a multi-subscription context, state changes, and removal with its multi-subscription
// bookkeeping.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "SipSubsTestEnv.h"
#include "support/FakeClock.h"
#include "support/ForkChild.h"
#include "support/LogCapture.h"

namespace {

using sipsubstest::kClust;
using sipsubstest::kClust2;

class SipSubsCtxOpTest : public sipsubstest::SubsEnv {
 protected:
  // Two subscriptions listed in one multi-subscription context, as two on one dialog.
  SipMultiSubsCtx *pair(SipSubsCtx **a, SipSubsCtx **b) {
    SipMultiSubsCtx *m = nullptr;
    // nullptr tells the caller that a step failed, so each test asserts on the result before it
    // uses the two contexts.
    if (sipSubsGetMultiSubsCtx(kClust, &m) != uTrue) return nullptr;
    *a = take("one");
    *b = take("two");
    if (*a == nullptr || *b == nullptr) return nullptr;
    // The link is made in both directions: the list holds each subscription's id, and each context
    // names the list. Removal starts from the context, so without the second half it could not
    // find the list to update.
    for (SipSubsCtx *c : {*a, *b}) {
      if (sipSubsUpdateMultiSubsCtxAddSubs(m, c->subsId) != uTrue) return nullptr;
      c->multiSubsId = m->multiSubsId;
    }
    return m;
  }

  // A fixed start of 70,000.25 seconds makes the stored times and the time part of every id
  // predictable.
  qtest::FakeClock mClock{{70000, 250000}};
};

TEST_F(SipSubsCtxOpTest, ANewContextHoldsItsIdsAndTheManagersParameters) {
  start(8);
  // Changed before the context is initialised, since that is when the manager's parameters are
  // copied into it.
  SipSubsEntity::sInstance->mScParm.mDefaultSubsExpires = 1800;
  SipSubsCtx *ctx = nullptr;
  ASSERT_EQ(sipSubsGetCtx(kClust, 2, &ctx), uTrue);
  memset(ctx->paid, 'z', 10);  // a fresh context's fill is the initialisation's alone
  ctx->flags = 0;
  ASSERT_EQ(sipSubsInitCtx(ctx, sipSubsType_Subscriber, 0xd1a1, sipSubsState_Subscribing, nullptr),
            uTrue);
  // From the top, the id holds 8 bits of cluster, 8 of instance, 16 of time and 32 of slot. 70,000
  // is 0x11170, of which only the low 16 bits, 0x1170, are kept.
  EXPECT_EQ(ctx->subsId, 0x0302117000000001ull);  // cluster 3, instance 2, second 70,000, slot 1
  EXPECT_EQ(ctx->clustId, kClust);
  EXPECT_EQ(ctx->instId, 2);
  EXPECT_EQ(ctx->subsType, sipSubsType_Subscriber);
  EXPECT_EQ(ctx->subsState, sipSubsState_Subscribing);
  EXPECT_EQ(ctx->dlgId, 0xd1a1u);
  // A missing Event id is stored as the word null, so it can be searched for like any other. An
  // empty one is a different value.
  EXPECT_STREQ(ctx->evtId, "null");
  EXPECT_EQ(ctx->timeInfo.initSubsTime.tv_sec, 70000);
  EXPECT_EQ(ctx->timeInfo.initSubsTime.tv_usec, 250000);
  EXPECT_EQ(ctx->timeInfo.lastSubsTime.tv_sec, 0);
  // A subscriber starts with the default duration of the manager's parameters, here the 1,800 set
  // above.
  EXPECT_EQ(ctx->expires, 1800u);
  EXPECT_EQ(ctx->scParm.mDefaultSubsExpires, 1800u);
  EXPECT_EQ(ctx->scParm.mMaxAuthCnt, 3);

  // A notifier starts without a duration; Event ids are kept to 63 characters, an empty one
  // stays empty; a taken slot was cleared whatever it held before.
  SipSubsCtx *n = nullptr;
  ASSERT_EQ(sipSubsGetCtx(kClust, 0, &n), uTrue);
  const std::string longId(100, 'i');
  ASSERT_EQ(sipSubsInitCtx(n, sipSubsType_Notifier, 1, sipSubsState_Null, longId.c_str()), uTrue);
  EXPECT_EQ(n->expires, 0u);
  EXPECT_EQ(std::string(n->evtId), longId.substr(0, 63));
  SipSubsCtx *e = take("");
  ASSERT_NE(e, nullptr);
  EXPECT_STREQ(e->evtId, "");
  SipSubsCtx zero;
  memset(&zero, 0, sizeof(zero));
  EXPECT_EQ(memcmp(e->paid, zero.paid, sizeof(zero.paid)), 0);
  EXPECT_EQ(memcmp(&e->timer, &zero.timer, sizeof(zero.timer)), 0);
  // Combining the fields with OR gives zero only if each one of them is zero.
  EXPECT_EQ(e->flags | e->termRsn | e->unsubsRsn | e->authCnt, 0u);
}

TEST_F(SipSubsCtxOpTest, BadArgumentsAreRefusedWithTheirLines) {
  start(2);
  SipSubsCtx *ctx = take();
  ASSERT_NE(ctx, nullptr);
  // A full copy taken before the refused calls. The comparison at the end shows that none of them
  // changed the live context.
  SipSubsCtx copy = *ctx;
  SipSubsCtx *out = nullptr;
  // A context whose id is zero counts as not taken, so operations that need a live one refuse it.
  SipSubsCtx noId;
  memset(&noId, 0, sizeof(noId));
  qtest::LogCapture cap;
  EXPECT_EQ(sipSubsGetCtx(kClust, 0, nullptr), uFalse);
  // This call lacks only the dialog id. The next one has a dialog id but a context without an id
  // of its own, so the two refusals have different causes.
  EXPECT_EQ(sipSubsInitCtx(ctx, sipSubsType_Notifier, 0, sipSubsState_Null, "x"), uFalse);
  EXPECT_EQ(sipSubsInitCtx(&noId, sipSubsType_Notifier, 1, sipSubsState_Null, "x"), uFalse);
  EXPECT_EQ(sipSubsFindCtx(static_cast<SipSubsId>(0), &out), uFalse);
  EXPECT_EQ(sipSubsFindCtx(ctx->subsId, nullptr), uFalse);
  EXPECT_EQ(sipSubsFindCtx(static_cast<SipMultiSubsId>(5), "", &out), uFalse);
  EXPECT_EQ(sipSubsFindCtx(static_cast<SipMultiSubsId>(5), sipMethod_NOTIFY, 0, &out), uFalse);
  EXPECT_EQ(sipSubsSyncCtx(&noId), uFalse);
  EXPECT_EQ(sipSubsRemoveCtx(&noId, uTrue), uFalse);
  // The cast is needed to choose the removal by id: a plain 0 would also convert to a null context
  // pointer.
  EXPECT_EQ(sipSubsRemoveCtx(static_cast<SipSubsId>(0), uTrue), uFalse);
  sipSubsSetState(nullptr, sipSubsState_Rejected);
  EXPECT_TRUE(cap.has("ppSubsCtx is NULL"));
  EXPECT_TRUE(cap.has("SipDlgId is invalid"));
  EXPECT_TRUE(cap.has("SipSubsId is invalid"));
  EXPECT_TRUE(cap.has("evtId is NULL or null value"));
  EXPECT_TRUE(cap.has("cseq is zero"));
  EXPECT_TRUE(cap.has("pSubsCtx is NULL"));
  EXPECT_EQ(memcmp(&copy, ctx, sizeof(copy)), 0);
  EXPECT_EQ(out, nullptr);
}

TEST_F(SipSubsCtxOpTest, ARetakenSlotDoesNotAnswerForTheOldId) {
  // With a single slot, the next subscription has no choice but to reuse the one just freed.
  start(1);
  SipSubsCtx *first = take("a");
  ASSERT_NE(first, nullptr);
  const SipSubsId old = first->subsId;
  SipSubsCtx *found = nullptr;
  ASSERT_EQ(sipSubsFindCtx(old, &found), uTrue);
  EXPECT_EQ(found, first);
  {
    qtest::LogCapture cap;
    SipSubsCtx *none = nullptr;
    EXPECT_EQ(sipSubsGetCtx(kClust, 0, &none), uFalse);  // one slot, taken
    EXPECT_TRUE(cap.has("FAIL SUBS_SHM_UID->mPreSet err(Max Hold Num Over (1)/(1))"));
  }
  ASSERT_EQ(sipSubsRemoveCtx(first, uFalse), uTrue);
  // Removal clears the id in the slot, which is what makes a later lookup or a second removal
  // fail.
  EXPECT_EQ(first->subsId, 0u);
  EXPECT_EQ(sipSubsFindCtx(old, &found), uFalse);
  // The id contains the second in which it was made. Without this step the new subscription would
  // get the same cluster, instance, time and slot, and thus the old id again.
  qtest::advanceMs(1000);
  SipSubsCtx *second = take("b");
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second, first);  // the same slot
  EXPECT_EQ(sipSubsIdIdx(second->subsId), sipSubsIdIdx(old));
  qtest::LogCapture cap;
  // The slot number leads to an occupied slot, so only comparing the whole id reveals that the old
  // subscription is gone.
  EXPECT_EQ(sipSubsFindCtx(old, &found), uFalse);
  EXPECT_TRUE(cap.has("the slot holds another subscription"));
  ASSERT_EQ(sipSubsFindCtx(second->subsId, &found), uTrue);
  // Ids of another cluster, another slot, or a slot past the plane find nothing.
  for (SipSubsId id : {sipSubsMakeId(kClust2, 0, 70001, 1), sipSubsMakeId(kClust, 0, 70001, 2),
                       sipSubsMakeId(kClust, 0, 70001, 0x80000001u)}) {
    // The slot 0x80000001 of the last id becomes negative in a signed 32-bit slot number, so this
    // covers a number below the range as well as one beyond it.
    EXPECT_EQ(sipSubsFindCtx(id, &found), uFalse) << std::hex << id;
  }
  // A second removal of the same context is refused.
  ASSERT_EQ(sipSubsRemoveCtx(second->subsId, uTrue), uTrue);
  // The first removal went by id and cleared it, so the pointer now leads to a context with id
  // zero.
  EXPECT_EQ(sipSubsRemoveCtx(second, uTrue), uFalse);
}

TEST_F(SipSubsCtxOpTest, SetStateMarksTheEndAndSetCtxFillsOnlyAFreeSlot) {
  start(3);
  SipSubsCtx *ctx = take();
  ASSERT_NE(ctx, nullptr);
  // Entering Subscribed leaves the terminating flag clear, so the flag seen later comes from the
  // ending states.
  sipSubsSetState(ctx, sipSubsState_Subscribed);
  EXPECT_EQ(ctx->flags & sipSubsFlag_isTerminating, 0u);
  sipSubsSetState(ctx, sipSubsState_Rejected);
  sipSubsSetState(ctx, sipSubsState_Terminated);
  EXPECT_EQ(ctx->subsState, sipSubsState_Terminated);
  EXPECT_NE(ctx->flags & sipSubsFlag_isTerminating, 0u);
  SipSubsCtx *other = take();
  ASSERT_NE(other, nullptr);
  // The flag is already set when unsubscribing begins, not just when the end is reached.
  sipSubsSetState(other, sipSubsState_Unsubscribing);
  EXPECT_NE(other->flags & sipSubsFlag_isTerminating, 0u);

  // A context copied whole into slot 3 (as a take-over places one), then never twice.
  SipSubsCtx copy = *ctx;
  // The id has to name the slot the record is placed in, because lookups take the slot number from
  // the id.
  copy.subsId = sipSubsMakeId(kClust, 1, 5, 3);
  ASSERT_EQ(sipSubsSetCtx(kClust, 3, &copy), uTrue);
  SipSubsCtx *found = nullptr;
  ASSERT_EQ(sipSubsFindCtx(copy.subsId, &found), uTrue);
  // The record is stored as it was given: its instance field still holds the source's value,
  // although the new id was made with instance 1.
  EXPECT_EQ(found->instId, ctx->instId);
  qtest::LogCapture cap;
  // The first call meets an occupied slot, and the next one names slot 4 in a plane of three.
  // Neither changes the number of slots held.
  EXPECT_EQ(sipSubsSetCtx(kClust, 3, &copy), uFalse);
  EXPECT_EQ(sipSubsSetCtx(kClust, 4, &copy), uFalse);
  EXPECT_TRUE(cap.has("FAIL SUBS_SHM_UID->mISet(clustId:3 uid:3"));
  EXPECT_EQ(store()->mSubsShmUId->mGetHoldEleNum(kClust), 3u);
}

TEST_F(SipSubsCtxOpTest, FindsThroughAMultiSubscriptionContextByEventIdAndByCSeq) {
  start(8);
  SipSubsCtx *a = nullptr, *b = nullptr;
  SipMultiSubsCtx *m = pair(&a, &b);
  ASSERT_NE(m, nullptr);
  // Instance 255 in the id distinguishes a multi-subscription context from the subscriptions made
  // here, which carry their own instance number.
  EXPECT_EQ(sipSubsIdInst(m->multiSubsId), 255);
  EXPECT_EQ(sipSubsIdClust(m->multiSubsId), kClust);
  EXPECT_EQ(m->subsCnt, 2);
  // The numbers are crossed on purpose: 5 is the NOTIFY number of a and the SUBSCRIBE number of b.
  // A search that read the wrong field would return the wrong context instead of none.
  a->subsCSeq = 11;
  a->cseq = 5;
  b->subsCSeq = 5;
  b->cseq = 12;
  SipSubsCtx *f = nullptr;
  struct ById {
    const char *evtId;
    SipSubsCtx *want;
  };
  for (const ById &k : {ById{"one", a}, ById{"two", b}, ById{"TWO", nullptr}, ById{"tw", nullptr},
                        ById{"null", nullptr}}) {
    // Cleared for every row, so a pointer left from the previous match cannot satisfy the
    // comparison.
    f = nullptr;
    // Event ids are compared whole and with regard to case, so TWO and tw find nothing. The word
    // null finds nothing either while both contexts have an id.
    EXPECT_EQ(sipSubsFindCtx(m->multiSubsId, k.evtId, &f), k.want != nullptr ? uTrue : uFalse)
        << k.evtId;
    EXPECT_EQ(f, k.want) << k.evtId;
  }
  struct ByCSeq {
    SipMethod method;
    uint32_t cseq;
    SipSubsCtx *want;
  };
  for (const ByCSeq &k : {ByCSeq{sipMethod_SUBSCRIBE, 11, a}, ByCSeq{sipMethod_SUBSCRIBE, 5, b},
                          ByCSeq{sipMethod_NOTIFY, 5, a}, ByCSeq{sipMethod_NOTIFY, 12, b},
                          ByCSeq{sipMethod_NOTIFY, 11, nullptr}}) {
    f = nullptr;
    // SUBSCRIBE is compared with subsCSeq and NOTIFY with cseq. That is why NOTIFY 11 fails
    // although a has 11 as its SUBSCRIBE number.
    EXPECT_EQ(sipSubsFindCtx(m->multiSubsId, k.method, k.cseq, &f),
              k.want != nullptr ? uTrue : uFalse)
        << k.method << "/" << k.cseq;
    EXPECT_EQ(f, k.want);
  }
  {
    qtest::LogCapture cap;
    // 11 would match a under SUBSCRIBE, so it is the method that is refused here and not the
    // number.
    EXPECT_EQ(sipSubsFindCtx(m->multiSubsId, sipMethod_REFER, 11, &f), uFalse);
    EXPECT_TRUE(cap.has("invalid SIP method(sipMethod_REFER)"));
  }
  // A second subscription without an Event id finds the first one initialised without one.
  SipSubsCtx *plain = take();
  ASSERT_NE(plain, nullptr);
  ASSERT_EQ(sipSubsUpdateMultiSubsCtxAddSubs(m, plain->subsId), uTrue);
  ASSERT_EQ(sipSubsFindCtx(m->multiSubsId, "null", &f), uTrue);
  EXPECT_EQ(f, plain);
  // A listed id whose context is gone is skipped.
  ASSERT_EQ(sipSubsRemoveCtxNoDlgUnbind(a, uFalse), uTrue);
  // The third subscription had raised the count to three, so two means that the removal also took
  // a off the list.
  EXPECT_EQ(m->subsCnt, 2);
  ASSERT_EQ(sipSubsFindCtx(m->multiSubsId, sipMethod_NOTIFY, 12, &f), uTrue);
  EXPECT_EQ(f, b);
  EXPECT_EQ(sipSubsFindCtx(m->multiSubsId, "one", &f), uFalse);
  // Lookup compares only cluster and slot.
  SipMultiSubsCtx *mm = nullptr;
  ASSERT_EQ(sipSubsFindMultiSubsCtx(m->multiSubsId, &mm), uTrue);
  EXPECT_EQ(mm, m);
  // The first id differs from the real one in its cluster and the second in its slot, and either
  // difference is enough to find nothing.
  EXPECT_EQ(sipSubsFindMultiSubsCtx(sipSubsMakeId(kClust2, 255, 0, 1), &mm), uFalse);
  EXPECT_EQ(sipSubsFindMultiSubsCtx(sipSubsMakeId(kClust, 255, 0, 2), &mm), uFalse);
}

TEST_F(SipSubsCtxOpTest, AMultiSubscriptionContextListsThreeAndIsFreedWithItsLast) {
  start(8);
  SipMultiSubsCtx *m = nullptr;
  ASSERT_EQ(sipSubsGetMultiSubsCtx(kClust, &m), uTrue);
  EXPECT_EQ(m->subsCnt, 0);
  const SipMultiSubsId mid = m->multiSubsId;
  // Invented ids will do, because the list only stores and compares numbers and does not look up
  // the contexts behind them.
  const SipSubsId ids[] = {101, 102, 103};
  for (SipSubsId id : ids) ASSERT_EQ(sipSubsUpdateMultiSubsCtxAddSubs(m, id), uTrue);
  // Adding an id twice succeeds without using a place, so the count remains three and a repeated
  // call does no harm.
  ASSERT_EQ(sipSubsUpdateMultiSubsCtxAddSubs(m, 102), uTrue);  // already listed
  EXPECT_EQ(m->subsCnt, 3);
  {
    qtest::LogCapture cap;
    EXPECT_EQ(sipSubsUpdateMultiSubsCtxAddSubs(m, 104), uFalse);
    EXPECT_TRUE(cap.has("no resource for multi-subscription"));
  }
  // Preset to the opposite value, so the check shows that a failed deletion writes uFalse itself.
  Boolean removed = uTrue;
  EXPECT_EQ(sipSubsUpdateMultiSubsCtxDelSubs(m, 999, &removed), uFalse);
  EXPECT_EQ(removed, uFalse);
  ASSERT_EQ(sipSubsUpdateMultiSubsCtxDelSubs(m, 101, &removed), uTrue);
  EXPECT_EQ(removed, uFalse);
  ASSERT_EQ(sipSubsUpdateMultiSubsCtxAddSubs(m, 104), uTrue);  // into the freed first place
  // A deletion leaves a gap that the next addition fills, so the order of the list is not the
  // order of arrival.
  EXPECT_EQ(m->subsId[0], 104u);
  for (SipSubsId id : {102, 104}) {
    ASSERT_EQ(sipSubsUpdateMultiSubsCtxDelSubs(m, id, &removed), uTrue);
    EXPECT_EQ(removed, uFalse);
  }
  EXPECT_EQ(m->subsCnt, 1);
  // 103 is the last id listed. Taking it off frees the whole record, which the flag reports, so
  // the caller must not go on using the record as a live one.
  ASSERT_EQ(sipSubsUpdateMultiSubsCtxDelSubs(m, 103, &removed), uTrue);
  EXPECT_EQ(removed, uTrue);
  EXPECT_EQ(m->subsCnt, 0);
  EXPECT_EQ(m->multiSubsId, 0u);
  SipMultiSubsCtx *f = nullptr;
  EXPECT_EQ(sipSubsFindMultiSubsCtx(mid, &f), uFalse);
  EXPECT_EQ(sipSubsRemoveMultiSubsCtx(m), uFalse);  // its id is gone

  // A cluster without a table, and a table that grows past its first ten entries.
  EXPECT_EQ(sipSubsGetMultiSubsCtx(kClust2, &f), uFalse);
  // The record freed above leaves all ten entries open, so the first ten rounds fill the table and
  // the eleventh makes it grow by ten more.
  for (int i = 0; i < 11; ++i) ASSERT_EQ(sipSubsGetMultiSubsCtx(kClust, &f), uTrue) << i;
  EXPECT_EQ(store()->mMultiSubsCtxUId[0]->mMaxBucketNum, 20u);
  // A record placed at a given entry, above the table's highest id.
  SipMultiSubsCtx placed;
  memset(&placed, 0, sizeof(placed));
  // Entry 33 lies beyond the 20 entries the table has now, so placing the record must enlarge it
  // again. The id carries the same number, since the lookup goes by it.
  placed.multiSubsId = sipSubsMakeId(kClust, 255, 1, 33);
  ASSERT_EQ(sipSubsSetMultiSubsCtx(kClust, 33, &placed), uTrue);
  ASSERT_EQ(sipSubsFindMultiSubsCtx(placed.multiSubsId, &f), uTrue);
  // An entry that is in use is never overwritten, even by an identical record.
  EXPECT_EQ(sipSubsSetMultiSubsCtx(kClust, 33, &placed), uFalse);
}

TEST_F(SipSubsCtxOpTest, RemovalTakesTheContextOffItsMultiSubscriptionContext) {
  start(8);
  SipSubsCtx *a = nullptr, *b = nullptr;
  SipMultiSubsCtx *m = pair(&a, &b);
  ASSERT_NE(m, nullptr);
  const SipMultiSubsId mid = m->multiSubsId;
  // Kept aside because the removal clears the id inside the context, and the last lookup needs the
  // old value.
  const SipSubsId bId = b->subsId;
  ASSERT_EQ(sipSubsRemoveCtx(a, uTrue), uTrue);
  EXPECT_EQ(m->subsCnt, 1);
  // One subscription is still listed, so the record keeps its id and can still be found.
  EXPECT_EQ(m->multiSubsId, mid);
  ASSERT_EQ(sipSubsRemoveCtxNoDlgUnbind(b, uTrue), uTrue);
  SipMultiSubsCtx *f = nullptr;
  EXPECT_EQ(sipSubsFindMultiSubsCtx(mid, &f), uFalse);  // freed with its last subscription
  EXPECT_EQ(sipSubsFindCtx(bId, &b), uFalse);
  // A context naming a multi-subscription context that does not exist is still removed.
  SipSubsCtx *c = take();
  ASSERT_NE(c, nullptr);
  // This id was freed together with b, so the context now points to a list that no longer exists.
  c->multiSubsId = mid;
  qtest::LogCapture cap;
  // The absent list is only logged and the slot is released all the same. Otherwise a stale link
  // would hold the slot for good.
  ASSERT_EQ(sipSubsRemoveCtx(c, uTrue), uTrue);
  EXPECT_TRUE(cap.has(") not existed"));
  EXPECT_EQ(store()->mSubsShmUId->mGetHoldEleNum(kClust), 0u);
}

}  // namespace

namespace {

// Instance 0 (the master) and instance 1 of another process share the store: each finds,
// changes and removes the other's contexts; the multi-subscription lookups are the second
// instance's own.
TEST_F(SipSubsCtxOpTest, TwoInstancesShareTheContexts) {
  start(8);
  SipSubsCtx *p = take("p");
  ASSERT_NE(p, nullptr);
  // The child never sets this value. Its own searches use other numbers, 21 and 3, so they cannot
  // match it by chance.
  p->subsCSeq = 7;
  const SipSubsId pId = p->subsId;
  int ids[2];
  ASSERT_EQ(pipe(ids), 0);
  // The same key, size and table id as the parent's store, but without the right to create it and
  // with instance number 1.
  const SipCapaInfo second = sipsubstest::capa(mGuard.key(), 8, 1, uFalse, 31, 1);
  // The child's return value names the step that failed, since the parent sees nothing of it but
  // the exit code.
  qtest::ChildResult r = qtest::runInChild([&] {
    // The parent's manager, copied by the fork, is left alone: its end would remove the segment.
    SipSubsEntity::sInstance = nullptr;
    if (sipsubstest::startManager(second) == nullptr) return 1;
    if (sipsubstest::subsStore()->mShm.mGetIsCreated() == uTrue) return 2;
    SipSubsCtx *theirs = nullptr;
    // The id made by instance 0 leads to the same record here, because a lookup reads the shared
    // slot and not a list kept by each instance.
    if (sipSubsFindCtx(pId, &theirs) != uTrue || strcmp(theirs->evtId, "p") != 0) return 3;
    theirs->expires = 900;
    theirs->cseq = 21;
    if (sipSubsSyncCtx(theirs) != uTrue) return 4;
    // Takes and initialises a context as instance 1, and gives nullptr when either step fails.
    auto mine = [](const char *evtId) {
      SipSubsCtx *c = nullptr;
      if (sipSubsGetCtx(kClust, 1, &c) != uTrue ||
          sipSubsInitCtx(c, sipSubsType_Notifier, 0x78, sipSubsState_Null, evtId) != uTrue) {
        return static_cast<SipSubsCtx *>(nullptr);
      }
      return c;
    };
    SipSubsCtx *x = mine("x");
    SipSubsCtx *y = mine("y");
    if (x == nullptr || y == nullptr || x->instId != 1) return 5;
    y->subsCSeq = 3;
    SipMultiSubsCtx *m = nullptr;
    if (sipSubsGetMultiSubsCtx(kClust, &m) != uTrue) return 6;
    // The list mixes a context of instance 0 with two of instance 1, so the searches below must
    // work whichever instance made the context.
    for (SipSubsCtx *c : {theirs, x, y}) {
      if (sipSubsUpdateMultiSubsCtxAddSubs(m, c->subsId) != uTrue) return 7;
    }
    SipSubsCtx *f = nullptr;
    if (sipSubsFindCtx(m->multiSubsId, "y", &f) != uTrue || f != y) return 8;
    if (sipSubsFindCtx(m->multiSubsId, sipMethod_NOTIFY, 21, &f) != uTrue || f != theirs) return 9;
    if (sipSubsFindCtx(m->multiSubsId, sipMethod_SUBSCRIBE, 3, &f) != uTrue || f != y) return 10;
    // Both ids are saved before the removal, which clears the one inside x.
    const SipSubsId made[2] = {x->subsId, y->subsId};
    if (sipSubsRemoveCtxNoDlgUnbind(x, uTrue) != uTrue) return 11;
    if (write(ids[1], made, sizeof(made)) != static_cast<ssize_t>(sizeof(made))) return 12;
    return 0;
  });
  ASSERT_TRUE(r.exited);
  ASSERT_EQ(r.exitCode, 0);
  SipSubsId made[2];
  ASSERT_EQ(read(ids[0], made, sizeof(made)), static_cast<ssize_t>(sizeof(made)));
  close(ids[0]);
  close(ids[1]);
  // The pointer was obtained before the fork, yet it shows the child's values: the context lies in
  // the shared segment and was changed in place.
  EXPECT_EQ(p->expires, 900u);
  EXPECT_EQ(p->cseq, 21u);
  SipSubsCtx *f = nullptr;
  EXPECT_EQ(sipSubsFindCtx(made[0], &f), uFalse);
  // The context y outlives the process that made it, as nothing released its slot when the child
  // ended.
  ASSERT_EQ(sipSubsFindCtx(made[1], &f), uTrue);
  EXPECT_EQ(f->instId, 1);
  EXPECT_STREQ(f->evtId, "y");
  // The two are p and y, as x was removed by the child.
  EXPECT_EQ(store()->mSubsShmUId->mGetHoldEleNum(kClust), 2u);
  // Instance 0 may remove a context made by instance 1, after which only p is left.
  ASSERT_EQ(sipSubsRemoveCtxNoDlgUnbind(f, uTrue), uTrue);
  EXPECT_EQ(store()->mSubsShmUId->mGetHoldEleNum(kClust), 1u);
}

}  // namespace

// The binding store: taking and finding contexts by id, the AOR and private-identity indexes,
// the search of an AOR's bindings by key, removal, stale-binding clearing and the count.
#include <gtest/gtest.h>

#include <string>

#include "SipRegTestEnv.h"
#include "base/Gen/GenUtil.h"
#include "sip/SipCom/SipTrsEntity.h"
#include "support/FakeClock.h"
#include "support/LogCapture.h"

namespace {

using sipregtest::gCtxRemoved;
using sipregtest::kInst;

// Adds nothing to RegEnv and exists so that these tests run under a suite name of their own.
class SipRegBindTest : public sipregtest::RegEnv {};

TEST_F(SipRegBindTest, ATakenContextIsZeroWithItsIdAndFoundByIt) {
  // Two clusters, so that an id of cluster 2 can be looked up under cluster 1 as well and must
  // fail there.
  start(8, 2);
  // Only the seconds reach the id, and of those only the low 16 bits: 0x12345678 leaves 0x5678.
  // The ids of one slot can therefore repeat after 65536 seconds.
  qtest::gNow = {0x12345678, 250000};
  SipRegBindCtx *ctx = nullptr;
  ASSERT_EQ(sipRegGetBindCtx(2, kInst, &ctx), uTrue);
  EXPECT_EQ(ctx->clustId, 2);
  EXPECT_EQ(ctx->instId, kInst);
  // cluster 2, instance 3, low 16 bits of the second 0x5678, slot 1
  EXPECT_EQ(ctx->bindId, 0x0203567800000001ull);
  // Reads the same 64 bits through the field view, which ties the order of the fields to the
  // literal above: cluster in the top byte, then instance, sequence and slot.
  SipRegBindIdType v;
  v.val = ctx->bindId;
  EXPECT_EQ(v.s.clustId, 2u);
  EXPECT_EQ(v.s.instId, kInst);
  EXPECT_EQ(v.s.seq, 0x5678u);
  EXPECT_EQ(v.s.idx, 1u);
  EXPECT_EQ(ctx->bindState, sipRegBindState_Null);
  EXPECT_EQ(ctx->aor[0], '\0');
  SipRegBindCtx *found = nullptr;
  ASSERT_EQ(sipRegFindBindCtx(ctx->bindId, &found), uTrue);
  EXPECT_EQ(found, ctx);
  // The other cluster has a plane of its own; an id of a slot not in use finds nothing.
  EXPECT_EQ(sipRegFindBindCtx(0x0103567800000001ull, &found), uFalse);
  // 0 is what a freed context holds as its id, so a lookup of 0 must not match an empty slot.
  EXPECT_EQ(sipRegFindBindCtx(0, &found), uFalse);
  // This lookup insists on an output pointer even for a live id, unlike the search by key, which
  // takes a null one.
  EXPECT_EQ(sipRegFindBindCtx(ctx->bindId, nullptr), uFalse);
  // The count includes a context taken and not yet filled.
  uint32_t cnt = 0;
  ASSERT_EQ(sipRegGetBindCnt(2, &cnt), uTrue);
  EXPECT_EQ(cnt, 1u);
  ASSERT_EQ(sipRegGetBindCnt(1, &cnt), uTrue);
  EXPECT_EQ(cnt, 0u);
  qtest::LogCapture cap;
  EXPECT_EQ(sipRegGetBindCnt(5, &cnt), uFalse);
  EXPECT_EQ(sipRegGetBindCtx(5, kInst, &ctx), uFalse);
  EXPECT_TRUE(cap.has("unknown cluster ID(clustId:5)"));
  EXPECT_TRUE(cap.has("FAIL REG_BIND_UID->mPreSet err(mPreSet> mGetVClusterIdx(5) fail.)"));
}

// The slot alone does not identify a binding. The sequence taken from the clock tells the present
// holder of a slot from an earlier one, so an id kept past its binding's removal is refused rather
// than answered with a stranger's context.
TEST_F(SipRegBindTest, AReusedSlotDoesNotAnswerForTheOldId) {
  // With a single slot the second take has to reuse slot 1.
  start(1);
  SipRegBindCtx *ctx = nullptr;
  ASSERT_EQ(sipRegGetBindCtx(1, kInst, &ctx), uTrue);
  const SipRegBindId old = ctx->bindId;
  ASSERT_EQ(sipRegRemoveBindCtx(ctx, uFalse), uTrue);
  // The context can still be read after removal; its zeroed id marks it as free.
  EXPECT_EQ(ctx->bindId, 0u);
  // The sequence changes once a second. Without this step the second take would get the very id
  // just given up, and the checks below would fail.
  qtest::advanceMs(1000);
  ASSERT_EQ(sipRegGetBindCtx(1, kInst, &ctx), uTrue);
  EXPECT_EQ(sipRegBindIdSlot(ctx->bindId), 1u);
  EXPECT_NE(ctx->bindId, old);
  SipRegBindCtx *found = nullptr;
  qtest::LogCapture cap;
  EXPECT_EQ(sipRegFindBindCtx(old, &found), uFalse);
  // This message prints the ids in decimal, while others print them in hex.
  EXPECT_TRUE(cap.has("bindId differenct bindId(" + std::to_string(old) + " VS " +
                      std::to_string(ctx->bindId) + ")"))
      << cap.text();
  // A full plane refuses the next take.
  EXPECT_EQ(sipRegGetBindCtx(1, kInst, &found), uFalse);
}

TEST_F(SipRegBindTest, FiveIdsUnderOneKeyAndNotASixth) {
  start(8);
  SipRegBindId ids[6];
  // Slots 1 to 6 of cluster 1, instance 3, sequence 0. No contexts are taken for them: the index
  // stores ids without asking whether they name a live binding.
  for (int i = 0; i < 6; ++i) ids[i] = 0x0103000000000001ull + i;
  const char *aor = "sip:alice@a.example";
  for (int i = 0; i < 5; ++i) ASSERT_EQ(sipRegInsertAorHash(ids[i], aor, 1), uTrue) << i;
  {
    qtest::LogCapture cap;
    EXPECT_EQ(sipRegInsertAorHash(ids[5], aor, 1), uFalse);
    EXPECT_TRUE(cap.has("bindId:0x103000000000006) too many binding (aor:sip:alice@a.example)"))
        << cap.text();
  }
  // The list keeps the order of insertion.
  EXPECT_EQ(idsOf(aor), std::vector<SipRegBindId>(ids, ids + 5));
  // Freed entry is filled first, and an id already listed is not entered twice.
  ASSERT_EQ(sipRegDeleteAorHash(ids[2], aor, 1), uTrue);
  EXPECT_EQ(countOf(aor), 4);
  // Deleting ids[2] left a hole at position 2, which this insert fills. The repeat below succeeds
  // but changes nothing, so the count goes from 4 to 5 and not to 6.
  ASSERT_EQ(sipRegInsertAorHash(ids[5], aor, 1), uTrue);
  ASSERT_EQ(sipRegInsertAorHash(ids[5], aor, 1), uTrue);
  EXPECT_EQ(countOf(aor), 5);
  EXPECT_EQ(idsOf(aor)[2], ids[5]);
}

TEST_F(SipRegBindTest, OneIdInsertedTwiceDeletedTwiceAndLongKeysCut) {
  start(8);
  const SipRegBindId id = 0x0103000000000001ull;
  ASSERT_EQ(sipRegInsertPridHash(id, "alice@a.example", 1), uTrue);
  ASSERT_EQ(sipRegInsertPridHash(id, "alice@a.example", 1), uTrue);
  SipRegPrid2Bind *rec = nullptr;
  ASSERT_EQ(sipRegGetPrid2Bind("alice@a.example", 1, &rec), uTrue);
  // The second insert of the same id is not counted, so the single delete below is enough to empty
  // the record and remove its key.
  EXPECT_EQ(rec->mBindCnt, 1);
  EXPECT_STREQ(rec->mPrid, "alice@a.example");
  ASSERT_EQ(sipRegDeletePridHash(id, "alice@a.example", 1), uTrue);
  EXPECT_EQ(sipRegGetPrid2Bind("alice@a.example", 1, &rec), uFalse);
  EXPECT_EQ(mgr()->mPridShmHash->mGetHoldEleNum(1), 0u);
  // Deleting what is no longer there counts as success, so a caller may withdraw an entry without
  // checking for it first.
  EXPECT_EQ(sipRegDeletePridHash(id, "alice@a.example", 1), uTrue);

  // 130 characters: indexed under the first 127, shared with a text agreeing in those.
  std::string a(130, 'a'), b(130, 'a');
  a.replace(0, 4, "sip:");
  b = a;
  // Position 128 lies beyond the 127 characters kept (positions 0 to 126), so both texts are cut
  // to the same key.
  b[128] = 'X';
  ASSERT_EQ(sipRegInsertAorHash(id, a.c_str(), 1), uTrue);
  // A different id is needed here, because the same one would be taken as already listed and the
  // count would stay at 1.
  ASSERT_EQ(sipRegInsertAorHash(id + 1, b.c_str(), 1), uTrue);
  SipRegAor2Bind *arec = nullptr;
  ASSERT_EQ(sipRegGetAor2Bind(a.substr(0, 127).c_str(), 1, &arec), uTrue);
  EXPECT_EQ(arec->mBindCnt, 2);
  EXPECT_EQ(std::string(arec->mAor), a.substr(0, 127));
  EXPECT_EQ(mgr()->mAorShmHash->mGetHoldEleNum(1), 1u);

  qtest::LogCapture cap;
  // Four refusals, each for its own reason: a zero id, an empty key, a null output pointer and a
  // cluster that does not exist. Each must leave its own message in the log.
  EXPECT_EQ(sipRegInsertAorHash(0, "sip:x@y", 1), uFalse);
  EXPECT_EQ(sipRegInsertAorHash(id, "", 1), uFalse);
  EXPECT_EQ(sipRegGetAor2Bind("sip:x@y", 1, nullptr), uFalse);
  EXPECT_EQ(sipRegInsertAorHash(id, "sip:x@y", 9), uFalse);
  EXPECT_TRUE(cap.has("SipRegBindId is invalid"));
  EXPECT_TRUE(cap.has("aor is NULL or null value"));
  EXPECT_TRUE(cap.has("ppAor2Bind is NULL"));
  EXPECT_TRUE(
      cap.has("FAIL REG_AOR_HASH->mInsert(aor:sip:x@y err:mInsert> mGetVClusterIdx(9) "
              "fail.)"))
      << cap.text();
}

TEST_F(SipRegBindTest, FullIndexRefusesTheKeyAndKeepsTheOthers) {
  start(4);  // 3 buckets, 12 AOR entries
  for (int i = 0; i < 12; ++i) {
    std::string aor = "sip:u" + std::to_string(i) + "@x.example";
    // One id under twelve different keys: the capacity counts keys, not ids.
    ASSERT_EQ(sipRegInsertAorHash(0x0103000000000001ull, aor.c_str(), 1), uTrue) << i;
  }
  qtest::LogCapture cap;
  EXPECT_EQ(sipRegInsertAorHash(0x0103000000000001ull, "sip:full@x.example", 1), uFalse);
  EXPECT_TRUE(
      cap.has("FAIL REG_AOR_HASH->mInsert(aor:sip:full@x.example err:No emptry room "
              "(12)/(12))"))
      << cap.text();
  // The refused insert neither took an entry nor pushed out an older key.
  EXPECT_EQ(mgr()->mAorShmHash->mGetHoldEleNum(1), 12u);
}

TEST_F(SipRegBindTest, SearchByKeyInListOrderAndItsRefusals) {
  start(8);
  const char *aor = "sip:bob@b.example";
  // Both bindings share the AOR and the private identity and differ in contact and Call-ID, so a
  // contact or a Call-ID picks out one of them while the private identity matches both.
  SipRegBindCtx *b1 =
      bind(1, aor, "sip:bob@10.0.0.1:5060", sipRegBindState_Registered, "c-1", "bob@b.example");
  SipRegBindCtx *b2 =
      bind(1, aor, "sip:bob@10.0.0.2:5060", sipRegBindState_Registered, "c-2", "bob@b.example");
  ASSERT_NE(b1, nullptr);
  ASSERT_NE(b2, nullptr);
  struct Case {
    const char *key;
    uint8_t type;
    SipRegBindCtx *want;
  };
  const Case cases[] = {
      {"sip:bob@10.0.0.2:5060", sipRegKeyType_CanContact, b2},
      {"bob@b.example", sipRegKeyType_Prid, b1},  // first in list order
      {"c-2", sipRegKeyType_CallId, b2},
      {"c-3", sipRegKeyType_CallId, nullptr},
      {"SIP:bob@10.0.0.2:5060", sipRegKeyType_CanContact, nullptr},  // case matters
  };
  for (const Case &k : cases) {
    SipRegBindCtx *got = nullptr;
    EXPECT_EQ(sipRegFindBindCtx(1, aor, k.key, k.type, &got), k.want ? uTrue : uFalse) << k.key;
    EXPECT_EQ(got, k.want) << k.key;
  }
  // A null output pointer is allowed here: the result alone tells whether a match exists.
  EXPECT_EQ(sipRegFindBindCtx(1, aor, "c-1", sipRegKeyType_CallId, nullptr), uTrue);
  {
    qtest::LogCapture cap;
    EXPECT_EQ(sipRegFindBindCtx(1, aor, "c-1", 4, nullptr), uFalse);
    EXPECT_EQ(sipRegFindBindCtx(1, "sip:nobody@b.example", "c-1", 1, nullptr), uFalse);
    EXPECT_EQ(sipRegFindBindCtx(1, aor, "", 1, nullptr), uFalse);
    EXPECT_TRUE(cap.has("invalid keyType(4)"));
    EXPECT_TRUE(cap.has("FAIL sipRegGetAor2Bind(aor:sip:nobody@b.example clustId:1)"));
    EXPECT_TRUE(cap.has("key is NULL or null value"));
  }
  // Only dangling ids: each is dropped, the search fails and the key goes.
  const char *ghost = "sip:ghost@b.example";
  // Slot 7 of 8 was never taken, so this id fails because its slot is empty.
  ASSERT_EQ(sipRegInsertAorHash(0x0103000000000007ull, ghost, 1), uTrue);
  // Bit 32 is the lowest bit of the sequence, so this id points at the slot b1 occupies and fails
  // on the sequence alone.
  ASSERT_EQ(sipRegInsertAorHash(b1->bindId + (1ull << 32), ghost, 1), uTrue);  // other second
  qtest::LogCapture cap;
  EXPECT_EQ(sipRegFindBindCtx(1, ghost, "x", 4, nullptr), uFalse);
  EXPECT_EQ(cap.count("exists in AorHashTable but not in BindCtx"), 2u);
  EXPECT_TRUE(cap.has("NOK find binding(clustId:1 aor:sip:ghost@b.example key:x)"));
  // The count is -1 rather than 0 because the record itself is gone, not merely empty.
  EXPECT_EQ(countOf(ghost), -1);
}

TEST_F(SipRegBindTest, RemovalWithdrawsEveryIndexEntryAndFreesTheSlot) {
  start(8);
  const char *aor = "sip:carol@c.example";
  SipRegBindCtx *old = bind(1, aor, "sip:carol@10.0.0.1", sipRegBindState_Registered, "c-1");
  SipRegBindCtx *ctx =
      bind(1, aor, "sip:carol@10.0.0.9", sipRegBindState_Registering, "c-2", "carol@c.example");
  ASSERT_NE(old, nullptr);
  ASSERT_NE(ctx, nullptr);
  // Associated URIs: one whose canonical form is the AOR adds nothing, two with one canonical
  // form add one entry, an empty text is skipped.
  SipRegAssocUriList &l = ctx->assocUriList;
  l.mAssocUriCnt = 4;
  // The canonical form drops the angle brackets and the user parameter, which leaves the AOR that
  // is already indexed.
  strcpy(l.mAssocUriList[0], "<sip:carol@c.example;user=phone>");
  strcpy(l.mAssocUriList[1], "sip:+15551000@c.example");
  strcpy(l.mAssocUriList[2], "\"Carol\" <sip:+15551000@c.example:5070;user=phone>");
  l.mAssocUriList[3][0] = '\0';
  ASSERT_EQ(sipRegInsertAorsInHash(ctx, uFalse), uTrue);
  EXPECT_EQ(countOf(aor), 2);
  EXPECT_EQ(idsOf("sip:+15551000@c.example"), (std::vector<SipRegBindId>{ctx->bindId, 0, 0, 0, 0}));
  ASSERT_EQ(sipRegInsertPridHash(ctx->bindId, ctx->prid, 1), uTrue);
  // Links the two as a replacement in progress: old is marked, and ctx names it. Removing ctx has
  // to follow that link and clear the mark, or old would go on looking as if its UE were
  // registering again.
  old->flags.isSameUERegistering = 1;
  ctx->replaceBindId = old->bindId;

  // Kept aside because removal zeroes the id in the context.
  const SipRegBindId id = ctx->bindId;
  ASSERT_EQ(sipRegRemoveBindCtx(ctx, uTrue), uTrue);
  EXPECT_EQ(ctx->bindId, 0u);
  EXPECT_EQ(idsOf(aor), (std::vector<SipRegBindId>{old->bindId, 0, 0, 0, 0}));
  EXPECT_EQ(countOf("sip:+15551000@c.example"), -1);
  SipRegPrid2Bind *prec = nullptr;
  EXPECT_EQ(sipRegGetPrid2Bind("carol@c.example", 1, &prec), uFalse);
  EXPECT_EQ(old->flags.isSameUERegistering, 0u);
  SipRegBindCtx *found = nullptr;
  EXPECT_EQ(sipRegFindBindCtx(id, &found), uFalse);
  uint32_t cnt = 0;
  ASSERT_EQ(sipRegGetBindCnt(1, &cnt), uTrue);
  EXPECT_EQ(cnt, 1u);
  qtest::LogCapture cap;
  // The two overloads refuse a second removal for different reasons: the old id no longer finds a
  // context, and the context itself now carries id 0.
  EXPECT_EQ(sipRegRemoveBindCtx(id, uTrue), uFalse);
  EXPECT_EQ(sipRegRemoveBindCtx(ctx, uTrue), uFalse);
  EXPECT_TRUE(cap.has("FAIL sipRegFindBindCtx"));
  EXPECT_TRUE(cap.has("SipRegBindId is invalid"));
}

// The five bindings fill the AOR's list, and each covers one rule. A binding goes if it has not
// reached registered, belongs to another Call-ID, and matches the contact or a non-empty private
// identity. Thus challenging goes by its contact and samePrid by its identity, while registered is
// kept by its state, sameCall by its Call-ID, and noPrid because neither key matches.
TEST_F(SipRegBindTest, ClearingRemovesOnlyStaleBindingsOfTheRegistrationPhase) {
  start(8);
  const char *aor = "sip:dave@d.example";
  const char *contact = "sip:dave@10.0.0.5:5060";
  SipRegBindCtx *challenging =
      bind(1, aor, contact, sipRegBindState_Challenging, "old-call", "dave@d.example");
  SipRegBindCtx *registered = bind(1, aor, contact, sipRegBindState_Registered, "reg-call");
  SipRegBindCtx *samePrid = bind(1, aor, "sip:dave@10.0.0.6", sipRegBindState_Registering,
                                 "other-call", "dave@d.example");
  SipRegBindCtx *sameCall = bind(1, aor, contact, sipRegBindState_Null, "new-call");
  SipRegBindCtx *noPrid = bind(1, aor, "sip:dave@10.0.0.7", sipRegBindState_Authenticated, "x");
  for (SipRegBindCtx *c : {challenging, registered, samePrid, sameCall, noPrid}) {
    ASSERT_NE(c, nullptr);
  }
  // Taken now, since the contexts lose their ids when they are cleared.
  const SipRegBindId gone1 = challenging->bindId, gone2 = samePrid->bindId;
  // With an empty private identity only the contact counts.
  ASSERT_EQ(sipClearAuthRegBindCtx(1, aor, "new-call", contact, ""), uTrue);
  // The empty identity must not match noPrid, which was bound without one; otherwise that binding
  // would go as well.
  EXPECT_EQ(gCtxRemoved, std::vector<SipRegBindId>{gone1});
  EXPECT_EQ(countOf(aor), 4);
  ASSERT_EQ(sipClearAuthRegBindCtx(1, aor, "new-call", contact, "dave@d.example"), uTrue);
  EXPECT_EQ(gCtxRemoved, std::vector<SipRegBindId>{gone1});  // no callback for a prid match
  // Removal leaves holes at positions 0 and 2, and the remaining ids keep their places.
  EXPECT_EQ(idsOf(aor), (std::vector<SipRegBindId>{0, registered->bindId, 0, sameCall->bindId,
                                                   noPrid->bindId}));
  SipRegBindCtx *found = nullptr;
  EXPECT_EQ(sipRegFindBindCtx(gone2, &found), uFalse);
  // An AOR without bindings is a success with nothing to clear, whereas an empty Call-ID or a null
  // contact is refused as a bad argument.
  EXPECT_EQ(sipClearAuthRegBindCtx(1, "sip:nobody@d.example", "c", contact, ""), uTrue);
  EXPECT_EQ(sipClearAuthRegBindCtx(1, aor, "", contact, ""), uFalse);
  EXPECT_EQ(sipClearAuthRegBindCtx(1, aor, "c", nullptr, ""), uFalse);
}

// Fields of a context read from the segment are read within their arrays.
TEST_F(SipRegBindTest, UnterminatedFieldsAndCountsStayInsideTheirArrays) {
  start(8);
  const char *aor = "sip:erin@e.example";
  SipRegBindCtx *ctx = bind(1, aor, "sip:erin@10.0.0.1", sipRegBindState_Challenging, "c1");
  ASSERT_NE(ctx, nullptr);
  // Fills the arrays to the last byte, leaving no terminator for a plain string comparison to stop
  // at.
  memset(ctx->canContact, 'c', sizeof(ctx->canContact));
  memset(ctx->sipCallId, 'i', sizeof(ctx->sipCallId));
  // A negative state would pass a bare less-than test against registered, so the clearing has to
  // check the lower bound too.
  ctx->bindState = static_cast<SipRegBindState>(-7);
  ctx->assocUriList.mAssocUriCnt = 200;
  memset(ctx->assocUriList.mAssocUriList, 'u', sizeof(ctx->assocUriList.mAssocUriList));
  EXPECT_EQ(sipRegFindBindCtx(1, aor, "sip:erin@10.0.0.1", 1, nullptr), uFalse);
  ASSERT_EQ(sipClearAuthRegBindCtx(1, aor, "other", std::string(128, 'c').c_str(), ""), uTrue);
  EXPECT_EQ(countOf(aor), 1);  // a state outside the enumeration is not "before registered"
  EXPECT_EQ(sipRegInsertAorsInHash(ctx, uTrue), uTrue);
  // Only the binding's own AOR is indexed; the overfull URI list added no key.
  EXPECT_EQ(mgr()->mAorShmHash->mGetHoldEleNum(1), 1u);
  EXPECT_EQ(sipRegRemoveBindCtx(ctx, uFalse), uTrue);
}

}  // namespace

namespace {

// A binding's pending REGISTER transaction ends with it only while the transaction names it.
TEST_F(SipRegBindTest, RemovalEndsOnlyATransactionThatNamesTheBinding) {
  start(8);
  SipRegBindCtx *a = bind(1, "sip:f@f.example", "sip:f@10.0.0.1");
  SipRegBindCtx *b = bind(1, "sip:g@f.example", "sip:g@10.0.0.2");
  SipEntity *stack = mStack->entity();
  SipTpInfo t = siptest::tuple(sipProtocol_udp, "10.0.0.1", 5060, "198.51.100.1", 5060, 1);
  SipTrsId ids[2];
  for (int i = 0; i < 2; ++i) {
    SipTrs *trs = nullptr;
    ASSERT_EQ(stack->mTrsEntity->mCreateTrs(t, &trs, uFalse, nullptr), sipRtn_OK);
    ids[i] = trs->mTrsIdx;
  }
  // The transaction's user pointer carries the binding id itself, cast to a pointer, not the
  // address of a context. Removal compares it with the id of the binding being removed.
  ASSERT_EQ(sipTrsSetTrUserPtr(stack, ids[0], reinterpret_cast<void *>(a->bindId)), sipRtn_OK);
  ASSERT_EQ(sipTrsSetTrUserPtr(stack, ids[1], reinterpret_cast<void *>(b->bindId)), sipRtn_OK);
  // The link from a is wrong on purpose: it leads to a transaction whose user pointer names b, so
  // removing a must log the mismatch and leave that transaction alone.
  a->reqTrsId = ids[1];  // b's transaction
  b->reqTrsId = ids[1];
  const SipRegBindId aId = a->bindId;
  // Formatted before either removal, while b still holds its id. With three ids of 16 hex digits
  // the text is 91 characters long, which fits the buffer.
  char line[96];
  snprintf(line, sizeof(line), "bindId:0x%lx) trsId(0x%lx) has invalid bindId(0x%lx)", aId, ids[1],
           b->bindId);
  qtest::LogCapture cap;
  ASSERT_EQ(sipRegRemoveBindCtx(a, uTrue), uTrue);
  void *owner = nullptr;
  EXPECT_EQ(sipTrsGetTrUserPtr(stack, ids[1], &owner), sipRtn_OK);
  ASSERT_EQ(sipRegRemoveBindCtx(b, uTrue), uTrue);
  // Here the link and the user pointer agree, so the transaction ended together with b.
  EXPECT_EQ(sipTrsGetTrUserPtr(stack, ids[1], &owner), sipRtn_NotExist);
  // This transaction names a, yet it outlives a: removal follows reqTrsId only and does not search
  // for transactions by owner.
  EXPECT_EQ(sipTrsGetTrUserPtr(stack, ids[0], &owner), sipRtn_OK);
  EXPECT_TRUE(cap.has(line)) << cap.text();
}

}  // namespace

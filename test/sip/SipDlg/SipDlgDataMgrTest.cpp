// The dialog data manager: its stores, creation for a usage and from a received request, fork
// copies, lookups by key and by id, deletion, counting and unbinding the last usage.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "SipDlgTestEnv.h"
#include "support/LogCapture.h"

namespace {

using sipdlgtest::capa;
using sipdlgtest::DlgEnv;
using sipdlgtest::kClust;

// These tests drive the dialog manager directly and check that its stores stay in step: the dialog
// slots, the key hash and the transaction contexts. Creating a dialog takes a slot and a context,
// linked by ids in both directions, while the key is entered by a separate step that complete()
// performs by hand. Lookups start from a key or an id and compare what they find with the id they
// expect, so that a reused slot is not mistaken for the old dialog. Deletion, or the unbinding of
// the last usage, has to release everything the dialog held.
class SipDlgDataMgrTest : public DlgEnv {
 protected:
  // Occupied slots of the cluster, whichever instance owns them; mGetDlgNum counts more narrowly.
  uint32_t held() { return mgr->mShm->mShmUId->mGetHoldEleNum(kClust); }
  // Counted apart from the slots, because a lookup can remove a stale entry by itself.
  uint32_t keys() { return mgr->mShm->mShmHash->mGetHoldEleNum(kClust); }

  // The dialog as the state update leaves it once completed: remote tag and key entered.
  void complete(SipDlgCTX *d, const char *remoteTag, uint32_t recRoutes = 0) {
    strcpy(d->mRemoteTag, remoteTag);
    d->mDlgState = sipDlgState_Completed;
    for (uint32_t i = 0; i < recRoutes; ++i) {
      // Entries are numbered from 1, so recRoutes = 1 gives the single entry
      // <sip:p1.example.com;lr>.
      snprintf(d->mRecRouteSet[i], kSipDlgUriLen, "<sip:p%u.example.com;lr>", i + 1);
    }
    d->mRecRouteNum = recRoutes;
    // Comes last because the key is made from the fields set above; a tag or route changed
    // afterwards would no longer match the entry. A failed assertion here ends this helper only,
    // and the calling test runs on.
    ASSERT_EQ(d->mInsertToHash(kClust), sipRtn_OK);
  }
};

TEST_F(SipDlgDataMgrTest, StoresAreSizedFromTheCapacities) {
  // The dialog limit is the sum of the first two capacities: 800 + 200 = 1000. The slots and the
  // contexts are both sized from it.
  startMgr(capa(mGuard.key(), 800, 200, 0));
  EXPECT_EQ(mgr->mMaxDialog, 1000u);
  EXPECT_EQ(mgr->mShm->mParam.mMaxEleNum, 1000u);
  EXPECT_EQ(mgr->mTCtxUId->mMaxBucketNum, 1000u);
  EXPECT_EQ(mgr->mTrsUId->mMaxBucketNum, 128u);  // no transaction number given
  qtest::LogCapture cap;
  int32_t id = 0;
  SipDlgTCtx *t = nullptr;
  // The first 1000 takes fill the table and the 1001st makes it double to 2000. Ids start at 1, so
  // the last one handed out is 1001.
  for (int i = 0; i < 1001; ++i)
    ASSERT_EQ(mgr->mTCtxUId->mPreSet(&id, &t, nullptr, nullptr), uTrue);
  EXPECT_EQ(id, 1001);
  EXPECT_EQ(mgr->mTCtxUId->mMaxBucketNum, 2000u);
  EXPECT_TRUE(cap.has("[GROW] SipDlgTCtxUId (1000) -> (2000)"));
  // A second start keeps what the first one made.
  SipDlgTCtxUId *before = mgr->mTCtxUId;
  SipDlgShm *shm = mgr->mShm;
  SipCapaInfo c = capa(mGuard.key(), 800, 200, 0);
  // Comparing the pointers shows that the tables are not rebuilt, which would have lost the 1001
  // contexts taken above.
  EXPECT_EQ(mgr->mInit(&c), sipRtn_OK);
  EXPECT_EQ(mgr->mTCtxUId, before);
  EXPECT_EQ(mgr->mShm, shm);
}

TEST_F(SipDlgDataMgrTest, ADialogForAUsageTakesTheCreationFieldsAndItsBinding) {
  SipDlgCTX *d = orig("call-a", "tag-a");
  ASSERT_NE(d, nullptr);
  // The dialog id packs cluster, instance and slot number. The first slot is number 1, not 0.
  EXPECT_EQ(sipDlgUtilGetClustId(d->mDlgId), kClust);
  EXPECT_EQ(sipDlgUtilGetInstId(d->mDlgId), 0u);
  EXPECT_EQ(sipDlgUtilGetUID(d->mDlgId), 1u);
  EXPECT_EQ(d->mDlgState, sipDlgState_Null);
  EXPECT_EQ(d->mDlgType, sipDlgType_orig);
  EXPECT_STREQ(d->mCallID, "call-a");
  EXPECT_STREQ(d->mLocalTag, "tag-a");
  EXPECT_STREQ(d->mRemoteTargetURI, "sip:bob@biloxi.example.com");
  EXPECT_EQ(d->mLocalCSeq, 1u);
  EXPECT_EQ(d->mCallBind, uTrue);
  // The binding keeps the usage's address as a plain integer, which is what later identifies the
  // usage's own object.
  EXPECT_EQ(d->mCallUsage, reinterpret_cast<uintptr_t>(&mUsage));
  EXPECT_EQ(d->mSubsBind, uFalse);
  SipDlgTCtx *t = tctx(d);
  ASSERT_NE(t, nullptr);
  // The link runs both ways: the dialog holds the context's id and the context the dialog's. A
  // lookup relies on this to recognise a context that belongs to another dialog.
  EXPECT_EQ(t->mDlgId, d->mDlgId);
  EXPECT_EQ(t->mTpInfo.mRemoteAddr.mPort, 5060);
  EXPECT_EQ(d->mTpInfo.mClusterId, kClust);

  // An unknown usage leaves the dialog without any; missing arguments change nothing.
  SipTpInfo tp = sipdlgtest::tuple();
  SipDlgCTX *u = nullptr;
  // The null fourth argument is accepted and leaves the Call-ID empty, unlike a null tuple or a
  // null result pointer, which are refused below.
  ASSERT_EQ(mgr->mCreateDlg(sipDlgUsage_Max, &mUsage, &tp, nullptr, &u), sipRtn_OK);
  EXPECT_EQ(u->mCallBind, uFalse);
  EXPECT_EQ(u->mSubsBind, uFalse);
  EXPECT_EQ(u->mCallID[0], '\0');
  EXPECT_EQ(mgr->mCreateDlg(sipDlgUsage_Call, &mUsage, nullptr, nullptr, &u), sipRtn_BadArg);
  EXPECT_EQ(mgr->mCreateDlg(sipDlgUsage_Call, &mUsage, &tp, nullptr, nullptr), sipRtn_BadArg);
  // The first dialog and the one without a usage; neither refused call took a slot.
  EXPECT_EQ(held(), 2u);
}

TEST_F(SipDlgDataMgrTest, AFullTableRefusesWithNothingChangedUntilADialogGoes) {
  // Capacities 1 and 1 allow 1 + 1 = 2 dialogs, so a and b fill the table.
  startMgr(capa(mGuard.key(), 1, 1));
  SipDlgCTX *a = orig("a");
  SipDlgCTX *b = orig("b");
  ASSERT_TRUE(a && b);
  // Taken before the refused call, to show that no context stays assigned when no slot can be had.
  const uint32_t tctxs = mgr->mTCtxUId->mGetHoldEntryNum();
  SipTpInfo tp = sipdlgtest::tuple();
  SipDlgCTX *c = nullptr;
  {
    qtest::LogCapture cap;
    EXPECT_EQ(mgr->mCreateDlg(sipDlgUsage_Call, &mUsage, &tp, nullptr, &c), sipRtn_ResourceLimit);
    EXPECT_TRUE(cap.has("DIALOG CONTEXT assign fail. err(Max Hold Num Over"));
  }
  EXPECT_EQ(c, nullptr);
  EXPECT_EQ(held(), 2u);
  EXPECT_EQ(mgr->mTCtxUId->mGetHoldEntryNum(), tctxs);
  SipTpInfo other = sipdlgtest::tuple(5);  // a cluster without a plane
  // A cluster without a plane gives the same code as a full table, so the return value alone does
  // not tell the two apart.
  EXPECT_EQ(mgr->mCreateDlg(sipDlgUsage_Call, &mUsage, &other, nullptr, &c), sipRtn_ResourceLimit);
  ASSERT_EQ(mgr->mDeleteDlg(a), sipRtn_OK);
  EXPECT_EQ(mgr->mCreateDlg(sipDlgUsage_Call, &mUsage, &tp, nullptr, &c), sipRtn_OK);
  // The new dialog gets slot 1 back from a. Slot numbers repeat, which is why a lookup must
  // compare the whole id.
  EXPECT_EQ(sipDlgUtilGetUID(c->mDlgId), 1u);
}

TEST_F(SipDlgDataMgrTest, ADialogFromAReceivedRequestTakesItsFieldsAndRouteSet) {
  SipTpInfo tp = sipdlgtest::tuple();
  SipDlgCTX *d = nullptr;
  ASSERT_EQ(mgr->mCreateDlg(flow("11-rfc3665-invite-3via-record-route.sip"), &tp, &d), sipRtn_OK);
  EXPECT_EQ(d->mDlgType, sipDlgType_term);
  EXPECT_EQ(d->mDlgState, sipDlgState_Null);
  EXPECT_STREQ(d->mReqURI, "sip:bob@client.biloxi.example.com");
  EXPECT_STREQ(d->mCallID, "3848276298220188511@atlanta.example.com");
  EXPECT_STREQ(d->mRemoteTag, "9fxced76sl");
  EXPECT_STREQ(d->mRemoteURI, "Alice <sip:alice@atlanta.example.com>");
  EXPECT_STREQ(d->mLocalURI, "Bob <sip:bob@biloxi.example.com>");
  // The request's To has no tag yet, so the local tag stays empty until the usage sets one.
  EXPECT_EQ(d->mLocalTag[0], '\0');
  EXPECT_EQ(d->mRemoteCSeq, 2u);
  EXPECT_STREQ(d->mRemoteTargetURI, "sip:alice@client.atlanta.example.com;transport=tcp");
  ASSERT_EQ(d->mRouteNum, 2u);
  // The called side keeps the Record-Route values in the order received (RFC 3261 12.1.1), so the
  // proxy nearest to Bob comes first.
  EXPECT_STREQ(d->mRouteSet[0], "<sip:ss2.biloxi.example.com;lr>");
  EXPECT_STREQ(d->mRouteSet[1], "<sip:ss1.atlanta.example.com;lr>");
  EXPECT_TRUE(d->bit_mask & SipDlgCTX_route_fixed);
  // This overload is given no usage, so binding one is left to a later step.
  EXPECT_EQ(d->mCallBind, uFalse);
  EXPECT_NE(tctx(d), nullptr);

  // A request whose Contact cannot be read leaves no record behind.
  std::string text = qtest::readTestData("sip/flows/06-rfc3665-invite-sdp.sip");
  size_t at = text.find("Contact:");
  // The edit is made on a copy, so the offset still points at the Contact line of the original
  // text further down.
  std::string bad = text;
  bad.replace(at, bad.find("\r\n", at) - at, "Contact: <sip:bob@[::1");
  SipDlgCTX *e = nullptr;
  EXPECT_NE(mgr->mCreateDlg(decodeText(bad), &tp, &e), sipRtn_OK);
  // The one slot and the one context left are those of the first dialog; the failed creation gave
  // back both of its own.
  EXPECT_EQ(held(), 1u);
  EXPECT_EQ(mgr->mTCtxUId->mGetHoldEntryNum(), 1u);
  // Without any (RFC 2543), the From URI is the remote target.
  text.erase(at, text.find("\r\n", at) + 2 - at);
  // The erase above took the line's CRLF as well, since an empty line left in its place would have
  // ended the headers early.
  ASSERT_EQ(mgr->mCreateDlg(decodeText(text), &tp, &e), sipRtn_OK);
  EXPECT_STREQ(e->mRemoteTargetURI, "sip:alice@atlanta.example.com");
  EXPECT_EQ(held(), 2u);
}

TEST_F(SipDlgDataMgrTest, CopiesTakeTheNewTagAndDropOneRouteSet) {
  SipDlgCTX *o = orig();
  complete(o, "rt-1", 1);
  // Only the count is set, as the check is that the copy resets it to 0.
  o->mRouteNum = 2;
  o->bit_mask |= SipDlgCTX_route_fixed | SipDlgCTX_recRoute_fixed | SipDlgCTX_confirmed;
  o->mSubsBind = uTrue;
  o->mSubsUsage = 77;
  char tag[] = "rt-2";
  SipDlgCTX *c = nullptr;
  // The last argument decides the bindings: uFalse copies the usage values but leaves them
  // unbound, uTrue copies the bound flags too.
  ASSERT_EQ(mgr->mCopyDlg(o, &c, tag, uFalse), sipRtn_OK);
  EXPECT_NE(c->mDlgId, o->mDlgId);
  EXPECT_STREQ(c->mRemoteTag, "rt-2");
  EXPECT_STREQ(c->mLocalTag, "lt1");
  // Which set is dropped depends on the side. An originating copy loses its routes (2 to 0) and
  // keeps its record routes (1), while the terminating copy below does the reverse.
  EXPECT_EQ(c->mRouteNum, 0u);
  EXPECT_EQ(c->mRecRouteNum, 1u);
  // The in-hash mark must not be inherited: the source's entry names the source, and the copy has
  // none until it is inserted itself.
  EXPECT_EQ(c->bit_mask & (SipDlgCTX_route_fixed | SipDlgCTX_inHash), 0u);
  EXPECT_EQ(c->mDlgState, sipDlgState_Null);
  EXPECT_EQ(c->mCallBind, uFalse);
  EXPECT_EQ(c->mSubsBind, uFalse);
  EXPECT_EQ(c->mCallUsage, o->mCallUsage);  // the values stay, unbound
  EXPECT_EQ(c->mSubsUsage, 77u);
  SipDlgTCtx *tc = tctx(c);
  ASSERT_NE(tc, nullptr);
  // Each copy needs a context of its own, or ending one dialog's transactions would end the
  // other's.
  EXPECT_NE(tc, tctx(o));
  EXPECT_EQ(tc->mDlgId, c->mDlgId);

  SipDlgCTX *k = nullptr;
  ASSERT_EQ(mgr->mCopyDlg(o, &k, tag, uTrue), sipRtn_OK);
  EXPECT_EQ(k->mCallBind, uTrue);
  EXPECT_EQ(k->mSubsBind, uTrue);

  // An originating dialog is not copied without a tag; the slot goes back.
  const uint32_t before = held();
  EXPECT_EQ(mgr->mCopyDlg(o, &k, nullptr, uFalse), sipRtn_BadArg);
  EXPECT_EQ(held(), before);

  // A terminating one takes the tag as its local tag and drops its record-route set.
  SipTpInfo tp = sipdlgtest::tuple();
  SipDlgCTX *t = nullptr;
  ASSERT_EQ(mgr->mCreateDlg(flow("11-rfc3665-invite-3via-record-route.sip"), &tp, &t), sipRtn_OK);
  t->mRecRouteNum = 2;
  t->bit_mask |= SipDlgCTX_recRoute_fixed;
  char local[] = "lt-fork";
  ASSERT_EQ(mgr->mCopyDlg(t, &k, local, uFalse), sipRtn_OK);
  EXPECT_STREQ(k->mLocalTag, "lt-fork");
  EXPECT_STREQ(k->mRemoteTag, "9fxced76sl");
  EXPECT_EQ(k->mRecRouteNum, 0u);
  EXPECT_EQ(k->mRouteNum, 2u);
  EXPECT_EQ(k->bit_mask & SipDlgCTX_recRoute_fixed, 0u);

  // No transaction context: nothing to copy from.
  o->mTDlgId = 0;
  EXPECT_EQ(mgr->mCopyDlg(o, &k, tag, uFalse), sipRtn_InternalErr);
}

TEST_F(SipDlgDataMgrTest, KeyLookupTriesWithoutRoutesAndDropsStaleEntries) {
  SipDlgCTX *a = orig("call-a");
  complete(a, "rt-a");  // keyed without routes
  SipDlgKey key;
  a->mMakeHashKey(&key);
  SipDlgCTX *found = nullptr;
  ASSERT_EQ(mgr->mFindDlg(&key, &found, kClust, uFalse), sipRtn_OK);
  EXPECT_EQ(found, a);

  // A request still carrying Route values finds it on the second try; the caller's key is left
  // without routes.
  strcpy(key.mRoute[0], "<sip:p1.example.com;lr>");
  key.mRouteNum = 1;
  // Reset so that the pointer from the first lookup cannot satisfy the check below.
  found = nullptr;
  ASSERT_EQ(mgr->mFindDlg(&key, &found, kClust, uFalse), sipRtn_OK);
  EXPECT_EQ(found, a);
  // The lookup changes its argument, so a caller that still needs the routes must keep a copy of
  // the key.
  EXPECT_EQ(key.mRouteNum, 0u);
  EXPECT_EQ(key.mRoute[0][0], '\0');

  // Copied after the routes were cleared, so it differs from a key that matches in the remote tag
  // alone.
  SipDlgKey miss = key;
  strcpy(miss.mRemoteTag, "nobody");
  {
    qtest::LogCapture cap;
    EXPECT_EQ(mgr->mFindDlg(&miss, &found, kClust, uTrue), sipRtn_NotExist);
    EXPECT_TRUE(cap.has("2. Lookup dialog key fail from HashTable"));
  }
  EXPECT_EQ(mgr->mFindDlg(&key, &found, 9, uFalse), sipRtn_NotExist);  // no such cluster

  // The slot now holds a newer dialog: the entry goes at the first hit.
  a->mDlgId += 1ull << 32;
  // Changing the id in the record does not touch the hash. The entry stays, now at odds with its
  // slot, until a lookup compares the two.
  EXPECT_EQ(keys(), 1u);
  {
    qtest::LogCapture cap;
    EXPECT_EQ(mgr->mFindDlg(&key, &found, kClust, uFalse), sipRtn_NotExist);
    EXPECT_TRUE(cap.has("Delete invalid object("));
  }
  EXPECT_EQ(keys(), 0u);
}

TEST_F(SipDlgDataMgrTest, IdLookupRefusesAReusedSlotAndClearsAForeignContext) {
  SipDlgCTX *a = orig("call-a");
  SipDlgCTX *b = orig("call-b");
  const SipDlgId aId = a->mDlgId;
  SipDlgCTX *found = nullptr;
  ASSERT_EQ(mgr->mFindDlg(aId, &found), sipRtn_OK);
  EXPECT_EQ(found, a);
  // A null result pointer is allowed and turns the lookup into a plain existence check, which
  // later tests use.
  EXPECT_EQ(mgr->mFindDlg(aId, nullptr), sipRtn_OK);
  // The slot is occupied, but the id differs above its low 32 bits, so it names a dialog that is
  // not there.
  EXPECT_EQ(mgr->mFindDlg(aId + (1ull << 32), &found), sipRtn_NotExist);
  EXPECT_EQ(mgr->mFindDlg(sipDlgUtilMakeDlgId(kClust, 7, 0), &found), sipRtn_NotExist);

  // A stale context id naming another dialog's live context counts as none: it is cleared, and
  // deleting the dialog leaves the other's transactions running.
  SipDlgTCtx *tb = tctx(b);
  SipDlgTrs *inv = clientTrs(tb, sipMethod_INVITE, 1);
  ASSERT_NE(inv, nullptr);
  const SipTrsId invId = inv->mTrsId;
  SipDlgTCtx *ta = tctx(a);
  // The dialog's own context is ended first, because after the next assignment nothing in the
  // record leads to it any more.
  ta->mTermAll();
  a->mTDlgId = b->mTDlgId;
  // The lookup still succeeds: a foreign context id does not make the dialog invalid, it is only
  // set to 0.
  ASSERT_EQ(mgr->mFindDlg(aId, &found), sipRtn_OK);
  EXPECT_EQ(a->mTDlgId, 0u);
  // Set again because the lookup has just cleared it. Deletion must notice the mismatch too, or it
  // would end the other dialog's INVITE.
  a->mTDlgId = b->mTDlgId;
  ASSERT_EQ(mgr->mDeleteDlg(aId), sipRtn_OK);
  EXPECT_EQ(tb->mDlgId, b->mDlgId);
  EXPECT_EQ(tb->mTrsList.mCount, 1u);
  EXPECT_TRUE(stackHas(invId));
  EXPECT_EQ(mgr->mDeleteDlg(aId), sipRtn_NotExist);
  EXPECT_EQ(mgr->mDeleteDlg(static_cast<SipDlgCTX *>(nullptr)), sipRtn_BadArg);
}

TEST_F(SipDlgDataMgrTest, DeletionFreesSlotKeyAndContext) {
  SipDlgCTX *a = orig("call-a");
  complete(a, "rt-a");
  // Both ids are saved beforehand, since deletion sets them to 0 in the record.
  const uint32_t tid = a->mTDlgId;
  const SipDlgId id = a->mDlgId;
  ASSERT_EQ(mgr->mDeleteDlg(id), sipRtn_OK);
  EXPECT_EQ(a->mDlgId, 0u);
  EXPECT_EQ(a->mTDlgId, 0u);
  EXPECT_EQ(held(), 0u);
  EXPECT_EQ(keys(), 0u);
  EXPECT_EQ(mgr->mTCtxUId->mIsUsed(static_cast<int32_t>(tid)), uFalse);
  EXPECT_EQ(mgr->mFindDlg(id, nullptr), sipRtn_NotExist);
}

TEST_F(SipDlgDataMgrTest, CountingSeesOnlyThisInstancesDialogs) {
  orig("a");
  orig("b");
  // A dialog of instance 2 in the same plane.
  int32_t uid = 0;
  SipDlgCTX *x = nullptr;
  // The slot is taken straight from the table, bypassing mCreateDlg, so that its id can be written
  // with instance 2.
  ASSERT_EQ(mgr->mShm->mShmUId->mPreSet(kClust, &uid, &x, nullptr), uTrue);
  x->mClean();
  x->mDlgId = sipDlgUtilMakeDlgId(kClust, static_cast<uint32_t>(uid), 2);
  unsigned n = 0;
  ASSERT_EQ(mgr->mGetDlgNum(kClust, &n), sipRtn_OK);
  // Three slots are in use, but only two ids carry this manager's instance.
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(held(), 3u);
}

TEST_F(SipDlgDataMgrTest, UnbindingTheLastUsageDeletesTheDialog) {
  SipDlgCTX *d = orig();
  int subs = 0;
  ASSERT_EQ(d->mBindUsage(sipDlgUsage_Subscription, &subs, uTrue), sipRtn_OK);
  // Saved because the record must not be used to find the dialog once the last usage has gone.
  const SipDlgId id = d->mDlgId;
  ASSERT_EQ(d->mUnbindUsage(sipDlgUsage_Call), sipRtn_OK);
  EXPECT_EQ(d->mCallUsage, 0u);
  EXPECT_EQ(mgr->mFindDlg(id, nullptr), sipRtn_OK);
  // Unbinding the same usage twice reports it and does not count as removing the remaining one.
  EXPECT_EQ(d->mUnbindUsage(sipDlgUsage_Call), sipRtn_Already);
  EXPECT_EQ(d->mUnbindUsage(sipDlgUsage_None), sipRtn_BadArg);
  ASSERT_EQ(d->mUnbindUsage(sipDlgUsage_Subscription), sipRtn_OK);
  EXPECT_EQ(mgr->mFindDlg(id, nullptr), sipRtn_NotExist);
  EXPECT_EQ(held(), 0u);
}

}  // namespace

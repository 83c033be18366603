// The P-CSCF context records and tables: the segment's golden layout, the local transaction
// table's growth and the printers on records other processes may have written badly.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cscf/Vuv/BcmPcscfCTX.h"
#include "support/LogCapture.h"
#include "support/LogFixture.h"

namespace {

// Runs the P-CSCF tables and record printers inside one process, with plain buffers in place of a
// shared segment. The layout tests compare sLayout with the templates' own mGetRequiredSize and
// with literal byte counts, then open the five tables at the computed offsets over an Area. The
// transaction table tests go through trTable, whose growth callback logs a line that a LogCapture
// then looks for. The printer tests fill records with zeros, chosen values or garbage and compare
// the returned text, so field widths, buffer sizes and label order are part of what they pin down.
class BcmPcscfCTXTest : public qtest::LogFixture {
 protected:
  void SetUp() override {
    qtest::LogFixture::SetUp();
    setenv("TZ", "UTC", 1);
    // The C library takes up a changed TZ through tzset, so this must follow setenv; the text
    // expected for second 86400 in the call printer test holds only in UTC.
    tzset();
  }
};

// A zeroed plain buffer of n bytes, 8-aligned like a segment's user area.
struct Area {
  // Rounds up to whole 64-bit words, which gives the alignment: 13 bytes become 2 words, 114512
  // bytes exactly 14314.
  explicit Area(size_t n) : words((n + 7) / 8, 0) {}
  char *at(size_t off) { return reinterpret_cast<char *>(words.data()) + off; }
  std::vector<uint64_t> words;
};

// Both cluster ids are filled whatever clust is, so with clust 1 the 9 is present but not counted.
// Table ids of -1 stand for tables without replication, and p{} leaves the remaining fields 0.
BcmPcscfParam_ param(uint32_t clust, uint32_t calls, uint32_t binds, uint32_t subs) {
  BcmPcscfParam_ p{};
  p.mMaxCallNum = calls;
  p.mMaxBindNum = binds;
  p.mMaxSubsNum = subs;
  p.mClustNum = clust;
  p.mClustIDs[0] = 7;
  p.mClustIDs[1] = 9;
  for (int32_t &id : p.mTblId) id = -1;
  return p;
}

TEST_F(BcmPcscfCTXTest, OneClusterOfTwoLaysTheFiveTablesOutAtTheGoldenOffsets) {
  BcmPcscfParam_ p = param(1, 2, 2, 2);
  size_t size[bcmPTbl_Max], off[bcmPTbl_Max], total = 0;
  ASSERT_TRUE(BcmPcscfCtxMgr::sLayout(p, size, off, &total));
  const size_t wantSize[] = {78864, 9040, 2208, 4848, 19552};
  // Each offset is the sum of the sizes before it, with no gaps: 78864 + 9040 = 87904, + 2208 =
  // 90112, + 4848 = 94960, and the last 19552 bytes end at the total of 114512.
  const size_t wantOff[] = {0, 78864, 87904, 90112, 94960};
  for (uint32_t i = 0; i < bcmPTbl_Max; ++i) {
    EXPECT_EQ(size[i], wantSize[i]) << i;
    EXPECT_EQ(off[i], wantOff[i]) << i;
  }
  EXPECT_EQ(total, 114512u);
  EXPECT_EQ(BcmPcscfCtxMgr::sNumBucket(2), 2u);

  // The templates compute the same and lay each table out in exactly that room.
  EXPECT_EQ(BcmPCallCtxMgr::mGetRequiredSize(1, 2), size[bcmPTbl_Call]);
  EXPECT_EQ(BcmPBindCtxMgr::mGetRequiredSize(1, 2), size[bcmPTbl_Bind]);
  // For the hash tables the arguments after the cluster count are the longest key, the number of
  // buckets and the entries per bucket, so two bindings get 2 x 4 = 8 places.
  EXPECT_EQ(BcmPPuidHashMgr::mGetRequiredSize(1, 128, 2, 4), size[bcmPTbl_PuidHash]);
  EXPECT_EQ(BcmPSubsCtxMgr::mGetRequiredSize(1, 2), size[bcmPTbl_Subs]);
  EXPECT_EQ(BcmPIPAssocHashMgr::mGetRequiredSize(1, 128, 2, 4), size[bcmPTbl_IPAssocHash]);

  // Declared before the managers, so it is destroyed after them; they work directly on its memory
  // and must not outlive it.
  Area area(total);
  BcmPCallCtxMgr call(area.at(off[0]), 0);
  BcmPBindCtxMgr bind(area.at(off[1]), 0);
  BcmPPuidHashMgr puid(area.at(off[2]), 0);
  BcmPSubsCtxMgr subs(area.at(off[3]), 0);
  BcmPIPAssocHashMgr ipa(area.at(off[4]), 0);
  const uint32_t ids[] = {7};
  ASSERT_EQ(call.mInit(size[0], 1, 2, nullptr, nullptr, nullptr, 0xFFFFFFFF, 1, ids, nullptr),
            uTrue);
  ASSERT_EQ(bind.mInit(size[1], 1, 2, nullptr, nullptr, nullptr, 0xFFFFFFFF, 1, ids, nullptr),
            uTrue);
  ASSERT_EQ(puid.mInit(size[2], 128, genKeyMethodChoiceDefOver16Byte, 2, 4, nullptr, nullptr,
                       nullptr, 0xFFFFFFFF, 1, ids, nullptr),
            uTrue);
  ASSERT_EQ(subs.mInit(size[3], 1, 2, nullptr, nullptr, nullptr, 0xFFFFFFFF, 1, ids, nullptr),
            uTrue);
  ASSERT_EQ(ipa.mInit(size[4], 128, genKeyMethodChoiceDefOver16Byte, 2, 4, nullptr, nullptr,
                      nullptr, 0xFFFFFFFF, 1, ids, nullptr),
            uTrue);
  // The second call record lies one element after the first: 264 + 168 + 16 + 39208 + 8.
  int32_t uid = 0;
  BcmPCallCTX_ *c = nullptr;
  ASSERT_EQ(call.mPreSet(7, &uid, &c, nullptr), uTrue);
  // uid still holds the first call's result here, and the table nevertheless hands out 2: the
  // value passed in through the pointer does not select a slot.
  ASSERT_EQ(call.mPreSet(7, &uid, &c, nullptr), uTrue);
  EXPECT_EQ(uid, 2);
  EXPECT_EQ(reinterpret_cast<char *>(c) - area.at(0), 264 + 168 + 16 + 39208 + 8);
  // A table that does not fit its room is refused.
  BcmPSubsCtxMgr wrong(area.at(off[3]), 0);
  EXPECT_EQ(wrong.mInit(size[3] - 8, 1, 2, nullptr, nullptr, nullptr, 0, 1, ids, nullptr), uFalse);
}

TEST_F(BcmPcscfCTXTest, AThousandBindingsGiveFiveHundredThreeBucketsInBothHashes) {
  EXPECT_EQ(BcmPcscfCtxMgr::sNumBucket(1000), 501u);
  EXPECT_EQ(genUtilGetPrimNum(501), 503u);
  // Beyond the 264 bytes subtracted here, a cluster takes 184 bytes plus its buckets: 503 x 880 +
  // 184 = 442824 for the identities and 503 x 9552 + 184 = 4804840 for the addresses. The
  // two-bucket golden sizes follow the same rule: 264 + 184 + 2 x 880 = 2208.
  EXPECT_EQ(BcmPPuidHashMgr::mGetRequiredSize(1, 128, 501, 4) - 264, 442824u);
  EXPECT_EQ(BcmPIPAssocHashMgr::mGetRequiredSize(1, 128, 501, 4) - 264, 4804840u);
  // Zero calls and subscriptions are valid input to sLayout; only the two hash sizes, which follow
  // from the 1000 bindings, are looked at.
  BcmPcscfParam_ p = param(2, 0, 1000, 0);
  size_t size[bcmPTbl_Max], off[bcmPTbl_Max], total = 0;
  ASSERT_TRUE(BcmPcscfCtxMgr::sLayout(p, size, off, &total));
  // The 264 bytes are there once and the rest once per cluster: 264 + 2 x 442824 = 885912, and for
  // the addresses 264 + 2 x 4804840 = 9609944.
  EXPECT_EQ(size[bcmPTbl_PuidHash], 885912u);
  EXPECT_EQ(size[bcmPTbl_IPAssocHash], 9609944u);
}

TEST_F(BcmPcscfCTXTest, TheDefaultStoreIsSizedBeyondFourGigabytes) {
  // 250000 subscribers and 350 x 120 calls on one cluster: the sizes need 64 bits.
  BcmPcscfParam_ p = param(1, 100800, 300000, 300000);
  size_t size[bcmPTbl_Max], off[bcmPTbl_Max], total = 0;
  ASSERT_TRUE(BcmPcscfCtxMgr::sLayout(p, size, off, &total));
  EXPECT_EQ(size[bcmPTbl_Call], BcmPCallCtxMgr::mGetRequiredSize(1, 100800));
  // The golden layout gives a call element 39216 bytes, so 100800 calls take about 3.95 GB alone
  // and the other tables carry the total past 4294967296. A 32-bit sum anywhere in the layout
  // would wrap and fail here.
  EXPECT_GT(total, 4ull << 30);
  EXPECT_EQ(total, off[bcmPTbl_IPAssocHash] + size[bcmPTbl_IPAssocHash]);
}

// The local transaction table as the store makes it.
std::unique_ptr<BcmPTrCtxMgr> trTable(uint32_t n) {
  // With n = 0 the table starts at 128 entries, which is also its growth step.
  return std::unique_ptr<BcmPTrCtxMgr>(new BcmPTrCtxMgr(
      1, n, "STANDALONE-TRANSACTION", static_cast<int32_t>(n == 0 ? 128 : n), nullptr, nullptr,
      [](void *t, int32_t old) {
        // Runs after the table has grown: old is the former size, while mMaxBucketNum already has
        // the new one, hence "(128) -> (256)". The lambda captures nothing and so gets its table
        // through the void pointer.
        ULOG(APP, CRIT, "[GROW] BcmPTrCtxMgr (%u) -> (%u)", static_cast<unsigned>(old),
             static_cast<BcmPTrCtxMgr *>(t)->mMaxBucketNum);
      }));
}

TEST_F(BcmPcscfCTXTest, AFreshTransactionEntryHasOnlyItsPeerAddressOnRelayChannelFifteen) {
  auto t = trTable(0);
  ASSERT_EQ(t->mIsValid, uTrue);
  BcmPTrCtxMgrEntry *e = nullptr;
  // Nothing has been stored yet, so whatever the entry holds was put there when the table was
  // built.
  ASSERT_EQ(t->mFindEntry(0, &e), uTrue);
  EXPECT_EQ(e->mBase.mQmimAddr.u.mRdmID, 15u);
  EXPECT_EQ(e->mBase.mQmimAddr.u.mChoice, 0u);
  EXPECT_EQ(e->mBase.mQmimAddr.u.mID, 0u);
  T_domainAddr zero{};
  EXPECT_EQ(memcmp(&e->mBase.mOgtAddr, &zero, sizeof(zero)), 0);
}

TEST_F(BcmPcscfCTXTest, TheTransactionTableGrowsByItsStartSizeAtThe129thStore) {
  auto t = trTable(0);
  BcmPTrCTX_ *rec = new BcmPTrCTX_();
  int32_t uid = 0;
  // Uids are handed out consecutively from 1, so the 128 starting entries are used up exactly when
  // the loop ends and the next store has to grow the table.
  for (int i = 1; i <= 128; ++i) {
    ASSERT_NE(t->mSet(&uid, rec, nullptr), nullptr);
    ASSERT_EQ(uid, i);
  }
  {
    qtest::LogCapture log;
    ASSERT_NE(t->mSet(&uid, rec, nullptr), nullptr);
    EXPECT_EQ(uid, 129);
    EXPECT_EQ(t->mMaxBucketNum, 256u);
    EXPECT_TRUE(log.has("[GROW] BcmPTrCtxMgr (128) -> (256)"));
  }
  // A given uid beyond the end grows the table exactly up to it.
  auto u = trTable(0);
  {
    qtest::LogCapture log;
    ASSERT_EQ(u->mISet(300, rec, nullptr, nullptr, uFalse), uTrue);
    // Uids start at 1, so uid 300 needs 300 entries. The table does not round up to 384, the next
    // multiple of its step, and the step itself stays 128 for later growth.
    EXPECT_EQ(u->mMaxBucketNum, 300u);
    EXPECT_EQ(u->mGrowNum, 128u);
    EXPECT_TRUE(log.has("[GROW] BcmPTrCtxMgr (128) -> (300)"));
  }
  delete rec;
}

// ---- printers

TEST_F(BcmPcscfCTXTest, NullRecordsPrintTheEmptyText) {
  EXPECT_STREQ(STR_BcmPNrcRslt(nullptr), "");
  EXPECT_STREQ(STR_BcmPCallCTX(nullptr), "");
  EXPECT_STREQ(STR_BcmPSubsCTX(nullptr), "");
  EXPECT_STREQ(STR_BcmPBindCTX(nullptr), "");
  EXPECT_STREQ(STR_BcmPPuid2Bind(nullptr), "");
  EXPECT_STREQ(STR_BcmPIPAssocInfo(nullptr), "");
}

TEST_F(BcmPcscfCTXTest, FlagPrintersShowOnlyTheirNamedBits) {
  BcmPCallFlags_ cf{};
  // Sets bit 0 and bit 15. The printer names fifteen flags, bits 0 to 14, so the first prints T
  // and bit 15 must not show up. The word is copied in with memcpy because it covers bits that
  // have no name in the output.
  uint32_t w[2] = {0x00008001, 0};
  memcpy(&cf, w, sizeof(w));
  EXPECT_STREQ(STR_BcmPCallFlags(cf),
               "mIsNrcQuery:T mIsAuthUser:F mRelOrigLeg:F mRelTermLeg:F mNeedSyncFS:F\n"
               "mRecvOffer:F mQmAuthed:F mQmSessTermProc:F mIsINVAcked:F mIsPBXCall:F\n"
               "mIsNotiStartCDR:F mRelCallByOper:F mIsTrc:F mIsSigComp:F mEOC:F");
  BcmPSubsFlags_ sf{};
  // The low four bits are 0101, which read from bit 0 upwards give T F T F; the 28 set bits above
  // them must leave no trace.
  uint32_t s = 0xFFFFFFF5;
  memcpy(&sf, &s, sizeof(s));
  EXPECT_STREQ(STR_BcmPSubsFlags(sf), "mIsNrcQuery:T mNeedSyncFS:F mNeedToReSubs:T mIsTrc:F");
  BcmPBindFlags_ bf{};
  // 0x180 is bits 7 and 8, just past the seven flags printed, so an F for each of the seven shows
  // that neither these bits nor the second word leak in.
  uint32_t b[2] = {0x180, 0xFFFFFFFF};  // mQmAuthed, mIsTrc and the second word only
  memcpy(&bf, b, sizeof(b));
  EXPECT_STREQ(STR_BcmPBindFlags(bf),
               "mAorInAssocURI:F mIns2SipLD:F mIsVDNRegi:F mRegistered:F mIsSynced:F "
               "mLoadFromBackup:F mNotiReg2Sld:F");
}

TEST_F(BcmPcscfCTXTest, TheRoutingResultPrintsCalledToCallingAndNeverRoaming) {
  BcmPNrcRslt_ r{};
  r.mRoamingCallFlag = uTrue;
  r.mChgFlag = uTrue;
  strcpy(r.mChgCdAddr.mUserInfo, "cd");
  strcpy(r.mChgToAddr.mUserInfo, "to");
  memset(r.mChgCgAddr.mUserInfo, 'g', sizeof(r.mChgCgAddr.mUserInfo));  // no terminator
  std::string t = STR_BcmPNrcRslt(&r);
  EXPECT_EQ(t.find("Roaming"), std::string::npos);
  // rfind with position 0 can match only at the start, so this is a prefix test that does not scan
  // the rest of the text.
  EXPECT_EQ(
      t.rfind("mEmergencyCallFlag:F mChgFlag:T mChgToFlag:F mChgCgFlag:F mChgCdAddr:userinfo:cd",
              0),
      0u);
  size_t cd = t.find("userinfo:cd"), to = t.find("userinfo:to"), cg = t.find("userinfo:ggg");
  EXPECT_LT(cd, to);
  EXPECT_LT(to, cg);
  // Exactly 64 characters followed by the next label show that the printer stops at the field's
  // width when there is no terminator.
  EXPECT_NE(t.find(std::string(64, 'g') + " domain:"), std::string::npos);
}

TEST_F(BcmPcscfCTXTest, TheCallPrinterCopesWithFullFieldsAndUnknownLegs) {
  auto *c = new BcmPCallCTX_();
  memset(static_cast<void *>(c), 'x', sizeof(*c));  // every text unterminated, every number garbage
  c->mSipEvt.mLeg = static_cast<B_legType>(7);
  std::string t = STR_BcmPCallCTX(c);
  // A 4096-byte buffer less its terminator; the garbage record would need far more.
  EXPECT_EQ(t.size(), 4095u);  // cut at the buffer's end
  EXPECT_NE(t.find("\tmCallingURI:" + std::string(128, 'x') + "\tmCalledURI:"), std::string::npos);

  memset(static_cast<void *>(c), 0, sizeof(*c));
  c->mSipEvt.mLeg = static_cast<B_legType>(7);
  c->mUserBindId = 0x1f;
  strcpy(c->mLocalSdp, "v=0");
  t = STR_BcmPCallCTX(c);
  // A time of zero seconds and microseconds prints as a dash rather than as 1970-01-01.
  EXPECT_NE(t.find("\n\t\tattempt:-\n\t\tsetup:-\n\t\talert:-\n\t\tanswer:-\n\t\trelease:-\n"),
            std::string::npos);
  EXPECT_NE(t.find("\n\tmUserBindId:0x1f(31)\n"), std::string::npos);
  EXPECT_NE(t.find("\n\tmLocalSdp:v=0\n"), std::string::npos);
  EXPECT_NE(t.find("mLeg:unknown B_legType\n"), std::string::npos);
  c->mSipEvt.mLeg = LEG_TYPE_orig;
  // Entry 1 is the one labelled setup. 86400 seconds is one full day after the epoch, and 5000
  // microseconds print as the milliseconds .005.
  c->mCallTime[1].tv_sec = 86400;
  c->mCallTime[1].tv_usec = 5000;
  t = STR_BcmPCallCTX(c);
  EXPECT_NE(t.find("mLeg:LEG_TYPE_orig\n"), std::string::npos);
  EXPECT_NE(t.find("\t\tsetup:1970-01-02 00:00:00.005\n"), std::string::npos);
  delete c;
}

TEST_F(BcmPcscfCTXTest, TheSubscriptionPrinterShowsItsTimesAndReason) {
  BcmPSubsCTX_ s{};
  strcpy(s.mCallingURI, "sip:a@x");
  s.mLegId = 0xabc;
  s.mUnsubsRsn = sipSubsUnsubsRsn_Notifier;
  std::string t = STR_BcmPSubsCTX(&s);
  EXPECT_NE(t.find("\n\tmCallingURI:sip:a@x\tmCalledURI:\tmReqURI:\n"), std::string::npos);
  EXPECT_NE(t.find("\n\tmLegId:0xabc\n"), std::string::npos);
  EXPECT_NE(t.find("\n\tmTrTime:\n\t\tstart:-\n\t\tend:-\n"), std::string::npos);
  EXPECT_NE(t.find("\n\tmUnsubsRsn:"), std::string::npos);
  // Leaves the texts unterminated and makes the times huge in one go; only the length is checked,
  // since the content has no useful meaning.
  memset(&s, 0x7f, sizeof(s));
  t = STR_BcmPSubsCTX(&s);
  EXPECT_LT(t.size(), 4096u);
}

TEST_F(BcmPcscfCTXTest, TheBindingPrinterMasksKeysAndHoldsTheListToItsArray) {
  auto *b = new BcmPBindCTX_();
  strcpy(b->mAor, "sip:alice@home");
  strcpy(b->mIK, "00112233445566778899aabbccddeeff");
  b->mBindState = bcmPRegState_Registered;
  b->mIPSecState = static_cast<SecState>(6);
  std::string t = STR_BcmPBindCTX(b);
  // A key that is set shows as four asterisks and an empty one as nothing, so the log still tells
  // whether a key is present.
  EXPECT_NE(t.find("\n\tmIK:****\tmCK:\n"), std::string::npos);
  EXPECT_EQ(t.find("0011223344"), std::string::npos);
  EXPECT_NE(t.find("\tmBindState:bcmPRegState_Registered\n"), std::string::npos);
  EXPECT_NE(t.find("\n\tmIPSecState:unknown SecState\n"), std::string::npos);
  EXPECT_EQ(t.find("mPAssocURI("), std::string::npos);  // no list with a count of 0

  b->mPAssocURICnt = 2;
  strcpy(b->mPAssocURI[0], "sip:a");
  strcpy(b->mPAssocURI[1], "tel:+1");
  b->mBindState = static_cast<BcmPRegState>(7);
  t = STR_BcmPBindCTX(b);
  EXPECT_NE(t.find("\tmBindState:unknown BcmPRegState\n"), std::string::npos);
  // The expected tail is 28 characters long, so this compares the very end of the text, and the
  // list must be the last thing printed.
  EXPECT_EQ(t.substr(t.size() - 28), "\tmPAssocURI( sip:a tel:+1 )\n");

  // Full fields and a count past the array: cut at the buffer, never beyond the array.
  memset(static_cast<void *>(b), 'y', sizeof(*b));
  b->mPAssocURICnt = 200;
  t = STR_BcmPBindCTX(b);
  EXPECT_EQ(t.size(), 2047u);
  delete b;
}

TEST_F(BcmPcscfCTXTest, TheIndexRecordsPrintTheirListsWithinTheirArrays) {
  BcmPPuid2Bind_ p{};
  EXPECT_STREQ(STR_BcmPPuid2Bind(&p), "mBindCnt:0 ");
  p.mBindCnt = 2;
  p.mBindIdList[0] = 0x10;
  p.mBindIdList[1] = 0x2f;
  p.mBindIdList[2] = 0x99;
  EXPECT_STREQ(STR_BcmPPuid2Bind(&p), "mBindCnt:2 ( 0x10 0x2f )");
  // The count is printed as stored, but the list stops after the array's five entries. The third
  // entry, hidden while the count was 2, now appears.
  p.mBindCnt = 255;
  EXPECT_STREQ(STR_BcmPPuid2Bind(&p), "mBindCnt:255 ( 0x10 0x2f 0x99 0x0 0x0 )");

  auto *a = new BcmPIPAssocInfo_();
  std::string t = STR_BcmPIPAssocInfo(a);
  EXPECT_EQ(t.substr(t.size() - 17), "\tmPAssocURICnt:0\n");
  a->mPAssocURICnt = 16;
  for (auto &u : a->mPAssocURI) {
    memset(u, 'u', 127);
    // Each URI is 127 characters and terminated, so the cut at 511 comes from the size of the
    // output buffer and not from bad fields.
    u[127] = '\0';
  }
  t = STR_BcmPIPAssocInfo(a);
  EXPECT_EQ(t.size(), 511u);
  delete a;
}

}  // namespace

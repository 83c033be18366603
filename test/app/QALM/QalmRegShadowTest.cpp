// Binding rows on the DBRM path: the shadow of each cluster's table asked for when the link to
// DBRM comes up, and rows sent as shadow images that the replication role applies to its
// database (the IPC peer stand-in serving DBRM on host H1).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "DbmTestEnv.h"
#include "app/QALM/QalmRegData.h"
#include "cscf/Vuv/DidUror.h"
#include "platform/Dbm/XdiShadowKeep.h"
#include "sip/SipRegCore/SipRegStr.h"

namespace {

// The fixture plays the QALM process towards DBRM: one cluster with id 1, room for 100 bindings,
// and one TBL_REG_BINDING in which a row is built before it is sent. A test opens the environment,
// brings the DBRM link up, sends requests and waits on dbrm.mApplied before it looks at the
// database, as the role applies them on its own side of the link.
class QalmRegShadowTest : public dbmtest::DbmEnv {
 protected:
  void SetUp() override {
    // The kept-request queue is process-wide: a request an earlier test left must not reach
    // this test's link.
    xdiShadowKeepResetForTest();
    DbmEnv::SetUp();
    // A skipped environment leaves mUror null, which the delete in TearDown accepts.
    if (IsSkipped()) return;
    BcmCBList cb;
    // Callbacks not set below stay null.
    memset(&cb, 0, sizeof(cb));
    cb.mInitShadowFn = qalmInitShadowFn;
    mUror = new DidUror("QALM", ipcentitytest::kInst, &cb);
    ASSERT_EQ(mUror->mWithDBRM, uTrue);
    mUror->mClustNum = 1;
    mUror->mClustInfo[0].mVClustID = 1;
    // This limit comes back as the 100 in CreateShadow(1,100) and as rowMaxCnt of the table
    // request.
    mUror->mCapaInfo.mMaxBindNum = 100;
    mMgr.mBindTbl = new TBL_REG_BINDING();
    QalmRegDataMgr::sInstance = &mMgr;
  }
  void TearDown() override {
    // The static pointer refers to a member of this fixture, so it is cleared before the manager
    // is terminated and the fixture goes.
    QalmRegDataMgr::sInstance = nullptr;
    mMgr.mTerminate();
    delete mUror;
    DbmEnv::TearDown();
    // Writes that a test left waiting are dropped here too, so that other fixtures in the process
    // start with an empty queue.
    xdiShadowKeepResetForTest();
  }
  // Requests in order of arrival. The table creation comes first, so with one cluster the first
  // row request is rx()[1].
  SimHistory<SimDbrm::Rx> &rx() { return dbrm.mRx; }

  DidUror *mUror = nullptr;
  QalmRegDataMgr mMgr;
};

TEST_F(QalmRegShadowTest, TheShadowOfEveryClusterReachesTheReplicationRole) {
  ASSERT_NO_FATAL_FAILURE(opened());
  ASSERT_TRUE(dbrmUp());
  qtest::LogCapture log;
  // The callback is called by hand. The single request expected below shows that the link coming
  // up sent none by itself in this setup.
  qalmInitShadowFn();
  ASSERT_TRUE(until([&] { return dbrm.mApplied == 1; })) << dbrm.mLastError;
  EXPECT_TRUE(log.has("<qalmInitShadowFn> : REG_BIND_TBL->CreateShadow(1,100) OK")) << log.text();
  ASSERT_EQ(rx().size(), 1u);
  const SimDbrm::Rx &c = rx()[0];
  EXPECT_EQ(c.mRq.command, XDI_CMD_CREATE_SHADOW);
  EXPECT_STREQ(c.mRq.tblName, "TBL_REG_BINDING_1");
  // The body is one table header followed directly by 31 column descriptors, with no row data. A
  // column added or resized changes the counts and sizes checked here.
  ASSERT_EQ(c.mData.size(), sizeof(XdiTblMeta) + 31 * sizeof(XdiColMeta));
  XdiTblMeta m;
  memcpy(&m, c.mData.data(), sizeof(m));
  EXPECT_STREQ(m.tblName, "TBL_REG_BINDING_1");
  EXPECT_EQ(m.rowMaxCnt, 100);
  EXPECT_EQ(m.rowSize, 9616);
  EXPECT_EQ(m.colCnt, 31);
  EXPECT_EQ(memcmp(c.mData.data() + sizeof(m), colMeta, sizeof(colMeta)), 0);
}

TEST_F(QalmRegShadowTest, RowsGoAsShadowImagesAndTheRoleAppliesThem) {
  ASSERT_NO_FATAL_FAILURE(opened());
  ASSERT_TRUE(dbrmUp());
  qalmInitShadowFn();
  ASSERT_TRUE(until([&] { return dbrm.mApplied == 1; })) << dbrm.mLastError;
  SipRegBkpBinding b;
  memset(&b, 0, sizeof(b));
  // Cluster 1 and row 7 go into the bind id and come back below as vcId and rowId of the request.
  b.mBindId = sipRegMakeBindId(1, ipcentitytest::kInst, 100, 7);
  // The quote in the AOR must survive the SQL text the role builds; the query below writes it
  // doubled, as SQL requires.
  snprintf(b.mAor, sizeof(b.mAor), "%s", "sip:o'brien@ims.example");
  b.mBindState = sipRegBindState_Registered;
  b.mFlags.isAuthed = 1;
  TBL_REG_BINDING *t = mMgr.mBindTbl;
  qalmRegDataBkp2Row(&b, ipcentitytest::kInst, t);
  ASSERT_EQ(t->mInsertShadow(1), xdiRtn_SUCCESS);
  ASSERT_TRUE(until([&] { return dbrm.mApplied == 2; })) << dbrm.mLastError;
  ASSERT_EQ(rx().size(), 2u);
  EXPECT_EQ(rx()[1].mRq.command, XDI_CMD_INSERT_SHADOW);
  EXPECT_EQ(rx()[1].mRq.vcId, 1);
  EXPECT_EQ(rx()[1].mRq.rowId, 7u);
  TBL_REG_BINDING_SHADOW_TYPE img;
  t->mFillShadow(&img, true);
  ASSERT_EQ(rx()[1].mData.size(), sizeof(img));
  EXPECT_EQ(memcmp(rx()[1].mData.data(), &img, sizeof(img)), 0);
  EXPECT_EQ(countRows("H1",
                      "TBL_REG_BINDING_1 WHERE aor = 'sip:o''brien@ims.example' AND "
                      "VCID = 1 AND mRowId = 7 AND flags = '01000000'"),
            1);

  // An update image leaves the keys empty; the request names the row.
  t->cseq = 5;
  // t still holds row 7 from the insert, so only cseq differs. The image carries zero keys, so the
  // role can find the row only by the rowId beside it.
  ASSERT_EQ(qalmRegDataUpdateBindTbl(t), uTrue);
  ASSERT_TRUE(until([&] { return dbrm.mApplied == 3; })) << dbrm.mLastError;
  TBL_REG_BINDING_SHADOW_TYPE up;
  memcpy(&up, rx()[2].mData.data(), sizeof(up));
  EXPECT_EQ(rx()[2].mRq.rowId, 7u);
  EXPECT_EQ(up.mRowId, 0u);
  EXPECT_EQ(up.bindId, 0u);
  EXPECT_EQ(up.cseq, 5u);
  EXPECT_EQ(countRows("H1", "TBL_REG_BINDING_1 WHERE cseq = 5"), 1);

  // Only the bind id is given; cluster and row are the ones it was made from.
  ASSERT_EQ(qalmRegDataDeleteBindTbl(b.mBindId), uTrue);
  ASSERT_TRUE(until([&] { return dbrm.mApplied == 4; })) << dbrm.mLastError;
  EXPECT_EQ(rx()[3].mRq.command, XDI_CMD_DELETE_SHADOW);
  EXPECT_EQ(countRows("H1", "TBL_REG_BINDING_1"), 0);
  EXPECT_EQ(dbrm.mBad, 0u);
}

// Each row request names the table of its own cluster, also when the clusters alternate.
TEST_F(QalmRegShadowTest, RowRequestsOfTwoClustersNameTheirOwnTables) {
  // The second cluster must be set before qalmInitShadowFn runs, which then asks for one table per
  // cluster: two applied requests before any row.
  mUror->mClustNum = 2;
  mUror->mClustInfo[1].mVClustID = 2;
  ASSERT_NO_FATAL_FAILURE(opened());
  ASSERT_TRUE(dbrmUp());
  qalmInitShadowFn();
  ASSERT_TRUE(until([&] { return dbrm.mApplied == 2; })) << dbrm.mLastError;
  TBL_REG_BINDING *t = mMgr.mBindTbl;
  const struct {
    uint8_t mClust;
    // Each step follows one for the other cluster, so a table name left over from the previous
    // request would show. At the first delete, t still holds cluster 2's row while the request
    // must name cluster 1's table.
    bool mInsert;
  } steps[] = {{1, true}, {2, true}, {1, false}, {2, false}};
  for (const auto &k : steps) {
    SipRegBkpBinding b;
    memset(&b, 0, sizeof(b));
    // Both clusters use row 7, so only the cluster tells the two rows apart.
    b.mBindId = sipRegMakeBindId(k.mClust, ipcentitytest::kInst, 100, 7);
    snprintf(b.mAor, sizeof(b.mAor), "sip:u%u@ims.example", static_cast<unsigned>(k.mClust));
    b.mBindState = sipRegBindState_Registered;
    // Taken before sending, so rx()[n] is this step's request.
    const size_t n = rx().size();
    if (k.mInsert) {
      qalmRegDataBkp2Row(&b, ipcentitytest::kInst, t);
      ASSERT_EQ(t->mInsertShadow(k.mClust), xdiRtn_SUCCESS);
    } else {
      ASSERT_EQ(qalmRegDataDeleteBindTbl(b.mBindId), uTrue);
    }
    ASSERT_TRUE(until([&] { return rx().size() > n; }));
    const std::string want = "TBL_REG_BINDING_" + std::to_string(k.mClust);
    EXPECT_STREQ(rx()[n].mRq.tblName, want.c_str());
    EXPECT_EQ(rx()[n].mRq.vcId, k.mClust);
  }
  // Two creations, two inserts and two deletes make six.
  ASSERT_TRUE(until([&] { return dbrm.mApplied == 6; })) << dbrm.mLastError;
  EXPECT_EQ(countRows("H1", "TBL_REG_BINDING_1"), 0);
  EXPECT_EQ(countRows("H1", "TBL_REG_BINDING_2"), 0);
  EXPECT_EQ(dbrm.mBad, 0u);
}

// What the switch-over reads back is what was sent: every column, on a cluster whose ids have
// bit 63 set, through the same SQL reads as rows written directly.
TEST_F(QalmRegShadowTest, AShadowRowReadsBackWithSelectAsItWasSent) {
  ASSERT_NO_FATAL_FAILURE(opened());
  ASSERT_TRUE(dbrmUp());
  // The selects below read through this process's own database connection, while the shadow writes
  // travel over the DBRM link.
  ASSERT_GE(gXdiConn.mEstablishDbConn(uFalse), 1);
  TBL_REG_BINDING *t = mMgr.mBindTbl;
  // The fixture knows only cluster 1, so the table of cluster 200 is created directly.
  ASSERT_EQ(t->mCreateShadow(200, 100), xdiRtn_SUCCESS);
  SipRegBkpBinding b;
  memset(&b, 0, sizeof(b));
  b.mBindId = sipRegMakeBindId(200, ipcentitytest::kInst, 100, 9);
  // 200 is 0xC8, with its top bit set, and that bit ends up as bit 63 of the id. Read as a signed
  // 64-bit number, such an id is negative.
  ASSERT_GE(b.mBindId, 1ull << 63);
  // Texts at the longest a binding holds.
  std::string aor = "sip:o'" + std::string(121, 'a');
  // 6 + 121 = 127 characters are copied without a terminator; the zeroed struct supplies it, as it
  // does for the memset texts below.
  memcpy(b.mAor, aor.data(), aor.size());
  snprintf(b.mCanContact, sizeof(b.mCanContact), "%s", "sip:u@10.1.1.1:5060");
  memset(b.mContact, 'c', 1023);
  snprintf(b.mFromUri, sizeof(b.mFromUri), "%s", "sip:o'brien@ims.example");
  memset(b.mSipCallId, 'i', 127);
  b.mCseq = 42;
  memset(b.mUaInfo, 'u', 63);
  snprintf(b.mPrid, sizeof(b.mPrid), "%s", "u@ims.example");
  b.mDefaultRegiExpires = 3600;
  b.mMinRegiExpires = 90;
  b.mMaxRegiExpires = 7200;
  b.mTimeInfo.initRegiTime = {1600000000, 5};
  b.mTimeInfo.expireTime = {1600003600, 999999};
  b.mQval = 0.7f;
  b.mExpires = 3600;
  b.mBindState = sipRegBindState_Registered;
  b.mDeRegRsn = sipRegDeRegRsn_Unknown;
  b.mFlags.isAuthed = 1;
  b.mFlags.isGruuSupport = 1;
  // Two entries are counted but only the second is filled, so an empty first entry must keep its
  // place.
  b.mAssocUriList.mAssocUriCnt = 2;
  snprintf(b.mAssocUriList.mAssocUriList[1], 128, "%s", "tel:+15550100");
  memset(b.mPathList, 'p', 255);
  b.mMultiAuthInfo.mAuthItemNum = 1;
  b.mMultiAuthInfo.mAuthInfo[0].mAlg = sipDigestAlg_MD5;
  snprintf(b.mMultiAuthInfo.mAuthInfo[0].mPrid, 128, "%s", "u@ims.example");
  snprintf(b.mMultiAuthInfo.mAuthInfo[0].u.digestMD5.u.mPasswd, 41, "%s", "secret");
  snprintf(b.mNonce, sizeof(b.mNonce), "%s", "nonce");
  b.mNonceCnt = 3;
  snprintf(b.mOpaque, sizeof(b.mOpaque), "%s", "opaque");
  // The expected copy is masked while b keeps its password, so the comparison also shows that the
  // secret does not come back from the database.
  SipRegBkpBinding want = b;
  tblRegBindingMaskSecrets(&want.mMultiAuthInfo);

  qalmRegDataBkp2Row(&b, ipcentitytest::kInst, t);
  ASSERT_EQ(t->mInsertShadow(200), xdiRtn_SUCCESS);
  ASSERT_TRUE(until([&] { return dbrm.mApplied == 2; })) << dbrm.mLastError;
  // Cleared so that values left from the insert cannot pass for values read back.
  t->mSetZero();
  ASSERT_EQ(t->mSelect(200, regBindCondBindId(b.mBindId)), xdiRtn_SUCCESS);
  EXPECT_EQ(t->instId, ipcentitytest::kInst);
  SipRegBkpBinding got;
  ASSERT_EQ(qalmRegDataRow2Bkp(t, &got), uTrue);
  // got is not cleared beforehand, so comparing the whole struct holds only if qalmRegDataRow2Bkp
  // sets every byte, unused tails included.
  EXPECT_EQ(memcmp(&got, &want, sizeof(got)), 0) << STR_SipRegBkpBinding(&got);
  EXPECT_EQ(t->mSelectNext(), xdiRtn_NO_DATA);

  // An update reaches the same row and leaves its keys; a delete removes it. A text that fills
  // its column comes back whole.
  std::string full = aor + "b";
  // At 127 + 1 = 128 characters this is longer than the longest AOR used for the binding above, so
  // it is written straight into the row.
  snprintf(t->aor, sizeof(t->aor), "%s", full.c_str());
  t->cseq = 43;
  ASSERT_EQ(t->mUpdateShadow(200), xdiRtn_SUCCESS);
  ASSERT_TRUE(until([&] { return dbrm.mApplied == 3; })) << dbrm.mLastError;
  t->mSetZero();
  // Selected by instance this time, so that the bind id checked next is a result and not the
  // search key.
  ASSERT_EQ(t->mSelect(200, regBindCondInstId(ipcentitytest::kInst)), xdiRtn_SUCCESS);
  EXPECT_EQ(t->bindId, b.mBindId);
  EXPECT_EQ(t->mRowId, 9u);
  EXPECT_EQ(t->cseq, 43u);
  EXPECT_EQ(std::string(t->aor), full);
  // The row to delete is the one the select has just loaded into t.
  ASSERT_EQ(t->mDeleteShadow(200), xdiRtn_SUCCESS);
  ASSERT_TRUE(until([&] { return dbrm.mApplied == 4; })) << dbrm.mLastError;
  EXPECT_EQ(t->mSelect(200, regBindCondBindId(b.mBindId)), xdiRtn_NO_DATA);
  EXPECT_EQ(dbrm.mFailed, 0u);
}

TEST_F(QalmRegShadowTest, WithoutTheLinkToDbrmAWriteFailsAndWaitsForTheLink) {
  ASSERT_NO_FATAL_FAILURE(ready());
  // Cleared again after ready(), so the count below starts from zero.
  xdiShadowKeepResetForTest();
  TBL_REG_BINDING *t = mMgr.mBindTbl;
  SipRegBkpBinding b;
  memset(&b, 0, sizeof(b));
  b.mBindId = sipRegMakeBindId(1, ipcentitytest::kInst, 100, 7);
  qalmRegDataBkp2Row(&b, ipcentitytest::kInst, t);
  qtest::LogCapture log;
  // Without a link asked for, each write fails as such and is kept for the link.
  EXPECT_EQ(t->mInsertShadow(1), xdiRtn_CONN_ERROR);
  EXPECT_EQ(qalmRegDataDeleteBindTbl(b.mBindId), uFalse);
  EXPECT_TRUE(log.has("mInsertShadow> xdiInsertShadow ERROR(8:xdiRtn_CONN_ERROR)")) << log.text();
  EXPECT_TRUE(log.has("FAIL REG_BIND_TBL->mDelete(rtn:8 bindId:0x")) << log.text();
  // The failed insert and the failed delete are both in the queue: an error returned to the caller
  // does not mean the request was dropped.
  EXPECT_EQ(xdiShadowKeptCount(), 2u);
  xdiShadowKeepResetForTest();
}

}  // namespace

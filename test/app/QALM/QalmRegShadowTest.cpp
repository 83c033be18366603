// Binding rows on the DBRM path: the shadow of each cluster's table asked for when the link to
// DBRM comes up, and rows sent as shadow images that the replication role applies to its
// database (the IPC peer stand-in serving DBRM on host H1).
#include <gtest/gtest.h>

#include <cstring>

#include "DbmTestEnv.h"
#include "app/QALM/QalmRegData.h"
#include "cscf/Vuv/DidUror.h"

namespace {

class QalmRegShadowTest : public dbmtest::DbmEnv {
 protected:
  void SetUp() override {
    DbmEnv::SetUp();
    if (IsSkipped()) return;
    BcmCBList cb;
    memset(&cb, 0, sizeof(cb));
    cb.mInitShadowFn = qalmInitShadowFn;
    mUror = new DidUror("QALM", ipcentitytest::kInst, &cb);
    ASSERT_EQ(mUror->mWithDBRM, uTrue);
    mUror->mClustNum = 1;
    mUror->mClustInfo[0].mVClustID = 1;
    mUror->mCapaInfo.mMaxBindNum = 100;
    mMgr.mBindTbl = new TBL_REG_BINDING();
    QalmRegDataMgr::sInstance = &mMgr;
  }
  void TearDown() override {
    QalmRegDataMgr::sInstance = nullptr;
    mMgr.mTerminate();
    delete mUror;
    DbmEnv::TearDown();
  }
  std::vector<SimDbrm::Rx> &rx() { return dbrm.mRx; }

  DidUror *mUror = nullptr;
  QalmRegDataMgr mMgr;
};

TEST_F(QalmRegShadowTest, TheShadowOfEveryClusterReachesTheReplicationRole) {
  ASSERT_NO_FATAL_FAILURE(opened());
  ASSERT_TRUE(dbrmUp());
  qtest::LogCapture log;
  qalmInitShadowFn();
  ASSERT_TRUE(until([&] { return dbrm.mApplied == 1; })) << dbrm.mLastError;
  EXPECT_TRUE(log.has("<qalmInitShadowFn> : REG_BIND_TBL->CreateShadow(1,100) OK")) << log.text();
  ASSERT_EQ(rx().size(), 1u);
  const SimDbrm::Rx &c = rx()[0];
  EXPECT_EQ(c.mRq.command, XDI_CMD_CREATE_SHADOW);
  EXPECT_STREQ(c.mRq.tblName, "TBL_REG_BINDING_1");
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
  b.mBindId = sipRegMakeBindId(1, ipcentitytest::kInst, 100, 7);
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
                      "VC_ID = 1 AND ROW_ID = 7"),
            1);

  // An update image leaves the keys empty; the request names the row.
  t->cseq = 5;
  ASSERT_EQ(qalmRegDataUpdateBindTbl(t), uTrue);
  ASSERT_TRUE(until([&] { return dbrm.mApplied == 3; })) << dbrm.mLastError;
  TBL_REG_BINDING_SHADOW_TYPE up;
  memcpy(&up, rx()[2].mData.data(), sizeof(up));
  EXPECT_EQ(rx()[2].mRq.rowId, 7u);
  EXPECT_EQ(up.mRowId, 0u);
  EXPECT_EQ(up.bindId, 0u);
  EXPECT_EQ(up.cseq, 5u);
  EXPECT_EQ(countRows("H1", "TBL_REG_BINDING_1 WHERE cseq = 5"), 1);

  ASSERT_EQ(qalmRegDataDeleteBindTbl(b.mBindId), uTrue);
  ASSERT_TRUE(until([&] { return dbrm.mApplied == 4; })) << dbrm.mLastError;
  EXPECT_EQ(rx()[3].mRq.command, XDI_CMD_DELETE_SHADOW);
  EXPECT_EQ(countRows("H1", "TBL_REG_BINDING_1"), 0);
  EXPECT_EQ(dbrm.mBad, 0u);
}

TEST_F(QalmRegShadowTest, WithoutTheLinkToDbrmAWriteFailsAndIsNotKept) {
  ASSERT_NO_FATAL_FAILURE(ready());
  TBL_REG_BINDING *t = mMgr.mBindTbl;
  SipRegBkpBinding b;
  memset(&b, 0, sizeof(b));
  b.mBindId = sipRegMakeBindId(1, ipcentitytest::kInst, 100, 7);
  qalmRegDataBkp2Row(&b, ipcentitytest::kInst, t);
  qtest::LogCapture log;
  EXPECT_EQ(t->mInsertShadow(1), xdiRtn_CONN_ERROR);
  EXPECT_EQ(qalmRegDataDeleteBindTbl(b.mBindId), uFalse);
  EXPECT_TRUE(log.has("mInsertShadow> xdiInsertShadow ERROR(8:xdiRtn_CONN_ERROR)")) << log.text();
  EXPECT_TRUE(log.has("FAIL REG_BIND_TBL->mDelete(rtn:8 bindId:0x")) << log.text();
}

}  // namespace

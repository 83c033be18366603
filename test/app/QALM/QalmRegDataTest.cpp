// The registration data manager between the registrar core (on its test segment) and the
// binding table on SQLite files: rows written from backups, deleted, fetched, updated, and a
// cluster's bindings reloaded into the registrar equal to what was backed up.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstring>
#include <string>

#include "QalmXdiHosts.h"
#include "SipRegTestEnv.h"
#include "app/QALM/QalmRegData.h"
#include "cscf/Vuv/DidUror.h"
#include "platform/Xdi/XdiAltibase.h"
#include "platform/Xdi/XdiSql.h"
#include "platform/Xdi/XdiSqlite.h"
#include "sip/SipRegCore/SipRegBind.h"
#include "sip/SipRegCore/SipRegCore.h"
#include "sip/SipRegCore/SipRegHa.h"
#include "support/LogCapture.h"

namespace {

using qtest::LogCapture;

// The fixture opens the SQLite hosts, starts the registrar through RegEnv and sets a manager over
// both. Tests push a backup into the registrar, have the qalmRegData functions carry it by binding
// id into the cluster's table, then fetch or reload it and compare bytes. Rows pass through one
// shared buffer, mMgr->mBindTbl: a fetch returns a pointer to it, and tests also fill it by hand
// to insert rows the registrar never held. The manager needs the databases and the registrar up
// before mInitialize and is terminated before either goes away.
class QalmRegDataTest : public sipregtest::RegEnv {
 protected:
  void SetUp() override {
    RegEnv::SetUp();
    // A fatal assertion inside a helper only returns from that helper, so this wrapper is what
    // stops SetUp when a host fails to open.
    ASSERT_NO_FATAL_FAILURE(qalmxditest::openTwoHosts(dir(), &mSqlite));
    start(100);
    mUror = new DidUror("QALM", sipregtest::kInst, nullptr);
    mMgr = new QalmRegDataMgr();
    SipCapaInfo capa = capaOf(100, 1, sipregtest::kInst);
    ASSERT_EQ(mMgr->mInitialize(&capa), uTrue);
    ASSERT_EQ(QalmRegDataMgr::sInstance, mMgr);
  }
  void TearDown() override {
    // The manager ends while the database layer is still open, and the driver is deleted only
    // after resetXdi().
    mMgr->mTerminate();
    delete mMgr;
    delete mUror;
    resetXdi();
    delete mSqlite;
    RegEnv::TearDown();
  }
  static void resetXdi() { qalmxditest::resetXdi(); }

  // A backup with a value in every field, pushed into the registrar's cluster 1.
  static SipRegBkpBinding backup(uint32_t slot, const char *aor) {
    SipRegBkpBinding b;
    // Zeroing the whole struct fixes padding and unused tail bytes as well, which the memcmp
    // checks depend on. It also supplies the terminator behind the memset fills below, which write
    // none of their own.
    memset(&b, 0, sizeof(b));
    // The slot is the last part of the id and comes back as the row's mRowId, so slot 7 gives
    // mRowId 7.
    b.mBindId = sipRegMakeBindId(1, sipregtest::kInst, 100, slot);
    snprintf(b.mAor, sizeof(b.mAor), "%s", aor);
    snprintf(b.mCanContact, sizeof(b.mCanContact), "sip:u%u@10.1.1.1:5060", slot);
    memset(b.mContact, 'c', 1023);
    snprintf(b.mFromUri, sizeof(b.mFromUri), "%s", aor);
    // The quote in the Call-ID (call'7 for slot 7) makes every insert prove that text reaches SQL
    // as a value.
    snprintf(b.mSipCallId, sizeof(b.mSipCallId), "call'%u", slot);
    b.mCseq = 42;
    memset(b.mUaInfo, 'u', 63);
    snprintf(b.mPrid, sizeof(b.mPrid), "u%u@ims.example", slot);
    b.mDefaultRegiExpires = 3600;
    b.mMinRegiExpires = 90;
    b.mMaxRegiExpires = 7200;
    b.mTimeInfo.initRegiTime = {1600000000, 5};
    b.mQval = 0.7f;
    b.mExpires = 3600;
    b.mBindState = sipRegBindState_Registered;
    b.mDeRegRsn = sipRegDeRegRsn_Unknown;
    b.mFlags.isAuthed = 1;
    b.mFlags.usePrid = 1;
    b.mAssocUriList.mAssocUriCnt = 1;
    snprintf(b.mAssocUriList.mAssocUriList[0], 128, "tel:+1555%u", slot);
    memset(b.mPathList, 'p', 255);
    b.mMultiAuthInfo.mAuthItemNum = 1;
    b.mMultiAuthInfo.mAuthInfo[0].mAlg = sipDigestAlg_MD5;
    snprintf(b.mMultiAuthInfo.mAuthInfo[0].mPrid, 128, "u%u@ims.example", slot);
    snprintf(b.mMultiAuthInfo.mAuthInfo[0].u.digestMD5.u.mPasswd, 41, "%s", "secret");
    snprintf(b.mNonce, sizeof(b.mNonce), "%s", "nonce");
    b.mNonceCnt = 3;
    snprintf(b.mOpaque, sizeof(b.mOpaque), "%s", "opaque");
    return b;
  }
  // The backup as a reload gives it back: the vectors' secrets gone.
  static SipRegBkpBinding stored(SipRegBkpBinding b) {
    // The argument is a copy, so the caller's backup keeps its secrets and only the expected value
    // is masked.
    tblRegBindingMaskSecrets(&b.mMultiAuthInfo);
    return b;
  }
  static int rows(uint32_t vcid) { return xdiAltibaseGetCount("TBL_REG_BINDING", vcid, "%s", ""); }

  XdiSqliteDriver *mSqlite = nullptr;
  DidUror *mUror = nullptr;
  QalmRegDataMgr *mMgr = nullptr;
};

TEST_F(QalmRegDataTest, ABindingsRowIsWrittenFetchedAndDeleted) {
  SipRegBkpBinding b = backup(7, "sip:o'brien@ims.example");
  ASSERT_EQ(sipRegPushBinding(1, &b), sipRtn_OK);
  // Insert takes just the id and reads the binding out of the registrar, so the push has to come
  // first.
  ASSERT_EQ(qalmRegDataInsertBindTbl(b.mBindId), uTrue);
  EXPECT_EQ(rows(1), 1);
  TBL_REG_BINDING *row = nullptr;
  ASSERT_EQ(qalmRegDataFetchBindTbl(b.mBindId, &row), uTrue);
  // The fetched row is the manager's own buffer: it must not be freed, and later work through
  // mBindTbl overwrites it.
  ASSERT_EQ(row, mMgr->mBindTbl);
  EXPECT_EQ(row->VCID, 1);
  EXPECT_EQ(row->mRowId, 7u);
  EXPECT_EQ(row->instId, sipregtest::kInst);
  EXPECT_STREQ(row->ccfUri, "");
  EXPECT_STREQ(row->ecfUri, "");
  // Left uninitialised on purpose of the comparison: qalmRegDataRow2Bkp must set every byte,
  // padding included, for the memcmp to match.
  SipRegBkpBinding back;
  ASSERT_EQ(qalmRegDataRow2Bkp(row, &back), uTrue);
  SipRegBkpBinding want = stored(b);
  EXPECT_EQ(memcmp(&back, &want, sizeof(back)), 0);

  // Twice on the SQL path: the key refuses the second, with its line under LIBPS.
  {
    LogCapture log;
    EXPECT_EQ(qalmRegDataInsertBindTbl(b.mBindId), uFalse);
    EXPECT_TRUE(log.has("FAIL pRegBinding->mInsert(rtn:4 bindId:0x")) << log.text();
  }
  // The change is made in the shared buffer. The fetch after the update refills that buffer from
  // the table, so reading 99 instead of the original 42 shows the value was stored.
  row->cseq = 99;
  ASSERT_EQ(qalmRegDataUpdateBindTbl(row), uTrue);
  ASSERT_EQ(qalmRegDataFetchBindTbl(b.mBindId, &row), uTrue);
  EXPECT_EQ(row->cseq, 99u);

  EXPECT_EQ(qalmRegDataDeleteBindTbl(b.mBindId), uTrue);
  EXPECT_EQ(rows(1), 0);
  EXPECT_EQ(qalmRegDataDeleteBindTbl(b.mBindId), uTrue);  // no row counts as done
  EXPECT_EQ(qalmRegDataFetchBindTbl(b.mBindId, &row), uFalse);
}

TEST_F(QalmRegDataTest, InvalidArgumentsTouchNothing) {
  TBL_REG_BINDING *row = nullptr;
  EXPECT_EQ(qalmRegDataInsertBindTbl(0), uFalse);
  EXPECT_EQ(qalmRegDataDeleteBindTbl(0), uFalse);
  EXPECT_EQ(qalmRegDataFetchBindTbl(0, &row), uFalse);
  EXPECT_EQ(qalmRegDataFetchBindTbl(1, nullptr), uFalse);
  EXPECT_EQ(qalmRegDataUpdateBindTbl(nullptr), uFalse);
  // A binding the registrar does not hold.
  LogCapture log;
  // The id is well formed but slot 9 was never pushed, so the failure comes from the registrar
  // lookup and not from the argument check.
  EXPECT_EQ(qalmRegDataInsertBindTbl(sipRegMakeBindId(1, sipregtest::kInst, 100, 9)), uFalse);
  EXPECT_TRUE(log.has("<qalmRegDataInsertBindTbl> : qalmRegDataInsertBindTbl(")) << log.text();
  EXPECT_EQ(rows(1), 0);
}

TEST_F(QalmRegDataTest, DeleteByIdentityReachesEveryClusterAndQuotesStayValues) {
  // SetUp covers cluster 1 only. The second table is made by hand and the manager's cluster list
  // extended, because deletion by identity walks that list.
  ASSERT_EQ(mMgr->mBindTbl->mCreateTable(2), xdiRtn_SUCCESS);
  mMgr->mClustNum = 2;
  mMgr->mClustIDs[0] = 1;
  mMgr->mClustIDs[1] = 2;
  // The length is 4 for "sip:", 111 for the filler and 13 for the quote and domain, 128 in total.
  std::string longAor = "sip:" + std::string(111, 'x') + "'@ims.example";  // 128 characters
  ASSERT_EQ(longAor.size(), 128u);
  const char *aors[] = {"sip:o'brien@ims.example", longAor.c_str(), "sip:keep@ims.example"};
  uint32_t slot = 1;
  for (uint32_t vc : {1u, 2u}) {
    for (const char *aor : aors) {
      SipRegBkpBinding b = backup(slot++, "x");
      // The conversion fills the shared row, then the AOR and VCID are overwritten, since backup()
      // always builds ids for cluster 1. Slots run from 1 to 6 over both clusters, so no binding
      // id repeats.
      qalmRegDataBkp2Row(&b, sipregtest::kInst, mMgr->mBindTbl);
      snprintf(mMgr->mBindTbl->aor, sizeof(mMgr->mBindTbl->aor), "%s", aor);
      mMgr->mBindTbl->VCID = static_cast<uint8_t>(vc);
      ASSERT_EQ(mMgr->mBindTbl->mInsert(vc), xdiRtn_SUCCESS);
    }
  }
  // Pasted into the statement, this text would make the condition true for all six rows. Bound as
  // a value it equals no AOR, so nothing goes and the call still reports uTrue.
  EXPECT_EQ(qalmRegDataDeletePUID("sip:o'brien@ims.example' OR '1'='1"), uTrue);
  EXPECT_EQ(rows(1) + rows(2), 6);
  EXPECT_EQ(qalmRegDataDeletePUID("sip:o'brien@ims.example"), uTrue);
  EXPECT_EQ(qalmRegDataDeletePUID(longAor.c_str()), uTrue);
  // Each cluster began with three rows and lost two, leaving the "keep" row in both.
  EXPECT_EQ(rows(1), 1);
  EXPECT_EQ(rows(2), 1);
  // No cluster listed: nothing happens and still uTrue.
  mMgr->mClustNum = 0;
  EXPECT_EQ(qalmRegDataDeletePUID("sip:keep@ims.example"), uTrue);
  EXPECT_EQ(rows(1), 1);
}

TEST_F(QalmRegDataTest, AReloadPushesTheInstancesRowsEqualToTheirBackups) {
  SipRegBkpBinding b[3] = {backup(5, "sip:a@ims.example"), backup(6, "sip:b@ims.example"),
                           backup(7, "sip:c@ims.example")};
  for (SipRegBkpBinding &x : b) {
    ASSERT_EQ(sipRegPushBinding(1, &x), sipRtn_OK);
    ASSERT_EQ(qalmRegDataInsertBindTbl(x.mBindId), uTrue);
  }
  // A row of another instance and rows whose counts or state a binding cannot hold.
  TBL_REG_BINDING *t = mMgr->mBindTbl;
  struct Bad {
    uint32_t slot;
    uint8_t inst;
    int field;  // 0 another instance, 1 assoc count, 2 vector count, 3 state
  };
  const Bad bad[] = {{20, 4, 0},
                     {21, sipregtest::kInst, 1},
                     {22, sipregtest::kInst, 2},
                     {23, sipregtest::kInst, 3}};
  for (const Bad &k : bad) {
    SipRegBkpBinding x = backup(k.slot, "sip:bad@ims.example");
    // The instance goes into the row's instId column, which is what the reload selects on.
    qalmRegDataBkp2Row(&x, k.inst, t);
    if (k.field == 1) t->assocUriList.mAssocUriCnt = 11;
    if (k.field == 2) t->multiAuthInfo.mAuthItemNum = 6;
    if (k.field == 3) t->bindState = sipRegBindState_Max;
    ASSERT_EQ(t->mInsert(1), xdiRtn_SUCCESS);
  }
  // A row whose text runs past its column.
  SipRegBkpBinding longText = backup(24, "sip:long@ims.example");
  qalmRegDataBkp2Row(&longText, sipregtest::kInst, t);
  ASSERT_EQ(t->mInsert(1), xdiRtn_SUCCESS);
  std::string aor(300, 'a');
  uint64_t longId = longText.mBindId;
  // The length passed is 301, the 300 characters plus the terminator. SQLite does not enforce a
  // declared text length, so the oversized value is stored, which the fixed-size row buffer could
  // not have done.
  XdiHostVar in[2] = {xdiHvText(&aor[0], static_cast<int32_t>(aor.size() + 1), xdiHvDir_In),
                      xdiHv(&longId, xdiHvDir_In)};
  ASSERT_EQ(
      xdiSqlExecImmediate("DB_C0", "UPDATE TBL_REG_BINDING_1 SET aor = ? WHERE bindId = ?", in, 2),
      XDI_SQL_SUCCESS);
  // The standby side: a registrar that holds nothing.
  mMgr->mTerminate();
  delete mMgr;
  stop();
  start(100);
  mMgr = new QalmRegDataMgr();
  SipCapaInfo capa = capaOf(100, 1, sipregtest::kInst);
  ASSERT_EQ(mMgr->mInitialize(&capa), uTrue);
  // Pushing leaves the AOR index to the switch-over; two entries put there show its walk.
  ASSERT_EQ(sipRegInsertAorHash(b[0].mBindId, b[0].mAor, 1), uTrue);
  ASSERT_EQ(sipRegInsertAorHash(b[1].mBindId, b[1].mAor, 1), uTrue);
  {
    LogCapture log;
    ASSERT_EQ(mMgr->mLoadBindCtx(1, sipregtest::kInst), uTrue);
    // Eight rows are in the table. One belongs to instance 4 and is not selected, three fail the
    // count and state checks, one has overlong text, and three load. A refused row does not fail
    // the reload.
    EXPECT_TRUE(log.has("(clustId:1 instId:3) 3 binding loaded, ")) << log.text();
    EXPECT_EQ(log.count("<qalmRegDataRow2Bkp> : bindId(0x"), 3u);
    EXPECT_EQ(log.count("refused: text past its column"), 1u);
    // The diagnostic walk after the reload: every binding of the cluster, then the AOR index.
    EXPECT_EQ(log.count("Load Data : "), 3u) << log.text();
    EXPECT_TRUE(log.has("*** Total count = 2")) << log.text();
    for (const char *aor : {"sip:a@ims.example", "sip:b@ims.example"})
      EXPECT_EQ(log.count(std::string("Load AOR Hash KeyStr = ") + aor + " ("), 1u) << aor;
    // Counting without an AOR rules out a third entry: b[2] was loaded as a binding but never put
    // in the index.
    EXPECT_EQ(log.count("Load AOR Hash KeyStr = "), 2u);
    EXPECT_EQ(log.count("Load AOR Hash Data = "), 2u);
  }
  for (SipRegBkpBinding &x : b) {
    SipRegBkpBinding got;
    ASSERT_EQ(sipRegGetBkpBinding(x.mBindId, &got), sipRtn_OK);
    SipRegBkpBinding want = stored(x);
    EXPECT_EQ(memcmp(&got, &want, sizeof(got)), 0) << x.mAor;
  }
  SipRegBkpBinding none;
  EXPECT_NE(sipRegGetBkpBinding(sipRegMakeBindId(1, 4, 100, 20), &none), sipRtn_OK);
  EXPECT_NE(sipRegGetBkpBinding(longId, &none), sipRtn_OK);
  // No row of an instance: uTrue with its line.
  LogCapture log;
  // An instance without rows is a normal outcome, not an error.
  EXPECT_EQ(mMgr->mLoadBindCtx(1, 6), uTrue);
  EXPECT_TRUE(log.has("no data in CSM(clustId:1 instId:6) whereDef(instId = 6)")) << log.text();
}

TEST_F(QalmRegDataTest, InitializeStopsAtATableThatCannotBeMade) {
  QalmRegDataMgr other;
  SipCapaInfo capa = capaOf(100, 2, sipregtest::kInst);
  // Cluster 1 already has its table from SetUp, so initialization passes it and fails at cluster
  // 9.
  capa.mClustIDs[1] = 9;
  snprintf(gXdiConn.mConnScfg.mRepName, sizeof(gXdiConn.mConnScfg.mRepName), "%s", "");
  LogCapture log;
  EXPECT_EQ(other.mInitialize(&capa), uFalse);
  EXPECT_TRUE(log.has("FAIL create table TBL_REG_BINDING#9(mBindTbl) rtn(7)")) << log.text();
  EXPECT_FALSE(log.has("#1("));  // cluster 1's table exists: neither made nor logged
  // A failed initialization must leave the instance pointer on the fixture's working manager.
  EXPECT_EQ(QalmRegDataMgr::sInstance, mMgr);
  // Terminating after a failed initialization has to be harmless, and the object can then be given
  // another mInitialize, here refused for its null argument.
  other.mTerminate();
  EXPECT_EQ(other.mInitialize(nullptr), uFalse);
}

}  // namespace

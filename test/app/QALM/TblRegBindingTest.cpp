// The binding table on each driver (hosts H1 and H2, replication REP1: SQLite files, or one
// PostgreSQL server for both host names): table creation, rows written and read back column by
// column, conditions as bound values, the cursor, and rows the table must refuse.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstring>
#include <string>

#include "XdiTestUtil.h"
#include "app/QALM/TBL_REG_BINDING.h"

namespace {

using qtest::LogCapture;

// Two hosts with replication REP1 running and the main connection on H1.
class TblRegBinding : public xditest::XdiDriverFixture {
 protected:
  void SetUp() override {
    XdiDriverFixture::SetUp();
    // A skip or a fatal failure in the base SetUp ends only that function, so it is checked here
    // before any host or connection is used.
    if (IsSkipped() || HasFatalFailure()) return;
    hostUp("H1");
    hostUp("H2");
    setDriverSettings("H1", "H2", "REP1");
    // Replication is started on each host by itself. One connection name serves both in turn, so
    // it is dropped before the next host is connected, and the main connection is made only after
    // both.
    for (const char *host : {"H1", "H2"}) {
      ASSERT_EQ(xdiAltibaseConnect("SETUP", host, static_cast<uint16_t>(port()), user(), passwd(),
                                   uFalse),
                xdiRtn_SUCCESS);
      ASSERT_EQ(xdiAltibaseSQLExecute("SETUP", "%s", "ALTER REPLICATION REP1 START"),
                xdiRtn_SUCCESS);
      xdiAltibaseDisconnect("SETUP");
    }
    ASSERT_EQ(gXdiConn.mEstablishDbConn(uFalse), 1);
    mRow = new TBL_REG_BINDING();
    // The whole row is zeroed, padding included, because rows are later compared byte by byte in
    // places.
    memset(static_cast<void *>(mRow), 0, sizeof(*mRow));
  }
  void TearDown() override {
    // If SetUp returned early, mRow is still null and the delete does nothing.
    delete mRow;
    XdiDriverFixture::TearDown();
  }
  // A failed ASSERT here returns from this helper only; the calling test goes on, marked as
  // failed. Success needs the table on both hosts and in the replication, as the tests with a host
  // down or no replication name show.
  void createTable(uint32_t vcid) { ASSERT_EQ(mRow->mCreateTable(vcid), xdiRtn_SUCCESS); }

  // A row with a value in every column; texts carry quotes.
  static void fill(TBL_REG_BINDING *r, uint64_t bindId, uint8_t inst, const char *aor) {
    // Clearing first leaves the columns not set below as empty texts and makes padding and unused
    // list entries equal in any two filled rows, which the memcmp checks in expectSameRow need.
    memset(static_cast<void *>(r), 0, sizeof(*r));
    // The cluster is the top byte of the binding id and the row id its low 32 bits:
    // 0x8500000000000007 gives VCID 133 and mRowId 7. Ids that differ in the low half therefore
    // also keep the unique (VCID, mRowId) index satisfied.
    r->VCID = static_cast<uint8_t>(bindId >> 56);
    r->mRowId = static_cast<uint32_t>(bindId);
    r->instId = inst;
    r->bindId = bindId;
    snprintf(r->canContact, sizeof(r->canContact), "%s", "sip:alice@10.0.0.1:5060");
    snprintf(r->aor, sizeof(r->aor), "%s", aor);
    snprintf(r->contact, sizeof(r->contact), "%s", "<sip:alice@10.0.0.1>;q=0.5;+sip.x=\"a'b\"");
    r->contactInfoFlag = 0xA5A5;
    snprintf(r->fromUri, sizeof(r->fromUri), "%s", "sip:alice@home.net");
    // Pasted into a statement this text would end the literal and start a second statement; it
    // comes back unchanged only if it travels as a bound value.
    snprintf(r->sipCallId, sizeof(r->sipCallId), "%s", "call'1'; DROP TABLE X;--");
    // Above 2147483647, so a path through a signed 32-bit integer would change it.
    r->cseq = 4000000000u;
    snprintf(r->uaInfo, sizeof(r->uaInfo), "%s", "UA 'quoted'");
    snprintf(r->prid, sizeof(r->prid), "%s", "alice@home.net");
    r->defaultRegiExpires = 3600;
    r->minRegiExpires = 60;
    r->maxRegiExpires = 7200;
    r->timeInfo.initRegiTime = {1700000000, 1};
    r->timeInfo.lastRegiTime = {1700000100, 999999};
    r->timeInfo.expireTime = {1700003700, 0};
    // One half is exact in binary, so the value read back from a REAL column can be compared with
    // plain equality.
    r->qval = 0.5f;
    r->expires = 3600;
    r->bindState = 3;
    // Bit 63 is set and the decimal form, 18364758544493064720, has 20 digits, the full width of
    // NUMERIC(20).
    r->userPtr = 0xFEDCBA9876543210ull;
    r->deRegRsn = 2;
    r->flags.isAuthed = 1;
    r->flags.isGruuSupport = 1;
    r->assocUriList.mAssocUriCnt = 2;
    r->assocUriList.mDefaultAorIdx = 1;
    snprintf(r->assocUriList.mAssocUriList[0], 128, "%s", "sip:alice@home.net");
    snprintf(r->assocUriList.mAssocUriList[1], 128, "%s", "tel:+15551234");
    snprintf(r->pathList, sizeof(r->pathList), "%s", "<sip:pcscf.home.net;lr>");
    r->multiAuthInfo.mAuthItemNum = 2;
    r->multiAuthInfo.mCurrAuthItem = 1;
    SipAuthInfo &aka = r->multiAuthInfo.mAuthInfo[0];
    snprintf(aka.mPrid, sizeof(aka.mPrid), "%s", "alice@home.net");
    snprintf(aka.mRealm, sizeof(aka.mRealm), "%s", "home.net");
    aka.mAlg = sipDigestAlg_AKAv1_MD5;
    // Each key field gets its own byte pattern, so a test can tell from the stored hex which field
    // a byte came from: 0x11 must survive, while 0x22, 0x33 and 0x44 must not.
    memset(aka.u.digestAKA.mAuthInfo, 0x11, sizeof(aka.u.digestAKA.mAuthInfo));
    aka.u.digestAKA.mAuthInfoLen = 32;
    memset(aka.u.digestAKA.mXres, 0x22, sizeof(aka.u.digestAKA.mXres));
    aka.u.digestAKA.mXresLen = 8;
    memset(aka.u.digestAKA.mIk, 0x33, sizeof(aka.u.digestAKA.mIk));
    aka.u.digestAKA.mIkLen = 16;
    memset(aka.u.digestAKA.mCk, 0x44, sizeof(aka.u.digestAKA.mCk));
    aka.u.digestAKA.mCkLen = 16;
    SipAuthInfo &md5 = r->multiAuthInfo.mAuthInfo[1];
    md5.mAlg = sipDigestAlg_MD5;
    md5.u.digestMD5.mChosen = 0;
    snprintf(md5.u.digestMD5.u.mPasswd, sizeof(md5.u.digestMD5.u.mPasswd), "%s", "secret");
    snprintf(r->nonce, sizeof(r->nonce), "%s", "bm9uY2U=");
    r->nonceCnt = 7;
    snprintf(r->opaque, sizeof(r->opaque), "%s", "op'aque");
  }

  // Every column of two rows equal; the vectors as a row stores them.
  static void expectSameRow(const TBL_REG_BINDING &a, const TBL_REG_BINDING &b) {
    EXPECT_EQ(a.VCID, b.VCID);
    EXPECT_EQ(a.mRowId, b.mRowId);
    EXPECT_EQ(a.instId, b.instId);
    EXPECT_EQ(a.bindId, b.bindId);
    EXPECT_STREQ(a.canContact, b.canContact);
    EXPECT_STREQ(a.aor, b.aor);
    EXPECT_STREQ(a.contact, b.contact);
    EXPECT_EQ(a.contactInfoFlag, b.contactInfoFlag);
    EXPECT_STREQ(a.fromUri, b.fromUri);
    EXPECT_STREQ(a.sipCallId, b.sipCallId);
    EXPECT_EQ(a.cseq, b.cseq);
    EXPECT_STREQ(a.uaInfo, b.uaInfo);
    EXPECT_STREQ(a.prid, b.prid);
    EXPECT_EQ(a.defaultRegiExpires, b.defaultRegiExpires);
    EXPECT_EQ(a.minRegiExpires, b.minRegiExpires);
    EXPECT_EQ(a.maxRegiExpires, b.maxRegiExpires);
    // The record is compared as raw bytes because it is stored as hex of its whole memory, padding
    // included. Both rows must have been zeroed before they were filled.
    EXPECT_EQ(memcmp(&a.timeInfo, &b.timeInfo, sizeof(a.timeInfo)), 0);
    EXPECT_EQ(a.qval, b.qval);
    EXPECT_EQ(a.expires, b.expires);
    EXPECT_EQ(a.bindState, b.bindState);
    EXPECT_EQ(a.userPtr, b.userPtr);
    EXPECT_EQ(a.deRegRsn, b.deRegRsn);
    EXPECT_EQ(memcmp(&a.flags, &b.flags, sizeof(a.flags)), 0);
    EXPECT_EQ(memcmp(&a.assocUriList, &b.assocUriList, sizeof(a.assocUriList)), 0);
    EXPECT_STREQ(a.pathList, b.pathList);
    // The secrets are masked in copies, so a row still holding them compares equal to the one read
    // back, where they are zero, and neither argument changes.
    SipMultiAuthInfo ma = a.multiAuthInfo, mb = b.multiAuthInfo;
    tblRegBindingMaskSecrets(&ma);
    tblRegBindingMaskSecrets(&mb);
    EXPECT_EQ(memcmp(&ma, &mb, sizeof(ma)), 0);
    EXPECT_STREQ(a.nonce, b.nonce);
    EXPECT_EQ(a.nonceCnt, b.nonceCnt);
    EXPECT_STREQ(a.opaque, b.opaque);
    EXPECT_STREQ(a.ccfUri, b.ccfUri);
    EXPECT_STREQ(a.ecfUri, b.ecfUri);
  }
  // One column of a row as the table holds it.
  static std::string column(uint32_t vcid, const char *col, uint64_t bindId) {
    char sql[256];
    // A column name cannot be a bound value, so it is printed into the text; the binding id is
    // bound.
    snprintf(sql, sizeof(sql), "SELECT %s FROM TBL_REG_BINDING_%u WHERE bindId = ?", col, vcid);
    // Large enough for the longest column, the 4368 hex characters of multiAuthInfo and a
    // terminator. It starts zeroed, so a failed select returns an empty string next to the
    // recorded failure.
    char out[4400] = {};
    XdiHostVar in = xdiHv(&bindId, xdiHvDir_In);
    XdiHostVar o = xdiHvText(out, sizeof(out), xdiHvDir_Out);
    EXPECT_EQ(xdiSqlSelectOne("DB_C0", sql, &in, 1, &o, 1), XDI_SQL_SUCCESS) << col;
    return out;
  }
  static int count(uint32_t vcid) { return xdiAltibaseGetCount("TBL_REG_BINDING", vcid, "%s", ""); }

  // Owned by the fixture. It is the buffer for the row and also the object that holds the open
  // selection, so mSelectNext must be called on the same object as the mSelect before it.
  TBL_REG_BINDING *mRow = nullptr;
};

// Every TEST_P of the suite runs once per driver named here; differences between the two are
// handled inside the tests with isPg().
INSTANTIATE_TEST_SUITE_P(Drivers, TblRegBinding, ::testing::Values("sqlite", "pg"),
                         xditest::driverName);

// Cases on the scripted driver: once.
class TblRegBindingScript : public TblRegBinding {};
INSTANTIATE_TEST_SUITE_P(Script, TblRegBindingScript, ::testing::Values("sqlite"),
                         xditest::driverName);

// Read as a signed 64-bit integer this id would be negative, so it shows whether the whole
// unsigned range gets through.
const uint64_t kHighId = 0x8500000000000007ull;  // cluster 133: bit 63 set

TEST(TblRegBindingText, CreateTableTextOfCluster5) {
  char buf[2048];
  // The text is built without a connection, which is why this is a plain TEST and not tied to a
  // driver.
  ASSERT_EQ(TBL_REG_BINDING::sCreateTableText(5, buf, sizeof(buf)), uTrue);
  // Record columns are sized at two hex characters per byte: flags VARCHAR(8) is 4 bytes, timeInfo
  // VARCHAR(96) is 48 and multiAuthInfo VARCHAR(4368) is 2184. A change in the size of one of
  // those records changes this text.
  EXPECT_STREQ(
      buf,
      "CREATE TABLE TBL_REG_BINDING_5 ( VCID NUMERIC(3), mRowId NUMERIC(10), instId NUMERIC(3), "
      "bindId NUMERIC(20), canContact VARCHAR(128), aor VARCHAR(128), contact VARCHAR(1024), "
      "contactInfoFlag NUMERIC(10), fromUri VARCHAR(128), sipCallId VARCHAR(128), cseq "
      "NUMERIC(10), uaInfo VARCHAR(64) NULL, prid VARCHAR(128) NULL, defaultRegiExpires "
      "NUMERIC(10), minRegiExpires NUMERIC(10), maxRegiExpires NUMERIC(10), timeInfo VARCHAR(96), "
      "qval REAL, expires NUMERIC(10), bindState NUMERIC(3), userPtr NUMERIC(20), deRegRsn "
      "NUMERIC(3), flags VARCHAR(8), assocUriList VARCHAR(2564), pathList VARCHAR(256) NULL, "
      "multiAuthInfo VARCHAR(4368), nonce VARCHAR(128) NULL, nonceCnt NUMERIC(10), opaque "
      "VARCHAR(128) NULL, ccfUri VARCHAR(128) NULL, ecfUri VARCHAR(128) NULL, CONSTRAINT "
      "tbl_reg_binding_pk_5 PRIMARY KEY (bindId) )");
}

TEST(TblRegBindingText, ColumnMetadataDescribesTheShadowRow) {
  int32_t end = 0;
  for (const XdiColMeta &c : colMeta) {
    // Columns must follow each other without overlap; a gap is allowed, since alignment may need
    // one.
    EXPECT_GE(c.colOffset, end) << c.colName;
    end = c.colOffset + c.colSize;
  }
  EXPECT_EQ(end, 9612);
  EXPECT_STREQ(colMeta[25].colName, "multiAuthInfo");
  // The 4368 hex characters of the column and one byte for the terminator.
  EXPECT_EQ(colMeta[25].colSize, 4369);
  // VCID and mRowId share one key value because together they form the unique index; bindId, the
  // primary key, has its own.
  EXPECT_EQ(colMeta[0].colKey, 16);
  EXPECT_EQ(colMeta[1].colKey, 16);
  EXPECT_EQ(colMeta[3].colKey, 1);
}

TEST_P(TblRegBindingScript, TheIndexTextIsTheUniqueBtreeOverClusterAndSlot) {
  // The inherited SetUp has already connected through the SQLite driver. The layer is reset first
  // so that the scripted driver starts without those connections, and its hosts and settings are
  // then given again.
  xditest::XdiFixture::resetLayer();
  XdiScriptDriver &s = script();
  s.mSetHostUp("H1", true);
  s.mSetHostUp("H2", true);
  setSettings("H1", "H2", "REP1");
  ASSERT_EQ(xdiAltibaseConnect("IDX", "H1", 20300, "QALM", "PW", uFalse), xdiRtn_SUCCESS);
  EXPECT_EQ(
      mRow->mCreateIndex("IDX", 5, "tbl_reg_binding_uk", uTrue, XDI_IDX_BTREE, "VCID, mRowId"),
      xdiRtn_SUCCESS);
  EXPECT_EQ(mRow->mDropIndex("IDX", 5, "tbl_reg_binding_uk"), xdiRtn_SUCCESS);
  // Only executed statements are picked out, so the connect is not counted. The cluster number is
  // appended to the index name in both of them: tbl_reg_binding_uk becomes tbl_reg_binding_uk_5.
  auto ev = s.mEventsLike("EXEC");
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[0],
            "EXEC H1 CREATE UNIQUE INDEX tbl_reg_binding_uk_5 ON TBL_REG_BINDING_5(VCID, mRowId ) "
            "INDEXTYPE IS BTREE");
  EXPECT_EQ(ev[1], "EXEC H1 DROP INDEX tbl_reg_binding_uk_5");
}

TEST_P(TblRegBinding, EveryColumnRoundTripsThroughSql) {
  createTable(133);
  TBL_REG_BINDING w;
  fill(&w, kHighId, 1, "sip:o'brien@home.net");
  // Texts at the longest their columns take.
  memset(w.prid, 'p', 127);
  w.prid[127] = '\0';
  memset(w.contact, 'c', 1024);
  w.contact[1024] = '\0';
  *mRow = w;
  ASSERT_EQ(mRow->mInsert(133), xdiRtn_SUCCESS);
  // Wiped after the insert, so whatever matches below must have come from the database.
  memset(static_cast<void *>(mRow), 0, sizeof(*mRow));
  ASSERT_EQ(mRow->mSelect(133, regBindCondBindId(kHighId)), xdiRtn_SUCCESS);
  expectSameRow(*mRow, w);
  // Stored forms: upper-case hex of exactly twice each record, q-value as a number.
  EXPECT_EQ(column(133, "flags", kHighId), "21000000");
  EXPECT_EQ(column(133, "timeInfo", kHighId).size(), 96u);
  EXPECT_EQ(column(133, "assocUriList", kHighId).size(), 2564u);
  EXPECT_EQ(column(133, "multiAuthInfo", kHighId).size(), 4368u);
  // Only the first three characters are compared, so further digits a driver may print do not
  // matter.
  EXPECT_EQ(column(133, "qval", kHighId).substr(0, 3), "0.5");
  EXPECT_EQ(column(133, "ccfUri", kHighId), "");
}

TEST_P(TblRegBinding, SecretsAreStoredAsZeroBytesAndTheRestOfTheVectorsKept) {
  createTable(5);
  fill(mRow, 0x0500000000000001ull, 1, "sip:a@h");
  ASSERT_EQ(mRow->mInsert(5), xdiRtn_SUCCESS);
  ASSERT_EQ(mRow->mSelect(5, regBindCondBindId(0x0500000000000001ull)), xdiRtn_SUCCESS);
  const SipMultiAuthInfo &m = mRow->multiAuthInfo;
  EXPECT_EQ(m.mAuthItemNum, 2);
  EXPECT_EQ(m.mCurrAuthItem, 1);
  EXPECT_EQ(m.mAuthInfo[0].mAlg, sipDigestAlg_AKAv1_MD5);
  EXPECT_STREQ(m.mAuthInfo[0].mPrid, "alice@home.net");
  // Masking reaches the secret bytes alone: mAuthInfo keeps its 0x11 pattern and mXresLen still
  // says 8 although the bytes it counts are now zero.
  EXPECT_EQ(m.mAuthInfo[0].u.digestAKA.mAuthInfo[0], 0x11);
  EXPECT_EQ(m.mAuthInfo[0].u.digestAKA.mXresLen, 8);
  // 41 bytes, the length of the longest comparison below, that of mPasswd.
  const char zero[41] = {};
  EXPECT_EQ(memcmp(m.mAuthInfo[0].u.digestAKA.mXres, zero, 40), 0);
  EXPECT_EQ(memcmp(m.mAuthInfo[0].u.digestAKA.mIk, zero, 20), 0);
  EXPECT_EQ(memcmp(m.mAuthInfo[0].u.digestAKA.mCk, zero, 20), 0);
  EXPECT_EQ(memcmp(m.mAuthInfo[1].u.digestMD5.u.mPasswd, zero, 41), 0);
  // The shadow image carries the same masked vectors.
  TBL_REG_BINDING w;
  fill(&w, 0x0500000000000001ull, 1, "sip:a@h");
  TBL_REG_BINDING_SHADOW_TYPE img;
  // The source row still holds its secrets, so the match with the stored column shows that they
  // are masked while the image is filled, before anything reaches the database.
  w.mFillShadow(&img, true);
  EXPECT_EQ(std::string(img.multiAuthInfo), column(5, "multiAuthInfo", 0x0500000000000001ull));
  // The 0x22 bytes of mXres would show up as a run of 2s in the hex.
  EXPECT_EQ(std::string(img.multiAuthInfo).find("2222"), std::string::npos);
}

TEST_P(TblRegBinding, UpdateRewritesEveryColumnButBindIdOfTheRowsNamed) {
  createTable(5);
  for (uint64_t id : {0x0500000000000001ull, 0x0500000000000002ull}) {
    fill(mRow, id, 1, "sip:a@h");
    ASSERT_EQ(mRow->mInsert(5), xdiRtn_SUCCESS);
  }
  TBL_REG_BINDING w;
  // The binding id differs on purpose from that of the row to be updated, so a statement that
  // wrote bindId would be noticed.
  fill(&w, 0x0599999999999999ull, 2, "sip:it's@h");
  w.qval = 0.25f;
  w.cseq = 9;
  *mRow = w;
  ASSERT_EQ(mRow->mUpdate(5, regBindCondBindId(0x0500000000000002ull)), xdiRtn_SUCCESS);
  ASSERT_EQ(mRow->mSelect(5, regBindCondBindId(0x0500000000000002ull)), xdiRtn_SUCCESS);
  // The expected row takes the id already stored, since an update leaves bindId alone.
  w.bindId = 0x0500000000000002ull;
  expectSameRow(*mRow, w);
  ASSERT_EQ(mRow->mSelect(5, regBindCondBindId(0x0500000000000001ull)), xdiRtn_SUCCESS);
  EXPECT_EQ(mRow->cseq, 4000000000u);
  // No condition: every row, here refused whole by the unique (VCID, mRowId) index.
  *mRow = w;
  mRow->cseq = 77;
  // Both rows would get the same VCID and mRowId. The statement fails as a whole, so the row
  // checked next still has cseq 9 and not 77.
  EXPECT_EQ(mRow->mUpdate(5, regBindCondAll()), xdiRtn_SQL_ERROR);
  EXPECT_EQ(column(5, "cseq", 0x0500000000000002ull), "9");
  ASSERT_EQ(mRow->mDelete(5, regBindCondBindId(0x0500000000000001ull)), xdiRtn_SUCCESS);
  // With one row left the same update no longer collides; mRow still carries cseq 77 from above.
  ASSERT_EQ(mRow->mUpdate(5, regBindCondAll()), xdiRtn_SUCCESS);
  EXPECT_EQ(column(5, "cseq", 0x0500000000000002ull), "77");
}

TEST_P(TblRegBinding, DeleteByBindIdByAorWithAQuoteAndAll) {
  createTable(5);
  // Pasted into the condition, the third address would make it true for every row. Bound, it
  // matches one: the count goes from 4 to 3, and then to 1 when the two o'brien rows go.
  const char *aors[] = {"sip:o'brien@h", "sip:o'brien@h", "sip:x@h' OR '1'='1"};
  uint64_t id = 0x0500000000000001ull;
  for (const char *aor : aors) {
    fill(mRow, id++, 1, aor);
    ASSERT_EQ(mRow->mInsert(5), xdiRtn_SUCCESS);
  }
  // The loop has moved id on to 0x0500000000000004, which the row to keep takes.
  fill(mRow, id, 1, "sip:keep@h");
  ASSERT_EQ(mRow->mInsert(5), xdiRtn_SUCCESS);
  EXPECT_EQ(mRow->mDelete(5, regBindCondAor("sip:x@h' OR '1'='1")), xdiRtn_SUCCESS);
  EXPECT_EQ(count(5), 3);
  EXPECT_EQ(mRow->mDelete(5, regBindCondAor("sip:o'brien@h")), xdiRtn_SUCCESS);
  EXPECT_EQ(count(5), 1);
  // Deleting a binding that is not there is reported as no data, not as success or as an SQL
  // error.
  EXPECT_EQ(mRow->mDelete(5, regBindCondBindId(0x0500000000000009ull)), xdiRtn_NO_DATA);
  EXPECT_EQ(mRow->mDelete(5, regBindCondBindId(id)), xdiRtn_SUCCESS);
  EXPECT_EQ(count(5), 0);
  fill(mRow, id, 1, "sip:a@h");
  ASSERT_EQ(mRow->mInsert(5), xdiRtn_SUCCESS);
  EXPECT_EQ(mRow->mDelete(5, regBindCondAll()), xdiRtn_SUCCESS);
  EXPECT_EQ(count(5), 0);
}

TEST_P(TblRegBinding, TheCursorWalksTheRowsOfAnInstanceThenReportsNoData) {
  createTable(5);
  const uint8_t insts[] = {1, 2, 1};
  for (int i = 0; i < 3; i++) {
    fill(mRow, 0x0500000000000001ull + i, insts[i], "sip:a@h");
    ASSERT_EQ(mRow->mInsert(5), xdiRtn_SUCCESS);
  }
  // A bit is set for each row seen, by the low four bits of its id. Bindings 1 and 3 give 2 + 8 =
  // 10 in either order, as this selection promises none.
  uint64_t seen = 0;
  ASSERT_EQ(mRow->mSelect(5, regBindCondInstId(1)), xdiRtn_SUCCESS);
  seen |= 1ull << (mRow->bindId & 0xF);
  ASSERT_EQ(mRow->mSelectNext(), xdiRtn_SUCCESS);
  seen |= 1ull << (mRow->bindId & 0xF);
  EXPECT_EQ(seen, (1ull << 1) | (1ull << 3));
  TBL_REG_BINDING before = *mRow;
  // The end can be asked for repeatedly, and the last row read stays in mRow.
  EXPECT_EQ(mRow->mSelectNext(), xdiRtn_NO_DATA);
  EXPECT_EQ(mRow->mSelectNext(), xdiRtn_NO_DATA);
  EXPECT_EQ(mRow->bindId, before.bindId);
  // A new selection closes the old cursor.
  ASSERT_EQ(mRow->mSelect(5, regBindCondInstId(2)), xdiRtn_SUCCESS);
  EXPECT_EQ(mRow->bindId, 0x0500000000000002ull);
  // A selection that finds nothing also leaves the previous row in place, so callers must go by
  // the return value and not by the contents of the row.
  EXPECT_EQ(mRow->mSelect(5, regBindCondInstId(7)), xdiRtn_NO_DATA);
  EXPECT_EQ(mRow->bindId, 0x0500000000000002ull);
}

TEST_P(TblRegBinding, ASecondInsertOfABindingFailsOnItsKeyAndTheFirstRowStays) {
  createTable(5);
  fill(mRow, 0x0500000000000001ull, 1, "sip:first@h");
  ASSERT_EQ(mRow->mInsert(5), xdiRtn_SUCCESS);
  fill(mRow, 0x0500000000000001ull, 1, "sip:second@h");
  // With another row id the unique (VCID, mRowId) index has nothing to refuse, which leaves the
  // primary key on bindId as the cause of the failure.
  mRow->mRowId = 99;
  LogCapture log;
  EXPECT_EQ(mRow->mInsert(5), xdiRtn_SQL_ERROR);
  EXPECT_TRUE(log.has("mInsert> FAIL: [-1:")) << log.text();
  EXPECT_EQ(column(5, "aor", 0x0500000000000001ull), "sip:first@h");
}

TEST_P(TblRegBinding, WithoutTheMainConnectionNothingRuns) {
  gXdiConn.mCloseDbConn();
  LogCapture log;
  // Each call returns before it reaches a driver, and without a log line.
  EXPECT_EQ(mRow->mInsert(5), xdiRtn_INVAILD_HANDLE);
  EXPECT_EQ(mRow->mSelect(5, regBindCondAll()), xdiRtn_INVAILD_HANDLE);
  EXPECT_EQ(mRow->mSelectNext(), xdiRtn_INVAILD_HANDLE);
  EXPECT_EQ(mRow->mDelete(5, regBindCondAll()), xdiRtn_INVAILD_HANDLE);
  EXPECT_EQ(pConnName, nullptr);
  EXPECT_EQ(log.text(), "");
}

TEST_P(TblRegBindingScript, AConnectionExceptionClosesTheMainConnection) {
  xditest::XdiFixture::resetLayer();
  XdiScriptDriver &s = script();
  s.mSetHostUp("H1", true);
  setSettings("H1", "H2", "");
  ASSERT_EQ(gXdiConn.mEstablishDbConn(uFalse), 1);
  // SQLSTATE class 08 is a connection exception, while 42000 is an error in the statement. Only
  // the first may cost the connection.
  s.mFail("H1", "DELETE FROM TBL_REG_BINDING_5", "08S01");
  s.mFail("H1", "SELECT VCID", "42000");
  LogCapture log;
  // The statement error leaves the connection open, so the delete that follows still reaches the
  // driver and gets its own failure there. After that one the connection name is gone and the same
  // delete is refused for want of a handle.
  EXPECT_EQ(mRow->mSelect(5, regBindCondAll()), xdiRtn_SQL_ERROR);
  EXPECT_EQ(mRow->mDelete(5, regBindCondBindId(1)), xdiRtn_DISCONNECTED);
  EXPECT_EQ(gXdiConn.mGetDbConnName(), nullptr);
  EXPECT_EQ(mRow->mDelete(5, regBindCondBindId(1)), xdiRtn_INVAILD_HANDLE);
  EXPECT_TRUE(log.has("mDelete> FAIL: [-1:08S01]")) << log.text();
}

// Rows written by hand into the table: every bad one is refused whole.
// A reading by pages: an instance's rows past a row id, in row id order whatever order they
// were written in, at most the page's size; a row refused for a text past its column keeps its
// row id so the next page starts past it.
TEST_P(TblRegBinding, APageIsTheInstancesRowsPastARowIdInRowIdOrder) {
  createTable(5);
  // Written out of order, with row 9 in another instance, so both the sorting and the instance
  // condition are exercised.
  const struct {
    uint32_t rowId;
    uint8_t inst;
  } rows[] = {{7, 1}, {2, 1}, {9, 2}, {4, 1}, {12, 1}, {3, 1}};
  for (const auto &r : rows) {
    fill(mRow, 0x0500000000000000ull + r.rowId, r.inst, "sip:a@h");
    ASSERT_EQ(mRow->mInsert(5), xdiRtn_SUCCESS);
  }
  // The row id given is excluded: after 3 with size 2 yields 4 and 7, and after 12 yields nothing.
  // Minus one starts below every possible row id, 0 included.
  const struct {
    int32_t after;
    uint32_t size;
    std::vector<uint32_t> want;
  } pages[] = {
      {-1, 2, {2, 3}}, {3, 2, {4, 7}}, {7, 2, {12}}, {12, 2, {}}, {-1, 10, {2, 3, 4, 7, 12}},
      {4, 1, {7}},
  };
  for (const auto &p : pages) {
    SCOPED_TRACE(testing::Message() << "after " << p.after << " size " << p.size);
    std::vector<uint32_t> got;
    // The page call delivers the first row itself and mSelectNext the others. Any result but
    // success ends the loop, so an error shows as a list that is too short.
    for (XdiRtn r = mRow->mSelectPage(5, 1, p.after, p.size); r == xdiRtn_SUCCESS;
         r = mRow->mSelectNext())
      got.push_back(mRow->mRowId);
    EXPECT_EQ(got, p.want);
  }
  if (isPg()) return;  // the server refuses a text past its column
  char v[200];
  // 199 characters for a VARCHAR(128) column; SQLite does not enforce the declared length, so the
  // row can be stored.
  snprintf(v, sizeof(v), "%s", std::string(199, 'a').c_str());
  XdiHostVar in = xdiHvText(v, sizeof(v), xdiHvDir_In);
  ASSERT_EQ(xdiSqlExecImmediate("DB_C0", "UPDATE TBL_REG_BINDING_5 SET aor = ? WHERE mRowId = 4",
                                &in, 1),
            XDI_SQL_SUCCESS);
  // The page after 3 holds rows 4 and 7. Row 4 is refused, yet its row id is set and the cursor
  // stays open, so the next call delivers row 7.
  ASSERT_EQ(mRow->mSelectPage(5, 1, 3, 2), xdiRtn_INVALID_VALUE);
  EXPECT_EQ(mRow->mRowId, 4u);
  ASSERT_EQ(mRow->mSelectNext(), xdiRtn_SUCCESS);
  EXPECT_EQ(mRow->mRowId, 7u);
}

TEST_P(TblRegBinding, BadRowsAreRefusedWithALineAndNothingCopied) {
  createTable(5);
  fill(mRow, 0x0500000000000001ull, 1, "sip:good@h");
  ASSERT_EQ(mRow->mInsert(5), xdiRtn_SUCCESS);
  struct Case {
    const char *col;
    std::string value;
    const char *line;
  };
  const char *hex = "record column not hex of its size";
  const char *text = "text past its column";
  const Case cases[] = {
      {"flags", "0100000", hex},   // odd
      {"flags", "010000", hex},    // short
      {"flags", "01000G00", hex},  // not hex
      {"timeInfo", std::string(94, '0'), hex},
      {"multiAuthInfo", std::string(4366, 'A'), hex},
      {"aor", std::string(200, 'a'), text},  // no terminator inside the column
      {"uaInfo", std::string(65, 'u'), text},
  };

  for (const Case &c : cases) {
    // Comparing the pointers is enough, as the cases hold the very pointers declared above.
    if (isPg() && c.line == text) continue;  // the server refuses a text past its column
    SCOPED_TRACE(c.col + std::string(" ") + c.value.substr(0, 10));
    ASSERT_EQ(mRow->mSelect(5, regBindCondAll()), xdiRtn_SUCCESS);
    // Taken before the column is spoiled; it serves both to show that a refused read changes
    // nothing and to put the row back for the next case.
    TBL_REG_BINDING good = *mRow;
    char sql[128];
    snprintf(sql, sizeof(sql), "UPDATE TBL_REG_BINDING_5 SET %s = ?", c.col);
    // Must hold the longest case, 4366 characters and a terminator, since a shortened value would
    // test something else.
    char v[4400];
    snprintf(v, sizeof(v), "%s", c.value.c_str());
    XdiHostVar in = xdiHvText(v, sizeof(v), xdiHvDir_In);
    ASSERT_EQ(xdiSqlExecImmediate("DB_C0", sql, &in, 1), XDI_SQL_SUCCESS);
    {
      LogCapture log;
      EXPECT_EQ(mRow->mSelect(5, regBindCondAll()), xdiRtn_INVALID_VALUE);
      EXPECT_TRUE(log.has(c.line)) << log.text();
    }
    expectSameRow(*mRow, good);
    EXPECT_STREQ(mRow->aor, "sip:good@h");
    *mRow = good;
    // Rewrites every column but bindId, which undoes the damage. The table has a single row, so an
    // update without a condition cannot collide on the unique index.
    ASSERT_EQ(mRow->mUpdate(5, regBindCondAll()), xdiRtn_SUCCESS);
  }
}

// ---- creating the table of a cluster

TEST_P(TblRegBinding, CreateTableOnBothHostsAddsItToTheReplication) {
  LogCapture log;
  EXPECT_EQ(mRow->mCreateTable(5), xdiRtn_SUCCESS);
  // One server plays both hosts: the second finds the table the first made.
  EXPECT_TRUE(log.has(isPg() ? "mCreateTable> TABLE TBL_REG_BINDING EXIST: CONN(REP_C1) REPNO(1) "
                               "TABLECNT(2) REPCNT(2)"
                             : "mCreateTable> CREATE TABLE TBL_REG_BINDING SUCCESS: CONN(REP_C1) "
                               "REPNO(1) TABLECNT(2) REPCNT(2)"))
      << log.text();
  EXPECT_TRUE(log.has("mCreateTable> ALTER REPLICATION ADD SUCCESS"));
  EXPECT_EQ(xdiAltibaseExistTable("TBL_REG_BINDING", 5), xdiRtn_EXIST);
}

TEST_P(TblRegBinding, AnExistingTableIsCountedAndNotCreatedAgain) {
  createTable(5);
  LogCapture log;
  EXPECT_EQ(mRow->mCreateTable(5), xdiRtn_SUCCESS);
  // Once for each host, as both are visited even when the table is already there.
  EXPECT_EQ(log.count("TABLE TBL_REG_BINDING EXIST: CONN("), 2u) << log.text();
  EXPECT_FALSE(log.has("CREATE TABLE TBL_REG_BINDING SUCCESS"));
}

TEST_P(TblRegBinding, WithoutReplicationNameTheTableIsMadeButNotExistIsReturned) {
  setDriverSettings("H1", "H2", "");
  // The result speaks for the replication, not the table: the next check finds the table in place.
  EXPECT_EQ(mRow->mCreateTable(5), xdiRtn_NOT_EXIST);
  EXPECT_EQ(xdiAltibaseExistTable("TBL_REG_BINDING", 5), xdiRtn_EXIST);
}

TEST_P(TblRegBinding, OneHostDownGivesNotExistWithoutReplication) {
  hostDown("H2");
  LogCapture log;
  EXPECT_EQ(mRow->mCreateTable(5), xdiRtn_NOT_EXIST);
  EXPECT_TRUE(log.has("mCreateTable> REP CONNECT IS ABNORMAL")) << log.text();
  EXPECT_FALSE(log.has("ALTER REPLICATION ADD"));
  // The check goes over the main connection, which is on H1, the host still up.
  EXPECT_EQ(xdiAltibaseExistTable("TBL_REG_BINDING", 5), xdiRtn_EXIST);
}

TEST_P(TblRegBinding, Cluster0IsFoundUnderItsFullNameOnTheNextStart) {
  createTable(0);
  // Cluster 0 is looked up here by the name with its suffix, where the checks for cluster 5 pass
  // the name without one.
  EXPECT_EQ(xdiAltibaseExistTable("TBL_REG_BINDING_0", 0), xdiRtn_EXIST);
  LogCapture log;
  EXPECT_EQ(mRow->mCreateTable(0), xdiRtn_SUCCESS);
  EXPECT_EQ(log.count("TABLE TBL_REG_BINDING EXIST: CONN("), 2u) << log.text();
}

// ---- the shadow image

TEST(TblRegBindingShadow, TextsFillTheirColumnsAndAnUpdateImageCarriesNoKeys) {
  TBL_REG_BINDING r;
  memset(static_cast<void *>(&r), 0, sizeof(r));
  r.VCID = 5;
  r.mRowId = 9;
  r.bindId = 0x0500000000000009ull;
  memset(r.aor, 'a', 128);
  r.aor[128] = '\0';
  memset(r.canContact, 'c', 127);
  r.canContact[127] = '\0';
  r.flags.isAuthed = 1;
  TBL_REG_BINDING_SHADOW_TYPE img;
  r.mFillShadow(&img, true);
  // Read by length, because a text of 128 characters fills its column completely. The next check
  // makes sure it did not run over.
  EXPECT_EQ(std::string(img.aor, 128), std::string(128, 'a'));
  EXPECT_EQ(img.prid[0], '\0');  // the next column starts clean
  EXPECT_EQ(img.canContact[127], '\0');
  EXPECT_STREQ(img.flags, "01000000");
  EXPECT_EQ(std::string(img.timeInfo), std::string(96, '0'));
  EXPECT_EQ(img.mRowId, 9u);
  EXPECT_EQ(img.bindId, 0x0500000000000009ull);
  // The same image is filled again, so the zeros below show that the keys are cleared and not
  // merely left unwritten; VCID is still carried.
  r.mFillShadow(&img, false);
  EXPECT_EQ(img.mRowId, 0u);
  EXPECT_EQ(img.bindId, 0u);
  EXPECT_EQ(img.VCID, 5);
}

}  // namespace

namespace {

// A host whose unique index cannot be made: the table is dropped again everywhere and the
// index's failure returned, nothing added to the replication.
TEST_P(TblRegBindingScript, AFailedIndexDropsTheTableOnEveryHost) {
  xditest::XdiFixture::resetLayer();
  XdiScriptDriver &s = script();
  s.mSetHostUp("H1", true);
  s.mSetHostUp("H2", true);
  setSettings("H1", "H2", "REP1");
  // The catalogue query answers zero, so the table counts as absent and is created on both hosts.
  s.mRows("", "SYS_TABLES_", {{"0"}}, -1);
  // Only H2 refuses the index. H1 has its table and index by then, which gives two tables and one
  // failure in the log line.
  s.mFail("H2", "CREATE UNIQUE INDEX", "42000");
  LogCapture log;
  EXPECT_EQ(mRow->mCreateTable(5), xdiRtn_SQL_ERROR);
  EXPECT_TRUE(
      log.has("mCreateTable> CREATE INDEX tbl_reg_binding_uk ON TBL_REG_BINDING ERROR: "
              "REPCNT(2) TABLECNT(2) FAILCNT(1)"))
      << log.text();
  EXPECT_TRUE(log.has("mCreateTable> DROP TABLE TBL_REG_BINDING SUCCESS"));
  auto drops = s.mEventsLike("EXEC");
  int dropped = 0, added = 0;
  for (const std::string &e : drops) {
    if (e.find("DROP TABLE TBL_REG_BINDING_5") != std::string::npos) dropped++;
    if (e.find("ADD TABLE") != std::string::npos) added++;
  }
  // One drop per host, H1 included although its index was made, so the hosts do not end up with
  // different tables.
  EXPECT_EQ(dropped, 2);
  EXPECT_EQ(added, 0);
}

}  // namespace

// The database classes of the provisioned tables on the real SQLite driver (hosts H1 and H2 in
// a fresh directory, the main connection on H1), and their exact statement texts on the
// scripted one.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "XdiTestUtil.h"
#include "cscf/CscfCom/TBL_SysParam.h"
#include "cscf/CscfCom/TBL_SysParamDb.h"
#include "support/LogCapture.h"

namespace {

// Every byte is cleared, padding included, because records are later compared byte for byte. The
// cast to void pointer tells the compiler that clearing a class object this way is intended.
template <class T>
T zeroed() {
  T r;
  memset(static_cast<void *>(&r), 0, sizeof(r));
  return r;
}

// A text into a field, the rest of the field cleared (records are compared byte for byte).
template <size_t N>
void put(char (&field)[N], const char *text) {
  memset(field, 0, N);
  snprintf(field, N, "%s", text);
}

// Padding and the bytes behind a terminator count as well, so both records have to come from
// zeroed and get their texts through put.
template <class T>
bool same(const T &a, const T &b) {
  return memcmp(static_cast<const void *>(&a), static_cast<const void *>(&b), sizeof(T)) == 0;
}

// As long as the value column allows, so a text that fills its field has to come back without
// losing its last character.
const std::string k40(40, 'v');
const std::string k64(64, 'd');
// Holds a quote, a semicolon and a comment sign. Written into the statement text it would end the
// literal; sent as a bound value it has to come back unchanged.
const char kQuoted[] = "it's; DROP TABLE R_CSCF_AUTH_DATA; --";

// The replication name in the settings is empty, so tables are created through the main connection
// without the replication steps. The records have no connection of their own: they use the one
// that gXdiConn holds.
class CcSysParaDb : public xditest::XdiFixture {
 protected:
  void SetUp() override {
    XdiFixture::SetUp();
    makeHost("H1");
    makeHost("H2");
    setSettings("H1", "H2", "");
    ASSERT_EQ(gXdiConn.mEstablishDbConn(uFalse), 1);
  }

  // insert, select, select-next, update by the key, delete: every column round-trips, the key
  // never changes. chg carries another key than a; want is chg with a's key.
  template <class T>
  void roundTrip(const char *what, T a, T b, T chg, T want, const char *keyA) {
    SCOPED_TRACE(what);
    // Used for the calls on the table and for the deletes, which read nothing from a record, so
    // the rows under comparison stay untouched.
    T t = zeroed<T>();
    ASSERT_EQ(t.mCreateTable(), xdiRtn_SUCCESS);
    ASSERT_EQ(a.mInsert(), xdiRtn_SUCCESS);
    ASSERT_EQ(b.mInsert(), xdiRtn_SUCCESS);
    EXPECT_EQ(a.mInsert(), xdiRtn_SQL_ERROR);  // the primary key

    T r = zeroed<T>();
    // The condition is passed as an argument of "%s" and not as the format, so a percent sign in
    // it would not be read as a conversion.
    ASSERT_EQ(r.mSelect("%s", keyA), xdiRtn_SUCCESS);
    EXPECT_TRUE(same(r, a));
    EXPECT_EQ(r.mSelectNext(), xdiRtn_NO_DATA);
    EXPECT_TRUE(same(r, a));  // left as it was

    int rows = 0;
    T all = zeroed<T>();
    // An empty condition selects all rows. Their order is not fixed, so each row is compared with
    // both records. Running until no data is left also ends the read before the update.
    for (XdiRtn rtn = all.mSelect("%s", ""); rtn == xdiRtn_SUCCESS; rtn = all.mSelectNext()) {
      EXPECT_TRUE(same(all, a) || same(all, b));
      rows++;
    }
    EXPECT_EQ(rows, 2);

    // The record to be written carries another key than the row it changes. If the update wrote
    // the key columns, the select below would no longer find the row under the old key.
    ASSERT_EQ(chg.mUpdate("%s", keyA), xdiRtn_SUCCESS);
    T u = zeroed<T>();
    ASSERT_EQ(u.mSelect("%s", keyA), xdiRtn_SUCCESS);
    EXPECT_TRUE(same(u, want));

    ASSERT_EQ(t.mDelete("%s", keyA), xdiRtn_SUCCESS);
    // Starts as a copy of the other row, so a select without a match can be seen to leave the
    // record alone.
    T gone = b;
    EXPECT_EQ(gone.mSelect("%s", keyA), xdiRtn_NO_DATA);
    EXPECT_TRUE(same(gone, b));
    // A delete that hits no row is reported as no data, which callers can tell from a statement
    // that failed.
    EXPECT_EQ(t.mDelete("%s", keyA), xdiRtn_NO_DATA);
    EXPECT_EQ(t.mDropTable(), xdiRtn_SUCCESS);
    EXPECT_EQ(t.mSelect("%s", ""), xdiRtn_SQL_ERROR);
  }
};

// For each table, a and b differ in the key, chg changes the other columns, and want is what the
// row must hold after the update. The values sit at the limits of their columns: full texts,
// largest numbers and enumerations out of range.
TEST_F(CcSysParaDb, EveryTableRoundTripsEveryColumn) {
  {
    auto a = zeroed<R_CSCF_SYSTEM_INFO>();
    a.VCID = 1;
    a.C_SYSTEMINFO_TYPE = systemInfoType_annm_prefix;
    put(a.C_VALUE, k40.c_str());
    put(a.C_DESCR, k64.c_str());
    auto b = a;
    b.C_SYSTEMINFO_TYPE = systemInfoType_useGruu;
    auto chg = zeroed<R_CSCF_SYSTEM_INFO>();
    // 255 is the largest value that VCID keeps in the record; wider values are treated in a later
    // test.
    chg.VCID = 255;
    chg.C_SYSTEMINFO_TYPE = systemInfoType_none;
    put(chg.C_VALUE, "o'clock;");
    put(chg.C_DESCR, kQuoted);
    auto want = chg;
    want.C_SYSTEMINFO_TYPE = a.C_SYSTEMINFO_TYPE;
    roundTrip("system information", a, b, chg, want, "C_SYSTEMINFO_TYPE = 20");
  }
  {
    auto a = zeroed<R_CSCF_TIMER_INFO>();
    a.VCID = 2;
    a.C_TIMER_ID = timerType_t1;
    a.C_VALUE_TYPE = timerUnit_msec;
    a.C_VALUE = 500;
    a.C_MIN_VALUE = 1;
    // The largest 32-bit value has ten digits and fits NUMERIC(10). It would turn negative if it
    // passed through a signed 32-bit variable.
    a.C_MAX_VALUE = 4294967295u;
    a.C_DEF_VALUE = 2000000000u;
    put(a.C_DESCR, k64.c_str());
    auto b = a;
    b.C_TIMER_ID = timerType_t2;
    auto chg = b;
    chg.C_VALUE_TYPE = static_cast<B_TimerUnit>(-7);  // out of range, kept
    chg.C_VALUE = 4000000000u;
    chg.C_MIN_VALUE = chg.C_MAX_VALUE = chg.C_DEF_VALUE = 0;
    put(chg.C_DESCR, kQuoted);
    auto want = chg;
    want.C_TIMER_ID = a.C_TIMER_ID;
    roundTrip("timers", a, b, chg, want, "C_TIMER_ID = 10");
  }
  {
    auto a = zeroed<R_CSCF_HOME_DOMAIN>();
    a.VCID = 3;
    put(a.C_DOMAIN, k64.c_str());
    a.C_DEF_AUTH_TYPE = 4294967295u;
    a.C_DOMAIN_SHM_IDX = 65535;
    put(a.C_DESCR, "home");
    auto b = a;
    // The primary key is the name together with the index, so the same name under index 1 is a
    // second row and no duplicate.
    b.C_DOMAIN_SHM_IDX = 1;
    auto chg = a;
    put(chg.C_DOMAIN, "other.example");
    chg.C_DOMAIN_SHM_IDX = 7;
    chg.VCID = 4;
    chg.C_DEF_AUTH_TYPE = 2;
    put(chg.C_DESCR, kQuoted);
    auto want = chg;
    // Both parts of the key stay as they were: the update may take over neither "other.example"
    // nor index 7.
    memcpy(want.C_DOMAIN, a.C_DOMAIN, sizeof(a.C_DOMAIN));
    want.C_DOMAIN_SHM_IDX = a.C_DOMAIN_SHM_IDX;
    roundTrip("home domains", a, b, chg, want, "C_DOMAIN_SHM_IDX = 65535");
  }
  {
    auto a = zeroed<R_CSCF_AUTH_DATA>();
    a.VCID = 5;
    a.C_AUTH_IDX = 4294967295u;
    put(a.C_SIP_AUTH, std::string(32, 's').c_str());
    put(a.C_DIA_AUTH, "SIP Digest");
    auto b = a;
    b.C_AUTH_IDX = 19;
    auto chg = b;
    put(chg.C_SIP_AUTH, "';--");
    // An empty text has to come back as an empty text, although some databases store it as NULL.
    put(chg.C_DIA_AUTH, "");
    auto want = chg;
    want.C_AUTH_IDX = a.C_AUTH_IDX;
    roundTrip("authentication data", a, b, chg, want, "C_AUTH_IDX = 4294967295");
  }
  {
    auto a = zeroed<R_CSCF_OVLD_CONF>();
    a.VCID = 6;
    a.C_HOST_ID = 65535;
    a.C_METHOD = ovldMth_MANUAL;
    // Walks the eight limit fields from C_MAN_CPS to C_MAN_GAP_CRI as one array, so it depends on
    // their being declared next to each other. The values 4000000000 to 4000000007 are all
    // different, so two swapped columns would show.
    uint32_t *v = &a.C_MAN_CPS;
    for (int i = 0; i < 8; i++) v[i] = 4000000000u + static_cast<uint32_t>(i);
    put(a.C_DESCR, k64.c_str());
    auto b = a;
    b.C_HOST_ID = 3;
    auto chg = b;
    chg.C_METHOD = static_cast<B_ovldMth>(9);
    uint32_t *w = &chg.C_MAN_CPS;
    // The values 1 to 8 again differ from field to field, so the update is checked for swapped
    // columns just as the insert was.
    for (int i = 0; i < 8; i++) w[i] = static_cast<uint32_t>(i + 1);
    put(chg.C_DESCR, kQuoted);
    auto want = chg;
    want.C_HOST_ID = a.C_HOST_ID;
    roundTrip("overload configuration", a, b, chg, want, "C_HOST_ID = 65535");
  }
  {
    auto a = zeroed<R_CSCF_NUM_PLAN>();
    a.VCID = 7;
    a.C_NUMPLAN_IDX = 1;
    a.C_REQURI_NUM_TYPE = numPlanType_localNum;
    a.C_TO_HDR_NUM_TYPE = numPlanType_none;
    // Ten characters fill this column, while the quote in the last code checks that these short
    // texts are bound as well.
    put(a.C_COUNTRY_CODE, "8212345678");
    put(a.C_TOLL_ACCESS_CODE, "0");
    put(a.C_INTL_ACCESS_CODE, "00700");
    put(a.C_VIDEO_ACCESS_CODE, "'");
    auto b = a;
    b.C_NUMPLAN_IDX = 2;
    auto chg = b;
    chg.C_REQURI_NUM_TYPE = numPlanType_none;
    chg.C_TO_HDR_NUM_TYPE = numPlanType_localNum;
    put(chg.C_COUNTRY_CODE, "1;");
    auto want = chg;
    want.C_NUMPLAN_IDX = a.C_NUMPLAN_IDX;
    roundTrip("numbering plan", a, b, chg, want, "C_NUMPLAN_IDX = 1");
  }
}

// mSetZero clears numbers and texts but leaves enumerations as they are. mSetHostVarZero clears
// the global host variables, and there the enumerations go to 0 too.
TEST_F(CcSysParaDb, ClearingKeepsEnumerationsAndTheHostVariablesEmpty) {
  auto s = zeroed<R_CSCF_SYSTEM_INFO>();
  // A pattern other than zero shows which fields the call has written: an enumeration left alone
  // reads 0x5A5A5A5A.
  memset(static_cast<void *>(&s), 0x5A, sizeof(s));
  s.mSetZero();
  EXPECT_EQ(s.VCID, 0);
  EXPECT_EQ(s.C_SYSTEMINFO_TYPE, 0x5A5A5A5A);
  EXPECT_STREQ(s.C_VALUE, "");
  EXPECT_STREQ(s.C_DESCR, "");

  auto t = zeroed<R_CSCF_TIMER_INFO>();
  memset(static_cast<void *>(&t), 0x5A, sizeof(t));
  t.mSetZero();
  EXPECT_EQ(t.C_TIMER_ID, 0x5A5A5A5A);
  EXPECT_EQ(t.C_VALUE_TYPE, 0x5A5A5A5A);
  // The combined value is 0 only if all four fields are, so one check covers them.
  EXPECT_EQ(t.C_VALUE | t.C_MIN_VALUE | t.C_MAX_VALUE | t.C_DEF_VALUE, 0u);

  auto h = zeroed<R_CSCF_HOME_DOMAIN>();
  memset(static_cast<void *>(&h), 0x5A, sizeof(h));
  h.mSetZero();
  EXPECT_EQ(h.C_DOMAIN_SHM_IDX, 0);
  EXPECT_STREQ(h.C_DOMAIN, "");

  auto a = zeroed<R_CSCF_AUTH_DATA>();
  memset(static_cast<void *>(&a), 0x5A, sizeof(a));
  a.mSetZero();
  EXPECT_EQ(a.VCID, 0);
  EXPECT_EQ(a.C_AUTH_IDX, 0u);
  EXPECT_STREQ(a.C_SIP_AUTH, "");
  EXPECT_STREQ(a.C_DIA_AUTH, "");

  auto o = zeroed<R_CSCF_OVLD_CONF>();
  memset(static_cast<void *>(&o), 0x5A, sizeof(o));
  o.mSetZero();
  EXPECT_EQ(o.C_HOST_ID, 0);
  EXPECT_EQ(o.C_METHOD, 0x5A5A5A5A);
  EXPECT_EQ(o.C_MAN_GAP_CRI, 0u);
  EXPECT_STREQ(o.C_DESCR, "");

  auto n = zeroed<R_CSCF_NUM_PLAN>();
  memset(static_cast<void *>(&n), 0x5A, sizeof(n));
  n.mSetZero();
  EXPECT_EQ(n.C_NUMPLAN_IDX, 0u);
  EXPECT_EQ(n.C_REQURI_NUM_TYPE, 0x5A5A5A5A);
  EXPECT_EQ(n.C_TO_HDR_NUM_TYPE, 0x5A5A5A5A);
  EXPECT_STREQ(n.C_VIDEO_ACCESS_CODE, "");
  auto before = n;
  n.mSetDefaultVal();
  // Setting the defaults changes nothing in this record, so it cannot stand in for clearing it.
  EXPECT_TRUE(same(n, before));

  // Insert leaves the record in the host variables; clearing empties them all.
  ASSERT_EQ(o.mCreateTable(), xdiRtn_SUCCESS);
  // The method still holds the pattern from above, because clearing skipped it, and needs a real
  // value before the insert.
  o.C_METHOD = ovldMth_MANUAL;
  o.C_MAN_CPS = 9;
  put(o.C_DESCR, "x");
  ASSERT_EQ(o.mInsert(), xdiRtn_SUCCESS);
  EXPECT_EQ(R_CSCF_OVLD_CONF_C_METHOD, 1);
  EXPECT_EQ(R_CSCF_OVLD_CONF_C_MAN_CPS, 9u);
  // A text host variable carries its length apart from its characters, so an emptied one must have
  // length 0 as well as an empty array.
  EXPECT_EQ(R_CSCF_OVLD_CONF_C_DESCR.len, 1);
  o.mSetHostVarZero();
  EXPECT_EQ(R_CSCF_OVLD_CONF_C_METHOD, 0);
  EXPECT_EQ(R_CSCF_OVLD_CONF_C_MAN_CPS, 0u);
  EXPECT_EQ(R_CSCF_OVLD_CONF_C_DESCR.len, 0);
  EXPECT_STREQ(R_CSCF_OVLD_CONF_C_DESCR.arr, "");
}

// Rows the database may hold that do not fit the record.
TEST_F(CcSysParaDb, OverLongTextsAndWideVcidsAreReadSafely) {
  // SQLite does not enforce the declared width of a column, so the table can hold a VCID of 300
  // and a text of 100 characters. Rows are put in with plain statements because the record could
  // not hold such values.
  R_CSCF_SYSTEM_INFO s = zeroed<R_CSCF_SYSTEM_INFO>();
  ASSERT_EQ(s.mCreateTable(), xdiRtn_SUCCESS);
  std::string longText(100, 'L');
  const char *conn = gXdiConn.mGetDbConnName();
  ASSERT_EQ(
      xdiAltibaseSQLExecute(conn, "INSERT INTO R_CSCF_SYSTEM_INFO VALUES (300, 9, '%s', NULL)",
                            longText.c_str()),
      xdiRtn_SUCCESS);
  // Filled beforehand, so the empty description expected below has to come from the select and
  // cannot be a leftover of clearing.
  memset(s.C_DESCR, 'q', sizeof(s.C_DESCR));
  {
    qtest::LogCapture log;
    ASSERT_EQ(s.mSelect("C_SYSTEMINFO_TYPE = %d", 9), xdiRtn_SUCCESS);
    EXPECT_TRUE(log.has("mSelect> TEXT CUT TO ITS FIELD: [1:01004]"));
  }
  // Only the low 8 bits fit the record: 300 minus 256 gives 44. The select still succeeds, as it
  // does with the text cut from 100 characters to 40.
  EXPECT_EQ(s.VCID, 300 & 0xFF);
  EXPECT_EQ(std::string(s.C_VALUE), std::string(40, 'L'));
  EXPECT_STREQ(s.C_DESCR, "");  // NULL reads as the empty text
  EXPECT_EQ(s.mSelectNext(), xdiRtn_NO_DATA);  // ends the read, so the next table is seen

  R_CSCF_AUTH_DATA a = zeroed<R_CSCF_AUTH_DATA>();
  ASSERT_EQ(a.mCreateTable(), xdiRtn_SUCCESS);
  ASSERT_EQ(
      xdiAltibaseSQLExecute(conn, "%s", "INSERT INTO R_CSCF_AUTH_DATA VALUES (70000, 1, 'a', 'b')"),
      xdiRtn_SUCCESS);
  // 70000 is more than the 65535 that 16 bits can hold. The select fails as a whole, and the 9 set
  // here must survive it.
  a.VCID = 9;
  EXPECT_EQ(a.mSelect("%s", ""), xdiRtn_SQL_ERROR);  // beyond the 16-bit host variable
  EXPECT_EQ(a.VCID, 9);

  // A record whose text has no terminator goes out as its text part.
  R_CSCF_NUM_PLAN n = zeroed<R_CSCF_NUM_PLAN>();
  ASSERT_EQ(n.mCreateTable(), xdiRtn_SUCCESS);
  // Overwrites the terminator too. The insert must stop at the field's ten characters and not read
  // on into the next one.
  memset(n.C_COUNTRY_CODE, '9', sizeof(n.C_COUNTRY_CODE));
  {
    qtest::LogCapture log;
    ASSERT_EQ(n.mInsert(), xdiRtn_SUCCESS);
    EXPECT_TRUE(log.has("mInsert> R_CSCF_NUM_PLAN.C_COUNTRY_CODE not terminated: cut to 10"));
  }
  R_CSCF_NUM_PLAN back = zeroed<R_CSCF_NUM_PLAN>();
  ASSERT_EQ(back.mSelect("%s", ""), xdiRtn_SUCCESS);
  EXPECT_EQ(std::string(back.C_COUNTRY_CODE), std::string(10, '9'));
}

// Cutting would be harmful here: the padding is blanks, so a shortened statement would still be
// valid and would change or delete rows. The whole statement therefore has to be refused.
TEST_F(CcSysParaDb, OverLongStatementsAreRefusedNeverCut) {
  R_CSCF_AUTH_DATA a = zeroed<R_CSCF_AUTH_DATA>();
  ASSERT_EQ(a.mCreateTable(), xdiRtn_SUCCESS);
  ASSERT_EQ(a.mInsert(), xdiRtn_SUCCESS);
  std::string cond = "C_AUTH_IDX = 0";
  // The condition has 14 characters and the padding 65516, together 65530. The 35 characters in
  // front of the condition in a delete bring the statement to 65565, over the limit of 65535.
  std::string pad(65535 - cond.size() - 5, ' ');
  std::string atLimit = cond + pad;  // fits as a condition, not in the statement
  std::string beyond(65536, ' ');
  for (const std::string *c : {&atLimit, &beyond}) {
    qtest::LogCapture log;
    EXPECT_EQ(a.mDelete("%s", c->c_str()), xdiRtn_SQL_ERROR);
    EXPECT_EQ(a.mUpdate("%s", c->c_str()), xdiRtn_SQL_ERROR);
    EXPECT_EQ(a.mSelect("%s", c->c_str()), xdiRtn_SQL_ERROR);
    // One refusal for each of the delete, the update and the select. The log is captured anew for
    // each condition, so the count does not add up.
    EXPECT_EQ(log.count(" TOO LONG"), 3u);
    EXPECT_TRUE(log.has(" MAJ "));
  }
  EXPECT_EQ(a.mSelect("%s", cond.c_str()), xdiRtn_SUCCESS);  // the row is still there
  // "DELETE FROM R_CSCF_AUTH_DATA WHERE " and the condition: 65,535 characters in all.
  std::string justFits = cond + std::string(65535 - 35 - cond.size(), ' ');
  // 35 characters in front and 65500 of condition make exactly 65535, so the limit itself is still
  // accepted.
  EXPECT_EQ(a.mDelete("%s", justFits.c_str()), xdiRtn_SUCCESS);
}

TEST_F(CcSysParaDb, ALostDatabaseClosesTheMainConnection) {
  R_CSCF_TIMER_INFO t = zeroed<R_CSCF_TIMER_INFO>();
  ASSERT_EQ(t.mCreateTable(), xdiRtn_SUCCESS);
  ASSERT_EQ(t.mInsert(), xdiRtn_SUCCESS);
  // Removing the file stands for the loss of the host while the connection is open.
  ASSERT_EQ(unlink((dir() + "/H1.db").c_str()), 0);
  {
    qtest::LogCapture log;
    // The first call that notices the loss reports it and closes the main connection; later calls
    // then find no handle and do not report the loss again.
    EXPECT_EQ(t.mSelect("%s", ""), xdiRtn_DISCONNECTED);
    EXPECT_TRUE(log.has("mSelect> FAIL: [-1:08S01]"));
  }
  EXPECT_EQ(gXdiConn.mGetDbConnName(), nullptr);
  // The calls run from left to right. None reaches the database, since each needs the name of an
  // open connection.
  for (XdiRtn r : {t.mInsert(), t.mUpdate("%s", ""), t.mDelete("%s", ""), t.mSelect("%s", ""),
                   t.mSelectNext()})
    EXPECT_EQ(r, xdiRtn_INVAILD_HANDLE);
  EXPECT_EQ(pConnName, nullptr);
}

// The row calls neither begin nor commit a transaction of their own while one is open, so a caller
// can group several of them and undo them together.
TEST_F(CcSysParaDb, RowStatementsJoinAnOpenTransaction) {
  R_CSCF_AUTH_DATA a = zeroed<R_CSCF_AUTH_DATA>();
  ASSERT_EQ(a.mCreateTable(), xdiRtn_SUCCESS);
  ASSERT_EQ(xdiAltibaseBegin(), xdiRtn_SUCCESS);
  ASSERT_EQ(a.mInsert(), xdiRtn_SUCCESS);
  ASSERT_EQ(xdiAltibaseRollback(), xdiRtn_SUCCESS);
  // The insert reported success and is gone after the rollback, so it was not committed behind the
  // caller's back.
  EXPECT_EQ(a.mSelect("%s", ""), xdiRtn_NO_DATA);
  ASSERT_EQ(a.mInsert(), xdiRtn_SUCCESS);
  // Without an open transaction the insert takes effect by itself.
  EXPECT_EQ(a.mSelect("%s", ""), xdiRtn_SUCCESS);
}

TEST_F(CcSysParaDb, IndexesOnANamedConnection) {
  R_CSCF_HOME_DOMAIN h = zeroed<R_CSCF_HOME_DOMAIN>();
  ASSERT_EQ(h.mCreateTable(), xdiRtn_SUCCESS);
  const char *conn = gXdiConn.mGetDbConnName();
  EXPECT_EQ(h.mCreateIndex(conn, "IDX_HD", uTrue, 1, "C_DEF_AUTH_TYPE, VCID"), xdiRtn_SUCCESS);
  // Frees the name for the next create, which then fails for its missing index type and not for a
  // duplicate name.
  EXPECT_EQ(h.mDropIndex(conn, "IDX_HD"), xdiRtn_SUCCESS);
  {
    qtest::LogCapture log;  // no index type: "INDEXTYPE IS " and the database's error
    EXPECT_EQ(h.mCreateIndex(conn, "IDX_HD", uFalse, 3, "VCID"), xdiRtn_SQL_ERROR);
    EXPECT_TRUE(log.has("SQL(CREATE INDEX IDX_HD ON R_CSCF_HOME_DOMAIN (VCID ) INDEXTYPE IS )"));
  }
  // Names that would change the statement never reach it.
  EXPECT_EQ(h.mCreateIndex(conn, "IDX; DROP TABLE R_CSCF_HOME_DOMAIN", uFalse, 1, "VCID"),
            xdiRtn_INVALID_VALUE);
  // The column list is tested like the index name. A comma between columns is accepted above; a
  // bracket and a semicolon are not.
  EXPECT_EQ(h.mCreateIndex(conn, "IDX_X", uFalse, 1, "VCID); DROP TABLE R_CSCF_HOME_DOMAIN; --"),
            xdiRtn_INVALID_VALUE);
  EXPECT_EQ(h.mDropIndex(conn, "IDX_HD; DROP TABLE R_CSCF_HOME_DOMAIN"), xdiRtn_INVALID_VALUE);
  // The refused names all tried to drop this table, so its presence shows that no part of them was
  // run.
  EXPECT_EQ(xdiAltibaseExistTable("R_CSCF_HOME_DOMAIN", 0), xdiRtn_EXIST);
}

// The replication pair: both hosts with replication REP1 running, the table added once it stands
// on both, left alone while one host is down.
class CcSysParaDbRepl : public xditest::XdiFixture {
 protected:
  // Unlike the first fixture this one names a replication and opens no main connection. The
  // replication has to be started on both hosts beforehand, since the tests expect it to be
  // running when the table is added.
  void SetUp() override {
    XdiFixture::SetUp();
    makeHost("H1");
    makeHost("H2");
    setSettings("H1", "H2", "REP1");
    startRep("H1");
    startRep("H2");
  }
  // Uses a connection of its own and closes it at once, so nothing is left open when the classes
  // make theirs. A host that was removed and made again needs this call too.
  static void startRep(const char *host) {
    ASSERT_EQ(xdiAltibaseConnect("SETUP", host, 20300, "QALM", "PW", uFalse), xdiRtn_SUCCESS);
    ASSERT_EQ(xdiAltibaseSQLExecute("SETUP", "%s", "ALTER REPLICATION REP1 START"), xdiRtn_SUCCESS);
    xdiAltibaseDisconnect("SETUP");
  }
  // Asks the given host directly and not through the connections of the code under test, so the
  // two hosts can be told apart. A failed connect is only recorded, because the fatal check cannot
  // be used in a function that returns a value.
  static int count(const char *host, const char *table, const char *cond) {
    EXPECT_EQ(xdiAltibaseConnect("PEEK", host, 20300, "QALM", "PW", uFalse), xdiRtn_SUCCESS);
    int n = xdiAltibaseGetCount("PEEK", table, 0, "%s", cond);
    xdiAltibaseDisconnect("PEEK");
    return n;
  }
  // Reads the replication catalogue of the host: 1 means that the table belongs to REP1 there, 0
  // that it does not.
  static int items(const char *host) {
    return count(host, "SYSTEM_.SYS_REPL_ITEMS_",
                 "LOCAL_TABLE_NAME = 'R_CSCF_OVLD_CONF' AND REPLICATION_NAME = 'REP1'");
  }
  // Kept apart from items because the table may stand on a host without being replicated, as it
  // does while the other host is down.
  static bool exists(const char *host) {
    EXPECT_EQ(xdiAltibaseConnect("PEEK", host, 20300, "QALM", "PW", uFalse), xdiRtn_SUCCESS);
    XdiRtn r = xdiAltibaseExistTable("PEEK", "R_CSCF_OVLD_CONF", 0);
    xdiAltibaseDisconnect("PEEK");
    return r == xdiRtn_EXIST;
  }
  R_CSCF_OVLD_CONF o = zeroed<R_CSCF_OVLD_CONF>();
};

TEST_F(CcSysParaDbRepl, CreateAddsToTheReplicationAndDropRemovesIt) {
  {
    qtest::LogCapture log;
    ASSERT_EQ(o.mCreateTable(), xdiRtn_SUCCESS);
    // The counts are those after the second host: the table stands on 2 of 2, and only then may it
    // be added to the replication.
    EXPECT_TRUE(
        log.has("mCreateTable> CREATE TABLE R_CSCF_OVLD_CONF SUCCESS: CONN(REP_C1) "
                "REPNO(1) TABLECNT(2) REPCNT(2)"));
    EXPECT_TRUE(log.has("mCreateTable> ALTER REPLICATION ADD SUCCESS"));
  }
  EXPECT_TRUE(exists("H1") && exists("H2"));
  EXPECT_EQ(items("H1"), 1);
  EXPECT_EQ(items("H2"), 1);
  EXPECT_EQ(gXdiConn.mGetRepConnName(0), nullptr);  // closed again
  {
    qtest::LogCapture log;  // present on both and replicated: nothing more to do
    ASSERT_EQ(o.mCreateTable(), xdiRtn_SUCCESS);
    EXPECT_TRUE(
        log.has("mCreateTable> TABLE R_CSCF_OVLD_CONF EXIST: CONN(REP_C0) REPNO(0) "
                "TABLECNT(1) REPCNT(2)"));
    EXPECT_FALSE(log.has("CREATE TABLE R_CSCF_OVLD_CONF SUCCESS"));
    // With the table already replicated, create must not stop the running replication, so calling
    // it again at each start does not interrupt it.
    EXPECT_FALSE(log.has("ALTER REPLICATION REP1 STOP"));
  }
  EXPECT_EQ(items("H1"), 1);

  // The table has to leave the replication before it is dropped; the checks find it gone from the
  // catalogue and from both hosts.
  ASSERT_EQ(o.mDropTable(), xdiRtn_SUCCESS);
  EXPECT_EQ(items("H1"), 0);
  EXPECT_EQ(items("H2"), 0);
  EXPECT_FALSE(exists("H1") || exists("H2"));
  EXPECT_EQ(o.mDropTable(), xdiRtn_SQL_ERROR);  // nothing left to drop
}

// The table is usable on the remaining host at once, and a later create completes the pair, so the
// same call serves for the first set-up and for the repair.
TEST_F(CcSysParaDbRepl, WithOneHostDownTheTableIsMadeWithoutReplication) {
  ASSERT_EQ(unlink((dir() + "/H2.db").c_str()), 0);
  {
    qtest::LogCapture log;
    // Success although one host is missing: the table exists where it could be made, and the log
    // tells that the replication was left out.
    EXPECT_EQ(o.mCreateTable(), xdiRtn_SUCCESS);
    EXPECT_TRUE(log.has("mCreateTable> REP CONNECT IS ABNORMAL"));
    EXPECT_FALSE(log.has("ALTER REPLICATION ADD"));
  }
  EXPECT_TRUE(exists("H1"));
  EXPECT_EQ(items("H1"), 0);
  makeHost("H2");  // back, empty: the add runs once the table stands there too
  startRep("H2");
  // H1 has the table already and H2 is empty. The call creates it on H2 alone and then adds it to
  // the replication on both.
  EXPECT_EQ(o.mCreateTable(), xdiRtn_SUCCESS);
  EXPECT_EQ(items("H1"), 1);
  EXPECT_EQ(items("H2"), 1);
}

TEST_F(CcSysParaDbRepl, NoHostAtAll) {
  ASSERT_EQ(unlink((dir() + "/H1.db").c_str()), 0);
  ASSERT_EQ(unlink((dir() + "/H2.db").c_str()), 0);
  qtest::LogCapture log;
  EXPECT_EQ(o.mCreateTable(), xdiRtn_SQL_ERROR);
  EXPECT_EQ(o.mDropTable(), xdiRtn_SQL_ERROR);
  // One message for the create and one for the drop: each call tries to connect anew and neither
  // goes on without a host.
  EXPECT_EQ(log.count("mEstablishRepConn ERROR: connection not exist"), 2u);
}

// The exact statements, on the scripted driver: values only as bound values, never in the text.
class CcSysParaDbText : public xditest::XdiFixture {
 protected:
  // Only H1 is up and no replication is named. The events are cleared after the connect, so the
  // tests see just the statements of their own calls.
  void SetUp() override {
    XdiFixture::SetUp();
    setSettings("H1", "H2", "");
    script().mSetHostUp("H1", true);
    ASSERT_EQ(gXdiConn.mEstablishDbConn(uFalse), 1);
    mScript.mEvents.clear();
  }
};

TEST_F(CcSysParaDbText, CreateTableTexts) {
  // Answers the question whether the table exists with 0, since create sends its statement only
  // for an absent table. The answer has to serve all six creates.
  mScript.mRows("", "SYS_TABLES_", {{"0"}}, -1);
  struct {
    // The six record classes are different types, so each case makes its own record inside a plain
    // function, and one loop can run them all.
    XdiRtn (*create)();
    const char *text;
  } cases[] = {
      {[] { return zeroed<R_CSCF_SYSTEM_INFO>().mCreateTable(); },
       "CREATE TABLE R_CSCF_SYSTEM_INFO ( VCID NUMERIC(3), C_SYSTEMINFO_TYPE INTEGER, C_VALUE "
       "VARCHAR(40), C_DESCR VARCHAR(64) NULL, CONSTRAINT R_CSCF_SYSTEM_INFO_PK PRIMARY KEY "
       "(C_SYSTEMINFO_TYPE) )"},
      {[] { return zeroed<R_CSCF_TIMER_INFO>().mCreateTable(); },
       "CREATE TABLE R_CSCF_TIMER_INFO ( VCID NUMERIC(3), C_TIMER_ID INTEGER, C_VALUE_TYPE "
       "INTEGER, C_VALUE NUMERIC(10), C_MIN_VALUE NUMERIC(10), C_MAX_VALUE NUMERIC(10), "
       "C_DEF_VALUE NUMERIC(10), C_DESCR VARCHAR(64) NULL, CONSTRAINT R_CSCF_TIMER_INFO_PK "
       "PRIMARY KEY (C_TIMER_ID) )"},
      {[] { return zeroed<R_CSCF_HOME_DOMAIN>().mCreateTable(); },
       "CREATE TABLE R_CSCF_HOME_DOMAIN ( VCID NUMERIC(3), C_DOMAIN VARCHAR(64), C_DEF_AUTH_TYPE "
       "NUMERIC(10), C_DOMAIN_SHM_IDX NUMERIC(5), C_DESCR VARCHAR(64) NULL, CONSTRAINT "
       "R_CSCF_HOME_DOMAIN_PK PRIMARY KEY (C_DOMAIN, C_DOMAIN_SHM_IDX) )"},
      {[] { return zeroed<R_CSCF_AUTH_DATA>().mCreateTable(); },
       "CREATE TABLE R_CSCF_AUTH_DATA ( VCID NUMERIC(3), C_AUTH_IDX NUMERIC(10), C_SIP_AUTH "
       "VARCHAR(32), C_DIA_AUTH VARCHAR(32), CONSTRAINT R_CSCF_AUTH_DATA_PK PRIMARY KEY "
       "(C_AUTH_IDX) )"},
      {[] { return zeroed<R_CSCF_OVLD_CONF>().mCreateTable(); },
       "CREATE TABLE R_CSCF_OVLD_CONF ( VCID NUMERIC(3), C_HOST_ID NUMERIC(5), C_METHOD INTEGER, "
       "C_MAN_CPS NUMERIC(10), C_MAN_RPS NUMERIC(10), C_MAN_CPU_MIN NUMERIC(10), C_MAN_CPU_MAJ "
       "NUMERIC(10), C_MAN_CPU_CRI NUMERIC(10), C_MAN_GAP_MIN NUMERIC(10), C_MAN_GAP_MAJ "
       "NUMERIC(10), C_MAN_GAP_CRI NUMERIC(10), C_DESCR VARCHAR(64), CONSTRAINT "
       "R_CSCF_OVLD_CONF_PK PRIMARY KEY (C_HOST_ID) )"},
      {[] { return zeroed<R_CSCF_NUM_PLAN>().mCreateTable(); },
       "CREATE TABLE R_CSCF_NUM_PLAN ( VCID NUMERIC(3), C_NUMPLAN_IDX NUMERIC(10), "
       "C_REQURI_NUM_TYPE INTEGER, C_TO_HDR_NUM_TYPE INTEGER, C_COUNTRY_CODE VARCHAR(10) NULL, "
       "C_TOLL_ACCESS_CODE VARCHAR(10) NULL, C_INTL_ACCESS_CODE VARCHAR(10) NULL, "
       "C_VIDEO_ACCESS_CODE VARCHAR(10) NULL, CONSTRAINT R_CSCF_NUM_PLAN_PK PRIMARY KEY "
       "(C_NUMPLAN_IDX) )"},
  };
  for (const auto &c : cases) {
    mScript.mEvents.clear();
    EXPECT_EQ(c.create(), xdiRtn_SUCCESS);
    // The list must hold this one text and nothing else, so an additional statement would fail as
    // surely as a changed one.
    EXPECT_EQ(mScript.mEventsLike("EXEC H1"),
              std::vector<std::string>{"EXEC H1 " + std::string(c.text)});
  }
}

TEST_F(CcSysParaDbText, RowStatementTexts) {
  auto o = zeroed<R_CSCF_OVLD_CONF>();
  o.VCID = 1;
  o.C_HOST_ID = 2;
  o.C_METHOD = ovldMth_MANUAL;
  o.C_MAN_CPS = 3;
  // The quote and the semicolon show up below just among the bound values in brackets, never in
  // the statement in front of them.
  snprintf(o.C_DESCR, sizeof(o.C_DESCR), "%s", "a'b;c");
  ASSERT_EQ(o.mInsert(), xdiRtn_SUCCESS);
  ASSERT_EQ(o.mUpdate("C_HOST_ID = %d", 2), xdiRtn_SUCCESS);
  ASSERT_EQ(o.mUpdate("%s", ""), xdiRtn_SUCCESS);
  ASSERT_EQ(o.mDelete("C_HOST_ID = %d", 2), xdiRtn_SUCCESS);
  ASSERT_EQ(o.mDelete("%s", ""), xdiRtn_SUCCESS);
  // C_HOST_ID is missing from the list because the key is not updated. The text ends in a blank
  // and the condition brings another, so two blanks stand before WHERE; the comparison is exact.
  const std::string upd =
      "UPDATE R_CSCF_OVLD_CONF SET VCID = ?, C_METHOD = ?, C_MAN_CPS = ?, C_MAN_RPS = ?, "
      "C_MAN_CPU_MIN = ?, C_MAN_CPU_MAJ = ?, C_MAN_CPU_CRI = ?, C_MAN_GAP_MIN = ?, C_MAN_GAP_MAJ "
      "= ?, C_MAN_GAP_CRI = ?, C_DESCR = ? ";
  // Eleven values, one for each question mark of the update. The insert has twelve, with the host
  // id 2 in second place.
  const std::string vals = " [1,1,3,0,0,0,0,0,0,0,a'b;c]";
  std::vector<std::string> want = {
      "EXECUTE H1 INSERT INTO R_CSCF_OVLD_CONF (VCID,C_HOST_ID,C_METHOD,C_MAN_CPS,C_MAN_RPS,"
      "C_MAN_CPU_MIN,C_MAN_CPU_MAJ,C_MAN_CPU_CRI,C_MAN_GAP_MIN,C_MAN_GAP_MAJ,C_MAN_GAP_CRI,"
      "C_DESCR) VALUES (?,?,?,?,?,?,?,?,?,?,?,?) [1,2,1,3,0,0,0,0,0,0,0,a'b;c]",
      "EXECUTE H1 " + upd + " WHERE C_HOST_ID = 2" + vals,
      "EXECUTE H1 " + upd + vals,
  };
  // The update with an empty condition has no WHERE at all and so changes all rows; the same holds
  // for the delete.
  EXPECT_EQ(mScript.mEventsLike("EXECUTE"), want);
  want = {"EXEC H1 DELETE FROM R_CSCF_OVLD_CONF WHERE C_HOST_ID = 2",
          "EXEC H1 DELETE FROM R_CSCF_OVLD_CONF"};
  // A delete has no values to bind and is sent as plain text, so it appears as EXEC and not as
  // EXECUTE. The blank after EXEC keeps the two filters apart.
  EXPECT_EQ(mScript.mEventsLike("EXEC H1"), want);

  mScript.mEvents.clear();
  mScript.mRows("H1", "FROM R_CSCF_SYSTEM_INFO", {{"300", "20", "1234", ""}, {"1", "1", "x", "y"}});
  auto s = zeroed<R_CSCF_SYSTEM_INFO>();
  ASSERT_EQ(s.mSelect("C_SYSTEMINFO_TYPE >= %d", 0), xdiRtn_SUCCESS);
  // 300 does not fit 8 bits and becomes 44, the same result as on the real driver.
  EXPECT_EQ(s.VCID, 44);
  EXPECT_EQ(s.C_SYSTEMINFO_TYPE, systemInfoType_annm_prefix);
  EXPECT_STREQ(s.C_VALUE, "1234");
  ASSERT_EQ(s.mSelectNext(), xdiRtn_SUCCESS);
  EXPECT_STREQ(s.C_DESCR, "y");
  EXPECT_EQ(s.mSelectNext(), xdiRtn_NO_DATA);
  // One statement is prepared for the select and both calls of select-next: the later calls fetch
  // from the open result and do not ask again.
  EXPECT_EQ(mScript.mEventsLike("PREPARE"),
            std::vector<std::string>{"PREPARE H1 SELECT VCID, C_SYSTEMINFO_TYPE, C_VALUE, C_DESCR "
                                     "FROM R_CSCF_SYSTEM_INFO WHERE C_SYSTEMINFO_TYPE >= 0"});
}

TEST_F(CcSysParaDbText, ResultCodesOfTheDatabase) {
  auto a = zeroed<R_CSCF_AUTH_DATA>();
  // A code that is neither success, nor no data, nor the general error -1. It has to end as an
  // error and be logged with its number.
  XdiScriptDriver::Answer odd;
  odd.mCode = -3;
  odd.mState = "HY000";
  mScript.mAnswer("H1", "DELETE", odd);
  {
    qtest::LogCapture log;
    EXPECT_EQ(a.mDelete("%s", ""), xdiRtn_SQL_ERROR);
    EXPECT_TRUE(log.has("mDelete> FAIL: unknown sqlcode(-3) SQLSTATE(HY000)"));
  }
  XdiScriptDriver::Answer none;
  // No data is no failure of the statement: it has its own result, and the log still shows the
  // full text so that the condition can be checked.
  none.mCode = XDI_SQL_NO_DATA;
  none.mState = "02000";
  mScript.mAnswer("H1", "UPDATE", none);
  {
    qtest::LogCapture log;
    EXPECT_EQ(a.mUpdate("C_AUTH_IDX = %u", 5u), xdiRtn_NO_DATA);
    EXPECT_TRUE(
        log.has("mUpdate> [100:02000] str() SQL(UPDATE R_CSCF_AUTH_DATA SET VCID = ?, "
                "C_SIP_AUTH = ?, C_DIA_AUTH = ?  WHERE C_AUTH_IDX = 5)"));
  }
  mScript.mFail("H1", "INSERT", "23505");
  qtest::LogCapture log;
  EXPECT_EQ(a.mInsert(), xdiRtn_SQL_ERROR);
  EXPECT_TRUE(log.has("mInsert> FAIL: [-1:23505]"));
  // A refused row leaves the connection open. Only a state that tells of a lost link, such as
  // 08S01 in the test above, closes it.
  EXPECT_NE(gXdiConn.mGetDbConnName(), nullptr);
}

}  // namespace

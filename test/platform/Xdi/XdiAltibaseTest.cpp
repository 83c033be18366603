// SQL execution, counts, the existence test, health, signature, transactions, query timeout.
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "XdiTestUtil.h"

namespace xditest {
namespace {

// On SQLite files: hosts H1 and H2, the main connection on H1.
class XdiExec : public XdiFixture {
 protected:
  void SetUp() override {
    XdiFixture::SetUp();
    mH1 = makeHost("H1");
    makeHost("H2");
    setSettings();
    ASSERT_EQ(gXdiConn.mEstablishDbConn(uFalse), 1);
  }
  std::string mH1;
};

TEST_F(XdiExec, ExecuteAndCountOnTheMainConnection) {
  EXPECT_EQ(xdiAltibaseSQLExecute("CREATE TABLE T_3 (A NUMERIC(10), B VARCHAR(20))"),
            xdiRtn_SUCCESS);
  EXPECT_STREQ(pConnName, "DB_C0");
  EXPECT_EQ(xdiAltibaseGetCount("T", 3, "%s", ""), 0);
  for (int i = 1; i <= 3; i++)
    EXPECT_EQ(xdiAltibaseSQLExecute("INSERT INTO T_3 VALUES (%d, '%s')", i, "x"), xdiRtn_SUCCESS);
  EXPECT_EQ(xdiAltibaseGetCount("T", 3, "%s", ""), 3);
  EXPECT_STREQ(sql_stmt, "SELECT COUNT(*) FROM T_3");
  EXPECT_EQ(xdiAltibaseGetCount("T_3", 0, "A = %d", 1), 1);
  EXPECT_STREQ(sql_stmt, "SELECT COUNT(*) FROM T_3 WHERE A = 1");
  EXPECT_EQ(xdiAltibaseGetCount("DB_C0", "T", 3, "A > %d", 1), 2);
  EXPECT_EQ(xdiAltibaseGetCount("DB_C0", "T", 3, "A > %d", 2), 1);  // counted again, afresh

  // No row touched: no data, and the connection stays.
  EXPECT_EQ(xdiAltibaseSQLExecute("DELETE FROM T_3 WHERE A = %d", 99), xdiRtn_NO_DATA);
  EXPECT_EQ(xdiAltibaseSQLExecute("DB_C0", "UPDATE T_3 SET B = 'y' WHERE A = %d", 99),
            xdiRtn_NO_DATA);
  EXPECT_EQ(gXdiConn.mDbConn.mConnStatus, 1);

  // An SQL error keeps the connection as well.
  EXPECT_EQ(xdiAltibaseSQLExecute("INSERT INTO NOPE VALUES (1)"), xdiRtn_SQL_ERROR);
  EXPECT_EQ(xdiAltibaseGetCount("NOPE", 0, "%s", ""), -4);
  EXPECT_EQ(gXdiConn.mDbConn.mConnStatus, 1);

  XdiString ddl;
  ddl << "CREATE TABLE "
      << "U_" << 7u << " (A NUMERIC(" << 10 << "))";
  EXPECT_EQ(xdiAltibaseSQLExecute("DB_C0", ddl), xdiRtn_SUCCESS);
  EXPECT_EQ(xdiAltibaseExistTable("U", 7), xdiRtn_EXIST);
}

TEST_F(XdiExec, NothingIsSentWithoutAConnection) {
  gXdiConn.mCloseDbConn();
  qtest::LogCapture log;
  EXPECT_EQ(xdiAltibaseSQLExecute("DELETE FROM T"), xdiRtn_DISCONNECTED);
  EXPECT_EQ(pConnName, nullptr);
  EXPECT_EQ(xdiAltibaseSQLExecute(static_cast<const char *>(nullptr), "DELETE FROM T"),
            xdiRtn_DISCONNECTED);
  EXPECT_EQ(xdiAltibaseGetCount("T", 0, "%s", ""), -6);
  EXPECT_EQ(xdiAltibaseGetCount(static_cast<const char *>(nullptr), "T", 0, "%s", ""), -6);
  EXPECT_EQ(xdiAltibaseExistTable("T", 0), xdiRtn_DISCONNECTED);
  EXPECT_EQ(xdiAltibaseExistTable(static_cast<const char *>(nullptr), "T", 0), xdiRtn_DISCONNECTED);
  EXPECT_EQ(xdiAltibaseNormal(), xdiRtn_DISCONNECTED);
  char sig[512];
  EXPECT_EQ(xdiAltibaseDbSgntr(sig), xdiRtn_DISCONNECTED);
  EXPECT_EQ(xdiAltibaseBegin(), xdiRtn_DISCONNECTED);
  EXPECT_EQ(xdiAltibaseSetQueryTimeout(5), xdiRtn_DISCONNECTED);
  EXPECT_TRUE(log.has("xdiAltibaseSQLExecute> CONNECTION NOT EXIST ERROR: SQL(DELETE FROM T)"));
  EXPECT_TRUE(log.has("xdiAltibaseSetQueryTimeout> CONNECTION NOT EXIST ERROR: QUERY_TIMEOUT(5)"));
  // A named statement on a name without a connection fails in the runtime: a lost connection.
  EXPECT_EQ(xdiAltibaseSQLExecute("NOPE", "DELETE FROM T"), xdiRtn_DISCONNECTED);
}

TEST_F(XdiExec, ALostFileClosesTheConnection) {
  ASSERT_EQ(xdiAltibaseSQLExecute("CREATE TABLE T (A NUMERIC(10))"), xdiRtn_SUCCESS);
  ASSERT_EQ(unlink(mH1.c_str()), 0);
  EXPECT_EQ(xdiAltibaseSQLExecute("INSERT INTO T VALUES (1)"), xdiRtn_DISCONNECTED);
  EXPECT_EQ(gXdiConn.mDbConn.mConnStatus, 0);
  EXPECT_FALSE(xdiSqlIsConnected("DB_C0"));
  EXPECT_EQ(xdiAltibaseSQLExecute("INSERT INTO T VALUES (1)"), xdiRtn_DISCONNECTED);
  // The reconnect finds the host down until its file is back.
  EXPECT_EQ(xdiAltibaseReconnect(uFalse), xdiRtn_SQL_ERROR);
  makeHost("H1");
  EXPECT_EQ(xdiAltibaseReconnect(uFalse), xdiRtn_SUCCESS);
  EXPECT_EQ(xdiAltibaseNormal(), xdiRtn_SUCCESS);
}

TEST_F(XdiExec, ExistenceTest) {
  ASSERT_EQ(xdiAltibaseSQLExecute("CREATE TABLE TBL_REG_BINDING_5 (A NUMERIC(10))"),
            xdiRtn_SUCCESS);
  EXPECT_EQ(xdiAltibaseExistTable("TBL_REG_BINDING", 5), xdiRtn_EXIST);
  EXPECT_EQ(xdiAltibaseExistTable("TBL_REG_BINDING", 6), xdiRtn_NOT_EXIST);
  EXPECT_EQ(xdiAltibaseExistTable("TBL_REG_BINDING_5", 0), xdiRtn_EXIST);
  EXPECT_EQ(xdiAltibaseExistRepTable("TBL_REG_BINDING", 5), xdiRtn_EXIST);
  EXPECT_EQ(xdiAltibaseExistTable("DB_C0", "TBL_REG_BINDING", 5), xdiRtn_EXIST);
  // The user account's table, also seen from a connection of the system account.
  ASSERT_EQ(gXdiConn.mEstablishRepConn(1), 1);
  EXPECT_EQ(xdiAltibaseExistTable("REP_C0", "TBL_REG_BINDING", 5), xdiRtn_EXIST);

  std::string name40(38, 'T');  // with "_5": 40 characters
  EXPECT_EQ(xdiAltibaseExistTable(name40.c_str(), 5), xdiRtn_NOT_EXIST);
  EXPECT_EQ(xdiAltibaseExistTable((name40 + "T").c_str(), 5), xdiRtn_INVALID_VALUE);
  gXdiConn.mConnScfg.mUserId[0] = '\0';
  EXPECT_EQ(xdiAltibaseExistTable("TBL_REG_BINDING", 5), xdiRtn_INVALID_VALUE);
}

TEST_F(XdiExec, HealthSignatureAndQueryTimeout) {
  EXPECT_EQ(xdiAltibaseNormal(), xdiRtn_SUCCESS);
  char sig[512];
  EXPECT_EQ(xdiAltibaseDbSgntr(sig), xdiRtn_SUCCESS);
  EXPECT_EQ(strlen(sig), 32u);
  EXPECT_EQ(xdiAltibaseSetQueryTimeout(10), xdiRtn_SUCCESS);
}

TEST_F(XdiExec, TransactionsOnTheMainConnection) {
  ASSERT_EQ(xdiAltibaseSQLExecute("CREATE TABLE T (A NUMERIC(10))"), xdiRtn_SUCCESS);
  EXPECT_EQ(xdiAltibaseCommit(), xdiRtn_INVALID_VALUE);  // no transaction
  EXPECT_EQ(xdiAltibaseRollback(), xdiRtn_INVALID_VALUE);
  ASSERT_EQ(xdiAltibaseBegin(), xdiRtn_SUCCESS);
  EXPECT_EQ(gAutoCommitFlag, uFalse);
  EXPECT_EQ(xdiAltibaseBegin(), xdiRtn_INVALID_VALUE);  // one at a time
  ASSERT_EQ(xdiAltibaseSQLExecute("INSERT INTO T VALUES (1)"), xdiRtn_SUCCESS);
  ASSERT_EQ(xdiAltibaseRollback(), xdiRtn_SUCCESS);
  EXPECT_EQ(gAutoCommitFlag, uTrue);
  EXPECT_EQ(xdiAltibaseGetCount("T", 0, "%s", ""), 0);
  ASSERT_EQ(xdiAltibaseBegin(), xdiRtn_SUCCESS);
  ASSERT_EQ(xdiAltibaseSQLExecute("INSERT INTO T VALUES (1)"), xdiRtn_SUCCESS);
  ASSERT_EQ(xdiAltibaseSQLExecute("INSERT INTO T VALUES (2)"), xdiRtn_SUCCESS);
  ASSERT_EQ(xdiAltibaseCommit(), xdiRtn_SUCCESS);
  // Seen from another connection to the same database.
  ASSERT_EQ(gXdiConn.mEstablishRepConn(0), 1);
  EXPECT_EQ(xdiAltibaseGetCount("REP_C0", "T", 0, "%s", ""), 2);
  // A commit without a connection ends the transaction in the flag.
  ASSERT_EQ(xdiAltibaseBegin(), xdiRtn_SUCCESS);
  gXdiConn.mCloseImmediConn();
  EXPECT_EQ(xdiAltibaseCommit(), xdiRtn_DISCONNECTED);
  EXPECT_EQ(gAutoCommitFlag, uTrue);
}

TEST_F(XdiExec, TextsThatDoNotFitAreRefused) {
  ASSERT_EQ(xdiAltibaseSQLExecute("CREATE TABLE T (A VARCHAR(10))"), xdiRtn_SUCCESS);
  std::string big(XDI_SQL_STMT_LEN, 'x');
  qtest::LogCapture log;
  // A text as the first argument would pick the named form (the compiler says so): the main
  // form takes it behind a precision.
  EXPECT_EQ(xdiAltibaseSQLExecute("INSERT INTO T VALUES ('%.*s')", XDI_SQL_STMT_LEN, big.c_str()),
            xdiRtn_SQL_ERROR);
  EXPECT_EQ(xdiAltibaseSQLExecute("DB_C0", "INSERT INTO T VALUES ('%s')", big.c_str()),
            xdiRtn_SQL_ERROR);
  EXPECT_EQ(xdiAltibaseGetCount("T", 0, "A = '%s'", big.c_str()), -4);
  std::string cond(XDI_SQL_STMT_LEN - 10, 'y');  // fits alone, not with the statement around it
  EXPECT_EQ(xdiAltibaseGetCount("T", 0, "%s", cond.c_str()), -4);
  XdiString cut;
  cut << "DELETE FROM T WHERE A = '" << std::string(XdiString::kMaxLen, 'z').c_str() << "'";
  ASSERT_TRUE(cut.mIsOverflow());
  EXPECT_EQ(xdiAltibaseSQLExecute("DB_C0", cut), xdiRtn_SQL_ERROR);
  EXPECT_EQ(xdiAltibaseSQLExecute(cut), xdiRtn_SQL_ERROR);
  EXPECT_TRUE(log.has("SQL TOO LONG"));
  EXPECT_TRUE(log.has("xdiAltibaseSQLExecute> SQL TEXT OVERFLOW(32768): refused"));
  EXPECT_EQ(gXdiConn.mDbConn.mConnStatus, 1);
}

// The same operations on the scripted driver, for the failures a file cannot produce.
class XdiExecScript : public XdiFixture {
 protected:
  void SetUp() override {
    XdiFixture::SetUp();
    setSettings("H1", "H2", "REP1");
    script().mSetHostUp("H1", true);
    mScript.mSetHostUp("H2", true);
    ASSERT_EQ(gXdiConn.mEstablishDbConn(uFalse), 1);
    mScript.mEvents.clear();
  }
};

TEST_F(XdiExecScript, ConnectionClassFailuresCloseOnlyTheirConnection) {
  ASSERT_EQ(gXdiConn.mEstablishRepConn(0), 2);
  mScript.mFail("H1", "DELETE", "42000");
  EXPECT_EQ(xdiAltibaseSQLExecute("DELETE FROM T"), xdiRtn_SQL_ERROR);
  EXPECT_EQ(gXdiConn.mDbConn.mConnStatus, 1);

  mScript.mFail("H2", "UPDATE", "08S01");
  EXPECT_EQ(xdiAltibaseSQLExecute("REP_C1", "UPDATE T SET A = 1"), xdiRtn_DISCONNECTED);
  EXPECT_EQ(gXdiConn.mGetRepConnName(1), nullptr);
  EXPECT_STREQ(gXdiConn.mGetRepConnName(0), "REP_C0");
  EXPECT_EQ(gXdiConn.mDbConn.mConnStatus, 1);

  mScript.mFail("H1", "COUNT", "08001");
  EXPECT_EQ(xdiAltibaseGetCount("REP_C0", "T", 0, "%s", ""), -6);
  EXPECT_EQ(gXdiConn.mGetRepConnName(0), nullptr);
  EXPECT_EQ(gXdiConn.mDbConn.mConnStatus, 1);

  mScript.mFail("H1", "SYS_TABLES_", "08S01");
  EXPECT_EQ(xdiAltibaseExistTable("T", 0), xdiRtn_DISCONNECTED);
  EXPECT_EQ(gXdiConn.mDbConn.mConnStatus, 0);
}

TEST_F(XdiExecScript, EachQueryClosesTheMainConnectionOnALostOne) {
  struct Case {
    const char *match;
    std::function<XdiRtn()> run;
  } cases[] = {
      {"DUAL", [] { return xdiAltibaseNormal(); }},
      {"V$DATABASE",
       [] {
         char s[512];
         return xdiAltibaseDbSgntr(s);
       }},
      {"COUNT", [] { return static_cast<XdiRtn>(-xdiAltibaseGetCount("T", 0, "%s", "")); }},
      {"DELETE", [] { return xdiAltibaseSQLExecute("DELETE FROM T"); }},
      {"QUERY_TIMEOUT", [] { return xdiAltibaseSetQueryTimeout(3); }},
  };
  for (const Case &c : cases) {
    ASSERT_EQ(gXdiConn.mEstablishDbConn(uFalse), 1);
    mScript.mFail("H1", c.match, "42S02");
    EXPECT_EQ(c.run(), xdiRtn_SQL_ERROR) << c.match;
    EXPECT_EQ(gXdiConn.mDbConn.mConnStatus, 1) << c.match;
    mScript.mFail("H1", c.match, "08S01");
    EXPECT_EQ(c.run(), xdiRtn_DISCONNECTED) << c.match;
    EXPECT_EQ(gXdiConn.mDbConn.mConnStatus, 0) << c.match;
  }
}

// A single-row query's or an end of transaction's failure shows the database's message at CRIT
// with its literals as their lengths; the message whole goes to a debug level.
TEST_F(XdiExecScript, AQueryOrCommitFailureShowsNoLiteralOfTheMessage) {
  const struct {
    const char *match;
    std::function<XdiRtn()> begin, run;
  } cases[] = {
      {"DUAL", [] { return xdiRtn_SUCCESS; }, [] { return xdiAltibaseNormal(); }},
      {"COMMIT", [] { return xdiAltibaseBegin(); }, [] { return xdiAltibaseCommit(); }},
  };
  for (const auto &c : cases) {
    ASSERT_EQ(gXdiConn.mEstablishDbConn(uFalse), 1);
    ASSERT_EQ(c.begin(), xdiRtn_SUCCESS) << c.match;
    mScript.mFail("H1", c.match, "42000 'Pw7secret'");
    qtest::LogCapture log(ulog::CRIT);
    EXPECT_EQ(c.run(), xdiRtn_SQL_ERROR) << c.match;
    EXPECT_TRUE(log.has("scripted failure 42000 '#9'")) << log.text();
    EXPECT_FALSE(log.has("Pw7secret")) << log.text();
  }
}

TEST_F(XdiExecScript, StatementsOfACount) {
  mScript.mRows("H1", "COUNT", {{"7"}});
  EXPECT_EQ(xdiAltibaseGetCount("T", 3, "%s", ""), 7);
  std::vector<std::string> want = {"PREPARE H1 SELECT COUNT(*) FROM T_3",
                                   "OPEN H1 SELECT COUNT(*) FROM T_3", "FETCH H1"};
  EXPECT_EQ(mScript.mEvents, want);
  // A count that finds no row is a failure, not zero.
  EXPECT_EQ(xdiAltibaseGetCount("T", 3, "%s", ""), -4);
}

TEST_F(XdiExecScript, TransactionReachesTheReplicationConnectionsToo) {
  ASSERT_EQ(gXdiConn.mEstablishRepConn(0), 2);
  mScript.mEvents.clear();
  ASSERT_EQ(xdiAltibaseBegin(), xdiRtn_SUCCESS);
  EXPECT_EQ(xdiAltibaseSQLExecute("REP_C1", "INSERT INTO T VALUES (1)"), xdiRtn_SUCCESS);
  ASSERT_EQ(xdiAltibaseCommit(), xdiRtn_SUCCESS);
  std::vector<std::string> want = {"AUTOCOMMIT H1 OFF", "AUTOCOMMIT H2 OFF",
                                   "EXEC H2 INSERT INTO T VALUES (1)", "COMMIT H1",
                                   "AUTOCOMMIT H1 ON"};
  EXPECT_EQ(mScript.mEvents, want);

  // A failed commit ends the transaction in the flag without an autocommit statement.
  ASSERT_EQ(xdiAltibaseBegin(), xdiRtn_SUCCESS);
  mScript.mEvents.clear();
  mScript.mFail("H1", "COMMIT", "40001");
  EXPECT_EQ(xdiAltibaseCommit(), xdiRtn_SQL_ERROR);
  EXPECT_EQ(gAutoCommitFlag, uTrue);
  EXPECT_EQ(mScript.mEvents, std::vector<std::string>{"COMMIT H1"});
  ASSERT_EQ(xdiAltibaseBegin(), xdiRtn_SUCCESS);
  mScript.mFail("H1", "ROLLBACK", "08S01");
  EXPECT_EQ(xdiAltibaseRollback(), xdiRtn_DISCONNECTED);
  EXPECT_EQ(gXdiConn.mDbConn.mConnStatus, 0);
}

TEST_F(XdiExecScript, SignatureOf512CharactersHasNoTerminator) {
  std::string s512(512, 'S');
  mScript.mRows("H1", "V$DATABASE", {{s512}});
  char sig[520];
  memset(sig, '#', sizeof(sig));
  ASSERT_EQ(xdiAltibaseDbSgntr(sig), xdiRtn_SUCCESS);
  EXPECT_EQ(std::string(sig, 512), s512);
  EXPECT_EQ(sig[512], '#');
  mScript.mRows("H1", "V$DATABASE", {{"ABC"}});
  ASSERT_EQ(xdiAltibaseDbSgntr(sig), xdiRtn_SUCCESS);
  EXPECT_STREQ(sig, "ABC");
}

}  // namespace
}  // namespace xditest

// A failed statement's operator line holds no value from outside: each literal of the statement
// and each value a database's message quotes shows as its length, every word of ours as it is.
TEST(XdiSqlShown, LiteralsShowAsTheirLength) {
  struct Case {
    const char *in;
    const char *want;
  } cases[] = {
      {"UPDATE TBL_REG_BINDING SET CONTACT='<sip:u:Pw1@h>', CALL_ID='a:b@c' WHERE ID=7",
       "UPDATE TBL_REG_BINDING SET CONTACT='#13', CALL_ID='#5' WHERE ID=7"},
      {"INSERT INTO T VALUES ('it''s', '')", "INSERT INTO T VALUES ('#4', '#0')"},
      {"duplicate key value violates unique constraint \"t_pkey\" Key (contact)=(sip:u:Pw1@h)",
       "duplicate key value violates unique constraint \"#6\" Key (contact)=(#11)"},
      // A message quotes a value in double quotes, a doubled one inside it.
      {"invalid input syntax for type integer: \"sip:u:Pw1@h\"",
       "invalid input syntax for type integer: \"#11\""},
      // A server quotes a value back as it stands: to the message's last quote.
      {"syntax error at or near \"a\"\"b\" at character 9",
       "syntax error at or near \"#4\" at character 9"},
      {"relation \"tbl\"Pw7\" does not exist", "relation \"#7\" does not exist"},
      {"value \"open", "value \"#4\""},
      {"SELECT 'open", "SELECT '#4'"},
      {"database is locked", "database is locked"},
  };
  for (const Case &c : cases) {
    char out[kXdiShownLen];
    EXPECT_STREQ(xdiSqlShown(c.in, out, sizeof(out)), c.want) << c.in;
  }
  // A statement's quoted names double a quote inside them: each is read alone.
  char out[kXdiShownLen];
  EXPECT_STREQ(xdiSqlShown("SELECT \"a\"\"b\" FROM \"t\" WHERE c='x\"y'", out, sizeof(out),
                           XdiShown::kStatement),
               "SELECT \"#3\" FROM \"#1\" WHERE c='#3'");
  char small[8];
  EXPECT_STREQ(xdiSqlShown("SELECT 'x'", small, sizeof(small)), "SELECT ");
}

// Quoted forms the literal reader does not know: each leaks the value it should count.
TEST(XdiSqlShown, QuotedFormsItDoesNotKnow) {
  const struct {
    const char *in;
    const char *secret;
  } cases[] = {
      // A server quotes a value back without doubling a quote inside it.
      {"invalid input syntax for type integer: \"a\" Pw7secret9 \"b\"", "Pw7secret9"},
      {"Key (contact)=(sip:u:a)Pw7secret9@h) already exists", "Pw7secret9"},
      {"SELECT E'x\\' Pw7secret9 '", "Pw7secret9"},
      {"SELECT $q$Pw7secret9$q$", "Pw7secret9"},
      // The server's messages (PostgreSQL's own shapes), a '"' inside the value not doubled.
      {"syntax error at or near \"'a\"b Pw7secret9'\"", "Pw7secret9"},
      {"syntax error at or near \"'y\" Pw7secret9'\"", "Pw7secret9"},
      {"unterminated quoted string at or near \"E'x\"Pw7secret9\"", "Pw7secret9"},
      {"unterminated quoted identifier at or near \"\"ab\"\"Pw7secret9 ; x\"", "Pw7secret9"},
      {"relation \"tbl\"Pw7secret9\" does not exist", "Pw7secret9"},
      {"column \"a\"b Pw7secret9\" does not exist", "Pw7secret9"},
      {"column \"c\" of relation \"t\"Pw7secret9\" does not exist", "Pw7secret9"},
      {"Key (contact)=(sip:u\"x)Pw7secret9@h) already exists", "Pw7secret9"},
      {"unrecognized token: \"'a\"Pw7secret9\"", "Pw7secret9"},  // SQLite's
      // A server's message whole, its detail after it: the key's value holds the last quote.
      {"duplicate key value violates unique constraint \"pk\" DETAIL:  Key (contact)=(\"A\" "
       "<sip:u:Pw7secret9@h>) already exists.",
       "Pw7secret9"},
      {"duplicate key value violates unique constraint \"pk\"\nDETAIL:  Key (c, d)=(a\"b, "
       "sip:u:Pw7secret9@h) already exists.",
       "Pw7secret9"},
      {"relation \"t\" Key (c)=(a\"b, Pw7secret9", "Pw7secret9"},
  };
  for (const auto &c : cases) {
    char out[kXdiShownLen];
    EXPECT_EQ(std::string(xdiSqlShown(c.in, out, sizeof(out))).find(c.secret), std::string::npos)
        << c.in << " -> " << out;
  }
}

// Forms cut before they close count to the end of the text and read nothing past it.
TEST(XdiSqlShown, UnclosedFormsCountToTheEnd) {
  const struct {
    const char *in;
    const char *want;
  } cases[] = {
      {"SELECT E'ab\\", "SELECT E'#3'"}, {"SELECT $q$abc", "SELECT $q$#3$q$"},
      {"SELECT $1, $", "SELECT $1, $"},  {"Key (a)=(x", "Key (a)=(#1)"},
      {"found: \"abc", "found: \"#3\""},
  };
  for (const auto &c : cases) {
    char out[kXdiShownLen];
    EXPECT_STREQ(xdiSqlShown(c.in, out, sizeof(out)), c.want) << c.in;
  }
}

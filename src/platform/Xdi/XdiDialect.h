// The dialect the access layer speaks, as every driver reads it: the "SYSTEM_." qualifier,
// "FROM DUAL" and "INDEXTYPE IS BTREE" go (quoted texts are copied as they are); ALTER SESSION
// SET QUERY_TIMEOUT and ALTER REPLICATION are read here and carried out by the driver.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Xdi/XdiSql.h"

namespace xdidialect {

bool idChar(char c);
const char *skipSpace(const char *p);
// The word at p equals w (without case) and ends there.
bool wordAt(const char *p, const char *w);

// The text in the driver's own SQL. With marks, each "?" input marker becomes "$n" (n from 1)
// and DOUBLE a DOUBLE PRECISION; *nMarks (when given) gets the number of markers.
std::string translate(const char *in, bool marks, int32_t *nMarks);

// First word is INSERT, UPDATE or DELETE: the statement counts its rows.
bool isDml(const char *text);

// "ALTER SESSION ..." (1), "ALTER REPLICATION ..." (2) or neither (0); *rest: after the two words.
int alterKind(const char *text, const char **rest);

// "SET QUERY_TIMEOUT = n" after ALTER SESSION: seconds, 0 without limit.
int32_t parseQueryTimeout(const char *text, int64_t *secs, XdiSqlStatus *st);

// name STOP | START | ADD TABLE FROM u.t TO u.t | DROP TABLE FROM u.t TO u.t, after ALTER
// REPLICATION. Names are kept as written, as the catalogue query compares them.
struct ReplChange {
  enum Verb { kStop, kStart, kAdd, kDrop } mVerb;
  char mRep[XDI_SQL_NAME_LEN];
  char mLocalUser[XDI_SQL_NAME_LEN];
  char mLocalTable[128];
  char mRemoteUser[XDI_SQL_NAME_LEN];
  char mRemoteTable[128];
};
int32_t parseAlterReplication(const char *text, ReplChange *c, XdiSqlStatus *st);

// What the drivers share around their client libraries.

// A host name or address (letters, digits, '.', '-', '_' and ':'), never a path.
bool plainHost(const char *host);

// 07001 unless the statement gets as many values as it has markers.
int32_t checkInputs(int32_t marks, const XdiHostVar *in, int32_t nIn, XdiSqlStatus *st);
// 07002 for host variable i without an address.
int32_t noAddress(int32_t i, XdiSqlStatus *st);
// HY003 for host variable i of a kind no driver knows.
int32_t unknownKind(const XdiHostVar &hv, int32_t i, XdiSqlStatus *st);
// An input text host variable's bytes, or *isNull for a VARCHAR whose length is negative;
// 07002 without room, 22001 longer than its array.
int32_t inText(const XdiHostVar &hv, int32_t i, const char **text, int32_t *len, bool *isNull,
               XdiSqlStatus *st);

// The values an integer host variable's kind holds (xdiHv_U64: its 64 bits as a signed value).
void intRange(XdiHvKind kind, int64_t *lo, int64_t *hi);
// Stores v in an integer host variable.
void putInt(const XdiHostVar &hv, int64_t v);
// A column's text into a text host variable (a NULL: an empty text and a length of -1);
// XDI_SQL_SUCCESS_WITH_INFO when it is cut to the array, 07002 without room.
int32_t outText(const XdiHostVar &hv, int32_t col, const char *text, int32_t len, bool isNull,
                XdiSqlStatus *st);

// The end of a statement's run: 02000 for a DML statement that changed no row.
int32_t executed(bool dml, int64_t rows, XdiSqlStatus *st);
// The end of a cursor's rows, after fetched rows.
int32_t noMoreRows(int64_t fetched, XdiSqlStatus *st);
// A row's columns into the host variables, each by get(col, hv, st); XDI_SQL_ERROR (the caller
// closes the cursor), or 01004 when a text was cut.
template <class Get>
int32_t readRow(int32_t cols, const XdiHostVar *out, int32_t nOut, XdiSqlStatus *st, Get get) {
  if (nOut != cols || (nOut > 0 && out == nullptr))
    return xdiSqlSetStatus(st, XDI_SQL_ERROR, "07002", "row has %d columns, %d host variables",
                           cols, nOut);
  xdiSqlSetStatus(st, XDI_SQL_SUCCESS, "00000", "%s", "");
  int32_t result = XDI_SQL_SUCCESS;
  for (int32_t i = 0; i < cols; i++) {
    int32_t code = get(i, out[i], st);
    if (code == XDI_SQL_ERROR) return XDI_SQL_ERROR;
    if (code == XDI_SQL_SUCCESS_WITH_INFO) result = XDI_SQL_SUCCESS_WITH_INFO;
  }
  if (result == XDI_SQL_SUCCESS_WITH_INFO)
    xdiSqlSetStatus(st, result, "01004", "%s", "string data, right truncated");
  return result;
}

// 40000: the transaction's COMMIT rolled it back, nothing of it was kept.
int32_t rolledBack(XdiSqlStatus *st);

// A session of a driver that speaks this dialect: the ALTER statements go to the driver, the
// rest is prepared and run once; transactions through the driver's BEGIN, COMMIT and ROLLBACK.
// A statement that fails inside a transaction dooms it on every driver, as a server does: the
// later statements are refused (25P02) and its COMMIT rolls it back and fails (40000).
class Session : public XdiSqlSession {
 public:
  int32_t mExecImmediate(const char *text, XdiSqlStatus *st) override;
  int32_t mSetAutocommit(Boolean on, XdiSqlStatus *st) override;
  int32_t mCommit(XdiSqlStatus *st) override { return mEnd("COMMIT", st); }
  int32_t mRollback(XdiSqlStatus *st) override { return mEnd("ROLLBACK", st); }

  // 08S01 once the database went away; every call asks first.
  virtual int32_t mCheck(XdiSqlStatus *st) = 0;
  // Opens the transaction a statement joins while autocommit is off; 25P02 once it is doomed.
  int32_t mJoin(XdiSqlStatus *st);
  // A statement's completion code, noted: a failure within a transaction dooms it.
  int32_t mEnded(int32_t code) {
    if (code == XDI_SQL_ERROR && !mAutocommit) mDoomed = true;
    return code;
  }

 protected:
  // A transaction is open.
  virtual bool mInTransaction() = 0;
  // Runs BEGIN, COMMIT or ROLLBACK.
  virtual int32_t mVerb(const char *verb, XdiSqlStatus *st) = 0;
  virtual int32_t mAlterSession(const char *text, XdiSqlStatus *st) = 0;
  virtual int32_t mAlterReplication(const char *text, XdiSqlStatus *st) = 0;

 private:
  int32_t mEnd(const char *verb, XdiSqlStatus *st);
  bool mAutocommit = true;
  bool mDoomed = false;
};

}  // namespace xdidialect

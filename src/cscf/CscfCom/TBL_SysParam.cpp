// The database classes of the six provisioned tables with a database twin. The family is
// written once: each class is a table of its columns (SQL type, record field, host variable,
// whether it is part of the key, an enumeration, declared NULL) from which the statements are
// built; the members of the six records only name their table.
#include "cscf/CscfCom/TBL_SysParam.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "base/Util/ULog.h"
#include "cscf/CscfCom/TBL_SysParamDb.h"
#include "platform/Xdi/XdiAltibase.h"
#include "platform/Xdi/XdiSql.h"
#include "platform/Xdi/XdiUtil.h"

// Builds and runs the SQL that moves records of six types to and from their Altibase tables. A
// column table per type drives the work: the statement text goes into sql_stmt, the condition into
// sCond, the values pass through the global host variables, and the result is read from the last
// SQL status. All calls share these buffers, so they must not overlap. mSelect opens a cursor and
// reads the first row; mSelectNext reads on from that cursor and so needs an mSelect on the same
// type before it. Creating and dropping tables uses the replication connections instead of the
// main one.
uint16_t R_CSCF_SYSTEM_INFO_VCID;
int32_t R_CSCF_SYSTEM_INFO_C_SYSTEMINFO_TYPE;
// A text buffer has to be at least as large as the record field of the same name, because
// hostVarZero and toHostVars work on it with the field's size.
XdiVarChar<41> R_CSCF_SYSTEM_INFO_C_VALUE;
XdiVarChar<65> R_CSCF_SYSTEM_INFO_C_DESCR;

uint16_t R_CSCF_TIMER_INFO_VCID;
int32_t R_CSCF_TIMER_INFO_C_TIMER_ID;
int32_t R_CSCF_TIMER_INFO_C_VALUE_TYPE;
uint32_t R_CSCF_TIMER_INFO_C_VALUE;
uint32_t R_CSCF_TIMER_INFO_C_MIN_VALUE;
uint32_t R_CSCF_TIMER_INFO_C_MAX_VALUE;
uint32_t R_CSCF_TIMER_INFO_C_DEF_VALUE;
XdiVarChar<65> R_CSCF_TIMER_INFO_C_DESCR;

uint16_t R_CSCF_HOME_DOMAIN_VCID;
XdiVarChar<65> R_CSCF_HOME_DOMAIN_C_DOMAIN;
uint32_t R_CSCF_HOME_DOMAIN_C_DEF_AUTH_TYPE;
uint16_t R_CSCF_HOME_DOMAIN_C_DOMAIN_SHM_IDX;
XdiVarChar<65> R_CSCF_HOME_DOMAIN_C_DESCR;

uint16_t R_CSCF_AUTH_DATA_VCID;
uint32_t R_CSCF_AUTH_DATA_C_AUTH_IDX;
XdiVarChar<33> R_CSCF_AUTH_DATA_C_SIP_AUTH;
XdiVarChar<33> R_CSCF_AUTH_DATA_C_DIA_AUTH;

uint16_t R_CSCF_OVLD_CONF_VCID;
uint16_t R_CSCF_OVLD_CONF_C_HOST_ID;
int32_t R_CSCF_OVLD_CONF_C_METHOD;
uint32_t R_CSCF_OVLD_CONF_C_MAN_CPS;
uint32_t R_CSCF_OVLD_CONF_C_MAN_RPS;
uint32_t R_CSCF_OVLD_CONF_C_MAN_CPU_MIN;
uint32_t R_CSCF_OVLD_CONF_C_MAN_CPU_MAJ;
uint32_t R_CSCF_OVLD_CONF_C_MAN_CPU_CRI;
uint32_t R_CSCF_OVLD_CONF_C_MAN_GAP_MIN;
uint32_t R_CSCF_OVLD_CONF_C_MAN_GAP_MAJ;
uint32_t R_CSCF_OVLD_CONF_C_MAN_GAP_CRI;
XdiVarChar<65> R_CSCF_OVLD_CONF_C_DESCR;

uint16_t R_CSCF_NUM_PLAN_VCID;
uint32_t R_CSCF_NUM_PLAN_C_NUMPLAN_IDX;
int32_t R_CSCF_NUM_PLAN_C_REQURI_NUM_TYPE;
int32_t R_CSCF_NUM_PLAN_C_TO_HDR_NUM_TYPE;
XdiVarChar<11> R_CSCF_NUM_PLAN_C_COUNTRY_CODE;
XdiVarChar<11> R_CSCF_NUM_PLAN_C_TOLL_ACCESS_CODE;
XdiVarChar<11> R_CSCF_NUM_PLAN_C_INTL_ACCESS_CODE;
XdiVarChar<11> R_CSCF_NUM_PLAN_C_VIDEO_ACCESS_CODE;

namespace {

// The kind selects copy width and bound type: kVcid is one byte in the record but two in the host
// variable, kU16 is two bytes on both sides, kI32 and kU32 are four, kText is characters with a
// length. A new kind needs its branch in hostVarZero, hostVar, toHostVars and fromHostVars.
enum ColKind { kVcid, kU16, kI32, kU32, kText };

// Ties one SQL column to its two places in memory, the record field and the global host variable.
// Column lists, bound values and fetch outputs are all produced by walking these entries in the
// same order, which is what keeps them matched.
struct Col {
  const char *mName;
  ColKind mKind;
  size_t mOffset;     // of the record field
  size_t mSize;       // of the record field; a text holds mSize - 1 characters
  void *mHv;          // the class's host variable (a text's characters)
  // Null for numbers; only the kText paths use it.
  int32_t *mHvLen;    // a text host variable's length
  const char *mType;  // SQL type of a number; texts are VARCHAR(mSize - 1)
  bool mKey;          // part of the primary key: never updated
  bool mEnum;         // an enumeration: mSetZero leaves it
  bool mNull;         // declared NULL
};

// Also sizes the bind arrays of insert, update and fetch. R_CSCF_OVLD_CONF already fills all 12
// entries, so one more column there needs a larger value.
constexpr int kMaxCols = 12;

struct DbClass {
  const char *mTable;
  // Goes into CREATE TABLE as it stands, while the mKey flags only steer UPDATE. Nothing compares
  // the two, so a change of key has to be made in both.
  const char *mPk;  // the primary-key columns
  const char *mStmt;
  const char *mCursor;
  Col mCols[kMaxCols];
  // The loops trust this count. Too small, and the last columns drop out of the SQL; too large,
  // and they reach zero-filled entries with null names and pointers.
  int mColCnt;
};

// The field name is turned into the column name and pasted onto the type to find the host
// variable: C_VALUE of R_CSCF_TIMER_INFO gives "C_VALUE" and &R_CSCF_TIMER_INFO_C_VALUE. Field,
// column and host variable must therefore keep matching names.
#define NUM(T, f, kind, type, key, isEnum) \
  { #f, kind, offsetof(T, f), sizeof(T::f), &T##_##f, nullptr, type, key, isEnum, false }
// A text has no SQL type of its own here; createTable derives it from the field size, so a 65-byte
// field becomes VARCHAR(64) and the NUL is not counted.
#define TEXT(T, f, key, null) \
  { #f, kText, offsetof(T, f), sizeof(T::f), T##_##f.arr, &T##_##f.len, nullptr, key, false, null }
// The field name VCID passes through NUM unexpanded, since a function-like macro is replaced only
// when a parenthesis follows. The column is not a key, so mUpdate writes it like other values.
#define VCID(T) NUM(T, VCID, kVcid, "NUMERIC(3)", false, false)

// The key is an enumeration as well, so both flags are set: mUpdate does not write it and mSetZero
// keeps its value.
const DbClass kSystemInfo = {
    "R_CSCF_SYSTEM_INFO",
    "C_SYSTEMINFO_TYPE",
    "STMT_R_CSCF_SYSTEM_INFO",
    "CUR_R_CSCF_SYSTEM_INFO",
    {VCID(R_CSCF_SYSTEM_INFO),
     NUM(R_CSCF_SYSTEM_INFO, C_SYSTEMINFO_TYPE, kI32, "INTEGER", true, true),
     TEXT(R_CSCF_SYSTEM_INFO, C_VALUE, false, false),
     TEXT(R_CSCF_SYSTEM_INFO, C_DESCR, false, true)},
    4};

// NUMERIC(10) has room for the ten digits of the largest uint32_t, 4294967295, which a signed
// 32-bit INTEGER could not hold.
const DbClass kTimerInfo = {
    "R_CSCF_TIMER_INFO",
    "C_TIMER_ID",
    "STMT_R_CSCF_TIMER_INFO",
    "CUR_R_CSCF_TIMER_INFO",
    {VCID(R_CSCF_TIMER_INFO), NUM(R_CSCF_TIMER_INFO, C_TIMER_ID, kI32, "INTEGER", true, true),
     NUM(R_CSCF_TIMER_INFO, C_VALUE_TYPE, kI32, "INTEGER", false, true),
     NUM(R_CSCF_TIMER_INFO, C_VALUE, kU32, "NUMERIC(10)", false, false),
     NUM(R_CSCF_TIMER_INFO, C_MIN_VALUE, kU32, "NUMERIC(10)", false, false),
     NUM(R_CSCF_TIMER_INFO, C_MAX_VALUE, kU32, "NUMERIC(10)", false, false),
     NUM(R_CSCF_TIMER_INFO, C_DEF_VALUE, kU32, "NUMERIC(10)", false, false),
     TEXT(R_CSCF_TIMER_INFO, C_DESCR, false, true)},
    8};

// The key has two columns, so one C_DOMAIN may occur with several C_DOMAIN_SHM_IDX values. Both
// carry the key flag, and mUpdate can change neither; such a change takes a delete and an insert.
const DbClass kHomeDomain = {
    "R_CSCF_HOME_DOMAIN",
    "C_DOMAIN, C_DOMAIN_SHM_IDX",
    "STMT_R_CSCF_HOME_DOMAIN",
    "CUR_R_CSCF_HOME_DOMAIN",
    {VCID(R_CSCF_HOME_DOMAIN), TEXT(R_CSCF_HOME_DOMAIN, C_DOMAIN, true, false),
     NUM(R_CSCF_HOME_DOMAIN, C_DEF_AUTH_TYPE, kU32, "NUMERIC(10)", false, false),
     NUM(R_CSCF_HOME_DOMAIN, C_DOMAIN_SHM_IDX, kU16, "NUMERIC(5)", true, false),
     TEXT(R_CSCF_HOME_DOMAIN, C_DESCR, false, true)},
    5};

// VCID is outside the primary key, so a C_AUTH_IDX can occur only once in the table, whatever the
// VCID of its row.
const DbClass kTBLSysParamAuthData = {
    "R_CSCF_AUTH_DATA",
    "C_AUTH_IDX",
    "STMT_R_CSCF_AUTH_DATA",
    "CUR_R_CSCF_AUTH_DATA",
    {VCID(R_CSCF_AUTH_DATA), NUM(R_CSCF_AUTH_DATA, C_AUTH_IDX, kU32, "NUMERIC(10)", true, false),
     TEXT(R_CSCF_AUTH_DATA, C_SIP_AUTH, false, false),
     TEXT(R_CSCF_AUTH_DATA, C_DIA_AUTH, false, false)},
    4};

// Shorthand for the eight plain uint32_t columns that differ only in name.
#define MAN(f) NUM(R_CSCF_OVLD_CONF, f, kU32, "NUMERIC(10)", false, false)
const DbClass kTBLSysParamOvldConf = {
    "R_CSCF_OVLD_CONF",
    "C_HOST_ID",
    "STMT_R_CSCF_OVLD_CONF",
    "CUR_R_CSCF_OVLD_CONF",
    {VCID(R_CSCF_OVLD_CONF), NUM(R_CSCF_OVLD_CONF, C_HOST_ID, kU16, "NUMERIC(5)", true, false),
     NUM(R_CSCF_OVLD_CONF, C_METHOD, kI32, "INTEGER", false, true), MAN(C_MAN_CPS), MAN(C_MAN_RPS),
     MAN(C_MAN_CPU_MIN), MAN(C_MAN_CPU_MAJ), MAN(C_MAN_CPU_CRI), MAN(C_MAN_GAP_MIN),
     MAN(C_MAN_GAP_MAJ), MAN(C_MAN_GAP_CRI), TEXT(R_CSCF_OVLD_CONF, C_DESCR, false, false)},
    12};
#undef MAN

// The two number types are enumerations, so mSetZero leaves them while it clears the index and the
// code texts.
const DbClass kTBLSysParamNumPlan = {
    "R_CSCF_NUM_PLAN",
    "C_NUMPLAN_IDX",
    "STMT_R_CSCF_NUM_PLAN",
    "CUR_R_CSCF_NUM_PLAN",
    {VCID(R_CSCF_NUM_PLAN), NUM(R_CSCF_NUM_PLAN, C_NUMPLAN_IDX, kU32, "NUMERIC(10)", true, false),
     NUM(R_CSCF_NUM_PLAN, C_REQURI_NUM_TYPE, kI32, "INTEGER", false, true),
     NUM(R_CSCF_NUM_PLAN, C_TO_HDR_NUM_TYPE, kI32, "INTEGER", false, true),
     TEXT(R_CSCF_NUM_PLAN, C_COUNTRY_CODE, false, true),
     TEXT(R_CSCF_NUM_PLAN, C_TOLL_ACCESS_CODE, false, true),
     TEXT(R_CSCF_NUM_PLAN, C_INTL_ACCESS_CODE, false, true),
     TEXT(R_CSCF_NUM_PLAN, C_VIDEO_ACCESS_CODE, false, true)},
    8};

#undef NUM
#undef TEXT
#undef VCID

// ---- statement texts

// Appends into a fixed buffer; what does not fit marks the text as too long instead.
class Text {
 public:
  // The buffer starts as an empty string, so whatever an earlier statement left in it is gone
  // before the first append.
  Text(char *buf, size_t cap) : mBuf(buf), mCap(cap) { mBuf[0] = '\0'; }
  Text &operator<<(const char *s) {
    size_t n = strlen(s);
    // One byte stays reserved for the NUL: with a capacity of 10 and 6 characters present, 3 more
    // fit and 4 are refused. Once mOver is set, shorter pieces are refused too, otherwise the text
    // could continue with a gap in its middle.
    if (mOver || mLen + n >= mCap) {
      mOver = true;
      return *this;
    }
    // The NUL is copied along, so the buffer is a complete string after each append.
    memcpy(mBuf + mLen, s, n + 1);
    mLen += n;
    return *this;
  }
  bool mOver = false;

 private:
  char *mBuf;
  size_t mCap;
  size_t mLen = 0;
};

// Hands the condition from condition() to whereClause(). Empty means that no WHERE is written.
char sCond[XDI_SQL_STMT_LEN];

// The condition formatted from whereCond; a condition or statement that would pass 65,535
// characters is refused, never cut.
__attribute__((format(printf, 2, 0))) bool condition(const char *fn, const char *whereCond,
                                                     va_list ap) {
  // Cleared before the checks, so a refused call cannot leave the previous condition behind for
  // the next statement.
  sCond[0] = '\0';
  // Null is refused, but an empty format is accepted and means no condition: mDelete("") then
  // addresses every row of the table.
  if (whereCond == nullptr) {
    ULOG(APP, MAJ, "%s> NO CONDITION FORMAT: refused", fn);
    return false;
  }
  int n = vsnprintf(sCond, sizeof(sCond), whereCond, ap);
  // vsnprintf returns the length the full text would have. In a buffer of 65,536 bytes a length of
  // 65,535 just fits, while 65,536 would lose its last character. A shortened condition could
  // match other rows, hence the refusal.
  if (n < 0 || n >= static_cast<int>(sizeof(sCond))) {
    ULOG(APP, MAJ, "%s> CONDITION TOO LONG(%d): max(%d) refused", fn, n,
         static_cast<int>(sizeof(sCond)) - 1);
    sCond[0] = '\0';
    return false;
  }
  return true;
}

// Has to be called after the last append, as any piece can set mOver. On refusal sql_stmt is
// emptied, so no partial statement remains there to be run or logged.
bool built(const char *fn, const Text &t) {
  if (!t.mOver) return true;
  ULOG(APP, MAJ, "%s> SQL TOO LONG: max(%d) refused", fn, XDI_SQL_STMT_LEN - 1);
  sql_stmt[0] = '\0';
  return false;
}

void whereClause(Text &t) {
  // The leading blank separates the clause from the table name before it.
  if (sCond[0] != '\0') t << " WHERE " << sCond;
}

// ---- host variables

void hostVarZero(const DbClass &c) {
  // The selects call this before each fetch, so a column that the fetch leaves unwritten reads as
  // 0 or empty instead of repeating the previous row's value.
  for (int i = 0; i < c.mColCnt; i++) {
    const Col &col = c.mCols[i];
    switch (col.mKind) {
      case kVcid:
      case kU16:
        *static_cast<uint16_t *>(col.mHv) = 0;
        break;
      case kI32:
      case kU32:
        memset(col.mHv, 0, 4);
        break;
      case kText:
        memset(col.mHv, 0, col.mSize);
        *col.mHvLen = 0;
        break;
    }
  }
}

// Describes one host variable for binding by its address, so the value may be filled in later, as
// long as that happens before the statement runs. The pointer type passed to xdiHv decides how a
// number is bound.
XdiHostVar hostVar(const Col &col, XdiHvDir dir) {
  switch (col.mKind) {
    case kVcid:
    case kU16:
      return xdiHv(static_cast<uint16_t *>(col.mHv), dir);
    case kI32:
      return xdiHv(static_cast<int32_t *>(col.mHv), dir);
    case kU32:
      return xdiHv(static_cast<uint32_t *>(col.mHv), dir);
    case kText:
      break;
  }
  // The size given is that of the whole buffer with its NUL; the current text length is found
  // through mHvLen.
  return {xdiHv_VarChar, col.mHv, static_cast<int32_t>(col.mSize), col.mHvLen, dir};
}

// The record's fields into the host variables: VCID widened, texts with their lengths.
void toHostVars(const char *fn, const DbClass &c, const void *rec) {
  const char *r = static_cast<const char *>(rec);
  for (int i = 0; i < c.mColCnt; i++) {
    const Col &col = c.mCols[i];
    const char *f = r + col.mOffset;
    switch (col.mKind) {
      case kVcid:
        *static_cast<uint16_t *>(col.mHv) = static_cast<uint8_t>(*f);
        break;
      case kU16:
        memcpy(col.mHv, f, 2);
        break;
      case kI32:
      case kU32:
        // Copied as raw bytes, so enumerations and plain numbers are handled alike; the field
        // behind a kI32 or kU32 column must be exactly four bytes wide.
        memcpy(col.mHv, f, 4);
        break;
      case kText: {
        // The search stops at the field's end, so a field without a NUL is not read past.
        size_t n = strnlen(f, col.mSize);
        // A 41-byte field with no NUL gives n = 41 and is cut to 40 characters, the most that its
        // VARCHAR(40) column holds, which also leaves room for the NUL written below.
        if (n == col.mSize) {  // no terminator in the field: its text part only
          n = col.mSize - 1;
          ULOG(APP, MIN, "%s> %s.%s not terminated: cut to %d", fn, c.mTable, col.mName,
               static_cast<int>(n));
        }
        char *arr = static_cast<char *>(col.mHv);
        memcpy(arr, f, n);
        arr[n] = '\0';
        *col.mHvLen = static_cast<int32_t>(n);
        break;
      }
    }
  }
}

// A fetched row into the record: VCID from the low 8 bits, texts within their fields.
void fromHostVars(const DbClass &c, void *rec) {
  char *r = static_cast<char *>(rec);
  for (int i = 0; i < c.mColCnt; i++) {
    const Col &col = c.mCols[i];
    char *f = r + col.mOffset;
    switch (col.mKind) {
      // The host variable is wider than the field, so a database value of 257 would arrive in the
      // record as 1.
      case kVcid:
        *reinterpret_cast<uint8_t *>(f) =
            static_cast<uint8_t>(*static_cast<uint16_t *>(col.mHv) & 0xFF);
        break;
      case kU16:
        memcpy(f, col.mHv, 2);
        break;
      case kI32:
      case kU32:
        memcpy(f, col.mHv, 4);
        break;
      case kText: {
        // The limit keeps the NUL inside the field: with 65 bytes n is at most 64, and f[64] takes
        // the NUL. The text ends at the first NUL in the buffer; mHvLen is not consulted.
        size_t n = strnlen(static_cast<const char *>(col.mHv), col.mSize - 1);
        memcpy(f, col.mHv, n);
        f[n] = '\0';
        break;
      }
    }
  }
}

// Works column by column instead of clearing the whole record, so padding and members without a
// column are left alone, as are the enumerations.
void setZero(const DbClass &c, void *rec) {
  char *r = static_cast<char *>(rec);
  for (int i = 0; i < c.mColCnt; i++) {
    const Col &col = c.mCols[i];
    if (!col.mEnum) memset(r + col.mOffset, 0, col.mSize);
  }
}

// ---- running a statement on the main connection

// The main connection's name into pConnName, null when it is down.
const char *mainConn(const char *fn) {
  const char *conn = gXdiConn.mGetDbConnName();
  // Stored even when null, so that the name of a lost connection does not linger in the global.
  pConnName = conn;
  if (conn != nullptr) ULOG(APP, DEB3, "%s> conn(%s)", fn, conn);
  return conn;
}

// Outcome of the last statement run.
XdiRtn outcome(const char *fn) {
  // The status belongs to the most recent SQL call, so outcome() must run before another call
  // replaces it.
  const XdiSqlStatus *st = xdiSqlGetStatus();
  switch (st->mCode) {
    case XDI_SQL_SUCCESS:
      return xdiRtn_SUCCESS;
    // Logged at debug level because it is no failure: a loop over mSelectNext normally ends this
    // way.
    case XDI_SQL_NO_DATA:
      ULOG(APP, DEB0, "%s> [%d:%s] str(%s) SQL(%s)", fn, st->mCode, st->mState, st->mMessage,
           sql_stmt);
      return xdiRtn_NO_DATA;
    case -1:
    case 1:
    case -2:
      xdiSqlFailLines(fn, st, sql_stmt);
      // SQLSTATE class 08 is the standard's connection exception, so 08001 and 08003 both match.
      // The main connection is closed here and the caller gets its own result code; the cursor
      // goes with the connection, so a loop has to start again with mSelect.
      if (strncmp(st->mState, "08", 2) == 0) {
        gXdiConn.mCloseDbConn();
        return xdiRtn_DISCONNECTED;
      }
      return xdiRtn_SQL_ERROR;
    default:
      ULOG(APP, MAJ, "%s> FAIL: unknown sqlcode(%d) SQLSTATE(%s)", fn, st->mCode, st->mState);
      return xdiRtn_SQL_ERROR;
  }
}

// A fetch: the row into the record on success. A text longer than its field (the database may
// hold one) arrives cut within the field, with a line.
XdiRtn fetch(const char *fn, const DbClass &c, const char *conn, void *rec) {
  XdiHostVar out[kMaxCols];
  // Outputs are bound in the order of the SELECT list that selectRows wrote from the same table.
  for (int i = 0; i < c.mColCnt; i++) out[i] = hostVar(c.mCols[i], xdiHvDir_Out);
  xdiSqlFetch(conn, c.mCursor, out, c.mColCnt);
  const XdiSqlStatus *st = xdiSqlGetStatus();
  // 01004 is the standard SQLSTATE for a text truncated on the right. It is picked out here
  // because outcome() reports success for XDI_SQL_SUCCESS only, and the shortened row is still
  // wanted.
  if (st->mCode == XDI_SQL_SUCCESS_WITH_INFO && strcmp(st->mState, "01004") == 0) {
    ULOG(APP, MIN, "%s> TEXT CUT TO ITS FIELD: [%d:%s] str(%s) SQL(%s)", fn, st->mCode, st->mState,
         st->mMessage, sql_stmt);
    fromHostVars(c, rec);
    return xdiRtn_SUCCESS;
  }
  XdiRtn rtn = outcome(fn);
  // On no data or an error the record keeps what it held before, so the caller must check the
  // result before using the fields.
  if (rtn == xdiRtn_SUCCESS) fromHostVars(c, rec);
  return rtn;
}

XdiRtn insertRow(const DbClass &c, const void *rec) {
  static const char *fn = "mInsert";
  Text t(sql_stmt, XDI_SQL_STMT_LEN);
  t << "INSERT INTO " << c.mTable << " (";
  // For R_CSCF_AUTH_DATA the text becomes INSERT INTO R_CSCF_AUTH_DATA
  // (VCID,C_AUTH_IDX,C_SIP_AUTH,C_DIA_AUTH) VALUES (?,?,?,?), with one placeholder for each name.
  for (int i = 0; i < c.mColCnt; i++) t << (i > 0 ? "," : "") << c.mCols[i].mName;
  t << ") VALUES (";
  for (int i = 0; i < c.mColCnt; i++) t << (i > 0 ? ",?" : "?");
  t << ")";
  if (!built(fn, t)) return xdiRtn_SQL_ERROR;
  const char *conn = mainConn(fn);
  if (conn == nullptr) return xdiRtn_INVAILD_HANDLE;
  toHostVars(fn, c, rec);
  XdiHostVar in[kMaxCols];
  for (int i = 0; i < c.mColCnt; i++) in[i] = hostVar(c.mCols[i], xdiHvDir_In);
  // Set again before each write, because the global flag may have changed since the last one. With
  // the flag at 0 the change waits for a commit made elsewhere.
  xdiSqlSetAutocommit(conn, gAutoCommitFlag != 0 ? uTrue : uFalse);
  // Execution is skipped when the prepare fails, so outcome() sees the status of the step that
  // failed.
  if (xdiSqlPrepare(conn, c.mStmt, sql_stmt) == XDI_SQL_SUCCESS)
    xdiSqlExecute(conn, c.mStmt, in, c.mColCnt);
  return outcome(fn);
}

// Every column but the key set from the record; the values are bound, so a quote or a
// semicolon in a text is stored as it is and never changes the statement.
__attribute__((format(printf, 3, 0))) XdiRtn updateRows(const DbClass &c, const void *rec,
                                                        const char *whereCond, va_list ap) {
  static const char *fn = "mUpdate";
  // The rows are chosen by whereCond alone. The key held in the record is neither compared nor
  // written, so the caller has to name it in the condition.
  if (!condition(fn, whereCond, ap)) return xdiRtn_SQL_ERROR;
  Text t(sql_stmt, XDI_SQL_STMT_LEN);
  t << "UPDATE " << c.mTable << " SET ";
  XdiHostVar in[kMaxCols];
  // Counts the bound columns apart from i, since keys are skipped. For R_CSCF_HOME_DOMAIN the five
  // columns leave three: VCID, C_DEF_AUTH_TYPE and C_DESCR, bound as 0, 1 and 2 to match their
  // placeholders.
  int nIn = 0;
  for (int i = 0; i < c.mColCnt; i++) {
    if (c.mCols[i].mKey) continue;
    t << (nIn > 0 ? ", " : "") << c.mCols[i].mName << " = ?";
    in[nIn++] = hostVar(c.mCols[i], xdiHvDir_In);
  }
  t << " ";
  whereClause(t);
  if (!built(fn, t)) return xdiRtn_SQL_ERROR;
  const char *conn = mainConn(fn);
  if (conn == nullptr) return xdiRtn_INVAILD_HANDLE;
  // The bind entries already point at the host variables, so filling them now is in time for the
  // execution below.
  toHostVars(fn, c, rec);
  xdiSqlSetAutocommit(conn, gAutoCommitFlag != 0 ? uTrue : uFalse);
  xdiSqlExecImmediate(conn, sql_stmt, in, nIn);
  return outcome(fn);
}

__attribute__((format(printf, 2, 0))) XdiRtn deleteRows(const DbClass &c, const char *whereCond,
                                                        va_list ap) {
  static const char *fn = "mDelete";
  // The fields of the record play no part in a delete; only the condition decides which rows go.
  if (!condition(fn, whereCond, ap)) return xdiRtn_SQL_ERROR;
  Text t(sql_stmt, XDI_SQL_STMT_LEN);
  t << "DELETE FROM " << c.mTable;
  whereClause(t);
  if (!built(fn, t)) return xdiRtn_SQL_ERROR;
  const char *conn = mainConn(fn);
  if (conn == nullptr) return xdiRtn_INVAILD_HANDLE;
  xdiSqlSetAutocommit(conn, gAutoCommitFlag != 0 ? uTrue : uFalse);
  xdiSqlExecImmediate(conn, sql_stmt);
  return outcome(fn);
}

// Opens the class's cursor on the matching rows and reads the first. A step that fails before
// the fetch decides, since the fetch then has nothing to read.
__attribute__((format(printf, 3, 0))) XdiRtn selectRows(const DbClass &c, void *rec,
                                                        const char *whereCond, va_list ap) {
  static const char *fn = "mSelect";
  if (!condition(fn, whereCond, ap)) return xdiRtn_SQL_ERROR;
  Text t(sql_stmt, XDI_SQL_STMT_LEN);
  t << "SELECT ";
  for (int i = 0; i < c.mColCnt; i++) t << (i > 0 ? ", " : "") << c.mCols[i].mName;
  t << " FROM " << c.mTable;
  whereClause(t);
  if (!built(fn, t)) return xdiRtn_SQL_ERROR;
  const char *conn = mainConn(fn);
  if (conn == nullptr) return xdiRtn_INVAILD_HANDLE;
  hostVarZero(c);
  // Its result is not looked at, because the cursor may not be open; the prepare that follows sets
  // a new status.
  xdiSqlClose(conn, c.mCursor);  // whether open or not
  // The chain stops at the first step that fails, so the status outcome() reads is that step's
  // own.
  if (xdiSqlPrepare(conn, c.mStmt, sql_stmt) != XDI_SQL_SUCCESS ||
      xdiSqlDeclareCursor(conn, c.mCursor, c.mStmt) != XDI_SQL_SUCCESS ||
      xdiSqlOpen(conn, c.mCursor, nullptr, 0) != XDI_SQL_SUCCESS)
    return outcome(fn);
  // The cursor stays open on return so that mSelectNext can go on; the next mSelect on this type
  // closes it.
  return fetch(fn, c, conn, rec);
}

// There is one cursor name per type, not per record. An mSelect on another record of the same type
// replaces the cursor this reads from, so select loops on one type cannot be nested.
XdiRtn selectNext(const DbClass &c, void *rec) {
  static const char *fn = "mSelectNext";
  const char *conn = mainConn(fn);
  if (conn == nullptr) return xdiRtn_INVAILD_HANDLE;
  hostVarZero(c);
  return fetch(fn, c, conn, rec);
}

// ---- tables and indexes on the replication hosts

XdiRtn createTable(const DbClass &c) {
  static const char *fn = "mCreateTable";
  if (gXdiConn.mEstablishRepConn(0) == 0) {
    ULOG(APP, CRIT, "%s> mEstablishRepConn ERROR: connection not exist", fn);
    return xdiRtn_SQL_ERROR;
  }
  // No more than two hosts are visited, even if mRepCnt is higher.
  const int32_t repCnt = gXdiConn.mRepCnt < 2 ? gXdiConn.mRepCnt : 2;
  int32_t tableCnt = 0;
  for (int32_t i = 0; i < repCnt; i++) {
    const char *conn = gXdiConn.mGetRepConnName(i);
    if (conn == nullptr) {
      ULOG(APP, CRIT, "%s> REP CONNECT IS ABNORMAL", fn);
      continue;
    }
    // An existing table counts as done and is not altered, so a column added to the table
    // description does not reach a database that already has the table.
    if (xdiAltibaseExistTable(conn, c.mTable, 0) == xdiRtn_EXIST) {
      tableCnt++;
      ULOG(APP, INFO, "%s> TABLE %s EXIST: CONN(%s) REPNO(%d) TABLECNT(%d) REPCNT(%d)", fn,
           c.mTable, conn, i, tableCnt, gXdiConn.mRepCnt);
      continue;
    }
    ULOG(APP, CRIT, "%s> TABLE %s NOT EXIST: CONN(%s) REPNO(%d) TABLECNT(%d) REPCNT(%d)", fn,
         c.mTable, conn, i, tableCnt, gXdiConn.mRepCnt);
    XdiString sql;
    sql << "CREATE TABLE " << c.mTable << " (";
    for (int k = 0; k < c.mColCnt; k++) {
      const Col &col = c.mCols[k];
      sql << " " << col.mName;
      if (col.mKind == kText)
        sql << " VARCHAR(" << static_cast<int32_t>(col.mSize - 1) << ")";
      else
        sql << " " << col.mType;
      // The comma can always be written, because the primary-key constraint follows the last
      // column. A column without mNull gets no NOT NULL; its nullability is left to the database's
      // default.
      sql << (col.mNull ? " NULL," : ",");
    }
    sql << " CONSTRAINT " << c.mTable << "_PK PRIMARY KEY (" << c.mPk << ")"
        << " )";
    if (xdiAltibaseSQLExecute(conn, sql) == xdiRtn_SUCCESS) {
      tableCnt++;
      ULOG(APP, INFO, "%s> CREATE TABLE %s SUCCESS: CONN(%s) REPNO(%d) TABLECNT(%d) REPCNT(%d)", fn,
           c.mTable, conn, i, tableCnt, gXdiConn.mRepCnt);
    } else {
      ULOG(APP, CRIT, "%s> CREATE TABLE %s ERROR: CONN(%s) REPNO(%d) TABLECNT(%d) REPCNT(%d)", fn,
           c.mTable, conn, i, tableCnt, gXdiConn.mRepCnt);
    }
  }
  // Replication needs a configured name and the table on all mRepCnt hosts. With two hosts and the
  // table on only one, tableCnt is 1, this block is skipped and the call still ends in success
  // below.
  if (gXdiConn.mConnScfg.mRepName[0] != '\0' && tableCnt == gXdiConn.mRepCnt) {
    if (gXdiConn.mEstablishRepConn(1) == 0) {
      ULOG(APP, CRIT, "%s> mEstablishRepConn ERROR: connection not exist", fn);
      return xdiRtn_SQL_ERROR;
    }
    // From here the result of the replication step is what the caller gets; when it fails, the
    // tables created above stay in place.
    XdiRtn rtn = xdiAddReplication(c.mTable, 0);
    if (rtn != xdiRtn_SUCCESS)
      ULOG(APP, CRIT, "%s> ALTER REPLICATION ADD ERROR", fn);
    else
      ULOG(APP, CRIT, "%s> ALTER REPLICATION ADD SUCCESS", fn);
    gXdiConn.mCloseRepConn();
    return rtn;
  }
  gXdiConn.mCloseRepConn();
  // One host with the table is enough for success; only a count of 0 gives xdiRtn_NOT_EXIST.
  return tableCnt >= 1 ? xdiRtn_SUCCESS : xdiRtn_NOT_EXIST;
}

XdiRtn dropTable(const DbClass &c) {
  static const char *fn = "mDropTable";
  if (gXdiConn.mEstablishRepConn(1) == 0) {
    ULOG(APP, CRIT, "%s> mEstablishRepConn ERROR: connection not exist", fn);
    return xdiRtn_SQL_ERROR;
  }
  // The table is taken out of the replication before it is dropped. A failure here is only logged,
  // and the drops are still tried.
  if (gXdiConn.mConnScfg.mRepName[0] != '\0') {
    XdiRtn rtn = xdiDelReplication(c.mTable, 0);
    if (rtn != xdiRtn_SUCCESS) ULOG(APP, CRIT, "%s> ALTER REPLICATION DROP ERROR(%d)", fn, rtn);
  }
  gXdiConn.mCloseRepConn();
  if (gXdiConn.mEstablishRepConn(0) == 0) {
    ULOG(APP, CRIT, "%s> mEstablishRepConn ERROR: connection not exist", fn);
    return xdiRtn_SQL_ERROR;
  }
  // Keeps the latest failure, and a later success does not reset it: if the first host fails and
  // the second succeeds, the caller still gets the first host's error.
  XdiRtn last = xdiRtn_SUCCESS;
  const int32_t repCnt = gXdiConn.mRepCnt < 2 ? gXdiConn.mRepCnt : 2;
  for (int32_t i = 0; i < repCnt; i++) {
    const char *conn = gXdiConn.mGetRepConnName(i);
    if (conn == nullptr) {
      ULOG(APP, CRIT, "%s> REP CONNECT IS ABNORMAL", fn);
      continue;
    }
    XdiString sql;
    sql << "DROP TABLE " << c.mTable;
    XdiRtn rtn = xdiAltibaseSQLExecute(conn, sql);
    if (rtn != xdiRtn_SUCCESS) {
      last = rtn;
      ULOG(APP, CRIT, "%s> DROP TABLE %s ERROR(%d)", fn, c.mTable, rtn);
    } else {
      ULOG(APP, CRIT, "%s> DROP TABLE %s SUCCESS(%d)", fn, c.mTable, 0);
    }
  }
  gXdiConn.mCloseRepConn();
  return last;
}

// A column list of the index: names, blanks and commas only, so it cannot change the statement.
bool columnList(const char *columns) {
  // An empty list is refused as well, since an index needs at least one column. Only the
  // characters are checked, not whether the columns exist: "C_DOMAIN, VCID" and "C_DOMAIN DESC"
  // pass, while "UPPER(C_DOMAIN)" fails on its parenthesis.
  if (columns == nullptr || columns[0] == '\0') return false;
  for (const char *p = columns; *p != '\0'; p++) {
    char ch = *p;
    bool ok = (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') ||
              ch == '_' || ch == ' ' || ch == ',';
    if (!ok) return false;
  }
  return true;
}

XdiRtn createIndex(const DbClass &c, const char *connName, const char *indexName, Boolean unique,
                   int type, const char *columns) {
  static const char *fn = "mCreateIndex";
  // Names cannot be bound as values in SQL, so they are checked before they become part of the
  // text. A refusal returns before the database is reached.
  if (indexName == nullptr || xdiIsSqlName(indexName) != uTrue || !columnList(columns)) {
    // The precisions bound what a refused name can add to the log line, and null is shown as an
    // empty text.
    ULOG(APP, MAJ, "%s> INVALID NAME: index(%.128s) columns(%.256s) refused", fn,
         indexName != nullptr ? indexName : "", columns != nullptr ? columns : "");
    return xdiRtn_INVALID_VALUE;
  }
  XdiString sql;
  sql << "CREATE " << (unique != uFalse ? "UNIQUE " : "") << "INDEX " << indexName << " ON "
      << c.mTable << " "
      << "(" << columns << " ) INDEXTYPE IS " << xdiIdxType2Str(type);
  // Runs on the connection the caller names, so an index wanted on both replication hosts takes
  // one call for each.
  return xdiAltibaseSQLExecute(connName, sql);
}

// Needs no table description, because DROP INDEX names only the index; the mDropIndex members of
// all six types therefore do the same thing.
XdiRtn dropIndex(const char *connName, const char *indexName) {
  static const char *fn = "mDropIndex";
  if (indexName == nullptr || xdiIsSqlName(indexName) != uTrue) {
    ULOG(APP, MAJ, "%s> INVALID NAME: index(%.128s) refused", fn,
         indexName != nullptr ? indexName : "");
    return xdiRtn_INVALID_VALUE;
  }
  XdiString sql;
  sql << "DROP INDEX " << indexName;
  return xdiAltibaseSQLExecute(connName, sql);
}

}  // namespace

// The members of one class, each naming its table.
#define CC_DB_CLASS_DEFINE(T, cls)                                                              \
  XdiRtn T::mCreateTable() { return createTable(cls); }                                         \
  XdiRtn T::mDropTable() { return dropTable(cls); }                                             \
  XdiRtn T::mInsert() { return insertRow(cls, this); }                                          \
  XdiRtn T::mUpdate(const char *whereCond, ...) {                                               \
    va_list ap;                                                                                 \
    va_start(ap, whereCond);                                                                    \
    XdiRtn rtn = updateRows(cls, this, whereCond, ap);                                          \
    va_end(ap);                                                                                 \
    return rtn;                                                                                 \
  }                                                                                             \
  XdiRtn T::mDelete(const char *whereCond, ...) {                                               \
    va_list ap;                                                                                 \
    va_start(ap, whereCond);                                                                    \
    XdiRtn rtn = deleteRows(cls, whereCond, ap);                                                \
    va_end(ap);                                                                                 \
    return rtn;                                                                                 \
  }                                                                                             \
  XdiRtn T::mSelect(const char *whereCond, ...) {                                               \
    va_list ap;                                                                                 \
    va_start(ap, whereCond);                                                                    \
    XdiRtn rtn = selectRows(cls, this, whereCond, ap);                                          \
    va_end(ap);                                                                                 \
    return rtn;                                                                                 \
  }                                                                                             \
  XdiRtn T::mSelectNext() { return selectNext(cls, this); }                                     \
  XdiRtn T::mCreateIndex(const char *connName, const char *indexName, Boolean unique, int type, \
                         const char *columns) {                                                 \
    return createIndex(cls, connName, indexName, unique, type, columns);                        \
  }                                                                                             \
  XdiRtn T::mDropIndex(const char *connName, const char *indexName) {                           \
    return dropIndex(connName, indexName);                                                      \
  }                                                                                             \
  void T::mSetZero() { setZero(cls, this); }                                                    \
  void T::mSetHostVarZero() { hostVarZero(cls); }                                               \
  void T::mSetDefaultVal() {}

// Each line generates the full set of members for one record type. The two arguments must belong
// together: the offsets in the table are applied to this without any check, so a mismatched pair
// would compile and read or write the wrong bytes.
CC_DB_CLASS_DEFINE(R_CSCF_SYSTEM_INFO, kSystemInfo)
CC_DB_CLASS_DEFINE(R_CSCF_TIMER_INFO, kTimerInfo)
CC_DB_CLASS_DEFINE(R_CSCF_HOME_DOMAIN, kHomeDomain)
CC_DB_CLASS_DEFINE(R_CSCF_AUTH_DATA, kTBLSysParamAuthData)
CC_DB_CLASS_DEFINE(R_CSCF_OVLD_CONF, kTBLSysParamOvldConf)
CC_DB_CLASS_DEFINE(R_CSCF_NUM_PLAN, kTBLSysParamNumPlan)

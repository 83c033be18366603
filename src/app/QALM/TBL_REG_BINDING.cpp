// The binding table of a virtual cluster: table creation with its index and replication, row
// statements on the main connection with every value bound, and shadow rows for DBRM.
#include "app/QALM/TBL_REG_BINDING.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "base/Util/ULog.h"
#include "platform/Dbm/XdiShadowKeep.h"
#include "platform/Xdi/XdiAltibase.h"
#include "platform/Xdi/XdiConn.h"
#include "platform/Xdi/XdiSql.h"
#include "platform/Xdi/XdiString.h"

// The column's name becomes its text, and the offset is taken in the shadow structure, not in the
// class. The two differ: texts have one byte less in the shadow row, which needs no NUL.
#define COL(name, type, size, member, key) \
  { #name, type, size, static_cast < int32_t>(offsetof(TBL_REG_BINDING_SHADOW_TYPE, member)), key }

// The order here is also that of kCols, kColDefs and hostVars, and a new column must go into all
// of them at the same place. VCID with mRowId form the shadow key and bindId the primary key.
// Sizes are those of the shadow fields: a text of 128 has no room for a NUL, while a hex column
// counts it.
const XdiColMeta colMeta[REG_BINDING_COL_CNT] = {
    COL(VCID, XDI_CT_XUI8, 1, VCID, XDI_COL_KEY_SHADOW),
    COL(mRowId, XDI_CT_XUI32, 4, mRowId, XDI_COL_KEY_SHADOW),
    COL(instId, XDI_CT_XUI8, 1, instId, 0),
    COL(bindId, XDI_CT_XUI64, 8, bindId, XDI_COL_KEY_PRIMARY),
    COL(canContact, XDI_CT_XC8, 128, canContact, 0),
    COL(aor, XDI_CT_XC8, 128, aor, 0),
    COL(contact, XDI_CT_XC8, 1024, contact, 0),
    COL(contactInfoFlag, XDI_CT_XUI32, 4, contactInfoFlag, 0),
    COL(fromUri, XDI_CT_XC8, 128, fromUri, 0),
    COL(sipCallId, XDI_CT_XC8, 128, sipCallId, 0),
    COL(cseq, XDI_CT_XUI32, 4, cseq, 0),
    COL(uaInfo, XDI_CT_XC8, 64, uaInfo, 0),
    COL(prid, XDI_CT_XC8, 128, prid, 0),
    COL(defaultRegiExpires, XDI_CT_XUI32, 4, defaultRegiExpires, 0),
    COL(minRegiExpires, XDI_CT_XUI32, 4, minRegiExpires, 0),
    COL(maxRegiExpires, XDI_CT_XUI32, 4, maxRegiExpires, 0),
    COL(timeInfo, XDI_CT_USERDEF, 97, timeInfo, 0),
    COL(qval, XDI_CT_XF32, 4, qval, 0),
    COL(expires, XDI_CT_XUI32, 4, expires, 0),
    COL(bindState, XDI_CT_XUI8, 1, bindState, 0),
    COL(userPtr, XDI_CT_XUI64, 8, userPtr, 0),
    COL(deRegRsn, XDI_CT_XUI8, 1, deRegRsn, 0),
    COL(flags, XDI_CT_USERDEF, 9, flags, 0),
    COL(assocUriList, XDI_CT_USERDEF, 2565, assocUriList, 0),
    COL(pathList, XDI_CT_XC8, 256, pathList, 0),
    COL(multiAuthInfo, XDI_CT_USERDEF, 4369, multiAuthInfo, 0),
    COL(nonce, XDI_CT_XC8, 128, nonce, 0),
    COL(nonceCnt, XDI_CT_XUI32, 4, nonceCnt, 0),
    COL(opaque, XDI_CT_XC8, 128, opaque, 0),
    COL(ccfUri, XDI_CT_XC8, 128, ccfUri, 0),
    COL(ecfUri, XDI_CT_XC8, 128, ecfUri, 0),
};
#undef COL

// The layout DBRM is told, pinned.
static_assert(offsetof(TBL_REG_BINDING_SHADOW_TYPE, mRowId) == 4 &&
                  offsetof(TBL_REG_BINDING_SHADOW_TYPE, instId) == 8 &&
                  offsetof(TBL_REG_BINDING_SHADOW_TYPE, bindId) == 16 &&
                  offsetof(TBL_REG_BINDING_SHADOW_TYPE, canContact) == 24 &&
                  offsetof(TBL_REG_BINDING_SHADOW_TYPE, aor) == 152 &&
                  offsetof(TBL_REG_BINDING_SHADOW_TYPE, contact) == 280 &&
                  offsetof(TBL_REG_BINDING_SHADOW_TYPE, contactInfoFlag) == 1304 &&
                  offsetof(TBL_REG_BINDING_SHADOW_TYPE, fromUri) == 1308 &&
                  offsetof(TBL_REG_BINDING_SHADOW_TYPE, sipCallId) == 1436 &&
                  offsetof(TBL_REG_BINDING_SHADOW_TYPE, cseq) == 1564 &&
                  offsetof(TBL_REG_BINDING_SHADOW_TYPE, uaInfo) == 1568 &&
                  offsetof(TBL_REG_BINDING_SHADOW_TYPE, prid) == 1632 &&
                  offsetof(TBL_REG_BINDING_SHADOW_TYPE, defaultRegiExpires) == 1760 &&
                  offsetof(TBL_REG_BINDING_SHADOW_TYPE, minRegiExpires) == 1764 &&
                  offsetof(TBL_REG_BINDING_SHADOW_TYPE, maxRegiExpires) == 1768 &&
                  offsetof(TBL_REG_BINDING_SHADOW_TYPE, timeInfo) == 1772 &&
                  offsetof(TBL_REG_BINDING_SHADOW_TYPE, qval) == 1872 &&
                  offsetof(TBL_REG_BINDING_SHADOW_TYPE, expires) == 1876 &&
                  offsetof(TBL_REG_BINDING_SHADOW_TYPE, bindState) == 1880 &&
                  offsetof(TBL_REG_BINDING_SHADOW_TYPE, userPtr) == 1888 &&
                  offsetof(TBL_REG_BINDING_SHADOW_TYPE, deRegRsn) == 1896 &&
                  offsetof(TBL_REG_BINDING_SHADOW_TYPE, flags) == 1897 &&
                  offsetof(TBL_REG_BINDING_SHADOW_TYPE, assocUriList) == 1906 &&
                  offsetof(TBL_REG_BINDING_SHADOW_TYPE, pathList) == 4471 &&
                  offsetof(TBL_REG_BINDING_SHADOW_TYPE, multiAuthInfo) == 4727 &&
                  offsetof(TBL_REG_BINDING_SHADOW_TYPE, nonce) == 9096 &&
                  offsetof(TBL_REG_BINDING_SHADOW_TYPE, nonceCnt) == 9224 &&
                  offsetof(TBL_REG_BINDING_SHADOW_TYPE, opaque) == 9228 &&
                  offsetof(TBL_REG_BINDING_SHADOW_TYPE, ccfUri) == 9356 &&
                  offsetof(TBL_REG_BINDING_SHADOW_TYPE, ecfUri) == 9484,
              "shadow row layout");
// Each record is stored as two hex digits per byte. SipRegTime's 48 bytes give 96 digits, the
// VARCHAR(96) of timeInfo, and 97 bytes with the NUL in the shadow row. In the same way 4 gives 8,
// 1282 gives 2564 and 2184 gives 4368. A record that changes its size therefore changes the table,
// the host variable and the shadow layout.
static_assert(sizeof(SipRegTime) == 48 && sizeof(SipRegFlags) == 4 &&
                  sizeof(SipRegAssocUriList) == 1282 && sizeof(SipMultiAuthInfo) == 2184,
              "records stored as hex");

// One image for the whole program, refilled by each mInsertShadow and mUpdateShadow, so its
// contents hold only until the next of these calls.
TBL_REG_BINDING_SHADOW_TYPE TBL_REG_BINDING_SHADOW;

namespace {

const char kTBLREGBINDINGTbl[] = "TBL_REG_BINDING";
// Insert, update and select all prepare under this one statement name, so each prepare replaces
// the statement before it.
const char kStmt[] = "STMT_TBL_REG_BINDING";
// There is a single cursor as well: opening a new selection ends the one before, whichever object
// had started it.
const char kCur[] = "CUR_TBL_REG_BINDING";
// The runtime closes a cursor at its end; the selection keeps answering "no data" until the
// next mSelect.
bool s_cursorAtEnd = false;

// Used by the INSERT. Its values are bound by position, so a name moved here without hostVars
// would put values into the wrong columns.
const char kCols[] =
    "VCID,mRowId,instId,bindId,canContact,aor,contact,contactInfoFlag,fromUri,sipCallId,cseq,"
    "uaInfo,prid,defaultRegiExpires,minRegiExpires,maxRegiExpires,timeInfo,qval,expires,"
    "bindState,userPtr,deRegRsn,flags,assocUriList,pathList,multiAuthInfo,nonce,nonceCnt,opaque,"
    "ccfUri,ecfUri";

// Column definitions of CREATE TABLE, in column order.
const char *const kColDefs[REG_BINDING_COL_CNT] = {
    "VCID NUMERIC(3)",
    "mRowId NUMERIC(10)",
    "instId NUMERIC(3)",
    "bindId NUMERIC(20)",
    "canContact VARCHAR(128)",
    "aor VARCHAR(128)",
    "contact VARCHAR(1024)",
    "contactInfoFlag NUMERIC(10)",
    "fromUri VARCHAR(128)",
    "sipCallId VARCHAR(128)",
    "cseq NUMERIC(10)",
    "uaInfo VARCHAR(64) NULL",
    "prid VARCHAR(128) NULL",
    "defaultRegiExpires NUMERIC(10)",
    "minRegiExpires NUMERIC(10)",
    "maxRegiExpires NUMERIC(10)",
    "timeInfo VARCHAR(96)",
    "qval REAL",
    "expires NUMERIC(10)",
    "bindState NUMERIC(3)",
    "userPtr NUMERIC(20)",
    "deRegRsn NUMERIC(3)",
    "flags VARCHAR(8)",
    "assocUriList VARCHAR(2564)",
    "pathList VARCHAR(256) NULL",
    "multiAuthInfo VARCHAR(4368)",
    "nonce VARCHAR(128) NULL",
    "nonceCnt NUMERIC(10)",
    "opaque VARCHAR(128) NULL",
    "ccfUri VARCHAR(128) NULL",
    "ecfUri VARCHAR(128) NULL",
};

// The program-wide host variables, one per column.
uint16_t TBL_REG_BINDING_VCID;
uint32_t TBL_REG_BINDING_mRowId;
// The one-byte fields of a row travel in 16-bit variables and are narrowed again in hostVarsToRow.
uint16_t TBL_REG_BINDING_instId;
uint64_t TBL_REG_BINDING_bindId;
// The width is the column's 128 characters plus a NUL, and toVar and fromVar refuse to compile
// unless the class's field has the same width.
XdiVarChar<129> TBL_REG_BINDING_canContact;
XdiVarChar<129> TBL_REG_BINDING_aor;
XdiVarChar<1025> TBL_REG_BINDING_contact;
uint32_t TBL_REG_BINDING_contactInfoFlag;
XdiVarChar<129> TBL_REG_BINDING_fromUri;
XdiVarChar<129> TBL_REG_BINDING_sipCallId;
uint32_t TBL_REG_BINDING_cseq;
XdiVarChar<65> TBL_REG_BINDING_uaInfo;
XdiVarChar<129> TBL_REG_BINDING_prid;
uint32_t TBL_REG_BINDING_defaultRegiExpires;
uint32_t TBL_REG_BINDING_minRegiExpires;
uint32_t TBL_REG_BINDING_maxRegiExpires;
// Record columns hold hex text here, 96 digits and a NUL for timeInfo. toHex checks this width
// against the record at compile time.
XdiVarChar<97> TBL_REG_BINDING_timeInfo;
float TBL_REG_BINDING_qval;
uint32_t TBL_REG_BINDING_expires;
uint16_t TBL_REG_BINDING_bindState;
uint64_t TBL_REG_BINDING_userPtr;
uint16_t TBL_REG_BINDING_deRegRsn;
XdiVarChar<9> TBL_REG_BINDING_flags;
XdiVarChar<2565> TBL_REG_BINDING_assocUriList;
XdiVarChar<257> TBL_REG_BINDING_pathList;
XdiVarChar<4369> TBL_REG_BINDING_multiAuthInfo;
XdiVarChar<129> TBL_REG_BINDING_nonce;
uint32_t TBL_REG_BINDING_nonceCnt;
XdiVarChar<129> TBL_REG_BINDING_opaque;
XdiVarChar<129> TBL_REG_BINDING_ccfUri;
XdiVarChar<129> TBL_REG_BINDING_ecfUri;

// The 31 host variables in column order, for input or output.
void hostVars(XdiHostVar *hv, XdiHvDir d) {
  // The place in the array is the column's number, counted from 0. mUpdate relies on it: it leaves
  // out place 3, which is bindId. The array passed in must have room for REG_BINDING_COL_CNT
  // entries, and the variables' addresses are bound, so their values may still change until the
  // statement runs.
  int i = 0;
  hv[i++] = xdiHv(&TBL_REG_BINDING_VCID, d);
  hv[i++] = xdiHv(&TBL_REG_BINDING_mRowId, d);
  hv[i++] = xdiHv(&TBL_REG_BINDING_instId, d);
  hv[i++] = xdiHv(&TBL_REG_BINDING_bindId, d);
  hv[i++] = xdiHv(&TBL_REG_BINDING_canContact, d);
  hv[i++] = xdiHv(&TBL_REG_BINDING_aor, d);
  hv[i++] = xdiHv(&TBL_REG_BINDING_contact, d);
  hv[i++] = xdiHv(&TBL_REG_BINDING_contactInfoFlag, d);
  hv[i++] = xdiHv(&TBL_REG_BINDING_fromUri, d);
  hv[i++] = xdiHv(&TBL_REG_BINDING_sipCallId, d);
  hv[i++] = xdiHv(&TBL_REG_BINDING_cseq, d);
  hv[i++] = xdiHv(&TBL_REG_BINDING_uaInfo, d);
  hv[i++] = xdiHv(&TBL_REG_BINDING_prid, d);
  hv[i++] = xdiHv(&TBL_REG_BINDING_defaultRegiExpires, d);
  hv[i++] = xdiHv(&TBL_REG_BINDING_minRegiExpires, d);
  hv[i++] = xdiHv(&TBL_REG_BINDING_maxRegiExpires, d);
  hv[i++] = xdiHv(&TBL_REG_BINDING_timeInfo, d);
  hv[i++] = xdiHv(&TBL_REG_BINDING_qval, d);
  hv[i++] = xdiHv(&TBL_REG_BINDING_expires, d);
  hv[i++] = xdiHv(&TBL_REG_BINDING_bindState, d);
  hv[i++] = xdiHv(&TBL_REG_BINDING_userPtr, d);
  hv[i++] = xdiHv(&TBL_REG_BINDING_deRegRsn, d);
  hv[i++] = xdiHv(&TBL_REG_BINDING_flags, d);
  hv[i++] = xdiHv(&TBL_REG_BINDING_assocUriList, d);
  hv[i++] = xdiHv(&TBL_REG_BINDING_pathList, d);
  hv[i++] = xdiHv(&TBL_REG_BINDING_multiAuthInfo, d);
  hv[i++] = xdiHv(&TBL_REG_BINDING_nonce, d);
  hv[i++] = xdiHv(&TBL_REG_BINDING_nonceCnt, d);
  hv[i++] = xdiHv(&TBL_REG_BINDING_opaque, d);
  hv[i++] = xdiHv(&TBL_REG_BINDING_ccfUri, d);
  hv[i++] = xdiHv(&TBL_REG_BINDING_ecfUri, d);
}

// A text field into a host variable; the field always ends inside its array.
template <int N, size_t M>
void toVar(XdiVarChar<N> *v, const char (&field)[M]) {
  static_assert(static_cast<size_t>(N) == M, "host variable and field of one width");
  // A field filled without a NUL is cut to M - 1 characters instead of being read past its end.
  size_t len = strnlen(field, M - 1);
  memcpy(v->arr, field, len);
  v->arr[len] = '\0';
  v->len = static_cast<int32_t>(len);
}

// Writes the bytes of the record as they lie in memory, so a stored value can be read back only
// with the same layout. The length leaves out the NUL: the 4 bytes of flags give a length of 8 in
// an array of 9.
template <int N, typename T>
void toHex(XdiVarChar<N> *v, const T &rec) {
  static_assert(static_cast<size_t>(N) == 2 * sizeof(T) + 1, "hex column of the record");
  xdiBin2HexStr(reinterpret_cast<const uint8_t *>(&rec), sizeof(T), v->arr);
  v->len = 2 * static_cast<int32_t>(sizeof(T));
}

// A fetched text: NULL reads as empty; a length past the array, or characters after a NUL
// within the length, make the row unreadable.
template <int N>
bool textOk(const XdiVarChar<N> &v) {
  // A negative length stands for NULL, and what the array holds then is not looked at.
  if (v.len < 0) return true;
  // For uaInfo, N is 65: a length of 64 passes, 65 is refused because no place would be left for
  // the NUL.
  if (v.len > N - 1) return false;
  // A NUL inside the length would make the field shorter than what the database holds, so such a
  // row is refused rather than quietly changed.
  return memchr(v.arr, '\0', static_cast<size_t>(v.len)) == nullptr;
}

// The length is not checked again, so textOk must have accepted the variable first. A NULL, with
// its negative length, becomes an empty text.
template <int N, size_t M>
void fromVar(char (&field)[M], const XdiVarChar<N> &v) {
  static_assert(static_cast<size_t>(N) == M, "host variable and field of one width");
  size_t len = v.len > 0 ? static_cast<size_t>(v.len) : 0;
  memcpy(field, v.arr, len);
  field[len] = '\0';
}

// A hex column decodes only at exactly twice its record's size, hex digits only.
template <int N, typename T>
bool fromHex(T *rec, const XdiVarChar<N> &v) {
  // A NULL fails here too, as its length is negative. A record column without a value therefore
  // refuses the row, whereas a NULL text is read as empty.
  if (v.len != 2 * static_cast<int32_t>(sizeof(T))) return false;
  // The decoder is given a terminated copy, since nothing here vouches for a NUL behind the
  // fetched digits. The count of decoded bytes is compared too, so a decoding that stopped early
  // does not pass as a full record.
  char text[N];
  memcpy(text, v.arr, static_cast<size_t>(v.len));
  text[v.len] = '\0';
  uint32_t n = 0;
  return xdiHexStr2Bin(text, reinterpret_cast<uint8_t *>(rec), sizeof(T), &n) && n == sizeof(T);
}

// Copies into a shadow field, which may be filled to its last byte. A canContact of 128 characters
// takes all 128 bytes and gets no NUL; one of 127 gets it in the last byte. Readers of the image
// must go by the field's size, not by a terminator.
template <size_t M>
void tblregbindingCopyText(char *dst, size_t dstSize, const char (&src)[M]) {
  size_t len = strnlen(src, M - 1);
  if (len > dstSize) len = dstSize;
  memcpy(dst, src, len);
  if (len < dstSize) dst[len] = '\0';
}

// The table of cluster 7 is TBL_REG_BINDING_7, and cluster 0 gets its number as well.
void tblName(uint32_t vcid, char *buf, size_t size) {
  snprintf(buf, size, "%s_%u", kTBLREGBINDINGTbl, vcid);
}

// The WHERE part of a condition and its bound value.
struct Where {
  // mVar points at its value instead of holding it: into the caller's condition for bindId and
  // aor, into mNum of this very structure for instId. Both the condition and this object must stay
  // in place until the statement has run, and a copy would still point into the original.
  char mText[32];
  XdiHostVar mVar;
  int32_t mNum;
  // Number of values to bind, 0 or 1. With 0, mVar was never set and must not be read.
  int32_t mCnt;
};

// False for an unknown column or an aor without text, and the callers answer that with
// xdiRtn_INVALID_VALUE before any SQL is built. Selecting all rows gives an empty text, so the
// statement then covers the whole table.
bool makeWhere(const RegBindCond &c, Where *w) {
  w->mCnt = 0;
  w->mText[0] = '\0';
  switch (c.mCol) {
    case regBindCond_all:
      return true;
    case regBindCond_bindId:
      snprintf(w->mText, sizeof(w->mText), "%s", " WHERE bindId = ?");
      // The cast only drops const for the binding interface; the variable is bound for input.
      w->mVar = xdiHv(const_cast<uint64_t *>(&c.mNum), xdiHvDir_In);
      break;
    case regBindCond_instId:
      snprintf(w->mText, sizeof(w->mText), "%s", " WHERE instId = ?");
      // Copied into a 32-bit member because the condition holds its number in 64 bits and the
      // address of the bound variable has to stay valid after this function returns.
      w->mNum = static_cast<int32_t>(c.mNum);
      w->mVar = xdiHv(&w->mNum, xdiHvDir_In);
      break;
    case regBindCond_aor:
      if (c.mText == nullptr) return false;
      snprintf(w->mText, sizeof(w->mText), "%s", " WHERE aor = ?");
      // The length handed over counts the terminating NUL. The text is bound and never printed
      // into the statement, so quotes in an address cannot change the SQL.
      w->mVar = xdiHvText(const_cast<char *>(c.mText), static_cast<int32_t>(strlen(c.mText) + 1),
                          xdiHvDir_In);
      break;
    default:
      return false;
  }
  w->mCnt = 1;
  return true;
}

// The statement text into the layer's statement buffer; an over-long text is refused.
bool buildStmt(const char *fn, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// vsnprintf returns the length the full text would need, so a value equal to the buffer's size
// already means that the text was cut. Such a statement is emptied and not run: a DELETE that lost
// its WHERE would take every row of the table.
bool buildStmt(const char *fn, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(sql_stmt, sizeof(sql_stmt), fmt, ap);
  va_end(ap);
  if (n < 0 || static_cast<size_t>(n) >= sizeof(sql_stmt)) {
    ULOG(APP, MAJ, "%s> FAIL: statement of %d bytes refused", fn, n);
    sql_stmt[0] = '\0';
    return false;
  }
  return true;
}

// The main connection made current, or null (nothing logged).
const char *mainConn(const char *fn) {
  // pConnName is set even when the answer is null, so it never keeps the name of an earlier
  // connection. Callers return xdiRtn_INVAILD_HANDLE on null.
  char *conn = gXdiConn.mGetDbConnName();
  pConnName = conn;
  if (conn == nullptr) return nullptr;
  ULOG(APP, DEB3, "%s> conn(%s)", fn, conn);
  return conn;
}

// The outcome of the last statement, by its SQLCODE.
XdiRtn outcome(const char *fn) {
  // Reads the status left by the latest SQL call, so it must follow the statement directly;
  // another call in between would replace the status it judges.
  const XdiSqlStatus *st = xdiSqlGetStatus();
  switch (st->mCode) {
    case XDI_SQL_SUCCESS:
      return xdiRtn_SUCCESS;
    // Logged at a debug level only, for finding no row is an ordinary answer and not a failure.
    case XDI_SQL_NO_DATA:
      ULOG(APP, DEB0, "%s> [%d:%s] str(%s) SQL(%s)", fn, st->mCode, st->mState, st->mMessage,
           sql_stmt);
      return xdiRtn_NO_DATA;
    case XDI_SQL_ERROR:
    // A warning counts as failure here. The one exception, a text cut during a fetch, is taken out
    // beforehand by fetchOutcome.
    case XDI_SQL_SUCCESS_WITH_INFO:
    case -2:
      xdiSqlFailLines(fn, st, sql_stmt);
      // SQLSTATE class 08 means a connection exception. The connection is closed and its name
      // forgotten, and the caller gets xdiRtn_DISCONNECTED, so it can tell a lost connection from
      // a bad statement.
      if (strncmp(st->mState, "08", 2) == 0) {
        gXdiConn.mCloseDbConn();
        pConnName = nullptr;
        return xdiRtn_DISCONNECTED;
      }
      return xdiRtn_SQL_ERROR;
    default:
      ULOG(APP, MAJ, "%s> FAIL: unknown sqlcode(%d) SQLSTATE(%s)", fn, st->mCode, st->mState);
      return xdiRtn_SQL_ERROR;
  }
}

// A fetched row: a text longer than its column (cut by the runtime) refuses the row alone,
// the cursor going on; anything else as for every statement.
XdiRtn fetchOutcome(const char *fn) {
  // This check has to come before outcome, which would report the same warning as
  // xdiRtn_SQL_ERROR. The state 01004 means that a character value was cut on its way into the
  // host variable.
  const XdiSqlStatus *st = xdiSqlGetStatus();
  if (st->mCode == XDI_SQL_SUCCESS_WITH_INFO && strcmp(st->mState, "01004") == 0) {
    ULOG(APP, MIN, "%s> FAIL: row bindId(%" PRIu64 ") refused: text past its column", fn,
         TBL_REG_BINDING_bindId);
    return xdiRtn_INVALID_VALUE;
  }
  return outcome(fn);
}

// Applied before each insert, update and delete, so a change of gAutoCommitFlag takes effect at
// the next write. The selections do not call it.
XdiRtn setAutocommit(const char *conn) {
  xdiSqlSetAutocommit(conn, gAutoCommitFlag ? uTrue : uFalse);
  return xdiRtn_SUCCESS;
}

const char *rtnName(XdiRtn r) {
  // The value of the code is the index, so the names must stand in the order of the enumeration. A
  // new code needs its name here at the same place, or the log shows a wrong one; a value outside
  // the range gives an empty text.
  static const char *const kNames[] = {"xdiRtn_SUCCESS",
                                       "xdiRtn_NO_DATA",
                                       "xdiRtn_EXIST",
                                       "xdiRtn_INVAILD_HANDLE",
                                       "xdiRtn_SQL_ERROR",
                                       "xdiRtn_INVALID_VALUE",
                                       "xdiRtn_DISCONNECTED",
                                       "xdiRtn_NOT_EXIST",
                                       "xdiRtn_CONN_ERROR",
                                       "xdiRtn_SHADOW_KEY_NOT_EXIST",
                                       "xdiRtn_SHADOW_KEY_MAX_ERROR",
                                       "xdiRtn_METADB_ERROR",
                                       "xdiRtn_SHADOW_PAGE_CREATE_ERROR",
                                       "xdiRtn_INVALID_COMMAND",
                                       "xdiRtn_INVAILD_HSTMT",
                                       "xdiRtn_ALLOC_STMT_ERROR",
                                       "xdiRtn_SQL_PREPARE_ERROR",
                                       "xdiRtn_SQL_BIND_ERROR",
                                       "xdiRtn_SQL_EXECUTE_ERROR"};
  return r >= 0 && r < xdiRtn_MAXIMUM ? kNames[r] : "";
}

}  // namespace

// Text for display; the statements bind the value instead of using this. The buffer is static, so
// a second call overwrites the first result and two conditions in one log line would show the same
// text. A long aor is cut to fit, and a condition without a column gives an empty text.
const char *STR_RegBindCond(const RegBindCond &c) {
  static char buf[160];
  switch (c.mCol) {
    case regBindCond_bindId:
      snprintf(buf, sizeof(buf), "bindId = %" PRIu64, c.mNum);
      break;
    case regBindCond_instId:
      snprintf(buf, sizeof(buf), "instId = %d", static_cast<int>(c.mNum));
      break;
    case regBindCond_aor:
      snprintf(buf, sizeof(buf), "aor = '%s'", c.mText != nullptr ? c.mText : "");
      break;
    default:
      buf[0] = '\0';
  }
  return buf;
}

// Clears the secret parts of every vector in place, so callers pass a copy and the binding in
// memory keeps its values. Both the database row and the shadow row go through here, and a binding
// read back therefore holds zeros in these places.
void tblRegBindingMaskSecrets(SipMultiAuthInfo *info) {
  for (SipAuthInfo &a : info->mAuthInfo) {
    // mAlg tells which member of the union is in use, so it decides which bytes are cleared; the
    // other fields of the vector stay as they are.
    switch (a.mAlg) {
      case sipDigestAlg_MD5:
      case sipDigestAlg_MD5_sess:
        memset(&a.u.digestMD5.u, 0, sizeof(a.u.digestMD5.u));
        break;
      case sipDigestAlg_AKAv1_MD5:
      case sipDigestAlg_AKAv1_MD5_sess:
        memset(a.u.digestAKA.mXres, 0, sizeof(a.u.digestAKA.mXres));
        memset(a.u.digestAKA.mIk, 0, sizeof(a.u.digestAKA.mIk));
        memset(a.u.digestAKA.mCk, 0, sizeof(a.u.digestAKA.mCk));
        break;
      case sipDigestAlg_MD5_ZQ:
        memset(a.u.digestMD5ZQ.mResponse, 0, sizeof(a.u.digestMD5ZQ.mResponse));
        break;
      default:
        // Unknown algorithm: nothing of the vector is known to be safe to keep.
        memset(&a.u, 0, sizeof(a.u));
        break;
    }
  }
}

// Texts are emptied by their first byte alone. Older characters may remain behind it, which does
// no harm to the row copies, as they stop at the first NUL.
void TBL_REG_BINDING::mSetZero() {
  VCID = 0;
  mRowId = 0;
  instId = 0;
  bindId = 0;
  canContact[0] = aor[0] = contact[0] = fromUri[0] = sipCallId[0] = uaInfo[0] = prid[0] = '\0';
  contactInfoFlag = cseq = defaultRegiExpires = minRegiExpires = maxRegiExpires = 0;
  qval = 0;
  expires = 0;
  bindState = 0;
  userPtr = 0;
  deRegRsn = 0;
  pathList[0] = nonce[0] = opaque[0] = ccfUri[0] = ecfUri[0] = '\0';
  nonceCnt = 0;
}

// Run before each fetch, so a column the fetch does not fill cannot show the value of the row
// before.
void TBL_REG_BINDING::mSetHostVarZero() {
  TBL_REG_BINDING_VCID = TBL_REG_BINDING_instId = TBL_REG_BINDING_bindState =
      TBL_REG_BINDING_deRegRsn = 0;
  TBL_REG_BINDING_mRowId = TBL_REG_BINDING_contactInfoFlag = TBL_REG_BINDING_cseq = 0;
  TBL_REG_BINDING_defaultRegiExpires = TBL_REG_BINDING_minRegiExpires =
      TBL_REG_BINDING_maxRegiExpires = TBL_REG_BINDING_expires = TBL_REG_BINDING_nonceCnt = 0;
  TBL_REG_BINDING_bindId = TBL_REG_BINDING_userPtr = 0;
  TBL_REG_BINDING_qval = 0;
  auto clear = [](auto &v) {
    v.len = 0;
    v.arr[0] = '\0';
  };
  clear(TBL_REG_BINDING_canContact);
  clear(TBL_REG_BINDING_aor);
  clear(TBL_REG_BINDING_contact);
  clear(TBL_REG_BINDING_fromUri);
  clear(TBL_REG_BINDING_sipCallId);
  clear(TBL_REG_BINDING_uaInfo);
  clear(TBL_REG_BINDING_prid);
  clear(TBL_REG_BINDING_pathList);
  clear(TBL_REG_BINDING_nonce);
  clear(TBL_REG_BINDING_opaque);
  clear(TBL_REG_BINDING_ccfUri);
  clear(TBL_REG_BINDING_ecfUri);
  // The record columns are filled with the digit '0' instead of being emptied, because fromHex
  // accepts only the full length. All digits '0' decode to a record of zero bytes.
  auto zeros = [](auto &v) {
    int32_t n = static_cast<int32_t>(sizeof(v.arr)) - 1;
    memset(v.arr, '0', static_cast<size_t>(n));
    v.arr[n] = '\0';
    v.len = n;
  };
  zeros(TBL_REG_BINDING_timeInfo);
  zeros(TBL_REG_BINDING_flags);
  zeros(TBL_REG_BINDING_assocUriList);
  zeros(TBL_REG_BINDING_multiAuthInfo);
}

// ---- row statements

namespace {

// Loads the shared host variables from a row. The next insert, update or fetch overwrites them, so
// the statement must run before any other row is handled.
void rowToHostVars(const TBL_REG_BINDING &r) {
  TBL_REG_BINDING_VCID = r.VCID;
  TBL_REG_BINDING_mRowId = r.mRowId;
  TBL_REG_BINDING_instId = r.instId;
  TBL_REG_BINDING_bindId = r.bindId;
  toVar(&TBL_REG_BINDING_canContact, r.canContact);
  toVar(&TBL_REG_BINDING_aor, r.aor);
  toVar(&TBL_REG_BINDING_contact, r.contact);
  TBL_REG_BINDING_contactInfoFlag = r.contactInfoFlag;
  toVar(&TBL_REG_BINDING_fromUri, r.fromUri);
  toVar(&TBL_REG_BINDING_sipCallId, r.sipCallId);
  TBL_REG_BINDING_cseq = r.cseq;
  toVar(&TBL_REG_BINDING_uaInfo, r.uaInfo);
  toVar(&TBL_REG_BINDING_prid, r.prid);
  TBL_REG_BINDING_defaultRegiExpires = r.defaultRegiExpires;
  TBL_REG_BINDING_minRegiExpires = r.minRegiExpires;
  TBL_REG_BINDING_maxRegiExpires = r.maxRegiExpires;
  toHex(&TBL_REG_BINDING_timeInfo, r.timeInfo);
  TBL_REG_BINDING_qval = r.qval;
  TBL_REG_BINDING_expires = r.expires;
  TBL_REG_BINDING_bindState = r.bindState;
  TBL_REG_BINDING_userPtr = r.userPtr;
  TBL_REG_BINDING_deRegRsn = r.deRegRsn;
  toHex(&TBL_REG_BINDING_flags, r.flags);
  toHex(&TBL_REG_BINDING_assocUriList, r.assocUriList);
  toVar(&TBL_REG_BINDING_pathList, r.pathList);
  // Masking works on this copy; r is const and its own vectors stay usable.
  SipMultiAuthInfo masked = r.multiAuthInfo;
  tblRegBindingMaskSecrets(&masked);
  toHex(&TBL_REG_BINDING_multiAuthInfo, masked);
  toVar(&TBL_REG_BINDING_nonce, r.nonce);
  TBL_REG_BINDING_nonceCnt = r.nonceCnt;
  toVar(&TBL_REG_BINDING_opaque, r.opaque);
  toVar(&TBL_REG_BINDING_ccfUri, r.ccfUri);
  toVar(&TBL_REG_BINDING_ecfUri, r.ecfUri);
}

// The fetched row into r, all or nothing.
bool hostVarsToRow(const char *fn, TBL_REG_BINDING *r) {
  // All texts are checked before the first field is written, since fromVar trusts the lengths it
  // finds.
  bool texts = textOk(TBL_REG_BINDING_canContact) && textOk(TBL_REG_BINDING_aor) &&
               textOk(TBL_REG_BINDING_contact) && textOk(TBL_REG_BINDING_fromUri) &&
               textOk(TBL_REG_BINDING_sipCallId) && textOk(TBL_REG_BINDING_uaInfo) &&
               textOk(TBL_REG_BINDING_prid) && textOk(TBL_REG_BINDING_pathList) &&
               textOk(TBL_REG_BINDING_nonce) && textOk(TBL_REG_BINDING_opaque) &&
               textOk(TBL_REG_BINDING_ccfUri) && textOk(TBL_REG_BINDING_ecfUri);
  // The records are decoded into locals first. A bad column then leaves the caller's row with its
  // old contents, apart from the row id.
  SipRegTime t;
  SipRegFlags f;
  SipRegAssocUriList a;
  SipMultiAuthInfo m;
  bool hex = fromHex(&t, TBL_REG_BINDING_timeInfo) && fromHex(&f, TBL_REG_BINDING_flags) &&
             fromHex(&a, TBL_REG_BINDING_assocUriList) &&
             fromHex(&m, TBL_REG_BINDING_multiAuthInfo);
  // Its row id whatever else it holds: a reading by pages goes on past it.
  r->mRowId = TBL_REG_BINDING_mRowId;
  // The log names the row by its bindId, and where both kinds of fault are present it gives the
  // one about the texts.
  if (!texts || !hex) {
    ULOG(APP, MIN, "%s> FAIL: row bindId(%" PRIu64 ") refused: %s", fn, TBL_REG_BINDING_bindId,
         !texts ? "text past its column" : "record column not hex of its size");
    return false;
  }
  r->VCID = static_cast<uint8_t>(TBL_REG_BINDING_VCID);
  r->mRowId = TBL_REG_BINDING_mRowId;
  r->instId = static_cast<uint8_t>(TBL_REG_BINDING_instId);
  r->bindId = TBL_REG_BINDING_bindId;
  fromVar(r->canContact, TBL_REG_BINDING_canContact);
  fromVar(r->aor, TBL_REG_BINDING_aor);
  fromVar(r->contact, TBL_REG_BINDING_contact);
  r->contactInfoFlag = TBL_REG_BINDING_contactInfoFlag;
  fromVar(r->fromUri, TBL_REG_BINDING_fromUri);
  fromVar(r->sipCallId, TBL_REG_BINDING_sipCallId);
  r->cseq = TBL_REG_BINDING_cseq;
  fromVar(r->uaInfo, TBL_REG_BINDING_uaInfo);
  fromVar(r->prid, TBL_REG_BINDING_prid);
  r->defaultRegiExpires = TBL_REG_BINDING_defaultRegiExpires;
  r->minRegiExpires = TBL_REG_BINDING_minRegiExpires;
  r->maxRegiExpires = TBL_REG_BINDING_maxRegiExpires;
  // Only now, with every check passed, do the decoded records reach the row.
  r->timeInfo = t;
  r->qval = TBL_REG_BINDING_qval;
  r->expires = TBL_REG_BINDING_expires;
  r->bindState = static_cast<uint8_t>(TBL_REG_BINDING_bindState);
  r->userPtr = TBL_REG_BINDING_userPtr;
  r->deRegRsn = static_cast<uint8_t>(TBL_REG_BINDING_deRegRsn);
  r->flags = f;
  r->assocUriList = a;
  fromVar(r->pathList, TBL_REG_BINDING_pathList);
  r->multiAuthInfo = m;
  fromVar(r->nonce, TBL_REG_BINDING_nonce);
  r->nonceCnt = TBL_REG_BINDING_nonceCnt;
  fromVar(r->opaque, TBL_REG_BINDING_opaque);
  fromVar(r->ccfUri, TBL_REG_BINDING_ccfUri);
  fromVar(r->ecfUri, TBL_REG_BINDING_ecfUri);
  return true;
}

}  // namespace

// Writes this object as a new row of the cluster's table. The names in kCols, the markers and the
// entries of hostVars have to agree in number and order.
XdiRtn TBL_REG_BINDING::mInsert(uint32_t vcid) {
  const char *fn = "mInsert";
  if (!buildStmt(fn,
                 "INSERT INTO %s_%u (%s) VALUES "
                 "(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)",
                 kTBLREGBINDINGTbl, vcid, kCols))
    return xdiRtn_SQL_ERROR;
  const char *conn = mainConn(fn);
  if (conn == nullptr) return xdiRtn_INVAILD_HANDLE;
  setAutocommit(conn);
  rowToHostVars(*this);
  XdiHostVar hv[REG_BINDING_COL_CNT];
  hostVars(hv, xdiHvDir_In);
  // If the prepare fails, the execute is skipped, and outcome then reports the status of the
  // prepare and not that of a later call.
  if (xdiSqlPrepare(conn, kStmt, sql_stmt) == XDI_SQL_SUCCESS)
    xdiSqlExecute(conn, kStmt, hv, REG_BINDING_COL_CNT);
  return outcome(fn);
}

// Overwrites every column but bindId in the rows that match, with this object's values. The
// condition for all rows would give them all the same contents, so a caller normally names one
// binding. An invalid condition is refused before the connection is touched.
XdiRtn TBL_REG_BINDING::mUpdate(uint32_t vcid, const RegBindCond &cond) {
  const char *fn = "mUpdate";
  Where w;
  if (!makeWhere(cond, &w)) return xdiRtn_INVALID_VALUE;
  if (!buildStmt(fn,
                 "UPDATE %s_%u SET VCID = ?, mRowId = ?, instId = ?, canContact = ?, aor = ?, "
                 "contact = ?, contactInfoFlag = ?, fromUri = ?, sipCallId = ?, cseq = ?, "
                 "uaInfo = ?, prid = ?, defaultRegiExpires = ?, minRegiExpires = ?, "
                 "maxRegiExpires = ?, timeInfo = ?, qval = ?, expires = ?, bindState = ?, "
                 "userPtr = ?, deRegRsn = ?, flags = ?, assocUriList = ?, pathList = ?, "
                 "multiAuthInfo = ?, nonce = ?, nonceCnt = ?, opaque = ?, ccfUri = ?, "
                 "ecfUri = ?%s",
                 kTBLREGBINDINGTbl, vcid, w.mText))
    return xdiRtn_SQL_ERROR;
  const char *conn = mainConn(fn);
  if (conn == nullptr) return xdiRtn_INVAILD_HANDLE;
  setAutocommit(conn);
  rowToHostVars(*this);
  // The full set is built first and then thinned out, so that hostVars remains the one place that
  // fixes the order.
  XdiHostVar all[REG_BINDING_COL_CNT];
  hostVars(all, xdiHvDir_In);
  // Every column but bindId (the fourth), then the condition's value.
  XdiHostVar hv[REG_BINDING_COL_CNT];
  // n counts the values really bound. Leaving out bindId makes 30 of the 31, and the value of a
  // condition brings it back to 31, so the array is just large enough. The condition comes last
  // because its marker stands last in the text.
  int n = 0;
  for (int i = 0; i < REG_BINDING_COL_CNT; i++)
    if (i != 3) hv[n++] = all[i];
  if (w.mCnt == 1) hv[n++] = w.mVar;
  if (xdiSqlPrepare(conn, kStmt, sql_stmt) == XDI_SQL_SUCCESS) xdiSqlExecute(conn, kStmt, hv, n);
  return outcome(fn);
}

// Uses nothing of this object: the condition alone picks the rows, and the one for all rows
// empties the table.
XdiRtn TBL_REG_BINDING::mDelete(uint32_t vcid, const RegBindCond &cond) {
  const char *fn = "mDelete";
  Where w;
  if (!makeWhere(cond, &w)) return xdiRtn_INVALID_VALUE;
  if (!buildStmt(fn, "DELETE FROM %s_%u%s", kTBLREGBINDINGTbl, vcid, w.mText))
    return xdiRtn_SQL_ERROR;
  const char *conn = mainConn(fn);
  if (conn == nullptr) return xdiRtn_INVAILD_HANDLE;
  setAutocommit(conn);
  // Run directly without a prepare, so the statement prepared under kStmt is left alone.
  xdiSqlExecImmediate(conn, sql_stmt, &w.mVar, w.mCnt);
  return outcome(fn);
}

// Opens the selection and already fetches its first row into this object; further rows come from
// mSelectNext. A caller should therefore handle this result before asking for the next.
XdiRtn TBL_REG_BINDING::mSelect(uint32_t vcid, const RegBindCond &cond) {
  Where w;
  if (!makeWhere(cond, &w)) return xdiRtn_INVALID_VALUE;
  return mOpenSelect("mSelect", vcid, w.mText, &w.mVar, w.mCnt);
}

// Reads the rows of one instance in portions, by position and not by a count of skipped rows. With
// afterRowId 120 and rows 50 it yields up to 50 rows with ids above 120, in rising order; the
// caller passes the last id it saw to get the next portion. Rows deleted in the meantime do not
// shift the later portions.
XdiRtn TBL_REG_BINDING::mSelectPage(uint32_t vcid, uint32_t instId, int32_t afterRowId,
                                    uint32_t rows) {
  // The fixed text takes 55 characters and an unsigned number at most 10 digits, so 96 bytes hold
  // every case. The limit is printed as a number, while the instance and the row id are bound.
  char where[96];
  snprintf(where, sizeof(where), " WHERE instId = ? AND mRowId > ? ORDER BY mRowId LIMIT %u",
           rows);
  // These locals are bound by address, which is enough because the cursor is opened before this
  // method returns.
  int32_t inst = static_cast<int32_t>(instId);
  int32_t after = afterRowId;
  XdiHostVar vars[2] = {xdiHv(&inst, xdiHvDir_In), xdiHv(&after, xdiHvDir_In)};
  return mOpenSelect("mSelectPage", vcid, where, vars, 2);
}

// Common part of mSelect and mSelectPage: builds the statement, replaces the cursor and fetches
// the first row. The columns are named in the order of hostVars, because the fetch fills the
// variables by position.
XdiRtn TBL_REG_BINDING::mOpenSelect(const char *fn, uint32_t vcid, const char *where,
                                    XdiHostVar *vars, int32_t cnt) {
  if (!buildStmt(fn,
                 "SELECT VCID, mRowId, instId, bindId, canContact, aor, contact, contactInfoFlag, "
                 "fromUri, sipCallId, cseq, uaInfo, prid, defaultRegiExpires, minRegiExpires, "
                 "maxRegiExpires, timeInfo, qval, expires, bindState, userPtr, deRegRsn, flags, "
                 "assocUriList, pathList, multiAuthInfo, nonce, nonceCnt, opaque, ccfUri, ecfUri "
                 "FROM %s_%u%s",
                 kTBLREGBINDINGTbl, vcid, where))
    return xdiRtn_SQL_ERROR;
  const char *conn = mainConn(fn);
  if (conn == nullptr) return xdiRtn_INVAILD_HANDLE;
  mSetHostVarZero();
  // An earlier selection may still be open under this name. The result is not looked at, for there
  // may be nothing to close, and the calls below replace the status.
  xdiSqlClose(conn, kCur);
  s_cursorAtEnd = false;
  XdiHostVar out[REG_BINDING_COL_CNT];
  hostVars(out, xdiHvDir_Out);
  // The chain stops at the first call that fails, so the status read by fetchOutcome belongs to
  // that call. Only when all three succeed is it the status of the fetch.
  if (xdiSqlPrepare(conn, kStmt, sql_stmt) == XDI_SQL_SUCCESS &&
      xdiSqlDeclareCursor(conn, kCur, kStmt) == XDI_SQL_SUCCESS &&
      xdiSqlOpen(conn, kCur, vars, cnt) == XDI_SQL_SUCCESS)
    xdiSqlFetch(conn, kCur, out, REG_BINDING_COL_CNT);
  XdiRtn rtn = fetchOutcome(fn);
  // Remembered so that mSelectNext does not fetch from a cursor that has ended.
  if (rtn == xdiRtn_NO_DATA) s_cursorAtEnd = true;
  // A row refused keeps its row id: a reading by pages goes on past it.
  if (rtn == xdiRtn_INVALID_VALUE) mRowId = TBL_REG_BINDING_mRowId;
  // A fetched row that cannot be converted gives xdiRtn_INVALID_VALUE, the same answer as a cut
  // text. The cursor stays open, so the caller can go on with mSelectNext and lose only this row.
  if (rtn == xdiRtn_SUCCESS && !hostVarsToRow(fn, this)) return xdiRtn_INVALID_VALUE;
  return rtn;
}

// Needs an mSelect or mSelectPage before it and goes on with whichever selection was opened last.
// After the last row it answers xdiRtn_NO_DATA however often it is called.
XdiRtn TBL_REG_BINDING::mSelectNext() {
  const char *fn = "mSelectNext";
  const char *conn = mainConn(fn);
  if (conn == nullptr) return xdiRtn_INVAILD_HANDLE;
  // Asked after the connection, so a missing connection is reported as such even when the
  // selection had already ended.
  if (s_cursorAtEnd) return xdiRtn_NO_DATA;
  mSetHostVarZero();
  XdiHostVar out[REG_BINDING_COL_CNT];
  hostVars(out, xdiHvDir_Out);
  xdiSqlFetch(conn, kCur, out, REG_BINDING_COL_CNT);
  XdiRtn rtn = fetchOutcome(fn);
  if (rtn == xdiRtn_NO_DATA) s_cursorAtEnd = true;
  // As in mOpenSelect, the id of a refused row is kept, so a reader by pages can continue behind
  // it instead of meeting the same row again.
  if (rtn == xdiRtn_INVALID_VALUE) mRowId = TBL_REG_BINDING_mRowId;
  if (rtn == xdiRtn_SUCCESS && !hostVarsToRow(fn, this)) return xdiRtn_INVALID_VALUE;
  return rtn;
}

// ---- tables

Boolean TBL_REG_BINDING::sCreateTableText(uint32_t vcid, char *buf, size_t size) {
  // Each definition is followed by a comma, which is right even for the last one because the
  // primary key constraint comes after it. For cluster 3 the table is TBL_REG_BINDING_3 and the
  // constraint tbl_reg_binding_pk_3.
  XdiString s;
  s << "CREATE TABLE " << kTBLREGBINDINGTbl << "_" << vcid << " (";
  for (const char *def : kColDefs) s << " " << def << ",";
  s << " CONSTRAINT tbl_reg_binding_pk_" << vcid << " PRIMARY KEY (bindId)"
    << " )";
  int n = snprintf(buf, size, "%s", s.mGet());
  // Fails if either the string itself overflowed or the caller's buffer was too small, for in both
  // cases the text is cut.
  return n >= 0 && static_cast<size_t>(n) < size && !s.mIsOverflow() ? uTrue : uFalse;
}

// The cluster's number is appended to the index name as well, so the indexes of several clusters
// do not share a name. For cluster 3, tbl_reg_binding_uk becomes tbl_reg_binding_uk_3 on
// TBL_REG_BINDING_3. The caller gives the name without the number.
XdiRtn TBL_REG_BINDING::mCreateIndex(const char *connName, uint32_t vcid, const char *indexName,
                                     Boolean unique, int32_t type, const char *columns) {
  XdiString s;
  s << "CREATE " << (unique ? "UNIQUE " : "") << "INDEX " << indexName << "_" << vcid << " ON "
    << kTBLREGBINDINGTbl << "_" << vcid << "(" << columns << " ) INDEXTYPE IS "
    << xdiIdxType2Str(type);
  return xdiAltibaseSQLExecute(connName, s);
}

// Takes the same bare index name as mCreateIndex and appends the number itself.
XdiRtn TBL_REG_BINDING::mDropIndex(const char *connName, uint32_t vcid, const char *indexName) {
  XdiString s;
  s << "DROP INDEX " << indexName << "_" << vcid;
  return xdiAltibaseSQLExecute(connName, s);
}

// Makes sure that the table exists on every replication connection and then adds it to the
// replication. Existing tables are counted and left alone, so the call can be repeated at each
// start. xdiRtn_SUCCESS means that the table is there everywhere and was added to the replication.
XdiRtn TBL_REG_BINDING::mCreateTable(uint32_t vcid) {
  const char *fn = "mCreateTable";
  if (gXdiConn.mEstablishRepConn(0) <= 0) {
    ULOG(APP, CRIT, "%s> mEstablishRepConn ERROR: connection not exist", fn);
    return xdiRtn_SQL_ERROR;
  }
  int32_t repCnt = gXdiConn.mRepCnt;
  // tableCnt counts the connections that have the table, found or new, and failCnt the indexes
  // that could not be made. Together they decide below between undoing, stopping and going on to
  // the replication.
  int32_t tableCnt = 0, failCnt = 0;
  XdiRtn idxRtn = xdiRtn_SUCCESS;
  char create[4096];
  sCreateTableText(vcid, create, sizeof(create));
  char name[64];
  tblName(vcid, name, sizeof(name));
  for (int32_t i = 0; i < repCnt; i++) {
    // Only two connections have names. A higher number, like a connection that is down, is logged
    // and not counted, so tableCnt stays below repCnt and the replication step is not reached.
    char *conn = i < 2 ? gXdiConn.mGetRepConnName(i) : nullptr;
    if (conn == nullptr) {
      ULOG(APP, CRIT, "%s> REP CONNECT IS ABNORMAL", fn);
      continue;
    }
    // Cluster 0 is looked up under its full name too, so a restart finds what it created.
    XdiRtn ex = vcid == 0 ? xdiAltibaseExistTable(conn, name, 0)
                          : xdiAltibaseExistTable(conn, kTBLREGBINDINGTbl, vcid);
    if (ex == xdiRtn_EXIST) {
      tableCnt++;
      ULOG(APP, INFO, "%s> TABLE TBL_REG_BINDING EXIST: CONN(%s) REPNO(%d) TABLECNT(%d) REPCNT(%d)",
           fn, conn, i, tableCnt, repCnt);
      continue;
    }
    ULOG(APP, CRIT,
         "%s> TABLE TBL_REG_BINDING NOT EXIST: CONN(%s) REPNO(%d) TABLECNT(%d) REPCNT(%d)", fn,
         conn, i, tableCnt, repCnt);
    // Built anew for each connection from the same text, so the tables come out alike.
    XdiString sql(create);
    if (xdiAltibaseSQLExecute(conn, sql) == xdiRtn_SUCCESS) {
      tableCnt++;
      ULOG(APP, INFO,
           "%s> CREATE TABLE TBL_REG_BINDING SUCCESS: CONN(%s) REPNO(%d) TABLECNT(%d) REPCNT(%d)",
           fn, conn, i, tableCnt, repCnt);
      // Made only together with a new table. It keeps VCID and mRowId, the pair that serves as the
      // shadow key, unique among the rows.
      XdiRtn r =
          mCreateIndex(conn, vcid, "tbl_reg_binding_uk", uTrue, XDI_IDX_BTREE, "VCID, mRowId");
      if (r != xdiRtn_SUCCESS) {
        // Kept for the return value, so the caller learns why the index failed and not how the
        // dropping went.
        idxRtn = r;
        failCnt++;
        ULOG(
            APP, CRIT,
            "%s> CREATE INDEX tbl_reg_binding_uk ON TBL_REG_BINDING ERROR: REPCNT(%d) TABLECNT(%d) "
            "FAILCNT(%d)",
            fn, repCnt, tableCnt, failCnt);
      }
    } else {
      ULOG(APP, CRIT,
           "%s> CREATE TABLE TBL_REG_BINDING ERROR: CONN(%s) REPNO(%d) TABLECNT(%d) REPCNT(%d)", fn,
           conn, i, tableCnt, repCnt);
    }
  }
  // A table without its unique index is not left standing: mDropTable removes it. That method
  // closes and opens the replication connections itself.
  if (failCnt > 0) {
    if (mDropTable(vcid) == xdiRtn_SUCCESS)
      ULOG(APP, CRIT, "%s> DROP TABLE TBL_REG_BINDING SUCCESS", fn);
    else
      ULOG(APP, CRIT, "%s> DROP TABLE TBL_REG_BINDING ERROR", fn);
    gXdiConn.mCloseRepConn();
    return idxRtn;
  }
  // Without a replication name, or with the table missing on some connection, the work ends here.
  // With repCnt 2 and tableCnt 1 the one table stays and the caller gets xdiRtn_NOT_EXIST. The
  // same answer comes when no replication is configured, even if all tables exist, so it does not
  // by itself mean that a table is missing.
  if (gXdiConn.mConnScfg.mRepName[0] == '\0' || tableCnt != repCnt) {
    gXdiConn.mCloseRepConn();
    return xdiRtn_NOT_EXIST;
  }
  // The replication is altered over connections set up with 1, while the tables were made over
  // those set up with 0.
  if (gXdiConn.mEstablishRepConn(1) <= 0) {
    ULOG(APP, CRIT, "%s> mEstablishRepConn ERROR: connection not exist", fn);
    return xdiRtn_SQL_ERROR;
  }
  XdiRtn rtn = vcid == 0 ? xdiAddReplication(name, 0) : xdiAddReplication(kTBLREGBINDINGTbl, vcid);
  if (rtn != xdiRtn_SUCCESS)
    ULOG(APP, CRIT, "%s> ALTER REPLICATION ADD ERROR", fn);
  else
    ULOG(APP, CRIT, "%s> ALTER REPLICATION ADD SUCCESS", fn);
  gXdiConn.mCloseRepConn();
  return rtn;
}

// Works in two steps with separate connections: the table is first taken out of the replication,
// then dropped on each connection. mCreateTable goes the opposite way, table first and replication
// last.
XdiRtn TBL_REG_BINDING::mDropTable(uint32_t vcid) {
  const char *fn = "mDropTable";
  if (gXdiConn.mEstablishRepConn(1) <= 0) {
    ULOG(APP, CRIT, "%s> mEstablishRepConn ERROR: connection not exist", fn);
    return xdiRtn_SQL_ERROR;
  }
  // Without a replication name there is nothing to take out. An error here is only logged, and the
  // dropping is still tried.
  if (gXdiConn.mConnScfg.mRepName[0] != '\0') {
    char name[64];
    tblName(vcid, name, sizeof(name));
    XdiRtn r = vcid == 0 ? xdiDelReplication(name, 0) : xdiDelReplication(kTBLREGBINDINGTbl, vcid);
    if (r != xdiRtn_SUCCESS) ULOG(APP, CRIT, "%s> ALTER REPLICATION DROP ERROR(%d)", fn, r);
  }
  gXdiConn.mCloseRepConn();
  if (gXdiConn.mEstablishRepConn(0) <= 0) {
    ULOG(APP, CRIT, "%s> mEstablishRepConn ERROR: connection not exist", fn);
    return xdiRtn_SQL_ERROR;
  }
  // Keeps the most recent failure; a later success does not clear it. If the first connection
  // fails and the second succeeds, the caller still gets the first one's error.
  XdiRtn last = xdiRtn_SUCCESS;
  for (int32_t i = 0; i < gXdiConn.mRepCnt && i < 2; i++) {
    char *conn = gXdiConn.mGetRepConnName(i);
    if (conn == nullptr) {
      ULOG(APP, CRIT, "%s> REP CONNECT IS ABNORMAL", fn);
      continue;
    }
    XdiString s;
    s << "DROP TABLE " << kTBLREGBINDINGTbl << "_" << vcid;
    XdiRtn r = xdiAltibaseSQLExecute(conn, s);
    if (r != xdiRtn_SUCCESS) {
      last = r;
      ULOG(APP, CRIT, "%s> DROP TABLE TBL_REG_BINDING ERROR(%d)", fn, r);
    } else {
      ULOG(APP, CRIT, "%s> DROP TABLE TBL_REG_BINDING SUCCESS(%d)", fn, 0);
    }
  }
  gXdiConn.mCloseRepConn();
  return last;
}

// ---- shadow rows

void TBL_REG_BINDING::mFillShadow(TBL_REG_BINDING_SHADOW_TYPE *img, bool keys) const {
  // Cleared first so that the bytes behind short texts and the gaps between fields do not carry
  // over from the row before; the image is shared and used again.
  memset(img, 0, sizeof(*img));
  img->VCID = VCID;
  // An update leaves mRowId and bindId at zero in the image; both travel beside it as arguments of
  // the row request. VCID is set either way.
  if (keys) {
    img->mRowId = mRowId;
    img->bindId = bindId;
  }
  img->instId = instId;
  // These copies may fill their field without a NUL, see tblregbindingCopyText.
  tblregbindingCopyText(img->canContact, sizeof(img->canContact), canContact);
  tblregbindingCopyText(img->aor, sizeof(img->aor), aor);
  tblregbindingCopyText(img->contact, sizeof(img->contact), contact);
  img->contactInfoFlag = contactInfoFlag;
  tblregbindingCopyText(img->fromUri, sizeof(img->fromUri), fromUri);
  tblregbindingCopyText(img->sipCallId, sizeof(img->sipCallId), sipCallId);
  img->cseq = cseq;
  tblregbindingCopyText(img->uaInfo, sizeof(img->uaInfo), uaInfo);
  tblregbindingCopyText(img->prid, sizeof(img->prid), prid);
  img->defaultRegiExpires = defaultRegiExpires;
  img->minRegiExpires = minRegiExpires;
  img->maxRegiExpires = maxRegiExpires;
  xdiBin2HexStr(reinterpret_cast<const uint8_t *>(&timeInfo), sizeof(timeInfo), img->timeInfo);
  img->qval = qval;
  img->expires = expires;
  img->bindState = bindState;
  img->userPtr = userPtr;
  img->deRegRsn = deRegRsn;
  xdiBin2HexStr(reinterpret_cast<const uint8_t *>(&flags), sizeof(flags), img->flags);
  xdiBin2HexStr(reinterpret_cast<const uint8_t *>(&assocUriList), sizeof(assocUriList),
                img->assocUriList);
  tblregbindingCopyText(img->pathList, sizeof(img->pathList), pathList);
  // The shadow row gets the same masking as the database row, again on a copy, so the secrets stay
  // in this object only.
  SipMultiAuthInfo masked = multiAuthInfo;
  tblRegBindingMaskSecrets(&masked);
  xdiBin2HexStr(reinterpret_cast<const uint8_t *>(&masked), sizeof(masked), img->multiAuthInfo);
  tblregbindingCopyText(img->nonce, sizeof(img->nonce), nonce);
  img->nonceCnt = nonceCnt;
  tblregbindingCopyText(img->opaque, sizeof(img->opaque), opaque);
  tblregbindingCopyText(img->ccfUri, sizeof(img->ccfUri), ccfUri);
  tblregbindingCopyText(img->ecfUri, sizeof(img->ecfUri), ecfUri);
}

namespace {

// Describes the table under the same name as in the database. Everything not set here is zero,
// which is also what a row request passes as rowMaxCnt.
XdiTblMeta shadowMeta(uint32_t vcid, int32_t rowMaxCnt) {
  XdiTblMeta m;
  memset(&m, 0, sizeof(m));
  snprintf(m.tblName, sizeof(m.tblName), "%s_%d", kTBLREGBINDINGTbl, static_cast<int>(vcid));
  m.rowMaxCnt = rowMaxCnt;
  m.rowSize = REG_BINDING_SHADOW_SIZE;
  m.colCnt = REG_BINDING_COL_CNT;
  return m;
}

// The description of a row request of the cluster's table: the last one made is kept, for the
// requests come from one cluster after another and its name is otherwise printed per row.
const XdiTblMeta *shadowRowMeta(uint32_t vcid) {
  static XdiTblMeta last;
  // Needed because lastVcid starts at 0: without it, a first request for cluster 0 would seem to
  // match and get a description that was never filled.
  static bool made = false;
  static uint32_t lastVcid = 0;
  if (!made || lastVcid != vcid) {
    // The pointer returned earlier leads to this same object, so it must not be kept across a
    // request for another cluster.
    last = shadowMeta(vcid, 0);
    lastVcid = vcid;
    made = true;
  }
  return &last;
}

// Logs the result and passes it on unchanged, so the row requests can return it directly.
XdiRtn shadowOutcome(const char *fn, const char *req, XdiRtn r) {
  if (r != xdiRtn_SUCCESS)
    ULOG(APP, CRIT, "%s> %s ERROR(%d:%s)", fn, req, r, rtnName(r));
  else
    ULOG(APP, DEB0, "%s> %s SUCCESS(%d)", fn, req, r);
  return r;
}

}  // namespace

// Sets up the cluster's shadow table with its limit of rows. The row requests below describe the
// table by the same name, size and number of columns.
XdiRtn TBL_REG_BINDING::mCreateShadow(uint32_t vcid, int32_t rowMaxCnt) {
  const char *fn = "mCreateShadow";
  XdiTblMeta m = shadowMeta(vcid, rowMaxCnt);
  XdiColMeta cols[REG_BINDING_COL_CNT];
  // The call is given a copy, so the constant table of columns stays out of its reach.
  memcpy(cols, colMeta, sizeof(cols));
  XdiRtn r = xdiCreateShadow(&m, cols);
  if (r != xdiRtn_SUCCESS)
    ULOG(APP, CRIT, "%s> xdiCreateShadow ERROR(%d:%s)", fn, r, rtnName(r));
  else
    ULOG(APP, MIN, "%s> xdiCreateShadow SUCCESS(%d)", fn, r);
  return r;
}

// The argument picks the table, while the row's key is taken from this object's VCID and mRowId.
// Both, and bindId, must be set before the call.
XdiRtn TBL_REG_BINDING::mInsertShadow(uint32_t vcid) {
  const XdiTblMeta *m = shadowRowMeta(vcid);
  mFillShadow(&TBL_REG_BINDING_SHADOW, true);
  return shadowOutcome(
      "mInsertShadow", "xdiInsertShadow",
      xdiShadowKeepRow(XDI_CMD_INSERT_SHADOW, m, VCID, mRowId, &TBL_REG_BINDING_SHADOW, bindId));
}

XdiRtn TBL_REG_BINDING::mUpdateShadow(uint32_t vcid) {
  const XdiTblMeta *m = shadowRowMeta(vcid);
  // Filled without the keys: the row to change is named by the arguments of the request, not by
  // the image.
  mFillShadow(&TBL_REG_BINDING_SHADOW, false);
  return shadowOutcome(
      "mUpdateShadow", "xdiUpdateShadow",
      xdiShadowKeepRow(XDI_CMD_UPDATE_SHADOW, m, VCID, mRowId, &TBL_REG_BINDING_SHADOW, bindId));
}

// Needs no image, only the object's VCID, mRowId and bindId; the shared image keeps what the last
// insert or update put there.
XdiRtn TBL_REG_BINDING::mDeleteShadow(uint32_t vcid) {
  const XdiTblMeta *m = shadowRowMeta(vcid);
  return shadowOutcome("mDeleteShadow", "xdiDeleteShadow",
                       xdiShadowKeepRow(XDI_CMD_DELETE_SHADOW, m, VCID, mRowId, nullptr, bindId));
}

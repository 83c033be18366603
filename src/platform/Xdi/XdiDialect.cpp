/*
 * Adapts SQL text and host variables for the database drivers and keeps the transaction rules of a
 * Session. The text functions scan by hand, with wordAt and skipSpace as their base: translate
 * rewrites a statement, while alterKind splits off the two ALTER forms, whose remaining text has
 * parsers of its own here. The host variable functions check and move values between the caller's
 * memory and a driver, reporting through XdiSqlStatus. Session ties statements to transactions
 * through mAutocommit and mDoomed: mJoin opens a transaction when one is needed, and mEnd closes
 * it and clears the doomed mark.
 */
#include "platform/Xdi/XdiDialect.h"

#include <strings.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace xdidialect {
namespace {

bool sSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Words at p, separated by blanks; the end of the last word in *end.
bool sWordsAt(const char *p, const char *const *words, int n, const char **end) {
  // The first word must start exactly at p; each later one needs at least one blank before it.
  // *end is written only on a full match, so a caller may pass the address of its own cursor and
  // keep it after a mismatch.
  for (int i = 0; i < n; i++) {
    if (i > 0) {
      if (!sSpace(*p)) return false;
      p = skipSpace(p);
    }
    if (!wordAt(p, words[i])) return false;
    p += strlen(words[i]);
  }
  *end = p;
  return true;
}

// Reads an identifier at *p into out (at most size - 1 characters).
bool sTakeName(const char **p, char *out, size_t size) {
  // The cursor moves only on success. A name that does not fit is refused, not cut: with a size of
  // 128 the longest one accepted has 127 characters.
  const char *s = skipSpace(*p);
  size_t n = 0;
  while (idChar(s[n])) n++;
  if (n == 0 || n >= size) return false;
  memcpy(out, s, n);
  out[n] = '\0';
  *p = s + n;
  return true;
}

bool sTakeWord(const char **p, const char *w) {
  const char *s = skipSpace(*p);
  if (!wordAt(s, w)) return false;
  *p = s + strlen(w);
  return true;
}

// Reads user.table, with blanks allowed around the dot. user must hold XDI_SQL_NAME_LEN bytes and
// table 128. A failure after the user name leaves the cursor moved, so the caller has to give up,
// not try another form.
bool sTakeQualified(const char **p, char *user, char *table) {
  if (!sTakeName(p, user, XDI_SQL_NAME_LEN)) return false;
  const char *s = skipSpace(*p);
  if (*s != '.') return false;
  *p = s + 1;
  return sTakeName(p, table, 128);
}

}  // namespace

bool idChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '$';
}

const char *skipSpace(const char *p) {
  while (sSpace(*p)) p++;
  return p;
}

// Compares without regard to case and wants the word to end there: FROM matches "from dual" but
// not "FROMAGE". What stands before p is the caller's matter. The byte at p[n] is read only after
// n characters matched, so never past the NUL.
bool wordAt(const char *p, const char *w) {
  size_t n = strlen(w);
  return strncasecmp(p, w, n) == 0 && !idChar(p[n]);
}

// One pass over the text, copying quoted parts untouched. With marks, each ? becomes a numbered $n
// and a lone DOUBLE becomes DOUBLE PRECISION. "SELECT ? FROM DUAL" gives "SELECT $1 " with nMarks
// 1: the word is copied whole, the mark numbered, and FROM DUAL dropped while the blank before it
// stays.
std::string translate(const char *in, bool marks, int32_t *nMarks) {
  static const char *const kDual[] = {"FROM", "DUAL"};
  static const char *const kBtree[] = {"INDEXTYPE", "IS", "BTREE"};
  static const char *const kPrecision[] = {"DOUBLE", "PRECISION"};
  std::string out;
  out.reserve(strlen(in) + 16);
  char quote = '\0';
  int32_t n = 0;
  const char *p = in;
  while (*p != '\0') {
    char c = *p;
    // Inside quotes nothing is rewritten, so a ? in '...' is neither counted nor numbered.
    if (quote != '\0') {
      out += c;
      p++;
      if (c == quote) quote = '\0';  // a doubled quote reopens on the next character
      continue;
    }
    if (c == '\'' || c == '"') {
      quote = c;
      out += c;
      p++;
      continue;
    }
    // Marks are counted even when they are copied as they are, so nMarks is right in both modes.
    if (c == '?') {
      n++;
      if (marks) {
        out += '$';
        out += std::to_string(n);
      } else {
        out += c;
      }
      p++;
      continue;
    }
    // A rewrite may start only where the character before is not part of a name. The test looks at
    // the input, not at out, so text dropped just before does not disturb it.
    bool boundary = p == in || !idChar(p[-1]);
    const char *end;
    // Only the 8 characters of the prefix are skipped: SYSTEM_.SYS_TABLES_ becomes SYS_TABLES_.
    if (boundary && strncasecmp(p, "SYSTEM_.", 8) == 0) {
      p += 8;
      continue;
    }
    if (boundary && (sWordsAt(p, kDual, 2, &end) || sWordsAt(p, kBtree, 3, &end))) {
      p = end;
      continue;
    }
    if (marks && boundary && wordAt(p, "DOUBLE")) {
      // A DOUBLE PRECISION already written in full is copied as one piece; otherwise the second
      // word would end up in the result twice.
      if (sWordsAt(p, kPrecision, 2, &end)) {
        out.append(p, static_cast<size_t>(end - p));
        p = end;
      } else {
        out += "DOUBLE PRECISION";
        p += 6;
      }
      continue;
    }
    if (boundary && idChar(c)) {  // a whole word at once, so that no part of it matches above
      const char *w = p;
      while (idChar(*p)) p++;
      out.append(w, static_cast<size_t>(p - w));
      continue;
    }
    out += c;
    p++;
  }
  if (nMarks != nullptr) *nMarks = n;
  return out;
}

bool isDml(const char *text) {
  const char *p = skipSpace(text);
  return wordAt(p, "INSERT") || wordAt(p, "UPDATE") || wordAt(p, "DELETE");
}

// Returns 1 for ALTER SESSION, 2 for ALTER REPLICATION and 0 for anything else. *rest points into
// text, just behind the second word, and is left alone when the result is 0.
int alterKind(const char *text, const char **rest) {
  const char *p = skipSpace(text);
  if (!wordAt(p, "ALTER")) return 0;
  const char *q = skipSpace(p + 5);
  if (wordAt(q, "SESSION")) {
    *rest = q + 7;
    return 1;
  }
  if (wordAt(q, "REPLICATION")) {
    *rest = q + 11;
    return 2;
  }
  return 0;
}

// Takes the text behind ALTER SESSION. "SET QUERY_TIMEOUT = 30" stores 30; a negative number, one
// above INT32_MAX, or one followed by anything but blanks gives 22023 and leaves *secs unchanged.
int32_t parseQueryTimeout(const char *text, int64_t *secs, XdiSqlStatus *st) {
  static const char *const kWords[] = {"SET", "QUERY_TIMEOUT"};
  const char *p = skipSpace(text);
  if (!sWordsAt(p, kWords, 2, &p) || *(p = skipSpace(p)) != '=')
    return xdiSqlSetStatus(st, XDI_SQL_ERROR, "42000", "unsupported session setting");
  p = skipSpace(p + 1);
  char *end = nullptr;
  errno = 0;
  long long v = strtoll(p, &end, 10);
  if (end == p || errno != 0 || v < 0 || v > INT32_MAX || *skipSpace(end) != '\0')
    return xdiSqlSetStatus(st, XDI_SQL_ERROR, "22023", "invalid query timeout");
  *secs = v;
  return XDI_SQL_SUCCESS;
}

int32_t parseAlterReplication(const char *text, ReplChange *c, XdiSqlStatus *st) {
  // Zeroed first, so that STOP and START, which name no tables, leave the four user and table
  // names empty.
  memset(c, 0, sizeof(*c));
  const char *p = text;
  if (!sTakeName(&p, c->mRep, sizeof(c->mRep)))
    return xdiSqlSetStatus(st, XDI_SQL_ERROR, "42000", "replication name expected");
  if (sTakeWord(&p, "STOP"))
    c->mVerb = ReplChange::kStop;
  else if (sTakeWord(&p, "START"))
    c->mVerb = ReplChange::kStart;
  else if (sTakeWord(&p, "ADD"))
    c->mVerb = ReplChange::kAdd;
  else if (sTakeWord(&p, "DROP"))
    c->mVerb = ReplChange::kDrop;
  else
    return xdiSqlSetStatus(st, XDI_SQL_ERROR, "42000", "unsupported replication change");
  // Relies on the order of the verbs: ADD and DROP must be kAdd or above and need the table
  // clause, as in "rep1 ADD TABLE FROM u1.t1 TO u2.t2", while STOP and START must lie below it.
  if (c->mVerb >= ReplChange::kAdd &&
      !(sTakeWord(&p, "TABLE") && sTakeWord(&p, "FROM") &&
        sTakeQualified(&p, c->mLocalUser, c->mLocalTable) && sTakeWord(&p, "TO") &&
        sTakeQualified(&p, c->mRemoteUser, c->mRemoteTable)))
    return xdiSqlSetStatus(st, XDI_SQL_ERROR, "42000", "TABLE FROM user.table TO user.table");
  if (*skipSpace(p) != '\0')
    return xdiSqlSetStatus(st, XDI_SQL_ERROR, "42000", "unexpected text after the change");
  return XDI_SQL_SUCCESS;
}

// An allow list: letters, digits, dot, dash, underscore, and the colon that IPv6 addresses need.
// Blanks, quotes, slashes and = are refused, as are an empty name and a leading dot.
bool plainHost(const char *host) {
  size_t n = 0;
  for (; host[n] != '\0'; n++) {
    char c = host[n];
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '-' || c == '_' || c == ':';
    if (!ok) return false;
  }
  return n > 0 && host[0] != '.';
}

int32_t checkInputs(int32_t marks, const XdiHostVar *in, int32_t nIn, XdiSqlStatus *st) {
  if (nIn < 0 || nIn != marks || (nIn > 0 && in == nullptr))
    return xdiSqlSetStatus(st, XDI_SQL_ERROR, "07001", "statement takes %d values, %d given", marks,
                           nIn);
  return XDI_SQL_SUCCESS;
}

int32_t noAddress(int32_t i, XdiSqlStatus *st) {
  return xdiSqlSetStatus(st, XDI_SQL_ERROR, "07002", "host variable %d has no address", i);
}

int32_t unknownKind(const XdiHostVar &hv, int32_t i, XdiSqlStatus *st) {
  return xdiSqlSetStatus(st, XDI_SQL_ERROR, "HY003", "host variable %d: unknown kind %d", i,
                         static_cast<int>(hv.mKind));
}

// Hands out a pointer into the host variable, not a copy, so that memory must stay unchanged while
// *text is in use. A VarChar with a length of 0 or more uses that length; otherwise the text ends
// at the first NUL or at mMaxLen, so a full array needs no NUL. A negative VarChar length means
// SQL NULL.
int32_t inText(const XdiHostVar &hv, int32_t i, const char **text, int32_t *len, bool *isNull,
               XdiSqlStatus *st) {
  if (hv.mMaxLen <= 0)
    return xdiSqlSetStatus(st, XDI_SQL_ERROR, "07002", "host variable %d has no room", i);
  const char *t = static_cast<const char *>(hv.mAddr);
  int32_t n;
  if (hv.mKind == xdiHv_VarChar && hv.mLen != nullptr && *hv.mLen >= 0)
    n = *hv.mLen;
  else
    n = static_cast<int32_t>(strnlen(t, static_cast<size_t>(hv.mMaxLen)));
  // Only an explicit length can be too long, as strnlen stops at mMaxLen: length 12 in an array of
  // 10 gives 22001.
  if (n > hv.mMaxLen)
    return xdiSqlSetStatus(st, XDI_SQL_ERROR, "22001", "host variable %d: length %d > %d", i, n,
                           hv.mMaxLen);
  *isNull = hv.mKind == xdiHv_VarChar && hv.mLen != nullptr && *hv.mLen < 0;
  *text = t;
  *len = n;
  return XDI_SQL_SUCCESS;
}

void intRange(XdiHvKind kind, int64_t *lo, int64_t *hi) {
  switch (kind) {
    case xdiHv_I16:
      *lo = INT16_MIN, *hi = INT16_MAX;
      break;
    case xdiHv_U16:
      *lo = 0, *hi = UINT16_MAX;
      break;
    case xdiHv_I32:
      *lo = INT32_MIN, *hi = INT32_MAX;
      break;
    case xdiHv_U32:
      *lo = 0, *hi = UINT32_MAX;
      break;
    default:
      *lo = INT64_MIN, *hi = INT64_MAX;
      break;
  }
}

// Narrows without a check, so the caller must first hold v against the limits from intRange. A
// kind that is no integer writes nothing.
void putInt(const XdiHostVar &hv, int64_t v) {
  switch (hv.mKind) {
    case xdiHv_I16:
      *static_cast<int16_t *>(hv.mAddr) = static_cast<int16_t>(v);
      break;
    case xdiHv_U16:
      *static_cast<uint16_t *>(hv.mAddr) = static_cast<uint16_t>(v);
      break;
    case xdiHv_I32:
      *static_cast<int32_t *>(hv.mAddr) = static_cast<int32_t>(v);
      break;
    case xdiHv_U32:
      *static_cast<uint32_t *>(hv.mAddr) = static_cast<uint32_t>(v);
      break;
    case xdiHv_I64:
      *static_cast<int64_t *>(hv.mAddr) = v;
      break;
    case xdiHv_U64:
      *static_cast<uint64_t *>(hv.mAddr) = static_cast<uint64_t>(v);
      break;
    default:
      break;
  }
}

int32_t outText(const XdiHostVar &hv, int32_t col, const char *text, int32_t len, bool isNull,
                XdiSqlStatus *st) {
  if (hv.mMaxLen <= 0)
    return xdiSqlSetStatus(st, XDI_SQL_ERROR, "07002", "host variable %d has no room", col);
  char *arr = static_cast<char *>(hv.mAddr);
  if (isNull) {
    arr[0] = '\0';
    if (hv.mLen != nullptr) *hv.mLen = -1;
    return XDI_SQL_SUCCESS;
  }
  // One byte is kept for the NUL. Ten characters into an array of 8 store 7, set *mLen to 7 and
  // return XDI_SQL_SUCCESS_WITH_INFO.
  int32_t room = hv.mMaxLen - 1;
  int32_t n = len < room ? len : room;
  memcpy(arr, text, static_cast<size_t>(n));
  arr[n] = '\0';
  if (hv.mLen != nullptr) *hv.mLen = n;
  return n < len ? XDI_SQL_SUCCESS_WITH_INFO : XDI_SQL_SUCCESS;  // cut to the array
}

int32_t executed(bool dml, int64_t rows, XdiSqlStatus *st) {
  // An INSERT, UPDATE or DELETE that touched no row reports no data; another statement with 0 rows
  // is a plain success.
  if (dml && rows == 0) return xdiSqlSetStatus(st, XDI_SQL_NO_DATA, "02000", "%s", "no rows");
  xdiSqlSetStatus(st, XDI_SQL_SUCCESS, "00000", "%s", "");
  st->mRows = rows;
  return XDI_SQL_SUCCESS;
}

int32_t noMoreRows(int64_t fetched, XdiSqlStatus *st) {
  xdiSqlSetStatus(st, XDI_SQL_NO_DATA, "02000", "%s", "no rows");
  st->mRows = fetched;
  return XDI_SQL_NO_DATA;
}

int32_t rolledBack(XdiSqlStatus *st) {
  return xdiSqlSetStatus(st, XDI_SQL_ERROR, "40000", "%s",
                         "transaction rolled back: a statement in it failed");
}

// To be called before a statement runs. With autocommit off, the first statement opens the
// transaction with BEGIN and later ones find it open; after a failure has doomed it, all are
// refused with 25P02 until mEnd.
int32_t Session::mJoin(XdiSqlStatus *st) {
  if (mAutocommit) return XDI_SQL_SUCCESS;
  if (mDoomed)
    return xdiSqlSetStatus(st, XDI_SQL_ERROR, "25P02", "%s",
                           "current transaction is aborted, commands ignored until end of "
                           "transaction block");
  if (!mInTransaction()) return mVerb("BEGIN", st);
  return XDI_SQL_SUCCESS;
}

int32_t Session::mEnd(const char *verb, XdiSqlStatus *st) {
  if (mCheck(st) != XDI_SQL_SUCCESS) return st->mCode;
  // A doomed transaction can only be rolled back, whichever verb was asked for. ROLLBACK then
  // succeeds, but COMMIT returns error 40000, so that the caller does not take the lost work for
  // stored. With nothing open and nothing doomed, no verb is sent and the result is success.
  if (mDoomed) {
    mDoomed = false;
    if (mInTransaction() && mVerb("ROLLBACK", st) != XDI_SQL_SUCCESS) return st->mCode;
    if (strcmp(verb, "COMMIT") == 0) return rolledBack(st);
  } else if (mInTransaction() && mVerb(verb, st) != XDI_SQL_SUCCESS) {
    return st->mCode;
  }
  return xdiSqlSetStatus(st, XDI_SQL_SUCCESS, "00000", "%s", "");
}

int32_t Session::mSetAutocommit(Boolean on, XdiSqlStatus *st) {
  if (mCheck(st) != XDI_SQL_SUCCESS) return st->mCode;
  // Switching on commits what is open; a transaction that is over either way leaves it on.
  const int32_t code = on && !mAutocommit ? mEnd("COMMIT", st) : XDI_SQL_SUCCESS;
  // The mode can change even though an error is returned: switching on over a doomed transaction
  // rolls it back and reports 40000, yet autocommit is on if no transaction remains. If the COMMIT
  // failed and left one open, the mode stays off.
  if (code == XDI_SQL_SUCCESS || !mInTransaction()) mAutocommit = on != uFalse;
  if (code != XDI_SQL_SUCCESS) return code;
  return xdiSqlSetStatus(st, XDI_SQL_SUCCESS, "00000", "%s", "");
}

int32_t Session::mExecImmediate(const char *text, XdiSqlStatus *st) {
  if (mCheck(st) != XDI_SQL_SUCCESS) return st->mCode;
  const char *rest = nullptr;
  // The two ALTER forms are carried out by the session itself and never reach mPrepare.
  switch (alterKind(text, &rest)) {
    case 1:
      return mEnded(mAlterSession(rest, st));
    case 2:
      return mEnded(mAlterReplication(rest, st));
    default:
      break;
  }
  XdiSqlStmt *stmt = mPrepare(text, st);
  if (stmt == nullptr) return mEnded(st->mCode);
  // Run without input values. The code is kept in a local because the statement belongs to this
  // method and is deleted before the return, whether it succeeded or not.
  int32_t code = stmt->mExecute(nullptr, 0, st);
  delete stmt;
  return code;
}

}  // namespace xdidialect

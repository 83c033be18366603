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

bool wordAt(const char *p, const char *w) {
  size_t n = strlen(w);
  return strncasecmp(p, w, n) == 0 && !idChar(p[n]);
}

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
    bool boundary = p == in || !idChar(p[-1]);
    const char *end;
    if (boundary && strncasecmp(p, "SYSTEM_.", 8) == 0) {
      p += 8;
      continue;
    }
    if (boundary && (sWordsAt(p, kDual, 2, &end) || sWordsAt(p, kBtree, 3, &end))) {
      p = end;
      continue;
    }
    if (marks && boundary && wordAt(p, "DOUBLE")) {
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
  if (c->mVerb >= ReplChange::kAdd &&
      !(sTakeWord(&p, "TABLE") && sTakeWord(&p, "FROM") &&
        sTakeQualified(&p, c->mLocalUser, c->mLocalTable) && sTakeWord(&p, "TO") &&
        sTakeQualified(&p, c->mRemoteUser, c->mRemoteTable)))
    return xdiSqlSetStatus(st, XDI_SQL_ERROR, "42000", "TABLE FROM user.table TO user.table");
  if (*skipSpace(p) != '\0')
    return xdiSqlSetStatus(st, XDI_SQL_ERROR, "42000", "unexpected text after the change");
  return XDI_SQL_SUCCESS;
}

}  // namespace xdidialect

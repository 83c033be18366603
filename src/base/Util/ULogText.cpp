#include "base/Util/ULogText.h"

#include <cstdio>
#include <cstring>

namespace {

// How far a user info or a parameter value is followed: past it, nothing more of the text is
// shown anyway, and a longer run is masked whole. Keeps the work per line bounded too.
constexpr size_t kScanMax = 2 * kULogTextCut;

size_t scanEnd(size_t at, size_t len) { return len - at > kScanMax ? at + kScanMax : len; }

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool isAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}
// Ends a URI inside a header: blanks, line ends and the characters that enclose or quote it.
bool endsUri(char c) { return isSpace(c) || c == '<' || c == '>' || c == '"'; }

// Whether the len octets at t are word (lower case), in any case.
bool sameWord(const char *t, size_t len, const char *word) {
  for (size_t n = 0; n < len; n++) {
    if (word[n] == '\0') return false;
    char c = t[n];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != word[n]) return false;
  }
  return word[len] == '\0';
}

// The password of the user info that begins at 'at': [*pwStart, *pwEnd) when the user is
// followed by a colon and, before the URI ends, an at sign. A run that reaches the end of a text
// that may go on (openEnd) is taken for one, as is a run longer than the scan follows.
bool passwordAt(const char *t, size_t len, size_t at, bool openEnd, size_t *pwStart,
                size_t *pwEnd) {
  size_t end = scanEnd(at, len);
  size_t n = at;
  while (n < end && t[n] != ':' && t[n] != '@' && !endsUri(t[n])) n++;
  if (n >= end || t[n] != ':') return false;
  size_t p = n + 1;
  size_t e = p;
  end = scanEnd(p, len);
  while (e < end && t[e] != '@' && !endsUri(t[e])) e++;
  if (e == end ? end < len || openEnd : t[e] == '@') {
    *pwStart = p;
    *pwEnd = e;
    return true;
  }
  return false;
}

// The digest parameters whose values are secrets or give one away: the response and what it
// was computed from (RFC 2617, RFC 7616), and the AKA keys a challenge carries (TS 24.229).
const char *const kSecretParams[] = {"response",  "rspauth", "nonce", "cnonce",
                                     "nextnonce", "ck",      "ik"};

bool isSecretName(const char *t, size_t len) {
  if (len < 2 || len > 9) return false;
  for (const char *name : kSecretParams)
    if (sameWord(t, len, name)) return true;
  return false;
}

// The value of the parameter whose name ends at 'at' (before blanks and its '='): [*vStart,
// *vEnd), quotes kept outside; a quoted value that is not closed runs to the end.
bool paramValue(const char *t, size_t len, size_t at, size_t *vStart, size_t *vEnd) {
  size_t n = at;
  while (n < len && (t[n] == ' ' || t[n] == '\t')) n++;
  if (n >= len || t[n] != '=') return false;
  n++;
  while (n < len && (t[n] == ' ' || t[n] == '\t')) n++;
  if (n < len && t[n] == '"') {
    size_t e = n + 1;
    size_t end = scanEnd(e, len);
    while (e < end && t[e] != '"') e += t[e] == '\\' && e + 1 < end ? 2 : 1;
    *vStart = n + 1;
    *vEnd = e;
    return true;
  }
  // A token ends at a blank or a separator; the quotes and brackets a trace or a URI puts
  // around it end it too (none is in the digest values' alphabets).
  size_t e = n;
  size_t end = scanEnd(e, len);
  while (e < end && !isSpace(t[e]) && t[e] != ',' && t[e] != ';' && t[e] != '\'' && t[e] != ')' &&
         t[e] != '>')
    e++;
  *vStart = n;
  *vEnd = e;
  return true;
}

// The secret that the word [at, w) begins, if any: the password after a URI scheme ("sip:",
// "sips:", a scheme before "://"), or the value of a secret parameter. prev is the octet before
// the word as the text had it: a word after '-' or '_' is part of another name ("my-nonce"),
// while anything else may stand before a name (a blank, a comma, a quote, a line end of a dump,
// an equals sign of a trace).
bool secretAt(const char *t, size_t len, size_t at, size_t w, char prev, bool openEnd, size_t *a,
              size_t *b) {
  if (w < len && t[w] == ':') {
    size_t n = w - at;
    if ((n == 3 && sameWord(t + at, 3, "sip")) || (n == 4 && sameWord(t + at, 4, "sips")))
      return passwordAt(t, len, w + 1, openEnd, a, b);
    if (n <= 32 && len - w >= 3 && t[w + 1] == '/' && t[w + 2] == '/')
      return passwordAt(t, len, w + 3, openEnd, a, b);
    return false;
  }
  if (at > 0 && (prev == '-' || prev == '_')) return false;
  return isSecretName(t + at, w - at) && paramValue(t, len, w, a, b);
}

// What may stand of an octet in a log line: control octets other than CR, LF and TAB would
// act on a terminal or hide what follows.
char shown(char c) {
  bool control =
      (static_cast<unsigned char>(c) < 0x20 && c != '\r' && c != '\n' && c != '\t') || c == 0x7f;
  return control ? '.' : c;
}

// Into a buffer of its own, cut at kULogTextCut; a secret shows as "***".
struct Out {
  static constexpr bool kOpenEnd = false;
  char *mBuf;
  size_t mRoom;  // octets that may still be written before the terminator
  size_t mShown = 0;
  bool full() const { return mShown >= kULogTextCut || mRoom == 0; }
  void put(char c) {
    if (full()) return;
    *mBuf++ = shown(c);
    mRoom--;
    mShown++;
  }
  void mask(size_t) {
    for (const char *m = "***"; *m != '\0'; m++) put(*m);
  }
};

// Over the text itself, never longer than it was: a secret shows as up to three '*'.
struct InPlace {
  static constexpr bool kOpenEnd = false;
  char *mBuf;
  bool full() const { return false; }
  void put(char c) { *mBuf++ = shown(c); }
  void mask(size_t n) {
    for (size_t k = 0; k < n && k < 3; k++) *mBuf++ = '*';
  }
};

// Octet for octet, for a dump: the first mSkip octets (the context) are read, not written.
struct Copy {
  static constexpr bool kOpenEnd = true;
  char *mBuf;
  size_t mSkip;
  size_t mRoom;
  bool full() const { return mRoom == 0; }
  void put(char c) {
    if (mSkip > 0) {
      mSkip--;
    } else if (mRoom > 0) {
      *mBuf++ = c;
      mRoom--;
    }
  }
  void mask(size_t n) {
    for (size_t k = 0; k < n; k++) put('*');
  }
};

// A value a caller masked itself (its length kept), or a lone '-' that stands for none, is
// left as it is.
bool maskedAlready(const char *t, size_t a, size_t b) {
  if (a == b) return false;
  if (b - a == 1 && t[a] == '-') return true;
  while (a < b && t[a] == '*') a++;
  return a == b;
}

// Writes the text's shown form to o; returns how far the text was read.
template <class Sink>
size_t scrub(const char *text, size_t len, Sink &o) {
  size_t i = 0;
  char prev = '\0';
  while (i < len && !o.full()) {
    if (!isAlnum(text[i])) {
      prev = text[i];
      o.put(text[i++]);
      continue;
    }
    // A scheme or a parameter name is a word: the octets inside one need no look.
    size_t w = i + 1;
    while (w < len && isAlnum(text[w])) w++;
    size_t a = 0, b = 0;
    // A word goes on after a masked run the scan did not follow to its end.
    if ((i == 0 || !isAlnum(prev)) && secretAt(text, len, i, w, prev, Sink::kOpenEnd, &a, &b) &&
        !maskedAlready(text, a, b)) {
      // Read before o writes: over the text itself it may write up to b.
      char last = b > i ? text[b - 1] : prev;
      while (i < a) o.put(text[i++]);
      o.mask(b - a);
      prev = last;
      i = b;
      continue;
    }
    while (i < w && !o.full()) o.put(text[i++]);
    prev = text[w - 1];
  }
  return i;
}

}  // namespace

char *uLogText(const char *text, size_t len, char *out, size_t outLen) {
  if (out == nullptr || outLen == 0) return out;
  if (text == nullptr) len = 0;
  Out o{out, outLen - 1};
  size_t i = scrub(text, len, o);
  *o.mBuf = '\0';
  if (i < len && o.mRoom > 0) snprintf(o.mBuf, o.mRoom + 1, " ...(%zu octets)", len);
  return out;
}

size_t uLogScrub(char *text, size_t len) {
  if (text == nullptr) return 0;
  InPlace o{text};
  scrub(text, len, o);
  return static_cast<size_t>(o.mBuf - text);
}

size_t uLogMaskCopy(const char *text, size_t len, size_t ctx, char *out, size_t outLen) {
  if (text == nullptr || out == nullptr) return 0;
  // A secret is followed as far as the scan goes: context further back cannot reach the text.
  size_t back = ctx < kScanMax ? ctx : kScanMax;
  Copy o{out, back, outLen};
  scrub(text - back, back + len, o);
  return static_cast<size_t>(o.mBuf - out);
}

char *uLogHexDump(const void *bytes, uint32_t len, Boolean dispLen, size_t ctx) {
  // More than a dump shows: it stops at 2,043 characters, two or more for each byte.
  static unsigned char sCopy[1024];
  if (bytes == nullptr) return genUtilGetHexDump(nullptr, len, dispLen);
  size_t n = uLogMaskCopy(static_cast<const char *>(bytes), len, ctx,
                          reinterpret_cast<char *>(sCopy), sizeof(sCopy));
  return genUtilGetHexDumpOf(sCopy, static_cast<uint32_t>(n), len, dispLen);
}

bool uLogSecretName(const char *name, size_t len) {
  if (name == nullptr) return false;
  for (const char *secret : kSecretParams)
    if (sameWord(name, len, secret)) return true;
  return false;
}

size_t uLogUserShown(const char *userInfo, size_t len) {
  if (userInfo == nullptr) return 0;
  // A user has no colon: the first one begins the password.
  const void *colon = memchr(userInfo, ':', len);
  return colon != nullptr ? static_cast<size_t>(static_cast<const char *>(colon) - userInfo) + 1
                          : len;
}

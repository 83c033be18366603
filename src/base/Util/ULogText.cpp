#include "base/Util/ULogText.h"

#include <cstdio>
#include <cstring>

namespace {

// How far a user info or a parameter value is followed: one that does not end within it is
// masked to the end of the text. Keeps the work per line bounded.
constexpr size_t kScanMax = 2 * kULogTextCut;

size_t scanEnd(size_t at, size_t len) { return len - at > kScanMax ? at + kScanMax : len; }

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool isAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Ends a URI inside a header: blanks, line ends and the characters that enclose or quote it.
bool endsUri(char c) { return isSpace(c) || c == '<' || c == '>' || c == '"'; }
// What a password may hold besides letters and digits (RFC 3261: unreserved, escaped and
// "&=+$,"); anything else after a port's digits ends the port.
bool inPassword(char c) { return isAlnum(c) || (c != '\0' && strchr("-_.!~*'()%&=+$,", c)); }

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

// Past the blanks at n: blanks, tabs and header folding (a line end followed by a blank, RFC
// 3261 7.3.1), a line end given as CR LF, LF or CR.
size_t skipBlanks(const char *t, size_t len, size_t n) {
  while (n < len) {
    if (t[n] == ' ' || t[n] == '\t') {
      n++;
      continue;
    }
    size_t e = n;
    if (t[e] == '\r') e++;
    if (e < len && t[e] == '\n') e++;
    if (e == n || e >= len || (t[e] != ' ' && t[e] != '\t')) break;
    n = e;
  }
  return n;
}

// Where a password stands and how far the text it is read from goes.
struct Where {
  bool scheme;     // after a scheme with user info ("sip:", "sips:", "x://"); else an opaque part
  bool authority;  // after "x://": a '/' ends the user info
  bool outside;    // the whole text came from outside: its end may be a cut
  bool openEnd;    // the text may go on past its end (the bytes of one read)
};

// The length of the IPv6 reference at t[at] ("[2001:db8::1]"), 0 when there is none: a host,
// never a user, so its colons begin no password.
size_t ipv6At(const char *t, size_t end, size_t at) {
  if (at >= end || t[at] != '[') return 0;
  for (size_t n = at + 1; n < end; n++) {
    if (t[n] == ']') return n - at + 1;
    if (!isHex(t[n]) && t[n] != ':' && t[n] != '.') return 0;
  }
  return 0;
}

// Whether the run [p, e) is a port: digits alone, up to its end or an octet no password holds.
bool isPort(const char *t, size_t p, size_t e) {
  size_t n = p;
  while (n < e && isDigit(t[n])) n++;
  return n > p && (n == e || !inPassword(t[n]));
}

// The password of the user info that begins at 'at': [*pwStart, *pwEnd) when the user is
// followed by a colon. It ends at an at sign. One that the URI or the text ends first is a
// password cut before its at sign (a run of digits alone is a port): it ends at the URI's '>',
// and without one runs to the end of the text, which may hold its rest. One longer than the
// scan follows cannot be delimited and runs to the end of the text. An opaque part
// ("user:pw@host", no scheme before it) has no colon in its password, and is taken without its
// at sign only where the text came from outside and ends there (a log line of this system ends
// in "err(1:text)").
bool passwordAt(const char *t, size_t len, size_t at, const Where &w, size_t *pwStart,
                size_t *pwEnd) {
  size_t end = scanEnd(at, len);
  size_t n = at;
  while (n < end && t[n] != ':' && t[n] != '@' && !endsUri(t[n]) && !(w.authority && t[n] == '/')) {
    size_t v6 = w.scheme ? ipv6At(t, end, n) : 0;
    n += v6 > 0 ? v6 : 1;
  }
  if (n >= end || t[n] != ':') return false;
  size_t p = n + 1;
  size_t e = p;
  end = scanEnd(p, len);
  while (e < end && t[e] != '@' && !endsUri(t[e]) && (w.scheme || t[e] != ':')) e++;
  *pwStart = p;
  if (e < end && t[e] == '@') {
    *pwEnd = e;
    return true;
  }
  if (e < end && t[e] == ':') return false;
  if (e == end && end < len) {
    *pwEnd = len;  // not delimited within reach
    return true;
  }
  *pwEnd = e;
  if (e == p) return false;
  // The bytes go on: after a scheme the digits may too.
  if (e == len && w.openEnd && w.scheme) return true;
  if (isPort(t, p, e)) return false;
  if (!w.scheme) return w.outside && e == len;
  // A URI that its '>' closes holds all of its password; one ended otherwise was cut (by a
  // list's split at a comma, which a password may hold), and what follows may be its rest.
  if (e == len || t[e] != '>') *pwEnd = len;
  return true;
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

// The closing octet of what opened before a parameter's name ("(ck=0a0b)"), or 0.
char closerOf(char open) {
  switch (open) {
    case '(':
      return ')';
    case '[':
      return ']';
    case '{':
      return '}';
    case '\'':
      return '\'';
    default:
      return '\0';
  }
}

// Whether c ends a token value: a blank, a line end, a separator (',', ';'), the end of a URI
// or the closing octet of what opened before the parameter's name (close).
bool endsToken(char c, char close) {
  return isSpace(c) || c == ',' || c == ';' || c == '>' || (close != '\0' && c == close);
}

// The value of the parameter whose name ends at 'at' (before blanks and its '='): [*vStart,
// *vEnd), quotes kept outside. A quoted value ends at its closing quote, a token where
// endsToken says. A quoted value with text of its own right behind the closing quote
// ("a"b, a quote the parser took for an escaped one) goes on as a token. One that does not
// end within the scan, a quoted one not closed included, runs to the end of the text.
bool paramValue(const char *t, size_t len, size_t at, char open, size_t *vStart, size_t *vEnd) {
  size_t n = skipBlanks(t, len, at);
  if (n >= len || t[n] != '=') return false;
  n = skipBlanks(t, len, n + 1);
  const char close = closerOf(open);
  size_t e = n;
  size_t end = scanEnd(e, len);
  *vStart = n;
  if (n < len && t[n] == '"') {
    *vStart = ++e;
    while (e < end && t[e] != '"') e += t[e] == '\\' && e + 1 < end ? 2 : 1;
    const bool more = e + 1 < end && !endsToken(t[e + 1], close) &&
                      static_cast<unsigned char>(t[e + 1]) > 0x20 && t[e + 1] != 0x7f;
    if (e >= end || !more) {
      *vEnd = e >= end && end < len ? len : e;
      return true;
    }
    e++;
  }
  while (e < end && !endsToken(t[e], close)) e++;
  *vEnd = e == end && end < len ? len : e;
  return true;
}

// The secret that the word [at, w) begins, if any: the password after a URI scheme ("sip:",
// "sips:", a scheme before "://", any case) or of an opaque part the word is the user of, or
// the value of a secret parameter. prev is the octet before the word as the text had it: a word
// after '-' or '_' is part of another name ("my-nonce"), while anything else may stand before a
// name (a blank, a comma, a quote, a line end of a dump, an equals sign of a trace).
bool secretAt(const char *t, size_t len, size_t at, size_t w, char prev, Where where, size_t *a,
              size_t *b) {
  if (w < len && t[w] == ':') {
    size_t n = w - at;
    where.scheme = true;
    if ((n == 3 && sameWord(t + at, 3, "sip")) || (n == 4 && sameWord(t + at, 4, "sips")))
      return passwordAt(t, len, w + 1, where, a, b);
    if (n <= 32 && len - w >= 3 && t[w + 1] == '/' && t[w + 2] == '/') {
      where.authority = true;
      return passwordAt(t, len, w + 3, where, a, b);
    }
    // A telephone number follows "tel:", never a user info.
    if (n == 3 && sameWord(t + at, 3, "tel")) return false;
    where.scheme = false;
    return passwordAt(t, len, at, where, a, b);
  }
  if (at > 0 && (prev == '-' || prev == '_')) return false;
  return isSecretName(t + at, w - at) && paramValue(t, len, w, at > 0 ? prev : '\0', a, b);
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
  static constexpr Where kWhere{false, false, true, false};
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
  static constexpr Where kWhere{false, false, false, false};
  char *mBuf;
  bool full() const { return false; }
  void put(char c) { *mBuf++ = shown(c); }
  void mask(size_t n) {
    for (size_t k = 0; k < n && k < 3; k++) *mBuf++ = '*';
  }
};

// Octet for octet, for a dump: the first mSkip octets (the context) are read, not written.
struct Copy {
  static constexpr Where kWhere{false, false, true, true};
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

// Where each secret stands, for a caller that shows them in a form of its own.
struct Spans {
  static constexpr Where kWhere{false, false, true, false};
  void (*mFn)(void *, size_t, size_t);
  void *mCtx;
  size_t mPos = 0;
  bool full() const { return false; }
  void put(char) { mPos++; }
  void mask(size_t n) {
    mFn(mCtx, mPos, mPos + n);
    mPos += n;
  }
};

// A value a caller masked itself (its length kept), or a lone '-' that stands for none, is
// left as it is.
bool maskedAlready(const char *t, size_t a, size_t b) {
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
    if ((i == 0 || !isAlnum(prev)) && secretAt(text, len, i, w, prev, Sink::kWhere, &a, &b) &&
        b > a && !maskedAlready(text, a, b)) {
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
  // Context as far back as the scan goes: a secret that began further back and still runs here
  // is longer than the scan delimits (masked to the end of the bytes before it), and is not
  // found again in these.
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

void uLogSecrets(const char *text, size_t len, void (*fn)(void *ctx, size_t start, size_t end),
                 void *ctx) {
  if (text == nullptr || fn == nullptr) return;
  Spans o{fn, ctx};
  scrub(text, len, o);
}

bool uLogSecretName(const char *name, size_t len) {
  if (name == nullptr) return false;
  for (const char *secret : kSecretParams)
    if (sameWord(name, len, secret)) return true;
  return false;
}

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

// Whether the text at 'at' begins with word (lower case), in any case.
bool startsWith(const char *t, size_t len, size_t at, const char *word) {
  for (size_t n = 0; word[n] != '\0'; n++) {
    if (at + n >= len) return false;
    char c = t[at + n];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != word[n]) return false;
  }
  return true;
}

// The length of a URI scheme with its separator at 'at' ("sip:", "sips:", or a scheme before
// "://"); 0 when none starts there. prev is the octet before 'at' as the text had it.
size_t schemeAt(const char *t, size_t len, size_t at, char prev) {
  if (at > 0 && isAlnum(prev)) return 0;
  if (startsWith(t, len, at, "sip:")) return 4;
  if (startsWith(t, len, at, "sips:")) return 5;
  size_t n = at;
  while (n < len && n - at < 32 && isAlnum(t[n])) n++;
  if (n > at && startsWith(t, len, n, "://")) return n - at + 3;
  return 0;
}

// The password of the user info that begins at 'at': [*pwStart, *pwEnd) when the user is
// followed by a colon and, before the URI ends, an at sign.
bool passwordAt(const char *t, size_t len, size_t at, size_t *pwStart, size_t *pwEnd) {
  size_t n = at;
  size_t end = scanEnd(at, len);
  while (n < end && t[n] != ':' && t[n] != '@' && !endsUri(t[n])) n++;
  if (n >= end || t[n] != ':') return false;
  size_t p = n + 1;
  size_t e = p;
  end = scanEnd(p, len);
  while (e < end && t[e] != '@' && !endsUri(t[e])) e++;
  if (e == end && end < len) {
    *pwStart = p;
    *pwEnd = e;
    return true;
  }
  if (e >= len || t[e] != '@') return false;
  *pwStart = p;
  *pwEnd = e;
  return true;
}

// The digest parameters whose values are secrets or give one away: the response and what it
// was computed from (RFC 2617, RFC 7616), and the AKA keys a challenge carries (TS 24.229).
const char *const kSecretParams[] = {"response", "rspauth", "nonce", "cnonce", "nextnonce",
                                     "ck", "ik"};

// The value of a secret parameter whose name begins at 'at': [*vStart, *vEnd), quotes kept
// outside. prev is the octet before 'at' as the text had it.
bool secretParamAt(const char *t, size_t len, size_t at, char prev, size_t *vStart,
                   size_t *vEnd) {
  if (at > 0 && !isSpace(prev) && prev != ',' && prev != ';') return false;
  // The names' first letters, in either case.
  char first = static_cast<char>(t[at] | 0x20);
  if (first != 'r' && first != 'n' && first != 'c' && first != 'i') return false;
  size_t n = at;
  for (const char *name : kSecretParams) {
    if (startsWith(t, len, at, name)) {
      size_t k = at + strlen(name);
      while (k < len && (t[k] == ' ' || t[k] == '\t')) k++;
      if (k < len && t[k] == '=') {
        n = k + 1;
        break;
      }
    }
  }
  if (n == at) return false;
  while (n < len && (t[n] == ' ' || t[n] == '\t')) n++;
  if (n < len && t[n] == '"') {
    size_t e = n + 1;
    size_t end = scanEnd(e, len);
    while (e < end && t[e] != '"') e++;
    *vStart = n + 1;
    *vEnd = e;
    return true;
  }
  size_t e = n;
  size_t end = scanEnd(e, len);
  while (e < end && !isSpace(t[e]) && t[e] != ',') e++;
  *vStart = n;
  *vEnd = e;
  return true;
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
  char *mBuf;
  size_t mRoom;  // octets that may still be written before the terminator
  size_t mShown = 0;
  bool full() const { return mShown >= kULogTextCut || mRoom == 0; }
  void put(char c) {
    if (full()) return;
    *mBuf++ = c;
    mRoom--;
    mShown++;
  }
  void mask(size_t) {
    for (const char *m = "***"; *m != '\0'; m++) put(*m);
  }
};

// Over the text itself, never longer than it was: a secret shows as up to three '*'.
struct InPlace {
  char *mBuf;
  bool full() const { return false; }
  void put(char c) { *mBuf++ = c; }
  void mask(size_t n) {
    for (size_t k = 0; k < n && k < 3; k++) *mBuf++ = '*';
  }
};

// A value a caller masked itself (its length kept) is left as it is.
bool maskedAlready(const char *t, size_t a, size_t b) {
  if (a == b) return false;
  while (a < b && t[a] == '*') a++;
  return a == b;
}

// Writes the text's shown form to o; returns how far the text was read.
template <class Sink>
size_t scrub(const char *text, size_t len, Sink &o) {
  size_t i = 0;
  char prev = '\0';
  while (i < len && !o.full()) {
    size_t a = 0, b = 0;
    bool masked = false;
    // A scheme or a parameter name begins a word: the octets inside one need no look.
    if (isAlnum(text[i]) && (i == 0 || !isAlnum(prev))) {
      size_t scheme = schemeAt(text, len, i, prev);
      masked = (scheme != 0 && passwordAt(text, len, i + scheme, &a, &b)) ||
               secretParamAt(text, len, i, prev, &a, &b);
    }
    if (masked && !maskedAlready(text, a, b)) {
      // Read before o writes: over the text itself it may write up to b.
      char last = b > i ? text[b - 1] : prev;
      while (i < a) o.put(shown(text[i++]));
      o.mask(b - a);
      prev = last;
      i = b;
      continue;
    }
    prev = text[i];
    o.put(shown(text[i++]));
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

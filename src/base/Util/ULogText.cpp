#include "base/Util/ULogText.h"

#include <strings.h>

#include <cstdio>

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

bool startsWith(const char *t, size_t len, size_t at, const char *word) {
  size_t n = 0;
  while (word[n] != '\0') n++;
  return len - at >= n && strncasecmp(t + at, word, n) == 0;
}

// The length of a URI scheme with its separator at 'at' ("sip:", "sips:", or a scheme before
// "://"); 0 when none starts there.
size_t schemeAt(const char *t, size_t len, size_t at) {
  if (at > 0 && isAlnum(t[at - 1])) return 0;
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

// The value of a response parameter whose name begins at 'at': [*vStart, *vEnd), quotes kept
// outside.
bool responseAt(const char *t, size_t len, size_t at, size_t *vStart, size_t *vEnd) {
  if (at > 0 && !isSpace(t[at - 1]) && t[at - 1] != ',' && t[at - 1] != ';') return false;
  if (!startsWith(t, len, at, "response")) return false;
  size_t n = at + 8;
  while (n < len && (t[n] == ' ' || t[n] == '\t')) n++;
  if (n >= len || t[n] != '=') return false;
  n++;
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
  void mask() {
    for (const char *m = "***"; *m != '\0'; m++) put(*m);
  }
};

}  // namespace

char *uLogText(const char *text, size_t len, char *out, size_t outLen) {
  if (out == nullptr || outLen == 0) return out;
  if (text == nullptr) len = 0;
  Out o{out, outLen - 1};
  size_t i = 0;
  while (i < len && !o.full()) {
    size_t a = 0, b = 0;
    size_t scheme = schemeAt(text, len, i);
    if (scheme != 0 && passwordAt(text, len, i + scheme, &a, &b)) {
      while (i < a) o.put(text[i++]);
      o.mask();
      i = b;
      continue;
    }
    if (responseAt(text, len, i, &a, &b)) {
      while (i < a) o.put(text[i++]);
      o.mask();
      i = b;
      continue;
    }
    char c = text[i++];
    bool control =
        (static_cast<unsigned char>(c) < 0x20 && c != '\r' && c != '\n' && c != '\t') || c == 0x7f;
    o.put(control ? '.' : c);
  }
  *o.mBuf = '\0';
  if (i < len && o.mRoom > 0) snprintf(o.mBuf, o.mRoom + 1, " ...(%zu octets)", len);
  return out;
}

/*
 * Splits, trims, expands and checks byte strings. uStrTok keeps its own copy of the text and its
 * position between calls, and uses uStrTokFind for each separator test, so both change shared
 * state. The field, word and trim helpers have static buffers of their own, and results that point
 * there last until the next use of that buffer. The UTF-8 functions keep no state: one finds the
 * first malformed octet, the other shortens text that is already well-formed.
 */
#include "base/Util/UStr.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr size_t kFieldSize = 1024;
constexpr size_t kTokSize = 8192;
constexpr size_t kWordSize = 1024;
constexpr size_t kTrimSize = 4096;

char sField[kFieldSize];

char sTokBuf[kTokSize];
size_t sTokPos = 0;
char *sTokLast = nullptr;
Boolean isFind = uFalse;

char sWordBuf[kWordSize];
char sEmptyWord[1] = "";

char sTrimBuf[kTrimSize];

bool isSep(char c, const char *sep) {
  if (c == '\0' || sep == nullptr) return false;
  for (const char *p = sep; *p; ++p)
    if (*p == c) return true;
  return false;
}

}  // namespace

// For "a,b,c" and nth 1 the loop moves p to "b" and the next comma ends the field. An empty field,
// as in "a,,c", gives an empty text, not null. With an empty sep only field 0 exists, and it is
// the whole text.
char *uStrGetNthSep(const char *src, const char *sep, int nth) {
  if (src == nullptr || sep == nullptr || nth < 0) return nullptr;
  const char s = sep[0];
  const char *p = src;
  for (int i = 0; i < nth; ++i) {
    const char *q = (s == '\0') ? nullptr : strchr(p, s);
    if (q == nullptr) return nullptr;
    p = q + 1;
  }
  const char *end = (s == '\0') ? nullptr : strchr(p, s);
  size_t len = end ? static_cast<size_t>(end - p) : strlen(p);
  // A field that does not fit is refused rather than handed back cut.
  if (len >= kFieldSize) return nullptr;
  memcpy(sField, p, len);
  sField[len] = '\0';
  return sField;
}

char *uStrGetNth(const char *src, int nth) { return uStrGetNthSep(src, ",", nth); }

Boolean uStrTokFind(char src, const char *sep) {
  isFind = isSep(src, sep) ? uTrue : uFalse;
  return isFind;
}

// With "a,,b" and "," the first call returns "a" and leaves the position on the second comma; a
// call with null skips that comma and returns "b", and one more returns null.
char *uStrTok(const char *src, const char *sep) {
  if (src != nullptr) {
    size_t len = strlen(src);
    if (len >= kTokSize) {
      // Too long for the copy: nothing is left to read, not a cut text.
      sTokBuf[0] = '\0';
      sTokPos = 0;
      sTokLast = nullptr;
      return nullptr;
    }
    memcpy(sTokBuf, src, len + 1);
    sTokPos = 0;
  }
  char *p = sTokBuf + sTokPos;
  while (*p && uStrTokFind(*p, sep)) ++p;
  if (*p == '\0') {
    sTokPos = static_cast<size_t>(p - sTokBuf);
    sTokLast = nullptr;
    return nullptr;
  }
  char *tok = p;
  while (*p && !uStrTokFind(*p, sep)) ++p;
  // At the terminating zero the position must not move on, or the next call would read past the
  // text.
  if (*p) {
    *p = '\0';
    ++p;
  }
  sTokPos = static_cast<size_t>(p - sTokBuf);
  sTokLast = tok;
  return tok;
}

int _uGetToken(const char *pStr, char **argv, int maxArgv, char *pBuf, const char *pSep) {
  if (argv == nullptr || maxArgv <= 0) return 0;
  // Filled before any early return, so a caller can read all maxArgv entries even when the result
  // is 0.
  for (int i = 0; i < maxArgv; ++i) argv[i] = sEmptyWord;
  if (pStr == nullptr) return 0;
  char *buf = pBuf;
  size_t len = strlen(pStr);
  if (buf == nullptr) {
    if (len >= kWordSize) return 0;
    buf = sWordBuf;
  }
  // memmove allows pBuf to be pStr itself. The size of a given pBuf is not known here, so it must
  // hold the text and its zero.
  memmove(buf, pStr, len + 1);
  const char *sep = pSep ? pSep : "";
  int n = 0;
  char *save = nullptr;
  for (char *w = strtok_r(buf, sep, &save); w != nullptr && n < maxArgv;
       w = strtok_r(nullptr, sep, &save))
    argv[n++] = w;
  return n;
}

void uStrCutEndSpace(char *src) {
  if (src == nullptr || src[0] == '\0') return;
  // The loop stops at the first character, so a text of three spaces becomes one space.
  for (char *p = src + strlen(src) - 1; p > src && *p == ' '; --p) *p = '\0';
}

void uStrLower(char *src) {
  if (src == nullptr) return;
  for (unsigned char *p = reinterpret_cast<unsigned char *>(src); *p; ++p)
    if (isupper(*p)) *p = static_cast<unsigned char>(tolower(*p));
}

void uStrUpper(char *src) {
  if (src == nullptr) return;
  for (unsigned char *p = reinterpret_cast<unsigned char *>(src); *p; ++p)
    if (islower(*p)) *p = static_cast<unsigned char>(toupper(*p));
}

char *uStrTrimBoth(const char *pStr, const char *pDel, const char *pOneDel, char *pExtBuf) {
  if (pStr == nullptr) return nullptr;
  // 0: keep, 1: remove any number, 2: remove at most one. A table instead of a copied set, so
  // a set of any length is taken whole; a character in both sets counts as a pOneDel one.
  unsigned char kind[256] = {};
  if (pDel)
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(pDel); *p; ++p)
      kind[*p] = 1;
  if (pOneDel)
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(pOneDel); *p; ++p)
      kind[*p] = 2;

  size_t len = strlen(pStr);
  char *buf = pExtBuf;
  if (buf == nullptr) {
    // A text of 4095 bytes or more yields this message as the result, not null.
    if (len > kTrimSize - 2) {
      snprintf(sTrimBuf, sizeof(sTrimBuf), "Internal Buffer Is %d", static_cast<int>(kTrimSize));
      return sTrimBuf;
    }
    buf = sTrimBuf;
  }
  memmove(buf, pStr, len + 1);

  // A pOneDel character ends the trimming at its end: with space as pDel and a quote as pOneDel, a
  // quoted word between spaces loses the spaces and one quote per side, while spaces inside the
  // quotes stay.
  for (size_t i = len; i > 0; --i) {
    unsigned char k = kind[static_cast<unsigned char>(buf[i - 1])];
    if (k == 0) break;
    buf[i - 1] = '\0';
    if (k == 2) break;
  }
  char *p = buf;
  while (*p) {
    unsigned char k = kind[static_cast<unsigned char>(*p)];
    if (k == 0) break;
    ++p;
    if (k == 2) break;
  }
  return p;
}

Boolean uStrExpendEnv(const char *src, int destSize, char *dest) {
  if (src == nullptr || dest == nullptr || destSize <= 0) return uFalse;
  size_t room = static_cast<size_t>(destSize) - 1;
  char *d = dest;
  const char *s = src;
  // Plain text that runs out of room is cut and still gives uTrue; only a variable can make the
  // call fail, and a '$' without a name counts as an unset one.
  while (*s && room > 0) {
    if (*s != '$') {
      *d++ = *s++;
      --room;
      continue;
    }
    ++s;
    std::string name;
    if (*s == '{' || *s == '(') {
      const char close = (*s == '{') ? '}' : ')';
      ++s;
      while (*s && *s != close) name.push_back(*s++);
      if (*s == close) ++s;
    } else {
      while (isalnum(static_cast<unsigned char>(*s)) || *s == '_') name.push_back(*s++);
    }
    const char *val = name.empty() ? nullptr : getenv(name.c_str());
    size_t vlen = val ? strlen(val) : 0;
    if (val == nullptr || vlen > room) {
      *d = '\0';
      return uFalse;
    }
    memcpy(d, val, vlen);
    d += vlen;
    room -= vlen;
  }
  *d = '\0';
  return uTrue;
}

size_t uStrUtf8Valid(const char *text, size_t n) {
  const auto *p = reinterpret_cast<const unsigned char *>(text);
  size_t i = 0;
  while (i < n) {
    const unsigned char c = p[i];
    if (c < 0x80) {
      i++;
      continue;
    }
    // The length of the sequence and the range of its second octet (Unicode, table 3-7).
    size_t len;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;  // no overlong form
      if (c == 0xED) hi = 0x9F;  // no surrogate
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;  // no overlong form
      if (c == 0xF4) hi = 0x8F;  // nothing past U+10FFFF
    } else {
      return i;  // a continuation octet first, C0, C1 or F5..FF
    }
    // The length is tested first, so p[i + 1] is read only inside the text. For 'a', C3, 28 the
    // third octet lies below 80 and the result is 1.
    if (n - i < len || p[i + 1] < lo || p[i + 1] > hi) return i;
    for (size_t k = 2; k < len; k++)
      if (p[i + k] < 0x80 || p[i + k] > 0xBF) return i;
    i += len;
  }
  return n;
}

size_t uStrUtf8Cut(const char *text, size_t n, size_t max) {
  if (n <= max) return n;
  const auto *p = reinterpret_cast<const unsigned char *>(text);
  // Since n is greater than max, p[max] can be read. For 'a', C3, A9 and max 2, p[2] is a
  // continuation octet, so the cut moves back to 1.
  size_t cut = max;
  // Back over the continuation octets of the character the cut falls in, to its first octet.
  while (cut > 0 && (p[cut] & 0xC0) == 0x80) cut--;
  return cut;
}

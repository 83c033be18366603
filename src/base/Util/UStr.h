// String helpers on zero-terminated byte strings. Several return a pointer into a static buffer
// of their own that the next call of the same helper overwrites; none is reentrant.
#pragma once

#include <cstring>

#include "base/Gen/GenUtil.h"

// Text put into a fixed buffer as snprintf puts it: the pieces one after the other, cut to the
// buffer's size, always ended by a NUL. For texts made on every message, where printf's format
// parsing costs more than the copy.
class UCutText {
 public:
  UCutText(char *buf, size_t size) : mBuf(buf), mRoom(size - 1) { mBuf[0] = '\0'; }
  UCutText &add(const char *p, size_t n) {
    if (n > mRoom - mLen) n = mRoom - mLen;
    memcpy(mBuf + mLen, p, n);
    mLen += n;
    mBuf[mLen] = '\0';
    return *this;
  }
  // A NUL-ended text, read no further than what still fits.
  UCutText &add(const char *nul) { return add(nul, strnlen(nul, mRoom - mLen)); }
  UCutText &addInt(int v) {
    char digits[24];
    size_t n = 0;
    if (v < 0) digits[n++] = '-';
    const uint64_t mag =
        v < 0 ? 0 - static_cast<uint64_t>(static_cast<int64_t>(v)) : static_cast<uint64_t>(v);
    n += genUtilDecimal(digits + n, mag);
    return add(digits, n);
  }

 private:
  char *mBuf;
  size_t mRoom;
  size_t mLen = 0;
};

// Field nth (from 0) of src, fields separated by the first character of sep. Null when src has
// fewer than nth separators, or when the field does not fit the 1024-byte result buffer.
char *uStrGetNthSep(const char *src, const char *sep, int nth);
// The same with the separator ','.
char *uStrGetNth(const char *src, int nth);

// uTrue when the character src is one of the characters of sep; also kept as the last result.
Boolean uStrTokFind(char src, const char *sep);
// Next token of the text copied in by the last non-null src (runs of separators yield no
// empty token); null when none is left. A text of 8192 bytes or more is refused (null).
char *uStrTok(const char *src, const char *sep);

// Copies pStr into pBuf (the static 1024-byte word buffer when pBuf is null), splits the copy
// at runs of pSep and points argv at the words, at most maxArgv; unused entries point at an
// empty text. Returns the number of words stored (0 when the text does not fit the buffer).
int _uGetToken(const char *pStr, char **argv, int maxArgv, char *pBuf, const char *pSep);

// Removes trailing blanks (space only) in place; the first character is kept.
void uStrCutEndSpace(char *src);
void uStrLower(char *src);
void uStrUpper(char *src);

// The length of the first run of n octets at p that is well-formed UTF-8 (RFC 3629: no overlong
// form, no surrogate, nothing past U+10FFFF); n when all of it is. What a text column of a
// UTF-8 database holds: PostgreSQL refuses any other octets.
size_t uStrUtf8Valid(const char *p, size_t n);
inline bool uStrIsUtf8(const char *p, size_t n) { return uStrUtf8Valid(p, n) == n; }
// The length at most max of the well-formed UTF-8 text p of n octets cut there: short of max
// when a character would be split (a cut text stays well-formed).
size_t uStrUtf8Cut(const char *p, size_t n, size_t max);

// Removes any number of pDel characters and at most one pOneDel character at each end (the
// pOneDel one inside the pDel ones). Works in pExtBuf when given (sized by the caller for pStr),
// else in a static 4096-byte buffer; returns the trimmed text inside the work buffer.
char *uStrTrimBoth(const char *pStr, const char *pDel, const char *pOneDel, char *pExtBuf);

// Copies src into dest (destSize bytes) replacing ${NAME}, $(NAME) and $NAME by the values of
// the environment variables. uFalse when a variable is unset or its value does not fit.
Boolean uStrExpendEnv(const char *src, int destSize, char *dest);

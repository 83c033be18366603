/*
 * Builds a statement text by chained appends that all end in mAppend, which copies byte by byte
 * into the fixed buffer. The first character that does not fit latches the overflow flag, and from
 * then on appends leave the text alone until mInit clears it. One check after the last append
 * therefore covers the whole chain. Numbers are formatted in a local work buffer first and then
 * take the same path as text.
 */
#include "platform/Xdi/XdiString.h"

#include <cstdio>

#include "base/Util/ULog.h"

XdiString::XdiString(const char *valArg) {
  mInit();
  if (valArg != nullptr) mAppend(valArg);
}

void XdiString::mInit() {
  mStr[0] = '\0';
  mLen = 0;
  mOverflow = uFalse;
}

void XdiString::mSetOverflow() {
  if (!mOverflow) ULOG(APP, MAJ, "%s> TEXT OVERFLOW: len(%d)", "XdiString", mLen);
  mOverflow = uTrue;
}

void XdiString::mAppend(const char *text) {
  if (mOverflow) return;  // nothing goes behind a cut
  for (const char *p = text; *p != '\0'; p++) {
    // mStr has one byte more than kMaxLen, so exactly 32768 characters fit with the NUL at index
    // 32768; the next character sets the overflow.
    if (mLen >= kMaxLen) {
      mSetOverflow();
      break;
    }
    mStr[mLen++] = *p;
  }
  // Also reached after the break, so a cut text is still terminated.
  mStr[mLen] = '\0';
}

XdiString &XdiString::operator<<(char c) {
  char text[2] = {c, '\0'};
  if (c == '\0') {  // a NUL character appends nothing but still ends the text
    mStr[mLen] = '\0';
    return *this;
  }
  mAppend(text);
  return *this;
}

XdiString &XdiString::operator<<(const char *text) {
  mAppend(text != nullptr ? text : "");
  return *this;
}

XdiString &XdiString::operator<<(const unsigned char *text) {
  return *this << reinterpret_cast<const char *>(text);
}

namespace {

// A number formatted into the operator's 64-byte work buffer; one that does not fit is refused.
XdiString &sAppendNum(XdiString &s, const char *work, int n, size_t size) {
  // snprintf returns the length the full text needs, so n of 64 or more means work was cut: 1e300
  // as "%f" needs 308 characters.
  if (n < 0 || static_cast<size_t>(n) >= size) {
    s.mSetOverflow();
    return s;
  }
  return s << work;
}

}  // namespace

// Declares locals and returns, so it has to be the whole body of an operator whose text parameter
// is called s.
#define XDI_APPEND_NUM(fmt, value)                  \
  char work[64];                                    \
  int n = snprintf(work, sizeof(work), fmt, value); \
  return sAppendNum(s, work, n, sizeof(work))

XdiString &operator<<(XdiString &s, int32_t value) { XDI_APPEND_NUM("%d", value); }
XdiString &operator<<(XdiString &s, long value) { XDI_APPEND_NUM("%ld", value); }
XdiString &operator<<(XdiString &s, uint32_t value) { XDI_APPEND_NUM("%u", value); }
XdiString &operator<<(XdiString &s, unsigned long value) { XDI_APPEND_NUM("%lu", value); }
XdiString &operator<<(XdiString &s, float value) {
  XDI_APPEND_NUM("%f", static_cast<double>(value));
}
XdiString &operator<<(XdiString &s, long long value) { XDI_APPEND_NUM("%lld", value); }
XdiString &operator<<(XdiString &s, double value) { XDI_APPEND_NUM("%f", value); }
XdiString &operator<<(XdiString &s, Boolean value) { return s << (value ? "TRUE" : "FALSE"); }
XdiString &operator<<(XdiString &s, bool value) { return s << (value ? "TRUE" : "FALSE"); }

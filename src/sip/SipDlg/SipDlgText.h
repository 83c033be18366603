// Text helpers of the dialog layer's printers and message builders.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "base/Util/ULogText.h"
#include "sip/SipDlg/SipDlgUtil.h"

// A text field of a record read within its width, NUL-terminated for "%s".
template <size_t N>
struct SipDlgField {
  char s[N + 1];
  explicit SipDlgField(const char (&f)[N]) { sipDlgUtilCopyField(s, N + 1, f, N); }
};

// A dialog's Call-ID as a log line shows it: whole, "a:b@h" forms included (the masker is told
// it is a Call-ID, which holds no secret).
struct SipDlgCallId {
  char s[kULogTextBufLen];
  explicit SipDlgCallId(const char *f, size_t n = kSipDlgCallIdLen) {
    uLogTextIn("Call-ID", f, strnlen(f, n), s, sizeof(s));
  }
};

// Appends to a buffer without ever passing its end; what does not fit is cut.
struct SipDlgOut {
  char *buff;
  uint32_t size;
  uint32_t used = 0;
  SipDlgOut(char *b, uint32_t n) : buff(b), size(n) { buff[0] = '\0'; }
  void add(const char *fmt, ...) __attribute__((format(printf, 2, 3))) {
    if (used + 1 >= size) return;
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(buff + used, size - used, fmt, ap);
    va_end(ap);
    if (n < 0) return;
    used = static_cast<uint32_t>(n) >= size - used ? size - 1 : used + static_cast<uint32_t>(n);
  }
};

// A caller's buffer, or the printer's own static one when the caller gives none.
inline char *sipDlgOutTarget(char *buff, uint32_t *buffLen, char *own, uint32_t ownLen) {
  if (buff == nullptr || *buffLen == 0) {
    *buffLen = ownLen;
    return own;
  }
  return buff;
}

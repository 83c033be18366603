// What the context printers share: records may come from another process or the mate, so texts
// are read within their fields and every text is cut at the end of its buffer.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>

// A text field as printf's precision and pointer: never read past the field.
#define BCM_FLD(f) static_cast<int>(strnlen((f), sizeof(f))), (f)

namespace bcmtext {

// Appends to a text cut at the buffer's end; the buffer starts empty and stays terminated.
struct Appender {
  char *mBuf;
  size_t mLen;
  size_t mUsed;
  Appender(char *buf, size_t len) : mBuf(buf), mLen(len), mUsed(0) { mBuf[0] = '\0'; }
  void add(const char *fmt, ...) __attribute__((format(printf, 2, 3))) {
    if (mUsed + 1 >= mLen) return;
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(mBuf + mUsed, mLen - mUsed, fmt, ap);
    va_end(ap);
    if (n < 0) return;
    mUsed += static_cast<size_t>(n);
    if (mUsed > mLen - 1) mUsed = mLen - 1;
  }
};

}  // namespace bcmtext

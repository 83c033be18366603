// Bounded text building for the HA printers and summaries: appends cut at the buffer's end.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdio>

namespace hatext {

class Buf {
 public:
  Buf(char *buff, size_t size) : mBuf(buff), mSize(size), mLen(0) {
    if (mSize > 0) mBuf[0] = '\0';
  }
  void add(const char *fmt, ...) __attribute__((format(printf, 2, 3))) {
    if (mLen + 1 >= mSize) return;
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(mBuf + mLen, mSize - mLen, fmt, ap);
    va_end(ap);
    if (n < 0) return;
    mLen += static_cast<size_t>(n);
    if (mLen >= mSize) mLen = mSize - 1;
  }
  // Closes a list whose elements each ended in a comma: the last comma becomes "]".
  void closeList() {
    if (mLen > 0 && mBuf[mLen - 1] == ',') {
      mBuf[mLen - 1] = ']';
    } else {
      add("]");
    }
  }
  char *text() { return mBuf; }

 private:
  char *mBuf;
  size_t mSize;
  size_t mLen;
};

// Length of a text field within its width (a field from another process may lack its NUL).
inline int fieldLen(const char *field, size_t width) {
  size_t n = 0;
  while (n < width && field[n] != '\0') n++;
  return static_cast<int>(n);
}

}  // namespace hatext

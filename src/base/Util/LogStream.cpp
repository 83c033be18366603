// Log streams: text is gathered in the stream's own buffer and handed to uLogGen as one
// finished line, never as a format.
#include "base/Util/LogStream.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/Util/ULog.h"

namespace {
constexpr int kDefStreamSize = 10240;
constexpr int kNumBufSize = 32;
constexpr char kNotInit[] = "NOT INIT";
}  // namespace

LogStream g_LogStream;
// The size must stay kNumBufSize, because numBufSet gives vsnprintf that limit and not the
// buffer's own.
LogStrnBuf g_LogSNumBuf(kNumBufSize);
LogStrnBuf g_LogSStrnBuf;

// ---------------------------------------------------------------------------------------------

LogStrnBuf::LogStrnBuf() : mBuf(nullptr), mLen(0), mCap(0) {}

// When malloc fails, mBuf stays null and mCap 0, so the object is merely empty; code that writes
// into mBuf has to test it first.
LogStrnBuf::LogStrnBuf(int len) : mBuf(nullptr), mLen(0), mCap(0) {
  if (len > 0) {
    mBuf = static_cast<char *>(malloc(static_cast<size_t>(len)));
    if (mBuf) mCap = len;
  }
}

LogStrnBuf::~LogStrnBuf() {
  // mCap decides, not mBuf: LogStrn points mBuf at a caller's text and leaves mCap at 0, and that
  // text must not be freed.
  if (mCap > 0) free(mBuf);
}

// ---------------------------------------------------------------------------------------------

LogStream::LogStream() : mBuf(nullptr) { init(kDefStreamSize); }

LogStream::LogStream(int size) : mBuf(nullptr) { init(size); }

LogStream::~LogStream() { free(mBuf); }

// Sets mBuf without freeing an earlier one, so a stream that already has a buffer must go through
// resize.
void LogStream::init(int size) {
  mLevel = 0;
  mFile = nullptr;
  mLine = 0;
  mOffset = 0;
  if (size < 1) {
    ULOG(APP, MIN, "LogStream::init: invalid maxSize(%d), %d taken", size, kDefStreamSize);
    size = kDefStreamSize;
  }
  // The spare bytes hold the terminating zero, which lands at mBuf[mMaxSize] when the buffer is
  // full.
  mBuf = static_cast<char *>(malloc(static_cast<size_t>(size) + 10));
  mMaxSize = mBuf ? size : 0;
  if (mBuf) {
    mBuf[0] = '\0';
  } else {
    ULOG(APP, CRIT, "LogStream::init: malloc(%d) fail", size + 10);
  }
  ULOG(APP, CRIT, "LogStream::init: maxSize(%d)", mMaxSize);
}

// Text gathered so far is dropped unwritten, and init also resets the level, file and line.
void LogStream::resize(int size) {
  free(mBuf);
  mBuf = nullptr;
  init(size);
}

// Leaves the text and mOffset as they are; a caller that wants to start a new line has to reset
// them itself.
void LogStream::writeLine() {
  if (!mBuf) return;
  if (!mFile) mFile = kNotInit;
  mBuf[mOffset] = '\0';
  uLogGen(mLevel, mFile, mLine, "%s", mBuf);
}

void LogStream::append(const char *s, int len) {
  // without a buffer the text has nowhere to go
  if (!mBuf) return;
  // A full buffer is written out as a line when the next character arrives, and the text goes on
  // in a new one. With mMaxSize 10240, the 10241st character triggers the write and is stored at
  // offset 0.
  for (int i = 0; i < len; ++i) {
    if (mOffset >= mMaxSize) {
      writeLine();
      mOffset = 0;
    }
    mBuf[mOffset++] = s[i];
  }
  mBuf[mOffset] = '\0';
}

// Pending text is written before the three fields change, so it goes out under the level, file and
// line it was gathered for. When neither a file nor a line was set, the text is kept and becomes
// the beginning of the new line.
LogStream &LogStream::head(unsigned int level, const char *file, int line) {
  if (mFile) {
    if (mOffset > 0) writeLine();
    clearBuf();
  } else if (mLine != 0) {
    if (mOffset > 0) writeLine();
    clearBuf();
  }
  mLevel = level;
  mFile = file;
  mLine = line;
  return *this;
}

// Ends the line but keeps level, file and line, so further text can follow without another head.
// An empty text is written too.
LogStream &LogStream::operator<<(LogStreamAction act) {
  if (act != LS_put) {
    ULOG(APP, CRIT, "LogStream::Invalid Action");
    return *this;
  }
  writeLine();
  clearBuf();
  return *this;
}

// Unlike LS_put this keeps the text, so a second call writes the same line again with whatever was
// added since.
void LogStream::put() { writeLine(); }

// The pointer is the stream's own buffer: null when there is none, and invalid after resize or the
// stream's end.
char *LogStream::cstr() {
  if (mBuf) mBuf[mOffset] = '\0';
  return mBuf;
}

void LogStream::clearBuf() {
  mOffset = 0;
  if (mBuf) mBuf[0] = '\0';
}

void LogStream::clearAll() {
  clearBuf();
  mLevel = 0;
  mFile = nullptr;
  mLine = 0;
}

LogStream &LogStream::operator<<(char c) {
  append(&c, 1);
  return *this;
}

LogStream &LogStream::operator<<(const char *s) {
  if (!s) s = "(null)";
  append(s, static_cast<int>(strlen(s)));
  return *this;
}

LogStream &LogStream::operator<<(char *s) { return *this << static_cast<const char *>(s); }

LogStream &LogStream::operator<<(unsigned char *s) {
  return *this << reinterpret_cast<const char *>(s);
}

LogStream &LogStream::operator<<(const unsigned char *s) {
  return *this << reinterpret_cast<const char *>(s);
}

// mLen bounds the scan, so the characters need no terminating zero. A null mBuf adds nothing,
// whereas a null const char pointer prints "(null)".
LogStream &LogStream::operator<<(LogStrnBuf &s) {
  if (!s.mBuf) return *this;
  int len = 0;
  while (len < s.mLen && s.mBuf[len] != '\0') ++len;
  append(s.mBuf, len);
  return *this;
}

// ---------------------------------------------------------------------------------------------

static LogStream &appendNumber(LogStream &stm, const char *text) { return stm << text; }

LogStream &operator<<(LogStream &stm, int val) {
  char b[kNumBufSize];
  snprintf(b, sizeof(b), "%d", val);
  return appendNumber(stm, b);
}

// The scratch is large enough for 64 bits: -9223372036854775808 takes 20 characters.
LogStream &operator<<(LogStream &stm, long val) {
  char b[kNumBufSize];
  snprintf(b, sizeof(b), "%ld", val);
  return appendNumber(stm, b);
}

LogStream &operator<<(LogStream &stm, unsigned int val) {
  char b[kNumBufSize];
  snprintf(b, sizeof(b), "%u", val);
  return appendNumber(stm, b);
}

LogStream &operator<<(LogStream &stm, unsigned long val) {
  char b[kNumBufSize];
  snprintf(b, sizeof(b), "%lu", val);
  return appendNumber(stm, b);
}

LogStream &operator<<(LogStream &stm, void *val) {
  char b[kNumBufSize];
  snprintf(b, sizeof(b), "%p", val);
  return appendNumber(stm, b);
}

LogStream &operator<<(LogStream &stm, float val) { return stm << static_cast<double>(val); }

LogStream &operator<<(LogStream &stm, double val) {
  // "%f" of a large value is long: format it whole, not in the 32-byte scratch
  char b[400];
  // The largest double has 309 digits before the point; with sign, point and six decimals that
  // makes 317 characters.
  snprintf(b, sizeof(b), "%f", val);
  return appendNumber(stm, b);
}

LogStream &operator<<(LogStream &stm, Boolean val) {
  if (val == uTrue) return stm << "True";
  if (val == uFalse) return stm << "False";
  char b[kNumBufSize];
  snprintf(b, sizeof(b), "True(%d)", static_cast<int>(val));
  return appendNumber(stm, b);
}

LogStream &operator<<(LogStream &stm, bool val) {
  unsigned char byte;
  // The byte is copied out because the compiler may assume that a bool holds 0 or 1, and a direct
  // test could then miss other values.
  memcpy(&byte, &val, 1);
  if (byte == 1) return stm << "true";
  if (byte == 0) return stm << "false";
  char b[kNumBufSize];
  snprintf(b, sizeof(b), "true(%d)", byte);
  return appendNumber(stm, b);
}

// ---------------------------------------------------------------------------------------------

static LogStrnBuf &numBufSet(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
static LogStrnBuf &numBufSet(const char *fmt, ...) {
  LogStrnBuf &nb = g_LogSNumBuf;
  nb.mLen = 0;
  if (!nb.mBuf) return nb;
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(nb.mBuf, kNumBufSize, fmt, ap);
  va_end(ap);
  // vsnprintf returns the length the whole text would have had. LogHex(1, 40) asks for 42
  // characters, so n is 42 while the buffer holds 31 and a zero; mLen becomes 31.
  if (n > 0) nb.mLen = n < kNumBufSize ? n : kNumBufSize - 1;
  return nb;
}

LogStrnBuf &LogHex(unsigned int val) { return numBufSet("0x%x", val); }

// len is the least number of digits, filled with zeros: LogHex(10, 4) gives 0x000a.
LogStrnBuf &LogHex(unsigned int val, int len) { return numBufSet("0x%.*x", len, val); }

LogStrnBuf &LogFloat(float val, int len) {
  return numBufSet("%.*f", len, static_cast<double>(val));
}

LogStrnBuf &LogStrn(const char *str, int len) {
  // The cast just fits the field's type; streaming reads the characters and does not write them.
  // The caller's text must live until the result is streamed, and the next call redirects the same
  // shared object.
  g_LogSStrnBuf.mBuf = const_cast<char *>(str);
  g_LogSStrnBuf.mLen = str && len > 0 ? len : 0;
  return g_LogSStrnBuf;
}

LogStrnBuf &LogStrn(char *str, int len) { return LogStrn(static_cast<const char *>(str), len); }

LogStrnBuf &LogStrn(unsigned char *str, int len) {
  return LogStrn(reinterpret_cast<const char *>(str), len);
}

LogStrnBuf &LogStrn(const unsigned char *str, int len) {
  return LogStrn(reinterpret_cast<const char *>(str), len);
}

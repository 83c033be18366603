// Log streams: a log line built piece by piece with operator<<, written through uLogGen.
#pragma once

#include <cstdint>

#include "base/Gen/GenUtil.h"

// A counted string that can be streamed; owns its characters only when made with a size.
class LogStrnBuf {
 public:
  LogStrnBuf();
  explicit LogStrnBuf(int len);
  ~LogStrnBuf();
  LogStrnBuf(const LogStrnBuf &) = delete;
  LogStrnBuf &operator=(const LogStrnBuf &) = delete;

  char *mBuf;
  int mLen;

 private:
  int mCap;  // bytes owned at mBuf; 0 when the characters belong to someone else
};

enum LogStreamAction { LS_put = 0 };

class LogStream {
 public:
  LogStream();
  explicit LogStream(int size);
  ~LogStream();
  LogStream(const LogStream &) = delete;
  LogStream &operator=(const LogStream &) = delete;

  void init(int size);
  void resize(int size);
  LogStream &head(unsigned int level, const char *file, int line);
  LogStream &operator<<(LogStreamAction act);
  void put();
  char *cstr();
  void clearBuf();
  void clearAll();

  LogStream &operator<<(char c);
  LogStream &operator<<(char *s);
  LogStream &operator<<(unsigned char *s);
  LogStream &operator<<(const char *s);
  LogStream &operator<<(const unsigned char *s);
  LogStream &operator<<(LogStrnBuf &s);

  uint32_t mLevel;
  const char *mFile;
  int mLine;
  char *mBuf;
  int mOffset;
  int mMaxSize;

 private:
  void append(const char *s, int len);
  void writeLine();
};

LogStream &operator<<(LogStream &stm, int val);
LogStream &operator<<(LogStream &stm, long val);
LogStream &operator<<(LogStream &stm, unsigned int val);
LogStream &operator<<(LogStream &stm, unsigned long val);
LogStream &operator<<(LogStream &stm, void *val);
LogStream &operator<<(LogStream &stm, float val);
LogStream &operator<<(LogStream &stm, double val);
LogStream &operator<<(LogStream &stm, Boolean val);
LogStream &operator<<(LogStream &stm, bool val);

// Number forms in the shared g_LogSNumBuf: stream the result before the next call.
LogStrnBuf &LogHex(unsigned int val);
LogStrnBuf &LogHex(unsigned int val, int len);
LogStrnBuf &LogFloat(float val, int len);
// The first len characters of str (up to a zero byte), without a copy, in g_LogSStrnBuf.
LogStrnBuf &LogStrn(char *str, int len);
LogStrnBuf &LogStrn(unsigned char *str, int len);
LogStrnBuf &LogStrn(const char *str, int len);
LogStrnBuf &LogStrn(const unsigned char *str, int len);

extern LogStream g_LogStream;
extern LogStrnBuf g_LogSNumBuf;
extern LogStrnBuf g_LogSStrnBuf;

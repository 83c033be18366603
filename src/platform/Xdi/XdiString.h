// Builder of SQL statement texts by stream-style appends, in a fixed buffer.
#pragma once

#include <cstdint>

#include "base/Gen/GenUtil.h"

class XdiString {
 public:
  static constexpr int32_t kMaxLen = 32768;

  // Null: empty text; else a copy of valArg (an overflow when it does not fit).
  explicit XdiString(const char *valArg = nullptr);
  ~XdiString() {}

  // Empties the text and clears the overflow.
  void mInit();
  char *mGet() { return mStr; }
  const char *mGet() const { return mStr; }
  int32_t mGetLen() const { return mLen; }
  // uTrue once an append did not fit. The text then holds what fitted, and the executes of the
  // access layer refuse it, so a statement cut short never runs.
  Boolean mIsOverflow() const { return mOverflow; }

  XdiString &operator<<(char c);
  XdiString &operator<<(const char *text);
  XdiString &operator<<(const unsigned char *text);
  // Marks the text as cut: a value could not be appended whole.
  void mSetOverflow();

  char mStr[kMaxLen + 1];
  int32_t mLen;

 private:
  void mAppend(const char *text);
  Boolean mOverflow;
};

XdiString &operator<<(XdiString &s, int32_t value);
XdiString &operator<<(XdiString &s, long value);
XdiString &operator<<(XdiString &s, uint32_t value);
XdiString &operator<<(XdiString &s, unsigned long value);
XdiString &operator<<(XdiString &s, float value);
XdiString &operator<<(XdiString &s, long long value);
XdiString &operator<<(XdiString &s, double value);
XdiString &operator<<(XdiString &s, Boolean value);
XdiString &operator<<(XdiString &s, bool value);

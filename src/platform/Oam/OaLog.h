// The OAM agent library's own plain log files, apart from the process log: 256 slots, each a
// file name and a descriptor. A slot is named, opened, and then takes strings, each optionally
// after a time prefix; before each write a file grown past 40,000,000 bytes is moved to its
// name followed by ".old" and started afresh.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/Gen/GenUtil.h"

constexpr uint32_t LOG_MAX_FD = 256;
constexpr size_t OA_LOG_NAME_LEN = 256;  // a name keeps at most 254 characters
constexpr size_t OA_LOG_NAME_KEEP = 254;
constexpr long long OA_LOG_MAX_SIZE = 40000000;  // a file above this is rotated
// The longest print of mPrintInfo, its NUL included (every name 254 characters).
constexpr size_t OA_LOG_PRINT_MAX = 80000;

class OaLog {
 public:
  OaLog();
  ~OaLog();
  OaLog(const OaLog &) = delete;
  OaLog &operator=(const OaLog &) = delete;

  Boolean mSetLogFileName(uint32_t idx, const char *filename);
  // isAppend uTrue: every write lands at the end; uFalse: writes begin at the start of an
  // existing file (nothing is truncated).
  Boolean mOpenLogFile(uint32_t idx, Boolean isAppend);
  Boolean mWrite(uint32_t idx, const void *buff, uint32_t buffLen);
  // With withTimeStamp the prefix "\nMMDD hh:mm:ss.uuuuuu " goes first, by a write of its own.
  Boolean mWriteStr(uint32_t idx, const char *str, Boolean withTimeStamp);
  Boolean mCloseLogFile(uint32_t idx);
  // The whole object as text into oBuff (at least OA_LOG_PRINT_MAX bytes), or into an internal
  // buffer when oBuff is null; the number of characters printed.
  ptrdiff_t mPrintInfo(char *oBuff);

  Boolean mIsValid;
  OaLog *mThis;
  int32_t mFdArr[LOG_MAX_FD];
  char mFileNameArr[LOG_MAX_FD][OA_LOG_NAME_LEN];
};

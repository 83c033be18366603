// The OAM library's plain log files.
#include "platform/Oam/OaLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/Bk/BkClock.h"
#include "base/Util/ULogScope.h"
#include "platform/Oam/OaUtilInt.h"

// "<BEGIN> fn()" and "<END> fn()" around an operation.
#define OALOG_TRACE(fn) ULOG_SCOPE(LIBOAMA, DEB1, "<BEGIN> %s()", "<END> %s()", fn)

// Keeps a table of log files addressed by slot number, with a name and a descriptor under the same
// index. Text runs from mWriteStr through mWrite to the system's write call, and mWrite goes back
// to mOpenLogFile when it has to start a fresh file, so a slot's name is still needed long after
// the first open. A slot must be named, then opened, then written. A descriptor of -1 marks a
// closed slot, a state that opening, closing and rotation all test or restore. Failures are logged
// and come back as uFalse.
OaLog::OaLog() {
  OALOG_TRACE("OaLog");
  memset(mFileNameArr, 0, sizeof(mFileNameArr));
  mThis = this;
  // Descriptor 0 is a valid one, so a zeroed table would look like 256 open files; the other
  // methods test for >= 0.
  for (uint32_t i = 0; i < LOG_MAX_FD; i++) mFdArr[i] = -1;
  mIsValid = uTrue;
}

OaLog::~OaLog() {
  OALOG_TRACE("~OaLog");
  // Closed slots are skipped because mCloseLogFile treats a named but closed slot as an error and
  // logs it.
  for (uint32_t i = 0; i < LOG_MAX_FD; i++)
    if (mFdArr[i] >= 0) mCloseLogFile(i);
  mIsValid = uFalse;
  mThis = nullptr;
  memset(mFdArr, 0, sizeof(mFdArr));
  memset(mFileNameArr, 0, sizeof(mFileNameArr));
}

Boolean OaLog::mSetLogFileName(uint32_t idx, const char *filename) {
  OALOG_TRACE("mSetLogFileName");
  if (idx >= LOG_MAX_FD) {
    OALOG(MIN, "OaLog::mSetLogFileName> FD idx(%d) >= LOG_MAX_FD(%d)", static_cast<int>(idx),
          static_cast<int>(LOG_MAX_FD));
    return uFalse;
  }
  if (filename == nullptr) {
    OALOG(MIN, "OaLog::mSetLogFileName> filename is NULL");
    return uFalse;
  }
  char *slot = mFileNameArr[idx];
  memset(slot, 0, OA_LOG_NAME_LEN);
  // Longer names are cut to 254 characters without an error. The slot was zeroed over its full 256
  // bytes first, so the copy always ends in a NUL. An already open descriptor is not touched; the
  // name counts from the next open or rotation.
  size_t len = strnlen(filename, OA_LOG_NAME_KEEP);
  memcpy(slot, filename, len);
  return uTrue;
}

Boolean OaLog::mOpenLogFile(uint32_t idx, Boolean isAppend) {
  OALOG_TRACE("mOpenLogFile");
  if (idx >= LOG_MAX_FD) {
    OALOG(MIN, "OaLog::mOpenLogFile> FD idx(%d) >= LOG_MAX_FD(%d)", static_cast<int>(idx),
          static_cast<int>(LOG_MAX_FD));
    return uFalse;
  }
  const char *name = mFileNameArr[idx];
  if (name[0] == '\0') {
    OALOG(MIN, "OaLog::mOpenLogFile> LogFileName is Not set.");
    return uFalse;
  }
  int flags = O_RDWR | O_CREAT | (isAppend == uTrue ? O_APPEND : 0);
  // The new descriptor is obtained before the old one is given up, so a failed open leaves the
  // slot writing to the file it had.
  int fd = open(name, flags, 0644);
  if (fd < 0) {
    OALOG(MIN, "OaLog::mOpenLogFile> %s open fail", name);
    return uFalse;
  }
  // Opening an open slot again must not leak the descriptor it held.
  if (mFdArr[idx] >= 0) close(mFdArr[idx]);
  mFdArr[idx] = fd;
  OALOG(CRIT, "OaLog::mOpenLogFile> Idx(%d) Filename(%s) FD(%d) opened", static_cast<int>(idx),
        name, fd);
  return uTrue;
}

// A slot that is not open skips the size check and fails in write() on descriptor -1, which gives
// uFalse.
Boolean OaLog::mWrite(uint32_t idx, const void *buff, uint32_t buffLen) {
  OALOG_TRACE("mWrite");
  if (idx >= LOG_MAX_FD) {
    OALOG(MIN, "OaLog::mWrite> FD idx(%d) exceed LOG_MAX_FD(%d)", static_cast<int>(idx),
          static_cast<int>(LOG_MAX_FD));
    return uFalse;
  }
  if (buff == nullptr) {
    OALOG(MIN, "OaLog::mWriteStr> buff is NULL");
    return uFalse;
  }
  struct stat st;
  // The size is tested before the write, so a file may end above the limit by one write: at
  // 39,999,990 bytes a 100-byte write still goes in and makes 40,000,090, and the next call
  // rotates.
  if (mFdArr[idx] >= 0 && fstat(mFdArr[idx], &st) == 0 && st.st_size > OA_LOG_MAX_SIZE) {
    close(mFdArr[idx]);
    // The slot must read as closed here, or mOpenLogFile below would close the same number a
    // second time, by then perhaps another file's.
    mFdArr[idx] = -1;
    const char *name = mFileNameArr[idx];
    char backup[OA_LOG_NAME_LEN + 8];
    snprintf(backup, sizeof(backup), "%s.old", name);
    // One older generation is kept: the previous ".old" file is discarded at each rotation.
    unlink(backup);
    // A file removed from outside while open is simply started afresh.
    if (rename(name, backup) != 0 && errno != ENOENT) {
      OALOG(MIN, "OaLog::mWriteStr> rename(%s, %s):: err=%s", name, backup, strerror(errno));
      return uFalse;
    }
    if (mOpenLogFile(idx, uTrue) != uTrue) {
      OALOG(MIN, "OaLog::mWrite> mOpenLogFile(%d) fail.", static_cast<int>(idx));
      return uFalse;
    }
  }
  ssize_t n = write(mFdArr[idx], buff, buffLen);
  if (n < 0) {
    OALOG(MIN, "OaLog::mWrite> write(mFdArr[%d][%d],%p,%d) fail. err(%s)", static_cast<int>(idx),
          mFdArr[idx], buff, static_cast<int>(buffLen), strerror(errno));
    return uFalse;
  }
  return uTrue;
}

Boolean OaLog::mWriteStr(uint32_t idx, const char *str, Boolean withTimeStamp) {
  OALOG_TRACE("mWriteStr");
  if (idx >= LOG_MAX_FD) {
    OALOG(MIN, "OaLog::mWriteStr> FD idx(%d) >= LOG_MAX_FD(%d)", static_cast<int>(idx),
          static_cast<int>(LOG_MAX_FD));
    return uFalse;
  }
  if (str == nullptr) {
    OALOG(MIN, "OaLog::mWriteStr> str is NULL");
    return uFalse;
  }
  if (withTimeStamp == uTrue) {
    timeval tv{};
    bkClockGetTimeOfDay(&tv);
    time_t sec = tv.tv_sec;
    struct tm tmv;
    memset(&tmv, 0, sizeof(tmv));
    localtime_r(&sec, &tmv);
    char prefix[64];
    // The month is counted from 0 in struct tm, hence the + 1. 7 March, 09:05:02 and 1234
    // microseconds give "0307 09:05:02.001234 " after the newline, 22 characters in all, which is
    // also the length written.
    int n =
        snprintf(prefix, sizeof(prefix), "\n%02d%02d %02d:%02d:%02d.%06ld ", tmv.tm_mon + 1,
                 tmv.tm_mday, tmv.tm_hour, tmv.tm_min, tmv.tm_sec, static_cast<long>(tv.tv_usec));
    if (mWrite(idx, prefix, static_cast<uint32_t>(n)) != uTrue) {
      OALOG(MIN, "OaLog::mWriteStr> mWrite(%d,%p,%d) fail.", static_cast<int>(idx),
            static_cast<void *>(prefix), n);
      return uFalse;
    }
  }
  size_t len = strlen(str);
  Boolean ok = mWrite(idx, str, static_cast<uint32_t>(len));
  if (ok != uTrue)
    OALOG(MIN, "OaLog::mWriteStr> mWrite(%d,%p,%d) fail.", static_cast<int>(idx),
          static_cast<const void *>(str), static_cast<int>(len));
  return ok;
}

// Closing a slot that was never named succeeds quietly, while closing a named slot twice returns
// uFalse the second time.
Boolean OaLog::mCloseLogFile(uint32_t idx) {
  OALOG_TRACE("mCloseLogFile");
  if (idx >= LOG_MAX_FD) {
    OALOG(MIN, "OaLog::mCloseLogFile> FD idx(%d) >= LOG_MAX_FD(%d)", static_cast<int>(idx),
          static_cast<int>(LOG_MAX_FD));
    return uFalse;
  }
  if (mFdArr[idx] < 0) {
    if (mFileNameArr[idx][0] == '\0') return uTrue;
    OALOG(CRIT, "OaLog::mCloseLogFile> %s is already closed", mFileNameArr[idx]);
    return uFalse;
  }
  close(mFdArr[idx]);
  mFdArr[idx] = -1;
  return uTrue;
}

ptrdiff_t OaLog::mPrintInfo(char *oBuff) {
  OALOG_TRACE("mPrintInfo");
  static char sBuf[OA_LOG_PRINT_MAX];
  char *out = oBuff != nullptr ? oBuff : sBuf;
  size_t room = OA_LOG_PRINT_MAX;
  size_t pos = 0;
  // snprintf returns the length it wanted, not what it wrote, so pos is held at room - 1. That
  // keeps room - pos at 1 or more, and further calls after a full buffer add nothing but the NUL.
  auto add = [&](int n) {
    if (n > 0) pos += static_cast<size_t>(n);
    if (pos >= room) pos = room - 1;
  };
  add(snprintf(out + pos, room - pos,
               "\n----------------------- OaLog -------------------------\n"));
  add(snprintf(out + pos, room - pos, "mIsValid[%s]\n", mIsValid == uTrue ? "YES" : "NO"));
  add(snprintf(out + pos, room - pos, "THIS[%p] mThis[%p]\n", static_cast<void *>(this),
               static_cast<void *>(mThis)));
  // A line takes at most 298 characters with a 254-character name and a 10-digit descriptor, so
  // 256 lines need 76,288 of the 80,000 bytes. A longer line format or more slots needs a larger
  // OA_LOG_PRINT_MAX.
  for (uint32_t i = 0; i < LOG_MAX_FD; i++) {
    // The slot's name is read within its field, whatever it holds.
    add(snprintf(out + pos, room - pos, "mFdArr[%d](%d) mFileNameArr[%d](%.*s)\n",
                 static_cast<int>(i), mFdArr[i], static_cast<int>(i),
                 static_cast<int>(OA_LOG_NAME_LEN), mFileNameArr[i]));
  }
  add(snprintf(out + pos, room - pos, "%s",
               "----------------------------------------------------------------"));
  return static_cast<ptrdiff_t>(pos);
}

/*
 * Builds each log line in one buffer and passes it to the process log. Level and mask are tested
 * in the macros, so the functions here do not filter.
 */
#include "platform/Dbm/DbmLog.h"

#include <pthread.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

Boolean g_DbmThrIdPrn = uFalse;

namespace {

// The buffer lies on the stack, so a logging thread needs this much room.
constexpr size_t kLineLen = 10240;

__attribute__((format(printf, 6, 0))) void compose(const char *file, int line, const char *func,
                                                   uint32_t lev, const char *errText,
                                                   const char *fmt, va_list ap) {
  char buf[kLineLen];
  int n = snprintf(buf, sizeof(buf), "%s> ", func != nullptr ? func : "");
  // snprintf returns the length it wanted, so each step limits the offset to the terminator. With
  // 10 bytes used, a 20,000-byte message moves it to 10,239, and later additions have no room.
  size_t at =
      n < 0 ? 0 : (static_cast<size_t>(n) < sizeof(buf) ? static_cast<size_t>(n) : sizeof(buf) - 1);
  n = vsnprintf(buf + at, sizeof(buf) - at, fmt, ap);
  if (n > 0)
    at += static_cast<size_t>(n) < sizeof(buf) - at ? static_cast<size_t>(n) : sizeof(buf) - at - 1;
  if (errText != nullptr) {
    n = snprintf(buf + at, sizeof(buf) - at, ": %s", errText);
    if (n > 0)
      at +=
          static_cast<size_t>(n) < sizeof(buf) - at ? static_cast<size_t>(n) : sizeof(buf) - at - 1;
  }
  if (g_DbmThrIdPrn == uTrue)
    snprintf(buf + at, sizeof(buf) - at, " [thr#%lu]", static_cast<unsigned long>(pthread_self()));
  uLogGen(lev, file, line, "%s", buf);
}

}  // namespace

void dbmLogMsg(const char *file, int line, const char *func, uint32_t, uint32_t lev,
               const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  compose(file, line, func, lev, nullptr, fmt, ap);
  va_end(ap);
}

void dbmLogSys(const char *file, int line, const char *func, uint32_t, uint32_t lev,
               const char *fmt, ...) {
  // Saved first, because later calls may change errno.
  const int err = errno;
  char errText[256];
  snprintf(errText, sizeof(errText), "%s", strerror(err));
  va_list ap;
  va_start(ap, fmt);
  compose(file, line, func, lev, errText, fmt, ap);
  va_end(ap);
}

int dbmLogOpen(const char *blkName, int instId, Boolean dbmThrIdPrn) {
  g_DbmThrIdPrn = dbmThrIdPrn;
  return uLogOpen(blkName, instId, nullptr, nullptr);
}

int dbmLogClose() { return uLogClose(); }

// The log of the database-status client: lines of the process log under the module given,
// beginning with the operation's name and "> ", the thread's id after them when asked for.
#pragma once

#include <cstdint>

#include "base/Gen/GenUtil.h"
#include "base/Util/ULog.h"

extern Boolean g_DbmThrIdPrn;

int dbmLogOpen(const char *blkName, int instId, Boolean dbmThrIdPrn);
int dbmLogClose();
// Composes "<func>> " and the message in a 10,240-byte buffer (cut to fit) and writes it as it
// stands; dbmLogSys adds ": " and the text of errno as it was on entry.
void dbmLogMsg(const char *file, int line, const char *func, uint32_t mask, uint32_t lev,
               const char *fmt, ...) __attribute__((format(printf, 6, 7)));
void dbmLogSys(const char *file, int line, const char *func, uint32_t mask, uint32_t lev,
               const char *fmt, ...) __attribute__((format(printf, 6, 7)));

#define DBMLOG(lev, ...)                                                               \
  do {                                                                                 \
    if ((g_logLev & ulog::lev) && (g_procMask & ulog::APP))                            \
      dbmLogMsg(__FILE_NAME__, __LINE__, __func__, ulog::APP, ulog::lev, __VA_ARGS__); \
    else                                                                               \
      uLogDropped();                                                                   \
  } while (0)
#define DBMLOGF(fn, lev, ...)                                                    \
  do {                                                                           \
    if ((g_logLev & ulog::lev) && (g_procMask & ulog::APP))                      \
      dbmLogMsg(__FILE_NAME__, __LINE__, fn, ulog::APP, ulog::lev, __VA_ARGS__); \
    else                                                                         \
      uLogDropped();                                                             \
  } while (0)
#define DBMLOGSYS(lev, ...)                                                            \
  do {                                                                                 \
    if ((g_logLev & ulog::lev) && (g_procMask & ulog::APP))                            \
      dbmLogSys(__FILE_NAME__, __LINE__, __func__, ulog::APP, ulog::lev, __VA_ARGS__); \
    else                                                                               \
      uLogDropped();                                                                   \
  } while (0)

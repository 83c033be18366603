// Placeholder writer until the full log lands: formats to standard output when TTY is on.
#include "base/Util/ULog.h"

#include <cstdarg>
#include <cstdio>

uint32_t g_logLev = 0;
uint32_t g_procMask = 0xFFFFFFFF;

int uLogGen(unsigned int lev, const char *pFile, int line, const char *fmt, ...) {
  if (!(g_logLev & ulog::TTY)) return 1;
  char buf[4096];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, sizeof(buf), fmt, ap);
  va_end(ap);
  printf("(%-14s, %4d) 0x%x %s\n", pFile, line, lev, buf);
  return 1;
}

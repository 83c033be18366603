#include "base/Gen/GenUtil.h"

#include <cstdarg>
#include <cstdio>

GenErrorData errorData;

void genErrorSet(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(errorData.string, sizeof(errorData.string), fmt, ap);
  va_end(ap);
}

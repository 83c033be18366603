// Entry and exit lines of the call manager's operations.
#pragma once

#include "base/Util/ULog.h"

#define SIPCALL_BEGIN() \
  ULOG(LIBPS, DEB1, "<-- BEGIN FUNC. %s:%d:%s(...)", __FILE_NAME__, __LINE__, __func__)
#define SIPCALL_END() \
  ULOG(LIBPS, DEB1, "--> END FUNC. %s:%d:%s(...)", __FILE_NAME__, __LINE__, __func__)

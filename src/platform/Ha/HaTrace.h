// Entry and exit lines of the HA client's operations (the exit line on the success path only).
#pragma once

#include "base/Util/ULog.h"

#define HA_BEGIN(name) ULOG(LIBHA, DEB1, "###BEGIN %s()##", name)
#define HA_END(name) ULOG(LIBHA, DEB1, "###END   %s()##", name)

// Private to the Oal library: its log guard.
#pragma once

#include "base/Util/ULog.h"
#include "platform/Oam/OaMsg.h"

#define ALLOG(lev, ...) ULOG(LIBOAMA, lev, __VA_ARGS__)

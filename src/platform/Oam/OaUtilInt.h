// Private to the Oam library: its log guard and the text buffers its to-text helpers share.
#pragma once

#include <cstddef>

#include "base/Util/ULog.h"

#define OALOG(lev, ...) ULOG(LIBOAMA, lev, __VA_ARGS__)

constexpr size_t OA_UTIL_SHORT_BUF_LEN = 128;
constexpr size_t OA_UTIL_LONG_BUF_LEN = 10240;

// Valid until the next helper that writes the same buffer.
char *oaUtilShortBuf();
char *oaUtilLongBuf();
// "Unknown(%d)" in the short buffer.
const char *oaUtilUnknown(int value);

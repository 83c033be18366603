// The library mask bits.
#include "platform/Oal/OalApi.h"

const uint32_t g_LibMask[oalLib_Max] = {0x01, 0x10, 0x08, 0x20, 0x02, 0x04};

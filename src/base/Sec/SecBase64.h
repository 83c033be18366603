// Base64 with the standard alphabet and "=" padding, without line breaks. The decoder trims
// white space at both ends, takes "=" anywhere as a zero value and folds bytes above 0x7F
// onto ASCII; the trimmed length must be a multiple of 4.
#pragma once

#include <cstdint>

#include "base/Gen/GenUtil.h"

// buf needs 4 * ceil(inLen / 3) + 1 bytes; enLen receives the text length.
Boolean secUtilBase64Encode(const unsigned char *in, uint32_t inLen, char *buf, uint32_t *enLen);
// buf needs 3 bytes for every group of 4 characters of the trimmed input, padding group
// included; deLen receives the decoded length, which may be up to 2 less.
Boolean secUtilBase64Decode(const char *in, uint32_t inLen, unsigned char *buf, uint32_t *deLen);
// The same, refusing before writing anything when the groups would not fit in bufLen bytes.
Boolean secUtilBase64DecodeN(const char *in, uint32_t inLen, unsigned char *buf, uint32_t bufLen,
                             uint32_t *deLen);

// Private to the Oam library: its log guard and the text buffers its to-text helpers share.
#pragma once

#include <cstddef>

#include "base/Util/ULog.h"
#include "platform/Oam/OaType.h"

class BkWorld;

#define OALOG(lev, ...) ULOG(LIBOAMA, lev, __VA_ARGS__)

constexpr size_t OA_UTIL_SHORT_BUF_LEN = 128;
constexpr size_t OA_UTIL_LONG_BUF_LEN = 10240;

// Valid until the next helper that writes the same buffer.
char *oaUtilShortBuf();
char *oaUtilLongBuf();
// "Unknown(%d)" in the short buffer.
const char *oaUtilUnknown(int value);

// Whether an interface or transport is given its world and both callbacks (an event and a
// receive callback in pCbInfo); "invalid parameter(<name>=null)" for the first missing, with
// oaRtnInvalidParm in *pRetCode (when given).
template <class CbInfo>
bool oaIfArgsOk(const BkWorld *pBk, const CbInfo *pCbInfo, OaRtn *pRetCode) {
  const char *missing = pBk == nullptr                 ? "pBk"
                        : pCbInfo == nullptr           ? "pCbInfo"
                        : pCbInfo->mEventCb == nullptr ? "pCbInfo->mEventCb"
                        : pCbInfo->mRecvCb == nullptr  ? "pCbInfo->mRecvCb"
                                                       : nullptr;
  if (missing == nullptr) return true;
  OALOG(MIN, "invalid parameter(%s=null)", missing);
  if (pRetCode != nullptr) *pRetCode = oaRtnInvalidParm;
  return false;
}

// The body-item cursor.
#include "platform/Oam/OaMsgMgr.h"

#include <cstring>

#include "platform/Oam/OaUtilInt.h"

// Lays items in a caller's buffer one after another and reads them back in the same order. mInit
// comes first: it binds the buffer and fixes the direction, so one binding either writes or reads.
// mCurOffset is the shared state, always at the start of the next length word; mSetData advances
// it directly, while both getters have nextItem check the item and then advance it themselves. A
// failing call leaves the offset where it was.
OaMsgMgr::OaMsgMgr() : mBufferInfo{nullptr, 0}, mCurOffset(0), mMode(oaMsgMgrModeSet) {
  OALOG(DEB1, "<BEGIN> %s()", __func__);
  OALOG(DEB1, "<END> %s()", __func__);
}

OaMsgMgr::~OaMsgMgr() {
  OALOG(DEB1, "<BEGIN> %s()", __func__);
  OALOG(DEB1, "<END> %s()", __func__);
}

// Rebinding restarts at offset 0, so reading back what was just written takes a second mInit in
// get mode. A rejected call keeps the earlier binding and mode.
OaRtn OaMsgMgr::mInit(OaMsgMgrMode mode, unsigned char *pBuffer, unsigned int bufferSize) {
  if (pBuffer == nullptr) {
    OALOG(MIN, "invalid parameter(pBuffer=null)");
    return oaRtnInvalidParm;
  }
  if (bufferSize == 0) {
    OALOG(MIN, "dataSize=%d", static_cast<int>(bufferSize));
    return oaRtnInvalidParm;
  }
  mMode = mode;
  mBufferInfo.mData = pBuffer;
  mBufferInfo.mDataSize = bufferSize;
  mCurOffset = 0;
  return oaRtnSuccess;
}

// The end of the item is worked out before any byte is written, so an item that doesn't fit leaves
// the buffer untouched.
OaRtn OaMsgMgr::mSetData(const unsigned char *pData, unsigned int dataSize, Boolean isPtr) {
  if (mMode != oaMsgMgrModeSet) {
    OALOG(MIN, "invalid mode(%d)", static_cast<int>(mMode));
    return oaRtnInvalidState;
  }
  if (pData == nullptr) {
    OALOG(MIN, "invalid parameter(pData=null)");
    return oaRtnInvalidParm;
  }
  if (dataSize == 0) {
    OALOG(MIN, "dataSize=%d", static_cast<int>(dataSize));
    return oaRtnInvalidParm;
  }
  // In 64 bits: neither the string's NUL nor the end offset may wrap.
  uint64_t len = static_cast<uint64_t>(dataSize) + (isPtr == uTrue ? 1 : 0);
  // A string of 5 characters at offset 0 gives len 6 and end 10: 4 length bytes, 5 characters and
  // the NUL.
  uint64_t end = static_cast<uint64_t>(mCurOffset) + sizeof(OaMsgPkHeader) + len;
  if (mBufferInfo.mData == nullptr || end > mBufferInfo.mDataSize) {
    OALOG(MIN, "buffer size overflow(%d>%d)", static_cast<int>(end),
          static_cast<int>(mBufferInfo.mDataSize));
    return oaRtnNotEnoughtMemory;
  }
  unsigned char *at = mBufferInfo.mData + mCurOffset;
  uint32_t len32 = static_cast<uint32_t>(len);
  memcpy(at, &len32, sizeof(len32));
  memcpy(at + sizeof(len32), pData, dataSize);
  if (isPtr == uTrue) at[sizeof(len32) + dataSize] = '\0';
  mCurOffset = static_cast<uint32_t>(end);
  return oaRtnSuccess;
}

// Leaves mCurOffset alone, so the getters can still refuse the item for their own size limit
// without consuming it.
OaRtn OaMsgMgr::nextItem(const void *out, uint32_t *len) {
  if (mMode != oaMsgMgrModeGet) {
    OALOG(MIN, "invalid mode(%d)", static_cast<int>(mMode));
    return oaRtnInvalidState;
  }
  if (out == nullptr) {
    OALOG(MIN, "invalid parameter(pRetData=null)");
    return oaRtnInvalidParm;
  }
  uint64_t head = static_cast<uint64_t>(mCurOffset) + sizeof(OaMsgPkHeader);
  if (mBufferInfo.mData == nullptr || head > mBufferInfo.mDataSize) {
    OALOG(MIN, "not enought memory(%d>%d)", static_cast<int>(head),
          static_cast<int>(mBufferInfo.mDataSize));
    return oaRtnNotEnoughtMemory;
  }
  memcpy(len, mBufferInfo.mData + mCurOffset, sizeof(*len));
  // The length comes from the buffer and may be any 32-bit value; the 64-bit sum keeps a huge one
  // from wrapping past the check.
  uint64_t end = head + *len;
  if (end > mBufferInfo.mDataSize) {
    OALOG(MIN, "not enought memory(%d>%d)", static_cast<int>(end),
          static_cast<int>(mBufferInfo.mDataSize));
    return oaRtnNotEnoughtMemory;
  }
  return oaRtnSuccess;
}

// A string item's NUL counts against dataSize: 5 characters need 6 bytes. After a refusal for
// size, the same item can be fetched again with a larger buffer.
OaRtn OaMsgMgr::mGetDataByCpy(unsigned char *pRetData, unsigned int dataSize,
                              unsigned int *pRetDataSize) {
  uint32_t len = 0;
  OaRtn rtn = nextItem(pRetData, &len);
  if (rtn != oaRtnSuccess) return rtn;
  if (len > dataSize) {
    OALOG(MIN, "not enought memory(%d>%d)", static_cast<int>(len), static_cast<int>(dataSize));
    return oaRtnNotEnoughtMemory;
  }
  memcpy(pRetData, mBufferInfo.mData + mCurOffset + sizeof(OaMsgPkHeader), len);
  mCurOffset += static_cast<uint32_t>(sizeof(OaMsgPkHeader)) + len;
  if (pRetDataSize != nullptr) *pRetDataSize = len;
  return oaRtnSuccess;
}

// Nothing is copied, so the result lives only as long as the bound buffer. The reported size
// includes a string's NUL.
OaRtn OaMsgMgr::mGetDataByRef(unsigned char **pRetData, unsigned int dataSize,
                              unsigned int *pRetDataSize) {
  uint32_t len = 0;
  OaRtn rtn = nextItem(pRetData, &len);
  if (rtn != oaRtnSuccess) return rtn;
  // Widened before adding 1, or a dataSize of 0xFFFFFFFF would give a room of 0.
  uint64_t room = static_cast<uint64_t>(dataSize) + 1;
  if (len > room) {
    OALOG(MIN, "not enought memory(%d>%d)", static_cast<int>(len), static_cast<int>(room));
    return oaRtnNotEnoughtMemory;
  }
  *pRetData = mBufferInfo.mData + mCurOffset + sizeof(OaMsgPkHeader);
  mCurOffset += static_cast<uint32_t>(sizeof(OaMsgPkHeader)) + len;
  OALOG(DEB2, "dataSize=%d, curOffset=%d", static_cast<int>(len), static_cast<int>(mCurOffset));
  if (pRetDataSize != nullptr) *pRetDataSize = len;
  return oaRtnSuccess;
}

// Length words count too: after one 5-character string this is 10.
unsigned int OaMsgMgr::mGetCurSize() {
  OALOG(DEB2, "current offset:%d", static_cast<int>(mCurOffset));
  return mCurOffset;
}

// The body-item cursor: writes and reads the data behind an mAmReq, mAmRes or mAmNf record as
// a sequence of items, each a 4-byte length in host order and that many bytes, back to back
// with no alignment. A string item carries its text and a NUL, counted in its length. The
// cursor never owns its buffer; every item lies wholly inside it.
#pragma once

#include <cstdint>

#include "base/Gen/GenUtil.h"
#include "platform/Oam/OaType.h"

enum OaMsgMgrMode : uint32_t {
  oaMsgMgrModeSet = 0,  // write
  oaMsgMgrModeGet = 1,  // read
  oaMsgMgrModeMax = 2,
};

struct OaMsgBufferInfo {
  unsigned char *mData;
  uint32_t mDataSize;
};

// The length word in front of every item.
struct OaMsgPkHeader {
  uint32_t mSize;
};

class OaMsgMgr {
 public:
  OaMsgMgr();
  ~OaMsgMgr();
  OaMsgMgr(const OaMsgMgr &) = delete;
  OaMsgMgr &operator=(const OaMsgMgr &) = delete;

  // Binds the cursor to a buffer in a mode, offset 0.
  OaRtn mInit(OaMsgMgrMode mode, unsigned char *pBuffer, unsigned int bufferSize);
  // Appends one item; isPtr uTrue makes it a string item (the bytes and a NUL).
  OaRtn mSetData(const unsigned char *pData, unsigned int dataSize, Boolean isPtr);
  // Copies the next item into pRetData of dataSize bytes.
  OaRtn mGetDataByCpy(unsigned char *pRetData, unsigned int dataSize, unsigned int *pRetDataSize);
  // Points at the next item inside the bound buffer; the item may be dataSize + 1 bytes long
  // (a string of dataSize characters and its NUL).
  OaRtn mGetDataByRef(unsigned char **pRetData, unsigned int dataSize, unsigned int *pRetDataSize);
  // Bytes written or read so far.
  unsigned int mGetCurSize();

  OaMsgBufferInfo mBufferInfo;
  uint32_t mCurOffset;
  OaMsgMgrMode mMode;

 private:
  // The length of the next item for a get into out, when the cursor gets, out is given and the
  // item lies wholly inside the buffer.
  OaRtn nextItem(const void *out, uint32_t *len);
};

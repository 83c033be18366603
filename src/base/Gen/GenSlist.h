// Offset-linked arena: chunks carved out of a caller-owned buffer by bumping an offset, with a
// list, kept in the buffer itself, of the places that hold pointers into the buffer. The bytes
// can be copied to another address and the recorded pointers rebased there.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/Gen/GenUtil.h"

// The first 40 bytes of an arena buffer; the pointer places (u32 each) follow.
struct GenSlistPrim {
  void *mBuffAddr;          // the buffer itself when last initialised or rebased
  uint32_t mBuffSize;       // whole buffer
  uint32_t mSlistOffset;    // start of the data area: 40 + 4 * mNumOfPtr
  uint32_t mTotSlistSize;   // data area, a multiple of 8
  uint32_t mFreeSlistSize;  // data area not yet handed out
  uint32_t mCurOffset;      // next chunk, from the buffer start
  uint32_t mNumOfPtr;       // capacity of the place list
  uint32_t mNumOfUsedPtr;   // places recorded
  Boolean mIsValid;
};
static_assert(sizeof(GenSlistPrim) == 40, "arena header is 40 bytes");
static_assert(offsetof(GenSlistPrim, mBuffSize) == 8 && offsetof(GenSlistPrim, mIsValid) == 36,
              "arena header layout");

Boolean genSlistInit(char *pBuff, uint32_t buffSize, uint32_t numOfPtr);
void *genSlistNextPtr(char *pBuff, uint32_t dataSize);
void *genSlistNextPtr(char *pBuff, uint32_t dataSize, uint32_t offset, Boolean isCheck);
void *genSlistNextPtrNoChkAlign(char *pBuff, uint32_t alignSize);
Boolean genSlistAddOffset(GenSlistPrim *pHdr, uint32_t offset);
Boolean genSlistDelOffset(char *pBuff);
void *genSlistModifyOffset(char *pBuff, uint32_t buffSize, Boolean isCheck);
uint32_t genSlistGetUsedSize(char *pBuff);
uint32_t genSlistGetHdrSize(char *pBuff);
uint32_t genSlistGetDataSize(char *pBuff);
uint32_t genSlistGetOffset(char *pBuff);
void *genSlistGetDataPtr(char *pBuff, uint32_t offset);
void genSlistClean(char *pBuff);
Boolean genSlistChkValidity(char *pBuff, void *pData);
void genSlistDebug(char *pBuff, const char *title);

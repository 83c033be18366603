/*
 * Hands out chunks from one caller-supplied buffer by moving an offset forward, and lets the
 * filled buffer be moved to another address. The buffer holds a header, a table of places, then
 * the data area. A place is the offset, within the data area, of a field holding a pointer into
 * the buffer. After the bytes are copied elsewhere, genSlistModifyOffset uses the old address kept
 * in the header to shift the pointer at each recorded place. genSlistInit must run first, and
 * chunks are released only together, by genSlistClean.
 */
#include "base/Gen/GenSlist.h"

#include <cstddef>
#include <cstring>

static GenSlistPrim *hdrOf(char *pBuff) { return reinterpret_cast<GenSlistPrim *>(pBuff); }

static uint32_t *placesOf(GenSlistPrim *pHdr) {
  return reinterpret_cast<uint32_t *>(reinterpret_cast<char *>(pHdr) + sizeof(GenSlistPrim));
}

// Sizes are worked out in 64 bits so that a huge request cannot wrap to a small charge.
static uint64_t align8(uint64_t v) { return (v + 7) & ~static_cast<uint64_t>(7); }

// The data area left by a buffer behind its header, less 8 when not a multiple of 8.
static int64_t trialSize(uint64_t buffSize, uint64_t hdrSize) {
  // Signed, so a buffer smaller than its header gives a negative result. A remainder of 7 becomes
  // -1 and is refused, while 12 becomes 4 and is accepted: the result is positive exactly when at
  // least 8 bytes can be used.
  int64_t trial = static_cast<int64_t>(buffSize) - static_cast<int64_t>(hdrSize);
  if (trial % 8 != 0) trial -= 8;
  return trial;
}

// Writes the header into the buffer itself. The table of places is fixed at numOfPtr entries of 4
// bytes, which come out of the buffer before the data area.
Boolean genSlistInit(char *pBuff, uint32_t buffSize, uint32_t numOfPtr) {
  if (pBuff == nullptr) {
    genErrorSet("Invalid NULL buff for genSlistInit()\n");
    return uFalse;
  }
  uint64_t hdrSize = sizeof(GenSlistPrim) + 4ull * numOfPtr;
  int64_t trial = trialSize(buffSize, hdrSize);
  if (trial <= 0) {
    genErrorSet("Invalid size(%d/%d/%d) for genSlistInit()\n", static_cast<int>(trial),
                static_cast<int>(buffSize), static_cast<int>(hdrSize));
    return uFalse;
  }
  GenSlistPrim *h = hdrOf(pBuff);
  h->mBuffAddr = pBuff;
  h->mBuffSize = buffSize;
  // Fits in 32 bits, because a positive trial means the header is smaller than buffSize.
  h->mSlistOffset = static_cast<uint32_t>(hdrSize);
  h->mCurOffset = static_cast<uint32_t>(hdrSize);
  h->mNumOfPtr = numOfPtr;
  // Rounded down to a multiple of 8: a 1000-byte buffer with a 60-byte header has 940 bytes left,
  // of which 936 are given out.
  h->mTotSlistSize = (buffSize - static_cast<uint32_t>(hdrSize)) & ~7u;
  h->mFreeSlistSize = h->mTotSlistSize;
  h->mNumOfUsedPtr = 0;
  h->mIsValid = uTrue;
  return uTrue;
}

// The caller has already checked the charge against mFreeSlistSize, so neither the subtraction nor
// the narrowing can go wrong. mCurOffset counts from the buffer start, header included.
static void *bump(GenSlistPrim *h, char *pBuff, uint64_t charge) {
  void *chunk = pBuff + h->mCurOffset;
  h->mCurOffset += static_cast<uint32_t>(charge);
  h->mFreeSlistSize -= static_cast<uint32_t>(charge);
  return chunk;
}

void *genSlistNextPtr(char *pBuff, uint32_t dataSize) {
  if (pBuff == nullptr) {
    genErrorSet("Invalid NULL buff for genSlistNextPtr()\n");
    return nullptr;
  }
  GenSlistPrim *h = hdrOf(pBuff);
  // A request for 13 bytes is charged 16. One for 4294967295 is charged 4294967296, which exceeds
  // the 32-bit free size and is refused.
  uint64_t charge = align8(dataSize);
  if (charge > h->mFreeSlistSize) {
    genErrorSet("Invalid size(%d/%d/%d) for gSNextPtr()\n", static_cast<int>(dataSize),
                static_cast<int>(charge), static_cast<int>(h->mFreeSlistSize));
    return nullptr;
  }
  return bump(h, pBuff, charge);
}

// Also records a place, so that the pointer the caller keeps there is moved along with the buffer.
// Nothing is charged if recording fails, and nothing is recorded if the space is short.
void *genSlistNextPtr(char *pBuff, uint32_t dataSize, uint32_t offset, Boolean isCheck) {
  if (pBuff == nullptr) {
    genErrorSet("Invalid NULL buff for genSlistNextPtr()\n");
    return nullptr;
  }
  GenSlistPrim *h = hdrOf(pBuff);
  uint64_t charge = align8(dataSize);
  if (charge > h->mFreeSlistSize) {
    genErrorSet("Invalid size(%d/%d/%d) for gSNextPtr()\n", static_cast<int>(dataSize),
                static_cast<int>(charge), static_cast<int>(h->mFreeSlistSize));
    return nullptr;
  }
  bool isKnown = false;
  // A place listed twice would have its pointer shifted twice by genSlistModifyOffset, so with
  // isCheck a known place is not added again.
  if (isCheck == uTrue) {
    uint32_t *places = placesOf(h);
    uint32_t used = h->mNumOfUsedPtr < h->mNumOfPtr ? h->mNumOfUsedPtr : h->mNumOfPtr;
    for (uint32_t i = 0; i < used && !isKnown; ++i) isKnown = places[i] == offset;
  }
  if (!isKnown && genSlistAddOffset(h, offset) != uTrue) return nullptr;
  return bump(h, pBuff, charge);
}

// Charges the size exactly as given. The caller should pass a multiple of 8, or the chunks after
// this one start off the 8-byte steps.
void *genSlistNextPtrNoChkAlign(char *pBuff, uint32_t alignSize) {
  if (pBuff == nullptr) {
    genErrorSet("Invalid NULL for gSNextPtrNoChkAlign()\n");
    return nullptr;
  }
  GenSlistPrim *h = hdrOf(pBuff);
  if (alignSize > h->mFreeSlistSize) {
    genErrorSet("Invalid size(%d/%d) for gSNextPtrNoChkAlign()\n", static_cast<int>(alignSize),
                static_cast<int>(h->mFreeSlistSize));
    return nullptr;
  }
  return bump(h, pBuff, alignSize);
}

Boolean genSlistAddOffset(GenSlistPrim *pHdr, uint32_t offset) {
  if (pHdr->mNumOfUsedPtr >= pHdr->mNumOfPtr) {
    genErrorSet("Invalid NumOfPtr(%d/%d)\n", static_cast<int>(pHdr->mNumOfPtr),
                static_cast<int>(pHdr->mNumOfUsedPtr));
    return uFalse;
  }
  // An 8-byte pointer has to fit at the place: with a data area of 936 bytes the last valid offset
  // is 928. The test for less than 8 comes first because the unsigned subtraction would wrap.
  if (pHdr->mTotSlistSize < 8 || offset > pHdr->mTotSlistSize - 8 || offset % 8 != 0) {
    genErrorSet("Invalid offset(%d/%d/%ld)\n", static_cast<int>(offset),
                static_cast<int>(pHdr->mTotSlistSize), 8L);
    return uFalse;
  }
  placesOf(pHdr)[pHdr->mNumOfUsedPtr++] = offset;
  return uTrue;
}

Boolean genSlistDelOffset(char *pBuff) {
  if (pBuff == nullptr) {
    genErrorSet("Invalid NULL for genSlistDelOffset()\n");
    return uFalse;
  }
  GenSlistPrim *h = hdrOf(pBuff);
  if (h->mNumOfUsedPtr == 0) {
    genErrorSet("Invalid NumOfUsedPtr(%d)\n", 0);
    return uFalse;
  }
  // Drops the place added last; there is no way here to remove one from the middle.
  --h->mNumOfUsedPtr;
  return uTrue;
}

// Call this on the new buffer after the old bytes, header included, have been copied into it. The
// size may grow or shrink as long as the chunks handed out still fit. Once done, the header holds
// the new address, so a repeat call at the same address shifts by 0.
void *genSlistModifyOffset(char *pBuff, uint32_t buffSize, Boolean isCheck) {
  if (pBuff == nullptr) {
    genErrorSet("Invalid NULL for genSlistModifyOffset()\n");
    return nullptr;
  }
  GenSlistPrim *h = hdrOf(pBuff);
  if (h->mIsValid != uTrue || h->mBuffAddr == nullptr) {
    genErrorSet("Invalid buff, mIsValid(%d), mBuffAddr(%p)\n", static_cast<int>(h->mIsValid),
                h->mBuffAddr);
    return nullptr;
  }
  uint32_t usedBytes = h->mTotSlistSize - h->mFreeSlistSize;
  if (buffSize < h->mCurOffset || buffSize < h->mSlistOffset ||
      ((buffSize - h->mSlistOffset) & ~7u) < usedBytes) {
    genErrorSet("Invalid size(%d/%d) for gSModifyOffset()\n", static_cast<int>(h->mCurOffset),
                static_cast<int>(buffSize));
    return nullptr;
  }
  int64_t trial = trialSize(buffSize, h->mSlistOffset);
  if (trial <= 0) {
    genErrorSet("Invalid size(%d/%d/%d) for genSlistModifyOffset()\n", static_cast<int>(trial),
                static_cast<int>(buffSize), static_cast<int>(h->mSlistOffset));
    return nullptr;
  }
  // Addresses are moved as integers: the old buffer may be gone or unrelated to the new one.
  uintptr_t oldAddr = reinterpret_cast<uintptr_t>(h->mBuffAddr);
  // Unsigned arithmetic wraps, so a move to a lower address works too: from 0x5000 to 0x3000, a
  // stored 0x5040 becomes 0x3040.
  uintptr_t d = reinterpret_cast<uintptr_t>(pBuff) - oldAddr;
  h->mBuffSize = buffSize;
  h->mBuffAddr = pBuff;
  h->mTotSlistSize = (buffSize - h->mSlistOffset) & ~7u;
  // The used bytes stay the same and the rest becomes free: with a 60-byte header, 136 bytes used
  // and a new size of 500, the area is 440 and 304 are free.
  h->mFreeSlistSize = h->mTotSlistSize - usedBytes;

  char *dataStart = pBuff + h->mSlistOffset;
  char *buffEnd = pBuff + h->mBuffSize;
  uint32_t *places = placesOf(h);
  uint32_t used = h->mNumOfUsedPtr < h->mNumOfPtr ? h->mNumOfUsedPtr : h->mNumOfPtr;
  for (uint32_t i = 0; i < used; ++i) {
    char *field = dataStart + places[i];
    // With isCheck a place outside the new buffer is skipped with an error text; the remaining
    // places are still handled and the call still returns the data start.
    if (isCheck == uTrue && (field < dataStart || field + 8 > buffEnd)) {
      genErrorSet("Invalid pData(0x%p) for mBuffAddr(0x%p) mSlistOffset(%d) mBuffSize(%d)",
                  static_cast<void *>(field), h->mBuffAddr, static_cast<int>(h->mSlistOffset),
                  static_cast<int>(h->mBuffSize));
      continue;
    }
    // The place may be only 4-aligned (an odd number of places), so it is read and written
    // bytewise.
    uintptr_t value;
    memcpy(&value, field, sizeof(value));
    // The shift is added to whatever the place holds, so it must contain a pointer into the old
    // buffer by the time of the move.
    value += d;
    memcpy(field, &value, sizeof(value));
  }
  return dataStart;
}

uint32_t genSlistGetUsedSize(char *pBuff) {
  if (pBuff == nullptr) {
    genErrorSet("Invalid NULL for genSlistGetUsedSize()\n");
    return 0;
  }
  // Counts from the buffer start, so the header and the table of places are included;
  // genSlistGetDataSize leaves them out.
  return hdrOf(pBuff)->mCurOffset;
}

uint32_t genSlistGetHdrSize(char *pBuff) {
  if (pBuff == nullptr) {
    genErrorSet("Invalid NULL for genSlistGetHdrSize()\n");
    return 0;
  }
  return static_cast<uint32_t>(sizeof(GenSlistPrim)) + 4 * hdrOf(pBuff)->mNumOfPtr;
}

uint32_t genSlistGetDataSize(char *pBuff) {
  if (pBuff == nullptr) {
    genErrorSet("Invalid NULL for genSlistGetDataSize()\n");
    return 0;
  }
  return hdrOf(pBuff)->mCurOffset - genSlistGetHdrSize(pBuff);
}

uint32_t genSlistGetOffset(char *pBuff) {
  if (pBuff == nullptr) {
    genErrorSet("Invalid NULL for genSlistGetOffset()\n");
    return 0;
  }
  GenSlistPrim *h = hdrOf(pBuff);
  return h->mCurOffset - h->mSlistOffset;
}

void *genSlistGetDataPtr(char *pBuff, uint32_t offset) {
  if (pBuff == nullptr) {
    genErrorSet("Invalid NULL for genSlistGetDataPtr()\n");
    return nullptr;
  }
  // Works from pBuff and not from the stored address, so an offset remains usable after the buffer
  // has moved. The offset is not checked against the area.
  return pBuff + hdrOf(pBuff)->mSlistOffset + offset;
}

// Forgets the chunks and places but does not erase the data. Pointers handed out earlier must no
// longer be used, as new chunks will overlap them.
void genSlistClean(char *pBuff) {
  if (pBuff == nullptr) {
    genErrorSet("Invalid NULL for genSlistClean()\n");
    return;
  }
  GenSlistPrim *h = hdrOf(pBuff);
  h->mFreeSlistSize = h->mTotSlistSize;
  h->mCurOffset = h->mSlistOffset;
  h->mNumOfUsedPtr = 0;
}

Boolean genSlistChkValidity(char *pBuff, void *pData) {
  if (pBuff == nullptr || pData == nullptr) {
    genErrorSet("Invalid NULL(0x%p,0x%p) for genSlistChkValidity()\n", static_cast<void *>(pBuff),
                pData);
    return uFalse;
  }
  GenSlistPrim *h = hdrOf(pBuff);
  // Measures against the address stored in the header, so a copied buffer needs
  // genSlistModifyOffset before this check. Integers are compared because pData may point outside
  // the buffer.
  uintptr_t base = reinterpret_cast<uintptr_t>(h->mBuffAddr);
  uintptr_t p = reinterpret_cast<uintptr_t>(pData);
  if (p >= base + h->mSlistOffset && p <= base + h->mBuffSize) return uTrue;
  genErrorSet("Invalid pData(0x%p) for mBuffAddr(0x%p), mSlistOffset(%d), mBuffSize(%d)", pData,
              h->mBuffAddr, static_cast<int>(h->mSlistOffset), static_cast<int>(h->mBuffSize));
  return uFalse;
}

// Puts the header's values into the error text, replacing nothing in the buffer; a null title is
// shown as Debug.
void genSlistDebug(char *pBuff, const char *title) {
  if (pBuff == nullptr) {
    genErrorSet("Invalid NULL for genSlistDebug()\n");
    return;
  }
  GenSlistPrim *h = hdrOf(pBuff);
  genErrorSet(
      "\n==============================================================\n[%s]\nmBuffAddr(0x%p) "
      "mBuffSize(%d)\nmSlistOffset(%d) mTotSlistSize(%d) mFreeSlistSize(%d)\nmCurOffset(%d)\t"
      "mNumOfPtr(%d) mNumOfUsedPtr(%d) mIsValid(%d)\n"
      "==============================================================\n",
      title != nullptr ? title : "Debug", h->mBuffAddr, static_cast<int>(h->mBuffSize),
      static_cast<int>(h->mSlistOffset), static_cast<int>(h->mTotSlistSize),
      static_cast<int>(h->mFreeSlistSize), static_cast<int>(h->mCurOffset),
      static_cast<int>(h->mNumOfPtr), static_cast<int>(h->mNumOfUsedPtr),
      static_cast<int>(h->mIsValid));
}

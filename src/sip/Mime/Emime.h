// The multipart boundary engine: splits a multipart body into the texts of its parts at the
// delimiter lines of a boundary, and joins part texts into a multipart body. It knows nothing
// of part headers.
//
// A delimiter line is: the start of the text or CR LF, "--", the boundary, "--" for the close
// delimiter, any number of spaces, CR LF. A part text runs up to the delimiter line after it and
// keeps the CR LF before it, so joining the parts of a split gives the body back less its
// preamble, epilogue and padding.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/Gen/GenUtil.h"

// The bytes allowed in a boundary, one flag per byte value, shared by every entity.
extern uint8_t g_EmimeDataBoundary[256];
// The delimiter of the last encode or decode: "--", the boundary and a NUL.
constexpr size_t kEmimeDelimiterSize = 128;
extern char g_EmimeDelimiter[kEmimeDelimiterSize];

constexpr uint32_t kEmimeBoundaryMax = 69;

// One part text: inside the caller's body after a split, or handed to the joiner.
struct EmimeMsg {
  char *mBuff;
  uint32_t mLen;
};

class EmimeEntity {
 public:
  explicit EmimeEntity(uint32_t maxENum);
  ~EmimeEntity();
  EmimeEntity(const EmimeEntity &) = delete;
  EmimeEntity &operator=(const EmimeEntity &) = delete;

  Boolean mIsValidKey(const char *key, uint32_t keyLen);
  Boolean mMakeDelimiter(const char *key, uint32_t keyLen, char **del, uint32_t *dlen);
  // The next delimiter line in [buff, end): its first hyphen in *fptr, the byte after its
  // CR LF in *bptr, and whether it opens a part (uTrue) or closes the body (uFalse).
  Boolean mFindDelimiter(const char *buff, const char *del, uint32_t dlen, const char **fptr,
                         const char **bptr, Boolean *isBegDel, const char *end);
  Boolean mEncode(const char *key, uint32_t keyLen, const EmimeMsg *msgList, uint32_t msgNum,
                  char *ebuff, uint32_t *eLen, uint32_t eMaxLen);
  Boolean mDecode(const char *key, uint32_t keyLen, const char *emsg, uint32_t eLen,
                  EmimeMsg **msgList, uint32_t *msgNum);
  Boolean mRegisterBoundaryChar(uint8_t bchar);
  // Puts the allowed set back to its 75 characters.
  Boolean mCleanBoundaryCharSet();

  EmimeMsg *mMsgArray;
  uint32_t mArrayMaxENum;
  uint8_t *mBoundaryCharSet;
  uint32_t mBCharSetSize;
  Boolean mIsValid;
};

// The first occurrence of pat[0, patLen) lying wholly inside [start, end), or null.
const char *xstrstr(const char *start, const char *end, const char *pat, size_t patLen);

EmimeEntity *emimeInit(uint32_t maxMultiPartNum);
Boolean emimeTerm(EmimeEntity *entity);
Boolean emimeRegisterBoundaryChar(EmimeEntity *entity, uint8_t bchar);
Boolean emimeCleanBoundaryCharSet(EmimeEntity *entity);
Boolean emimeEncode(EmimeEntity *entity, const char *key, uint32_t keyLen, const EmimeMsg *msgList,
                    uint32_t msgNum, char *ebuff, uint32_t *eLen, uint32_t eMaxLen);
Boolean emimeDecode(EmimeEntity *entity, const char *key, uint32_t keyLen, const char *emsg,
                    uint32_t eLen, EmimeMsg **msgList, uint32_t *msgNum);

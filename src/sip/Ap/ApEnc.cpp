#include "base/Util/ULog.h"
#include "base/Util/UOutage.h"
#include "sip/Ap/ApGlb.h"

namespace {

// A value that does not fit its buffer comes from outside as often as a client sends it (a From
// whose canonical form is too long): the first failure of an outage is written, the others
// counted (a summary every 10 s, a line at its end).
UOutage sEncodeFail(ulog::APP, ulog::CRIT, "ERROR:EncodePDU");

}  // namespace

void apEncFail(const ApGlb *glb, uint16_t pduNum, const void *inMsg, const char *encStr,
               uint16_t encStrAllocLen) {
  if (!sEncodeFail.hit()) return;
  ULOG(APP, CRIT,
       "ERROR:EncodePDU(%d)ErrNo(%d)ErrMsg(%s)mEncStrUsedLen(%d)inMsg(%x)mEncStr(%p)"
       "encStrAllocLen(%d)",
       pduNum, glb->mErrNo, glb->mErrMsg, glb->mEncStrUsedLen,
       static_cast<unsigned>(reinterpret_cast<uintptr_t>(inMsg)), static_cast<const void *>(encStr),
       encStrAllocLen);
}

void apEncFailResetForTest() { sEncodeFail.resetForTest(); }

Boolean apEncBySrc(ApGlb *glb, uint16_t pduNum, void *inMsg, char **encStr, uint16_t *encStrUsedLen,
                   uint16_t encStrAllocLen) {
  const ApGlbSrc &row = glb->mSrcArr[pduNum];
  glb->mErrPtr = glb->mErrMsg;
  glb->mEncStr = *encStr;
  glb->mEncPtr = *encStr;
  glb->mEncEnd = *encStr + encStrAllocLen;
  glb->mErrNo = 1;
  glb->mErrMsg[0] = '\0';
  // A list PDU is handed over as the address of its head.
  glb->mInMsg =
      row.mVarType == apVarType_List ? *static_cast<char **>(inMsg) : static_cast<char *>(inMsg);
  uint16_t rtn = row.mEncFn(glb);
  // Whatever the encoder did, the text and its NUL must lie inside the buffer.
  if (rtn == 0 && (glb->mEncPtr < glb->mEncStr || glb->mEncPtr >= glb->mEncEnd)) {
    glb->mErrNo = 5;
    rtn = 1;
  }
  if (rtn != 0) {
    *encStrUsedLen = 0;
    apEncFail(glb, pduNum, inMsg, *encStr, encStrAllocLen);
    return uFalse;
  }
  // The encoder never writes past the buffer and keeps a byte for the NUL.
  uint16_t used = static_cast<uint16_t>(glb->mEncPtr - glb->mEncStr);
  *encStrUsedLen = used;
  (*encStr)[used] = '\0';
  return uTrue;
}

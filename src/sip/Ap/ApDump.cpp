/*
 * Prints one record of a generated codec as text: it resets the handle's trace and error state,
 * runs the PDU's mTrcFn and logs a failure.
 */
#include "base/Util/ULog.h"
#include "sip/Ap/ApGlb.h"

Boolean apDumpBySrc(ApGlb *glb, uint16_t pduNum, void *inMsg, char *trcStr, uint16_t trcStrAllocLen,
                    Boolean isOctetPrintStr) {
  const ApGlbSrc &row = glb->mSrcArr[pduNum];
  glb->mTrcEnd = trcStr + trcStrAllocLen;
  glb->mErrPtr = glb->mErrMsg;
  glb->mTrcPtr = trcStr;
  glb->mTrcStr = trcStr;
  glb->mIsOctetPrintStr = isOctetPrintStr;
  glb->mErrNo = 1;
  glb->mErrMsg[0] = '\0';
  // For a list, inMsg is the address of the head pointer, so one dereference gives the first node.
  glb->mInMsg =
      row.mVarType == apVarType_List ? *static_cast<char **>(inMsg) : static_cast<char *>(inMsg);
  if (row.mTrcFn(glb) == 0) return uTrue;
  ULOG(APP, CRIT,
       "ERROR:DumpPDU(%d)ErrNo(%d)ErrMsg(%s)inMsg(%p)trcStr(%p)trcStrAllocLen(%d)isOctetPrintStr(%"
       "d)",
       pduNum, glb->mErrNo, glb->mErrMsg, inMsg, static_cast<void *>(trcStr), trcStrAllocLen,
       static_cast<int>(isOctetPrintStr));
  return uFalse;
}

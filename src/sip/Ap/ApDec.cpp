#include "base/Gen/GenSlist.h"
#include "base/Util/ULog.h"
#include "base/Util/ULogText.h"
#include "base/Util/UOutage.h"
#include "sip/Ap/ApGlb.h"
#include "sip/Ap/ApMap.h"

namespace {

// Texts that do not decode come from outside, as many as a client or a peer sends: the lines
// of the first decode of an outage are written, the failures after it counted (a summary every
// 10 s, a line at its end).
UOutage sDecodeFail(ulog::APP, ulog::CRIT, "ERROR:DecodePDU");
uint32_t sDecodes = 0;  // decodes begun
uint32_t sDecided = 0;  // the decode whose lines were decided
bool sShown = false;    // and whether they are written

}  // namespace

void apDecBegin() { sDecodes++; }

bool apDecLineDue() {
  if (!(g_logLev & ulog::CRIT) || !(g_procMask & ulog::APP)) return false;
  if (sDecided != sDecodes) {
    sDecided = sDecodes;
    sShown = sDecodeFail.hit();
  }
  return sShown;
}

void apDecFailResetForTest() {
  sDecodeFail.resetForTest();
  sDecided = sDecodes++;  // the next line decides afresh, within a decode begun or not
  sShown = false;
}

const char *apPduName(const ApGlb *glb, uint16_t pduNum) {
  const char *name = nullptr;
  if (glb != nullptr && pduNum < glb->mPDUNum) {
    if (glb->mSrcArr != nullptr)
      name = glb->mSrcArr[pduNum].mRuleName;
    else if (glb->mPDUArray != nullptr && glb->mAstRuleArray != nullptr)
      name = glb->mAstRuleArray[glb->mPDUArray[pduNum].mRuleId].mRuleName;
  }
  return name != nullptr ? name : "-";
}

char *apGlbShowText(const ApGlb *glb, uint16_t pduNum, const char *text, size_t len, char *out,
                    size_t outLen) {
  const char *header = glb != nullptr && glb->mPduHeader != nullptr && pduNum < glb->mPDUNum
                           ? glb->mPduHeader[pduNum]
                           : nullptr;
  return uLogTextIn(header, text, len, out, outLen);
}

void apLogDecodeFail(ApGlb *glb, uint16_t pduNum, const char *inStr, uint16_t inStrLen,
                     uint16_t used, bool consumed) {
  if (!apDecLineDue()) return;
  // The operator's line holds no text from outside: what did not decode (the grammar's record,
  // which names the header), where it stopped and how long it was. The text itself goes to a
  // debug level, masked and bounded, escaped only for a line that is written.
  ULOG(APP, CRIT, "ERROR:DecodePDU(%d)Errno(%d)inStrLen(%d)UsedLen(%d)[%s at %d of %d]", pduNum,
       glb->mErrNo, inStrLen, used, apPduName(glb, pduNum), used, inStrLen);
  if (glb->mNoLogText == uTrue || !(g_logLev & ulog::DEB3) || !(g_procMask & ulog::APP)) return;
  char text[kULogTextBufLen] = "";
  char part[kULogTextBufLen] = "";
  apGlbShowText(glb, pduNum, inStr, inStrLen, text, sizeof(text));
  if (consumed) {
    apGlbShowText(glb, pduNum, inStr, used, part, sizeof(part));
    ULOG(APP, DEB3, "DecodePDU(%d) text[\n%s]\n%s]", pduNum, text, part);
  } else {
    ULOG(APP, DEB3, "DecodePDU(%d) text[\n%s]", pduNum, text);
  }
}

Boolean apDecBySrc(ApGlb *glb, uint16_t pduNum, const char *inStr, uint16_t inStrLen, char *sList,
                   void **decMsg, uint16_t isLCmp) {
  const ApGlbSrc &row = glb->mSrcArr[pduNum];
  apDecBegin();
  glb->mSList = sList;
  glb->mErrPtr = glb->mErrMsg;
  glb->mInPtr = inStr;
  glb->mEndPtr = inStr + inStrLen;
  glb->mRcaEPtr = glb->mEndPtr;

  // Field places are 16-bit offsets into the data area: a record that would start beyond them
  // is refused rather than wrapped.
  uint32_t offset = genSlistGetOffset(sList);
  char *rec = nullptr;
  if (offset <= 0xFFFF) rec = static_cast<char *>(genSlistNextPtr(sList, row.mSize));
  glb->mPDUOffset = static_cast<uint16_t>(offset <= 0xFFFF ? offset : 0);
  glb->mDecMsg = rec;
  glb->mBraCur = 0;
  glb->mBraIdx = 0;
  glb->mInStrUsedLen = 0;
  if (rec == nullptr) {
    glb->mErrNo = 60;
    apLogDecodeFail(glb, pduNum, inStr, inStrLen, 0, false);
    return uFalse;
  }
  glb->mPDUAddr = rec;
  glb->mErrNo = 1;
  uint16_t rtn = row.mDecFn(glb);

  // A decoder leaves the cursor inside the text; anything else counts as nothing used.
  const char *at = glb->mInPtr;
  uint16_t used = (at >= inStr && at <= glb->mEndPtr) ? static_cast<uint16_t>(at - inStr) : 0;
  glb->mInStrUsedLen = used;
  *decMsg = glb->mDecMsg;
  if (rtn != 0) {
    apLogDecodeFail(glb, pduNum, inStr, inStrLen, used, false);
    return uFalse;
  }
  if (isLCmp == 0 || used == inStrLen) return uTrue;
  glb->mErrNo = 36;
  apLogDecodeFail(glb, pduNum, inStr, inStrLen, used, true);
  return uFalse;
}

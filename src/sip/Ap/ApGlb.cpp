/*
 * Checks the arguments of each codec operation and passes it to the driver for the handle's kind:
 * the ByMap functions for tables, the BySrc functions for generated code. A handle is made from a
 * descriptor by an init call, used for any number of decodes, encodes and traces, and then closed.
 * The drivers keep their cursors and error state in the handle, so two operations must not run on
 * one handle at the same time. The apGlb and apZuv entry points share the same helpers, and the
 * static assertions at the top stop the build when the layout of the structures changes order.
 */
#include "sip/Ap/ApGlb.h"

#include <cstdlib>
#include <cstring>

#include "base/Util/ULog.h"

// The handle's members stay in their declared order; each one after the one before.
#define AP_AFTER(a, b) static_assert(offsetof(ApGlb, a) < offsetof(ApGlb, b), #b " follows " #a)
AP_AFTER(mGlbKind, mPDUArray);
AP_AFTER(mPDUArray, mAstRuleArray);
AP_AFTER(mAstRuleArray, mAstEleArray);
AP_AFTER(mAstEleArray, mRccArray);
AP_AFTER(mRccArray, mLccArray);
AP_AFTER(mLccArray, mByteArray);
AP_AFTER(mByteArray, mAltArray);
AP_AFTER(mAltArray, mPtrArray);
AP_AFTER(mPtrArray, mPteArray);
AP_AFTER(mPteArray, mBtrArray);
AP_AFTER(mBtrArray, mBteArray);
AP_AFTER(mBteArray, mElrArray);
AP_AFTER(mElrArray, mEleArray);
AP_AFTER(mEleArray, mSngArray);
AP_AFTER(mSngArray, mCarArray);
AP_AFTER(mCarArray, mRcaArray);
AP_AFTER(mRcaArray, mLstArray);
AP_AFTER(mLstArray, mSkpArray);
AP_AFTER(mSkpArray, mGenAllEleArray);
AP_AFTER(mGenAllEleArray, mGenAllCutStrArray);
AP_AFTER(mGenAllCutStrArray, mGenEleArray);
AP_AFTER(mGenEleArray, mGenSEleArray);
AP_AFTER(mGenSEleArray, mGenMEleArray);
AP_AFTER(mGenMEleArray, mSrcArr);
AP_AFTER(mSrcArr, mCutArr);
AP_AFTER(mCutArr, mPDUNum);
// The copy of the descriptor ends at mPDUNum; from mInMsg on, the members are working state.
AP_AFTER(mPDUNum, mInMsg);
AP_AFTER(mInMsg, mRptIdx);
AP_AFTER(mRptIdx, mSList);
AP_AFTER(mSList, mInPtr);
AP_AFTER(mInPtr, mEndPtr);
AP_AFTER(mEndPtr, mRcaEPtr);
AP_AFTER(mRcaEPtr, mOffset);
AP_AFTER(mOffset, mPDUOffset);
AP_AFTER(mPDUOffset, mInStrUsedLen);
AP_AFTER(mInStrUsedLen, mSelLen);
AP_AFTER(mSelLen, mSelPtr);
AP_AFTER(mSelPtr, mAltPtr);
AP_AFTER(mAltPtr, mDecMsg);
AP_AFTER(mDecMsg, mPDUAddr);
AP_AFTER(mPDUAddr, mSaveChar);
AP_AFTER(mSaveChar, mInStrLen);
AP_AFTER(mInStrLen, mPDURuleId);
AP_AFTER(mPDURuleId, mPDUByteId);
AP_AFTER(mPDUByteId, mInLen);
AP_AFTER(mInLen, mAltLen);
AP_AFTER(mAltLen, mStkCur);
AP_AFTER(mStkCur, mBraCur);
AP_AFTER(mBraCur, mLstNth);
AP_AFTER(mLstNth, mStructlIdx);
AP_AFTER(mStructlIdx, mIsPresentSkipNum);
AP_AFTER(mIsPresentSkipNum, mSkipNum);
AP_AFTER(mSkipNum, mBraIdx);
AP_AFTER(mBraIdx, mBraMan);
AP_AFTER(mBraMan, mBraOpt);
AP_AFTER(mBraOpt, mStkVal);
AP_AFTER(mStkVal, mLstVal);
AP_AFTER(mLstVal, mSelStr);
AP_AFTER(mSelStr, mEncStr);
AP_AFTER(mEncStr, mEncPtr);
AP_AFTER(mEncPtr, mEncEnd);
AP_AFTER(mEncEnd, mEncStrUsedLen);
AP_AFTER(mEncStrUsedLen, mEncStrAllocLen);
AP_AFTER(mEncStrAllocLen, mTrcStr);
AP_AFTER(mTrcStr, mTrcPtr);
AP_AFTER(mTrcPtr, mTrcEnd);
AP_AFTER(mTrcEnd, mIsOctetPrintStr);
AP_AFTER(mIsOctetPrintStr, mTrcIdx);
AP_AFTER(mTrcIdx, mTrcStrAllocLen);
AP_AFTER(mTrcStrAllocLen, mErrNo);
// The test is a plain less-than, so it fixes the order and not the distance: mNoLogText and
// mPduHeader lie between these two members and the assertion still holds.
AP_AFTER(mErrNo, mErrPtr);
AP_AFTER(mErrPtr, mErrMsg);
#undef AP_AFTER
// mStkVal is checked in frames, the other areas in bytes: mLstVal has 128 entries of 2 bytes,
// which gives 256.
static_assert(sizeof(ApGlb::mStkVal) / sizeof(ApDecStk) == 256 && sizeof(ApGlb::mLstVal) == 256 &&
                  sizeof(ApGlb::mSelStr) == 65000 && sizeof(ApGlb::mErrMsg) == 1024 &&
                  sizeof(ApGlb::mBraOpt) == 8,
              "handle work areas");
// The descriptor: the kind, the 23 tables of a table-driven grammar, the PDU and literal tables
// of a generated one, then the PDU count.
#define AP_ENTRY_AFTER(a, b) \
  static_assert(offsetof(ApGlbEntry, a) < offsetof(ApGlbEntry, b), #b " follows " #a)
// The descriptor repeats the order of the handle's first members, from the kind to the PDU count.
// A table added to one structure needs its place in the other, a line in both lists and a copy in
// initHandle.
AP_ENTRY_AFTER(mGlbKind, mPDUArray);
AP_ENTRY_AFTER(mPDUArray, mAstRuleArray);
AP_ENTRY_AFTER(mAstRuleArray, mAstEleArray);
AP_ENTRY_AFTER(mAstEleArray, mRccArray);
AP_ENTRY_AFTER(mRccArray, mLccArray);
AP_ENTRY_AFTER(mLccArray, mByteArray);
AP_ENTRY_AFTER(mByteArray, mAltArray);
AP_ENTRY_AFTER(mAltArray, mPtrArray);
AP_ENTRY_AFTER(mPtrArray, mPteArray);
AP_ENTRY_AFTER(mPteArray, mBtrArray);
AP_ENTRY_AFTER(mBtrArray, mBteArray);
AP_ENTRY_AFTER(mBteArray, mElrArray);
AP_ENTRY_AFTER(mElrArray, mEleArray);
AP_ENTRY_AFTER(mEleArray, mSngArray);
AP_ENTRY_AFTER(mSngArray, mCarArray);
AP_ENTRY_AFTER(mCarArray, mRcaArray);
AP_ENTRY_AFTER(mRcaArray, mLstArray);
AP_ENTRY_AFTER(mLstArray, mSkpArray);
AP_ENTRY_AFTER(mSkpArray, mGenAllEleArray);
AP_ENTRY_AFTER(mGenAllEleArray, mGenAllCutStrArray);
AP_ENTRY_AFTER(mGenAllCutStrArray, mGenEleArray);
AP_ENTRY_AFTER(mGenEleArray, mGenSEleArray);
AP_ENTRY_AFTER(mGenSEleArray, mGenMEleArray);
AP_ENTRY_AFTER(mGenMEleArray, mSrcArr);
AP_ENTRY_AFTER(mSrcArr, mCutArr);
AP_ENTRY_AFTER(mCutArr, mPDUNum);
#undef AP_ENTRY_AFTER
// With 8-byte pointers the 4-byte kind is padded to 8, and 23 pointers follow: mSrcArr lies at 8 +
// 184 = 192, mCutArr at 200 and mPDUNum at 208. A table added or removed before mSrcArr breaks
// this even when the order still holds.
static_assert(offsetof(ApGlbEntry, mSrcArr) == 8 + 23 * 8 && offsetof(ApGlbEntry, mPDUNum) == 208,
              "descriptor pointers");
// A PDU row.
static_assert(offsetof(ApGlbSrc, mIsLCmp) == 2 && offsetof(ApGlbSrc, mRuleName) == 8 &&
                  offsetof(ApGlbSrc, mVarType) == 16 && offsetof(ApGlbSrc, mSize) == 18 &&
                  offsetof(ApGlbSrc, mDecFn) == 24 && offsetof(ApGlbSrc, mEncFn) == 32 &&
                  offsetof(ApGlbSrc, mTrcFn) == 40 && sizeof(ApGlbSrc) == 48,
              "PDU row");

namespace {

// Returns a zeroed handle that the caller owns, or nullptr when memory runs out. The work areas
// alone take more than 72,000 bytes, so a handle belongs on the heap. Members that the descriptor
// does not have, such as mNoLogText and mPduHeader, start as zero and null.
ApGlb *initHandle(const ApGlbEntry *arg) {
  ApGlb *glb = static_cast<ApGlb *>(calloc(1, sizeof(ApGlb)));
  if (glb == nullptr) {
    ULOG(APP, WARN, "ERROR:glb calloc fail");
    return nullptr;
  }
  glb->mErrNo = 0;
  if (arg == nullptr) return glb;  // kind 0: every operation is refused
  // The copy is shallow: the descriptor itself is not needed after this, but the tables it points
  // to must outlive the handle.
  glb->mGlbKind = arg->mGlbKind;
  glb->mPDUArray = arg->mPDUArray;
  glb->mAstRuleArray = arg->mAstRuleArray;
  glb->mAstEleArray = arg->mAstEleArray;
  glb->mRccArray = arg->mRccArray;
  glb->mLccArray = arg->mLccArray;
  glb->mByteArray = arg->mByteArray;
  glb->mAltArray = arg->mAltArray;
  glb->mPtrArray = arg->mPtrArray;
  glb->mPteArray = arg->mPteArray;
  glb->mBtrArray = arg->mBtrArray;
  glb->mBteArray = arg->mBteArray;
  glb->mElrArray = arg->mElrArray;
  glb->mEleArray = arg->mEleArray;
  glb->mSngArray = arg->mSngArray;
  glb->mCarArray = arg->mCarArray;
  glb->mRcaArray = arg->mRcaArray;
  glb->mLstArray = arg->mLstArray;
  glb->mSkpArray = arg->mSkpArray;
  glb->mGenAllEleArray = arg->mGenAllEleArray;
  glb->mGenAllCutStrArray = arg->mGenAllCutStrArray;
  glb->mGenEleArray = arg->mGenEleArray;
  glb->mGenSEleArray = arg->mGenSEleArray;
  glb->mGenMEleArray = arg->mGenMEleArray;
  glb->mSrcArr = arg->mSrcArr;
  glb->mCutArr = arg->mCutArr;
  glb->mPDUNum = arg->mPDUNum;
  return glb;
}

// A PDU number outside the codec's table would index a row that does not exist.
bool pduKnown(const ApGlb *glb, uint16_t pduNum, const char *name) {
  // The count is one past the last valid number: with 12 PDUs, 11 passes and 12 is refused. A
  // count of 0 refuses every number.
  if (pduNum < glb->mPDUNum) return true;
  ULOG(APP, MIN, "%s : pduNum(%u) beyond the codec's %u PDUs", name, pduNum, glb->mPDUNum);
  return false;
}

// The whole-text flag of the PDU's row, or 2 when the kind has no rows to read.
uint16_t rowIsLCmp(const ApGlb *glb, uint16_t pduNum);

// Common path of the four decode entry points; name is the one that log lines show. With byRow the
// whole-text flag comes from the PDU's row and isLCmp is ignored, otherwise isLCmp is used as
// given.
Boolean decode(const char *name, ApGlb *glb, uint16_t pduNum, const char *inStr, uint16_t inStrLen,
               char *sList, void **decMsg, bool byRow, Boolean isLCmp) {
  // An empty text is refused here like a null pointer, so no driver is started with a length of 0.
  if (glb == nullptr || inStr == nullptr || sList == nullptr || decMsg == nullptr ||
      inStrLen == 0) {
    ULOG(APP, MIN, "%s : null input glb(%p) inStr(%p) inStrLen(%u) sList(%p), decMsg(%p)", name,
         static_cast<void *>(glb), static_cast<const void *>(inStr), inStrLen,
         static_cast<void *>(sList), static_cast<void *>(decMsg));
    return uFalse;
  }
  // A handle made without a descriptor has kind 0 and stops here without a log line. The refusals
  // in this function leave mErrNo as the previous operation set it, so the return value has to be
  // looked at first.
  if (glb->mGlbKind != apGlbKind_Table && glb->mGlbKind != apGlbKind_Generated) return uFalse;
  if (!pduKnown(glb, pduNum, name)) return uFalse;
  // This must come after pduKnown, because reading the flag indexes the row of pduNum.
  uint16_t lcmp = byRow ? rowIsLCmp(glb, pduNum) : static_cast<uint16_t>(isLCmp);
  if (glb->mGlbKind == apGlbKind_Table)
    return apDecByMap(glb, pduNum, inStr, inStrLen, sList, decMsg, lcmp);
  return apDecBySrc(glb, pduNum, inStr, inStrLen, sList, decMsg, lcmp);
}

// Common path of both encode entry points. A refusal before the driver leaves *encStrUsedLen
// untouched, while both drivers set it to 0 when they fail.
Boolean encode(const char *name, ApGlb *glb, uint16_t pduNum, void *inMsg, char **encStr,
               uint16_t *encStrUsedLen, uint16_t encStrAllocLen) {
  // A null buffer behind encStr is refused like a null encStr: it would be written to.
  if (glb == nullptr || inMsg == nullptr || encStr == nullptr || *encStr == nullptr ||
      encStrUsedLen == nullptr || encStrAllocLen == 0) {
    ULOG(APP, MIN,
         "%s : null input glb(%p) inMsg(%p) encStr(%p) encStrUsedLen(%p), encStrAllocLen(%u)", name,
         static_cast<void *>(glb), inMsg, static_cast<void *>(encStr),
         static_cast<void *>(encStrUsedLen), encStrAllocLen);
    return uFalse;
  }
  if (glb->mGlbKind != apGlbKind_Table && glb->mGlbKind != apGlbKind_Generated) return uFalse;
  if (!pduKnown(glb, pduNum, name)) return uFalse;
  if (glb->mGlbKind == apGlbKind_Table)
    return apEncByMap(glb, pduNum, inMsg, encStr, encStrUsedLen, encStrAllocLen);
  // The size passed on includes the terminating NUL: with encStrAllocLen 8 this driver accepts at
  // most 7 bytes of text.
  return apEncBySrc(glb, pduNum, inMsg, encStr, encStrUsedLen, encStrAllocLen);
}

// Common path of both trace entry points. For a list PDU inMsg is the address of the head pointer,
// so the null check covers that address and not the head itself; an empty list reaches the driver.
Boolean trace(const char *name, ApGlb *glb, uint16_t pduNum, void *inMsg, char *trcStr,
              uint16_t trcStrAllocLen, Boolean isOctetPrintStr) {
  if (glb == nullptr || inMsg == nullptr || trcStr == nullptr || trcStrAllocLen == 0) {
    // The size is widened to a pointer to match its %p, so it is usually shown in hexadecimal:
    // 4096 as 0x1000.
    ULOG(APP, MIN, "%s : null input glb(%p) inMsg(%p) trcStr(%p) trcStrAllocLen(%p)", name,
         static_cast<void *>(glb), inMsg, static_cast<void *>(trcStr),
         reinterpret_cast<void *>(static_cast<uintptr_t>(trcStrAllocLen)));
    return uFalse;
  }
  if (glb->mGlbKind != apGlbKind_Table && glb->mGlbKind != apGlbKind_Generated) return uFalse;
  if (!pduKnown(glb, pduNum, name)) return uFalse;
  if (glb->mGlbKind == apGlbKind_Table)
    return apDumpByMap(glb, pduNum, inMsg, trcStr, trcStrAllocLen, isOctetPrintStr);
  return apDumpBySrc(glb, pduNum, inMsg, trcStr, trcStrAllocLen, isOctetPrintStr);
}

}  // namespace

// The kind-1 row layout belongs to the table interpreter, which reads its own flag.
uint16_t apMapIsLCmp(const ApGlb *glb, uint16_t pduNum);

namespace {
// Defined in a second unnamed namespace because apMapIsLCmp has to be declared outside one:
// declared inside, it would name a different function, local to this file. Each kind other than
// the table kind is read through mSrcArr, so the kind and the number must have been checked before
// the call.
uint16_t rowIsLCmp(const ApGlb *glb, uint16_t pduNum) {
  if (glb->mGlbKind == apGlbKind_Table) return apMapIsLCmp(glb, pduNum);
  return glb->mSrcArr[pduNum].mIsLCmp;
}
}  // namespace

ApGlb *apGlbInit(const ApGlbEntry *arg) { return initHandle(arg); }
// Frees the handle alone; the codec's tables stay with their owner. A null handle is accepted,
// since free ignores it.
void apGlbClose(ApGlb *glb) { free(glb); }

// The last argument has no effect here, because byRow is true and the row decides whether the
// whole text must be used.
Boolean apGlbDecode(ApGlb *glb, uint16_t pduNum, const char *inStr, uint16_t inStrLen, char *sList,
                    void **decMsg) {
  return decode("apGlbDecode", glb, pduNum, inStr, inStrLen, sList, decMsg, true, uFalse);
}

// The caller's isLCmp replaces the flag of the row for this one call; the row itself is not
// changed.
Boolean apGlbDecodeByLenCmp(ApGlb *glb, uint16_t pduNum, const char *inStr, uint16_t inStrLen,
                            char *sList, void **decMsg, Boolean isLCmp) {
  return decode("apGlbDecodeByLenCmp", glb, pduNum, inStr, inStrLen, sList, decMsg, false, isLCmp);
}

Boolean apGlbEncode(ApGlb *glb, uint16_t pduNum, void *inMsg, char **encStr,
                    uint16_t *encStrUsedLen, uint16_t encStrAllocLen) {
  return encode("apGlbEncode", glb, pduNum, inMsg, encStr, encStrUsedLen, encStrAllocLen);
}

Boolean apGlbTrace(ApGlb *glb, uint16_t pduNum, void *inMsg, char *trcStr, uint16_t trcStrAllocLen,
                   Boolean isOctetPrintStr) {
  return trace("apGlbTrace", glb, pduNum, inMsg, trcStr, trcStrAllocLen, isOctetPrintStr);
}

// ApZuvGlobal is another name for ApGlb, so a handle from either init works with both families and
// may be closed by either close function.
ApZuvGlobal *apZuvInit(const ApGlbEntry *arg) { return initHandle(arg); }
void apZuvClose(ApZuvGlobal *glb) { free(glb); }

Boolean apZuvDecode(ApZuvGlobal *glb, uint16_t pduNum, const char *inStr, uint16_t inStrLen,
                    char *sList, void **decMsg) {
  return decode("apZuvDecode", glb, pduNum, inStr, inStrLen, sList, decMsg, true, uFalse);
}

Boolean apZuvDecodeByLenCmp(ApZuvGlobal *glb, uint16_t pduNum, const char *inStr, uint16_t inStrLen,
                            char *sList, void **decMsg, Boolean isLCmp) {
  return decode("apZuvDecodeByLenCmp", glb, pduNum, inStr, inStrLen, sList, decMsg, false, isLCmp);
}

Boolean apZuvEncode(ApZuvGlobal *glb, uint16_t pduNum, void *inMsg, char **encStr,
                    uint16_t *encStrUsedLen, uint16_t encStrAllocLen) {
  return encode("apZuvEncode", glb, pduNum, inMsg, encStr, encStrUsedLen, encStrAllocLen);
}

Boolean apZuvTrace(ApZuvGlobal *glb, uint16_t pduNum, void *inMsg, char *trcStr,
                   uint16_t trcStrAllocLen, Boolean isOctetPrintStr) {
  return trace("apZuvTrace", glb, pduNum, inMsg, trcStr, trcStrAllocLen, isOctetPrintStr);
}

// Each pointer may be null on its own, which skips that text. The copy lengths include the NUL:
// both sentences have 27 characters, so 28 bytes are written.
void libApVer(char *rel, char *ver, char *tim) {
  if (rel != nullptr) memcpy(rel, "this release is for testing", 28);
  if (ver != nullptr) memcpy(ver, "this version is for testing", 28);
  // Date and time are joined without a separator: 11 characters of date, then 8 of time from index
  // 11, then the NUL, 20 bytes in all. A changed text needs its length changed with it.
  if (tim != nullptr) memcpy(tim, "Apr  9 202117:10:14", 20);
}

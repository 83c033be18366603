// Codec engine: a grammar codec is handed over as a descriptor (ApGlbEntry); the engine makes a
// handle (ApGlb) of it and decodes text into records taken from the caller's arena, encodes
// records back into text and prints them as indented text, one numbered PDU at a time.
//
// Kind 2 codecs give three functions per PDU (ApGlbSrc rows); kind 1 codecs give the whole
// grammar as tables for the table interpreter. Lengths are 16-bit throughout.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/Gen/GenUtil.h"

struct ApGlb;
typedef ApGlb ApZuvGlobal;

// A PDU function of a generated codec: 0 for success, anything else for failure.
typedef uint16_t (*ApGlbFn)(ApGlb *glb);

// Rows of a table-driven (kind 1) grammar; the table interpreter defines them.
struct ApGlbPDU;
struct ApGlbAstRule;
struct ApGlbAstEle;
struct ApGlbRcc;
struct ApGlbLcc;
struct ApGlbByte;
struct ApGlbAlt;
struct ApGlbPtr;
struct ApGlbPte;
struct ApGlbBtr;
struct ApGlbBte;
struct ApGlbElr;
struct ApGlbEle;
struct ApGlbSng;
struct ApGlbCar;
struct ApGlbRca;
struct ApGlbLst;
struct ApGlbSkp;
struct ApGlbGenEle;
struct ApGlbGenSEle;
struct ApGlbGenMEle;

enum ApGlbKind : uint32_t { apGlbKind_Table = 1, apGlbKind_Generated = 2 };
enum ApVarType : uint16_t { apVarType_Record = 3, apVarType_List = 4 };

// One PDU of a generated codec, at the index of its PDU number.
struct ApGlbSrc {
  uint16_t mId;           // the PDU number
  uint16_t mIsLCmp;       // 1: the decode must use the whole text
  const char *mRuleName;  // the record type, for people
  uint16_t mVarType;      // apVarType_Record or apVarType_List
  uint16_t mSize;         // the record; for a list, one pointer (the head)
  ApGlbFn mDecFn;
  ApGlbFn mEncFn;
  ApGlbFn mTrcFn;
};

// The tables of one codec. The table pointers are null for the kind that does not use them.
// mPDUNum bounds every PDU number a caller passes.
struct ApGlbEntry {
  uint32_t mGlbKind;
  const ApGlbPDU *mPDUArray;
  const ApGlbAstRule *mAstRuleArray;
  const ApGlbAstEle *mAstEleArray;
  const ApGlbRcc *mRccArray;
  const ApGlbLcc *mLccArray;
  const ApGlbByte *mByteArray;
  const ApGlbAlt *mAltArray;
  const ApGlbPtr *mPtrArray;
  const ApGlbPte *mPteArray;
  const ApGlbBtr *mBtrArray;
  const ApGlbBte *mBteArray;
  const ApGlbElr *mElrArray;
  const ApGlbEle *mEleArray;
  const ApGlbSng *mSngArray;
  const ApGlbCar *mCarArray;
  const ApGlbRca *mRcaArray;
  const ApGlbLst *mLstArray;
  const ApGlbSkp *mSkpArray;
  const uint16_t *mGenAllEleArray;
  const unsigned char *mGenAllCutStrArray;
  const ApGlbGenEle *mGenEleArray;
  const ApGlbGenSEle *mGenSEleArray;
  const ApGlbGenMEle *mGenMEleArray;
  const ApGlbSrc *mSrcArr;
  const unsigned char *mCutArr;  // literals: a length byte, then the text, end to end
  uint16_t mPDUNum;              // rows of mSrcArr (kind 2) or mPDUArray (kind 1)
};

// One frame of the table interpreter's decode stack.
struct ApDecStk {
  uint16_t mCId;    // the Ptr or Elr row that opened the frame
  uint8_t mIdx;     // rounds of the element completed
  uint8_t mChoice;  // 2 rule frame, 4 element frame
  uint8_t mIsAlt;   // the alternative was taken (a set frame: a member failed)
  uint16_t mInLen;  // where to go back to
  uint16_t mSelLen;
  uint16_t mOffset;  // the record this frame fills
  const ApGlbBtr *mGlbBtr;
};

constexpr size_t kApStkNum = 256;
constexpr size_t kApLstNum = 128;
constexpr size_t kApSelStrLen = 65000;
constexpr size_t kApErrMsgLen = 1024;

// The handle: a copy of the descriptor and the working state of the operation that runs.
// Callers read mErrNo, mErrMsg and mInStrUsedLen after a call.
struct ApGlb {
  uint32_t mGlbKind;
  const ApGlbPDU *mPDUArray;
  const ApGlbAstRule *mAstRuleArray;
  const ApGlbAstEle *mAstEleArray;
  const ApGlbRcc *mRccArray;
  const ApGlbLcc *mLccArray;
  const ApGlbByte *mByteArray;
  const ApGlbAlt *mAltArray;
  const ApGlbPtr *mPtrArray;
  const ApGlbPte *mPteArray;
  const ApGlbBtr *mBtrArray;
  const ApGlbBte *mBteArray;
  const ApGlbElr *mElrArray;
  const ApGlbEle *mEleArray;
  const ApGlbSng *mSngArray;
  const ApGlbCar *mCarArray;
  const ApGlbRca *mRcaArray;
  const ApGlbLst *mLstArray;
  const ApGlbSkp *mSkpArray;
  const uint16_t *mGenAllEleArray;
  const unsigned char *mGenAllCutStrArray;
  const ApGlbGenEle *mGenEleArray;
  const ApGlbGenSEle *mGenSEleArray;
  const ApGlbGenMEle *mGenMEleArray;
  const ApGlbSrc *mSrcArr;
  const unsigned char *mCutArr;
  uint16_t mPDUNum;

  char *mInMsg;          // encode, trace: the record (a list: its first node)
  uint16_t mRptIdx;      // rounds of the running counted repetition
  char *mSList;          // decode: the caller's arena
  const char *mInPtr;    // decode cursor
  const char *mEndPtr;   // one past the last text byte
  const char *mRcaEPtr;  // look-ahead limit
  uint16_t mOffset;      // pointer field being filled, from the PDU record
  uint16_t mPDUOffset;   // the PDU record in the arena's data area
  uint16_t mInStrUsedLen;
  uint16_t mSelLen;     // the text matched last
  const char *mSelPtr;  // and its start
  const char *mAltPtr;  // cursor at the start of an alternative
  char *mDecMsg;        // decode: the PDU record
  char *mPDUAddr;       // base of field offsets
  char mSaveChar;
  uint16_t mInStrLen;
  uint16_t mPDURuleId;
  uint16_t mPDUByteId;
  uint16_t mInLen;
  uint16_t mAltLen;
  uint16_t mStkCur;
  uint16_t mBraCur;  // 1 while a set is being decoded
  uint16_t mLstNth;
  uint16_t mStructlIdx;
  Boolean mIsPresentSkipNum;
  uint32_t mSkipNum;
  uint16_t mBraIdx;
  uint32_t mBraMan;    // mandatory set members seen
  uint8_t mBraOpt[8];  // once-only set members seen
  ApDecStk mStkVal[kApStkNum];
  uint16_t mLstVal[kApLstNum];
  char mSelStr[kApSelStrLen];
  char *mEncStr;  // encode: the caller's buffer
  char *mEncPtr;  // next byte to write
  char *mEncEnd;  // buffer plus its size
  uint16_t mEncStrUsedLen;
  uint16_t mEncStrAllocLen;
  char *mTrcStr;  // trace: the caller's buffer
  char *mTrcPtr;
  char *mTrcEnd;
  Boolean mIsOctetPrintStr;  // trace texts as text (uTrue) or in hexadecimal
  uint16_t mTrcIdx;
  uint16_t mTrcStrAllocLen;
  uint16_t mErrNo;  // number of the last failure
  // Decode failure lines leave the text out (a caller that logs the refused text itself);
  // otherwise they show it in its bounded log form.
  Boolean mNoLogText;
  // The header whose value each PDU decodes, by PDU number, mPDUNum of them (nullptr: no table,
  // or an entry for a PDU of no one header): a failure line shows the text as that header's
  // value is shown, a credential's secrets masked by what they are.
  const char *const *mPduHeader;
  char *mErrPtr;  // next free byte of mErrMsg
  char mErrMsg[kApErrMsgLen];
};

ApGlb *apGlbInit(const ApGlbEntry *arg);
void apGlbClose(ApGlb *glb);
Boolean apGlbDecode(ApGlb *glb, uint16_t pduNum, const char *inStr, uint16_t inStrLen, char *sList,
                    void **decMsg);
Boolean apGlbDecodeByLenCmp(ApGlb *glb, uint16_t pduNum, const char *inStr, uint16_t inStrLen,
                            char *sList, void **decMsg, Boolean isLCmp);
Boolean apGlbEncode(ApGlb *glb, uint16_t pduNum, void *inMsg, char **encStr,
                    uint16_t *encStrUsedLen, uint16_t encStrAllocLen);
Boolean apGlbTrace(ApGlb *glb, uint16_t pduNum, void *inMsg, char *trcStr, uint16_t trcStrAllocLen,
                   Boolean isOctetPrintStr);

// The same operations; only the names in their log lines differ.
ApZuvGlobal *apZuvInit(const ApGlbEntry *arg);
void apZuvClose(ApZuvGlobal *glb);
Boolean apZuvDecode(ApZuvGlobal *glb, uint16_t pduNum, const char *inStr, uint16_t inStrLen,
                    char *sList, void **decMsg);
Boolean apZuvDecodeByLenCmp(ApZuvGlobal *glb, uint16_t pduNum, const char *inStr, uint16_t inStrLen,
                            char *sList, void **decMsg, Boolean isLCmp);
Boolean apZuvEncode(ApZuvGlobal *glb, uint16_t pduNum, void *inMsg, char **encStr,
                    uint16_t *encStrUsedLen, uint16_t encStrAllocLen);
Boolean apZuvTrace(ApZuvGlobal *glb, uint16_t pduNum, void *inMsg, char *trcStr,
                   uint16_t trcStrAllocLen, Boolean isOctetPrintStr);

// Release, version and build texts into caller buffers of 28, 28 and 20 bytes.
void libApVer(char *rel, char *ver, char *tim);

// Drivers of the two kinds, reached through the entry points.
// The failure lines of decodes, bounded: apDecBegin marks a decode's start; apDecLineDue says
// whether a failure line of the decode under way is written (those of the first failing decode
// of an outage are, at CRIT; later ones are counted into a summary every 10 s and a line at the
// outage's end, "ERROR:DecodePDU: ...").
void apDecBegin();
bool apDecLineDue();
void apDecFailResetForTest();
// The failure line of an encode ("ERROR:EncodePDU(...)"), at CRIT for the first failure of an
// outage; later ones are counted into a summary every 10 s and a line at the outage's end.
void apEncFail(const ApGlb *glb, uint16_t pduNum, const void *inMsg, const char *encStr,
               uint16_t encStrAllocLen);
void apEncFailResetForTest();
// The name of a PDU's record ("ContactValue"): what a failure line names in place of the text
// that did not decode ("-" for none).
const char *apPduName(const ApGlb *glb, uint16_t pduNum);
// The text of a decode in its log form, read as the value of the PDU's header when mPduHeader
// names one.
char *apGlbShowText(const ApGlb *glb, uint16_t pduNum, const char *text, size_t len, char *out,
                    size_t outLen);
// The failure line of a decode ("ERROR:DecodePDU", at CRIT) with mErrNo, the PDU's record name,
// where the decode stopped and the text's length; at DEB3 a second line with the text in its log
// form and, with 'consumed', the part of it that was used as a second text.
void apLogDecodeFail(ApGlb *glb, uint16_t pduNum, const char *inStr, uint16_t inStrLen,
                     uint16_t used, bool consumed);
Boolean apDecBySrc(ApGlb *glb, uint16_t pduNum, const char *inStr, uint16_t inStrLen, char *sList,
                   void **decMsg, uint16_t isLCmp);
Boolean apEncBySrc(ApGlb *glb, uint16_t pduNum, void *inMsg, char **encStr, uint16_t *encStrUsedLen,
                   uint16_t encStrAllocLen);
Boolean apDumpBySrc(ApGlb *glb, uint16_t pduNum, void *inMsg, char *trcStr, uint16_t trcStrAllocLen,
                    Boolean isOctetPrintStr);
Boolean apDecByMap(ApGlb *glb, uint16_t pduNum, const char *inStr, uint16_t inStrLen, char *sList,
                   void **decMsg, uint16_t isLCmp);
Boolean apEncByMap(ApGlb *glb, uint16_t pduNum, void *inMsg, char **encStr, uint16_t *encStrUsedLen,
                   uint16_t encStrAllocLen);
Boolean apDumpByMap(ApGlb *glb, uint16_t pduNum, void *inMsg, char *trcStr, uint16_t trcStrAllocLen,
                    Boolean isOctetPrintStr);

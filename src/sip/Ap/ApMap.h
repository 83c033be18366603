// Rows of a table-driven grammar, read by the table interpreter (apDecByMap, apEncByMap,
// apDumpByMap). The decoder walks a graph of numbered nodes (mByteArray) over the text; the
// encoder and the printer walk the abstract-syntax and generation tables instead.
//
// Record layout the tables and the interpreter agree on: list heads, list links and the
// references of texts and octets are full addresses; a list node holds its link at offset 0 and
// its presence bits from offset 8; octets by reference are {u16 length, padding, address at 8}.
#pragma once

#include <cstdint>

#include "sip/Ap/ApGlb.h"

// Node kinds (ApGlbByte::mChoice) and the table mChoiceId indexes.
enum ApNodeKind : uint8_t {
  apNode_Alt = 1,
  apNode_Ptr = 2,
  apNode_Pte = 3,
  apNode_Elr = 4,
  apNode_Ele = 5,
  apNode_Sng = 6,
  apNode_Car = 7,
  apNode_Rca = 8,
  apNode_Lst = 9,
  apNode_Skp = 10,
  apNode_Btr = 11,  // names a set's ApGlbBtr row; never run
  apNode_Bte = 12,
};

// Value kinds of a member (ApGlbAstEle::mVarType).
enum ApMapVar : uint16_t {
  apMapVar_Record = 3,
  apMapVar_List = 4,
  apMapVar_U32 = 5,
  apMapVar_U16 = 6,
  apMapVar_TextRef = 7,
  apMapVar_TextInline = 8,
  apMapVar_Char = 9,
  apMapVar_UChar = 10,
  apMapVar_Enum = 11,
  apMapVar_OctInline = 12,
  apMapVar_OctRef = 13,
  apMapVar_Float = 14,
  apMapVar_LitByte = 15,
  apMapVar_Lit = 16,
  apMapVar_SkipNum = 17,
  apMapVar_EscText = 18,
  apMapVar_List2 = 19,
};

// Bits of the graph rows.
enum ApMapBit : uint8_t {
  apBit_Member = 0x80,     // Elr: a record or list member the body fills; Ele: mark it present
  apBit_Alt = 0x40,        // Ptr, Elr: an alternative at mAltId
  apBit_Set = 0x20,        // Elr: opens a set; Ele: end test of a set
  apBit_Sng = 0x10,        // Ele: store the value of the Sng node mSngId first
  apBit_LookAhead = 0x08,  // Lst: only before a byte of class mRccId
  apBit_Once = 0x04,       // Ele: no repetition; Ptr: the rule is a set member
};

struct ApGlbPDU {
  uint16_t mByteId;  // start node (a Ptr node)
  uint16_t mRuleId;  // the record's rule
  uint16_t mIsLCmp;
};

struct ApGlbAstRule {
  const char *mRuleName;
  uint16_t mSize;  // the record; for a list, one node
  uint16_t mVarType;
  uint16_t mBitMaskTypeLen;  // presence-bit bytes at the record's start (a node's: after its link)
  uint16_t mEleId;           // element list in mGenAllEleArray
  uint16_t mPreStrId;        // literals in mGenAllCutStrArray, 0 none
  uint16_t mPostStrId;
};

struct ApGlbAstEle {
  const char *mEleName;  // literal text (literals, enumeration values)
  const char *mVarName;  // printed member name
  uint16_t mRefId;       // rule of a record, list or enumeration member
  uint16_t mPreId;
  uint16_t mPostId;
  uint16_t mChoice;
  uint16_t mVarType;
  uint16_t mTypeNum;  // capacity of inline texts and octets
  uint16_t mMin;      // fixed number width when equal to mMax
  uint16_t mMax;
  uint16_t mSize;
  uint16_t mOffset;  // in the record that holds the member
  uint8_t mIdx;
  uint8_t mEleChoice;  // 1 presence bit, 2 choice number
  uint16_t mPos;       // where the mark goes in that record
  uint16_t mVal;       // the mark; an enumeration value
};

struct ApGlbRcc {
  uint8_t mByte[256];
};

struct ApGlbLcc {
  uint16_t mCdr[256];  // next node minus mDiff, 0 none
};

struct ApGlbByte {
  uint8_t mChoice;  // ApNodeKind
  uint16_t mChoiceId;
};

struct ApGlbAlt {
  uint16_t mLccId;
  uint16_t mDiff;
};

struct ApGlbCar {
  uint16_t mIsCut;  // 1: the byte stays out of the selection
  uint16_t mEndId;  // where to go when the text ends here before an Alt node, 0 none
  uint16_t mLccId;
  uint16_t mDiff;
};

struct ApGlbPtr {
  uint16_t mAstRuleId;
  uint16_t mInId;
  uint8_t mBitMask;
  uint16_t mAltId;
};

struct ApGlbPte {
  uint16_t mAstRuleId;
  uint16_t mPtrId;  // the Ptr node that opened the body
};

struct ApGlbElr {
  uint16_t mAstRuleId;
  uint16_t mMin;  // non-zero: mandatory
  uint16_t mMax;
  uint16_t mEleId;  // its Ele node
  uint16_t mInId;
  uint16_t mOutId;
  uint8_t mBitMask;
  uint16_t mAstEleId;
  uint16_t mAltId;
  uint16_t mRccId;  // bytes that can begin it
};

struct ApGlbEle {
  uint16_t mAstRuleId;
  uint16_t mMin;
  uint16_t mMax;  // rounds at most
  uint16_t mElrId;
  uint16_t mInId;  // where a further round starts
  uint16_t mOutId;
  uint8_t mBitMask;
  uint16_t mAstEleId;
  uint16_t mSngId;  // a Sng node
};

struct ApGlbSng {
  uint16_t mAstRuleId;
  uint8_t mBitMask;
  uint16_t mAstEleId;
  uint16_t mOutId;
};

struct ApGlbRca {
  uint8_t mIsCut;
  uint8_t mBitMask;
  uint16_t mMin;
  uint16_t mMax;
  uint16_t mOutId;
  uint16_t mRccId;
};

struct ApGlbLst {
  uint16_t mOutId;
  uint8_t mBitMask;
  uint16_t mRccId;
};

struct ApGlbSkp {
  uint16_t mAstRuleId;
  uint16_t mAstEleId;
  uint16_t mOutId;
};

struct ApGlbBtr {
  uint16_t mAstRuleId;
  uint16_t mManSize;
  uint16_t mManPos;
  uint32_t mManVal;  // a bit per mandatory member
  uint16_t mOptSize;
  uint16_t mRccId;  // bytes that end the set
};

struct ApGlbBte {
  uint16_t mAstRuleId;
  uint16_t mAstEleId;
  uint16_t mPteId;
  uint16_t mBChoice;  // 2 mandatory, 3 once-only, else unchecked
  uint16_t mPos;
  uint32_t mVal;
};

struct ApGlbGenEle {
  uint16_t mAstRuleId;
  uint16_t mSize;
  uint16_t mOffset;
  uint16_t mPreStrId;
  uint16_t mPostStrId;
  uint16_t mChoice;    // 1 single member, 2 choice
  uint16_t mChoiceId;  // ApGlbGenSEle row, or a list of ApGlbGenMEle rows
};

struct ApGlbGenSEle {
  uint16_t mAstRuleId;
  uint16_t mAstEleId;
  uint8_t mIsOptional;
  uint8_t mOptionalVal;
  uint16_t mOptionalPos;
};

struct ApGlbGenMEle {
  uint16_t mAstRuleId;
  uint16_t mAstEleId;
  uint16_t mChoicePos;
  uint16_t mChoiceVal;
};

// The whole-text flag of a kind-1 PDU row.
uint16_t apMapIsLCmp(const ApGlb *glb, uint16_t pduNum);

// Replaces each "%" and two hexadecimal digits whose value is 32 to 127 by that byte, in place,
// within selLen bytes; returns the new length.
uint16_t apDecChangeEsc(char *selPtr, uint16_t selLen);

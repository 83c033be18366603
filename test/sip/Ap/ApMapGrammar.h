// Micro-grammars on the table interpreter, one PDU each, with their records:
//   0 NumRec    "A;B;C": two 32-bit numbers written 3 and 10 wide, a 16-bit one
//   1 TokList   list PDU of words separated by commas
//   2 MethodRec an enumeration taken by a pair of Sng nodes from a keyword tree
//   3 ParamSet  "[a=1;b=2;c=3]": a set, a and b mandatory, c once-only and optional
//   4 SkipRec   "N:data": a skip count, then that many bytes
//   5 AltRec    "A.B" or "A" (rule alternatives) or a word (element alternative)
//   6 EscRec    escaped text
//   7 Nest      "(((...)))": two frames a level
//   8 Outer     "xN[xN];w,w[;w]": a member record over rounds, a list member in two places
//   9 MiscRec   "tag|oct|ref|c|f": inline text and octets, octets by reference, a byte, a float
#pragma once

#include <cstdint>

#include "ApMapBuilder.h"

namespace apmap {

enum MicroPdu : uint16_t {
  kNum = 0,
  kTok = 1,
  kMethod = 2,
  kSet = 3,
  kSkip = 4,
  kAlt = 5,
  kEsc = 6,
  kNest = 7,
  kOuter = 8,
  kMisc = 9,
};

struct NumRec {
  uint32_t mA;
  uint32_t mB;
  uint16_t mC;
};
struct TokNode {
  TokNode *next;
  uint8_t bit_mask;  // 0x80: mWord
  char *mWord;
};
struct MethodRec {
  uint32_t mMethod;  // 0 INVITE, 1 INFO, 2 INFOS, 3 ACK
};
struct ParamSet {
  uint8_t bit_mask;  // 0x80: mC
  uint32_t mA;
  uint32_t mB;
  uint32_t mC;
};
struct SkipRec {
  uint32_t mLen;
  char *mData;
};
struct AltVer {
  uint32_t mA;
  uint32_t mB;
};
struct AltRec {
  uint16_t choice;  // 1 mVer, 2 mNum, 3 mName
  union {
    AltVer mVer;
    uint32_t mNum;
    char *mName;
  } u;
};
struct EscRec {
  char *mText;
};
struct Inner {
  uint8_t pad[2];
  uint16_t tag;  // where a choice number lands when counted from the inner record
  uint32_t mX;
};
struct Outer {
  uint8_t bit_mask;  // 0x40: mWords
  uint8_t pad;
  uint16_t choice;
  uint32_t pad2;
  Inner mIn;
  TokNode *mWords;
};

struct MiscOct {
  uint16_t length;
  char value[4];
};
struct MiscRef {
  uint16_t length;
  char *value;
};
struct MiscRec {
  char mTag[5];  // 4 bytes and a NUL
  MiscOct mOct;
  MiscRef mRef;
  char mCh;
  float mF;
};

// Node and row ids the tests reach into to break the tables.
struct MicroIds {
  uint16_t tokList;     // the list rule of TokList
  uint16_t methodLit;   // the literal member of INFO
  uint16_t numElrNode;  // the Elr node of NumRec's first number
};

// The whole codec; b must outlive every handle made of the entry.
MicroIds buildMicro(MapBuilder &b);

}  // namespace apmap

// A tiny generated-style codec on the engine, for the engine's own tests:
//   PDU 0 TcWords   record, trailing text allowed: a word, then words after single blanks
//   PDU 1 TcNums    list, whole text: numbers separated by commas (a counted repetition)
//   PDU 2 TcQuoted  record, whole text: one quoted string, kept inline
#pragma once

#include <cstdint>

#include "sip/Ap/ApGlb.h"

namespace aptest {

struct TcWordList_ {
  TcWordList_ *next;
  char *value;
};
struct TcWords {
  uint8_t bit_mask;  // 0x80: mRest present
  char *mFirst;
  TcWordList_ *mRest;
};
struct TcNums_ {
  TcNums_ *next;
  uint32_t value;
};
struct TcQuoted {
  uint16_t length;
  char value[256];
};

extern const ApGlbEntry TcEntry;

}  // namespace aptest

// Inside the part-header grammar codec: its character classes, the literal offsets its writer
// uses, the words of its enumerations and the rule functions the source files share. Root
// functions (_xdp, _xep, _xtp) take the handle alone; rule writers (_xe) take the record, rule
// printers (_xt) the record and the indentation.
#pragma once

#include <cstdint>

#include "sip/Ap/ApRt.h"
#include "sip/Mime/MimeMsg.h"

namespace mimemsg {

using aprt::ApClass;

constexpr ApClass kAlnum = ApClass().range('0', '9').range('A', 'Z').range('a', 'z');

inline constexpr ApClass _tokMimeMsg_Token_P_1 =
    ApClass().with("!%'*+-.~").range('0', '9').range('A', 'Z').range(0x5F, 0x7A);
inline constexpr ApClass _tokMimeMsg_HCOLON_P_1 = ApClass().with("\t ");
inline constexpr ApClass _tokMimeMsg_Folding1_O_2 = ApClass().with("\n");
inline constexpr ApClass _tokMimeMsg_HEXDIG =
    ApClass().range('0', '9').range('A', 'F').range('a', 'f');
inline constexpr ApClass _tokMimeMsg_DIGIT = ApClass().range('0', '9');
inline constexpr ApClass _tokMimeMsg_HostNameVal_P_1 = kAlnum.with("-");
inline constexpr ApClass _tokMimeMsg_HostNameVal_P_5 = kAlnum.with("-.");

// Offsets in MimeMsg_MimeCutArr of the literals the writer copies.
enum MimeCut : uint16_t {
  kCutContType = 55,
  kCutContTypeEnd = 71,
  kCutContDesc = 78,
  kCutContDescEnd = 99,
  kCutContEnc = 105,
  kCutContEncEnd = 132,
  kCutContDisp = 135,
  kCutContDispEnd = 156,
  kCutHandling = 161,
  kCutExtHdrEnd = 173,
  kCutContLeng = 182,
  kCutContLengEnd = 198,
  kCutBlockEnd = 201,
};

// The words of the enumerations, indexed by value; null outside the enumeration.
const char *mTypeWord(uint32_t v);
const char *encodingWord(uint32_t v);
const char *dispTypeWord(uint32_t v);
const char *handlingWord(uint32_t v);

uint16_t _xdpMimeMsg_MimePartHeader(ApGlb *g);
uint16_t _xepMimeMsg_MimePartHeader(ApGlb *g);
uint16_t _xtpMimeMsg_MimePartHeader(ApGlb *g);

uint16_t _xdMimeMsg_MimePartHeader(ApGlb *g, MimePartHeader *rec);
uint16_t _xeMimeMsg_MimePartHeader(ApGlb *g, const MimePartHeader *rec);
uint16_t _xeMimeMsg_MimeContType(ApGlb *g, const MimeContType *rec);
uint16_t _xeMimeMsg_MimeDispType(ApGlb *g, const MimeDispType *rec);
uint16_t _xtMimeMsg_MimePartHeader(ApGlb *g, const MimePartHeader *rec, uint16_t spPos);
uint16_t _xtMimeMsg_MimeContType(ApGlb *g, const MimeContType *rec, uint16_t spPos);
uint16_t _xtMimeMsg_MimeMPrm(ApGlb *g, const MimeMPrm *rec, uint16_t spPos);
uint16_t _xtMimeMsg_MimeDispType(ApGlb *g, const MimeDispType *rec, uint16_t spPos);
uint16_t _xtMimeMsg_MimeDispPrm(ApGlb *g, const MimeDispPrm *rec, uint16_t spPos);
uint16_t _xtMimeMsg_MimeExtHdr(ApGlb *g, const MimeExtHdr *rec, uint16_t spPos);

}  // namespace mimemsg

// The first-pass part-header grammar codec: it reads a body part's header block without
// interpreting the values. The five content headers keep their raw values (Content-Length its
// number), every other header its name and raw value.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sip/Ap/ApGlb.h"

extern const ApGlbEntry MimeMsg1st_Mime1stEntry;
extern const ApGlbEntry *const MimeMsg1st;
extern const ApGlbSrc MimeMsg1st_Mime1stSrcArr[1];
extern const unsigned char MimeMsg1st_Mime1stCutArr[154];

enum : uint16_t { Mime1stPartHeaderPL_PDU = 0, MimeMsg1st_PDUNum = 1 };

// A raw value: length bytes at value, no NUL.
struct Mime1stPayload {
  uint16_t length;
  char *value;
};

struct Mime1stContTypePL {
  Mime1stPayload mPayload;
};
struct Mime1stContEncPL {
  Mime1stPayload mPayload;
};
struct Mime1stContDescPL {
  Mime1stPayload mPayload;
};
struct Mime1stContDispPL {
  Mime1stPayload mPayload;
};

struct Mime1stExtHdr1St {
  char *mHdrName;  // as written, NUL-terminated
  Mime1stPayload mHdrValue;
};

struct Mime1stExtHdrListPL_ {
  Mime1stExtHdrListPL_ *next;
  Mime1stExtHdr1St value;
};

struct Mime1stPartHeaderPL {
  uint8_t bit_mask;
  Mime1stContTypePL mContTypePL;
  Mime1stContEncPL mContEncPL;
  Mime1stContDescPL mContDescPL;
  Mime1stContDispPL mContDispPL;
  uint32_t mContLengPL;
  Mime1stExtHdrListPL_ *mExtHdrListPL;  // in the order of the text
};
enum : uint8_t {
  Mime1stPartHeaderPL_mContTypePL_present = 0x80,
  Mime1stPartHeaderPL_mContEncPL_present = 0x40,
  Mime1stPartHeaderPL_mContDescPL_present = 0x20,
  Mime1stPartHeaderPL_mContDispPL_present = 0x10,
  Mime1stPartHeaderPL_mContLengPL_present = 0x08,
  Mime1stPartHeaderPL_mExtHdrListPL_present = 0x04,
};

static_assert(offsetof(Mime1stPayload, value) == 8 && sizeof(Mime1stPayload) == 16, "raw value");
static_assert(offsetof(Mime1stPartHeaderPL, mExtHdrListPL) % 8 == 0, "first-pass header");

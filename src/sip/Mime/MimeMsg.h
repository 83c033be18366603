// The part-header grammar codec: its descriptor for the codec engine and the records a body
// part's header block decodes into and encodes from. Five content headers get typed members,
// every other line goes to the extension list as its name and raw value.
//
// Records follow the codec conventions: optional members are flagged in bit_mask (the n-th
// optional member has 0x80 >> n), alternatives are told by a 1-based choice, lists are chains of
// {next, value} nodes, tokens are NUL-terminated copies and raw texts counted copies, all in the
// caller's arena.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sip/Ap/ApGlb.h"

extern const ApGlbEntry MimeMsg_MimeEntry;
extern const ApGlbEntry *const MimeMsg;
extern const ApGlbSrc MimeMsg_MimeSrcArr[1];
extern const unsigned char MimeMsg_MimeCutArr[204];

enum : uint16_t { MimePartHeader_PDU = 0, MimeMsg_PDUNum = 1 };

enum MimeBasicMType : uint32_t {
  MimeBasicMType_text = 0,
  MimeBasicMType_image = 1,
  MimeBasicMType_audio = 2,
  MimeBasicMType_video = 3,
  MimeBasicMType_application = 4,
  MimeBasicMType_message = 5,
  MimeBasicMType_multipart = 6,
};

enum MimeBasicEncoding : uint32_t {
  MimeBasicEncoding_7bit = 0,
  MimeBasicEncoding_8bit = 1,
  MimeBasicEncoding_binary = 2,
  MimeBasicEncoding_quoted_printbale = 3,
  MimeBasicEncoding_base64 = 4,
};

enum MimeBasicDispType : uint32_t {
  MimeBasicDispType_render = 0,
  MimeBasicDispType_session = 1,
  MimeBasicDispType_icon = 2,
  MimeBasicDispType_alert = 3,
  MimeBasicDispType_early_session = 4,
};

enum MimeBasicHandling : uint32_t {
  MimeBasicHandling_optional = 0,
  MimeBasicHandling_required = 1,
};

// A quoted value: the bytes between the quotes, escapes included, no NUL.
constexpr size_t kMimeQStrMax = 80;
struct MimeQStr {
  uint16_t length;
  char value[kMimeQStrMax];
};

// Counted texts: length bytes at value, no NUL.
struct MimeText {
  uint16_t length;
  char *value;
};
struct MimePayload {
  uint16_t length;
  char *value;
};

// ---------------------------------------------------------------------------------------------
// Content-Type

struct MimeMType {
  uint16_t choice;
  union {
    MimeBasicMType mBasicMType;
    char *mOtherMType;
  } u;
};
enum : uint16_t { MimeMType_mBasicMType_chosen = 1, MimeMType_mOtherMType_chosen = 2 };

struct MimeMPrm {
  char *mMAttribute;
  uint16_t choice;
  union {
    char *mMValueToken;
    MimeQStr mMValueQStr;
  } u;
};
enum : uint16_t { MimeMPrm_mMValueToken_chosen = 1, MimeMPrm_mMValueQStr_chosen = 2 };

struct MimeMPrmList_ {
  MimeMPrmList_ *next;
  MimeMPrm value;
};

struct MimeContType {
  uint8_t bit_mask;
  MimeMType mMType;
  char *mMSubType;
  MimeMPrmList_ *mMPrmList;
};
enum : uint8_t { MimeContType_mMPrmList_present = 0x80 };

// ---------------------------------------------------------------------------------------------
// Content-Transfer-Encoding, Content-Description

struct MimeContEnc {
  uint16_t choice;
  union {
    MimeBasicEncoding mBasicEncoding;
    char *mOtherEncoding;
  } u;
};
enum : uint16_t { MimeContEnc_mBasicEncoding_chosen = 1, MimeContEnc_mOtherEncoding_chosen = 2 };

struct MimeContDesc {
  MimeText mText;
};

// ---------------------------------------------------------------------------------------------
// Content-Disposition

struct MimeDispType {
  uint16_t choice;
  union {
    MimeBasicDispType mBasicDispType;
    char *mOtherDispType;
  } u;
};
enum : uint16_t { MimeDispType_mBasicDispType_chosen = 1, MimeDispType_mOtherDispType_chosen = 2 };

struct MimeHandlingPrm {
  uint16_t choice;
  union {
    MimeBasicHandling mBasicHandling;
    char *mOtherHandling;
  } u;
};
enum : uint16_t {
  MimeHandlingPrm_mBasicHandling_chosen = 1,
  MimeHandlingPrm_mOtherHandling_chosen = 2
};

struct MimeIpv6 {
  uint8_t bit_mask;
  char *mHexPart;  // between "[" and the IPv4 tail or "]"
  char *mIpv4;     // the IPv4 tail without its ":"
};
enum : uint8_t { MimeIpv6_mIpv4_present = 0x80 };

struct MimeHostVal {
  uint16_t choice;
  union {
    char *mIpv4;
    MimeIpv6 mIpv6;
    char *mHostNameVal;
  } u;
};
enum : uint16_t {
  MimeHostVal_mIpv4_chosen = 1,
  MimeHostVal_mIpv6_chosen = 2,
  MimeHostVal_mHostNameVal_chosen = 3
};

struct MimeGenVal {
  uint16_t choice;
  union {
    MimeHostVal mHostVal;
    MimeQStr mQStr;
    char *mToken;
  } u;
};
enum : uint16_t {
  MimeGenVal_mHostVal_chosen = 1,
  MimeGenVal_mQStr_chosen = 2,
  MimeGenVal_mToken_chosen = 3
};

struct MimeGenPrm {
  uint8_t bit_mask;
  char *mGenPrmName;
  MimeGenVal mGenPrmValue;
};
enum : uint8_t { MimeGenPrm_mGenPrmValue_present = 0x80 };

struct MimeDispPrm {
  uint16_t choice;
  union {
    MimeHandlingPrm mHandlingPrm;
    MimeGenPrm mGenPrm;
  } u;
};
enum : uint16_t { MimeDispPrm_mHandlingPrm_chosen = 1, MimeDispPrm_mGenPrm_chosen = 2 };

struct MimeDispPrmList_ {
  MimeDispPrmList_ *next;
  MimeDispPrm value;
};

struct MimeContDisp {
  uint8_t bit_mask;
  MimeDispType mDispType;
  MimeDispPrmList_ *mDispPrmList;
};
enum : uint8_t { MimeContDisp_mDispPrmList_present = 0x80 };

// ---------------------------------------------------------------------------------------------
// Other headers and the header block (PDU 0)

struct MimeExtHdr {
  char *mHdrName;
  MimePayload mHdrValue;  // folded lines included, the line end excluded
};

struct MimeExtHdrList_ {
  MimeExtHdrList_ *next;
  MimeExtHdr value;
};

struct MimePartHeader {
  uint8_t bit_mask;
  MimeContType mContType;
  MimeContEnc mContEnc;
  MimeContDesc mContDesc;
  MimeContDisp mContDisp;
  uint32_t mContLeng;
  MimeExtHdrList_ *mExtHdrList;
};
enum : uint8_t {
  MimePartHeader_mContType_present = 0x80,
  MimePartHeader_mContEnc_present = 0x40,
  MimePartHeader_mContDesc_present = 0x20,
  MimePartHeader_mContDisp_present = 0x10,
  MimePartHeader_mContLeng_present = 0x08,
  MimePartHeader_mExtHdrList_present = 0x04,
};

// Pointer members lie on 8 bytes, so the arena records their places.
static_assert(sizeof(MimeQStr) == 82, "quoted value held inline");
static_assert(offsetof(MimeText, value) == 8 && offsetof(MimePayload, value) == 8, "counted text");
static_assert(offsetof(MimeContType, mMSubType) % 8 == 0 &&
                  offsetof(MimeContType, mMPrmList) % 8 == 0,
              "Content-Type");
static_assert(offsetof(MimePartHeader, mExtHdrList) % 8 == 0, "part header");

// The SIP grammar codec: its descriptor for the codec engine and the records it decodes into
// and encodes from. PDU 0 splits a whole message into its start line and raw header values;
// the other PDUs parse single values.
//
// Records are plain structures with natural alignment: every pointer member lies on 8 bytes,
// so the arena can record it as a pointer place. Optional members are flagged in bit_mask,
// alternatives are told by a 1-based choice, lists are chains of {next, value} nodes, and every
// text is a copy in the caller's arena.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sip/Ap/ApGlb.h"

extern const ApGlbEntry SipMsgParser_FS_Entry;
extern const ApGlbEntry *const SipMsgParser;
extern const ApGlbSrc SipMsgParser_FS_SrcArr[18];
extern const unsigned char SipMsgParser_FS_CutArr[871];

// PDU numbers.
enum SipMsgParserPDU : uint16_t {
  FS_SipMessage_PDU = 0,
  FS_Uri_PDU = 1,
  FS_FromTo_PDU = 2,
  FS_ViaValue_PDU = 3,
  FS_ContactValue_PDU = 4,
  FS_RouteValue_PDU = 5,
  FS_RecRouteValue_PDU = 6,
  FS_DigestChallenge_PDU = 7,
  FS_DigestCredential_PDU = 8,
  FS_StartLineValue_PDU = 9,
  FS_CSeqValue_PDU = 10,
  FS_ContTypeValue_PDU = 11,
  FS_RAckValue_PDU = 12,
  FS_EventValue_PDU = 13,
  FS_SubStateValue_PDU = 14,
  FS_DateValue_PDU = 15,
  FS_ReasonValue_PDU = 16,
  FS_MValue_PDU = 17,
  SipMsgParser_PDUNum = 18,
};

// ---------------------------------------------------------------------------------------------
// Texts

// Counted texts: the bytes, no NUL.
struct FS_Payload {
  uint16_t length;
  char *value;
};
struct FS_Payload2 {
  uint16_t length;
  char *value;
};
typedef FS_Payload FS_StartLine;
typedef FS_Payload FS_CallId;
typedef FS_Payload FS_ContLength;
typedef FS_Payload FS_CSeq;
typedef FS_Payload FS_ContType;
typedef FS_Payload FS_Expires;
typedef FS_Payload FS_From;
typedef FS_Payload FS_To;

// Inline texts of at most 256 bytes: a quoted string's inside (quoted-pairs as their two
// bytes), and a run of display-name words.
struct FS_QStr {
  uint16_t length;
  char value[256];
};
struct FS_TStr {
  uint16_t length;
  char value[256];
};

// ---------------------------------------------------------------------------------------------
// Methods

enum FS_BaseMethod : uint32_t {
  FS_BM_NONE = 0,
  FS_BM_INVITE = 1,
  FS_BM_ACK = 2,
  FS_BM_OPTIONS = 3,
  FS_BM_BYE = 4,
  FS_BM_CANCEL = 5,
  FS_BM_REGISTER = 6,
  FS_BM_PRACK = 7,
  FS_BM_INFO = 8,
  FS_BM_COMET = 9,
  FS_BM_REFER = 10,
  FS_BM_SUBSCRIBE = 11,
  FS_BM_NOTIFY = 12,
  FS_BM_MESSAGE = 13,
  FS_BM_UPDATE = 14,
  FS_BM_DO = 15,
  FS_BM_PUBLISH = 16,
  FS_BM_PING = 17,
};

struct FS_Method {
  uint16_t choice;  // FS_Method_mBaseMethod_chosen or FS_Method_mExtMethod_chosen
  union {
    FS_BaseMethod mBaseMethod;
    char *mExtMethod;  // NUL-terminated token
  } u;
};
enum : uint16_t { FS_Method_mBaseMethod_chosen = 1, FS_Method_mExtMethod_chosen = 2 };

// ---------------------------------------------------------------------------------------------
// PDU 0: the message and its header list

struct FS_ContactList_ {
  FS_ContactList_ *next;
  FS_Payload2 value;
};
struct FS_ViaList_ {
  FS_ViaList_ *next;
  FS_Payload2 value;
};
struct FS_RouteList_ {
  FS_RouteList_ *next;
  FS_Payload2 value;
};
struct FS_RecRouteList_ {
  FS_RecRouteList_ *next;
  FS_Payload2 value;
};
struct FS_ReasonList_ {
  FS_ReasonList_ *next;
  FS_Payload2 value;
};
struct FS_WwwAuthenticateList_ {
  FS_WwwAuthenticateList_ *next;
  FS_Payload value;
};
struct FS_ProxyAuthenticateList_ {
  FS_ProxyAuthenticateList_ *next;
  FS_Payload value;
};
struct FS_AuthorizationList_ {
  FS_AuthorizationList_ *next;
  FS_Payload value;
};
struct FS_ProxyAuthorizationList_ {
  FS_ProxyAuthorizationList_ *next;
  FS_Payload value;
};

// A header line the header list does not know, or a known one whose line did not match.
struct FS_ExtHdr {
  uint8_t bit_mask;  // FS_ExtHdr_mHdrValue_present
  char *mHdrName;    // as written
  FS_Payload mHdrValue;
};
enum : uint8_t { FS_ExtHdr_mHdrValue_present = 0x80 };

struct FS_ExtHdrList_ {
  FS_ExtHdrList_ *next;
  FS_ExtHdr value;
};

struct FS_MsgHdrList {
  uint16_t bit_mask;
  FS_CallId mCallId;
  FS_ContLength mContLength;
  FS_CSeq mCSeq;
  FS_ContactList_ *mContactList;
  FS_ContType mContType;
  FS_Expires mExpires;
  FS_From mFrom;
  FS_To mTo;
  FS_ViaList_ *mViaList;
  FS_RouteList_ *mRouteList;
  FS_RecRouteList_ *mRecRouteList;
  FS_WwwAuthenticateList_ *mWwwAuthenticateList;
  FS_ProxyAuthenticateList_ *mProxyAuthenticateList;
  FS_AuthorizationList_ *mAuthorizationList;
  FS_ProxyAuthorizationList_ *mProxyAuthorizationList;
  FS_ReasonList_ *mReasonList;
  FS_ExtHdrList_ *mExtHdrList;
};
enum : uint16_t {
  FS_MsgHdrList_mContLength_present = 0x0080,
  FS_MsgHdrList_mContactList_present = 0x0040,
  FS_MsgHdrList_mContType_present = 0x0020,
  FS_MsgHdrList_mExpires_present = 0x0010,
  FS_MsgHdrList_mViaList_present = 0x0008,
  FS_MsgHdrList_mRouteList_present = 0x0004,
  FS_MsgHdrList_mRecRouteList_present = 0x0002,
  FS_MsgHdrList_mWwwAuthenticateList_present = 0x0001,
  FS_MsgHdrList_mProxyAuthenticateList_present = 0x8000,
  FS_MsgHdrList_mAuthorizationList_present = 0x4000,
  FS_MsgHdrList_mProxyAuthorizationList_present = 0x2000,
  FS_MsgHdrList_mReasonList_present = 0x1000,
  FS_MsgHdrList_mExtHdrList_present = 0x0800,
};

struct FS_SipMessage {
  FS_StartLine mStartLine;  // without its line end
  FS_MsgHdrList mMsgHdrList;
};

static_assert(sizeof(FS_Payload) == 16 && offsetof(FS_Payload, value) == 8, "counted text");
static_assert(offsetof(FS_ExtHdr, mHdrName) == 8 && offsetof(FS_ExtHdr, mHdrValue) == 16,
              "extension header");
static_assert(offsetof(FS_MsgHdrList, mContactList) % 8 == 0 &&
                  offsetof(FS_MsgHdrList, mExtHdrList) % 8 == 0 && sizeof(FS_MsgHdrList) == 200,
              "header list");
static_assert(sizeof(FS_SipMessage) == 216, "message record");

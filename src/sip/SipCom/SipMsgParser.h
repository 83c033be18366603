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

// Defines the data shapes that the SIP codec shares with its callers: a PDU number selects a
// grammar rule and with it the record that a decode fills and that an encode or a print reads.
// Work goes in two steps, since FS_SipMessage holds header values as raw text and a value such as
// mFrom can then be decoded by itself into an FS_FromTo. Records nest by value and lists hang off
// pointers, so a reader tests the flag or choice before touching the member behind it. Code that
// builds a record for encoding sets those flags and choices itself.
extern const ApGlbEntry SipMsgParser_FS_Entry;
extern const ApGlbEntry *const SipMsgParser;
// The length equals SipMsgParser_PDUNum and has to agree with the array's definition.
extern const ApGlbSrc SipMsgParser_FS_SrcArr[18];
// The encoders copy their fixed pieces of text out of this array through putCut.
extern const unsigned char SipMsgParser_FS_CutArr[871];

// PDU numbers.
enum SipMsgParserPDU : uint16_t {
  // Number and record type must agree, because the codec functions cast the message pointer
  // straight to the record of their PDU: FS_FromTo_PDU goes with an FS_FromTo, FS_ContactValue_PDU
  // with an FS_ContactValue.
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
  // One past the last PDU and so also their count, as the numbers run from 0 without gaps. A new
  // PDU goes in front of it and moves it to 19.
  SipMsgParser_PDUNum = 18,
};

// ---------------------------------------------------------------------------------------------
// Texts

// Counted texts: the bytes, no NUL.
struct FS_Payload {
  // Bounds the text, so functions that search for a NUL must not be used on value. Sixteen bits
  // cap a text at 65535 bytes.
  uint16_t length;
  char *value;
};
// Laid out like FS_Payload but a distinct type to the compiler. The Contact, Via, Route,
// Record-Route and Reason lists and FS_MValue_ hold this one, while the four authentication lists
// hold FS_Payload.
struct FS_Payload2 {
  uint16_t length;
  char *value;
};
// This and the next seven names are aliases of one type, so the compiler accepts an FS_From where
// an FS_To is meant.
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
  // A text of 256 bytes fills the array and leaves no room for a NUL, so length is the one bound
  // here too. The bytes lie inside the record, so copying the record copies the text, whereas a
  // copied char pointer still points into the arena.
  uint16_t length;
  char value[256];
};
// Has the layout of FS_QStr, so in FS_DisplayName the two overlay each other exactly and the
// choice is what tells a run of words from the inside of a quoted string.
struct FS_TStr {
  uint16_t length;
  char value[256];
};

// ---------------------------------------------------------------------------------------------
// Methods

enum FS_BaseMethod : uint32_t {
  // Zero means no method, so a cleared value is not mistaken for a real one. FS_SipBaseScheme and
  // the transport enums differ: there 0 is already a real value.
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

// A method outside FS_BaseMethod keeps its spelling: INVITE is choice 1 with mBaseMethod 1, an
// unlisted FOO is choice 2 with mExtMethod "FOO". The two share storage, so reading mExtMethod
// under choice 1 would take an enum number for a pointer.
struct FS_Method {
  uint16_t choice;  // FS_Method_mBaseMethod_chosen or FS_Method_mExtMethod_chosen
  union {
    FS_BaseMethod mBaseMethod;
    char *mExtMethod;  // NUL-terminated token
  } u;
};
// None of the choice sets in this header uses 0, so a cleared record names no alternative, and
// encoders such as the one for FS_UriAddr refuse it through failChoice.
enum : uint16_t { FS_Method_mBaseMethod_chosen = 1, FS_Method_mExtMethod_chosen = 2 };

// ---------------------------------------------------------------------------------------------
// URIs and name-addr (PDU 1)

struct FS_DisplayName {
  // Both alternatives are inline, so a display name takes 260 bytes of its record (2 for choice,
  // 258 for the larger member) however short the text is.
  uint16_t choice;  // 1 a run of words (mTStr), 2 a quoted string (mQStr)
  union {
    FS_TStr mTStr;
    FS_QStr mQStr;
  } u;
};
enum : uint16_t { FS_DisplayName_mTStr_chosen = 1, FS_DisplayName_mQStr_chosen = 2 };

// Hosts: the text of the chosen form (an IPv6 reference without its brackets).
struct FS_Host {
  // The three alternatives are char pointers in the same place, so this number alone says how to
  // read the text: "[::1]" is choice 2 with mIpv6literal "::1".
  uint16_t choice;
  union {
    char *mIpv4;
    char *mIpv6literal;
    char *mHostName;
  } u;
};
typedef FS_Host FS_MaddrPrm;
enum : uint16_t {
  FS_Host_mIpv4_chosen = 1,
  FS_Host_mIpv6literal_chosen = 2,
  FS_Host_mHostName_chosen = 3,
};
// A parameter's host value; its host name holds a dot.
struct FS_HostVal {
  // The dot decides between host name and token in a generic parameter: "x=example.com" gives a
  // host value with choice 3, "x=udp" a token. The printer reads whichever member is live through
  // mIpv4, so the three must all stay char pointers.
  uint16_t choice;
  union {
    char *mIpv4;
    char *mIpv6literal;
    char *mHostNameVal;
  } u;
};
enum : uint16_t {
  FS_HostVal_mIpv4_chosen = 1,
  FS_HostVal_mIpv6literal_chosen = 2,
  FS_HostVal_mHostNameVal_chosen = 3,
};

struct FS_HostPort {
  uint8_t bit_mask;  // FS_HostPort_mPort_present
  FS_Host mHost;
  // Has a meaning only under the flag: "host" leaves the flag clear, "host:5060" sets it and
  // stores 5060. A missing port must therefore be told by the flag and not by comparing with 0.
  uint32_t mPort;
};
enum : uint8_t { FS_HostPort_mPort_present = 0x80 };

enum FS_SipBaseScheme : uint32_t {
  // As sip is 0, a cleared record reads as a sip URI; code that builds a URI for another scheme
  // has to set this on purpose.
  FS_SipBaseScheme_sip = 0,
  FS_SipBaseScheme_sips = 1,
  FS_SipBaseScheme_tel = 2,
  FS_SipBaseScheme_im = 3,
  FS_SipBaseScheme_pres = 4,
};
enum FS_BasicTrsp : uint32_t {
  FS_BasicTrsp_udp = 0,
  FS_BasicTrsp_tcp = 1,
  FS_BasicTrsp_sctp = 2,
  FS_BasicTrsp_tls = 3,
};
enum FS_BasicUserPrm : uint32_t { FS_BasicUserPrm_phone = 0, FS_BasicUserPrm_ip = 1 };

// A transport outside the basic four keeps its text: "tls" is choice 1 with value 3, while "ws" is
// choice 2 with mOtherTrsp "ws".
struct FS_Trsp {
  uint16_t choice;  // 1 mBasicTrsp, 2 mOtherTrsp
  union {
    FS_BasicTrsp mBasicTrsp;
    char *mOtherTrsp;
  } u;
};
typedef FS_Trsp FS_TrspPrm;
enum : uint16_t { FS_Trsp_mBasicTrsp_chosen = 1, FS_Trsp_mOtherTrsp_chosen = 2 };
struct FS_UserPrm {
  uint16_t choice;  // 1 mBasicUserPrm, 2 mOtherUserPrm
  union {
    FS_BasicUserPrm mBasicUserPrm;
    char *mOtherUserPrm;
  } u;
};
enum : uint16_t { FS_UserPrm_mBasicUserPrm_chosen = 1, FS_UserPrm_mOtherUserPrm_chosen = 2 };
typedef FS_Method FS_MethodPrm;
struct FS_PhonePrm {
  char *mPhoneContext;
};
struct FS_SigcompIdPrm {
  char *mUUID;  // from "urn:uuid=" through the closing quote
};
struct FS_IotlPrm {
  char *mIotl;
};
// The value may be missing: ";foo" leaves the flag clear and ";foo=bar" sets it, and mPvalue is to
// be read in the second case alone.
struct FS_OtherPrm {
  uint8_t bit_mask;  // FS_OtherPrm_mPvalue_present
  char *mPname;
  char *mPvalue;
};
enum : uint8_t { FS_OtherPrm_mPvalue_present = 0x80 };

// A URI parameter. lr, orig and comp=sigcomp are told by the choice alone.
struct FS_UriPrm {
  // One of FS_UriPrm_*_chosen. A parameter that the first eleven do not cover belongs in
  // mOtherPrm, which keeps its name as text.
  uint16_t choice;
  union {
    FS_TrspPrm mTrspPrm;
    FS_UserPrm mUserPrm;
    FS_MethodPrm mMethodPrm;
    uint32_t mTtlPrm;
    FS_MaddrPrm mMaddrPrm;
    char mLrPrm;
    char mOrigPrm;
    FS_PhonePrm mPhonePrm;
    char mSigcompPrm;
    FS_SigcompIdPrm mSigcompIdPrm;
    FS_IotlPrm mIotlPrm;
    FS_OtherPrm mOtherPrm;
  } u;
};
enum : uint16_t {
  FS_UriPrm_mTrspPrm_chosen = 1,
  FS_UriPrm_mUserPrm_chosen = 2,
  FS_UriPrm_mMethodPrm_chosen = 3,
  FS_UriPrm_mTtlPrm_chosen = 4,
  FS_UriPrm_mMaddrPrm_chosen = 5,
  FS_UriPrm_mLrPrm_chosen = 6,
  FS_UriPrm_mOrigPrm_chosen = 7,
  FS_UriPrm_mPhonePrm_chosen = 8,
  FS_UriPrm_mSigcompPrm_chosen = 9,
  FS_UriPrm_mSigcompIdPrm_chosen = 10,
  FS_UriPrm_mIotlPrm_chosen = 11,
  FS_UriPrm_mOtherPrm_chosen = 12,
};
// The lists here share this form, a link first and the value after it by value, which lets helpers
// such as prmList, putPrms and tPrms serve lists of different element types.
struct FS_UriPrms_ {
  FS_UriPrms_ *next;
  FS_UriPrm value;
};

// A URI header: "=" is always there, the value may be empty (absent).
struct FS_Hdr {
  uint8_t bit_mask;  // FS_Hdr_mHvalue_present
  char *mHname;
  char *mHvalue;
};
enum : uint8_t { FS_Hdr_mHvalue_present = 0x80 };
struct FS_Hdrs_ {
  FS_Hdrs_ *next;
  FS_Hdr value;
};

// sip, sips, tel, im and pres URIs.
struct FS_SipUri {
  uint8_t bit_mask;
  FS_SipBaseScheme mSipBaseScheme;
  char *mUserInfo;  // user and password as written, without the "@"
  // No flag covers it, so the record cannot express a URI without a host; only the port inside it
  // is optional.
  FS_HostPort mHostPort;
  FS_UriPrms_ *mUriPrms;
  FS_Hdrs_ *mHdrs;
};
// Flags are given out from the top bit down, in the order in which the optional members are
// declared: a URI with user info and headers but no parameters has 0x80 | 0x20 = 0xA0.
enum : uint8_t {
  FS_SipUri_mUserInfo_present = 0x80,
  FS_SipUri_mUriPrms_present = 0x40,
  FS_SipUri_mHdrs_present = 0x20,
};
// The same without URI parameters: outside angle brackets they belong to the header.
struct FS_SipUriNP {
  // With "sip:a@b;tag=1" this record ends at "b" and tag is left for the header's own list. With
  // "<sip:a@b;lr>;tag=1" the address is an FS_SipUri that keeps lr, and tag still goes to the
  // header.
  uint8_t bit_mask;
  FS_SipBaseScheme mSipBaseScheme;
  char *mUserInfo;
  FS_HostPort mHostPort;
  FS_Hdrs_ *mHdrs;
};
// mHdrs is 0x40 here but 0x20 in FS_SipUri, because this record has no parameter list to take the
// second bit. A test with the other record's constant would look at the wrong bit.
enum : uint8_t { FS_SipUriNP_mUserInfo_present = 0x80, FS_SipUriNP_mHdrs_present = 0x40 };

// Absolute URIs of other schemes. Path segments are stored without their slashes.
struct FS_Authority {
  // Counted, while the scheme, path segments and query around it are plain char pointers. Code
  // that walks an absolute URI has to handle both kinds of text.
  uint16_t length;
  char *value;
};
struct FS_AuthorityNP {
  uint16_t length;
  char *value;
};
// "/a/b" becomes two nodes, "a" and then "b", so whoever writes the path has to put the slashes
// back.
struct FS_AbsPath_ {
  FS_AbsPath_ *next;
  char *value;
};
struct FS_AbsPathNoSlash_ {
  FS_AbsPathNoSlash_ *next;
  char *value;
};
struct FS_AbsPathNP_ {
  FS_AbsPathNP_ *next;
  char *value;
};
// For "//host/a" the authority is "host" and mAbsPath has the one node "a"; for "//host" the flag
// is clear and mAbsPath is not to be read.
struct FS_NetPath {
  uint8_t bit_mask;  // FS_NetPath_mAbsPath_present
  FS_Authority mAuthority;
  FS_AbsPath_ *mAbsPath;
};
enum : uint8_t { FS_NetPath_mAbsPath_present = 0x80 };
// Uses both devices at once: choice says which path form is live in the union, and bit_mask says
// whether mQuery, which lies outside the union, is there. They are independent, so either path
// form can carry a query.
struct FS_HierPart {
  uint8_t bit_mask;  // FS_HierPart_mQuery_present
  uint16_t choice;   // 1 mNetPath, 2 mAbsPathNoSlash
  union {
    FS_NetPath mNetPath;
    FS_AbsPathNoSlash_ *mAbsPathNoSlash;
  } u;
  char *mQuery;  // without the "?"
};
enum : uint8_t { FS_HierPart_mQuery_present = 0x80 };
enum : uint16_t { FS_HierPart_mNetPath_chosen = 1, FS_HierPart_mAbsPathNoSlash_chosen = 2 };
struct FS_AbsUri {
  char *mScheme;    // as written
  uint16_t choice;  // 1 mHierPart, 2 mOpaquePart
  union {
    FS_HierPart mHierPart;
    char *mOpaquePart;
  } u;
};
enum : uint16_t { FS_AbsUri_mHierPart_chosen = 1, FS_AbsUri_mOpaquePart_chosen = 2 };

// No query; an empty segment list is null (a net path without segments cannot be written).
struct FS_NetPathNP {
  FS_AuthorityNP mAuthorityNP;
  // Has no presence flag, unlike mAbsPath in FS_NetPath, so here the pointer itself is tested for
  // null.
  FS_AbsPathNP_ *mAbsPathNP;
};
struct FS_HierPartNP {
  uint16_t choice;  // 1 mNetPathNP, 2 mAbsPathNP
  union {
    FS_NetPathNP mNetPathNP;
    FS_AbsPathNP_ *mAbsPathNP;
  } u;
};
enum : uint16_t { FS_HierPartNP_mNetPathNP_chosen = 1, FS_HierPartNP_mAbsPathNP_chosen = 2 };
struct FS_AbsUriNP {
  char *mScheme;
  uint16_t choice;  // 1 mHierPartNP, 2 mOpaquePartNP
  union {
    FS_HierPartNP mHierPartNP;
    char *mOpaquePartNP;
  } u;
};
enum : uint16_t { FS_AbsUriNP_mHierPartNP_chosen = 1, FS_AbsUriNP_mOpaquePartNP_chosen = 2 };

struct FS_AddrSpec {
  uint16_t choice;  // 1 mKnown, 2 mUnknown
  union {
    FS_SipUri mKnown;
    FS_AbsUri mUnknown;
  } u;
};
enum : uint16_t { FS_AddrSpec_mKnown_chosen = 1, FS_AddrSpec_mUnknown_chosen = 2 };
struct FS_AddrSpecNP {
  uint16_t choice;  // 1 mKnownNP, 2 mUnknownNP
  union {
    FS_SipUriNP mKnownNP;
    FS_AbsUriNP mUnknownNP;
  } u;
};
enum : uint16_t { FS_AddrSpecNP_mKnownNP_chosen = 1, FS_AddrSpecNP_mUnknownNP_chosen = 2 };

struct FS_NameAddr {
  uint8_t bit_mask;  // FS_NameAddr_mDisplayName_present
  FS_DisplayName mDisplayName;
  // mDisplayName occupies bytes 2 to 261, so two bytes of padding bring this member to offset 264,
  // a multiple of 8, as the assertion at the end demands.
  FS_AddrSpec mAddrSpec;
};
enum : uint8_t { FS_NameAddr_mDisplayName_present = 0x80 };

struct FS_Uri {
  // A URI without brackets is a full FS_AddrSpec here and keeps its own parameters, since a lone
  // URI has no header parameters behind it. FS_UriAddr takes the form without parameters for the
  // opposite reason.
  uint16_t choice;  // 1 mNameAddr, 2 mAddrSpec
  union {
    FS_NameAddr mNameAddr;
    FS_AddrSpec mAddrSpec;
  } u;
};
enum : uint16_t { FS_Uri_mNameAddr_chosen = 1, FS_Uri_mAddrSpec_chosen = 2 };

// ---------------------------------------------------------------------------------------------
// Addresses and parameters (PDUs 2, 4, 5, 6)

struct FS_UriAddr {
  // FS_UriAddr is embedded by value in FS_FromTo, FS_RouteValue, FS_RecRouteValue and
  // FS_ContactAddr, so a change of its size moves the list pointer that follows it in each of
  // them.
  uint16_t choice;  // 1 mNameAddr, 2 mAddrSpecNP
  union {
    FS_NameAddr mNameAddr;
    FS_AddrSpecNP mAddrSpecNP;
  } u;
};
enum : uint16_t { FS_UriAddr_mNameAddr_chosen = 1, FS_UriAddr_mAddrSpecNP_chosen = 2 };

struct FS_GenVal {
  // The decoder tries the quoted string and the host forms before the token, because a dotted name
  // is a legal token as well and would otherwise be taken as one.
  uint16_t choice;  // 1 mHostVal, 2 mQStr, 3 mToken
  union {
    FS_HostVal mHostVal;
    FS_QStr mQStr;
    char *mToken;
  } u;
};
enum : uint16_t {
  FS_GenVal_mHostVal_chosen = 1,
  FS_GenVal_mQStr_chosen = 2,
  FS_GenVal_mToken_chosen = 3,
};
// A parameter of no name of its own: its name as written and an optional value.
struct FS_GenPrm {
  uint8_t bit_mask;  // FS_GenPrm_mPrmValue_present
  char *mPrmName;
  // The inline quoted string makes this member 272 bytes and the whole FS_GenPrm 288, even when no
  // value is present.
  FS_GenVal mPrmValue;
};
enum : uint8_t { FS_GenPrm_mPrmValue_present = 0x80 };
struct FS_GenPrmList_ {
  FS_GenPrmList_ *next;
  FS_GenPrm value;
};

// A "tag" without a value does not fit mTag and comes back as mExt with the name "tag", so a
// search by choice 1 finds complete tags.
struct FS_FromToPrm {
  uint16_t choice;  // 1 mTag, 2 mExt
  union {
    char *mTag;
    FS_GenPrm mExt;
  } u;
};
enum : uint16_t { FS_FromToPrm_mTag_chosen = 1, FS_FromToPrm_mExt_chosen = 2 };
struct FS_FromToPrmList_ {
  FS_FromToPrmList_ *next;
  FS_FromToPrm value;
};
struct FS_FromTo {
  uint8_t bit_mask;  // FS_FromTo_mFromToPrmList_present
  FS_UriAddr mUriAddr;
  FS_FromToPrmList_ *mFromToPrmList;
};
enum : uint8_t { FS_FromTo_mFromToPrmList_present = 0x80 };

struct FS_RouteValue {
  uint8_t bit_mask;  // FS_RouteValue_mPrmList_present
  FS_UriAddr mUriAddr;
  FS_GenPrmList_ *mPrmList;
};
enum : uint8_t { FS_RouteValue_mPrmList_present = 0x80 };
// Must keep the member names and the flag value 0x80 in common with FS_RouteValue, because one set
// of templates decodes, encodes and prints both records.
struct FS_RecRouteValue {
  uint8_t bit_mask;  // FS_RecRouteValue_mPrmList_present
  FS_UriAddr mUriAddr;
  FS_GenPrmList_ *mPrmList;
};
enum : uint8_t { FS_RecRouteValue_mPrmList_present = 0x80 };

struct FS_ContactPrms {
  // A "q" or "expires" whose value does not fit its rule is not lost: "q=abc" arrives as choice 3,
  // with the name "q" and the token "abc".
  uint16_t choice;  // 1 mCpQ, 2 mCpExpires, 3 mGenPrm
  union {
    float mCpQ;  // 0 to 1
    uint32_t mCpExpires;
    FS_GenPrm mGenPrm;
  } u;
};
enum : uint16_t {
  FS_ContactPrms_mCpQ_chosen = 1,
  FS_ContactPrms_mCpExpires_chosen = 2,
  FS_ContactPrms_mGenPrm_chosen = 3,
};
struct FS_ContactPrmsList_ {
  FS_ContactPrmsList_ *next;
  FS_ContactPrms value;
};
struct FS_ContactAddr {
  uint8_t bit_mask;  // FS_ContactAddr_mPrmsList_present
  FS_UriAddr mUriAddr;
  FS_ContactPrmsList_ *mPrmsList;
};
enum : uint8_t { FS_ContactAddr_mPrmsList_present = 0x80 };
struct FS_ContactValue {
  uint16_t choice;  // 1 mContactAddr, 2 mSTAR
  union {
    FS_ContactAddr mContactAddr;
    // The encoder writes this very byte, so a record built by hand needs '*' here as well as
    // choice 2.
    char mSTAR;  // "*"
  } u;
};
enum : uint16_t { FS_ContactValue_mContactAddr_chosen = 1, FS_ContactValue_mSTAR_chosen = 2 };

// ---------------------------------------------------------------------------------------------
// Start line, CSeq, RAck, Date and multi-value headers (PDUs 9, 10, 12, 15, 17)

struct FS_StatusLine {
  uint8_t bit_mask;   // FS_StatusLine_mReasonPhrase_present
  char *mSipVersion;  // as received
  uint16_t mStatusCode;
  char *mReasonPhrase;  // escapes as received
};
enum : uint8_t { FS_StatusLine_mReasonPhrase_present = 0x80 };
// No part is flagged, so all three are required. The Request-URI stands without brackets yet owns
// its parameters, hence FS_AddrSpec and not FS_AddrSpecNP.
struct FS_ReqLine {
  FS_Method mMethod;
  FS_AddrSpec mAddrSpec;  // the Request-URI
  char *mSipVersion;
};
struct FS_StartLineValue {
  uint16_t choice;  // 1 mStatusLine, 2 mReqLine
  union {
    FS_StatusLine mStatusLine;
    FS_ReqLine mReqLine;
  } u;
};
enum : uint16_t { FS_StartLineValue_mStatusLine_chosen = 1, FS_StartLineValue_mReqLine_chosen = 2 };

// "314159 INVITE" becomes mNumber 314159 and a method of choice 1 with mBaseMethod 1.
struct FS_CSeqValue {
  uint32_t mNumber;
  FS_Method mMethod;
};
// The members follow the order of the text: "776656 1 INVITE" gives mRSeq 776656, mCSeq 1 and the
// method INVITE.
struct FS_RAckValue {
  uint32_t mRSeq;
  uint32_t mCSeq;
  FS_Method mMethod;
};

enum FS_wkday : uint32_t {
  // The week starts with Monday as 0, while tm_wday in the C library starts with Sunday. (tm_wday
  // + 6) % 7 converts: Sunday 0 becomes 6 and Monday 1 becomes 0.
  FS_Wkday_MON = 0,
  FS_Wkday_TUE = 1,
  FS_Wkday_WED = 2,
  FS_Wkday_THU = 3,
  FS_Wkday_FRI = 4,
  FS_Wkday_SAT = 5,
  FS_Wkday_SUN = 6,
};
enum FS_month : uint32_t {
  // January is 0, the same count as tm_mon in the C library, so no shift is needed between the
  // two.
  FS_Month_JAN = 0,
  FS_Month_FEB = 1,
  FS_Month_MAR = 2,
  FS_Month_APR = 3,
  FS_Month_MAY = 4,
  FS_Month_JUN = 5,
  FS_Month_JUL = 6,
  FS_Month_AUG = 7,
  FS_Month_SEP = 8,
  FS_Month_OCT = 9,
  FS_Month_NOV = 10,
  FS_Month_DEC = 11,
};
struct FS_date1 {
  uint32_t mDay;
  FS_month mMonth;
  uint32_t mYear;
};
struct FS_time {
  uint32_t mOClock;
  uint32_t mMinute;
  uint32_t mSecond;
};
struct FS_DateValue {
  // Stored apart from the date, and nothing in the record ties the two together, so code that
  // fills the record has to set a weekday that fits mDate.
  FS_wkday mWkDay;
  FS_date1 mDate;
  FS_time mTime;
};

// PDU 17: the parts of a comma-separated value, in text order.
struct FS_MValue_ {
  FS_MValue_ *next;
  FS_Payload2 value;
};

// ---------------------------------------------------------------------------------------------
// Digest challenges and credentials (PDUs 7, 8)

typedef FS_QStr FS_Realm;
// As aliases of FS_QStr these values hold at most 256 bytes between the quotes, and they lie in
// the record itself.
typedef FS_QStr FS_Domain;
typedef FS_QStr FS_Nonce;
typedef FS_QStr FS_Opaque;
typedef FS_QStr FS_IkPrm;
typedef FS_QStr FS_CkPrm;
typedef FS_QStr FS_DigestUri;
typedef FS_QStr FS_CNonce;
typedef FS_QStr FS_Auts;

enum FS_BasicAlg : uint32_t {
  FS_BasicAlg_MD5 = 0,
  FS_BasicAlg_MD5_sess = 1,
  FS_BasicAlg_AKAv1_MD5 = 2,
  FS_BasicAlg_AKAv1_MD5_sess = 3,
};
enum FS_BasicQopVal : uint32_t { FS_BasicQopVal_auth = 0, FS_BasicQopVal_auth_int = 1 };
// True is 0 and false is 1, so the value must be compared with these names; used as a condition it
// would give the opposite answer.
enum FS_Stale : uint32_t { FS_Stale_true = 0, FS_Stale_false = 1 };
// Reversed in the same way: yes is 0.
enum FS_Protected : uint32_t { FS_Protected_yes = 0, FS_Protected_no = 1 };

// A parameter of no name of its own: name "=" token or quoted string.
struct FS_AuthPrm {
  // FS_AuthPrm also carries Content-Type parameters: "charset=utf-8" is choice 1 with the token
  // "utf-8", and a quoted boundary is choice 2 without its quotes. It has no presence flag, so
  // unlike in FS_GenPrm a value is required.
  char *mName;      // as written
  uint16_t choice;  // 1 mValueToken, 2 mValueQStr
  union {
    char *mValueToken;
    FS_QStr mValueQStr;
  } u;
};
enum : uint16_t { FS_AuthPrm_mValueToken_chosen = 1, FS_AuthPrm_mValueQStr_chosen = 2 };
struct FS_AuthPrmList_ {
  FS_AuthPrmList_ *next;
  FS_AuthPrm value;
};

struct FS_AlgVal {
  uint16_t choice;  // 1 mBasicAlg, 2 mOtherAlg
  union {
    FS_BasicAlg mBasicAlg;
    char *mOtherAlg;
  } u;
};
typedef FS_AlgVal FS_Alg;
enum : uint16_t { FS_AlgVal_mBasicAlg_chosen = 1, FS_AlgVal_mOtherAlg_chosen = 2 };

struct FS_QopVal {
  uint16_t choice;  // 1 mBasicQopVal, 2 mOtherQopVal
  union {
    FS_BasicQopVal mBasicQopVal;
    char *mOtherQopVal;
  } u;
};
typedef FS_QopVal FS_MessageQop;
enum : uint16_t { FS_QopVal_mBasicQopVal_chosen = 1, FS_QopVal_mOtherQopVal_chosen = 2 };
struct FS_QopValList_ {
  FS_QopValList_ *next;
  FS_QopVal value;
};
// A challenge can offer several values, so "auth,auth-int" makes two nodes with the values 0 and
// 1. A credential names the one that was picked, through FS_MessageQop.
struct FS_QopOptions {
  FS_QopValList_ *mQopValList;
};
struct FS_IntegrityProtected {
  FS_Protected mProtected;
};

// One challenge parameter.
struct FS_DigCln {
  // These numbers do not carry over to FS_DigResp: mRealm is 1 here and 2 there, mOpaque 4 here
  // and 8 there, although mNonce is 3 in both.
  uint16_t choice;
  union {
    FS_Realm mRealm;
    FS_Domain mDomain;
    FS_Nonce mNonce;
    FS_Opaque mOpaque;
    FS_Stale mStale;
    FS_Alg mAlg;
    FS_QopOptions mQopOptions;
    FS_IkPrm mIkPrm;
    FS_CkPrm mCkPrm;
    FS_AuthPrm mAuthPrm;
  } u;
};
enum : uint16_t {
  FS_DigCln_mRealm_chosen = 1,
  FS_DigCln_mDomain_chosen = 2,
  FS_DigCln_mNonce_chosen = 3,
  FS_DigCln_mOpaque_chosen = 4,
  FS_DigCln_mStale_chosen = 5,
  FS_DigCln_mAlg_chosen = 6,
  FS_DigCln_mQopOptions_chosen = 7,
  FS_DigCln_mIkPrm_chosen = 8,
  FS_DigCln_mCkPrm_chosen = 9,
  FS_DigCln_mAuthPrm_chosen = 10,
};
// A challenge is a chain of single parameters, not one record with a field for each. The type
// rules out neither a missing realm nor a repeated one, so a reader walks the chain by choice and
// has to be ready for both.
struct FS_DigestChallenge_ {
  FS_DigestChallenge_ *next;
  FS_DigCln value;
};

// One credential parameter.
struct FS_DigResp {
  uint16_t choice;
  union {
    char *mUserName;  // the run, or the bytes between the quotes
    FS_Realm mRealm;
    FS_Nonce mNonce;
    FS_DigestUri mDigestUri;
    char *mDResp;  // 32 lower-case hex digits
    FS_Alg mAlg;
    FS_CNonce mCNonce;
    FS_Opaque mOpaque;
    FS_MessageQop mMessageQop;
    char *mNonceCount;  // 8 lower-case hex digits
    FS_IntegrityProtected mIntegrityProtected;
    FS_AuthPrm mAuthPrm;
    FS_Auts mAuts;
  } u;
};
enum : uint16_t {
  FS_DigResp_mUserName_chosen = 1,
  FS_DigResp_mRealm_chosen = 2,
  FS_DigResp_mNonce_chosen = 3,
  FS_DigResp_mDigestUri_chosen = 4,
  FS_DigResp_mDResp_chosen = 5,
  FS_DigResp_mAlg_chosen = 6,
  FS_DigResp_mCNonce_chosen = 7,
  FS_DigResp_mOpaque_chosen = 8,
  FS_DigResp_mMessageQop_chosen = 9,
  FS_DigResp_mNonceCount_chosen = 10,
  FS_DigResp_mIntegrityProtected_chosen = 11,
  FS_DigResp_mAuthPrm_chosen = 12,
  FS_DigResp_mAuts_chosen = 13,
};
struct FS_DigestCredential_ {
  FS_DigestCredential_ *next;
  FS_DigResp value;
};

// ---------------------------------------------------------------------------------------------
// Via (PDU 3)

enum FS_ViaBasicTrsp : uint32_t {
  // Numbered like FS_BasicTrsp, so UDP here and udp there are both 0, but the types are separate
  // and a conversion needs a cast.
  FS_ViaBasicTrsp_UDP = 0,
  FS_ViaBasicTrsp_TCP = 1,
  FS_ViaBasicTrsp_SCTP = 2,
  FS_ViaBasicTrsp_TLS = 3,
};
struct FS_ViaTrsp {
  uint16_t choice;  // 1 mViaBasicTrsp, 2 mOtherTrsp
  union {
    FS_ViaBasicTrsp mViaBasicTrsp;
    char *mOtherTrsp;
  } u;
};
enum : uint16_t { FS_ViaTrsp_mViaBasicTrsp_chosen = 1, FS_ViaTrsp_mOtherTrsp_chosen = 2 };
// "SIP/2.0/UDP" is split at the slashes into "SIP", "2.0" and a transport of choice 1 with value
// 0.
struct FS_SentProtocol {
  char *mProtocolName;
  char *mProtocolVersion;
  FS_ViaTrsp mViaTrsp;
};
struct FS_SentBy {
  uint8_t bit_mask;  // FS_SentBy_mPort_present
  FS_Host mHost;
  uint32_t mPort;
};
enum : uint8_t { FS_SentBy_mPort_present = 0x80 };
typedef FS_Host FS_ViaMaddr;
struct FS_ViaReceived {
  uint16_t choice;  // 1 mIpv4, 2 mIpv6 (no brackets)
  union {
    char *mIpv4;
    char *mIpv6;
  } u;
};
enum : uint16_t { FS_ViaReceived_mIpv4_chosen = 1, FS_ViaReceived_mIpv6_chosen = 2 };
// A bare ";rport" has a meaning of its own, as a client sends it to ask for the port to be filled
// in. It shows as choice 5 in FS_ViaPrms with the flag clear here, while ";rport=5060" sets the
// flag.
struct FS_ViaRport {
  uint8_t bit_mask;  // FS_ViaRport_mPort_present
  uint32_t mPort;
};
enum : uint8_t { FS_ViaRport_mPort_present = 0x80 };
struct FS_ViaPrms {
  uint16_t choice;
  union {
    uint32_t mViaTtl;
    FS_ViaMaddr mViaMaddr;
    FS_ViaReceived mViaReceived;
    char *mViaBranch;
    FS_ViaRport mViaRport;
    FS_GenPrm mViaExt;
  } u;
};
enum : uint16_t {
  FS_ViaPrms_mViaTtl_chosen = 1,
  FS_ViaPrms_mViaMaddr_chosen = 2,
  FS_ViaPrms_mViaReceived_chosen = 3,
  FS_ViaPrms_mViaBranch_chosen = 4,
  FS_ViaPrms_mViaRport_chosen = 5,
  FS_ViaPrms_mViaExt_chosen = 6,
};
struct FS_ViaPrmsList_ {
  FS_ViaPrmsList_ *next;
  FS_ViaPrms value;
};
struct FS_ViaValue {
  uint8_t bit_mask;  // FS_ViaValue_mViaPrmsList_present
  FS_SentProtocol mSentProtocol;
  FS_SentBy mSentBy;
  FS_ViaPrmsList_ *mViaPrmsList;
};
enum : uint8_t { FS_ViaValue_mViaPrmsList_present = 0x80 };

// ---------------------------------------------------------------------------------------------
// Content-Type, Event, Subscription-State and Reason (PDUs 11, 13, 14, 16)

struct FS_ContTypeValue {
  // "text/plain" has the flag clear, mType "text" and mSubType "plain"; a following
  // ";charset=utf-8" sets the flag and adds one node.
  uint8_t bit_mask;  // FS_ContTypeValue_mPrmList_present
  char *mType;
  char *mSubType;
  FS_AuthPrmList_ *mPrmList;
};
enum : uint8_t { FS_ContTypeValue_mPrmList_present = 0x80 };

typedef char *FS_TokenNodot;
struct FS_EventTemplateList_ {
  FS_EventTemplateList_ *next;
  FS_TokenNodot value;  // without its "."
};
// "presence.winfo" gives the package "presence" and one template node "winfo"; plain "presence"
// leaves the flag clear.
struct FS_EventType {
  uint8_t bit_mask;  // FS_EventType_mEventTemplateList_present
  char *mEventPackage;
  FS_EventTemplateList_ *mEventTemplateList;
};
enum : uint8_t { FS_EventType_mEventTemplateList_present = 0x80 };
// The generic form is choice 1 here, whereas in FS_ContactPrms and FS_SubStatePrm it has the last
// number, so the constants are needed and not a habit.
struct FS_EventParam {
  uint16_t choice;  // 1 mGenPrm, 2 mId
  union {
    FS_GenPrm mGenPrm;
    char *mId;
  } u;
};
enum : uint16_t { FS_EventParam_mGenPrm_chosen = 1, FS_EventParam_mId_chosen = 2 };
struct FS_EventParamList_ {
  FS_EventParamList_ *next;
  FS_EventParam value;
};
struct FS_EventValue {
  uint8_t bit_mask;  // FS_EventValue_mEventParamList_present
  FS_EventType mEventType;
  FS_EventParamList_ *mEventParamList;
};
enum : uint8_t { FS_EventValue_mEventParamList_present = 0x80 };

enum FS_BasicSubStateVal : uint32_t {
  FS_BasicSSVal_active = 0,
  FS_BasicSSVal_pending = 1,
  FS_BasicSSVal_terminated = 2,
};
struct FS_SubStateVal {
  uint16_t choice;  // 1 mBasicSubStateVal, 2 mOtherSubStateVal
  union {
    FS_BasicSubStateVal mBasicSubStateVal;
    char *mOtherSubStateVal;
  } u;
};
enum : uint16_t {
  FS_SubStateVal_mBasicSubStateVal_chosen = 1,
  FS_SubStateVal_mOtherSubStateVal_chosen = 2,
};
enum FS_BasicSubStateReason : uint32_t {
  FS_BasicSSRsn_deactivated = 0,
  FS_BasicSSRsn_probation = 1,
  FS_BasicSSRsn_rejected = 2,
  FS_BasicSSRsn_timeout = 3,
  FS_BasicSSRsn_giveup = 4,
  FS_BasicSSRsn_noresource = 5,
};
struct FS_SubStateReason {
  uint16_t choice;  // 1 mBasicSubStateReason, 2 mOtherSubStateReason
  union {
    FS_BasicSubStateReason mBasicSubStateReason;
    char *mOtherSubStateReason;
  } u;
};
enum : uint16_t {
  FS_SubStateReason_mBasicSubStateReason_chosen = 1,
  FS_SubStateReason_mOtherSubStateReason_chosen = 2,
};
struct FS_SubStatePrm {
  uint16_t choice;
  union {
    FS_SubStateReason mSubStateReason;
    uint32_t mSubStateExpires;
    uint32_t mSubStateRetryAfter;
    FS_GenPrm mGenPrm;
  } u;
};
enum : uint16_t {
  FS_SubStatePrm_mSubStateReason_chosen = 1,
  FS_SubStatePrm_mSubStateExpires_chosen = 2,
  FS_SubStatePrm_mSubStateRetryAfter_chosen = 3,
  FS_SubStatePrm_mGenPrm_chosen = 4,
};
struct FS_SubStatePrmList_ {
  FS_SubStatePrmList_ *next;
  FS_SubStatePrm value;
};
// "terminated;reason=timeout;retry-after=30" gives the basic state 2 and two nodes: choice 1 with
// the basic reason 3, and choice 3 with 30.
struct FS_SubStateValue {
  uint8_t bit_mask;  // FS_SubStateValue_mSubStatePrmList_present
  FS_SubStateVal mSubStateVal;
  FS_SubStatePrmList_ *mSubStatePrmList;
};
enum : uint8_t { FS_SubStateValue_mSubStatePrmList_present = 0x80 };

enum FS_BasicRsnProt : uint32_t { FS_BasicRsnProt_SIP = 0, FS_BasicRsnProt_Q850 = 1 };
struct FS_ReasonProtocol {
  uint16_t choice;  // 1 mBasicRsnProt, 2 mOtherRsnProt
  union {
    FS_BasicRsnProt mBasicRsnProt;
    char *mOtherRsnProt;
  } u;
};
enum : uint16_t {
  FS_ReasonProtocol_mBasicRsnProt_chosen = 1,
  FS_ReasonProtocol_mOtherRsnProt_chosen = 2,
};
typedef FS_QStr FS_ReasonText;
struct FS_ReasonPrm {
  uint16_t choice;
  union {
    uint32_t mProtocolCause;
    FS_ReasonText mReasonText;
    FS_GenPrm mGenPrm;
  } u;
};
enum : uint16_t {
  FS_ReasonPrm_mProtocolCause_chosen = 1,
  FS_ReasonPrm_mReasonText_chosen = 2,
  FS_ReasonPrm_mGenPrm_chosen = 3,
};
struct FS_ReasonPrmList_ {
  FS_ReasonPrmList_ *next;
  FS_ReasonPrm value;
};
// "Q.850;cause=16" gives the basic protocol 1 and one node of choice 1 with mProtocolCause 16; a
// text parameter would add a node of choice 2.
struct FS_ReasonValue {
  uint8_t bit_mask;  // FS_ReasonValue_mReasonPrmList_present
  FS_ReasonProtocol mReasonProtocol;
  FS_ReasonPrmList_ *mReasonPrmList;
};
enum : uint8_t { FS_ReasonValue_mReasonPrmList_present = 0x80 };

// ---------------------------------------------------------------------------------------------
// PDU 0: the message and its header list

struct FS_ContactList_ {
  // The nodes hold undecoded text; the fields of a contact appear once the text is run through
  // FS_ContactValue_PDU. The Via, Route, Record-Route and Reason nodes work the same way with
  // their own PDUs.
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

// An Expires line that did not match leaves mExpires unflagged and turns up here under its written
// name, so a search for such a header has to compare mHdrName too.
struct FS_ExtHdrList_ {
  FS_ExtHdrList_ *next;
  FS_ExtHdr value;
};

struct FS_MsgHdrList {
  uint16_t bit_mask;
  // This member, mCSeq, mFrom and mTo have no flag, so the record cannot mark them as absent.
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
  // Bits go out in member order, from the top of the low byte down and then from the top of the
  // high byte. Content-Length, Via and one unknown header together give 0x0080 | 0x0008 | 0x0800 =
  // 0x0888. A new optional member in the middle would shift the bits of those after it.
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

// There is no member for a message body, and the length of one is available only as the raw text
// in mContLength.
struct FS_SipMessage {
  FS_StartLine mStartLine;  // without its line end
  FS_MsgHdrList mMsgHdrList;
};

// Holds where pointers have 8 bytes; a 32-bit build would put value at offset 4 and stop here.
static_assert(sizeof(FS_Payload) == 16 && offsetof(FS_Payload, value) == 8, "counted text");
static_assert(offsetof(FS_ExtHdr, mHdrName) == 8 && offsetof(FS_ExtHdr, mHdrValue) == 16,
              "extension header");
// The 200 bytes are 8 for the mask and its padding, seven counted texts of 16 and ten list
// pointers of 8. A header added to the record changes this number and the 216 below.
static_assert(offsetof(FS_MsgHdrList, mContactList) % 8 == 0 &&
                  offsetof(FS_MsgHdrList, mExtHdrList) % 8 == 0 && sizeof(FS_MsgHdrList) == 200,
              "header list");
static_assert(sizeof(FS_SipMessage) == 216, "message record");
// The host and port take bytes 16 to 47, so the two list pointers follow at 48 and 56 and end the
// record at 64.
static_assert(offsetof(FS_SipUri, mUserInfo) == 8 && offsetof(FS_SipUri, mHostPort) == 16 &&
                  offsetof(FS_SipUri, mUriPrms) == 48 && sizeof(FS_SipUri) == 64,
              "SIP URI");
static_assert(offsetof(FS_NameAddr, mAddrSpec) % 8 == 0 && offsetof(FS_GenPrm, mPrmValue) == 16 &&
                  offsetof(FS_GenVal, u) == 8,
              "name-addr and generic parameter");

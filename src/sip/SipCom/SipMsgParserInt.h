// Inside the SIP grammar codec: its character classes, its literal offsets and the rule
// functions that the source files of the grammar share. Root functions (_xdp, _xep, _xtp) take
// the handle alone; rule decoders (_xd) take the handle and the record they fill, encoders (_xe)
// the record, printers (_xt) the record and the indentation.
#pragma once

#include <cstdint>

#include "sip/Ap/ApRt.h"
#include "sip/SipCom/SipMsgParser.h"

namespace sipmp {

using aprt::ApClass;

inline constexpr ApClass kAlnum = ApClass().range('0', '9').range('A', 'Z').range('a', 'z');

inline constexpr ApClass _tokSipMsgParser_DIGIT = ApClass().range('0', '9');
inline constexpr ApClass _tokSipMsgParser_WSP = ApClass().with(" \t");
inline constexpr ApClass _tokSipMsgParser_Token_P_1 = kAlnum.with("!%'*+-._`~");
inline constexpr ApClass _tokSipMsgParser_Folding_O_2 = ApClass().with("\n");
inline constexpr ApClass _tokSipMsgParser_TokenAt_P_1 = _tokSipMsgParser_Token_P_1.with("@");
inline constexpr ApClass _tokSipMsgParser_LHEX = ApClass().range('0', '9').range('a', 'f');
inline constexpr ApClass _tokSipMsgParser_HEXDIG =
    ApClass().range('0', '9').range('A', 'F').range('a', 'f');
inline constexpr ApClass _tokSipMsgParser_HostNameVal_P_1 = kAlnum.with("-");
inline constexpr ApClass _tokSipMsgParser_HostNameVal_P_5 =
    _tokSipMsgParser_HostNameVal_P_1.with(".");
inline constexpr ApClass _tokSipMsgParser_HostName_P_1 = kAlnum.with("-.#*+");
inline constexpr ApClass _tokSipMsgParser_UUID_P_3 = _tokSipMsgParser_HEXDIG.with("-");
inline constexpr ApClass _tokSipMsgParser_CpQ_P_13 = ApClass().with("0");
inline constexpr ApClass _tokSipMsgParser_UserInfo =
    ApClass().range(0x21, 0x3B).with("=?").range(0x41, 0xFF);
inline constexpr ApClass _tokSipMsgParser_Scheme_P_2 = kAlnum.with("+-.");
inline constexpr ApClass _tokSipMsgParser_AuthorityNP_P_2 =
    ApClass().range(0, 0xFF).without("\n\r,/;?");
inline constexpr ApClass _tokSipMsgParser_TokenNodot_P_1 = _tokSipMsgParser_Token_P_1.without(".");
inline constexpr ApClass _tokSipMsgParser_Authority_P_2 =
    ApClass().range(0, 0xFF).without("\n\r/>?");
inline constexpr ApClass _tokSipMsgParser_TokenEChar =
    _tokSipMsgParser_Token_P_1.with("\t\n\r ").range(0x80, 0xFF);

// Literal offsets in SipMsgParser_FS_CutArr written by the encoders of the message.
enum SipCut : uint16_t {
  kCutCrLf = 1,
  kCutEmptyLine = 4,
  kCutCallId = 74,
  kCutCallIdEnd = 84,
  kCutContLength = 87,
  kCutContLengthEnd = 104,
  kCutCSeq = 107,
  kCutCSeqEnd = 114,
  kCutContact = 117,
  kCutContactSep = 127,
  kCutContactEnd = 129,
  kCutContType = 132,
  kCutContTypeEnd = 147,
  kCutExpires = 150,
  kCutExpiresEnd = 160,
  kCutFrom = 163,
  kCutFromEnd = 170,
  kCutTo = 173,
  kCutToEnd = 178,
  kCutVia = 181,
  kCutViaSep = 187,
  kCutViaEnd = 189,
  kCutRoute = 192,
  kCutRouteSep = 200,
  kCutRouteEnd = 202,
  kCutRecRoute = 205,
  kCutRecRouteSep = 220,
  kCutRecRouteEnd = 222,
  kCutWwwAuthenticate = 225,
  kCutWwwAuthenticateEnd = 244,
  kCutProxyAuthenticate = 247,
  kCutProxyAuthenticateEnd = 268,
  kCutProxyAuthorization = 271,
  kCutProxyAuthorizationEnd = 293,
  kCutAuthorization = 296,
  kCutAuthorizationEnd = 312,
  kCutExtHdrColon = 315,
  kCutExtHdrEnd = 318,
  kCutReason = 837,
  kCutReasonSep = 846,
  kCutReasonEnd = 848,
};

// PDU 0
uint16_t _xdpSipMsgParser_FS_SipMessage(ApGlb *g);
uint16_t _xepSipMsgParser_FS_SipMessage(ApGlb *g);
uint16_t _xtpSipMsgParser_FS_SipMessage(ApGlb *g);
uint16_t _xdSipMsgParser_FS_MsgHdrList(ApGlb *g, FS_MsgHdrList *rec);
uint16_t _xeSipMsgParser_FS_MsgHdrList(ApGlb *g, FS_MsgHdrList *rec);
uint16_t _xtSipMsgParser_FS_MsgHdrList(ApGlb *g, FS_MsgHdrList *rec, uint16_t ind);

// Methods
uint16_t _xdSipMsgParser_FS_Method(ApGlb *g, FS_Method *rec);
uint16_t _xdSipMsgParser_FS_Method_1(ApGlb *g, FS_BaseMethod *value);
uint16_t _xeSipMsgParser_FS_Method(ApGlb *g, const FS_Method *rec);
uint16_t _xtSipMsgParser_FS_Method(ApGlb *g, const FS_Method *rec, uint16_t ind);
// The name of a base method, or null outside the enumeration.
const char *sipMethodName(uint32_t value);

}  // namespace sipmp

// Inside the SIP grammar codec: its character classes, its literal offsets and the rule
// functions that the source files of the grammar share. Root functions (_xdp, _xep, _xtp) take
// the handle alone; rule decoders (_xd) take the handle and the record they fill, encoders (_xe)
// the record, printers (_xt) the record and the indentation.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "base/Util/ULogText.h"
#include "sip/Ap/ApRt.h"
#include "sip/SipCom/SipMsgParser.h"
#include "sip/SipCom/SipUriUser.h"

namespace sipmp {

using aprt::ApClass;

// Indentation of a listing one and two levels further in.
inline uint16_t in2(uint16_t ind) { return static_cast<uint16_t>(ind + 2); }
inline uint16_t in4(uint16_t ind) { return static_cast<uint16_t>(ind + 4); }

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

// Literal offsets written by the URI, address and start-line encoders.
enum SipCutValue : uint16_t {
  kCutTransport = 339,
  kCutUser = 350,
  kCutMethod = 356,
  kCutTtl = 364,
  kCutMaddr = 369,
  kCutLr = 376,
  kCutOrig = 379,
  kCutPhoneContext = 384,
  kCutIotl = 399,
  kCutSigcompId = 409,
  kCutCompSigcomp = 421,
  kCutTag = 491,
  kCutQ = 548,
  kCutExpiresPrm = 551,
  kCutDateComma = 819,
  kCutGmt = 824,
};

// The raw element of a comma list (PDU 0) and of a multi-value part: up to the first comma
// outside double quotes or a line end that is no fold.
bool sipMatchPayload2(ApGlb *g);

// ---------------------------------------------------------------------------------------------
// Separators of header parameters: SWS c SWS.
inline bool takeSep(ApGlb *g, char c) {
  const char *at = g->mInPtr;
  aprt::takeSws(g);
  if (!aprt::take(g, c)) {
    g->mInPtr = at;
    return false;
  }
  aprt::takeSws(g);
  return true;
}

// A byte in lower case when it is an ASCII capital letter; any other value (-1 at the end) as it
// is. Rules tell their alternatives by the first letters this way.
inline int lower(int c) { return c >= 'A' && c <= 'Z' ? c | 0x20 : c; }

// name EQUAL: the name as a prefix in any case, then SWS "=" SWS.
inline bool named(ApGlb *g, const char *name) {
  const char *at = g->mInPtr;
  if (aprt::takeNoCase(g, name, strlen(name)) && takeSep(g, '=')) return true;
  g->mInPtr = at;
  return false;
}

// SWS sep SWS and one element appended at *tail (which then follows the new node); nothing
// taken when either fails.
template <class Node, class F>
inline uint16_t sepAppend(ApGlb *g, char sep, Node **&tail, F &&elem) {
  const char *at = g->mInPtr;
  if (takeSep(g, sep) && aprt::appendNode(g, tail, elem)) return aprt::kMatch;
  g->mInPtr = at;
  return aprt::kNoMatch;
}

// A parameter in its named form, else in the generic form from the same start, whose choice is
// then genChoice (the named rule sets its own). A failed attempt forgets its places.
template <class Rec, class Named, class Generic>
inline bool namedElse(ApGlb *g, Rec *rec, uint16_t genChoice, Named &&named, Generic &&generic) {
  const aprt::ApMark m = aprt::mark(g);
  if (named()) return true;
  aprt::rewind(g, m);
  if (!generic()) {
    aprt::rewind(g, m);
    return false;
  }
  rec->choice = genChoice;
  return true;
}

// hex4 *(":" hex4), hex4 being 1*4HEXDIG; a ":" not followed by a group (the first of "::")
// stays.
inline bool takeHexSeq(ApGlb *g) {
  if (!aprt::takeUpTo(g, _tokSipMsgParser_HEXDIG, 4)) return false;
  while (aprt::peek(g) == ':' && _tokSipMsgParser_HEXDIG.has(aprt::peek(g, 1))) {
    ++g->mInPtr;
    aprt::takeUpTo(g, _tokSipMsgParser_HEXDIG, 4);
  }
  return true;
}

// An IPv6 address without brackets: hexseq ["::" [hexseq]] / "::" [hexseq], then "." 1*3DIGIT
// three times (all three or none), the last group counting as the first of the dotted four.
inline bool takeIpv6(ApGlb *g) {
  if (takeHexSeq(g)) {
    if (aprt::takeExact(g, "::", 2)) takeHexSeq(g);
  } else if (aprt::takeExact(g, "::", 2)) {
    takeHexSeq(g);
  } else {
    return false;
  }
  const char *at = g->mInPtr;
  for (int i = 0; i < 3; ++i)
    if (!aprt::take(g, '.') || !aprt::takeUpTo(g, _tokSipMsgParser_DIGIT, 3)) {
      g->mInPtr = at;
      break;
    }
  return true;
}

// Ordered choice: the alternatives from the same start, tried in turn; the number (from 1) of the
// first that matches goes to *choice. A failed alternative forgets the places it recorded.
template <class F>
inline bool tryAlt(ApGlb *g, const aprt::ApMark &m, F &&alt) {
  if (alt()) return true;
  aprt::rewind(g, m);
  return false;
}
template <class... F>
inline uint16_t firstOf(ApGlb *g, uint16_t *choice, F &&...alt) {
  const aprt::ApMark m = aprt::mark(g);
  uint16_t n = 0;
  bool ok = ((++n, tryAlt(g, m, alt)) || ...);
  if (!ok) return aprt::kNoMatch;
  *choice = n;
  return aprt::kMatch;
}

// A root printer: the first line, body(), the last line and the NUL. A lack of room in the
// first or the last line names no type; body() failing names the root's type after its own.
template <class F>
inline uint16_t tRoot(ApGlb *g, bool isList, const char *me, F &&body) {
  if (!aprt::tRootOpen(g, isList, me)) {
    aprt::tTerminate(g);
    return aprt::kNoMatch;
  }
  if (!body()) {
    aprt::tTerminate(g);
    return aprt::failAs(g, me);
  }
  if (!aprt::tRootClose(g)) {
    aprt::tTerminate(g);
    return aprt::kNoMatch;
  }
  return aprt::kMatch;
}

// Header parameter lists (addresses, Via, Event and the like).

// SWS ";" SWS and one element appended at the tail, repeated at most kRptMax times; true when
// at least one was taken. elem(g, value) reads one element.
template <class Node, class F>
inline bool prmList(ApGlb *g, Node **head, F &&elem) {
  *head = nullptr;
  Node **tail = head;
  return aprt::repeatCounted(g, [&] {
           return takeSep(g, ';') && aprt::appendNode(g, tail, [&](auto *v) { return elem(g, v); });
         }) != 0;
}

// ";" and each parameter; the list's name follows a failure inside it.
template <class Node, class F>
inline uint16_t putPrms(ApGlb *g, const Node *first, const char *nullText, const char *listName,
                        F &&elem) {
  if (first == nullptr) {
    aprt::failNullList(g, nullText);
    return aprt::failAs(g, listName);
  }
  for (const Node *n = first; n != nullptr; n = n->next)
    if (!aprt::putByte(g, ';') || elem(&n->value) != aprt::kMatch) return aprt::failAs(g, listName);
  return aprt::kMatch;
}

// "label {", one block per node labelled nodeLabel with elem(value, ind + 4) inside, "}"; the
// list's name follows a failure inside it.
template <class Node, class F>
inline bool tPrms(ApGlb *g, const Node *first, uint16_t ind, const char *label,
                  const char *nodeLabel, const char *nullText, const char *listName, F &&elem) {
  bool ok = first != nullptr;
  if (!ok) aprt::failNullList(g, nullText);
  ok = ok && aprt::tOpen(g, ind, label);
  for (const Node *n = first; ok && n != nullptr; n = n->next)
    ok = aprt::tOpen(g, in2(ind), nodeLabel) && elem(&n->value, in4(ind)) &&
         aprt::tClose(g, in2(ind));
  ok = ok && aprt::tClose(g, ind);
  if (!ok) aprt::failAs(g, listName);
  return ok;
}

// A run of token characters copied to *field.
inline bool capToken(ApGlb *g, char **field) {
  const char *start = g->mInPtr;
  if (!aprt::takeRun1(g, _tokSipMsgParser_Token_P_1)) return false;
  if (!aprt::capText(g, field, start, static_cast<size_t>(g->mInPtr - start))) {
    g->mInPtr = start;
    return false;
  }
  return true;
}

// A text field the record's choice or bits name must be there: a null one is refused with the
// record's choice text (5), never read.
inline bool present(ApGlb *g, const void *field, const char *typeName) {
  if (field != nullptr) return true;
  aprt::failChoice(g, typeName);
  return false;
}
inline bool putNul(ApGlb *g, const char *text, const char *typeName) {
  return present(g, text, typeName) && aprt::putText(g, text);
}
inline bool tNul(ApGlb *g, uint16_t ind, const char *label, const char *text,
                 const char *typeName) {
  return present(g, text, typeName) && aprt::tNulText(g, ind, label, text);
}
// An opaque part, a password in its user info as "***" (aprt::tUserAt).
inline bool tNulUser(ApGlb *g, uint16_t ind, const char *label, const char *text,
                     const char *typeName) {
  return present(g, text, typeName) && aprt::tNulUserAt(g, ind, label, text);
}
// A URI header's value (a "?name=value" of a URI): read as the log reads one, unescaped and as
// that header's line, each octet of a secret as '*'; one too long to read shows its length.
inline bool tUriHdrValue(ApGlb *g, uint16_t ind, const char *label, const char *name,
                         const char *value, const char *typeName) {
  if (!present(g, value, typeName)) return false;
  char text[1024];
  const int n = snprintf(text, sizeof(text), "?%s=%s", name != nullptr ? name : "", value);
  if (n < 0 || static_cast<size_t>(n) >= sizeof(text)) {
    char line[96];
    snprintf(line, sizeof(line), "%s length %zu", label, strlen(value));
    return aprt::tLine(g, ind, line);
  }
  char copy[sizeof(text)];
  uLogMaskCopy(text, static_cast<size_t>(n), 0, copy, static_cast<size_t>(n));
  copy[n] = '\0';
  return aprt::tNulText(g, ind, label, copy + (static_cast<size_t>(n) - strlen(value)));
}
// Listings go to the log: a secret field shows its length only, a text that may hold secrets
// (a header value, a user info) each octet of a secret as '*' (the log's masks, ULogText.h).
inline bool tSecretLen(ApGlb *g, uint16_t ind, const char *label, size_t len) {
  char line[96];
  snprintf(line, sizeof(line), "%s length %zu", label, len);
  return aprt::tLine(g, ind, line);
}
inline bool tMaskedOctets(ApGlb *g, const char *p, size_t n, const char *header = nullptr) {
  char buf[1024];
  for (size_t off = 0; off < n;) {
    size_t k = uLogMaskCopyIn(header, p + off, n - off, off, buf, sizeof(buf));
    if (k == 0 || !aprt::tOctets(g, buf, k)) return false;
    off += k;
  }
  return true;
}
// header: the header whose value the text is, read by what it says each parameter is.
inline bool tMaskedCounted(ApGlb *g, uint16_t ind, const char *label, const char *p, size_t n,
                           const char *header = nullptr) {
  return aprt::tCountedOpen(g, ind, label) && tMaskedOctets(g, p, n, header) &&
         aprt::tCountedClose(g);
}
// A user info: the user as it is, a password after its colon as "***".
inline bool tUserInfo(ApGlb *g, uint16_t ind, const char *label, const char *text,
                      const char *typeName) {
  if (!present(g, text, typeName)) return false;
  const size_t len = strlen(text);
  const size_t user = sipUriUserLen(text, len);
  return aprt::tIndent(g, ind) && aprt::tText(g, label) && aprt::tPut(g, " ", 1) &&
         aprt::tPut(g, text, user) && (user == len || aprt::tPut(g, ":***", 4)) &&
         aprt::tPut(g, "\n", 1);
}
// A counted text whose length names bytes must have them.
template <class T>
inline bool putCountedOf(ApGlb *g, const T &v, const char *typeName) {
  if (v.length == 0) return true;
  return present(g, v.value, typeName) && aprt::put(g, v.value, v.length);
}

// ---------------------------------------------------------------------------------------------
// URIs, hosts and name-addr

uint16_t _xdpSipMsgParser_FS_Uri(ApGlb *g);
uint16_t _xepSipMsgParser_FS_Uri(ApGlb *g);
uint16_t _xtpSipMsgParser_FS_Uri(ApGlb *g);
uint16_t _xdSipMsgParser_FS_DisplayName(ApGlb *g, FS_DisplayName *rec);
// [display-name] "<" addr-spec ">" SWS.
uint16_t _xdSipMsgParser_FS_NameAddr(ApGlb *g, FS_NameAddr *rec);
// FS_SipUri, else FS_AbsUri from the same start.
uint16_t _xdSipMsgParser_FS_AddrSpec(ApGlb *g, FS_AddrSpec *rec);
uint16_t _xdSipMsgParser_FS_SipUri(ApGlb *g, FS_SipUri *rec);
uint16_t _xdSipMsgParser_FS_SipUriNP(ApGlb *g, FS_SipUriNP *rec);
uint16_t _xdSipMsgParser_FS_AbsUri(ApGlb *g, FS_AbsUri *rec);
uint16_t _xdSipMsgParser_FS_AbsUriNP(ApGlb *g, FS_AbsUriNP *rec);
// FS_SipUriNP, else FS_AbsUriNP.
uint16_t _xdSipMsgParser_FS_AddrSpecNP(ApGlb *g, FS_AddrSpecNP *rec);
// IPv4 address (a digit first) or IPv6 reference ("[" first); then a host name.
uint16_t _xdSipMsgParser_FS_Host_1(ApGlb *g, FS_Host *rec);
uint16_t _xdSipMsgParser_FS_Host_2(ApGlb *g, FS_Host *rec);
uint16_t _xdSipMsgParser_FS_HostVal_1(ApGlb *g, FS_HostVal *rec);
// ":" port into mPort with its bit; nothing taken without a number that fits.
uint16_t _xdSipMsgParser_FS_HostPort_O_2(ApGlb *g, FS_HostPort *rec);
uint16_t _xdSipMsgParser_FS_HierPart(ApGlb *g, FS_HierPart *rec);
uint16_t _xdSipMsgParser_FS_AbsPathNP(ApGlb *g, FS_AbsPathNP_ **head);
// ";" and one URI parameter appended at *tail (which then follows the new node).
uint16_t _xdSipMsgParser_FS_UriPrms_P_1(ApGlb *g, FS_UriPrms_ **&tail);
uint16_t _xdSipMsgParser_FS_UriPrm_1(ApGlb *g, FS_UriPrm *rec);
uint16_t _xdSipMsgParser_FS_SigcompIdPrm(ApGlb *g, FS_SigcompIdPrm *rec);

uint16_t _xeSipMsgParser_FS_NameAddr(ApGlb *g, const FS_NameAddr *rec);
uint16_t _xeSipMsgParser_FS_AddrSpec(ApGlb *g, const FS_AddrSpec *rec);
uint16_t _xeSipMsgParser_FS_SipUri(ApGlb *g, const FS_SipUri *rec);
uint16_t _xeSipMsgParser_FS_AddrSpecNP(ApGlb *g, const FS_AddrSpecNP *rec);
// The host text, an IPv6 reference between brackets; "[Host choice] " and "Host " on failure.
uint16_t _xeSipMsgParser_FS_Host(ApGlb *g, const FS_Host *rec);
uint16_t _xeSipMsgParser_FS_HostVal(ApGlb *g, const FS_HostVal *rec);
uint16_t _xeSipMsgParser_FS_UriPrm(ApGlb *g, const FS_UriPrm *rec);

uint16_t _xtSipMsgParser_FS_NameAddr(ApGlb *g, const FS_NameAddr *rec, uint16_t ind);
uint16_t _xtSipMsgParser_FS_AddrSpec(ApGlb *g, const FS_AddrSpec *rec, uint16_t ind);
uint16_t _xtSipMsgParser_FS_SipUri(ApGlb *g, const FS_SipUri *rec, uint16_t ind);
uint16_t _xtSipMsgParser_FS_SipUriNP(ApGlb *g, const FS_SipUriNP *rec, uint16_t ind);
uint16_t _xtSipMsgParser_FS_AbsUriNP(ApGlb *g, const FS_AbsUriNP *rec, uint16_t ind);
// "mHost {", the host line, "}".
uint16_t _xtSipMsgParser_FS_Host(ApGlb *g, const FS_Host *rec, uint16_t ind);
uint16_t _xtSipMsgParser_FS_UriPrm(ApGlb *g, const FS_UriPrm *rec, uint16_t ind);

// ---------------------------------------------------------------------------------------------
// Addresses and generic parameters

uint16_t _xdpSipMsgParser_FS_FromTo(ApGlb *g);
uint16_t _xepSipMsgParser_FS_FromTo(ApGlb *g);
uint16_t _xtpSipMsgParser_FS_FromTo(ApGlb *g);
uint16_t _xdpSipMsgParser_FS_ContactValue(ApGlb *g);
uint16_t _xepSipMsgParser_FS_ContactValue(ApGlb *g);
uint16_t _xtpSipMsgParser_FS_ContactValue(ApGlb *g);
uint16_t _xdpSipMsgParser_FS_RouteValue(ApGlb *g);
uint16_t _xepSipMsgParser_FS_RouteValue(ApGlb *g);
uint16_t _xtpSipMsgParser_FS_RouteValue(ApGlb *g);
uint16_t _xdpSipMsgParser_FS_RecRouteValue(ApGlb *g);
uint16_t _xepSipMsgParser_FS_RecRouteValue(ApGlb *g);
uint16_t _xtpSipMsgParser_FS_RecRouteValue(ApGlb *g);
// name-addr, else an addr-spec without parameters.
uint16_t _xdSipMsgParser_FS_UriAddr(ApGlb *g, FS_UriAddr *rec);
// After the separator: a token name and, when SWS "=" SWS and a value follow, the value.
uint16_t _xdSipMsgParser_FS_GenPrm(ApGlb *g, FS_GenPrm *rec);
// The quoted-string and host alternatives of a generic value.
uint16_t _xdSipMsgParser_FS_GenVal_1(ApGlb *g, FS_GenVal *rec);
uint16_t _xeSipMsgParser_FS_UriAddr(ApGlb *g, const FS_UriAddr *rec);
uint16_t _xeSipMsgParser_FS_GenPrm(ApGlb *g, const FS_GenPrm *rec);
uint16_t _xtSipMsgParser_FS_UriAddr(ApGlb *g, const FS_UriAddr *rec, uint16_t ind);
uint16_t _xtSipMsgParser_FS_GenPrm(ApGlb *g, const FS_GenPrm *rec, uint16_t ind);

// ---------------------------------------------------------------------------------------------
// Digest challenges and credentials, and the name=value parameter of Content-Type

uint16_t _xdpSipMsgParser_FS_DigestChallenge(ApGlb *g);
uint16_t _xepSipMsgParser_FS_DigestChallenge(ApGlb *g);
uint16_t _xtpSipMsgParser_FS_DigestChallenge(ApGlb *g);
uint16_t _xdpSipMsgParser_FS_DigestCredential(ApGlb *g);
uint16_t _xepSipMsgParser_FS_DigestCredential(ApGlb *g);
uint16_t _xtpSipMsgParser_FS_DigestCredential(ApGlb *g);
uint16_t _xdSipMsgParser_FS_DigCln_1(ApGlb *g, FS_DigCln *rec);
uint16_t _xdSipMsgParser_FS_DigestChallenge_P_4(ApGlb *g, FS_DigestChallenge_ **&tail);
uint16_t _xdSipMsgParser_FS_DigResp_1(ApGlb *g, FS_DigResp *rec);
uint16_t _xdSipMsgParser_FS_DigestCredential_P_4(ApGlb *g, FS_DigestCredential_ **&tail);
// token EQUAL (token / quoted string of at most 256 bytes).
uint16_t _xdSipMsgParser_FS_AuthPrm(ApGlb *g, FS_AuthPrm *rec);
// SEMI and one name=value parameter appended at *tail (which then follows the new node).
uint16_t _xdSipMsgParser_FS_AuthPrmList_P_1(ApGlb *g, FS_AuthPrmList_ **&tail);
uint16_t _xdSipMsgParser_FS_Alg(ApGlb *g, FS_AlgVal *rec);
uint16_t _xdSipMsgParser_FS_QopOptions(ApGlb *g, FS_QopOptions *rec);
uint16_t _xdSipMsgParser_FS_QopValList_P_2(ApGlb *g, FS_QopValList_ **&tail);
uint16_t _xdSipMsgParser_FS_IntegrityProtected(ApGlb *g, FS_IntegrityProtected *rec);
uint16_t _xdSipMsgParser_FS_UserNameValue_P_3(ApGlb *g);
uint16_t _xeSipMsgParser_FS_DigCln(ApGlb *g, const FS_DigCln *rec);
uint16_t _xeSipMsgParser_FS_DigResp(ApGlb *g, const FS_DigResp *rec);
uint16_t _xeSipMsgParser_FS_AuthPrm(ApGlb *g, const FS_AuthPrm *rec);
uint16_t _xtSipMsgParser_FS_DigCln(ApGlb *g, const FS_DigCln *rec, uint16_t ind);
uint16_t _xtSipMsgParser_FS_DigResp(ApGlb *g, const FS_DigResp *rec, uint16_t ind);
uint16_t _xtSipMsgParser_FS_AlgVal(ApGlb *g, const FS_AlgVal *rec, uint16_t ind);
uint16_t _xtSipMsgParser_FS_QopVal(ApGlb *g, const FS_QopVal *rec, uint16_t ind);
uint16_t _xtSipMsgParser_FS_AuthPrm(ApGlb *g, const FS_AuthPrm *rec, uint16_t ind);

// ---------------------------------------------------------------------------------------------
// Via, Content-Type, Event, Subscription-State and Reason

uint16_t _xdpSipMsgParser_FS_ViaValue(ApGlb *g);
uint16_t _xepSipMsgParser_FS_ViaValue(ApGlb *g);
uint16_t _xtpSipMsgParser_FS_ViaValue(ApGlb *g);
uint16_t _xdpSipMsgParser_FS_ContTypeValue(ApGlb *g);
uint16_t _xepSipMsgParser_FS_ContTypeValue(ApGlb *g);
uint16_t _xtpSipMsgParser_FS_ContTypeValue(ApGlb *g);
uint16_t _xdpSipMsgParser_FS_EventValue(ApGlb *g);
uint16_t _xepSipMsgParser_FS_EventValue(ApGlb *g);
uint16_t _xtpSipMsgParser_FS_EventValue(ApGlb *g);
uint16_t _xdpSipMsgParser_FS_SubStateValue(ApGlb *g);
uint16_t _xepSipMsgParser_FS_SubStateValue(ApGlb *g);
uint16_t _xtpSipMsgParser_FS_SubStateValue(ApGlb *g);
uint16_t _xdpSipMsgParser_FS_ReasonValue(ApGlb *g);
uint16_t _xepSipMsgParser_FS_ReasonValue(ApGlb *g);
uint16_t _xtpSipMsgParser_FS_ReasonValue(ApGlb *g);

// ---------------------------------------------------------------------------------------------
// Start line, CSeq, RAck, Date, multi-value

uint16_t _xdpSipMsgParser_FS_StartLineValue(ApGlb *g);
uint16_t _xepSipMsgParser_FS_StartLineValue(ApGlb *g);
uint16_t _xtpSipMsgParser_FS_StartLineValue(ApGlb *g);
uint16_t _xdpSipMsgParser_FS_CSeqValue(ApGlb *g);
uint16_t _xepSipMsgParser_FS_CSeqValue(ApGlb *g);
uint16_t _xtpSipMsgParser_FS_CSeqValue(ApGlb *g);
uint16_t _xdpSipMsgParser_FS_RAckValue(ApGlb *g);
uint16_t _xepSipMsgParser_FS_RAckValue(ApGlb *g);
uint16_t _xtpSipMsgParser_FS_RAckValue(ApGlb *g);
uint16_t _xdpSipMsgParser_FS_DateValue(ApGlb *g);
uint16_t _xepSipMsgParser_FS_DateValue(ApGlb *g);
uint16_t _xtpSipMsgParser_FS_DateValue(ApGlb *g);
uint16_t _xdpSipMsgParser_FS_MValue(ApGlb *g);
uint16_t _xepSipMsgParser_FS_MValue(ApGlb *g);
uint16_t _xtpSipMsgParser_FS_MValue(ApGlb *g);

// Methods
uint16_t _xdSipMsgParser_FS_Method(ApGlb *g, FS_Method *rec);
uint16_t _xdSipMsgParser_FS_Method_1(ApGlb *g, FS_BaseMethod *value);
uint16_t _xeSipMsgParser_FS_Method(ApGlb *g, const FS_Method *rec);
uint16_t _xtSipMsgParser_FS_Method(ApGlb *g, const FS_Method *rec, uint16_t ind);
// The name of a base method, or null outside the enumeration.
const char *sipMethodName(uint32_t value);

}  // namespace sipmp

// PDU 0: a whole message split into its start line and raw header values. Known headers go to
// their members (the comma-list headers one element per node), every other line to the
// extension headers; the body is what lies after the used length.
#include <cstdio>
#include <cstring>

#include "base/Util/ULog.h"
#include "sip/SipCom/SipMsgParserInt.h"

using namespace aprt;

namespace sipmp {

namespace {

const unsigned char *const kSipMsgParserMsgCut = SipMsgParser_FS_CutArr;

inline bool isBlank(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Bytes at which an element of a comma list must look closer.
constexpr ApClass kElementStop = ApClass().with("\r\n,\"<");

// ---------------------------------------------------------------------------------------------
// Raw values

// ---------------------------------------------------------------------------------------------
// Header names

enum Hdr {
  hNone,
  hCallId,
  hContLength,
  hCSeq,
  hContact,
  hContType,
  hExpires,
  hFrom,
  hTo,
  hVia,
  hRoute,
  hRecRoute,
  hWwwAuthenticate,
  hProxyAuthenticate,
  hAuthorization,
  hProxyAuthorization,
  hReason,
};

struct NameForm {
  const char *mName;
  uint8_t mLen;
  Hdr mHdr;
};
#define NF(text, hdr) \
  { text, sizeof(text) - 1, hdr }
constexpr NameForm kNamesA[] = {NF("Authorization", hAuthorization)};
constexpr NameForm kNamesC[] = {NF("Call-ID", hCallId), NF("Contact", hContact),
                                NF("Content-Length", hContLength), NF("Content-Type", hContType),
                                NF("CSeq", hCSeq)};
constexpr NameForm kNamesE[] = {NF("Expires", hExpires)};
constexpr NameForm kNamesF[] = {NF("From", hFrom)};
constexpr NameForm kNamesP[] = {NF("Proxy-Authenticate", hProxyAuthenticate),
                                NF("Proxy-Authorization", hProxyAuthorization)};
constexpr NameForm kNamesR[] = {NF("Route", hRoute), NF("Record-Route", hRecRoute),
                                NF("Reason", hReason)};
constexpr NameForm kNamesT[] = {NF("To", hTo)};
constexpr NameForm kNamesV[] = {NF("Via", hVia)};
constexpr NameForm kNamesW[] = {NF("WWW-Authenticate", hWwwAuthenticate)};
#undef NF

template <size_t N>
Hdr matchForms(ApGlb *g, const NameForm (&forms)[N]) {
  for (const NameForm &f : forms)
    if (takeNoCase(g, f.mName, f.mLen)) return f.mHdr;
  return hNone;
}

// The header a line starts with, the cursor after its name, white space and colon; hNone (the
// cursor back) when the line starts with no known name form. A compact form is one letter
// followed by HTAB, SP or ":".
Hdr matchHeaderName(ApGlb *g) {
  const char *start = g->mInPtr;
  int c = peek(g);
  if (c < 0) return hNone;
  int next = peek(g, 1);
  bool compact = next == ' ' || next == '\t' || next == ':';
  Hdr h = hNone;
  switch (c | 0x20) {
    case 'a':
      h = matchForms(g, kNamesA);
      break;
    case 'c':
      h = compact ? (++g->mInPtr, hContType) : matchForms(g, kNamesC);
      break;
    case 'e':
      h = matchForms(g, kNamesE);
      break;
    case 'f':
      h = compact ? (++g->mInPtr, hFrom) : matchForms(g, kNamesF);
      break;
    case 'i':
      h = compact ? (++g->mInPtr, hCallId) : hNone;
      break;
    case 'l':
      h = compact ? (++g->mInPtr, hContLength) : hNone;
      break;
    case 'm':
      h = compact ? (++g->mInPtr, hContact) : hNone;
      break;
    case 'p':
      h = matchForms(g, kNamesP);
      break;
    case 'r':
      h = matchForms(g, kNamesR);
      break;
    case 't':
      h = compact ? (++g->mInPtr, hTo) : matchForms(g, kNamesT);
      break;
    case 'v':
      h = compact ? (++g->mInPtr, hVia) : matchForms(g, kNamesV);
      break;
    case 'w':
      h = matchForms(g, kNamesW);
      break;
    default:
      break;
  }
  if (h != hNone) {
    takeWsp(g);
    if (take(g, ':')) return h;
  }
  g->mInPtr = start;
  return hNone;
}

// The last name looked at in one header list: a line's name is asked for again when a list
// header's lines end and when its line is tried as a list line.
struct NameMemo {
  const char *mAt = nullptr;
  const char *mAfter = nullptr;
  Hdr mHdr = hNone;
};

Hdr takeHeaderName(ApGlb *g, NameMemo &memo) {
  if (memo.mAt == g->mInPtr) {
    if (memo.mHdr != hNone) g->mInPtr = memo.mAfter;
    return memo.mHdr;
  }
  memo.mAt = g->mInPtr;
  memo.mHdr = matchHeaderName(g);
  memo.mAfter = g->mInPtr;
  return memo.mHdr;
}

// ---------------------------------------------------------------------------------------------
// Known header lines (the cursor after the name and colon)

// SWS, a value that is not empty, a line end; the value's span in mSelPtr and mSelLen.
bool matchValueLine(ApGlb *g) {
  takeSws(g);
  const char *v = g->mInPtr;
  if (!takeRawValue(g)) return false;
  g->mSelPtr = v;
  g->mSelLen = static_cast<uint16_t>(g->mInPtr - v);
  return takeLineEnd(g);
}

// The elements of one comma-list line, each held in its own node until the line is complete.
template <class Node>
bool commaLine(ApGlb *g, ApList<Node> &list) {
  takeSws(g);
  const char *e = g->mInPtr;
  if (!sipMatchPayload2(g)) return false;
  for (;;) {
    Node *n = list.add();
    if (n == nullptr ||
        !capCounted(g, &n->value, e, static_cast<size_t>(g->mInPtr - e), list.places()))
      return false;
    const char *at = g->mInPtr;
    takeSws(g);
    if (!take(g, ',')) {
      g->mInPtr = at;
      break;
    }
    takeSws(g);
    e = g->mInPtr;
    if (!sipMatchPayload2(g)) {
      g->mInPtr = at;
      break;
    }
  }
  return takeLineEnd(g);
}

// One authentication line: the whole value, commas included, in one node.
template <class Node>
bool authLine(ApGlb *g, ApList<Node> &list) {
  if (!matchValueLine(g)) return false;
  Node *n = list.add();
  return n != nullptr && capCounted(g, &n->value, g->mSelPtr, g->mSelLen, list.places());
}

// Consecutive lines of one list header (at most kRptMax in one go), appended to its list.
template <class Node, bool isComma>
bool listLines(ApGlb *g, FS_MsgHdrList *rec, Hdr h, Node **head, uint16_t bit, NameMemo &memo) {
  ApList<Node> list(g, head, (rec->bit_mask & bit) != 0);
  uint32_t lines = repeatCounted(g, [&] {
    if (takeHeaderName(g, memo) != h) return false;
    bool ok = isComma ? commaLine(g, list) : authLine(g, list);
    if (ok)
      list.commit();
    else
      list.drop();
    return ok;
  });
  if (lines == 0) return false;
  rec->bit_mask |= bit;
  return true;
}

// Set member bits: mandatory members in mBraMan, once-only members in byte 0 of mBraOpt.
constexpr uint32_t kManCallId = 0x80, kManCSeq = 0x40, kManFrom = 0x20, kManTo = 0x10;
constexpr uint32_t kManAll = 0xF0;
constexpr uint8_t kOptContLength = 0x80, kOptContType = 0x40, kOptExpires = 0x20;

bool mandatoryLine(ApGlb *g, FS_Payload *member, uint32_t bit) {
  if (!matchValueLine(g)) return false;
  if (setManSeen(g, bit)) {
    const char *name = bit == kManCallId ? "mCallId"
                       : bit == kManCSeq ? "mCSeq"
                       : bit == kManFrom ? "mFrom"
                                         : "mTo";
    if (apDecLineDue()) ULOG(APP, CRIT, "ERROR: AP_SET_MANDATORY_DUP %s", name);
    g->mErrNo = apErr_ManDup;
    return false;
  }
  if (!capCounted(g, member, g->mSelPtr, g->mSelLen)) return false;
  setManMark(g, bit);
  return true;
}

bool onceLine(ApGlb *g, FS_MsgHdrList *rec, FS_Payload *member, uint8_t bit, uint16_t present) {
  if (!matchValueLine(g)) return false;
  if (setOptSeen(g, 0, bit)) {
    const char *name = bit == kOptContLength ? "mContLength"
                       : bit == kOptContType ? "mContType"
                                             : "mExpires";
    if (apDecLineDue()) ULOG(APP, CRIT, "ERROR: AP_SET_OPTIONAL_DUP %s", name);
    g->mErrNo = apErr_OptDup;
    return false;
  }
  if (!capCounted(g, member, g->mSelPtr, g->mSelLen)) return false;
  setOptMark(g, 0, bit);
  rec->bit_mask |= present;
  return true;
}

// FS_MsgHdrList_B_1_1: one known header line (a list header: its consecutive lines).
bool knownLine(ApGlb *g, FS_MsgHdrList *rec, NameMemo &memo) {
  const char *start = g->mInPtr;
  Hdr h = takeHeaderName(g, memo);
  switch (h) {
    case hNone:
      return false;
    case hCallId:
      return mandatoryLine(g, &rec->mCallId, kManCallId);
    case hCSeq:
      return mandatoryLine(g, &rec->mCSeq, kManCSeq);
    case hFrom:
      return mandatoryLine(g, &rec->mFrom, kManFrom);
    case hTo:
      return mandatoryLine(g, &rec->mTo, kManTo);
    case hContLength:
      return onceLine(g, rec, &rec->mContLength, kOptContLength, FS_MsgHdrList_mContLength_present);
    case hContType:
      return onceLine(g, rec, &rec->mContType, kOptContType, FS_MsgHdrList_mContType_present);
    case hExpires:
      return onceLine(g, rec, &rec->mExpires, kOptExpires, FS_MsgHdrList_mExpires_present);
    default:
      break;
  }
  g->mInPtr = start;  // list headers match their name again on every line
  switch (h) {
    case hContact:
      return listLines<FS_ContactList_, true>(g, rec, h, &rec->mContactList,
                                              FS_MsgHdrList_mContactList_present, memo);
    case hVia:
      return listLines<FS_ViaList_, true>(g, rec, h, &rec->mViaList, FS_MsgHdrList_mViaList_present,
                                          memo);
    case hRoute:
      return listLines<FS_RouteList_, true>(g, rec, h, &rec->mRouteList,
                                            FS_MsgHdrList_mRouteList_present, memo);
    case hRecRoute:
      return listLines<FS_RecRouteList_, true>(g, rec, h, &rec->mRecRouteList,
                                               FS_MsgHdrList_mRecRouteList_present, memo);
    case hReason:
      return listLines<FS_ReasonList_, true>(g, rec, h, &rec->mReasonList,
                                             FS_MsgHdrList_mReasonList_present, memo);
    case hWwwAuthenticate:
      return listLines<FS_WwwAuthenticateList_, false>(
          g, rec, h, &rec->mWwwAuthenticateList, FS_MsgHdrList_mWwwAuthenticateList_present, memo);
    case hProxyAuthenticate:
      return listLines<FS_ProxyAuthenticateList_, false>(
          g, rec, h, &rec->mProxyAuthenticateList, FS_MsgHdrList_mProxyAuthenticateList_present,
          memo);
    case hAuthorization:
      return listLines<FS_AuthorizationList_, false>(
          g, rec, h, &rec->mAuthorizationList, FS_MsgHdrList_mAuthorizationList_present, memo);
    case hProxyAuthorization:
      return listLines<FS_ProxyAuthorizationList_, false>(
          g, rec, h, &rec->mProxyAuthorizationList, FS_MsgHdrList_mProxyAuthorizationList_present,
          memo);
    default:
      return false;
  }
}

// ---------------------------------------------------------------------------------------------
// Extension header lines

enum ExtResult { extNoMatch, extMatch, extNoRoom };

// FS_ExtHdr: name, *WSP ":", SWS, an optional value, a line end. The node and its texts are
// taken once the line matched.
ExtResult extLine(ApGlb *g, FS_MsgHdrList *rec) {
  const char *name = g->mInPtr;
  if (!takeRun1(g, _tokSipMsgParser_Token_P_1)) return extNoMatch;
  size_t nameLen = static_cast<size_t>(g->mInPtr - name);
  takeWsp(g);
  if (!take(g, ':')) return extNoMatch;
  takeSws(g);
  const char *value = g->mInPtr;
  bool hasValue = takeRawValue(g);
  size_t valueLen = static_cast<size_t>(g->mInPtr - value);
  if (!takeLineEnd(g)) return extNoMatch;

  ApList<FS_ExtHdrList_> list(g, &rec->mExtHdrList,
                              (rec->bit_mask & FS_MsgHdrList_mExtHdrList_present) != 0);
  FS_ExtHdrList_ *n = list.add();
  if (n == nullptr || !capText(g, &n->value.mHdrName, name, nameLen, list.places()) ||
      (hasValue && !capCounted(g, &n->value.mHdrValue, value, valueLen, list.places()))) {
    list.drop();
    return extNoRoom;
  }
  n->value.bit_mask = hasValue ? FS_ExtHdr_mHdrValue_present : 0;
  list.commit();
  rec->bit_mask |= FS_MsgHdrList_mExtHdrList_present;
  return extMatch;
}

// A quoted string inside its header line: a line break within it counts only as a fold (white
// space after it). Otherwise a quote left open would run over the line ends, the empty line that
// ends the headers included, and take the next lines and the body into the value.
bool takeQuotedInLine(ApGlb *g) {
  const char *p = g->mInPtr;
  const char *end = g->mEndPtr;
  if (p >= end || *p != '"') return false;
  for (++p; p < end;) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c == '"') {
      g->mInPtr = p + 1;
      return true;
    }
    if (c == '\r' || c == '\n') {
      size_t n = (c == '\r' && p + 1 < end && p[1] == '\n') ? 2 : 1;
      if (p + n >= end || (p[n] != ' ' && p[n] != '\t')) return false;
      p += n;
    } else if (kQdtext.mByte[c]) {
      ++p;
    } else if (c == '\\' && p + 1 < end && kPairByte.mByte[static_cast<unsigned char>(p[1])]) {
      p += 2;
    } else {
      return false;
    }
  }
  return false;
}

}  // namespace

// Past the '<' at p to its '>' within the line (RFC 3261 7.3.1: a comma inside it separates
// nothing, as one in a URI's password, parameter or escaped header); p itself when none
// closes it there.
static const char *pastAngle(const char *p, const char *end) {
  for (const char *q = p + 1; q < end; ++q) {
    if (*q == '>') return q + 1;
    if (*q == '\r' || *q == '\n') break;
  }
  return p;
}

// FS_Payload2: one element of a comma list. It ends at the first comma outside double quotes
// and angle brackets or before a line end; an opening DQUOTE that is never closed within the
// line ends it before the DQUOTE, a '<' never closed within the line is an octet as others.
bool sipMatchPayload2(ApGlb *g) {
  int c = peek(g);
  if (c < 0 || isBlank(c) || c == ',') return false;
  const char *end = g->mEndPtr;
  if (c == '"') {
    if (!takeQuotedInLine(g)) return false;
  } else if (c == '<') {
    const char *past = pastAngle(g->mInPtr, end);
    g->mInPtr = past != g->mInPtr ? past : g->mInPtr + 1;
  } else {
    ++g->mInPtr;
  }
  for (;;) {
    const char *p = g->mInPtr;
    while (p < end && !kElementStop.mByte[static_cast<unsigned char>(*p)]) ++p;
    g->mInPtr = p;
    c = peek(g);
    if (c < 0 || c == ',') break;
    if (c == '<') {
      const char *past = pastAngle(p, end);
      g->mInPtr = past != p ? past : p + 1;
      continue;
    }
    if (c == '"' ? !takeQuotedInLine(g) : !takeFold(g)) break;
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// Decoders

// A set of header lines in any order; the four mandatory headers come first in the count.
uint16_t _xdSipMsgParser_FS_MsgHdrList(ApGlb *g, FS_MsgHdrList *rec) {
  rec->bit_mask = 0;
  if (!setOpen(g)) {
    if (apDecLineDue()) ULOG(APP, CRIT, "ERROR:BRACUR_IS_ZERO");
    return kNoMatch;
  }
  NameMemo memo;
  for (int lines = 0;; ++lines) {
    const char *at = g->mInPtr;
    if (knownLine(g, rec, memo)) continue;
    g->mInPtr = at;
    ExtResult r = _tokSipMsgParser_Token_P_1.has(peek(g)) ? extLine(g, rec) : extNoMatch;
    if (r == extMatch) continue;
    g->mInPtr = at;
    if (lines < 4) return kNoMatch;
    break;
  }
  if (g->mBraMan != kManAll) {
    if (apDecLineDue()) ULOG(APP, CRIT, "ERROR:AP_SET_MANDATORY_MISSING");
    g->mErrNo = apErr_ManMissing;
    return kNoMatch;
  }
  return takeEmptyLine(g) ? kMatch : kNoMatch;
}

uint16_t _xdpSipMsgParser_FS_SipMessage(ApGlb *g) {
  FS_SipMessage *rec = reinterpret_cast<FS_SipMessage *>(g->mDecMsg);
  memset(static_cast<void *>(rec), 0, sizeof(*rec));
  // Empty lines before the start line: an LF whatever follows, a CR LF or CR not followed by
  // white space.
  for (;;) {
    int c = peek(g);
    if (c == '\n')
      ++g->mInPtr;
    else if (c != '\r' || !takeLineEnd(g))
      break;
  }
  const char *line = g->mInPtr;
  if (!takeRawValue(g)) return kNoMatch;
  size_t lineLen = static_cast<size_t>(g->mInPtr - line);
  if (!takeLineEnd(g)) return kNoMatch;
  if (!capCounted(g, &rec->mStartLine, line, lineLen)) return kNoMatch;
  return _xdSipMsgParser_FS_MsgHdrList(g, &rec->mMsgHdrList);
}

// ---------------------------------------------------------------------------------------------
// Encoders

namespace {

// A stored value; a null value with a length writes nothing.
template <class T>
bool putValue(ApGlb *g, const T &v) {
  return v.value == nullptr || put(g, v.value, v.length);
}

bool putLine(ApGlb *g, uint16_t label, const FS_Payload &v, uint16_t end) {
  return putCut(g, kSipMsgParserMsgCut, label) && putValue(g, v) &&
         putCut(g, kSipMsgParserMsgCut, end);
}

// One line of a comma-list header, its elements joined by ",".
template <class Node>
uint16_t putCommaList(ApGlb *g, const Node *first, uint16_t label, uint16_t sep, uint16_t end,
                      const char *typeName) {
  if (!putCut(g, kSipMsgParserMsgCut, label)) return failAs(g, typeName);
  for (const Node *n = first; n != nullptr; n = n->next) {
    if (n != first && !putCut(g, kSipMsgParserMsgCut, sep)) return failAs(g, typeName);
    if (!putValue(g, n->value)) return failAs(g, typeName);
  }
  return putCut(g, kSipMsgParserMsgCut, end) ? kMatch : failAs(g, typeName);
}

// One line per node of an authentication header.
template <class Node>
uint16_t putAuthList(ApGlb *g, const Node *first, uint16_t label, uint16_t end,
                     const char *typeName) {
  for (const Node *n = first; n != nullptr; n = n->next)
    if (!putLine(g, label, n->value, end)) return failAs(g, typeName);
  return kMatch;
}

uint16_t putExtHdrList(ApGlb *g, const FS_ExtHdrList_ *first) {
  for (const FS_ExtHdrList_ *n = first; n != nullptr; n = n->next) {
    const FS_ExtHdr &e = n->value;
    bool ok = (e.mHdrName == nullptr || putText(g, e.mHdrName)) &&
              putCut(g, kSipMsgParserMsgCut, kCutExtHdrColon) &&
              ((e.bit_mask & FS_ExtHdr_mHdrValue_present) == 0 || putValue(g, e.mHdrValue)) &&
              putCut(g, kSipMsgParserMsgCut, kCutExtHdrEnd);
    if (!ok) {
      failAs(g, "ExtHdr");
      return failAs(g, "ExtHdrList");
    }
  }
  return kMatch;
}

// A list whose presence bit is set must have a head.
template <class Node>
bool listOk(ApGlb *g, const Node *head, const char *member) {
  if (head != nullptr) return true;
  failNullList(g, member);
  return false;
}

}  // namespace

uint16_t _xeSipMsgParser_FS_WwwAuthenticateList(ApGlb *g, const FS_WwwAuthenticateList_ *first) {
  return putAuthList(g, first, kCutWwwAuthenticate, kCutWwwAuthenticateEnd, "WwwAuthenticateList");
}

uint16_t _xeSipMsgParser_FS_MsgHdrList(ApGlb *g, FS_MsgHdrList *rec) {
  const uint16_t bits = rec->bit_mask;
  const char *me = "MsgHdrList";
  if (!putLine(g, kCutCallId, rec->mCallId, kCutCallIdEnd)) return failAs(g, me);
  if ((bits & FS_MsgHdrList_mContLength_present) &&
      !putLine(g, kCutContLength, rec->mContLength, kCutContLengthEnd))
    return failAs(g, me);
  if (!putLine(g, kCutCSeq, rec->mCSeq, kCutCSeqEnd)) return failAs(g, me);
  if (bits & FS_MsgHdrList_mContactList_present) {
    if (!listOk(g, rec->mContactList, "contactList") ||
        putCommaList(g, rec->mContactList, kCutContact, kCutContactSep, kCutContactEnd,
                     "ContactList") != kMatch)
      return failAs(g, me);
  }
  if ((bits & FS_MsgHdrList_mContType_present) &&
      !putLine(g, kCutContType, rec->mContType, kCutContTypeEnd))
    return failAs(g, me);
  if ((bits & FS_MsgHdrList_mExpires_present) &&
      !putLine(g, kCutExpires, rec->mExpires, kCutExpiresEnd))
    return failAs(g, me);
  if (!putLine(g, kCutFrom, rec->mFrom, kCutFromEnd)) return failAs(g, me);
  if (!putLine(g, kCutTo, rec->mTo, kCutToEnd)) return failAs(g, me);
  if (bits & FS_MsgHdrList_mViaList_present) {
    if (!listOk(g, rec->mViaList, "viaList") ||
        putCommaList(g, rec->mViaList, kCutVia, kCutViaSep, kCutViaEnd, "ViaList") != kMatch)
      return failAs(g, me);
  }
  if (bits & FS_MsgHdrList_mRouteList_present) {
    if (!listOk(g, rec->mRouteList, "routeList") ||
        putCommaList(g, rec->mRouteList, kCutRoute, kCutRouteSep, kCutRouteEnd, "RouteList") !=
            kMatch)
      return failAs(g, me);
  }
  if (bits & FS_MsgHdrList_mRecRouteList_present) {
    if (!listOk(g, rec->mRecRouteList, "recRouteList") ||
        putCommaList(g, rec->mRecRouteList, kCutRecRoute, kCutRecRouteSep, kCutRecRouteEnd,
                     "RecRouteList") != kMatch)
      return failAs(g, me);
  }
  if (bits & FS_MsgHdrList_mWwwAuthenticateList_present) {
    if (!listOk(g, rec->mWwwAuthenticateList, "wwwAuthenticateList") ||
        _xeSipMsgParser_FS_WwwAuthenticateList(g, rec->mWwwAuthenticateList) != kMatch)
      return failAs(g, me);
  }
  if (bits & FS_MsgHdrList_mProxyAuthenticateList_present) {
    if (!listOk(g, rec->mProxyAuthenticateList, "proxyAuthenticateList") ||
        putAuthList(g, rec->mProxyAuthenticateList, kCutProxyAuthenticate, kCutProxyAuthenticateEnd,
                    "ProxyAuthenticateList") != kMatch)
      return failAs(g, me);
  }
  if (bits & FS_MsgHdrList_mAuthorizationList_present) {
    if (!listOk(g, rec->mAuthorizationList, "authorizationList") ||
        putAuthList(g, rec->mAuthorizationList, kCutAuthorization, kCutAuthorizationEnd,
                    "AuthorizationList") != kMatch)
      return failAs(g, me);
  }
  if (bits & FS_MsgHdrList_mProxyAuthorizationList_present) {
    if (!listOk(g, rec->mProxyAuthorizationList, "proxyAuthorizationList") ||
        putAuthList(g, rec->mProxyAuthorizationList, kCutProxyAuthorization,
                    kCutProxyAuthorizationEnd, "ProxyAuthorizationList") != kMatch)
      return failAs(g, me);
  }
  if (bits & FS_MsgHdrList_mReasonList_present) {
    if (!listOk(g, rec->mReasonList, "reasonList") ||
        putCommaList(g, rec->mReasonList, kCutReason, kCutReasonSep, kCutReasonEnd, "ReasonList") !=
            kMatch)
      return failAs(g, me);
  }
  if (bits & FS_MsgHdrList_mExtHdrList_present) {
    if (!listOk(g, rec->mExtHdrList, "extHdrList") || putExtHdrList(g, rec->mExtHdrList) != kMatch)
      return failAs(g, me);
  }
  return kMatch;
}

uint16_t _xepSipMsgParser_FS_SipMessage(ApGlb *g) {
  FS_SipMessage *rec = reinterpret_cast<FS_SipMessage *>(g->mInMsg);
  const char *me = "SipMessage";
  if (!putValue(g, rec->mStartLine) || !putCut(g, kSipMsgParserMsgCut, kCutCrLf))
    return failAs(g, me);
  if (_xeSipMsgParser_FS_MsgHdrList(g, &rec->mMsgHdrList) != kMatch) return failAs(g, me);
  if (!putCut(g, kSipMsgParserMsgCut, kCutEmptyLine) || !endText(g)) return failAs(g, me);
  return kMatch;
}

// ---------------------------------------------------------------------------------------------
// Printers

namespace {

template <class T>
bool tValue(ApGlb *g, uint16_t ind, const char *label, const T &v) {
  return tCounted(g, ind, label, v.value != nullptr ? v.value : "",
                  v.value != nullptr ? v.length : 0);
}

// A list of counted texts, one labelled line per node.
template <class Node>
uint16_t tList(ApGlb *g, const Node *first, uint16_t ind, const char *label, const char *nodeLabel,
               const char *typeName) {
  if (!tOpen(g, ind, label)) return failAs(g, typeName);
  for (const Node *n = first; n != nullptr; n = n->next)
    if (!tValue(g, in2(ind), nodeLabel, n->value)) return failAs(g, typeName);
  return tClose(g, ind) ? kMatch : failAs(g, typeName);
}

// Authentication values and extension headers (where an authentication line that did not
// match its rule lands) carry nonces, responses and keys: a listing shows each octet of them as
// '*', with the log's masks.
template <class T>
bool tAuthValue(ApGlb *g, uint16_t ind, const char *label, const T &v, const char *header) {
  return tMaskedCounted(g, ind, label, v.value != nullptr ? v.value : "",
                        v.value != nullptr ? v.length : 0, header);
}

// A list of authentication values.
template <class Node>
uint16_t tAuthList(ApGlb *g, const Node *first, uint16_t ind, const char *label,
                   const char *typeName, const char *header) {
  if (!tOpen(g, ind, label)) return failAs(g, typeName);
  for (const Node *n = first; n != nullptr; n = n->next)
    if (!tAuthValue(g, in2(ind), "mPayload", n->value, header)) return failAs(g, typeName);
  return tClose(g, ind) ? kMatch : failAs(g, typeName);
}

uint16_t _xtSipMsgParser_FS_ExtHdr(ApGlb *g, const FS_ExtHdr *e, uint16_t ind) {
  uint16_t in = in2(ind);
  bool ok = tOpen(g, ind, "mExtHdr") &&
            tNulText(g, in, "mHdrName", e->mHdrName != nullptr ? e->mHdrName : "") &&
            ((e->bit_mask & FS_ExtHdr_mHdrValue_present) == 0 ||
             tAuthValue(g, in, "mHdrValue", e->mHdrValue, e->mHdrName)) &&
            tClose(g, ind);
  return ok ? kMatch : failAs(g, "ExtHdr");
}

uint16_t tExtHdrList(ApGlb *g, const FS_ExtHdrList_ *first, uint16_t ind) {
  if (!tOpen(g, ind, "mExtHdrList")) return failAs(g, "ExtHdrList");
  for (const FS_ExtHdrList_ *n = first; n != nullptr; n = n->next)
    if (_xtSipMsgParser_FS_ExtHdr(g, &n->value, in2(ind)) != kMatch) return failAs(g, "ExtHdrList");
  return tClose(g, ind) ? kMatch : failAs(g, "ExtHdrList");
}

}  // namespace

uint16_t _xtSipMsgParser_FS_MsgHdrList(ApGlb *g, FS_MsgHdrList *rec, uint16_t ind) {
  const uint16_t bits = rec->bit_mask;
  const char *me = "MsgHdrList";
  if (!tValue(g, ind, "mCallId", rec->mCallId)) return failAs(g, me);
  if ((bits & FS_MsgHdrList_mContLength_present) &&
      !tValue(g, ind, "mContLength", rec->mContLength))
    return failAs(g, me);
  if (!tValue(g, ind, "mCSeq", rec->mCSeq)) return failAs(g, me);
  if (bits & FS_MsgHdrList_mContactList_present) {
    if (!listOk(g, rec->mContactList, "contactList") ||
        tList(g, rec->mContactList, ind, "mContactList", "mPayload2", "ContactList") != kMatch)
      return failAs(g, me);
  }
  if ((bits & FS_MsgHdrList_mContType_present) && !tValue(g, ind, "mContType", rec->mContType))
    return failAs(g, me);
  if ((bits & FS_MsgHdrList_mExpires_present) && !tValue(g, ind, "mExpires", rec->mExpires))
    return failAs(g, me);
  if (!tValue(g, ind, "mFrom", rec->mFrom)) return failAs(g, me);
  if (!tValue(g, ind, "mTo", rec->mTo)) return failAs(g, me);
  if (bits & FS_MsgHdrList_mViaList_present) {
    if (!listOk(g, rec->mViaList, "viaList") ||
        tList(g, rec->mViaList, ind, "mViaList", "mPayload2", "ViaList") != kMatch)
      return failAs(g, me);
  }
  if (bits & FS_MsgHdrList_mRouteList_present) {
    if (!listOk(g, rec->mRouteList, "routeList") ||
        tList(g, rec->mRouteList, ind, "mRouteList", "mPayload2", "RouteList") != kMatch)
      return failAs(g, me);
  }
  if (bits & FS_MsgHdrList_mRecRouteList_present) {
    if (!listOk(g, rec->mRecRouteList, "recRouteList") ||
        tList(g, rec->mRecRouteList, ind, "mRecRouteList", "mPayload2", "RecRouteList") != kMatch)
      return failAs(g, me);
  }
  if (bits & FS_MsgHdrList_mWwwAuthenticateList_present) {
    if (!listOk(g, rec->mWwwAuthenticateList, "wwwAuthenticateList") ||
        tAuthList(g, rec->mWwwAuthenticateList, ind, "mWwwAuthenticateList",
                  "WwwAuthenticateList", "WWW-Authenticate") != kMatch)
      return failAs(g, me);
  }
  if (bits & FS_MsgHdrList_mProxyAuthenticateList_present) {
    if (!listOk(g, rec->mProxyAuthenticateList, "proxyAuthenticateList") ||
        tAuthList(g, rec->mProxyAuthenticateList, ind, "mProxyAuthenticateList",
                  "ProxyAuthenticateList", "Proxy-Authenticate") != kMatch)
      return failAs(g, me);
  }
  if (bits & FS_MsgHdrList_mAuthorizationList_present) {
    if (!listOk(g, rec->mAuthorizationList, "authorizationList") ||
        tAuthList(g, rec->mAuthorizationList, ind, "mAuthorizationList", "AuthorizationList",
                  "Authorization") != kMatch)
      return failAs(g, me);
  }
  if (bits & FS_MsgHdrList_mProxyAuthorizationList_present) {
    if (!listOk(g, rec->mProxyAuthorizationList, "proxyAuthorizationList") ||
        tAuthList(g, rec->mProxyAuthorizationList, ind, "mProxyAuthorizationList",
                  "ProxyAuthorizationList", "Proxy-Authorization") != kMatch)
      return failAs(g, me);
  }
  if (bits & FS_MsgHdrList_mReasonList_present) {
    if (!listOk(g, rec->mReasonList, "reasonList") ||
        tList(g, rec->mReasonList, ind, "mReasonList", "mPayload2", "ReasonList") != kMatch)
      return failAs(g, me);
  }
  if (bits & FS_MsgHdrList_mExtHdrList_present) {
    if (!listOk(g, rec->mExtHdrList, "extHdrList") ||
        tExtHdrList(g, rec->mExtHdrList, ind) != kMatch)
      return failAs(g, me);
  }
  return kMatch;
}

uint16_t _xtpSipMsgParser_FS_SipMessage(ApGlb *g) {
  FS_SipMessage *rec = reinterpret_cast<FS_SipMessage *>(g->mInMsg);
  const char *me = "SipMessage";
  bool ok = tRootOpen(g, false, me) && tValue(g, 2, "mStartLine", rec->mStartLine) &&
            tOpen(g, 2, "mMsgHdrList");
  if (ok) ok = _xtSipMsgParser_FS_MsgHdrList(g, &rec->mMsgHdrList, 4) == kMatch;
  ok = ok && tClose(g, 2) && tRootClose(g);
  if (ok) return kMatch;
  tTerminate(g);
  return failAs(g, me);
}

}  // namespace sipmp

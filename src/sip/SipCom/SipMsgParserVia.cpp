// PDU 3: one Via value, its sent-protocol, sent-by and parameters; parameters that the Via does
// not name (the transactions' own among them) are generic ones.
#include <cstring>

#include "sip/SipCom/SipMsgParserInt.h"

using namespace aprt;

namespace sipmp {

namespace {

// The kCutVia offsets below have meaning only against this table: the encoders pass putCut the two
// together, so a change to the table means checking each offset.
const unsigned char *const kSipMsgParserViaCut = SipMsgParser_FS_CutArr;

enum : uint16_t {
  kCutViaTtl = 508,
  kCutViaMaddr = 513,
  kCutViaReceived = 520,
  kCutViaBranch = 530,
  kCutViaRport = 538,
};

}  // namespace

// The IPv6 form of "received", into the choice-2 text.
uint16_t _xdSipMsgParser_FS_ViaReceived_P_3_2(ApGlb *g, FS_ViaReceived *rec) {
  // start serves twice: the span from it to the moved cursor is the text handed to capText, and it
  // is where the cursor returns if either step fails. choice is set only after both succeed.
  const char *start = g->mInPtr;
  if (!takeIpv6(g) || !capText(g, &rec->u.mIpv6, start, static_cast<size_t>(g->mInPtr - start))) {
    g->mInPtr = start;
    return kNoMatch;
  }
  rec->choice = FS_ViaReceived_mIpv6_chosen;
  return kMatch;
}

// [ "=" port ] after "rport"; nothing taken without a number that fits.
uint16_t _xdSipMsgParser_FS_ViaRport_O_2(ApGlb *g, FS_ViaRport *rec) {
  // The "=" may already be taken when the number turns out to be missing, so the cursor goes back
  // in front of it. With "rport=abc", the parameter ends after "rport" and "=abc" is left unread.
  const char *at = g->mInPtr;
  uint32_t port;
  if (!takeSep(g, '=') || !takeU32(g, &port)) {
    g->mInPtr = at;
    return kNoMatch;
  }
  rec->mPort = port;
  // The bit is only ORed in, so the caller must have cleared bit_mask first, as the "rport" branch
  // of _xdSipMsgParser_FS_ViaPrms_1 does.
  rec->bit_mask |= FS_ViaRport_mPort_present;
  return kMatch;
}

// Reads name, "/", version, "/", transport, as in "SIP/2.0/UDP". A failure in the first four steps
// does not move the cursor back; the caller gives up on the whole value in that case.
uint16_t _xdSipMsgParser_FS_SentProtocol(ApGlb *g, FS_SentProtocol *rec) {
  if (!capToken(g, &rec->mProtocolName) || !takeSep(g, '/') ||
      !capToken(g, &rec->mProtocolVersion) || !takeSep(g, '/'))
    return kNoMatch;
  FS_ViaTrsp *t = &rec->mViaTrsp;
  const char *at = g->mInPtr;
  bool basic = false;
  // The letter only selects which keyword to try; takeNoCase still has to match it. Under "t", a
  // second letter other than "c" leads to the TLS attempt, and a word that is neither fails there
  // and goes on to the free-form token.
  switch (lower(peek(g))) {
    case 'u':
      basic = takeNoCase(g, "UDP", 3);
      // Stored before the result of the match is acted on. The value counts only once choice is
      // set below; otherwise the same union is reused for mOtherTrsp.
      t->u.mViaBasicTrsp = FS_ViaBasicTrsp_UDP;
      break;
    case 's':
      basic = takeNoCase(g, "SCTP", 4);
      t->u.mViaBasicTrsp = FS_ViaBasicTrsp_SCTP;
      break;
    case 't':
      if (lower(peek(g, 1)) == 'c') {
        basic = takeNoCase(g, "TCP", 3);
        t->u.mViaBasicTrsp = FS_ViaBasicTrsp_TCP;
      } else {
        basic = takeNoCase(g, "TLS", 3);
        t->u.mViaBasicTrsp = FS_ViaBasicTrsp_TLS;
      }
      break;
    default:
      break;
  }
  if (basic) {
    t->choice = FS_ViaTrsp_mViaBasicTrsp_chosen;
    return kMatch;
  }
  // Back to the first character of the transport, so that the token is captured whole whatever the
  // keyword attempt consumed.
  g->mInPtr = at;
  if (!capToken(g, &t->u.mOtherTrsp)) return kNoMatch;
  t->choice = FS_ViaTrsp_mOtherTrsp_chosen;
  return kMatch;
}

namespace {

// The sent-by host: an IPv4 address or IPv6 reference, else a host-name run.
bool viaHost(ApGlb *g, FS_Host *h) {
  // Both attempts must start at the same place, so the state is marked once and rewound after each
  // failure. The caller also gets it back rewound when neither form fits. The order matters: text
  // that both forms would accept is stored as the first.
  ApMark m = mark(g);
  if (_xdSipMsgParser_FS_Host_1(g, h) == kMatch) return true;
  rewind(g, m);
  if (_xdSipMsgParser_FS_Host_2(g, h) == kMatch) return true;
  rewind(g, m);
  return false;
}

// Once matchIpv4 has accepted the text, a failed capture ends the attempt and IPv6 is not tried.
// When matchIpv4 refuses, nothing resets the cursor here, so the IPv6 step relies on it still
// being at the start of the address.
bool received(ApGlb *g, FS_ViaReceived *r) {
  const char *start = g->mInPtr;
  if (matchIpv4(g)) {
    if (capText(g, &r->u.mIpv4, start, static_cast<size_t>(g->mInPtr - start))) {
      r->choice = FS_ViaReceived_mIpv4_chosen;
      return true;
    }
    g->mInPtr = start;
    return false;
  }
  return _xdSipMsgParser_FS_ViaReceived_P_3_2(g, r) == kMatch;
}

}  // namespace

// The named Via parameters, told by the first letter (for "r" the second).
uint16_t _xdSipMsgParser_FS_ViaPrms_1(ApGlb *g, FS_ViaPrms *rec) {
  // The choice is kept in a local and reaches rec only on success, while the union may already be
  // partly written on failure. Restoring the cursor lets viaPrm read the same text again as a
  // generic parameter: "tag=1" enters the "t" case, fails on "ttl" and is retried from its "t".
  const char *at = g->mInPtr;
  bool ok = false;
  uint16_t choice = 0;
  switch (lower(peek(g))) {
    case 't': {
      choice = FS_ViaPrms_mViaTtl_chosen;
      if (takeNoCase(g, "ttl", 3) && takeSep(g, '=')) {
        const char *d = g->mInPtr;
        // With at most three digits v cannot pass 999, so the sum needs no overflow check. "064"
        // runs through 0, 6 and 64.
        if (takeUpTo(g, _tokSipMsgParser_DIGIT, 3)) {
          uint32_t v = 0;
          for (const char *p = d; p < g->mInPtr; ++p) v = v * 10 + static_cast<uint32_t>(*p - '0');
          rec->u.mViaTtl = v;
          ok = true;
        }
      }
      break;
    }
    case 'm':
      choice = FS_ViaPrms_mViaMaddr_chosen;
      ok = takeNoCase(g, "maddr", 5) && takeSep(g, '=') && viaHost(g, &rec->u.mViaMaddr);
      break;
    case 'r':
      if (lower(peek(g, 1)) == 'e') {
        choice = FS_ViaPrms_mViaReceived_chosen;
        ok = takeNoCase(g, "received", 8) && takeSep(g, '=') && received(g, &rec->u.mViaReceived);
      } else if (lower(peek(g, 1)) == 'p') {
        choice = FS_ViaPrms_mViaRport_chosen;
        // Cleared before the port step, which can set the bit but never clears it.
        rec->u.mViaRport.bit_mask = 0;
        ok = takeNoCase(g, "rport", 5);
        // The result is ignored because the port is optional: a bare "rport" is a complete
        // parameter, and a failed port step leaves the cursor just after the word.
        if (ok) _xdSipMsgParser_FS_ViaRport_O_2(g, &rec->u.mViaRport);
      }
      break;
    case 'b':
      choice = FS_ViaPrms_mViaBranch_chosen;
      ok = takeNoCase(g, "branch", 6) && takeSep(g, '=') && capToken(g, &rec->u.mViaBranch);
      break;
    default:
      break;
  }
  if (!ok) {
    g->mInPtr = at;
    return kNoMatch;
  }
  rec->choice = choice;
  return kMatch;
}

namespace {

// A named parameter, else a generic one from just after the separator.
bool viaPrm(ApGlb *g, FS_ViaPrms *p) {
  // Both attempts fill the same record. The generic parser sees only the inner mViaExt, so the
  // outer choice for that case is handed to namedElse.
  return namedElse(
      g, p, FS_ViaPrms_mViaExt_chosen, [&] { return _xdSipMsgParser_FS_ViaPrms_1(g, p) == kMatch; },
      [&] { return _xdSipMsgParser_FS_GenPrm(g, &p->u.mViaExt) == kMatch; });
}

}  // namespace

// tail is a reference to the caller's pointer, so that it can be moved on to the new node's link
// and the next call can append there, keeping the parameters in input order.
uint16_t _xdSipMsgParser_FS_ViaPrmsList_P_1(ApGlb *g, FS_ViaPrmsList_ **&tail) {
  return sepAppend(g, ';', tail, [&](FS_ViaPrms *p) { return viaPrm(g, p); });
}

uint16_t _xdpSipMsgParser_FS_ViaValue(ApGlb *g) {
  FS_ViaValue *rec = reinterpret_cast<FS_ViaValue *>(g->mDecMsg);
  // The record's optional parts are signalled by mask bits, so the mask and the list head are
  // reset before anything is read. The protocol, white space and host are required; port and
  // parameters may be absent without failing the value.
  rec->bit_mask = 0;
  rec->mViaPrmsList = nullptr;
  if (_xdSipMsgParser_FS_SentProtocol(g, &rec->mSentProtocol) != kMatch) return kNoMatch;
  if (!takeLws(g)) return kNoMatch;
  FS_SentBy *s = &rec->mSentBy;
  s->bit_mask = 0;
  if (!viaHost(g, &s->mHost)) return kNoMatch;
  // With "host:abc" the colon is taken but no number follows, so the cursor returns to the colon
  // and the port bit stays clear.
  const char *at = g->mInPtr;
  uint32_t port;
  if (takeSep(g, ':') && takeU32(g, &port)) {
    s->mPort = port;
    s->bit_mask = FS_SentBy_mPort_present;
  } else {
    g->mInPtr = at;
  }
  // Starts at the list head and is captured by reference, so it keeps its position between rounds.
  // With no parameters the head stays null and the present bit clear.
  FS_ViaPrmsList_ **tail = &rec->mViaPrmsList;
  if (repeatCounted(g, [&] { return _xdSipMsgParser_FS_ViaPrmsList_P_1(g, tail) == kMatch; }) != 0)
    rec->bit_mask = FS_ViaValue_mViaPrmsList_present;
  // The white space before the comma that ended the element (RFC 3261 25.1: SWS "," SWS).
  takeSws(g);
  return kMatch;
}

// ---------------------------------------------------------------------------------------------
// Encoders

namespace {

// Indexed directly by the FS_ViaBasicTrsp value, so the order must follow that enumeration. The
// table in tSentProtocol has the same dependency.
const char *const kTrsp[] = {"UDP", "TCP", "SCTP", "TLS"};

// A basic value above TLS passes neither test and ends in failChoice instead of indexing kTrsp.
bool putTrsp(ApGlb *g, const FS_ViaTrsp &t) {
  const char *me = "ViaTrsp";
  bool ok;
  if (t.choice == FS_ViaTrsp_mViaBasicTrsp_chosen && t.u.mViaBasicTrsp <= FS_ViaBasicTrsp_TLS)
    ok = putText(g, kTrsp[t.u.mViaBasicTrsp]);
  else if (t.choice == FS_ViaTrsp_mOtherTrsp_chosen)
    ok = putNul(g, t.u.mOtherTrsp, me);
  else
    ok = failChoice(g, me) == kMatch;
  if (!ok) failAs(g, me);
  return ok;
}

// u.mIpv4 is read for both choices, which relies on the two address members sharing one type and
// place in the union.
bool putReceived(ApGlb *g, const FS_ViaReceived &r) {
  const char *me = "ViaReceived";
  bool ok = putCut(g, kSipMsgParserViaCut, kCutViaReceived);
  if (ok) {
    if (r.choice == FS_ViaReceived_mIpv4_chosen || r.choice == FS_ViaReceived_mIpv6_chosen)
      ok = putNul(g, r.u.mIpv4, me);
    else
      ok = failChoice(g, me) == kMatch;
  }
  if (!ok) failAs(g, me);
  return ok;
}

}  // namespace

uint16_t _xeSipMsgParser_FS_ViaPrms(ApGlb *g, const FS_ViaPrms *rec) {
  const char *me = "ViaPrms";
  bool ok;
  switch (rec->choice) {
    case FS_ViaPrms_mViaTtl_chosen:
      ok = putCut(g, kSipMsgParserViaCut, kCutViaTtl) && putNum(g, rec->u.mViaTtl);
      break;
    case FS_ViaPrms_mViaMaddr_chosen:
      ok = putCut(g, kSipMsgParserViaCut, kCutViaMaddr) &&
           _xeSipMsgParser_FS_Host(g, &rec->u.mViaMaddr) == kMatch;
      // Names the inner element first; the return at the end then adds ViaPrms. Failures are
      // reported this way from the inside out throughout the encoders and printers.
      if (!ok) failAs(g, "ViaMaddr");
      break;
    case FS_ViaPrms_mViaReceived_chosen:
      ok = putReceived(g, rec->u.mViaReceived);
      break;
    case FS_ViaPrms_mViaBranch_chosen:
      ok = putCut(g, kSipMsgParserViaCut, kCutViaBranch) && putNul(g, rec->u.mViaBranch, me);
      break;
    case FS_ViaPrms_mViaRport_chosen: {
      const FS_ViaRport &r = rec->u.mViaRport;
      // Without the port bit the "=" is skipped along with the number, so a bare "rport" is
      // written back bare.
      ok = putCut(g, kSipMsgParserViaCut, kCutViaRport) &&
           (!(r.bit_mask & FS_ViaRport_mPort_present) || (putByte(g, '=') && putNum(g, r.mPort)));
      if (!ok) failAs(g, "ViaRport");
      break;
    }
    case FS_ViaPrms_mViaExt_chosen:
      ok = _xeSipMsgParser_FS_GenPrm(g, &rec->u.mViaExt) == kMatch;
      break;
    default:
      ok = failChoice(g, me) == kMatch;
      break;
  }
  return ok ? kMatch : failAs(g, me);
}

uint16_t _xepSipMsgParser_FS_ViaValue(ApGlb *g) {
  const FS_ViaValue *rec = reinterpret_cast<const FS_ViaValue *>(g->mInMsg);
  const char *me = "ViaValue";
  const FS_SentProtocol &sp = rec->mSentProtocol;
  const char *spName = "SentProtocol";
  if (!(putNul(g, sp.mProtocolName, spName) && putByte(g, '/') &&
        putNul(g, sp.mProtocolVersion, spName) && putByte(g, '/') && putTrsp(g, sp.mViaTrsp))) {
    failAs(g, spName);
    return failAs(g, me);
  }
  // One space is written here, however much white space the parser accepted at this point.
  if (!putByte(g, ' ')) return failAs(g, me);
  const FS_SentBy &sb = rec->mSentBy;
  if (_xeSipMsgParser_FS_Host(g, &sb.mHost) != kMatch ||
      ((sb.bit_mask & FS_SentBy_mPort_present) && !(putByte(g, ':') && putNum(g, sb.mPort)))) {
    failAs(g, "SentBy");
    return failAs(g, me);
  }
  // The mask bit decides, not the pointer: a list attached without setting the bit is left out.
  if ((rec->bit_mask & FS_ViaValue_mViaPrmsList_present) &&
      putPrms(g, rec->mViaPrmsList, "viaPrmsList", "ViaPrmsList",
              [&](const FS_ViaPrms *p) { return _xeSipMsgParser_FS_ViaPrms(g, p); }) != kMatch)
    return failAs(g, me);
  return endText(g) ? kMatch : kNoMatch;
}

// ---------------------------------------------------------------------------------------------
// Printers

uint16_t _xtSipMsgParser_FS_ViaPrms(ApGlb *g, const FS_ViaPrms *rec, uint16_t ind) {
  // Follows the same choices as _xeSipMsgParser_FS_ViaPrms, so a new kind of parameter needs a
  // case in both, or it ends in failChoice.
  const char *me = "ViaPrms";
  bool ok;
  switch (rec->choice) {
    case FS_ViaPrms_mViaTtl_chosen:
      ok = tU32(g, ind, "mViaTtl", rec->u.mViaTtl);
      break;
    case FS_ViaPrms_mViaMaddr_chosen:
      ok = tOpen(g, ind, "mViaMaddr") &&
           _xtSipMsgParser_FS_Host(g, &rec->u.mViaMaddr, in2(ind)) == kMatch && tClose(g, ind);
      if (!ok) failAs(g, "ViaMaddr");
      break;
    case FS_ViaPrms_mViaReceived_chosen: {
      const FS_ViaReceived &r = rec->u.mViaReceived;
      const char *rn = "ViaReceived";
      // The choice is tested before tOpen, so an unknown one fails without opening a block.
      if (r.choice != FS_ViaReceived_mIpv4_chosen && r.choice != FS_ViaReceived_mIpv6_chosen)
        ok = failChoice(g, rn) == kMatch;
      else
        ok = tOpen(g, ind, "mViaReceived") &&
             tNul(g, in2(ind), r.choice == FS_ViaReceived_mIpv4_chosen ? "mIpv4" : "mIpv6",
                  r.u.mIpv4, rn) &&
             tClose(g, ind);
      if (!ok) failAs(g, rn);
      break;
    }
    case FS_ViaPrms_mViaBranch_chosen:
      ok = tNul(g, ind, "mViaBranch", rec->u.mViaBranch, me);
      break;
    case FS_ViaPrms_mViaRport_chosen: {
      const FS_ViaRport &r = rec->u.mViaRport;
      // An rport without a port still prints, as a block with no mPort line in it.
      ok = tOpen(g, ind, "mViaRport") &&
           (!(r.bit_mask & FS_ViaRport_mPort_present) || tU32(g, in2(ind), "mPort", r.mPort)) &&
           tClose(g, ind);
      if (!ok) failAs(g, "ViaRport");
      break;
    }
    case FS_ViaPrms_mViaExt_chosen:
      ok = tOpen(g, ind, "mViaExt") &&
           _xtSipMsgParser_FS_GenPrm(g, &rec->u.mViaExt, in2(ind)) == kMatch && tClose(g, ind);
      break;
    default:
      ok = failChoice(g, me) == kMatch;
      break;
  }
  return ok ? kMatch : failAs(g, me);
}

namespace {

// The indents 2, 4 and 6 are fixed because this record is printed only directly below the root;
// tSentBy works the same way.
bool tSentProtocol(ApGlb *g, const FS_SentProtocol &sp) {
  static const char *const kLines[] = {"ViaBasicTrsp_UDP", "ViaBasicTrsp_TCP", "ViaBasicTrsp_SCTP",
                                       "ViaBasicTrsp_TLS"};
  const char *me = "SentProtocol";
  if (!(tOpen(g, 2, "mSentProtocol") && tNul(g, 4, "mProtocolName", sp.mProtocolName, me) &&
        tNul(g, 4, "mProtocolVersion", sp.mProtocolVersion, me)))
    return failAs(g, me) == kMatch;
  const FS_ViaTrsp &t = sp.mViaTrsp;
  bool ok = tOpen(g, 4, "mViaTrsp");
  if (ok) {
    if (t.choice == FS_ViaTrsp_mViaBasicTrsp_chosen && t.u.mViaBasicTrsp <= FS_ViaBasicTrsp_TLS)
      ok = tLine(g, 6, kLines[t.u.mViaBasicTrsp]);
    else if (t.choice == FS_ViaTrsp_mOtherTrsp_chosen)
      ok = tNul(g, 6, "mOtherTrsp", t.u.mOtherTrsp, "ViaTrsp");
    else
      ok = failChoice(g, "ViaTrsp") == kMatch;
    if (!ok) failAs(g, "ViaTrsp");
  }
  // A failure skips the remaining closing calls, so the output stops at the point where it went
  // wrong.
  ok = ok && tClose(g, 4) && tClose(g, 2);
  if (!ok) failAs(g, me);
  return ok;
}

bool tSentBy(ApGlb *g, const FS_SentBy &sb) {
  bool ok = tOpen(g, 2, "mSentBy") && _xtSipMsgParser_FS_Host(g, &sb.mHost, 4) == kMatch &&
            (!(sb.bit_mask & FS_SentBy_mPort_present) || tU32(g, 4, "mPort", sb.mPort)) &&
            tClose(g, 2);
  if (!ok) failAs(g, "SentBy");
  return ok;
}

}  // namespace

uint16_t _xtpSipMsgParser_FS_ViaValue(ApGlb *g) {
  const FS_ViaValue *rec = reinterpret_cast<const FS_ViaValue *>(g->mInMsg);
  // The parts print in wire order, and the first failure stops the rest through the && chain. The
  // parameter list is again governed by its mask bit.
  return tRoot(g, false, "ViaValue", [&] {
    return tSentProtocol(g, rec->mSentProtocol) && tSentBy(g, rec->mSentBy) &&
           (!(rec->bit_mask & FS_ViaValue_mViaPrmsList_present) ||
            tPrms(g, rec->mViaPrmsList, 2, "mViaPrmsList", "mViaPrms", "viaPrmsList", "ViaPrmsList",
                  [&](const FS_ViaPrms *p, uint16_t ind) {
                    return _xtSipMsgParser_FS_ViaPrms(g, p, ind) == kMatch;
                  }));
  });
}

}  // namespace sipmp

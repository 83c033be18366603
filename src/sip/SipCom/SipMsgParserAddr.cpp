// PDUs 2, 4, 5 and 6: the values of From and To, Contact, Route and Record-Route, with the
// address they share and the generic parameter that Via, Event, Subscription-State and Reason
// use too.
#include <charconv>
#include <cstdio>
#include <cstring>

#include "sip/SipCom/SipMsgParserInt.h"

using namespace aprt;

namespace sipmp {

namespace {

// Passed to putCut with an index such as kCutTag or kCutQ, which picks the fixed text that goes in
// front of a parameter's value.
const unsigned char *const kCut = SipMsgParser_FS_CutArr;

// q-value: "0" [ "." 0*3DIGIT ] / "1" [ "." 0*3("0") ], read without the locale.
bool takeQValue(ApGlb *g, float *out) {
  // Serves twice: as the first byte to convert and as the place to return to. Putting back the
  // read pointer is enough, because nothing is stored before the conversion has worked.
  const char *start = g->mInPtr;
  int c = peek(g);
  if (c != '0' && c != '1') return false;
  ++g->mInPtr;
  if (take(g, '.')) {
    // The first digit picks the class for the decimals, and this keeps the result within 0 to 1
    // without a later check. "0.7254" is read as 0.725 and the cursor stops before the 4.
    const ApClass &digits = c == '0' ? _tokSipMsgParser_DIGIT : _tokSipMsgParser_CpQ_P_13;
    for (int n = 0; n < 3 && takeIn(g, digits); ++n) {
    }
  }
  float v = 0;
  // The range ends at the cursor, so the input needs no NUL and a digit beyond the third decimal
  // cannot slip into the value.
  std::from_chars_result r = std::from_chars(start, g->mInPtr, v);
  if (r.ec != std::errc()) {
    g->mInPtr = start;
    return false;
  }
  *out = v;
  return true;
}

// Tries the tag first and falls back to the generic rule. For "tagged=1" the three letters match
// but no "=" follows, so the rewind gives the generic rule the whole name; "tag" without a value
// ends up there as well.
bool fromToPrm(ApGlb *g, FS_FromToPrm *p) {
  ApMark m = mark(g);
  if (takeNoCase(g, "tag", 3) && takeSep(g, '=') && capToken(g, &p->u.mTag)) {
    p->choice = FS_FromToPrm_mTag_chosen;
    return true;
  }
  rewind(g, m);
  // Writes into the same union as the failed tag attempt, so choice is set only after one of the
  // two has matched.
  if (_xdSipMsgParser_FS_GenPrm(g, &p->u.mExt) != kMatch) return false;
  p->choice = FS_FromToPrm_mExt_chosen;
  return true;
}

// Turns the match code into a bool, so that prmList can call it for each element just like
// fromToPrm and contactPrm.
bool genPrm(ApGlb *g, FS_GenPrm *p) { return _xdSipMsgParser_FS_GenPrm(g, p) == kMatch; }

// A named parameter that does not match in full is read again as a generic one.
bool contactPrm(ApGlb *g, FS_ContactPrms *p) {
  ApMark m = mark(g);
  // Setting bit 0x20 folds an ASCII letter to lower case, 'Q' 0x51 to 'q' 0x71. It merely picks
  // the branch; takeNoCase does the real comparison.
  int c = peek(g) | 0x20;
  if (c == 'q') {
    // The separator check keeps longer names out: in "quality=1" the "q" matches, "u" is no "=",
    // and the rewind hands the full name to the generic rule.
    if (takeNoCase(g, "q", 1) && takeSep(g, '=') && takeQValue(g, &p->u.mCpQ)) {
      p->choice = FS_ContactPrms_mCpQ_chosen;
      return true;
    }
    rewind(g, m);
  } else if (c == 'e') {
    if (takeNoCase(g, "expires", 7) && takeSep(g, '=') && takeU32(g, &p->u.mCpExpires)) {
      p->choice = FS_ContactPrms_mCpExpires_chosen;
      return true;
    }
    rewind(g, m);
  }
  if (_xdSipMsgParser_FS_GenPrm(g, &p->u.mGenPrm) != kMatch) return false;
  p->choice = FS_ContactPrms_mGenPrm_chosen;
  return true;
}

// Serves both route records, which works because they have the same member names and because both
// presence flags are 0x80, the literal used below. A match means that the address was read, not
// that the input is used up.
template <class Rec>
uint16_t routeDecode(ApGlb *g) {
  Rec *rec = reinterpret_cast<Rec *>(g->mDecMsg);
  rec->bit_mask = 0;
  if (_xdSipMsgParser_FS_UriAddr(g, &rec->mUriAddr) != kMatch) return kNoMatch;
  if (prmList(g, &rec->mPrmList, genPrm)) rec->bit_mask = 0x80;
  return kMatch;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Decoders

uint16_t _xdSipMsgParser_FS_UriAddr(ApGlb *g, FS_UriAddr *rec) {
  // The order of the two attempts follows the choice numbers, as firstOf gets no constants. The
  // second form stops before a ";", which leaves the parameters to the prmList call of the caller.
  return firstOf(
      g, &rec->choice, [&] { return _xdSipMsgParser_FS_NameAddr(g, &rec->u.mNameAddr) == kMatch; },
      [&] { return _xdSipMsgParser_FS_AddrSpecNP(g, &rec->u.mAddrSpecNP) == kMatch; });
}

// A quoted string, or a host value: an IPv4 address, an IPv6 reference, or a host name that
// holds a dot, each taken as far as its own rule reaches.
uint16_t _xdSipMsgParser_FS_GenVal_1(ApGlb *g, FS_GenVal *rec) {
  ApMark m = mark(g);
  int c = peek(g);
  if (c == '"') {
    const char *start = g->mInPtr;
    // The cursor is behind the closing quote here, so the inside starts one byte after start and
    // is two bytes shorter than what was read: for "ab" in quotes 4 bytes were read and 2 are
    // kept.
    if (!takeQuoted(g) ||
        !capInline(g, &rec->u.mQStr, start + 1, static_cast<size_t>(g->mInPtr - start - 2))) {
      rewind(g, m);
      return kNoMatch;
    }
    // Has to come after the copy, because the length above is taken from the cursor and skipped
    // blanks would be counted into it.
    takeSws(g);
    rec->choice = FS_GenVal_mQStr_chosen;
    return kMatch;
  }
  if (c != '-' && c != '[' && !kAlnum.has(c)) return kNoMatch;
  FS_HostVal *h = &rec->u.mHostVal;
  // The host rule goes first; when it fails, the rewind returns to the first byte and a dotted
  // name is tried. A value without a dot, such as "udp", fails that too and is left for the token
  // rule in the generic parameter.
  if (_xdSipMsgParser_FS_HostVal_1(g, h) != kMatch) {
    rewind(g, m);
    const char *start = g->mInPtr;
    if (!(takeRun1(g, _tokSipMsgParser_HostNameVal_P_1) && take(g, '.') &&
          takeRun1(g, _tokSipMsgParser_HostNameVal_P_5) &&
          capText(g, &h->u.mHostNameVal, start, static_cast<size_t>(g->mInPtr - start)))) {
      rewind(g, m);
      return kNoMatch;
    }
    h->choice = FS_HostVal_mHostNameVal_chosen;
  }
  rec->choice = FS_GenVal_mHostVal_chosen;
  return kMatch;
}

// Reads a name and, if it can, a value. Only a missing name is a mismatch: "foo=" still matches
// with the name "foo", a clear flag and the cursor back before the "=".
uint16_t _xdSipMsgParser_FS_GenPrm(ApGlb *g, FS_GenPrm *rec) {
  rec->bit_mask = 0;
  if (!capToken(g, &rec->mPrmName)) return kNoMatch;
  ApMark m = mark(g);
  if (takeSep(g, '=')) {
    FS_GenVal *v = &rec->mPrmValue;
    // A second mark behind the "=", so that the token attempt starts at the value again, while the
    // first mark, set before the "=", serves when both attempts fail.
    ApMark vm = mark(g);
    if (_xdSipMsgParser_FS_GenVal_1(g, v) == kMatch) {
      rec->bit_mask = FS_GenPrm_mPrmValue_present;
      return kMatch;
    }
    rewind(g, vm);
    if (capToken(g, &v->u.mToken)) {
      v->choice = FS_GenVal_mToken_chosen;
      rec->bit_mask = FS_GenPrm_mPrmValue_present;
      return kMatch;
    }
  }
  // No value: the "=" and the blanks around it stay unread.
  rewind(g, m);
  return kMatch;
}

// The address is required and the list is not: without parameters the flag stays 0 and the value
// still matches.
uint16_t _xdpSipMsgParser_FS_FromTo(ApGlb *g) {
  FS_FromTo *rec = reinterpret_cast<FS_FromTo *>(g->mDecMsg);
  rec->bit_mask = 0;
  if (_xdSipMsgParser_FS_UriAddr(g, &rec->mUriAddr) != kMatch) return kNoMatch;
  if (prmList(g, &rec->mFromToPrmList, fromToPrm)) rec->bit_mask = FS_FromTo_mFromToPrmList_present;
  return kMatch;
}

uint16_t _xdpSipMsgParser_FS_RouteValue(ApGlb *g) { return routeDecode<FS_RouteValue>(g); }
uint16_t _xdpSipMsgParser_FS_RecRouteValue(ApGlb *g) { return routeDecode<FS_RecRouteValue>(g); }

// An address with its parameters, else the star alone.
uint16_t _xdpSipMsgParser_FS_ContactValue(ApGlb *g) {
  FS_ContactValue *rec = reinterpret_cast<FS_ContactValue *>(g->mDecMsg);
  FS_ContactAddr *a = &rec->u.mContactAddr;
  // Written before it is known which alternative applies. If the star is taken instead, mSTAR
  // overlays this byte, which does no harm as choice then rules out reading it as a mask.
  a->bit_mask = 0;
  ApMark m = mark(g);
  if (_xdSipMsgParser_FS_UriAddr(g, &a->mUriAddr) == kMatch) {
    if (prmList(g, &a->mPrmsList, contactPrm)) a->bit_mask = FS_ContactAddr_mPrmsList_present;
    rec->choice = FS_ContactValue_mContactAddr_chosen;
    return kMatch;
  }
  rewind(g, m);
  // Tried from the mark after the address has failed, so nothing of that attempt is left in the
  // reading position.
  if (!take(g, '*')) return kNoMatch;
  rec->u.mSTAR = '*';
  rec->choice = FS_ContactValue_mSTAR_chosen;
  return kMatch;
}

// ---------------------------------------------------------------------------------------------
// Encoders

uint16_t _xeSipMsgParser_FS_UriAddr(ApGlb *g, const FS_UriAddr *rec) {
  // Each level adds its name through failAs on the way out, innermost first, so an error shows the
  // path through the record. A bad choice runs through the same last line as an error from a
  // nested encoder.
  const char *me = "UriAddr";
  uint16_t r;
  if (rec->choice == FS_UriAddr_mNameAddr_chosen)
    r = _xeSipMsgParser_FS_NameAddr(g, &rec->u.mNameAddr);
  else if (rec->choice == FS_UriAddr_mAddrSpecNP_chosen)
    r = _xeSipMsgParser_FS_AddrSpecNP(g, &rec->u.mAddrSpecNP);
  else
    r = failChoice(g, me);
  return r == kMatch ? kMatch : failAs(g, me);
}

uint16_t _xeSipMsgParser_FS_GenPrm(ApGlb *g, const FS_GenPrm *rec) {
  const char *me = "GenPrm";
  if (!putNul(g, rec->mPrmName, me)) return failAs(g, me);
  if (!(rec->bit_mask & FS_GenPrm_mPrmValue_present)) return kMatch;
  if (!putByte(g, '=')) return failAs(g, me);
  const FS_GenVal &v = rec->mPrmValue;
  bool ok;
  // The quotes that the decoder dropped are put back around mQStr. Its quoted-pairs were kept as
  // two bytes, so no escaping is done here. A length above kInlineMax skips that branch and ends
  // as a choice error, before any of the array is read.
  if (v.choice == FS_GenVal_mHostVal_chosen)
    ok = _xeSipMsgParser_FS_HostVal(g, &v.u.mHostVal) == kMatch;
  else if (v.choice == FS_GenVal_mQStr_chosen && v.u.mQStr.length <= kInlineMax)
    ok = putByte(g, '"') && put(g, v.u.mQStr.value, v.u.mQStr.length) && putByte(g, '"');
  else if (v.choice == FS_GenVal_mToken_chosen)
    ok = putNul(g, v.u.mToken, "GenVal");
  else
    ok = failChoice(g, "GenVal") == kMatch;
  if (!ok) {
    failAs(g, "GenVal");
    return failAs(g, me);
  }
  return kMatch;
}

namespace {

uint16_t putFromToPrm(ApGlb *g, const FS_FromToPrm *p) {
  const char *me = "FromToPrm";
  if (p->choice == FS_FromToPrm_mTag_chosen) {
    // A null tag is reported like a bad choice, before anything of the parameter is written.
    if (p->u.mTag == nullptr) {
      failChoice(g, me);
      return failAs(g, me);
    }
    return putCut(g, kCut, kCutTag) && putText(g, p->u.mTag) ? kMatch : failAs(g, me);
  }
  if (p->choice == FS_FromToPrm_mExt_chosen)
    return _xeSipMsgParser_FS_GenPrm(g, &p->u.mExt) == kMatch ? kMatch : failAs(g, me);
  failChoice(g, me);
  return failAs(g, me);
}

// The q-value in "%g" form within ten characters of room.
bool putQ(ApGlb *g, float q) {
  char buf[32];
  int n = snprintf(buf, sizeof(buf), "%g", static_cast<double>(q));
  // Ten bytes of room are asked for whatever the length, so even "0.5" is refused with 9 bytes
  // left. Decoded values need at most five characters, as in "0.725"; one such as -1.23457e-05
  // needs twelve and gets the same space error. The test for a negative n has to come before the
  // cast.
  if (n < 0 || n > 10 || static_cast<size_t>(g->mEncEnd - g->mEncPtr) < 10) {
    g->mErrNo = apErr_Space;
    trail(g, "[Buffer Space too small] ");
    return false;
  }
  return put(g, buf, static_cast<size_t>(n));
}

uint16_t putContactPrm(ApGlb *g, const FS_ContactPrms *p) {
  const char *me = "ContactPrms";
  bool ok;
  if (p->choice == FS_ContactPrms_mCpQ_chosen)
    ok = putCut(g, kCut, kCutQ) && putQ(g, p->u.mCpQ);
  else if (p->choice == FS_ContactPrms_mCpExpires_chosen)
    ok = putCut(g, kCut, kCutExpiresPrm) && putNum(g, p->u.mCpExpires);
  else if (p->choice == FS_ContactPrms_mGenPrm_chosen)
    ok = _xeSipMsgParser_FS_GenPrm(g, &p->u.mGenPrm) == kMatch;
  else
    ok = failChoice(g, me) == kMatch;
  return ok ? kMatch : failAs(g, me);
}

// Reads its record from mInMsg, while the decoder fills mDecMsg. The list pointer is looked at
// only under the flag, so a caller without parameters may leave it unset.
template <class Rec>
uint16_t routeEncode(ApGlb *g, const char *me) {
  const Rec *rec = reinterpret_cast<const Rec *>(g->mInMsg);
  if (_xeSipMsgParser_FS_UriAddr(g, &rec->mUriAddr) != kMatch) return failAs(g, me);
  if ((rec->bit_mask & 0x80) &&
      putPrms(g, rec->mPrmList, "genPrmList", "GenPrmList",
              [&](const FS_GenPrm *p) { return _xeSipMsgParser_FS_GenPrm(g, p); }) != kMatch)
    return failAs(g, me);
  // Comes after the last piece of the value; if it fails, the record's name is not added to the
  // trail.
  return endText(g) ? kMatch : kNoMatch;
}

}  // namespace

uint16_t _xepSipMsgParser_FS_FromTo(ApGlb *g) {
  const FS_FromTo *rec = reinterpret_cast<const FS_FromTo *>(g->mInMsg);
  const char *me = "FromTo";
  if (_xeSipMsgParser_FS_UriAddr(g, &rec->mUriAddr) != kMatch) return failAs(g, me);
  if ((rec->bit_mask & FS_FromTo_mFromToPrmList_present) &&
      putPrms(g, rec->mFromToPrmList, "fromToPrmList", "FromToPrmList",
              [&](const FS_FromToPrm *p) { return putFromToPrm(g, p); }) != kMatch)
    return failAs(g, me);
  return endText(g) ? kMatch : kNoMatch;
}

uint16_t _xepSipMsgParser_FS_RouteValue(ApGlb *g) {
  return routeEncode<FS_RouteValue>(g, "RouteValue");
}
uint16_t _xepSipMsgParser_FS_RecRouteValue(ApGlb *g) {
  return routeEncode<FS_RecRouteValue>(g, "RecRouteValue");
}

uint16_t _xepSipMsgParser_FS_ContactValue(ApGlb *g) {
  const FS_ContactValue *rec = reinterpret_cast<const FS_ContactValue *>(g->mInMsg);
  const char *me = "ContactValue";
  if (rec->choice == FS_ContactValue_mSTAR_chosen) {
    // Writes the byte from the record, not a fixed star, so mSTAR has to be filled in along with
    // the choice.
    if (!putByte(g, rec->u.mSTAR)) return failAs(g, me);
  } else if (rec->choice == FS_ContactValue_mContactAddr_chosen) {
    const FS_ContactAddr &a = rec->u.mContactAddr;
    bool ok = _xeSipMsgParser_FS_UriAddr(g, &a.mUriAddr) == kMatch;
    // With the flag clear the address alone is a complete contact, and ok keeps the result of the
    // address.
    if (ok && (a.bit_mask & FS_ContactAddr_mPrmsList_present))
      ok = putPrms(g, a.mPrmsList, "contactPrmsList", "ContactPrmsList",
                   [&](const FS_ContactPrms *p) { return putContactPrm(g, p); }) == kMatch;
    if (!ok) {
      failAs(g, "ContactAddr");
      return failAs(g, me);
    }
  } else {
    failChoice(g, me);
    return failAs(g, me);
  }
  return endText(g) ? kMatch : kNoMatch;
}

// ---------------------------------------------------------------------------------------------
// Printers

uint16_t _xtSipMsgParser_FS_UriAddr(ApGlb *g, const FS_UriAddr *rec, uint16_t ind) {
  // Prints the alternative as a labelled block, its content two columns further in. An unbracketed
  // address has one level more, as the block for FS_AddrSpecNP is written here too.
  const char *me = "UriAddr";
  if (rec->choice == FS_UriAddr_mNameAddr_chosen) {
    if (!tOpen(g, ind, "mNameAddr") ||
        _xtSipMsgParser_FS_NameAddr(g, &rec->u.mNameAddr, in2(ind)) != kMatch || !tClose(g, ind))
      return failAs(g, me);
    return kMatch;
  }
  if (rec->choice != FS_UriAddr_mAddrSpecNP_chosen) {
    failChoice(g, me);
    return failAs(g, me);
  }
  const char *np = "AddrSpecNP";
  const FS_AddrSpecNP &a = rec->u.mAddrSpecNP;
  bool ok = tOpen(g, ind, "mAddrSpecNP");
  if (ok && a.choice == FS_AddrSpecNP_mKnownNP_chosen) {
    ok = tOpen(g, in2(ind), "mKnownNP");
    if (ok && _xtSipMsgParser_FS_SipUriNP(g, &a.u.mKnownNP, in4(ind)) != kMatch) {
      failAs(g, np);
      return failAs(g, me);
    }
  } else if (ok && a.choice == FS_AddrSpecNP_mUnknownNP_chosen) {
    ok = tOpen(g, in2(ind), "mUnknownNP");
    if (ok && _xtSipMsgParser_FS_AbsUriNP(g, &a.u.mUnknownNP, in4(ind)) != kMatch) {
      failAs(g, np);
      return failAs(g, me);
    }
  } else if (ok) {
    failChoice(g, np);
    ok = false;
  }
  // Closes the inner block before the outer one, each at the indent it was opened with. A bad
  // inner choice comes here with ok false, so it gets the same two names as a failure deeper down.
  if (!(ok && tClose(g, in2(ind)) && tClose(g, ind))) {
    failAs(g, np);
    return failAs(g, me);
  }
  return kMatch;
}

namespace {

// The lines of a host value at ind: "mHostVal {", the text line, "}".
bool tHostVal(ApGlb *g, const FS_HostVal *h, uint16_t ind) {
  // In the order of the choice numbers, so choice 2 picks index 1, "mIpv6literal". The range test
  // below has to come before the lookup.
  static const char *const kLabel[] = {"mIpv4", "mIpv6literal", "mHostNameVal"};
  bool ok;
  // mIpv4 stands for whichever alternative is live, as all three are char pointers in one place;
  // the null test therefore covers each of them.
  if (h->choice < 1 || h->choice > 3 || h->u.mIpv4 == nullptr)
    ok = failChoice(g, "HostVal") == kMatch;
  else
    ok = tOpen(g, ind, "mHostVal") && tNulText(g, in2(ind), kLabel[h->choice - 1], h->u.mIpv4) &&
         tClose(g, ind);
  if (!ok) failAs(g, "HostVal");
  return ok;
}

}  // namespace

// Follows the encoder branch by branch, with the same length test on the quoted string, so a
// record refused there for its choice or length is refused here as well.
uint16_t _xtSipMsgParser_FS_GenPrm(ApGlb *g, const FS_GenPrm *rec, uint16_t ind) {
  const char *me = "GenPrm";
  if (!tNul(g, ind, "mPrmName", rec->mPrmName, me)) return failAs(g, me);
  if (!(rec->bit_mask & FS_GenPrm_mPrmValue_present)) return kMatch;
  const FS_GenVal &v = rec->mPrmValue;
  if (!tOpen(g, ind, "mPrmValue")) return failAs(g, me);
  bool ok;
  if (v.choice == FS_GenVal_mHostVal_chosen)
    ok = tHostVal(g, &v.u.mHostVal, in2(ind));
  else if (v.choice == FS_GenVal_mQStr_chosen && v.u.mQStr.length <= kInlineMax)
    ok = tCounted(g, in2(ind), "mQStr", v.u.mQStr.value, v.u.mQStr.length);
  else if (v.choice == FS_GenVal_mToken_chosen)
    ok = tNul(g, in2(ind), "mToken", v.u.mToken, "GenVal");
  else
    ok = failChoice(g, "GenVal") == kMatch;
  if (!ok) {
    failAs(g, "GenVal");
    return failAs(g, me);
  }
  return tClose(g, ind) ? kMatch : failAs(g, me);
}

namespace {

// Returns a bool because tPrms expects one from its callback, whereas putPrms takes the match code
// of the encoder's counterpart.
bool tFromToPrm(ApGlb *g, const FS_FromToPrm *p, uint16_t ind) {
  const char *me = "FromToPrm";
  bool ok;
  if (p->choice == FS_FromToPrm_mTag_chosen)
    ok = tNul(g, ind, "mTag", p->u.mTag, me);
  else if (p->choice == FS_FromToPrm_mExt_chosen)
    ok = tOpen(g, ind, "mExt") && _xtSipMsgParser_FS_GenPrm(g, &p->u.mExt, in2(ind)) == kMatch &&
         tClose(g, ind);
  else
    ok = failChoice(g, me) == kMatch;
  if (!ok) failAs(g, me);
  return ok;
}

bool tContactPrm(ApGlb *g, const FS_ContactPrms *p, uint16_t ind) {
  const char *me = "ContactPrms";
  bool ok;
  if (p->choice == FS_ContactPrms_mCpQ_chosen) {
    // The label and the longest "%g" result, 13 characters, fit easily, so the line is not cut.
    // There is no limit of ten as in putQ, and a value which that refuses can still be printed.
    char buf[48];
    snprintf(buf, sizeof(buf), "mCpQ %g", static_cast<double>(p->u.mCpQ));
    ok = tLine(g, ind, buf);
  } else if (p->choice == FS_ContactPrms_mCpExpires_chosen) {
    ok = tU32(g, ind, "mCpExpires", p->u.mCpExpires);
  } else if (p->choice == FS_ContactPrms_mGenPrm_chosen) {
    ok = tOpen(g, ind, "mGenPrm") &&
         _xtSipMsgParser_FS_GenPrm(g, &p->u.mGenPrm, in2(ind)) == kMatch && tClose(g, ind);
  } else {
    ok = failChoice(g, me) == kMatch;
  }
  if (!ok) failAs(g, me);
  return ok;
}

// "mUriAddr {", the address, "}" at ind; the address names UriAddr itself.
bool tAddr(ApGlb *g, const FS_UriAddr *a, uint16_t ind) {
  return tOpen(g, ind, "mUriAddr") && _xtSipMsgParser_FS_UriAddr(g, a, in2(ind)) == kMatch &&
         tClose(g, ind);
}

// The counterpart of routeEncode, with the same fixed 0x80. A clear flag makes the condition true
// before tPrms is reached, so a missing list counts as success.
template <class Rec>
uint16_t routePrint(ApGlb *g, const char *me) {
  const Rec *rec = reinterpret_cast<const Rec *>(g->mInMsg);
  return tRoot(g, false, me, [&] {
    return tAddr(g, &rec->mUriAddr, 2) &&
           (!(rec->bit_mask & 0x80) ||
            tPrms(g, rec->mPrmList, 2, "mPrmList", "mGenPrm", "genPrmList", "GenPrmList",
                  [&](const FS_GenPrm *p, uint16_t ind) {
                    return _xtSipMsgParser_FS_GenPrm(g, p, ind) == kMatch;
                  }));
  });
}

}  // namespace

uint16_t _xtpSipMsgParser_FS_FromTo(ApGlb *g) {
  const FS_FromTo *rec = reinterpret_cast<const FS_FromTo *>(g->mInMsg);
  // The body runs inside the callback at indent 2, one step below the root line for which tRoot
  // gets the name.
  return tRoot(g, false, "FromTo", [&] {
    return tAddr(g, &rec->mUriAddr, 2) &&
           (!(rec->bit_mask & FS_FromTo_mFromToPrmList_present) ||
            tPrms(g, rec->mFromToPrmList, 2, "mFromToPrmList", "mFromToPrm", "fromToPrmList",
                  "FromToPrmList",
                  [&](const FS_FromToPrm *p, uint16_t ind) { return tFromToPrm(g, p, ind); }));
  });
}

uint16_t _xtpSipMsgParser_FS_RouteValue(ApGlb *g) {
  return routePrint<FS_RouteValue>(g, "RouteValue");
}
uint16_t _xtpSipMsgParser_FS_RecRouteValue(ApGlb *g) {
  return routePrint<FS_RecRouteValue>(g, "RecRouteValue");
}

uint16_t _xtpSipMsgParser_FS_ContactValue(ApGlb *g) {
  const FS_ContactValue *rec = reinterpret_cast<const FS_ContactValue *>(g->mInMsg);
  return tRoot(g, false, "ContactValue", [&] {
    if (rec->choice == FS_ContactValue_mSTAR_chosen) {
      char line[16];
      // Six characters of label, the byte and the NUL make 8, half of the buffer.
      snprintf(line, sizeof(line), "mSTAR %c", rec->u.mSTAR);
      return tLine(g, 2, line);
    }
    if (rec->choice != FS_ContactValue_mContactAddr_chosen)
      return failChoice(g, "ContactValue") == kMatch;
    const FS_ContactAddr &a = rec->u.mContactAddr;
    // The address sits at indent 4 because mContactAddr opens a block of its own. The && chain
    // stops at the first failure, and the name of that block is added before tRoot sees the
    // result.
    bool ok =
        tOpen(g, 2, "mContactAddr") && tAddr(g, &a.mUriAddr, 4) &&
        (!(a.bit_mask & FS_ContactAddr_mPrmsList_present) ||
         tPrms(g, a.mPrmsList, 4, "mPrmsList", "mContactPrms", "contactPrmsList", "ContactPrmsList",
               [&](const FS_ContactPrms *p, uint16_t ind) { return tContactPrm(g, p, ind); }));
    if (!ok) {
      failAs(g, "ContactAddr");
      return false;
    }
    return tClose(g, 2);
  });
}

}  // namespace sipmp

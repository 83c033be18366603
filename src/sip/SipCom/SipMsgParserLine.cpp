// PDUs 9, 10, 12, 15 and 17: the start line, CSeq, RAck and Date values, and the parts of any
// comma-separated header value.
#include <cstdio>
#include <cstring>

#include "sip/SipCom/SipMsgParserInt.h"

using namespace aprt;

namespace sipmp {

namespace {

// Converts start lines, CSeq, RAck and Date values and comma-separated parts between message text
// and records, and lists those records as indented text. Root decoders advance mInPtr over the
// text and fill the record at mDecMsg; root encoders and printers read the record at mInMsg. Steps
// are chained so that the first failure stops the rest, which leaves a part-filled record that
// counts only on kMatch. Encoders and printers add type names to a failure from the inside out,
// the root's last. Each encoder writes the field order its decoder reads, so a change to one needs
// the same change in the other.
const unsigned char *const kSipMsgParserLineCut = SipMsgParser_FS_CutArr;

// Bytes of a reason phrase besides escapes.
inline constexpr ApClass kReasonChar = ApClass()
                                           .with("\t !$=?_~")
                                           .range(0x26, 0x3B)
                                           .range(0x40, 0x5A)
                                           .range(0x61, 0x7A)
                                           .range(0x80, 0xFF);
// Pins the gaps between the ranges above: 0x3B stops short of '<', 0x5A short of '[', 0x61 starts
// after '`' and 0x7A stops before '{'. Widening a range by one byte breaks the build here.
static_assert(!kReasonChar.has('"') && !kReasonChar.has('#') && !kReasonChar.has('<') &&
                  !kReasonChar.has('>') && !kReasonChar.has('[') && !kReasonChar.has('`') &&
                  !kReasonChar.has('{') && !kReasonChar.has(0x7F) && kReasonChar.has('@'),
              "reason phrase bytes");

// Indexed by the FS_wkday value: takeName's index is cast to the enumeration, and the encoder and
// printer index with it again. The order must therefore match both the enumeration and
// kWkdayLabel, and each name must have three letters, the length takeName compares.
const char *const kWkday[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
const char *const kWkdayLabel[] = {"Wkday_MON", "Wkday_TUE", "Wkday_WED", "Wkday_THU",
                                   "Wkday_FRI", "Wkday_SAT", "Wkday_SUN"};
// Same rule as for the weekdays, with the month counted from 0: "Mar" is read as 2 and listed with
// kMonthLabel[2].
const char *const kMonth[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char *const kMonthLabel[] = {"Month_JAN", "Month_FEB", "Month_MAR", "Month_APR",
                                   "Month_MAY", "Month_JUN", "Month_JUL", "Month_AUG",
                                   "Month_SEP", "Month_OCT", "Month_NOV", "Month_DEC"};

// "SIP/" (letters in either case) 1*DIGIT "." 1*DIGIT, copied as written.
bool takeVersion(ApGlb *g, char **field) {
  // Kept for two uses: the captured text runs from here, and a failure at any step puts the
  // position back here.
  const char *start = g->mInPtr;
  // The capture comes last because the length is known only once both digit runs are read.
  // "sip/2.0" matches and keeps its small letters.
  if (!(takeNoCase(g, "SIP/", 4) && takeRun1(g, _tokSipMsgParser_DIGIT) && take(g, '.') &&
        takeRun1(g, _tokSipMsgParser_DIGIT) &&
        capText(g, field, start, static_cast<size_t>(g->mInPtr - start)))) {
    g->mInPtr = start;
    return false;
  }
  return true;
}

// Exactly n digits as a number.
bool takeDigits(ApGlb *g, int n, uint32_t *out) {
  // Checked first so that the peeks below stay inside the input.
  if (left(g) < static_cast<size_t>(n)) return false;
  uint32_t v = 0;
  // Digits are only peeked at, so a failure consumes nothing and leaves *out alone: "2a0" with n =
  // 3 stops at 'a'. For "180", v goes 1, 18, 180; the callers ask for at most four digits, far
  // from overflow.
  for (int i = 0; i < n; ++i) {
    int c = peek(g, static_cast<size_t>(i));
    if (!_tokSipMsgParser_DIGIT.has(c)) return false;
    v = v * 10 + static_cast<uint32_t>(c - '0');
  }
  // The byte after the digits is not examined. "1800" read with n = 3 gives 180, and it is the
  // caller's next separator that refuses the remaining '0'.
  g->mInPtr += n;
  *out = v;
  return true;
}

// One of the names, compared exactly; its index.
template <size_t N>
bool takeName(ApGlb *g, const char *const (&names)[N], uint32_t *out) {
  // On no match *out stays unset, so callers use it only after true.
  for (size_t i = 0; i < N; ++i)
    if (takeExact(g, names[i], 3)) {
      *out = static_cast<uint32_t>(i);
      return true;
    }
  return false;
}

bool statusLine(ApGlb *g, FS_StatusLine *s) {
  // Cleared before anything is read, so that a missing phrase shows as a clear bit and
  // mReasonPhrase is then not to be read.
  s->bit_mask = 0;
  uint32_t code;
  // The space after the code is required even without a phrase: "SIP/2.0 200 " matches, "SIP/2.0
  // 200" does not. Three digits give at most 999, so the cast to 16 bits below loses nothing. The
  // position is not restored on failure; firstOf rewinds it.
  if (!takeVersion(g, &s->mSipVersion) || !take(g, ' ') || !takeDigits(g, 3, &code) ||
      !take(g, ' '))
    return false;
  s->mStatusCode = static_cast<uint16_t>(code);
  const char *p = g->mInPtr;
  // An empty run is no error, only an absent phrase. '%' is outside kReasonChar and so can pass
  // only as part of an escape. The presence bit is set after the capture succeeds, never for a
  // field left unset.
  if (takeEscRun(g, kReasonChar, kRptMax) != 0) {
    if (!capText(g, &s->mReasonPhrase, p, static_cast<size_t>(g->mInPtr - p))) return false;
    s->bit_mask = FS_StatusLine_mReasonPhrase_present;
  }
  return true;
}

// Leaves the position where it stopped on failure and relies on firstOf to rewind it, so a new
// caller must do the same.
bool reqLine(ApGlb *g, FS_ReqLine *r) {
  return _xdSipMsgParser_FS_Method(g, &r->mMethod) == kMatch && take(g, ' ') &&
         _xdSipMsgParser_FS_AddrSpec(g, &r->mAddrSpec) == kMatch && take(g, ' ') &&
         takeVersion(g, &r->mSipVersion);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Decoders

// The status line, else the request line from the same start.
uint16_t _xdpSipMsgParser_FS_StartLineValue(ApGlb *g) {
  FS_StartLineValue *rec = reinterpret_cast<FS_StartLineValue *>(g->mDecMsg);
  // The choice is the position of the alternative, 1 for the status line and 2 for the request
  // line. Swapping them would break the match with the _chosen constants tested by the encoder and
  // printer.
  return firstOf(
      g, &rec->choice, [&] { return statusLine(g, &rec->u.mStatusLine); },
      [&] { return reqLine(g, &rec->u.mReqLine); });
}

uint16_t _xdpSipMsgParser_FS_CSeqValue(ApGlb *g) {
  FS_CSeqValue *rec = reinterpret_cast<FS_CSeqValue *>(g->mDecMsg);
  // The whitespace read is not recorded, so the encoder writes a single space in its place.
  return takeU32(g, &rec->mNumber) && takeLws(g) &&
                 _xdSipMsgParser_FS_Method(g, &rec->mMethod) == kMatch
             ? kMatch
             : kNoMatch;
}

uint16_t _xdpSipMsgParser_FS_RAckValue(ApGlb *g) {
  FS_RAckValue *rec = reinterpret_cast<FS_RAckValue *>(g->mDecMsg);
  // The order of the two numbers carries their meaning: "7 12 INVITE" gives mRSeq 7 and mCSeq 12.
  return takeU32(g, &rec->mRSeq) && takeLws(g) && takeU32(g, &rec->mCSeq) && takeLws(g) &&
                 _xdSipMsgParser_FS_Method(g, &rec->mMethod) == kMatch
             ? kMatch
             : kNoMatch;
}

uint16_t _xdSipMsgParser_FS_date1(ApGlb *g, FS_date1 *rec) {
  uint32_t month;
  // "06 Nov 1994" gives mDay 6, mMonth 10 and mYear 1994. "6 Nov 1994" fails, since the day needs
  // two digits.
  if (!(takeDigits(g, 2, &rec->mDay) && take(g, ' ') && takeName(g, kMonth, &month) &&
        take(g, ' ') && takeDigits(g, 4, &rec->mYear)))
    return kNoMatch;
  rec->mMonth = static_cast<FS_month>(month);
  return kMatch;
}

uint16_t _xdSipMsgParser_FS_time(ApGlb *g, FS_time *rec) {
  // Only the digit count is tested, so each field can hold 0 to 99 and a user of the record must
  // not assume a real clock time.
  return takeDigits(g, 2, &rec->mOClock) && take(g, ':') && takeDigits(g, 2, &rec->mMinute) &&
                 take(g, ':') && takeDigits(g, 2, &rec->mSecond)
             ? kMatch
             : kNoMatch;
}

// wkday "," SP date1 SP time SP "GMT", in exact case and with no range checks.
uint16_t _xdpSipMsgParser_FS_DateValue(ApGlb *g) {
  FS_DateValue *rec = reinterpret_cast<FS_DateValue *>(g->mDecMsg);
  uint32_t day;
  // The weekday is taken as written and not compared with the date that follows.
  if (!(takeName(g, kWkday, &day) && takeExact(g, ", ", 2) &&
        _xdSipMsgParser_FS_date1(g, &rec->mDate) == kMatch && take(g, ' ') &&
        _xdSipMsgParser_FS_time(g, &rec->mTime) == kMatch && takeExact(g, " GMT", 4)))
    return kNoMatch;
  rec->mWkDay = static_cast<FS_wkday>(day);
  return kMatch;
}

namespace {

bool mvaluePart(ApGlb *g, FS_Payload2 *v) {
  const char *start = g->mInPtr;
  // The matcher only moves the position; the part is the raw span from start, with its quotes
  // still in it.
  if (!sipMatchPayload2(g)) return false;
  if (!capCounted(g, v, start, static_cast<size_t>(g->mInPtr - start))) {
    g->mInPtr = start;
    return false;
  }
  return true;
}

}  // namespace

// SWS "," SWS and a further part, appended at tail.
uint16_t _xdSipMsgParser_FS_MValue_P_2(ApGlb *g, FS_MValue_ **&tail) {
  // When no part follows the comma, sepAppend puts the position back before the separator, so the
  // comma stays unread for the caller.
  return sepAppend(g, ',', tail, [&](FS_Payload2 *v) { return mvaluePart(g, v); });
}

// Parts cut at every comma outside double quotes and angle brackets.
uint16_t _xdpSipMsgParser_FS_MValue(ApGlb *g) {
  // The record here is the list head itself, a pointer to the first node. The encoder and printer
  // differ: their mInMsg is the first node.
  FS_MValue_ **head = reinterpret_cast<FS_MValue_ **>(g->mDecMsg);
  *head = nullptr;
  // Points at the link to fill next and moves on with each append, which keeps the parts in text
  // order.
  FS_MValue_ **tail = head;
  if (!appendNode(g, tail, [&](FS_Payload2 *v) { return mvaluePart(g, v); })) return kNoMatch;
  // The first part is required, further ones are not, so the result of the repetition is ignored.
  // For "a,b,c" the append above takes a, two rounds take b and c, and the third finds no comma.
  repeat(g, [&] { return _xdSipMsgParser_FS_MValue_P_2(g, tail) == kMatch; });
  return kMatch;
}

// ---------------------------------------------------------------------------------------------
// Encoders

uint16_t _xepSipMsgParser_FS_StartLineValue(ApGlb *g) {
  const FS_StartLineValue *rec = reinterpret_cast<const FS_StartLineValue *>(g->mInMsg);
  const char *me = "StartLineValue";
  if (rec->choice == FS_StartLineValue_mStatusLine_chosen) {
    const FS_StatusLine &s = rec->u.mStatusLine;
    const char *sl = "StatusLine";
    // The space after the code is written even without a phrase, because statusLine insists on it.
    // The width of 3 matches the three digits it reads.
    bool ok =
        putNul(g, s.mSipVersion, sl) && putByte(g, ' ') && putNum(g, s.mStatusCode, 3) &&
        putByte(g, ' ') &&
        (!(s.bit_mask & FS_StatusLine_mReasonPhrase_present) || putNul(g, s.mReasonPhrase, sl));
    if (!ok) {
      failAs(g, sl);
      return failAs(g, me);
    }
  } else if (rec->choice == FS_StartLineValue_mReqLine_chosen) {
    const FS_ReqLine &r = rec->u.mReqLine;
    const char *rl = "ReqLine";
    bool ok = _xeSipMsgParser_FS_Method(g, &r.mMethod) == kMatch && putByte(g, ' ') &&
              _xeSipMsgParser_FS_AddrSpec(g, &r.mAddrSpec) == kMatch && putByte(g, ' ') &&
              putNul(g, r.mSipVersion, rl);
    if (!ok) {
      failAs(g, rl);
      return failAs(g, me);
    }
  } else {
    // Any other choice is refused before a byte is written.
    failChoice(g, me);
    return failAs(g, me);
  }
  // A failure to end the text returns without adding a type name, unlike the failures above.
  return endText(g) ? kMatch : kNoMatch;
}

uint16_t _xepSipMsgParser_FS_CSeqValue(ApGlb *g) {
  const FS_CSeqValue *rec = reinterpret_cast<const FS_CSeqValue *>(g->mInMsg);
  const char *me = "CSeqValue";
  if (!(putNum(g, rec->mNumber) && putByte(g, ' ') &&
        _xeSipMsgParser_FS_Method(g, &rec->mMethod) == kMatch))
    return failAs(g, me);
  return endText(g) ? kMatch : kNoMatch;
}

uint16_t _xepSipMsgParser_FS_RAckValue(ApGlb *g) {
  const FS_RAckValue *rec = reinterpret_cast<const FS_RAckValue *>(g->mInMsg);
  const char *me = "RAckValue";
  if (!(putNum(g, rec->mRSeq) && putByte(g, ' ') && putNum(g, rec->mCSeq) && putByte(g, ' ') &&
        _xeSipMsgParser_FS_Method(g, &rec->mMethod) == kMatch))
    return failAs(g, me);
  return endText(g) ? kMatch : kNoMatch;
}

uint16_t _xepSipMsgParser_FS_DateValue(ApGlb *g) {
  const FS_DateValue *rec = reinterpret_cast<const FS_DateValue *>(g->mInMsg);
  const char *me = "DateValue";
  // Tested before the value indexes kWkday, whose last entry is Sunday; a record filled by other
  // code may hold anything.
  if (rec->mWkDay > FS_Wkday_SUN) {
    failChoice(g, me);
    return failAs(g, me);
  }
  // This separator and the ending come from the literal table by offset. Those entries must agree
  // with the ", " and " GMT" that the decoder compares exactly, or an encoded date cannot be read
  // back.
  if (!putText(g, kWkday[rec->mWkDay]) || !putCut(g, kSipMsgParserLineCut, kCutDateComma))
    return failAs(g, me);
  const FS_date1 &d = rec->mDate;
  bool ok;
  // Guards the index into kMonth. A bad month makes ok false, so it shares the failure path below
  // with a lack of room.
  if (d.mMonth > FS_Month_DEC)
    ok = failChoice(g, "date1") == kMatch;
  else
    ok = putNum(g, d.mDay, 2) && putByte(g, ' ') && putText(g, kMonth[d.mMonth]) &&
         putByte(g, ' ') && putNum(g, d.mYear, 4);
  if (!ok) {
    failAs(g, "date1");
    return failAs(g, me);
  }
  if (!putByte(g, ' ')) return failAs(g, me);
  const FS_time &t = rec->mTime;
  if (!(putNum(g, t.mOClock, 2) && putByte(g, ':') && putNum(g, t.mMinute, 2) && putByte(g, ':') &&
        putNum(g, t.mSecond, 2))) {
    failAs(g, "time");
    return failAs(g, me);
  }
  if (!putCut(g, kSipMsgParserLineCut, kCutGmt)) return failAs(g, me);
  return endText(g) ? kMatch : kNoMatch;
}

uint16_t _xepSipMsgParser_FS_MValue(ApGlb *g) {
  const FS_MValue_ *first = reinterpret_cast<const FS_MValue_ *>(g->mInMsg);
  const char *me = "MValue";
  if (first == nullptr) {
    failNullList(g, "mValue");
    return failAs(g, me);
  }
  for (const FS_MValue_ *n = first; n != nullptr; n = n->next) {
    // The comma goes before each part but the first, with no space, so whitespace around commas in
    // decoded text is not reproduced.
    if (n != first && !putByte(g, ',')) return failAs(g, me);
    // An empty part writes nothing but keeps its comma: "a", "" and "b" give "a,,b". A null value
    // with a non-zero length is refused.
    if (!putCountedOf(g, n->value, me)) return failAs(g, me);
  }
  return endText(g) ? kMatch : kNoMatch;
}

// ---------------------------------------------------------------------------------------------
// Printers

namespace {

bool tNum(ApGlb *g, uint16_t ind, const char *label, uint32_t v, int width) {
  char buf[48];
  // The width is a minimum filled with zeros: 5 at width 2 prints as "05", while a longer number
  // prints whole. A label too long for buf would be cut, not overrun it.
  snprintf(buf, sizeof(buf), "%s %0*u", label, width, v);
  return tLine(g, ind, buf);
}

// "mMethod {", the method, "}" at ind.
bool tMethod(ApGlb *g, const FS_Method *m, uint16_t ind) {
  return tOpen(g, ind, "mMethod") && _xtSipMsgParser_FS_Method(g, m, in2(ind)) == kMatch &&
         tClose(g, ind);
}

}  // namespace

uint16_t _xtpSipMsgParser_FS_StartLineValue(ApGlb *g) {
  const FS_StartLineValue *rec = reinterpret_cast<const FS_StartLineValue *>(g->mInMsg);
  return tRoot(g, false, "StartLineValue", [&] {
    if (rec->choice == FS_StartLineValue_mStatusLine_chosen) {
      const FS_StatusLine &s = rec->u.mStatusLine;
      const char *sl = "StatusLine";
      bool ok = tOpen(g, 2, "mStatusLine") && tNul(g, 4, "mSipVersion", s.mSipVersion, sl) &&
                tNum(g, 4, "mStatusCode", s.mStatusCode, 3) &&
                (!(s.bit_mask & FS_StatusLine_mReasonPhrase_present) ||
                 tNul(g, 4, "mReasonPhrase", s.mReasonPhrase, sl)) &&
                tClose(g, 2);
      // Only the inner type is named here; tRoot adds "StartLineValue" when the body returns
      // false, and ends the listing with its NUL.
      if (!ok) failAs(g, sl);
      return ok;
    }
    if (rec->choice == FS_StartLineValue_mReqLine_chosen) {
      const FS_ReqLine &r = rec->u.mReqLine;
      const char *rl = "ReqLine";
      bool ok = tOpen(g, 2, "mReqLine") && tMethod(g, &r.mMethod, 4) && tOpen(g, 4, "mAddrSpec") &&
                _xtSipMsgParser_FS_AddrSpec(g, &r.mAddrSpec, 6) == kMatch && tClose(g, 4) &&
                tNul(g, 4, "mSipVersion", r.mSipVersion, rl) && tClose(g, 2);
      if (!ok) failAs(g, rl);
      return ok;
    }
    return failChoice(g, "StartLineValue") == kMatch;
  });
}

uint16_t _xtpSipMsgParser_FS_CSeqValue(ApGlb *g) {
  const FS_CSeqValue *rec = reinterpret_cast<const FS_CSeqValue *>(g->mInMsg);
  return tRoot(g, false, "CSeqValue",
               [&] { return tU32(g, 2, "mNumber", rec->mNumber) && tMethod(g, &rec->mMethod, 2); });
}

uint16_t _xtpSipMsgParser_FS_RAckValue(ApGlb *g) {
  const FS_RAckValue *rec = reinterpret_cast<const FS_RAckValue *>(g->mInMsg);
  return tRoot(g, false, "RAckValue", [&] {
    return tU32(g, 2, "mRSeq", rec->mRSeq) && tU32(g, 2, "mCSeq", rec->mCSeq) &&
           tMethod(g, &rec->mMethod, 2);
  });
}

uint16_t _xtpSipMsgParser_FS_DateValue(ApGlb *g) {
  const FS_DateValue *rec = reinterpret_cast<const FS_DateValue *>(g->mInMsg);
  return tRoot(g, false, "DateValue", [&] {
    // The same bound as in the encoder, needed here before kWkdayLabel is indexed.
    if (rec->mWkDay > FS_Wkday_SUN) return failChoice(g, "DateValue") == kMatch;
    if (!tLine(g, 2, kWkdayLabel[rec->mWkDay])) return false;
    const FS_date1 &d = rec->mDate;
    bool ok = tOpen(g, 2, "mDate");
    if (ok) {
      bool in = d.mMonth <= FS_Month_DEC
                    ? tNum(g, 4, "mDay", d.mDay, 2) && tLine(g, 4, kMonthLabel[d.mMonth]) &&
                          tNum(g, 4, "mYear", d.mYear, 4)
                    : failChoice(g, "date1") == kMatch;
      // Only a failure among the fields names "date1". A lack of room for the opening or closing
      // line of mDate goes on to the final return and names just the root.
      if (!in) {
        failAs(g, "date1");
        return false;
      }
      ok = tClose(g, 2);
    }
    const FS_time &t = rec->mTime;
    if (ok && tOpen(g, 2, "mTime")) {
      if (!(tNum(g, 4, "mOClock", t.mOClock, 2) && tNum(g, 4, "mMinute", t.mMinute, 2) &&
            tNum(g, 4, "mSecond", t.mSecond, 2))) {
        failAs(g, "time");
        return false;
      }
      return tClose(g, 2);
    }
    return false;
  });
}

uint16_t _xtpSipMsgParser_FS_MValue(ApGlb *g) {
  const FS_MValue_ *first = reinterpret_cast<const FS_MValue_ *>(g->mInMsg);
  const char *me = "MValue";
  // Handled before tRoot, which would otherwise print an opening line for a list that is not
  // there. The NUL and the root's name, normally tRoot's work, must therefore be added here.
  if (first == nullptr) {
    tTerminate(g);
    failNullList(g, "mValue");
    return failAs(g, me);
  }
  return tRoot(g, true, me, [&] {
    for (const FS_MValue_ *n = first; n != nullptr; n = n->next) {
      // Stops a null pointer with a non-zero length from reaching tCounted; an empty part may have
      // a null value and is still listed.
      if (n->value.length != 0 && n->value.value == nullptr) return failChoice(g, me) == kMatch;
      if (!tCounted(g, 2, "mPayload2", n->value.value, n->value.length)) return false;
    }
    return true;
  });
}

}  // namespace sipmp

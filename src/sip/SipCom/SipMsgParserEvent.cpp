// PDUs 11, 13, 14 and 16: the values of Content-Type, Event, Subscription-State and Reason.
// State, reason and protocol words are taken as soon as their letters match; what is glued to
// them stays unread and fails the whole value.
#include <cstring>

#include "sip/SipCom/SipMsgParserInt.h"

using namespace aprt;

namespace sipmp {

namespace {

// Base table for the offsets below; the encoders in this file pass the two together to putCut.
const unsigned char *const kSipMsgParserEventCut = SipMsgParser_FS_CutArr;

// Offsets into the cut table, one for each parameter name the encoders write themselves. They are
// plain positions, so a change to the table's contents means these have to be worked out again.
enum : uint16_t {
  kCutEventId = 783,
  kCutSsReason = 789,
  kCutSsExpires = 797,
  kCutSsRetryAfter = 806,
  kCutCause = 853,
  kCutText = 860,
};

// A run of event-package characters copied to *field.
bool capNodot(ApGlb *g, char **field) {
  // The start is kept for two reasons: the captured length is the distance mInPtr has moved from
  // it, and a failed run or a failed capture puts the input back here, so the caller sees nothing
  // consumed.
  const char *start = g->mInPtr;
  if (!takeRun1(g, _tokSipMsgParser_TokenNodot_P_1) ||
      !capText(g, field, start, static_cast<size_t>(g->mInPtr - start))) {
    g->mInPtr = start;
    return false;
  }
  return true;
}

// Turns the status code of the generic parameter decoder into the bool that the fallback lambdas
// of namedElse return. The three parameter lists below all end in it.
bool sipMsgParserEventGenPrm(ApGlb *g, FS_GenPrm *p) {
  return _xdSipMsgParser_FS_GenPrm(g, p) == kMatch;
}

// One fixed word. mLen has to equal the length of mText: decoding compares mLen letters, while
// encoding writes mText through putText without looking at mLen.
struct Word {
  const char *mText;
  uint8_t mLen;
};

// The first word of the table whose letters match, by its first letter; its index or -1.
template <size_t N>
int takeWord(ApGlb *g, const Word (&words)[N]) {
  // Only the input letter is lowered, so the table words must be stored in lower case to be found.
  int c = lower(peek(g));
  // The first entry with the right initial decides the result and later ones are not tried, so no
  // two words of a table may share an initial. For "parked" in kStates, 'p' selects "pending", the
  // letters differ, and the answer is -1.
  for (size_t i = 0; i < N; ++i)
    if (words[i].mText[0] == c) return takeNoCase(g, words[i].mText, words[i].mLen) ? int(i) : -1;
  return -1;
}

// Position is meaning here: decoding casts the index to FS_BasicSubStateVal and encoding uses the
// enum value as the index, so "pending" must stay at 1 for as long as the enum says so. The
// printer's kLines follows the same order.
const Word kStates[] = {{"active", 6}, {"pending", 7}, {"terminated", 10}};
// Kept in the order of FS_BasicSubStateReason for the same reason as kStates; "timeout" decodes to
// 3 and 3 encodes to "timeout". A new word also needs its line in the printer's table and a new
// upper bound in the range checks.
const Word kReasons[] = {{"deactivated", 11}, {"probation", 9}, {"rejected", 8},
                         {"timeout", 7},      {"giveup", 6},    {"noresource", 10}};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Decoders

uint16_t _xdpSipMsgParser_FS_ContTypeValue(ApGlb *g) {
  // The caller provides the record behind mDecMsg, and it must really be of this type, since the
  // cast checks nothing.
  FS_ContTypeValue *rec = reinterpret_cast<FS_ContTypeValue *>(g->mDecMsg);
  // Mask and list head are cleared before any input is read, so a value without parameters, or one
  // that fails early, does not show leftovers in them.
  rec->bit_mask = 0;
  rec->mPrmList = nullptr;
  // Type and subtype are both required. "text/plain;charset=utf-8" gives "text" and "plain" and
  // leaves the ';' for the loop below, while "text" alone fails at the missing slash.
  if (!capToken(g, &rec->mType) || !takeSep(g, '/') || !capToken(g, &rec->mSubType))
    return kNoMatch;
  // Address of the link where the next node goes; it starts at the list head, so the first node
  // needs no special case.
  FS_AuthPrmList_ **tail = &rec->mPrmList;
  // Parameters are optional: the first one that does not match merely ends the loop, and the value
  // still returns kMatch. The presence bit is set only when at least one was stored, because the
  // encoder and printer go by the bit and not by the pointer.
  if (repeatCounted(g, [&] { return _xdSipMsgParser_FS_AuthPrmList_P_1(g, tail) == kMatch; }) != 0)
    rec->bit_mask = FS_ContTypeValue_mPrmList_present;
  return kMatch;
}

// ";" and one Event parameter: "id" in lower case with a token value, else a generic one.
uint16_t _xdSipMsgParser_FS_EventParamList_P_1(ApGlb *g, FS_EventParamList_ **&tail) {
  // tail is taken by reference so that the position in the list carries over from one call to the
  // next and nodes keep the order of the input.
  return sepAppend(g, ';', tail, [&](FS_EventParam *p) {
    return namedElse(
        g, p, FS_EventParam_mGenPrm_chosen,
        [&] {
          // The comparison respects case, so "id=7" fills mId while "ID=7" is left to the generic
          // branch. So is an "id" with no '=' or no token after it.
          if (!(takeExact(g, "id", 2) && takeSep(g, '=') && capToken(g, &p->u.mId))) return false;
          // The choice is set last, once the value has been captured, so a failed attempt never
          // marks the parameter as an id.
          p->choice = FS_EventParam_mId_chosen;
          return true;
        },
        [&] { return sipMsgParserEventGenPrm(g, &p->u.mGenPrm); });
  });
}

uint16_t _xdpSipMsgParser_FS_EventValue(ApGlb *g) {
  // Two masks are in play: the one in the record covers the parameter list, and the one in the
  // nested event type covers the template list.
  FS_EventValue *rec = reinterpret_cast<FS_EventValue *>(g->mDecMsg);
  FS_EventType *t = &rec->mEventType;
  rec->bit_mask = 0;
  t->bit_mask = 0;
  t->mEventTemplateList = nullptr;
  rec->mEventParamList = nullptr;
  // The package name is the only required part. For "presence.winfo;id=7" it is "presence", the
  // loop below adds "winfo" as a template, and the second loop stores id "7".
  if (!capNodot(g, &t->mEventPackage)) return kNoMatch;
  // Separate tail for the templates, which hang off the event type and not off the record.
  FS_EventTemplateList_ **tt = &t->mEventTemplateList;
  if (repeatCounted(g, [&] {
        // Both the dot and the character after it are checked before anything is consumed. In
        // "presence." the dot therefore stays unread instead of being swallowed in front of an
        // empty template.
        if (peek(g) != '.' || !_tokSipMsgParser_TokenNodot_P_1.has(peek(g, 1))) return false;
        // Steps over the dot, so the stored template holds the name alone; the encoder puts the
        // dot back.
        ++g->mInPtr;
        return appendNode(g, tt, [&](FS_TokenNodot *v) { return capNodot(g, v); });
      }) != 0)
    t->bit_mask = FS_EventType_mEventTemplateList_present;
  FS_EventParamList_ **tail = &rec->mEventParamList;
  // Runs after the templates because a ';' ends them; from here on a dot can only be part of a
  // parameter.
  if (repeatCounted(g, [&] { return _xdSipMsgParser_FS_EventParamList_P_1(g, tail) == kMatch; }) !=
      0)
    rec->bit_mask = FS_EventValue_mEventParamList_present;
  return kMatch;
}

// reason, expires and retry-after, told by their first letters.
uint16_t _xdSipMsgParser_FS_SubStatePrm_1(ApGlb *g, FS_SubStatePrm *rec) {
  // Bookmark for the failure exit, which must hand the parameter back unread from its first
  // letter.
  const char *at = g->mInPtr;
  // "reason" and "retry-after" both begin with "re", so the third letter, at offset 2, separates
  // them: 'a' against 't'.
  int c = lower(peek(g)), c3 = lower(peek(g, 2));
  bool ok = false;
  if (c == 'e') {
    ok = named(g, "expires") && takeU32(g, &rec->u.mSubStateExpires);
    // Written even when the number could not be read, so the choice means something only if the
    // function returns kMatch. The retry-after branch works the same way.
    rec->choice = FS_SubStatePrm_mSubStateExpires_chosen;
  } else if (c == 'r' && c3 == 't') {
    ok = named(g, "retry-after") && takeU32(g, &rec->u.mSubStateRetryAfter);
    rec->choice = FS_SubStatePrm_mSubStateRetryAfter_chosen;
  } else if (c == 'r' && c3 == 'a' && named(g, "reason")) {
    FS_SubStateReason *r = &rec->u.mSubStateReason;
    // Second bookmark, after the name: it marks the start of the reason word, where the retry as a
    // free token has to begin.
    const char *w = g->mInPtr;
    int i = takeWord(g, kReasons);
    // A known word is stored as its index, not as text, so "Timeout" becomes 3 and is written back
    // in lower case.
    if (i >= 0) {
      r->choice = FS_SubStateReason_mBasicSubStateReason_chosen;
      r->u.mBasicSubStateReason = static_cast<FS_BasicSubStateReason>(i);
      ok = true;
    } else {
      // Goes back to the start of the word so that the token gets all of it. "retired" picks
      // "rejected" by its initial, fails on the letters, and is then captured whole as another
      // reason.
      g->mInPtr = w;
      ok = capToken(g, &r->u.mOtherSubStateReason);
      r->choice = FS_SubStateReason_mOtherSubStateReason_chosen;
    }
    rec->choice = FS_SubStatePrm_mSubStateReason_chosen;
  }
  // Reached by unknown names and also by known names with an unusable value. With "expires=soon"
  // no number can be read, so the input returns to the 'e' and the caller's generic branch can
  // take the pair.
  if (!ok) {
    g->mInPtr = at;
    return kNoMatch;
  }
  return kMatch;
}

// Tries the known parameters first and the generic form second. The order matters because a
// generic parameter could also cover "expires=60", and the number would then be kept as text.
uint16_t _xdSipMsgParser_FS_SubStatePrmList_P_1(ApGlb *g, FS_SubStatePrmList_ **&tail) {
  return sepAppend(g, ';', tail, [&](FS_SubStatePrm *p) {
    return namedElse(
        g, p, FS_SubStatePrm_mGenPrm_chosen,
        [&] { return _xdSipMsgParser_FS_SubStatePrm_1(g, p) == kMatch; },
        [&] { return sipMsgParserEventGenPrm(g, &p->u.mGenPrm); });
  });
}

uint16_t _xdpSipMsgParser_FS_SubStateValue(ApGlb *g) {
  FS_SubStateValue *rec = reinterpret_cast<FS_SubStateValue *>(g->mDecMsg);
  rec->bit_mask = 0;
  rec->mSubStatePrmList = nullptr;
  // The state is held as a choice between an enum value and a captured token, filled by exactly
  // one of the two branches below.
  FS_SubStateVal *s = &rec->mSubStateVal;
  const char *at = g->mInPtr;
  // "active" gives index 0, which is a valid match; only a negative result means that no word
  // fitted.
  int i = takeWord(g, kStates);
  if (i >= 0) {
    s->choice = FS_SubStateVal_mBasicSubStateVal_chosen;
    s->u.mBasicSubStateVal = static_cast<FS_BasicSubStateVal>(i);
  } else {
    // Rewinds before the token is captured, so a state such as "parked" is kept from its first
    // letter. If there is no token either, the whole value fails, as the state is required.
    g->mInPtr = at;
    if (!capToken(g, &s->u.mOtherSubStateVal)) return kNoMatch;
    s->choice = FS_SubStateVal_mOtherSubStateVal_chosen;
  }
  // Any number of parameters may follow the state, including repeats of the same name; each one
  // becomes a node of its own.
  FS_SubStatePrmList_ **tail = &rec->mSubStatePrmList;
  if (repeatCounted(g, [&] { return _xdSipMsgParser_FS_SubStatePrmList_P_1(g, tail) == kMatch; }) !=
      0)
    rec->bit_mask = FS_SubStateValue_mSubStatePrmList_present;
  return kMatch;
}

// cause and text, told by the first letter.
uint16_t _xdSipMsgParser_FS_ReasonPrm_1(ApGlb *g, FS_ReasonPrm *rec) {
  // Saved so that an unknown name, a cause that is not a number or a text without quotes can be
  // offered to the generic branch unread.
  const char *at = g->mInPtr;
  int c = lower(peek(g));
  bool ok = false;
  if (c == 'c') {
    ok = named(g, "cause") && takeU32(g, &rec->u.mProtocolCause);
    rec->choice = FS_ReasonPrm_mProtocolCause_chosen;
  } else if (c == 't' && named(g, "text")) {
    // Points at the opening quote, not at the first letter of the text; the arithmetic below
    // counts on that.
    const char *q = g->mInPtr;
    // takeQuoted moves past the closing quote, so the distance from q includes both quotes. For
    // "Busy" in quotes that is 6 characters: the copy starts at q + 1 and takes 6 - 2 = 4.
    ok = takeQuoted(g) &&
         capInline(g, &rec->u.mReasonText, q + 1, static_cast<size_t>(g->mInPtr - q - 2));
    // White space is skipped only after the copy, since moving mInPtr earlier would make the
    // computed length too long.
    if (ok) takeSws(g);
    rec->choice = FS_ReasonPrm_mReasonText_chosen;
  }
  if (!ok) {
    g->mInPtr = at;
    return kNoMatch;
  }
  return kMatch;
}

// Same scheme as for the subscription parameters: cause and text get their typed form if they fit,
// and whatever is left goes to the generic form.
uint16_t _xdSipMsgParser_FS_ReasonPrmList_P_1(ApGlb *g, FS_ReasonPrmList_ **&tail) {
  return sepAppend(g, ';', tail, [&](FS_ReasonPrm *p) {
    return namedElse(
        g, p, FS_ReasonPrm_mGenPrm_chosen,
        [&] { return _xdSipMsgParser_FS_ReasonPrm_1(g, p) == kMatch; },
        [&] { return sipMsgParserEventGenPrm(g, &p->u.mGenPrm); });
  });
}

uint16_t _xdpSipMsgParser_FS_ReasonValue(ApGlb *g) {
  FS_ReasonValue *rec = reinterpret_cast<FS_ReasonValue *>(g->mDecMsg);
  rec->bit_mask = 0;
  rec->mReasonPrmList = nullptr;
  FS_ReasonProtocol *p = &rec->mReasonProtocol;
  // The lowered initial is used twice: to choose which word to try, and afterwards to tell which
  // one matched.
  int c = lower(peek(g));
  // No bookmark is kept here, so the token branch depends on a failed takeNoCase leaving mInPtr at
  // the first letter; "sms" needs this to be captured whole.
  if ((c == 's' && takeNoCase(g, "SIP", 3)) || (c == 'q' && takeNoCase(g, "Q.850", 5))) {
    p->choice = FS_ReasonProtocol_mBasicRsnProt_chosen;
    // Reached only after a full match, so 's' can mean nothing but SIP here. "sip;cause=200"
    // stores FS_BasicRsnProt_SIP, and the loop below then stores 200 as the cause.
    p->u.mBasicRsnProt = c == 's' ? FS_BasicRsnProt_SIP : FS_BasicRsnProt_Q850;
  } else {
    if (!capToken(g, &p->u.mOtherRsnProt)) return kNoMatch;
    p->choice = FS_ReasonProtocol_mOtherRsnProt_chosen;
  }
  FS_ReasonPrmList_ **tail = &rec->mReasonPrmList;
  if (repeatCounted(g, [&] { return _xdSipMsgParser_FS_ReasonPrmList_P_1(g, tail) == kMatch; }) !=
      0)
    rec->bit_mask = FS_ReasonValue_mReasonPrmList_present;
  return kMatch;
}

// ---------------------------------------------------------------------------------------------
// Encoders

uint16_t _xepSipMsgParser_FS_ContTypeValue(ApGlb *g) {
  // Encoders read the record from mInMsg and leave it unchanged; its type is again taken on trust
  // from the caller.
  const FS_ContTypeValue *rec = reinterpret_cast<const FS_ContTypeValue *>(g->mInMsg);
  const char *me = "ContTypeValue";
  // The steps are chained with &&, so nothing more is written after the first failure, and failAs
  // is then given the name of this type.
  if (!(putNul(g, rec->mType, me) && putByte(g, '/') && putNul(g, rec->mSubType, me)))
    return failAs(g, me);
  // The bit decides, not the pointer: a list whose bit is clear is left out without an error.
  if ((rec->bit_mask & FS_ContTypeValue_mPrmList_present) &&
      putPrms(g, rec->mPrmList, "authPrmList", "AuthPrmList",
              [&](const FS_AuthPrm *p) { return _xeSipMsgParser_FS_AuthPrm(g, p); }) != kMatch)
    return failAs(g, me);
  // The text is finished off only after all parts have been written, and a failure here still
  // fails the whole value.
  return endText(g) ? kMatch : kNoMatch;
}

namespace {

// Writes the parameter only; what goes between parameters is up to putPrms. A choice other than
// the two known ones is an error, not an empty parameter.
uint16_t putEventParam(ApGlb *g, const FS_EventParam *p) {
  const char *me = "EventParam";
  bool ok;
  if (p->choice == FS_EventParam_mId_chosen)
    ok = putCut(g, kSipMsgParserEventCut, kCutEventId) && putNul(g, p->u.mId, me);
  else if (p->choice == FS_EventParam_mGenPrm_chosen)
    ok = _xeSipMsgParser_FS_GenPrm(g, &p->u.mGenPrm) == kMatch;
  else
    ok = failChoice(g, me) == kMatch;
  return ok ? kMatch : failAs(g, me);
}

// Returns bool so that it can be used in a condition; comparing the result of failAs with kMatch
// turns the failure status into false.
bool putEventType(ApGlb *g, const FS_EventType &t) {
  const char *me = "EventType";
  if (!putNul(g, t.mEventPackage, me)) return failAs(g, me) == kMatch;
  if (!(t.bit_mask & FS_EventType_mEventTemplateList_present)) return true;
  const char *list = "EventTemplateList";
  // A set bit with a null list is a contradiction in the record and is refused, not treated as an
  // empty list.
  bool ok = t.mEventTemplateList != nullptr;
  if (!ok) failNullList(g, "eventTemplateList");
  // Each template gets its own leading dot, the reverse of decoding: "presence" with the node
  // "winfo" becomes "presence.winfo". The ok in the condition stops the walk at the first failed
  // write.
  for (const FS_EventTemplateList_ *n = t.mEventTemplateList; ok && n != nullptr; n = n->next)
    ok = putByte(g, '.') && putNul(g, n->value, list);
  // Names are reported from the inside out, the list first and then the type around it; the caller
  // adds its own.
  if (!ok) {
    failAs(g, list);
    return failAs(g, me) == kMatch;
  }
  return true;
}

}  // namespace

uint16_t _xepSipMsgParser_FS_EventValue(ApGlb *g) {
  const FS_EventValue *rec = reinterpret_cast<const FS_EventValue *>(g->mInMsg);
  const char *me = "EventValue";
  if (!putEventType(g, rec->mEventType)) return failAs(g, me);
  if ((rec->bit_mask & FS_EventValue_mEventParamList_present) &&
      putPrms(g, rec->mEventParamList, "eventParamList", "EventParamList",
              [&](const FS_EventParam *p) { return putEventParam(g, p); }) != kMatch)
    return failAs(g, me);
  return endText(g) ? kMatch : kNoMatch;
}

// Counterpart of the parameter decoder: a typed parameter is written as its fixed piece from the
// cut table followed by the value, a generic one by its own encoder.
uint16_t _xeSipMsgParser_FS_SubStatePrm(ApGlb *g, const FS_SubStatePrm *rec) {
  const char *me = "SubStatePrm";
  bool ok;
  switch (rec->choice) {
    case FS_SubStatePrm_mSubStateReason_chosen: {
      const FS_SubStateReason &r = rec->u.mSubStateReason;
      const char *rn = "SubStateReason";
      ok = putCut(g, kSipMsgParserEventCut, kCutSsReason);
      if (ok) {
        // The upper bound protects the index into kReasons. A basic reason of 6 fails this test,
        // fails the next one because the choice is not "other", and ends in failChoice instead of
        // reading past the six entries.
        if (r.choice == FS_SubStateReason_mBasicSubStateReason_chosen &&
            r.u.mBasicSubStateReason <= FS_BasicSSRsn_noresource)
          ok = putText(g, kReasons[r.u.mBasicSubStateReason].mText);
        else if (r.choice == FS_SubStateReason_mOtherSubStateReason_chosen)
          ok = putNul(g, r.u.mOtherSubStateReason, rn);
        else
          ok = failChoice(g, rn) == kMatch;
      }
      // Adds the inner type name first; the common return at the end then adds the name of the
      // parameter.
      if (!ok) failAs(g, rn);
      break;
    }
    case FS_SubStatePrm_mSubStateExpires_chosen:
      ok = putCut(g, kSipMsgParserEventCut, kCutSsExpires) && putNum(g, rec->u.mSubStateExpires);
      break;
    case FS_SubStatePrm_mSubStateRetryAfter_chosen:
      ok = putCut(g, kSipMsgParserEventCut, kCutSsRetryAfter) &&
           putNum(g, rec->u.mSubStateRetryAfter);
      break;
    case FS_SubStatePrm_mGenPrm_chosen:
      ok = _xeSipMsgParser_FS_GenPrm(g, &rec->u.mGenPrm) == kMatch;
      break;
    default:
      ok = failChoice(g, me) == kMatch;
      break;
  }
  return ok ? kMatch : failAs(g, me);
}

uint16_t _xepSipMsgParser_FS_SubStateValue(ApGlb *g) {
  const FS_SubStateValue *rec = reinterpret_cast<const FS_SubStateValue *>(g->mInMsg);
  const char *me = "SubStateValue";
  const FS_SubStateVal &s = rec->mSubStateVal;
  const char *sn = "SubStateVal";
  bool ok;
  // Same guard as for the reasons: with three states the highest usable index is 2, and anything
  // above it is refused as a bad choice.
  if (s.choice == FS_SubStateVal_mBasicSubStateVal_chosen &&
      s.u.mBasicSubStateVal <= FS_BasicSSVal_terminated)
    ok = putText(g, kStates[s.u.mBasicSubStateVal].mText);
  else if (s.choice == FS_SubStateVal_mOtherSubStateVal_chosen)
    ok = putNul(g, s.u.mOtherSubStateVal, sn);
  else
    ok = failChoice(g, sn) == kMatch;
  // Stops before the parameters, so they are never written after a state that failed.
  if (!ok) {
    failAs(g, sn);
    return failAs(g, me);
  }
  if ((rec->bit_mask & FS_SubStateValue_mSubStatePrmList_present) &&
      putPrms(g, rec->mSubStatePrmList, "subStatePrmList", "SubStatePrmList",
              [&](const FS_SubStatePrm *p) { return _xeSipMsgParser_FS_SubStatePrm(g, p); }) !=
          kMatch)
    return failAs(g, me);
  return endText(g) ? kMatch : kNoMatch;
}

uint16_t _xeSipMsgParser_FS_ReasonPrm(ApGlb *g, const FS_ReasonPrm *rec) {
  const char *me = "ReasonPrm";
  bool ok;
  switch (rec->choice) {
    case FS_ReasonPrm_mProtocolCause_chosen:
      ok = putCut(g, kSipMsgParserEventCut, kCutCause) && putNum(g, rec->u.mProtocolCause);
      break;
    case FS_ReasonPrm_mReasonText_chosen: {
      const FS_ReasonText &t = rec->u.mReasonText;
      // The length comes from the record, so it is compared with the inline capacity before put
      // reads that many bytes. Exactly kInlineMax is still accepted, and nothing of the parameter
      // is written when the check fails.
      if (t.length > kInlineMax)
        ok = failChoice(g, me) == kMatch;
      else
        ok = putCut(g, kSipMsgParserEventCut, kCutText) && put(g, t.value, t.length) &&
             putByte(g, '"');
      break;
    }
    case FS_ReasonPrm_mGenPrm_chosen:
      ok = _xeSipMsgParser_FS_GenPrm(g, &rec->u.mGenPrm) == kMatch;
      break;
    default:
      ok = failChoice(g, me) == kMatch;
      break;
  }
  return ok ? kMatch : failAs(g, me);
}

uint16_t _xepSipMsgParser_FS_ReasonValue(ApGlb *g) {
  const FS_ReasonValue *rec = reinterpret_cast<const FS_ReasonValue *>(g->mInMsg);
  const char *me = "ReasonValue";
  const FS_ReasonProtocol &p = rec->mReasonProtocol;
  const char *pn = "ReasonProtocol";
  bool ok;
  // Only the two known protocols pass this range check, which is why the ?: below can treat
  // whatever is not SIP as Q.850.
  if (p.choice == FS_ReasonProtocol_mBasicRsnProt_chosen &&
      p.u.mBasicRsnProt <= FS_BasicRsnProt_Q850)
    ok = putText(g, p.u.mBasicRsnProt == FS_BasicRsnProt_SIP ? "SIP" : "Q.850");
  else if (p.choice == FS_ReasonProtocol_mOtherRsnProt_chosen)
    ok = putNul(g, p.u.mOtherRsnProt, pn);
  else
    ok = failChoice(g, pn) == kMatch;
  // Both names are reported here, protocol and then value, because this nested choice has no
  // function of its own to add the first.
  if (!ok) {
    failAs(g, pn);
    return failAs(g, me);
  }
  if ((rec->bit_mask & FS_ReasonValue_mReasonPrmList_present) &&
      putPrms(g, rec->mReasonPrmList, "reasonPrmList", "ReasonPrmList",
              [&](const FS_ReasonPrm *q) { return _xeSipMsgParser_FS_ReasonPrm(g, q); }) != kMatch)
    return failAs(g, me);
  return endText(g) ? kMatch : kNoMatch;
}

// ---------------------------------------------------------------------------------------------
// Printers

uint16_t _xtpSipMsgParser_FS_ContTypeValue(ApGlb *g) {
  const FS_ContTypeValue *rec = reinterpret_cast<const FS_ContTypeValue *>(g->mInMsg);
  const char *me = "ContTypeValue";
  // tRoot is given the body as a lambda, whose && chain prints the fields in record order and ends
  // at the first failure. An absent parameter list counts as success, because the negated bit test
  // is then true.
  return tRoot(g, false, me, [&] {
    return tNul(g, 2, "mType", rec->mType, me) && tNul(g, 2, "mSubType", rec->mSubType, me) &&
           (!(rec->bit_mask & FS_ContTypeValue_mPrmList_present) ||
            tPrms(g, rec->mPrmList, 2, "mPrmList", "mAuthPrm", "authPrmList", "AuthPrmList",
                  [&](const FS_AuthPrm *p, uint16_t ind) {
                    return _xtSipMsgParser_FS_AuthPrm(g, p, ind) == kMatch;
                  }));
  });
}

// ind is the depth handed down by tPrms. The id prints as one line, while a generic parameter gets
// a block of its own with its contents indented further through in2.
uint16_t _xtSipMsgParser_FS_EventParam(ApGlb *g, const FS_EventParam *rec, uint16_t ind) {
  const char *me = "EventParam";
  bool ok;
  if (rec->choice == FS_EventParam_mId_chosen)
    ok = tNul(g, ind, "mId", rec->u.mId, me);
  else if (rec->choice == FS_EventParam_mGenPrm_chosen)
    ok = tOpen(g, ind, "mGenPrm") &&
         _xtSipMsgParser_FS_GenPrm(g, &rec->u.mGenPrm, in2(ind)) == kMatch && tClose(g, ind);
  else
    ok = failChoice(g, me) == kMatch;
  return ok ? kMatch : failAs(g, me);
}

namespace {

bool tEventType(ApGlb *g, const FS_EventType &t) {
  const char *me = "EventType";
  if (!tOpen(g, 2, "mEventType")) return false;
  bool ok = tNul(g, 4, "mEventPackage", t.mEventPackage, me);
  // As in the encoder, the list is looked at only when its bit is set, so a package without
  // templates prints no list block at all.
  if (ok && (t.bit_mask & FS_EventType_mEventTemplateList_present)) {
    const char *list = "EventTemplateList";
    ok = tOpen(g, 4, "mEventTemplateList");
    // Tracks the list contents apart from ok, so that a null list or a bad entry is reported under
    // the list's name, while a failure to open the block is reported only under EventType.
    bool inner = true;
    if (ok && t.mEventTemplateList == nullptr) {
      failNullList(g, "eventTemplateList");
      inner = false;
    }
    for (const FS_EventTemplateList_ *n = t.mEventTemplateList; ok && inner && n != nullptr;
         n = n->next)
      inner = tNul(g, 6, "mTokenNodot", n->value, list);
    if (!inner) failAs(g, list);
    // The block is closed only if everything inside it was printed; after a failure no closing is
    // attempted.
    ok = ok && inner && tClose(g, 4);
  }
  if (!ok) return failAs(g, me) == kMatch;
  return tClose(g, 2);
}

}  // namespace

uint16_t _xtpSipMsgParser_FS_EventValue(ApGlb *g) {
  const FS_EventValue *rec = reinterpret_cast<const FS_EventValue *>(g->mInMsg);
  return tRoot(g, false, "EventValue", [&] {
    // The event type closes its own block before the parameters start, so both appear side by side
    // at depth 2.
    return tEventType(g, rec->mEventType) &&
           (!(rec->bit_mask & FS_EventValue_mEventParamList_present) ||
            tPrms(g, rec->mEventParamList, 2, "mEventParamList", "mEventParam", "eventParamList",
                  "EventParamList", [&](const FS_EventParam *p, uint16_t ind) {
                    return _xtSipMsgParser_FS_EventParam(g, p, ind) == kMatch;
                  }));
  });
}

uint16_t _xtSipMsgParser_FS_SubStatePrm(ApGlb *g, const FS_SubStatePrm *rec, uint16_t ind) {
  // Indexed by the enum value, so the order has to be that of FS_BasicSubStateReason, just as in
  // kReasons.
  static const char *const kLines[] = {"BasicSSRsn_deactivated", "BasicSSRsn_probation",
                                       "BasicSSRsn_rejected",    "BasicSSRsn_timeout",
                                       "BasicSSRsn_giveup",      "BasicSSRsn_noresource"};
  const char *me = "SubStatePrm";
  bool ok;
  switch (rec->choice) {
    case FS_SubStatePrm_mSubStateReason_chosen: {
      const FS_SubStateReason &r = rec->u.mSubStateReason;
      const char *rn = "SubStateReason";
      ok = tOpen(g, ind, "mSubStateReason");
      if (ok) {
        // The same bound as in the encoder, here protecting kLines.
        if (r.choice == FS_SubStateReason_mBasicSubStateReason_chosen &&
            r.u.mBasicSubStateReason <= FS_BasicSSRsn_noresource)
          ok = tLine(g, in2(ind), kLines[r.u.mBasicSubStateReason]);
        else if (r.choice == FS_SubStateReason_mOtherSubStateReason_chosen)
          ok = tNul(g, in2(ind), "mOtherSubStateReason", r.u.mOtherSubStateReason, rn);
        else
          ok = failChoice(g, rn) == kMatch;
      }
      // Keeps an earlier failure and skips the closing in that case; otherwise a failed closing
      // itself counts as a failure of the reason.
      ok = ok && tClose(g, ind);
      if (!ok) failAs(g, rn);
      break;
    }
    case FS_SubStatePrm_mSubStateExpires_chosen:
      ok = tU32(g, ind, "mSubStateExpires", rec->u.mSubStateExpires);
      break;
    case FS_SubStatePrm_mSubStateRetryAfter_chosen:
      ok = tU32(g, ind, "mSubStateRetryAfter", rec->u.mSubStateRetryAfter);
      break;
    case FS_SubStatePrm_mGenPrm_chosen:
      ok = tOpen(g, ind, "mGenPrm") &&
           _xtSipMsgParser_FS_GenPrm(g, &rec->u.mGenPrm, in2(ind)) == kMatch && tClose(g, ind);
      break;
    default:
      ok = failChoice(g, me) == kMatch;
      break;
  }
  return ok ? kMatch : failAs(g, me);
}

uint16_t _xtpSipMsgParser_FS_SubStateValue(ApGlb *g) {
  // Must stay parallel to kStates, since the same enum value indexes both.
  static const char *const kLines[] = {"BasicSSVal_active", "BasicSSVal_pending",
                                       "BasicSSVal_terminated"};
  const FS_SubStateValue *rec = reinterpret_cast<const FS_SubStateValue *>(g->mInMsg);
  return tRoot(g, false, "SubStateValue", [&] {
    const FS_SubStateVal &s = rec->mSubStateVal;
    const char *sn = "SubStateVal";
    if (!tOpen(g, 2, "mSubStateVal")) return false;
    bool ok;
    if (s.choice == FS_SubStateVal_mBasicSubStateVal_chosen &&
        s.u.mBasicSubStateVal <= FS_BasicSSVal_terminated)
      ok = tLine(g, 4, kLines[s.u.mBasicSubStateVal]);
    else if (s.choice == FS_SubStateVal_mOtherSubStateVal_chosen)
      ok = tNul(g, 4, "mOtherSubStateVal", s.u.mOtherSubStateVal, sn);
    else
      ok = failChoice(g, sn) == kMatch;
    // Leaves the lambda with false after reporting the nested type, so neither the closing nor the
    // parameters are printed.
    if (!ok) return failAs(g, sn) == kMatch;
    return tClose(g, 2) &&
           (!(rec->bit_mask & FS_SubStateValue_mSubStatePrmList_present) ||
            tPrms(g, rec->mSubStatePrmList, 2, "mSubStatePrmList", "mSubStatePrm",
                  "subStatePrmList", "SubStatePrmList", [&](const FS_SubStatePrm *p, uint16_t ind) {
                    return _xtSipMsgParser_FS_SubStatePrm(g, p, ind) == kMatch;
                  }));
  });
}

uint16_t _xtSipMsgParser_FS_ReasonPrm(ApGlb *g, const FS_ReasonPrm *rec, uint16_t ind) {
  const char *me = "ReasonPrm";
  bool ok;
  switch (rec->choice) {
    case FS_ReasonPrm_mProtocolCause_chosen:
      ok = tU32(g, ind, "mProtocolCause", rec->u.mProtocolCause);
      break;
    case FS_ReasonPrm_mReasonText_chosen: {
      const FS_ReasonText &t = rec->u.mReasonText;
      // Applies the encoder's length limit, so a text that cannot be encoded is not printed
      // either. The text is passed with its length, without relying on a terminator.
      ok = t.length > kInlineMax ? failChoice(g, me) == kMatch
                                 : tCounted(g, ind, "mReasonText", t.value, t.length);
      break;
    }
    case FS_ReasonPrm_mGenPrm_chosen:
      ok = tOpen(g, ind, "mGenPrm") &&
           _xtSipMsgParser_FS_GenPrm(g, &rec->u.mGenPrm, in2(ind)) == kMatch && tClose(g, ind);
      break;
    default:
      ok = failChoice(g, me) == kMatch;
      break;
  }
  return ok ? kMatch : failAs(g, me);
}

uint16_t _xtpSipMsgParser_FS_ReasonValue(ApGlb *g) {
  const FS_ReasonValue *rec = reinterpret_cast<const FS_ReasonValue *>(g->mInMsg);
  return tRoot(g, false, "ReasonValue", [&] {
    const FS_ReasonProtocol &p = rec->mReasonProtocol;
    const char *pn = "ReasonProtocol";
    if (!tOpen(g, 2, "mReasonProtocol")) return false;
    bool ok;
    // An out-of-range basic protocol ends in failChoice, so it is never printed as Q.850 by the ?:
    // below.
    if (p.choice == FS_ReasonProtocol_mBasicRsnProt_chosen &&
        p.u.mBasicRsnProt <= FS_BasicRsnProt_Q850)
      ok = tLine(
          g, 4,
          p.u.mBasicRsnProt == FS_BasicRsnProt_SIP ? "BasicRsnProt_SIP" : "BasicRsnProt_Q850");
    else if (p.choice == FS_ReasonProtocol_mOtherRsnProt_chosen)
      ok = tNul(g, 4, "mOtherRsnProt", p.u.mOtherRsnProt, pn);
    else
      ok = failChoice(g, pn) == kMatch;
    if (!ok) return failAs(g, pn) == kMatch;
    // The protocol block has to be closed before the parameter list opens, because the two are
    // siblings at depth 2.
    return tClose(g, 2) &&
           (!(rec->bit_mask & FS_ReasonValue_mReasonPrmList_present) ||
            tPrms(g, rec->mReasonPrmList, 2, "mReasonPrmList", "mReasonPrm", "reasonPrmList",
                  "ReasonPrmList", [&](const FS_ReasonPrm *q, uint16_t ind) {
                    return _xtSipMsgParser_FS_ReasonPrm(g, q, ind) == kMatch;
                  }));
  });
}

}  // namespace sipmp

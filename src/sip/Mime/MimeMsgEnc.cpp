// The part-header grammar's writer and printer. The writer puts the members present in a fixed
// order, one line each, no blank after a colon, values as stored; the printer lists the record
// as an indented dump. On a failure the trail names the rules being written, innermost first.
#include <cstring>

#include "sip/Mime/MimeMsgInt.h"

using namespace aprt;

namespace mimemsg {

namespace {

const unsigned char *const kCut = MimeMsg_MimeCutArr;

// A token as stored; a null token writes nothing.
bool putTok(ApGlb *g, const char *s) { return s == nullptr || putText(g, s); }

// A counted text; a null value writes nothing.
template <class T>
bool mimeMsgEncPutCounted(ApGlb *g, const T &v) {
  // The null test comes first, so a length stored beside a null value is never used.
  return v.value == nullptr || put(g, v.value, v.length);
}

// A quoted value: never more than the record holds.
size_t qstrLen(const MimeQStr &q) { return q.length < kMimeQStrMax ? q.length : kMimeQStrMax; }
// The quotes are added here and the text between them goes out as it stands: a stored abc takes
// five bytes. q.value needs no null test like the one for counted texts, since the length is
// capped by the room in the record.
bool putQStr(ApGlb *g, const MimeQStr &q) {
  return putByte(g, '"') && put(g, q.value, qstrLen(q)) && putByte(g, '"');
}

// The order of the two calls matters: the trail runs from the inner rule outwards, so the inner
// name has to be recorded first.
uint16_t fail2(ApGlb *g, const char *inner, const char *outer) {
  failAs(g, inner);
  return failAs(g, outer);
}

// The choice tells which union member is valid. An enumerated type goes out as its word, any other
// as the stored token; an unknown choice and an enumerated value without a word both end as a
// choice error.
uint16_t xeMType(ApGlb *g, const MimeMType *rec) {
  bool ok;
  if (rec->choice == MimeMType_mBasicMType_chosen) {
    const char *w = mTypeWord(rec->u.mBasicMType);
    // The comma expression records the choice error and then yields false, so the shared return
    // below adds the rule name.
    ok = w != nullptr ? putText(g, w) : (failChoice(g, "MType"), false);
  } else if (rec->choice == MimeMType_mOtherMType_chosen) {
    ok = putTok(g, rec->u.mOtherMType);
  } else {
    failChoice(g, "MType");
    ok = false;
  }
  return ok ? kMatch : failAs(g, "MType");
}

// Writes one parameter such as charset=utf-8. The semicolon before it belongs to the loop over the
// list, so this can be called for a parameter in any position.
uint16_t xeMPrm(ApGlb *g, const MimeMPrm *rec) {
  if (!putTok(g, rec->mMAttribute) || !putByte(g, '=')) return failAs(g, "MPrm");
  bool ok;
  if (rec->choice == MimeMPrm_mMValueToken_chosen) {
    ok = putTok(g, rec->u.mMValueToken);
  } else if (rec->choice == MimeMPrm_mMValueQStr_chosen) {
    ok = putQStr(g, rec->u.mMValueQStr);
  } else {
    failChoice(g, "MPrm");
    ok = false;
  }
  return ok ? kMatch : failAs(g, "MPrm");
}

// Unlike xeMType, this writes a complete header line: name, value and line end.
uint16_t xeContEnc(ApGlb *g, const MimeContEnc *rec) {
  if (!putCut(g, kCut, kCutContEnc)) return failAs(g, "ContEnc");
  bool ok;
  if (rec->choice == MimeContEnc_mBasicEncoding_chosen) {
    const char *w = encodingWord(rec->u.mBasicEncoding);
    ok = w != nullptr ? putText(g, w) : (failChoice(g, "ContEnc"), false);
  } else if (rec->choice == MimeContEnc_mOtherEncoding_chosen) {
    ok = putTok(g, rec->u.mOtherEncoding);
  } else {
    failChoice(g, "ContEnc");
    ok = false;
  }
  // The test of ok comes first, so no line end follows a value that failed.
  if (!ok || !putCut(g, kCut, kCutContEncEnd)) return failAs(g, "ContEnc");
  return kMatch;
}

uint16_t xeContDesc(ApGlb *g, const MimeContDesc *rec) {
  if (!putCut(g, kCut, kCutContDesc) || !mimeMsgEncPutCounted(g, rec->mText) ||
      !putCut(g, kCut, kCutContDescEnd))
    return failAs(g, "ContDesc");
  return kMatch;
}

uint16_t xeIpv6(ApGlb *g, const MimeIpv6 *rec) {
  bool ok =
      putByte(g, '[') && putTok(g, rec->mHexPart) &&
      (!(rec->bit_mask & MimeIpv6_mIpv4_present) || (putByte(g, ':') && putTok(g, rec->mIpv4))) &&
      putByte(g, ']');
  return ok ? kMatch : failAs(g, "Ipv6");
}

// Each level adds its own name when a lower one fails. An error in an IPv6 value of a disposition
// parameter leaves the trail Ipv6, HostVal, GenVal, GenPrm, DispPrm, DispPrmList, ContDisp,
// PartHeader.
uint16_t xeHostVal(ApGlb *g, const MimeHostVal *rec) {
  switch (rec->choice) {
    case MimeHostVal_mIpv4_chosen:
      return putTok(g, rec->u.mIpv4) ? kMatch : failAs(g, "HostVal");
    case MimeHostVal_mIpv6_chosen:
      return xeIpv6(g, &rec->u.mIpv6) == kMatch ? kMatch : failAs(g, "HostVal");
    case MimeHostVal_mHostNameVal_chosen:
      return putTok(g, rec->u.mHostNameVal) ? kMatch : failAs(g, "HostVal");
    default:
      failChoice(g, "HostVal");
      return failAs(g, "HostVal");
  }
}

// A host and a token are written bare, and only the mQStr choice gets quotes, so the choice stored
// in the record decides the form of the text.
uint16_t xeGenVal(ApGlb *g, const MimeGenVal *rec) {
  switch (rec->choice) {
    case MimeGenVal_mHostVal_chosen:
      return xeHostVal(g, &rec->u.mHostVal) == kMatch ? kMatch : failAs(g, "GenVal");
    case MimeGenVal_mQStr_chosen:
      return putQStr(g, rec->u.mQStr) ? kMatch : failAs(g, "GenVal");
    case MimeGenVal_mToken_chosen:
      return putTok(g, rec->u.mToken) ? kMatch : failAs(g, "GenVal");
    default:
      failChoice(g, "GenVal");
      return failAs(g, "GenVal");
  }
}

// The value is optional: with the bit clear only the name goes out, as in "a", and with it set the
// result is "a=b". The equals sign is tied to the bit, not to whether the value has any text.
uint16_t xeGenPrm(ApGlb *g, const MimeGenPrm *rec) {
  if (!putTok(g, rec->mGenPrmName)) return failAs(g, "GenPrm");
  if (rec->bit_mask & MimeGenPrm_mGenPrmValue_present) {
    if (!putByte(g, '=') || xeGenVal(g, &rec->mGenPrmValue) != kMatch) return failAs(g, "GenPrm");
  }
  return kMatch;
}

// The fixed start of the parameter comes from the cut table, so the record holds just what follows
// it, either as an enumerated value or as a token.
uint16_t xeHandlingPrm(ApGlb *g, const MimeHandlingPrm *rec) {
  if (!putCut(g, kCut, kCutHandling)) return failAs(g, "HandlingPrm");
  bool ok;
  if (rec->choice == MimeHandlingPrm_mBasicHandling_chosen) {
    const char *w = handlingWord(rec->u.mBasicHandling);
    ok = w != nullptr ? putText(g, w) : (failChoice(g, "HandlingPrm"), false);
  } else if (rec->choice == MimeHandlingPrm_mOtherHandling_chosen) {
    ok = putTok(g, rec->u.mOtherHandling);
  } else {
    failChoice(g, "HandlingPrm");
    ok = false;
  }
  return ok ? kMatch : failAs(g, "HandlingPrm");
}

// Only picks the form of the parameter and adds its name to the trail. It writes no separator;
// xeContDisp does that.
uint16_t xeDispPrm(ApGlb *g, const MimeDispPrm *rec) {
  switch (rec->choice) {
    case MimeDispPrm_mHandlingPrm_chosen:
      return xeHandlingPrm(g, &rec->u.mHandlingPrm) == kMatch ? kMatch : failAs(g, "DispPrm");
    case MimeDispPrm_mGenPrm_chosen:
      return xeGenPrm(g, &rec->u.mGenPrm) == kMatch ? kMatch : failAs(g, "DispPrm");
    default:
      failChoice(g, "DispPrm");
      return failAs(g, "DispPrm");
  }
}

// The type comes first, then a semicolon in front of each parameter, which leaves none at the end:
// a type x with parameters a=b and c gives "x;a=b;c".
uint16_t xeContDisp(ApGlb *g, const MimeContDisp *rec) {
  if (!putCut(g, kCut, kCutContDisp) || _xeMimeMsg_MimeDispType(g, &rec->mDispType) != kMatch)
    return failAs(g, "ContDisp");
  if (rec->bit_mask & MimeContDisp_mDispPrmList_present) {
    // The bit promises at least one node, so a null head is reported as an error and not written
    // as a header without parameters.
    if (rec->mDispPrmList == nullptr) {
      failNullList(g, "dispPrmList");
      return fail2(g, "DispPrmList", "ContDisp");
    }
    for (const MimeDispPrmList_ *n = rec->mDispPrmList; n != nullptr; n = n->next)
      if (!putByte(g, ';') || xeDispPrm(g, &n->value) != kMatch)
        return fail2(g, "DispPrmList", "ContDisp");
  }
  if (!putCut(g, kCut, kCutContDispEnd)) return failAs(g, "ContDisp");
  return kMatch;
}

// Called only when the presence bit is set, which is why a null head is a failure here. A null
// name or value writes nothing, but the colon and the line end still go out for that node.
uint16_t xeExtHdrList(ApGlb *g, const MimeExtHdrList_ *first) {
  if (first == nullptr) {
    failNullList(g, "extHdrList");
    return failAs(g, "ExtHdrList");
  }
  for (const MimeExtHdrList_ *n = first; n != nullptr; n = n->next) {
    const MimeExtHdr &e = n->value;
    if (!putTok(g, e.mHdrName) || !putByte(g, ':') || !mimeMsgEncPutCounted(g, e.mHdrValue) ||
        !putCut(g, kCut, kCutExtHdrEnd))
      return fail2(g, "ExtHdr", "ExtHdrList");
  }
  return kMatch;
}

}  // namespace

// Writes the bare type without header name or line end; xeContDisp supplies both around it.
uint16_t _xeMimeMsg_MimeDispType(ApGlb *g, const MimeDispType *rec) {
  bool ok;
  if (rec->choice == MimeDispType_mBasicDispType_chosen) {
    const char *w = dispTypeWord(rec->u.mBasicDispType);
    ok = w != nullptr ? putText(g, w) : (failChoice(g, "DispType"), false);
  } else if (rec->choice == MimeDispType_mOtherDispType_chosen) {
    ok = putTok(g, rec->u.mOtherDispType);
  } else {
    failChoice(g, "DispType");
    ok = false;
  }
  return ok ? kMatch : failAs(g, "DispType");
}

// Puts the slash between type and subtype and a semicolon before each parameter, as in
// "text/plain;charset=utf-8". The line end comes last, after the list, so a failure in a parameter
// leaves the line without its end.
uint16_t _xeMimeMsg_MimeContType(ApGlb *g, const MimeContType *rec) {
  if (!putCut(g, kCut, kCutContType) || xeMType(g, &rec->mMType) != kMatch || !putByte(g, '/') ||
      !putTok(g, rec->mMSubType))
    return failAs(g, "ContType");
  if (rec->bit_mask & MimeContType_mMPrmList_present) {
    if (rec->mMPrmList == nullptr) {
      failNullList(g, "mPrmList");
      return fail2(g, "MPrmList", "ContType");
    }
    for (const MimeMPrmList_ *n = rec->mMPrmList; n != nullptr; n = n->next)
      if (!putByte(g, ';') || xeMPrm(g, &n->value) != kMatch)
        return fail2(g, "MPrmList", "ContType");
  }
  if (!putCut(g, kCut, kCutContTypeEnd)) return failAs(g, "ContType");
  return kMatch;
}

// Writes members by their bits in a fixed order and not in the order they were read. Each helper
// has already named its own rule when it fails, so this level adds just PartHeader.
uint16_t _xeMimeMsg_MimePartHeader(ApGlb *g, const MimePartHeader *rec) {
  const uint8_t bits = rec->bit_mask;
  const char *me = "PartHeader";
  if ((bits & MimePartHeader_mContType_present) &&
      _xeMimeMsg_MimeContType(g, &rec->mContType) != kMatch)
    return failAs(g, me);
  if ((bits & MimePartHeader_mContEnc_present) && xeContEnc(g, &rec->mContEnc) != kMatch)
    return failAs(g, me);
  if ((bits & MimePartHeader_mContDesc_present) && xeContDesc(g, &rec->mContDesc) != kMatch)
    return failAs(g, me);
  if ((bits & MimePartHeader_mContDisp_present) && xeContDisp(g, &rec->mContDisp) != kMatch)
    return failAs(g, me);
  // The room test runs after the name is written and does not look at the number: with 9 bytes
  // left even a length of 5 is refused, because 4294967295 would need 10.
  if (bits & MimePartHeader_mContLeng_present) {
    if (!putCut(g, kCut, kCutContLeng)) return failAs(g, me);
    // Room for the widest 32-bit value, whatever the number.
    if (g->mEncEnd - g->mEncPtr < 10) {
      g->mErrNo = apErr_Space;
      trail(g, "[Buffer Space too small] ");
      return failAs(g, me);
    }
    if (!putU32(g, rec->mContLeng) || !putCut(g, kCut, kCutContLengEnd)) return failAs(g, me);
  }
  if ((bits & MimePartHeader_mExtHdrList_present) && xeExtHdrList(g, rec->mExtHdrList) != kMatch)
    return failAs(g, me);
  // This line end closes the header block and is written even if no member is present.
  if (!putCut(g, kCut, kCutBlockEnd)) return failAs(g, me);
  return kMatch;
}

// mInMsg must point to a MimePartHeader, since the cast is unchecked. The inner writer does not
// end the text, so that is done here once the block is complete.
uint16_t _xepMimeMsg_MimePartHeader(ApGlb *g) {
  const auto *rec = reinterpret_cast<const MimePartHeader *>(g->mInMsg);
  if (_xeMimeMsg_MimePartHeader(g, rec) != kMatch) return kNoMatch;
  return endText(g) ? kMatch : kNoMatch;
}

// ---------------------------------------------------------------------------------------------
// Printer. A member's own lines belong to the rule of the record that holds it.

namespace {

// Where the writer leaves out a null token, the printer shows its label with an empty text.
const char *orEmpty(const char *s) { return s != nullptr ? s : ""; }

// Null is replaced by an empty text and length 0 together, so a stale length is never applied to
// the empty literal.
template <class T>
bool tCountedOf(ApGlb *g, uint16_t ind, const char *label, const T &v) {
  return tCounted(g, ind, label, v.value != nullptr ? v.value : "",
                  v.value != nullptr ? v.length : 0);
}
// Uses the same cap as the writer, so the dump shows just the characters that would be written,
// here without the added quotes.
bool tQStr(ApGlb *g, uint16_t ind, const char *label, const MimeQStr &q) {
  return tCounted(g, ind, label, q.value, qstrLen(q));
}

// Indexed by the stored enumerated value: 0 prints BasicMType_text and 6 BasicMType_multipart. The
// order must follow the enumeration; these names are for the dump, while the writer takes its
// words from mTypeWord.
constexpr const char *kMTypeNames[] = {
    "BasicMType_text",        "BasicMType_image",   "BasicMType_audio",    "BasicMType_video",
    "BasicMType_application", "BasicMType_message", "BasicMType_multipart"};
constexpr const char *kEncodingNames[] = {"BasicEncoding_7bit", "BasicEncoding_8bit",
                                          "BasicEncoding_binary", "BasicEncoding_quoted_printbale",
                                          "BasicEncoding_base64"};
constexpr const char *kDispTypeNames[] = {"BasicDispType_render", "BasicDispType_session",
                                          "BasicDispType_icon", "BasicDispType_alert",
                                          "BasicDispType_early_session"};
constexpr const char *kHandlingNames[] = {"BasicHandling_optional", "BasicHandling_required"};

// N comes from the array itself, so the bound follows when a name is added. As v is unsigned, one
// comparison covers the whole range; a value outside it gives null, which tEnumOrTok turns into a
// choice error.
template <size_t N>
const char *nameOf(const char *const (&names)[N], uint32_t v) {
  return v < N ? names[v] : nullptr;
}

// A choice between an enumerated value (choice 1) and a token (choice 2).
uint16_t tEnumOrTok(ApGlb *g, uint16_t ind, uint16_t choice, const char *enumName,
                    const char *tokLabel, const char *tok, const char *rule) {
  // enumName counts only for choice 1, so whatever a caller derives for it under choice 2 is
  // ignored. Callers pass tok as null unless the choice is 2, because otherwise the union does not
  // hold a token pointer.
  bool ok;
  if (choice == 1 && enumName != nullptr) {
    ok = tLine(g, ind, enumName);
  } else if (choice == 2) {
    ok = tNulText(g, ind, tokLabel, orEmpty(tok));
  } else {
    failChoice(g, rule);
    ok = false;
  }
  return ok ? kMatch : failAs(g, rule);
}

// Shows the two parts as separate labelled lines, without the brackets and the joining colon of
// the written form.
uint16_t tIpv6(ApGlb *g, const MimeIpv6 *rec, uint16_t ind) {
  bool ok =
      tNulText(g, ind, "mHexPart", orEmpty(rec->mHexPart)) &&
      (!(rec->bit_mask & MimeIpv6_mIpv4_present) || tNulText(g, ind, "mIpv4", orEmpty(rec->mIpv4)));
  return ok ? kMatch : failAs(g, "Ipv6");
}

// Simple values take one line at ind, while a nested record is opened and closed at ind with its
// contents two deeper. The cast is there because uint16_t plus an int yields an int.
uint16_t tHostVal(ApGlb *g, const MimeHostVal *rec, uint16_t ind) {
  uint16_t in = static_cast<uint16_t>(ind + 2);
  bool ok;
  switch (rec->choice) {
    case MimeHostVal_mIpv4_chosen:
      ok = tNulText(g, ind, "mIpv4", orEmpty(rec->u.mIpv4));
      break;
    case MimeHostVal_mIpv6_chosen:
      ok = tOpen(g, ind, "mIpv6") && tIpv6(g, &rec->u.mIpv6, in) == kMatch && tClose(g, ind);
      break;
    case MimeHostVal_mHostNameVal_chosen:
      ok = tNulText(g, ind, "mHostNameVal", orEmpty(rec->u.mHostNameVal));
      break;
    default:
      failChoice(g, "HostVal");
      ok = false;
  }
  return ok ? kMatch : failAs(g, "HostVal");
}

// Follows the same choices as xeGenVal, so a record with an unknown choice fails in the dump just
// as it does in the writer.
uint16_t tGenVal(ApGlb *g, const MimeGenVal *rec, uint16_t ind) {
  uint16_t in = static_cast<uint16_t>(ind + 2);
  bool ok;
  switch (rec->choice) {
    case MimeGenVal_mHostVal_chosen:
      ok = tOpen(g, ind, "mHostVal") && tHostVal(g, &rec->u.mHostVal, in) == kMatch &&
           tClose(g, ind);
      break;
    case MimeGenVal_mQStr_chosen:
      ok = tQStr(g, ind, "mQStr", rec->u.mQStr);
      break;
    case MimeGenVal_mToken_chosen:
      ok = tNulText(g, ind, "mToken", orEmpty(rec->u.mToken));
      break;
    default:
      failChoice(g, "GenVal");
      ok = false;
  }
  return ok ? kMatch : failAs(g, "GenVal");
}

// The value gets a block of its own only when its bit is set; otherwise mGenPrmValue is not looked
// at, as its choice may then hold nothing useful.
uint16_t tGenPrm(ApGlb *g, const MimeGenPrm *rec, uint16_t ind) {
  uint16_t in = static_cast<uint16_t>(ind + 2);
  bool ok = tNulText(g, ind, "mGenPrmName", orEmpty(rec->mGenPrmName)) &&
            (!(rec->bit_mask & MimeGenPrm_mGenPrmValue_present) ||
             (tOpen(g, ind, "mGenPrmValue") && tGenVal(g, &rec->mGenPrmValue, in) == kMatch &&
              tClose(g, ind)));
  return ok ? kMatch : failAs(g, "GenPrm");
}

// Records the null-list error, then the list's rule, then the holder's, in the inner-to-outer
// order of the trail. It returns the failure, so callers can return it directly.
uint16_t tNullList(ApGlb *g, const char *member, const char *listRule, const char *holder) {
  failNullList(g, member);
  failAs(g, listRule);
  return failAs(g, holder);
}

}  // namespace

// Prints only the fields of the parameter; the caller opens and closes the block around them. The
// choice is looked at only if the name line succeeded, so a choice error is not added on top of an
// earlier failure.
uint16_t _xtMimeMsg_MimeMPrm(ApGlb *g, const MimeMPrm *rec, uint16_t spPos) {
  bool ok = tNulText(g, spPos, "mMAttribute", orEmpty(rec->mMAttribute));
  if (ok) {
    if (rec->choice == MimeMPrm_mMValueToken_chosen) {
      ok = tNulText(g, spPos, "mMValueToken", orEmpty(rec->u.mMValueToken));
    } else if (rec->choice == MimeMPrm_mMValueQStr_chosen) {
      ok = tQStr(g, spPos, "mMValueQStr", rec->u.mMValueQStr);
    } else {
      failChoice(g, "MPrm");
      ok = false;
    }
  }
  return ok ? kMatch : failAs(g, "MPrm");
}

// spPos is the indent of the member lines. In a dump of a whole part header it is 4, so the list
// opens at 4, each mMPrm at 6, and the fields of a parameter at 8.
uint16_t _xtMimeMsg_MimeContType(ApGlb *g, const MimeContType *rec, uint16_t spPos) {
  const uint16_t in2 = static_cast<uint16_t>(spPos + 2), in4 = static_cast<uint16_t>(spPos + 4);
  const char *me = "ContType";
  const MimeMType &t = rec->mMType;
  // The tests run left to right and stop at the first failure, so a block is not closed after its
  // contents failed. The token pointer is read from the union only for choice 2.
  if (!tOpen(g, spPos, "mMType") ||
      tEnumOrTok(g, in2, t.choice, nameOf(kMTypeNames, t.u.mBasicMType), "mOtherMType",
                 t.choice == 2 ? t.u.mOtherMType : nullptr, "MType") != kMatch ||
      !tClose(g, spPos) || !tNulText(g, spPos, "mMSubType", orEmpty(rec->mMSubType)))
    return failAs(g, me);
  if (rec->bit_mask & MimeContType_mMPrmList_present) {
    if (rec->mMPrmList == nullptr) return tNullList(g, "mPrmList", "MPrmList", me);
    if (!tOpen(g, spPos, "mMPrmList")) return failAs(g, me);
    for (const MimeMPrmList_ *n = rec->mMPrmList; n != nullptr; n = n->next) {
      if (!tOpen(g, in2, "mMPrm") || _xtMimeMsg_MimeMPrm(g, &n->value, in4) != kMatch ||
          !tClose(g, in2))
        return fail2(g, "MPrmList", me);
    }
    if (!tClose(g, spPos)) return failAs(g, me);
  }
  return kMatch;
}

// Prints a single line and opens no block; tContDisp puts the mDispType block around it.
uint16_t _xtMimeMsg_MimeDispType(ApGlb *g, const MimeDispType *rec, uint16_t spPos) {
  return tEnumOrTok(g, spPos, rec->choice, nameOf(kDispTypeNames, rec->u.mBasicDispType),
                    "mOtherDispType", rec->choice == 2 ? rec->u.mOtherDispType : nullptr,
                    "DispType");
}

// Both forms get a labelled block at spPos with contents two deeper. A failure inside has already
// named HandlingPrm or GenPrm, so only DispPrm is added.
uint16_t _xtMimeMsg_MimeDispPrm(ApGlb *g, const MimeDispPrm *rec, uint16_t spPos) {
  const uint16_t in = static_cast<uint16_t>(spPos + 2);
  bool ok;
  if (rec->choice == MimeDispPrm_mHandlingPrm_chosen) {
    const MimeHandlingPrm &h = rec->u.mHandlingPrm;
    ok = tOpen(g, spPos, "mHandlingPrm") &&
         tEnumOrTok(g, in, h.choice, nameOf(kHandlingNames, h.u.mBasicHandling), "mOtherHandling",
                    h.choice == 2 ? h.u.mOtherHandling : nullptr, "HandlingPrm") == kMatch &&
         tClose(g, spPos);
  } else if (rec->choice == MimeDispPrm_mGenPrm_chosen) {
    ok =
        tOpen(g, spPos, "mGenPrm") && tGenPrm(g, &rec->u.mGenPrm, in) == kMatch && tClose(g, spPos);
  } else {
    failChoice(g, "DispPrm");
    ok = false;
  }
  return ok ? kMatch : failAs(g, "DispPrm");
}

// Neither helper names a rule on failure, so ExtHdr is recorded here and the list rule by the
// caller.
uint16_t _xtMimeMsg_MimeExtHdr(ApGlb *g, const MimeExtHdr *rec, uint16_t spPos) {
  bool ok = tNulText(g, spPos, "mHdrName", orEmpty(rec->mHdrName)) &&
            tCountedOf(g, spPos, "mHdrValue", rec->mHdrValue);
  return ok ? kMatch : failAs(g, "ExtHdr");
}

namespace {

// The type is always printed, the parameter list only when its bit is set. Opening or closing the
// list is charged to ContDisp, a failure inside an entry to DispPrmList and then ContDisp.
uint16_t tContDisp(ApGlb *g, const MimeContDisp *rec, uint16_t ind) {
  const uint16_t in2 = static_cast<uint16_t>(ind + 2), in4 = static_cast<uint16_t>(ind + 4);
  const char *me = "ContDisp";
  if (!tOpen(g, ind, "mDispType") || _xtMimeMsg_MimeDispType(g, &rec->mDispType, in2) != kMatch ||
      !tClose(g, ind))
    return failAs(g, me);
  if (rec->bit_mask & MimeContDisp_mDispPrmList_present) {
    if (rec->mDispPrmList == nullptr) return tNullList(g, "dispPrmList", "DispPrmList", me);
    if (!tOpen(g, ind, "mDispPrmList")) return failAs(g, me);
    for (const MimeDispPrmList_ *n = rec->mDispPrmList; n != nullptr; n = n->next) {
      if (!tOpen(g, in2, "mDispPrm") || _xtMimeMsg_MimeDispPrm(g, &n->value, in4) != kMatch ||
          !tClose(g, in2))
        return fail2(g, "DispPrmList", me);
    }
    if (!tClose(g, ind)) return failAs(g, me);
  }
  return kMatch;
}

// Does not report a null list itself: it would print nothing and succeed.
// _xtMimeMsg_MimePartHeader tests the head before calling.
uint16_t tExtHdrList(ApGlb *g, const MimeExtHdrList_ *first, uint16_t ind) {
  const uint16_t in2 = static_cast<uint16_t>(ind + 2);
  for (const MimeExtHdrList_ *n = first; n != nullptr; n = n->next) {
    if (!tOpen(g, ind, "mExtHdr") || _xtMimeMsg_MimeExtHdr(g, &n->value, in2) != kMatch ||
        !tClose(g, ind))
      return failAs(g, "ExtHdrList");
  }
  return kMatch;
}

}  // namespace

// Mirrors the writer's member order. Labels stand at spPos and contents two deeper, and a block
// that was opened must be closed at the same indent before the next member starts.
uint16_t _xtMimeMsg_MimePartHeader(ApGlb *g, const MimePartHeader *rec, uint16_t spPos) {
  const uint8_t bits = rec->bit_mask;
  const uint16_t in = static_cast<uint16_t>(spPos + 2);
  const char *me = "PartHeader";
  if (bits & MimePartHeader_mContType_present) {
    if (!tOpen(g, spPos, "mContType")) return failAs(g, me);
    if (_xtMimeMsg_MimeContType(g, &rec->mContType, in) != kMatch) return failAs(g, me);
    if (!tClose(g, spPos)) return failAs(g, me);
  }
  if (bits & MimePartHeader_mContEnc_present) {
    const MimeContEnc &e = rec->mContEnc;
    if (!tOpen(g, spPos, "mContEnc") ||
        tEnumOrTok(g, in, e.choice, nameOf(kEncodingNames, e.u.mBasicEncoding), "mOtherEncoding",
                   e.choice == 2 ? e.u.mOtherEncoding : nullptr, "ContEnc") != kMatch ||
        !tClose(g, spPos))
      return failAs(g, me);
  }
  if (bits & MimePartHeader_mContDesc_present) {
    if (!tOpen(g, spPos, "mContDesc")) return failAs(g, me);
    // tCountedOf names no rule, and mContDesc has no printing function of its own, so ContDesc is
    // added here ahead of PartHeader.
    if (!tCountedOf(g, in, "mText", rec->mContDesc.mText)) return fail2(g, "ContDesc", me);
    if (!tClose(g, spPos)) return failAs(g, me);
  }
  if (bits & MimePartHeader_mContDisp_present) {
    if (!tOpen(g, spPos, "mContDisp") || tContDisp(g, &rec->mContDisp, in) != kMatch ||
        !tClose(g, spPos))
      return failAs(g, me);
  }
  if ((bits & MimePartHeader_mContLeng_present) && !tU32(g, spPos, "mContLeng", rec->mContLeng))
    return failAs(g, me);
  if (bits & MimePartHeader_mExtHdrList_present) {
    // Tested before the block is opened, so a null list leaves no open mExtHdrList label in the
    // dump.
    if (rec->mExtHdrList == nullptr) return tNullList(g, "extHdrList", "ExtHdrList", me);
    if (!tOpen(g, spPos, "mExtHdrList") || tExtHdrList(g, rec->mExtHdrList, in) != kMatch ||
        !tClose(g, spPos))
      return failAs(g, me);
  }
  return kMatch;
}

// Starts the members at indent 2, inside the root. If opening, printing or closing fails, the
// later steps are skipped and tTerminate ends what has been printed so far.
uint16_t _xtpMimeMsg_MimePartHeader(ApGlb *g) {
  const auto *rec = reinterpret_cast<const MimePartHeader *>(g->mInMsg);
  bool ok = tRootOpen(g, false, "PartHeader") && _xtMimeMsg_MimePartHeader(g, rec, 2) == kMatch &&
            tRootClose(g);
  if (ok) return kMatch;
  tTerminate(g);
  return kNoMatch;
}

}  // namespace mimemsg

// The feature-parameter codec's writer and printer. The writer puts the members back in record
// order with the grammar's literals between them and no white space of its own; the printer
// lists a record as an indented trace, one line per member. On a failure the error text names
// every rule being written, innermost first.
#include <cstdio>
#include <cstring>

#include "app/QALM/FeatPrefAbnfInt.h"

using namespace aprt;

namespace featprefabnf {

namespace {

// putCut picks a literal out of this table by an index such as kCutQ, so the table and those
// indices have to change together.
const unsigned char *const kCut = FeatPrefAbnf_FP_CutArr;

// A text as stored; a null text writes nothing.
bool putTok(ApGlb *g, const char *s) { return s == nullptr || putText(g, s); }
// Inline texts never yield more than the record holds.
size_t inlineLen(uint16_t n) { return n < kFpStrMax ? n : kFpStrMax; }
// Serves the authorities and the string values, which share the {length, value} shape. A zero
// length succeeds without looking at the pointer; a null pointer with a length above zero fails,
// whereas putTok lets a null text pass as nothing to write.
template <class T>
bool putRef(ApGlb *g, const T &r) {
  return r.length == 0 || (r.value != nullptr && put(g, r.value, r.length));
}

// Each level calls this as it unwinds, which builds the chain of rule names. In the "return
// failNullList(...), fail(g, me)" form the comma operator records the cause first, then the rule,
// and returns the value of fail.
uint16_t fail(ApGlb *g, const char *rule) { return failAs(g, rule); }

// Segments joined with "/".
template <class Node>
bool putSegments(ApGlb *g, const Node *n) {
  // The slash goes before every node but the first, so a caller that needs a leading "/" writes it
  // itself. An empty segment keeps its place: "a", a null text and "b" give "a//b". A null list
  // writes nothing and succeeds, which is why callers for whom the path is mandatory test for null
  // beforehand.
  for (bool firstSeg = true; n != nullptr; n = n->next, firstSeg = false)
    if ((!firstSeg && !putByte(g, '/')) || !putTok(g, n->value)) return false;
  return true;
}

// Both alternatives begin with "/", so it is written before the choice is looked at and the net
// path adds only the second one. Authority "host", path nodes "a" and "b" and query "x" give
// "//host/a/b?x"; the same nodes as a path without authority give "/a/b".
uint16_t xeHierPart(ApGlb *g, const FP_HierPart *rec) {
  const char *me = "HierPart";
  if (!putByte(g, '/')) return fail(g, me);
  switch (rec->choice) {
    case FP_HierPart_mNetPath_chosen: {
      const FP_NetPath &np = rec->u.mNetPath;
      if (!putByte(g, '/') || !putRef(g, np.mAuthority)) return fail(g, me);
      if (np.bit_mask & FP_NetPath_mAbsPath_present) {
        // The bit promises at least one node. A set bit with a null list is reported as a broken
        // record instead of being written as if there were no path.
        if (np.mAbsPath == nullptr) return failNullList(g, "absPath"), fail(g, me);
        // Here every node brings its own "/", the first included, because nothing after the
        // authority has written one yet. putSegments would leave the first slash out.
        for (const FP_AbsPath_ *n = np.mAbsPath; n != nullptr; n = n->next)
          if (!putByte(g, '/') || !putTok(g, n->value)) return fail(g, me);
      }
      break;
    }
    case FP_HierPart_mAbsPathNoSlash_chosen:
      if (rec->u.mAbsPathNoSlash == nullptr) return failNullList(g, "absPathNoSlash"), fail(g, me);
      if (!putSegments(g, rec->u.mAbsPathNoSlash)) return fail(g, me);
      break;
    default:
      return failChoice(g, me), fail(g, me);
  }
  // The query belongs to the hierarchical part as a whole, so it follows either alternative and is
  // tested outside the switch. Only the bit decides: a selected query with a null text still
  // writes the "?".
  if ((rec->bit_mask & FP_HierPart_mQuery_present) && (!putByte(g, '?') || !putTok(g, rec->mQuery)))
    return fail(g, me);
  return kMatch;
}

uint16_t xeAbsUri(ApGlb *g, const FP_AbsUri *rec) {
  const char *me = "AbsUri";
  if (!putTok(g, rec->mScheme) || !putByte(g, ':')) return fail(g, me);
  switch (rec->choice) {
    case FP_AbsUri_mHierPart_chosen:
      if (xeHierPart(g, &rec->u.mHierPart) != kMatch) return fail(g, me);
      return kMatch;
    case FP_AbsUri_mOpaquePart_chosen:
      // No slash is written between the ":" and an opaque part: scheme "tel" with the text "123"
      // gives "tel:123".
      return putTok(g, rec->u.mOpaquePart) ? kMatch : fail(g, me);
    default:
      return failChoice(g, me), fail(g, me);
  }
}

// Writes the address form that stands without angle brackets. It has no query member, and the
// nested hierarchical and net path records are written in place, so this function also adds their
// rule names to the error text.
uint16_t xeAbsUriNP(ApGlb *g, const FP_AbsUriNP *rec) {
  const char *me = "AbsUriNP";
  if (!putTok(g, rec->mScheme) || !putByte(g, ':')) return fail(g, me);
  if (rec->choice == FP_AbsUriNP_mOpaquePartNP_chosen)
    return putTok(g, rec->u.mOpaquePartNP) ? kMatch : fail(g, me);
  // The opaque alternative has returned by now and any other unknown choice is refused here, so
  // the union is read as a hierarchical part only when it holds one.
  if (rec->choice != FP_AbsUriNP_mHierPartNP_chosen) return failChoice(g, me), fail(g, me);
  const FP_HierPartNP &hp = rec->u.mHierPartNP;
  if (!putByte(g, '/')) return fail(g, me);
  switch (hp.choice) {
    case FP_HierPartNP_mNetPathNP_chosen: {
      const FP_NetPathNP &np = hp.u.mNetPathNP;
      if (!putByte(g, '/') || !putRef(g, np.mAuthorityNP)) return fail(g, "NetPathNP"), fail(g, me);
      // This record has no bit mask; the pointer itself tells whether there is a path. A null one
      // is therefore valid and ends the text after the authority, while nodes "a" and "b" add
      // "/a/b".
      if (np.mAbsPathNP != nullptr && (!putByte(g, '/') || !putSegments(g, np.mAbsPathNP)))
        return fail(g, "NetPathNP"), fail(g, me);
      return kMatch;
    }
    case FP_HierPartNP_mAbsPathNP_chosen:
      // Here the path is the chosen alternative and not an optional tail, so a null list is an
      // error, unlike in the net path case above.
      if (hp.u.mAbsPathNP == nullptr) return failNullList(g, "absPathNP"), fail(g, me);
      return putSegments(g, hp.u.mAbsPathNP) ? kMatch : fail(g, me);
    default:
      return failChoice(g, "HierPartNP"), fail(g, me);
  }
}

// The angle brackets are written with or without a display name. No space separates the name from
// "<": an unquoted name "Bob" gives "Bob<" followed by the URI and ">".
uint16_t xeNameAddr(ApGlb *g, const FP_NameAddr *rec) {
  const char *me = "NameAddr";
  if (rec->bit_mask & FP_NameAddr_mDisplayName_present) {
    const FP_DisplayName &d = rec->mDisplayName;
    bool ok;
    // The length comes from the record, so inlineLen caps it at the array size: a length of 200
    // writes 128 bytes, not whatever follows the array. The quoted branch puts back the quotes but
    // escapes nothing, because quoted pairs are held as they were written and a second escaping
    // would double the backslashes.
    if (d.choice == FP_DisplayName_mTStr_chosen)
      ok = put(g, d.u.mTStr.value, inlineLen(d.u.mTStr.length));
    else if (d.choice == FP_DisplayName_mQStr_chosen)
      ok = putByte(g, '"') && put(g, d.u.mQStr.value, inlineLen(d.u.mQStr.length)) &&
           putByte(g, '"');
    else
      return failChoice(g, "DisplayName"), fail(g, me);
    if (!ok) return fail(g, "DisplayName"), fail(g, me);
  }
  if (!putByte(g, '<') || xeAbsUri(g, &rec->mAbsUri) != kMatch || !putByte(g, '>'))
    return fail(g, me);
  return kMatch;
}

uint16_t xeUriAddr(ApGlb *g, const FP_UriAddr *rec) {
  const char *me = "UriAddr";
  uint16_t r;
  if (rec->choice == FP_UriAddr_mNameAddr_chosen)
    r = xeNameAddr(g, &rec->u.mNameAddr);
  else if (rec->choice == FP_UriAddr_mAbsUriNP_chosen)
    r = xeAbsUriNP(g, &rec->u.mAbsUriNP);
  else
    r = failChoice(g, me);
  // Relies on failChoice returning something other than kMatch, so that one exit adds this rule's
  // name for a bad choice as well as for a failed branch.
  return r == kMatch ? kMatch : fail(g, me);
}

uint16_t xeHostVal(ApGlb *g, const FP_HostVal *rec) {
  bool ok;
  switch (rec->choice) {
    case FP_HostVal_mIpv4_chosen:
      ok = putTok(g, rec->u.mIpv4);
      break;
    case FP_HostVal_mIpv6literal_chosen:
      // The record holds the address without its brackets, so they are put back here: "::1"
      // becomes "[::1]".
      ok = putByte(g, '[') && putTok(g, rec->u.mIpv6literal) && putByte(g, ']');
      break;
    case FP_HostVal_mHostNameVal_chosen:
      ok = putTok(g, rec->u.mHostNameVal);
      break;
    default:
      // Records the cause only; clearing ok lets the shared exit add the rule name after it.
      failChoice(g, "HostVal");
      ok = false;
  }
  return ok ? kMatch : fail(g, "HostVal");
}

// The "=" belongs to the value and is written only when the value bit is set: name "a" with token
// "b" gives "a=b", and without the bit just "a". The Accept-Contact writer has the same steps
// written out in xeAcPrms, so a change here is needed there too.
uint16_t xeGenPrm(ApGlb *g, const FP_GenPrm *rec) {
  if (!putTok(g, rec->mPrmName)) return fail(g, "GenPrm");
  if ((rec->bit_mask & FP_GenPrm_mPrmValue_present) &&
      (!putByte(g, '=') || _xeFeatPrefAbnf_FP_GenVal(g, &rec->mPrmValue) != kMatch))
    return fail(g, "GenPrm");
  return kMatch;
}

}  // namespace

// Shared by the generic parameters of all three roots. The caller has already written the "=", so
// this starts straight with the value.
uint16_t _xeFeatPrefAbnf_FP_GenVal(ApGlb *g, const FP_GenVal *rec) {
  bool ok;
  switch (rec->choice) {
    case FP_GenVal_mHostVal_chosen:
      ok = xeHostVal(g, &rec->u.mHostVal) == kMatch;
      break;
    case FP_GenVal_mQStr_chosen:
      // Quotes are added around the stored bytes, and quoted pairs among them go out unchanged, as
      // for a quoted display name.
      ok = putByte(g, '"') && put(g, rec->u.mQStr.value, inlineLen(rec->u.mQStr.length)) &&
           putByte(g, '"');
      break;
    case FP_GenVal_mToken_chosen:
      ok = putTok(g, rec->u.mToken);
      break;
    default:
      failChoice(g, "GenVal");
      ok = false;
  }
  return ok ? kMatch : fail(g, "GenVal");
}

// Writes one feature parameter without the ";" in front, which the list loops of the three roots
// supply. That lets the same function serve Contact, Accept-Contact and Reject-Contact.
uint16_t _xeFeatPrefAbnf_FP_FeaturePrm(ApGlb *g, const FP_FeaturePrm *rec) {
  const char *me = "FeaturePrm";
  const FP_EncFeatureTag &t = rec->mEncFeatureTag;
  if (t.choice == FP_EncFeatureTag_mBaseTags_chosen) {
    if (!putTok(g, t.u.mBaseTags)) return fail(g, me);
  } else if (t.choice == FP_EncFeatureTag_mOtherTags_chosen) {
    // The name is stored without its "+", so the sign has to come from the choice. A base tag is
    // written as it stands.
    if (!putByte(g, '+') || !putTok(g, t.u.mOtherTags)) return fail(g, me);
  } else {
    return failChoice(g, "EncFeatureTag"), fail(g, me);
  }
  // A parameter that stands for true is the bare tag: neither "=" nor quotes follow, and
  // mFeatureValue must not be read.
  if (!(rec->bit_mask & FP_FeaturePrm_mFeatureValue_present)) return kMatch;
  if (!putCut(g, kCut, kCutEqQuote)) return fail(g, me);
  const FP_FeatureValue &v = rec->mFeatureValue;
  if (v.choice == FP_FeatureValue_mStringValue_chosen) {
    // The angle brackets are not part of the stored bytes. They are what tells a string value from
    // a tag list, since both stand between the same quotes.
    if (!putByte(g, '<') || !putRef(g, v.u.mStringValue) || !putByte(g, '>')) return fail(g, me);
  } else if (v.choice == FP_FeatureValue_mTagValueList_chosen) {
    if (v.u.mTagValueList == nullptr) return failNullList(g, "tagValueList"), fail(g, me);
    for (const FP_TagValueList_ *n = v.u.mTagValueList; n != nullptr; n = n->next) {
      const FP_TagValue &tv = n->value;
      // The order is fixed: comma, "!", "#", then the token. A first node with bit_mask 0xC0 and
      // token "=5" followed by one with bit_mask 0 and token "a" gives "!#=5,a". The marks come
      // from the bits; the two char members are not read.
      if ((n != v.u.mTagValueList && !putByte(g, ',')) ||
          ((tv.bit_mask & FP_TagValue_mExclamationMark_present) && !putByte(g, '!')) ||
          ((tv.bit_mask & FP_TagValue_mNumericMark_present) && !putByte(g, '#')) ||
          !putTok(g, tv.mTokenNobang))
        return fail(g, me);
    }
  } else {
    return failChoice(g, "FeatureValue"), fail(g, me);
  }
  // Closes the quote for both kinds of value, so neither branch may return success before reaching
  // this line.
  return putByte(g, '"') ? kMatch : fail(g, me);
}

uint16_t _xeFeatPrefAbnf_FP_ContactPrms(ApGlb *g, const FP_ContactPrms *rec) {
  const char *me = "ContactPrms";
  switch (rec->choice) {
    case FP_ContactPrms_mCpQ_chosen: {
      char buf[32];
      // %g keeps six significant digits and drops trailing zeros, which hides the rounding of the
      // float: 0.7 is held as about 0.69999999 and still comes out as "0.7", and 1.0 as "1". The
      // longest result for a float is far below 32 bytes, so n is the length of the complete text.
      int n = snprintf(buf, sizeof(buf), "%g", static_cast<double>(rec->u.mCpQ));
      if (!putCut(g, kCut, kCutQ) || !put(g, buf, static_cast<size_t>(n))) return fail(g, me);
      return kMatch;
    }
    case FP_ContactPrms_mCpExpires_chosen:
      if (!putCut(g, kCut, kCutExpires) || !putU32(g, rec->u.mCpExpires)) return fail(g, me);
      return kMatch;
    case FP_ContactPrms_mFeaturePrm_chosen:
      return _xeFeatPrefAbnf_FP_FeaturePrm(g, &rec->u.mFeaturePrm) == kMatch ? kMatch : fail(g, me);
    case FP_ContactPrms_mGenPrm_chosen:
      return xeGenPrm(g, &rec->u.mGenPrm) == kMatch ? kMatch : fail(g, me);
    default:
      return failChoice(g, me), fail(g, me);
  }
}

// The root entry takes its record from g->mInMsg through a cast, so the caller must have put an
// FP_ContactValue there; nothing in the record identifies its type.
uint16_t _xepFeatPrefAbnf_FP_ContactValue(ApGlb *g) {
  const char *me = "ContactValue";
  const FP_ContactValue *rec = reinterpret_cast<const FP_ContactValue *>(g->mInMsg);
  if (xeUriAddr(g, &rec->mUriAddr) != kMatch) return fail(g, me);
  if (rec->bit_mask & FP_ContactValue_mPrmsList_present) {
    // A text without parameters is expressed by a clear bit, not by an empty list.
    if (rec->mPrmsList == nullptr) return failNullList(g, "contactPrmsList"), fail(g, me);
    for (const FP_ContactPrmsList_ *n = rec->mPrmsList; n != nullptr; n = n->next)
      if (!putByte(g, ';') || _xeFeatPrefAbnf_FP_ContactPrms(g, &n->value) != kMatch)
        return fail(g, me);
  }
  // endText runs only once the whole value is out. If it fails, the root fails too, even though
  // all members were written.
  return endText(g) ? kMatch : fail(g, me);
}

namespace {

uint16_t xeAcPrms(ApGlb *g, const FP_AcPrms *rec) {
  const char *me = "AcPrms";
  switch (rec->choice) {
    case FP_AcPrms_mFeaturePrm_chosen:
      return _xeFeatPrefAbnf_FP_FeaturePrm(g, &rec->u.mFeaturePrm) == kMatch ? kMatch : fail(g, me);
    case FP_AcPrms_mReqPrm_chosen:
      // "require" and "explicit" carry no data: the choice selects the literal and the char in the
      // union is not read.
      return putText(g, "require") ? kMatch : fail(g, me);
    case FP_AcPrms_mExplicitPrm_chosen:
      return putText(g, "explicit") ? kMatch : fail(g, me);
    case FP_AcPrms_mGenPrm_chosen: {
      // The same steps and rule names as xeGenPrm, written out in place. Keep the two alike, or a
      // generic parameter will come out differently in Accept-Contact than in Contact and
      // Reject-Contact.
      const FP_GenPrm &p = rec->u.mGenPrm;
      if (!putTok(g, p.mPrmName)) return fail(g, "GenPrm"), fail(g, me);
      if ((p.bit_mask & FP_GenPrm_mPrmValue_present) &&
          (!putByte(g, '=') || _xeFeatPrefAbnf_FP_GenVal(g, &p.mPrmValue) != kMatch))
        return fail(g, "GenPrm"), fail(g, me);
      return kMatch;
    }
    default:
      return failChoice(g, me), fail(g, me);
  }
}

// Reject-Contact has no alternatives for "require" and "explicit", so its choices are numbered
// differently: a generic parameter is 2 here but 4 in FP_AcPrms. The two records cannot share a
// switch.
uint16_t xeRcPrms(ApGlb *g, const FP_RcPrms *rec) {
  const char *me = "RcPrms";
  switch (rec->choice) {
    case FP_RcPrms_mFeaturePrm_chosen:
      return _xeFeatPrefAbnf_FP_FeaturePrm(g, &rec->u.mFeaturePrm) == kMatch ? kMatch : fail(g, me);
    case FP_RcPrms_mGenPrm_chosen:
      return xeGenPrm(g, &rec->u.mGenPrm) == kMatch ? kMatch : fail(g, me);
    default:
      return failChoice(g, me), fail(g, me);
  }
}

// Elements joined with ","; each "*" and, when its bit is set, ";" and a parameter per node.
template <class Node, class PNode, class F>
uint16_t xeStarList(ApGlb *g, const char *me, const char *elemName, const char *listName,
                    uint8_t bit, const Node *first, F &&prms) {
  // The root itself is the list, and a header value needs at least one "*", so an empty list is
  // refused. Two elements, the first with parameters "a" and "b" and the second with none, give
  // "*;a;b,*".
  if (first == nullptr) return failNullList(g, listName), fail(g, me);
  for (const Node *n = first; n != nullptr; n = n->next) {
    if ((n != first && !putByte(g, ',')) || !putByte(g, '*')) return fail(g, me);
    const auto &v = n->value;
    // An element without parameters is a bare "*". Its list pointer holds nothing of meaning while
    // the bit is clear, so it must not be fetched before this test.
    if (!(v.bit_mask & bit)) continue;
    const PNode *p = prms.list(v);
    // Three steps keep the error text innermost first: the null list, then the element's rule,
    // then the root's.
    if (p == nullptr) return failNullList(g, prms.mNullName), fail(g, elemName), fail(g, me);
    for (; p != nullptr; p = p->next)
      if (!putByte(g, ';') || prms.one(g, &p->value) != kMatch)
        return fail(g, elemName), fail(g, me);
  }
  return endText(g) ? kMatch : fail(g, me);
}

// Gives xeStarList what differs between the two headers: where an element keeps its parameters,
// how one is written, and the name to report for a null list. list() hands back the raw pointer
// and does not check the presence bit; xeStarList does that first.
struct AcPrmsOf {
  const char *mNullName = "acPrmsList";
  const FP_AcPrmsList_ *list(const FP_AcValue &v) const { return v.mAcPrmsList; }
  uint16_t one(ApGlb *g, const FP_AcPrms *p) const { return xeAcPrms(g, p); }
};
struct RcPrmsOf {
  const char *mNullName = "rcPrmsList";
  const FP_RcPrmsList_ *list(const FP_RcValue &v) const { return v.mRcPrmsList; }
  uint16_t one(ApGlb *g, const FP_RcPrms *p) const { return xeRcPrms(g, p); }
};

}  // namespace

uint16_t _xepFeatPrefAbnf_FP_AcceptContactValue(ApGlb *g) {
  // mInMsg points at the first element node itself, not at a variable holding the list pointer, so
  // a null mInMsg is an empty list and fails in xeStarList.
  const auto *first = reinterpret_cast<const FP_AcceptContactValue_ *>(g->mInMsg);
  return xeStarList<FP_AcceptContactValue_, FP_AcPrmsList_>(
      g, "AcceptContactValue", "AcValue", "acceptContactValue", FP_AcValue_mAcPrmsList_present,
      first, AcPrmsOf());
}

uint16_t _xepFeatPrefAbnf_FP_RejectContactValue(ApGlb *g) {
  const auto *first = reinterpret_cast<const FP_RejectContactValue_ *>(g->mInMsg);
  return xeStarList<FP_RejectContactValue_, FP_RcPrmsList_>(
      g, "RejectContactValue", "RcValue", "rejectContactValue", FP_RcValue_mRcPrmsList_present,
      first, RcPrmsOf());
}

// ---------------------------------------------------------------------------------------------
// Printers

namespace {

// Columns per nesting level. A block's opening and closing calls use the same indent and its
// members one step more.
constexpr uint16_t kStep = 2;

// A null text is shown as an empty one, so the member keeps its line in the trace.
bool tTxt(ApGlb *g, uint16_t ind, const char *label, const char *s) {
  return tNulText(g, ind, label, s != nullptr ? s : "");
}
// With a null pointer the length is dropped as well, so no bytes are read through it. The printer
// thus shows an empty value where putRef would fail.
template <class T>
bool tRef(ApGlb *g, uint16_t ind, const char *label, const T &r) {
  return tCounted(g, ind, label, r.value != nullptr ? r.value : "",
                  r.value != nullptr ? r.length : 0);
}
// An authority, its user info's password as "***".
template <class T>
bool tRefUserAt(ApGlb *g, uint16_t ind, const char *label, const T &r) {
  return tCountedUserAt(g, ind, label, r.value != nullptr ? r.value : "",
                        r.value != nullptr ? r.length : 0);
}

// A list of texts under its member name, one labelled line per node.
template <class Node>
bool tSegments(ApGlb *g, uint16_t ind, const char *member, const char *label, const Node *n) {
  // A null list would print an empty block and succeed, so callers that regard it as an error test
  // for it before calling.
  if (!tOpen(g, ind, member)) return false;
  for (; n != nullptr; n = n->next)
    if (!tTxt(g, ind + kStep, label, n->value)) return false;
  return tClose(g, ind);
}

}  // namespace

// Applies the same choice, bit and null list checks as xeHierPart. Under a Contact root this block
// opens at column 8, mNetPath at 10, mAuthority and mAbsPath at 12, and each mSegment at 14.
uint16_t _xtFeatPrefAbnf_FP_HierPart(ApGlb *g, const FP_HierPart *rec, uint16_t ind) {
  const char *me = "HierPart";
  const uint16_t in = ind + kStep;
  if (!tOpen(g, ind, "mHierPart")) return fail(g, me);
  switch (rec->choice) {
    case FP_HierPart_mNetPath_chosen: {
      const FP_NetPath &np = rec->u.mNetPath;
      if (!tOpen(g, in, "mNetPath") || !tRefUserAt(g, in + kStep, "mAuthority", np.mAuthority))
        return fail(g, me);
      if (np.bit_mask & FP_NetPath_mAbsPath_present) {
        if (np.mAbsPath == nullptr) return failNullList(g, "absPath"), fail(g, me);
        if (!tSegments(g, in + kStep, "mAbsPath", "mSegment", np.mAbsPath)) return fail(g, me);
      }
      // The net path block has to be closed before the query is printed, because mQuery is a
      // member of the hierarchical part and sits one level further out.
      if (!tClose(g, in)) return fail(g, me);
      break;
    }
    case FP_HierPart_mAbsPathNoSlash_chosen:
      if (rec->u.mAbsPathNoSlash == nullptr) return failNullList(g, "absPathNoSlash"), fail(g, me);
      if (!tSegments(g, in, "mAbsPathNoSlash", "mSegment", rec->u.mAbsPathNoSlash))
        return fail(g, me);
      break;
    default:
      return failChoice(g, me), fail(g, me);
  }
  if ((rec->bit_mask & FP_HierPart_mQuery_present) && !tTxt(g, in, "mQuery", rec->mQuery))
    return fail(g, me);
  return tClose(g, ind) ? kMatch : fail(g, me);
}

uint16_t _xtFeatPrefAbnf_FP_NetPathNP(ApGlb *g, const FP_NetPathNP *rec, uint16_t ind) {
  const char *me = "NetPathNP";
  if (!tOpen(g, ind, "mNetPathNP") || !tRefUserAt(g, ind + kStep, "mAuthorityNP", rec->mAuthorityNP))
    return fail(g, me);
  // As in the writer, a null pointer means that the text has no path; the member is then left out
  // of the trace without an error.
  if (rec->mAbsPathNP != nullptr &&
      !tSegments(g, ind + kStep, "mAbsPathNP", "mSegmentNP", rec->mAbsPathNP))
    return fail(g, me);
  return tClose(g, ind) ? kMatch : fail(g, me);
}

// The name-addr, display name and URI records are printed in place, so the blocks opened here must
// also be closed here on every successful path. A failed path leaves them open and returns; the
// root printer then ends the trace.
uint16_t _xtFeatPrefAbnf_FP_UriAddr(ApGlb *g, const FP_UriAddr *rec, uint16_t ind) {
  const char *me = "UriAddr";
  const uint16_t in = ind + kStep;
  if (!tOpen(g, ind, "mUriAddr")) return fail(g, me);
  if (rec->choice == FP_UriAddr_mNameAddr_chosen) {
    const FP_NameAddr &na = rec->u.mNameAddr;
    const uint16_t in2 = in + kStep;
    if (!tOpen(g, in, "mNameAddr")) return fail(g, me);
    if (na.bit_mask & FP_NameAddr_mDisplayName_present) {
      const FP_DisplayName &d = na.mDisplayName;
      // ok carries the result of opening the block into the branches, so nothing is printed inside
      // a block that failed to open. A bad choice returns at once whatever ok holds.
      bool ok = tOpen(g, in2, "mDisplayName");
      if (d.choice == FP_DisplayName_mTStr_chosen)
        ok = ok && tCounted(g, in2 + kStep, "mTStr", d.u.mTStr.value, inlineLen(d.u.mTStr.length));
      else if (d.choice == FP_DisplayName_mQStr_chosen)
        ok = ok && tCounted(g, in2 + kStep, "mQStr", d.u.mQStr.value, inlineLen(d.u.mQStr.length));
      else
        return failChoice(g, "DisplayName"), fail(g, me);
      if (!ok || !tClose(g, in2)) return fail(g, me);
    }
    const FP_AbsUri &au = na.mAbsUri;
    if (!tOpen(g, in2, "mAbsUri") || !tTxt(g, in2 + kStep, "mScheme", au.mScheme))
      return fail(g, me);
    if (au.choice == FP_AbsUri_mHierPart_chosen) {
      if (_xtFeatPrefAbnf_FP_HierPart(g, &au.u.mHierPart, in2 + kStep) != kMatch)
        return fail(g, me);
    } else if (au.choice == FP_AbsUri_mOpaquePart_chosen) {
      // Printed through tNulUserAt and not tTxt: in a URI such as sip:user:pw@host no slash
      // follows the scheme, so the user info sits in the opaque part and not in an authority.
      if (!tNulUserAt(g, in2 + kStep, "mOpaquePart", au.u.mOpaquePart != nullptr ? au.u.mOpaquePart : "")) return fail(g, me);
    } else {
      return failChoice(g, "AbsUri"), fail(g, me);
    }
    // Inner block first: mAbsUri, then mNameAddr. The address block itself is closed at the common
    // exit below.
    if (!tClose(g, in2) || !tClose(g, in)) return fail(g, me);
  } else if (rec->choice == FP_UriAddr_mAbsUriNP_chosen) {
    const FP_AbsUriNP &au = rec->u.mAbsUriNP;
    const uint16_t in2 = in + kStep;
    if (!tOpen(g, in, "mAbsUriNP") || !tTxt(g, in2, "mScheme", au.mScheme)) return fail(g, me);
    if (au.choice == FP_AbsUriNP_mHierPartNP_chosen) {
      const FP_HierPartNP &hp = au.u.mHierPartNP;
      if (!tOpen(g, in2, "mHierPartNP")) return fail(g, me);
      if (hp.choice == FP_HierPartNP_mNetPathNP_chosen) {
        if (_xtFeatPrefAbnf_FP_NetPathNP(g, &hp.u.mNetPathNP, in2 + kStep) != kMatch)
          return fail(g, me);
      } else if (hp.choice == FP_HierPartNP_mAbsPathNP_chosen) {
        // The path is the chosen alternative here, so null is refused; tSegments alone would print
        // it as an empty block.
        if (hp.u.mAbsPathNP == nullptr) return failNullList(g, "absPathNP"), fail(g, me);
        if (!tSegments(g, in2 + kStep, "mAbsPathNP", "mSegmentNP", hp.u.mAbsPathNP))
          return fail(g, me);
      } else {
        return failChoice(g, "HierPartNP"), fail(g, me);
      }
      if (!tClose(g, in2)) return fail(g, me);
    } else if (au.choice == FP_AbsUriNP_mOpaquePartNP_chosen) {
      // Same treatment as mOpaquePart above, since an address without angle brackets can carry
      // user info in the same place.
      if (!tNulUserAt(g, in2, "mOpaquePartNP", au.u.mOpaquePartNP != nullptr ? au.u.mOpaquePartNP : "")) return fail(g, me);
    } else {
      return failChoice(g, "AbsUriNP"), fail(g, me);
    }
    if (!tClose(g, in)) return fail(g, me);
  } else {
    return failChoice(g, me), fail(g, me);
  }
  return tClose(g, ind) ? kMatch : fail(g, me);
}

// Called by the parameter printers of all three roots. A parameter without a value shows only its
// mEncFeatureTag block; no line is added to say that it stands for true.
uint16_t _xtFeatPrefAbnf_FP_FeaturePrm(ApGlb *g, const FP_FeaturePrm *rec, uint16_t ind) {
  const char *me = "FeaturePrm";
  const uint16_t in = ind + kStep;
  const FP_EncFeatureTag &t = rec->mEncFeatureTag;
  if (!tOpen(g, ind, "mFeaturePrm") || !tOpen(g, in, "mEncFeatureTag")) return fail(g, me);
  if (t.choice == FP_EncFeatureTag_mBaseTags_chosen) {
    if (!tTxt(g, in + kStep, "mBaseTags", t.u.mBaseTags)) return fail(g, me);
  } else if (t.choice == FP_EncFeatureTag_mOtherTags_chosen) {
    if (!tTxt(g, in + kStep, "mOtherTags", t.u.mOtherTags)) return fail(g, me);
  } else {
    return failChoice(g, "EncFeatureTag"), fail(g, me);
  }
  if (!tClose(g, in)) return fail(g, me);
  if (rec->bit_mask & FP_FeaturePrm_mFeatureValue_present) {
    const FP_FeatureValue &v = rec->mFeatureValue;
    const uint16_t in2 = in + kStep;
    if (!tOpen(g, in, "mFeatureValue")) return fail(g, me);
    if (v.choice == FP_FeatureValue_mStringValue_chosen) {
      if (!tRef(g, in2, "mStringValue", v.u.mStringValue)) return fail(g, me);
    } else if (v.choice == FP_FeatureValue_mTagValueList_chosen) {
      if (v.u.mTagValueList == nullptr) return failNullList(g, "tagValueList"), fail(g, me);
      if (!tOpen(g, in2, "mTagValueList")) return fail(g, me);
      for (const FP_TagValueList_ *n = v.u.mTagValueList; n != nullptr; n = n->next) {
        const FP_TagValue &tv = n->value;
        // Two steps, because each tag value has a block of its own one step inside the list. Under
        // a Contact root mTagValueList is at column 10, mTagValue at 12 and its members at 14.
        const uint16_t in4 = in2 + 2 * kStep;
        // The marks are printed as fixed lines chosen by the bits, as the char members hold no
        // data. The && and || chain stops at the first failed line, so one exit covers the whole
        // node.
        if (!tOpen(g, in2 + kStep, "mTagValue") ||
            ((tv.bit_mask & FP_TagValue_mExclamationMark_present) &&
             !tLine(g, in4, "mExclamationMark !")) ||
            ((tv.bit_mask & FP_TagValue_mNumericMark_present) &&
             !tLine(g, in4, "mNumericMark #")) ||
            !tTxt(g, in4, "mTokenNobang", tv.mTokenNobang) || !tClose(g, in2 + kStep))
          return fail(g, me);
      }
      if (!tClose(g, in2)) return fail(g, me);
    } else {
      return failChoice(g, "FeatureValue"), fail(g, me);
    }
    if (!tClose(g, in)) return fail(g, me);
  }
  return tClose(g, ind) ? kMatch : fail(g, me);
}

uint16_t _xtFeatPrefAbnf_FP_GenPrm(ApGlb *g, const FP_GenPrm *rec, uint16_t ind) {
  const char *me = "GenPrm";
  const uint16_t in = ind + kStep;
  if (!tOpen(g, ind, "mGenPrm") || !tTxt(g, in, "mPrmName", rec->mPrmName)) return fail(g, me);
  if (rec->bit_mask & FP_GenPrm_mPrmValue_present) {
    const FP_GenVal &v = rec->mPrmValue;
    const uint16_t in2 = in + kStep;
    if (!tOpen(g, in, "mPrmValue")) return fail(g, me);
    // Each case either assigns ok or returns, so it always has a value at the test after the
    // switch. Keep that true when adding an alternative.
    bool ok;
    switch (v.choice) {
      case FP_GenVal_mHostVal_chosen: {
        const FP_HostVal &h = v.u.mHostVal;
        ok = tOpen(g, in2, "mHostVal");
        if (h.choice == FP_HostVal_mIpv4_chosen)
          ok = ok && tTxt(g, in2 + kStep, "mIpv4", h.u.mIpv4);
        else if (h.choice == FP_HostVal_mIpv6literal_chosen)
          ok = ok && tTxt(g, in2 + kStep, "mIpv6literal", h.u.mIpv6literal);
        else if (h.choice == FP_HostVal_mHostNameVal_chosen)
          ok = ok && tTxt(g, in2 + kStep, "mHostNameVal", h.u.mHostNameVal);
        else
          return failChoice(g, "HostVal"), fail(g, me);
        ok = ok && tClose(g, in2);
        break;
      }
      case FP_GenVal_mQStr_chosen:
        // The same cap as in the writer, so an overlong length does not print bytes beyond the
        // array.
        ok = tCounted(g, in2, "mQStr", v.u.mQStr.value, inlineLen(v.u.mQStr.length));
        break;
      case FP_GenVal_mToken_chosen:
        ok = tTxt(g, in2, "mToken", v.u.mToken);
        break;
      default:
        return failChoice(g, "GenVal"), fail(g, me);
    }
    if (!ok || !tClose(g, in)) return fail(g, me);
  }
  return tClose(g, ind) ? kMatch : fail(g, me);
}

uint16_t _xtFeatPrefAbnf_FP_ContactPrms(ApGlb *g, const FP_ContactPrms *rec, uint16_t ind) {
  const char *me = "ContactPrms";
  const uint16_t in = ind + kStep;
  if (!tOpen(g, ind, "mContactPrms")) return fail(g, me);
  bool ok;
  switch (rec->choice) {
    case FP_ContactPrms_mCpQ_chosen: {
      char buf[48];
      // The same %g conversion as in the writer, so the trace shows q with the digits that the
      // header text carries.
      snprintf(buf, sizeof(buf), "mCpQ %g", static_cast<double>(rec->u.mCpQ));
      ok = tLine(g, in, buf);
      break;
    }
    case FP_ContactPrms_mCpExpires_chosen:
      ok = tU32(g, in, "mCpExpires", rec->u.mCpExpires);
      break;
    case FP_ContactPrms_mFeaturePrm_chosen:
      ok = _xtFeatPrefAbnf_FP_FeaturePrm(g, &rec->u.mFeaturePrm, in) == kMatch;
      break;
    case FP_ContactPrms_mGenPrm_chosen:
      ok = _xtFeatPrefAbnf_FP_GenPrm(g, &rec->u.mGenPrm, in) == kMatch;
      break;
    default:
      return failChoice(g, me), fail(g, me);
  }
  // && binds tighter than ?:, so kMatch needs both a printed member and a closed block, and the
  // close is not attempted after a failed member.
  return ok && tClose(g, ind) ? kMatch : fail(g, me);
}

// tStarList calls this through its last argument for each node, which fixes the parameter order
// (engine, record, indent) and the kMatch result.
uint16_t _xtFeatPrefAbnf_FP_AcPrms(ApGlb *g, const FP_AcPrms *rec, uint16_t ind) {
  const char *me = "AcPrms";
  const uint16_t in = ind + kStep;
  if (!tOpen(g, ind, "mAcPrms")) return fail(g, me);
  bool ok;
  switch (rec->choice) {
    case FP_AcPrms_mFeaturePrm_chosen:
      ok = _xtFeatPrefAbnf_FP_FeaturePrm(g, &rec->u.mFeaturePrm, in) == kMatch;
      break;
    case FP_AcPrms_mReqPrm_chosen:
      ok = tLine(g, in, "mReqPrm require");
      break;
    case FP_AcPrms_mExplicitPrm_chosen:
      ok = tLine(g, in, "mExplicitPrm explicit");
      break;
    case FP_AcPrms_mGenPrm_chosen:
      ok = _xtFeatPrefAbnf_FP_GenPrm(g, &rec->u.mGenPrm, in) == kMatch;
      break;
    default:
      return failChoice(g, me), fail(g, me);
  }
  return ok && tClose(g, ind) ? kMatch : fail(g, me);
}

// The Reject-Contact counterpart, handed to tStarList in the same way. The two alternatives are
// printed by the same functions as in the other roots, so their traces differ only in indent.
uint16_t _xtFeatPrefAbnf_FP_RcPrms(ApGlb *g, const FP_RcPrms *rec, uint16_t ind) {
  const char *me = "RcPrms";
  const uint16_t in = ind + kStep;
  if (!tOpen(g, ind, "mRcPrms")) return fail(g, me);
  bool ok;
  switch (rec->choice) {
    case FP_RcPrms_mFeaturePrm_chosen:
      ok = _xtFeatPrefAbnf_FP_FeaturePrm(g, &rec->u.mFeaturePrm, in) == kMatch;
      break;
    case FP_RcPrms_mGenPrm_chosen:
      ok = _xtFeatPrefAbnf_FP_GenPrm(g, &rec->u.mGenPrm, in) == kMatch;
      break;
    default:
      return failChoice(g, me), fail(g, me);
  }
  return ok && tClose(g, ind) ? kMatch : fail(g, me);
}

namespace {

// Every failed exit of the root printers comes through here, so tTerminate runs once per failed
// trace. Nested printers must only return their failure and leave this to the root.
uint16_t rootFailed(ApGlb *g, const char *me) {
  tTerminate(g);
  return fail(g, me);
}

// The elements of a list root, each with its parameters, under fixed labels.
template <class Node, class PNode, class Elem>
uint16_t tStarList(ApGlb *g, const char *me, const char *typeName, const char *elemLabel,
                   const char *listLabel, const char *listName, uint8_t bit, const Node *first,
                   PNode *const *(*listOf)(const Node *), Elem &&one) {
  // A null first node prints a root without elements and succeeds, whereas xeStarList refuses it.
  // Elements open at column 2, their parameter list at 4 and each parameter at 6.
  if (!tRootOpen(g, true, typeName)) return rootFailed(g, me);
  for (const Node *n = first; n != nullptr; n = n->next) {
    if (!tOpen(g, kStep, elemLabel)) return rootFailed(g, me);
    if (n->value.bit_mask & bit) {
      // Only the address of the list head is taken here; the bit test above has to come first,
      // because the pointer means nothing while the bit is clear.
      PNode *const *head = listOf(n);
      if (*head == nullptr) {
        failNullList(g, listName);
        return rootFailed(g, me);
      }
      if (!tOpen(g, 2 * kStep, listLabel)) return rootFailed(g, me);
      for (const PNode *p = *head; p != nullptr; p = p->next)
        if (one(g, &p->value, static_cast<uint16_t>(3 * kStep)) != kMatch) return rootFailed(g, me);
      if (!tClose(g, 2 * kStep)) return rootFailed(g, me);
    }
    if (!tClose(g, kStep)) return rootFailed(g, me);
  }
  return tRootClose(g) ? kMatch : rootFailed(g, me);
}

// Returns the address of the member inside the node, so the result is good only as long as the
// node is. These are plain functions because tStarList takes a function pointer.
FP_AcPrmsList_ *const *acListOf(const FP_AcceptContactValue_ *n) { return &n->value.mAcPrmsList; }
FP_RcPrmsList_ *const *rcListOf(const FP_RejectContactValue_ *n) { return &n->value.mRcPrmsList; }

}  // namespace

uint16_t _xtpFeatPrefAbnf_FP_ContactValue(ApGlb *g) {
  const char *me = "ContactValue";
  const FP_ContactValue *rec = reinterpret_cast<const FP_ContactValue *>(g->mInMsg);
  // The second argument is false here and true in tStarList: this root is a single record, the
  // other two are lists.
  if (!tRootOpen(g, false, "ContactValue") ||
      _xtFeatPrefAbnf_FP_UriAddr(g, &rec->mUriAddr, kStep) != kMatch)
    return rootFailed(g, me);
  if (rec->bit_mask & FP_ContactValue_mPrmsList_present) {
    // Done in two steps so that the cause is recorded before rootFailed ends the trace and adds
    // the rule name.
    if (rec->mPrmsList == nullptr) {
      failNullList(g, "contactPrmsList");
      return rootFailed(g, me);
    }
    if (!tOpen(g, kStep, "mPrmsList")) return rootFailed(g, me);
    for (const FP_ContactPrmsList_ *n = rec->mPrmsList; n != nullptr; n = n->next)
      if (_xtFeatPrefAbnf_FP_ContactPrms(g, &n->value, 2 * kStep) != kMatch)
        return rootFailed(g, me);
    if (!tClose(g, kStep)) return rootFailed(g, me);
  }
  return tRootClose(g) ? kMatch : rootFailed(g, me);
}

uint16_t _xtpFeatPrefAbnf_FP_AcceptContactValue(ApGlb *g) {
  // The first name goes into the error text and the second into the trace heading; they happen to
  // be equal. The presence bit, acListOf and the parameter printer must all belong to the same
  // element type.
  return tStarList<FP_AcceptContactValue_, FP_AcPrmsList_>(
      g, "AcceptContactValue", "AcceptContactValue", "mAcValue", "mAcPrmsList", "acPrmsList",
      FP_AcValue_mAcPrmsList_present, reinterpret_cast<const FP_AcceptContactValue_ *>(g->mInMsg),
      acListOf, _xtFeatPrefAbnf_FP_AcPrms);
}

uint16_t _xtpFeatPrefAbnf_FP_RejectContactValue(ApGlb *g) {
  return tStarList<FP_RejectContactValue_, FP_RcPrmsList_>(
      g, "RejectContactValue", "RejectContactValue", "mRcValue", "mRcPrmsList", "rcPrmsList",
      FP_RcValue_mRcPrmsList_present, reinterpret_cast<const FP_RejectContactValue_ *>(g->mInMsg),
      rcListOf, _xtFeatPrefAbnf_FP_RcPrms);
}

}  // namespace featprefabnf

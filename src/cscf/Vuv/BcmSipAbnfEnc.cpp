// The extension-header codec's writer and printer. The writer joins list elements with the
// grammar's separator and no white space, writes texts as stored and quoted strings between
// double quotes; the printer lists a record as an indented dump. On a failure the error text
// names every rule being written, innermost first.
#include <cstring>

#include "cscf/Vuv/BcmSipAbnfInt.h"

using namespace aprt;

namespace bcmsipabnf {

namespace {

// The table that xeNamed and the icid-generated-at case pass to putCut, with a kCut... constant to
// pick the literal. The _xep and _xtp roots read their value from g->mInMsg and hand nested
// records down by pointer. Each rule returns kMatch or adds its own name through failAs on the way
// out, so a new rule must do the same to keep the error text complete.
const unsigned char *const kCut = BcmSipAbnf_BCM_CutArr;

// A text as stored; a null text writes nothing.
bool putTok(ApGlb *g, const char *s) { return s == nullptr || putText(g, s); }

// A quoted string never yields more than the record holds.
size_t qstrLen(const BCM_QStr &q) { return q.length < kBcmQStrMax ? q.length : kBcmQStrMax; }

// "[member NULL] ": a list the record says is there, or a root, without its first node.
uint16_t failNull(ApGlb *g, const char *member) {
  // The error number is stored here because only the member name is passed on. Callers ignore the
  // result and return that of the failAs or fail2 that follows, which adds the rule names after
  // the member.
  g->mErrNo = apErr_Space;
  return failNullList(g, member);
}
// For a list written inline by its owner: the list has no function of its own to add its name, so
// both names are added here, inner one first. A text that fails inside an orig-ioi parameter is
// thus reported as GenVal, OrigIoi, PChgVecPrm, PChgVecPrmList, PChargingVectorValue.
uint16_t fail2(ApGlb *g, const char *inner, const char *outer) {
  failAs(g, inner);
  return failAs(g, outer);
}

// Writes whichever union member the choice selects. A choice outside 1 to 3, such as 0 in a record
// that was only zeroed, is an error and writes nothing.
uint16_t xeHostVal(ApGlb *g, const BCM_HostVal *rec) {
  bool ok;
  switch (rec->choice) {
    case BCM_HostVal_mIpv4_chosen:
      ok = putTok(g, rec->u.mIpv4);
      break;
    case BCM_HostVal_mIpv6literal_chosen:
      // The record keeps the address without its brackets, so they are put back here; a text
      // stored with brackets would come out with two pairs.
      ok = putByte(g, '[') && putTok(g, rec->u.mIpv6literal) && putByte(g, ']');
      break;
    case BCM_HostVal_mHostNameVal_chosen:
      ok = putTok(g, rec->u.mHostNameVal);
      break;
    default:
      failChoice(g, "HostVal");
      ok = false;
  }
  return ok ? kMatch : failAs(g, "HostVal");
}

}  // namespace

// Shared by every named parameter, since BCM_CcfPrm, BCM_OrigIoi, BCM_src and the rest are aliases
// of BCM_GenVal. It writes the value alone; the name and equal sign come from xeNamed or from the
// generic parameter writer.
uint16_t _xeBcmSipAbnf_BCM_GenVal(ApGlb *g, const BCM_GenVal *rec) {
  bool ok;
  switch (rec->choice) {
    case BCM_GenVal_mHostVal_chosen:
      ok = xeHostVal(g, &rec->u.mHostVal) == kMatch;
      break;
    case BCM_GenVal_mQStr_chosen:
      // The stored bytes have no NUL, so they are written by count and not as text. Quoted pairs
      // were kept as written, which is why nothing is escaped here: a caller that fills the record
      // itself must store a quote or backslash already escaped.
      ok = putByte(g, '"') && put(g, rec->u.mQStr.value, qstrLen(rec->u.mQStr)) && putByte(g, '"');
      break;
    case BCM_GenVal_mToken_chosen:
      ok = putTok(g, rec->u.mToken);
      break;
    default:
      failChoice(g, "GenVal");
      ok = false;
  }
  return ok ? kMatch : failAs(g, "GenVal");
}

uint16_t _xeBcmSipAbnf_BCM_GenPrm(ApGlb *g, const BCM_GenPrm *rec) {
  if (!putTok(g, rec->mPrmName)) return failAs(g, "GenPrm");
  // The value is looked at only when its bit is set, so a parameter without a value comes out as
  // the bare name with no equal sign, and mPrmValue may then hold anything.
  if ((rec->bit_mask & BCM_GenPrm_mPrmValue_present) &&
      (!putByte(g, '=') || _xeBcmSipAbnf_BCM_GenVal(g, &rec->mPrmValue) != kMatch))
    return failAs(g, "GenPrm");
  return kMatch;
}

// Every parameter brings its own leading semicolon, so the list can be appended straight after the
// value it belongs to: nodes a=1 and b give ;a=1;b. An empty list is an error, because callers
// come here only when the presence bit says there is one.
uint16_t _xeBcmSipAbnf_BCM_GenParmList(ApGlb *g, const BCM_GenParmList_ *first) {
  if (first == nullptr) {
    failNull(g, "genParmList");
    return failAs(g, "GenParmList");
  }
  for (const BCM_GenParmList_ *n = first; n != nullptr; n = n->next) {
    if (!putByte(g, ';')) return failAs(g, "GenParmList");
    if (_xeBcmSipAbnf_BCM_GenPrm(g, &n->value) != kMatch) return failAs(g, "GenParmList");
  }
  return kMatch;
}

namespace {

uint16_t xeVNetworkSpec(ApGlb *g, const BCM_VNetworkSpec *rec) {
  const char *me = "VNetworkSpec";
  bool ok;
  // The choice sits in the record itself and allows just a token or a quoted string, with no host
  // form, so this does not go through the generic value writer.
  if (rec->choice == BCM_VNetworkSpec_mToken_chosen) {
    ok = putTok(g, rec->u.mToken);
  } else if (rec->choice == BCM_VNetworkSpec_mQStr_chosen) {
    ok = putByte(g, '"') && put(g, rec->u.mQStr.value, qstrLen(rec->u.mQStr)) && putByte(g, '"');
  } else {
    failChoice(g, me);
    ok = false;
  }
  if (!ok) return failAs(g, me);
  // Without the bit the list pointer is never read; with the bit set it must lead to at least one
  // node.
  if ((rec->bit_mask & BCM_VNetworkSpec_mGenParmList_present) &&
      _xeBcmSipAbnf_BCM_GenParmList(g, rec->mGenParmList) != kMatch)
    return failAs(g, me);
  return kMatch;
}

// A named generic value: its literal with the equal sign, then the value.
uint16_t xeNamed(ApGlb *g, uint16_t cut, const BCM_GenVal *rec, const char *rule) {
  // The literal must go out before the value, and the short circuit stops the value from being
  // tried once the literal has failed. Either failure is reported under the name of the
  // parameter's rule.
  if (!putCut(g, kCut, cut) || _xeBcmSipAbnf_BCM_GenVal(g, rec) != kMatch) return failAs(g, rule);
  return kMatch;
}

// Each case pairs one choice with its literal, its union member and its rule name; the three must
// be changed together, and the printer's tTFeaCapsPrm has a matching switch.
uint16_t xeTFeaCapsPrm(ApGlb *g, const BCM_TFeaCapsPrm *rec) {
  uint16_t r;
  switch (rec->choice) {
    case BCM_TFeaCapsPrm_mloopback_chosen:
      r = xeNamed(g, kCutLoopback, &rec->u.mloopback, "loopback");
      break;
    case BCM_TFeaCapsPrm_mtrf_chosen:
      r = xeNamed(g, kCutTrf, &rec->u.mtrf, "trf");
      break;
    case BCM_TFeaCapsPrm_mvisited_chosen:
      r = xeNamed(g, kCutVisited, &rec->u.mvisited, "visited");
      break;
    case BCM_TFeaCapsPrm_micsi_chosen:
      r = xeNamed(g, kCutIcsi, &rec->u.micsi, "icsi");
      break;
    default:
      r = failChoice(g, "TFeaCapsPrm");
  }
  return r == kMatch ? kMatch : failAs(g, "TFeaCapsPrm");
}

// Here msrc without the extra m is the src parameter, while mmsrc is the msrc parameter. The
// member names are one letter apart, so check the literal and the rule name when editing a case.
uint16_t xeUEValVecPrm(ApGlb *g, const BCM_UEValVecPrm *rec) {
  uint16_t r;
  switch (rec->choice) {
    case BCM_UEValVecPrm_msrc_chosen:
      r = xeNamed(g, kCutSrc, &rec->u.msrc, "src");
      break;
    case BCM_UEValVecPrm_mmsrc_chosen:
      r = xeNamed(g, kCutMsrc, &rec->u.mmsrc, "msrc");
      break;
    case BCM_UEValVecPrm_mdst_chosen:
      r = xeNamed(g, kCutDst, &rec->u.mdst, "dst");
      break;
    default:
      r = failChoice(g, "UEValVecPrm");
  }
  return r == kMatch ? kMatch : failAs(g, "UEValVecPrm");
}

uint16_t xeUEValType(ApGlb *g, const BCM_UEValType *rec) {
  const char *me = "UEValType";
  // The word is looked up by enum value; a null result means the value has no word, and it is
  // handled like a bad choice, before anything has been written for this element.
  const char *word = ueValTypeWord(rec->mUEValTypePrm);
  if (word == nullptr) {
    failChoice(g, me);
    return failAs(g, me);
  }
  if (!putText(g, word)) return failAs(g, me);
  if (rec->mUEValList == nullptr) {
    failNull(g, "uEValList");
    return fail2(g, "UEValList", me);
  }
  // The semicolon comes before each parameter, including the first, because the media word is
  // already in the output: two parameters give word;first;second.
  for (const BCM_UEValList_ *n = rec->mUEValList; n != nullptr; n = n->next) {
    if (!putByte(g, ';') || xeUEValVecPrm(g, &n->value) != kMatch) return fail2(g, "UEValList", me);
  }
  return kMatch;
}

// A list root: the elements joined by the separator, then the NUL.
template <class Node, class El>
uint16_t xeListRoot(ApGlb *g, const char *nullMember, const char *me, El &&element,
                    char separator = ',') {
  // For a list root the input message is the first node itself, not a pointer to a head record, so
  // Node must be the node type of the root being written.
  const Node *first = reinterpret_cast<const Node *>(g->mInMsg);
  if (first == nullptr) {
    failNull(g, nullMember);
    return failAs(g, me);
  }
  for (const Node *n = first; n != nullptr; n = n->next) {
    // The separator is written before every node but the first, so three elements get two
    // separators and a single element gets none. The element writer must add its own rule name on
    // failure; only the root's name is added here.
    if ((n != first && !putByte(g, separator)) || element(g, &n->value) != kMatch)
      return failAs(g, me);
  }
  // Only the root functions end the text. A nested rule that did so would put a NUL in the middle
  // of the value.
  return endText(g) ? kMatch : failAs(g, me);
}

// The two named choices go through xeNamed with a fixed literal; the generic one carries its own
// name in the record and so needs no literal.
uint16_t xeChargeAddrPrm(ApGlb *g, const BCM_ChargeAddrPrm *rec) {
  uint16_t r;
  switch (rec->choice) {
    case BCM_ChargeAddrPrm_mCcfPrm_chosen:
      r = xeNamed(g, kCutCcf, &rec->u.mCcfPrm, "CcfPrm");
      break;
    case BCM_ChargeAddrPrm_mEcfPrm_chosen:
      r = xeNamed(g, kCutEcf, &rec->u.mEcfPrm, "EcfPrm");
      break;
    case BCM_ChargeAddrPrm_mGenPrm_chosen:
      r = _xeBcmSipAbnf_BCM_GenPrm(g, &rec->u.mGenPrm);
      break;
    default:
      r = failChoice(g, "ChargeAddrPrm");
  }
  return r == kMatch ? kMatch : failAs(g, "ChargeAddrPrm");
}

uint16_t xeHost(ApGlb *g, const BCM_Host *rec) {
  bool ok;
  switch (rec->choice) {
    case BCM_Host_mIpv4_chosen:
      ok = putTok(g, rec->u.mIpv4);
      break;
    case BCM_Host_mIpv6literal_chosen:
      ok = putByte(g, '[') && putTok(g, rec->u.mIpv6literal) && putByte(g, ']');
      break;
    case BCM_Host_mHostName_chosen:
      ok = putTok(g, rec->u.mHostName);
      break;
    default:
      failChoice(g, "Host");
      ok = false;
  }
  return ok ? kMatch : failAs(g, "Host");
}

uint16_t xePChgVecPrm(ApGlb *g, const BCM_PChgVecPrm *rec) {
  uint16_t r;
  switch (rec->choice) {
    case BCM_PChgVecPrm_mIcidGenAddr_chosen:
      // This parameter holds a BCM_Host and not a generic value, so it cannot use xeNamed. The &&
      // binds tighter than the conditional: both the literal and the host must succeed, and a
      // failure of either is reported as IcidGenAddr.
      r = putCut(g, kCut, kCutIcidGenAt) && xeHost(g, &rec->u.mIcidGenAddr) == kMatch
              ? kMatch
              : failAs(g, "IcidGenAddr");
      break;
    case BCM_PChgVecPrm_mOrigIoi_chosen:
      r = xeNamed(g, kCutOrigIoi, &rec->u.mOrigIoi, "OrigIoi");
      break;
    case BCM_PChgVecPrm_mTermIoi_chosen:
      r = xeNamed(g, kCutTermIoi, &rec->u.mTermIoi, "TermIoi");
      break;
    case BCM_PChgVecPrm_mChaParm_chosen:
      r = xeNamed(g, kCutCha, &rec->u.mChaParm, "ChaParm");
      break;
    case BCM_PChgVecPrm_mGenPrm_chosen:
      r = _xeBcmSipAbnf_BCM_GenPrm(g, &rec->u.mGenPrm);
      break;
    default:
      r = failChoice(g, "PChgVecPrm");
  }
  return r == kMatch ? kMatch : failAs(g, "PChgVecPrm");
}

}  // namespace

// This root overrides the default comma: its elements are parameters of one value, joined by
// semicolons, as in first;second.
uint16_t _xepBcmSipAbnf_BCM_PChargingFnAddrValue(ApGlb *g) {
  return xeListRoot<BCM_PChargingFnAddrValue_>(g, "pChargingFnAddrValue", "PChargingFnAddrValue",
                                               xeChargeAddrPrm, ';');
}

uint16_t _xepBcmSipAbnf_BCM_PChargingVectorValue(ApGlb *g) {
  const char *me = "PChargingVectorValue";
  const auto *rec = reinterpret_cast<const BCM_PChargingVectorValue *>(g->mInMsg);
  // The icid value is a plain member with no presence bit, so it is written every time and comes
  // first; the input message must point at a record.
  if (xeNamed(g, kCutIcidValue, &rec->mIcidVal, "IcidVal") != kMatch) return failAs(g, me);
  if (rec->bit_mask & BCM_PChargingVectorValue_mPChgVecPrmList_present) {
    if (rec->mPChgVecPrmList == nullptr) {
      failNull(g, "pChgVecPrmList");
      return fail2(g, "PChgVecPrmList", me);
    }
    // The icid value always precedes the list, so each parameter can start with a semicolon
    // without a check for the first one.
    for (const BCM_PChgVecPrmList_ *n = rec->mPChgVecPrmList; n != nullptr; n = n->next) {
      if (!putByte(g, ';') || xePChgVecPrm(g, &n->value) != kMatch)
        return fail2(g, "PChgVecPrmList", me);
    }
  }
  return endText(g) ? kMatch : failAs(g, me);
}

uint16_t _xepBcmSipAbnf_BCM_PVisitNetIDValue(ApGlb *g) {
  return xeListRoot<BCM_PVisitNetIDValue_>(g, "pVisitNetIDValue", "PVisitNetIDValue",
                                           xeVNetworkSpec);
}

uint16_t _xepBcmSipAbnf_BCM_TFeatureCapsValue(ApGlb *g) {
  const char *me = "TFeatureCapsValue";
  const auto *rec = reinterpret_cast<const BCM_TFeatureCapsValue *>(g->mInMsg);
  // The star is fixed text with no member in the record. With the list bit clear it is the whole
  // value; otherwise each parameter follows it behind a semicolon.
  if (!putByte(g, '*')) return failAs(g, me);
  if (rec->bit_mask & BCM_TFeatureCapsValue_mTFeaCapsPrmList_present) {
    if (rec->mTFeaCapsPrmList == nullptr) {
      failNull(g, "tFeaCapsPrmList");
      return fail2(g, "TFeaCapsPrmList", me);
    }
    for (const BCM_TFeaCapsPrmList_ *n = rec->mTFeaCapsPrmList; n != nullptr; n = n->next) {
      if (!putByte(g, ';') || xeTFeaCapsPrm(g, &n->value) != kMatch)
        return fail2(g, "TFeaCapsPrmList", me);
    }
  }
  return endText(g) ? kMatch : failAs(g, me);
}

uint16_t _xepBcmSipAbnf_BCM_PUEFlowInfoValue(ApGlb *g) {
  return xeListRoot<BCM_PUEFlowInfoValue_>(g, "pUEFlowInfoValue", "PUEFlowInfoValue", xeUEValType);
}

// ---------------------------------------------------------------------------------------------
// Printer. A member's own lines belong to the rule of the record that holds it.

namespace {

// Gives the printer the same tolerance as putTok: a null text is listed as an empty one and is not
// an error.
const char *orEmpty(const char *s) { return s != nullptr ? s : ""; }

// One nesting level is two columns. The cast is needed because the sum is computed as int.
uint16_t in2(uint16_t ind) { return static_cast<uint16_t>(ind + 2); }

// Passes a count because the bytes have no NUL, cut to the record's capacity: a stored length of
// 200 lists 128 bytes.
bool tQStr(ApGlb *g, uint16_t ind, const BCM_QStr &q) {
  return tCounted(g, ind, "mQStr", q.value, qstrLen(q));
}

uint16_t tHostVal(ApGlb *g, const BCM_HostVal *rec, uint16_t ind) {
  bool ok;
  switch (rec->choice) {
    case BCM_HostVal_mIpv4_chosen:
      ok = tNulText(g, ind, "mIpv4", orEmpty(rec->u.mIpv4));
      break;
    case BCM_HostVal_mIpv6literal_chosen:
      ok = tNulText(g, ind, "mIpv6literal", orEmpty(rec->u.mIpv6literal));
      break;
    case BCM_HostVal_mHostNameVal_chosen:
      ok = tNulText(g, ind, "mHostNameVal", orEmpty(rec->u.mHostNameVal));
      break;
    default:
      failChoice(g, "HostVal");
      ok = false;
  }
  return ok ? kMatch : failAs(g, "HostVal");
}

}  // namespace

uint16_t _xtBcmSipAbnf_BCM_GenVal(ApGlb *g, const BCM_GenVal *rec, uint16_t spPos) {
  bool ok;
  switch (rec->choice) {
    case BCM_GenVal_mHostVal_chosen:
      // A host is a record of its own, so it gets a block with its text one level deeper, while
      // the quoted string and the token are single lines at the current indent.
      ok = tOpen(g, spPos, "mHostVal") && tHostVal(g, &rec->u.mHostVal, in2(spPos)) == kMatch &&
           tClose(g, spPos);
      break;
    case BCM_GenVal_mQStr_chosen:
      ok = tQStr(g, spPos, rec->u.mQStr);
      break;
    case BCM_GenVal_mToken_chosen:
      ok = tNulText(g, spPos, "mToken", orEmpty(rec->u.mToken));
      break;
    default:
      failChoice(g, "GenVal");
      ok = false;
  }
  return ok ? kMatch : failAs(g, "GenVal");
}

uint16_t _xtBcmSipAbnf_BCM_GenPrm(ApGlb *g, const BCM_GenPrm *rec, uint16_t spPos) {
  // The name line always comes first; the value block is opened only when the presence bit is set,
  // so a bare parameter shows as its name alone.
  bool ok =
      tNulText(g, spPos, "mPrmName", orEmpty(rec->mPrmName)) &&
      (!(rec->bit_mask & BCM_GenPrm_mPrmValue_present) ||
       (tOpen(g, spPos, "mPrmValue") &&
        _xtBcmSipAbnf_BCM_GenVal(g, &rec->mPrmValue, in2(spPos)) == kMatch && tClose(g, spPos)));
  return ok ? kMatch : failAs(g, "GenPrm");
}

// The nodes of a parameter list, each a block mGenPrm at spPos.
uint16_t _xtBcmSipAbnf_BCM_GenParmList(ApGlb *g, const BCM_GenParmList_ *first, uint16_t spPos) {
  if (first == nullptr) {
    failNull(g, "genParmList");
    return failAs(g, "GenParmList");
  }
  for (const BCM_GenParmList_ *n = first; n != nullptr; n = n->next) {
    if (!tOpen(g, spPos, "mGenPrm") ||
        _xtBcmSipAbnf_BCM_GenPrm(g, &n->value, in2(spPos)) != kMatch || !tClose(g, spPos))
      return failAs(g, "GenParmList");
  }
  return kMatch;
}

namespace {

uint16_t tVNetworkSpec(ApGlb *g, const BCM_VNetworkSpec *rec, uint16_t ind) {
  const char *me = "VNetworkSpec";
  bool ok;
  if (rec->choice == BCM_VNetworkSpec_mToken_chosen) {
    ok = tNulText(g, ind, "mToken", orEmpty(rec->u.mToken));
  } else if (rec->choice == BCM_VNetworkSpec_mQStr_chosen) {
    ok = tQStr(g, ind, rec->u.mQStr);
  } else {
    failChoice(g, me);
    ok = false;
  }
  if (!ok) return failAs(g, me);
  if (rec->bit_mask & BCM_VNetworkSpec_mGenParmList_present) {
    // Unlike the written text, the dump wraps the parameters in a block of their own. At indent 4
    // the list block stands at 4, each mGenPrm at 6 and its name line at 8.
    if (!tOpen(g, ind, "mGenParmList") ||
        _xtBcmSipAbnf_BCM_GenParmList(g, rec->mGenParmList, in2(ind)) != kMatch || !tClose(g, ind))
      return failAs(g, me);
  }
  return kMatch;
}

// A named generic value: a block named after the member holding a block mGenVal.
uint16_t tNamed(ApGlb *g, uint16_t ind, const char *member, const BCM_GenVal *rec,
                const char *rule) {
  // Two blocks are opened, so the value lies two levels below the member. With ind 6 the member is
  // at 6, mGenVal at 8 and the value's line at 10; the blocks are closed in reverse order.
  uint16_t in = in2(ind);
  bool ok = tOpen(g, ind, member) && tOpen(g, in, "mGenVal") &&
            _xtBcmSipAbnf_BCM_GenVal(g, rec, in2(in)) == kMatch && tClose(g, in) && tClose(g, ind);
  return ok ? kMatch : failAs(g, rule);
}

uint16_t tTFeaCapsPrm(ApGlb *g, const BCM_TFeaCapsPrm *rec, uint16_t ind) {
  uint16_t r;
  switch (rec->choice) {
    case BCM_TFeaCapsPrm_mloopback_chosen:
      r = tNamed(g, ind, "mloopback", &rec->u.mloopback, "loopback");
      break;
    case BCM_TFeaCapsPrm_mtrf_chosen:
      r = tNamed(g, ind, "mtrf", &rec->u.mtrf, "trf");
      break;
    case BCM_TFeaCapsPrm_mvisited_chosen:
      r = tNamed(g, ind, "mvisited", &rec->u.mvisited, "visited");
      break;
    case BCM_TFeaCapsPrm_micsi_chosen:
      r = tNamed(g, ind, "micsi", &rec->u.micsi, "icsi");
      break;
    default:
      r = failChoice(g, "TFeaCapsPrm");
  }
  return r == kMatch ? kMatch : failAs(g, "TFeaCapsPrm");
}

// The dump labels are member names and the last argument is the rule name for the error text, so
// the label msrc goes with rule src and mmsrc with rule msrc.
uint16_t tUEValVecPrm(ApGlb *g, const BCM_UEValVecPrm *rec, uint16_t ind) {
  uint16_t r;
  switch (rec->choice) {
    case BCM_UEValVecPrm_msrc_chosen:
      r = tNamed(g, ind, "msrc", &rec->u.msrc, "src");
      break;
    case BCM_UEValVecPrm_mmsrc_chosen:
      r = tNamed(g, ind, "mmsrc", &rec->u.mmsrc, "msrc");
      break;
    case BCM_UEValVecPrm_mdst_chosen:
      r = tNamed(g, ind, "mdst", &rec->u.mdst, "dst");
      break;
    default:
      r = failChoice(g, "UEValVecPrm");
  }
  return r == kMatch ? kMatch : failAs(g, "UEValVecPrm");
}

uint16_t tChargeAddrPrm(ApGlb *g, const BCM_ChargeAddrPrm *rec, uint16_t ind) {
  uint16_t r;
  switch (rec->choice) {
    case BCM_ChargeAddrPrm_mCcfPrm_chosen:
      r = tNamed(g, ind, "mCcfPrm", &rec->u.mCcfPrm, "CcfPrm");
      break;
    case BCM_ChargeAddrPrm_mEcfPrm_chosen:
      r = tNamed(g, ind, "mEcfPrm", &rec->u.mEcfPrm, "EcfPrm");
      break;
    case BCM_ChargeAddrPrm_mGenPrm_chosen:
      r = tOpen(g, ind, "mGenPrm") &&
                  _xtBcmSipAbnf_BCM_GenPrm(g, &rec->u.mGenPrm, in2(ind)) == kMatch && tClose(g, ind)
              ? kMatch
              : failAs(g, "GenPrm");
      break;
    default:
      r = failChoice(g, "ChargeAddrPrm");
  }
  return r == kMatch ? kMatch : failAs(g, "ChargeAddrPrm");
}

uint16_t tHost(ApGlb *g, const BCM_Host *rec, uint16_t ind) {
  bool ok;
  switch (rec->choice) {
    case BCM_Host_mIpv4_chosen:
      ok = tNulText(g, ind, "mIpv4", orEmpty(rec->u.mIpv4));
      break;
    case BCM_Host_mIpv6literal_chosen:
      ok = tNulText(g, ind, "mIpv6literal", orEmpty(rec->u.mIpv6literal));
      break;
    case BCM_Host_mHostName_chosen:
      ok = tNulText(g, ind, "mHostName", orEmpty(rec->u.mHostName));
      break;
    default:
      failChoice(g, "Host");
      ok = false;
  }
  return ok ? kMatch : failAs(g, "Host");
}

uint16_t tPChgVecPrm(ApGlb *g, const BCM_PChgVecPrm *rec, uint16_t ind) {
  uint16_t r;
  uint16_t in = in2(ind);
  switch (rec->choice) {
    case BCM_PChgVecPrm_mIcidGenAddr_chosen:
      // Same shape as tNamed but with a block mHost in place of mGenVal: at ind 6 the host's text
      // line lands at 10.
      r = tOpen(g, ind, "mIcidGenAddr") && tOpen(g, in, "mHost") &&
                  tHost(g, &rec->u.mIcidGenAddr, in2(in)) == kMatch && tClose(g, in) &&
                  tClose(g, ind)
              ? kMatch
              : failAs(g, "IcidGenAddr");
      break;
    case BCM_PChgVecPrm_mOrigIoi_chosen:
      r = tNamed(g, ind, "mOrigIoi", &rec->u.mOrigIoi, "OrigIoi");
      break;
    case BCM_PChgVecPrm_mTermIoi_chosen:
      r = tNamed(g, ind, "mTermIoi", &rec->u.mTermIoi, "TermIoi");
      break;
    case BCM_PChgVecPrm_mChaParm_chosen:
      r = tNamed(g, ind, "mChaParm", &rec->u.mChaParm, "ChaParm");
      break;
    case BCM_PChgVecPrm_mGenPrm_chosen:
      r = tOpen(g, ind, "mGenPrm") && _xtBcmSipAbnf_BCM_GenPrm(g, &rec->u.mGenPrm, in) == kMatch &&
                  tClose(g, ind)
              ? kMatch
              : failAs(g, "GenPrm");
      break;
    default:
      r = failChoice(g, "PChgVecPrm");
  }
  return r == kMatch ? kMatch : failAs(g, "PChgVecPrm");
}

// Indexed by BCM_UEValTypePrm, so the order must follow the enum. These are dump labels; the words
// that go into the header come from ueValTypeWord.
constexpr const char *kUEValTypeNames[] = {"msig", "maudio", "mvideo", "mapplication"};

uint16_t tUEValType(ApGlb *g, const BCM_UEValType *rec, uint16_t ind) {
  const char *me = "UEValType";
  // Guards the array index below. The enum is unsigned, so one upper bound is enough; the 4 is the
  // number of entries in kUEValTypeNames and has to grow with it.
  if (rec->mUEValTypePrm >= 4) {
    failChoice(g, me);
    return failAs(g, me);
  }
  if (!tLine(g, ind, kUEValTypeNames[rec->mUEValTypePrm])) return failAs(g, me);
  if (rec->mUEValList == nullptr) {
    failNull(g, "uEValList");
    return fail2(g, "UEValList", me);
  }
  uint16_t in = in2(ind);
  // The opening and closing lines of the list block count as the element's own, so their failure
  // names only UEValType; a failure inside a node names UEValList as well.
  if (!tOpen(g, ind, "mUEValList")) return failAs(g, me);
  for (const BCM_UEValList_ *n = rec->mUEValList; n != nullptr; n = n->next) {
    if (!tOpen(g, in, "mUEValVecPrm") || tUEValVecPrm(g, &n->value, in2(in)) != kMatch ||
        !tClose(g, in))
      return fail2(g, "UEValList", me);
  }
  return tClose(g, ind) ? kMatch : failAs(g, me);
}

// A listing: the root line, the members, the closing brace; a failed one still ends with a NUL.
uint16_t tDone(ApGlb *g, bool ok, const char *me) {
  // With ok false the caller must already have added its rule names, since nothing is added here.
  // With ok true only the closing brace can still fail, and then the root's name is added before
  // the text is terminated.
  if (ok && tRootClose(g)) return kMatch;
  if (ok) failAs(g, me);
  tTerminate(g);
  return kNoMatch;
}

template <class Node, class El>
uint16_t tListRoot(ApGlb *g, const char *nullMember, const char *me, const char *block,
                   El &&element) {
  const Node *first = reinterpret_cast<const Node *>(g->mInMsg);
  // The root line is printed before the null check, so a listing of an empty list still starts
  // with the name of its root. The flag is true for the list roots and false for the two record
  // roots.
  if (!tRootOpen(g, true, me)) {
    failAs(g, me);
    return tDone(g, false, me);
  }
  if (first == nullptr) {
    failNull(g, nullMember);
    failAs(g, me);
    return tDone(g, false, me);
  }
  for (const Node *n = first; n != nullptr; n = n->next) {
    // Each element gets a block at indent 2 and its members start at 4, as every element printer
    // takes the indent of its first line.
    if (!tOpen(g, 2, block) || element(g, &n->value, 4) != kMatch || !tClose(g, 2)) {
      failAs(g, me);
      return tDone(g, false, me);
    }
  }
  return tDone(g, true, me);
}

}  // namespace

uint16_t _xtpBcmSipAbnf_BCM_PVisitNetIDValue(ApGlb *g) {
  return tListRoot<BCM_PVisitNetIDValue_>(g, "pVisitNetIDValue", "PVisitNetIDValue",
                                          "mVNetworkSpec", tVNetworkSpec);
}

uint16_t _xtpBcmSipAbnf_BCM_PChargingFnAddrValue(ApGlb *g) {
  return tListRoot<BCM_PChargingFnAddrValue_>(g, "pChargingFnAddrValue", "PChargingFnAddrValue",
                                              "mChargeAddrPrm", tChargeAddrPrm);
}

uint16_t _xtpBcmSipAbnf_BCM_PChargingVectorValue(ApGlb *g) {
  const char *me = "PChargingVectorValue";
  const auto *rec = reinterpret_cast<const BCM_PChargingVectorValue *>(g->mInMsg);
  // The record root has no element blocks, so its first member stands directly at indent 2, which
  // puts the icid value itself at 6.
  if (!tRootOpen(g, false, me) || tNamed(g, 2, "mIcidVal", &rec->mIcidVal, "IcidVal") != kMatch) {
    failAs(g, me);
    return tDone(g, false, me);
  }
  if (rec->bit_mask & BCM_PChargingVectorValue_mPChgVecPrmList_present) {
    if (rec->mPChgVecPrmList == nullptr) {
      failNull(g, "pChgVecPrmList");
      fail2(g, "PChgVecPrmList", me);
      return tDone(g, false, me);
    }
    if (!tOpen(g, 2, "mPChgVecPrmList")) {
      failAs(g, me);
      return tDone(g, false, me);
    }
    for (const BCM_PChgVecPrmList_ *n = rec->mPChgVecPrmList; n != nullptr; n = n->next) {
      // Inside the list block at 2, each parameter's block is at 4 and its content at 6. A failure
      // names the list and the root here, because tDone adds no names when told the listing has
      // failed.
      if (!tOpen(g, 4, "mPChgVecPrm") || tPChgVecPrm(g, &n->value, 6) != kMatch || !tClose(g, 4)) {
        fail2(g, "PChgVecPrmList", me);
        return tDone(g, false, me);
      }
    }
    if (!tClose(g, 2)) {
      failAs(g, me);
      return tDone(g, false, me);
    }
  }
  return tDone(g, true, me);
}

uint16_t _xtpBcmSipAbnf_BCM_TFeatureCapsValue(ApGlb *g) {
  const char *me = "TFeatureCapsValue";
  const auto *rec = reinterpret_cast<const BCM_TFeatureCapsValue *>(g->mInMsg);
  if (!tRootOpen(g, false, me)) {
    failAs(g, me);
    return tDone(g, false, me);
  }
  // The star of the written value is not listed, so a record without this bit prints just the root
  // line and its closing brace.
  if (rec->bit_mask & BCM_TFeatureCapsValue_mTFeaCapsPrmList_present) {
    if (rec->mTFeaCapsPrmList == nullptr) {
      failNull(g, "tFeaCapsPrmList");
      fail2(g, "TFeaCapsPrmList", me);
      return tDone(g, false, me);
    }
    if (!tOpen(g, 2, "mTFeaCapsPrmList")) {
      failAs(g, me);
      return tDone(g, false, me);
    }
    for (const BCM_TFeaCapsPrmList_ *n = rec->mTFeaCapsPrmList; n != nullptr; n = n->next) {
      if (!tOpen(g, 4, "mTFeaCapsPrm") || tTFeaCapsPrm(g, &n->value, 6) != kMatch ||
          !tClose(g, 4)) {
        fail2(g, "TFeaCapsPrmList", me);
        return tDone(g, false, me);
      }
    }
    // The list block has to be closed before tDone writes the root's closing brace; this line
    // belongs to the root record, so its failure does not name the list.
    if (!tClose(g, 2)) {
      failAs(g, me);
      return tDone(g, false, me);
    }
  }
  return tDone(g, true, me);
}

uint16_t _xtpBcmSipAbnf_BCM_PUEFlowInfoValue(ApGlb *g) {
  return tListRoot<BCM_PUEFlowInfoValue_>(g, "pUEFlowInfoValue", "PUEFlowInfoValue", "mUEValType",
                                          tUEValType);
}

}  // namespace bcmsipabnf

// Header parameters without a typed field: read by name from the parse tree of one raw header
// value, or appended to its raw text.
#include <cstring>

#include "base/Gen/GenSlist.h"
#include "base/Util/ULog.h"
#include "base/Util/ULogText.h"
#include "sip/SipCom/SipMsg.h"
#include "sip/SipCom/SipMsgApi.h"
#include "sip/SipCom/SipMsgCnvt.h"
#include "sip/SipCom/SipMsgStr.h"

namespace {

const char *hdrName(SipMsgPDU pdu) { return g_PDU2Header[pdu].mFull; }

// The codec takes a 16-bit length, and a bare cast would wrap: 65,540 would arrive as 4. Clamping
// first means an overlong value is handed over as its leading kSipMsgMaxTextLen characters.
uint16_t codecLen(uint32_t len) {
  return static_cast<uint16_t>(len > kSipMsgMaxTextLen ? kSipMsgMaxTextLen : len);
}

// Written only while parse tracing is switched on. It is one static buffer, so each traced lookup
// overwrites the text of the one before.
char sTrace[32768];

// A record without a name matches nothing. The null test covers the record's side only, so pname
// must be checked by the caller before the walk starts.
bool sameName(const char *name, const char *pname) {
  return name != nullptr && strcmp(name, pname) == 0;
}

// The walk over one of the grammar's parameter lists: List is the node type, Pick gives the
// entry's parameter record of the searched alternative (null to skip it), Match reads it.
template <typename List, typename Pick, typename Match>
SipRtn walk(List *node, Pick pick, Match match) {
  // The first entry that match accepts ends the walk, so with duplicate names the earliest one in
  // the list supplies the value. The value itself leaves through the outputs captured by match,
  // not through the return code.
  for (; node != nullptr; node = node->next) {
    auto *prm = pick(node->value);
    // A false from match does not stop the search. That covers a different name, and also an entry
    // with the right name whose value has an unknown choice.
    if (prm != nullptr && match(prm)) return sipRtn_OK;
  }
  // Also the answer for an empty list. On this path the matchers have not written the caller's
  // outputs, so those keep whatever they held before.
  return sipRtn_NotExist;
}

}  // namespace

// Gate shared by the get and set paths, run before the store is touched. It separates three cases:
// a header whose parameters can be searched or extended, a known header for which this is not
// offered, and a value outside both groups, which alone is logged here.
SipRtn sipMsgUtilCheckExtParm(SipMsgPDU pdu) {
  switch (pdu) {
    case sipMsgPDU_StartLine:
    case sipMsgPDU_To:
    case sipMsgPDU_From:
    case sipMsgPDU_Via:
    case sipMsgPDU_Contact:
    case sipMsgPDU_Route:
    case sipMsgPDU_RecRoute:
    case sipMsgPDU_WwwAuthenticate:
    case sipMsgPDU_ProxyAuthenticate:
    case sipMsgPDU_Authorization:
    case sipMsgPDU_ProxyAuthorization:
    case sipMsgPDU_ContType:
    case sipMsgPDU_Event:
    case sipMsgPDU_SubState:
    case sipMsgPDU_Reason:
    case sipMsgPDU_event:
      return sipRtn_OK;
    case sipMsgPDU_CSeq:
    case sipMsgPDU_CallId:
    case sipMsgPDU_Expires:
    case sipMsgPDU_ContLength:
    case sipMsgPDU_RAck:
    case sipMsgPDU_Date:
      return sipRtn_NotSupport;
    default:
      ULOG(APP, MIN, "sipMsgUtilCheckExtParm : invalid %s", STR_SipMsgPDU(pdu));
      return sipRtn_BadArg;
  }
}

// Returns uTrue only when the name matches and a value, or its absence, has been delivered. The
// result points into the parse record; nothing is copied here, so it lasts no longer than that
// record and the text behind it.
Boolean sipMsgGetFS_GenPrm(FS_GenPrm *prm, const char *pname, char **pvalue,
                           unsigned int *pvalLen) {
  if (!sameName(prm->mPrmName, pname)) return uFalse;
  // A parameter with no value, such as ";lr", counts as found: the caller gets uTrue with null and
  // 0. The presence bit has to be tested before mPrmValue, whose choice means nothing when the bit
  // is clear.
  if (!(prm->bit_mask & FS_GenPrm_mPrmValue_present)) {
    *pvalue = nullptr;
    *pvalLen = 0;
    return uTrue;
  }
  FS_GenVal &v = prm->mPrmValue;
  switch (v.choice) {
    case FS_GenVal_mHostVal_chosen: {
      char *host = nullptr;
      switch (v.u.mHostVal.choice) {
        case FS_HostVal_mIpv4_chosen:
          host = v.u.mHostVal.u.mIpv4;
          break;
        case FS_HostVal_mIpv6literal_chosen:
          host = v.u.mHostVal.u.mIpv6literal;
          break;
        case FS_HostVal_mHostNameVal_chosen:
          host = v.u.mHostVal.u.mHostNameVal;
          break;
        default:
          ULOG(APP, MIN, "sipMsgGetFS_GenPrm: invalid hostVal choice(%u)",
               static_cast<unsigned>(v.u.mHostVal.choice));
          // The name did match, but uFalse makes the walk treat the entry as no match and go on to
          // the next one, with the outputs untouched.
          return uFalse;
      }
      ULOG(LIBPSM, DEB0, "sipMsgGetFS_GenPrm : HostVal(%s)", host != nullptr ? host : "");
      *pvalue = host;
      *pvalLen = host != nullptr ? static_cast<unsigned int>(strlen(host)) : 0;
      return uTrue;
    }
    // A quoted string carries its own length, so that length is passed on as it is. Tokens and
    // hosts are plain C strings and are measured with strlen; a token "bar" gives 3.
    case FS_GenVal_mQStr_chosen:
      *pvalue = v.u.mQStr.value;
      *pvalLen = v.u.mQStr.length;
      return uTrue;
    case FS_GenVal_mToken_chosen:
      *pvalue = v.u.mToken;
      *pvalLen = v.u.mToken != nullptr ? static_cast<unsigned int>(strlen(v.u.mToken)) : 0;
      return uTrue;
    default:
      ULOG(APP, MIN, "sipMsgGetFS_GenPrm : invalid GenVal choice(%u)",
           static_cast<unsigned>(v.choice));
      return uFalse;
  }
}

// Counterpart of sipMsgGetFS_GenPrm for name=value records. There is no presence bit here: the
// choice sits in the record itself and says whether the value is a token or a quoted string.
Boolean sipMsgGetFS_AuthPrm(FS_AuthPrm *prm, const char *pname, char **pvalue,
                            unsigned int *pvalLen) {
  if (!sameName(prm->mName, pname)) return uFalse;
  switch (prm->choice) {
    case FS_AuthPrm_mValueToken_chosen:
      *pvalue = prm->u.mValueToken;
      *pvalLen =
          prm->u.mValueToken != nullptr ? static_cast<unsigned int>(strlen(prm->u.mValueToken)) : 0;
      return uTrue;
    case FS_AuthPrm_mValueQStr_chosen:
      *pvalue = prm->u.mValueQStr.value;
      *pvalLen = prm->u.mValueQStr.length;
      return uTrue;
    default:
      ULOG(APP, MIN, "sipMsgGetFS_AuthPrm : invalid GenVal choice(%u)",
           static_cast<unsigned>(prm->choice));
      return uFalse;
  }
}

Boolean sipMsgGetFS_OtherPrm(FS_OtherPrm *prm, const char *pname, char **pvalue,
                             unsigned int *pvalLen) {
  if (!sameName(prm->mPname, pname)) return uFalse;
  // A clear presence bit and a null pointer are treated alike, as a parameter without a value.
  // This also keeps null away from the log line and strlen below.
  if (!(prm->bit_mask & FS_OtherPrm_mPvalue_present) || prm->mPvalue == nullptr) {
    *pvalue = nullptr;
    *pvalLen = 0;
    return uTrue;
  }
  ULOG(LIBPSM, DEB0, "sipMsgGetFS_OtherPrm: value(%s)", prm->mPvalue);
  *pvalue = prm->mPvalue;
  *pvalLen = static_cast<unsigned int>(strlen(prm->mPvalue));
  return uTrue;
}

// fsPdu must be the type the tree was decoded as, because each case casts the untyped pointer on
// its word alone. A header without a parameter list gives sipRtn_NotExist, the same answer as a
// list without the name.
SipRtn sipMsgGetFS_ExtParm(unsigned short fsPdu, void *tree, const char *pname, char **pvalue,
                           unsigned int *pvalLen) {
  if (tree == nullptr || pname == nullptr || pvalue == nullptr || pvalLen == nullptr) {
    ULOG(APP, MIN, "%s : Invalid input. %s is null.", "sipMsgGetFS_ExtParm", "argument");
    return sipRtn_InvalParam;
  }
  // These adapters bind the name and the outputs, so that walk can pass just the record. They
  // capture by reference, which is fine because walk finishes before this function returns.
  auto gen = [&](FS_GenPrm *p) { return sipMsgGetFS_GenPrm(p, pname, pvalue, pvalLen) == uTrue; };
  auto auth = [&](FS_AuthPrm *p) {
    return sipMsgGetFS_AuthPrm(p, pname, pvalue, pvalLen) == uTrue;
  };
  switch (fsPdu) {
    case FS_FromTo_PDU: {
      auto *v = static_cast<FS_FromTo *>(tree);
      if (!(v->bit_mask & FS_FromTo_mFromToPrmList_present)) return sipRtn_NotExist;
      return walk(
          v->mFromToPrmList,
          [](FS_FromToPrm &e) {
            // Only the generic alternative is searched. A parameter that the grammar decodes into
            // an alternative of its own is skipped, even when its name equals pname.
            return e.choice == FS_FromToPrm_mExt_chosen ? &e.u.mExt : nullptr;
          },
          gen);
    }
    case FS_ViaValue_PDU: {
      auto *v = static_cast<FS_ViaValue *>(tree);
      if (!(v->bit_mask & FS_ViaValue_mViaPrmsList_present)) return sipRtn_NotExist;
      return walk(
          v->mViaPrmsList,
          [](FS_ViaPrms &e) {
            return e.choice == FS_ViaPrms_mViaExt_chosen ? &e.u.mViaExt : nullptr;
          },
          gen);
    }
    case FS_ContactValue_PDU: {
      auto *v = static_cast<FS_ContactValue *>(tree);
      // For "*" the union does not hold an address, so this test must come before mContactAddr is
      // read.
      if (v->choice == FS_ContactValue_mSTAR_chosen) {
        ULOG(LIBPSM, DEB0, "sipMsgGetFS_ExtParm : Contact value is STAR");
        return sipRtn_NotExist;
      }
      FS_ContactAddr &a = v->u.mContactAddr;
      if (!(a.bit_mask & FS_ContactAddr_mPrmsList_present)) return sipRtn_NotExist;
      return walk(
          a.mPrmsList,
          [](FS_ContactPrms &e) {
            return e.choice == FS_ContactPrms_mGenPrm_chosen ? &e.u.mGenPrm : nullptr;
          },
          gen);
    }
    case FS_RouteValue_PDU: {
      auto *v = static_cast<FS_RouteValue *>(tree);
      if (!(v->bit_mask & FS_RouteValue_mPrmList_present)) return sipRtn_NotExist;
      // Each entry of this list is already a generic parameter, so nothing needs to be skipped;
      // the Record-Route case works the same way.
      return walk(
          v->mPrmList, [](FS_GenPrm &e) { return &e; }, gen);
    }
    case FS_RecRouteValue_PDU: {
      auto *v = static_cast<FS_RecRouteValue *>(tree);
      if (!(v->bit_mask & FS_RecRouteValue_mPrmList_present)) return sipRtn_NotExist;
      return walk(
          v->mPrmList, [](FS_GenPrm &e) { return &e; }, gen);
    }
    // A list record is the cell holding the first node, not a structure with a presence bit, hence
    // the extra dereference. An empty list is a null first node, which walk answers with
    // sipRtn_NotExist.
    case FS_DigestChallenge_PDU:
      return walk(
          *static_cast<FS_DigestChallenge_ **>(tree),
          [](FS_DigCln &e) {
            return e.choice == FS_DigCln_mAuthPrm_chosen ? &e.u.mAuthPrm : nullptr;
          },
          auth);
    case FS_DigestCredential_PDU:
      return walk(
          *static_cast<FS_DigestCredential_ **>(tree),
          [](FS_DigResp &e) {
            return e.choice == FS_DigResp_mAuthPrm_chosen ? &e.u.mAuthPrm : nullptr;
          },
          auth);
    case FS_StartLineValue_PDU: {
      auto *v = static_cast<FS_StartLineValue *>(tree);
      // Only a request line holds a Request-URI; for the other alternative mReqLine must not be
      // read.
      if (v->choice != FS_StartLineValue_mReqLine_chosen) return sipRtn_NotExist;
      // Only a SIP-family Request-URI has a parameter list to search.
      FS_AddrSpec &uri = v->u.mReqLine.mAddrSpec;
      if (uri.choice != FS_AddrSpec_mKnown_chosen) return sipRtn_NotExist;
      if (!(uri.u.mKnown.bit_mask & FS_SipUri_mUriPrms_present)) return sipRtn_NotExist;
      return walk(
          uri.u.mKnown.mUriPrms,
          [](FS_UriPrm &e) {
            return e.choice == FS_UriPrm_mOtherPrm_chosen ? &e.u.mOtherPrm : nullptr;
          },
          [&](FS_OtherPrm *p) { return sipMsgGetFS_OtherPrm(p, pname, pvalue, pvalLen) == uTrue; });
    }
    case FS_ContTypeValue_PDU: {
      auto *v = static_cast<FS_ContTypeValue *>(tree);
      if (!(v->bit_mask & FS_ContTypeValue_mPrmList_present)) return sipRtn_NotExist;
      // Content-Type parameters use the same record type as the authentication ones, so they go
      // through the auth matcher rather than gen.
      return walk(
          v->mPrmList, [](FS_AuthPrm &e) { return &e; }, auth);
    }
    case FS_EventValue_PDU: {
      auto *v = static_cast<FS_EventValue *>(tree);
      if (!(v->bit_mask & FS_EventValue_mEventParamList_present)) return sipRtn_NotExist;
      return walk(
          v->mEventParamList,
          [](FS_EventParam &e) {
            return e.choice == FS_EventParam_mGenPrm_chosen ? &e.u.mGenPrm : nullptr;
          },
          gen);
    }
    case FS_SubStateValue_PDU: {
      auto *v = static_cast<FS_SubStateValue *>(tree);
      if (!(v->bit_mask & FS_SubStateValue_mSubStatePrmList_present)) return sipRtn_NotExist;
      return walk(
          v->mSubStatePrmList,
          [](FS_SubStatePrm &e) {
            return e.choice == FS_SubStatePrm_mGenPrm_chosen ? &e.u.mGenPrm : nullptr;
          },
          gen);
    }
    case FS_ReasonValue_PDU: {
      auto *v = static_cast<FS_ReasonValue *>(tree);
      if (!(v->bit_mask & FS_ReasonValue_mReasonPrmList_present)) return sipRtn_NotExist;
      return walk(
          v->mReasonPrmList,
          [](FS_ReasonPrm &e) {
            return e.choice == FS_ReasonPrm_mGenPrm_chosen ? &e.u.mGenPrm : nullptr;
          },
          gen);
    }
    default:
      ULOG(APP, MIN, "sipMsgGetFS_ExtParm : invalid pdu(%u)", static_cast<unsigned>(fsPdu));
      return sipRtn_InvalParam;
  }
}

// Fetches the raw header value, decodes it afresh and searches the resulting tree. The returned
// pointer leads into that decode's result, and the next call cleans the scratch and decodes into
// the same mSList, so a caller should use or copy the value before then.
SipRtn SipMsgFactory::mGetExtParm(SipMsgId id, SipMsgPDU pdu, const char *pname, char **pvalue,
                                  unsigned int *pvalLen, unsigned int idx) {
  const char *fn = "mGetExtParm";
  if (id == 0) {
    ULOG(APP, MIN, "%s : Invalid input. %s is zero.", fn, "Id");
    return sipRtn_InvalParam;
  }
  if (pname == nullptr || pvalue == nullptr || pvalLen == nullptr) {
    ULOG(APP, MIN, "%s : Invalid input. %s is null.", fn,
         pname == nullptr    ? "pname"
         : pvalue == nullptr ? "pvalue"
                             : "pvalLen");
    return sipRtn_InvalParam;
  }
  SipRtn rc = sipMsgUtilCheckExtParm(pdu);
  if (rc != sipRtn_OK) {
    ULOG(APP, MIN, "mGetExtParm : %s not support extension parameter", STR_SipMsgPDU(pdu));
    return rc;
  }
  SipMsgHdrValue raw = {};
  rc = mGetHdrValue(id, hdrName(pdu), &raw, idx, static_cast<uint32_t>(pdu));
  if (rc != sipRtn_OK) {
    ULOG(APP, MIN, "mGetExtParm : get headr(%s) value fail.err(%u)", hdrName(pdu),
         static_cast<unsigned>(rc));
    return rc;
  }
  // The store and the codec number their types differently, so the header's PDU is translated
  // before it can select a grammar rule.
  uint16_t fsPdu = 0;
  rc = sipMsgUtilSipPDU2FS_PDU(pdu, &fsPdu);
  if (rc != sipRtn_OK) {
    ULOG(APP, MIN, "mGetExtParm : %s convert to abnf fail. err(%u)", STR_SipMsgPDU(pdu),
         static_cast<unsigned>(rc));
    return rc;
  }
  // Cleaned before the decode and not after the search, because the value handed back still lies
  // in the decoded tree.
  mCleanScratch();
  void *tree = nullptr;
  if (apGlbDecode(mApGlb, fsPdu, raw.mValue, codecLen(raw.mLength), mSList, &tree) != uTrue) {
    ULOG(APP, MIN, "mGetExtParm() : SipMsgParser error(%u:%s)", mApGlb->mErrNo, mApGlb->mErrMsg);
    ULOG(APP, MIN, "mGetExtParm() : INPUT[%s]",
         sipMsgUtilShown(pdu, raw.mValue, codecLen(raw.mLength)).c_str());
    return sipRtn_DecodeErr;
  }
  // Tracing has no say in the result: a failed print is logged and the search goes on.
  if ((g_logLev & ulog::DEB3) && (g_procMask & ulog::LIBPSM)) {
    if (apGlbTrace(mApGlb, fsPdu, tree, sTrace, sizeof(sTrace), uTrue) != uTrue)
      ULOG(APP, MIN, "mGetExtParm : SipMsgParser trace fail. err(%u:%s)", mApGlb->mErrNo,
           mApGlb->mErrMsg);
    else
      ULOG(LIBPSM, DEB3, "mGetExtParm : ###Trace\n%s", sTrace);
  }
  rc = sipMsgGetFS_ExtParm(fsPdu, tree, pname, pvalue, pvalLen);
  // No log line here, since a parameter that is simply absent is an ordinary answer.
  if (rc != sipRtn_OK) return rc;
  ULOG(LIBPSM, DEB3, "mGetExtParm : msgID(%u) get %s parameter(%s) valLen(%u) value(%s)",
       static_cast<unsigned>(id), STR_SipMsgPDU(pdu), pname, *pvalLen,
       sipMsgUtilShownParam(pdu, pname, *pvalue, *pvalue != nullptr ? *pvalLen : 0).c_str());
  return sipRtn_OK;
}

// Appends to the end of the raw value without parsing it, then stores the longer text in place of
// the old one. With "<sip:a@b>", name "x" and value "1" the result is "<sip:a@b>;x=1".
SipRtn SipMsgFactory::mSetExtParm(SipMsgId id, SipMsgPDU pdu, const char *pname, const char *pvalue,
                                  unsigned int pvalLen, unsigned int idx, Boolean quoted) {
  const char *fn = "mSetExtParm";
  if (id == 0) {
    ULOG(APP, MIN, "%s : Invalid input. %s is zero.", fn, "Id");
    return sipRtn_InvalParam;
  }
  if (pname == nullptr) {
    ULOG(APP, MIN, "%s : Invalid input. %s is null.", fn, "pname");
    return sipRtn_InvalParam;
  }
  SipRtn rc = sipMsgUtilCheckExtParm(pdu);
  if (rc != sipRtn_OK) {
    ULOG(APP, MIN, "mSetExtParm : %s not support extension parameter", STR_SipMsgPDU(pdu));
    return rc;
  }
  SipMsgHdrValue raw = {};
  rc = mGetHdrValue(id, hdrName(pdu), &raw, idx, static_cast<uint32_t>(pdu));
  if (rc != sipRtn_OK) {
    ULOG(APP, MIN, "mSetExtParm : get headr(%s) value fail.err(%u)", hdrName(pdu),
         static_cast<unsigned>(rc));
    return rc;
  }
  // A null pointer or a zero length gives the bare form ";name". The quoted flag then has no
  // effect, so no empty pair of quotes is written.
  bool withValue = pvalue != nullptr && pvalLen != 0;
  // Counted in 64 bits: a length near 2^32 must not wrap past the check.
  uint64_t nameLen = strlen(pname);
  // The exact length of the new text without its NUL. For a raw value of 20, a name of 3 and a
  // quoted value of 4: 20 + 1 + 3 + 1 + 4 + 2 = 31.
  uint64_t need = uint64_t{raw.mLength} + 1 + nameLen +
                  (withValue ? 1 + uint64_t{pvalLen} + (quoted == uTrue ? 2 : 0) : 0);
  // The extra 1 is for the closing NUL. The whole size is settled here because the copying below
  // does no checks of its own.
  if (need + 1 > kSipMsgEncBuffLen) {
    ULOG(APP, MIN, "mSetExtParm : need more enc buffer. length(%u) > buff(%u)",
         static_cast<unsigned>(need > UINT32_MAX ? UINT32_MAX : need),
         static_cast<unsigned>(kSipMsgEncBuffLen));
    return sipRtn_BuffOverflow;
  }
  char *p = mEncBuff;
  // memmove still copies correctly if the raw value overlaps mEncBuff. The name and the value are
  // added with memcpy, so neither may lie in the part of mEncBuff being written.
  memmove(p, raw.mValue, raw.mLength);
  p += raw.mLength;
  *p++ = ';';
  memcpy(p, pname, nameLen);
  p += nameLen;
  if (withValue) {
    *p++ = '=';
    if (quoted == uTrue) *p++ = '"';
    memcpy(p, pvalue, pvalLen);
    p += pvalLen;
    if (quoted == uTrue) *p++ = '"';
  }
  *p = '\0';
  // The length is taken from the write position and leaves out the NUL, so it equals need.
  SipMsgHdrValue text = {mEncBuff, static_cast<uint32_t>(p - mEncBuff)};
  // The same header and idx as in the read above, so the value replaced is the one that was
  // extended.
  rc = mChgHdrValue(id, hdrName(pdu), text, idx, static_cast<uint32_t>(pdu));
  if (rc != sipRtn_OK) {
    ULOG(APP, MIN, "mSetExtParm : updata header(%s) value fail", hdrName(pdu));
    return rc;
  }
  ULOG(LIBPSM, DEB3, "mSetExtParm : msgID(%u) set %s valLen(%u) value(%s) quote(%u)",
       static_cast<unsigned>(id), STR_SipMsgPDU(pdu), text.mLength,
       sipMsgUtilShown(pdu, text.mValue, text.mLength).c_str(), static_cast<unsigned>(quoted));
  return sipRtn_OK;
}

SipRtn sipMsgGetExtParm(SipMsgId Id, SipMsgPDU pdu, const char *pname, char **pvalue,
                        unsigned int *pvalLen, unsigned int idx) {
  // The factory is checked before the arguments, so without one even a bad id gives
  // sipRtn_NotInit. The member function does the argument checks.
  SipMsgFactory *f = sipMsgFactoryReady();
  if (f == nullptr) return sipRtn_NotInit;
  return f->mGetExtParm(Id, pdu, pname, pvalue, pvalLen, idx);
}

SipRtn sipMsgSetExtParm(SipMsgId Id, SipMsgPDU pdu, const char *pname, const char *pvalue,
                        unsigned int pvalLen, unsigned int idx, Boolean quoted) {
  SipMsgFactory *f = sipMsgFactoryReady();
  if (f == nullptr) return sipRtn_NotInit;
  return f->mSetExtParm(Id, pdu, pname, pvalue, pvalLen, idx, quoted);
}

/*
 * Orders a set of SIP Contact targets by their q value and by how well their feature parameters
 * fit the Accept-Contact and Reject-Contact headers of a message. The entry functions near the end
 * check g_FP and both sets, then run one of the FeatPref compute methods. Those copy the input
 * into the mTargetSet slots, decode the Contacts there when features matter, mark slots in
 * bit_mask as dropped or finally scored, and write the remaining ones in rank order to the result.
 * The slots, decode buffers and codec handle are reused from call to call, so initFeatPref has to
 * succeed first and one computation has to end before the next begins.
 */
#include "app/QALM/FeatPref.h"

#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <new>

#include "base/Gen/GenSlist.h"
#include "base/Util/ULog.h"
#include "sip/SipCom/SipMsgApi.h"
#include "sip/SipCom/SipUtil.h"

// Set by initFeatPref only after mInit has succeeded, so a non-null pointer means an engine that
// is ready to use.
FeatPref *g_FP = nullptr;
// Static, so it does not belong to one instance: mInit creates the codec handle only while this is
// null and otherwise reuses it.
ApGlb *FeatPref::mAp = nullptr;
char FeatPref::mTrcBuff[kFpTrcBuffLen];

namespace {

char sTrue[] = "TRUE";
char sStrBuff[kFpStrBuffLen];

// Room for 127 characters and the terminator; feature tags, string values and decoded instance ids
// all share this limit.
constexpr size_t kTagLen = 128;
constexpr unsigned kValueMax = 0xFFFF;  // the codec takes 16-bit lengths

const char *const kAccept = "Accept-Contact";
const char *const kReject = "Reject-Contact";

const char *textOf(const char *s) { return s != nullptr ? s : "(null)"; }

// The full name of a feature tag: "sip." and a base tag, or the other tag as decoded.
const char *fullTag(const FP_FeaturePrm *p, char *buf) {
  const FP_EncFeatureTag &t = p->mEncFeatureTag;
  if (t.choice == FP_EncFeatureTag_mBaseTags_chosen) {
    snprintf(buf, kTagLen, "%s.%s", "sip", textOf(t.u.mBaseTags));
    return buf;
  }
  // This branch returns the decoded record's own string and leaves buf untouched, so the result is
  // valid only as long as both the record and buf are.
  return t.u.mOtherTags != nullptr ? t.u.mOtherTags : "";
}

// A string value as a token of at most 127 characters.
FP_TagValue stringToken(const FP_StringValue &s, char *buf) {
  snprintf(buf, kTagLen, "%.*s", static_cast<int>(s.value != nullptr ? s.length : 0),
           s.value != nullptr ? s.value : "");
  // Zeroing leaves bit_mask clear, so isMatchedValue treats the result as a plain token, neither
  // numeric nor marked. The token points into buf, which must outlive the returned value.
  FP_TagValue v{};
  v.mTokenNobang = buf;
  return v;
}

bool checkSets(const char *func, const TargetSet *input, const TargetSet *result) {
  if (input == nullptr || result == nullptr) {
    ULOG(APP, MIN, "<%s> : %s is null", func, input == nullptr ? "input" : "result");
    return false;
  }
  // The ranking arrays hold kFpTargetMax entries, so a larger set is refused here instead of being
  // cut silently. The count in result is not checked because it is only written.
  if (input->mCnt > kFpTargetMax) {
    ULOG(APP, MIN, "<%s> : target count(%u) above %u", func, input->mCnt, kFpTargetMax);
    return false;
  }
  return true;
}

// Matches the %lx conversions of the log lines; where unsigned long has 32 bits, the upper half of
// the value is not shown.
unsigned long hex(unsigned long long v) { return static_cast<unsigned long>(v); }

bool countValues(const char *func, unsigned long long msgId, const char *hdr, unsigned *count) {
  SipRtn rtn = sipMsgGetHdrValueCount(static_cast<SipMsgId>(msgId), hdr, count);
  if (rtn == sipRtn_OK) return true;
  ULOG(APP, MIN, "<%s> : sipMsgGetHdrValueCount(%s) fail. err(%u:%s)", func, hdr,
       static_cast<unsigned>(rtn), STR_SipRtn(rtn));
  return false;
}

// A call that reports success but delivers a null value counts as a failure too, so callers can
// hand mValue to the decoder and to %.*s without a check of their own.
bool getValue(const char *func, unsigned long long msgId, const char *hdr, unsigned idx,
              SipMsgHdrValue *value) {
  SipRtn rtn = sipMsgGetHdrValue(static_cast<SipMsgId>(msgId), hdr, value, idx);
  if (rtn == sipRtn_OK && value->mValue != nullptr) return true;
  ULOG(APP, MIN, "<%s> : sipMsgGetHdrValue(%lx,%s,%u) fail. err(%u:%s)", func, hex(msgId), hdr, idx,
       static_cast<unsigned>(rtn), STR_SipRtn(rtn));
  return false;
}

// The precision for a %.*s conversion, which takes an int. The value is printed by length, so it
// needs no terminator.
int shown(const SipMsgHdrValue &v) {
  return static_cast<int>(v.mLength < kValueMax ? v.mLength : kValueMax);
}

}  // namespace

// Stands in for the value of a feature parameter that has none: a bare tag is compared as if it
// carried the token TRUE.
const FP_TagValue uTrueValue = {0, 0, 0, sTrue};

// ---------------------------------------------------------------------------------------------
// Value matching

Boolean isMatchedValue(const FP_TagValue *pV, const FP_TagValue *pCV, Boolean isCaseSense) {
  // A numeric value on either side ends the comparison as no match, before the tokens are looked
  // at.
  for (const FP_TagValue *v : {pV, pCV}) {
    if (v->bit_mask & FP_TagValue_mNumericMark_present) {
      ULOG(APP, MIN, "<%s> : not support numeric form. (%s)", __func__, textOf(v->mTokenNobang));
      return uFalse;
    }
  }
  const char *a = textOf(pV->mTokenNobang);
  const char *b = textOf(pCV->mTokenNobang);
  ULOG(APP, DEB3, "<%s> : V#1[%s] V#2[%s] isCaseSense[%u]", __func__, a, b,
       static_cast<unsigned>(isCaseSense));
  Boolean result = (isCaseSense ? strcmp(a, b) : strcasecmp(a, b)) == 0 ? uTrue : uFalse;
  if (pCV->bit_mask & FP_TagValue_mExclamationMark_present) {
    ULOG(APP, DEB3, "<%s> : condition have filter", __func__);
    result = uFalse;
  }
  ULOG(APP, DEB3, "<%s> : matching result [%u]", __func__, static_cast<unsigned>(result));
  return result;
}

Boolean isMatchedValue(const FP_FeaturePrm *pFP, const FP_TagValue *pCV, Boolean isCaseSense) {
  // A parameter without a value goes through the same comparison as TRUE, so it matches a
  // condition of TRUE in any letter case when isCaseSense is off.
  if (!(pFP->bit_mask & FP_FeaturePrm_mFeatureValue_present))
    return isMatchedValue(&uTrueValue, pCV, isCaseSense);
  const FP_FeatureValue &v = pFP->mFeatureValue;
  if (v.choice == FP_FeatureValue_mStringValue_chosen) {
    char buf[kTagLen];
    FP_TagValue tok = stringToken(v.u.mStringValue, buf);
    // A string value is compared exactly, whatever the caller passed in isCaseSense.
    return isMatchedValue(&tok, pCV, uTrue);
  }
  if (v.choice != FP_FeatureValue_mTagValueList_chosen) return uFalse;
  // One matching entry is enough here. mCheckFeature calls this once per condition value, which
  // makes the whole test "each condition value is found somewhere in the Contact's list".
  for (const FP_TagValueList_ *n = v.u.mTagValueList; n != nullptr; n = n->next)
    if (isMatchedValue(&n->value, pCV, isCaseSense)) return uTrue;
  return uFalse;
}

// ---------------------------------------------------------------------------------------------
// Targets

void ContactInfo::mInit(Target *pTarget) {
  // Slots are reused between computations, so flags and scores of the previous target must be
  // cleared here. mSlist is left alone; it was set up once in FeatPref::mInit and is cleaned on
  // each decode.
  bit_mask = 0;
  mUserPtr = pTarget->mUserPtr;
  // Only the pointer is taken. fillResult later passes the same pointer on, so the caller's
  // Contact strings must outlive both the computation and the use of the result.
  mContact = pTarget->mContact;
  mQ = pTarget->mQ;
  mQa = 0;
  mValue = nullptr;
  mTotalScore = 0;
  mRuleNum = 0;
  ULOG(APP, DEB3, "<%s> : Contact[%s] Q[%.3f]", __func__, textOf(mContact),
       static_cast<double>(mQ));
}

Boolean ContactInfo::mDecode() {
  if (mContact == nullptr) {
    ULOG(APP, MIN, "<%s> : Contact is NULL", __func__);
    return uFalse;
  }
  size_t len = strlen(mContact);
  // A length beyond the limit is passed on as 65536, which the engine refuses. A plain cast could
  // wrap instead: on a 64-bit size_t a length of 2^32 + 5 would arrive as 5. The record is built
  // in this slot's own mSlist, so decoding headers into the engine's mSlist leaves it intact.
  mValue = static_cast<FP_ContactValue *>(
      FeatPref::mDecode(FP_ContactValue_PDU, mContact,
                        len > kValueMax ? kValueMax + 1u : static_cast<unsigned>(len), mSlist));
  if (mValue == nullptr) {
    ULOG(APP, MIN, "<%s> : decode fail", __func__);
    return uFalse;
  }
  return uTrue;
}

// Reads q from the decoded Contact and settles Qa at once where no feature parameter exists. It
// reads mValue without a check, so mDecode must have succeeded before.
Boolean ContactInfo::mPreCompute() {
  bool hasQ = false;
  bool hasFeature = false;
  if (mValue->bit_mask & FP_ContactValue_mPrmsList_present) {
    for (const FP_ContactPrmsList_ *n = mValue->mPrmsList; n != nullptr; n = n->next) {
      if (n->value.choice == FP_ContactPrms_mCpQ_chosen) {
        // If q appears more than once, the last one in the list stays.
        mQ = n->value.u.mCpQ;
        hasQ = true;
      } else if (n->value.choice == FP_ContactPrms_mFeaturePrm_chosen) {
        hasFeature = true;
      }
    }
  }
  // The caller's q does not count once the Contact is read.
  if (!hasQ) mQ = 1.0f;
  // A Contact that states no features gets the full Qa of 1.0 and is marked final. skipped() then
  // keeps it out of both header checks, so neither Reject-Contact nor a require parameter can drop
  // it.
  if (!hasFeature) {
    mQa = 1.0f;
    bit_mask |= kFpTargetQaFinal;
    ULOG(APP, DEB0, "<%s> : Contact[%s] Q(%.3f) Qa(%.3f)", __func__, mContact,
         static_cast<double>(mQ), static_cast<double>(mQa));
  } else {
    ULOG(APP, DEB0, "<%s> : Contact[%s] Q(%.3f) Qa(need calculation)", __func__, mContact,
         static_cast<double>(mQ));
  }
  return uTrue;
}

// Tests one condition from a header against the Contact. It looks for parameters with the same
// full tag, compared with regard to case, and then compares values by the kind of condition: bare
// tag, string or list. A tag the Contact does not carry is no match.
Boolean ContactInfo::mCheckFeature(const FP_FeaturePrm *pCFP) {
  if (mValue == nullptr) {
    ULOG(APP, MIN, "<%s> : mValue is NULL", __func__);
    return uFalse;
  }
  if (!(mValue->bit_mask & FP_ContactValue_mPrmsList_present) || mValue->mPrmsList == nullptr) {
    ULOG(APP, MIN, "<%s> : contact[%s] have no parameter", __func__, textOf(mContact));
    return uFalse;
  }
  char condBuf[kTagLen];
  const char *condTag = fullTag(pCFP, condBuf);
  const bool isBool = !(pCFP->bit_mask & FP_FeaturePrm_mFeatureValue_present);
  const FP_FeatureValue &cv = pCFP->mFeatureValue;
  Boolean result = uFalse;
  for (const FP_ContactPrmsList_ *n = mValue->mPrmsList; n != nullptr; n = n->next) {
    if (n->value.choice != FP_ContactPrms_mFeaturePrm_chosen) continue;
    const FP_FeaturePrm *p = &n->value.u.mFeaturePrm;
    char tagBuf[kTagLen];
    const char *tag = fullTag(p, tagBuf);
    ULOG(APP, DEB3, "<%s> : Condition FT[%s] / Contact FT[%s]", __func__, condTag, tag);
    if (strcmp(condTag, tag) != 0) {
      ULOG(APP, DEB3, "<%s> : tag not matched. skip", __func__);
      continue;
    }
    // A bare condition tag asks for TRUE. A Contact parameter that has no value itself reads as
    // TRUE and so matches, while one with the single value FALSE does not.
    if (isBool) {
      // The first parameter of the tag decides.
      result = isMatchedValue(p, &uTrueValue, uFalse);
      break;
    }
    if (cv.choice == FP_FeatureValue_mStringValue_chosen) {
      char buf[kTagLen];
      FP_TagValue s = stringToken(cv.u.mStringValue, buf);
      if (isMatchedValue(p, &s, uTrue)) {
        result = uTrue;
        break;
      }
      // For string and list conditions a mismatch is not final, since a later parameter with the
      // same tag may still match.
      continue;
    }
    if (cv.choice != FP_FeatureValue_mTagValueList_chosen) break;
    // Every value of the condition must be found in the same Contact parameter. A condition of a,b
    // matches a Contact list of a,b,c; against a list of just a, the value b fails and isAllOK
    // turns false.
    Boolean isAllOK = uTrue;
    for (const FP_TagValueList_ *c = cv.u.mTagValueList; c != nullptr; c = c->next) {
      if (!isMatchedValue(p, &c->value, uFalse)) {
        ULOG(APP, DEB3, "<%s> : not matched... isAllOK false", __func__);
        isAllOK = uFalse;
        break;
      }
    }
    ULOG(APP, DEB3, "<%s> : isAllOK[%u]", __func__, static_cast<unsigned>(isAllOK));
    if (isAllOK) {
      result = uTrue;
      break;
    }
  }
  if (result)
    ULOG(APP, DEB0, "<%s> : feature tag[%s] is matched", __func__, condTag);
  else
    ULOG(APP, DEB0, "<%s> : feature tag[%s] is not matched", __func__, condTag);
  return result;
}

// ---------------------------------------------------------------------------------------------
// The engine

void *FeatPref::mDecode(int pduNum, const char *value, unsigned length, char *slist) {
  // Cleaning comes first, so a record decoded earlier into the same slist must no longer be used
  // once this method is entered.
  genSlistClean(slist);
  if (length > kValueMax) {
    // Cut to 16 bits the codec would read another, shorter value.
    ULOG(APP, MIN, "<%s> : value too long(%u > %u)", __func__, length, kValueMax);
    return nullptr;
  }
  void *record = nullptr;
  if (apGlbDecode(mAp, static_cast<uint16_t>(pduNum), value, static_cast<uint16_t>(length), slist,
                  &record) != uTrue) {
    // The clamp keeps used within the input, because length - used is unsigned and would wrap
    // otherwise. With length 50 and used 20, the FAIL part shows the last 30 characters.
    unsigned used = mAp->mInStrUsedLen <= length ? mAp->mInStrUsedLen : length;
    ULOG(APP, MIN, "<%s> : apGlbDecode(%u) Fail. errno(%d) (%u/%u)", __func__,
         static_cast<unsigned>(pduNum), mAp->mErrNo, used, length);
    ULOG(APP, MIN, "<%s>\nINPUT[ %.*s ]\nFAIL[ %.*s ]\n", __func__, static_cast<int>(length),
         value != nullptr ? value : "", static_cast<int>(length - used),
         value != nullptr ? value + used : "");
    return nullptr;
  }
  // The level and process masks are tested before the trace is built, so the work of rendering the
  // record is spent only when the line is wanted.
  if ((g_logLev & ulog::DEB3) && (g_procMask & ulog::APP)) {
    // The trace is for people: a record that does not fit the buffer is still used.
    if (apGlbTrace(mAp, static_cast<uint16_t>(pduNum), record, mTrcBuff, kFpTrcBuffLen, uTrue) !=
        uTrue)
      ULOG(APP, MIN, "<%s> : apGlbTrace(%u) Fail. errno(%d)", __func__,
           static_cast<unsigned>(pduNum), mAp->mErrNo);
    else
      ULOG(APP, DEB3, "TRACE\nINPUT[ %.*s ]\n%s\n", static_cast<int>(length), value, mTrcBuff);
  }
  return record;
}

// Prepares the engine's slist, the codec handle and each target slot's slist. A failure at any
// step returns uFalse, and initFeatPref then deletes the instance.
Boolean FeatPref::mInit() {
  mTargetNum = 0;
  memset(mSlist, 0, sizeof(mSlist));
  if (genSlistInit(mSlist, kFpSlistLen, kFpSlistPtrNum) != uTrue) {
    ULOG(APP, MIN, "<%s> : genSlistInit(%p,%u,%u) fail. err(%s)", __func__,
         static_cast<void *>(mSlist), kFpSlistLen, kFpSlistPtrNum, errorData.string);
    return uFalse;
  }
  if (mAp == nullptr) mAp = apGlbInit(FeatPrefAbnf);
  if (mAp == nullptr) {
    ULOG(APP, MIN, "<%s> : apGlbInit(FeatPrefAbnf) fail", __func__);
    return uFalse;
  }
  for (ContactInfo &c : mTargetSet) {
    // This wipes the whole slot including its mSlist, so it has to come before genSlistInit; the
    // other way round would erase what that call set up.
    memset(static_cast<void *>(&c), 0, sizeof(c));
    if (genSlistInit(c.mSlist, kFpSlistLen, kFpSlistPtrNum) != uTrue) {
      ULOG(APP, MIN, "<%s> : genSlistInit(%p,%u,%u) fail. err(%s)", __func__,
           static_cast<void *>(c.mSlist), kFpSlistLen, kFpSlistPtrNum, errorData.string);
      return uFalse;
    }
  }
  ULOG(APP, DEB0, "<%s> : mInit() OK", __func__);
  return uTrue;
}

// Forgetting the count is enough to empty the set, since the loops over the slots stop at
// mTargetNum and ContactInfo::mInit resets a slot before it is used again.
void FeatPref::mClean() { mTargetNum = 0; }

// One value of either header makes the preference explicit. The output is written only when both
// counts could be read, so it must not be relied on after uFalse.
Boolean FeatPref::mIsExplicit(unsigned long long msgId, Boolean *isExplicit) {
  unsigned ac = 0, rc = 0;
  if (!countValues(__func__, msgId, kAccept, &ac) || !countValues(__func__, msgId, kReject, &rc))
    return uFalse;
  *isExplicit = (ac > 0 || rc > 0) ? uTrue : uFalse;
  ULOG(APP, DEB3, "<%s> : %s count(%u), %s count(%u). %s", __func__, kAccept, ac, kReject, rc,
       *isExplicit ? "explicit" : "implicit");
  return uTrue;
}

Boolean FeatPref::mPatchContact(TargetSet *input, Boolean isDecode) {
  mTargetNum = 0;
  // The entry functions have already refused larger sets; this bound covers a compute method that
  // is called directly.
  uint32_t n = input->mCnt <= kFpTargetMax ? input->mCnt : kFpTargetMax;
  for (uint32_t i = 0; i < n; ++i) {
    ContactInfo &c = mTargetSet[i];
    c.mInit(&input->mSets[i]);
    if (!isDecode) continue;
    if (!c.mDecode()) {
      ULOG(APP, MIN, "<%s> : decode contact() fail", __func__);
      // One Contact that cannot be decoded fails the whole set. mTargetNum is still 0 at this
      // point, so no half-filled set is left behind. Without isDecode this method cannot fail.
      return uFalse;
    }
    c.mPreCompute();
  }
  mTargetNum = n;
  ULOG(APP, DEB3, "<%s> : target num[%u]", __func__, mTargetNum);
  return uTrue;
}

namespace {

// Whether a target takes no further part; logged as skipped.
bool skipped(const char *func, const ContactInfo &c) {
  if (c.bit_mask & kFpTargetDropped) {
    ULOG(APP, DEB3, "<%s> : (%s) already dropped", func, textOf(c.mContact));
    return true;
  }
  if (c.bit_mask & kFpTargetQaFinal) {
    ULOG(APP, DEB3, "<%s> : (%s) already calculated. Qa(%.3f)", func, textOf(c.mContact),
         static_cast<double>(c.mQa));
    return true;
  }
  return false;
}

}  // namespace

// Drops the targets that a Reject-Contact entry describes. An entry drops a target when none of
// its feature parameters fails to match; a single mismatch clears the target of that entry.
// Unreadable or undecodable header values fail the whole check.
Boolean FeatPref::mCheckRC(unsigned long long msgId) {
  unsigned count = 0;
  if (!countValues(__func__, msgId, kReject, &count)) return uFalse;
  for (unsigned idx = 0; idx < count; ++idx) {
    SipMsgHdrValue value{};
    if (!getValue(__func__, msgId, kReject, idx, &value)) return uFalse;
    // The record is a pointer to the list head, hence the double pointer. It lives in the engine's
    // mSlist, which the next mDecode cleans, so each header value is applied to all targets before
    // the next one is read.
    auto *cell = static_cast<FP_RejectContactValue_ **>(
        mDecode(FP_RejectContactValue_PDU, value.mValue, value.mLength, mSlist));
    if (cell == nullptr) {
      ULOG(APP, MIN, "<%s> : Decode(FP_RejectContactValue_PDU,%u) fail", __func__, value.mLength);
      return uFalse;
    }
    for (uint32_t i = 0; i < mTargetNum; ++i) {
      ContactInfo &c = mTargetSet[i];
      if (skipped(__func__, c)) continue;
      for (const FP_RejectContactValue_ *rc = *cell; rc != nullptr; rc = rc->next) {
        // An entry without parameters names no feature and therefore drops nobody.
        if (!(rc->value.bit_mask & FP_RcValue_mRcPrmsList_present)) continue;
        bool mismatch = false;
        for (const FP_RcPrmsList_ *p = rc->value.mRcPrmsList; p != nullptr; p = p->next) {
          if (p->value.choice != FP_RcPrms_mFeaturePrm_chosen) {
            ULOG(APP, DEB3, "<%s> : (%s) not feature parameter. skip", __func__,
                 textOf(p->value.u.mGenPrm.mPrmName));
            continue;
          }
          if (!c.mCheckFeature(&p->value.u.mFeaturePrm)) {
            ULOG(APP, DEB3, "<%s> : (%s) not matched", __func__, textOf(c.mContact));
            mismatch = true;
            break;
          }
        }
        if (!mismatch) {
          c.bit_mask |= kFpTargetDropped;
          ULOG(APP, DEB0, "<%s>: (%s) dropped by (%.*s)", __func__, textOf(c.mContact),
               shown(value), value.mValue);
          // One matching entry settles the target; for later header values skipped() passes over
          // it.
          break;
        }
      }
    }
  }
  return uTrue;
}

// Scores each target against each Accept-Contact entry, where k counts the entry's feature
// parameters and j those the Contact matches. mTotalScore and mRuleNum gather the results over all
// header values, and mCalculQa turns them into an average.
Boolean FeatPref::mCheckAC(unsigned long long msgId) {
  unsigned count = 0;
  if (!countValues(__func__, msgId, kAccept, &count)) return uFalse;
  for (unsigned idx = 0; idx < count; ++idx) {
    SipMsgHdrValue value{};
    if (!getValue(__func__, msgId, kAccept, idx, &value)) return uFalse;
    auto *cell = static_cast<FP_AcceptContactValue_ **>(
        mDecode(FP_AcceptContactValue_PDU, value.mValue, value.mLength, mSlist));
    if (cell == nullptr) {
      ULOG(APP, MIN, "<%s> : Decode(AcceptContactValue_PDU,%u) fail", __func__, value.mLength);
      return uFalse;
    }
    for (uint32_t i = 0; i < mTargetNum; ++i) {
      ContactInfo &c = mTargetSet[i];
      if (skipped(__func__, c)) continue;
      for (const FP_AcceptContactValue_ *ac = *cell; ac != nullptr; ac = ac->next) {
        if (!(ac->value.bit_mask & FP_AcValue_mAcPrmsList_present)) continue;
        // The counters belong to one entry and one target. The require and explicit parameters may
        // stand anywhere in the list, so the verdict has to wait until the loop has seen all of
        // it.
        unsigned k = 0, j = 0, require = 0, isExplicit = 0;
        for (const FP_AcPrmsList_ *p = ac->value.mAcPrmsList; p != nullptr; p = p->next) {
          switch (p->value.choice) {
            case FP_AcPrms_mFeaturePrm_chosen:
              ++k;
              if (c.mCheckFeature(&p->value.u.mFeaturePrm)) {
                ++j;
                ULOG(APP, DEB3, "<%s> : (%s) matched ", __func__, textOf(c.mContact));
              } else {
                ULOG(APP, DEB3, "<%s> : (%s) not matched ", __func__, textOf(c.mContact));
              }
              break;
            case FP_AcPrms_mReqPrm_chosen:
              require = 1;
              ULOG(APP, DEB3, "<%s> : require feature preference", __func__);
              break;
            case FP_AcPrms_mExplicitPrm_chosen:
              isExplicit = 1;
              ULOG(APP, DEB3, "<%s> : explicit feature preference", __func__);
              break;
            default:
              ULOG(APP, DEB3, "<%s> : (%s) not feature parameter. skip", __func__,
                   textOf(p->value.u.mGenPrm.mPrmName));
          }
        }
        ULOG(APP, DEB3, "<%s> : (%s) require(%u) explicit(%u) score(%u) checkNum(%u)", __func__,
             textOf(c.mContact), require, isExplicit, j, k);
        // An entry without feature parameters says nothing about the target; leaving it here also
        // keeps the division by k below from meeting zero.
        if (k == 0) continue;
        if (j == k) {
          c.mRuleNum++;
          c.mTotalScore += 1.0f;
        } else if (require) {
          // A target that misses part of a required entry is out. Require is tested before
          // explicit, so it decides when both are present. Any later entries of this header value
          // may still change the score, but mCalculQa and mSorting both leave dropped targets
          // aside.
          c.bit_mask |= kFpTargetDropped;
          ULOG(APP, DEB0, "<%s>: (%s) dropped by (%.*s)", __func__, textOf(c.mContact),
               shown(value), value.mValue);
        } else if (isExplicit) {
          // An incomplete match of an explicit entry counts as a rule with score 0 and so pulls
          // the average down. After one full match the total is 1.0 over 2 rules, which gives a Qa
          // of 0.5.
          c.mRuleNum++;
        } else if (j > 0) {
          c.mRuleNum++;
          // A partial match earns its share: 1 of 2 features adds 0.5. Together with one full
          // match the total is 1.5 over 2 rules, a Qa of 0.75. With no feature matched, neither
          // counter moves.
          c.mTotalScore += static_cast<float>(j) / static_cast<float>(k);
        }
      }
    }
  }
  return uTrue;
}

void FeatPref::mCalculQa() {
  for (uint32_t i = 0; i < mTargetNum; ++i) {
    ContactInfo &c = mTargetSet[i];
    if (skipped(__func__, c)) continue;
    // Guards the division. A target that no entry scored keeps the Qa of 0 from
    // ContactInfo::mInit.
    if (c.mRuleNum > 0) {
      c.mQa = c.mTotalScore / static_cast<float>(c.mRuleNum);
      c.bit_mask |= kFpTargetQaFinal;
    }
    ULOG(APP, DEB3, "<%s> : (%s) calculated. Qa(%.3f) totalScore(%.3f) ruleNum(%u)", __func__,
         textOf(c.mContact), static_cast<double>(c.mQa), static_cast<double>(c.mTotalScore),
         c.mRuleNum);
  }
}

namespace {

// A light sort key: mIdx points back to the slot in mTargetSet, so sorting moves these small
// entries and the slots with their slists stay in place.
struct Rank {
  float mQ;
  float mQa;
  uint32_t mIdx;
};

// Higher q first, then higher Qa; equal entries keep their order. An exchange sort that swaps
// neighbours only when the second ranks strictly higher.
void rankSort(Rank *r, uint32_t n) {
  // Passes repeat until one makes no swap. For q/Qa pairs 0.5/1.0, 0.8/0, 0.8/0.5 the first pass
  // gives 0.8/0, 0.8/0.5, 0.5/1.0, the second exchanges the first two, and the third ends the
  // loop. The strict comparison matters: swapping equal entries would never come to an end.
  for (bool swapped = true; swapped;) {
    swapped = false;
    for (uint32_t i = 0; i + 1 < n; ++i) {
      const Rank &a = r[i];
      const Rank &b = r[i + 1];
      if (b.mQ > a.mQ || (b.mQ == a.mQ && b.mQa > a.mQa)) {
        Rank t = r[i];
        r[i] = r[i + 1];
        r[i + 1] = t;
        swapped = true;
      }
    }
  }
}

void fillResult(const char *func, const ContactInfo *set, const Rank *r, uint32_t n,
                TargetSet *result) {
  result->mCnt = n;
  ULOG(APP, DEB0, "<%s> : result count (%u)", func, n);
  for (uint32_t i = 0; i < n; ++i) {
    const ContactInfo &c = set[r[i].mIdx];
    // Values come from the engine's slots, not from the input set. After an explicit computation
    // mQ is the q read from the Contact, or 1.0 where it had none; otherwise it is the caller's.
    result->mSets[i].mUserPtr = c.mUserPtr;
    result->mSets[i].mContact = c.mContact;
    result->mSets[i].mQ = c.mQ;
    ULOG(APP, DEB0, "<%s> : [%uth : %s (%lx)]", func, i, textOf(c.mContact), hex(c.mUserPtr));
  }
}

}  // namespace

void FeatPref::mSorting(TargetSet *result) {
  Rank r[kFpTargetMax];
  uint32_t n = 0;
  for (uint32_t i = 0; i < mTargetNum; ++i) {
    const ContactInfo &c = mTargetSet[i];
    if (c.bit_mask & kFpTargetDropped) {
      ULOG(APP, DEB3, "<%s> : (%s) already dropped", __func__, textOf(c.mContact));
      continue;
    }
    // n cannot pass the size of r, because mPatchContact limits mTargetNum to kFpTargetMax. A
    // dropped target takes no place, so the result may hold fewer targets than the input, down to
    // none.
    r[n++] = Rank{c.mQ, c.mQa, i};
  }
  rankSort(r, n);
  fillResult(__func__, mTargetSet, r, n, result);
}

void FeatPref::mSorting4Gruu(TargetSet *result) {
  Rank r[kFpTargetMax];
  uint32_t n = 0;
  for (uint32_t i = 0; i < mTargetNum; ++i) {
    const ContactInfo &c = mTargetSet[i];
    if (c.bit_mask & kFpTargetGruu) {
      ULOG(APP, DEB3, "<%s> : (%s) GRUU !!!!", __func__, textOf(c.mContact));
      r[n++] = Rank{c.mQ, c.mQa, i};
      break;
    }
  }
  // Without a GRUU target every target is ordered as mSorting would order it.
  uint32_t first = n;
  for (uint32_t i = 0; i < mTargetNum; ++i)
    if (first == 0 || i != r[0].mIdx) r[n++] = Rank{mTargetSet[i].mQ, mTargetSet[i].mQa, i};
  rankSort(r + first, n - first);
  fillResult(__func__, mTargetSet, r, n, result);
}

// The steps depend on their order: slots must be filled before the header checks mark and score
// them, the average needs every Accept-Contact score, and sorting needs the final Qa. The result
// is written only by the sorting step, so a failed step leaves it as it was.
Boolean FeatPref::mCompute(TargetSet *input, unsigned long long pref, TargetSet *result) {
  mClean();
  Boolean isExplicit = uFalse;
  if (!mIsExplicit(pref, &isExplicit)) {
    ULOG(APP, MIN, "<%s> : mIsExplicit fail", __func__);
    return uFalse;
  }
  // With neither header present the Contacts are not even decoded, and the caller's q values alone
  // decide.
  if (!isExplicit) return mComputeByQ(input, result);
  if (!mPatchContact(input, uTrue)) {
    ULOG(APP, MIN, "<%s> : mPatchContact() fail", __func__);
    return uFalse;
  }
  if (!mCheckRC(pref)) {
    ULOG(APP, MIN, "<%s> : mCheckRC() fail", __func__);
    return uFalse;
  }
  if (!mCheckAC(pref)) {
    ULOG(APP, MIN, "<%s> : mCheckAC() fail", __func__);
    return uFalse;
  }
  mCalculQa();
  mSorting(result);
  return uTrue;
}

Boolean FeatPref::mComputeByQ(TargetSet *input, TargetSet *result) {
  mClean();
  // The return value can be left aside because this call decodes nothing. Each Qa stays 0, so the
  // order follows the caller's q and equal q values keep their input order.
  mPatchContact(input, uFalse);
  mSorting(result);
  return uTrue;
}

namespace {

// The instance id a gr parameter carries, its %HH escapes undone (RFC 5627 3.1: the instance's
// URN, escaped as a URI parameter needs); false when it does not fit or an escape is broken.
bool gruuInstance(const char *gr, char *out, size_t size) {
  // Copies the text and turns each %HH into one character, so urn%3Auuid becomes urn:uuid. An
  // empty parameter ends as false through the final test on n.
  size_t n = 0;
  for (const char *p = gr; *p != '\0'; p++) {
    char c = *p;
    if (c == '%') {
      // The first test also guards the second: for a % at the very end p[1] is the terminator,
      // which is no hex digit, so p[2] is not read. The casts are needed because isxdigit must not
      // be given a negative char.
      if (!isxdigit(static_cast<unsigned char>(p[1])) ||
          !isxdigit(static_cast<unsigned char>(p[2])))
        return false;
      const char hex[3] = {p[1], p[2], '\0'};
      c = static_cast<char>(strtol(hex, nullptr, 16));
      // Skips the two digits; the loop's own step then moves past the percent sign's place.
      p += 2;
    }
    // Keeps one place for the terminator: with a size of 128 at most 127 characters fit, and a
    // longer id is refused, since a cut one could match the wrong instance.
    if (n + 1 >= size) return false;
    out[n++] = c;
  }
  out[n] = '\0';
  return n > 0;
}

// Whether the decoded Contact registered the instance: its +sip.instance value, the angle
// brackets already taken off, equal without regard to case (URN and UUID compare so).
bool isInstance(const FP_ContactValue *v, const char *instance) {
  if (v == nullptr || !(v->bit_mask & FP_ContactValue_mPrmsList_present)) return false;
  for (const FP_ContactPrmsList_ *n = v->mPrmsList; n != nullptr; n = n->next) {
    if (n->value.choice != FP_ContactPrms_mFeaturePrm_chosen) continue;
    const FP_FeaturePrm &p = n->value.u.mFeaturePrm;
    if (p.mEncFeatureTag.choice != FP_EncFeatureTag_mOtherTags_chosen ||
        p.mEncFeatureTag.u.mOtherTags == nullptr ||
        strcasecmp(p.mEncFeatureTag.u.mOtherTags, "sip.instance") != 0 ||
        !(p.bit_mask & FP_FeaturePrm_mFeatureValue_present) ||
        p.mFeatureValue.choice != FP_FeatureValue_mStringValue_chosen)
      continue;
    const FP_StringValue &s = p.mFeatureValue.u.mStringValue;
    // The first instance parameter with a string value decides. Comparing lengths first keeps a
    // mere prefix from matching, and the stored value is read by length, so it needs no
    // terminator.
    return s.value != nullptr && strlen(instance) == s.length &&
           strncasecmp(s.value, instance, s.length) == 0;
  }
  return false;
}

}  // namespace

// A request to a public GRUU reaches the instance it names and no other (RFC 5627 8.4.1): the
// targets that registered another instance, or none, are dropped; the rest keep their q order.
Boolean FeatPref::mComputeByPGruu(char *uuid, TargetSet *input, TargetSet *result) {
  mClean();
  char instance[kTagLen];
  if (uuid == nullptr || !gruuInstance(uuid, instance, sizeof(instance))) {
    ULOG(APP, MIN, "<%s> : gr parameter [%s] is no instance", __func__, textOf(uuid));
    return uFalse;
  }
  // Nothing is decoded or precomputed here, so the targets keep the q the caller gave; the loop
  // below decodes each Contact just to find its instance.
  mPatchContact(input, uFalse);
  for (uint32_t i = 0; i < mTargetNum; ++i) {
    ContactInfo &c = mTargetSet[i];
    // Unlike in mPatchContact, a Contact that fails to decode drops only its own target. If no
    // target carries the instance, the call still returns uTrue with a result count of 0, so
    // callers have to look at the count.
    if (c.mDecode() && isInstance(c.mValue, instance)) {
      c.bit_mask |= kFpTargetGruu;
      ULOG(APP, DEB3, "<%s> : (%s) instance of the GRUU", __func__, textOf(c.mContact));
    } else {
      c.bit_mask |= kFpTargetDropped;
    }
  }
  mSorting(result);
  return uTrue;
}

Boolean FeatPref::mComputeByTGruu(unsigned long long, TargetSet *input, TargetSet *result) {
  return mComputeByQ(input, result);
}

// ---------------------------------------------------------------------------------------------
// Entry operations

Boolean initFeatPref() {
  // A repeated call counts as success and keeps the existing engine.
  if (g_FP != nullptr) {
    ULOG(APP, MIN, "<%s> : already feature preference initialized", __func__);
    return uTrue;
  }
  FeatPref *fp = new (std::nothrow) FeatPref();
  if (fp == nullptr) {
    ULOG(APP, MIN, "<%s> : new FeatPref() fail", __func__);
    return uFalse;
  }
  // The engine is published in g_FP only after this succeeds, so the entry functions, which test
  // nothing but that pointer, cannot meet one that is half prepared.
  if (!fp->mInit()) {
    ULOG(APP, MIN, "<%s> : FP->mInit() fail", __func__);
    delete fp;
    return uFalse;
  }
  g_FP = fp;
  ULOG(APP, MIN, "<%s> : feature preference initialization OK. (%p)", __func__,
       static_cast<void *>(g_FP));
  return uTrue;
}

Boolean computeFeatPref(TargetSet *input, unsigned long long pref, TargetSet *result) {
  if (g_FP == nullptr) {
    ULOG(APP, MIN, "<%s> : feature preference not initialized", __func__);
    return uFalse;
  }
  if (!checkSets(__func__, input, result)) return uFalse;
  // STR_TargetSet formats into its shared buffer here; the same buffer is used again for the
  // result below.
  ULOG(APP, DEB0, "<%s> : feature preference input\n%s", __func__,
       STR_TargetSet(input, nullptr, 0));
  if (!g_FP->mCompute(input, pref, result)) {
    ULOG(APP, MIN, "<%s> : FP->mCompute() fail", __func__);
    return uFalse;
  }
  ULOG(APP, DEB0, "<%s> : feature preference result\n%s", __func__,
       STR_TargetSet(result, nullptr, 0));
  return uTrue;
}

namespace {

// Common frame of the three sort functions. run is called only after g_FP and both sets have
// passed their checks, which is why the lambdas use them freely. func is passed in because
// __func__ would name this template in the log.
template <class F>
Boolean sortBy(const char *func, const char *notInit, const char *failText, const char *resText,
               TargetSet *input, TargetSet *result, F &&run) {
  if (g_FP == nullptr) {
    ULOG(APP, MIN, "<%s> : %s", func, notInit);
    return uFalse;
  }
  if (!checkSets(func, input, result)) return uFalse;
  if (!run()) {
    ULOG(APP, MIN, "<%s> : %s", func, failText);
    return uFalse;
  }
  ULOG(APP, DEB0, "<%s> : %s\n%s", func, resText, STR_TargetSet(result, nullptr, 0));
  return uTrue;
}

}  // namespace

Boolean sortTargetByQ(TargetSet *input, TargetSet *result) {
  return sortBy(__func__, "feature preference not initialized", "FP->mComputeByQ() fail",
                "feature preference result", input, result,
                [&] { return g_FP->mComputeByQ(input, result); });
}

Boolean sortTargetByPGruu(char *uuid, TargetSet *input, TargetSet *result) {
  return sortBy(__func__, "feature preference & Gruu not initialized", "FP->mComputeByPGruu() fail",
                "Public GRUU result", input, result,
                [&] { return g_FP->mComputeByPGruu(uuid, input, result); });
}

Boolean sortTargetByTGruu(unsigned long long msgId, TargetSet *input, TargetSet *result) {
  return sortBy(__func__, "feature preference & Gruu not initialized", "FP->mComputeByTGruu() fail",
                "Temp GRUU result", input, result,
                [&] { return g_FP->mComputeByTGruu(msgId, input, result); });
}

char *STR_TargetSet(const TargetSet *set, char *buff, unsigned buffLen) {
  if (buff == nullptr || buffLen == 0) {
    // Without a buffer from the caller the text goes into one shared static array, so it lasts
    // only until the next such call.
    buff = sStrBuff;
    buffLen = sizeof(sStrBuff);
  }
  buff[0] = '\0';
  if (set == nullptr) return buff;
  size_t at = 0;
  auto add = [&](int n) {
    // snprintf reports what it would have written; the text stops at the buffer's end.
    if (n > 0) at += static_cast<size_t>(n);
    // Keeps at on the last byte, so buffLen - at stays at least 1. With a buffer of 16 bytes, the
    // 20-character heading for a count of 3 would put at on 20; it becomes 15, and the loop
    // condition then stops the output.
    if (at >= buffLen) at = buffLen - 1;
  };
  add(snprintf(buff, buffLen, "target set total[%u]\n", set->mCnt));
  // The heading shows the count as given, but no more than kFpTargetMax entries are read.
  uint32_t n = set->mCnt <= kFpTargetMax ? set->mCnt : kFpTargetMax;
  for (uint32_t i = 0; i < n && at + 1 < buffLen; ++i) {
    const Target &t = set->mSets[i];
    add(snprintf(buff + at, buffLen - at, "%uth : contact(%s) q(%.3f) userPtr(%lx)\n", i,
                 textOf(t.mContact), static_cast<double>(t.mQ), hex(t.mUserPtr)));
  }
  return buff;
}

void featPrefResetForTest() {
  delete g_FP;
  // Needed so that initFeatPref builds a new engine instead of reporting the old one as ready. The
  // static mAp is not reset here.
  g_FP = nullptr;
}

/*
 * Decides, for one request and one served identity, which application server should get the
 * request next. The identity's record yields a list of iFC keys in ascending priority; starting
 * behind the position named in the request, the iFCs are fetched one after another until one
 * triggers or the list ends. Their service point triggers are tested against method, URI, headers,
 * SDP body and session case, and the results are folded by group into one verdict. The response
 * carries that position and, on a trigger, the server data. Records are read where they lie in
 * shared memory, so counts are clamped and texts bounded by their fields.
 */
#include "cscf/Ifc/IfcFunc.h"

#include <strings.h>

#include <cstdio>
#include <cstring>

#include "base/Util/ULog.h"
#include "base/Util/URegExpr.h"
#include "cscf/Ifc/IfcShm.h"
#include "sip/SipCom/SipMsgApi.h"

namespace {

// The cluster of the evaluation in progress: the re-sort of a key list locks its plane.
uint32_t sCheckVc = 0;

// A text of a record, within its field.
#define IFC_FIELD(f) static_cast<int>(strnlen((f), sizeof(f))), (f)

// A field of a record as a terminated text (the segment's fields need not hold their NUL).
template <size_t N>
struct FieldText {
  // One byte more than the field, so a text that fills the field completely still gets its
  // terminator.
  char mText[N + 1];
  explicit FieldText(const char (&field)[N]) {
    size_t n = strnlen(field, N);
    memcpy(mText, field, n);
    mText[n] = '\0';
  }
};

const char *sessText(int sc) { return ifcTypeText(IfcSessTypeA, sc); }

}  // namespace

// Checks the two pointers, logs the request and hands over to FnIfcProciFCData. A null argument
// gives CONTINUE with resData untouched, so by the return value alone the caller cannot tell it
// from a request that matched nothing.
IfcRtn FnIfcCheck(uint32_t IfcVcId, IFCReqType *reqData, IFCResType *resData) {
  if (reqData == nullptr || resData == nullptr) {
    ULOG(APP, MIN, "ERROR Invalid IfcCheck Data %x %x", reqData == nullptr ? 0u : 1u,
         resData == nullptr ? 0u : 1u);
    return IfcRtn_CONTINUE;
  }
  ULOG(APP, DEB0, "========================================");
  ULOG(APP, DEB0, "IfcCheck VCID %d", static_cast<int>(IfcVcId));
  ULOG(APP, DEB0, "PUID %.*s Priority %d", IFC_FIELD(reqData->mPuid), reqData->mPriority);
  ULOG(APP, DEB0, "SessionCase %d:%s ReqURI %.*s", static_cast<int>(reqData->mSessionCase),
       sessText(reqData->mSessionCase), IFC_FIELD(reqData->mRequestUri));
  ULOG(APP, DEB0, "Method %.*s PRID %.*s", IFC_FIELD(reqData->mMethod), IFC_FIELD(reqData->mPrid));
  ULOG(APP, DEB0, "SipMsg %x", static_cast<unsigned>(reqData->mSipMsg));
  ULOG(APP, DEB0, "========================================");
  return FnIfcProciFCData(IfcVcId, reqData, resData);
}

// Finds the record of the identity and runs its iFC list. An unknown identity gives CONTINUE
// without writing the response, so resData then keeps whatever the caller had in it.
IfcRtn FnIfcProciFCData(uint32_t IfcVcId, IFCReqType *reqData, IFCResType *resData) {
  // The lookup measures this text with strlen, so it has to be terminated even when the request's
  // field is full.
  FieldText<sizeof(reqData->mPuid)> puid(reqData->mPuid);
  IfcPUIDdataType *rec = nullptr;
  if (FnGetPUIDShm(IfcVcId, puid.mText, &rec) != uTrue) {
    ULOG(APP, MIN, "Not Exist VCID %d PUID %s PRID %.*s", static_cast<int>(IfcVcId), puid.mText,
         IFC_FIELD(reqData->mPrid));
    return IfcRtn_CONTINUE;
  }
  return FnIfcIFCTrigger(IfcVcId, reqData, resData, rec);
}

// Walks the key list from the position after reqData->mPriority. With three keys and a start of
// -1, positions 0, 1 and 2 are tried; if none triggers, the response carries CONTINUE and position
// 2. With a start of 1, position 2 is tried, the next search finds no further key and the response
// carries -1. On a trigger the response carries the position of that key, which the caller passes
// back to go on behind it.
IfcRtn FnIfcIFCTrigger(uint32_t IfcVcId, IFCReqType *reqData, IFCResType *resData,
                       IfcPUIDdataType *pGetPUID) {
  // Has to be set before the walk: FnIfcGetNextIFC has no cluster parameter and takes the cluster
  // to lock from here.
  sCheckVc = IfcVcId;
  ULOG(APP, DEB3, "===========GET IFC COUNT %d===========", pGetPUID->mIfcCnt);
  ULOG(APP, DEB3, "======================================");
  ULOG(APP, DEB3, "======================================");
  ULOG(APP, DEB3, "============IFC CHECK START===========");
  ULOG(APP, DEB3, "======================================");
  ULOG(APP, DEB3, "======================================");
  int cur = reqData->mPriority;
  IfcRtn ret = IfcRtn_CONTINUE;
  // Stays -1 when the identity has no iFC, so the response then names no position.
  int reported = -1;
  IfcIFCdataType *last = nullptr;
  // Counts read from the segment stay inside the 40 keys.
  if (ifcClampCount(pGetPUID->mIfcCnt, IFC_MAX_IFC_PER_PUID) >= 1) {
    for (int pass = 0;;) {
      ULOG(APP, DEB3, "=============================");
      ULOG(APP, DEB3, "===CURRENT IFC Idx %d========", cur);
      ULOG(APP, DEB3, "=============================");
      int next = FnIfcGetNextIFC(cur, pGetPUID);
      if (next < 0) {
        ULOG(APP, DEB0, "No More IFC Exist %d IfcCount %d", -1, pGetPUID->mIfcCnt);
        FnMakeReponse(reqData, resData, IfcRtn_CONTINUE, nullptr, -1);
        return IfcRtn_CONTINUE;
      }
      // The key is copied out, so the lookup and the comparison below work on the same pair even
      // if the list in the segment changes in between.
      const IfcKey key = pGetPUID->mIfc.ifcData[next];
      ULOG(APP, DEB0, "CHECK IFC PRIORITY %d SIFCID %d VCID %x IfcVcid = %d", key.priority,
           key.sharedID, mComVCID, static_cast<int>(IfcVcId));
      IfcIFCdataType *ifc = nullptr;
      // Two keys with one "%d%d" text share an entry: an iFC stored under another key is not
      // this key's.
      if (FnGetIFCShm(IfcVcId, key.priority, key.sharedID, &ifc) != uTrue ||
          ifc->mPriority != key.priority || ifc->mSharedIFC != key.sharedID) {
        ULOG(APP, MIN, "Not Exist IFC %d SIFCID %d VCID %d IfcCount %d IFC_VCID = %d", key.priority,
             key.sharedID, static_cast<int>(mComVCID), pGetPUID->mIfcCnt,
             static_cast<int>(IfcVcId));
        // An iFC that is missing or belongs to another key is stepped over and still counts as a
        // pass. Key (1, 23) ends up here, for example, when the entry found under the text 123 is
        // the iFC (12, 3).
        cur = next;
      } else {
        last = ifc;
        if (FnCheckSPT(reqData, resData, ifc) == IfcRtn_TRIGGER) {
          ret = IfcRtn_TRIGGER;
          reported = next;
          break;
        }
        cur = next;
      }
      // Reached when this key did not trigger. The count is read again and clamped on each pass,
      // so the loop ends after IFC_MAX_IFC_PER_PUID passes at the latest, even if the count in the
      // segment grows meanwhile.
      ++pass;
      reported = next;
      if (pass >= ifcClampCount(pGetPUID->mIfcCnt, IFC_MAX_IFC_PER_PUID)) break;
    }
  }
  ULOG(APP, DEB0, "IFC PROCESS RESULT %d IfcCount %d", static_cast<int>(ret), pGetPUID->mIfcCnt);
  FnMakeReponse(reqData, resData, ret, last, reported);
  return ret;
}

// Positions start at 0 and -1 stands for the place before the first key: with three keys, -1 gives
// 0, 1 gives 2 and 2 gives -1. A negative priority at the next position is taken as a sign of an
// unsorted list and leads to one sort and one second look.
int FnIfcGetNextIFC(int curIfcIdx, IfcPUIDdataType *pGetPUID) {
  const int cnt = ifcClampCount(pGetPUID->mIfcCnt, IFC_MAX_IFC_PER_PUID);
  if (cnt < 1) {
    ULOG(APP, DEB0, "PUID %.*s iFC Not Exist just return ", IFC_FIELD(pGetPUID->mPuid));
    return -1;
  }
  // Refused here because curIfcIdx + 1 would otherwise become a negative index further down.
  if (curIfcIdx < -1) {
    ULOG(APP, MIN, "ERROR Invalid IFC Position %d", curIfcIdx);
    return -1;
  }
  // The last position and those behind it end the walk. The index for the log line is pulled back
  // into the list, since the caller's position may lie past its end: position 5 in a list of three
  // logs key 2.
  if (curIfcIdx >= cnt - 1) {
    int last = curIfcIdx < cnt ? curIfcIdx : cnt - 1;
    ULOG(APP, DEB0, "the last iFC priority[%d] = %d", curIfcIdx,
         pGetPUID->mIfc.ifcData[last].priority);
    return -1;
  }
  const int next = curIfcIdx + 1;
  if (curIfcIdx == -1) {
    ULOG(APP, DEB3, "Current Priority %d ", -1);
  } else {
    ULOG(APP, DEB3, "Current Priority[%d]= %d", curIfcIdx,
         pGetPUID->mIfc.ifcData[curIfcIdx].priority);
  }
  ULOG(APP, DEB3, "NextPriority[%d] = %d", next, pGetPUID->mIfc.ifcData[next].priority);
  if (pGetPUID->mIfc.ifcData[next].priority < 0) {
    // The list lies in the segment, where its owner may be writing: sorted under the lock.
    bool locked = pPUIDShm != nullptr && pPUIDShm->mMutexLock(sCheckVc) == uTrue;
    // The sort is ascending, so negative priorities gather at the front. A list that holds one
    // therefore still fails the second test at position 0, while a later position may now show a
    // valid priority.
    FnSortPuidIfc(pGetPUID);
    if (locked) pPUIDShm->mMutexUnlock(sCheckVc);
    if (pGetPUID->mIfc.ifcData[next].priority < 0) {
      ULOG(APP, MIN, "ERROR!!! Invalid Priority List");
      return -1;
    }
  }
  return next;
}

// Evaluates the triggers of one iFC without stopping at the first hit or miss, because FnCheckSum
// needs the results together with their group numbers before it can combine them.
IfcRtn FnCheckSPT(IFCReqType *reqData, IFCResType *resData, IfcIFCdataType *pIFC) {
  SptRtnType sptret[IFC_MAX_SPT_PER_IFC];
  // Cleared because FnCheckSum reads entry 0 even when the iFC has no triggers and the loop below
  // fills nothing.
  memset(sptret, 0, sizeof(sptret));
  ULOG(APP, DEB3, "IFC(%d) SPT COUNT %d", pIFC->mPriority, pIFC->mSptCnt);
  for (int i = 0; i < ifcClampCount(pIFC->mSptCnt, IFC_MAX_SPT_PER_IFC); ++i) {
    sptret[i].grpId = pIFC->mSptData[i].mGroup;
    sptret[i].res = FnProcSessCase(reqData, resData, &pIFC->mSptData[i]);
  }
  return FnCheckSum(reqData, resData, pIFC, sptret);
}

// Turns away a request with an unknown session case before the trigger is looked at. This also
// bypasses the negation in FnCheckSptType, so a negated trigger gives CONTINUE here as well.
IfcRtn FnProcSessCase(IFCReqType *reqData, IFCResType *resData, IfcSPTdataType *pSPT) {
  ULOG(APP, DEB0, "Req Session Case %d", static_cast<int>(reqData->mSessionCase));
  // The cast turns a negative value into a very large one, so one comparison covers both ends of
  // the range.
  if (static_cast<uint32_t>(reqData->mSessionCase) > IFC_ORIG_CDIVINV) {
    ULOG(APP, MIN, "Unknown Session Case %d", static_cast<int>(reqData->mSessionCase));
    return IfcRtn_CONTINUE;
  }
  return FnCheckSptType(reqData, resData, pSPT);
}

namespace {

// Compares the methods without regard to case over the length of the trigger's method, then
// applies the registration type. A trigger without registration types is decided by the method.
// With one, the three registration session cases must equal mRegiType, while other session cases
// pass on the method.
IfcRtn checkMethod(const IFCReqType *req, const IfcSPTdataType *spt) {
  const int sptLen = static_cast<int>(strnlen(spt->mMethod, sizeof(spt->mMethod)));
  if (strncasecmp(req->mMethod, spt->mMethod, static_cast<size_t>(sptLen)) != 0) {
    ULOG(APP, DEB0, "Method %.*s(%d) %.*s Not Match", IFC_FIELD(req->mMethod), sptLen, sptLen,
         spt->mMethod);
    return IfcRtn_CONTINUE;
  }
  ULOG(APP, DEB3, "Method %.*s METHOD Trigger", IFC_FIELD(req->mMethod));
  ULOG(APP, DEB3, "Register Type Count %d Req Session Case %s", spt->mRegiTypeCnt,
       sessText(req->mSessionCase));
  ULOG(APP, DEB3, "RegiType %d", static_cast<int>(spt->mRegiType));
  if (spt->mRegiTypeCnt <= 0) return IfcRtn_TRIGGER;
  switch (req->mSessionCase) {
    case IFC_REGISTER:
    case IFC_REREGISTER:
    case IFC_DEREGISTER:
      // The two enumerations are compared by number, so their values for the three kinds of
      // registration have to stay equal.
      if (static_cast<int>(spt->mRegiType) != static_cast<int>(req->mSessionCase)) {
        ULOG(APP, DEB0, "RE,DE,INIT REGI(%d) But mRegiType(%d) is Diffrent",
             static_cast<int>(req->mSessionCase), static_cast<int>(spt->mRegiType));
        return IfcRtn_CONTINUE;
      }
      return IfcRtn_TRIGGER;
    default:
      return IfcRtn_TRIGGER;
  }
}

// Translates the request's session case into the trigger's own enumeration and compares, so that
// IFC_ORIG_INV matches a trigger holding IFC_ORIGIN. The registration cases have no counterpart
// and do not match, which means that a negated session case trigger does fire for them once
// FnCheckSptType inverts the result.
IfcRtn checkSessionCase(const IFCReqType *req, const IfcSPTdataType *spt) {
  ULOG(APP, DEB3, "%s Session Case Check Session Case", sessText(req->mSessionCase));
  const char *hss = ifcTypeText(IfcHSSSessTypeA, spt->mSessionCase);
  IfcHSSSessType want;
  switch (req->mSessionCase) {
    case IFC_REGISTER:
    case IFC_REREGISTER:
    case IFC_DEREGISTER:
      ULOG(APP, DEB3, "%s do not has Session Case", sessText(req->mSessionCase));
      return IfcRtn_CONTINUE;
    case IFC_ORIG_INV:
      ULOG(APP, DEB3, "<<ORIG INVITE SESSCASE %s>>", hss);
      want = IFC_ORIGIN;
      break;
    case IFC_TERM_REGINV:
      ULOG(APP, DEB3, "<<IFC_TERM_REG INVITE SESSCASE %s>>", hss);
      want = IFC_TERM_REG;
      break;
    case IFC_TERM_UNREGINV:
      ULOG(APP, DEB3, "<<IFC_TERM_UNREG INVITE SESSCASE %s>>", hss);
      want = IFC_TERM_UNREG;
      break;
    case IFC_ORIG_UNREGINV:
      ULOG(APP, DEB3, "<<IFC_ORIG_UNREG INVITE SESSCASE %s>>", hss);
      want = IFC_ORIG_UNREG;
      break;
    case IFC_ORIG_CDIVINV:
      ULOG(APP, DEB3, "<<IFC_ORIG_CDIV INVITE SESSCASE %s>>", hss);
      want = IFC_ORIG_CDIV;
      break;
    default:
      ULOG(APP, DEB3, "<<Unknown IfcReq Session Case %d>>", static_cast<int>(req->mSessionCase));
      return IfcRtn_CONTINUE;
  }
  return spt->mSessionCase == want ? IfcRtn_TRIGGER : IfcRtn_CONTINUE;
}

}  // namespace

// Starts from CONTINUE, lets the test that belongs to the trigger's type raise the result to
// TRIGGER, and applies the negation as the last step.
IfcRtn FnCheckSptType(IFCReqType *reqData, IFCResType *resData, IfcSPTdataType *pSPT) {
  (void)resData;
  ULOG(APP, DEB3, "Check SPT SptType %d %s", static_cast<int>(pSPT->mSptType),
       ifcTypeText(IfcSptTypeA, pSPT->mSptType));
  IfcRtn r = IfcRtn_CONTINUE;
  switch (pSPT->mSptType) {
    case IFC_REQUEST_URI: {
      FieldText<sizeof(reqData->mRequestUri)> uri(reqData->mRequestUri);
      FieldText<sizeof(pSPT->mRequestUri)> pattern(pSPT->mRequestUri);
      int len = static_cast<int>(strlen(uri.mText));
      r = FnCheckRegExpr(uri.mText, len, pattern.mText);
      if (r == IfcRtn_TRIGGER) {
        ULOG(APP, DEB0, "ORIG INVITE TRIGGER URI %d:%s %s Match", len, uri.mText, pattern.mText);
      } else {
        ULOG(APP, DEB0, "ReqURI %d:%s %s Not Match", len, uri.mText, pattern.mText);
      }
      break;
    }
    case IFC_METHOD:
      r = checkMethod(reqData, pSPT);
      break;
    case IFC_SIP_HEADER:
      if (FnParsingSip(reqData->mSipMsg, pSPT) == uTrue) {
        ULOG(APP, DEB3, "<<ORIG INVITE , SIP Head Triger>>");
        r = IfcRtn_TRIGGER;
      } else {
        ULOG(APP, DEB0, "Sip Head Not Match");
      }
      break;
    case IFC_SESSION_CASE:
      r = checkSessionCase(reqData, pSPT);
      break;
    case IFC_SDP_LINE: {
      // A body that cannot be fetched or is empty leaves the result at CONTINUE, just as a body
      // without a matching line does.
      SipMsgBody body = {nullptr, 0};
      if (sipMsgGetBody(reqData->mSipMsg, &body) != sipRtn_OK) {
        ULOG(APP, DEB0, "ERROR Get SDP Body");
      } else if (body.mLength >= 1) {
        if (FnParsingSdp(&body, pSPT) == uTrue) {
          ULOG(APP, DEB3, "ORIG_INVITE SDP LINE SDP MATCHING");
          r = IfcRtn_TRIGGER;
        } else {
          ULOG(APP, DEB0, "Parsing Sdp Not Match");
        }
      }
      break;
    }
    default:
      ULOG(APP, MIN, "Invalid SPT TYPE %d", static_cast<int>(pSPT->mSptType));
      break;
  }
  ULOG(APP, DEB0, "IsNegated %d", pSPT->mIsNegated);
  // The inversion also covers the cases above in which there was nothing to test: an absent header
  // does not match, so a negated trigger on that header gives TRIGGER.
  if (pSPT->mIsNegated != 0) r = r == IfcRtn_TRIGGER ? IfcRtn_CONTINUE : IfcRtn_TRIGGER;
  ULOG(APP, DEB3, "SESSION PROCESS RESULT %d", static_cast<int>(r));
  return r;
}

// Compiles the pattern anew for this one value and frees it on each way out after the compile. A
// pattern that does not compile counts as no match.
IfcRtn FnCheckRegExpr(const char *reqMsg, int rcvLen, const char *sptContent) {
  if (reqMsg == nullptr || sptContent == nullptr) {
    ULOG(APP, MIN, "Invalid URegExpr String %x %x", reqMsg == nullptr ? 0u : 1u,
         sptContent == nullptr ? 0u : 1u);
    return IfcRtn_CONTINUE;
  }
  // The working text holds 1,023 characters: a longer value is tested on its beginning.
  char tmp[IFC_SIP_VALUE_MAX + 1];
  // Header values arrive as a pointer and a length, while the matcher takes a terminated string,
  // hence the copy. A negative length is treated as an empty text, which a pattern that accepts
  // the empty string can still match.
  int n = rcvLen < 0 ? 0 : rcvLen;
  if (n > IFC_SIP_VALUE_MAX) {
    ULOG(APP, MIN, "Regular Expression Text Cut %d > %d", n, IFC_SIP_VALUE_MAX);
    n = IFC_SIP_VALUE_MAX;
  }
  ULOG(APP, DEB3, "reqMsg = %.*s rcvLen = %d sptContent = %s", n, reqMsg, rcvLen, sptContent);
  memcpy(tmp, reqMsg, static_cast<size_t>(n));
  tmp[n] = '\0';
  ULOG(APP, DEB3, "reqMsg = %.*s rcvLen = %d sptContent = %s tmpSipData = %s", n, reqMsg, rcvLen,
       sptContent, tmp);
  URegExpr re;
  re.mRegex_size = 0;
  re.mMatchCnt = 0;
  re.mRtnPattern = uFalse;
  if (re.mCreatePattern(sptContent) != uTrue) {
    ULOG(APP, DEB0, "Error URegExpr mMakePattern");
    re.mFree();  // a failed compile holds nothing to keep either
    return IfcRtn_CONTINUE;
  }
  if (re.mMatchPattern(tmp, 0) != uTrue) {
    ULOG(APP, DEB0, "Error URegExpr mMatchPattern");
    re.mFree();
    return IfcRtn_CONTINUE;
  }
  re.mFree();
  ULOG(APP, DEB3, "Match Regular Expression %s %s", tmp, sptContent);
  return IfcRtn_TRIGGER;
}

// Goes through the values of the named header until one matches the content pattern. A trigger
// without content asks for the header's presence and nothing more; a value that cannot be fetched
// is passed over.
Boolean FnParsingSip(SipMsgId msgId, IfcSPTdataType *pSPT) {
  FieldText<sizeof(pSPT->mSipHeader)> header(pSPT->mSipHeader);
  FieldText<sizeof(pSPT->mSipContent)> content(pSPT->mSipContent);
  ULOG(APP, DEB3, "GET SPT Head %s", header.mText);
  unsigned count = 0;
  if (sipMsgGetHdrValueCount(msgId, header.mText, &count) == sipRtn_OK && count > 0) {
    ULOG(APP, DEB3, "Get SIP Head %s Count %d", header.mText, static_cast<int>(count));
    if (content.mText[0] == '\0') return uTrue;
    for (unsigned i = 0; i < count; ++i) {
      SipMsgHdrValue v = {nullptr, 0};
      if (sipMsgGetHdrValue(msgId, header.mText, &v, i) != sipRtn_OK || v.mValue == nullptr) {
        continue;
      }
      // The cap keeps the int from turning negative, which FnCheckRegExpr would take as an empty
      // text.
      int len = v.mLength > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int>(v.mLength);
      if (FnCheckRegExpr(v.mValue, len, content.mText) == IfcRtn_TRIGGER) {
        ULOG(APP, DEB0, "SIP HEAD %s Content %s Reg Expression Match", header.mText, content.mText);
        ULOG(APP, DEB0, "SIP HEAD %.*s Content %s Reg Expression Match",
             len < IFC_SIP_VALUE_MAX ? len : IFC_SIP_VALUE_MAX, v.mValue, content.mText);
        return uTrue;
      }
      ULOG(APP, DEB0, "SIP HEAD %.*s Content %s Reg Expression Not  Match",
           len < IFC_SIP_VALUE_MAX ? len : IFC_SIP_VALUE_MAX, v.mValue, content.mText);
    }
  }
  ULOG(APP, DEB3, "SIP Head %s: %s Not Exist", header.mText, content.mText);
  return uFalse;
}

// For a body that starts with v=0, CR and LF, a call with idx 0 finds the line feed at offset 4,
// puts v=0 and the CR into buf and returns 5, where the next line begins. Without a final line
// feed the return value is len, which ends the caller's loop.
int FnGetSdpLine(const char *msg, int len, char *buf, int idx) {
  int end = idx;
  while (end < len && msg[end] != '\n') ++end;
  int n = end - idx;
  // The working line holds 511 characters: a longer line is compared on its beginning.
  if (n > IFC_SDP_LINE_MAX) {
    ULOG(APP, MIN, "SDP Line Cut %d > %d", n, IFC_SDP_LINE_MAX);
    n = IFC_SDP_LINE_MAX;
  }
  if (n > 0) memcpy(buf, msg + idx, static_cast<size_t>(n));
  buf[n < 0 ? 0 : n] = '\0';
  // Counted from the real end of the line, not from the copied length, so the rest of a line that
  // was cut is not taken for a line of its own.
  return end < len ? end + 1 : len;
}

// The value starts at index 2, behind a one-letter type and the equals sign, as in a=sendrecv. A
// blank or an equals sign at index 2 moves the start to 3, as in "m= audio" or "m =audio". The
// return value 0 means that there is no value; it cannot be mistaken for a position, since those
// are 2 or 3.
int FnGetAttrValIdx(const char *buf, int nIdx) {
  int idx = 2;
  if (buf[0] != '\0' && buf[1] != '\0' && (buf[2] == ' ' || buf[2] == '=')) idx = 3;
  // The value must start inside the line (a line of one character has none).
  if (idx >= nIdx || idx > static_cast<int>(strlen(buf))) {
    ULOG(APP, MIN, "Invalid AttrValue");
    return 0;
  }
  return idx;
}

// Searches the body for a line that begins with the trigger's line type and whose value begins
// with its content; the first hit ends the search. Type m and content audio match the line
// "m=audio 49170 RTP/AVP 0". Both tests are case-sensitive comparisons of beginnings, so the CR
// left at the end of a line does not get in the way.
Boolean FnParsingSdp(SipMsgBody *msg, IfcSPTdataType *pSPT) {
  if (msg == nullptr || msg->mValue == nullptr) {
    ULOG(APP, MIN, "Invalid SDP msg");
    return uFalse;
  }
  FieldText<sizeof(pSPT->mSdpLine)> lineType(pSPT->mSdpLine);
  FieldText<sizeof(pSPT->mSdpContent)> content(pSPT->mSdpContent);
  // With both texts empty the first line of a body would pass both tests, so such a trigger is
  // turned away before the search.
  if (lineType.mText[0] == '\0' && content.mText[0] == '\0') {
    ULOG(APP, DEB0, "SDP Line SDP Content Not Exist");
    return uFalse;
  }
  ULOG(APP, DEB3, "========SPT SDP LINE ==================");
  ULOG(APP, DEB3, "%s", lineType.mText);
  ULOG(APP, DEB3, "=======================================");
  ULOG(APP, DEB3, "========SPT SDP CONTENT ===============");
  ULOG(APP, DEB3, "%s", content.mText);
  ULOG(APP, DEB3, "=======================================");
  const int len = msg->mLength > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int>(msg->mLength);
  // An empty line type has length 0 and lets lines of other types through to the content test.
  const size_t typeLen = strlen(lineType.mText);
  const size_t contentLen = strlen(content.mText);
  char line[IFC_SDP_LINE_MAX + 1];
  for (int off = 0; off < len;) {
    off = FnGetSdpLine(msg->mValue, len, line, off);
    if (strncmp(line, lineType.mText, typeLen) != 0) continue;
    ULOG(APP, DEB3, "STP Field Matching %s : %s", line, lineType.mText);
    if (contentLen == 0) {
      ULOG(APP, DEB2, "SDP Line(Filed) Exist SPT Content(value) Not Exist it's Trigger");
      return uTrue;
    }
    int v = FnGetAttrValIdx(line, off);
    if (v == 0) {
      ULOG(APP, DEB2, "Sdp Value Idx Invalid Continue");
      continue;
    }
    if (strncmp(line + v, content.mText, contentLen) == 0) {
      ULOG(APP, DEB2, "SDP Line(%s) Exist SPT Content(%s) Exist it's Trigger", lineType.mText,
           content.mText);
      return uTrue;
    }
    ULOG(APP, DEB2, "SDP Linex(%s) Exist but SDP Contents Different %s", lineType.mText, line + v);
  }
  ULOG(APP, DEB0, "SDP Line Content Not Matching");
  return uFalse;
}

// Returns the place of the group within the first grpCnt entries, or -1 for a group not seen yet.
// The group number is compared and not used as an index, so numbers may have gaps or exceed the
// array size.
int FnIsSameGroup(int grpId, int grpCnt, SptListRtnType *sptList) {
  for (int i = 0; i < grpCnt && i < IFC_MAX_SPT_PER_IFC; ++i) {
    if (sptList[i].grpId == grpId) return i;
  }
  return -1;
}

// Sorts the results into groups, then folds them. In conjunctive form a group holds when one of
// its triggers does, and the groups must hold together; in disjunctive form a group needs its
// triggers to hold together, and one such group is enough. Two groups with one hit and one miss
// each thus give TRIGGER in conjunctive form and CONTINUE in disjunctive form.
IfcRtn FnCheckSum(IFCReqType *reqData, IFCResType *resData, IfcIFCdataType *pIFC,
                  SptRtnType *sptret) {
  (void)reqData;
  (void)resData;
  SptListRtnType groups[IFC_MAX_SPT_PER_IFC];
  memset(groups, 0, sizeof(groups));
  // The first result opens the first group, so the loop below starts at 1. For an iFC without
  // triggers this is the cleared entry from FnCheckSPT.
  groups[0].grpId = sptret[0].grpId;
  groups[0].res[0] = sptret[0].res;
  groups[0].retCnt = 1;
  int grpCnt = 1;
  const int n = ifcClampCount(pIFC->mSptCnt, IFC_MAX_SPT_PER_IFC);
  for (int i = 1; i < n; ++i) {
    int g = FnIsSameGroup(sptret[i].grpId, grpCnt, groups);
    if (g < 0) {
      g = grpCnt++;
      groups[g].grpId = sptret[i].grpId;
    }
    // Neither the groups nor their result lists can overflow, since both grow by at most one per
    // trigger and n is clamped to their size.
    groups[g].res[groups[g].retCnt++] = sptret[i].res;
  }
  const bool cnf = pIFC->mIsCNF != 0;
  int value = 0;
  for (int i = 0; i < grpCnt; ++i) {
    SptListRtnType &g = groups[i];
    for (int j = 0; j < g.retCnt; ++j) {
      ULOG(APP, DEB3, "===Checksum Check i = %d, j = %d, responce  = %d ====", i, j,
           static_cast<int>(g.res[j]));
      bool t = g.res[j] == IfcRtn_TRIGGER;
      // The first result sets the group's value. After that, conjunctive form can raise it to 1
      // and disjunctive form can lower it to 0, but not the other way round.
      if (j == 0) {
        g.checkSum = t ? 1 : 0;
      } else if (cnf && t) {
        g.checkSum = 1;
      } else if (!cnf && !t) {
        g.checkSum = 0;
      }
    }
    ULOG(APP, DEB3, "===EACH GROUP[%d] CHECKSUM %d====", i, g.checkSum);
    if (i == 0) {
      value = g.checkSum;
    } else if (cnf) {
      value = value && g.checkSum;
    } else {
      value = value || g.checkSum;
    }
    ULOG(APP, DEB3, "===UNTIL GROUP[%d] CHECKSUM %d====", i, value);
  }
  ULOG(APP, DEB3, "GET CheckSum Result %d", value);
  return value != 0 ? IfcRtn_TRIGGER : IfcRtn_CONTINUE;
}

// Position and session case are written for both verdicts, the server data on a trigger alone.
// After CONTINUE those other fields hold what the caller left in them, so they must not be read.
Boolean FnMakeReponse(IFCReqType *reqData, IFCResType *resData, IfcRtn mRet, IfcIFCdataType *pIFC,
                      int mNextIfcIdx) {
  resData->mPriority = mNextIfcIdx;
  resData->mSessionCase = reqData->mSessionCase;
  if (mRet == IfcRtn_TRIGGER) {
    if (pIFC == nullptr) {
      ULOG(APP, MIN, "ERROR Invalid pIFC");
    } else {
      resData->mSessionInfo = pIFC->mDefaultHandling;
      // The precision bounds the read to the source field, which may lack its NUL, and the size
      // bounds the write; a text that is too long is cut.
      snprintf(resData->mAsSipUri, sizeof(resData->mAsSipUri), "%.*s",
               IFC_FIELD(pIFC->mApplicationServer));
      snprintf(resData->mServiceInfo, sizeof(resData->mServiceInfo), "%.*s",
               IFC_FIELD(pIFC->mServiceInfo));
      resData->mIncludeRegisterRequest = pIFC->mIncludeRegisterRequest;
      resData->mIncludeRegisterResponse = pIFC->mIncludeRegisterResponse;
    }
  }
  ULOG(APP, DEB3,
       "=================IFC RESPONSE RESULT %d==================", static_cast<int>(mRet));
  ULOG(APP, DEB3, "IFC Priority %d SessionCase %d:%s ", resData->mPriority,
       static_cast<int>(resData->mSessionCase), sessText(resData->mSessionCase));
  if (mRet == IfcRtn_TRIGGER) {
    ULOG(APP, DEB3, "IFC SessInfo %d ASSipURI %s ServiceInfo %s ",
         static_cast<int>(resData->mSessionInfo), resData->mAsSipUri, resData->mServiceInfo);
  }
  ULOG(APP, DEB3, "==========================================================");
  return uTrue;
}

#undef IFC_FIELD

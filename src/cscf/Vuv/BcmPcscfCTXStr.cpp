// Text forms of the P-CSCF contexts. The records may come from another process or the mate:
// texts are read within their fields, counts within their arrays, and every text is cut at the
// end of its buffer.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "cscf/Vuv/BcmCtxText.h"
#include "cscf/Vuv/BcmPcscfCTX.h"
#include "cscf/Vuv/BcmUtil.h"
#include "platform/Ipc/IpcUtil.h"
#include "sip/SipCom/SipMsgStr.h"
#include "sip/SipSubsMgr/SipSubsStr.h"

namespace {

using bcmtext::Appender;

// Whatever differs from uFalse prints as T, so a flag written by another process with an unusual
// non-zero value still reads as set.
const char *tf(Boolean b) { return b != uFalse ? "T" : "F"; }
// Takes the one-bit flags: a bit-field declared uint32_t matches this overload exactly, so no cast
// is needed at the calls.
const char *tf(uint32_t bit) { return bit != 0 ? "T" : "F"; }

// The associated identities' list, none for a count of 0; the count kept within the array.
void addAssocURIs(Appender *a, const CscfURI (&uris)[BCM_MAX_PASSOC_URI], uint8_t cnt) {
  if (cnt == 0) return;
  // The count comes from the record and is one byte, so it could say 200; the loop then still
  // stops at 16, the length of the array.
  uint32_t n = cnt < BCM_MAX_PASSOC_URI ? cnt : BCM_MAX_PASSOC_URI;
  a->add("\tmPAssocURI(");
  // The precision given with each text bounds the read to its field, so an identity that fills all
  // its bytes without a terminator does not run into the next one.
  for (uint32_t i = 0; i < n; ++i) a->add(" %.*s", BCM_FLD(uris[i]));
  a->add(" )\n");
}

// The names stand in the enum's order, because the value is used as the index.
const char *regStateName(BcmPRegState s) {
  static const char *const names[] = {"bcmPRegState_Null",         "bcmPRegState_Registering",
                                      "bcmPRegState_Challenging",  "bcmPRegState_Authenticating",
                                      "bcmPRegState_Registered",   "bcmPRegState_Reregistering",
                                      "bcmPRegState_Deregistering"};
  // The comparison is made on a signed int, so both a negative value and one past the end are
  // caught: 4 gives bcmPRegState_Registered, while -1 and 7 give the unknown text.
  int v = static_cast<int>(s);
  return (v >= 0 && v < bcmPRegState_Max) ? names[v] : "unknown BcmPRegState";
}

const char *secStateName(SecState s) {
  static const char *const names[] = {"secState_UNPROTECTED", "secState_INITIALIZE",
                                      "secState_PROCESSING",  "secState_PROTECTED",
                                      "secState_REREGISTER",  "secState_ERROR"};
  // As in regStateName, the range test comes before the lookup: 3 gives secState_PROTECTED, and
  // secState_MAX, 6, already gives the unknown text.
  int v = static_cast<int>(s);
  return (v >= 0 && v < secState_MAX) ? names[v] : "unknown SecState";
}

// The switch has no default, so a value outside the two legs, possible in a record from elsewhere,
// leaves it and reaches the unknown text below.
const char *legName(B_legType leg) {
  switch (leg) {
    case LEG_TYPE_term:
      return "LEG_TYPE_term";
    case LEG_TYPE_orig:
      return "LEG_TYPE_orig";
  }
  return "unknown B_legType";
}

// The keys stay in the record for the mate; a printout shows only whether one is there.
const char *maskKey(const char (&key)[64]) { return key[0] != '\0' ? "****" : ""; }

// Writes a text cut at the buffer's end, as the printers mean to.
void cutPrintf(char *buf, size_t len, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
void cutPrintf(char *buf, size_t len, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  // Writes at most len - 1 characters and a terminator. The returned length is ignored, so a cut
  // text is not reported to the caller.
  vsnprintf(buf, len, fmt, ap);
  va_end(ap);
}

void bcmPcscfCTXStrCopyText(char *dst, size_t len, const char *src) {
  // The source goes through %s and never serves as the format itself, so a percent sign in an
  // address or identity is copied as plain text. The source has to be terminated.
  cutPrintf(dst, len, "%s", src);
}

}  // namespace

const char *STR_BcmPNrcRslt(const BcmPNrcRslt_ *pRslt) {
  static char sBuff[512];
  // The buffer is static and still holds the previous text, so it is emptied before the null
  // check; otherwise a null record would return the last one's text.
  sBuff[0] = '\0';
  if (pRslt == nullptr) return sBuff;
  char cd[256], to[256], cg[256];
  // The same function supplies all three address texts. Each is copied out before the next call,
  // so the result is right even if that function reuses one buffer.
  bcmPcscfCTXStrCopyText(cd, sizeof(cd), STR_T_addrInfo(&pRslt->mChgCdAddr));
  bcmPcscfCTXStrCopyText(to, sizeof(to), STR_T_addrInfo(&pRslt->mChgToAddr));
  bcmPcscfCTXStrCopyText(cg, sizeof(cg), STR_T_addrInfo(&pRslt->mChgCgAddr));
  // Three texts of up to 255 characters can exceed the 512 bytes here. The addresses stand last so
  // that the flags survive a cut.
  cutPrintf(sBuff, sizeof(sBuff),
            "mEmergencyCallFlag:%s mChgFlag:%s mChgToFlag:%s mChgCgFlag:%s mChgCdAddr:%s "
            "mChgToAddr:%s mChgCgAddr:%s",
            tf(pRslt->mEmergencyCallFlag), tf(pRslt->mChgFlag), tf(pRslt->mChgToFlag),
            tf(pRslt->mChgCgFlag), cd, to, cg);
  return sBuff;
}

const char *STR_BcmPCallFlags(BcmPCallFlags_ f) {
  static char sBuff[256];
  // Covers the first fifteen flags, up to mEOC. Each value is one letter, so the text is 203
  // characters long whatever the flags are, which leaves room for 52 more in the buffer.
  cutPrintf(sBuff, sizeof(sBuff),
            "mIsNrcQuery:%s mIsAuthUser:%s mRelOrigLeg:%s mRelTermLeg:%s mNeedSyncFS:%s\n"
            "mRecvOffer:%s mQmAuthed:%s mQmSessTermProc:%s mIsINVAcked:%s mIsPBXCall:%s\n"
            "mIsNotiStartCDR:%s mRelCallByOper:%s mIsTrc:%s mIsSigComp:%s mEOC:%s",
            tf(f.mIsNrcQuery), tf(f.mIsAuthUser), tf(f.mRelOrigLeg), tf(f.mRelTermLeg),
            tf(f.mNeedSyncFS), tf(f.mRecvOffer), tf(f.mQmAuthed), tf(f.mQmSessTermProc),
            tf(f.mIsINVAcked), tf(f.mIsPBXCall), tf(f.mIsNotiStartCDR), tf(f.mRelCallByOper),
            tf(f.mIsTrc), tf(f.mIsSigComp), tf(f.mEOC));
  return sBuff;
}

const char *STR_BcmPCallCTX(const BcmPCallCTX_ *p) {
  static char sBuff[4096];
  sBuff[0] = '\0';
  if (p == nullptr) return sBuff;
  char bcsm[512], inc[256], ogt[256], rmt[256], chrg[512], cause[1024], qm[IPC_UTIL_ADDR_STR_LEN];
  // bcmUtilGetTimeStr is given no buffer length, so 64 bytes is a size its text has to stay
  // within. The same holds for qm, which is why it is sized with IPC_UTIL_ADDR_STR_LEN.
  char times[5][64];
  bcmPcscfCTXStrCopyText(bcsm, sizeof(bcsm), STR_BcsmCtx(&p->mBcsm));
  // This pointer refers to the static buffer of STR_BcmPNrcRslt and is not copied. It stays valid
  // because that printer is not called again before the text is put together; a second call in
  // between would replace it. The flags pointer below depends on the same condition.
  const char *nrc = STR_BcmPNrcRslt(&p->mNrcRslt);
  bcmPcscfCTXStrCopyText(inc, sizeof(inc), STR_T_domainAddr(&p->mIncAddr));
  bcmPcscfCTXStrCopyText(ogt, sizeof(ogt), STR_T_domainAddr(&p->mOgtAddr));
  STR_SipAddress(&p->mInitRmtAddr, rmt, sizeof(rmt));
  const char *flags = STR_BcmPCallFlags(p->mFlags);
  for (int i = 0; i < 5; ++i) bcmUtilGetTimeStr(&p->mCallTime[i], times[i]);
  bcmPcscfCTXStrCopyText(chrg, sizeof(chrg), STR_CscfChrgAddr(&p->mChrgAddr));
  bcmPcscfCTXStrCopyText(cause, sizeof(cause), STR_BcmRelCauseInd(&p->mRelCauseInd));
  ipcUtilAddrID2Str(p->mQmimAddr, qm);
  // The format attribute lets the compiler check argument types but not their order, so two
  // exchanged URIs would compile and print under each other's labels. A new field has to be added
  // at the same place in both lists. The session descriptions can be 4096 bytes each, as large as
  // the whole buffer, so a long mLocalSdp may push out everything behind it, down to the message
  // id and leg at the end.
  cutPrintf(sBuff, sizeof(sBuff),
            "\n\tmBcsm:%s\tmUsed:%s\n\tmCallingURI:%.*s\tmCalledURI:%.*s\tmReqURI:%.*s"
            "\n\tmTxCallingURI:%.*s\tmTxCalledURI:%.*s\n\tmAssertedUser:%.*s\tmVDN:%.*s"
            "\n\tmUserBindId:0x%lx(%lu)\n\tmNrcRslt:%s\n\tmIncAddr:%s\n\tmOgtAddr:%s"
            "\n\tmOgtTrpt:%s\n\tmNeedToReport_mIncAddr:%s\tmNeedToReport_mOgtAddr:%s"
            "\n\tmServiceRte:%.*s\n\tmLegId(term:0x%lx orig:0x%lx)\n\tmInitRmtAddr:%s"
            "\n\tmRR4UE:%.*s\tmRR4NE:%.*s\n\tmPZQUEIP:%.*s\tmRmtPZQUEIP:%.*s"
            "\n\tmPCalledPartyID:%.*s\n\tmFlags:%s\n\tmCallTime:\n\t\tattempt:%s\n\t\tsetup:%s"
            "\n\t\talert:%s\n\t\tanswer:%s\n\t\trelease:%s\n\tmICID:%.*s mCha:%.*s"
            "\n\tmChrgAddr:%s\n\tmPVistNetID:%.*s\n\tmRelCauseInd:%s\n\tmQmimAddr:%s"
            "\n\tmRxSessId:%.*s\n\tmSubsId:%.*s\n\tmLocalSdp:%.*s\n\tmRemoteSdp:%.*s"
            "\n\tmDestRealm:%.*s\tmDestHost:%.*s\n\tmRxAbortCause:%d\n\tmPPreferredSVC:%.*s"
            "\n\tmmResoursePriority:%.*s\n\t[volatile data] mSipMsgId:0x%lx mLeg:%s\n",
            bcsm, tf(p->mUsed), BCM_FLD(p->mCallingURI), BCM_FLD(p->mCalledURI),
            BCM_FLD(p->mReqURI), BCM_FLD(p->mTxCallingURI), BCM_FLD(p->mTxCalledURI),
            BCM_FLD(p->mAssertedUser), BCM_FLD(p->mVDN), static_cast<unsigned long>(p->mUserBindId),
            static_cast<unsigned long>(p->mUserBindId), nrc, inc, ogt, STR_SipProtocol(p->mOgtTrpt),
            tf(p->mNeedToReport_mIncAddr), tf(p->mNeedToReport_mOgtAddr), BCM_FLD(p->mServiceRte),
            static_cast<unsigned long>(p->mLegId[LEG_TYPE_term]),
            static_cast<unsigned long>(p->mLegId[LEG_TYPE_orig]), rmt, BCM_FLD(p->mRR4UE),
            BCM_FLD(p->mRR4NE), BCM_FLD(p->mPZQUEIP), BCM_FLD(p->mRmtPZQUEIP),
            BCM_FLD(p->mPCalledPartyID), flags, times[0], times[1], times[2], times[3], times[4],
            BCM_FLD(p->mICID), BCM_FLD(p->mCha), chrg, BCM_FLD(p->mPVistNetID), cause, qm,
            BCM_FLD(p->mRxSessId), BCM_FLD(p->mSubsId), BCM_FLD(p->mLocalSdp),
            BCM_FLD(p->mRemoteSdp), BCM_FLD(p->mDestRealm), BCM_FLD(p->mDestHost),
            static_cast<int>(p->mRxAbortCause), BCM_FLD(p->mPPreferredSVC),
            BCM_FLD(p->mResoursePriority), static_cast<unsigned long>(p->mSipEvt.mSipMsgId),
            legName(p->mSipEvt.mLeg));
  return sBuff;
}

const char *STR_BcmPSubsFlags(BcmPSubsFlags_ f) {
  static char sBuff[256];
  // With one letter per flag the text is 52 characters long, far within the buffer.
  cutPrintf(sBuff, sizeof(sBuff), "mIsNrcQuery:%s mNeedSyncFS:%s mNeedToReSubs:%s mIsTrc:%s",
            tf(f.mIsNrcQuery), tf(f.mNeedSyncFS), tf(f.mNeedToReSubs), tf(f.mIsTrc));
  return sBuff;
}

const char *STR_BcmPSubsCTX(const BcmPSubsCTX_ *p) {
  static char sBuff[4096];
  sBuff[0] = '\0';
  if (p == nullptr) return sBuff;
  char bcsm[512], ogt[256], chrg[512], cause[1024], rsn[128];
  char start[64], end[64];
  bcmPcscfCTXStrCopyText(bcsm, sizeof(bcsm), STR_BcsmCtx(&p->mBcsm));
  // Used without a copy, like the flags text below it, so neither printer may be called again
  // before the final formatting.
  const char *nrc = STR_BcmPNrcRslt(&p->mNrcRslt);
  const char *flags = STR_BcmPSubsFlags(p->mFlags);
  bcmPcscfCTXStrCopyText(ogt, sizeof(ogt), STR_T_domainAddr(&p->mOgtAddr));
  bcmUtilGetTimeStr(&p->mTrTime[0], start);
  bcmUtilGetTimeStr(&p->mTrTime[1], end);
  bcmPcscfCTXStrCopyText(chrg, sizeof(chrg), STR_CscfChrgAddr(&p->mChrgAddr));
  bcmPcscfCTXStrCopyText(cause, sizeof(cause), STR_BcmRelCauseInd(&p->mRelCauseInd));
  bcmPcscfCTXStrCopyText(rsn, sizeof(rsn), STR_SipSubsUnsubsRsn(p->mUnsubsRsn));
  // The parts before mRelCauseInd come from bounded copies or bounded fields, and the cause alone
  // may add 1023 characters. If the 4096 bytes run out, the unsubscribe reason at the end is the
  // first to go.
  cutPrintf(sBuff, sizeof(sBuff),
            "\n\tmBcsm:%s\tmUsed:%s\n\tmCallingURI:%.*s\tmCalledURI:%.*s\tmReqURI:%.*s"
            "\n\tmAssertedUser:%.*s\tmUserBindId:0x%lx(%lu)\n\tmNrcRslt:%s\n\tmOgtAddr:%s"
            "\n\tmServiceRte:%.*s\n\tmLegId:0x%lx\n\tmFlags:%s\n\tmTrTime:\n\t\tstart:%s"
            "\n\t\tend:%s\n\tmICID:%.*s\n\tmChrgAddr:%s\n\tmRelCauseInd:%s\n\tmUnsubsRsn:%s\n",
            bcsm, tf(p->mUsed), BCM_FLD(p->mCallingURI), BCM_FLD(p->mCalledURI),
            BCM_FLD(p->mReqURI), BCM_FLD(p->mAssertedUser),
            static_cast<unsigned long>(p->mUserBindId), static_cast<unsigned long>(p->mUserBindId),
            nrc, ogt, BCM_FLD(p->mServiceRte), static_cast<unsigned long>(p->mLegId), flags, start,
            end, BCM_FLD(p->mICID), chrg, cause, rsn);
  return sBuff;
}

const char *STR_BcmPBindFlags(BcmPBindFlags_ f) {
  static char sBuff[128];
  // The text is 101 characters long for any flags. The buffer holds 127, so a further flag with
  // its label and value has 26 characters left.
  cutPrintf(sBuff, sizeof(sBuff),
            "mAorInAssocURI:%s mIns2SipLD:%s mIsVDNRegi:%s mRegistered:%s mIsSynced:%s "
            "mLoadFromBackup:%s mNotiReg2Sld:%s",
            tf(f.mAorInAssocURI), tf(f.mIns2SipLD), tf(f.mIsVDNRegi), tf(f.mRegistered),
            tf(f.mIsSynced), tf(f.mLoadFromBackup), tf(f.mNotiReg2Sld));
  return sBuff;
}

const char *STR_BcmPBindCTX(const BcmPBindCTX_ *p) {
  static char sBuff[2048];
  sBuff[0] = '\0';
  if (p == nullptr) return sBuff;
  char bindId[128], rmt[256], initT[64], lastT[64];
  bcmPcscfCTXStrCopyText(bindId, sizeof(bindId), STR_BcmBcsmId(p->mBindId));
  STR_SipAddress(&p->mRmtAddr, rmt, sizeof(rmt));
  const char *flags = STR_BcmPBindFlags(p->mFlags);
  bcmUtilGetTimeStr(&p->mBindTime.mInitRegiTime, initT);
  bcmUtilGetTimeStr(&p->mBindTime.mLastRegiTime, lastT);
  // The appender keeps its position in the buffer, so the identity list can follow the fixed part
  // without the length being computed here.
  Appender a(sBuff, sizeof(sBuff));
  // The associated-identity count is printed as stored, while the list after it is limited to the
  // array. A count of 200 therefore shows as 200 followed by 16 entries, which reveals a damaged
  // record. The keys appear as **** or as empty text, which tells whether one is set without
  // showing it.
  a.add(
      "\n\tmBindId:%s\tmUsed:%s\n\tmAor:%.*s\tmBindState:%s\n\tmPrid:%.*s\n\tmCanContact:%.*s"
      "\n\tmSipCallId:%.*s\n\tmContact:%.*s\tmContactInfoFlag:0x%x\n\tmUaInfo:%.*s"
      "\n\tmRmtAddr:%s\n\tmServiceRte:%.*s\n\tmIK:%s\tmCK:%s\n\tmExpires:%d mTimer:%u"
      "\n\tmPZQUEIP:%.*s\n\tmFlags:%s\n\tmInitRegiTime:%s\n\tmLastRegiTime:%s"
      "\n\tmSubsCtxId:0x%lx\n\tmReplaceBindId:0x%lx\n\tmPAssocURICnt:%d\n\tmIPSecState:%s"
      "\n\tmOldIPSecState:%s\n\tmIsIpscQuery:%d\n\tmClient.mUsed:%d\n\tmServer.mUsed:%d"
      "\n\tmRxSessId:%.*s\n\tmDestRealm:%.*s\n\tmDestHost:%.*s\n",
      bindId, tf(p->mUsed), BCM_FLD(p->mAor), regStateName(p->mBindState), BCM_FLD(p->mPrid),
      BCM_FLD(p->mCanContact), BCM_FLD(p->mSipCallId), BCM_FLD(p->mContact), p->mContactInfoFlag,
      BCM_FLD(p->mUaInfo), rmt, BCM_FLD(p->mServiceRte), maskKey(p->mIK), maskKey(p->mCK),
      p->mExpires, p->mTimer, BCM_FLD(p->mPZQUEIP), flags, initT, lastT,
      static_cast<unsigned long>(p->mSubsCtxId), static_cast<unsigned long>(p->mReplaceBindId),
      static_cast<int>(p->mPAssocURICnt), secStateName(p->mIPSecState),
      secStateName(p->mOldIPSecState), static_cast<int>(p->mIsIpscQuery),
      static_cast<int>(p->mClient.mUsed), static_cast<int>(p->mServer.mUsed), BCM_FLD(p->mRxSessId),
      BCM_FLD(p->mDestRealm), BCM_FLD(p->mDestHost));
  // Comes last because it varies most in length: 16 identities of 128 characters with their spaces
  // need 2064 characters, more than the whole buffer, and a cut then costs list entries and not
  // the fixed fields.
  addAssocURIs(&a, p->mPAssocURI, p->mPAssocURICnt);
  return sBuff;
}

const char *STR_BcmPPuid2Bind(const BcmPPuid2Bind_ *p) {
  static char sBuff[1024];
  sBuff[0] = '\0';
  if (p == nullptr) return sBuff;
  Appender a(sBuff, sizeof(sBuff));
  // Prints the stored count before it is limited, so a value above 5 stays visible.
  a.add("mBindCnt:%d ", static_cast<int>(p->mBindCnt));
  if (p->mBindCnt != 0) {
    // Limits the loop to the array: a stored count of 9 lists five ids. With a count of 2 and the
    // ids 0x10 and 0x20 the whole text is "mBindCnt:2 ( 0x10 0x20 )".
    uint32_t n = p->mBindCnt < BCM_MAX_PUID_BIND ? p->mBindCnt : BCM_MAX_PUID_BIND;
    a.add("(");
    for (uint32_t i = 0; i < n; ++i) a.add(" 0x%lx", static_cast<unsigned long>(p->mBindIdList[i]));
    a.add(" )");
  }
  return sBuff;
}

const char *STR_BcmPIPAssocInfo(const BcmPIPAssocInfo_ *p) {
  static char sBuff[512];
  sBuff[0] = '\0';
  if (p == nullptr) return sBuff;
  // Separate local buffers are needed because both addresses go into one format call. The two
  // texts may take up to 510 of the 511 usable characters, so long addresses can leave no room for
  // the identity list.
  char ue[256], rmt[256];
  STR_SipAddress(&p->mUEAddr, ue, sizeof(ue));
  STR_SipAddress(&p->mRmtAddr, rmt, sizeof(rmt));
  Appender a(sBuff, sizeof(sBuff));
  a.add("\tmUEAddr:%s\n\tmRmtAddr:%s\n\tmPAssocURICnt:%d\n", ue, rmt,
        static_cast<int>(p->mPAssocURICnt));
  addAssocURIs(&a, p->mPAssocURI, p->mPAssocURICnt);
  return sBuff;
}

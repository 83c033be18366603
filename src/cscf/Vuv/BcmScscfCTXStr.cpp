// Log texts of the S-CSCF contexts.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "cscf/Vuv/BcmScscfCTX.h"
#include "cscf/Vuv/BcmUtil.h"
#include "sip/SipCallMgr/SipCallStr.h"
#include "sip/SipCom/SipMsgStr.h"
#include "sip/SipCom/SipUtil.h"
#include "sip/SipRegCore/SipRegStr.h"

namespace {

// Appends pieces to a buffer and cuts the text at its end; nothing is written past it.
class CtxOut {
 public:
  // A null buffer or a zero length switches the output to own, which must therefore hold at least
  // BCM_CTX_STR_LEN bytes. The terminator is written first, so text() is a valid empty string even
  // when nothing is added.
  CtxOut(char *buff, unsigned len, char *own) : mBuff(buff), mLen(len) {
    if (mBuff == nullptr || mLen == 0) {
      mBuff = own;
      mLen = BCM_CTX_STR_LEN;
    }
    mBuff[0] = '\0';
  }

  __attribute__((format(printf, 2, 3))) void add(const char *fmt, ...) {
    // The last byte is reserved for the terminator: with mLen 10 and mUsed 9 the buffer is full
    // and further pieces are dropped. This test also keeps mLen - mUsed below from reaching zero.
    if (mUsed + 1 >= mLen) return;
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(mBuff + mUsed, mLen - mUsed, fmt, ap);
    va_end(ap);
    // On a formatting error mUsed stays as it was, so the next piece starts at the same place.
    if (n < 0) return;
    // vsnprintf returns the length the whole piece would have had, not what fitted. With mLen 10
    // and mUsed 6, a piece of 2 moves mUsed to 8, while a piece of 7 was cut and sets it to 9, the
    // full mark.
    mUsed = (static_cast<size_t>(n) >= mLen - mUsed) ? mLen - 1 : mUsed + static_cast<size_t>(n);
  }

  char *text() { return mBuff; }

 private:
  char *mBuff;
  size_t mLen;
  // Length of the text so far without its terminator; it stays at or below mLen - 1.
  size_t mUsed = 0;
};

// A text field as "%.*s" arguments: the text up to its terminator or the field's end.
#define BCM_TXT(f) static_cast<int>(strnlen((f), sizeof(f))), (f)

// The counts come out of the contexts and become loop bounds over fixed arrays, so a count beyond
// the array is cut to max before use.
unsigned clampCnt(uint32_t cnt, uint32_t max) { return cnt > max ? max : cnt; }

// uint64_t is not the same type on each platform; the cast gives the argument the type that %lx
// expects.
unsigned long lx(uint64_t v) { return static_cast<unsigned long>(v); }

// The switch works on the int value, so a number outside the enumeration reaches the default and
// prints as an empty text.
const char *bcmScscfCTXStrIpVerName(B_ipVer v) {
  switch (static_cast<int>(v)) {
    case 0:
      return "ipVer_none";
    case 1:
      return "ipVer_v6";
    case 2:
      return "ipVer_v4";
    default:
      return "";
  }
}

// The first line shared by the transaction and call printers. Each helper text goes in its own
// piece: the helpers share static buffers with each other.
template <class Ctx>
void firstLine(CtxOut &o, const Ctx *c) {
  o.add("\t%s\n", STR_BcsmCtx(&c->mBcsm));
  o.add("\tRegID(%lx..%s)", lx(c->mRegID), STR_BcmBcsmId(c->mRegID));
  // Index 0 of mLegID is the terminating leg and index 1 the originating one, the same numbering
  // STR_BcmLegID uses for mLeg.
  o.add(" DomainID(%u) TermLeg(0x%lx) OrigLeg(0x%lx))\n", c->mDomainID, lx(c->mLegID[0]),
        lx(c->mLegID[1]));
  o.add("\t%s\n", STR_BcmRelCauseInd(&c->mRelCauseInd));
}

// A template lets both context types share these lines without a common base; they only need the
// same member names. The text members must be real arrays, since BCM_TXT takes its limit from
// sizeof.
template <class Ctx>
void uriLines(CtxOut &o, const Ctx *c) {
  o.add("\tPUID(%.*s) OrgReqURI(%.*s) ChrgReqURI(%.*s) CallingURI(%.*s) CalledURI(%.*s)\n ",
        BCM_TXT(c->mPUID), BCM_TXT(c->mOrgReqURI), BCM_TXT(c->mChrgReqURI), BCM_TXT(c->mCallingURI),
        BCM_TXT(c->mCalledURI));
  // This piece stops inside the parenthesis; the next one adds the address text and closes it. The
  // address is printed whatever the flag says.
  o.add("\tUEIP(%.*s) IOI(%.*s:%.*s) ICID(%.*s) Cha(%.*s) NeedReport_OgtAddr(%u:",
        BCM_TXT(c->mUEIP), BCM_TXT(c->mOrigIOI), BCM_TXT(c->mTermIOI), BCM_TXT(c->mICID),
        BCM_TXT(c->mCha), static_cast<unsigned>(c->mNeedToReport_mOgtAddr));
  o.add("%s) SaveMsg(0x%lx)\n", STR_T_domainAddr(&c->mOgtAddr), lx(c->mSaveMsg));
}

// The two label arguments keep the callers' wording apart: the transaction printer passes "IOI"
// twice, the call printer "TermIOI" and "OrigIOI".
template <class Leg>
void ifcLeg(CtxOut &o, unsigned i, const Leg &l, const char *termIoi, const char *origIoi) {
  o.add("\tIFCLeg %uth : TermLeg(0x%lx) %s(%.*s:%.*s) OrigLeg(0x%lx) %s(%.*s:%.*s)\n", i,
        lx(l.mLegID[0]), termIoi, BCM_TXT(l.mOrigIOI[0]), BCM_TXT(l.mTermIOI[0]), lx(l.mLegID[1]),
        origIoi, BCM_TXT(l.mOrigIOI[1]), BCM_TXT(l.mTermIOI[1]));
  o.add("\t\t AS(%.*s) SvcInfo(%.*s) CalledURI(%.*s) NeedReport_OgtAddr(%u:", BCM_TXT(l.mAsSipUri),
        BCM_TXT(l.mServiceInfo), BCM_TXT(l.mCalledURI),
        static_cast<unsigned>(l.mNeedToReport_mOgtAddr));
  o.add("%s)\n", STR_T_domainAddr(&l.mOgtAddr));
}

}  // namespace

// Returns pBuff, or the static buffer when pBuff is null or buffLen is 0; text in the static
// buffer lasts until the next such call. A null context gives an empty string.
char *STR_BcmSTrCTX(BcmSTrCTX *pCTX, char *pBuff, unsigned buffLen) {
  static char sBuff[BCM_CTX_STR_LEN];
  CtxOut o(pBuff, buffLen, sBuff);
  if (pCTX == nullptr) return o.text();
  const BcmSTrCTX *c = pCTX;
  firstLine(o, c);
  o.add(
      "\tFlags : mIsIfcTriggering(%u) mIsDetOrigLeg(%u) IsTermToAS(%u) IsHavePCFA(%u) "
      "IsRegistered(%u) \n",
      c->mFlags.mIsIfcTriggering, c->mFlags.mIsDetOrigLeg, c->mFlags.mIsTermToAS,
      c->mFlags.mIsHavePCFA, c->mFlags.mIsRegistered);
  uriLines(o, c);
  o.add("\t%s", STR_SipMethod(c->mMethod, uFalse));
  o.add(" Event(%.*s) TP(%s)", BCM_TXT(c->mEvent), STR_SipTpInfo(&c->mTpInfo));
  // Both times are arguments of one add(), so each needs its own buffer; with a single one the
  // second conversion would overwrite the first.
  char start[64], end[64];
  o.add("\tTR_START [%s]  TR_END[%s]\n", bcmUtilGetTimeStr(&c->mTrTime[0], start),
        bcmUtilGetTimeStr(&c->mTrTime[1], end));
  unsigned n = clampCnt(c->mIFCSet.mLegCnt, BCM_MAX_IFC_LEG);
  for (unsigned i = 0; i < n; ++i) ifcLeg(o, i, c->mIFCSet.mLegs[i], "IOI", "IOI");
  return o.text();
}

char *STR_BcmSCallCTX(BcmSCallCTX *pCTX, char *pBuff, unsigned buffLen) {
  static char sBuff[BCM_CTX_STR_LEN];
  CtxOut o(pBuff, buffLen, sBuff);
  if (pCTX == nullptr) return o.text();
  const BcmSCallCTX *c = pCTX;
  const BcmSCallFlags &f = c->mFlags;
  firstLine(o, c);
  o.add(
      "\tFlags : mIsIfcTriggering(%u) mIsDetOrigLeg(%u) mIsSequentialFork(%u) "
      "mIsParallelFork(%u) mIsTermToAS(%u) mIsHavePCFA(%u) mIsRegistered(%u) "
      "mNeedSyncWithCall_orig(%u) mNeedSyncWithCall_term(%u)\n",
      f.mIsIfcTriggering, f.mIsDetOrigLeg, f.mIsSequentialFork, f.mIsParallelFork, f.mIsTermToAS,
      f.mIsHavePCFA, f.mIsRegistered, f.mNeedSyncWithCall_orig, f.mNeedSyncWithCall_term);
  uriLines(o, c);
  o.add("%s\n", STR_SipCallTime(&c->mCallTime));
  unsigned n = clampCnt(c->mIFCSet.mLegCnt, BCM_MAX_IFC_LEG);
  for (unsigned i = 0; i < n; ++i) ifcLeg(o, i, c->mIFCSet.mLegs[i], "TermIOI", "OrigIOI");
  unsigned forks = clampCnt(c->mForkSet.mLegCnt, BCM_MAX_FORK_LEG);
  for (unsigned j = 0; j < forks; ++j) {
    const BcmForkLeg &l = c->mForkSet.mLegs[j];
    // The hop text gets a buffer of its own for each leg, which stays alive until add() has copied
    // it out.
    char hop[256];
    o.add(
        "\tForkLeg %uth : Leg(0x%lx) RegID(0x%lx) NextHop(%s)\n\t\t Flags : IsUsed(%u) "
        "Wait4RoutingRsp(%u) IsDetNextHop(%u)\n",
        j, lx(l.mLegID), lx(l.mRegID), STR_SipAddress(&l.mNextHop, hop, sizeof(hop)),
        l.mFlags.mIsUsed, l.mFlags.mWait4RoutingRsp, l.mFlags.mIsDetNextHop);
  }
  return o.text();
}

char *STR_BcmSSubsCTX(BcmSSubsCTX *pCTX, char *pBuff, unsigned buffLen) {
  static char sBuff[BCM_CTX_STR_LEN];
  CtxOut o(pBuff, buffLen, sBuff);
  if (pCTX == nullptr) return o.text();
  const BcmSSubsCTX *c = pCTX;
  // The head line shows the stored count unclamped, while the loop lists at most
  // BCM_MAX_SUBS_PER_CTX entries; a larger count thus remains visible in the log.
  o.add("\t%s PUID(%.*s) SubsCnt(%u)\n", STR_BcmBcsmId(c->mCtxId), BCM_TXT(c->mPUID), c->mSubsCnt);
  unsigned n = clampCnt(c->mSubsCnt, BCM_MAX_SUBS_PER_CTX);
  for (unsigned i = 0; i < n; ++i) {
    const BcmScscfSubs &s = c->mSubs[i];
    o.add("\tSubsId#%u[0x%lx] ICID(%.*s) UEIP(%.*s)\n ", i, lx(s.mSubsId), BCM_TXT(s.mICID),
          BCM_TXT(s.mUEIP));
  }
  return o.text();
}

char *STR_BcmSRegCTX(BcmSRegCTX *pCTX, char *pBuff, unsigned buffLen) {
  static char sBuff[BCM_CTX_STR_LEN];
  CtxOut o(pBuff, buffLen, sBuff);
  if (pCTX == nullptr) return o.text();
  const BcmSRegCTX *c = pCTX;
  o.add("\t%s", STR_BcsmCtx(&c->mBcsm));
  o.add(" BindId(0x%lx) %.*s %s DomainID(%u)\n", lx(c->mBindId), BCM_TXT(c->mPUID),
        STR_SipRegBindState(c->mState), c->mDomainID);
  o.add("\tRealm(%.*s) IOI(%.*s:%.*s) ICID(%.*s) ", BCM_TXT(c->mRealm), BCM_TXT(c->mOrigIOI),
        BCM_TXT(c->mTermIOI), BCM_TXT(c->mICID));
  o.add("%s VNID(%.*s)\n", STR_CscfChrgAddr(&c->mChrgAddr), BCM_TXT(c->mPVistNetID));
  o.add("\tPCSCF(%.*s) UEIP(%.*s) HSS(%.*s) 3rdReg(%lx) MsgId(%lx) TimerId(%u) IRSCnt(%u)\n",
        BCM_TXT(c->mPCSCF), BCM_TXT(c->mUEIP), BCM_TXT(c->mHSS), lx(c->m3rdRegID), lx(c->mMsgId),
        c->mTimerId, static_cast<unsigned>(c->mIRS.mAssocUriCnt));
  // An address counts as set when its IP text is not empty; otherwise the whole block, including
  // mCSeq and mAsSipUri, is left out. The second address below follows the same rule.
  if (c->mOgtAddr.mIP[0] != '\0') {
    const T_domainAddr &a = c->mOgtAddr;
    o.add("\tDomain(%.*s) Trust(%d) IP(%.*s) IPVer(%s) Port(%d), CSEQ(%u), ASURI(%.*s)",
          BCM_TXT(a.mDomain), static_cast<int>(a.mIsTrust), BCM_TXT(a.mIP),
          bcmScscfCTXStrIpVerName(a.mIPVer), static_cast<int>(a.mPort), c->mCSeq,
          BCM_TXT(c->mAsSipUri));
  }
  if (c->mPsAddr.mIP[0] != '\0') {
    const T_domainAddr &a = c->mPsAddr;
    o.add("\tPsDomain(%.*s) Trust(%d) PsIP(%.*s) PsPort(%d) ASURI(%.*s)", BCM_TXT(a.mDomain),
          static_cast<int>(a.mIsTrust), BCM_TXT(a.mIP), static_cast<int>(a.mPort),
          BCM_TXT(c->mPsSipUri));
  }
  unsigned n = clampCnt(c->mIRS.mAssocUriCnt, kSipRegMaxAssocUri);
  for (unsigned i = 0; i < n; ++i) {
    o.add("\t\tIRS#%u = [%.*s]\n", i, BCM_TXT(c->mIRS.mAssocUriList[i]));
  }
  return o.text();
}

// The result is in one static buffer, so two calls within a single print would show the same leg
// twice. A physical leg with mLeg 1, mID 7 and mForked 0 gives "physical LEG_TYPE_orig id(7)
// forked(0)"; a type other than physical prints as "service".
char *STR_BcmLegID(BcmLegID legId) {
  static char sBuff[128];
  const char *leg = legId.mLeg == 0   ? "LEG_TYPE_term"
                    : legId.mLeg == 1 ? "LEG_TYPE_orig"
                                      : "unknown B_legType";
  snprintf(sBuff, sizeof(sBuff), "%s %s id(%u) forked(%u)",
           legId.mType == bcmLeg_physical ? "physical" : "service", leg,
           static_cast<unsigned>(legId.mID), static_cast<unsigned>(legId.mForked));
  return sBuff;
}

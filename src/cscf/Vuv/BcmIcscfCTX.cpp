// The I-CSCF context store: one segment holding the call table, and the local transaction
// table; the text forms of both contexts.
#include "cscf/Vuv/BcmIcscfCTX.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "base/Util/ULog.h"
#include "cscf/Vuv/BcmCtxShmStep.h"
#include "cscf/Vuv/BcmCtxText.h"
#include "cscf/Vuv/BcmUtil.h"
#include "sip/SipCallMgr/SipCallStr.h"
#include "sip/SipCom/SipType.h"
#include "sip/SipCom/SipUtil.h"

// Builds one process's view of the I-CSCF contexts, takes it down again, and turns either context
// into text. Both constructors fill mParam and end in mStart, which opens the segment, puts the
// call table over it and, unless the store is shared-memory only, makes the local transaction
// table. Each step needs the one before: mOpenShm computes the size and gets the area that
// mInitShm and mInitCallMgr work on. Only a store that passed every step becomes sInstance and
// gets mIsValid. The printers keep no state but their static fallback buffers.
BcmIcscfCtxMgr *BcmIcscfCtxMgr::sInstance = nullptr;

namespace {

constexpr uint32_t kShmRetryCnt = 60;
constexpr uint32_t kDefTrsNum = 128;
constexpr int32_t kTrGrowNum = 100;

const BcmCtxTblTexts kCallTexts = {
    "mInitCallMgr", "mCallMgr", "Call Table ", "Call Table for CallCtxMgr",
    false,          "CallNum",  "  ",          true};

using bcmtext::Appender;

// src needs no terminator within its first len - 1 bytes, as strnlen stops there; a longer text is
// cut. With len 512 at most 511 bytes are copied and the terminator lands on byte 511 at the
// latest. len must be at least 1, because len - 1 would wrap at 0.
void copyText(char *dst, size_t len, const char *src) {
  size_t n = strnlen(src, len - 1);
  memcpy(dst, src, n);
  dst[n] = '\0';
}

// The piece both printers start with.
void addHead(Appender *a, const BcsmCtx &bcsm, uint64_t term, uint64_t orig,
             const BcmRelCauseInd &cause) {
  char head[512];
  // The text is copied out before STR_BcmRelCauseInd runs, so the head stays right even if both
  // functions return the same static buffer.
  copyText(head, sizeof(head), STR_BcsmCtx(&bcsm));
  a->add("\t%s\n\tTermLeg(0x%lx) OrigLeg(0x%lx))\n\t%s\n", head, static_cast<unsigned long>(term),
         static_cast<unsigned long>(orig), STR_BcmRelCauseInd(&cause));
}

}  // namespace

// One table head, then for each cluster its own head, 8 bytes per call and one element per call,
// each part rounded up by mChkAlign. For 2 clusters of 1000 calls that is, before rounding and
// heads, 2 * (8000 + 1000 * 8448) = 16912000 bytes. The count is widened to size_t first so that
// large tables are not multiplied in 32 bits. mOpenShm asks for this size and mInitCallMgr passes
// the same one to the table, so both must come from the same counts.
size_t BcmIcscfCtxMgr::sCallMgrSize(uint32_t clustNum, uint32_t maxCallNum) {
  const size_t n = maxCallNum;
  return GenShmMat::mChkAlign(sizeof(GenTableInfo)) +
         clustNum * (GenShmMat::mChkAlign(sizeof(GenShmUId2Head)) + GenShmMat::mChkAlign(8 * n) +
                     n * GenShmMat::mChkAlign(sizeof(BcmICallCtxMgr_2_Ele)));
}

// The common end of both constructors. A failure is only logged: mIsValid stays uFalse and
// sInstance keeps its old value, so whoever builds a store must test mIsValid. A half-built store
// can still be deleted, since the members not reached are null.
void BcmIcscfCtxMgr::mStart(Boolean isMaster) {
  static const char *fn = "BcmIcscfCtxMgr";
  if (mParam.mClustNum > BCM_ICSCF_MAX_CLUST) {
    // The record holds two cluster ids: a larger count would read past them.
    ULOG(APP, MIN, "<%s> : clustNum(%u) exceeds %u", fn, mParam.mClustNum, BCM_ICSCF_MAX_CLUST);
    ULOG(APP, MIN, "<%s> : mInit() fail", fn);
    return;
  }
  mShmHandler = new (std::nothrow) UShmHandler(kShmRetryCnt);
  if (mShmHandler == nullptr || mInit(isMaster) != uTrue) {
    ULOG(APP, MIN, "<%s> : mInit() fail", fn);
    return;
  }
  // Set last, so that sInstance is never pointed at a store whose tables are not ready.
  sInstance = this;
  mIsValid = uTrue;
}

BcmIcscfCtxMgr::BcmIcscfCtxMgr(BcmIcscfParam *param)
    : mShmHandler(nullptr),
      mTrMgr(nullptr),
      mCallMgr(nullptr),
      mParam{},
      mIsValid(uFalse),
      mIsOnlyShm(uFalse),
      mCallMgrOffset(0),
      mCallMgrSize(0) {
  // With a null param mParam stays all zero; its mShmKey of 0 is then refused by mOpenShm and the
  // store ends up not valid.
  if (param != nullptr) mParam = *param;
  mStart(mParam.mIsMaster);
}

BcmIcscfCtxMgr::BcmIcscfCtxMgr()
    : mShmHandler(nullptr),
      mTrMgr(nullptr),
      mCallMgr(nullptr),
      mParam{},
      mIsValid(uFalse),
      mIsOnlyShm(uTrue),
      mCallMgrOffset(0),
      mCallMgrSize(0) {
  BcmCapaFactor fc;
  memset(&fc, 0, sizeof(fc));
  bcmUtilGetCapaFactor(&fc, SysType_icscf);
  BcmCapaInfo capa;
  memset(&capa, 0, sizeof(capa));
  // Without a cluster or instance count there is nothing to calculate from, so capa stays zero and
  // the store is sized for 0 calls.
  if (fc.mClustNum != 0 && fc.mInstNum != 0) bcmUtilCalCapaInfo(fc, &capa);
  mParam.mMaxCallNum = capa.mMaxCallNum;
  mParam.mInitTrsNum = 0;
  mParam.mRegTblId = 0;
  mParam.mShmKey =
      static_cast<uint32_t>(bcmUtilGetShmKey(SCFG_SHMKEY("CSCF_QOLM_CONTEXT_SHMKEY").mName));
  mParam.mCallTblId = -1;
  SipCapaInfo sip;
  memset(&sip, 0, sizeof(sip));
  bcmUtilGetSipCapa(SysType_icscf, &sip);
  // Cut to the size of mClustIDs, which also keeps the copy loop below in bounds and lets the
  // count pass the check in mStart.
  mParam.mClustNum = sip.mClustNum < BCM_ICSCF_MAX_CLUST ? sip.mClustNum : BCM_ICSCF_MAX_CLUST;
  for (uint32_t i = 0; i < mParam.mClustNum; ++i) mParam.mClustIDs[i] = sip.mClustIDs[i];
  mParam.mIsMaster = uFalse;
  mParam.mGssEntity = nullptr;
  mStart(uFalse);
}

// The table object leaves the planes' mutexes to the segment: other processes still lock them.
BcmIcscfCtxMgr::~BcmIcscfCtxMgr() {
  delete mTrMgr;
  mTrMgr = nullptr;
  // The table object was built on the segment's area, so it goes before the handler that holds the
  // segment.
  delete mCallMgr;
  mCallMgr = nullptr;
  // Only a segment this store laid out goes with it: one it attached stays for its creator.
  if (mShmHandler != nullptr && mShmHandler->mGetIsCreated() != uTrue) mShmHandler->mKeepSegment();
  delete mShmHandler;
  mShmHandler = nullptr;
  // A store that failed to start, or that a later one has replaced as sInstance, must not clear
  // the pointer to the one in use.
  if (sInstance == this) sInstance = nullptr;
  mIsValid = uFalse;
}

Boolean BcmIcscfCtxMgr::mInit(Boolean isMaster) {
  static const char *fn = "mInit";
  if (mOpenShm(isMaster) != uTrue) {
    ULOG(APP, MIN, "<%s> : OpenShm() fail", fn);
    return uFalse;
  }
  if (mInitShm(isMaster) != uTrue) {
    ULOG(APP, MIN, "<%s> : InitShm() fail", fn);
    return uFalse;
  }
  // A reader's store ends here with mTrMgr null; code that may run on such a store has to test it
  // before using transactions.
  if (mIsOnlyShm == uTrue) {
    ULOG(APP, MIN, "<%s> : not initialize local mememory", fn);
  } else if (mInitTrMgr() != uTrue) {
    ULOG(APP, MIN, "<%s> : mInitTrMgr() fail", fn);
    return uFalse;
  }
  return uTrue;
}

Boolean BcmIcscfCtxMgr::mOpenShm(Boolean isMaster) {
  static const char *fn = "mOpenShm";
  // The call table is the only tenant of the segment, so it starts at its first byte.
  mCallMgrOffset = 0;
  mCallMgrSize = sCallMgrSize(mParam.mClustNum, mParam.mMaxCallNum);
  ULOG(APP, MIN,
       "<%s> : BcmICallCtxMgr required size(%lu) in clustNum(%u) maxEleNum(%u) objSize(%u)", fn,
       static_cast<unsigned long>(mCallMgrSize), mParam.mClustNum, mParam.mMaxCallNum,
       static_cast<unsigned>(sizeof(BcmICallCTX)));
  ULOG(APP, MIN, "<%s> : Required Shared memory size(%lu)", fn,
       static_cast<unsigned long>(mCallMgrSize));
  // Key 0 would make a private segment no other instance can find.
  if (mParam.mShmKey == 0 ||
      mShmHandler->mOpen(static_cast<key_t>(mParam.mShmKey), mCallMgrSize, isMaster) != uTrue) {
    ULOG(APP, MIN, "<%s> : Open shared memory fail. key(0x%08x) size(%lu) isMaster(%u)", fn,
         mParam.mShmKey, static_cast<unsigned long>(mCallMgrSize), static_cast<unsigned>(isMaster));
    return uFalse;
  }
  ULOG(APP, MIN, "<%s> : Shared memory Open OK~~~", fn);
  return uTrue;
}

Boolean BcmIcscfCtxMgr::mInitShm(Boolean isMaster) {
  static const char *fn = "mInitShm";
  (void)isMaster;  // who lays the table out is who created the segment
  // Null here means that no segment is open, so mOpenShm has to succeed first.
  char *area = mShmHandler->mGetShmPtr();
  if (area == nullptr) {
    ULOG(APP, MIN, "<%s> : First mOpenShm() API", fn);
    return uFalse;
  }
  mCallMgr = new (std::nothrow) BcmICallCtxMgr(area + mCallMgrOffset, 0);
  // An attached segment may already hold live calls. The flag therefore comes from the handler,
  // which knows whether this process created the segment, and not from the master role.
  const Boolean isCreated = mShmHandler->mGetIsCreated();
  if (mCallMgr == nullptr || mInitCallMgr(isCreated) != uTrue) {
    ULOG(APP, MIN, "<%s> : mInitCallMgr(%u) fail", fn, static_cast<unsigned>(isCreated));
    return uFalse;
  }
  return uTrue;
}

Boolean BcmIcscfCtxMgr::mInitCallMgr(Boolean isCreated) {
  const BcmIcscfParam &p = mParam;
  const BcmCtxTblArgs a = {mShmHandler,    p.mGssEntity,  p.mCallTblId, mCallMgrSize,
                           mCallMgrOffset, p.mMaxCallNum, p.mClustNum,  p.mClustIDs};
  // bcmCtxInitTbl is shared between the context stores; it supplies notifyFn and useNtfy, and the
  // lambda adds the part that depends on the table's type. The lambda captures by reference, so it
  // may be called only while this function is running.
  return bcmCtxInitTbl(
      kCallTexts, a, mCallMgr, isCreated, [&](GenShmChgdNotifyFn notifyFn, Boolean useNtfy) {
        const char *fn = kCallTexts.mFn;
        if (mCallMgr->mInit(mCallMgrSize, 1, p.mMaxCallNum, nullptr, nullptr, notifyFn,
                            static_cast<uint32_t>(p.mCallTblId), p.mClustNum, p.mClustIDs,
                            p.mGssEntity, useNtfy) != uTrue) {
          ULOG(APP, MIN, "<%s> : mCallMgr->mInit(%lu, %u,%u,%u) fail. err(%s)", fn,
               static_cast<unsigned long>(mCallMgrSize), p.mMaxCallNum,
               static_cast<unsigned>(p.mCallTblId), p.mClustNum, errorData.string);
          return uFalse;
        }
        ULOG(APP, MIN,
             "<%s> : mCallMgr->mInit() OK. CallNum(%u)  TableId(%u) ClustNum(%u) userNtfyFn(%u)",
             fn, p.mMaxCallNum, static_cast<unsigned>(p.mCallTblId), p.mClustNum,
             static_cast<unsigned>(useNtfy));
        return uTrue;
      });
}

Boolean BcmIcscfCtxMgr::mInitTrMgr() {
  static const char *fn = "mInitTrMgr";
  const uint32_t n = mParam.mInitTrsNum != 0 ? mParam.mInitTrsNum : kDefTrsNum;
  // Dropping the old table first lets the function be called again, but every transaction context
  // held so far goes with it.
  delete mTrMgr;
  mTrMgr =
      new (std::nothrow) BcmITrCtxMgr(1, n, "", kTrGrowNum, nullptr, this, bcmITrCtxGrowNotifyFn);
  if (mTrMgr == nullptr || mTrMgr->mIsValid != uTrue) {
    ULOG(APP, MIN, "<%s> : new BcmITrCtxMgr() fail err(%s)", fn, errorData.string);
    return uFalse;
  }
  ULOG(APP, MIN, "<%s> : TrNum(%u) Init OK", fn, mParam.mInitTrsNum);
  return uTrue;
}

// Registered with the transaction table in mInitTrMgr and used for logging only. The old size
// comes as an argument, the new one is read from the table itself.
void bcmITrCtxGrowNotifyFn(void *pGen, int32_t oldMaxEleNum) {
  static const char *fn = "bcmITrCtxGrowNotifyFn";
  if (pGen == nullptr) {
    ULOG(APP, MIN, "<%s> pGen is NULL", fn);
    return;
  }
  ULOG(APP, MIN, "<%s> %d --> %d", fn, oldMaxEleNum,
       static_cast<int>(static_cast<BcmITrCtxMgr *>(pGen)->mMaxBucketNum));
}

Boolean bcmIcscfCTXOpen() {
  return bcmCtxOpenStore<BcmIcscfCtxMgr>("bcmIcscfCTXOpen", "BCM_ICSCF_CTX_MGR", "BcmIcscfCtxMgr");
}

// The static buffer is shared by all calls that give none, so each overwrites the text of the one
// before; threads that print at the same time need their own. mFlags and mLocalSDP are among the
// fields left out.
char *STR_BcmICallCTX(const BcmICallCTX *p, char *pBuff, uint32_t buffLen) {
  static char sBuff[8192];
  char *buf = (pBuff == nullptr || buffLen == 0) ? sBuff : pBuff;
  Appender a(buf, (pBuff == nullptr || buffLen == 0) ? sizeof(sBuff) : buffLen);
  // The Appender has already terminated the buffer, so a null context gives an empty text.
  if (p == nullptr) return buf;
  addHead(&a, p->mBcsm, p->mLegID[0], p->mLegID[1], p->mRelCauseInd);
  char chrg[512], inc[256], ogt[256], tp[1024];
  copyText(chrg, sizeof(chrg), STR_CscfChrgAddr(&p->mChrgAddr));
  // Both addresses go through the same function and appear in one add() call, so each text is
  // copied before the next is made.
  copyText(inc, sizeof(inc), STR_T_domainAddr(&p->mIncAddr));
  copyText(ogt, sizeof(ogt), STR_T_domainAddr(&p->mOgtAddr));
  copyText(tp, sizeof(tp), STR_SipTpInfo(&p->mTpInfo));
  a.add(
      "\tPUID(%.*s) OrgReqURI(%.*s) ChrgReqURI(%.*s) CallingURI(%.*s) CalledURI(%.*s)\n "
      "\tUEIP(%.*s) IOI(%.*s:%.*s) ICID(%.*s) %s\n\tNeedReport_IncAddr(%u:%s) "
      "NeedReport_OgtAddr(%u:%s) SaveMsg(0x%lx)\n\tTP : %s\n",
      BCM_FLD(p->mPUID), BCM_FLD(p->mOrgReqURI), BCM_FLD(p->mChrgReqURI), BCM_FLD(p->mCallingURI),
      BCM_FLD(p->mCalledURI), BCM_FLD(p->mUEIP), BCM_FLD(p->mOrigIOI), BCM_FLD(p->mTermIOI),
      BCM_FLD(p->mICID), chrg, static_cast<unsigned>(p->mNeedToReport_mIncAddr), inc,
      static_cast<unsigned>(p->mNeedToReport_mOgtAddr), ogt,
      static_cast<unsigned long>(p->mSaveMsg), tp);
  // Passed as an argument and not as the format, so a percent sign in the text is printed as it
  // is.
  a.add("%s", STR_SipCallTime(&p->mCallTime));
  return buf;
}

// Works like STR_BcmICallCTX but has a static buffer of its own, so a call text and a transaction
// text can be held at once.
char *STR_BcmITrCTX(const BcmITrCTX *p, char *pBuff, uint32_t buffLen) {
  static char sBuff[8192];
  char *buf = (pBuff == nullptr || buffLen == 0) ? sBuff : pBuff;
  Appender a(buf, (pBuff == nullptr || buffLen == 0) ? sizeof(sBuff) : buffLen);
  if (p == nullptr) return buf;
  addHead(&a, p->mBcsm, p->mLegId[0], p->mLegId[1], p->mRelCauseInd);
  char chrg[512], tp[1024];
  copyText(chrg, sizeof(chrg), STR_CscfChrgAddr(&p->mChrgAddr));
  copyText(tp, sizeof(tp), STR_SipTpInfo(&p->mTpInfo));
  a.add(
      "\tPUID(%.*s) OrgReqURI(%.*s) ChrgReqURI(%.*s) CallingURI(%.*s) CalledURI(%.*s)\n "
      "\tUEIP(%.*s) IOI(%.*s:%.*s) ICID(%.*s) VNID(%.*s) SCSCF(%.*s)  %s SaveMsg(0x%lx)\n"
      "\tTP : %s\n",
      BCM_FLD(p->mPUID), BCM_FLD(p->mOrgReqURI), BCM_FLD(p->mChrgReqURI), BCM_FLD(p->mCallingURI),
      BCM_FLD(p->mCalledURI), BCM_FLD(p->mUEIP), BCM_FLD(p->mOrigIOI), BCM_FLD(p->mTermIOI),
      BCM_FLD(p->mICID), BCM_FLD(p->mPVistNetID), BCM_FLD(p->mSCSCF), chrg,
      static_cast<unsigned long>(p->mSaveMsg), tp);
  return buf;
}

// The S-CSCF contexts and the tables that keep them.
//
// Registration, call and subscription contexts live in the context segment, shared by the
// block's instances on the host and copied to the mate by the sync service: their records are a
// shared-memory format, pinned below byte for byte. Transaction, third-party-registration and
// restoration contexts live in growable tables of the process.
#pragma once

#include <sys/time.h>

#include <cstddef>
#include <cstdint>

#include "base/Gen/GenShmHash.h"
#include "base/Gen/GenShmUId.h"
#include "base/Gen/GenUId.h"
#include "cscf/CscfCom/CscfComType.h"
#include "cscf/Ifc/IfcType.h"
#include "cscf/Msg/MSG_FORMAT_PDHSS.h"
#include "cscf/Vuv/BcmBcsm.h"
#include "cscf/Vuv/BcmType.h"
#include "platform/ATrc/ATrcApi.h"
#include "sip/SipCallMgr/SipCallType.h"
#include "sip/SipCom/SipMsgType.h"
#include "sip/SipCom/SipTpType.h"
#include "sip/SipCom/SipTrsType.h"
#include "sip/SipCom/SipUriUser.h"
#include "sip/SipRegCore/SipRegType.h"
#include "sip/SipSubsMgr/SipSubsType.h"

typedef BcmBcsmId CscfRegID;
typedef uint32_t CscfDomainID;

constexpr uint32_t BCM_MAX_IFC_LEG = 5;
constexpr uint32_t BCM_MAX_FORK_LEG = 5;
constexpr uint32_t BCM_MAX_SUBS_PER_CTX = 5;
constexpr uint32_t BCM_MAX_RESTOR_INFO = 5;
constexpr uint32_t BCM_MAX_REG_ID = 5;

enum BcmLegType : int32_t {
  bcmLeg_physical = 1,
  bcmLeg_service = 2,
};

// A leg of a context: the low byte its type, then its side (B_legType), position and fork mark.
union BcmLegID {
  uint32_t value;
  struct {
    uint32_t mType : 8;
    uint32_t mLeg : 8;
    uint32_t mID : 8;
    uint32_t mForked : 1;
    uint32_t mReserved : 7;
  };
};
static_assert(sizeof(BcmLegID) == 4, "leg id");

// ---- registration context

union BcmSRegFlags {
  uint32_t value;
  struct {
    uint32_t mNeedSyncWithBindId : 1;  // the binding is to be linked to the context again
    uint32_t mReReg : 1;
    uint32_t mCheckAuth : 1;
    uint32_t mDeRegIng : 1;
    uint32_t mWIMPU : 1;
    uint32_t mIsTrc : 1;
    uint32_t mReserved : 26;
  };
};

struct BcmSRegCTX {
  BcsmCtx mBcsm;
  BcmRelCauseInd mRelCauseInd;
  BcmSRegFlags mFlags;
  CscfURI mPUID;
  SipRegBindId mBindId;
  SipRegBindState mState;
  CscfDomainID mDomainID;
  char mRealm[128];
  SipRegAssocUriList mIRS;
  CscfIOI mOrigIOI;
  CscfIOI mTermIOI;
  CscfICID mICID;
  CscfChrgAddr mChrgAddr;
  CscfVNID mPVistNetID;
  CscfURI mPCSCF;
  CscfURI mUEIP;
  CscfURI mHSS;
  CscfURI mServiceRoute;
  BcmBcsmId m3rdRegID;
  T_domainAddr mOgtAddr;
  uint32_t mCSeq;
  CscfURI mAsSipUri;
  BcmBcsmId mPsRegID;
  T_domainAddr mPsAddr;
  uint32_t mPsCSeq;
  CscfURI mPsSipUri;
  Boolean mPsFlag;
  char mPAccessNetworkInfo[128];
  SipMsgId mMsgId;
  uint32_t mTimerId;
  timeval mTrTime[2];
  SipTpInfo mTpInfo;
  char mZOVEKSDP[4096];
  char mZOVEKBOUND[64];
  char mContentType[33];
  AS_TRC_CALL_ID mTrcJobs;
};

// ---- call context

union BcmSCallFlags {
  uint32_t value;
  struct {
    uint32_t mIsIfcTriggering : 1;
    uint32_t mIsDetOrigLeg : 1;
    uint32_t mIsSequentialFork : 1;
    uint32_t mIsParallelFork : 1;
    uint32_t mIsTermToAS : 1;
    uint32_t mIsIndirectPSI : 1;
    uint32_t mIsHavePCFA : 1;
    uint32_t mIsRegistered : 1;
    uint32_t mNeedSyncWithCall_orig : 1;
    uint32_t mNeedSyncWithCall_term : 1;
    uint32_t mIsWCardMatched : 1;
    uint32_t mIsOamRel : 1;
    uint32_t mIsTrc : 1;
    uint32_t mPlayAnnm : 1;
    uint32_t mIsSessTimer : 1;
    uint32_t mInitRelCall : 1;
    uint32_t mIsRestored : 1;
    uint32_t mIsASOrig : 1;
    uint32_t mTrfRoute : 1;
    uint32_t : 13;
    uint32_t mReserved : 14;  // the second word
  };
};

union BcmIFCLegFlags {
  uint32_t value;
  struct {
    uint32_t mIsUsed : 1;
    uint32_t mNeedSyncWithCall_orig : 1;
    uint32_t mNeedSyncWithCall_term : 1;
    uint32_t mReserved : 29;
  };
};

// One application-server detour of a call.
struct BcmIFCLeg {
  BcmIFCLegFlags mFlags;
  uint32_t mID;
  SipCallId mLegID[2];  // by B_legType
  CscfIOI mOrigIOI[2];
  CscfIOI mTermIOI[2];
  CscfURI mAsSipUri;
  char mServiceInfo[128];
  CscfURI mCalledURI;
  Boolean mNeedToReport_mOgtAddr;
  T_domainAddr mOgtAddr;
};

struct BcmIFCSet {
  uint32_t mLegCnt;  // at most BCM_MAX_IFC_LEG
  BcmIFCLeg mLegs[BCM_MAX_IFC_LEG];
  IFCResType mResp;
};

union BcmForkLegFlags {
  uint32_t value;
  struct {
    uint32_t mIsUsed : 1;
    uint32_t mWait4RoutingRsp : 1;
    uint32_t mIsDetNextHop : 1;
    uint32_t mIsCanceled : 1;
    uint32_t mReserved : 28;
  };
};

// One forked branch toward a registered contact.
struct BcmForkLeg {
  BcmForkLegFlags mFlags;
  uint32_t mID;
  SipCallId mLegID;
  CscfRegID mRegID;
  SipAddress mNextHop;
};

struct BcmForkSet {
  uint32_t mCurPos;
  uint32_t mLegCnt;  // at most BCM_MAX_FORK_LEG
  BcmForkLeg mLegs[BCM_MAX_FORK_LEG];
};

struct BcmSCallCTX {
  BcsmCtx mBcsm;
  BcmRelCauseInd mRelCauseInd;
  CscfRegID mRegID;
  CscfDomainID mDomainID;
  SipCallId mLegID[2];
  BcmIFCSet mIFCSet;
  BcmForkSet mForkSet;
  BcmSCallFlags mFlags;
  CscfURI mPUID;
  CscfURI mOrgReqURI;
  CscfURI mChrgReqURI;
  CscfURI mCallingURI;
  CscfURI mCalledURI;
  CscfURI mTxCgURI;
  CscfURI mTxCdURI;
  CscfURI mUEIP;
  CscfIOI mOrigIOI;
  CscfIOI mTermIOI;
  CscfICID mICID;
  CscfChrgAddr mChrgAddr;
  CscfChaParm mCha;
  Boolean mNeedToReport_mOgtAddr;
  T_domainAddr mOgtAddr;
  T_domainAddr mIncAddr;
  SipCallTime mCallTime;
  SipTpInfo mTpInfo;
  SipMsgId mSaveMsg;
  AS_TRC_CALL_ID mTrcJobs;
  BcmBcsmId mPaId;
  char mLocalSDP[4096];
  uint32_t mVARAInstId;
  uint32_t mRdmInstId;
  char mCgUAInfo[64];
  char mCdUAInfo[64];
  CscfURI mTrfUri;
  CscfURI mLocalURI;
};

// ---- subscription context

union BcmScscfSubsFlags {
  uint32_t value;
  struct {
    uint32_t mNeedSyncWithSubsId : 1;
    uint32_t mIsTrc : 1;
    uint32_t mReserved : 30;
  };
};

// One reg-event subscription; mSubsId 0: the slot is free.
struct BcmScscfSubs {
  BcmScscfSubsFlags mFlags;
  // The reginfo version of the subscription's next NOTIFY: 0 for the first, one more for each
  // NOTIFY sent (a watcher drops a document not newer than the last). It sits in what was the
  // padding before mSubsId, so the record keeps its size and offsets.
  uint32_t mVersion;
  SipSubsId mSubsId;
  CscfICID mICID;
  timeval mTrTime[2];
  CscfURI mUEIP;
  AS_TRC_CALL_ID mTrcJobs;
  CscfIOI mOrigIOI;
  CscfIOI mTermIOI;
};

struct BcmSSubsCTX {
  CscfURI mPUID;  // the table's key
  BcmBcsmId mCtxId;
  CscfChrgAddr mChrgAddr;
  uint32_t mSubsCnt;  // at most BCM_MAX_SUBS_PER_CTX
  BcmScscfSubs mSubs[BCM_MAX_SUBS_PER_CTX];
};

// ---- process-local contexts (layout free)

union BcmSTrFlags {
  uint64_t value;
  struct {
    uint32_t mIsIfcTriggering : 1;
    uint32_t mIsDetOrigLeg : 1;
    uint32_t mIsTermToAS : 1;
    uint32_t mIsHavePCFA : 1;
    uint32_t mIsRegistered : 1;
    uint32_t mIsWCardMatched : 1;
    uint32_t mIsTrc : 1;
    uint32_t mIsRestored : 1;
    uint32_t mIsASOrig : 1;
    uint32_t : 23;
    uint32_t mReserved : 25;
  };
};

union BcmIFCLeg4TrFlags {
  uint32_t value;
  struct {
    uint32_t mIsUsed : 1;
    uint32_t mReserved : 31;
  };
};

struct BcmIFCLeg4Tr {
  BcmIFCLeg4TrFlags mFlags;
  uint32_t mID;
  SipTrsId mLegID[2];
  CscfIOI mOrigIOI[2];
  CscfIOI mTermIOI[2];
  CscfURI mAsSipUri;
  char mServiceInfo[128];
  CscfURI mCalledURI;
  Boolean mNeedToReport_mOgtAddr;
  T_domainAddr mOgtAddr;
};

struct BcmIFCSet4Tr {
  uint32_t mLegCnt;
  BcmIFCLeg4Tr mLegs[BCM_MAX_IFC_LEG];
  IFCResType mResp;
};

struct BcmSTrCTX {
  BcsmCtx mBcsm;
  BcmRelCauseInd mRelCauseInd;
  BcmBcsmId mRegID;
  CscfDomainID mDomainID;
  SipTrsId mLegID[2];
  BcmIFCSet4Tr mIFCSet;
  BcmSTrFlags mFlags;
  CscfURI mPUID;
  CscfURI mOrgReqURI;
  CscfURI mChrgReqURI;
  CscfURI mCallingURI;
  CscfURI mCalledURI;
  CscfURI mTxCgURI;
  CscfURI mTxCdURI;
  CscfURI mUEIP;
  CscfIOI mOrigIOI;
  CscfIOI mTermIOI;
  CscfICID mICID;
  CscfChrgAddr mChrgAddr;
  CscfChaParm mCha;
  SipAddress mNextHop;
  Boolean mNeedToReport_mOgtAddr;
  T_domainAddr mOgtAddr;
  timeval mTrTime[2];
  SipMethod mMethod;
  char mEvent[32];
  SipTpInfo mTpInfo;
  SipMsgId mSaveMsg;
  AS_TRC_CALL_ID mTrcJobs;
};

union BcmS3rdRegFlags {
  uint32_t value;
  struct {
    uint32_t mIsTrc : 1;
    uint32_t mReserved : 31;
  };
};

struct BcmS3rdRegCTX {
  BcsmCtx mBcsm;
  BcmRelCauseInd mRelCauseInd;
  BcmS3rdRegFlags mFlags;
  CscfRegID mRegID;
  CscfURI mPUID;
  SipTrsId mTrsId;
  IFCReqType mIfcReq;
  IFCResType mIfcResp;
  Boolean mNeedToReport_mOgtAddr;
  T_domainAddr mOgtAddr;
  SipMsgId mReqMsgId;
  SipMsgId mRespMsgId;
  timeval mTrTime[2];
  AS_TRC_CALL_ID mTrcJobs;
};

struct BcmSRestCTX {
  BcmBcsmId mCtxId;
  uint32_t mRestorInfoCnt;  // at most BCM_MAX_RESTOR_INFO
  CscfRestorInfo mRestorInfo[BCM_MAX_RESTOR_INFO];
  SipRegAssocUriList mIRSList;
};

// The answer of the registration look-ups by identity.
struct BcmRegIDList {
  uint8_t mRegIDCnt;  // at most BCM_MAX_REG_ID
  BcmBcsmId mRegIDList[BCM_MAX_REG_ID];
};

// ---- the shared layouts; a build that differs cannot share a segment with one that follows them

static_assert(sizeof(BcsmCtx) == 24 && sizeof(BcmRelCauseInd) == 24 &&
                  sizeof(T_domainAddr) == 144 && sizeof(SipTpInfo) == 164 &&
                  sizeof(IFCResType) == 660 && sizeof(SipAddress) == 76 &&
                  sizeof(SipCallTime) == 80 && sizeof(AS_TRC_CALL_ID) == 16 &&
                  sizeof(CscfChrgAddr) == 512 && sizeof(SipRegAssocUriList) == 1282 &&
                  alignof(SipRegAssocUriList) == 1 && sizeof(CscfRestorInfo) == 3716,
              "records inside the contexts");
static_assert(sizeof(BcmSRegFlags) == 4 && sizeof(BcmSCallFlags) == 8 &&
                  sizeof(BcmScscfSubsFlags) == 4 && sizeof(BcmSTrFlags) == 8,
              "flag words");

static_assert(
    sizeof(BcmSRegCTX) == 8280 && offsetof(BcmSRegCTX, mFlags) == 48 &&
        offsetof(BcmSRegCTX, mPUID) == 52 && offsetof(BcmSRegCTX, mBindId) == 184 &&
        offsetof(BcmSRegCTX, mState) == 192 && offsetof(BcmSRegCTX, mRealm) == 200 &&
        offsetof(BcmSRegCTX, mIRS) == 328 && offsetof(BcmSRegCTX, mOrigIOI) == 1610 &&
        offsetof(BcmSRegCTX, mChrgAddr) == 1994 && offsetof(BcmSRegCTX, mServiceRoute) == 3018 &&
        offsetof(BcmSRegCTX, m3rdRegID) == 3152 && offsetof(BcmSRegCTX, mOgtAddr) == 3160 &&
        offsetof(BcmSRegCTX, mCSeq) == 3304 && offsetof(BcmSRegCTX, mAsSipUri) == 3308 &&
        offsetof(BcmSRegCTX, mPsRegID) == 3440 && offsetof(BcmSRegCTX, mPsAddr) == 3448 &&
        offsetof(BcmSRegCTX, mPsCSeq) == 3592 && offsetof(BcmSRegCTX, mPsSipUri) == 3596 &&
        offsetof(BcmSRegCTX, mPsFlag) == 3724 &&
        offsetof(BcmSRegCTX, mPAccessNetworkInfo) == 3728 && offsetof(BcmSRegCTX, mMsgId) == 3856 &&
        offsetof(BcmSRegCTX, mTimerId) == 3864 && offsetof(BcmSRegCTX, mTrTime) == 3872 &&
        offsetof(BcmSRegCTX, mTpInfo) == 3904 && offsetof(BcmSRegCTX, mZOVEKSDP) == 4068 &&
        offsetof(BcmSRegCTX, mZOVEKBOUND) == 8164 && offsetof(BcmSRegCTX, mContentType) == 8228 &&
        offsetof(BcmSRegCTX, mTrcJobs) == 8264,
    "registration context layout");

static_assert(sizeof(BcmIFCLeg) == 1072 && offsetof(BcmIFCLeg, mLegID) == 8 &&
                  offsetof(BcmIFCLeg, mOrigIOI) == 24 && offsetof(BcmIFCLeg, mTermIOI) == 280 &&
                  offsetof(BcmIFCLeg, mAsSipUri) == 536 &&
                  offsetof(BcmIFCLeg, mServiceInfo) == 664 &&
                  offsetof(BcmIFCLeg, mCalledURI) == 792 &&
                  offsetof(BcmIFCLeg, mNeedToReport_mOgtAddr) == 920 &&
                  offsetof(BcmIFCLeg, mOgtAddr) == 924,
              "detour layout");
static_assert(sizeof(BcmIFCSet) == 6032 && offsetof(BcmIFCSet, mLegs) == 8 &&
                  offsetof(BcmIFCSet, mResp) == 5368,
              "detour set layout");
static_assert(sizeof(BcmForkLeg) == 104 && offsetof(BcmForkLeg, mLegID) == 8 &&
                  offsetof(BcmForkLeg, mRegID) == 16 && offsetof(BcmForkLeg, mNextHop) == 24 &&
                  sizeof(BcmForkSet) == 528 && offsetof(BcmForkSet, mLegs) == 8,
              "fork set layout");

static_assert(
    sizeof(BcmSCallCTX) == 13648 && offsetof(BcmSCallCTX, mRegID) == 48 &&
        offsetof(BcmSCallCTX, mDomainID) == 56 && offsetof(BcmSCallCTX, mLegID) == 64 &&
        offsetof(BcmSCallCTX, mIFCSet) == 80 && offsetof(BcmSCallCTX, mForkSet) == 6112 &&
        offsetof(BcmSCallCTX, mFlags) == 6640 && offsetof(BcmSCallCTX, mPUID) == 6648 &&
        offsetof(BcmSCallCTX, mUEIP) == 7544 && offsetof(BcmSCallCTX, mICID) == 7928 &&
        offsetof(BcmSCallCTX, mChrgAddr) == 8056 && offsetof(BcmSCallCTX, mCha) == 8568 &&
        offsetof(BcmSCallCTX, mNeedToReport_mOgtAddr) == 8584 &&
        offsetof(BcmSCallCTX, mOgtAddr) == 8588 && offsetof(BcmSCallCTX, mIncAddr) == 8732 &&
        offsetof(BcmSCallCTX, mCallTime) == 8880 && offsetof(BcmSCallCTX, mTpInfo) == 8960 &&
        offsetof(BcmSCallCTX, mSaveMsg) == 9128 && offsetof(BcmSCallCTX, mTrcJobs) == 9136 &&
        offsetof(BcmSCallCTX, mPaId) == 9152 && offsetof(BcmSCallCTX, mLocalSDP) == 9160 &&
        offsetof(BcmSCallCTX, mVARAInstId) == 13256 && offsetof(BcmSCallCTX, mRdmInstId) == 13260 &&
        offsetof(BcmSCallCTX, mCgUAInfo) == 13264 && offsetof(BcmSCallCTX, mCdUAInfo) == 13328 &&
        offsetof(BcmSCallCTX, mTrfUri) == 13392 && offsetof(BcmSCallCTX, mLocalURI) == 13520,
    "call context layout");

static_assert(sizeof(BcmScscfSubs) == 576 && offsetof(BcmScscfSubs, mVersion) == 4 &&
                  offsetof(BcmScscfSubs, mSubsId) == 8 && offsetof(BcmScscfSubs, mICID) == 16 &&
                  offsetof(BcmScscfSubs, mTrTime) == 144 && offsetof(BcmScscfSubs, mUEIP) == 176 &&
                  offsetof(BcmScscfSubs, mTrcJobs) == 304 &&
                  offsetof(BcmScscfSubs, mOrigIOI) == 320 &&
                  offsetof(BcmScscfSubs, mTermIOI) == 448,
              "reg-event subscription layout");
static_assert(sizeof(BcmSSubsCTX) == 3536 && offsetof(BcmSSubsCTX, mCtxId) == 128 &&
                  offsetof(BcmSSubsCTX, mChrgAddr) == 136 &&
                  offsetof(BcmSSubsCTX, mSubsCnt) == 648 && offsetof(BcmSSubsCTX, mSubs) == 656,
              "subscription context layout");

// ---- the tables

// Registration contexts at the uid of their binding, call contexts round robin; one plane per
// virtual cluster, uids from 1.
GEN_SHM_UID_DECLARE(BcmSRegCtxMgr, BcmSRegCTX);
GEN_SHM_UID_DECLARE(BcmSCallCtxMgr, BcmSCallCTX);
// Subscription contexts keyed by the public identity text.
GEN_SHM_HASH_DECLARE_KEYS(BcmSSubsCtxMgr, BcmSSubsCTX, sipUriKeyHexDump);

constexpr uint32_t BCM_SUBS_KEY_LEN = 128;
constexpr uint32_t BCM_SUBS_ENT_PER_BUCKET = 4;

static_assert(sizeof(BcmSRegCtxMgr_2_Ele) == 8296 && offsetof(BcmSRegCtxMgr_2_Ele, mBase) == 8 &&
                  offsetof(BcmSRegCtxMgr_2_Ele, mUserIdx) == 8288 &&
                  sizeof(BcmSCallCtxMgr_2_Ele) == 13664 &&
                  offsetof(BcmSCallCtxMgr_2_Ele, mBase) == 8 &&
                  offsetof(BcmSCallCtxMgr_2_Ele, mUserIdx) == 13656,
              "context table elements");
static_assert(sizeof(BcmSSubsCtxMgr_2_Entry) == 3568 &&
                  offsetof(BcmSSubsCtxMgr_2_Entry, mKeyOffset) == 8 &&
                  offsetof(BcmSSubsCtxMgr_2_Entry, mKeySize) == 16 &&
                  offsetof(BcmSSubsCtxMgr_2_Entry, mObj) == 24 &&
                  offsetof(BcmSSubsCtxMgr_2_Entry, mID) == 3560 &&
                  offsetof(BcmSSubsCtxMgr_2_Entry, mUserIdx) == 3564,
              "subscription entry");

// Process-local tables; a new entry's record is all zero, its routed addresses included.
GEN_UID_DECLARE(BcmSTrCtxMgr, BcmSTrCTX);
GEN_UID_DECLARE(BcmS3rdRegCtxMgr, BcmS3rdRegCTX);
GEN_UID_DECLARE(BcmSRestCtxMgr, BcmSRestCTX);

// Start size and growth of a local table, in double precision and cut toward zero.
struct BcmLocalTblSize {
  uint32_t mInitNum;
  uint32_t mGrowNum;
};

inline uint32_t bcmTruncMax(double v, double floor) {
  return static_cast<uint32_t>(v > floor ? v : floor);
}

// Transactions: the configured start, growing by a tenth and at least 100.
inline BcmLocalTblSize bcmSTrCtxTblSize(uint32_t initTrsNum) {
  return {initTrsNum, bcmTruncMax(initTrsNum * 0.1, 100.0)};
}

// Third-party registrations: one per 1800 registrations, at least 1000.
inline BcmLocalTblSize bcmS3rdRegCtxTblSize(uint32_t maxRegNum) {
  uint32_t n = maxRegNum / 1800;
  if (n <= 1000) n = 1000;
  return {n, bcmTruncMax(n * 0.1, 100.0)};
}

// Restorations: a hundredth of calls and transactions (a 32-bit sum), at least 100.
inline BcmLocalTblSize bcmSRestCtxTblSize(uint32_t maxCallNum, uint32_t initTrsNum) {
  uint32_t s = maxCallNum + initTrsNum;
  uint32_t n = bcmTruncMax(s * 0.01, 100.0);
  return {n, bcmTruncMax(n * 0.1, 10.0)};
}

// ---- printers: into pBuff (buffLen bytes) or, when pBuff is null or buffLen 0, into the
// printer's own 8192-byte buffer, valid until its next call. Counts read from a record are held
// to their arrays and texts to their fields: shared records are written by other processes.

constexpr unsigned BCM_CTX_STR_LEN = 8192;

char *STR_BcmSTrCTX(BcmSTrCTX *pCTX, char *pBuff, unsigned buffLen);
char *STR_BcmSCallCTX(BcmSCallCTX *pCTX, char *pBuff, unsigned buffLen);
char *STR_BcmSSubsCTX(BcmSSubsCTX *pCTX, char *pBuff, unsigned buffLen);
char *STR_BcmSRegCTX(BcmSRegCTX *pCTX, char *pBuff, unsigned buffLen);
char *STR_BcmLegID(BcmLegID legId);

// ---- the context store

class GssEntity;
class UShmHandler;
class SipRegCtxMgr;
class SipSubsCtxMgr;
class SipDlgShm;

// What a store is built from.
struct BcmScscfParam {
  uint32_t mMaxRegNum;   // registration contexts per cluster
  uint32_t mMaxCallNum;  // call contexts per cluster
  uint32_t mMaxSubsNum;  // sizes the subscription hash
  uint32_t mInitTrsNum;  // 0: no transaction table
  uint32_t mShmKey;
  int32_t mRegTblId;  // -1: not replicated
  int32_t mCallTblId;
  int32_t mSubsTblId;
  uint32_t mClustNum;  // at most BcmScscfCtxMgr::sMaxClust
  uint32_t mClustIDs[2];
  Boolean mIsMaster;      // creates the segment and lays the tables out
  GssEntity *mGssEntity;  // null: no replication
};

// One segment per host holds the registration, call and subscription tables of every instance
// of the block, one after the other; the local tables live in the process.
class BcmScscfCtxMgr {
 public:
  static constexpr uint32_t sMaxClust = 2;  // the parameters hold two cluster ids
  static BcmScscfCtxMgr *sInstance;         // the process's store, once built

  UShmHandler *mShmHandler;
  BcmSRegCtxMgr *mRegMgr;
  BcmS3rdRegCtxMgr *m3rdRegMgr;
  BcmSCallCtxMgr *mCallMgr;
  BcmSSubsCtxMgr *mSubsMgr;
  BcmSTrCtxMgr *mTrMgr;  // null when mInitTrsNum is 0
  BcmScscfParam mParam;
  Boolean mIsValid;
  Boolean mIsOnlyShm;  // attach-only: no local tables, no replication
  BcmSRestCtxMgr *mRestMgr;
  size_t mRegMgrOffset;
  size_t mRegMgrSize;
  size_t mCallMgrOffset;
  size_t mCallMgrSize;
  size_t mSubsMgrOffset;
  size_t mSubsMgrSize;

  // The process's own store; mIsValid tells whether it was built.
  explicit BcmScscfCtxMgr(BcmScscfParam *param);
  // The attach-only store of a process that only reads the contexts.
  BcmScscfCtxMgr();
  ~BcmScscfCtxMgr();
  BcmScscfCtxMgr(const BcmScscfCtxMgr &) = delete;
  BcmScscfCtxMgr &operator=(const BcmScscfCtxMgr &) = delete;

  Boolean mInit(Boolean isMaster);
  Boolean mOpenShm(Boolean isMaster);
  Boolean mInitShm(Boolean isMaster);
  Boolean mInitRegMgr(Boolean isCreated);
  Boolean mInitCallMgr(Boolean isCreated);
  Boolean mInitSubsMgr(Boolean isCreated);
  Boolean mInitLocalMgr();

  // Look-ups through the registrar's bindings; cluster 0 searches the block's clusters in order.
  Boolean mFindReg(const char *puid, const char *prid, BcmSRegCTX **ppCTX, unsigned char clustID);
  Boolean mFindRegByPUID(const char *puid, BcmRegIDList *pList, unsigned char clustID);
  Boolean mFindRegByPRID(const char *prid, BcmRegIDList *pList, unsigned char clustID);

  // Sizes of the three tables in the segment.
  static size_t sRegMgrSize(uint32_t clustNum, uint32_t maxRegNum) {
    return BcmSRegCtxMgr::mGetRequiredSize(clustNum, maxRegNum);
  }
  static size_t sCallMgrSize(uint32_t clustNum, uint32_t maxCallNum) {
    return BcmSCallCtxMgr::mGetRequiredSize(clustNum, maxCallNum);
  }
  static size_t sSubsMgrSize(uint32_t clustNum, uint32_t maxSubsNum) {
    return BcmSSubsCtxMgr::mGetRequiredSize(clustNum, BCM_SUBS_KEY_LEN, maxSubsNum / 4,
                                            BCM_SUBS_ENT_PER_BUCKET);
  }

 private:
  void mClear();
};

// Opens the attach-only store and the SIP managers' segments, for a process that reads the
// contexts without serving calls.
Boolean bcmScscfCTXOpen();

// Grow notifications of the local tables.
void bcmSTrCtxGrowNotifyFn(void *pGen, int oldMaxEleNum);
void bcmS3rdRegCtxGrowNotifyFn(void *pGen, int oldMaxEleNum);
void bcmSRestCtxGrowNotifyFn(void *pGen, int oldMaxEleNum);

// The SIP managers' segments opened by bcmScscfCTXOpen; null until then.
extern SipRegCtxMgr *g_RegShmMgr;
extern SipSubsCtxMgr *g_SubsShmMgr;
extern SipDlgShm *g_DlgShmMgr;

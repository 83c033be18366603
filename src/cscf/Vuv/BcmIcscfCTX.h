// The I-CSCF contexts and their store.
//
// Call contexts live in the I-CSCF context segment, read in place by other processes and copied
// to the mate: the record is a shared-memory format, pinned below byte for byte. Transaction
// contexts live in a growable table of the process.
#pragma once

#include <sys/time.h>

#include <cstddef>
#include <cstdint>

#include "base/Gen/GenShmUId.h"
#include "base/Gen/GenUId.h"
#include "base/Util/UShmHandler.h"
#include "cscf/CscfCom/CscfComType.h"
#include "cscf/Msg/MSG_FORMAT_NRCM.h"
#include "cscf/Vuv/BcmBcsm.h"
#include "cscf/Vuv/BcmEvt.h"
#include "cscf/Vuv/BcmType.h"
#include "platform/ATrc/ATrcApi.h"
#include "sip/SipCallMgr/SipCallType.h"
#include "sip/SipCom/SipMsgType.h"
#include "sip/SipCom/SipTpType.h"
#include "sip/SipCom/SipTrsType.h"

// Describes what the I-CSCF remembers about a call and about a transaction, and the store that
// owns both. The two records share most fields: BCSM state, release cause, two legs, the party
// URIs, charging data and the S-CSCF's capabilities. The GEN macros make a typed table for each,
// and BcmIcscfCtxMgr creates these tables, keeps them and deletes them. Built from a BcmIcscfParam
// the store has both tables; built without arguments it has only the call table. sInstance is the
// way to the store for other code, once it has started.
class GssEntity;

// value reaches all the flags at once, for example to clear them. The 11 named bits and the 21
// reserved ones fill the 32-bit word. A new flag should take the lowest reserved bit and shrink
// mReserved by one, so that the present flags keep their places for other processes.
union BcmICallFlags {
  uint32_t value;
  struct {
    uint32_t mIsTransit : 1;
    uint32_t mIsHavePCFA : 1;
    uint32_t mNeedSyncWithCall_orig : 1;
    uint32_t mNeedSyncWithCall_term : 1;
    uint32_t mWIMPU : 1;
    uint32_t mUnavailHSS : 1;
    uint32_t mIsTrc : 1;
    uint32_t mPlayAnnm : 1;
    uint32_t mIsSessTimer : 1;
    uint32_t mInitRelCall : 1;
    uint32_t mCapaSelect : 1;
    uint32_t mReserved : 21;
  };
};
static_assert(sizeof(BcmICallFlags) == 4, "call flags");

// The order of the fields is part of the format. Some gaps are padding: mTpInfo ends at 3864 + 164
// = 4028, while mSaveMsg starts at 4032 for its 8-byte alignment.
struct BcmICallCTX {
  BcsmCtx mBcsm;
  BcmRelCauseInd mRelCauseInd;
  SipCallId mLegID[2];  // terminating, originating
  BcmICallFlags mFlags;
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
  CscfURI mSCSCF;
  T_capaInfo mSCSCFCapa;
  Boolean mNeedToReport_mIncAddr;
  Boolean mNeedToReport_mOgtAddr;
  T_domainAddr mIncAddr;
  T_domainAddr mOgtAddr;
  SipCallTime mCallTime;
  SipTpInfo mTpInfo;
  SipMsgId mSaveMsg;
  AS_TRC_CALL_ID mTrcJobs;
  uint32_t mSCapaPriority;
  BcmBcsmId mPaId;
  char mLocalSDP[4096];
  uint32_t mVARAInstId;
  uint32_t mRdmInstId;
  char mCgUAInfo[64];
  char mCdUAInfo[64];
  CscfURI mLocalURI;
};

static_assert(std::is_trivially_copyable<BcmICallCTX>::value, "the call context is plain");
// Checked apart from the whole, so that a change in one of these borrowed types is reported here
// by its own size.
static_assert(sizeof(T_capaInfo) == 1356 && sizeof(SipTpInfo) == 164 && sizeof(SipCallTime) == 80,
              "I-CSCF call context parts");
// Fields not listed are held only by their neighbours: the six URIs from mPUID to mTxCgURI fill
// 836 - 68 = 768 bytes, 128 each. Swapping two of them, such as mOrgReqURI and mChrgReqURI, would
// still compile, so their order has to be kept by hand.
static_assert(
    sizeof(BcmICallCTX) == 8432 && offsetof(BcmICallCTX, mRelCauseInd) == 24 &&
        offsetof(BcmICallCTX, mLegID) == 48 && offsetof(BcmICallCTX, mFlags) == 64 &&
        offsetof(BcmICallCTX, mPUID) == 68 && offsetof(BcmICallCTX, mTxCdURI) == 836 &&
        offsetof(BcmICallCTX, mUEIP) == 964 && offsetof(BcmICallCTX, mICID) == 1348 &&
        offsetof(BcmICallCTX, mChrgAddr) == 1476 && offsetof(BcmICallCTX, mCha) == 1988 &&
        offsetof(BcmICallCTX, mSCSCF) == 2004 && offsetof(BcmICallCTX, mSCSCFCapa) == 2132 &&
        offsetof(BcmICallCTX, mNeedToReport_mIncAddr) == 3488 &&
        offsetof(BcmICallCTX, mIncAddr) == 3496 && offsetof(BcmICallCTX, mOgtAddr) == 3640 &&
        offsetof(BcmICallCTX, mCallTime) == 3784 && offsetof(BcmICallCTX, mTpInfo) == 3864 &&
        offsetof(BcmICallCTX, mSaveMsg) == 4032 && offsetof(BcmICallCTX, mTrcJobs) == 4040 &&
        offsetof(BcmICallCTX, mSCapaPriority) == 4056 && offsetof(BcmICallCTX, mPaId) == 4064 &&
        offsetof(BcmICallCTX, mLocalSDP) == 4072 && offsetof(BcmICallCTX, mVARAInstId) == 8168 &&
        offsetof(BcmICallCTX, mCgUAInfo) == 8176 && offsetof(BcmICallCTX, mCdUAInfo) == 8240 &&
        offsetof(BcmICallCTX, mLocalURI) == 8304,
    "I-CSCF call context layout");

union BcmITrFlagsWord {
  uint32_t value;
  struct {
    uint32_t mIsTrc : 1;
    uint32_t mCapaSelect : 1;
    uint32_t mLocalFlag : 1;
    uint32_t : 29;
  };
};

struct BcmITrFlags {
  BcmITrFlagsWord mWord;
  uint32_t mReserved : 30;
  uint32_t : 2;
};

// Stays in the process, so unlike the call context it has no pinned layout and fields can be
// added. Its legs are transaction ids, not call ids.
struct BcmITrCTX {
  BcsmCtx mBcsm;
  BcmRelCauseInd mRelCauseInd;
  SipTrsId mLegId[2];  // terminating, originating
  BcmITrFlags mFlags;
  CscfURI mPUID;
  CscfURI mOrgReqURI;
  CscfURI mChrgReqURI;
  CscfURI mCallingURI;
  CscfURI mCalledURI;
  CscfURI mUEIP;
  CscfIOI mOrigIOI;
  CscfIOI mTermIOI;
  CscfICID mICID;
  CscfChrgAddr mChrgAddr;
  CscfChaParm mCha;
  CscfVNID mPVistNetID;
  CscfURI mSCSCF;
  T_capaInfo mSCSCFCapa;
  Boolean mNeedToReport_mIncAddr;
  Boolean mNeedToReport_mOgtAddr;
  T_domainAddr mIncAddr;
  T_domainAddr mOgtAddr;
  struct timeval mTrTime[2];
  SipMethod mMethod;
  char mEvent[32];
  SipTpInfo mTpInfo;
  SipMsgId mSaveMsg;
  uint32_t mSCapaPriority;
  AS_TRC_CALL_ID mTrcJobs;
  CscfURI mLocalURI;
  T_capaInfo mServerCapa;
};

GEN_SHM_UID_DECLARE(BcmICallCtxMgr, BcmICallCTX);
GEN_UID_DECLARE(BcmITrCtxMgr, BcmITrCTX);

// The table puts 8 bytes before the record and the user index after it: 8 + 8432 = 8440, and 8448
// in all. sCallMgrSize counts this size for each call.
static_assert(sizeof(BcmICallCtxMgr_2_Ele) == 8448 && offsetof(BcmICallCtxMgr_2_Ele, mBase) == 8 &&
                  offsetof(BcmICallCtxMgr_2_Ele, mUserIdx) == 8440,
              "I-CSCF call element");

// Sizes mClustIDs and is the limit mStart checks, so both change together.
constexpr uint32_t BCM_ICSCF_MAX_CLUST = 2;

struct BcmIcscfParam {
  uint32_t mMaxCallNum;
  uint32_t mInitTrsNum;  // 0: 128
  // Must not be 0, which mOpenShm refuses.
  uint32_t mShmKey;
  int32_t mRegTblId;   // no registration table here; never read
  int32_t mCallTblId;  // -1: not replicated
  uint32_t mClustNum;
  // Only the first mClustNum entries count.
  uint32_t mClustIDs[BCM_ICSCF_MAX_CLUST];
  Boolean mIsMaster;
  GssEntity *mGssEntity;  // null: no replication
};

// Owns the segment handler and both tables through plain pointers, which is why copying is
// deleted: two copies would delete them twice. The GssEntity in mParam is not owned.
class BcmIcscfCtxMgr {
 public:
  explicit BcmIcscfCtxMgr(BcmIcscfParam *param);
  // A reader's store: parameters from the configuration, no transaction table, no replication.
  BcmIcscfCtxMgr();
  ~BcmIcscfCtxMgr();
  BcmIcscfCtxMgr(const BcmIcscfCtxMgr &) = delete;
  BcmIcscfCtxMgr &operator=(const BcmIcscfCtxMgr &) = delete;

  // Runs mOpenShm, mInitShm and mInitTrMgr in that order and stops at the first failure.
  Boolean mInit(Boolean isMaster);
  Boolean mOpenShm(Boolean isMaster);
  Boolean mInitShm(Boolean isMaster);
  Boolean mInitCallMgr(Boolean isCreated);
  Boolean mInitTrMgr();

  // Bytes of the call table for these counts.
  static size_t sCallMgrSize(uint32_t clustNum, uint32_t maxCallNum);

  static BcmIcscfCtxMgr *sInstance;

  UShmHandler *mShmHandler;
  BcmITrCtxMgr *mTrMgr;
  BcmICallCtxMgr *mCallMgr;
  BcmIcscfParam mParam;
  Boolean mIsValid;
  // Set by the constructor without arguments; mTrMgr is then null.
  Boolean mIsOnlyShm;
  size_t mCallMgrOffset;
  size_t mCallMgrSize;

 private:
  void mStart(Boolean isMaster);
};

Boolean bcmIcscfCTXOpen();
void bcmITrCtxGrowNotifyFn(void *pGen, int32_t oldMaxEleNum);

// Text of a context in pBuff (buffLen bytes, always terminated) or, when pBuff is null or
// buffLen 0, in the printer's own static buffer of 8192 bytes; returns the buffer used.
char *STR_BcmICallCTX(const BcmICallCTX *pCTX, char *pBuff, uint32_t buffLen);
char *STR_BcmITrCTX(const BcmITrCTX *pCTX, char *pBuff, uint32_t buffLen);

// The P-CSCF contexts and their store.
//
// Calls, bindings, subscriptions and the two binding indexes live in one context segment that
// every P-CSCF instance on the host maps and the sync service copies to the mate: their records
// are a shared-memory format, pinned below byte for byte. Transaction contexts live in a
// growable table of the process.
#pragma once

#include <sys/time.h>

#include <cstddef>
#include <cstdint>

#include "base/Gen/GenShmHash.h"
#include "base/Gen/GenShmUId.h"
#include "base/Gen/GenUId.h"
#include "base/Util/UShmHandler.h"
#include "cscf/CscfCom/CscfComType.h"
#include "cscf/Vuv/BcmBcsm.h"
#include "cscf/Vuv/BcmEvt.h"
#include "cscf/Vuv/BcmSipAbnf.h"
#include "cscf/Vuv/BcmType.h"
#include "platform/ATrc/ATrcApi.h"
#include "platform/Ipc/IpcType.h"
#include "sip/SipCom/SipMsgType.h"
#include "sip/SipCom/SipTpType.h"
#include "sip/SipCom/SipTrsType.h"
#include "sip/SipCom/SipUriUser.h"
#include "sip/SipSubsMgr/SipSubsType.h"

// Fixes the byte layout of the call, subscription, binding and index records, declares a table
// type for them and for transactions, and declares the manager that sizes, places and opens those
// tables. The shared records hold their texts and arrays inline, and compile-time checks tie their
// sizes and selected offsets to fixed numbers, so a change that moves a checked field stops the
// build. BcmPTblIdx is the common index: a shared table's id, size and offset stand under the same
// number. The printers return static buffers, so a caller uses or copies a text before calling the
// same printer again.
class GssEntity;

// ---- pieces shared by the P-CSCF records

constexpr uint32_t BCM_MAX_ANCID = 16;
// These limits are array dimensions inside shared records. Raising one changes the record's size
// and moves the fields behind the array, so it is a format change for the other instances and the
// mate, not a local tuning step.
constexpr uint32_t BCM_MAX_ANC_FLOW = 16;
constexpr uint32_t BCM_MAX_ANC_FLOW_NUM = 16;
constexpr uint32_t BCM_MAX_PASSOC_URI = 16;

// One media component of an access-network charging id, with its flow numbers.
struct CscfANCFlow {
  uint32_t mMediaCompNum;
  uint32_t mFlowNumCnt;  // at most BCM_MAX_ANC_FLOW_NUM
  uint32_t mFlowNum[BCM_MAX_ANC_FLOW_NUM];
};

// Flows beyond mFlowCnt are still part of the record and are copied with it; their content means
// nothing. The count has to be checked against the array before it drives a loop, since the record
// may have been written by another process.
struct CscfAccessNetworkChargingID {
  char mValue[128];
  uint32_t mFlowCnt;  // at most BCM_MAX_ANC_FLOW
  CscfANCFlow mFlow[BCM_MAX_ANC_FLOW];
};
// One flow is 4 + 4 + 16 * 4 = 72 bytes, and one charging id is 128 + 4 + 16 * 72 = 1284 bytes,
// with no padding in either.
static_assert(sizeof(CscfANCFlow) == 72 && sizeof(CscfAccessNetworkChargingID) == 1284,
              "access-network charging id");

// The fixed underlying type keeps the field at 4 bytes in the call context. The numbers themselves
// are stored in shared memory, so an existing value cannot be renumbered without changing what
// records already written mean.
enum CscfRxACause : int32_t {
  BEARER_RELEASED = 0,
  INSUFFICIENT_SERVER_RESOURCES = 1,
  INSUFFICIENT_BEARER_RESOURCES = 2,
  PS_TO_CS_HANDOVER = 3,
  SPONSORED_DATA_CONNECTIVITY_DISALLOWED = 4,
};

// TC_END is one past the last cause. It serves as a bound and is not a cause itself.
enum E_TerminationCause : int32_t {
  TC_DIAMETER_UNKNOWN = 0,
  TC_DIAMETER_LOGOUT = 1,
  TC_DIAMETER_SERVICE_NOT_PROVIDED = 2,
  TC_DIAMETER_BAD_ANSWER = 3,
  TC_DIAMETER_ADMINISTRATIVE = 4,
  TC_DIAMETER_LINK_BROKEN = 5,
  TC_DIAMETER_AUTH_EXPIRED = 6,
  TC_DIAMETER_USER_MOVED = 7,
  TC_DIAMETER_SESSION_TIMEOUT = 8,
  TC_END = 9,
};

enum E_AfEvent : int32_t {
  E_ACCESS_TYPE_CHG = 0,
  E_FAILED_RESOURCES_ALLOCATION = 1,
  E_PLMN_CHG = 2,
  E_QOS_NOTIF = 3,
  E_SUCCESSFUL_RESOURCES_ALLOCATION = 4,
  E_USAGE_REPORT = 5,
  E_AFEVENT_MAX = 6,
};

// The routing block's answer as a context keeps it.
struct BcmPNrcRslt_ {
  Boolean mEmergencyCallFlag;
  Boolean mRoamingCallFlag;
  Boolean mChgFlag;
  Boolean mChgToFlag;
  Boolean mChgCgFlag;
  T_addrInfo mChgCdAddr;
  T_addrInfo mChgToAddr;
  T_addrInfo mChgCgAddr;
};
typedef BcmPNrcRslt_ BcmPNrcRslt;
// The five flags take 20 bytes and an address takes 192, which gives 20, 212 and 404 for the three
// addresses and 596 in all. The block is embedded in the call, transaction and subscription
// contexts, so a change here shifts the fields behind it in all three.
static_assert(sizeof(BcmPNrcRslt_) == 596 && offsetof(BcmPNrcRslt_, mChgCdAddr) == 20 &&
                  offsetof(BcmPNrcRslt_, mChgToAddr) == 212 &&
                  offsetof(BcmPNrcRslt_, mChgCgAddr) == 404,
              "routing result layout");

// ---- call context (shared)

struct BcmPCallFlags_ {
  // The flags from here to mIsFlowInfoRemoteApplication fill the first 32-bit word exactly.
  // Inserting or removing one among them shifts the bits behind it, and a process or mate built
  // with the other order would read the wrong flags, although the size check would still pass.
  uint32_t mIsNrcQuery : 1;
  uint32_t mIsAuthUser : 1;
  uint32_t mRelOrigLeg : 1;
  uint32_t mRelTermLeg : 1;
  uint32_t mNeedSyncFS : 1;
  uint32_t mRecvOffer : 1;
  uint32_t mQmAuthed : 1;
  uint32_t mQmSessTermProc : 1;
  uint32_t mIsINVAcked : 1;
  uint32_t mIsPBXCall : 1;
  uint32_t mIsNotiStartCDR : 1;
  uint32_t mRelCallByOper : 1;
  uint32_t mIsTrc : 1;
  uint32_t mIsSigComp : 1;
  uint32_t mEOC : 1;
  uint32_t mPlayAnnm : 1;
  uint32_t mIsSessTimer : 1;
  uint32_t mInitRelCall : 1;
  uint32_t mIsPrecondition : 1;
  uint32_t mIsEarlyMedia : 1;
  uint32_t mIsAlgQuery : 1;
  uint32_t mIsAlg183 : 1;
  uint32_t mReqPrecondition : 1;
  uint32_t mFlowHeader : 1;
  uint32_t mlsFlowInfoLocal : 1;
  uint32_t mlsFlowInfoLocalAudio : 1;
  uint32_t mlsFlowInfoLocalVideo : 1;
  uint32_t mIsFlowInfoLocalApplication : 1;
  uint32_t mlsFlowInfoRemote : 1;
  uint32_t mlsFlowInfoRemoteAudio : 1;
  uint32_t mlsFlowInfoRemoteVideo : 1;
  uint32_t mIsFlowInfoRemoteApplication : 1;
  // The second word starts here: 12 reserved bits and 20 unnamed ones. A new flag fits in front of
  // mReserved if mReserved shrinks by the same width, for example to 11 for one flag, which keeps
  // the structure at 8 bytes and leaves the first word untouched.
  uint32_t mReserved : 12;
  uint32_t : 20;
};
typedef BcmPCallFlags_ BcmPCallFlags;
static_assert(sizeof(BcmPCallFlags_) == 8, "call flags");

// The SIP event a call context is handling.
struct BcmPSipEvt_ {
  // An 8-byte message id and a 4-byte leg, padded to 16 bytes: in the call context this block runs
  // from 3848 to 3864. The call printer labels it as volatile data.
  SipMsgId mSipMsgId;
  B_legType mLeg;
};

// Texts and session descriptions are stored inline because a pointer from one process would mean
// nothing in another or on the mate. The order of the fields is the format: a field inserted
// anywhere but in existing padding moves what follows and breaks the checks below.
struct BcmPCallCTX_ {
  BcsmCtx mBcsm;
  Boolean mUsed;
  CscfURI mCallingURI;
  CscfURI mCalledURI;
  CscfURI mTxCallingURI;
  CscfURI mTxCalledURI;
  CscfURI mReqURI;
  CscfURI mAssertedUser;
  CscfURI mVDN;
  BcmRelCauseInd mRelCauseInd;
  BcmPNrcRslt mNrcRslt;
  T_domainAddr mIncAddr;
  T_domainAddr mOgtAddr;
  SipProtocol mOgtTrpt;
  Boolean mNeedToReport_mIncAddr;
  Boolean mNeedToReport_mOgtAddr;
  // A 64-bit id rather than a pointer, so it can be carried between processes. Its alignment
  // leaves 4 padding bytes in front: the previous field ends at 1844 and this one starts at 1848.
  uint64_t mUserBindId;
  CscfURI mServiceRte;
  SipCallId mLegId[2];  // by B_legType
  SipAddress mInitRmtAddr;
  CscfURI mRR4UE;
  CscfURI mRR4NE;
  CscfURI mPZQUEIP;
  CscfURI mRmtPZQUEIP;
  CscfURI mPCalledPartyID;
  BcmPCallFlags mFlags;
  // Five timeval values of 16 bytes take 2728 to 2808, so the layout holds only where time_t and
  // suseconds_t make a 16-byte timeval, as on 64-bit Linux. The printer relies on this index order
  // for its labels.
  struct timeval mCallTime[5];  // attempt, setup, alert, answer, release
  CscfIOI mOrigIOI;
  CscfIOI mTermIOI;
  CscfICID mICID;
  CscfChaParm mCha;
  CscfChrgAddr mChrgAddr;
  CscfVNID mPVistNetID;
  BcmPSipEvt_ mSipEvt;
  IpcAddrID mQmimAddr;
  IpcAddrID mMGFMAddr;
  char mSubsId[128];
  char mRxSessId[128];
  // The three descriptions take 12288 bytes, from 4128 to 16416. A text that fills its field may
  // have no terminator, so readers should bound the read by the field's size, as the printer does.
  char mLocalSdp[4096];
  char mRemoteSdp[4096];
  char mAnswerSdp[4096];
  char mDestRealm[64];
  char mDestHost[64];
  // Gives how many entries of mANCID are in use and must not exceed BCM_MAX_ANCID. The array
  // behind it takes 16 * 1284 = 20544 bytes, more than half of the whole record, and reaches from
  // 16548 to 37092.
  uint32_t mANCIDNum;
  CscfAccessNetworkChargingID mANCID[BCM_MAX_ANCID];
  char mANCAddr[64];
  CscfRxACause mRxAbortCause;
  E_TerminationCause mRxAbortCause_PCF;
  E_AfEvent mEventType;
  AS_TRC_CALL_ID mTrcJobs;
  BcmBcsmId mPaId;
  uint32_t mVARAInstId;
  uint32_t mRdmInstId;
  char mCgUAInfo[64];
  char mCdUAInfo[64];
  char mPPreferredSVC[128];
  char mResoursePriority[32];
  char mPAccessNetworkInfo[128];
  char mPPreferredId[128];
  char mCallerPAssertId[128];
  char mCalleePAssertId[128];
  CscfURI mLoLocalAudioIP;
  CscfURI mLoRemoteAudioIP;
  CscfURI mLoLocalVideoIP;
  CscfURI mLoRemoteVideoIP;
  CscfURI mLoLocalAppIP;
  CscfURI mLoRemoteAppIP;
  uint32_t mLoLocalAudioPort;
  uint32_t mLoRmtAudioPort;
  uint32_t mLoLocalVideoPort;
  uint32_t mLoRmtVideoPort;
  uint32_t mLoLocalAppPort;
  uint32_t mLoRmtAppPort;
  char mIndAscUri[256];
  T_domainAddr mTrfAddr;
};
typedef BcmPCallCTX_ BcmPCallCTX;

// The records are moved between instances and to the mate as raw bytes. A member with a
// constructor, a virtual function or owned memory, such as a std::string, would make such a copy
// meaningless, and this check rejects it.
static_assert(std::is_trivially_copyable<BcmPCallCTX_>::value, "the call context is plain");
static_assert(sizeof(BcmPCallCTX_) == 39192, "call context size");
// Selected offsets are checked, not the whole list. Exchanging two unchecked neighbours of equal
// size, such as mRR4NE and mPZQUEIP, would still compile yet change the format, so field order
// needs care even when the build passes.
static_assert(
    offsetof(BcmPCallCTX_, mUsed) == 24 && offsetof(BcmPCallCTX_, mCallingURI) == 28 &&
        offsetof(BcmPCallCTX_, mTxCallingURI) == 284 && offsetof(BcmPCallCTX_, mReqURI) == 540 &&
        offsetof(BcmPCallCTX_, mVDN) == 796 && offsetof(BcmPCallCTX_, mRelCauseInd) == 924 &&
        offsetof(BcmPCallCTX_, mNrcRslt) == 948 && offsetof(BcmPCallCTX_, mIncAddr) == 1544 &&
        offsetof(BcmPCallCTX_, mOgtAddr) == 1688 && offsetof(BcmPCallCTX_, mOgtTrpt) == 1832 &&
        offsetof(BcmPCallCTX_, mNeedToReport_mOgtAddr) == 1840 &&
        offsetof(BcmPCallCTX_, mUserBindId) == 1848 &&
        offsetof(BcmPCallCTX_, mServiceRte) == 1856 && offsetof(BcmPCallCTX_, mLegId) == 1984 &&
        offsetof(BcmPCallCTX_, mInitRmtAddr) == 2000 && offsetof(BcmPCallCTX_, mRR4UE) == 2076 &&
        offsetof(BcmPCallCTX_, mPCalledPartyID) == 2588 && offsetof(BcmPCallCTX_, mFlags) == 2716 &&
        offsetof(BcmPCallCTX_, mCallTime) == 2728 && offsetof(BcmPCallCTX_, mOrigIOI) == 2808 &&
        offsetof(BcmPCallCTX_, mICID) == 3064 && offsetof(BcmPCallCTX_, mCha) == 3192 &&
        offsetof(BcmPCallCTX_, mChrgAddr) == 3208 && offsetof(BcmPCallCTX_, mPVistNetID) == 3720 &&
        offsetof(BcmPCallCTX_, mSipEvt) == 3848 && offsetof(BcmPCallCTX_, mQmimAddr) == 3864 &&
        offsetof(BcmPCallCTX_, mMGFMAddr) == 3868 && offsetof(BcmPCallCTX_, mSubsId) == 3872 &&
        offsetof(BcmPCallCTX_, mRxSessId) == 4000 && offsetof(BcmPCallCTX_, mLocalSdp) == 4128 &&
        offsetof(BcmPCallCTX_, mRemoteSdp) == 8224 && offsetof(BcmPCallCTX_, mAnswerSdp) == 12320 &&
        offsetof(BcmPCallCTX_, mDestRealm) == 16416 && offsetof(BcmPCallCTX_, mDestHost) == 16480 &&
        offsetof(BcmPCallCTX_, mANCIDNum) == 16544 && offsetof(BcmPCallCTX_, mANCID) == 16548 &&
        offsetof(BcmPCallCTX_, mANCAddr) == 37092 &&
        offsetof(BcmPCallCTX_, mRxAbortCause) == 37156 &&
        offsetof(BcmPCallCTX_, mEventType) == 37164 && offsetof(BcmPCallCTX_, mTrcJobs) == 37168 &&
        offsetof(BcmPCallCTX_, mPaId) == 37184 && offsetof(BcmPCallCTX_, mVARAInstId) == 37192 &&
        offsetof(BcmPCallCTX_, mCgUAInfo) == 37200 &&
        offsetof(BcmPCallCTX_, mPPreferredSVC) == 37328 &&
        offsetof(BcmPCallCTX_, mResoursePriority) == 37456 &&
        offsetof(BcmPCallCTX_, mPAccessNetworkInfo) == 37488 &&
        offsetof(BcmPCallCTX_, mCalleePAssertId) == 37872 &&
        offsetof(BcmPCallCTX_, mLoLocalAudioIP) == 38000 &&
        offsetof(BcmPCallCTX_, mLoRemoteAppIP) == 38640 &&
        offsetof(BcmPCallCTX_, mLoLocalAudioPort) == 38768 &&
        offsetof(BcmPCallCTX_, mLoRmtAppPort) == 38788 &&
        offsetof(BcmPCallCTX_, mIndAscUri) == 38792 && offsetof(BcmPCallCTX_, mTrfAddr) == 39048,
    "call context layout");

// ---- transaction context (process memory)

struct BcmPTrFlags_ {
  // Thirteen flags and 19 unnamed bits make the first word, 26 reserved and 6 unnamed bits the
  // second. The bit positions differ from those of BcmPCallFlags_, so the two cannot be copied
  // into each other as raw words; flags have to be carried over by name.
  uint32_t mIsNrcQuery : 1;
  uint32_t mIsAuthUser : 1;
  uint32_t mIsReqInDlg : 1;
  uint32_t mIsPBXTr : 1;
  uint32_t mIsTrc : 1;
  uint32_t mIsSigComp : 1;
  uint32_t mFlowHeader : 1;
  uint32_t mlsFlowInfoLocal : 1;
  uint32_t mlsFlowInfoLocalAudio : 1;
  uint32_t mlsFlowInfoLocalVideo : 1;
  uint32_t mlsFlowInfoRemote : 1;
  uint32_t mlsFlowInfoRemoteAudio : 1;
  uint32_t mlsFlowInfoRemoteVideo : 1;
  uint32_t : 19;
  uint32_t mReserved : 26;
  uint32_t : 6;
};
typedef BcmPTrFlags_ BcmPTrFlags;
static_assert(sizeof(BcmPTrFlags_) == 8, "transaction flags");

// This record stays within one process, so neither its size nor its offsets are pinned and fields
// may be reordered with a rebuild. It resembles the call context but has its own order and types,
// for instance SipTrsId legs, so the two are copied field by field.
struct BcmPTrCTX_ {
  BcsmCtx mBcsm;
  Boolean mUsed;
  BcmRelCauseInd mRelCauseInd;
  BcmPNrcRslt mNrcRslt;
  T_domainAddr mOgtAddr;
  SipProtocol mOgtTrpt;
  CscfURI mCallingURI;
  CscfURI mCalledURI;
  CscfURI mReqURI;
  CscfURI mAssertedUser;
  CscfURI mVDN;
  uint64_t mUserBindId;
  CscfURI mServiceRte;
  SipTrsId mLegId[2];
  SipAddress mInitRmtAddr;
  CscfURI mRR4UE;
  CscfURI mRR4NE;
  CscfURI mPZQUEIP;
  CscfURI mPCalledPartyID;
  BcmPTrFlags mFlags;
  CscfIOI mOrigIOI;
  CscfIOI mTermIOI;
  CscfICID mICID;
  CscfChrgAddr mChrgAddr;
  CscfVNID mPVistNetID;
  SipMsgId mSipMsgId;
  SipMethod mSipMethod;
  struct timeval mTrTime[2];  // start, end
  char mEvent[32];
  AS_TRC_CALL_ID mTrcJobs;
  char mRxSessId[128];
  char mIndAscUri[256];
  IpcAddrID mQmimAddr;  // a fresh entry's address: relay channel 15, the rest 0
  char mPAccessNetworkInfo[128];
  uint32_t mANCIDNum;
  CscfAccessNetworkChargingID mANCID[BCM_MAX_ANCID];
  char mANCAddr[64];
  CscfURI mLoLocalAudioIP;
  CscfURI mLoRemoteAudioIP;
  CscfURI mLoLocalVideoIP;
  CscfURI mLoRemoteVideoIP;
  uint32_t mLoLocalAudioPort;
  uint32_t mLoRmtAudioPort;
  uint32_t mLoLocalVideoPort;
  uint32_t mLoRmtVideoPort;
};
typedef BcmPTrCTX_ BcmPTrCTX;

// ---- subscription context (shared)

struct BcmPSubsFlags_ {
  // Four flags and 28 reserved bits fill one word. A new flag has to take its bit from mReserved
  // to keep the size at 4.
  uint32_t mIsNrcQuery : 1;
  uint32_t mNeedSyncFS : 1;
  uint32_t mNeedToReSubs : 1;
  uint32_t mIsTrc : 1;
  uint32_t mReserved : 28;
};
typedef BcmPSubsFlags_ BcmPSubsFlags;
static_assert(sizeof(BcmPSubsFlags_) == 4, "subscription flags");

// It has a single leg id where the call and transaction contexts have two. As in the call context,
// the fields are held by value and their order is part of the shared format.
struct BcmPSubsCTX_ {
  BcsmCtx mBcsm;
  Boolean mUsed;
  CscfURI mCallingURI;
  CscfURI mCalledURI;
  CscfURI mReqURI;
  CscfURI mAssertedUser;
  BcmRelCauseInd mRelCauseInd;
  BcmPNrcRslt mNrcRslt;
  T_domainAddr mOgtAddr;
  uint64_t mUserBindId;
  CscfURI mServiceRte;
  SipSubsId mLegId;
  BcmPSubsFlags mFlags;
  struct timeval mTrTime[2];  // start, end
  CscfICID mICID;
  CscfChrgAddr mChrgAddr;
  char mEvent[32];
  // A 4-byte value at 2160 followed by 4 padding bytes, because mTrcJobs needs 8-byte alignment
  // and starts at 2168.
  SipSubsUnsubsRsn mUnsubsRsn;
  AS_TRC_CALL_ID mTrcJobs;
};
typedef BcmPSubsCTX_ BcmPSubsCTX;

static_assert(std::is_trivially_copyable<BcmPSubsCTX_>::value, "the subscription is plain");
// The chain can be followed by hand when a field changes: mNrcRslt at 564 plus 596 gives mOgtAddr
// at 1160, plus 144 gives mUserBindId at 1304, plus 8 gives mServiceRte at 1312.
static_assert(
    sizeof(BcmPSubsCTX_) == 2184 && offsetof(BcmPSubsCTX_, mUsed) == 24 &&
        offsetof(BcmPSubsCTX_, mAssertedUser) == 412 &&
        offsetof(BcmPSubsCTX_, mRelCauseInd) == 540 && offsetof(BcmPSubsCTX_, mNrcRslt) == 564 &&
        offsetof(BcmPSubsCTX_, mOgtAddr) == 1160 && offsetof(BcmPSubsCTX_, mUserBindId) == 1304 &&
        offsetof(BcmPSubsCTX_, mServiceRte) == 1312 && offsetof(BcmPSubsCTX_, mLegId) == 1440 &&
        offsetof(BcmPSubsCTX_, mFlags) == 1448 && offsetof(BcmPSubsCTX_, mTrTime) == 1456 &&
        offsetof(BcmPSubsCTX_, mICID) == 1488 && offsetof(BcmPSubsCTX_, mChrgAddr) == 1616 &&
        offsetof(BcmPSubsCTX_, mEvent) == 2128 && offsetof(BcmPSubsCTX_, mUnsubsRsn) == 2160 &&
        offsetof(BcmPSubsCTX_, mTrcJobs) == 2168,
    "subscription context layout");

// ---- binding context (shared)

enum BcmPRegState : int32_t {
  // These values are stored in the shared binding and also index the name table in regStateName. A
  // new state goes before bcmPRegState_Max, takes its old number, and needs a name at the same
  // position there.
  bcmPRegState_Null = 0,
  bcmPRegState_Registering = 1,
  bcmPRegState_Challenging = 2,
  bcmPRegState_Authenticating = 3,
  bcmPRegState_Registered = 4,
  bcmPRegState_Reregistering = 5,
  bcmPRegState_Deregistering = 6,
  bcmPRegState_Max = 7,
};

// The same rule holds as for the registration states: secStateName uses the value as an index and
// secState_MAX as its exclusive bound, so the enum and that table change together.
enum SecState : int32_t {
  secState_UNPROTECTED = 0,
  secState_INITIALIZE = 1,
  secState_PROCESSING = 2,
  secState_PROTECTED = 3,
  secState_REREGISTER = 4,
  secState_ERROR = 5,
  secState_MAX = 6,
};

// The mechanism's name and parameters as the extension-header codec gives them. An other
// name is a pointer into the memory of the process that wrote it: its 8 bytes are carried,
// never followed.
static_assert(sizeof(BCM_SecMechanismName) == 16 && offsetof(BCM_SecMechanismName, u) == 8,
              "mechanism name");
static_assert(sizeof(BCM_SecMechParm) == 40 && offsetof(BCM_SecMechParm, mAlgorithm) == 8,
              "mechanism parameters");

// Two flags and mSaIdx end at byte 12; the name needs 8-byte alignment and starts at 16, the
// parameters at 32, giving 72 in all. Since mName can carry a pointer from another process, a
// reader must not follow it after the record has been shared.
struct Security_ {
  Boolean mUsed;
  Boolean mIsParm;
  int32_t mSaIdx;
  BCM_SecMechanismName mName;
  BCM_SecMechParm mParm;
};
typedef Security_ Security;
static_assert(sizeof(Security_) == 72 && offsetof(Security_, mName) == 16 &&
                  offsetof(Security_, mParm) == 32,
              "security mechanism layout");

// Nine flags and 23 unnamed bits make the first word, 25 reserved and 7 unnamed bits the second. A
// tenth flag belongs directly after mIsTrc, with the unnamed field reduced to 22, so that the
// existing bits keep their places.
struct BcmPBindFlags_ {
  uint32_t mAorInAssocURI : 1;
  uint32_t mIns2SipLD : 1;
  uint32_t mIsVDNRegi : 1;
  uint32_t mRegistered : 1;
  uint32_t mIsSynced : 1;
  uint32_t mLoadFromBackup : 1;
  uint32_t mNotiReg2Sld : 1;
  uint32_t mQmAuthed : 1;
  uint32_t mIsTrc : 1;
  uint32_t : 23;
  uint32_t mReserved : 25;
  uint32_t : 7;
};
typedef BcmPBindFlags_ BcmPBindFlags;
static_assert(sizeof(BcmPBindFlags_) == 8, "binding flags");

struct BcmPBindTime {
  struct timeval mInitRegiTime;
  struct timeval mLastRegiTime;
};

// Unlike the other contexts, this one begins with its own 8-byte id instead of a BcsmCtx, so mUsed
// is at 8 rather than 24. Code that treats the contexts alike cannot assume a common head.
struct BcmPBindCTX_ {
  BcmBcsmId mBindId;
  Boolean mUsed;
  char mAor[128];
  char mPrid[128];
  char mSipCallId[128];
  char mCanContact[128];
  char mContact[512];
  uint32_t mContactInfoFlag;
  char mUaInfo[128];
  SipAddress mUEAddr;
  SipAddress mRmtAddr;
  int32_t mExpires;
  char mServiceRte[128];
  // mIK and mCK are stored as they are. The binding printer passes both through maskKey, and any
  // further printout of this record has to do the same.
  char mIK[64];
  char mCK[64];
  BcmPRegState mBindState;
  // The count is one byte and a CscfURI has no alignment need, so the array starts at the odd
  // offset 1585 and ends at 1585 + 16 * 128 = 3633. Widening the count would move the array and
  // what follows it.
  uint8_t mPAssocURICnt;  // at most BCM_MAX_PASSOC_URI
  CscfURI mPAssocURI[BCM_MAX_PASSOC_URI];
  char mPZQUEIP[128];
  uint32_t mTimer;
  BcmPBindFlags mFlags;
  BcmPBindTime mBindTime;
  uint64_t mSubsCtxId;
  BcmBcsmId mReplaceBindId;
  AS_TRC_CALL_ID mTrcJobs;
  SecState mIPSecState;
  SecState mOldIPSecState;
  Boolean mIsIpscQuery;
  Security mClient;
  Security mServer;
  char mRxSessId[128];
  char mDestRealm[64];
  char mDestHost[64];
  IpcAddrID mQmimAddr;
  BcmBcsmId mTrBcsm;
  BcmBcsmId mCallBcsm;
};
typedef BcmPBindCTX_ BcmPBindCTX;

static_assert(std::is_trivially_copyable<BcmPBindCTX_>::value, "the binding is plain");
// Padding is part of the format here too: mPZQUEIP ends at 3761 and mTimer starts at 3764,
// mIsIpscQuery ends at 3852 and mClient starts at 3856.
static_assert(
    sizeof(BcmPBindCTX_) == 4280 && offsetof(BcmPBindCTX_, mUsed) == 8 &&
        offsetof(BcmPBindCTX_, mAor) == 12 && offsetof(BcmPBindCTX_, mPrid) == 140 &&
        offsetof(BcmPBindCTX_, mSipCallId) == 268 && offsetof(BcmPBindCTX_, mCanContact) == 396 &&
        offsetof(BcmPBindCTX_, mContact) == 524 &&
        offsetof(BcmPBindCTX_, mContactInfoFlag) == 1036 &&
        offsetof(BcmPBindCTX_, mUaInfo) == 1040 && offsetof(BcmPBindCTX_, mUEAddr) == 1168 &&
        offsetof(BcmPBindCTX_, mRmtAddr) == 1244 && offsetof(BcmPBindCTX_, mExpires) == 1320 &&
        offsetof(BcmPBindCTX_, mServiceRte) == 1324 && offsetof(BcmPBindCTX_, mIK) == 1452 &&
        offsetof(BcmPBindCTX_, mCK) == 1516 && offsetof(BcmPBindCTX_, mBindState) == 1580 &&
        offsetof(BcmPBindCTX_, mPAssocURICnt) == 1584 &&
        offsetof(BcmPBindCTX_, mPAssocURI) == 1585 && offsetof(BcmPBindCTX_, mPZQUEIP) == 3633 &&
        offsetof(BcmPBindCTX_, mTimer) == 3764 && offsetof(BcmPBindCTX_, mFlags) == 3768 &&
        offsetof(BcmPBindCTX_, mBindTime) == 3776 && offsetof(BcmPBindCTX_, mSubsCtxId) == 3808 &&
        offsetof(BcmPBindCTX_, mReplaceBindId) == 3816 &&
        offsetof(BcmPBindCTX_, mTrcJobs) == 3824 && offsetof(BcmPBindCTX_, mIPSecState) == 3840 &&
        offsetof(BcmPBindCTX_, mIsIpscQuery) == 3848 && offsetof(BcmPBindCTX_, mClient) == 3856 &&
        offsetof(BcmPBindCTX_, mServer) == 3928 && offsetof(BcmPBindCTX_, mRxSessId) == 4000 &&
        offsetof(BcmPBindCTX_, mDestRealm) == 4128 && offsetof(BcmPBindCTX_, mDestHost) == 4192 &&
        offsetof(BcmPBindCTX_, mQmimAddr) == 4256 && offsetof(BcmPBindCTX_, mTrBcsm) == 4264 &&
        offsetof(BcmPBindCTX_, mCallBcsm) == 4272,
    "binding context layout");

// ---- the two binding indexes (shared)

constexpr uint32_t BCM_MAX_PUID_BIND = 5;

// Holds ids rather than pointers to bindings. The one-byte count is followed by 7 padding bytes,
// so the list starts at 8 and the record is 8 + 5 * 8 = 48 bytes.
struct BcmPPuid2Bind_ {
  uint8_t mBindCnt;  // at most BCM_MAX_PUID_BIND
  uint64_t mBindIdList[BCM_MAX_PUID_BIND];
};
typedef BcmPPuid2Bind_ BcmPPuid2Bind;
static_assert(sizeof(BcmPPuid2Bind_) == 48 && offsetof(BcmPPuid2Bind_, mBindIdList) == 8,
              "identity record layout");

// The associated identities are a copy, held by value apart from the list in the binding context.
// A change in one does not show in the other, so code that updates a binding's list has to
// consider this record as well. The array ends at 2201 and mBindId starts at the next multiple of
// 8, 2208.
struct BcmPIPAssocInfo_ {
  SipAddress mUEAddr;
  SipAddress mRmtAddr;
  uint8_t mPAssocURICnt;  // at most BCM_MAX_PASSOC_URI
  CscfURI mPAssocURI[BCM_MAX_PASSOC_URI];
  uint64_t mBindId;
};
typedef BcmPIPAssocInfo_ BcmPIPAssocInfo;
static_assert(std::is_trivially_copyable<BcmPIPAssocInfo_>::value, "the association is plain");
static_assert(sizeof(BcmPIPAssocInfo_) == 2216 && offsetof(BcmPIPAssocInfo_, mRmtAddr) == 76 &&
                  offsetof(BcmPIPAssocInfo_, mPAssocURICnt) == 152 &&
                  offsetof(BcmPIPAssocInfo_, mPAssocURI) == 153 &&
                  offsetof(BcmPIPAssocInfo_, mBindId) == 2208,
              "IP association layout");

// ---- the tables

GEN_SHM_UID_DECLARE(BcmPCallCtxMgr, BcmPCallCTX_);
GEN_SHM_UID_DECLARE(BcmPBindCtxMgr, BcmPBindCTX_);
GEN_SHM_UID_DECLARE(BcmPSubsCtxMgr, BcmPSubsCTX_);
GEN_SHM_HASH_DECLARE_KEYS(BcmPPuidHashMgr, BcmPPuid2Bind_, sipUriKeyHexDump);
GEN_SHM_HASH_DECLARE(BcmPIPAssocHashMgr, BcmPIPAssocInfo_);
GEN_UID_DECLARE(BcmPTrCtxMgr, BcmPTrCTX_);

// An element wraps its context with 8 bytes in front and 8 behind: 39192 + 16 = 39208. The binding
// and subscription elements follow the same sum, 4280 + 16 = 4296 and 2184 + 16 = 2200.
static_assert(sizeof(BcmPCallCtxMgr_2_Ele) == 39208 && offsetof(BcmPCallCtxMgr_2_Ele, mBase) == 8 &&
                  offsetof(BcmPCallCtxMgr_2_Ele, mUserIdx) == 39200,
              "call element");
static_assert(sizeof(BcmPBindCtxMgr_2_Ele) == 4296 &&
                  offsetof(BcmPBindCtxMgr_2_Ele, mUserIdx) == 4288,
              "binding element");
static_assert(sizeof(BcmPSubsCtxMgr_2_Ele) == 2200 &&
                  offsetof(BcmPSubsCtxMgr_2_Ele, mUserIdx) == 2192,
              "subscription element");
// A hash entry puts 24 bytes before the record and an 8-byte id after it: 24 + 48 + 8 = 80 here,
// and 24 + 2216 + 8 = 2248 for the IP association.
static_assert(sizeof(BcmPPuidHashMgr_2_Entry) == 80 &&
                  offsetof(BcmPPuidHashMgr_2_Entry, mObj) == 24 &&
                  offsetof(BcmPPuidHashMgr_2_Entry, mID) == 72,
              "identity entry");
static_assert(sizeof(BcmPIPAssocHashMgr_2_Entry) == 2248 &&
                  offsetof(BcmPIPAssocHashMgr_2_Entry, mID) == 2240,
              "IP association entry");

// ---- the store

enum BcmPTblIdx : uint32_t {
  // These numbers index mTblId, mShmSize and mShmOffset, and bcmPTbl_Max is the length of all
  // three. A new table goes before bcmPTbl_Max. Transactions have no entry because their table is
  // not in the segment.
  bcmPTbl_Call = 0,
  bcmPTbl_Bind = 1,
  bcmPTbl_PuidHash = 2,
  bcmPTbl_Subs = 3,
  bcmPTbl_IPAssocHash = 4,
  bcmPTbl_Max = 5,
};

constexpr uint32_t BCM_PCSCF_MAX_CLUST = 2;
constexpr uint32_t BCM_PCSCF_HASH_KEY_LEN = 128;
constexpr uint32_t BCM_PCSCF_HASH_ENT_PER_BUCKET = 4;

struct BcmPcscfParam_ {
  uint32_t mMaxBindNum;
  uint32_t mMaxSubsNum;
  uint32_t mMaxCallNum;
  uint32_t mInitTrsNum;  // 0: 128
  uint32_t mShmKey;
  int32_t mTblId[bcmPTbl_Max];  // -1: not replicated
  // Gives how many entries of mClustIDs are in use, so it may not exceed BCM_PCSCF_MAX_CLUST.
  uint32_t mClustNum;
  uint32_t mClustIDs[BCM_PCSCF_MAX_CLUST];
  Boolean mIsMaster;
  GssEntity *mGssEntity;  // null: no replication
};
typedef BcmPcscfParam_ BcmPcscfParam;

class BcmPcscfCtxMgr {
 public:
  explicit BcmPcscfCtxMgr(BcmPcscfParam_ *pParam);
  // Gathers its parameters from the configuration; attaches without replicating.
  BcmPcscfCtxMgr();
  ~BcmPcscfCtxMgr();
  // The manager holds raw pointers to its tables and segment handler; a copy would refer to the
  // same objects, so copying and assignment are deleted.
  BcmPcscfCtxMgr(const BcmPcscfCtxMgr &) = delete;
  BcmPcscfCtxMgr &operator=(const BcmPcscfCtxMgr &) = delete;

  Boolean mInit(Boolean isMaster);
  Boolean mOpenShm(Boolean isMaster);
  Boolean mInitShm(Boolean isMaster);
  Boolean mInitTrCtxMgr();
  Boolean mInitCallCtxMgr(Boolean isCreated);
  Boolean mInitBindCtxMgr(Boolean isCreated);
  Boolean mInitPuidHashMgr(Boolean isCreated);
  Boolean mInitSubsCtxMgr(Boolean isCreated);
  Boolean mInitIPAssocHashMgr(Boolean isCreated);

  // Bucket count asked of both hashes for a binding capacity (the hash takes the next prime).
  static uint32_t sNumBucket(uint32_t maxBindNum);
  // Sizes and offsets of the five tables for these parameters; false when a size overflows.
  static bool sLayout(const BcmPcscfParam_ &param, size_t size[bcmPTbl_Max],
                      size_t offset[bcmPTbl_Max], size_t *total);

  static BcmPcscfCtxMgr *sInstance;

  UShmHandler *mShmHandler = nullptr;
  // The table pointers start out null and mIsValid starts out as uFalse. Code that may run before
  // or after a failed start has to check for that before it uses a table.
  BcmPTrCtxMgr *mTrCtxMgr = nullptr;
  BcmPCallCtxMgr *mCallCtxMgr = nullptr;
  BcmPBindCtxMgr *mBindCtxMgr = nullptr;
  BcmPPuidHashMgr *mPuidHashMgr = nullptr;
  BcmPSubsCtxMgr *mSubsCtxMgr = nullptr;
  BcmPIPAssocHashMgr *mIPAssocHashMgr = nullptr;
  BcmPcscfParam mParam{};
  Boolean mIsValid = uFalse;
  size_t mShmSize[bcmPTbl_Max]{};
  size_t mShmOffset[bcmPTbl_Max]{};

 private:
  void mStart(const char *name);
};

Boolean bcmPcscfCTXOpen();

// ---- printers: each into a static buffer of its own, valid until its next call; the empty
// text for a null record.

const char *STR_BcmPNrcRslt(const BcmPNrcRslt_ *pRslt);
const char *STR_BcmPCallFlags(BcmPCallFlags_ flags);
// Composes its text with STR_BcmPNrcRslt and STR_BcmPCallFlags, so calling it also overwrites
// texts obtained from those two earlier. The static buffers have no lock, so threads that print
// need their own serialization.
const char *STR_BcmPCallCTX(const BcmPCallCTX_ *pCTX);
const char *STR_BcmPSubsFlags(BcmPSubsFlags_ flags);
const char *STR_BcmPSubsCTX(const BcmPSubsCTX_ *pCTX);
const char *STR_BcmPBindFlags(BcmPBindFlags_ flags);
const char *STR_BcmPBindCTX(const BcmPBindCTX_ *pCTX);
const char *STR_BcmPPuid2Bind(const BcmPPuid2Bind_ *pPuid2Bind);
const char *STR_BcmPIPAssocInfo(const BcmPIPAssocInfo_ *pIPAssocInfo);

// The subscription manager's records: the subscription id, the context that lives in the shared
// segment (read in place by every attached process and copied byte for byte to the mate), the
// enumerations, the events of the application and of the state machines, and the records of
// the application interface.
#pragma once

#include <sys/time.h>

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "base/Gen/GenUtil.h"
#include "sip/SipCom/SipEntity.h"
#include "sip/SipCom/SipMsgType.h"
#include "sip/SipCom/SipTpType.h"
#include "sip/SipCom/SipType.h"
#include "sip/SipDlg/SipDlgType.h"

// Cluster in bits 56-63, instance in 48-55 (0xff: a multi-subscription id), the low 16 bits of
// the creation second in 32-47, the slot (from 1) in 0-31. 0: no subscription.
typedef uint64_t SipSubsId;
typedef uint64_t SipMultiSubsId;

constexpr uint8_t SIP_SUBS_MULTI_INST_ID = 0xff;

// The id as its fields (little-endian overlay).
struct SipSubsIdType {
  union {
    SipSubsId val;
    struct {
      uint32_t idx;
      uint16_t seq;
      uint8_t instId;
      uint8_t clustId;
    } s;
  } u;
};
static_assert(sizeof(SipSubsIdType) == 8, "SipSubsIdType overlays the id");

inline SipSubsId sipSubsMakeId(uint8_t clustId, uint8_t instId, uint64_t sec, uint32_t idx) {
  return (static_cast<uint64_t>(clustId) << 56) | (static_cast<uint64_t>(instId) << 48) |
         ((sec & 0xffffu) << 32) | idx;
}
inline uint8_t sipSubsIdClust(SipSubsId id) { return static_cast<uint8_t>(id >> 56); }
inline uint8_t sipSubsIdInst(SipSubsId id) { return static_cast<uint8_t>(id >> 48); }
inline uint32_t sipSubsIdIdx(SipSubsId id) { return static_cast<uint32_t>(id); }

enum SipSubsType : int32_t {
  sipSubsType_Subscriber = 0,
  sipSubsType_Notifier = 1,
  sipSubsType_Max = 2,
};

enum SipSubsState : int32_t {
  sipSubsState_Null = 0,
  sipSubsState_Subscribing = 1,
  sipSubsState_Subscribed = 2,
  sipSubsState_Unsubscribing = 3,
  sipSubsState_Rejected = 4,
  sipSubsState_Challenging = 5,
  sipSubsState_Terminated = 6,
  sipSubsState_Max = 7,
};

// State value of a Subscription-State header as the application sees it.
enum SipSubsStateVal : int32_t {
  sipSubsStateVal_Unknown = 0,
  sipSubsStateVal_Active = 1,
  sipSubsStateVal_Pending = 2,
  sipSubsStateVal_Terminated = 3,
  sipSubsStateVal_Max = 4,
};

// Reason parameter of a Subscription-State header.
enum SipSubsEventRsnVal : int32_t {
  sipSubsEventRsnVal_Unknown = 0,
  sipSubsEventRsnVal_Deactivated = 1,
  sipSubsEventRsnVal_Probation = 2,
  sipSubsEventRsnVal_Rejected = 3,
  sipSubsEventRsnVal_Timeout = 4,
  sipSubsEventRsnVal_Giveup = 5,
  sipSubsEventRsnVal_Noresource = 6,
  sipSubsEventRsnVal_Max = 7,
};

// Why a subscription ended.
enum SipSubsUnsubsRsn : int32_t {
  sipSubsUnsubsRsn_Unknown = 0,
  sipSubsUnsubsRsn_Subscriber = 1,
  sipSubsUnsubsRsn_Notifier = 2,
  sipSubsUnsubsRsn_RejectByNotifier = 3,
  sipSubsUnsubsRsn_Protocol_error_response = 4,
  sipSubsUnsubsRsn_Protocol_timeout = 5,
  sipSubsUnsubsRsn_Subs_refresh_timeout = 6,
  sipSubsUnsubsRsn_Auth_await_timer_expired = 7,
  sipSubsUnsubsRsn_MaxAuthCntReached = 8,
  sipSubsUnsubsRsn_DialogDestroyed = 9,
  sipSubsUnsubsRsn_Max = 10,
};

// Events reported to the application.
enum SipSubsEvtId : int32_t {
  sipSubsEvtId_Unknown = 0,
  sipSubsEvtId_SubsAccepted = 1,
  sipSubsEvtId_SubsRejected = 2,
  sipSubsEvtId_UnsubsAccepted = 3,
  sipSubsEvtId_UnsubsRejected = 4,
  sipSubsEvtId_Notified = 5,
  sipSubsEvtId_Subscribing = 6,
  sipSubsEvtId_Refreshed = 7,
  sipSubsEvtId_Unsubscribing = 8,
  sipSubsEvtId_NotifyAccepted = 9,
  sipSubsEvtId_NotifyRejected = 10,
  sipSubsEvtId_Authenticated = 11,
  sipSubsEvtId_AuthFailed = 12,
  sipSubsEvtId_Terminated = 13,
  sipSubsEvtId_NeedSync = 14,
  sipSubsEvtId_ServerTrsTimeout = 15,
  sipSubsEvtId_RefreshSubsExpired = 16,
  sipSubsEvtId_Subscribed = 17,
  sipSubsEvtId_Max = 18,
};

// State-machine events of the application's commands (family byte 0x31).
enum SipSubsCmdEvt : uint32_t {
  sipSubsCmdEvt_Unknown = 0x31000000,
  sipSubsCmdEvt_Subscribe = 0x31000001,
  sipSubsCmdEvt_Unsubscribe = 0x31000002,
  sipSubsCmdEvt_AcceptNotify = 0x31000003,
  sipSubsCmdEvt_RejectNotify = 0x31000004,
  sipSubsCmdEvt_Accept = 0x31000005,
  sipSubsCmdEvt_Reject = 0x31000006,
  sipSubsCmdEvt_Notify = 0x31000007,
  sipSubsCmdEvt_ReqAuth = 0x31000008,
  sipSubsCmdEvt_Max = 0x31000009,
};

// State-machine events of the timers (family byte 0x32); timer id n expires into 0x32000001 + n.
enum SipSubsTimerEvt : uint32_t {
  sipSubsTimerEvt_Unknown = 0x32000000,
  sipSubsTimerEvt_Subs_refresh = 0x32000001,
  sipSubsTimerEvt_Refresh_await_expired = 0x32000002,
  sipSubsTimerEvt_Term_await_expired = 0x32000003,
  sipSubsTimerEvt_Auth_await_expired = 0x32000004,
  sipSubsTimerEvt_Notify_await = 0x32000005,
  sipSubsTimerEvt_Max = 0x32000006,
};

// The end marker of a state's rows in the state tables.
constexpr uint32_t SIP_SUBS_BSM_END_MARKER = 0x12340000;

// Timer slots of a context; sipSubsTimerId_Max as a cancel argument means all of them.
enum SipSubsTimerId : int32_t {
  sipSubsTimerId_Subs_refresh = 0,
  sipSubsTimerId_Refresh_await = 1,
  sipSubsTimerId_Term_await = 2,
  sipSubsTimerId_Auth_await = 3,
  sipSubsTimerId_Notify_await = 4,
  sipSubsTimerId_Max = 5,
};

// Parameters of the manager and of each subscription (24 bytes).
struct SipSubsParm {
  uint32_t mDefaultSubsExpires;
  uint32_t mMinSubsExpires;
  uint32_t mMaxSubsExpires;
  Boolean mApplyExpiresOfMsg;
  Boolean mSendTrying2SUBSCRIBE;
  uint8_t mMaxAuthCnt;  // 0: no limit
  uint8_t mPad[3];
};

struct SipSubsTime {
  struct timeval initSubsTime;
  struct timeval lastSubsTime;
  struct timeval expireTime;  // a zero tv_sec: not set
};

// Timer-service ids of the running timers by SipSubsTimerId; 0: none runs.
struct SipSubsTimer {
  uint32_t tmVal[sipSubsTimerId_Max];
};

// One word of flags (bit 0 the least significant); bits 13-31 stay 0.
typedef uint32_t SipSubsFlags;
enum SipSubsFlag : uint32_t {
  sipSubsFlag_isAuthed = 1u << 0,
  sipSubsFlag_dontRefresh = 1u << 1,
  sipSubsFlag_isTerminating = 1u << 2,
  sipSubsFlag_mustBeTerminated = 1u << 3,
  sipSubsFlag_isInitSubsOfZeroExpires = 1u << 4,
  sipSubsFlag_waitSndNOTIFY4Term = 1u << 5,
  sipSubsFlag_waitRsp2NOTIFY4Term = 1u << 6,
  sipSubsFlag_waitNOTIFY4Term = 1u << 7,
  sipSubsFlag_waitRsp2SUBSCRIBE4Term = 1u << 8,
  sipSubsFlag_waitRsp2UnSUBSCRIBE4Term = 1u << 9,
  sipSubsFlag_waitSndRsp2NOTIFY4Term = 1u << 10,
  sipSubsFlag_waitSndRsp2UnSUBSCRIBE4Term = 1u << 11,
  sipSubsFlag_needSyncWithDlg = 1u << 12,
};
// The waits that the termination timer's expiry clears together (bits 5 to 11).
constexpr uint32_t SIP_SUBS_FLAG_WAIT4TERM_MASK = 0x7fu << 5;

constexpr size_t SIP_SUBS_URI_LEN = 128;
constexpr size_t SIP_SUBS_EVT_PKG_LEN = 20;
constexpr size_t SIP_SUBS_EVT_ID_LEN = 64;
constexpr size_t SIP_SUBS_ALLOW_EVTS_LEN = 512;
constexpr size_t SIP_SUBS_ACCEPT_LEN = 32;

// The subscription context: 1,328 bytes at fixed offsets, in the shared segment.
struct SipSubsCtx {
  uint8_t clustId;
  uint8_t instId;
  uint8_t pad0[6];
  SipSubsId subsId;  // 0 in a free slot and after removal
  SipSubsType subsType;
  SipSubsState subsState;  // changed only through sipSubsSetState
  SipDlgId dlgId;
  char origReqUri[SIP_SUBS_URI_LEN];
  char fromCanUri[SIP_SUBS_URI_LEN];
  char toCanUri[SIP_SUBS_URI_LEN];
  char event[SIP_SUBS_EVT_PKG_LEN];
  char evtId[SIP_SUBS_EVT_ID_LEN];  // "null": the request had no Event id
  uint32_t cseq;                    // last NOTIFY sent
  uint32_t subsCSeq;                // last SUBSCRIBE matched
  uint32_t expires;
  SipMultiSubsId multiSubsId;
  char rmtAllowEvts[SIP_SUBS_ALLOW_EVTS_LEN];
  char acceptCont[SIP_SUBS_ACCEPT_LEN];
  char paid[SIP_SUBS_URI_LEN];
  uint32_t defaultSubsExpires;  // not used: stays 0
  uint32_t minSubsExpires;      // not used: stays 0
  uint32_t maxSubsExpires;      // not used: stays 0
  // The duration a refresh waiting for the application's answer asks for, given in its 200;
  // 0: none waits. expires stays the accepted duration until the 200 goes.
  uint32_t refreshExpires;
  SipSubsTime timeInfo;
  uint8_t authCnt;
  uint8_t pad2[3];
  SipSubsTimer timer;
  uint64_t userPtr;  // the application's value; never dereferenced here
  SipSubsParm scParm;
  SipSubsFlags flags;
  SipSubsEventRsnVal termRsn;
  uint32_t termRetryAfter;
  SipSubsUnsubsRsn unsubsRsn;  // the first reason set is kept
};

static_assert(std::is_standard_layout<SipSubsCtx>::value &&
                  std::is_trivially_copyable<SipSubsCtx>::value,
              "SipSubsCtx lies in shared memory");
static_assert(sizeof(SipSubsParm) == 24 && offsetof(SipSubsParm, mApplyExpiresOfMsg) == 12 &&
                  offsetof(SipSubsParm, mSendTrying2SUBSCRIBE) == 16 &&
                  offsetof(SipSubsParm, mMaxAuthCnt) == 20,
              "SipSubsParm layout");
static_assert(sizeof(SipSubsTime) == 48 && sizeof(SipSubsTimer) == 20, "time and timer records");
static_assert(sizeof(SipSubsCtx) == 1328, "SipSubsCtx is 1,328 bytes");
static_assert(
    offsetof(SipSubsCtx, instId) == 1 && offsetof(SipSubsCtx, subsId) == 8 &&
        offsetof(SipSubsCtx, subsType) == 16 && offsetof(SipSubsCtx, subsState) == 20 &&
        offsetof(SipSubsCtx, dlgId) == 24 && offsetof(SipSubsCtx, origReqUri) == 32 &&
        offsetof(SipSubsCtx, fromCanUri) == 160 && offsetof(SipSubsCtx, toCanUri) == 288 &&
        offsetof(SipSubsCtx, event) == 416 && offsetof(SipSubsCtx, evtId) == 436 &&
        offsetof(SipSubsCtx, cseq) == 500 && offsetof(SipSubsCtx, subsCSeq) == 504 &&
        offsetof(SipSubsCtx, expires) == 508 && offsetof(SipSubsCtx, multiSubsId) == 512 &&
        offsetof(SipSubsCtx, rmtAllowEvts) == 520 && offsetof(SipSubsCtx, acceptCont) == 1032 &&
        offsetof(SipSubsCtx, paid) == 1064 && offsetof(SipSubsCtx, defaultSubsExpires) == 1192 &&
        offsetof(SipSubsCtx, minSubsExpires) == 1196 &&
        offsetof(SipSubsCtx, maxSubsExpires) == 1200 &&
        offsetof(SipSubsCtx, refreshExpires) == 1204 && offsetof(SipSubsCtx, timeInfo) == 1208 &&
        offsetof(SipSubsCtx, authCnt) == 1256 && offsetof(SipSubsCtx, timer) == 1260 &&
        offsetof(SipSubsCtx, userPtr) == 1280 && offsetof(SipSubsCtx, scParm) == 1288 &&
        offsetof(SipSubsCtx, flags) == 1312 && offsetof(SipSubsCtx, termRsn) == 1316 &&
        offsetof(SipSubsCtx, termRetryAfter) == 1320 && offsetof(SipSubsCtx, unsubsRsn) == 1324,
    "SipSubsCtx layout");

// Up to three subscriptions on one dialog; process memory, rebuilt after a switch-over.
// The subscriptions one dialog holds at most.
constexpr uint8_t kSipSubsPerDlg = 3;
// The NOTIFYs of a dialog remembered by number, the last sent: each one's answer or time-out
// reaches the member that sent it, whatever the members sent since. A NOTIFY's transaction
// lasts 32 s at most; past this many in that time the oldest give way.
constexpr uint8_t kSipSubsNotifiesKept = 16;
struct SipMultiSubsNotify {
  SipSubsId subsId;  // 0: none
  uint32_t cseq;
  uint8_t pad[4];
};
struct SipMultiSubsCtx {
  SipMultiSubsId multiSubsId;       // 0: none
  uint8_t subsCnt;                  // at most kSipSubsPerDlg
  SipSubsId subsId[kSipSubsPerDlg];  // 0: a free slot
  SipMultiSubsNotify notify[kSipSubsNotifiesKept];  // a ring; the next one goes at notifyNext
  uint8_t notifyNext;
  // Every NOTIFY the dialog sent while it held one subscription, up to this number, was that
  // one's (soloId; 0 once it left): those still unanswered at the join reach it.
  uint32_t soloCSeq;
  SipSubsId soloId;
};
static_assert(sizeof(SipMultiSubsCtx) == 312 && offsetof(SipMultiSubsCtx, notify) == 40,
              "SipMultiSubsCtx is 312 bytes");

// The argument every subscription timer carries.
struct SipSubsTimerArg {
  SipSubsId subsId;
  SipSubsTimerId timerId;
};

// ---- events ----

struct SipSubsSubscribingInfo {
  char evtPkg[SIP_SUBS_EVT_PKG_LEN];
};
struct SipSubsAcceptedInfo {
  uint32_t expires;
};
struct SipSubsNotifiedInfo {
  SipSubsStateVal state;
  SipSubsEventRsnVal rsn;
};
struct SipSubsTerminatedInfo {
  SipSubsUnsubsRsn rsn;
};
struct SipSubsSrvTrsTimeoutInfo {
  SipMethod method;
};

// The event handed to the application (24 bytes, by value); unused bytes are 0.
struct SipSubsEvt {
  SipSubsEvtId evtId;
  union {
    SipSubsSubscribingInfo subsSubscribing;
    SipSubsAcceptedInfo subsAccepted;
    SipSubsNotifiedInfo subsNotified;
    SipSubsTerminatedInfo subsTerminated;
    SipSubsSrvTrsTimeoutInfo srvTrsTimeout;
  } evtInfo;
};
static_assert(sizeof(SipSubsEvt) == 24, "SipSubsEvt is 24 bytes");

// One input of a state machine; producers fill what their event has and leave the rest zero.
struct SipSubsBsmEvt {
  uint32_t evtId;  // SipEvt 0-24, SipSubsCmdEvt or SipSubsTimerEvt
  SipMsgId msgId;
  SipDlgId dlgId;
  SipTpInfo *pTpInfo;  // valid during the call only
  SipMethod method;
  SipRspCls rspCls;
  uint16_t rspCode;
  char *pEncMsg;
  uint32_t encMsgLen;
  SipSubsEvt subsEvt;  // evtId 0: nothing to report
  SipRtn rslt;
};

// ---- the application's callbacks ----

typedef void (*SipSubsEvtRecvFn)(SipSubsId subsId, SipSubsEvt evt, SipMsgId msgId,
                                 SipTpInfo *pTpInfo, char *encMsg, uint16_t encMsgLen);
typedef void (*SipSubsTraceFn)(SipSubsId subsId, SipTraceInfo trcInfo);
// Asked before a refresh of a notifier's subscription is applied: uFalse refuses it 503 with
// the Retry-After it gives (0: none), the subscription left as it was.
typedef Boolean (*SipSubsRefreshGateFn)(SipSubsId subsId, SipMsgId msgId, uint32_t *pRetryAfter);

// ---- records of the application interface ----

struct SipSubsCreateInfo {
  char mCallId[128];
  char mFromUri[128];
  char mFromTag[64];
  char mToUri[128];
  char mContactUri[128];
  char mReqUri[128];
  uint32_t mCSeq;  // 0 means 1
  char mEvtPkg[SIP_SUBS_EVT_PKG_LEN];
  char mAccept[SIP_SUBS_ACCEPT_LEN];
  uint32_t mInitialExpires;  // 0 keeps mDefaultSubsExpires
};

enum SipSubsInfoBit : uint32_t {
  sipSubsInfo_LocalUri = 0x1,
  sipSubsInfo_LocalTag = 0x2,
  sipSubsInfo_RemoteUri = 0x4,
  sipSubsInfo_RemoteTag = 0x8,
  sipSubsInfo_SipCallId = 0x10,
  sipSubsInfo_OrigReqUri = 0x20,
  sipSubsInfo_LocalTarget = 0x40,
  sipSubsInfo_RemoteTarget = 0x80,
  sipSubsInfo_LocalSeq = 0x100,
  sipSubsInfo_RemoteSeq = 0x200,
  sipSubsInfo_NextHop = 0x400,
  sipSubsInfo_RouteSet = 0x800,
};

struct SipSubsInfo {
  SipSubsId mSubsId;
  SipSubsType mType;
  SipSubsState mState;
  char mEvtPkg[SIP_SUBS_EVT_PKG_LEN];
  struct timeval mInitSubsTime;
  struct timeval mLastSubsTime;
  struct timeval mExpireTime;
  uint32_t mExpires;
  uint32_t bit_mask;
  char mLocalUri[128];
  char mLocalTag[64];
  char mRemoteUri[128];
  char mRemoteTag[64];
  char mSipCallId[128];
  char mLocalTarget[128];
  char mRemoteTarget[128];
  uint32_t mLocalSeq;
  uint32_t mRemoteSeq;
  SipTpInfo mNextHop;
  char mRouteSet[10][128];
  uint8_t mRouteSetNum;
  char mOrigReqUri[128];
};

enum SipSubsLocalInfoBit : uint32_t {
  sipSubsLocalInfo_LocalTarget = 0x1,
  sipSubsLocalInfo_LocalTag = 0x2,
  sipSubsLocalInfo_LocalSeq = 0x4,
};

struct SipSubsLocalInfo {
  uint32_t bit_mask;
  char mLocalTarget[128];
  char mLocalTag[64];
  uint32_t mLocalSeq;
};

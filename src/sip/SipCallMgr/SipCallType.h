// The call manager's records and enumerations. The call record lives in the call segment as one
// element of the call table and is copied byte for byte to the mate, so its layout (and that of
// everything it holds) is a storage format: sizes and offsets are pinned below. The event record
// and the callbacks are what the application compiles against.
#pragma once

#include <sys/time.h>

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "base/Gen/GenUtil.h"
#include "sip/SipCom/SipEntity.h"
#include "sip/SipCom/SipMsgType.h"
#include "sip/SipCom/SipTpType.h"
#include "sip/SipCom/SipTrsType.h"
#include "sip/SipCom/SipType.h"
#include "sip/SipDlg/SipDlgType.h"

// Cluster (bits 56-63), instance (48-55), low 16 bits of the creation second (32-47), slot
// counted from 1 (0-31); 0: no call.
typedef uint64_t SipCallId;

inline uint8_t sipCallIdClust(SipCallId id) { return static_cast<uint8_t>(id >> 56); }
inline uint8_t sipCallIdInst(SipCallId id) { return static_cast<uint8_t>(id >> 48); }
inline uint32_t sipCallIdSlot(SipCallId id) { return static_cast<uint32_t>(id); }
inline SipCallId sipCallMakeId(uint8_t clustId, uint8_t instId, uint64_t sec, uint32_t slot) {
  return static_cast<uint64_t>(clustId) << 56 | static_cast<uint64_t>(instId) << 48 |
         (sec & 0xffff) << 32 | slot;
}

constexpr uint32_t kSipCallTagLen = 64;
constexpr uint32_t kSipCallUriLen = 128;
constexpr uint32_t kSipCallMaxDlg = 5;

// ---- the manager's mode, parameters and what the application hears

enum SipCallMgrType : int32_t {
  sipCallMgrType_Message = 0,
  sipCallMgrType_CallInfo = 1,
  sipCallMgrType_Max = 2,
};

struct SipCallParm {
  uint32_t mNoRespondTimer;  // seconds; 0: no timer
  uint32_t mNoAnswerTimer;   // seconds; 0: no timer
  Boolean mSendTrying2INVITE;
  Boolean mSendACK2Non2xx;
  Boolean mSend2xx2CANCEL;
  uint8_t mMaxAuthCnt;  // 0: no limit
  Boolean mSupportSessTimer;
  Boolean mActUAOnSessTimer;
  uint32_t mMinSE;  // seconds
};

constexpr SipCallParm kSipCallDefaultParm = {5, 180, uTrue, uTrue, uTrue, 3, uTrue, uFalse, 90};

enum SipCallEvtId : int32_t {
  sipCallEvtId_Unknown = 0,
  sipCallEvtId_Initiated = 1,
  sipCallEvtId_Accepted = 2,
  sipCallEvtId_Rejected = 3,
  sipCallEvtId_Answered = 4,
  sipCallEvtId_Ack = 5,
  sipCallEvtId_Canceled = 6,
  sipCallEvtId_Released = 7,
  sipCallEvtId_SubReq = 8,
  sipCallEvtId_SubProvRsp = 9,
  sipCallEvtId_SubSuccRsp = 10,
  sipCallEvtId_SubFailRsp = 11,
  sipCallEvtId_ReqTimeout = 12,
  sipCallEvtId_InvalidStateReq = 13,
  sipCallEvtId_Authenticated = 14,
  sipCallEvtId_AuthFailed = 15,
  sipCallEvtId_Terminated = 16,
  sipCallEvtId_No2xxAck = 17,
  sipCallEvtId_NeedSync = 18,
  sipCallEvtId_GlareAnswered = 19,
  sipCallEvtId_NoRespond = 20,
  sipCallEvtId_NoAnswer = 21,
  sipCallEvtId_SessExpired = 22,
  sipCallEvtId_UpdateSess = 23,
  sipCallEvtId_ServerTrsTimeout = 24,
  sipCallEvtId_Max = 25,
};

enum SipCallRelLoc : int32_t {
  sipCallRelLoc_Unknown = 0,
  sipCallRelLoc_Local = 1,
  sipCallRelLoc_Remote = 2,
  sipCallRelLoc_Max = 3,
};

enum SipCallRelCause : int32_t {
  sipCallRelCause_Unknown = 0,
  sipCallRelCause_Bye = 1,
  sipCallRelCause_Cancel = 2,
  sipCallRelCause_Error_response = 3,
  sipCallRelCause_No_respond = 4,
  sipCallRelCause_No_answer = 5,
  sipCallRelCause_No_prack = 6,
  sipCallRelCause_Auth_await_timer_expired = 7,
  sipCallRelCause_Dialog_destroyed = 8,
  sipCallRelCause_MaxAuthCntReached = 9,
  sipCallRelCause_SessExpired = 10,
  sipCallRelCause_Max = 11,
};

typedef uint32_t SipCallSessRefresherParm;
constexpr SipCallSessRefresherParm sipCallSessRefresherParm_None = 0;
constexpr SipCallSessRefresherParm sipCallSessRefresherParm_Uac = 1;
constexpr SipCallSessRefresherParm sipCallSessRefresherParm_Uas = 2;
constexpr SipCallSessRefresherParm sipCallSessRefresherParm_Max = 3;

typedef uint32_t SipCallSessRefresher;
constexpr SipCallSessRefresher sipCallSessRefresher_None = 0;
constexpr SipCallSessRefresher sipCallSessRefresher_Local = 1;
constexpr SipCallSessRefresher sipCallSessRefresher_Remote = 2;
constexpr SipCallSessRefresher sipCallSessRefresher_Max = 3;

enum SipCallSessExpiredRsn : int32_t {
  sipCallSessExpiredRsn_Unknown = 0,
  sipCallSessExpiredRsn_No_refresh = 1,
  sipCallSessExpiredRsn_Error_response = 2,
  sipCallSessExpiredRsn_Trs_timeout = 3,
  sipCallSessExpiredRsn_Max = 4,
};

// Only three events fill the union; it is zero for every other.
struct SipCallEvt {
  SipCallEvtId evtId;
  union {
    struct {
      SipMethod method;
    } reqTimeout;
    struct {
      SipCallSessExpiredRsn reason;
      SipMethod method;
    } sessExpired;
    struct {
      SipMethod method;
    } srvTrsTimeout;
  } evtInfo;
};

static_assert(sizeof(SipCallEvt) == 12 && offsetof(SipCallEvt, evtInfo) == 4,
              "SipCallEvt is what the application is handed");

// The message arguments are 0/null for events raised by commands, timers or the manager itself.
typedef void (*SipCallEvtRecvFn)(SipCallId callId, SipCallEvt evt, SipMsgId msgId,
                                 SipTpInfo *pTpInfo, char *pEncMsg, uint16_t encMsgLen);
typedef void (*SipCallTraceFn)(SipCallId callId, SipTraceInfo trcInfo, SipMsgId msgId);

// ---- the state machine's event record; the family of an id is its top byte

enum SipCallCmdEvt : uint32_t {
  sipCallCmdEvt_Unknown = 0x21000000,
  sipCallCmdEvt_Initiate = 0x21000001,
  sipCallCmdEvt_Accept = 0x21000002,
  sipCallCmdEvt_Answer = 0x21000003,
  sipCallCmdEvt_Ack = 0x21000004,
  sipCallCmdEvt_Reject = 0x21000005,
  sipCallCmdEvt_Cancel = 0x21000006,
  sipCallCmdEvt_Release = 0x21000007,
  sipCallCmdEvt_SubReq = 0x21000008,
  sipCallCmdEvt_SubRsp = 0x21000009,
  sipCallCmdEvt_ReqAuth = 0x2100000a,
  sipCallCmdEvt_Max = 0x2100000b,
};

enum SipCallTimerEvt : uint32_t {
  sipCallTimerEvt_Unknown = 0x22000000,
  sipCallTimerEvt_Respond_await_expired = 0x22000001,
  sipCallTimerEvt_Answer_await_expired = 0x22000002,
  sipCallTimerEvt_Call_auth_await_expired = 0x22000003,
  sipCallTimerEvt_Call_complete_await_expired = 0x22000004,
  sipCallTimerEvt_Sess_refresh_await_expired = 0x22000005,
  sipCallTimerEvt_Sess_expiration_await_expired = 0x22000006,
  sipCallTimerEvt_Max = 0x22000007,
};

// Built zeroed on the poster's stack; nothing keeps it after the dispatcher returns.
struct SipCallBsmEvt {
  uint32_t evtId;
  SipMsgId msgId;
  SipDlgId dlgId;
  SipTpInfo *pTpInfo;
  SipMethod method;
  SipRspCls rspCls;
  uint16_t rspCode;
  uint32_t cseq;
  char *pEncMsg;
  uint32_t encMsgLen;
  SipCallEvt callEvt;
  SipRtn rslt;
};

// ---- the call record and its parts

enum SipCallType : int32_t {
  sipCallType_Orig = 0,
  sipCallType_Term = 1,
  sipCallType_Max = 2,
};

enum SipCallState : int32_t {
  sipCallState_Null = 0,
  sipCallState_Trying = 1,
  sipCallState_Proceeding = 2,
  sipCallState_Early = 3,
  sipCallState_Confirmed = 4,
  sipCallState_Rejected = 5,
  sipCallState_Canceled = 6,
  sipCallState_Challenging = 7,
  sipCallState_Released = 8,
  sipCallState_Terminated = 9,
  sipCallState_Max = 10,
};

enum SipCallTimeId : int32_t {
  sipCallTimeId_Attempt = 0,
  sipCallTimeId_Setup = 1,
  sipCallTimeId_Alert = 2,
  sipCallTimeId_Answer = 3,
  sipCallTimeId_Release = 4,
  sipCallTimeId_Max = 5,
};

typedef uint32_t SipCallTimerId;
constexpr SipCallTimerId sipCallTimerId_Respond_await = 0;
constexpr SipCallTimerId sipCallTimerId_Answer_await = 1;
constexpr SipCallTimerId sipCallTimerId_Call_auth_await = 2;
constexpr SipCallTimerId sipCallTimerId_Call_complete_await = 3;
constexpr SipCallTimerId sipCallTimerId_Sess_refresh_await = 4;
constexpr SipCallTimerId sipCallTimerId_Sess_expiration_await = 5;
constexpr SipCallTimerId sipCallTimerId_Max = 6;  // all timers, in the cancel

// A stamp whose seconds are 0 is unset.
struct SipCallTime {
  timeval time[sipCallTimeId_Max];
};

// Event-world timer ids by SipCallTimerId; 0: not running.
struct SipCallTimer {
  uint32_t tmVal[sipCallTimerId_Max];
};

// One dialog of the call.
struct SipCallDlg {
  char mTag[kSipCallTagLen];       // this side's tag
  char mServeTag[kSipCallTagLen];  // the peer's tag
  SipDlgId mDlgId;                 // 0: a free or cleared entry
  uint32_t mLocSupportedTagBit;
  uint32_t mLocRequireTagBit;
  uint32_t mRmtSupportedTagBit;
  uint32_t mRmtRequireTagBit;
  Boolean mRequiredPRACK;
  uint32_t mRSeq;
};

struct SipCallDlgInfo {
  uint8_t mDlgCnt;     // entries taken so far, at most 5; never lowered
  uint8_t mDetDlgIdx;  // the determined dialog
  SipCallDlg dlgList[kSipCallMaxDlg];
};

// One 32-bit word of single-bit flags, bit 0 the least significant.
typedef uint32_t SipCallFlags;
namespace sipCallFlag {
constexpr uint32_t isAck2InitialINVITE = 1u << 0;
constexpr uint32_t isTerminating = 1u << 1;
constexpr uint32_t mustBeTerminated = 1u << 2;
constexpr uint32_t isNotAckPR = 1u << 3;
constexpr uint32_t isNoPrack = 1u << 4;
constexpr uint32_t isSndRefer = 1u << 5;
constexpr uint32_t isRcvRefer = 1u << 6;
constexpr uint32_t waitRsp2BYE = 1u << 7;
constexpr uint32_t waitRsp2CANCEL = 1u << 8;
constexpr uint32_t waitFinalRsp4Rel = 1u << 9;
constexpr uint32_t waitACK4Rel = 1u << 10;
constexpr uint32_t waitSndFinalRsp4Rel = 1u << 11;
constexpr uint32_t waitSndRsp2BYE = 1u << 12;
constexpr uint32_t waitSndACK4Rel = 1u << 13;
constexpr uint32_t waitSndRsp2CANCEL = 1u << 14;
constexpr uint32_t waitTermNOTIFY = 1u << 15;
constexpr uint32_t waitSndTermNOTIFY = 1u << 16;
constexpr uint32_t waitRsp2TermNOTIFY = 1u << 17;
constexpr uint32_t waitSndRsp2TermNOTIFY = 1u << 18;
constexpr uint32_t isAuthed = 1u << 19;
constexpr uint32_t needSyncWithDlg = 1u << 20;
constexpr uint32_t isGlareAnswered = 1u << 21;
constexpr uint32_t isSessTimer = 1u << 22;
// Bits 7 to 18: exchanges that must complete before a call being ended may be freed.
constexpr uint32_t waitAll = 0x0007ff80u;
constexpr uint32_t count = 23;
}  // namespace sipCallFlag

struct SipCallCtx {
  uint8_t clustId;
  uint8_t instId;
  SipCallId callId;  // 0: the slot holds no call
  SipCallType callType;
  SipCallState callState;
  SipCallDlgInfo dlgInfo;
  char origReqUri[kSipCallUriLen];
  char fromCanUri[kSipCallUriLen];
  char toCanUri[kSipCallUriLen];
  uint32_t invCSeq;
  SipCallTime callTime;
  uint8_t authCnt;
  SipCallRelLoc relLoc;
  SipCallRelCause relCause;
  SipCallTimer timer;
  uint64_t userPtr;  // the application's, opaque here
  SipCallParm ccParm;
  SipCallFlags flags;
  uint32_t cseqOfTermNOTIFY;
  int64_t expireTimeOfReferEvt;
  uint32_t sessExpiresVal;
  SipCallSessRefresher detSessRefresher;
  SipCallSessRefresherParm reqSessRefresherParm;
  uint32_t cseqOfSessRefreshReq;
  int64_t sessExpirationTime;
  int64_t sessUpdateTime;
};

// Records written by another process are read within their arrays through these.
inline uint32_t sipCallDlgCount(const SipCallCtx *c) {
  return c->dlgInfo.mDlgCnt < kSipCallMaxDlg ? c->dlgInfo.mDlgCnt : kSipCallMaxDlg;
}
inline bool sipCallHasFlag(const SipCallCtx *c, uint32_t f) { return (c->flags & f) != 0; }
inline void sipCallSetFlag(SipCallCtx *c, uint32_t f) { c->flags |= f; }
inline void sipCallClrFlag(SipCallCtx *c, uint32_t f) { c->flags &= ~f; }

static_assert(sizeof(timeval) == 16 && sizeof(timeval::tv_sec) == 8 &&
                  sizeof(timeval::tv_usec) == 8,
              "a time stamp is two signed 64-bit values");
static_assert(std::is_standard_layout<SipCallCtx>::value &&
                  std::is_trivially_copyable<SipCallCtx>::value,
              "SipCallCtx lies in shared memory");
static_assert(sizeof(SipCallParm) == 36 && offsetof(SipCallParm, mSendTrying2INVITE) == 8 &&
                  offsetof(SipCallParm, mMaxAuthCnt) == 20 &&
                  offsetof(SipCallParm, mSupportSessTimer) == 24 &&
                  offsetof(SipCallParm, mMinSE) == 32,
              "SipCallParm layout");
static_assert(sizeof(SipCallDlg) == 160 && offsetof(SipCallDlg, mServeTag) == 64 &&
                  offsetof(SipCallDlg, mDlgId) == 128 &&
                  offsetof(SipCallDlg, mLocSupportedTagBit) == 136 &&
                  offsetof(SipCallDlg, mRmtRequireTagBit) == 148 &&
                  offsetof(SipCallDlg, mRequiredPRACK) == 152 && offsetof(SipCallDlg, mRSeq) == 156,
              "SipCallDlg layout");
static_assert(sizeof(SipCallDlgInfo) == 808 && offsetof(SipCallDlgInfo, mDetDlgIdx) == 1 &&
                  offsetof(SipCallDlgInfo, dlgList) == 8,
              "SipCallDlgInfo layout");
static_assert(sizeof(SipCallTime) == 80 && sizeof(SipCallTimer) == 24, "time and timer records");
static_assert(sizeof(SipCallCtx) == 1440 && offsetof(SipCallCtx, instId) == 1 &&
                  offsetof(SipCallCtx, callId) == 8 && offsetof(SipCallCtx, callType) == 16 &&
                  offsetof(SipCallCtx, callState) == 20 && offsetof(SipCallCtx, dlgInfo) == 24 &&
                  offsetof(SipCallCtx, origReqUri) == 832 &&
                  offsetof(SipCallCtx, fromCanUri) == 960 &&
                  offsetof(SipCallCtx, toCanUri) == 1088 && offsetof(SipCallCtx, invCSeq) == 1216 &&
                  offsetof(SipCallCtx, callTime) == 1224 && offsetof(SipCallCtx, authCnt) == 1304 &&
                  offsetof(SipCallCtx, relLoc) == 1308 && offsetof(SipCallCtx, relCause) == 1312 &&
                  offsetof(SipCallCtx, timer) == 1316 && offsetof(SipCallCtx, userPtr) == 1344 &&
                  offsetof(SipCallCtx, ccParm) == 1352 && offsetof(SipCallCtx, flags) == 1388 &&
                  offsetof(SipCallCtx, cseqOfTermNOTIFY) == 1392 &&
                  offsetof(SipCallCtx, expireTimeOfReferEvt) == 1400 &&
                  offsetof(SipCallCtx, sessExpiresVal) == 1408 &&
                  offsetof(SipCallCtx, detSessRefresher) == 1412 &&
                  offsetof(SipCallCtx, reqSessRefresherParm) == 1416 &&
                  offsetof(SipCallCtx, cseqOfSessRefreshReq) == 1420 &&
                  offsetof(SipCallCtx, sessExpirationTime) == 1424 &&
                  offsetof(SipCallCtx, sessUpdateTime) == 1432,
              "SipCallCtx layout");

// The application's interface to the call manager: start and end, originating calls, messages
// built for a call, the commands that hand a prepared message to the call's state machine,
// queries and setters of one call, the parameters, the trace callback and the switch-over.
// A command refused by its checks posts nothing and leaves its message to the caller.
#pragma once

#include <sys/time.h>

#include <cstdint>

#include "sip/SipCallMgr/SipCallType.h"
#include "sip/SipCom/SipEntity.h"
#include "sip/SipCom/SipType.h"

// The identity of a new originating dialog; strings are cut to their fields.
struct SipCallCreateInfo {
  char mCallId[128];
  char mFromUri[128];
  char mFromTag[64];
  char mToUri[128];
  char mContactUri[128];
  char mReqUri[128];
  uint32_t mCSeq;  // 0 becomes 1
};

enum : uint32_t {
  SipCallInfo_LocalUri_present = 0x1,
  SipCallInfo_LocalTag_present = 0x2,
  SipCallInfo_RemoteUri_present = 0x4,
  SipCallInfo_RemoteTag_present = 0x8,
  SipCallInfo_SipCallId_present = 0x10,
  SipCallInfo_LocalTarget_present = 0x40,
  SipCallInfo_RemoteTarget_present = 0x80,
  SipCallInfo_LocalSeq_present = 0x100,
  SipCallInfo_RemoteSeq_present = 0x200,
  SipCallInfo_NextHop_present = 0x400,
  SipCallInfo_RouteSet_present = 0x800,
  SipCallInfo_OrigReqUri_present = 0x1000,
};

// A snapshot of one call and its determined dialog.
struct SipCallInfo {
  SipCallId mCallId;
  SipCallType mType;
  SipCallState mState;
  Boolean mIsMultiDialog;
  timeval mCallTime[sipCallTimeId_Max];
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
  uint32_t mInitInvCSeq;
};

enum : uint32_t {
  SipCallLocalInfo_LocalTarget_present = 0x1,
  SipCallLocalInfo_LocalTag_present = 0x2,
  SipCallLocalInfo_LocalSeq_present = 0x4,
};

struct SipCallLocalInfo {
  uint32_t bit_mask;
  char mLocalTarget[128];
  char mLocalTag[64];
  uint32_t mLocalSeq;
};

// ---- the manager
SipRtn sipCallMgrInit(SipEntity *pEntity, SipCallEvtRecvFn callEvtHandler, SipCallMgrType mgrType,
                      SipCallParm ccParm);
SipRtn sipCallMgrTerm();
SipRtn sipCallSetTraceFn(SipCallTraceFn callTraceFn);
SipRtn sipCallGetDefaultParm(SipCallParm *pCcParm);
SipRtn sipCallGetCallParm(SipCallParm *pCcParm);
// New calls copy the manager's parameters; running calls keep theirs.
SipRtn sipCallSetCallParm(SipCallParm *pCcParm);
// Only before the call has gone past Proceeding.
SipRtn sipCallSetCallParm(SipCallId callId, SipCallParm *pCallParm);
SipRtn sipCallLoadData(unsigned char clustId);
SipRtn sipCallSyncWithUser(unsigned char clustId);
SipRtn sipCallClearData(unsigned char clustId);

// ---- calls
SipRtn sipCallCreate(SipCallId *pCallId, SipTpInfo tpInfo, SipCallCreateInfo *pInfo);
// Removes the call at once: nothing sent, nothing reported.
SipRtn sipCallTerm(SipCallId callId);
SipRtn sipCallSendRelSignal(SipCallId callId);
SipRtn sipCallMakeReq(SipCallId callId, SipMethod method, SipMsgId *pMsgId);
// cseq: the number of the request answered, where two of the method may be pending; 0 the oldest
// (an INVITE: the one still waiting for its final answer).
SipRtn sipCallMakeRsp(SipCallId callId, SipMethod method, unsigned short rspCode, SipMsgId *pMsgId,
                      uint32_t cseq = 0);

// ---- commands
SipRtn sipCallInitiate(SipCallId callId, SipMsgId msgId);
SipRtn sipCallAccept(SipCallId callId, SipMsgId msgId);
SipRtn sipCallAnswer(SipCallId callId, SipMsgId msgId);
SipRtn sipCallReject(SipCallId callId, SipMsgId msgId);
SipRtn sipCallAck(SipCallId callId, SipMsgId msgId);
SipRtn sipCallCancel(SipCallId callId, SipMsgId msgId);
SipRtn sipCallRelease(SipCallId callId, SipMsgId msgId);
SipRtn sipCallSubReq(SipCallId callId, SipMsgId msgId);
SipRtn sipCallSubRsp(SipCallId callId, SipMsgId msgId);

// ---- authentication of a terminating call
SipRtn sipCallSetAuth(SipCallId callId, SipAuthInfo *pAuthInfo);
// msgId 0: the call builds the 401 (or 407) itself.
SipRtn sipCallReqAuth(SipCallId callId, Boolean isProxyAuth, SipMsgId msgId);

// ---- one call
SipRtn sipCallGetState(SipCallId callId, SipCallState *pCallState);
SipRtn sipCallGetRelCause(SipCallId callId, SipCallRelCause *pCause, SipCallRelLoc *pLoc);
SipRtn sipCallGetInfo(SipCallId callId, SipCallInfo *pCallInfo);
// Whether one of the call's dialogs, early ones too, has tag as its far end's: the branch a
// message relayed from another leg belongs to.
SipRtn sipCallHasRemoteTag(SipCallId callId, const char *tag, Boolean *pHas);
// *pCount: requests of method the call's dialogs received and have not answered finally.
SipRtn sipCallCountPendingReq(SipCallId callId, SipMethod method, uint32_t *pCount);
// *pCount: requests the call's dialogs sent or received still waiting for their final answer
// (ACK and CANCEL aside); a call being ended waits for them.
SipRtn sipCallCountAwaiting(SipCallId callId, uint32_t *pCount);
SipRtn sipCallGetNxHop(SipCallId callId, SipTpInfo *pNxHop);
SipRtn sipCallSetNxHop(SipCallId callId, SipTpInfo nxHop);
SipRtn sipCallSetTpInfo(SipCallId callId, SipTpInfo tpInfo);
SipRtn sipCallSetLocalInfo(SipCallId callId, SipCallLocalInfo *pLocalInfo);
// The pointer means something only to the process that stored it.
SipRtn sipCallSetUserPtr(SipCallId callId, void *pUserPtr);
SipRtn sipCallGetUserPtr(SipCallId callId, void **ppUserPtr);
SipRtn sipCallIsAcked(SipCallId callId, Boolean *isAcked);
// *pPending: the call's initial INVITE still waits for its final response - on a terminating
// call the one this side sends (a received CANCEL leaves it owed), on an originating call the
// one the far end sends (after our CANCEL too, until a final response or a 2xx crossing it).
SipRtn sipCallIsFinalRspPending(SipCallId callId, Boolean *pPending);
SipRtn sipCallCheckSessTimer(SipCallId callId, Boolean *pIsRunning);
// *sessIntervalTooBrief: the request's Session-Expires is below the call's Min-SE.
SipRtn sipCallCheckSessExpires(SipCallId callId, SipMsgId msgId, Boolean *sessIntervalTooBrief);
inline unsigned char sipCallGetClustId(SipCallId callId) {
  return static_cast<unsigned char>(callId >> 56);
}

// Into a static buffer; empty for null.
const char *STR_SipCallInfo(const SipCallInfo *pInfo);

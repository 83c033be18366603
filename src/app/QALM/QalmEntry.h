// The entries through which the call model hands its inputs to the application: the
// transaction-user choice for a new request, the routing block's answers, the Cx answers and
// HSS/operator requests of the Diameter-interface block, the call manager's events and the
// call notifications (operator release, the announcement service's reports). Each finds the
// context the input belongs to and runs that context's BCSM or the registrar with it.
#pragma once

#include <cstdint>

#include "base/Gen/GenUtil.h"
#include "platform/Ipc/IpcEntity.h"
#include "platform/Ipc/IpcType.h"
#include "sip/SipCallMgr/SipCallType.h"
#include "sip/SipCom/SipEntity.h"
#include "sip/SipCom/SipTpType.h"
#include "sip/SipCom/SipType.h"

// ---- events of the call BCSM: class 0x8 with the call manager's event number, the operator
// release, the Cx profile answer and the announcement service's two reports (class 0x200 with
// the message id).

constexpr uint64_t bcmCallEvtId_Base = 0x800000000ull;
constexpr uint64_t bcmCallEvtId_Initiated = 0x800000001ull;
constexpr uint64_t bcmCallEvtId_Accepted = 0x800000002ull;
constexpr uint64_t bcmCallEvtId_Rejected = 0x800000003ull;
constexpr uint64_t bcmCallEvtId_Answered = 0x800000004ull;
constexpr uint64_t bcmCallEvtId_Ack = 0x800000005ull;
constexpr uint64_t bcmCallEvtId_Canceled = 0x800000006ull;
constexpr uint64_t bcmCallEvtId_Released = 0x800000007ull;
constexpr uint64_t bcmCallEvtId_SubReq = 0x800000008ull;
constexpr uint64_t bcmCallEvtId_SubProvRsp = 0x800000009ull;
constexpr uint64_t bcmCallEvtId_SubSuccRsp = 0x80000000aull;
constexpr uint64_t bcmCallEvtId_SubFailRsp = 0x80000000bull;
constexpr uint64_t bcmCallEvtId_ReqTimeout = 0x80000000cull;
constexpr uint64_t bcmCallEvtId_InvalidStateReq = 0x80000000dull;
constexpr uint64_t bcmCallEvtId_Authenticated = 0x80000000eull;
constexpr uint64_t bcmCallEvtId_AuthFailed = 0x80000000full;
constexpr uint64_t bcmCallEvtId_Terminated = 0x800000010ull;
constexpr uint64_t bcmCallEvtId_No2xxAck = 0x800000011ull;
constexpr uint64_t bcmCallEvtId_NeedSync = 0x800000012ull;
constexpr uint64_t bcmCallEvtId_GlareAnswered = 0x800000013ull;
constexpr uint64_t bcmCallEvtId_NoRespond = 0x800000014ull;
constexpr uint64_t bcmCallEvtId_NoAnswer = 0x800000015ull;
constexpr uint64_t bcmCallEvtId_SessExpired = 0x800000016ull;
constexpr uint64_t bcmCallEvtId_UpdateSess = 0x800000017ull;
constexpr uint64_t bcmCallEvtId_ServerTrsTimeout = 0x800000018ull;
// No call-manager event has this number.
constexpr uint64_t bcmCallEvtId_ReleaseCallByOper = 0x80000001bull;

constexpr uint64_t bcmCxEvtId_rsCxRegNotify = 0x4002950bcaull;
constexpr uint64_t bcmPaEvtId_Base = 0x20000000000ull;

// ---- the operator's release of a call

constexpr uint32_t CSCF_nfRelCall = 0x3950e40;
struct CSCF_nfRelCallType {
  uint64_t mCallId;  // BCSM id of the call
};
static_assert(sizeof(CSCF_nfRelCallType) == 8, "CSCF_nfRelCallType layout");

// ---- transaction-user selection (the stack's user-select plug-in); reads only.

SipUserType qalmSelectFn(SipEntity *pEntity, uint64_t trsId, SipTpInfo tpInfo, uint64_t msgId);
// Whether this node answers the request itself though its method is one it also passes on: a
// SUBSCRIBE it serves (the stack then checks its Require, as for REGISTER and OPTIONS).
Boolean qalmSelectAnswersFn(SipEntity *pEntity, uint64_t msgId);

// ---- peer answers and requests

// A routing-block message whose body length the call model has checked.
void qalmNrcRecvFn(uint32_t msgId, void *msg);
// The seven Cx messages of VEVE: answers to this block's requests and HSS/operator requests.
void ipcCxMsgHandler(IpcEntity *entity, IpcConn *conn, IpcMsg *msg, void *userPtr);

// ---- calls

void qalmCallEvtRecvFn(SipCallId legId, SipCallEvt callEvt, SipMsgId msgId, SipTpInfo *pTpInfo,
                       char *encMsg, uint16_t encMsgLen);
// CSCF_nfRelCall, CSCF_nfSessEstablished and CSCF_nfOperComplete.
void qalmCallIpcMsgHandler(IpcEntity *entity, IpcConn *conn, IpcMsg *msg, void *userPtr);

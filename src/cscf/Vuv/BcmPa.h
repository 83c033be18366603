// The announcement service: one context per announcement in progress, in a segment the block's
// instances on the host share. A call's context sits in the call's own slot (the plane of the
// call's cluster, the element of the call's uid), so a call has at most one and its bcsm id
// alone finds it. Requests reach the service only as messages the block sends to itself.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/Gen/GenShmUId.h"
#include "cscf/Msg/MSG_FORMAT_BCM_PA.h"
#include "cscf/Vuv/BcmBcsm.h"
#include "cscf/Vuv/BcmType.h"
#include "platform/ATrc/ATrcApi.h"
#include "platform/Ipc/IpcEntity.h"
#include "sip/SipCom/SipMsgType.h"

// mFlags of BcmPaCTX.
constexpr uint32_t bcmPaFlag_IsTrc = 0x1;

// Read by the block's other instances: the layout is pinned.
struct BcmPaCTX {
  BcsmCtx_ mBcsm;  // mCtxId: the PA id, 0 once ended
  BcmRelCauseInd mRelCauseInd;
  uint32_t mFlags;  // bit 0: the request asked for call trace
  uint64_t mCallID;
  uint64_t mIvrLeg;  // the media-server leg in the call manager, 0 when none
  AS_TRC_CALL_ID mTrcJobs;
  B_failCode mFC;
};
static_assert(sizeof(BcmPaCTX) == 96 && offsetof(BcmPaCTX, mRelCauseInd) == 24 &&
                  offsetof(BcmPaCTX, mFlags) == 48 && offsetof(BcmPaCTX, mCallID) == 56 &&
                  offsetof(BcmPaCTX, mIvrLeg) == 64 && offsetof(BcmPaCTX, mTrcJobs) == 72 &&
                  offsetof(BcmPaCTX, mFC) == 88,
              "BcmPaCTX layout shared by the block's instances");

// The table: a class of its own (not an alias) so that the main object can name it forward.
struct BcmPaMgrTexts {
  [[maybe_unused]] static constexpr const char *sName = "BcmPaMgr";
  [[maybe_unused]] static constexpr const char *sObjName = "BcmPaCTX";
};
class BcmPaMgr : public GenShmUId<BcmPaCTX, BcmPaMgrTexts> {
 public:
  using GenShmUId::GenShmUId;
};
using BcmPaMgr_2_ = BcmPaMgr::Plane;
using BcmPaMgr_2_Ele = BcmPaMgr::Ele;
static_assert(sizeof(BcmPaMgr_2_Ele) == 112, "announcement table element");

// The PIC table of the announcement BCSM: slots 0 to 9 are the originating points the service
// runs through, the others are never entered. A null slot is refused by the engine.
extern BcsmPicFunc paPICFunc[BCSM_PIC_max];

// ---- contexts (the table must be open: DidUror::mPaMgr)

// A fresh context in the call's slot; an older context there is ended first.
BcmPaCTX *bcmPaAssignCTX(uint64_t callId);
// The context of a PA id of this instance that is still the one in its slot.
BcmPaCTX *bcmPaFindCTX(uint64_t paId);
// Whatever context of this instance occupies the call's slot.
BcmPaCTX *bcmPaFindCTXByCallID(uint64_t callId);
void bcmPaSaveInfo(BcmPaCTX *pCTX, const CSCF_PA_PlayAnn *pPA);
// Removes the media-server leg without signalling, cancels the timer and frees the slot.
void bcmPaTermCTX(BcmPaCTX *pCTX);

// ---- messages (built in DidUror::mIpcMsg, sent to this block itself)

Boolean bcmPaRqPlayAnn(uint64_t callId, B_failCode fc, Boolean isTrc, AS_TRC_CALL_ID *pTrcJob);
Boolean bcmPaRqCancelAnn(uint64_t callId, uint64_t paId);
// msgId: the media server's 2xx answer, whose SDP (at most 4,095 bytes) is carried.
Boolean bcmPaNotifySessEstab(BcmPaCTX *pCTX, SipMsgId msgId);
Boolean bcmPaNotifyOperComp(BcmPaCTX *pCTX);
// The handler of both requests: a request becomes an event of the announcement BCSM.
void bcmPaIpcHandler(IpcEntity *entity, IpcConn *conn, IpcMsg *msg, void *userPtr);
// The handler rows of the two requests, ended by an empty row.
extern IpcMsgHandler bcmPaIpc[3];

// ---- start-up

// Opens the table (instance 0 lays it out, the others wait for it), registers the handler rows
// and the announcement BCSM. 1 when the service is ready.
Boolean bcmPaInit();
// Tests: ends this process's table object and its segment handler (the master's removes the
// segment).
void bcmPaResetForTest();

// ---- the media server (MRF) leg

// Kinds of an MRF INFO body, told by its first two characters.
enum BcmPaBody : uint32_t {
  bcmPaBody_OS = 1,  // the play has started
  bcmPaBody_OC = 2,  // the play is complete
  bcmPaBody_max = 3,
};

// Pointers into a call context in shared memory: valid while the call context exists.
struct BcmCtxInfo {
  char *mCallingURI;
  char *mCalledURI;
  char *mLocalSDP;
};

struct T_domainAddr;
Boolean bcmPaQueryMrfAddr(BcsmCtx_ *pBCSM, AS_TRC_CALL_ID *pTrcJobs);
// The MRF leg with its INVITE sent: its call id, or 0. ctxId: the call's bcsm id.
uint64_t bcmPaSendMsg_INVITE(BcsmCtx_ *pBCSM, uint64_t ctxId, T_domainAddr *pMRF);
uint64_t bcmPaCreateCall(BcsmCtx_ *pBCSM, char *callingURI, T_domainAddr *pMRF);
SipMsgId bcmPaMakeINVITE(BcsmCtx_ *pBCSM, uint64_t callId, char *pSDP);
Boolean bcmPaSendMsg_ACK(uint64_t callId);
Boolean bcmPaSendMsg_INFO(uint64_t callId, B_failCode fc);
Boolean bcmPaSendResp(uint64_t callId, SipMethod method, uint16_t rspCode);
Boolean bcmPaGetMsgBody(SipMsgId msgId, BcmPaBody *pBody);
Boolean bcmCtxGetInfo(uint64_t bcsmId, BcmCtxInfo *pInfo);
// The PIC functions of the announcement BCSM (slots 0 to 9 of paPICFunc).
void bcmPa_Null(BcsmEvent_ *pEvt);
void bcmPa_AuthAttempt(BcsmEvent_ *pEvt);
void bcmPa_EvaliFC(BcsmEvent_ *pEvt);
void bcmPa_AnalyzeNumber(BcsmEvent_ *pEvt);
void bcmPa_SelectRoute(BcsmEvent_ *pEvt);
void bcmPa_SendCall(BcsmEvent_ *pEvt);
void bcmPa_Alerting(BcsmEvent_ *pEvt);
void bcmPa_Active(BcsmEvent_ *pEvt);
void bcmPa_Abandon(BcsmEvent_ *pEvt);
void bcmPa_Disconnect(BcsmEvent_ *pEvt);

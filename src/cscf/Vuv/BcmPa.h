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

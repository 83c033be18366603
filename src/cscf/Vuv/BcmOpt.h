// The OPTIONS domain-status service's contexts: one per exchange, in a process-local growable
// pool (not shared, not replicated, no lock) whose element index is the context's number in its
// bcsm id. The pool starts with 10 elements and grows by 5 whenever it is full.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/Gen/GenArray.h"
#include "cscf/Msg/MSG_FORMAT_NRCM.h"
#include "cscf/Vuv/BcmBcsm.h"
#include "platform/ATrc/ATrcApi.h"
#include "sip/SipCom/SipTpType.h"
#include "sip/SipCom/SipTrsType.h"

// mFlags of BcmOptCTX.
constexpr uint32_t bcmOptFlag_IsTrc = 0x1;

struct BcmOptCTX {
  BcsmCtx_ mBcsm;  // type BCSM_TYPE_opt; no BCSM timer is ever set
  uint32_t mFlags;
  // Originating: the request of the domain-status block; terminating: the one built from the
  // peer's OPTIONS. A new pool element starts with the default IPC address in mSysIpcAddr.
  CSCF_TcpDomSts_RQ mRQ;
  SipTrsId mTrsId;  // 0 when none is held
  AS_TRC_CALL_ID mTrcJobs;
  char mOrgReqURI[128];
  char mCallingURI[128];
};
static_assert(offsetof(BcmOptCTX, mFlags) == 24 && offsetof(BcmOptCTX, mRQ) == 32 &&
                  offsetof(BcmOptCTX, mTrsId) == 120 && offsetof(BcmOptCTX, mTrcJobs) == 128 &&
                  offsetof(BcmOptCTX, mOrgReqURI) == 144 &&
                  offsetof(BcmOptCTX, mCallingURI) == 272 && sizeof(BcmOptCTX) == 400,
              "BcmOptCTX layout");

// The pool: a class of its own (not an alias) so that the main object can name it forward.
class BcmOptMgr : public GenArray<BcmOptCTX> {
 public:
  using GenArray::GenArray;
};
using BcmOptMgrEle = BcmOptMgr::Ele;

// The pool's first size and growth step.
constexpr uint32_t kBcmOptMgrInitNum = 10;
// A peer's OPTIONS waiting for the domain-status block's answer, at most: each holds a context
// and its transaction until the block answers or the transaction's 32 s end, so a silent block
// would otherwise hold as many as the peers send. Past it, 503 with Retry-After at once.
constexpr uint32_t kBcmOptAskingMax = 16;
constexpr uint32_t kBcmOptMgrGrowNum = 5;

// The pool's grow notification: a CRIT line with the old and the new size.
void bcmOptMgrGrowNotifyFn(void *gen, int oldMaxEleNum);
// The pool as the start-up makes it, with its lines; null when it cannot be made.
BcmOptMgr *bcmOptMgrCreate(void *userArg);

// A fresh context of virtual cluster clustId in the lowest free slot, zeroed, at its null PIC
// for dir; null (with a MIN line) when the pool can neither give nor grow a slot.
BcmOptCTX *bcmOptAssignNewCTX(B_bcsmDir dir, uint8_t clustId);
// The context whose id is exactly bcsmId; null with a MIN line for a free, unknown or reused slot.
BcmOptCTX *bcmOptFindCTX(BcmBcsmId bcsmId);
// Ends a context: its transaction by force, then its slot. No answer is sent.
void bcmOptTermCTX(BcmOptCTX *pCTX);
// Ends every context of a virtual cluster.
void bcmOptReleaseCTX(uint8_t clustId);
// Ends the originating context serving the domain-status block's transaction index, if any.
void bcmOptRelByTrIdx(uint64_t trIdx);
// The terminating contexts in use: peers' OPTIONS waiting for the block.
uint32_t bcmOptCountTerm();
// The transport tuple for sending the context's OPTIONS: UDP from this node's address and
// originating port to the address of the request.
Boolean bcmOptSetTpInfo(BcmOptCTX *pCTX, SipTpInfo *pTpInfo);

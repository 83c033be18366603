// The announcement service's four messages. The call service and the announcement service of
// one block exchange them only with the block itself (source and destination both its own
// physical address), so each is handled on a later pass of the select loop. Bodies are in the
// host's layout (little-endian, natural alignment); the offsets are pinned below.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cscf/CscfCom/CscfComType.h"
#include "platform/ATrc/ATrcApi.h"

constexpr uint32_t CSCF_rqPlayAnn = 0x1950e26;
constexpr uint32_t CSCF_rqCancelAnn = 0x1950e27;
constexpr uint32_t CSCF_nfSessEstablished = 0x3950e28;
constexpr uint32_t CSCF_nfOperComplete = 0x3950e29;

// Play the announcement of a release cause to the caller of a call.
struct CSCF_PA_PlayAnn {
  uint64_t mCallID;  // bcsm id of the call
  B_failCode mFC;
  uint32_t mIsTrc;          // Boolean
  AS_TRC_CALL_ID mTrcJobs;  // zero unless mIsTrc

  void mPutMsg() const;  // the dump at DEB1
};
static_assert(sizeof(CSCF_PA_PlayAnn) == 32 && offsetof(CSCF_PA_PlayAnn, mFC) == 8 &&
                  offsetof(CSCF_PA_PlayAnn, mIsTrc) == 12 &&
                  offsetof(CSCF_PA_PlayAnn, mTrcJobs) == 16,
              "CSCF_PA_PlayAnn layout");

struct CSCF_PA_CancelAnn {
  uint64_t mCallID;
  uint64_t mPaID;  // 0 when the call has not learnt it

  void mPutMsg() const;
};
static_assert(sizeof(CSCF_PA_CancelAnn) == 16 && offsetof(CSCF_PA_CancelAnn, mPaID) == 8,
              "CSCF_PA_CancelAnn layout");

// The media server answered; its SDP, NUL-terminated and zero-filled behind.
struct CSCF_PA_SessEstablished {
  uint64_t mCallID;
  uint64_t mPaID;
  char mSDP[4096];

  void mPutMsg() const;
};
static_assert(sizeof(CSCF_PA_SessEstablished) == 4112 &&
                  offsetof(CSCF_PA_SessEstablished, mPaID) == 8 &&
                  offsetof(CSCF_PA_SessEstablished, mSDP) == 16,
              "CSCF_PA_SessEstablished layout");

struct CSCF_PA_OperComplete {
  uint64_t mCallID;
  uint32_t mResult;  // Boolean: 1 only for a normal release (Q.850 cause 16)
  uint32_t mPad;

  void mPutMsg() const;
};
static_assert(sizeof(CSCF_PA_OperComplete) == 16 && offsetof(CSCF_PA_OperComplete, mResult) == 8,
              "CSCF_PA_OperComplete layout");

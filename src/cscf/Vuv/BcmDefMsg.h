// The block messages the call model serves itself, whatever application runs on it: the SIP
// statistics request and its answer, and the notice that a group of provisioned parameters
// changed; with the default handler table and the HA event handler.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/Ha/HaMsg.h"
#include "platform/Ipc/IpcEntity.h"

constexpr uint32_t CSCF_rqSipStat = 0x1950e3f;
constexpr uint32_t CSCF_rsSipStat = 0x2950e3f;
constexpr uint32_t CSCF_nfShmInfo = 0x3950e3e;

// Which group of provisioned parameters changed.
enum B_sysParaType : int32_t {
  sysParaType_none = 0,
  sysParaType_systemInfo = 1,
  sysParaType_timerInfo = 2,
  sysParaType_authData = 3,
  sysParaType_ldInfo = 4,
  sysParaType_homeDomain = 5,
  sysParaType_diaPeer = 6,
  sysParaType_pcrfList = 7,
  sysParaType_ovldConf = 8,
  sysParaType_numPlan = 9,
  sysParaType_peerPfx = 10,
  sysParaType_all = 11,
};

struct CSCF_nfShmInfoType {
  B_sysParaType mSysParaType;
};
static_assert(sizeof(CSCF_nfShmInfoType) == 4, "CSCF_nfShmInfoType layout");

// The group's name; the empty text for values outside the list.
const char *STR_B_sysParaType(B_sysParaType type);

// The call model's own rows, closed by a null row; the start-up installs it when the
// application gives no table of its own, else registers the rows one by one.
extern IpcMsgHandler defaultIpcMsgHandler[];
void bcmDefaultMsgHandler(IpcEntity *entity, IpcConn *conn, IpcMsg *msg, void *userPtr);

// Status changes of the block's virtual clusters (and service events, logged only).
void bcmHaEventHandler(HaEvent *event);

// Inter-block sends to a block instance named by its parts: a physical host, a virtual server
// or a virtual cluster, the block id and the instance (255: the messaging layer chooses one).
// The address always leaves the relay channel unspecified. Each wrapper sends from the
// process's own entity and answers uTrue when the message was handed to a connection;
// *ipcRdmId receives what the send reported for the relay channel used and must not be null.
// A null msg sends the messaging layer's shared buffer; seqNo 0 takes its next number.
#pragma once

#include <cstdint>

#include "base/Gen/GenUtil.h"
#include "platform/Ipc/IpcType.h"

Boolean ipcAppSend2Phy(uint32_t msgId, uint16_t msgSize, uint32_t hostId, uint32_t blkId,
                       uint32_t instId, int *ipcRdmId, IpcMsg *msg, int seqNo);
Boolean ipcAppSend2VS(uint32_t msgId, uint16_t msgSize, uint32_t vsId, uint32_t blkId,
                      uint32_t instId, int *ipcRdmId, IpcMsg *msg, int seqNo);
// choice: the active side, the standby side or both sides of the cluster.
Boolean ipcAppSend2VC(uint32_t msgId, uint16_t msgSize, uint32_t vcId, uint32_t blkId,
                      uint32_t instId, EnumIpcAddrChoice choice, int *ipcRdmId, IpcMsg *msg,
                      int seqNo);
// An answer to the physical address src as it stands (choice and relay channel kept).
Boolean ipcAppResp(IpcPhysicalID src, uint32_t msgId, uint16_t msgSize, int *ipcRdmId, IpcMsg *msg,
                   int seqNo);

// Common helpers of the OAM transport and the OAM agent: texts of the transport's results and
// states, block addresses from block names and from inter-block addresses, this system's and
// this host's ids, the keys of the agent's statistics tables, and time stamps as
// "%Y%m%d%H%M%S".
//
// Every to-text helper of the OAM library writes into one of two shared static buffers: a
// short one (128 bytes: "Unknown(%d)" texts and block texts) and a long one (10,240 bytes:
// whole messages and packs). A text stays valid until the next helper writes the same buffer.
#pragma once

#include <cstdint>

#include "base/Bk/BkCTCP.h"
#include "base/Bk/BkType.h"
#include "platform/Ipc/IpcType.h"
#include "platform/Oam/OaMsg.h"
#include "platform/Oam/OaType.h"

// ---- texts

const char *oaUtilBkRtn2Str(BkRtn rtn);
const char *oaUtilShmRtn2Str(ShmRtn rtn);
const char *oaUtilOaIfEvent2Str(OaIfEvent event);
const char *oaUtilOaIfType2Str(OaIfType type);
const char *oaUtilOaIfStatus2Str(OaIfStatus status);
const char *oaUtilTCPState2Str(BkCTCPState state);

// "ptr(%p) sys(%d) host(%d), blk(%d), inst(%d)" in the short buffer; null for a null address.
char *oaUtilBlkPhy2Str(const OaBlkPhy *pBlkPhy);
char *oaUtilConnId2Str(const OaBlkPhy *pConnId);

// ---- block ids and addresses

// The configuration's id of a block name, else the private id of the built-in OAM block table.
OaRtn oaUtilGetBlkIdByBlkName(const char *blkName, unsigned char *pBlkId);
// A private id of the built-in table turned, in place, into the configured id of its name.
OaRtn oaUtilGetBlkIdByPrivateId(unsigned char *pBlkId);
// The address of a named block instance; hostId 0 means this host, sysId 255 this system.
OaRtn oaUtilBlkInfo2BlkPhy(const OaIfBlkInfo *pBlkInfo, OaBlkPhy *pRet, unsigned int sysId,
                           unsigned char hostId);
// The OAM manager interface block "OMIF", instance 0, on this host and system.
OaRtn oaUtilGetOmifConnId(OaBlkPhy *pConnId);
// Physical inter-block address with relay channel 15; the system id is dropped.
OaRtn oaUtilConnId2IpcId(const OaBlkPhy *pConnId, IpcPhysicalID *pIpcId);
// The reverse; sysId 255 means this system.
OaRtn oaUtilIpcId2ConnId(const IpcPhysicalID *pIpcId, OaBlkPhy *pConnId, unsigned int sysId);
// This system's id (the system parameter "SYSTEMID"), kept once known; pRetSysId may be null.
OaRtn oaUtilGetSystemId(unsigned int *pRetSysId);

// ---- keys and time

// Keys of the agent's statistics tables: the low 16 bits of the configured prefix, the block
// and the instance (below 100).
OaRtn oaUtilGetShmKey(unsigned char blkId, unsigned char instId, int *pShmKey);
OaRtn oaUtilGetSemKey(unsigned char blkId, unsigned char instId, int *pSemKey);

// Seconds since the epoch as local "%Y%m%d%H%M%S" (15 bytes with the NUL) and back.
OaRtn oaUtilTime2Str(unsigned long long timeVal, char *pBuff, unsigned int buffLen);
OaRtn oaUtilStr2Time(const char *pBuff, unsigned long long &occurTime);

// Test seam: forgets the kept host and system ids.
void oaUtilResetIdsForTest();

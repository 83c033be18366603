// The flat HA client interface over the process's one client object: open and close, event
// handlers (the first registration starts the connection to the HA daemon), questions about
// virtual clusters, servers and addresses answered from the HA shared memory, and the
// switch-over and mode requests sent to the daemon. Every operation answers an HaRtn.
//
// Records handed out by pointer lie in buffers of the client that the next call of the same
// kind overwrites; output arrays belong to the caller and need room for every entry that can
// come (one per used slot of the table scanned, 256 blocks for a server's block list).
#pragma once

#include "base/Bk/BkWorld.h"
#include "platform/Ha/HaEntity.h"
#include "platform/Ha/HaMsg.h"
#include "platform/Ha/HaShm.h"

extern HaEntity *g_HaEntity;

// ---- open, close and registration
HaRtn haOpen();
HaRtn haOpen(BkWorld *pWorld, const char *blockName, xInstID instID);
// Inside an event handler the close takes effect for every caller at once, and the client
// object goes once the dispatch has returned.
void haClose();
HaRtn haRegEvent(HaEventType type, HaEventHandle eventHandle, void *userPtr);

// ---- records
HaRtn haGetVClustByBlkName(const char *blockName, HaVClust **vcList, unsigned *vcNum);
HaRtn haGetVClustByHostBlk(xHostID hostID, const char *blkName, HaVClust **vcList, unsigned *vcNum);
HaRtn haGetMyVClust(HaVClust **myVClust, unsigned *myVClustNum);
HaRtn haGetMyVServer(HaVServer **myVServer, unsigned *myVServerNum);
HaRtn haGetVClustByType(const char *clust_type, HaVClust **vcList, unsigned *vcNum);
HaRtn haGetVClust(xVClustID clustID, HaVClust *vc);
HaRtn haGetVClustByName(const char *clust_name, HaVClust *vc);
HaRtn haGetVServer(xVServerID serverID, HaVServer *pVServer);
HaRtn haGetVClustIp(unsigned id, HaVIP *vip);
// Into one static record whose address is handed out.
HaRtn haGetVClustIp(unsigned id, HaVClustIp **pVCIP);

// ---- id lists
HaRtn haGetVServerList(xBlockID blkID, xVServerID *vsList, unsigned *vsnum);
HaRtn haGetVClustList(xBlockID blkID, xVClustID *vcList, unsigned *vcnum);
HaRtn haGetVServerList4HostID(xHostID hostID, xVServerID *vsList, unsigned *vsNum);
HaRtn haGetBlockList4VServerID(xVServerID vsid, xBlockID *blkList, unsigned *blkNum);
HaRtn haGetAllVClustList(xVClustID *vcList, unsigned *vcnum);
HaRtn haGetAllVServerList(xVServerID *vsList, unsigned *vsnum);
HaRtn haGetAllVClustIpList(unsigned *vipList, unsigned *vipNum);

// ---- names and ids
HaRtn haGetVServerName2ID(const char *vsname, xVServerID *vsid);
HaRtn haGetVClustName2ID(const char *vcname, xVClustID *vcid);
HaRtn haGetVClustID2Name(xVClustID vcid, char *vcname);  // vcname: 64 characters

// ---- active and standby
HaRtn haGetActVServer(xVClustID clustID, xVServerID *serverID);
HaRtn haGetSByVServer(xVClustID clustID, xVServerID *serverID);
HaRtn haGetHostID(xVServerID vsid, xHostID *hostID);
HaRtn haGetActHostID(xVClustID vcid, xHostID *hostID);
HaRtn haGetSByHostID(xVClustID vcid, xHostID *hostID);
HaRtn haIsActVirServer(xVServerID vsid);
HaRtn haIsSByVirServer(xVServerID vsid);
HaRtn haGetPairVServer(xVServerID vsID, HaVServer *pVServer);
HaRtn haGetOAMClusterID(xVClustID *clustID);
Boolean haGetStatus(xVServerID vsID, HaStatus *sts);

// ---- requests and mode
HaRtn haReqSwitchover(xVClustID clustID, Boolean forced);
HaRtn haReqSwitchoverAll(Boolean forced);
HaRtn haGetMyMode(HaMode *pMode);
HaRtn haIsUsefulCmd(HaMode curMode, HaModeCmd cmd, HaMode *pNextMode);
HaRtn haReqChgMode(HaModeCmd cmd);

// ---- other
HaRtn haGetServiceState(Boolean *isAvail);
HaRtn haSetMcIfIdx(unsigned ifidx);
HaRtn haGetMcIfIdx(unsigned *ifidx);

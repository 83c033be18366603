// The flat configuration interface: every block reads hosts, blocks and their instances, keys,
// parameters, link sets and subsystems of the configuration segment through these scfg
// operations, and keeps its own block-status row (start-up complete, version, heartbeat, log
// settings). Results are ScfgRtn codes; callers log a failure with scfgRtn2Str.
//
// Every user opens the library before it uses it and closes it after; the segment stays
// attached until the last user has closed.
#pragma once

#include <sys/types.h>
#include <time.h>

#include <cstddef>
#include <cstdint>

#include "base/Bk/BkTTm.h"
#include "base/Bk/BkWorld.h"
#include "platform/Scfg/ScfgType.h"

struct ScfgHostInfo {
  xHostID mID;
  char mName[SCFG_NAME_LEN];
  SubsysIDList mSubIDList;
  BlkIDList mBlkIDList;
  IpcIDList mIpcIDList;
  LinkSetIDList mLinkSetIDList;
};

struct ScfgBlkInfo {
  xBlockID mID;
  char mName[SCFG_NAME_LEN];
  Boolean mIsVelmo;
  char mMaxInst;  // the low 8 bits of the block's instance maximum
  SCFG_BLK_PRIO mPrio;
  char mPrioStr[SCFG_NAME_LEN];
};

struct ScfgBlkInstInfo {
  IpcID mIpcID;
  char mName[SCFG_NAME_LEN];
  pid_t mPid;
  uint16_t mPort;
  SCFG_BLK_STS mSts;
  SCFG_BLK_DRSN mDRsn;
  SCFG_BLK_RWHO mRWho;
  char mStsStr[SCFG_NAME_LEN];
  char mDRsnStr[SCFG_NAME_LEN];
  char mRWhoStr[SCFG_NAME_LEN];
};

// ---- the library

ScfgRtn scfgOpen();
// Whether the configuration segment is there to be opened, without attaching it (a process asks
// before it locks its memory); false with the cause in `why`: the key, the error text and what
// writes the segment.
bool scfgCanOpen(char *why, size_t cap);
Boolean scfgIsOpen();
ScfgRtn scfgClose();
// The text of a result: copied into buf (10 bytes suffice), or the table's own row when buf is
// null; null for a code outside the table.
const char *scfgRtn2Str(ScfgRtn rtn, char *buf);
// The segment creator's build time and version texts: into buf (64 bytes), or a static buffer
// when buf is null; null when the segment cannot be read.
char *scfgGetLibCrtTime(char *buf);
char *scfgGetLibVersion(char *buf);

// ---- hosts, blocks and instances

ScfgRtn scfgGetHostIDList(HostIDList *hIDList);
ScfgRtn scfgGetBlkIDList(BlkIDList *bidList);
ScfgRtn scfgGetBlkInstIDList(IpcIDList *idList);
// Works whenever the segment is attached, whatever the library's own open state.
ScfgRtn scfgGetBlkHostIDList(xBlockID blkID, HostIDList *idList);

ScfgRtn scfgGetHostInfo(xHostID hid, ScfgHostInfo *hInfo);
ScfgRtn scfgGetHostInfo(const char *name, ScfgHostInfo *hInfo);
ScfgRtn scfgGetMyHostInfo(ScfgHostInfo *hInfo);
ScfgRtn scfgGetMyHostID(xHostID *hid);

ScfgRtn scfgGetBlkInfo(xBlockID id, ScfgBlkInfo *bInfo);
ScfgRtn scfgGetBlkInfo(const char *name, ScfgBlkInfo *bInfo);
ScfgRtn scfgGetBlkID(const char *name, xBlockID *blkID);
ScfgRtn scfgGetBlkName(xBlockID blkID, char *name);  // name: 64 bytes
ScfgRtn scfgGetBlkName(xBlockID blkID, char *name, size_t size);
ScfgRtn scfgGetBlkMaxInstNum(xBlockID blkID, xui8 *maxInstNum);
ScfgRtn scfgGetBlkMaxStamp(xBlockID blkID, xui32 *maxStamp);

ScfgRtn scfgGetBlkInstInfo(IpcID ipcid, ScfgBlkInstInfo *biInfo);
ScfgRtn scfgGetBlkInstInfo(xHostID hid, xBlockID bid, xInstID instID, ScfgBlkInstInfo *biInfo);
ScfgRtn scfgGetBlkInstInfo(xHostID hid, const char *name, xInstID instID, ScfgBlkInstInfo *biInfo);
ScfgRtn scfgGetMyBlkInstInfo(xBlockID bid, xInstID instID, ScfgBlkInstInfo *biInfo);
ScfgRtn scfgGetMyBlkInstInfo(const char *name, xInstID instID, ScfgBlkInstInfo *biInfo);
ScfgRtn scfgGetMyBlkInstInfo(pid_t pid, ScfgBlkInstInfo *biInfo);

// The address of a block instance, when the status table holds a row for exactly it.
ScfgRtn scfgGetBlkIpcID(xHostID hid, xBlockID blkID, xInstID instNum, IpcID *ipcID);
ScfgRtn scfgGetBlkIpcID(xHostID hid, const char *bName, xInstID instNum, IpcID *ipcID);
ScfgRtn scfgGetBlkIpcID(const char *name, xHostID hid, xInstID instNum, IpcID *ipcID);
ScfgRtn scfgGetMyIpcID(xBlockID bID, xInstID instID, IpcID *ipcID);
ScfgRtn scfgGetMyIpcID(const char *bName, xInstID instID, IpcID *ipcID);
// The running (alive or normal) instance of process pid on host hid.
ScfgRtn scfgGetBlkIpcID(xHostID hid, pid_t pid, IpcID *ipcID);

// One line in a static buffer of 1,024 bytes; empty for a null record.
char *scfgBlkInfo2Str(const ScfgBlkInfo *bInfo);
char *scfgBlkInstInfo2Str(const ScfgBlkInstInfo *binst);

// ---- keys, parameters, names and lists

ScfgRtn scfgGetSysParamValue(const char *name, char *value, size_t size);
ScfgRtn scfgGetSysParamValue(const char *name, char *value);  // value: 64 bytes
ScfgRtn scfgGetShmKey(const char *keyName, xui32 *pKey);
ScfgRtn scfgGetSemKey(const char *keyName, xui32 *pKey);
ScfgRtn scfgGetHostID(const char *hostname, xHostID *hid);
ScfgRtn scfgGetLinkSetID(const char *linkName, xLinkSetID *linkID);
ScfgRtn scfgGetSubsysID(const char *name, xSubID *sid);

ScfgRtn scfgGetHostName(xHostID hostid, char *name, size_t size);
ScfgRtn scfgGetHostName(xHostID hostid, char *name);  // name: 64 bytes
ScfgRtn scfgGetSubsysName(xSubID sid, char *name, size_t size);
ScfgRtn scfgGetSubsysName(xSubID sid, char *name);  // name: 64 bytes

ScfgRtn scfgGetHostBlkIDList(xHostID hostid, BlkIDList *idList);
ScfgRtn scfgGetHostBlkIpcIDList(xHostID hostid, IpcIDList *idList);
ScfgRtn scfgGetHostSubsysIDList(xHostID hID, SubsysIDList *idList);
ScfgRtn scfgGetSubsysIDList(xHostID hid, SubsysIDList *idList);
ScfgRtn scfgGetSubsysBlkIDList(xSubID sid, BlkIDList *idList);
ScfgRtn scfgGetHostLinkSetIDList(xHostID hostid, LinkSetIDList *lsIDList);
// Every subsystem, at most the list's 32.
ScfgRtn scfgGetSubsysIDList(SubsysIDList *idList);

// ---- one block instance's status row

ScfgRtn scfgGetBlkInstPID(IpcID ipcID, pid_t *pid);
ScfgRtn scfgGetBlkInstPort(IpcID ipcID, xui16 *port);
ScfgRtn scfgGetBlkInstSts(IpcID ipcID, SCFG_BLK_STS *blkSts);
ScfgRtn scfgGetBlkInstStsStr(IpcID ipcID, char *blkStsStr);  // 64 bytes
ScfgRtn scfgGetBlkInstStsStr(IpcID ipcID, char *blkStsStr, size_t size);

// The configured port of an instance (0 to the block's instance maximum).
ScfgRtn scfgGetBlkInstPort(xBlockID blkID, xInstID instID, xui16 *port);
ScfgRtn scfgGetBlkInstPort(const char *blkName, xInstID instID, xui16 *port);

// ---- link sets and host addresses

ScfgRtn scfgGetLinkSet(xLinkSetID linkID, LinkSet *linkSet);
// The address of the host's first link set (ascending id) whose type has every bit of lcType,
// copied with its NUL into ipAddr of ipAddrLen bytes, and its IP version.
ScfgRtn scfgGetHostLinkSetIpAddr(xHostID hostID, BkIPvMode *ipmode, char *ipAddr, xi32 ipAddrLen,
                                 xui32 lcType);
ScfgRtn scfgGetHostIpcAddr(xHostID hostID, BkIPvMode *ipmode, char *ipcAddr, xi32 ipcAddrLen);
ScfgRtn scfgGetHostMcLocAddr(xHostID hostID, BkIPvMode *ipmode, char *mcLocAddr, xi32 mcLocAddrLen);
// Whether block bName is configured on host hostid (0: yes, scfgRtnNotExist: no).
ScfgRtn scfgGetHostBlkName(xHostID hostid, const char *bName);

// Static buffers of 1,024 bytes (124 for the time); empty for a null record.
char *scfgUtilBlkSts2Str(const BlkSts *sts);
char *scfgUtilTimeStamp2Str(xTimeStamp time);
char *scfgLinkSet2Str(const LinkSet *linkSet);

// ---- this instance's block-status row and heartbeat

// Marks start-up complete and starts the heartbeat on pWorld's 100 ms wheel, with the period
// of "PLSM_TIMESTAMP_INTV" in seconds (1 to 86,400; 1 s otherwise).
ScfgRtn scfgStartTimestamp(BkWorld *pWorld, IpcID ipcID);
ScfgRtn scfgSetBlkStartupComp(IpcID ipcID);
// One heartbeat; with logCheck the row's log level and mask become the process's.
ScfgRtn scfgSetBlkTimestamp(IpcID ipcID, Boolean logCheck);
Boolean ttmStampHandle(BkTTm *ttm);
ScfgRtn scfgPutVersion(IpcID ipcID, const char *version, const char *time);
// pLogStr, when given: 1,024 bytes.
ScfgRtn scfgGetBlkLogInfo(xHostID hID, const char *bName, xInstID instNum, xui32 *pLogLevel,
                          xui32 *pLogMask, char *pLogStr);
ScfgRtn scfgSetBlkInfo(IpcID ipcID, pid_t pid, time_t loadTime);
ScfgRtn scfgGetSignature(uint64_t *pSignature);
ScfgRtn scfgGetLoadingStatus(Boolean *isComplete);

// Text forms of the messaging library for log lines: addresses, message heads, states and
// results, the printers of the IPC shared-memory tables, the version texts and small helpers.
//
// Every helper returns text in a static buffer of its own that its next call overwrites. The
// address and head helpers share one buffer: a text from one of them lasts until the next call
// of any of them. A caller's own buffer for an address holds IPC_UTIL_ADDR_STR_LEN bytes.
#pragma once

#include "base/Bk/BkCTCP.h"
#include "platform/Ipc/IpcShm.h"
#include "platform/Ipc/IpcType.h"

// The longest address text, a server's of no valid choice, and its NUL.
constexpr unsigned IPC_UTIL_ADDR_STR_LEN = 85;

char *ipcUtilPhAddID2Str(IpcPhysicalID id, char *obuff = nullptr);
char *ipcUtilVirServerID2Str(IpcVirServerID id, char *obuff = nullptr);
char *ipcUtilVirClustID2Str(IpcVirClustID id, char *obuff = nullptr);
char *ipcUtilAddrID2Str(IpcAddrID id, char *obuff = nullptr);
char *ipcUtilMsgHead2Str(const IpcMsgHead *head);
const char *ipcUtilAddrChoice2Str(EnumIpcAddrChoice choice);

const char *ipcUtilEntityChoice2Str(EnumIpcEntityChoice choice);
const char *ipcUtilConnClass2Str(EnumIpcConnClass cls);
const char *ipcUtilConnState2Str(EnumIpcConnState state);
const char *ipcUtilConnWith2Str(EnumIpcConnWith with);
const char *ipcUtilHostState2Str(EnumIpcHostState state);
const char *ipcUtilBlkState2Str(EnumIpcBlkState state);
const char *ipcRtn2Str(IpcRtn rtn);

// The state of an IPC connection from its stream connection's.
EnumIpcConnState ipcUtilBkCTCPSt2IpcSt(BkCTCPState state);

// Printers of the IPC shared memory: one row as text, or a whole table as CRIT lines.
char *ipcUtilPrintShmHostInfo(const IpcHostInfo *row);
void ipcUtilPrintShmHostInfoArray(IpcShm *shm);
char *ipcUtilPrintShmRdmInfo(const IpcRdmInfo *row);
void ipcUtilPrintShmRdmInfoArray(IpcShm *shm);
char *ipcUtilPrintShmLBlkInfo(const IpcLBlkInfo *row);
char *ipcUtilPrintShmGBlkInfo(const IpcGBlkInfo *row);
void ipcUtilPrintShmLBlkInfoHash(IpcShm *shm);

// The same printers for an entity's view of the segment.
void ipcUtilPrintShmHostInfoArray(IpcEntity *entity);
void ipcUtilPrintShmRdmInfoArray(IpcEntity *entity);
void ipcUtilPrintShmLBlkInfoHash(IpcEntity *entity);
void ipcUtilResetShmStatistics(IpcEntity *entity);

// The descriptor of a connection's stream, -1 without one.
int ipcUtilGetConnFd(IpcConn *conn);

// ---- destinations: whether they can be reached now, read from the IPC segment and the
// topology. None of them changes the segment.

// Any address.
Boolean ipcUtilIsDestOK(IpcEntity *entity, IpcAddrID dest);
// One physical destination through relay channel ridx, as routing asks it: on the given rows
// instead of the tables when given; *isLocal (when given) tells that it is on this host.
Boolean ipcUtilIsDestOK(IpcEntity *entity, IpcPhysicalID dest, unsigned ridx, IpcLBlkInfo *lbinfo,
                        IpcGBlkInfo *gbinfo, Boolean *isLocal);
Boolean ipcUtilIsDestOK(IpcEntity *entity, IpcVirServerID dest);
Boolean ipcUtilIsDestOK(IpcEntity *entity, IpcVirClustID dest);
// A physical destination through the relay channel of the address (15: any channel).
Boolean ipcUtilIsDestOK(IpcEntity *entity, IpcPhysicalID dest);
// The same, taken as a block of this host.
Boolean ipcUtilIsLDestOK(IpcEntity *entity, IpcPhysicalID dest);
// Whether an address leads to this host.
Boolean ipcUtilIsToLocalHost(IpcEntity *entity, EnumIpcAddrChoice choice, unsigned id);
Boolean ipcUtilIsToLocalHost(IpcEntity *entity, IpcPhysicalID dest);
// Whether the destination's host can be reached through relay channel rinst.
Boolean ipcUtilIsRemoteHostOK(IpcEntity *entity, IpcPhysicalID dest, unsigned rinst);
Boolean ipcUtilIsRemoteHostOK_By_Shm(IpcShm *shm, IpcPhysicalID dest, unsigned rinst);
// Whether a message is for the sending instance itself, and so for the loop connection.
Boolean ipcUtilIsNeedLoopBack(IpcEntity *entity, IpcMsg *msg);
Boolean ipcUtilIsForLoopBack(IpcEntity *entity, IpcConn *conn, IpcMsg *msg);
// The number of block instances an address names, from the topology alone, into *num.
Boolean ipcUtilGetDestBlkNum(IpcEntity *entity, IpcAddrID dest, unsigned *num);
// Relay channels per host as the topology gives them; 0 when it cannot tell.
unsigned ipcUtilGetMaxRdmNum4HostFromCfg();
Boolean ipcUtilIsHostRunning(const IpcHostInfo *row, IpcEntityChoice kind);
Boolean ipcUtilIsBlkRunningSt(IpcBlkState state);
Boolean ipcUtilIsVirtualAddr(IpcAddrID addr);

extern "C" void libIpcVer(char *rel, char *ver, char *tim);

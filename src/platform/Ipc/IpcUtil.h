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

constexpr unsigned IPC_UTIL_ADDR_STR_LEN = 82;  // the longest address text and its NUL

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

extern "C" void libIpcVer(char *rel, char *ver, char *tim);

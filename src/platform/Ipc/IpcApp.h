// The flat interface of inter-block messaging. Every function takes the entity last and falls
// back to the process entity (g_IpcEntity) when it is null, unless said otherwise.
#pragma once

#include <cstdint>

#include "platform/Ipc/IpcConn.h"
#include "platform/Ipc/IpcEntity.h"
#include "platform/Ipc/IpcType.h"

// Options of a direct connection.
struct IpcConnOpt {
  BkIPvMode mIpMode;
  // Both host names hold at most 63 characters plus the terminating NUL, which must be there
  // because they are printed as strings when a connection request fails.
  char mLocalHostName[64];
  Boolean mReconnect;
  uint32_t mRetryTout;
  uint32_t mRetryNum;
  char mRemoteHostName[64];
  uint16_t mRemotePort;
};
// The first three fields fill 72 bytes, the two retry values bring it to 80, the remote name to
// 144 and the port to 146; 4-byte alignment pads that to 148. A changed field breaks the build
// here.
static_assert(sizeof(IpcConnOpt) == 148, "direct connection options");

// ---- start-up

IpcRtn ipcInitOptSetDefault(IpcInitOpt *opt);
// Picks the connection counts from the choice; use the next form to set them yourself.
IpcRtn ipcInit(BkWorld *world, const char *blkName, uint8_t instID, IpcMsgHandler *msgHandler,
               void *userPtr, IpcEntityChoice choice, IpcEntity **ppEntity);
// opt is required here, and ppEntity may be null.
IpcRtn ipcInit(BkWorld *world, const char *blkName, uint8_t instID, IpcMsgHandler *msgHandler,
               void *userPtr, IpcInitOpt *opt, IpcEntityChoice choice, IpcEntity **ppEntity);
// Pointers to the entity kept elsewhere are invalid afterwards.
IpcRtn ipcTerm(IpcEntity *pEntity);

// ---- sending; *rdmID is the relay id (-1 on failure)

IpcRtn ipcSend(IpcMsg *pMsg, int32_t *rdmID, IpcConn *pConn, IpcEntity *pEntity);
// rdmID must not be null, while a null pMsg selects the shared g_IpcMsg.
IpcRtn ipcSend2Phy(IpcMsgID msgID, uint16_t msgSize, IpcPhysicalID destID, int32_t *rdmID,
                   IpcMsg *pMsg, uint32_t seqNo, IpcEntity *pEntity);
IpcRtn ipcSend2VS(IpcMsgID msgID, uint16_t msgSize, IpcVirServerID destID, IpcVirServerID srcID,
                  int32_t *rdmID, IpcMsg *pMsg, uint32_t seqNo, IpcEntity *pEntity);
IpcRtn ipcSend2VC(IpcMsgID msgID, uint16_t msgSize, IpcVirClustID destID, IpcVirClustID srcID,
                  int32_t *rdmID, IpcMsg *pMsg, uint32_t seqNo, IpcEntity *pEntity);
// The result is the return code alone; no relay id is given back.
IpcRtn ipcDirectSend(IpcMsgID msgID, uint16_t msgSize, IpcConn *pDirectConn, IpcMsg *pMsg,
                     uint32_t seqNo, IpcEntity *pEntity);

// ---- connections

IpcRtn ipcSetDefault(IpcConnOpt *opt);
// A null pOpt selects the values of ipcSetDefault.
IpcRtn ipcReqConnection(IpcPhysicalID addrID, void *userPtr, IpcConn **ppConn, IpcConnOpt *pOpt,
                        IpcEntity *pEntity);
IpcRtn ipcReqConnection(xHostID hostID, const char *blkName, xInstID instID, void *userPtr,
                        IpcConn **ppConn, IpcConnOpt *pOpt, IpcEntity *pEntity);
IpcRtn ipcReqDisConn(IpcConn *pConn, IpcEntity *pEntity);
IpcRtn ipcReqDisConn(IpcPhysicalID addrID, IpcEntity *pEntity);
IpcRtn ipcReqDisConn(xHostID hostID, const char *blkName, xInstID instID, IpcEntity *pEntity);
IpcRtn ipcFindConn(IpcPhysicalID addrID, IpcConn **ppConn, IpcEntity *pEntity);
IpcRtn ipcFindConn(xHostID hostID, const char *blkName, xInstID instID, IpcConn **ppConn,
                   IpcEntity *pEntity);
// A null name with port 0 closes everything the application holds; otherwise name and port select
// by local address, and no match is an error.
IpcRtn ipcReqDisAllAppConn(const char *localHostName, uint16_t port, IpcEntity *pEntity);
IpcRtn ipcInitServer(BkIPvMode ipmode, const char *hname, IpcConn **ppConn, uint16_t port,
                     IpcEntity *pEntity);
IpcRtn ipcResizeOutBuff(IpcConn *conn, uint32_t queueLen, Boolean forced);
// Reads the pointer stored in the connection, not the entity's.
IpcRtn ipcGetUserPtr(IpcConn *pConn, void **ppUserPtr);

// ---- destinations

// ipcRtn_SUCCESS when the destination can be reached now.
IpcRtn ipcIsDestOK(xHostID hostID, xBlockID blkID, xInstID instID, IpcEntity *pEntity);
IpcRtn ipcIsDestOK(IpcAddrID dest, IpcEntity *pEntity);
// The number of block instances the address names, into *num.
IpcRtn ipcGetDestBlkNum(IpcAddrID dest, unsigned int *num, IpcEntity *pEntity);

// ---- entity

IpcRtn ipcGetIPvMode(BkIPvMode *ipmode, IpcEntity *pEntity);
IpcRtn ipcGetUserPtr(void **ppUserPtr, IpcEntity *pEntity);
// The four monitors each hold one function, so setting one replaces its predecessor.
IpcRtn ipcSetUnknownMsgMon(IpcMsgHandleFn unknownMsgHandleFn, IpcEntity *pEntity);
IpcRtn ipcSetEventMon(IpcEventHandlerFn eventHandlerFn, IpcEntity *pEntity);
IpcRtn ipcSetHostStateMon(IpcNotifyHostStateFn notifyHostStateFn, IpcEntity *pEntity);
IpcRtn ipcSetInitCompleteMon(IpcNotifyInitCompleteFn notifyInitCompeteFn, IpcEntity *pEntity);
// Returns ipcRtn_ALREADY if the entity has a handler for the same message id.
IpcRtn ipcRegMsgHandler(IpcMsgHandler *handler, IpcEntity *pEntity);

// One endpoint of the process's IPC entity: the connection to the local IPC system manager, to
// each local relay block (one per relay channel), a direct connection to another block, a
// listening server, a connection accepted by one, or the in-process loop connection. The
// object keeps its transport handle, the peer's address, its kind and state in one packed word,
// traffic counters, and the timer of a pending reconnection. Objects live by value in the
// entity's connection array and never move.
#pragma once

#include <cstdint>

#include "base/Bk/BkCTCP.h"
#include "base/Bk/BkLoopConn.h"
#include "base/Bk/BkTTm.h"
#include "base/Gen/GenArray.h"
#include "base/Util/LogStream.h"
#include "platform/Ipc/IpcShm.h"
#include "platform/Ipc/IpcType.h"

struct BkMcUDP;

// Choice in bits 0-3, class in 4-7, peer kind in 8-15, state in 16-31.
union IpcConnPrimitive {
  uint32_t value;
  struct {
    uint32_t mChoice : 4;
    uint32_t mClass : 4;
    uint32_t mWith : 8;
    uint32_t mState : 16;
  } u;
};
static_assert(sizeof(IpcConnPrimitive) == 4, "the packed kind and state is one word");

// Counters of one period; byte counts include the 24-byte head.
struct IpcConnStatistics {
  uint32_t mTxByte;
  uint32_t mTxPkt;
  uint32_t mTxQCurByte;
  uint32_t mTxQMaxByte;
  uint32_t mTxQCurPkt;
  uint32_t mTxQMaxPkt;
  uint32_t mRxByte;
  uint32_t mRxPkt;

  void updateOnSend(IpcConn *conn, uint32_t length);
  void updateOnRecv(IpcConn *conn, uint32_t length);
  void updateQStat(IpcConn *conn);
  void report(IpcConn *conn);
  // Bytes and messages waiting in the connection's out queue; 0 and 0 without a stream.
  static void getQBytePktFromConn(IpcConn *conn, uint32_t &bytes, uint32_t &packets);
};
LogStream &operator<<(LogStream &out, const IpcConnStatistics &st);

// What a reconnection timer carries (copied into the timer).
struct IpcTConnRetryInfo {
  IpcEntity *mEntity;
  char mLocalHostName[64];
  char mRemoteHostName[64];
  uint16_t mPort;
  uint32_t mRTout;
  uint32_t mRTNum;
  uint32_t mTmID;
  BkIPvMode mIpMode;  // of the first connection, used when a name is no topology host
};

class IpcConn {
 public:
  IpcEntity *mEntity;
  int32_t mArrayID;  // slot in the entity's relay or application set, -1 in none
  IpcPhysicalID mPhID;
  IpcConnPrimitive mPrimitive;
  uint32_t mRetryMaxNum;
  uint16_t mPort;
  union {
    BkCTCPConn *mTCP;
    BkMcUDP *mMcUDP;
    BkLoopConn *mLoop;
  } uc;
  Boolean mReConnect;
  void *mUserPtr;
  IpcConnStatistics mStatCur;
  IpcConnStatistics mStatPrev;
  uint32_t mRetryTmID;
  Boolean mNeedStatistics;
  IpcLBlkInfo *mShmLBlkInfo;
  Boolean mBottleNeck;
  uint32_t mConnArrayID;
  // Nonzero while an accepted connection waits for its authentication request: its entry in
  // the entity's waiting list.
  uint64_t mAuthWaitSeq;

  // A blank connection: default peer address, counters zero, no timer, no transport.
  IpcConn();

  EnumIpcConnChoice mChoice() const { return static_cast<EnumIpcConnChoice>(mPrimitive.u.mChoice); }
  EnumIpcConnClass mClass() const { return static_cast<EnumIpcConnClass>(mPrimitive.u.mClass); }
  EnumIpcConnWith mWith() const { return static_cast<EnumIpcConnWith>(mPrimitive.u.mWith); }
  EnumIpcConnState mState() const { return static_cast<EnumIpcConnState>(mPrimitive.u.mState); }
  void mSetState(EnumIpcConnState s) { mPrimitive.u.mState = static_cast<uint32_t>(s) & 0xFFFF; }
  void mSetWith(EnumIpcConnWith w) { mPrimitive.u.mWith = static_cast<uint32_t>(w) & 0xFF; }

  Boolean mConnInit(IpcEntity *entity, IpcPhysicalID phid, EnumIpcConnChoice choice,
                    EnumIpcConnClass cls, EnumIpcConnWith with, Boolean reconnect,
                    uint32_t connArrayID, uint16_t port);
  void mInit(IpcEntity *entity, EnumIpcConnChoice choice, EnumIpcConnClass cls,
             EnumIpcConnWith with, IpcPhysicalID phid, Boolean reconnect, uint32_t retryNum,
             uint16_t port);

  // The read path of one complete message (network order) received on this connection.
  void mHandleRead(char *buffer, uint32_t length);
  // Writes a host-order message of buffLen bytes; the caller's buffer is host order afterwards.
  Boolean mSend(char *buff, uint32_t buffLen);

  // Authentication.
  Boolean mSendAuth();
  Boolean mHandleAuthIngConn(char *buffer, uint32_t length);
  Boolean mCheckAuth(char *buffer, uint32_t length);
  Boolean mCheckAuthReq(char *buffer, uint32_t length);
  Boolean mCheckAuthRes(char *buffer, uint32_t length);
  Boolean mIsWatcterReq(char *buffer, uint32_t length);

  // Cleans the connection for deletion; the caller frees its element afterwards.
  void mConnClean();
  Boolean mClean();
  Boolean mCleanWithSM();
  Boolean mCleanWithRDM();
  Boolean mCleanWithApp();

  Boolean mResizeOutBuff(uint32_t queueSize, Boolean forced);
  char *mPrintInfo();
  uint32_t mGetRdmInst();
  void mSwitchStat();

  // After a successful write: the bottleneck flag and the counters.
  void mAfterSend(uint32_t length);

  static IpcConn *sSetGCliConn(IpcEntity *entity, BkCTCPConn *tconn);
  // Application-side routing: the relay connection a message without a named connection
  // leaves on, or null; on success the head's unspecified host, virtual server, virtual
  // cluster or instance may be filled in.
  static IpcConn *sGetConnByMsgHead(IpcEntity *entity, IpcMsgHead *head);
  static IpcConn *sGetPConnByMsgHead(IpcEntity *entity, IpcMsgHead *head);
  static IpcConn *sGetVSConnByMsgHead(IpcEntity *entity, IpcMsgHead *head);
  static IpcConn *sGetVCConnByMsgHead(IpcEntity *entity, IpcMsgHead *head);
  // One physical address (in, and out with a chosen instance).
  static IpcConn *sGetPConnByPhAddr(IpcEntity *entity, IpcPhysicalID *addr);
};

GEN_ARRAY_DECLARE(IpcConnArray, IpcConn);
typedef IpcConn *IpcConnPtr;
GEN_ARRAY_DECLARE(IpcConnPtrArray, IpcConnPtr);

// A connection waiting in its out queue above this many messages is in bottleneck.
constexpr uint32_t IPC_CONN_BOTTLENECK_PKTS = 100;
// Reconnection of a closed connection, and the transport's connect retry, in ms.
constexpr uint32_t IPC_CONN_RECONNECT_MS = 5000;
constexpr uint32_t IPC_CONN_RETRY_TOUT = 500;

// Handlers of the entity's stream transport.
void ipcConnCTCPHandleRead(BkCTCPEntity *entity, BkCTCPConn *tconn, char *buffer,
                           unsigned int length);
void ipcConnCTCPHandleEvent(BkCTCPEntity *entity, BkCTCPConn *tconn, BkCTCPState state);
// Handlers of the loop connection.
void ipcLoopHandleRead(BkLoopConn *loop, char *buffer, uint32_t length);
void ipcLoopHandleEvt(BkLoopConn *loop, BkLoopConnState state);
void ipcConnMcHandleRead(BkMcUDP *udp);
// The reconnection timer.
Boolean ipcConnSkPTmTRetryHandleFn(BkTTm *tm);
// Reports and records state s, takes the connection out of the entity's sets and, unless
// doNotDelete, deletes it (the caller must not use it afterwards).
void ipcConnMakeClosed(IpcConn *conn, EnumIpcConnState s, Boolean doNotDelete);

// The relay connection in slot ch of the entity's relay set, or null.
IpcConn *ipcGetConn4RDMByChID(IpcEntity *entity, uint32_t ch);
// The first relay slot in use at or after ch (see the routing), or -1.
int32_t ipcUtilGetRDMInstIDK(IpcEntity *entity, uint32_t ch);

// The access word of an authentication request.
inline uint32_t ipcConnAccessWord(uint32_t src, uint32_t dest, uint32_t multiplier) {
  return src * multiplier + dest;
}

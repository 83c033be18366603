// The messaging endpoint of one block instance in a process. The entity owns the stream
// transport all its TCP connections run on, every connection object, the relay and application
// connection sets, the message-handler table, the application's monitors and the view of the
// IPC shared memory. At start-up it reads its identity from the topology, listens, connects to
// the local IPC system manager and each local relay block, opens a loop connection to itself,
// and then follows those connections and tells the application once everything is up.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "base/Bk/BkCTCP.h"
#include "base/Bk/BkWorld.h"
#include "base/Gen/GenArray.h"
#include "platform/Ipc/IpcConn.h"
#include "platform/Ipc/IpcShm.h"
#include "platform/Ipc/IpcType.h"
#include "platform/Scfg/ScfgParamList.h"

typedef void (*IpcMsgHandleFn)(IpcEntity *entity, IpcConn *conn, IpcMsg *msg, void *userPtr);
typedef void (*IpcEventHandlerFn)(IpcEntity *entity, IpcConn *conn, IpcConnState state);
typedef void (*IpcNotifyInitCompleteFn)(IpcEntity *entity);
typedef void (*IpcNotifyHostStateFn)(IpcEntity *entity, xHostID hostID, IpcHostState state);
typedef Boolean (*IpcNotifyBlkInfoFromAppFn)(IpcEntity *entity, IpcPhysicalID phid, uint16_t port);

// One row of the handler table; a table handed to ipcInit ends with a row whose name is null.
// The name is kept by pointer and must outlive the entity.
struct IpcMsgHandler {
  const char *mMsgName;
  uint32_t mMsgID;
  IpcMsgHandleFn mMsgHandleFn;
  void *mUserPtr;
};
static_assert(sizeof(IpcMsgHandler) == 32, "a handler row is 32 bytes");
GEN_ARRAY_DECLARE(IpcMsgHandlerArray, IpcMsgHandler);

// The message ids of a handler table in row order, side by side in one array, and their rows:
// a received message's id is looked for there and not through every row (each row is an
// allocation of its own). Rows are only ever added to a table: the copy is made again when the
// table's row count or walk bound is not the one it was made at.
struct IpcMsgHandlerIds {
  std::vector<uint32_t> mIds;
  std::vector<IpcMsgHandler *> mRows;
  uint32_t mHeld = UINT32_MAX;
  uint32_t mTop = UINT32_MAX;
};
// The first row of msgID in arr, looked for through ids; null, with the error text
// "msgID(0x..) is not registered", when the table has none.
IpcMsgHandler *ipcFindMsgHandler(IpcMsgHandlerArray *arr, IpcMsgHandlerIds *ids, uint32_t msgID);

struct IpcInitOpt {
  uint32_t mConnQLen;      // buffer and queue length of every stream connection; 0: 0xA0000
  uint32_t mLoopConnQLen;  // queue length of the loop connection
  uint32_t mInterConnNum;  // with mIntraConnNum: the stream entity's slots and growth
  uint32_t mIntraConnNum;
  uint32_t mOpRcvNum;     // recorded and logged only
  uint32_t mOutBuffSize;  // socket buffer length; 0: 0x800000; announced in authentication
};
static_assert(sizeof(IpcInitOpt) == 24, "six words");

constexpr uint32_t IPC_DEFAULT_QLEN = 0xA0000;
constexpr uint32_t IPC_DEFAULT_SOCK_BUFF = 0x800000;
constexpr uint32_t IPC_APP_CONN_ARRAY_NUM = 256;
constexpr uint32_t IPC_HANDLER_ARRAY_NUM = 100;
constexpr uint32_t IPC_STAT_REPORT_MS = 60000;
constexpr uint32_t IPC_MAX_RELAY_INST = 15;
// Room of a relay-side routing result.
constexpr uint32_t IPC_ROUTE_LIST_NUM = 256;

// The system parameter that names the multiplier of the authentication access word, and its
// default; every block of the system must use the same.
constexpr const char *IPC_ACCESS_MULT_PARAM = SCFG_PARAM("IPC_ACCESS_MULT").mName;
constexpr uint32_t IPC_ACCESS_MULT_DEFAULT = SCFG_PARAM("IPC_ACCESS_MULT").mDefaultNum();
// The multiplier as the topology's parameters give it (decimal or 0x hex), else the default.
uint32_t ipcUtilAccessMultiplier();

// Accepted connections that have not authenticated yet: at most this many wait at once (the
// oldest is closed for a new one), each at most this long after its accept. Peers send their
// request as soon as they are connected, so only a silent or foreign client meets either limit.
constexpr const char *IPC_AUTH_WAIT_MAX_PARAM = SCFG_PARAM("IPC_AUTH_WAIT_MAX").mName;
constexpr uint32_t IPC_AUTH_WAIT_MAX_DEFAULT = SCFG_PARAM("IPC_AUTH_WAIT_MAX").mDefaultNum();
constexpr const char *IPC_AUTH_WAIT_MS_PARAM = SCFG_PARAM("IPC_AUTH_WAIT_MS").mName;
constexpr uint32_t IPC_AUTH_WAIT_MS_DEFAULT = SCFG_PARAM("IPC_AUTH_WAIT_MS").mDefaultNum();
// How often the waiting connections are looked at while there are any.
constexpr uint32_t IPC_AUTH_WAIT_SWEEP_MS = 500;
// A system parameter as an unsigned number (decimal or 0x hex) within [lo, hi]; the default
// when it is absent, and with a line naming it when it is not such a number.
uint32_t ipcUtilParamU32(const char *name, uint32_t def, uint32_t lo, uint32_t hi);

class IpcEntity {
 public:
  BkWorld *mWorld;
  BkCTCPEntity *mCTCPEntity;
  IpcEntityChoice mChoice;
  IpcBlkState mMyBState;
  IpcPhysicalID mMyPhID;
  char mMyHostName[17];
  char mMyBlkName[25];
  uint16_t mMyPort;
  uint32_t mRDMIdx;
  Boolean mRegRdmInfoOK[IPC_MAX_RELAY_INST];
  IpcConnArray *mConnArray;
  IpcMsgHandlerArray *mMsgHandlerArray;
  IpcMsgHandleFn mUnknownMsgHandleFn;
  IpcEventHandlerFn mEventHandlerFn;
  IpcNotifyInitCompleteFn mNotifyInitCompleteFn;
  IpcNotifyHostStateFn mNotifyHostStateFn;
  IpcNotifyBlkInfoFromAppFn mNotifyBlkInfoFromAppFn;
  IpcShm *mShm;
  IpcConn *mLocalSvConn;
  IpcConn *mRemoteSvConn;
  IpcConn *mEtcSvConn;
  BkMcUDP *mMcUDP;
  uint32_t mStatReportTmrID;
  IpcConn *mSmConn;
  IpcConn *mLoopConn;
  IpcConnPtrArray *mRdmConnArray;
  uint32_t mRdmCurrentIdx;
  uint32_t mHostCurrentIdx;
  uint32_t mInstCurrentIdx;
  uint32_t mVClustCurrentIdx;
  uint32_t mVServerCurrentIdx;
  IpcConnPtrArray *mAppConnArray;
  uint16_t mRdmConnMaxNum;
  uint16_t mRdmConnOkNum;
  uint16_t mAppDConnMaxNum;
  uint16_t mAppDConnOkNum;
  void *mUserPtr;
  Boolean mIsValid;
  Boolean mIsComplete;
  uint8_t mBlkIdIPCRDM;
  uint8_t mBlkIdIPCSM;
  uint8_t mBlkIdCEPH;
  uint32_t mOutBuffSize;
  uint32_t mLoopConnQLen;
  uint32_t mOpRcvNum;
  BkIPvMode mIpMode;

  // Beyond the record: the access-word multiplier, and the internal timers that carry this
  // entity (cancelled when it goes).
  uint32_t mAccessMult;
  // Accepted connections waiting for their authentication request, oldest first. An entry
  // whose connection has since authenticated or gone (its mAuthWaitSeq no longer the entry's)
  // is dropped when it comes to the front.
  struct AuthWait {
    uint32_t mConnArrayID;
    uint64_t mSeq;
    int64_t mDeadlineMs;
  };
  std::deque<AuthWait> mAuthWaits;
  uint32_t mAuthWaitNum = 0;  // connections still waiting
  uint64_t mAuthWaitSeq = 0;
  uint32_t mAuthWaitMax = IPC_AUTH_WAIT_MAX_DEFAULT;
  uint32_t mAuthWaitMs = IPC_AUTH_WAIT_MS_DEFAULT;
  uint32_t mAuthWaitTmrID = 0;
  // Closed since the last report: past the wait, and for a newer one past the number.
  uint32_t mAuthTimedOut = 0;
  uint32_t mAuthEvicted = 0;
  char mAuthLastPeer[64] = "";
  uint32_t mHostStateTmrID;
  struct RdmChnTmr {
    uint32_t mTmrID;
    uint16_t mChannel;
  };
  std::vector<RdmChnTmr> mRdmChnTmrIDs;
  IpcMsgHandlerIds mMsgHandlerIds;

  // Construction; the caller tests mIsValid. initServer asks for the listening sockets now.
  IpcEntity(BkWorld *world, const char *blkName, uint8_t instID, IpcMsgHandler *msgHandler,
            void *userPtr, const IpcInitOpt &opt, IpcEntityChoice choice, Boolean initServer);
  ~IpcEntity();
  IpcEntity(const IpcEntity &) = delete;
  IpcEntity &operator=(const IpcEntity &) = delete;

  IpcConn *mRequestConnection(IpcPhysicalID phid, const char *localHostName, void *userPtr,
                              Boolean rcnt, uint16_t port, uint32_t retryTout, uint32_t retryNum,
                              EnumIpcConnWith with, BkIPvMode ipmode, const char *remoteHostName);
  IpcConn *mRequestConnection(xHostID hostID, xBlockID blkID, xInstID instID,
                              const char *localHostName, void *userPtr, Boolean rcnt,
                              uint32_t retryTout, uint32_t retryNum, EnumIpcConnWith with,
                              BkIPvMode ipmode, const char *remoteHostName);
  IpcConn *mRequestDirectConn(IpcPhysicalID addr, const char *localHostName, void *userPtr,
                              Boolean rcnt, uint32_t retryTout, uint32_t retryNum,
                              EnumIpcConnWith with, BkIPvMode ipmode, const char *remoteHostName,
                              uint16_t port);
  Boolean mRequestDisConn(IpcConn *conn);
  Boolean mRequestDisConn(xHostID sysID, xBlockID blkID, xInstID instID);
  IpcConn *mInitializeSvConn(BkIPvMode ipmode, const char *hName, uint16_t port);

  void mCheckEntityState(IpcConn *conn, int offset);
  Boolean mIsAllConnOK();
  Boolean mSet2RdmArray(IpcConn *conn);
  Boolean mSet2AppArray(IpcConn *conn);
  void mRegisterNotifyBlkInfoFromAppFn(IpcNotifyBlkInfoFromAppFn fn) {
    mNotifyBlkInfoFromAppFn = fn;
  }

  // The send path: the relay id, -1 on failure.
  int32_t mSend(IpcMsg *msg, IpcConn *conn);

  IpcConn *mFindConn(xHostID sysID, xBlockID blkID, xInstID instID);
  IpcConn *mFindDirectConn(IpcPhysicalID addr);

  // Relay-side routing: the connections a message goes out on, appended to list (room for
  // IPC_ROUTE_LIST_NUM; appending stops there) at *num, which counts them. with tells where
  // the message came from: IpcConnWith_IPCRDM from the relay of another host.
  Boolean mCtrlGetConn4Msg(IpcMsgHead *head, IpcConn **list, uint16_t *num, EnumIpcConnWith with);
  Boolean mCtrlGetPConn4Msg(IpcMsgHead *head, IpcConn **list, uint16_t *num, EnumIpcConnWith with);
  Boolean mCtrlGetLBConn4Msg(IpcMsgHead *head, IpcConn **list, uint16_t *num);
  Boolean mCtrlGetLBallConn4Msg(IpcMsgHead *head, IpcConn **list, uint16_t *num);
  Boolean mCtrlGetRBConn4Msg(IpcMsgHead *head, IpcConn **list, uint16_t *num);
  Boolean mCtrlGetRConn4Msg(uint8_t hostID, IpcConn **list, uint16_t *num);
  Boolean mCtrlGetRBallConn4Msg(IpcMsgHead *head, IpcConn **list, uint16_t *num);
  Boolean mCtrlGetVSConn4Msg(IpcMsgHead *head, IpcConn **list, uint16_t *num, EnumIpcConnWith with);
  Boolean mCtrlGetVCConn4Msg(IpcMsgHead *head, IpcConn **list, uint16_t *num, EnumIpcConnWith with);
  Boolean mCtrlGetLVSConn4MsgSpec(IpcVirServerID dest, IpcConn **list, uint16_t *num);
  Boolean mCtrlGetGVSConn4MsgSpec(IpcVirServerID dest, IpcConn **list, uint16_t *num);
  Boolean mCtrlGetLVCConn4MsgSpec(IpcVirClustID dest, IpcConn **list, uint16_t *num);
  Boolean mCtrlGetGVCConn4MsgSpec(IpcVirClustID dest, IpcConn **list, uint16_t *num);
  Boolean mCtrlGetLVSallConn4Msg(IpcVirServerID dest, IpcConn **list, uint16_t *num);
  // Application connections of one block, appended as above.
  Boolean mFindAppConn(IpcPhysicalID addr, IpcConn **list, uint16_t *num);
  Boolean mFindAppConnInstNotSpec(IpcPhysicalID addr, IpcConn **list, uint16_t *num);
  Boolean mFindAppConnInstToAll(IpcPhysicalID addr, IpcConn **list, uint16_t *num);
  Boolean mFindAppConnInstSpec(IpcPhysicalID addr, IpcConn **list, uint16_t *num);
  Boolean mFindAppConnInstSpec4Rdm(IpcPhysicalID addr, IpcConn **list, uint16_t *num);
  Boolean mFindAppConnInstSpec4Etc(IpcPhysicalID addr, IpcConn **list, uint16_t *num);

  // The number of block instances an address names, added to *num.
  Boolean mGetDestBlkNum(IpcAddrID dest, unsigned int *num);
  Boolean mGetDestBlkNumByPhy(IpcPhysicalID dest, unsigned int *num);
  Boolean mGetDestBlkNumByVS(IpcVirServerID dest, unsigned int *num);
  Boolean mGetDestBlkNumByVC(IpcVirClustID dest, unsigned int *num);
  Boolean mGetDestBlkNumByHostID(unsigned char hostid, unsigned int blkid, unsigned int instid,
                                 unsigned int *num);
  Boolean mGetDestBlkNumByVirServerID(unsigned char vsid, unsigned int blkid, unsigned int instid,
                                      unsigned int *num);
  Boolean mFindMsgHandleFnFromHandleArray(uint32_t msgID, IpcMsgHandler **handler);
  Boolean mRegisterMsgHandler(IpcMsgHandler *msgHandler);
  void mStatisticsReportCb();

  // Gives a connection's element back to mConnArray after cleaning it.
  void mFreeConn(IpcConn *conn);
  // A timer of the 100 ms wheel every ms that carries the entity, its id in *tmrID.
  Boolean mSetRepeatTimer(uint32_t ms, BkTTmHandle fn, uint32_t *tmrID);

  // An accepted connection starts waiting for its authentication request; past the number
  // allowed the oldest waiting one is closed.
  void mAuthWaitAdd(IpcConn *conn);
  // The connection waits no more (its first message came, or it goes).
  void mAuthWaitEnd(IpcConn *conn);
  // Closes the connections that waited too long and reports what was closed since the last
  // report in one line; uFalse once none waits (the sweep timer ends).
  Boolean mAuthWaitSweep();

 private:
  Boolean mInitAfterShm(Boolean initServer);
  Boolean mInitLocalSvConn();
  Boolean mInitLoopConn();
  Boolean mInitRemoteSvConn();
  Boolean mInitConnWithIPCSM();
  Boolean mInitConnWithLocalIPCRDM();
  IpcConn *mNewConn(const char *who);
  // A TCP server connection of the application on port; null when none can be had.
  IpcConn *mNewSvConn(const char *who, uint16_t port);
  // Listens for conn on addr:port, conn standing in *slot meanwhile; on failure the slot is
  // cleared and conn given back.
  Boolean mListen(IpcConn *conn, const char *who, BkIPvMode mode, char *addr, uint16_t port,
                  char pri, IpcConn **slot);
  // Connects conn's transport; the slot is the caller's to give back on failure.
  Boolean mConnect(IpcConn *conn, const char *who, const char *localHostName,
                   const char *remoteHostName, BkIPvMode remoteMode, uint16_t port,
                   uint32_t retryTout, uint32_t retryNum);
  Boolean mPlace(IpcConn *conn, const char *who);
  Boolean mSet2AppArray4Rdm(IpcConn *conn);
  Boolean mSet2AppArray4Etc(IpcConn *conn);
  const char *mLocalName() const;
};

// The process entity and the shared message buffer.
extern IpcEntity *g_IpcEntity;
extern IpcMsg *g_IpcMsg;

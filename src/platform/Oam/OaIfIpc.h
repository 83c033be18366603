// The OAM transport over inter-block messaging: every OAM pack travels as the body of one
// inter-block message OAMA_rqGenMsg, in host byte order. In its own mode the transport starts
// inter-block messaging itself; in the borrowed mode it waits, in status Init, until the
// application hands its messaging entity over. Reachable peers are found by a destination
// check that runs 100 ms after the transport is connected and then every 5 s until every peer
// was reachable in one pass.
#pragma once

#include <cstdint>

#include "base/Bk/BkTTm.h"
#include "base/Bk/BkWorld.h"
#include "platform/Ipc/IpcEntity.h"
#include "platform/Oam/OaMsg.h"
#include "platform/Oam/OaType.h"

// What a transport reports to the interface manager; results are ignored.
typedef OaRtn (*OaIfMgrEventCb)(OaIfType type, OaConnId *connId, OaIfEvent event, void *userPtr);
typedef OaRtn (*OaIfMgrRecvCb)(OaIfType type, OaConnId *connId, uint32_t msgId, uint8_t *buff,
                               uint32_t buffLen, void *userPtr);
struct OaIfMgrCbInfo {
  OaIfMgrEventCb mEventCb;
  OaIfMgrRecvCb mRecvCb;
  void *mUserPtr;
};

struct OaIfTimerInfo {
  uint32_t mId;
  Boolean mEnabled;
};

struct OaIfIpcInfo {
  Boolean mIsInit;  // the transport starts inter-block messaging itself
};

struct OaIfIpcConnList {
  uint32_t mNum;
  OaConnId *mConnId;
};

// The OAM message ids of the OAM agent block family.
constexpr uint32_t OAMA_rqRegMsg = 0x01920DF2;
constexpr uint32_t OAMA_rqGenMsg = 0x01920DF3;
constexpr uint32_t OAMA_rsRegMsg = 0x02920DF2;
constexpr uint32_t OAMA_rsGenMsg = 0x02920DF3;
constexpr uint32_t OAMA_nfRegMsg = 0x03920DF2;
constexpr uint32_t OAMA_nfGenMsg = 0x03920DF3;
// The message id a caller passes for OAMA_rqGenMsg.
constexpr uint32_t OA_IF_DEFAULT_MSG_ID = 0xFFFFFFFF;
// The largest pack one inter-block message carries across a stream connection.
constexpr uint32_t OA_IF_IPC_MAX_PACK = IPC_MSG_STREAM_MAX_BODY;  // 64,976
constexpr uint32_t OA_IF_IPC_CHECK_FIRST_MS = 100;
constexpr uint32_t OA_IF_IPC_CHECK_MS = 5000;

// The name of an OAM agent message id, null for any other.
const char *T_OAMAOaIfIpcMsgName(int MsgId);

class OaIfIpc {
 public:
  OaIfIpc(BkWorld *pBk, OaIfMgrCbInfo *pCbInfo, Boolean isInit, OaRtn *pRetCode);
  ~OaIfIpc();
  OaIfIpc(const OaIfIpc &) = delete;
  OaIfIpc &operator=(const OaIfIpc &) = delete;

  OaRtn mInit(OaIfBlkInfo *pBlkInfo, OaIfConnList *pConnList);
  OaRtn mSetIpcEntity(IpcEntity *pEntity);
  OaRtn mGetIpcEntity(IpcEntity **ppEntity);
  OaRtn mAddMsgId(const char *pMsgName, uint32_t msgId);
  OaRtn mSend(OaBlkPhy *pConnId, uint32_t msgId, uint8_t *pBuff, uint32_t buffLen);
  OaRtn mGetTxBuffer(OaIfTxBuffer *pRet);
  Boolean mIsDestOk(OaBlkPhy *pConnId);
  OaRtn mChkConnList();
  OaRtn mSetTimer(Boolean enabled, uint32_t interval);
  uint32_t mGetMakeSeqId();
  OaRtn mSetStatus(OaIfStatus sts);
  void mSetMsgTable(IpcMsgHandler *pMsgHandler, const char *pMsgName, uint32_t msgId,
                    IpcMsgHandleFn msgFn);
  OaRtn mTerm();

  static void sIpcMsgHandleFn(IpcEntity *entity, IpcConn *conn, IpcMsg *msg, void *userPtr);
  static Boolean sChkDestOkFn(BkTTm *tm);

  Boolean mIsValid;
  BkWorld *mBk;
  Boolean mIsInit;
  IpcEntity *mIpc;
  IpcMsg mMsg;
  IpcMsgHandler mMsgTable[10];
  int32_t mIpcRdmId;
  OaIfStatus mStatus;
  OaIfMgrCbInfo mCbInfo;
  uint32_t mMakeSeqId;
  uint32_t mMsgBodyMax;
  OaBlkPhy mMyBlkPhy;
  OaIfTimerInfo mTimer;
  OaIfIpcConnList mConnList;

 private:
  // One pass of the destination check: true when every peer was reachable.
  bool checkPass(bool report);
};

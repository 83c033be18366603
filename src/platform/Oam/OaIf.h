// The OAM interface manager: the one handle through which the OAM agent library talks to the
// OAM side. It owns the inter-block and TCP transports, uses them by the interface kind (one
// alone, or one first with the other as fallback), keeps one entity per OAM peer with the link
// status each transport reports for it, and turns the two statuses into one stream of link
// events for its user.
#pragma once

#include <cstdint>

#include "base/Bk/BkWorld.h"
#include "base/Gen/GenArray.h"
#include "platform/Oam/OaIfIpc.h"
#include "platform/Oam/OaIfTcp.h"

typedef OaRtn (*OaIfEventCb)(OaConnId *connId, OaIfEvent event, void *userPtr);
typedef OaRtn (*OaIfRecvCb)(OaConnId *connId, uint32_t msgId, uint8_t *buff, uint32_t buffLen,
                            void *userPtr);
struct OaIfCbInfo {
  OaIfEventCb mEventCb;
  OaIfRecvCb mRecvCb;
  void *mUserPtr;
};

struct OaIfStatusPair {
  OaIfStatus mIpc;
  OaIfStatus mTcp;
};

// One OAM peer.
struct OaIfEntity {
  OaConnId mConnId;
  OaIfStatusPair mStatus;
};
GEN_ARRAY_DECLARE(OaIfEntityList, OaIfEntity);

struct OaIfInitOpt {
  BkWorld *mBk;
  OaIfCbInfo mCbInfo;
  OaIfBlkInfo mBlkInfo;
  OaIfConnList mConnList;
  OaIfType mIfType;
  OaIfTcpInfo mTcpInfo;
  OaIfIpcInfo mIpcInfo;
};

constexpr uint32_t OA_IF_ENTITY_NUM = 20;
constexpr uint32_t OA_IF_ENTITY_GROW = 2;

class OaIf {
 public:
  OaIf(BkWorld *pBk, OaIfType ifType, OaIfCbInfo *pCbInfo, Boolean isIpcComm, OaRtn *pRetCode);
  ~OaIf();
  OaIf(const OaIf &) = delete;
  OaIf &operator=(const OaIf &) = delete;

  OaRtn mInit(OaIfBlkInfo *pBlkInfo, OaIfConnList *pConnList, OaIfTcpInfo *pTcpInfo);
  OaRtn mTerm();
  OaRtn mSend(OaBlkPhy *pDstId, uint32_t msgId, uint8_t *pBuff, uint32_t buffLen);
  OaRtn mSendByIpc(OaBlkPhy *pDstId, uint32_t msgId, uint8_t *pBuff, uint32_t buffLen);
  OaRtn mSendByTcp(OaBlkPhy *pDstId, uint8_t *pBuff, uint32_t buffLen);
  OaRtn mGetTxBuffer(OaIfTxBuffer *pRet);
  OaIfEntity *mFindEntity(OaConnId *pConnId);
  OaRtn mAddEntity(OaIfType ifType, OaConnId *pConnId);
  OaRtn mSetStatus(OaIfEntity *pEntity, OaIfType ifType, OaIfStatus ifStatus);

  static OaRtn sEntityEventCb(OaIfType ifType, OaConnId *pSrcId, OaIfEvent event, void *pUserPtr);
  static OaRtn sEntityRecvCb(OaIfType ifType, OaConnId *pSrcId, uint32_t msgId, uint8_t *pBuff,
                             uint32_t buffLen, void *pUserPtr);

  Boolean mIsValid;
  BkWorld *mBk;
  OaIfIpc *mIpc;
  OaIfTcp *mTcp;
  OaIfType mIfType;
  OaIfEntityList *mEntityList;
  OaIfCbInfo mCbInfo;

 private:
  // A peer reached over inter-block messaging becomes known, its IPC status Connected.
  OaIfEntity *learn(OaConnId *pConnId);
  struct Pending {
    OaIfEntity *mEntity;
    OaIfEvent mEvent;
  };
  // While a send learns its destination, the user's events wait here until the pack is out.
  Pending *mPending;
  uint32_t mPendingNum;
};

OaRtn oaIfInit(OaIfInitOpt *pOpt, OaIf **ppNewEntity);
OaRtn oaIfTerm(OaIf *pEnt);
OaRtn oaIfSend(OaIf *pEnt, OaBlkPhy *pDstId, uint8_t *pBuff, uint32_t buffLen, uint32_t msgId);
OaRtn oaIfGetTxBuffer(OaIf *pEnt, OaIfTxBuffer *pRet);
OaRtn oaIfSetIpcEntity(OaIf *pEnt, IpcEntity *pEntity);
OaRtn oaIfGetIpcEntity(OaIf *pEnt, IpcEntity **ppEntity);
OaRtn oaIfAddIpcMsgId(OaIf *pEnt, const char *pMsgName, uint32_t msgId);
OaRtn oaIfChgHostId(OaIf *oaIf, OaBlkPhy *pSrcId, uint32_t hostId);
OaRtn oaIfDisconnGClient(OaIf *oaIf);

// The OAM transport over TCP: OAM packs in TPKT frames. Internal connections go to the
// configured OAM peers, send a 40-byte interface-registration pack as soon as they are up and
// are asked for again whenever they are lost; external connections are accepted on an optional
// server endpoint and must register within 10 s with such a pack, whose source names the peer.
#pragma once

#include <cstdint>

#include "base/Bk/BkCTCP.h"
#include "base/Bk/BkTTm.h"
#include "base/Bk/BkWorld.h"
#include "base/Gen/GenList.h"
#include "platform/Oam/OaIfIpc.h"
#include "platform/Oam/OaMsg.h"
#include "platform/Oam/OaType.h"

struct OaIfTcpInfo {
  OaIfHostInfo mLocalHost;  // where the server endpoint listens
  Boolean mIsListen;
};

enum OaIfTcpConnGet : uint32_t {
  oaIfTcpConnGetInternal = 0,  // to a configured peer
  oaIfTcpConnGetExternal = 1,  // accepted
};

class OaIfTcpEntity;
typedef void (*oaIfTcpEntityTermCb)(OaIfTcpEntity *pEntity, void *pUserPtr);
struct OaIfTcpEntityCbInfo {
  oaIfTcpEntityTermCb mCb;
  void *mUserPtr;
};

// The interface-registration pack: pack header and one message header without body.
constexpr uint32_t OA_IF_TCP_REG_LEN = OA_MSG_PACK_HEADER_LEN + OA_MSG_HEADER_LEN;  // 40
constexpr uint32_t OA_IF_TCP_REG_WAIT_MS = 10000;
// The largest pack one frame carries to a peer: the stream transport reads at most 65,000
// bytes a frame, its 4-byte TPKT head included.
constexpr uint32_t OA_IF_TCP_MAX_PACK = 65000 - 4;  // 64,996

class OaIfTcpEntity {
 public:
  OaIfTcpEntity(BkWorld *pBk, oaIfTcpEntityTermCb termCb, void *pUserPtr, BkCTCPParamsTPKT *pMsg,
                OaRtn *pRetCode);
  ~OaIfTcpEntity();
  OaIfTcpEntity(const OaIfTcpEntity &) = delete;
  OaIfTcpEntity &operator=(const OaIfTcpEntity &) = delete;

  OaRtn mInit(BkCTCPEntity *pTcpEntity, OaIfHostInfo *pDstHost, OaIfBlkInfo *pDstBlk,
              uint8_t hostId, uint32_t dstSysId, OaIfHostInfo *pLocalHost);
  OaRtn mInit(BkCTCPEntity *pTcpEntity, BkCTCPConn *pTcpConn);
  OaRtn mSetConnected();
  OaRtn mSetConnected(OaBlkPhy *pConnId);
  OaRtn mSend(uint8_t *pBuff, uint32_t buffLen);
  OaRtn mReconnect();
  OaRtn mSetTimer(Boolean enabled);
  OaRtn mTerm();
  // Whether conn is this entity's current connection (the transport reuses its records).
  bool mHolds(BkCTCPConn *conn) const;

  static Boolean sConnTimeoutFn(BkTTm *tm);

  Boolean mIsValid;
  OaIfTcpConnGet mConnGetMode;
  BkWorld *mBk;
  BkCTCPEntity *mTcpEntity;
  BkCTCPConn *mTcpConn;
  BkCTCPParamsTPKT *mMsg;
  OaConnId mConnId;
  Boolean mIsInit;
  OaIfTimerInfo mTimer;
  OaIfTcpEntityCbInfo mCbInfo;
  OaIfHostInfo mDstHostInfo;
  BkCTCPMagicKey mTcpKey;

 private:
  OaRtn request();
};

GEN_PLIST_DECLARE(OaIfTcpEntity, OaIfTcpEntity);

class OaIfTcp {
 public:
  OaIfTcp(BkWorld *pBk, OaIfMgrCbInfo *pCbInfo, OaRtn *pRetCode);
  ~OaIfTcp();
  OaIfTcp(const OaIfTcp &) = delete;
  OaIfTcp &operator=(const OaIfTcp &) = delete;

  OaRtn mInit(OaIfBlkInfo *pBlkInfo, OaIfConnList *pConnList, OaIfTcpInfo *pTcpInfo);
  OaRtn mSend(OaBlkPhy *pConnId, uint8_t *pBuff, uint32_t buffLen);
  OaRtn mGetTxBuffer(OaIfTxBuffer *pRet);
  OaIfTcpEntity *mFindEntity(BkCTCPConn *pConn);
  OaIfTcpEntity *mFindEntity(OaBlkPhy *pConnId);
  OaRtn mGetMsgId2ConnId(OaMsgId *pMsgId, OaBlkPhy *pConnId);
  OaRtn mSendRegMsg(OaIfTcpEntity *pEntity);
  OaRtn mDisconnAllGClientConn();
  OaRtn mTerm();

  static void sTcpReadFn(BkCTCPEntity *entity, BkCTCPConn *conn, char *readBuff,
                         unsigned int readPktLen);
  static void sTcpEventFn(BkCTCPEntity *entity, BkCTCPConn *conn, BkCTCPState state);
  static void sTcpEntityTermFn(OaIfTcpEntity *pEntity, void *pUserPtr);

  Boolean mIsValid;
  BkWorld *mBk;
  OaIfTcpEntityList *mEntityList;
  BkCTCPEntity *mTcpEntity;
  BkCTCPConn *mTcpServer;
  BkCTCPParamsTPKT mMsg;
  OaIfMgrCbInfo mCbInfo;
  OaBlkPhy mMyBlkPhy;

 private:
  void onRead(BkCTCPConn *conn, char *readBuff, unsigned int readPktLen);
  void onEvent(BkCTCPConn *conn, BkCTCPState state);
  void report(OaConnId *id, OaIfEvent event);
  void drop(OaIfTcpEntity *e);
  bool configured(uint32_t connId) const;
  // The connection ids of the configured peers: only they may register from outside.
  uint32_t *mConfigured;
  uint32_t mConfiguredNum;
};

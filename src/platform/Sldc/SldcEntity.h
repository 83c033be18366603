// The SIP load-distributor client: one hub connection to the load-distributor block (LD) and
// one connection per instance of its peer block (LP), all to the LD cluster's virtual address.
// It announces the process on every connection, keeps them alive with watchdogs, reports when
// the service comes and goes, hands received messages to the application and sends the
// application's messages: SIP text over UDP in round robin over the LP connections, everything
// else over the hub.
#pragma once

#include <cstdint>

#include "base/Bk/BkCTCP.h"
#include "base/Bk/BkTTm.h"
#include "base/Bk/BkType.h"
#include "base/Bk/BkWorld.h"
#include "platform/Scfg/ScfgParamList.h"
#include "platform/Scfg/ScfgType.h"
#include "platform/Sldc/SldMsg.h"

class SldcEntity;

constexpr uint32_t SLDC_LP_MAX = 16;
constexpr uint32_t SLDC_WATCHDOG_MSEC = 1000;
constexpr uint32_t SLDC_WATCHDOG_MAX = 3;
constexpr uint16_t SLDC_DEF_HUB_PORT = SCFG_PARAM("LDDH_PORT").mDefaultNum();
constexpr uint16_t SLDC_DEF_LP_PORT = SCFG_PARAM("LDSH_PORT").mDefaultNum();
constexpr uint32_t SLDC_QUEUE_LEN = 1048576;

enum SldcEventType : uint32_t {
  sldcEventTypeInService = 0,
  sldcEventTypeOutOfService = 1,
};

typedef void (*SldcMsgHandler)(SldcEntity *entity, SldMsg *msg, void *userPtr);
typedef void (*SldcEventHandler)(SldcEntity *entity, SldcEventType event, void *userPtr);

struct SldcBlkInfo {
  char mBlkName[64];
  uint8_t mVCID;
  uint8_t mInstID;
};
static_assert(sizeof(SldcBlkInfo) == 66, "block address");

struct SldcInitInfo {
  BkWorld *mWorld;
  SldPrcType mType;
  SldIMSEntityType mIMSEntType;
  SldcBlkInfo mMyBlk;
  SldcBlkInfo mSIPLD;
  SldcMsgHandler mMsgHandler;
  SldcEventHandler mEventHandler;
  void *mUserPtr;
};

class SldcEntity {
 public:
  SldcInitInfo mInfo;
  BkCTCPEntity *mCTCPEnt;
  BkCTCPConn *mConn;
  BkCTCPState mConnState;
  SldcEventType mFSState;
  BkCTCPConn *mLpConn[SLDC_LP_MAX];
  Boolean mLpConnected[SLDC_LP_MAX];
  uint32_t mMsgCnt;
  uint32_t mTmrId;
  uint32_t mWatchdogCnt;
  uint32_t mLpMsgCnt[SLDC_LP_MAX];
  uint32_t mLpTmrId;
  uint32_t mLpWatchdogCnt[SLDC_LP_MAX];
  Boolean mIsValid;
  uint8_t mHostID;
  char mHostName[64];
  BkIPvMode mLocalIPVer;
  char mLocalIP[47];
  uint16_t mLocalPort;
  uint16_t mSLD_Port;
  IpcID mSLD_IpcID;
  char mSLD_IP[47];
  BkIPvMode mSLD_IPVer;
  uint16_t mSLP_Port[SLDC_LP_MAX];
  SldcMsg mMsg;
  // Incarnations of the held connections: the transport reuses a released connection's record,
  // so a held pointer is used only while its key still names it.
  BkCTCPMagicKey mConnKey;
  BkCTCPMagicKey mLpConnKey[SLDC_LP_MAX];

  explicit SldcEntity(SldcInitInfo *info);
  ~SldcEntity() {}
  SldcEntity(const SldcEntity &) = delete;
  SldcEntity &operator=(const SldcEntity &) = delete;

  BkRtn mConnect();
  BkRtn mSend(SldMsg *msg);
  BkRtn mDisconnect();
  void mLpDisconnect();

  static void sMkSldMsgVersion(SldMsgVersion *ver);
  static Boolean sChkSldMsgVersion(SldMsgVersion *ver);
  // Debug text of a message at DEB3; reads no further than its header's length.
  static void mSldMsgPrint(SldMsg *msg);

  // Transport and timer callbacks.
  static void sTCPReadHandle(BkCTCPEntity *ent, BkCTCPConn *conn, char *buff, unsigned int len);
  static void sTCPEventHandle(BkCTCPEntity *ent, BkCTCPConn *conn, BkCTCPState state);
  static Boolean sTTmHandle(BkTTm *tm);
  static Boolean sLpTTmHandle(BkTTm *tm);

  // The slot holding conn, -1 when none.
  int mLpIdx(BkCTCPConn *conn) const;
  // The hub connection while it is the one the client asked for, else null.
  BkCTCPConn *mHubConn() const;
  // The connection of an LP slot while it is the one the client asked for, else null.
  BkCTCPConn *mLpConnOf(uint32_t idx) const;

 private:
  Boolean mGetSLDInfo();
  Boolean mGetLdAddr();
  BkRtn mLpConnect();
  BkRtn mLpRequest(uint32_t idx, Boolean again);
  void mLpReConnect(uint32_t idx);
  Boolean mSendPrcInfo();
  Boolean mSendPrcInfo2Lp(BkCTCPConn *conn);
  Boolean mSendWatchdog(BkCTCPConn *conn);
  void mFillPrcInfo();
  void mSetTmr();
  void mLpSetTmr();
  void mRead(BkCTCPConn *conn, char *buff, unsigned int len);
  void mEvent(BkCTCPConn *conn, BkCTCPState state);
  Boolean mTick();
  void mLpTick();
};

// Process-wide: the round-robin index of the LP slots and the overflow events seen.
extern uint32_t g_SldcLpRRIdx;
extern uint32_t g_SldcOverflowCnt;

// The LP block that goes with an LD block name.
const char *sldcLpBlkName(const char *ldBlkName);

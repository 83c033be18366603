// The process's one call-model main object, reached through DidUror::sInstance: identities,
// addresses, capacities and SIP parameters the call model reads, one BCSM engine per BCSM type,
// and the application's callback list.
#pragma once

#include <cstdint>

#include "base/Bk/BkWorld.h"
#include "cscf/CscfCom/CscfComENUM.h"
#include "cscf/CscfCom/CscfComType.h"
#include "cscf/Vuv/BcmBcsm.h"
#include "cscf/Vuv/BcmDefMsg.h"
#include "platform/Ha/HaMsg.h"
#include "platform/Ha/HaShm.h"
#include "platform/Ipc/IpcEntity.h"
#include "platform/Ipc/IpcType.h"
#include "platform/Scfg/ScfgType.h"
#include "platform/Sldc/SldMsg.h"
#include "sip/SipCallMgr/SipCallType.h"
#include "sip/SipCom/SipEntity.h"
#include "sip/SipCom/SipTrsEntity.h"
#include "sip/SipCom/SipType.h"
#include "sip/SipRegCore/SipRegType.h"
#include "sip/SipSubsMgr/SipSubsType.h"

class GssEntity;
class SldcEntity;
struct MimeEntity;
class BcmOptMgr;
class BcmPaMgr;

typedef void (*BcmHaAct2SbyFn)(HaEventStatus *pStatus);
typedef void (*BcmHaSby2ActFn)(HaEventStatus *pStatus);
typedef void (*BcmUserInitFn)();
typedef void (*BcmNrcHandle)(uint32_t msgId, void *pBody);
typedef void (*BcmInitShadowFn)();

// The application's services, every slot optional.
struct BcmCBList {
  IpcMsgHandler *mIpcMsgHandler;
  BcmHaAct2SbyFn mHaAct2SbyFn;
  BcmHaSby2ActFn mHaSby2ActFn;
  SipUserSelectFn mSelectFn;
  SipRequireUasFn mRequireUasFn;  // the requests answered here beside REGISTER and OPTIONS
  SipTrsRecvMsgFn mTrsRecvHandler;
  SipTrsEventFn mTrsEventFn;
  SipTrsTraceFn mTrsTraceFn;
  SipUnusualTraceFn mUnusalTraceFn;
  SipRegEvtRecvFn mRegEvtRecvFn;
  SipRegTraceFn mRegTraceFn;
  SipCallEvtRecvFn mCallEvtRecvFn;
  SipCallTraceFn mCallTraceFn;
  SipSubsEvtRecvFn mSubsEvtRecvFn;
  SipSubsTraceFn mSubsTraceFn;
  BcmUserInitFn mUserInitFn;
  BcmNrcHandle mNrcRecvFn;
  BcmInitShadowFn mInitShadowFn;  // its presence sends database backup through DBRM
  SipRegCtxRemoveFn mRegCtxRemoveFn;
};

// One virtual cluster of this block.
struct BcmClustInfo {
  xVClustID mVClustID;
  HaStatus mHaStatus;
  SipTpInfo mTpInfo[2];  // [0] originating, [1] terminating
  SipTpId mTpID[2];
  void *mUserPtr;
};

struct BcmSldExtInfo {
  Boolean mIsWCardMatched;
  char mVDN[128];
};

// The cluster lookup the members share (and the HA handling): the entry of a cluster id, null
// when the block has none; the last id found is cached, a miss resets the cache to id 0.
BcmClustInfo *bcmClustLookup(unsigned int clustID);
// Empties the lookup cache: a new main object, or clusters laid out anew.
void bcmClustCacheReset();

// The request checks of the stack, answered before any transaction exists: Max-Forwards, the
// Request-URI scheme, Content-Length, Require on the requests this node answers itself (REGISTER
// and those requireUas names; every OPTIONS without it) and Proxy-Require on those it passes on.
// On a failure *pStep names the setter that refused.
SipRtn bcmSipSetChecks(SipEntity *pEntity, SipRequireUasFn requireUas, const char **pStep);

// The memory-lock call of the start-up (null: the system's mlockall), so tests can have it
// refused.
void bcmSetMlockallFn(int (*fn)(int flags));

// The event loop's back-end from the QEL_LOOP setting: "select", or epoll (unset, "epoll",
// anything else with a log line).
BkWorldType didUrorWorldType(const char *setting);

class DidUror {
 public:
  // Zeroed, and the one instance from now on, without start-up: for callers that fill the
  // fields they need themselves.
  DidUror();
  // The start-up's first steps: zeroed, the one instance, the callbacks copied, the block name
  // (at most 63 characters, else mIsValid stays 0 and nothing else is set) and instance, and
  // mWithDBRM from mInitShadowFn.
  DidUror(const char *blkName, unsigned int instID, const BcmCBList *cbList);
  ~DidUror();
  DidUror(const DidUror &) = delete;
  DidUror &operator=(const DidUror &) = delete;

  static DidUror *sInstance;  // null before the constructor runs

  // What the program entry calls: the main object with its first steps, then the rest of the
  // start-up (mStartUp) when the block name was taken; null only when memory is short.
  static DidUror *sCreate(const char *blkName, unsigned int instID, const BcmCBList *cbList);
  // The start-up after the first steps, in its fixed order; mIsValid 1 when every step
  // succeeded. A refused memory lock ends the process with status -1.
  void mStartUp();

  BkWorld *mWorld;
  IpcID mMyIpcID;  // this block instance's address
  xBlockID mBlkID;
  IpcAddrID mMyPhyID;
  IpcAddrID mLCSH;
  IpcAddrID mNRSH;
  char mMyDomain[64];
  char mMyIP[47];
  B_ipVer mMyIPVer;
  char mMyIP4URI[47];
  char mMyDomain_V6[64];
  char mMyIP6[47];
  char mMyIP6URI[47];
  uint16_t mMyOrigPort;
  uint16_t mMyTermPort;
  char mBlkName[64];
  uint8_t mInstID;
  B_sysType mSysType;
  uint32_t mSystemID;  // system parameter "SYSTEMID"
  GssEntity *mGssEntity;
  SipEntity *mSipEntity;
  SldcEntity *mSldcEntity;
  MimeEntity *mMimeEntity;
  IpcMsg mIpcMsg;  // the one outgoing message buffer: filled and sent at once
  uint32_t mClustNum;
  BcmClustInfo mClustInfo[2];
  SipCapaInfo mCapaInfo;
  SipRegParm mRegParm;
  SipCallParm mCallParm;
  SipSubsParm mSubsParm;
  SipTrsCfgTime mCfgTime;
  Boolean mSldcService;
  Boolean mNrcService;
  void *mUserPtr;
  Boolean mIsValid;
  BcmCBList mCBList;
  BcmSldExtInfo mSldExtInfo;
  BcmBcsm *mBcsm[BCSM_TYPE_max];  // null until the type is registered
  BcmOptMgr *mOptMgr;
  Boolean mSvcFeatPref;
  Boolean mIsSequentialFork;
  uint32_t mSeqForkIntv;  // seconds
  char mAnnmPrefix[64];
  BcmPaMgr *mPaMgr;
  uint8_t mDSCP;
  uint32_t mRetryAfter;
  char mBriefBuff[128];
  Boolean mWithDBRM;
  Boolean mSvcGruu;
  Boolean mSvcTempGruu;
  char mGruuEncryptKey[33];
  Boolean mGruuBuiltInKeySaid;  // the built-in GRUU key was reported

  // Stamps the block status and the version, then runs the event loop; returns when either
  // stamp is refused or the loop ends.
  void mRun();
  // A fresh shared-table id: block id in bits 24-31, 0xff in bits 16-23, then the process-wide
  // 16-bit sequence (from 0, wrapping).
  uint32_t mAssignTblID();
  // Registers the engine of a type with its PIC table (BCSM_PIC_max slots); a type already
  // registered keeps its engine.
  Boolean mInitBcsm(B_bcsmType type, const BcsmPicFunc *table);

  // Cluster lookups through the one-entry cache of the last cluster found.
  xVClustID mGetClustId();
  BcmClustInfo *mGetClustInfo(unsigned int clustID);
  Boolean mIsInService(unsigned int vcID);  // bit 0 of the cluster's HA state
  Boolean mFindTp(unsigned int vcID, SldTpAddr addr, SipTpId *tpId);
  // Inserts or deletes the associated URIs of a registration (at most 10) in the load
  // distributor's routing table; vdn (may be null) goes with the wildcard keys.
  Boolean mCtrlLDtbl(SldCtrlType type, unsigned char clustId, SipRegAssocUriList *assocList,
                     char *vdn);
  // The wildcard-match information of the last SIP text from the load distributor.
  void mSetSldExtInfo(Boolean isWCardMatched, char *vdn);
  void mGetSldExtInfo(BcmSldExtInfo *pExtInfo);

  // The steps of the start-up, each logging its own failures; uTrue on success.
  Boolean mInitWorld(unsigned int argc, char **argv);
  Boolean mInitComWare();
  Boolean mInitDbm();
  Boolean mInitCscfWare();
  Boolean mInitConfig();
  Boolean mInitClustInfo();
  void mInitCapaInfo();
  Boolean mInitMime();
  void mInitContext();
  Boolean mInitOpt();
  Boolean mInitPA();
  Boolean mInitEtc();

  // The SIP managers' parameter records from the managers' defaults and the provisioned timers.
  Boolean mInitSipParm();
  // The SIP stack in relay mode with the call model's callbacks, then the managers of the role.
  Boolean mInitSip();
  // The load-distributor client towards the role's distributor (one cluster), connecting.
  Boolean mInitSldc();
  // A changed group of provisioned parameters: reloads what the group feeds.
  void mHandleChgShmInfo(B_sysParaType type);
  // One update per concern; each reads the provisioned rows now and logs its own failures.
  Boolean mUpdateTCPParm();
  Boolean mUpdatePA();
  Boolean mUpdateCP();
  Boolean mUpdateParm();
  Boolean mUpdateGRUU();
  Boolean mUpdateSipParm();
  Boolean mUpdateSipTrsTimer();

 private:
  void mZero();
  Boolean mInitUdpSize(const char *fn);
};

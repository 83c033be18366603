// The SIP stack entity: one instance of the stack, owning its transport layer, its transaction
// layer and its request checker, with the capacities it was started with, the HA state of the
// clusters it serves, the default reason phrases and the message statistics.
#pragma once

#include <cstdint>

#include "base/Bk/BkTTm.h"
#include "base/Bk/BkWorld.h"
#include "base/Gen/GenUtil.h"
#include "sip/SipCom/SipMsgType.h"
#include "sip/SipCom/SipTpType.h"
#include "sip/SipCom/SipTrsType.h"
#include "sip/SipCom/SipType.h"

class SipEntity;
class SipTpEntity;
class SipTrsEntity;
class SipMsgValEntity;

// What a trace hook is given of one message.
struct SipTraceInfo {
  char *mEncMsg;
  uint32_t mEncMsgLen;
  SipTpInfo mTpInfo;
  Boolean mIsSend;
  Boolean mIsRetrans;
  void *mUserPtr;  // the transaction's trace user pointer
};

typedef void (*SipTrsRecvMsgFn)(SipEntity *pEntity, uint64_t trsId, uint64_t msgId,
                                SipTpInfo tpInfo, char *encMsg, uint32_t encMsgLen, void *pUserPtr);
typedef void (*SipTrsEventFn)(SipEntity *pEntity, uint64_t trsId, SipTpInfo tpInfo,
                              SipTrsEvent trsEvent, SipTrsState trsState, void *pUserPtr);
typedef SipUserType (*SipUserSelectFn)(SipEntity *pEntity, uint64_t trsId, SipTpInfo tpInfo,
                                       uint64_t msgId);
// Whether the application answers a request itself whose method it does not always answer (a
// SUBSCRIBE to a package it serves, beside those it passes on).
typedef Boolean (*SipRequireUasFn)(SipEntity *pEntity, uint64_t msgId);
typedef void (*SipUnusualTraceFn)(SipEntity *pEntity, SipTraceInfo traceInfo);
// A 2xx to INVITE that matched no transaction and arrived on tpInfo, handed up to the layer that
// knows the dialogs: it leaves it to the dialog that holds it, ends it (sipTrsEnd2XX4NoTrs) or
// drops it (sipTrsDrop2XX4NoTrs).
typedef void (*SipStray2XXFn)(SipEntity *pEntity, SipMsgId msgId, SipTpInfo tpInfo);
// What a stray 2xx gets: nothing, the ACK again (a repeat of one ended), or its ACK and BYE (a
// call lost at a take-over, within the budget).
enum class SipStray2XXVerdict : uint8_t { drop, ackAgain, end };
// Where a new transaction may take its record: below the table's maximum (normal), in the
// reserve past it of the requests of a dialog held (inDialog), or anywhere (bye: a BYE of a
// dialog held, so that every call can be ended).
enum class SipTrsRoom { normal, inDialog, bye };
// Whether a URI is an entry this node wrote into a Record-Route, for a message that arrived on
// tpInfo; *pKey (when not null) the key of what it names.
typedef Boolean (*SipOwnRecRouteFn)(const SipUri *pUri, const SipTpInfo *pTpInfo, uint64_t *pKey);
// Whether a received request belongs to a dialog the layer above holds.
typedef Boolean (*SipHeldDialogFn)(SipEntity *pEntity, SipMsgId msgId, SipTpInfo tpInfo);
typedef void (*SipTrsTraceFn)(SipEntity *pEntity, uint64_t trsId, SipTraceInfo trcInfo,
                              uint64_t msgId);

constexpr uint32_t kSipMaxClustNum = 2;

struct SipClustHa {
  uint8_t mClustId;
  SipHaStatus mStatus;
};

// The HA state of the clusters the process serves; the set is fixed at start-up.
class SipHaTable {
 public:
  uint32_t mClustNum = 0;
  SipClustHa mClusts[kSipMaxClustNum] = {};

  SipRtn mRegClust(uint8_t clustId);
  SipRtn mGetHaStatus(uint8_t clustId, SipHaStatus *sts);
  SipRtn mSetHaStatus(uint8_t clustId, SipHaStatus sts);
  void mClear();

 private:
  void mLogNotRegistered(const char *name, uint8_t clustId);
};

constexpr uint32_t SIP_MSG_MAX_REASON_LEN = 64;
constexpr uint32_t kSipDftReasonNum = 600;  // status codes 100 .. 699

class SipEntity {
 public:
  SipTpEntity *mTpEntity = nullptr;
  SipTrsEntity *mTrsEntity = nullptr;
  SipMsgValEntity *mMsgValEntity = nullptr;
  SipCapaInfo mCapaInfo = {};
  SipHaTable mHaTable;
  Boolean mIsValid = uFalse;
  void *mUserPtr = nullptr;
  BkWorld *mWorld = nullptr;
  uint8_t mInstNum = 0;
  Boolean mIsRelay = uFalse;
  SipUserSelectFn mPlugInFn = nullptr;
  SipUnusualTraceFn mUnusualTraceFn = nullptr;
  char mDftReason[kSipDftReasonNum][SIP_MSG_MAX_REASON_LEN + 1] = {};
  SipStatValue mStatValue = {};
  SipStatGenValue *mStatGenValue = nullptr;
  uint32_t mDebugTmId = 0;

  SipEntity(BkWorld *pWorld, SipTrsRecvMsgFn recvHandler, SipTrsEventFn eventHandler,
            SipCapaInfo *pCapaInfo, void *pUserPtr);
  // Sizes given directly: no timer wheels, timer nodes, message slots or clusters.
  SipEntity(BkWorld *pWorld, SipTrsRecvMsgFn recvHandler, SipTrsEventFn eventHandler,
            uint32_t maxTpNum, uint32_t maxTrsNum, void *pUserPtr);
  ~SipEntity();
  SipEntity(const SipEntity &) = delete;
  SipEntity &operator=(const SipEntity &) = delete;

  SipRtn mInitEntity(SipTrsRecvMsgFn recvHandler, SipTrsEventFn eventHandler, uint32_t tpNum,
                     uint32_t trsNum);
  // Whether every layer was built and says so.
  Boolean mLayersValid() const;
};

// Repeats every 10 s while it returns uTrue: logs the fill of the tables.
Boolean debugFn(BkTTm *pTTm);

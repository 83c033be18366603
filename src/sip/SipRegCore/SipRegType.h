// The registrar core's records and enumerations: the binding id, the binding context kept in
// the shared segment (replicated to the mate: its layout is fixed to the byte), the two index
// records, the event ids of the binding state machine, the registrar timers, the parameters and
// the application's callbacks.
#pragma once

#include <sys/time.h>

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "base/Gen/GenUtil.h"
#include "sip/SipCom/SipEntity.h"
#include "sip/SipCom/SipEvt.h"
#include "sip/SipCom/SipMsgType.h"
#include "sip/SipCom/SipTpType.h"
#include "sip/SipCom/SipTrsType.h"
#include "sip/SipCom/SipType.h"

// cluster 56-63, instance 48-55, low 16 bits of the creation second 32-47, slot 0-31; 0: none.
typedef uint64_t SipRegBindId;

union SipRegBindIdType {
  SipRegBindId val;
  struct {
    uint64_t idx : 32;
    uint64_t seq : 16;
    uint64_t instId : 8;
    uint64_t clustId : 8;
  } s;
};
static_assert(sizeof(SipRegBindIdType) == 8, "SipRegBindIdType");

inline uint8_t sipRegBindIdClust(SipRegBindId id) { return static_cast<uint8_t>(id >> 56); }
inline uint8_t sipRegBindIdInst(SipRegBindId id) { return static_cast<uint8_t>(id >> 48); }
inline uint32_t sipRegBindIdSlot(SipRegBindId id) { return static_cast<uint32_t>(id); }
inline SipRegBindId sipRegMakeBindId(uint8_t clustId, uint8_t instId, uint64_t sec, uint32_t slot) {
  return static_cast<uint64_t>(clustId) << 56 | static_cast<uint64_t>(instId) << 48 |
         (sec & 0xffff) << 32 | slot;
}

constexpr uint32_t kSipRegKeyLen = 128;  // index key buffer: at most 127 characters
constexpr uint32_t kSipRegMaxBindPerKey = 5;
constexpr uint32_t kSipRegMaxAssocUri = 10;
constexpr uint32_t kSipRegMaxAuthItem = 5;
constexpr uint32_t kSipRegMinExpires = 90;  // the least period of the parameters

enum SipRegBindState : int32_t {
  sipRegBindState_Null = 0,
  sipRegBindState_Registering = 1,
  sipRegBindState_Challenging = 2,
  sipRegBindState_Authenticated = 3,
  sipRegBindState_Registered = 4,
  sipRegBindState_Deregistered = 5,
  sipRegBindState_Max = 6,
};

enum SipRegDeRegRsn : int32_t {
  sipRegDeRegRsn_Unknown = 0,
  sipRegDeRegRsn_UE_deregistration = 1,
  sipRegDeRegRsn_Refresh_timer_expired = 2,
  sipRegDeRegRsn_New_registration_same_ue = 3,
  sipRegDeRegRsn_Max = 4,
};

enum SipRegBindEvt : int32_t {
  sipRegBindEvt_Unknown = 0,
  sipRegBindEvt_Registering = 1,
  sipRegBindEvt_Deregistered = 2,
  sipRegBindEvt_Refreshed = 3,
  sipRegBindEvt_Authenticated = 4,
  sipRegBindEvt_AuthFailed = 5,
  sipRegBindEvt_InvalidReg = 6,
  sipRegBindEvt_RegisteringCanceled = 7,
  sipRegBindEvt_MaxAuthCntReached = 8,
  sipRegBindEvt_NeedSync = 9,
  sipRegBindEvt_ServerTrTimeOut = 10,
  sipRegBindEvt_Max = 11,
};

// The application's commands: any id of 0x11000000 to 0x11FFFFFF counts as a command.
enum SipRegCmdEvt : uint32_t {
  sipRegCmdEvt_Unknown = 0x11000000,
  sipRegCmdEvt_AcceptBinding = 0x11000001,
  sipRegCmdEvt_RejectBinding = 0x11000002,
  sipRegCmdEvt_ReqAuth = 0x11000003,
  sipRegCmdEvt_Respond = 0x11000004,
  sipRegCmdEvt_Max = 0x11000005,
};

// Timer expiry: any id of 0x12000000 to 0x12FFFFFF counts as a timer event.
enum SipRegTimerEvt : uint32_t {
  sipRegTimerEvt_Unknown = 0x12000000,
  sipRegTimerEvt_Reg_await_expired = 0x12000001,
  sipRegTimerEvt_Refresh_await_expired = 0x12000002,
  sipRegTimerEvt_Max = 0x12000003,
};

// Closes every row list of the state table; its handler is the state's default.
constexpr uint32_t kSipRegEvtMarker = 0x12340000;

inline bool sipRegIsCmdEvt(uint32_t evtId) { return (evtId & 0xFF000000u) == 0x11000000u; }
inline bool sipRegIsTimerEvt(uint32_t evtId) { return (evtId & 0xFF000000u) == 0x12000000u; }

enum SipRegTimerId : int32_t {
  sipRegTimerId_unknown = 0,
  sipRegTimerId_reg_await = 1,
  sipRegTimerId_refresh_await = 2,
  sipRegTimerId_all = 3,  // only for cancelling
  sipRegTimerId_max = 4,
};

// What every registrar timer carries (copied into the timer when it is set).
struct SipRegTimerArg {
  SipRegBindId bindId;
  SipRegTimerId timerId;
};

struct SipRegTime {
  struct timeval initRegiTime;  // creation of the binding
  struct timeval lastRegiTime;  // latest successful registration or refresh
  struct timeval expireTime;    // absolute expiry
};

struct SipRegFlags {
  uint32_t isAuthed : 1;
  uint32_t isDeregistering : 1;
  uint32_t usePrid : 1;
  uint32_t isSameUERegistering : 1;
  uint32_t isChallengingInRegistered : 1;
  uint32_t isGruuSupport : 1;
  uint32_t reserved : 26;
};

struct SipRegAssocUriList {
  uint8_t mAssocUriCnt;  // at most 10
  uint8_t mDefaultAorIdx;
  char mAssocUriList[kSipRegMaxAssocUri][128];
};

// The authentication vectors of a binding; stored raw by the application as well.
struct SipMultiAuthInfo {
  int8_t mAuthItemNum;   // number of vectors
  int8_t mCurrAuthItem;  // vector in use, from 0
  uint8_t mPad[2];
  SipAuthInfo mAuthInfo[kSipRegMaxAuthItem];
};

// One binding in its slot of the binding table. Gaps are zero; texts end inside their arrays.
struct SipRegBindCtx {
  uint8_t clustId;
  uint8_t instId;
  uint8_t mGap0[6];
  SipRegBindId bindId;  // 0 once removed
  char canContact[128];
  char aor[128];
  char contact[1024];
  uint32_t contactInfoFlag;
  char fromUri[128];
  char sipCallId[128];
  uint32_t cseq;
  char uaInfo[64];
  char prid[128];
  uint32_t defaultRegiExpires;
  uint32_t minRegiExpires;
  uint32_t maxRegiExpires;
  SipRegTime timeInfo;
  float qval;
  uint32_t expires;
  uint32_t reg_await_timer;
  uint32_t refresh_await_timer;
  SipRegBindState bindState;
  SipTrsId reqTrsId;
  void *userPtr;
  SipRegDeRegRsn deRegRsn;
  uint8_t authCnt;
  SipRegFlags flags;
  SipRegAssocUriList assocUriList;
  char pathList[256];
  SipMultiAuthInfo multiAuthInfo;
  char nonce[128];
  uint32_t nonceCnt;
  char opaque[128];
  SipRegBindId replaceBindId;
};

// One key of the AOR index (and, with mPrid for mAor, of the private-identity index).
struct SipRegAor2Bind {
  char mAor[kSipRegKeyLen];
  uint8_t mBindCnt;
  SipRegBindId mBindList[kSipRegMaxBindPerKey];  // 0: a free entry
};
struct SipRegPrid2Bind {
  char mPrid[kSipRegKeyLen];
  uint8_t mBindCnt;
  SipRegBindId mBindList[kSipRegMaxBindPerKey];
};
struct SipRegAorHashKey {
  char aor[kSipRegKeyLen];
};
struct SipRegPridHashKey {
  char prid[kSipRegKeyLen];
};

// The search keys of sipRegFindBindCtx by AOR.
enum SipRegKeyType : uint8_t {
  sipRegKeyType_CanContact = 1,
  sipRegKeyType_Prid = 2,
  sipRegKeyType_CallId = 3,
};

// The event record of the binding state machine.
struct SipRegEvt {
  uint32_t evtId;
  SipMsgId msgId;
  SipTrsId trsId;
  SipTpInfo *pTpInfo;
  uint16_t rspCode;
  char *pEncMsg;
  uint32_t encMsgLen;
  SipRegBindEvt bindEvt;       // out: the event to report, sipRegBindEvt_Unknown for none
  Boolean removeBind;          // out: remove the binding after reporting
  SipRtn rslt;                 // out, commands: the command's result
  SipRegBindId replaceBindId;  // out: a replaced binding to de-register now
};

// What sipRegGetBindingInfo tells of a binding; bit_mask says which optional fields are set.
enum : uint32_t {
  SipRegBindInfo_prid_present = 0x1,
  SipRegBindInfo_pathList_present = 0x2,
  SipRegBindInfo_uaInfo_present = 0x4,
  SipRegBindInfo_replaceBindId_present = 0x8,
  SipRegBindInfo_qval_present = 0x10,
};
struct SipRegBindInfo {
  uint8_t mClustId;
  char mContact[1024];
  uint32_t mContactInfoFlag;
  char mCanContact[128];
  char mAor[128];
  char mSipCallId[128];
  SipRegBindState mBindState;
  struct timeval mInitRegiTime;
  struct timeval mLastRegiTime;
  struct timeval mExpireTime;
  uint32_t mExpires;
  void *mUserPtr;
  uint32_t bit_mask;
  char mPrid[128];
  char mPathList[256];
  char mUaInfo[64];
  SipRegBindId mReplaceBindId;
  float mQval;
};

typedef void (*SipRegEvtRecvFn)(SipRegBindId bindId, SipRegBindEvt bindEvt, SipMsgId msgId,
                                SipTpInfo *pTpInfo, char *pEncMsg, uint32_t encMsgLen);
typedef void (*SipRegTraceFn)(SipRegBindId bindId, SipTraceInfo traceInfo);
typedef void (*SipRegCtxRemoveFn)(SipRegBindId bindId);
// A REGISTER refused because the cluster's binding table is full: the application counts the
// refusal and gives the Retry-After seconds of the 503 (0: none).
typedef uint32_t (*SipRegOverloadFn)(uint8_t clustId);

struct SipRegParm {
  uint32_t mDefaultRegiExpires;
  uint32_t mMinRegiExpires;
  uint32_t mMaxRegiExpires;
  Boolean mApplyExpiresOfUE;
  Boolean mSupportPath;
  Boolean mSupportServiceRoute;
  char mServiceRte[256];
  Boolean mSupportAssocUri;
  Boolean mAuthReRegi;
  Boolean mSend100Trying;
  uint8_t mMaxAuthCnt;
  Boolean mCheckNonceCount;
  Boolean mUseOpaque;
  Boolean mUseGruu;
  Boolean mUseTempGruu;
  char mGruuEncryptKey[32];
};

// ---- layouts other processes and the mate read ----

#define SIPREG_PLAIN(T)                                                                    \
  static_assert(std::is_standard_layout<T>::value && std::is_trivially_copyable<T>::value, \
                #T " lies in shared memory")
SIPREG_PLAIN(SipRegBindCtx);
SIPREG_PLAIN(SipRegAor2Bind);
SIPREG_PLAIN(SipRegPrid2Bind);
SIPREG_PLAIN(SipMultiAuthInfo);
#undef SIPREG_PLAIN

static_assert(sizeof(SipRegFlags) == 4, "SipRegFlags");
static_assert(sizeof(SipRegTime) == 48 && offsetof(SipRegTime, lastRegiTime) == 16 &&
                  offsetof(SipRegTime, expireTime) == 32,
              "SipRegTime");
static_assert(sizeof(SipRegAssocUriList) == 1282 &&
                  offsetof(SipRegAssocUriList, mDefaultAorIdx) == 1 &&
                  offsetof(SipRegAssocUriList, mAssocUriList) == 2,
              "SipRegAssocUriList");
static_assert(sizeof(SipMultiAuthInfo) == 2184 && offsetof(SipMultiAuthInfo, mCurrAuthItem) == 1 &&
                  offsetof(SipMultiAuthInfo, mAuthInfo) == 4,
              "SipMultiAuthInfo");
static_assert(sizeof(SipRegAor2Bind) == 176 && offsetof(SipRegAor2Bind, mBindCnt) == 128 &&
                  offsetof(SipRegAor2Bind, mBindList) == 136,
              "SipRegAor2Bind");
static_assert(sizeof(SipRegPrid2Bind) == 176 && offsetof(SipRegPrid2Bind, mBindCnt) == 128 &&
                  offsetof(SipRegPrid2Bind, mBindList) == 136,
              "SipRegPrid2Bind");
static_assert(sizeof(SipRegBindCtx) == 5864, "SipRegBindCtx");
static_assert(offsetof(SipRegBindCtx, instId) == 1 && offsetof(SipRegBindCtx, bindId) == 8 &&
                  offsetof(SipRegBindCtx, canContact) == 16 &&
                  offsetof(SipRegBindCtx, aor) == 144 && offsetof(SipRegBindCtx, contact) == 272 &&
                  offsetof(SipRegBindCtx, contactInfoFlag) == 1296 &&
                  offsetof(SipRegBindCtx, fromUri) == 1300 &&
                  offsetof(SipRegBindCtx, sipCallId) == 1428 &&
                  offsetof(SipRegBindCtx, cseq) == 1556 &&
                  offsetof(SipRegBindCtx, uaInfo) == 1560 &&
                  offsetof(SipRegBindCtx, prid) == 1624 &&
                  offsetof(SipRegBindCtx, defaultRegiExpires) == 1752 &&
                  offsetof(SipRegBindCtx, minRegiExpires) == 1756 &&
                  offsetof(SipRegBindCtx, maxRegiExpires) == 1760 &&
                  offsetof(SipRegBindCtx, timeInfo) == 1768,
              "SipRegBindCtx, first half");
static_assert(
    offsetof(SipRegBindCtx, qval) == 1816 && offsetof(SipRegBindCtx, expires) == 1820 &&
        offsetof(SipRegBindCtx, reg_await_timer) == 1824 &&
        offsetof(SipRegBindCtx, refresh_await_timer) == 1828 &&
        offsetof(SipRegBindCtx, bindState) == 1832 && offsetof(SipRegBindCtx, reqTrsId) == 1840 &&
        offsetof(SipRegBindCtx, userPtr) == 1848 && offsetof(SipRegBindCtx, deRegRsn) == 1856 &&
        offsetof(SipRegBindCtx, authCnt) == 1860 && offsetof(SipRegBindCtx, flags) == 1864 &&
        offsetof(SipRegBindCtx, assocUriList) == 1868 &&
        offsetof(SipRegBindCtx, pathList) == 3150 &&
        offsetof(SipRegBindCtx, multiAuthInfo) == 3408 && offsetof(SipRegBindCtx, nonce) == 5592 &&
        offsetof(SipRegBindCtx, nonceCnt) == 5720 && offsetof(SipRegBindCtx, opaque) == 5724 &&
        offsetof(SipRegBindCtx, replaceBindId) == 5856,
    "SipRegBindCtx, second half");

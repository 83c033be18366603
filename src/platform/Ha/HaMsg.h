// The HA daemon protocol: one fixed 720-byte record, HaMsg, in the host's byte order, carried
// in TPKT framing (4-byte header, total length 724) over a TCP connection to loopback. The
// client registers (REGISTER), asks for switch-overs and mode changes; the daemon notifies HA
// events (NOTIFY). HaEvent is also the record the application's handlers receive.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/Bk/BkType.h"
#include "base/Gen/GenUtil.h"
#include "platform/Ha/HaShm.h"
#include "platform/Scfg/ScfgType.h"

enum HaRtn : uint32_t {
  haRtn_SUCCESS = 0,
  haRtn_BADARG = 1,
  haRtn_BADVAL = 2,
  haRtn_BADCFG = 3,
  haRtn_NOTCONN = 4,
  haRtn_SENDFAIL = 5,
  haRtn_ALREADY = 6,
  haRtn_NOTEXIST = 7,
  haRtn_OTHER_STATUS = 8,
};

enum HaMsgID : uint32_t {
  haMsgID_REGISTER = 1,
  haMsgID_NOTIFY = 2,
  haMsgID_SWITCHOVER = 3,
  haMsgID_SWITCHOVER_FORCE = 4,
  haMsgID_CHANGE_MODE = 5,
  haMsgID_SET_MC_FD = 6,
};

enum HaEventType : uint32_t {
  haEventType_HA_STATUS_CHANGED = 1,
  haEventType_IP_INTERFACE_CHANGED = 2,
  haEventType_MANAGEMENT = 3,
  haEventType_SERVICE = 4,  // made by the client itself on connect and loss
  haEventType_MONITOR = 5,
  haEventType_MODE_CHANGED = 6,
  haEventType_MaxCount = 7,
};

enum HaModeCmd : uint32_t {
  haModeCmd_Lock = 1,
  haModeCmd_UnLock = 2,
  haModeCmd_Shutdown = 3,
  haModeCmd_NoShutdown = 4,
};

enum HaAct : uint32_t {
  haAct_Created = 1,
  haAct_Deleted = 2,
};

enum HaConnState : uint32_t {
  haConnState_CONNECTED = 1,
  haConnState_CLOSED = 2,
};

constexpr unsigned HA_EVENT_VCLUST_IP_MAX = 4;

struct HaVClustIp {
  uint32_t mID;
  BkIPvMode mIPvMode;
  char mIP[47];
  char mName[64];
};

struct HaEventStatus {
  xVServerID mVServerID;
  char mVServerName[64];
  HaStatus mCurStatus;
  HaStatus mOldStatus;
  xVClustID mVClustID;
  char mVClustName[64];
  char mVClustType[64];
  uint32_t mVClustIpNum;  // valid entries of mVClustIp (0 to 4)
  HaVClustIp mVClustIp[HA_EVENT_VCLUST_IP_MAX];
};
typedef HaEventStatus HaEventMonitor;

struct HaEventIf {
  char mIP[47];
};

struct HaEventMgmt {
  HaAct mAct;
  HaVServer mVServer;
};

struct HaEventConn {
  HaConnState mState;
};

struct HaEventMode {
  HaMode mOldMode;
  HaMode mCurrMode;
};

struct HaEvent {
  HaEventType mType;
  void *mUserPtr;  // on delivery, the pointer registered with the handler
  union {
    HaEventStatus mStatus;
    HaEventIf mIf;
    HaEventMgmt mMgmt;
    HaEventConn mConn;
    HaEventMonitor mMonitor;
    HaEventMode mMode;
  } u;
};

struct HaReg {
  IpcID mID;
  Boolean mMonitor;
};

struct HaSwitch {
  Boolean mIsAll;
  xVClustID mVClustID;
  xVServerID mVServerID;
};

struct HaSetMcFd {
  int32_t mMcFd;
};

struct HaMsg {
  HaMsgID mMsgID;
  union {
    HaReg mReg;
    HaEvent mNotify;
    HaSwitch mSwitch;
    HaModeCmd mModeCmd;
    HaSetMcFd mSetMcFd;
  } u;
};

constexpr unsigned HA_MSG_LEN = 720;
constexpr unsigned HA_TPKT_LEN = HA_MSG_LEN + 4;

static_assert(sizeof(HaVClustIp) == 120 && offsetof(HaVClustIp, mIP) == 8 &&
                  offsetof(HaVClustIp, mName) == 55,
              "HaVClustIp layout");
static_assert(sizeof(HaEventStatus) == 692 && offsetof(HaEventStatus, mVServerName) == 1 &&
                  offsetof(HaEventStatus, mCurStatus) == 68 &&
                  offsetof(HaEventStatus, mOldStatus) == 72 &&
                  offsetof(HaEventStatus, mVClustID) == 76 &&
                  offsetof(HaEventStatus, mVClustName) == 77 &&
                  offsetof(HaEventStatus, mVClustType) == 141 &&
                  offsetof(HaEventStatus, mVClustIpNum) == 208 &&
                  offsetof(HaEventStatus, mVClustIp) == 212,
              "HaEventStatus layout");
static_assert(sizeof(HaEventIf) == 47 && sizeof(HaEventMgmt) == 340 &&
                  offsetof(HaEventMgmt, mVServer) == 4 && sizeof(HaEventConn) == 4 &&
                  sizeof(HaEventMode) == 8,
              "event bodies");
static_assert(sizeof(HaEvent) == 712 && offsetof(HaEvent, mUserPtr) == 8 &&
                  offsetof(HaEvent, u) == 16,
              "HaEvent layout");
static_assert(sizeof(HaReg) == 8 && offsetof(HaReg, mMonitor) == 4 && sizeof(HaSwitch) == 8 &&
                  offsetof(HaSwitch, mVClustID) == 4 && offsetof(HaSwitch, mVServerID) == 5,
              "request bodies");
static_assert(sizeof(HaMsg) == HA_MSG_LEN && offsetof(HaMsg, u) == 8, "HaMsg layout");

typedef void (*HaEventHandle)(HaEvent *event);

// Text forms, each in a static buffer of its own that its next call overwrites.
char *haRtn2Str(HaRtn rtn);
char *haMsgID2Str(HaMsgID id);
char *haMsg2Str(const HaMsg *msg);
char *haEventType2Str(HaEventType type);
char *haModeCmd2Str(HaModeCmd cmd);
char *haEvent2Str(const HaEvent *event);

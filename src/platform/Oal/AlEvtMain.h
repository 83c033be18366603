// The event library: fault events reported by the application. Each report is matched to its
// event profile and the network element that raised it; an alarm event raises, changes or
// clears a row of the host's current-alarm table (its level from the profile or a threshold
// profile), and the report goes on to the agent process's event module only when it changed
// something, cleared the system-down alarm, or is a fault or status event. The library takes
// no requests.
#pragma once

#include <cstdint>

#include "platform/Oal/AlType.h"
#include "platform/Oam/OaMsg.h"
#include "platform/Oam/OaType.h"
#include "platform/Oam/OamShm.h"
#include "platform/Oam/OamShmCurAlarm.h"
#include "platform/Oam/OamShmFltProfile.h"

class BkWorld;
class AlEvt;

// What the agent manager gives the event library at its start.
struct AlMgInfo {
  BkWorld *mBk;
  AlNtfyCbInfo mCbInfo;
  OaMsgFmt *mComMsg;  // the agent's shared message
  OaBlkPhy mBlkInfo;  // this block instance
  BaseTYPE mShmInfo;  // the OAM common shared memory: profile and alarm tables
  AlSvcSt *mSvcSt;    // the service state of the library's registration machine (not used)
};

// The print reference number of the system-down alarm, and the event that clears it.
constexpr const char *ALEVT_SYS_DOWN_ALARM = "A40300";
constexpr uint32_t ALEVT_SYS_DOWN_PC = 1027;
constexpr uint32_t ALEVT_SYS_DOWN_SP = 0;
// The text key that matches any information or process key.
constexpr const char *ALEVT_NOT_USE = "notUse";
// Longest information text and process key of a report kept for the alarm logic.
constexpr uint32_t ALEVT_TEXT_MAX = 1024;
// Longest process key of a current-alarm row.
constexpr uint32_t ALEVT_PROC_KEY_MAX = 128;

struct AlEventNeId {
  uint32_t mHostId;
  uint32_t mVClusterId;  // 0: the host itself
  uint32_t mVServerId;
};

struct AlEventAlarm {
  FltAlarmMode mOnOff;
  FltAlarmLevel mLevel;
  uint32_t mThresholdVal;
};

// One report as the alarm logic sees it, built afresh for every report.
class AlEventInfo {
 public:
  explicit AlEventInfo(AlEvt *pAlEvt);
  // The event profile of the report's event id; 256 when there is none.
  OaRtn mInitEventPf(uint32_t eventId);

  AlEvt *mAlEvt;
  AlEventNeId mNeId;
  char mInfo[ALEVT_TEXT_MAX + 1];
  char mProcKey[ALEVT_TEXT_MAX + 1];
  uint64_t mOccurTime;  // seconds since the epoch
  AlEventAlarm mAlarm;
  SHM_FLT_EVENT_PROFILE mShmEventPf;
  Boolean mIsValid;
};

// Report processing and the notification to the agent process.
class AlEvtEvent {
 public:
  AlEvtEvent(AlEvt *pAlEvt, OaRtn *pRetCode);
  OaRtn mNfEvent(OalEventResInfo *pEvtResInfo, OalPriLvl priLvl);
  OaRtn mInitEventInfo(OalEventResInfo *pEvtResInfo, AlEventInfo *pEvtInfo);
  OaRtn mGetNeInfo(uint32_t vClusterId, AlEventNeId *pNeId);
  OaRtn mSendNfEvent(OalEventResInfo *pEvtResInfo, AlEventInfo *pEvtInfo, OalPriLvl priLvl);

  AlEvt *mAlEvt;
  Boolean mIsValid;
};

// The current-alarm logic.
class AlEvtAlarm {
 public:
  AlEvtAlarm(AlEvt *pAlEvt, OaRtn *pRetCode);
  OaRtn mAlarmProcess(AlEventInfo *pEvtInfo);
  OaRtn mSetAlarm(AlEventInfo *pEvtInfo);
  OaRtn mClearAlarm(AlEventInfo *pEvtInfo);
  OaRtn mInsertAlarm(AlEventInfo *pEvtInfo);
  OaRtn mUpdateAlarm(AlEventInfo *pEvtInfo);
  OaRtn mDeleteAlarm(AlEventInfo *pEvtInfo);
  // The eight-key look-up of the report's alarm instance; success leaves the row in the image.
  ShmRtn mFindAlarm(AlEventInfo *pEvtInfo);
  // The row image from the report (level as given).
  void mFillImage(const AlEventInfo *pEvtInfo, FltAlarmLevel level);
  // This instance's address, or its virtual server's for a cluster alarm.
  uint32_t mIpcId(const AlEventInfo *pEvtInfo) const;

  AlEvt *mAlEvt;
  SHM_OAMA_FLT_CUR_ALARM mShmCurAlarm;
  Boolean mIsValid;
};

// The alarm level from the event profile or its threshold profile.
class AlEvtThreshold {
 public:
  AlEvtThreshold(AlEvt *pAlEvt, OaRtn *pRetCode);
  OaRtn mGetAlarmLevel(AlEventInfo *pEvtInfo, FltAlarmLevel *pRetLevel);
  OaRtn mFindThresholdPf(unsigned sysType, unsigned pc, unsigned sp);

  AlEvt *mAlEvt;
  SHM_FLT_THRESHOLD_PROFILE mShmThresholdPf;
  Boolean mIsValid;
};

class AlEvt {
 public:
  AlEvt(AlMgInfo *pMgInfo, OaRtn *pRetCode);
  ~AlEvt();
  AlEvt(const AlEvt &) = delete;
  AlEvt &operator=(const AlEvt &) = delete;

  OaRtn mRecvMsg(OaBlkPhy *pDmId, OaMsgFmt *pMsg);
  OaRtn mSendMsg(OaMsgFmt *pMsg, OalPriLvl priLvl);
  void mInitCsm();

  Boolean mIsValid;
  AlMgInfo mAlMgInfo;
  AlEvtEvent *mEvtEvent;
  AlEvtAlarm *mEvtAlarm;
  AlEvtThreshold *mEvtThreshold;
};

OaRtn alEvtInit(AlMgInfo *pMgInfo, AlEvt **ppNewEntity);
OaRtn alEvtTerm(AlEvt *pEntity);
OaRtn alEvtRecvMsg(AlEvt *pEntity, OaBlkPhy *pDmId, OaMsgFmt *pMsg);
OaRtn alEvtReport(AlEvt *pEntity, OalRes *pResInfo, OalPriLvl priLvl);
// Now in seconds, from the process's clock source.
OaRtn alEvtUtilGetTime(uint64_t *pRetTime);
// start minus end in whole seconds.
OaRtn alEvtUtilDiffTime(uint64_t start, uint64_t end, uint32_t *pRetDiffTime);

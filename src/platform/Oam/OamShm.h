// The OAM common shared memory: one System V segment per host with the four fault-management
// tables (threshold profiles, event profiles, current alarms, registration information) behind
// a head record, guarded between the processes by the OAM common semaphore. The first process
// that finds no segment creates it, lays the tables out and loads the two profile files; every
// later one attaches it and finds the tables through the offsets in the head record.
//
// The layout is shared byte for byte with the other OAM processes of the host: every size and
// offset below is pinned.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "base/Gen/GenShmSrUId.h"
#include "platform/Oam/OaType.h"
#include "platform/Scfg/ScfgParamList.h"

constexpr size_t TOTAL_SHM_SIZE = 10000000;
constexpr uint32_t MIN_ARRAY_SIZE = 50;
constexpr uint32_t BIG_ARRAY_SIZE = 500;
constexpr uint32_t OAM_SHM_HEAD_MARKER = 10;
constexpr const char *OAM_COMMON_SEMKEY_NAME = SCFG_SEMKEY("OAMA_COMMON_SEMKEY").mName;
constexpr const char *OAM_COMMON_SHMKEY_NAME = SCFG_SHMKEY("OAM_COMMON_SHMKEY").mName;
constexpr const char *FLT_THRESHOLD_PROFILE_FILE = "FLT_THRESHOLD_PROFILE.data";
constexpr const char *FLT_EVENT_PROFILE_FILE = "FLT_EVENT_PROFILE.data";

// A threshold profile.
struct ProfileTYPE {
  uint32_t sysType;
  uint32_t mPad0;
  uint64_t probableCause;
  uint32_t specialProblem;
  uint8_t orderType;  // 0: a value at or below a threshold reaches it; other: at or above
  uint8_t unitType;
  uint8_t chgRptDstFlag;
  uint8_t mPad1;
  uint32_t criVal;
  uint32_t majVal;
  uint32_t minVal;
  uint8_t condType;
  uint8_t mPad2[3];
  uint32_t condVal;
  uint32_t mPad3;
};

constexpr uint32_t OAM_EVENT_NAME_LEN = 257;
constexpr uint32_t OAM_PRINT_REF_LEN = 7;
constexpr uint32_t OAM_CAUSE_LEN = 256;
constexpr uint32_t OAM_SOLUTION_LEN = 1024;

// An event (fault) profile.
struct EventPfTYPE {
  uint32_t sysType;
  uint32_t mPad0;
  uint64_t probableCause;
  uint32_t specialProblem;
  uint8_t category;
  uint8_t mPad1;
  uint16_t sysCompType;
  uint8_t eventType;
  uint8_t thresholdType;
  uint8_t procType;
  char eventName[OAM_EVENT_NAME_LEN];
  uint8_t alarmLevel;
  uint8_t procKeyFlag;
  uint8_t infoFlag;
  uint8_t swOverFlag;
  uint8_t eventRptDstFlag;
  uint8_t sysDownFlag;
  uint8_t infoUpdateFlag;
  uint8_t useOnlyPcFlag;
  uint8_t logInhibit;
  uint8_t msgInhibit;
  uint8_t audInhibit;
  uint8_t troubleTicketInhibit;
  uint8_t alarmInhibit;
  uint8_t mAlarmOccurType;
  char printRefNum[OAM_PRINT_REF_LEN];
  uint8_t mPad2[7];
  uint64_t eventId;
  char cause[OAM_CAUSE_LEN];
  char solution[OAM_SOLUTION_LEN];
};

// A current alarm.
struct OamaAlarmTYPE {
  uint64_t seqNo;
  uint64_t probableCause;
  uint32_t specialProblem;
  char printRefNum[7];
  uint8_t alarmLevel;
  char occurTime[20];
  uint32_t hostId;
  uint32_t vClusterId;
  uint32_t vServerId;
  uint32_t thresholdVal;
  char info[1025];
  char procKey[129];
  uint8_t mPad[2];
  uint32_t ipcId;
};

// The registration of one module of a block instance.
struct RegInfoTYPE {
  uint32_t blkPhy;
  uint32_t modId;
  uint32_t svcStatus;
};

GEN_SHM_SR_UID_DECLARE(ProfileShmUID, ProfileTYPE);
GEN_SHM_SR_UID_DECLARE(EventPfShmUID, EventPfTYPE);
GEN_SHM_SR_UID_DECLARE(OamaAlarmShmUID, OamaAlarmTYPE);
GEN_SHM_SR_UID_DECLARE(RegInfoShmUID, RegInfoTYPE);

// The head record (element 0 of the head table) and the caller's handle. The table addresses
// are the creating process's in the head record; attaching processes use the offsets.
struct BaseTYPE {
  void *pShm;
  uint32_t semId;
  uint32_t testInt;  // OAM_SHM_HEAD_MARKER once the head record is filled
  ProfileShmUID *pPfshmUID;
  size_t mPfOffSet;
  EventPfShmUID *pEvtPfShmUID;
  size_t mEvtPfOffSet;
  OamaAlarmShmUID *pAlarmShmUID;
  size_t mAlarmOffSet;
  RegInfoShmUID *pRegInfoShmUID;
  size_t mRegInfoOffSet;
};
GEN_SHM_SR_UID_DECLARE(BaseInfoShmUID, BaseTYPE);

static_assert(sizeof(BaseTYPE) == 80 && offsetof(BaseTYPE, testInt) == 12 &&
                  offsetof(BaseTYPE, mPfOffSet) == 24 && offsetof(BaseTYPE, mRegInfoOffSet) == 72,
              "BaseTYPE");
static_assert(sizeof(ProfileTYPE) == 48 && offsetof(ProfileTYPE, probableCause) == 8 &&
                  offsetof(ProfileTYPE, specialProblem) == 16 &&
                  offsetof(ProfileTYPE, orderType) == 20 &&
                  offsetof(ProfileTYPE, chgRptDstFlag) == 22 &&
                  offsetof(ProfileTYPE, criVal) == 24 && offsetof(ProfileTYPE, minVal) == 32 &&
                  offsetof(ProfileTYPE, condType) == 36 && offsetof(ProfileTYPE, condVal) == 40,
              "ProfileTYPE");
static_assert(sizeof(EventPfTYPE) == 1600 && offsetof(EventPfTYPE, category) == 20 &&
                  offsetof(EventPfTYPE, sysCompType) == 22 &&
                  offsetof(EventPfTYPE, eventType) == 24 &&
                  offsetof(EventPfTYPE, eventName) == 27 &&
                  offsetof(EventPfTYPE, alarmLevel) == 284 &&
                  offsetof(EventPfTYPE, eventRptDstFlag) == 288 &&
                  offsetof(EventPfTYPE, sysDownFlag) == 289 &&
                  offsetof(EventPfTYPE, mAlarmOccurType) == 297 &&
                  offsetof(EventPfTYPE, printRefNum) == 298 &&
                  offsetof(EventPfTYPE, eventId) == 312 && offsetof(EventPfTYPE, cause) == 320 &&
                  offsetof(EventPfTYPE, solution) == 576,
              "EventPfTYPE");
static_assert(sizeof(OamaAlarmTYPE) == 1224 && offsetof(OamaAlarmTYPE, printRefNum) == 20 &&
                  offsetof(OamaAlarmTYPE, alarmLevel) == 27 &&
                  offsetof(OamaAlarmTYPE, occurTime) == 28 &&
                  offsetof(OamaAlarmTYPE, hostId) == 48 && offsetof(OamaAlarmTYPE, info) == 64 &&
                  offsetof(OamaAlarmTYPE, procKey) == 1089 &&
                  offsetof(OamaAlarmTYPE, ipcId) == 1220,
              "OamaAlarmTYPE");
static_assert(sizeof(RegInfoTYPE) == 12, "RegInfoTYPE");
static_assert(sizeof(BaseInfoShmUIDEle) == 96 && sizeof(ProfileShmUIDEle) == 64 &&
                  sizeof(EventPfShmUIDEle) == 1616 && sizeof(OamaAlarmShmUIDEle) == 1240 &&
                  ((sizeof(RegInfoShmUIDEle) + 7) & ~static_cast<size_t>(7)) == 24,
              "elements");

// Region offsets of the fixed layout.
constexpr size_t OAM_SHM_PF_OFFSET = 272;
constexpr size_t OAM_SHM_EVTPF_OFFSET = 4040;
constexpr size_t OAM_SHM_ALARM_OFFSET = 816208;
constexpr size_t OAM_SHM_REGINFO_OFFSET = 1440376;
constexpr size_t OAM_SHM_LAYOUT_END = 1456544;

// What the creation steps hand on.
struct shmBaseInfo {
  ProfileShmUID *pPfshmUID;
  size_t mPfOffset;
  size_t mPfSize;
  EventPfShmUID *pEvtPfShmUID;
  size_t mEvtPfOffset;
  size_t mEvtPfSize;
  OamaAlarmShmUID *pAlarmShmUID;
  size_t mAlarmOffset;
  size_t mAlarmSize;
  RegInfoShmUID *pRegInfoShmUID;
  size_t mRegInfoOffset;
  size_t mRegInfoSize;
  void *pShm;
  key_t sKey;
};

// The creation steps in order; a writer may stop after any.
enum OamShmStep : uint32_t {
  oamShmStepOpen = 0,
  oamShmStepBase = 1,
  oamShmStepThreshold = 2,
  oamShmStepEvent = 3,
  oamShmStepAlarm = 4,
  oamShmStepRegInfo = 5,
};

extern int semId;
extern uint32_t OamaShmKey;
extern char lineSeparator;
extern char fieldSeparator[3];

// Creates or attaches the segment under the semaphore; fills pShm and the four table
// addresses of *baseInfo. 0 success, 1 failure.
ShmRtn initShm(BaseTYPE *baseInfo);
// initShm whose creation path stops after step last (a writer's half-built segment).
ShmRtn initShmUpTo(BaseTYPE *baseInfo, OamShmStep last);
ShmRtn closeShm(void *pShm);

int getShmUID(BaseTYPE *baseInfo);
int initShmData(BaseTYPE *baseInfo);
int initShmDataUpTo(BaseTYPE *baseInfo, OamShmStep last);
int initBase(shmBaseInfo *pInfo);
int initThresholdPf(shmBaseInfo *pInfo);
int initEventPf(shmBaseInfo *pInfo);
int initOamaAlarm(shmBaseInfo *pInfo);
int initRegInfo(shmBaseInfo *pInfo);

// The loaders of the two profile files into laid-out tables (used by the two steps above).
int oamShmLoadThresholdPf(ProfileShmUID *table);
int oamShmLoadEventPf(EventPfShmUID *table);

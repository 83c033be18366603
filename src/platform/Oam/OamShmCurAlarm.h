// Accessor of the current-alarm table of the OAM common shared memory. As the profile
// accessors, with selected rows copied into a select buffer of the accessor (in process
// memory, one per accessor object in its class's SelectBuffArray) and the dump file rewritten
// under the semaphore after every change.
#pragma once

#include <cstdint>

#include "platform/Oam/OaType.h"
#include "platform/Oam/OamShm.h"
#include "platform/Oam/OamShmUtil.h"

constexpr const char *OAMA_FLT_CUR_ALARM_FILE = "OAMA_FLT_CUR_ALARM.data";

// One row image of the current-alarm accessor, as held in its select buffer.
struct OamaAlarmImage {
  uint32_t seqNo;
  uint32_t probableCause;
  uint16_t specialProblem;
  char printRefNum[7];
  uint8_t alarmLevel;
  char occurTime[20];
  uint32_t hostId;
  uint32_t vClusterId;
  uint32_t vServerId;
  uint32_t thresholdVal;
  char info[1025];
  char procKey[129];
  uint32_t mIpcId;
  int32_t mIdx;
};

class SHM_OAMA_FLT_CUR_ALARM {
 public:
  SHM_OAMA_FLT_CUR_ALARM();
  ~SHM_OAMA_FLT_CUR_ALARM();
  SHM_OAMA_FLT_CUR_ALARM(const SHM_OAMA_FLT_CUR_ALARM &) = delete;
  SHM_OAMA_FLT_CUR_ALARM &operator=(const SHM_OAMA_FLT_CUR_ALARM &) = delete;

  void mSetZero();
  ShmRtn mCreateTable(OamaAlarmShmUID *shmUID);
  ShmRtn mInsert(OamaAlarmShmUID *shmUID);
  ShmRtn mSelect(OamaAlarmShmUID *shmUID);
  ShmRtn mSelect(OamaAlarmShmUID *shmUID, int PC, int SP);
  ShmRtn mSelect(OamaAlarmShmUID *shmUID, int recvIdx);
  // One alarm instance: SP -1 is any; an info or process key beginning with "notUse" is any.
  ShmRtn mSelect(OamaAlarmShmUID *shmUID, int PC, int SP, uint32_t hostID, uint32_t cluId,
                 uint32_t srvId, const char *mInfo, const char *mProcKey);
  ShmRtn mSelectNext(OamaAlarmShmUID *shmUID);
  ShmRtn mUpdate(OamaAlarmShmUID *shmUID, int recvIdx);
  ShmRtn mDelete(OamaAlarmShmUID *shmUID, int PC, int SP);
  ShmRtn mDelete(OamaAlarmShmUID *shmUID, int recvIdx);
  ShmRtn mDelete(OamaAlarmShmUID *shmUID, const char *printRefNum);
  ShmRtn mDelete(OamaAlarmShmUID *shmUID, uint32_t vClusterId);
  ShmRtn writeFile(OamaAlarmShmUID *shmUID);
  int32_t mGetRID() { return mIdx; }

  static SelectBuff *GetSelectBuff(void *obj);
  static Boolean DeleteSelectBuff(void *obj);
  static SelectBuffArray sResultArray;

  uint32_t seqNo;
  uint32_t probableCause;
  uint16_t specialProblem;
  char printRefNum[7];
  uint8_t alarmLevel;
  char occurTime[20];
  uint32_t hostId;
  uint32_t vClusterId;
  uint32_t vServerId;
  uint32_t thresholdVal;
  char info[1025];
  char procKey[129];
  uint32_t mIpcId;
  int32_t mIdx;

 private:
  ShmRtn selectBuffered(OamaAlarmShmUID *shmUID, bool byKey, int PC, int SP);
  template <class Match>
  ShmRtn deleteRows(OamaAlarmShmUID *shmUID, Match match, const char *findText);
};

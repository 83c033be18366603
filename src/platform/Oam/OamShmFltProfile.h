// Accessors of the two fault-profile tables of the OAM common shared memory. An accessor is a
// plain object of its caller: one row image and a select state. Every table operation holds
// the OAM common semaphore; every change rewrites the table's profile file, which the next
// creation of the segment loads.
#pragma once

#include <cstdint>

#include "platform/Oam/OaType.h"
#include "platform/Oam/OamShm.h"

constexpr uint32_t OAM_SELECT_LIST_NUM = 1000;

class SHM_FLT_THRESHOLD_PROFILE {
 public:
  SHM_FLT_THRESHOLD_PROFILE();
  ~SHM_FLT_THRESHOLD_PROFILE();

  void mSetZero();
  ShmRtn mCreateTable(ProfileShmUID *shmUID);
  ShmRtn mInsert(ProfileShmUID *shmUID);
  ShmRtn mSelect(ProfileShmUID *shmUID);
  ShmRtn mSelect(ProfileShmUID *shmUID, unsigned ST, unsigned PC, unsigned SP);
  ShmRtn mSelect(ProfileShmUID *shmUID, unsigned PC, unsigned SP);
  ShmRtn mSelect(ProfileShmUID *shmUID, int recvIdx);
  ShmRtn mSelectNext(ProfileShmUID *shmUID);
  ShmRtn mUpdate(ProfileShmUID *shmUID, int PC, int SP);
  ShmRtn mUpdate(ProfileShmUID *shmUID, int recvIdx);
  ShmRtn mDelete(ProfileShmUID *shmUID, int PC, int SP);
  ShmRtn mDelete(ProfileShmUID *shmUID, int recvIdx);
  int32_t mGetRID() { return mIdx; }

  // The row image: narrower than the row (low part on read, zero-widened on write).
  uint16_t sysType;
  uint32_t probableCause;
  uint16_t specialProblem;
  uint8_t orderType;
  uint8_t unitType;
  uint8_t chgRptDstFlag;
  uint32_t criVal;
  uint32_t majVal;
  uint32_t minVal;
  uint8_t condType;
  uint32_t condVal;
  // The select state.
  uint32_t mSelectList[OAM_SELECT_LIST_NUM];
  uint32_t mSelectedCount;
  uint32_t mCurrSelectNum;
  int32_t mIdx;

  void fromRow(const ProfileTYPE &row);
  void toRow(ProfileTYPE *row) const;
  void logFound(uint32_t level) const;

 private:
  ShmRtn writeFile(ProfileShmUID *shmUID);
};

class SHM_FLT_EVENT_PROFILE {
 public:
  SHM_FLT_EVENT_PROFILE();
  ~SHM_FLT_EVENT_PROFILE();

  void mSetZero();
  ShmRtn mCreateTable(EventPfShmUID *shmUID);
  ShmRtn mTest(EventPfShmUID *shmUID);
  ShmRtn mInsert(EventPfShmUID *shmUID);
  ShmRtn mSelect(EventPfShmUID *shmUID);
  ShmRtn mSelect(EventPfShmUID *shmUID, unsigned ST, unsigned PC, unsigned SP);
  ShmRtn mSelect(EventPfShmUID *shmUID, unsigned PC, unsigned SP);
  ShmRtn mSelect(EventPfShmUID *shmUID, int recvIdx);
  ShmRtn mSelect(EventPfShmUID *shmUID, unsigned eventId);
  ShmRtn mSelect(EventPfShmUID *shmUID, unsigned char eventType);
  ShmRtn mSelect(EventPfShmUID *shmUID, const char *printRefNum);
  ShmRtn mSelectNext(EventPfShmUID *shmUID);
  ShmRtn mUpdate(EventPfShmUID *shmUID, int PC, int SP);
  ShmRtn mUpdate(EventPfShmUID *shmUID, int recvIdx);
  ShmRtn mDelete(EventPfShmUID *shmUID, int PC, int SP);
  ShmRtn mDelete(EventPfShmUID *shmUID, int recvIdx);
  ShmRtn writeFile(EventPfShmUID *shmUID);
  int32_t mGetRID() { return mIdx; }

  uint16_t sysType;
  uint32_t probableCause;
  uint16_t specialProblem;
  uint8_t category;
  uint16_t sysCompType;
  uint8_t eventType;
  uint8_t thresholdType;
  uint8_t procType;
  char eventName[OAM_EVENT_NAME_LEN];
  uint8_t alarmLevel;
  uint8_t procKeyFlag;
  uint8_t infoFlag;
  uint8_t swOverFlag;
  uint8_t sysDownFlag;
  uint8_t eventRptDstFlag;
  uint8_t infoUpdateFlag;
  uint8_t useOnlyPcFlag;
  uint8_t logInhibit;
  uint8_t msgInhibit;
  uint8_t audInhibit;
  uint8_t troubleTicketInhibit;
  uint8_t alarmInhibit;
  uint32_t mSelectList[OAM_SELECT_LIST_NUM];
  uint32_t mSelectedCount;
  uint32_t mCurrSelectNum;
  uint8_t mAlarmOccurType;
  char printRefNum[OAM_PRINT_REF_LEN];
  uint32_t eventId;
  char cause[OAM_CAUSE_LEN];
  char solution[OAM_SOLUTION_LEN];
  int32_t mIdx;

  void fromRow(const EventPfTYPE &row);
  void toRow(EventPfTYPE *row) const;
};

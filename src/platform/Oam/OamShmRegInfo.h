// Accessor of the registration-information table of the OAM common shared memory: the
// current-alarm accessor's scheme (select buffer per accessor object, dump file rewritten under
// the semaphore after every change) on rows of block instance, module and service status.
#pragma once

#include <cstdint>

#include "platform/Oam/OaType.h"
#include "platform/Oam/OamShm.h"
#include "platform/Oam/OamShmUtil.h"

constexpr const char *OAMC_REG_INFO_FILE = "OAMC_REG_INFO.data";

// One row image of the registration accessor, as held in its select buffer.
struct RegInfoImage {
  uint32_t blkPhy;
  uint32_t modId;
  uint32_t svcStatus;
  int32_t mIdx;
};

class SHM_OAMC_REG_INFO {
 public:
  SHM_OAMC_REG_INFO();
  ~SHM_OAMC_REG_INFO();
  SHM_OAMC_REG_INFO(const SHM_OAMC_REG_INFO &) = delete;
  SHM_OAMC_REG_INFO &operator=(const SHM_OAMC_REG_INFO &) = delete;

  void mSetZero();
  ShmRtn mCreateTable(RegInfoShmUID *shmUID);
  ShmRtn mInsert(RegInfoShmUID *shmUID);
  ShmRtn mSelect(RegInfoShmUID *shmUID);
  ShmRtn mSelect(RegInfoShmUID *shmUID, uint32_t blkPhy, uint32_t modId);
  ShmRtn mSelect(RegInfoShmUID *shmUID, uint32_t blkPhy);
  ShmRtn mSelect(RegInfoShmUID *shmUID, int recvIdx);
  ShmRtn mSelectNext(RegInfoShmUID *shmUID);
  ShmRtn mUpdate(RegInfoShmUID *shmUID, uint32_t blkPhy, uint32_t modId);
  ShmRtn mUpdate(RegInfoShmUID *shmUID, int recvIdx);
  ShmRtn mDelete(RegInfoShmUID *shmUID, uint32_t blkPhy, uint32_t modId);
  ShmRtn mDelete(RegInfoShmUID *shmUID, uint32_t blkPhy);
  ShmRtn mDelete(RegInfoShmUID *shmUID, int recvIdx);
  ShmRtn mDeleteAll(RegInfoShmUID *shmUID);
  ShmRtn writeFile(RegInfoShmUID *shmUID);
  int32_t mGetRID() { return mIdx; }

  static SelectBuff *GetSelectBuff(void *obj);
  static Boolean DeleteSelectBuff(void *obj);
  static SelectBuffArray sResultArray;

  uint32_t blkPhy;
  uint32_t modId;
  uint32_t svcStatus;
  int32_t mIdx;

 private:
  template <class Match>
  ShmRtn selectBuffered(RegInfoShmUID *shmUID, Match match);
  template <class Match>
  ShmRtn deleteRows(RegInfoShmUID *shmUID, Match match, bool all);
};

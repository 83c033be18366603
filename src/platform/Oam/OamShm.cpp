/*
 * Joins the calling process to the OAM common segment, or lays the segment out when it cannot be
 * attached. initShmUpTo() reads the keys and separators, then chooses under the semaphore:
 * getShmUID() checks an attached segment, initShmDataUpTo() runs the creation steps on an opened
 * one. Each step takes its offset from the step before through shmBaseInfo, so the steps work only
 * in their fixed order. Run to the end, either path fills the four table addresses of the caller's
 * BaseTYPE.
 */
#include "platform/Oam/OamShm.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstring>

#include "base/Util/ULog.h"
#include "base/Util/UOs.h"
#include "platform/Oam/OamShmUtil.h"
#include "platform/Scfg/Scfg.h"

// Stays -1 until initShmUpTo() has opened or created the semaphore; oamShmLock() and
// oamShmUnlock() use it, so initShm() must come before any table access.
int semId = -1;
uint32_t OamaShmKey = 0;
char lineSeparator = DEFAULT_LINE_SEPARATOR;
char fieldSeparator[3] = {DEFAULT_FILED_SEPARATOR, '\0', '\0'};

#define OAMSHM_BEGIN(name) ULOG(LIBOAMA, DEB1, "<BEGIN> %s", name)
#define OAMSHM_END(name) ULOG(LIBOAMA, DEB1, "<END> %s", name)

namespace {

// Element 0 of the table at the very start of the segment, or null when that table does not find
// it.
BaseTYPE *headRecord(void *pShm) {
  BaseTYPE *b = nullptr;
  if (static_cast<BaseInfoShmUID *>(pShm)->mFind(0, &b, nullptr) != uTrue) return nullptr;
  return b;
}

// The common table step: the table at the offset the previous step left, laid out with its
// capacity; the next table's offset goes to the working record and the head record.
template <class Table>
bool layOut(shmBaseInfo *pInfo, size_t offset, uint32_t capacity, Table **table, size_t *size,
            size_t *nextOffset, size_t BaseTYPE::*headNext, Table *BaseTYPE::*headTable,
            const char *failText) {
  *table = reinterpret_cast<Table *>(static_cast<char *>(pInfo->pShm) + offset);
  BaseTYPE *head = headRecord(pInfo->pShm);
  if (head == nullptr) {
    ULOG(APP, DEB3, "mFind : Base Info not Set Fail");
    return false;
  }
  // The head record names the table and the next offset before mInit() has run, so an offset there
  // does not prove a usable table; checkTable() therefore looks at the table's own head as well.
  head->*headTable = *table;
  *size = Table::mGetRequiredSize(capacity);
  // The next table starts right behind this one: the threshold table at 272 takes 3768 bytes, so
  // the event table starts at 4040. The last table passes null and records no offset.
  if (nextOffset != nullptr) {
    *nextOffset = offset + *size;
    head->*headNext = *nextOffset;
  }
  ULOG(APP, DEB3, "table offset[%zu] size[%zu] capacity[%u]", offset, *size, capacity);
  if ((*table)->mInit(*size, 0, capacity, 0, nullptr) != uTrue) {
    ULOG(APP, MIN, "%s(%d) Fail. err(%s)", failText, static_cast<int>(capacity), errorData.string);
    return false;
  }
  return true;
}

// A region that another process laid out: its head must be this layout's before its address is
// handed out. Names the fault, or null.
template <class Table>
const char *checkTable(void *pShm, size_t offset, size_t expect, uint32_t capacity) {
  // Compared first, so that a wrong offset is refused before anything is read through it.
  if (offset != expect) return "table offset";
  const Table *t = reinterpret_cast<const Table *>(static_cast<const char *>(pShm) + offset);
  size_t region = Table::mGetRequiredSize(capacity);
  if (t->mIsValid != uTrue) return "table head not valid";
  if (t->mMaxEleNum != capacity) return "table capacity";
  // Ids run from 0, so a table of 50 rows must end at id 49.
  if (t->mMinEleIndex != 0 || t->mMaxEleIndex != static_cast<int32_t>(capacity) - 1)
    return "table id range";
  if (t->mHoldNum > capacity) return "table hold count";
  // The array must lie behind the table head and the rows behind the array, all inside the region.
  // The threshold table has 3768 bytes and its 50 rows of 64 bytes take 3200, so its rows must
  // start at byte 568 or before.
  if (t->mArrayOffset < static_cast<int64_t>(sizeof(genSr::GenShmUIdHead)) ||
      t->mObjOffset < t->mArrayOffset ||
      static_cast<uint64_t>(t->mObjOffset) + capacity * Table::eleSize() > region)
    return "table outside its region";
  return nullptr;
}

}  // namespace

// Expects baseInfo->pShm to be attached. The four table addresses are written only after every
// check has passed, so on a return of 1 they keep what the caller had.
int getShmUID(BaseTYPE *baseInfo) {
  OAMSHM_BEGIN("getShmUID");
  void *pShm = baseInfo->pShm;
  BaseTYPE *head = headRecord(pShm);
  if (head == nullptr) {
    ULOG(APP, MIN, "attached segment is not laid out (head record: %s): not used",
         errorData.string);
    return 1;
  }
  ULOG(APP, DEB3, "find baseType : testInt[%d]", static_cast<int>(head->testInt));
  // A segment whose creation stopped part-way is never handed out.
  const char *fault = nullptr;
  // The marker is written in the first creation step and so says nothing of the later ones; the
  // four table checks do. The assignments inside the condition stop the chain at the first fault,
  // which is why its body is empty.
  if (head->testInt != OAM_SHM_HEAD_MARKER)
    fault = "head marker";
  else if ((fault = checkTable<ProfileShmUID>(pShm, head->mPfOffSet, OAM_SHM_PF_OFFSET,
                                              MIN_ARRAY_SIZE)) != nullptr ||
           (fault = checkTable<EventPfShmUID>(pShm, head->mEvtPfOffSet, OAM_SHM_EVTPF_OFFSET,
                                              BIG_ARRAY_SIZE)) != nullptr ||
           (fault = checkTable<OamaAlarmShmUID>(pShm, head->mAlarmOffSet, OAM_SHM_ALARM_OFFSET,
                                                BIG_ARRAY_SIZE)) != nullptr ||
           (fault = checkTable<RegInfoShmUID>(pShm, head->mRegInfoOffSet, OAM_SHM_REGINFO_OFFSET,
                                              BIG_ARRAY_SIZE)) != nullptr) {
  }
  if (fault != nullptr) {
    ULOG(APP, MIN, "attached segment is not laid out (%s): not used", fault);
    return 1;
  }
  char *base = static_cast<char *>(pShm);
  // Offsets are added to this process's own mapping, as the segment may sit at another address in
  // the process that created it.
  baseInfo->pPfshmUID = reinterpret_cast<ProfileShmUID *>(base + head->mPfOffSet);
  baseInfo->pEvtPfShmUID = reinterpret_cast<EventPfShmUID *>(base + head->mEvtPfOffSet);
  baseInfo->pAlarmShmUID = reinterpret_cast<OamaAlarmShmUID *>(base + head->mAlarmOffSet);
  baseInfo->pRegInfoShmUID = reinterpret_cast<RegInfoShmUID *>(base + head->mRegInfoOffSet);
  OAMSHM_END("getShmUID");
  return 0;
}

// Clears and lays out only the head table, one element in 272 bytes; that size is also the offset
// of the first table behind it.
int initBase(shmBaseInfo *pInfo) {
  OAMSHM_BEGIN("initBase");
  size_t size = BaseInfoShmUID::mGetRequiredSize(1);
  memset(pInfo->pShm, 0, size);
  BaseInfoShmUID *t = static_cast<BaseInfoShmUID *>(pInfo->pShm);
  if (t->mInit(size, 0, 1, 0, nullptr) != uTrue) {
    ULOG(APP, MIN, "genATypeShmUIDCreate(%d) Fail. err(%s)", 1, errorData.string);
    ULOG(APP, MIN, "initBase Fail");
    return 1;
  }
  int32_t id = -1;
  BaseTYPE *b = nullptr;
  if (t->mPreSet(&id, &b, nullptr) != uTrue || b == nullptr) {
    ULOG(APP, MIN, "mPreset Fail : Base Info Set Fail");
    ULOG(APP, MIN, "initBase Fail");
    return 1;
  }
  b->testInt = OAM_SHM_HEAD_MARKER;
  b->mPfOffSet = size;
  pInfo->mPfOffset = size;
  ULOG(APP, DEB3, "base id[%d] size[%zu]", static_cast<int>(id), size);
  OAMSHM_END("initBase");
  return 0;
}

int initThresholdPf(shmBaseInfo *pInfo) {
  OAMSHM_BEGIN("initThresholdPf");
  // The loader runs only if the layout succeeded, since it fills the table that layOut() has just
  // made.
  if (!layOut(pInfo, pInfo->mPfOffset, MIN_ARRAY_SIZE, &pInfo->pPfshmUID, &pInfo->mPfSize,
              &pInfo->mEvtPfOffset, &BaseTYPE::mEvtPfOffSet, &BaseTYPE::pPfshmUID,
              "genATypeShmUIDCreate") ||
      oamShmLoadThresholdPf(pInfo->pPfshmUID) != 0) {
    ULOG(APP, MIN, "initAlarmData Fail");
    return 1;
  }
  OAMSHM_END("initThresholdPf");
  return 0;
}

int initEventPf(shmBaseInfo *pInfo) {
  OAMSHM_BEGIN("initEventPf");
  if (!layOut(pInfo, pInfo->mEvtPfOffset, BIG_ARRAY_SIZE, &pInfo->pEvtPfShmUID, &pInfo->mEvtPfSize,
              &pInfo->mAlarmOffset, &BaseTYPE::mAlarmOffSet, &BaseTYPE::pEvtPfShmUID,
              "gen ShmUID Create") ||
      oamShmLoadEventPf(pInfo->pEvtPfShmUID) != 0) {
    ULOG(APP, MIN, "initEventPf Fail");
    return 1;
  }
  OAMSHM_END("initEventPf");
  return 0;
}

int initOamaAlarm(shmBaseInfo *pInfo) {
  OAMSHM_BEGIN("initOamaAlarm");
  if (!layOut(pInfo, pInfo->mAlarmOffset, BIG_ARRAY_SIZE, &pInfo->pAlarmShmUID, &pInfo->mAlarmSize,
              &pInfo->mRegInfoOffset, &BaseTYPE::mRegInfoOffSet, &BaseTYPE::pAlarmShmUID,
              "genATypeShmUIDCreate")) {
    ULOG(APP, MIN, "initOamaAlarm Fail");
    return 1;
  }
  OAMSHM_END("initOamaAlarm");
  return 0;
}

int initRegInfo(shmBaseInfo *pInfo) {
  OAMSHM_BEGIN("initRegInfo");
  // Nothing follows this table, hence the two nulls for the next offset. It ends at 1456544, well
  // within the 10000000 bytes of the segment.
  if (!layOut<RegInfoShmUID>(pInfo, pInfo->mRegInfoOffset, BIG_ARRAY_SIZE, &pInfo->pRegInfoShmUID,
                             &pInfo->mRegInfoSize, nullptr, nullptr, &BaseTYPE::pRegInfoShmUID,
                             "gen pRegInfoShmUID Create")) {
    ULOG(APP, MIN, "initRegInfo Fail");
    return 1;
  }
  OAMSHM_END("initRegInfo");
  return 0;
}

int initShmDataUpTo(BaseTYPE *baseInfo, OamShmStep last) {
  OAMSHM_BEGIN("initShmData");
  void *p = nullptr;
  if (uShmOpen(static_cast<key_t>(OamaShmKey), TOTAL_SHM_SIZE, &p) < 0 || p == nullptr) {
    ULOG(APP, MIN, "Shm Create Fail\n");
    return 1;
  }
  ULOG(APP, DEB3, "TOTAL_SHM_SIZE [%d]", static_cast<int>(TOTAL_SHM_SIZE));
  shmBaseInfo info;
  memset(&info, 0, sizeof(info));
  info.pShm = p;
  info.sKey = static_cast<key_t>(OamaShmKey);
  baseInfo->pShm = p;
  int (*const steps[])(shmBaseInfo *) = {initBase, initThresholdPf, initEventPf, initOamaAlarm,
                                         initRegInfo};
  // Step k has the number k + 1: with last = oamShmStepThreshold (2), k = 0 and 1 run, which are
  // initBase() and initThresholdPf(); with oamShmStepOpen (0) none runs.
  for (uint32_t k = 0; k < 5 && k + 1 <= static_cast<uint32_t>(last); k++)
    if (steps[k](&info) != 0) return 1;
  // A creation stopped early counts as success but leaves the caller's four table addresses
  // untouched.
  if (last != oamShmStepRegInfo) return 0;
  baseInfo->pPfshmUID = info.pPfshmUID;
  baseInfo->pEvtPfShmUID = info.pEvtPfShmUID;
  baseInfo->pAlarmShmUID = info.pAlarmShmUID;
  baseInfo->pRegInfoShmUID = info.pRegInfoShmUID;
  OAMSHM_END("initShmData");
  return 0;
}

int initShmData(BaseTYPE *baseInfo) { return initShmDataUpTo(baseInfo, oamShmStepRegInfo); }

ShmRtn initShmUpTo(BaseTYPE *baseInfo, OamShmStep last) {
  OAMSHM_BEGIN("initShm");
  if (baseInfo == nullptr) {
    ULOG(LIBOAMA, MIN, "invalid parameter(baseInfo=null)");
    return shmRtn_Fail;
  }
  xui32 semKey = 0;
  ScfgRtn r = scfgGetSemKey(OAM_COMMON_SEMKEY_NAME, &semKey);
  if (r != scfgRtnSucc) {
    ULOG(APP, MIN, "scfgGetSemKey() is fail(%d)", static_cast<int>(r));
    return shmRtn_Fail;
  }
  ULOG(APP, DEB3, "Get Sem Key Success : Key [%d]", static_cast<int>(semKey));
  // The semaphore must exist before the segment is touched, because it guards the choice between
  // attaching and creating.
  semId = uSemOpen(static_cast<key_t>(semKey));
  if (semId == UOS_FAIL) {
    ULOG(APP, MIN, "Semaphore Not Created , Create Semaphore");
    semId = uSemCreate(static_cast<key_t>(semKey), 1);
    if (semId < 0) {
      ULOG(APP, MIN, "Semaphore Create Fail");
      return shmRtn_Fail;
    }
  }
  xui32 shmKey = 0;
  r = scfgGetShmKey(OAM_COMMON_SHMKEY_NAME, &shmKey);
  if (r != scfgRtnSucc) {
    ULOG(APP, MIN, "scfgGetShmKey() is fail(%d)", static_cast<int>(r));
    return shmRtn_Fail;
  }
  OamaShmKey = shmKey;
  ULOG(APP, DEB3, "Get SHm Key Success : Key [%d]", static_cast<int>(shmKey));
  lineSeparator = getLineSeparator();
  fieldSeparator[0] = getFieldSeparator();
  fieldSeparator[1] = '\0';
  ULOG(APP, DEB3, "get Separator Field[%c], Line[%c]", fieldSeparator[0], lineSeparator);
  // Held from the attach attempt to the end of the layout, so that a second process starting now
  // waits and then attaches the finished segment instead of laying it out again.
  if (uSemLock(semId) != 0) {
    ULOG(APP, MIN, "uSemLock() is fail");
    return shmRtn_Fail;
  }
  void *p = nullptr;
  int rc;
  if (uShmAttach(static_cast<key_t>(OamaShmKey), TOTAL_SHM_SIZE, &p) >= 0 && p != nullptr) {
    baseInfo->pShm = p;
    rc = getShmUID(baseInfo);
    // A segment not handed out is not kept attached either.
    if (rc != 0) {
      uShmClose(p);
      baseInfo->pShm = nullptr;
    }
  } else {
    ULOG(APP, MIN, "Shm Attach Fail Now ShmOpen\n");
    rc = initShmDataUpTo(baseInfo, last);
  }
  // Released before rc is looked at, so a failed setup does not leave the other processes waiting.
  if (uSemUnlock(semId) != 0) {
    ULOG(APP, MIN, "uSemUnlock() is fail");
    return shmRtn_Fail;
  }
  if (rc != 0) return shmRtn_Fail;
  OAMSHM_END("initShm");
  return shmRtn_Success;
}

ShmRtn initShm(BaseTYPE *baseInfo) { return initShmUpTo(baseInfo, oamShmStepRegInfo); }

// Takes only the address, so the caller's BaseTYPE keeps its table addresses; they must not be
// used once the segment is detached.
ShmRtn closeShm(void *pShm) {
  OAMSHM_BEGIN("closeShm");
  if (pShm == nullptr) {
    ULOG(LIBOAMA, MIN, "invalid parameter(pShm=null)");
    return shmRtn_Fail;
  }
  ULOG(APP, MIN, "Shm ptr [%p]", pShm);
  if (uShmClose(pShm) != 0) {
    ULOG(APP, MIN, "Shm Detach Fail");
    return shmRtn_Fail;
  }
  ULOG(APP, MIN, "Shm Detach Success");
  return shmRtn_Success;
}

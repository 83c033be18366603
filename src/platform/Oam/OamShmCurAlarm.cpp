/*
 * Keeps the current alarms in a shared-memory table, with the accessor object standing for the row
 * about to be written or the row just read. Insert and update copy the object's fields into a row;
 * the selects copy a row back into the fields. The selects over all rows or by PC and SP collect
 * their matches in a select buffer tied to the object, and mSelectNext then steps through that
 * buffer. Insert, update and delete have writeFile run after the change, so the dump file follows
 * the table. Callers fill the fields before mInsert or mUpdate, and run a buffered mSelect before
 * mSelectNext.
 */
#include "platform/Oam/OamShmCurAlarm.h"

#include <cstring>

#include "base/Util/ULog.h"
#include "platform/Ipc/IpcUtil.h"
#include "platform/Oam/OamShmAccess.h"

// A single static array for the whole class; GetSelectBuff and DeleteSelectBuff reach an object's
// entry by its address.
SelectBuffArray SHM_OAMA_FLT_CUR_ALARM::sResultArray(OAM_SELECT_ARRAY_NUM, OAM_SELECT_ARRAY_GROW);

namespace {

// Row image (accessor or buffered image) from a row: low parts, texts within their fields.
template <class Img>
void fromRow(Img *a, const OamaAlarmTYPE &r) {
  // The casts keep the low 32 bits of the first two numbers and the low 16 of specialProblem:
  // 65541 (0x10005) in a row would come out as 5. Values stored by toRow fit, since they came from
  // fields of these widths.
  a->seqNo = static_cast<uint32_t>(r.seqNo);
  a->probableCause = static_cast<uint32_t>(r.probableCause);
  a->specialProblem = static_cast<uint16_t>(r.specialProblem);
  oamShmCopyText(a->printRefNum, sizeof(a->printRefNum), r.printRefNum, sizeof(r.printRefNum));
  a->alarmLevel = r.alarmLevel;
  oamShmCopyText(a->occurTime, sizeof(a->occurTime), r.occurTime, sizeof(r.occurTime));
  a->hostId = r.hostId;
  a->vClusterId = r.vClusterId;
  a->vServerId = r.vServerId;
  a->thresholdVal = r.thresholdVal;
  oamShmCopyText(a->info, sizeof(a->info), r.info, sizeof(r.info));
  oamShmCopyText(a->procKey, sizeof(a->procKey), r.procKey, sizeof(r.procKey));
  // mIdx is left alone here; the callers set it from the scanned id or keep the old one.
  a->mIpcId = r.ipcId;
}

// A row from the image: numbers zero-widened, texts within their fields.
template <class Img>
void toRow(const Img &a, OamaAlarmTYPE *r) {
  r->seqNo = a.seqNo;
  r->probableCause = a.probableCause;
  r->specialProblem = a.specialProblem;
  oamShmCopyText(r->printRefNum, sizeof(r->printRefNum), a.printRefNum, sizeof(a.printRefNum));
  r->alarmLevel = a.alarmLevel;
  oamShmCopyText(r->occurTime, sizeof(r->occurTime), a.occurTime, sizeof(a.occurTime));
  r->hostId = a.hostId;
  r->vClusterId = a.vClusterId;
  r->vServerId = a.vServerId;
  r->thresholdVal = a.thresholdVal;
  oamShmCopyText(r->info, sizeof(r->info), a.info, sizeof(a.info));
  oamShmCopyText(r->procKey, sizeof(r->procKey), a.procKey, sizeof(a.procKey));
  r->ipcId = a.mIpcId;
}

// Unlike fromRow this also carries mIdx, so the object learns which row the image came from. The
// memcpy lengths are those of the destination, so both types must keep equal text sizes: 7, 20,
// 1025 and 129 bytes.
template <class D, class S>
void copyImage(D *d, const S &s) {
  d->seqNo = s.seqNo;
  d->probableCause = s.probableCause;
  d->specialProblem = s.specialProblem;
  memcpy(d->printRefNum, s.printRefNum, sizeof(d->printRefNum));
  d->alarmLevel = s.alarmLevel;
  memcpy(d->occurTime, s.occurTime, sizeof(d->occurTime));
  d->hostId = s.hostId;
  d->vClusterId = s.vClusterId;
  d->vServerId = s.vServerId;
  d->thresholdVal = s.thresholdVal;
  memcpy(d->info, s.info, sizeof(d->info));
  memcpy(d->procKey, s.procKey, sizeof(d->procKey));
  d->mIpcId = s.mIpcId;
  d->mIdx = s.mIdx;
}

// The field's text begins with key (an empty key begins every text).
template <size_t N>
bool beginsWith(const char (&field)[N], const char *key) {
  // The length test comes first so that memcmp stays within the stored text: the key "fan12" (5)
  // against a field holding "fan" (3) is refused without comparing.
  size_t n = strlen(key);
  return n <= oamShmTextLen(field, N) && memcmp(field, key, n) == 0;
}

// Case matters and only six characters are compared: "notUsed" counts, "notuse" does not.
bool notUse(const char *key) { return strncmp(key, "notUse", 6) == 0; }

}  // namespace

SHM_OAMA_FLT_CUR_ALARM::SHM_OAMA_FLT_CUR_ALARM() {
  // This also sets mIdx to -1, so mGetRID gives -1 until a row id is stored.
  mSetZero();
  ULOG(APP, DEB3, "create class SHM_OAMA_FLT_CUR_ALARM");
  ULOG(APP, DEB3, "find : semId[%d]", semId);
}

SHM_OAMA_FLT_CUR_ALARM::~SHM_OAMA_FLT_CUR_ALARM() {
  ULOG(APP, DEB3, "delete class SHM_OAMA_FLT_CUR_ALARM");
  // The static array outlives the object. An entry left behind could be found by a later accessor
  // built at the same address.
  DeleteSelectBuff(this);
}

// Texts are emptied by their first byte alone; the old bytes behind it stay. mInsert tests that
// same byte, so after this call it refuses the object until printRefNum and occurTime are filled.
void SHM_OAMA_FLT_CUR_ALARM::mSetZero() {
  seqNo = 0;
  probableCause = 0;
  specialProblem = 0;
  printRefNum[0] = '\0';
  alarmLevel = 0;
  occurTime[0] = '\0';
  hostId = 0;
  vClusterId = 0;
  vServerId = 0;
  thresholdVal = 0;
  info[0] = '\0';
  procKey[0] = '\0';
  mIpcId = 0;
  mIdx = -1;
}

// The image type must be the same here, in the delete, in the fill and in the next step, because
// the buffer is cast back to OamaAlarmImage.
SelectBuff *SHM_OAMA_FLT_CUR_ALARM::GetSelectBuff(void *obj) {
  return oamSelectBuffGet<OamaAlarmImage>(sResultArray, obj, BIG_ARRAY_SIZE);
}

Boolean SHM_OAMA_FLT_CUR_ALARM::DeleteSelectBuff(void *obj) {
  return oamSelectBuffDelete<OamaAlarmImage>(sResultArray, obj);
}

// Creates nothing: it logs the rows found under ids below mHoldNum, and at most BIG_ARRAY_SIZE of
// them, with the semaphore held.
ShmRtn SHM_OAMA_FLT_CUR_ALARM::mCreateTable(OamaAlarmShmUID *shmUID) {
  ACC_BEGIN("mCreateTable");
  ACC_CHECK_TABLE(shmUID);
  if (!oamShmLock()) return shmRtn_Fail;
  uint32_t hold = shmUID->mHoldNum;
  ULOG(APP, DEB3, "shmUID->mMaxEleNum[%d]", static_cast<int>(hold));
  for (uint32_t k = 0; k < hold && k < BIG_ARRAY_SIZE; k++) {
    OamaAlarmTYPE *r = nullptr;
    // Ids that hold no row are skipped, so gaps in the table do not end the listing.
    if (shmUID->mFind(static_cast<int32_t>(k), &r, nullptr) != uTrue) continue;
    char addr[IPC_UTIL_ADDR_STR_LEN];
    ipcUtilAddrID2Str(IpcAddrID(r->ipcId), addr);
    ULOG(APP, DEB3, "Find idx(%d) [%d#%d#%d#%.*s#%d#%.*s#%d#%d#%d#%d#%.*s#%.*s#%s]",
         static_cast<int>(k), static_cast<int32_t>(r->seqNo),
         static_cast<int32_t>(r->probableCause), static_cast<int32_t>(r->specialProblem),
         OAM_TEXT(r->printRefNum), r->alarmLevel, OAM_TEXT(r->occurTime),
         static_cast<int32_t>(r->hostId), static_cast<int32_t>(r->vClusterId),
         static_cast<int32_t>(r->vServerId), static_cast<int32_t>(r->thresholdVal),
         OAM_TEXT(r->info), OAM_TEXT(r->procKey), addr);
  }
  if (!oamShmUnlock()) return shmRtn_Fail;
  ACC_END("mCreateTable");
  return shmRtn_Success;
}

ShmRtn SHM_OAMA_FLT_CUR_ALARM::mInsert(OamaAlarmShmUID *shmUID) {
  ACC_BEGIN("mInsert");
  ACC_CHECK_TABLE(shmUID);
  // Both constraints are tested before the semaphore is taken, so these early returns have nothing
  // to release.
  if (printRefNum[0] == '\0') {
    ULOG(APP, MAJ, "violate constraint: length(printRefNum) is zero");
    return shmRtn_Fail;
  }
  if (occurTime[0] == '\0') {
    ULOG(APP, MAJ, "violate constraint: length(occurTime) is zero");
    return shmRtn_Fail;
  }
  // The fields are public and may have been filled to their last byte. Forcing a terminator limits
  // printRefNum to 6 characters and occurTime to 19.
  printRefNum[sizeof(printRefNum) - 1] = '\0';
  occurTime[sizeof(occurTime) - 1] = '\0';
  info[sizeof(info) - 1] = '\0';
  procKey[sizeof(procKey) - 1] = '\0';
  if (!oamShmLock()) return shmRtn_Fail;
  OamaAlarmTYPE *row = nullptr;
  // The search and the claim must stay under one hold of the semaphore, or another process could
  // take the same id in between.
  int32_t id = oamShmLowestFree(shmUID, BIG_ARRAY_SIZE);
  bool claimed = false;
  if (id >= 0) {
    ULOG(APP, DEB3, "find empty space [%d]", id);
    claimed = shmUID->mPreISet(id, &row, nullptr, uFalse) == uTrue;
    if (!claimed) ULOG(APP, MIN, "mInsert(mPreISet) Fail");
  }
  // Reached when no id was free or the claim of the found one failed. mPreSet reports its own
  // choice through id, so mIdx below is right on both paths.
  if (!claimed) claimed = shmUID->mPreSet(&id, &row, nullptr) == uTrue;
  if (!claimed) {
    ULOG(APP, MIN, "mInsert Fail");
    oamShmUnlock();
    return shmRtn_Fail;
  }
  mIdx = id;
  // Clears what an earlier alarm left in the slot, including bytes that toRow does not set.
  memset(static_cast<void *>(row), 0, sizeof(*row));
  toRow(*this, row);
  // The row stays in the table whatever this returns: a failed file write makes mInsert fail
  // without undoing the insert.
  ShmRtn rtn = writeFile(shmUID);
  if (!oamShmUnlock()) return shmRtn_Fail;
  ACC_END("mInsert");
  return rtn;
}

ShmRtn SHM_OAMA_FLT_CUR_ALARM::selectBuffered(OamaAlarmShmUID *shmUID, bool byKey, int PC, int SP) {
  SelectBuff *sb = GetSelectBuff(this);
  // PC is widened with its sign: 5 stays 5, while -1 becomes 0xFFFFFFFFFFFFFFFF, above the 32-bit
  // values toRow stores.
  uint64_t pc = static_cast<uint64_t>(static_cast<int64_t>(PC));
  ShmRtn r = oamSelectBuffFill<OamaAlarmImage>(
      sb, shmUID, BIG_ARRAY_SIZE,
      [&](const OamaAlarmTYPE &row) {
        // SP has no wildcard here, unlike in the instance select: -1 turns into 4294967295, while
        // toRow stores at most 65535.
        return !byKey ||
               (row.probableCause == pc && row.specialProblem == static_cast<uint32_t>(SP));
      },
      [](int32_t id, const OamaAlarmTYPE &row, OamaAlarmImage *img) {
        fromRow(img, row);
        img->mIdx = id;
        ULOG(APP, DEB3, "Find idx(%d) [Pc:%d,SP:%d]", id, static_cast<int32_t>(img->probableCause),
             img->specialProblem);
      });
  // Only a successful fill touches the object; otherwise its fields keep what they held before.
  if (r == shmRtn_Success) copyImage(this, static_cast<OamaAlarmImage *>(sb->mSelectBuff)[0]);
  return r;
}

ShmRtn SHM_OAMA_FLT_CUR_ALARM::mSelect(OamaAlarmShmUID *shmUID) {
  ACC_BEGIN("mSelect");
  ACC_CHECK_TABLE(shmUID);
  ShmRtn r = selectBuffered(shmUID, false, 0, 0);
  ACC_END("mSelect");
  return r;
}

ShmRtn SHM_OAMA_FLT_CUR_ALARM::mSelect(OamaAlarmShmUID *shmUID, int PC, int SP) {
  ACC_BEGIN("mSelect");
  ACC_CHECK_TABLE(shmUID);
  ShmRtn r = selectBuffered(shmUID, true, PC, SP);
  ACC_END("mSelect");
  return r;
}

// Reads one row straight into the object. The select buffer is not used, so an earlier selection
// can still be continued with mSelectNext.
ShmRtn SHM_OAMA_FLT_CUR_ALARM::mSelect(OamaAlarmShmUID *shmUID, int recvIdx) {
  ACC_BEGIN("mSelect");
  ACC_CHECK_TABLE(shmUID);
  ShmRtn r = oamShmReadAt(shmUID, BIG_ARRAY_SIZE, recvIdx, [this](const OamaAlarmTYPE &row) {
    // mIdx keeps its earlier value, so after this call mGetRID does not give recvIdx.
    int32_t keep = mIdx;
    fromRow(this, row);
    mIdx = keep;
  });
  if (r == shmRtn_Fail) return r;
  // NoData from the helper is turned into Fail, so callers of this overload need to tell only two
  // results apart.
  if (r == shmRtn_NoData) {
    ULOG(APP, DEB3, "mSelect Fail ");
    return shmRtn_Fail;
  }
  ACC_END("mSelect");
  return shmRtn_Success;
}

ShmRtn SHM_OAMA_FLT_CUR_ALARM::mSelect(OamaAlarmShmUID *shmUID, int PC, int SP, uint32_t hostID,
                                       uint32_t cluId, uint32_t srvId, const char *mInfo,
                                       const char *mProcKey) {
  ACC_BEGIN("mSelect");
  ACC_CHECK_TABLE(shmUID);
  // Both pointers are logged as strings and passed to strncmp below, so null has to be refused
  // first.
  if (mInfo == nullptr || mProcKey == nullptr) {
    ULOG(LIBOAMA, MIN, "invalid parameter(%s=null)", mInfo == nullptr ? "mInfo" : "mProcKey");
    return shmRtn_Fail;
  }
  ULOG(APP, DEB3, "PC [%d], SP[%d], hostid [%d], cluID [%d], srvId [%d]", PC, SP,
       static_cast<int>(hostID), static_cast<int>(cluId), static_cast<int>(srvId));
  ULOG(APP, DEB3, "info [%s], mProcKey[%s]", mInfo, mProcKey);
  if (!oamShmLock()) return shmRtn_Fail;
  ULOG(APP, DEB3, "[PC,SP,hID,cID,sID,mInfo,mProcKey]");
  uint64_t pc = static_cast<uint64_t>(static_cast<int64_t>(PC));
  bool anyInfo = notUse(mInfo), anyKey = notUse(mProcKey);
  bool found = false;
  oamShmScan(shmUID, BIG_ARRAY_SIZE, [&](int32_t id, OamaAlarmTYPE *r) {
    // Returning true moves on to the next row and returning false ends the scan, so the first
    // match in scan order wins.
    if (r->probableCause != pc) return true;
    if (SP != -1 && r->specialProblem != static_cast<uint32_t>(SP)) return true;
    if (r->hostId != hostID || r->vClusterId != cluId || r->vServerId != srvId) return true;
    // A prefix match, not equality: the key "fan1" also takes a row whose info is "fan12".
    if (!anyInfo && !beginsWith(r->info, mInfo)) return true;
    if (!anyKey && !beginsWith(r->procKey, mProcKey)) return true;
    fromRow(this, *r);
    mIdx = id;
    ULOG(APP, DEB3, "Find! idx(%d) [%d,%d,%d,%d,%d,%s,%s]", id, static_cast<int32_t>(probableCause),
         specialProblem, static_cast<int>(hostId), static_cast<int>(vClusterId),
         static_cast<int>(vServerId), info, procKey);
    found = true;
    return false;
  });
  if (!oamShmUnlock()) return shmRtn_Fail;
  ACC_END("mSelect");
  return found ? shmRtn_Success : shmRtn_Fail;
}

// Serves images copied when the select ran, so a row changed or freed since then still appears as
// it was. The reason for a null image comes back through r.
ShmRtn SHM_OAMA_FLT_CUR_ALARM::mSelectNext(OamaAlarmShmUID *shmUID) {
  ACC_BEGIN("mSelectNext");
  ACC_CHECK_TABLE(shmUID);
  ShmRtn r = shmRtn_Fail;
  const OamaAlarmImage *img = oamSelectBuffNext<OamaAlarmImage>(GetSelectBuff(this), &r);
  if (img == nullptr) return r;
  copyImage(this, *img);
  ACC_END("mSelectNext");
  return shmRtn_Success;
}

// Overwrites the row with all of the object's fields, so load the row first and then change single
// fields. The constraints tested by mInsert are not tested here.
ShmRtn SHM_OAMA_FLT_CUR_ALARM::mUpdate(OamaAlarmShmUID *shmUID, int recvIdx) {
  ACC_BEGIN("mUpdate");
  ACC_CHECK_TABLE(shmUID);
  bool done = false;
  ShmRtn rtn = oamShmUpdateAt(
      shmUID, BIG_ARRAY_SIZE, recvIdx, ulog::APP, ulog::DEB3,
      [&](OamaAlarmTYPE *r) { toRow(*this, r); }, [&] { return writeFile(shmUID); }, &done);
  if (done) ACC_END("mUpdate");
  return rtn;
}

// Frees every used row that match() takes; the file is rewritten when one was freed.
template <class Match>
ShmRtn SHM_OAMA_FLT_CUR_ALARM::deleteRows(OamaAlarmShmUID *shmUID, Match match,
                                          const char *findText) {
  return oamShmFreeRows(
      shmUID, BIG_ARRAY_SIZE,
      [&](const OamaAlarmTYPE &row) {
        // The log line comes after the match, so findText appears once for each row taken; null
        // means no line.
        if (!match(row)) return false;
        if (findText != nullptr) ULOG(APP, DEB3, "%s", findText);
        return true;
      },
      [&] { return writeFile(shmUID); }, false);
}

// Frees every row with this pair, where the index overload frees one id. SP -1 is no wildcard here
// either.
ShmRtn SHM_OAMA_FLT_CUR_ALARM::mDelete(OamaAlarmShmUID *shmUID, int PC, int SP) {
  ACC_BEGIN("mDelete");
  ACC_CHECK_TABLE(shmUID);
  uint64_t pc = static_cast<uint64_t>(static_cast<int64_t>(PC));
  ShmRtn r = deleteRows(
      shmUID,
      [&](const OamaAlarmTYPE &row) {
        return row.probableCause == pc && row.specialProblem == static_cast<uint32_t>(SP);
      },
      nullptr);
  ACC_END("mDelete");
  return r;
}

ShmRtn SHM_OAMA_FLT_CUR_ALARM::mDelete(OamaAlarmShmUID *shmUID, int recvIdx) {
  ACC_BEGIN("mDelete");
  ACC_CHECK_TABLE(shmUID);
  bool done = false;
  ShmRtn rtn = oamShmFreeAt(
      shmUID, BIG_ARRAY_SIZE, recvIdx, [&] { return writeFile(shmUID); }, &done);
  if (done) ACC_END("mDelete");
  return rtn;
}

ShmRtn SHM_OAMA_FLT_CUR_ALARM::mDelete(OamaAlarmShmUID *shmUID, const char *printRefNumKey) {
  ACC_BEGIN("mDelete");
  ACC_CHECK_TABLE(shmUID);
  if (printRefNumKey == nullptr) {
    ULOG(LIBOAMA, MIN, "invalid parameter(printRefNum=null)");
    return shmRtn_Fail;
  }
  ShmRtn r = deleteRows(
      shmUID,
      [&](const OamaAlarmTYPE &row) {
        // strstr needs a terminated string, so the row's fixed-size text is first copied into a
        // local one.
        char ref[sizeof(row.printRefNum)];
        oamShmCopyText(ref, sizeof(ref), row.printRefNum, sizeof(row.printRefNum));
        // The key may stand anywhere in the reference: "10" takes "A1003". An empty key is found
        // in every text and so frees all rows.
        return strstr(ref, printRefNumKey) != nullptr;
      },
      "Find printRefNum");
  ACC_END("mDelete");
  return r;
}

// Chosen by the argument's signedness: mDelete(t, 5) frees the row with id 5, while mDelete(t, 5u)
// frees every row whose vClusterId is 5.
ShmRtn SHM_OAMA_FLT_CUR_ALARM::mDelete(OamaAlarmShmUID *shmUID, uint32_t vClusterIdKey) {
  ACC_BEGIN("mDelete");
  ACC_CHECK_TABLE(shmUID);
  ShmRtn r = deleteRows(
      shmUID, [&](const OamaAlarmTYPE &row) { return row.vClusterId == vClusterIdKey; },
      "Find vClusterId");
  ACC_END("mDelete");
  return r;
}

// Does not take the semaphore in its own body; mInsert calls it between lock and unlock.
ShmRtn SHM_OAMA_FLT_CUR_ALARM::writeFile(OamaAlarmShmUID *shmUID) {
  ACC_CHECK_TABLE(shmUID);
  ULOG(APP, MIN, "writeFile");
  OamDumpFile file(OAMA_FLT_CUR_ALARM_FILE);
  ShmRtn r = oamShmDump(file, shmUID, BIG_ARRAY_SIZE, ulog::MIN,
                        [](OamDumpLine &l, const OamaAlarmTYPE &a) {
                          // The order of these calls is the column order of the file. Unsigned
                          // numbers are passed on as signed, so a hostId of 4294967295 is written
                          // as -1.
                          l.num(static_cast<int32_t>(a.seqNo))
                              .num(static_cast<int32_t>(a.probableCause))
                              .num(static_cast<int32_t>(a.specialProblem))
                              .text(a.printRefNum, sizeof(a.printRefNum))
                              .num(a.alarmLevel)
                              .text(a.occurTime, sizeof(a.occurTime))
                              .num(static_cast<int32_t>(a.hostId))
                              .num(static_cast<int32_t>(a.vClusterId))
                              .num(static_cast<int32_t>(a.vServerId))
                              .num(static_cast<int32_t>(a.thresholdVal))
                              .text(a.info, sizeof(a.info))
                              .text(a.procKey, sizeof(a.procKey))
                              .num(static_cast<int32_t>(a.ipcId));
                        });
  if (r == shmRtn_Success) ULOG(APP, MIN, "writeFile");
  return r;
}

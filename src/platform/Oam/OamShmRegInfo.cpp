/*
 * Gives access to one shared-memory table through an object whose public fields are both the input
 * of inserts and updates and the output of selects. A multi-row select collects its matches in a
 * buffer kept under the object's address, loads the first into the fields, and leaves the rest for
 * mSelectNext, so a select has to come before that call. Inserts, updates and deletes change the
 * table and pass through writeFile, so that the dump file follows the table.
 */
#include "platform/Oam/OamShmRegInfo.h"

#include "base/Util/ULog.h"
#include "platform/Oam/OamShmAccess.h"

// Static, so all accessor objects share it; the object address passed to GetSelectBuff tells their
// selections apart.
SelectBuffArray SHM_OAMC_REG_INFO::sResultArray(OAM_SELECT_ARRAY_NUM, OAM_SELECT_ARRAY_GROW);

SHM_OAMC_REG_INFO::SHM_OAMC_REG_INFO() {
  mSetZero();
  ULOG(APP, DEB3, "create class SHM_OAMC_REG_INFO");
  ULOG(APP, DEB3, "find semId[%d]", semId);
}

SHM_OAMC_REG_INFO::~SHM_OAMC_REG_INFO() {
  ULOG(APP, DEB3, "delete class SHM_OAMC_REG_INFO");
  // Selections are looked up by object address, and a later object may get the same address, so
  // the entry has to go with this object.
  DeleteSelectBuff(this);
}

void SHM_OAMC_REG_INFO::mSetZero() {
  blkPhy = 0;
  modId = 0;
  svcStatus = 0;
  // -1 stands for no row, because 0 is a valid index.
  mIdx = -1;
}

SelectBuff *SHM_OAMC_REG_INFO::GetSelectBuff(void *obj) {
  return oamSelectBuffGet<RegInfoImage>(sResultArray, obj, BIG_ARRAY_SIZE);
}

Boolean SHM_OAMC_REG_INFO::DeleteSelectBuff(void *obj) {
  return oamSelectBuffDelete<RegInfoImage>(sResultArray, obj);
}

// Creates nothing: it walks the table and logs the rows it finds, leaving both the table and the
// fields as they are.
ShmRtn SHM_OAMC_REG_INFO::mCreateTable(RegInfoShmUID *shmUID) {
  ACC_BEGIN("mCreateTable");
  ACC_CHECK_TABLE(shmUID);
  uint32_t hold = shmUID->mHoldNum;
  ULOG(LIBOAMA, DEB3, "shmUID->mMaxEleNum[%d]", static_cast<int>(hold));
  // The held count is read from the shared table, so BIG_ARRAY_SIZE caps the walk as well; a count
  // of 3 visits 0, 1 and 2.
  for (uint32_t k = 0; k < hold && k < BIG_ARRAY_SIZE; k++) {
    RegInfoTYPE *r = nullptr;
    // Indexes without a row are gaps, not the end of the table, so the walk goes on.
    if (shmUID->mFind(static_cast<int32_t>(k), &r, nullptr) != uTrue) continue;
    ULOG(APP, DEB3, "Find idx(%d) [%d#%d#%d]", static_cast<int>(k), static_cast<int32_t>(r->blkPhy),
         static_cast<int32_t>(r->modId), static_cast<int32_t>(r->svcStatus));
  }
  ACC_END("mCreateTable");
  return shmRtn_Success;
}

// Stores the three fields as a new row without looking for an existing row with the same keys.
// Once the lock is taken, each way out has to release it.
ShmRtn SHM_OAMC_REG_INFO::mInsert(RegInfoShmUID *shmUID) {
  ACC_BEGIN("mInsert");
  ACC_CHECK_TABLE(shmUID);
  if (!oamShmLock()) return shmRtn_Fail;
  RegInfoTYPE *row = nullptr;
  // A negative result means no free index was found; mPreSet then picks the row and reports its
  // index through id.
  int32_t id = oamShmLowestFree(shmUID, BIG_ARRAY_SIZE);
  if (id >= 0) {
    ULOG(LIBOAMA, DEB3, "find empty space [%d]", id);
    if (shmUID->mPreISet(id, &row, nullptr, uFalse) != uTrue) {
      ULOG(LIBOAMA, MAJ, "mPreISet Fail IDX : [%d]", id);
      oamShmUnlock();
      return shmRtn_Fail;
    }
  } else if (shmUID->mPreSet(&id, &row, nullptr) != uTrue) {
    ULOG(LIBOAMA, MIN, "mPreSet Fail");
    oamShmUnlock();
    return shmRtn_Fail;
  }
  // Set before the dump, so mGetRID names the new row even when writing the file fails.
  mIdx = id;
  row->blkPhy = blkPhy;
  row->modId = modId;
  row->svcStatus = svcStatus;
  ULOG(LIBOAMA, DEB3, "Insert blkPhy[%d], modId[%d]", static_cast<int32_t>(blkPhy),
       static_cast<int32_t>(modId));
  // Runs before the unlock, so the file shows the table as this insert left it. A failed write is
  // returned to the caller, but the row stays in the table.
  ShmRtn rtn = writeFile(shmUID);
  if (!oamShmUnlock()) return shmRtn_Fail;
  ACC_END("mInsert");
  return rtn;
}

// Every used row that match() takes, into this accessor's select buffer; the first into the
// image. Fail when none.
template <class Match>
ShmRtn SHM_OAMC_REG_INFO::selectBuffered(RegInfoShmUID *shmUID, Match match) {
  SelectBuff *sb = GetSelectBuff(this);
  ShmRtn r = oamSelectBuffFill<RegInfoImage>(
      sb, shmUID, BIG_ARRAY_SIZE, match, [](int32_t id, const RegInfoTYPE &row, RegInfoImage *img) {
        *img = RegInfoImage{row.blkPhy, row.modId, row.svcStatus, id};
        ULOG(APP, DEB3, "Find idx(%d) [%d,%d,%d]", id, static_cast<int32_t>(row.blkPhy),
             static_cast<int32_t>(row.modId), static_cast<int32_t>(row.svcStatus));
      });
  // Any other outcome is folded into Fail, the one value the mSelect overloads test for. The
  // fields keep their old values then.
  if (r != shmRtn_Success) return shmRtn_Fail;
  const RegInfoImage &first = static_cast<RegInfoImage *>(sb->mSelectBuff)[0];
  blkPhy = first.blkPhy;
  modId = first.modId;
  svcStatus = first.svcStatus;
  mIdx = first.mIdx;
  return shmRtn_Success;
}

// Takes every used row. With no key to report, the failure log shows whatever the fields held
// before the call.
ShmRtn SHM_OAMC_REG_INFO::mSelect(RegInfoShmUID *shmUID) {
  ACC_BEGIN("mSelect");
  ACC_CHECK_TABLE(shmUID);
  ShmRtn r = selectBuffered(shmUID, [](const RegInfoTYPE &) { return true; });
  if (r == shmRtn_Fail)
    ULOG(APP, DEB3, "No Data : blkPhy[%d], modId[%d]", static_cast<int32_t>(blkPhy),
         static_cast<int32_t>(modId));
  ACC_END("mSelect");
  return r;
}

ShmRtn SHM_OAMC_REG_INFO::mSelect(RegInfoShmUID *shmUID, uint32_t blkPhyKey, uint32_t modIdKey) {
  ACC_BEGIN("mSelect");
  ACC_CHECK_TABLE(shmUID);
  // Both keys must match. Capturing them by reference is enough because the match runs inside this
  // call.
  ShmRtn r = selectBuffered(shmUID, [&](const RegInfoTYPE &row) {
    return row.blkPhy == blkPhyKey && row.modId == modIdKey;
  });
  if (r == shmRtn_Fail)
    ULOG(APP, DEB3, "No Data : blkPhy[%d], modId[%d]", static_cast<int32_t>(blkPhyKey),
         static_cast<int32_t>(modIdKey));
  ACC_END("mSelect");
  return r;
}

ShmRtn SHM_OAMC_REG_INFO::mSelect(RegInfoShmUID *shmUID, uint32_t blkPhyKey) {
  ACC_BEGIN("mSelect");
  ACC_CHECK_TABLE(shmUID);
  ShmRtn r =
      selectBuffered(shmUID, [&](const RegInfoTYPE &row) { return row.blkPhy == blkPhyKey; });
  if (r == shmRtn_Fail) ULOG(APP, DEB3, "No Data : blkPhy[%d]", static_cast<int32_t>(blkPhyKey));
  ACC_END("mSelect");
  return r;
}

// Reads one row straight into the fields without touching the select buffer, so a running
// mSelectNext sequence is not restarted.
ShmRtn SHM_OAMC_REG_INFO::mSelect(RegInfoShmUID *shmUID, int recvIdx) {
  ACC_BEGIN("mSelect");
  ACC_CHECK_TABLE(shmUID);
  ShmRtn r = oamShmReadAt(shmUID, BIG_ARRAY_SIZE, recvIdx, [this](const RegInfoTYPE &row) {
    blkPhy = row.blkPhy;
    modId = row.modId;
    svcStatus = row.svcStatus;
  });
  if (r == shmRtn_Fail) return r;
  // Callers see only Success or Fail; an empty index is logged here and then reported as Fail.
  if (r == shmRtn_NoData) {
    ULOG(APP, DEB3, "No Data : recvIdx [%d]", recvIdx);
    return shmRtn_Fail;
  }
  ACC_END("mSelect");
  return shmRtn_Success;
}

ShmRtn SHM_OAMC_REG_INFO::mSelectNext(RegInfoShmUID *shmUID) {
  ACC_BEGIN("mSelectNext");
  ACC_CHECK_TABLE(shmUID);
  ShmRtn r = shmRtn_Fail;
  // On a null image, r carries the reason and is returned unchanged, and the fields keep the
  // previous row.
  const RegInfoImage *img = oamSelectBuffNext<RegInfoImage>(GetSelectBuff(this), &r);
  if (img == nullptr) return r;
  blkPhy = img->blkPhy;
  modId = img->modId;
  svcStatus = img->svcStatus;
  mIdx = img->mIdx;
  ACC_END("mSelectNext");
  return shmRtn_Success;
}

// Writes only svcStatus, into every row the scan reports with both keys; the object's own blkPhy
// and modId are not used. mIdx ends on the last row matched.
ShmRtn SHM_OAMC_REG_INFO::mUpdate(RegInfoShmUID *shmUID, uint32_t blkPhyKey, uint32_t modIdKey) {
  ACC_BEGIN("mUpdate");
  ACC_CHECK_TABLE(shmUID);
  if (!oamShmLock()) return shmRtn_Fail;
  int32_t last = -1;
  oamShmScan(shmUID, BIG_ARRAY_SIZE, [&](int32_t id, RegInfoTYPE *r) {
    if (r->blkPhy != blkPhyKey || r->modId != modIdKey) return true;
    r->svcStatus = svcStatus;
    last = id;
    return true;
  });
  ShmRtn rtn = shmRtn_Fail;
  // Without a match the table is unchanged, so the file is not rewritten.
  if (last >= 0) {
    mIdx = last;
    rtn = writeFile(shmUID);
  }
  // The lock is released before the missing row is reported, so that path cannot leave it held.
  if (!oamShmUnlock()) return shmRtn_Fail;
  if (last < 0) {
    ULOG(APP, MIN, "There is No Data to Update");
    return shmRtn_Fail;
  }
  ACC_END("mUpdate");
  return rtn;
}

// Unlike the update by keys, this overwrites all three fields of the row, so blkPhy and modId must
// be set beforehand too.
ShmRtn SHM_OAMC_REG_INFO::mUpdate(RegInfoShmUID *shmUID, int recvIdx) {
  ACC_BEGIN("mUpdate");
  ACC_CHECK_TABLE(shmUID);
  bool done = false;
  ShmRtn rtn = oamShmUpdateAt(
      shmUID, BIG_ARRAY_SIZE, recvIdx, ulog::LIBOAMA, ulog::DEB3,
      [&](RegInfoTYPE *r) {
        r->blkPhy = blkPhy;
        r->modId = modId;
        r->svcStatus = svcStatus;
      },
      [&] { return writeFile(shmUID); }, &done);
  // The end trace is written only when the helper set done; rtn is returned either way.
  if (done) ACC_END("mUpdate");
  return rtn;
}

// Frees every used row that match() takes. The file is rewritten when one was freed, and by
// the delete-all also when none was.
template <class Match>
ShmRtn SHM_OAMC_REG_INFO::deleteRows(RegInfoShmUID *shmUID, Match match, bool all) {
  return oamShmFreeRows(
      shmUID, BIG_ARRAY_SIZE, match, [&] { return writeFile(shmUID); }, all);
}

ShmRtn SHM_OAMC_REG_INFO::mDelete(RegInfoShmUID *shmUID, uint32_t blkPhyKey, uint32_t modIdKey) {
  ACC_BEGIN("mDelete");
  ACC_CHECK_TABLE(shmUID);
  ShmRtn r = deleteRows(
      shmUID,
      [&](const RegInfoTYPE &row) { return row.blkPhy == blkPhyKey && row.modId == modIdKey; },
      false);
  ACC_END("mDelete");
  return r;
}

// Frees the rows of all modules under this blkPhy.
ShmRtn SHM_OAMC_REG_INFO::mDelete(RegInfoShmUID *shmUID, uint32_t blkPhyKey) {
  ACC_BEGIN("mDelete");
  ACC_CHECK_TABLE(shmUID);
  ShmRtn r = deleteRows(
      shmUID, [&](const RegInfoTYPE &row) { return row.blkPhy == blkPhyKey; }, false);
  ACC_END("mDelete");
  return r;
}

ShmRtn SHM_OAMC_REG_INFO::mDelete(RegInfoShmUID *shmUID, int recvIdx) {
  ACC_BEGIN("mDelete");
  ACC_CHECK_TABLE(shmUID);
  bool done = false;
  ShmRtn rtn = oamShmFreeAt(
      shmUID, BIG_ARRAY_SIZE, recvIdx, [&] { return writeFile(shmUID); }, &done);
  if (done) ACC_END("mDelete");
  return rtn;
}

ShmRtn SHM_OAMC_REG_INFO::mDeleteAll(RegInfoShmUID *shmUID) {
  ACC_BEGIN("mDeleteAll");
  ACC_CHECK_TABLE(shmUID);
  ShmRtn r = deleteRows(
      shmUID, [](const RegInfoTYPE &) { return true; }, true);
  ACC_END("mDeleteAll");
  return r;
}

// Takes no lock itself; mInsert and the update by keys call it while they hold one.
ShmRtn SHM_OAMC_REG_INFO::writeFile(RegInfoShmUID *shmUID) {
  ACC_CHECK_TABLE(shmUID);
  OamDumpFile file(OAMC_REG_INFO_FILE, true);
  return oamShmDump(file, shmUID, BIG_ARRAY_SIZE, ulog::DEB3,
                    [](OamDumpLine &l, const RegInfoTYPE &r) {
                      // The casts make large unsigned values negative in the file: 4294967295 is
                      // written from -1.
                      l.num(static_cast<int32_t>(r.blkPhy))
                          .num(static_cast<int32_t>(r.modId))
                          .num(static_cast<int32_t>(r.svcStatus));
                    });
}

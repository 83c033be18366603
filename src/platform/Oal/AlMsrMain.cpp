// The measurement library: the service-library pattern for the measurement manager, and the
// statistics segment: sizing, creation or reuse, layout, look-up, dump and its semaphore.
#include "platform/Oal/AlMsrMain.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <new>

#include "base/Util/UOs.h"
#include "platform/Ha/Ha.h"

namespace {

// Anything larger fits no segment; sums stop growing there.
constexpr int64_t kTooBig = static_cast<int64_t>(INT32_MAX) + 1;

// Expects two values from 0 to kTooBig. Their sum is then at most 4,294,967,296, far inside 64
// bits, and a total that has reached kTooBig stays there through later additions.
int64_t satAdd(int64_t a, int64_t b) { return a + b >= kTooBig ? kTooBig : a + b; }

// The division tests the product before it is formed, so the multiplication cannot overflow. With
// a = 65,536 and b = 32,769, kTooBig / b is 65,534, so a is larger and the result is kTooBig. The
// zero test also keeps b = 0 out of the division. Negative values must be refused by the callers.
int64_t satMul(int64_t a, int64_t b) {
  if (a == 0 || b == 0) return 0;
  return a > kTooBig / b ? kTooBig : satAdd(a * b, 0);
}

// The bytes of one column of a shared-memory table; -1 when it has no size.
int64_t columnSize(const StatField &f) {
  int32_t size = alUtilSizeOfDataType(f.mType);
  if (size < 0) {
    ALLOG(MIN, "alUtilSizeOfDataType() is fail");
    return -1;
  }
  // For a column that is no array mArrayElementNum is ignored, whatever it holds.
  if (f.mIsArray != uTrue) return size;
  if (f.mArrayElementNum < 0) {
    ALLOG(MIN, "invalid mArrayElementNum(%d)", f.mArrayElementNum);
    return -1;
  }
  // A 4-byte type with 10 elements takes 40 bytes, and an array of 0 elements takes none. A huge
  // array gives kTooBig, which sumTables refuses as a row size.
  return satMul(size, f.mArrayElementNum);
}

// A table the layout can take: its name and columns given, its row count not negative.
bool tableUsable(const StatTable &t) {
  if (t.mTableName == nullptr) {
    ALLOG(MIN, "invalid parameter(mTableName=null)");
    return false;
  }
  if (t.mField == nullptr) {
    ALLOG(MIN, "invalid parameter(mField=null)");
    return false;
  }
  // Only SPT_SHM tables get rows in the segment, so the row count of another table is not judged.
  // A count of 0 is accepted.
  if (t.mProcType == SPT_SHM && t.mMaxRowCount < 0) {
    ALLOG(MIN, "invalid mMaxRowCount(%d)", t.mMaxRowCount);
    return false;
  }
  return true;
}

// The bytes of one cluster's blocks of all tables.
OaRtn sumTables(const StatTableInfo *pTableInfo, int64_t *pSum) {
  // The version adds nothing to the sum. It is tested here because mShmOpen sizes the tables first
  // and then compares it, and mSetTable later writes it.
  if (pTableInfo->mVersion == nullptr) {
    ALLOG(MIN, "invalid parameter(mVersion=null)");
    return oaRtnInvalidParm;
  }
  if (pTableInfo->mTable == nullptr) {
    ALLOG(MIN, "invalid parameter(mTable=null)");
    return oaRtnInvalidParm;
  }
  int64_t sum = 0;
  // The table list ends at an entry with mItem 0 and each column list at SDT_DATA_TYPE_NOUSE.
  // There is no count to stop the loops, so a list without its end mark would be read past its
  // end.
  for (const StatTable *t = pTableInfo->mTable; t->mItem != 0; t++) {
    if (!tableUsable(*t)) return oaRtnFail;
    int64_t rowSize = 0;
    sum = satAdd(sum, AL_MSR_TABLE_INFO_LEN);
    for (const StatField *f = t->mField; f->mType != SDT_DATA_TYPE_NOUSE; f++) {
      sum = satAdd(sum, AL_MSR_FIELD_LEN);
      // The column's description is stored for any kind of table; row space is added for SPT_SHM
      // alone.
      if (t->mProcType != SPT_SHM) continue;
      int64_t size = columnSize(*f);
      if (size < 0) return oaRtnFail;
      rowSize = satAdd(rowSize, size);
    }
    if (t->mProcType != SPT_SHM) continue;
    // Tested apart from the product below: with a row count of 0 that product is 0 and would hide
    // an oversized row, whose size mSetTable later stores in 32 bits.
    if (rowSize >= kTooBig) {
      ALLOG(MIN, "invalid rowSize(item:%d)", t->mItem);
      return oaRtnFail;
    }
    // A row size of 40 with 100 rows adds 4,000 bytes and one row word, which is counted once per
    // table, not once per row.
    sum = satAdd(sum, satAdd(AL_MSR_ROW_WORD_LEN, satMul(rowSize, t->mMaxRowCount)));
  }
  *pSum = sum;
  return oaRtnSuccess;
}

// The segment's bytes for the tables on every cluster of this process.
OaRtn segmentSize(const StatTableInfo *pTableInfo, int64_t *pSize) {
  int64_t sum = 0;
  OaRtn rtn = sumTables(pTableInfo, &sum);
  if (rtn != oaRtnSuccess) return rtn;
  HaVClust *list = nullptr;
  unsigned n = 0;
  // Every table is laid out once per cluster, so the sum is multiplied by their number, while the
  // segment's head counts once. A sum of 5,000 on three clusters gives 15,000 bytes plus the head.
  if (haGetMyVClust(&list, &n) != haRtn_SUCCESS) {
    ALLOG(MIN, "haGetMyVClust() is fail");
    return oaRtnFail;
  }
  *pSize = satAdd(satMul(sum, n), AL_MSR_SHM_INFO_LEN);
  return oaRtnSuccess;
}

// A text of a segment field equal to want as a whole: the field must hold its NUL.
bool fieldEquals(const char *field, size_t width, const char *want) {
  // strnlen keeps the comparison inside the field. Four characters in a field of width 4 leave no
  // room for a NUL, so they match nothing, and strcmp is not reached.
  size_t len = strnlen(field, width);
  return len < width && strcmp(field, want) == 0;
}

void printHead(const AlMsrShmInfo &h) {
  ALLOG(DEB2, "- print AlMsrShmInfo");
  // The text comes from shared memory and may lack its NUL, so the print is limited to the field's
  // width.
  ALLOG(DEB2, "- version(%.*s)", static_cast<int>(strnlen(h.mVersion, sizeof(h.mVersion))),
        h.mVersion);
  ALLOG(DEB2, "- tableCnt(%d)", h.mTableCount);
}

void printTableInfo(const AlMsrTableInfo &t) {
  ALLOG(DEB2, "- print AlMsrTableInfo");
  ALLOG(DEB2, "- item(%d)", t.mItem);
  ALLOG(DEB2, "- tableName(%.*s)", static_cast<int>(strnlen(t.mTableName, sizeof(t.mTableName))),
        t.mTableName);
  ALLOG(DEB2, "- vClusterId(%d)", t.mVClustId);
  ALLOG(DEB2, "- procType(%d)", static_cast<int>(t.mProcType));
  ALLOG(DEB2, "- maxRowCount(%d)", t.mMaxRowCount);
  ALLOG(DEB2, "- delAfter(%d)", static_cast<int>(t.mDelAfterResponse));
  ALLOG(DEB2, "- nextOffset(%d)", static_cast<int>(t.mNextTableInfoOffset));
  ALLOG(DEB2, "- rowSize(%d)", static_cast<int>(t.mRowSize));
  ALLOG(DEB2, "- fieldCount(%d)", static_cast<int>(t.mFieldCount));
}

// The walk over the blocks of a segment that earlier runs or other processes wrote: only
// blocks that lie wholly inside it, each followed by one further on.
enum class Walk { kEnd, kStopped, kBroken };

// visit gets a block's offset and a copy of its description, and returns true to end the walk.
// kStopped then means that visit was satisfied, kEnd that all blocks were seen, and kBroken that a
// check failed, possibly after some blocks were already visited.
template <class Visit>
Walk walkBlocks(const char *shm, uint32_t size, const AlMsrShmInfo &head, Visit visit) {
  // The most blocks the segment could hold if each were a bare description. The size is compared
  // first because the unsigned subtraction would wrap for a segment shorter than its head.
  int64_t fits =
      size < AL_MSR_SHM_INFO_LEN ? 0 : (size - AL_MSR_SHM_INFO_LEN) / AL_MSR_TABLE_INFO_LEN;
  if (head.mTableCount < 0 || head.mTableCount > fits) {
    ALLOG(MIN, "invalid tableCnt(%d): room for %lld", head.mTableCount,
          static_cast<long long>(fits));
    return Walk::kBroken;
  }
  int64_t off = AL_MSR_SHM_INFO_LEN;
  for (int32_t i = 0; i < head.mTableCount; i++) {
    // Needed on each round, since the block before may end right at the segment's end while the
    // count still promises another.
    if (off + AL_MSR_TABLE_INFO_LEN > size) {
      ALLOG(MIN, "invalid table info(idx:%d, offset:%lld): past the segment(%u)", i,
            static_cast<long long>(off), size);
      return Walk::kBroken;
    }
    AlMsrTableInfo t;
    // The description is copied out because row data of any length may precede it, so its address
    // need not be aligned. The copy also means that the checks and visit see the same values, even
    // if another process writes meanwhile.
    memcpy(&t, shm + off, sizeof(t));
    int64_t end =
        off + AL_MSR_TABLE_INFO_LEN + static_cast<int64_t>(t.mFieldCount) * AL_MSR_FIELD_LEN;
    if (t.mProcType == SPT_SHM) {
      // A negative row count puts the rows nowhere inside.
      int64_t rows = t.mMaxRowCount < 0 ? int64_t{size} + 1 : t.mMaxRowCount;
      // Computed in 64 bits: 70,000 rows of 70,000 bytes are 4,900,000,000, which in 32 bits would
      // wrap to 605,032,704 and could pass as a block that fits.
      end += AL_MSR_ROW_WORD_LEN + static_cast<int64_t>(t.mRowSize) * rows;
    }
    // The next offset may equal this block's end, which is how mSetTable writes it, but must not
    // lie before it. Offsets therefore grow with each block, and a damaged one cannot send the
    // walk back in a circle.
    if (end > size || t.mNextTableInfoOffset < end) {
      ALLOG(MIN, "invalid table info(idx:%d, offset:%lld): next(%u), end(%lld), size(%u)", i,
            static_cast<long long>(off), t.mNextTableInfoOffset, static_cast<long long>(end), size);
      return Walk::kBroken;
    }
    // An offset equal to the size is valid: the last block points at the segment's end.
    if (t.mNextTableInfoOffset > size) {
      ALLOG(MIN, "invalid table info(idx:%d, offset:%lld): next(%u) past the segment(%u)", i,
            static_cast<long long>(off), t.mNextTableInfoOffset, size);
      return Walk::kBroken;
    }
    // Called after all checks on the block, so visit may read its column descriptions without
    // testing the bounds again.
    if (visit(static_cast<uint32_t>(off), t)) return Walk::kStopped;
    off = t.mNextTableInfoOffset;
  }
  return Walk::kEnd;
}

}  // namespace

// ---- the segment

OaRtn AlMsr::mGetStatTableSize(StatTableInfo *pTableInfo, int *pTableSize) {
  if (pTableInfo == nullptr) {
    ALLOG(MIN, "invalid parameter(pTableInfo=null)");
    return oaRtnInvalidParm;
  }
  if (pTableSize == nullptr) {
    ALLOG(MIN, "invalid parameter(pTableSize=null)");
    return oaRtnInvalidParm;
  }
  int64_t size = 0;
  if (segmentSize(pTableInfo, &size) != oaRtnSuccess) return oaRtnFail;
  // INT32_MAX itself still passes. A sum that stopped at kTooBig is one above it and is refused
  // here.
  if (size > INT32_MAX) {
    ALLOG(MIN, "Invalid shm size(%lld)", static_cast<long long>(size));
    return oaRtnFail;
  }
  *pTableSize = static_cast<int>(size);
  return oaRtnSuccess;
}

// Three outcomes: oaRtnAlreadyExist for a segment taken over with its rows, oaRtnSuccess for a new
// zeroed one that still needs mSetTable, and an error. mShmPtr and mShmSize are set on the first
// two alone.
OaRtn AlMsr::mShmOpen(int shmKey, StatTableInfo *pTableInfo) {
  ALLOG(DEB1, "<BEGIN> %s()", __func__);
  if (pTableInfo == nullptr) {
    ALLOG(MIN, "invalid parameter(pTableInfo=null)");
    return oaRtnInvalidParm;
  }
  int64_t want = 0;
  if (segmentSize(pTableInfo, &want) != oaRtnSuccess) {
    ALLOG(MIN, "alMsrGetShmSize() is fail");
    return oaRtnFail;
  }
  if (want > INT32_MAX) {
    ALLOG(MIN, "Invalid shm size(%lld)", static_cast<long long>(want));
    return oaRtnFail;
  }
  const size_t size = static_cast<size_t>(want);
  const key_t key = static_cast<key_t>(shmKey);
  void *ptr = nullptr;
  int id = uShmIsExist(key);
  if (id >= 0) {
    struct shmid_ds ds;
    if (shmctl(id, IPC_STAT, &ds) < 0) {
      ALLOG(MIN, "shmctl() is fail");
      return oaRtnFail;
    }
    // The size must agree exactly. One more row, or a change in the number of clusters, therefore
    // replaces the segment, and the rows it held are lost.
    if (ds.shm_segsz != size) {
      ALLOG(WARN, "different size: shm(%d),new(%d)", static_cast<int>(ds.shm_segsz),
            static_cast<int>(size));
    } else {
      if (uShmAttach(key, size, &ptr) < 0) {
        ALLOG(MIN, "uShmAttach() is fail");
        return oaRtnFail;
      }
      AlMsrShmInfo head;
      memcpy(&head, ptr, sizeof(head));
      // Version and size are all that is compared. Swapping two columns keeps the size, so such a
      // change needs a new mVersion, or the old layout would be taken over.
      if (fieldEquals(head.mVersion, sizeof(head.mVersion), pTableInfo->mVersion)) {
        mShmPtr = static_cast<char *>(ptr);
        mShmSize = static_cast<uint32_t>(size);
        return oaRtnAlreadyExist;
      }
      ALLOG(WARN, "different version: shm(%.*s),new(%s)",
            static_cast<int>(strnlen(head.mVersion, sizeof(head.mVersion))), head.mVersion,
            pTableInfo->mVersion);
      // This attachment is closed before the segment is deleted, and ptr is cleared so that
      // uShmOpen starts as it does when no segment was there.
      uShmClose(ptr);
      ptr = nullptr;
    }
    // Reached for a different size as well as a different version. The old segment has to go
    // before uShmOpen asks for the same key with the new size.
    if (uShmDelete(id) < 0) {
      ALLOG(MIN, "uShmDelete() is fail");
      return oaRtnFail;
    }
  }
  if (uShmOpen(key, size, &ptr) < 0) {
    ALLOG(MIN, "uShmOpen() is fail");
    return oaRtnFail;
  }
  // Sets the table count to 0, so until mSetTable has written the head a look-up finds no tables.
  // It also gives the rows their starting value, as mSetTable does not touch them.
  memset(ptr, 0, size);
  mShmPtr = static_cast<char *>(ptr);
  mShmSize = static_cast<uint32_t>(size);
  ALLOG(DEB1, "<END> %s()", __func__);
  return oaRtnSuccess;
}

OaRtn AlMsr::mSetTable(StatTableInfo *pTableInfo) {
  ALLOG(DEB1, "<BEGIN> %s()", __func__);
  if (pTableInfo == nullptr || mShmPtr == nullptr) {
    ALLOG(MIN, "invalid parameter(%s=null)", pTableInfo == nullptr ? "pTableInfo" : "mShmPtr");
    return oaRtnInvalidParm;
  }
  HaVClust *list = nullptr;
  unsigned n = 0;
  if (haGetMyVClust(&list, &n) != haRtn_SUCCESS) {
    ALLOG(MIN, "haGetMyVClust() is fail");
    return oaRtnFail;
  }
  // The ids are copied once, so that every table gets the same clusters in the same order. An
  // 8-bit id has 256 values, hence the limit.
  uint8_t clusters[256];
  uint32_t clusterNum = n < 256 ? n : 256;
  for (uint32_t k = 0; k < clusterNum; k++) clusters[k] = list[k].mID;

  int64_t off = AL_MSR_SHM_INFO_LEN;
  int32_t count = 0;
  // Blocks go table by table and, within a table, cluster by cluster. Two tables on clusters 3 and
  // 4 give four blocks: first table for 3 and 4, then second table for 3 and 4.
  for (const StatTable *t = pTableInfo->mTable; t != nullptr && t->mItem != 0; t++) {
    if (!tableUsable(*t)) return oaRtnFail;
    for (uint32_t c = 0; c < clusterNum; c++) {
      AlMsrTableInfo info;
      // mFieldCount is counted up from this zero, and mRowSize stays 0 for a table without rows.
      memset(&info, 0, sizeof(info));
      info.mItem = t->mItem;
      snprintf(info.mTableName, sizeof(info.mTableName), "%s", t->mTableName);
      info.mVClustId = clusters[c];
      info.mProcType = t->mProcType;
      info.mMaxRowCount = t->mMaxRowCount;
      info.mDelAfterResponse = t->mDelAfterResponse;
      // end runs ahead of off: the room for the description is skipped now and filled last, once
      // the field count, row size and next offset are known.
      int64_t end = off + AL_MSR_TABLE_INFO_LEN;
      int64_t rowSize = 0;
      for (const StatField *f = t->mField; f->mType != SDT_DATA_TYPE_NOUSE; f++) {
        // The clusters may have changed since the segment was sized.
        if (end + AL_MSR_FIELD_LEN > mShmSize) {
          ALLOG(MIN, "layout past the segment(item:%d, end:%lld>size:%u)", t->mItem,
                static_cast<long long>(end + AL_MSR_FIELD_LEN), mShmSize);
          return oaRtnFail;
        }
        memcpy(mShmPtr + end, f, AL_MSR_FIELD_LEN);
        end += AL_MSR_FIELD_LEN;
        info.mFieldCount++;
        if (t->mProcType != SPT_SHM) continue;
        int64_t size = columnSize(*f);
        if (size < 0) return oaRtnFail;
        rowSize = satAdd(rowSize, size);
      }
      if (t->mProcType == SPT_SHM) {
        info.mRowSize = static_cast<uint32_t>(rowSize);  // below kTooBig: the sizing refused more
        // Only moves past the row word and the rows. The terms must stay the same as those in
        // sumTables, or the layout would no longer match the size the segment was created with.
        end = satAdd(end, satAdd(AL_MSR_ROW_WORD_LEN, satMul(rowSize, t->mMaxRowCount)));
      }
      if (end > mShmSize) {
        ALLOG(MIN, "layout past the segment(item:%d, end:%lld>size:%u)", t->mItem,
              static_cast<long long>(end), mShmSize);
        return oaRtnFail;
      }
      info.mNextTableInfoOffset = static_cast<uint32_t>(end);
      // off still marks the start of this block here, so the description lands in the room skipped
      // above; after that off moves on to the next block.
      memcpy(mShmPtr + off, &info, sizeof(info));
      off = end;
      count++;
    }
  }
  // The head is written last. If the layout stops half way, a segment fresh from mShmOpen still
  // says 0 tables, and nobody walks unfinished blocks.
  AlMsrShmInfo head;
  memset(&head, 0, sizeof(head));
  snprintf(head.mVersion, sizeof(head.mVersion), "%s", pTableInfo->mVersion);
  head.mTableCount = count;
  memcpy(mShmPtr, &head, sizeof(head));
  ALLOG(DEB1, "<END> %s()", __func__);
  return oaRtnSuccess;
}

OaRtn AlMsr::mGetShmStatTable(unsigned item, const char *pTableName, unsigned char vClust,
                              char **pptr) {
  if (mShmPtr == nullptr) {
    ALLOG(MIN, "null pointer(mShmPtr)");
    return oaRtnFail;
  }
  AlMsrShmInfo head;
  memcpy(&head, mShmPtr, sizeof(head));
  printHead(head);
  if (head.mTableCount == 0) return oaRtnFail;
  char *found = nullptr;
  Walk w = walkBlocks(mShmPtr, mShmSize, head, [&](uint32_t off, const AlMsrTableInfo &t) {
    printTableInfo(t);
    // Item, cluster and whole table name must all agree, as each cluster has its own block of the
    // same table.
    if (t.mProcType != SPT_SHM || static_cast<uint32_t>(t.mItem) != item || t.mVClustId != vClust ||
        !fieldEquals(t.mTableName, sizeof(t.mTableName), pTableName))
      return false;
    // The address handed out is that of the row word, which lies behind the column descriptions
    // and before the rows. The sum fits 32 bits because walkBlocks has shown that the block ends
    // inside the segment.
    uint32_t at = off + AL_MSR_TABLE_INFO_LEN + t.mFieldCount * AL_MSR_FIELD_LEN;
    ALLOG(DEB2, "offset(%d)", static_cast<int>(at));
    found = mShmPtr + at;
    return true;
  });
  // No match and a damaged block both end here, with *pptr left unchanged. A table that lies
  // before the damaged block is still found, since the walk stops at the match.
  if (w != Walk::kStopped) {
    ALLOG(MIN, "not found shm ptr");
    return oaRtnFail;
  }
  ALLOG(DEB2, "found shmPtr(%#lx), appPtr(%#lx)", reinterpret_cast<unsigned long>(mShmPtr),
        reinterpret_cast<unsigned long>(found));
  *pptr = found;
  return oaRtnSuccess;
}

OaRtn AlMsr::mPrintShmTable() {
  if (mShmPtr == nullptr) {
    ALLOG(MIN, "null pointer(mShmPtr)");
    return oaRtnFail;
  }
  ALLOG(DEB2, "size AlMsrShmInfo(%ld)", static_cast<long>(sizeof(AlMsrShmInfo)));
  ALLOG(DEB2, "size AlMsrTalbeInfo(%ld)", static_cast<long>(sizeof(AlMsrTableInfo)));
  ALLOG(DEB2, "size StatField(%ld)", static_cast<long>(sizeof(StatField)));
  AlMsrShmInfo head;
  memcpy(&head, mShmPtr, sizeof(head));
  printHead(head);
  Walk w = walkBlocks(mShmPtr, mShmSize, head, [&](uint32_t off, const AlMsrTableInfo &t) {
    printTableInfo(t);
    for (uint32_t k = 0; k < t.mFieldCount; k++) {
      StatField f;
      // Copied for the same reason as the table's description: its place in the segment need not
      // be aligned.
      memcpy(&f, mShmPtr + off + AL_MSR_TABLE_INFO_LEN + k * AL_MSR_FIELD_LEN, sizeof(f));
      ALLOG(DEB2, "- printf StatField");
      ALLOG(DEB2, "- mType (%d)", static_cast<int>(f.mType));
      ALLOG(DEB2, "- mIsArray(%s)", f.mIsArray == uTrue ? "uTrue" : "uFalse");
      ALLOG(DEB2, "- mArrayElementNum(%d)", f.mArrayElementNum);
    }
    return false;
  });
  // The visitor above returns false for each block, so anything but kEnd means a damaged segment,
  // whose earlier blocks have already been printed.
  return w == Walk::kEnd ? oaRtnSuccess : oaRtnFail;
}

// ---- the flat entry points

OaRtn alMsrInit(BkWorld *pBk, AlNotifyCb ntfyCb, void *userPtr, OaMsgFmt *pMsg, int shmKey,
                int semKey, StatTableInfo *pTableInfo, AlMsr **ppNewEntity) {
  ALLOG(DEB1, "<BEGIN> %s()", __func__);
  if (pBk == nullptr) {
    ALLOG(MIN, "invalid parameter(pBk=null)");
    return oaRtnInvalidParm;
  }
  if (pMsg == nullptr) {
    ALLOG(MIN, "invalid parameter(pMsg=null)");
    return oaRtnInvalidParm;
  }
  if (pTableInfo == nullptr) {
    ALLOG(MIN, "invalid parameter(pTableInfo=null)");
    return oaRtnInvalidParm;
  }
  if (ppNewEntity == nullptr) {
    ALLOG(MIN, "invalid parameter(ppNewEntity=null)");
    return oaRtnInvalidParm;
  }
  // Preset for the log line below: if the allocation gives null, no constructor has run to set
  // rtn.
  OaRtn rtn = oaRtnAllocErr;
  AlMsr *msr = new (std::nothrow) AlMsr(pBk, ntfyCb, userPtr, pMsg, &rtn);
  // The constructor reports failure through mIsValid. Whatever code it left in rtn is logged,
  // while the caller gets oaRtnAllocErr; deleting a null pointer does nothing.
  if (msr == nullptr || msr->mIsValid != uTrue) {
    ALLOG(MIN, "create AlMsr fail(%s)", oaUtilOaRtn2Str(rtn));
    delete msr;
    return oaRtnAllocErr;
  }
  int semId = uSemCreate(static_cast<key_t>(semKey), 1);
  if (semId < 0) {
    ALLOG(MIN, "mSemCreate() is fail(%d)", semId);
    delete msr;
    return oaRtnFail;
  }
  msr->mSemId = semId;
  rtn = msr->mShmOpen(shmKey, pTableInfo);
  if (rtn == oaRtnSuccess) {
    ALLOG(DEB3, "mShmOpen() is success");
    // The layout is written for a new segment only.
    rtn = msr->mSetTable(pTableInfo);
    if (rtn != oaRtnSuccess) {
      ALLOG(MIN, "mSetTable() is fail(%s)", oaUtilOaRtn2Str(rtn));
      uShmClose(msr->mShmPtr);
      delete msr;
      return oaRtnFail;
    }
  } else if (rtn == oaRtnAlreadyExist) {
    // mSetTable is skipped on purpose here: the layout already matches by size and version, and
    // the rows of the earlier run go on being counted.
    ALLOG(DEB3, "already exist shm");
  } else {
    ALLOG(MIN, "mShmOpen() is fail(%s)", oaUtilOaRtn2Str(rtn));
    delete msr;
    return rtn;
  }
  *ppNewEntity = msr;
  ALLOG(DEB1, "<END> %s()", __func__);
  return oaRtnSuccess;
}

// This call and the next two hand their arguments on unchanged, without testing pEntity on the
// way.
OaRtn alMsrTerm(AlMsr *pEntity) { return alSvcTerm(pEntity); }

OaRtn alMsrRecvMsg(AlMsr *pEntity, OaBlkPhy *pDmId, OaMsgFmt *pMsg) {
  return alSvcRecvMsg(pEntity, pDmId, pMsg);
}

OaRtn alMsrReport(AlMsr *pEntity, OalRes *pResInfo, OalPriLvl priLvl) {
  return alSvcReport(pEntity, pResInfo, priLvl);
}

OaRtn alMsrPrintShmTable(AlMsr *pEntity) {
  if (pEntity == nullptr) {
    ALLOG(MIN, "invalid parameter(pEntity=null)");
    return oaRtnInvalidParm;
  }
  OaRtn rtn = pEntity->mPrintShmTable();
  if (rtn != oaRtnSuccess) ALLOG(MIN, "mPrintShmTable() is fail(%s)", oaUtilOaRtn2Str(rtn));
  return rtn;
}

// The look-up, dump and layout code in this file does not take the semaphore. A caller that needs
// the rows to itself holds it around its own access and gives it back with alMsrSemUnlock.
OaRtn alMsrSemLock(AlMsr *pEntity) {
  if (pEntity == nullptr) {
    ALLOG(MIN, "invalid parameter(pEntity=null)");
    return oaRtnInvalidParm;
  }
  if (uSemLock(pEntity->mSemId) < 0) {
    ALLOG(MIN, "uSemLock() is fail");
    return oaRtnFail;
  }
  return oaRtnSuccess;
}

OaRtn alMsrSemUnlock(AlMsr *pEntity) {
  if (pEntity == nullptr) {
    ALLOG(MIN, "invalid parameter(pEntity=null)");
    return oaRtnInvalidParm;
  }
  if (uSemUnlock(pEntity->mSemId) < 0) {
    ALLOG(MIN, "uSemUnLock() is fail");
    return oaRtnFail;
  }
  return oaRtnSuccess;
}

OaRtn alMsrGetShmStatTable(AlMsr *pEntity, unsigned item, const char *pTableName,
                           unsigned char vClust, char **pptr) {
  // The tests are made here because mGetShmStatTable compares pTableName and writes *pptr without
  // testing either.
  if (pEntity == nullptr) {
    ALLOG(MIN, "invalid parameter(pEntity=null)");
    return oaRtnInvalidParm;
  }
  if (pTableName == nullptr) {
    ALLOG(MIN, "invalid parameter(pTableName=null)");
    return oaRtnInvalidParm;
  }
  if (pptr == nullptr) {
    ALLOG(MIN, "invalid parameter(pptr=null)");
    return oaRtnInvalidParm;
  }
  // On success *pptr points into the attached segment itself, not to a copy: it must not be freed,
  // and it is of no use once the segment is detached.
  OaRtn rtn = pEntity->mGetShmStatTable(item, pTableName, vClust, pptr);
  if (rtn != oaRtnSuccess) ALLOG(MIN, "mGetShmStatTable() is fail(%s)", oaUtilOaRtn2Str(rtn));
  return rtn;
}

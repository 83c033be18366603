// What the accessors of the OAM common tables share: the semaphore frame around each operation,
// texts moved and compared within their field widths (rows are written by other processes and
// need not carry a NUL), and the dump file that each change rewrites.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/Util/ULog.h"
#include "platform/Oam/OaType.h"

// Entry and exit lines of an accessor (the exit line on the success path only), and the check
// of the table handle every accessor starts with.
#define ACC_BEGIN(name) ULOG(LIBOAMA, DEB1, "<BEGIN> %s", name)
#define ACC_END(name) ULOG(LIBOAMA, DEB1, "<END> %s", name)
#define ACC_CHECK_TABLE(t)                                  \
  do {                                                      \
    if ((t) == nullptr) {                                   \
      ULOG(LIBOAMA, MIN, "invalid parameter(shmUID=null)"); \
      return shmRtn_Fail;                                   \
    }                                                       \
  } while (0)

// Takes the OAM common semaphore; "uSemLock() is fail" when it cannot.
bool oamShmLock();
// Gives it back; "uSemUnlock() is fail" when it cannot.
bool oamShmUnlock();

// Copies the text of src (a field of srcSize bytes) into dst (dstSize bytes): at most
// dstSize - 1 characters, stopping at a NUL or at the end of the field, always terminated.
void oamShmCopyText(char *dst, size_t dstSize, const char *src, size_t srcSize);
// Length of a field's text: up to its NUL, at most size - 1 characters (as the copy keeps).
size_t oamShmTextLen(const char *field, size_t size);
#define OAM_TEXT(field) static_cast<int>(oamShmTextLen(field, sizeof(field))), field

// A dump file rewritten whole: the lines go to a temporary file beside it, which replaces the
// old file only once every line is written and the file closed, so a failed write leaves the
// old file as it was. Opening fails with "File handler is NULL".
class OamDumpFile {
 public:
  // libModule: its lines under LIBOAMA instead of APP.
  explicit OamDumpFile(const char *fileName, bool libModule = false);
  ~OamDumpFile();
  OamDumpFile(const OamDumpFile &) = delete;
  OamDumpFile &operator=(const OamDumpFile &) = delete;

  bool isOpen() const { return mFp != nullptr; }
  bool libModule() const { return mLib; }
  // Appends one line (its newline included); failures are remembered for finish().
  void write(const char *line, size_t len);
  // Closes and puts the file in place: shmRtn_Success, or shmRtn_Fail with a MIN line.
  ShmRtn finish();

  // The longest line of any table (an event profile passes 1,600 characters).
  static constexpr size_t kLineLen = 4096;

 private:
  std::string mPath;
  std::string mTmpPath;
  FILE *mFp = nullptr;
  bool mFailed = false;
  bool mLib = false;
  void noHandler() const;
};

// One dump line: each value followed by the field separator, the last one by the line
// separator and a newline (end()). Bounded by the buffer, which holds the longest line.
class OamDumpLine {
 public:
  OamDumpLine &num(int64_t v);
  OamDumpLine &text(const char *field, size_t size);  // the field's text within its width
  // Replaces the separator after the last value by the line separator and the newline.
  void end();
  const char *str() const { return mBuff; }
  size_t len() const { return mOk ? mLen : 0; }
  // The line without its newline, for the log.
  const char *logText() const;

 private:
  void add(const char *s, size_t n);
  char mBuff[OamDumpFile::kLineLen] = {};
  mutable char mLog[OamDumpFile::kLineLen] = {};
  size_t mLen = 0;
  bool mOk = true;
};

#include <utility>

#include "base/Gen/GenUtil.h"

// Visits the used rows of a table in id order, 0 to capacity - 1, calling fn(id, row) until it
// returns false; stops once it has seen as many used rows as the table held at the start.
template <class Table, class Fn>
void oamShmScan(Table *t, uint32_t capacity, Fn fn) {
  using Row = decltype(std::declval<typename Table::Ele>().mBase);
  uint32_t hold = t->mHoldNum, seen = 0;
  for (uint32_t k = 0; k < capacity && seen < hold; k++) {
    Row *row = nullptr;
    if (t->mFind(static_cast<int32_t>(k), &row, nullptr) != uTrue) continue;
    seen++;
    if (!fn(static_cast<int32_t>(k), row)) break;
  }
}

// The lowest id not in use, or -1 when every id is.
template <class Table>
int32_t oamShmLowestFree(Table *t, uint32_t capacity) {
  for (uint32_t k = 0; k < capacity; k++)
    if (t->mIsUsed(static_cast<int32_t>(k)) != uTrue) return static_cast<int32_t>(k);
  return -1;
}

#include <new>

#include "base/Util/ULog.h"
#include "platform/Oam/OamShmUtil.h"

// ULOG at a module and level chosen by the caller.
#define OAM_SHM_LOG_AT(mod, level, ...)                       \
  do {                                                        \
    if ((g_logLev & (level)) && (g_procMask & (mod)))         \
      uLogGen((level), __FILE_NAME__, __LINE__, __VA_ARGS__); \
    else                                                      \
      uLogDropped();                                          \
  } while (0)

// The selection of accessor obj in arr, made on first use: a buffer of rows images, each
// cleared with its id -1. Null on failure, with the container's text at MIN.
template <class Image>
SelectBuff *oamSelectBuffGet(SelectBuffArray &arr, void *obj, uint32_t rows) {
  uint32_t limit = arr.mMaxEleId < arr.mMaxEleNum ? arr.mMaxEleId : arr.mMaxEleNum;
  for (uint32_t i = 0; i < limit; i++) {
    auto *e = arr.mArray[i];
    if (e->mIsUsed == uTrue && e->mObj.mObjPtr == obj) return &e->mObj;
  }
  Image *buf = new (std::nothrow) Image[rows];
  if (buf == nullptr) {
    genErrorSet("select buffer of %u rows not allocated", rows);
    ULOG(APP, MIN, "%s", errorData.string);
    return nullptr;
  }
  for (uint32_t i = 0; i < rows; i++) {
    memset(static_cast<void *>(&buf[i]), 0, sizeof(Image));
    buf[i].mIdx = -1;
  }
  SelectBuff sb = {obj, buf, 0, 0};
  SelectBuff *p = arr.mSet(&sb, nullptr, nullptr);
  if (p == nullptr) {
    delete[] buf;
    ULOG(APP, MIN, "%s", errorData.string);
  }
  return p;
}

// Releases the selection of accessor obj and its entry.
template <class Image>
Boolean oamSelectBuffDelete(SelectBuffArray &arr, void *obj) {
  uint32_t limit = arr.mMaxEleId < arr.mMaxEleNum ? arr.mMaxEleId : arr.mMaxEleNum;
  for (uint32_t i = 0; i < limit; i++) {
    auto *e = arr.mArray[i];
    if (e->mIsUsed != uTrue || e->mObj.mObjPtr != obj) continue;
    delete[] static_cast<Image *>(e->mObj.mSelectBuff);
    e->mObj.mSelectBuff = nullptr;
    arr.mReset(&e->mObj);
    return uTrue;
  }
  ULOG(APP, MIN, "not found buff for obj(%p)", obj);
  return uFalse;
}

// The select buffer of an accessor, or "GetSelectBuff() is fail" when it has none.
inline bool oamSelectBuffHave(const SelectBuff *sb) {
  if (sb != nullptr) return true;
  ULOG(APP, MIN, "GetSelectBuff() is fail");
  return false;
}

// A select into the buffer sb: every used row that match(row) takes, in id order, its image
// made by fill(id, row, image). shmRtn_NoData when none; otherwise the first image is buf[0]
// and a select-next gives the second.
template <class Image, class Table, class Match, class Fill>
ShmRtn oamSelectBuffFill(SelectBuff *sb, Table *t, uint32_t capacity, Match match, Fill fill) {
  if (!oamSelectBuffHave(sb)) return shmRtn_Fail;
  sb->mSelectCnt = 0;
  sb->mNextSelectIdx = 0;
  Image *buf = static_cast<Image *>(sb->mSelectBuff);
  if (!oamShmLock()) return shmRtn_Fail;
  oamShmScan(t, capacity, [&](int32_t id, auto *row) {
    if (!match(*row)) return true;
    if (sb->mSelectCnt >= capacity) return false;
    fill(id, *row, &buf[sb->mSelectCnt++]);
    return true;
  });
  if (!oamShmUnlock()) return shmRtn_Fail;
  if (sb->mSelectCnt == 0) return shmRtn_NoData;
  sb->mNextSelectIdx = 1;
  return shmRtn_Success;
}

// The next image of the select in sb, or null with *rtn shmRtn_Fail (no buffer) or
// shmRtn_NoData (the select took none, or every one was given).
template <class Image>
const Image *oamSelectBuffNext(SelectBuff *sb, ShmRtn *rtn) {
  *rtn = shmRtn_Fail;
  if (!oamSelectBuffHave(sb)) return nullptr;
  *rtn = shmRtn_NoData;
  if (sb->mSelectCnt == 0) {
    ULOG(APP, DEB3, "no rows returned : selectCnt(%d)", 0);
    return nullptr;
  }
  if (sb->mNextSelectIdx >= sb->mSelectCnt) {
    ULOG(APP, DEB3, "no more data : selectCnt(%d), nextIdx(%d)", static_cast<int>(sb->mSelectCnt),
         static_cast<int>(sb->mNextSelectIdx));
    return nullptr;
  }
  *rtn = shmRtn_Success;
  return &static_cast<const Image *>(sb->mSelectBuff)[sb->mNextSelectIdx++];
}

// Frees row recvIdx and rewrites the dump file (write()) while the semaphore is held; a row out
// of range or not freed fails ("Delete Data Fail [id]"). *done says the step ran to its end.
template <class Table, class Write>
ShmRtn oamShmFreeAt(Table *t, uint32_t capacity, int recvIdx, Write write, bool *done) {
  if (!oamShmLock()) return shmRtn_Fail;
  if (recvIdx < 0 || recvIdx >= static_cast<int>(capacity) || t->mReset(recvIdx) != uTrue) {
    ULOG(APP, MIN, "Delete Data Fail [%d]", recvIdx);
    oamShmUnlock();
    return shmRtn_Fail;
  }
  ShmRtn rtn = write();
  if (!oamShmUnlock()) return shmRtn_Fail;
  *done = true;
  return rtn;
}

// Frees every used row that match(row) takes and rewrites the dump file (write()) when one was
// freed, or always, while the semaphore is held. A row not freed stops it ("Delete Data Fail
// [id]"); none freed is a failure too ("There is No Data to Delete").
template <class Table, class Match, class Write>
ShmRtn oamShmFreeRows(Table *t, uint32_t capacity, Match match, Write write, bool always) {
  if (!oamShmLock()) return shmRtn_Fail;
  int freed = 0;
  int32_t failed = -1;
  oamShmScan(t, capacity, [&](int32_t id, auto *row) {
    if (!match(*row)) return true;
    if (t->mReset(id) != uTrue) {
      failed = id;
      return false;
    }
    freed++;
    return true;
  });
  if (failed >= 0) {
    ULOG(APP, MIN, "Delete Data Fail [%d]", failed);
    oamShmUnlock();
    return shmRtn_Fail;
  }
  ShmRtn rtn = (freed > 0 || always) ? write() : shmRtn_Fail;
  if (!oamShmUnlock()) return shmRtn_Fail;
  if (freed == 0) {
    ULOG(APP, MIN, "There is No Data to Delete");
    return shmRtn_Fail;
  }
  return rtn;
}

// Rewrites a dump file from the used rows of a table in id order, one line each that
// put(line, row) fills; every line is logged at level under the file's module
// ("write : [...]").
template <class Table, class Put>
ShmRtn oamShmDump(OamDumpFile &file, Table *t, uint32_t capacity, uint32_t level, Put put) {
  if (!file.isOpen()) return shmRtn_Fail;
  const uint32_t mod = file.libModule() ? ulog::LIBOAMA : ulog::APP;
  oamShmScan(t, capacity, [&](int32_t, auto *row) {
    OamDumpLine line;
    put(line, *row);
    line.end();
    file.write(line.str(), line.len());
    OAM_SHM_LOG_AT(mod, level, "write : [%s]", line.logText());
    return true;
  });
  return file.finish();
}

// Row recvIdx when it is in use and inside the table's capacity, else null.
template <class Table>
auto *oamShmRowAt(Table *t, uint32_t capacity, int recvIdx) {
  decltype(std::declval<typename Table::Ele>().mBase) *row = nullptr;
  bool found = t->mFind(recvIdx, &row, nullptr) == uTrue && recvIdx < static_cast<int>(capacity);
  return found ? row : nullptr;
}

// Rewrites row recvIdx through put(row), then the dump file (write()), while the semaphore is
// held; a row not in use fails ("There is No Data to Update"). The look-up's failure is logged
// under module failMod, its hit at level findLevel. *done says the step ran to its end.
template <class Table, class Put, class Write>
ShmRtn oamShmUpdateAt(Table *t, uint32_t capacity, int recvIdx, uint32_t failMod,
                      uint32_t findLevel, Put put, Write write, bool *done) {
  if (!oamShmLock()) return shmRtn_Fail;
  auto *row = oamShmRowAt(t, capacity, recvIdx);
  bool found = row != nullptr;
  ShmRtn rtn = shmRtn_Fail;
  if (!found) {
    OAM_SHM_LOG_AT(failMod, ulog::MIN, "shmUID->mFind(%d) Fail. err(%s)", recvIdx,
                   errorData.string);
  } else {
    OAM_SHM_LOG_AT(ulog::APP, findLevel, "Find idx(%d)", recvIdx);
    put(row);
    rtn = write();
  }
  if (!oamShmUnlock()) return shmRtn_Fail;
  if (!found) {
    ULOG(APP, MIN, "There is No Data to Update");
    return shmRtn_Fail;
  }
  *done = true;
  return rtn;
}

// Reads row recvIdx through get(row) while the semaphore is held: shmRtn_NoData when the row is
// not in use, shmRtn_Fail when the semaphore fails.
template <class Table, class Get>
ShmRtn oamShmReadAt(Table *t, uint32_t capacity, int recvIdx, Get get) {
  if (!oamShmLock()) return shmRtn_Fail;
  auto *row = oamShmRowAt(t, capacity, recvIdx);
  bool found = row != nullptr;
  if (found) get(*row);
  if (!oamShmUnlock()) return shmRtn_Fail;
  return found ? shmRtn_Success : shmRtn_NoData;
}

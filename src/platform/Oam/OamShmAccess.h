// What the accessors of the OAM common tables share: the semaphore frame around each operation,
// texts moved and compared within their field widths (rows are written by other processes and
// need not carry a NUL), and the dump file that each change rewrites.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/Oam/OaType.h"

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

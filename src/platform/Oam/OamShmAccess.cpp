/*
 * Carries the pieces that the table accessors share: the semaphore calls, bounded text copies and
 * the rewrite of a dump file. Each row becomes an OamDumpLine, which goes to an OamDumpFile, whose
 * finish() puts the new file in place. Errors are remembered on the way: a line that overflows
 * reports length 0, write() takes that as a failure, and finish() then keeps the old file.
 */
#include "platform/Oam/OamShmAccess.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/Util/ULog.h"
#include "base/Util/UOs.h"
#include "platform/Oam/OamShm.h"

bool oamShmLock() {
  if (uSemLock(semId) != 0) {
    ULOG(APP, MIN, "uSemLock() is fail");
    return false;
  }
  ULOG(APP, DEB3, "uSemLock Success");
  return true;
}

bool oamShmUnlock() {
  if (uSemUnlock(semId) != 0) {
    ULOG(APP, MIN, "uSemUnlock() is fail");
    return false;
  }
  return true;
}

size_t oamShmTextLen(const char *field, size_t size) {
  return size == 0 ? 0 : strnlen(field, size - 1);
}

void oamShmCopyText(char *dst, size_t dstSize, const char *src, size_t srcSize) {
  if (dstSize == 0) return;
  // A 7-byte field copied into 20 bytes gives a limit of 7, a 20-byte field into 7 bytes a limit
  // of 6, which leaves room for the NUL.
  size_t lim = srcSize < dstSize - 1 ? srcSize : dstSize - 1;
  size_t n = strnlen(src, lim);
  memmove(dst, src, n);
  dst[n] = '\0';
}

void OamDumpLine::add(const char *s, size_t n) {
  // The 2 spare bytes are for the newline and the NUL of end(); once a piece is refused, every
  // later one is too.
  if (!mOk || mLen + n + 2 >= sizeof(mBuff)) {
    mOk = false;
    return;
  }
  memcpy(mBuff + mLen, s, n);
  mLen += n;
  mBuff[mLen] = '\0';
}

OamDumpLine &OamDumpLine::num(int64_t v) {
  char b[32];
  int n = snprintf(b, sizeof(b), "%lld", static_cast<long long>(v));
  add(b, static_cast<size_t>(n));
  add(fieldSeparator, 1);
  return *this;
}

OamDumpLine &OamDumpLine::text(const char *field, size_t size) {
  add(field, oamShmTextLen(field, size));
  add(fieldSeparator, 1);
  return *this;
}

void OamDumpLine::end() {
  if (!mOk || mLen == 0) {
    mOk = false;
    return;
  }
  // With ',' and '#' as separators, "5,7," becomes "5,7#" and a newline.
  mBuff[mLen - 1] = lineSeparator;
  mBuff[mLen++] = '\n';
  mBuff[mLen] = '\0';
}

const char *OamDumpLine::logText() const {
  size_t n = mLen > 0 && mBuff[mLen - 1] == '\n' ? mLen - 1 : mLen;
  memcpy(mLog, mBuff, n);
  mLog[n] = '\0';
  return mLog;
}

void OamDumpFile::noHandler() const {
  if (mLib)
    ULOG(LIBOAMA, MIN, "File handler is NULL");
  else
    ULOG(APP, MIN, "File handler is NULL");
}

OamDumpFile::OamDumpFile(const char *fileName, bool libModule) : mLib(libModule) {
  const char *home = getenv("QEL_HOME");
  char path[1024];
  int n = home == nullptr ? -1 : snprintf(path, sizeof(path), "%s/COMMON/data/%s", home, fileName);
  if (n < 0 || static_cast<size_t>(n) >= sizeof(path)) {
    noHandler();
    return;
  }
  mPath = path;
  mTmpPath = mPath + ".XXXXXX";
  // mkstemp() writes the real name into mTmpPath, beside the target, so that rename() can later
  // replace the old file in one step.
  int fd = mkstemp(&mTmpPath[0]);
  if (fd < 0) {
    noHandler();
    return;
  }
  // Other OAM processes read the file.
  fchmod(fd, 0644);
  mFp = fdopen(fd, "w");
  if (mFp == nullptr) {
    close(fd);
    unlink(mTmpPath.c_str());
    noHandler();
  }
}

OamDumpFile::~OamDumpFile() {
  if (mFp != nullptr) {
    fclose(mFp);
    unlink(mTmpPath.c_str());
  }
}

void OamDumpFile::write(const char *line, size_t len) {
  if (mFp == nullptr || mFailed) return;
  if (len == 0 || fwrite(line, 1, len, mFp) != len) mFailed = true;
}

ShmRtn OamDumpFile::finish() {
  if (mFp == nullptr) return shmRtn_Fail;
  bool ok = !mFailed && fflush(mFp) == 0;
  int err = ok ? 0 : errno;
  if (fclose(mFp) != 0 && ok) {
    ok = false;
    err = errno;
  }
  // Cleared even after a failed close, so that the destructor does not close it again.
  mFp = nullptr;
  if (ok && rename(mTmpPath.c_str(), mPath.c_str()) != 0) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    unlink(mTmpPath.c_str());
    ULOG(APP, MIN, "dump file(%s) not written, the old one stays. err(%s)", mPath.c_str(),
         err != 0 ? strerror(err) : "line too long");
    return shmRtn_Fail;
  }
  return shmRtn_Success;
}

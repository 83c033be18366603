// Test segments removed afterwards (one attached twice up front, one attached on demand), a
// plain 8-aligned region, and a lock set made the way the OS wrappers make one.
#pragma once

#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/Gen/GenSysv.h"
#include "base/Gen/GenUtil.h"
#include "support/SysvIpc.h"

namespace srtest {

class Segment {
 public:
  explicit Segment(size_t size) : mGuard(qtest::sysvTestKey()) {
    mId = shmget(mGuard.key(), size, IPC_CREAT | IPC_EXCL | 0660);
    if (mId < 0) return;
    mA = shmat(mId, nullptr, 0);
    mB = shmat(mId, nullptr, 0);
  }
  ~Segment() {
    if (mA != reinterpret_cast<void *>(-1) && mA != nullptr) shmdt(mA);
    if (mB != reinterpret_cast<void *>(-1) && mB != nullptr) shmdt(mB);
  }
  bool ok() const {
    return mId >= 0 && mA != reinterpret_cast<void *>(-1) && mB != reinterpret_cast<void *>(-1) &&
           mA != mB;
  }
  void *a() const { return mA; }
  void *b() const { return mB; }
  key_t key() const { return mGuard.key(); }

 private:
  qtest::ShmGuard mGuard;
  int mId = -1;
  void *mA = nullptr;
  void *mB = nullptr;
};

// A region that is only ever read through offsets: any 8-aligned buffer will do.
struct Buffer {
  explicit Buffer(size_t n) : mem(n + 64, 0x5A) {}
  char *data() {
    return reinterpret_cast<char *>((reinterpret_cast<uintptr_t>(mem.data()) + 7) & ~uintptr_t{7});
  }
  std::vector<char> mem;
};

// One segment of a test key, removed at the end; attach() gives a further attachment.
class ShmSegment {
 public:
  explicit ShmSegment(size_t size) : mGuard(qtest::sysvTestKey()), mSize(size) {
    mId = shmget(mGuard.key(), size, IPC_CREAT | 0600);
  }
  ~ShmSegment() {
    for (void *a : mAddrs) shmdt(a);
  }
  char *attach() {
    void *a = shmat(mId, nullptr, 0);
    if (a == reinterpret_cast<void *>(-1)) return nullptr;
    mAddrs.push_back(a);
    return static_cast<char *>(a);
  }
  key_t key() const { return mGuard.key(); }
  int id() const { return mId; }
  size_t size() const { return mSize; }

 private:
  qtest::ShmGuard mGuard;
  size_t mSize;
  int mId;
  std::vector<void *> mAddrs;
};

// A three-semaphore lock set: lock value 1, process counter 1000, guard free.
class LockSet {
 public:
  LockSet() : mGuard(qtest::sysvTestKey()) {
    int id = semget(mGuard.key(), 3, IPC_CREAT | IPC_EXCL | 0660);
    if (id < 0) return;
    semctl(id, 0, SETVAL, 1);
    semctl(id, 1, SETVAL, IPC_SEM_MAXPROC_NUM);
    mId = id;
  }
  bool ok() const { return mId >= 0; }
  key_t key() const { return mGuard.key(); }
  int id() const { return mId; }

 private:
  qtest::SemGuard mGuard;
  int mId = -1;
};

// errorData starts empty in every case.
class ErrorText : public ::testing::Test {
 protected:
  void SetUp() override { genErrorSet("%s", ""); }
  static std::string err() { return errorData.string; }
};

}  // namespace srtest

// The other side of the overload segment, for tests and the lab: the process that creates the
// segment on the holder's own layout (the start-up's own steps as creator), lays the two tables
// out for the planes the reader will find, makes element 1 of each, and writes the limits, the
// CPU grade and the gaps under the overload lock.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <initializer_list>
#include <memory>

#include "cscf/CscfCom/CcOvlc.h"

class SimOvldWriter {
 public:
  SimOvldWriter() = default;
  ~SimOvldWriter() { close(); }
  SimOvldWriter(const SimOvldWriter &) = delete;
  SimOvldWriter &operator=(const SimOvldWriter &) = delete;

  // Creates the segment, the mark set, and lays it out: planes as the reader finds them (the
  // clusters of LCDH on this host), or the clusters given. withRecords false leaves element 1
  // of both tables for the reader to make.
  bool create(key_t key = CC_OVLD_SHMKEY_DEF, bool withRecords = true);
  bool create(key_t key, std::initializer_list<uint32_t> clusters, bool withRecords = true);
  void close();

  // Thresholds, written under the overload lock.
  bool setLimits(uint32_t mmiCPS, uint32_t mCPS, uint32_t mmiRPS, uint32_t mRPS);
  bool setGrade(uint32_t grade, uint32_t minGap, uint32_t majGap, uint32_t criGap);

  void complete();
  void keep();

  T_ovldShm *holder() { return mHolder.get(); }
  T_OVLD_BCM *record() { return mBcm; }
  T_OVLD_LOCK *lock() { return mLock; }

 private:
  bool layOut(bool withRecords);
  std::unique_ptr<T_ovldShm> mHolder;
  T_OVLD_BCM *mBcm = nullptr;
  T_OVLD_LOCK *mLock = nullptr;
};

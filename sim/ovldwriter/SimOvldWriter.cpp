/*
 * Builds the overload segment through a T_ovldShm holder and changes its limits under the lock
 * kept in the segment. Both create functions drop any earlier holder, choose the clusters and meet
 * in layOut, which alone fills mBcm and mLock. The setters need those two pointers, while complete
 * and keep need just the holder.
 */
#include "sim/ovldwriter/SimOvldWriter.h"

bool SimOvldWriter::create(key_t key, bool withRecords) {
  close();
  mHolder.reset(new T_ovldShm(nullptr, nullptr, uTrue));
  mHolder->SetKey(key);
  if (mHolder->chkCluster("LCDH") != uTrue) return false;
  return layOut(withRecords);
}

bool SimOvldWriter::create(key_t key, std::initializer_list<uint32_t> clusters, bool withRecords) {
  close();
  mHolder.reset(new T_ovldShm(nullptr, nullptr, uTrue));
  mHolder->SetKey(key);
  for (uint32_t c : clusters) {
    // Tested before the store, so a list longer than CC_GEN_SHM_MAX_CLUST fails before any segment
    // is attached.
    if (mHolder->mClustCnt >= CC_GEN_SHM_MAX_CLUST) return false;
    mHolder->mClustIds[mHolder->mClustCnt++] = c;
  }
  return layOut(withRecords);
}

bool SimOvldWriter::layOut(bool withRecords) {
  mHolder->mAddTables();
  // Attaching is not enough: this holder must also have created the segment, so one that already
  // exists makes create fail rather than be laid out again.
  if (mHolder->AttachShm() != uTrue || mHolder->mHandler.mGetIsCreated() != uTrue) return false;
  mHolder->mSetInitSts();
  if (mHolder->mInit_T_OVLD_BCMShmUId(T_ovldShm::sTblId(CC_TBL_OVLD_BCM), nullptr) != uTrue ||
      mHolder->mInit_T_OVLD_LOCKShmUId(T_ovldShm::sTblId(CC_TBL_OVLD_LOCK), nullptr) != uTrue)
    return false;
  // With withRecords false this returns true but leaves mBcm null, so setLimits and setGrade
  // return false afterwards.
  return !withRecords || mHolder->mFindRecords(&mBcm, &mLock) == uTrue;
}

void SimOvldWriter::close() {
  mBcm = nullptr;
  mLock = nullptr;
  mHolder.reset();
}

bool SimOvldWriter::setLimits(uint32_t mmiCPS, uint32_t mCPS, uint32_t mmiRPS, uint32_t mRPS) {
  // The null test comes first so that mLock is not touched without records. The four values change
  // within one hold of the lock, so a reader taking it sees the old set or the new one, not a
  // mixture.
  if (mBcm == nullptr || mLock->lock()->mLock() != 0) return false;
  mBcm->mmiCPS = mmiCPS;
  mBcm->mCPS = mCPS;
  mBcm->mmiRPS = mmiRPS;
  mBcm->mRPS = mRPS;
  mLock->lock()->mUnlock();
  return true;
}

bool SimOvldWriter::setGrade(uint32_t grade, uint32_t minGap, uint32_t majGap, uint32_t criGap) {
  if (mBcm == nullptr || mLock->lock()->mLock() != 0) return false;
  mBcm->mCpuGRADE = grade;
  mBcm->mMinGap = minGap;
  mBcm->mMajGap = majGap;
  mBcm->mCriGap = criGap;
  mLock->lock()->mUnlock();
  return true;
}

// Not part of create, so a reader can be tried against the segment before it is marked complete.
void SimOvldWriter::complete() {
  if (mHolder) mHolder->mSetInitComplete();
}

// Must come before close, which destroys the holder this setting is made on.
void SimOvldWriter::keep() {
  if (mHolder) mHolder->mHandler.mKeepSegment();
}

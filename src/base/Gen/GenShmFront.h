// What the per-cluster fronts (GenShmUId, GenShmHash) share: finding a cluster's plane, attaching
// the planes of a table laid out by another process, and the calls that only pass through to one
// plane or to all of them.
//
// Front is the table template itself (it keeps mHead, mShmStart, mSemKey and mShmVC, so that its
// layout stays its own); Tag is the word its texts name the planes with ("UId", "Hash").
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

#include "base/Gen/GenShmType.h"
#include "base/Gen/GenTableInfo.h"
#include "base/Gen/GenUtil.h"

template <class Front, const char *Tag>
class GenShmFront {
 public:
  Boolean mChkInitCompleted(uint32_t tblId) { return genShmChkInitCompleted(self()->mHead, tblId); }

  Boolean mChgNtfyUser(uint32_t tblId, GenShmChgdNotifyFn shmChgNtfyFn, void *syncUserPtr,
                       uint32_t vClusterId, void *userArg) {
    using Plane = typename Front::Plane;
    Front *f = self();
    if (mChkInitCompleted(tblId) != uTrue) return uFalse;
    if (vClusterId != GEN_SHM_ALL_VCLUSTER) {
      return mChgNtfyUser(vClusterId, shmChgNtfyFn, syncUserPtr, userArg);
    }
    if (genShmTableExtent(f->mHead) == 0) {
      genErrorSet("<%s> %s[vc=%d] fail.\n", "mChgNtfyUser", Tag, -1);
      return uFalse;
    }
    dropPlanes();
    for (uint32_t i = 0; i < f->mHead->mVClusterCnt; ++i) {
      const VClusterInfo &vc = f->mHead->mVClusterInfo[i];
      Plane *plane = new (std::nothrow) Plane(f->mShmStart + vc.mOffset, f->mSemKey);
      f->mShmVC[i] = plane;
      if (plane == nullptr || plane->mChkRegion(vc.mSize) != uTrue ||
          plane->mHead->mClustId != vc.mVClusterId) {
        genErrorSet("<%s> %s[vc=%d] fail.\n", "mChgNtfyUser", Tag,
                    static_cast<int>(vc.mVClusterId));
        dropPlanes();
        return uFalse;
      }
      plane->mIsValid = uTrue;
      plane->mHook(shmChgNtfyFn, syncUserPtr, userArg);
    }
    return uTrue;
  }

  Boolean mChgNtfyUser(uint32_t vClusterId, GenShmChgdNotifyFn shmChgNtfyFn, void *syncUserPtr,
                       void *userArg) {
    auto *plane = planeOf("mChgNtfyUser", vClusterId);
    if (plane == nullptr) return uFalse;
    plane->mHook(shmChgNtfyFn, syncUserPtr, userArg);
    return uTrue;
  }

  uint32_t mGetHoldEleNum(uint32_t vc) {
    auto *p = planeOf("mGetHoldEleNum", vc);
    return p == nullptr ? 0 : p->mGetHoldEleNum();
  }
  Boolean mRebuild(uint32_t vc) {
    auto *p = planeOf("mRebuild", vc);
    if (p == nullptr) return uFalse;
    p->mRebuild();
    return uTrue;
  }
  Boolean mMutexLock(uint32_t vc) {
    auto *p = planeOf("mMutexLock", vc);
    return p == nullptr ? uFalse : p->mMutexLock();
  }
  Boolean mMutexUnlock(uint32_t vc) {
    auto *p = planeOf("mMutexUnlock", vc);
    return p == nullptr ? uFalse : p->mMutexUnlock();
  }

  uint32_t mPrint(char *buff, uint32_t buffLen, int indent) {
    if (buff == nullptr) {
      genErrorSet("<%s> buff is NULL", "mPrint");
      return 0;
    }
    // A plane whose printout does not fit adds nothing; the next one starts at the same place.
    uint32_t used = 0;
    for (int i = 0; i < MAX_VCLUSTER_PER_TBL; ++i) {
      if (self()->mShmVC[i] == nullptr) continue;
      used += self()->mShmVC[i]->mPrint(buff + used, buffLen - used, indent);
    }
    return used;
  }

  // The plane of a cluster; null with the text when the cluster is not in this table.
  auto *planeOf(const char *op, uint32_t vc) {
    Front *f = self();
    int idx = f->mHead->mGetVClusterIdx(vc);
    typename Front::Plane *plane = idx < 0 ? nullptr : f->mShmVC[idx];
    if (plane == nullptr) {
      genErrorSet("%s> mGetVClusterIdx(%d) fail.", op, static_cast<int>(vc));
    }
    return plane;
  }

 protected:
  GenShmFront() = default;

  // Lays the table head and one region a cluster out; initPlane(plane, regionSize, vClusterId)
  // lays one region out. sizeName is the size's name in the texts.
  template <class InitPlane>
  Boolean layOut(const char *sizeName, size_t shmSize, size_t need, size_t regionSize,
                 GenShmType shmType, uint32_t tblId, uint32_t vClusterCnt,
                 const uint32_t *vClusterIdList, size_t *usedSize, InitPlane initPlane) {
    using Plane = typename Front::Plane;
    Front *f = self();
    // The whole table must fit the region handed over before anything is written into it.
    if (shmSize != need) {
      genErrorSet("<%s>mInit fail. %s(%lu) != vcOffset(%lu) \n", "mInit", sizeName,
                  static_cast<unsigned long>(shmSize), static_cast<unsigned long>(need));
      return uFalse;
    }
    dropPlanes();
    memset(static_cast<void *>(f->mHead), 0, sizeof(GenTableInfo));
    f->mHead->mTblId = tblId;
    f->mHead->mShmType = shmType;
    f->mHead->mSetIsComplete(uFalse);
    size_t offset = sizeof(GenTableInfo);
    for (uint32_t i = 0; i < vClusterCnt; ++i) {
      if (f->mHead->mSetVClusterInfo(static_cast<int>(i), vClusterIdList[i], regionSize,
                                     static_cast<int64_t>(offset)) != uTrue) {
        return uFalse;
      }
      ++f->mHead->mVClusterCnt;
      Plane *plane = new (std::nothrow) Plane(f->mShmStart + offset, f->mSemKey);
      if (plane == nullptr) {
        genErrorSet("<%s> %s[vc=%d] fail.\n", "mInit", Tag, static_cast<int>(vClusterIdList[i]));
        return uFalse;
      }
      f->mShmVC[i] = plane;
      if (initPlane(plane, regionSize, vClusterIdList[i]) != uTrue) return uFalse;
      offset += regionSize;
    }
    if (offset != shmSize) {
      genErrorSet("<%s>mInit fail. %s(%lu) != vcOffset(%lu) \n", "mInit", sizeName,
                  static_cast<unsigned long>(shmSize), static_cast<unsigned long>(offset));
      return uFalse;
    }
    if (usedSize != nullptr) *usedSize = offset;
    f->mHead->mSetIsComplete(uTrue);
    return uTrue;
  }

  void dropPlanes() {
    for (auto *&p : self()->mShmVC) {
      delete p;
      p = nullptr;
    }
  }

 private:
  Front *self() { return static_cast<Front *>(this); }
};

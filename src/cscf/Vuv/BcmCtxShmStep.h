// The step that creates or attaches one table of a context segment, shared by the P-CSCF and
// I-CSCF stores: registration with the sync client, then the creator's layout, or the wait for
// the creator's completion mark and the attachment of every plane. The texts of each table come
// from its BcmCtxTblTexts. Also the stores' once-per-process open.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <new>

#include "base/Gen/GenShmType.h"
#include "base/Gen/GenTableInfo.h"
#include "base/Gen/GenUtil.h"
#include "base/Util/ULog.h"
#include "base/Util/UShmHandler.h"
#include "platform/Gss/GssApi.h"

struct BcmCtxTblTexts {
  const char *mFn;       // the step's name
  const char *mObj;      // the table member, "mCallCtxMgr"
  const char *mAddFail;  // "Call Table " in "<%s> : %sfail. key..."
  const char *mAddOk;    // "Call Table for CallCtxMgr" in "<%s> : %s OK. key..."
  bool mWaitWithErr;     // the wait line names the reason
  const char *mCntName;  // "CallNum" in the attach line
  const char *mCntSep;   // what stands between the count and "TableId"
  bool mIdUnsigned;      // the attach lines show the table id unsigned
};

// What one table's step is given.
struct BcmCtxTblArgs {
  UShmHandler *mShm;
  void *mGss;         // sync client; null: no replication
  int32_t mTblId;     // -1: not replicated
  size_t mTblSize;    // the table's bytes in the user area
  size_t mTblOffset;  // its offset in the user area
  uint32_t mCount;    // the count the attach line shows
  uint32_t mClustNum;
  const uint32_t *mClustIDs;
};

// Runs the step on table object tbl; layOut(notifyFn, useNtfy) lays the table out in the
// creating process and logs its own lines.
template <class Tbl, class LayOut>
Boolean bcmCtxInitTbl(const BcmCtxTblTexts &t, const BcmCtxTblArgs &a, Tbl *tbl, Boolean isCreated,
                      LayOut layOut) {
  ULOG(APP, DEB1, "<%s> begin", t.mFn);
  GenShmChgdNotifyFn notifyFn = nullptr;
  if (a.mTblId != -1 && a.mGss != nullptr) {
    const key_t key = a.mShm->mGetShmKey();
    const size_t shmSize = a.mShm->mGetShmSize();
    if (gssAppAddTblVoid(a.mGss, key, shmSize, static_cast<ptrdiff_t>(a.mTblOffset)) != uTrue) {
      ULOG(APP, MIN, "<%s> : %sfail. key(0x%08x) shmSize(%lu) offset(%lu)", t.mFn, t.mAddFail,
           static_cast<unsigned>(key), static_cast<unsigned long>(shmSize),
           static_cast<unsigned long>(a.mTblOffset));
      return uFalse;
    }
    ULOG(APP, MIN, "<%s> : %s OK. key(0x%08x) shmSize(%lu) offset(%lu)", t.mFn, t.mAddOk,
         static_cast<unsigned>(key), static_cast<unsigned long>(shmSize),
         static_cast<unsigned long>(a.mTblOffset));
    notifyFn = gssAppSync;
  }
  ULOG(APP, MIN, "<%s> : notifyFn(%p)", t.mFn, reinterpret_cast<void *>(notifyFn));
  const Boolean useNtfy = notifyFn != nullptr ? uTrue : uFalse;
  const uint32_t tblId = static_cast<uint32_t>(a.mTblId);
  if (isCreated == uTrue) {
    if (layOut(notifyFn, useNtfy) != uTrue) return uFalse;
  } else {
    const uint32_t limit = a.mShm->mGetMaxRetryCnt();
    uint32_t count = 0;
    while (tbl->mChkInitCompleted(tblId) != uTrue) {
      ++count;
      if (t.mWaitWithErr) {
        ULOG(APP, MIN, "<%s> : Wait for Initialize. count(%u/%u) err(%s)", t.mFn, count, limit,
             errorData.string);
      } else {
        ULOG(APP, MIN, "<%s> : Wait for Initialize. count(%u/%u) ", t.mFn, count, limit);
      }
      if (count > limit) {
        ULOG(APP, MIN, "<%s> %s Initialize fail. (polling timeout)", t.mFn, t.mObj);
        return uFalse;
      }
      UShmHandler::sWait(1);
    }
    if (t.mIdUnsigned) {
      ULOG(APP, MIN, "<%s> : %s Initialize Completed. tableId(%u)", t.mFn, t.mObj, tblId);
    } else {
      ULOG(APP, MIN, "<%s> : %s Initialize Completed. tableId(%d)", t.mFn, t.mObj, a.mTblId);
    }
    // A head that records planes beyond this table's place is not this store's layout.
    const size_t extent = genShmTableExtent(tbl->mHead);
    if (extent == 0 || extent > a.mTblSize) {
      genErrorSet("table(extent %lu) is not inside its region(size %lu)",
                  static_cast<unsigned long>(extent), static_cast<unsigned long>(a.mTblSize));
    }
    if (extent == 0 || extent > a.mTblSize ||
        tbl->mChgNtfyUser(tblId, notifyFn, a.mGss, GEN_SHM_ALL_VCLUSTER, nullptr) != uTrue) {
      ULOG(APP, MIN, "<%s> : %s->mChgNtfyUser(%d,%p,%p) fail. err(%s)", t.mFn, t.mObj, a.mTblId,
           reinterpret_cast<void *>(notifyFn), a.mGss, errorData.string);
      return uFalse;
    }
    if (t.mIdUnsigned) {
      ULOG(APP, MIN,
           "<%s> : %s->mChgNtfyUser() OK. %s(%u)%sTableId(%u) ClustNum(%u) userNtfyFn(%u)", t.mFn,
           t.mObj, t.mCntName, a.mCount, t.mCntSep, tblId, a.mClustNum,
           static_cast<unsigned>(useNtfy));
    } else {
      ULOG(APP, MIN,
           "<%s> : %s->mChgNtfyUser() OK. %s(%u)%sTableId(%d) ClustNum(%u) userNtfyFn(%u)", t.mFn,
           t.mObj, t.mCntName, a.mCount, t.mCntSep, a.mTblId, a.mClustNum,
           static_cast<unsigned>(useNtfy));
    }
  }
  for (uint32_t j = 0; j < a.mClustNum; ++j) {
    ULOG(APP, MIN, "<%s> : %uth ClustID[%u]", t.mFn, j, a.mClustIDs[j]);
  }
  ULOG(APP, DEB1, "<%s> end", t.mFn);
  return uTrue;
}

// Opens the process's store of class Mgr once: name is the store's in the already-open line
// ("BCM_PCSCF_CTX_MGR"), cls the class's in the others. A store that failed is not kept.
template <class Mgr>
Boolean bcmCtxOpenStore(const char *fn, const char *name, const char *cls) {
  ULOG(APP, DEB1, "<%s> begin", fn);
  if (Mgr::sInstance != nullptr) {
    ULOG(APP, MIN, "<%s> :Already %s is Opened", fn, name);
    return uTrue;
  }
  auto *mgr = new (std::nothrow) Mgr();
  if (mgr == nullptr || mgr->mIsValid != uTrue) {
    ULOG(APP, MIN, "<%s> : new %s() fail", fn, cls);
    delete mgr;
    return uFalse;
  }
  ULOG(APP, MIN, "<%s> : new %s() OK", fn, cls);
  ULOG(APP, DEB1, "<%s> end", fn);
  return uTrue;
}

// The context store: the segment with the registration, call and subscription tables, laid out
// by the master and attached by the other instances, and the process's local tables.
#include <cstdint>
#include <cstring>
#include <new>

#include "base/Gen/GenTableInfo.h"
#include "base/Gen/GenUtil.h"
#include "base/Util/ULog.h"
#include "base/Util/UShmHandler.h"
#include "cscf/Vuv/BcmScscfCTX.h"
#include "cscf/Vuv/BcmUtil.h"
#include "platform/Gss/GssApi.h"
#include "sip/SipCom/SipUtil.h"
#include "sip/SipDlg/SipDlgShm.h"
#include "sip/SipRegCore/SipRegCore.h"
#include "sip/SipRegCore/SipRegCtxMgr.h"
#include "sip/SipSubsMgr/SipSubsCtxMgr.h"

// Divides one shared segment into three tables, for registrations, calls and subscriptions, and
// gives a full instance further tables in its own memory. Construction opens the segment, then
// sets up the shared tables, then the local ones; the process that created the segment initializes
// the tables, while others wait for that and attach. Look-ups go from a user identity through the
// SIP registration bindings to the context ids kept there. sInstance is set only once a
// constructor has succeeded, and bcmScscfCTXOpen fills the other globals for a process that only
// queries.
BcmScscfCtxMgr *BcmScscfCtxMgr::sInstance = nullptr;
// This pointer and the two after it stay null until bcmScscfCTXOpen has both built and opened the
// object, so there a non-null value means that step is done.
SipRegCtxMgr *g_RegShmMgr = nullptr;
SipSubsCtxMgr *g_SubsShmMgr = nullptr;
SipDlgShm *g_DlgShmMgr = nullptr;

namespace {

unsigned long bcmScscfCtxMgrUl(size_t v) { return static_cast<unsigned long>(v); }

// The words one table's step logs with.
struct TblStep {
  const char *fn;       // "mInitRegMgr"
  const char *mgr;      // "mRegMgr"
  const char *num;      // "RegNum"
  const char *addFail;  // "Register Table fail."
  const char *addOk;    // "Register Table for RegCtxMgr OK."
};

const TblStep kRegStep = {"mInitRegMgr", "mRegMgr", "RegNum", "Register Table fail.",
                          "Register Table for RegCtxMgr OK."};
const TblStep kCallStep = {"mInitCallMgr", "mCallMgr", "CallNum", "Call Table fail.",
                           "Call Table for CallCtxMgr OK."};
const TblStep kSubsStep = {"mInitSubsMgr", "mSubsMgr", "SubsNum", "Subscribe Table fail.",
                           "Subscribe Table for SubsCtxMgr OK."};

// Registers a replicated table with the sync service; *fn is the notify function to hand the
// table (null when the table is not replicated).
bool addToSync(const TblStep &s, const BcmScscfParam &p, int32_t tblId, UShmHandler *h,
               size_t offset, GenShmChgdNotifyFn *fn) {
  *fn = nullptr;
  // A table id of -1 or a missing entity means no replication: *fn stays null and the step still
  // succeeds. Otherwise gssAppSync is handed out only after the service has accepted the table, so
  // a table that failed to register gets no notify function.
  if (tblId != -1 && p.mGssEntity != nullptr) {
    // The service is told the key, the size of the whole segment and the table's offset in it. The
    // offset must be the one mInitShm builds the table object on.
    if (gssAppAddTbl(p.mGssEntity, static_cast<key_t>(p.mShmKey), h->mGetShmSize(),
                     static_cast<ptrdiff_t>(offset)) != uTrue) {
      ULOG(APP, MIN, "<%s> : %s key(0x%08x) shmSize(%lu) offset(%lu)", s.fn, s.addFail, p.mShmKey,
           bcmScscfCtxMgrUl(h->mGetShmSize()), bcmScscfCtxMgrUl(offset));
      return false;
    }
    ULOG(APP, MIN, "<%s> : %s key(0x%08x) shmSize(%lu) offset(%lu)", s.fn, s.addOk, p.mShmKey,
         bcmScscfCtxMgrUl(h->mGetShmSize()), bcmScscfCtxMgrUl(offset));
    *fn = gssAppSync;
  }
  ULOG(APP, MIN, "<%s> : notifyFn(%p)", s.fn, reinterpret_cast<void *>(*fn));
  return true;
}

// Waits, once a second up to the handler's retry count, until the creator has laid the table
// out with the step's id (any id for -1), then attaches every cluster.
template <class Tbl>
bool waitAndAttach(const TblStep &s, Tbl *t, const BcmScscfParam &p, int32_t tblId, uint32_t maxEle,
                   size_t tblSize, GenShmChgdNotifyFn fn, uint32_t maxRetry) {
  // An id of -1 becomes 4294967295 here, and the table calls and the logs below receive it in that
  // form.
  const uint32_t id = static_cast<uint32_t>(tblId);
  for (uint32_t i = 1; t->mChkInitCompleted(id) != uTrue; ++i) {
    ULOG(APP, MIN, "<%s> : Wait for Initialize. count(%u/%u) ", s.fn, i, maxRetry);
    // The limit is tested before sleeping. With maxRetry 3 there are four checks and three waits
    // of a second, and the fourth failed check gives up; with maxRetry 0 a single failed check
    // ends it.
    if (i > maxRetry) {
      ULOG(APP, MIN, "<%s> %s Initialize fail. (polling timeout)", s.fn, s.mgr);
      return false;
    }
    UShmHandler::sWait(1);
  }
  ULOG(APP, MIN, "<%s> : %s Initialize Completed. tableId(%u)", s.fn, s.mgr, id);
  // A head that records planes beyond this table's place is not this store's layout: reading
  // it would run past the table.
  const size_t extent = genShmTableExtent(t->mHead);
  // The error text is set here because the failure branch below is shared with mChgNtfyUser and
  // logs errorData.string for both cases.
  if (extent == 0 || extent > tblSize) {
    genErrorSet("table(extent %lu) is not inside its region(size %lu)", bcmScscfCtxMgrUl(extent),
                bcmScscfCtxMgrUl(tblSize));
  }
  // The size test comes first so that a table with a bad extent is not attached at all: the ||
  // skips mChgNtfyUser.
  if (extent == 0 || extent > tblSize ||
      t->mChgNtfyUser(id, fn, p.mGssEntity, GEN_SHM_ALL_VCLUSTER, nullptr) != uTrue) {
    ULOG(APP, MIN, "<%s> : %s->mChgNtfyUser(%d,%p,%p) fail. err(%s)", s.fn, s.mgr, tblId,
         reinterpret_cast<void *>(fn), static_cast<void *>(p.mGssEntity), errorData.string);
    return false;
  }
  ULOG(APP, MIN, "<%s> : %s->mChgNtfyUser() OK. %s(%u)  TableId(%u) ClustNum(%u) userNtfyFn(%u)",
       s.fn, s.mgr, s.num, maxEle, id, p.mClustNum, fn != nullptr ? 1u : 0u);
  return true;
}

// Reads mClustIDs up to mClustNum without a test of its own; mOpenShm has already refused a count
// above sMaxClust.
void logClusters(const char *fn, const BcmScscfParam &p) {
  for (uint32_t i = 0; i < p.mClustNum; ++i) {
    ULOG(APP, MIN, "<%s> : %uth ClustID[%u]", fn, i, p.mClustIDs[i]);
  }
}

// The clusters a look-up searches: the one given, or the block's in order for 0.
uint32_t searchOrder(const BcmScscfParam &p, unsigned char clustID, uint8_t *out) {
  // Cluster 0 stands for "all", so it cannot be asked for by number. With block ids 3 and 5,
  // clustID 0 yields 3, 5 and returns 2, while clustID 5 yields 5 and returns 1. A given id is not
  // compared with the block's.
  if (clustID != 0) {
    out[0] = clustID;
    return 1;
  }
  // The callers' out arrays have sMaxClust entries, which is why the count is cut to that. Ids are
  // narrowed to 8 bits on the way.
  uint32_t n = p.mClustNum > BcmScscfCtxMgr::sMaxClust ? BcmScscfCtxMgr::sMaxClust : p.mClustNum;
  for (uint32_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(p.mClustIDs[i]);
  return n;
}

// The table arrives as a void pointer and is cast back to Tbl, so each notify function must name
// the class of the table it is registered with in mInitLocalMgr. The new size is read from the
// table, the old one is passed in.
template <class Tbl>
void growLog(const char *fn, void *pGen, int oldMaxEleNum) {
  if (pGen == nullptr) {
    ULOG(APP, MIN, "<%s> pGen is NULL", fn);
    return;
  }
  ULOG(APP, MIN, "<%s> %d --> %d", fn, oldMaxEleNum,
       static_cast<int>(static_cast<Tbl *>(pGen)->mMaxBucketNum));
}

}  // namespace

void bcmSTrCtxGrowNotifyFn(void *pGen, int oldMaxEleNum) {
  growLog<BcmSTrCtxMgr>("bcmSTrCtxGrowNotifyFn", pGen, oldMaxEleNum);
}
void bcmS3rdRegCtxGrowNotifyFn(void *pGen, int oldMaxEleNum) {
  growLog<BcmS3rdRegCtxMgr>("bcmS3rdRegCtxGrowNotifyFn", pGen, oldMaxEleNum);
}
void bcmSRestCtxGrowNotifyFn(void *pGen, int oldMaxEleNum) {
  growLog<BcmSRestCtxMgr>("bcmSRestCtxGrowNotifyFn", pGen, oldMaxEleNum);
}

// Only resets the members and frees nothing, so whatever they own must be deleted first, as the
// destructor does. The constructors call it before anything else, which lets the destructor run on
// an object whose set-up stopped halfway.
void BcmScscfCtxMgr::mClear() {
  mShmHandler = nullptr;
  mRegMgr = nullptr;
  m3rdRegMgr = nullptr;
  mCallMgr = nullptr;
  mSubsMgr = nullptr;
  mTrMgr = nullptr;
  memset(&mParam, 0, sizeof(mParam));
  mIsValid = uFalse;
  mIsOnlyShm = uFalse;
  mRestMgr = nullptr;
  mRegMgrOffset = mRegMgrSize = mCallMgrOffset = mCallMgrSize = mSubsMgrOffset = mSubsMgrSize = 0;
}

// Failure shows only in mIsValid staying uFalse, so the creator of the object must test it. What
// was built up to then stays in the members until the destructor frees it. A null param leaves the
// zeroed block in place.
BcmScscfCtxMgr::BcmScscfCtxMgr(BcmScscfParam *param) {
  mClear();
  mShmHandler = new (std::nothrow) UShmHandler();
  if (param != nullptr) mParam = *param;
  mIsOnlyShm = uFalse;
  // The handler is tested first because mInit goes straight on to use it in mOpenShm.
  if (mShmHandler == nullptr || mInit(mParam.mIsMaster) != uTrue) {
    ULOG(APP, MIN, "<%s> : mInit() fail", "BcmScscfCtxMgr");
    return;
  }
  sInstance = this;
  mIsValid = uTrue;
}

// Attaches for queries only. The maxima are worked out from the configured capacity and must equal
// those the segment was created with, because the table offsets are computed from them and not
// read from the segment.
BcmScscfCtxMgr::BcmScscfCtxMgr() {
  mClear();
  BcmCapaFactor fc;
  memset(&fc, 0, sizeof(fc));
  bcmUtilGetCapaFactor(&fc, SysType_scscf);
  BcmCapaInfo ci;
  memset(&ci, 0, sizeof(ci));
  bcmUtilCalCapaInfo(fc, &ci);
  SipCapaInfo capa;
  memset(&capa, 0, sizeof(capa));
  bcmUtilGetSipCapa(SysType_scscf, &capa);
  mParam.mMaxRegNum = ci.mMaxBindNum;
  mParam.mMaxCallNum = ci.mMaxCallNum;
  mParam.mMaxSubsNum = ci.mMaxSubsNum;
  mParam.mInitTrsNum = 0;
  mParam.mShmKey =
      static_cast<uint32_t>(bcmUtilGetShmKey(SCFG_SHMKEY("CSCF_QALM_CONTEXT_SHMKEY").mName));
  // With ids of -1 and no entity, addToSync leaves the tables unreplicated and waitAndAttach
  // accepts whatever table id the creator used.
  mParam.mRegTblId = mParam.mCallTblId = mParam.mSubsTblId = -1;
  mParam.mClustNum = capa.mClustNum;
  // Copies sMaxClust ids whatever mClustNum says; a larger count is refused later, in mOpenShm.
  for (uint32_t i = 0; i < sMaxClust; ++i) mParam.mClustIDs[i] = capa.mClustIDs[i];
  mParam.mIsMaster = uFalse;
  mParam.mGssEntity = nullptr;
  mShmHandler = new (std::nothrow) UShmHandler();
  // Must be set before mInit, which reads it to leave out the local tables.
  mIsOnlyShm = uTrue;
  if (mShmHandler == nullptr || mInit(uFalse) != uTrue) {
    ULOG(APP, MIN, "<%s> : mInit() fail", "BcmScscfCtxMgr");
    return;
  }
  sInstance = this;
  mIsValid = uTrue;
}

// The planes' locks stay with the segment: the other instances go on using them.
BcmScscfCtxMgr::~BcmScscfCtxMgr() {
  // The shared table objects refer to memory inside the segment, so they go before the handler
  // that holds it. Deleting null is harmless, which covers tables that were not built.
  delete mRegMgr;
  delete mCallMgr;
  delete mSubsMgr;
  delete mTrMgr;
  delete m3rdRegMgr;
  delete mRestMgr;
  delete mShmHandler;
  // An object that failed its set-up, or was replaced by a later one, must not take away the
  // instance in use.
  if (sInstance == this) sInstance = nullptr;
  mClear();
}

// The order is fixed: mInitShm needs the segment address and the offsets that mOpenShm leaves
// behind. A failed step returns at once and leaves the earlier ones in place for the destructor.
Boolean BcmScscfCtxMgr::mInit(Boolean isMaster) {
  static const char *fn = "mInit";
  if (mOpenShm(isMaster) != uTrue) {
    ULOG(APP, MIN, "<%s> : OpenShm() fail", fn);
    return uFalse;
  }
  if (mInitShm(isMaster) != uTrue) {
    ULOG(APP, MIN, "<%s> : InitShm() fail", fn);
    return uFalse;
  }
  if (mIsOnlyShm != uTrue && mInitLocalMgr() != uTrue) {
    ULOG(APP, MIN, "<%s> : InitLocalMgr() fail", fn);
    return uFalse;
  }
  return uTrue;
}

Boolean BcmScscfCtxMgr::mOpenShm(Boolean isMaster) {
  static const char *fn = "mOpenShm";
  // The record holds two cluster ids: more would be read past it.
  if (mParam.mClustNum > sMaxClust) {
    ULOG(APP, MIN, "<%s> : clustNum(%u) > max(%u)", fn, mParam.mClustNum, sMaxClust);
    return uFalse;
  }
  const uint32_t c = mParam.mClustNum;
  // The tables lie one after another. If they needed 1000, 600 and 400 bytes, the offsets would be
  // 0, 1000 and 1600 and the total 2000. Changing the order, a size function or a maximum moves
  // the later tables, so all processes on the segment must agree on them.
  mRegMgrOffset = 0;
  mRegMgrSize = sRegMgrSize(c, mParam.mMaxRegNum);
  ULOG(APP, MIN,
       "<%s> : BcmSRegCtxMgr required size(%lu) in clustNum(%u) maxEleNum(%u) objSize(%u)", fn,
       bcmScscfCtxMgrUl(mRegMgrSize), c, mParam.mMaxRegNum,
       static_cast<unsigned>(sizeof(BcmSRegCTX)));
  mCallMgrOffset = mRegMgrSize;
  mCallMgrSize = sCallMgrSize(c, mParam.mMaxCallNum);
  ULOG(APP, MIN,
       "<%s> : BcmSCallCtxMgr required size(%lu) in clustNum(%u) maxEleNum(%u) objSize(%u)", fn,
       bcmScscfCtxMgrUl(mCallMgrSize), c, mParam.mMaxCallNum,
       static_cast<unsigned>(sizeof(BcmSCallCTX)));
  mSubsMgrOffset = mRegMgrSize + mCallMgrSize;
  mSubsMgrSize = sSubsMgrSize(c, mParam.mMaxSubsNum);
  ULOG(APP, MIN,
       "<%s> : BcmSSubsCtxMgr required size(%lu) in clustNum(%u) maxEleNum(%u) objSize(%u)", fn,
       bcmScscfCtxMgrUl(mSubsMgrSize), c, mParam.mMaxSubsNum,
       static_cast<unsigned>(sizeof(BcmSSubsCTX)));
  const size_t total = mRegMgrSize + mCallMgrSize + mSubsMgrSize;
  ULOG(APP, MIN, "<%s> : Required Shared memory size(%lu)", fn, bcmScscfCtxMgrUl(total));
  if (mShmHandler->mOpen(static_cast<key_t>(mParam.mShmKey), total, isMaster) != uTrue) {
    ULOG(APP, MIN, "<%s> : Open shared memory fail. key(0x%08x) size(%lu) isMaster(%u)", fn,
         mParam.mShmKey, bcmScscfCtxMgrUl(total), static_cast<unsigned>(isMaster));
    return uFalse;
  }
  ULOG(APP, MIN, "<%s> : Shared memory Open OK~~~", fn);
  return uTrue;
}

Boolean BcmScscfCtxMgr::mInitShm(Boolean isMaster) {
  static const char *fn = "mInitShm";
  (void)isMaster;  // the handler knows whether this open created the segment
  // Null means the segment has not been opened; the offsets would then be added to a null address.
  char *area = mShmHandler->mGetShmPtr();
  if (area == nullptr) {
    ULOG(APP, MIN, "<%s> : First mOpenShm() API", fn);
    return uFalse;
  }
  // Frees the objects of an earlier call, so running this again does not leak them. The table
  // objects only describe the segment; its contents are not touched here.
  delete mRegMgr;
  delete mCallMgr;
  delete mSubsMgr;
  mRegMgr = new (std::nothrow) BcmSRegCtxMgr(area + mRegMgrOffset, 0);
  mCallMgr = new (std::nothrow) BcmSCallCtxMgr(area + mCallMgrOffset, 0);
  mSubsMgr = new (std::nothrow) BcmSSubsCtxMgr(area + mSubsMgrOffset, 0);
  if (mRegMgr == nullptr || mCallMgr == nullptr || mSubsMgr == nullptr) {
    ULOG(APP, MIN, "<%s> : new table object fail", fn);
    return uFalse;
  }
  // The branch between laying out and attaching depends on this, not on the master flag: a master
  // that finds an existing segment attaches to its tables and does not initialize them again.
  const Boolean created = mShmHandler->mGetIsCreated();
  if (mInitRegMgr(created) != uTrue) {
    ULOG(APP, MIN, "<%s> : mInitRegMgr(%u) fail", fn, static_cast<unsigned>(created));
    return uFalse;
  }
  if (mInitCallMgr(created) != uTrue) {
    ULOG(APP, MIN, "<%s> : mInitCallMgr(%u) fail", fn, static_cast<unsigned>(created));
    return uFalse;
  }
  return mInitSubsMgr(created);
}

// Replication is settled first because both branches need the notify function: the creator passes
// it to mInit, an attaching process to waitAndAttach. A refused registration ends the step before
// the table is touched.
Boolean BcmScscfCtxMgr::mInitRegMgr(Boolean isCreated) {
  const TblStep &s = kRegStep;
  GenShmChgdNotifyFn ntfy = nullptr;
  if (!addToSync(s, mParam, mParam.mRegTblId, mShmHandler, mRegMgrOffset, &ntfy)) return uFalse;
  const Boolean useNtfy = ntfy != nullptr ? uTrue : uFalse;
  const uint32_t tblId = static_cast<uint32_t>(mParam.mRegTblId);
  if (isCreated == uTrue) {
    if (mRegMgr->mInit(mRegMgrSize, 1, mParam.mMaxRegNum, nullptr, nullptr, ntfy, tblId,
                       mParam.mClustNum, mParam.mClustIDs, mParam.mGssEntity, useNtfy) != uTrue) {
      ULOG(APP, MIN, "<%s> : mRegMgr->mInit(%lu, %u,%u,%u) fail. err(%s)", s.fn,
           bcmScscfCtxMgrUl(mRegMgrSize), mParam.mMaxRegNum, tblId, mParam.mClustNum,
           errorData.string);
      return uFalse;
    }
    ULOG(APP, MIN,
         "<%s> : mRegMgr->mInit() OK. RegNum(%u)  TableId(%u) ClustNum(%u) userNtfyFn(%u)", s.fn,
         mParam.mMaxRegNum, tblId, mParam.mClustNum, static_cast<unsigned>(useNtfy));
  } else if (!waitAndAttach(s, mRegMgr, mParam, mParam.mRegTblId, mParam.mMaxRegNum, mRegMgrSize,
                            ntfy, mShmHandler->mGetMaxRetryCnt())) {
    return uFalse;
  }
  logClusters(s.fn, mParam);
  return uTrue;
}

// Follows the same steps as the registration table, for the region at mCallMgrOffset. It runs only
// after that table succeeded, so an attaching process waits for the tables one by one, each with
// its own retry count.
Boolean BcmScscfCtxMgr::mInitCallMgr(Boolean isCreated) {
  const TblStep &s = kCallStep;
  GenShmChgdNotifyFn ntfy = nullptr;
  if (!addToSync(s, mParam, mParam.mCallTblId, mShmHandler, mCallMgrOffset, &ntfy)) return uFalse;
  const Boolean useNtfy = ntfy != nullptr ? uTrue : uFalse;
  const uint32_t tblId = static_cast<uint32_t>(mParam.mCallTblId);
  if (isCreated == uTrue) {
    if (mCallMgr->mInit(mCallMgrSize, 1, mParam.mMaxCallNum, nullptr, nullptr, ntfy, tblId,
                        mParam.mClustNum, mParam.mClustIDs, mParam.mGssEntity, useNtfy) != uTrue) {
      ULOG(APP, MIN, "<%s> : mCallMgr->mInit(%lu, %u,%u,%u) fail. err(%s)", s.fn,
           bcmScscfCtxMgrUl(mCallMgrSize), mParam.mMaxCallNum, tblId, mParam.mClustNum,
           errorData.string);
      return uFalse;
    }
    ULOG(APP, MIN,
         "<%s> : mCallMgr->mInit() OK. CallNum(%u)  TableId(%u) ClustNum(%u) userNtfyFn(%u)", s.fn,
         mParam.mMaxCallNum, tblId, mParam.mClustNum, static_cast<unsigned>(useNtfy));
  } else if (!waitAndAttach(s, mCallMgr, mParam, mParam.mCallTblId, mParam.mMaxCallNum,
                            mCallMgrSize, ntfy, mShmHandler->mGetMaxRetryCnt())) {
    return uFalse;
  }
  logClusters(s.fn, mParam);
  return uTrue;
}

// Differs from the other two in the layout call: this table is given a key length and a hash
// method.
Boolean BcmScscfCtxMgr::mInitSubsMgr(Boolean isCreated) {
  const TblStep &s = kSubsStep;
  GenShmChgdNotifyFn ntfy = nullptr;
  if (!addToSync(s, mParam, mParam.mSubsTblId, mShmHandler, mSubsMgrOffset, &ntfy)) return uFalse;
  const Boolean useNtfy = ntfy != nullptr ? uTrue : uFalse;
  const uint32_t tblId = static_cast<uint32_t>(mParam.mSubsTblId);
  if (isCreated == uTrue) {
    // The maximum is divided by 4 and rounded down to get the bucket count, so 1000 and 1003 both
    // give 250. The size passed in comes from sSubsMgrSize, which has to allow for the same
    // division.
    if (mSubsMgr->mInit(mSubsMgrSize, BCM_SUBS_KEY_LEN, genKeyMethodChoiceDefOver16Byte,
                        mParam.mMaxSubsNum / 4, BCM_SUBS_ENT_PER_BUCKET, nullptr, nullptr, ntfy,
                        tblId, mParam.mClustNum, mParam.mClustIDs, mParam.mGssEntity,
                        useNtfy) != uTrue) {
      ULOG(APP, MIN, "<%s> : mSubsMgr->mInit(%lu, %u,%u,%u) fail. err(%s)", s.fn,
           bcmScscfCtxMgrUl(mSubsMgrSize), mParam.mMaxSubsNum, tblId, mParam.mClustNum,
           errorData.string);
      return uFalse;
    }
    ULOG(APP, MIN,
         "<%s> : mSubsMgr->mInit() OK. SubsNum(%u)  TableId(%u) ClustNum(%u) userNtfyFn(%u)", s.fn,
         mParam.mMaxSubsNum, tblId, mParam.mClustNum, static_cast<unsigned>(useNtfy));
  } else if (!waitAndAttach(s, mSubsMgr, mParam, mParam.mSubsTblId, mParam.mMaxSubsNum,
                            mSubsMgrSize, ntfy, mShmHandler->mGetMaxRetryCnt())) {
    return uFalse;
  }
  logClusters(s.fn, mParam);
  return uTrue;
}

// These tables live in the process's own memory and are not shared. Each gets an initial and a
// growth number from its size function, and a notify function that logs when it grows.
Boolean BcmScscfCtxMgr::mInitLocalMgr() {
  static const char *fn = "mInitLocalMgr";
  // Without a transaction number no table is made and mTrMgr stays null, yet the step goes on;
  // code using mTrMgr has to allow for that.
  if (mParam.mInitTrsNum != 0) {
    BcmLocalTblSize z = bcmSTrCtxTblSize(mParam.mInitTrsNum);
    mTrMgr =
        new (std::nothrow) BcmSTrCtxMgr(1, z.mInitNum, nullptr, static_cast<int32_t>(z.mGrowNum),
                                        nullptr, this, bcmSTrCtxGrowNotifyFn);
    // A successful new is not enough: the table reports its own set-up through mIsValid, so both
    // are tested. The object is left in the member for the destructor to delete.
    if (mTrMgr == nullptr || mTrMgr->mIsValid != uTrue) {
      ULOG(APP, MIN, "<%s> : new BcmSTrCtxMgr(%u,%u) fail err(%s)", fn, z.mInitNum, z.mGrowNum,
           errorData.string);
      return uFalse;
    }
    ULOG(APP, MIN, "<%s> : TrNum(%u) Init OK", fn, z.mInitNum);
  } else {
    ULOG(APP, MIN, "<%s> : no new BcmSTrCtxMgr()", fn);
  }
  // Unlike the transaction table, this one and the next are made even when mInitTrsNum is 0.
  BcmLocalTblSize z = bcmS3rdRegCtxTblSize(mParam.mMaxRegNum);
  m3rdRegMgr =
      new (std::nothrow) BcmS3rdRegCtxMgr(1, z.mInitNum, nullptr, static_cast<int32_t>(z.mGrowNum),
                                          nullptr, this, bcmS3rdRegCtxGrowNotifyFn);
  if (m3rdRegMgr == nullptr || m3rdRegMgr->mIsValid != uTrue) {
    ULOG(APP, MIN, "<%s> : new BcmS3rdRegCtxMgr(%u,%u) fail. err(%s)", fn, z.mInitNum, z.mGrowNum,
         errorData.string);
    return uFalse;
  }
  ULOG(APP, MIN, "<%s> : 3rdRegNum(%u) Init OK", fn, z.mInitNum);
  z = bcmSRestCtxTblSize(mParam.mMaxCallNum, mParam.mInitTrsNum);
  mRestMgr =
      new (std::nothrow) BcmSRestCtxMgr(1, z.mInitNum, nullptr, static_cast<int32_t>(z.mGrowNum),
                                        nullptr, this, bcmSRestCtxGrowNotifyFn);
  if (mRestMgr == nullptr || mRestMgr->mIsValid != uTrue) {
    ULOG(APP, MIN, "<%s> : new BcmSRestCtxMgr(%u:%u) fail. err(%s)", fn, z.mInitNum, z.mGrowNum,
         errorData.string);
    return uFalse;
  }
  ULOG(APP, MIN, "<%s> : RestNum(%u) GrowNum(%u) Init OK", fn, z.mInitNum, z.mGrowNum);
  return uTrue;
}

// Finds the cluster where the PUID is bound, picks the bindings whose private id equals prid and
// turns their user pointer into a context. If several match, the last one in the list is returned.
// On failure *ppCTX is left as the caller had it.
Boolean BcmScscfCtxMgr::mFindReg(const char *puid, const char *prid, BcmSRegCTX **ppCTX,
                                 unsigned char clustID) {
  static const char *fn = "mFindReg";
  if (puid == nullptr || prid == nullptr || ppCTX == nullptr) {
    ULOG(APP, MIN, "<%s> null input puid(%p) prid(%p) ppCTX(%p)", fn,
         static_cast<const void *>(puid), static_cast<const void *>(prid),
         static_cast<void *>(ppCTX));
    return uFalse;
  }
  uint8_t order[sMaxClust];
  const uint32_t n = searchOrder(mParam, clustID, order);
  SipRegAor2Bind binds;
  uint8_t clust = 0;
  // clust doubles as the found flag, and the search ends at the first cluster that knows the PUID.
  // A later cluster is not tried even if no binding there has the wanted prid.
  for (uint32_t i = 0; i < n && clust == 0; ++i) {
    memset(&binds, 0, sizeof(binds));
    if (sipRegFindBindingByAor(puid, order[i], &binds) == sipRtn_OK) clust = order[i];
  }
  bool found = false;
  if (clust != 0) {
    // Keeps the loop inside mBindList should the stored count exceed the array.
    const uint32_t cnt =
        binds.mBindCnt > kSipRegMaxBindPerKey ? kSipRegMaxBindPerKey : binds.mBindCnt;
    for (uint32_t k = 0; k < cnt; ++k) {
      const SipRegBindId id = binds.mBindList[k];
      SipRegBindInfo info;
      memset(&info, 0, sizeof(info));
      SipRtn rc = sipRegGetBindingInfo(id, &info);
      if (rc != sipRtn_OK) {
        ULOG(APP, MIN, "<%s> : sipRegGetBindingInfo(%lx:%lu) fail. err(%u:%s)", fn,
             static_cast<unsigned long>(id), static_cast<unsigned long>(id),
             static_cast<unsigned>(rc), STR_SipRtn(rc));
        continue;
      }
      // strncmp looks at no more than the field's size, so a prid as long as the field or longer
      // could match on its first bytes alone; the length test refuses it.
      if ((info.bit_mask & SipRegBindInfo_prid_present) == 0 ||
          strncmp(info.mPrid, prid, sizeof(info.mPrid)) != 0 ||
          strlen(prid) >= sizeof(info.mPrid)) {
        continue;
      }
      // The user pointer carries the context id as a number and must not be dereferenced. Its low
      // 32 bits are the uid in the table: id 0x300000011 gives uid 0x11, which is 17.
      const BcmBcsmId ctxId = static_cast<BcmBcsmId>(reinterpret_cast<uintptr_t>(info.mUserPtr));
      const int32_t uid = static_cast<int32_t>(static_cast<uint32_t>(ctxId & 0xffffffffu));
      BcmSRegCTX *ctx = nullptr;
      // An entry that cannot be found is logged and skipped, so one stale binding does not hide a
      // good one further on.
      if (mRegMgr == nullptr || mRegMgr->mFind(clust, uid, &ctx, nullptr) != uTrue) {
        ULOG(APP, MIN, "<%s> : mRegMgr->mFind(%u,%u) fail. err(%s)", fn, clust,
             static_cast<unsigned>(uid), errorData.string);
        continue;
      }
      // The slot may hold another user's context by now: only the id the binding keeps counts.
      if (ctx->mBcsm.mCtxId != ctxId) {
        ULOG(APP, MIN, "<%s> : mRegMgr->mFind(%u,%u) ctxId(%lx) is not the binding's(%lx)", fn,
             clust, static_cast<unsigned>(uid), static_cast<unsigned long>(ctx->mBcsm.mCtxId),
             static_cast<unsigned long>(ctxId));
        continue;
      }
      *ppCTX = ctx;
      found = true;
    }
  }
  if (!found) {
    ULOG(APP, MIN, "<%s> : PUID(%s) PRID(%s) have no binding information. clustID(%u)", fn, puid,
         prid, static_cast<unsigned>(clustID));
    return uFalse;
  }
  return uTrue;
}

namespace {

// Lists the user pointers (registration context ids) of the bindings found.
template <class Rec, class FindFn>
Boolean findRegIds(const char *fn, const char *word, const char *upper, const char *ident,
                   BcmRegIDList *pList, const BcmScscfParam &p, unsigned char clustID,
                   FindFn find) {
  if (ident == nullptr || pList == nullptr) {
    ULOG(APP, MIN, "<%s> null input %s(%p) pList(%p)", fn, word, static_cast<const void *>(ident),
         static_cast<void *>(pList));
    return uFalse;
  }
  // Cleared before the search, so a look-up that finds nothing leaves an empty list and not the
  // caller's old ids. Only null input leaves the list untouched.
  pList->mRegIDCnt = 0;
  uint8_t order[BcmScscfCtxMgr::sMaxClust];
  const uint32_t n = searchOrder(p, clustID, order);
  Rec rec;
  bool have = false;
  // Stops at the first cluster with a binding; ids from several clusters are not merged. The
  // record is cleared for each try, so nothing of a failed one remains.
  for (uint32_t i = 0; i < n && !have; ++i) {
    memset(&rec, 0, sizeof(rec));
    have = find(ident, order[i], &rec) == sipRtn_OK;
  }
  if (!have) {
    ULOG(APP, MIN, "<%s> : %s(%s) have no binding information. clustID(%u)", fn, upper, ident,
         static_cast<unsigned>(clustID));
    return uFalse;
  }
  // Too many bindings fail the whole call with an empty list, where mFindReg would cut the count;
  // the caller does not get a partial list that looks complete.
  if (rec.mBindCnt > BCM_MAX_REG_ID) {
    ULOG(APP, MIN, "<%s> : binding number(%u) > max number(%u)", fn,
         static_cast<unsigned>(rec.mBindCnt), BCM_MAX_REG_ID);
    return uFalse;
  }
  for (uint32_t k = 0; k < rec.mBindCnt; ++k) {
    void *ptr = nullptr;
    SipRtn rc = sipRegGetUserPtr(rec.mBindList[k], &ptr);
    // A binding without a readable user pointer is skipped, so uTrue can come with fewer ids than
    // bindings, or with none.
    if (rc != sipRtn_OK) {
      ULOG(APP, MIN, "<%s> : sipRegGetUserPtr(%lx:%lu) fail. err(%u:%s)", fn,
           static_cast<unsigned long>(rec.mBindList[k]),
           static_cast<unsigned long>(rec.mBindList[k]), static_cast<unsigned>(rc), STR_SipRtn(rc));
      continue;
    }
    // Appending at mRegIDCnt keeps the list without gaps: if the second of three bindings fails,
    // the first and third fill entries 0 and 1 and the count is 2. The ids are not looked up in
    // mRegMgr here.
    pList->mRegIDList[pList->mRegIDCnt++] =
        static_cast<BcmBcsmId>(reinterpret_cast<uintptr_t>(ptr));
  }
  return uTrue;
}

}  // namespace

// Differs from the PRID variant only in the record type and the find function; the record type
// must be the one that function fills.
Boolean BcmScscfCtxMgr::mFindRegByPUID(const char *puid, BcmRegIDList *pList,
                                       unsigned char clustID) {
  return findRegIds<SipRegAor2Bind>("mFindRegByPUID", "puid", "PUID", puid, pList, mParam, clustID,
                                    sipRegFindBindingByAor);
}

Boolean BcmScscfCtxMgr::mFindRegByPRID(const char *prid, BcmRegIDList *pList,
                                       unsigned char clustID) {
  return findRegIds<SipRegPrid2Bind>("mFindRegByPRID", "prid", "PRID", prid, pList, mParam, clustID,
                                     sipRegFindBindingByPrid);
}

// Opens what is still missing and returns uTrue once all four objects exist. After a failure the
// steps already done keep their objects, and a new call resumes at the one that failed.
Boolean bcmScscfCTXOpen() {
  static const char *fn = "bcmScscfCTXOpen";
  // Done only once everything the queries read is open; a failed step is tried again.
  if (BcmScscfCtxMgr::sInstance != nullptr && g_RegShmMgr != nullptr && g_SubsShmMgr != nullptr &&
      g_DlgShmMgr != nullptr) {
    ULOG(APP, MIN, "<%s> :Already BCM_SCSCF_CTX_MGR is Opened", fn);
    return uTrue;
  }
  // The constructor sets sInstance itself on success, which is why m is not stored here. After a
  // failure sInstance is still null and the object is deleted.
  if (BcmScscfCtxMgr::sInstance == nullptr) {
    BcmScscfCtxMgr *m = new (std::nothrow) BcmScscfCtxMgr();
    if (m == nullptr || m->mIsValid != uTrue) {
      ULOG(APP, MIN, "<%s> : new BcmScscfCtxMgr() fail", fn);
      delete m;
      return uFalse;
    }
  }
  SipCapaInfo capa;
  memset(&capa, 0, sizeof(capa));
  bcmUtilGetSipCapa(SysType_scscf, &capa);
  if (g_RegShmMgr == nullptr) {
    // The object stays in a local pointer until mInit and then mOpen have succeeded. Setting the
    // global earlier would make a later call take a failed step for a finished one.
    SipRegCtxMgr *reg = new (std::nothrow) SipRegCtxMgr();
    if (reg == nullptr || reg->mInit(&capa) != uTrue) {
      ULOG(APP, MIN, "<%s> : g_RegShmMgr->mInit() fail", fn);
      delete reg;
      return uFalse;
    }
    if (reg->mOpen(uFalse) != uTrue) {
      ULOG(APP, MIN, "<%s> : g_RegShmMgr->mOpen() fail", fn);
      delete reg;
      return uFalse;
    }
    g_RegShmMgr = reg;
    ULOG(APP, MIN, "<%s> : Initialized RegShmMgr OK", fn);
  }
  // Follows the pattern of the registration step: build, open, and only then publish the pointer.
  if (g_SubsShmMgr == nullptr) {
    SipSubsCtxMgr *subs = new (std::nothrow) SipSubsCtxMgr();
    if (subs == nullptr || subs->mInit(&capa) != uTrue) {
      ULOG(APP, MIN, "<%s> : g_SubsShmMgr->mInit() fail", fn);
      delete subs;
      return uFalse;
    }
    if (subs->mOpen(uFalse, uFalse) != uTrue) {
      ULOG(APP, MIN, "<%s> : g_SubsShmMgr->mOpen() fail", fn);
      delete subs;
      return uFalse;
    }
    g_SubsShmMgr = subs;
    ULOG(APP, MIN, "<%s> : Initialized SubsShmMgr OK", fn);
  }
  if (g_DlgShmMgr == nullptr) {
    ULOG(APP, MIN, "<%s> : Try initializing DlgShmMgr", fn);
    SipDlgShmParam dp;
    memset(&dp, 0, sizeof(dp));
    dp.mShmKey = capa.mDlgShmKey;
    // Calls and subscriptions both take dialogs from this table, so their maxima are added: 1000
    // calls and 200 subscriptions ask for 1200 elements.
    dp.mMaxEleNum = capa.mMaxCallNum + capa.mMaxSubsNum;
    dp.mUIdTableId = capa.mDlgTableId[0];
    dp.mHashTableId = capa.mDlgTableId[1];
    dp.mClustNum = capa.mClustNum;
    dp.mClustIDs[0] = capa.mClustIDs[0];
    dp.mClustIDs[1] = capa.mClustIDs[1];
    dp.mGssEntity = capa.mGssHandler;
    SipDlgShm *dlg = new (std::nothrow) SipDlgShm();
    // This mInit returns a SipRtn, unlike the two managers above, so it is compared with sipRtn_OK
    // and not uTrue. There is no separate open step.
    if (dlg == nullptr || dlg->mInit(&dp, uFalse) != sipRtn_OK) {
      ULOG(APP, MIN, "<%s> : mDlgShmMgr->mInit() fail", fn);
      delete dlg;
      return uFalse;
    }
    g_DlgShmMgr = dlg;
    ULOG(APP, MIN, "<%s> : Initialized DlgShmMgr OK", fn);
  }
  return uTrue;
}

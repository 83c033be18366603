// The P-CSCF context store: one segment with five tables laid out back to back, and the local
// transaction table.
#include "cscf/Vuv/BcmPcscfCTX.h"

#include <cstring>
#include <new>

#include "base/Util/ULog.h"
#include "cscf/Vuv/BcmCtxShmStep.h"
#include "cscf/Vuv/BcmUtil.h"
#include "sip/SipCom/SipType.h"

// Sizes, opens and sets up the P-CSCF context store. Both constructors gather parameters and end
// in mStart, which creates the segment handler and runs mInit: mOpenShm computes the layout and
// opens the segment, mInitShm puts the table objects at their offsets, and mInitTrCtxMgr builds a
// table outside the segment. Whoever created the segment lays the tables out and the others
// attach, so all must reckon with the same capacities and cluster count. sInstance points to the
// store once mInit has succeeded.
BcmPcscfCtxMgr *BcmPcscfCtxMgr::sInstance = nullptr;

namespace {

// The handler's retry count: an attacher waits at most this many seconds per wait.
constexpr uint32_t kBcmPcscfCTXShmRetryCnt = 60;
// Used when mInitTrsNum is 0, which is what the parameterless constructor sets.
constexpr uint32_t kBcmPcscfCTXDefTrsNum = 128;

// All parts of the layout are rounded by GenShmMat's own rule, so that a table or element never
// starts at an unaligned place.
size_t a8(size_t x) { return GenShmMat::mChkAlign(x); }

// Size of an id table: one table info, then per cluster a head, an array of 8 bytes per element
// and n elements rounded singly. A second cluster doubles everything but the table info. The
// result is what the table's mInit is given as its size, so it must cover all that the table lays
// out.
size_t uidTblSize(uint32_t clust, uint32_t n, size_t eleSize) {
  return a8(sizeof(GenTableInfo)) +
         clust * (a8(sizeof(GenShmUId2Head)) + a8(8ull * n) + n * a8(eleSize));
}

// Size of a hash with prime buckets per cluster. The 4-byte item is rounded for each bucket, while
// the arrays of 8 and 32 bytes per bucket are rounded as a whole. Keys and entries are counted
// four to a bucket, so 11 buckets give 44 pairs.
size_t hashTblSize(uint32_t clust, uint32_t prime, size_t entSize) {
  const size_t p = prime;
  return a8(sizeof(GenTableInfo)) +
         clust * (a8(sizeof(GenShmHash2Head)) + p * a8(4) +
                  4 * p * (a8(BCM_PCSCF_HASH_KEY_LEN) + a8(entSize)) + a8(8 * p) + a8(32 * p));
}

// The transaction table has grown: noted, nothing else to do.
void bcmPcscfTrCtxGrowFn(void *pGen, int32_t oldMaxEleNum) {
  // The callback gets the table as a bare pointer, so it must be registered only with a
  // BcmPTrCtxMgr. The old capacity comes as an argument, the new one is read from the table.
  auto *t = static_cast<BcmPTrCtxMgr *>(pGen);
  ULOG(APP, CRIT, "[GROW] BcmPTrCtxMgr (%u) -> (%u)", static_cast<unsigned>(oldMaxEleNum),
       t == nullptr ? 0u : t->mMaxBucketNum);
}

// Texts for the log lines of the call table's step, such as the function, object and count names
// printed by layOutUId. They are set by position and must follow the member order of
// BcmCtxTblTexts.
const BcmCtxTblTexts kBcmPcscfCTXCallTexts = {
    "mInitCallCtxMgr", "mCallCtxMgr", "Call Table ", "Call Table for CallCtxMgr", true,
    "CallNum",         " ",           false};
const BcmCtxTblTexts kBindTexts = {"mInitBindCtxMgr",
                                   "mBindCtxMgr",
                                   "Binding Table",
                                   "Binding Table for BindCtxMgr",
                                   false,
                                   "BindNum",
                                   "  ",
                                   false};
const BcmCtxTblTexts kPuidTexts = {"mInitPuidHashMgr",
                                   "mPuidHashMgr",
                                   "PUID Hash Table ",
                                   "PUID Hash Table",
                                   false,
                                   "maxPuidNum",
                                   "  ",
                                   false};
const BcmCtxTblTexts kSubsTexts = {"mInitSubsCtxMgr",
                                   "mSubsCtxMgr",
                                   "Subscription Table ",
                                   "Subscription Table for SubsCtxMgr",
                                   true,
                                   "SubsNum",
                                   " ",
                                   false};
const BcmCtxTblTexts kIPAssocTexts = {"mInitIPAssocHashMgr",
                                      "mIPAssocHashMgr",
                                      "IPAssoc Hash Table ",
                                      "IPAssoc Hash Table",
                                      false,
                                      "maxIPAssocNum",
                                      "  ",
                                      false};

// The creator's layout of an id table, with its lines.
template <class Tbl>
Boolean layOutUId(const BcmCtxTblTexts &t, Tbl *tbl, const BcmPcscfParam_ &p, size_t size,
                  uint32_t n, int32_t tblId, GenShmChgdNotifyFn fn, Boolean useNtfy) {
  // size is the table's share as computed by sLayout, so the table stays within its part of the
  // segment. The cast turns a table id of -1, the parameterless constructor's value, into
  // 0xffffffff.
  if (tbl->mInit(size, 1, n, nullptr, nullptr, fn, static_cast<uint32_t>(tblId), p.mClustNum,
                 p.mClustIDs, p.mGssEntity, useNtfy) != uTrue) {
    ULOG(APP, MIN, "<%s> : %s->mInit(%lu, %u,%d,%u) fail. err(%s)", t.mFn, t.mObj,
         static_cast<unsigned long>(size), n, tblId, p.mClustNum, errorData.string);
    return uFalse;
  }
  ULOG(APP, MIN, "<%s> : %s->mInit() OK. %s(%u)  TableId(%d) ClustNum(%u) userNtfyFn(%u)", t.mFn,
       t.mObj, t.mCntName, n, tblId, p.mClustNum, static_cast<unsigned>(useNtfy));
  return uTrue;
}

// The creator's layout of a hash, with its lines.
template <class Tbl>
Boolean layOutHash(const BcmCtxTblTexts &t, Tbl *tbl, const BcmPcscfParam_ &p, size_t size,
                   int32_t tblId, GenShmChgdNotifyFn fn, Boolean useNtfy) {
  // Both hashes derive their buckets from the binding capacity through the same function as
  // sLayout, which keeps size and layout together. mInit gets this raw count, while sLayout sizes
  // for the prime that genUtilGetPrimNum makes of it. maxNum serves the log lines only.
  const uint32_t numBucket = BcmPcscfCtxMgr::sNumBucket(p.mMaxBindNum);
  const uint32_t maxNum = 2u * p.mMaxBindNum;
  if (tbl->mInit(size, BCM_PCSCF_HASH_KEY_LEN, genKeyMethodChoiceDefOver16Byte, numBucket,
                 BCM_PCSCF_HASH_ENT_PER_BUCKET, nullptr, nullptr, fn, static_cast<uint32_t>(tblId),
                 p.mClustNum, p.mClustIDs, p.mGssEntity, useNtfy) != uTrue) {
    ULOG(APP, MIN, "<%s> : %s->mInit(%lu, %u,%u) fail. err(%s)", t.mFn, t.mObj,
         static_cast<unsigned long>(size), maxNum, p.mClustNum, errorData.string);
    return uFalse;
  }
  ULOG(APP, MIN, "<%s> : %s->mInit(%u, %u,%u) OK. ClustNum(%u) userNtfyFn(%u)", t.mFn, t.mObj,
       maxNum, numBucket, BCM_PCSCF_HASH_ENT_PER_BUCKET, p.mClustNum,
       static_cast<unsigned>(useNtfy));
  return uTrue;
}

// Table t's step arguments; count is what its attach line shows.
BcmCtxTblArgs tblArgs(const BcmPcscfCtxMgr &m, BcmPTblIdx t, uint32_t count) {
  // Sizes and offsets are read from the members that mOpenShm fills through sLayout, so this is of
  // use only after it has run. The values are set by position.
  const BcmPcscfParam_ &p = m.mParam;
  return {m.mShmHandler,   p.mGssEntity, p.mTblId[t], m.mShmSize[t],
          m.mShmOffset[t], count,        p.mClustNum, p.mClustIDs};
}

// The step of an id table, whose count is its capacity.
template <class Tbl>
Boolean initUIdTbl(const BcmCtxTblTexts &t, const BcmCtxTblArgs &a, Tbl *tbl,
                   const BcmPcscfParam_ &p, Boolean isCreated) {
  // The lambda carries the layout work, and bcmCtxInitTbl supplies the notify function and flag it
  // needs. It captures by reference, so it must not be kept beyond this call.
  return bcmCtxInitTbl(t, a, tbl, isCreated, [&](GenShmChgdNotifyFn fn, Boolean useNtfy) {
    return layOutUId(t, tbl, p, a.mTblSize, a.mCount, a.mTblId, fn, useNtfy);
  });
}

// The step of a hash.
template <class Tbl>
Boolean initHashTbl(const BcmCtxTblTexts &t, const BcmCtxTblArgs &a, Tbl *tbl,
                    const BcmPcscfParam_ &p, Boolean isCreated) {
  // Unlike the id table, the count in a is not passed on: the layout works out its buckets from
  // mMaxBindNum.
  return bcmCtxInitTbl(t, a, tbl, isCreated, [&](GenShmChgdNotifyFn fn, Boolean useNtfy) {
    return layOutHash(t, tbl, p, a.mTblSize, a.mTblId, fn, useNtfy);
  });
}

}  // namespace

// Allows two entries per binding and a quarter as many buckets, plus one so that the count is
// never zero. 1000 bindings give 2000 >> 2 = 500, so 501 buckets; 0 bindings give 1.
uint32_t BcmPcscfCtxMgr::sNumBucket(uint32_t maxBindNum) { return ((2u * maxBindNum) >> 2) + 1u; }

// Computes sizes and offsets from the parameters alone and touches no memory of the store.
// Changing a formula, an element type or the table order changes where an attaching process looks,
// so all processes on one segment must agree on them.
bool BcmPcscfCtxMgr::sLayout(const BcmPcscfParam_ &p, size_t size[bcmPTbl_Max],
                             size_t offset[bcmPTbl_Max], size_t *total) {
  const uint32_t prime = genUtilGetPrimNum(sNumBucket(p.mMaxBindNum));
  size[bcmPTbl_Call] = uidTblSize(p.mClustNum, p.mMaxCallNum, sizeof(BcmPCallCtxMgr_2_Ele));
  size[bcmPTbl_Bind] = uidTblSize(p.mClustNum, p.mMaxBindNum, sizeof(BcmPBindCtxMgr_2_Ele));
  size[bcmPTbl_PuidHash] = hashTblSize(p.mClustNum, prime, sizeof(BcmPPuidHashMgr_2_Entry));
  size[bcmPTbl_Subs] = uidTblSize(p.mClustNum, p.mMaxSubsNum, sizeof(BcmPSubsCtxMgr_2_Ele));
  size[bcmPTbl_IPAssocHash] = hashTblSize(p.mClustNum, prime, sizeof(BcmPIPAssocHashMgr_2_Entry));
  size_t off = 0;
  // Tables follow each other in index order without gaps. Sizes of 800, 400 and 240 would give the
  // offsets 0, 800 and 1200, and the next table would start at 1440. The final sum is the size of
  // the segment.
  for (uint32_t i = 0; i < bcmPTbl_Max; ++i) {
    offset[i] = off;
    off += size[i];
  }
  *total = off;
  return true;
}

// The common end of both constructors. As a constructor returns nothing, the outcome shows in
// mIsValid and sInstance, which are set only after mInit has succeeded; whoever creates a store
// must check it.
void BcmPcscfCtxMgr::mStart(const char *name) {
  if (mParam.mClustNum > BCM_PCSCF_MAX_CLUST) {
    // The record holds two cluster ids: a larger count would read past them.
    ULOG(APP, MIN, "<%s> : clustNum(%u) exceeds %u", name, mParam.mClustNum, BCM_PCSCF_MAX_CLUST);
    ULOG(APP, MIN, "<%s> : mInit() fail", name);
    return;
  }
  // If mInit fails, the handler and the objects made so far stay in their members, and the
  // destructor releases them.
  mShmHandler = new (std::nothrow) UShmHandler(kBcmPcscfCTXShmRetryCnt);
  if (mShmHandler == nullptr || mInit(mParam.mIsMaster) != uTrue) {
    ULOG(APP, MIN, "<%s> : mInit() fail", name);
    return;
  }
  mIsValid = uTrue;
  sInstance = this;
}

// The parameter record is copied. With a null pParam the store starts from whatever mParam holds
// by default.
BcmPcscfCtxMgr::BcmPcscfCtxMgr(BcmPcscfParam_ *pParam) {
  static const char *fn = "BcmPcscfCtxMgr";
  ULOG(APP, DEB1, "<%s> begin", fn);
  if (pParam != nullptr) mParam = *pParam;
  mStart(fn);
  if (mIsValid == uTrue) ULOG(APP, DEB1, "<%s> end", fn);
}

// Takes the parameters from the configuration: capacities from the capacity factor, clusters from
// the SIP capacity, and the key by its configured name. It opens the segment with mIsMaster at
// uFalse.
BcmPcscfCtxMgr::BcmPcscfCtxMgr() {
  BcmCapaFactor fc;
  memset(&fc, 0, sizeof(fc));
  bcmUtilGetCapaFactor(&fc, SysType_pcscf);
  BcmCapaInfo capa;
  memset(&capa, 0, sizeof(capa));
  // With no clusters or no instances the calculation is left out and the capacities stay 0.
  if (fc.mClustNum != 0 && fc.mInstNum != 0) bcmUtilCalCapaInfo(fc, &capa);
  mParam.mMaxBindNum = capa.mMaxBindNum;
  mParam.mMaxSubsNum = capa.mMaxSubsNum;
  mParam.mMaxCallNum = capa.mMaxCallNum;
  mParam.mInitTrsNum = 0;
  mParam.mShmKey =
      static_cast<uint32_t>(bcmUtilGetShmKey(SCFG_SHMKEY("CSCF_QULM_CONTEXT_SHMKEY").mName));
  for (int32_t &id : mParam.mTblId) id = -1;
  SipCapaInfo sip;
  memset(&sip, 0, sizeof(sip));
  bcmUtilGetSipCapa(SysType_pcscf, &sip);
  // Clusters beyond what the parameter record holds are dropped, so the limit check in mStart
  // cannot fail on this path; it matters for parameters passed in from outside.
  mParam.mClustNum = sip.mClustNum < BCM_PCSCF_MAX_CLUST ? sip.mClustNum : BCM_PCSCF_MAX_CLUST;
  for (uint32_t i = 0; i < mParam.mClustNum; ++i) mParam.mClustIDs[i] = sip.mClustIDs[i];
  mParam.mIsMaster = uFalse;
  mParam.mGssEntity = nullptr;
  mStart("BcmPcscfCtxMgr");
}

// The table objects leave the planes' mutexes to the segment: other instances still lock them.
BcmPcscfCtxMgr::~BcmPcscfCtxMgr() {
  static const char *fn = "~BcmPcscfCtxMgr";
  ULOG(APP, DEB1, "<%s> begin", fn);
  // The table objects go before the handler, because they point into the segment it manages.
  // Members that an unfinished start left null do no harm to delete.
  delete mBindCtxMgr;
  mBindCtxMgr = nullptr;
  delete mCallCtxMgr;
  mCallCtxMgr = nullptr;
  delete mSubsCtxMgr;
  mSubsCtxMgr = nullptr;
  delete mPuidHashMgr;
  mPuidHashMgr = nullptr;
  delete mIPAssocHashMgr;
  mIPAssocHashMgr = nullptr;
  delete mTrCtxMgr;
  mTrCtxMgr = nullptr;
  // Only a segment this store laid out goes with it: one it attached stays for its creator.
  if (mShmHandler != nullptr && mShmHandler->mGetIsCreated() != uTrue) mShmHandler->mKeepSegment();
  delete mShmHandler;
  mShmHandler = nullptr;
  mIsValid = uFalse;
  // Another store may have become the current one since, and its pointer must survive this
  // destructor.
  if (sInstance == this) sInstance = nullptr;
  ULOG(APP, DEB1, "<%s> end", fn);
}

// The order is binding: mInitShm needs the segment and the offsets that mOpenShm provides. The
// result of mInitTrCtxMgr is not looked at, so trouble with the transaction table does not stop
// the store from opening.
Boolean BcmPcscfCtxMgr::mInit(Boolean isMaster) {
  static const char *fn = "mInit";
  ULOG(APP, DEB1, "<%s> begin", fn);
  if (mOpenShm(isMaster) != uTrue) {
    ULOG(APP, MIN, "<%s> : OpenShm() fail", fn);
    return uFalse;
  }
  if (mInitShm(isMaster) != uTrue) {
    ULOG(APP, MIN, "<%s> : InitShm() fail", fn);
    return uFalse;
  }
  mInitTrCtxMgr();
  ULOG(APP, DEB1, "<%s> end", fn);
  return uTrue;
}

Boolean BcmPcscfCtxMgr::mOpenShm(Boolean isMaster) {
  static const char *fn = "mOpenShm";
  if (mShmHandler == nullptr) return uFalse;
  size_t total = 0;
  // Also fills mShmSize and mShmOffset, from which mInitShm and tblArgs take their values later.
  sLayout(mParam, mShmSize, mShmOffset, &total);
  const uint32_t numBucket = sNumBucket(mParam.mMaxBindNum);
  // The sizes are logged before the segment is opened, so they can be read even when opening
  // fails. objSize is the context alone, while the size is computed from the table's element type,
  // so count times objSize need not add up to it.
  ULOG(APP, MIN,
       "<%s> : BcmPCallCtxMgr required size(%lu) in clustNum(%u) maxEleNum(%u) objSize(%u)", fn,
       static_cast<unsigned long>(mShmSize[bcmPTbl_Call]), mParam.mClustNum, mParam.mMaxCallNum,
       static_cast<unsigned>(sizeof(BcmPCallCTX_)));
  ULOG(APP, MIN,
       "<%s> : BcmPBindCtxMgr required size(%lu) in clustNum(%u) maxEleNum(%u) objSize(%u)", fn,
       static_cast<unsigned long>(mShmSize[bcmPTbl_Bind]), mParam.mClustNum, mParam.mMaxBindNum,
       static_cast<unsigned>(sizeof(BcmPBindCTX_)));
  // For the hashes maxEleNum is twice the binding capacity, and numBucket is the count before it
  // is turned into a prime.
  ULOG(APP, MIN,
       "<%s> : BcmPPuidHashMgr required size(%lu) in clustNum(%u) maxEleNum(%u) objSize(%u) "
       "numBucket(%u) numEnteryPerBucket(%u)",
       fn, static_cast<unsigned long>(mShmSize[bcmPTbl_PuidHash]), mParam.mClustNum,
       2u * mParam.mMaxBindNum, static_cast<unsigned>(sizeof(BcmPPuid2Bind_)), numBucket,
       BCM_PCSCF_HASH_ENT_PER_BUCKET);
  ULOG(APP, MIN,
       "<%s> : BcmPSubsCtxMgr required size(%lu) in clustNum(%u) maxEleNum(%u) objSize(%u)", fn,
       static_cast<unsigned long>(mShmSize[bcmPTbl_Subs]), mParam.mClustNum, mParam.mMaxSubsNum,
       static_cast<unsigned>(sizeof(BcmPSubsCTX_)));
  ULOG(APP, MIN,
       "<%s> : BcmPIPAssocHashMgr required size(%lu) in clustNum(%u) maxEleNum(%u) objSize(%u) "
       "numBucket(%u) numEnteryPerBucket(%u)",
       fn, static_cast<unsigned long>(mShmSize[bcmPTbl_IPAssocHash]), mParam.mClustNum,
       2u * mParam.mMaxBindNum, static_cast<unsigned>(sizeof(BcmPIPAssocInfo_)), numBucket,
       BCM_PCSCF_HASH_ENT_PER_BUCKET);
  ULOG(APP, MIN, "<%s> : Required Shared memory size(%lu)", fn, static_cast<unsigned long>(total));
  // Key 0 would make a private segment no other instance can find.
  if (mParam.mShmKey == 0 ||
      mShmHandler->mOpen(static_cast<key_t>(mParam.mShmKey), total, isMaster) != uTrue) {
    ULOG(APP, MIN, "<%s> : Open shared memory fail. key(0x%08x) size(%lu) isMaster(%u)", fn,
         mParam.mShmKey, static_cast<unsigned long>(total), static_cast<unsigned>(isMaster));
    return uFalse;
  }
  // Tells who really created the segment, which is not necessarily what isMaster asked for.
  ULOG(APP, MIN, "<%s> : Shared memory Open OK~~~ (%s)", fn,
       mShmHandler->mGetIsCreated() == uTrue ? "master" : "slave");
  return uTrue;
}

// Makes the table objects and then runs their steps one by one, stopping at the first that fails.
// Nothing is undone here; the destructor takes care of it.
Boolean BcmPcscfCtxMgr::mInitShm(Boolean isMaster) {
  static const char *fn = "mInitShm";
  (void)isMaster;  // who lays the tables out is who created the segment
  char *area = mShmHandler == nullptr ? nullptr : mShmHandler->mGetShmPtr();
  if (area == nullptr) {
    ULOG(APP, MIN, "<%s> : First mOpenShm() API", fn);
    return uFalse;
  }
  // The objects themselves live on this process's heap; only what they manage lies in the segment,
  // at the address given here. The step functions below make the tables usable.
  mCallCtxMgr = new (std::nothrow) BcmPCallCtxMgr(area + mShmOffset[bcmPTbl_Call], 0);
  mBindCtxMgr = new (std::nothrow) BcmPBindCtxMgr(area + mShmOffset[bcmPTbl_Bind], 0);
  mPuidHashMgr = new (std::nothrow) BcmPPuidHashMgr(area + mShmOffset[bcmPTbl_PuidHash], 0);
  mSubsCtxMgr = new (std::nothrow) BcmPSubsCtxMgr(area + mShmOffset[bcmPTbl_Subs], 0);
  mIPAssocHashMgr =
      new (std::nothrow) BcmPIPAssocHashMgr(area + mShmOffset[bcmPTbl_IPAssocHash], 0);
  if (mCallCtxMgr == nullptr || mBindCtxMgr == nullptr || mPuidHashMgr == nullptr ||
      mSubsCtxMgr == nullptr || mIPAssocHashMgr == nullptr) {
    ULOG(APP, MIN, "<%s> : new table object fail", fn);
    return uFalse;
  }
  // Read once and passed to all the steps, so that the tables are either all laid out or all
  // attached.
  const Boolean isCreated = mShmHandler->mGetIsCreated();
  if (mInitCallCtxMgr(isCreated) != uTrue) {
    ULOG(APP, MIN, "<%s> : mInitCallCtxMgr(%u) fail", fn, static_cast<unsigned>(isCreated));
    return uFalse;
  }
  if (mInitBindCtxMgr(isCreated) != uTrue) {
    ULOG(APP, MIN, "<%s> : mInitBindCtxMgr(%u) fail", fn, static_cast<unsigned>(isCreated));
    return uFalse;
  }
  if (mInitPuidHashMgr(isCreated) != uTrue) {
    ULOG(APP, MIN, "<%s> : mInitPuidHashMgr(%u) fail", fn, static_cast<unsigned>(isCreated));
    return uFalse;
  }
  if (mInitSubsCtxMgr(isCreated) != uTrue) {
    ULOG(APP, MIN, "<%s> : mInitSubsCtxMgr(%u) fail", fn, static_cast<unsigned>(isCreated));
    return uFalse;
  }
  if (mInitIPAssocHashMgr(isCreated) != uTrue) {
    ULOG(APP, MIN, "<%s> : mInitIPAssocHashMgr(%u) fail", fn, static_cast<unsigned>(isCreated));
    return uFalse;
  }
  return uTrue;
}

// The count given to an id table is its real capacity, and layOutUId passes it on to the table.
Boolean BcmPcscfCtxMgr::mInitCallCtxMgr(Boolean isCreated) {
  return initUIdTbl(kBcmPcscfCTXCallTexts, tblArgs(*this, bcmPTbl_Call, mParam.mMaxCallNum),
                    mCallCtxMgr, mParam, isCreated);
}

Boolean BcmPcscfCtxMgr::mInitBindCtxMgr(Boolean isCreated) {
  return initUIdTbl(kBindTexts, tblArgs(*this, bcmPTbl_Bind, mParam.mMaxBindNum), mBindCtxMgr,
                    mParam, isCreated);
}

Boolean BcmPcscfCtxMgr::mInitPuidHashMgr(Boolean isCreated) {
  // The doubled count is only for display; the layout derives its buckets from mMaxBindNum itself.
  return initHashTbl(kPuidTexts, tblArgs(*this, bcmPTbl_PuidHash, 2u * mParam.mMaxBindNum),
                     mPuidHashMgr, mParam, isCreated);
}

Boolean BcmPcscfCtxMgr::mInitSubsCtxMgr(Boolean isCreated) {
  return initUIdTbl(kSubsTexts, tblArgs(*this, bcmPTbl_Subs, mParam.mMaxSubsNum), mSubsCtxMgr,
                    mParam, isCreated);
}

// Shares its bucket count with the PUID hash, as both depend on mMaxBindNum. In the layout the two
// differ only in the size of an entry.
Boolean BcmPcscfCtxMgr::mInitIPAssocHashMgr(Boolean isCreated) {
  return initHashTbl(kIPAssocTexts, tblArgs(*this, bcmPTbl_IPAssocHash, 2u * mParam.mMaxBindNum),
                     mIPAssocHashMgr, mParam, isCreated);
}

// This table is not part of the segment: each process has its own, and its content is gone with
// the process. The function returns uTrue even if the table could not be made.
Boolean BcmPcscfCtxMgr::mInitTrCtxMgr() {
  static const char *fn = "mInitTrCtxMgr";
  ULOG(APP, DEB1, "<%s> begin", fn);
  // A configured 0 means the default of 128 transactions, not an empty table.
  const uint32_t n = mParam.mInitTrsNum != 0 ? mParam.mInitTrsNum : kBcmPcscfCTXDefTrsNum;
  // Frees the table of an earlier run, so that a repeated call does not leak it; on the first run
  // there is nothing to delete.
  delete mTrCtxMgr;
  mTrCtxMgr = new (std::nothrow) BcmPTrCtxMgr(
      1, n, "STANDALONE-TRANSACTION", static_cast<int32_t>(n), nullptr, this, bcmPcscfTrCtxGrowFn);
  // An object that was made but is not valid stays in mTrCtxMgr, so users have to test mIsValid as
  // well as the pointer.
  if (mTrCtxMgr == nullptr || mTrCtxMgr->mIsValid != uTrue) {
    // The store still opens: the table's reason stays in errorData for its users.
    ULOG(APP, MIN, "<%s> : new BcmPTrCtxMgr() fail err(%s)", fn, errorData.string);
  }
  ULOG(APP, DEB1, "<%s> end", fn);
  return uTrue;
}

// Opens the store through the template bcmCtxOpenStore, to which this class is given as the type
// together with its names as text.
Boolean bcmPcscfCTXOpen() {
  return bcmCtxOpenStore<BcmPcscfCtxMgr>("bcmPcscfCTXOpen", "BCM_PCSCF_CTX_MGR", "BcmPcscfCtxMgr");
}

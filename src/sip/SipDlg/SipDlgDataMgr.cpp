/*
 * Keeps dialog records in a shared segment and ties them to transaction contexts in a
 * process-local table. A dialog id is built from cluster, slot UID and instance id, so a lookup by
 * key goes from the hash to an id, then to the slot, where the stored id is compared again.
 * Creation takes a slot, fills the record, takes a context and ends with mSync; a failure on the
 * way gives the slot back. mInit has to succeed before dialogs can be created. When a cluster
 * becomes active, mRebuild, mProcData and mSyncData run in that order, while mClearData serves the
 * side going to standby.
 */
#include "sip/SipDlg/SipDlgDataMgr.h"

#include <cstring>
#include <new>

#include "base/Util/ULog.h"
#include "sip/SipCom/SipUtil.h"
#include "sip/SipDlg/SipDlgEntity.h"
#include "sip/SipDlg/SipDlgMsg.h"
#include "sip/SipDlg/SipDlgUtil.h"

SipDlgDataMgr *SipDlgDataMgr::sInstance = nullptr;

namespace {

#define NOT_ALLOC(fn) ULOG(LIBPS, MIN, "<%s> SipDlgEntity is not allocated", fn)

void copyText(char *dst, uint32_t dstSize, const char *src) {
  sipDlgUtilCopyField(dst, dstSize, src, dstSize);
}

// Casts for the %lu and %lx conversions in the log calls, which need an unsigned long whatever
// integer type SipDlgId is.
unsigned long sipDlgDataMgrUl(SipDlgId id) { return static_cast<unsigned long>(id); }

}  // namespace

// The constructor stores the new object in sInstance, so the result of new is not assigned here.
// If the allocation fails, sInstance stays null, the caller gets nullptr and the next call tries
// again.
SipDlgDataMgr *SipDlgDataMgr::sGetInstance() {
  if (sInstance == nullptr) new (std::nothrow) SipDlgDataMgr();
  return sInstance;
}

// Registers the object as the singleton, however it was made. It counts as valid at once, but the
// three stores stay null until mInit builds them.
SipDlgDataMgr::SipDlgDataMgr()
    : mIsValid(uTrue), mCapa(), mMaxDialog(0), mTrsUId(nullptr), mTCtxUId(nullptr), mShm(nullptr) {
  sInstance = this;
}

// The segment stays: other instances and the mate's copy live in it.
SipDlgDataMgr::~SipDlgDataMgr() {
  // Either pointer may still be null when mInit never ran or failed half-way; delete accepts that.
  delete mTrsUId;
  delete mTCtxUId;
  mTrsUId = nullptr;
  mTCtxUId = nullptr;
  // Only the registered object clears the pointer, so destroying another one leaves the singleton
  // reachable.
  if (sInstance == this) sInstance = nullptr;
  mIsValid = uFalse;
}

// Each store is built only while its pointer is null, and the pointer is set only once the store
// has proved usable. After a failure in the segment step, for example, the next call keeps both
// tables and tries just the segment. mCapa and mMaxDialog are taken anew on each call, but stores
// that exist are not rebuilt to match.
SipRtn SipDlgDataMgr::mInit(SipCapaInfo *capaInfo) {
  static const char *fn = "SipDlgDataMgr::mInit";
  if (mIsValid != uTrue) {
    NOT_ALLOC(fn);
    return sipRtn_NotAlloc;
  }
  if (capaInfo == nullptr) {
    ULOG(LIBPS, MIN, "<%s> %s is null", fn, "capaInfo");
    return sipRtn_BadArg;
  }
  mCapa = *capaInfo;
  ULOG(LIBPS, MIN, "<%s> : %s", fn, STR_SipCapaInfo(&mCapa));
  // Calls and subscriptions draw on one pool: with mMaxCallNum 1000 and mMaxSubsNum 500 this gives
  // 1500, the size handed to both the context table and the segment.
  mMaxDialog = mCapa.mMaxCallNum + mCapa.mMaxSubsNum;

  if (mTCtxUId == nullptr) {
    auto *t = new (std::nothrow)
        SipDlgTCtxUId(1, mMaxDialog, nullptr, -1, nullptr, this, sipDlgTCtxUIdGrowFn);
    // A constructor has no return value, so its failure shows in mIsValid. The delete below covers
    // both cases, since t may be null.
    if (t == nullptr || t->mIsValid != uTrue) {
      ULOG(LIBPS, MIN, "<%s> new SipDlgTCtxUId(%u,%u) fail. err(%s)", fn, 1u, mMaxDialog,
           errorData.string);
      delete t;
      return sipRtn_NotAlloc;
    }
    mTCtxUId = t;
    ULOG(LIBPS, MIN, "<%s> new SipDlgTCtxUId(%u,%u) OK objSize(%u)", fn, 1u, mMaxDialog,
         static_cast<unsigned>(sizeof(SipDlgTCtx)));
  }
  if (mTrsUId == nullptr) {
    auto *t = new (std::nothrow)
        SipDlgTrsUId(1, mCapa.mInitTrsNum, nullptr, -1, nullptr, this, sipDlgTrsUIdGrowFn);
    if (t == nullptr || t->mIsValid != uTrue) {
      ULOG(LIBPS, MIN, "<%s> new SipDlgTrsUId(%u,%u) fail. err(%s)", fn, 1u, mCapa.mInitTrsNum,
           errorData.string);
      delete t;
      return sipRtn_NotAlloc;
    }
    mTrsUId = t;
    ULOG(LIBPS, MIN, "<%s> new SipDlgTrsUId(%u,%u) OK objSize(%u)", fn, 1u, mCapa.mInitTrsNum,
         static_cast<unsigned>(sizeof(SipDlgTrs)));
  }
  if (mShm == nullptr) {
    SipDlgShmParam p;
    // Zeroing first gives a defined value to what the loop below leaves out: with mClustNum 1 only
    // mClustIDs[0] is filled and mClustIDs[1] stays 0.
    memset(&p, 0, sizeof(p));
    p.mShmKey = mCapa.mDlgShmKey;
    p.mMaxEleNum = mMaxDialog;
    p.mUIdTableId = mCapa.mDlgTableId[0];
    p.mHashTableId = mCapa.mDlgTableId[1];
    p.mClustNum = mCapa.mClustNum;
    for (uint32_t i = 0; i < mCapa.mClustNum && i < 2; ++i) p.mClustIDs[i] = mCapa.mClustIDs[i];
    p.mGssEntity = mCapa.mGssHandler;
    ULOG(LIBPS, MIN, "<%s> : TableID for UID(%d) Hash(%d)", fn, p.mUIdTableId, p.mHashTableId);
    auto *shm = new (std::nothrow) SipDlgShm();
    if (shm == nullptr) {
      ULOG(LIBPS, MIN, "<%s> : new SipDlgShm() fail", fn);
      return sipRtn_NotAlloc;
    }
    SipRtn rc = shm->mInit(&p, mCapa.mCreateShm);
    if (rc != sipRtn_OK) {
      ULOG(LIBPS, MIN, "<%s> : SipDlgShm->mInit() fail. err(%u:%s)", fn, static_cast<unsigned>(rc),
           STR_SipRtn(rc));
      delete shm;  // the next call tries again
      return rc;
    }
    // Assigned only after the segment's mInit succeeded, so a non-null mShm means an initialised
    // segment to the other methods.
    mShm = shm;
    ULOG(LIBPS, MIN, "<%s> : SipDlgShm Init OK. Master(%u)", fn, mCapa.mInstID == 0 ? 1u : 0u);
  }
  return sipRtn_OK;
}

// ---- record helpers ----

void sipDlgSetCreateInfo(SipDlgCTX *pCTX, SipDlgCreateInfo *info) {
  // A null info leaves the record untouched, so mCreateDlg also accepts a call without create info
  // and keeps the cleaned fields.
  if (pCTX == nullptr || info == nullptr) return;
  sipDlgUtilCopyField(pCTX->mCallID, kSipDlgCallIdLen, info->mCallID, kSipDlgCallIdLen);
  sipDlgUtilCopyField(pCTX->mLocalTag, kSipDlgTagLen, info->mLocalTag, kSipDlgTagLen);
  sipDlgUtilCopyField(pCTX->mLocalURI, kSipDlgUriLen, info->mLocalURI, kSipDlgUriLen);
  sipDlgUtilCopyField(pCTX->mRemoteURI, kSipDlgUriLen, info->mRemoteURI, kSipDlgUriLen);
  sipDlgUtilCopyField(pCTX->mLocalTargetURI, kSipDlgUriLen, info->mLocalTargetURI, kSipDlgUriLen);
  sipDlgUtilCopyField(pCTX->mReqURI, kSipDlgUriLen, info->mReqURI, kSipDlgUriLen);
  // No Contact from the peer is known yet, so the request URI also serves as the first remote
  // target.
  sipDlgUtilCopyField(pCTX->mRemoteTargetURI, kSipDlgUriLen, info->mReqURI, kSipDlgUriLen);
  pCTX->mLocalCSeq = info->mLocalCSeq;
}

void sipDlgSetTpInfo(SipDlgCTX *pCTX, SipTpInfo *tpInfo) {
  if (pCTX == nullptr || tpInfo == nullptr) return;
  pCTX->mTpInfo = *tpInfo;
}

// Only the two known usages are bound. Another value is just logged and the record stays unbound,
// so mCreateDlg still succeeds with it.
void sipDlgSetUsage(SipDlgCTX *pCTX, SipDlgUsage usage, void *usageInfo) {
  if (pCTX == nullptr) return;
  if (usage == sipDlgUsage_Call || usage == sipDlgUsage_Subscription) {
    sipDlgSetUsageInfo(pCTX, usage, uTrue, usageInfo);
    return;
  }
  ULOG(LIBPS, MIN, "<%s> dialog(%lu) %s", "sipDlgSetUsage", sipDlgDataMgrUl(pCTX->mDlgId),
       STR_SipDlgUsage(usage));
}

// ---- private steps ----

bool SipDlgDataMgr::ownRecord(const SipDlgCTX *pCTX) const {
  // The table also holds records of other instances, so the walks below filter on the instance
  // part of the id. A zero id marks a record whose dialog is gone.
  return pCTX->mDlgId != 0 && sipDlgUtilGetInstId(pCTX->mDlgId) == mCapa.mInstID;
}

// The record's context only when it names this dialog: a stale mTDlgId, kept in the replicated
// record across a restart or switch-over, may name another dialog's live context.
SipDlgTCtx *SipDlgDataMgr::ownTCtx(SipDlgCTX *pCTX) {
  // Zero in mTDlgId means that the record has no context.
  if (pCTX->mTDlgId == 0 || mTCtxUId == nullptr) return nullptr;
  SipDlgTCtx *t = nullptr;
  if (mTCtxUId->mFind(static_cast<int32_t>(pCTX->mTDlgId), &t, nullptr) != uTrue) return nullptr;
  // Finding the context is not enough. Suppose the record of dialog A still says 7 while context 7
  // has since been given to dialog B: mFind succeeds, but t->mDlgId is B, so A gets nullptr and
  // B's transactions are left alone.
  if (t->mDlgId == pCTX->mDlgId && t->mID == pCTX->mTDlgId) return t;
  // Callers log errorData.string after a null result, so the mismatch leaves its reason there.
  genErrorSet("TCtx(%u) belongs to dialog(%lu)", pCTX->mTDlgId, sipDlgDataMgrUl(t->mDlgId));
  return nullptr;
}

// Reserves a slot and gives it a clean record with its own id. The outputs are valid only on
// sipRtn_OK; from then on the caller holds the slot and must pass the same clustId and uid to
// freeSlot if a later step fails.
SipRtn SipDlgDataMgr::takeSlot(const char *fn, unsigned char clustId, SipDlgCTX **ppCTX,
                               int32_t *uid) {
  SipDlgCTX *ctx = nullptr;
  if (mShm == nullptr || mShm->mShmUId == nullptr) {
    ULOG(LIBPS, MIN, "<%s> : DIALOG CONTEXT assign fail. err(%s)", fn, "not initialized");
    return sipRtn_ResourceLimit;
  }
  if (mShm->mShmUId->mPreSet(clustId, uid, &ctx, nullptr) != uTrue) {
    ULOG(LIBPS, MIN, "<%s> : DIALOG CONTEXT assign fail. err(%s)", fn, errorData.string);
    return sipRtn_ResourceLimit;
  }
  // A freed record had just its two ids zeroed, so the slot can still hold an earlier dialog's
  // texts and flags. Cleaning has to come before the new id and state are written.
  ctx->mClean();
  ctx->mDlgId = sipDlgUtilMakeDlgId(clustId, static_cast<uint32_t>(*uid), mCapa.mInstID);
  ctx->mDlgState = sipDlgState_Null;
  *ppCTX = ctx;
  return sipRtn_OK;
}

// Undoes takeSlot for a record that has neither a hash entry nor a context; mDeleteDlg handles a
// complete dialog. mShm needs no test, because takeSlot succeeded before. The ids are zeroed ahead
// of mReset, since the record must not be touched once its slot is given back.
void SipDlgDataMgr::freeSlot(unsigned char clustId, int32_t uid, SipDlgCTX *pCTX) {
  pCTX->mDlgId = 0;
  pCTX->mTDlgId = 0;
  if (mShm->mShmUId->mReset(clustId, uid) != uTrue) {
    // The dialog id is already cleared here, so the message identifies the slot by its UID and
    // prints 0 for the dialog.
    ULOG(LIBPS, MIN, "<%s> reset dialog(%lu) fail.UID(%u) err(%s)", "SipDlgDataMgr::freeSlot", 0ul,
         static_cast<unsigned>(uid), errorData.string);
  }
}

// Links both ways: the record gets the context id, and the context is initialised with the dialog
// id that ownTCtx later compares. The record's mDlgId must therefore be set before this call. On
// failure mTDlgId is 0, so no old context id lingers. ppTCTX may be null when the caller does not
// need the context.
SipRtn SipDlgDataMgr::takeTCtx(const char *fn, SipDlgCTX *pCTX, const SipTpInfo *tpInfo,
                               SipDlgTCtx **ppTCTX) {
  int32_t id = 0;
  SipDlgTCtx *t = nullptr;
  if (mTCtxUId == nullptr || mTCtxUId->mPreSet(&id, &t, nullptr, nullptr) != uTrue) {
    ULOG(LIBPS, MIN, "<%s> pre-set tctx fail. err(%s)", fn,
         mTCtxUId == nullptr ? "no table" : errorData.string);
    pCTX->mTDlgId = 0;
    return sipRtn_ResourceLimit;
  }
  pCTX->mTDlgId = static_cast<uint32_t>(id);
  t->mInit(pCTX->mTDlgId, pCTX->mDlgId, tpInfo);
  if (ppTCTX != nullptr) *ppTCTX = t;
  return sipRtn_OK;
}

// ---- creation and copy ----

SipRtn SipDlgDataMgr::mCreateDlg(SipDlgUsage usage, void *usageInfo, SipTpInfo *tpInfo,
                                 SipDlgCreateInfo *info, SipDlgCTX **ppCtx) {
  static const char *fn = "SipDlgDataMgr::mCreateDlg";
  if (mIsValid != uTrue) {
    NOT_ALLOC(fn);
    return sipRtn_NotAlloc;
  }
  if (ppCtx == nullptr || tpInfo == nullptr) {
    ULOG(LIBPS, MIN, "<%s> %s is null", fn, ppCtx == nullptr ? "ppCtx" : "tpInfo");
    return sipRtn_BadArg;
  }
  // The transport info decides the cluster, and that cluster becomes part of the dialog id.
  const unsigned char clust = tpInfo->mClusterId;
  SipDlgCTX *ctx = nullptr;
  int32_t uid = 0;
  SipRtn rc = takeSlot(fn, clust, &ctx, &uid);
  if (rc != sipRtn_OK) return rc;
  ctx->mDlgType = sipDlgType_orig;
  sipDlgSetCreateInfo(ctx, info);
  sipDlgSetTpInfo(ctx, tpInfo);
  sipDlgSetUsage(ctx, usage, usageInfo);
  // The context comes last because it is the only step after takeSlot whose failure is checked;
  // when it fails, the slot is all there is to give back.
  rc = takeTCtx(fn, ctx, tpInfo, nullptr);
  if (rc != sipRtn_OK) {
    freeSlot(clust, uid, ctx);
    return rc;
  }
  // The level test avoids building the long record text when INFO logging is off.
  if (g_logLev & ulog::INFO) {
    ULOG(LIBPS, INFO, "<%s> create dialog(%s)", fn, STR_SipDlgCTX(ctx, nullptr, 0));
  }
  *ppCtx = ctx;
  // Called once the record holds its ids, addresses, usage and context id, so that a half-filled
  // record is not synchronised.
  ctx->mSync();
  return sipRtn_OK;
}

// After the slot is taken, the steps form a chain on rc: the first failure skips the rest and ends
// in the one clean-up block, which frees the slot. Because this side received the request, From
// describes the remote party and To the local one.
SipRtn SipDlgDataMgr::mCreateDlg(SipMsgId msgId, SipTpInfo *tpInfo, SipDlgCTX **ppCTX) {
  static const char *fn = "SipDlgDataMgr::mCreateDlg";
  if (mIsValid != uTrue) {
    NOT_ALLOC(fn);
    return sipRtn_NotAlloc;
  }
  if (ppCTX == nullptr || tpInfo == nullptr) {
    ULOG(LIBPS, MIN, "<%s> %s is null", fn, ppCTX == nullptr ? "ppCTX" : "tpInfo");
    return sipRtn_BadArg;
  }
  const unsigned char clust = tpInfo->mClusterId;
  SipDlgCTX *ctx = nullptr;
  int32_t uid = 0;
  SipRtn rc = takeSlot(fn, clust, &ctx, &uid);
  if (rc != sipRtn_OK) return rc;
  ctx->mDlgType = sipDlgType_term;
  ctx->mTpInfo = *tpInfo;
  rc = sipDlgMsgGetReqURI(msgId, ctx->mReqURI, kSipDlgUriLen);
  if (rc == sipRtn_OK) rc = sipDlgMsgGetCallID(msgId, ctx->mCallID, kSipDlgCallIdLen);
  if (rc == sipRtn_OK) {
    rc = sipDlgMsgGetFrom(msgId, ctx->mRemoteURI, kSipDlgUriLen, ctx->mRemoteTag, kSipDlgTagLen);
  }
  // Just the URI is taken from To. The null buffer skips the tag, so mLocalTag stays as mClean
  // left it.
  if (rc == sipRtn_OK) rc = sipDlgMsgGetTo(msgId, ctx->mLocalURI, kSipDlgUriLen, nullptr, 0);
  if (rc == sipRtn_OK) rc = sipDlgMsgGetCSeq(msgId, &ctx->mRemoteCSeq);
  if (rc == sipRtn_OK) {
    rc = sipDlgMsgGetContact(msgId, ctx->mRemoteTargetURI, kSipDlgUriLen);
    // An RFC 2543 request may come without Contact: its From is the remote target then.
    if (rc == sipRtn_NotExist)
      rc = sipDlgMsgGetFromTarget(msgId, ctx->mRemoteTargetURI, kSipDlgUriLen);
  }
  // The steps above can succeed and still yield an empty target; the From URI stored earlier then
  // fills in.
  if (rc == sipRtn_OK && ctx->mRemoteTargetURI[0] == '\0') {
    copyText(ctx->mRemoteTargetURI, kSipDlgUriLen, ctx->mRemoteURI);
  }
  if (rc == sipRtn_OK) rc = ctx->mConstructRoute(msgId, sipMsgType_Request, sipRspCls_none);
  // Taken last in the chain, so the clean-up below never has a context to release.
  if (rc == sipRtn_OK) rc = takeTCtx(fn, ctx, tpInfo, nullptr);
  if (rc != sipRtn_OK) {
    ULOG(LIBPS, MIN, "<%s> : create dialog from msgId(%lu) fail. err(%u:%s)", fn,
         static_cast<unsigned long>(msgId), static_cast<unsigned>(rc), STR_SipRtn(rc));
    freeSlot(clust, uid, ctx);
    return rc;
  }
  if (g_logLev & ulog::INFO) {
    ULOG(LIBPS, INFO, "<%s> create dialog(%s)", fn, STR_SipDlgCTX(ctx, nullptr, 0));
  }
  *ppCTX = ctx;
  ctx->mSync();
  return sipRtn_OK;
}

// Serves cases such as a forked request, where responses with different To tags each form a dialog
// of their own. The source must have a live context, because its transactions are copied as well.
SipRtn SipDlgDataMgr::mCopyDlg(SipDlgCTX *ctx, SipDlgCTX **ppCTX, char *toTag, Boolean keepBind) {
  static const char *fn = "SipDlgDataMgr::mCopyDlg";
  if (mIsValid != uTrue) {
    NOT_ALLOC(fn);
    return sipRtn_NotAlloc;
  }
  if (ctx == nullptr || ppCTX == nullptr) {
    ULOG(LIBPS, MIN, "<%s> %s is null", fn, ctx == nullptr ? "ctx" : "ppCTX");
    return sipRtn_BadArg;
  }
  // Looked up before a slot is taken, so this failure needs no clean-up.
  SipDlgTCtx *src = ownTCtx(ctx);
  if (src == nullptr) {
    ULOG(LIBPS, DEB0, "<%s> : TCtx(%u) find fail. err(%s)", fn, ctx->mTDlgId, errorData.string);
    ULOG(LIBPS, MIN, "<%s> : Find Transaction Conext(%u) fail", fn, ctx->mTDlgId);
    return sipRtn_InternalErr;
  }
  const unsigned char clust = ctx->mTpInfo.mClusterId;
  SipDlgCTX *cp = nullptr;
  int32_t uid = 0;
  SipRtn rc = takeSlot(fn, clust, &cp, &uid);
  if (rc != sipRtn_OK) return rc;
  *cp = *ctx;
  // The assignment above also copied what belongs to the source alone, so those fields are reset
  // one by one. The copy has no entry in the key index yet, hence the cleared bit.
  cp->bit_mask &= ~static_cast<uint32_t>(SipDlgCTX_inHash);
  // takeSlot had set this id, but the assignment overwrote it. Without rebuilding it, a copy in
  // slot 12 of a dialog in slot 5 would carry the id of slot 5, and mFindDlg would reject it
  // there.
  cp->mDlgId = sipDlgUtilMakeDlgId(clust, static_cast<uint32_t>(uid), mCapa.mInstID);
  cp->mDlgState = sipDlgState_Null;
  // Keeps the copy from pointing at the source's context until takeTCtx gives it one of its own.
  cp->mTDlgId = 0;
  if (keepBind != uTrue) {
    cp->mCallBind = uFalse;
    cp->mSubsBind = uFalse;
  }
  if (ctx->mDlgType == sipDlgType_orig) {
    // The remote tag is what sets an originating copy apart from its source, so a missing one is
    // refused and the slot goes back.
    if (toTag == nullptr || toTag[0] == '\0') {
      ULOG(LIBPS, MIN, "<%s> need to-tag for copy originating-dialog", fn);
      freeSlot(clust, uid, cp);
      return sipRtn_BadArg;
    }
    // The route set belongs to a single dialog and comes from the peer's response, so the source's
    // routes are dropped and the fixed bit cleared to let the copy get its own.
    cp->mRouteNum = 0;
    cp->bit_mask &= ~static_cast<uint32_t>(SipDlgCTX_route_fixed);
    copyText(cp->mRemoteTag, kSipDlgTagLen, toTag);
  } else {
    // Here only the recorded routes are reset; mRouteNum and its fixed bit stay as copied from the
    // source.
    cp->mRecRouteNum = 0;
    cp->bit_mask &= ~static_cast<uint32_t>(SipDlgCTX_recRoute_fixed);
    // Without a tag the copy keeps the source's local tag.
    if (toTag != nullptr) copyText(cp->mLocalTag, kSipDlgTagLen, toTag);
  }
  SipDlgTCtx *t = nullptr;
  rc = takeTCtx(fn, cp, &src->mTpInfo, &t);
  if (rc != sipRtn_OK) {
    freeSlot(clust, uid, cp);
    return rc;
  }
  // Done after the last step that can fail into freeSlot, which does not handle transactions.
  t->mCopyTrs(src->mTrsList);
  if (g_logLev & ulog::INFO) {
    ULOG(LIBPS, INFO, "<%s> copy dialog(%s)", fn, STR_SipDlgCTX(cp, nullptr, 0));
  }
  *ppCTX = cp;
  cp->mSync();
  return sipRtn_OK;
}

// ---- lookups ----

bool SipDlgDataMgr::mHasDlg(const SipDlgKey *key, unsigned char clustId) {
  // Makes a single lookup and leaves the key as it is, unlike mFindDlg by key. A hit in the index
  // counts only if its id still leads to a record, since an entry can outlive its dialog.
  SipDlgShmHash *hash = mIsValid == uTrue && mShm != nullptr ? mShm->mShmHash : nullptr;
  if (hash == nullptr || key == nullptr) return false;
  SipDlgId *found = nullptr;
  if (hash->mLookup(clustId, key, sizeof(*key), &found, nullptr, nullptr, uFalse) != uTrue ||
      found == nullptr)
    return false;
  return mFindDlg(*found, nullptr) == sipRtn_OK;
}

SipRtn SipDlgDataMgr::mFindDlg(SipDlgKey *key, SipDlgCTX **ppCTX, unsigned char clustId,
                               Boolean isForced) {
  static const char *fn = "SipDlgDataMgr::mFindDlg";
  if (mIsValid != uTrue) {
    NOT_ALLOC(fn);
    return sipRtn_NotAlloc;
  }
  SipDlgShmHash *hash = mShm == nullptr ? nullptr : mShm->mShmHash;
  if (hash == nullptr) {
    ULOG(LIBPS, MIN, "<%s> : Hash(%p) is null", fn, static_cast<void *>(hash));
    return sipRtn_InternalErr;
  }
  if (key == nullptr) {
    ULOG(LIBPS, MIN, "<%s> %s is null", fn, "key");
    return sipRtn_BadArg;
  }
  char text[2048];
  SipDlgId *found = nullptr;
  // A key with mRouteNum 2 that misses on pass 1 is tried again on pass 2 with no routes, which
  // finds a dialog indexed without them. After a second miss the loop returns, so found is set
  // whenever the code below it runs.
  for (int pass = 1; pass <= 2; ++pass) {
    if (hash->mLookup(clustId, key, sizeof(*key), &found, nullptr, nullptr, uFalse) == uTrue) break;
    found = nullptr;
    if (isForced == uTrue) {
      ULOG(LIBPS, MIN, "<%s> : %d. Lookup dialog key fail from HashTable. err(%s)", fn, pass,
           errorData.string);
      ULOG(LIBPS, MIN, "<%s> : %d. Key(%s) clustId(%u)", fn, pass,
           STR_SipDlgKey(key, text, sizeof(text)), static_cast<unsigned>(clustId));
    } else if (g_logLev & ulog::DEB0) {
      ULOG(LIBPS, DEB0, "<%s> : %d. not matched dialog Key(%s) clustId(%u)", fn, pass,
           STR_SipDlgKey(key, text, sizeof(text)), static_cast<unsigned>(clustId));
    }
    if (pass == 2) return sipRtn_NotExist;
    // The lookup takes the key as sizeof(*key) raw bytes, so the route bytes must be cleared along
    // with the count; leftovers would make the keys differ.
    memset(key->mRoute, 0, sizeof(key->mRoute));
    key->mRouteNum = 0;
  }
  // Copied because found may refer to the very entry that the mDelete below removes.
  const SipDlgId id = *found;
  if (g_logLev & ulog::INFO) {
    ULOG(LIBPS, INFO, "<%s> : hashKey(%s) clustId(%u) dialogID(%lu)", fn,
         STR_SipDlgKey(key, text, sizeof(text)), static_cast<unsigned>(clustId),
         sipDlgDataMgrUl(id));
  }
  SipDlgCTX *ctx = nullptr;
  if (mFindDlg(id, &ctx) == sipRtn_OK) {
    if (ppCTX != nullptr) *ppCTX = ctx;
    return sipRtn_OK;
  }
  ULOG(LIBPS, MIN, "<%s> : Delete invalid object(%lu) from hashTable. key(%s) ", fn,
       sipDlgDataMgrUl(id), STR_SipDlgKey(key, text, sizeof(text)));
  // The index named a dialog that no longer exists. The key still has the form that matched, with
  // its routes cleared if pass 2 hit, so it addresses the stale entry and later lookups do not
  // meet it again.
  hash->mDelete(clustId, key, sizeof(*key), nullptr, &id);
  return sipRtn_NotExist;
}

SipRtn SipDlgDataMgr::mFindDlg(SipDlgId id, SipDlgCTX **ppCTX) {
  static const char *fn = "SipDlgDataMgr::mFindDlg";
  if (mIsValid != uTrue) {
    NOT_ALLOC(fn);
    return sipRtn_NotAlloc;
  }
  // The id alone says where the record lies, so no hash is needed on this path.
  const uint32_t uid = sipDlgUtilGetUID(id);
  const unsigned char clust = sipDlgUtilGetClustId(id);
  SipDlgCTX *ctx = nullptr;
  if (mShm == nullptr || mShm->mShmUId == nullptr ||
      mShm->mShmUId->mFind(clust, static_cast<int32_t>(uid), &ctx, nullptr) != uTrue) {
    ULOG(LIBPS, INFO, "<%s> : not found dialog(%lu). UID(%u). err(%s)", fn, sipDlgDataMgrUl(id),
         uid, mShm == nullptr ? "not initialized" : errorData.string);
    return sipRtn_NotExist;
  }
  // A filled slot does not prove that the dialog is still there: a deleted record has id 0, and a
  // slot since taken by another instance carries a different instance part. Either way the
  // caller's id is out of date.
  if (ctx->mDlgId != id) {
    ULOG(LIBPS, MIN, "<%s> : pCTX->mDlgId(%lx) != API DlgId(%lx)", fn, sipDlgDataMgrUl(ctx->mDlgId),
         sipDlgDataMgrUl(id));
    return sipRtn_NotExist;
  }
  // A context that is gone or belongs to another dialog does not fail the lookup. The link is
  // cleared and the dialog is returned without a context, so callers must expect mTDlgId to be 0.
  if (ctx->mTDlgId != 0 && ownTCtx(ctx) == nullptr) {
    ULOG(LIBPS, DEB0, "<%s> not found T-Ctx(%u) dialog(%lu) fail.err(%s)", fn, ctx->mTDlgId,
         sipDlgDataMgrUl(id), errorData.string);
    ctx->mTDlgId = 0;
  }
  if (g_logLev & ulog::INFO) {
    ULOG(LIBPS, INFO, "<%s> found dialog(%s)", fn, STR_SipDlgCTX(ctx, nullptr, 0));
  }
  if (ppCTX != nullptr) *ppCTX = ctx;
  return sipRtn_OK;
}

SipRtn SipDlgDataMgr::mFindTCTX(unsigned id, SipDlgTCtx **ppTCTX) {
  static const char *fn = "SipDlgDataMgr::mFindTCTX";
  if (ppTCTX == nullptr) {
    ULOG(LIBPS, MIN, "<%s> %s is null", fn, "ppTCTX");
    return sipRtn_BadArg;
  }
  if (mTCtxUId == nullptr) {
    ULOG(LIBPS, MIN, "<%s> : mTCtxUId is NULL", fn);
    return sipRtn_NotInit;
  }
  // The table takes an int32_t, so an id such as 2147483648 would turn negative in the cast; it is
  // refused first, as is 0, which means no context. Unlike ownTCtx, this does not check which
  // dialog the context belongs to.
  if (id == 0 || id > static_cast<unsigned>(INT32_MAX) ||
      mTCtxUId->mFind(static_cast<int32_t>(id), ppTCTX, nullptr) != uTrue) {
    ULOG(LIBPS, DEB0, "<%s> : TCtx(%u) find fail. err(%s)", fn, id, errorData.string);
    return sipRtn_NotExist;
  }
  return sipRtn_OK;
}

// ---- deletion and count ----

SipRtn SipDlgDataMgr::mDeleteDlg(SipDlgCTX *pCTX) {
  static const char *fn = "SipDlgDataMgr::mDeleteDlg";
  if (mIsValid != uTrue) {
    NOT_ALLOC(fn);
    return sipRtn_NotAlloc;
  }
  if (pCTX == nullptr) {
    ULOG(LIBPS, MIN, "<%s> : SipDlgCTX is NULL", fn);
    return sipRtn_BadArg;
  }
  // Saved up front, because the record's id is zeroed before the UID and cluster are used for
  // mReset.
  const SipDlgId id = pCTX->mDlgId;
  const uint32_t uid = sipDlgUtilGetUID(id);
  const unsigned char clust = sipDlgUtilGetClustId(id);
  SipDlgTCtx *t = ownTCtx(pCTX);
  // Transactions are ended while the record still carries its id and its link to the context.
  // ownTCtx makes sure that they are this dialog's own.
  if (t != nullptr) t->mTermAll();
  pCTX->mTDlgId = 0;
  // Must precede the clearing of mDlgId and the release of the slot, while the record still
  // describes the dialog that the index entry names.
  pCTX->mDeleteInHash(clust);
  // mSyncData tests for this zero after its callbacks to notice a dialog deleted meanwhile.
  pCTX->mDlgId = 0;
  if (mShm == nullptr || mShm->mShmUId == nullptr ||
      mShm->mShmUId->mReset(clust, static_cast<int32_t>(uid)) != uTrue) {
    ULOG(LIBPS, MIN, "<%s> reset dialog(%lu) fail.UID(%u) err(%s)", fn, sipDlgDataMgrUl(id), uid,
         mShm == nullptr ? "not initialized" : errorData.string);
  }
  ULOG(LIBPS, INFO, "<%s> dialog(%lu) delete OK", fn, sipDlgDataMgrUl(id));
  return sipRtn_OK;
}

SipRtn SipDlgDataMgr::mDeleteDlg(SipDlgId dlgId) {
  static const char *fn = "SipDlgDataMgr::mDeleteDlg";
  if (mIsValid != uTrue) {
    NOT_ALLOC(fn);
    return sipRtn_NotAlloc;
  }
  SipDlgCTX *ctx = nullptr;
  // The lookup checks the id against the record, so an outdated id cannot delete a dialog that now
  // uses the slot.
  SipRtn rc = mFindDlg(dlgId, &ctx);
  if (rc != sipRtn_OK) {
    ULOG(LIBPS, MIN, "<%s>: find dialog(%lu) fail. err(%u:%s)", fn, sipDlgDataMgrUl(dlgId),
         static_cast<unsigned>(rc), STR_SipRtn(rc));
    return rc;
  }
  return mDeleteDlg(ctx);
}

SipRtn SipDlgDataMgr::mGetDlgNum(unsigned char clustID, unsigned *pNum) {
  static const char *fn = "SipDlgDataMgr::mGetDlgNum";
  if (mShm == nullptr || mShm->mShmUId == nullptr) {
    ULOG(LIBPS, MIN, "<%s> : Not initialized.", fn);
    return sipRtn_NotInit;
  }
  unsigned n = 0;
  SipDlgCTX *ctx = nullptr;
  int32_t uid = 0;
  // The table keeps the walk position itself, so a walk has to begin with mRewind.
  mShm->mShmUId->mRewind(clustID);
  while (mShm->mShmUId->mNext(clustID, &ctx, &uid, nullptr) == uTrue) {
    if (ownRecord(ctx)) ++n;
  }
  ULOG(LIBPS, INFO, "<%s> : Get Dialog Count(%u)", fn, n);
  if (pNum != nullptr) *pNum = n;
  return sipRtn_OK;
}

// ---- switch-over ----

SipRtn SipDlgDataMgr::mRebuild(unsigned char clustID) {
  static const char *fn = "SipDlgDataMgr::mRebuild";
  if (mShm == nullptr || mShm->mShmUId == nullptr || mShm->mShmHash == nullptr) {
    ULOG(LIBPS, MIN, "<%s> : Not Initialized.", fn);
    return sipRtn_NotInit;
  }
  // The UID table has to be usable again before mProcData walks it, so a failure here stops before
  // the index is touched.
  if (mShm->mShmUId->mRebuild(clustID) != uTrue) {
    ULOG(LIBPS, MIN, "<%s> : SipDlgShmUID->mRebuild(%u) fail. err(%s)", fn,
         static_cast<unsigned>(clustID), errorData.string);
    return sipRtn_InternalErr;
  }
  ULOG(LIBPS, MIN, "<%s> : SipDlgShmUID->mRebuild() OK. clustID(%u) holdNum(%u)", fn,
       static_cast<unsigned>(clustID), mShm->mShmUId->mGetHoldEleNum(clustID));
  // Only this instance's entries go; the walk has moved past an entry when it is handed out,
  // so deleting it leaves the walk intact.
  SipDlgShmHash *hash = mShm->mShmHash;
  hash->mRewind(clustID, nullptr, 0);
  void *keyPtr = nullptr;
  uint32_t keySize = 0;
  SipDlgId *id = nullptr;
  SipDlgKey key;
  while (hash->mNext(clustID, &keyPtr, &keySize, &id, nullptr, nullptr) == uTrue) {
    if (id == nullptr || keyPtr == nullptr || keySize != sizeof(key)) continue;
    // Entries of other instances stay. The removed ones come back in mProcData, which inserts the
    // dialogs it keeps again.
    if (sipDlgUtilGetInstId(*id) != mCapa.mInstID) continue;
    // Key and id are copied out first, because mDelete removes the entry that keyPtr and id refer
    // to.
    memcpy(&key, keyPtr, sizeof(key));
    const SipDlgId mine = *id;
    hash->mDelete(clustID, &key, sizeof(key), nullptr, &mine);
  }
  return sipRtn_OK;
}

SipRtn SipDlgDataMgr::mProcData(unsigned char clustID) {
  static const char *fn = "SipDlgDataMgr::mProcData";
  if (mShm == nullptr || mShm->mShmUId == nullptr) {
    ULOG(LIBPS, MIN, "<%s> : Not initialized.", fn);
    return sipRtn_NotInit;
  }
  SipDlgShmUId *table = mShm->mShmUId;
  SipDlgCTX *ctx = nullptr;
  int32_t uid = 0;
  table->mRewind(clustID);
  while (table->mNext(clustID, &ctx, &uid, nullptr) == uTrue) {
    if (!ownRecord(ctx)) continue;
    // The stored number refers to a context table of an earlier run or another process. Clearing
    // it first keeps mDeleteDlg below from looking up that number in this process's table.
    ctx->mTDlgId = 0;
    // An unconfirmed dialog still depends on a transaction, and transactions are held in
    // process-local memory, so such a dialog is deleted and not carried over.
    if (!(ctx->bit_mask & SipDlgCTX_confirmed)) {
      mDeleteDlg(ctx);
      continue;
    }
    if (takeTCtx(fn, ctx, &ctx->mTpInfo, nullptr) != sipRtn_OK) {
      mDeleteDlg(ctx);
      continue;
    }
    ULOG(LIBPS, DEB3, "<%s> : dialog(%lu) reassign TCtx(%u)", fn, sipDlgDataMgrUl(ctx->mDlgId),
         ctx->mTDlgId);
    // mRebuild removed the index entry but the bit in the record stayed set. It is cleared first,
    // so that the record agrees with the index when mInsertToHash adds the dialog again.
    if (ctx->bit_mask & SipDlgCTX_inHash) {
      ctx->bit_mask &= ~static_cast<uint32_t>(SipDlgCTX_inHash);
      ctx->mInsertToHash(clustID);
    }
  }
  return sipRtn_OK;
}

SipRtn SipDlgDataMgr::mSyncData(unsigned char clustID) {
  static const char *fn = "SipDlgDataMgr::mSyncData";
  if (mShm == nullptr || mShm->mShmUId == nullptr) {
    ULOG(LIBPS, MIN, "<%s> : Not initialized.", fn);
    return sipRtn_NotInit;
  }
  SipDlgEntity *entity = SipDlgEntity::sGetInstance();
  SipDlgShmUId *table = mShm->mShmUId;
  SipDlgCTX *ctx = nullptr;
  int32_t uid = 0;
  unsigned count = 0;
  table->mRewind(clustID);
  while (table->mNext(clustID, &ctx, &uid, nullptr) == uTrue) {
    if (!ownRecord(ctx)) continue;
    // Kept in a local because a callback may delete the dialog, which zeroes the id in the record.
    const SipDlgId id = ctx->mDlgId;
    // Asked anew for each record, since a usage can be unregistered during a callback; mUsageOf
    // then returns null and the event is skipped.
    SipDlgUsageInfo *call = entity->mUsageOf(sipDlgUsage_Call);
    if (ctx->mCallBind == uTrue && call != nullptr && call->mEventFn != nullptr) {
      // The record stores the usage's handle as an integer; going through uintptr_t turns it back
      // into the pointer that the usage's callback expects.
      void *info = reinterpret_cast<void *>(static_cast<uintptr_t>(ctx->mCallUsage));
      ULOG(LIBPS, DEB3, "EVENT : %s dialog(%lu) callUsage(%p)",
           STR_SipDlgEvent(sipDlgEvent_NeedSync), sipDlgDataMgrUl(id), info);
      call->mEventFn(entity->mSipEntity, id, sipDlgEvent_NeedSync, ctx->mTpInfo, info,
                     ctx->mLocalTag, ctx->mRemoteTag);
    }
    // The call usage may have deleted the dialog in its callback. The subscription usage must then
    // not be told about it.
    if (ctx->mDlgId == 0) continue;
    SipDlgUsageInfo *subs = entity->mUsageOf(sipDlgUsage_Subscription);
    if (ctx->mSubsBind == uTrue && subs != nullptr && subs->mEventFn != nullptr) {
      void *info = reinterpret_cast<void *>(static_cast<uintptr_t>(ctx->mSubsUsage));
      ULOG(LIBPS, DEB3, "EVENT : %s dialog(%lu) subsUsage(%p)",
           STR_SipDlgEvent(sipDlgEvent_NeedSync), sipDlgDataMgrUl(id), info);
      subs->mEventFn(entity->mSipEntity, id, sipDlgEvent_NeedSync, ctx->mTpInfo, info,
                     ctx->mLocalTag, ctx->mRemoteTag);
    }
    if (ctx->mDlgId == 0) continue;
    if (g_logLev & ulog::DEB3) {
      ULOG(LIBPS, DEB3, "<%s> : Sync Dialog %s", fn, STR_SipDlgCTX(ctx, nullptr, 0));
    }
    // Counts dialogs that still exist after the callbacks, whether or not a usage was bound to
    // them.
    ++count;
  }
  ULOG(LIBPS, MAJ, "<%s> : ClustID(%u) Inst(%u) SyncDialog (%u)", fn,
       static_cast<unsigned>(clustID), static_cast<unsigned>(mCapa.mInstID), count);
  return sipRtn_OK;
}

SipRtn SipDlgDataMgr::mClearData(unsigned char clustID) {
  static const char *fn = "SipDlgDataMgr::mClearData";
  if (mShm == nullptr || mShm->mShmUId == nullptr) {
    ULOG(LIBPS, MIN, "<%s> : Not initialized.", fn);
    return sipRtn_NotInit;
  }
  SipDlgShmUId *table = mShm->mShmUId;
  SipDlgCTX *ctx = nullptr;
  int32_t uid = 0;
  table->mRewind(clustID);
  while (table->mNext(clustID, &ctx, &uid, nullptr) == uTrue) {
    if (!ownRecord(ctx)) continue;
    // Only the transactions end here; records and index entries stay in the segment. Going through
    // ownTCtx keeps a stale context id from ending another dialog's transactions.
    SipDlgTCtx *t = ownTCtx(ctx);
    if (t != nullptr) {
      t->mTermAll();
    } else {
      ULOG(LIBPS, DEB0, "<%s> : TCtx(%u) find fail. err(%s)", fn, ctx->mTDlgId, errorData.string);
    }
  }
  return sipRtn_OK;
}

// Switch-over of a cluster's subscriptions. Going active, the load keeps only what the mate
// had Subscribed and marks it for its dialog to confirm; after the dialog layer's
// resynchronisation every confirmed subscription gets its timer armed again and is reported,
// the rest goes, and the process-local multi-subscription table is rebuilt. Going standby only
// the timers stop: the contexts stay for the mate.
#include "sip/SipSubsMgr/SipSubsHa.h"

#include <sys/time.h>

#include <cstring>

#include "base/Bk/BkClock.h"
#include "base/Util/ULog.h"
#include "sip/SipCom/SipApi.h"
#include "sip/SipSubsMgr/SipSubsBsm.h"
#include "sip/SipSubsMgr/SipSubsCtxMgr.h"
#include "sip/SipSubsMgr/SipSubsCtxOp.h"
#include "sip/SipSubsMgr/SipSubsDataMgr.h"
#include "sip/SipSubsMgr/SipSubsEntity.h"
#include "sip/SipSubsMgr/SipSubsSetTimer.h"
#include "sip/SipSubsMgr/SipSubsTimer.h"

namespace {

// For the %lx formats, which take an unsigned long whatever type uint64_t is on the platform.
unsigned long sipSubsHaUl(uint64_t v) { return static_cast<unsigned long>(v); }

// Grace in seconds given to a notifier's peer on top of the time left, so that a refresh delayed
// by the switch-over still arrives before the timer ends the wait.
constexpr uint64_t kLateRearmSec = 3;

// Null when the data manager or its context manager is missing, so callers test one pointer. What
// null means is theirs: mLoadSubsCtx logs a failure, mSyncWithUser takes it as nothing to do.
SubsShmUId *plane(SipSubsDataMgr *dm) {
  if (dm == nullptr || dm->mSubsCtxMgr == nullptr) return nullptr;
  return dm->mSubsCtxMgr->mSubsShmUId;
}

// Saturates instead of cutting off the high bits: 0x100000002 seconds become 0xffffffff, where a
// plain cast would leave 2.
uint32_t held(uint64_t sec) { return sec > 0xffffffffu ? 0xffffffffu : static_cast<uint32_t>(sec); }

// Arms the timer the subscription runs on again; the id loaded with it is the mate's and is
// dropped unseen. False when the context has nothing to run for.
bool rearm(SipSubsCtx *c, const struct timeval &now) {
  // A duration of 0 arms nothing; mSyncWithUser removes the context on this false.
  if (c->expires == 0) return false;
  if (c->subsType == sipSubsType_Subscriber) {
    // A subscriber refreshes after two thirds of the duration, leaving the last third for the
    // exchange: 3600 gives a timer of 2400 s.
    c->timer.tmVal[sipSubsTimerId_Subs_refresh] = 0;
    // 64 bits: twice a large duration does not wrap.
    sipSubsSetTimer(c, sipSubsTimerId_Subs_refresh,
                    held((2 * static_cast<uint64_t>(c->expires)) / 3));
    // The expiry counts the full duration from now, not from the mate's last refresh, and so lies
    // behind the refresh timer: with now at 1000 and 3600 s it is 4600, the timer firing at 3400.
    c->timeInfo.expireTime = now;
    c->timeInfo.expireTime.tv_sec += static_cast<time_t>(c->expires);
    return true;
  }
  // Every type but Subscriber takes this path, which waits for the peer's refresh instead of
  // sending one.
  c->timer.tmVal[sipSubsTimerId_Refresh_await] = 0;
  uint64_t delay = 0;
  if (now.tv_sec < c->timeInfo.expireTime.tv_sec) {
    // Time left plus the grace: an expiry at 1100 seen at 1000 gives 103 s.
    delay = static_cast<uint64_t>(c->timeInfo.expireTime.tv_sec - now.tv_sec) + kLateRearmSec;
  } else {
    // Already past its expiry: the peer gets 3 to 12 s, chosen by the last decimal digit of the id
    // (27 gives 7 + 3 = 10). This spreads overdue subscriptions over ten different seconds instead
    // of ending them together.
    delay = c->subsId % 10 + kLateRearmSec;
  }
  const uint32_t d = held(delay);
  sipSubsSetTimer(c, sipSubsTimerId_Refresh_await, d);
  // The expiry moves to the moment the timer fires, grace included (1100 becomes 1103).
  // sipSubsMsgAddSubsStateHdr computes the expires it sends from this field, so timer and header
  // must agree.
  c->timeInfo.expireTime = now;
  c->timeInfo.expireTime.tv_sec += static_cast<time_t>(d);
  return true;
}

// The entry points differ only in the member they pass. An unknown cluster or a missing data
// manager makes the step give uFalse and thus ends as sipRtn_InternalErr, not sipRtn_NotExist.
SipRtn entityStep(Boolean (SipSubsEntity::*step)(uint8_t), uint8_t clustId) {
  SipSubsEntity *e = SipSubsEntity::sInstance;
  if (e == nullptr) return sipRtn_NotExist;
  return (e->*step)(clustId) == uTrue ? sipRtn_OK : sipRtn_InternalErr;
}

}  // namespace

// ---- entity ----

Boolean SipSubsEntity::mCheckClustId(uint8_t clustId) {
  // Bounded by the array as well as the count, so the loop stays inside mClustInfo whatever
  // mClustCnt holds.
  const uint32_t n = mClustCnt < SIP_SUBS_MAX_CLUST ? mClustCnt : SIP_SUBS_MAX_CLUST;
  for (uint32_t i = 0; i < n; ++i) {
    if (mClustInfo[i].mId == clustId) return uTrue;
  }
  ULOG(LIBPS, MIN, "unknwon cluster ID (clustId:%d)", static_cast<int>(clustId));
  return uFalse;
}

Boolean SipSubsEntity::mLoadSubsData(uint8_t clustId) {
  if (mSubsDataMgr == nullptr || mCheckClustId(clustId) != uTrue) return uFalse;
  SipHaStatus sts = sipHaStatus_Init;
  if (sipGetHaStatus(mSipEntity, clustId, &sts) != sipRtn_OK) return uFalse;
  // Loads only while the cluster is not yet active here. On an active one the load would drop
  // subscriptions still being set up and mark the running ones as unconfirmed; such a call changes
  // nothing and succeeds.
  if (sts == sipHaStatus_Init || sts == sipHaStatus_Standby) {
    mSubsDataMgr->mLoadSubsCtx(clustId, mInstId);
  }
  return uTrue;
}

Boolean SipSubsEntity::mSyncWithUser(uint8_t clustId) {
  if (mSubsDataMgr == nullptr || mCheckClustId(clustId) != uTrue) return uFalse;
  SubsShmUId *tbl = plane(mSubsDataMgr);
  if (tbl == nullptr || tbl->mGetHoldEleNum(clustId) == 0) return uTrue;
  struct timeval now;
  if (bkClockGetTimeOfDay(&now) != 0) {
    now.tv_sec = 0;
    now.tv_usec = 0;
  }
  int synced = 0;
  int unsynced = 0;
  // The table keeps the walk's position, so each walk starts with a rewind. The loop removes the
  // entry it stands on, which mNext has to allow.
  tbl->mRewind(clustId);
  SipSubsCtx *c = nullptr;
  int32_t uid = 0;
  while (tbl->mNext(clustId, &c, &uid, nullptr) == uTrue) {
    // The walk covers the whole cluster: entries of another instance and those without a
    // subscription are passed over.
    if (c->instId != mInstId || c->subsId == 0) continue;
    // Set by mLoadSubsCtx; still set now means no confirmation came. Tested before rearm so that
    // no timer is started for a context about to go.
    if ((c->flags & sipSubsFlag_needSyncWithDlg) != 0) {
      // Its dialog did not confirm it: the binding is the dialog layer's to judge.
      sipSubsRemoveCtxNoDlgUnbind(c, uFalse);
      ++unsynced;
      continue;
    }
    if (!rearm(c, now)) {
      // Confirmed, but with no duration to run for; it is counted in neither total below.
      sipSubsRemoveCtx(c, uFalse);
      continue;
    }
    // Reported after rearm, so the application hears only of subscriptions that run again.
    SipSubsEvt evt;
    memset(&evt, 0, sizeof(evt));
    evt.evtId = sipSubsEvtId_NeedSync;
    sipSubsReportEvt(c->subsId, evt, 0, nullptr, nullptr, 0);
    ++synced;
  }
  ULOG(APP, MAJ, "total sync subs(%d) total unsynced subs(%d)", synced, unsynced);
  // Comes after the removals, so that only surviving subscriptions enter the table. Its result
  // does not decide the sync's.
  mSubsDataMgr->mRebuildMultiSubsUId(clustId, mInstId);
  return uTrue;
}

Boolean SipSubsEntity::mClearAllSubs(uint8_t clustId) {
  if (mSubsDataMgr == nullptr || mCheckClustId(clustId) != uTrue) return uFalse;
  mSubsDataMgr->mUnloadSubsCtx(clustId, mInstId);
  return uTrue;
}

// ---- data manager ----

void SipSubsDataMgr::mLoadSubsCtx(uint8_t clustId, uint8_t instId) {
  SubsShmUId *tbl = plane(this);
  // Must come before the count and the walk, which read the table; when it fails no context is
  // marked or removed.
  if (tbl == nullptr || tbl->mRebuild(clustId) != uTrue) {
    ULOG(APP, MAJ, "FAIL SUBS_SHM_UID->mRebuild(clustId:%u)", clustId);
    return;
  }
  const uint32_t before = tbl->mGetHoldEleNum(clustId);
  if (before == 0) return;
  ULOG(APP, MAJ, "@@@ BEFORE :: clustId(%d) SUBS_SHM_UID->mGetHoldEleNum(%u)",
       static_cast<int>(clustId), before);
  uint32_t stable = 0;
  uint32_t unstable = 0;
  tbl->mRewind(clustId);
  SipSubsCtx *c = nullptr;
  int32_t uid = 0;
  while (tbl->mNext(clustId, &c, &uid, nullptr) == uTrue) {
    if (c->instId != instId || c->subsId == 0) continue;
    if (c->subsState == sipSubsState_Subscribed) {
      // mSyncWithUser removes whatever still carries this flag, so it must be set on each context
      // kept here.
      c->flags |= sipSubsFlag_needSyncWithDlg;
      // A refresh the mate had not answered is not taken over: the duration stays the accepted.
      c->refreshExpires = 0;
      ++stable;
    } else {
      // The timer ids are the mate's: none is cancelled here.
      sipSubsRemoveCtx(c, uFalse);
      ++unstable;
    }
  }
  ULOG(APP, MAJ, "@@@ stable subs count:%u unstable subs count:%u (clustId:%d instId:%d) ", stable,
       unstable, static_cast<int>(clustId), static_cast<int>(instId));
  // The hold count is the cluster's while the two counters are this instance's, so they need not
  // add up when instances share a cluster.
  ULOG(APP, MAJ, "@@@ AFTER :: clustId(%d) SUBS_SHM_UID->mGetHoldEleNum(%u)",
       static_cast<int>(clustId), tbl->mGetHoldEleNum(clustId));
}

void SipSubsDataMgr::mUnloadSubsCtx(uint8_t clustId, uint8_t instId) {
  SubsShmUId *tbl = plane(this);
  if (tbl == nullptr) return;
  const uint32_t before = tbl->mGetHoldEleNum(clustId);
  if (before == 0) return;
  ULOG(APP, MAJ, "@@@ BEFORE :: clustId(%d) SUBS_SHM_UID->mGetHoldEleNum(%u)",
       static_cast<int>(clustId), before);
  uint32_t stable = 0;
  uint32_t unstable = 0;
  tbl->mRewind(clustId);
  SipSubsCtx *c = nullptr;
  int32_t uid = 0;
  while (tbl->mNext(clustId, &c, &uid, nullptr) == uTrue) {
    if (c->instId != instId || c->subsId == 0) continue;
    // The only change made to a context here; the state is looked at just for the counts logged
    // below.
    sipSubsCancelTimer(c, sipSubsTimerId_Max);
    if (c->subsState == sipSubsState_Subscribed) {
      ++stable;
    } else {
      ++unstable;
    }
  }
  ULOG(APP, MAJ, "@@@ stable subs count:%u unstable subs count:%u (clustId:%d instId:%d) ", stable,
       unstable, static_cast<int>(clustId), static_cast<int>(instId));
  ULOG(APP, MAJ, "@@@ clustId(%d) SUBS_SHM_UID->mGetHoldEleNum(%u)", static_cast<int>(clustId),
       tbl->mGetHoldEleNum(clustId));
}

Boolean SipSubsDataMgr::mRebuildMultiSubsUId(uint8_t clustId, uint8_t instId) {
  if (mSubsCtxMgr == nullptr) return uFalse;
  const int32_t idx = mSubsCtxMgr->mGetMultiSubsIdx(clustId);
  if (idx < 0 || mSubsCtxMgr->mMultiSubsCtxUId[idx] == nullptr) return uFalse;
  // Emptied before the walk: the lookup below would otherwise find old entries and add
  // subscriptions to them.
  mSubsCtxMgr->mMultiSubsCtxUId[idx]->mClean();
  SubsShmUId *tbl = plane(this);
  int count = 0;
  if (tbl != nullptr) {
    tbl->mRewind(clustId);
    SipSubsCtx *c = nullptr;
    int32_t uid = 0;
    while (tbl->mNext(clustId, &c, &uid, nullptr) == uTrue) {
      // A multiSubsId of 0 belongs to no multi-subscription.
      if (c->instId != instId || c->subsId == 0 || c->multiSubsId == 0) continue;
      SipMultiSubsCtx *m = nullptr;
      // The first subscription met with an id creates the entry, later ones join it: two sharing
      // one id give one entry with both, and count grows by 1.
      if (sipSubsFindMultiSubsCtx(c->multiSubsId, &m) == uTrue) {
        sipSubsUpdateMultiSubsCtxAddSubs(m, c->subsId);  // a fourth is left out
        continue;
      }
      SipMultiSubsCtx fresh;
      memset(&fresh, 0, sizeof(fresh));
      fresh.multiSubsId = c->multiSubsId;
      fresh.subsCnt = 1;
      fresh.subsId[0] = c->subsId;
      // Cluster and slot come from the id itself, so the entry returns to the place the id names
      // and ids handed out earlier still find it: low 32 bits of 5 give slot 5.
      const uint8_t mClust = sipSubsIdClust(c->multiSubsId);
      const int32_t slot = static_cast<int32_t>(c->multiSubsId & 0xffffffffu);
      if (sipSubsSetMultiSubsCtx(mClust, slot, &fresh) != uTrue) {
        ULOG(APP, MIN, "FAIL sipSubsSetMultiSubsCtx(multiSubsId:0x%lx clustId:%d uid:%d)",
             sipSubsHaUl(c->multiSubsId), static_cast<int>(mClust), slot);
        // The subscription itself stays; the next one with the same id finds no entry and tries
        // again.
        continue;
      }
      ++count;
    }
  }
  ULOG(APP, MAJ, "@@@ total multi-subs count:%d(clusterId:%d instId:%d) ", count,
       static_cast<int>(clustId), static_cast<int>(instId));
  return uTrue;
}

// ---- entry points ----

SipRtn sipSubsLoadData(uint8_t clustId) {
  return entityStep(&SipSubsEntity::mLoadSubsData, clustId);
}
SipRtn sipSubsSyncWithUser(uint8_t clustId) {
  return entityStep(&SipSubsEntity::mSyncWithUser, clustId);
}
// The multi-subscription table is not touched either; mRebuildMultiSubsUId empties it before
// filling it again.
SipRtn sipSubsClearData(uint8_t clustId) {
  return entityStep(&SipSubsEntity::mClearAllSubs, clustId);
}

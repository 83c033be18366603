// The subscription store: one System V segment of the host with a table of subscription
// contexts, one plane per virtual cluster, every change reported to the sync client for the
// mate; and, in process memory, one growable table per cluster of multi-subscription contexts
// (never replicated: rebuilt from the contexts after a take-over).
//
// The data manager opens it with mCreateShm of the capacities as the master flag. Another
// subsystem may read subscriptions through a manager of its own: mInit with the same
// capacities, mOpen(uFalse, uFalse), then the table's mFind, mRewind/mNext, mGetHoldEleNum.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "base/Gen/GenShmUId.h"
#include "base/Gen/GenUId.h"
#include "base/Util/UShmHandler.h"
#include "sip/SipCom/SipType.h"
#include "sip/SipSubsMgr/SipSubsType.h"

GEN_SHM_UID_DECLARE(SubsShmUId, SipSubsCtx);
GEN_UID_DECLARE(MultiSubsUId, SipMultiSubsCtx);

static_assert(sizeof(SubsShmUId_2_Ele) == 1344 && offsetof(SubsShmUId_2_Ele, mBase) == 8 &&
                  offsetof(SubsShmUId_2_Ele, mUserIdx) == 1336,
              "a subscription slot");

class SipSubsCtxMgr {
 public:
  static constexpr uint32_t sMaxClust = 2;  // the capacities carry two cluster ids
  static constexpr uint32_t sMaxPoll = 10;  // one-second polls for a table laid out elsewhere

  UShmHandler mShm;
  void *mGssEntity;  // the sync client (GssEntity); null: nothing registered or reported
  key_t mShmKey;
  size_t mTableSize;
  int32_t mTableId;  // -1: any stored table id is accepted when attaching
  ptrdiff_t mOffset;
  uint32_t mClustCnt;
  uint32_t *mClustIds;  // the order of the planes and of the multi-subscription tables
  uint32_t mElementCnt;
  SubsShmUId *mSubsShmUId;
  MultiSubsUId *mMultiSubsCtxUId[sMaxClust];

  SipSubsCtxMgr();
  ~SipSubsCtxMgr();
  SipSubsCtxMgr(const SipSubsCtxMgr &) = delete;
  SipSubsCtxMgr &operator=(const SipSubsCtxMgr &) = delete;

  Boolean mInit(SipCapaInfo *pCapaInfo);
  Boolean mOpen(Boolean isShmMaster, Boolean openMultiSubsUId);
  Boolean mOpenSubsShmUId();
  Boolean mOpenMultiSubsUId();
  // Position (0, 1) of a cluster's multi-subscription table; -1 when it has none.
  int32_t mGetMultiSubsIdx(uint8_t clustId) const;
  void mTerm();

  // The user area for c clusters of n slots: 264 + c x (168 + 1,352 x n).
  static size_t sTableSize(uint32_t c, uint32_t n) { return SubsShmUId::mGetRequiredSize(c, n); }

 private:
  void mClose();
  void mDropTables();
  void mRemoveOtherSize();
};

// Grow notify of every multi-subscription table.
void sipMultiSubsCtxUIdGrowFn(void *gen, int32_t oldMaxEleNum);

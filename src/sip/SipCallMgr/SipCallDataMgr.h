// The call segment: one System V segment shared by the block's instances on a host, holding the
// call table with one plane per virtual cluster, replicated to the mate through the sync client.
// No index is kept over the calls: a call is found by the cluster and slot in its id.
// SipCallCtxMgr opens and lays the segment out; SipCallDataMgr owns it for the entity and does
// the call manager's part of a cluster's switch-over.
#pragma once

#include <sys/types.h>

#include <cstdint>

#include "base/Gen/GenShmUId.h"
#include "base/Util/UShmHandler.h"
#include "sip/SipCallMgr/SipCallType.h"
#include "sip/SipCom/SipType.h"

GEN_SHM_UID_DECLARE(CallShmUId, SipCallCtx);

static_assert(sizeof(CallShmUId_2_Ele) == 1456 && offsetof(CallShmUId_2_Ele, mBase) == 8 &&
                  offsetof(CallShmUId_2_Ele, mUserIdx) == 1448,
              "a call slot");

class SipCallCtxMgr {
 public:
  static constexpr uint32_t sMaxClust = 2;  // the capacities carry two cluster ids
  static constexpr uint32_t sMaxRetry = 10;

  UShmHandler mShm;
  void *mGssEntity;  // the sync client (GssEntity); null: nothing registered or reported
  key_t mShmKey;
  uint64_t mTableSize;
  int32_t mTableId;  // -1 accepts the id the segment holds
  int64_t mOffset;   // always 0
  uint32_t mClstCnt;
  uint32_t *mClstIds;  // owned
  uint32_t mElementCnt;
  CallShmUId *mShmUId;  // owned

  SipCallCtxMgr();
  ~SipCallCtxMgr();
  SipCallCtxMgr(const SipCallCtxMgr &) = delete;
  SipCallCtxMgr &operator=(const SipCallCtxMgr &) = delete;

  Boolean mInit(SipCapaInfo *pCapaInfo);
  Boolean mOpen(Boolean isShmMaster);
  void mTerm();

  // The table size for n slots in c clusters.
  static uint64_t sTableSize(uint32_t c, uint32_t n) { return CallShmUId::mGetRequiredSize(c, n); }

 private:
  void mReset();
  void mFail();
};

class SipCallDataMgr {
 public:
  SipCallCtxMgr *mCallCtxMgr;  // owned; null until mInitialize

  SipCallDataMgr();
  ~SipCallDataMgr();
  SipCallDataMgr(const SipCallDataMgr &) = delete;
  SipCallDataMgr &operator=(const SipCallDataMgr &) = delete;

  Boolean mInitialize(SipCapaInfo *pCapaInfo);
  void mTerminate();
  // The cluster becomes active: this instance's Confirmed calls stay, marked needSyncWithDlg,
  // the rest are removed; other instances' records are left alone.
  void mLoadCallCtx(unsigned char clustId, unsigned char instId);
  // The cluster goes standby: this instance's timers stop; the records stay.
  void mUnloadCallCtx(unsigned char clustId, unsigned char instId);
};

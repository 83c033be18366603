// The registrar's segment: one System V segment shared by the block's instances on a host,
// holding the binding table (replicated to the mate through the sync client) and the two
// indexes, by AOR and by private identity (never replicated: rebuilt from the bindings after a
// switch-over). Each table has one plane per virtual cluster.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "base/Gen/GenShmHash.h"
#include "base/Gen/GenShmUId.h"
#include "base/Util/UShmHandler.h"
#include "sip/SipCom/SipType.h"
#include "sip/SipCom/SipUriUser.h"
#include "sip/SipRegCore/SipRegType.h"

GEN_SHM_UID_DECLARE(BindShmUId, SipRegBindCtx);
GEN_SHM_HASH_DECLARE_KEYS(AorShmHash, SipRegAor2Bind, sipUriKeyHexDump);
GEN_SHM_HASH_DECLARE(PridShmHash, SipRegPrid2Bind);

static_assert(sizeof(BindShmUId_2_Ele) == 5880 && offsetof(BindShmUId_2_Ele, mBase) == 8 &&
                  offsetof(BindShmUId_2_Ele, mUserIdx) == 5872,
              "a binding slot");
static_assert(sizeof(AorShmHash_2_Entry) == 208 && offsetof(AorShmHash_2_Entry, mObj) == 24 &&
                  offsetof(AorShmHash_2_Entry, mID) == 200 && sizeof(PridShmHash_2_Entry) == 208,
              "an index entry, followed by its 128-byte key");

class SipRegCtxMgr {
 public:
  enum { kBindTbl = 0, kAorTbl = 1, kPridTbl = 2, kTblNum = 3 };
  static constexpr uint32_t sEntPerBucket = 4;
  static constexpr uint32_t sMaxClust = 2;  // the capacities carry two cluster ids
  static constexpr uint32_t sMaxRetry = 10;

  UShmHandler mShm;
  void *mGssEntity;  // the sync client (GssEntity); null: nothing is registered or reported
  key_t mShmKey;
  uint64_t mTableSize;
  int32_t mTableId[kTblNum];  // the indexes' are always -1
  int64_t mOffset;
  uint32_t mClustCnt;
  uint32_t *mClustIds;
  uint32_t mElementCnt;  // binding slots per cluster
  uint64_t mShmSize[kTblNum];
  int64_t mShmOffset[kTblNum];
  BindShmUId *mBindShmUId;
  AorShmHash *mAorShmHash;
  PridShmHash *mPridShmHash;

  SipRegCtxMgr();
  ~SipRegCtxMgr();
  SipRegCtxMgr(const SipRegCtxMgr &) = delete;
  SipRegCtxMgr &operator=(const SipRegCtxMgr &) = delete;

  Boolean mInit(SipCapaInfo *pCapaInfo);
  Boolean mOpen(Boolean isShmMaster);
  Boolean mOpenBindShmUId();
  Boolean mOpenAorShmHash(uint32_t numBucket, uint32_t numEntryPerB);
  Boolean mOpenPridShmHash(uint32_t numBucket, uint32_t numEntryPerB);
  void mTerm();

  // Buckets asked of the two indexes for n bindings (the tables take the next prime).
  static uint32_t sAorBucketNum(uint32_t n) { return n / 2 + 1; }
  static uint32_t sPridBucketNum(uint32_t n) { return n / 4 + 1; }
  // The three table sizes for n slots in c clusters.
  static uint64_t sBindTblSize(uint32_t c, uint32_t n);
  static uint64_t sAorTblSize(uint32_t c, uint32_t n);
  static uint64_t sPridTblSize(uint32_t c, uint32_t n);

 private:
  bool mIsOpened;

  void mReset();
  void mClose();
  void mDropTables();
  GenShmChgdNotifyFn mHookOf(int tbl) const;
  template <class Table>
  Boolean mOpenTable(int tbl, Table *table, const char *fn, const char *name, const char *holdText);
  bool mRegister(int tbl, const char *fn);
  void mRemoveOtherSize();
};

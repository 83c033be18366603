// The dialog segment: one System V segment shared by the block's instances on a host, holding
// the table of dialog records (replicated to the mate through the sync client) and the index
// from a dialog key to its id (never replicated: rebuilt from the records after a switch-over).
// Both tables have one plane per virtual cluster.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "base/Gen/GenShmHash.h"
#include "base/Gen/GenShmUId.h"
#include "base/Util/UShmHandler.h"
#include "sip/SipCom/SipType.h"
#include "sip/SipDlg/SipDlgType.h"

GEN_SHM_UID_DECLARE(SipDlgShmUId, SipDlgCTX);
GEN_SHM_HASH_DECLARE(SipDlgShmHash, SipDlgId);

struct SipDlgShmParam {
  key_t mShmKey;
  uint32_t mMaxEleNum;  // dialogs per virtual cluster
  int32_t mUIdTableId;  // -1: the record table is neither registered nor replicated
  int32_t mHashTableId;
  uint32_t mClustNum;  // at most 2
  uint32_t mClustIDs[2];
  void *mGssEntity;  // the sync client (GssEntity); null: no replication
};

class SipDlgShm {
 public:
  UShmHandler *mShmHandler;
  SipDlgShmUId *mShmUId;
  SipDlgShmHash *mShmHash;
  size_t mShmUIdSize;
  size_t mShmHashSize;
  ptrdiff_t mShmUIdOffset;
  ptrdiff_t mShmHashOffset;
  SipDlgShmParam mParam;
  Boolean mIsValid;

  SipDlgShm();
  ~SipDlgShm();
  SipDlgShm(const SipDlgShm &) = delete;
  SipDlgShm &operator=(const SipDlgShm &) = delete;

  // param null: the parameters of the last call again.
  SipRtn mInit(SipDlgShmParam *param, Boolean isMaster);
  SipRtn mOpenShm(Boolean isMaster);
  SipRtn mInitShm(Boolean isMaster);
  SipRtn mInitShmUId(Boolean isCreated);
  SipRtn mInitShmHash(Boolean isCreated);

  // Buckets asked of the key index for n dialogs: n / 4 + 1 (the table takes the next prime).
  static uint32_t sBucketNum(uint32_t maxEleNum) { return (maxEleNum + 4) / 4; }
  static constexpr uint32_t sEntPerBucket = 4;
};

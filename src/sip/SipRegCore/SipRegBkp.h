// The backup of one binding: the form in which the application keeps a binding in its database
// table and gives it back after a restart or a switch-over. The application stores it raw, so
// its layout is a storage format. Work in progress of one process (timers, the pending
// transaction, the challenge count, the replaced binding) is not kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "base/Gen/GenUtil.h"
#include "sip/SipRegCore/SipRegType.h"

struct SipRegBkpBinding {
  SipRegBindId mBindId;
  char mCanContact[128];
  char mAor[128];
  char mContact[1024];
  uint32_t mContactInfoFlag;
  char mFromUri[128];
  char mSipCallId[128];
  uint32_t mCseq;
  char mUaInfo[64];
  char mPrid[128];
  uint32_t mDefaultRegiExpires;
  uint32_t mMinRegiExpires;
  uint32_t mMaxRegiExpires;
  SipRegTime mTimeInfo;
  float mQval;
  uint32_t mExpires;
  SipRegBindState mBindState;
  void *mUserPtr;
  SipRegDeRegRsn mDeRegRsn;
  SipRegFlags mFlags;
  SipRegAssocUriList mAssocUriList;
  char mPathList[256];
  SipMultiAuthInfo mMultiAuthInfo;
  char mNonce[128];
  uint32_t mNonceCnt;
  char mOpaque[128];
};

static_assert(std::is_standard_layout<SipRegBkpBinding>::value &&
                  std::is_trivially_copyable<SipRegBkpBinding>::value,
              "SipRegBkpBinding is stored raw");
static_assert(sizeof(SipRegBkpBinding) == 5824, "SipRegBkpBinding");
static_assert(offsetof(SipRegBkpBinding, mContactInfoFlag) == 1288 &&
                  offsetof(SipRegBkpBinding, mCseq) == 1548 &&
                  offsetof(SipRegBkpBinding, mTimeInfo) == 1760 &&
                  offsetof(SipRegBkpBinding, mBindState) == 1816 &&
                  offsetof(SipRegBkpBinding, mUserPtr) == 1824 &&
                  offsetof(SipRegBkpBinding, mFlags) == 1836 &&
                  offsetof(SipRegBkpBinding, mAssocUriList) == 1840 &&
                  offsetof(SipRegBkpBinding, mPathList) == 3122 &&
                  offsetof(SipRegBkpBinding, mMultiAuthInfo) == 3380 &&
                  offsetof(SipRegBkpBinding, mNonce) == 5564 &&
                  offsetof(SipRegBkpBinding, mOpaque) == 5696,
              "SipRegBkpBinding layout");

// Longest MD5-ZQ nonce whose Base64 text, with its terminator, fits a binding's nonce.
constexpr uint16_t kSipRegMaxZqNonceLen = 93;
// Why a vector cannot be stored (a length or text past its array), null when it is sound.
const char *sipRegAuthInfoFault(const SipAuthInfo *v);

Boolean sipRegGetBkpCtx(SipRegBindCtx *pBindCtx, SipRegBkpBinding *pBkpBinding);
// Restores a backup into free slot uid of cluster clustId, after checking it whole: a record
// read back from a database is outside input.
Boolean sipRegSetBkpCtx(uint8_t clustId, int32_t uid, SipRegBkpBinding *pBkpBinding);

#include "sip/SipDlg/SipDlgEntity.h"

#include <cstring>
#include <new>

namespace {

SipDlgEntity *g_entity = nullptr;

}  // namespace

SipDlgEntity *SipDlgEntity::sGetInstance() {
  if (g_entity == nullptr) g_entity = new (std::nothrow) SipDlgEntity();
  if (g_entity == nullptr) {
    static SipDlgEntity invalid;
    invalid.mIsValid = uFalse;
    return &invalid;
  }
  return g_entity;
}

SipDlgEntity::SipDlgEntity() : mIsValid(uTrue), mStatus(), mUsage(), mSipEntity(nullptr) {}

SipDlgEntity::~SipDlgEntity() {
  if (g_entity == this) g_entity = nullptr;
  mIsValid = uFalse;
  memset(static_cast<void *>(mUsage), 0, sizeof(mUsage));
  mSipEntity = nullptr;
  mStatus = SipHaStatus();
}

SipDlgUsageInfo *SipDlgEntity::mUsageOf(SipDlgUsage usage) {
  if (usage != sipDlgUsage_Call && usage != sipDlgUsage_Subscription) return nullptr;
  SipDlgUsageInfo *u = &mUsage[usage];
  return u->mIsUsed == uTrue ? u : nullptr;
}

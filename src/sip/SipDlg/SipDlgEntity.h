// The dialog layer as one process-wide object: the stack it works for and the table of its
// usages (calls and subscriptions). Registration of the usages with the stack builds on it.
#pragma once

#include "base/Gen/GenUtil.h"
#include "sip/SipCom/SipEntity.h"
#include "sip/SipCom/SipType.h"
#include "sip/SipDlg/SipDlgEvt.h"

class SipDlgEntity {
 public:
  Boolean mIsValid;
  SipHaStatus mStatus;                      // not used by the layer
  SipDlgUsageInfo mUsage[sipDlgUsage_Max];  // by SipDlgUsage; entry 0 is never registered
  SipEntity *mSipEntity;

  // Never null: when making the entity fails, a static invalid one.
  static SipDlgEntity *sGetInstance();

  SipDlgEntity();
  ~SipDlgEntity();
  SipDlgEntity(const SipDlgEntity &) = delete;
  SipDlgEntity &operator=(const SipDlgEntity &) = delete;

  // The registered entry of a usage, or null.
  SipDlgUsageInfo *mUsageOf(SipDlgUsage usage);
};

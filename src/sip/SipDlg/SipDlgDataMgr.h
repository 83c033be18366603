// The one owner of the dialog layer's data. This part holds the capacities and the dialog
// segment that the record operations reach; creation, lookup, deletion and the switch-over
// are built on it.
#pragma once

#include <cstdint>

#include "base/Gen/GenUtil.h"
#include "sip/SipCom/SipType.h"
#include "sip/SipDlg/SipDlgShm.h"

class SipDlgDataMgr {
 public:
  Boolean mIsValid;
  SipCapaInfo mCapa;
  uint32_t mMaxDialog;  // dialogs per virtual cluster
  SipDlgShm *mShm;      // never released

  static SipDlgDataMgr *sGetInstance();

  SipDlgDataMgr();
  ~SipDlgDataMgr();
  SipDlgDataMgr(const SipDlgDataMgr &) = delete;
  SipDlgDataMgr &operator=(const SipDlgDataMgr &) = delete;

 private:
  static SipDlgDataMgr *sInstance;
};

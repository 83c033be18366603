#include "sip/SipDlg/SipDlgDataMgr.h"

#include <cstring>
#include <new>

SipDlgDataMgr *SipDlgDataMgr::sInstance = nullptr;

SipDlgDataMgr *SipDlgDataMgr::sGetInstance() {
  if (sInstance == nullptr) new (std::nothrow) SipDlgDataMgr();
  return sInstance;
}

SipDlgDataMgr::SipDlgDataMgr() : mIsValid(uTrue), mCapa(), mMaxDialog(0), mShm(nullptr) {
  sInstance = this;
}

// The segment stays: other instances and the mate's copy live in it.
SipDlgDataMgr::~SipDlgDataMgr() {
  if (sInstance == this) sInstance = nullptr;
  mIsValid = uFalse;
}

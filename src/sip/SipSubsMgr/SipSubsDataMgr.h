// The owner of the subscription store, reached through the manager entity. The context
// operations find the store here.
#pragma once

#include "base/Gen/GenUtil.h"
#include "sip/SipCom/SipType.h"
#include "sip/SipSubsMgr/SipSubsCtxMgr.h"

class SipSubsDataMgr {
 public:
  SipSubsCtxMgr *mSubsCtxMgr;

  SipSubsDataMgr() : mSubsCtxMgr(nullptr) {}
  ~SipSubsDataMgr() { mTerminate(); }
  SipSubsDataMgr(const SipSubsDataMgr &) = delete;
  SipSubsDataMgr &operator=(const SipSubsDataMgr &) = delete;

  // Makes the store when missing and opens it: as master when the capacities say this process
  // creates the segments, with the multi-subscription tables.
  Boolean mInitialize(SipCapaInfo *pCapaInfo);
  // Ends the store and releases it.
  void mTerminate();
};

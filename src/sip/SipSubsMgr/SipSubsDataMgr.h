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

  // Switch-over work on the contexts of one instance in a cluster's plane (SipSubsHa.cpp).
  void mLoadSubsCtx(uint8_t clustId, uint8_t instId);
  void mUnloadSubsCtx(uint8_t clustId, uint8_t instId);
  Boolean mRebuildMultiSubsUId(uint8_t clustId, uint8_t instId);
};

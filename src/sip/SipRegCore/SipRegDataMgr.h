// The registrar's data manager: owns the manager of the registrar's segment for the entity.
#pragma once

#include <cstdint>

#include "base/Gen/GenUtil.h"
#include "sip/SipCom/SipType.h"
#include "sip/SipRegCore/SipRegCtxMgr.h"

class SipRegDataMgr {
 public:
  SipRegCtxMgr *mRegCtxMgr;  // owned; null until mInitialize

  SipRegDataMgr();
  ~SipRegDataMgr();
  SipRegDataMgr(const SipRegDataMgr &) = delete;
  SipRegDataMgr &operator=(const SipRegDataMgr &) = delete;

  Boolean mInitialize(SipCapaInfo *pCapaInfo);
  void mTerminate();
  void mLoadBindCtx(uint8_t clustId, uint8_t instId);
  void mUnloadBindCtx(uint8_t clustId, uint8_t instId);
  void mCleanAorHash(uint8_t clustId, uint8_t instId);
  void mCleanPridHash(uint8_t clustId, uint8_t instId);
};

// The registrar's own segment manager, or null when the registrar has none.
SipRegCtxMgr *sipRegCtxMgr();

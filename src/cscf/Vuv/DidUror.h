// The process's one call-model main object, reached through DidUror::sInstance. It carries the
// identities the call-model utilities read; the start-up grows it.
#pragma once

#include <cstdint>

#include "cscf/CscfCom/CscfComENUM.h"
#include "platform/Scfg/ScfgType.h"

class SipEntity;

class DidUror {
 public:
  // Zeroed, and the one instance from now on.
  DidUror();
  ~DidUror();
  DidUror(const DidUror &) = delete;
  DidUror &operator=(const DidUror &) = delete;

  static DidUror *sInstance;  // null before the constructor runs

  IpcID mMyIpcID;  // this block instance's address
  xBlockID mBlkID;
  B_sysType mSysType;
  uint32_t mSystemID;  // system parameter "SYSTEMID"
  SipEntity *mSipEntity;

  // A fresh shared-table id: block id in bits 24-31, 0xff in bits 16-23, then the process-wide
  // 16-bit sequence (from 0, wrapping).
  uint32_t mAssignTblID();
};

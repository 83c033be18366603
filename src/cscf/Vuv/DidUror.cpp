#include "cscf/Vuv/DidUror.h"

namespace {

uint16_t s_tblSeq = 0;

}  // namespace

DidUror *DidUror::sInstance = nullptr;

DidUror::DidUror() : mBlkID(0), mSysType(SysType_none), mSystemID(0), mSipEntity(nullptr) {
  mMyIpcID.ipcid_i = 0;
  sInstance = this;
}

DidUror::~DidUror() {
  if (sInstance == this) sInstance = nullptr;
}

uint32_t DidUror::mAssignTblID() {
  return static_cast<uint32_t>(mBlkID) << 24 | 0xFFu << 16 | s_tblSeq++;
}

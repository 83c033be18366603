// The block framework's descriptor of a block instance, as the platform clients that can be
// started from it read it: world, inter-block entity, name, instance and inter-block id.
#pragma once

#include <cstdint>

#include "base/Bk/BkWorld.h"
#include "base/Gen/GenUtil.h"
#include "platform/Ipc/IpcType.h"

class IpcEntity;

struct BlkEntity {
  Boolean mIsValid;
  char *mBlkName;
  uint8_t mInstId;
  BkWorld *mBkWorld;
  IpcID mMyIpcId;
  IpcEntity *mIpcEntity;
};

// The configuration's ids and block-instance address as the HA client uses them: 8-bit ids of
// hosts, blocks, instances, clusters and servers, and the 4-byte IpcID (instance, block, host,
// filler) that also reads as one number.
#pragma once

#include <cstdint>

typedef uint8_t xHostID;
typedef uint8_t xBlockID;
typedef uint8_t xInstID;
typedef uint8_t xVClustID;
typedef uint8_t xVServerID;
typedef uint32_t xIpcID;

struct IpcIDStruct {
  xInstID mInstID;
  xBlockID mBlkID;
  xHostID mHostID;
  uint8_t mPadding;
};

union IpcID {
  IpcIDStruct ipcid_s;
  xIpcID ipcid_i;
};

static_assert(sizeof(IpcID) == 4, "IpcID is four bytes");

// What the block roles on the IPC peer stand-in share: the block found by name and its instances
// made reachable, the role's receive callback chained in front of the one before it, the
// check that a message is a whole body for the block, and the head of an answer.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/Ipc/IpcType.h"
#include "sim/ipcpeer/SimIpcPeer.h"

// The block named blkName; false without a peer, a name, or a block of that name.
bool simIpcRoleBlk(const SimIpcPeer *peer, const char *blkName, xBlockID *blk);
// Every instance of the block the topology gives (at most 255).
std::vector<uint32_t> simIpcRoleAllInsts(xBlockID blk);
// Instance inst of blk reachable on every relay channel, at the port the topology gives it.
bool simIpcRoleMakeLive(SimIpcPeer *peer, xBlockID blk, uint32_t inst);
// The block named blkName found and its instances in live (every one where live is empty) made
// reachable, as the manager shows instances once they registered.
bool simIpcRoleServe(SimIpcPeer *peer, const char *blkName, std::vector<uint32_t> live,
                     xBlockID *blk);

// Is r an outside message for block blk (not the messaging library's own)?
bool simIpcRoleForBlk(const SimIpcPeer::Rx &r, xBlockID blk);
// Does r carry a body of exactly size bytes, as its head says and as received?
bool simIpcRoleBodyIs(const SimIpcPeer::Rx &r, uint32_t size);

// The instance of blk a message addressed to dest reached on this host; one left to the relay
// counts as instance 0.
IpcPhysicalID simIpcRoleReached(const SimIpcPeer *peer, xBlockID blk, IpcAddrID dest);
// A zeroed head for a message from `from` back to `to` (its relay channel left open).
void simIpcRoleHead(IpcMsgHead *h, IpcMsgID id, IpcPhysicalID from, IpcPhysicalID to,
                    uint32_t bodyLen);

// A role's receive callback in front of the one the peer had; detach puts that one back.
class SimIpcRoleHook {
 public:
  using Fn = std::function<void(const SimIpcPeer::Rx &)>;
  void attach(SimIpcPeer *peer, Fn fn);
  void detach();

 private:
  SimIpcPeer *mPeer = nullptr;
  Fn mPrev;
};

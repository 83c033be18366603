/*
 * Gives simulated block roles their common steps on a SimIpcPeer: a block name is resolved through
 * the IPC configuration, its instances are written as reachable, and received messages are matched
 * and answered. simIpcRoleBlk has to succeed first, because the helpers that look up instances and
 * ports use ipcUtilConfig() without testing it. The hook chains a role into the peer's mOnRx.
 */
#include "sim/ipcpeer/SimIpcRole.h"

#include <cstring>

#include "platform/Ipc/IpcCfg.h"

bool simIpcRoleBlk(const SimIpcPeer *peer, const char *blkName, xBlockID *blk) {
  return peer != nullptr && blkName != nullptr && ipcUtilConfig() != nullptr &&
         ipcUtilConfig()->BlkName2ID(blkName, blk) == uTrue;
}

std::vector<uint32_t> simIpcRoleAllInsts(xBlockID blk) {
  int n = 0;
  ipcUtilConfig()->GetInstMaxOfBlk(blk, &n);
  std::vector<uint32_t> all;
  for (int i = 0; i < n && i < 255; i++) all.push_back(static_cast<uint32_t>(i));
  return all;
}

bool simIpcRoleMakeLive(SimIpcPeer *peer, xBlockID blk, uint32_t inst) {
  xui16 port = 0;
  ipcUtilConfig()->GetBlkID2Port(blk, &port, static_cast<xuc8>(inst));
  return peer->makeReachable(ipcMakePhID(peer->myHost(), blk, inst), port);
}

bool simIpcRoleServe(SimIpcPeer *peer, const char *blkName, std::vector<uint32_t> live,
                     xBlockID *blk) {
  if (!simIpcRoleBlk(peer, blkName, blk)) return false;
  if (live.empty()) live = simIpcRoleAllInsts(*blk);
  for (uint32_t inst : live) simIpcRoleMakeLive(peer, *blk, inst);
  return true;
}

bool simIpcRoleForBlk(const SimIpcPeer::Rx &r, xBlockID blk) {
  const IpcMsgHead &h = r.head();
  return !ipcIsInternalMsgID(h.mMsgID) && IpcPhysicalID(h.mDestID.value).u.mBlkID == blk;
}

bool simIpcRoleBodyIs(const SimIpcPeer::Rx &r, uint32_t size) {
  const size_t len = r.mBytes.size() - IPC_MSG_HEAD_LEN;
  // Received bytes beyond size are tolerated; the length in the head must match exactly.
  return r.head().mBodyLen == size && len >= size;
}

IpcPhysicalID simIpcRoleReached(const SimIpcPeer *peer, xBlockID blk, IpcAddrID dest) {
  IpcPhysicalID d(dest.value);
  const uint32_t inst = d.u.mInstID < IPC_INST_NOT_SPEC ? d.u.mInstID : 0;
  return ipcMakePhID(peer->myHost(), blk, inst);
}

void simIpcRoleHead(IpcMsgHead *h, IpcMsgID id, IpcPhysicalID from, IpcPhysicalID to,
                    uint32_t bodyLen) {
  memset(static_cast<void *>(h), 0, sizeof(*h));
  h->mMsgID = id;
  h->mSrcID = IpcAddrID(from.value);
  // The parameter is a copy, so the caller's ID keeps its channel.
  to.u.mRdmID = IPC_RDM_NOT_SPEC;
  h->mDestID = IpcAddrID(to.value);
  h->mBodyLen = bodyLen;
}

void SimIpcRoleHook::attach(SimIpcPeer *peer, Fn fn) {
  // Without this, a second attach to the same peer would save this hook's own lambda as mPrev, and
  // it would call itself without end.
  detach();
  mPeer = peer;
  mPrev = peer->mOnRx;
  // The lambda holds this, so the hook must stay alive and in place until detach.
  peer->mOnRx = [this, fn](const SimIpcPeer::Rx &r) {
    fn(r);
    if (mPrev) mPrev(r);
  };
}

void SimIpcRoleHook::detach() {
  // Hooks on one peer come off in reverse order: restoring mPrev drops whatever was attached in
  // front since.
  if (mPeer != nullptr) mPeer->mOnRx = mPrev;
  mPeer = nullptr;
  mPrev = nullptr;
}

/*
 * Collects the charging records sent to one block of the peer's host. attach finds the block,
 * marks the wanted instances reachable and hooks onRx into the peer; onRx then counts a message or
 * copies it into mRecords. Reachability goes through setLive, which needs an attached peer and
 * changes the peer's IPC tables, so it can be switched between messages.
 */
#include "sim/vara/SimVara.h"

#include <cstring>

#include "platform/Ipc/IpcCfg.h"

bool SimVara::attach(SimIpcPeer *peer, std::vector<uint32_t> live, const char *blkName) {
  detach();
  xBlockID blk = 0;
  if (!simIpcRoleBlk(peer, blkName, &blk)) return false;
  const std::vector<uint32_t> all = simIpcRoleAllInsts(blk);
  // The instance count, which refuseAll later walks from 0.
  mInstMax = static_cast<int>(all.size());
  mPeer = peer;
  mBlk = blk;
  if (live.empty()) live = all;
  // Messages are routed only to instances the IPC segment shows alive, as the manager would
  // once they registered.
  for (uint32_t inst : live) setLive(inst, true);
  mHook.attach(peer, [this](const SimIpcPeer::Rx &r) { onRx(r); });
  return true;
}

void SimVara::detach() {
  mHook.detach();
  mPeer = nullptr;
}

uint16_t SimVara::portOf(uint32_t inst) const {
  xui16 port = 0;
  ipcUtilConfig()->GetBlkID2Port(mBlk, &port, static_cast<xuc8>(inst));
  return port;
}

bool SimVara::setLive(uint32_t inst, bool live) {
  // 255 stands for any instance, so it cannot be marked itself.
  if (mPeer == nullptr || inst >= 255) return false;
  IpcPhysicalID ph = ipcMakePhID(mPeer->myHost(), mBlk, inst);
  if (live) return mPeer->makeReachable(ph, portOf(inst));
  // A row that was never there is as good as a removed one.
  mPeer->writer().removeGBlk(ph);
  mPeer->writer().removeLBlk(mBlk, static_cast<xInstID>(inst));
  return true;
}

bool SimVara::refuseAll() {
  bool ok = true;
  // setLive stands before the && so that it still runs for the remaining instances after one has
  // failed.
  for (int i = 0; i < mInstMax; i++) ok = setLive(static_cast<uint32_t>(i), false) && ok;
  return ok;
}

void SimVara::onRx(const SimIpcPeer::Rx &r) {
  if (!simIpcRoleForBlk(r, mBlk)) return;
  const IpcMsgHead &h = r.head();
  if (h.mMsgID != CSCF_nfChargingInfo) {
    mOther++;
    return;
  }
  // Checked before mSilent, so a malformed record counts in mBadBodies even while the block is
  // silent.
  if (!simIpcRoleBodyIs(r, sizeof(CSCF_ChargingInfo_NF))) {
    mBadBodies++;
    return;
  }
  if (mSilent) {
    mDropped++;
    return;
  }
  // Made in the slot of the oldest record kept.
  Record &rec = mRecords.next();
  memcpy(static_cast<void *>(&rec.mBody), r.body(), sizeof(rec.mBody));
  rec.mSeqNum = h.mSeqNum;
  rec.mUserParm = h.mUserParm;
  rec.mDest = h.mDestID;
  rec.mSrc = IpcPhysicalID(h.mSrcID.value);
  rec.mVia = r.mAs;
  if (mOnRecord) mOnRecord(rec);
}

// The pointers lead into mRecords, whose slots are reused, so use them before further records
// arrive.
std::vector<const SimVara::Record *> SimVara::byTicket(B_CallTicketType t) const {
  std::vector<const Record *> out;
  for (const Record &r : mRecords)
    if (r.ticket() == t) out.push_back(&r);
  return out;
}

std::vector<const SimVara::Record *> SimVara::byCtxId(uint64_t ctxId) const {
  std::vector<const Record *> out;
  for (const Record &r : mRecords)
    if (r.ctxId() == ctxId) out.push_back(&r);
  return out;
}

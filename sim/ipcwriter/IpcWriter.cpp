/*
 * Creates the IPC segment in the manager's form and writes its tables through one IpcShm object,
 * which exists only between a successful open() and close(). The row methods return false while
 * there is none. Host and channel rows go into arrays by index, block rows into hashes by a key
 * built from the address, and the two static builders prepare block rows for a caller to write.
 */
#include "sim/ipcwriter/IpcWriter.h"

#include <cstring>
#include <new>

#include "base/Util/ULog.h"
#include "platform/Scfg/Scfg.h"

bool SimIpcWriter::open(xHostID myHost) {
  if (mShm != nullptr) return false;
  // The key is looked up in the configuration segment when there is one.
  bool opened = scfgOpen() == scfgRtnSucc;
  mShm = new (std::nothrow) IpcShm(IpcEntityChoice_IPCSM, myHost);
  if (opened) scfgClose();
  if (mShm == nullptr || mShm->mIsValid != uTrue) {
    ULOG(APP, MAJ, "SimIpcWriter : IPC segment creation or layout fail");
    // Covers both failures: close() returns at once on a null object and otherwise releases what a
    // half-done creation left.
    close();
    return false;
  }
  return true;
}

void SimIpcWriter::close() {
  if (mShm == nullptr) return;
  // A negative id counts as no segment to remove; the object is freed either way.
  if (mShm->mShmID >= 0) mShm->mDeleteShms();
  delete mShm;
  mShm = nullptr;
}

bool SimIpcWriter::setHost(const IpcHostInfo &row) {
  if (mShm == nullptr) return false;
  IpcHostInfo copy = row;
  return mShm->mShmHostInfoArray->mISet(&copy, row.mHostID, nullptr, uTrue) != nullptr;
}

bool SimIpcWriter::setRdm(const IpcRdmInfo &row) {
  if (mShm == nullptr) return false;
  IpcRdmInfo *copy = new (std::nothrow) IpcRdmInfo(row);
  bool ok =
      copy != nullptr && mShm->mShmRdmInfoArray->mISet(copy, row.mChID, nullptr, uTrue) != nullptr;
  delete copy;
  return ok;
}

bool SimIpcWriter::setLBlk(const IpcLBlkInfo &row) {
  if (mShm == nullptr) return false;
  // The host is not part of this key, so rows for the same block and instance on two hosts share
  // one place.
  IpcLBlkInfoKey key = {static_cast<uint8_t>(row.mPhID.u.mBlkID),
                        static_cast<uint8_t>(row.mPhID.u.mInstID)};
  IpcLBlkInfo copy = row;
  IpcLBlkInfoShmHash *h = mShm->mShmLBlkInfoHash;
  if (h->mLookup(&key, sizeof(key), nullptr, nullptr, nullptr, uFalse) == uTrue)
    return h->mUpdate(&key, sizeof(key), &copy, nullptr, nullptr) == uTrue;
  return h->mInsert(&key, sizeof(key), &copy, nullptr, nullptr) != nullptr;
}

bool SimIpcWriter::setGBlk(const IpcGBlkInfo &row) {
  if (mShm == nullptr) return false;
  // The key is rebuilt from host, block and instance, so a relay channel carried in row.mPhID does
  // not lead to a second row.
  IpcPhysicalID key = ipcMakePhID(row.mPhID.u.mHostID, row.mPhID.u.mBlkID, row.mPhID.u.mInstID);
  IpcGBlkInfo copy = row;
  IpcGBlkInfoShmHash *h = mShm->mShmGBlkInfoHash;
  if (h->mLookup(&key.value, 4, nullptr, nullptr, nullptr, uFalse) == uTrue)
    return h->mUpdate(&key.value, 4, &copy, nullptr, nullptr) == uTrue;
  return h->mInsert(&key.value, 4, &copy, nullptr, nullptr) != nullptr;
}

bool SimIpcWriter::removeLBlk(xBlockID blk, xInstID inst) {
  if (mShm == nullptr) return false;
  IpcLBlkInfoKey key = {blk, inst};
  return mShm->mShmLBlkInfoHash->mDelete(&key, sizeof(key)) == uTrue;
}

bool SimIpcWriter::removeGBlk(IpcPhysicalID phID) {
  if (mShm == nullptr) return false;
  IpcPhysicalID key = ipcMakePhID(phID.u.mHostID, phID.u.mBlkID, phID.u.mInstID);
  return mShm->mShmGBlkInfoHash->mDelete(&key.value, 4) == uTrue;
}

IpcLBlkInfo SimIpcWriter::activeLBlk(IpcPhysicalID phID, uint16_t port, unsigned channels) {
  IpcLBlkInfo r;
  // Channels from `channels` up keep the zero state set here, and the loop below stops at
  // IPC_MAX_RDM_NUM to stay within mRdmChState.
  memset(static_cast<void *>(&r), 0, sizeof(r));
  r.mPhID = ipcMakePhID(phID.u.mHostID, phID.u.mBlkID, phID.u.mInstID);
  r.mPort = port;
  r.mState = IpcBlkState_ACTIVE;
  for (unsigned c = 0; c < channels && c < IPC_MAX_RDM_NUM; c++)
    r.mRdmChState[c] = IpcConnState_CONNECTED;
  return r;
}

IpcGBlkInfo SimIpcWriter::activeGBlk(IpcPhysicalID phID, uint16_t port, unsigned channels) {
  IpcGBlkInfo r;
  IpcLBlkInfo l = activeLBlk(phID, port, channels);
  // Relies on IpcGBlkInfo having the same layout as the start of IpcLBlkInfo and being no larger;
  // a change to either struct must keep that.
  memcpy(static_cast<void *>(&r), &l, sizeof(r));
  return r;
}

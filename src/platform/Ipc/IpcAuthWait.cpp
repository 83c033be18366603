// Accepted connections that have not yet sent their authentication request. A peer sends it
// as soon as it is connected; a client that connects and stays silent would otherwise hold a
// descriptor and a connection for ever, and a flood of them the whole process. So only so many
// may wait at once (the oldest is closed for a newer one) and none longer than a few seconds;
// what was closed is reported in one line per sweep, never one a connection.
#include <time.h>

#include <cstdio>
#include <cstdlib>

#include "base/Bk/BkClock.h"
#include "base/Bk/BkNet.h"
#include "base/Bk/BkTTm.h"
#include "base/Util/ULog.h"
#include "platform/Ipc/IpcCfg.h"
#include "platform/Ipc/IpcConn.h"
#include "platform/Ipc/IpcEntity.h"

namespace {

int64_t nowMs() {
  timespec ts{};
  bkClockGetTime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

Boolean sweepFn(BkTTm *tm) {
  IpcEntity *entity = tm != nullptr ? static_cast<IpcEntity *>(tm->mUserPtr) : nullptr;
  return entity != nullptr ? entity->mAuthWaitSweep() : uFalse;
}

// The waiting connection of an entry, or null when it has since authenticated or gone.
IpcConn *stillWaiting(IpcEntity *entity, const IpcEntity::AuthWait &w) {
  IpcConn *c = nullptr;
  if (entity->mConnArray->mFind(w.mConnArrayID, &c, nullptr) != uTrue || c == nullptr)
    return nullptr;
  return c->mAuthWaitSeq == w.mSeq ? c : nullptr;
}

// Closes a connection that never spoke, at once and without a report to the application (it
// never was a peer of it); its peer address is kept for the summary.
void closeSilent(IpcEntity *entity, IpcConn *conn) {
  BkCTCPConn *tconn = conn->uc.mTCP;
  if (tconn != nullptr) {
    BkCTCPConnInfo info;
    if (bkCTCPConnGetInfo(tconn, &info) == bkRtn_SUCCESS)
      bkUtilGetSockAddr(&info.mPeerAddr.mBkAddr, uFalse, entity->mAuthLastPeer,
                        sizeof(entity->mAuthLastPeer));
    // Nothing is owed to it: no linger of the soft close.
    tconn->mIsSoftClose = uFalse;
  }
  entity->mFreeConn(conn);
}

}  // namespace

uint32_t ipcUtilParamU32(const char *name, uint32_t def, uint32_t lo, uint32_t hi) {
  char value[64] = {};
  if (ipcUtilConfig()->GetParamValue(name, value) != uTrue || value[0] == '\0') return def;
  char *end = nullptr;
  unsigned long long v = strtoull(value, &end, 0);
  if (end == value || *end != '\0' || value[0] == '-' || v < lo || v > hi) {
    ULOG(LIBIPCA, MIN, "<ipcUtilParamU32> invalid %s(%s), default(%u) used", name, value, def);
    return def;
  }
  return static_cast<uint32_t>(v);
}

void IpcEntity::mAuthWaitAdd(IpcConn *conn) {
  if (conn == nullptr) return;
  // Room for the new one: the oldest still waiting goes.
  while (mAuthWaitNum >= mAuthWaitMax && !mAuthWaits.empty()) {
    AuthWait oldest = mAuthWaits.front();
    mAuthWaits.pop_front();
    IpcConn *c = stillWaiting(this, oldest);
    if (c == nullptr) continue;
    mAuthEvicted++;
    closeSilent(this, c);
  }
  conn->mAuthWaitSeq = ++mAuthWaitSeq;
  mAuthWaitNum++;
  mAuthWaits.push_back(AuthWait{conn->mConnArrayID, conn->mAuthWaitSeq, nowMs() + mAuthWaitMs});
  if (mAuthWaitTmrID == 0 &&
      mSetRepeatTimer(IPC_AUTH_WAIT_SWEEP_MS, sweepFn, &mAuthWaitTmrID) != uTrue)
    ULOG(LIBIPCA, MIN, "<IpcEntity::mAuthWaitAdd> bkTTmSet(%u) Fail",
         static_cast<unsigned>(IPC_AUTH_WAIT_SWEEP_MS));
}

void IpcEntity::mAuthWaitEnd(IpcConn *conn) {
  if (conn == nullptr || conn->mAuthWaitSeq == 0) return;
  conn->mAuthWaitSeq = 0;
  if (mAuthWaitNum > 0) mAuthWaitNum--;
}

Boolean IpcEntity::mAuthWaitSweep() {
  const int64_t now = nowMs();
  while (!mAuthWaits.empty()) {
    AuthWait w = mAuthWaits.front();
    IpcConn *c = stillWaiting(this, w);
    if (c != nullptr && w.mDeadlineMs > now) break;
    mAuthWaits.pop_front();
    if (c == nullptr) continue;
    mAuthTimedOut++;
    closeSilent(this, c);
  }
  if (mAuthTimedOut != 0 || mAuthEvicted != 0) {
    ULOG(APP, MAJ,
         "<IpcEntity::mAuthWaitSweep> closed %u connections not authenticated within %u ms and "
         "%u past %u waiting; last peer(%s)",
         mAuthTimedOut, mAuthWaitMs, mAuthEvicted, mAuthWaitMax, mAuthLastPeer);
    mAuthTimedOut = mAuthEvicted = 0;
  }
  if (!mAuthWaits.empty()) return uTrue;
  mAuthWaitTmrID = 0;
  return uFalse;
}

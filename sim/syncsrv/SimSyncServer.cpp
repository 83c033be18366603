/*
 * Accepts client connections of the sync service and keeps the heads and records of the messages
 * they send. start() gives the library this object as its user pointer; sRead and sEvent fetch it
 * back and pass control to onRead, which records, and onEvent, which keeps mPeers current. The
 * event world normally triggers the reads, while drain() calls the same connection handlers
 * directly, so both ways record alike. What was recorded outlives stop().
 */
#include "sim/syncsrv/SimSyncServer.h"

#include <poll.h>

#include <cstring>
#include <memory>

#include "base/Bk/BkCTCPServer.h"
#include "base/Util/ULog.h"

bool SimSyncServer::start(BkWorld *world, uint16_t port, const char *host) {
  stop();
  mWorld = world;
  BkCTCPInitOpt copt;
  bkCTCPInitOptSetDefault(&copt);
  copt.mHandleHead = gssMsgHeadHandle;
  copt.mHeadLen = GSS_MSG_HEAD_LEN;
  // A wake-up serves every message a connection holds, not one a loop pass.
  copt.mOnePollRcvNum = 256;
  if (bkCTCPInit(world, bkCTCPEntityHead, sRead, sEvent, this, &copt, &mEnt) != bkRtn_SUCCESS) {
    mEnt = nullptr;
    return false;
  }
  char name[64];
  snprintf(name, sizeof(name), "%s", host != nullptr ? host : "localhost");
  BkIPvMode mode = strcmp(name, "localhost6") == 0 ? bkIPvModeV6 : bkIPvModeV4;
  mSrv = bkCTCPEntityInitializeServer(mEnt, name, port, 0, nullptr, uFalse, uFalse, 1, mode);
  if (mSrv == nullptr) {
    stop();
    return false;
  }
  mPort = mSrv->mPortNum;
  return true;
}

void SimSyncServer::stop() {
  if (mEnt != nullptr) bkCTCPDestroy(mEnt);
  mEnt = nullptr;
  mSrv = nullptr;
  mPeers.clear();
}

// The list is swapped out first, so an onEvent() raised by a disconnect request cannot change the
// vector being walked. A connection whose key differs from the one noted at connect is no longer
// the same connection and is left alone.
void SimSyncServer::drop() {
  std::vector<Peer> peers;
  peers.swap(mPeers);
  for (const Peer &p : peers)
    if (p.mConn->mMagicKey == p.mKey) bkCTCPRequestDisConn(mEnt, p.mConn);
}

size_t SimSyncServer::drain() {
  const size_t before = mHeads.total();
  // A pass reads what each connection holds; a connection the read ends leaves mPeers.
  for (bool more = true; more;) {
    more = false;
    // Walks a copy, because a handler that ends a connection can erase from mPeers.
    const std::vector<Peer> peers = mPeers;
    for (const Peer &p : peers) {
      if (p.mConn->mMagicKey != p.mKey) continue;
      BkSensorRdFd *s = p.mConn->mSensorRdFd;
      if (s == nullptr || s->mHandleRdFd == nullptr) continue;
      pollfd pf{s->mFd, POLLIN, 0};
      // A nonzero mPending goes to the handler without asking poll(); otherwise the zero timeout
      // keeps an idle connection from blocking the pass.
      if (s->mPending == 0 && (poll(&pf, 1, 0) <= 0 || pf.revents == 0)) continue;
      const size_t had = mHeads.total();
      s->mHandleRdFd(mWorld, s);
      // Another pass while this one brought something or ended the connection.
      if (mHeads.total() != had || p.mConn->mMagicKey != p.mKey) more = true;
    }
  }
  return mHeads.total() - before;
}

size_t SimSyncServer::count(uint32_t msgId) const {
  size_t n = 0;
  for (const GssMsgHead &h : mHeads) n += h.mMsgId == msgId;
  return n;
}

void SimSyncServer::sRead(BkCTCPEntity *ent, BkCTCPConn *conn, char *buff, unsigned int len) {
  void *p = nullptr;
  if (bkCTCPGetUserPtr(ent, &p) == bkRtn_SUCCESS && p != nullptr)
    static_cast<SimSyncServer *>(p)->onRead(conn, buff, len);
}

void SimSyncServer::sEvent(BkCTCPEntity *ent, BkCTCPConn *conn, BkCTCPState state) {
  void *p = nullptr;
  if (bkCTCPGetUserPtr(ent, &p) == bkRtn_SUCCESS && p != nullptr)
    static_cast<SimSyncServer *>(p)->onEvent(conn, state);
}

void SimSyncServer::onEvent(BkCTCPConn *conn, BkCTCPState state) {
  if (conn->mChoice != bkCTCPChoiceGClient) return;
  if (state == bkCTCPStateCONNECTED) {
    mPeers.push_back(Peer{conn, conn->mMagicKey});
    return;
  }
  // Every state other than connected removes the peer. After drop() the list is already empty and
  // nothing is found.
  for (size_t i = 0; i < mPeers.size(); i++)
    if (mPeers[i].mConn == conn && mPeers[i].mKey == conn->mMagicKey) {
      mPeers.erase(mPeers.begin() + static_cast<long>(i));
      return;
    }
}

void SimSyncServer::onRead(BkCTCPConn *, char *buff, unsigned int len) {
  if (len < GSS_MSG_HEAD_LEN || len > GSS_MSG_MAX_LEN) {
    mBad++;
    return;
  }
  // The message is read in a buffer of the server's, zero after it as far as any message went:
  // the reader stays inside it.
  if (!mMsg) {
    mMsg.reset(new GssMsg);
    memset(mMsg->u.value, 0, GSS_MSG_MAX_LEN);
    mMsgUsed = 0;
  }
  GssMsg *m = mMsg.get();
  memcpy(m->u.value, buff, len);
  // Only the tail left by the previous message needs clearing: after 300 bytes, a message of 120
  // clears bytes 120 to 299. This precedes the checks below, so a refused message leaves mMsgUsed
  // right too.
  if (mMsgUsed > len) memset(m->u.value + len, 0, mMsgUsed - len);
  mMsgUsed = len;
  GssMsgHead h = m->u.mHead;
  if (h.mSize != len) {
    mBad++;
    return;
  }
  if (h.mMsgId != GSS_MSG_ID_TBL_INFO && h.mMsgId != GSS_MSG_ID_CHG_INFO) {
    mBad++;
    return;
  }
  mHeads.push_back(h);
  uint32_t n = 0;
  void *p = nullptr;
  while (m->mGetNextInfo(&p) == uTrue) {
    if (h.mMsgId == GSS_MSG_ID_TBL_INFO) {
      GssMsgTblInfo t;
      memcpy(&t, p, sizeof(t));
      mTables.push_back(t);
    } else {
      GenShmChgInfo c;
      memcpy(&c, p, sizeof(c));
      mChanges.push_back(c);
    }
    n++;
  }
  // A wrong record count raises mBad, but the head and the records read stay, and mOnMsg still
  // runs.
  if (n != h.mInfoCnt) mBad++;
  if (mOnMsg) mOnMsg(h);
}

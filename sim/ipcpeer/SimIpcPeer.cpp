/*
 * Plays the ICSM block and its ICRD relays towards processes that connect over IPC. Each listener
 * stands for one block instance, and the transport callbacks find it through the connection's user
 * pointer. A connection becomes a peer when accepted and can be sent to by instance once its
 * authentication request is accepted. Incoming messages are recorded in host order in mRx, then
 * answered or relayed, then shown to mOnRx. Outgoing ones pass through sendOn, which converts them
 * to network order and either writes them or adds them to the bytes held for that connection.
 */
#include "sim/ipcpeer/SimIpcPeer.h"

#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/Bk/BkCTCPServer.h"
#include "base/Util/ULog.h"
#include "platform/Ipc/IpcCfg.h"
#include "platform/Ipc/IpcConn.h"
#include "platform/Ipc/IpcEntity.h"
#include "platform/Ipc/IpcInternal.h"
#include "platform/Ipc/IpcMsg.h"

using namespace ipcmsgid;

namespace {

// Compares host, block and instance only, so two addresses that differ in another field still
// count as the same endpoint.
bool sameInstance(IpcPhysicalID a, IpcPhysicalID b) {
  return a.u.mHostID == b.u.mHostID && a.u.mBlkID == b.u.mBlkID && a.u.mInstID == b.u.mInstID;
}

// A host-order message with its head and body.
struct Out {
  alignas(8) char mBuf[IPC_MSG_HEAD_LEN + 64];
  IpcMsg *msg() { return reinterpret_cast<IpcMsg *>(mBuf); }
  // The buffer is zeroed first, so head fields not named here and body bytes the caller leaves
  // alone go out as zero. The body must fit in the 64 bytes behind the head; bodyLen is not
  // checked against them.
  Out(IpcMsgID id, uint32_t src, uint32_t dest, uint32_t bodyLen) {
    memset(mBuf, 0, sizeof(mBuf));
    IpcMsgHead *h = reinterpret_cast<IpcMsgHead *>(mBuf);
    h->mMsgID = id;
    h->mSrcID.value = src;
    h->mDestID.value = dest;
    h->mBodyLen = bodyLen;
  }
};

}  // namespace

// Begins with stop(), so a second start does not inherit listeners, peers or held bytes. The
// topology is read first, then the shared records are written if layOut is set, and the sockets
// come last. A failure after the topology check undoes everything through stop().
bool SimIpcPeer::start(BkWorld *world, bool layOut) {
  stop();
  mWorld = world;
  mMult = ipcUtilAccessMultiplier();
  IpcConfigBase *cfg = ipcUtilConfig();
  IpcID sm, rdm;
  int relays = 0;
  // Zero relays is accepted and leaves ICSM as the only listener. The upper limit matters because
  // the relay number indexes mRdmPort below.
  if (cfg->GetMyIpcID("ICSM", 0, &sm) != uTrue || cfg->GetMyIpcID("ICRD", 0, &rdm) != uTrue ||
      cfg->GetInstMaxOfBlk("ICRD", &relays) != uTrue || relays < 0 ||
      relays > static_cast<int>(IPC_MAX_RDM_NUM)) {
    ULOG(APP, MIN, "SimIpcPeer] no ICSM or ICRD in the topology");
    return false;
  }
  mSmID = ipcIpcID2PhID(sm, 0);
  mRdmBlk = rdm.ipcid_s.mBlkID;
  mRelayNum = static_cast<uint32_t>(relays);
  if (cfg->GetIpcIpMode(myHost(), &mMode) != uTrue) mMode = bkIPvModeV4;
  if (layOut) {
    if (!mWriter.open(myHost())) return false;
    IpcHostInfo h;
    memset(static_cast<void *>(&h), 0, sizeof(h));
    h.mHostID = myHost();
    h.mMaxRdmNum = static_cast<uint8_t>(mRelayNum);
    h.mState = IpcHostState_AVAIL;
    char name[64] = {};
    cfg->HostID2Name(myHost(), name);
    // At most one byte less than the field is copied, so the zero from the memset above remains as
    // the terminator.
    memcpy(h.mHostName, name, strnlen(name, sizeof(h.mHostName) - 1));
    xui16 port = 0;
    cfg->GetBlkID2Port(static_cast<xBlockID>(mSmID.u.mBlkID), &port, 0);
    h.mSmPort = port;
    for (uint32_t c = 0; c < mRelayNum; c++) {
      cfg->GetBlkID2Port(mRdmBlk, &port, static_cast<xuc8>(c));
      h.mRdmPort[c] = port;
    }
    bool ok = mWriter.setHost(h);
    for (uint32_t c = 0; ok && c < mRelayNum; c++) {
      std::unique_ptr<IpcRdmInfo> r(new IpcRdmInfo());
      memset(static_cast<void *>(r.get()), 0, sizeof(IpcRdmInfo));
      r->mHostID = myHost();
      r->mChID = static_cast<uint8_t>(c);
      r->mState = IpcBlkState_ACTIVE;
      ok = mWriter.setRdm(*r);
    }
    if (!ok) {
      stop();
      return false;
    }
  }
  BkCTCPInitOpt copt;
  bkCTCPInitOptSetDefault(&copt);
  // The transport learns from this function how many body bytes follow a head, and so delivers
  // whole messages to sRead.
  copt.mHandleHead = ipcConnCTCPHandleHead;
  copt.mHeadLen = IPC_MSG_HEAD_LEN;
  copt.mQueueLen = 1048576;
  // A wake-up serves every message a connection holds, not one a loop pass.
  copt.mOnePollRcvNum = kReadsAWakeUp;
  if (bkCTCPInit(world, bkCTCPEntityHead, sRead, sEvent, this, &copt, &mEnt) != bkRtn_SUCCESS) {
    mEnt = nullptr;
    stop();
    return false;
  }
  xui16 port = 0;
  bool ok = cfg->GetBlkID2Port(static_cast<xBlockID>(mSmID.u.mBlkID), &port, 0) == uTrue &&
            listen(mSmID, port);
  // Relay c listens on the port of ICRD instance c; the loop ends at the first port that is
  // missing or cannot be opened.
  for (uint32_t c = 0; ok && c < mRelayNum; c++)
    ok =
        cfg->GetBlkID2Port(mRdmBlk, &port, static_cast<xuc8>(c)) == uTrue && listen(rdmID(c), port);
  if (!ok) {
    ULOG(APP, MIN, "SimIpcPeer] cannot listen as ICSM or ICRD");
    stop();
  }
  return ok;
}

// The timer goes first, since it carries a pointer to this object. The entity goes before the
// listeners, since its connections carry Listener pointers that the callbacks follow. Peers and
// left messages point to listeners too and are cleared before them. It can be called repeatedly or
// before any start.
void SimIpcPeer::stop() {
  if (mLeftTimer != nullptr && mWorld != nullptr) bkWorldUnregister(mWorld, mLeftTimer);
  mLeftTimer = nullptr;
  mLeft.clear();
  if (mEnt != nullptr) bkCTCPDestroy(mEnt);
  mEnt = nullptr;
  mPeers.clear();
  mListeners.clear();
  mWriter.close();
  mHeld.clear();
  mHolding = false;
}

IpcPhysicalID SimIpcPeer::rdmID(uint32_t ch) const {
  return ipcMakePhID(mSmID.u.mHostID, mRdmBlk, ch);
}

bool SimIpcPeer::listen(IpcPhysicalID as, uint16_t port, const char *addr, BkIPvMode mode,
                        uint32_t readsPerPass) {
  // The listener lives on the heap so that its address stays the same while mListeners grows: the
  // transport, the peers and the left messages all hold that pointer.
  std::unique_ptr<Listener> l(new Listener{this, as, port, nullptr});
  BkCTCPInitServerOpt sopt;
  bkCTCPInitServerOptSetDefault(&sopt);
  sopt.mOnePollRcvNum = readsPerPass;
  char name[64];
  if (addr != nullptr) {
    snprintf(name, sizeof(name), "%s", addr);
  } else {
    snprintf(name, sizeof(name), "%s", mMode == bkIPvModeV6 ? "localhost6" : "localhost");
    // Without an address the mode argument is overridden by the host's configured mode, so that it
    // fits the loopback name chosen.
    mode = mMode;
  }
  if (bkCTCPInitializeServer(mEnt, mode, name, port, l.get(), &sopt, &l->mSrv) != bkRtn_SUCCESS)
    return false;
  mListeners.push_back(std::move(l));
  return true;
}

bool SimIpcPeer::listenAs(const char *blkName, xInstID inst, xHostID host, uint32_t readsPerPass) {
  if (mEnt == nullptr || blkName == nullptr) return false;
  IpcConfigBase *cfg = ipcUtilConfig();
  xBlockID blk = 0;
  xui16 port = 0;
  if (cfg->BlkName2ID(blkName, &blk) != uTrue || cfg->GetBlkID2Port(blk, &port, inst) != uTrue)
    return false;
  // An instance of this host listens on loopback and is recorded under the real host id, even when
  // the caller passed IPC_HOST_LOCAL; otherwise later comparisons with physical addresses would
  // miss it. Another host's instance listens on the address the configuration gives for that host.
  if (host == IPC_HOST_LOCAL || host == myHost())
    return listen(ipcMakePhID(myHost(), blk, inst), port, nullptr, bkIPvModeV4, readsPerPass);
  char addr[64] = {};
  BkIPvMode mode = bkIPvModeV4;
  if (cfg->HostID2IpcAddr(host, &mode, addr, sizeof(addr)) != uTrue) return false;
  return listen(ipcMakePhID(host, blk, inst), port, addr, mode, readsPerPass);
}

// The global record is written for any block, the local one only for a block of this host. If the
// global write fails, the local one is not tried.
bool SimIpcPeer::makeReachable(IpcPhysicalID ph, uint16_t port) {
  return mWriter.setGBlk(SimIpcWriter::activeGBlk(ph, port, mRelayNum)) &&
         (ph.u.mHostID != mSmID.u.mHostID ||
          mWriter.setLBlk(SimIpcWriter::activeLBlk(ph, port, mRelayNum)));
}

// The key is compared as well as the pointer because a connection slot can be reused: a peer of
// the earlier connection must not be taken for the new one.
SimIpcPeer::Peer *SimIpcPeer::findPeer(BkCTCPConn *conn) {
  for (Peer &p : mPeers)
    if (p.mConn == conn && p.mKey == conn->mMagicKey) return &p;
  return nullptr;
}

bool SimIpcPeer::sendOn(BkCTCPConn *conn, const IpcMsg *msg) {
  return sendOn(conn, msg->mHead, msg->mBody);
}

// Takes the head in host order and leaves the caller's copy unchanged. While mHolding is set, true
// means the message was queued, and a failed write shows only when the bytes are sent.
bool SimIpcPeer::sendOn(BkCTCPConn *conn, const IpcMsgHead &head, const void *body) {
  if (head.mBodyLen > IPC_MSG_BODY_LEN || (body == nullptr && head.mBodyLen != 0)) return false;
  const uint32_t len = IPC_MSG_HEAD_LEN + head.mBodyLen;
  // Turned to network order in the peer's own buffer, kept from one send to the next, or
  // behind what waits on the connection.
  std::vector<char> *wire = &mWire;
  size_t at = 0;
  Held *h = nullptr;
  if (mHolding) {
    // An entry for the same slot is reused if its key still matches or it holds nothing; bytes
    // waiting for an earlier connection are never mixed with those for the new one.
    for (Held &x : mHeld)
      if (x.mConn == conn && (x.mKey == conn->mMagicKey || x.mBytes.empty())) h = &x;
    if (h == nullptr) {
      mHeld.push_back({conn, conn->mMagicKey, {}});
      h = &mHeld.back();
    }
    h->mKey = conn->mMagicKey;
    // One write takes so much: what waits goes first.
    if (h->mBytes.size() + len > std::min<uint32_t>(mEnt->mMaxWriteHandleBufSize, 0xFFFF) &&
        !sendHeld(h))
      return false;
    wire = &h->mBytes;
    // Read after the possible sendHeld, which empties the buffer and so moves the place for the
    // new message back to 0.
    at = wire->size();
  }
  wire->resize(at + len);
  char *p = wire->data() + at;
  memcpy(p, &head, IPC_MSG_HEAD_LEN);
  if (head.mBodyLen != 0) memcpy(p + IPC_MSG_HEAD_LEN, body, head.mBodyLen);
  ipcConnHtoN(p);
  return h != nullptr || bkCTCPConnSend(conn, p, len, uFalse) == bkRtn_SUCCESS;
}

bool SimIpcPeer::sendHeld(Held *h) {
  if (h->mBytes.empty()) return true;
  // The connection may have closed (and its slot been taken again) since.
  bool ok = false;
  for (const Peer &p : mPeers)
    if (p.mConn == h->mConn && p.mKey == h->mKey && h->mConn->mMagicKey == h->mKey)
      ok = bkCTCPConnSend(h->mConn, h->mBytes.data(), static_cast<uint32_t>(h->mBytes.size()),
                          uFalse) == bkRtn_SUCCESS;
  // Cleared whether or not the send worked, so failed bytes are not tried again. The vector keeps
  // its storage for the next round of holding.
  h->mBytes.clear();
  return ok;
}

void SimIpcPeer::flush() {
  // Holding ends before the writes, so anything sent from here on goes straight to its connection.
  // The emptied entries stay in mHeld for reuse.
  mHolding = false;
  for (Held &h : mHeld) sendHeld(&h);
}

bool SimIpcPeer::sendAs(IpcPhysicalID as, const IpcMsg *msg) {
  return msg != nullptr && sendAs(as, msg->mHead, msg->mBody);
}

// Uses the first authenticated connection to that instance, not all of them; false if there is
// none.
bool SimIpcPeer::sendAs(IpcPhysicalID as, const IpcMsgHead &head, const void *body) {
  for (Peer &p : mPeers)
    if (p.mAuth && sameInstance(p.mListener->mAs, as)) return sendOn(p.mConn, head, body);
  return false;
}

// Only the first authenticated connection to ICSM is told. The destination is the address that
// process gave when it authenticated.
bool SimIpcPeer::sendHostState(xHostID host, IpcHostState st) {
  for (Peer &p : mPeers) {
    if (!p.mAuth || !sameInstance(p.mListener->mAs, mSmID)) continue;
    Out o(_IPC_MSG_ID_NTF_HOST_STATE_, mSmID.value, p.mPeer.value, 8);
    IpcInternalNtfHostStateChangeType n;
    memset(static_cast<void *>(&n), 0, sizeof(n));
    n.mHostID = host;
    n.mHostState = st;
    memcpy(o.msg()->mBody, &n, sizeof(n));
    return sendOn(p.mConn, o.msg());
  }
  return false;
}

bool SimIpcPeer::sendOamPack(IpcPhysicalID from, IpcPhysicalID to, const void *pack, uint32_t len) {
  if (len > IPC_MSG_STREAM_MAX_BODY) return false;
  if (pack == nullptr && len != 0) return false;
  IpcMsgHead h;
  memset(static_cast<void *>(&h), 0, sizeof(h));
  h.mMsgID = kOamGenMsg;
  h.mSrcID.value = from.value;
  h.mDestID.value = to.value;
  h.mBodyLen = len;
  // Travels over relay 0's connection whatever the from address is, as a relayed message would:
  // the head names the real ends, the connection only the carrier.
  return sendAs(rdmID(0), h, pack);
}

// The pointers lead into mRx, whose slots are reused by later messages, so they should be read
// before more traffic is served.
std::vector<const SimIpcPeer::Rx *> SimIpcPeer::oamPacks() const {
  std::vector<const Rx *> out;
  for (const Rx &r : mRx)
    if (r.id() == kOamGenMsg) out.push_back(&r);
  return out;
}

void SimIpcPeer::drop(IpcPhysicalID as) {
  // Connections are collected first because the peers are erased below. Each peer is removed
  // before its disconnect is requested, so an event that follows finds no peer and keeps nothing
  // of its unread data.
  std::vector<BkCTCPConn *> conns;
  for (Peer &p : mPeers)
    if (sameInstance(p.mListener->mAs, as)) conns.push_back(p.mConn);
  for (BkCTCPConn *c : conns) {
    for (size_t i = 0; i < mPeers.size(); i++)
      if (mPeers[i].mConn == c) mPeers.erase(mPeers.begin() + static_cast<long>(i));
    bkCTCPRequestDisConn(mEnt, c);
  }
}

size_t SimIpcPeer::authenticated(IpcPhysicalID as) const {
  size_t n = 0;
  for (const Peer &p : mPeers) n += p.mAuth && sameInstance(p.mListener->mAs, as);
  return n;
}

// Adds up three places where bytes can wait: the socket's queue, the transport's read buffer and
// the messages kept from aborted connections. With 300, 120 and 200 bytes there the result is 620.
size_t SimIpcPeer::unread(IpcPhysicalID as) const {
  size_t n = 0;
  for (const Peer &p : mPeers) {
    if (!sameInstance(p.mListener->mAs, as)) continue;
    int queued = 0;
    if (ioctl(p.mConn->mFd, FIONREAD, &queued) == 0 && queued > 0) n += static_cast<size_t>(queued);
    if (p.mConn->mMsg != nullptr) n += p.mConn->mMsg->mReadHeld;
  }
  for (const Left &x : mLeft)
    if (sameInstance(x.mListener->mAs, as)) n += x.mBytes.size();
  return n;
}

// Counts only the records mRx still keeps, not those already pushed out.
size_t SimIpcPeer::count(IpcMsgID id) const {
  size_t n = 0;
  for (const Rx &r : mRx) n += r.id() == id;
  return n;
}

void SimIpcPeer::sRead(BkCTCPEntity *, BkCTCPConn *conn, char *buff, unsigned int len) {
  void *p = nullptr;
  if (bkCTCPConnGetUserPtr(conn, &p) != bkRtn_SUCCESS || p == nullptr) return;
  Listener *l = static_cast<Listener *>(p);
  l->mOwner->onRead(l, conn, buff, len);
}

void SimIpcPeer::sEvent(BkCTCPEntity *, BkCTCPConn *conn, BkCTCPState state) {
  void *p = nullptr;
  if (bkCTCPConnGetUserPtr(conn, &p) != bkRtn_SUCCESS || p == nullptr) return;
  Listener *l = static_cast<Listener *>(p);
  l->mOwner->onEvent(l, conn, state);
}

void SimIpcPeer::onEvent(Listener *l, BkCTCPConn *conn, BkCTCPState state) {
  // Only connections of this kind become peers; events of other kinds are passed over.
  if (conn->mChoice != bkCTCPChoiceGClient) return;
  if (state == bkCTCPStateCONNECTED) {
    // A new peer starts unauthenticated with an empty address; onRead fills both in when the
    // authentication request arrives.
    mPeers.push_back(Peer{l, conn, conn->mMagicKey, false, IpcPhysicalID()});
    return;
  }
  for (size_t i = 0; i < mPeers.size(); i++)
    if (mPeers[i].mConn == conn && mPeers[i].mKey == conn->mMagicKey) {
      // Aborted (a failed write, a reset): the messages the process sent before are still
      // there to read. A close came at the end of what it sent: nothing is left.
      if (state == bkCTCPStateABORT && mPeers[i].mAuth) keepLeft(l, conn);
      mPeers.erase(mPeers.begin() + static_cast<long>(i));
      return;
    }
}

// Must run while the connection's descriptor and read buffer still exist, so it copies everything
// out at once. The messages are delivered later by a timer, not from inside the abort event.
void SimIpcPeer::keepLeft(Listener *l, BkCTCPConn *conn) {
  std::vector<char> bytes;
  // Bytes read and not yet delivered: behind the message delivered last, or from the start of
  // one still being cut.
  const BkCTCPMsg *m = conn->mMsg;
  if (m != nullptr && m->mReadBuff != nullptr && m->mReadHeld > 0) {
    // With mReadStart 100 and a delivered packet of 60 bytes, the undelivered bytes begin at 160;
    // while a message is still being cut they begin at 100. The range is copied only if it ends
    // within the buffer.
    const uint64_t at = m->mDoingRead ? m->mReadStart
                                      : static_cast<uint64_t>(m->mReadStart) + m->mReadPktLen;
    if (at + m->mReadHeld <= m->mReadBuffLen)
      bytes.assign(m->mReadBuff + at, m->mReadBuff + at + m->mReadHeld);
  }
  // Then the socket, up to its end (a reset comes after the data it followed).
  char buf[65536];
  for (;;) {
    // Does not block: an interrupted call is repeated, while end of stream, an empty queue or any
    // other error ends the loop with what was gathered.
    const ssize_t n = recv(conn->mFd, buf, sizeof(buf), MSG_DONTWAIT);
    if (n > 0) {
      bytes.insert(bytes.end(), buf, buf + n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  size_t at = 0;
  // Cuts the bytes into whole messages, still in network order. The first test keeps the
  // subtraction below it from wrapping. A message cut short, such as a head announcing 200 body
  // bytes with 150 present, ends the loop and is dropped with what follows.
  while (bytes.size() - at >= IPC_MSG_HEAD_LEN) {
    const uint32_t body = ipcConnCTCPHandleHead(&bytes[at]);
    if (body > IPC_MSG_STREAM_MAX_BODY || bytes.size() - at - IPC_MSG_HEAD_LEN < body) break;
    const size_t len = IPC_MSG_HEAD_LEN + body;
    mLeft.push_back({l, std::vector<char>(bytes.begin() + static_cast<long>(at),
                                          bytes.begin() + static_cast<long>(at + len))});
    at += len;
  }
  // One pending timer is enough for several aborted connections, since takeLeft empties the whole
  // list.
  if (mLeft.empty() || mLeftTimer != nullptr || mWorld == nullptr) return;
  BkSensorTimerOpt opt;
  bkSensorTimerOptSetDefault(&opt);
  opt.mHandleTimer = sTakeLeft;
  opt.mInitial = 0;
  opt.mReload = 0;
  opt.mUserPtr = this;
  opt.mRepeatNum = 1;
  if (bkWorldRegister(mWorld, &opt, &mLeftTimer) != bkRtn_SUCCESS) {
    mLeftTimer = nullptr;
    ULOG(APP, MIN, "SimIpcPeer] %zu messages of an aborted connection dropped: no timer",
         mLeft.size());
    mLeft.clear();
  }
}

void SimIpcPeer::sTakeLeft(BkWorld *, BkSensorTimer *sensor) {
  void *user = nullptr;
  bkSensorTimerGetUserPtr(sensor, &user);
  SimIpcPeer *self = static_cast<SimIpcPeer *>(user);
  if (self == nullptr) return;
  // Cleared before takeLeft so that an abort during its callbacks can register a new timer.
  self->mLeftTimer = nullptr;  // a timer of one firing: the world drops it after this call
  self->takeLeft();
}

void SimIpcPeer::takeLeft() {
  std::vector<Left> left;
  // The list is swapped out first: messages that callbacks cause to be added to mLeft do not
  // disturb this loop and wait for the next timer.
  left.swap(mLeft);
  for (Left &x : left) {
    Rx &rx = mRx.next();
    rx.mAs = x.mListener->mAs;
    // The record takes over the message's storage without a copy; its own old storage is freed
    // with the local list.
    rx.mBytes.swap(x.mBytes);
    ipcConnNtoH(rx.mBytes.data());
    // The control exchange was with the process, which is gone; the rest goes on as read.
    if (static_cast<int32_t>(rx.id()) < 0) continue;
    if (mRelay && rx.mAs.u.mBlkID == mRdmBlk) relayOn(x.mListener, mRx.back());
    if (mOnRx) mOnRx(mRx.back());
  }
}

// Passes a message on only to an authenticated peer on the same listener, that is, one connected
// to the same relay. A destination that is not physical or not connected gives false, and the
// sender is not told.
bool SimIpcPeer::relayOn(Listener *l, const Rx &rx) {
  IpcPhysicalID dest(rx.head().mDestID.value);
  if (dest.u.mChoice != IpcAddrChoice_Physical) return false;
  // Peers are stored under physical host ids, so the local alias has to be replaced before the
  // comparison.
  if (dest.u.mHostID == IPC_HOST_LOCAL) dest.u.mHostID = myHost();
  for (Peer &p : mPeers) {
    if (!p.mAuth || p.mListener != l || !sameInstance(p.mPeer, dest)) continue;
    // Works on a copy, so the trace entry added below changes what is sent and not what was
    // recorded.
    std::vector<char> out(rx.mBytes);
    IpcMsg *m = reinterpret_cast<IpcMsg *>(out.data());
    // A route trace records every relay it passes, as a relay entity does.
    if (m->mHead.mMsgID == _IPC_MSG_ID_REQ_TRACE_RTE_ &&
        m->mHead.mBodyLen >= sizeof(IpcInternalReqTraceRteType)) {
      IpcInternalReqTraceRteType body;
      memcpy(static_cast<void *>(&body), m->mBody, sizeof(body));
      IpcInternalReqTraceHistoryType hop;
      hop.setHistory(l->mAs.value, m->mHead.mDestID.value);
      body.addHistory(hop);
      // Written back over the same bytes, so the body length in the head still holds.
      memcpy(m->mBody, &body, sizeof(body));
    }
    return sendOn(p.mConn, m);
  }
  return false;
}

void SimIpcPeer::onRead(Listener *l, BkCTCPConn *conn, char *buff, unsigned int len) {
  Peer *peer = findPeer(conn);
  if (peer == nullptr || len < IPC_MSG_HEAD_LEN) return;
  // Recorded where the oldest record kept was, in its storage.
  Rx &rx = mRx.next();
  rx.mAs = l->mAs;
  rx.mBytes.assign(buff, buff + len);
  ipcConnNtoH(rx.mBytes.data());
  // Head, address and key are copied now because handling the message may close the connection or
  // let its slot be reused; the final check compares against this key.
  const IpcMsgHead h = rx.head();
  IpcPhysicalID as = l->mAs;
  BkCTCPMagicKey key = conn->mMagicKey;

  if (h.mMsgID == _IPC_MSG_ID_REQ_AUTH_) {
    IpcInternalReqAuthType req;
    if (h.mBodyLen < sizeof(req)) return;
    memcpy(static_cast<void *>(&req), rx.body(), sizeof(req));
    // The access word is computed from the request's source and destination and the multiplier
    // read in start(), so a process using another multiplier is turned away.
    if (req.mAccessID != ipcConnAccessWord(h.mSrcID.value, h.mDestID.value, mMult)) {
      // As a block does: no answer, the connection goes.
      for (size_t i = 0; i < mPeers.size(); i++)
        if (mPeers[i].mConn == conn) mPeers.erase(mPeers.begin() + static_cast<long>(i));
      bkCTCPRequestDisConn(mEnt, conn);
      return;
    }
    // Source and destination are swapped for the answer, and the requested buffer size is echoed.
    // With mRefuseAuth the answer says uFalse and the peer stays unauthenticated, so sendAs and
    // relayOn pass it over.
    Out o(_IPC_MSG_ID_RES_AUTH_, h.mDestID.value, h.mSrcID.value, 12);
    IpcInternalResAuthType res = {mRefuseAuth ? uFalse : uTrue, 0, req.mOutBuffSize};
    memcpy(o.msg()->mBody, &res, sizeof(res));
    // Set before the answer goes out, while the peer pointer is known to be valid: a send may end
    // the connection.
    peer->mPeer = IpcPhysicalID(h.mSrcID.value);
    peer->mAuth = !mRefuseAuth;
    sendOn(conn, o.msg());
  } else if (h.mMsgID == _IPC_MSG_ID_REQ_RDM_CHN_ && sameInstance(as, mSmID)) {
    IpcInternalReqRdmChnType req;
    // With mAnswerRdmChn off the request is recorded but gets no answer, which lets the process
    // run into its own handling of silence.
    if (h.mBodyLen >= sizeof(req) && mAnswerRdmChn) {
      memcpy(static_cast<void *>(&req), rx.body(), sizeof(req));
      Out o(_IPC_MSG_ID_RES_RDM_CHN_, mSmID.value, h.mSrcID.value, 8);
      IpcInternalResRdmChnType res = {mRdmChnIsOK, req.mRdmChID, req.mTmrID};
      memcpy(o.msg()->mBody, &res, sizeof(res));
      sendOn(conn, o.msg());
    }
  } else if (h.mMsgID == _IPC_MSG_ID_CTL_HOST_STATE_NTFY_ && sameInstance(as, mSmID)) {
    mHostStateRegs++;
  } else if (mRelay && as.u.mBlkID == mRdmBlk && peer->mAuth) {
    relayOn(l, mRx.back());
  }
  // The callback may send or drop: it sees the message as recorded.
  if (mOnRx && findPeer(conn) != nullptr && conn->mMagicKey == key) mOnRx(mRx.back());
}

/*
 * Plays the load distributor on a hub port and several LP ports, and bridges them to UDP sockets.
 * Stream messages reach onRead, which answers announcements and watchdogs, hands outgoing SIP to
 * toUdp and then records the message. Datagrams reach onDatagram, which wraps them and sends them
 * to an announced connection. The stream callbacks find their Port through the connection's user
 * pointer, so the ports must stay in place while mEnt lives. Call start before addUdp: it sets the
 * world, and it closes bridge sockets opened earlier.
 */
#include "sim/sld/SimSld.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstring>

#include "base/Bk/BkCTCPServer.h"
#include "base/Util/ULog.h"

bool SimSld::start(BkWorld *world, const Opt &opt) {
  stop();
  mWorld = world;
  mOpt = opt;
  // The texts are copied because mOpt keeps just the caller's pointers; later code reads mIP and
  // mBlkName instead.
  mIP = opt.mIP != nullptr ? opt.mIP : "127.0.0.1";
  mBlkName = opt.mBlkName != nullptr ? opt.mBlkName : "TADK";
  BkCTCPInitOpt copt;
  bkCTCPInitOptSetDefault(&copt);
  copt.mHandleHead = sldcTCPHeadHandle;
  copt.mHeadLen = SLD_MSG_HEADER_LEN;
  copt.mQueueLen = 1048576;
  // A wake-up serves every message a connection holds, not one a loop pass.
  copt.mOnePollRcvNum = 256;
  if (bkCTCPInit(world, bkCTCPEntityHead, sRead, sEvent, this, &copt, &mEnt) != bkRtn_SUCCESS) {
    mEnt = nullptr;
    return false;
  }
  mHub = Port{this, kHub, opt.mHubPort, nullptr, true, true, {}};
  mLp.assign(opt.mLpNum, Port{});
  // Ports are numbered upwards from the base: base 30010 with three LPs gives 30010, 30011 and
  // 30012.
  for (uint32_t i = 0; i < opt.mLpNum; i++)
    mLp[i] = Port{
        this, static_cast<int>(i), static_cast<uint16_t>(opt.mLpBasePort + i), nullptr, true, true,
        {}};
  BkIPvMode mode = strchr(mIP.c_str(), ':') != nullptr ? bkIPvModeV6 : bkIPvModeV4;
  auto listen = [&](Port &p) {
    BkCTCPInitServerOpt sopt;
    bkCTCPInitServerOptSetDefault(&sopt);
    return bkCTCPInitializeServer(mEnt, mode, const_cast<char *>(mIP.c_str()), p.mPortNum, &p,
                                  &sopt, &p.mSrv) == bkRtn_SUCCESS;
  };
  bool ok = listen(mHub);
  // After the first failure the remaining ports are not tried, and the stop below closes those
  // already listening.
  for (Port &p : mLp) ok = ok && listen(p);
  if (!ok) {
    ULOG(APP, MIN, "SimSld] cannot listen on %s", mIP.c_str());
    stop();
  }
  return ok;
}

// The entity is destroyed before the ports are cleared, since its connections carry pointers to
// them. The history and the bridge counters are kept, so they run on over a restart.
void SimSld::stop() {
  for (Bridge &b : mUdp) bkUDPClose(b.mUdp);
  mUdp.clear();
  if (mEnt != nullptr) bkCTCPDestroy(mEnt);
  mEnt = nullptr;
  mHub.mPeers.clear();
  mLp.clear();
}

SimSld::Port *SimSld::port(int idx) {
  if (idx == kHub) return &mHub;
  if (idx < 0 || static_cast<size_t>(idx) >= mLp.size()) return nullptr;
  return &mLp[idx];
}

const SimSld::Port *SimSld::port(int idx) const { return const_cast<SimSld *>(this)->port(idx); }

void SimSld::setAnswerPrcInfo(int idx, bool on) {
  if (Port *p = port(idx)) p->mAnswerPrcInfo = on;
}

void SimSld::setAnswerWatchdog(int idx, bool on) {
  if (Port *p = port(idx)) p->mAnswerWatchdog = on;
}

size_t SimSld::peers(int idx) const {
  const Port *p = port(idx);
  return p != nullptr ? p->mPeers.size() : 0;
}

size_t SimSld::announced(int idx) const {
  const Port *p = port(idx);
  size_t n = 0;
  if (p != nullptr)
    for (const Peer &pe : p->mPeers) n += pe.mAnnounced;
  return n;
}

void SimSld::drop(int idx) {
  Port *p = port(idx);
  if (p == nullptr) return;
  std::vector<Peer> peers;
  // The list is emptied first because onEvent erases from it when a connection closes, which would
  // upset a loop over it. From here on peers() gives 0 for the port until a new connection
  // arrives.
  peers.swap(p->mPeers);
  // The key stored at connect must still match, so a connection record that now serves another
  // connection is left alone.
  for (Peer &pe : peers)
    if (pe.mConn->mEntity == mEnt && pe.mConn->mMagicKey == pe.mKey)
      bkCTCPRequestDisConn(mEnt, pe.mConn);
}

SimSld::Peer *SimSld::findPeer(Port *p, BkCTCPConn *conn) {
  for (Peer &pe : p->mPeers)
    if (pe.mConn == conn && pe.mKey == conn->mMagicKey) return &pe;
  return nullptr;
}

bool SimSld::sendOn(BkCTCPConn *conn, const void *msg, uint32_t len) {
  return bkCTCPConnSend(conn, static_cast<char *>(const_cast<void *>(msg)), len, uTrue) ==
         bkRtn_SUCCESS;
}

int SimSld::send(int idx, SldMsg *msg) {
  Port *p = port(idx);
  if (p == nullptr || msg == nullptr) return 0;
  int n = 0;
  for (Peer &pe : p->mPeers) {
    if (!pe.mAnnounced) continue;
    // The length comes from the message itself, so mLen must be the number of bytes behind the
    // header, and the caller's buffer must hold them all.
    if (sendOn(pe.mConn, msg, SLD_MSG_HEADER_LEN + msg->mHeader.mLen)) n++;
  }
  return n;
}

// ---- stream side ----

void SimSld::sRead(BkCTCPEntity *, BkCTCPConn *conn, char *buff, unsigned int len) {
  Port *p = static_cast<Port *>(conn->mUserPtr);
  if (p != nullptr) p->mOwner->onRead(p, conn, buff, len);
}

void SimSld::sEvent(BkCTCPEntity *, BkCTCPConn *conn, BkCTCPState state) {
  Port *p = static_cast<Port *>(conn->mUserPtr);
  if (p != nullptr) p->mOwner->onEvent(p, conn, state);
}

void SimSld::onEvent(Port *p, BkCTCPConn *conn, BkCTCPState state) {
  if (conn->mChoice != bkCTCPChoiceGClient) return;
  if (state == bkCTCPStateCONNECTED) {
    // A new connection is not announced, so it gets no SIP and nothing from send() until its
    // sldMsgTypePrcInfo arrives.
    p->mPeers.push_back(Peer{conn, conn->mMagicKey, false, {0, 0}});
    return;
  }
  if (state == bkCTCPStateCLOSE || state == bkCTCPStateABORT) {
    for (size_t i = 0; i < p->mPeers.size(); i++)
      if (p->mPeers[i].mConn == conn) {
        p->mPeers.erase(p->mPeers.begin() + static_cast<long>(i));
        break;
      }
  }
}

void SimSld::onRead(Port *p, BkCTCPConn *conn, char *buff, unsigned int len) {
  // Anything shorter than a header is dropped here, neither recorded nor passed to mOnRx.
  if (len < SLD_MSG_HEADER_LEN) return;
  SldMsgHeader head;
  memcpy(&head, buff, sizeof(head));
  Peer *pe = findPeer(p, conn);
  switch (head.mMsgType) {
    case sldMsgTypePrcInfo:
      if (pe != nullptr) {
        // Marked whether or not an answer follows, so switching the answer off does not keep SIP
        // from the process.
        pe->mAnnounced = true;
        pe->mAddr = head.mSrc;
      }
      if (p->mAnswerPrcInfo && len >= SLD_MSG_HEADER_LEN + sizeof(SldPrcInfo)) {
        SldcMsg res;
        // The answer starts as a copy of the announcement, so the fields not set below go back as
        // they came.
        memcpy(&res, buff, sizeof(res));
        SldcEntity::sMkSldMsgVersion(&res.mHeader.mMsgVer);
        res.mHeader.mMsgType = sldMsgTypePrcInfoRes;
        res.mHeader.mLen = SLD_PRC_INFO_LEN;
        res.mHeader.mUserIdx = 0;
        res.mHeader.mSrc = SldPrcAddr{mOpt.mVC, mOpt.mInst};
        res.mHeader.mDest = head.mSrc;
        res.mPrcInfo.mPrcType = sldPrcTypeSIPLD;
        snprintf(res.mPrcInfo.mBlkName, sizeof(res.mPrcInfo.mBlkName), "%s", mBlkName.c_str());
        sendOn(conn, &res, sizeof(res));
      }
      break;
    case sldMsgTypeWatchdog:
      if (p->mAnswerWatchdog) {
        SldMsgHeader wd = head;
        wd.mSrc = SldPrcAddr{mOpt.mVC, mOpt.mInst};
        wd.mDest = head.mSrc;
        // The watchdog answer is the received header with the addresses turned round and no body,
        // whatever body came in.
        wd.mLen = 0;
        sendOn(conn, &wd, sizeof(wd));
      }
      break;
    case sldMsgTypeOutSIPMsg:
      toUdp(reinterpret_cast<SldMsg *>(buff), len);
      break;
    default:
      break;
  }
  // Recorded in the storage of the oldest record kept.
  Rx &rx = mRx.next();
  // The slot may still hold an older message, so both fields are set anew. Any answer has been
  // handed to sendOn by now, before mOnRx runs.
  rx.mPort = p->mIdx;
  rx.mBytes.assign(buff, buff + len);
  if (mOnRx) mOnRx(rx);
}

// ---- UDP bridge ----

uint16_t SimSld::addUdp(const char *ip, uint16_t portNum) {
  BkUDPOpt opt;
  bkUDPOptSetDefault(&opt);
  opt.mUserPtr = this;
  opt.mReadBuffLen = 65536;
  opt.mIpMode = strchr(ip, ':') != nullptr ? bkIPvModeV6 : bkIPvModeV4;
  opt.mHostName = const_cast<char *>(ip);
  opt.mIsRetry = uFalse;
  BkUDP *u = nullptr;
  if (bkUDPEstablish(mWorld, portNum, sDatagram, &opt, &u) != bkRtn_SUCCESS || u == nullptr)
    return 0;
  Bridge b{u, {}, 0};
  // Stored before the steps that can still fail, so that stop() closes the socket even when 0 is
  // returned below.
  mUdp.push_back(b);
  BkAddr bound;
  socklen_t len = sizeof(bound);
  if (getsockname(u->mFd, reinterpret_cast<sockaddr *>(&bound), &len) != 0) return 0;
  u->mLocAddr = bound;  // the port the system chose
  BkUDPInfo info;
  if (bkUDPGetInfo(u, &info) == bkRtn_SUCCESS) {
    info.mLocAddr.mGetAddrStr(mUdp.back().mAddr, sizeof(mUdp.back().mAddr));
    mUdp.back().mPort = info.mLocAddr.mGetPort();
  }
  return bound.mGetPort();
}

// The pointer holds only until the next addUdp or stop, as mUdp may move its elements.
const SimSld::Bridge *SimSld::bridgeOf(const BkUDP *udp) const {
  for (const Bridge &b : mUdp)
    if (b.mUdp == udp) return &b;
  return nullptr;
}

void SimSld::sDatagram(BkUDP *udp, BkUDPRecvInfo *info) {
  static_cast<SimSld *>(udp->mUserPtr)->onDatagram(udp, info);
}

// A datagram goes to the process as incoming SIP over an announced LP connection in turn, else
// over an announced hub connection.
void SimSld::onDatagram(BkUDP *udp, BkUDPRecvInfo *info) {
  if (info->mReadLen <= 0) return;
  const uint32_t sipLen = static_cast<uint32_t>(info->mReadLen);
  const uint32_t total = SLD_MSG_HEADER_LEN + SLD_IN_SIP_MSG_HEAD_LEN + sipLen;
  // The limit includes both heads, so the longest SIP text is 65000 less their lengths.
  if (total > 65000) {
    ULOG(APP, MIN, "SimSld] datagram of %u bytes too long, dropped", sipLen);
    mUdpDropped++;
    return;
  }
  Peer *to = nullptr;
  // The search starts at mRR and skips LPs without an announced peer. With three LPs, mRR 2 and
  // only LP 0 announced, it tries 2, then 0, and leaves mRR at 1. Within a port the first
  // announced peer is taken.
  for (size_t n = 0; n < mLp.size() && to == nullptr; n++) {
    Port &p = mLp[(mRR + n) % mLp.size()];
    for (Peer &pe : p.mPeers)
      if (pe.mAnnounced) {
        to = &pe;
        mRR = static_cast<uint32_t>((mRR + n + 1) % mLp.size());
        break;
      }
  }
  for (Peer &pe : mHub.mPeers)
    if (to == nullptr && pe.mAnnounced) to = &pe;
  if (to == nullptr) {
    ULOG(APP, MIN, "SimSld] no process announced, datagram dropped");
    mUdpDropped++;
    return;
  }
  // The heads zeroed, the SIP text copied behind them.
  mIn.resize(total);
  // resize keeps bytes of the previous datagram, so fields not set below would otherwise carry old
  // values.
  memset(mIn.data(), 0, SLD_MSG_HEADER_LEN + SLD_IN_SIP_MSG_HEAD_LEN);
  SldMsg *m = reinterpret_cast<SldMsg *>(mIn.data());
  SldcEntity::sMkSldMsgVersion(&m->mHeader.mMsgVer);
  m->mHeader.mMsgType = sldMsgTypeInSIPMsg;
  m->mHeader.mLen = total - SLD_MSG_HEADER_LEN;
  m->mHeader.mSrc = SldPrcAddr{mOpt.mVC, mOpt.mInst};
  m->mHeader.mDest = to->mAddr;
  // Only the cluster is replaced; the rest of the address stays as the process announced it.
  if (mOpt.mServeVC != 0) m->mHeader.mDest.mVC = mOpt.mServeVC;
  SldInSIPMsg &in = m->mBody.mInSIPMsg;
  in.mProt = sldTpProtUDP;
  const BkAddr &from = info->mReadRemAddr;
  in.mIPver = from.mIsIPv6() == uTrue ? bkIPvModeV6 : bkIPvModeV4;
  // The sender's address as text, made again only when it is another than the last one's.
  const bool same =
      from.mFamily == mLastFrom.mFamily &&
      (from.mFamily == AF_INET
           ? memcmp(&from.mIn4.sin_addr, &mLastFrom.mIn4.sin_addr, sizeof(from.mIn4.sin_addr)) == 0
           : from.mFamily == AF_INET6 && memcmp(&from.mIn6.sin6_addr, &mLastFrom.mIn6.sin6_addr,
                                                sizeof(from.mIn6.sin6_addr)) == 0);
  // The port is left out of the comparison, as it is read afresh for each datagram. The first
  // datagram always differs, because mLastFrom starts with family 0.
  if (!same) {
    memset(mLastFromText, 0, sizeof(mLastFromText));
    from.mGetAddrStr(mLastFromText, sizeof(mLastFromText));
    mLastFrom = from;
  }
  static_assert(sizeof(in.mSrc.mIPAddr) == sizeof(mLastFromText), "address text sizes");
  memcpy(in.mSrc.mIPAddr, mLastFromText, sizeof(in.mSrc.mIPAddr));
  in.mSrc.mPort = from.mGetPort();
  if (const Bridge *b = bridgeOf(udp)) {
    memcpy(in.mDest.mIPAddr, b->mAddr, sizeof(in.mDest.mIPAddr));
    in.mDest.mPort = b->mPort;
  }
  in.mIMSEntType = sldIMSEntitySCSCF;
  in.mSIPMsgLen = sipLen;
  memcpy(in.mSIPMsg, info->mReadBuff, sipLen);
  if (sendOn(to->mConn, mIn.data(), total))
    mUdpIn++;
  else
    mUdpDropped++;
}

// Outgoing SIP leaves from the bridge socket it names as source (else the first) towards its
// destination, a numeric address: text from the process is never resolved.
void SimSld::toUdp(const SldMsg *msg, uint32_t len) {
  const SldOutSIPMsg &out = msg->mBody.mOutSIPMsg;
  // The order matters: the first test makes sure that mSIPMsgLen was received and that the
  // subtraction cannot wrap. A text length one above the bytes that follow the heads is refused.
  if (len < SLD_MSG_HEADER_LEN + SLD_OUT_SIP_MSG_HEAD_LEN ||
      out.mSIPMsgLen > len - SLD_MSG_HEADER_LEN - SLD_OUT_SIP_MSG_HEAD_LEN || mUdp.empty()) {
    ULOG(APP, MIN, "SimSld] bad OutSIPMsg or no bridge socket, dropped");
    mUdpDropped++;
    return;
  }
  // One byte longer than the field and zeroed, so an address that fills the field is still
  // terminated.
  char ip[SLD_IP_ADDR_LEN + 1] = {};
  memcpy(ip, out.mDest.mIPAddr, SLD_IP_ADDR_LEN);
  BkAddr to;
  memset(&to, 0, sizeof(to));
  if (inet_pton(AF_INET, ip, &to.mIn4.sin_addr) == 1) {
    to.mIn4.sin_family = AF_INET;
    to.mIn4.sin_port = htons(out.mDest.mPort);
  } else if (inet_pton(AF_INET6, ip, &to.mIn6.sin6_addr) == 1) {
    to.mIn6.sin6_family = AF_INET6;
    to.mIn6.sin6_port = htons(out.mDest.mPort);
  } else {
    ULOG(APP, MIN, "SimSld] OutSIPMsg destination(%s) is no address, dropped", ip);
    mUdpDropped++;
    return;
  }
  char src[SLD_IP_ADDR_LEN + 1] = {};
  memcpy(src, out.mSrc.mIPAddr, SLD_IP_ADDR_LEN);
  BkUDP *from = mUdp.front().mUdp;
  // Port and address text must both match, and the text exactly: a source written 0:0:0:0:0:0:0:1
  // does not find a bridge stored as ::1, and the first socket is used. If several match, the last
  // one wins.
  for (const Bridge &b : mUdp)
    if (b.mPort == out.mSrc.mPort && strncmp(b.mAddr, src, sizeof(b.mAddr)) == 0) from = b.mUdp;
  int written = 0;
  if (bkUDPSend(from, out.mSIPMsg, out.mSIPMsgLen, &to, &written) == bkRtn_SUCCESS)
    mUdpOut++;
  else
    mUdpDropped++;
}

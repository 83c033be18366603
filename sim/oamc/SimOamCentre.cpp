/*
 * Stands in for the OAM centre over TCP with TPKT framing: it listens, can also connect out, and
 * keeps one Peer for each open connection. The static callbacks find the object through the
 * entity's user pointer; onEvent adds and removes peers, and onRead checks an accepted
 * connection's first frame as a registration and stores later packs in mRx. Outgoing messages are
 * built by sendMsg and leave through send, which shares one frame buffer. start must succeed
 * before anything can be connected or sent.
 */
#include "sim/oamc/SimOamCentre.h"

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "base/Bk/BkCTCPClient.h"
#include "base/Bk/BkCTCPServer.h"

bool SimOamCentre::start(BkWorld *world, const char *addr, uint16_t port) {
  // A second start drops the former entity, its peers and its pending connections.
  stop();
  mWorld = world;
  mFrame.reset(new BkCTCPParamsTPKT());
  BkCTCPInitOpt opt;
  bkCTCPInitOptSetDefault(&opt);
  // Passing this as the user pointer is what lets sRead and sEvent reach the object.
  if (bkCTCPInit(world, bkCTCPEntityTPKT, sRead, sEvent, this, &opt, &mEnt) != bkRtn_SUCCESS) {
    mEnt = nullptr;
    return false;
  }
  BkCTCPInitServerOpt so;
  bkCTCPInitServerOptSetDefault(&so);
  char host[64];
  snprintf(host, sizeof(host), "%s", addr);
  // The entity's own form takes port 0 and reads the chosen port back.
  mServer = bkCTCPEntityInitializeServer(mEnt, host, port, so.mPri, this, so.mIsRetry,
                                         so.mIsSoftClose, so.mOnePollRcvNum, bkIPvModeV4);
  if (mServer == nullptr) {
    stop();
    return false;
  }
  BkCTCPConnInfo info;
  // With port 0 requested, the real port is known only now; a port still 0 counts as a failed
  // start.
  if (bkCTCPConnGetInfo(mServer, &info) != bkRtn_SUCCESS || info.mPortNum == 0) {
    stop();
    return false;
  }
  mPort = info.mPortNum;
  return true;
}

// Received packs and bad first frames are not cleared, so they can still be examined after the
// stop.
void SimOamCentre::stop() {
  if (mEnt != nullptr) bkCTCPDestroy(mEnt);
  mEnt = nullptr;
  mServer = nullptr;
  mPort = 0;
  mPeers.clear();
  mPending.clear();
}

// One message with no body: a pack header with count 1, then a message header between the two
// interface modules.
std::vector<uint8_t> SimOamCentre::registration(OaBlkPhy from, OaBlkPhy to) {
  OaMsgPackHeader p;
  memset(&p, 0, sizeof(p));
  p.mMsgNum = 1;
  p.mMsgSize = OA_MSG_HEADER_LEN;
  OaMsgHeader h;
  memset(&h, 0, sizeof(h));
  h.mType = oaMsgTypeIfRegister;
  h.mDstId.mBlk = to;
  h.mDstId.mMod = oaModIdIf;
  h.mSrcId.mBlk = from;
  h.mSrcId.mMod = oaModIdIf;
  std::vector<uint8_t> out(sizeof(p) + sizeof(h));
  memcpy(out.data(), &p, sizeof(p));
  memcpy(out.data() + sizeof(p), &h, sizeof(h));
  return out;
}

SimOamCentre::Peer *SimOamCentre::find(BkCTCPConn *conn) {
  for (Peer &p : mPeers)
    if (p.mConn == conn && conn != nullptr && p.mKey == conn->mMagicKey) return &p;
  return nullptr;
}

size_t SimOamCentre::connected() const { return mPeers.size(); }

// The pack is copied into the shared frame behind its head, so it must fit mBody; a longer one is
// refused and not cut.
bool SimOamCentre::send(size_t peer, const void *pack, uint32_t len) {
  if (peer >= mPeers.size() || mPeers[peer].mConn == nullptr || len > sizeof(mFrame->mBody))
    return false;
  memcpy(mFrame->mBody, pack, len);
  return bkCTCPConnSendTPKT(mPeers[peer].mConn, mFrame.get(), len, uTrue) == bkRtn_SUCCESS;
}

void SimOamCentre::dropAll() {
  std::vector<BkCTCPConn *> conns;
  for (Peer &p : mPeers) conns.push_back(p.mConn);
  // The list is emptied before the disconnects are requested, so an event raised by one of them
  // finds no peer to erase and the loop runs on its own copy.
  mPeers.clear();
  for (BkCTCPConn *c : conns) bkCTCPRequestDisConn(mEnt, c);
}

bool SimOamCentre::connectAs(const char *addr, uint16_t port, OaBlkPhy me, OaBlkPhy to,
                             std::vector<uint8_t> firstPack) {
  if (mEnt == nullptr) return false;
  BkCTCPReqConnOpt opt;
  bkCTCPReqConnOptSetDefault(&opt);
  char host[64];
  snprintf(host, sizeof(host), "%s", addr);
  BkCTCPConn *conn = nullptr;
  if (bkCTCPRequestConnection(mEnt, bkIPvModeV4, host, port, nullptr, 0, this, &opt, &conn) !=
          bkRtn_SUCCESS ||
      conn == nullptr)
    return false;
  // True means only that the connection was requested. The first pack waits here until onEvent
  // reports it connected; an empty firstPack stands for the normal registration.
  mPending.push_back(
      Pending{conn, conn->mMagicKey, firstPack.empty() ? registration(me, to) : firstPack});
  return true;
}

void SimOamCentre::sRead(BkCTCPEntity *ent, BkCTCPConn *conn, char *buff, unsigned int len) {
  void *p = nullptr;
  if (bkCTCPGetUserPtr(ent, &p) == bkRtn_SUCCESS && p != nullptr)
    static_cast<SimOamCentre *>(p)->onRead(conn, buff, len);
}

void SimOamCentre::sEvent(BkCTCPEntity *ent, BkCTCPConn *conn, BkCTCPState state) {
  void *p = nullptr;
  if (bkCTCPGetUserPtr(ent, &p) == bkRtn_SUCCESS && p != nullptr)
    static_cast<SimOamCentre *>(p)->onEvent(conn, state);
}

void SimOamCentre::onEvent(BkCTCPConn *conn, BkCTCPState state) {
  // The listening connection has events of its own and must not become a peer.
  if (conn == nullptr || conn == mServer) return;
  if (state == bkCTCPStateCONNECTED) {
    BkCTCPConnInfo info;
    bkCTCPConnGetInfo(conn, &info);
    Peer p{conn, conn->mMagicKey, info.mChoice == bkCTCPChoiceGClient, false, {}, {}, 0};
    p.mFrom.mValue = 0;
    p.mTo.mValue = 0;
    mPeers.push_back(p);
    for (size_t i = 0; i < mPending.size(); i++) {
      if (mPending[i].mConn != conn || mPending[i].mKey != conn->mMagicKey) continue;
      // Copied out because the erase destroys the entry. The new peer was just added at the back,
      // hence index size() - 1 for the send.
      std::vector<uint8_t> first = mPending[i].mFirst;
      mPending.erase(mPending.begin() + static_cast<long>(i));
      send(mPeers.size() - 1, first.data(), static_cast<uint32_t>(first.size()));
      break;
    }
    return;
  }
  if (state == bkCTCPStateCLOSE || state == bkCTCPStateABORT || state == bkCTCPStateBADDATA ||
      state == bkCTCPStateCANCEL) {
    for (size_t i = 0; i < mPeers.size(); i++)
      if (mPeers[i].mConn == conn && mPeers[i].mKey == conn->mMagicKey) {
        // Peer numbers are positions in mPeers, so later peers move down: once peer 0 is gone, the
        // former peer 1 is peer 0.
        mPeers.erase(mPeers.begin() + static_cast<long>(i));
        break;
      }
  }
}

void SimOamCentre::onRead(BkCTCPConn *conn, char *buff, unsigned int len) {
  Peer *p = find(conn);
  if (p == nullptr || len < 4) return;
  const uint8_t *b = reinterpret_cast<const uint8_t *>(buff);
  // The four bytes of the TPKT head are cut off; the rest is the pack.
  std::vector<uint8_t> pack(b + 4, b + len);
  // The count rises for every connection, but only accepted ones must register first; on a
  // connection made by connectAs the first frame is handled like any other.
  if (p->mFrames++ == 0 && p->mAccepted) {
    // 03 00 00 2C and a registration pack: exactly what every interface sends first. The
    // transport delivers the head with its length in host order.
    OaMsgHeader h;
    BkCTCPHeadTPKT head;
    memcpy(&head, b, sizeof(head));
    // 44 is the 4-byte head plus a 40-byte pack. The length is tested before the copies below,
    // which rely on it.
    bool ok = len == 44 && head.mVrsn == 3 && head.mResv == 0 && head.mPayLoadLen == 44;
    if (ok) {
      OaMsgPackHeader ph;
      memcpy(&ph, pack.data(), sizeof(ph));
      memcpy(&h, pack.data() + sizeof(ph), sizeof(h));
      ok = ph.mMsgNum == 1 && ph.mMsgSize == OA_MSG_HEADER_LEN && h.mType == oaMsgTypeIfRegister &&
           h.mBodySize == 0 && h.mSrcId.mMod == oaModIdIf && h.mDstId.mMod == oaModIdIf;
    }
    if (!ok) {
      // Kept with its head. The connection stays open and unregistered, and its later frames go to
      // mRx as usual, since the frame count has moved on.
      mBadFirst.push_back(std::vector<uint8_t>(b, b + len));
      return;
    }
    p->mRegistered = true;
    // These two addresses are used, swapped, as destination and source by sendReq and service.
    p->mFrom = h.mSrcId.mBlk;
    p->mTo = h.mDstId.mBlk;
    return;
  }
  size_t idx = static_cast<size_t>(p - mPeers.data());
  mRx.push_back(Rx{idx, pack});
  // A negative mRegReply turns the automatic replies off; any other value is sent as the result
  // code.
  if (mRegReply < 0) return;
  // Registrations of the libraries are answered as the agent process answers them.
  std::vector<Msg> msgs = split(idx, pack);
  for (const Msg &m : msgs) {
    if (m.mHeader.mDstId.mMod != oaModIdAmApp ||
        (m.mHeader.mType != oaMsgTypeAlRegister && m.mHeader.mType != oaMsgTypeAlUnregister))
      continue;
    OaMsgHeader h;
    memset(&h, 0, sizeof(h));
    h.mType = m.mHeader.mType;
    // Source and destination change places, and the type is kept, so the reply goes back to the
    // module that asked.
    h.mDstId = m.mHeader.mSrcId;
    h.mSrcId = m.mHeader.mDstId;
    h.mBodySize = 4;
    uint32_t code = static_cast<uint32_t>(mRegReply);
    sendMsg(idx, h, &code);
  }
}

std::vector<SimOamCentre::Msg> SimOamCentre::split(size_t peer, const std::vector<uint8_t> &pack) {
  std::vector<Msg> out;
  if (pack.size() < OA_MSG_PACK_HEADER_LEN) return out;
  OaMsgPackHeader ph;
  memcpy(&ph, pack.data(), sizeof(ph));
  size_t off = OA_MSG_PACK_HEADER_LEN;
  for (uint32_t i = 0; i < ph.mMsgNum && off + OA_MSG_HEADER_LEN <= pack.size(); i++) {
    Msg m;
    m.mPeer = peer;
    memcpy(&m.mHeader, pack.data() + off, sizeof(m.mHeader));
    off += OA_MSG_HEADER_LEN;
    // Compared with the bytes left, not added to off, so a huge size cannot wrap. A message cut
    // short ends the loop, and the whole ones before it are still returned.
    if (m.mHeader.mBodySize > pack.size() - off) break;
    m.mBody.assign(pack.begin() + static_cast<long>(off),
                   pack.begin() + static_cast<long>(off + m.mHeader.mBodySize));
    off += m.mHeader.mBodySize;
    out.push_back(std::move(m));
  }
  return out;
}

// Splits all stored packs anew at each call, in order of arrival over all peers.
std::vector<SimOamCentre::Msg> SimOamCentre::messages() const {
  std::vector<Msg> out;
  for (const Rx &rx : mRx) {
    std::vector<Msg> m = split(rx.mPeer, rx.mPack);
    out.insert(out.end(), m.begin(), m.end());
  }
  return out;
}

bool SimOamCentre::sendMsg(size_t peer, const OaMsgHeader &h, const void *body) {
  if (peer >= mPeers.size()) return false;
  std::vector<uint8_t> p(OA_MSG_PACK_HEADER_LEN + OA_MSG_HEADER_LEN + h.mBodySize);
  OaMsgPackHeader ph;
  memset(&ph, 0, sizeof(ph));
  ph.mMsgNum = 1;
  ph.mMsgSize = OA_MSG_HEADER_LEN + h.mBodySize;
  // Each peer has its own sequence, raised before use; the number is spent even when the send then
  // fails.
  ph.mSeqId.mFsn = ++mPeers[peer].mSeq;
  memcpy(p.data(), &ph, sizeof(ph));
  memcpy(p.data() + OA_MSG_PACK_HEADER_LEN, &h, sizeof(h));
  // The body may be null when mBodySize is 0; otherwise it must hold at least that many bytes.
  if (h.mBodySize > 0)
    memcpy(p.data() + OA_MSG_PACK_HEADER_LEN + OA_MSG_HEADER_LEN, body, h.mBodySize);
  return send(peer, p.data(), static_cast<uint32_t>(p.size()));
}

bool SimOamCentre::sendReq(size_t peer, OaMsgFmt *msg) {
  if (peer >= mPeers.size() || msg == nullptr) return false;
  // Overwrites the block addresses in the caller's message; the modules and mBodySize must already
  // be set, as ReqWriter::finish leaves them. Both addresses are 0 until the peer has registered.
  msg->mHeader.mDstId.mBlk = mPeers[peer].mFrom;
  msg->mHeader.mSrcId.mBlk = mPeers[peer].mTo;
  return sendMsg(peer, msg->mHeader, msg->mBody.mBuff);
}

bool SimOamCentre::service(size_t peer, OaModId libModule, uint32_t code) {
  if (peer >= mPeers.size()) return false;
  OaMsgHeader h;
  memset(&h, 0, sizeof(h));
  h.mType = oaMsgTypeAlService;
  h.mDstId.mBlk = mPeers[peer].mFrom;
  h.mDstId.mMod = libModule;
  h.mSrcId.mBlk = mPeers[peer].mTo;
  h.mSrcId.mMod = oaModIdAmApp;
  // The body is the 4-byte code alone.
  h.mBodySize = 4;
  return sendMsg(peer, h, &code);
}

namespace {

bool writeText(const std::string &path, const std::string &text) {
  FILE *fp = fopen(path.c_str(), "w");
  if (fp == nullptr) return false;
  bool ok = fwrite(text.data(), 1, text.size(), fp) == text.size();
  // The file is closed even after a short write, and a failed close counts too, because buffered
  // text may reach the disk only then.
  return fclose(fp) == 0 && ok;
}

}  // namespace

bool SimOamCentre::writeLabHome(const std::string &home, const char *addr, uint16_t port) {
  std::error_code ec;
  for (const char *d : {"/COMMON/config", "/COMMON/data", "/COMMON/log"}) {
    std::filesystem::create_directories(home + d, ec);
    if (ec) return false;
  }
  for (const char *f :
       {"/COMMON/data/FLT_THRESHOLD_PROFILE.data", "/COMMON/data/FLT_EVENT_PROFILE.data"})
    if (!std::filesystem::exists(home + f) && !writeText(home + f, "")) return false;
  char entry[160];
  snprintf(entry, sizeof(entry), "0 OAMC 1 %s %u TRACE TEST\n", addr, static_cast<unsigned>(port));
  return writeText(home + "/COMMON/config/OAM_CFG.ini",
                   std::string("[IF_INFO]\nIF_TYPE IF_TCP\n[OAMC_INFO]\n") + entry);
}

#include "sim/oamc/SimOamCentre.h"

#include <cstring>

#include "base/Bk/BkCTCPClient.h"
#include "base/Bk/BkCTCPServer.h"

bool SimOamCentre::start(BkWorld *world, const char *addr, uint16_t port) {
  stop();
  mWorld = world;
  mFrame.reset(new BkCTCPParamsTPKT());
  BkCTCPInitOpt opt;
  bkCTCPInitOptSetDefault(&opt);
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
  if (bkCTCPConnGetInfo(mServer, &info) != bkRtn_SUCCESS || info.mPortNum == 0) {
    stop();
    return false;
  }
  mPort = info.mPortNum;
  return true;
}

void SimOamCentre::stop() {
  if (mEnt != nullptr) bkCTCPDestroy(mEnt);
  mEnt = nullptr;
  mServer = nullptr;
  mPort = 0;
  mPeers.clear();
  mPending.clear();
}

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

bool SimOamCentre::send(size_t peer, const void *pack, uint32_t len) {
  if (peer >= mPeers.size() || mPeers[peer].mConn == nullptr || len > sizeof(mFrame->mBody))
    return false;
  memcpy(mFrame->mBody, pack, len);
  return bkCTCPConnSendTPKT(mPeers[peer].mConn, mFrame.get(), len, uTrue) == bkRtn_SUCCESS;
}

void SimOamCentre::dropAll() {
  std::vector<BkCTCPConn *> conns;
  for (Peer &p : mPeers) conns.push_back(p.mConn);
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
        mPeers.erase(mPeers.begin() + static_cast<long>(i));
        break;
      }
  }
}

void SimOamCentre::onRead(BkCTCPConn *conn, char *buff, unsigned int len) {
  Peer *p = find(conn);
  if (p == nullptr || len < 4) return;
  const uint8_t *b = reinterpret_cast<const uint8_t *>(buff);
  std::vector<uint8_t> pack(b + 4, b + len);
  if (p->mFrames++ == 0 && p->mAccepted) {
    // 03 00 00 2C and a registration pack: exactly what every interface sends first. The
    // transport delivers the head with its length in host order.
    OaMsgHeader h;
    BkCTCPHeadTPKT head;
    memcpy(&head, b, sizeof(head));
    bool ok = len == 44 && head.mVrsn == 3 && head.mResv == 0 && head.mPayLoadLen == 44;
    if (ok) {
      OaMsgPackHeader ph;
      memcpy(&ph, pack.data(), sizeof(ph));
      memcpy(&h, pack.data() + sizeof(ph), sizeof(h));
      ok = ph.mMsgNum == 1 && ph.mMsgSize == OA_MSG_HEADER_LEN && h.mType == oaMsgTypeIfRegister &&
           h.mBodySize == 0 && h.mSrcId.mMod == oaModIdIf && h.mDstId.mMod == oaModIdIf;
    }
    if (!ok) {
      mBadFirst.push_back(std::vector<uint8_t>(b, b + len));
      return;
    }
    p->mRegistered = true;
    p->mFrom = h.mSrcId.mBlk;
    p->mTo = h.mDstId.mBlk;
    return;
  }
  mRx.push_back(Rx{static_cast<size_t>(p - mPeers.data()), pack});
}

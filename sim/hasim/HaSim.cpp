/*
 * Plays the HA daemon towards its clients: it owns the HA shared-memory segment and a TPKT server
 * on the loopback addresses. The transport's callbacks reach the object through the entity's user
 * pointer and end in onRead() and onEvent(). A status or mode change is written to the segment
 * first and then sent to the connections as an event, whether a caller or a client's request
 * started it. mConns holds the open connections, each with a flag telling whether it registered as
 * a monitor.
 */
#include "sim/hasim/HaSim.h"

#include <cstring>
#include <new>

#include "base/Bk/BkCTCPServer.h"
#include "base/Bk/BkNet.h"
#include "base/Util/ULog.h"
#include "platform/Ha/Ha.h"
#include "platform/Ha/HaEntity.h"

namespace {

// The pointer is the `this` that listen() gives to bkCTCPInit, which is how the plain callback
// functions find their object.
SimHaDaemon *daemonOf(BkCTCPEntity *e) {
  void *user = nullptr;
  bkCTCPGetUserPtr(e, &user);
  return static_cast<SimHaDaemon *>(user);
}

void readFn(BkCTCPEntity *e, BkCTCPConn *c, char *buf, unsigned len) {
  if (SimHaDaemon *d = daemonOf(e)) d->onRead(c, buf, len);
}

void eventFn(BkCTCPEntity *e, BkCTCPConn *c, BkCTCPState st) {
  if (SimHaDaemon *d = daemonOf(e)) d->onEvent(c, st);
}

// Copies at most srcLen bytes, so a source that fills its array without a terminator is read no
// further than its end. dstLen must be at least 1. With dstLen 16 and a text of 20 characters, n
// becomes 15 and dst[15] gets the terminator.
void copyText(char *dst, size_t dstLen, const char *src, size_t srcLen) {
  size_t n = strnlen(src, srcLen);
  if (n >= dstLen) n = dstLen - 1;
  memcpy(dst, src, n);
  dst[n] = '\0';
}

}  // namespace

SimHaDaemon::SimHaDaemon(BkWorld *world) : mWorld(world) {}

SimHaDaemon::~SimHaDaemon() {
  // Connections are closed through mEntity, so this has to come before the entity is destroyed.
  unlisten();
  if (mEntity != nullptr) bkCTCPDestroy(mEntity);
  delete mShm;
}

// Works once per object: a second call with a segment in place returns false. After a failure mShm
// is null again, so create() can be retried, and the mode is set to running only once loading
// succeeded.
bool SimHaDaemon::create(key_t key) {
  if (mShm != nullptr) return false;
  // The source opens the configuration library, without which HA_SHMKEY is not found.
  haUtilConfig();
  if (key == 0) haUtilGetShmKey(&key);
  mShm = new (std::nothrow) HaShm(uTrue, key);
  if (mShm == nullptr || mShm->mIsValid != uTrue || mShm->mInitLoading() != uTrue) {
    ULOG(APP, MAJ, "SimHaDaemon : HA segment(0x%x) creation or loading fail",
         static_cast<unsigned>(key));
    delete mShm;
    mShm = nullptr;
    return false;
  }
  mShm->mSetHaMode(haMode_Running);
  return true;
}

bool SimHaDaemon::listen(unsigned short port) {
  if (mWorld == nullptr || !mServers.empty()) return false;
  // Only the port is taken from the configuration; the mode and host that come with it are not
  // used, as the server binds to loopback.
  if (port == 0) {
    BkIPvMode mode;
    char host[64];
    haUtilGetConnInfo(&mode, host, &port, nullptr);
  }
  // The entity outlives unlisten(), so listening again reuses it.
  if (mEntity == nullptr) {
    BkCTCPInitOpt opt;
    bkCTCPInitOptSetDefault(&opt);
    opt.mSoftClose = uFalse;
    if (bkCTCPInit(mWorld, bkCTCPEntityTPKT, readFn, eventFn, this, &opt, &mEntity) !=
        bkRtn_SUCCESS) {
      mEntity = nullptr;
      return false;
    }
  }
  BkCTCPConn *v4 = bkCTCPEntityInitializeServer(mEntity, "127.0.0.1", port, 1, nullptr, uFalse,
                                                uFalse, 1, bkIPvModeV4);
  if (v4 == nullptr) return false;
  mServers.push_back(v4);
  // ::1 only where an interface has it (the resolver gives it a scope then).
  BkAddr addr;
  if (bkUtilSetAddrFromHostName(bkIPvModeV6, "::1", &addr, 0) == bkRtn_SUCCESS &&
      addr.mIn6.sin6_scope_id != 0) {
    BkCTCPConn *v6 = bkCTCPEntityInitializeServer(mEntity, "::1", port, 1, nullptr, uFalse, uFalse,
                                                  1, bkIPvModeV6);
    if (v6 == nullptr) {
      // Takes the IPv4 listener down as well, leaving mServers empty so that a later listen() is
      // not refused.
      unlisten();
      return false;
    }
    mServers.push_back(v6);
  }
  mPort = port;
  return true;
}

void SimHaDaemon::dropConnections() {
  for (auto &c : mConns) bkCTCPRequestDisConn(mEntity, c.first);
  mConns.clear();
}

void SimHaDaemon::unlisten() {
  dropConnections();
  for (BkCTCPConn *s : mServers) bkCTCPRequestDisConn(mEntity, s);
  mServers.clear();
}

size_t SimHaDaemon::countReceived(HaMsgID id) const {
  const auto it = mReceivedById.find(static_cast<uint32_t>(id));
  return it != mReceivedById.end() ? it->second : 0;
}

bool SimHaDaemon::sendTo(BkCTCPConn *conn, const void *body, size_t len) {
  // One static buffer serves every call, so sends must not run on two threads at once.
  static BkCTCPParamsTPKT pkt;
  if (len > sizeof(pkt.mBody)) return false;
  memcpy(pkt.mBody, body, len);
  return bkCTCPConnSendTPKT(conn, &pkt, static_cast<uint32_t>(len), uTrue) == bkRtn_SUCCESS;
}

bool SimHaDaemon::sendRaw(const void *body, size_t len) {
  bool ok = true;
  // A send may fail and close a connection: walk a copy.
  auto conns = mConns;
  // The send stands before `&& ok`, so one failed connection does not keep the others from getting
  // the message. With no connections the result is true.
  for (auto &c : conns) ok = sendTo(c.first, body, len) && ok;
  return ok;
}

bool SimHaDaemon::notify(const HaEvent &event) {
  HaMsg msg;
  memset(static_cast<void *>(&msg), 0, sizeof(msg));
  msg.mMsgID = haMsgID_NOTIFY;
  msg.u.mNotify = event;
  return sendRaw(&msg, sizeof(msg));
}

// Fills the event from the segment, so the new status must already be stored there; the old one
// can only come from the caller. If the cluster is not found, its fields stay zero and the event
// still counts as built.
bool SimHaDaemon::statusEvent(xVServerID vsID, HaStatus old, HaEventType type, HaEvent *event) {
  HaVServer vs;
  if (mShm == nullptr || mShm->mGetVServer(vsID, &vs) == nullptr) return false;
  memset(static_cast<void *>(event), 0, sizeof(*event));
  event->mType = type;
  HaEventStatus &s = event->u.mStatus;
  s.mVServerID = vs.mID;
  copyText(s.mVServerName, sizeof(s.mVServerName), vs.mName, sizeof(vs.mName));
  s.mCurStatus = vs.mStatus;
  s.mOldStatus = old;
  s.mVClustID = vs.mVClustID;
  HaVClust vc;
  if (mShm->mGetVClust(vs.mVClustID, &vc) != nullptr) {
    copyText(s.mVClustName, sizeof(s.mVClustName), vc.mName, sizeof(vc.mName));
    copyText(s.mVClustType, sizeof(s.mVClustType), vc.mType, sizeof(vc.mType));
    unsigned n = vc.mVIPNum < HA_VCLUST_VIP_MAX ? vc.mVIPNum : HA_VCLUST_VIP_MAX;
    for (unsigned k = 0; k < n; k++) {
      HaVIP vip;
      if (mShm->mGetVIP(vc.mVIPID[k], &vip) == nullptr) continue;
      // The count grows only for addresses that were found, so entries stay packed: three ids with
      // the second missing give entries 0 and 1 and a count of 2.
      HaVClustIp &ip = s.mVClustIp[s.mVClustIpNum++];
      ip.mID = vip.mID;
      ip.mIPvMode = vip.mIPvMode;
      copyText(ip.mIP, sizeof(ip.mIP), vip.mIP, sizeof(vip.mIP));
      copyText(ip.mName, sizeof(ip.mName), vip.mName, sizeof(vip.mName));
    }
  }
  return true;
}

// The old status is read before the new one overwrites it. Every connection gets the status event,
// and those registered as monitors then get the same event a second time with the type MONITOR.
// Setting the status a server already has still sends both.
bool SimHaDaemon::setStatus(xVServerID vs, HaStatus status) {
  HaStatus old = haStatus_UNKNOWN;
  if (mShm == nullptr || mShm->mGetHaStatus(vs, &old) != uTrue) return false;
  if (mShm->mSetHaStatus(vs, status) != uTrue) return false;
  HaEvent event;
  if (!statusEvent(vs, old, haEventType_HA_STATUS_CHANGED, &event)) return false;
  bool ok = notify(event);
  event.mType = haEventType_MONITOR;
  HaMsg msg;
  memset(static_cast<void *>(&msg), 0, sizeof(msg));
  msg.mMsgID = haMsgID_NOTIFY;
  msg.u.mNotify = event;
  auto conns = mConns;
  for (auto &c : conns)
    if (c.second) ok = sendTo(c.first, &msg, sizeof(msg)) && ok;
  return ok;
}

// Makes this host's servers active and their cluster partners standby. If a cluster holds servers
// 1 and 2 and server 1 is local, 1 is set ACTIVE and 2 STANDBY. A failed setStatus() makes the
// result false but the remaining servers are still set.
bool SimHaDaemon::activateLocal() {
  if (mShm == nullptr) return false;
  xVServerID ids[HA_ID8_NUM];
  unsigned n = 0;
  mShm->mGetVServerIDByHostID(mShm->mMyHostID, ids, &n);
  bool ok = true;
  for (unsigned k = 0; k < n; k++) {
    xVClustID vc;
    if (mShm->mGetVClustIDByVServerID(ids[k], &vc) != uTrue) continue;
    HaVClust rec;
    if (mShm->mGetVClust(vc, &rec) == nullptr) continue;
    unsigned num =
        rec.mVServerNum < HA_VCLUST_VSERVER_MAX ? rec.mVServerNum : HA_VCLUST_VSERVER_MAX;
    for (unsigned s = 0; s < num; s++)
      ok = setStatus(rec.mVServerID[s],
                     rec.mVServerID[s] == ids[k] ? haStatus_ACTIVE : haStatus_STANDBY) &&
           ok;
  }
  return ok;
}

bool SimHaDaemon::setMode(HaMode mode) {
  HaMode old;
  if (mShm == nullptr || mShm->mGetHaMode(&old) != uTrue) return false;
  mShm->mSetHaMode(mode);
  HaEvent event;
  memset(static_cast<void *>(&event), 0, sizeof(event));
  event.mType = haEventType_MODE_CHANGED;
  event.u.mMode.mOldMode = old;
  event.u.mMode.mCurrMode = mode;
  return notify(event);
}

// Starts from a zeroed status notification and spoils one aspect of it for each kind, so a
// client's handling of that aspect can be tested alone.
bool SimHaDaemon::sendBad(SimHaBadPacket kind) {
  HaMsg msg;
  memset(static_cast<void *>(&msg), 0, sizeof(msg));
  msg.mMsgID = haMsgID_NOTIFY;
  msg.u.mNotify.mType = haEventType_HA_STATUS_CHANGED;
  switch (kind) {
    case SimHaBadPacket::kShort:
      return sendRaw(&msg, 100);
    case SimHaBadPacket::kLong: {
      char body[800] = {};
      // The message is followed by zero bytes up to 800, so its beginning still reads as a normal
      // notification.
      memcpy(body, &msg, sizeof(msg));
      return sendRaw(body, sizeof(body));
    }
    case SimHaBadPacket::kUnknownId:
      msg.mMsgID = static_cast<HaMsgID>(99);
      return sendRaw(&msg, sizeof(msg));
    case SimHaBadPacket::kRegister:
      msg.mMsgID = haMsgID_REGISTER;
      return sendRaw(&msg, sizeof(msg));
    case SimHaBadPacket::kUnknownEvent:
      msg.u.mNotify.mType = static_cast<HaEventType>(77);
      return sendRaw(&msg, sizeof(msg));
    case SimHaBadPacket::kAddressCount: {
      HaEventStatus &s = msg.u.mNotify.u.mStatus;
      // The names, type and addresses fill their fields to the last byte with no terminator, and
      // the address count is 1000 whatever the array holds.
      memset(s.mVServerName, 'S', sizeof(s.mVServerName));
      memset(s.mVClustName, 'C', sizeof(s.mVClustName));
      memset(s.mVClustType, 'T', sizeof(s.mVClustType));
      s.mVClustIpNum = 1000;
      for (HaVClustIp &ip : s.mVClustIp) memset(ip.mIP, '9', sizeof(ip.mIP));
      return sendRaw(&msg, sizeof(msg));
    }
  }
  return false;
}

// Swaps active and standby, leaving servers in other states alone. Each status is read just before
// its own change, so a server flips once. For ACTIVE, STANDBY the first step gives STANDBY,
// STANDBY and the second STANDBY, ACTIVE, with clients told after each.
void SimHaDaemon::switchCluster(xVClustID vc) {
  HaVClust rec;
  if (mShm == nullptr || mShm->mGetVClust(vc, &rec) == nullptr) return;
  unsigned num = rec.mVServerNum < HA_VCLUST_VSERVER_MAX ? rec.mVServerNum : HA_VCLUST_VSERVER_MAX;
  for (unsigned s = 0; s < num; s++) {
    HaStatus st;
    if (mShm->mGetHaStatus(rec.mVServerID[s], &st) != uTrue) continue;
    if (st == haStatus_ACTIVE)
      setStatus(rec.mVServerID[s], haStatus_STANDBY);
    else if (st == haStatus_STANDBY)
      setStatus(rec.mVServerID[s], haStatus_ACTIVE);
  }
}

void SimHaDaemon::onRead(BkCTCPConn *conn, char *buf, unsigned len) {
  if (len != HA_TPKT_LEN) {
    ULOG(APP, MIN, "SimHaDaemon : packet of %u bytes dropped", len);
    return;
  }
  HaMsg msg;
  // The four bytes skipped are the TPKT header; the length check above makes sure a whole message
  // follows it.
  memcpy(static_cast<void *>(&msg), buf + 4, sizeof(msg));
  mReceived.push_back(msg);
  mReceivedById[static_cast<uint32_t>(msg.mMsgID)]++;
  ULOG(APP, INFO, "SimHaDaemon : RECV %s", haMsg2Str(&msg));
  switch (msg.mMsgID) {
    case haMsgID_REGISTER: {
      // Assignment replaces the false entered at connect, and a later registration can change the
      // flag again.
      mConns[conn] = msg.u.mReg.mMonitor == uTrue;
      if (!mTellOnRegister || mShm == nullptr) break;
      xVServerID ids[HA_ID8_NUM];
      unsigned n = 0;
      mShm->mGetVServerIDByHostID(mShm->mMyHostID, ids, &n);
      for (unsigned k = 0; k < n && k < HA_ID8_NUM; k++) {
        HaMsg tell;
        memset(static_cast<void *>(&tell), 0, sizeof(tell));
        tell.mMsgID = haMsgID_NOTIFY;
        // Only the connection that registered is told, with UNKNOWN as the old status because it
        // has seen none before.
        if (statusEvent(ids[k], haStatus_UNKNOWN, haEventType_HA_STATUS_CHANGED, &tell.u.mNotify))
          sendTo(conn, &tell, sizeof(tell));
      }
      break;
    }
    case haMsgID_SWITCHOVER:
    case haMsgID_SWITCHOVER_FORCE:
      // With mApplyRequests off, the request has been recorded and counted above but changes
      // nothing.
      if (!mApplyRequests) break;
      if (msg.u.mSwitch.mIsAll == uTrue) {
        // Tries every possible id; switchCluster() returns at once for those without a cluster.
        for (unsigned vc = 0; vc < HA_ID8_NUM; vc++) switchCluster(static_cast<xVClustID>(vc));
      } else {
        switchCluster(msg.u.mSwitch.mVClustID);
      }
      break;
    case haMsgID_CHANGE_MODE: {
      HaMode cur, next;
      if (!mApplyRequests || mShm == nullptr || mShm->mGetHaMode(&cur) != uTrue) break;
      // The check also yields the mode the command leads to, so a command that does not suit the
      // current mode changes nothing and sends no event.
      if (haIsUsefulCmd(cur, msg.u.mModeCmd, &next) == haRtn_SUCCESS) setMode(next);
      break;
    }
    default:
      break;
  }
}

// A new connection is listed as a non-monitor and gets events even before it registers. States
// other than LISTEN and CONNECTED remove it; erasing one that is no longer listed, as after
// dropConnections(), does nothing.
void SimHaDaemon::onEvent(BkCTCPConn *conn, BkCTCPState state) {
  if (state == bkCTCPStateLISTEN) return;
  if (state == bkCTCPStateCONNECTED) {
    mConns.emplace(conn, false);
    return;
  }
  mConns.erase(conn);
}

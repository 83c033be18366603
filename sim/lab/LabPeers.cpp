#include "sim/lab/LabPeers.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <thread>

#include "base/Util/ULogText.h"
#include "cscf/Vuv/BcmDefMsg.h"
#include "platform/Ha/HaShm.h"
#include "platform/Ipc/IpcCfg.h"
#include "platform/Xdi/XdiSql.h"
#include "platform/Xdi/XdiUtil.h"
#include "sim/dbrm/SimDbrm.h"
#include "sim/hasim/HaSim.h"
#include "sim/ipcpeer/SimIpcPeer.h"
#include "sim/ipcpeer/SimIpcRole.h"
#include "sim/nrcm/SimNrcm.h"
#include "sim/nrsh/SimNrsh.h"
#include "sim/oamc/SimOamCentre.h"
#include "sim/sld/SimSld.h"
#include "sim/syncsrv/SimSyncMate.h"
#include "sim/syncsrv/SimSyncServer.h"
#include "sim/trcb/SimTrcb.h"
#include "sim/unixsock/SimUnixSocket.h"
#include "sim/vara/SimVara.h"
#include "sim/veve/SimVeve.h"
#include "sip/SipCom/SipUriUser.h"

namespace {

// A role served on the IPC stand-in, rebuilt whenever one of them is switched off: one the ipc
// role carries, but for DBRM, which keeps its own listener.
bool labIsIpcRole(const std::string &r) {
  if (r == "dbrm") return false;
  for (const LabPeers::Role &x : LabPeers::roles())
    if (r == x.mName) return x.mWithIpc;
  return false;
}

// A decimal number within [0, hi].
bool labDecimal(const std::string &text, unsigned long hi, unsigned long *v) {
  if (text.empty() || text[0] == '-') return false;
  char *end = nullptr;
  errno = 0;
  *v = strtoul(text.c_str(), &end, 10);
  return *end == '\0' && errno == 0 && *v <= hi;
}

void labAcceptCb(BkWorld *, BkSensorRdFd *s) { static_cast<LabPeers *>(s->mUserPtr)->onAccept(); }
void labClientCb(BkWorld *, BkSensorRdFd *s) {
  static_cast<LabPeers *>(s->mUserPtr)->onClient(s->mFd);
}
void labClientWrCb(BkWorld *, BkSensorWrFd *s) {
  static_cast<LabPeers *>(s->mUserPtr)->onClientWritable(s->mFd);
}
void labFlushCb(BkWorld *, BkSensorTimer *t) {
  void *user = nullptr;
  bkSensorTimerGetUserPtr(t, &user);
  if (user != nullptr) static_cast<LabPeers *>(user)->onFlush();
}

// A role of the IPC stand-in that could not attach: off, its reason kept.
bool labRoleFailed(std::map<std::string, bool> *on, const char *role, const char *why,
                   std::string *err) {
  (*on)[role] = false;
  if (!err->empty()) *err += "; ";
  *err += why;
  return false;
}

// The host and port of a server's SIP URI (sip:host[:port][;params]); 5060 without a port.
bool labServerAddr(const std::string &uri, std::string *host, uint16_t *port) {
  if (uri.compare(0, 4, "sip:") != 0) return false;
  std::string hp =
      uri.substr(4, uri.find(';') == std::string::npos ? std::string::npos : uri.find(';') - 4);
  size_t at = hp.find('@');
  if (at != std::string::npos) hp.erase(0, at + 1);
  size_t colon = hp.rfind(':');
  unsigned long p = 5060;
  if (colon != std::string::npos) {
    if (!labDecimal(hp.substr(colon + 1), 65535, &p) || p == 0) return false;
    hp.erase(colon);
  }
  if (hp.empty()) return false;
  *host = hp;
  *port = static_cast<uint16_t>(p);
  return true;
}

// How long the output lines wait before they are written, at most.
constexpr uint32_t kLabFlushMs = 10;
// How long a standby made active waits for its mate to send what its sync role still holds.
constexpr int kLabMateFlushMs = 10000;
// The connection the bindings are read on (its own, beside DBRM's).
constexpr const char *kLabDumpConn = "LAB_DUMP";

}  // namespace

const std::vector<LabPeers::Role> &LabPeers::roles() {
  static const std::vector<Role> kRoles = {
      {"ha", "the HA daemon: the HA segment, the servers' states and the host's mode", false},
      {"ipc",
       "the IPC manager and relays of this host (ICSM, ICRD): the lab's messaging, with the "
       "roles marked [ipc]",
       false},
      {"dbrm", "the replication block DBRM: row requests applied to the lab's database hosts",
       true},
      {"trcb", "the trace manager TRCB: trace registrations answered, trace jobs sent", true},
      {"nrcm", "the routing block NRCM: routing requests answered by the lab file's [routes]",
       true},
      {"veve",
       "the Diameter interface VEVE: the lab's subscribers answered, any other identity unknown",
       true},
      {"vara", "the charging block VARA: each record a \"cdr\" line of the output", true},
      {"nrsh", "the domain-status block NRSH: domain-status requests answered", true},
      {"dbha", "the database HA block DBHA: reachable, what reaches it counted", true},
      {"sld", "the SIP load distributor: SIP clients' UDP to and from the process", false},
      {"oamc", "the OAM centre OAMC: the OAM interface's connections and registrations", false},
      {"sync", "the sync server DUZI: the changes the process sends its mate", false},
  };
  return kRoles;
}

const std::vector<std::string> &LabPeers::roleNames() {
  static const std::vector<std::string> kNames = [] {
    std::vector<std::string> v;
    for (const Role &r : roles()) v.emplace_back(r.mName);
    return v;
  }();
  return kNames;
}

std::string LabPeers::roleList() {
  size_t width = 0;
  for (const Role &r : roles()) width = std::max(width, strlen(r.mName));
  std::string s = "roles, in the order they start (-x <role>: off from the start):\n";
  for (const Role &r : roles()) {
    s += "  " + std::string(r.mName) + std::string(width + 2 - strlen(r.mName), ' ');
    s += std::string(r.mWithIpc ? "[ipc] " : "") + r.mWhat + "\n";
  }
  return s;
}

LabPeers::LabPeers(BkWorld *world) : mWorld(world) {
  mOut = [this](const std::string &line) {
    fputs(line.c_str(), stdout);
    fputc('\n', stdout);
    flushSoon();
  };
}

void LabPeers::flushSoon() {
  if (mFlushTimer != nullptr) return;
  // A line a record is one write a record under load: the lines of a moment go out together.
  BkSensorTimerOpt opt;
  bkSensorTimerOptSetDefault(&opt);
  opt.mHandleTimer = labFlushCb;
  opt.mInitial = kLabFlushMs;
  opt.mReload = kLabFlushMs;
  opt.mUserPtr = this;
  opt.mRepeatNum = 1;
  if (bkWorldRegister(mWorld, &opt, &mFlushTimer) != bkRtn_SUCCESS) {
    mFlushTimer = nullptr;
    fflush(stdout);
  }
}

void LabPeers::onFlush() {
  mFlushTimer = nullptr;  // a timer of one firing: the world drops it after this call
  fflush(stdout);
}

LabPeers::~LabPeers() { stop(); }

bool LabPeers::on(const std::string &role) const {
  auto it = mOn.find(role);
  return it != mOn.end() && it->second;
}

unsigned short LabPeers::haPort() const { return mHa ? mHa->port() : 0; }
unsigned short LabPeers::oamcPort() const { return mOamc ? mOamc->port() : 0; }
unsigned short LabPeers::syncPort() const { return mSync ? mSync->port() : 0; }

void LabPeers::ipcRolesDown(bool withTrcb) {
  // Each role restores the handler it found: they go in the reverse order of their start.
  mNrsh.reset();
  mVara.reset();
  mVeve.reset();
  mNrcm.reset();
  if (withTrcb) mTrcb.reset();
}

bool LabPeers::reachable(const char *blkName, bool live) {
  if (!mIpc) return false;
  xBlockID blk = 0;
  if (ipcUtilConfig()->BlkName2ID(blkName, &blk) != uTrue) return false;
  bool any = false;
  for (const auto &in : mLab.mInstances) {
    if (in.mBlock != blkName || in.mHost != mIpc->myHost()) continue;
    const IpcPhysicalID ph = ipcMakePhID(mIpc->myHost(), blk, static_cast<xuc8>(in.mInst));
    xui16 port = 0;
    ipcUtilConfig()->GetBlkID2Port(blk, &port, static_cast<xuc8>(in.mInst));
    if (live) {
      any = mIpc->makeReachable(ph, port) || any;
    } else {
      mIpc->writer().removeGBlk(ph);
      mIpc->writer().removeLBlk(blk, static_cast<xInstID>(in.mInst));
      any = true;
    }
  }
  return any;
}

bool LabPeers::ipcRolesUp(std::string *err, bool withTrcb) {
  if (!mIpc) return true;
  // A role that cannot attach is switched off; the others still come up.
  bool all = true;
  if (withTrcb && on("trcb")) {
    mTrcb = std::make_unique<SimTrcb>();
    if (!mTrcb->attach(mIpc.get())) {
      mTrcb.reset();
      all = labRoleFailed(&mOn, "trcb", "trcb: no TRCB block in the topology", err);
    }
  }
  if (on("nrcm")) {
    mNrcm = std::make_unique<SimNrcm>();
    if (!mNrcm->attach(mIpc.get())) {
      mNrcm.reset();
      all = labRoleFailed(&mOn, "nrcm", "nrcm: no NRCM block in the topology", err);
    }
    // An application server's host is asked for by itself: answered with the server's address.
    for (const auto &as : mLab.mAs) {
      SimNrcm::Rule r;
      if (!labServerAddr(as.mServer, &r.mIp, &r.mPort)) continue;
      r.mReq = NrcReq_s_tas_routing;
      r.mPrefix = r.mIp;
      if (mNrcm) mNrcm->mRules.push_back(r);
    }
    for (const auto &rt : mLab.mRoutes) {
      SimNrcm::Rule r;
      r.mPrefix = rt.mPrefix == "-" ? "" : rt.mPrefix;
      r.mIp = rt.mIp;
      r.mPort = static_cast<uint16_t>(rt.mPort);
      r.mProto = rt.mTcp ? domProtoType_TCP : domProtoType_UDP;
      if (mNrcm) mNrcm->mRules.push_back(r);
    }
  }
  if (on("veve")) {
    mVeve = std::make_unique<SimVeve>();
    if (!mVeve->attach(mIpc.get())) {
      mVeve.reset();
      all = labRoleFailed(&mOn, "veve", "veve: no VEVE block in the topology", err);
    }
    // Server assignment answered with the subscriber's implicit set, private identity and the
    // lab's charging functions; the range subscribers get the same shape from their number.
    CscfChrgAddr chrg{};
    snprintf(chrg.mPriChrgCollFnc, sizeof(chrg.mPriChrgCollFnc), "%s", mLab.mCcf[0].c_str());
    snprintf(chrg.mSecChrgCollFnc, sizeof(chrg.mSecChrgCollFnc), "%s", mLab.mCcf[1].c_str());
    snprintf(chrg.mPriEvtChrgFnc, sizeof(chrg.mPriEvtChrgFnc), "%s", mLab.mEcf[0].c_str());
    snprintf(chrg.mSecEvtChrgFnc, sizeof(chrg.mSecEvtChrgFnc), "%s", mLab.mEcf[1].c_str());
    auto rule = [&chrg](const std::string &puid, const std::string &prid,
                        const std::vector<std::string> &more) {
      SimVeve::Rule r;
      r.mPuid = puid;
      r.mPrid = prid;
      r.mChrgAddr = chrg;
      std::vector<SimVeve::Identity> ids(1);
      ids[0].mPuid = puid;
      for (const auto &a : more) {
        SimVeve::Identity i;
        i.mPuid = a;
        ids.push_back(i);
      }
      r.mProfile.push_back(ids);
      return r;
    };
    // As an HSS: an identity of no subscriber is unknown, never a plain success.
    if (mVeve) mVeve->mDefault = SimVeve::userUnknown();
    // Keyed by identity: a lab may hold thousands of subscribers.
    for (const auto &u : mLab.mUsers)
      if (mVeve) mVeve->addKeyed(rule(u.mPuid, u.mPrid, u.mAliases));
    for (const auto &rg : mLab.mRanges)
      for (uint32_t i = 0; i < rg.mCount; i++) {
        const std::string user = rg.mPrefix + std::to_string(rg.mFirst + i) + "@" + rg.mDomain;
        if (mVeve) mVeve->addKeyed(rule("sip:" + user, user, {}));
      }
  }
  if (on("vara")) {
    mVara = std::make_unique<SimVara>();
    if (!mVara->attach(mIpc.get())) {
      mVara.reset();
      all = labRoleFailed(&mOn, "vara", "vara: no VARA block in the topology", err);
    }
  }
  if (mVara) {
    mVara->mOnRecord = [this](const SimVara::Record &r) {
      mCdrs++;
      // The record's kind by name as well, for a reader of the log.
      static const char *const kKinds[] = {"-",    "EVENT",   "START", "INTERIM",
                                           "STOP", "ATTEMPT", "CANCEL"};
      const int t = static_cast<int>(r.ticket());
      const char *kind = t > 0 && t < B_CallTicketType_Max ? kKinds[t] : "?";
      // The call's ICID last, as far as its field holds text: the records of one call meet on it.
      const char *icid = r.mBody.mCvInfo.mICID;
      const int icidLen = static_cast<int>(strnlen(icid, sizeof(r.mBody.mCvInfo.mICID)));
      char line[320];
      snprintf(line, sizeof(line), "cdr ticket %d %s ctx 0x%llx sip %u seq %u inst %u icid %.*s", t,
               kind, static_cast<unsigned long long>(r.ctxId()), r.sipResponse(), r.mSeqNum,
               r.inst(), icidLen, icid);
      mOut(line);
    };
  }
  if (on("dbha") && !reachable("DBHA", true)) {
    std::string none = "dbha: no DBHA instance on this host";
    all = labRoleFailed(&mOn, "dbha", none.c_str(), err);
  }
  if (on("nrsh")) {
    mNrsh = std::make_unique<SimNrsh>();
    if (!mNrsh->attach(mIpc.get(), static_cast<xVClustID>(mLab.mCluster))) {
      mNrsh.reset();
      all = labRoleFailed(&mOn, "nrsh",
                          "nrsh: no NRSH block active on this host in the lab's cluster", err);
    }
  }
  return all;
}

bool LabPeers::startRole(const std::string &role, std::string *err) {
  if (role == "ha") {
    mHa = std::make_unique<SimHaDaemon>(mWorld);
    mHa->mTellOnRegister = true;
    uint32_t key = 0;
    mLab.shmKey("HA_SHMKEY", &key);
    if (!mHa->create(static_cast<key_t>(key)) || !mHa->listen() || !mHa->activateLocal())
      return *err = "ha: cannot load the HA segment or listen", false;
    return true;
  }
  if (role == "ipc") {
    mIpc = std::make_unique<SimIpcPeer>();
    if (!mIpc->start(mWorld))
      return *err = "ipc: no topology, no IPC segment or a port in use", false;
    // The DBHA block looked up once: every message passes here.
    xBlockID dbha = 0;
    const bool haveDbha = ipcUtilConfig()->BlkName2ID("DBHA", &dbha) == uTrue;
    mIpc->mOnRx = [this, haveDbha, dbha](const SimIpcPeer::Rx &r) {
      if (ipcIsInternalMsgID(r.id())) return;
      mIpcRx++;
      if (haveDbha && IpcPhysicalID(r.head().mDestID.value).u.mBlkID == dbha && on("dbha"))
        mDbhaRx++;
    };
    return true;
  }
  if (role == "dbrm") {
    if (!mIpc) return *err = "dbrm: needs the ipc role", false;
    // Both database hosts, which the database's replication would keep equal: the process may
    // read from either.
    std::vector<std::string> hosts;
    for (const char *p : {"DB_HOST1", "DB_HOST2"}) {
      const std::string *host = mLab.param(p);
      if (host != nullptr && (hosts.empty() || hosts[0] != *host)) hosts.push_back(*host);
    }
    // The server's database is one for every host name: written once.
    if (mDb.mPg && hosts.size() > 1) hosts.resize(1);
    mDbrm = std::make_unique<SimDbrm>();
    mDbrm->setAccount(mDb.mUser, mDb.mPasswd, mDb.mPort);
    // Each host's writes on a thread of its own; the loop serves on meanwhile where the lab
    // says so, as it would beside database servers of their own.
    mDbrm->mOverlap = mLab.mDbrmOverlap;
    // Waiting for the hosts, the loop serves the load distributor and the control socket too:
    // a hung database holds it for this long at most.
    mDbrm->mWaitMs = static_cast<int>(mLab.mDbrmWaitMs);
    if (!mDbrm->attach(mIpc.get(), hosts))
      return *err = "dbrm: cannot serve DBRM: " + mDbrm->mLastError, false;
    xui16 port = 0;
    ipcUtilConfig()->GetBlkID2Port(static_cast<xBlockID>(mDbrm->addr().u.mBlkID), &port, 0);
    mIpc->makeReachable(mDbrm->addr(), port);
    return true;
  }
  if (labIsIpcRole(role)) return true;  // attached together below
  if (role == "sld") {
    SimSld::Opt o;
    o.mHubPort = static_cast<uint16_t>(mLab.mSldHubPort);
    o.mLpBasePort = static_cast<uint16_t>(mLab.mSldLpPort);
    o.mLpNum = mLab.mSldLpNum;
    o.mServeVC = static_cast<uint8_t>(mLab.mCluster);
    mSld = std::make_unique<SimSld>();
    if (!mSld->start(mWorld, o)) return *err = "sld: cannot listen", false;
    for (const auto &b : mLab.mBridges) {
      size_t at = b.rfind(':');
      std::string host = b.substr(0, at);
      if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
      if (mSld->addUdp(host.c_str(), static_cast<uint16_t>(atoi(b.c_str() + at + 1))) == 0)
        return *err = "sld: cannot open UDP " + b, false;
    }
    return true;
  }
  if (role == "oamc") {
    mOamc = std::make_unique<SimOamCentre>();
    if (!mOamc->start(mWorld, mLab.mOamcAddr.c_str(), static_cast<uint16_t>(mLab.mOamcPort)))
      return *err = "oamc: cannot listen on " + mLab.mOamcAddr, false;
    mOamc->mRegReply = 0;
    return true;
  }
  if (role == "sync") {
    mSync = std::make_unique<SimSyncServer>();
    if (!mSync->start(mWorld, static_cast<uint16_t>(mLab.mSyncPort)))
      return *err = "sync: cannot listen", false;
    if (mMateListen.empty()) return true;
    mMate = std::make_unique<SimSyncMate>();
    std::string why;
    if (!mMate->link(mWorld, mMateListen, mMatePath, &why)) return *err = "sync: " + why, false;
    mMateTables = mMateChanges = 0;
    mSync->mOnMsg = [this](const GssMsgHead &) {
      // The tables the process named since, then its changes since, to the mate.
      for (; mMateTables < mSync->mTables.size(); mMateTables++)
        if (!mMate->addTable(mSync->mTables[mMateTables]))
          fprintf(stderr, "sync mate: table not attached: %s\n",
                  gssMsgInfo2Str(GSS_MSG_ID_TBL_INFO, &mSync->mTables[mMateTables]));
      // Counted by sequence: the server keeps only its latest changes, more than one
      // message holds.
      const SimHistory<GenShmChgInfo> &all = mSync->mChanges;
      if (mMateChanges == all.total()) return;
      uint64_t fresh = all.total() - mMateChanges;
      if (fresh > all.size()) {
        fprintf(stderr, "sync mate: %llu changes no longer kept, not sent\n",
                static_cast<unsigned long long>(fresh - all.size()));
        fresh = all.size();
      }
      std::vector<GenShmChgInfo> changes(all.end() - static_cast<long>(fresh), all.end());
      mMateChanges = all.total();
      mMate->send(changes);
    };
    // The mate asks before it serves: every change the process sent goes over first.
    mMate->mOnFlush = [this] { mSync->drain(); };
    return true;
  }
  return *err = "unknown role " + role, false;
}

bool LabPeers::setSyncMate(const std::string &listenPath, const std::string &matePath,
                           std::string *err) {
  if (listenPath.empty() || matePath.empty() || listenPath == matePath)
    return *err = "sync mate: two different socket paths", false;
  mMateListen = listenPath;
  mMatePath = matePath;
  return true;
}

bool LabPeers::start(const LabFile &f, const std::string &dir, const std::vector<std::string> &off,
                     std::string *err) {
  stop();
  mLab = f;
  mDir = dir;
  // The database the lab's parameters name, for DBRM and the binding rows.
  if (!labDb(mLab, &mDb, err)) return false;
  if (mDb.mDriver != nullptr) xdiSqlSetDriver(mDb.mDriver);
  for (const auto &r : roleNames()) mOn[r] = true;
  for (const auto &r : off) {
    if (mOn.count(r) == 0) return *err = "unknown role " + r, false;
    mOn[r] = false;
  }
  // The roles the ipc role carries go with it.
  if (!on("ipc"))
    for (const Role &r : roles())
      if (r.mWithIpc) mOn[r.mName] = false;
  for (const auto &r : roleNames())
    if (on(r) && !startRole(r, err)) {
      stop();
      return false;
    }
  if (!ipcRolesUp(err)) {
    stop();
    return false;
  }

  // The control socket: it switches roles off, so it is the owner's alone.
  mSockPath = dir + "/peers.sock";
  mListenFd = simUnixListen(mWorld, mSockPath, labAcceptCb, this, &mListenSensor, err);
  if (mListenFd < 0) {
    *err = "control socket " + *err;
    stop();
    return false;
  }
  return true;
}

void LabPeers::stop() {
  if (mFlushTimer != nullptr) bkWorldUnregister(mWorld, mFlushTimer);
  mFlushTimer = nullptr;
  fflush(stdout);
  while (!mClients.empty()) closeClient(mClients.begin()->first);
  while (!mClientOut.empty()) closeClient(mClientOut.begin()->first);
  if (mListenSensor != nullptr) bkWorldUnregister(mWorld, mListenSensor);
  mListenSensor = nullptr;
  if (mListenFd >= 0) {
    close(mListenFd);
    unlink(mSockPath.c_str());
  }
  mListenFd = -1;
  ipcRolesDown();
  if (mIpc) mIpc->mOnRx = nullptr;
  mDbrm.reset();
  mIpc.reset();
  mMate.reset();
  mSync.reset();
  mOamc.reset();
  mSld.reset();
  mHa.reset();
  if (xdiSqlIsConnected(kLabDumpConn) == uTrue) xdiSqlDisconnect(kLabDumpConn);
  for (auto &r : mOn) r.second = false;
}

namespace {

// Binding columns whose values are secrets (digest state, authentication vectors): shown as
// "****" when set.
bool labSecretColumn(const std::string &c) {
  for (const char *n : {"nonce", "opaque", "multiAuthInfo"})
    if (strcasecmp(n, c.c_str()) == 0) return true;
  return false;
}

// Binding columns that hold URIs, alone or as name-addrs ("<sip:...>;tag=..", a list of them):
// each URI shown as QALM's lines show a key, its password as "***".
bool labUriColumn(const std::string &c) {
  for (const char *n : {"canContact", "aor", "contact", "fromUri", "pathList", "ccfUri", "ecfUri"})
    if (strcasecmp(n, c.c_str()) == 0) return true;
  return false;
}

std::string labUriShown(const std::string &v) {
  std::vector<char> buf(v.size() + 8);
  auto uri = [&buf](const std::string &u) {
    return std::string(sipUriKeyShown(u.data(), u.size(), buf.data(), buf.size()));
  };
  // The text around the brackets too (a display name, parameters, a path entry without them):
  // it may hold a URI of its own.
  std::string out;
  size_t at = 0;
  for (size_t open = v.find('<'); open != std::string::npos; open = v.find('<', at)) {
    out += uri(v.substr(at, open - at)) + "<";
    const size_t close = v.find('>', open);
    const size_t end = close == std::string::npos ? v.size() : close;
    out += uri(v.substr(open + 1, end - open - 1));
    at = end;
  }
  return out + uri(v.substr(at));
}

// A column's value as QALM's lines show a value of its kind: a URI's password as "***", a
// User-Agent as the text of a header that masks nothing, the private identity as a key (its
// "user:password@realm" form's password as "***", whatever octets stand around it); else as
// stored.
std::string labColumnShown(const std::string &c, const std::string &v) {
  if (labUriColumn(c) || strcasecmp(c.c_str(), "prid") == 0) return labUriShown(v);
  char buf[kULogTextBufLen];
  if (strcasecmp(c.c_str(), "uaInfo") == 0)
    return uLogTextIn("User-Agent", v.data(), v.size(), buf, sizeof(buf));
  return v;
}

// Binding columns that hold records as hex: shown with -x only.
bool labHexColumn(const std::string &c) {
  for (const char *n : {"timeInfo", "flags", "assocUriList", "multiAuthInfo"})
    if (strcasecmp(n, c.c_str()) == 0) return true;
  return false;
}

}  // namespace

std::string LabPeers::bindings(const std::string &table, bool all) {
  const std::string *host = mLab.param("DB_HOST1");
  if (host == nullptr) return "error: the lab has no DB_HOST1";
  if (xdiIsSqlName(table.c_str()) != uTrue) return "error: not a table name: " + table;
  if (xdiSqlIsConnected(kLabDumpConn) != uTrue) {
    char option[160];
    snprintf(option, sizeof(option), "DSN=%s;CONNTYPE=1;PORT_NO=%u;TIMEOUT=1", host->c_str(),
             mDb.mPort);
    if (xdiSqlConnect(kLabDumpConn, mDb.mUser.c_str(), mDb.mPasswd.c_str(), option) !=
        XDI_SQL_SUCCESS)
      return std::string("error: ") + xdiSqlGetStatus()->mMessage;
  }
  // The table's columns, then each row with its columns as text.
  std::vector<std::string> cols;
  char name[128];
  char tbl[128];
  snprintf(tbl, sizeof(tbl), "%s", table.c_str());
  XdiHostVar in = xdiHvText(tbl, sizeof(tbl), xdiHvDir_In);
  XdiHostVar out = xdiHvText(name, sizeof(name), xdiHvDir_Out);
  // The server keeps unquoted names in lower case.
  const char *colsSql = mDb.mPg ? "SELECT column_name FROM information_schema.columns WHERE "
                                  "table_schema = current_schema() AND table_name = lower(?) "
                                  "ORDER BY ordinal_position"
                                : "SELECT name FROM pragma_table_info(?)";
  if (xdiSqlPrepare(kLabDumpConn, "LAB_COLS", colsSql) != XDI_SQL_SUCCESS ||
      xdiSqlDeclareCursor(kLabDumpConn, "LAB_COLS_C", "LAB_COLS") != XDI_SQL_SUCCESS ||
      xdiSqlOpen(kLabDumpConn, "LAB_COLS_C", &in, 1) != XDI_SQL_SUCCESS)
    return std::string("error: ") + xdiSqlGetStatus()->mMessage;
  for (int32_t rc = xdiSqlFetch(kLabDumpConn, "LAB_COLS_C", &out, 1);
       rc >= 0 && rc != XDI_SQL_NO_DATA; rc = xdiSqlFetch(kLabDumpConn, "LAB_COLS_C", &out, 1)) {
    if (xdiIsSqlName(name) == uTrue) cols.emplace_back(name);
  }
  xdiSqlClose(kLabDumpConn, "LAB_COLS_C");
  if (cols.empty()) return "ok 0 rows (no table " + table + ")";
  // Each column as text (the names are SQL names, checked above); a secret's only whether set.
  std::vector<std::string> shownCols;
  std::string sql = "SELECT ";
  for (const std::string &c : cols) {
    if (!all && labHexColumn(c)) continue;
    sql += std::string(shownCols.empty() ? "" : ", ");
    sql += labSecretColumn(c)
               ? "CASE WHEN COALESCE(CAST(\"" + c + "\" AS TEXT), '') = '' THEN '-' ELSE '****' END"
               : "COALESCE(CAST(\"" + c + "\" AS TEXT), '-')";
    shownCols.push_back(c);
  }
  std::string stored = table;
  if (mDb.mPg)
    for (char &c : stored) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  // In one order on every driver, so that two reads compare.
  sql += " FROM \"" + stored + "\" ORDER BY 1";
  std::vector<std::vector<char>> values(shownCols.size(), std::vector<char>(8192));
  std::vector<XdiHostVar> rowOut;
  for (auto &v : values)
    rowOut.push_back(xdiHvText(v.data(), static_cast<int32_t>(v.size()), xdiHvDir_Out));
  const int32_t nOut = static_cast<int32_t>(rowOut.size());
  if (xdiSqlPrepare(kLabDumpConn, "LAB_ROWS", sql.c_str()) != XDI_SQL_SUCCESS ||
      xdiSqlDeclareCursor(kLabDumpConn, "LAB_ROWS_C", "LAB_ROWS") != XDI_SQL_SUCCESS ||
      xdiSqlOpen(kLabDumpConn, "LAB_ROWS_C", nullptr, 0) != XDI_SQL_SUCCESS)
    return std::string("error: ") + xdiSqlGetStatus()->mMessage;
  std::string text;
  size_t n = 0;
  for (int32_t rc = xdiSqlFetch(kLabDumpConn, "LAB_ROWS_C", rowOut.data(), nOut);
       rc >= 0 && rc != XDI_SQL_NO_DATA;
       rc = xdiSqlFetch(kLabDumpConn, "LAB_ROWS_C", rowOut.data(), nOut)) {
    // Each column through the printer of its kind: a URI's password as "***" (the row keeps it).
    text += "\n";
    for (size_t i = 0; i < shownCols.size(); i++) {
      // One row a line: a control octet shows as '.', as in QALM's log.
      std::string v = labColumnShown(shownCols[i], values[i].data());
      for (char &c : v)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '.';
      text += (i > 0 ? " " : "") + shownCols[i] + "=" + v;
    }
    n++;
  }
  xdiSqlClose(kLabDumpConn, "LAB_ROWS_C");
  return "ok " + std::to_string(n) + " rows" + text;
}

std::string LabPeers::clients() const {
  auto item = [](const char *role, bool reached, const char *state) {
    return std::string(" ") + role + "=" + (reached ? state : "waiting");
  };
  std::string s = "ok";
  if (mHa)
    s += item("ha", mHa->connectionCount() > 0 && mHa->countReceived(haMsgID_REGISTER) > 0,
              "registered");
  if (mIpc) s += item("ipc", mIpc->authenticated(mIpc->smID()) > 0, "authenticated");
  if (mSld) {
    // In service: announced on the hub and on every LP port, each still connected.
    bool all = mSld->peers(SimSld::kHub) > 0;
    for (int p = SimSld::kHub; all && p < static_cast<int>(mLab.mSldLpNum); p++)
      all = mSld->announced(p) > 0;
    s += item("ld", all, "in-service");
  }
  if (mSync) s += item("sync", mSync->peers() > 0 && !mSync->mTables.empty(), "tables");
  if (mDbrm) {
    s += item("dbrm", !mDbrm->mDescriptions.empty() && mDbrm->mFailed == 0 && mDbrm->mBad == 0,
              "shadow");
  }
  if (mTrcb) s += item("trcb", !mTrcb->mRegs.empty(), "answered");
  return s;
}

bool labHaStatus(const std::string &name, HaStatus *out) {
  static const std::map<std::string, HaStatus> kStatus = {{"ACTIVE", haStatus_ACTIVE},
                                                          {"STANDBY", haStatus_STANDBY},
                                                          {"ACT_ALONE", haStatus_ACT_ALONE},
                                                          {"SBY_ALONE", haStatus_SBY_ALONE},
                                                          {"UNKNOWN", haStatus_UNKNOWN}};
  auto st = kStatus.find(name);
  if (st == kStatus.end()) return false;
  *out = st->second;
  return true;
}

const std::vector<LabPeers::Command> &LabPeers::commands() {
  static const std::vector<Command> kCommands = {
      {"help", "", "this list", &LabPeers::cmdHelp},
      {"status", "[clients]",
       "every role, on or off; with clients, how far the process got with each role that is on "
       "(ha=registered ipc=authenticated ld=in-service sync=tables dbrm=shadow trcb=answered, "
       "\"waiting\" where not yet)",
       &LabPeers::cmdStatus},
      {"counts", "",
       "what the roles received (and the sync mate link's pieces sent, written here and refused, "
       "when it is set)",
       &LabPeers::cmdCounts},
      {"stop", "<role>", "a role switched off (ipc: with the roles marked [ipc])",
       &LabPeers::cmdStop},
      {"start", "<role>",
       "a role marked [ipc] switched on again while ipc is on (dbrm: one stopped, not one off "
       "from the start)",
       &LabPeers::cmdStart},
      {"ha", "<vserver> <ACTIVE|STANDBY|ACT_ALONE|SBY_ALONE|UNKNOWN>",
       "a virtual server's HA state, as the HA manager reports it", &LabPeers::cmdHa},
      {"hamode", "<Running|LockedRunning|Dormant>", "the host's HA mode", &LabPeers::cmdHamode},
      {"hoststate", "<host> <NULL|INIT|AVAIL|INCOMP|DISCONN|UNAVAIL>",
       "a host's state, as the IPC manager reports it", &LabPeers::cmdHoststate},
      {"bindings", "[-x] [table]",
       "the binding rows through the database layer, one a line, column=value, secrets masked "
       "(TBL_REG_BINDING_<cluster> of the lab by default); -x: every column, the records' hex "
       "dumps too",
       &LabPeers::cmdBindings},
      {"drained", "",
       "\"ok drained\" once DBRM has applied and answered every row request that reached it, "
       "\"ok busy\" before (a mate's take-over waits for it)",
       &LabPeers::cmdDrained},
      {"dbrm", "<hold|apply>",
       "a DBRM far behind: the row requests read and kept from now on, none applied (hold), or "
       "those kept applied in order and the next ones at once (apply)",
       &LabPeers::cmdDbrm},
      {"veve", "<hold|held|answer>",
       "a slow HSS: the Cx answers held from now on (hold), their count (held), or those held "
       "sent in order and the next ones at once (answer)",
       &LabPeers::cmdVeve},
      {"notify", "<systemInfo|timerInfo|...>",
       "the owner of the provisioned tables (LCDH) tells each QALM instance of this host that a "
       "group changed (CSCF_nfShmInfo), as the configuration loader does after a load",
       &LabPeers::cmdNotify},
  };
  return kCommands;
}

std::string LabPeers::commandList() {
  std::string s;
  for (const Command &c : commands()) {
    std::string head = std::string(c.mName) + (c.mArgs[0] != '\0' ? " " : "") + c.mArgs;
    s += "  " + head + "\n      " + c.mWhat + "\n";
  }
  return s;
}

std::string LabPeers::command(const std::string &line) {
  // What a command's answer counts is in the output already.
  fflush(stdout);
  std::istringstream in(line);
  std::string cmd, a, b;
  in >> cmd >> a >> b;
  if (cmd == "--help" || cmd == "-h") cmd = "help";
  for (const Command &c : commands())
    if (cmd == c.mName) return (this->*c.mRun)(a, b);
  return "error: unknown command: " + cmd + " (help lists the commands)";
}

std::string LabPeers::cmdHelp(const std::string &, const std::string &) {
  std::string s = "ok commands:\n" + commandList() + roleList();
  s.pop_back();
  return s;
}

std::string LabPeers::cmdStatus(const std::string &a, const std::string &) {
  if (a == "clients") return clients();
  std::string s = "ok";
  for (const auto &r : roleNames()) s += " " + r + "=" + (on(r) ? "on" : "off");
  return s;
}

std::string LabPeers::cmdCounts(const std::string &, const std::string &) {
  return "ok ipc " + std::to_string(mIpcRx) + " veve " +
         std::to_string(mVeve ? mVeve->mRequests.total() : 0) + " vara " + std::to_string(mCdrs) +
         " nrcm " + std::to_string(mNrcm ? mNrcm->mRequests.total() : 0) + " dbrm " +
         std::to_string(mDbrm ? mDbrm->mApplied : 0) +
         (mDbrm ? " dbrm-received " + std::to_string(mDbrm->mRx.total()) + " dbrm-failed " +
                      std::to_string(mDbrm->mFailed) + " dbrm-bad " + std::to_string(mDbrm->mBad)
                : std::string()) +
         " dbha " + std::to_string(mDbhaRx) + " sip-in " + std::to_string(mSld ? mSld->mUdpIn : 0) +
         " sip-out " + std::to_string(mSld ? mSld->mUdpOut : 0) + " sip-dropped " +
         std::to_string(mSld ? mSld->mUdpDropped : 0) +
         (mMate ? " mate-sent " + std::to_string(mMate->mSent) + " mate-applied " +
                      std::to_string(mMate->mApplied) + " mate-bad " + std::to_string(mMate->mBad)
                : std::string());
}

std::string LabPeers::cmdStop(const std::string &a, const std::string &) {
  if (mOn.count(a) == 0) return "error: unknown role " + a;
  if (!on(a)) return "ok " + a + " already off";
  if (a == "dbrm") {
    // Down as a DBRM that stopped: requests go unanswered, the process's link is cut.
    mDbrm->pause();
    mIpc->drop(mDbrm->addr());
    mOn[a] = false;
    return "ok";
  }
  if (a == "ipc") {
    ipcRolesDown();
    mIpc->mOnRx = nullptr;
    mDbrm.reset();
    mIpc.reset();
    mOn[a] = false;
    for (const Role &r : roles())
      if (r.mWithIpc) mOn[r.mName] = false;
    return "ok";
  }
  mOn[a] = false;
  if (labIsIpcRole(a)) {
    // Its instances go from the segment: the process sees the block down, not silent.
    std::string blk = a;
    for (char &c : blk) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    reachable(blk.c_str(), false);
    ipcRolesDown(a == "trcb");
    std::string err;
    if (!ipcRolesUp(&err, a == "trcb")) return "error: " + err;
    return "ok";
  }
  if (a == "ha") mHa.reset();
  if (a == "sld") mSld.reset();
  if (a == "oamc") mOamc.reset();
  if (a == "sync") {
    mMate.reset();
    mSync.reset();
  }
  return "ok";
}

std::string LabPeers::cmdStart(const std::string &a, const std::string &) {
  if (mOn.count(a) == 0) return "error: unknown role " + a;
  if (a == "dbrm") {
    if (!mDbrm) return "error: dbrm is switched off at start (-x dbrm) or the ipc role is off";
    if (on(a)) return "ok " + a + " already on";
    if (!mDbrm->resume()) return "error: dbrm: " + mDbrm->mLastError;
    // The process links again and describes its tables anew.
    mIpc->drop(mDbrm->addr());
    mOn[a] = true;
    return "ok";
  }
  if (on(a)) return "ok " + a + " already on";
  if (!labIsIpcRole(a)) return "error: " + a + " is started with the lab only";
  if (!mIpc) return "error: the ipc role is off";
  // Back in the segment and served anew: the process finds the block up again.
  mOn[a] = true;
  ipcRolesDown(a == "trcb");
  std::string err;
  if (!ipcRolesUp(&err, a == "trcb")) return "error: " + err;
  return "ok";
}

std::string LabPeers::cmdHamode(const std::string &a, const std::string &) {
  if (!mHa) return "error: the ha role is off";
  static const std::map<std::string, HaMode> kMode = {{"Running", haMode_Running},
                                                      {"LockedRunning", haMode_LockedRunning},
                                                      {"Dormant", haMode_Dormant}};
  auto m = kMode.find(a);
  if (m == kMode.end()) return "error: usage: hamode <Running|LockedRunning|Dormant>";
  return mHa->setMode(m->second) ? "ok" : "error: mode refused";
}

std::string LabPeers::cmdHa(const std::string &a, const std::string &b) {
  if (!mHa) return "error: the ha role is off";
  HaStatus status = haStatus_UNKNOWN;
  unsigned long vs = 0;
  if (!labDecimal(a, 255, &vs) || !labHaStatus(b, &status))
    return "error: usage: ha <vserver> <ACTIVE|STANDBY|ACT_ALONE|SBY_ALONE|UNKNOWN>";
  // A standby that takes over from its segments holds, before it is told, every change the
  // mate's sync role had received: the mate link is flushed first.
  if (mMate && (status == haStatus_ACTIVE || status == haStatus_ACT_ALONE)) {
    const uint32_t had = mMate->mApplied;
    const bool flushed = mMate->flush(kLabMateFlushMs);
    fprintf(stderr, "sync mate: %s before server %lu %s, %u pieces applied\n",
            flushed ? "flushed" : "not flushed (the mate did not answer)", vs, b.c_str(),
            mMate->mApplied - had);
  }
  // One that loads the database finds the row of every binding the mate answered: the mate's
  // DBRM has applied what reached it (also what its process left unread when it died).
  if (!mMateControl.empty() && (status == haStatus_ACTIVE || status == haStatus_ACT_ALONE))
    fprintf(stderr, "dbrm mate: %s before server %lu %s\n", awaitMateDbrm().c_str(), vs, b.c_str());
  return mHa->setStatus(static_cast<xVServerID>(vs), status) ? "ok" : "error: unknown server";
}

std::string LabPeers::cmdDrained(const std::string &, const std::string &) {
  return !mDbrm || mDbrm->drained() ? "ok drained" : "ok busy";
}

std::string LabPeers::cmdDbrm(const std::string &a, const std::string &) {
  if (!mDbrm) return "error: dbrm is off";
  if (a == "hold") {
    mDbrm->mHold = true;
    return "ok holding";
  }
  if (a == "apply") {
    mDbrm->release();
    return "ok applying";
  }
  return "error: usage: dbrm <hold|apply>";
}

std::string LabPeers::cmdVeve(const std::string &a, const std::string &) {
  if (!mVeve) return "error: veve is off";
  if (a == "hold") {
    mVeve->mHold = true;
    return "ok holding";
  }
  if (a == "held") return "ok held " + std::to_string(mVeve->heldCount());
  if (a == "answer") return "ok answered " + std::to_string(mVeve->release());
  return "error: usage: veve <hold|held|answer>";
}

std::string LabPeers::cmdNotify(const std::string &a, const std::string &) {
  static const char *const kGroups[] = {"none",     "systemInfo", "timerInfo", "authData",
                                        "ldInfo",   "homeDomain", "diaPeer",   "pcrfList",
                                        "ovldConf", "numPlan",    "peerPfx",   "all"};
  int32_t group = -1;
  for (size_t i = 0; i < sizeof(kGroups) / sizeof(kGroups[0]); i++)
    if (a == kGroups[i] || a == std::string("sysParaType_") + kGroups[i])
      group = static_cast<int32_t>(i);
  if (group < 0) return "error: usage: notify <systemInfo|timerInfo|...> (sysParaType_ names)";
  if (!mIpc) return "error: the ipc role is off";
  xBlockID owner = 0, qalm = 0;
  if (!simIpcRoleBlk(mIpc.get(), "LCDH", &owner)) return "error: no LCDH block in the topology";
  if (!simIpcRoleBlk(mIpc.get(), "QALM", &qalm)) return "error: no QALM block in the topology";
  CSCF_nfShmInfoType body{static_cast<B_sysParaType>(group)};
  size_t sent = 0;
  for (const auto &in : mLab.mInstances) {
    if (in.mBlock != "QALM" || in.mHost != mIpc->myHost()) continue;
    IpcMsgHead head;
    simIpcRoleHead(&head, static_cast<IpcMsgID>(CSCF_nfShmInfo),
                   ipcMakePhID(mIpc->myHost(), owner, 0),
                   ipcMakePhID(mIpc->myHost(), qalm, static_cast<xuc8>(in.mInst)), sizeof(body));
    // On the first relay channel the instance is connected to, as a relay passes it on.
    for (uint32_t ch = 0; ch < mIpc->relayCount(); ch++)
      if (mIpc->sendAs(mIpc->rdmID(ch), head, &body)) {
        sent++;
        break;
      }
  }
  if (sent == 0) return "error: no QALM instance connected to a relay channel";
  return "ok CSCF_nfShmInfo(sysParaType_" + std::string(kGroups[group]) + ") sent to " +
         std::to_string(sent) + " QALM instance" + (sent == 1 ? "" : "s");
}

std::string LabPeers::awaitMateDbrm() {
  const auto start = std::chrono::steady_clock::now();
  const auto deadline = start + std::chrono::milliseconds(kLabMateFlushMs);
  std::string answer;
  bool reached = false;
  while (ask(mMateControl, "drained", &answer)) {
    reached = true;
    if (answer.compare(0, 10, "ok drained") == 0 || std::chrono::steady_clock::now() >= deadline)
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const long ms = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now() - start)
                                        .count());
  // A mate host that is gone has no DBRM left to wait for.
  if (!reached) return "the mate is gone";
  if (answer.compare(0, 10, "ok drained") == 0)
    return "drained after " + std::to_string(ms) + " ms";
  return "not drained after " + std::to_string(ms) + " ms (" + answer + ")";
}

bool LabPeers::ask(const std::string &socketPath, const std::string &line, std::string *answer) {
  const int fd = simUnixConnect(socketPath);
  if (fd < 0) return false;
  const std::string text = line + "\n";
  answer->clear();
  if (write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size())) {
    shutdown(fd, SHUT_WR);
    char buf[4096];
    for (ssize_t n; (n = read(fd, buf, sizeof(buf))) > 0;)
      answer->append(buf, static_cast<size_t>(n));
  }
  close(fd);
  while (!answer->empty() && answer->back() == '\n') answer->pop_back();
  return true;
}

std::string LabPeers::cmdHoststate(const std::string &a, const std::string &b) {
  if (!mIpc) return "error: the ipc role is off";
  static const std::map<std::string, IpcHostState> kState = {
      {"NULL", IpcHostState_NULL},       {"INIT", IpcHostState_INIT},
      {"AVAIL", IpcHostState_AVAIL},     {"INCOMP", IpcHostState_INCOMP},
      {"DISCONN", IpcHostState_DISCONN}, {"UNAVAIL", IpcHostState_UNAVAIL}};
  auto st = kState.find(b);
  unsigned long host = 0;
  if (!labDecimal(a, 252, &host) || st == kState.end())
    return "error: usage: hoststate <host> <NULL|INIT|AVAIL|INCOMP|DISCONN|UNAVAIL>";
  return mIpc->sendHostState(static_cast<xHostID>(host), st->second)
             ? "ok"
             : "error: no process connected to the manager";
}

// The process keeps a binding table per cluster.
std::string LabPeers::cmdBindings(const std::string &a, const std::string &b) {
  const bool all = a == "-x";
  const std::string &table = all ? b : a;
  return bindings(table.empty() ? "TBL_REG_BINDING_" + std::to_string(mLab.mCluster) : table, all);
}

void LabPeers::onAccept() {
  BkSensorRdFd *s = nullptr;
  const int fd = simUnixAccept(mWorld, mListenFd, labClientCb, this, &s);
  if (fd >= 0) mClients[fd] = {s, ""};
}

void LabPeers::closeClient(int fd) {
  auto it = mClients.find(fd);
  auto out = mClientOut.find(fd);
  if (it == mClients.end() && out == mClientOut.end()) return;
  if (it != mClients.end()) {
    bkWorldUnregister(mWorld, it->second.first);
    mClients.erase(it);
  }
  if (out != mClientOut.end()) {
    bkWorldUnregister(mWorld, out->second.first);
    mClientOut.erase(out);
  }
  close(fd);
}

void LabPeers::onClientWritable(int fd) {
  auto out = mClientOut.find(fd);
  if (out == mClientOut.end()) return;
  std::string &text = out->second.second;
  // A reader gone is a failed send, never a signal that ends the peers.
  const ssize_t n = send(fd, text.data(), text.size(), MSG_NOSIGNAL);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
  if (n < 0) {
    closeClient(fd);
    return;
  }
  text.erase(0, static_cast<size_t>(n));
  if (!text.empty()) return;
  bkWorldUnregister(mWorld, out->second.first);
  mClientOut.erase(out);
  // The client said all it had to say: with its answer taken, it goes.
  if (mClients.count(fd) == 0) close(fd);
}

void LabPeers::onClient(int fd) {
  auto it = mClients.find(fd);
  if (it == mClients.end()) return;
  char buf[512];
  ssize_t n = read(fd, buf, sizeof(buf));
  if (n <= 0) {
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    if (n == 0 && mClientOut.count(fd) != 0) {
      // Done asking, not yet done reading: only the answer's end is left to write.
      bkWorldUnregister(mWorld, it->second.first);
      mClients.erase(it);
      return;
    }
    closeClient(fd);
    return;
  }
  std::string &pending = it->second.second;
  pending.append(buf, static_cast<size_t>(n));
  // A client that never ends its line is not kept for ever.
  if (pending.size() > 4096) {
    closeClient(fd);
    return;
  }
  size_t at;
  while ((at = pending.find('\n')) != std::string::npos) {
    std::string line = pending.substr(0, at);
    pending.erase(0, at + 1);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    // Answers go out as the reader takes them: the binding rows may be many.
    std::string answer = command(line) + "\n";
    auto out = mClientOut.find(fd);
    if (out != mClientOut.end()) {
      out->second.second += answer;
      continue;
    }
    BkSensorWrFdOpt o;
    bkSensorWrFdOptSetDefault(&o);
    o.mHandleWrFd = labClientWrCb;
    o.mFd = fd;
    o.mUserPtr = this;
    BkSensorWrFd *w = nullptr;
    if (bkWorldRegister(mWorld, &o, &w) != bkRtn_SUCCESS) {
      closeClient(fd);
      return;
    }
    mClientOut[fd] = {w, answer};
  }
}

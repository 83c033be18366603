// The lab's peer program: one process serving the peer roles QALM talks to on loopback.
//
//   labpeers lab -f labfile -d labdir [-x role]... [-m listen-socket,mate-socket]
//                [-M mate-control-socket]
//     Every role of the lab at once, from the lab file (provisioned before), each switchable
//     (-x: off from the start; "stop <role>" while running, "start <role>" again for the roles
//     the ipc role carries). VEVE answers the lab's subscribers and refuses any other identity
//     as unknown. Commands come on the control socket <labdir>/peers.sock and on the standard
//     input. The roles and the commands are tables of LabPeers.cpp, which "labpeers --help" and
//     the command "help" list. -m: two hosts; the sync role sends
//     each changed element to the other host's (mate-socket) and writes the other's into this
//     host's segments (taken on listen-socket). -M: two hosts; a server made active waits (10 s
//     at most) until the other host's DBRM has applied every row request that reached it
//     ("drained" on its control socket).
//
//   labpeers ctl <socket> <command> [arguments]
//     One command to a running lab's control socket; the answer on standard output, exit 0 when
//     it is "ok ...", 1 when "error: ...", 2 when the socket cannot be reached.
//
// The single programs below are for tests of one client. The program is the first argument;
// each reads commands from its standard input, one per line, and answers "ok" or "error: ..." on
// its standard output.
//
// Every role's loop runs on epoll, as QALM's does; QEL_LOOP=select runs it on select.
//
//   labpeers ha [-k shmkey] [-p port]
//     The local HA daemon: creates and loads the HA segment from the HA configuration (the
//     environment topology when X_CLUST_L is set, else the configuration segment), marks the
//     servers of this host ACTIVE and their mates STANDBY, and listens for clients.
//     Commands: status <vserver> <ACTIVE|STANDBY|ACT_ALONE|SBY_ALONE|UNKNOWN>
//               mode <Running|LockedRunning|Dormant>
//               bad <short|long|unknown-id|register|unknown-event|address-count>
//               drop | quit
//
//   labpeers sld [-a address] [-h hubport] [-l lpbaseport] [-n lpcount] [-c vc] [-i inst]
//                     [-u address:port]...
//     The SIP load distributor: the hub port and the LP ports on the address (127.0.0.1, 30009,
//     30010 and 3 by default), answering announcements and watchdogs, and a UDP bridge socket
//     for each -u: datagrams from SIP clients go to the process as incoming SIP, outgoing SIP
//     from the process leaves as datagrams.
//     Commands: silent <hub|lp N> <on|off>   (stop or resume answering watchdogs)
//               mute <hub|lp N> <on|off>     (stop or resume answering announcements)
//               drop <hub|lp N> | quit
//
//   labpeers ipc [-b block:inst]... [-r dbhost]
//     The IPC manager ICSM and the relays ICRD of this host, from the topology (the environment
//     when X_CLUST_L is set, else the configuration segment): lays the IPC segment out, listens on
//     the loopback name, answers authentication, relay-channel registration and the host-state
//     subscription, and terminates every other message, printing "rx <block>/<inst> <id> <len>".
//     Each -b also listens as that block instance of this host and marks it reachable.
//     When the topology names the trace manager block TRCB, its role is served too: the
//     process's registrations are answered (accepted by default) and trace jobs can be sent.
//     With -r it also serves the replication block DBRM: shadow-table requests are applied to
//     the database host dbhost (the file <dbhost>.db in $QEL_DB_DIR, else $QEL_HOME/db, else
//     ./db), printing "shadow <applied> <failed> <bad>" after each.
//     Commands: hoststate <host> <NULL|INIT|AVAIL|INCOMP|DISCONN|UNAVAIL>
//               drop <sm|rdm N|dbrm> | quit
//               trc <accept|refuse|silent>              (how registrations are answered)
//               trc set <jobId> <jobIdx> <pttId|-> [protocol bits]   (1 SIP, 4 Diameter)
//               trc reset <jobId>                        (0: every job)
//               trc reg                                  (ask the process to register again)
//     When the topology names the routing block NRCM, its role is served too (every instance
//     up): routing requests are answered by the first rule whose prefix begins the called
//     number (the application server for a server lookup), else refused with FC_routing_fail.
//               nrc route <ip> <port> [udp|tcp] [prefix] (next hop, IPv4)
//               nrc fail <failcode> [prefix]
//               nrc psi <server-uri> <service> [prefix]
//               nrc silent [prefix]
//               nrc clear                                (forget the rules)
//
//   labpeers oamc [-a address] [-p port] [-H qelhome]
//     The OAM centre block OAMC acting as the OAM agent process on the address (127.0.0.1 and
//     port 30020 by default): takes the OAM interface's connections and answers the libraries'
//     registrations (accepted by default); port 0: the system chooses. With -H it first
//     writes the process's OAM files under that QEL_HOME (the interface file naming this port
//     for TRACE and TEST, empty profile files where none are, the log directory).
//     Commands: reg <accept|refuse|silent>        (how registrations are answered)
//               service <trace|test> <in|out>      (on every connection)
//               drop | quit
//
//   labpeers sync [-p port]   (port 0: the system chooses)
//     The sync server DUZI on the loopback name (port 30002 by default): records the table
//     list and the change records, printing "tbl <count>" and "chg <count>" per message.
//     Commands: drop | quit
#include <sqlite3.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/Bk/BkWorld.h"
#include "platform/Ipc/IpcCfg.h"
#include "sim/dbrm/SimDbrm.h"
#include "sim/hasim/HaSim.h"
#include "sim/ipcpeer/SimIpcPeer.h"
#include "sim/lab/LabFile.h"
#include "sim/lab/LabPeers.h"
#include "sim/nrcm/SimNrcm.h"
#include "sim/oamc/SimOamCentre.h"
#include "sim/sld/SimSld.h"
#include "sim/syncsrv/SimSyncServer.h"
#include "sim/trcb/SimTrcb.h"
#include "sim/unixsock/SimUnixSocket.h"
#include "sim/vara/SimVara.h"
#include "sim/veve/SimVeve.h"

namespace {

SimHaDaemon *gHa = nullptr;
SimSld *gSld = nullptr;
SimIpcPeer *gIpc = nullptr;
SimTrcb *gTrcb = nullptr;
SimNrcm *gNrcm = nullptr;
SimDbrm *gDbrm = nullptr;
SimSyncServer *gSync = nullptr;
SimOamCentre *gOamc = nullptr;
std::string gLine;
bool haCommand(const std::string &line, std::string *err);
bool (*gCommand)(const std::string &, std::string *) = haCommand;
// A program's usage line on standard error, from the table of programs (status 1 to return).
int programUsage(const char *name);

bool haCommand(const std::string &line, std::string *err) {
  std::istringstream in(line);
  std::string cmd, a, b;
  in >> cmd >> a >> b;
  if (cmd == "status") {
    HaStatus status = haStatus_UNKNOWN;
    char *end = nullptr;
    long vs = strtol(a.c_str(), &end, 10);
    if (a.empty() || *end != '\0' || vs < 0 || vs > 255 || !labHaStatus(b, &status)) {
      *err = "usage: status <vserver> <ACTIVE|STANDBY|ACT_ALONE|SBY_ALONE|UNKNOWN>";
      return false;
    }
    if (!gHa->setStatus(static_cast<xVServerID>(vs), status)) {
      *err = "unknown virtual server";
      return false;
    }
    return true;
  }
  if (cmd == "mode") {
    static const std::map<std::string, HaMode> kMode = {{"Running", haMode_Running},
                                                        {"LockedRunning", haMode_LockedRunning},
                                                        {"Dormant", haMode_Dormant}};
    auto m = kMode.find(a);
    if (m == kMode.end()) {
      *err = "usage: mode <Running|LockedRunning|Dormant>";
      return false;
    }
    return gHa->setMode(m->second);
  }
  if (cmd == "bad") {
    static const std::map<std::string, SimHaBadPacket> kBad = {
        {"short", SimHaBadPacket::kShort},
        {"long", SimHaBadPacket::kLong},
        {"unknown-id", SimHaBadPacket::kUnknownId},
        {"register", SimHaBadPacket::kRegister},
        {"unknown-event", SimHaBadPacket::kUnknownEvent},
        {"address-count", SimHaBadPacket::kAddressCount}};
    auto k = kBad.find(a);
    if (k == kBad.end()) {
      *err = "usage: bad <short|long|unknown-id|register|unknown-event|address-count>";
      return false;
    }
    return gHa->sendBad(k->second);
  }
  if (cmd == "drop") {
    gHa->dropConnections();
    return true;
  }
  *err = "unknown command";
  return false;
}

void onStdin(BkWorld *world, BkSensorRdFd *sensor) {
  char buf[512];
  ssize_t n = read(sensor->mFd, buf, sizeof(buf));
  if (n <= 0) {
    world->running = uFalse;
    bkWorldUnregister(world, sensor);
    return;
  }
  gLine.append(buf, static_cast<size_t>(n));
  size_t at;
  while ((at = gLine.find('\n')) != std::string::npos) {
    std::string line = gLine.substr(0, at);
    gLine.erase(0, at + 1);
    if (line.empty()) continue;
    if (line == "quit") {
      world->running = uFalse;
      continue;
    }
    std::string err = "failed";
    if (gCommand(line, &err))
      printf("ok\n");
    else
      printf("error: %s\n", err.c_str());
    fflush(stdout);
  }
}

int runHa(BkWorld *world, int argc, char **argv) {
  key_t key = 0;
  unsigned short port = 0;
  int opt;
  while ((opt = getopt(argc, argv, "k:p:")) != -1) {
    if (opt == 'k') {
      key = static_cast<key_t>(strtol(optarg, nullptr, 0));
    } else if (opt == 'p') {
      long p = strtol(optarg, nullptr, 10);
      if (p < 1 || p > 65535) {
        fprintf(stderr, "port out of range: %s\n", optarg);
        return 1;
      }
      port = static_cast<unsigned short>(p);
    } else {
      return programUsage("ha");
    }
  }
  SimHaDaemon ha(world);
  gHa = &ha;
  if (!ha.create(key) || !ha.listen(port)) {
    fprintf(stderr, "ha: cannot create the HA segment or listen\n");
    return 1;
  }
  ha.activateLocal();
  printf("ha: listening on port %u\n", ha.port());
  fflush(stdout);
  BkSensorRdFdOpt in;
  bkSensorRdFdOptSetDefault(&in);
  in.mHandleRdFd = onStdin;
  in.mFd = 0;
  BkSensorRdFd *sensor = nullptr;
  if (bkWorldRegister(world, &in, &sensor) != bkRtn_SUCCESS) return 1;
  bkWorldRun(world);
  gHa = nullptr;
  return 0;
}

// "hub" or "lp N" from the words of a command; false for anything else.
bool sldPort(std::istringstream &in, int *port, std::string *err) {
  std::string which;
  in >> which;
  if (which == "hub") {
    *port = SimSld::kHub;
    return true;
  }
  std::string n;
  in >> n;
  char *end = nullptr;
  long v = strtol(n.c_str(), &end, 10);
  if (which == "lp" && !n.empty() && *end == '\0' && v >= 0 && v < 16) {
    *port = static_cast<int>(v);
    return true;
  }
  *err = "usage: <command> <hub|lp N> ...";
  return false;
}

bool sldCommand(const std::string &line, std::string *err) {
  std::istringstream in(line);
  std::string cmd;
  in >> cmd;
  int port = 0;
  if (cmd == "silent" || cmd == "mute") {
    if (!sldPort(in, &port, err)) return false;
    std::string onOff;
    in >> onOff;
    if (onOff != "on" && onOff != "off") {
      *err = "usage: " + cmd + " <hub|lp N> <on|off>";
      return false;
    }
    if (cmd == "silent")
      gSld->setAnswerWatchdog(port, onOff == "off");
    else
      gSld->setAnswerPrcInfo(port, onOff == "off");
    return true;
  }
  if (cmd == "drop") {
    if (!sldPort(in, &port, err)) return false;
    gSld->drop(port);
    return true;
  }
  *err = "unknown command";
  return false;
}

int runSld(BkWorld *world, int argc, char **argv) {
  SimSld::Opt o;
  std::vector<std::string> udp;
  std::string addr = "127.0.0.1";
  auto number = [](const char *text, long lo, long hi, long *v) {
    char *end = nullptr;
    *v = strtol(text, &end, 10);
    return *text != '\0' && *end == '\0' && *v >= lo && *v <= hi;
  };
  int opt;
  long v = 0;
  while ((opt = getopt(argc, argv, "a:h:l:n:c:i:u:")) != -1) {
    bool ok = true;
    switch (opt) {
      case 'a':
        addr = optarg;
        break;
      case 'h':
        ok = number(optarg, 1, 65535, &v);
        o.mHubPort = static_cast<uint16_t>(v);
        break;
      case 'l':
        ok = number(optarg, 1, 65535, &v);
        o.mLpBasePort = static_cast<uint16_t>(v);
        break;
      case 'n':
        ok = number(optarg, 0, 16, &v);
        o.mLpNum = static_cast<uint32_t>(v);
        break;
      case 'c':
        ok = number(optarg, 0, 255, &v);
        o.mVC = static_cast<uint8_t>(v);
        break;
      case 'i':
        ok = number(optarg, 0, 255, &v);
        o.mInst = static_cast<uint8_t>(v);
        break;
      case 'u':
        udp.push_back(optarg);
        break;
      default:
        ok = false;
    }
    if (!ok) return programUsage("sld");
  }
  if (o.mLpBasePort + o.mLpNum - 1 > 65535) {
    fprintf(stderr, "sld: LP ports pass 65535\n");
    return 1;
  }
  o.mIP = addr.c_str();
  SimSld sld;
  gSld = &sld;
  gCommand = sldCommand;
  if (!sld.start(world, o)) {
    fprintf(stderr, "sld: cannot listen on %s\n", addr.c_str());
    return 1;
  }
  for (const std::string &u : udp) {
    // The port follows the last colon, so that IPv6 addresses keep theirs.
    size_t at = u.rfind(':');
    if (at == std::string::npos || !number(u.c_str() + at + 1, 0, 65535, &v)) {
      fprintf(stderr, "sld: bad UDP address %s\n", u.c_str());
      return 1;
    }
    std::string host = u.substr(0, at);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
      host = host.substr(1, host.size() - 2);
    uint16_t bound = sld.addUdp(host.c_str(), static_cast<uint16_t>(v));
    if (bound == 0) {
      fprintf(stderr, "sld: cannot open UDP %s\n", u.c_str());
      return 1;
    }
    printf("sld: UDP %s port %u\n", host.c_str(), bound);
  }
  printf("sld: listening on %s hub %u, %u LP ports from %u\n", addr.c_str(), o.mHubPort, o.mLpNum,
         o.mLpBasePort);
  fflush(stdout);
  BkSensorRdFdOpt in;
  bkSensorRdFdOptSetDefault(&in);
  in.mHandleRdFd = onStdin;
  in.mFd = 0;
  BkSensorRdFd *sensor = nullptr;
  if (bkWorldRegister(world, &in, &sensor) != bkRtn_SUCCESS) return 1;
  bkWorldRun(world);
  gSld = nullptr;
  return 0;
}

// A decimal number within [lo, hi].
bool decimal(const std::string &text, unsigned long long hi, unsigned long long *v) {
  if (text.empty() || text[0] == '-') return false;
  char *end = nullptr;
  *v = strtoull(text.c_str(), &end, 10);
  return *end == '\0' && *v <= hi;
}

bool trcCommand(std::istringstream &in, std::string *err) {
  if (gTrcb == nullptr) {
    *err = "the topology has no TRCB block";
    return false;
  }
  std::string what, a, b, c, d;
  in >> what >> a >> b >> c >> d;
  unsigned long long jobId = 0, jobIdx = 0, prot = PROTO_SIP;
  if (what == "accept" || what == "refuse" || what == "silent") {
    gTrcb->mRegAnswer = what == "accept"   ? SimTrcb::RegAnswer::kAccept
                        : what == "refuse" ? SimTrcb::RegAnswer::kRefuse
                                           : SimTrcb::RegAnswer::kSilent;
    return true;
  }
  if (what == "set" && decimal(a, UINT32_MAX, &jobId) && decimal(b, INT32_MAX, &jobIdx) &&
      !c.empty() && c.size() < sizeof(duvoTraceJob::pttId) &&
      (d.empty() || decimal(d, INT32_MAX, &prot))) {
    duvoTraceJob job;
    memset(static_cast<void *>(&job), 0, sizeof(job));
    job.jobIdx = static_cast<int32_t>(jobIdx);
    if (c != "-") memcpy(job.pttId, c.data(), c.size());
    job.protocol = static_cast<int32_t>(prot);
    if (gTrcb->setJob(static_cast<uint32_t>(jobId), job)) return true;
    *err = "no process has registered";
    return false;
  }
  if (what == "reset" && decimal(a, UINT32_MAX, &jobId)) {
    if (gTrcb->resetJob(static_cast<uint32_t>(jobId))) return true;
    *err = "no process has registered";
    return false;
  }
  if (what == "reg") {
    if (gTrcb->askRegister()) return true;
    *err = "no process has registered";
    return false;
  }
  *err =
      "usage: trc <accept|refuse|silent> | trc set <jobId> <jobIdx> <pttId|-> [protocol] | "
      "trc reset <jobId> | trc reg";
  return false;
}

bool nrcCommand(std::istringstream &in, std::string *err) {
  if (gNrcm == nullptr) {
    *err = "the topology has no NRCM block";
    return false;
  }
  std::string what, a, b, c, d;
  in >> what >> a >> b >> c >> d;
  SimNrcm::Rule rule;
  unsigned long long v = 0;
  if (what == "clear") {
    gNrcm->mRules.clear();
    return true;
  }
  if (what == "route" && !a.empty() && a.size() < 64 && decimal(b, UINT16_MAX, &v) &&
      (c.empty() || c == "udp" || c == "tcp")) {
    rule.mIp = a;
    rule.mPort = static_cast<uint16_t>(v);
    rule.mProto = c == "tcp" ? domProtoType_TCP : domProtoType_UDP;
    rule.mPrefix = d;
  } else if (what == "fail" && decimal(a, FC_MaxFailCode - 1, &v) && b.size() < 64) {
    rule.mAction = SimNrcm::Action::kFail;
    rule.mFailCode = static_cast<B_failCode>(v);
    rule.mPrefix = b;
  } else if (what == "psi" && !a.empty() && a.size() < 64 && !b.empty() && b.size() < 64) {
    rule.mAction = SimNrcm::Action::kPsi;
    rule.mAsInfo = a;
    rule.mServiceInfo = b;
    rule.mPrefix = c;
  } else if (what == "silent" && a.size() < 64) {
    rule.mAction = SimNrcm::Action::kSilent;
    rule.mPrefix = a;
  } else {
    *err =
        "usage: nrc route <ip> <port> [udp|tcp] [prefix] | nrc fail <failcode> [prefix] | "
        "nrc psi <server-uri> <service> [prefix] | nrc silent [prefix] | nrc clear";
    return false;
  }
  gNrcm->mRules.push_back(rule);
  return true;
}

bool ipcCommand(const std::string &line, std::string *err) {
  std::istringstream in(line);
  std::string cmd, a, b;
  in >> cmd;
  if (cmd == "trc") return trcCommand(in, err);
  if (cmd == "nrc") return nrcCommand(in, err);
  in >> a >> b;
  if (cmd == "hoststate") {
    static const std::map<std::string, IpcHostState> kState = {
        {"NULL", IpcHostState_NULL},       {"INIT", IpcHostState_INIT},
        {"AVAIL", IpcHostState_AVAIL},     {"INCOMP", IpcHostState_INCOMP},
        {"DISCONN", IpcHostState_DISCONN}, {"UNAVAIL", IpcHostState_UNAVAIL}};
    auto st = kState.find(b);
    char *end = nullptr;
    long host = strtol(a.c_str(), &end, 10);
    if (a.empty() || *end != '\0' || host < 0 || host > 252 || st == kState.end()) {
      *err = "usage: hoststate <host> <NULL|INIT|AVAIL|INCOMP|DISCONN|UNAVAIL>";
      return false;
    }
    if (!gIpc->sendHostState(static_cast<xHostID>(host), st->second)) {
      *err = "no process connected to the manager";
      return false;
    }
    return true;
  }
  if (cmd == "drop") {
    char *end = nullptr;
    long ch = strtol(b.c_str(), &end, 10);
    if (a == "sm") {
      gIpc->drop(gIpc->smID());
      return true;
    }
    if (a == "dbrm" && gDbrm != nullptr) {
      gIpc->drop(gDbrm->addr());
      return true;
    }
    if (a == "rdm" && !b.empty() && *end == '\0' && ch >= 0 &&
        ch < static_cast<long>(gIpc->relayCount())) {
      gIpc->drop(gIpc->rdmID(static_cast<uint32_t>(ch)));
      return true;
    }
    *err = "usage: drop <sm|rdm N|dbrm>";
    return false;
  }
  *err = "unknown command";
  return false;
}

int runIpc(BkWorld *world, int argc, char **argv) {
  std::vector<std::pair<std::string, long>> blocks;
  const char *dbHost = nullptr;
  const char *labPath = nullptr;
  int opt;
  while ((opt = getopt(argc, argv, "b:r:f:")) != -1) {
    if (opt == 'r') {
      dbHost = optarg;
      continue;
    }
    if (opt == 'f') {
      labPath = optarg;
      continue;
    }
    std::string v = opt == 'b' ? optarg : "";
    size_t at = v.rfind(':');
    char *end = nullptr;
    long inst = at == std::string::npos ? -1 : strtol(v.c_str() + at + 1, &end, 10);
    if (opt != 'b' || at == std::string::npos || at == 0 || *end != '\0' || inst < 0 ||
        inst > 253) {
      return programUsage("ipc");
    }
    blocks.emplace_back(v.substr(0, at), inst);
  }
  SimIpcPeer ipc;
  gIpc = &ipc;
  gCommand = ipcCommand;
  if (!ipc.start(world)) {
    fprintf(stderr, "ipc: no topology, no IPC segment or a port in use\n");
    return 1;
  }
  for (const auto &blk : blocks) {
    xBlockID id = 0;
    xui16 port = 0;
    xuc8 inst = static_cast<xuc8>(blk.second);
    if (!ipc.listenAs(blk.first.c_str(), inst) ||
        ipcUtilConfig()->BlkName2ID(blk.first.c_str(), &id) != uTrue ||
        ipcUtilConfig()->GetBlkID2Port(id, &port, inst) != uTrue ||
        !ipc.makeReachable(ipcMakePhID(ipc.myHost(), id, inst), port)) {
      fprintf(stderr, "ipc: cannot serve %s:%ld\n", blk.first.c_str(), blk.second);
      return 1;
    }
  }
  ipc.mOnRx = [](const SimIpcPeer::Rx &r) {
    if (ipcIsInternalMsgID(r.id())) return;
    printf("rx %u/%u 0x%08x %u\n", static_cast<unsigned>(r.mAs.u.mBlkID),
           static_cast<unsigned>(r.mAs.u.mInstID), r.id(), r.head().mBodyLen);
    if (gDbrm != nullptr && r.mAs.value == gDbrm->addr().value)
      printf("shadow %u %u %u\n", gDbrm->mApplied, gDbrm->mFailed, gDbrm->mBad);
    fflush(stdout);
  };
  SimTrcb trcb;
  if (trcb.attach(&ipc)) gTrcb = &trcb;
  SimNrcm nrcm;
  if (nrcm.attach(&ipc)) gNrcm = &nrcm;
  // With the lab file: VEVE answers from its subscribers, NRCM from its routes, VARA prints one
  // line per charging record.
  LabFile lab;
  SimVeve veve;
  SimVara vara;
  if (labPath != nullptr) {
    std::string err;
    if (!lab.read(labPath, &err)) {
      fprintf(stderr, "ipc: %s\n", err.c_str());
      return 1;
    }
    if (veve.attach(&ipc)) {
      veve.mDefault = SimVeve::userUnknown();
      for (const auto &u : lab.mUsers) {
        SimVeve::Rule r;
        r.mPuid = u.mPuid;
        r.mPrid = u.mPrid;
        std::vector<SimVeve::Identity> ids(1);
        ids[0].mPuid = u.mPuid;
        for (const auto &a : u.mAliases) {
          SimVeve::Identity i;
          i.mPuid = a;
          ids.push_back(i);
        }
        r.mProfile.push_back(ids);
        veve.mRules.push_back(r);
      }
    }
    if (gNrcm != nullptr)
      for (const auto &rt : lab.mRoutes) {
        SimNrcm::Rule r;
        r.mPrefix = rt.mPrefix == "-" ? "" : rt.mPrefix;
        r.mIp = rt.mIp;
        r.mPort = static_cast<uint16_t>(rt.mPort);
        r.mProto = rt.mTcp ? domProtoType_TCP : domProtoType_UDP;
        gNrcm->mRules.push_back(r);
      }
    if (vara.attach(&ipc))
      vara.mOnRecord = [](const SimVara::Record &r) {
        printf("cdr ticket %d ctx 0x%llx sip %u seq %u\n", static_cast<int>(r.ticket()),
               static_cast<unsigned long long>(r.ctxId()), r.sipResponse(), r.mSeqNum);
        fflush(stdout);
      };
  }
  SimDbrm dbrm;
  if (dbHost != nullptr) {
    if (!dbrm.attach(&ipc, dbHost)) {
      fprintf(stderr, "ipc: cannot serve DBRM on database host %s: %s\n", dbHost,
              dbrm.mLastError.c_str());
      return 1;
    }
    xui16 port = 0;
    ipcUtilConfig()->GetBlkID2Port(static_cast<xBlockID>(dbrm.addr().u.mBlkID), &port, 0);
    ipc.makeReachable(dbrm.addr(), port);
    gDbrm = &dbrm;
  }
  printf("ipc: manager and %u relays of host %u listening\n", ipc.relayCount(),
         static_cast<unsigned>(ipc.myHost()));
  fflush(stdout);
  BkSensorRdFdOpt in;
  bkSensorRdFdOptSetDefault(&in);
  in.mHandleRdFd = onStdin;
  in.mFd = 0;
  BkSensorRdFd *sensor = nullptr;
  if (bkWorldRegister(world, &in, &sensor) != bkRtn_SUCCESS) return 1;
  bkWorldRun(world);
  gTrcb = nullptr;
  gNrcm = nullptr;
  gDbrm = nullptr;
  gIpc = nullptr;
  return 0;
}

bool syncCommand(const std::string &line, std::string *err) {
  if (line == "drop") {
    gSync->drop();
    return true;
  }
  *err = "unknown command";
  return false;
}

int runSync(BkWorld *world, int argc, char **argv) {
  long port = 30002;
  int opt;
  while ((opt = getopt(argc, argv, "p:")) != -1) {
    char *end = nullptr;
    port = opt == 'p' ? strtol(optarg, &end, 10) : -1;
    if (opt != 'p' || *end != '\0' || port < 0 || port > 65535) {
      return programUsage("sync");
    }
  }
  SimSyncServer srv;
  gSync = &srv;
  gCommand = syncCommand;
  if (!srv.start(world, static_cast<uint16_t>(port))) {
    fprintf(stderr, "sync: cannot listen on port %ld\n", port);
    return 1;
  }
  srv.mOnMsg = [](const GssMsgHead &h) {
    printf("%s %u\n", h.mMsgId == GSS_MSG_ID_TBL_INFO ? "tbl" : "chg", h.mInfoCnt);
    fflush(stdout);
  };
  printf("sync: listening on port %u\n", srv.port());
  fflush(stdout);
  BkSensorRdFdOpt in;
  bkSensorRdFdOptSetDefault(&in);
  in.mHandleRdFd = onStdin;
  in.mFd = 0;
  BkSensorRdFd *sensor = nullptr;
  if (bkWorldRegister(world, &in, &sensor) != bkRtn_SUCCESS) return 1;
  bkWorldRun(world);
  gSync = nullptr;
  return 0;
}

bool oamcCommand(const std::string &line, std::string *err) {
  std::istringstream in(line);
  std::string cmd, a, b;
  in >> cmd >> a >> b;
  if (cmd == "drop") {
    gOamc->dropAll();
    return true;
  }
  if (cmd == "reg") {
    if (a == "accept" || a == "refuse" || a == "silent") {
      gOamc->mRegReply = a == "accept" ? 0 : a == "refuse" ? 1 : -1;
      return true;
    }
    *err = "reg <accept|refuse|silent>";
    return false;
  }
  if (cmd == "service" && (a == "trace" || a == "test") && (b == "in" || b == "out")) {
    OaModId mod = a == "trace" ? oaModIdAlTrc : oaModIdAlTst;
    uint32_t code = b == "in" ? oaMsgBdSvcIn : oaMsgBdSvcOut;
    bool any = false;
    for (size_t i = 0; i < gOamc->mPeers.size(); i++) any = gOamc->service(i, mod, code) || any;
    if (!any) *err = "no connection";
    return any;
  }
  *err = "unknown command";
  return false;
}

int runOamc(BkWorld *world, int argc, char **argv) {
  std::string addr = "127.0.0.1", home;
  long port = 30020;
  int opt;
  while ((opt = getopt(argc, argv, "a:p:H:")) != -1) {
    char *end = nullptr;
    if (opt == 'a') {
      addr = optarg;
    } else if (opt == 'H') {
      home = optarg;
    } else if (opt == 'p') {
      port = strtol(optarg, &end, 10);
      if (*end != '\0' || port < 0 || port > 65535) port = -1;
    } else {
      port = -1;
    }
    if (port < 0) {
      return programUsage("oamc");
    }
  }
  SimOamCentre oamc;
  gOamc = &oamc;
  gCommand = oamcCommand;
  if (!oamc.start(world, addr.c_str(), static_cast<uint16_t>(port))) {
    fprintf(stderr, "oamc: cannot listen on %s port %ld\n", addr.c_str(), port);
    return 1;
  }
  oamc.mRegReply = 0;
  if (!home.empty() && !SimOamCentre::writeLabHome(home, addr.c_str(), oamc.port())) {
    fprintf(stderr, "oamc: cannot write the OAM files under %s\n", home.c_str());
    return 1;
  }
  printf("oamc: listening on %s port %u\n", addr.c_str(), oamc.port());
  fflush(stdout);
  BkSensorRdFdOpt in;
  bkSensorRdFdOptSetDefault(&in);
  in.mHandleRdFd = onStdin;
  in.mFd = 0;
  BkSensorRdFd *sensor = nullptr;
  if (bkWorldRegister(world, &in, &sensor) != bkRtn_SUCCESS) return 1;
  bkWorldRun(world);
  gOamc = nullptr;
  return 0;
}

LabPeers *gLab = nullptr;

bool labCommand(const std::string &line, std::string *err) {
  std::string answer = gLab->command(line);
  if (answer.compare(0, 2, "ok") == 0) {
    if (answer.size() > 3) printf("%s\n", answer.c_str() + 3);
    return true;
  }
  *err = answer.compare(0, 7, "error: ") == 0 ? answer.substr(7) : answer;
  return false;
}

int runLab(BkWorld *world, int argc, char **argv) {
  const char *path = nullptr;
  std::string dir;
  std::vector<std::string> off;
  std::string mate;
  std::string mateControl;
  int opt;
  while ((opt = getopt(argc, argv, "f:d:x:m:M:")) != -1) {
    if (opt == 'f') {
      path = optarg;
    } else if (opt == 'd') {
      dir = optarg;
    } else if (opt == 'x') {
      off.emplace_back(optarg);
    } else if (opt == 'm') {
      mate = optarg;
    } else if (opt == 'M') {
      mateControl = optarg;
    } else {
      path = nullptr;
      break;
    }
  }
  if (path == nullptr || dir.empty()) return programUsage("lab");
  LabFile lab;
  std::string err;
  if (!lab.read(path, &err)) {
    fprintf(stderr, "lab: %s\n", err.c_str());
    return 1;
  }
  LabPeers peers(world);
  const size_t colon = mate.find(',');
  if (!mate.empty() && (colon == std::string::npos ||
                        !peers.setSyncMate(mate.substr(0, colon), mate.substr(colon + 1), &err))) {
    fprintf(stderr, "lab: -m %s: %s\n", mate.c_str(),
            err.empty() ? "expected listen-socket,mate-socket" : err.c_str());
    return 1;
  }
  peers.setMateControl(mateControl);
  gLab = &peers;
  gCommand = labCommand;
  if (!peers.start(lab, dir, off, &err)) {
    fprintf(stderr, "lab: %s\n", err.c_str());
    return 1;
  }
  printf("lab: %s; control socket %s\n", peers.command("status").c_str() + 3,
         peers.socketPath().c_str());
  fflush(stdout);
  BkSensorRdFdOpt in;
  bkSensorRdFdOptSetDefault(&in);
  in.mHandleRdFd = onStdin;
  in.mFd = 0;
  BkSensorRdFd *sensor = nullptr;
  if (bkWorldRegister(world, &in, &sensor) != bkRtn_SUCCESS) return 1;
  bkWorldRun(world);
  peers.stop();
  gLab = nullptr;
  return 0;
}

// One command to a running lab's control socket; its answer on standard output, 0 when "ok".
int runCtl(int argc, char **argv) {
  if (argc < 3) {
    programUsage("ctl");
    fprintf(stderr, "commands:\n%s%s", LabPeers::commandList().c_str(),
            LabPeers::roleList().c_str());
    return 2;
  }
  std::string line;
  for (int i = 2; i < argc; i++) line += std::string(i > 2 ? " " : "") + argv[i];
  std::string answer;
  if (!LabPeers::ask(argv[1], line, &answer)) {
    fprintf(stderr, "ctl: cannot reach %s: %s\n", argv[1], strerror(errno));
    return 2;
  }
  if (!answer.empty()) printf("%s\n", answer.c_str());
  return answer.compare(0, 2, "ok") == 0 ? 0 : 1;
}

// The loop's back-end: epoll, as QALM's, unless QEL_LOOP=select asks for select or epoll cannot
// watch the standard input every role reads (a file or /dev/null: select finds it at its end at
// once, as ever).
BkWorldType worldType() {
  const char *loop = getenv("QEL_LOOP");
  if (loop != nullptr && strcmp(loop, "select") == 0) return bkWorld_Select;
  const int ep = epoll_create1(EPOLL_CLOEXEC);
  if (ep < 0) return bkWorld_Select;
  epoll_event ev;
  memset(&ev, 0, sizeof(ev));
  ev.events = EPOLLIN;
  const bool ok = epoll_ctl(ep, EPOLL_CTL_ADD, STDIN_FILENO, &ev) == 0;
  close(ep);
  return ok ? bkWorld_DevPoll : bkWorld_Select;
}

// A program of labpeers: its first argument, its options, what it plays and its entry (none for
// ctl, which needs no event world).
struct Program {
  const char *mName;
  const char *mArgs;
  const char *mWhat;
  int (*mRun)(BkWorld *world, int argc, char **argv);
};

const std::vector<Program> &programs() {
  static const std::vector<Program> kPrograms = {
      {"lab",
       "-f labfile -d labdir [-x role]... [-m listen-socket,mate-socket] [-M mate-control-socket]",
       "every role of a lab in one process (the roles below), a control socket "
       "<labdir>/peers.sock",
       runLab},
      {"ha", "[-k shmkey] [-p port]", "the HA daemon alone", runHa},
      {"sld",
       "[-a address] [-h hubport] [-l lpbaseport] [-n lpcount] [-c vc] [-i inst] "
       "[-u address:port]...",
       "the SIP load distributor alone", runSld},
      {"ipc", "[-b block:inst]... [-r dbhost] [-f labfile]",
       "the IPC manager and relays alone (TRCB and NRCM as the topology names them, DBRM with -r)",
       runIpc},
      {"oamc", "[-a address] [-p port] [-H qelhome]", "the OAM centre alone", runOamc},
      {"sync", "[-p port]", "the sync server alone", runSync},
      {"ctl", "<socket> <command> [arguments]", "one command to a running lab's control socket",
       nullptr},
  };
  return kPrograms;
}

int programUsage(const char *name) {
  for (const Program &p : programs())
    if (strcmp(p.mName, name) == 0) fprintf(stderr, "usage: labpeers %s %s\n", p.mName, p.mArgs);
  return 1;
}

// What the program does, its programs, the lab's control commands and its roles.
void usage(FILE *out) {
  fprintf(out, "usage: labpeers <program> [options]\n");
  for (const Program &p : programs())
    fprintf(out, "  %s %s\n      %s\n", p.mName, p.mArgs, p.mWhat);
  fprintf(out, "commands of a lab's control socket:\n%s%s", LabPeers::commandList().c_str(),
          LabPeers::roleList().c_str());
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) {
    usage(stderr);
    return 1;
  }
  std::string role = argv[1];
  if (role == "--help" || role == "-h" || role == "help") {
    usage(stdout);
    return 0;
  }
  if (role == "ctl") return runCtl(argc - 1, argv + 1);
  // The database hosts' threads share SQLite's process-wide state: no memory statistics, whose
  // mutex every allocation of each would take.
  sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
  const BkWorldType type = worldType();
  BkWorldOpt opt;
  bkWorldOptSetDefault(type, &opt);
  BkWorld *world = nullptr;
  if (bkWorldInit(type, argc, argv, opt, &world) != bkRtn_SUCCESS) {
    fprintf(stderr, "cannot make the event world\n");
    return 1;
  }
  int rc = 1;
  bool known = false;
  for (const Program &p : programs())
    if (p.mRun != nullptr && role == p.mName) {
      rc = p.mRun(world, argc - 1, argv + 1);
      known = true;
    }
  if (!known) fprintf(stderr, "unknown program: %s (labpeers --help lists them)\n", role.c_str());
  delete world;
  return rc;
}

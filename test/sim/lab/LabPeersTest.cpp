// Every peer role of the default lab in one object on a stepped world, in own namespaces: each
// reachable where it listens, each switched off by command or from the start, the control
// socket answering, the HA command reaching the segment, the binding rows read back through
// the database layer.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/Ha/Ha.h"
#include "platform/Ha/HaConfig.h"
#include "platform/Ha/HaShm.h"
#include "platform/Ipc/IpcCfg.h"
#include "platform/Ipc/IpcShm.h"
#include "platform/Scfg/Scfg.h"
#include "platform/Xdi/XdiSql.h"
#include "sim/lab/LabFile.h"
#include "sim/lab/LabPeers.h"
#include "sim/lab/LabProvision.h"
#include "support/Namespaces.h"
#include "support/SteppedWorld.h"
#include "support/SysvIpc.h"

namespace {

class LabPeersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QTEST_OWN_NAMESPACES(CLONE_NEWIPC | CLONE_NEWUTS | CLONE_NEWNET);
    ASSERT_EQ(sethostname("lab1", 4), 0);
    std::string err;
    ASSERT_TRUE(mLab.read(QALM_LAB_INI, &err)) << err;
    for (auto &k : mLab.mShmKeys) k.second = static_cast<uint32_t>(qtest::sysvTestKey());
    for (auto &k : mLab.mSemKeys) k.second = static_cast<uint32_t>(qtest::sysvTestKey());
    std::filesystem::remove_all(mDir);
    // The database files of the lab, before the database layer makes its driver.
    setenv("QEL_DB_DIR", (mDir + "/db").c_str(), 1);
    setenv("QEL_HOME", (mDir + "/home").c_str(), 1);
    ASSERT_TRUE(mProv.run(mLab, mDir, LabProvision::Keys{}, &err)) << err;
    // The peers read the topology afresh, as their own process would.
    haClose();
    haUtilConfigResetForTest();
    ipcUtilConfigResetForTest();
    qtest::makeSteppedWorld(&mWorld);
    mPeers = std::make_unique<LabPeers>(mWorld);
    mPeers->mOut = [this](const std::string &l) { mOut.push_back(l); };
  }
  void TearDown() override {
    mPeers.reset();
    qtest::deleteSteppedWorld(&mWorld);
    haClose();
    while (scfgIsOpen() == uTrue && scfgClose() == scfgRtnSucc) {
    }
    haUtilConfigResetForTest();
    ipcUtilConfigResetForTest();
    mProv.remove();
    std::filesystem::remove_all(mDir);
  }

  // Whether a TCP connect to the loopback port is taken.
  static bool tcpOpen(uint16_t port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) == 0;
    close(fd);
    return ok;
  }
  // Whether a UDP port of loopback is held by someone.
  static bool udpHeld(uint16_t port) {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool held = bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) != 0 && errno == EADDRINUSE;
    close(fd);
    return held;
  }
  void run(int ms) { qtest::runWorld(mWorld, ms); }
  // Whether instance 0 of the block is listed on this host in the IPC segment.
  static bool blockListed(xBlockID blk) {
    IpcShm reader(IpcEntityChoice_App, 1);
    if (reader.mIsValid != uTrue) return false;
    IpcLBlkInfoKey key = {blk, 0};
    IpcLBlkInfo *row = nullptr;
    return reader.mShmLBlkInfoHash->mLookup(&key, sizeof(key), &row, nullptr, nullptr, uFalse) ==
           uTrue;
  }
  // A connection to the control socket with the command's line written on it; -1 when refused.
  int sendCommand(const std::string &cmd) {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    snprintf(a.sun_path, sizeof(a.sun_path), "%s", mPeers->socketPath().c_str());
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) != 0) {
      close(fd);
      return -1;
    }
    std::string line = cmd + "\n";
    EXPECT_EQ(write(fd, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    return fd;
  }
  // One command over the control socket, the world stepped until the answer line is in.
  std::string overSocket(const std::string &cmd) {
    int fd = sendCommand(cmd);
    if (fd < 0) return "connect failed";
    std::string got;
    qtest::stepUntil(mWorld, [&] {
      char buf[512];
      ssize_t n = recv(fd, buf, sizeof(buf), MSG_DONTWAIT);
      if (n > 0) got.append(buf, static_cast<size_t>(n));
      return got.find('\n') != std::string::npos;
    });
    close(fd);
    return got.substr(0, got.find('\n'));
  }

  // One command as the ctl client sends it (its side shut after the line), the whole answer
  // read to the end by another thread while the world steps.
  std::string overSocketWhole(const std::string &cmd) {
    int fd = sendCommand(cmd);
    if (fd < 0) return "connect failed";
    std::string got;
    shutdown(fd, SHUT_WR);
    std::atomic<bool> done(false);
    std::thread reader([&] {
      char buf[4096];
      for (ssize_t n; (n = read(fd, buf, sizeof(buf))) > 0;)
        got.append(buf, static_cast<size_t>(n));
      done = true;
    });
    // The reader's pace is the wall clock's, not the stepped world's.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done && std::chrono::steady_clock::now() < until) qtest::stepWorld(mWorld);
    shutdown(fd, SHUT_RDWR);
    reader.join();
    close(fd);
    return got;
  }

  LabFile mLab;
  LabProvision mProv;
  std::string mDir = "/tmp/labpeers-" + std::to_string(getpid());
  BkWorld *mWorld = nullptr;
  std::unique_ptr<LabPeers> mPeers;
  std::vector<std::string> mOut;
};

TEST_F(LabPeersTest, EveryRoleReachableThenSwitchedOff) {
  std::string err;
  ASSERT_TRUE(mPeers->start(mLab, mDir, {}, &err)) << err;
  EXPECT_EQ(mPeers->command("status"),
            "ok ha=on ipc=on dbrm=on trcb=on nrcm=on veve=on vara=on nrsh=on dbha=on sld=on "
            "oamc=on sync=on");
  const uint16_t ha = mPeers->haPort();
  ASSERT_NE(ha, 0);
  // Where each role listens: HA, the IPC manager and relays, DBRM, the load distributor's hub
  // and LP ports, the OAM centre, the sync server; the UDP bridges.
  const std::pair<const char *, uint16_t> ports[] = {
      {"ha", ha},     {"ipc", 7000},  {"ipc", 7100},   {"ipc", 7102},  {"dbrm", 7200},
      {"sld", 30009}, {"sld", 30010}, {"oamc", 30020}, {"sync", 30002}};
  for (const auto &p : ports) EXPECT_TRUE(tcpOpen(p.second)) << p.first << " " << p.second;
  EXPECT_TRUE(udpHeld(5060));
  EXPECT_TRUE(udpHeld(5070));

  // The control socket, its owner's alone; the HA command reaches the segment.
  struct stat st {};
  ASSERT_EQ(stat(mPeers->socketPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(overSocket("ha 1 STANDBY"), "ok");
  uint32_t haKey = 0;
  ASSERT_TRUE(mLab.shmKey("HA_SHMKEY", &haKey));
  {
    HaShm reader(uFalse, static_cast<key_t>(haKey));
    ASSERT_EQ(reader.mIsValid, uTrue);
    HaStatus st = haStatus_UNKNOWN;
    ASSERT_EQ(reader.mGetHaStatus(1, &st), uTrue);
    EXPECT_EQ(st, haStatus_STANDBY);
  }
  EXPECT_EQ(overSocket("ha 1 ACTIVE"), "ok");
  EXPECT_EQ(overSocket("ha 1 NOSUCH").compare(0, 12, "error: usage"), 0);
  EXPECT_EQ(overSocket("bogus"), "error: unknown command: bogus (help lists the commands)");
  // The change notice of a group goes to QALM's connections, none here (the e2e labs have one).
  EXPECT_EQ(mPeers->command("notify systemInfo"),
            "error: no QALM instance connected to a relay channel");
  EXPECT_EQ(mPeers->command("notify sysParaType_timerInfo"),
            "error: no QALM instance connected to a relay channel");
  EXPECT_EQ(mPeers->command("notify nosuch").compare(0, 12, "error: usage"), 0);

  // Switched off one by one: the roles on the IPC stand-in keep the others; the block of a
  // role switched off leaves the IPC segment, the others stay.
  EXPECT_TRUE(blockListed(8) && blockListed(14) && blockListed(10));
  EXPECT_EQ(mPeers->command("stop veve"), "ok");
  EXPECT_EQ(mPeers->command("stop nrsh"), "ok");
  EXPECT_TRUE(mPeers->on("trcb") && mPeers->on("nrcm") && mPeers->on("vara"));
  EXPECT_FALSE(mPeers->on("veve") || mPeers->on("nrsh"));
  EXPECT_FALSE(blockListed(8));
  EXPECT_FALSE(blockListed(14));
  EXPECT_TRUE(blockListed(10));
  EXPECT_EQ(mPeers->command("stop veve"), "ok veve already off");
  // DBRM stops and starts again (its database connections closed and made anew).
  EXPECT_EQ(mPeers->command("stop dbrm"), "ok");
  EXPECT_FALSE(mPeers->on("dbrm"));
  EXPECT_TRUE(tcpOpen(7200));  // the process links again and is not answered
  EXPECT_EQ(mPeers->command("start dbrm"), "ok");
  EXPECT_TRUE(mPeers->on("dbrm"));
  EXPECT_EQ(mPeers->command("start dbrm"), "ok dbrm already on");
  EXPECT_EQ(mPeers->command("start veve"), "ok");
  EXPECT_EQ(mPeers->command("stop nobody"), "error: unknown role nobody");
  for (const char *r : {"ha", "sld", "oamc", "sync", "ipc"})
    EXPECT_EQ(mPeers->command(std::string("stop ") + r), "ok") << r;
  run(100);
  for (const auto &p : ports) EXPECT_FALSE(tcpOpen(p.second)) << p.first << " " << p.second;
  EXPECT_FALSE(udpHeld(5060));
  EXPECT_EQ(mPeers->command("status"),
            "ok ha=off ipc=off dbrm=off trcb=off nrcm=off veve=off vara=off nrsh=off dbha=off "
            "sld=off oamc=off sync=off");
  EXPECT_EQ(mPeers->command("ha 1 ACTIVE"), "error: the ha role is off");
  EXPECT_EQ(mPeers->command("notify systemInfo"), "error: the ipc role is off");
  EXPECT_EQ(mPeers->command("start dbrm").compare(0, 6, "error:"), 0);
  // The control socket stays.
  EXPECT_EQ(overSocket("status").compare(0, 9, "ok ha=off"), 0);
}

TEST_F(LabPeersTest, RolesOffFromTheStart) {
  std::string err;
  ASSERT_TRUE(mPeers->start(mLab, mDir, {"sld", "veve", "dbrm", "sync"}, &err)) << err;
  EXPECT_EQ(mPeers->command("status"),
            "ok ha=on ipc=on dbrm=off trcb=on nrcm=on veve=off vara=on nrsh=on dbha=on sld=off "
            "oamc=on sync=off");
  // No process yet: each client a role that is on waits for is waiting; roles off are left out.
  EXPECT_EQ(mPeers->command("status clients"), "ok ha=waiting ipc=waiting trcb=waiting");
  EXPECT_FALSE(tcpOpen(30009));
  EXPECT_FALSE(tcpOpen(30002));
  EXPECT_FALSE(tcpOpen(7200));
  EXPECT_TRUE(tcpOpen(7000));
  // Without the IPC stand-in none of its roles runs.
  mPeers.reset();
  mPeers = std::make_unique<LabPeers>(mWorld);
  ASSERT_TRUE(mPeers->start(mLab, mDir, {"ipc"}, &err)) << err;
  EXPECT_EQ(mPeers->command("status"),
            "ok ha=on ipc=off dbrm=off trcb=off nrcm=off veve=off vara=off nrsh=off dbha=off "
            "sld=on oamc=on sync=on");
  EXPECT_FALSE(mPeers->start(mLab, mDir, {"nobody"}, &err));
  EXPECT_EQ(err, "unknown role nobody");
}

TEST_F(LabPeersTest, BindingRowsThroughTheDatabaseLayer) {
  std::string err;
  ASSERT_TRUE(mPeers->start(mLab, mDir, {}, &err)) << err;
  EXPECT_EQ(mPeers->command("bindings"), "ok 0 rows (no table TBL_REG_BINDING_1)");
  // Rows as the replication block would have written them.
  ASSERT_EQ(xdiSqlConnect("TEST_C", "T", "", "DSN=labdb1;CONNTYPE=1;PORT_NO=0;TIMEOUT=1"),
            XDI_SQL_SUCCESS);
  xdiSqlSetAutocommit("TEST_C", uTrue);
  ASSERT_EQ(xdiSqlExecImmediate("TEST_C",
                                "CREATE TABLE TBL_REG_BINDING_1 (PUID VARCHAR(128), EXPIRES "
                                "INTEGER, CONTACT VARCHAR(256), nonce VARCHAR(128), flags "
                                "VARCHAR(8), pathList VARCHAR(256), sipCallId VARCHAR(128))"),
            XDI_SQL_SUCCESS);
  ASSERT_EQ(xdiSqlExecImmediate("TEST_C",
                                "INSERT INTO TBL_REG_BINDING_1 VALUES ('sip:user1@home.test', 600, "
                                "'<sip:user1:pw0rd@127.0.0.1:5080>', 'c2VjcmV0', '0a000000', "
                                "'<sip:p:pw1@pcscf.test;lr>, <sip:q:pw2@h.test;lr>', "
                                "'f81d4fae:7dec-0@pc33' || char(10) || 'x')"),
            XDI_SQL_SUCCESS);
  ASSERT_EQ(xdiSqlExecImmediate("TEST_C",
                                "INSERT INTO TBL_REG_BINDING_1 VALUES ('sip:user2@home.test', "
                                "NULL, NULL, '', NULL, NULL, NULL)"),
            XDI_SQL_SUCCESS);
  xdiSqlDisconnect("TEST_C");
  // Named columns, the nonce and the URIs' passwords masked (the row keeps them), the Call-ID
  // whole (a line end in a value as '.'), the hex record only with -x.
  EXPECT_EQ(
      mPeers->command("bindings"),
      "ok 2 rows\nPUID=sip:user1@home.test EXPIRES=600 CONTACT=<sip:user1:***@127.0.0.1:5080> "
      "nonce=**** pathList=<sip:p:***@pcscf.test;lr>, <sip:q:***@h.test;lr> "
      "sipCallId=f81d4fae:7dec-0@pc33.x\nPUID=sip:user2@home.test EXPIRES=- CONTACT=- nonce=- "
      "pathList=- sipCallId=-");
  EXPECT_EQ(
      mPeers->command("bindings -x"),
      "ok 2 rows\nPUID=sip:user1@home.test EXPIRES=600 CONTACT=<sip:user1:***@127.0.0.1:5080> "
      "nonce=**** flags=0a000000 pathList=<sip:p:***@pcscf.test;lr>, <sip:q:***@h.test;lr> "
      "sipCallId=f81d4fae:7dec-0@pc33.x\nPUID=sip:user2@home.test EXPIRES=- CONTACT=- nonce=- "
      "flags=- pathList=- sipCallId=-");
  EXPECT_EQ(mPeers->command("bindings -x TBL_REG_BINDING_1"), mPeers->command("bindings -x"));
  // A table name is a name, never SQL.
  EXPECT_EQ(mPeers->command("bindings TBL;DROP"), "error: not a table name: TBL;DROP");

  // However many rows: far more than a socket buffer holds, every one reaches the client.
  ASSERT_EQ(xdiSqlConnect("TEST_C", "T", "", "DSN=labdb1;CONNTYPE=1;PORT_NO=0;TIMEOUT=1"),
            XDI_SQL_SUCCESS);
  xdiSqlSetAutocommit("TEST_C", uFalse);
  const std::string contact = "'<sip:many@127.0.0.1:5080;" + std::string(200, 'x') + ">'";
  const int kRows = 4000;
  for (int i = 0; i < kRows; i++)
    ASSERT_EQ(xdiSqlExecImmediate(
                  "TEST_C", ("INSERT INTO TBL_REG_BINDING_1 VALUES ('sip:many" + std::to_string(i) +
                             "@home.test', 600, " + contact + ", NULL, NULL, NULL, NULL)")
                                .c_str()),
              XDI_SQL_SUCCESS);
  xdiSqlCommit("TEST_C");
  xdiSqlDisconnect("TEST_C");
  const std::string all = overSocketWhole("bindings");
  const size_t lines = static_cast<size_t>(std::count(all.begin(), all.end(), '\n'));
  EXPECT_EQ(all.compare(0, 12, "ok 4002 rows"), 0) << all.substr(0, 40);
  EXPECT_EQ(lines, 4003u);
  EXPECT_NE(all.find("PUID=sip:many3999@home.test EXPIRES=600 CONTACT=<sip:many@127.0.0.1:5080;"),
            std::string::npos);
  EXPECT_EQ(all.back(), '\n');
}

// Each column's value through the printer of its kind, whatever the row holds: a password
// outside a URI's angle brackets (a parameter, a second path entry), a private identity whose
// password a control octet or an odd user sits next to, a line end that would start a row of
// its own.
TEST_F(LabPeersTest, BindingColumnsShowNoSecretInAnyForm) {
  std::string err;
  ASSERT_TRUE(mPeers->start(mLab, mDir, {}, &err)) << err;
  ASSERT_EQ(xdiSqlConnect("TEST_C", "T", "", "DSN=labdb1;CONNTYPE=1;PORT_NO=0;TIMEOUT=1"),
            XDI_SQL_SUCCESS);
  xdiSqlSetAutocommit("TEST_C", uTrue);
  ASSERT_EQ(xdiSqlExecImmediate("TEST_C",
                                "CREATE TABLE TBL_REG_BINDING_1 (aor VARCHAR(128), contact "
                                "VARCHAR(1024), pathList VARCHAR(256), uaInfo VARCHAR(64), prid "
                                "VARCHAR(128), ccfUri VARCHAR(128))"),
            XDI_SQL_SUCCESS);
  const struct {
    const char *column, *value;  // the value as SQL
  } cases[] = {
      {"contact", "'<sip:u@h>;x=\"sip:a:Sk1x@b\"'"},
      {"contact", "'\"A\" <sip:u@h>;expires=600;y=a:Sk2x@b'"},
      {"contact", "'sip:u:Sk3x@h;p=<x>'"},
      {"contact", "'<sip:u@h>' || char(13, 10) || 'aor=sip:v:Sk4x@h'"},
      {"pathList", "'<sip:p@h;lr>,sip:q:Sk5x@h;lr'"},
      {"pathList", "'<sip:p@h;lr?Route=%3Csip:r:Sk6x@h%3E>'"},
      {"ccfUri", "'sip:c@h?Authorization=Digest%20response%3D%22Sk7x%22'"},
      {"aor", "'sip:u:Sk8x@h' || char(10) || 'x'"},
      {"prid", "'u' || char(13, 10) || ':Sk9x@realm'"},
      {"prid", "'u:Sk10x' || char(13, 10)"},
      {"prid", "'john-:Sk11x@realm'"},
      {"prid", "'john.:Sk12x@realm'"},
      {"uaInfo", "'UA' || char(13, 10) || 'Authorization: Digest response=\"Sk13x\"'"},
  };
  for (const auto &c : cases)
    ASSERT_EQ(xdiSqlExecImmediate("TEST_C", (std::string("INSERT INTO TBL_REG_BINDING_1 (") +
                                             c.column + ") VALUES (" + c.value + ")")
                                                .c_str()),
              XDI_SQL_SUCCESS)
        << c.value;
  xdiSqlDisconnect("TEST_C");
  const std::string rows = mPeers->command("bindings");
  const size_t n = sizeof(cases) / sizeof(cases[0]);
  EXPECT_EQ(static_cast<size_t>(std::count(rows.begin(), rows.end(), '\n')), n) << rows;
  for (size_t i = 1; i <= n; i++) {
    const std::string secret = "Sk" + std::to_string(i) + "x";
    EXPECT_EQ(rows.find(secret), std::string::npos) << secret << " in\n" << rows;
  }
  // What is no secret stays: the user and host, the parameters, the User-Agent's text.
  for (const char *kept : {"contact=<sip:u@h>;x=\"sip:", "@b\"", "pathList=<sip:p@h;lr>,sip:",
                           "prid=john-:***@realm", "uaInfo=UA..Authorization: Digest response="})
    EXPECT_NE(rows.find(kept), std::string::npos) << kept << " not in\n" << rows;
}

// The line of a help text that starts with "  <name>" and a blank, without its line feed.
std::string helpLine(const std::string &help, const std::string &name) {
  const size_t at = help.find("\n  " + name + " ");
  if (at == std::string::npos) return std::string();
  return help.substr(at + 1, help.find('\n', at + 1) - at - 1);
}

// help lists every command of the dispatcher's table with its arguments, each dispatched (none
// answers that it is unknown), and every role of the role table with its [ipc] mark; what help
// says of stop and start holds: every role stops, exactly the marked ones start again.
TEST_F(LabPeersTest, HelpListsEveryCommandAndRole) {
  std::string err;
  ASSERT_TRUE(mPeers->start(mLab, mDir, {}, &err)) << err;
  const std::string help = overSocketWhole("help");
  EXPECT_EQ(help.compare(0, 12, "ok commands:"), 0) << help;
  EXPECT_EQ(overSocketWhole("--help"), help);
  ASSERT_GE(LabPeers::commands().size(), 9u);
  for (const LabPeers::Command &c : LabPeers::commands()) {
    SCOPED_TRACE(c.mName);
    const std::string head = std::string("\n  ") + c.mName + (c.mArgs[0] ? " " : "") + c.mArgs;
    EXPECT_NE(help.find(head + "\n"), std::string::npos) << help;
    EXPECT_EQ(mPeers->command(std::string(c.mName) + " nosuch").find("unknown command"),
              std::string::npos);
  }
  ASSERT_EQ(LabPeers::roles().size(), 12u);
  EXPECT_EQ(LabPeers::roleNames().size(), LabPeers::roles().size());
  for (const LabPeers::Role &r : LabPeers::roles()) {
    SCOPED_TRACE(r.mName);
    const std::string line = helpLine(help.substr(help.find("\nroles")), r.mName);
    EXPECT_NE(line.find(r.mWhat), std::string::npos) << help;
    const size_t what = line.find_first_not_of(' ', 2 + strlen(r.mName));
    EXPECT_EQ(line.compare(what, 6, "[ipc] ") == 0, r.mWithIpc) << line;
    if (std::string(r.mName) == "ipc") continue;  // takes the marked roles with it: last
    EXPECT_EQ(mPeers->command(std::string("stop ") + r.mName), "ok");
    EXPECT_EQ(mPeers->command(std::string("start ") + r.mName).compare(0, 2, "ok") == 0,
              r.mWithIpc);
  }
  EXPECT_EQ(mPeers->command("stop ipc"), "ok");
  EXPECT_EQ(mPeers->command("start ipc").compare(0, 6, "error:"), 0);
}

// The program's own help lists its programs, every command of a lab's control socket and every
// role, as the tables hold them.
TEST(LabPeersProgram, HelpListsEveryCommandAndRole) {
  FILE *p = popen(QALM_LABPEERS " --help", "r");
  ASSERT_NE(p, nullptr);
  std::string help;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof(buf), p)) > 0;) help.append(buf, n);
  EXPECT_EQ(pclose(p), 0);
  EXPECT_EQ(help.rfind("usage: labpeers <program> [options]\n", 0), 0u) << help;
  for (const char *prog : {"lab", "ha", "sld", "ipc", "oamc", "sync", "ctl"})
    EXPECT_NE(helpLine(help, prog), "") << prog << "\n" << help;
  for (const LabPeers::Command &c : LabPeers::commands())
    EXPECT_NE(help.find(std::string("\n  ") + c.mName + (c.mArgs[0] ? " " : "") + c.mArgs + "\n"),
              std::string::npos)
        << c.mName;
  const size_t roles = help.find("\nroles");
  ASSERT_NE(roles, std::string::npos) << help;
  for (const LabPeers::Role &r : LabPeers::roles())
    EXPECT_NE(helpLine(help.substr(roles), r.mName).find(r.mWhat), std::string::npos) << r.mName;
}

// A server made active waits for the mate host's DBRM: its control socket is asked "drained"
// until it says so.
TEST_F(LabPeersTest, AServerMadeActiveWaitsForTheMatesDbrm) {
  const std::string matePath = mDir + "-mate.sock";
  int lfd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  snprintf(a.sun_path, sizeof(a.sun_path), "%s", matePath.c_str());
  unlink(matePath.c_str());
  ASSERT_EQ(bind(lfd, reinterpret_cast<sockaddr *>(&a), sizeof(a)), 0);
  ASSERT_EQ(listen(lfd, 8), 0);
  // The mate: busy for three questions, then drained.
  std::vector<std::string> asked;
  std::thread mate([&] {
    for (int i = 0; i < 4; i++) {
      int c = accept(lfd, nullptr, nullptr);
      if (c < 0) return;
      char buf[128];
      ssize_t n = read(c, buf, sizeof(buf));
      asked.emplace_back(buf, n > 0 ? static_cast<size_t>(n) : 0);
      const char *ans = i < 3 ? "ok busy\n" : "ok drained\n";
      EXPECT_GT(write(c, ans, strlen(ans)), 0);
      close(c);
    }
  });
  std::string err;
  mPeers->setMateControl(matePath);
  ASSERT_TRUE(mPeers->start(mLab, mDir, {}, &err)) << err;
  EXPECT_EQ(mPeers->command("ha 1 STANDBY"), "ok");
  EXPECT_TRUE(asked.empty());
  EXPECT_EQ(mPeers->command("ha 1 ACTIVE"), "ok");
  mate.join();
  close(lfd);
  unlink(matePath.c_str());
  EXPECT_EQ(asked, std::vector<std::string>(4, "drained\n"));
  // This host's own DBRM, with nothing sent to it, is drained.
  EXPECT_EQ(overSocket("drained"), "ok drained");
}

TEST_F(LabPeersTest, RolesOfTheIpcStandInStopAndStartAgain) {
  std::string err;
  ASSERT_TRUE(mPeers->start(mLab, mDir, {}, &err)) << err;
  EXPECT_EQ(overSocket("stop veve"), "ok");
  EXPECT_FALSE(mPeers->on("veve"));
  EXPECT_FALSE(blockListed(8));
  EXPECT_EQ(overSocket("start veve"), "ok");
  EXPECT_TRUE(mPeers->on("veve"));
  EXPECT_TRUE(blockListed(8));
  EXPECT_TRUE(mPeers->on("trcb") && mPeers->on("nrcm") && mPeers->on("vara"));
  EXPECT_EQ(overSocket("start veve"), "ok veve already on");
  EXPECT_EQ(mPeers->command("stop dbha"), "ok");
  EXPECT_EQ(mPeers->command("start dbha"), "ok");
  EXPECT_TRUE(mPeers->on("dbha"));
  EXPECT_EQ(mPeers->command("start nobody"), "error: unknown role nobody");
  EXPECT_EQ(mPeers->command("stop sld"), "ok");
  EXPECT_EQ(mPeers->command("start sld"), "error: sld is started with the lab only");
  EXPECT_EQ(mPeers->command("stop ipc"), "ok");
  EXPECT_EQ(mPeers->command("start veve"), "error: the ipc role is off");
}

}  // namespace

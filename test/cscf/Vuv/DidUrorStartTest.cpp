// The process's start-up end to end: in own IPC, host-name and network namespaces every segment
// another process owns is written (configuration, HA, IPC, system parameters, fail codes,
// overload, OAM), the database files exist and the peers run as stand-ins on loopback (HA
// daemon, IPC manager and relays with the domain-status block, load distributor, sync server,
// OAM centre). The start-up itself runs in a forked child with a time limit (it blocks on the
// database connection and locks memory), and tells the outcome by its exit status.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "base/Bk/BkClock.h"
#include "base/Bk/BkTTm.h"
#include "base/Bk/BkWorld.h"
#include "cscf/CscfCom/CcFailCodeShm.h"
#include "cscf/CscfCom/CcOvlc.h"
#include "cscf/CscfCom/CcSysParaShm.h"
#include "cscf/Vuv/DidUror.h"
#include "platform/Ha/Ha.h"
#include "platform/Ha/HaConfig.h"
#include "platform/Ipc/IpcCfg.h"
#include "platform/Oam/OamShm.h"
#include "platform/Scfg/Scfg.h"
#include "sim/cfgwriter/CfgWriter.h"
#include "sim/failcodewriter/SimFailCodeWriter.h"
#include "sim/hasim/HaSim.h"
#include "sim/ipcpeer/SimIpcPeer.h"
#include "sim/nrsh/SimNrsh.h"
#include "sim/oamc/SimOamCentre.h"
#include "sim/oamshm/SimOamShmWriter.h"
#include "sim/ovldwriter/SimOvldWriter.h"
#include "sim/sld/SimSld.h"
#include "sim/syncsrv/SimSyncServer.h"
#include "sim/sysparawriter/SysParaWriter.h"
#include "sip/SipDlg/SipDlgEntity.h"
#include "support/LogCapture.h"
#include "support/LogFixture.h"
#include "support/Namespaces.h"
#include "support/SteppedWorld.h"

namespace didurorstarttest {

constexpr const char *kMyHost = "qalm-host";
constexpr xHostID kHost = 1;
constexpr xBlockID kQalm = 7, kIcsm = 2, kIcrd = 3, kDbrm = 9, kNrsh = 10, kLcsh = 11, kOamc = 12,
                   kDbha = 13, kLcdh = 14, kGcdh = 15, kTadk = 20, kRavn = 21;
constexpr xVClustID kQalmVc = 1, kNrshVc = 3;  // as provisioned by default
constexpr uint16_t kSyncPort = 7600;

// In the child: its own world turned until cond holds, for at most ms of the real clock.
template <typename F>
bool turnUntil(DidUror *u, F cond, int ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    qtest::passAnyWorld(u->mWorld, 5);
  }
  return cond();
}

// What a provision case leaves out or changes.
struct Provision {
  bool lcsh = true;
  bool ldRow = true;
  bool annmPrefix = true;
  int qalmClusters = 1;
  int ldClusters = 1;
  bool nrshHere = true;  // NRSH's server on this host (else on the mate)
};

class DidUrorStart : public ::testing::Test {
 protected:
  void SetUp() override {
    QTEST_OWN_NAMESPACES(CLONE_NEWIPC | CLONE_NEWUTS | CLONE_NEWNET);
    ASSERT_EQ(sethostname(kMyHost, strlen(kMyHost)), 0);
    for (const char *v : {"X_CLUST_L", "X_SERVER_L", "X_HOST_L", "X_VIP_L", "X_LINKSET_L",
                          "X_BLOCK_L", "X_PARAM_L"})
      mEnv.set(v, nullptr);
    forget();
    mHome = mDir.path() + "/home";
    mEnv.set("QEL_HOME", mHome.c_str());
    mEnv.set("QEL_DB_DIR", mDir.path().c_str());
    if (getenv("QALM_START_TEST_LOG") != nullptr) {
      g_logLev = ulog::INFO | ulog::MIN | ulog::MAJ | ulog::CRIT | ulog::TTY;
      g_procMask = 0xFFFFFFFF;
    }
  }
  void TearDown() override {
    if (mChild > 0) {
      kill(mChild, SIGKILL);
      waitpid(mChild, nullptr, 0);
      mChild = -1;
    }
    mNrsh.detach();
    mSync.stop();
    mSld.stop();
    mOamc.stop();
    mPeer.stop();
    mHa.reset();
    if (mWorld != nullptr) {
      delete mWorld;
      mWorld = nullptr;
      g_World = nullptr;
      g_BkTTmWorld = nullptr;
    }
    mOamShm.close();
    mOvld.close();
    mFail.close();
    mPara.close();
    forget();
    mCfg.close();
  }
  static void forget() {
    ipcUtilConfigResetForTest();
    haClose();
    haUtilConfigResetForTest();
    while (scfgIsOpen() == uTrue && scfgClose() == scfgRtnSucc) {
    }
  }

  // A block with its instance rows on this host.
  void block(xBlockID id, const char *name, uint32_t maxInst, uint16_t basePort) {
    ASSERT_TRUE(mCfg.addBlock(id, name, maxInst, basePort));
    for (uint32_t i = 0; i <= maxInst; i++)
      ASSERT_TRUE(mCfg.addBlkInst(kHost, id, static_cast<xInstID>(i)));
  }

  // Every segment and file the start-up reads.
  void provision(const Provision &p) {
    mProv = p;
    ASSERT_TRUE(mCfg.open());
    ASSERT_TRUE(mCfg.addHost(kHost, nullptr));
    ASSERT_NO_FATAL_FAILURE(block(kQalm, "QALM", 3, 30000));
    ASSERT_NO_FATAL_FAILURE(block(kIcsm, "ICSM", 0, 7000));
    ASSERT_NO_FATAL_FAILURE(block(kIcrd, "ICRD", 3, 7100));
    ASSERT_NO_FATAL_FAILURE(block(kDbrm, "DBRM", 0, 7200));
    ASSERT_NO_FATAL_FAILURE(block(kNrsh, "NRSH", 0, 7400));
    if (p.lcsh) {
      ASSERT_NO_FATAL_FAILURE(block(kLcsh, "LCSH", 0, 7500));
    }
    ASSERT_NO_FATAL_FAILURE(block(kOamc, "OAMC", 0, 7700));
    ASSERT_NO_FATAL_FAILURE(block(kDbha, "DBHA", 0, 7800));
    // The data handlers share the process's cluster: the segments have a plane for each of
    // their clusters.
    ASSERT_NO_FATAL_FAILURE(block(kLcdh, "LCDH", 0, 0));
    ASSERT_NO_FATAL_FAILURE(block(kGcdh, "GCDH", 0, 0));
    ASSERT_NO_FATAL_FAILURE(block(kTadk, "TADK", 0, 0));
    ASSERT_NO_FATAL_FAILURE(block(kRavn, "RAVN", 3, 0));
    ASSERT_TRUE(mCfg.addLinkSet(1, "IPC", kHost, 4, bkIPvModeV4, "127.0.0.2"));
    ASSERT_TRUE(mCfg.addSubsys(1, "QALMSS", {kQalm, kLcdh, kGcdh}, kHost));
    ASSERT_TRUE(mCfg.addSubsys(2, "SLD", {kTadk, kRavn}, kHost));
    ASSERT_TRUE(mCfg.addSubsys(3, "NRSHSS", {kNrsh}, kHost));
    ASSERT_TRUE(mCfg.addSubsys(4, "PEERS", {kIcsm, kIcrd, kDbrm, kLcsh, kOamc, kDbha}, kHost));
    // One server to a cluster, of the same id, the ids without gaps: the process's cluster 1,
    // the distributor's, the domain-status block's, then the process's further ones.
    uint32_t next = 1;
    auto cluster = [&](const std::string &name, xHostID host, xSubID subsys) -> xVClustID {
      xVServerID vs = static_cast<xVServerID>(next++);
      EXPECT_TRUE(mCfg.addVServ(vs, ("VS" + name).c_str(), host, {subsys}));
      EXPECT_TRUE(mCfg.addVClus(static_cast<xVClustID>(vs), ("VC" + name).c_str(), "ALONE", {vs}));
      return static_cast<xVClustID>(vs);
    };
    cluster("QALM", kHost, 1);
    for (int k = 0; k < p.ldClusters; k++) {
      xVClustID vc = cluster("LD" + std::to_string(k), kHost, 2);
      if (k == 0) mLdVc = vc;
      ASSERT_TRUE(mCfg.addVClusIP(static_cast<xVClustIPID>(k + 1),
                                  ("LDVIP" + std::to_string(k)).c_str(), vc, "127.0.0.1",
                                  "255.0.0.0", bkIPvModeV4, {1}));
    }
    if (!p.nrshHere) {
      ASSERT_TRUE(mCfg.addHost(2, "mate-host"));
    }
    mNrshVc = cluster("NRSH", p.nrshHere ? kHost : 2, 3);
    for (int k = 1; k < p.qalmClusters; k++) cluster("QALM" + std::to_string(k), kHost, 1);
    ASSERT_TRUE(mCfg.addShmKey("HA_SHMKEY", 0x3101));
    ASSERT_TRUE(mCfg.addShmKey(OAM_COMMON_SHMKEY_NAME, 0x4F4C1002));
    ASSERT_TRUE(mCfg.addSemKey(OAM_COMMON_SEMKEY_NAME, 0x4F4C1003));
    ASSERT_TRUE(mCfg.addSysParam("SYSTEMID", "2"));
    ASSERT_TRUE(mCfg.addSysParam("HA_PORT", "7900"));
    ASSERT_TRUE(mCfg.addSysParam("DUZI_PORT", std::to_string(kSyncPort).c_str()));
    // Small capacities: the defaults give segments of several GB.
    ASSERT_TRUE(mCfg.addSysParam("CSCF_BINDING_NUM", "64"));
    ASSERT_TRUE(mCfg.addSysParam("CSCF_CALL_CPS", "1"));
    ASSERT_TRUE(mCfg.addSysParam("CSCF_CALL_AHT", "10"));
    for (auto kv : {std::pair<const char *, const char *>{"DB_IP_VERSION", "IPv4"},
                    {"DB_USER_ID", "qalm"},
                    {"DB_USER_PASSWD", "qalm"},
                    {"DB_SYS_ID", "sys"},
                    {"DB_SYS_PASSWD", "sys"},
                    {"DB_HOST1", "localhost"},
                    {"DB_HOST2", "127.0.0.1"},
                    {"DB_PORT", "20300"}})
      ASSERT_TRUE(mCfg.addSysParam(kv.first, kv.second));
    ASSERT_TRUE(mCfg.setLoadingComplete(true));
    ASSERT_EQ(scfgOpen(), scfgRtnSucc);

    for (const char *h : {"localhost", "127.0.0.1"}) {
      sqlite3 *db = nullptr;
      std::string path = mDir.path() + "/" + h + ".db";
      ASSERT_EQ(
          sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr),
          SQLITE_OK);
      sqlite3_close(db);
    }

    // The HA segment first: the other segments have a plane for each cluster it shows.
    BkWorldOpt opt;
    bkWorldOptSetDefault(bkWorld_Select, &opt);
    opt.mIsUseSignalHandler = uFalse;
    char name[] = "PEERS";
    char *argv[] = {name, nullptr};
    ASSERT_EQ(bkWorldInit(bkWorld_Select, 1, argv, opt, &mWorld), bkRtn_SUCCESS);
    mHa = std::make_unique<SimHaDaemon>(mWorld);
    ASSERT_TRUE(mHa->create());
    ASSERT_EQ(haOpen(), haRtn_SUCCESS);
    ASSERT_TRUE(mPara.create(CC_SYS_PARAM_SHMKEY_DEF));
    if (p.ldRow) {
      R_CSCF_LD_INFO ld;
      memset(&ld, 0, sizeof(ld));
      ld.C_SYS_TYPE = SysType_scscf;
      ld.C_IP_VER = ipVer_v4;
      snprintf(ld.C_SYSTEM_DOMAIN, sizeof(ld.C_SYSTEM_DOMAIN), "scscf.ims.example.net");
      snprintf(ld.C_IP, sizeof(ld.C_IP), "127.0.0.1");
      ld.C_PORT = 5060;
      ld.C_TERM_PORT = 5062;
      ASSERT_TRUE(mPara.setLdInfo(ld));
    }
    ASSERT_TRUE(mPara.setSystemInfo(systemInfoType_defHomeDomain, "ims.example.net"));
    ASSERT_TRUE(mPara.addHomeDomain("ims.example.net", 1));
    if (p.annmPrefix) {
      ASSERT_TRUE(mPara.setSystemInfo(systemInfoType_annm_prefix, "12"));
    }
    ASSERT_TRUE(mPara.setSystemInfo(systemInfoType_gruuEncryptKey, "sekrit-key-text"));
    mPara.complete();
    ASSERT_TRUE(mFail.create(CC_FAIL_CODE_SHMKEY_DEF));
    mFail.complete();
    ASSERT_TRUE(mOvld.create(CC_OVLD_SHMKEY_DEF));
    mOvld.complete();
    // The OAM home first (the centre's port comes when it listens).
    ASSERT_TRUE(SimOamCentre::writeLabHome(mHome, "127.0.0.1", 1));
    ASSERT_TRUE(mOamShm.open());
  }

  // The peers on a world of the real clock.
  void startPeers() {
    ASSERT_TRUE(mHa->listen());
    // The peers' clusters are up at once; the process's goes active once its client is there.
    if (mLdVc != 0) {
      ASSERT_TRUE(mHa->setStatus(mLdVc, haStatus_ACTIVE));
    }
    ASSERT_TRUE(mHa->setStatus(mNrshVc, haStatus_ACTIVE));
    ASSERT_TRUE(mPeer.start(mWorld));
    if (mProv.nrshHere) {
      ASSERT_TRUE(mNrsh.attach(&mPeer, mNrshVc));
    }
    SimSld::Opt o;
    o.mVC = mLdVc;
    ASSERT_TRUE(mSld.start(mWorld, o));
    ASSERT_TRUE(mSync.start(mWorld, kSyncPort));
    ASSERT_TRUE(mOamc.start(mWorld));
    ASSERT_TRUE(SimOamCentre::writeLabHome(mHome, "127.0.0.1", mOamc.port()));
  }

  // The child runs fn once the peers listen; the peers run until it ends or time runs out.
  // The child's exit status, -1 for a timeout or a signal.
  int runStartUp(const std::function<int()> &fn, int timeoutMs = 60000) {
    int go[2];
    if (pipe(go) != 0) return -2;
    fflush(nullptr);
    mChild = fork();
    if (mChild == 0) {
      close(go[1]);
      char c = 0;
      if (read(go[0], &c, 1) != 1) _exit(99);
      // The child starts its own world on the real clock.
      g_World = nullptr;
      g_BkTTmWorld = nullptr;
      bkClockSetSource(nullptr);
      // What earlier tests of this process left in the dialog layer's single entity.
      SipDlgEntity::sGetInstance()->mSipEntity = nullptr;
      _exit(fn());
    }
    close(go[0]);
    startPeers();
    if (HasFatalFailure()) return -3;
    if (write(go[1], "g", 1) != 1) return -4;
    close(go[1]);
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    int status = 0;
    while (std::chrono::steady_clock::now() < end) {
      pid_t r = waitpid(mChild, &status, WNOHANG);
      if (r == mChild) {
        mChild = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      stepPeers();
    }
    return -1;
  }
  void stepPeers() {
    // The daemon tells a registered client the status of its clusters.
    if (!mActivated && mHa->countReceived(haMsgID_REGISTER) > 0) {
      mActivated = true;
      mHa->setStatus(1, haStatus_ACTIVE);
    }
    BkFdsInfo fi;
    memset(&fi, 0, sizeof(fi));
    bkWorldMakeRequest(mWorld, &fi);
    fi.mSelect.mTimeout = {0, 5000};
    bkWorldWaitForEvents(mWorld, &fi);
    bkWorldDispatchSensor(mWorld, &fi);
    if (mOnStep) mOnStep();
  }

  qtest::EnvGuard mEnv;
  qtest::TempWorkDir mDir;
  std::string mHome;
  SimCfgWriter mCfg;
  SimSysParaWriter mPara;
  SimFailCodeWriter mFail;
  SimOvldWriter mOvld;
  SimOamShmWriter mOamShm;
  BkWorld *mWorld = nullptr;
  std::unique_ptr<SimHaDaemon> mHa;
  SimIpcPeer mPeer;
  SimNrsh mNrsh;
  SimSld mSld;
  SimSyncServer mSync;
  SimOamCentre mOamc;
  pid_t mChild = -1;
  bool mActivated = false;
  Provision mProv;
  xVClustID mLdVc = 0, mNrshVc = 0;
  std::function<void()> mOnStep;  // after each pass of the peers
};

// Exit statuses of the child.
constexpr int kUp = 0, kInvalid = 10, kNotConnected = 11, kWrongLine = 12, kWrongField = 13;

// The start-up as the program entry runs it, then the world until every client is connected.
int startAndConnect(const BcmCBList *cb, const std::function<int(DidUror *)> &check) {
  DidUror *u = DidUror::sCreate("QALM", 0, cb);
  if (u == nullptr || u->mIsValid != uTrue) return kInvalid;
  bool up = turnUntil(
      u,
      [&] {
        return u->mClustInfo[0].mHaStatus == haStatus_ACTIVE && u->mNrcService == uTrue &&
               u->mSldcService == uTrue;
      },
      20000);
  if (!up) return kNotConnected;
  return check ? check(u) : kUp;
}

// Every callback null: the process comes up, its addresses and capacities as provisioned.
TEST_F(DidUrorStart, ComesUpWithEveryClientConnected) {
  ASSERT_NO_FATAL_FAILURE(provision(Provision{}));
  int rc = runStartUp([] {
    return startAndConnect(nullptr, [](DidUror *u) {
      IpcVirClustID nrsh;
      nrsh.u.mInstID = 0;
      nrsh.u.mBlkID = kNrsh;
      nrsh.u.mVirClustID = kNrshVc;
      nrsh.u.mRdmID = IPC_RDM_NOT_SPEC;
      nrsh.u.mChoice = IpcAddrChoice_VirClustAct;
      bool ok =
          u->mNRSH.value == nrsh.value && u->mLCSH.value == ipcMakePhID(kHost, kLcsh, 0).value &&
          u->mMyPhyID.value == ipcMakePhID(kHost, kQalm, 0).value && u->mClustNum == 1 &&
          u->mClustInfo[0].mVClustID == kQalmVc && u->mSystemID == 2 &&
          u->mCapaInfo.mCreateShm == uTrue && u->mCapaInfo.mInstID == 0 &&
          strcmp(u->mMyIP4URI, "127.0.0.1") == 0 && u->mMyOrigPort == 5060 &&
          u->mMyTermPort == 5062 && strcmp(u->mAnnmPrefix, "12000000") == 0 &&
          u->mRetryAfter == 120 && u->mOptMgr != nullptr && u->mBcsm[BCSM_TYPE_opt] != nullptr &&
          u->mPaMgr != nullptr && u->mMimeEntity != nullptr && u->mGssEntity != nullptr &&
          u->mWorld->mType == bkWorld_DevPoll && u->mWorld->sSensorDevPoll != nullptr;
      return ok ? kUp : kWrongField;
    });
  });
  EXPECT_EQ(rc, kUp);
}

void appHandler(IpcEntity *, IpcConn *, IpcMsg *, void *) {}
IpcMsgHandler gAppTable[] = {{"APP_nfShmInfo", CSCF_nfShmInfo, appHandler, nullptr},
                             {nullptr, 0, nullptr, nullptr}};
int gUserInits = 0;
void userInit() {
  // The stack and the load distributor are up when the application's init runs.
  if (DidUror::sInstance->mSipEntity != nullptr && DidUror::sInstance->mSldcEntity != nullptr)
    gUserInits++;
}

// An application with its own table keeps its handler for a shared id; the other default rows
// join it. Its init runs once, with the stack up. Shown in the start-up's dump, the GRUU key
// is masked.
TEST_F(DidUrorStart, AnApplicationTableKeepsItsRowsAndItsInitRuns) {
  ASSERT_NO_FATAL_FAILURE(provision(Provision{}));
  int rc = runStartUp([] {
    qtest::LogCapture log(ulog::MIN | ulog::INFO);
    BcmCBList cb{};
    cb.mIpcMsgHandler = gAppTable;
    cb.mUserInitFn = userInit;
    int r = startAndConnect(&cb, nullptr);
    if (r != kUp) return r;
    bool lines = log.has("<mInitComWare>: ipcRegMsgHandler(CSCF_nfShmInfo) fail") &&
                 log.has("<mInitComWare>: ipcRegMsgHandler(CSCF_rqSipStat) OK") &&
                 log.has("<mInitComWare>: ipcRegMsgHandler(CSCF_rsDomainTran) OK") &&
                 log.has("<mInitCscfWare> : systemInfoType_gruuEncryptKey = ****. DESC[]") &&
                 !log.has("sekrit-key-text");
    if (!lines) fprintf(stderr, "%s\n", log.text().c_str());
    return !lines ? kWrongLine : gUserInits == 1 ? kUp : kWrongField;
  });
  EXPECT_EQ(rc, kUp);
}

// The loop stamps the block-status row (start-up complete, version) and SIGHUP ends it.
TEST_F(DidUrorStart, RunStampsTheBlockStatusAndEndsOnHangUp) {
  ASSERT_NO_FATAL_FAILURE(provision(Provision{}));
  std::string version;
  mOnStep = [&] {
    BlkSts st;
    memset(static_cast<void *>(&st), 0, sizeof(st));
    IpcID id = scfgMakeIpcID(kHost, kQalm, 0);
    if (version.empty() && mCfg.mng().mGetBlkSts(id, &st) == uTrue && st.mComp == uTrue &&
        st.mVersion[0] != '\0') {
      version = st.mVersion;
      kill(mChild, SIGHUP);
    }
  };
  int rc = runStartUp([] {
    return startAndConnect(nullptr, [](DidUror *u) {
      u->mRun();
      return kUp;
    });
  });
  EXPECT_EQ(version, "QALM R1.0");
  EXPECT_NE(rc, -1) << "the child did not end on SIGHUP";
}

// One provision missing or wrong each: the start-up logs its line and returns invalid, ending
// nothing itself.
struct FailCase {
  const char *name;
  Provision prov;
  const char *blkName;
  const char *line;
};

class DidUrorStartFails : public DidUrorStart, public ::testing::WithParamInterface<FailCase> {};

TEST_P(DidUrorStartFails, LogsItsLineAndStaysInvalid) {
  const FailCase &c = GetParam();
  ASSERT_NO_FATAL_FAILURE(provision(c.prov));
  std::string line = c.line, blk = c.blkName;
  int rc = runStartUp([line, blk] {
    qtest::LogCapture log(ulog::MIN);
    DidUror *u = DidUror::sCreate(blk.c_str(), 0, nullptr);
    if (u == nullptr) return kWrongField;
    if (u->mIsValid != uFalse) return kUp;
    if (!log.has(line)) {
      fprintf(stderr, "%s\n", log.text().c_str());
      return kWrongLine;
    }
    return kInvalid;
  });
  EXPECT_EQ(rc, kInvalid);
}

Provision with(void (*edit)(Provision &)) {
  Provision p;
  edit(p);
  return p;
}

INSTANTIATE_TEST_SUITE_P(
    Provisions, DidUrorStartFails,
    ::testing::Values(FailCase{"NameOf64", Provision{},
                               "QALMQALMQALMQALMQALMQALMQALMQALMQALMQALMQALMQALMQALMQALMQALMQALM",
                               "<DidUror> : Too Large BlkName("},
                      FailCase{"ThreeClusters", with([](Provision &p) { p.qalmClusters = 3; }),
                               "QALM", "<mInitClustInfo> : ClustNuM(3) over Max(2)"},
                      FailCase{"NoLdRow", with([](Provision &p) { p.ldRow = false; }), "QALM",
                               "<mInitCscfWare> : cscfDHGetLDInfo(SysType_scscf) fail"},
                      FailCase{"LdWithoutCluster", with([](Provision &p) { p.ldClusters = 0; }),
                               "QALM", "<DidUror> : mInitSldc() fail"},
                      FailCase{"LdWithTwoClusters", with([](Provision &p) { p.ldClusters = 2; }),
                               "QALM",
                               "<mInitSldc> : TADK have one more vclust(2).... Not implemented..."},
                      FailCase{"NoAnnouncementPrefix",
                               with([](Provision &p) { p.annmPrefix = false; }), "QALM",
                               "<mInitPA> : mUpdatePA() fail"},
                      FailCase{"NoLcsh", with([](Provision &p) { p.lcsh = false; }), "QALM",
                               "<mInitEtc> : scfgGetBlkID(LCSH) fail. err("}),
    [](const ::testing::TestParamInfo<FailCase> &i) { return std::string(i.param.name); });

// NRSH without a cluster on this host: cluster 0 with a line, and the start-up goes on.
TEST_F(DidUrorStart, NrshElsewhereTakesClusterZero) {
  ASSERT_NO_FATAL_FAILURE(provision(with([](Provision &p) { p.nrshHere = false; })));
  int rc = runStartUp([] {
    qtest::LogCapture log(ulog::MIN);
    DidUror *u = DidUror::sCreate("QALM", 0, nullptr);
    if (u == nullptr || u->mIsValid != uTrue) return kInvalid;
    if (!log.has("<mInitEtc> : blk(NRSH) has no VCID on host(1). VCID(0)")) return kWrongLine;
    return IpcVirClustID(u->mNRSH.value).u.mVirClustID == 0 ? kUp : kWrongField;
  });
  EXPECT_EQ(rc, kUp);
}

// The loop runs on epoll unless the setting asks for select; an unknown value is not a reason
// to stay down.
TEST(DidUrorWorldType, SettingChoosesTheLoop) {
  const struct {
    const char *setting;
    BkWorldType type;
  } cases[] = {{nullptr, bkWorld_DevPoll}, {"", bkWorld_DevPoll},       {"epoll", bkWorld_DevPoll},
               {"select", bkWorld_Select}, {"SELECT", bkWorld_DevPoll}, {"poll", bkWorld_DevPoll}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.setting ? c.setting : "(unset)");
    EXPECT_EQ(c.type, didUrorWorldType(c.setting));
  }
}

int refuseLock(int) {
  errno = EPERM;
  return -1;
}

// A refused memory lock ends the process at once with the status of a failed start-up.
TEST(DidUrorStartLock, RefusedLockEndsTheProcessWithMinusOne) {
  EXPECT_EXIT(
      {
        bcmSetMlockallFn(refuseLock);
        DidUror::sCreate("QALM", 0, nullptr);
        _exit(3);
      },
      ::testing::ExitedWithCode(255), "");
}

}  // namespace didurorstarttest

// The application's init callback on provisioned segments in own namespaces: a missing
// Diameter-interface block or iFC store ends the process with -1 and its line; with both, the
// start-up goes on to the physical legs even when the trace start fails (no messaging entity, or
// no trace block to register with), and takes the CSCF addresses from the load-distribution rows.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>

#include "app/QALM/QalmMain.h"
#include "app/QALM/QalmUtil.h"
#include "base/Util/ULog.h"
#include "base/Util/UShmHandler.h"
#include "cscf/CscfCom/CcSysParaShm.h"
#include "cscf/Ifc/IfcShm.h"
#include "cscf/Vuv/DidUror.h"
#include "platform/ATrc/ATrcApi.h"
#include "platform/ATrc/ATrcEntity.h"
#include "platform/Ha/Ha.h"
#include "platform/Ha/HaConfig.h"
#include "platform/Ha/HaShm.h"
#include "platform/Ipc/IpcApp.h"
#include "platform/Ipc/IpcEntity.h"
#include "platform/Scfg/Scfg.h"
#include "sim/cfgwriter/CfgWriter.h"
#include "sim/ifcstore/SimIfcStore.h"
#include "sim/sysparawriter/SysParaWriter.h"
#include "support/LogFixture.h"
#include "support/Namespaces.h"
#include "support/SteppedWorld.h"
#include "support/SysvIpc.h"

namespace qalminittest {

void qalmInitTestNoWait(unsigned) {}

constexpr xBlockID kQalmInitTestTrcb = 10;

struct InitCase {
  const char *name;
  bool veve;
  bool ifcStore;
  bool entity;  // the messaging entity exists
  bool trcb;    // the trace block is configured
  bool ldRows;  // load-distribution rows are provisioned
  int code;
  const char *pattern;
};

// A row as the owner writes it; the address is taken as it stands (no terminator added).
R_CSCF_LD_INFO qalmInitTestLdRow(B_sysType type, const char *ip) {
  R_CSCF_LD_INFO r;
  memset(&r, 0, sizeof(r));
  r.C_SYS_TYPE = type;
  r.C_IP_VER = ipVer_v4;
  memcpy(r.C_IP, ip, strnlen(ip, sizeof(r.C_IP)));
  return r;
}

class QalmInitTest : public ::testing::TestWithParam<InitCase> {
 protected:
  void SetUp() override {
    QTEST_OWN_NAMESPACES(CLONE_NEWIPC | CLONE_NEWUTS);
    ASSERT_EQ(sethostname("qalm-host", 9), 0);
    haClose();
    haUtilConfigResetForTest();
    ifcShmResetForTest();
    mDir.reset(new qtest::TempWorkDir());
    const InitCase &c = GetParam();
    ASSERT_TRUE(cfg.open());
    ASSERT_TRUE(cfg.addHost(1, "qalm-host"));
    ASSERT_TRUE(cfg.addBlock(1, "PLSM", 0));
    if (c.veve) {
      ASSERT_TRUE(cfg.addBlock(2, "VEVE", 0));
    }
    ASSERT_TRUE(cfg.addBlock(3, "VARA", 0));
    ASSERT_TRUE(cfg.addBlock(7, "QALM", 0));
    for (xBlockID b : {1, 3, 7}) ASSERT_TRUE(cfg.addBlkInst(1, b, 0));
    if (c.trcb) {
      ASSERT_TRUE(cfg.addBlock(kQalmInitTestTrcb, "TRCB", 0));
      ASSERT_TRUE(cfg.addBlkInst(1, kQalmInitTestTrcb, 0));
    }
    if (c.veve) {
      ASSERT_TRUE(cfg.addBlkInst(1, 2, 0));
      ASSERT_TRUE(cfg.addSubsys(1, "CSCF", {1, 2, 3, 7}, 1));
    } else {
      ASSERT_TRUE(cfg.addSubsys(1, "CSCF", {1, 3, 7}, 1));
    }
    ASSERT_TRUE(cfg.addVClus(1, "VC1", "ALONE", {1}));
    ASSERT_TRUE(cfg.addVServ(1, "VC1", 1, {1}));
    ASSERT_TRUE(cfg.addShmKey("HA_SHMKEY", static_cast<uint32_t>(haGuard.key())));
    ASSERT_TRUE(cfg.addShmKey("CSCF_QALM_CONTEXT_SHMKEY", static_cast<uint32_t>(ctxGuard.key())));
    // Small capacities: the defaults give segments of several GB.
    ASSERT_TRUE(cfg.addSysParam("CSCF_BINDING_NUM", "64"));
    ASSERT_TRUE(cfg.addSysParam("CSCF_CALL_CPS", "1"));
    ASSERT_TRUE(cfg.addSysParam("CSCF_CALL_AHT", "10"));
    ASSERT_TRUE(SimIfcStore::addConfig(
        cfg, SimIfcStore::Config{static_cast<uint32_t>(ifcGuard.key()), "40", "20", "30"}));
    ha = std::make_unique<HaShm>(uTrue, static_cast<key_t>(haGuard.key()));
    ASSERT_EQ(ha->mIsValid, uTrue);
    ASSERT_EQ(ha->mInitLoading(), uTrue);
    ASSERT_EQ(ha->mSetHaStatus(1, haStatus_ACTIVE), uTrue);
    ASSERT_EQ(scfgOpen(), scfgRtnSucc);
    ASSERT_EQ(haOpen(), haRtn_SUCCESS);
    if (c.ifcStore) {
      // Laid out by another process, as the Diameter-interface block does: this one only
      // attaches.
      pid_t pid = fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) _exit(SimIfcStore::create() ? 0 : 1);
      int st = 0;
      ASSERT_EQ(waitpid(pid, &st, 0), pid);
      ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    }
    if (c.ldRows) {
      // Walk order is the role: an unnamed role first and a BGCF last are passed over, the
      // I-CSCF has no row, and the S-CSCF's address fills its whole field without a terminator.
      ASSERT_TRUE(paraWriter.create(static_cast<key_t>(paraGuard.key()), {1}));
      ASSERT_TRUE(paraWriter.setLdInfo(qalmInitTestLdRow(SysType_none, "10.0.0.9")));
      ASSERT_TRUE(paraWriter.setLdInfo(qalmInitTestLdRow(SysType_pcscf, "10.0.0.1")));
      ASSERT_TRUE(
          paraWriter.setLdInfo(qalmInitTestLdRow(SysType_scscf, std::string(65, 's').c_str())));
      ASSERT_TRUE(paraWriter.setLdInfo(qalmInitTestLdRow(SysType_bgcf, "10.0.0.4")));
      paraWriter.complete();
    }
  }
  void TearDown() override {
    ifcShmResetForTest();
    paraWriter.close();
    haClose();
    ha.reset();
    while (scfgIsOpen() == uTrue && scfgClose() == scfgRtnSucc) {
    }
    haUtilConfigResetForTest();
    cfg.close();
    mDir.reset();
  }

  qtest::ShmGuard haGuard{qtest::sysvTestKey()};
  qtest::ShmGuard ctxGuard{qtest::sysvTestKey()};
  qtest::ShmGuard ifcGuard{qtest::sysvTestKey()};
  qtest::ShmGuard paraGuard{qtest::sysvTestKey()};
  SimCfgWriter cfg;
  SimSysParaWriter paraWriter;
  std::unique_ptr<HaShm> ha;
  std::unique_ptr<qtest::TempWorkDir> mDir;
};

TEST_P(QalmInitTest, EndsOrGoesOnWithItsLines) {
  const InitCase &c = GetParam();
  GTEST_FLAG_SET(death_test_style, "fast");
  EXPECT_EXIT(
      {
        dup2(STDERR_FILENO, STDOUT_FILENO);
        g_logLev = ulog::MIN | ulog::CRIT | ulog::DEB0 | ulog::TTY;
        g_procMask = 0xFFFFFFFF;
        UShmHandler::sSetWaitFn(qalmInitTestNoWait);
        if (c.ldRows) gSysParaShm = paraWriter.holder();
        BkWorld *world = nullptr;
        if (c.entity) {
          // An entity that is not connected: the trace start needs only its world and address.
          qtest::makeSteppedWorld(&world);
          IpcInitOpt opt;
          ipcInitOptSetDefault(&opt);
          g_IpcEntity =
              new IpcEntity(world, nullptr, 0, nullptr, nullptr, opt, IpcEntityChoice_App, uFalse);
          g_IpcEntity->mMyPhID = ipcMakePhID(1, 7, 0);
        }
        DidUror *u = new DidUror();
        strcpy(u->mBlkName, "QALM");
        u->mSysType = SysType_scscf;
        u->mCapaInfo.mClustNum = 1;
        u->mCapaInfo.mClustIDs[0] = 1;
        g_QalmVar = new QalmVar;
        memset(static_cast<void *>(g_QalmVar), 0, sizeof(QalmVar));
        qalmUserInitFn();
        // Gone on to the end: the physical legs are set.
        if (g_QalmVar->mTermLegID.mType != bcmLeg_physical ||
            g_QalmVar->mOrigLegID.mLeg != LEG_TYPE_orig)
          _exit(4);
        // The trace agent runs only when it had a trace block to register with, and there.
        const bool started = g_trcIsSetup == uTrue && g_aTrcEntity != nullptr;
        if (started != (c.entity && c.trcb)) _exit(5);
        if (started && IpcPhysicalID(g_aTrcEntity->mDestIpcID.value).u.mBlkID != kQalmInitTestTrcb)
          _exit(6);
        _exit(3);
      },
      ::testing::ExitedWithCode(c.code), c.pattern);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QalmInitTest,
    ::testing::Values(
        InitCase{"NoVeve", false, false, false, false, false, 255,
                 "<qalmUserInitFn> : new BcmScscfCtxMgr\\(\\) OK.*<qalmUserInitFn> : get VEVE "
                 "BlockID fail"},
        InitCase{"NoIfcStore", true, false, false, false, false, 255,
                 "sipMsgRegHeader\\(P-ZQ-Trigger-Info\\) OK.*<qalmUserInitFn> :IfcInit\\(\\) fail"},
        // No messaging here: the trace start is skipped with its lines, the start-up goes on.
        InitCase{"NoTraceStart", true, true, false, false, false, 3,
                 "<InitTrc> invalid parameter-ipcEntity is null.*<qalmUserInitFn> : mInitTrc fail"},
        // Nobody to register with: the agent is not started, the start-up goes on.
        InitCase{"NoTraceBlock", true, true, true, false, false, 3,
                 "<InitTrc> trcInit fail.*<qalmUserInitFn> : mInitTrc fail"},
        // With the trace block the agent starts on the same entity and registers there.
        InitCase{"TraceStarts", true, true, true, true, false, 3, "TRACE REGISTRATION PROCESSING"},
        // The first three P-, I- or S-CSCF rows, each cut to the 63 characters it can hold.
        InitCase{"CscfAddrs", true, true, false, false, true, 3,
                 "CSCF address 1 \\(10\\.0\\.0\\.1\\).*CSCF address 2 \\(s{63}\\)\n.*"
                 "CSCF address 3 \\(\\)"}),
    [](const ::testing::TestParamInfo<InitCase> &i) { return std::string(i.param.name); });

}  // namespace qalminittest

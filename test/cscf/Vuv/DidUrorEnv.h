// The main object on the messaging host of the IPC tests with the default handler table, a
// relay-mode SIP stack with the registrar, call and subscription managers running, and the
// system-parameter segment written by the owner block's stand-in.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "cscf/CscfCom/CcSysParaShm.h"
#include "cscf/Vuv/BcmDefMsg.h"
#include "cscf/Vuv/DidUror.h"
#include "platform/Ipc/IpcEntityEnv.h"
#include "sim/sysparawriter/SysParaWriter.h"
#include "sip/SipCallMgr/SipCallApi.h"
#include "sip/SipCom/SipApi.h"
#include "sip/SipCom/SipTrsEntity.h"
#include "sip/SipDlg/SipDlgEntity.h"
#include "sip/SipRegCore/SipRegCore.h"
#include "sip/SipSubsMgr/SipSubsApi.h"
#include "sip/SipSubsMgr/SipSubsEntity.h"
#include "support/LogCapture.h"
#include "support/SysvIpc.h"

namespace didurortest {

inline void trsRecv(SipEntity *, uint64_t, uint64_t, SipTpInfo, char *, uint32_t, void *) {}
inline void trsEvent(SipEntity *, uint64_t, SipTpInfo, SipTrsEvent, SipTrsState, void *) {}
inline void regEvt(SipRegBindId, SipRegBindEvt, SipMsgId, SipTpInfo *, char *, uint32_t) {}
inline void callEvt(SipCallId, SipCallEvt, SipMsgId, SipTpInfo *, char *, uint16_t) {}
inline void subsEvt(SipSubsId, SipSubsEvt, SipMsgId, SipTpInfo *, char *, uint16_t) {}

class DidUrorEnv : public ipcentitytest::IpcEntityEnv {
 protected:
  void SetUp() override {
    IpcEntityEnv::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    extendTopology();
    ASSERT_TRUE(para.create(paraGuard.key(), {1}));
    para.complete();
    gSysParaShm = para.holder();
    // The stack on the messaging world: one timer world per process.
    ASSERT_TRUE(peer.start(world));
    ASSERT_EQ(ipcInit(world, "QALM", ipcentitytest::kInst, defaultIpcMsgHandler, nullptr,
                      IpcEntityChoice_App, &entity),
              ipcRtn_SUCCESS);
    ipcSetInitCompleteMon(ipcentitytest::onComplete, entity);
    ASSERT_TRUE(until([&] { return relaysUp() == peer.relayCount(); }));
    run(200);
    SipCapaInfo c;
    memset(&c, 0, sizeof(c));
    c.mInitTpNum = 8;
    c.mInitTrsNum = 16;
    c.mClustNum = 1;
    c.mClustIDs[0] = 1;
    c.mInstID = 3;
    c.mCreateShm = uTrue;
    c.mMaxBindNum = 8;
    c.mRegShmKey = regGuard.key();
    c.mRegTableId[0] = -1;
    c.mMaxCallNum = 8;
    c.mCallShmKey = callGuard.key();
    c.mCallTableId[0] = 31;
    c.mMaxSubsNum = 8;
    c.mSubsShmKey = subsGuard.key();
    c.mSubsTableId[0] = 32;
    ASSERT_EQ(sipInit(world, trsRecv, trsEvent, &c, nullptr, &sip), sipRtn_OK);
    SipDlgEntity::sGetInstance()->mSipEntity = nullptr;
    SipRegParm rp;
    ASSERT_EQ(sipRegGetDefaultParm(&rp), sipRtn_OK);
    ASSERT_EQ(sipRegCoreInit(sip, regEvt, rp), sipRtn_OK);
    SipCallParm cp;
    ASSERT_EQ(sipCallGetDefaultParm(&cp), sipRtn_OK);
    ASSERT_EQ(sipCallMgrInit(sip, callEvt, sipCallMgrType_Message, cp), sipRtn_OK);
    SipSubsParm sp;
    ASSERT_EQ(sipSubsGetDefaultParm(&sp), sipRtn_OK);
    ASSERT_EQ(sipSubsMgrInit(sip, subsEvt, "reg", sp), sipRtn_OK);
    bcm = std::make_unique<DidUror>();
    bcm->mSipEntity = sip;
    bcm->mSysType = SysType_scscf;
    bcm->mCapaInfo = c;
  }
  void TearDown() override {
    bcm.reset();
    sipSubsMgrTerm();
    sipCallMgrTerm();
    sipRegCoreTerm();
    if (sip != nullptr) sipTerm(sip);
    sip = nullptr;
    gSysParaShm = nullptr;
    para.close();
    IpcEntityEnv::TearDown();
  }

  // Blocks and clusters a fixture adds before the stand-in lays the IPC segment out.
  virtual void extendTopology() {}
  // The domain-status block NRSH (block 10, port 7400, one instance) alone in virtual cluster 2,
  // whose one server is on this host.
  void addNrshCluster() {
    env("X_CLUST_L", "VC1 VC2");
    env("C_VC2", "2 ALONE 1 2");
    env("X_SERVER_L", "VS1 VS2");
    env("S_VS2", "2 1 1 10");
    env(std::string("H_") + ipcentitytest::kMyHost, "1 6 7 2 3 9 8 10");
    env("X_BLOCK_L", "QALM ICSM ICRD DBRM VEVE NRSH");
    env("B_NRSH", "10 7400 1");
    forget();
  }
  static constexpr xVClustID kNrshVc = 2;

  // A message from VEVE instance 0 on this host, through relay channel 1.
  IpcMsg request(uint32_t id, const void *body, uint32_t len, uint32_t userParm = 0) {
    IpcMsg m;
    memset(static_cast<void *>(&m), 0, sizeof(m));
    m.mHead.mMsgID = id;
    IpcPhysicalID src = ipcMakePhID(ipcentitytest::kHost, ipcentitytest::kVeve, 0);
    m.mHead.mSrcID = IpcAddrID(src.value);
    m.mHead.mDestID = IpcAddrID(me().value);
    m.mHead.mUserParm = userParm;
    m.mHead.mBodyLen = len;
    if (len != 0) memcpy(m.mBody, body, len);
    return m;
  }
  void send(uint32_t id, const void *body, uint32_t len, uint32_t userParm = 0) {
    IpcMsg m = request(id, body, len, userParm);
    ASSERT_TRUE(peer.sendAs(peer.rdmID(1), &m));
    run(100);
  }
  void notice(B_sysParaType type) {
    CSCF_nfShmInfoType nf{type};
    send(CSCF_nfShmInfo, &nf, sizeof(nf));
  }
  void sysInfo(B_systemInfoType t, const char *value) {
    // The writer adds rows only: a changed row goes and comes back.
    cscfDHDelSystemInfo(t);
    if (value == nullptr) return;
    ASSERT_TRUE(para.setSystemInfo(t, value));
  }
  void timer(B_TimerType t, B_TimerUnit u, uint32_t v, uint32_t lo = 0, uint32_t hi = 0) {
    R_CSCF_TIMER_INFO r;
    memset(&r, 0, sizeof(r));
    r.VCID = 1;
    r.C_TIMER_ID = t;
    r.C_VALUE_TYPE = u;
    r.C_VALUE = v;
    r.C_MIN_VALUE = lo;
    r.C_MAX_VALUE = hi;
    if (cscfDHGetTimerInfo(t) == nullptr)
      ASSERT_EQ(cscfDHSetTimerInfo(&r), uTrue);
    else
      ASSERT_EQ(cscfDHChgTimerInfo(t, &r), uTrue);
  }
  SipTrsEntity *trs() const { return sip->mTrsEntity; }

  qtest::ShmGuard paraGuard{qtest::sysvTestKey()};
  qtest::ShmGuard regGuard{qtest::sysvTestKey()};
  qtest::ShmGuard callGuard{qtest::sysvTestKey()};
  qtest::ShmGuard subsGuard{qtest::sysvTestKey()};
  SimSysParaWriter para;
  SipEntity *sip = nullptr;
  std::unique_ptr<DidUror> bcm;
};

}  // namespace didurortest

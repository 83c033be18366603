// A host for the routing-block requests: the messaging host of the IPC tests (IpcEntityEnv, in
// its own namespaces) with the routing block NRCM (block 11, instance count 3) in virtual
// cluster 1 on this host; the configuration segment (this host, QALM and NRCM with its
// instance row) and the HA segment loaded from the same topology, with the HA client open, for
// nrcAppSend's lookups; NRCM served by the routing role of the IPC stand-in. The process's
// handler table takes CSCF_rsTran.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cscf/Msg/MSG_FORMAT_NRCM.h"
#include "platform/Ha/Ha.h"
#include "platform/Ha/HaShm.h"
#include "platform/Ipc/IpcEntityEnv.h"
#include "platform/Scfg/Scfg.h"
#include "sim/cfgwriter/CfgWriter.h"
#include "sim/nrcm/SimNrcm.h"

namespace nrctest {

constexpr xBlockID kNrcm = 11;
constexpr key_t kHaKey = 0x3001;

class NrcEnv : public ipcentitytest::IpcEntityEnv {
 protected:
  void SetUp() override {
    IpcEntityEnv::SetUp();
    if (IsSkipped()) return;
    nrcAppSendResetForTest();
    env("X_BLOCK_L", "QALM ICSM ICRD DBRM VEVE NRCM");
    env("B_NRCM", "11 7500 3");
    env(std::string("H_") + ipcentitytest::kMyHost, "1 6 7 2 3 9 8 11");
    env("S_VS1", "1 1 2 7 11");
    table[0] = {"CSCF_rsTran", CSCF_rsTran, ipcentitytest::onMsg, nullptr};
    forget();
  }
  void TearDown() override {
    nrcm.detach();
    haClose();
    ha.reset();
    while (scfgIsOpen() == uTrue && scfgClose() == scfgRtnSucc) {
    }
    cfg.close();
    nrcAppSendResetForTest();
    IpcEntityEnv::TearDown();
  }

  // The configuration segment (nrcmMaxInst: NRCM's instance maximum there; negative: no NRCM
  // block) and, with ha, the HA segment and the HA client.
  void lookups(int nrcmMaxInst = 3, bool ha = true) {
    ASSERT_TRUE(cfg.open());
    ASSERT_TRUE(cfg.addHost(ipcentitytest::kHost, ipcentitytest::kMyHost));
    ASSERT_TRUE(cfg.addHost(2, "mate-host"));
    ASSERT_TRUE(cfg.addBlock(ipcentitytest::kQalm, "QALM", 3));
    if (nrcmMaxInst >= 0) {
      ASSERT_TRUE(cfg.addBlock(kNrcm, "NRCM", static_cast<uint32_t>(nrcmMaxInst)));
      ASSERT_TRUE(cfg.addBlkInst(ipcentitytest::kHost, kNrcm, 0));
    }
    ASSERT_EQ(scfgOpen(), scfgRtnSucc);
    if (!ha) return;
    this->ha = std::make_unique<HaShm>(uTrue, kHaKey);
    ASSERT_EQ(this->ha->mIsValid, uTrue);
    ASSERT_EQ(this->ha->mInitLoading(), uTrue);
    ASSERT_EQ(haOpen(), haRtn_SUCCESS);
  }
  // Lookups, the stand-in and the entity up, NRCM served with these instances live (empty:
  // all three).
  void start(std::vector<uint32_t> live = {}, int nrcmMaxInst = 3) {
    lookups(nrcmMaxInst);
    ready();
    ASSERT_TRUE(nrcm.attach(&peer, live));
  }

  // A routing request of that context in the shared send buffer, as the senders fill it.
  static CSCF_Tran_RQ *request(uint64_t callId, B_nrcReq req = NrcReq_s_routing,
                               const char *cdUser = "01012345678") {
    memset(g_IpcMsg->mBody, 0, sizeof(CSCF_Tran_RQ));
    CSCF_Tran_RQ *rq = reinterpret_cast<CSCF_Tran_RQ *>(g_IpcMsg->mBody);
    rq->mCallID = callId;
    rq->mSubID = 5;
    rq->mSysType = SysType_scscf;
    rq->mBcsmDir = BCSM_DIR_terminate;
    rq->mNrcReq = req;
    snprintf(rq->mCdAddr.mUserInfo, sizeof(rq->mCdAddr.mUserInfo), "%s", cdUser);
    snprintf(rq->mToAddr.mUserInfo, sizeof(rq->mToAddr.mUserInfo), "%s", "bob");
    snprintf(rq->mToAddr.mDomain, sizeof(rq->mToAddr.mDomain), "%s", "ims.example.net");
    snprintf(rq->mCgAddr.mUserInfo, sizeof(rq->mCgAddr.mUserInfo), "%s", "alice");
    rq->mTrcJob.mask = 3;
    rq->mTrcJob.callKey = 44;
    return rq;
  }
  // Requests the stand-in received, once n have arrived.
  bool requests(size_t n) {
    return until([&] { return nrcm.mRequests.size() >= n; });
  }
  // Answers the process's handler received.
  std::vector<CSCF_Tran_RS> answers() const {
    std::vector<CSCF_Tran_RS> out;
    for (const std::vector<char> &b : seen.handled) {
      const IpcMsgHead &h = ipcentitytest::headOf(b);
      if (h.mMsgID != CSCF_rsTran || h.mBodyLen != sizeof(CSCF_Tran_RS)) continue;
      CSCF_Tran_RS rs;
      memcpy(static_cast<void *>(&rs), b.data() + IPC_MSG_HEAD_LEN, sizeof(rs));
      out.push_back(rs);
    }
    return out;
  }
  static IpcVirClustID dest(const SimNrcm::Request &r) { return IpcVirClustID(r.mDest.value); }

  SimCfgWriter cfg;
  std::unique_ptr<HaShm> ha;
  SimNrcm nrcm;
};

}  // namespace nrctest

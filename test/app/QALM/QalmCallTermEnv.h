// Terminating calls over the whole call road: RelayEnv with the call BCSM registered, fail-code
// rows for the causes, the type-2 and type-3 IOIs, the call event entry hearing every call, and
// the configuration, HA and iFC store segments in the test's own namespaces, so that the callee
// has a profile (barring, charging addresses, terminating iFCs) and system parameters can be
// set. Bob's INVITEs come from Alice without the originating Route, so the entry makes them
// terminating contexts.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "QalmCallRelayEnv.h"
#include "QalmStoreSite.h"
#include "app/QALM/QalmCallBcsm.h"
#include "app/QALM/QalmEntry.h"
#include "cscf/CscfCom/CcFailCode.h"
#include "cscf/Ifc/IfcShm.h"
#include "platform/Ha/Ha.h"
#include "platform/Ha/HaConfig.h"
#include "platform/Ha/HaShm.h"
#include "platform/Scfg/Scfg.h"
#include "sim/cfgwriter/CfgWriter.h"
#include "sim/failcodewriter/SimFailCodeWriter.h"
#include "sim/ifcstore/SimIfcStore.h"
#include "support/Namespaces.h"

namespace qalmcalltest {

constexpr const char *kBob = "sip:bob@biloxi.example.com";

class TermEnv : public RelayEnv {
 protected:
  // Point-in-call functions the fixture registers: the whole table, or the table up to lastPic
  // with later slots empty, so that a move past them stays recorded in the context.
  explicit TermEnv(B_bcsmPic lastPic = BCSM_PIC_max) {
    for (int i = 0; i < BCSM_PIC_max; i++) mPics[i] = i <= lastPic ? callPICFunc[i] : nullptr;
  }

  void SetUp() override {
    // The namespaces first: segments the base makes must be removed in the one they were made in.
    QTEST_OWN_NAMESPACES(CLONE_NEWIPC | CLONE_NEWUTS);
    RelayEnv::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    uror->mSipEntity = mStack->entity();
    ASSERT_EQ(uror->mInitBcsm(BCSM_TYPE_call, mPics), uTrue);
    ASSERT_TRUE(rows.create(failGuard.key(), {1}));
    for (B_failCode fc :
         {FC_internal_communication_problem, FC_called_barring, FC_temp_fail, FC_routing_fail,
          FC_subs_absent, FC_resource_unavailable, FC_no_alert, FC_no_answer, FC_overload_st,
          FC_protocol_error_unspecified, FC_svc_timeout, FC_interworking_unspecified})
      ASSERT_TRUE(rows.setFailCode(fc, CS_NORMAL_RELEASE, SC_500_Server_Internal_Error));
    ASSERT_TRUE(rows.setSipStatusCode(SC_408_Request_Timeout, FC_svc_timeout));
    ASSERT_TRUE(rows.setSipStatusCode(SC_486_Busy_Here, FC_called_busy));
    for (int q : {16, 17, 31})
      ASSERT_TRUE(rows.setQ850Cause(static_cast<B_q850Cause>(q), FC_normal_release));
    ASSERT_TRUE(para.setSystemInfo(systemInfoType_type2Ioi, "ioi2.home.example.net"));
    ASSERT_TRUE(para.setSystemInfo(systemInfoType_type3Ioi, "ioi3.home.example.net"));
    rows.complete();
    gFailCodeShm = rows.holder();
    sipcalltest::gOnHeard = [this](const sipcalltest::Heard &h) {
      qalmCallEvtRecvFn(h.mCallId, h.mEvt, h.mMsgId, &tp, nullptr, 0);
    };

    ASSERT_NO_FATAL_FAILURE(ifcSite.up());
  }
  void TearDown() override {
    gFailCodeShm = nullptr;
    rows.close();
    RelayEnv::TearDown();
    ifcSite.down();
  }

  // ---- the callee's profile

  // A terminating iFC toward server for the session case, at priority.
  static SimIfcStore::Criteria termIfc(int priority, const std::string &server,
                                       IfcHSSSessType sessCase,
                                       IfcSessInfoType handling = IFC_SESS_CONTINUE) {
    SimIfcStore::Criteria k;
    k.mPriority = priority;
    k.mServer = server;
    k.mHandling = handling;
    SimIfcStore::Trigger m;
    m.mType = IFC_METHOD;
    m.mText = "INVITE";
    SimIfcStore::Trigger sc;
    sc.mType = IFC_SESSION_CASE;
    sc.mSessionCase = sessCase;
    k.mTriggers = {m, sc};
    return k;
  }
  // Bob's profile: barring, a charging collection function and the iFCs given.
  bool profile(bool barred = false, const std::vector<SimIfcStore::Criteria> &ifcs = {},
               const std::string &puid = kBob) {
    SimIfcStore::Identity id;
    id.mPuid = puid;
    id.mBarred = barred;
    id.mPriCcf = "ccf1.home.example.net";
    for (const auto &k : ifcs) {
      if (!SimIfcStore::addCriteria(1, k)) return false;
      id.mKeys.push_back({k.mPriority, k.mSharedId});
    }
    return SimIfcStore::addIdentity(1, id);
  }

  // ---- calls

  // An INVITE of Alice's to reqUri; the context it made (null when none).
  BcmSCallCTX *call(const sipdlgtest::Headers &extra = {}, const std::string &reqUri = kBob) {
    mInBranch = "z9hG4bKterm" + std::to_string(++mBranchSeq);
    mInCallId = "term-" + std::to_string(mBranchSeq) + "@atlanta.example.com";
    std::string text = farRequest(sipMethod_INVITE, 1, mInBranch, mInCallId, kAliceTag, "", extra);
    text.replace(strlen("INVITE "), strlen(kBob), reqUri);
    return pushedCall(text, &tCall);
  }
  // The caller's CANCEL of its INVITE.
  void cancel(const sipdlgtest::Headers &extra = {}) {
    EXPECT_EQ(push(farRequest(sipMethod_CANCEL, 1, mInBranch, mInCallId, kAliceTag, "", extra)),
              sipRtn_OK);
  }

  // A call event of the context's call callId with no message.
  void fireCall(BcmSCallCTX *c, uint64_t evtId, SipCallId callId) {
    BcmEvtInfo_ info;
    memset(&info, 0, sizeof(info));
    info.mChosen = bcmEvtInfo_SipCall_Chosen;
    info.u.mSipCall.mCallId = callId;
    fire(c, evtId, &info);
  }
  // The context moved to pic with no cause yet, as after a wait there.
  static void at(BcmSCallCTX *c, B_bcsmPic pic) {
    c->mBcsm.mBcsmPic = pic;
    memset(&c->mRelCauseInd, 0, sizeof(c->mRelCauseInd));
  }
  static void expectCause(const BcmSCallCTX *c, B_failCode fc, int status,
                          const std::string &what) {
    EXPECT_EQ(c->mRelCauseInd.mFailCode, fc) << what;
    EXPECT_EQ(static_cast<int>(c->mRelCauseInd.mSipStatusCode), status) << what;
  }

  BcsmPicFunc mPics[BCSM_PIC_max] = {};
  std::string mInBranch;
  std::string mInCallId;
  SipCallId tCall = 0;
  qtest::ShmGuard failGuard{qtest::sysvTestKey()};
  SimFailCodeWriter rows;
  qalmstoretest::StoreSite ifcSite;
};

}  // namespace qalmcalltest

// The originating call set-up against the IPC stand-in's roles on the call stack's own world:
// the caller's profile query answered (or not) by the Diameter-interface role, the routing
// query answered by the routing role, the ATTEMPT record at the charging role, the restoration
// items of a profile answer (their NOTIFY sent, the identity's binding rows deleted), and how
// the top Route tells a user's own INVITE from one a server sends on its behalf.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "QalmCallRelayEnv.h"
#include "QalmPeerSite.h"
#include "QalmXdiHosts.h"
#include "app/QALM/QalmCallBcsm.h"
#include "app/QALM/QalmEntry.h"
#include "app/QALM/QalmRegData.h"
#include "app/QALM/QalmTr.h"
#include "cscf/CscfCom/CcFailCode.h"
#include "cscf/CscfCom/CcOvlc.h"
#include "cscf/Msg/MSG_FORMAT_PDHSS.h"
#include "cscf/Vuv/BcmSipMsg.h"
#include "platform/Xdi/XdiAltibase.h"
#include "platform/Xdi/XdiSql.h"
#include "platform/Xdi/XdiSqlite.h"
#include "sim/failcodewriter/SimFailCodeWriter.h"
#include "support/LogCapture.h"
#include "support/LogFixture.h"
#include "support/Namespaces.h"
#include "support/OvldGap.h"

namespace {

using qalmpeertest::kVaraBlk;
using qalmpeertest::kVeveBlk;

constexpr const char *kPeerAlice = "sip:alice@atlanta.example.com";
constexpr const char *kPeerAsRoute = "<sip:scscf.home.example.net;lr;orig>";
constexpr const char *kPeerNextHop = "127.0.0.1";
constexpr uint16_t kPeerNextPort = 5094;
constexpr uint16_t kPeerAsPort = 5095;

class QalmCallOrigPeerTest : public qalmcalltest::RelayEnv {
 protected:
  void SetUp() override {
    // The namespaces first: segments the base makes must be removed in the one they were made in.
    QTEST_OWN_NAMESPACES(CLONE_NEWIPC | CLONE_NEWUTS | CLONE_NEWNET);
    qalmpeertest::setTopology(mEnv);
    RelayEnv::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // The store again with transaction contexts, for the restoration NOTIFYs.
    ASSERT_NO_FATAL_FAILURE(makeStore(4));
    uror->mSipEntity = mStack->entity();
    uror->mCBList.mNrcRecvFn = qalmNrcRecvFn;
    ASSERT_EQ(uror->mInitBcsm(BCSM_TYPE_call, callPICFunc), uTrue);
    ASSERT_TRUE(rows.create(failGuard.key(), {1}));
    for (B_failCode fc : {FC_internal_communication_problem, FC_calling_barring, FC_temp_fail,
                          FC_routing_fail, FC_overload_st})
      ASSERT_TRUE(rows.setFailCode(fc, CS_NORMAL_RELEASE, SC_500_Server_Internal_Error));
    ASSERT_TRUE(rows.setFailCode(FC_subs_absent, CS_NORMAL_RELEASE, SC_403_Forbidden));
    rows.complete();
    gFailCodeShm = rows.holder();
    ASSERT_TRUE(para.setSystemInfo(systemInfoType_type2Ioi, "ioi2.home.example.net"));
    sipcalltest::gOnHeard = [this](const sipcalltest::Heard &h) {
      qalmCallEvtRecvFn(h.mCallId, h.mEvt, h.mMsgId, &tp, nullptr, 0);
    };

    ASSERT_NO_FATAL_FAILURE(site.up());
    ASSERT_NO_FATAL_FAILURE(
        link.up(mStack->world(), sipcalltest::kInst, [this](int ms) { mStack->step(ms); }));
    var.mMyIpcAddr = link.myAddr();
    var.mVEVE = kVeveBlk;
    var.mVARA = kVaraBlk;
    uror->mMyIpcID = scfgMakeIpcID(1, qalmpeertest::kQalmBlk, sipcalltest::kInst);
    uror->mInstID = sipcalltest::kInst;
    uror->mSysType = SysType_scscf;
    // Every routing query is answered with the next hop.
    SimNrcm::Rule r;
    r.mIp = kPeerNextHop;
    r.mPort = kPeerNextPort;
    nrcm.mRules.push_back(r);
  }
  void TearDown() override {
    link.down();
    stopDb();
    gFailCodeShm = nullptr;
    rows.close();
    RelayEnv::TearDown();
    site.down();
  }

  // The binding table on SQLite files behind the registration data manager, with one row of
  // the identity in cluster 1.
  void startDb(const char *aor) {
    ASSERT_NO_FATAL_FAILURE(qalmxditest::openTwoHosts(dir(), &mSqlite));
    mMgr = new QalmRegDataMgr();
    SipCapaInfo capa;
    memset(&capa, 0, sizeof(capa));
    capa.mClustNum = 1;
    capa.mClustIDs[0] = 1;
    ASSERT_EQ(mMgr->mInitialize(&capa), uTrue);
    var.mRegDataMgr = mMgr;
    SipRegBkpBinding b;
    memset(&b, 0, sizeof(b));
    b.mBindId = sipRegMakeBindId(1, sipcalltest::kInst, 100, 5);
    snprintf(b.mAor, sizeof(b.mAor), "%s", aor);
    snprintf(b.mCanContact, sizeof(b.mCanContact), "%s", "sip:alice@192.0.2.61:5062");
    b.mBindState = sipRegBindState_Registered;
    qalmRegDataBkp2Row(&b, sipcalltest::kInst, mMgr->mBindTbl);
    mMgr->mBindTbl->VCID = 1;
    ASSERT_EQ(mMgr->mBindTbl->mInsert(1), xdiRtn_SUCCESS);
    ASSERT_EQ(bindingRows(), 1);
  }
  void stopDb() {
    if (mMgr != nullptr) {
      mMgr->mTerminate();
      delete mMgr;
      mMgr = nullptr;
      var.mRegDataMgr = nullptr;
    }
    if (mSqlite == nullptr) return;
    xdiReset();
    delete mSqlite;
    mSqlite = nullptr;
  }
  static void xdiReset() { qalmxditest::resetXdi(); }
  static int bindingRows() { return xdiAltibaseGetCount("TBL_REG_BINDING", 1, "%s", ""); }

  // The identity in the iFC store, without criteria.
  static void identity(const char *puid, bool barred = false,
                       const std::vector<std::string> &inviteServers = {}) {
    SimIfcStore::Identity id;
    id.mPuid = puid;
    id.mBarred = barred;
    // Originating INVITE servers, the first by its lower priority.
    int prio = 0;
    for (const std::string &server : inviteServers) {
      SimIfcStore::Criteria k;
      k.mPriority = ++prio;
      k.mServer = server;
      SimIfcStore::Trigger m;
      m.mType = IFC_METHOD;
      m.mText = "INVITE";
      SimIfcStore::Trigger sc;
      sc.mType = IFC_SESSION_CASE;
      sc.mSessionCase = IFC_ORIGIN;
      k.mTriggers = {m, sc};
      ASSERT_TRUE(SimIfcStore::addCriteria(1, k));
      id.mKeys.push_back({prio, 0});
    }
    ASSERT_TRUE(SimIfcStore::addIdentity(1, id));
  }

  template <typename F>
  bool until(F cond, int maxMs = 3000) {
    return link.until(cond, maxMs);
  }
  void runMs(int ms) { link.runMs(ms); }

  // A caller's INVITE behind the top Route; the context it made (null when none).
  BcmSCallCTX *call(const std::string &route = kPeerAsRoute) {
    const sipdlgtest::Headers extra = {
        {"Route", route}, {"P-Asserted-Identity", std::string("<") + kPeerAlice + ">"}};
    const std::string branch = "z9hG4bKpeer" + std::to_string(++mBranchSeq);
    const std::string callId = "peer-" + std::to_string(mBranchSeq) + "@atlanta.example.com";
    return pushedCall(farRequest(sipMethod_INVITE, 1, branch, callId, kAliceTag, "", extra));
  }
  // The last message relayed toward ip:port since from whose start line begins with start.
  const siptest::Relayed *relayedTo(size_t from, const char *ip, uint16_t port,
                                    const std::string &start) const {
    const siptest::Relayed *last = nullptr;
    for (size_t i = from; i < mStack->mRelayed.size(); i++) {
      const siptest::Relayed &r = mStack->mRelayed[i];
      if (std::string(r.mTpInfo.mRemoteAddr.mHost.mValue) == ip &&
          r.mTpInfo.mRemoteAddr.mPort == port && r.mText.compare(0, start.size(), start) == 0)
        last = &r;
    }
    return last;
  }
  static std::vector<std::string> values(const std::string &text, const std::string &name) {
    std::vector<std::string> out;
    const std::string key = "\r\n" + name + ": ";
    for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
      const size_t from = at + key.size();
      out.push_back(text.substr(from, text.find("\r\n", from) - from));
    }
    return out;
  }

  qtest::EnvGuard mEnv;
  qtest::ShmGuard failGuard{qtest::sysvTestKey()};
  SimFailCodeWriter rows;
  qalmpeertest::PeerSite site;
  qalmpeertest::PeerLink link;
  SimVeve &veve = link.veve;
  SimVara &vara = link.vara;
  SimNrcm &nrcm = link.nrcm;
  XdiSqliteDriver *mSqlite = nullptr;
  QalmRegDataMgr *mMgr = nullptr;
};

// Not registered, not barred: the profile query goes to VEVE and its answer comes back through
// the Cx entry, the ATTEMPT record reaches VARA, the routing query NRCM; with NRCM's answer
// the caller is refused, as an unregistered originating user is not served.
TEST_F(QalmCallOrigPeerTest, UnregisteredCallerIsRefusedAfterTheRoutingAnswer) {
  identity(kPeerAlice);
  const size_t from = mark();
  BcmSCallCTX *c = call();
  ASSERT_NE(c, nullptr);
  const BcmBcsmId id = c->mBcsm.mCtxId;
  ASSERT_TRUE(until([&] { return !veve.mRequests.empty() && !vara.mRecords.empty(); }));
  const auto rq = veve.mRequests[0].as<CSCF_rqCxRegNotifyStruct>();
  EXPECT_EQ(veve.mRequests[0].id(), CSCF_rqCxRegNotify);
  EXPECT_EQ(rq.mCallID, id);
  EXPECT_STREQ(rq.mPUID, kPeerAlice);
  EXPECT_EQ(vara.mRecords[0].ticket(), CallTicketType_ATTEMPT);
  EXPECT_EQ(vara.mRecords[0].ctxId(), id);
  ASSERT_TRUE(until([&] { return !nrcm.mRequests.empty(); }));
  EXPECT_EQ(nrcm.mRequests[0].mBody.mCallID, id);
  EXPECT_EQ(nrcm.mRequests[0].mBody.mNrcReq, NrcReq_s_routing);
  ASSERT_TRUE(until([&] { return c->mBcsm.mBcsmPic != BCSM_PIC_O_AnalyzeNumber; }));
  EXPECT_EQ(c->mBcsm.mBcsmPic, BCSM_PIC_O_Disconnect);
  EXPECT_EQ(c->mFlags.mIsRegistered, 0u);
  EXPECT_EQ(c->mRelCauseInd.mFailCode, FC_subs_absent);
  EXPECT_EQ(static_cast<int>(c->mRelCauseInd.mSipStatusCode), 403);
  EXPECT_EQ(relayedTo(from, kPeerNextHop, kPeerNextPort, "INVITE "), nullptr) << "nothing leaves";
}

// The orig parameter of the top Route marks a request a server sends on the user's behalf; a
// user's own INVITE comes behind the Service-Route of its registration, whose user part names
// this node's context and whose only parameter is lr.
TEST_F(QalmCallOrigPeerTest, TheTopRouteChoosesTheAssignmentTypeOfTheProfileQuery) {
  BcsmCtx reg;
  memset(&reg, 0, sizeof(reg));
  reg.mCtxId = bcmUtilMakeBcmBcsmId(BCSM_TYPE_reg, 1, sipcalltest::kInst, 3);
  reg.mBcsmDir = BCSM_DIR_originate;
  const std::string serviceRoute = qalmUtilMakeMyURI(&reg, uFalse);
  ASSERT_NE(serviceRoute.find('@'), std::string::npos) << serviceRoute;
  std::string withOrig = serviceRoute;
  withOrig.insert(withOrig.size() - 1, ";orig");
  const struct {
    const char *name;
    std::string route;
    uint32_t asOrig;
    CscfAssignType type;
  } cases[] = {
      {"server's origination", kPeerAsRoute, 1, cscfAssignType_UnregUser},
      {"user behind its Service-Route", serviceRoute, 0, cscfAssignType_NoAssign},
      {"Service-Route with orig", withOrig, 1, cscfAssignType_UnregUser},
  };
  veve.mDefault.mAction = SimVeve::Action::kSilent;
  for (const auto &k : cases) {
    SCOPED_TRACE(k.name);
    const size_t asked = veve.mRequests.size();
    BcmSCallCTX *c = call(k.route);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->mBcsm.mBcsmDir, BCSM_DIR_originate);
    EXPECT_EQ(c->mFlags.mIsASOrig, k.asOrig);
    ASSERT_TRUE(until([&] { return veve.mRequests.size() > asked; }));
    const auto rq = veve.mRequests[asked].as<CSCF_rqCxRegNotifyStruct>();
    EXPECT_EQ(rq.mCallID, c->mBcsm.mCtxId);
    EXPECT_EQ(rq.mAssignType, k.type);
  }
}

// A registered caller: no profile query; the INVITE leaves toward NRCM's next hop with this
// node's Record-Route, the charging vector and the second identity of the other scheme.
TEST_F(QalmCallOrigPeerTest, RegisteredCallersInviteLeavesTowardTheRoutedNextHop) {
  identity(kPeerAlice);
  startReg();
  BcmSRegCTX *r = binding(kPeerAlice, "<sip:alice@client.atlanta.example.com>",
                          "sip:alice@client.atlanta.example.com");
  ASSERT_NE(r, nullptr);
  r->mIRS.mAssocUriCnt = 2;
  snprintf(r->mIRS.mAssocUriList[0], 128, "%s", kPeerAlice);
  snprintf(r->mIRS.mAssocUriList[1], 128, "%s", "tel:+15550001111");
  const size_t from = mark();
  BcmSCallCTX *c = call();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->mFlags.mIsRegistered, 1u);
  ASSERT_TRUE(
      until([&] { return relayedTo(from, kPeerNextHop, kPeerNextPort, "INVITE ") != nullptr; }));
  const std::string inv = relayedTo(from, kPeerNextHop, kPeerNextPort, "INVITE ")->mText;
  EXPECT_EQ(c->mBcsm.mBcsmPic, BCSM_PIC_O_SendCall);
  EXPECT_TRUE(veve.mRequests.empty());
  ASSERT_EQ(nrcm.mRequests.size(), 1u);
  EXPECT_EQ(nrcm.mRequests[0].mBody.mCallID, c->mBcsm.mCtxId);
  EXPECT_EQ(inv.compare(0, 34, "INVITE sip:bob@biloxi.example.com "), 0) << inv;
  const std::vector<std::string> rr = values(inv, "Record-Route");
  ASSERT_EQ(rr.size(), 1u) << inv;
  EXPECT_NE(rr[0].find("@10.0.0.1:5070;lr>"), std::string::npos) << rr[0];
  const std::vector<std::string> pcv = values(inv, "P-Charging-Vector");
  ASSERT_EQ(pcv.size(), 1u) << inv;
  EXPECT_NE(pcv[0].find("orig-ioi=\"ioi2.home.example.net\""), std::string::npos) << pcv[0];
  EXPECT_EQ(values(inv, "P-Asserted-Identity"),
            std::vector<std::string>{std::string("<") + kPeerAlice + ">, tel:+15550001111"})
      << inv;
  ASSERT_TRUE(until([&] { return !vara.mRecords.empty(); }));
  EXPECT_EQ(vara.mRecords[0].ticket(), CallTicketType_ATTEMPT);
  EXPECT_EQ(vara.mRecords[0].ctxId(), c->mBcsm.mCtxId);
}

// The caller's server, named by the iFC store: its route asked of NRCM by host with sub-id 0,
// the INVITE detoured with the server's Route in front of this node's, and, sent back by the
// server as a proxy sends it (same Call-ID and From tag, the server's Via on top), routed and out.
TEST_F(QalmCallOrigPeerTest, RegisteredCallersInviteGoesThroughItsServerAndOut) {
  identity(kPeerAlice, false, {"sip:as1.home.example.net"});
  startReg();
  ASSERT_NE(binding(kPeerAlice, "<sip:alice@client.atlanta.example.com>",
                    "sip:alice@client.atlanta.example.com"),
            nullptr);
  SimNrcm::Rule toAs;
  toAs.mReq = NrcReq_s_tas_routing;
  toAs.mPrefix = "as1";
  toAs.mIp = kPeerNextHop;
  toAs.mPort = kPeerAsPort;
  nrcm.mRules.insert(nrcm.mRules.begin(), toAs);
  const size_t from = mark();
  BcmSCallCTX *c = call();
  ASSERT_NE(c, nullptr);
  ASSERT_TRUE(
      until([&] { return relayedTo(from, kPeerNextHop, kPeerAsPort, "INVITE ") != nullptr; }));
  const std::string atAs = relayedTo(from, kPeerNextHop, kPeerAsPort, "INVITE ")->mText;
  ASSERT_EQ(nrcm.mRequests.size(), 1u);
  EXPECT_EQ(nrcm.mRequests[0].mBody.mNrcReq, NrcReq_s_tas_routing);
  EXPECT_EQ(nrcm.mRequests[0].mBody.mSubID, 0u);
  EXPECT_STREQ(nrcm.mRequests[0].mBody.mApplicationServer, "as1.home.example.net");
  EXPECT_EQ(c->mFlags.mIsIfcTriggering, 1u);
  const std::vector<std::string> rt = values(atAs, "Route");
  ASSERT_EQ(rt.size(), 2u) << atAs;
  EXPECT_EQ(rt[0], "<sip:as1.home.example.net;lr;orig>");
  EXPECT_NE(rt[1].find("@10.0.0.1:5070;lr>"), std::string::npos) << rt[1];
  // The server proxies it back: its Route to itself gone, its Via on top.
  std::string back = atAs;
  const size_t r0 = back.find("\r\nRoute: ");
  back.erase(r0, back.find("\r\n", r0 + 2) - r0);
  back.insert(back.find("\r\n") + 2, "Via: SIP/2.0/UDP 127.0.0.1:5095;branch=z9hG4bKas1back\r\n");
  ASSERT_EQ(mStack->push(back, sipdlgtest::tuple()), sipRtn_OK);
  ASSERT_TRUE(
      until([&] { return relayedTo(from, kPeerNextHop, kPeerNextPort, "INVITE ") != nullptr; }));
  const std::string out = relayedTo(from, kPeerNextHop, kPeerNextPort, "INVITE ")->mText;
  ASSERT_EQ(nrcm.mRequests.size(), 2u);
  EXPECT_EQ(nrcm.mRequests[1].mBody.mNrcReq, NrcReq_s_routing);
  EXPECT_EQ(c->mBcsm.mBcsmPic, BCSM_PIC_O_SendCall);
  EXPECT_NE(c->mIFCSet.mLegs[0].mLegID[LEG_TYPE_term], 0u);
  EXPECT_EQ(out.compare(0, 34, "INVITE sip:bob@biloxi.example.com "), 0) << out;
  EXPECT_EQ(values(out, "Route"), std::vector<std::string>{}) << out;
}

// A profile answer with restoration items: the restoration is kept, the identity's binding rows
// leave the table, the reg-event NOTIFY is routed by NRCM and sent to the subscriber, and the
// call goes on as a registered one.
TEST_F(QalmCallOrigPeerTest, RestorationItemsAreKeptTheRowsDeletedAndTheNotifySent) {
  ASSERT_EQ(uror->mInitBcsm(BCSM_TYPE_tr, trPICFunc), uTrue);
  identity(kPeerAlice);
  ASSERT_NO_FATAL_FAILURE(startDb(kPeerAlice));
  SimVeve::Rule r;
  CscfRestorInfo ri;
  memset(&ri, 0, sizeof(ri));
  snprintf(ri.mContact, sizeof(ri.mContact), "%s", "<sip:alice@192.0.2.61:5062>;expires=600");
  snprintf(ri.mPath, sizeof(ri.mPath), "%s", "<sip:192.0.2.31:5091;lr>");
  ri.bit_mask = CSCF_RESTOR_SUBS_INFO;
  snprintf(ri.mSubsInfo.mCallID, sizeof(ri.mSubsInfo.mCallID), "%s", "sub-1@pcscf");
  snprintf(ri.mSubsInfo.mFrom, sizeof(ri.mSubsInfo.mFrom), "%s",
           "sip:alice@atlanta.example.com;tag=s1");
  snprintf(ri.mSubsInfo.mTo, sizeof(ri.mSubsInfo.mTo), "%s", "sip:pcscf@192.0.2.31;tag=p1");
  snprintf(ri.mSubsInfo.mContact, sizeof(ri.mSubsInfo.mContact), "%s", "sip:pcscf@192.0.2.31:5091");
  r.mRestorInfo = {ri};
  SimVeve::Identity me;
  me.mPuid = kPeerAlice;
  r.mProfile = {{me}};
  veve.mRules.push_back(r);
  const size_t from = mark();
  BcmSCallCTX *c = call();
  ASSERT_NE(c, nullptr);
  ASSERT_TRUE(until([&] { return c->mBcsm.mBcsmPic != BCSM_PIC_O_AuthAttempt; }));
  EXPECT_EQ(c->mFlags.mIsRestored, 1u);
  EXPECT_EQ(c->mFlags.mIsRegistered, 1u);
  const BcmSRestCTX *rest = qalmFindRestoredCTX(c->mRegID);
  ASSERT_NE(rest, nullptr);
  EXPECT_EQ(rest->mRestorInfoCnt, 1u);
  EXPECT_EQ(bindingRows(), 0);
  ASSERT_TRUE(
      until([&] { return relayedTo(from, kPeerNextHop, kPeerNextPort, "NOTIFY ") != nullptr; }));
  const std::string notify = relayedTo(from, kPeerNextHop, kPeerNextPort, "NOTIFY ")->mText;
  EXPECT_EQ(notify.compare(0, 34, "NOTIFY sip:pcscf@192.0.2.31:5091 S"), 0) << notify;
  EXPECT_EQ(values(notify, "Event"), std::vector<std::string>{"reg"}) << notify;
  // The document names the identity and its restored contact.
  EXPECT_NE(notify.find("<registration aor=\"sip:alice@atlanta.example.com\""), std::string::npos)
      << notify;
  EXPECT_NE(notify.find("sip:alice@192.0.2.61:5062"), std::string::npos) << notify;
  // No second identity on this road.
  ASSERT_TRUE(
      until([&] { return relayedTo(from, kPeerNextHop, kPeerNextPort, "INVITE ") != nullptr; }));
  const std::string inv = relayedTo(from, kPeerNextHop, kPeerNextPort, "INVITE ")->mText;
  EXPECT_EQ(values(inv, "P-Asserted-Identity").size(), 1u) << inv;
}

// A peer that stays silent: the query's own 5 s timer on the stepped clock ends the call.
TEST_F(QalmCallOrigPeerTest, ASilentPeerEndsTheCallAfterFiveSeconds) {
  identity(kPeerAlice);
  const struct {
    const char *name;
    bool veveSilent;
    B_bcsmPic waits;
    B_failCode fc;
  } cases[] = {
      {"profile query", true, BCSM_PIC_O_AuthAttempt, FC_temp_fail},
      {"routing query", false, BCSM_PIC_O_AnalyzeNumber, FC_routing_fail},
  };
  nrcm.mRules.clear();
  nrcm.mDefault.mAction = SimNrcm::Action::kSilent;
  for (const auto &k : cases) {
    SCOPED_TRACE(k.name);
    veve.mDefault.mAction = k.veveSilent ? SimVeve::Action::kSilent : SimVeve::Action::kAnswer;
    BcmSCallCTX *c = call();
    ASSERT_NE(c, nullptr);
    ASSERT_TRUE(until([&] { return c->mBcsm.mBcsmPic == k.waits && c->mBcsm.mTimerId != 0; }));
    runMs(4700);
    EXPECT_EQ(c->mBcsm.mBcsmPic, k.waits);
    runMs(600);
    EXPECT_EQ(c->mBcsm.mBcsmPic, BCSM_PIC_O_Disconnect);
    EXPECT_EQ(c->mRelCauseInd.mFailCode, k.fc);
    EXPECT_EQ(static_cast<int>(c->mRelCauseInd.mSipStatusCode), 500);
  }
}

// The call gap of the overload segment, at one INVITE a second: the second caller of the same
// second is refused before anything is asked.
TEST_F(QalmCallOrigPeerTest, OverloadRefusesTheCallerOverTheLimit) {
  qtest::OvldGap gap;
  ASSERT_NO_FATAL_FAILURE(gap.install(1));
  BcmSCallCTX *first = call();
  BcmSCallCTX *second = call();
  gap.off();
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(first->mBcsm.mBcsmPic, BCSM_PIC_O_AuthAttempt);
  EXPECT_EQ(second->mBcsm.mBcsmPic, BCSM_PIC_O_Disconnect);
  EXPECT_EQ(second->mRelCauseInd.mFailCode, FC_overload_st);
  EXPECT_EQ(static_cast<int>(second->mRelCauseInd.mSipStatusCode), 503);
  ASSERT_TRUE(until([&] { return !veve.mRequests.empty(); }));
  runMs(100);
  ASSERT_EQ(veve.mRequests.size(), 1u);
  EXPECT_EQ(veve.mRequests[0].as<CSCF_rqCxRegNotifyStruct>().mCallID, first->mBcsm.mCtxId);
}

}  // namespace

// The registrar after the first 200 OK over the whole road: REGISTERs pushed into the relay
// stack, the HSS's answers and requests from the Diameter-interface role through the process's
// Cx handler. The user's de-REGISTER (type 7, guard timer, 200 OK after the HSS answers or
// stays silent), a REGISTER still waiting answered 500 before the context ends, profile pushes,
// operator de-registration and re-registration.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "QalmRegCxEnv.h"
#include "app/QALM/Qalm3rdReg.h"
#include "app/QALM/QalmCall.h"
#include "app/QALM/QalmEntry.h"
#include "app/QALM/QalmSubs.h"
#include "app/QALM/QalmUtil.h"
#include "sip/SipRegCore/SipRegCore.h"
#include "base/Bk/BkClock.h"
#include "cscf/CscfCom/CcOvlc.h"
#include "support/LogCapture.h"
#include "support/OvldGap.h"

namespace qalmregcx {
namespace {

class QalmRegHdlTest : public Env {
 protected:
  void SetUp() override {
    table[0] = {"CSCF_rqCxNetworkDereg", CSCF_rqCxNetworkDereg, ipcCxMsgHandler, nullptr};
    table[1] = {"CSCF_rqCxUserProfileUpdate", CSCF_rqCxUserProfileUpdate, ipcCxMsgHandler, nullptr};
    table[2] = {"CSCF_rqCxOamDeReg", CSCF_rqCxOamDeReg, ipcCxMsgHandler, nullptr};
    table[3] = {"CSCF_rqCxOamReReg", CSCF_rqCxOamReReg, ipcCxMsgHandler, nullptr};
    Env::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    gRunBsm = true;
    ASSERT_EQ(mUror->mInitBcsm(BCSM_TYPE_reg, regPICFunc), uTrue);
    mUror->mSipEntity = mStack->entity();
    for (IpcMsgHandler &row : cx) ASSERT_EQ(ipcRegMsgHandler(&row, entity), ipcRtn_SUCCESS);
    ASSERT_TRUE(para.addHomeDomain("home1.net", 4));
    ASSERT_TRUE(fc.holder() != nullptr);
  }

  // VEVE's answer for user's requests of one kind: the user's one identity as profile.
  static SimVeve::Rule rule(const std::string &user, uint32_t msgId = CSCF_rqCxRegNotify) {
    SimVeve::Rule r;
    r.mMsgID = msgId;
    r.mPuid = "sip:" + user + "@";
    r.mPrid = user + "@home1.net";
    r.mProfile = {{{"tel:+15551234", false, ""}, {"sip:" + user + "@home1.net", false, ""}}};
    snprintf(r.mChrgAddr.mPriEvtChrgFnc, sizeof(r.mChrgAddr.mPriEvtChrgFnc), "%s",
             "ecf1.home1.net");
    return r;
  }
  // user registered through the road; its context.
  BcmSRegCTX *registered(const std::string &user) {
    const size_t n = mStack->mRelayed.size();
    EXPECT_EQ(push(user, regHeaders()), "");
    if (!until([&] { return mStack->mRelayed.size() > n; })) return nullptr;
    EXPECT_EQ(mStack->mRelayed[n].mText.rfind("SIP/2.0 200 OK\r\n", 0), 0u);
    BcmSRegCTX *c = gEvts.empty() ? nullptr : ctxOf(gEvts.back().mBindId);
    return c != nullptr && c->mState == sipRegBindState_Registered ? c : nullptr;
  }
  // The registration of context id is still held, by the context and by the registrar core.
  static void expectStillRegistered(uint64_t id) {
    const BcmSRegCTX *c = qalmRegFindCTX(id, uTrue, uFalse);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->mState, sipRegBindState_Registered);
    SipRegBindState core = sipRegBindState_Null;
    ASSERT_EQ(sipRegGetBindingState(c->mBindId, &core), sipRtn_OK);
    EXPECT_EQ(core, sipRegBindState_Registered);
  }
  // The answers relayed after the first n.
  std::vector<std::string> relayedFrom(size_t n) const {
    std::vector<std::string> v;
    for (size_t i = n; i < mStack->mRelayed.size(); i++) v.push_back(mStack->mRelayed[i].mText);
    return v;
  }
  std::vector<const SimVeve::Msg *> requests(uint32_t id) const {
    std::vector<const SimVeve::Msg *> v;
    for (const SimVeve::Msg &m : veve.mRequests)
      if (m.id() == id) v.push_back(&m);
    return v;
  }
  std::vector<const SimVeve::Msg *> answers(uint32_t id) const {
    std::vector<const SimVeve::Msg *> v;
    for (const SimVeve::Msg &m : veve.mAnswers)
      if (m.id() == id) v.push_back(&m);
    return v;
  }
  void inject(uint32_t id, const void *body, uint32_t len) {
    EXPECT_TRUE(veve.inject(id, body, len, entity->mMyPhID, 77));
    run(300);
  }
  static std::unique_ptr<CSCF_rqCxNetworkDeregStruct> netDereg(std::vector<std::string> puids,
                                                               CscfDeregReason why) {
    auto rq = std::make_unique<CSCF_rqCxNetworkDeregStruct>();
    memset(static_cast<void *>(rq.get()), 0, sizeof(*rq));
    rq->mTrsID = 4711;
    rq->mPUIDCnt = static_cast<uint32_t>(puids.size());
    for (size_t i = 0; i < puids.size(); i++)
      snprintf(rq->mPUID[i], sizeof(CscfURI), "%s", puids[i].c_str());
    snprintf(rq->mPRID, sizeof(rq->mPRID), "%s", "bob@home1.net");
    rq->mDeregReason = why;
    return rq;
  }
  static CSCF_rqCxOamDeRegStruct oam(const char *puid) {
    CSCF_rqCxOamDeRegStruct rq;
    memset(static_cast<void *>(&rq), 0, sizeof(rq));
    rq.mTrsId = 99;
    snprintf(rq.mPUID, sizeof(rq.mPUID), "%s", puid);
    snprintf(rq.mPRID, sizeof(rq.mPRID), "%s", "bob@home1.net");
    return rq;
  }
  // The answer to an injected request: its echo, result and fail code.
  static void answered(const SimVeve::Msg *a, uint32_t trsId, Boolean result) {
    const auto rs = a->as<CSCF_rsCxOamDeRegStruct>();  // the answers begin alike
    EXPECT_EQ(a->mHead.mUserParm, 77u);
    EXPECT_EQ(rs.mTrsId, trsId);
    EXPECT_EQ(rs.mResult, result);
    EXPECT_EQ(rs.mFailCode, result == uTrue ? 0 : cscfFC_blkErr);
  }

  // A reg-event watcher context of user's identity, so that each registration change of the
  // identity is notified (and logged with its event).
  static void watch(const std::string &user) {
    ASSERT_NE(qalmSubsAssignNew(("sip:" + user + "@home1.net").c_str(), 1), nullptr);
  }
  // The notifier's line of one event of the registration context id.
  static std::string notified(const char *evt, uint64_t id) {
    char line[96];
    snprintf(line, sizeof(line), ") %s bcsmId(%lx) OK", evt, static_cast<unsigned long>(id));
    return line;
  }

  IpcMsgHandler cx[2] = {{"CSCF_rsCxRegNotify", CSCF_rsCxRegNotify, ipcCxMsgHandler, nullptr},
                         {"CSCF_rsCxDeRegNotify", CSCF_rsCxDeRegNotify, ipcCxMsgHandler, nullptr}};
};

TEST_F(QalmRegHdlTest, AUserDeRegisterWaitsForTheHssThenIsAnsweredAndEndsTheRegistration) {
  veve.mRules = {rule("bob"), rule("bob", CSCF_rqCxDeRegNotify)};
  veve.mRules[1].mAction = SimVeve::Action::kSilent;
  BcmSRegCTX *c = registered("bob");
  ASSERT_NE(c, nullptr);
  const uint64_t id = c->mBcsm.mCtxId;
  const size_t n = mStack->mRelayed.size();
  const size_t recs = vara.mRecords.size();
  EXPECT_EQ(push("bob", regHeaders() + "Expires: 0\r\n", "", 2), "");
  ASSERT_TRUE(until([&] { return !requests(CSCF_rqCxDeRegNotify).empty(); }));
  const auto rq = requests(CSCF_rqCxDeRegNotify)[0]->as<CSCF_rqCxDeRegNotifyStruct>();
  EXPECT_EQ(rq.mAssignType, cscfAssignType_UserDeregStore);
  EXPECT_NE(rq.mCallID, 0u);
  // Registered until the HSS answers, under the guard timer.
  c = qalmRegFindCTX(id, uTrue, uFalse);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->mState, sipRegBindState_Registered);
  EXPECT_EQ(c->mFlags.mDeRegIng, 1u);
  EXPECT_NE(c->mTimerId, 0u);
  EXPECT_TRUE(relayedFrom(n).empty());
  // The silent HSS: the guard's expiry completes the de-registration.
  ASSERT_TRUE(until([&] { return mStack->mRelayed.size() > n; }, 2000));
  const std::vector<std::string> out = relayedFrom(n);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].rfind("SIP/2.0 200 OK\r\n", 0), 0u) << out[0];
  EXPECT_EQ(qalmRegFindCTX(id, uTrue, uFalse), nullptr);
  ASSERT_TRUE(until([&] { return vara.mRecords.size() > recs; }));
  EXPECT_EQ(vara.mRecords.back().sipResponse(), 200u);
}

// The de-REGISTER is kept (copied) for the third-party de-registration only where one can follow:
// a server reached at registration, or a registration run still under way that may reach one.
TEST_F(QalmRegHdlTest, ADeRegisterIsKeptOnlyWhenAThirdPartyDeregistrationCanFollow) {
  struct Case {
    const char *mUser;
    const char *mServer;  // the next hop of the server that accepted the registration
    bool mKept;
  } cases[] = {{"bob", "", false}, {"carol", "192.0.2.50", true}};
  for (const Case &k : cases) {
    SCOPED_TRACE(k.mUser);
    veve.mRules = {rule(k.mUser), rule(k.mUser, CSCF_rqCxDeRegNotify)};
    veve.mRules[1].mAction = SimVeve::Action::kSilent;
    veve.mRequests.clear();
    BcmSRegCTX *c = registered(k.mUser);
    ASSERT_NE(c, nullptr);
    const uint64_t id = c->mBcsm.mCtxId;
    EXPECT_EQ(c->mMsgId, 0u);
    snprintf(c->mOgtAddr.mIP, sizeof(c->mOgtAddr.mIP), "%s", k.mServer);
    const size_t n = mStack->mRelayed.size();
    EXPECT_EQ(push(k.mUser, regHeaders() + "Expires: 0\r\n", "", 2), "");
    ASSERT_TRUE(until([&] { return !requests(CSCF_rqCxDeRegNotify).empty(); }));
    c = qalmRegFindCTX(id, uTrue, uFalse);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->mFlags.mDeRegIng, 1u);
    EXPECT_EQ(c->mMsgId != 0, k.mKept);
    // Kept or not, the guard's expiry answers the de-REGISTER and ends the registration.
    ASSERT_TRUE(until([&] { return mStack->mRelayed.size() > n; }, 2000));
    EXPECT_EQ(relayedFrom(n)[0].rfind("SIP/2.0 200 OK\r\n", 0), 0u);
    EXPECT_EQ(qalmRegFindCTX(id, uTrue, uFalse), nullptr);
  }
}

TEST_F(QalmRegHdlTest, TheHssAnswerToADeRegisterGivesTheOkAtOnce) {
  veve.mRules = {rule("bob"), rule("bob", CSCF_rqCxDeRegNotify)};
  BcmSRegCTX *c = registered("bob");
  ASSERT_NE(c, nullptr);
  const uint64_t id = c->mBcsm.mCtxId;
  const size_t n = mStack->mRelayed.size();
  EXPECT_EQ(push("bob", regHeaders() + "Expires: 0\r\n", "", 2), "");
  ASSERT_TRUE(until([&] { return mStack->mRelayed.size() > n; }, 1000));
  EXPECT_EQ(relayedFrom(n)[0].rfind("SIP/2.0 200 OK\r\n", 0), 0u);
  EXPECT_EQ(qalmRegFindCTX(id, uTrue, uFalse), nullptr);
  run(200);
  EXPECT_EQ(relayedFrom(n).size(), 1u);
}

TEST_F(QalmRegHdlTest, AWaitingRegisterIsAnswered500BeforeTheHssEndsItsContext) {
  veve.mRules = {rule("bob")};
  veve.mRules[0].mAction = SimVeve::Action::kSilent;
  const size_t n = mStack->mRelayed.size();
  EXPECT_EQ(push("bob", regHeaders()), "");
  BcmSRegCTX *c = gEvts.empty() ? nullptr : ctxOf(gEvts.back().mBindId);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->mState, sipRegBindState_Registering);
  const uint64_t id = c->mBcsm.mCtxId;
  auto rq = netDereg({"sip:bob@home1.net"}, cscfDR_PermTerm);
  inject(CSCF_rqCxNetworkDereg, rq.get(), sizeof(*rq));
  const std::vector<std::string> out = relayedFrom(n);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].rfind("SIP/2.0 500", 0), 0u) << out[0];
  ASSERT_EQ(answers(CSCF_rsCxNetworkDereg).size(), 1u);
  answered(answers(CSCF_rsCxNetworkDereg)[0], 4711, uTrue);
  EXPECT_EQ(qalmRegFindCTX(id, uTrue, uFalse), nullptr);
  run(6000);
  EXPECT_EQ(relayedFrom(n).size(), 1u);
}

TEST_F(QalmRegHdlTest, AProfilePushTakesChargingAddressesAndRefusesAnUnsavableProfile) {
  veve.mRules = {rule("bob")};
  BcmSRegCTX *c = registered("bob");
  ASSERT_NE(c, nullptr);
  auto up = std::make_unique<CSCF_rqCxUserProfileUpdateStruct>();
  memset(static_cast<void *>(up.get()), 0, sizeof(*up));
  up->mTrsID = 12;
  snprintf(up->mPRID, sizeof(up->mPRID), "%s", "bob@home1.net");
  up->bit_mask = CX_RQPPR_CHRGADDR;
  snprintf(up->mChrgAddr.mPriChrgCollFnc, sizeof(up->mChrgAddr.mPriChrgCollFnc), "%s",
           "ccf9.home1.net");
  inject(CSCF_rqCxUserProfileUpdate, up.get(), sizeof(*up));
  ASSERT_EQ(answers(CSCF_rsCxUserProfileUpdate).size(), 1u);
  answered(answers(CSCF_rsCxUserProfileUpdate)[0], 12, uTrue);
  EXPECT_STREQ(c->mChrgAddr.mPriChrgCollFnc, "ccf9.home1.net");
  // A push that carries nothing to take is refused.
  veve.mAnswers.clear();
  up->bit_mask = 0;
  inject(CSCF_rqCxUserProfileUpdate, up.get(), sizeof(*up));
  ASSERT_EQ(answers(CSCF_rsCxUserProfileUpdate).size(), 1u);
  answered(answers(CSCF_rsCxUserProfileUpdate)[0], 12, uFalse);
  EXPECT_EQ(c->mState, sipRegBindState_Registered);
}

TEST_F(QalmRegHdlTest, TheOperatorDeregistersARegisteringContextAndShortensARegistration) {
  veve.mRules = {rule("bob"), rule("alice")};
  veve.mRules[1].mAction = SimVeve::Action::kSilent;
  BcmSRegCTX *b = registered("bob");
  ASSERT_NE(b, nullptr);
  const uint64_t bid = b->mBcsm.mCtxId;

  ASSERT_NO_FATAL_FAILURE(watch("bob"));
  qtest::LogCapture log(ulog::INFO);
  CSCF_rqCxOamReRegStruct re = oam("sip:bob@home1.net");
  inject(CSCF_rqCxOamReReg, &re, sizeof(re));
  EXPECT_TRUE(log.has(notified("shortened", bid))) << log.text();
  ASSERT_EQ(answers(CSCF_rsCxOamReReg).size(), 1u);
  answered(answers(CSCF_rsCxOamReReg)[0], 99, uTrue);
  b = qalmRegFindCTX(bid, uTrue, uFalse);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->mFlags.mCheckAuth, 1u);
  SipRegBindInfo info;
  ASSERT_EQ(sipRegGetBindingInfo(b->mBindId, &info), sipRtn_OK);
  timeval now;
  qalmUtilSetCurrTime(&now);
  EXPECT_LE(info.mExpireTime.tv_sec - now.tv_sec, 30);
  EXPECT_GE(info.mExpireTime.tv_sec - now.tv_sec, 28);

  const size_t n = mStack->mRelayed.size();
  EXPECT_EQ(push("alice", regHeaders()), "");
  BcmSRegCTX *a = gEvts.empty() ? nullptr : ctxOf(gEvts.back().mBindId);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->mState, sipRegBindState_Registering);
  const uint64_t aid = a->mBcsm.mCtxId;
  const size_t deregs = requests(CSCF_rqCxDeRegNotify).size();
  CSCF_rqCxOamDeRegStruct de = oam("sip:alice@home1.net");
  inject(CSCF_rqCxOamDeReg, &de, sizeof(de));
  ASSERT_EQ(answers(CSCF_rsCxOamDeReg).size(), 1u);
  answered(answers(CSCF_rsCxOamDeReg)[0], 99, uTrue);
  ASSERT_TRUE(until([&] { return requests(CSCF_rqCxDeRegNotify).size() > deregs; }));
  EXPECT_EQ(requests(CSCF_rqCxDeRegNotify).back()->as<CSCF_rqCxDeRegNotifyStruct>().mAssignType,
            cscfAssignType_AdminDereg);
  EXPECT_EQ(qalmRegFindCTX(aid, uTrue, uFalse), nullptr);
  // Its waiting REGISTER was answered before the context ended.
  ASSERT_EQ(relayedFrom(n).size(), 1u);
  EXPECT_EQ(relayedFrom(n)[0].rfind("SIP/2.0 500", 0), 0u);
}

TEST_F(QalmRegHdlTest, ARefreshTheHssRefusesIsAnswered500AndKeepsTheRegistration) {
  veve.mRules = {rule("bob")};
  BcmSRegCTX *c = registered("bob");
  ASSERT_NE(c, nullptr);
  const uint64_t id = c->mBcsm.mCtxId;
  veve.mRules[0].mResult = uFalse;
  const size_t n = mStack->mRelayed.size();
  EXPECT_EQ(push("bob", regHeaders(), "", 2), "");
  ASSERT_TRUE(until([&] { return mStack->mRelayed.size() > n; }));
  ASSERT_EQ(relayedFrom(n).size(), 1u);
  EXPECT_EQ(relayedFrom(n)[0].rfind("SIP/2.0 500", 0), 0u) << relayedFrom(n)[0];
  expectStillRegistered(id);
  EXPECT_TRUE(until([&] {
    for (const auto &r : vara.mRecords)
      if (r.sipResponse() == 500u) return true;
    return false;
  }));
  // The registration still works: the next refresh the HSS takes gets its 200 OK.
  veve.mRules[0].mResult = uTrue;
  EXPECT_EQ(push("bob", regHeaders(), "", 3), "");
  ASSERT_TRUE(until([&] { return mStack->mRelayed.size() > n + 1; }));
  EXPECT_EQ(relayedFrom(n)[1].rfind("SIP/2.0 200 OK\r\n", 0), 0u) << relayedFrom(n)[1];
  c = qalmRegFindCTX(id, uTrue, uFalse);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->mState, sipRegBindState_Registered);
}

// A refresh that lacks a header the registrar needs is the client's mistake: a 4xx naming it,
// not a failure here; the registration stays as it was (it failed before its context left
// Registered, where a rejection the core refuses would have removed the binding and left the
// REGISTER unanswered).
TEST_F(QalmRegHdlTest, ARefreshLackingAHeaderIsRefusedNamingItAndKeepsTheRegistration) {
  veve.mRules = {rule("bob")};
  BcmSRegCTX *c = registered("bob");
  ASSERT_NE(c, nullptr);
  const uint64_t id = c->mBcsm.mCtxId;
  const struct {
    const char *mHeader;
    const char *mStatus;
  } cases[] = {{"Authorization", "SIP/2.0 403 Missing Authorization\r\n"},
               {"Path", "SIP/2.0 400 Missing Path\r\n"},
               {"P-Charging-Vector", "SIP/2.0 400 Missing P-Charging-Vector\r\n"}};
  int cseq = 2;
  for (const auto &k : cases) {
    SCOPED_TRACE(k.mHeader);
    std::string without = regHeaders();
    const size_t at = without.find(std::string(k.mHeader) + ": ");
    ASSERT_NE(at, std::string::npos);
    without.erase(at, without.find("\r\n", at) + 2 - at);
    const size_t n = mStack->mRelayed.size();
    const size_t asked = veve.mRequests.size();
    const std::string rsp = push("bob", without, "", cseq++);
    EXPECT_EQ(rsp.rfind(k.mStatus, 0), 0u) << rsp;
    run(100);
    EXPECT_EQ(relayedFrom(n).size(), 1u);
    EXPECT_EQ(veve.mRequests.size(), asked);
    expectStillRegistered(id);
  }
}

TEST_F(QalmRegHdlTest, ANetworkDeregistrationOfAPrivateIdentityEndsEachContextAndIsAnsweredOnce) {
  veve.mRules = {rule("bob"), rule("carol")};
  veve.mRules[1].mPrid = "bob@home1.net";
  BcmSRegCTX *b = registered("bob");
  ASSERT_NE(b, nullptr);
  const uint64_t bid = b->mBcsm.mCtxId;
  BcmSRegCTX *c = registered("carol");
  ASSERT_NE(c, nullptr);
  const uint64_t cid = c->mBcsm.mCtxId;
  auto rq = netDereg({}, cscfDR_NewServerAssign);
  inject(CSCF_rqCxNetworkDereg, rq.get(), sizeof(*rq));
  ASSERT_EQ(answers(CSCF_rsCxNetworkDereg).size(), 1u);
  answered(answers(CSCF_rsCxNetworkDereg)[0], 4711, uTrue);
  EXPECT_EQ(qalmRegFindCTX(bid, uTrue, uFalse), nullptr);
  EXPECT_EQ(qalmRegFindCTX(cid, uTrue, uFalse), nullptr);
  run(200);
  EXPECT_EQ(answers(CSCF_rsCxNetworkDereg).size(), 1u);
}

TEST_F(QalmRegHdlTest, AnExpiredBindingIsDeregisteredAtTheHssAndNotifiedWithoutAnswer) {
  veve.mRules = {rule("bob"), rule("bob", CSCF_rqCxDeRegNotify)};
  BcmSRegCTX *c = registered("bob");
  ASSERT_NE(c, nullptr);
  ASSERT_NO_FATAL_FAILURE(watch("bob"));
  const uint64_t id = c->mBcsm.mCtxId;
  const size_t n = mStack->mRelayed.size();
  qtest::LogCapture log(ulog::INFO);
  ASSERT_EQ(sipRegAdjustExpiresTime(c->mBindId, 1), sipRtn_OK);
  ASSERT_TRUE(until([&] { return qalmRegFindCTX(id, uTrue, uFalse) == nullptr; }));
  ASSERT_EQ(requests(CSCF_rqCxDeRegNotify).size(), 1u);
  EXPECT_EQ(requests(CSCF_rqCxDeRegNotify)[0]->as<CSCF_rqCxDeRegNotifyStruct>().mAssignType,
            cscfAssignType_TimeoutDeregStore);
  run(200);
  EXPECT_TRUE(relayedFrom(n).empty());
  EXPECT_TRUE(log.has(notified("expired", id))) << log.text();
}

TEST_F(QalmRegHdlTest, ABindingReplacedByTheSameUeIsRejectedWithoutTheHss) {
  veve.mRules = {rule("bob")};
  BcmSRegCTX *c = registered("bob");
  ASSERT_NE(c, nullptr);
  ASSERT_NO_FATAL_FAILURE(watch("bob"));
  const uint64_t id = c->mBcsm.mCtxId;
  run(100);
  const size_t asked = veve.mRequests.size();
  const size_t n = mStack->mRelayed.size();
  qtest::LogCapture log(ulog::INFO);
  // Same contact, new Call-ID: the core replaces the binding, answered at once.
  push("bob", regHeaders(), "bob-new-call", 2);
  ASSERT_TRUE(until([&] { return mStack->mRelayed.size() > n; }));
  EXPECT_EQ(relayedFrom(n)[0].rfind("SIP/2.0 200 OK\r\n", 0), 0u);
  run(200);
  EXPECT_EQ(qalmRegFindCTX(id, uTrue, uFalse), nullptr);
  EXPECT_EQ(veve.mRequests.size(), asked);
  EXPECT_TRUE(log.has(notified("rejected", id))) << log.text();
}

TEST_F(QalmRegHdlTest, ANetworkDeregistrationIsRejectedForPermanentTerminationElseDeactivated) {
  struct Case {
    const char *mUser;
    CscfDeregReason mWhy;
    const char *mEvt;
  };
  const Case cases[] = {{"bob", cscfDR_PermTerm, "rejected"},
                        {"carol", cscfDR_NewServerAssign, "deactivated"},
                        {"dave", cscfDR_RemoveScscf, "deactivated"}};
  for (const Case &k : cases) {
    SCOPED_TRACE(k.mUser);
    veve.mRules = {rule(k.mUser)};
    veve.mAnswers.clear();
    BcmSRegCTX *c = registered(k.mUser);
    ASSERT_NE(c, nullptr);
    ASSERT_NO_FATAL_FAILURE(watch(k.mUser));
    const uint64_t id = c->mBcsm.mCtxId;
    qtest::LogCapture log(ulog::INFO);
    auto rq = netDereg({"sip:" + std::string(k.mUser) + "@home1.net"}, k.mWhy);
    inject(CSCF_rqCxNetworkDereg, rq.get(), sizeof(*rq));
    ASSERT_EQ(answers(CSCF_rsCxNetworkDereg).size(), 1u);
    answered(answers(CSCF_rsCxNetworkDereg)[0], 4711, uTrue);
    EXPECT_EQ(qalmRegFindCTX(id, uTrue, uFalse), nullptr);
    EXPECT_TRUE(log.has(notified(k.mEvt, id))) << log.text();
  }
}

// A refresh changes its binding only when answered (RFC 3261 10.3): while its server assignment
// is out, calls to and from the user find the binding as it was; then the refresh gets its one
// answer by the HSS's, and the registration is kept whatever that was.
TEST_F(QalmRegHdlTest, ARefreshWaitingForTheHssLeavesTheBindingServingCalls) {
  const struct {
    const char *user;
    SimVeve::Action action;
    CscfFailCode refusal;  // 0: the assignment succeeds
    const char *answer;
  } cases[] = {
      {"bob", SimVeve::Action::kSilent, static_cast<CscfFailCode>(0), "SIP/2.0 500 "},
      {"carol", SimVeve::Action::kAnswer, static_cast<CscfFailCode>(0), "SIP/2.0 200 OK\r\n"},
      {"dave", SimVeve::Action::kAnswer, cscfFC_DIAMETER_ERROR_USER_UNKNOWN, "SIP/2.0 403 "},
      {"erin", SimVeve::Action::kAnswer, cscfFC_DIAMETER_UNABLE_TO_COMPLY, "SIP/2.0 500 "},
  };
  SipTpInfo tp;
  memset(&tp, 0, sizeof(tp));
  tp.mClusterId = 1;
  for (const auto &k : cases) {
    SCOPED_TRACE(k.user);
    veve.mRules = {rule(k.user)};
    BcmSRegCTX *c = registered(k.user);
    ASSERT_NE(c, nullptr);
    const uint64_t id = c->mBcsm.mCtxId;
    // Each binding of the user serves both directions.
    const auto served = [&] {
      for (B_bcsmDir dir : {BCSM_DIR_originate, BCSM_DIR_terminate}) {
        BcmSCallCTX *call = qalmCallAssignNew(BcmLegID{0}, 0, &tp, dir);
        ASSERT_NE(call, nullptr);
        snprintf(call->mPUID, sizeof(call->mPUID), "sip:%s@home1.net", k.user);
        EXPECT_EQ(qalmCallGetBindingInfo(call, 0), uTrue) << dir;
        if (dir == BCSM_DIR_originate) {
          EXPECT_EQ(call->mRegID, id);
        } else {
          EXPECT_EQ(call->mForkSet.mLegCnt, 1u);
        }
        qalmCallReleaseCTX(call);
      }
    };
    veve.mRules[0].mAction = k.action;
    if (k.refusal != 0) {
      veve.mRules[0].mResult = uFalse;
      veve.mRules[0].mFailCode = k.refusal;
    }
    veve.mRules[0].mEdit = [&](uint32_t, char *) { served(); };
    const size_t n = mStack->mRelayed.size();
    const size_t sars = requests(CSCF_rqCxRegNotify).size();
    EXPECT_EQ(push(k.user, regHeaders(), "", 2), "");
    ASSERT_TRUE(until([&] { return requests(CSCF_rqCxRegNotify).size() > sars; }));
    served();
    ASSERT_TRUE(until([&] { return mStack->mRelayed.size() > n; }, 40000));
    const std::vector<std::string> out = relayedFrom(n);
    EXPECT_EQ(out[0].rfind(k.answer, 0), 0u) << out[0];
    ASSERT_NO_FATAL_FAILURE(expectStillRegistered(id));
    served();
    run(200);
    EXPECT_EQ(relayedFrom(n).size(), 1u);
  }
}

// A binding that leaves its slot (a later binding of the mate's found there) ends with its
// context; a REGISTER it still waits for gets its one final answer, 503 with the wait (RFC 3261
// 21.5.4), and the HSS's late silence adds none.
TEST_F(QalmRegHdlTest, ABindingLeavingItsSlotAnswersItsWaitingRegister503) {
  for (const bool waiting : {true, false}) {
    SCOPED_TRACE(waiting ? "refresh waiting" : "none waiting");
    const std::string user = waiting ? "bob" : "carol";
    veve.mRules = {rule(user)};
    BcmSRegCTX *c = registered(user);
    ASSERT_NE(c, nullptr);
    const uint64_t id = c->mBcsm.mCtxId;
    const SipRegBindId bindId = c->mBindId;
    const size_t n = mStack->mRelayed.size();
    if (waiting) {
      veve.mRules[0].mAction = SimVeve::Action::kSilent;
      const size_t sars = requests(CSCF_rqCxRegNotify).size();
      EXPECT_EQ(push(user, regHeaders(), "", 2), "");
      ASSERT_TRUE(until([&] { return requests(CSCF_rqCxRegNotify).size() > sars; }));
    }
    qtest::LogCapture log;
    qalmRegEndLeavingSlot(qalmRegFindCTX(id, uTrue, uFalse), 7);
    EXPECT_EQ(qalmRegFindCTX(id, uTrue, uFalse), nullptr);
    SipRegBindState st = sipRegBindState_Null;
    EXPECT_NE(sipRegGetBindingState(bindId, &st), sipRtn_OK);
    run(40000);
    const std::vector<std::string> out = relayedFrom(n);
    ASSERT_EQ(out.size(), waiting ? 1u : 0u);
    EXPECT_EQ(log.has("binding left its slot: REGISTER answered 503, retry after 7 s"), waiting)
        << log.text();
    if (!waiting) continue;
    EXPECT_EQ(out[0].rfind("SIP/2.0 503 ", 0), 0u) << out[0];
    EXPECT_NE(out[0].find("\r\nRetry-After: 7\r\n"), std::string::npos) << out[0];
    EXPECT_NE(out[0].find("\r\nCSeq: 2 REGISTER\r\n"), std::string::npos) << out[0];
  }
}

// One second of the clock for the overload control's counts.
int shareTimeOfDay(timeval *tv) {
  tv->tv_sec = 4100;
  tv->tv_usec = 0;
  return 0;
}

// A refresh waiting for the HSS holds a pass of its user's share until its final answer; answered
// otherwise than 200 (500 before a network or operator de-registration ends the registration,
// 503 as its binding leaves its slot, the HSS's 403 with its context ending later) or its
// context ending with no answer, the pass is given back once, by the time what ended it is
// handled: the second's other pass, the 200 of the refresh before it, stays spent. With a share
// of 2 and one refresh accepted first, the user's own share then admits one more and no second.
TEST_F(QalmRegHdlTest, AWaitingRefreshNotAcceptedGivesBackItsPassOnceWhereverItEnds) {
  enum End { kNetDereg, kOamDereg, kLeftSlot, kEndedUnanswered, kHssRefusedThenEnded };
  struct Row {
    const char *mName;
    End mEnd;
    const char *mUser;
    const char *mAnswer;  // the waiting refresh's answer, "" none
  } rows[] = {
      {"a network de-registration", kNetDereg, "bob", "SIP/2.0 500"},
      {"an operator's de-registration", kOamDereg, "carol", "SIP/2.0 500"},
      {"its binding leaving its slot", kLeftSlot, "dave", "SIP/2.0 503"},
      {"its context ending unanswered", kEndedUnanswered, "erin", ""},
      {"the HSS refusing it, the registration kept, then its context ending",
       kHssRefusedThenEnded, "frank", "SIP/2.0 403"},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.mName);
    const std::string user = r.mUser;
    const std::string aor = "sip:" + user + "@home1.net";
    veve.mRules = {rule(user), rule(user, CSCF_rqCxDeRegNotify)};
    BcmSRegCTX *c = registered(user);
    ASSERT_NE(c, nullptr);
    const uint64_t id = c->mBcsm.mCtxId;
    qtest::OvldGap gap;
    gap.install(0);
    gap.bcm().mRPS = 16;  // a share of 2
    static const BkClockSource clock = {shareTimeOfDay, nullptr};
    bkClockSetSource(&clock);
    const size_t n = mStack->mRelayed.size();
    EXPECT_EQ(push(user, regHeaders(), "", 2), "");
    ASSERT_TRUE(until([&] { return mStack->mRelayed.size() > n; }));
    ASSERT_EQ(relayedFrom(n)[0].rfind("SIP/2.0 200 OK\r\n", 0), 0u) << relayedFrom(n)[0];
    if (r.mEnd == kHssRefusedThenEnded) {
      veve.mRules[0].mResult = uFalse;
      veve.mRules[0].mFailCode = cscfFC_DIAMETER_ERROR_USER_UNKNOWN;
    } else {
      veve.mRules[0].mAction = SimVeve::Action::kSilent;
    }
    const size_t sars = requests(CSCF_rqCxRegNotify).size();
    const size_t m = mStack->mRelayed.size();
    EXPECT_EQ(push(user, regHeaders(), "", 3), "");
    ASSERT_TRUE(until([&] { return requests(CSCF_rqCxRegNotify).size() > sars; }));
    switch (r.mEnd) {
      case kNetDereg: {
        auto rq = netDereg({aor}, cscfDR_PermTerm);
        inject(CSCF_rqCxNetworkDereg, rq.get(), sizeof(*rq));
        break;
      }
      case kOamDereg: {
        CSCF_rqCxOamDeRegStruct de = oam(aor.c_str());
        inject(CSCF_rqCxOamDeReg, &de, sizeof(de));
        break;
      }
      case kLeftSlot:
        qalmRegEndLeavingSlot(qalmRegFindCTX(id, uTrue, uFalse), 7);
        break;
      case kEndedUnanswered:
        qalmRegTermCTX(qalmRegFindCTX(id, uTrue, uFalse));
        break;
      case kHssRefusedThenEnded:
        ASSERT_TRUE(until([&] { return mStack->mRelayed.size() > m; }));
        expectStillRegistered(id);
        qalmRegTermCTX(qalmRegFindCTX(id, uTrue, uFalse));
        break;
    }
    const std::vector<std::string> out = relayedFrom(m);
    if (r.mAnswer[0] == '\0') {
      EXPECT_TRUE(out.empty()) << out[0];
    } else {
      ASSERT_FALSE(out.empty());
      EXPECT_EQ(out[0].rfind(r.mAnswer, 0), 0u) << out[0];
    }
    std::string room;
    for (int i = 0; i < 2; i++) room += ccRegShare_REGISTER(aor.c_str()) == 1 ? '1' : '0';
    EXPECT_EQ(room, "10");
    bkClockSetSource(nullptr);
    gap.off();
    BcmSRegCTX *left = qalmRegFindCTX(id, uTrue, uFalse);
    if (left != nullptr) qalmRegTermCTX(left);
    run(300);
  }
}

}  // namespace
}  // namespace qalmregcx

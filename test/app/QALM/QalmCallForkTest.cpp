// Forking a terminating call over the real registrar and call manager: the fork set ordered
// through the caller-preference engine (RFC 3841's worked example) or by q, a Reject-Contact
// dropping every binding, failed ordering steps leaving the set as it was, restored bindings,
// the forking mode as one table, the forked INVITEs as they leave (Request-URI, Route and
// P-Called-Party-ID read at the relay), an answering leg made the O-leg, and cancelling the
// others only once.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "QalmCallRelayEnv.h"
#include "app/QALM/FeatPref.h"
#include "app/QALM/QalmTr.h"
#include "support/LogCapture.h"

namespace {

using sipdlgtest::Headers;

struct QalmForkBind {
  std::string contact;  // as registered: URI in angle brackets, then its parameters
  float q;              // below 0: none given
  std::string path;
  uint32_t infoFlag;
};

// RFC 3841, section 10: the five registered contacts of the worked example.
const std::vector<QalmForkBind> kQalmForkRfcBinds = {
    {"<sip:u1@h.example.com>;audio;video;methods=\"INVITE,BYE\";q=0.2", 0.2f, "", 1},
    {"<sip:u2@h.example.com>;audio=\"FALSE\";methods=\"INVITE\";actor=\"msg-taker\";q=0.2", 0.2f,
     "", 1},
    {"<sip:u3@h.example.com>;audio;actor=\"msg-taker\";methods=\"INVITE\";video;q=0.3", 0.3f, "",
     1},
    {"<sip:u4@h.example.com>;audio;methods=\"INVITE,OPTIONS\";q=0.2", 0.2f, "", 1},
    {"<sip:u5@h.example.com>;q=0.5", 0.5f, "", 1},
};

class QalmCallForkTest : public qalmcalltest::RelayEnv {
 protected:
  void SetUp() override {
    qalmcalltest::RelayEnv::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_NO_FATAL_FAILURE(startReg(40));
    ASSERT_EQ(initFeatPref(), uTrue);
  }

  // A terminating context toward the AoR with one fork leg per binding, in binding order; the
  // registration contexts in *regs.
  BcmSCallCTX *forked(const std::vector<QalmForkBind> &binds, std::vector<uint64_t> *regs,
                      const Headers &extra = {}, const std::string &reqUri = "") {
    const std::string aor = "sip:bob" + std::to_string(++mAor) + "@biloxi.example.com";
    SipCallId t = 0;
    BcmSCallCTX *c = termCtx(&t, extra, BCSM_DIR_terminate, "fork-call-" + std::to_string(mAor));
    if (c == nullptr) return nullptr;
    if (!reqUri.empty()) {
      qalmCallSaveMsg(c, inviteTo(reqUri, extra, "fork-saved-" + std::to_string(mAor)));
    }
    snprintf(c->mPUID, sizeof(c->mPUID), "%s", aor.c_str());
    regs->clear();
    for (size_t i = 0; i < binds.size(); i++) {
      const QalmForkBind &b = binds[i];
      BcmSRegCTX *r = binding(aor.c_str(), b.contact, "sip:c" + std::to_string(i) + "@192.0.2.9",
                              b.q, b.path, b.infoFlag);
      if (r == nullptr) return nullptr;
      regs->push_back(r->mBcsm.mCtxId);
      qalmCallAssignForkLeg(c, r->mBcsm.mCtxId);
    }
    c->mFlags.mIsRegistered = 1;
    return c;
  }
  // The binding indexes the fork legs name, in leg order.
  static std::vector<int> order(const BcmSCallCTX *c, const std::vector<uint64_t> &regs) {
    std::vector<int> v;
    for (uint32_t i = 0; i < c->mForkSet.mLegCnt && i < BCM_MAX_FORK_LEG; i++) {
      int at = -1;
      for (size_t j = 0; j < regs.size(); j++)
        if (regs[j] == c->mForkSet.mLegs[i].mRegID) at = static_cast<int>(j);
      v.push_back(at);
      EXPECT_EQ(c->mForkSet.mLegs[i].mID, i);
    }
    return v;
  }
  // The leg's next hop is known: the routing answer for its contact came back.
  static void nextHop(BcmForkLeg &l, uint16_t port) {
    memset(&l.mNextHop, 0, sizeof(l.mNextHop));
    l.mNextHop.mHost.mType = sipHostType_IPv4;
    snprintf(l.mNextHop.mHost.mValue, sizeof(l.mNextHop.mHost.mValue), "%s", "198.51.100.9");
    l.mNextHop.mPort = port;
    l.mFlags.mIsDetNextHop = 1;
  }
  // Connects leg i with a copy of the saved INVITE; the INVITE sent, or "" (the copy deleted).
  std::string connect(BcmSCallCTX *c, uint32_t i, Boolean *ok = nullptr) {
    const size_t from = mark();
    const SipMsgId copy = savedCopy(c);
    const Boolean r = qalmCallTryConnect(c, &c->mForkSet.mLegs[i], copy);
    if (ok != nullptr) *ok = r;
    if (r != uTrue) {
      // Refused before the send: the copy is still the caller's.
      if (mark() == from) sipMsgDelete(copy);
      return "";
    }
    return lastSent(from, "INVITE ");
  }

  // The context ends with its calls, so that the next row finds room.
  void endCtx(BcmSCallCTX *c) {
    qalmCallTermLeg(c, var.mTermLegID, uTrue);
    qalmCallTermLeg(c, var.mOrigLegID, uTrue);
    qalmCallTermCTX(c);
  }

  unsigned mAor = 0;
};

// ---- ordering

TEST_F(QalmCallForkTest, OrderingThroughTheEngineOrByQ) {
  const std::string rfcPrefs =
      "*;audio;require, *;video;explicit, *;methods=\"BYE\";class=\"business\";q=1.0";
  const std::vector<QalmForkBind> noQ = {{"<sip:a@192.0.2.1>", 0.4f, "", 1},
                                         {"<sip:b@192.0.2.2>", -1, "", 1},
                                         {"<sip:c@192.0.2.3>", 0.8f, "", 1}};
  const std::vector<QalmForkBind> allAudio = {{"<sip:a@192.0.2.1>;audio", -1, "", 1},
                                              {"<sip:b@192.0.2.2>;audio;video", -1, "", 1}};
  const struct {
    const char *name;
    std::vector<QalmForkBind> binds;
    bool featPref;
    Headers prefs;
    std::vector<int> want;
    bool registered;
  } cases[] = {
      {"RFC 3841 worked example",
       kQalmForkRfcBinds,
       true,
       {{"Reject-Contact", "*;actor=\"msg-taker\";video"}, {"Accept-Contact", rfcPrefs}},
       {4, 0, 3},
       true},
      {"engine off: q alone",
       kQalmForkRfcBinds,
       false,
       {{"Accept-Contact", "*;audio;require"}},
       {4, 2, 0, 1, 3},
       true},
      {"engine without preferences: q", kQalmForkRfcBinds, true, {}, {4, 2, 0, 1, 3}, true},
      {"no q counts as 1.0", noQ, false, {}, {1, 2, 0}, true},
      {"Reject-Contact dropping all", allAudio, true, {{"Reject-Contact", "*;audio"}}, {}, false},
      {"Accept-Contact that cannot be decoded: unchanged",
       kQalmForkRfcBinds,
       true,
       {{"Accept-Contact", "*;q="}},
       {0, 1, 2, 3, 4},
       true},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.name);
    uror->mSvcFeatPref = k.featPref ? uTrue : uFalse;
    std::vector<uint64_t> regs;
    BcmSCallCTX *c = forked(k.binds, &regs, k.prefs);
    ASSERT_NE(c, nullptr);
    qalmCallHndlFeatPref(c);
    EXPECT_EQ(order(c, regs), k.want);
    EXPECT_EQ(c->mFlags.mIsRegistered, k.registered ? 1u : 0u);
    endCtx(c);
  }
}

TEST_F(QalmCallForkTest, GruuOrderingWhenHonoured) {
  uror->mSvcFeatPref = uTrue;
  const std::string a = "urn:uuid:f81d4fae-7dec-11d0-a765-00a0c91e6bf6";
  const std::vector<QalmForkBind> binds = {
      {"<sip:a@192.0.2.1>;+sip.instance=\"<" + a + ">\";q=0.1", 0.1f, "", 1},
      {"<sip:b@192.0.2.2>;q=0.9", 0.9f, "", 1},
      {"<sip:c@192.0.2.3>;+sip.instance=\"<urn:uuid:00000000-0000-1000-8000-000a95a0e128>\";video",
       0.5f, "", 1}};
  std::vector<uint64_t> regs;
  // A public GRUU reaches its instance alone, with caller preferences or without; an instance
  // that did not register reaches no contact; with the service off the gr is not looked at.
  const struct {
    const char *name;
    bool gruu;
    bool featPref;
    std::string gr;
    Headers prefs;
    std::vector<int> want;
  } cases[] = {
      {"instance, preferences", true, true, a, {{"Accept-Contact", "*;video"}}, {0}},
      {"instance, by q", true, false, a, {}, {0}},
      {"instance escaped", true, true, "urn%3Auuid%3Af81d4fae-7dec-11d0-a765-00a0c91e6bf6", {}, {0}},
      {"no such instance", true, true, "urn:uuid:11111111-2222-3333-4444-555555555555", {}, {}},
      {"service off", false, true, a, {}, {1, 2, 0}},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.name);
    uror->mSvcGruu = k.gruu ? uTrue : uFalse;
    uror->mSvcFeatPref = k.featPref ? uTrue : uFalse;
    BcmSCallCTX *c = forked(binds, &regs, k.prefs, "sip:bob@biloxi.example.com;gr=" + k.gr);
    ASSERT_NE(c, nullptr);
    bool looked = false;
    {
      qtest::LogCapture log;
      qalmCallHndlFeatPref(c);
      looked = log.has("StartLine has public gr parameter [" + k.gr + "]");
    }
    EXPECT_EQ(order(c, regs), k.want);
    EXPECT_EQ(c->mFlags.mIsRegistered, k.want.empty() ? 0u : 1u);
    EXPECT_EQ(looked, k.gruu);
    endCtx(c);
  }
  uror->mSvcGruu = uTrue;
  {
    // A temporary GRUU whose ordering fails (no engine to order with): the set is unchanged.
    BcmSCallCTX *c =
        forked(binds, &regs, {}, "sip:tgruu.7hs==jd7vnzga5w7fajsc7-ajd6fabz0f8g5@example.com;gr");
    ASSERT_NE(c, nullptr);
    featPrefResetForTest();
    qtest::LogCapture log;
    qalmCallHndlFeatPref(c);
    EXPECT_EQ(order(c, regs), (std::vector<int>{0, 1, 2}));
    EXPECT_TRUE(log.has("StartLine has temp gr parameter"));
    EXPECT_TRUE(log.has("Find Temp GRUU. Fail"));
    EXPECT_FALSE(log.has("result set"));
    ASSERT_EQ(initFeatPref(), uTrue);
  }
}

// A request outside a call to a public GRUU (OPTIONS, MESSAGE: the transaction service) goes
// to the binding a call's fork set keeps for it (RFC 5627 8.4.1), whichever binding comes first;
// one without gr, and any on the originating side, to the first registered binding as before.
TEST_F(QalmCallForkTest, ATransactionToAGruuReachesItsInstance) {
  uror->mSvcGruu = uTrue;
  const std::string a = "urn:uuid:f81d4fae-7dec-11d0-a765-00a0c91e6bf6";
  const std::string aor = "sip:gr" + std::to_string(++mAor) + "@biloxi.example.com";
  std::vector<uint64_t> regs;
  const char *contacts[] = {"<sip:b@192.0.2.2>;q=0.9",
                            "<sip:a@192.0.2.1>;+sip.instance=\"<urn:uuid:00000000-0000-1000-8000-000a95a0e128>\"",
                            nullptr};
  std::string withA = "<sip:c@192.0.2.3>;+sip.instance=\"<" + a + ">\";q=0.1";
  contacts[2] = withA.c_str();
  for (int i = 0; i < 3; i++) {
    BcmSRegCTX *r = binding(aor.c_str(), contacts[i], "sip:t" + std::to_string(i) + "@192.0.2.9");
    ASSERT_NE(r, nullptr);
    regs.push_back(r->mBcsm.mCtxId);
  }
  const struct {
    const char *name;
    B_bcsmDir dir;
    std::string reqUri;
    int want;  // index of the binding reached, -1 none
  } cases[] = {
      {"public GRUU", BCSM_DIR_terminate, aor + ";gr=" + a, 2},
      {"public GRUU escaped", BCSM_DIR_terminate,
       aor + ";gr=urn%3Auuid%3Af81d4fae-7dec-11d0-a765-00a0c91e6bf6", 2},
      {"no such instance", BCSM_DIR_terminate, aor + ";gr=urn:uuid:11111111-2222-3333-4444-555555555555", -1},
      {"no gr", BCSM_DIR_terminate, aor, 0},
      {"originating side", BCSM_DIR_originate, aor + ";gr=" + a, 0},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.name);
    auto ctx = std::make_unique<BcmSTrCTX>();
    memset(static_cast<void *>(ctx.get()), 0, sizeof(BcmSTrCTX));
    ctx->mBcsm.mBcsmDir = k.dir;
    snprintf(ctx->mPUID, sizeof(ctx->mPUID), "%s", aor.c_str());
    const SipMsgId msg = inviteTo(k.reqUri, {}, "tr-gruu-" + std::to_string(++mAor));
    const Boolean found = qalmTrGetBindingInfo(ctx.get(), msg);
    EXPECT_EQ(found, k.want >= 0 ? uTrue : uFalse);
    EXPECT_EQ(ctx->mRegID, k.want >= 0 ? regs[static_cast<size_t>(k.want)] : 0u);
  }
}

TEST_F(QalmCallForkTest, RestoredBindingsAreOrderedToo) {
  CscfRestorInfo items[3];
  memset(items, 0, sizeof(items));
  snprintf(items[0].mContact, sizeof(items[0].mContact), "%s", "<sip:r0@192.0.2.20>;q=0.3");
  // A restored contact beyond 128 characters is reached whole, as registered.
  const std::string r1 = "sip:r1@192.0.2.21;pn-provider=apns;pn-prid=" + std::string(150, 'f');
  snprintf(items[1].mContact, sizeof(items[1].mContact), "<%s>;q=0.9", r1.c_str());
  SipRegAssocUriList *irs = nullptr;
  const BcmBcsmId restId =
      qalmSaveRestoredInfo(1, "sip:bob@biloxi.example.com", 3, items, nullptr, &irs);
  ASSERT_NE(restId, 0u);
  // One that fills its field with no end in the shared record is not used.
  BcmSRestCTX *rest = qalmFindRestoredCTX(restId);
  ASSERT_NE(rest, nullptr);
  memset(rest->mRestorInfo[2].mContact, 'x', sizeof(rest->mRestorInfo[2].mContact));
  SipCallId t = 0;
  BcmSCallCTX *c = termCtx(&t, {}, BCSM_DIR_terminate, "fork-restored");
  ASSERT_NE(c, nullptr);
  c->mFlags.mIsRestored = 1;
  c->mFlags.mIsRegistered = 1;
  c->mRegID = restId;
  qtest::LogCapture log;
  qalmCallHndlFeatPref(c);
  ASSERT_EQ(c->mForkSet.mLegCnt, 2u);
  EXPECT_EQ(c->mForkSet.mLegs[0].mRegID, bcmUtilChgInstId(restId, 1));
  EXPECT_EQ(c->mForkSet.mLegs[1].mRegID, bcmUtilChgInstId(restId, 0));
  EXPECT_TRUE(log.has("contact(2) not terminated"));
  // The restored leg connects to its contact.
  nextHop(c->mForkSet.mLegs[0], 5070);
  const std::string inv = connect(c, 0);
  EXPECT_EQ(startOf(inv), "INVITE " + r1 + " SIP/2.0");
}

TEST_F(QalmCallForkTest, ConstructTargetHoldsTheSetToFive) {
  std::vector<uint64_t> regs;
  BcmSCallCTX *c = forked({kQalmForkRfcBinds[0], kQalmForkRfcBinds[4]}, &regs);
  ASSERT_NE(c, nullptr);
  TargetSet set;
  memset(&set, 0, sizeof(set));
  constructTarget(&set, &c->mForkSet);
  ASSERT_EQ(set.mCnt, 2u);
  EXPECT_EQ(set.mSets[0].mUserPtr, regs[0]);
  EXPECT_STREQ(set.mSets[0].mContact, kQalmForkRfcBinds[0].contact.c_str());
  EXPECT_FLOAT_EQ(set.mSets[0].mQ, 0.2f);
  // A count beyond the set from the shared record.
  c->mForkSet.mLegCnt = 6;
  qtest::LogCapture log;
  constructTarget(&set, &c->mForkSet);
  EXPECT_EQ(set.mCnt, 0u);
  EXPECT_TRUE(log.has("too many Fork set count(6)"));
  // The ordering then leaves the legs as they were.
  qalmCallHndlFeatPref(c);
  EXPECT_EQ(c->mForkSet.mLegCnt, 0u);
  EXPECT_EQ(c->mFlags.mIsRegistered, 0u);
}

// ---- forking mode

TEST_F(QalmCallForkTest, ModeByRequestDispositionAndConfiguration) {
  const struct {
    const char *name;
    const char *disposition;  // null: no header
    bool configSeq;
    uint32_t legs;
    bool seq, par;
  } cases[] = {
      {"none, configured parallel", nullptr, false, 2, false, true},
      {"none, configured sequential", nullptr, true, 2, true, false},
      {"no-fork", "no-fork", true, 3, false, false},
      {"sequential", "sequential", false, 2, true, false},
      {"parallel", "parallel", true, 2, false, true},
      {"one contact: never forked", "parallel", false, 1, false, false},
      {"one contact, configured sequential", nullptr, true, 1, false, false},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.name);
    uror->mIsSequentialFork = k.configSeq ? uTrue : uFalse;
    Headers h;
    if (k.disposition != nullptr) h.push_back({"Request-Disposition", k.disposition});
    std::vector<QalmForkBind> binds(kQalmForkRfcBinds.begin(), kQalmForkRfcBinds.begin() + k.legs);
    std::vector<uint64_t> regs;
    BcmSCallCTX *c = forked(binds, &regs, h);
    ASSERT_NE(c, nullptr);
    qalmCallCheckFork(c);
    EXPECT_EQ(c->mFlags.mIsSequentialFork, k.seq ? 1u : 0u);
    EXPECT_EQ(c->mFlags.mIsParallelFork, k.par ? 1u : 0u);
    endCtx(c);
  }
}

// ---- connecting, answering, cancelling

TEST_F(QalmCallForkTest, ForkedInvitesCarryTheContactPathAndCalledParty) {
  // A user part longer than the message model holds does not decode: the Request-URI stays as
  // it was and the INVITE still leaves.
  const std::string longContact = "sip:" + std::string(300, 'l') + "@192.0.2.5";
  // RFC 8599: a device woken by push, about 300 characters, registered without any parameter
  // that sets contact information.
  const std::string push =
      "sip:bob@192.0.2.8:5062;pn-provider=fcm;pn-prid=eH2Vvq0CRkaY7Qm3cDfF0p:APA91bF" +
      std::string(150, 'k') + ";pn-param=lab-project-1234567890.push.example";
  const std::vector<QalmForkBind> binds = {
      {"<sip:bob@192.0.2.7:5062;transport=udp>;+sip.instance=\"<urn:uuid:1>\";expires=600", -1,
       "<sip:pcscf.visited.example.net;lr>", 1},
      {"<" + push + ">;audio", -1, "", 0},
      {"sip:bob@192.0.2.10:5070;audio", -1, "", 1},
      {longContact, -1, "", 1},
      // RFC 5626: an outbound flow; the display name holds what would end a URI elsewhere.
      {"\"B<o>b;\\\"\" <sip:bob@192.0.2.11:5060;transport=udp;ob>;reg-id=1;"
       "+sip.instance=\"<urn:uuid:2>\"",
       -1, "", 0},
  };
  std::vector<uint64_t> regs;
  BcmSCallCTX *c = forked(binds, &regs);
  ASSERT_NE(c, nullptr);
  for (uint32_t i = 0; i < 5; i++) nextHop(c->mForkSet.mLegs[i], static_cast<uint16_t>(5071 + i));
  const struct {
    uint32_t leg;
    std::string start;
    const char *route;
  } cases[] = {
      // The URI inside <>, the Path as the topmost Route.
      {0, "INVITE sip:bob@192.0.2.7:5062;transport=udp SIP/2.0",
       "<sip:pcscf.visited.example.net;lr>"},
      // The contact as registered, with the parameters the typed URI has no field for.
      {1, "INVITE " + push + " SIP/2.0", ""},
      // No <>: the parameters are the Contact's, not the URI's.
      {2, "INVITE sip:bob@192.0.2.10:5070 SIP/2.0", ""},
      {3, "INVITE sip:bob@biloxi.example.com SIP/2.0", ""},
      {4, "INVITE sip:bob@192.0.2.11:5060;transport=udp;ob SIP/2.0", ""},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.leg);
    qtest::LogCapture log;
    const std::string inv = connect(c, k.leg);
    if (k.leg == 3) {
      EXPECT_TRUE(log.has("cutted contact[" + longContact + "]"));
      EXPECT_TRUE(log.has("Change ReqURI(" + longContact + ") fail"));
    }
    ASSERT_FALSE(inv.empty());
    EXPECT_EQ(startOf(inv), k.start);
    EXPECT_EQ(line(inv, "Route"), k.route);
    EXPECT_EQ(line(inv, "P-Called-Party-ID"), "sip:bob@biloxi.example.com");
    EXPECT_EQ(mStack->mRelayed.back().mTpInfo.mRemoteAddr.mPort, 5071 + k.leg);
    const SipCallId call = c->mForkSet.mLegs[k.leg].mLegID;
    ASSERT_NE(call, 0u);
    EXPECT_EQ(qalmCallGetLegID(c, call),
              qalmCallMakeLegID(bcmLeg_physical, LEG_TYPE_orig, k.leg, true));
  }
  // The saved INVITE is not changed by the forks.
  EXPECT_TRUE(hdr(c->mSaveMsg, "P-Called-Party-ID").empty());
}

TEST_F(QalmCallForkTest, ConnectRefusals) {
  std::vector<uint64_t> regs;
  BcmSCallCTX *c = forked({kQalmForkRfcBinds[0], kQalmForkRfcBinds[1]}, &regs);
  ASSERT_NE(c, nullptr);
  const uint32_t before = calls();
  Boolean ok = uTrue;
  {
    qtest::LogCapture log;
    EXPECT_EQ(connect(c, 0, &ok), "");
    EXPECT_EQ(ok, uFalse);
    EXPECT_TRUE(log.has("Leg(0) have no next hop"));
  }
  {
    nextHop(c->mForkSet.mLegs[1], 5060);
    c->mForkSet.mLegs[1].mRegID ^= 1ull << 40;
    qtest::LogCapture log;
    EXPECT_EQ(connect(c, 1, &ok), "");
    EXPECT_TRUE(log.has("qalmRegFindCTX("));
  }
  {
    // A leg index beyond the set names no slot.
    BcmForkLeg stray = c->mForkSet.mLegs[0];
    nextHop(stray, 5060);
    stray.mID = 7;
    const SipMsgId copy = savedCopy(c);
    qtest::LogCapture log;
    EXPECT_EQ(qalmCallTryConnect(c, &stray, copy), uFalse);
    EXPECT_TRUE(log.has("invalid Leg(7) >= max(5)"));
    sipMsgDelete(copy);
  }
  {
    // A restored target that is gone.
    c->mFlags.mIsRestored = 1;
    nextHop(c->mForkSet.mLegs[0], 5060);
    qtest::LogCapture log;
    EXPECT_EQ(connect(c, 0, &ok), "");
    EXPECT_TRUE(log.has("qalmFindRestoredInfo("));
    c->mFlags.mIsRestored = 0;
  }
  EXPECT_EQ(calls(), before);
  EXPECT_EQ(c->mForkSet.mLegs[0].mLegID, 0u);
}

TEST_F(QalmCallForkTest, AnAnswerMakesTheOLegAndTheOthersAreCancelledOnce) {
  std::vector<uint64_t> regs;
  BcmSCallCTX *c =
      forked({kQalmForkRfcBinds[0], kQalmForkRfcBinds[3], kQalmForkRfcBinds[4]}, &regs);
  ASSERT_NE(c, nullptr);
  std::vector<std::string> invs;
  for (uint32_t i = 0; i < 3; i++) {
    nextHop(c->mForkSet.mLegs[i], static_cast<uint16_t>(5081 + i));
    invs.push_back(connect(c, i));
    ASSERT_FALSE(invs.back().empty());
    ASSERT_EQ(push(farResponse(invs.back(), 180, "fork" + std::to_string(i))), sipRtn_OK);
  }
  const BcmLegID leg1 = qalmCallMakeLegID(bcmLeg_physical, LEG_TYPE_orig, 1, true);
  const SipCallId answering = c->mForkSet.mLegs[1].mLegID;
  EXPECT_EQ(qalmCallHaveOtherFork(c, leg1), uTrue);
  ASSERT_EQ(push(farResponse(invs[1], 200, "fork1")), sipRtn_OK);
  ASSERT_EQ(qalmCallDetOrigLeg(c, leg1), uTrue);
  EXPECT_EQ(c->mLegID[LEG_TYPE_orig], answering);
  EXPECT_EQ(c->mForkSet.mLegs[1].mLegID, 0u);
  EXPECT_EQ(c->mFlags.mIsDetOrigLeg, 1u);
  EXPECT_EQ(c->mRegID, regs[1]);
  EXPECT_STREQ(c->mOgtAddr.mIP, "198.51.100.9");
  EXPECT_EQ(c->mOgtAddr.mPort, 5082);
  EXPECT_EQ(qalmCallGetOppLegID(c, var.mTermLegID), var.mOrigLegID);
  // The others are cancelled, each once.
  size_t from = mark();
  EXPECT_EQ(qalmCallCancelFork(c), uTrue);
  std::vector<std::string> cancels = relayedSince(from, "CANCEL ");
  ASSERT_EQ(cancels.size(), 2u);
  EXPECT_EQ(mStack->mRelayed[from].mTpInfo.mRemoteAddr.mPort, 5081);
  EXPECT_EQ(c->mForkSet.mLegs[0].mFlags.mIsCanceled, 1u);
  EXPECT_EQ(c->mForkSet.mLegs[2].mFlags.mIsCanceled, 1u);
  EXPECT_NE(c->mForkSet.mLegs[0].mLegID, 0u);  // kept until the call ends
  from = mark();
  EXPECT_EQ(qalmCallCancelFork(c), uTrue);
  EXPECT_TRUE(relayedSince(from, "CANCEL ").empty());
  // A second answer of the same leg is refused: it holds no call any more.
  qtest::LogCapture log;
  EXPECT_EQ(qalmCallDetOrigLeg(c, leg1), uFalse);
  EXPECT_TRUE(log.has("Invalid LegID(1010101)"));
  EXPECT_EQ(qalmCallDetOrigLeg(c, qalmCallMakeLegID(bcmLeg_physical, LEG_TYPE_orig, 5, true)),
            uFalse);
}

TEST_F(QalmCallForkTest, CallersCancelReachesEveryPendingFork) {
  std::vector<uint64_t> regs;
  BcmSCallCTX *c = forked({kQalmForkRfcBinds[0], kQalmForkRfcBinds[3]}, &regs);
  ASSERT_NE(c, nullptr);
  for (uint32_t i = 0; i < 2; i++) {
    nextHop(c->mForkSet.mLegs[i], static_cast<uint16_t>(5091 + i));
    const std::string inv = connect(c, i);
    ASSERT_FALSE(inv.empty());
    ASSERT_EQ(push(farResponse(inv, 180, "f" + std::to_string(i))), sipRtn_OK);
  }
  // The opposite of Alice's leg is the whole fork set while no leg has answered.
  size_t from = mark();
  EXPECT_EQ(
      qalmCallProxy(c, qalmCallEvtOf(sipCallEvtId_Canceled), var.mTermLegID, 0, sipMethod_CANCEL),
      uTrue);
  EXPECT_EQ(relayedSince(from, "CANCEL ").size(), 2u);
  from = mark();
  EXPECT_EQ(
      qalmCallProxy(c, qalmCallEvtOf(sipCallEvtId_Canceled), var.mTermLegID, 0, sipMethod_CANCEL),
      uTrue);
  EXPECT_TRUE(relayedSince(from, "CANCEL ").empty());
}

// The CANCEL of each fork and the ACK to its 487 repeat the Request-URI its INVITE left with
// (RFC 3261 9.1, 17.1.1.3): push and outbound contacts are known by their URI parameters.
TEST_F(QalmCallForkTest, CancelsAndAcksOfTheForksRepeatTheirInvitesRequestUri) {
  const std::vector<std::string> uris = {
      "sip:user3@127.0.0.1:5214;transport=udp;pn-provider=apns;pn-prid=00fc13adff78512;"
      "pn-param=ABCD1234.com.example.voip;ob",
      "sip:user3@127.0.0.1:5214;pn-provider=fcm;pn-prid=tok;ob",
      "sip:bob@[2001:db8::10]:5080;transport=udp;ob",
  };
  std::vector<QalmForkBind> binds;
  for (const std::string &u : uris) binds.push_back({"<" + u + ">;reg-id=1", -1, "", 0});
  std::vector<uint64_t> regs;
  BcmSCallCTX *c = forked(binds, &regs);
  ASSERT_NE(c, nullptr);
  std::vector<std::string> invs;
  for (uint32_t i = 0; i < uris.size(); i++) {
    nextHop(c->mForkSet.mLegs[i], static_cast<uint16_t>(5101 + i));
    invs.push_back(connect(c, i));
    ASSERT_EQ(startOf(invs.back()), "INVITE " + uris[i] + " SIP/2.0");
    ASSERT_EQ(push(farResponse(invs.back(), 180, "f" + std::to_string(i))), sipRtn_OK);
  }
  size_t from = mark();
  EXPECT_EQ(
      qalmCallProxy(c, qalmCallEvtOf(sipCallEvtId_Canceled), var.mTermLegID, 0, sipMethod_CANCEL),
      uTrue);
  const std::vector<std::string> cancels = relayedSince(from, "CANCEL ");
  ASSERT_EQ(cancels.size(), uris.size());
  for (uint32_t i = 0; i < uris.size(); i++) {
    EXPECT_EQ(startOf(cancels[i]), "CANCEL " + uris[i] + " SIP/2.0");
    from = mark();
    ASSERT_EQ(push(farResponse(invs[i], 487, "f" + std::to_string(i))), sipRtn_OK);
    EXPECT_EQ(startOf(lastSent(from, "ACK ")), "ACK " + uris[i] + " SIP/2.0");
  }
}

TEST_F(QalmCallForkTest, ALegWhoseCancelCannotBeBuiltIsEndedAtOnce) {
  std::vector<uint64_t> regs;
  BcmSCallCTX *c = forked({kQalmForkRfcBinds[0], kQalmForkRfcBinds[3]}, &regs);
  ASSERT_NE(c, nullptr);
  // A call that never sent its INVITE has nothing to cancel.
  SipCallId idle = 0;
  ASSERT_EQ(sipCallCreate(&idle, tp, nullptr), sipRtn_OK);
  qalmCallSaveLeg(c, qalmCallMakeLegID(bcmLeg_physical, LEG_TYPE_orig, 0, true), idle);
  const uint32_t before = calls();
  // Counts beyond the set from the shared record are held to it.
  c->mForkSet.mLegCnt = 200;
  qtest::LogCapture log;
  EXPECT_EQ(qalmCallCancelFork(c), uTrue);
  EXPECT_EQ(c->mForkSet.mLegs[0].mLegID, 0u);
  EXPECT_EQ(c->mForkSet.mLegs[0].mFlags.mIsCanceled, 1u);
  EXPECT_EQ(calls(), before - 1);
  EXPECT_TRUE(log.has("Make CANCEL request fail") || log.has("sipCallCancel("));
  EXPECT_EQ(qalmCallHaveOtherFork(c, qalmCallMakeLegID(bcmLeg_physical, LEG_TYPE_orig, 1, true)),
            uFalse);
  c->mForkSet.mLegCnt = 2;
}

}  // namespace

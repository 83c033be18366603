// A watcher of a user's registration over the real stack, with the registration itself made,
// refreshed and ended by the UE's REGISTERs through the registrar core and the application's
// state machine (the HSS the Diameter-interface role): SUBSCRIBE reg answered 200, the first
// NOTIFY after the manager's Subscribed with the registered contact, and after a refresh the
// final one for the de-registration.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "QalmSubsEnv.h"
#include "app/QALM/Qalm3rdReg.h"
#include "app/QALM/QalmEntry.h"
#include "app/QALM/QalmSubs.h"
#include "base/Bk/BkTTm.h"
#include "cscf/CscfCom/CcSysParaShm.h"
#include "sim/failcodewriter/SimFailCodeWriter.h"
#include "sim/sysparawriter/SysParaWriter.h"
#include "support/SysvIpc.h"

namespace {

using qalmsubstest::gRelayed;

constexpr const char *kBob = "sip:bob@home1.net";

class QalmSubsRegRoadTest : public qalmsubstest::SubsEnv {
 protected:
  void SetUp() override {
    SubsEnv::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_EQ(bkTTmInit(world, TTM_10Msec), bkRtn_SUCCESS);
    qalmsubstest::gRegEvtFn = qalmRegEvtRecvFn;
    qalmsubstest::gOnSubsEvt = [](const qalmsubstest::SubsEvt &e, SipTpInfo *tp, char *text,
                                  uint16_t len) {
      qalmSubsEvtRecvFn(e.mSubsId, e.mEvt, e.mMsgId, tp, text, len);
    };
    ASSERT_TRUE(para.create(paraGuard.key(), {qalmsubstest::kClust}));
    ASSERT_TRUE(para.setSystemInfo(systemInfoType_networkId, "home1.net"));
    R_CSCF_LD_INFO ld;
    memset(&ld, 0, sizeof(ld));
    ld.VCID = qalmsubstest::kClust;
    ld.C_SYS_TYPE = SysType_scscf;
    snprintf(ld.C_SYSTEM_DOMAIN, sizeof(ld.C_SYSTEM_DOMAIN), "%s", "scscf1.home1.net");
    ASSERT_TRUE(para.setLdInfo(ld));
    para.complete();
    ASSERT_TRUE(para.addHomeDomain("home1.net", 4));
    gSysParaShm = para.holder();
    ASSERT_TRUE(fc.create(fcGuard.key(), {qalmsubstest::kClust}));
    ASSERT_TRUE(fc.setSipStatusCode(SC_200_Ok, FC_normal_release, CS_UNDEFINED_CAUSE));
    fc.complete();
    gFailCodeShm = fc.holder();
    ASSERT_EQ(mUror->mInitBcsm(BCSM_TYPE_reg, regPICFunc), uTrue);
    snprintf(mUror->mMyIP, sizeof(mUror->mMyIP), "%s", "192.0.2.10");
    mUror->mMyOrigPort = 5060;
    for (IpcMsgHandler &row : mCx) ASSERT_EQ(ipcRegMsgHandler(&row, entity), ipcRtn_SUCCESS);
    SimVeve::Rule r;
    r.mPuid = "sip:bob@";
    r.mPrid = "bob@home1.net";
    r.mProfile = {{{kBob, false, ""}}};
    snprintf(r.mChrgAddr.mPriEvtChrgFnc, sizeof(r.mChrgAddr.mPriEvtChrgFnc), "%s",
             "ecf1.home1.net");
    veve.mRules = {r};
  }
  void TearDown() override {
    gFailCodeShm = nullptr;
    gSysParaShm = nullptr;
    SubsEnv::TearDown();
    fc.close();
    para.close();
  }

  // bob's REGISTER from his UE through the P-CSCF; cseq counts the registration's requests.
  static std::string registerText(int cseq, const std::string &extra = "",
                                  const std::string &contact = "<sip:bob@192.0.2.4:5060>",
                                  const std::string &callId = "bob-reg-1") {
    return "REGISTER sip:home1.net SIP/2.0\r\n"
           "Via: SIP/2.0/UDP 198.51.100.1:5060;branch=z9hG4bKreg" +
           std::to_string(cseq) +
           "\r\n"
           "Max-Forwards: 70\r\n"
           "From: <sip:bob@home1.net>;tag=r7\r\nTo: <sip:bob@home1.net>\r\n"
           "Call-ID: " + callId + "\r\nCSeq: " +
           std::to_string(cseq) +
           " REGISTER\r\n"
           "Contact: " + contact +
           "\r\n"
           "Authorization: Digest username=\"bob@home1.net\", realm=\"home1.net\", nonce=\"\", "
           "uri=\"sip:home1.net\", response=\"\"\r\n"
           "P-Charging-Vector: icid-value=AyretyU0dm;orig-ioi=home1.net\r\n"
           "Path: <sip:term@pcscf1.home1.net;lr>\r\n"
           "P-Visited-Network-ID: home1.net\r\n" +
           extra + "Content-Length: 0\r\n\r\n";
  }
  // The REGISTER's final answer (its start line and the whole text).
  std::string answered(int cseq, const std::string &extra = "",
                       const std::string &contact = "<sip:bob@192.0.2.4:5060>",
                       const std::string &callId = "bob-reg-1") {
    const size_t from = gRelayed.size();
    EXPECT_EQ(push(registerText(cseq, extra, contact, callId)), sipRtn_OK);
    until([&] { return !relayedSince(from, "SIP/2.0 ").empty(); });
    const std::vector<std::string> v = relayedSince(from, "SIP/2.0 ");
    return v.empty() ? "" : v[0];
  }
  // The NOTIFYs relayed from index from on, each answered 200 as the watcher would.
  std::vector<std::string> notifies(size_t from) {
    until([&] { return !relayedSince(from, "NOTIFY ").empty(); });
    run(100);
    std::vector<std::string> v = relayedSince(from, "NOTIFY ");
    for (const std::string &n : v) push(answer(n, 200));
    return v;
  }
  static std::string answer(const std::string &req, int code) {
    std::string t = "SIP/2.0 " + std::to_string(code) + " Answer\r\n";
    for (const char *h : {"Via", "From", "To", "Call-ID", "CSeq"})
      t += std::string(h) + ": " + header(req, h) + "\r\n";
    return t + "Content-Length: 0\r\n\r\n";
  }

  SimSysParaWriter para;
  SimFailCodeWriter fc;
  qtest::ShmGuard paraGuard{qtest::sysvTestKey()};
  qtest::ShmGuard fcGuard{qtest::sysvTestKey()};
  // The de-registrations the HSS was sent after the first from.
  std::vector<CSCF_rqCxDeRegNotifyStruct> deregs(size_t from) const {
    std::vector<CSCF_rqCxDeRegNotifyStruct> v;
    size_t i = 0;
    for (const SimVeve::Msg &m : veve.mRequests)
      if (i++ >= from && m.id() == CSCF_rqCxDeRegNotify)
        v.push_back(m.as<CSCF_rqCxDeRegNotifyStruct>());
    return v;
  }
  // The identities whose registration a watcher's first NOTIFY lists, in order.
  std::vector<std::string> watched() {
    const size_t from = gRelayed.size();
    const std::string callId = "w" + std::to_string(++mWatchers);
    EXPECT_EQ(push(qalmsubstest::SubsEnv::subscribe(
                  kBob, callId, 1, std::string("P-Asserted-Identity: <") + kBob + ">\r\n")),
              sipRtn_OK);
    std::vector<std::string> n;
    for (const std::string &t : notifies(from))
      if (header(t, "Call-ID") == callId) n.push_back(t);
    std::vector<std::string> aors;
    EXPECT_EQ(n.size(), 1u);
    if (n.empty()) return aors;
    const std::string doc = body(n[0]);
    const std::string tag = "<registration aor=\"";
    for (size_t at = doc.find(tag); at != std::string::npos; at = doc.find(tag, at + 1)) {
      const size_t b = at + tag.size();
      aors.push_back(doc.substr(b, doc.find('"', b) - b));
    }
    return aors;
  }
  // Ten identities of 110 octets or so, in two service profiles: with a contact of 1,500
  // octets written into a document, past what a NOTIFY carries.
  static std::vector<std::vector<SimVeve::Identity>> tenIdentities() {
    std::vector<SimVeve::Identity> set;
    for (int i = 0; i < 10; i++)
      set.push_back({i == 0 ? std::string(kBob)
                            : "sip:bob" + std::to_string(i) + std::string(100, 'x') + "@home1.net",
                     false, ""});
    return {{set.begin(), set.begin() + 5}, {set.begin() + 5, set.end()}};
  }
  static const std::string &wideContact() {
    static const std::string c = "<sip:bob@192.0.2.4:5060;p=" + std::string(300, '&') + ">";
    return c;
  }

  int mWatchers = 0;
  IpcMsgHandler mCx[3] = {
      {"CSCF_rsCxRegNotify", CSCF_rsCxRegNotify, ipcCxMsgHandler, nullptr},
      {"CSCF_rsCxDeRegNotify", CSCF_rsCxDeRegNotify, ipcCxMsgHandler, nullptr},
      {"CSCF_rqCxUserProfileUpdate", CSCF_rqCxUserProfileUpdate, ipcCxMsgHandler, nullptr}};
};

TEST_F(QalmSubsRegRoadTest, AWatcherHearsOfTheRegistrationAndItsEndByTheUe) {
  const std::string first = answered(1);
  ASSERT_EQ(first.rfind("SIP/2.0 200 OK\r\n", 0), 0u) << first;

  size_t from = gRelayed.size();
  ASSERT_EQ(push(qalmsubstest::SubsEnv::subscribe(
                kBob, "w1", 1, std::string("P-Asserted-Identity: <") + kBob + ">\r\n")),
            sipRtn_OK);
  EXPECT_EQ(relayedSince(from, "SIP/2.0 200").size(), 1u);
  std::vector<std::string> n = notifies(from);
  ASSERT_EQ(n.size(), 1u);
  EXPECT_EQ(header(n[0], "Subscription-State").rfind("active", 0), 0u) << n[0];
  EXPECT_NE(body(n[0]).find("<registration aor=\"sip:bob@home1.net\""), std::string::npos) << n[0];
  EXPECT_NE(body(n[0]).find("<uri>sip:bob@192.0.2.4:5060</uri>"), std::string::npos) << n[0];

  // The UE refreshes; the registrar tells watchers nothing of a refresh.
  const std::string refresh = answered(2);
  ASSERT_EQ(refresh.rfind("SIP/2.0 200 OK\r\n", 0), 0u) << refresh;

  // The UE de-registers: the final NOTIFY shows the registration ended.
  from = gRelayed.size();
  const std::string last = answered(3, "Expires: 0\r\n");
  ASSERT_EQ(last.rfind("SIP/2.0 200 OK\r\n", 0), 0u) << last;
  n = notifies(from);
  ASSERT_EQ(n.size(), 1u);
  EXPECT_EQ(header(n[0], "Subscription-State"), "terminated;reason=deactivated") << n[0];
  EXPECT_NE(body(n[0]).find("event=\"unregistered\""), std::string::npos) << n[0];
}

// One identity whatever its spelling (RFC 3261 19.1.4: the host in any case, an unreserved
// character escaped or not): a watcher whose SUBSCRIBE names it one way hears of the end of a
// registration whose REGISTER and de-REGISTER name it another (RFC 3680 5.2, 6).
TEST_F(QalmSubsRegRoadTest, AWatcherHearsOfARegistrationWhateverSpellingEachRequestGivesIt) {
  const struct {
    const char *subscribe;  // the SUBSCRIBE's Request-URI
    const char *reg;        // the REGISTER's To
    const char *dereg;      // the de-REGISTER's To
  } cases[] = {
      {kBob, kBob, kBob},
      {"sip:bob@HOME1.NET", kBob, kBob},
      {"sip:%62ob@Home1.Net", kBob, kBob},
      {kBob, "sip:bob@HOME1.NET", kBob},
      {kBob, kBob, "sip:bob@Home1.net"},
      {kBob, "sip:%62ob@HOME1.NET", "sip:%62ob@HOME1.NET"},
      {"sip:bob@HOME1.NET", "sip:bob@home1.NET", "sip:bob@Home1.net"},
  };
  int cseq = 0;
  int n = 0;
  for (const auto &k : cases) {
    SCOPED_TRACE(std::string("SUBSCRIBE ") + k.subscribe + ", REGISTER To " + k.reg +
                 ", de-REGISTER To " + k.dereg);
    const std::string callId = "bob-case-" + std::to_string(++n);
    auto to = [](const char *uri) { return std::string("To: <") + uri + ">\r\n"; };
    auto reg = [&](const char *uri, const std::string &extra) {
      std::string t = registerText(++cseq, extra, "<sip:bob@192.0.2.4:5060>", callId);
      t.replace(t.find("To: <sip:bob@home1.net>\r\n"), strlen("To: <sip:bob@home1.net>\r\n"),
                to(uri));
      const size_t from = gRelayed.size();
      EXPECT_EQ(push(t), sipRtn_OK);
      until([&] { return !relayedSince(from, "SIP/2.0 ").empty(); });
      const std::vector<std::string> v = relayedSince(from, "SIP/2.0 ");
      return v.empty() ? std::string() : v[0];
    };
    const std::string first = reg(k.reg, "");
    ASSERT_EQ(first.rfind("SIP/2.0 200 OK\r\n", 0), 0u) << first;
    size_t from = gRelayed.size();
    const std::string watcher = "wc" + std::to_string(n);
    ASSERT_EQ(push(qalmsubstest::SubsEnv::subscribe(
                  k.subscribe, watcher, 1, std::string("P-Asserted-Identity: <") + kBob + ">\r\n")),
              sipRtn_OK);
    EXPECT_EQ(relayedSince(from, "SIP/2.0 200").size(), 1u);
    std::vector<std::string> got = notifies(from);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_NE(body(got[0]).find("<uri>sip:bob@192.0.2.4:5060</uri>"), std::string::npos) << got[0];
    from = gRelayed.size();
    const std::string last = reg(k.dereg, "Expires: 0\r\n");
    ASSERT_EQ(last.rfind("SIP/2.0 200 OK\r\n", 0), 0u) << last;
    got = notifies(from);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(header(got[0], "Call-ID"), watcher);
    EXPECT_NE(body(got[0]).find("event=\"unregistered\""), std::string::npos) << got[0];
    run(1000);
  }
}

// A global number whose registration the HSS knows in local form (a numbering-plan row: +82 is
// 0 here): the watcher of the number as its REGISTER names it hears of the registration's end,
// whether the SUBSCRIBE names it so, or with user=phone or the host in capitals.
TEST_F(QalmSubsRegRoadTest, AWatcherOfAGlobalNumberHearsOfItsRegistrationKeptInLocalForm) {
  R_CSCF_NUM_PLAN np;
  memset(&np, 0, sizeof(np));
  np.VCID = qalmsubstest::kClust;
  np.C_NUMPLAN_IDX = 1;
  np.C_REQURI_NUM_TYPE = numPlanType_localNum;
  snprintf(np.C_COUNTRY_CODE, sizeof(np.C_COUNTRY_CODE), "%s", "82");
  snprintf(np.C_TOLL_ACCESS_CODE, sizeof(np.C_TOLL_ACCESS_CODE), "%s", "0");
  ASSERT_EQ(cscfDHSetNumPlan(&np), uTrue);
  const char *const kNum = "sip:+821012345678@home1.net";
  // The HSS is asked in local form, told of the end by the set's identities.
  SimVeve::Rule r = veve.mRules[0];
  r.mPuid = "sip:01012345678@";
  r.mProfile = {{{kNum, false, ""}}};
  SimVeve::Rule global = r;
  global.mPuid = kNum;
  veve.mRules = {r, global};
  const char *const subscribed[] = {kNum, "sip:+821012345678@home1.net;user=phone",
                                    "sip:+821012345678@HOME1.NET"};
  int cseq = 0;
  int n = 0;
  for (const char *uri : subscribed) {
    SCOPED_TRACE(uri);
    const std::string callId = "num-" + std::to_string(++n);
    auto reg = [&](const std::string &extra) {
      std::string t = registerText(++cseq, extra, "<sip:num@192.0.2.4:5060>", callId);
      const std::string to = "To: <sip:bob@home1.net>\r\n";
      t.replace(t.find(to), to.size(), std::string("To: <") + kNum + ">\r\n");
      const size_t from = gRelayed.size();
      EXPECT_EQ(push(t), sipRtn_OK);
      until([&] { return !relayedSince(from, "SIP/2.0 ").empty(); });
      const std::vector<std::string> v = relayedSince(from, "SIP/2.0 ");
      return v.empty() ? std::string() : v[0];
    };
    const std::string first = reg("");
    ASSERT_EQ(first.rfind("SIP/2.0 200 OK\r\n", 0), 0u) << first;
    size_t from = gRelayed.size();
    const std::string watcher = "wn" + std::to_string(n);
    ASSERT_EQ(push(qalmsubstest::SubsEnv::subscribe(
                  uri, watcher, 1, std::string("P-Asserted-Identity: <") + kNum + ">\r\n")),
              sipRtn_OK);
    EXPECT_EQ(relayedSince(from, "SIP/2.0 200").size(), 1u);
    std::vector<std::string> got = notifies(from);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_NE(body(got[0]).find("<uri>sip:num@192.0.2.4:5060</uri>"), std::string::npos) << got[0];
    from = gRelayed.size();
    const std::string last = reg("Expires: 0\r\n");
    ASSERT_EQ(last.rfind("SIP/2.0 200 OK\r\n", 0), 0u) << last;
    got = notifies(from);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(header(got[0], "Call-ID"), watcher);
    EXPECT_EQ(header(got[0], "Subscription-State"), "terminated;reason=deactivated") << got[0];
    EXPECT_NE(body(got[0]).find("event=\"unregistered\""), std::string::npos) << got[0];
    run(1000);
  }
}

// A registration whose reg-event document no NOTIFY could carry (ten identities, a contact
// whose URI is 1,500 octets once escaped) is refused 403 naming the limit before its 200, its
// binding gone; the same set with a shorter contact registers, and its watcher's NOTIFY
// carries every identity with the contact whole.
TEST_F(QalmSubsRegRoadTest, ARegistrationNoNotifyCouldCarryIsRefusedNamingTheLimit) {
  std::vector<SimVeve::Identity> set;
  for (int i = 0; i < 10; i++)
    set.push_back({i == 0 ? std::string(kBob)
                          : "sip:bob" + std::to_string(i) + std::string(100, 'x') + "@home1.net",
                   false, ""});
  // Two service profiles of five: the set holds ten.
  veve.mRules[0].mProfile = {{set.begin(), set.begin() + 5}, {set.begin() + 5, set.end()}};
  const struct {
    size_t mAmps;
    std::string mStart;
  } cases[] = {
      {300, "SIP/2.0 403 Registration State Too Large (" + std::to_string(kQalmSubsXmlLen - 1) +
                " octets at most)\r\n"},
      {100, "SIP/2.0 200 OK\r\n"},
  };
  int cseq = 0;
  for (const auto &k : cases) {
    SCOPED_TRACE(k.mAmps);
    const std::string uri = "sip:bob@192.0.2.4:5060;p=" + std::string(k.mAmps, '&');
    const size_t asked = veve.mRequests.size();
    const std::string got = answered(++cseq, "", "<" + uri + ">");
    EXPECT_EQ(got.substr(0, k.mStart.size()), k.mStart) << got.substr(0, 200);
    SipRegAor2Bind binds;
    memset(&binds, 0, sizeof(binds));
    const bool registered = sipRegFindBindingByAor(kBob, qalmsubstest::kClust, &binds) == sipRtn_OK;
    EXPECT_EQ(registered, k.mStart.find(" 200 ") != std::string::npos);
    // The HSS assigned the user for the refused one: it is told the data was too much, for
    // every identity of the set, no answer wanted.
    until([&] { return !deregs(asked).empty(); }, registered ? 300 : 3000);
    const std::vector<CSCF_rqCxDeRegNotifyStruct> d = deregs(asked);
    ASSERT_EQ(d.size(), registered ? 0u : 1u);
    if (!registered) {
      EXPECT_EQ(d[0].mAssignType, cscfAssignType_DeregTooMuch);
      EXPECT_EQ(d[0].mCallID, 0u);
      ASSERT_EQ(d[0].mPUIDCnt, set.size());
      for (size_t i = 0; i < set.size(); i++) EXPECT_STREQ(d[0].mPUID[i], set[i].mPuid.c_str());
      EXPECT_STREQ(d[0].mPRID, "bob@home1.net");
    }
    if (!registered) continue;
    const size_t from = gRelayed.size();
    ASSERT_EQ(push(qalmsubstest::SubsEnv::subscribe(
                  kBob, "w1", 1, std::string("P-Asserted-Identity: <") + kBob + ">\r\n")),
              sipRtn_OK);
    const std::vector<std::string> n = notifies(from);
    ASSERT_EQ(n.size(), 1u);
    const std::string doc = body(n[0]);
    std::string esc;
    for (char c : uri) esc += c == '&' ? "&amp;" : std::string(1, c);
    for (const auto &id : set) {
      const size_t at = doc.find("<registration aor=\"" + id.mPuid + "\"");
      ASSERT_NE(at, std::string::npos) << id.mPuid << "\n" << doc;
      EXPECT_EQ(doc.find("<uri>" + esc + "</uri>", at), doc.find("<uri>", at)) << id.mPuid;
    }
  }
}

// A refresh whose server-assignment answer brings a set no NOTIFY could list with the
// contacts held, and a profile push of such a set, are refused: the set held stays, and the
// watchers' documents with it. The refresh is answered 403 naming the limit and its
// registration kept (the HSS is not told to de-register it); the push is answered too much
// data. A push of a set that fits is taken.
TEST_F(QalmSubsRegRoadTest, AProfileGrownPastWhatANotifyCarriesIsRefusedAndTheSetHeldStays) {
  ASSERT_EQ(answered(1, "", wideContact()).rfind("SIP/2.0 200 OK\r\n", 0), 0u);
  const std::vector<std::string> held = {kBob};
  ASSERT_EQ(watched(), held);

  SimVeve::Rule grown = veve.mRules[0];
  grown.mProfile = tenIdentities();
  SimVeve::Rule two = veve.mRules[0];
  two.mProfile = {{{kBob, false, ""}, {"sip:bob-two@home1.net", false, ""}}};
  const std::string tooLarge = "SIP/2.0 403 Registration State Too Large (" +
                               std::to_string(kQalmSubsXmlLen - 1) + " octets at most)\r\n";

  // The refresh.
  veve.mRules = {grown};
  size_t asked = veve.mRequests.size();
  const std::string got = answered(2, "", wideContact());
  EXPECT_EQ(got.substr(0, tooLarge.size()), tooLarge) << got.substr(0, 200);
  EXPECT_TRUE(deregs(asked).empty());
  SipRegAor2Bind binds;
  memset(&binds, 0, sizeof(binds));
  ASSERT_EQ(sipRegFindBindingByAor(kBob, qalmsubstest::kClust, &binds), sipRtn_OK);
  SipRegBindInfo info;
  memset(&info, 0, sizeof(info));
  ASSERT_EQ(sipRegGetBindingInfo(binds.mBindList[0], &info), sipRtn_OK);
  EXPECT_EQ(info.mBindState, sipRegBindState_Registered);
  EXPECT_EQ(watched(), held);

  // The pushes.
  const struct {
    const SimVeve::Rule *mRule;
    Boolean mResult;
    CscfFailCode mFail;
    std::vector<std::string> mAfter;
  } pushes[] = {
      {&grown, uFalse, cscfFC_DIAMETER_ERROR_TOO_MUCH_DATA, held},
      {&two, uTrue, cscfFC_blkErr, {kBob, "sip:bob-two@home1.net"}},
  };
  int32_t trs = 40;
  for (const auto &p : pushes) {
    SCOPED_TRACE(p.mRule->mProfile[0].size());
    asked = veve.mAnswers.size();
    ASSERT_TRUE(veve.pushProfile(*p.mRule, ++trs, entity->mMyPhID, 77));
    ASSERT_TRUE(until([&] { return veve.mAnswers.size() > asked; }));
    const SimVeve::Msg &a = veve.mAnswers.back();
    ASSERT_EQ(a.id(), CSCF_rsCxUserProfileUpdate);
    const auto rs = a.as<CSCF_rsCxUserProfileUpdateStruct>();
    EXPECT_EQ(rs.mTrsID, trs);
    EXPECT_EQ(rs.mResult, p.mResult);
    if (p.mResult == uFalse) {
      EXPECT_EQ(rs.mFailCode, p.mFail);
    }
    EXPECT_EQ(watched(), p.mAfter);
  }
}

// The twins of the refusal after the assignment. A REGISTER refused there for any cause of
// too much data gets the one 403 naming its limit: a set no binding holds (eleven identities)
// and a document no NOTIFY carries. An initial one has the assignment undone so; a refresh
// refused there, and a new binding refused while another of the user is registered, leave the
// HSS alone: the user's registration stands with its set.
TEST_F(QalmSubsRegRoadTest, ARegisterRefusedAfterTheAssignmentIsUndoneOnlyWhenItWasTheUsers) {
  const SimVeve::Rule fits = veve.mRules[0];
  std::vector<SimVeve::Identity> eleven;
  for (int i = 0; i < 11; i++)
    eleven.push_back({i == 0 ? std::string(kBob) : "sip:bob" + std::to_string(i) + "@home1.net",
                      false, ""});
  SimVeve::Rule tooMany = fits;
  tooMany.mProfile = {{eleven.begin(), eleven.begin() + 6}, {eleven.begin() + 6, eleven.end()}};
  SimVeve::Rule grown = fits;
  grown.mProfile = tenIdentities();
  const std::string tooLarge = "SIP/2.0 403 Registration State Too Large (14335 octets at most)\r\n";
  const std::string tooManyIds = "SIP/2.0 403 Too Many Identities (10 at most)\r\n";
  const struct {
    const char *mName;
    const SimVeve::Rule *mFirst;  // the profile of a registration made before, null: none
    const SimVeve::Rule *mRule;   // the profile the refused REGISTER is answered
    bool mNewBinding;             // the refused REGISTER's own Call-ID and Contact
    std::string mStart;           // its answer's start
    int mUndo;                    // the assignment type undoing it, 0: none sent
  } cases[] = {
      {"eleven identities", nullptr, &tooMany, false, tooManyIds, cscfAssignType_DeregTooMuch},
      {"a document past a NOTIFY", nullptr, &grown, false, tooLarge, cscfAssignType_DeregTooMuch},
      {"a refresh given eleven identities", &fits, &tooMany, false, tooManyIds, 0},
      {"a refresh grown past a NOTIFY", &fits, &grown, false, tooLarge, 0},
      {"a second binding past a NOTIFY", &fits, &grown, true, tooLarge, 0},
      {"a second binding given eleven identities", &fits, &tooMany, true, tooManyIds, 0},
  };
  int cseq = 0;
  for (const auto &k : cases) {
    SCOPED_TRACE(k.mName);
    // Each case in seconds of its own: one user's REGISTERs are held to a share (3) of each
    // second's limit, on the wall clock; a case sends at most three.
    const time_t was = time(nullptr);
    while (time(nullptr) == was) run(20);
    if (k.mFirst != nullptr) {
      veve.mRules = {*k.mFirst};
      ASSERT_EQ(answered(++cseq, "", wideContact()).rfind("SIP/2.0 200 OK\r\n", 0), 0u);
    }
    veve.mRules = {*k.mRule};
    const size_t asked = veve.mRequests.size();
    std::string other = wideContact();
    other.replace(other.find("192.0.2.4"), 9, "192.0.2.5");
    // A new Call-ID marked initial goes to the HSS (no Call-ID-changed shortcut).
    const std::string got = k.mNewBinding ? answered(1, "P-ZQ-Auth: 1\r\n", other, "bob-reg-2")
                                          : answered(++cseq, "", wideContact());
    EXPECT_EQ(got.substr(0, k.mStart.size()), k.mStart) << got.substr(0, 200);
    until([&] { return !deregs(asked).empty(); }, k.mUndo != 0 ? 3000 : 300);
    const std::vector<CSCF_rqCxDeRegNotifyStruct> d = deregs(asked);
    ASSERT_EQ(d.size(), k.mUndo != 0 ? 1u : 0u);
    if (k.mUndo != 0) {
      EXPECT_EQ(static_cast<int>(d[0].mAssignType), k.mUndo);
      EXPECT_EQ(d[0].mCallID, 0u);
      EXPECT_STREQ(d[0].mPUID[0], kBob);
    }
    // What was registered before stays; a refused initial one leaves nothing.
    SipRegAor2Bind binds;
    memset(&binds, 0, sizeof(binds));
    const bool registered =
        sipRegFindBindingByAor(kBob, qalmsubstest::kClust, &binds) == sipRtn_OK;
    EXPECT_EQ(registered, k.mFirst != nullptr);
    if (!registered) continue;
    EXPECT_EQ(watched(), std::vector<std::string>{kBob});
    // Its set the one it had.
    ASSERT_EQ(binds.mBindCnt, 1u);
    SipRegAssocUriList set;
    memset(&set, 0, sizeof(set));
    ASSERT_EQ(sipRegGetAssocUriList(binds.mBindList[0], &set), sipRtn_OK);
    ASSERT_EQ(set.mAssocUriCnt, 1u);
    EXPECT_STREQ(set.mAssocUriList[0], kBob);
    // Ended by the UE, for the next case.
    veve.mRules = {fits};
    ASSERT_EQ(answered(++cseq, "Expires: 0\r\n", wideContact()).rfind("SIP/2.0 200 OK\r\n", 0),
              0u);
  }
}

}  // namespace

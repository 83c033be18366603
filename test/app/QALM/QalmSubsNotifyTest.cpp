// The reginfo document and its NOTIFYs over the real registrar and subscription manager: the
// document's exact text for a two-URI identity, the contact events by registration change,
// registration states, escaping of the texts a UE or the HSS supplies, the document too large
// for its buffer given as the empty text, and the NOTIFYs of a registration change and of one
// subscription with their Subscription-State, body and charging vector.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "QalmSubsEnv.h"
#include "app/QALM/QalmSubs.h"
#include "base/Gen/GenKey.h"
#include "cscf/Vuv/BcmUtil.h"
#include "support/LogCapture.h"

namespace {

using qalmsubstest::gRelayed;

constexpr const char *kQalmSubsNotifyTestAor = "sip:bob@biloxi.example.com";
constexpr const char *kAor2 = "sip:robert@biloxi.example.com";
constexpr const char *kProlog =
    "<?xml version=\"1.0\"?>\n"
    "<reginfo xmlns=\"urn:ietf:params:xml:ns:reginfo\" version=\"0\" state=\"full\">\n";

std::string hexOf(uint64_t v) {
  char b[32];
  snprintf(b, sizeof(b), "%lx", static_cast<unsigned long>(v));
  return b;
}
std::string regId(const std::string &uri) {
  char b[16];
  snprintf(b, sizeof(b), "%x",
           genEvaHash(reinterpret_cast<const unsigned char *>(uri.data()),
                      static_cast<uint32_t>(uri.size()), 0xFFFFFFFFu));
  return b;
}
// The seconds left of a binding made to expire in 3600 s, as the document writes them while
// the test runs.
std::string steady(std::string doc) {
  for (const char *near : {"expires=\"3599\"", "expires=\"3598\""}) {
    for (size_t at = doc.find(near); at != std::string::npos; at = doc.find(near, at))
      doc.replace(at, strlen(near), "expires=\"3600\"");
  }
  return doc;
}
std::string contact(uint64_t bindId, const char *state, const char *event, const char *expires,
                    const std::string &uri) {
  return "<contact id=\"" + hexOf(bindId) + "\" state=\"" + state + "\" event=\"" + event +
         "\" expires=\"" + expires + "\">\n<uri>" + uri + "</uri>\n</contact>\n";
}

class QalmSubsNotifyTest : public qalmsubstest::SubsEnv {
 protected:
  void SetUp() override {
    SubsEnv::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    qalmsubstest::gOnSubsEvt = [this](const qalmsubstest::SubsEvt &e, SipTpInfo *, char *,
                                      uint16_t) {
      if (e.mEvt.evtId != sipSubsEvtId_Subscribing) return;
      BcmSSubsCTX *c = qalmSubsFindCTX(kQalmSubsNotifyTestAor, qalmsubstest::kClust);
      if (c == nullptr) c = qalmSubsAssignNew(kQalmSubsNotifyTestAor, qalmsubstest::kClust);
      Boolean isAS = uFalse;
      if (c != nullptr && qalmSubsSaveSubs(c, e.mSubsId, e.mMsgId) == uTrue &&
          qalmSubsChkAuth(c, e.mMsgId, &isAS) == uTrue &&
          qalmSubsAccept(c, e.mSubsId, e.mMsgId, isAS) == uTrue) {
        mSubsIds.push_back(e.mSubsId);
      }
    };
  }
  // A binding of the identity whose user value names a registration context id.
  SipRegBindCtx *bindAs(uint64_t ctxId, const char *contactText,
                        SipRegBindState st = sipRegBindState_Registered,
                        std::vector<std::string> assoc = {kQalmSubsNotifyTestAor}) {
    SipRegBindCtx *b =
        bind(kQalmSubsNotifyTestAor, contactText, "sip:bob@192.0.2.4:5060", st, 3600, assoc);
    if (b != nullptr) b->userPtr = reinterpret_cast<void *>(static_cast<uintptr_t>(ctxId));
    return b;
  }
  BcmSSubsCTX *ctx() {
    BcmSSubsCTX *c = qalmSubsFindCTX(kQalmSubsNotifyTestAor, qalmsubstest::kClust);
    return c != nullptr ? c : qalmSubsAssignNew(kQalmSubsNotifyTestAor, qalmsubstest::kClust);
  }
  // A subscription accepted on a dialog of its own; its id.
  SipSubsId subscribed(const std::string &callId, const std::string &extra = "") {
    const size_t n = mSubsIds.size();
    EXPECT_EQ(push(subscribe(kQalmSubsNotifyTestAor, callId, 1,
                             "P-Asserted-Identity: <" + std::string(kQalmSubsNotifyTestAor) +
                                 ">\r\n" + extra)),
              sipRtn_OK);
    return mSubsIds.size() == n + 1 ? mSubsIds.back() : 0;
  }

  std::vector<SipSubsId> mSubsIds;
};

TEST_F(QalmSubsNotifyTest, TheDocumentOfATwoUriIdentityAfterAProfileUpdate) {
  SipRegBindCtx *b = bindAs(0x2001, "<sip:bob@192.0.2.4:5060>", sipRegBindState_Registered,
                            {kQalmSubsNotifyTestAor, kAor2});
  ASSERT_NE(b, nullptr);
  Boolean isTerm = uTrue;
  const std::string doc =
      steady(qalmSubsMakeXML(ctx(), 0x2001, qalmSubsRegEvt_registered, &isTerm));
  EXPECT_EQ(isTerm, uFalse);
  const std::string want =
      std::string(kProlog) + "<registration aor=\"" + kQalmSubsNotifyTestAor + "\" id=\"" +
      regId(kQalmSubsNotifyTestAor) + "\" state=\"active\">\n" +
      contact(b->bindId, "active", "registered", "3600", "sip:bob@192.0.2.4:5060") +
      "</registration>\n<registration aor=\"" + kAor2 + "\" id=\"" + regId(kAor2) +
      "\" state=\"active\">\n" +
      contact(b->bindId, "active", "created", "3600", "sip:bob@192.0.2.4:5060") +
      "</registration>\n</reginfo>";
  EXPECT_EQ(doc, want);
  // The same identity gets the same registration id in every document.
  EXPECT_EQ(steady(qalmSubsMakeXML(ctx(), 0, qalmSubsRegEvt_none, nullptr)), want);
}

TEST_F(QalmSubsNotifyTest, EachContactShowsTheChangeOnlyWhereItHappened) {
  SipRegBindCtx *a = bindAs(0xA, "<sip:bob@192.0.2.4:5060>");
  SipRegBindCtx *r = bindAs(0xB, "<sip:bob@192.0.2.5:5060>");
  SipRegBindCtx *gone = bindAs(0xC, "<sip:bob@192.0.2.6:5060>", sipRegBindState_Deregistered);
  SipRegBindCtx *other = bindAs(0xD, "<sip:bob@192.0.2.7:5060>", sipRegBindState_Deregistered);
  ASSERT_TRUE(a && r && gone && other);
  const auto head = std::string(kProlog) + "<registration aor=\"" + kQalmSubsNotifyTestAor +
                    "\" id=\"" + regId(kQalmSubsNotifyTestAor) + "\" state=\"active\">\n";
  const auto tail = std::string("</registration>\n</reginfo>");
  const std::string a0 =
      contact(a->bindId, "active", "registered", "3600", "sip:bob@192.0.2.4:5060");
  const std::string r0 =
      contact(r->bindId, "active", "registered", "3600", "sip:bob@192.0.2.5:5060");
  EXPECT_EQ(steady(qalmSubsMakeXML(ctx(), 0xA, qalmSubsRegEvt_refreshed, nullptr)),
            head + contact(a->bindId, "active", "refreshed", "3600", "sip:bob@192.0.2.4:5060") +
                r0 + tail);
  EXPECT_EQ(steady(qalmSubsMakeXML(ctx(), 0xC, qalmSubsRegEvt_unregistered, nullptr)),
            head + a0 + r0 +
                contact(gone->bindId, "terminated", "unregistered", "0", "sip:bob@192.0.2.6:5060") +
                tail);
}

TEST_F(QalmSubsNotifyTest, WithoutARegisteredBindingTheRegistrationEndsOrIsNew) {
  SipRegBindCtx *b = bindAs(0xA, "<sip:bob@192.0.2.4:5060>", sipRegBindState_Deregistered);
  ASSERT_NE(b, nullptr);
  Boolean isTerm = uFalse;
  std::string doc = qalmSubsMakeXML(ctx(), 0xA, qalmSubsRegEvt_expired, &isTerm);
  EXPECT_EQ(isTerm, uTrue);
  EXPECT_NE(doc.find("state=\"terminated\">\n<contact id=\"" + hexOf(b->bindId) +
                     "\" state=\"terminated\" event=\"expired\" expires=\"0\">"),
            std::string::npos)
      << doc;
  isTerm = uFalse;
  doc = qalmSubsMakeXML(ctx(), 0, qalmSubsRegEvt_none, &isTerm);
  EXPECT_EQ(isTerm, uFalse);
  EXPECT_EQ(doc, std::string(kProlog) + "<registration aor=\"" + kQalmSubsNotifyTestAor +
                     "\" id=\"" + regId(kQalmSubsNotifyTestAor) +
                     "\" state=\"init\">\n</registration>\n</reginfo>");
}

TEST_F(QalmSubsNotifyTest, TextsFromTheUeAndTheHssAreEscaped) {
  SipRegBindCtx *b =
      bindAs(0xA, "\"<evil/>\" <sip:bob@192.0.2.4;x='1'&y=\"2\";p=</uri>;expires=60",
             sipRegBindState_Registered, {"sip:a&b<c>@biloxi.example.com"});
  ASSERT_NE(b, nullptr);
  const std::string doc = qalmSubsMakeXML(ctx(), 0, qalmSubsRegEvt_none, nullptr);
  EXPECT_EQ(doc.find("<evil/>"), std::string::npos) << doc;
  EXPECT_NE(doc.find("<registration aor=\"sip:a&amp;b&lt;c&gt;@biloxi.example.com\" id=\"" +
                     regId("sip:a&b<c>@biloxi.example.com") + "\""),
            std::string::npos)
      << doc;
  EXPECT_NE(doc.find("<uri>sip:bob@192.0.2.4;x=&apos;1&apos;&amp;y=&quot;2&quot;;p=&lt;/uri"
                     "</uri>"),
            std::string::npos)
      << doc;
}

// A binding holds a Contact of up to 1,023 octets: the document carries its URI whole, every
// parameter in its place, in each form a Contact takes; making it writes no operator's line.
TEST_F(QalmSubsNotifyTest, AContactIsCarriedWholeAsItsBindingHoldsIt) {
  const std::string head = "sip:bob@192.0.2.4:5060;ob;transport=tcp;x=";
  const std::string inst = ";+sip.instance=\"<urn:uuid:00000000-0000-1000-8000-000a95a0e128>\"";
  const std::string longUri = head + std::string(1023 - 2 - head.size() - inst.size(), 'p');
  const std::string midUri = head + std::string(300 - head.size(), 'q');
  const struct {
    const char *mName;
    std::string mUri;
    std::string mText;  // as the binding holds it
  } cases[] = {
      {"name-addr of 1,023 octets", longUri, "<" + longUri + ">" + inst},
      {"display name, the URI 300 octets", midUri,
       "\"Bob \\\"B\\\"\" <" + midUri + ">" + inst},
      {"addr-spec, its header parameters after it", "sip:bob@192.0.2.5:5060",
       "sip:bob@192.0.2.5:5060;expires=60" + inst},
  };
  ASSERT_EQ(cases[0].mText.size(), 1023u);
  uint64_t id = 0x10;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.mName);
    const std::string &text = c.mText;
    SipRegBindCtx *b = bindAs(++id, text.c_str());
    ASSERT_NE(b, nullptr);
    qtest::LogCapture log(ulog::MIN | ulog::MAJ | ulog::CRIT);
    const std::string doc = steady(qalmSubsMakeXML(ctx(), 0, qalmSubsRegEvt_none, nullptr));
    // No operator's line about the contact (the test's own identity store logs its absence).
    EXPECT_EQ(log.text().find("sip:bob@192.0.2."), std::string::npos) << log.text();
    EXPECT_NE(doc.find(contact(b->bindId, "active", "registered", "3600", c.mUri)),
              std::string::npos)
        << doc;
    ASSERT_EQ(sipRegRemoveBindCtx(b, uTrue), uTrue);
  }
}

TEST_F(QalmSubsNotifyTest, ADocumentLargerThanItsBufferIsTheEmptyText) {
  std::vector<std::string> uris;
  for (int i = 0; i < 10; i++) uris.push_back("sip:" + std::string(100, 'a' + i) + "@x.example");
  // Contacts of 250 characters, every '&' written as five.
  const std::string longUri = "sip:bob@192.0.2.4;p=" + std::string(230, '&');
  for (int i = 0; i < 5; i++)
    ASSERT_NE(bindAs(0xA + i, ("<" + longUri + ">;q=0." + std::to_string(i)).c_str(),
                     sipRegBindState_Registered, uris),
              nullptr);
  qtest::LogCapture log;
  Boolean isTerm = uTrue;
  EXPECT_STREQ(qalmSubsMakeXML(ctx(), 0, qalmSubsRegEvt_registered, &isTerm), "");
  EXPECT_EQ(isTerm, uFalse);
  EXPECT_TRUE(log.has("document exceeds 10239 bytes"));
}

TEST_F(QalmSubsNotifyTest, AnIdentityWithoutBindingsHasNoDocument) {
  qtest::LogCapture log;
  Boolean isTerm = uTrue;
  EXPECT_STREQ(qalmSubsMakeXML(ctx(), 0, qalmSubsRegEvt_registered, &isTerm), "");
  EXPECT_EQ(isTerm, uTrue);  // untouched
  EXPECT_TRUE(log.has("I have no binding.. for(sip:bob@biloxi.example.com)"));
  EXPECT_STREQ(qalmSubsMakeXML(nullptr, 0, qalmSubsRegEvt_none, nullptr), "");
}

TEST_F(QalmSubsNotifyTest, TheTextsOfEventsAndStates) {
  const char *evts[] = {"none",    "registered",  "created",   "refreshed",    "shortened",
                        "expired", "deactivated", "probation", "unregistered", "rejected"};
  for (int i = 0; i < 10; i++)
    EXPECT_STREQ(STR_QalmSubsRegEvt(static_cast<QalmSubsRegEvt>(i)), evts[i]);
  qtest::LogCapture log;
  EXPECT_STREQ(STR_QalmSubsRegEvt(static_cast<QalmSubsRegEvt>(10)), "");
  EXPECT_TRUE(log.has("unknown evt(10)"));
  EXPECT_STREQ(STR_QalmSubsRegState(qalmSubsRegState_init), "init");
  EXPECT_STREQ(STR_QalmSubsRegState(qalmSubsRegState_active), "active");
  EXPECT_STREQ(STR_QalmSubsRegState(qalmSubsRegState_terminate), "terminated");
  EXPECT_STREQ(STR_QalmSubsRegState(static_cast<QalmSubsRegState>(3)), "");
}

// Subscription-State of a registration-change NOTIFY by the registration's end and the event.
TEST_F(QalmSubsNotifyTest, ARegistrationChangeNotifiesEveryWatcherWithItsState) {
  const uint64_t reg =
      bcmUtilMakeBcmBcsmId(BCSM_TYPE_reg, qalmsubstest::kClust, qalmsubstest::kInst, 1);
  SipRegBindCtx *b = bindAs(reg, "<sip:bob@192.0.2.4:5060>");
  ASSERT_NE(b, nullptr);
  const struct {
    bool registered;
    QalmSubsRegEvt evt;
    const char *state;
  } cases[] = {
      {true, qalmSubsRegEvt_registered, "active"},
      {true, qalmSubsRegEvt_refreshed, "active"},
      {true, qalmSubsRegEvt_unregistered, "terminated;reason=deactivated"},
      {true, qalmSubsRegEvt_rejected, "terminated;reason=deactivated"},
      {false, qalmSubsRegEvt_expired, "terminated;reason=timeout"},
      {false, qalmSubsRegEvt_deactivated, "terminated;reason=deactivated"},
      {false, qalmSubsRegEvt_probation, "terminated;reason=probation"},
      {false, qalmSubsRegEvt_unregistered, "terminated;reason=deactivated"},
      {false, qalmSubsRegEvt_rejected, "terminated;reason=rejected"},
      {false, qalmSubsRegEvt_shortened, "terminated;reason=deactivated"},
  };
  int n = 0;
  for (const auto &k : cases) {
    b->bindState = sipRegBindState_Registered;
    const SipSubsId id = subscribed("n" + std::to_string(n++));
    ASSERT_NE(id, 0u);
    BcmSSubsCTX *c = ctx();
    BcmScscfSubs *s = qalmSubsFindSubs(c, id);
    ASSERT_NE(s, nullptr);
    b->bindState = k.registered ? sipRegBindState_Registered : sipRegBindState_Deregistered;
    Boolean isTerm = uFalse;
    const std::string doc = steady(qalmSubsMakeXML(c, reg, k.evt, &isTerm));
    AS_TRC_CALL_ID job{7, 9, 0};
    const size_t from = gRelayed.size();
    char puid[128];
    snprintf(puid, sizeof(puid), "%s", kQalmSubsNotifyTestAor);
    qalmSubsNotifyEvt(puid, k.evt, reg, &job);
    const std::vector<std::string> sent = relayedSince(from, "NOTIFY ");
    ASSERT_FALSE(sent.empty()) << STR_QalmSubsRegEvt(k.evt);
    const std::string &t = sent.back();
    EXPECT_EQ(header(t, "Subscription-State").substr(0, strlen(k.state)), k.state)
        << STR_QalmSubsRegEvt(k.evt) << "\n"
        << t;
    EXPECT_EQ(header(t, "Content-Type"), "application/reginfo+xml");
    EXPECT_EQ(header(t, "Event"), "reg");
    EXPECT_EQ(steady(body(t)), doc);
    EXPECT_EQ(header(t, "Content-Length"), std::to_string(doc.size()));
    CscfICID icid;
    bcmUtilGenerateICID(icid, c->mCtxId);
    EXPECT_NE(header(t, "P-Charging-Vector").find("icid-value="), std::string::npos) << t;
    EXPECT_EQ(s->mTrcJobs.mask, 7u);
    EXPECT_EQ(s->mFlags.mIsTrc, 1u);
    qalmSubsTermCTX(ctx());  // the next case on a fresh context
  }
}

TEST_F(QalmSubsNotifyTest, OneSubscriptionGetsTheCurrentStateWithItsOwnChargingId) {
  SipRegBindCtx *b = bindAs(0xA, "<sip:bob@192.0.2.4:5060>");
  ASSERT_NE(b, nullptr);
  const SipSubsId id =
      subscribed("one", "P-Charging-Vector: icid-value=abc123;orig-ioi=visited.net\r\n");
  ASSERT_NE(id, 0u);
  BcmSSubsCTX *c = ctx();
  const std::string doc = steady(qalmSubsMakeXML(c, 0, qalmSubsRegEvt_none, nullptr));
  const size_t from = gRelayed.size();
  qalmSubsNotifyEvt(c, id, sipSubsStateVal_Active, sipSubsEventRsnVal_Unknown);
  const std::vector<std::string> sent = relayedSince(from, "NOTIFY ");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(header(sent[0], "Subscription-State").substr(0, 6), "active");
  EXPECT_EQ(steady(body(sent[0])), doc);
  EXPECT_NE(header(sent[0], "P-Charging-Vector").find("icid-value=\"abc123\""), std::string::npos)
      << sent[0];
  EXPECT_NE(qalmSubsFindSubs(c, id)->mTrTime[0].tv_sec, 0);
  qtest::LogCapture log;
  qalmSubsNotifyEvt(c, id + 1, sipSubsStateVal_Active, sipSubsEventRsnVal_Unknown);
  EXPECT_TRUE(log.has("FindSubs("));
}

TEST_F(QalmSubsNotifyTest, AChangeForAnIdentityLeftWithoutBindingsSendsNoBody) {
  const uint64_t reg =
      bcmUtilMakeBcmBcsmId(BCSM_TYPE_reg, qalmsubstest::kClust, qalmsubstest::kInst, 1);
  SipRegBindCtx *b = bindAs(reg, "<sip:bob@192.0.2.4:5060>");
  ASSERT_NE(b, nullptr);
  ASSERT_NE(subscribed("nb"), 0u);
  ASSERT_EQ(sipRegRemoveBinding(b->bindId), sipRtn_OK);
  const size_t from = gRelayed.size();
  char puid[128];
  snprintf(puid, sizeof(puid), "%s", kQalmSubsNotifyTestAor);
  qalmSubsNotifyEvt(puid, qalmSubsRegEvt_registered, reg, nullptr);
  const std::vector<std::string> sent = relayedSince(from, "NOTIFY ");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(body(sent[0]), "");
  EXPECT_EQ(header(sent[0], "Content-Length"), "0");
  EXPECT_EQ(header(sent[0], "Subscription-State").substr(0, 6), "active");
  // Nobody subscribed to another identity: nothing is sent.
  snprintf(puid, sizeof(puid), "%s", "sip:carol@biloxi.example.com");
  qalmSubsNotifyEvt(puid, qalmSubsRegEvt_registered, reg, nullptr);
  EXPECT_EQ(relayedSince(from, "NOTIFY ").size(), 1u);
}

}  // namespace

// The reginfo document and its NOTIFYs over the real registrar and subscription manager: the
// document's exact text for a two-URI identity, the contact events by registration change,
// registration states, escaping of the texts a UE or the HSS supplies, the document too large
// for its buffer given as the empty text, and the NOTIFYs of a registration change and of one
// subscription with their Subscription-State, body and charging vector.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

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

// The identities and contact URIs of a reginfo document as a watcher reads them: each
// registration's aor and the URIs of its contacts, the five entities read back.
struct ReadBack {
  std::vector<std::string> mAors;
  std::vector<std::vector<std::string>> mUris;
};
std::string unescaped(std::string t) {
  const std::pair<const char *, const char *> kEnt[] = {
      {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}};
  std::string out;
  for (size_t i = 0; i < t.size();) {
    bool hit = false;
    for (const auto &e : kEnt)
      if (t.compare(i, strlen(e.first), e.first) == 0) {
        out += e.second;
        i += strlen(e.first);
        hit = true;
        break;
      }
    if (!hit) out += t[i++];
  }
  return out;
}
ReadBack readBack(const std::string &doc) {
  ReadBack r;
  const std::string regOpen = "<registration aor=\"", uriOpen = "<uri>";
  for (size_t at = doc.find(regOpen); at != std::string::npos; at = doc.find(regOpen, at + 1)) {
    const size_t b = at + regOpen.size();
    r.mAors.push_back(unescaped(doc.substr(b, doc.find('"', b) - b)));
    r.mUris.emplace_back();
    const size_t end = doc.find("</registration>", at);
    for (size_t u = doc.find(uriOpen, at); u != std::string::npos && u < end;
         u = doc.find(uriOpen, u + 1)) {
      const size_t ub = u + uriOpen.size();
      r.mUris.back().push_back(unescaped(doc.substr(ub, doc.find("</uri>", ub) - ub)));
    }
  }
  return r;
}

// A document of as many octets as a NOTIFY carries rides one whose dialog fills every record
// its headers come from (nine routes, From, Call-ID, target and icid-value at their limits):
// the watcher reads every identity and every contact whole. One octet more is no document,
// told so.
TEST_F(QalmSubsNotifyTest, ADocumentAtItsLimitRidesANotifyWithTheLongestHeadersWhole) {
  // Entries of 127 octets, the user part long (a host holds 64).
  std::string rr;
  for (int i = 0; i < 9; i++)
    rr += std::string(rr.empty() ? "" : ", ") + "<sip:" + std::string(127 - 20, 'r') + "@r" +
          std::to_string(i) + ".example;lr>";
  ASSERT_EQ(rr.size(), 9u * 127 + 8 * 2);
  const std::string from = "sip:" + std::string(127 - 4 - 10, 'f') + "@f.example";
  const std::string target = "sip:" + std::string(127 - 4 - 10, 't') + "@t.example";
  const std::string callId = std::string(127, 'c');
  const std::string sub =
      std::string("SUBSCRIBE ") + kQalmSubsNotifyTestAor +
      " SIP/2.0\r\nVia: SIP/2.0/UDP pcscf.visited.example.net:5060;branch=z9hG4bKlim\r\n"
      "Max-Forwards: 70\r\nFrom: <" + from + ">;tag=" + std::string(63, 'g') +
      "\r\nTo: <" + kQalmSubsNotifyTestAor + ">\r\nCall-ID: " + callId +
      "\r\nCSeq: 1 SUBSCRIBE\r\nContact: <" + target + ">\r\nRecord-Route: " + rr +
      "\r\nEvent: reg\r\nExpires: 600\r\nP-Asserted-Identity: <" + kQalmSubsNotifyTestAor +
      ">\r\nP-Charging-Vector: icid-value=" + std::string(127, 'i') +
      ";orig-ioi=visited.example.net\r\nContent-Length: 0\r\n\r\n";
  // Three identities, the first one's length tuning the document to the octet; five contacts.
  std::vector<std::string> aors = {"", "sip:second@biloxi.example.com",
                                   "sip:third@biloxi.example.com"};
  std::vector<std::string> uris;
  std::vector<SipRegBindCtx *> binds;
  for (int i = 0; i < 5; i++) {
    binds.push_back(bindAs(0xA + i, "<sip:bob@192.0.2.1>"));
    ASSERT_NE(binds.back(), nullptr);
  }
  // Contact URIs of len octets each, every one its own.
  const auto setUris = [&](size_t len) {
    uris.clear();
    for (size_t i = 0; i < binds.size(); i++) {
      const std::string head = "sip:bob@192.0.2." + std::to_string(i + 1) + ":5060;ob;x=";
      uris.push_back(head + std::string(len - head.size(), static_cast<char>('k' + i)));
      snprintf(binds[i]->contact, sizeof(binds[i]->contact), "<%s>;+sip.instance=\"<urn:uuid:%zu>\"",
               uris.back().c_str(), i);
    }
  };
  const size_t had = mSubsIds.size();
  ASSERT_EQ(push(sub), sipRtn_OK);
  ASSERT_EQ(mSubsIds.size(), had + 1) << (gRelayed.empty() ? "" : gRelayed.back().mText);
  const SipSubsId id = mSubsIds.back();
  const auto setAors = [&](size_t firstLen) {
    aors[0] = "sip:" + std::string(firstLen - 4 - 21, 'a') + "@first.example.com";
    aors[0] = aors[0].substr(0, firstLen);
    for (SipRegBindCtx *b : binds) {
      memset(&b->assocUriList, 0, sizeof(b->assocUriList));
      for (size_t k = 0; k < aors.size(); k++)
        snprintf(b->assocUriList.mAssocUriList[k], sizeof(b->assocUriList.mAssocUriList[k]), "%s",
                 aors[k].c_str());
      b->assocUriList.mAssocUriCnt = static_cast<uint32_t>(aors.size());
    }
  };
  const size_t limit = kQalmSubsXmlLen - 1;
  // The first identity between 30 and 127 octets makes the document any length in a range of
  // 97 octets: the one that makes it the limit.
  // Each octet of the contacts is fifteen of the document: the longest that leaves room.
  setAors(30);
  size_t uriLen = 0;
  for (size_t len = 700; len < 1000; len++) {
    setUris(len);
    const size_t got = strlen(qalmSubsMakeXML(ctx(), 0, qalmSubsRegEvt_none, nullptr));
    if (got == 0 || got > limit) break;
    uriLen = len;
  }
  ASSERT_NE(uriLen, 0u);
  setUris(uriLen);
  size_t first = 0;
  std::string doc;
  for (size_t n = 30; n <= 127 && first == 0; n++) {
    setAors(n);
    doc = steady(qalmSubsMakeXML(ctx(), 0, qalmSubsRegEvt_none, nullptr));
    if (doc.size() == limit) first = n;
  }
  ASSERT_NE(first, 0u) << "no first identity makes the document " << limit << " octets: "
                       << doc.size();
  const ReadBack r = readBack(doc);
  ASSERT_EQ(r.mAors, aors);
  for (const auto &u : r.mUris) EXPECT_EQ(u, uris);
  // The NOTIFY carries it whole, its headers within the room kept for them.
  const size_t mark = gRelayed.size();
  qalmSubsNotifyEvt(ctx(), id, sipSubsStateVal_Active, sipSubsEventRsnVal_Unknown);
  const std::vector<std::string> sent = relayedSince(mark, "NOTIFY ");
  ASSERT_EQ(sent.size(), 1u);
  const std::string &t = sent[0];
  EXPECT_EQ(steady(body(t)), doc);
  EXPECT_EQ(header(t, "Content-Length"), std::to_string(limit));
  std::string routes;
  for (size_t at = t.find("\r\nRoute: "); at != std::string::npos;
       at = t.find("\r\nRoute: ", at + 1)) {
    const size_t b = at + 9;
    routes += (routes.empty() ? "" : ", ") + t.substr(b, t.find("\r\n", b) - b);
  }
  EXPECT_EQ(routes, rr) << t.substr(0, t.size() - doc.size());
  EXPECT_EQ(header(t, "Call-ID"), callId);
  EXPECT_NE(header(t, "P-Charging-Vector").find(std::string(127, 'i')), std::string::npos);
  EXPECT_LE(t.size() - doc.size(), kQalmSubsNotifyHdrRoom) << t.substr(0, t.size() - doc.size());
  // One octet more: no document, told with its limit.
  setAors(first + 1);
  qtest::LogCapture log;
  EXPECT_STREQ(qalmSubsMakeXML(ctx(), 0, qalmSubsRegEvt_none, nullptr), "");
  EXPECT_TRUE(log.has("document exceeds " + std::to_string(limit) + " bytes")) << log.text();
}

// The registrar's check: the longest document of the identity's set and bindings (each with
// every identity, the longest state, event and expires) against the limit, just below, at and
// just above it; a binding that replaces another counts instead of it, not beside it.
TEST_F(QalmSubsNotifyTest, ARegistrationFitsWhileItsLongestDocumentKeepsWithinTheLimit) {
  std::vector<SipRegBindCtx *> binds;
  for (int i = 0; i < 4; i++) {
    binds.push_back(bindAs(0xA + i, "<sip:bob@192.0.2.1>"));
    ASSERT_NE(binds.back(), nullptr);
  }
  // Contacts of '&' (five octets each in the document): amps of them in each.
  const auto fill = [&](size_t amps) {
    for (size_t i = 0; i < binds.size(); i++)
      snprintf(binds[i]->contact, sizeof(binds[i]->contact), "<sip:bob@192.0.2.%zu;p=%s>", i + 1,
               std::string(amps, '&').c_str());
  };
  SipRegAssocUriList irs;
  memset(&irs, 0, sizeof(irs));
  irs.mAssocUriCnt = 1;
  const size_t limit = kQalmSubsXmlLen - 1;
  // The identity's length tunes the bound to the octet: it appears once.
  const auto boundWith = [&](size_t len) {
    const std::string aor = ("sip:" + std::string(len, 'b') + "@biloxi.example.com");
    snprintf(irs.mAssocUriList[0], sizeof(irs.mAssocUriList[0]), "%s", aor.c_str());
    size_t got = 0;
    const bool fits = qalmSubsRegFits(kQalmSubsNotifyTestAor, qalmsubstest::kClust, irs,
                                      binds.back()->bindId, &got);
    EXPECT_EQ(fits, got <= limit);
    return got;
  };
  // The contacts bring the bound within 20 octets of the limit, the identity to it.
  size_t amps = 0;
  for (size_t a = 500; a < 800 && amps == 0; a++) {
    fill(a);
    if (boundWith(1) <= limit && limit - boundWith(1) < 60) amps = a;
  }
  ASSERT_NE(amps, 0u);
  size_t atLimit = 0;
  for (size_t len = 2; len <= 100 && atLimit == 0; len++)
    if (boundWith(len) == limit) atLimit = len;
  ASSERT_NE(atLimit, 0u) << boundWith(1);
  const struct {
    size_t mLen;
    bool mFits;
  } cases[] = {{atLimit - 1, true}, {atLimit, true}, {atLimit + 1, false}};
  for (const auto &k : cases) {
    SCOPED_TRACE(k.mLen);
    EXPECT_EQ(boundWith(k.mLen), limit - atLimit + k.mLen);
    EXPECT_EQ(qalmSubsRegFits(kQalmSubsNotifyTestAor, qalmsubstest::kClust, irs,
                              binds.back()->bindId, nullptr),
              k.mFits);
  }
  // Every document the bindings make keeps within the bound.
  boundWith(atLimit);
  for (SipRegBindCtx *b : binds) b->assocUriList = irs;
  for (QalmSubsRegEvt e : {qalmSubsRegEvt_none, qalmSubsRegEvt_unregistered,
                           qalmSubsRegEvt_deactivated}) {
    const std::string doc = qalmSubsMakeXML(ctx(), 0xA, e, nullptr);
    EXPECT_FALSE(doc.empty());
    EXPECT_LE(doc.size(), limit);
  }
  // A fifth binding past the bound; replacing the last one it takes its place.
  SipRegBindCtx *fifth =
      bindAs(0xF, ("<sip:bob@192.0.2.9;p=" + std::string(amps, '&') + ">").c_str());
  ASSERT_NE(fifth, nullptr);
  EXPECT_FALSE(qalmSubsRegFits(kQalmSubsNotifyTestAor, qalmsubstest::kClust, irs, fifth->bindId,
                               nullptr));
  fifth->replaceBindId = binds.back()->bindId;
  EXPECT_TRUE(qalmSubsRegFits(kQalmSubsNotifyTestAor, qalmsubstest::kClust, irs, fifth->bindId,
                              nullptr));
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
  EXPECT_TRUE(log.has("document exceeds " + std::to_string(kQalmSubsXmlLen - 1) + " bytes"));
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

// The registrar's 200 OK: the order of the AOR's contacts and associated URIs, what a
// de-registration's 200 carries, GRUU parameters, and the responses the application prepares.
#include "SipRegFlowTest.h"
#include "sip/SipCom/SipMsgApi.h"
#include "sip/SipRegCore/SipRegRsp.h"

namespace sipregtest {
namespace {

// The values of a header, its lines joined by ", "; "" when absent.
std::string header(const std::string &msg, const std::string &name) {
  // The search pattern begins with the CRLF ending the line before, so a name inside another
  // header's value does not match.
  std::string out;
  // The next search starts two characters on, past the CRLF just matched. The same line is not
  // found again, while the CRLF that ends it can still open the next match.
  for (size_t at = msg.find("\r\n" + name + ": "); at != std::string::npos;
       at = msg.find("\r\n" + name + ": ", at + 2)) {
    // The 4 is the CRLF plus the colon and space: for Contact the value starts 11 characters after
    // the match.
    const size_t from = at + 4 + name.size();
    if (!out.empty()) out += ", ";
    out += msg.substr(from, msg.find("\r\n", from) - from);
  }
  return out;
}

class RegRsp : public RegFlow {
 public:
  // The number n sets apart everything that identifies the request: bob(2, 700) has Call-ID
  // call-2, branch z9hG4bKbob2 and contact 192.0.2.12. Different numbers therefore give separate
  // bindings of one AOR.
  Req bob(int n, int expires) {
    Req r;
    r.callId = "call-" + std::to_string(n);
    r.branch = "z9hG4bKbob" + std::to_string(n);
    r.contact =
        "<sip:bob@192.0.2." + std::to_string(10 + n) + ">;expires=" + std::to_string(expires);
    return r;
  }
};

TEST_F(RegRsp, ARefreshListsTheOtherRegisteredContactsFirstAndItsOwnLast) {
  // With this set, the 200 OK is expected to show the periods the contacts asked for: 600, 800
  // and, after the refresh, 1000.
  mParm.mApplyExpiresOfUE = uTrue;
  start();
  Req a = bob(1, 600), b = bob(2, 700), c = bob(3, 800), d = bob(4, 900);
  const SipRegBindId ia = registering(a), ib = registering(b), ic = registering(c);
  ASSERT_EQ(sipRegAcceptBinding(ia, 200, 0), sipRtn_OK);
  ASSERT_EQ(sipRegAcceptBinding(ib, 200, 0), sipRtn_OK);
  ASSERT_EQ(sipRegAcceptBinding(ic, 200, 0), sipRtn_OK);
  const SipRegBindId id4 = registering(d);  // still Registering: never listed
  ASSERT_NE(id4, 0u);
  Req refresh = next(b, "");
  refresh.contact = "<sip:bob@192.0.2.12>;expires=1000";
  EXPECT_EQ(push(refresh), "");
  EXPECT_EQ(gApp.back().mEvt, sipRegBindEvt_Refreshed);
  const std::string ok = sent([&] { EXPECT_EQ(sipRegAcceptBinding(ib, 200, 0), sipRtn_OK); });
  // The other contacts come in reverse order of registration, the third before the first. The
  // second, which sent the refresh, closes the list with its new period.
  EXPECT_EQ(header(ok, "Contact"),
            "<sip:bob@192.0.2.13>;expires=800, <sip:bob@192.0.2.11>;expires=600, "
            "<sip:bob@192.0.2.12>;expires=1000")
      << ok;
}

TEST_F(RegRsp, AssociatedUrisPutTheDefaultFirstAndSkipEmptyEntries) {
  start();
  // def is the index of the default URI. The rest follow from the last entry to the first, which
  // is why tel comes before b in the first case. In the second case the default index points at
  // the empty entry, so nothing is put in front and the reverse order alone remains. An empty want
  // means the header is absent.
  struct Case {
    std::vector<std::string> list;
    uint8_t def;
    std::string want;
  } cases[] = {
      {{"sip:a@x.example", "<sip:b@x.example>", "tel:+1555"},
       0,
       "<sip:a@x.example>, <tel:+1555>, <sip:b@x.example>"},
      {{"sip:a@x.example", "", "tel:+1555"}, 1, "<tel:+1555>, <sip:a@x.example>"},
      {{}, 0, ""},
      // A URI of the whole field: bracketed, the text is cut to the field, losing the ">".
      {{"sip:" + std::string(123, 'a')}, 0, "<sip:" + std::string(122, 'a')},
  };
  int n = 0;
  for (const Case &k : cases) {
    Req r = bob(++n, 3600);
    const SipRegBindId id = registering(r);
    SipRegAssocUriList l = uris(k.list, k.def);
    // The list has to be set before the accept, because the accept sends the 200 that carries it.
    ASSERT_EQ(sipRegSetAssocUriList(id, &l), sipRtn_OK);
    const std::string ok = sent([&] { EXPECT_EQ(sipRegAcceptBinding(id, 200, 0), sipRtn_OK); });
    EXPECT_EQ(header(ok, "P-Associated-URI"), k.want) << ok;
    // Removing the binding leaves the AOR empty for the next case.
    EXPECT_EQ(sipRegRemoveBinding(id), sipRtn_OK);
  }
  // Counts and indexes past the ten entries are refused.
  Req r = bob(9, 3600);
  const SipRegBindId id = registering(r);
  // Ten entries have indexes 0 to 9, so 10 is the first one refused.
  SipRegAssocUriList l = uris({"sip:a@x.example"}, 10);
  EXPECT_EQ(sipRegSetAssocUriList(id, &l), sipRtn_InvalParam);
  // The default index is made valid again, so that the count of 11 is the only thing wrong in the
  // next call.
  l = uris({"sip:a@x.example"}, 0);
  l.mAssocUriCnt = 11;
  EXPECT_EQ(sipRegSetAssocUriList(id, &l), sipRtn_InvalParam);
}

TEST_F(RegRsp, ADeregistrationsOkCarriesAssociatedUrisOnly) {
  mParm.mApplyExpiresOfUE = uTrue;
  start();
  Req a = bob(1, 600), b = bob(2, 700);
  // The registration has a Path, so its absence from the last 200 shows that it was left out, not
  // that there was none.
  a.extra = "Path: <sip:pcscf.example.net;lr>\r\n";
  const SipRegBindId ia = registering(a), ib = registering(b);
  SipRegAssocUriList l = uris({"sip:bob@biloxi.example.com"}, 0);
  ASSERT_EQ(sipRegSetAssocUriList(ia, &l), sipRtn_OK);
  ASSERT_EQ(sipRegAcceptBinding(ia, 200, 0), sipRtn_OK);
  ASSERT_EQ(sipRegAcceptBinding(ib, 200, 0), sipRtn_OK);
  Req bye = next(a, "");
  bye.contact = "<sip:bob@192.0.2.11>;expires=0";
  EXPECT_EQ(push(bye), "");
  EXPECT_EQ(gApp.back().mEvt, sipRegBindEvt_Deregistered);
  // The binding has already reported Deregistered, so the application answers with sipRegRespond
  // and not with an accept.
  const std::string ok = sent([&] { EXPECT_EQ(sipRegRespond(ia, 200, 0), sipRtn_OK); });
  EXPECT_EQ(status(ok), "SIP/2.0 200 OK");
  EXPECT_EQ(header(ok, "P-Associated-URI"), "<sip:bob@biloxi.example.com>") << ok;
  // Not even the second contact, which is still registered, is listed.
  EXPECT_EQ(ok.find("Contact:"), std::string::npos) << ok;
  EXPECT_EQ(ok.find("Path:"), std::string::npos) << ok;
  EXPECT_EQ(ok.find("Service-Route:"), std::string::npos) << ok;
  // The reason can still be read after the 200 has gone out, so answering does not make the
  // binding's id invalid at once.
  SipRegDeRegRsn why;
  ASSERT_EQ(sipRegGetDeRegRsn(ia, &why), sipRtn_OK);
  EXPECT_EQ(why, sipRegDeRegRsn_UE_deregistration);
}

// GRUU parameters follow the contact once, also on later 200 OKs of the same binding.
TEST_F(RegRsp, GruuParametersAreNotRepeatedByARefresh) {
  start();
  char key[] = "gruukey";
  ASSERT_EQ(sipRegSetGruuParm(uTrue, uFalse, key), sipRtn_OK);
  Req r = bob(1, 3600);
  // This replaces the contact made by bob(), and with it the expires parameter. The 3600 expected
  // below is therefore not copied from the contact.
  r.contact =
      "<sip:bob@192.0.2.11>;+sip.instance=\"<urn:uuid:f81d4fae-7dec-11d0-a765-00a0c91e6bf6>\"";
  r.extra = "Supported: gruu\r\n";
  const SipRegBindId id = registering(r);
  ASSERT_NE(id, 0u);
  // The public GRUU is the AOR with a gr parameter: the instance id without its angle brackets,
  // each colon written as %3A.
  const std::string pub =
      "pub-gruu=\"sip:bob@biloxi.example.com;gr=urn%3Auuid%3Af81d4fae-7dec-11d0-a765-"
      "00a0c91e6bf6\"";
  std::string ok = sent([&] { EXPECT_EQ(sipRegAcceptBinding(id, 200, 0), sipRtn_OK); });
  const std::string want =
      "<sip:bob@192.0.2.11>;+sip.instance=\"<urn:uuid:f81d4fae-7dec-11d0-"
      "a765-00a0c91e6bf6>\";" +
      pub + ";expires=3600";
  EXPECT_EQ(header(ok, "Contact"), want) << ok;
  r = next(r, "Supported: gruu\r\n");
  EXPECT_EQ(push(r), "");
  // The refresh is compared with the same string as the first answer, so a second pub-gruu or a
  // changed order would fail here.
  ok = sent([&] { EXPECT_EQ(sipRegAcceptBinding(id, 200, 0), sipRtn_OK); });
  EXPECT_EQ(header(ok, "Contact"), want) << ok;
}

TEST(RegRspStrip, EarlierGruuParametersAreTakenOut) {
  // A semicolon inside quotes does not end a parameter, and an escaped quote does not close the
  // quotes. An unterminated value runs to the end of the text, so all of it goes.
  struct Case {
    const char *in, *out;
  } cases[] = {
      {"<sip:a@h>;pub-gruu=\"sip:x;gr=1\";temp-gruu=\"sip:t;gr\";q=0.5", "<sip:a@h>;q=0.5"},
      {"<sip:a@h>;temp-gruu=\"sip:t;gr\\\";x\"", "<sip:a@h>"},
      {"<sip:a@h>;pub-gruu=token;x=1", "<sip:a@h>;x=1"},
      {"<sip:a@h>;pub-gruu=\"unterminated", "<sip:a@h>"},
      {"<sip:a@h>", "<sip:a@h>"},
  };
  for (const Case &c : cases) {
    // The parameters are cut out in place, so each literal is first copied to a writable buffer.
    char buf[128];
    snprintf(buf, sizeof(buf), "%s", c.in);
    sipRegStripGruuParams(buf);
    EXPECT_STREQ(buf, c.out) << c.in;
  }
}

// Responses the application prepares: accept takes a 2xx only, reject a code of 300 or more.
TEST_F(RegRsp, PreparedResponsesAreCheckedByClass) {
  start();
  Req r = bob(1, 3600);
  const SipRegBindId id = registering(r);
  // A 401 has to carry a challenge, so the authentication data is set before the responses are
  // made.
  SipAuthInfo v = md5("bob@biloxi.example.com", "biloxi.example.com", "zanzibar", 1);
  ASSERT_EQ(sipRegSetAuth(id, &v, 0, 1), sipRtn_OK);
  SipMsgId m401 = 0, m403 = 0, m200 = 0;
  ASSERT_EQ(sipRegMakeRsp(id, 401, &m401), sipRtn_OK);
  ASSERT_EQ(sipRegMakeRsp(id, 403, &m403), sipRtn_OK);
  ASSERT_EQ(sipRegMakeRsp(id, 200, &m200), sipRtn_OK);
  EXPECT_EQ(sipRegAcceptBinding(id, 200, m401), sipRtn_InvalidMsg);
  EXPECT_EQ(sipRegRejectBinding(id, 403, m200), sipRtn_InvalidMsg);
  // A refused message changes nothing: the binding is still Registering and can be rejected
  // properly below.
  SipRegBindState st;
  ASSERT_EQ(sipRegGetBindingState(id, &st), sipRtn_OK);
  EXPECT_EQ(st, sipRegBindState_Registering);
  // The refused calls did not take these two messages over, so the test deletes them. The 403 is
  // handed over in the reject that succeeds and is not deleted here.
  sipMsgDelete(m401);
  sipMsgDelete(m200);
  // With code 0 the status comes from the prepared message.
  EXPECT_EQ(status(sent([&] { EXPECT_EQ(sipRegRejectBinding(id, 0, m403), sipRtn_OK); })),
            "SIP/2.0 403 Forbidden");
  EXPECT_EQ(sipRegGetBindingState(id, &st), sipRtn_NotExist);
  // A 423 made here carries the binding's own minimum.
  Req q = bob(2, 3600);
  const SipRegBindId id2 = registering(q);
  // The value is written straight into the binding, so 1234 in the answer can only have come from
  // there.
  ctx(id2)->minRegiExpires = 1234;
  const std::string rsp = sent([&] { EXPECT_EQ(sipRegRespond(id2, 423, 0), sipRtn_OK); });
  EXPECT_EQ(header(rsp, "Min-Expires"), "1234") << rsp;
}

}  // namespace
}  // namespace sipregtest

// The third-party REGISTER as its text: registration and de-registration to both servers, push
// tokens, both kinds of saved body, barred identities, the CSeq counter, the service-information
// bodies of 0 to 3 parts, and builds refused whole (values beyond their buffer, no context).
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "Qalm3rdRegEnv.h"
#include "support/LogCapture.h"
#include "support/sip/SipTestStack.h"

namespace {

// Builds third-party REGISTER messages and compares their encoded text, mostly through made(),
// which builds, encodes and deletes in one step. The content comes from three places that the
// tests edit directly: the binding (Contact, expiry, user agent), the registration context
// (identities, charging data, saved body, CSeq) and the run's iFC answer (server URI, service
// information). Each successful build advances the registration's CSeq, so expected numbers depend
// on how many builds came before in the same test. Derived fixtures add the iFC store for barred
// identities and the saved messages for service-information bodies.
class Qalm3rdRegMsgTest : public qalm3rdtest::RegEnv3rd {
 protected:
  // The From tag is the binding's id in lower-case hex without leading zeros, so it has to be
  // computed for each test and can't stand in the expected text.
  std::string fromTag() const {
    char t[32];
    snprintf(t, sizeof(t), "%" PRIx64, bindCtx->bindId);
    return t;
  }
  // From names this node by its system name, while To names the user; the two are never the same
  // identity here.
  std::string from() const { return "From: <sip:scscf1.home1.net>;tag=" + fromTag() + "\r\n"; }
};

TEST_F(Qalm3rdRegMsgTest, RegistrationInTheHeaderOrderOfTheBuild) {
  // This and the next three fields feed optional headers: User-Agent, the two charging addresses
  // and P-Access-Network-Info. The de-registration test leaves them empty and expects none of
  // these headers.
  snprintf(bindCtx->uaInfo, sizeof(bindCtx->uaInfo), "%s", "UE-Agent/1.0");
  snprintf(regCtx->mChrgAddr.mPriEvtChrgFnc, 128, "%s", "ecf1.home1.net");
  snprintf(regCtx->mChrgAddr.mPriChrgCollFnc, 128, "%s", "ccf1.home1.net");
  snprintf(regCtx->mPAccessNetworkInfo, sizeof(regCtx->mPAccessNetworkInfo), "%s",
           "3GPP-E-UTRAN-FDD; utran-cell-id-3gpp=2344512345678901");
  BcmS3rdRegCTX *c = run();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(made(c, 0x1002950e2eull),
            "REGISTER sip:as1.home1.net SIP/2.0\r\n" + from() +
                "To: <sip:bob@home1.net>\r\n"
                "Expires: 600\r\n"
                "Contact: <sip:10.0.0.7:5060>;expires=600;+g.3gpp.icsi-ref=\"urn%3Aurn-7\"\r\n"
                "P-Charging-Vector: icid-value=\"icid-4711\";orig-ioi=\"home1.net\"\r\n"
                "P-Charging-Function-Addresses: ecf=ecf1.home1.net;ccf=ccf1.home1.net\r\n"
                "User-Agent: UE-Agent/1.0\r\n"
                "CSeq: 1 REGISTER\r\n"
                "Call-ID: a84b4c76e66710@ue.home1.net\r\n"
                "Max-Forwards: 70\r\n"
                "P-Access-Network-Info: 3GPP-E-UTRAN-FDD; utran-cell-id-3gpp=2344512345678901\r\n"
                "\r\n");
}

TEST_F(Qalm3rdRegMsgTest, DeregistrationToBothServersCarriesTheFirstServersUri) {
  snprintf(regCtx->mAsSipUri, sizeof(regCtx->mAsSipUri), "%s", "sip:as1-reg.home1.net");
  snprintf(regCtx->mPsSipUri, sizeof(regCtx->mPsSipUri), "%s", "sip:ps.home1.net");
  // The empty server URI leaves the iFC answer without a target, so the request line has to come
  // from what the registration saved.
  BcmS3rdRegCTX *c = run(IFC_DEREGISTER, "");
  ASSERT_NE(c, nullptr);
  // De-registration sets the Expires header to 0, yet the Contact tail still reads expires=600:
  // the tail is the UE's text copied as it stands, not rebuilt from the event.
  const std::string tail = from() +
                           "To: <sip:bob@home1.net>\r\n"
                           "Expires: 0\r\n"
                           "Contact: <sip:10.0.0.7:5060>;expires=600;+g.3gpp.icsi-ref=\"urn%3Aurn-"
                           "7\"\r\n"
                           "P-Charging-Vector: icid-value=\"icid-4711\";orig-ioi=\"home1.net\"\r\n";
  // Kept apart from the part before it because the CSeq number between them rises with each of the
  // three builds, from 1 to 3.
  const std::string end =
      " REGISTER\r\n"
      "Call-ID: a84b4c76e66710@ue.home1.net\r\n"
      "Max-Forwards: 70\r\n"
      "\r\n";
  EXPECT_EQ(made(c, bcmRegEvtId_Deregistered),
            "REGISTER sip:as1-reg.home1.net SIP/2.0\r\n" + tail + "CSeq: 1" + end);
  // The second server's REGISTER is built the same way: the first server's URI again.
  EXPECT_EQ(made(c, bcmRegEvtId_Deregistered, true),
            "REGISTER sip:as1-reg.home1.net SIP/2.0\r\n" + tail + "CSeq: 2" + end);
  // Without a saved URI: the first server's resolved domain.
  regCtx->mAsSipUri[0] = '\0';
  // The saved domain is a bare host name; the builder puts the sip: scheme in front of it for the
  // request line.
  snprintf(regCtx->mOgtAddr.mDomain, sizeof(regCtx->mOgtAddr.mDomain), "%s", "as9.home1.net");
  EXPECT_EQ(made(c, bcmRegEvtId_Deregistered),
            "REGISTER sip:as9.home1.net SIP/2.0\r\n" + tail + "CSeq: 3" + end);
}

TEST_F(Qalm3rdRegMsgTest, ContactCarriesPushTokensAndTheUesParameters) {
  // The push parameters come out in a fixed order, pn-prid before pn-type, whatever order the UE
  // used, and pn-provider is dropped. For example pn-type=voip;pn-prid=tok-2 becomes
  // pn-prid=tok-2;pn-type=voip. Without a pn-prid nothing is added to the URI.
  const struct {
    std::string contact;
    std::string want;
  } cases[] = {
      {"<sip:bob@192.0.2.4;pn-prid=tok-1;pn-provider=apns;pn-type=voip>;expires=600;+sip.instance="
       "\"<urn:uuid:1>\"",
       "<sip:10.0.0.7:5060;pn-prid=tok-1;pn-type=voip>;expires=600;+sip.instance=\"<urn:uuid:1>\""},
      {"<sip:bob@192.0.2.4;pn-type=voip;pn-prid=tok-2>;expires=60",
       "<sip:10.0.0.7:5060;pn-prid=tok-2;pn-type=voip>;expires=60"},
      {"<sip:bob@192.0.2.4;pn-prid=tok-3>;expires=60",
       "<sip:10.0.0.7:5060;pn-prid=tok-3>;expires=60"},
      {"<sip:bob@192.0.2.4>;expires=60", "<sip:10.0.0.7:5060>;expires=60"},
      // Without header parameters there is no tail; the push tokens stay.
      {"<sip:bob@192.0.2.4;pn-prid=tok-4;pn-type=fcm>",
       "<sip:10.0.0.7:5060;pn-prid=tok-4;pn-type=fcm>"},
      {"<sip:bob@192.0.2.4>", "<sip:10.0.0.7:5060>"},
      // The UE's header parameters whole, after its URI however the Contact is written: a
      // display name holding ">;", an addr-spec (its parameters after its first ';').
      {"\"Bob >;x\" <sip:bob@192.0.2.4>;expires=60;+sip.instance=\"<urn:uuid:2>\"",
       "<sip:10.0.0.7:5060>;expires=60;+sip.instance=\"<urn:uuid:2>\""},
      {"sip:bob@192.0.2.4;expires=60;+g.3gpp.icsi-ref=\"urn%3Aurn-7\"",
       "<sip:10.0.0.7:5060>;expires=60;+g.3gpp.icsi-ref=\"urn%3Aurn-7\""},
      // Push parameters are the URI's only: the same text among the header parameters, in a
      // display name, inside another parameter's value or in the URI's headers is none.
      {"<sip:bob@192.0.2.4>;pn-prid=hdr;pn-type=voip;expires=60",
       "<sip:10.0.0.7:5060>;pn-prid=hdr;pn-type=voip;expires=60"},
      {"sip:bob@192.0.2.4;pn-prid=tok-5;pn-type=voip", "<sip:10.0.0.7:5060>;pn-prid=tok-5;pn-type=voip"},
      {"\"pn-prid=d\" <sip:bob@192.0.2.4>;+sip.instance=\"<urn:pn-prid=i>\"",
       "<sip:10.0.0.7:5060>;+sip.instance=\"<urn:pn-prid=i>\""},
      {"<sip:bob@192.0.2.4;xpn-prid=no;x=pn-prid=no?h=pn-prid%3Dno>;expires=60",
       "<sip:10.0.0.7:5060>;expires=60"},
      // A user part holding ';' is the user's, the parameters after the host; a name in capitals
      // is the same parameter, copied as written; pn-type alone is no push.
      {"<sip:bob;pn-prid=u@192.0.2.4;PN-PRID=tok-6;Pn-Type=apns>",
       "<sip:10.0.0.7:5060;PN-PRID=tok-6;Pn-Type=apns>"},
      {"<sip:bob@192.0.2.4;pn-type=voip>;expires=60", "<sip:10.0.0.7:5060>;expires=60"},
      // A token of 700 octets, past what was once kept, goes on whole.
      {"<sip:bob@192.0.2.4;pn-provider=fcm;pn-prid=" + std::string(700, 't') + ";pn-type=fcm>",
       "<sip:10.0.0.7:5060;pn-prid=" + std::string(700, 't') + ";pn-type=fcm>"},
  };
  BcmS3rdRegCTX *c = run();
  ASSERT_NE(c, nullptr);
  for (const auto &k : cases) {
    // One run serves all rows because the builder reads the Contact from the binding on each build
    // and keeps no copy in the run.
    snprintf(bindCtx->contact, sizeof(bindCtx->contact), "%s", k.contact.c_str());
    const std::string t = made(c, 0);
    // The line ends on both sides are part of the search, so a Contact with something extra at its
    // end doesn't match.
    EXPECT_NE(t.find(std::string("\r\nContact: ") + k.want + "\r\n"), std::string::npos)
        << k.contact << "\n"
        << t;
    EXPECT_EQ(bindCtx->contact, k.contact);  // the binding is not changed
  }
}

TEST_F(Qalm3rdRegMsgTest, SavedBodyByItsContentType) {
  BcmS3rdRegCTX *c = run();
  ASSERT_NE(c, nullptr);
  // The text is 33 characters long, 21 for the declaration and 12 for the element, which is the
  // Content-Length expected below.
  const std::string xml = "<?xml version=\"1.0\"?><mcpttinfo/>";
  snprintf(regCtx->mZOVEKSDP, sizeof(regCtx->mZOVEKSDP), "%s", xml.c_str());
  // The saved type only selects the kind of body. The header sent is the fixed mcptt-info type,
  // not this text.
  snprintf(regCtx->mContentType, sizeof(regCtx->mContentType), "%s", "application/vnd.3gpp.x+xml");
  std::string t = made(c, 0);
  EXPECT_NE(t.find("\r\nContent-Length: 33\r\n"
                   "Content-Type: application/vnd.3gpp.mcptt-info+xml\r\n"),
            std::string::npos)
      << t;
  // The last 33 + 4 characters are compared, which proves that the body follows the blank line
  // directly and that nothing comes after it.
  EXPECT_EQ(t.substr(t.size() - xml.size() - 4), "\r\n\r\n" + xml);
  // Now the type selects the multipart form: the saved boundary is appended to the header, and the
  // same saved body field is used again.
  snprintf(regCtx->mContentType, sizeof(regCtx->mContentType), "%s", "multipart/mixed");
  snprintf(regCtx->mZOVEKBOUND, sizeof(regCtx->mZOVEKBOUND), "%s", "b1");
  t = made(c, 0);
  EXPECT_NE(t.find("\r\nContent-Type: multipart/mixed;boundary=b1\r\n"), std::string::npos) << t;
  // Saved texts that fill their fields are read within them.
  memset(regCtx->mContentType, 'x', sizeof(regCtx->mContentType));
  memset(regCtx->mZOVEKBOUND, 'b', sizeof(regCtx->mZOVEKBOUND));
  // No terminator is left in these fields, so the builder must stop at the field's size; reading
  // them as plain C strings would run on into the neighbouring members.
  memset(regCtx->mZOVEKSDP, 'y', sizeof(regCtx->mZOVEKSDP));
  memset(regCtx->mPAccessNetworkInfo, 'n', sizeof(regCtx->mPAccessNetworkInfo));
  t = made(c, 0);
  EXPECT_NE(t.find("\r\nContent-Length: 4096\r\n"
                   "Content-Type: multipart/mixed;boundary=" +
                   std::string(64, 'b') + "\r\n"),
            std::string::npos)
      << t.substr(0, 800);
  // The network information is cut to 127 characters, whereas the body and the boundary go out
  // with all 4096 and 64 of theirs.
  EXPECT_NE(t.find("\r\nP-Access-Network-Info: " + std::string(127, 'n') + "\r\n\r\n"),
            std::string::npos);
  // Takes 4100 characters: the 4096 of the body and the 4 of the blank line before it.
  EXPECT_EQ(t.substr(t.size() - 4100), "\r\n\r\n" + std::string(4096, 'y'));
}

TEST_F(Qalm3rdRegMsgTest, ToIsTheFirstIdentityNotBarred) {
  // Only the count is zeroed; the identities written by the fixture stay in the list, so the
  // builder has to go by the count.
  regCtx->mIRS.mAssocUriCnt = 0;
  BcmS3rdRegCTX *c = run();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(made(c, 0).find("\r\nTo:"), std::string::npos);  // no identities: no To
  // A count beyond the list is held to the list.
  assoc({"sip:bob@home1.net"});
  regCtx->mIRS.mAssocUriCnt = 200;
  EXPECT_NE(made(c, 0).find("\r\nTo: <sip:bob@home1.net>\r\n"), std::string::npos);
}

class Qalm3rdRegBarTest : public Qalm3rdRegMsgTest {
 protected:
  // Barring is read from the iFC store, which the base set-up leaves out, so this fixture asks for
  // it to be laid out first.
  void SetUp() override { setUpWith(true); }
};

TEST_F(Qalm3rdRegBarTest, BarredIdentitiesAreSkippedAndUnknownOnesUsed) {
  if (IsSkipped()) return;
  // Three identities are known to the store, two of them barred. The sip:unknown one used below is
  // left out on purpose: an identity the store doesn't know counts as usable.
  ASSERT_NO_FATAL_FAILURE(identity("sip:bob@home1.net", true));
  ASSERT_NO_FATAL_FAILURE(identity("tel:+15551234567", false));
  ASSERT_NO_FATAL_FAILURE(identity("sip:carol@home1.net", true));
  BcmS3rdRegCTX *c = run();
  ASSERT_NE(c, nullptr);
  const struct {
    std::initializer_list<const char *> uris;
    const char *to;  // null: no To
  } cases[] = {
      {{"sip:bob@home1.net", "tel:+15551234567"}, "tel:+15551234567"},
      {{"sip:bob@home1.net", "sip:unknown@home1.net", "tel:+15551234567"}, "sip:unknown@home1.net"},
      {{"sip:bob@home1.net", "sip:carol@home1.net"}, nullptr},
  };
  for (const auto &k : cases) {
    assoc(k.uris);
    // One build per row, three in all, which is why the complete REGISTER checked after the loop
    // carries CSeq 4.
    const std::string t = made(c, 0);
    // A failed build gives an empty text, which would pass the check for a missing To, so it is
    // ruled out first.
    ASSERT_FALSE(t.empty());
    if (k.to == nullptr)
      EXPECT_EQ(t.find("\r\nTo:"), std::string::npos) << t;
    else
      EXPECT_NE(t.find(std::string("\r\nTo: <") + k.to + ">\r\n"), std::string::npos) << t;
  }
  // Every identity barred: the golden REGISTER has no To.
  EXPECT_EQ(made(c, 0),
            "REGISTER sip:as1.home1.net SIP/2.0\r\n" + from() +
                "Expires: 600\r\n"
                "Contact: <sip:10.0.0.7:5060>;expires=600;+g.3gpp.icsi-ref=\"urn%3Aurn-7\"\r\n"
                "P-Charging-Vector: icid-value=\"icid-4711\";orig-ioi=\"home1.net\"\r\n"
                "CSeq: 4 REGISTER\r\n"
                "Call-ID: a84b4c76e66710@ue.home1.net\r\n"
                "Max-Forwards: 70\r\n"
                "\r\n");
}

TEST_F(Qalm3rdRegMsgTest, EveryBuildAdvancesTheRegistrationsCSeq) {
  BcmS3rdRegCTX *c = run();
  ASSERT_NE(c, nullptr);
  // The counter is raised before it is used: from 41 the unsent build takes 42, the next one 43,
  // and the second run 44.
  regCtx->mCSeq = 41;
  SipMsgId unsent = 0;
  // Called directly and not through made(), to show that the number is spent by building the
  // message and not by sending it.
  ASSERT_EQ(qalm3rdRegMakeMsg(c, 0, &unsent), uTrue);
  sipMsgDelete(unsent);  // never sent
  EXPECT_NE(made(c, 0).find("\r\nCSeq: 43 REGISTER\r\n"), std::string::npos);
  // Another run of the same registration goes on counting.
  BcmS3rdRegCTX *d = run(IFC_REREGISTER, "sip:as2.home1.net");
  EXPECT_NE(made(d, 0).find("\r\nCSeq: 44 REGISTER\r\n"), std::string::npos);
  // The field holds the last number used, not the next one. It belongs to the registration, so
  // every run of that registration shares it.
  EXPECT_EQ(regCtx->mCSeq, 44u);
}

TEST_F(Qalm3rdRegMsgTest, ARefusedBuildLeavesNoMessage) {
  BcmS3rdRegCTX *c = run();
  ASSERT_NE(c, nullptr);
  // Taken once the run exists and before any build, so a half-built message left by one of the
  // refusals below would show at the end.
  const unsigned msgs = siptest::SipTestStack::heldMsgs();
  SipMsgId id = 0;
  {
    // The longest tail a binding holds fits the value buffer beside this node's URI: the
    // Contact goes whole, never cut.
    const std::string tail(1013, 'p');
    // The text is 10 + 1,013 = 1,023 characters, or 1,024 with its terminator.
    snprintf(bindCtx->contact, sizeof(bindCtx->contact), "%s", ("<sip:b@h>;" + tail).c_str());
    EXPECT_NE(made(c, 0).find("\r\nContact: <sip:10.0.0.7:5060>;" + tail + "\r\n"),
              std::string::npos);
  }
  snprintf(bindCtx->contact, sizeof(bindCtx->contact), "%s", "<sip:bob@192.0.2.4>");
  {
    // A server URI that does not decode.
    snprintf(c->mIfcResp.mAsSipUri, sizeof(c->mIfcResp.mAsSipUri), "%s", "sip:<>");
    qtest::LogCapture log;
    EXPECT_EQ(qalm3rdRegMakeMsg(c, 0, &id), uFalse);
    EXPECT_TRUE(log.has("AS URI decode fail"));
  }
  // The valid URI is put back so that the next refusal comes from the missing registration and not
  // from the URI again.
  snprintf(c->mIfcResp.mAsSipUri, sizeof(c->mIfcResp.mAsSipUri), "%s", "sip:as1.home1.net");
  {
    // The registration is gone.
    c->mRegID ^= 1ull << 32;
    qtest::LogCapture log;
    EXPECT_EQ(qalm3rdRegMakeMsg(c, 0, &id), uFalse);
    EXPECT_TRUE(log.has("qalmRegFindCTX("));
    // The same flip a second time restores the id; the binding case below needs the registration
    // to be found.
    c->mRegID ^= 1ull << 32;
  }
  {
    // The binding is gone.
    const SipRegBindId b = regCtx->mBindId;
    // The registration is still found here, so the build gets as far as asking the registrar for
    // the binding and is refused there.
    regCtx->mBindId = b ^ (1ull << 32);
    qtest::LogCapture log;
    EXPECT_EQ(qalm3rdRegMakeMsg(c, 0, &id), uFalse);
    EXPECT_TRUE(log.has("sipRegGetBindingInfo("));
    regCtx->mBindId = b;
  }
  EXPECT_EQ(qalm3rdRegMakeMsg(nullptr, 0, &id), uFalse);
  EXPECT_EQ(qalm3rdRegMakeMsg(c, 0, nullptr), uFalse);
  // No refused build wrote to the output, so a caller that starts from 0 can tell there is nothing
  // to delete.
  EXPECT_EQ(id, 0u);
  EXPECT_EQ(siptest::SipTestStack::heldMsgs(), msgs);
}

// ---- the service-information builder

class Qalm3rdRegPsTest : public Qalm3rdRegMsgTest {
 protected:
  // The UE's REGISTER and the registrar's 200, kept by the run.
  BcmS3rdRegCTX *runWithMsgs(bool svc, bool withReq, bool withRsp) {
    SipMsgId req = reg("<sip:bob@192.0.2.4>");
    // The request is taken off the fixture's list because the run will own it and delete it when
    // it stops.
    mMsgs.pop_back();
    std::string ok =
        "SIP/2.0 200 OK\r\n"
        "Via: SIP/2.0/UDP 192.0.2.4;branch=z9hG4bKnashds7\r\n"
        "From: <sips:bob@biloxi.example.com>;tag=a73kszlfl\r\n"
        "To: <sips:bob@biloxi.example.com>;tag=37GkEhwl6\r\n"
        "Call-ID: 1j9FpLxk3uxtm8tn@biloxi.example.com\r\n"
        "CSeq: 1 REGISTER\r\n"
        "Content-Length: 0\r\n\r\n";
    // The stored copy is what gets decoded, not the local string, so the buffer outlives this
    // method just as the message does.
    mTexts.push_back(ok);
    SipMsgId rsp = 0;
    EXPECT_EQ(sipMsgDecode(&rsp, &mTexts.back()[0], static_cast<unsigned>(ok.size())), sipRtn_OK);
    BcmS3rdRegCTX *c = run(IFC_REGISTER, "sip:as1.home1.net", req, rsp);
    if (c == nullptr) return nullptr;
    // The value holds markup characters on purpose: the expected part shows that it is inserted as
    // it stands, without escaping.
    if (svc) snprintf(c->mIfcResp.mServiceInfo, sizeof(c->mIfcResp.mServiceInfo), "%s", "<a>&x");
    c->mIfcResp.mIncludeRegisterRequest = withReq ? uTrue : uFalse;
    c->mIfcResp.mIncludeRegisterResponse = withRsp ? uTrue : uFalse;
    // The expected parts are the messages as this stack encodes them, not the literals they were
    // decoded from, since the builder embeds the encoded form.
    reqText = text(req);
    rspText = text(rsp);
    return c;
  }
  std::string reqText, rspText;
};

// The service information in its fixed wrapper. The closing line end belongs to the body and is
// counted in its length.
const char kSvcPart[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><ims-3gpp><service-info><a>&x</service-info>"
    "</ims-3gpp>\r\n";

// One part as the builder writes it, byte for byte. The boundary parameter is --velmo389, and a
// delimiter line puts two more hyphens in front, which gives four. The length covers the body
// only, and the next delimiter follows without an added line end.
std::string part(const char *type, const std::string &body) {
  return std::string("----velmo389\r\nContent-Type : ") + type +
         "\r\nContnet-Length : " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

TEST_F(Qalm3rdRegPsTest, BodiesOfNoneToThreeParts) {
  const std::string head = "Contact: <sip:10.0.0.7:5060>\r\n";  // plain: no UE parameters
  const struct {
    bool svc, req, rsp;
  } cases[] = {{false, false, false}, {false, true, false}, {false, false, true},
               {true, false, false},  {true, true, false},  {false, true, true},
               {true, true, true}};
  for (const auto &k : cases) {
    SCOPED_TRACE(std::to_string(k.svc) + std::to_string(k.req) + std::to_string(k.rsp));
    // Each row gets a fresh run, since stopping the previous one deleted the messages it kept.
    BcmS3rdRegCTX *c = runWithMsgs(k.svc, k.req, k.rsp);
    ASSERT_NE(c, nullptr);
    const std::string t = builtPs(c, 0);
    ASSERT_FALSE(t.empty());
    EXPECT_NE(t.find("\r\n" + head), std::string::npos) << t;
    // The order of the parts is fixed: service information, then the request, then the response.
    // The list is built the same way, so leaving one out doesn't move the others around.
    std::vector<std::pair<const char *, std::string>> parts;
    if (k.svc) parts.push_back({"application/3gpp-ims+xml", kSvcPart});
    if (k.req) parts.push_back({"message/sip", reqText});
    if (k.rsp) parts.push_back({"message/sip", rspText});
    // The embedded SIP messages and the part headers hold blank lines of their own; the first one
    // in the text ends the outer headers.
    const size_t blank = t.find("\r\n\r\n");
    const std::string body = t.substr(blank + 4);
    if (parts.empty()) {
      // With no parts the content headers are left out altogether, rather than sent with a length
      // of 0.
      EXPECT_EQ(body, "");
      EXPECT_EQ(t.find("Content-Length"), std::string::npos);
      EXPECT_EQ(t.find("Content-Type"), std::string::npos);
    } else if (parts.size() == 1) {
      // A single part goes out bare under its own content type, without delimiters. The multipart
      // form starts at two parts.
      EXPECT_EQ(body, parts[0].second);
      EXPECT_NE(t.find("\r\nContent-Length: " + std::to_string(body.size()) +
                       "\r\nContent-Type: " + parts[0].first + "\r\n"),
                std::string::npos)
          << t;
    } else {
      std::string want;
      for (const auto &p : parts) want += part(p.first, p.second);
      // The closing delimiter has the four leading hyphens and two more at its end, and appears
      // once after the last part.
      want += "----velmo389--\r\n";
      EXPECT_EQ(body, want);
      EXPECT_NE(t.find("\r\nContent-Type: multipart/mixed;boundary=\"--velmo389\"\r\n"),
                std::string::npos)
          << t;
      EXPECT_NE(t.find("\r\nContent-Length: " + std::to_string(body.size()) + "\r\n"),
                std::string::npos);
    }
    // Releases the run's entry and its two saved messages before the next row builds its own.
    qalm3rdRegStop(c->mBcsm.mCtxId, sipRegBindState_Null);
  }
}

TEST_F(Qalm3rdRegPsTest, PartsBeyondTheBodyAreaFailTheBuildWhole) {
  // Two saved messages of about 33,000 bytes each: together beyond the 65,536-byte body.
  auto big = [this](char fill) {
    // Two bodies make 66,000 bytes, 464 over the limit before any header is counted, while either
    // message alone would still fit. The failure therefore comes from adding the second part.
    const std::string body(33000, fill);
    mTexts.push_back(
        "REGISTER sip:home1.net SIP/2.0\r\n"
        "Via: SIP/2.0/UDP 192.0.2.4;branch=z9hG4bKbig" +
        std::string(1, fill) +
        "\r\n"
        "From: <sip:bob@home1.net>;tag=1\r\n"
        "To: <sip:bob@home1.net>\r\n"
        "Call-ID: big@192.0.2.4\r\n"
        "CSeq: 1 REGISTER\r\n"
        "Content-Type: text/plain\r\n"
        "Content-Length: " +
        std::to_string(body.size()) + "\r\n\r\n" + body);
    SipMsgId id = 0;
    EXPECT_EQ(sipMsgDecode(&id, &mTexts.back()[0], static_cast<unsigned>(mTexts.back().size())),
              sipRtn_OK);
    return id;
  };
  // These messages are never put on the fixture's list, so the run is their only owner and nothing
  // has to be removed here.
  SipMsgId req = big('p');
  SipMsgId rsp = big('q');
  ASSERT_NE(req, 0u);
  ASSERT_NE(rsp, 0u);
  BcmS3rdRegCTX *c = run(IFC_REGISTER, "sip:as1.home1.net", req, rsp);
  ASSERT_NE(c, nullptr);
  c->mIfcResp.mIncludeRegisterRequest = uTrue;
  c->mIfcResp.mIncludeRegisterResponse = uTrue;
  // Counted after the run has taken both messages and before the target message is created, so
  // only the builder's own leftovers could change it.
  const unsigned msgs = siptest::SipTestStack::heldMsgs();
  qtest::LogCapture log;
  SipMsgId id = 0;
  ASSERT_EQ(sipMsgCreate(&id), sipRtn_OK);
  EXPECT_EQ(qalmPsRegSetValue(c, 0, id), uFalse);
  EXPECT_TRUE(log.has("body too long"));
  // The builder fills a message that belongs to the caller, so a refused build leaves the deletion
  // to the caller.
  sipMsgDelete(id);
  EXPECT_EQ(siptest::SipTestStack::heldMsgs(), msgs);
}

TEST_F(Qalm3rdRegPsTest, DeregistrationGoesToItsOwnServer) {
  snprintf(regCtx->mPsSipUri, sizeof(regCtx->mPsSipUri), "%s", "sip:ps.home1.net");
  BcmS3rdRegCTX *c = run(IFC_DEREGISTER, "");
  ASSERT_NE(c, nullptr);
  // The service-information builder takes the second server's saved URI for de-registration,
  // unlike the plain make operation, which uses the first server's URI for both.
  std::string t = builtPs(c, bcmRegEvtId_Deregistered);
  EXPECT_EQ(t.rfind("REGISTER sip:ps.home1.net SIP/2.0\r\n", 0), 0u) << t;
  EXPECT_NE(t.find("\r\nExpires: 0\r\n"), std::string::npos);
  // An empty saved URI makes the builder fall back to the second server's resolved domain, in the
  // same way as for the first server.
  regCtx->mPsSipUri[0] = '\0';
  snprintf(regCtx->mPsAddr.mDomain, sizeof(regCtx->mPsAddr.mDomain), "%s", "ps9.home1.net");
  t = builtPs(c, bcmRegEvtId_Deregistered);
  EXPECT_EQ(t.rfind("REGISTER sip:ps9.home1.net SIP/2.0\r\n", 0), 0u) << t;
}

}  // namespace

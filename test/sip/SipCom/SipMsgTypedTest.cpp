// Typed header access on messages of the store, as text in and text out: read, change a field
// and write back keeps what the typed record cannot carry; every PDU added, read, changed,
// counted and deleted; the typed-value cache; the record check and the refusals that change
// nothing; the new-value forms of the typed writer; message type and request line; and the
// three URI text forms with the URI reader.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/Gen/GenSlist.h"
#include "sip/SipCom/SipMsg.h"
#include "sip/SipCom/SipMsgApi.h"
#include "sip/SipCom/SipMsgCnvt.h"
#include "sip/Ap/ApGlb.h"
#include "sip/SipCom/SipMsgStr.h"
#include "support/LogCapture.h"
#include "support/TestData.h"

namespace sipmsgtypedtest {

SipMsgFactory *factory() { return SipMsgFactory::sGetInstance(); }

std::string rep(char c, size_t n) { return std::string(n, c); }

class SipMsgTypedTest : public ::testing::Test {
 protected:
  void TearDown() override {
    for (SipMsgId id : mIds) sipMsgDelete(id);
  }

  // A message decoded from the start line and header lines given (CR LF added).
  SipMsgId decode(const std::vector<std::string> &lines) {
    std::string t;
    for (const std::string &l : lines) t += l + "\r\n";
    t += "\r\n";
    mTexts.push_back(t);
    SipMsgId id = 0;
    EXPECT_EQ(sipMsgDecode(&id, &mTexts.back()[0], static_cast<unsigned>(t.size())), sipRtn_OK)
        << t;
    mIds.push_back(id);
    return id;
  }
  SipMsgId request(const std::vector<std::string> &extra = {}) {
    std::vector<std::string> l = {"INVITE sip:bob@biloxi.com SIP/2.0",
                                  "Via: SIP/2.0/UDP pc33.atlanta.com;branch=z9hG4bK776asdhds",
                                  "To: Bob <sip:bob@biloxi.com>",
                                  "From: Alice <sip:alice@atlanta.com>;tag=1928301774",
                                  "Call-ID: a84b4c76e66710@pc33.atlanta.com",
                                  "CSeq: 314159 INVITE"};
    l.insert(l.end(), extra.begin(), extra.end());
    return decode(l);
  }
  SipMsgId created() {
    SipMsgId id = 0;
    EXPECT_EQ(sipMsgCreate(&id), sipRtn_OK);
    mIds.push_back(id);
    return id;
  }

  static std::string raw(SipMsgId id, SipMsgPDU pdu, unsigned idx = 0) {
    SipMsgHdrValue v = {};
    if (sipMsgGetHdrValue(id, sipMsgPDU2HeaderName(pdu), &v, idx) != sipRtn_OK) return "(none)";
    return std::string(v.mValue, v.mLength);
  }
  static unsigned count(SipMsgId id, SipMsgPDU pdu) {
    unsigned n = 99;
    EXPECT_EQ(sipMsgGetValueCount(id, pdu, &n), sipRtn_OK);
    return n;
  }
  static std::string encoded(SipMsgId id) {
    std::vector<char> out(18432);
    unsigned len = 0;
    EXPECT_EQ(sipMsgEncode(id, out.data(), static_cast<unsigned>(out.size()), &len), sipRtn_OK);
    return std::string(out.data(), len);
  }

  std::vector<SipMsgId> mIds;
  std::vector<std::string> mTexts;
};

// ---------------------------------------------------------------------------------------------
// Read, change, write back

TEST_F(SipMsgTypedTest, ChangeKeepsWhatTheRecordCannotCarry) {
  SipMsgId id = request(
      {"Via: SIP/2.0/TCP p1.x:5061;received=10.0.0.1;x-ext=1;branch=z9hG4bKold;ttl=3",
       "Contact: \"A\" <sip:a@10.0.0.9;ob;transport=tcp?h=1>;+sip.instance=\"<urn:x>\";expires=60",
       "Route: <sip:p1.example.com;lr;foo=bar>;hp=1", "Route: <sip:p2.example.com;lr>"});

  SipViaValue via;
  ASSERT_EQ(sipMsgGetValue(id, sipMsgPDU_Via, &via, sizeof(via), 1), sipRtn_OK);
  EXPECT_STREQ(via.mBranch, "z9hG4bKold");
  strcpy(via.mBranch, "z9hG4bKnew");
  via.bit_mask &= ~SipViaValue_received_present;
  via.mSentBy.mPort = 0;  // keeps the port the text had
  ASSERT_EQ(sipMsgChgValue(id, sipMsgPDU_Via, &via, sizeof(via), 1), sipRtn_OK);
  EXPECT_EQ(raw(id, sipMsgPDU_Via, 1), "SIP/2.0/TCP p1.x:5061;x-ext=1;branch=z9hG4bKnew;ttl=3");

  SipFromTo from;
  ASSERT_EQ(sipMsgGetValue(id, sipMsgPDU_From, &from, sizeof(from), 0), sipRtn_OK);
  from.bit_mask = 0;
  ASSERT_EQ(sipMsgChgValue(id, sipMsgPDU_From, &from, sizeof(from), 0), sipRtn_OK);
  EXPECT_EQ(raw(id, sipMsgPDU_From), "\"Alice \"<sip:alice@atlanta.com>");

  SipContactValue c;
  ASSERT_EQ(sipMsgGetValue(id, sipMsgPDU_Contact, &c, sizeof(c), 0), sipRtn_OK);
  c.mExpires = 3600;
  c.bit_mask |= SipContactValue_q_present;
  c.mQ = 0.5f;
  ASSERT_EQ(sipMsgChgValue(id, sipMsgPDU_Contact, &c, sizeof(c), 0), sipRtn_OK);
  EXPECT_EQ(raw(id, sipMsgPDU_Contact),
            "\"A\"<sip:a@10.0.0.9;ob;transport=tcp?h=1>;+sip.instance=\"<urn:x>\";expires=3600;"
            "q=0.5");

  SipUri route;
  ASSERT_EQ(sipMsgGetValue(id, sipMsgPDU_Route, &route, sizeof(route), 0), sipRtn_OK);
  strcpy(route.mAddress.mHost.mValue, "p9.example.com");
  ASSERT_EQ(sipMsgChgValue(id, sipMsgPDU_Route, &route, sizeof(route), 0), sipRtn_OK);
  EXPECT_EQ(raw(id, sipMsgPDU_Route), "<sip:p9.example.com;lr;foo=bar>;hp=1");
  EXPECT_EQ(raw(id, sipMsgPDU_Route, 1), "<sip:p2.example.com;lr>");

  // A value read and written back unchanged is the same text.
  SipViaValue top;
  ASSERT_EQ(sipMsgGetValue(id, sipMsgPDU_Via, &top, sizeof(top), 0), sipRtn_OK);
  ASSERT_EQ(sipMsgChgValue(id, sipMsgPDU_Via, &top, sizeof(top), 0), sipRtn_OK);
  EXPECT_EQ(raw(id, sipMsgPDU_Via), "SIP/2.0/UDP pc33.atlanta.com;branch=z9hG4bK776asdhds");
}

// ---------------------------------------------------------------------------------------------
// Every PDU through add, read, change, count and delete

TEST_F(SipMsgTypedTest, EveryPduAddedReadChangedAndDeleted) {
  SipMsgId id = created();

  SipStartLineValue sl = {};
  sl.choice = SipStartLineValue_mRequest_chosen;
  sl.u.mRequest.mMethod = sipMethod_REGISTER;
  sl.u.mRequest.mUri.mScheme = sipUriScheme_sip;
  sl.u.mRequest.mUri.mAddress.mHost.mType = sipHostType_Domain;
  strcpy(sl.u.mRequest.mUri.mAddress.mHost.mValue, "registrar.biloxi.com");
  ASSERT_EQ(sipMsgAddValue(id, sipMsgPDU_StartLine, &sl, sizeof(sl), uTrue), sipRtn_OK);

  SipFromTo to = {};
  to.mUri = sl.u.mRequest.mUri;
  strcpy(to.mUri.mUserInfo, "bob");
  strcpy(to.mUri.mAddress.mHost.mValue, "biloxi.com");
  ASSERT_EQ(sipMsgAddValue(id, sipMsgPDU_To, &to, sizeof(to), uTrue), sipRtn_OK);
  SipFromTo from = to;
  from.bit_mask = SipFromTo_tag_present;
  strcpy(from.mTag, "456248");
  ASSERT_EQ(sipMsgAddValue(id, sipMsgPDU_From, &from, sizeof(from), uTrue), sipRtn_OK);

  SipViaValue via = {};
  via.mSentProtocol = sipProtocol_udp;
  via.mSentBy.mHost.mType = sipHostType_Domain;
  strcpy(via.mSentBy.mHost.mValue, "bobspc.biloxi.com");
  via.mSentBy.mPort = 5060;
  via.bit_mask =
      SipViaValue_branch_present | SipViaValue_rport_present | SipViaValue_received_present;
  strcpy(via.mBranch, "z9hG4bKnashds7");
  strcpy(via.mReceived, "2001:db8::1");
  ASSERT_EQ(sipMsgAddValue(id, sipMsgPDU_Via, &via, sizeof(via), uTrue), sipRtn_OK);

  SipCSeqValue cseq = {1826, sipMethod_REGISTER, 0, ""};
  ASSERT_EQ(sipMsgAddValue(id, sipMsgPDU_CSeq, &cseq, sizeof(cseq), uTrue), sipRtn_OK);
  SipCallIdValue callId = "843817637684230@998sdasdh09";
  ASSERT_EQ(sipMsgAddValue(id, sipMsgPDU_CallId, callId, sizeof(callId), uTrue), sipRtn_OK);

  SipContactValue contact = {};
  contact.mUri = to.mUri;
  contact.mUri.mAddress.mHost.mType = sipHostType_IPv4;
  strcpy(contact.mUri.mAddress.mHost.mValue, "192.0.2.4");
  contact.bit_mask = SipContactValue_expires_present;
  contact.mExpires = 7200;
  ASSERT_EQ(sipMsgAddValue(id, sipMsgPDU_Contact, &contact, sizeof(contact), uTrue), sipRtn_OK);
  SipContactValue star = {};
  star.mSTAR = uTrue;
  ASSERT_EQ(sipMsgAddValue(id, sipMsgPDU_Contact, &star, sizeof(star), uTrue), sipRtn_OK);

  SipUri route = to.mUri;
  route.mUserInfo[0] = '\0';
  strcpy(route.mAddress.mHost.mValue, "p1.example.com");
  route.bit_mask = SipUri_lr_present;
  ASSERT_EQ(sipMsgAddValue(id, sipMsgPDU_Route, &route, sizeof(route), uTrue), sipRtn_OK);
  ASSERT_EQ(sipMsgAddValue(id, sipMsgPDU_RecRoute, &route, sizeof(route), uTrue), sipRtn_OK);

  SipDigestChallenge ch = {};
  strcpy(ch.mRealm, "atlanta.com");
  strcpy(ch.mNonce, "84a4cc6f3082121f32b42a2187831a9e");
  ch.bit_mask = SipDigestChallenge_algorithm_present | SipDigestChallenge_qops_present;
  ch.mAlgorithm = digestAlg_MD5;
  ch.mQops = {2, {digestQop_auth, digestQop_auth_int}};
  ASSERT_EQ(sipMsgAddValue(id, sipMsgPDU_WwwAuthenticate, &ch, sizeof(ch), uTrue), sipRtn_OK);
  ASSERT_EQ(sipMsgAddValue(id, sipMsgPDU_ProxyAuthenticate, &ch, sizeof(ch), uTrue), sipRtn_OK);

  SipDigestCredential cr = {};
  strcpy(cr.mUserName, "bob");
  strcpy(cr.mRealm, "biloxi.com");
  cr.bit_mask = SipDigestCredential_nonce_present | SipDigestCredential_digestUri_present |
                SipDigestCredential_response_present;
  strcpy(cr.mNonce, "dcd98b7102dd2f0e8b11d0f600bfb0c093");
  strcpy(cr.mDigestUri, "sip:bob@biloxi.com");
  strcpy(cr.mResponse, "6629fae49393a05397450978507c4ef1");
  ASSERT_EQ(sipMsgAddValue(id, sipMsgPDU_Authorization, &cr, sizeof(cr), uTrue), sipRtn_OK);
  ASSERT_EQ(sipMsgAddValue(id, sipMsgPDU_ProxyAuthorization, &cr, sizeof(cr), uTrue), sipRtn_OK);

  uint32_t expires = 3600, length = 0;
  ASSERT_EQ(sipMsgAddValue(id, sipMsgPDU_Expires, &expires, sizeof(expires), uTrue), sipRtn_OK);
  SipContTypeValue ct = {"application", "sdp"};
  ASSERT_EQ(sipMsgAddValue(id, sipMsgPDU_ContType, &ct, sizeof(ct), uTrue), sipRtn_OK);
  SipRAckValue ra = {776656, 1, sipMethod_INVITE};
  ASSERT_EQ(sipMsgAddValue(id, sipMsgPDU_RAck, &ra, sizeof(ra), uTrue), sipRtn_OK);
  SipEventValue ev = {"reg", SipEventValue_id_present, "7"};
  ASSERT_EQ(sipMsgAddValue(id, sipMsgPDU_Event, &ev, sizeof(ev), uTrue), sipRtn_OK);
  SipEventValue ev2 = {"presence", 0, ""};
  ASSERT_EQ(sipMsgAddValue(id, sipMsgPDU_event, &ev2, sizeof(ev2), uTrue), sipRtn_OK);
  SipSubStateValue ss = {sipSubStateVal_terminated,
                         SipSubStateValue_reason_present | SipSubStateValue_retryAfter_present,
                         sipEventReasonValue_timeout, 0, 30};
  ASSERT_EQ(sipMsgAddValue(id, sipMsgPDU_SubState, &ss, sizeof(ss), uTrue), sipRtn_OK);
  SipDateValue date = {13, sipWkdayValue_Sat, sipMonthValue_Nov, 2010, {23, 29, 0}};
  ASSERT_EQ(sipMsgAddValue(id, sipMsgPDU_Date, &date, sizeof(date), uTrue), sipRtn_OK);
  SipReasonValue rs = {};
  rs.mReasonProtocol.choice = SipReasonProtocol_mBasicProtocol_chosen;
  rs.mReasonProtocol.u.mBasicProtocol = sipReasonBasicProt_Q850;
  rs.bit_mask = SipReasonValue_cause_present | SipReasonValue_text_present;
  rs.mProtocolCause = 16;
  strcpy(rs.mReasonText, "Terminated");
  ASSERT_EQ(sipMsgAddValue(id, sipMsgPDU_Reason, &rs, sizeof(rs), uTrue), sipRtn_OK);
  ASSERT_EQ(sipMsgAddValue(id, sipMsgPDU_ContLength, &length, sizeof(length), uTrue), sipRtn_OK);

  EXPECT_EQ(encoded(id),
            "REGISTER sip:registrar.biloxi.com SIP/2.0\r\n"
            "To: sip:bob@biloxi.com\r\n"
            "From: <sip:bob@biloxi.com>;tag=456248\r\n"
            "Via: SIP/2.0/UDP bobspc.biloxi.com:5060;branch=z9hG4bKnashds7;received=2001:db8::1;"
            "rport\r\n"
            "CSeq: 1826 REGISTER\r\n"
            "Call-ID: 843817637684230@998sdasdh09\r\n"
            "Contact: <sip:bob@192.0.2.4>;expires=7200\r\n"
            "Contact: *\r\n"
            "Route: <sip:p1.example.com;lr>\r\n"
            "Record-Route: <sip:p1.example.com;lr>\r\n"
            "WWW-Authenticate: Digest realm=\"atlanta.com\","
            "nonce=\"84a4cc6f3082121f32b42a2187831a9e\",algorithm=MD5,"
            "qop=\"auth,auth-int\"\r\n"
            "Proxy-Authenticate: Digest realm=\"atlanta.com\","
            "nonce=\"84a4cc6f3082121f32b42a2187831a9e\",algorithm=MD5,"
            "qop=\"auth,auth-int\"\r\n"
            "Authorization: Digest username=\"bob\" ,realm=\"biloxi.com\","
            "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\",uri=\"sip:bob@biloxi.com\","
            "response=\"6629fae49393a05397450978507c4ef1\"\r\n"
            "Proxy-Authorization: Digest username=\"bob\" ,realm=\"biloxi.com\","
            "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\",uri=\"sip:bob@biloxi.com\","
            "response=\"6629fae49393a05397450978507c4ef1\"\r\n"
            "Expires: 3600\r\n"
            "Content-Type: application/sdp\r\n"
            "RAck: 776656 1 INVITE\r\n"
            "Event: reg;id=7\r\n"
            "event: presence\r\n"
            "Subscription-State: terminated;reason=timeout;retry-after=30\r\n"
            "Date: Sat, 13 Nov 2010 23:29:00 GMT\r\n"
            "Reason: Q.850;cause=16;text=\"Terminated\"\r\n"
            "Content-Length: 0\r\n\r\n");

  // Each reads back as the record written (the cached three from their cache).
  SipViaValue via2;
  ASSERT_EQ(sipMsgGetValue(id, sipMsgPDU_Via, &via2, sizeof(via2), 0), sipRtn_OK);
  EXPECT_EQ(via2.bit_mask, via.bit_mask);
  EXPECT_STREQ(via2.mReceived, "2001:db8::1");
  SipDigestChallenge ch2;
  ASSERT_EQ(sipMsgGetValue(id, sipMsgPDU_ProxyAuthenticate, &ch2, sizeof(ch2), 0), sipRtn_OK);
  EXPECT_EQ(ch2.mQops.mNum, 2);
  SipDigestCredential cr2;
  ASSERT_EQ(sipMsgGetValue(id, sipMsgPDU_Authorization, &cr2, sizeof(cr2), 0), sipRtn_OK);
  EXPECT_STREQ(cr2.mResponse, cr.mResponse);
  SipCallIdValue callId2;
  ASSERT_EQ(sipMsgGetValue(id, sipMsgPDU_CallId, callId2, sizeof(callId2), 0), sipRtn_OK);
  EXPECT_STREQ(callId2, callId);
  uint32_t exp2 = 0;
  ASSERT_EQ(sipMsgGetValue(id, sipMsgPDU_Expires, &exp2, sizeof(exp2), 0), sipRtn_OK);
  EXPECT_EQ(exp2, 3600u);
  SipRAckValue ra2;
  ASSERT_EQ(sipMsgGetValue(id, sipMsgPDU_RAck, &ra2, sizeof(ra2), 0), sipRtn_OK);
  EXPECT_EQ(ra2.mRSeq, 776656u);
  SipSubStateValue ss2;
  ASSERT_EQ(sipMsgGetValue(id, sipMsgPDU_SubState, &ss2, sizeof(ss2), 0), sipRtn_OK);
  EXPECT_EQ(ss2.bit_mask, ss.bit_mask);
  SipDateValue date2;
  ASSERT_EQ(sipMsgGetValue(id, sipMsgPDU_Date, &date2, sizeof(date2), 0), sipRtn_OK);
  EXPECT_EQ(date2.mYear, 2010u);
  SipReasonValue rs2;
  ASSERT_EQ(sipMsgGetValue(id, sipMsgPDU_Reason, &rs2, sizeof(rs2), 0), sipRtn_OK);
  EXPECT_STREQ(rs2.mReasonText, "Terminated");

  // Changes, counts and deletes.
  expires = 60;
  ASSERT_EQ(sipMsgChgValue(id, sipMsgPDU_Expires, &expires, sizeof(expires), 0), sipRtn_OK);
  EXPECT_EQ(raw(id, sipMsgPDU_Expires), "60");
  strcpy(callId, "new-id");
  ASSERT_EQ(sipMsgChgValue(id, sipMsgPDU_CallId, callId, sizeof(callId), 0), sipRtn_OK);
  EXPECT_EQ(raw(id, sipMsgPDU_CallId), "new-id");
  rs.bit_mask = SipReasonValue_text_present;  // rebuilt: the cause goes
  ASSERT_EQ(sipMsgChgValue(id, sipMsgPDU_Reason, &rs, sizeof(rs), 0), sipRtn_OK);
  EXPECT_EQ(raw(id, sipMsgPDU_Reason), "Q.850;text=\"Terminated\"");
  EXPECT_EQ(count(id, sipMsgPDU_Contact), 2u);
  ASSERT_EQ(sipMsgDelValue(id, sipMsgPDU_Contact, 1), sipRtn_OK);
  EXPECT_EQ(count(id, sipMsgPDU_Contact), 1u);
  for (int p = sipMsgPDU_StartLine; p < sipMsgPDU_Max; p++) {
    SipMsgPDU pdu = static_cast<SipMsgPDU>(p);
    unsigned n = count(id, pdu);
    EXPECT_EQ(n, 1u) << STR_SipMsgPDU(pdu);
    ASSERT_EQ(sipMsgDelValue(id, pdu, 0), sipRtn_OK) << STR_SipMsgPDU(pdu);
    EXPECT_EQ(count(id, pdu), 0u);
  }
}

// ---------------------------------------------------------------------------------------------
// The typed-value cache

TEST_F(SipMsgTypedTest, CacheOfStartLineToAndFrom) {
  SipMsgId id = request();
  SipFromTo to;
  EXPECT_EQ(sipMsgGetValue(id, sipMsgPDU_To, &to, sizeof(to), 1), sipRtn_BadArg);
  ASSERT_EQ(sipMsgGetValue(id, sipMsgPDU_To, &to, sizeof(to), 0), sipRtn_OK);
  EXPECT_STREQ(to.mUri.mDisplayName, "Bob ");
  // Cached: any position, and a raw change is not seen.
  SipFromTo again;
  ASSERT_EQ(sipMsgGetValue(id, sipMsgPDU_To, &again, sizeof(again), 1), sipRtn_OK);
  EXPECT_EQ(memcmp(&again, &to, sizeof(to)), 0);
  char other[] = "<sip:carol@chicago.com>";
  ASSERT_EQ(sipMsgChgHdrValue(id, "To", {other, static_cast<uint32_t>(strlen(other))}, 0),
            sipRtn_OK);
  ASSERT_EQ(sipMsgGetValue(id, sipMsgPDU_To, &again, sizeof(again), 0), sipRtn_OK);
  EXPECT_STREQ(again.mUri.mUserInfo, "bob");
  // A typed change replaces the cached record.
  strcpy(to.mUri.mUserInfo, "dave");
  ASSERT_EQ(sipMsgChgValue(id, sipMsgPDU_To, &to, sizeof(to), 0), sipRtn_OK);
  ASSERT_EQ(sipMsgGetValue(id, sipMsgPDU_To, &again, sizeof(again), 0), sipRtn_OK);
  EXPECT_STREQ(again.mUri.mUserInfo, "dave");
  // A typed delete clears it.
  ASSERT_EQ(sipMsgDelValue(id, sipMsgPDU_To, 0), sipRtn_OK);
  EXPECT_EQ(sipMsgGetValue(id, sipMsgPDU_To, &again, sizeof(again), 0), sipRtn_BadArg);
}

// A value read again from the same text, in this message or another, is the one a first read
// gives, byte for byte: the bytes a read writes are the same and the others of the caller's
// record are left as they were. A changed text is read anew.
TEST_F(SipMsgTypedTest, ValueReadAgainIsTheFirstReadsValue) {
  const char *kCred =
      "Authorization: Digest username=\"alice@atlanta.com\", realm=\"atlanta.com\", nonce=\"n1\", "
      "uri=\"sip:atlanta.com\", response=\"\"";
  SipMsgId a = decode({"REGISTER sip:atlanta.com SIP/2.0",
                       "Via: SIP/2.0/UDP pc33.atlanta.com;branch=z9hG4bKagain1;ttl=4",
                       "To: <sip:alice@atlanta.com>", "From: <sip:alice@atlanta.com>;tag=8",
                       "Call-ID: again1", "CSeq: 41 REGISTER",
                       "Contact: <sip:alice@10.0.0.1:5060>;expires=60", kCred,
                       "Proxy-Authorization: Digest username=\"al\", realm=\"r\", nonce=\"n\""});
  SipMsgId b = decode({"REGISTER sip:atlanta.com SIP/2.0",
                       "Via: SIP/2.0/TCP 10.0.0.2:5070;branch=z9hG4bKother;rport",
                       "To: <sip:carol@atlanta.com>", "From: <sip:carol@atlanta.com>;tag=9",
                       "Call-ID: c1", "CSeq: 7 REGISTER", "Contact: *"});
  struct Case {
    SipMsgPDU pdu;
    unsigned len;
  };
  const Case cases[] = {{sipMsgPDU_Via, sizeof(SipViaValue)},
                        {sipMsgPDU_Contact, sizeof(SipContactValue)},
                        {sipMsgPDU_CSeq, sizeof(SipCSeqValue)},
                        {sipMsgPDU_Authorization, sizeof(SipDigestCredential)},
                        {sipMsgPDU_ProxyAuthorization, sizeof(SipDigestCredential)}};
  // What a read leaves in a record filled with fill.
  auto read = [](SipMsgId id, SipMsgPDU pdu, unsigned len, unsigned char fill) {
    std::vector<unsigned char> v(len, fill);
    EXPECT_EQ(sipMsgGetValue(id, pdu, v.data(), len, 0), sipRtn_OK) << STR_SipMsgPDU(pdu);
    return v;
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(STR_SipMsgPDU(c.pdu));
    std::vector<unsigned char> first = read(a, c.pdu, c.len, 0xAB);
    for (unsigned char fill : {0xAB, 0x00, 0xFF}) {
      std::vector<unsigned char> again = read(a, c.pdu, c.len, fill);
      if (fill == 0xAB) {
        EXPECT_EQ(again, first);
        continue;
      }
      for (unsigned i = 0; i < c.len; i++) {
        if (again[i] == first[i]) continue;  // written by the read
        // Not written by the read: the caller's byte, in the first read and now.
        EXPECT_EQ(first[i], 0xAB) << i;
        EXPECT_EQ(again[i], fill) << i;
      }
    }
  }
  // Two messages read in turn each give their own value.
  for (int round = 0; round < 2; round++) {
    SipViaValue va, vb;
    ASSERT_EQ(sipMsgGetValue(a, sipMsgPDU_Via, &va, sizeof(va), 0), sipRtn_OK);
    ASSERT_EQ(sipMsgGetValue(b, sipMsgPDU_Via, &vb, sizeof(vb), 0), sipRtn_OK);
    EXPECT_STREQ(va.mBranch, "z9hG4bKagain1");
    EXPECT_STREQ(vb.mBranch, "z9hG4bKother");
    EXPECT_FALSE(va.bit_mask & SipViaValue_rport_present);
    EXPECT_TRUE(vb.bit_mask & SipViaValue_rport_present);
    SipContactValue ca, cb;
    ASSERT_EQ(sipMsgGetValue(a, sipMsgPDU_Contact, &ca, sizeof(ca), 0), sipRtn_OK);
    ASSERT_EQ(sipMsgGetValue(b, sipMsgPDU_Contact, &cb, sizeof(cb), 0), sipRtn_OK);
    EXPECT_EQ(ca.mSTAR, uFalse);
    EXPECT_EQ(ca.mExpires, 60u);
    EXPECT_EQ(cb.mSTAR, uTrue);
  }
  // The top Via given received=, as the transport does, is read with it; so is a raw change.
  SipViaValue via;
  ASSERT_EQ(sipMsgGetValue(a, sipMsgPDU_Via, &via, sizeof(via), 0), sipRtn_OK);
  strcpy(via.mReceived, "192.0.2.4");
  via.bit_mask |= SipViaValue_received_present;
  ASSERT_EQ(sipMsgChgValue(a, sipMsgPDU_Via, &via, sizeof(via), 0), sipRtn_OK);
  SipViaValue after;
  ASSERT_EQ(sipMsgGetValue(a, sipMsgPDU_Via, &after, sizeof(after), 0), sipRtn_OK);
  EXPECT_STREQ(after.mReceived, "192.0.2.4");
  char other[] = "SIP/2.0/UDP pc33.atlanta.com;branch=z9hG4bKraw";
  ASSERT_EQ(sipMsgChgHdrValue(a, "Via", {other, static_cast<uint32_t>(strlen(other))}, 0),
            sipRtn_OK);
  ASSERT_EQ(sipMsgGetValue(a, sipMsgPDU_Via, &after, sizeof(after), 0), sipRtn_OK);
  EXPECT_STREQ(after.mBranch, "z9hG4bKraw");
  EXPECT_FALSE(after.bit_mask & SipViaValue_received_present);
}

// ---------------------------------------------------------------------------------------------
// Refusals

TEST_F(SipMsgTypedTest, RefusalsChangeNothing) {
  SipMsgId id = request({"Via: garbage", "Expires: 12"});
  const std::string before = encoded(id);
  SipFromTo ft = {};
  SipViaValue via = {};
  // The record check comes before the message is looked at.
  EXPECT_EQ(sipMsgGetValue(0, sipMsgPDU_To, &ft, sizeof(ft) - 1, 0), sipRtn_BadArg);
  EXPECT_EQ(sipMsgGetValue(0, sipMsgPDU_To, &ft, sizeof(ft) + 1, 0), sipRtn_BadArg);
  EXPECT_EQ(sipMsgAddValue(id, sipMsgPDU_Via, &via, sizeof(via) - 1, uTrue), sipRtn_BadArg);
  EXPECT_EQ(sipMsgChgValue(id, sipMsgPDU_Via, nullptr, sizeof(via), 0), sipRtn_InvalParam);
  EXPECT_EQ(sipMsgGetValue(id, static_cast<SipMsgPDU>(23), &via, sizeof(via), 0),
            sipRtn_InternalErr);
  EXPECT_EQ(sipMsgGetValue(0x7FFFFFF0, sipMsgPDU_To, &ft, sizeof(ft), 0), sipRtn_BadArg);

  // A header the message lacks, a value that does not parse, a second only-once value.
  SipContactValue c;
  EXPECT_EQ(sipMsgGetValue(id, sipMsgPDU_Contact, &c, sizeof(c), 0), sipRtn_NotExist);
  EXPECT_EQ(sipMsgGetValue(id, sipMsgPDU_Via, &via, sizeof(via), 1), sipRtn_DecodeErr);
  ASSERT_EQ(sipMsgGetValue(id, sipMsgPDU_Via, &via, sizeof(via), 0), sipRtn_OK);
  EXPECT_EQ(sipMsgChgValue(id, sipMsgPDU_Via, &via, sizeof(via), 1), sipRtn_DecodeErr);
  EXPECT_EQ(sipMsgChgValue(id, sipMsgPDU_Via, &via, sizeof(via), 2), sipRtn_BadArg);
  ASSERT_EQ(sipMsgGetValue(id, sipMsgPDU_From, &ft, sizeof(ft), 0), sipRtn_OK);
  EXPECT_EQ(sipMsgAddValue(id, sipMsgPDU_From, &ft, sizeof(ft), uTrue), sipRtn_NotAlloc);
  EXPECT_EQ(sipMsgAddValue(id, sipMsgPDU_Via, &via, sizeof(via), uFalse), sipRtn_OK);
  ASSERT_EQ(sipMsgDelValue(id, sipMsgPDU_Via, 0), sipRtn_OK);  // put back as it was

  // Values the writer cannot write.
  SipDigestChallenge ch = {};
  strcpy(ch.mRealm, "r");
  strcpy(ch.mNonce, "n");
  ch.bit_mask = SipDigestChallenge_qops_present;
  ch.mQops.mNum = 3;
  EXPECT_EQ(sipMsgAddValue(id, sipMsgPDU_WwwAuthenticate, &ch, sizeof(ch), uTrue), sipRtn_BadArg);
  SipSubStateValue ss = {sipSubStateVal_nospec, 0, sipEventReasonValue_timeout, 0, 0};
  EXPECT_EQ(sipMsgAddValue(id, sipMsgPDU_SubState, &ss, sizeof(ss), uTrue), sipRtn_InternalErr);
  SipCSeqValue cs = {1, sipMethod_EXTENSION, 0, ""};
  EXPECT_EQ(sipMsgChgValue(id, sipMsgPDU_CSeq, &cs, sizeof(cs), 0), sipRtn_UnknownType);
  via.mSentProtocol = sipProtocol_unspec;
  EXPECT_EQ(sipMsgChgValue(id, sipMsgPDU_Via, &via, sizeof(via), 0), sipRtn_UnknownType);
  SipCallIdValue empty = "";
  EXPECT_EQ(sipMsgChgValue(id, sipMsgPDU_CallId, empty, sizeof(empty), 0), sipRtn_InvalParam);
  EXPECT_EQ(encoded(id), before);

  // The last value deleted: a read at 0 is past the count.
  uint32_t e = 0;
  ASSERT_EQ(sipMsgDelValue(id, sipMsgPDU_Expires, 0), sipRtn_OK);
  EXPECT_EQ(sipMsgGetValue(id, sipMsgPDU_Expires, &e, sizeof(e), 0), sipRtn_BadArg);

  // Counts and deletes by PDU number.
  unsigned n = 0;
  EXPECT_EQ(sipMsgGetValueCount(id, sipMsgPDU_Max, &n), sipRtn_OK);
  EXPECT_EQ(sipMsgGetValueCount(id, static_cast<SipMsgPDU>(24), &n), sipRtn_BadArg);
  EXPECT_EQ(sipMsgGetValueCount(id, static_cast<SipMsgPDU>(0), &n), sipRtn_InvalParam);
  EXPECT_EQ(sipMsgGetValueCount(0, sipMsgPDU_Via, &n), sipRtn_InvalParam);
  EXPECT_EQ(sipMsgGetValueCount(id, sipMsgPDU_Via, nullptr), sipRtn_InvalParam);
  EXPECT_EQ(sipMsgDelValue(id, static_cast<SipMsgPDU>(0), 0), sipRtn_InvalParam);
  EXPECT_EQ(sipMsgDelValue(id, sipMsgPDU_Max, 0), sipRtn_InvalParam);
}

// An Expires the message carries that is no 32-bit count is refused by the typed read, the
// record untouched: never handed out wrapped (-999 as 4294966297) or as 0.
TEST_F(SipMsgTypedTest, AnExpiresThatIsNoCountIsRefused) {
  for (const char *text : {"-999", "abc", "4294967296"}) {
    SCOPED_TRACE(text);
    SipMsgId id = request({std::string("Expires: ") + text});
    uint32_t e = 7;
    EXPECT_EQ(sipMsgGetValue(id, sipMsgPDU_Expires, &e, sizeof(e), 0), sipRtn_DecodeErr);
    EXPECT_EQ(e, 7u);
  }
}

TEST_F(SipMsgTypedTest, EventAndLowerCaseEventAreApart) {
  SipMsgId id = request({"Event: reg", "event: presence"});
  SipEventValue ev;
  ASSERT_EQ(sipMsgGetValue(id, sipMsgPDU_Event, &ev, sizeof(ev), 0), sipRtn_OK);
  EXPECT_STREQ(ev.mType, "reg");
  ASSERT_EQ(sipMsgGetValue(id, sipMsgPDU_event, &ev, sizeof(ev), 0), sipRtn_OK);
  EXPECT_STREQ(ev.mType, "presence");
  EXPECT_EQ(count(id, sipMsgPDU_Event), 1u);
}

TEST_F(SipMsgTypedTest, FreeStandingTextParsed) {
  SipViaValue via;
  char text[] = "SIP/2.0/UDP h;branch=z9hG4bK1";
  EXPECT_EQ(sipMsgDecodePDU({text, static_cast<uint32_t>(strlen(text))}, sipMsgPDU_Via, &via,
                            sizeof(via)),
            sipRtn_OK);
  EXPECT_STREQ(via.mBranch, "z9hG4bK1");
  EXPECT_EQ(sipMsgDecodePDU({text, 11}, sipMsgPDU_Via, &via, sizeof(via)), sipRtn_DecodeErr);
  uint32_t e = 0;
  char num[] = "120";
  EXPECT_EQ(sipMsgDecodePDU({num, 3}, sipMsgPDU_Expires, &e, sizeof(e)), sipRtn_OK);
  EXPECT_EQ(e, 120u);
  std::string big(65536, 'a');
  SipCallIdValue cid;
  EXPECT_EQ(sipMsgDecodePDU({&big[0], 65536}, sipMsgPDU_CallId, cid, sizeof(cid)),
            sipRtn_InvalidMsgSize);
  const uint32_t most = sizeof(cid) - 1;
  EXPECT_EQ(sipMsgDecodePDU({&big[0], most + 1}, sipMsgPDU_CallId, cid, sizeof(cid)),
            sipRtn_BuffOverflow);
  EXPECT_EQ(sipMsgDecodePDU({&big[0], most}, sipMsgPDU_CallId, cid, sizeof(cid)), sipRtn_OK);
}

// Credentials that do not decode, read from a message or from text alone: every line of the
// failure, from the decode's own (CRIT) to the value dumps (DB3), shows them as the header's
// value is shown, with no header name in sight to tell the masker what they are.
TEST_F(SipMsgTypedTest, CredentialsThatDoNotDecodeShowNoSecretInAnyLine) {
  struct Form {
    const char *header, *value, *secret;
  };
  const Form forms[] = {
      {"Authorization", "dXNlcjpQdzdRZg", "dXNlcjpQdzdRZg"},
      {"Proxy-Authorization", "Zb7Q00", "Zb7Q00"},
      {"Authorization", "Basic Zb7Q01", "Zb7Q01"},
      {"Proxy-Authorization", "Bearer Zb7Q02 x", "Zb7Q02"},
      {"WWW-Authenticate", "Digest realm=\"r\", nonce=<Zb7Q03", "Zb7Q03"},
  };
  for (const Form &f : forms) {
    SCOPED_TRACE(f.value);
    const SipMsgPDU pdu = f.header[0] == 'P'   ? sipMsgPDU_ProxyAuthorization
                          : f.header[0] == 'W' ? sipMsgPDU_WwwAuthenticate
                                               : sipMsgPDU_Authorization;
    const SipMsgId id = request({std::string(f.header) + ": " + f.value});
    std::string text = f.value;
    std::vector<char> value(pdu == sipMsgPDU_WwwAuthenticate ? sizeof(SipDigestChallenge)
                                                              : sizeof(SipDigestCredential));
    qtest::LogCapture log;
    apDecFailResetForTest();  // the first failure of an outage: its line is written
    sipMsgGetValue(id, pdu, value.data(), static_cast<unsigned>(value.size()), 0);
    apDecFailResetForTest();
    sipMsgDecodePDU({&text[0], static_cast<uint32_t>(text.size())}, pdu, value.data(),
                    static_cast<unsigned>(value.size()));
    EXPECT_TRUE(log.has("ERROR:DecodePDU")) << log.text();
    EXPECT_FALSE(log.has(f.secret)) << log.text();
  }
  // A parameter of no field of its own, read and written by name.
  const SipMsgId id = request({"Authorization: Digest username=\"u\", x-cred=Zb7Q04"});
  qtest::LogCapture log;
  char *value = nullptr;
  unsigned len = 0;
  ASSERT_EQ(sipMsgGetExtParm(id, sipMsgPDU_Authorization, "x-cred", &value, &len, 0), sipRtn_OK);
  EXPECT_EQ(std::string(value, len), "Zb7Q04");
  EXPECT_EQ(sipMsgSetExtParm(id, sipMsgPDU_Authorization, "x-key", "Zb7Q05", 6, 0, uTrue),
            sipRtn_OK);
  EXPECT_TRUE(log.has("parameter(x-cred) valLen(6) value(***)")) << log.text();
  EXPECT_FALSE(log.has("Zb7Q0")) << log.text();
}

// ---------------------------------------------------------------------------------------------
// New values: the forms the typed writer chooses

class SipValueWriteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mArena.assign(32768, 0);
    ASSERT_EQ(genSlistInit(mArena.data(), 32768, 128), uTrue);
    mGlb = apGlbInit(SipMsgParser);
  }
  void TearDown() override { apGlbClose(mGlb); }

  // A new parse record of the typed value, encoded; or "rc N" on a refusal.
  std::string write(SipMsgPDU pdu, void *value, unsigned len) {
    genSlistClean(mArena.data());
    void *rec = nullptr;
    SipRtn rc = sipMsgSipValue2FS_Value(pdu, value, len, mArena.data(), &rec);
    if (rc != sipRtn_OK) return "rc " + std::to_string(rc);
    unsigned short fs = 0;
    EXPECT_EQ(sipMsgUtilSipPDU2FS_PDU(pdu, &fs), sipRtn_OK);
    std::vector<char> out(4096);
    char *p = out.data();
    uint16_t used = 0;
    if (apGlbEncode(mGlb, fs, rec, &p, &used, 4096) != uTrue) return "encode fails";
    return std::string(out.data(), used);
  }
  template <class T>
  std::string write(SipMsgPDU pdu, T *value) {
    return write(pdu, value, sizeof(T));
  }

  std::string encode(uint16_t fs) {
    std::vector<char> out(4096);
    char *p = out.data();
    uint16_t used = 0;
    if (apGlbEncode(mGlb, fs, mRec, &p, &used, 4096) != uTrue) return "encode fails";
    return std::string(out.data(), used);
  }
  Boolean dec(uint16_t fs, const char *text) {
    mRec = nullptr;
    return apGlbDecode(mGlb, fs, text, static_cast<uint16_t>(strlen(text)), mArena.data(), &mRec);
  }

  std::vector<char> mArena;
  ApGlb *mGlb = nullptr;
  void *mRec = nullptr;
};

TEST_F(SipValueWriteTest, NewValueForms) {
  SipFromTo to = {};
  to.mUri.mScheme = sipUriScheme_sip;
  strcpy(to.mUri.mUserInfo, "bob");
  to.mUri.mAddress.mHost.mType = sipHostType_Domain;
  strcpy(to.mUri.mAddress.mHost.mValue, "b.com");
  EXPECT_EQ(write(sipMsgPDU_To, &to), "sip:bob@b.com");
  to.bit_mask = SipFromTo_tag_present;
  strcpy(to.mTag, "x1");
  EXPECT_EQ(write(sipMsgPDU_To, &to), "<sip:bob@b.com>;tag=x1");

  SipViaValue via = {};
  via.mSentProtocol = sipProtocol_tls;
  via.mSentBy.mHost.mType = sipHostType_IPv6;
  strcpy(via.mSentBy.mHost.mValue, "::1");
  via.bit_mask = 0x1F;
  strcpy(via.mBranch, "z9hG4bK1");
  via.mTtl = 2;
  strcpy(via.mMaddr, "m.x");
  strcpy(via.mReceived, "192.0.2.1");
  via.mRPort = 0;
  EXPECT_EQ(write(sipMsgPDU_Via, &via),
            "SIP/2.0/TLS [::1];branch=z9hG4bK1;ttl=2;maddr=m.x;received=192.0.2.1;rport");
  via.mRPort = 5070;
  strcpy(via.mReceived, "host.example");
  EXPECT_EQ(write(sipMsgPDU_Via, &via), "rc " + std::to_string(sipRtn_InvalParam));
  via.mSentBy.mHost.mType = sipHostType_unspec;
  EXPECT_EQ(write(sipMsgPDU_Via, &via), "rc " + std::to_string(sipRtn_UnknownType));

  SipContactValue c = {};
  c.mUri = to.mUri;
  c.bit_mask = SipContactValue_expires_present;
  c.mExpires = 0;
  EXPECT_EQ(write(sipMsgPDU_Contact, &c), "<sip:bob@b.com>;expires=0");
  c.mSTAR = uTrue;
  EXPECT_EQ(write(sipMsgPDU_Contact, &c), "*");

  SipUri r = to.mUri;
  strcpy(r.mDisplayName, "Proxy");
  EXPECT_EQ(write(sipMsgPDU_Route, &r), "\"Proxy\"<sip:bob@b.com>");

  SipDigestChallenge ch = {};
  strcpy(ch.mRealm, "r");
  strcpy(ch.mNonce, "n");
  ch.bit_mask = 0x7F;
  ch.mIsStale = uTrue;
  strcpy(ch.mDomain, "sip:d");
  strcpy(ch.mOpaque, "o");
  ch.mAlgorithm = digestAlg_AKAv1_MD5;
  ch.mQops = {1, {digestQop_auth, digestQop_auth}};
  strcpy(ch.mIK, "ik");
  strcpy(ch.mCK, "ck");
  EXPECT_EQ(write(sipMsgPDU_WwwAuthenticate, &ch),
            "Digest realm=\"r\",nonce=\"n\",stale=true,domain=\"sip:d\",opaque=\"o\","
            "algorithm=AKAv1-MD5,qop=\"auth\",ik=\"ik\",ck=\"ck\"");
  ch.mAlgorithm = static_cast<DigestAlg>(9);
  EXPECT_EQ(write(sipMsgPDU_WwwAuthenticate, &ch), "rc " + std::to_string(sipRtn_UnknownType));

  SipDigestCredential cr = {};
  strcpy(cr.mUserName, "u");
  strcpy(cr.mRealm, "r");
  cr.bit_mask = SipDigestCredential_qop_present | SipDigestCredential_noncecount_present |
                SipDigestCredential_integrity_protected_present | SipDigestCredential_auts_present;
  cr.mQoP = digestQop_auth_int;
  strcpy(cr.mNonceCount, "00000001");
  cr.mIntegrityProtected = uTrue;
  strcpy(cr.mAuts, "AB==");
  EXPECT_EQ(write(sipMsgPDU_Authorization, &cr),
            "Digest username=\"u\" ,realm=\"r\",qop=auth-int,nc=00000001,"
            "integrity-protected=\"yes\",auts=\"AB==\"");

  SipStartLineValue sl = {};
  sl.choice = SipStartLineValue_mResponse_chosen;
  sl.u.mResponse.mStatusCode = 200;
  EXPECT_EQ(write(sipMsgPDU_StartLine, &sl), "SIP/2.0 200 ");  // an empty reason phrase
  strcpy(sl.u.mResponse.mReason, "OK");
  EXPECT_EQ(write(sipMsgPDU_StartLine, &sl), "SIP/2.0 200 OK");
  sl.choice = 3;
  EXPECT_EQ(write(sipMsgPDU_StartLine, &sl), "rc " + std::to_string(sipRtn_UnknownType));

  uint32_t e = 1;
  EXPECT_EQ(write(sipMsgPDU_Expires, &e), "rc " + std::to_string(sipRtn_InternalErr));
  EXPECT_EQ(sipMsgSipValue2FS_Value(sipMsgPDU_Expires, &e, sizeof(e), mArena.data(), nullptr),
            sipRtn_InvalParam);

  SipReasonValue rs = {};
  rs.mReasonProtocol.choice = 3;
  EXPECT_EQ(write(sipMsgPDU_Reason, &rs), "rc " + std::to_string(sipRtn_BadArg));

  // No room for the record.
  std::vector<char> tiny(48);
  ASSERT_EQ(genSlistInit(tiny.data(), 48, 0), uTrue);
  void *rec = nullptr;
  EXPECT_EQ(sipMsgSipValue2FS_Value(sipMsgPDU_Via, &via, sizeof(via), tiny.data(), &rec),
            sipRtn_NotAlloc);
}

// Lists edited in place: every parameter with a cleared bit goes, neighbours or not; a reason
// token stays and a typed reason follows it; a Subscription-State's generic parameter stays.
TEST_F(SipValueWriteTest, ListsEditedInPlace) {
  ASSERT_EQ(dec(FS_ViaValue_PDU, "SIP/2.0/UDP h;ttl=1;maddr=m;received=1.2.3.4;x"), uTrue);
  SipViaValue via = {};
  via.mSentProtocol = sipProtocol_udp;
  via.mSentBy.mHost.mType = sipHostType_Domain;
  strcpy(via.mSentBy.mHost.mValue, "h");
  ASSERT_EQ(sipMsgSipViaValue2FS_ViaValue(&via, mArena.data(), static_cast<FS_ViaValue *>(mRec)),
            sipRtn_OK);
  EXPECT_EQ(encode(FS_ViaValue_PDU), "SIP/2.0/UDP h;x");

  ASSERT_EQ(dec(FS_SubStateValue_PDU, "active;reason=other;x=1;expires=5"), uTrue);
  SipSubStateValue v = {sipSubStateVal_pending, SipSubStateValue_reason_present,
                        sipEventReasonValue_giveup, 0, 0};
  ASSERT_EQ(sipMsgSipSubStateValue2FS_SubStateValue(&v, mArena.data(),
                                                    static_cast<FS_SubStateValue *>(mRec)),
            sipRtn_OK);
  EXPECT_EQ(encode(FS_SubStateValue_PDU), "pending;reason=other;x=1;reason=giveup");

  ASSERT_EQ(dec(FS_EventValue_PDU, "reg;x=1;id=5"), uTrue);
  SipEventValue e = {"dialog", 0, ""};
  ASSERT_EQ(
      sipMsgSipEventValue2FS_EventValue(&e, mArena.data(), static_cast<FS_EventValue *>(mRec)),
      sipRtn_OK);
  EXPECT_EQ(encode(FS_EventValue_PDU), "dialog;x=1");

  ASSERT_EQ(dec(FS_DigestChallenge_PDU, "Digest foo=bar, nonce=\"old\", qop=\"auth\""), uTrue);
  SipDigestChallenge ch = {};
  strcpy(ch.mRealm, "r");
  strcpy(ch.mNonce, "new");
  ch.bit_mask = SipDigestChallenge_qops_present | SipDigestChallenge_opaque_present;
  ch.mQops.mNum = 0;  // the old list stays
  strcpy(ch.mOpaque, "o");
  ASSERT_EQ(sipMsgSipDigestChallenge2FS_DigestChallenge(&ch, mArena.data(),
                                                        static_cast<FS_DigestChallenge_ **>(mRec)),
            sipRtn_OK);
  EXPECT_EQ(encode(FS_DigestChallenge_PDU),
            "Digest foo=bar,nonce=\"new\",qop=\"auth\",opaque=\"o\"");
}

// ---------------------------------------------------------------------------------------------
// Message type and request line

TEST_F(SipMsgTypedTest, TypeOfRequestsAndResponses) {
  SipMsgId req = request();
  SipMethod m;
  SipRspCls cls;
  unsigned short code = 9;
  ASSERT_EQ(sipMsgGetType(req, &m, &cls, &code), sipRtn_OK);
  EXPECT_EQ(m, sipMethod_INVITE);
  EXPECT_EQ(cls, sipRspCls_none);
  EXPECT_EQ(code, 0);
  SipMsgType t;
  ASSERT_EQ(sipMsgGetMsgType(req, &t), sipRtn_OK);
  EXPECT_EQ(t, sipMsgType_Request);

  SipMsgId rsp = decode({"SIP/2.0 180 Ringing", "To: <sip:b@h>;tag=2", "From: <sip:a@h>;tag=1",
                         "Call-ID: c", "CSeq: 1 INVITE"});
  ASSERT_EQ(sipMsgGetType(rsp, nullptr, nullptr, nullptr), sipRtn_OK);  // fills the cache
  ASSERT_EQ(sipMsgGetType(rsp, &m, &cls, &code), sipRtn_OK);
  EXPECT_EQ(m, sipMethod_INVITE);
  EXPECT_EQ(cls, sipRspCls_1xx);
  EXPECT_EQ(code, 180);
  ASSERT_EQ(sipMsgGetMsgType(rsp, &t), sipRtn_OK);
  EXPECT_EQ(t, sipMsgType_Response);

  SipMsgId odd = decode(
      {"SIP/2.0 750 Odd", "To: <sip:b@h>", "From: <sip:a@h>;tag=1", "Call-ID: c", "CSeq: 1 BYE"});
  ASSERT_EQ(sipMsgGetType(odd, &m, &cls, &code), sipRtn_OK);
  EXPECT_EQ(cls, sipRspCls_none);
  EXPECT_EQ(code, 750);

  // Without CSeq the read fails and nothing is cached; once CSeq is there it parses again.
  SipMsgId noCSeq = decode(
      {"SIP/2.0 200 OK", "To: <sip:b@h>", "From: <sip:a@h>;tag=1", "Call-ID: c", "CSeq: 1 INVITE"});
  ASSERT_EQ(sipMsgDelHdrValue(noCSeq, "CSeq", 0), sipRtn_OK);
  EXPECT_EQ(sipMsgGetType(noCSeq, &m, &cls, &code), sipRtn_BadArg);
  char cs[] = "2 BYE";
  ASSERT_EQ(sipMsgAddHdrValue(noCSeq, "CSeq", {cs, 5}, uTrue), sipRtn_OK);
  ASSERT_EQ(sipMsgGetType(noCSeq, &m, &cls, &code), sipRtn_OK);
  EXPECT_EQ(m, sipMethod_BYE);

  EXPECT_EQ(sipMsgGetMsgType(req, nullptr), sipRtn_InvalParam);
  EXPECT_EQ(sipMsgGetType(0x7FFFFFF0, &m, &cls, &code), sipRtn_BadArg);
  EXPECT_EQ(factory()->mGetMsgType(0, &t), sipRtn_InvalParam);
  EXPECT_EQ(factory()->mGetMsgType(req, nullptr), sipRtn_BadArg);
  EXPECT_EQ(sipMsgUtilRspCode2RspCls(699, &cls), sipRtn_OK);
  EXPECT_EQ(cls, sipRspCls_6xx);
  EXPECT_EQ(sipMsgUtilRspCode2RspCls(99, &cls), sipRtn_BadArg);
  EXPECT_EQ(sipMsgUtilRspCode2RspCls(700, &cls), sipRtn_BadArg);
  EXPECT_EQ(sipMsgUtilRspCode2RspCls(200, nullptr), sipRtn_InvalParam);
}

TEST_F(SipMsgTypedTest, RequestLineReadAndWritten) {
  SipMsgId id = created();
  const std::string uri128 = "sip:" + rep('u', 120) + "@h.c";
  ASSERT_EQ(uri128.size(), 128u);
  EXPECT_EQ(sipMsgSetReqLine(id, sipMethod_MESSAGE, (uri128 + "x").c_str()), sipRtn_BadArg);
  ASSERT_EQ(sipMsgSetReqLine(id, sipMethod_MESSAGE, uri128.c_str()), sipRtn_OK);
  EXPECT_EQ(raw(id, sipMsgPDU_StartLine), "MESSAGE " + uri128 + " SIP/2.0");

  SipMethod m;
  std::vector<char> buf(129, 'x');
  unsigned used = 0;
  EXPECT_EQ(sipMsgGetReqLine(id, &m, buf.data(), 128, &used), sipRtn_BadArg);
  ASSERT_EQ(sipMsgGetReqLine(id, &m, buf.data(), 129, &used), sipRtn_OK);
  EXPECT_EQ(std::string(buf.data()), uri128);
  EXPECT_EQ(used, 128u);
  EXPECT_EQ(m, sipMethod_MESSAGE);

  // Replaced on a request; the cached type stays that of the first line examined.
  ASSERT_EQ(sipMsgSetReqLine(id, sipMethod_BYE, "sip:h"), sipRtn_OK);
  EXPECT_EQ(raw(id, sipMsgPDU_StartLine), "BYE sip:h SIP/2.0");
  ASSERT_EQ(sipMsgGetReqLine(id, &m, buf.data(), 129, nullptr), sipRtn_OK);
  EXPECT_EQ(m, sipMethod_MESSAGE);
  EXPECT_STREQ(buf.data(), "sip:h");

  SipMsgId rsp = decode(
      {"SIP/2.0 200 OK", "To: <sip:b@h>", "From: <sip:a@h>;tag=1", "Call-ID: c", "CSeq: 1 BYE"});
  EXPECT_EQ(sipMsgSetReqLine(rsp, sipMethod_BYE, "sip:h"), sipRtn_BadArg);
  EXPECT_EQ(sipMsgGetReqLine(rsp, &m, buf.data(), 129, nullptr), sipRtn_BadArg);
  EXPECT_EQ(sipMsgSetReqLine(rsp, sipMethod_BYE, nullptr), sipRtn_InvalParam);
  EXPECT_EQ(sipMsgGetReqLine(id, nullptr, buf.data(), 129, nullptr), sipRtn_InvalParam);
  EXPECT_EQ(sipMsgGetReqLine(id, &m, nullptr, 129, nullptr), sipRtn_InvalParam);
  EXPECT_EQ(sipMsgGetReqLine(id, &m, buf.data(), 0, nullptr), sipRtn_InvalParam);

  // Received start lines with words longer than their buffers.
  SipMsgId longMethod = decode({rep('M', 33) + " sip:h SIP/2.0", "To: <sip:b@h>",
                                "From: <sip:a@h>;tag=1", "Call-ID: c", "CSeq: 1 OPTIONS"});
  EXPECT_EQ(sipMsgGetReqLine(longMethod, &m, buf.data(), 129, nullptr), sipRtn_BuffOverflow);
  SipMsgId longUri =
      decode({"OPTIONS sip:" + rep('u', 100) + "@" + rep('h', 24) + " SIP/2.0", "To: <sip:b@h>",
              "From: <sip:a@h>;tag=1", "Call-ID: c", "CSeq: 1 OPTIONS"});
  std::vector<char> big(512, 'x');
  EXPECT_EQ(sipMsgGetReqLine(longUri, &m, big.data(), 512, nullptr), sipRtn_BadArg);
  EXPECT_EQ(big[0], 'x');
}

// ---------------------------------------------------------------------------------------------
// URI text forms

SipUri uriOf(const char *user, const char *host, uint16_t port = 0) {
  SipUri u = {};
  u.mScheme = sipUriScheme_sip;
  strcpy(u.mUserInfo, user);
  u.mAddress.mHost.mType = sipHostType_Domain;
  strcpy(u.mAddress.mHost.mValue, host);
  u.mAddress.mPort = port;
  return u;
}

std::string form(int which, SipUri u, Boolean isPort = uFalse, unsigned room = 512) {
  std::vector<char> out(room + 8, '#');
  unsigned len = 0;
  SipRtn rc = which == 0   ? sipMsgEncodeSipUri(&u, out.data(), room, &len)
              : which == 1 ? sipMsgEncodeSipUri2ReqUri(&u, out.data(), room, &len)
                           : sipMsgEncodeSipUri2Canonical(&u, out.data(), room, &len, isPort);
  for (unsigned i = room; i < room + 8; i++) EXPECT_EQ(out[i], '#');  // nothing past the room
  if (rc != sipRtn_OK) return "rc " + std::to_string(rc);
  EXPECT_EQ(out[len], '\0');
  return std::string(out.data(), len);
}

TEST(SipMsgUriFormTest, HeaderRequestAndCanonicalForms) {
  SipUri u = uriOf("alice", "atlanta.com", 5070);
  EXPECT_EQ(form(0, u), "sip:alice@atlanta.com:5070");
  strcpy(u.mDisplayName, "Alice");
  EXPECT_EQ(form(0, u), "\"Alice\"<sip:alice@atlanta.com:5070>");
  u.bit_mask = SipUri_transport_present | SipUri_user_present | SipUri_lr_present;
  u.mTransport = sipProtocol_tcp;
  strcpy(u.mUser, "phone");
  EXPECT_EQ(form(0, u), "\"Alice\"<sip:alice@atlanta.com:5070;transport=tcp;user=phone;lr>");
  EXPECT_EQ(form(1, u), "sip:alice@atlanta.com:5070;transport=tcp;user=phone;lr");
  EXPECT_EQ(form(2, u, uFalse), "sip:alice@atlanta.com");
  EXPECT_EQ(form(2, u, uTrue), "sip:alice@atlanta.com:5070");
  SipUri lr = uriOf("", "p.x");
  lr.bit_mask = SipUri_lr_present;
  EXPECT_EQ(form(0, lr), "<sip:p.x;lr>");
  u.mAddress.mPort = 0;
  EXPECT_EQ(form(2, u, uTrue), "sip:alice@atlanta.com");
  u.mScheme = sipUriScheme_unspec;
  EXPECT_EQ(form(2, u), "sip:alice@atlanta.com");
  SipUri v6 = uriOf("", "2001:db8::5");
  v6.mAddress.mHost.mType = sipHostType_IPv6;
  v6.mAddress.mPort = 5060;
  EXPECT_EQ(form(2, v6, uTrue), "sip:[2001:db8::5]:5060");
  EXPECT_NE(form(2, uriOf("a", "Atlanta.com")), form(2, uriOf("a", "atlanta.com")));
  // The caller's record is left as it was.
  SipUri keep = uriOf("alice", "atlanta.com", 5070);
  strcpy(keep.mDisplayName, "A");
  keep.bit_mask = SipUri_lr_present;
  SipUri copy = keep;
  std::vector<char> out(64);
  unsigned len = 0;
  ASSERT_EQ(sipMsgEncodeSipUri2Canonical(&keep, out.data(), 64, &len, uFalse), sipRtn_OK);
  EXPECT_EQ(memcmp(&keep, &copy, sizeof(keep)), 0);

  // A key fills its buffer but for its NUL, a port's four digits or none, the last digit
  // included; one octet more does not fit.
  const struct {
    size_t mLen;
    uint16_t mPort;
  } keys[] = {{126, 5060}, {127, 5060}, {127, 5}, {127, 0}, {128, 5060}, {128, 0}};
  for (const auto &k : keys) {
    const std::string tail = "@b.example" + (k.mPort ? ":" + std::to_string(k.mPort) : "");
    const std::string user(k.mLen - 4 - tail.size(), 'u');
    const std::string want = "sip:" + user + tail;
    SCOPED_TRACE(want);
    EXPECT_EQ(form(2, uriOf(user.c_str(), "b.example", k.mPort), uTrue, 128),
              k.mLen < 128 ? want : "rc " + std::to_string(sipRtn_BuffOverflow));
  }

  // Refusals.
  EXPECT_EQ(form(0, uriOf("alice", "atlanta.com"), uFalse, 1),
            "rc " + std::to_string(sipRtn_BuffOverflow));
  EXPECT_EQ(form(0, uriOf("alice", "atlanta.com"), uFalse, 21),
            "rc " + std::to_string(sipRtn_BuffOverflow));
  EXPECT_EQ(form(0, uriOf("alice", "atlanta.com"), uFalse, 22), "sip:alice@atlanta.com");
  SipUri bad = uriOf("a", "h");
  bad.mAddress.mHost.mType = sipHostType_unspec;
  EXPECT_EQ(form(0, bad), "rc " + std::to_string(sipRtn_InvalParam));
  EXPECT_EQ(sipMsgEncodeSipUri(nullptr, out.data(), 64, &len), sipRtn_InvalParam);
  EXPECT_EQ(sipMsgEncodeSipUri(&keep, nullptr, 64, &len), sipRtn_InvalParam);
  EXPECT_EQ(sipMsgEncodeSipUri(&keep, out.data(), 0, &len), sipRtn_InvalParam);
  EXPECT_EQ(sipMsgEncodeSipUri2ReqUri(&keep, out.data(), 64, nullptr), sipRtn_InvalParam);
  EXPECT_EQ(
      sipMsgEncodeSipUri2Canonical(static_cast<SipUri *>(nullptr), out.data(), 64, &len, uFalse),
      sipRtn_InvalParam);
}

TEST(SipMsgUriFormTest, UriTextReadAndCanonicalFromText) {
  SipUri u;
  std::string t = "\"Bob\" <sips:bob@biloxi.com:5061;transport=tls;foo=1?subject=x>";
  ASSERT_EQ(sipMsgDecode2SipUri(t.c_str(), static_cast<unsigned>(t.size()), &u), sipRtn_OK);
  EXPECT_STREQ(u.mDisplayName, "Bob");
  EXPECT_EQ(u.mScheme, sipUriScheme_sips);
  EXPECT_EQ(u.bit_mask, SipUri_transport_present);
  EXPECT_EQ(u.mAddress.mPort, 5061);
  EXPECT_EQ(sipMsgDecode2SipUri(t.c_str(), static_cast<unsigned>(t.size()) - 1, &u),
            sipRtn_DecodeErr);
  EXPECT_EQ(sipMsgDecode2SipUri("mailto:a@h", 10, &u), sipRtn_NotSupport);
  EXPECT_EQ(sipMsgDecode2SipUri(nullptr, 10, &u), sipRtn_InvalParam);
  EXPECT_EQ(sipMsgDecode2SipUri("sip:h", 5, nullptr), sipRtn_InvalParam);
  std::string huge(65536, 'a');
  EXPECT_EQ(sipMsgDecode2SipUri(huge.c_str(), 65536, &u), sipRtn_InvalidMsgSize);

  std::vector<char> out(64);
  unsigned len = 0;
  auto canon = [&](const char *text, Boolean isPort) {
    SipRtn rc = sipMsgEncodeSipUri2Canonical(text, out.data(), 64, &len, isPort);
    return rc == sipRtn_OK ? std::string(out.data(), len) : "rc " + std::to_string(rc);
  };
  EXPECT_EQ(canon("<sip:bob@biloxi.com:5060;transport=tcp>", uFalse), "sip:bob@biloxi.com");
  EXPECT_EQ(canon("sip:bob@biloxi.com", uFalse), "sip:bob@biloxi.com");
  EXPECT_EQ(canon("\"B\" <sip:bob@biloxi.com:5060?h=1>", uTrue), "sip:bob@biloxi.com:5060");
  // A scheme sent in any case gives the key every lower-case one gives (RFC 3261 19.1.4).
  EXPECT_EQ(canon("<SIP:bob@biloxi.com:5060>", uTrue), "sip:bob@biloxi.com:5060");
  EXPECT_EQ(canon("Tel:+12125550101", uFalse), "tel:+12125550101");
  EXPECT_EQ(canon("sip:bob@biloxi.com x", uFalse), "rc " + std::to_string(sipRtn_DecodeErr));
  EXPECT_EQ(canon("", uFalse), "rc " + std::to_string(sipRtn_DecodeErr));
  EXPECT_EQ(canon(nullptr, uFalse), "rc " + std::to_string(sipRtn_BadArg));
}

// RFC 3261 19.1.4's own sets of URIs: equal as URIs; one identity key.
const struct {
  const char *a, *b;
  bool sameUri, sameKey;
} kRfc3261UriSets[] = {
    {"sip:%61lice@atlanta.com;transport=TCP", "sip:alice@AtLanTa.CoM;Transport=tcp", true, true},
    {"sip:carol@chicago.com", "sip:carol@chicago.com;newparam=5", true, true},
    {"sip:carol@chicago.com", "sip:carol@chicago.com;security=on", true, true},
    {"sip:carol@chicago.com;newparam=5", "sip:carol@chicago.com;security=on", true, true},
    {"sip:biloxi.com;transport=tcp;method=REGISTER?to=sip:bob%40biloxi.com",
     "sip:biloxi.com;method=REGISTER;transport=tcp?to=sip:bob%40biloxi.com", true, true},
    {"sip:alice@atlanta.com?subject=project%20x&priority=urgent",
     "sip:alice@atlanta.com?priority=urgent&subject=project%20x", true, true},
    {"SIP:ALICE@AtLanTa.CoM;Transport=udp", "sip:alice@AtLanTa.CoM;Transport=UDP", false, false},
    {"sip:bob@biloxi.com", "sip:bob@biloxi.com:5060", false, true},
    {"sip:bob@biloxi.com", "sip:bob@biloxi.com;transport=udp", false, true},
    {"sip:bob@biloxi.com", "sip:bob@biloxi.com:6000;transport=tcp", false, true},
    {"sip:carol@chicago.com", "sip:carol@chicago.com?Subject=next%20meeting", false, true},
    {"sip:bob@phone21.boxesbybob.com", "sip:bob@192.0.2.4", false, false},
};

// An identity's key: URIs RFC 3261 19.1.4 makes equal give one key, those it keeps apart in
// scheme, user info or host give two. The key names an address of record, so the parts it
// leaves out (port, parameters, headers; RFC 3261 10.3) never tell two keys apart.
TEST(SipMsgUriFormTest, IdentityKeyIsOneForUrisEqualByTheirUserAndHost) {
  std::vector<char> out(160);
  auto key = [&](const char *text) {
    unsigned len = 0;
    SipRtn rc = sipMsgEncodeSipUri2IdKey(text, out.data(), 160, &len);
    return rc == sipRtn_OK ? std::string(out.data(), len) : "rc " + std::to_string(rc);
  };
  const struct {
    const char *a, *b;
    bool equal;
  } cases[] = {
      // Host case; user case.
      {"sip:user4@HOME.TEST", "sip:user4@home.test", true},
      {"sip:user4@home.test", "sip:User4@home.test", false},
      {"sip:[2001:DB8::5]", "sip:[2001:db8::5]", true},
      // Escapes of unreserved characters in the user and the password; their hex in any case.
      {"sip:%75ser4@home.test", "sip:user4@home.test", true},
      {"sip:%75%73%65%724@home.test", "sip:user4@home.test", true},
      {"sip:%55ser4@home.test", "sip:user4@home.test", false},  // %55 is "U"
      {"sip:%75SER4@home.test", "sip:user4@home.test", false},
      {"sip:a%2Db%7e@h.test", "sip:a-b~@h.test", true},
      {"sip:alice:%70w@h.test", "sip:alice:pw@h.test", true},
      // Reserved characters: escaped is not unescaped; an escape's hex in either case is one.
      {"sip:a%3Bb@h.test", "sip:a;b@h.test", false},
      {"sip:%2B12125550101@h.test", "sip:+12125550101@h.test", false},
      {"sip:a%3bb@h.test", "sip:a%3Bb@h.test", true},
      {"sip:a%3Ab@h.test", "sip:a:b@h.test", false},
      // The user parameter and a default port name the same AOR (RFC 3261 10.3).
      {"sip:+12125550101@home.test;user=phone", "sip:+12125550101@home.test", true},
      {"sip:user4@home.test:5060", "sip:user4@home.test", true},
      // Schemes stay apart.
      {"sips:user4@home.test", "sip:user4@home.test", false},
  };
  const auto check = [&](const char *a, const char *b, bool equal) {
    SCOPED_TRACE(std::string(a) + " | " + b);
    const std::string ka = key(a), kb = key(b);
    EXPECT_NE(ka.substr(0, 3), "rc ") << ka;
    EXPECT_NE(kb.substr(0, 3), "rc ") << kb;
    EXPECT_EQ(ka == kb, equal) << ka << " | " << kb;
  };
  // RFC 3261 19.1.4's own sets; its unequal ones that differ only where the key does not look
  // (port, parameters, headers) are one AOR.
  for (const auto &r : kRfc3261UriSets) check(r.a, r.b, r.sameKey);
  for (const auto &c : cases) check(c.a, c.b, c.equal);
  // The key is the canonical text of the one spelling.
  EXPECT_EQ(key("\"A\" <sip:%61lice@AtLanTa.CoM:5070;transport=tcp>"), "sip:alice@atlanta.com");
  EXPECT_EQ(key("sip:a%3bb@H.test"), "sip:a%3Bb@h.test");
  EXPECT_EQ(key("sip:a%00b@h.test"), "sip:a%00b@h.test");
  EXPECT_EQ(key("Tel:+1-201-555-0123"), "tel:+1-201-555-0123");
  EXPECT_EQ(key("sip:x"), "sip:x");
  EXPECT_EQ(key(nullptr), "rc " + std::to_string(sipRtn_BadArg));
  EXPECT_EQ(key("sip:a@h x"), "rc " + std::to_string(sipRtn_DecodeErr));
  // The caller's record is left as it was; the canonical form itself still folds nothing.
  SipUri u = uriOf("%75ser4", "HOME.TEST", 5060);
  SipUri copy = u;
  unsigned len = 0;
  ASSERT_EQ(sipMsgEncodeSipUri2IdKey(&u, out.data(), 160, &len), sipRtn_OK);
  EXPECT_EQ(std::string(out.data(), len), "sip:user4@home.test");
  EXPECT_EQ(memcmp(&u, &copy, sizeof(u)), 0);
  EXPECT_EQ(form(2, u), "sip:%75ser4@HOME.TEST");
  EXPECT_EQ(sipMsgEncodeSipUri2IdKey(static_cast<SipUri *>(nullptr), out.data(), 160, &len),
            sipRtn_InvalParam);
}

namespace {

// Two URIs compared both ways, each row with the answer it must give.
struct UriPair {
  const char *a, *b;
  bool equal;
};
void expectPairs(std::initializer_list<UriPair> cases) {
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.a) + " | " + c.b);
    EXPECT_EQ(sipMsgIsSameUri(c.a, c.b), c.equal);
    EXPECT_EQ(sipMsgIsSameUri(c.b, c.a), c.equal);
  }
}

// Texts that do not read: not even equal to themselves.
void expectUnread(std::initializer_list<const char *> texts) {
  for (const char *bad : texts) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(sipMsgIsSameUri(bad, bad));
  }
}

}  // namespace

// Two URIs are one by RFC 3261 19.1.4: its own sets, then each rule's cases
// (the parameters that change where a URI leads, the others, headers, escapes, schemes).
TEST(SipMsgUriFormTest, UrisAreEqualByEveryRuleOfTheirComparison) {
  expectPairs({
      // user, ttl, method, maddr: in one only never matches; in both, equal.
      {"sip:+1212@h.test;user=phone", "sip:+1212@h.test", false},
      {"sip:+1212@h.test;user=phone", "sip:+1212@h.test;USER=Phone", true},
      {"sip:a@h.test;ttl=1", "sip:a@h.test", false},
      {"sip:a@h.test;ttl=1", "sip:a@h.test;ttl=2", false},
      {"sip:a@h.test;method=INVITE", "sip:a@h.test", false},
      {"sip:a@h.test;maddr=239.255.255.1", "sip:a@h.test", false},
      {"sip:a@h.test;maddr=Mc.H.test", "sip:a@h.test;maddr=mc.h.test", true},
      {"sip:a@h.test;transport=tcp", "sip:a@h.test;transport=udp", false},
      // Any other parameter in both must match; in one only it is ignored; lr has no value.
      {"sip:carol@chicago.com;newparam=5", "sip:carol@chicago.com;newparam=6", false},
      {"sip:carol@chicago.com;newparam=ABC", "sip:carol@chicago.com;NewParam=abc", true},
      {"sip:a@h.test;lr", "sip:a@h.test", true},
      // Headers: the same set, none ignored.
      {"sip:a@h.test?x=1&y=2", "sip:a@h.test?x=1", false},
      {"sip:a@h.test?x=1", "sip:a@h.test?x=2", false},
      // User info keeps its case; host and port.
      {"sip:user4@HOME.TEST", "sip:user4@home.test", true},
      {"sip:User4@home.test", "sip:user4@home.test", false},
      {"sip:user4@home.test:5070", "sip:user4@home.test:5060", false},
      {"sip:[2001:DB8::5]:5070", "sip:[2001:db8::5]:5070", true},
      // Escapes: an unreserved character's is that character, a reserved one's is not.
      {"sip:%75ser4@home.test", "sip:user4@home.test", true},
      {"sip:%55ser4@home.test", "sip:user4@home.test", false},
      {"sip:a%3bb@h.test", "sip:a%3Bb@h.test", true},
      {"sip:a%3Bb@h.test", "sip:a;b@h.test", false},
      {"sip:alice:%70w@h.test", "sip:alice:pw@h.test", true},
      // Schemes stay apart; other schemes by their text.
      {"sips:user4@home.test", "sip:user4@home.test", false},
      {"tel:+12125550101", "TEL:+12125550101", true},
      {"tel:+12125550101", "tel:+12125550102", false},
  });
  for (const auto &r : kRfc3261UriSets) {
    SCOPED_TRACE(std::string(r.a) + " | " + r.b);
    EXPECT_EQ(sipMsgIsSameUri(r.a, r.b), r.sameUri);
    EXPECT_EQ(sipMsgIsSameUri(r.b, r.a), r.sameUri);
  }
  // Texts that do not read are no URI.
  EXPECT_FALSE(sipMsgIsSameUri("sip:a@h x", "sip:a@h x"));
  EXPECT_FALSE(sipMsgIsSameUri("", ""));
  EXPECT_FALSE(sipMsgIsSameUri(nullptr, "sip:a@h.test"));
}

// Forms of RFC 3261 19.1.4 beyond its own sets: an escape of a character outside the reserved
// set equals that character in every component (parameter values and headers too, not the
// user info alone); and tel URIs by RFC 3966 4 (visual separators aside, parameters by name in
// any order, case aside, a parameter in one only keeping them apart: an application server's
// request back with a tel URI that gained an extension or a routing number is a retarget).
TEST(SipMsgUriFormTest, EscapesAndTelUrisCompareByTheirRules) {
  expectPairs({
      {"sip:a@h.test;newparam=%61bc", "sip:a@h.test;newparam=abc", true},
      {"sip:a@h.test;newparam=%41bc", "sip:a@h.test;newparam=abc", true},
      {"sip:a@h.test?x=%61", "sip:a@h.test?x=a", true},
      {"tel:+1-212-555-0101", "tel:+12125550101", true},
      {"tel:+1.212.555.0101", "tel:+1(212)555-0101", true},
      {"tel:7042;phone-context=Example.COM", "tel:7042;PHONE-CONTEXT=example.com", true},
      {"tel:+12125550101;isub=1;ext=2", "tel:+12125550101;ext=2;isub=1", true},
      {"tel:+12125550101;ext=2", "tel:+12125550101", false},
      // A number portability lookup's result (RFC 4694) is another target.
      {"tel:+12125550101;npdi;rn=+12125559999", "tel:+12125550101", false},
      {"tel:+12125550101;npdi;rn=+12125559999", "tel:+12125550101;npdi", false},
      {"tel:7042;phone-context=a.example", "tel:7042;phone-context=b.example", false},
  });
}

// tel URIs by RFC 3966 4, each rule a row or more: its own examples (section 6) written with and
// without separators; local against global; the number's and the parameters' case and escapes;
// the number-valued parameters without separators, a domain context with its dots; parameters
// by name in any order, one in one URI only keeping them apart; other schemes and texts that
// are no tel URI.
TEST(SipMsgUriFormTest, TelUrisCompareByEveryRuleOfTheirComparison) {
  expectPairs({
      {"tel:+1-201-555-0123", "tel:+12015550123", true},
      {"tel:+1-201-555-0123", "tel:+12015550124", false},
      {"tel:7042;phone-context=example.com", "tel:7042;phone-context=EXAMPLE.com", true},
      {"tel:863-1234;phone-context=+1-914-555", "tel:8631234;phone-context=+1914555", true},
      {"tel:863-1234;phone-context=+1-914-555", "tel:863-1234;phone-context=+1-914-556", false},
      {"tel:7042;phone-context=ab.example", "tel:7042;phone-context=a.bexample", false},
      {"tel:8631234", "tel:+8631234", false},
      {"tel:7042", "tel:7042;phone-context=example.com", false},
      {"tel:7a2b*#;phone-context=example.com", "tel:7A2B*#;phone-context=example.com", true},
      {"tel:+1555;ext=1-2", "tel:+1555;ext=12", true},
      {"tel:+1555;EXT=12", "tel:+1555;ext=12", true},
      {"tel:+1555;ext=12", "tel:+1555;ext=13", false},
      {"tel:+1555;isub=%61b", "tel:+1555;isub=AB", true},
      {"tel:+1555;isub=a%3Bb", "tel:+1555;isub=a%3bb", true},
      // An isdn-subaddress holds any uric: every reserved character, ';' among them, where what
      // follows reads as part of it.
      {"tel:+1555;isub=a?b", "tel:+1555;isub=A?B", true},
      {"tel:+1555;isub=%61@b.c", "tel:+1555;isub=a@B.C", true},
      {"tel:+1555;isub=x=1,y=2", "tel:+1555;isub=X=1,Y=2", true},
      {"tel:+1555;isub=/:&+$", "tel:+1555;ISUB=/:&+$", true},
      {"tel:+1555;isub=1,2;ext=3", "tel:+1555;ext=3;isub=1,2", true},
      {"tel:+1555;isub=a;b=?", "tel:+1555;isub=A;B=?", true},
      {"tel:+1555;isub=a;", "tel:+1555;isub=A;", true},
      {"tel:+1555;isub=a?b", "tel:+1555;isub=a?c", false},
      {"tel:+1555;isub=a?b", "tel:+1555;isub=a%3Fb", false},
      {"tel:+1555;isub=a?b", "tel:+1555", false},
      {"tel:+1555;npdi;rn=+1-555-9", "tel:+1555;rn=+15559;npdi", true},
      {"tel:+1555;foo=1", "tel:+1555;foo=2", false},
      {"tel:+1555;foo=1", "tel:+1555", false},
      {"<tel:+1-555>", "tel:+1555", true},
      {"tel:+1555", "sip:+1555@h.test;user=phone", false},
  });
  // Reserved characters but in an isdn-subaddress, a bracket in one, an empty one, and a
  // piece no isdn-subaddress before it can take.
  expectUnread({"tel:", "tel:+", "tel:+1 555", "tel:+1555;", "tel:+1555;=1", "tel:+1555;foo=a?b",
                "tel:+1555;ext=1@2", "tel:+1555;isub=a[?", "tel:+1555;isub=",
                "tel:+1555;b=?;isub=a", "tel:+1555;isub=a;[b]=?", "tel:+1555;isub=a b"});
}

// An isdn-subaddress is 1*uric, ';' among them (RFC 3966 3): a piece after it that cannot be
// a parameter (empty, or with a character no parameter value holds) is part of it, so the
// subaddress compares whole, the pieces in it in their order. And an escape is '%' and two hex
// digits, in a subaddress as in a parameter's value: a text with another '%' does not read.
TEST(SipMsgUriFormTest, ATelSubaddressHoldingASemicolonComparesWhole) {
  expectPairs({
      // "a;" (the empty piece can be no parameter) against "a".
      {"tel:+1555;isub=a;", "tel:+1555;isub=a", false},
      {"tel:+1555;isub=;", "tel:+1555;isub=;;", false},
      // "a;b=?;c=?" against "a;c=?;b=?": neither '?' piece can be a parameter.
      {"tel:+1555;isub=a;b=?;c=?", "tel:+1555;isub=a;c=?;b=?", false},
      {"tel:+1555;isub=a;b=?;ext=1", "tel:+1555;isub=a;ext=1;b=?", false},
      {"tel:+1555;isub=a;b=?;c=?", "tel:+1555;ISUB=A;B=?;C=?", true},
      {"tel:+1555;isub=a;;", "tel:+1555;isub=A;;", true},
  });
  expectUnread({"tel:+1555;isub=%zz", "tel:+1555;isub=%", "tel:+1555;isub=a%4",
                "tel:+1555;isub=a;b=%g1", "tel:+1555;foo=%zz", "tel:+1555;foo=1%"});
}

// Where an isdn-subaddress ends: at the first piece from which the rest reads as parameters, a
// piece that reads as one there being one; an empty one takes the piece after it. Escapes in
// every place a tel URI holds them, well formed or cut short. And texts of 64 KB, a parameter
// or a piece of a subaddress apart.
TEST(SipMsgUriFormTest, ATelSubaddressEndsWhereTheRestReadsAsParameters) {
  expectPairs({
      {"tel:+1555;isub=a;ext=1", "tel:+1555;ext=1;isub=a", true},
      {"tel:+1555;isub=a;ext=1;b=?", "tel:+1555;ext=1;isub=a;b=?", false},
      {"tel:+1555;isub=a;ext=1;b=?", "tel:+1555;ISUB=A;EXT=1;B=?", true},
      {"tel:+1555;isub=a;b=?;ext=1;c", "tel:+1555;c;ext=1;isub=a;b=?", true},
      {"tel:+1555;isub=;ext=1", "tel:+1555;ext=1;isub=;", false},
      {"tel:+1555;isub=;ext=1", "tel:+1555;isub=;EXT=1", true},
      {"tel:7042;isub=a?;phone-context=example.com", "tel:7042;phone-context=EXAMPLE.COM;isub=a?",
       true},
      {"tel:+1555;foo=%41", "tel:+1555;foo=a", true},
      {"tel:+1555;isub=a;%3f", "tel:+1555;isub=a;%3F", true},
      {"tel:+1555;isub=a;b=?%61", "tel:+1555;isub=a;b=?a", true},
      {"tel:+1555;isub=a;%3F", "tel:+1555;isub=a;?", false},
  });
  expectUnread({"tel:+15%355", "tel:+1555;f%6Fo=1", "tel:+1555;foo=%4;1", "tel:+1555;foo=%4",
                "tel:+1555;isub=a%;", "tel:+1555;isub=a;%zz;b=?", "tel:+1555;isub=a;b=?%",
                "tel:+1555;isub=a;b=?;%"});
  std::string params = "tel:+1555", reversed = params;
  std::vector<std::string> pieces;
  while (params.size() < 65536) {
    pieces.push_back(";p" + std::to_string(pieces.size()) + "=1");
    params += pieces.back();
  }
  for (size_t i = pieces.size(); i-- > 0;) reversed += pieces[i];
  EXPECT_TRUE(sipMsgIsSameUri(params.c_str(), reversed.c_str()));
  reversed.back() = '2';
  EXPECT_FALSE(sipMsgIsSameUri(params.c_str(), reversed.c_str()));
  std::string isub = "tel:+1555;isub=a";
  while (isub.size() < 65536) isub += ";?";
  const std::string upper = "tel:+1555;ISUB=A" + isub.substr(16);
  EXPECT_TRUE(sipMsgIsSameUri(isub.c_str(), upper.c_str()));
  EXPECT_FALSE(sipMsgIsSameUri(isub.c_str(), (isub + ";?").c_str()));
  const std::string ext = upper.substr(0, upper.size() - 2) + ";ext=1";
  EXPECT_FALSE(sipMsgIsSameUri(isub.c_str(), ext.c_str()));
}

// Each form empties the scratch arena: nothing built there before the call is left.
TEST(SipMsgUriFormTest, ScratchArenaEmptiedByEachForm) {
  SipMsgFactory *f = factory();
  SipUri u = uriOf("a", "h");
  std::vector<char> out(64);
  unsigned len = 0;
  auto run = [&](int which) {
    switch (which) {
      case 0:
        return sipMsgEncodeSipUri(&u, out.data(), 64, &len);
      case 1:
        return sipMsgEncodeSipUri2ReqUri(&u, out.data(), 64, &len);
      case 2:
        return sipMsgEncodeSipUri2Canonical(&u, out.data(), 64, &len, uTrue);
      default:
        return sipMsgDecode2SipUri("sip:a@h", 7, &u);
    }
  };
  for (int which = 0; which < 4; which++) {
    ASSERT_NE(genSlistNextPtr(f->mSList, 8000), nullptr);
    uint32_t filled = genSlistGetUsedSize(f->mSList);
    ASSERT_EQ(run(which), sipRtn_OK);
    EXPECT_LT(genSlistGetUsedSize(f->mSList), filled - 7000);
  }
}

}  // namespace sipmsgtypedtest

namespace sipmsgtypedtest {

// Every typed value of the RFC flows read, written back unchanged and read again: the same
// typed record (by its text form); the message type of each; and the canonical key of each
// From and To taken from the record equals the one taken from the header's text.
TEST_F(SipMsgTypedTest, FlowValuesSurviveReadAndWriteBack) {
  std::vector<std::string> files = qtest::testDataFiles("sip/flows", ".sip");
  ASSERT_FALSE(files.empty());
  size_t values = 0;
  for (const std::string &file : files) {
    std::string text = qtest::readTestData("sip/flows/" + file);
    mTexts.push_back(text);
    SipMsgId id = 0;
    ASSERT_EQ(sipMsgDecode(&id, &mTexts.back()[0], static_cast<unsigned>(text.size())), sipRtn_OK);
    mIds.push_back(id);
    SipMethod m;
    SipRspCls cls;
    unsigned short code = 0;
    ASSERT_EQ(sipMsgGetType(id, &m, &cls, &code), sipRtn_OK) << file;
    EXPECT_EQ(text.compare(0, 4, "SIP/") == 0, code != 0) << file;
    for (int p = sipMsgPDU_StartLine; p < sipMsgPDU_Max; p++) {
      SipMsgPDU pdu = static_cast<SipMsgPDU>(p);
      unsigned n = count(id, pdu);
      for (unsigned i = 0; i < n; i++) {
        SCOPED_TRACE(file + " " + STR_SipMsgPDU(pdu) + " " + raw(id, pdu, i));
        unsigned size = sipMsgUtilValueSize(pdu);
        std::vector<char> rec(size), again(size);
        ASSERT_EQ(sipMsgGetValue(id, pdu, rec.data(), size, i), sipRtn_OK);
        std::string before = STR_SipMsgPDUValue(pdu, rec.data(), size, nullptr, 0);
        ASSERT_EQ(sipMsgChgValue(id, pdu, rec.data(), size, i), sipRtn_OK);
        // The cached three come back from their cache: read the text itself.
        SipMsgHdrValue v = {};
        ASSERT_EQ(sipMsgGetHdrValue(id, sipMsgPDU2HeaderName(pdu), &v, i), sipRtn_OK);
        ASSERT_EQ(sipMsgDecodePDU(v, pdu, again.data(), size), sipRtn_OK);
        EXPECT_EQ(STR_SipMsgPDUValue(pdu, again.data(), size, nullptr, 0), before);
        if (pdu == sipMsgPDU_From || pdu == sipMsgPDU_To) {
          std::vector<char> a(256), b(256);
          unsigned la = 0, lb = 0;
          SipFromTo *ft = reinterpret_cast<SipFromTo *>(again.data());
          ASSERT_EQ(sipMsgEncodeSipUri2Canonical(&ft->mUri, a.data(), 256, &la, uTrue), sipRtn_OK);
          std::string t(v.mValue, v.mLength);
          t = t.substr(0, t.find(">;") == std::string::npos ? t.find(';') : t.find(">;") + 1);
          ASSERT_EQ(sipMsgEncodeSipUri2Canonical(t.c_str(), b.data(), 256, &lb, uTrue), sipRtn_OK)
              << t;
          EXPECT_EQ(std::string(a.data(), la), std::string(b.data(), lb));
        }
        values++;
      }
    }
  }
  EXPECT_GT(values, 300u);
}

}  // namespace sipmsgtypedtest

namespace sipmsgtypedtest {

// What the receive path reads of a message: its type both ways and the typed start line, each
// with its return code; of a request, its top Via given received= as the transport does, and
// the text that leaves. With anew, the change parses the Via text for itself.
std::string receiveReads(SipMsgId id, bool anew) {
  std::string out;
  auto note = [&out](const char *what, SipRtn rc, const void *bytes, size_t len) {
    out += std::string(what) + "=" + std::to_string(rc) + ":";
    out.append(static_cast<const char *>(bytes), len);
    out += "\n";
  };
  auto typed = [&out](const char *what, SipRtn rc, SipMsgPDU pdu, const void *value, size_t len) {
    out += std::string(what) + "=" + std::to_string(rc) + ":";
    if (rc == sipRtn_OK)
      out += STR_SipMsgPDUValue(pdu, value, static_cast<uint32_t>(len), nullptr, 0);
    out += "\n";
  };
  SipMsgType type = static_cast<SipMsgType>(99);
  SipRtn rc = sipMsgGetMsgType(id, &type);
  note("msgType", rc, &type, sizeof(type));
  SipMethod method = static_cast<SipMethod>(99);
  SipRspCls cls = static_cast<SipRspCls>(99);
  unsigned short code = 999;
  rc = sipMsgGetType(id, &method, &cls, &code);
  note("method", rc, &method, sizeof(method));
  note("class", rc, &cls, sizeof(cls));
  note("code", rc, &code, sizeof(code));
  SipStartLineValue line;
  memset(&line, 0, sizeof(line));
  rc = sipMsgGetValue(id, sipMsgPDU_StartLine, &line, sizeof(line), 0);
  typed("startLine", rc, sipMsgPDU_StartLine, &line, sizeof(line));
  if (type != sipMsgType_Request) return out;
  SipViaValue via;
  memset(&via, 0, sizeof(via));
  rc = sipMsgGetValue(id, sipMsgPDU_Via, &via, sizeof(via), 0);
  typed("via", rc, sipMsgPDU_Via, &via, sizeof(via));
  if (rc != sipRtn_OK) return out;
  if (anew) factory()->mCleanScratch();
  strcpy(via.mReceived, "192.0.2.9");
  via.bit_mask |= SipViaValue_received_present;
  rc = sipMsgChgValue(id, sipMsgPDU_Via, &via, sizeof(via), 0);
  SipMsgHdrValue text = {};
  if (rc == sipRtn_OK) rc = sipMsgGetHdrValue(id, "Via", &text, 0);
  note("via changed", rc, text.mValue, text.mLength);
  rc = sipMsgGetValue(id, sipMsgPDU_Via, &via, sizeof(via), 0);
  typed("via after", rc, sipMsgPDU_Via, &via, sizeof(via));
  return out;
}

// Every message of the RFC flows and of the RFC 4475 archive that decodes, read by the receive
// path twice: first after another text, each step parsing anew, then as a second message of the
// same text, which meets what the first left kept. Both give the same bytes.
TEST(SipMsgReceiveReadsTest, ATextSeenBeforeReadsAsTheFirstTime) {
  std::vector<std::string> texts;
  for (const char *dir : {"sip/flows", "sip/rfc4475"})
    for (const std::string &f : qtest::testDataFiles(dir, dir[4] == 'f' ? ".sip" : ".dat"))
      texts.push_back(qtest::readTestData(std::string(dir) + "/" + f));
  ASSERT_FALSE(texts.empty());
  for (const std::string &text : texts) {
    SCOPED_TRACE(text.substr(0, text.find('\r')));
    std::string reads[2];
    for (int i = 0; i < 2; i++) {
      std::string copy = text;
      SipMsgId id = 0;
      if (sipMsgDecode(&id, &copy[0], static_cast<unsigned>(copy.size())) != sipRtn_OK) break;
      reads[i] = receiveReads(id, i == 0);
      sipMsgDelete(id);
    }
    EXPECT_EQ(reads[1], reads[0]);
  }
}

// A change starts from the record of its own text: a Via read just before in another message,
// or read before its own text was changed, gives none of its parameters.
TEST_F(SipMsgTypedTest, ChangeOfViaStartsFromItsOwnText) {
  SipMsgId a = request({});
  SipMsgId b = decode({"OPTIONS sip:carol@chicago.com SIP/2.0",
                       "Via: SIP/2.0/TCP 10.0.0.2:5070;branch=z9hG4bKb;keep=b", "To: <sip:c@h>",
                       "From: <sip:a@h>;tag=1", "Call-ID: b", "CSeq: 1 OPTIONS"});
  SipViaValue va, vb;
  ASSERT_EQ(sipMsgGetValue(b, sipMsgPDU_Via, &vb, sizeof(vb), 0), sipRtn_OK);
  ASSERT_EQ(sipMsgGetValue(a, sipMsgPDU_Via, &va, sizeof(va), 0), sipRtn_OK);
  strcpy(vb.mReceived, "192.0.2.9");
  vb.bit_mask |= SipViaValue_received_present;
  ASSERT_EQ(sipMsgChgValue(b, sipMsgPDU_Via, &vb, sizeof(vb), 0), sipRtn_OK);
  EXPECT_EQ(raw(b, sipMsgPDU_Via),
            "SIP/2.0/TCP 10.0.0.2:5070;branch=z9hG4bKb;keep=b;received=192.0.2.9");
  // a's text changed under its read: the change reads the new text.
  char other[] = "SIP/2.0/UDP pc33.atlanta.com;branch=z9hG4bKa2;other=a";
  ASSERT_EQ(sipMsgGetValue(a, sipMsgPDU_Via, &va, sizeof(va), 0), sipRtn_OK);
  ASSERT_EQ(sipMsgChgHdrValue(a, "Via", {other, static_cast<uint32_t>(strlen(other))}, 0),
            sipRtn_OK);
  strcpy(va.mReceived, "192.0.2.8");
  va.bit_mask |= SipViaValue_received_present;
  ASSERT_EQ(sipMsgChgValue(a, sipMsgPDU_Via, &va, sizeof(va), 0), sipRtn_OK);
  EXPECT_EQ(raw(a, sipMsgPDU_Via),
            "SIP/2.0/UDP pc33.atlanta.com;branch=z9hG4bK776asdhds;other=a;received=192.0.2.8");
}

}  // namespace sipmsgtypedtest

// Conversions between the SIP stack's, the load distributor's and the routing messages' address
// forms, Max-Forwards on real messages, and the URI text helpers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cscf/Vuv/BcmUtil.h"
#include "sip/SipCom/SipMsgApi.h"
#include "support/LogCapture.h"
#include "support/LogFixture.h"

namespace {

// Keeps each decoded message, with the text it was decoded from, until the test ends, so a test
// can hold several message ids at once and free none itself.
class BcmAddrTest : public qtest::LogFixture {
 protected:
  // The ids go back first, while the stored texts still exist: members are destroyed only after
  // TearDown. Without this the messages would stay held in the stack's table for the tests that
  // follow.
  void TearDown() override {
    for (SipMsgId id : mIds) sipMsgDelete(id);
    qtest::LogFixture::TearDown();
  }
  // Decodes from a stored copy, since the decoder wants writable text and the argument may be a
  // temporary. The check is an EXPECT because an ASSERT cannot be used in a function that returns
  // a value, so after a failed decode the id is still recorded and returned, and the test goes on.
  SipMsgId msg(const std::string &text) {
    mTexts.push_back(text);
    std::string &t = mTexts.back();
    SipMsgId id = 0;
    EXPECT_EQ(sipMsgDecode(&id, &t[0], static_cast<unsigned>(t.size())), sipRtn_OK) << text;
    mIds.push_back(id);
    return id;
  }
  // The argument is a whole header line with its CRLF, or an empty string, which leaves the header
  // out and the message still well formed.
  static std::string request(const std::string &maxForwards) {
    return "INVITE sip:bob@biloxi.example.com SIP/2.0\r\n"
           "Via: SIP/2.0/UDP 192.0.2.4:5060;branch=z9hG4bKnashds7\r\n" +
           maxForwards +
           "To: <sip:bob@biloxi.example.com>\r\n"
           "From: <sip:alice@atlanta.example.com>;tag=456248\r\n"
           "Call-ID: a84b4c76e66710@pc33.atlanta.example.com\r\n"
           "CSeq: 18 INVITE\r\nContent-Length: 0\r\n\r\n";
  }
  // Gives an empty string when the header cannot be read. The value is taken by its length, with
  // no terminator relied on.
  static std::string maxForwardsOf(SipMsgId id) {
    SipMsgHdrValue v = {nullptr, 0};
    if (sipMsgGetHdrValue(id, "Max-Forwards", &v, 0) != sipRtn_OK) return "";
    return std::string(v.mValue, v.mLength);
  }
  // The structure is zeroed before decoding, so a field the decoder does not write reads as zero
  // and not as stack garbage.
  static SipUri uri(const char *text) {
    SipUri u;
    memset(static_cast<void *>(&u), 0, sizeof(u));
    EXPECT_EQ(sipMsgDecode2SipUri(text, static_cast<unsigned>(strlen(text)), &u), sipRtn_OK)
        << text;
    return u;
  }

  // One text for each id in mIds, in the same order.
  std::vector<std::string> mTexts = std::vector<std::string>();
  std::vector<SipMsgId> mIds;
};

// Each URI is taken to an address, then back both as a structure and as text. A tel URI has no
// domain, and that empty domain is what tells the two schemes apart on the way back.
TEST_F(BcmAddrTest, UrisToAddressesAndBack) {
  struct Case {
    const char *in, *user, *domain, *pc, *reqUri;
  } cases[] = {
      {"sip:alice@ims.example.net", "alice", "ims.example.net", "", "sip:alice@ims.example.net"},
      {"tel:+821012345678", "+821012345678", "", "", "tel:+821012345678"},
      {"tel:1234;phone-context=+82", "1234", "", "+82", "tel:1234;phone-context=+82"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.in);
    T_addrInfo a;
    // Filled with a letter and no terminator, so a field the conversion leaves unwritten fails its
    // comparison, even one expected to be empty.
    memset(&a, 'M', sizeof(a));
    char text[sizeof(CscfURI)] = {};
    snprintf(text, sizeof(text), "%s", c.in);
    ASSERT_EQ(bcmUtilUri2Addr(text, &a), uTrue);
    EXPECT_STREQ(a.mUserInfo, c.user);
    EXPECT_STREQ(a.mDomain, c.domain);
    EXPECT_STREQ(a.mPhoneContext, c.pc);
    SipUri back;
    memset(static_cast<void *>(&back), 0x5a, sizeof(back));
    ASSERT_EQ(bcmUtilAddr2SipUri(&a, &back), uTrue);
    // The host type is a domain for a tel URI too, though its host is empty.
    EXPECT_EQ(back.mAddress.mHost.mType, sipHostType_Domain);
    EXPECT_EQ(back.mScheme, c.domain[0] != '\0' ? sipUriScheme_sip : sipUriScheme_tel);
    // The phone bit follows the phone context: set for 1234 with +82, clear for +821012345678
    // without one.
    EXPECT_EQ((back.bit_mask & SipUri_phone_present) != 0, c.pc[0] != '\0');
    CscfURI out;
    ASSERT_EQ(bcmUtilAddr2Uri(&a, out, uTrue), uTrue);
    EXPECT_STREQ(out, c.reqUri);
  }
}

// The user field has 64 octets, the last for the terminator: 63 characters fit, and one more is
// refused, not cut.
TEST_F(BcmAddrTest, UserInfoOfSixtyThreeFitsAndSixtyFourDoesNot) {
  std::string u63(63, 'u');
  SipUri u = uri(("sip:" + u63 + "@h.example").c_str());
  T_addrInfo a;
  EXPECT_EQ(bcmUtilSipUri2Addr(&u, &a), uTrue);
  EXPECT_EQ(std::string(a.mUserInfo), u63);
  u = uri(("sip:" + u63 + "v@h.example").c_str());
  qtest::LogCapture log(ulog::MIN);
  EXPECT_EQ(bcmUtilSipUri2Addr(&u, &a), uFalse);
  char bad[sizeof(CscfURI)] = "not a uri";
  EXPECT_EQ(bcmUtilUri2Addr(bad, &a), uFalse);
  // The figures are the user's length and the field's size, so equal numbers already mean an
  // overflow: 64 characters leave no room for the terminator.
  EXPECT_TRUE(log.has("<bcmUtilSipUri2Addr> : buffer overflow. need(64) > buff(64)"));
  EXPECT_TRUE(log.has("<bcmUtilUri2Addr> : URI(not a uri) Decode fail"));
}

// The address of a URI with a password holds the user: a password is no part of what is routed
// or translated, and neither the conversion's line nor the routing block sees it. A user of 63
// characters fits whatever the password's length.
TEST_F(BcmAddrTest, APasswordIsNoPartOfTheAddress) {
  // In the last case the password has 59 characters, so user, colon and password come to 123, well
  // past the field's 64; it passes only if the user is measured alone.
  const struct {
    std::string in, user;
  } cases[] = {
      {"sip:alice:Pw7secret@ims.example.net", "alice"},
      {"sips:alice:Pw7secret,Pw7b@ims.example.net;transport=tls", "alice"},
      {"sip:+8210:Pw7secret@ims.example.net;user=phone", "+8210"},
      {"sip:alice:@ims.example.net", "alice"},
      {"sip:" + std::string(63, 'u') + ":Pw7secret" + std::string(50, 'p') + "@h.example",
       std::string(63, 'u')},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.in);
    SipUri u = uri(c.in.c_str());
    T_addrInfo a;
    qtest::LogCapture log;
    ASSERT_EQ(bcmUtilSipUri2Addr(&u, &a), uTrue) << log.text();
    EXPECT_EQ(std::string(a.mUserInfo), c.user);
    EXPECT_STREQ(a.mDomain, c.in.find("h.example") != std::string::npos ? "h.example"
                                                                          : "ims.example.net");
    // The stars stand there even for the empty password of "alice:", so the line does not tell
    // whether one was given.
    EXPECT_TRUE(log.has("UserInfo[" + c.user + ":***]")) << log.text();
    EXPECT_TRUE(log.has("to UI(" + c.user + ") DM(")) << log.text();
    // Each password that is not empty starts with Pw7, and the second case has it again after its
    // comma, so this one search also finds a password cut at the comma and logged in part.
    EXPECT_FALSE(log.has("Pw7")) << log.text();
  }
}

// One zoned address goes through each form in turn, each step fed by the result of the one before,
// so a zone lost anywhere shows from there on.
TEST_F(BcmAddrTest, AddressFormsKeepAZonedIpv6Text) {
  const char *zoned = "fe80::1%eth0";
  SipAddress s;
  memset(static_cast<void *>(&s), 0, sizeof(s));
  bcmUtilSetSipAddress(&s, zoned, 5060, ipVer_v6);
  EXPECT_EQ(s.mHost.mType, sipHostType_IPv6);
  T_domainAddr d;
  // The fill makes the checks on trust, protocol and domain below mean something: the conversion
  // has to write these fields itself, though the SIP address has no value for them.
  memset(static_cast<void *>(&d), 0x5a, sizeof(d));
  ASSERT_EQ(bcmUtilSipAddr2DomAddr(&s, &d), uTrue);
  EXPECT_STREQ(d.mIP, zoned);
  EXPECT_EQ(d.mIPVer, ipVer_v6);
  EXPECT_EQ(d.mIsTrust, uFalse);
  EXPECT_EQ(d.mProto, 0);
  EXPECT_STREQ(d.mDomain, "");
  SipAddress s2;
  ASSERT_EQ(bcmUtilDomAddr2SipAddr(&d, &s2), uTrue);
  EXPECT_STREQ(s2.mHost.mValue, zoned);
  EXPECT_EQ(s2.mPort, 5060);
  SldTpAddr tp;
  bcmUtilSipAddr2SldTpAddr(s2, &tp);
  EXPECT_STREQ(tp.mIPAddr, zoned);
  SipAddress s3;
  bcmUtilSldTpAddr2SipAddr(bkIPvModeAll, tp, &s3);
  EXPECT_STREQ(s3.mHost.mValue, zoned);
  EXPECT_EQ(s3.mHost.mType, sipHostType_IPv4);  // the mode decides, not the text
  bcmUtilSldTpAddr2SipAddr(bkIPvModeV6, tp, &s3);
  EXPECT_EQ(s3.mHost.mType, sipHostType_IPv6);
  // A domain host gives no load-distributor address, but its port.
  s.mHost.mType = sipHostType_Domain;
  qtest::LogCapture log(ulog::MIN | ulog::DEB2);
  bcmUtilSipAddr2SldTpAddr(s, &tp);
  // The same structure held the zoned address from the conversion above, so the empty text shows
  // that the old address is cleared and not left beside the new port.
  EXPECT_STREQ(tp.mIPAddr, "");
  EXPECT_EQ(tp.mPort, 5060);
  EXPECT_EQ(bcmUtilDomAddr2SipAddr(nullptr, &s2), uFalse);
  EXPECT_TRUE(log.has("Not Support Host Type("));
  EXPECT_TRUE(log.has("pDomAddr is NULL"));
}

// A transport with no counterpart comes out as UDP, in both directions. The caller gets no error,
// so the log line is the only sign that a value was replaced.
TEST_F(BcmAddrTest, TransportForms) {
  qtest::LogCapture log(ulog::MIN);
  EXPECT_EQ(bcmUtilSipProt2SldProt(sipProtocol_tcp), sldTpProtTCP);
  EXPECT_EQ(bcmUtilSipProt2SldProt(sipProtocol_sctp), sldTpProtUDP);
  EXPECT_EQ(bcmUtilSldProt2SipProt(sldTpProtTLS), sipProtocol_tls);
  EXPECT_EQ(bcmUtilSldProt2SipProt(static_cast<SldTpProt>(9)), sipProtocol_udp);
  EXPECT_EQ(bcmUtilTrsp2SipProtocol(3), sipProtocol_udp);
  EXPECT_TRUE(log.has("<bcmUtilSipProt2SldProt> : Cannot support "));
  EXPECT_TRUE(log.has("<bcmUtilSldProt2SipProt> : Cannot support 9"));
}

// The return value tells whether a request's header could be handled, and the flag whether its
// count was already zero. A caller needs both: a message with 0 returns uTrue as one with 70 does.
TEST_F(BcmAddrTest, MaxForwardsOnRealMessages) {
  SipMsgId seventy = msg(request("Max-Forwards: 70\r\n"));
  // Starts as the opposite of what is expected, so the check below proves that the call wrote it.
  Boolean zero = uTrue;
  EXPECT_EQ(bcmUtilChkNDecMaxForwards(seventy, &zero), uTrue);
  EXPECT_EQ(zero, uFalse);
  EXPECT_EQ(maxForwardsOf(seventy), "69");
  SipMsgId none = msg(request("Max-Forwards: 0\r\n"));
  EXPECT_EQ(bcmUtilChkNDecMaxForwards(none, &zero), uTrue);
  EXPECT_EQ(zero, uTrue);
  // A count of zero stays as it is: it is reported through the flag and not decremented below
  // zero.
  EXPECT_EQ(maxForwardsOf(none), "0");
  // The call before left uTrue here. Set back, the flag can show that neither the request without
  // the header nor the response changes it.
  zero = uFalse;
  SipMsgId missing = msg(request(""));
  EXPECT_EQ(bcmUtilChkNDecMaxForwards(missing, &zero), uFalse);
  SipMsgId rsp =
      msg("SIP/2.0 200 OK\r\nVia: SIP/2.0/UDP 192.0.2.4:5060;branch=z9hG4bKnashds7\r\n"
          "Max-Forwards: 70\r\nTo: <sip:bob@biloxi.example.com>;tag=1\r\n"
          "From: <sip:alice@atlanta.example.com>;tag=456248\r\nCall-ID: a84b4c@pc33\r\n"
          "CSeq: 18 INVITE\r\nContent-Length: 0\r\n\r\n");
  // Refused for being a response, although it has a usable Max-Forwards of 70.
  EXPECT_EQ(bcmUtilChkNDecMaxForwards(rsp, &zero), uFalse);
  EXPECT_EQ(zero, uFalse);  // untouched
  qtest::LogCapture log(ulog::MIN);
  EXPECT_EQ(bcmUtilChkNDecMaxForwards(0, &zero), uFalse);
  // Id 0 fails when the message type is read, before any header is looked for.
  EXPECT_TRUE(log.has("FAIL sipMsgGetType(msgId:0x0) rtn("));
}

TEST_F(BcmAddrTest, UriTextHelpers) {
  char buff[8];
  // The number has eight characters and the buffer room for seven and a terminator, so the last 3
  // is lost. The call still returns uTrue: a caller must size the buffer itself, as a cut number
  // is not reported.
  EXPECT_EQ(bcmUtilGetE164Num("sip:+8210123@ims.example.net", buff, sizeof(buff)), uTrue);
  EXPECT_STREQ(buff, "+821012");  // cut to the buffer
  EXPECT_EQ(bcmUtilGetE164Num("tel:+1555", buff, sizeof(buff)), uTrue);
  EXPECT_STREQ(buff, "+1555");
  // The user part only: never a password.
  EXPECT_EQ(bcmUtilGetE164Num("sip:bob:pw@ims.example.net", buff, sizeof(buff)), uTrue);
  EXPECT_STREQ(buff, "bob");
  // The capture starts here, so the lines checked at the end come from the calls below and not
  // from the good ones above.
  qtest::LogCapture log(ulog::MIN | ulog::DEB2);
  EXPECT_EQ(bcmUtilGetE164Num("pres:alice@ims.example.net", buff, sizeof(buff)), uFalse);
  EXPECT_EQ(bcmUtilGetE164Num("", buff, sizeof(buff)), uFalse);
  EXPECT_EQ(bcmUtilGetE164Num("tel:1", buff, 0), uFalse);
  EXPECT_EQ(bcmUtilIsWCard("sip:user!.*!@ims.example.net"), uTrue);
  // A single exclamation mark is not enough for a wildcard; the one above has a pair with the
  // pattern between.
  EXPECT_EQ(bcmUtilIsWCard("sip:user!@ims.example.net"), uFalse);
  EXPECT_EQ(bcmUtilIsWCard(nullptr), uFalse);
  // The result is all that follows the scheme's colon, host included, and an empty string, not
  // null, when there is no colon.
  EXPECT_STREQ(bcmUtilGetUserName("sip:alice@ims.example.net"), "alice@ims.example.net");
  EXPECT_STREQ(bcmUtilGetUserName("alice"), "");
  EXPECT_STREQ(bcmUtilGetTrf("+g.3gpp.trf=\"<sip:trf.example.net;lr>\""), "trf.example.net;l");
  EXPECT_STREQ(bcmUtilGetTrf("+g.3gpp.trf=\"sip:trf.example.net\""), "trf.example.net\"");
  EXPECT_STREQ(bcmUtilGetTrf("g.3gpp.trf=<:>"), "");  // too short for the closing characters
  EXPECT_STREQ(bcmUtilGetTrf("g.3gpp.trf=<sip:x"), "");
  EXPECT_STREQ(bcmUtilGetTrf("+g.3gpp.icsi-ref"), "");
  EXPECT_TRUE(log.has("NOT SUPPORTED"));
  EXPECT_TRUE(log.has("buffSize is zero"));
  EXPECT_TRUE(log.has("<bcmUtilGetUserName> :Get SEMI COLONE fail from (alice)"));
  EXPECT_TRUE(log.has("<bcmUtilGetTrf> :Get pTrf  fail from (+g.3gpp.icsi-ref)"));
}

TEST_F(BcmAddrTest, Printers) {
  T_addrInfo a;
  memset(&a, 0, sizeof(a));
  snprintf(a.mUserInfo, 64, "%s", "alice");
  // All 64 octets are used, leaving no terminator, so the printer has to stop at the field's size;
  // one that looked for a terminator would run into whatever follows.
  memset(a.mPhoneContext, 'p', 64);  // without terminator
  EXPECT_EQ(std::string(STR_T_addrInfo(&a)),
            "userinfo:alice domain: phone-context:" + std::string(64, 'p'));
  T_domainAddr d;
  memset(static_cast<void *>(&d), 0, sizeof(d));
  snprintf(d.mIP, 64, "%s", "10.0.0.1");
  d.mIPVer = ipVer_v4;
  d.mPort = 5060;
  d.mProto = domProtoType_TCP;
  d.mIsTrust = uTrue;
  EXPECT_STREQ(STR_T_domainAddr(&d),
               "Domain()Trust(1)IP(10.0.0.1)IPVer(ipVer_v4)Port(5060)Protocol(domProtoType_TCP)");
  // Values without a name print as empty parentheses, with the other fields still in place.
  d.mIPVer = static_cast<B_ipVer>(7);
  d.mProto = static_cast<B_domProtoType>(0);
  EXPECT_STREQ(STR_T_domainAddr(&d), "Domain()Trust(1)IP(10.0.0.1)IPVer()Port(5060)Protocol()");
  EXPECT_STREQ(STR_T_addrInfo(nullptr), "");
  EXPECT_STREQ(STR_T_domainAddr(nullptr), "");
}

TEST(BcmCauseTest, DisconnectReasonAndCauseText) {
  EXPECT_EQ(bcmUtilGetDisconRsn(causeLoc1_remoteSys), DisconResType_Unknown);
  EXPECT_EQ(bcmUtilGetDisconRsn(causeLoc1_qos), DisconResType_QoS);
  EXPECT_EQ(bcmUtilGetDisconRsn(causeLoc1_cgUser), DisconResType_Orig_Recovery);
  // A location outside the enumeration gives the same reason as one with no reason of its own,
  // such as remoteSys above.
  EXPECT_EQ(bcmUtilGetDisconRsn(static_cast<B_causeLoc1>(99)), DisconResType_Unknown);
  BcmRelCauseInd c = {causeType_sipStatusCode, causeLoc1_cdUser,
                      causeLoc2_nrc,           static_cast<B_sipStatusCode>(200),
                      FC_routing_fail,         static_cast<B_q850Cause>(16)};
  std::string t = STR_BcmRelCauseInd(&c);
  EXPECT_NE(t.find("sipStatusCode:SC_200_Ok failCode:FC_routing_fail"), std::string::npos) << t;
  // Searching backwards from position 0 can match only at the start, so this checks a prefix.
  EXPECT_EQ(t.rfind("type:causeType_sipStatusCode loc1:causeLoc1_cdUser loc2:causeLoc2_nrc ", 0),
            0u);
  c.mSipStatusCode = static_cast<B_sipStatusCode>(299);
  // Locations without a name print as eight hex digits, 40 as 0x00000028 and 41 as 0x00000029,
  // while the unnamed status code 299 prints a fixed text.
  c.mLoc1 = static_cast<B_causeLoc1>(40);
  c.mLoc2 = static_cast<B_causeLoc2>(41);
  t = STR_BcmRelCauseInd(&c);
  EXPECT_NE(t.find("loc1:0x00000028 loc2:0x00000029 sipStatusCode:Unknown SIP statusCode"),
            std::string::npos)
      << t;
  EXPECT_STREQ(STR_BcmRelCauseInd(nullptr), "");
}

}  // namespace

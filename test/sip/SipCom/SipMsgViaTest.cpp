// Via values (PDU 3): sent-protocol, sent-by and the parameters, the texts written back, the
// listing and the failures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SipCodecFixture.h"

namespace sipcomtest {

// Runs Via header texts through the codec in both directions, with 3 as the PDU number in each
// call. A decode leaves its record in the fixture's mRec, and the accessors here read that record:
// via() views it whole, choices() lists the kinds of its parameters in order, and prm() picks one
// parameter by position. A test therefore has to decode before it uses any of them. The failure
// tests go further and damage the decoded record in place, then hand it to the encoder and the
// printer.
class SipViaTest : public SipCodecTest {
 protected:
  // The cast checks nothing at run time, so the last decode must have been of a Via value.
  FS_ViaValue *via() const { return static_cast<FS_ViaValue *>(mRec); }
  // The presence bit decides whether the list pointer is followed at all, so a value without
  // parameters gives an empty vector.
  std::vector<uint16_t> choices() const {
    std::vector<uint16_t> v;
    if (via()->bit_mask & FS_ViaValue_mViaPrmsList_present)
      for (const FS_ViaPrmsList_ *n = via()->mViaPrmsList; n != nullptr; n = n->next)
        v.push_back(n->value.choice);
    return v;
  }
  // Walks i links from the head without looking at the presence bit or the list's end: i must be
  // below choices().size(), or a null node is dereferenced.
  const FS_ViaPrms &prm(size_t i) const {
    const FS_ViaPrmsList_ *n = via()->mViaPrmsList;
    while (i-- > 0) n = n->next;
    return n->value;
  }
};

namespace {
const std::string kVia = "SIP/2.0/UDP h";
}  // namespace

TEST_F(SipViaTest, Cases) {
  // Among the refused rows, 1 goes with a text that fails before a sent-by host is read, and 36
  // with one whose host was read but whose tail cannot be. Numbers are written back without
  // leading zeros, so 05060 becomes 5060 and ttl=007 becomes ttl=7. The port's edge is that of 32
  // bits: 4294967295 is taken, 4294967296 is not.
  const ValueCase cases[] = {
      {3, "SIP/2.0/UDP pc33.atlanta.com;branch=z9hG4bK776asdhds", true, 1,
       "SIP/2.0/UDP pc33.atlanta.com;branch=z9hG4bK776asdhds"},
      {3, "SIP/2.0/udp h", true, 1, "SIP/2.0/UDP h"},
      {3, "SIP/2.0/tls h", true, 1, "SIP/2.0/TLS h"},
      {3, "SIP/2.0/Sctp h", true, 1, "SIP/2.0/SCTP h"},
      {3, "SIP/2.0/WS h", true, 1, "SIP/2.0/WS h"},
      {3, "SIP/2.0/UDPX h", false, 1, ""},
      {3, "SIP/2.0/TLS-SCTP h", false, 1, ""},
      {3, "SIP/2.0/UDPh", false, 1, ""},
      {3, "SIP/2.0/UDP\r\n h", true, 1, "SIP/2.0/UDP h"},
      {3, "SIP/2.0/UDP\r\nh", false, 1, ""},
      {3, "SIP / 2.0 /\tTCP  h : 05060", true, 1, "SIP/2.0/TCP h:5060"},
      {3, "SIP/2.0/UDP [2001:db8::9]:5060;maddr=[::1]", true, 1, ""},
      {3, "SIP/2.0/UDP 192.0.2.1:4294967295", true, 1, ""},
      {3, "SIP/2.0/UDP h:4294967296", false, 36, ""},
      {3, "SIP/2.0/UDP h:", false, 36, ""},
      {3, "SIP/2.0/UDP", false, 1, ""},
      {3, "SIP/2.0 h", false, 1, ""},
      {3, " SIP/2.0/UDP h", false, 1, ""},
      {3, kVia + ";ttl=0;TTL=255;ttl = 999;ttl=007", true, 1,
       kVia + ";ttl=0;ttl=255;ttl=999;ttl=7"},
      {3, kVia + ";ttl=1000", false, 36, ""},
      {3, kVia + ";ttl=abc", true, 1, kVia + ";ttl=abc"},
      {3, kVia + ";MADDR=224.2.0.1;Received=10.1.2.3;BRANCH=z9;RPORT", true, 1,
       kVia + ";maddr=224.2.0.1;received=10.1.2.3;branch=z9;rport"},
      {3, kVia + ";rport=5060;rport = 1", true, 1, kVia + ";rport=5060;rport=1"},
      {3, kVia + ";rport=", false, 36, ""},
      {3, kVia + ";rportx", false, 36, ""},
      {3, kVia + ";rport=4294967296", false, 36, ""},
      {3, kVia + ";received=2001:db8::1;received=::ffff:10.1.2.3;received=abc", true, 1, ""},
      {3, kVia + ";received=abcdefg", false, 36, ""},
      {3, kVia + ";received=[::1];received=host.x", true, 1, ""},
      {3, kVia + ";branch=\"x\";zuv_extension=abc;hide", true, 1, ""},
      // White space left before the comma that ended the element (RFC 3261 25.1).
      {3, kVia + ";branch=z9 \t", true, 1, kVia + ";branch=z9"},
      {3, kVia + ";branch=z9 x", false, 36, ""},
      {3, kVia + " ;branch=z9", true, 1, kVia + ";branch=z9"},
  };
  for (const ValueCase &c : cases) run(c);
}

TEST_F(SipViaTest, FieldsAsDecoded) {
  ASSERT_EQ(dec("SIP/2.0/WS [::1]:7;ttl=16;maddr=m.x;received=10.1.2.3;branch=z9;rport;"
                "received=::ffff:10.1.2.3;ttl=x;zuv_extension=7;received=[::2]",
                3),
            uTrue);
  const FS_ViaValue &v = *via();
  EXPECT_STREQ(v.mSentProtocol.mProtocolName, "SIP");
  EXPECT_STREQ(v.mSentProtocol.mProtocolVersion, "2.0");
  // WS is none of the basic transports, so its text is kept; TCP in the second decode below
  // becomes an enum value instead.
  EXPECT_EQ(v.mSentProtocol.mViaTrsp.choice, FS_ViaTrsp_mOtherTrsp_chosen);
  EXPECT_STREQ(v.mSentProtocol.mViaTrsp.u.mOtherTrsp, "WS");
  EXPECT_EQ(v.mSentBy.mHost.choice, FS_Host_mIpv6literal_chosen);
  EXPECT_EQ(v.mSentBy.bit_mask, FS_SentBy_mPort_present);
  EXPECT_EQ(v.mSentBy.mPort, 7u);
  // The last three are all extensions (6): ttl=x has a known name but no number, zuv_extension is
  // an unknown name, and received=[::2] has brackets, which the plain received form does not take.
  EXPECT_EQ(choices(), (std::vector<uint16_t>{1, 2, 3, 4, 5, 3, 6, 6, 6}));
  EXPECT_EQ(prm(0).u.mViaTtl, 16u);
  EXPECT_EQ(prm(1).u.mViaMaddr.choice, FS_Host_mHostName_chosen);
  EXPECT_EQ(prm(2).u.mViaReceived.choice, FS_ViaReceived_mIpv4_chosen);
  EXPECT_STREQ(prm(2).u.mViaReceived.u.mIpv4, "10.1.2.3");
  EXPECT_STREQ(prm(3).u.mViaBranch, "z9");
  // A bare rport is still a parameter of its own kind; only the clear mask tells it from one with
  // a port.
  EXPECT_EQ(prm(4).u.mViaRport.bit_mask, 0);
  // The dotted tail does not make this an IPv4 address: the whole text stays one IPv6 value.
  EXPECT_EQ(prm(5).u.mViaReceived.choice, FS_ViaReceived_mIpv6_chosen);
  EXPECT_STREQ(prm(5).u.mViaReceived.u.mIpv6, "::ffff:10.1.2.3");
  EXPECT_STREQ(prm(6).u.mViaExt.mPrmName, "ttl");
  EXPECT_STREQ(prm(7).u.mViaExt.mPrmName, "zuv_extension");
  EXPECT_STREQ(prm(8).u.mViaExt.mPrmName, "received");
  // The bare rport prints as an empty block, and the bracketed address of the extension prints as
  // a host value without its brackets.
  EXPECT_EQ(trace(uTrue, 32768, nullptr, 3),
            "value ViaValue ::\n{\n  mSentProtocol {\n    mProtocolName SIP\n"
            "    mProtocolVersion 2.0\n    mViaTrsp {\n      mOtherTrsp WS\n    }\n  }\n"
            "  mSentBy {\n    mHost {\n      mIpv6literal ::1\n    }\n    mPort 7\n  }\n"
            "  mViaPrmsList {\n"
            "    mViaPrms {\n      mViaTtl 16\n    }\n"
            "    mViaPrms {\n      mViaMaddr {\n        mHost {\n          mHostName m.x\n"
            "        }\n      }\n    }\n"
            "    mViaPrms {\n      mViaReceived {\n        mIpv4 10.1.2.3\n      }\n    }\n"
            "    mViaPrms {\n      mViaBranch z9\n    }\n"
            "    mViaPrms {\n      mViaRport {\n      }\n    }\n"
            "    mViaPrms {\n      mViaReceived {\n        mIpv6 ::ffff:10.1.2.3\n      }\n    }\n"
            "    mViaPrms {\n      mViaExt {\n        mPrmName ttl\n        mPrmValue {\n"
            "          mToken x\n        }\n      }\n    }\n"
            "    mViaPrms {\n      mViaExt {\n        mPrmName zuv_extension\n"
            "        mPrmValue {\n          mToken 7\n        }\n      }\n    }\n"
            "    mViaPrms {\n      mViaExt {\n        mPrmName received\n        mPrmValue {\n"
            "          mHostVal {\n            mIpv6literal ::2\n          }\n        }\n"
            "      }\n    }\n"
            "  }\n}\n");
  // From here the record is reached through via() again, since v was bound to the one decoded
  // before.
  ASSERT_EQ(dec("SIP/2.0/TCP h;rport=9", 3), uTrue);
  EXPECT_EQ(prm(0).u.mViaRport.bit_mask, FS_ViaRport_mPort_present);
  EXPECT_EQ(prm(0).u.mViaRport.mPort, 9u);
  EXPECT_EQ(via()->mSentProtocol.mViaTrsp.u.mViaBasicTrsp, FS_ViaBasicTrsp_TCP);
}

TEST_F(SipViaTest, ParameterListLimitAndPrefixes) {
  // A 10,000th parameter is never read; long before it the 16-bit places of the arena end the
  // list at a parameter's boundary, and the rest is left over.
  std::string text = kVia;
  for (int i = 0; i < 10000; ++i) text += ";p";
  newArena(1 << 20, 20000);
  ASSERT_EQ(dec(text, 3), uFalse);
  EXPECT_EQ(g->mErrNo, 36);
  // The decode failed, yet the parameters taken before the stop are still in the record and can be
  // counted.
  const size_t taken = choices().size();
  EXPECT_GT(taken, 100u);
  EXPECT_LT(taken, 9999u);
  // Each ";p" is two octets and kVia is 13, so 1,000 parameters taken would mean 2,013 octets
  // used. Equality shows that no parameter was left half read.
  EXPECT_EQ(g->mInStrUsedLen, kVia.size() + 2 * taken);
  newArena();
  const std::string full =
      "SIP/2.0/UDP\r\n [2001:db8::1]:5;received=::ffff:1.2.3.4;rport=7;maddr=a.b;ttl=1;x=\"q\"";
  // Cuts the text after every octet, inside the folded line, the bracketed address and the quotes
  // too. The results are not compared, as some prefixes are whole values and others are not; the
  // loop asks only that each decode returns.
  for (size_t n = 1; n <= full.size(); ++n) dec(full.substr(0, n), 3);
}

TEST_F(SipViaTest, EncoderAndPrinterFailures) {
  struct Spoil {
    std::string text;
    // A plain function pointer is enough because the lambdas below capture nothing.
    void (*spoil)(FS_ViaValue *);
    uint16_t err;
    // The expected error text runs from the innermost type out to ViaValue and ends with a space.
    const char *trail;
  };
  // An unknown choice or enum value and a null string give 5. The last row gives 1: its presence
  // bit still announces a list whose pointer is now null.
  const Spoil spoils[] = {
      {kVia,
       [](FS_ViaValue *v) {
         v->mSentProtocol.mViaTrsp.u.mViaBasicTrsp = static_cast<FS_ViaBasicTrsp>(4);
       },
       5, "[ViaTrsp choice] ViaTrsp SentProtocol ViaValue "},
      {kVia, [](FS_ViaValue *v) { v->mSentProtocol.mProtocolName = nullptr; }, 5,
       "[SentProtocol choice] SentProtocol ViaValue "},
      {kVia, [](FS_ViaValue *v) { v->mSentBy.mHost.choice = 4; }, 5,
       "[Host choice] Host SentBy ViaValue "},
      {kVia + ";ttl=1", [](FS_ViaValue *v) { v->mViaPrmsList->value.choice = 7; }, 5,
       "[ViaPrms choice] ViaPrms ViaPrmsList ViaValue "},
      {kVia + ";received=1.2.3.4",
       [](FS_ViaValue *v) { v->mViaPrmsList->value.u.mViaReceived.choice = 3; }, 5,
       "[ViaReceived choice] ViaReceived ViaPrms ViaPrmsList ViaValue "},
      {kVia + ";branch=b", [](FS_ViaValue *v) { v->mViaPrmsList->value.u.mViaBranch = nullptr; }, 5,
       "[ViaPrms choice] ViaPrms ViaPrmsList ViaValue "},
      {kVia + ";x", [](FS_ViaValue *v) { v->mViaPrmsList = nullptr; }, 1,
       "[viaPrmsList NULL] ViaPrmsList ViaValue "},
  };
  Boolean ok;
  for (const Spoil &s : spoils) {
    SCOPED_TRACE(s.trail);
    // Each row decodes its own text afresh, so the damage of one row does not reach the next.
    ASSERT_EQ(dec(s.text, 3), uTrue);
    // Done after the decode and before both calls below, so the encoder and the printer meet the
    // same damaged record.
    s.spoil(via());
    EXPECT_EQ(enc(65535, &ok, 3), "");
    EXPECT_EQ(g->mErrNo, s.err);
    EXPECT_STREQ(g->mErrMsg, s.trail);
    trace(uTrue, 32768, &ok, 3);
    EXPECT_EQ(ok, uFalse);
    EXPECT_EQ(g->mErrNo, s.err);
  }
  // The text holds each kind of parameter, with rport both with and without a port and extensions
  // both quoted and without a value.
  everyOutputSize(3,
                  "SIP/2.0/TLS [::1]:5;ttl=1;maddr=[::2];received=1.2.3.4;branch=b;rport=1;"
                  "rport;x=\"y\";z");
}

}  // namespace sipcomtest

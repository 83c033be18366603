// The typed values: URIs and name-addr (PDU 1), From/To, Contact, Route and Record-Route (PDUs
// 2, 4, 5, 6), the start line, CSeq, RAck, Date and multi-value parts (PDUs 9, 10, 12, 15, 17).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SipCodecFixture.h"
#include "sip/SipCom/SipMsgApi.h"

namespace sipcomtest {

// Adds typed access to the record of the last decode. The fixture's record pointer has no type, so
// a test must ask for the type that belongs to the PDU number it decoded.
class SipValueTest : public SipCodecTest {
 protected:
  // An unchecked cast: PDU 1 goes with FS_Uri, 2 with FS_FromTo, 4 with FS_ContactValue, 5 with
  // FS_RouteValue. The result points into the record, so the tests fetch it again after another
  // dec().
  template <class T>
  T *rec() const {
    return static_cast<T *>(mRec);
  }
  FS_Uri *uri() const { return rec<FS_Uri>(); }
  // Reads the union member without looking at choice. It is right only for a scheme the decoder
  // knows, such as sip or tel; for others mUnknown is the one filled.
  const FS_SipUri &known(const FS_AddrSpec &a) const { return a.u.mKnown; }
};

// ---------------------------------------------------------------------------------------------
// URIs

TEST_F(SipValueTest, UriCases) {
  // Columns: PDU number, text, whether it decodes, error number, text when written again. Error 36
  // goes with a good beginning that leaves bytes over, as "&b" in "sip:h?a=1&b". Writing
  // normalises: "TCP" becomes "tcp" and port 0005060 becomes 5060. "SIP:@host" keeps its capitals
  // because, with no user before the "@", it is not rewritten as the known scheme.
  const ValueCase cases[] = {
      {1, "sip:user1@host1:5060;transport=TCP;lr?subject=x", true, 1,
       "sip:user1@host1:5060;transport=tcp;lr?subject=x"},
      {1, "sip:user1@host1;lr", true, 1, "sip:user1@host1;lr"},
      // A scheme is read in any case (RFC 3261 25.1: ABNF quoted strings) and written in lower
      // case, its RFC 3261 19.1.4 equal.
      {1, "SIP:user1@host1", true, 1, "sip:user1@host1"},
      {1, "<SIP:user3:pw@127.0.0.1:5083>", true, 1, "<sip:user3:pw@127.0.0.1:5083>"},
      {1, "Sip:a@b;lr", true, 1, "sip:a@b;lr"},
      {1, "sIpS:a@b", true, 1, "sips:a@b"},
      {1, "TEL:+1-212-555-0101", true, 1, "tel:+1-212-555-0101"},
      {1, "Im:a@b", true, 1, "im:a@b"},
      {1, "PRES:a@b", true, 1, "pres:a@b"},
      {1, "SIPX:a@b", true, 1, "SIPX:a@b"},
      {1, "SIP:@host", true, 1, "SIP:@host"},
      {1, "sip:@host", true, 1, "sip:@host"},
      {1, "Front Desk <sip:fd@x.com>", true, 1, "Front Desk <sip:fd@x.com>"},
      {1, "\"A \\\"q\\\"\"  <sips:a@b>  ", true, 1, "\"A \\\"q\\\"\"<sips:a@b>"},
      {1, "<sip:a@b>", true, 1, "<sip:a@b>"},
      {1, " sip:a@b", false, 1, ""},
      {1, "sip:[2001:db8::1]:5060", true, 1, "sip:[2001:db8::1]:5060"},
      {1, "sip:[::ffff:192.0.2.1]", true, 1, "sip:[::ffff:192.0.2.1]"},
      {1, "sip:[12345::1]", false, 1, ""},
      {1, "sip:10.0.0.1.abc", false, 36, ""},
      {1, "sip:123abc", true, 1, "sip:123abc"},
      {1, "sip:999.999.999.999", true, 1, ""},
      {1, "tel:+1-212-555-0101;phone-context=+44", true, 1, ""},
      {1, "sip:host1;transport=udpx", false, 36, ""},
      {1, "sip:h;ttl=1234", false, 36, ""},
      {1, "sip:h;ttl=abc", true, 1, "sip:h;ttl=abc"},
      {1, "sip:h;method=INVITE;method=invite", true, 1, ""},
      {1, "sip:h;user=Phone;maddr=[::1];orig;comp=sigcomp;iotl=x;LR", true, 1,
       "sip:h;user=phone;maddr=[::1];orig;comp=sigcomp;iotl=x;LR"},
      {1, "sip:h;sigcomp-id=urn:uuid=\"0a-1B\"", true, 1, ""},
      {1, "sip:h;sigcomp-id=urn:uuid:0a", true, 1, ""},
      {1, "sip:h;sigcomp-id=\"urn:uuid=\"", false, 36, ""},
      {1, "sip:h?a=1&b", false, 36, ""},
      {1, "sip:h?a=", true, 1, "sip:h?a="},
      {1, "sip:h?=1", false, 36, ""},
      {1, "sip:h:12345678901", false, 36, ""},
      {1, "sip:h:4294967295", true, 1, "sip:h:4294967295"},
      {1, "sip:h:0005060", true, 1, "sip:h:5060"},
      {1, "sip:us;e:r?x@h", true, 1, "sip:us;e:r?x@h"},
      {1, "sip:h;p=%41%2", false, 36, ""},
      {1, "<abc://node7/a?x=1>", true, 1, "<abc://node7/a?x=1>"},
      {1, "abc://node7", true, 1, "abc://node7"},
      {1, "abc:/a/b/", false, 36, ""},
      {1, "<urn:service:sos>", true, 1, "<urn:service:sos>"},
      {1, "soap.beep://192.0.2.103:3002", true, 1, "soap.beep://192.0.2.103:3002"},
      {1, "mailto:a@b.c", true, 1, "mailto:a@b.c"},
      {1, "abc:<", false, 1, ""},
      {1, "sip:", false, 1, ""},
      {1, "<sip:a@b", false, 1, ""},
  };
  for (const ValueCase &c : cases) run(c);
}

TEST_F(SipValueTest, UriFieldsAsDecoded) {
  // One URI with each optional part at once: user, port, two parameters and a header.
  ASSERT_EQ(dec("sip:user1@host1:5060;transport=TCP;lr?subject=x", 1), uTrue);
  ASSERT_EQ(uri()->choice, FS_Uri_mAddrSpec_chosen);
  const FS_AddrSpec &as = uri()->u.mAddrSpec;
  ASSERT_EQ(as.choice, FS_AddrSpec_mKnown_chosen);
  const FS_SipUri &u = known(as);
  // The text has user info, parameters and headers, three optional parts at this level, and 0xE0
  // has three bits set. The port belongs to mHostPort and is checked there.
  EXPECT_EQ(u.bit_mask, 0xE0);
  EXPECT_EQ(u.mSipBaseScheme, FS_SipBaseScheme_sip);
  EXPECT_STREQ(u.mUserInfo, "user1");
  EXPECT_EQ(u.mHostPort.mHost.choice, FS_Host_mHostName_chosen);
  EXPECT_STREQ(u.mHostPort.mHost.u.mHostName, "host1");
  EXPECT_EQ(u.mHostPort.mPort, 5060u);
  ASSERT_NE(u.mUriPrms, nullptr);
  // The parameters form a linked list in the order of the text. The transport is kept as an
  // enumeration value, which is why "TCP" is written back in lower case.
  EXPECT_EQ(u.mUriPrms->value.choice, FS_UriPrm_mTrspPrm_chosen);
  EXPECT_EQ(u.mUriPrms->value.u.mTrspPrm.u.mBasicTrsp, FS_BasicTrsp_tcp);
  ASSERT_NE(u.mUriPrms->next, nullptr);
  EXPECT_EQ(u.mUriPrms->next->value.choice, FS_UriPrm_mLrPrm_chosen);
  // A null next ends the list, so nothing was added after lr.
  EXPECT_EQ(u.mUriPrms->next->next, nullptr);
  ASSERT_NE(u.mHdrs, nullptr);
  EXPECT_STREQ(u.mHdrs->value.mHname, "subject");
  EXPECT_STREQ(u.mHdrs->value.mHvalue, "x");

  // lr at the very end has no stop after it: an other-parameter without value.
  ASSERT_EQ(dec("sip:user1@host1;lr", 1), uTrue);
  const FS_UriPrm &lr = known(uri()->u.mAddrSpec).mUriPrms->value;
  EXPECT_EQ(lr.choice, FS_UriPrm_mOtherPrm_chosen);
  EXPECT_STREQ(lr.u.mOtherPrm.mPname, "lr");
  // No bit set means that the parameter has no value.
  EXPECT_EQ(lr.u.mOtherPrm.bit_mask, 0);

  // A scheme in any case is the known scheme, with its user info and host.
  const struct {
    // The tel entry has user info as well: the text after the scheme is read the same way for the
    // five known schemes here.
    const char *mText;
    FS_SipBaseScheme mScheme;
  } schemes[] = {
      {"SIP:user1@host1", FS_SipBaseScheme_sip},   {"sIP:user1@host1", FS_SipBaseScheme_sip},
      {"SIPS:user1@host1", FS_SipBaseScheme_sips}, {"Tel:user1@host1", FS_SipBaseScheme_tel},
      {"iM:user1@host1", FS_SipBaseScheme_im},     {"pRES:user1@host1", FS_SipBaseScheme_pres}};
  for (const auto &s : schemes) {
    SCOPED_TRACE(s.mText);
    ASSERT_EQ(dec(s.mText, 1), uTrue);
    ASSERT_EQ(uri()->u.mAddrSpec.choice, FS_AddrSpec_mKnown_chosen);
    const FS_SipUri &k = known(uri()->u.mAddrSpec);
    EXPECT_EQ(k.mSipBaseScheme, s.mScheme);
    EXPECT_STREQ(k.mUserInfo, "user1");
    EXPECT_STREQ(k.mHostPort.mHost.u.mHostName, "host1");
  }
  // Another scheme keeps its case as written.
  ASSERT_EQ(dec("SIPX:user1@host1", 1), uTrue);
  // SIPX merely begins like a known scheme. It must end up as an unknown one, with the text after
  // the colon kept in one piece as the opaque part.
  EXPECT_EQ(uri()->u.mAddrSpec.choice, FS_AddrSpec_mUnknown_chosen);
  EXPECT_STREQ(uri()->u.mAddrSpec.u.mUnknown.mScheme, "SIPX");
  EXPECT_STREQ(uri()->u.mAddrSpec.u.mUnknown.u.mOpaquePart, "user1@host1");

  // A token display name keeps the blank before "<".
  ASSERT_EQ(dec("Front Desk <sip:fd@x.com>", 1), uTrue);
  ASSERT_EQ(uri()->choice, FS_Uri_mNameAddr_chosen);
  const FS_DisplayName &dn = uri()->u.mNameAddr.mDisplayName;
  EXPECT_EQ(dn.choice, FS_DisplayName_mTStr_chosen);
  // The name is a counted text, so the string is built from value and length. It has eleven
  // characters with the blank, and that blank is what puts the space before "<" when the name is
  // written again.
  EXPECT_EQ(std::string(dn.u.mTStr.value, dn.u.mTStr.length), "Front Desk ");

  ASSERT_EQ(dec("sip:[::ffff:192.0.2.1]", 1), uTrue);
  const FS_Host &h6 = known(uri()->u.mAddrSpec).mHostPort.mHost;
  EXPECT_EQ(h6.choice, FS_Host_mIpv6literal_chosen);
  // The field holds the address without its brackets. The encoder puts them back, as the same URI
  // in UriCases shows.
  EXPECT_STREQ(h6.u.mIpv6literal, "::ffff:192.0.2.1");

  ASSERT_EQ(dec("tel:+1-212-555-0101;phone-context=+44", 1), uTrue);
  const FS_SipUri &tel = known(uri()->u.mAddrSpec);
  EXPECT_EQ(tel.mSipBaseScheme, FS_SipBaseScheme_tel);
  // The number of a tel URI has no "@", so it is stored as the host name and the bit for user info
  // stays clear.
  EXPECT_EQ(tel.bit_mask & FS_SipUri_mUserInfo_present, 0);
  EXPECT_STREQ(tel.mHostPort.mHost.u.mHostName, "+1-212-555-0101");
  EXPECT_EQ(tel.mUriPrms->value.choice, FS_UriPrm_mPhonePrm_chosen);
  EXPECT_STREQ(tel.mUriPrms->value.u.mPhonePrm.mPhoneContext, "+44");

  ASSERT_EQ(dec("sip:h;method=INVITE;method=invite;sigcomp-id=urn:uuid=\"0a-1B\"", 1), uTrue);
  // Method names are compared with their case, unlike schemes and transports: INVITE is the base
  // method, "invite" an extension method that keeps its text.
  const FS_UriPrms_ *p = known(uri()->u.mAddrSpec).mUriPrms;
  EXPECT_EQ(p->value.u.mMethodPrm.choice, FS_Method_mBaseMethod_chosen);
  EXPECT_EQ(p->value.u.mMethodPrm.u.mBaseMethod, FS_BM_INVITE);
  EXPECT_STREQ(p->next->value.u.mMethodPrm.u.mExtMethod, "invite");
  // The stored text is the whole value, with the "urn:uuid=" in front and the quotes.
  EXPECT_STREQ(p->next->next->value.u.mSigcompIdPrm.mUUID, "urn:uuid=\"0a-1B\"");

  ASSERT_EQ(dec("<abc://node7/a?x=1>", 1), uTrue);
  const FS_AbsUri &abs = uri()->u.mNameAddr.mAddrSpec.u.mUnknown;
  ASSERT_EQ(abs.choice, FS_AbsUri_mHierPart_chosen);
  // Separators are not stored: the authority comes without "//", the path segment without "/", and
  // the query without "?".
  const FS_HierPart &hp = abs.u.mHierPart;
  EXPECT_EQ(hp.choice, FS_HierPart_mNetPath_chosen);
  EXPECT_EQ(std::string(hp.u.mNetPath.mAuthority.value, hp.u.mNetPath.mAuthority.length), "node7");
  EXPECT_STREQ(hp.u.mNetPath.mAbsPath->value, "a");
  EXPECT_STREQ(hp.mQuery, "x=1");
}

TEST_F(SipValueTest, UriListing) {
  // A URI that goes through the nested levels of the listing: display name, user, IPv6 host, port,
  // parameter and header.
  ASSERT_EQ(dec("\"Bob\" <sip:b@[::1]:5;maddr=1.2.3.4?h=v>", 1), uTrue);
  // The first argument chooses how counted texts are printed: uTrue gives them as characters in
  // quotes, here 'Bob', and uFalse as hex, as in AddressListings. NUL-terminated texts such as the
  // user are printed bare in both.
  EXPECT_EQ(trace(uTrue, 32768, nullptr, 1),
            "value Uri ::\n{\n"
            "  mNameAddr {\n"
            "    mDisplayName {\n"
            "      mQStr 'Bob'\n"
            "    }\n"
            "    mAddrSpec {\n"
            "      mKnown {\n"
            "        SipBaseScheme_sip\n"
            "        mUserInfo b\n"
            "        mHostPort {\n"
            "          mHost {\n"
            "            mIpv6literal ::1\n"
            "          }\n"
            "          mPort 5\n"
            "        }\n"
            "        mUriPrms {\n"
            "          mUriPrm {\n"
            "            mMaddrPrm {\n"
            "              mHost {\n"
            "                mIpv4 1.2.3.4\n"
            "              }\n"
            "            }\n"
            "          }\n"
            "        }\n"
            "        mHdrs {\n"
            "          mHdr {\n"
            "            mHname h\n"
            "            mHvalue v\n"
            "          }\n"
            "        }\n"
            "      }\n"
            "    }\n"
            "  }\n"
            "}\n");
}

// ---------------------------------------------------------------------------------------------
// Addresses

TEST_F(SipValueTest, AddressCases) {
  // Same columns as in UriCases, for From/To (2), Contact (4), Route (5) and Record-Route (6).
  // Blanks and a folded line around ";" and "=" are read and not written again. Known parameter
  // names are written in lower case, so EXPIRES becomes expires. A q-value is written in its
  // shortest form, 1.000 as 1, and a value such as 2 or .5 that is no q-value is kept as a generic
  // parameter with its text unchanged.
  const ValueCase cases[] = {
      {2, "\"Alice\" <sip:a@x;transport=udp>;tag=9;x", true, 1,
       "\"Alice\"<sip:a@x;transport=udp>;tag=9;x"},
      {2, "sip:a@x;tag=1", true, 1, "sip:a@x;tag=1"},
      {2, "sip:a@x ; TAG \r\n = 1", true, 1, "sip:a@x;tag=1"},
      {2, " sip:a@x", false, 1, ""},
      {2, "sip:a@x;tag=\"q\";tag;tagx=1", true, 1, "sip:a@x;tag=\"q\";tag;tagx=1"},
      {2, "sip:a@x;p=1.2.3.4.5", false, 36, ""},
      {2, "sip:a@x;p=a.b_c", false, 36, ""},
      {2, "sip:a@x;p=", false, 36, ""},
      {2, "sip:a@x;p=,", false, 36, ""},
      {2, "<sip:a@x>;a=10.1.2.3;b=[::1];c=a.b-1;d=2.5;e=abc;f=12345;g=a_b.c", true, 1, ""},
      {2, "abc://node7/a/b;tag=1", true, 1, "abc://node7/a/b;tag=1"},
      {2, "urn:a:b;tag=1", true, 1, "urn:a:b;tag=1"},
      {5, "<sip:p1.example.com;lr>;x=\"a;b\"", true, 1, "<sip:p1.example.com;lr>;x=\"a;b\""},
      {6, "<sip:p1.example.com;lr>", true, 1, "<sip:p1.example.com;lr>"},
      {5, "sip:p1", true, 1, "sip:p1"},
      {4, "*", true, 1, "*"},
      {4, "*;q=1", false, 36, ""},
      {4, " *", false, 1, ""},
      {4, "<sip:a@x>;q=0.5;expires=0;EXPIRES=4294967295;+sip.instance=\"<urn:x>\"", true, 1,
       "<sip:a@x>;q=0.5;expires=0;expires=4294967295;+sip.instance=\"<urn:x>\""},
      {4, "<sip:a@x>;q=1.000;q=0.;q=0;q=0.123", true, 1, "<sip:a@x>;q=1;q=0;q=0;q=0.123"},
      {4, "<sip:a@x>;q=2;q=.5;q=\"0.5\"", true, 1, "<sip:a@x>;q=2;q=.5;q=\"0.5\""},
      {4, "<sip:a@x>;q=0.5000", false, 36, ""},
      {4, "<sip:a@x>;q=1.5", false, 36, ""},
      // A too large expiry falls back to a generic parameter; 25 stays as a note.
      {4, "<sip:a@x>;expires=4294967296;expires=00000000001", true, 25,
       "<sip:a@x>;expires=4294967296;expires=00000000001"},
      {4, "sip:a@x;expires=60", true, 1, "sip:a@x;expires=60"},
      // The scheme in any case, with angle brackets and without.
      {2, "SIP:a@x;tag=1", true, 1, "sip:a@x;tag=1"},
      {2, "<Tel:+12125550101>;tag=1", true, 1, "<tel:+12125550101>;tag=1"},
      {4, "<SIP:user3:pw@127.0.0.1:5083>;expires=60", true, 1,
       "<sip:user3:pw@127.0.0.1:5083>;expires=60"},
      {4, "SIPS:a@x;expires=60", true, 1, "sips:a@x;expires=60"},
      {5, "<SIP:p1.example.com;lr>", true, 1, "<sip:p1.example.com;lr>"},
  };
  for (const ValueCase &c : cases) run(c);
}

TEST_F(SipValueTest, AddressFieldsAsDecoded) {
  // With angle brackets the address is a name-addr, and the tag after ">" is a parameter of the
  // header.
  ASSERT_EQ(dec("Bob <sip:b@x>;tag=7", 2), uTrue);
  FS_FromTo *ft = rec<FS_FromTo>();
  EXPECT_EQ(ft->mUriAddr.choice, FS_UriAddr_mNameAddr_chosen);
  EXPECT_EQ(ft->mFromToPrmList->value.choice, FS_FromToPrm_mTag_chosen);
  EXPECT_STREQ(ft->mFromToPrmList->value.u.mTag, "7");

  ASSERT_EQ(dec("sip:b@x;tag=7", 2), uTrue);
  // Fetched again, because the record now holds the second decode.
  ft = rec<FS_FromTo>();
  // Without angle brackets the URI takes no parameters of its own. The tag after ";" belongs to
  // the header, and the address is kept in the NP form of the type.
  ASSERT_EQ(ft->mUriAddr.choice, FS_UriAddr_mAddrSpecNP_chosen);
  EXPECT_STREQ(ft->mUriAddr.u.mAddrSpecNP.u.mKnownNP.mHostPort.mHost.u.mHostName, "x");
  EXPECT_STREQ(ft->mFromToPrmList->value.u.mTag, "7");

  // Generic values: host values, host names with a dot, tokens.
  ASSERT_EQ(dec("<sip:a@x>;a=10.1.2.3;b=[::1];c=a.b-1;d=2.5;e=abc;f=12345;g=a_b.c;h=\"q\\\"\"", 5),
            uTrue);
  // genChoice 1 is a host value, 2 a quoted string, 3 a token. hostChoice 1 is IPv4, 2 IPv6, 3 a
  // host name, and it stays 0 where it is not used. A dot makes the difference between the last
  // two kinds of plain text: "2.5" is read as a host name, "12345" as a token. "a_b.c" is a token
  // despite its dot, since a host name has no underscore.
  struct Want {
    uint16_t genChoice;
    uint16_t hostChoice;
    std::string text;
  } want[] = {{1, 1, "10.1.2.3"}, {1, 2, "::1"},   {1, 3, "a.b-1"}, {1, 3, "2.5"},
              {3, 0, "abc"},      {3, 0, "12345"}, {3, 0, "a_b.c"}, {2, 0, "q\\\""}};
  const FS_GenPrmList_ *n = rec<FS_RouteValue>()->mPrmList;
  for (const Want &w : want) {
    // Stops the test before a list that is too short is read through a null pointer.
    ASSERT_NE(n, nullptr);
    const FS_GenVal &v = n->value.mPrmValue;
    EXPECT_EQ(v.choice, w.genChoice) << w.text;
    if (w.genChoice == 1) {
      EXPECT_EQ(v.u.mHostVal.choice, w.hostChoice) << w.text;
      // mIpv4 is read for the three kinds of host alike. This relies on the members of the union
      // keeping their text in the same place.
      EXPECT_EQ(v.u.mHostVal.u.mIpv4, w.text);
    } else if (w.genChoice == 2) {
      // The surrounding quotes are gone but the escape stays as written, so the stored text is
      // three characters: q, backslash, quote.
      EXPECT_EQ(std::string(v.u.mQStr.value, v.u.mQStr.length), w.text);
    } else {
      EXPECT_EQ(v.u.mToken, w.text);
    }
    n = n->next;
  }
  // After the eight expected values the list must be at its end.
  EXPECT_EQ(n, nullptr);

  ASSERT_EQ(dec("<sip:a@x>;q=0.5;expires=60;Q=x", 4), uTrue);
  const FS_ContactPrmsList_ *cp = rec<FS_ContactValue>()->u.mContactAddr.mPrmsList;
  EXPECT_EQ(cp->value.choice, FS_ContactPrms_mCpQ_chosen);
  // Exact comparison is fine here, as 0.5 has an exact float value.
  EXPECT_EQ(cp->value.u.mCpQ, 0.5f);
  EXPECT_EQ(cp->next->value.u.mCpExpires, 60u);
  EXPECT_EQ(cp->next->next->value.choice, FS_ContactPrms_mGenPrm_chosen);
  // "x" is no q-value, so the parameter falls back to a generic one, and that form keeps the
  // capital Q of the text.
  EXPECT_STREQ(cp->next->next->value.u.mGenPrm.mPrmName, "Q");

  ASSERT_EQ(dec("<sip:a@x>;q=0.123", 4), uTrue);
  // 0.123 has no exact float value. The equality holds only if the decoder arrives at the same
  // nearest float as the compiler does for 0.123f.
  EXPECT_EQ(rec<FS_ContactValue>()->u.mContactAddr.mPrmsList->value.u.mCpQ, 0.123f);

  // A no-parameter absolute URI with an authority and no path decodes but cannot be written.
  ASSERT_EQ(dec("abc://node7;tag=1", 2), uTrue);
  EXPECT_EQ(
      rec<FS_FromTo>()->mUriAddr.u.mAddrSpecNP.u.mUnknownNP.u.mHierPartNP.u.mNetPathNP.mAbsPathNP,
      nullptr);
  Boolean ok;
  // A failed encode returns an empty text, with the reason in the error number and message.
  EXPECT_EQ(enc(65535, &ok, 2), "");
  EXPECT_EQ(g->mErrNo, 1);
  // The message begins with the cause in brackets and then names the types from the innermost
  // outwards, so it reads as the path from the missing part up to the PDU.
  EXPECT_STREQ(g->mErrMsg,
               "[absPathNP NULL] AbsPathNP NetPathNP HierPartNP AbsUriNP AddrSpecNP UriAddr "
               "FromTo ");
  // The printer meets the same null path and must fail with the same number.
  trace(uTrue, 32768, &ok, 2);
  EXPECT_EQ(ok, uFalse);
  EXPECT_EQ(g->mErrNo, 1);
}

TEST_F(SipValueTest, AddressListings) {
  // Printed with uFalse, so the quoted value v appears as its byte, '76'H, while the tag remains
  // plain text.
  ASSERT_EQ(dec("sip:a@x;tag=1;p=\"v\"", 2), uTrue);
  EXPECT_EQ(trace(uFalse, 32768, nullptr, 2),
            "value FromTo ::\n{\n"
            "  mUriAddr {\n"
            "    mAddrSpecNP {\n"
            "      mKnownNP {\n"
            "        SipBaseScheme_sip\n"
            "        mUserInfo a\n"
            "        mHostPort {\n"
            "          mHost {\n"
            "            mHostName x\n"
            "          }\n"
            "        }\n"
            "      }\n"
            "    }\n"
            "  }\n"
            "  mFromToPrmList {\n"
            "    mFromToPrm {\n"
            "      mTag 1\n"
            "    }\n"
            "    mFromToPrm {\n"
            "      mExt {\n"
            "        mPrmName p\n"
            "        mPrmValue {\n"
            "          mQStr '76'H\n"
            "        }\n"
            "      }\n"
            "    }\n"
            "  }\n"
            "}\n");
  // A name-addr without a display name: the listing leaves the absent part out and prints no empty
  // block for it.
  ASSERT_EQ(dec("<urn:a>;q=0.5;expires=9", 4), uTrue);
  EXPECT_EQ(trace(uTrue, 32768, nullptr, 4),
            "value ContactValue ::\n{\n"
            "  mContactAddr {\n"
            "    mUriAddr {\n"
            "      mNameAddr {\n"
            "        mAddrSpec {\n"
            "          mUnknown {\n"
            "            mScheme urn\n"
            "            mOpaquePart a\n"
            "          }\n"
            "        }\n"
            "      }\n"
            "    }\n"
            "    mPrmsList {\n"
            "      mContactPrms {\n"
            "        mCpQ 0.5\n"
            "      }\n"
            "      mContactPrms {\n"
            "        mCpExpires 9\n"
            "      }\n"
            "    }\n"
            "  }\n"
            "}\n");
  // The star is an alternative of its own, without address or parameters.
  ASSERT_EQ(dec("*", 4), uTrue);
  EXPECT_EQ(trace(uTrue, 32768, nullptr, 4), "value ContactValue ::\n{\n  mSTAR *\n}\n");
  // Two path segments, printed one by one without their slashes. The r=1 belongs to the header,
  // because the URI has no angle brackets.
  ASSERT_EQ(dec("abc:/p/q;r=1", 6), uTrue);
  EXPECT_EQ(trace(uTrue, 32768, nullptr, 6),
            "value RecRouteValue ::\n{\n"
            "  mUriAddr {\n"
            "    mAddrSpecNP {\n"
            "      mUnknownNP {\n"
            "        mScheme abc\n"
            "        mHierPartNP {\n"
            "          mAbsPathNP {\n"
            "            mSegmentNP p\n"
            "            mSegmentNP q\n"
            "          }\n"
            "        }\n"
            "      }\n"
            "    }\n"
            "  }\n"
            "  mPrmList {\n"
            "    mGenPrm {\n"
            "      mPrmName r\n"
            "      mPrmValue {\n"
            "        mToken 1\n"
            "      }\n"
            "    }\n"
            "  }\n"
            "}\n");
}

// ---------------------------------------------------------------------------------------------
// Start line, CSeq, RAck, Date, multi-value

TEST_F(SipValueTest, LineCases) {
  // In a status line the blank after the code is required, while the phrase after it may be empty.
  // CSeq numbers may have ten digits and must fit 32 bits: 0000000001 is read as 1, while eleven
  // digits or 4294967296 give 25. INVITEX stops after INVITE with the X left over (36), whereas
  // FOO is read as an extension method. Dates are matched by form, with fixed widths and exact
  // case, and not by range, so 99:99:99 decodes. Values are split at commas outside quotes and
  // angle brackets.
  const ValueCase cases[] = {
      {9, "SIP/2.0 200 OK", true, 1, "SIP/2.0 200 OK"},
      {9, "SIP/2.0 200 ", true, 1, "SIP/2.0 200 "},
      {9, "SIP/2.0 200", false, 1, ""},
      {9, "sip/10.25 000 ", true, 1, "sip/10.25 000 "},
      {9, "SIP/2.0 2000 OK", false, 1, ""},
      {9, "SIP/2.0 20 OK", false, 1, ""},
      {9, "SIP/2.0 999 ok %41\xc3\xa9", true, 1, ""},
      {9, "SIP/2.0 400 Bad %4", false, 36, ""},
      {9, "INVITE sip:b@y SIP/2.0", true, 1, "INVITE sip:b@y SIP/2.0"},
      {9, "invite sip:b@y SIP/2.0", true, 1, "invite sip:b@y SIP/2.0"},
      {9, "INVITE  sip:b@y SIP/2.0", false, 1, ""},
      {9, "INVITE sip:b@y SIP/2.0\r\n", false, 36, ""},
      {9, "DOWNLOAD sip:b@y SIP/2.0", false, 1, ""},
      {9, "OPTIONS urn:x SIP/2.0", true, 1, "OPTIONS urn:x SIP/2.0"},
      {10, "4294967295 INVITE", true, 1, "4294967295 INVITE"},
      {10, "4294967296 INVITE", false, 25, ""},
      {10, "00000000001 INVITE", false, 25, ""},
      {10, "0000000001 INVITE", true, 1, "1 INVITE"},
      {10, "1\r\n INVITE", true, 1, "1 INVITE"},
      {10, "1\r\nINVITE", false, 1, ""},
      {10, "1 INVITE ", false, 36, ""},
      {10, "1 INVITEX", false, 36, ""},
      {10, "1 FOO", true, 1, "1 FOO"},
      {10, "1 NONE", true, 1, "1 NONE"},
      {10, " 1 ACK", false, 1, ""},
      {12, "776656 1 INVITE", true, 1, "776656 1 INVITE"},
      {12, "1 99999999999 PRACK", false, 25, ""},
      {12, "1 2 DOWNLOAD", false, 36, ""},
      {15, "Sat, 13 Nov 2010 23:29:00 GMT", true, 1, "Sat, 13 Nov 2010 23:29:00 GMT"},
      {15, "sat, 13 Nov 2010 23:29:00 GMT", false, 1, ""},
      {15, "Sat, 13 nov 2010 23:29:00 GMT", false, 1, ""},
      {15, "Sat, 3 Nov 2010 23:29:00 GMT", false, 1, ""},
      {15, "Sat,  13 Nov 2010 23:29:00 GMT", false, 1, ""},
      {15, "Sat, 13 Nov 2010 23:29:00 UTC", false, 1, ""},
      {15, "Mon, 00 Jan 0000 99:99:99 GMT", true, 1, ""},
      {17, "a , b,c", true, 1, "a ,b,c"},
      {17, "\"x, y\", <sip:a,b>", true, 1, "\"x, y\",<sip:a,b>"},
      {17, " a", false, 1, ""},
      {17, ",a", false, 1, ""},
      {17, "a,", false, 36, ""},
      {17, "a,,b", false, 36, ""},
      {17, "a,\r\n b", true, 1, "a,b"},
      {17, "a\r\n b", true, 1, "a\r\n b"},
      {17, "a, \r\n", false, 36, ""},
      {17, "\"open", false, 1, ""},
      {17, "a, \"open", false, 36, ""},
  };
  for (const ValueCase &c : cases) run(c);
}

TEST_F(SipValueTest, LineFieldsAndListings) {
  ASSERT_EQ(dec("SIP/2.0 180 Ringing", 9), uTrue);
  const FS_StatusLine &s = rec<FS_StartLineValue>()->u.mStatusLine;
  EXPECT_EQ(rec<FS_StartLineValue>()->choice, FS_StartLineValue_mStatusLine_chosen);
  EXPECT_STREQ(s.mSipVersion, "SIP/2.0");
  EXPECT_EQ(s.mStatusCode, 180);
  EXPECT_STREQ(s.mReasonPhrase, "Ringing");
  // The phrase and version are NUL-terminated texts and are printed without quotes.
  EXPECT_EQ(trace(uTrue, 32768, nullptr, 9),
            "value StartLineValue ::\n{\n  mStatusLine {\n    mSipVersion SIP/2.0\n"
            "    mStatusCode 180\n    mReasonPhrase Ringing\n  }\n}\n");

  ASSERT_EQ(dec("BYE urn:x SIP/2.0", 9), uTrue);
  EXPECT_EQ(trace(uTrue, 32768, nullptr, 9),
            "value StartLineValue ::\n{\n  mReqLine {\n    mMethod {\n      BM_BYE\n    }\n"
            "    mAddrSpec {\n      mUnknown {\n        mScheme urn\n        mOpaquePart x\n"
            "      }\n    }\n    mSipVersion SIP/2.0\n  }\n}\n");

  // The two numbers of RAck are printed under different names: 5 is the RSeq, 1 the CSeq.
  ASSERT_EQ(dec("5 1 FOO", 12), uTrue);
  EXPECT_EQ(trace(uTrue, 32768, nullptr, 12),
            "value RAckValue ::\n{\n  mRSeq 5\n  mCSeq 1\n  mMethod {\n    mExtMethod FOO\n"
            "  }\n}\n");

  ASSERT_EQ(dec("Sat, 13 Nov 2010 23:29:00 GMT", 15), uTrue);
  FS_DateValue *d = rec<FS_DateValue>();
  EXPECT_EQ(d->mWkDay, FS_Wkday_SAT);
  EXPECT_EQ(d->mDate.mDay, 13u);
  EXPECT_EQ(d->mDate.mMonth, FS_Month_NOV);
  EXPECT_EQ(d->mDate.mYear, 2010u);
  EXPECT_EQ(d->mTime.mOClock, 23u);
  EXPECT_EQ(d->mTime.mMinute, 29u);
  EXPECT_EQ(d->mTime.mSecond, 0u);
  EXPECT_EQ(trace(uTrue, 32768, nullptr, 15),
            "value DateValue ::\n{\n  Wkday_SAT\n  mDate {\n    mDay 13\n    Month_NOV\n"
            "    mYear 2010\n  }\n  mTime {\n    mOClock 23\n    mMinute 29\n    mSecond 00\n"
            "  }\n}\n");
  // The record is changed in place and written again. Day and year are filled up with zeros to two
  // and four digits, 05 and 0999. The weekday is written as stored and not worked out from the
  // date, so it stays Sat.
  d->mDate.mDay = 5;
  d->mDate.mYear = 999;
  EXPECT_EQ(enc(65535, nullptr, 15), "Sat, 05 Nov 0999 23:29:00 GMT");

  ASSERT_EQ(dec("SIP/2.0 200 ", 9), uTrue);
  // A status code is written with three digits, so 7 comes out as 007.
  rec<FS_StartLineValue>()->u.mStatusLine.mStatusCode = 7;
  EXPECT_EQ(enc(65535, nullptr, 9), "SIP/2.0 007 ");

  ASSERT_EQ(dec("ab, c", 17), uTrue);
  // In hex the two values are 6162 for "ab" and 63 for "c". The blank after the comma is not part
  // of the second value.
  EXPECT_EQ(trace(uFalse, 32768, nullptr, 17),
            "pointer MValue ::\n{\n  mPayload2 '6162'H\n  mPayload2 '63'H\n}\n");
}

// ---------------------------------------------------------------------------------------------
// Encoder and printer failures

TEST_F(SipValueTest, EncoderTrailsAndChoices) {
  Boolean ok;
  // A number asks for ten digits of room whatever its length.
  ASSERT_EQ(dec("1 INVITE", 10), uTrue);
  // "1 INVITE" and its NUL would fit into nine bytes, yet the encoder refuses because the number
  // alone asks for ten.
  EXPECT_EQ(enc(9, &ok, 10), "");
  EXPECT_EQ(g->mErrNo, 5);
  EXPECT_STREQ(g->mErrMsg, "[Buffer Space too small] CSeqValue ");
  EXPECT_EQ(enc(10, &ok, 10), "1 INVITE");
  ASSERT_EQ(dec("4294967295 INVITE", 10), uTrue);
  // The text has 17 characters. With 16 bytes the number and the blank fit but the method does
  // not, so the trail begins at Method.
  EXPECT_EQ(enc(16, &ok, 10), "");
  EXPECT_STREQ(g->mErrMsg, "[Buffer Space too small] Method CSeqValue ");
  // With 17 bytes the text fits and the closing NUL does not. That is found after the encoding
  // itself, so the message carries no trail of types.
  EXPECT_EQ(enc(17, &ok, 10), "");
  EXPECT_STREQ(g->mErrMsg, "[Enc Space too small] ");
  EXPECT_EQ(enc(18, &ok, 10), "4294967295 INVITE");

  ASSERT_EQ(dec("Sat, 13 Nov 2010 23:29:00 GMT", 15), uTrue);
  // The month is one past December, a value the type has no name for. It must be refused and not
  // used to look up a text.
  rec<FS_DateValue>()->mDate.mMonth = static_cast<FS_month>(12);
  EXPECT_EQ(enc(65535, &ok, 15), "");
  EXPECT_STREQ(g->mErrMsg, "[date1 choice] date1 DateValue ");
  // The bad month is still in the record. As the weekday is written first, the trail now names
  // DateValue and never gets as far as date1.
  rec<FS_DateValue>()->mWkDay = static_cast<FS_wkday>(7);
  EXPECT_EQ(enc(65535, &ok, 15), "");
  EXPECT_STREQ(g->mErrMsg, "[DateValue choice] DateValue ");

  ASSERT_EQ(dec("sip:a@x;tag=1", 2), uTrue);
  // A choice that this type does not have: the trail climbs from the parameter through its list to
  // the header.
  rec<FS_FromTo>()->mFromToPrmList->value.choice = 3;
  EXPECT_EQ(enc(65535, &ok, 2), "");
  EXPECT_EQ(g->mErrNo, 5);
  EXPECT_STREQ(g->mErrMsg, "[FromToPrm choice] FromToPrm FromToPrmList FromTo ");

  ASSERT_EQ(dec("<sip:a@x>;p=1", 5), uTrue);
  // The record still says that there is a list while its pointer is null. Such a contradiction
  // gives error 1, not the 5 of an unknown choice.
  rec<FS_RouteValue>()->mPrmList = nullptr;
  EXPECT_EQ(enc(65535, &ok, 5), "");
  EXPECT_EQ(g->mErrNo, 1);
  EXPECT_STREQ(g->mErrMsg, "[genPrmList NULL] GenPrmList RouteValue ");

  // The closing NUL needs a byte of its own.
  ASSERT_EQ(dec("sip:a@x", 1), uTrue);
  // "sip:a@x" has seven characters, so eight bytes are the smallest size that works.
  EXPECT_EQ(enc(7, &ok, 1), "");
  EXPECT_STREQ(g->mErrMsg, "[Enc Space too small] ");
  EXPECT_EQ(enc(8, &ok, 1), "sip:a@x");

  // For PDU 17 the record is itself a pointer to the first node. The address of a null pointer
  // therefore makes an empty list, which both encoder and printer refuse.
  FS_MValue_ *none = nullptr;
  char out[16];
  char *p = out;
  uint16_t used = 1;
  EXPECT_EQ(apGlbEncode(g, 17, &none, &p, &used, sizeof(out)), uFalse);
  EXPECT_EQ(g->mErrNo, 1);
  EXPECT_STREQ(g->mErrMsg, "[mValue NULL] MValue ");
  EXPECT_EQ(apGlbTrace(g, 17, &none, out, sizeof(out), uTrue), uFalse);
  EXPECT_STREQ(g->mErrMsg, "[mValue NULL] MValue ");
}

// Text fields that a record's choice or bits name but that are null are refused with the
// record's choice text, never read.
TEST_F(SipValueTest, NullTextsAreRefused) {
  struct Case {
    uint16_t pdu;
    std::string text;
    // Breaks one field of a record that decoded well. It gets the record without its type, so the
    // cast inside must match the PDU of the same row.
    void (*spoil)(void *rec);
    const char *trail;
  } cases[] = {
      {1, "sip:a@x",
       [](void *r) { static_cast<FS_Uri *>(r)->u.mAddrSpec.u.mKnown.mUserInfo = nullptr; },
       "[SipUri choice] SipUri AddrSpec Uri "},
      {1, "sip:a@x",
       [](void *r) {
         static_cast<FS_Uri *>(r)->u.mAddrSpec.u.mKnown.mHostPort.mHost.u.mHostName = nullptr;
       },
       "[Host choice] Host HostPort SipUri AddrSpec Uri "},
      {1, "sip:x;p=1",
       [](void *r) {
         // The presence bit for the value stays set, so the encoder expects a text and finds a
         // null pointer.
         static_cast<FS_Uri *>(r)->u.mAddrSpec.u.mKnown.mUriPrms->value.u.mOtherPrm.mPvalue =
             nullptr;
       },
       "[OtherPrm choice] OtherPrm UriPrm UriPrms SipUri AddrSpec Uri "},
      {1, "urn:x",
       [](void *r) { static_cast<FS_Uri *>(r)->u.mAddrSpec.u.mUnknown.mScheme = nullptr; },
       "[AbsUri choice] AbsUri AddrSpec Uri "},
      {2, "sip:x;tag=1",
       [](void *r) { static_cast<FS_FromTo *>(r)->mFromToPrmList->value.u.mTag = nullptr; },
       "[FromToPrm choice] FromToPrm FromToPrmList FromTo "},
      {5, "<sip:x>;p",
       [](void *r) { static_cast<FS_RouteValue *>(r)->mPrmList->value.mPrmName = nullptr; },
       "[GenPrm choice] GenPrm GenPrmList RouteValue "},
      {9, "SIP/2.0 200 OK",
       [](void *r) { static_cast<FS_StartLineValue *>(r)->u.mStatusLine.mReasonPhrase = nullptr; },
       "[StatusLine choice] StatusLine StartLineValue "},
      {10, "1 FOO", [](void *r) { static_cast<FS_CSeqValue *>(r)->mMethod.u.mExtMethod = nullptr; },
       "[Method choice] Method CSeqValue "},
      {17, "a", [](void *r) { (*static_cast<FS_MValue_ **>(r))->value.value = nullptr; },
       "[MValue choice] MValue "},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    ASSERT_EQ(dec(c.text, c.pdu), uTrue);
    // Done after a successful decode, so the rest of the record is in order and the failure can
    // only come from the field made null.
    c.spoil(mRec);
    Boolean ok;
    EXPECT_EQ(enc(65535, &ok, c.pdu), "");
    // Error 5, as for an unknown choice, in contrast to the 1 given for a null list.
    EXPECT_EQ(g->mErrNo, 5);
    EXPECT_STREQ(g->mErrMsg, c.trail);
    // The printed text does not matter here. The flag and the error number show that the printer
    // refuses the same record.
    trace(uTrue, 32768, &ok, c.pdu);
    EXPECT_EQ(ok, uFalse);
    EXPECT_EQ(g->mErrNo, 5);
  }
}

// Every output size from one byte to the needed size + 1, for the encoders and the printers.
TEST_F(SipValueTest, EveryOutputSizeFailsCleanlyOrWritesTheWhole) {
  // Between them the values take the encoders through many parameter kinds, both kinds of address,
  // a path with a query, both start lines, and a list with a comma inside quotes. Running short of
  // room is thus tried at many different steps.
  const std::pair<uint16_t, std::string> values[] = {
      {1,
       "\"A\" <sip:u@[::1]:5;transport=tls;user=ip;method=DO;ttl=1;lr;orig;comp=sigcomp;"
       "phone-context=x;iotl=y;sigcomp-id=urn:uuid=\"1\";z=2?h=1&i=>"},
      {1, "<abc://n/a/b?q>"},
      {2, "T <sip:a@x>;tag=1;p=[::1];q=\"v\""},
      {4, "abc://n/s;q=0.5;expires=7;x"},
      {6, "sip:r;lr"},
      {9, "SIP/2.0 486 Busy Here"},
      {9, "INVITE sip:a@x;lr SIP/2.0"},
      {12, "1 2 INFO"},
      {15, "Sun, 06 Nov 1994 08:49:37 GMT"},
      {17, "a, \"b,c\",d"},
  };
  // The sizes are worked through in the fixture, for encoder and printer.
  for (const auto &v : values) everyOutputSize(v.first, v.second);
}

// ---------------------------------------------------------------------------------------------
// Bad input

TEST_F(SipValueTest, LimitsOfTextsAndRepetitions) {
  // A display name of 256 bytes fits its inline text; 257 does not.
  for (size_t n : {256u, 257u}) {
    // For the quoted form the limit counts the characters between the quotes.
    EXPECT_EQ(dec("\"" + std::string(n, 'd') + "\" <sip:a@x>", 1), n == 256 ? uTrue : uFalse);
    // For a token name the blank before "<" counts as well, so n - 1 letters and the blank make n.
    EXPECT_EQ(dec(std::string(n - 1, 'd') + " <sip:a@x>", 2), n == 256 ? uTrue : uFalse);
  }
  // A quoted parameter value of 257 bytes leaves the parameter without value: 36.
  EXPECT_EQ(dec("<sip:a@x>;p=\"" + std::string(257, 'v') + "\"", 5), uFalse);
  EXPECT_EQ(g->mErrNo, 36);
  // One byte less than the refused value fits, which places the limit at 256.
  EXPECT_EQ(dec("<sip:a@x>;p=\"" + std::string(256, 'v') + "\"", 5), uTrue);
  // Unclosed quotes: a display name, a parameter value.
  EXPECT_EQ(dec("\"a <sip:a@x>", 2), uFalse);
  // The address decodes and the open quote stays unread, so the Contact fails for the bytes left
  // over.
  EXPECT_EQ(dec("<sip:a@x>;p=\"v", 4), uFalse);
  EXPECT_EQ(g->mErrNo, 36);
  // Runs of parameter characters stop at the 9999th: the 10,000th is left over.
  EXPECT_EQ(dec("sip:h;p=" + std::string(9999, 'v'), 1), uTrue);
  EXPECT_EQ(dec("sip:h;p=" + std::string(10000, 'v'), 1), uFalse);
  EXPECT_EQ(g->mErrNo, 36);
  // "sip:h;p=" is 8 bytes long and 9999 value characters follow, so the decoder stopped exactly
  // before the last one.
  EXPECT_EQ(g->mInStrUsedLen, 8 + 9999);
  // A reason phrase of 9999 elements, an escape counting one; 10,000 are too many.
  std::string phrase;
  // Each round adds two elements, the escape %41 and the letter b. 4999 rounds make 9998, and the
  // c below makes 9999, although the phrase is 19,997 bytes long.
  for (int i = 0; i < 4999; ++i) phrase += "%41b";
  phrase += "c";
  EXPECT_EQ(dec("SIP/2.0 200 " + phrase, 9), uTrue);
  // One more letter makes the 10,000th element, which is left over.
  EXPECT_EQ(dec("SIP/2.0 200 " + phrase + "x", 9), uFalse);
  EXPECT_EQ(g->mErrNo, 36);
}

TEST_F(SipValueTest, ArenaOutOfPlacesInsideAListLinksNoFailedNode) {
  const std::string text = "<sip:a@x>;p1=1;p2=2;p3=3;p4=4";
  // A fresh arena, so that the places counted next come from this one decode.
  newArena();
  ASSERT_EQ(dec(text, 5), uTrue);
  // The full decode needs 14 places: 2 for user info and host, and 3 for each of the four
  // parameters. Measuring it keeps the limits below in step with the text.
  const uint32_t need = placesUsed();
  // Each parameter takes 3 places (node, name, value); with fewer, the list ends at the last
  // parameter that fits (a value refused leaves its parameter without one), the rest is left
  // over (36) and every place recorded names a filled field.
  for (uint32_t places = need - 6; places < need; places += 2) {
    // The limits tried are 8, 10 and 12. With 8, two parameters fit whole (2 + 3 + 3). With 10,
    // the third has its node and name but no value. With 12, three are whole, which makes 11, and
    // a fourth would need at least two more, so one place stays free.
    newArena(32768, places);
    ASSERT_EQ(dec(text, 5), uFalse) << places;
    EXPECT_EQ(g->mErrNo, 36);
    EXPECT_LE(placesUsed(), places);
    uint32_t filled = 2;  // user info and host
    // Counts from the list itself what should be recorded: a node and a name for each parameter,
    // and a third place if its value is there.
    for (const FS_GenPrmList_ *n = rec<FS_RouteValue>()->mPrmList; n != nullptr; n = n->next)
      filled += (n->value.bit_mask & FS_GenPrm_mPrmValue_present) ? 3 : 2;
    // Equal counts mean that a node which could not be completed left neither a link in the list
    // nor a place behind.
    EXPECT_EQ(placesUsed(), filled) << places;
  }
  // Too few places for the address itself: 20.
  newArena(32768, 0);
  EXPECT_EQ(dec(text, 5), uFalse);
  EXPECT_EQ(g->mErrNo, 20);
  // Puts the normal arena back in place of the one without room.
  newArena();
}

TEST_F(SipValueTest, AFailedAlternativeForgetsItsPlaces) {
  // The name-addr is tried first and fails at ">": its user-info and host places are forgotten
  // before the addr-spec fills the same union.
  ASSERT_EQ(dec("sip:a@x", 1), uTrue);
  // One place for the user info and one for the host.
  EXPECT_EQ(placesUsed(), 2u);
  ASSERT_EQ(dec("<sip:a@x", 2), uFalse);
  ASSERT_EQ(dec("sip:a@x;maddr=1.2.3.4;p=q", 1), uTrue);
  // Two for user info and host, two for maddr (node and host) and three for p=q (node, name and
  // value). A place kept from the failed decode before would make the sum too high.
  EXPECT_EQ(placesUsed(), 2u + 2 + 3);
  // A status line that fails after its version leaves no place behind for the request line.
  ASSERT_EQ(dec("SIP/2.0 sip:x SIP/2.0", 9), uFalse);
  ASSERT_EQ(dec("REGISTER sip:x SIP/2.0", 9), uTrue);
  // The URI has no user info, so the two places are the host and the version.
  EXPECT_EQ(placesUsed(), 2u);
}

TEST_F(SipValueTest, ArbitraryBytesStayInsideTheText) {
  // Every prefix of some values: decodes stay inside the bytes (the copy is exactly that long).
  const std::pair<uint16_t, std::string> values[] = {
      {1, "\"A\" <sip:u:p@[2001:db8::1.2.3.4]:5;lr?h=%41&i=>  "},
      {2, "abc://x/y;tag=\"q\\\"\";p=[::1]"},
      {4, "<sip:a>;q=0.5;expires=09;x=a.b"},
      {9, "SIP/2.0 200 O%4bK"},
      {15, "Sat, 13 Nov 2010 23:29:00 GMT"},
      {17, "\"a\\\"\",b\r\n c"},
  };
  // The result of dec() is ignored, because a prefix may decode or fail with equal right. What
  // matters is that the decoder copes with a text that ends at any point: inside an escape, an
  // address, a quote or a folded line.
  for (const auto &v : values)
    for (size_t n = 1; n <= v.second.size(); ++n) dec(v.second.substr(0, n), v.first);
}

}  // namespace sipcomtest

namespace sipcomtest {

// The tag of a From or To value is found as the header's parameter only: not inside a quoted
// display name, the URI's <>, or another parameter's quoted value; its name in any case, blanks
// around "=" and after the value.
TEST(SipMsgTagOfTest, FindsTheHeadersTagParameterOnly) {
  // The tags placed where they must not be found, such as zz in the display name, u in the URI and
  // b in a quoted value, differ from the real abc, so a wrong hit shows in the result. The names
  // tagx and xtag check that the whole name has to match. An unclosed quote takes in the rest of
  // the text, so no tag is found there.
  const struct {
    const char *mValue;
    const char *mTag;  // nullptr: none
    const char *mAfterAt;  // the text from the ';' before the tag
  } cases[] = {
      {"<sip:bob@b.example>;tag=abc", "abc", ";tag=abc"},
      {"\"x;tag=zz <y>\" <sip:bob@b.example;tag=u>;tag=abc", "abc", ";tag=abc"},
      {"Bob <sip:bob@b.example;tag=u>;foo=1;tag=abc;bar", "abc", ";tag=abc;bar"},
      {"sip:bob@b.example;tag=abc", "abc", ";tag=abc"},
      {"<sip:bob@b.example>;foo=\"a;tag=b\";tag=abc", "abc", ";tag=abc"},
      {"<sip:bob@b.example> ; TAG = abc \t", "abc", "; TAG = abc \t"},
      {"<sip:bob@b.example>;tagx=1;xtag=2", nullptr, nullptr},
      {"<sip:bob@b.example;tag=u>", nullptr, nullptr},
      {"\"unterminated <sip:bob@b.example>;tag=x", nullptr, nullptr},
      {"", nullptr, nullptr},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.mValue);
    const std::string v = c.mValue;
    size_t at = 0, tag = 0, len = 0;
    // The function takes a pointer and a length and returns offsets into the same text: the
    // semicolon before the parameter, the start of the tag, and its length.
    const bool found = sipMsgTagOf(v.data(), v.size(), &at, &tag, &len);
    ASSERT_EQ(found, c.mTag != nullptr);
    // Without a tag the offsets say nothing and are not compared.
    if (!found) continue;
    // For "; TAG = abc" with blanks after it, the length is 3: the blanks on both sides are
    // outside the tag.
    EXPECT_EQ(v.substr(tag, len), c.mTag);
    // Compared up to the end of the value, which fixes the offset at the semicolon itself and not
    // at a blank before it.
    EXPECT_EQ(v.substr(at), c.mAfterAt);
  }
}

}  // namespace sipcomtest

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SipCodecFixture.h"
#include "sip/SipCom/SipMsgParserInt.h"
#include "support/LogCapture.h"

namespace sipcomtest {

TEST_F(SipCodecTest, SplitsStartLineAndKnownHeaders) {
  const std::string text =
      "\r\n\r\nINVITE sip:b@y SIP/2.0\r\n"
      "v: SIP/2.0/UDP h1;branch=z9hG4bK1 , SIP/2.0/UDP h2\r\n"
      "Via: SIP/2.0/TCP h3\r\n"
      "i: c1\r\nf: <sip:a@x>;tag=1\r\nt: <sip:b@y>\r\nCSeq: 1 INVITE\r\n"
      "m: \"A, B\" <sip:a@x>, <sip:c@z;p=1,2>\r\n"
      "l: 0\r\nc: application/sdp\r\nExpires: 60\r\n"
      "Route: <sip:r1>,<sip:r2>\r\nRecord-Route: <sip:rr>\r\n"
      "WWW-Authenticate: Digest realm=\"r\", nonce=\"n\"\r\n"
      "Proxy-Authenticate: Digest realm=\"p\"\r\n"
      "Authorization: Digest username=\"u\", uri=\"sip:y\"\r\n"
      "Proxy-Authorization: Digest username=\"v\"\r\n"
      "Reason: SIP;cause=200, Q.850;cause=16\r\n"
      "e: gzip\r\nX-Foo :bar\r\n"
      "\r\nbody";
  ASSERT_EQ(dec(text), uTrue);
  EXPECT_EQ(g->mInStrUsedLen, text.size() - 4);
  EXPECT_EQ(str(msg()->mStartLine), "INVITE sip:b@y SIP/2.0");
  FS_MsgHdrList *h = hdrs();
  EXPECT_EQ(h->bit_mask, 0xF8FF);
  EXPECT_EQ(str(h->mCallId), "c1");
  EXPECT_EQ(str(h->mFrom), "<sip:a@x>;tag=1");
  EXPECT_EQ(str(h->mTo), "<sip:b@y>");
  EXPECT_EQ(str(h->mCSeq), "1 INVITE");
  EXPECT_EQ(str(h->mContLength), "0");
  EXPECT_EQ(str(h->mContType), "application/sdp");
  EXPECT_EQ(str(h->mExpires), "60");
  // White space before a comma belongs to the element; a comma inside angle brackets or a
  // quoted display name splits nothing.
  EXPECT_EQ(values(h->mViaList),
            (V{"SIP/2.0/UDP h1;branch=z9hG4bK1 ", "SIP/2.0/UDP h2", "SIP/2.0/TCP h3"}));
  EXPECT_EQ(values(h->mContactList), (V{"\"A, B\" <sip:a@x>", "<sip:c@z;p=1,2>"}));
  EXPECT_EQ(values(h->mRouteList), (V{"<sip:r1>", "<sip:r2>"}));
  EXPECT_EQ(values(h->mRecRouteList), (V{"<sip:rr>"}));
  EXPECT_EQ(values(h->mWwwAuthenticateList), (V{"Digest realm=\"r\", nonce=\"n\""}));
  EXPECT_EQ(values(h->mProxyAuthenticateList), (V{"Digest realm=\"p\""}));
  EXPECT_EQ(values(h->mAuthorizationList), (V{"Digest username=\"u\", uri=\"sip:y\""}));
  EXPECT_EQ(values(h->mProxyAuthorizationList), (V{"Digest username=\"v\""}));
  EXPECT_EQ(values(h->mReasonList), (V{"SIP;cause=200", "Q.850;cause=16"}));
  EXPECT_EQ(exts(), (V{"e=gzip", "X-Foo=bar"}));

  EXPECT_EQ(enc(),
            "INVITE sip:b@y SIP/2.0\r\n"
            "Call-ID: c1\r\nContent-Length: 0\r\nCSeq: 1 INVITE\r\n"
            "Contact: \"A, B\" <sip:a@x>,<sip:c@z;p=1,2>\r\n"
            "Content-Type: application/sdp\r\nExpires: 60\r\n"
            "From: <sip:a@x>;tag=1\r\nTo: <sip:b@y>\r\n"
            "Via: SIP/2.0/UDP h1;branch=z9hG4bK1 ,SIP/2.0/UDP h2,SIP/2.0/TCP h3\r\n"
            "Route: <sip:r1>,<sip:r2>\r\nRecord-Route: <sip:rr>\r\n"
            "WWW-Authenticate: Digest realm=\"r\", nonce=\"n\"\r\n"
            "Proxy-Authenticate: Digest realm=\"p\"\r\n"
            "Authorization: Digest username=\"u\", uri=\"sip:y\"\r\n"
            "Proxy-Authorization: Digest username=\"v\"\r\n"
            "Reason: SIP;cause=200,Q.850;cause=16\r\n"
            "e: gzip\r\nX-Foo: bar\r\n\r\n");
}

TEST_F(SipCodecTest, PrintsTheMessageAsAnIndentedListing) {
  ASSERT_EQ(dec("OPTIONS sip:y SIP/2.0\r\n" + mandatory() + "v: a,b\r\nX: 1\r\nY:\r\n\r\n"), uTrue);
  EXPECT_EQ(trace(),
            "value SipMessage ::\n{\n"
            "  mStartLine 'OPTIONS sip:y SIP/2.0'\n"
            "  mMsgHdrList {\n"
            "    mCallId 'c1'\n"
            "    mCSeq '1 INVITE'\n"
            "    mFrom '<sip:a@x>;tag=1'\n"
            "    mTo '<sip:b@y>'\n"
            "    mViaList {\n"
            "      mPayload2 'a'\n"
            "      mPayload2 'b'\n"
            "    }\n"
            "    mExtHdrList {\n"
            "      mExtHdr {\n"
            "        mHdrName X\n"
            "        mHdrValue '1'\n"
            "      }\n"
            "      mExtHdr {\n"
            "        mHdrName Y\n"
            "      }\n"
            "    }\n"
            "  }\n"
            "}\n");
  std::string hex = trace(uFalse);
  EXPECT_NE(hex.find("    mCallId '6331'H\n"), std::string::npos) << hex;
}

// A listing goes to the log: the values of nonces, responses and keys in the header values
// show each octet as '*' (the log's masks), in octets and in hex.
TEST_F(SipCodecTest, ListingsShowKeysNoncesAndDigestResponsesAsTheirLengthOnly) {
  const std::string ik = "0123456789abcdef0123456789abcdef";
  const std::string ck = "fedcba9876543210fedcba9876543210";
  const std::string stars(32, '*');
  ASSERT_EQ(
      dec("SIP/2.0 401 Unauthorized\r\n" + mandatory() +
          "WWW-Authenticate: Digest realm=\"r\", nonce=\"ik=x\", IK=\"" + ik + "\",ck = " + ck +
          ", algorithm=AKAv1-MD5\r\n"
          "Authorization: Digest username=\"u\", response=\"" +
          ik +
          "\"\r\n"
          "Authentication-Info: rspauth=\"" +
          ck + "\", nextnonce=\"n\"\r\n\r\n"),
      uTrue);
  for (Boolean octet : {uTrue, uFalse}) {
    std::string listing = trace(octet);
    for (const std::string &key : {ik, ck}) {
      EXPECT_EQ(listing.find(key), std::string::npos) << listing;
      std::string hex;
      for (char c : key)
        hex += "0123456789ABCDEF"[(c >> 4) & 0xF], hex += "0123456789ABCDEF"[c & 0xF];
      EXPECT_EQ(listing.find(hex), std::string::npos) << listing;
    }
    if (octet == uTrue) {
      EXPECT_NE(listing.find("mPayload 'Digest realm=\"r\", nonce=\"****\", IK=\"" + stars +
                             "\",ck = " + stars + ", algorithm=AKAv1-MD5'\n"),
                std::string::npos)
          << listing;
      EXPECT_NE(listing.find("mPayload 'Digest username=\"u\", response=\"" + stars + "\"'\n"),
                std::string::npos);
      EXPECT_NE(listing.find("mHdrValue 'rspauth=\"" + stars + "\", nextnonce=\"*\"'\n"),
                std::string::npos);
    }
  }
  // The record itself and the encoded text keep the values.
  EXPECT_NE(enc().find(ik), std::string::npos);
}

// The listings of the parsed values: a challenge's and a credential's nonce, cnonce, response
// and keys by their length, a secret under another parameter name too; a URI's password, in the
// digest URI as in any URI, octet for octet as '*'.
TEST_F(SipCodecTest, ParsedValuesListSecretsByTheirLength) {
  struct Case {
    uint16_t pdu;
    std::string text;
    std::vector<std::string> shown;
    std::vector<std::string> hidden;
  } cases[] = {
      {FS_DigestChallenge_PDU,
       "Digest realm=\"r\", nonce=\"N0nceValue\", ik=\"Ik0123\", ck=\"Ck0123\", "
       "nextnonce=\"NxtVal\", algorithm=AKAv1-MD5",
       {"mRealm 'r'", "mNonce length 10", "mIkPrm length 6", "mCkPrm length 6", "mName nextnonce",
        "mValueQStr length 6"},
       {"N0nceValue", "Ik0123", "Ck0123", "NxtVal"}},
      {FS_DigestCredential_PDU,
       "Digest username=\"u@h\", realm=\"r\", nonce=\"N0nceValue\", "
       "uri=\"sip:u:Pw0rd@h\", response=\"6629fae49393a05397450978507c4ef1\", cnonce=\"Cn0nce\", "
       "nc=00000001, "
       "qop=auth, rspauth=Rsp4uth, opaque=\"op\"",
       {"mUserName u@h", "mNonce length 10", "mDigestUri 'sip:u:*****@h'", "mDResp length 32",
        "mCNonce length 6", "mNonceCount 00000001", "mName rspauth", "mValueToken length 7",
        "mOpaque 'op'"},
       {"N0nceValue", "Pw0rd", "6629fae49393a05397450978507c4ef1", "Cn0nce", "Rsp4uth"}},
      {FS_Uri_PDU, "sip:user3:Pw0rd@h.example;transport=tcp", {"mUserInfo user3:***\n"}, {"Pw0rd"}},
      {FS_Uri_PDU, "sip:user3@h.example", {"mUserInfo user3\n"}, {}},
      // Another scheme's user info, in an opaque part or an authority: the log takes no
      // "a:b@c" for one, the listing masks it; a URN's colons hold none.
      {FS_FromTo_PDU, "<x-id:user3:Pw0rd@h.example>;tag=1", {"mOpaquePart user3:***@h.example\n"},
       {"Pw0rd"}},
      {FS_FromTo_PDU, "<http://user3:Pw0rd@h.example/p>;tag=1", {"user3:***@h.example'"},
       {"Pw0rd"}},
      {FS_FromTo_PDU, "<urn:service:sos>;tag=1", {"mOpaquePart service:sos\n"}, {}},
      // Credentials escaped in a URI header: masked as that header's, in their escaped octets.
      {FS_FromTo_PDU,
       "<sip:u@h?Authorization=Digest%20username%3D%22u%22%2Cresponse%3D%22Rsp0nse%22%2Cnonce%3D"
       "N0nce1>;tag=1",
       {"mHvalue Digest%20username%3D%22u%22%2Cresponse%3D"}, {"Rsp0nse", "N0nce1"}},
  };
  for (const Case &c : cases) {
    ASSERT_EQ(dec(c.text, c.pdu), uTrue) << c.text;
    std::string listing = trace(uTrue, 32768, nullptr, c.pdu);
    for (const std::string &s : c.shown)
      EXPECT_NE(listing.find(s), std::string::npos) << s << "\n" << listing;
    for (const std::string &s : c.hidden)
      EXPECT_EQ(listing.find(s), std::string::npos) << s << "\n" << listing;
  }
}

// Cases of the header list: the text after the start line, whether it decodes, the error number
// left, and what lands where.
struct HdrCase {
  const char *name;
  std::string headers;
  bool ok;
  uint16_t err;
  std::string to;
  V vias;
  V exts;
};

TEST_F(SipCodecTest, HeaderListCases) {
  const std::string m = mandatory();
  const HdrCase cases[] = {
      {"no body", m + "\r\n", true, 1, "<sip:b@y>", {}, {}},
      {"three lines only", "Call-ID: c\r\nCSeq: 1 A\r\nFrom: f\r\n\r\n", false, 1, "", {}, {}},
      {"To missing", "Call-ID: c\r\nCSeq: 1 A\r\nFrom: f\r\nVia: v\r\n\r\n", false, 34, "", {}, {}},
      {"To twice", m + "To: second\r\n\r\n", true, 33, "<sip:b@y>", {}, {"To=second"}},
      {"Via lines append",
       m + "Via: a, b\r\nX: 1\r\nv: c\r\n\r\n",
       true,
       1,
       "<sip:b@y>",
       {"a", "b", "c"},
       {"X=1"}},
      {"unclosed quote keeps the list",
       m + "Via: a\r\nVia: b, \"c\r\n\r\n",
       true,
       1,
       "<sip:b@y>",
       {"a"},
       {"Via=b, \"c"}},
      {"empty To", "Call-ID: c\r\nCSeq: 1 A\r\nFrom: f\r\nTo:\r\n\r\n", false, 34, "", {}, {}},
      {"empty To then a To",
       "Call-ID: c\r\nCSeq: 1 A\r\nTo:\r\nFrom: f\r\nt: x\r\n\r\n",
       true,
       1,
       "x",
       {},
       {"To"}},
      {"folded value",
       "Call-ID: c\r\nCSeq: 1 A\r\nFrom: f\r\nTo: a\r\n b\r\n\r\n",
       true,
       1,
       "a\r\n b",
       {},
       {}},
      {"blank before colon", m + "X-Foo \t: v\r\n\r\n", true, 1, "<sip:b@y>", {}, {"X-Foo=v"}},
      {"no value", m + "X-Foo:\r\nY: \r\n\r\n", true, 1, "<sip:b@y>", {}, {"X-Foo", "Y"}},
      {"names that only begin like known ones",
       m + "Tox: 1\r\nContent-Types: 2\r\ne: 3\r\n\r\n",
       true,
       1,
       "<sip:b@y>",
       {},
       {"Tox=1", "Content-Types=2", "e=3"}},
      {"Content-Length twice",
       m + "l: 1\r\nContent-Length: 2\r\n\r\n",
       true,
       32,
       "<sip:b@y>",
       {},
       {"Content-Length=2"}},
      {"no empty line", m, false, 1, "", {}, {}},
      {"a line that is no header", m + "no colon here\r\n\r\n", false, 1, "", {}, {}},
      {"empty Via element", m + "Via: a,,b\r\n\r\n", true, 1, "<sip:b@y>", {}, {"Via=a,,b"}},
      {"LF line ends", "Call-ID: c\nCSeq: 1 A\nFrom: f\nTo: t\n\n", true, 1, "t", {}, {}},
      {"CR line ends", "Call-ID: c\rCSeq: 1 A\rFrom: f\rTo: t\r\r", true, 1, "t", {}, {}},
  };
  for (const HdrCase &c : cases) {
    SCOPED_TRACE(c.name);
    qtest::LogCapture log;
    apDecFailResetForTest();  // each the first failure of an outage: its line is written
    Boolean ok = dec("ACK sip:x SIP/2.0\r\n" + c.headers);
    ASSERT_EQ(ok, c.ok ? uTrue : uFalse);
    EXPECT_EQ(g->mErrNo, c.err);
    if (c.err == 34) {
      EXPECT_TRUE(log.has("ERROR:AP_SET_MANDATORY_MISSING"));
    }
    if (c.err == 33) {
      EXPECT_TRUE(log.has("ERROR: AP_SET_MANDATORY_DUP mTo"));
    }
    if (c.err == 32) {
      EXPECT_TRUE(log.has("ERROR: AP_SET_OPTIONAL_DUP mContLength"));
    }
    if (!c.ok) continue;
    EXPECT_EQ(g->mInStrUsedLen, mText.size());
    EXPECT_EQ(str(hdrs()->mTo), c.to);
    V vias = (hdrs()->bit_mask & FS_MsgHdrList_mViaList_present) ? values(hdrs()->mViaList) : V{};
    EXPECT_EQ(vias, c.vias);
    EXPECT_EQ(exts(), c.exts);
  }
}

TEST_F(SipCodecTest, CompactFormsFillTheirMembers) {
  ASSERT_EQ(dec("SIP/2.0 200 OK\r\ni: c\r\nf: a\r\nt: b\r\nCSeq: 1 A\r\nm: <sip:m>\r\n"
                "v: h\r\nl: 0\r\nc: t/s\r\nk: 100rel\r\ns: subj\r\no: ev\r\n\r\n"),
            uTrue);
  FS_MsgHdrList *h = hdrs();
  EXPECT_EQ(str(h->mCallId), "c");
  EXPECT_EQ(str(h->mFrom), "a");
  EXPECT_EQ(str(h->mTo), "b");
  EXPECT_EQ(values(h->mContactList), V{"<sip:m>"});
  EXPECT_EQ(values(h->mViaList), V{"h"});
  EXPECT_EQ(str(h->mContLength), "0");
  EXPECT_EQ(str(h->mContType), "t/s");
  EXPECT_EQ(exts(), (V{"k=100rel", "s=subj", "o=ev"}));
}

TEST_F(SipCodecTest, StartLineNeedsTextAndALineEnd) {
  const std::string m = mandatory() + "\r\n";
  EXPECT_EQ(dec(" INVITE sip:x SIP/2.0\r\n" + m), uFalse);
  EXPECT_EQ(dec("\r\n \r\nINVITE sip:x SIP/2.0\r\n" + m), uFalse);
  EXPECT_EQ(dec("\r\n"), uFalse);
  EXPECT_EQ(dec("INVITE sip:x SIP/2.0"), uFalse);
  EXPECT_EQ(g->mErrNo, 1);
  // A folded start line keeps its fold.
  ASSERT_EQ(dec("INVITE sip:x\r\n SIP/2.0\r\n" + m), uTrue);
  EXPECT_EQ(str(msg()->mStartLine), "INVITE sip:x\r\n SIP/2.0");
  // Empty lines before it: LF whatever follows, CR LF and CR not followed by white space.
  ASSERT_EQ(dec("\n\r\n\rINVITE sip:x SIP/2.0\r\n" + m), uTrue);
  EXPECT_EQ(g->mInStrUsedLen, mText.size());
}

TEST_F(SipCodecTest, EachValueTakesPlacesOfItsOwnAndAFailedLineNone) {
  // Start line and four values 1 each, two Via elements 2 each, one extension header 3.
  ASSERT_EQ(dec("ACK sip:x SIP/2.0\r\n" + mandatory() + "Via: a,b\r\nX: y\r\n\r\n"), uTrue);
  EXPECT_EQ(placesUsed(), 1u + 4 + 4 + 3);
  // A Via line that fails after its first element becomes an extension header: 3 places.
  ASSERT_EQ(dec("ACK sip:x SIP/2.0\r\n" + mandatory() + "Via: a, \"b\r\n\r\n"), uTrue);
  EXPECT_EQ(placesUsed(), 1u + 4 + 3);
  EXPECT_EQ(hdrs()->bit_mask & FS_MsgHdrList_mViaList_present, 0);
}

TEST_F(SipCodecTest, SetRuleRefusesToOpenASecondSet) {
  std::string text = mandatory() + "\r\n";
  mText.assign(text.begin(), text.end());
  g->mInPtr = mText.data();
  g->mEndPtr = mText.data() + mText.size();
  g->mSList = mArena.data();
  FS_MsgHdrList rec;
  g->mPDUAddr = reinterpret_cast<char *>(&rec);
  g->mBraCur = 1;
  qtest::LogCapture log;
  apDecFailResetForTest();
  EXPECT_EQ(sipmp::_xdSipMsgParser_FS_MsgHdrList(g, &rec), 1);
  EXPECT_EQ(g->mErrNo, 6);
  EXPECT_EQ(rec.bit_mask, 0);
  EXPECT_TRUE(log.has("ERROR:BRACUR_IS_ZERO"));
}

TEST_F(SipCodecTest, EncoderTrailsNameTheFailingRules) {
  ASSERT_EQ(dec("ACK sip:x SIP/2.0\r\n" + mandatory() + "m: <sip:c>\r\nX: y\r\n\r\n"), uTrue);
  Boolean ok;
  std::string full = enc(65535, &ok);
  ASSERT_EQ(ok, uTrue);
  const size_t contactAt = full.find("Contact: ");
  const size_t extAt = full.find("X: y");
  struct Case {
    size_t size;
    const char *trail;
  } cases[] = {
      {5, "[Buffer Space too small] SipMessage "},
      {30, "[Buffer Space too small] MsgHdrList SipMessage "},
      {contactAt + 3, "[Buffer Space too small] ContactList MsgHdrList SipMessage "},
      {extAt + 1, "[Buffer Space too small] ExtHdr ExtHdrList MsgHdrList SipMessage "},
      {full.size() - 1, "[Buffer Space too small] SipMessage "},
      {full.size(), "[Enc Space too small] SipMessage "},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(enc(static_cast<uint16_t>(c.size), &ok), "");
    EXPECT_EQ(ok, uFalse);
    EXPECT_EQ(g->mErrNo, 5);
    EXPECT_STREQ(g->mErrMsg, c.trail) << c.size;
  }
  EXPECT_EQ(enc(static_cast<uint16_t>(full.size() + 1), &ok), full);

  // A list whose bit is set without a head.
  hdrs()->bit_mask |= FS_MsgHdrList_mViaList_present;
  hdrs()->mViaList = nullptr;
  EXPECT_EQ(enc(65535, &ok), "");
  EXPECT_EQ(g->mErrNo, 1);
  EXPECT_STREQ(g->mErrMsg, "[viaList NULL] MsgHdrList SipMessage ");
  trace(uTrue, 32768, &ok);
  EXPECT_EQ(ok, uFalse);
  EXPECT_STREQ(g->mErrMsg, "[viaList NULL] MsgHdrList SipMessage ");
}

TEST_F(SipCodecTest, PrinterTrailsNameTheFailingRules) {
  ASSERT_EQ(dec("ACK sip:x SIP/2.0\r\n" + mandatory() + "v: a\r\nX: y\r\n\r\n"), uTrue);
  Boolean ok;
  std::string full = trace(uTrue, 32768, &ok);
  ASSERT_EQ(ok, uTrue);
  struct Case {
    size_t size;
    const char *trail;
  } cases[] = {
      {10, "[Trace Space too small] SipMessage "},
      {full.find("mCSeq"), "[Trace Space too small] MsgHdrList SipMessage "},
      {full.find("mPayload2"), "[Trace Space too small] ViaList MsgHdrList SipMessage "},
      {full.find("mHdrName"), "[Trace Space too small] ExtHdr ExtHdrList MsgHdrList SipMessage "},
      {full.size(), "[Trace Space too small] SipMessage "},
  };
  for (const Case &c : cases) {
    trace(uTrue, static_cast<uint16_t>(c.size), &ok);
    EXPECT_EQ(ok, uFalse);
    EXPECT_STREQ(g->mErrMsg, c.trail) << c.size;
  }
  EXPECT_EQ(trace(uTrue, static_cast<uint16_t>(full.size() + 1), &ok), full);
}

// ---------------------------------------------------------------------------------------------
// Methods

class SipMethodTest : public SipCodecTest {
 protected:
  uint16_t method(const std::string &text, FS_Method *m) {
    mText.assign(text.begin(), text.end());
    g->mInPtr = mText.data();
    g->mEndPtr = mText.data() + mText.size();
    g->mSList = mArena.data();
    // The record is the PDU record at the start of the arena, as the engine would lay it.
    genSlistClean(mArena.data());
    FS_Method *rec = static_cast<FS_Method *>(genSlistNextPtr(mArena.data(), sizeof(FS_Method)));
    g->mPDUAddr = reinterpret_cast<char *>(rec);
    g->mPDUOffset = 0;
    uint16_t rtn = sipmp::_xdSipMsgParser_FS_Method(g, rec);
    *m = *rec;
    return rtn;
  }
  std::string write(const FS_Method &m, uint16_t *rtn) {
    char buf[64];
    g->mEncPtr = buf;
    g->mEncEnd = buf + sizeof(buf);
    g->mErrPtr = g->mErrMsg;
    g->mErrMsg[0] = '\0';
    *rtn = sipmp::_xeSipMsgParser_FS_Method(g, &m);
    return std::string(buf, static_cast<size_t>(g->mEncPtr - buf));
  }
  std::string print(const FS_Method &m, uint16_t *rtn) {
    char buf[64];
    g->mTrcPtr = buf;
    g->mTrcEnd = buf + sizeof(buf);
    g->mErrPtr = g->mErrMsg;
    g->mErrMsg[0] = '\0';
    *rtn = sipmp::_xtSipMsgParser_FS_Method(g, &m, 3);
    return std::string(buf, static_cast<size_t>(g->mTrcPtr - buf));
  }
};

TEST_F(SipMethodTest, BaseNamesMatchAsPrefixesAndOthersAreTokens) {
  struct Case {
    const char *text;
    uint16_t choice;
    uint32_t base;
    const char *ext;
    size_t taken;
  } cases[] = {
      {"INVITE", 1, FS_BM_INVITE, nullptr, 6}, {"INVITEX", 1, FS_BM_INVITE, nullptr, 6},
      {"DOOR", 1, FS_BM_DO, nullptr, 2},       {"NONE", 1, FS_BM_NONE, nullptr, 4},
      {"PING x", 1, FS_BM_PING, nullptr, 4},   {"FOO bar", 2, 0, "FOO", 3},
      {"invite", 2, 0, "invite", 6},           {"INVIT", 2, 0, "INVIT", 5},
  };
  for (const Case &c : cases) {
    FS_Method m{};
    ASSERT_EQ(method(c.text, &m), 0) << c.text;
    EXPECT_EQ(m.choice, c.choice) << c.text;
    if (c.choice == 1) {
      EXPECT_EQ(m.u.mBaseMethod, c.base) << c.text;
    }
    if (c.choice == 2) {
      EXPECT_STREQ(m.u.mExtMethod, c.ext);
    }
    EXPECT_EQ(static_cast<size_t>(g->mInPtr - mText.data()), c.taken) << c.text;
  }
  FS_Method m{};
  EXPECT_EQ(method(" INVITE", &m), 1);
  EXPECT_EQ(method("", &m), 1);
}

TEST_F(SipMethodTest, WritesAndPrintsNamesAndRefusesBadChoices) {
  uint16_t rtn;
  for (uint32_t v = FS_BM_NONE; v <= FS_BM_PING; ++v) {
    FS_Method m{};
    m.choice = FS_Method_mBaseMethod_chosen;
    m.u.mBaseMethod = static_cast<FS_BaseMethod>(v);
    std::string name = write(m, &rtn);
    EXPECT_EQ(rtn, 0);
    FS_Method back{};
    ASSERT_EQ(method(name, &back), 0);
    EXPECT_EQ(back.choice, 1);
    EXPECT_EQ(back.u.mBaseMethod, v) << name;
  }
  FS_Method m{};
  m.choice = FS_Method_mBaseMethod_chosen;
  m.u.mBaseMethod = FS_BM_NONE;
  EXPECT_EQ(write(m, &rtn), "NONE");
  m.u.mBaseMethod = FS_BM_INVITE;
  EXPECT_EQ(print(m, &rtn), "   BM_INVITE\n");
  m.u.mBaseMethod = static_cast<FS_BaseMethod>(18);
  EXPECT_EQ(write(m, &rtn), "");
  EXPECT_EQ(rtn, 1);
  EXPECT_STREQ(g->mErrMsg, "[Method choice] Method ");
  EXPECT_EQ(g->mErrNo, 5);
  print(m, &rtn);
  EXPECT_STREQ(g->mErrMsg, "[Method choice] Method ");
  char foo[] = "FOO";
  m.choice = FS_Method_mExtMethod_chosen;
  m.u.mExtMethod = foo;
  EXPECT_EQ(write(m, &rtn), "FOO");
  EXPECT_EQ(print(m, &rtn), "   mExtMethod FOO\n");
  m.choice = 3;
  write(m, &rtn);
  EXPECT_EQ(rtn, 1);
  EXPECT_STREQ(g->mErrMsg, "[Method choice] Method ");
  // An extension method without its text is refused, never read.
  m.choice = FS_Method_mExtMethod_chosen;
  m.u.mExtMethod = nullptr;
  EXPECT_EQ(write(m, &rtn), "");
  EXPECT_EQ(g->mErrNo, 5);
  EXPECT_STREQ(g->mErrMsg, "[Method choice] Method ");
  print(m, &rtn);
  EXPECT_STREQ(g->mErrMsg, "[Method choice] Method ");
}

TEST_F(SipCodecTest, PduTableRows) {
  EXPECT_EQ(dec("sip:a@b", SipMsgParser_PDUNum), uFalse);
  EXPECT_EQ(SipMsgParser_FS_SrcArr[7].mVarType, apVarType_List);
  EXPECT_EQ(SipMsgParser_FS_SrcArr[17].mVarType, apVarType_List);
  EXPECT_EQ(SipMsgParser_FS_SrcArr[0].mIsLCmp, 0);
  for (uint16_t pdu = 0; pdu < SipMsgParser_PDUNum; ++pdu) {
    EXPECT_EQ(SipMsgParser_FS_SrcArr[pdu].mId, pdu);
    EXPECT_EQ(SipMsgParser_FS_SrcArr[pdu].mIsLCmp, pdu == 0 ? 0 : 1);
  }
}

}  // namespace sipcomtest

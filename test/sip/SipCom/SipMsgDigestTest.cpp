// Digest challenges and credentials (PDUs 7 and 8): which parameters are named and which fall
// back to the generic form, the texts written back, the listings and the failures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SipCodecFixture.h"
#include "base/Util/ULog.h"
#include "base/Util/ULogText.h"
#include "sip/SipCom/SipMsg.h"
#include "sip/SipCom/SipMsgParser.h"
#include "support/LogCapture.h"

namespace sipcomtest {

class SipDigestTest : public SipCodecTest {
 protected:
  // The choices of the decoded list's parameters, in order.
  std::vector<uint16_t> choices(uint16_t pdu) const {
    std::vector<uint16_t> v;
    if (pdu == 7)
      for (auto *n = *static_cast<FS_DigestChallenge_ **>(mRec); n != nullptr; n = n->next)
        v.push_back(n->value.choice);
    else
      for (auto *n = *static_cast<FS_DigestCredential_ **>(mRec); n != nullptr; n = n->next)
        v.push_back(n->value.choice);
    return v;
  }
  FS_DigCln &cln(size_t i = 0) const {
    auto *n = *static_cast<FS_DigestChallenge_ **>(mRec);
    while (i-- > 0) n = n->next;
    return n->value;
  }
  FS_DigResp &resp(size_t i = 0) const {
    auto *n = *static_cast<FS_DigestCredential_ **>(mRec);
    while (i-- > 0) n = n->next;
    return n->value;
  }
  static std::string q(const FS_QStr &s) { return std::string(s.value, s.length); }
};

namespace {

const std::string kHex32 = "0123456789abcdef0123456789abcdef";

struct DigestCase {
  uint16_t pdu;
  std::string text;
  std::vector<uint16_t> choices;
  std::string back;
};

}  // namespace

TEST_F(SipDigestTest, NamedParametersAndTheirFallBacks) {
  const DigestCase cases[] = {
      // Challenges: 1 realm ... 9 ck, 10 generic.
      {7, "Digest realm=\"a\", nonce=\"b\"", {1, 3}, "Digest realm=\"a\",nonce=\"b\""},
      {7, "DIGEST REALM = \"A\" ,\r\n STALE=TRUE", {1, 5}, "Digest realm=\"A\",stale=true"},
      {7, "Digest realm=\"\",domain=\"d\",opaque=\"o\",ik=\"0a\",ck=\"0b\"", {1, 2, 4, 8, 9}, ""},
      {7, "Digest stale=\"true\"", {10}, "Digest stale=\"true\""},
      {7, "Digest qop=auth", {10}, "Digest qop=auth"},
      {7, "Digest qop=\"\"", {10}, "Digest qop=\"\""},
      {7, "Digest qop=\"auth,auth-int\"", {7}, "Digest qop=\"auth,auth-int\""},
      {7, "Digest qop=\"auth, auth-int\"", {10}, "Digest qop=\"auth, auth-int\""},
      {7, "Digest qop=\"auth,tok\"", {7}, ""},
      {7, "Digest algorithm=\"MD5\"", {10}, ""},
      {7, "Digest algorithm=md5-SESS", {6}, "Digest algorithm=MD5-sess"},
      {7, "Digest algorithm=SHA-256", {6}, ""},
      {7, "Digest algorithm=MD5,realm=\"r\"", {6, 1}, ""},
      {7, "Digest algorithm=akav1-md5-sess", {6}, "Digest algorithm=AKAv1-MD5-sess"},
      {7, "Digest realms=\"r\",nonce-count=1,cka=\"k\"", {10, 10, 10}, ""},
      {7, "Digest realm=\"r\"  ", {1}, "Digest realm=\"r\""},
      // Credentials: 1 username ... 13 auts, 12 generic.
      {8, "Digest username=bob@x,realm=\"r\"", {1, 2}, "Digest username=\"bob@x\" ,realm=\"r\""},
      {8, "Digest username=\"\"", {1}, "Digest username=\"\" "},
      {8, "Digest response=\"" + kHex32 + "\"", {5}, ""},
      {8, "Digest response=\"0123456789ABCDEF0123456789abcdef\"", {12}, ""},
      {8, "Digest response=\"" + kHex32.substr(1) + "\"", {12}, ""},
      {8, "Digest response=\"" + kHex32 + "0\"", {12}, ""},
      {8, "Digest nc=0000000a,qop=auth,cnonce=\"c\"", {10, 9, 7}, ""},
      {8, "Digest nc=0000000A", {12}, ""},
      {8, "Digest qop=auth", {9}, "Digest qop=auth"},
      {8, "Digest qop=auth-int", {9}, ""},
      {8, "Digest integrity-protected=\"yes\",integrity-protected=\"no\"", {11, 11}, ""},
      {8, "Digest integrity-protected=\"Yes\",integrity-protected=no", {12, 12}, ""},
      {8,
       "Digest auts=\"x\",opaque=\"o\",uri=\"sip:x\",nonce=\"n\",algorithm=AKAv1-MD5",
       {13, 8, 4, 3, 6},
       ""},
  };
  for (const DigestCase &c : cases) {
    run({c.pdu, c.text, true, 1, c.back});
    ASSERT_EQ(dec(c.text, c.pdu), uTrue) << c.text;
    EXPECT_EQ(choices(c.pdu), c.choices) << c.text;
  }
}

TEST_F(SipDigestTest, ValuesAsDecoded) {
  // The challenge of RFC 3261's example: "auth" before the quote is the basic qop, MD5 at the
  // end of the text is no basic algorithm, the empty opaque has length 0.
  ASSERT_EQ(dec("Digest realm=\"atlanta.com\", domain=\"sip:boxesbybob.com\", qop=\"auth\", "
                "nonce=\"f84f1cec41e6cbe5aea9c8e88d359\", opaque=\"\", stale=FALSE, algorithm=MD5",
                7),
            uTrue);
  EXPECT_EQ(choices(7), (std::vector<uint16_t>{1, 2, 7, 3, 4, 5, 6}));
  EXPECT_EQ(q(cln(0).u.mRealm), "atlanta.com");
  const FS_QopValList_ *qop = cln(2).u.mQopOptions.mQopValList;
  ASSERT_NE(qop, nullptr);
  EXPECT_EQ(qop->value.choice, FS_QopVal_mBasicQopVal_chosen);
  EXPECT_EQ(qop->value.u.mBasicQopVal, FS_BasicQopVal_auth);
  EXPECT_EQ(qop->next, nullptr);
  EXPECT_EQ(cln(4).u.mOpaque.length, 0);
  EXPECT_EQ(cln(5).u.mStale, FS_Stale_false);
  EXPECT_EQ(cln(6).u.mAlg.choice, FS_AlgVal_mOtherAlg_chosen);
  EXPECT_STREQ(cln(6).u.mAlg.u.mOtherAlg, "MD5");
  EXPECT_EQ(enc(65535, nullptr, 7),
            "Digest realm=\"atlanta.com\",domain=\"sip:boxesbybob.com\",qop=\"auth\","
            "nonce=\"f84f1cec41e6cbe5aea9c8e88d359\",opaque=\"\",stale=false,algorithm=MD5");

  // RFC 3261's credentials: its response is 35 digits long, so it stays a generic parameter.
  ASSERT_EQ(dec("Digest username=\"Alice\", realm=\"atlanta.com\", "
                "nonce=\"84a4cc6f3082121f32b42a2187831a9e\", "
                "response=\"7587245234b3434cc3412213e5f113a5432\"",
                8),
            uTrue);
  EXPECT_EQ(choices(8), (std::vector<uint16_t>{1, 2, 3, 12}));
  EXPECT_STREQ(resp(0).u.mUserName, "Alice");
  EXPECT_STREQ(resp(3).u.mAuthPrm.mName, "response");
  EXPECT_EQ(resp(3).u.mAuthPrm.choice, FS_AuthPrm_mValueQStr_chosen);

  // Quoted values keep their quoted-pairs; a username may pass 256 bytes.
  ASSERT_EQ(dec("Digest username=\"a\\\"b" + std::string(300, 'u') + "\",nc=00000001", 8), uTrue);
  EXPECT_EQ(std::string(resp(0).u.mUserName).substr(0, 4), "a\\\"b");
  EXPECT_STREQ(resp(1).u.mNonceCount, "00000001");
  // A quoted-pair holding a NUL would cut the text: the username stays a generic parameter.
  ASSERT_EQ(dec(std::string("Digest username=\"a\\\0b\"", 22), 8), uTrue);
  EXPECT_EQ(resp(0).choice, FS_DigResp_mAuthPrm_chosen);
  EXPECT_EQ(resp(0).u.mAuthPrm.u.mValueQStr.length, 4);
  EXPECT_EQ(enc(65535, nullptr, 8), std::string("Digest username=\"a\\\0b\"", 22));
  ASSERT_EQ(dec("Digest response=\"" + kHex32 + "\",qop=auth,algorithm=MD5 ", 8), uFalse);
  EXPECT_EQ(g->mErrNo, 36);
}

TEST_F(SipDigestTest, BadInputGetsItsNumber) {
  const ValueCase cases[] = {
      {7, "Basic realm=\"a\"", false, 1, ""},
      {7, "Digest", false, 1, ""},
      {7, "Digest ", false, 1, ""},
      {7, "Digestrealm=\"a\"", false, 1, ""},
      {8, "Digest realm=\"r", false, 1, ""},
      {8, "Digest realm=\"r\",nonce=\"n", false, 36, ""},
      {7, "Digest realm=\"r\",", false, 36, ""},
      {7, "Digest algorithm=MD5 ", false, 36, ""},
      {8, "Digest nc=000000001", false, 36, ""},
      {8, "Digest qop=auth ", false, 36, ""},
      {8, "Digest username=a b", false, 36, ""},
      // Quoted values of 256 bytes fit; 257 fail as named and as generic parameter.
      {7, "Digest realm=\"" + std::string(256, 'r') + "\"", true, 1, ""},
      {7, "Digest realm=\"" + std::string(257, 'r') + "\"", false, 1, ""},
      {7, "Digest nonce=\"n\",realm=\"" + std::string(257, 'r') + "\"", false, 36, ""},
      {8, "Digest response=\"" + kHex32 + "0\",x=\"" + std::string(257, 'x') + "\"", false, 36, ""},
  };
  for (const ValueCase &c : cases) run(c);
  // Every prefix of a value stays inside its bytes.
  const std::string full = "Digest username=\"a\\\"\",response=\"" + kHex32 +
                           "\",qop=\"auth,auth-int\",algorithm=AKAv1-MD5,"
                           "integrity-protected=\"no\",nc=0000000f,x=y";
  for (size_t n = 1; n <= full.size(); ++n) {
    dec(full.substr(0, n), 7);
    dec(full.substr(0, n), 8);
  }
}

TEST_F(SipDigestTest, EncoderAndPrinterFailures) {
  Boolean ok;
  FS_DigestChallenge_ *none = nullptr;
  mRec = &none;
  EXPECT_EQ(enc(65535, &ok, 7), "");
  EXPECT_EQ(g->mErrNo, 1);
  EXPECT_STREQ(g->mErrMsg, "[digestChallenge NULL] DigestChallenge ");
  trace(uTrue, 32768, &ok, 8);
  EXPECT_EQ(ok, uFalse);
  EXPECT_EQ(g->mErrNo, 1);
  EXPECT_STREQ(g->mErrMsg, "[digestCredential NULL] DigestCredential ");

  struct Spoil {
    uint16_t pdu;
    std::string text;
    void (*spoil)(void *);
    const char *trail;
  };
  const Spoil spoils[] = {
      {7, "Digest algorithm=MD5-sess",
       [](void *r) {
         (*static_cast<FS_DigestChallenge_ **>(r))->value.u.mAlg.u.mBasicAlg =
             static_cast<FS_BasicAlg>(4);
       },
       "[AlgVal choice] AlgVal Alg DigCln DigestChallenge "},
      {7, "Digest stale=true",
       [](void *r) {
         (*static_cast<FS_DigestChallenge_ **>(r))->value.u.mStale = static_cast<FS_Stale>(2);
       },
       "[DigCln choice] DigCln DigestChallenge "},
      {7, "Digest qop=\"auth\"",
       [](void *r) {
         (*static_cast<FS_DigestChallenge_ **>(r))->value.u.mQopOptions.mQopValList->value.choice =
             3;
       },
       "[QopVal choice] QopVal QopValList QopOptions DigCln DigestChallenge "},
      {7, "Digest x=y",
       [](void *r) { (*static_cast<FS_DigestChallenge_ **>(r))->value.choice = 11; },
       "[DigCln choice] DigCln DigestChallenge "},
      {8, "Digest x=y",
       [](void *r) { (*static_cast<FS_DigestCredential_ **>(r))->value.u.mAuthPrm.choice = 3; },
       "[AuthPrm choice] AuthPrm DigResp DigestCredential "},
      {8, "Digest qop=auth-int",
       [](void *r) {
         (*static_cast<FS_DigestCredential_ **>(r))->value.u.mMessageQop.u.mBasicQopVal =
             static_cast<FS_BasicQopVal>(2);
       },
       "[QopVal choice] QopVal MessageQop DigResp DigestCredential "},
      {8, "Digest integrity-protected=\"no\"",
       [](void *r) {
         (*static_cast<FS_DigestCredential_ **>(r))->value.u.mIntegrityProtected.mProtected =
             static_cast<FS_Protected>(2);
       },
       "[IntegrityProtected choice] IntegrityProtected DigResp DigestCredential "},
      {8, "Digest username=u",
       [](void *r) { (*static_cast<FS_DigestCredential_ **>(r))->value.u.mUserName = nullptr; },
       "[DigResp choice] DigResp DigestCredential "},
      {8, "Digest cnonce=\"c\"",
       [](void *r) { (*static_cast<FS_DigestCredential_ **>(r))->value.u.mCNonce.length = 257; },
       "[DigResp choice] DigResp DigestCredential "},
  };
  for (const Spoil &s : spoils) {
    SCOPED_TRACE(s.text);
    ASSERT_EQ(dec(s.text, s.pdu), uTrue);
    s.spoil(mRec);
    EXPECT_EQ(enc(65535, &ok, s.pdu), "");
    EXPECT_EQ(g->mErrNo, 5);
    EXPECT_STREQ(g->mErrMsg, s.trail);
    trace(uTrue, 32768, &ok, s.pdu);
    EXPECT_EQ(ok, uFalse);
    EXPECT_EQ(g->mErrNo, 5);
    EXPECT_STREQ(g->mErrMsg, s.trail);
  }
  // The comma between two parameters that does not fit names the list alone.
  ASSERT_EQ(dec("Digest realm=\"r\",nonce=\"n\"", 7), uTrue);
  EXPECT_EQ(enc(16, &ok, 7), "");
  EXPECT_STREQ(g->mErrMsg, "[Buffer Space too small] DigestChallenge ");
}

TEST_F(SipDigestTest, Listings) {
  ASSERT_EQ(dec("Digest realm=\"r\"", 7), uTrue);
  EXPECT_EQ(trace(uTrue, 32768, nullptr, 7),
            "pointer DigestChallenge ::\n{\n  mDigCln {\n    mRealm 'r'\n  }\n}\n");
  EXPECT_EQ(trace(uFalse, 32768, nullptr, 7),
            "pointer DigestChallenge ::\n{\n  mDigCln {\n    mRealm '72'H\n  }\n}\n");
  // The AKA keys, the response and a parameter with no field of its own are secrets: the listing
  // shows their length, never their bytes; the auts token shows as '***'.
  ASSERT_EQ(dec("Digest ik=\"00112233445566778899aabbccddeeff\",ck=\"c0ffee\",algorithm=AKAv1-MD5,"
                "qop=\"auth-int,x\",stale=true,y=\"z\"",
                7),
            uTrue);
  const std::string listing = trace(uTrue, 32768, nullptr, 7);
  EXPECT_EQ(listing,
            "pointer DigestChallenge ::\n{\n"
            "  mDigCln {\n    mIkPrm length 32\n  }\n"
            "  mDigCln {\n    mCkPrm length 6\n  }\n"
            "  mDigCln {\n    mAlg {\n      mAlgVal {\n        BasicAlg_AKAv1_MD5\n      }\n    }\n"
            "  }\n"
            "  mDigCln {\n    mQopOptions {\n      mQopValList {\n        mQopVal {\n"
            "          BasicQopVal_auth_int\n        }\n        mQopVal {\n"
            "          mOtherQopVal x\n        }\n      }\n    }\n  }\n"
            "  mDigCln {\n    Stale_true\n  }\n"
            "  mDigCln {\n    mAuthPrm {\n      mName y\n      mValueQStr length 1\n    }\n  }\n}\n");
  EXPECT_EQ(listing.find("0011"), std::string::npos);
  EXPECT_EQ(trace(uFalse, 32768, nullptr, 7).find("c0ffee"), std::string::npos);
  ASSERT_EQ(dec("Digest username=u,response=\"" + kHex32 +
                    "\",nc=00000001,qop=auth,integrity-protected=\"yes\",auts=\"a\",x=t",
                8),
            uTrue);
  EXPECT_EQ(trace(uTrue, 32768, nullptr, 8),
            "pointer DigestCredential ::\n{\n"
            "  mDigResp {\n    mUserName u\n  }\n"
            "  mDigResp {\n    mDResp length 32\n  }\n"
            "  mDigResp {\n    mNonceCount 00000001\n  }\n"
            "  mDigResp {\n    mMessageQop {\n      mQopVal {\n        BasicQopVal_auth\n"
            "      }\n    }\n  }\n"
            "  mDigResp {\n    mIntegrityProtected {\n      Protected_yes\n    }\n  }\n"
            "  mDigResp {\n    mAuts '***'\n  }\n"
            "  mDigResp {\n    mAuthPrm {\n      mName x\n      mValueToken length 1\n    }\n  }\n}\n");
}

TEST_F(SipDigestTest, EveryOutputSizeAndArena) {
  const std::pair<uint16_t, std::string> values[] = {
      {7, "Digest realm=\"r\",qop=\"auth,auth-int\",algorithm=MD5-sess,stale=false,ik=\"k\",x=y"},
      {8, "Digest username=u,response=\"" + kHex32 +
              "\",nc=00000001,qop=auth,integrity-protected=\"yes\",auts=\"a\",x=\"t\""},
  };
  for (const auto &v : values) everyOutputSize(v.first, v.second);
  for (const auto &v : values) shrinkingArenas(v.first, v.second);
}

// The message model's dumps of a challenge show the AKA keys as "***", as the log shows secrets.
TEST(SipMsgLogSafe, ChallengeKeysAreNeverDumped) {
  const struct {
    const char *header;
    std::string value;
    std::string shown;
  } cases[] = {
      {"WWW-Authenticate", "Digest realm=\"r\", ik=\"0011\", CK = \"aabbcc\",algorithm=AKAv1-MD5",
       "Digest realm=\"r\", ik=\"***\", CK = \"***\",algorithm=AKAv1-MD5"},
      {"proxy-authenticate", "Digest ik=00a1,ck=\"b\\\"c\"",
       "Digest ik=***,ck=\"***\""},
      // A parameter the challenge's list does not show is masked whatever its name.
      {"WWW-Authenticate", "Digest nick=\"x\",ckx=1,ik=\"0011",
       "Digest nick=\"***\",ckx=***,ik=\"***"},
      {"Authorization", "Digest ik=\"0011\"", "Digest ik=\"0011\""},
  };
  for (const auto &c : cases)
    EXPECT_EQ(sipMsgUtilLogSafe(c.header, c.value.data(), c.value.size()), c.shown) << c.value;
  EXPECT_EQ(sipMsgUtilLogSafe(nullptr, "a", 1), "a");
}

// A header's values in the debug lines: each is read alone, so that an earlier value that ends
// inside an open quote or URI makes no tail of the next; a password a comma cut between two
// values of a list is masked in both.
TEST(SipMsgLogSafe, EachValueIsReadOnItsOwn) {
  const struct {
    const char *header;
    std::vector<std::string> values;
    std::string last;  // what the last value's line shows
  } cases[] = {
      {"Proxy-Authorization",
       {"Digest username=\"u\", uri=\"sip:u:pw", "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ=="},
       "Basic " + std::string(28, '*')},
      {"Contact", {"\"A", "<sip:user3:Pw3x@h>"}, "<sip:user3:****@h>"},
      {"Contact", {"sip:u:pa", "ss@h;expires=5"}, "**@h;expires=5"},
      {"Contact", {"sip:u@h:5060", "<sip:v@h>"}, "<sip:v@h>"},
  };
  for (const auto &c : cases) {
    std::vector<std::string> values = c.values;
    std::vector<SipMsgHdrValueCons> cells(values.size());
    for (size_t k = 0; k < values.size(); k++) {
      cells[k].mPrev = k > 0 ? &cells[k - 1] : nullptr;
      cells[k].mNext = k + 1 < values.size() ? &cells[k + 1] : nullptr;
      cells[k].mValue = {&values[k][0], static_cast<uint32_t>(values[k].size())};
    }
    SipMsgHeader rec{const_cast<char *>(c.header), static_cast<uint32_t>(cells.size()),
                     &cells.front(), &cells.back(), 0};
    EXPECT_EQ(sipMsgUtilLogSafeIn(&rec, &cells.back()), c.last) << c.values.front();
  }
}

// The dumps and the decoder's failure lines know a header's kind from the masker's rules alone:
// every challenge row's value has its keys masked, no other row's is touched, and the decoder
// reads its credentials and challenge PDUs as headers of those kinds (a row added is enough).
TEST(SipMsgLogSafe, KindsComeFromTheMaskersRules) {
  const std::string value = "Digest realm=\"r\", ik=\"0011\"";
  size_t count = 0;
  const ULogRule *rules = uLogRules(&count);
  size_t challenges = 0;
  for (size_t k = 0; k < count && rules[k].form == ULogForm::kHeader; k++) {
    const std::string name(rules[k].name);
    const bool challenge = rules[k].mask == ULogMask::kChallenge;
    challenges += challenge;
    EXPECT_EQ(sipMsgUtilLogSafe(name.c_str(), value.data(), value.size()),
              challenge ? "Digest realm=\"r\", ik=\"***\"" : value)
        << name;
  }
  EXPECT_NE(challenges, 0u);
  const SipMsgFactory *f = sipMsgFactoryReady();
  ASSERT_NE(f, nullptr);
  const char *const *named = f->mApGlb->mPduHeader;
  ASSERT_NE(named, nullptr);
  const auto maskOf = [](const char *header) {
    const ULogRule *r = header != nullptr ? uLogHeaderRule(header) : nullptr;
    return r != nullptr ? r->mask : ULogMask::kNothing;
  };
  EXPECT_EQ(maskOf(named[FS_DigestCredential_PDU]), ULogMask::kCredentials);
  EXPECT_EQ(maskOf(named[FS_DigestChallenge_PDU]), ULogMask::kChallenge);
}

// A parse record's listing, printed in one line: the values it shows of a Call-ID, a display name
// and a header that holds no secret stay whole, "a:b@c" forms included; a credential's secret, a
// URI's password and one in a quoted parameter (listed as a display name is) are masked as in any
// other line.
TEST(SipMsgTraceShown, ListingKeepsWhatHoldsNoSecret) {
  const std::string trace =
      "value Message ::\n{\n    mCallId 'sip:cid:1-2@h'\n      mDisplayName {\n"
      "        mQStr 'sip:nm:Home@Work'\n      }\n      mPrmName x\n      mPrmValue\n"
      "        mQStr 'sip:q:Pq5@h'\n"
      "      mUri 'sip:u:Pw9@h'\n      mExtHdr {\n        mHdrName Organization\n"
      "        mHdrValue 'sip:org:A@B'\n      }\n      mExtHdr {\n"
      "        mHdrName Authorization\n        mHdrValue 'Digest response=\"Rsp7\"'\n"
      "      }\n  mPayload2 'phone sip:ua:r9@lab'\n}\n";
  const struct {
    const char *header;  // the MValue's header, if any
    std::vector<std::string> whole;
    std::vector<std::string> gone;
  } cases[] = {
      {"User-Agent",
       {"'sip:cid:1-2@h'", "'sip:nm:Home@Work'", "'sip:org:A@B'", "'phone sip:ua:r9@lab'"},
       {"Pw9", "Rsp7", "Pq5"}},
      {"Proxy-Authorization", {"'sip:cid:1-2@h'"}, {"Pw9", "Rsp7", "r9@lab", "Pq5"}},
      {nullptr, {"'sip:cid:1-2@h'", "'sip:org:A@B'"}, {"Pw9", "Rsp7", "r9@lab", "Pq5"}},
  };
  for (const auto &c : cases) {
    qtest::LogCapture log(ulog::DEB3);
    sipMsgUtilTraceShown(trace.c_str(), c.header);
    ULOG(LIBPSM, DEB3, "mDecode : ###Trace\n%s", trace.c_str());
    const std::string &got = log.text();
    for (const std::string &w : c.whole) EXPECT_NE(got.find(w), std::string::npos) << w << got;
    for (const std::string &g : c.gone) EXPECT_EQ(got.find(g), std::string::npos) << g << got;
  }
}

}  // namespace sipcomtest

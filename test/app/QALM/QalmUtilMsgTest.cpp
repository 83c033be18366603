// The application's message helpers on decoded requests: own URIs and Routes for service legs,
// top Route removal and analysis, Request-Disposition, 100rel, the charging header texts, the
// Contact and iPhone rewrites for IPv4 and IPv6 tuples, the PBX rewrite and AS URIs.
#include <gtest/gtest.h>

#include <cstring>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "app/QALM/QalmUtil.h"
#include "cscf/CscfCom/CcSysParaShm.h"
#include "cscf/Vuv/BcmUtil.h"
#include "cscf/Vuv/DidUror.h"
#include "sim/sysparawriter/SysParaWriter.h"
#include "sip/SipCom/SipMsgApi.h"
#include "support/LogCapture.h"
#include "support/SysvIpc.h"

namespace {

// Fixture that owns what the tests decode: mTexts keeps the raw text of each message, mIds the
// handles to delete afterwards. A test builds a request with req() or msg(), runs one helper on it
// and reads the result back through values() or text(). The helpers are not handed mUror, yet the
// addresses and ports they write are the ones SetUp puts there.
class QalmMsgTest : public ::testing::Test {
 protected:
  // The two ports differ so that an expected URI shows which direction was used: 5070 belongs to
  // the originating side, 5080 to the terminating one. The context starts as originating, and a
  // test that switches mBcsmDir affects every later call on mCtx in that test.
  void SetUp() override {
    strcpy(mUror.mMyIP, "192.0.2.10");
    mUror.mMyIPVer = ipVer_v4;
    strcpy(mUror.mMyDomain, "scscf.ims.example.net");
    strcpy(mUror.mMyIP6, "2001:db8::10");
    strcpy(mUror.mMyIP6URI, "[2001:db8::10]");
    strcpy(mUror.mMyDomain_V6, "scscf6.ims.example.net");
    mUror.mMyOrigPort = 5070;
    mUror.mMyTermPort = 5080;
    mUror.mInstID = 2;
    mCtx.mCtxId = bcmUtilMakeBcmBcsmId(BCSM_TYPE_tr, 1, 2, 0x1234);
    mCtx.mBcsmDir = BCSM_DIR_originate;
  }
  void TearDown() override {
    // Messages go first, while the strings they were decoded from still exist; mTexts is destroyed
    // only with the fixture.
    for (SipMsgId id : mIds) sipMsgDelete(id);
    // The global pointer is cleared before the writer closes, so it never points at a closed
    // segment. Most tests never call sysPara(), so these steps must also work on a writer that was
    // not created and on an empty guard.
    gSysParaShm = nullptr;
    mSysPara.close();
    mGuard.reset();
  }
  // The system-parameter segment with the default home domain ims.example.net.
  void sysPara() {
    key_t key = qtest::sysvTestKey();
    // The guard exists before the segment is created, so TearDown still has it to release if the
    // ASSERT below ends this function early. Such an ASSERT leaves only sysPara(), and the calling
    // test carries on.
    mGuard.reset(new qtest::ShmGuard(key));
    ASSERT_TRUE(mSysPara.create(key, {1}));
    mSysPara.complete();
    // The setters below take just a record and no segment, so the global has to be in place before
    // they run.
    gSysParaShm = mSysPara.holder();
    R_CSCF_HOME_DOMAIN d;
    memset(&d, 0, sizeof(d));
    d.VCID = 1;
    strcpy(d.C_DOMAIN, "ims.example.net");
    d.C_DOMAIN_SHM_IDX = 1;
    ASSERT_EQ(cscfDHSetHomeDomain(&d), uTrue);
    R_CSCF_SYSTEM_INFO s;
    memset(&s, 0, sizeof(s));
    s.VCID = 1;
    s.C_SYSTEMINFO_TYPE = static_cast<B_systemInfoType>(1);
    strcpy(s.C_VALUE, "ims.example.net");
    ASSERT_EQ(cscfDHSetSystemInfo(&s), uTrue);
  }
  SipMsgId msg(const std::string &startLine, const std::string &extra = "",
               const std::string &to = "Bob <sip:bob@biloxi.example.com>") {
    // The extra headers land between CSeq and Content-Length, so a caller must end each of them
    // with its own CRLF or the next header would join it.
    mTexts.push_back(startLine +
                     "\r\n"
                     "Via: SIP/2.0/UDP pc33.atlanta.example.com;branch=z9hG4bKnashds8\r\n"
                     "Max-Forwards: 70\r\n"
                     "To: " +
                     to +
                     "\r\n"
                     "From: Alice <sip:alice@atlanta.example.com>;tag=1928301774\r\n"
                     "Call-ID: a84b4c76e66710@pc33.atlanta.example.com\r\n"
                     "CSeq: 1 SUBSCRIBE\r\n" +
                     extra + "Content-Length: 0\r\n\r\n");
    std::string &t = mTexts.back();
    // A function that returns a value cannot use ASSERT macros, so a failed decode is reported
    // with its text and the test continues with whatever id it has.
    SipMsgId id = 0;
    EXPECT_EQ(sipMsgDecode(&id, &t[0], static_cast<unsigned>(t.size())), sipRtn_OK) << t;
    mIds.push_back(id);
    return id;
  }
  SipMsgId req(const std::string &extra = "") {
    return msg("SUBSCRIBE sip:bob@biloxi.example.com SIP/2.0", extra);
  }
  // Gives one entry per header value, whether the values share a line or stand on lines of their
  // own. A failed count yields an empty vector, which the tests read as an absent header.
  static std::vector<std::string> values(SipMsgId id, const char *hdr) {
    unsigned n = 0;
    std::vector<std::string> out;
    if (sipMsgGetHdrValueCount(id, hdr, &n) != sipRtn_OK) return out;
    for (unsigned i = 0; i < n; ++i) {
      SipMsgHdrValue v = {};
      EXPECT_EQ(sipMsgGetHdrValue(id, hdr, &v, i), sipRtn_OK);
      // The value comes with a length, so the copy is bounded by that and does not look for a
      // terminator.
      out.emplace_back(v.mValue, v.mLength);
    }
    return out;
  }
  static std::string text(SipMsgId id) {
    // The buffer is shared by all calls, but the result is a copy, so a text taken before a change
    // can be compared with one taken after it.
    static char buff[65536];
    unsigned len = 0;
    EXPECT_EQ(sipMsgEncode(id, buff, sizeof(buff), &len), sipRtn_OK);
    return std::string(buff, len);
  }
  // Sets the packed leg number directly. The tests place the service leg number from bit 16
  // upward: 0x20102 is expected to come back as service leg 2, and 0x101 as a leg that is not a
  // service leg.
  static BcmLegID leg(uint32_t v) {
    BcmLegID l;
    l.value = v;
    return l;
  }
  // The user part this node writes for the context and leg.
  std::string userPart(Boolean svc, uint8_t legId) const {
    // Direction is read from mCtx at the time of the call, so a test must set mBcsmDir before
    // asking for the expected text. The instance number has to equal mUror.mInstID.
    BcmUserInfo i = {};
    i.mBcsmId = mCtx.mCtxId;
    i.mDir = mCtx.mBcsmDir;
    i.mInstId = 2;
    i.mSvcLeg = svc;
    i.mSvcLegId = legId;
    char buf[64];
    EXPECT_EQ(bcmSipMsgMakeUserInfo(&i, buf, sizeof(buf)), uTrue);
    return buf;
  }

  DidUror mUror;
  BcsmCtx mCtx = {};
  SimSysParaWriter mSysPara;
  std::unique_ptr<qtest::ShmGuard> mGuard;
  // A list, since decoding gets a pointer into the string: adding another element leaves earlier
  // strings where they are, while a growing vector could move them.
  std::list<std::string> mTexts;
  std::vector<SipMsgId> mIds;
};

// The field copies leave what snprintf left: cut at the field and at the precision, always
// terminated, bytes after the terminator untouched.
TEST(QalmTextTest, CopiesMatchSnprintf) {
  // Longer than every buffer and every precision used here, so both limits get exercised.
  const std::string longText(300, 'x');
  struct Case {
    const char *text;
    size_t max;
  } cases[] = {{"", 127},
               {"sip:a@b", 127},
               {"0123456789", 4},
               {longText.c_str(), 127},
               {longText.c_str(), 7},
               {"abc", 0},
               {"abcdefgh", 8}};
  // The smaller of field and precision decides. With an 8-byte field, "0123456789" at 4 gives
  // "0123", 300 x's at 127 give seven x's and the terminator, and "abcdefgh" at 8 loses its h.
  for (const Case &c : cases) {
    char want[8], got[8];
    // Both buffers start with the same filler and are compared over their full size, so a copy
    // that pads or writes beyond the terminator fails even when the strings agree.
    memset(want, '#', sizeof(want));
    memset(got, '#', sizeof(got));
    snprintf(want, sizeof(want), "%.*s", static_cast<int>(c.max), c.text);
    qalmCopyText(got, c.text, c.max);
    EXPECT_EQ(memcmp(want, got, sizeof(want)), 0) << c.text << " max " << c.max;
  }
  // The target holds 11 characters and a terminator. "sip:" plus "scscf.home1.net" is therefore
  // cut to "sip:scscf.h", and with the long text the closing bracket is lost, while "123456789"
  // fits whole.
  const char *joins[][3] = {{"sip:", "scscf.home1.net", ""},
                            {"<", "sip:a@b", ">"},
                            {"<", longText.c_str(), ">"},
                            {"", "", ""},
                            {"1234567", "8", "9"}};
  for (const auto &j : joins) {
    char want[12], got[12];
    memset(want, '#', sizeof(want));
    memset(got, '#', sizeof(got));
    snprintf(want, sizeof(want), "%s%s%s", j[0], j[1], j[2]);
    qalmJoinText(got, {j[0], j[1], j[2]});
    EXPECT_EQ(memcmp(want, got, sizeof(want)), 0) << j[0] << j[1] << j[2];
  }
}

TEST_F(QalmMsgTest, OwnUriAndRoutesForServiceLegs) {
  // Taken while the context is originating; the terminating expectation below builds its own user
  // part after the switch.
  const std::string svc = userPart(uTrue, 0);
  EXPECT_EQ(std::string(qalmUtilMakeMyURI(&mCtx, uTrue)), "<sip:" + svc + "@192.0.2.10:5070;lr>");
  mCtx.mBcsmDir = BCSM_DIR_terminate;
  EXPECT_EQ(std::string(qalmUtilMakeMyURI(&mCtx, uFalse)),
            "<sip:" + userPart(uFalse, 0) + "@192.0.2.10:5080;lr>");
  // The rest of the test expects port 5070 and the originating direction again.
  mCtx.mBcsmDir = BCSM_DIR_originate;
  {
    qtest::LogCapture log(ulog::MIN);
    EXPECT_STREQ(qalmUtilMakeMyURI(nullptr, uFalse), "");
    EXPECT_TRUE(log.has("<qalmUtilMakeMyURI> : pCTX is null"));
  }
  EXPECT_EQ(std::string(qalmUtilMakeMyURI_Dual_Iotl(&mCtx, uFalse, sipHostType_IPv4)),
            "<sip:" + userPart(uFalse, 0) + "@192.0.2.10:5070;lr;iotl=visitedA-homeA>");

  // Two service legs toward the first and third application server.
  IFCResType as = {};
  strcpy(as.mAsSipUri, "sip:as1.ims.example.net:5090");
  for (uint8_t n : {0, 2}) {
    SipMsgId id = req();
    // For n = 2 the leg value is 0x20102. The server's Route goes on top with its port kept and lr
    // and orig added; this node's own Route follows, carrying the service leg number in its user
    // part.
    ASSERT_EQ(qalmMsgAddRoute4AS(id, &mCtx, leg(0x2u | 1u << 8 | uint32_t{n} << 16), &as), uTrue);
    const std::vector<std::string> routes = values(id, "Route");
    ASSERT_EQ(routes.size(), 2u);
    EXPECT_EQ(routes[0], "<sip:as1.ims.example.net:5090;lr;orig>");
    EXPECT_EQ(routes[1], "<sip:" + userPart(uTrue, n) + "@192.0.2.10:5070;lr>");
    // The server sends it back with only this node's Route: the request names the context.
    ASSERT_EQ(sipMsgDelValue(id, sipMsgPDU_Route, 0), sipRtn_OK);
    BcmUserInfo info = {};
    // Starts as uTrue so that the uFalse expected below proves the call wrote it: this node's own
    // Route has no orig parameter.
    Boolean isOrig = uTrue;
    ASSERT_EQ(qalmMsgAnaylzeTopRoute(id, &info, &isOrig), uTrue);
    EXPECT_EQ(info.mBcsmId, mCtx.mCtxId);
    EXPECT_EQ(info.mDir, BCSM_DIR_originate);
    EXPECT_EQ(info.mInstId, 2);
    EXPECT_EQ(info.mSvcLeg, uTrue);
    EXPECT_EQ(info.mSvcLegId, n);
    EXPECT_EQ(isOrig, uFalse);
  }
  SipMsgId id = req();
  // Leg 0x101 is not a service leg, so the expected user part has the flag off and leg number 0,
  // unlike the Routes above.
  ASSERT_EQ(qalmMsgAddRecRoute(id, &mCtx, leg(0x101)), uTrue);
  EXPECT_EQ(values(id, "Record-Route"),
            std::vector<std::string>{"<sip:" + userPart(uFalse, 0) + "@192.0.2.10:5070;lr>"});
}

TEST_F(QalmMsgTest, TopRouteRemovedOnlyWhenItNamesThisNode) {
  struct Case {
    const char *mRoute;
    bool mRemoved;
  };
  // A host matches this node by domain name or address, IPv4 or IPv6, without a port or with one
  // of its two own ports. Port 5060 is not among them, and the name comparison is case-sensitive,
  // so SCSCF in capitals stays.
  const Case cases[] = {
      {"<sip:scscf.ims.example.net;lr>", true},
      {"<sip:192.0.2.10:5080;lr>", true},
      {"<sip:192.0.2.10:5070;lr>", true},
      {"<sip:[2001:db8::10];lr>", true},
      {"<sip:scscf6.ims.example.net:5080;lr>", true},
      {"<sip:scscf.ims.example.net:5060;lr>", false},
      {"<sip:SCSCF.ims.example.net;lr>", false},
      {"<sip:other.ims.example.net;lr>", false},
  };
  for (const Case &c : cases) {
    // A second Route follows in each case, so one value left means only the top one was taken, and
    // two mean nothing was touched.
    SipMsgId id = req(std::string("Route: ") + c.mRoute + ", <sip:next.example.net;lr>\r\n");
    qalmMsgChkTopRoute(id);
    EXPECT_EQ(values(id, "Route").size(), c.mRemoved ? 1u : 2u) << c.mRoute;
  }
  SipMsgId none = req();
  qalmMsgChkTopRoute(none);
  EXPECT_TRUE(values(none, "Route").empty());
}

TEST_F(QalmMsgTest, TopRouteAnalysisPresets) {
  BcmUserInfo info;
  // The filler shows that direction, context id, instance and service flag are written even when
  // there is no Route to read them from.
  memset(&info, 0x5a, sizeof(info));
  // A marker that is neither answer the function gives, so leaving isOrig alone can be told from
  // writing uFalse.
  Boolean isOrig = static_cast<Boolean>(7);
  ASSERT_EQ(qalmMsgAnaylzeTopRoute(req(), &info, &isOrig), uTrue);
  EXPECT_EQ(info.mDir, BCSM_DIR_terminate);
  EXPECT_EQ(info.mBcsmId, 0u);
  EXPECT_EQ(info.mInstId, 0);
  EXPECT_EQ(info.mSvcLeg, uFalse);
  EXPECT_EQ(isOrig, static_cast<Boolean>(7));  // untouched without Route
  // This Route has no user part of this node, so the context id stays 0; the orig parameter alone
  // turns the direction to originating.
  ASSERT_EQ(qalmMsgAnaylzeTopRoute(req("Route: <sip:as1.example.net;lr;orig>\r\n"), &info, &isOrig),
            uTrue);
  EXPECT_EQ(info.mDir, BCSM_DIR_originate);
  EXPECT_EQ(info.mBcsmId, 0u);
  EXPECT_EQ(isOrig, uTrue);
  // The same info still says originating from the previous call, so getting terminating back shows
  // the presets are applied anew on each call. A null isOrig is accepted.
  ASSERT_EQ(qalmMsgAnaylzeTopRoute(req("Route: <sip:as1.example.net;lr>\r\n"), &info, nullptr),
            uTrue);
  EXPECT_EQ(info.mDir, BCSM_DIR_terminate);
  // A zero message id or a null info is refused, unlike the null isOrig above.
  EXPECT_EQ(qalmMsgAnaylzeTopRoute(0, &info, nullptr), uFalse);
  EXPECT_EQ(qalmMsgAnaylzeTopRoute(req(), nullptr, nullptr), uFalse);
}

TEST_F(QalmMsgTest, RequestDispositionAnd100rel) {
  struct Case {
    const char *mHdr;
    QalmForkType mWant;
  };
  // Tokens are compared whole and need not come first: "proxy, parallel" gives parallel, while
  // "no-forking" is not taken for "no". A token that says nothing about forking gives the same
  // answer as a missing header.
  const Case cases[] = {
      {"Request-Disposition: proxy, parallel\r\n", qalmFork_Parallel},
      {"Request-Disposition: no\r\n", qalmFork_NoFork},
      {"Request-Disposition: sequential\r\n", qalmFork_Sequential},
      {"Request-Disposition: cancel\r\n", qalmFork_NotDefined},
      {"Request-Disposition: no-forking\r\n", qalmFork_NotDefined},
      {"", qalmFork_NotDefined},
  };
  for (const Case &c : cases) EXPECT_EQ(qalmMsgGetForkType(req(c.mHdr)), c.mWant) << c.mHdr;

  // Two 100rel values stand side by side because removing the first shifts the second into its
  // place; a loop that simply stepped on would skip it. The other option tags must survive in both
  // headers.
  SipMsgId id = req("Require: 100rel, 100rel, precondition\r\nSupported: timer, 100rel\r\n");
  qalmMsgRemove100rel(id);
  EXPECT_EQ(values(id, "Require"), std::vector<std::string>{"precondition"});
  EXPECT_EQ(values(id, "Supported"), std::vector<std::string>{"timer"});
  SipMsgId plain = req();
  qalmMsgRemove100rel(plain);
  EXPECT_TRUE(values(plain, "Require").empty());
}

TEST_F(QalmMsgTest, HeaderTests) {
  SipMsgId id =
      req("P-ZQ-Auth: 1\r\nUser-Agent: Mozilla (iPhone; iOS 17)\r\n"
          "P-Access-Network-Info: 3GPP-E-UTRAN-FDD; utran-cell-id-3gpp=2340100000000000\r\n"
          "Allow: INVITE\r\nAllow: ACK\r\n");
  // The presence of P-ZQ-Auth is what separates this request from the second one below, which
  // lacks it and gives uFalse.
  EXPECT_EQ(qalmMsgIsInitialReg(id), uTrue);
  EXPECT_EQ(IsIphone(id), uTrue);
  EXPECT_EQ(qalmMsgHaveHdr(id, "Allow"), uTrue);
  // One call removes both Allow lines, not just the first.
  qalmMsgRemoveHdr(id, "Allow");
  EXPECT_EQ(qalmMsgHaveHdr(id, "Allow"), uFalse);
  EXPECT_EQ(qalmMsgHaveHdr(id, nullptr), uFalse);
  char ani[128];
  ASSERT_EQ(qalmUtilGetPPAccessNetworkInfo(id, ani), uTrue);
  EXPECT_STREQ(ani, "3GPP-E-UTRAN-FDD; utran-cell-id-3gpp=2340100000000000");

  // The lower-case "iphone" is not recognised, so that test is case-sensitive. The 300-character
  // access network text is cut to 127 to fit the 128-byte buffer with its terminator.
  SipMsgId other =
      req("User-Agent: iphone\r\nP-Access-Network-Info: " + std::string(300, 'x') + "\r\n");
  EXPECT_EQ(qalmMsgIsInitialReg(other), uFalse);
  EXPECT_EQ(IsIphone(other), uFalse);
  ASSERT_EQ(qalmUtilGetPPAccessNetworkInfo(other, ani), uTrue);
  EXPECT_EQ(std::string(ani), std::string(127, 'x'));
  // When the header is missing, the caller's buffer keeps its old content, so the return value has
  // to be checked before the text is used.
  strcpy(ani, "kept");
  EXPECT_EQ(qalmUtilGetPPAccessNetworkInfo(req(), ani), uFalse);
  EXPECT_STREQ(ani, "kept");
  EXPECT_EQ(qalmUtilGetPPAccessNetworkInfo(0, ani), uFalse);
}

TEST_F(QalmMsgTest, ChargingHeaderTexts) {
  CscfChrgAddr a = {};
  // Only the secondary collection function is set here, and it takes the place of the empty
  // primary one.
  strcpy(a.mSecChrgCollFnc, "ccf2.home.net");
  EXPECT_STREQ(qalmUtilMakePCFA(&a), "ccf=ccf2.home.net");
  a = {};
  strcpy(a.mPriEvtChrgFnc, "ecf1.home.net");
  // Quotes already in the configured value are carried through, neither added nor stripped.
  strcpy(a.mPriChrgCollFnc, "\"ccf1\"");
  EXPECT_STREQ(qalmUtilMakePCFA(&a), "ecf=ecf1.home.net; ccf=\"ccf1\"");
  a = {};
  EXPECT_STREQ(qalmUtilMakePCFA(&a), "");
  EXPECT_STREQ(qalmUtilMakePCFA(nullptr), "");
  // Fields without their NUL: read within them, the text cut at 255.
  memset(&a, 'A', sizeof(a));
  // The structure has no zero byte at all, so each field must be read by its size.
  EXPECT_EQ(strlen(qalmUtilMakePCFA(&a)), 255u);

  EXPECT_STREQ(qalmUtilMakePCV("abc123", "home1.net", nullptr),
               "icid-value=\"abc123\"; orig-ioi=\"home1.net\"");
  EXPECT_STREQ(qalmUtilMakePCV("abc123", nullptr, "home2.net"),
               "icid-value=\"abc123\"; term-ioi=\"home2.net\"");
  // Without the first value the whole text is empty, even though both ioi values are given; a
  // missing ioi merely leaves its own part out.
  EXPECT_STREQ(qalmUtilMakePCV(nullptr, "x", "y"), "");
}

TEST_F(QalmMsgTest, ContactRewrites) {
  // The tuples carry an address type and a host but no port. The 5080 in every expected Contact is
  // therefore mMyTermPort, and the brackets around the IPv6 address are added by the rewrite.
  SipTpInfo v4 = {}, v6 = {};
  v4.mLocalAddr.mHost.mType = sipHostType_IPv4;
  strcpy(v4.mLocalAddr.mHost.mValue, "192.0.2.10");
  v6.mLocalAddr.mHost.mType = sipHostType_IPv6;
  strcpy(v6.mLocalAddr.mHost.mValue, "2001:db8::10");
  // Holds a third push parameter, pn-provider, which is not carried into the new URI; pn-prid and
  // pn-type are.
  const std::string pnContact =
      "<sip:alice@198.51.100.1:5060;pn-prid=ab12cd;pn-provider=apns;pn-type=voip>;expires=600";
  struct Case {
    const char *mName;
    const std::string mContact;
    const SipTpInfo *mTp;
    bool mIphone;
    const char *mWant;
  };
  // The user part goes, and what follows the closing bracket stays as it was. In the iPhone form
  // the push parameters are kept only as a pair: if either is missing or empty, neither appears.
  const Case cases[] = {
      {"plain v4", "<sip:alice@198.51.100.1:5060>;expires=600", &v4, false,
       "<sip:192.0.2.10:5080>;expires=600"},
      {"plain v6", "<sip:alice@198.51.100.1:5060>;expires=600", &v6, false,
       "<sip:[2001:db8::10]:5080>;expires=600"},
      {"iphone v4", pnContact, &v4, true,
       "<sip:192.0.2.10:5080;pn-prid=ab12cd;pn-type=voip>;expires=600"},
      {"iphone v6", pnContact, &v6, true,
       "<sip:[2001:db8::10]:5080;pn-prid=ab12cd;pn-type=voip>;expires=600"},
      {"iphone without pn-type", "<sip:alice@h;pn-prid=ab12cd>;expires=600", &v4, true,
       "<sip:192.0.2.10:5080>;expires=600"},
      // Push parameters are the URI's own, by their exact names, whole: a header parameter, a
      // display name or another parameter holding the text gives none.
      {"iphone, tokens as header parameters", "<sip:alice@h>;pn-prid=hdr;pn-type=voip", &v4,
       true, "<sip:192.0.2.10:5080>;pn-prid=hdr;pn-type=voip"},
      {"iphone, tokens in the display name",
       "\"pn-prid=d;pn-type=voip\" <sip:alice@h>;expires=600", &v4, true,
       "<sip:192.0.2.10:5080>;expires=600"},
      {"iphone, a name ending in pn-prid", "<sip:alice@h;xpn-prid=no;pn-type=voip>;expires=600",
       &v4, true, "<sip:192.0.2.10:5080>;expires=600"},
      {"iphone, pn-prid without a value", "<sip:alice@h;pn-prid=;pn-type=voip>;expires=600",
       &v4, true, "<sip:192.0.2.10:5080>;expires=600"},
      {"iphone, a URI header holding pn-prid=",
       "<sip:alice@h;pn-type=voip?x=pn-prid%3Dno>;expires=600", &v4, true,
       "<sip:192.0.2.10:5080>;expires=600"},
      {"iphone, a header parameter after a URI's tokens",
       "<sip:alice@h;pn-prid=uri;pn-type=fcm>;pn-prid=hdr;+sip.instance=\"<urn:uuid:1>\"", &v4,
       true, "<sip:192.0.2.10:5080;pn-prid=uri;pn-type=fcm>;pn-prid=hdr;+sip.instance=\"<urn:uuid:1>\""},
      {"iphone, a display name with >; before the URI",
       "\"a>;b\" <sip:alice@h;pn-prid=t1;pn-type=voip>;expires=60", &v4, true,
       "<sip:192.0.2.10:5080;pn-prid=t1;pn-type=voip>;expires=60"},
      {"iphone, names in any case", "<sip:alice@h;PN-PRID=T2;Pn-Type=apns>;expires=60", &v4,
       true, "<sip:192.0.2.10:5080;PN-PRID=T2;Pn-Type=apns>;expires=60"},
  };
  for (const Case &c : cases) {
    // Two old Contacts are present, so a single expected value proves that both were replaced.
    SipMsgId id = req("Contact: <sip:old@198.51.100.1>\r\nContact: <sip:old2@198.51.100.1>\r\n");
    auto fn = c.mIphone ? qalmUtilChgContactIphone : qalmUtilChgContact;
    ASSERT_EQ(fn(id, c.mContact.c_str(), c.mTp), uTrue) << c.mName;
    EXPECT_EQ(values(id, "Contact"), std::vector<std::string>{c.mWant}) << c.mName;
  }
  // Without header parameters the Contact stays as it was.
  SipMsgId id = req("Contact: <sip:old@198.51.100.1>\r\n");
  const std::string before = text(id);
  EXPECT_EQ(qalmUtilChgContact(id, "<sip:alice@198.51.100.1:5060>", &v4), uFalse);
  EXPECT_EQ(qalmUtilChgContactIphone(id, "<sip:alice@h;pn-prid=a;pn-type=b>", &v4), uFalse);
  EXPECT_EQ(text(id), before);
  EXPECT_EQ(qalmUtilChgContact(0, "<sip:a@h>;x", &v4), uFalse);
  EXPECT_EQ(qalmUtilChgContact(id, nullptr, &v4), uFalse);
  // Long tokens and header parameters are carried whole, never cut (they were at 127 and at
  // 1,023 in all).
  for (size_t token : {127u, 128u, 700u}) {
    SCOPED_TRACE(token);
    // The first two lengths sit on either side of 127, and the header parameter exceeds 1,023 by
    // itself.
    const std::string longContact = "<sip:alice@h;pn-prid=" + std::string(token, 'p') +
                                    ";pn-type=voip>;x=" + std::string(1100, 'y');
    SipMsgId big = req();
    ASSERT_EQ(qalmUtilChgContactIphone(big, longContact.c_str(), &v4), uTrue);
    EXPECT_EQ(values(big, "Contact"),
              std::vector<std::string>{"<sip:192.0.2.10:5080;pn-prid=" + std::string(token, 'p') +
                                       ";pn-type=voip>;x=" + std::string(1100, 'y')});
  }
}

TEST_F(QalmMsgTest, PbxRewrite) {
  // The rewritten To takes its host from the home domain stored here, since a tel URI has none.
  sysPara();
  struct Case {
    const char *mTo;
    const char *mWant;
  };
  // The global number loses +82 and gains a leading 0: +821012345678 becomes 01012345678. The
  // brackets remain where a header parameter follows and are dropped where none does. A To that is
  // already a sip URI is left alone.
  const Case cases[] = {
      {"<tel:+821012345678>;tag=t1", "<sip:01012345678@ims.example.net>;tag=t1"},
      {"<tel:5551234>", "sip:5551234@ims.example.net"},
      {"Bob <sip:bob@biloxi.example.com>", "Bob <sip:bob@biloxi.example.com>"},
  };
  for (const Case &c : cases) {
    SipMsgId id = msg("INVITE sip:bob@biloxi.example.com SIP/2.0", "", c.mTo);
    ASSERT_EQ(qalmMsgChg4PBX(id, "sip:pbx-user@ims.example.net"), uTrue) << c.mTo;
    std::string t = text(id);
    // A search limited to position 0 tests that the encoded text starts with the new request line,
    // which changes whatever kind of To the request has.
    EXPECT_EQ(t.rfind("INVITE sip:pbx-user@ims.example.net SIP/2.0\r\n", 0), 0u) << t;
    EXPECT_EQ(values(id, "To"), std::vector<std::string>{c.mWant}) << c.mTo;
  }
  // A global number whose local form does not fit stays the user part as it was.
  const std::string longNum = "+1" + std::string(61, '5');
  SipMsgId id = msg("INVITE sip:bob@biloxi.example.com SIP/2.0", "", "<tel:" + longNum + ">");
  ASSERT_EQ(qalmMsgChg4PBX(id, "sip:pbx-user@ims.example.net"), uTrue);
  EXPECT_EQ(values(id, "To"), std::vector<std::string>{"sip:" + longNum + "@ims.example.net"});
  // A null or undecodable target URI is refused.
  EXPECT_EQ(qalmMsgChg4PBX(req(), nullptr), uFalse);
  EXPECT_EQ(qalmMsgChg4PBX(req(), "not a uri <<"), uFalse);
}

TEST_F(QalmMsgTest, ApplicationServerAndIdentityUris) {
  char out[128];
  // Port and parameters are dropped, and so is an existing user part unless a new one replaces it.
  // An empty user counts like a null one, and a bare host name gets the sip scheme.
  ASSERT_EQ(qalmUtilMakeURI(out, "sip:as1.ims.example.net:5090;lr", nullptr), uTrue);
  EXPECT_STREQ(out, "sip:as1.ims.example.net");
  ASSERT_EQ(qalmUtilMakeURI(out, "sip:old@as1.ims.example.net", "svc-7"), uTrue);
  EXPECT_STREQ(out, "sip:svc-7@as1.ims.example.net");
  ASSERT_EQ(qalmUtilMakeURI(out, "as2.ims.example.net", ""), uTrue);
  EXPECT_STREQ(out, "sip:as2.ims.example.net");
  EXPECT_EQ(qalmUtilMakeURI(out, nullptr, nullptr), uFalse);
  EXPECT_STREQ(qalmUtilGetDomain("sip:bob@biloxi.example.com:5060"), "biloxi.example.com");
  // Text that cannot be decoded as a URI comes back as it was given.
  EXPECT_STREQ(qalmUtilGetDomain("<<x"), "<<x");

  SipMsgId id = msg("MESSAGE sip:bob@biloxi.example.com:5062;transport=udp SIP/2.0",
                    "P-Asserted-Identity: \"Alice\" <sip:alice@atlanta.example.com:5060>\r\n");
  char puid[128];
  // The direction picks the source of the identity: the Request-URI for the terminating side,
  // P-Asserted-Identity for the originating one. Port, parameters and display name are left out of
  // both.
  mCtx.mBcsmDir = BCSM_DIR_terminate;
  ASSERT_EQ(qalmMsgGetPUID(id, puid, &mCtx), uTrue);
  EXPECT_STREQ(puid, "sip:bob@biloxi.example.com");
  mCtx.mBcsmDir = BCSM_DIR_originate;
  ASSERT_EQ(qalmMsgGetPUID(id, puid, &mCtx), uTrue);
  EXPECT_STREQ(puid, "sip:alice@atlanta.example.com");
  // With no P-Asserted-Identity the call fails and also empties the buffer, so the identity from
  // the previous call cannot be mistaken for a new one.
  EXPECT_EQ(qalmMsgGetPUID(req(), puid, &mCtx), uFalse);
  EXPECT_STREQ(puid, "");
  mCtx.mBcsmDir = BCSM_DIR_terminate;
  // A response has no Request-URI to take the identity from.
  EXPECT_EQ(qalmMsgGetPUID(msg("SIP/2.0 200 OK"), puid, &mCtx), uFalse);
}

// The Request-URI as the start line holds it: every parameter, whatever its length; nothing for
// a response or no message; the line as last written.
TEST_F(QalmMsgTest, RequestUriAsTheStartLineHoldsIt) {
  // Long enough to show that no fixed parameter size cuts the text.
  const std::string longUri = "tel:+15551234;npdi;rn=+15559999;x-" + std::string(300, 'a') + "=1";
  const struct {
    std::string line, uri;
  } cases[] = {
      {"INVITE tel:+15551234;npdi;rn=+15559999;ext=22;isub=%AB SIP/2.0",
       "tel:+15551234;npdi;rn=+15559999;ext=22;isub=%AB"},
      {"MESSAGE sip:+15551234;npdi@biloxi.example.com;user=phone;foo=bar SIP/2.0",
       "sip:+15551234;npdi@biloxi.example.com;user=phone;foo=bar"},
      {"INVITE " + longUri + " SIP/2.0", longUri},
      {"SIP/2.0 200 OK", ""},
  };
  for (const auto &k : cases) EXPECT_EQ(qalmUtilReqUriText(msg(k.line)), k.uri) << k.line;
  EXPECT_EQ(qalmUtilReqUriText(0), "");
  SipMsgId id = msg("INVITE tel:+15551234;ext=22 SIP/2.0");
  // The URI is changed after decoding, so reading it again must give the new one and not the text
  // that was first parsed.
  ASSERT_EQ(bcmSipMsgChgReqURI(id, "sip:+15551234@biloxi.example.com;user=phone"), uTrue);
  EXPECT_EQ(qalmUtilReqUriText(id), "sip:+15551234@biloxi.example.com;user=phone");
}

// The served identity of a request in each spelling RFC 3261 19.1.4 makes equal is the one the
// stores hold, on both sides; a spelling it keeps apart stays apart.
TEST_F(QalmMsgTest, ServedIdentityIsOneForEverySpellingEqualToIt) {
  // Escapes of ordinary characters are undone, %75 being u, and the host goes to lower case. The
  // user part keeps its case, and %3B stays escaped because a bare semicolon is a reserved
  // character with a different meaning there.
  const struct {
    const char *uri, *puid;
  } cases[] = {
      {"sip:user4@home.test", "sip:user4@home.test"},
      {"sip:user4@HOME.TEST", "sip:user4@home.test"},
      {"sip:%75ser4@home.test", "sip:user4@home.test"},
      {"sip:%75%73%65%72%34@Home.Test:5060;user=ip", "sip:user4@home.test"},
      {"SIP:user4@home.test;transport=tcp", "sip:user4@home.test"},
      {"sip:User4@home.test", "sip:User4@home.test"},
      {"sip:user%3B4@home.test", "sip:user%3B4@home.test"},
  };
  char puid[128];
  for (const auto &c : cases) {
    SCOPED_TRACE(c.uri);
    // The same spelling is put in both places an identity is read from, so one expected value
    // serves both directions.
    SipMsgId id = msg(std::string("OPTIONS ") + c.uri + " SIP/2.0",
                      std::string("P-Asserted-Identity: <") + c.uri + ">\r\n");
    for (B_bcsmDir dir : {BCSM_DIR_terminate, BCSM_DIR_originate}) {
      mCtx.mBcsmDir = dir;
      ASSERT_EQ(qalmMsgGetPUID(id, puid, &mCtx), uTrue);
      EXPECT_STREQ(puid, c.puid);
    }
  }
}

}  // namespace

// Peer-message lengths and printers: the Cx texts from filled bodies (bounded for bodies with
// counts past their arrays and unterminated texts, authentication vectors without secrets) and
// the SIP trace lines with AKA keys masked.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "cscf/Vuv/BcmUtilMsg.h"
#include "support/LogCapture.h"

namespace {

// Checks the length tables, the Cx printers and the SIP trace log by filling message bodies and
// comparing the resulting text. Bodies start as zeroed heap objects, and bcmUtilMsgTestPut fills
// single text fields, so anything a test does not set prints as 0 or as empty parentheses.
// STR_CxMsg picks the layout from the message id, so the id passed must match the body, or the
// body must be at least as large as that layout. The trace tests build their input with traceOf
// and read the outcome through a LogCapture, whose mask decides what is recorded.
template <class T>
std::unique_ptr<T> bcmUtilMsgTestZeroed() {
  std::unique_ptr<T> p(new T);
  // Clears padding and unused union members as well, which value by value assignment would not
  // promise.
  memset(static_cast<void *>(p.get()), 0, sizeof(T));
  return p;
}
// N is deduced from the array, so a pointer cannot be passed by mistake. Text longer than N - 1 is
// cut and the NUL is written in either case; bytes after it keep their old content.
template <size_t N>
void bcmUtilMsgTestPut(char (&f)[N], const char *s) {
  size_t n = strnlen(s, N - 1);
  memcpy(f, s, n);
  f[n] = '\0';
}

// Pins the body size for each message id. A changed structure layout shows up here as a different
// number, for example 29728 for 0x2950bca.
TEST(BcmUtilMsgTest, BodyLengths) {
  const struct {
    uint32_t mId;
    uint32_t mLen;
  } cx[] = {{0x1950bc9, 552},  {0x2950bc9, 1776}, {0x1950bca, 4544}, {0x2950bca, 29728},
            {0x1950bcb, 2736}, {0x2950bcb, 32},   {0x1950bcc, 4256}, {0x2950bcc, 2080},
            {0x1950bcd, 168},  {0x2950bcd, 1928}, {0x1950bce, 7144}, {0x2950bce, 32},
            {0x1950bcf, 840},  {0x2950bcf, 2472}, {0x1950bd0, 0},    {0x1950bd1, 0},
            {0x2950bd0, 0},    {0x2950bd1, 0},    {0x1950bc8, 0}};
  {
    qtest::LogCapture log;
    for (const auto &c : cx) EXPECT_EQ(bcmUtilGetCxMsgLen(c.mId), c.mLen) << std::hex << c.mId;
    // The Cx lookup stays silent even for the ids that yield 0, unlike the Nrc lookup below, which
    // logs an id it does not know.
    EXPECT_EQ(log.text(), "");
  }
  const struct {
    uint32_t mId;
    uint32_t mLen;
  } nrc[] = {{0x1950e2e, 3320}, {0x1950e30, 3744}, {0x1950e32, 88},
             {0x2950e2e, 2176}, {0x2950e30, 2496}, {0x2950e32, 96}};
  for (const auto &c : nrc) EXPECT_EQ(bcmUtilGetNrcMsgLen(c.mId), c.mLen) << std::hex << c.mId;
  qtest::LogCapture log(ulog::MIN);
  // 0x1950e2f lies between two known request ids, so this also shows that the lookup goes by exact
  // id and not by range.
  EXPECT_EQ(bcmUtilGetNrcMsgLen(0x1950e2f), 0u);
  EXPECT_TRUE(log.has("<bcmUtilGetNrcMsgLen> : unknown nrc msgId(1950e2f)")) << log.text();
  EXPECT_STREQ(STR_NrcMsg(0x1950e2e, nullptr), "TODO");
}

TEST(BcmUtilMsgTest, EveryCxIdPrintsItsLine) {
  // One allocation serves each id in the table: with the largest size no printer reads past its
  // end, and with all bytes zero it does not matter which layout is laid over it.
  auto body = bcmUtilMsgTestZeroed<CSCF_rsCxRegNotifyStruct>();  // the largest body
  const struct {
    uint32_t mId;
    const char *mText;
  } cases[] = {
      {0x1950bc9,
       "CSCF_rqCxUserRegStatus Domain(0) CallID(0) PUID() VNID() PRID() AuthorType(0) "
       "Trc(0:0)"},
      {0x1950bca,
       "CSCF_rqCxRegNotify Domain(0) CallID(0) Assign(0) DataAvail(0) ServerName() "
       "PUID() Trc(0:0)"},
      {0x1950bcb,
       "CSCF_rqCxDeRegNotify Domain(0) CallID(0) Assign(0) ServerName() PUIDCnt(0) "
       "Trc(0:0)"},
      {0x1950bcc,
       "CSCF_rqCxNetworkDereg TrsID(0) PUIDCnt(0) PRID() DeregReason(0) AssocURICnt(0) "
       "Trc(0:0)"},
      {0x1950bcd,
       "CSCF_rqCxUserLocation Domain(0) CallID(0) PUID() IsOrig(0) AuthorType(0) "
       "Trc(0:0)"},
      {0x1950bce, "CSCF_rqCxUserProfileUpdate TrsID(0) PRID() ServerName()  Trc(0:0)"},
      {0x1950bcf,
       "CSCF_rqCxAuthentication Domain(0) CallID(0) PUID() PRID() AuthData(0) "
       "ServerName() Method() Trc(0:0)"},
      {0x1950bd0, "CSCF_rqCxOamDeReg TrsId(0) PUID() PRID()"},
      {0x1950bd1, "CSCF_rqCxOamReReg TrsId(0) PUID() PRID()"},
      {0x2950bc9, "CSCF_rsCxUserRegStatus CallID(0) Result(0) CscfFailCode(0) Trc(0:0)"},
      {0x2950bca,
       "CSCF_rsCxRegNotify CallID(0) Result(0) CscfFailCode(0) AssocCnt(0) PECF() "
       "SECF() PCCF() SCCF() Trc(0:0)"},
      {0x2950bcb, "CSCF_rsCxDeRegNotify CallID(0) Result(0) CscfFailCode(0) Trc(0:0)"},
      {0x2950bcc,
       "CSCF_rsCxNetworkDereg TrsId(0) Result(0) CscfFailCode(0) AssocURICnt(0) "
       "Trc(0:0)"},
      {0x2950bcd,
       "CSCF_rsCxUserLocation CallID(0) Result(0) CscfFailCode(0) "
       "Trc(0 0 0 0 0 0 0 0 0 0 )"},
      {0x2950bce, "CSCF_rsCxUserProfileUpdate TrsId(0) Result(0) CscfFailCode(0) Trc(0:0)"},
      {0x2950bd0, "CSCF_rsCxOamDeReg TrsId(0) Result(0) CscfFailCode(0)"},
      {0x2950bd1, "CSCF_rsCxOamReReg TrsId(0) Result(0) CscfFailCode(0)"},
  };
  // The text is compared before the next call, since the printer may write the next message into
  // the same buffer.
  for (const auto &c : cases) EXPECT_STREQ(STR_CxMsg(c.mId, body.get()), c.mText);
  // An unknown id leaves the last text where it was.
  const char *last = STR_CxMsg(0x2950bd1, body.get());
  // 0x2950bd2 is one past the last response id in the table.
  EXPECT_STREQ(STR_CxMsg(0x2950bd2, body.get()), "UNKNOWN");
  EXPECT_STREQ(last, "CSCF_rsCxOamReReg TrsId(0) Result(0) CscfFailCode(0)");
}

// Shows what makes each optional part appear: flags in bit_mask for single fields and the
// restoration block, counts for arrays. Plain fields are printed whether they are set or not.
TEST(BcmUtilMsgTest, FilledBodies) {
  auto rq = bcmUtilMsgTestZeroed<CSCF_rqCxRegNotifyStruct>();
  rq->mDomainID = 3;
  // Call ids are printed in hex without a prefix, so this one reads 1a2b.
  rq->mCallID = 0x1a2b;
  rq->mAssignType = cscfAssignType_RegAssign;
  rq->mUserDataAvail = uTrue;
  bcmUtilMsgTestPut(rq->mServerName, "sip:scscf.home.net");
  bcmUtilMsgTestPut(rq->mPUID, "sip:alice@home.net");
  // Without these flags the PRID and the restoration block are left out, even if their fields are
  // filled.
  rq->bit_mask = CX_RQREG_PRID | CX_RQREG_RESTORINFO;
  bcmUtilMsgTestPut(rq->mPRID, "alice@home.net");
  bcmUtilMsgTestPut(rq->mRestorInfo.mPath, "<sip:pcscf.visited.net;lr>");
  // The restoration block has a mask of its own; the SubsInfo line depends on this inner flag, not
  // on the outer one.
  rq->mRestorInfo.bit_mask = CSCF_RESTOR_SUBS_INFO;
  bcmUtilMsgTestPut(rq->mRestorInfo.mSubsInfo.mCallID, "c1");
  rq->mTrcJob.mask = 2;
  rq->mTrcJob.callKey = 9;
  EXPECT_STREQ(STR_CxMsg(CSCF_rqCxRegNotify, rq.get()),
               "CSCF_rqCxRegNotify Domain(3) CallID(1a2b) Assign(1) DataAvail(1) "
               "ServerName(sip:scscf.home.net) PUID(sip:alice@home.net) PRID(alice@home.net)\n"
               "Restoration : PRID() Path(<sip:pcscf.visited.net;lr>) Contact()\n"
               "\tSubsInfo : Call-ID(c1) From() To() RR() Contact() Trc(2:9)");

  auto rs = bcmUtilMsgTestZeroed<CSCF_rsCxRegNotifyStruct>();
  // The count decides how many URIs are printed, here #0 and #1; the rest of the array is not
  // shown.
  rs->mAssocURICnt = 2;
  bcmUtilMsgTestPut(rs->mAssocURI[0], "sip:a@h");
  bcmUtilMsgTestPut(rs->mAssocURI[1], "tel:+1");
  bcmUtilMsgTestPut(rs->mChrgAddr.mPriEvtChrgFnc, "ecf1");
  rs->mRestorInfoCnt = 1;
  bcmUtilMsgTestPut(rs->mRestorInfo[0].mPRID, "p");
  // In this response the trace fields come before the restoration lines, whereas in the request
  // above they close the text. The spelling in the expected string is what the printer emits and
  // has to match letter for letter.
  EXPECT_STREQ(STR_CxMsg(CSCF_rsCxRegNotify, rs.get()),
               "CSCF_rsCxRegNotify CallID(0) Result(0) CscfFailCode(0) AssocCnt(2) PECF(ecf1) "
               "SECF() PCCF() SCCF() AssocURI#0(sip:a@h) AssocURI#1(tel:+1) Trc(0:0)\n"
               "Retoration Info(0) : PRID(p) Path() Contact()");

  auto loc = bcmUtilMsgTestZeroed<CSCF_rsCxUserLocationStruct>();
  loc->bit_mask = CX_RSLOC_SERVERCAPA | CX_RSLOC_WILDIMPU;
  loc->mServerCapa.mManCapaCnt = 1;
  loc->mServerCapa.mManCapa[0] = 7;
  // Two optional capabilities are announced but only the second is set, so the first prints as
  // Opt#0[0]: the count matters, not the content.
  loc->mServerCapa.mOptCapaCnt = 2;
  loc->mServerCapa.mOptCapa[1] = 5;
  bcmUtilMsgTestPut(loc->mWildIMPU, "sip:!.*!@h");
  // The last of the ten job ids; setting it proves that the printer goes through the whole array.
  loc->mTrcJob.JobID[9] = 4;
  EXPECT_STREQ(STR_CxMsg(CSCF_rsCxUserLocation, loc.get()),
               "CSCF_rsCxUserLocation CallID(0) Result(0) CscfFailCode(0) ManCnt(1) OptCnt(2) "
               "Man#0[7] Opt#0[0] Opt#1[5] W-IMPU(sip:!.*!@h) Trc(0 0 0 0 0 0 0 0 0 4 )");
}

// Overfills bodies in the two ways a peer could get wrong, and checks that the printers clamp
// counts to the array size and texts to the field size.
TEST(BcmUtilMsgTest, BadBodiesStayWithinTheirFields) {
  // Counts past their arrays, every text without its NUL.
  auto rq = bcmUtilMsgTestZeroed<CSCF_rqCxDeRegNotifyStruct>();
  memset(static_cast<void *>(rq.get()), 'A', sizeof(*rq));
  // The array holds 16 entries, so a count of 100000 must stop after PUID#15.
  rq->mPUIDCnt = 100000;
  // Replaces the 0x41 filler bytes with a known mask whose four low flags are set, so that the
  // W-IMPU field is printed too.
  rq->bit_mask = 0xF;
  std::string t = STR_CxMsg(CSCF_rqCxDeRegNotify, rq.get());
  EXPECT_EQ(t.find("PUID#16("), std::string::npos);
  // Exactly 128 letters followed by the closing parenthesis: the text ends at the field's size,
  // because no NUL is there to end it.
  EXPECT_NE(t.find(" PUID#15(" + std::string(128, 'A') + ")"), std::string::npos);
  EXPECT_NE(t.find(" W-IMPU(" + std::string(128, 'A') + ")"), std::string::npos);

  auto rs = bcmUtilMsgTestZeroed<CSCF_rsCxRegNotifyStruct>();
  memset(static_cast<void *>(rs.get()), 'B', sizeof(*rs));
  rs->mAssocURICnt = 0xFFFFFFFF;
  rs->mRestorInfoCnt = 77;
  // The filler would leave arbitrary flags in each mask; this selects just the subscription block,
  // which makes the text long enough to test the limit.
  for (auto &r : rs->mRestorInfo) r.bit_mask = CSCF_RESTOR_SUBS_INFO;
  t = STR_CxMsg(CSCF_rsCxRegNotify, rs.get());
  // 8191 characters plus the NUL fill an 8192-byte buffer.
  EXPECT_LE(t.size(), 8191u);  // cut at the buffer, still terminated
  EXPECT_NE(t.find("AssocURI#15("), std::string::npos);
  EXPECT_EQ(t.find("AssocURI#16("), std::string::npos);

  auto loc = bcmUtilMsgTestZeroed<CSCF_rsCxUserLocationStruct>();
  loc->bit_mask = CX_RSLOC_SERVERCAPA;
  // Eight mandatory capabilities fit, so 50 is cut to Man#0 to Man#7.
  loc->mServerCapa.mManCapaCnt = 50;
  t = STR_CxMsg(CSCF_rsCxUserLocation, loc.get());
  EXPECT_NE(t.find("Man#7["), std::string::npos);
  EXPECT_EQ(t.find("Man#8["), std::string::npos);

  CscfRestorInfo r;
  memset(&r, 'C', sizeof(r));
  r.bit_mask = CSCF_RESTOR_SUBS_INFO;
  // The restoration printer has a smaller limit, 1023 characters and the NUL; this input reaches
  // it exactly.
  EXPECT_EQ(strlen(STR_CscfRestorInfo(&r)), 1023u);
}

// Puts one vector of each form into a response: a password, an HA1 and an AKA set. The algorithm
// selects the MD5 or AKA member, and within MD5 mChosen tells the password (0) from the HA1 (1).
TEST(BcmUtilMsgTest, AuthenticationVectorsWithoutSecrets) {
  auto rs = bcmUtilMsgTestZeroed<CSCF_rsCxAuthenticationStruct>();
  bcmUtilMsgTestPut(rs->mPUID, "sip:alice@home.net");
  bcmUtilMsgTestPut(rs->mPRID, "alice@home.net");
  rs->mNumberAuthItem = 3;
  SipAuthInfo &md5 = rs->mAuthData[0];
  bcmUtilMsgTestPut(md5.mPrid, "alice@home.net");
  bcmUtilMsgTestPut(md5.mRealm, "home.net");
  md5.mAlg = sipDigestAlg_MD5;
  md5.u.digestMD5.mChosen = 0;
  bcmUtilMsgTestPut(md5.u.digestMD5.u.mPasswd, "SeCrEtPw");
  SipAuthInfo &ha1 = rs->mAuthData[1];
  ha1.mAlg = sipDigestAlg_MD5;
  ha1.u.digestMD5.mChosen = 1;
  bcmUtilMsgTestPut(ha1.u.digestMD5.u.mHA1, "0123456789abcdef0123456789abcdef");
  SipAuthInfo &aka = rs->mAuthData[2];
  aka.mAlg = sipDigestAlg_AKAv1_MD5;
  // AKA values are raw bytes with a separate length, so they are copied without a NUL.
  memcpy(aka.u.digestAKA.mAuthInfo, "NONCEBYTES", 10);
  aka.u.digestAKA.mAuthInfoLen = 10;
  memcpy(aka.u.digestAKA.mXres, "XRESXRES", 8);
  aka.u.digestAKA.mXresLen = 8;
  memcpy(aka.u.digestAKA.mIk, "IKIKIKIK", 8);
  memcpy(aka.u.digestAKA.mCk, "CKCKCKCK", 8);
  std::string t = STR_CxMsg(CSCF_rsCxAuthentication, rs.get());
  // Searching for 16 of the HA1's 32 digits also catches a value that is printed only in part.
  for (const char *secret :
       {"SeCrEtPw", "0123456789abcdef", "NONCEBYTES", "XRESXRES", "IKIKIKIK", "CKCKCKCK"})
    EXPECT_EQ(t.find(secret), std::string::npos) << secret;
  // Vectors are numbered from 1 in the text, while the array starts at 0.
  EXPECT_NE(t.find(" AuthNum[3] \nAuth_1[prid(alice@home.net) "), std::string::npos) << t;
  EXPECT_NE(t.find("realm(home.net)"), std::string::npos) << t;
  EXPECT_NE(t.find("passwd(****)"), std::string::npos);
  EXPECT_NE(t.find("HA1(****)"), std::string::npos);
  EXPECT_NE(t.find("nonce(****) xres(****)"), std::string::npos);
  // The trace part is 9 characters long, so finding it at size - 9 shows that the text ends with
  // it and was not cut short.
  EXPECT_EQ(t.rfind(" Trc(0:0)"), t.size() - 9);
}

SipTraceInfo traceOf(std::string &text, Boolean send, Boolean retrans) {
  SipTraceInfo info = {};
  info.mEncMsg = &text[0];
  info.mEncMsgLen = static_cast<uint32_t>(text.size());
  info.mTpInfo.mProtocol = sipProtocol_udp;
  info.mTpInfo.mLocalAddr.mHost.mType = sipHostType_IPv4;
  bcmUtilMsgTestPut(info.mTpInfo.mLocalAddr.mHost.mValue, "10.0.0.1");
  info.mTpInfo.mLocalAddr.mPort = 5060;
  info.mTpInfo.mRemoteAddr.mHost.mType = sipHostType_IPv4;
  bcmUtilMsgTestPut(info.mTpInfo.mRemoteAddr.mHost.mValue, "10.0.0.2");
  info.mTpInfo.mRemoteAddr.mPort = 5062;
  info.mTpInfo.mClusterId = 2;
  info.mIsSend = send;
  info.mIsRetrans = retrans;
  return info;
}

TEST(BcmUtilMsgTest, TraceLog) {
  std::string req = "INVITE sip:bob@biloxi.example.com SIP/2.0\r\nCSeq: 1 INVITE\r\n\r\n";
  {
    qtest::LogCapture log(ulog::INFO);
    SipTraceInfo info = traceOf(req, uTrue, uTrue);
    bcmUtilTrcLog(&info, "INVITE");
    const std::string &t = log.text();
    // The local address stands first in both directions; only the arrow and the SND or RCV tag
    // turn round.
    EXPECT_NE(t.find("[SND(retrans)] SIP INVITE MESSAGE (sipHostType_IPv4[10.0.0.1] port(5060) "
                     "---> sipHostType_IPv4[10.0.0.2] port(5062)) sipProtocol_udp cluster(2)"),
              std::string::npos)
        << t;
    EXPECT_NE(t.find(std::string(70, '=')), std::string::npos);
    EXPECT_NE(t.find(req), std::string::npos);
  }
  {
    qtest::LogCapture log(ulog::INFO);
    SipTraceInfo info = traceOf(req, uFalse, uFalse);
    // A null name prints as nothing, which leaves two spaces between SIP and MESSAGE.
    bcmUtilTrcLog(&info, nullptr);
    EXPECT_TRUE(log.has("[RCV] SIP  MESSAGE (sipHostType_IPv4[10.0.0.1] port(5060) <--- "))
        << log.text();
  }
  {
    qtest::LogCapture log(ulog::INFO);
    std::string empty;
    SipTraceInfo info = traceOf(req, uTrue, uFalse);
    // Zero length alone suppresses the trace, although the message pointer is still valid.
    info.mEncMsgLen = 0;
    bcmUtilTrcLog(&info, "x");
    bcmUtilTrcLog(nullptr, "x");
    EXPECT_EQ(log.text(), "");
  }
  {
    // Off unless INFO is on.
    qtest::LogCapture log(ulog::MIN);
    SipTraceInfo info = traceOf(req, uTrue, uFalse);
    bcmUtilTrcLog(&info, "x");
    EXPECT_EQ(log.text(), "");
  }
  // AKA keys of a 401 are masked, the rest of the line kept.
  std::string resp =
      "SIP/2.0 401 Unauthorized\r\n"
      "WWW-Authenticate: Digest realm=\"home.net\", nonce=\"abc\", algorithm=AKAv1-MD5, "
      "ik=\"00112233445566778899aabbccddeeff\", CK=\"ffeeddccbbaa99887766554433221100\"\r\n"
      "\r\n";
  qtest::LogCapture log(ulog::INFO);
  SipTraceInfo info = traceOf(resp, uTrue, uFalse);
  bcmUtilTrcLog(&info, "401");
  EXPECT_FALSE(log.has("00112233445566778899aabbccddeeff"));
  EXPECT_FALSE(log.has("ffeeddccbbaa99887766554433221100"));
  // Each 32-digit key becomes 32 asterisks, so the message keeps its length, and the parameter
  // name is matched in either case, ik or CK.
  EXPECT_TRUE(log.has("algorithm=AKAv1-MD5, ik=\"" + std::string(32, '*') + "\", CK=\"" +
                      std::string(32, '*') + "\"\r\n"))
      << log.text();
}

}  // namespace

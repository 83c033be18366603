// Text forms of the stack's types: result codes and their texts, the event-world mapping,
// enumeration and record printers, and authentication vectors without their secrets.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "sip/SipCom/SipMsgStr.h"
#include "sip/SipCom/SipUtil.h"
#include "support/LogCapture.h"

namespace siputiltest {

// The table pins the text of each named result, then two values outside the enumeration check the
// fallback and its log line. Callers get a printable string for any number they pass, so the
// printer can be used on a result taken from elsewhere.
TEST(SipUtilText, EveryResultHasItsText) {
  // Each result by its name, so a text out of step with the enumeration shows.
  const struct {
    // Names instead of numbers keep the row right when the enumeration is reordered; r.rc is
    // streamed on failure to show which value was affected.
    SipRtn rc;
    const char *text;
  } rows[] = {
      {sipRtn_OK, "OK"},
      {sipRtn_NotExist, "NOT EXIST"},
      {sipRtn_Exist, "EXIST"},
      {sipRtn_Already, "ALREADY"},
      {sipRtn_Unexpected, "UNEXPECTED"},
      {sipRtn_UnknownType, "UNKNOWN TYPE"},
      {sipRtn_BadArg, "BAD ARGUMENTS"},
      {sipRtn_InvalParam, "INVALID PARAMETER"},
      {sipRtn_NotAlloc, "NOT ALLOCATION"},
      {sipRtn_NotFree, "NOT FREE"},
      {sipRtn_NotInit, "NOT INITIALIZATION"},
      {sipRtn_NotGenSet, "GEN SET FAIL"},
      {sipRtn_ResourceLimit, "RESOURCE LIMIT"},
      {sipRtn_BadState, "BAD STATE"},
      {sipRtn_SysOperFail, "SYSTEM OPERATION FAIL"},
      {sipRtn_NoApp, "NO APPLICATION"},
      {sipRtn_DecodeErr, "DECODE ERROR"},
      {sipRtn_EncodeErr, "ENCODE ERROR"},
      {sipRtn_Unknown, "UNKNOWNN"},
      {sipRtn_InternalErr, "INTERNAL ERROR"},
      {sipRtn_BuffOverflow, "BUFFER OVERFLOW"},
      {sipRtn_CallBkErr, "CALL BACK ERROR"},
      {sipRtn_NotSupport, "NOT SUPPORT"},
      {sipRtn_InvalidMsgSize, "INVALID MSG SIZE"},
      {sipRtn_InvalidMsg, "INVALID MSG"},
      {sipRtn_Unauthorized, "UNAUTHORIZED"},
      {sipRtn_DbErr, "DB ERROR"},
      {sipRtn_TransportFail, "TRANSPORT FAIL"},
      {sipRtn_ProtocolErr, "PROTOCOL ERROR"},
      {sipRtn_AuthErr, "AUTHENTICATION ERROR"},
  };
  // Thirty rows stand for the values up to sipRtn_AuthErr, 29. A result inserted before it raises
  // it to 30 and stops the build until a row is added; a new last result needs its name put here
  // as well.
  static_assert(sizeof(rows) / sizeof(rows[0]) == sipRtn_AuthErr + 1, "every result");
  for (const auto &r : rows) EXPECT_STREQ(STR_SipRtn(r.rc), r.text) << r.rc;
  // The capture must exist before the two calls below, because the log line looked for at the end
  // is written by the first of them.
  qtest::LogCapture log(ulog::MIN);
  // 30 is the first number past sipRtn_AuthErr, so this catches a bounds check that is off by one;
  // -1 catches a check that tests the upper end only.
  EXPECT_STREQ(STR_SipRtn(static_cast<SipRtn>(30)), "Invalid RtnCode");
  EXPECT_STREQ(STR_SipRtn(static_cast<SipRtn>(-1)), "Invalid RtnCode");
  EXPECT_TRUE(log.has("sipUtilSipRtn] Invalid RtnCode(30)"));
}

TEST(SipUtilText, EventWorldResultsMapToResults) {
  // The event-world code is held as int because the last two rows, 8 and -1, have no enumerator.
  // They must map to sipRtn_Unknown, so that a code nobody foresaw is not taken for success.
  const struct {
    int bk;
    SipRtn sip;
  } rows[] = {{bkRtn_SUCCESS, sipRtn_OK},
              {bkRtn_BADARG, sipRtn_BadArg},
              {bkRtn_BADVAL, sipRtn_InvalParam},
              {bkRtn_RLIMIT, sipRtn_ResourceLimit},
              {bkRtn_BADSTATE, sipRtn_BadState},
              {bkRtn_ESYSTEM, sipRtn_SysOperFail},
              {bkRtn_NOAPP, sipRtn_NoApp},
              {bkRtn_NOTALLOC, sipRtn_NotAlloc},
              {8, sipRtn_Unknown},
              {-1, sipRtn_Unknown}};
  for (const auto &r : rows) EXPECT_EQ(STR_BkRtn2SipRtn(static_cast<BkRtn>(r.bk)), r.sip) << r.bk;
}

TEST(SipUtilText, EnumerationsAndTheirOtherValues) {
  // The printers do not share one fallback text: depending on the type, a value without a name
  // gives Unkwon State, Unknown, Not defined or unknown[n]. The checks compare whole strings, so
  // changing a fallback means changing it here too.
  EXPECT_STREQ(STR_SipTpState(sipTpStateInit), "INIT");
  EXPECT_STREQ(STR_SipTpState(sipTpStateBadData), "BADDATA");
  EXPECT_STREQ(STR_SipTpState(static_cast<SipTpState>(9)), "Unkwon State");
  EXPECT_STREQ(STR_SipTrsState(sipTrsStateIdle), "Idle");
  EXPECT_STREQ(STR_SipTrsState(sipTrsStateTerminated), "Terminated");
  // Zero is not Idle here, so a state field that was only zeroed prints as Unknown and can be told
  // from a transaction that was really set up.
  EXPECT_STREQ(STR_SipTrsState(static_cast<SipTrsState>(0)), "Unknown");
  EXPECT_STREQ(STR_SipTrsEvent(sipTrsEventServerTimeOut), "ServerTimeOut");
  EXPECT_STREQ(STR_SipTrsEvent(static_cast<SipTrsEvent>(5)), "Unknown");
  EXPECT_STREQ(STR_SipTrsTimerType(sipTrsTimerT4), "TimerT4");
  EXPECT_STREQ(STR_SipTrsTimerType(sipTrsTimerHoldMsg), "HoldMsg");
  EXPECT_STREQ(STR_SipTrsTimerType(sipTrsTimerServerTimeOut), "ServerTimeOut");
  // The closing sipTrsTimerMax has no text of its own and must fall to the default, as
  // sipDigestAlg_Max does below.
  EXPECT_STREQ(STR_SipTrsTimerType(sipTrsTimerMax), "Unknown");
  EXPECT_STREQ(STR_SipUserType(sipUserType_None), "None");
  EXPECT_STREQ(STR_SipUserType(sipUserType_Dialog), "Dialog");
  EXPECT_STREQ(STR_SipUserType(static_cast<SipUserType>(4)), "Unknown");
  EXPECT_STREQ(STR_SipDigestAlg(sipDigestAlg_MD5_ZQ), "MD5_ZQ");
  EXPECT_STREQ(STR_SipDigestAlg(sipDigestAlg_Unknown), "Unknown");
  EXPECT_STREQ(STR_SipDigestAlg(sipDigestAlg_Max), "Unknown");
  EXPECT_STREQ(STR_SipDigestQop(sipDigestQop_Auth_int), "auth-int");
  EXPECT_STREQ(STR_SipDigestQop(static_cast<SipDigestQop>(3)), "Unknown");
  EXPECT_STREQ(STR_SipHaStatus(sipHaStatus_Standby), "sipHaStatus_Standby");
  EXPECT_STREQ(STR_SipHaStatus(static_cast<SipHaStatus>(0)), "Not defined");
  EXPECT_STREQ(STR_SipProtocol(sipProtocol_tcp), "sipProtocol_tcp");
  // This fallback carries the number, so its text is built at run time from the value passed.
  EXPECT_STREQ(STR_SipProtocol(static_cast<SipProtocol>(6)), "unknown[6]");
  EXPECT_STREQ(STR_SipHostType(static_cast<SipHostType>(0)), "unknown[0]");
}

// Starts from a zeroed record, so fields not named here print predictably. snprintf cuts a long
// host to the field and keeps the NUL; the field has 65 bytes, which leaves 64 characters of host.
SipAddress addr(SipHostType type, const char *host, uint16_t port) {
  SipAddress a = {};
  a.mHost.mType = type;
  snprintf(a.mHost.mValue, sizeof(a.mHost.mValue), "%s", host);
  a.mPort = port;
  return a;
}

TEST(SipUtilText, TuplesAndServers) {
  // A null record gives the word null here, whereas the capacity and authentication printers give
  // an empty text.
  EXPECT_STREQ(STR_SipTpInfo(nullptr), "null");
  EXPECT_STREQ(STR_SipServerInfo(nullptr), "null");
  SipTpInfo tp = {};
  tp.mProtocol = sipProtocol_udp;
  tp.mLocalAddr = addr(sipHostType_IPv4, "10.0.0.1", 5060);
  // A port of 0 is still printed, as port(0), and not left out.
  tp.mRemoteAddr = addr(sipHostType_IPv6, "2001:db8::1", 0);
  tp.mClusterId = 3;
  tp.mIsSigComp = uTrue;
  // No blank stands between clustId(3) and IsSigComp, and the comparison is exact, so adding one
  // to the printer fails here.
  EXPECT_STREQ(STR_SipTpInfo(&tp),
               "Protocol[sipProtocol_udp] Local Addr[sipHostType_IPv4[10.0.0.1] port(5060)] "
               "Remote Addr[sipHostType_IPv6[2001:db8::1] port(0)] clustId(3)IsSigComp(YES)");
  SipServerInfo sv = {sipProtocol_tcp, addr(sipHostType_Domain, "h.example", 5061), 1};
  EXPECT_STREQ(STR_SipServerInfo(&sv),
               "Protocol[sipProtocol_tcp] Local Addr[sipHostType_Domain[h.example] port(5061)] "
               "clustId(1)");
  // A host text without its NUL (another process's record) is read no further than its field.
  SipAddress full = {};
  full.mHost.mType = sipHostType_Domain;
  // Overwrites the NUL the zeroed record had. The printer must stop after 65 characters by the
  // field's size, which is why exactly 65 are expected.
  memset(full.mHost.mValue, 'h', sizeof(full.mHost.mValue));
  EXPECT_EQ(std::string(STR_SipAddress(&full, nullptr, 0)),
            "sipHostType_Domain[" + std::string(65, 'h') + "] port(0)");
  // Twelve bytes hold eleven characters and the NUL, so the text that starts sipHostType_Domain[
  // ends after sipHostType.
  char small[12];
  EXPECT_STREQ(STR_SipAddress(&sv.mAddr, small, sizeof(small)), "sipHostType");
}

TEST(SipUtilText, Capacities) {
  EXPECT_STREQ(STR_SipCapaInfo(nullptr), "");
  SipCapaInfo c = {};
  c.mInitTpNum = 1;
  c.mInitTrsNum = 2;
  c.mInitMsgNum = 3;
  c.mMaxBindNum = 4;
  c.mRegShmKey = 0x77883301;
  c.mRegTableId[0] = -1;
  // Only the last of the three table ids is set, so the expected 0, 0, 9 shows that they are
  // printed in index order.
  c.mDlgTableId[2] = 9;
  c.mInstID = 7;
  // The count decides how many cluster ids are printed: with 2, the text goes from 12 straight on
  // to mCreateShm.
  c.mClustNum = 2;
  c.mClustIDs[0] = 11;
  c.mClustIDs[1] = 12;
  c.mCreateShm = uTrue;
  std::string text = STR_SipCapaInfo(&c);
  // rfind with position 0 can match at the start only, so a result of 0 means the text begins with
  // these two lines.
  EXPECT_EQ(text.rfind("-mInitTpNum[1] mInitTrsNum[2] mInitMsgNum[3]\n"
                       "-mMaxBindNum[4] mRegShmKey[0x77883301] mRegTableId[-1]\n",
                       0),
            0u);
  EXPECT_NE(text.find("-mDlgShmKey[0x0] mDlgTableId[0] mDlgTableId[0] mDlgTableId[9]\n"),
            std::string::npos);
  // Only the label is checked, since the value after it is not fixed by this test.
  EXPECT_NE(text.find("-mInstID[7] mCsmHandler["), std::string::npos);
  EXPECT_NE(text.find("-mClustNum[2] mClustID[11] mClustID[12] mCreateShm[true]\n"),
            std::string::npos);
  size_t lines = 0;
  // The comparison yields 0 or 1, so the sum counts line ends; seven means that no line was added
  // or lost between the pieces checked above.
  for (char ch : text) lines += ch == '\n';
  EXPECT_EQ(lines, 7u);
}

// Fills what is common to all algorithms and leaves the credential to the test. Only mQop[0] is
// set, so the second slot stays zero and prints as None, giving qop(auth,None) although the count
// is 1.
SipAuthInfo vector(SipDigestAlg alg) {
  SipAuthInfo a = {};
  snprintf(a.mPrid, sizeof(a.mPrid), "%s", "user@ims.example");
  snprintf(a.mRealm, sizeof(a.mRealm), "%s", "ims.example");
  a.mAlg = alg;
  a.mQopCnt = 1;
  a.mQop[0] = sipDigestQop_Auth;
  return a;
}

TEST(SipUtilText, AuthenticationVectorsShowNoSecret) {
  // Builds the expected common part without a trailing blank, because the MD5 forms continue with
  // one and the AKA form does not.
  auto head = [](const char *alg) {
    return "prid(user@ims.example) " + std::string(alg) +
           " realm(ims.example) qopCnt(1) qop(auth,None)";
  };
  std::string want;

  SipAuthInfo md5 = vector(sipDigestAlg_MD5);
  // mChosen is still 0, which selects the password. The text gives just its length, 10 for
  // s3cretPass.
  snprintf(md5.u.digestMD5.u.mPasswd, sizeof(md5.u.digestMD5.u.mPasswd), "%s", "s3cretPass");
  want = head("MD5");
  EXPECT_EQ(std::string(STR_SipAuthInfo(&md5, nullptr, 0)), want + " passwd(len 10)");

  SipAuthInfo ha1 = vector(sipDigestAlg_MD5_sess);
  // 1 selects HA1 in place of the password; the two lie in the same union, so the selector must
  // match the member that was written.
  ha1.u.digestMD5.mChosen = 1;
  snprintf(ha1.u.digestMD5.u.mHA1, sizeof(ha1.u.digestMD5.u.mHA1), "%s",
           "939e7578ed9e3c518a452acee763bce9");
  want = head("MD5_sess");
  EXPECT_EQ(std::string(STR_SipAuthInfo(&ha1, nullptr, 0)), want + " HA1(len 32)");

  // AKA: the challenge data and the expected response only counted; no blank before them.
  SipAuthInfo aka = vector(sipDigestAlg_AKAv1_MD5);
  auto &k = aka.u.digestAKA;
  // The bytes run from A0 to AF twice, so a hex dump of them would contain a0a1, one of the
  // strings searched for below.
  for (int i = 0; i < 32; i++) k.mAuthInfo[i] = static_cast<char>(0xA0 + i % 16);
  k.mAuthInfoLen = 32;
  memcpy(k.mXres, "\xde\xad\xbe\xef\x01\x02\x03\x04", 8);
  k.mXresLen = 8;
  memset(k.mIk, 0x11, sizeof(k.mIk));
  memset(k.mCk, 0x22, sizeof(k.mCk));
  char buf[1024];
  std::string text = STR_SipAuthInfo(&aka, buf, sizeof(buf));
  // Compares contents, which shows that the text was also written into the caller's buffer.
  EXPECT_EQ(text.c_str(), std::string(buf));
  want = head("AKAv1_MD5");
  // The nonce's RAND and AUTN, and the keys, show only their lengths.
  EXPECT_EQ(text, want + "authInfo(len 32) xres(len 8)") << text;
  // Hex dumps may be packed or spaced, so the expected response is searched for in both spellings;
  // 1111 and 2222 would betray IK and CK.
  for (const char *secret : {"deadbeef", "de ad", "1111", "2222", "a0a1"})
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;

  SipAuthInfo zq = vector(sipDigestAlg_MD5_ZQ);
  // The nonce is raw bytes with a separate length, so it is copied with memcpy and counted by
  // mNonceLen.
  memcpy(zq.u.digestMD5ZQ.mNonce, "\x01\x02\x03", 3);
  zq.u.digestMD5ZQ.mNonceLen = 3;
  snprintf(zq.u.digestMD5ZQ.mResponse, sizeof(zq.u.digestMD5ZQ.mResponse), "%s",
           "6629fae49393a05397450978507c4ef1");
  text = STR_SipAuthInfo(&zq, nullptr, 0);
  want = head("MD5_ZQ");
  EXPECT_EQ(text, want + " nonce(len 3) response(len 32)") << text;
  EXPECT_EQ(text.find("6629fae4"), std::string::npos);
}

TEST(SipUtilText, AuthenticationVectorsThatCannotBePrinted) {
  EXPECT_STREQ(STR_SipAuthInfo(nullptr, nullptr, 0), "");
  qtest::LogCapture log(ulog::MIN);
  SipAuthInfo unknown = vector(sipDigestAlg_Unknown);
  EXPECT_STREQ(STR_SipAuthInfo(&unknown, nullptr, 0), "");
  SipAuthInfo chosen = vector(sipDigestAlg_MD5);
  // 2 is neither password nor HA1. The result is an empty text, not the common part without its
  // ending.
  chosen.u.digestMD5.mChosen = 2;
  EXPECT_STREQ(STR_SipAuthInfo(&chosen, nullptr, 0), "");
  EXPECT_TRUE(log.has("<STR_SipAuthInfo> Unknown"));
  EXPECT_TRUE(log.has("<STR_SipAuthInfo> unknown digestMD5.mChosen(2)"));
  // A small caller's buffer gets the text cut, never overrun.
  char small[16];
  memset(small, 'z', sizeof(small));
  SipAuthInfo md5 = vector(sipDigestAlg_MD5);
  // The size passed is 10 although the array has 16 bytes: nine characters and the NUL fit, which
  // gives prid(user.
  EXPECT_STREQ(STR_SipAuthInfo(&md5, small, 10), "prid(user");
  // The last byte lies beyond the ten allowed, so the z put there beforehand must survive.
  EXPECT_EQ(small[15], 'z');
}

}  // namespace siputiltest

// Digest authentication of a dialog's peer: storing vectors, the challenge a 401 or 407 carries,
// and the check of the credentials of the next request. Responses are known answers: the RFC
// 2617 example (user Mufasa, password "Circle Of Life", its nonce, cnonce and opaque) hashed
// for an INVITE outside this code.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "SipDlgTestEnv.h"
#include "base/Sec/SecBase64.h"
#include "sip/SipCom/SipUtil.h"
#include "sip/SipDlg/SipDlgAuth.h"
#include "support/LogCapture.h"

namespace {

using sipdlgtest::DlgEnv;

// The values from here to the URI belong together: the known responses are hashes over them, so
// changing one means working out the responses anew.
const char *kUser = "Mufasa";
const char *kRealm = "testrealm@host.com";
const char *kPasswd = "Circle Of Life";
// Serves as the stored secret when a vector holds HA1, and as the string that must not appear in
// the log when it is derived from the password.
const char *kHA1 = "939e7578ed9e3c518a452acee763bce9";  // MD5(Mufasa:testrealm@host.com:...)
const char *kNonce = "dcd98b7102dd2f0e8b11d0f600bfb0c093";
const char *kOpaque = "5ccc069c403ebaf9f0171e9517f40e41";
const char *kUri = "sip:bob@biloxi.example.com";
// qop=auth, nc=00000001, cnonce 0a4f113b, INVITE to kUri.
const char *kResp1 = "16f856e0a4f64aabe647d9d496274bc3";
// The nonce count is part of the hash, so the second request needs another response even though
// everything else is unchanged.
const char *kResp2 = "2dc7344183521817fc961cd988e0db98";      // the same with nc=00000002
const char *kRespNoQop = "b3a9dd7a21402fd5e64cbfc512ebe51f";  // RFC 2069 form, no qop
// AKAv1-MD5: user alice@ims.example.com, realm ims.example.com, XRES 01..08, qop=auth, nc 1.
const char *kAkaResp = "33edaa8d6bc516978ab04d8066d68aeb";

std::string quoted(const char *s) { return std::string("\"") + s + "\""; }

// 0 stores the password and 1 stores HA1, both in one union. Any other value leaves the secret
// empty, which the refusal test uses as its starting point.
SipAuthInfo md5Vector(int chosen = 0) {
  SipAuthInfo a;
  memset(&a, 0, sizeof(a));
  strcpy(a.mPrid, kUser);
  strcpy(a.mRealm, kRealm);
  a.mAlg = sipDigestAlg_MD5;
  a.mQopCnt = 1;
  a.mQop[0] = sipDigestQop_Auth;
  a.u.digestMD5.mChosen = static_cast<uint8_t>(chosen);
  if (chosen == 0) strcpy(a.u.digestMD5.u.mPasswd, kPasswd);
  if (chosen == 1) strcpy(a.u.digestMD5.u.mHA1, kHA1);
  return a;
}

// The key fields are filled whatever lengths are given, so a test with length 0 shows that the
// length, not the content, decides whether a key is used.
SipAuthInfo akaVector(uint16_t ikLen, uint16_t ckLen) {
  SipAuthInfo a;
  memset(&a, 0, sizeof(a));
  strcpy(a.mPrid, "alice@ims.example.com");
  strcpy(a.mRealm, "ims.example.com");
  a.mAlg = sipDigestAlg_AKAv1_MD5;
  a.mQopCnt = 1;
  a.mQop[0] = sipDigestQop_Auth;
  auto &k = a.u.digestAKA;
  // The bytes run from A0 to BF, all different, so a shifted or shortened copy would be noticed.
  for (int i = 0; i < 32; ++i) k.mAuthInfo[i] = static_cast<char>(0xA0 + i);
  k.mAuthInfoLen = 32;
  for (int i = 0; i < 8; ++i) k.mXres[i] = static_cast<char>(i + 1);
  k.mXresLen = 8;
  memset(k.mIk, 0x11, sizeof(k.mIk));
  k.mIkLen = ikLen;
  memset(k.mCk, 0x22, sizeof(k.mCk));
  k.mCkLen = ckLen;
  return a;
}

class SipDlgAuthTest : public DlgEnv {
 protected:
  // A request of the dialog carrying the Authorization value given.
  SipMsgId withAuth(const std::string &auth, SipMethod method = sipMethod_INVITE) {
    std::string text = request(method, 2);
    // The header goes in before Call-ID, which places it among the headers whatever stands ahead
    // of them.
    text.insert(text.find("Call-ID:"), "Authorization: Digest " + auth + "\r\n");
    return decodeText(text);
  }
  // The RFC 2617 credential; parts replaced or dropped by name.
  static std::string credential(std::vector<std::pair<std::string, std::string>> change = {},
                                const char *user = kUser) {
    std::vector<std::pair<std::string, std::string>> p = {
        {"username", std::string("\"") + user + "\""},
        {"realm", std::string("\"") + kRealm + "\""},
        {"nonce", std::string("\"") + kNonce + "\""},
        {"uri", std::string("\"") + kUri + "\""},
        {"algorithm", "MD5"},
        {"qop", "auth"},
        {"nc", "00000001"},
        {"cnonce", "\"0a4f113b\""},
        {"response", std::string("\"") + kResp1 + "\""},
        {"opaque", std::string("\"") + kOpaque + "\""}};
    for (auto &c : change) {
      for (auto &q : p) {
        // Replaces parts already in the list; a name not found there is ignored, so a change
        // cannot add a part.
        if (q.first == c.first) q.second = c.second;
      }
    }
    std::string s;
    for (auto &q : p) {
      // An empty value drops the part altogether. To send a part that is present but empty, pass
      // the two quotes, as the empty response case does.
      if (q.second.empty()) continue;
      if (!s.empty()) s += ", ";
      s += q.first + "=" + q.second;
    }
    return s;
  }
  // A dialog holding the vector, as if challenged with the RFC nonce and opaque.
  SipDlgCTX *challenged(const SipAuthInfo &a) {
    SipDlgCTX *d = orig();
    if (d == nullptr) return nullptr;
    // The vector must be stored before the nonce and opaque are overwritten, since storing one can
    // write a nonce of its own, as the operator variant shows.
    EXPECT_EQ(d->mSetAuthInfo(&a), sipRtn_OK);
    strcpy(d->mAuthInfo.mNonce, kNonce);
    strcpy(d->mAuthInfo.mOpaque, kOpaque);
    return d;
  }
  // The challenge a response made in the dialog carries.
  SipDigestChallenge challengeOf(SipMsgId resp, SipMsgPDU pdu) {
    // The response is encoded and decoded again, so the tests see what a peer would receive and
    // not what the message holds in memory.
    char text[8192];
    unsigned len = 0;
    EXPECT_EQ(sipMsgEncode(resp, text, sizeof(text), &len), sipRtn_OK);
    SipMsgId back = decodeText(std::string(text, len));
    SipDigestChallenge dc;
    memset(&dc, 0, sizeof(dc));
    EXPECT_EQ(sipMsgGetValue(back, pdu, &dc, sizeof(dc), 0), sipRtn_OK);
    return dc;
  }
  SipMsgId respond(SipDlgCTX *d, uint16_t code) {
    SipDlgTCtx *t = tctx(d);
    // A response can only be made while a server transaction of its method is open, so one is
    // provided before every response.
    EXPECT_NE(serverTrs(t, sipMethod_INVITE, 1), nullptr);
    SipMsgId id = 0;
    EXPECT_EQ(d->mMakeResp(sipMethod_INVITE, code, &id, 1, nullptr), sipRtn_OK);
    mIds.push_back(id);
    return id;
  }
};

TEST_F(SipDlgAuthTest, AnMd5ChallengeCarriesTheDialogInItsNonceAndOpaque) {
  SipDlgCTX *d = orig();
  ASSERT_NE(d, nullptr);
  SipAuthInfo a = md5Vector();
  ASSERT_EQ(d->mSetAuthInfo(&a), sipRtn_OK);
  // The vector has no nonce of its own; making the 401 produces nonce and opaque and stores them
  // in the dialog.
  SipDigestChallenge dc = challengeOf(respond(d, 401), sipMsgPDU_WwwAuthenticate);
  EXPECT_STREQ(dc.mRealm, kRealm);
  EXPECT_TRUE(dc.bit_mask & SipDigestChallenge_algorithm_present);
  EXPECT_EQ(dc.mAlgorithm, digestAlg_MD5);
  ASSERT_TRUE(dc.bit_mask & SipDigestChallenge_qops_present);
  ASSERT_EQ(dc.mQops.mNum, 1);
  EXPECT_EQ(dc.mQops.mQop[0], digestQop_auth);
  ASSERT_TRUE(dc.bit_mask & SipDigestChallenge_stale_present);
  // The stale part is sent with the value false, not left out.
  EXPECT_EQ(dc.mIsStale, uFalse);
  EXPECT_FALSE(dc.bit_mask & (SipDigestChallenge_ik_present | SipDigestChallenge_ck_present));

  // Both name the dialog id's eight bytes; the vector keeps what was sent.
  ASSERT_EQ(strlen(dc.mOpaque), 12u);
  unsigned char raw[16];
  uint32_t rawLen = 0;
  ASSERT_EQ(secUtilBase64Decode(dc.mOpaque, 12, raw, &rawLen), uTrue);
  ASSERT_EQ(rawLen, 8u);
  EXPECT_EQ(memcmp(raw, &d->mDlgId, 8), 0);
  ASSERT_EQ(strlen(dc.mNonce), 28u);
  unsigned char key[16];
  uint16_t keyLen = 0;
  // The dialog id can be read back out of the nonce, just as out of the opaque, so either leads to
  // the dialog.
  ASSERT_EQ(sipUtilGetKeyValFrom2617Nonce(dc.mNonce, key, sizeof(key), &keyLen), sipRtn_OK);
  ASSERT_EQ(keyLen, 8u);
  EXPECT_EQ(memcmp(key, &d->mDlgId, 8), 0);
  // The stored copies must equal what was sent, because mCheckAuth compares the nonce and opaque
  // of the next request with them.
  EXPECT_STREQ(d->mAuthInfo.mNonce, dc.mNonce);
  EXPECT_STREQ(d->mAuthInfo.mOpaque, dc.mOpaque);

  // 407 puts the same challenge into Proxy-Authenticate.
  SipDigestChallenge pc = challengeOf(respond(d, 407), sipMsgPDU_ProxyAuthenticate);
  EXPECT_STREQ(pc.mRealm, kRealm);
  EXPECT_EQ(strlen(pc.mNonce), 28u);
  // Only 401 and 407 have a challenge header to fill, so another code is refused even though the
  // dialog holds a vector.
  EXPECT_EQ(d->mAddAuthHeader(respond(d, 403), 403), sipRtn_InternalErr);
}

TEST_F(SipDlgAuthTest, AnAkaChallengeCarriesItsAuthInfoAndKeysInHex) {
  SipDlgCTX *d = orig();
  ASSERT_NE(d, nullptr);
  SipAuthInfo a = akaVector(16, 16);
  ASSERT_EQ(d->mSetAuthInfo(&a), sipRtn_OK);
  SipDigestChallenge dc = challengeOf(respond(d, 401), sipMsgPDU_WwwAuthenticate);
  EXPECT_EQ(dc.mAlgorithm, digestAlg_AKAv1_MD5);
  // Sixteen bytes of 0x11 become 32 hex digits, all 1; CK gives 32 times the digit 2 in the same
  // way.
  EXPECT_EQ(std::string(dc.mIK), std::string(32, '1'));
  EXPECT_EQ(std::string(dc.mCK), std::string(16, '2') + std::string(16, '2'));
  unsigned char raw[64];
  uint32_t rawLen = 0;
  // For AKA the nonce is the base64 form of the authentication info, and here it decodes to
  // exactly the 32 bytes stored.
  ASSERT_EQ(secUtilBase64Decode(dc.mNonce, static_cast<uint32_t>(strlen(dc.mNonce)), raw, &rawLen),
            uTrue);
  ASSERT_EQ(rawLen, 32u);
  EXPECT_EQ(memcmp(raw, a.u.digestAKA.mAuthInfo, 32), 0);

  // IK keeps its bytes but gets length 0, so its part must be missing while CK is still sent.
  SipAuthInfo noIk = akaVector(0, 16);
  ASSERT_EQ(d->mSetAuthInfo(&noIk), sipRtn_OK);
  SipDigestChallenge dc2 = challengeOf(respond(d, 401), sipMsgPDU_WwwAuthenticate);
  EXPECT_FALSE(dc2.bit_mask & SipDigestChallenge_ik_present);
  EXPECT_TRUE(dc2.bit_mask & SipDigestChallenge_ck_present);
}

TEST_F(SipDlgAuthTest, ChallengesNeedAVectorOfAKnownDigestAlgorithm) {
  SipDlgCTX *d = orig();
  ASSERT_NE(d, nullptr);
  SipDigestChallenge dc;
  memset(&dc, 0, sizeof(dc));
  EXPECT_EQ(sipMakeDigestChallenge(nullptr, d), sipRtn_BadArg);
  EXPECT_EQ(sipMakeDigestChallenge(&dc, nullptr), sipRtn_BadArg);

  // A dialog without vector answers 401 without a challenge.
  SipMsgId plain = respond(d, 401);
  // Starts at 9 so that the 0 expected below must have been written by the call.
  unsigned n = 9;
  EXPECT_EQ(sipMsgGetValueCount(plain, sipMsgPDU_WwwAuthenticate, &n), sipRtn_OK);
  EXPECT_EQ(n, 0u);

  SipAuthInfo zq;
  memset(&zq, 0, sizeof(zq));
  strcpy(zq.mPrid, kUser);
  strcpy(zq.mRealm, kRealm);
  zq.mAlg = sipDigestAlg_MD5_ZQ;
  strcpy(zq.u.digestMD5ZQ.mNonce, "operator-nonce");
  zq.u.digestMD5ZQ.mNonceLen = 14;
  strcpy(zq.u.digestMD5ZQ.mResponse, kResp1);
  ASSERT_EQ(d->mSetAuthInfo(&zq), sipRtn_OK);
  // The 14 raw bytes are stored as 20 base64 characters, the form in which a credential's nonce is
  // compared.
  EXPECT_STREQ(d->mAuthInfo.mNonce, "b3BlcmF0b3Itbm9uY2U=");
  memset(&dc, 0, sizeof(dc));
  // The operator variant can be stored and checked but has no challenge form, so the vector is
  // accepted above and refused here.
  EXPECT_EQ(sipMakeDigestChallenge(&dc, d), sipRtn_InvalParam);
  // The 401 is then refused and leaves no message behind.
  SipDlgTCtx *t = tctx(d);
  ASSERT_NE(serverTrs(t, sipMethod_INVITE, 1), nullptr);
  // Taken after the transaction is set up, so any difference later can only come from the refused
  // response.
  unsigned held = siptest::SipTestStack::heldMsgs();
  SipMsgId id = 0;
  EXPECT_EQ(d->mMakeResp(sipMethod_INVITE, 401, &id, 1, nullptr), sipRtn_InvalParam);
  EXPECT_EQ(id, 0u);
  EXPECT_EQ(siptest::SipTestStack::heldMsgs(), held);
}

TEST_F(SipDlgAuthTest, TheRfcCredentialPassesOnceAndTheNonceCountMovesOn) {
  for (int chosen : {0, 1}) {
    SCOPED_TRACE(chosen == 0 ? "password" : "HA1");
    SipDlgCTX *d = challenged(md5Vector(chosen));
    ASSERT_NE(d, nullptr);
    SipMsgId req = withAuth(credential());
    EXPECT_EQ(d->mCheckAuth(req), sipRtn_OK);
    // The counter holds the next value expected: it starts at 1 and moves to 2 once a request with
    // nc=00000001 has passed.
    EXPECT_EQ(d->mAuthInfo.mNonceCnt, 2u);
    // The same request again carries count 1 where 2 is expected, so a repeated credential fails
    // although its hash is right.
    EXPECT_EQ(d->mCheckAuth(req), sipRtn_AuthErr);
    EXPECT_EQ(
        d->mCheckAuth(withAuth(credential({{"nc", "00000002"}, {"response", quoted(kResp2)}}))),
        sipRtn_OK);
    // A new vector starts counting again.
    SipAuthInfo a = md5Vector(chosen);
    // Storing the vector again sets the counter back to 1, whatever count had been reached.
    ASSERT_EQ(d->mSetAuthInfo(&a), sipRtn_OK);
    EXPECT_EQ(d->mAuthInfo.mNonceCnt, 1u);
    EXPECT_EQ(mgr->mDeleteDlg(d), sipRtn_OK);
  }
}

TEST_F(SipDlgAuthTest, CredentialsAreCheckedPartByPart) {
  // The rows show two kinds of refusal. A part that is missing, or differs from what the dialog
  // stored, gives sipRtn_InvalidMsg; a wrong user name, nonce count or hash gives sipRtn_AuthErr.
  // Comparisons respect case: mufasa, Testrealm and the opaque in capitals all fail. The count
  // must match exactly, so 2 fails when 1 is expected, even with the right response for 2.
  struct Case {
    const char *mName;
    std::vector<std::pair<std::string, std::string>> mChange;
    const char *mUser;
    SipRtn mRc;
  } cases[] = {
      {"as sent", {}, kUser, sipRtn_OK},
      {"user name off in case", {}, "mufasa", sipRtn_AuthErr},
      {"no algorithm", {{"algorithm", ""}}, kUser, sipRtn_InvalidMsg},
      {"another algorithm", {{"algorithm", "MD5-sess"}}, kUser, sipRtn_InvalidMsg},
      {"qop without nonce count", {{"nc", ""}}, kUser, sipRtn_InvalidMsg},
      {"no qop and no nonce count",
       {{"qop", ""}, {"nc", ""}, {"response", std::string("\"") + kRespNoQop + "\""}},
       kUser,
       sipRtn_OK},
      {"no nonce", {{"nonce", ""}}, kUser, sipRtn_InvalidMsg},
      {"empty response", {{"response", "\"\""}}, kUser, sipRtn_InvalidMsg},
      {"another realm", {{"realm", "\"Testrealm@host.com\""}}, kUser, sipRtn_InvalidMsg},
      {"another nonce",
       {{"nonce", "\"dcd98b7102dd2f0e8b11d0f600bfb0c094\""}},
       kUser,
       sipRtn_InvalidMsg},
      {"another opaque",
       {{"opaque", "\"5CCC069C403EBAF9F0171E9517F40E41\""}},
       kUser,
       sipRtn_InvalidMsg},
      {"no opaque", {{"opaque", ""}}, kUser, sipRtn_OK},
      {"nonce count ahead",
       {{"nc", "00000002"}, {"response", quoted(kResp2)}},
       kUser,
       sipRtn_AuthErr},
      {"wrong response",
       {{"response", "\"16f856e0a4f64aabe647d9d496274bc4\""}},
       kUser,
       sipRtn_AuthErr},
      {"uri hashed differently",
       {{"uri", "\"sip:bob@biloxi.example.org\""}},
       kUser,
       sipRtn_AuthErr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.mName);
    // Each row gets its own dialog, because a check that passes moves the nonce count and would
    // spoil the next row.
    SipDlgCTX *d = challenged(md5Vector());
    ASSERT_NE(d, nullptr);
    // Kept to show that a failed check changes nothing, above all not the nonce count, so the peer
    // can try again with the same count.
    SipDlgAuthInfo before = d->mAuthInfo;
    EXPECT_EQ(d->mCheckAuth(withAuth(credential(c.mChange, c.mUser))), c.mRc);
    if (c.mRc != sipRtn_OK) {
      EXPECT_EQ(memcmp(&before, &d->mAuthInfo, sizeof(before)), 0);
    }
    EXPECT_EQ(mgr->mDeleteDlg(d), sipRtn_OK);
  }
}

TEST_F(SipDlgAuthTest, AkaAndTheOperatorVariantAreCheckedTheirWay) {
  SipDlgCTX *d = challenged(akaVector(16, 16));
  ASSERT_NE(d, nullptr);
  // Nonce, opaque, URI and cnonce stay those of the RFC example, since the helper stored them in
  // the dialog; user, realm, algorithm and response differ. XRES takes the place of the password
  // in the hash.
  std::string aka = credential({{"username", "\"alice@ims.example.com\""},
                                {"realm", "\"ims.example.com\""},
                                {"algorithm", "AKAv1-MD5"},
                                {"response", std::string("\"") + kAkaResp + "\""}});
  EXPECT_EQ(d->mCheckAuth(withAuth(aka)), sipRtn_OK);

  // The operator's variant compares the response it was given, with algorithm MD5.
  SipAuthInfo zq;
  memset(&zq, 0, sizeof(zq));
  strcpy(zq.mPrid, kUser);
  strcpy(zq.mRealm, kRealm);
  zq.mAlg = sipDigestAlg_MD5_ZQ;
  memcpy(zq.u.digestMD5ZQ.mNonce, "\x01\x02\x03", 3);
  zq.u.digestMD5ZQ.mNonceLen = 3;
  strcpy(zq.u.digestMD5ZQ.mResponse, "00112233445566778899aabbccddeeff");
  ASSERT_EQ(d->mSetAuthInfo(&zq), sipRtn_OK);
  // Only the opaque is replaced. The nonce is already the base64 form of 01 02 03, which is the
  // AQID sent below.
  strcpy(d->mAuthInfo.mOpaque, kOpaque);
  std::string given =
      credential({{"nonce", "\"AQID\""}, {"response", "\"00112233445566778899aabbccddeeff\""}});
  EXPECT_EQ(d->mCheckAuth(withAuth(given)), sipRtn_OK);
  // The first request moved the count to 2, so the count sent here is the expected one. What fails
  // is the response, still the RFC one and not the one in the vector.
  EXPECT_EQ(d->mCheckAuth(withAuth(credential({{"nonce", "\"AQID\""}, {"nc", "00000002"}}))),
            sipRtn_AuthErr);
}

TEST_F(SipDlgAuthTest, ChecksWithoutVectorCredentialOrNamedMethodAreRefused) {
  SipDlgCTX *d = orig();
  ASSERT_NE(d, nullptr);
  // The credential is complete, yet without a vector there is nothing to compare it with, and the
  // dialog's state is reported instead of a wrong credential.
  EXPECT_EQ(d->mCheckAuth(withAuth(credential())), sipRtn_BadState);
  SipAuthInfo a = md5Vector();
  ASSERT_EQ(d->mSetAuthInfo(&a), sipRtn_OK);
  // Now the vector exists and the request lacks the Authorization header, which gives a result of
  // its own.
  EXPECT_EQ(d->mCheckAuth(decodeText(request(sipMethod_INVITE, 2))), sipRtn_NotExist);

  // Nonce and opaque must match the credential, or the check would stop at them before it reached
  // the method.
  strcpy(d->mAuthInfo.mNonce, kNonce);
  strcpy(d->mAuthInfo.mOpaque, kOpaque);
  std::string text = request(sipMethod_INVITE, 2);
  text.replace(0, strlen("INVITE"), "FETCH");
  // The method stands in the request line and in CSeq, and both are changed so that the message
  // stays consistent.
  text.replace(text.find("2 INVITE"), strlen("2 INVITE"), "2 FETCH");
  text.insert(text.find("Call-ID:"), "Authorization: Digest " + credential() + "\r\n");
  // The method's name is part of the hash, and a method the stack has no name for is refused as
  // not supported.
  EXPECT_EQ(d->mCheckAuth(decodeText(text)), sipRtn_NotSupport);
}

TEST_F(SipDlgAuthTest, VectorsAreRefusedWhenIncompleteTooLongOrOfAnUnknownAlgorithm) {
  auto md5 = [](int chosen, const char *secret) {
    SipAuthInfo a = md5Vector(chosen);
    memset(a.u.digestMD5.u.mPasswd, 0, sizeof(a.u.digestMD5.u.mPasswd));
    // strnlen stops at the field's size: 40 characters leave room for a NUL, while 41 fill the
    // field and leave none, which is the case of a password without its end. Writing through
    // mPasswd also serves HA1, as both share the union.
    memcpy(a.u.digestMD5.u.mPasswd, secret, strnlen(secret, sizeof(a.u.digestMD5.u.mPasswd)));
    return a;
  };
  auto aka = [](uint16_t info, uint16_t xres, uint16_t ik, uint16_t ck) {
    SipAuthInfo a = akaVector(ik, ck);
    // Only the lengths are changed, so a value past the field tests the length check and not the
    // data.
    a.u.digestAKA.mAuthInfoLen = info;
    a.u.digestAKA.mXresLen = xres;
    return a;
  };
  // User and realm stay empty, so the rows that pass show that this variant is accepted without
  // them. The limit comes from the base64 form: 93 bytes give 124 characters and fit, 94 give 128
  // and do not.
  auto zq = [](uint16_t nonceLen, const char *response) {
    SipAuthInfo a;
    memset(&a, 0, sizeof(a));
    a.mAlg = sipDigestAlg_MD5_ZQ;
    memset(a.u.digestMD5ZQ.mNonce, 'n', sizeof(a.u.digestMD5ZQ.mNonce));
    a.u.digestMD5ZQ.mNonceLen = nonceLen;
    strcpy(a.u.digestMD5ZQ.mResponse, response);
    return a;
  };
  std::string forty(40, 'p'), fortyOne(41, 'p');
  struct Case {
    const char *mName;
    SipAuthInfo mInfo;
    SipRtn mRc;
  } cases[] = {
      {"empty password", md5(0, ""), sipRtn_InvalParam},
      {"empty HA1", md5(1, ""), sipRtn_InvalParam},
      {"neither password nor HA1", md5(2, "x"), sipRtn_InvalParam},
      {"password of 40", md5(0, forty.c_str()), sipRtn_OK},
      {"password without its end", md5(0, fortyOne.c_str()), sipRtn_InvalParam},
      {"no auth info", aka(0, 8, 16, 16), sipRtn_InvalParam},
      {"no XRES", aka(32, 0, 16, 16), sipRtn_InvalParam},
      {"auth info of 16 kept", aka(16, 8, 16, 16), sipRtn_OK},
      {"auth info past its field", aka(65, 8, 16, 16), sipRtn_InvalParam},
      {"XRES past its field", aka(32, 41, 16, 16), sipRtn_InvalParam},
      {"IK past its field", aka(32, 8, 21, 16), sipRtn_InvalParam},
      {"CK past its field", aka(32, 8, 16, 21), sipRtn_InvalParam},
      {"operator nonce of 93", zq(93, "r"), sipRtn_OK},
      {"operator nonce too long for its text", zq(94, "r"), sipRtn_InvalParam},
      {"operator nonce empty", zq(0, "r"), sipRtn_InvalParam},
      {"operator response empty", zq(3, ""), sipRtn_InvalParam},
  };
  SipDlgCTX *d = orig();
  ASSERT_NE(d, nullptr);
  for (Case &c : cases) {
    SCOPED_TRACE(c.mName);
    // The flag is cleared by hand, so after the call it can only be set by that call. All rows use
    // the same dialog, and an earlier success would otherwise hide a failure.
    d->bit_mask &= ~SipDlgCTX_authInfo_present;
    EXPECT_EQ(d->mSetAuthInfo(&c.mInfo), c.mRc);
    EXPECT_EQ((d->bit_mask & SipDlgCTX_authInfo_present) != 0, c.mRc == sipRtn_OK);
  }
  SipAuthInfo forty40 = md5(0, forty.c_str());
  ASSERT_EQ(d->mSetAuthInfo(&forty40), sipRtn_OK);
  // The password is kept in the field that holds XRES for AKA, with its length beside it, so 40
  // characters must come through whole.
  EXPECT_EQ(d->mAuthInfo.mXresLen, 40u);
  EXPECT_EQ(memcmp(d->mAuthInfo.mXres, forty.data(), 40), 0);

  SipAuthInfo unknown = md5Vector();
  unknown.mAlg = sipDigestAlg_Unknown;
  EXPECT_EQ(d->mSetAuthInfo(&unknown), sipRtn_NotSupport);
  EXPECT_TRUE(d->bit_mask & SipDlgCTX_authInfo_present);  // the flag stays as it was
  EXPECT_EQ(d->mSetAuthInfo(nullptr), sipRtn_BadArg);
}

TEST_F(SipDlgAuthTest, SecretsNeverReachTheLog) {
  for (int chosen : {0, 1}) {
    SipDlgCTX *d = challenged(md5Vector(chosen));
    ASSERT_NE(d, nullptr);
    // Opened after the dialog is set up, so the text searched comes from building the request and
    // checking it.
    qtest::LogCapture log;
    EXPECT_EQ(
        d->mCheckAuth(withAuth(credential({{"response", "\"16f856e0a4f64aabe647d9d496274bc4\""}}))),
        sipRtn_AuthErr);
    // The masked line must be present, otherwise the searches that follow would also pass on an
    // empty log.
    EXPECT_TRUE(log.has("IN HA1(****)"));
    EXPECT_FALSE(log.has(kPasswd));
    // Also tells something in the password round, where HA1 is worked out from the password and
    // gives this same value.
    EXPECT_FALSE(log.has(kHA1));
    EXPECT_FALSE(log.has(kResp1));  // the expected response
    EXPECT_EQ(mgr->mDeleteDlg(d), sipRtn_OK);
  }
}

}  // namespace

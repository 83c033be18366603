// The registrar started on a test stack through its public start-up, and REGISTER intake on
// the stack's transactions up to the hand-over to the binding state machine.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "sip/SipRegCore/SipRegBind.h"
#include "sip/SipRegCore/SipRegCore.h"
#include "sip/SipRegCore/SipRegEntity.h"
#include "sip/SipRegCore/SipRegTrs.h"
#include "support/LogCapture.h"
#include "support/LogFixture.h"
#include "support/SysvIpc.h"
#include "support/sip/SipTestStack.h"

namespace {

struct Told {
  SipRegBindId mBindId;
  SipRegBindEvt mEvt;
};
std::vector<Told> gTold;
void told(SipRegBindId id, SipRegBindEvt evt, SipMsgId, SipTpInfo *, char *, uint32_t) {
  gTold.push_back({id, evt});
}

class RegStart : public qtest::LogFixture {
 protected:
  void SetUp() override {
    qtest::LogFixture::SetUp();
    gTold.clear();
    siptest::StackOptions opt;
    opt.mUsers = false;
    opt.mPlugIn = true;  // hands every request to the registrar
    opt.mMaxBindNum = 8;
    opt.mRegShmKey = mGuard.key();
    opt.mCreateShm = true;
    mStack.reset(new siptest::SipTestStack(opt));
    ASSERT_TRUE(mStack->ok());
    mStack->mSelect = sipUserType_RegCore;
    ASSERT_EQ(sipRegGetDefaultParm(&mParm), sipRtn_OK);
  }
  void TearDown() override {
    sipRegCoreTerm();
    mStack.reset();
    qtest::LogFixture::TearDown();
  }

  // Pushes one REGISTER over UDP; the answer's status line, or "" when none was sent.
  std::string push(const std::string &contact, const std::string &extra = "",
                   const std::string &callId = "1j9FpLxk3uxtm8tn@biloxi.example.com", int cseq = 1,
                   int branch = 0) {
    const size_t before = mStack->mRelayed.size();
    std::string text =
        "REGISTER sip:biloxi.example.com SIP/2.0\r\n"
        "Via: SIP/2.0/UDP 192.0.2.10:5060;branch=z9hG4bKnashds7" +
        std::to_string(branch) +
        "\r\n"
        "Max-Forwards: 70\r\n"
        "From: Bob <sip:bob@biloxi.example.com>;tag=a73kszlfl\r\n"
        "To: Bob <sip:bob@biloxi.example.com>\r\n"
        "Call-ID: " +
        callId + "\r\nCSeq: " + std::to_string(cseq) + " REGISTER\r\n" +
        (contact.empty() ? "" : "Contact: " + contact + "\r\n") + extra +
        "Content-Length: 0\r\n\r\n";
    EXPECT_EQ(
        mStack->push(text, siptest::tuple(sipProtocol_udp, "192.0.2.1", 5060, "192.0.2.10", 5060)),
        sipRtn_OK);
    if (mStack->mRelayed.size() == before) return "";
    const std::string &out = mStack->mRelayed.back().mText;
    return out.substr(0, out.find("\r\n"));
  }

  int count(const char *aor = "sip:bob@biloxi.example.com") {
    SipRegAor2Bind *rec = nullptr;
    return sipRegGetAor2Bind(aor, 1, &rec) == uTrue ? rec->mBindCnt : 0;
  }

  qtest::ShmGuard mGuard{qtest::sysvTestKey()};
  std::unique_ptr<siptest::SipTestStack> mStack;
  SipRegParm mParm;
};

TEST_F(RegStart, DefaultsAndParameterChecks) {
  EXPECT_EQ(strlen(mParm.mGruuEncryptKey), 11u);
  for (size_t i = 11; i < sizeof(mParm.mGruuEncryptKey); ++i)
    EXPECT_EQ(mParm.mGruuEncryptKey[i], 0);
  EXPECT_EQ(sipRegGetDefaultParm(nullptr), sipRtn_BadArg);
  struct Case {
    uint32_t def, min, max;
    uint8_t auth;
    const char *line;
  } bad[] = {
      {89, 90, 90, 3, "mDefaultRegiExpires(89) is too small"},
      {90, 89, 90, 3, "mMinRegiExpires(89) is too small"},
      {90, 90, 89, 3, "mMaxRegiExpires(89) is too small"},
      {90, 90, 90, 0, "maxAuthCnt is zero"},
  };
  for (const Case &c : bad) {
    SipRegParm p = mParm;
    p.mDefaultRegiExpires = c.def;
    p.mMinRegiExpires = c.min;
    p.mMaxRegiExpires = c.max;
    p.mMaxAuthCnt = c.auth;
    qtest::LogCapture cap;
    EXPECT_EQ(sipRegCoreInit(mStack->entity(), told, p), sipRtn_InvalParam) << c.line;
    EXPECT_TRUE(cap.has(c.line)) << c.line;
    EXPECT_EQ(SipRegEntity::sInstance, nullptr);
  }
  SipRegParm p = mParm;
  memset(p.mGruuEncryptKey, 'k', sizeof(p.mGruuEncryptKey));  // no terminator
  EXPECT_EQ(sipRegCoreInit(mStack->entity(), told, p), sipRtn_InvalParam);
  EXPECT_EQ(sipRegCoreInit(nullptr, told, mParm), sipRtn_BadArg);
  EXPECT_EQ(sipRegCoreInit(mStack->entity(), nullptr, mParm), sipRtn_BadArg);
  EXPECT_EQ(sipRegCoreTerm(), sipRtn_NotExist);

  // All three at 90 and a minimum above the default pass.
  p = mParm;
  p.mDefaultRegiExpires = 90;
  p.mMinRegiExpires = 600;
  p.mMaxRegiExpires = 90;
  ASSERT_EQ(sipRegCoreInit(mStack->entity(), told, p), sipRtn_OK);
  SipRegEntity *e = SipRegEntity::sInstance;
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->mIsValid, uTrue);
  EXPECT_EQ(e->mMaxBindCnt, 8);
  EXPECT_EQ(e->mInstId, 3);
  EXPECT_EQ(e->mClustCnt, 1);
  EXPECT_EQ(e->mCheckClustId(1), uTrue);
  EXPECT_EQ(e->mCheckClustId(2), uFalse);

  // Run-time change: seven fields only; a zero challenge limit is taken.
  SipRegParm q = mParm;
  q.mMaxAuthCnt = 0;
  q.mDefaultRegiExpires = 1000;
  snprintf(q.mServiceRte, sizeof(q.mServiceRte), "<sip:orig@scscf>");
  q.mUseGruu = uTrue;
  ASSERT_EQ(sipRegSetRegParm(&q), sipRtn_OK);
  SipRegParm got;
  ASSERT_EQ(sipRegGetRegParm(&got), sipRtn_OK);
  EXPECT_EQ(got.mMaxAuthCnt, 0);
  EXPECT_EQ(got.mDefaultRegiExpires, 1000u);
  EXPECT_EQ(got.mServiceRte[0], '\0');
  EXPECT_EQ(got.mUseGruu, uFalse);
  q.mMinRegiExpires = 10;
  EXPECT_EQ(sipRegSetRegParm(&q), sipRtn_InvalParam);
  ASSERT_EQ(sipRegGetRegParm(&got), sipRtn_OK);
  EXPECT_EQ(got.mMinRegiExpires, 90u);  // from the last accepted change

  std::string longKey(32, 'k');
  EXPECT_EQ(sipRegSetGruuParm(uTrue, uTrue, &longKey[0]), sipRtn_BadArg);
  char key[] = "anotherkey";
  EXPECT_EQ(sipRegSetGruuParm(uTrue, uTrue, key), sipRtn_OK);
  ASSERT_EQ(sipRegGetRegParm(&got), sipRtn_OK);
  EXPECT_STREQ(got.mGruuEncryptKey, "anotherkey");
  EXPECT_EQ(sipRegCoreTerm(), sipRtn_OK);
  EXPECT_EQ(SipRegEntity::sInstance, nullptr);
  EXPECT_EQ(sipRegCoreTerm(), sipRtn_NotExist);
}

TEST_F(RegStart, ASecondStartKeepsTheBindingsAndTermEndsLateTransactions) {
  ASSERT_EQ(sipRegCoreInit(mStack->entity(), told, mParm), sipRtn_OK);
  EXPECT_EQ(push("<sip:bob@192.0.2.10>"), "");  // handed over, nothing sent yet
  ASSERT_EQ(count(), 1);
  ASSERT_EQ(gTold.size(), 1u);
  EXPECT_EQ(gTold[0].mEvt, sipRegBindEvt_Registering);
  ASSERT_EQ(sipRegCoreInit(mStack->entity(), told, mParm), sipRtn_OK);
  EXPECT_EQ(count(), 1);
  ASSERT_EQ(sipRegCoreTerm(), sipRtn_OK);
  // The stack still calls the registrar: the transaction is ended, nothing else happens.
  EXPECT_EQ(push("<sip:bob@192.0.2.11>", "", "other-call"), "");
  EXPECT_EQ(gTold.size(), 1u);
}

TEST_F(RegStart, IntakeRefusesOrHandsOver) {
  ASSERT_EQ(sipRegCoreInit(mStack->entity(), told, mParm), sipRtn_OK);
  struct Case {
    const char *name;
    std::string contact, extra, callId;
    int cseq;
    const char *answer;  // "" none (handed over or dropped)
    int bindings;        // of the AOR afterwards
  } cases[] = {
      {"query without Contact", "", "", "c1", 1, "SIP/2.0 400 Bad Request", 0},
      {"star without binding", "*", "Expires: 0\r\n", "c1", 1, "SIP/2.0 200 OK", 0},
      {"de-registration without binding", "<sip:bob@192.0.2.10>;expires=0", "", "c1", 1,
       "SIP/2.0 400 Bad Request", 0},
      {"new binding", "<sip:bob@192.0.2.10>", "", "c1", 1, "", 1},
      {"same Call-ID, same CSeq", "<sip:bob@192.0.2.10>", "", "c1", 1,
       "SIP/2.0 500 Server Internal Error", 1},
      {"same Call-ID, transaction open", "<sip:bob@192.0.2.10>", "", "c1", 2,
       "SIP/2.0 491 Request Pending", 1},
      {"other Call-ID, binding not registered", "<sip:bob@192.0.2.10>", "", "c2", 1, "",
       1},  // the stale binding is cleared and a new one made
  };
  int branch = 0;
  for (Case &c : cases) {
    EXPECT_EQ(push(c.contact, c.extra, c.callId, c.cseq, ++branch), std::string(c.answer))
        << c.name;
    EXPECT_EQ(count(), c.bindings) << c.name;
  }
}

TEST_F(RegStart, ASixthContactIsRefusedAndLeavesNothing) {
  ASSERT_EQ(sipRegCoreInit(mStack->entity(), told, mParm), sipRtn_OK);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(push("<sip:bob@192.0.2." + std::to_string(20 + i) + ">", "",
                   "call-" + std::to_string(i), 1, i),
              "");
  }
  ASSERT_EQ(count(), 5);
  uint32_t before = 0;
  ASSERT_EQ(sipRegGetBindCnt(1, &before), uTrue);
  EXPECT_EQ(push("<sip:bob@192.0.2.99>", "", "call-9", 1, 9), "SIP/2.0 500 Server Internal Error");
  uint32_t after = 0;
  ASSERT_EQ(sipRegGetBindCnt(1, &after), uTrue);
  EXPECT_EQ(after, before);
  EXPECT_EQ(count(), 5);
}

TEST_F(RegStart, ALongCallIdRefreshesItsOwnBinding) {
  ASSERT_EQ(sipRegCoreInit(mStack->entity(), told, mParm), sipRtn_OK);
  const std::string callId(128, 'c');  // the stack takes no more; stored cut to 127
  EXPECT_EQ(push("<sip:bob@192.0.2.10>", "", callId, 1, 1), "");
  ASSERT_EQ(count(), 1);
  // Same binding by Call-ID: its transaction is still open.
  EXPECT_EQ(push("<sip:bob@192.0.2.10>", "", callId, 2, 2), "SIP/2.0 491 Request Pending");
  EXPECT_EQ(count(), 1);
}

TEST(RegTrsLog, SessionKeysOfAChallengeAreMasked) {
  const std::string text =
      "SIP/2.0 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"r\", nonce=\"n\", "
      "ik=\"00112233\", ck=\"44556677\", algorithm=AKAv1-MD5\r\nCall-ID: ck=1\r\n";
  const std::string shown = sipRegMaskSentText(text.data(), static_cast<unsigned int>(text.size()));
  EXPECT_NE(shown.find("ik=\"********\", ck=\"********\", algorithm=AKAv1-MD5"), std::string::npos)
      << shown;
  EXPECT_EQ(shown.find("00112233"), std::string::npos);
  EXPECT_EQ(shown.size(), text.size());
}

}  // namespace

// The registrar started on a test stack through its public start-up, and REGISTER intake on
// the stack's transactions up to the hand-over to the binding state machine.
#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sip/SipCom/SipMsgApi.h"
#include "sip/SipRegCore/SipRegBind.h"
#include "sip/SipRegCore/SipRegCore.h"
#include "sip/SipRegCore/SipRegEntity.h"
#include "sip/SipRegCore/SipRegTrs.h"
#include "support/LogCapture.h"
#include "support/LogFixture.h"
#include "support/SysvIpc.h"
#include "support/TestData.h"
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

// What the registrar's trace callback (mBindId set) and the stack's unusual-message upcall
// (mBindId 0) were given.
struct Traced {
  SipRegBindId mBindId;
  bool mIsSend;
  std::string mText;
  void *mUserPtr;
};
std::vector<Traced> gTraced;
// Runs inside the registrar's trace callback: for a request, before the state machine sees it.
std::function<void(SipRegBindId)> gOnTrace;
void regTrace(SipRegBindId id, SipTraceInfo t) {
  gTraced.push_back({id, t.mIsSend == uTrue, std::string(t.mEncMsg, t.mEncMsgLen), t.mUserPtr});
  if (gOnTrace) gOnTrace(id);
}
void unusualTrace(SipEntity *, SipTraceInfo t) {
  gTraced.push_back({0, t.mIsSend == uTrue, std::string(t.mEncMsg, t.mEncMsgLen), t.mUserPtr});
}
std::string firstLine(const std::string &text) { return text.substr(0, text.find("\r\n")); }

constexpr const char *kBob = "sip:bob@biloxi.example.com";

class RegStart : public qtest::LogFixture {
 protected:
  void SetUp() override {
    qtest::LogFixture::SetUp();
    gTold.clear();
    gTraced.clear();
    gOnTrace = nullptr;
    sipRegTrsOutagesResetForTest();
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

  // Pushes one text over UDP; the status line of the last answer sent, or "" when none was.
  std::string pushText(const std::string &text) {
    const size_t before = mStack->mRelayed.size();
    EXPECT_EQ(
        mStack->push(text, siptest::tuple(sipProtocol_udp, "192.0.2.1", 5060, "192.0.2.10", 5060)),
        sipRtn_OK);
    if (mStack->mRelayed.size() == before) return "";
    return firstLine(mStack->mRelayed.back().mText);
  }

  // A REGISTER of the user at biloxi.example.com.
  static std::string text(const std::string &contact, const std::string &extra,
                          const std::string &callId, int cseq, int branch,
                          const std::string &user = "bob") {
    return "REGISTER sip:biloxi.example.com SIP/2.0\r\n"
           "Via: SIP/2.0/UDP 192.0.2.10:5060;branch=z9hG4bKnashds7" +
           std::to_string(branch) +
           "\r\n"
           "Max-Forwards: 70\r\n"
           "From: <sip:" +
           user + "@biloxi.example.com>;tag=a73kszlfl\r\nTo: <sip:" + user +
           "@biloxi.example.com>\r\nCall-ID: " + callId + "\r\nCSeq: " + std::to_string(cseq) +
           " REGISTER\r\n" + (contact.empty() ? "" : "Contact: " + contact + "\r\n") + extra +
           "Content-Length: 0\r\n\r\n";
  }
  // Pushes that REGISTER; as pushText.
  std::string push(const std::string &contact, const std::string &extra = "",
                   const std::string &callId = "1j9FpLxk3uxtm8tn@biloxi.example.com", int cseq = 1,
                   int branch = 0, const std::string &user = "bob") {
    return pushText(text(contact, extra, callId, cseq, branch, user));
  }

  // The binding of an AOR holding the Call-ID, or null.
  static SipRegBindCtx *byCallId(const char *callId, const char *aor = kBob) {
    SipRegBindCtx *ctx = nullptr;
    return sipRegFindBindCtx(1, aor, callId, sipRegKeyType_CallId, &ctx) == uTrue ? ctx : nullptr;
  }

  // The registrar with its trace callback and the stack's unusual-message upcall recorded.
  void startTraced() {
    ASSERT_EQ(sipRegCoreInit(mStack->entity(), told, mParm), sipRtn_OK);
    SipRegEntity::sInstance->mRegTrcHandler = regTrace;
    ASSERT_EQ(sipSetUnusualTraceFn(mStack->entity(), unusualTrace), sipRtn_OK);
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

// A failed start is reported; a later start makes a store of its own rather than taking over
// one that never opened.
TEST_F(RegStart, AFailedStartLeavesNoStoreBehind) {
  siptest::StackOptions opt;
  opt.mUsers = false;
  opt.mPlugIn = true;
  opt.mMaxBindNum = 0;
  mStack.reset();
  mStack.reset(new siptest::SipTestStack(opt));
  ASSERT_TRUE(mStack->ok());
  {
    qtest::LogCapture cap;
    EXPECT_EQ(sipRegCoreInit(mStack->entity(), told, mParm), sipRtn_InternalErr);
    EXPECT_TRUE(cap.has("invalid mMaxBindNum(0)"));
  }
  ASSERT_EQ(sipRegCoreTerm(), sipRtn_OK);

  // A segment of another size under the registrar's key: the master's open fails (and removes
  // it).
  opt.mMaxBindNum = 8;
  opt.mRegShmKey = mGuard.key();
  opt.mCreateShm = true;
  mStack.reset();
  mStack.reset(new siptest::SipTestStack(opt));
  ASSERT_TRUE(mStack->ok());
  mStack->mSelect = sipUserType_RegCore;
  const int shmId = shmget(mGuard.key(), 4096, IPC_CREAT | 0600);
  ASSERT_NE(shmId, -1);
  {
    qtest::LogCapture cap;
    EXPECT_EQ(sipRegCoreInit(mStack->entity(), told, mParm), sipRtn_InternalErr);
    EXPECT_TRUE(cap.has("FAIL mRegDataMgr->mInitialize"));
  }
  ASSERT_EQ(sipRegCoreInit(mStack->entity(), told, mParm), sipRtn_OK);
  EXPECT_EQ(push("<sip:bob@192.0.2.10>", "", "c1", 1, 1), "");
  EXPECT_EQ(count(), 1);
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
      {"query without Contact", "", "", "c1", 1, "SIP/2.0 400 Missing Contact", 0},
      {"Contact unreadable", "<sip:bob@192.0.2.10", "", "c1", 1, "SIP/2.0 400 Bad Contact", 0},
      {"star without binding", "*", "Expires: 0\r\n", "c1", 1, "SIP/2.0 200 OK", 0},
      {"de-registration without binding", "<sip:bob@192.0.2.10>;expires=0", "", "c1", 1,
       "SIP/2.0 200 OK", 0},
      {"de-registration by Expires without binding", "<sip:bob@192.0.2.10>", "Expires: 0\r\n",
       "c1", 1, "SIP/2.0 200 OK", 0},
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

// A value that is not UTF-8 is refused naming its header only where the request may make a
// binding of it; a removal (Expires 0, Contact *) stores none of its text and goes on as any
// other: handed over for a binding held, 200 without one.
TEST_F(RegStart, TextThatIsNotUtf8IsRefusedOnlyWhereItWouldBeStored) {
  ASSERT_EQ(sipRegCoreInit(mStack->entity(), told, mParm), sipRtn_OK);
  const std::string latin1Ua = "User-Agent: Phone \xE9\r\n";
  auto withTo = [](std::string t, const std::string &to) {
    const size_t at = t.find("To: ");
    t.replace(at, t.find("\r\n", at) - at, "To: " + to);
    return t;
  };
  struct Case {
    const char *name;
    std::string text;
    const char *answer;  // "" handed over
    int bindings;        // of bob afterwards
  } cases[] = {
      {"new binding, User-Agent E9", text("<sip:bob@192.0.2.10>", latin1Ua, "u1", 1, 1),
       "SIP/2.0 400 Bad User-Agent: not UTF-8", 0},
      {"new binding, Contact FF FE", text("<sip:bob\xFF\xFE@192.0.2.10>", "", "u1", 1, 2),
       "SIP/2.0 400 Bad Contact: not UTF-8", 0},
      {"new binding, Call-ID C0 AF", text("<sip:bob@192.0.2.10>", "", "u1\xC0\xAF", 1, 3),
       "SIP/2.0 400 Bad Call-ID: not UTF-8", 0},
      {"new binding, Path E9",
       text("<sip:bob@192.0.2.10>", "Path: <sip:term\xE9@192.0.2.1;lr>\r\n", "u1", 1, 4),
       "SIP/2.0 400 Bad Path: not UTF-8", 0},
      {"new binding, To's address E9",
       withTo(text("<sip:bob@192.0.2.10>", "", "u1", 1, 5), "<sip:bob\xE9@biloxi.example.com>"),
       "SIP/2.0 400 Bad To: not UTF-8", 0},
      {"removal of nothing, User-Agent E9",
       text("<sip:bob@192.0.2.10>", "Expires: 0\r\n" + latin1Ua, "u1", 1, 6), "SIP/2.0 200 OK",
       0},
      {"removal of nothing, To's address E9",
       withTo(text("<sip:bob@192.0.2.10>;expires=0", "", "u1", 1, 7),
              "<sip:bob\xE9@biloxi.example.com>"),
       "SIP/2.0 200 OK", 0},
      {"new binding", text("<sip:bob@192.0.2.10>", "User-Agent: Téléphone\r\n", "u1", 1, 8), "",
       1},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(pushText(c.text), std::string(c.answer)) << c.name;
    EXPECT_EQ(count(), c.bindings) << c.name;
  }
  SipRegBindCtx *b = byCallId("u1");
  ASSERT_NE(b, nullptr);
  // The binding's removals, each with text a row cannot hold: handed over to the application.
  const std::string removals[] = {
      text("<sip:bob@192.0.2.10>", "Expires: 0\r\n" + latin1Ua, "u1", 2, 11),
      text("*", "Expires: 0\r\n" + latin1Ua + "Path: <sip:\xFF@192.0.2.1;lr>\r\n", "u1", 3, 12),
      text("<sip:bob@192.0.2.10>;expires=0", latin1Ua, "other\xE9", 1, 13),
  };
  for (const std::string &r : removals) {
    b->reqTrsId = 0;
    b->bindState = sipRegBindState_Registered;
    const size_t told = gTold.size();
    EXPECT_EQ(pushText(r), "") << r;
    ASSERT_EQ(gTold.size(), told + 1) << r;
    EXPECT_EQ(gTold.back().mBindId, b->bindId) << r;
  }
}

// Refusals that need a binding in a given state: a star request for a binding not registered,
// any request for a binding of another instance of the block. Both carry the binding's trace.
TEST_F(RegStart, RefusalsForTheBindingFound) {
  startTraced();
  ASSERT_EQ(push("<sip:bob@192.0.2.10>", "", "r1", 1, 1), "");
  SipRegBindCtx *b = byCallId("r1");
  ASSERT_NE(b, nullptr);
  b->reqTrsId = 0;
  b->bindState = sipRegBindState_Challenging;
  {
    qtest::LogCapture cap;
    EXPECT_EQ(push("*", "Expires: 0\r\n", "r1", 2, 2), "SIP/2.0 400 Bad Request");
    EXPECT_TRUE(
        cap.has("invalid binding state (aor[sip:bob@biloxi.example.com] prid[] contact[*] "
                "bindState[sipRegBindState_Challenging])"));
  }
  EXPECT_EQ(gTraced.back().mBindId, b->bindId);
  b->instId = 7;
  {
    // A sender can repeat it for every REGISTER: one line an outage, the repeats counted.
    qtest::LogCapture cap;
    for (int n = 3; n < 6; n++)
      EXPECT_EQ(push("<sip:bob@192.0.2.10>", "", "r1", n, n), "SIP/2.0 500 Server Internal Error");
    EXPECT_EQ(cap.count("@@@ INVALID INSTANCE ID(7)"), 1u) << cap.text();
  }
  EXPECT_EQ(b->cseq, 1u);
  EXPECT_EQ(b->reqTrsId, 0u);
  EXPECT_EQ(gTraced.back().mBindId, b->bindId);
  EXPECT_EQ(count(), 1);
}

// A response handed to intake (the stack never does) is dropped: no answer, the transaction
// ended, the text to the unusual-message trace.
TEST_F(RegStart, AResponseGivenToIntakeIsDropped) {
  startTraced();
  ASSERT_EQ(push("<sip:bob@192.0.2.10>", "", "d1", 1, 1), "");
  SipRegBindCtx *b = byCallId("d1");
  ASSERT_NE(b, nullptr);
  const SipTrsId trs = b->reqTrsId;
  std::string rsp = siptest::response(200, "REGISTER");
  SipMsgId msg = 0;
  ASSERT_EQ(sipMsgDecode(&msg, &rsp[0], static_cast<unsigned int>(rsp.size())), sipRtn_OK);
  const size_t sent = mStack->mRelayed.size(), traced = gTraced.size();
  SipTpInfo tp = siptest::tuple(sipProtocol_udp, "192.0.2.1", 5060, "192.0.2.10", 5060);
  {
    qtest::LogCapture cap;
    sipRegTrsRecvFn(mStack->entity(), 0, msg, tp, &rsp[0], static_cast<uint32_t>(rsp.size()),
                    nullptr);
    EXPECT_TRUE(cap.has("SipTrsId is invalid"));
  }
  EXPECT_EQ(gTraced.size(), traced);
  sipRegTrsRecvFn(mStack->entity(), trs, msg, tp, &rsp[0], static_cast<uint32_t>(rsp.size()),
                  nullptr);
  sipMsgDelete(msg);
  EXPECT_EQ(mStack->mRelayed.size(), sent);
  ASSERT_EQ(gTraced.size(), traced + 1);
  EXPECT_EQ(gTraced.back().mBindId, 0u);
  EXPECT_EQ(gTraced.back().mText, rsp);
  // Ended: the binding's answer can no longer go out on it.
  EXPECT_EQ(sipRegTrsSendResponse(trs, 200), uFalse);
  EXPECT_EQ(mStack->mRelayed.size(), sent);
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
  EXPECT_EQ(push("<sip:bob@192.0.2.99>", "", "call-9", 1, 9),
            "SIP/2.0 403 Too Many Bindings (5 per user)");
  uint32_t after = 0;
  ASSERT_EQ(sipRegGetBindCnt(1, &after), uTrue);
  EXPECT_EQ(after, before);
  EXPECT_EQ(count(), 5);
}

TEST_F(RegStart, ALongCallIdRefreshesItsOwnBinding) {
  ASSERT_EQ(sipRegCoreInit(mStack->entity(), told, mParm), sipRtn_OK);
  // One past the binding's Call-ID is refused, naming it, and makes no binding.
  EXPECT_EQ(push("<sip:bob@192.0.2.10>", "", std::string(128, 'c'), 1, 1),
            "SIP/2.0 400 Call-ID Too Long (127 octets at most)");
  EXPECT_EQ(count(), 0);
  const std::string callId(127, 'c');  // the most the binding holds, whole
  EXPECT_EQ(push("<sip:bob@192.0.2.10>", "", callId, 1, 1), "");
  ASSERT_EQ(count(), 1);
  // Same binding by Call-ID: its transaction is still open.
  EXPECT_EQ(push("<sip:bob@192.0.2.10>", "", callId, 2, 2), "SIP/2.0 491 Request Pending");
  EXPECT_EQ(count(), 1);
}

// A Contact's URI as its key holds it (scheme, user info, host and port) up to 127 octets,
// with a port as with none, and makes its binding under that key; one more is refused naming
// the limit, and makes none.
TEST_F(RegStart, AContactUriOfItsKeysLengthMakesItsBinding) {
  ASSERT_EQ(sipRegCoreInit(mStack->entity(), told, mParm), sipRtn_OK);
  const struct {
    size_t mLen;
    const char *mHostPort;
  } cases[] = {{126, "192.0.2.10:5060"}, {127, "192.0.2.10:5060"}, {127, "192.0.2.10:5"},
               {127, "192.0.2.10"},      {128, "192.0.2.10:5060"}, {128, "192.0.2.10"}};
  int made = 0, n = 0;
  for (const auto &c : cases) {
    const std::string tail = std::string("@") + c.mHostPort;
    const std::string uri = "sip:" + std::string(c.mLen - 4 - tail.size(), 'u') + tail;
    SCOPED_TRACE(uri);
    ++n;
    const std::string got = push("<" + uri + ">", "", "key-" + std::to_string(n), 1, n);
    if (c.mLen > 127) {
      EXPECT_EQ(got, "SIP/2.0 400 Contact URI Too Long (127 octets at most)");
      EXPECT_EQ(count(), made);
      continue;
    }
    EXPECT_EQ(got, "");
    EXPECT_EQ(count(), ++made);
    SipRegBindCtx *ctx = byCallId(("key-" + std::to_string(n)).c_str());
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(std::string(ctx->canContact, strnlen(ctx->canContact, sizeof(ctx->canContact))),
              uri);
  }
}

// Credentials that carry a response must name the algorithm and the nonce. Credentials without
// a user name, or with one the keys cannot hold, leave the request without a private identity.
// A refused request gets no 100 Trying and reaches neither the store nor the application.
TEST_F(RegStart, AuthorizationOfIntake) {
  mParm.mSend100Trying = uTrue;
  startTraced();
  const std::string hex = "6629fae49393a05397450978507c4ef1";
  auto auth = [&](const std::string &user, const std::string &params) {
    return "Authorization: Digest " + user + "realm=\"biloxi.example.com\", uri=\"sip:b\", " +
           "response=\"" + hex + "\"" + params + "\r\n";
  };
  auto with = [](std::string t, const std::string &from, const std::string &to) {
    const size_t at = t.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) t.replace(at, from.size(), to);
    return t;
  };
  const std::string f04 = qtest::readTestData("sip/flows/04-rfc3665-register-authorization.sip");
  const std::string f35 =
      qtest::readTestData("sip/flows/35-rfc3310-register-aka-authorization.sip");
  const std::string name127(127, 'u'), name128(128, 'u');
  const char *kTrying = "SIP/2.0 100 Trying", *kBad = "SIP/2.0 400 Bad Request";
  struct Case {
    const char *name;
    std::string text;
    const char *answer;        // the first message sent for the request
    const char *aor, *callId;  // of the binding made
    std::string prid;          // of the binding made
    const char *refusal;       // the line of a refusal
  } cases[] = {
      {"full credentials",
       text("<sip:bob@192.0.2.21>",
            auth("username=\"bob@biloxi.example.com\", ", ", nonce=\"n1\", algorithm=MD5"), "a1", 1,
            1),
       kTrying, kBob, "a1", "bob@biloxi.example.com", nullptr},
      {"response without algorithm",
       text("<sip:bob@192.0.2.22>", auth("username=\"bob\", ", ", nonce=\"n1\""), "a2", 1, 2), kBad,
       kBob, "a2", "", "no algorithm parameter"},
      {"response and algorithm without nonce",
       text("<sip:bob@192.0.2.23>", auth("username=\"bob\", ", ", algorithm=MD5"), "a3", 1, 3),
       kBad, kBob, "a3", "", "no nonce parameter"},
      {"no user name: no credentials", text("<sip:bob@192.0.2.24>", auth("", ""), "a4", 1, 4),
       kTrying, kBob, "a4", "", nullptr},
      {"user name of 127 characters",
       text("<sip:bob@192.0.2.25>",
            auth("username=\"" + name127 + "\", ", ", nonce=\"n\", algorithm=MD5"), "a5", 1, 5,
            "carol"),
       kTrying, "sip:carol@biloxi.example.com", "a5", name127, nullptr},
      {"user name of 128 characters refused, naming it",
       text("<sip:bob@192.0.2.26>", auth("username=\"" + name128 + "\", ", ""), "a6", 1, 6,
            "carol"),
       "SIP/2.0 400 Authorization Username Too Long (127 octets at most)",
       "sip:carol@biloxi.example.com", "a6", "", "Authorization Username Too Long"},
      // The flow's response has 31 digits: a generic parameter, so no response at all.
      {"flow 04", f04, kTrying, "sips:bob@biloxi.example.com",
       "1j9FpLxk3uxtm8tn@biloxi.example.com", "bob", nullptr},
      {"flow 04 with a 32-digit response",
       with(with(f04, "6477ecc\"", "6477ecc0\""), "nashd92", "nashd93"), kBad,
       "sips:bob@biloxi.example.com", "", "", "no algorithm parameter"},
      {"flow 35 (AKA)", f35, kTrying, "sip:jon.dough@mobile.biz", "apb03a0s09dkjdfglkj49111",
       "jon.dough@mobile.biz", nullptr},
      {"flow 35 without its nonce",
       with(with(f35, "\r\n        nonce=\"CjPk9mRqNuT25eRkajM09uTl9nM09uTl9nMz5OX25PZz==\",", ""),
            "nashds8", "nashds9"),
       kBad, "sip:jon.dough@mobile.biz", "", "", "no nonce parameter"},
  };
  for (const Case &c : cases) {
    const size_t sent = mStack->mRelayed.size(), toldBefore = gTold.size();
    const int had = count(c.aor);
    {
      qtest::LogCapture cap;
      pushText(c.text);
      if (c.refusal != nullptr) {
        EXPECT_TRUE(cap.has(c.refusal)) << c.name;
      }
    }
    ASSERT_GT(mStack->mRelayed.size(), sent) << c.name;
    EXPECT_EQ(firstLine(mStack->mRelayed[sent].mText), c.answer) << c.name;
    if (c.refusal != nullptr) {
      EXPECT_EQ(mStack->mRelayed.size(), sent + 1) << c.name;
      EXPECT_EQ(count(c.aor), had) << c.name;
      EXPECT_EQ(gTold.size(), toldBefore) << c.name;
      continue;
    }
    EXPECT_EQ(count(c.aor), had + 1) << c.name;
    SipRegBindCtx *ctx = byCallId(c.callId, c.aor);
    ASSERT_NE(ctx, nullptr) << c.name;
    EXPECT_EQ(std::string(ctx->prid), c.prid) << c.name;
    EXPECT_EQ(ctx->flags.usePrid, c.prid.empty() ? 0u : 1u) << c.name;
  }
}

// A new Call-ID (a new boot cycle of the UE) for a Registered binding: with expires 0 it
// de-registers that binding; otherwise it starts a replacement, and while one is under way a
// further boot cycle is answered 491. Bindings are accepted by hand, as the state machine would.
TEST_F(RegStart, NewBootCyclesOfARegisteredBinding) {
  startTraced();
  auto accept = [](SipRegBindCtx *b) {
    ASSERT_NE(b, nullptr);
    b->bindState = sipRegBindState_Registered;
    b->reqTrsId = 0;
  };
  const std::string auth =
      "Authorization: Digest username=\"bob@biloxi.example.com\", realm=\"biloxi.example.com\", "
      "nonce=\"n\", uri=\"sip:b\", response=\"6629fae49393a05397450978507c4ef1\", "
      "algorithm=MD5\r\n";
  const std::string contactA = "<sip:bob@192.0.2.10>";
  ASSERT_EQ(push(contactA, auth, "boot-1", 1, 1), "");
  SipRegBindCtx *b1 = byCallId("boot-1");
  ASSERT_NE(b1, nullptr);
  const SipRegBindId id1 = b1->bindId;
  accept(b1);

  // Expires 0: the binding itself takes the request; nothing is made.
  EXPECT_EQ(push(contactA + ";expires=0", "", "boot-0", 9, 2), "");
  EXPECT_EQ(count(), 1);
  EXPECT_EQ(gTraced.back().mBindId, id1);
  EXPECT_EQ(b1->cseq, 1u);  // the CSeq of its own Call-ID stays
  EXPECT_EQ(b1->flags.isSameUERegistering, 0u);
  accept(b1);

  // From the same contact: a second binding naming the first as the one it replaces.
  EXPECT_EQ(push(contactA, "", "boot-2", 1, 3), "");
  EXPECT_EQ(count(), 2);
  SipRegBindCtx *b2 = byCallId("boot-2");
  ASSERT_NE(b2, nullptr);
  EXPECT_EQ(b2->replaceBindId, id1);
  EXPECT_EQ(b1->flags.isSameUERegistering, 1u);
  EXPECT_EQ(gTraced.back().mBindId, b2->bindId);

  // Another boot cycle from that contact drops the pending replacement (which lets go of the
  // first binding) and starts its own.
  EXPECT_EQ(push(contactA, "", "boot-3", 1, 4), "");
  EXPECT_EQ(count(), 2);
  EXPECT_EQ(byCallId("boot-2"), nullptr);
  SipRegBindCtx *b3 = byCallId("boot-3");
  ASSERT_NE(b3, nullptr);
  EXPECT_EQ(b3->replaceBindId, id1);
  EXPECT_EQ(b1->flags.isSameUERegistering, 1u);

  // Found by its private identity from another contact while the replacement is pending.
  const size_t toldBefore = gTold.size();
  {
    qtest::LogCapture cap;
    EXPECT_EQ(push("<sip:bob@192.0.2.40>", auth, "boot-4", 1, 5), "SIP/2.0 491 Request Pending");
    EXPECT_TRUE(cap.has("same UE registering (aor:sip:bob@biloxi.example.com)"));
  }
  EXPECT_EQ(count(), 2);
  EXPECT_EQ(gTold.size(), toldBefore);
  ASSERT_GE(gTraced.size(), 2u);  // the request and its answer, with the first binding's trace
  EXPECT_EQ(gTraced[gTraced.size() - 2].mBindId, id1);
  EXPECT_FALSE(gTraced[gTraced.size() - 2].mIsSend);
  EXPECT_EQ(gTraced.back().mBindId, id1);
  EXPECT_TRUE(gTraced.back().mIsSend);

  // Removing the replacement lets go of the first binding too.
  ASSERT_EQ(sipRegRemoveBindCtx(b3, uTrue), uTrue);
  EXPECT_EQ(b1->flags.isSameUERegistering, 0u);

  // At the AOR's five bindings a replacement is no binding more: it takes the first binding's
  // place under the AOR, and gives it back when it goes. Another contact is refused there,
  // leaving the first binding free to be replaced later.
  for (int i = 0; i < 4; ++i) {
    const std::string callId = "fill-" + std::to_string(i);
    ASSERT_EQ(push("<sip:bob@192.0.2." + std::to_string(50 + i) + ">", "", callId, 1, 50 + i), "");
    accept(byCallId(callId.c_str()));
  }
  ASSERT_EQ(count(), 5);
  EXPECT_EQ(push(contactA, "", "boot-5", 1, 6), "");
  SipRegBindCtx *b5 = byCallId("boot-5");
  ASSERT_NE(b5, nullptr);
  EXPECT_EQ(b5->replaceBindId, id1);
  EXPECT_EQ(count(), 5);
  EXPECT_EQ(b1->flags.isSameUERegistering, 1u);
  ASSERT_EQ(sipRegRemoveBindCtx(b5, uTrue), uTrue);
  EXPECT_EQ(b1->flags.isSameUERegistering, 0u);
  EXPECT_EQ(count(), 5);
  uint32_t held = 0, after = 0;
  ASSERT_EQ(sipRegGetBindCnt(1, &held), uTrue);
  EXPECT_EQ(push("<sip:bob@192.0.2.60>", "", "sixth", 1, 8),
            "SIP/2.0 403 Too Many Bindings (5 per user)");
  ASSERT_EQ(sipRegGetBindCnt(1, &after), uTrue);
  EXPECT_EQ(after, held);
  EXPECT_EQ(b1->flags.isSameUERegistering, 0u);
  ASSERT_EQ(sipRegRemoveBindCtx(byCallId("fill-0"), uTrue), uTrue);
  EXPECT_EQ(push(contactA, "", "boot-6", 1, 7), "");
  SipRegBindCtx *b6 = byCallId("boot-6");
  ASSERT_NE(b6, nullptr);
  EXPECT_EQ(b6->replaceBindId, id1);
}

// A binding that the clean-up of stale bindings leaves (its state, as read from the segment,
// is below every known one) and that another Call-ID finds is refused 403 with its trace.
TEST_F(RegStart, AnotherCallIdForABindingNotYetRegisteredIsForbidden) {
  startTraced();
  ASSERT_EQ(push("<sip:bob@192.0.2.10>", "", "c1", 1, 1), "");
  SipRegBindCtx *b = byCallId("c1");
  ASSERT_NE(b, nullptr);
  b->bindState = static_cast<SipRegBindState>(-1);
  b->reqTrsId = 0;
  {
    qtest::LogCapture cap;
    EXPECT_EQ(push("<sip:bob@192.0.2.10>", "", "c2", 1, 2), "SIP/2.0 403 Forbidden");
    EXPECT_TRUE(cap.has("RECEIVED a new REGISTER request with another Call-ID"));
  }
  EXPECT_EQ(count(), 1);
  EXPECT_EQ(gTraced.back().mBindId, b->bindId);
}

// Answering a challenge from another contact moves the binding there: the contact is stored
// without its expires parameter while the request keeps it. Only a Challenging binding moves.
TEST_F(RegStart, AChallengeAnsweredFromAnotherContactMovesTheBinding) {
  startTraced();
  ASSERT_EQ(push("<sip:bob@192.0.2.10>", "", "ch-1", 1, 1), "");
  SipRegBindCtx *b = byCallId("ch-1");
  ASSERT_NE(b, nullptr);
  b->bindState = sipRegBindState_Challenging;
  b->reqTrsId = 0;  // the 401 went out
  // What the state machine is handed: the binding and the request as they are then.
  std::string canContact, contact, requestContact;
  gOnTrace = [&](SipRegBindId) {
    canContact = b->canContact;
    contact = b->contact;
    SipMsgHdrValue v;
    ASSERT_EQ(sipMsgGetHdrValue(mStack->mSelected.back().mMsgId, "Contact", &v, 0), sipRtn_OK);
    requestContact.assign(v.mValue, v.mLength);
  };
  const std::string moved =
      "<sip:bob@192.0.2.77:5070;transport=udp>;expires=600;+sip.instance=\"<urn:uuid:1234>\"";
  push(moved, "", "ch-1", 2, 2);
  EXPECT_EQ(canContact, "sip:bob@192.0.2.77:5070");
  EXPECT_EQ(contact.find("expires"), std::string::npos) << contact;
  EXPECT_NE(contact.find("sip:bob@192.0.2.77:5070;transport=udp"), std::string::npos) << contact;
  EXPECT_NE(contact.find("+sip.instance"), std::string::npos) << contact;
  EXPECT_NE(requestContact.find("expires=600"), std::string::npos) << requestContact;

  b->bindState = sipRegBindState_Registered;
  b->reqTrsId = 0;
  push("<sip:bob@192.0.2.88>", "", "ch-1", 3, 3);
  EXPECT_EQ(canContact, "sip:bob@192.0.2.77:5070");
}

// The registrar's trace callback sees each request it hands over, or refuses with a binding, and
// each message sent on that binding's transactions, with the binding's user pointer; a request
// refused without a binding, and its answer, go to the stack's unusual-message trace. A server
// transaction that times out reaches the binding's machine, ends, and frees the binding for its
// next REGISTER.
TEST_F(RegStart, TracesAndTransactionEventsFindTheirBinding) {
  startTraced();
  const std::string r1 = text("<sip:bob@192.0.2.10>", "", "t1", 1, 1);
  ASSERT_EQ(pushText(r1), "");
  SipRegBindCtx *b = byCallId("t1");
  ASSERT_NE(b, nullptr);
  const SipRegBindId id = b->bindId;
  const SipTrsId trs = b->reqTrsId;
  ASSERT_EQ(gTraced.size(), 1u);
  EXPECT_EQ(gTraced[0].mBindId, id);
  EXPECT_FALSE(gTraced[0].mIsSend);
  EXPECT_EQ(gTraced[0].mText, r1);

  int app = 0;
  b->userPtr = &app;
  EXPECT_EQ(push("<sip:bob@192.0.2.10>", "", "t1", 1, 2), "SIP/2.0 500 Server Internal Error");
  ASSERT_EQ(gTraced.size(), 3u);
  for (size_t i : {1u, 2u}) {
    EXPECT_EQ(gTraced[i].mBindId, id) << i;
    EXPECT_EQ(gTraced[i].mUserPtr, &app) << i;
  }
  EXPECT_FALSE(gTraced[1].mIsSend);
  EXPECT_TRUE(gTraced[2].mIsSend);
  EXPECT_EQ(firstLine(gTraced[2].mText), "SIP/2.0 500 Server Internal Error");

  std::string r3 = text("", "", "t3", 1, 3);  // no Contact
  EXPECT_EQ(pushText(r3), "SIP/2.0 400 Missing Contact");
  ASSERT_EQ(gTraced.size(), 5u);
  EXPECT_EQ(gTraced[3].mBindId, 0u);
  EXPECT_EQ(gTraced[3].mText, r3);
  EXPECT_FALSE(gTraced[3].mIsSend);
  EXPECT_EQ(gTraced[4].mBindId, 0u);
  EXPECT_EQ(firstLine(gTraced[4].mText), "SIP/2.0 400 Missing Contact");
  EXPECT_TRUE(gTraced[4].mIsSend);

  // Records of received messages, or without text, are not passed on.
  SipTraceInfo rec;
  memset(&rec, 0, sizeof(rec));
  rec.mEncMsg = &r3[0];
  rec.mEncMsgLen = static_cast<uint32_t>(r3.size());
  sipRegTrsTraceFn(mStack->entity(), trs, rec, 0);
  rec.mIsSend = uTrue;
  rec.mEncMsgLen = 0;
  sipRegTrsTraceFn(mStack->entity(), trs, rec, 0);
  EXPECT_EQ(gTraced.size(), 5u);

  // The first REGISTER stays unanswered until its server transaction times out.
  {
    qtest::LogCapture cap;
    mStack->advanceMs(33000);
    EXPECT_TRUE(cap.has("SIP transaction event(ServerTimeOut) received"));
    EXPECT_TRUE(cap.has("sipEvt_TrsServerTimeOut event occurred"));
  }
  void *p = nullptr;
  EXPECT_NE(sipTrsGetTrUserPtr(mStack->entity(), trs, &p), sipRtn_OK);
  SipRegBindCtx *still = nullptr;
  if (sipRegFindBindCtx(id, &still) == uTrue) {
    EXPECT_EQ(still->reqTrsId, 0u);
  }
  EXPECT_EQ(push("<sip:bob@192.0.2.10>", "", "t1", 2, 4), "");
}

// sipRegTrsSendResponse: a 423 names the minimum period in force; a provisional answer leaves
// the transaction open, a final one ends it.
TEST_F(RegStart, RegistrarResponsesOnAServerTransaction) {
  ASSERT_EQ(sipRegCoreInit(mStack->entity(), told, mParm), sipRtn_OK);
  auto pending = [&](const char *callId, int branch) -> SipTrsId {
    EXPECT_EQ(push("<sip:bob@192.0.2." + std::to_string(10 + branch) + ">", "", callId, 1, branch),
              "");
    SipRegBindCtx *b = byCallId(callId);
    return b != nullptr ? b->reqTrsId : 0;
  };
  SipTrsId trs = pending("m1", 1);
  ASSERT_NE(trs, 0u);
  ASSERT_EQ(sipRegTrsSendResponse(trs, 423), uTrue);
  std::string sent = mStack->mRelayed.back().mText;
  EXPECT_EQ(sent.rfind("SIP/2.0 423 ", 0), 0u) << sent;
  EXPECT_NE(sent.find("\r\nMin-Expires: 90\r\n"), std::string::npos) << sent;

  mParm.mMinRegiExpires = 600;
  ASSERT_EQ(sipRegSetRegParm(&mParm), sipRtn_OK);
  trs = pending("m2", 2);
  ASSERT_NE(trs, 0u);
  ASSERT_EQ(sipRegTrsSendResponse(trs, 100), uTrue);
  EXPECT_EQ(firstLine(mStack->mRelayed.back().mText), "SIP/2.0 100 Trying");
  void *p = nullptr;
  EXPECT_EQ(sipTrsGetTrUserPtr(mStack->entity(), trs, &p), sipRtn_OK);
  ASSERT_EQ(sipRegTrsSendResponse(trs, 423), uTrue);
  sent = mStack->mRelayed.back().mText;
  EXPECT_NE(sent.find("\r\nMin-Expires: 600\r\n"), std::string::npos) << sent;
  // Completed by its final answer: another one is not sent.
  const size_t sentCount = mStack->mRelayed.size();
  sipRegTrsSendResponse(trs, 400);
  EXPECT_EQ(mStack->mRelayed.size(), sentCount);

  trs = pending("m3", 3);
  ASSERT_EQ(sipRegTrsSendResponse(trs, 400), uTrue);
  EXPECT_EQ(mStack->mRelayed.back().mText.find("Min-Expires"), std::string::npos);
  EXPECT_EQ(sipRegTrsSendResponse(0, 423), uFalse);
  EXPECT_EQ(sipRegTrsSendResponse(trs, 0), uFalse);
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

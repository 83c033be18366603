// The served user of a call over the real registrar and context store: bindings found for an
// originating and a terminating call (none, one, five, a wildcard one, stale ones), the
// registered test, and whether a changed Request-URI still addresses the user through the
// registration's or the restoration's associated URIs.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "SipRegTestEnv.h"
#include "app/QALM/QalmCall.h"
#include "app/QALM/QalmReg.h"
#include "app/QALM/QalmTr.h"
#include "app/QALM/QalmUtil.h"
#include "base/Util/UShmHandler.h"
#include "cscf/Vuv/BcmSipMsg.h"
#include "cscf/Vuv/BcmUtil.h"
#include "cscf/Vuv/DidUror.h"
#include "sip/SipRegCore/SipRegCore.h"
#include "support/LogCapture.h"
#include "support/SysvIpc.h"

namespace {

void qalmCallBindNoWait(unsigned) {}

constexpr const char *kAor = "sips:bob@biloxi.example.com";

class QalmCallBindTest : public sipregtest::RegEnv {
 protected:
  void SetUp() override {
    sipregtest::RegEnv::SetUp();
    start(8, 1);
    UShmHandler::sSetWaitFn(qalmCallBindNoWait);
    BcmScscfParam p;
    memset(&p, 0, sizeof(p));
    p.mMaxRegNum = 8;
    p.mMaxCallNum = 4;
    p.mMaxSubsNum = 8;
    p.mShmKey = static_cast<uint32_t>(ctxGuard.key());
    p.mRegTblId = p.mCallTblId = p.mSubsTblId = -1;
    p.mClustNum = 1;
    p.mClustIDs[0] = 1;
    p.mIsMaster = uTrue;
    store.reset(new BcmScscfCtxMgr(&p));
    ASSERT_EQ(store->mIsValid, uTrue);
    uror = new DidUror("QALM", sipregtest::kInst, nullptr);
    memset(&tp, 0, sizeof(tp));
    tp.mClusterId = 1;
  }
  void TearDown() override {
    delete uror;
    store.reset();
    UShmHandler::sSetWaitFn(nullptr);
    sipregtest::RegEnv::TearDown();
  }

  // A binding of the AoR with its registration context, in the binding state given.
  BcmSRegCTX *registration(int n, SipRegBindState state) {
    const std::string contact = "sip:bob@192.0.2." + std::to_string(n);
    const std::string callId = "reg-call-" + std::to_string(n);
    SipRegBindCtx *b = bind(1, kAor, contact.c_str(), sipRegBindState_Null, callId.c_str());
    if (b == nullptr) return nullptr;
    binds.push_back(b);
    // The context alone: the registrar's state machine would answer the bare REGISTER.
    BcmSRegCTX *c = qalmRegAssignNew(b->bindId, reg("<" + contact + ">"), &tp);
    if (c == nullptr) return nullptr;
    c->mState = state;
    c->mDomainID = 40 + n;
    return c;
  }
  BcmSCallCTX *call(B_bcsmDir dir) {
    BcmSCallCTX *c = qalmCallAssignNew(BcmLegID{0}, 0, &tp, dir);
    if (c != nullptr) snprintf(c->mPUID, sizeof(c->mPUID), "%s", kAor);
    return c;
  }
  SipMsgId invite(const std::string &reqUri) {
    std::string text = "INVITE " + reqUri +
                       " SIP/2.0\r\n"
                       "Via: SIP/2.0/UDP pc33.atlanta.example.com;branch=z9hG4bKnashds8\r\n"
                       "Max-Forwards: 70\r\n"
                       "To: Bob <sips:bob@biloxi.example.com>\r\n"
                       "From: Alice <sip:alice@atlanta.example.com>;tag=1928301774\r\n"
                       "Call-ID: a84b4c76e66710\r\n"
                       "CSeq: 314159 INVITE\r\n"
                       "Content-Length: 0\r\n\r\n";
    mTexts.push_back(text);
    std::string &kept = mTexts.back();
    SipMsgId id = 0;
    EXPECT_EQ(sipMsgDecode(&id, &kept[0], static_cast<unsigned int>(kept.size())), sipRtn_OK);
    if (id != 0) mMsgs.push_back(id);
    return id;
  }
  // The Request-URI back taken for the one saved (no retarget) or not, on a call and on a
  // transaction.
  void expectSameReqUri(const char *saved, const char *back, bool same) {
    BcmSCallCTX *c = call(BCSM_DIR_terminate);
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(bcmSipMsgGetReqURI(invite(saved), c->mOrgReqURI, sizeof(c->mOrgReqURI), uFalse),
              uTrue);
    EXPECT_EQ(qalmCallIsSameReqURI(c, invite(back)), same ? uTrue : uFalse);
    qalmCallTermCTX(c);
    auto tr = std::make_unique<BcmSTrCTX>();
    memset(static_cast<void *>(tr.get()), 0, sizeof(BcmSTrCTX));
    ASSERT_EQ(bcmSipMsgGetReqURI(invite(saved), tr->mOrgReqURI, sizeof(tr->mOrgReqURI), uFalse),
              uTrue);
    EXPECT_EQ(qalmTrIsSameReqURI(tr.get(), invite(back)), same ? uTrue : uFalse);
  }
  // The registrar takes the list while the binding registers, as from the HSS's answer.
  void assoc(BcmSRegCTX *r, std::vector<const char *> uris) {
    SipRegAssocUriList l;
    memset(&l, 0, sizeof(l));
    for (const char *u : uris) snprintf(l.mAssocUriList[l.mAssocUriCnt++], 128, "%s", u);
    for (SipRegBindCtx *b : binds) {
      if (b->bindId != r->mBindId) continue;
      const SipRegBindState was = b->bindState;
      b->bindState = sipRegBindState_Registering;
      EXPECT_EQ(sipRegSetAssocUriList(r->mBindId, &l), sipRtn_OK);
      b->bindState = was;
      return;
    }
    ADD_FAILURE() << "no binding";
  }

  qtest::ShmGuard ctxGuard{qtest::sysvTestKey()};
  std::unique_ptr<BcmScscfCtxMgr> store;
  DidUror *uror = nullptr;
  SipTpInfo tp;
  std::vector<SipRegBindCtx *> binds;
};

TEST_F(QalmCallBindTest, WithoutBindingsTheUserIsUnregistered) {
  for (B_bcsmDir dir : {BCSM_DIR_originate, BCSM_DIR_terminate}) {
    BcmSCallCTX *c = call(dir);
    ASSERT_NE(c, nullptr);
    qtest::LogCapture log;
    EXPECT_EQ(qalmCallGetBindingInfo(c, 0), uFalse);
    EXPECT_EQ(qalmCallIsRegistered(c), uFalse);
    EXPECT_TRUE(log.has("This user(sips:bob@biloxi.example.com) is unregistered state"));
  }
}

TEST_F(QalmCallBindTest, OriginatingTakesTheFirstRegisteredBinding) {
  BcmSRegCTX *unreg = registration(1, sipRegBindState_Null);
  BcmSRegCTX *r = registration(2, sipRegBindState_Registered);
  BcmSRegCTX *later = registration(3, sipRegBindState_Registered);
  ASSERT_NE(unreg, nullptr);
  ASSERT_NE(r, nullptr);
  ASSERT_NE(later, nullptr);
  BcmSCallCTX *c = call(BCSM_DIR_originate);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(qalmCallGetBindingInfo(c, 0), uTrue);
  EXPECT_EQ(c->mRegID, r->mBcsm.mCtxId);
  EXPECT_EQ(c->mDomainID, 42u);
  EXPECT_EQ(c->mForkSet.mLegCnt, 0u);
  EXPECT_EQ(qalmCallIsRegistered(c), uTrue);
  // None registered: no registration, no line about an unknown user.
  r->mState = later->mState = sipRegBindState_Null;
  BcmSCallCTX *d = call(BCSM_DIR_originate);
  ASSERT_NE(d, nullptr);
  qtest::LogCapture log;
  EXPECT_EQ(qalmCallGetBindingInfo(d, 0), uFalse);
  EXPECT_EQ(d->mRegID, 0u);
  EXPECT_FALSE(log.has("unregistered state"));
}

TEST_F(QalmCallBindTest, TerminatingForksToEveryRegisteredBinding) {
  std::vector<BcmSRegCTX *> regs;
  for (int i = 1; i <= 5; i++) regs.push_back(registration(i, sipRegBindState_Registered));
  for (BcmSRegCTX *r : regs) ASSERT_NE(r, nullptr);
  BcmSCallCTX *c = call(BCSM_DIR_terminate);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(qalmCallGetBindingInfo(c, 0), uTrue);
  ASSERT_EQ(c->mForkSet.mLegCnt, 5u);
  for (uint32_t i = 0; i < 5; i++) {
    EXPECT_EQ(c->mForkSet.mLegs[i].mRegID, regs[i]->mBcsm.mCtxId);
    EXPECT_EQ(c->mForkSet.mLegs[i].mID, i);
  }
  EXPECT_EQ(c->mDomainID, 45u);
  EXPECT_EQ(c->mFlags.mIsWCardMatched, 0u);
  EXPECT_EQ(qalmCallIsRegistered(c), uTrue);
}

TEST_F(QalmCallBindTest, TerminatingSkipsUnregisteredAndStaleOnesAndNotesAWildcard) {
  BcmSRegCTX *wild = registration(1, sipRegBindState_Null);
  BcmSRegCTX *r = registration(2, sipRegBindState_Registered);
  BcmSRegCTX *stale = registration(3, sipRegBindState_Registered);
  ASSERT_NE(wild, nullptr);
  ASSERT_NE(r, nullptr);
  ASSERT_NE(stale, nullptr);
  wild->mFlags.mWIMPU = 1;
  const uint64_t staleId = stale->mBcsm.mCtxId;
  stale->mBcsm.mCtxId ^= 1ull << 40;  // the binding's user value names a context no longer there
  BcmSCallCTX *c = call(BCSM_DIR_terminate);
  ASSERT_NE(c, nullptr);
  qtest::LogCapture log;
  EXPECT_EQ(qalmCallGetBindingInfo(c, 0), uTrue);
  EXPECT_EQ(c->mForkSet.mLegCnt, 1u);
  EXPECT_EQ(c->mForkSet.mLegs[0].mRegID, r->mBcsm.mCtxId);
  EXPECT_EQ(c->mFlags.mIsWCardMatched, 1u);
  EXPECT_TRUE(log.has("qalmRegFindCTX(" + std::to_string(staleId) + ") (3/3) fail"));
  // Only the wildcard binding: matched, but no leg.
  r->mState = sipRegBindState_Null;
  BcmSCallCTX *d = call(BCSM_DIR_terminate);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(qalmCallGetBindingInfo(d, 0), uFalse);
  EXPECT_EQ(d->mFlags.mIsWCardMatched, 1u);
}

TEST_F(QalmCallBindTest, ChangedRequestUriOfARegisteredUser) {
  BcmSRegCTX *r = registration(1, sipRegBindState_Registered);
  ASSERT_NE(r, nullptr);
  assoc(r, {"sip:+15551234@biloxi.example.com", kAor});
  for (B_bcsmDir dir : {BCSM_DIR_originate, BCSM_DIR_terminate}) {
    SCOPED_TRACE(dir);
    BcmSCallCTX *c = call(dir);
    ASSERT_NE(c, nullptr);
    snprintf(c->mOrgReqURI, sizeof(c->mOrgReqURI), "%s", kAor);
    ASSERT_EQ(qalmCallGetBindingInfo(c, 0), uTrue);
    // Unchanged: true without any registration.
    EXPECT_EQ(qalmCallIsSameReqURI(c, invite(kAor)), uTrue);
    // Changed, the user not marked registered: false.
    EXPECT_EQ(qalmCallIsSameReqURI(c, invite("sip:+15551234@biloxi.example.com")), uFalse);
    c->mFlags.mIsRegistered = 1;
    EXPECT_EQ(qalmCallIsSameReqURI(c, invite("sip:+15551234@biloxi.example.com")), uTrue);
    EXPECT_EQ(qalmCallIsSameReqURI(c, invite("sip:carol@chicago.example.com")), uFalse);
    qalmCallTermCTX(c);
  }
}

// An application server that sends the request back with its Request-URI in another spelling
// has not retargeted it when RFC 3261 19.1.4 makes the two equal (its own sets, as far as a
// Request-URI may hold them: no headers, no method), on a call and on a transaction, and an
// associated URI matches in any such spelling.
TEST_F(QalmCallBindTest, ARequestUriEqualByItsComparisonIsNoRetarget) {
  const struct {
    const char *saved, *back;
    bool same;
  } cases[] = {
      {"sip:%61lice@atlanta.com;transport=TCP", "sip:alice@AtLanTa.CoM;Transport=tcp", true},
      {"sip:carol@chicago.com", "sip:carol@chicago.com;newparam=5", true},
      {"sip:carol@chicago.com", "sip:carol@chicago.com;security=on", true},
      {"sip:carol@chicago.com;newparam=5", "sip:carol@chicago.com;security=on", true},
      {"SIP:ALICE@AtLanTa.CoM;Transport=udp", "sip:alice@AtLanTa.CoM;Transport=UDP", false},
      {"sip:bob@biloxi.com", "sip:bob@biloxi.com:5060", false},
      {"sip:bob@biloxi.com", "sip:bob@biloxi.com;transport=udp", false},
      {"sip:bob@biloxi.com", "sip:bob@biloxi.com:6000;transport=tcp", false},
      {"sip:bob@phone21.boxesbybob.com", "sip:bob@192.0.2.4", false},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(std::string(k.saved) + " | " + k.back);
    expectSameReqUri(k.saved, k.back, k.same);
  }
  BcmSRegCTX *r = registration(1, sipRegBindState_Registered);
  ASSERT_NE(r, nullptr);
  assoc(r, {"sip:+15551234@BILOXI.example.com", kAor});
  BcmSCallCTX *c = call(BCSM_DIR_terminate);
  ASSERT_NE(c, nullptr);
  snprintf(c->mOrgReqURI, sizeof(c->mOrgReqURI), "%s", kAor);
  ASSERT_EQ(qalmCallGetBindingInfo(c, 0), uTrue);
  c->mFlags.mIsRegistered = 1;
  EXPECT_EQ(qalmCallIsSameReqURI(c, invite("sip:%2B15551234@biloxi.example.com")), uFalse);
  EXPECT_EQ(qalmCallIsSameReqURI(c, invite("sip:+15551234@biloxi.EXAMPLE.com")), uTrue);
  EXPECT_EQ(qalmCallIsSameReqURI(c, invite("sip:+15551234@biloxi.example.com:5070")), uFalse);
  qalmCallTermCTX(c);
}

// A tel Request-URI that came back with an extension or a number portability result (RFC 3966
// 4: a parameter in one only keeps two tel URIs apart; RFC 4694) has been retargeted, on a call
// and on a transaction.
TEST_F(QalmCallBindTest, ATelRequestUriBackWithAParameterMoreIsARetarget) {
  const struct {
    const char *saved, *back;
  } cases[] = {
      {"tel:+15551234", "tel:+15551234;npdi;rn=+15559999"},
      {"tel:+15551234", "tel:+15551234;ext=22"},
      {"tel:+15551234;npdi", "tel:+15551234;npdi;rn=+15559999"},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(std::string(k.saved) + " | " + k.back);
    expectSameReqUri(k.saved, k.back, false);
  }
}

// A transaction compares the tel Request-URI back with the one the server got as that request's
// start line held it, every parameter kept: kept as it went or reordered, no retarget.
TEST_F(QalmCallBindTest, ATransactionsTelRequestUriBackIsComparedWithEveryParameterSent) {
  const struct {
    const char *sent, *back;
    bool same;
  } cases[] = {
      {"tel:+15551234;npdi;rn=+15559999", "tel:+15551234;npdi;rn=+15559999", true},
      {"tel:+15551234;npdi;rn=+15559999", "tel:+15551234;rn=+15559999;npdi", true},
      {"tel:+15551234;ext=22", "tel:+1-555-1234;ext=22", true},
      {"tel:+15551234;isub=%AB", "tel:+15551234;isub=%ab", true},
      {"tel:+15551234;npdi;rn=+15559999", "tel:+15551234;npdi", false},
      {"tel:+15551234;ext=22", "tel:+15551234;ext=23", false},
      {"tel:+15551234", "tel:+15551234;isub=12", false},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(std::string(k.sent) + " | " + k.back);
    auto tr = std::make_unique<BcmSTrCTX>();
    memset(static_cast<void *>(tr.get()), 0, sizeof(BcmSTrCTX));
    const std::string sent = qalmUtilReqUriText(invite(k.sent));
    EXPECT_EQ(sent, k.sent);
    EXPECT_EQ(qalmTrIsSameReqURI(tr.get(), invite(k.back), sent.c_str()), k.same ? uTrue : uFalse);
  }
}

// The Request-URI back from a server still addresses the served user when it is the one that
// server was sent, the one the request came with as its start line held it (every parameter,
// though the record keeps fewer; a PBX's directory number may have taken its place since), or,
// on a call, one of the user's associated URIs; a transaction has no such list.
TEST_F(QalmCallBindTest, ARequestUriBackIsTheOneSentOrTheOneTheRequestCameWith) {
  BcmSRegCTX *r = registration(1, sipRegBindState_Registered);
  ASSERT_NE(r, nullptr);
  assoc(r, {kAor, "tel:+15551234"});
  constexpr const char *kTel = "tel:+15551234;npdi";
  constexpr const char *kAlias = "sips:bob@biloxi.example.com";
  constexpr const char *kPbx = "sip:8001@pbx.biloxi.example.com";
  constexpr const char *kSip = "sip:bob@biloxi.example.com";
  const struct {
    const char *arrived, *sent, *back;
    bool call, tr;
  } cases[] = {
      // an earlier server changed it to an associated URI
      {kTel, kAlias, kTel, true, true},
      {kTel, kAlias, kAlias, true, true},
      {kTel, kAlias, "tel:+1-555-1234;npdi", true, true},
      {kTel, kAlias, "tel:+15551234;npdi;rn=+15559999", false, false},
      {kTel, kAlias, "tel:+15551234", true, false},
      {kTel, kAlias, "sip:carol@chicago.example.com", false, false},
      // the request came with a parameter the record does not keep, nothing sent kept
      {kTel, nullptr, kTel, true, true},
      {kTel, nullptr, "tel:+15551234;npdi;rn=+15559999", false, false},
      // a PBX's directory number in its place
      {kSip, kPbx, kPbx, true, true},
      {kSip, kPbx, kSip, true, true},
      {kSip, kPbx, "sip:8002@pbx.biloxi.example.com", false, false},
      // each by the URI's own comparison: a parameter one of them only carries is not seen
      {kSip, "sip:bob@biloxi.example.com;foo=1", "sip:bob@biloxi.example.com;foo=2", true, true},
      {"sip:bob@biloxi.example.com;bar=1", "sip:bob@biloxi.example.com;foo=1",
       "sip:bob@biloxi.example.com;foo=2;bar=2", false, false},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(std::string(k.arrived) + " | " + (k.sent ? k.sent : "-") + " | " + k.back);
    BcmSCallCTX *c = qalmCallAssignNew(BcmLegID{0}, invite(k.arrived), &tp, BCSM_DIR_terminate);
    ASSERT_NE(c, nullptr);
    snprintf(c->mPUID, sizeof(c->mPUID), "%s", kAor);
    ASSERT_EQ(qalmCallGetBindingInfo(c, 0), uTrue);
    c->mFlags.mIsRegistered = 1;
    EXPECT_EQ(qalmCallIsSameReqURI(c, invite(k.back), k.sent), k.call ? uTrue : uFalse);
    qalmCallTermCTX(c);
    // No transaction table here: the context alone, its text kept as its assignment keeps it.
    auto tr = std::make_unique<BcmSTrCTX>();
    memset(static_cast<void *>(tr.get()), 0, sizeof(BcmSTrCTX));
    tr->mBcsm.mCtxId = bcmUtilMakeBcmBcsmId(BCSM_TYPE_tr, 1, 0, 1);
    ASSERT_EQ(bcmSipMsgGetReqURI(invite(k.arrived), tr->mOrgReqURI, sizeof(tr->mOrgReqURI), uFalse),
              uTrue);
    qalmUtilKeepArrivedReqUri(tr->mBcsm.mCtxId, invite(k.arrived));
    EXPECT_EQ(qalmTrIsSameReqURI(tr.get(), invite(k.back), k.sent), k.tr ? uTrue : uFalse);
    qalmUtilForgetArrivedReqUri(tr->mBcsm.mCtxId);
  }
  // A released context's text is not a later one's on its slot, whose request may hold none.
  BcmSCallCTX *c = qalmCallAssignNew(BcmLegID{0}, invite(kTel), &tp, BCSM_DIR_terminate);
  ASSERT_NE(c, nullptr);
  const BcmBcsmId id = c->mBcsm.mCtxId;
  EXPECT_EQ(qalmUtilArrivedReqUri(id), kTel);
  qalmCallTermCTX(c);
  EXPECT_EQ(qalmUtilArrivedReqUri(id), "");
  qalmUtilKeepArrivedReqUri(id, invite(kTel));
  qalmUtilKeepArrivedReqUri(id, 0);
  EXPECT_EQ(qalmUtilArrivedReqUri(id), "");
}

TEST_F(QalmCallBindTest, ChangedRequestUriOfARestoredUser) {
  CscfRestorInfo item;
  memset(&item, 0, sizeof(item));
  SipRegAssocUriList *irs = nullptr;
  const BcmBcsmId restId = qalmSaveRestoredInfo(1, kAor, 1, &item, nullptr, &irs);
  ASSERT_NE(restId, 0u);
  ASSERT_NE(irs, nullptr);
  snprintf(irs->mAssocUriList[0], 128, "%s", "tel:+15551234");
  snprintf(irs->mAssocUriList[1], 128, "%s", "sip:bob.alias@biloxi.example.com");
  irs->mAssocUriCnt = 2;
  BcmSCallCTX *c = call(BCSM_DIR_terminate);
  ASSERT_NE(c, nullptr);
  snprintf(c->mOrgReqURI, sizeof(c->mOrgReqURI), "%s", kAor);
  c->mFlags.mIsRestored = 1;
  c->mRegID = restId;
  EXPECT_EQ(qalmCallIsSameReqURI(c, invite("sip:bob.alias@biloxi.example.com")), uTrue);
  EXPECT_EQ(qalmCallIsSameReqURI(c, invite("sip:carol@chicago.example.com")), uFalse);
  // The associated tel URI by its own comparison: separators aside, a routing number added not.
  EXPECT_EQ(qalmCallIsSameReqURI(c, invite("tel:+1-555-1234")), uTrue);
  EXPECT_EQ(qalmCallIsSameReqURI(c, invite("tel:+15551234;npdi;rn=+15559999")), uFalse);
  // A count above the list is held to it.
  irs->mAssocUriCnt = 200;
  EXPECT_EQ(qalmCallIsSameReqURI(c, invite("sip:carol@chicago.example.com")), uFalse);
  irs->mAssocUriCnt = 2;
  // Releasing the call releases the restoration.
  qalmCallTermCTX(c);
  EXPECT_EQ(qalmFindRestoredCTX(restId), nullptr);
  BcmSCallCTX *d = call(BCSM_DIR_terminate);
  ASSERT_NE(d, nullptr);
  d->mFlags.mIsRestored = 1;
  d->mRegID = restId;
  qtest::LogCapture log;
  EXPECT_EQ(qalmCallIsSameReqURI(d, invite("sip:bob.alias@biloxi.example.com")), uFalse);
  EXPECT_TRUE(log.has("qalmFindRestoredCTX("));
}

}  // namespace

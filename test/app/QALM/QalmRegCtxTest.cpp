// Registration contexts over the real registrar and context store: a context per binding in the
// binding's slot, look-up refusals, release, recovery, removal by the registrar, the timer and
// its stale ticks, and the third-party outcomes.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "SipRegTestEnv.h"
#include "app/QALM/QalmReg.h"
#include "base/Util/UShmHandler.h"
#include "cscf/Vuv/BcmUtil.h"
#include "cscf/Vuv/DidUror.h"
#include "platform/ATrc/ATrcEntity.h"
#include "platform/ATrc/NTrace.h"
#include "sip/SipRegCore/SipRegCore.h"
#include "support/LogCapture.h"
#include "support/LogFixture.h"
#include "support/SysvIpc.h"

namespace {

// Ignores its argument and returns at once. SetUp installs it as the wait function of UShmHandler
// before the store is built, and TearDown puts nullptr back.
void noWait(unsigned) {}

// Fixture with a registrar and a context store side by side. The registrar's environment starts
// first and ends last, because contexts are made from bindings that bind() creates in it. Tests
// then work on the pair: a binding's userPtr carries the context id and the context's mBindId
// carries the binding id.
class QalmRegCtxTest : public sipregtest::RegEnv {
 protected:
  void SetUp() override {
    sipregtest::RegEnv::SetUp();
    start(8, 2);
    // Must come before the BcmScscfCtxMgr constructor, so that any wait during set-up already goes
    // through noWait.
    UShmHandler::sSetWaitFn(noWait);
    BcmScscfParam p;
    memset(&p, 0, sizeof(p));
    p.mMaxRegNum = 8;
    p.mMaxCallNum = 2;
    p.mMaxSubsNum = 8;
    p.mShmKey = static_cast<uint32_t>(ctxGuard.key());
    // Set after the memset, which would leave these three at 0.
    p.mRegTblId = p.mCallTblId = p.mSubsTblId = -1;
    // Two clusters are served: most tests bind in cluster 1, recovery binds in cluster 2, and the
    // look-up test names cluster 2 to miss a context held in cluster 1.
    p.mClustNum = 2;
    p.mClustIDs[0] = 1;
    p.mClustIDs[1] = 2;
    p.mIsMaster = uTrue;
    store.reset(new BcmScscfCtxMgr(&p));
    // A failure here ends SetUp early and the test body is skipped, but TearDown still runs. It
    // copes because mUror is still nullptr then, and deleting a null pointer does nothing.
    ASSERT_EQ(store->mIsValid, uTrue);
    mUror = new DidUror("QALM", sipregtest::kInst, nullptr);
    memset(&tp, 0, sizeof(tp));
    // Same cluster as the bind(1, ...) calls, so the transport info handed over with an event
    // agrees with the binding.
    tp.mClusterId = 1;
  }
  void TearDown() override {
    // Undone in reverse order of SetUp: the DidUror object, then the store, then the wait
    // function, and the registrar's environment at the end.
    delete mUror;
    store.reset();
    UShmHandler::sSetWaitFn(nullptr);
    sipregtest::RegEnv::TearDown();
  }

  // A new binding reported Registering with a REGISTER to the AoR's To URI.
  BcmSRegCTX *registering(SipRegBindCtx **ppBind = nullptr) {
    // The binding starts in state Null, as for a first REGISTER. The tests of later events and of
    // recovery leave that argument out.
    SipRegBindCtx *b =
        bind(1, "sips:bob@biloxi.example.com", "sip:bob@192.0.2.4", sipRegBindState_Null);
    if (b == nullptr) return nullptr;
    if (ppBind != nullptr) *ppBind = b;
    // The context alone: the registrar's state machine would answer the bare REGISTER.
    return qalmRegAssignNew(b->bindId, reg("<sip:bob@192.0.2.4>"), &tp);
  }

  // Declared before the store so that it is destroyed after it. SetUp takes the store's shared
  // memory key from it.
  qtest::ShmGuard ctxGuard{qtest::sysvTestKey()};
  std::unique_ptr<BcmScscfCtxMgr> store;
  // Owned by the fixture through a raw pointer: created in SetUp, deleted in TearDown.
  DidUror *mUror = nullptr;
  SipTpInfo tp;
};

// The high bits of an event id select its space and the low bits the event in it: 0x1 for SIP, 0x2
// for Cx, 0x4 for timers. The rows sit on the edges of each space, such as 0x1000000c, the last
// named SIP event, and 0x1000000d, the first unknown one. Cx numbering starts at 0, so 0x20000000
// has a name.
TEST(QalmRegEvtIdTest, TextsOfEachSpaceAndUnknowns) {
  const struct {
    QalmRegEvtID id;
    const char *text;
  } cases[] = {
      {qalmRegBindEvt2EvtID(sipRegBindEvt_Registering), "qalmRegSipEvt_Registering"},
      {qalmRegBindEvt2EvtID(sipRegBindEvt_ServerTrTimeOut), "qalmRegSipEvt_ServerTrTimeOut"},
      {0x1000000b, "qalmRegSipEvt_3rdRegFail"},
      {0x1000000c, "qalmRegSipEvt_3rdRegSucc"},
      {0x1000000d, "unknown QalmRegSipEvt"},
      {0x20000000, "qalmRegCxEvt_rsCxRegNotify"},
      {0x2000000a, "qalmRegCxEvt_rsCxRegRestoration"},
      {0x2000000b, "unknown QalmRegCxEvt"},
      {0x40000001, "BCSM_TIMER_CxQeury"},
      {0x40000007, "BCSM_TIMER_AlgQeury"},
      {0x40000008, "unknown B_bcsmTimer"},
      {0x00000001, "unknown QalmRegEvtID"},
      // the SIP bit is tested first
      {0x30000001, "qalmRegSipEvt_Registering"},
  };
  // The id is printed in hex on a mismatch, since the loop gives no other hint of which row
  // failed.
  for (const auto &c : cases) EXPECT_STREQ(STR_QalmRegEvtID(c.id), c.text) << std::hex << c.id;
  EXPECT_EQ(qalmRegBindEvt2EvtID(sipRegBindEvt_NeedSync), 0x10000009u);
}

// Runs without the fixture. The empty string is the delicate input: when an unset network also
// reads as empty, a plain comparison would find the two equal and report the same network.
TEST(QalmRegNetTest, WithoutConfiguredNetworkNothingIsTheSameNetwork) {
  qtest::LogCapture log;
  EXPECT_EQ(qalmRegPCSCFIsSameNetwork(""), uFalse);  // the miss reads as "" too
  EXPECT_EQ(qalmRegPCSCFIsSameNetwork("Visited Network Number 1"), uFalse);
  EXPECT_EQ(qalmRegPCSCFIsSameNetwork(nullptr), uFalse);
  EXPECT_TRUE(log.has("bcmUtilGetDefNetID() is NULL"));
}

TEST_F(QalmRegCtxTest, RegisteringTakesTheBindingsSlotAndLinksBoth) {
  SipRegBindCtx *b = nullptr;
  qtest::LogCapture log;
  BcmSRegCTX *c = registering(&b);
  ASSERT_NE(c, nullptr);
  // The context id packs type, cluster, instance and uid, and each part is taken out and checked
  // below. The uid comes from the binding id, which is what gives every binding its own slot.
  const uint64_t id = c->mBcsm.mCtxId;
  EXPECT_EQ(bcmUtilGetBcsmType(id), BCSM_TYPE_reg);
  EXPECT_EQ(bcmUtilGetClustId(id), 1);
  EXPECT_EQ(bcmUtilGetInstId(id), sipregtest::kInst);
  EXPECT_EQ(static_cast<uint32_t>(bcmUtilGetUId(id)), sipRegGetUId(b->bindId));
  // userPtr holds the context id as a number, not the address of the context, so it has to be
  // resolved through qalmRegFindCTX().
  EXPECT_EQ(reinterpret_cast<uintptr_t>(b->userPtr), id);
  EXPECT_EQ(c->mBindId, b->bindId);
  EXPECT_EQ(c->mBcsm.mBcsmDir, BCSM_DIR_terminate);
  // Still Null because registering() only assigns the context and does not run the state machine.
  EXPECT_EQ(c->mState, sipRegBindState_Null);
  EXPECT_STREQ(c->mPUID, "sips:bob@biloxi.example.com");
  EXPECT_TRUE(log.has("Assign new RegCTX OK"));
}

// Goes through qalmRegEvtRecvFn(), the registrar's callback, where registering() calls
// qalmRegAssignNew() directly. The same bare REGISTER is therefore judged here and refused.
TEST_F(QalmRegCtxTest, ARegisteringEventRunsTheStateMachineOnItsNewContext) {
  SipRegBindCtx *b =
      bind(1, "sips:bob@biloxi.example.com", "sip:bob@192.0.2.4", sipRegBindState_Null);
  ASSERT_NE(b, nullptr);
  qtest::LogCapture log;
  // Of no home domain (and without P-Charging-Vector) the REGISTER is refused and its context
  // ends with the binding.
  qalmRegEvtRecvFn(b->bindId, sipRegBindEvt_Registering, reg("<sip:bob@192.0.2.4>"), &tp, nullptr,
                   0);
  EXPECT_TRUE(log.has("Not support Domain(biloxi.example.com)")) << log.text();
  // Zero and a negative count both pass, here and in the other checks that the binding is gone.
  EXPECT_LE(countOf("sips:bob@biloxi.example.com"), 0);
}

TEST_F(QalmRegCtxTest, ATakenSlotGivesNoContext) {
  SipRegBindCtx *b =
      bind(1, "sips:bob@biloxi.example.com", "sip:bob@192.0.2.4", sipRegBindState_Null);
  ASSERT_NE(b, nullptr);
  BcmSRegCTX *other = nullptr;
  // Occupies the slot in cluster 1 that the binding's uid points at, before the event arrives. The
  // assignment then finds it taken and must fail without touching the other context.
  ASSERT_EQ(store->mRegMgr->mPreISet(1, static_cast<int32_t>(sipRegGetUId(b->bindId)), &other,
                                     nullptr, uFalse),
            uTrue);
  qtest::LogCapture log;
  qalmRegEvtRecvFn(b->bindId, sipRegBindEvt_Registering, reg("<sip:bob@192.0.2.4>"), &tp, nullptr,
                   0);
  // Two messages are expected, one from the failed pre-set and one from the event handling that
  // got no context back.
  EXPECT_TRUE(log.has("mPreSet() fail"));
  EXPECT_TRUE(log.has("qalmRegAssignNew() bind"));
}

TEST_F(QalmRegCtxTest, LookUpRefusesStaleForeignAndOtherTypes) {
  BcmSRegCTX *c = registering();
  ASSERT_NE(c, nullptr);
  const uint64_t id = c->mBcsm.mCtxId;
  const int32_t uid = bcmUtilGetUId(id);
  // Same type, cluster and uid as the real context but instance 5, so it leads to the right slot
  // with an id that does not match the one stored there.
  const uint64_t stale = bcmUtilMakeBcmBcsmId(BCSM_TYPE_reg, 1, 5, uid);
  {
    qtest::LogCapture log;
    // The second argument turns on the instance check and the third the recovery look-up. With
    // both off, the whole id must equal the one in the slot.
    EXPECT_EQ(qalmRegFindCTX(stale, uFalse, uFalse), nullptr);
    EXPECT_TRUE(log.has("is not input"));
  }
  EXPECT_EQ(qalmRegFindCTX(stale, uFalse, uTrue), c);  // recovery looks by uid only
  // The same slot named from another instance: refused only when the instance is checked.
  c->mBcsm.mCtxId = stale;
  {
    qtest::LogCapture log;
    // The slot now carries the stale id, so the comparison of ids passes and the instance check
    // alone decides.
    EXPECT_EQ(qalmRegFindCTX(stale, uTrue, uFalse), nullptr);
    EXPECT_TRUE(log.has("!= MyInstID"));
  }
  EXPECT_EQ(qalmRegFindCTX(stale, uFalse, uFalse), c);
  // Puts the real id back, so that the next two refusals come from the type and the cluster and
  // not from the altered slot.
  c->mBcsm.mCtxId = id;
  {
    qtest::LogCapture log;
    EXPECT_EQ(qalmRegFindCTX(bcmUtilMakeBcmBcsmId(BCSM_TYPE_call, 1, sipregtest::kInst, uid),
                             uFalse, uFalse),
              nullptr);
    EXPECT_TRUE(log.has("BCSM_TYPE_call is BCSM_TYPE_reg"));
  }
  qtest::LogCapture log;
  // Cluster 2 with the same uid: slots are kept per cluster, and nothing was assigned in that one.
  EXPECT_EQ(qalmRegFindCTX(bcmUtilMakeBcmBcsmId(BCSM_TYPE_reg, 2, sipregtest::kInst, uid), uFalse,
                           uFalse),
            nullptr);
  EXPECT_TRUE(log.has("mFind("));
}

// The context is given a saved message, a running timer and a binding first, so that the release
// has something of each kind to let go.
TEST_F(QalmRegCtxTest, ReleaseFreesSlotRemovesBindingAndSavedCopy) {
  SipRegBindCtx *b = nullptr;
  BcmSRegCTX *c = registering(&b);
  ASSERT_NE(c, nullptr);
  const uint64_t id = c->mBcsm.mCtxId;
  EXPECT_EQ(qalmRegSaveMsg(c, reg("<sip:bob@192.0.2.4>")), uTrue);
  EXPECT_NE(c->mMsgId, 0u);
  // Message id 0 stands for no message and cannot be saved.
  EXPECT_EQ(qalmRegSaveMsg(c, 0), uFalse);
  ASSERT_EQ(qalmRegSetTimer(c, BCSM_TIMER_CxQeury), uTrue);
  EXPECT_EQ(countOf("sips:bob@biloxi.example.com"), 1);
  qalmRegTermCTX(c);
  // Reading c after the release works because it points into the store's table, which lives until
  // TearDown.
  EXPECT_EQ(c->mMsgId, 0u);
  EXPECT_EQ(c->mTimerId, 0u);
  EXPECT_EQ(c->mBindId, 0u);
  EXPECT_EQ(c->mBcsm.mCtxId, id);  // the freed slot keeps its id for the sync
  // The slot still holds this very id, so the refusal shows that look-up also requires the slot to
  // be in use.
  EXPECT_EQ(qalmRegFindCTX(id, uTrue, uFalse), nullptr);
  EXPECT_LE(countOf("sips:bob@biloxi.example.com"), 0);
  qalmRegSync(c);  // replicates the freed slot without failing
}

TEST_F(QalmRegCtxTest, LaterEventsWithoutContextAreRejectedOrRemoved) {
  // No context was ever assigned, so userPtr is still 0 when the Refreshed event comes in.
  SipRegBindCtx *b = bind(1, "sips:bob@biloxi.example.com", "sip:bob@192.0.2.4");
  ASSERT_NE(b, nullptr);
  // user value 0: removed silently
  qalmRegEvtRecvFn(b->bindId, sipRegBindEvt_Refreshed, 0, &tp, nullptr, 0);
  EXPECT_LE(countOf("sips:bob@biloxi.example.com"), 0);
  // a value naming no context: rejected (removed when no REGISTER is pending)
  b = bind(1, "sips:bob@biloxi.example.com", "sip:bob@192.0.2.5");
  ASSERT_NE(b, nullptr);
  // A well-formed id for uid 7, where no context exists. Being non-zero, it takes the path that
  // tries a look-up and logs the miss, unlike the 0 above.
  b->userPtr = reinterpret_cast<void *>(
      static_cast<uintptr_t>(bcmUtilMakeBcmBcsmId(BCSM_TYPE_reg, 1, sipregtest::kInst, 7)));
  qtest::LogCapture log;
  qalmRegEvtRecvFn(b->bindId, sipRegBindEvt_Refreshed, 0, &tp, nullptr, 0);
  EXPECT_TRUE(log.has("qalmRegFindCTX("));
  EXPECT_LE(countOf("sips:bob@biloxi.example.com"), 0);
}

// The counterpart of qalmRegTermCTX(): there the context ends and takes its binding along, here
// the registrar announces the removal and only the context side is cleaned up.
TEST_F(QalmRegCtxTest, RemovalByTheRegistrarFreesSlotAndCancelsTimer) {
  SipRegBindCtx *b = nullptr;
  BcmSRegCTX *c = registering(&b);
  ASSERT_NE(c, nullptr);
  const uint64_t id = c->mBcsm.mCtxId;
  ASSERT_EQ(qalmRegSetTimer(c, BCSM_TIMER_CxQeury), uTrue);
  // Copied first, because the removal sets mTimerId to 0 and the timer could not be queried
  // afterwards.
  const uint32_t tm = c->mTimerId;
  qalmRegCtxRemoveFn(b->bindId);
  EXPECT_EQ(qalmRegFindCTX(id, uTrue, uFalse), nullptr);
  EXPECT_EQ(c->mTimerId, 0u);
  BkTTm left;
  EXPECT_NE(bkTTmGetUserTTm(tm, &left), bkRtn_SUCCESS);  // already gone
  EXPECT_EQ(countOf("sips:bob@biloxi.example.com"), 1);  // the binding is the core's
}

// Ticks are built by hand and passed straight to the handler, so that a late tick of a replaced
// timer can be produced without racing the clock.
TEST_F(QalmRegCtxTest, TimerReArmedAndStaleOrBadTicksDropped) {
  BcmSRegCTX *c = registering();
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(qalmRegSetTimer(c, BCSM_TIMER_CxQeury), uTrue);
  const uint32_t first = c->mTimerId;
  {
    qtest::LogCapture log;
    // Arming while a timer runs cancels the old one first. The new timer gets another id, which is
    // how a late tick of the old one is recognised.
    ASSERT_EQ(qalmRegSetTimer(c, BCSM_TIMER_CxQeury), uTrue);
    EXPECT_TRUE(log.has("try cancel"));
  }
  EXPECT_NE(c->mTimerId, first);
  uint32_t arg = BCSM_TIMER_CxQeury;
  BkTTm t;
  memset(&t, 0, sizeof(t));
  t.mUserPtr = c;
  t.mArg = &arg;
  t.mArgSize = sizeof(arg);
  // The tick carries the first timer's id while the context holds the second's, so it must be
  // dropped and the running timer left alone.
  t.mTmID = first;
  {
    qtest::LogCapture log;
    EXPECT_EQ(qalmRegCxQueryTimeout(&t), uFalse);
    EXPECT_TRUE(log.has("but expired timer"));
  }
  t.mTmID = c->mTimerId;
  // The id is right now, so the refusal is due to the size alone: 2 bytes cannot hold the uint32_t
  // timer type.
  t.mArgSize = 2;
  {
    qtest::LogCapture log;
    EXPECT_EQ(qalmRegCxQueryTimeout(&t), uFalse);
    EXPECT_TRUE(log.has("Invalid ArgSize(2)"));
  }
  t.mArgSize = sizeof(arg);
  qtest::LogCapture log;
  EXPECT_EQ(qalmRegCxQueryTimeout(&t), uTrue);
  EXPECT_EQ(c->mTimerId, 0u);
  EXPECT_TRUE(log.has("BCSM_TIMER_CxQeury occured"));
  // The handler was called by hand, so the real timer is still pending in the stack although the
  // context has forgotten it. Without the cancel it would outlive this check.
  bkTTmCancel(t.mTmID);
  EXPECT_EQ(qalmRegCancelTimer(nullptr, BCSM_TIMER_CxQeury), uFalse);
}

TEST_F(QalmRegCtxTest, TimerExpiresAfterFiveSecondsOnce) {
  BcmSRegCTX *c = registering();
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(qalmRegSetTimer(c, BCSM_TIMER_CxQeury), uTrue);
  {
    qtest::LogCapture log;
    // 4800 ms lies just short of the 5000 ms limit. The later 400 ms brings the total to 5200 ms,
    // just past it, which leaves 200 ms of slack on either side for timer granularity.
    mStack->advanceMs(4800);
    EXPECT_FALSE(log.has("timeout("));
  }
  EXPECT_NE(c->mTimerId, 0u);
  qtest::LogCapture log;
  mStack->advanceMs(400);
  EXPECT_EQ(c->mTimerId, 0u);
  EXPECT_TRUE(log.has("BCSM_TIMER_CxQeury occured"));
}

TEST_F(QalmRegCtxTest, SavesRegisterDataAndRefusesWithoutVectorOrPath) {
  BcmSRegCTX *c = registering();
  ASSERT_NE(c, nullptr);
  const std::string vec =
      "P-Charging-Vector: icid-value=\"AyretyU0dm+6O2IrT5tAFrbHLso=\";orig-ioi=home1.net\r\n";
  const std::string path = "Path: <sip:term@pcscf1.visited1.net;lr>\r\n";
  SipMsgId full =
      reg("<sip:bob@192.0.2.4>", vec + path +
                                     "P-User-Database: <aaa://hss1.home1.net>\r\n"
                                     "P-Visited-Network-ID: \"Visited Network Number 1\"\r\n");
  // The last argument, which receives the reason for a refusal, can be left out.
  ASSERT_EQ(qalmRegSaveBindInfo(c, full), uTrue);
  EXPECT_STREQ(c->mICID, "AyretyU0dm+6O2IrT5tAFrbHLso=");
  EXPECT_STREQ(c->mOrigIOI, "home1.net");
  // Angle brackets are kept for the database and the Path, while the quotes around the ICID and
  // the visited network are stripped. The UE address comes from the Contact.
  EXPECT_STREQ(c->mHSS, "<aaa://hss1.home1.net>");
  EXPECT_STREQ(c->mPCSCF, "<sip:term@pcscf1.visited1.net;lr>");
  EXPECT_STREQ(c->mPVistNetID, "Visited Network Number 1");
  EXPECT_STREQ(c->mUEIP, "192.0.2.4");

  // A copy by value, so that fields can be compared with their state before a refused REGISTER.
  BcmSRegCTX saved = *c;
  const char *lack = "";
  {
    qtest::LogCapture log;
    EXPECT_EQ(qalmRegSaveBindInfo(c, reg("<sip:bob@192.0.2.4>", path), &lack), uFalse);
    EXPECT_TRUE(log.has("bcmSipMsgGetPChrgVector() fail"));
    EXPECT_STREQ(lack, "Missing P-Charging-Vector");
  }
  // The missing vector is noticed before the Path is read, so the earlier P-CSCF stays although
  // this message had a Path.
  EXPECT_STREQ(c->mPCSCF, saved.mPCSCF);
  // A header that is present but has no usable content gets a reason of its own, apart from a
  // missing one.
  EXPECT_EQ(
      qalmRegSaveBindInfo(c, reg("<sip:bob@192.0.2.4>", "P-Charging-Vector: ;\r\n" + path), &lack),
      uFalse);
  EXPECT_STREQ(lack, "Bad P-Charging-Vector");
  {
    qtest::LogCapture log;
    EXPECT_EQ(qalmRegSaveBindInfo(c, reg("<sip:bob@192.0.2.4>", vec), &lack), uFalse);
    EXPECT_TRUE(log.has("no Path"));
    EXPECT_STREQ(lack, "Missing Path");
  }
  EXPECT_STREQ(c->mHSS, "");  // read before the Path check: absent now
  EXPECT_EQ(qalmRegSaveBindInfo(c, full, &lack), uTrue);
  // Success clears the reason, so text from an earlier refusal does not linger in the caller's
  // variable.
  EXPECT_EQ(lack, nullptr);
  // A Path longer than the field is cut, terminated.
  const std::string longPath = "Path: <sip:" + std::string(200, 'p') + "@pcscf.net;lr>\r\n";
  // The value is 219 characters: 5 for the opening, 200 for the filler and 14 for the rest. Saving
  // still succeeds, with the field filled to its last byte before the terminator.
  ASSERT_EQ(qalmRegSaveBindInfo(c, reg("<sip:bob@192.0.2.4>", vec + longPath)), uTrue);
  EXPECT_EQ(strlen(c->mPCSCF), sizeof(c->mPCSCF) - 1);
  EXPECT_EQ(qalmRegSaveBindInfo(nullptr, full), uFalse);
}

TEST_F(QalmRegCtxTest, RealmOfTheAuthorizationHeader) {
  // The adjoining literals form one header line, ended by the single CRLF at the end.
  SipMsgId m = reg("<sip:bob@192.0.2.4>",
                   "Authorization: Digest username=\"bob\", realm=\"biloxi.example.com\", "
                   "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", "
                   "uri=\"sips:ss2.biloxi.example.com\", "
                   "response=\"6629fae49393a05397450978507c4ef1\"\r\n");
  char realm[128];
  ASSERT_EQ(qalmRegGetRealm(m, realm, sizeof(realm)), uTrue);
  EXPECT_STREQ(realm, "biloxi.example.com");
  // Room for the six letters of "biloxi" and the terminator. A realm that does not fit is cut and
  // still counts as success, so a caller cannot tell from the return value.
  char small[7];
  ASSERT_EQ(qalmRegGetRealm(m, small, sizeof(small)), uTrue);
  EXPECT_STREQ(small, "biloxi");
  qtest::LogCapture log;
  EXPECT_EQ(qalmRegGetRealm(reg("<sip:bob@192.0.2.4>"), realm, sizeof(realm)), uFalse);
  EXPECT_TRUE(log.has("SipWwwAuthenticateValue header fail"));
}

// The same context serves each case in turn, so none of these outcomes may release it.
TEST_F(QalmRegCtxTest, ThirdPartyOutcomes) {
  BcmSRegCTX *c = registering();
  ASSERT_NE(c, nullptr);
  const uint64_t id = c->mBcsm.mCtxId;
  // Any non-zero value will do. It shows that the outcome clears the id even when the event itself
  // is ignored.
  c->m3rdRegID = 77;
  {
    qtest::LogCapture log;
    qalmRegEvt3rdReg(id, IFC_DEREGISTER, uFalse);
    EXPECT_TRUE(log.has("but.. ignore"));
    EXPECT_FALSE(log.has("qalmRegSipEvt_3rdRegFail"));
  }
  EXPECT_EQ(c->m3rdRegID, 0u);
  {
    qtest::LogCapture log;
    qalmRegEvt3rdReg(id, IFC_DEREGISTER, uTrue);
    EXPECT_TRUE(log.has("qalmRegSipEvt_3rdRegFail occured"));
  }
  {
    qtest::LogCapture log;
    qalmRegEvt3rdReg(id, IFC_REGISTER, uFalse);
    EXPECT_TRUE(log.has("3rd-party registration fail"));
  }
  {
    qtest::LogCapture log;
    qalmRegEvt3rdRegOK(id, IFC_REGISTER, uFalse);
    EXPECT_TRUE(log.has("qalmRegSipEvt_3rdRegSucc occured"));
  }
  qtest::LogCapture log;
  // One more than the real id matches no context. The outcome must be logged and dropped, since a
  // third-party answer can arrive after its registration has ended.
  qalmRegEvt3rdRegOK(id + 1, IFC_REGISTER, uTrue);
  EXPECT_TRUE(log.has("have no context"));
}

// Recovery has no REGISTER and no transport info to read, so cluster, state, identity and P-CSCF
// must all come from the binding.
TEST_F(QalmRegCtxTest, RecoveryRebuildsFromTheBinding) {
  SipRegBindCtx *b = bind(2, "tel:+15551234", "sip:u@192.0.2.4");
  ASSERT_NE(b, nullptr);
  // Filled by hand because bind() is given no Path. Recovery copies it to mPCSCF.
  snprintf(b->pathList, sizeof(b->pathList), "%s", "<sip:pcscf.visited.net;lr>");
  BcmSRegCTX *c = qalmRegAssignNew4Recover(b->bindId);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(bcmUtilGetClustId(c->mBcsm.mCtxId), 2);
  EXPECT_EQ(c->mState, sipRegBindState_Registered);
  EXPECT_STREQ(c->mPUID, "tel:+15551234");
  EXPECT_STREQ(c->mPCSCF, "<sip:pcscf.visited.net;lr>");
  EXPECT_EQ(c->mFlags.mCheckAuth, 1u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(b->userPtr), c->mBcsm.mCtxId);
  // The slot is now taken: a second recovery fails.
  EXPECT_EQ(qalmRegAssignNew4Recover(b->bindId), nullptr);
}

// Adds a trace agent with its own working directory to the fixture. A test registers a job for an
// identity, feeds messages through the event or trace callback, and reads the outcome from
// ntraceRecords().
class QalmRegTrcTest : public QalmRegCtxTest {
 protected:
  void SetUp() override {
    QalmRegCtxTest::SetUp();
    ntraceResetForTest();
    mDir.reset(new qtest::TempWorkDir());
    mAgent = new ATrcEntity();
    ASSERT_EQ(mAgent->mInit(0), uTrue);
    mAgent->mBlkId = 5;
    mAgent->mHostId = 3;
    mAgent->mTrcIndex = 2;
    g_aTrcEntity = mAgent;
    g_trcIsSetup = uTrue;
    // The base SetUp zeroes tp, so the addresses are filled in after it.
    snprintf(tp.mRemoteAddr.mHost.mValue, sizeof(tp.mRemoteAddr.mHost.mValue), "192.0.2.4");
    tp.mRemoteAddr.mPort = 5060;
    snprintf(tp.mLocalAddr.mHost.mValue, sizeof(tp.mLocalAddr.mHost.mValue), "192.0.2.10");
    tp.mLocalAddr.mPort = 5070;
  }
  void TearDown() override {
    // The trace state goes before the working directory, and the base fixture comes last.
    trcTermForTest();
    ntraceResetForTest();
    mDir.reset();
    QalmRegCtxTest::TearDown();
  }
  void addJob(int32_t jobIdx, const char *pttId) {
    ATrcData d;
    memset(static_cast<void *>(&d), 0, sizeof(d));
    // Keeps the table index apart from the job index: job 7 is stored under 1000007, while records
    // report 7.
    d.mIdx = 1000000 + static_cast<uint32_t>(jobIdx);
    d.mData.jobIdx = jobIdx;
    d.mData.method = METHOD_COUNT;
    d.mData.value = 10;
    snprintf(d.mData.pttId, sizeof(d.mData.pttId), "%s", pttId);
    d.mData.protocol = PROTO_SIP;
    ASSERT_NE(mAgent->mSet(&d), nullptr);
  }
  // Reports a new registration's REGISTER as text; the bare REGISTER is then refused and its
  // context ends.
  void registeringText(std::string text) {
    SipRegBindCtx *b =
        bind(1, "sips:bob@biloxi.example.com", "sip:bob@192.0.2.4", sipRegBindState_Null);
    ASSERT_NE(b, nullptr);
    // The text is a by-value copy, which provides a writable buffer. Its length is passed
    // separately.
    qalmRegEvtRecvFn(b->bindId, sipRegBindEvt_Registering, reg("<sip:bob@192.0.2.4>"), &tp,
                     &text[0], static_cast<uint32_t>(text.size()));
  }

  ATrcEntity *mAgent = nullptr;
  std::unique_ptr<qtest::TempWorkDir> mDir;
};

TEST_F(QalmRegTrcTest, ATracedRegistrationReportsItsRegisterAndLaterMessages) {
  addJob(7, "sips:bob@biloxi.example.com");
  const std::string req =
      "REGISTER sips:ss2.biloxi.example.com SIP/2.0\r\nCSeq: 1 REGISTER\r\n\r\n";
  registeringText(req);
  // A reference to the live list, so the later size checks see records added after this point.
  const auto &r = ntraceRecords();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].mJob, 7u);
  // The brief is the first line without its CRLF, and the detail is the whole text.
  EXPECT_EQ(r[0].mBrief, "REGISTER sips:ss2.biloxi.example.com SIP/2.0");
  EXPECT_EQ(r[0].mDetail, req);
  EXPECT_EQ(r[0].mDir, DIR_RECV);

  // Later messages of a registration traced by the same job.
  SipRegBindCtx *b = nullptr;
  // The first binding ended with its refused REGISTER, so a second is made. It assigns the context
  // directly and adds no record, which is why the next one is r[1].
  BcmSRegCTX *c = registering(&b);
  ASSERT_NE(c, nullptr);
  AS_TRC_COND cond;
  memset(&cond, 0, sizeof(cond));
  snprintf(cond.pttId, sizeof(cond.pttId), "%s", "sips:bob@biloxi.example.com");
  cond.protocol = 1;
  // Stores the matching jobs in the context. qalmRegTraceFn() receives only a binding id and a
  // message, so the match has to be made beforehand.
  ASSERT_EQ(trcCond(&cond, b->bindId, &c->mTrcJobs), uTrue);
  EXPECT_EQ(c->mTrcJobs.mask, 7u);

  // A sent 200 OK, handed without a terminator after its length.
  std::string rsp = "SIP/2.0 200 OK\r\nCSeq: 1 REGISTER\r\n\r\nXXXX";
  SipTraceInfo t;
  memset(&t, 0, sizeof(t));
  t.mEncMsg = &rsp[0];
  // Leaves out the four X characters. If the length were ignored, they would show up in the detail
  // below.
  t.mEncMsgLen = static_cast<uint32_t>(rsp.size() - 4);
  t.mTpInfo = tp;
  t.mIsSend = uTrue;
  qalmRegTraceFn(b->bindId, t);
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[1].mBrief, "SIP/2.0 200 OK");
  EXPECT_EQ(r[1].mDetail, rsp.substr(0, rsp.size() - 4));
  EXPECT_EQ(r[1].mDir, DIR_SEND);

  // Not traced: no CRLF, no binding id, no text.
  std::string flat = "SIP/2.0 200 OK";
  t.mEncMsg = &flat[0];
  t.mEncMsgLen = static_cast<uint32_t>(flat.size());
  qalmRegTraceFn(b->bindId, t);
  qalmRegTraceFn(0, t);
  t.mEncMsg = nullptr;
  qalmRegTraceFn(b->bindId, t);
  EXPECT_EQ(r.size(), 2u);
}

// The text is complete and ends in CRLF, so the job's different identity is the only reason left
// for the empty list.
TEST_F(QalmRegTrcTest, AnotherIdentityIsNotTraced) {
  addJob(7, "sip:alice@atlanta.example.com");
  registeringText("REGISTER sips:ss2.biloxi.example.com SIP/2.0\r\n\r\n");
  EXPECT_EQ(ntraceRecords().size(), 0u);
}

// Here the job does match. Without a CRLF no first line can be cut out as the brief, so nothing is
// reported.
TEST_F(QalmRegTrcTest, ARegisterWithoutLineEndIsNotTraced) {
  addJob(7, "sips:bob@biloxi.example.com");
  registeringText("REGISTER sips:ss2.biloxi.example.com SIP/2.0");
  EXPECT_EQ(ntraceRecords().size(), 0u);
}

}  // namespace

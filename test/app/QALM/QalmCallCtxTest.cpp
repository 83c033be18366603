// Call contexts over the real call manager and context store: creation, look-up refusals, the
// leg algebra, saving and ending legs with real SIP calls, release, a second process reading
// the same segment, the release-cause setters over the provisioned tables, and the ICID.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "SipCallLayerEnv.h"
#include "app/QALM/QalmCall.h"
#include "app/QALM/QalmUtil.h"
#include "base/Util/UOutage.h"
#include "base/Util/UShmHandler.h"
#include "cscf/CscfCom/CcFailCodeShm.h"
#include "cscf/Vuv/BcmSipMsg.h"
#include "cscf/Vuv/BcmUtil.h"
#include "cscf/Vuv/DidUror.h"
#include "sim/failcodewriter/SimFailCodeWriter.h"
#include "sip/SipCallMgr/SipCallApi.h"
#include "support/ForkChild.h"
#include "support/LogCapture.h"
#include "support/SysvIpc.h"

namespace {

// Runs the call-context functions against a context store in shared memory and SIP calls made
// through the call API, so a test can check both ends of a link: the leg slot that holds a call
// id, and the call's user pointer that holds the context id. The base fixture builds the store and
// then the DidUror, newCtx() takes contexts, newCall() makes calls and qalmCallSaveLeg() ties the
// two. The derived fixture adds a fail code table published through a global pointer. Checks read
// the record's fields and the captured log text, so a reworded log line fails tests here.
// Process-wide hooks (wait function, outage clock, fail code pointer) are put back to null after
// use, as they would otherwise reach into later tests.
void qalmCallTestNoWait(unsigned) {}

// Builds an id from its raw value, so that tests can also form ids qalmCallMakeLegID() is not
// asked for, such as side 2 or kind 3.
BcmLegID leg(uint32_t v) {
  BcmLegID l;
  l.value = v;
  return l;
}

// Layout of a leg id, low byte first: kind (1 physical, 2 service), side (0 term, 1 orig), index,
// fork mark. So kO and kForkSet differ in the top byte alone, and fork leg 3 is kForkSet | 3u <<
// 16 = 0x01030101.
constexpr uint32_t kT = 0x00000001, kO = 0x00000101, kForkSet = 0x01000101;
// Id of one side of iFC leg n: svc(1, 2) = 2 | 0x100 | 0x20000 = 0x00020102. The index is not
// masked, so a test can pass 5, one past the last leg.
uint32_t svc(uint32_t side, uint32_t n) { return 2u | side << 8 | n << 16; }

class QalmCallCtxTest : public sipcalltest::CallLayerEnv {
 protected:
  void SetUp() override {
    sipcalltest::CallLayerEnv::SetUp();
    // A failed ASSERT in the base SetUp() returns from that function alone; without this test the
    // set-up would go on over a half-built environment.
    if (HasFatalFailure()) return;
    UShmHandler::sSetWaitFn(qalmCallTestNoWait);
    BcmScscfParam p;
    memset(&p, 0, sizeof(p));
    p.mMaxRegNum = 4;
    // FullTableAndUnknownClusterGiveNone counts on this size: it takes four contexts and expects
    // the fifth to be refused.
    p.mMaxCallNum = 4;
    p.mMaxSubsNum = 4;
    p.mShmKey = static_cast<uint32_t>(ctxGuard.key());
    p.mRegTblId = p.mCallTblId = p.mSubsTblId = -1;
    // Two clusters, 1 and 2. The look-up tests use 2 as a known cluster with no context in it, and
    // 9 as one the store was not given.
    p.mClustNum = 2;
    p.mClustIDs[0] = 1;
    p.mClustIDs[1] = 2;
    p.mIsMaster = uTrue;
    store.reset(new BcmScscfCtxMgr(&p));
    ASSERT_EQ(store->mIsValid, uTrue);
    uror = new DidUror("QALM", sipcalltest::kInst, nullptr);
    tp = sipdlgtest::tuple();
  }
  // Undoes SetUp() in reverse order. It also runs when SetUp() stopped early; uror and store are
  // then still null, which delete and reset() accept.
  void TearDown() override {
    delete uror;
    store.reset();
    UShmHandler::sSetWaitFn(nullptr);
    sipcalltest::CallLayerEnv::TearDown();
  }
  // Branch, Call-ID and From tag are fixed, so the messages differ in the extra headers alone. The
  // request is decoded here and not sent through the call manager, so no SIP call comes of it.
  SipMsgId invite(const sipdlgtest::Headers &extra = {}) {
    return decoded(farRequest(sipMethod_INVITE, 1, "z9hG4bKctx", kCallId, kAliceTag, "", extra));
  }
  // Gives null when the store refuses, so a test that goes on to use the context asserts the
  // result first. The leg id passed is 0, which names no leg.
  BcmSCallCTX *newCtx(B_bcsmDir dir = BCSM_DIR_terminate) {
    return qalmCallAssignNew(leg(0), invite(), &tp, dir);
  }
  // A real call of the call manager, not yet bound to a context.
  SipCallId newCall() {
    // Static, so that the Call-ID stays unique over the calls of one test and over tests run in
    // the same process.
    static int n = 0;
    SipCallCreateInfo info = createInfo(("qalm-call-" + std::to_string(++n)).c_str());
    SipCallId id = 0;
    EXPECT_EQ(sipCallCreate(&id, sipdlgtest::tuple(), &info), sipRtn_OK);
    return id;
  }
  // The user pointer is not an address but the context id cast to one, which needs 64-bit pointers
  // to keep the whole id. A failed read gives 0, the same as a call that carries no context.
  static uint64_t userOf(SipCallId id) {
    void *p = nullptr;
    if (sipCallGetUserPtr(id, &p) != sipRtn_OK) return 0;
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p));
  }

  // Declared before store, so it is destroyed after it: the guard of the segment's key outlives
  // the manager that uses the segment.
  qtest::ShmGuard ctxGuard{qtest::sysvTestKey()};
  std::unique_ptr<BcmScscfCtxMgr> store;
  // Null until SetUp() gets past the store check, since TearDown() deletes it either way.
  DidUror *uror = nullptr;
  SipTpInfo tp;
};

// The context id itself carries type, cluster and instance, which the bcmUtilGet functions read
// back. The priority of -1 shows that a new record is not left at plain zeroes, and the direction
// picks the start state: O_Null for originate, T_Null for terminate.
TEST_F(QalmCallCtxTest, NewContextIsZeroedStampedAndFoundAgain) {
  qtest::LogCapture log;
  BcmSCallCTX *c = newCtx(BCSM_DIR_originate);
  ASSERT_NE(c, nullptr);
  const uint64_t id = c->mBcsm.mCtxId;
  EXPECT_EQ(bcmUtilGetBcsmType(id), BCSM_TYPE_call);
  EXPECT_EQ(bcmUtilGetClustId(id), sipcalltest::kClust);
  EXPECT_EQ(bcmUtilGetInstId(id), sipcalltest::kInst);
  EXPECT_EQ(c->mBcsm.mBcsmDir, BCSM_DIR_originate);
  EXPECT_EQ(c->mBcsm.mBcsmPic, BCSM_PIC_O_Null);
  EXPECT_EQ(c->mIFCSet.mResp.mPriority, -1);
  EXPECT_STREQ(c->mOrgReqURI, "sip:bob@biloxi.example.com");
  EXPECT_STREQ(c->mCalledURI, "sip:bob@biloxi.example.com");
  EXPECT_STREQ(c->mCallingURI, "sip:alice@atlanta.example.com");
  EXPECT_EQ(c->mTpInfo.mRemoteAddr.mPort, tp.mRemoteAddr.mPort);
  EXPECT_TRUE(log.has("new Assigned OK"));
  EXPECT_EQ(qalmCallFindCTX(id), c);
  BcmSCallCTX *t = newCtx(BCSM_DIR_terminate);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->mBcsm.mBcsmPic, BCSM_PIC_T_Null);
  // A message that is no request leaves the URIs empty.
  BcmSCallCTX *e = qalmCallAssignNew(leg(0), 0, &tp, BCSM_DIR_terminate);
  ASSERT_NE(e, nullptr);
  EXPECT_STREQ(e->mOrgReqURI, "");
}

// Two refusals that end in the same null but differ in the cluster the log names: cluster 1 is
// known and full, cluster 9 is not configured.
TEST_F(QalmCallCtxTest, FullTableAndUnknownClusterGiveNone) {
  for (int i = 0; i < 4; i++) ASSERT_NE(newCtx(), nullptr);
  {
    qtest::LogCapture log;
    EXPECT_EQ(newCtx(), nullptr);
    EXPECT_TRUE(log.has("CallCtxMgr->mPreSet(1) fail"));
  }
  SipTpInfo other = tp;
  other.mClusterId = 9;
  qtest::LogCapture log;
  EXPECT_EQ(qalmCallAssignNew(leg(0), 0, &other, BCSM_DIR_terminate), nullptr);
  EXPECT_TRUE(log.has("CallCtxMgr->mPreSet(9) fail"));
}

// Walks the look-up's checks one by one: a slot must be found by cluster and slot number, its
// stored id must equal the id asked for, and that id must carry this instance. To reach a later
// check, the test writes the asked id into the record so that the earlier ones pass.
TEST_F(QalmCallCtxTest, LookUpRefusesReusedSlotOtherInstanceAndFreeSlot) {
  BcmSCallCTX *c = newCtx();
  ASSERT_NE(c, nullptr);
  const uint64_t id = c->mBcsm.mCtxId;
  const int32_t uid = bcmUtilGetUId(id);
  const struct {
    uint64_t ask;
    const char *line;
  } cases[] = {
      // the slot now holds another call: same slot, other time stamp
      {id ^ (1ull << 40), "is not input"},
      {bcmUtilChgInstId(id, sipcalltest::kInst + 1), "is not input"},
      {bcmUtilMakeBcmBcsmId(BCSM_TYPE_call, 2, sipcalltest::kInst, uid), "CallCtxMgr->mFind("},
  };
  for (const auto &k : cases) {
    qtest::LogCapture log;
    EXPECT_EQ(qalmCallFindCTX(k.ask), nullptr) << std::hex << k.ask;
    EXPECT_TRUE(log.has(k.line)) << k.line;
  }
  // A record written by another instance: the stored id matches, the instance does not.
  const uint64_t foreign = bcmUtilChgInstId(id, sipcalltest::kInst + 1);
  // With the foreign id stored, the equality check passes and the instance check is the one left
  // to refuse it.
  c->mBcsm.mCtxId = foreign;
  {
    qtest::LogCapture log;
    EXPECT_EQ(qalmCallFindCTX(foreign), nullptr);
    EXPECT_TRUE(log.has("!= MyInstID"));
  }
  // The type bits are not tested.
  const uint64_t asReg = (id & ~(0x7ull << 60)) | static_cast<uint64_t>(BCSM_TYPE_reg) << 60;
  ASSERT_EQ(bcmUtilGetBcsmType(asReg), BCSM_TYPE_reg);
  c->mBcsm.mCtxId = asReg;
  EXPECT_EQ(qalmCallFindCTX(asReg), c);
  // The real id goes back before the release, so that the look-up below asks for the id of a
  // properly released context.
  c->mBcsm.mCtxId = id;
  qalmCallTermCTX(c);
  // The record lies in the store's memory, so c can still be read after the release; a zero id
  // marks the slot as free.
  EXPECT_EQ(c->mBcsm.mCtxId, 0u);
  qtest::LogCapture log;
  EXPECT_EQ(qalmCallFindCTX(id), nullptr);
  EXPECT_TRUE(log.has("CallCtxMgr->mFind("));
}

// operator== treats 0x00000101 and 0x01000101 as the same leg. Tests that must tell the O-leg from
// the fork set therefore compare .value.
TEST_F(QalmCallCtxTest, LegIdsEqualityIgnoresTheForkMark) {
  EXPECT_EQ(leg(kO) == leg(kForkSet), 1);
  EXPECT_EQ(leg(kO) == leg(kT), 0);
  EXPECT_EQ(leg(svc(1, 2)) == leg(svc(1, 3)), 0);
  EXPECT_EQ(qalmCallMakeLegID(bcmLeg_physical, LEG_TYPE_orig, 0, true).value, kForkSet);
  EXPECT_EQ(qalmCallMakeLegID(bcmLeg_service, LEG_TYPE_term, 3).value, 0x00030002u);
}

// The legs form a chain from T through the iFC legs to O: T, orig 0, term 0, orig 1, term 1 and so
// on. With L=3, T pairs with orig 0, term 1 with orig 2, and term 2, the last, with the far end.
// That end is the fork set until mIsDetOrigLeg is set, then the O-leg. A kind that is neither
// physical nor service gives 0.
TEST_F(QalmCallCtxTest, OppositeLegTable) {
  BcmSCallCTX *c = newCtx();
  ASSERT_NE(c, nullptr);
  const struct {
    uint32_t ifcCnt;
    bool detOrig;
    uint32_t cur;
    uint32_t opp;
  } cases[] = {
      {0, false, kT, kForkSet},
      {0, true, kT, kO},
      {2, false, kT, svc(LEG_TYPE_orig, 0)},
      {0, false, kO, kT},
      {0, false, kForkSet | 3u << 16, kT},
      {3, false, kO, svc(LEG_TYPE_term, 2)},
      {3, false, svc(LEG_TYPE_orig, 0), kT},
      {3, false, svc(LEG_TYPE_orig, 2), svc(LEG_TYPE_term, 1)},
      {3, false, svc(LEG_TYPE_term, 1), svc(LEG_TYPE_orig, 2)},
      {3, false, svc(LEG_TYPE_term, 2), kForkSet},
      {3, true, svc(LEG_TYPE_term, 2), kO},
      {3, false, 0x00000003, 0},
  };
  for (const auto &k : cases) {
    // No call is saved on this context, so the answers come from the leg id, the count and the
    // flag, not from the calls the legs hold.
    c->mIFCSet.mLegCnt = k.ifcCnt;
    c->mFlags.mIsDetOrigLeg = k.detOrig ? 1 : 0;
    EXPECT_EQ(qalmCallGetOppLegID(c, leg(k.cur)).value, k.opp)
        << std::hex << k.cur << " L=" << k.ifcCnt;
  }
}

// The small numbers are made-up call ids written straight into the record; these functions compare
// ids and need no SIP call behind them. The steps below build on each other, each taking away the
// leg that answered before, so their order matters.
TEST_F(QalmCallCtxTest, LegOfCallLastLegAndTermAll) {
  BcmSCallCTX *c = newCtx();
  ASSERT_NE(c, nullptr);
  c->mIFCSet.mLegCnt = 2;
  c->mForkSet.mLegCnt = 2;
  c->mLegID[LEG_TYPE_term] = 11;
  c->mIFCSet.mLegs[0].mLegID[LEG_TYPE_orig] = 21;
  c->mIFCSet.mLegs[0].mLegID[LEG_TYPE_term] = 22;
  c->mIFCSet.mLegs[1].mLegID[LEG_TYPE_orig] = 11;  // also the T-leg: physical first
  c->mForkSet.mLegs[1].mLegID = 31;
  const struct {
    SipCallId call;
    // Call 11 sits in the T-leg and in iFC leg 1 and is reported as T. Call 31 is at fork index 1,
    // giving 0x01010101, and 99 is held by no leg.
    uint32_t leg;
  } cases[] = {{11, kT}, {22, svc(0, 0)}, {21, svc(1, 0)}, {31, kForkSet | 1u << 16}, {99, 0}};
  for (const auto &k : cases) EXPECT_EQ(qalmCallGetLegID(c, k.call).value, k.leg) << k.call;
  // Counts above the arrays are held to them.
  c->mIFCSet.mLegCnt = 200;
  c->mForkSet.mLegCnt = 200;
  EXPECT_EQ(qalmCallGetLegID(c, 99).value, 0u);
  c->mIFCSet.mLegCnt = 2;
  c->mForkSet.mLegCnt = 2;

  // The fork call sits at index 1, yet the answer is the plain fork set id with index 0: it says
  // that the far end is forked, not which branch.
  EXPECT_EQ(qalmCallGetLastLegID(c).value, kForkSet);
  // A filled O-leg comes before the fork set, even with fork call 31 still held.
  c->mLegID[LEG_TYPE_orig] = 41;
  EXPECT_EQ(qalmCallGetLastLegID(c).value, kO);
  c->mLegID[LEG_TYPE_orig] = 0;
  c->mForkSet.mLegs[1].mLegID = 0;
  // With the far end empty, the search goes back along the iFC legs from the last one. Leg 1 holds
  // a call on its orig side alone, so that side answers.
  EXPECT_EQ(qalmCallGetLastLegID(c).value, svc(1, 1));
  c->mIFCSet.mLegs[1].mLegID[LEG_TYPE_orig] = 0;
  EXPECT_EQ(qalmCallGetLastLegID(c).value, svc(0, 0));  // term side before orig side
  // Leg 0 still holds 21 and 22, but a count of 0 puts it out of reach and the search falls
  // through to the T-leg.
  c->mIFCSet.mLegCnt = 0;
  EXPECT_EQ(qalmCallGetLastLegID(c).value, kT);
  c->mLegID[LEG_TYPE_term] = 0;
  EXPECT_EQ(qalmCallGetLastLegID(c).value, 0u);

  EXPECT_EQ(qalmCallIsTermAll(c), uTrue);
  c->mLegID[LEG_TYPE_orig] = 41;
  EXPECT_EQ(qalmCallIsTermAll(c), uFalse);
  // Routed to an AS: the O-leg does not count, the last iFC leg's orig side does.
  c->mFlags.mIsTermToAS = 1;
  EXPECT_EQ(qalmCallIsTermAll(c), uTrue);
  // Leg 0's ids come back into range with this count, yet the result stays true: just the last leg
  // is asked.
  c->mIFCSet.mLegCnt = 2;
  EXPECT_EQ(qalmCallIsTermAll(c), uTrue);  // leg 1's orig side is empty
  c->mIFCSet.mLegs[1].mLegID[LEG_TYPE_orig] = 51;
  EXPECT_EQ(qalmCallIsTermAll(c), uFalse);
}

// The new leg's index is the old count, and the id returned is its orig side. Both sides share one
// leg record, so qalmCallGetIFC() finds leg 2 through its term side as well.
TEST_F(QalmCallCtxTest, IfcLegsAddAtTheEndUpToFive) {
  BcmSCallCTX *c = newCtx();
  ASSERT_NE(c, nullptr);
  for (uint32_t n = 0; n < 5; n++) {
    EXPECT_EQ(qalmCallAssignIFC(c).value, svc(LEG_TYPE_orig, n));
    EXPECT_EQ(c->mIFCSet.mLegs[n].mID, n);
    EXPECT_EQ(c->mIFCSet.mLegs[n].mFlags.mIsUsed, 1u);
  }
  {
    qtest::LogCapture log;
    EXPECT_EQ(qalmCallAssignIFC(c).value, 0u);
    EXPECT_EQ(c->mIFCSet.mLegCnt, 5u);
    EXPECT_TRUE(log.has("Cannot assign more IFC leg. max(5)"));
  }
  // Last means index equal to count - 1: with five legs, index 4. A physical leg is not an iFC
  // leg, so kO gives false.
  EXPECT_EQ(qalmCallIsLastIFC(c, leg(svc(LEG_TYPE_term, 4))), uTrue);
  EXPECT_EQ(qalmCallIsLastIFC(c, leg(svc(LEG_TYPE_term, 3))), uFalse);
  EXPECT_EQ(qalmCallIsLastIFC(c, leg(kO)), uFalse);
  EXPECT_EQ(qalmCallGetIFC(c, leg(svc(LEG_TYPE_term, 2))), &c->mIFCSet.mLegs[2]);
  const struct {
    uint32_t leg;
    const char *line;
  } refused[] = {{kO, "invalid type(1)"}, {svc(0, 5), "invalid legID(5) > max(5)"}};
  for (const auto &k : refused) {
    qtest::LogCapture log;
    EXPECT_EQ(qalmCallGetIFC(c, leg(k.leg)), nullptr);
    EXPECT_TRUE(log.has(k.line)) << k.line;
  }
  // A count above the arrays in the record assigns nothing.
  c->mIFCSet.mLegCnt = 9;
  EXPECT_EQ(qalmCallAssignIFC(c).value, 0u);
  EXPECT_EQ(c->mIFCSet.mLegCnt, 9u);
  c->mIFCSet.mLegCnt = 5;
  // The index is within the count, but the used mark is checked too, so a cleared leg is refused.
  c->mIFCSet.mLegs[3].mFlags.mIsUsed = 0;
  qtest::LogCapture log;
  EXPECT_EQ(qalmCallGetIFC(c, leg(svc(0, 3))), nullptr);
  EXPECT_TRUE(log.has("is not used"));
}

// Follows the link both ways: saving puts the call id in the leg and the context id in the call.
// Slots for iFC and fork legs must be assigned before a call can be saved in them, hence the order
// of the steps.
TEST_F(QalmCallCtxTest, SavedLegsCarryTheContextAndEndWithTheirCalls) {
  BcmSCallCTX *c = newCtx();
  ASSERT_NE(c, nullptr);
  const uint64_t id = c->mBcsm.mCtxId;
  const SipCallId tCall = newCall(), asOrig = newCall(), asTerm = newCall(), fork = newCall();
  ASSERT_NE(fork, 0u);
  qalmCallSaveLeg(c, leg(kT), tCall);
  const BcmLegID ifc = qalmCallAssignIFC(c);
  qalmCallSaveLeg(c, ifc, asOrig);
  qalmCallSaveLeg(c, leg(svc(LEG_TYPE_term, 0)), asTerm);
  ASSERT_EQ(qalmCallAssignForkLeg(c, 0x77), uTrue);
  qalmCallSaveLeg(c, leg(kForkSet), fork);
  EXPECT_EQ(c->mLegID[LEG_TYPE_term], tCall);
  EXPECT_EQ(c->mIFCSet.mLegs[0].mLegID[LEG_TYPE_orig], asOrig);
  EXPECT_EQ(c->mIFCSet.mLegs[0].mLegID[LEG_TYPE_term], asTerm);
  EXPECT_EQ(c->mForkSet.mLegs[0].mLegID, fork);
  for (SipCallId call : {tCall, asOrig, asTerm, fork}) EXPECT_EQ(userOf(call), id);
  EXPECT_EQ(qalmCallGetCallId(c, leg(svc(LEG_TYPE_term, 0))), asTerm);
  EXPECT_EQ(qalmCallGetCallId(c, leg(kForkSet)), fork);
  // One iFC leg, so the chain is T, orig 0, term 0, far end: T's opposite is the call to the AS,
  // and term 0's opposite is the fork call, as no O-leg is determined.
  EXPECT_EQ(qalmCallGetOppCallId(c, tCall), asOrig);
  EXPECT_EQ(qalmCallGetOppCallId(c, asTerm), fork);
  {
    qtest::LogCapture log;
    // 65538 is 0x00010002, the term side of iFC leg 1. With one leg assigned, index 1 is out of
    // range.
    EXPECT_EQ(qalmCallGetCallId(c, leg(svc(LEG_TYPE_term, 1))), 0u);
    EXPECT_TRUE(log.has("invalid legID(65538) ID(1) >= max(1)"));
  }
  {
    qtest::LogCapture log;
    EXPECT_EQ(qalmCallGetCallId(c, leg(kO)), 0u);
    EXPECT_TRUE(log.has("BcmLegID(101) have no callId"));
  }

  // Ending a leg without its call keeps the call; with it, the call goes.
  qalmCallTermLeg(c, leg(kT), uFalse);
  EXPECT_EQ(c->mLegID[LEG_TYPE_term], 0u);
  EXPECT_NE(find(tCall), nullptr);
  // The leg was emptied above, so the call has to be saved again before the leg can end it.
  qalmCallSaveLeg(c, leg(kT), tCall);
  qalmCallTermLeg(c, leg(kT), uTrue);
  EXPECT_EQ(find(tCall), nullptr);
  EXPECT_EQ(c->mIFCSet.mLegCnt, 1u);  // counts are not touched

  // Release: iFC and fork calls end, iFC ids stay, fork ids go.
  qalmCallSaveMsg(c, invite());
  EXPECT_NE(c->mSaveMsg, 0u);
  qalmCallTermCTX(c);
  EXPECT_EQ(find(asOrig), nullptr);
  EXPECT_EQ(find(asTerm), nullptr);
  EXPECT_EQ(find(fork), nullptr);
  // The stored iFC ids now name calls that are gone. Code reading a released record must not take
  // a non-zero iFC leg id for a live call.
  EXPECT_EQ(c->mIFCSet.mLegs[0].mLegID[LEG_TYPE_orig], asOrig);
  EXPECT_EQ(c->mIFCSet.mLegs[0].mLegID[LEG_TYPE_term], asTerm);
  EXPECT_EQ(c->mForkSet.mLegs[0].mLegID, 0u);
  EXPECT_EQ(c->mSaveMsg, 0u);
  EXPECT_EQ(c->mBcsm.mCtxId, 0u);
  EXPECT_EQ(qalmCallFindCTX(id), nullptr);
}

// A leg still held when the context goes: a fork leg that became the O-leg after the end timer
// was set (the callee answered the CANCEL of a call no one answered, and never the INVITE). Its
// call ends with the context, as the iFC and fork calls do: left, it would report its end 10 s
// later to a freed slot or to a newer call's.
TEST_F(QalmCallCtxTest, ReleaseEndsTheCallsOfThePhysicalLegsStillHeld) {
  // The third case guards against a release that stops after the first physical leg it finds.
  const struct { bool term, orig; } cases[] = {{false, true}, {true, false}, {true, true}};
  for (const auto &k : cases) {
    BcmSCallCTX *c = newCtx();
    ASSERT_NE(c, nullptr);
    const SipCallId tCall = k.term ? newCall() : 0, oCall = k.orig ? newCall() : 0;
    if (k.term) qalmCallSaveLeg(c, leg(kT), tCall);
    if (k.orig) qalmCallSaveLeg(c, leg(kO), oCall);
    qalmCallTermCTX(c);
    for (SipCallId call : {tCall, oCall}) {
      // 0 stands for the leg this case leaves out; there is no call to look for.
      if (call == 0) continue;
      EXPECT_EQ(find(call), nullptr) << k.term << k.orig;
    }
    EXPECT_EQ(c->mLegID[LEG_TYPE_term], 0u);
    EXPECT_EQ(c->mLegID[LEG_TYPE_orig], 0u);
    EXPECT_EQ(c->mBcsm.mCtxId, 0u);
  }
}

// The clock hook is a plain function and cannot capture, so the test's time lives here, in
// milliseconds.
int64_t gGoneNow = 0;
int64_t goneNow() { return gGoneNow; }

// Ids that name no context of ours (a freed slot, a slot a newer call holds, another instance's)
// are each a debug line; the operator's level has the first of an outage, a summary every 10 s
// and its end, not a critical line each. None of them reaches the newer call.
TEST_F(QalmCallCtxTest, LookUpsOfGoneContextsAreAnOutageNotALineEach) {
  BcmSCallCTX *gone = newCtx();
  ASSERT_NE(gone, nullptr);
  const uint64_t goneId = gone->mBcsm.mCtxId;
  qalmCallTermCTX(gone);
  BcmSCallCTX *newer = newCtx();
  ASSERT_NE(newer, nullptr);
  // Flipping bit 40 changes the time stamp part and keeps the slot, so the look-up lands on the
  // newer record and has to refuse it by its id.
  const uint64_t reused = newer->mBcsm.mCtxId ^ (1ull << 40);  // the slot's earlier call
  const uint64_t foreign = bcmUtilChgInstId(newer->mBcsm.mCtxId, sipcalltest::kInst + 1);
  // Far past real clock values, so that the tick below finds an earlier outage long quiet and
  // closes it before the capture starts.
  gGoneNow = int64_t{1} << 50;
  uOutageSetClockForTest(goneNow);
  uOutageTick(gGoneNow);  // an outage an earlier case left is over
  std::string op, all;
  {
    qtest::LogCapture log(ulog::WARN | ulog::MIN | ulog::MAJ | ulog::CRIT);
    // 90 refusals: the first is written, 89 are counted. The one at 5 s makes 90 and the one at 10
    // s makes 91, which is due for the summary, hence its "91 more".
    for (int i = 0; i < 30; i++)
      for (uint64_t id : {goneId, reused, foreign}) EXPECT_EQ(qalmCallFindCTX(id), nullptr);
    gGoneNow += 5000;
    EXPECT_EQ(qalmCallFindCTX(goneId), nullptr);
    gGoneNow += 5000;
    EXPECT_EQ(qalmCallFindCTX(reused), nullptr);  // the summary's
    // A good look-up in the middle of the outage still finds its context and adds nothing to the
    // count.
    EXPECT_EQ(qalmCallFindCTX(newer->mBcsm.mCtxId), newer);
    // 10 s without a refusal, then a tick, closes the outage. "Over after 10 s" runs from the
    // first refusal to the last, not to the tick.
    gGoneNow += 10000;
    uOutageTick(gGoneNow);
    op = log.text();
  }
  {
    qtest::LogCapture log;
    EXPECT_EQ(qalmCallFindCTX(goneId), nullptr);  // a new outage's first line
    EXPECT_EQ(qalmCallFindCTX(goneId), nullptr);
    all = log.text();
  }
  // Ends the second outage while the test clock is still in place; the hook is taken out after
  // that, so later tests do not inherit an outage stamped with this time.
  gGoneNow += 10000;
  uOutageTick(gGoneNow);
  uOutageSetClockForTest(nullptr);
  qalmCallTermCTX(newer);
  auto count = [](const std::string &t, const std::string &s) {
    size_t n = 0;
    for (size_t at = t.find(s); at != std::string::npos; at = t.find(s, at + 1)) n++;
    return n;
  };
  EXPECT_EQ(count(op, "\n"), 3u) << op;
  EXPECT_EQ(count(op, " CRI "), 0u) << op;
  EXPECT_EQ(count(op, "CallCtxMgr->mFind("), 1u) << op;  // the first, its own text
  EXPECT_EQ(count(op, " WAR "), 3u) << op;
  EXPECT_EQ(count(op, "events for no call context dropped: going on for 10 s: 91 more"), 1u) << op;
  EXPECT_EQ(count(op, "events for no call context dropped: over after 10 s: 91 more"), 1u) << op;
  // Each one is there at debug level.
  EXPECT_EQ(count(all, "CallCtxMgr->mFind("), 2u) << all;
  // Two refusals, two lines, one of them at debug level: the other is the new outage's first line
  // at the operator's level.
  EXPECT_EQ(count(all, " DB0 <qalmCallFindCTX> : CallCtxMgr->mFind("), 1u) << all;
}

TEST_F(QalmCallCtxTest, LegIdsOutOfRangeChangeNothing) {
  BcmSCallCTX *c = newCtx();
  ASSERT_NE(c, nullptr);
  const SipCallId call = newCall();
  // Marker values in both physical slots, so that a bad id wrongly folded onto side 0 or 1 would
  // show up in the comparison.
  c->mLegID[LEG_TYPE_term] = 5;
  c->mLegID[LEG_TYPE_orig] = 6;
  const BcmSCallCTX before = *c;
  // In order: physical with side 2, service index 5, service side 2, fork index 7, and kind 3.
  for (uint32_t bad : {0x00000201u, 0x00050002u, 0x00000202u, 0x01070101u, 0x00000003u}) {
    qtest::LogCapture log;
    qalmCallSaveLeg(c, leg(bad), call);
    qalmCallTermLeg(c, leg(bad), uTrue);
    EXPECT_EQ(qalmCallGetCallId(c, leg(bad)), 0u);
    EXPECT_EQ(memcmp(&before, c, sizeof(before)), 0) << std::hex << bad;
    // The first letter is left off so that "Unknown type" and "unknown type" both match.
    EXPECT_TRUE(log.has("invalid legID") || log.has("nknown type")) << std::hex << bad;
  }
  // The refused saves did not stamp the call, and the refused ends, though asked to end it, left
  // it alive.
  EXPECT_EQ(userOf(call), 0u);
  EXPECT_NE(find(call), nullptr);
}

// A fork leg takes its index as mID and the number passed in as mRegID: the fifth has mID 4 and
// mRegID 5. A full set and a null context both give false.
TEST_F(QalmCallCtxTest, ForkSetHoldsFive) {
  BcmSCallCTX *c = newCtx();
  ASSERT_NE(c, nullptr);
  for (uint64_t r = 1; r <= 5; r++) EXPECT_EQ(qalmCallAssignForkLeg(c, r), uTrue);
  qtest::LogCapture log;
  EXPECT_EQ(qalmCallAssignForkLeg(c, 6), uFalse);
  EXPECT_TRUE(log.has("Fork set is full. max(5)"));
  EXPECT_EQ(c->mForkSet.mLegCnt, 5u);
  EXPECT_EQ(c->mForkSet.mLegs[4].mRegID, 5u);
  EXPECT_EQ(c->mForkSet.mLegs[4].mID, 4u);
  EXPECT_EQ(qalmCallAssignForkLeg(nullptr, 1), uFalse);
}

// Ending an iFC leg does more than qalmCallTermLeg(): besides ending the call it clears the used
// mark and takes the leg off the count, here from 2 to 1.
TEST_F(QalmCallCtxTest, TermIfcEndsTheLastLegsCall) {
  BcmSCallCTX *c = newCtx();
  ASSERT_NE(c, nullptr);
  qalmCallAssignIFC(c);
  const BcmLegID last = qalmCallAssignIFC(c);
  const SipCallId call = newCall();
  qalmCallSaveLeg(c, last, call);
  qalmCallTermIFC(c, leg(svc(LEG_TYPE_term, 1)));  // empty side: nothing changes
  EXPECT_EQ(c->mIFCSet.mLegCnt, 2u);
  qalmCallTermIFC(c, last);
  EXPECT_EQ(find(call), nullptr);
  EXPECT_EQ(c->mIFCSet.mLegCnt, 1u);
  EXPECT_EQ(c->mIFCSet.mLegs[1].mLegID[LEG_TYPE_orig], 0u);
  EXPECT_EQ(c->mIFCSet.mLegs[1].mFlags.mIsUsed, 0u);
  qtest::LogCapture log;
  // A physical leg is no iFC leg, so the count stays as it is.
  qalmCallTermIFC(c, leg(kT));
  EXPECT_EQ(c->mIFCSet.mLegCnt, 1u);
}

// The child starts before the record is changed, so what it reads can come from the shared segment
// alone and not from memory copied at the fork. Its exit code names the step that failed: 10 the
// pipe, 11 the look-up, 12 the id, 13 the fields.
TEST_F(QalmCallCtxTest, ASecondProcessSeesTheSyncedRecord) {
  BcmSCallCTX *c = newCtx();
  ASSERT_NE(c, nullptr);
  const uint64_t id = c->mBcsm.mCtxId;
  int toChild[2];
  ASSERT_EQ(pipe(toChild), 0);
  BcmSCallCtxMgr *mgr = store->mCallMgr;
  const pid_t pid = qtest::startChild([&] {
    char b = 0;
    // Blocks until the parent has synced; reading earlier could meet the record half written.
    if (read(toChild[0], &b, 1) != 1) return 10;
    BcmSCallCTX *seen = nullptr;
    if (mgr->mFind(bcmUtilGetClustId(id), bcmUtilGetUId(id), &seen, nullptr) != uTrue) return 11;
    if (seen->mBcsm.mCtxId != id) return 12;
    if (seen->mLegID[LEG_TYPE_term] != 0x1234 || seen->mIFCSet.mLegCnt != 1) return 13;
    return 0;
  });
  qalmCallAssignIFC(c);
  c->mLegID[LEG_TYPE_term] = 0x1234;
  // Must come before the byte goes into the pipe, as that byte tells the child the record is
  // ready.
  qalmCallSync(c);
  const char go = 1;
  ASSERT_EQ(write(toChild[1], &go, 1), 1);
  const qtest::ChildResult r = qtest::waitChild(pid);
  close(toChild[0]);
  close(toChild[1]);
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.exitCode, 0);
}

// Without a P-Charging-Vector an ICID of 40 characters is made and written into both the context
// and the message, so the two must agree. With one, its value is copied and the message left
// alone. One that cannot be parsed fails.
TEST_F(QalmCallCtxTest, IcidGeneratedOrKept) {
  BcmSCallCTX *c = newCtx();
  ASSERT_NE(c, nullptr);
  const SipMsgId bare = invite();
  ASSERT_EQ(qalmCallSaveICID(c, bare), uTrue);
  EXPECT_EQ(strlen(c->mICID), 40u);
  EXPECT_EQ(hdr(bare, "P-Charging-Vector"), std::string("icid-value=\"") + c->mICID + "\"");

  BcmSCallCTX *k = newCtx();
  ASSERT_NE(k, nullptr);
  const SipMsgId withPcv =
      invite({{"P-Charging-Vector",
               "icid-value=\"AyretyU0dm+6O2IrT5tAFrbHLso=023551024\";orig-ioi=home1.net"}});
  ASSERT_EQ(qalmCallSaveICID(k, withPcv), uTrue);
  EXPECT_STREQ(k->mICID, "AyretyU0dm+6O2IrT5tAFrbHLso=023551024");
  // Index 1 asks for a second value; an empty answer shows that the received header is still the
  // single one.
  EXPECT_EQ(hdr(withPcv, "P-Charging-Vector", 1), "");  // nothing added

  const SipMsgId broken = invite({{"P-Charging-Vector", ";;;"}});
  qtest::LogCapture log;
  EXPECT_EQ(qalmCallSaveICID(k, broken), uFalse);
  EXPECT_TRUE(log.has("ICID fail"));
}

// The value goes into the slot of the side the leg id names, and the other side stays empty. A
// message without the header still succeeds with a log line; a bad leg or message 0 fails.
TEST_F(QalmCallCtxTest, IoiOfAnAsLegIsSavedBySide) {
  BcmSCallCTX *c = newCtx();
  ASSERT_NE(c, nullptr);
  const BcmLegID l = qalmCallAssignIFC(c);
  const SipMsgId m = invite({{"P-Charging-Vector", "icid-value=abc;orig-ioi=as1.home.net"}});
  EXPECT_EQ(qalmCallSaveIOI(c, l, m), uTrue);
  EXPECT_STREQ(c->mIFCSet.mLegs[0].mOrigIOI[LEG_TYPE_orig], "as1.home.net");
  EXPECT_STREQ(c->mIFCSet.mLegs[0].mOrigIOI[LEG_TYPE_term], "");
  {
    qtest::LogCapture log;
    EXPECT_EQ(qalmCallSaveIOI(c, leg(svc(LEG_TYPE_term, 0)), invite()), uTrue);
    EXPECT_TRUE(log.has("Get type 3 orig-ioi fail"));
  }
  EXPECT_EQ(qalmCallSaveIOI(c, leg(svc(LEG_TYPE_term, 1)), m), uFalse);  // not used
  EXPECT_EQ(qalmCallSaveIOI(c, leg(0x00000202), m), uFalse);             // side 2
  EXPECT_EQ(qalmCallSaveIOI(c, leg(0), m), uFalse);
  EXPECT_EQ(qalmCallSaveIOI(c, l, 0), uFalse);
}

// ---- release causes over the provisioned tables

class QalmCallCauseTest : public QalmCallCtxTest {
 protected:
  // The base set-up comes first, as the setters under test write into contexts of its store. The
  // table is published through gFailCodeShm once it is complete.
  void SetUp() override {
    QalmCallCtxTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(rows.create(failGuard.key(), {1}));
    rows.complete();
    gFailCodeShm = rows.holder();
  }
  void TearDown() override {
    // Cleared before the rows are closed, so the global does not point into a table that is gone.
    gFailCodeShm = nullptr;
    rows.close();
    QalmCallCtxTest::TearDown();
  }
  qtest::ShmGuard failGuard{qtest::sysvTestKey()};
  SimFailCodeWriter rows;
};

// One setter call with the full cause it should leave. The expected values are listed as type,
// location 1, location 2, SIP status, fail code, Q.850 cause.
struct CauseCase {
  const char *name;
  std::function<void(BcmSCallCTX *)> set;
  BcmRelCauseInd withRow;     // expected when the row is there
  BcmRelCauseInd withoutRow;  // expected when it is not
};

// Runs the setters first over an empty table and then over a filled one; the rows are not taken
// out again, so the order cannot be turned round.
TEST_F(QalmCallCauseTest, SettersWithRowsPresentAndMissing) {
  const B_failCode fc = FC_calling_barring;
  const B_q850Cause q = CS_USER_BUSY;
  const B_sipStatusCode sc = SC_486_Busy_Here;
  const BcmLegID oLeg = leg(kO), tLeg = leg(kT);
  // The rows the setters look up; the values tell which row answered.
  auto provision = [&] {
    // The rows give values that differ from the callers' own. bcmSetSipNFailCause() is passed 404
    // while its row says 503, so 404 in the result shows that the caller's status is kept and just
    // the Q.850 cause is read from the row.
    ASSERT_TRUE(rows.setFailCode(fc, CS_SWITCHING_CONGESTION, SC_503_Service_Unavailable));
    ASSERT_TRUE(rows.setQ850Cause(q, FC_no_answer, SC_404_Not_Found));
    ASSERT_TRUE(rows.setSipStatusCode(sc, FC_no_answer, CS_SWITCHING_CONGESTION));
  };
  // Terminating context: location 2 is the terminating BCC unless the row says otherwise.
  const CauseCase cases[] = {
      {
          "bcmSetSipNFailCause",
          [&](BcmSCallCTX *c) {
            bcmSetSipNFailCause(c, SC_404_Not_Found, fc, causeLoc1_localSys, uFalse);
          },
          {causeType_failCode, causeLoc1_localSys, causeLoc2_tBcc, SC_404_Not_Found, fc,
           CS_SWITCHING_CONGESTION},
          {causeType_failCode, causeLoc1_unknown, causeLoc2_unknown,
           static_cast<B_sipStatusCode>(0), fc, static_cast<B_q850Cause>(0)},
      },
      {
          "bcmSetFailCause4Nrc",
          [&](BcmSCallCTX *c) { bcmSetFailCause4Nrc(c, fc); },
          {causeType_failCode, causeLoc1_localSys, causeLoc2_nrc, SC_503_Service_Unavailable, fc,
           CS_SWITCHING_CONGESTION},
          {causeType_failCode, causeLoc1_unknown, causeLoc2_unknown,
           static_cast<B_sipStatusCode>(0), fc, static_cast<B_q850Cause>(0)},
      },
      {
          "bcmSetFailCause",
          [&](BcmSCallCTX *c) { bcmSetFailCause(c, fc, causeLoc1_oam); },
          // the fail code's own mapping, which reads the provisioned row when there is one
          {causeType_failCode, causeLoc1_oam, causeLoc2_tBcc, SC_503_Service_Unavailable, fc,
           CS_SWITCHING_CONGESTION},
          {causeType_failCode, causeLoc1_oam, causeLoc2_tBcc, SC_undefined, fc, CS_UNDEFINED_CAUSE},
      },
      {
          "bcmSetQ850Cause",
          [&](BcmSCallCTX *c) { bcmSetQ850Cause(c, q, causeLoc1_remoteSys, uFalse); },
          {causeType_q850Cause, causeLoc1_remoteSys, causeLoc2_tBcc, SC_404_Not_Found, FC_no_answer,
           q},
          {causeType_q850Cause, causeLoc1_unknown, causeLoc2_unknown,
           static_cast<B_sipStatusCode>(0), static_cast<B_failCode>(0), q},
      },
      {
          "bcmSetSipNQ850Cause",
          [&](BcmSCallCTX *c) { bcmSetSipNQ850Cause(c, sc, q, causeLoc1_remoteSys, uFalse); },
          {causeType_sipAndQ850, causeLoc1_remoteSys, causeLoc2_tBcc, sc, FC_no_answer, q},
          {causeType_sipAndQ850, causeLoc1_unknown, causeLoc2_unknown, sc,
           static_cast<B_failCode>(0), q},
      },
      {
          "bcmSetSipRelCause(T-leg)",
          [&](BcmSCallCTX *c) { bcmSetSipRelCause(c, sc, tLeg); },
          {causeType_sipStatusCode, causeLoc1_cgUser, causeLoc2_tBcc, sc, FC_no_answer,
           CS_SWITCHING_CONGESTION},
          // RFC 3398's cause for 486 (17, user busy), no Q.850 row: interworking.
          {causeType_sipStatusCode, causeLoc1_cgUser, causeLoc2_tBcc, sc,
           FC_interworking_unspecified, CS_USER_BUSY},
      },
      {
          "bcmSetSipRelCause(O-leg)",
          [&](BcmSCallCTX *c) { bcmSetSipRelCause(c, sc, oLeg); },
          {causeType_sipStatusCode, causeLoc1_cdUser, causeLoc2_tBcc, sc, FC_no_answer,
           CS_SWITCHING_CONGESTION},
          // RFC 3398's cause for 486 (17, user busy), no Q.850 row: interworking.
          {causeType_sipStatusCode, causeLoc1_cdUser, causeLoc2_tBcc, sc,
           FC_interworking_unspecified, CS_USER_BUSY},
      },
      {
          "bcmSetSipRelCause4Svc",
          [&](BcmSCallCTX *c) { bcmSetSipRelCause4Svc(c, sc); },
          {causeType_sipStatusCode, causeLoc1_svc, causeLoc2_tBcc, sc, FC_no_answer,
           CS_SWITCHING_CONGESTION},
          // RFC 3398's cause for 486 (17, user busy), no Q.850 row: interworking.
          {causeType_sipStatusCode, causeLoc1_svc, causeLoc2_tBcc, sc, FC_interworking_unspecified,
           CS_USER_BUSY},
      },
  };
  BcmSCallCTX *c = newCtx(BCSM_DIR_terminate);
  ASSERT_NE(c, nullptr);
  for (bool withRows : {false, true}) {
    if (withRows) provision();
    for (const CauseCase &k : cases) {
      SCOPED_TRACE(std::string(k.name) + (withRows ? " with rows" : " without rows"));
      // A cause already set blocks the next one, so the record is emptied before each setter runs.
      memset(&c->mRelCauseInd, 0, sizeof(c->mRelCauseInd));
      bool missLine = false;
      {
        qtest::LogCapture log;
        k.set(c);
        missLine = log.has(") fail");
      }
      const BcmRelCauseInd &want = withRows ? k.withRow : k.withoutRow;
      // Compares the whole record, so a field written by mistake fails the case as surely as a
      // missing one.
      EXPECT_EQ(memcmp(&c->mRelCauseInd, &want, sizeof(want)), 0)
          << STR_BcmRelCauseInd(&c->mRelCauseInd);
      // A fail code without its row is QALM's own: a line each time. A SIP status without one
      // takes its default and a Q.850 cause without one is logged as an outage (CcFailCodeTest).
      const std::string name(k.name);
      const bool fcRow = name == "bcmSetSipNFailCause" || name == "bcmSetFailCause4Nrc";
      if (name.find("Q850") == std::string::npos) {
        EXPECT_EQ(missLine, !withRows && fcRow);
      }
      // The first cause wins: a second call changes nothing.
      const BcmRelCauseInd first = c->mRelCauseInd;
      // Not forced, and with a different fail code, so an overwrite would show.
      bcmSetFailCause(c, FC_no_answer, causeLoc1_oam);
      EXPECT_EQ(memcmp(&c->mRelCauseInd, &first, sizeof(first)), 0);
    }
  }
}

TEST_F(QalmCallCauseTest, ForcedCauseReplacesTheFirstAndStatus199NeedsNoRow) {
  ASSERT_TRUE(
      rows.setFailCode(FC_calling_barring, CS_SWITCHING_CONGESTION, SC_503_Service_Unavailable));
  BcmSCallCTX *c = newCtx(BCSM_DIR_originate);
  ASSERT_NE(c, nullptr);
  // No SIP status row is provisioned here. Unlike 486, which falls back to interworking, 180
  // leaves the fail code at 0. The context is originating, so location 2 is the originating BCC
  // even though the leg is T.
  bcmSetSipRelCause(c, static_cast<B_sipStatusCode>(180), leg(kT));
  EXPECT_EQ(c->mRelCauseInd.mType, causeType_sipStatusCode);
  EXPECT_EQ(c->mRelCauseInd.mFailCode, static_cast<B_failCode>(0));
  EXPECT_EQ(c->mRelCauseInd.mLoc2, causeLoc2_oBcc);
  {
    qtest::LogCapture log;
    bcmSetSipNFailCause(c, SC_404_Not_Found, FC_calling_barring, causeLoc1_localSys, uFalse);
    EXPECT_EQ(c->mRelCauseInd.mType, causeType_sipStatusCode);
    EXPECT_TRUE(log.has("RELEASE CAUSE("));  // logged even when nothing is written
  }
  // The same call as above with the force flag set, which now replaces the SIP cause. 404 is the
  // caller's; the Q.850 cause comes from the row, whose own 503 is not used.
  bcmSetSipNFailCause(c, SC_404_Not_Found, FC_calling_barring, causeLoc1_localSys, uTrue);
  EXPECT_EQ(c->mRelCauseInd.mType, causeType_failCode);
  EXPECT_EQ(c->mRelCauseInd.mFailCode, FC_calling_barring);
  EXPECT_EQ(c->mRelCauseInd.mQ850, CS_SWITCHING_CONGESTION);
  EXPECT_EQ(c->mRelCauseInd.mSipStatusCode, SC_404_Not_Found);
  EXPECT_EQ(c->mRelCauseInd.mLoc2, causeLoc2_oBcc);
  // Forced with a missing row: type and key written, the rest left from before.
  bcmSetQ850Cause(c, CS_USER_BUSY, causeLoc1_oam, uTrue);
  EXPECT_EQ(c->mRelCauseInd.mType, causeType_q850Cause);
  EXPECT_EQ(c->mRelCauseInd.mQ850, CS_USER_BUSY);
  // Left over from the forced call before, so after a forced miss the record mixes two causes: the
  // new type and Q.850 value beside the old fail code and location.
  EXPECT_EQ(c->mRelCauseInd.mFailCode, FC_calling_barring);
  EXPECT_EQ(c->mRelCauseInd.mLoc1, causeLoc1_localSys);
  // A null context must be accepted without a crash. The template argument is spelled out because
  // nullptr gives the compiler no context type to deduce.
  bcmSetSipNFailCause<BcmSCallCTX>(nullptr, SC_404_Not_Found, FC_no_answer, causeLoc1_oam, uTrue);
}

}  // namespace

// Transaction contexts: ids and look-ups after release and slot reuse, the relay chain of the
// legs (no server, two servers, five), refused leg ids, the end-of-legs test, the served user's
// registration and what a release gives back.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "QalmTrEnv.h"
#include "app/QALM/QalmReg.h"
#include "sip/SipRegCore/SipRegCore.h"
#include "support/FakeClock.h"

namespace {

using qalmtrtest::TrEnv;

// Exercises the transaction context functions directly on the context store that TrEnv builds,
// without pushing a request through the stack. The tests take contexts from assign(), put servers,
// transaction ids or flags on them, and check the results through return values, fields and
// captured log text. The context id is the key for later look-ups, while the leg slots inside the
// context tie it to SIP transactions. Leg ids from leg() carry the type in the low byte, the side
// in the next byte and the server index from bit 16 up, so 0x10102 is server 1, side 1, type 2.
// Servers are assigned before transactions are saved on their legs.
class QalmTrCtxTest : public TrEnv {
 protected:
  // The cluster is set on the address tuple because the new context's id takes its cluster from
  // there. Clusters 1 and 2 are the ones the store is set up with.
  BcmSTrCTX *assign(B_bcsmDir dir = BCSM_DIR_terminate, uint8_t clust = 1) {
    SipTpInfo tp = qalmtrtest::far();
    tp.mClusterId = clust;
    return qalmTrAssignNew(BCSM_TYPE_tr, 0, 0, &tp, dir);
  }
  static BcmLegID leg(uint32_t v) {
    BcmLegID l;
    l.value = v;
    return l;
  }
};

TEST_F(QalmTrCtxTest, ANewContextIsZeroedNamedAndStartsAtItsDirectionsNull) {
  SipTpInfo tp = qalmtrtest::far();
  tp.mClusterId = 2;
  qtest::LogCapture log;
  BcmSTrCTX *c = qalmTrAssignNew(BCSM_TYPE_tr, 0x77, 0x88, &tp, BCSM_DIR_originate);
  ASSERT_NE(c, nullptr);
  // The id itself encodes type, cluster and instance, so these checks read it back without going
  // through the table.
  const BcmBcsmId id = c->mBcsm.mCtxId;
  EXPECT_EQ(bcmUtilGetBcsmType(id), BCSM_TYPE_tr);
  EXPECT_EQ(bcmUtilGetClustId(id), 2);
  EXPECT_EQ(bcmUtilGetInstId(id), sipregtest::kInst);
  EXPECT_EQ(c->mBcsm.mBcsmPic, BCSM_PIC_O_Null);
  EXPECT_EQ(c->mBcsm.mBcsmDir, BCSM_DIR_originate);
  // The priority starts at -1, not at zero like the fields checked below it.
  EXPECT_EQ(c->mIFCSet.mResp.mPriority, -1);
  EXPECT_EQ(c->mIFCSet.mLegCnt, 0u);
  EXPECT_EQ(memcmp(&c->mTpInfo, &tp, sizeof(tp)), 0);
  EXPECT_EQ(c->mSaveMsg, 0u);
  EXPECT_EQ(qalmTrFindCTX(id), c);
  EXPECT_TRUE(log.has("new Assigned OK"));
  BcmSTrCTX *t = assign(BCSM_DIR_terminate);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->mBcsm.mBcsmPic, BCSM_PIC_T_Null);
}

TEST_F(QalmTrCtxTest, AReleasedIdFindsNothingAlsoAfterItsSlotIsTakenAgain) {
  BcmSTrCTX *c = assign();
  ASSERT_NE(c, nullptr);
  // The id is copied first because the release zeroes the one in the context.
  const BcmBcsmId old = c->mBcsm.mCtxId;
  qalmTrTermCTX(c);
  EXPECT_EQ(c->mBcsm.mCtxId, 0u);
  {
    qtest::LogCapture log;
    EXPECT_EQ(qalmTrFindCTX(old), nullptr);
    EXPECT_TRUE(log.has("TrCtxMgr->mFind(")) << log.text();
  }
  qtest::advanceMs(1000);  // a later second: the new context of the slot carries another id
  BcmSTrCTX *again = nullptr;
  // A new context need not land in the freed slot at once. Contexts made here are kept, so each
  // further try has to take another slot until the old one comes up.
  for (int i = 0; i < 8 && again == nullptr; i++) {
    BcmSTrCTX *n = assign();
    ASSERT_NE(n, nullptr);
    if (bcmUtilGetUId(n->mBcsm.mCtxId) == bcmUtilGetUId(old)) again = n;
  }
  ASSERT_NE(again, nullptr);
  EXPECT_NE(again->mBcsm.mCtxId, old);
  // This is a different refusal from the one above: the slot is now occupied, but the id stored in
  // it does not match the one asked for.
  qtest::LogCapture log;
  EXPECT_EQ(qalmTrFindCTX(old), nullptr);
  EXPECT_TRUE(log.has("is not input")) << log.text();
  EXPECT_EQ(qalmTrFindCTX(again->mBcsm.mCtxId), again);
  // Only the slot field chooses: another type or cluster of the same slot is refused.
  EXPECT_EQ(qalmTrFindCTX(again->mBcsm.mCtxId ^ (1ull << 49)), nullptr);
}

TEST_F(QalmTrCtxTest, OppositeLegsWithoutAndWithTwoServers) {
  BcmSTrCTX *c = assign();
  ASSERT_NE(c, nullptr);
  // With no server assigned, the two outer legs 0x1 and 0x101 are each other's opposite.
  EXPECT_EQ(qalmTrGetOppLegID(c, leg(0x1)).value, 0x101u);
  EXPECT_EQ(qalmTrGetOppLegID(c, leg(0x101)).value, 0x1u);
  // The returned leg is the side facing the new server. The index sits in bits 16 and up, so the
  // second call gives 0x102 | 1 << 16 = 0x10102.
  EXPECT_EQ(qalmTrAssignIFC(c).value, 0x102u);
  EXPECT_EQ(qalmTrAssignIFC(c).value, 0x10102u);
  // Assigning servers changes the answer for the same leg: 0x1 now leads to server 0, and what
  // comes back on 0x2 goes on to server 1 at 0x10102.
  EXPECT_EQ(qalmTrGetOppLegID(c, leg(0x1)).value, 0x102u);
  EXPECT_EQ(qalmTrGetOppLegID(c, leg(0x10002)).value, 0x101u);
  EXPECT_EQ(qalmTrGetOppLegID(c, leg(0x2)).value, 0x10102u);
  qtest::LogCapture log;
  EXPECT_EQ(qalmTrGetOppLegID(c, leg(0x3)).value, 0u);
  EXPECT_TRUE(log.has("Unknown type(3)"));
}

TEST_F(QalmTrCtxTest, AChainOfFiveServersRelaysLegByLegBothWays) {
  BcmSTrCTX *c = assign();
  ASSERT_NE(c, nullptr);
  // Shifts bind tighter than the bitwise or, so the expected ids run from 0x102 for i = 0 to
  // 0x40102 for i = 4.
  for (uint32_t i = 0; i < 5; i++) ASSERT_EQ(qalmTrAssignIFC(c).value, 0x102u | i << 16);
  {
    qtest::LogCapture log;
    // The sixth request gets leg id 0, which callers must treat as no leg, and the count checked
    // below stays at five.
    EXPECT_EQ(qalmTrAssignIFC(c).value, 0u);
    EXPECT_TRUE(log.has("Cannot assign more IFC leg. max(5)"));
  }
  EXPECT_EQ(c->mIFCSet.mLegCnt, 5u);
  const struct {
    uint32_t from, to;
  } chain[] = {
      // toward the next hop
      {0x1, 0x102},
      {0x2, 0x10102},
      {0x10002, 0x20102},
      {0x20002, 0x30102},
      {0x30002, 0x40102},
      {0x40002, 0x101},
      // and back
      {0x101, 0x40002},
      {0x40102, 0x30002},
      {0x30102, 0x20002},
      {0x20102, 0x10002},
      {0x10102, 0x2},
      {0x102, 0x1},
  };
  // Each leg holds its own transaction: the relay target follows from the received one.
  uint64_t trs = 0x500;
  // All twelve transactions are saved before any look-up, because finding an opposite transaction
  // needs the target leg filled too. Ids run from 0x501 for leg 0x1 to 0x50C for leg 0x102.
  for (const auto &h : chain) qalmTrSaveLeg(c, leg(h.from), ++trs);
  for (const auto &h : chain) {
    SCOPED_TRACE(testing::Message() << std::hex << h.from);
    EXPECT_EQ(qalmTrGetOppLegID(c, leg(h.from)).value, h.to);
    const SipTrsId from = qalmTrGetTrsId(c, leg(h.from));
    ASSERT_NE(from, 0u);
    EXPECT_EQ(qalmTrGetLegID(c, from).value, h.from);
    // Looks up the leg of the received transaction, then its opposite leg, then that leg's
    // transaction. For 0x501 this goes from 0x1 to 0x102 and ends at 0x50C.
    EXPECT_EQ(qalmTrGetOppTrsId(c, from), qalmTrGetTrsId(c, leg(h.to)));
  }
  EXPECT_EQ(qalmTrGetOppTrsId(c, 0x9999), 0u);  // belongs to no leg
  // While the far outer leg 0x101 holds a transaction it counts as the last leg. Once it is ended,
  // the answer falls back to the last server's leg, 0x40102.
  EXPECT_EQ(qalmTrGetLastLegID(c).value, 0x101u);
  qalmTrTermLeg(c, leg(0x101));
  EXPECT_EQ(qalmTrGetLastLegID(c).value, 0x40102u);
  EXPECT_EQ(qalmTrIsLastIFC(c, leg(0x40102)), uTrue);
  EXPECT_EQ(qalmTrIsLastIFC(c, leg(0x30102)), uFalse);
  // Forced down at release: no live transaction names these made-up ids.
  for (auto &l : c->mIFCSet.mLegs) l.mLegID[0] = l.mLegID[1] = 0;
}

TEST_F(QalmTrCtxTest, LegIdsPastTheFiveServersOrOfNoSideAreRefusedAndWriteNothing) {
  BcmSTrCTX *c = assign();
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(qalmTrAssignIFC(c).value, 0x102u);
  BcmSTrCTX before;
  // A raw copy takes padding along as well, so the memcmp below can differ only if a refused call
  // wrote into the context.
  memcpy(static_cast<void *>(&before), c, sizeof(before));
  const struct {
    uint32_t leg;
    const char *line;
  } cases[] = {
      {0x50002, "invalid legID(5) > max(5)"},
      {0xFF0102, "invalid legID(255) > max(5)"},
      {0x202, "invalid leg side(2)"},
      {0x201, "invalid leg side(2)"},
      {0x7, "Unknown type(7)"},
  };
  // Index 5 is the first one past the five slots and 255 lies far beyond them. The other cases
  // have a bad side or type with index 0, so each field needs its own check before it is used to
  // address a slot.
  for (const auto &k : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << k.leg);
    {
      qtest::LogCapture log(ulog::MIN);
      qalmTrSaveLeg(c, leg(k.leg), 0x4242);
      EXPECT_TRUE(log.has(k.line)) << log.text();
    }
    {
      qtest::LogCapture log(ulog::MIN);
      qalmTrTermLeg(c, leg(k.leg));
      EXPECT_TRUE(log.has(k.line)) << log.text();
    }
    EXPECT_EQ(memcmp(&before, c, sizeof(before)), 0);
    EXPECT_EQ(qalmTrGetTrsId(c, leg(k.leg)), 0u);
  }
  qtest::LogCapture log(ulog::MIN);
  EXPECT_EQ(qalmTrGetTrsId(c, leg(0)), 0u);
  // Reading is bounded by the number of servers assigned, here one, and not by the five slots that
  // exist.
  EXPECT_EQ(qalmTrGetTrsId(c, leg(0x10102)), 0u);  // leg 1 not assigned
  EXPECT_EQ(qalmTrGetTrsId(c, leg(0x102)), 0u);    // assigned, no transaction yet
  EXPECT_EQ(qalmTrGetIFC(c, leg(0x10102)), nullptr);
  EXPECT_EQ(qalmTrGetIFC(c, leg(0x101)), nullptr);
  EXPECT_TRUE(log.has("legID.value is zero"));
  // The same leg appears in two notations: 65794 here is decimal for 0x10102, while the "is not
  // used" line prints it in hex.
  EXPECT_TRUE(log.has("invalid legID(65794) ID(1) >= max(1)"));
  EXPECT_TRUE(log.has("BcmLegID(102) have no trsId"));
  EXPECT_TRUE(log.has("legID(10102) is not used"));
  EXPECT_TRUE(log.has("invalid type(1)"));
}

// The term leg must be empty in either mode. With mIsTermToAS clear the context's orig leg must be
// empty too; with it set, the orig leg of the last server is tested instead.
TEST_F(QalmTrCtxTest, AllLegsEndedFollowsWhetherTheServerAnsweredTheRequest) {
  BcmSTrCTX *c = assign();
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(qalmTrAssignIFC(c).value, 0x102u);
  ASSERT_EQ(qalmTrAssignIFC(c).value, 0x10102u);
  const struct {
    bool termToAS;
    SipTrsId term, orig, lastAsOrig;
    Boolean all;
  } cases[] = {
      {false, 0, 0, 0, uTrue}, {false, 7, 0, 0, uFalse}, {false, 0, 7, 0, uFalse},
      {false, 0, 0, 7, uTrue}, {true, 0, 7, 0, uTrue},  // the orig leg is not looked at
      {true, 7, 0, 0, uFalse}, {true, 0, 0, 7, uFalse},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(testing::Message() << k.termToAS << k.term << k.orig << k.lastAsOrig);
    c->mFlags.mIsTermToAS = k.termToAS ? 1 : 0;
    c->mLegID[LEG_TYPE_term] = k.term;
    c->mLegID[LEG_TYPE_orig] = k.orig;
    // Two servers were assigned, so index 1 is the last one and the slot the test under
    // mIsTermToAS reads.
    c->mIFCSet.mLegs[1].mLegID[LEG_TYPE_orig] = k.lastAsOrig;
    EXPECT_EQ(qalmTrIsTermAll(c), k.all);
  }
  // The made-up transaction ids are taken out again so that the context does not keep naming
  // transactions that never existed.
  c->mLegID[0] = c->mLegID[1] = 0;
  c->mIFCSet.mLegs[1].mLegID[LEG_TYPE_orig] = 0;
}

// The session info of the last response counts only while mIsIfcTriggering is set. On a fresh
// context the flag is 0, so the answer is uFalse and a log line gives the reason.
TEST_F(QalmTrCtxTest, SessionDefaultHandlingOnlyWhileTriggering) {
  BcmSTrCTX *c = assign();
  ASSERT_NE(c, nullptr);
  {
    qtest::LogCapture log(ulog::MIN);
    EXPECT_EQ(qalmTrIsSessCont(c), uFalse);
    EXPECT_TRUE(log.has("This call is not iFC triggering status"));
  }
  c->mFlags.mIsIfcTriggering = 1;
  c->mIFCSet.mResp.mSessionInfo = IFC_SESS_CONTINUE;
  EXPECT_EQ(qalmTrIsSessCont(c), uTrue);
  c->mIFCSet.mResp.mSessionInfo = IFC_SESS_TERMINATED;
  EXPECT_EQ(qalmTrIsSessCont(c), uFalse);
}

TEST_F(QalmTrCtxTest, TheServedUsersRegisteredBindingIsPickedAndChallengingOnesSkipped) {
  SipTpInfo tp = qalmtrtest::far();
  auto regCtx = [&](const char *contact, const char *callId) -> BcmSRegCTX * {
    SipRegBindCtx *b = bind(1, "sip:bob@biloxi.example.com", contact, sipRegBindState_Null, callId);
    if (b == nullptr) return nullptr;
    // The context alone: the registrar's state machine would answer the bare REGISTER.
    return qalmRegAssignNew(b->bindId, reg(std::string("<") + contact + ">"), &tp);
  };
  BcmSRegCTX *challenging = regCtx("sip:bob@192.0.2.4", "call-1");
  BcmSRegCTX *registered = regCtx("sip:bob@192.0.2.5", "call-2");
  ASSERT_NE(challenging, nullptr);
  ASSERT_NE(registered, nullptr);
  // The states are set by hand on two bindings of one user. Neither Challenging nor Null counts as
  // registered, so the first look-up must fail and leave mRegID at 0.
  challenging->mState = sipRegBindState_Challenging;
  registered->mState = sipRegBindState_Null;
  // A distinctive value, so that finding 7 in the transaction context later proves that the domain
  // came from this registration.
  registered->mDomainID = 7;

  BcmSTrCTX *c = assign();
  ASSERT_NE(c, nullptr);
  snprintf(c->mPUID, sizeof(c->mPUID), "%s", "sip:bob@biloxi.example.com");
  EXPECT_EQ(qalmTrGetBindingInfo(c, 0), uFalse);
  EXPECT_EQ(c->mRegID, 0u);
  EXPECT_EQ(qalmTrIsRegistered(c), uFalse);
  registered->mState = sipRegBindState_Registered;
  // Only the state of the second binding changed since the failed look-up, so success here depends
  // on that state and must skip the challenging one.
  EXPECT_EQ(qalmTrGetBindingInfo(c, 0), uTrue);
  EXPECT_EQ(c->mRegID, registered->mBcsm.mCtxId);
  EXPECT_EQ(c->mDomainID, 7u);
  EXPECT_EQ(qalmTrIsRegistered(c), uTrue);

  BcmSTrCTX *other = assign();
  ASSERT_NE(other, nullptr);
  snprintf(other->mPUID, sizeof(other->mPUID), "%s", "sip:carol@chicago.example.com");
  qtest::LogCapture log(ulog::INFO);
  EXPECT_EQ(qalmTrGetBindingInfo(other, 0), uFalse);
  EXPECT_TRUE(log.has("This user(sip:carol@chicago.example.com) is unregistered state"));
}

TEST_F(QalmTrCtxTest, ReleaseGivesBackTheCopyTheServerLegsAndTheRestoredUser) {
  BcmSTrCTX *c = assign();
  ASSERT_NE(c, nullptr);
  // The count is taken before decoding. The decoded request and its saved copy then make msgs + 2,
  // and after release only the request remains, msgs + 1.
  const unsigned msgs = siptest::SipTestStack::heldMsgs();
  SipMsgId req = decode(qalmtrtest::farRequest("MESSAGE"));
  qalmTrSaveMsg(c, req);
  ASSERT_NE(c->mSaveMsg, 0u);
  EXPECT_NE(c->mSaveMsg, req);  // a copy; the caller keeps its message
  const SipMsgId first = c->mSaveMsg;
  // Saving again must delete the earlier copy, or the held count below would be msgs + 3.
  qalmTrSaveMsg(c, req);  // replaced, not added
  EXPECT_NE(c->mSaveMsg, first);
  EXPECT_EQ(siptest::SipTestStack::heldMsgs(), msgs + 2);
  qalmTrSaveMsg(c, 0);  // nothing to copy: the copy held stays
  EXPECT_NE(c->mSaveMsg, 0u);

  ASSERT_EQ(qalmTrAssignIFC(c).value, 0x102u);
  SipTpInfo tp2 = qalmtrtest::far();
  SipTrsId a = 0, b = 0;
  // Real transactions are needed here because the release has to end them in the stack, which
  // trsAlive() checks afterwards.
  ASSERT_EQ(sipCreateTrs(mStack->entity(), tp2, nullptr, &a, sipUserType_App), sipRtn_OK);
  ASSERT_EQ(sipCreateTrs(mStack->entity(), tp2, nullptr, &b, sipUserType_App), sipRtn_OK);
  qalmTrSaveLeg(c, leg(0x102), a);
  qalmTrSaveLeg(c, leg(0x2), b);
  void *ptr = nullptr;
  ASSERT_EQ(sipTrsGetTrUserPtr(mStack->entity(), a, &ptr), sipRtn_OK);
  // Saving a leg also links the transaction back to its context. The user pointer carries the
  // context id as a number, not an address, so it must be looked up and never dereferenced.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(ptr), c->mBcsm.mCtxId);

  CscfRestorInfo item;
  memset(&item, 0, sizeof(item));
  snprintf(item.mContact, sizeof(item.mContact), "%s", "<sip:bob@192.0.2.4>");
  const BcmBcsmId rest =
      qalmSaveRestoredInfo(1, "sip:bob@biloxi.example.com", 1, &item, nullptr, nullptr);
  ASSERT_NE(rest, 0u);
  // With mIsRestored set, mRegID names a restoration context instead of a registration, and
  // releasing the transaction context must release that one as well.
  c->mRegID = rest;
  c->mFlags.mIsRestored = 1;

  {
    qtest::LogCapture log;
    qalmTrTermCTX(c);
    EXPECT_TRUE(log.has("IFC Leg(0) LEG_TYPE_term have callId")) << log.text();
    EXPECT_TRUE(log.has("IFC Leg(0) LEG_TYPE_orig have callId"));
    EXPECT_TRUE(log.has("is deleted"));
  }
  EXPECT_FALSE(trsAlive(a));
  EXPECT_FALSE(trsAlive(b));
  EXPECT_EQ(c->mSaveMsg, 0u);
  EXPECT_EQ(siptest::SipTestStack::heldMsgs(), msgs + 1);  // only the caller's own message
  EXPECT_EQ(qalmFindRestoredCTX(rest), nullptr);
  EXPECT_EQ(held(), 0u);
}

TEST_F(QalmTrCtxTest, AVectorThatDoesNotDecodeLeavesTheIcidEmpty) {
  BcmSTrCTX *c = assign();
  ASSERT_NE(c, nullptr);
  // The header value is malformed on purpose. The save must report failure and leave mICID an
  // empty string.
  SipMsgId bad = decode(qalmtrtest::farRequest("MESSAGE", "P-Charging-Vector: ;;\"\r\n"));
  qtest::LogCapture log(ulog::MIN);
  EXPECT_EQ(qalmTrSaveICID(c, bad), uFalse);
  EXPECT_EQ(c->mICID[0], '\0');
  EXPECT_TRUE(log.has("ICID fail"));
}

}  // namespace

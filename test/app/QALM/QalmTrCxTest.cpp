// The profile query of a user unknown here, as the Diameter-interface role of the IPC stand-in
// receives it, and the restoration contexts: item addressing by the instance field, stale ids
// after reuse, and the HSS's counts and texts kept within the record.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "QalmTrEnv.h"
#include "cscf/CscfCom/CcSysParaShm.h"
#include "cscf/Msg/MSG_FORMAT_PDHSS.h"
#include "cscf/Vuv/BcmUtilMsg.h"
#include "platform/Ipc/IpcEntityEnv.h"
#include "sim/sysparawriter/SysParaWriter.h"
#include "sim/veve/SimVeve.h"
#include "support/FakeClock.h"

namespace {

using ipcentitytest::kVeve;

// Checks the profile query from the call to qalmCxGetProfile up to the bytes that arrive at a
// simulated VEVE block, and separately the store of restoration contexts. The query fixture brings
// up the IPC environment, fills a system parameter segment with domains and a number plan, and
// points the globals gSysParaShm and g_QalmVar at its own objects, which the query code reads. The
// tests then compare recorded requests with structures built by hand. The restoration tests need
// no IPC: they save items under one id, pick them by changing the id's instance field, and release
// them.
class QalmTrCxQueryTest : public ipcentitytest::IpcEntityEnv {
 protected:
  void SetUp() override {
    IpcEntityEnv::SetUp();
    // A failed assertion or a skip in the base SetUp only leaves that function, so it has to be
    // tested here before the rest builds on it.
    if (IsSkipped() || HasFatalFailure()) return;
    // VEVE sits in the cluster's one server on this host.
    env("S_VS1", "1 1 1 7 8");
    env("B_VEVE", "8 7300 1");
    forget();
    ASSERT_NO_FATAL_FAILURE(ready());
    ASSERT_TRUE(veve.attach(&peer));
    // No answer is wanted, as the tests look only at what arrives in mRequests.
    veve.mDefault.mAction = SimVeve::Action::kSilent;
    ASSERT_TRUE(para.create(paraGuard.key(), {1}));
    ASSERT_TRUE(para.setStartRows("10.0.0.1", 5060, "ims.example.net"));
    // The second argument is the domain id that a query for a biloxi.example.com user must carry.
    ASSERT_TRUE(para.addHomeDomain("biloxi.example.com", 2));
    para.complete();
    gSysParaShm = para.holder();
    // This plan turns the international tel number into local form: +821012345678 loses the
    // country code 82 and gets the toll prefix 0, giving 01012345678.
    R_CSCF_NUM_PLAN np;
    memset(&np, 0, sizeof(np));
    np.VCID = 1;
    np.C_NUMPLAN_IDX = 1;
    np.C_REQURI_NUM_TYPE = numPlanType_localNum;
    snprintf(np.C_COUNTRY_CODE, sizeof(np.C_COUNTRY_CODE), "%s", "82");
    snprintf(np.C_TOLL_ACCESS_CODE, sizeof(np.C_TOLL_ACCESS_CODE), "%s", "0");
    ASSERT_EQ(cscfDHSetNumPlan(&np), uTrue);
    uror = std::make_unique<DidUror>();
    uror->mSysType = SysType_scscf;
    var.mMyIpcAddr = IpcAddrID(me().value);
    var.mVEVE = kVeve;
    g_QalmVar = &var;
    // The id is put together by hand, with no context table behind it. The query carries it as
    // mCallID, and the expected destination is in the same cluster 1.
    ctx.mCtxId = bcmUtilMakeBcmBcsmId(BCSM_TYPE_tr, 1, ipcentitytest::kInst, 17);
    ctx.mBcsmDir = BCSM_DIR_terminate;
  }
  void TearDown() override {
    // The globals are cleared before the objects behind them go away, so nothing can follow them
    // into closed memory.
    g_QalmVar = nullptr;
    uror.reset();
    gSysParaShm = nullptr;
    para.close();
    veve.detach();
    IpcEntityEnv::TearDown();
  }
  // The queries VEVE has, once n arrived.
  bool arrived(size_t n) {
    // Arrival is asynchronous, so this keeps checking until the count is reached. It returns false
    // if that does not happen, and callers must assert the result.
    return until([&] { return veve.mRequests.size() >= n; });
  }

  qtest::ShmGuard paraGuard{qtest::sysvTestKey()};
  SimSysParaWriter para;
  SimVeve veve;
  std::unique_ptr<DidUror> uror;
  QalmVar var{};
  BcsmCtx ctx{};
};

TEST_F(QalmTrCxQueryTest, GoldenQueryOfAnUnregisteredUserAtVeve) {
  AS_TRC_CALL_ID job = {3, 9, 1700000000};
  // The user=ip parameter must not reach the wire: the identity expected below ends at the host
  // name.
  ASSERT_EQ(qalmCxGetProfile(&ctx, cscfAssignType_UnregUser, "sip:bob@biloxi.example.com;user=ip",
                             &job, nullptr),
            uTrue);
  // Here the trace job is null, so the job in the query must be all zero, and the wildcard
  // identity is given.
  ASSERT_EQ(qalmCxGetProfile(&ctx, cscfAssignType_NoAssign, "tel:+821012345678", nullptr,
                             "sip:!.*!@biloxi.example.com"),
            uTrue);
  ASSERT_EQ(qalmCxGetProfile(&ctx, cscfAssignType_UnregUser, "sip:carol@chicago.example.org",
                             nullptr, ""),
            uTrue);
  ASSERT_TRUE(arrived(3));
  // The extra run gives a surplus or repeated query time to show up before the count is checked
  // for exactly three.
  run(50);
  ASSERT_EQ(veve.mRequests.size(), 3u);

  CSCF_rqCxRegNotifyStruct want;
  // The whole structure is compared with memcmp, padding and unused text bytes included, so both
  // this copy and the sent one must start zeroed.
  memset(static_cast<void *>(&want), 0, sizeof(want));
  want.mDomainID = 2;
  want.mCallID = ctx.mCtxId;
  want.mAssignType = cscfAssignType_UnregUser;
  // The server name is the host of the parameter segment's start row with sip:scscf. in front.
  snprintf(want.mServerName, sizeof(want.mServerName), "%s", "sip:scscf.ims.example.net");
  snprintf(want.mPUID, sizeof(want.mPUID), "%s", "sip:bob@biloxi.example.com");
  want.mTrcJob = job;
  // Relay channels take turns, so arrival order is free: each query is known by its identity.
  auto query = [&](const char *puid, IpcMsgHead *head) {
    for (const SimVeve::Msg &m : veve.mRequests) {
      const CSCF_rqCxRegNotifyStruct b = m.as<CSCF_rqCxRegNotifyStruct>();
      if (strcmp(b.mPUID, puid) != 0) continue;
      *head = m.mHead;
      // The body size is part of the message layout shared with the receiver, so a changed field
      // in the structure shows up here.
      EXPECT_EQ(m.mBody.size(), 4544u);
      return b;
    }
    // A missing query is recorded as a failure and a zeroed structure returned, so the remaining
    // comparisons still run and report.
    ADD_FAILURE() << "no query for " << puid;
    return CSCF_rqCxRegNotifyStruct{};
  };
  IpcMsgHead heads[3];
  const CSCF_rqCxRegNotifyStruct first = query("sip:bob@biloxi.example.com", &heads[0]);
  EXPECT_EQ(memcmp(&first, &want, sizeof(want)), 0) << STR_CxMsg(CSCF_rqCxRegNotify, &first) << "\n"
                                                    << STR_CxMsg(CSCF_rqCxRegNotify, &want);

  // A tel identity: the default home domain, the number in local form, the wildcard bit.
  memset(static_cast<void *>(&want), 0, sizeof(want));
  want.mDomainID = 1;
  want.mCallID = ctx.mCtxId;
  want.mAssignType = cscfAssignType_NoAssign;
  snprintf(want.mServerName, sizeof(want.mServerName), "%s", "sip:scscf.ims.example.net");
  // The identity is sent in local form, so the query must be looked up by this text and not by the
  // number passed in.
  snprintf(want.mPUID, sizeof(want.mPUID), "%s", "tel:01012345678");
  want.bit_mask = CX_RQREG_WILDIMPU;
  snprintf(want.mWildIMPU, sizeof(want.mWildIMPU), "%s", "sip:!.*!@biloxi.example.com");
  const CSCF_rqCxRegNotifyStruct tel = query("tel:01012345678", &heads[1]);
  EXPECT_EQ(memcmp(&tel, &want, sizeof(want)), 0) << STR_CxMsg(CSCF_rqCxRegNotify, &tel);

  // A domain of no home: domain id 0; an empty wildcard sets no bit.
  const CSCF_rqCxRegNotifyStruct foreign = query("sip:carol@chicago.example.org", &heads[2]);
  EXPECT_EQ(foreign.mDomainID, 0u);
  EXPECT_EQ(foreign.bit_mask, 0u);

  // The heads: the active VEVE of cluster 1 (the layer names the instance it chose), from this
  // block, and one counter of the query's own, one step per request in the order sent.
  for (const IpcMsgHead &h : heads) {
    EXPECT_EQ(h.mMsgID, CSCF_rqCxRegNotify);
    EXPECT_EQ(h.mBodyLen, 4544u);
    EXPECT_EQ(h.mUserParm, 0u);
    // The mask leaves bits 24 to 27 of the sender's id out of the comparison. The destination
    // check below leaves out the low byte, which holds the chosen instance.
    EXPECT_EQ(h.mSrcID.value & 0xF0FFFFFFu, me().value & 0xF0FFFFFFu);
    EXPECT_EQ(h.mDestID.value & 0xFFFFFF00u, 0x2F010800u);
  }
  // The heads are stored by identity in the order of the calls, so these steps hold even when the
  // queries arrive in another order.
  EXPECT_EQ(heads[1].mSeqNum, heads[0].mSeqNum + 1);
  EXPECT_EQ(heads[2].mSeqNum, heads[0].mSeqNum + 2);
}

TEST_F(QalmTrCxQueryTest, AQueryThatCannotLeaveIsLoggedAndReportedAsNotSent) {
  // The destination comes from mVEVE, so an unknown block makes the send itself fail. The caller
  // must get uFalse and not wait for an answer.
  var.mVEVE = 99;  // no such block
  qtest::LogCapture log(ulog::MIN);
  EXPECT_EQ(qalmCxGetProfile(&ctx, cscfAssignType_UnregUser, "sip:bob@biloxi.example.com", nullptr,
                             nullptr),
            uFalse);
  EXPECT_TRUE(log.has("<qalmCxGetProfile> msgID(26545098) send to VEVE(")) << log.text();
  // A null context, a null identity and a missing g_QalmVar each end in uFalse.
  EXPECT_EQ(qalmCxGetProfile(nullptr, cscfAssignType_UnregUser, "sip:x@y", nullptr, nullptr),
            uFalse);
  EXPECT_EQ(qalmCxGetProfile(&ctx, cscfAssignType_UnregUser, nullptr, nullptr, nullptr), uFalse);
  g_QalmVar = nullptr;
  EXPECT_EQ(qalmCxGetProfile(&ctx, cscfAssignType_UnregUser, "sip:x@y", nullptr, nullptr), uFalse);
  // Time is allowed for a stray message to arrive, as an immediate look at the list would prove
  // little.
  run(50);
  EXPECT_TRUE(veve.mRequests.empty());
}

// ---- restoration contexts

class QalmTrRestTest : public qalmtrtest::TrEnv {
 protected:
  // All other fields are zero, so an item is recognised by its contact alone.
  static CscfRestorInfo item(const char *contact) {
    CscfRestorInfo r;
    memset(static_cast<void *>(&r), 0, sizeof(r));
    snprintf(r.mContact, sizeof(r.mContact), "%s", contact);
    return r;
  }
};

TEST_F(QalmTrRestTest, TheInstanceFieldSelectsAnItem) {
  const CscfRestorInfo items[3] = {item("<sip:bob@192.0.2.1>"), item("<sip:bob@192.0.2.2>"),
                                   item("<sip:bob@192.0.2.3>")};
  const BcmBcsmId id =
      qalmSaveRestoredInfo(1, "sip:bob@biloxi.example.com", 3, items, nullptr, nullptr);
  ASSERT_NE(id, 0u);
  EXPECT_EQ(bcmUtilGetBcsmType(id), BCSM_TYPE_restored);
  // For a restoration id this field is an item position and not a process instance. A new id
  // carries 5, one past the last position 0 to 4, meaning that no item is chosen yet.
  EXPECT_EQ(bcmUtilGetInstId(id), 5);
  EXPECT_EQ(bcmUtilGetClustId(id), 1);
  // Positions 5 and 0 both give the first item and 2 gives the third. Position 3 is within the
  // five slots but beyond the three saved, while 6 and 7 exceed what the field may hold.
  const struct {
    uint8_t inst;
    const char *contact;  // null: none
    const char *line;
  } cases[] = {
      {5, "<sip:bob@192.0.2.1>", nullptr},
      {0, "<sip:bob@192.0.2.1>", nullptr},
      {2, "<sip:bob@192.0.2.3>", nullptr},
      {3, nullptr, "position(3) is not used. count(3)"},
      {6, nullptr, "too large position(6).max(5)"},
      {7, nullptr, "too large position(7).max(5)"},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.inst);
    qtest::LogCapture log(ulog::MIN);
    const CscfRestorInfo *got = qalmFindRestoredInfo(bcmUtilChgInstId(id, k.inst));
    if (k.contact == nullptr) {
      EXPECT_EQ(got, nullptr);
      EXPECT_TRUE(log.has(k.line)) << log.text();
    } else {
      ASSERT_NE(got, nullptr);
      EXPECT_STREQ(got->mContact, k.contact);
    }
    // The context itself is matched with the field set back.
    EXPECT_NE(qalmFindRestoredCTX(bcmUtilChgInstId(id, k.inst)), nullptr);
  }
}

TEST_F(QalmTrRestTest, AnOldIdFindsNothingAfterReleaseAndReuseOfItsSlot) {
  const CscfRestorInfo one = item("<sip:bob@192.0.2.1>");
  const BcmBcsmId old =
      qalmSaveRestoredInfo(1, "sip:bob@biloxi.example.com", 1, &one, nullptr, nullptr);
  ASSERT_NE(old, 0u);
  // Releasing makes the id unknown to both look-ups. A second release of the same id finds no
  // context and only logs that.
  qalmTermRestoredInfo(old);
  EXPECT_EQ(qalmFindRestoredCTX(old), nullptr);
  EXPECT_EQ(qalmFindRestoredInfo(old), nullptr);
  {
    qtest::LogCapture log(ulog::MIN);
    qalmTermRestoredInfo(old);
    EXPECT_TRUE(log.has("not exist context(0x")) << log.text();
  }
  // The clock moves on a second so that a context placed in the same slot gets a different id.
  qtest::advanceMs(1000);
  BcmBcsmId reuse = 0;
  // The table may hand out other slots first. Contexts in the wrong slot are released at once, so
  // up to 200 tries do not fill the table.
  for (int i = 0; i < 200 && reuse == 0; i++) {
    const BcmBcsmId id =
        qalmSaveRestoredInfo(1, "sip:carol@chicago.example.com", 1, &one, nullptr, nullptr);
    ASSERT_NE(id, 0u);
    if (bcmUtilGetUId(id) == bcmUtilGetUId(old))
      reuse = id;
    else
      qalmTermRestoredInfo(id);
  }
  ASSERT_NE(reuse, 0u);
  EXPECT_NE(reuse, old);
  qtest::LogCapture log(ulog::MIN);
  EXPECT_EQ(qalmFindRestoredCTX(old), nullptr);
  // The item look-up must refuse the old id for any position, as changing the instance field does
  // not make it match the slot's new owner.
  EXPECT_EQ(qalmFindRestoredInfo(bcmUtilChgInstId(old, 0)), nullptr);
  EXPECT_TRUE(log.has("is not equal")) << log.text();
  EXPECT_NE(qalmFindRestoredInfo(reuse), nullptr);
}

TEST_F(QalmTrRestTest, CountsAboveFiveAreClampedAndTextsTerminated) {
  CscfRestorInfo items[6];
  for (int i = 0; i < 6; i++) {
    // Every text full to its last byte, no terminator anywhere.
    memset(static_cast<void *>(&items[i]), 'a' + i, sizeof(items[i]));
    // The fill pattern would leave random flags here, so the mask is set to mark just the
    // subscription info as present.
    items[i].bit_mask = CSCF_RESTOR_SUBS_INFO;
  }
  // The array has six items, so with 0xFFFFFFFF the count must be clamped before the copy loop or
  // it would read far past the end.
  for (uint32_t cnt : {6u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(cnt);
    qtest::LogCapture log(ulog::MIN);
    const BcmBcsmId id = qalmSaveRestoredInfo(1, "sip:bob@biloxi.example.com", cnt == 6 ? 6 : cnt,
                                              items, nullptr, nullptr);
    ASSERT_NE(id, 0u);
    EXPECT_TRUE(log.has("mRestorInfoCnt(" + std::to_string(cnt) + ") over 5, clamped"))
        << log.text();
    BcmSRestCTX *c = qalmFindRestoredCTX(id);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->mRestorInfoCnt, 5u);
    for (uint8_t k = 0; k < 5; k++) {
      const CscfRestorInfo *r = qalmFindRestoredInfo(bcmUtilChgInstId(id, k));
      ASSERT_NE(r, nullptr);
      // A length of exactly size - 1 shows that only the last byte was replaced by a terminator
      // and the rest of the text survived.
      EXPECT_EQ(strnlen(r->mPRID, sizeof(r->mPRID)), sizeof(r->mPRID) - 1);
      EXPECT_EQ(strnlen(r->mContact, sizeof(r->mContact)), sizeof(r->mContact) - 1);
      EXPECT_EQ(strnlen(r->mSubsInfo.mContact, sizeof(CscfHdrValue)), sizeof(CscfHdrValue) - 1);
      // Item k was filled with 'a' + k, so positions 0 to 4 hold 'a' to 'e' in order and the sixth
      // item, 'f', is dropped.
      EXPECT_EQ(r->mContact[0], 'a' + k);
      EXPECT_EQ(r->bit_mask, CSCF_RESTOR_SUBS_INFO);
    }
    qalmTermRestoredInfo(id);
  }
}

TEST_F(QalmTrRestTest, TheImplicitSetOfTheProfileWithTheQueriedIdentityAsDefault) {
  CscfProfile p;
  memset(static_cast<void *>(&p), 0, sizeof(p));
  // Identities are spread over two service profiles, two in the first and one in the second. The
  // list must join them in order, which puts the queried tel number at index 1.
  p.mSPCnt = 2;
  p.mServiceProfile[0].mPUIDCnt = 2;
  snprintf(p.mServiceProfile[0].mPUIDs[0].mPUID, sizeof(CscfURI), "%s",
           "sip:bob@biloxi.example.com");
  snprintf(p.mServiceProfile[0].mPUIDs[1].mPUID, sizeof(CscfURI), "%s", "tel:+15551234");
  p.mServiceProfile[1].mPUIDCnt = 1;
  snprintf(p.mServiceProfile[1].mPUIDs[0].mPUID, sizeof(CscfURI), "%s",
           "sip:robert@biloxi.example.com");
  SipRegAssocUriList *irs = nullptr;
  const BcmBcsmId id = qalmSaveRestoredInfo(1, "tel:+15551234", 0, nullptr, &p, &irs);
  ASSERT_NE(id, 0u);
  ASSERT_NE(irs, nullptr);
  // The returned list lies inside the restoration context and is not a copy, so the pointer is
  // good only until that context is released.
  EXPECT_EQ(irs, &qalmFindRestoredCTX(id)->mIRSList);
  ASSERT_EQ(irs->mAssocUriCnt, 3u);
  EXPECT_STREQ(irs->mAssocUriList[0], "sip:bob@biloxi.example.com");
  EXPECT_STREQ(irs->mAssocUriList[2], "sip:robert@biloxi.example.com");
  EXPECT_EQ(irs->mDefaultAorIdx, 1u);
  // A context saved with a count of 0 exists and has its identity list, yet the item look-up must
  // return null, so callers have to handle both results.
  EXPECT_EQ(qalmFindRestoredInfo(id), nullptr) << "no items";
}

}  // namespace

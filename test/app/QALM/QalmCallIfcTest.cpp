// What a call reads from the user's profile in the iFC store, filled by the provisioning side:
// the barring indication, the charging function addresses (fetched once per call, then
// reused), and the session handling of the triggered iFC.
#include <gtest/gtest.h>

#include <cstring>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "IfcTestEnv.h"
#include "app/QALM/QalmCall.h"
#include "cscf/Ifc/IfcApp.h"
#include "cscf/Vuv/DidUror.h"
#include "sip/SipCom/SipMsgApi.h"
#include "support/LogCapture.h"
#include "support/SysvIpc.h"

namespace {

constexpr const char *kIfcUser = "sip:alice@home.net";

// The tests share one originating call context, made in a private context store, and an iFC store
// that starts without the user. Each test adds the identity itself, so the lookup can be seen
// failing first and succeeding afterwards.
class QalmCallIfcTest : public ifctest::IfcEnv {
 protected:
  void SetUp() override {
    ifctest::IfcEnv::SetUp();
    // A fatal failure or skip in the base only returns from the base's SetUp, so it has to be
    // checked here before going on. The same holds after install().
    if (IsSkipped() || HasFatalFailure()) return;
    install();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(SimIfcStore::create("VEVE"));
    BcmScscfParam p;
    memset(&p, 0, sizeof(p));
    p.mMaxRegNum = 2;
    p.mMaxCallNum = 2;
    p.mMaxSubsNum = 4;
    p.mShmKey = static_cast<uint32_t>(ctxGuard.key());
    p.mRegTblId = p.mCallTblId = p.mSubsTblId = -1;
    p.mClustNum = 1;
    // The context store, the call's transport info and the identities added by the tests all use
    // this one cluster id, so the lookups made for the call reach the user's record.
    p.mClustIDs[0] = ifctest::kSharedVc;
    p.mIsMaster = uTrue;
    store.reset(new BcmScscfCtxMgr(&p));
    ASSERT_EQ(store->mIsValid, uTrue);
    uror = std::make_unique<DidUror>();
    SipTpInfo tp;
    memset(&tp, 0, sizeof(tp));
    tp.mClusterId = ifctest::kSharedVc;
    ctx = qalmCallAssignNew(BcmLegID{0}, 0, &tp, BCSM_DIR_originate);
    ASSERT_NE(ctx, nullptr);
    // No INVITE goes through call handling here, so the served identity is written by hand. It
    // must equal the mPuid that user() sets, or the lookups miss.
    snprintf(ctx->mPUID, sizeof(ctx->mPUID), "%s", kIfcUser);
  }
  void TearDown() override {
    // Messages go first, while their text buffers in texts and the store still exist; the rest is
    // then released in reverse order of set-up.
    for (SipMsgId id : msgs) sipMsgDelete(id);
    uror.reset();
    store.reset();
    ifctest::IfcEnv::TearDown();
  }
  static SimIfcStore::Identity user(bool barred, const char *ccf) {
    SimIfcStore::Identity r;
    r.mPuid = kIfcUser;
    r.mBarred = barred;
    r.mPriCcf = ccf;
    r.mPriEcf = "ecf1.home.net";
    return r;
  }
  // Returns 0 if decoding yields no message. The check is not fatal, so the calling test goes on
  // with that id.
  SipMsgId invite() {
    texts.push_back(
        "INVITE sip:bob@home.net SIP/2.0\r\n"
        "Via: SIP/2.0/UDP 10.0.0.1;branch=z9hG4bK1\r\n"
        "Max-Forwards: 70\r\n"
        "From: <sip:alice@home.net>;tag=1\r\n"
        "To: <sip:bob@home.net>\r\n"
        "Call-ID: c1@10.0.0.1\r\n"
        "CSeq: 1 INVITE\r\n"
        "Content-Length: 0\r\n\r\n");
    std::string &t = texts.back();
    SipMsgId id = 0;
    EXPECT_EQ(sipMsgDecode(&id, &t[0], static_cast<unsigned>(t.size())), sipRtn_OK);
    if (id != 0) msgs.push_back(id);
    return id;
  }
  // An absent header gives an empty string. The value is copied by its length, not up to a
  // terminator.
  static std::string pcfa(SipMsgId msg) {
    SipMsgHdrValue v{nullptr, 0};
    if (sipMsgGetHdrValue(msg, "P-Charging-Function-Addresses", &v, 0) != sipRtn_OK ||
        v.mValue == nullptr)
      return "";
    return std::string(v.mValue, v.mLength);
  }

  qtest::ShmGuard ctxGuard{qtest::sysvTestKey()};
  std::unique_ptr<BcmScscfCtxMgr> store;
  std::unique_ptr<DidUror> uror;
  BcmSCallCTX *ctx = nullptr;
  // A list, since adding an element never moves the earlier ones: each buffer handed to
  // sipMsgDecode keeps its address.
  std::list<std::string> texts;
  std::vector<SipMsgId> msgs;
};

TEST_F(QalmCallIfcTest, BarringOfTheServedUser) {
  {
    qtest::LogCapture log;
    // uTrue means the call may go on. An unknown user and a barred one both give uFalse, so the
    // log line tells them apart.
    EXPECT_EQ(qalmCallCheckBarring(ctx), uFalse);  // not in the store
    EXPECT_TRUE(log.has("IfcGetBarringInfo(sip:alice@home.net) fail"));
  }
  ASSERT_TRUE(SimIfcStore::addIdentity(ifctest::kSharedVc, user(false, "ccf1.home.net")));
  EXPECT_EQ(qalmCallCheckBarring(ctx), uTrue);
  // The profile changed in place, as the store's writer would.
  IfcPUIDdataType *rec = nullptr;
  ASSERT_EQ(IfcGetPUID(ifctest::kSharedVc, kIfcUser, &rec), uTrue);
  rec->mBarringInd = uTrue;
  qtest::LogCapture log;
  EXPECT_EQ(qalmCallCheckBarring(ctx), uFalse);
  EXPECT_TRUE(log.has("PUID(sip:alice@home.net) is Barring"));
}

TEST_F(QalmCallIfcTest, ChargingAddressesFetchedOnceAndAdded) {
  {
    qtest::LogCapture log;
    EXPECT_EQ(qalmCallAddPCFA(invite(), ctx), uFalse);
    EXPECT_TRUE(log.has("IfcGetChargingInfo(sip:alice@home.net) fail"));
  }
  // The failed fetch leaves the flag clear, which lets the next call below try again.
  EXPECT_EQ(ctx->mFlags.mIsHavePCFA, 0u);
  ASSERT_TRUE(SimIfcStore::addIdentity(ifctest::kSharedVc, user(false, "ccf1.home.net")));
  const SipMsgId first = invite();
  ASSERT_EQ(qalmCallAddPCFA(first, ctx), uTrue);
  EXPECT_EQ(ctx->mFlags.mIsHavePCFA, 1u);
  EXPECT_STREQ(ctx->mChrgAddr.mPriChrgCollFnc, "ccf1.home.net");
  EXPECT_EQ(pcfa(first), "ecf=ecf1.home.net;ccf=ccf1.home.net");
  // A changed profile does not reach a call that already has its addresses.
  IfcPUIDdataType *rec = nullptr;
  ASSERT_EQ(IfcGetPUID(ifctest::kSharedVc, kIfcUser, &rec), uTrue);
  snprintf(rec->mPriCCFAddr, sizeof(rec->mPriCCFAddr), "%s", "ccf2.home.net");
  const SipMsgId second = invite();
  ASSERT_EQ(qalmCallAddPCFA(second, ctx), uTrue);
  EXPECT_EQ(pcfa(second), "ecf=ecf1.home.net;ccf=ccf1.home.net");
  // Fetched anew, the change shows.
  ctx->mFlags.mIsHavePCFA = 0;
  const SipMsgId third = invite();
  ASSERT_EQ(qalmCallAddPCFA(third, ctx), uTrue);
  EXPECT_EQ(pcfa(third), "ecf=ecf1.home.net;ccf=ccf2.home.net");
  // The addresses are already held by now, so this refusal comes from the zero message id and not
  // from a failed fetch.
  EXPECT_EQ(qalmCallAddPCFA(0, ctx), uFalse);
  EXPECT_EQ(qalmCallAddPCFA(second, nullptr), uFalse);
}

TEST_F(QalmCallIfcTest, SessionContinuesOnlyWhileAnIfcTriggersWithContinue) {
  {
    qtest::LogCapture log;
    EXPECT_EQ(qalmCallIsSessCont(ctx), uFalse);
    EXPECT_TRUE(log.has("is not triggering"));
  }
  ctx->mFlags.mIsIfcTriggering = 1;
  ctx->mIFCSet.mResp.mSessionInfo = IFC_SESS_CONTINUE;
  EXPECT_EQ(qalmCallIsSessCont(ctx), uTrue);
  // The triggering flag is still 1, so the session handling alone turns the answer.
  ctx->mIFCSet.mResp.mSessionInfo = IFC_SESS_TERMINATED;
  EXPECT_EQ(qalmCallIsSessCont(ctx), uFalse);
}

}  // namespace

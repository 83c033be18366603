// The call event entry over the real call manager and context store, with recording points in
// call: a new INVITE makes its context by its top Route (terminating, or originating for an
// application server's "orig"), returns to the context of a service leg, or is refused with
// 400, 408, or 503 with Retry-After when the pool is full, and its SIP call removed; later events
// reach the context their SIP call carries, NeedSync confirms legs without a BCSM event, and a
// request loses the top Route that names this node.
#include <gtest/gtest.h>

#include <algorithm>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "SipCallFlowEnv.h"
#include "app/QALM/QalmCall.h"
#include "app/QALM/QalmEntry.h"
#include "base/Bk/BkClock.h"
#include "base/Util/UOutage.h"
#include "base/Util/UShmHandler.h"
#include "cscf/Vuv/BcmSipMsg.h"
#include "cscf/Vuv/BcmUtil.h"
#include "cscf/Vuv/DidUror.h"
#include "platform/ATrc/ATrcEntity.h"
#include "platform/ATrc/NTrace.h"
#include "sip/SipCallMgr/SipCallApi.h"
#include "sip/SipCom/SipMsgApi.h"
#include "support/LogCapture.h"
#include "support/LogFixture.h"
#include "support/OvldGap.h"
#include "support/SysvIpc.h"

namespace {

struct QalmCallEvtPic {
  BcmBcsmId mCtxId;
  B_bcsmPic mPic;
  B_bcsmDir mDir;
  uint64_t mEvtId;
  BcmSipCallEvtInfo_ mCall;
  unsigned mRoutes;  // Route values of the event's message while it ran
};
std::vector<QalmCallEvtPic> gQalmCallEvtPics;

void qalmCallEvtRecord(BcsmEvent_ *e) {
  QalmCallEvtPic r;
  memset(static_cast<void *>(&r), 0, sizeof(r));
  const auto *ctx = static_cast<BcsmCtx_ *>(e->mCTXp);
  r.mCtxId = ctx->mCtxId;
  r.mPic = ctx->mBcsmPic;
  r.mDir = ctx->mBcsmDir;
  r.mEvtId = e->mEvtId;
  if (e->mEvtInfo != nullptr) r.mCall = e->mEvtInfo->u.mSipCall;
  unsigned n = 0;
  if (r.mCall.mMsgId != 0) sipMsgGetHdrValueCount(r.mCall.mMsgId, "Route", &n);
  r.mRoutes = n;
  gQalmCallEvtPics.push_back(r);
  BcmBcsm::mIsBasicTransition(e);
}

void qalmCallEvtNoWait(unsigned) {}

class QalmCallEvtTest : public sipcalltest::CallFlowEnv {
 protected:
  void SetUp() override {
    sipcalltest::CallFlowEnv::SetUp();
    if (HasFatalFailure()) return;
    gQalmCallEvtPics.clear();
    UShmHandler::sSetWaitFn(qalmCallEvtNoWait);
    BcmScscfParam p;
    memset(&p, 0, sizeof(p));
    p.mMaxRegNum = 2;
    p.mMaxCallNum = 2;
    p.mMaxSubsNum = 2;
    p.mShmKey = static_cast<uint32_t>(ctxGuard.key());
    p.mRegTblId = p.mCallTblId = p.mSubsTblId = -1;
    p.mClustNum = 2;
    p.mClustIDs[0] = 1;
    p.mClustIDs[1] = 2;
    p.mIsMaster = uTrue;
    store.reset(new BcmScscfCtxMgr(&p));
    ASSERT_EQ(store->mIsValid, uTrue);
    uror = new DidUror("QALM", sipcalltest::kInst, nullptr);
    strcpy(uror->mMyIP, "192.0.2.10");
    strcpy(uror->mMyDomain, "scscf.ims.example.net");
    uror->mMyOrigPort = 5070;
    uror->mMyTermPort = 5080;
    for (auto &f : table) f = qalmCallEvtRecord;
    ASSERT_EQ(uror->mInitBcsm(BCSM_TYPE_call, table), uTrue);
    tp = sipdlgtest::tuple();
    sipcalltest::gOnHeard = [this](const sipcalltest::Heard &h) {
      // The dialog layer refuses an INVITE whose Route it cannot read: spoilt behind it.
      if (!mSpoilRoute.empty()) {
        SipMsgHdrValue v{&mSpoilRoute[0], static_cast<unsigned>(mSpoilRoute.size())};
        EXPECT_EQ(sipMsgChgHdrValue(h.mMsgId, "Route", v, 0), sipRtn_OK);
      }
      qalmCallEvtRecvFn(h.mCallId, h.mEvt, h.mMsgId, &tp, mEnc.empty() ? nullptr : mEnc.data(),
                        mEncLen);
    };
  }
  void TearDown() override {
    sipcalltest::gOnHeard = nullptr;
    trcTermForTest();
    ntraceResetForTest();
    delete uror;
    store.reset();
    UShmHandler::sSetWaitFn(nullptr);
    sipcalltest::CallFlowEnv::TearDown();
  }

  // An INVITE from the far end with a top Route (none when empty); the SIP call it made.
  SipCallId invite(const std::string &route) {
    static int n = 0;
    const std::string i = std::to_string(++n);
    sipdlgtest::Headers extra;
    if (!route.empty()) extra.push_back({"Route", route});
    const size_t from = sipcalltest::gHeard.size();
    EXPECT_EQ(pushInvite("z9hG4bKqce" + i, "qalm-call-evt-" + i + "@atlanta.example.com", kAliceTag,
                         extra),
              sipRtn_OK);
    return sipcalltest::gHeard.size() > from ? sipcalltest::gHeard[from].mCallId : 0;
  }
  // The Route value naming a context's service leg.
  static std::string svcRoute(BcmBcsmId id) {
    BcmUserInfo info;
    memset(&info, 0, sizeof(info));
    info.mBcsmId = id;
    info.mDir = BCSM_DIR_originate;
    info.mInstId = sipcalltest::kInst;
    info.mSvcLeg = uTrue;
    char user[kBcmUserInfoLen + 1];
    EXPECT_EQ(bcmSipMsgMakeUserInfo(&info, user, sizeof(user)), uTrue);
    return std::string("<sip:") + user + "@scscf.ims.example.net;lr>";
  }
  BcmSCallCTX *newCtx(B_bcsmDir dir = BCSM_DIR_terminate) {
    BcmLegID none;
    none.value = 0;
    return qalmCallAssignNew(none, 0, &tp, dir);
  }
  // A SIP call of the manager carried by a context's leg.
  SipCallId callOf(BcmSCallCTX *c, BcmLegID leg) {
    static int n = 0;
    SipCallCreateInfo info = createInfo(("qalm-evt-leg-" + std::to_string(++n)).c_str());
    SipCallId id = 0;
    EXPECT_EQ(sipCallCreate(&id, sipdlgtest::tuple(), &info), sipRtn_OK);
    if (c != nullptr) qalmCallSaveLeg(c, leg, id);
    return id;
  }
  static SipCallEvt evt(SipCallEvtId id) {
    SipCallEvt e;
    memset(static_cast<void *>(&e), 0, sizeof(e));
    e.evtId = id;
    return e;
  }

  qtest::ShmGuard ctxGuard{qtest::sysvTestKey()};
  std::unique_ptr<BcmScscfCtxMgr> store;
  DidUror *uror = nullptr;
  BcsmPicFuncTbl table;
  SipTpInfo tp;
  std::string mSpoilRoute;
  std::vector<char> mEnc;  // the received text handed with a new INVITE, no terminator after it
  uint16_t mEncLen = 0;
};

TEST_F(QalmCallEvtTest, NewInviteMakesItsContextByTheTopRoute) {
  const struct {
    const char *route;
    B_bcsmDir dir;
    uint32_t asOrig;
  } cases[] = {
      {"", BCSM_DIR_terminate, 0},
      {"<sip:scscf.ims.example.net;lr>", BCSM_DIR_terminate, 0},
      {"<sip:scscf.ims.example.net;lr;orig>", BCSM_DIR_originate, 1},
  };
  for (const auto &c : cases) {
    gQalmCallEvtPics.clear();
    const SipCallId call = invite(c.route);
    ASSERT_NE(call, 0u) << c.route;
    ASSERT_EQ(gQalmCallEvtPics.size(), 1u) << c.route;
    const QalmCallEvtPic &p = gQalmCallEvtPics[0];
    EXPECT_EQ(p.mEvtId, bcmCallEvtId_Initiated);
    EXPECT_EQ(p.mDir, c.dir);
    EXPECT_EQ(p.mPic, c.dir == BCSM_DIR_originate ? BCSM_PIC_O_Null : BCSM_PIC_T_Null);
    EXPECT_EQ(p.mCall.mCallId, call);
    EXPECT_EQ(p.mCall.mMethod, sipMethod_INVITE);
    EXPECT_EQ(p.mCall.mRspCls, sipRspCls_none);
    EXPECT_NE(p.mCall.mMsgId, 0u);
    // A new INVITE keeps its Route for the set-up.
    EXPECT_EQ(p.mRoutes, c.route[0] != '\0' ? 1u : 0u);
    BcmSCallCTX *ctx = qalmCallFindCTX(p.mCtxId);
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(ctx->mFlags.mIsASOrig, c.asOrig) << c.route;
    qalmCallReleaseCTX(ctx);
  }
}

TEST_F(QalmCallEvtTest, NewInviteWithoutAContextIsRefusedAndItsCallRemoved) {
  BcmSCallCTX *gone = newCtx();
  ASSERT_NE(gone, nullptr);
  const BcmBcsmId goneId = gone->mBcsm.mCtxId;
  qalmCallReleaseCTX(gone);
  const struct {
    std::string route;
    int fill;  // contexts taken first
    int code;
    const char *line;
  } cases[] = {
      {"<sip:scscf.ims.example.net;lr>", 0, 400, "qalmCallProcTopRoute() fail"},
      {svcRoute(goneId), 0, 408, "Cannot find orig call("},
      {"", 2, 503, "Cannot Assign Call-Context"},
  };
  uror->mRetryAfter = 120;
  qtest::OvldGap gap;
  gap.install(100);
  for (const auto &c : cases) {
    std::vector<BcmSCallCTX *> taken;
    for (int i = 0; i < c.fill; i++) taken.push_back(newCtx());
    gQalmCallEvtPics.clear();
    const size_t from = mStack->mRelayed.size();
    if (c.code == 400) mSpoilRoute = "<sip:" + std::string(200, 'a') + "@scscf.ims.example.net;lr>";
    qtest::LogCapture log;
    const SipCallId call = invite(c.route);
    mSpoilRoute.clear();
    EXPECT_TRUE(log.has(c.line)) << c.line << "\n" << log.text();
    ASSERT_NE(call, 0u);
    const std::vector<std::string> rsp =
        relayedSince(from, "SIP/2.0 " + std::to_string(c.code) + " ");
    ASSERT_EQ(rsp.size(), 1u) << c.code;
    // A full pool is overload: the client is told when to come back, and the refusal counted.
    EXPECT_EQ(rsp[0].find("\r\nRetry-After: 120\r\n") != std::string::npos, c.code == 503)
        << rsp[0];
    EXPECT_EQ(g_BCMOVLD->CallAttemptCount, c.code == 503 ? 1u : 0u);
    EXPECT_EQ(g_BCMOVLD->CallPassCount, 0u);
    EXPECT_EQ(cps_ovld_flag, c.code == 503 ? 1 : 0);
    EXPECT_EQ(find(call), nullptr) << c.code;
    EXPECT_TRUE(gQalmCallEvtPics.empty());
    for (BcmSCallCTX *t : taken) qalmCallReleaseCTX(t);
  }
}

// A second of its own for the full pool's line, so that its count starts afresh in the tests
// after.
int qalmCallEvtRepeatClock(clockid_t, timespec *ts) {
  ts->tv_sec = 500;
  ts->tv_nsec = 0;
  return 0;
}

// An INVITE refused 503 and let go, sent again (its answer lost) once there is room, is known for
// a repeat and refused 503 again: no context, no call, nothing charged. Another INVITE is a call.
TEST_F(QalmCallEvtTest, ARepeatOfARefusedInviteIsRefusedAgainWhateverRoomThereIs) {
  uror->mRetryAfter = 120;
  qtest::OvldGap gap;
  gap.install(100);
  std::vector<BcmSCallCTX *> taken;
  for (int i = 0; i < 2; i++) taken.push_back(newCtx());
  const std::string branch = "z9hG4bKqcerepeat", cid = "qalm-call-evt-repeat@atlanta.example.com";
  size_t from = mStack->mRelayed.size();
  BkClockSource src{nullptr, qalmCallEvtRepeatClock};
  bkClockSetSource(&src);
  struct Restore {
    ~Restore() { bkClockSetSource(nullptr); }
  } restore;
  ASSERT_EQ(pushInvite(branch, cid, kAliceTag, {}), sipRtn_OK);
  ASSERT_EQ(relayedSince(from, "SIP/2.0 503 ").size(), 1u);
  for (BcmSCallCTX *t : taken) qalmCallReleaseCTX(t);
  // Room again: each copy refused as the first was.
  for (int copy = 0; copy < 2; copy++) {
    gQalmCallEvtPics.clear();
    from = mStack->mRelayed.size();
    ASSERT_EQ(pushInvite(branch, cid, kAliceTag, {}), sipRtn_OK);
    const std::vector<std::string> rsp = relayedSince(from, "SIP/2.0 503 ");
    ASSERT_EQ(rsp.size(), 1u) << copy;
    EXPECT_NE(rsp[0].find("\r\nRetry-After: 120\r\n"), std::string::npos) << rsp[0];
    EXPECT_NE(rsp[0].find("\r\nReason: Q.850;cause=42\r\n"), std::string::npos) << rsp[0];
    EXPECT_TRUE(gQalmCallEvtPics.empty()) << copy;
  }
  gQalmCallEvtPics.clear();
  ASSERT_NE(invite(""), 0u);
  ASSERT_EQ(gQalmCallEvtPics.size(), 1u);
  BcmSCallCTX *ctx = qalmCallFindCTX(gQalmCallEvtPics[0].mCtxId);
  EXPECT_NE(ctx, nullptr);
  if (ctx != nullptr) qalmCallReleaseCTX(ctx);
}

// The pool's outages on the outage clock, set past every outage an earlier test left going;
// INVITEs and contexts taken in the cluster chosen with in(), every context taken let go after.
class QalmCallPoolTest : public QalmCallEvtTest {
 protected:
  void SetUp() override {
    QalmCallEvtTest::SetUp();
    if (HasFatalFailure()) return;
    static int64_t ahead = 0;
    ahead += 3600000;
    sNow = uOutageNowMs() + ahead;
    uOutageSetClockForTest([] { return sNow; });
    uOutageTick(sNow);
    base = tp;
  }
  void TearDown() override {
    uOutageSetClockForTest(nullptr);
    tp = base;
    for (BcmSCallCTX *t : taken)
      if (t != nullptr) qalmCallReleaseCTX(t);
    QalmCallEvtTest::TearDown();
  }
  void in(uint8_t clust) {
    tp = base;
    tp.mClusterId = clust;
  }
  // Both contexts of the cluster's pool taken; the ones taken, kept for the end.
  std::vector<BcmSCallCTX *> fill(uint8_t clust) {
    in(clust);
    std::vector<BcmSCallCTX *> got;
    for (int i = 0; i < 2; i++) got.push_back(newCtx());
    EXPECT_EQ(std::count(got.begin(), got.end(), nullptr), 0) << int(clust);
    taken.insert(taken.end(), got.begin(), got.end());
    return got;
  }
  void release(const std::vector<BcmSCallCTX *> &ctxs) {
    for (BcmSCallCTX *c : ctxs) {
      taken.erase(std::remove(taken.begin(), taken.end(), c), taken.end());
      if (c != nullptr) qalmCallReleaseCTX(c);
    }
  }

  static int64_t sNow;
  SipTpInfo base;
  std::vector<BcmSCallCTX *> taken;
};
int64_t QalmCallPoolTest::sNow = 0;

// The operator's log (major and critical lines) tells of a full pool as one outage, however
// many INVITEs meet it: the first refusal's line, a summary every 10 s, the end (one line a
// second before: 25 lines for 25 s).
TEST_F(QalmCallPoolTest, AFullPoolIsOneOutageOnTheOperatorsLog) {
  fill(1);
  qtest::LogCapture log(ulog::MAJ | ulog::CRIT);
  // 10 INVITEs a second for 25 s, then quiet.
  for (int i = 0; i < 250; i++, sNow += 100) invite("");
  sNow += 11000;
  uOutageTick(sNow);
  const std::string what =
      "<qalmCallEvtRecvFn> : call context pool of cluster 1 full, INVITEs refused 503";
  EXPECT_EQ(log.count("<qalmCallEvtRecvFn> : call context pool of cluster 1 full (2/2): INVITEs "
                      "refused 503 until it has room"),
            1u)
      << log.text();
  EXPECT_EQ(log.count(what + ": going on for "), 2u) << log.text();
  EXPECT_EQ(log.count(what + ": over after 24 s: 249 more"), 1u) << log.text();
  EXPECT_EQ(log.count("call context pool"), 4u) << log.text();
  EXPECT_EQ(relayedSince(0, "SIP/2.0 503 ").size(), 250u);
}

// Each virtual cluster has its own pool: one that fills while another's outage goes on is an
// outage of its own on the operator's log, its first refusal's line naming it.
TEST_F(QalmCallPoolTest, EachClustersFullPoolIsAnOutageOfItsOwn) {
  fill(1);
  fill(2);
  qtest::LogCapture log(ulog::MAJ | ulog::CRIT);
  // Cluster 1 full and refusing, then cluster 2 as well, both for 5 s.
  for (int i = 0; i < 50; i++, sNow += 100) {
    in(1);
    invite("");
    if (i >= 20) {
      in(2);
      invite("");
    }
  }
  EXPECT_EQ(log.count("<qalmCallEvtRecvFn> : call context pool of cluster 1 full (2/2)"), 1u)
      << log.text();
  EXPECT_EQ(log.count("<qalmCallEvtRecvFn> : call context pool of cluster 2 full (2/2)"), 1u)
      << log.text();
  // Every INVITE of both clusters refused for its own cluster's pool.
  EXPECT_EQ(relayedSince(0, "SIP/2.0 503 ").size(), 80u);
}

// Each cluster's outage ends on its own: the first cluster's pool drains and serves its INVITEs
// while the second's stays full; only the first's end is written, the second's summaries go on,
// and the first filling again is an outage begun anew, its first line again.
TEST_F(QalmCallPoolTest, OneClustersPoolDrainingEndsOnlyItsOwnOutage) {
  const std::vector<BcmSCallCTX *> one = fill(1);
  fill(2);
  const std::string c1 = "<qalmCallEvtRecvFn> : call context pool of cluster 1 full";
  const std::string c2 = "<qalmCallEvtRecvFn> : call context pool of cluster 2 full";
  qtest::LogCapture log(ulog::MAJ | ulog::CRIT);
  // Both full for 5 s.
  for (int i = 0; i < 50; i++, sNow += 100) {
    in(1);
    invite("");
    in(2);
    invite("");
  }
  // Cluster 1 has room again: its INVITEs are served (each context let go at once) for 20 s;
  // cluster 2's are still refused.
  release(one);
  size_t served = 0;
  for (int i = 0; i < 200; i++, sNow += 100) {
    in(1);
    gQalmCallEvtPics.clear();
    const SipCallId got = invite("");
    if (got != 0 && !gQalmCallEvtPics.empty()) {
      ++served;
      if (BcmSCallCTX *c = qalmCallFindCTX(gQalmCallEvtPics[0].mCtxId)) qalmCallReleaseCTX(c);
      sipCallTerm(got);
    }
    in(2);
    invite("");
    uOutageTick(sNow);
  }
  EXPECT_EQ(served, 200u);
  // Cluster 1 full again: its outage begins anew with its first line.
  fill(1);
  invite("");
  EXPECT_EQ(log.count(c1 + ", INVITEs refused 503: over after 4 s"), 1u) << log.text();
  EXPECT_EQ(log.count(c2 + ", INVITEs refused 503: over"), 0u) << log.text();
  EXPECT_EQ(log.count(c2 + ", INVITEs refused 503: going on for "), 2u) << log.text();
  EXPECT_EQ(log.count(c1 + " (2/2): INVITEs refused 503 until it has room"), 2u) << log.text();
  EXPECT_EQ(log.count(c2 + " (2/2): INVITEs refused 503 until it has room"), 1u) << log.text();
}

TEST_F(QalmCallEvtTest, InviteBackFromAnApplicationServerReturnsToItsContext) {
  const struct {
    B_bcsmDir dir;
    B_bcsmPic at;
    uint32_t triggering;
    B_bcsmPic runs;
  } cases[] = {
      {BCSM_DIR_terminate, BCSM_PIC_T_Disconnect, 1, BCSM_PIC_T_EvaliFC},
      {BCSM_DIR_terminate, BCSM_PIC_T_Disconnect, 0, BCSM_PIC_T_Disconnect},
      {BCSM_DIR_originate, BCSM_PIC_O_Disconnect, 1, BCSM_PIC_O_Disconnect},
      {BCSM_DIR_originate, BCSM_PIC_O_EvaliFC, 1, BCSM_PIC_O_EvaliFC},
  };
  for (const auto &c : cases) {
    BcmSCallCTX *ctx = newCtx(c.dir);
    ASSERT_NE(ctx, nullptr);
    ctx->mBcsm.mBcsmPic = c.at;
    ctx->mFlags.mIsIfcTriggering = c.triggering;
    gQalmCallEvtPics.clear();
    const SipCallId call = invite(svcRoute(ctx->mBcsm.mCtxId));
    ASSERT_EQ(gQalmCallEvtPics.size(), 1u);
    EXPECT_EQ(gQalmCallEvtPics[0].mCtxId, ctx->mBcsm.mCtxId);
    EXPECT_EQ(gQalmCallEvtPics[0].mPic, c.runs);
    EXPECT_EQ(gQalmCallEvtPics[0].mCall.mCallId, call);
    // The BCSM stores the new call itself.
    EXPECT_EQ(qalmCallGetLegID(ctx, call).value, 0u);
    qalmCallReleaseCTX(ctx);
    sipCallTerm(call);
  }
}

TEST_F(QalmCallEvtTest, LaterEventsReachTheContextOfTheirCallOrRemoveIt) {
  BcmSCallCTX *ctx = newCtx();
  ASSERT_NE(ctx, nullptr);
  const SipCallId term = callOf(ctx, qalmCallMakeLegID(bcmLeg_physical, LEG_TYPE_term, 0));
  // An in-call request: its top Route naming this node goes before the BCSM sees it.
  const SipMsgId bye = decoded(farRequest(
      sipMethod_BYE, 2, "z9hG4bKbye1", kCallId, kAliceTag, "x1",
      {{"Route", "<sip:scscf.ims.example.net:5080;lr>"}, {"Route", "<sip:next.example.com;lr>"}}));
  qalmCallEvtRecvFn(term, evt(sipCallEvtId_SubReq), bye, &tp, nullptr, 0);
  ASSERT_EQ(gQalmCallEvtPics.size(), 1u);
  EXPECT_EQ(gQalmCallEvtPics[0].mEvtId, bcmCallEvtId_SubReq);
  EXPECT_EQ(gQalmCallEvtPics[0].mCall.mMethod, sipMethod_BYE);
  EXPECT_EQ(gQalmCallEvtPics[0].mRoutes, 1u);
  // Events without a message take their method from the event.
  SipCallEvt to = evt(sipCallEvtId_ReqTimeout);
  to.evtInfo.reqTimeout.method = sipMethod_UPDATE;
  qalmCallEvtRecvFn(term, to, 0, nullptr, nullptr, 0);
  qalmCallEvtRecvFn(term, evt(sipCallEvtId_NoAnswer), 0, nullptr, nullptr, 0);
  ASSERT_EQ(gQalmCallEvtPics.size(), 3u);
  EXPECT_EQ(gQalmCallEvtPics[1].mEvtId, bcmCallEvtId_ReqTimeout);
  EXPECT_EQ(gQalmCallEvtPics[1].mCall.mMethod, sipMethod_UPDATE);
  EXPECT_EQ(gQalmCallEvtPics[2].mEvtId, bcmCallEvtId_NoAnswer);
  EXPECT_EQ(gQalmCallEvtPics[2].mCall.mMethod, sipMethod_INVITE);

  // The release ends the calls of its legs; a call that still names a context that is gone,
  // or that carries none, is removed at its next event, at debug level.
  const SipCallId stray = callOf(nullptr, {}), late = callOf(nullptr, {});
  const uint64_t goneId = ctx->mBcsm.mCtxId;
  qalmCallReleaseCTX(ctx);
  EXPECT_EQ(find(term), nullptr);
  ASSERT_EQ(sipCallSetUserPtr(late, reinterpret_cast<void *>(static_cast<uintptr_t>(goneId))),
            sipRtn_OK);
  gQalmCallEvtPics.clear();
  qtest::LogCapture log(ulog::DEB0);
  qalmCallEvtRecvFn(late, evt(sipCallEvtId_Released), 0, nullptr, nullptr, 0);
  qalmCallEvtRecvFn(stray, evt(sipCallEvtId_Released), 0, nullptr, nullptr, 0);
  EXPECT_EQ(log.count("Cannot find Call-Context"), 2u);
  EXPECT_EQ(find(late), nullptr);
  EXPECT_EQ(find(stray), nullptr);
  EXPECT_TRUE(gQalmCallEvtPics.empty());
}

TEST_F(QalmCallEvtTest, NeedSyncConfirmsTheLegsOfConfirmedCallsOnly) {
  BcmSCallCTX *ctx = newCtx();
  ASSERT_NE(ctx, nullptr);
  const BcmLegID ifc = qalmCallAssignIFC(ctx);
  const SipCallId term = callOf(ctx, qalmCallMakeLegID(bcmLeg_physical, LEG_TYPE_term, 0));
  const SipCallId orig = callOf(ctx, qalmCallMakeLegID(bcmLeg_physical, LEG_TYPE_orig, 0));
  const SipCallId svc = callOf(ctx, qalmCallMakeLegID(bcmLeg_service, LEG_TYPE_orig, ifc.mID));
  const SipCallId early = callOf(ctx, qalmCallMakeLegID(bcmLeg_service, LEG_TYPE_term, ifc.mID));
  BcmIFCLeg *leg = qalmCallGetIFC(ctx, ifc);
  ASSERT_NE(leg, nullptr);
  ctx->mFlags.mNeedSyncWithCall_term = ctx->mFlags.mNeedSyncWithCall_orig = 1;
  leg->mFlags.mNeedSyncWithCall_orig = leg->mFlags.mNeedSyncWithCall_term = 1;
  for (SipCallId id : {term, orig, svc}) find(id)->callState = sipCallState_Confirmed;
  find(early)->callState = sipCallState_Early;
  for (SipCallId id : {term, orig, svc, early})
    qalmCallEvtRecvFn(id, evt(sipCallEvtId_NeedSync), 0, nullptr, nullptr, 0);
  EXPECT_EQ(ctx->mFlags.mNeedSyncWithCall_term, 0u);
  EXPECT_EQ(ctx->mFlags.mNeedSyncWithCall_orig, 0u);
  EXPECT_EQ(leg->mFlags.mNeedSyncWithCall_orig, 0u);
  EXPECT_EQ(leg->mFlags.mNeedSyncWithCall_term, 1u);
  EXPECT_NE(find(term), nullptr);
  EXPECT_NE(find(svc), nullptr);
  EXPECT_EQ(find(early), nullptr);
  // Confirmed but not a leg of the context: removed.
  const SipCallId other = callOf(nullptr, {});
  ASSERT_EQ(
      sipCallSetUserPtr(other, reinterpret_cast<void *>(static_cast<uintptr_t>(ctx->mBcsm.mCtxId))),
      sipRtn_OK);
  find(other)->callState = sipCallState_Confirmed;
  qtest::LogCapture log;
  qalmCallEvtRecvFn(other, evt(sipCallEvtId_NeedSync), 0, nullptr, nullptr, 0);
  EXPECT_TRUE(log.has("have no callId("));
  EXPECT_EQ(find(other), nullptr);
  EXPECT_TRUE(gQalmCallEvtPics.empty());
  qalmCallReleaseCTX(ctx);
}

TEST_F(QalmCallEvtTest, NewCallOfATracedPartyIsReportedWithItsStartLine) {
  ntraceResetForTest();
  qtest::TempWorkDir dir;
  auto *agent = new ATrcEntity();
  ASSERT_EQ(agent->mInit(0), uTrue);
  agent->mBlkId = 5;
  agent->mHostId = 3;
  agent->mTrcIndex = 2;
  g_aTrcEntity = agent;
  g_trcIsSetup = uTrue;
  ATrcData d;
  memset(static_cast<void *>(&d), 0, sizeof(d));
  d.mIdx = 1000007;
  d.mData.jobIdx = 7;
  d.mData.method = METHOD_COUNT;
  d.mData.value = 10;
  snprintf(d.mData.pttId, sizeof(d.mData.pttId), "%s", "sip:bob@biloxi.example.com");
  d.mData.protocol = PROTO_SIP;
  ASSERT_NE(agent->mSet(&d), nullptr);

  // The callee is traced; the text is handed by its length, with nothing behind it.
  const std::string text = farRequest(sipMethod_INVITE, 1, "z9hG4bKtrc1");
  mEnc.assign(text.begin(), text.end());
  mEncLen = static_cast<uint16_t>(text.size());
  gQalmCallEvtPics.clear();
  invite("");
  ASSERT_EQ(gQalmCallEvtPics.size(), 1u);
  BcmSCallCTX *c = qalmCallFindCTX(gQalmCallEvtPics[0].mCtxId);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->mFlags.mIsTrc, 1u);
  EXPECT_EQ(c->mTrcJobs.mask, 7u);
  const auto &r = ntraceRecords();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].mBrief, "INVITE sip:bob@biloxi.example.com SIP/2.0");
  EXPECT_EQ(r[0].mDetail, text);
  qalmCallReleaseCTX(c);

  // A line end only behind the length given: no report.
  mEncLen = static_cast<uint16_t>(text.find("\r\n") + 1);
  mEnc.resize(mEncLen);
  gQalmCallEvtPics.clear();
  invite("");
  ASSERT_EQ(gQalmCallEvtPics.size(), 1u);
  c = qalmCallFindCTX(gQalmCallEvtPics[0].mCtxId);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->mFlags.mIsTrc, 0u);
  EXPECT_EQ(r.size(), 1u);
}

}  // namespace

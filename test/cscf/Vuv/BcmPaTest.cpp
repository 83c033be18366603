// The announcement service on the messaging host of the IPC tests (own namespaces): the shared
// context table laid out by instance 0 and attached by another instance, the four messages
// through the block's own loop, the request handler feeding the announcement BCSM, whose
// O_Null slot a recorder takes, and the handler's refusals. Capacities from the configuration:
// 1 call a second held 10 s gives 24 call slots a cluster (twice the concurrent calls, as for every
// call table).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "base/Util/UShmHandler.h"
#include "cscf/Vuv/BcmPa.h"
#include "cscf/Vuv/BcmUtil.h"
#include "cscf/Vuv/DidUror.h"
#include "platform/Ipc/IpcEntityEnv.h"
#include "sim/cfgwriter/CfgWriter.h"
#include "sip/SipCom/SipMsgApi.h"
#include "support/ForkChild.h"
#include "support/LogCapture.h"
#include "support/SysvIpc.h"

namespace {

using ipcentitytest::IpcEntityEnv;

constexpr uint8_t kBcmPaTestClust = 3, kClust2 = 5;

// What reached the announcement BCSM's O_Null.
struct PicSeen {
  // The upper half is 0x200 and the lower 32 bits are the message id, so a play request 0x01950e26
  // shows up as 0x20001950e26.
  uint64_t evtId;
  BcmPaCTX *ctx;
  uint32_t chosen;
  uint64_t callId;  // first word of the body
};
// Points at the running fixture's pics. The PIC table holds plain functions, so the recorder has
// no other way to reach the test object; it is valid only between SetUp and TearDown.
std::vector<PicSeen> *gPic = nullptr;

// Stands in the O_Null slot and copies what it needs out of the event, so the tests can look at it
// after the message is gone. An event without info is still recorded, with chosen and callId left
// at 0.
void recordNull(BcsmEvent_ *e) {
  PicSeen s{e->mEvtId, static_cast<BcmPaCTX *>(e->mCTXp), 0, 0};
  if (e->mEvtInfo != nullptr) {
    s.chosen = e->mEvtInfo->mChosen;
    // Both request bodies begin with the call id, so one copy serves play and cancel alike.
    memcpy(&s.callId, e->mEvtInfo->u.mPa.mMsg, sizeof(s.callId));
    // Only a play body has the 32-byte layout that bcmPaSaveInfo reads; a cancel is 16 bytes.
    // Saving here is what lets the tests check the call id, cause, flags and trace job in the
    // context.
    if (e->mEvtId == (0x200ull << 32 | CSCF_rqPlayAnn))
      bcmPaSaveInfo(s.ctx, static_cast<const CSCF_PA_PlayAnn *>(e->mEvtInfo->u.mPa.mMsg));
  }
  gPic->push_back(s);
}

class BcmPaTest : public IpcEntityEnv {
 protected:
  // Prepares everything bcmPaInit needs but does not call it, so a test can still change the
  // cluster list or the instance, or drop the main object, before start().
  void SetUp() override {
    IpcEntityEnv::SetUp();
    // A skip or fatal failure in the base only returns from the base's own SetUp, so it has to be
    // asked for here before anything is built on it.
    if (IsSkipped() || HasFatalFailure()) return;
    UShmHandler::sSetWaitFn(qtest::shmTestWait);
    qtest::shmTestWaitReset();
    key = qtest::sysvTestKey();
    ASSERT_TRUE(cfg.open());
    ASSERT_TRUE(cfg.addHost(ipcentitytest::kHost, ipcentitytest::kMyHost));
    ASSERT_TRUE(cfg.addSysParam("CSCF_CALL_CPS", "1"));
    ASSERT_TRUE(cfg.addSysParam("CSCF_CALL_AHT", "10"));
    ASSERT_TRUE(cfg.addShmKey("CSCF_BCM_PA_CONTEXT_SHMKEY", static_cast<uint32_t>(key)));
    ASSERT_EQ(scfgOpen(), scfgRtnSucc);
    // The call service's rows for the two notifications.
    table[0] = {"CSCF_nfSessEstablished", CSCF_nfSessEstablished, ipcentitytest::onMsg, nullptr};
    table[1] = {"CSCF_nfOperComplete", CSCF_nfOperComplete, ipcentitytest::onMsg, nullptr};
    ready();
    bcm = std::make_unique<DidUror>();
    bcm->mSysType = SysType_scscf;
    // The main object takes the entity's own address. Requests and notifications are therefore
    // addressed to this same block, and the handler's check of the source accepts them.
    bcm->mMyPhyID = IpcAddrID(entity->mMyPhID.value);
    bcm->mClustNum = 1;
    bcm->mClustInfo[0].mVClustID = kBcmPaTestClust;
    gPic = &pics;
    // The BCSM uses paPICFunc itself and not a copy, as the start-up test checks, so replacing the
    // slot here is enough for events after start().
    paPICFunc[BCSM_PIC_O_Null] = recordNull;
  }
  void TearDown() override {
    paPICFunc[BCSM_PIC_O_Null] = bcmPa_Null;  // the slot the start-up landed
    gPic = nullptr;
    bcmPaResetForTest();
    bcm.reset();
    for (SipMsgId id : msgs) sipMsgDelete(id);
    UShmHandler::sSetWaitFn(nullptr);
    qtest::gShmWaitSignalFd = -1;
    // Closes until the configuration is no longer open, and stops at the first close that fails so
    // that teardown cannot spin.
    while (scfgIsOpen() == uTrue && scfgClose() == scfgRtnSucc) {
    }
    cfg.close();
    qtest::removeShm(key);
    IpcEntityEnv::TearDown();
  }

  // The uid doubles as the slot number in the cluster's plane: callOf(7, 1) is a call of instance
  // 1 that belongs in slot 7 of cluster 3.
  static uint64_t callOf(int32_t uid, uint8_t inst = 0, uint8_t clust = kBcmPaTestClust) {
    return bcmUtilMakeBcmBcsmId(BCSM_TYPE_call, clust, inst, uid);
  }
  void start() {
    ASSERT_EQ(bcmPaInit(), uTrue);
    ASSERT_NE(bcm->mPaMgr, nullptr);
  }
  // A request as the loop would deliver it, handed to the handler at once.
  void deliver(uint32_t msgId, const void *body, uint32_t len, uint32_t src = 0) {
    // One message is reused by every call, so the first 64 body bytes are cleared before each
    // copy; otherwise a short body would be followed by remains of the previous one.
    static IpcMsg m;
    m.mHead.mMsgID = msgId;
    // A src of 0 stands for this block's own address, the only source the tests expect the handler
    // to accept.
    m.mHead.mSrcID = IpcAddrID(src != 0 ? src : bcm->mMyPhyID.value);
    m.mHead.mDestID = bcm->mMyPhyID;
    m.mHead.mBodyLen = len;
    memset(m.mBody, 0, 64);
    // Copies at most 64 bytes, while the header keeps len as given. The caller's buffer must have
    // min(len, 64) readable bytes.
    memcpy(m.mBody, body, len < 64 ? len : 64);
    bcmPaIpcHandler(entity, nullptr, &m, nullptr);
  }
  // Goes straight to the handler, past bcmPaRqCancelAnn and the loop, so any pair of ids can be
  // tried and the outcome is known when the call returns.
  void cancel(uint64_t callId, uint64_t paId) {
    CSCF_PA_CancelAnn ca{callId, paId};
    deliver(CSCF_rqCancelAnn, &ca, sizeof(ca));
  }
  // Steps the world until the BCSM has seen n events.
  bool seenEvents(size_t n) {
    // The count n is the total since the test began, not the number of new events. The second
    // comparison makes an extra event fail the check as well.
    return until([&] { return pics.size() >= n; }, 500) && pics.size() == n;
  }
  // Decodes a 200 OK to stand for the media server's answer. An empty sdp gives a message without
  // Content-Type and with Content-Length 0. The id is kept in msgs and deleted in TearDown, so
  // callers must not delete it.
  SipMsgId answer(const std::string &sdp) {
    std::string t =
        "SIP/2.0 200 OK\r\n"
        "Via: SIP/2.0/UDP 192.0.2.10:5060;branch=z9hG4bK776asdhds\r\n"
        "To: <sip:annc@mrf.example.net>;tag=a6c85cf\r\n"
        "From: <sip:scscf@example.net>;tag=1928301774\r\n"
        "Call-ID: a84b4c76e66710@example.net\r\n"
        "CSeq: 1 INVITE\r\n";
    if (!sdp.empty()) t += "Content-Type: application/sdp\r\n";
    t += "Content-Length: " + std::to_string(sdp.size()) + "\r\n\r\n" + sdp;
    texts.push_back(t);
    SipMsgId id = 0;
    // The decoder is handed the stored string, not the local one, so the text stays in place for
    // as long as the message may refer to it.
    EXPECT_EQ(sipMsgDecode(&id, &texts.back()[0], static_cast<unsigned>(t.size())), sipRtn_OK);
    msgs.push_back(id);
    return id;
  }
  // An SDP of exactly n bytes.
  static std::string sdpOf(size_t n) {
    // The fixed lines take 94 bytes and the closing line break 2, so n must be at least 96 or the
    // unsigned subtraction wraps. For 4095 the filler is 3999 characters.
    std::string s =
        "v=0\r\no=- 1 1 IN IP4 192.0.2.10\r\ns=-\r\nc=IN IP4 192.0.2.10\r\nt=0 0\r\n"
        "m=audio 49170 RTP/AVP 0\r\na=x:";
    s += std::string(n - s.size() - 2, 'p');
    return s + "\r\n";
  }
  // Returns the first match, or null if there is none. The pointer goes into seen.handled and is
  // dead once that list is cleared.
  const std::vector<char> *handledWith(uint32_t id) const {
    for (const auto &b : seen.handled)
      if (ipcentitytest::headOf(b).mMsgID == id) return &b;
    return nullptr;
  }

  key_t key = 0;
  SimCfgWriter cfg;
  std::unique_ptr<DidUror> bcm;
  std::vector<PicSeen> pics;
  // A list, because adding an element never moves the earlier strings, whose buffers were given to
  // the decoder.
  std::list<std::string> texts;
  std::vector<SipMsgId> msgs;
};

// ---- start-up

TEST_F(BcmPaTest, InstanceZeroLaysTheTableOutAndASecondStartIsRefused) {
  {
    qtest::LogCapture log;
    start();
    EXPECT_TRUE(log.has("<bcmPaInit> : BcmPaMgr required size(3312) in clustNum(1) maxEleNum(24)"))
        << log.text();
    EXPECT_TRUE(log.has("<bcmPaInit> : BCM_PA_MGR->mInit() OK. CallNum(24) ClustNum(1)"));
    EXPECT_TRUE(log.has("<bcmPaInit> : ipcRegMsgHandler(CSCF_rqPlayAnn:01950e26) OK"));
    EXPECT_TRUE(log.has("<bcmPaInit> : ipcRegMsgHandler(CSCF_rqCancelAnn:01950e27) OK"));
  }
  BcmPaMgr *mgr = bcm->mPaMgr;
  EXPECT_EQ(mgr->mHead->mTblId, 0xFFFFFFFFu);
  EXPECT_EQ(mgr->mHead->mGetIsComplete(), uTrue);
  EXPECT_EQ(mgr->mSemKey, 0);
  ASSERT_NE(mgr->mShmVC[0], nullptr);
  const GenShmUId2Head *plane = mgr->mShmVC[0]->mHead;
  EXPECT_EQ(plane->mClustId, kBcmPaTestClust);
  EXPECT_EQ(plane->mMinEleIndex, 1);
  EXPECT_EQ(plane->mMaxEleIndex, 24);
  EXPECT_EQ(plane->mEntrySize, 112u);
  EXPECT_EQ(mgr->mShmVC[0]->mShmChgNtfyFn, nullptr);
  ASSERT_NE(bcm->mBcsm[BCSM_TYPE_pa], nullptr);
  EXPECT_EQ(bcm->mBcsm[BCSM_TYPE_pa]->mBcsmPicFuncTbl, paPICFunc);

  qtest::LogCapture log;
  EXPECT_EQ(bcmPaInit(), uFalse);
  EXPECT_EQ(bcm->mPaMgr, mgr);
  EXPECT_TRUE(log.has("<bcmPaInit> : Already PaMgr initialized"));
}

TEST_F(BcmPaTest, TwoClustersGetTwoPlanesInOrder) {
  // The planes are laid out during bcmPaInit from this list, so the second cluster has to be
  // entered before start().
  bcm->mClustNum = 2;
  bcm->mClustInfo[1].mVClustID = kClust2;
  qtest::LogCapture log;
  start();
  // Against 3312 for one cluster, the second plane adds 3048 bytes, of which 24 entries of 112
  // bytes take 2688.
  EXPECT_TRUE(log.has("required size(6360) in clustNum(2) maxEleNum(24)"));
  EXPECT_EQ(bcm->mPaMgr->mHead->mGetVClusterIdx(kBcmPaTestClust), 0);
  EXPECT_EQ(bcm->mPaMgr->mHead->mGetVClusterIdx(kClust2), 1);
  EXPECT_NE(bcmPaAssignCTX(callOf(12, 0, kClust2)), nullptr);
  EXPECT_EQ(bcm->mPaMgr->mGetHoldEleNum(kClust2), 1u);
  EXPECT_EQ(bcm->mPaMgr->mGetHoldEleNum(kBcmPaTestClust), 0u);
}

TEST_F(BcmPaTest, WithoutTheMainObjectNothingStarts) {
  bcm.reset();
  qtest::LogCapture log;
  EXPECT_EQ(bcmPaInit(), uFalse);
  EXPECT_TRUE(log.has("<bcmPaInit> : First, initialize BCM_INSTANCE"));
}

TEST_F(BcmPaTest, AnotherInstanceWaitsForTheLayoutAndAttaches) {
  // The child signals on this pipe when it first waits. Reading that byte before start() makes
  // sure the child really arrived ahead of the layout.
  int waiting[2];
  ASSERT_EQ(pipe(waiting), 0);
  const uint64_t childCall = callOf(7, 1);
  pid_t child = qtest::startChild([&] {
    qtest::gShmWaitSignalFd = waiting[1];
    // Changes only the child's copy of the main object; the parent stays instance 0 and is the one
    // to lay the table out.
    bcm->mInstID = 1;
    // Each step has its own exit code, since a failed assertion in the child would not reach the
    // parent's test result.
    if (bcmPaInit() != uTrue) return 1;
    if (bcm->mPaMgr->mShmVC[0] == nullptr) return 2;
    if (bcm->mPaMgr->mShmVC[0]->mHead->mMaxEleIndex != 24) return 3;
    BcmPaCTX *ctx = bcmPaAssignCTX(childCall);
    if (ctx == nullptr || bcmUtilGetInstId(ctx->mBcsm.mCtxId) != 1) return 4;
    return 0;
  });
  ASSERT_GT(child, 0);
  char c;
  ASSERT_EQ(read(waiting[0], &c, 1), 1);  // instance 1 waits for the segment
  start();
  qtest::ChildResult r = qtest::waitChild(child, 20000);
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.exitCode, 0);
  close(waiting[0]);
  close(waiting[1]);
  // The other instance's context is in the shared slot, and not this instance's to find.
  EXPECT_EQ(bcm->mPaMgr->mIsUsed(kBcmPaTestClust, 7), uTrue);
  qtest::LogCapture log;
  EXPECT_EQ(bcmPaFindCTXByCallID(childCall), nullptr);
  EXPECT_TRUE(log.has("<bcmPaFindCTXByCallID> : InstID(1) != MyInstID(0)"));
}

TEST_F(BcmPaTest, AnotherInstanceGivesUpWhenTheLayoutNeverCompletes) {
  UShmHandler creator;
  ASSERT_EQ(creator.mOpen(key, 3312, uTrue), uTrue);  // the size stamped, nothing laid out
  bcm->mInstID = 1;
  qtest::LogCapture log;
  EXPECT_EQ(bcmPaInit(), uFalse);
  EXPECT_EQ(qtest::gShmWaits, 60);
  EXPECT_TRUE(log.has("<bcmPaInit> : Wait for Initialize. count(60/60) "));
  EXPECT_TRUE(log.has("<bcmPaInit> BCM_PA_MGR Initialize fail. (polling timeout)"));
  // The start gives up before the handlers are registered, so a failed instance takes no requests.
  EXPECT_FALSE(log.has("ipcRegMsgHandler(CSCF_rqPlayAnn"));
}

// ---- requests through the block's own loop

TEST_F(BcmPaTest, APlayRequestComesBackLaterAndTakesTheCallsSlot) {
  start();
  const uint64_t call = callOf(4);
  ASSERT_EQ(bcmPaRqPlayAnn(call, FC_routing_fail, uFalse, nullptr), uTrue);
  EXPECT_TRUE(pics.empty());  // not inside the sender
  ASSERT_TRUE(seenEvents(1));
  const PicSeen first = pics[0];
  EXPECT_EQ(first.evtId, 0x20001950e26ull);
  EXPECT_EQ(first.chosen, 9u);
  EXPECT_EQ(first.callId, call);
  BcmPaCTX *ctx = first.ctx;
  ASSERT_NE(ctx, nullptr);
  const uint64_t firstId = ctx->mBcsm.mCtxId;
  // The context's id takes over the call's cluster, instance and uid and differs in type: call
  // slot 4 leads to announcement slot 4. This is how a call id alone can find its context later.
  EXPECT_EQ(bcmUtilGetBcsmType(firstId), BCSM_TYPE_pa);
  EXPECT_EQ(bcmUtilGetClustId(firstId), kBcmPaTestClust);
  EXPECT_EQ(bcmUtilGetInstId(firstId), 0);
  EXPECT_EQ(bcmUtilGetUId(firstId), 4);
  EXPECT_EQ(ctx->mBcsm.mBcsmDir, BCSM_DIR_originate);
  EXPECT_EQ(ctx->mBcsm.mBcsmPic, BCSM_PIC_O_Null);
  EXPECT_EQ(ctx->mCallID, call);
  EXPECT_EQ(ctx->mFC, FC_routing_fail);
  EXPECT_EQ(ctx->mFlags, 0u);
  EXPECT_EQ(bcmPaFindCTX(firstId), ctx);
  EXPECT_EQ(bcm->mPaMgr->mGetHoldEleNum(kBcmPaTestClust), 1u);

  // A second request for the slot ends the first context, its media-server leg with it.
  ctx->mIvrLeg = 0x1234;
  // The next context gets the same type, cluster, instance and uid, so the clock is moved on
  // before it is assigned; the check below wants a different id for it.
  qtest::advanceMs(1000);
  AS_TRC_CALL_ID job{0x11, 0x22, 0x3344556677ull};
  qtest::LogCapture log;
  ASSERT_EQ(bcmPaRqPlayAnn(call, FC_wrong_number, uTrue, &job), uTrue);
  ASSERT_TRUE(seenEvents(2));
  EXPECT_TRUE(log.has("IvrLeg(1234) forced terminate"));
  EXPECT_TRUE(log.has("<bcmPaAssignCTX> : old "));
  EXPECT_EQ(pics[1].ctx, ctx);  // the same slot
  EXPECT_NE(ctx->mBcsm.mCtxId, firstId);
  EXPECT_EQ(ctx->mIvrLeg, 0u);
  EXPECT_EQ(ctx->mFC, FC_wrong_number);
  EXPECT_EQ(ctx->mFlags, bcmPaFlag_IsTrc);
  EXPECT_EQ(memcmp(&ctx->mTrcJobs, &job, sizeof(job)), 0);
  EXPECT_EQ(bcm->mPaMgr->mGetHoldEleNum(kBcmPaTestClust), 1u);
}

TEST_F(BcmPaTest, ACancelFindsItsContextByPaIdOrByCall) {
  start();
  const uint64_t call = callOf(9);
  ASSERT_EQ(bcmPaRqPlayAnn(call, FC_routing_fail, uFalse, nullptr), uTrue);
  ASSERT_TRUE(seenEvents(1));
  // Kept before the second request takes over the slot. Afterwards it still names the right slot
  // but no longer the context in it.
  const uint64_t oldId = pics[0].ctx->mBcsm.mCtxId;
  qtest::advanceMs(1000);
  ASSERT_EQ(bcmPaRqPlayAnn(call, FC_routing_fail, uFalse, nullptr), uTrue);
  ASSERT_TRUE(seenEvents(2));
  BcmPaCTX *ctx = pics[1].ctx;
  const uint64_t paId = ctx->mBcsm.mCtxId;

  ASSERT_EQ(bcmPaRqCancelAnn(call, paId), uTrue);
  ASSERT_TRUE(seenEvents(3));
  EXPECT_EQ(pics[2].evtId, 0x20001950e27ull);
  EXPECT_EQ(pics[2].ctx, ctx);
  // A PA id of 0 makes the handler look the context up by the call id instead.
  ASSERT_EQ(bcmPaRqCancelAnn(call, 0), uTrue);
  ASSERT_TRUE(seenEvents(4));
  EXPECT_EQ(pics[3].ctx, ctx);

  // Stale ids, other instances' ids and uids outside 1 to 24 are refused.
  struct Case {
    const char *what;
    uint64_t callId, paId;
    const char *text;
  };
  // A lookup by PA id compares the whole id with the one in the slot, while a lookup by call
  // checks the instance first, hence the different texts for a foreign instance. The uid sits in
  // the low 32 bits, so the uid 25 case replaces just those.
  const std::vector<Case> cases = {
      {"stale PA id", call, oldId, "<bcmPaFindCTX> :BcmBcsmId("},
      {"other instance's PA id", call, bcmUtilChgInstId(paId, 2), "is not equal. input("},
      {"other instance's call", callOf(9, 3), 0, "InstID(3) != MyInstID(0)"},
      {"uid 0", callOf(0), 0, "Out of Range uid(0)/(1,24)"},
      {"uid 25", call, (paId & ~0xFFFFFFFFull) | 25, "Out of Range uid(25)/(1,24)"},
      {"free slot", callOf(5), 0, "ele(5) is Not Used"},
      {"unknown cluster", callOf(9, 0, 8), 0, "mFind> mGetVClusterIdx(8) fail."},
  };
  for (const Case &c : cases) {
    qtest::LogCapture log;
    cancel(c.callId, c.paId);
    EXPECT_EQ(pics.size(), 4u) << c.what;
    EXPECT_TRUE(log.has(c.text)) << c.what << "\n" << log.text();
    EXPECT_TRUE(log.has("<bcmPaIpcHandler> : Find Context fail")) << c.what;
  }
  EXPECT_EQ(ctx->mBcsm.mCtxId, paId);
}

TEST_F(BcmPaTest, TerminatingFreesTheSlotAndForgetsTheId) {
  start();
  BcmPaCTX *ctx = bcmPaAssignCTX(callOf(2));
  ASSERT_NE(ctx, nullptr);
  const uint64_t id = ctx->mBcsm.mCtxId;
  qtest::LogCapture log;
  bcmPaTermCTX(ctx);
  EXPECT_EQ(ctx->mBcsm.mCtxId, 0u);
  EXPECT_EQ(bcm->mPaMgr->mIsUsed(kBcmPaTestClust, 2), uFalse);
  // The lookup fails although the id is well formed, because the slot it names is no longer in
  // use.
  EXPECT_EQ(bcmPaFindCTX(id), nullptr);
  EXPECT_FALSE(log.has("forced terminate"));  // no leg, no call-manager call
  EXPECT_TRUE(log.has("<bcmPaTermCTX> : Term "));
  // Ending it again fails in the table and changes nothing.
  qtest::LogCapture again;
  // The first call cleared the id, so this one asks for cluster 0 and uid 0, and the table knows
  // only cluster 3.
  bcmPaTermCTX(ctx);
  EXPECT_TRUE(again.has(
      "<bcmPaTermCTX> : BCM_PA_MGR->mReset(0,0) fail. err(mReset> mGetVClusterIdx(0) fail.)"));
}

TEST_F(BcmPaTest, APlayRequestWithTraceButNoJobIsNotSent) {
  start();
  qtest::LogCapture log;
  EXPECT_EQ(bcmPaRqPlayAnn(callOf(4), FC_routing_fail, uTrue, nullptr), uFalse);
  EXPECT_TRUE(log.has("pTrcJob is NULL"));
  // Delivery is deferred, so an empty pics right after the call would prove nothing; the loop has
  // to run first.
  run(200);
  EXPECT_TRUE(pics.empty());
  EXPECT_EQ(bcm->mPaMgr->mGetHoldEleNum(kBcmPaTestClust), 0u);
}

TEST_F(BcmPaTest, BadRequestsAreDroppedBeforeAnyContextIsTouched) {
  start();
  const uint64_t call = callOf(6);
  // A live context in the very slot the requests name: a play let through would replace it with a
  // new id, and a cancel let through would reach the recorder.
  BcmPaCTX *ctx = bcmPaAssignCTX(call);
  ASSERT_NE(ctx, nullptr);
  const uint64_t id = ctx->mBcsm.mCtxId;
  CSCF_PA_PlayAnn pa{};
  pa.mCallID = call;
  CSCF_PA_CancelAnn ca{call, id};
  // The bodies with room behind them: a long body reads on into zeros.
  char play[64] = {}, cancel[64] = {};
  memcpy(play, &pa, sizeof(pa));
  memcpy(cancel, &ca, sizeof(ca));
  struct Case {
    const char *what;
    uint32_t msgId;
    const void *body;
    uint32_t len, src;
    const char *text;
  };
  const uint32_t other = ipcMakePhID(ipcentitytest::kHost, ipcentitytest::kQalm, 1).value;
  // The lengths lie on both sides of the exact 32 for a play; the short cancel of 8 bytes holds
  // the call id but not the PA id. A src of 0 means the request comes from this block.
  const std::vector<Case> cases = {
      {"play from another block", CSCF_rqPlayAnn, play, 32, other, "from another source("},
      {"cancel from another block", CSCF_rqCancelAnn, cancel, 16, other, "from another source("},
      {"short play", CSCF_rqPlayAnn, play, 31, 0, "invalid body length(31) != (32)"},
      {"long play", CSCF_rqPlayAnn, play, 33, 0, "invalid body length(33) != (32)"},
      {"short cancel", CSCF_rqCancelAnn, cancel, 8, 0, "invalid body length(8) != (16)"},
      {"a notification", CSCF_nfOperComplete, cancel, 16, 0, "NOT IMPLEMENTED msgId(0x03950e29)"},
      {"unknown id", 0x1950e30, cancel, 16, 0, "NOT IMPLEMENTED msgId(0x01950e30)"},
  };
  for (const Case &c : cases) {
    qtest::LogCapture log(ulog::MIN);
    deliver(c.msgId, c.body, c.len, c.src);
    EXPECT_TRUE(log.has(c.text)) << c.what << "\n" << log.text();
    EXPECT_TRUE(pics.empty()) << c.what;
    EXPECT_EQ(ctx->mBcsm.mCtxId, id) << c.what;
    EXPECT_EQ(bcm->mPaMgr->mGetHoldEleNum(kBcmPaTestClust), 1u) << c.what;
  }
}

// ---- notifications to the call service

TEST_F(BcmPaTest, SessionEstablishedCarriesTheSdpThatFits) {
  start();
  BcmPaCTX *ctx = bcmPaAssignCTX(callOf(3));
  ASSERT_NE(ctx, nullptr);
  // The longest SDP that fits: with its terminator it fills the 4096 bytes of mSDP, and the two
  // 8-byte ids before it make the body of 4112.
  const std::string sdp = sdpOf(4095);
  ASSERT_EQ(bcmPaNotifySessEstab(ctx, answer(sdp)), uTrue);
  ASSERT_TRUE(until([&] { return handledWith(CSCF_nfSessEstablished) != nullptr; }, 500));
  const std::vector<char> &b = *handledWith(CSCF_nfSessEstablished);
  const IpcMsgHead &h = ipcentitytest::headOf(b);
  EXPECT_EQ(h.mBodyLen, 4112u);
  EXPECT_EQ(h.mSrcID.value, bcm->mMyPhyID.value);
  EXPECT_EQ(h.mDestID.value, bcm->mMyPhyID.value);
  ASSERT_EQ(b.size(), IPC_MSG_HEAD_LEN + 4112);
  CSCF_PA_SessEstablished se;
  memcpy(&se, b.data() + IPC_MSG_HEAD_LEN, sizeof(se));
  EXPECT_EQ(se.mCallID, callOf(3));
  EXPECT_EQ(se.mPaID, ctx->mBcsm.mCtxId);
  EXPECT_EQ(std::string(se.mSDP), sdp);
  EXPECT_EQ(se.mSDP[4095], '\0');

  // No SDP, or one that would lose its terminator: nothing is sent.
  for (const std::string &body : {std::string(), sdpOf(4096)}) {
    // Removes the earlier notification, which would otherwise be taken for one sent by this round.
    seen.handled.clear();
    qtest::LogCapture log(ulog::MIN);
    EXPECT_EQ(bcmPaNotifySessEstab(ctx, answer(body)), uFalse) << body.size();
    EXPECT_TRUE(log.has("<bcmPaNotifySessEstab> : bcmSipMsgGetSdpBody(")) << body.size();
    // Gives the loop time to deliver, so that an empty list means nothing was sent.
    run(100);
    EXPECT_TRUE(seen.handled.empty()) << body.size();
  }
}

TEST_F(BcmPaTest, OperationCompleteIsASuccessOnlyForANormalRelease) {
  start();
  BcmPaCTX *ctx = bcmPaAssignCTX(callOf(8));
  ASSERT_NE(ctx, nullptr);
  // In Q.850, 16 is normal call clearing, 17 user busy and 31 normal, unspecified. Even 31 does
  // not count as success, and neither does 0.
  for (int q850 : {16, 17, 31, 0}) {
    // handledWith returns the first match, so without this each round would read the result of the
    // first cause again.
    seen.handled.clear();
    ctx->mRelCauseInd.mQ850 = static_cast<B_q850Cause>(q850);
    // The notification goes out for a failure too; only mResult tells the call service which it
    // was.
    ASSERT_EQ(bcmPaNotifyOperComp(ctx), uTrue);
    ASSERT_TRUE(until([&] { return handledWith(CSCF_nfOperComplete) != nullptr; }, 500));
    const std::vector<char> &b = *handledWith(CSCF_nfOperComplete);
    ASSERT_EQ(ipcentitytest::headOf(b).mBodyLen, 16u);
    CSCF_PA_OperComplete oc;
    memcpy(&oc, b.data() + IPC_MSG_HEAD_LEN, sizeof(oc));
    EXPECT_EQ(oc.mCallID, callOf(8));
    EXPECT_EQ(oc.mResult, q850 == 16 ? 1u : 0u) << q850;
    EXPECT_EQ(oc.mPad, 0u);
  }
}

}  // namespace

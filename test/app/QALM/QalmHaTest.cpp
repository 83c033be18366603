// The application's switch-over of virtual cluster 1 over the real call manager and registrar
// core on one relay stack and the S-CSCF context store: what leaves the active side, and what a
// standby process takes over after a forked child, the former active side on the same segments,
// set up calls, registrations and subscriptions and ended, the HA event reaching the application
// through the call model's handler and the program's slots. The registrar's and the call
// manager's NeedSync reports reach the application's own callbacks; the subscription manager is
// not made, so its reports are played by the test (the marks of the subscriptions it holds are
// cleared while the stack goes active).
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "QalmCallRelayEnv.h"
#include "QalmXdiHosts.h"
#include "app/QALM/QalmCallBcsm.h"
#include "app/QALM/QalmEntry.h"
#include "app/QALM/QalmHa.h"
#include "app/QALM/QalmMain.h"
#include "app/QALM/QalmReg.h"
#include "app/QALM/QalmRegData.h"
#include "app/QALM/QalmSubs.h"
#include "base/Bk/BkClock.h"
#include "base/Bk/BkTTm.h"
#include "base/Util/UOutage.h"
#include "cscf/CscfCom/CcFailCodeShm.h"
#include "cscf/Vuv/BcmDefMsg.h"
#include "platform/Dbm/XdiShadowKeep.h"
#include "platform/Ha/HaShm.h"
#include "platform/Xdi/XdiAltibase.h"
#include "platform/Xdi/XdiSql.h"
#include "platform/Xdi/XdiSqlite.h"
#include "platform/Xdi/XdiString.h"
#include "sim/failcodewriter/SimFailCodeWriter.h"
#include "sip/SipCom/SipTrsEntity.h"
#include "sip/SipHa/SipHaApi.h"
#include "sip/SipRegCore/SipRegBind.h"
#include "support/ForkChild.h"
#include "support/LogCapture.h"

namespace {

using qtest::LogCapture;
using sipcalltest::gOnHeard;

constexpr uint8_t kHaClust = 1;
constexpr uint8_t kHaInst = sipcalltest::kInst;

// What reached the call BCSM's disconnect points: a release with protocol hands the call to the
// point of its direction with the release order; the points' own work is theirs.
struct QalmHaDisc {
  BcmBcsmId mCtxId;
  uint64_t mEvtId;
  B_bcsmPic mPic;
  BcmRelCauseInd mCause;
};
std::vector<QalmHaDisc> gHaDisc;
void qalmHaTestDisc(BcsmEvent_ *e) {
  BcmBcsm::mIsBasicTransition(e);
  auto *c = static_cast<BcmSCallCTX *>(e->mCTXp);
  gHaDisc.push_back({c->mBcsm.mCtxId, e->mEvtId, c->mBcsm.mBcsmPic, c->mRelCauseInd});
}

// Runs while the stack goes active, after each report of the registrar core or call manager.
std::function<void()> gHaDuringActive;

void qalmHaTestRegEvt(SipRegBindId id, SipRegBindEvt e, SipMsgId m, SipTpInfo *tp, char *enc,
                      uint32_t len) {
  qalmRegEvtRecvFn(id, e, m, tp, enc, len);
  if (e == sipRegBindEvt_NeedSync && gHaDuringActive) gHaDuringActive();
}

class QalmHaTest : public qalmcalltest::RelayEnv {
 protected:
  void SetUp() override {
    RelayEnv::SetUp();
    if (HasFatalFailure()) return;
    gHaDuringActive = nullptr;
    ASSERT_TRUE(fc.create(fcGuard.key(), {kHaClust}));
    ASSERT_TRUE(
        fc.setQ850Cause(CS_TEMPORARY_FAILURE, FC_resource_unavailable, SC_503_Service_Unavailable));
    fc.complete();
    gFailCodeShm = fc.holder();
    gHaDisc.clear();
    memcpy(picTbl, callPICFunc, sizeof(picTbl));
    picTbl[BCSM_PIC_O_Disconnect] = qalmHaTestDisc;
    picTbl[BCSM_PIC_T_Disconnect] = qalmHaTestDisc;
    ASSERT_EQ(uror->mInitBcsm(BCSM_TYPE_call, picTbl), uTrue);
    uror->mClustNum = 1;
    uror->mSipEntity = mStack->entity();
    uror->mClustInfo[0].mVClustID = kHaClust;
    uror->mClustInfo[0].mHaStatus = haStatus_ACTIVE;
    bcmClustCacheReset();
    startReg();
    reg->mRegEvtHandler = qalmHaTestRegEvt;
    // The call manager's reports go to the application's call callback, as in the process.
    gOnHeard = [](const sipcalltest::Heard &h) {
      if (h.mEvt.evtId != sipCallEvtId_NeedSync) return;
      qalmCallEvtRecvFn(h.mCallId, h.mEvt, h.mMsgId, nullptr, nullptr, 0);
      if (gHaDuringActive) gHaDuringActive();
    };
    ASSERT_EQ(sipSetHaStatus(mStack->entity(), kHaClust, sipHaStatus_Active), sipRtn_OK);
    st = HaEventStatus{};
    st.mVClustID = kHaClust;
    st.mOldStatus = haStatus_STANDBY;
    st.mCurStatus = haStatus_ACTIVE;
  }
  void TearDown() override {
    qalmHaWindowResetForTest();
    gHaDuringActive = nullptr;
    gOnHeard = nullptr;
    if (reg != nullptr) reg->mRegEvtHandler = nullptr;
    RelayEnv::TearDown();
    gFailCodeShm = nullptr;
    fc.close();
  }

  // The cluster as the call model records it after the callback.
  void recorded(HaStatus s) { uror->mClustInfo[0].mHaStatus = s; }
  SipHaStatus stackStatus() {
    SipHaStatus s = sipHaStatus_Init;
    EXPECT_EQ(sipGetHaStatus(mStack->entity(), kHaClust, &s), sipRtn_OK);
    return s;
  }

  // An incoming call, answered and acknowledged as asked; 0 on failure.
  SipCallId leg(const std::string &callId, uint16_t answer, bool ack) {
    const SipCallId t = incoming(callId, {}, "z9hG4bKo" + callId);
    if (t == 0) return 0;
    if (answer != 0 && cmd(answer >= 200 ? sipCallAnswer : sipCallAccept, t,
                           prepRsp(t, sipMethod_INVITE, answer)) != sipRtn_OK)
      return 0;
    if (ack && farReq(sipMethod_ACK, 1, "z9hG4bKack" + callId, callId) != sipRtn_OK) return 0;
    return t;
  }
  // A terminating call at pic whose T-leg is answered and acknowledged as asked; with an O-leg
  // (another answered and acknowledged call of the call manager) when asked.
  BcmSCallCTX *callAt(const std::string &callId, B_bcsmPic pic, uint16_t answer, bool ack,
                      bool withOrig = false, B_bcsmDir dir = BCSM_DIR_terminate) {
    SipCallId t = 0;
    BcmSCallCTX *c = termCtx(&t, {}, dir, callId);
    if (c == nullptr) return nullptr;
    if (answer != 0 && cmd(answer >= 200 ? sipCallAnswer : sipCallAccept, t,
                           prepRsp(t, sipMethod_INVITE, answer)) != sipRtn_OK)
      return nullptr;
    if (ack && farReq(sipMethod_ACK, 1, "z9hG4bKack" + callId, callId) != sipRtn_OK) return nullptr;
    if (withOrig) {
      const SipCallId o = leg(callId + "-o", 200, true);
      if (o == 0) return nullptr;
      qalmCallSaveLeg(c, var.mOrigLegID, o);
    }
    c->mBcsm.mBcsmPic = pic;
    return c;
  }
  // A call the former active host held at its point when it died.
  struct HeldCall {
    const char *callId;
    B_bcsmPic pic;
    B_bcsmDir dir;
  };
  // The calls made in a child on the same segments that dies holding them, as the former active
  // host would; their ids in order, or none (and a failure) when the child could not make them.
  std::vector<int32_t> heldByDeadChild(const std::vector<HeldCall> &calls) {
    const size_t n = calls.size();
    int32_t *uids = static_cast<int32_t *>(mmap(nullptr, sizeof(int32_t) * n,
                                                PROT_READ | PROT_WRITE,
                                                MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    if (uids == MAP_FAILED) {
      ADD_FAILURE() << "mmap: " << strerror(errno);
      return {};
    }
    qtest::ChildResult res = qtest::runInChild([&]() -> int {
      for (size_t i = 0; i < n; i++) {
        BcmSCallCTX *x = callAt(calls[i].callId, calls[i].pic, 180, false, false, calls[i].dir);
        if (x == nullptr) return 1;
        uids[i] = bcmUtilGetUId(x->mBcsm.mCtxId);
      }
      return 0;
    });
    EXPECT_TRUE(res.exited);
    EXPECT_EQ(res.exitCode, 0);
    std::vector<int32_t> got;
    if (res.exited && res.exitCode == 0) got.assign(uids, uids + n);
    munmap(uids, sizeof(int32_t) * n);
    return got;
  }
  bool used(const BcmSCallCTX *c) {
    return store->mCallMgr->mIsUsed(kHaClust, bcmUtilGetUId(c->mBcsm.mCtxId)) == uTrue;
  }
  bool used(const BcmSRegCTX *c) {
    return store->mRegMgr->mIsUsed(kHaClust, bcmUtilGetUId(c->mBcsm.mCtxId)) == uTrue;
  }
  // The texts relayed since from that carry the Call-ID.
  std::vector<std::string> relayedFor(size_t from, const std::string &callId) const {
    std::vector<std::string> v;
    for (size_t i = from; i < mStack->mRelayed.size(); i++)
      if (mStack->mRelayed[i].mText.find("Call-ID: " + callId + "\r\n") != std::string::npos)
        v.push_back(mStack->mRelayed[i].mText.substr(0, mStack->mRelayed[i].mText.find("\r\n")));
    return v;
  }
  // A subscription context of the identity with the given subscription ids.
  static BcmSSubsCTX *subsCtx(const char *puid, std::initializer_list<SipSubsId> ids) {
    BcmSSubsCTX *c = qalmSubsAssignNew(puid, kHaClust);
    if (c == nullptr) return nullptr;
    for (SipSubsId id : ids) c->mSubs[c->mSubsCnt++].mSubsId = id;
    return c;
  }

  qtest::ShmGuard fcGuard{qtest::sysvTestKey()};
  SimFailCodeWriter fc;
  // The release order and the temporary failure of the provisioned row, at the direction's
  // disconnect point.
  static void expectReleasedWithProtocol(const QalmHaDisc &d, BcmBcsmId id, B_bcsmDir dir) {
    const bool term = dir == BCSM_DIR_terminate;
    EXPECT_EQ(d.mCtxId, id);
    EXPECT_EQ(d.mEvtId, 0x80000001aull);
    EXPECT_EQ(d.mPic, term ? BCSM_PIC_T_Disconnect : BCSM_PIC_O_Disconnect);
    EXPECT_EQ(d.mCause.mType, causeType_q850Cause);
    EXPECT_EQ(d.mCause.mQ850, CS_TEMPORARY_FAILURE);
    EXPECT_EQ(d.mCause.mFailCode, FC_resource_unavailable);
    EXPECT_EQ(d.mCause.mSipStatusCode, SC_503_Service_Unavailable);
    EXPECT_EQ(d.mCause.mLoc1, causeLoc1_localSys);
    EXPECT_EQ(d.mCause.mLoc2, term ? causeLoc2_tBcc : causeLoc2_oBcc);
  }

  HaEventStatus st{};
  BcsmPicFuncTbl picTbl;
  // A call at pic handed over at a switch-over to standby, then (mateEnds) ended by the mate,
  // the slot this process held going free without it: no Request-URI text of it stays here.
  void expectNoTextLeftAtSwitchOver(const char *callId, B_bcsmPic pic, bool mateEnds) {
    BcmSCallCTX *c = callAt(callId, pic, 200, true);
    ASSERT_NE(c, nullptr);
    const BcmBcsmId id = c->mBcsm.mCtxId;
    ASSERT_NE(qalmUtilArrivedReqUri(id), "");
    qalmHaAct2Sby(&st);
    ASSERT_TRUE(used(c));
    if (mateEnds) {
      ASSERT_EQ(store->mCallMgr->mReset(kHaClust, bcmUtilGetUId(id)), uTrue);
      c->mBcsm.mCtxId = 0;
    }
    EXPECT_EQ(qalmUtilArrivedReqUri(id), "");
    qalmUtilForgetArrivedReqUri(id);
  }
};

TEST_F(QalmHaTest, ToStandbyKeepsActiveCallsAndReleasesTheOthers) {
  BcmSCallCTX *active = callAt("ha-active", BCSM_PIC_T_Active, 200, true);
  BcmSCallCTX *alerting = callAt("ha-alerting", BCSM_PIC_T_Alerting, 180, false);
  BcmSCallCTX *leaving =
      callAt("ha-leaving", BCSM_PIC_O_Abandon, 0, false, false, BCSM_DIR_originate);
  BcmSCallCTX *other = callAt("ha-other", BCSM_PIC_T_Alerting, 180, false);
  ASSERT_TRUE(active && alerting && leaving && other);
  ASSERT_EQ(bcmBcsmSetTimer(&active->mBcsm, BCSM_TIMER_Terminated, nullptr), uTrue);
  ASSERT_NE(active->mBcsm.mTimerId, 0u);
  ASSERT_NE(active->mSaveMsg, 0u);
  // Another instance's call in the same table is not this process's to touch.
  other->mBcsm.mCtxId = bcmUtilMakeBcmBcsmId(BCSM_TYPE_call, kHaClust, kHaInst + 1,
                                             bcmUtilGetUId(other->mBcsm.mCtxId));
  const SipMsgId otherSaved = other->mSaveMsg;
  BcmSRegCTX *r = binding("sip:ha-reg@home1.net", "sip:ha@192.0.2.7", "sip:ha@192.0.2.7");
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(qalmRegSetTimer(r, BCSM_TIMER_CxQeury), uTrue);
  ASSERT_NE(r->mTimerId, 0u);

  const size_t from = mark();
  LogCapture log;
  qalmHaAct2Sby(&st);
  EXPECT_TRUE(
      log.has("@@@ CALLs:3 (STABLE CALLs:1 UNSTABLE CALLs:2) unloaded. (clustId:1 "
              "instId:3)"))
      << log.text();
  EXPECT_TRUE(
      log.has("@@@ BINDINGs:1 (STABLE BINDINGs:REG(1) UNREG(0) UNSTABLE BINDINGs:0) "
              "unloaded. (clustId:1 instId:3)"));
  EXPECT_EQ(stackStatus(), sipHaStatus_Standby);

  // The active call stays with its timer cancelled and its saved copy gone.
  ASSERT_TRUE(used(active));
  EXPECT_EQ(active->mBcsm.mBcsmPic, BCSM_PIC_T_Active);
  EXPECT_EQ(active->mBcsm.mTimerId, 0u);
  EXPECT_EQ(active->mSaveMsg, 0u);
  EXPECT_TRUE(relayedFor(from, "ha-active").empty());
  // The alerting one goes through its disconnect point.
  ASSERT_EQ(gHaDisc.size(), 1u);
  expectReleasedWithProtocol(gHaDisc[0], alerting->mBcsm.mCtxId, BCSM_DIR_terminate);
  // The abandoning one only frees its context.
  EXPECT_FALSE(used(leaving));
  EXPECT_TRUE(relayedFor(from, "ha-leaving").empty());
  EXPECT_TRUE(used(other));
  EXPECT_EQ(other->mSaveMsg, otherSaved);
  EXPECT_EQ(other->mBcsm.mBcsmPic, BCSM_PIC_T_Alerting);
  // The registration stays; only its timer is stopped.
  EXPECT_TRUE(used(r));
  EXPECT_EQ(r->mTimerId, 0u);
  other->mBcsm.mCtxId =
      bcmUtilMakeBcmBcsmId(BCSM_TYPE_call, kHaClust, kHaInst, bcmUtilGetUId(other->mBcsm.mCtxId));
}

// The Request-URI a call came with is kept in this process's memory only for the context that
// holds it: a call that stays at a switch-over to standby is the mate's from then on and ends
// there, its slot freed without this process ending it, so no text of it may stay behind; else
// each switch-over leaves the texts of every call it handed over for as long as the process
// lives.
TEST_F(QalmHaTest, ACallHandedToTheMateAtASwitchOverLeavesNoRequestUriText) {
  expectNoTextLeftAtSwitchOver("ha-arrived", BCSM_PIC_T_Active, true);
}

// The twin: a call at its end step that still owes a BYE is left to the mate as well.
TEST_F(QalmHaTest, ACallLeftToTheMateOwingAByeLeavesNoRequestUriText) {
  expectNoTextLeftAtSwitchOver("ha-arrived-owed", BCSM_PIC_T_Disconnect, false);
}

TEST_F(QalmHaTest, AGuardedOrNullEventChangesNothing) {
  BcmSCallCTX *alerting = callAt("ha-guard", BCSM_PIC_T_Alerting, 180, false);
  ASSERT_NE(alerting, nullptr);
  struct Case {
    const char *name;
    HaStatus recorded;
    void (*fn)(HaEventStatus *);
    bool nullStatus;
    const char *line;
  } cases[] = {
      {"already active", haStatus_ACTIVE, qalmHaSby2Act, false,
       "HA STATUS ALREADY ACTIVE (clustId:1)"},
      {"already active alone", haStatus_ACT_ALONE, qalmHaSby2Act, false,
       "HA STATUS ALREADY ACTIVE (clustId:1)"},
      {"already standby", haStatus_STANDBY, qalmHaAct2Sby, false,
       "HA STATUS ALREADY STANDBY (clustId:1)"},
      {"already standby alone", haStatus_SBY_ALONE, qalmHaAct2Sby, false,
       "HA STATUS ALREADY STANDBY (clustId:1)"},
      {"no status to active", haStatus_STANDBY, qalmHaSby2Act, true, "status is NULL"},
      {"no status to standby", haStatus_ACTIVE, qalmHaAct2Sby, true, "status is NULL"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    recorded(c.recorded);
    LogCapture log;
    c.fn(c.nullStatus ? nullptr : &st);
    EXPECT_TRUE(log.has(c.line)) << log.text();
    EXPECT_FALSE(log.has("@@@"));
    EXPECT_TRUE(used(alerting));
    EXPECT_NE(alerting->mSaveMsg, 0u);
    EXPECT_EQ(stackStatus(), sipHaStatus_Active);
  }
}

// The former active side runs in a child on the same segments and ends; this process, standby
// until now, takes the cluster over.
TEST_F(QalmHaTest, ToActiveKeepsWhatTheManagersConfirmAndReleasesTheRest) {
  struct Made {
    int32_t kept, noAck, broken, early, registered, registering;
  };
  Made *m = static_cast<Made *>(
      mmap(nullptr, sizeof(Made), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(m, MAP_FAILED);
  memset(m, 0, sizeof(*m));
  qtest::ChildResult res = qtest::runInChild([&]() -> int {
    BcmSCallCTX *kept = callAt("ha-kept", BCSM_PIC_T_Active, 200, true, true);
    BcmSCallCTX *noAck =
        callAt("ha-noack", BCSM_PIC_O_Active, 200, false, true, BCSM_DIR_originate);
    BcmSCallCTX *broken = callAt("ha-broken", BCSM_PIC_T_Active, 200, true, true);
    BcmSCallCTX *early = callAt("ha-early", BCSM_PIC_T_Alerting, 180, false);
    if (!kept || !noAck || !broken || !early) return 1;
    // The call manager lost this one's T-leg before the switch.
    if (sipCallTerm(broken->mLegID[LEG_TYPE_term]) != sipRtn_OK) return 2;
    BcmSRegCTX *r = binding("sip:ha-reg@home1.net", "sip:r@192.0.2.7", "sip:r@192.0.2.7");
    BcmSRegCTX *g = binding("sip:ha-new@home1.net", "sip:g@192.0.2.8", "sip:g@192.0.2.8");
    if (!r || !g) return 3;
    SipRegBindCtx *b = nullptr;
    if (sipRegFindBindCtx(g->mBindId, &b) != uTrue) return 4;
    b->bindState = sipRegBindState_Registering;
    g->mState = sipRegBindState_Registering;
    // The registered one's refresh was waiting for a third-party run of this (the mate's) process.
    r->m3rdRegID = bcmUtilMakeBcmBcsmId(BCSM_TYPE_reg, kHaClust, 3, 1);
    r->mFlags.value |= kQalmRegFlagWaitRsp;
    BcmSSubsCTX *s3 = subsCtx("sip:ha-reg@home1.net", {0x11, 0x12, 0x13});
    BcmSSubsCTX *s1 = subsCtx("sip:ha-gone@home1.net", {0x21});
    if (!s3 || !s1) return 5;
    // The reginfo versions the watchers have seen so far.
    s3->mSubs[0].mVersion = 4;
    s3->mSubs[2].mVersion = 9;
    *m = Made{bcmUtilGetUId(kept->mBcsm.mCtxId),   bcmUtilGetUId(noAck->mBcsm.mCtxId),
              bcmUtilGetUId(broken->mBcsm.mCtxId), bcmUtilGetUId(early->mBcsm.mCtxId),
              bcmUtilGetUId(r->mBcsm.mCtxId),      bcmUtilGetUId(g->mBcsm.mCtxId)};
    return 0;
  });
  ASSERT_TRUE(res.exited);
  ASSERT_EQ(res.exitCode, 0);
  const Made got = *m;
  munmap(m, sizeof(Made));

  auto callOf = [&](int32_t uid) {
    BcmSCallCTX *c = nullptr;
    uint32_t idx = 0;
    return store->mCallMgr->mFind(kHaClust, uid, &c, &idx) == uTrue ? c : nullptr;
  };
  auto regOf = [&](int32_t uid) {
    BcmSRegCTX *c = nullptr;
    uint32_t idx = 0;
    return store->mRegMgr->mFind(kHaClust, uid, &c, &idx) == uTrue ? c : nullptr;
  };
  // This process never ran the cluster: its stack and the call model say standby.
  ASSERT_EQ(sipSetHaStatus(mStack->entity(), kHaClust, sipHaStatus_Standby), sipRtn_OK);
  recorded(haStatus_STANDBY);
  // The subscription manager's reports: the first and third subscriptions of the identity.
  gHaDuringActive = [] {
    BcmSSubsCTX *c = qalmSubsFindCTX("sip:ha-reg@home1.net", kHaClust);
    if (c == nullptr) return;
    for (uint32_t i = 0; i < c->mSubsCnt && i < BCM_MAX_SUBS_PER_CTX; i++)
      if (c->mSubs[i].mSubsId != 0x12) c->mSubs[i].mFlags.mNeedSyncWithSubsId = 0;
  };

  // The HA event reaches the application through the call model's handler and the program's
  // two slots.
  BcmCBList cb;
  qalmFillCBList(&cb);
  uror->mCBList.mHaSby2ActFn = cb.mHaSby2ActFn;
  uror->mCBList.mHaAct2SbyFn = cb.mHaAct2SbyFn;
  HaEvent ev;
  memset(static_cast<void *>(&ev), 0, sizeof(ev));
  ev.mType = haEventType_HA_STATUS_CHANGED;
  ev.u.mStatus.mVClustID = kHaClust;
  ev.u.mStatus.mOldStatus = haStatus_STANDBY;
  ev.u.mStatus.mCurStatus = haStatus_ACTIVE;
  const size_t from = mark();
  LogCapture log;
  bcmHaEventHandler(&ev);
  EXPECT_EQ(uror->mClustInfo[0].mHaStatus, haStatus_ACTIVE);
  EXPECT_EQ(stackStatus(), sipHaStatus_Active);
  // A registered binding survived: the database is not read.
  EXPECT_FALSE(log.has("Load binding data from DB"));
  EXPECT_TRUE(
      log.has("@@@ CALLs:4 (STABLE CALLs:3 UNSTABLE CALLs:1) LOADED. (clustId:1 "
              "instId:3)"))
      << log.text();
  EXPECT_TRUE(log.has("@@@ CALLs(1) LOADING COMPLETED. RELEASED CALLs(3) (clustId:1 instId:3)"));
  EXPECT_TRUE(
      log.has("@@@ BINDINGs:2 (STABLE BINDINGs:REG(1) UNREG(0) UNSTABLE BINDINGs:1) "
              "LOADED. (clustId:1 instId:3)"));
  EXPECT_TRUE(log.has("@@@ SUBSINGs:1 LOADED. UNSTABLE SUBSINGs:1 REMOVED. (clustId:1 instId:3)"));

  // Calls: the acknowledged one stays, its marks cleared and the mate's timer and copy gone.
  BcmSCallCTX *kept = callOf(got.kept);
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(kept->mFlags.mNeedSyncWithCall_orig, 0u);
  EXPECT_EQ(kept->mFlags.mNeedSyncWithCall_term, 0u);
  EXPECT_EQ(kept->mSaveMsg, 0u);
  EXPECT_EQ(kept->mBcsm.mTimerId, 0u);
  EXPECT_TRUE(relayedFor(from, "ha-kept").empty());
  // The unacknowledged one is released with the temporary failure through its disconnect point.
  ASSERT_EQ(gHaDisc.size(), 1u);
  EXPECT_EQ(bcmUtilGetUId(gHaDisc[0].mCtxId), got.noAck);
  expectReleasedWithProtocol(gHaDisc[0], gHaDisc[0].mCtxId, BCSM_DIR_originate);
  // The one whose leg the call manager lost and the early one go without a word.
  EXPECT_EQ(callOf(got.broken), nullptr);
  EXPECT_EQ(callOf(got.early), nullptr);
  EXPECT_TRUE(relayedFor(from, "ha-broken").empty());
  EXPECT_TRUE(relayedFor(from, "ha-early").empty());
  // Each call taken over may be named once by a stray 2xx: its INVITE transactions went with
  // the mate.
  std::vector<int32_t> named, taken = {got.kept, got.noAck, got.broken, got.early};
  for (const auto &k : mStack->entity()->mTrsEntity->mStrayLost)
    named.push_back(bcmUtilGetUId(k.first));
  std::sort(named.begin(), named.end());
  std::sort(taken.begin(), taken.end());
  EXPECT_EQ(named, taken);

  // Bindings: the registered one is tied to its context again, the registering one is gone.
  BcmSRegCTX *r = regOf(got.registered);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->mFlags.mNeedSyncWithBindId, 0u);
  // The run and the REGISTER waiting for it were the mate's.
  EXPECT_EQ(r->m3rdRegID, 0u);
  EXPECT_EQ(r->mFlags.value & kQalmRegFlagWaitRsp, 0u);
  void *user = nullptr;
  ASSERT_EQ(sipRegGetUserPtr(r->mBindId, &user), sipRtn_OK);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(user), r->mBcsm.mCtxId);
  EXPECT_EQ(regOf(got.registering), nullptr);

  // Subscriptions: the first and third stay in their order; an unconfirmed lone one ends its
  // context.
  BcmSSubsCTX *s = qalmSubsFindCTX("sip:ha-reg@home1.net", kHaClust);
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(s->mSubsCnt, 2u);
  EXPECT_EQ(s->mSubs[0].mSubsId, 0x11u);
  EXPECT_EQ(s->mSubs[1].mSubsId, 0x13u);
  EXPECT_EQ(s->mSubs[2].mSubsId, 0u);
  // Each goes on from the version its watcher last saw.
  EXPECT_EQ(s->mSubs[0].mVersion, 4u);
  EXPECT_EQ(s->mSubs[1].mVersion, 9u);
  EXPECT_EQ(qalmSubsFindCTX("sip:ha-gone@home1.net", kHaClust), nullptr);

  // A second activation of the same cluster only says so.
  LogCapture again;
  bcmHaEventHandler(&ev);
  EXPECT_TRUE(again.has("HA STATUS ALREADY ACTIVE (clustId:1)"));
  EXPECT_FALSE(again.has("@@@"));
}

// A call being ended whose answered leg is still owed this node's BYE (the caller's BYE could not
// be passed on, answered 200, the BYE tried again) passes to the mate at the switch-over, as
// the rest of its state does: the host going standby keeps it, the one going active sends the
// BYE at its next step. A call being ended with no leg answered goes as before, without a word.
TEST_F(QalmHaTest, ACallOwingItsByePassesToTheMateWhichSendsIt) {
  struct Made {
    int32_t owed, unanswered;
  };
  Made *m = static_cast<Made *>(
      mmap(nullptr, sizeof(Made), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(m, MAP_FAILED);
  memset(m, 0, sizeof(*m));
  qtest::ChildResult res = qtest::runInChild([&]() -> int {
    BcmSCallCTX *owed = callAt("ha-owed", BCSM_PIC_T_Disconnect, 200, true);
    BcmSCallCTX *unanswered = callAt("ha-unanswered", BCSM_PIC_T_Disconnect, 180, false);
    if (!owed || !unanswered) return 1;
    *m = Made{bcmUtilGetUId(owed->mBcsm.mCtxId), bcmUtilGetUId(unanswered->mBcsm.mCtxId)};
    // The mate goes standby first (a switch-over asked for): the owed call stays for this host.
    qalmHaAct2Sby(&st);
    if (!used(owed)) return 2;
    if (used(unanswered)) return 3;
    return 0;
  });
  ASSERT_TRUE(res.exited);
  ASSERT_EQ(res.exitCode, 0);
  const Made got = *m;
  munmap(m, sizeof(Made));
  ASSERT_EQ(sipSetHaStatus(mStack->entity(), kHaClust, sipHaStatus_Standby), sipRtn_OK);
  recorded(haStatus_STANDBY);
  // The disconnect point as the process has it: its end step sends the BYE.
  picTbl[BCSM_PIC_T_Disconnect] = callPICFunc[BCSM_PIC_T_Disconnect];
  ASSERT_EQ(uror->mInitBcsm(BCSM_TYPE_call, picTbl), uTrue);
  const size_t from = mark();
  LogCapture log;
  qalmHaSby2Act(&st);
  EXPECT_TRUE(log.has("@@@ CALLs(1) owing a BYE ended here (clustId:1 instId:3)")) << log.text();
  BcmSCallCTX *c = nullptr;
  uint32_t idx = 0;
  ASSERT_EQ(store->mCallMgr->mFind(kHaClust, got.owed, &c, &idx), uTrue);
  EXPECT_NE(store->mCallMgr->mFind(kHaClust, got.unanswered, &c, &idx), uTrue);
  mStack->advanceMs(300);
  const std::vector<std::string> sent = relayedFor(from, "ha-owed");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].rfind("BYE ", 0), 0u) << sent[0];
  EXPECT_TRUE(relayedFor(from, "ha-unanswered").empty());
}

// An abandoned call (the caller's CANCEL passed on, the branches' 487s awaited) writes its
// CANCEL record as its context goes. A switch-over ends it at either host, and the host that
// releases it writes that record once: the one going standby (which still holds the caller's
// CANCEL), else the one taking over from the copy in the segments. Calls at any other point
// write no abandoned call's record there.
TEST_F(QalmHaTest, AnAbandonedCallKeepsItsCancelRecordAcrossASwitchOver) {
  struct Case {
    const char *callId;
    B_bcsmPic pic;
    B_bcsmDir dir;
    bool record;
  } cases[] = {
      {"ha-ab-o", BCSM_PIC_O_Abandon, BCSM_DIR_originate, true},
      {"ha-ab-t", BCSM_PIC_T_Abandon, BCSM_DIR_terminate, true},
      {"ha-ab-alert", BCSM_PIC_T_Alerting, BCSM_DIR_terminate, false},
      {"ha-ab-disc", BCSM_PIC_O_Disconnect, BCSM_DIR_originate, false},
  };
  constexpr size_t kCases = sizeof(cases) / sizeof(cases[0]);
  auto count = [](const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
  };
  auto written = [&](const std::string &text, BcmBcsmId id) {
    return count(text, std::string(STR_BcmBcsmId(id)) + " abandoned: its CANCEL record written");
  };
  // Take-over: the former active host, a child on the same segments, dies with them held.
  std::vector<HeldCall> held;
  for (const Case &c : cases) held.push_back({c.callId, c.pic, c.dir});
  const std::vector<int32_t> got = heldByDeadChild(held);
  ASSERT_EQ(got.size(), kCases);
  ASSERT_EQ(sipSetHaStatus(mStack->entity(), kHaClust, sipHaStatus_Standby), sipRtn_OK);
  recorded(haStatus_STANDBY);
  std::string text;
  {
    LogCapture log;
    qalmHaSby2Act(&st);
    text = log.text();
  }
  for (size_t i = 0; i < kCases; i++) {
    SCOPED_TRACE(cases[i].callId);
    const BcmBcsmId id = bcmUtilMakeBcmBcsmId(BCSM_TYPE_call, kHaClust, kHaInst, got[i]);
    EXPECT_EQ(written(text, id), cases[i].record ? 1u : 0u);
    BcmSCallCTX *c = nullptr;
    uint32_t idx = 0;
    EXPECT_NE(store->mCallMgr->mFind(kHaClust, got[i], &c, &idx), uTrue);
  }
  // The two abandoned calls and the ringing one released by the take-over; the call being ended
  // had its record as its end began.
  EXPECT_EQ(count(text, "send CDR[CANCEL]"), 3u);
  recorded(haStatus_ACTIVE);
  // To standby: this process, active now, releases them.
  {
    std::vector<BcmBcsmId> ids;
    for (const Case &c : cases) {
      BcmSCallCTX *x =
          callAt(std::string(c.callId) + "-2", c.pic, 180, false, false, c.dir);
      ASSERT_NE(x, nullptr) << c.callId;
      ids.push_back(x->mBcsm.mCtxId);
    }
    {
      LogCapture log;
      qalmHaAct2Sby(&st);
      text = log.text();
    }
    for (size_t i = 0; i < kCases; i++)
      EXPECT_EQ(written(text, ids[i]), cases[i].record ? 1u : 0u) << cases[i].callId;
    EXPECT_EQ(count(text, "send CDR[CANCEL]"), 2u);
  }
}

// A call at its direction's disconnect point is being ended by the host that held it, whose end
// writes its closing record: the mate taking it over from the segments, and the host going
// standby releasing it, write none again, originating or terminating.
TEST_F(QalmHaTest, ACallBeingEndedGetsNoSecondClosingRecordAtASwitchOver) {
  const std::vector<HeldCall> cases = {
      {"ha-end-o", BCSM_PIC_O_Disconnect, BCSM_DIR_originate},
      {"ha-end-t", BCSM_PIC_T_Disconnect, BCSM_DIR_terminate},
  };
  auto count = [](const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
  };
  const std::vector<int32_t> got = heldByDeadChild(cases);
  ASSERT_EQ(got.size(), cases.size());
  ASSERT_EQ(sipSetHaStatus(mStack->entity(), kHaClust, sipHaStatus_Standby), sipRtn_OK);
  recorded(haStatus_STANDBY);
  std::string text;
  {
    qtest::LogCapture log;
    qalmHaSby2Act(&st);
    text = log.text();
  }
  for (size_t i = 0; i < cases.size(); i++) {
    BcmSCallCTX *c = nullptr;
    uint32_t idx = 0;
    EXPECT_NE(store->mCallMgr->mFind(kHaClust, got[i], &c, &idx), uTrue) << cases[i].callId;
  }
  EXPECT_EQ(count(text, "send CDR[CANCEL]"), 0u) << text;
  EXPECT_EQ(count(text, "send CDR[STOP]"), 0u) << text;
  recorded(haStatus_ACTIVE);
  for (const HeldCall &k : cases) {
    SCOPED_TRACE(k.callId);
    ASSERT_NE(callAt(std::string(k.callId) + "-2", k.pic, 180, false, false, k.dir), nullptr);
    {
      qtest::LogCapture log;
      qalmHaAct2Sby(&st);
      text = log.text();
    }
    EXPECT_EQ(count(text, "send CDR[CANCEL]"), 0u) << text;
    EXPECT_EQ(count(text, "send CDR[STOP]"), 0u) << text;
    ASSERT_EQ(sipSetHaStatus(mStack->entity(), kHaClust, sipHaStatus_Active), sipRtn_OK);
    recorded(haStatus_ACTIVE);
  }
}

// A host going standby (a planned switch-over) releases a call short of its answer through
// the disconnect point of its direction, as the points work in the process: the caller gets its
// final answer and the call's ATTEMPT is closed by one CANCEL record, at either direction and
// point; nothing closes it again as the context goes. The mate finds the call being ended and
// writes none (AnAbandonedCallKeepsItsCancelRecordAcrossASwitchOver).
TEST_F(QalmHaTest, ARingingCallReleasedGoingStandbyClosesItsAttemptOnce) {
  picTbl[BCSM_PIC_O_Disconnect] = callPICFunc[BCSM_PIC_O_Disconnect];
  picTbl[BCSM_PIC_T_Disconnect] = callPICFunc[BCSM_PIC_T_Disconnect];
  ASSERT_EQ(uror->mInitBcsm(BCSM_TYPE_call, picTbl), uTrue);
  const struct {
    const char *callId;
    B_bcsmPic pic;
    B_bcsmDir dir;
    uint16_t answer;  // what the caller had from this node
  } cases[] = {
      {"ha-sby-o-send", BCSM_PIC_O_SendCall, BCSM_DIR_originate, 0},
      {"ha-sby-o-alert", BCSM_PIC_O_Alerting, BCSM_DIR_originate, 180},
      {"ha-sby-t-send", BCSM_PIC_T_SendCall, BCSM_DIR_terminate, 0},
      {"ha-sby-t-alert", BCSM_PIC_T_Alerting, BCSM_DIR_terminate, 180},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.callId);
    ASSERT_EQ(sipSetHaStatus(mStack->entity(), kHaClust, sipHaStatus_Active), sipRtn_OK);
    recorded(haStatus_ACTIVE);
    BcmSCallCTX *c = callAt(k.callId, k.pic, k.answer, false, false, k.dir);
    ASSERT_NE(c, nullptr);
    qalmUtilSetCurrTime(&c->mCallTime.time[sipCallTimeId_Attempt]);
    const size_t from = mark();
    std::string text;
    {
      LogCapture log;
      qalmHaAct2Sby(&st);
      mStack->advanceMs(500);
      text = log.text();
    }
    auto count = [&text](const std::string &what) {
      size_t n = 0;
      for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
      return n;
    };
    EXPECT_EQ(count("send CDR[CANCEL]"), 1u) << text;
    EXPECT_EQ(count("send CDR[STOP]"), 0u);
    EXPECT_EQ(count("no ATTEMPT written"), 0u);
    // The caller's final answer: the temporary failure's 503.
    const std::vector<std::string> sent = relayedFor(from, k.callId);
    EXPECT_NE(std::find(sent.begin(), sent.end(), "SIP/2.0 503 Service Unavailable"), sent.end())
        << ::testing::PrintToString(sent);
  }
}

TEST_F(QalmHaTest, ABindingReportIsTiedToItsContextRecoveredOrRemoved) {
  struct Case {
    const char *name;
    // How the binding and its context stand when the core reports the binding.
    std::function<void(SipRegBindCtx *, BcmSRegCTX *)> prep;
    bool bindingKept;
    bool sameContext;  // the reported binding is tied to the context it had
    const char *line;
  } cases[] = {
      {"context with the same state", [](SipRegBindCtx *, BcmSRegCTX *) {}, true, true, "NeedSync"},
      {"registered without its context",
       [this](SipRegBindCtx *, BcmSRegCTX *c) {
         store->mRegMgr->mReset(kHaClust, bcmUtilGetUId(c->mBcsm.mCtxId));
       },
       true, false, "Recover OK"},
      {"registered, context in another state",
       [](SipRegBindCtx *, BcmSRegCTX *c) { c->mState = sipRegBindState_Registering; }, false,
       false, "<qalmHaRegBindRecover> : qalmRegAssignNew("},
      {"deregistered without a matching context",
       [](SipRegBindCtx *b, BcmSRegCTX *) { b->bindState = sipRegBindState_Deregistered; }, false,
       false, ":Invalid bind("},
      {"no user value",
       [](SipRegBindCtx *b, BcmSRegCTX *) { sipRegSetUserPtr(b->bindId, nullptr); }, false, false,
       ":Invalid bind("},
  };
  int n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string aor = "sip:ha-rec" + std::to_string(++n) + "@home1.net";
    BcmSRegCTX *ctx =
        binding(aor.c_str(), "sip:x@192.0.2.9", "sip:x" + std::to_string(n) + "@192.0.2.9");
    ASSERT_NE(ctx, nullptr);
    const SipRegBindId id = ctx->mBindId;
    const BcmBcsmId ctxId = ctx->mBcsm.mCtxId;
    ctx->mFlags.mNeedSyncWithBindId = 1;
    SipRegBindCtx *b = nullptr;
    ASSERT_EQ(sipRegFindBindCtx(id, &b), uTrue);
    c.prep(b, ctx);
    LogCapture log;
    qalmHaRegBindRecover(id, sipRegBindEvt_NeedSync);
    EXPECT_TRUE(log.has(c.line)) << log.text();
    SipRegBindCtx *after = nullptr;
    EXPECT_EQ(sipRegFindBindCtx(id, &after) == uTrue, c.bindingKept);
    if (!c.bindingKept) continue;
    void *user = nullptr;
    ASSERT_EQ(sipRegGetUserPtr(id, &user), sipRtn_OK);
    BcmSRegCTX *now = qalmRegFindCTX(reinterpret_cast<uintptr_t>(user), uTrue, uFalse);
    ASSERT_NE(now, nullptr);
    EXPECT_EQ(now->mFlags.mNeedSyncWithBindId, 0u);
    EXPECT_EQ(now->mBindId, id);
    EXPECT_EQ(now->mState, sipRegBindState_Registered);
    if (c.sameContext) {
      EXPECT_EQ(now->mBcsm.mCtxId, ctxId);
    }
  }
}

// The registration table of the cluster holds only a registering binding: the rows come back
// from the database and the registering context goes.
class QalmHaDbTest : public QalmHaTest {
 protected:
  void SetUp() override {
    QalmHaTest::SetUp();
    if (HasFatalFailure()) return;
    resetXdi();
    mSqlite = new XdiSqliteDriver(dir().c_str());
    xdiSqlSetDriver(mSqlite);
    XdiConnScfg &c = gXdiConn.mConnScfg;
    snprintf(c.mUserId, sizeof(c.mUserId), "%s", "QALM");
    snprintf(c.mSysId, sizeof(c.mSysId), "%s", "SYS");
    snprintf(c.mRepName, sizeof(c.mRepName), "%s", "REP1");
    const std::string path = dir() + "/H1.db";
    FILE *f = fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fclose(f);
    snprintf(c.mDbHost[0], sizeof(c.mDbHost[0]), "%s", "H1");
    snprintf(c.mRepHost[0], sizeof(c.mRepHost[0]), "%s", "H1");
    c.mDbPort = 20300;
    gXdiConn.mRepCnt = 1;
    gXdiConn.mIsValid = uTrue;
    ASSERT_EQ(gXdiConn.mEstablishDbConn(uFalse), 1);
    SipCapaInfo capa;
    memset(&capa, 0, sizeof(capa));
    capa.mClustNum = 1;
    capa.mClustIDs[0] = kHaClust;
    capa.mInstID = kHaInst;
    ASSERT_EQ(data.mInitialize(&capa), uTrue);
    var.mRegDataMgr = &data;
    // The window's reads a few rows a step: every case reads across pages.
    qalmHaWindowPageRowsForTest(2);
  }
  void TearDown() override {
    qalmHaWindowPageRowsForTest(0);
    var.mRegDataMgr = nullptr;
    data.mTerminate();
    resetXdi();
    delete mSqlite;
    QalmHaTest::TearDown();
  }
  static void resetXdi() { qalmxditest::resetXdi(); }

  // The database host goes away (its file moved: every call fails as a lost connection) and
  // comes back.
  void dbDown() { ASSERT_EQ(rename((dir() + "/H1.db").c_str(), (dir() + "/H1.away").c_str()), 0); }
  void dbUp() { ASSERT_EQ(rename((dir() + "/H1.away").c_str(), (dir() + "/H1.db").c_str()), 0); }
  // This host is the cluster's standby, as the mate fails.
  void standby() {
    ASSERT_EQ(sipHaSetStandby(kHaClust), sipRtn_OK);
    recorded(haStatus_STANDBY);
  }
  // The mate fails while the database is away: this host takes over and its load waits.
  void takeOverWithDbDown() {
    dbDown();
    ASSERT_NO_FATAL_FAILURE(standby());
    qalmHaSby2Act(&st);
  }
  // The mate fails, the database up: this host takes over and loads at once.
  void takeOver() {
    ASSERT_NO_FATAL_FAILURE(standby());
    qalmHaSby2Act(&st);
  }
  // The database back: time goes by until the first reading serves the binding (at most 10 s)
  // and has read its last page (a page a 100 ms step, fewer than ten pages here).
  void dbUpUntilServed(SipRegBindId id) {
    ASSERT_NO_FATAL_FAILURE(dbUp());
    for (int ms = 0; ms < 10000 && puidOf(id).empty(); ms += 100) mStack->advanceMs(100);
    for (int i = 0; i < 9; i++) mStack->advanceMs(100);
  }
  // Rows that reach the database only after the first reading: moved out of the table into
  // "aside" (where: which rows); asideBack() commits them, as the mate's DBRM would.
  static void setAside(const std::string &where) {
    ASSERT_EQ(sql("CREATE TABLE aside AS SELECT * FROM TBL_REG_BINDING_1 WHERE " + where),
              xdiRtn_SUCCESS);
    ASSERT_EQ(sql("DELETE FROM TBL_REG_BINDING_1 WHERE " + where), xdiRtn_SUCCESS);
  }
  static void asideBack() {
    ASSERT_EQ(sql("INSERT INTO TBL_REG_BINDING_1 SELECT * FROM aside"), xdiRtn_SUCCESS);
  }
  // Time goes by until the cluster's bindings are loaded (at most 30 s); false when they are not.
  bool untilLoaded() {
    for (int ms = 0; ms < 30000 && qalmHaBindLoadPending(kHaClust, nullptr) == uTrue; ms += 100)
      mStack->advanceMs(100);
    return qalmHaBindLoadPending(kHaClust, nullptr) != uTrue;
  }
  // The identity of the context tied to a binding, "" without one.
  static std::string puidOf(SipRegBindId id) {
    void *user = nullptr;
    if (sipRegGetUserPtr(id, &user) != sipRtn_OK) return "";
    BcmSRegCTX *ctx = qalmRegFindCTX(reinterpret_cast<uintptr_t>(user), uTrue, uFalse);
    return ctx == nullptr || ctx->mState != sipRegBindState_Registered ? "" : ctx->mPUID;
  }

  // A registered binding with its row, made at madeSec and last registered at regiSec; with
  // dropped, gone from the registrar and the context table as if the segments never had it. Its
  // id, 0 on failure.
  // With expired, the row's expiry is already past.
  SipRegBindId withRow(const char *aor, const char *contact, long regiSec, bool dropped,
                       long madeSec = 0, bool expired = false) {
    BcmSRegCTX *c = binding(aor, contact, contact);
    EXPECT_NE(c, nullptr);
    if (c == nullptr) return 0;
    SipRegBindCtx *b = nullptr;
    EXPECT_EQ(sipRegFindBindCtx(c->mBindId, &b), uTrue);
    if (b == nullptr) return 0;
    b->timeInfo.initRegiTime.tv_sec = madeSec;
    b->timeInfo.lastRegiTime.tv_sec = regiSec;
    if (expired) {
      bkClockGetTimeOfDay(&b->timeInfo.expireTime);
      b->timeInfo.expireTime.tv_sec -= 10;
    }
    EXPECT_EQ(qalmRegDataInsertBindTbl(c->mBindId), uTrue);
    const SipRegBindId id = c->mBindId;
    if (dropped) drop(id);
    return id;
  }
  // A registered binding the segments hold and the database lacks (the mate went before DBRM
  // applied its row); its id, 0 on failure.
  SipRegBindId rowless(const char *aor, const char *contact) {
    BcmSRegCTX *c = binding(aor, contact, contact);
    EXPECT_NE(c, nullptr);
    if (c == nullptr) return 0;
    TBL_REG_BINDING *row = nullptr;
    EXPECT_NE(qalmRegDataFetchBindTbl(c->mBindId, &row), uTrue);
    return c->mBindId;
  }
  // The take-over's line for one such binding written again.
  static constexpr const char *kOneWrittenAgain =
      "<qalmHaLateLoad> : 1 binding without a row in the database written again, 0 not (it ended "
      "before its row went) (clustId:1 instId:3)";
  // A statement run as it is.
  static XdiRtn sql(const std::string &text) { return xdiAltibaseSQLExecute(XdiString(text.c_str())); }
  // The binding gone from the registrar and the context table; its row stays.
  void drop(SipRegBindId id) {
    SipRegBindCtx *b = nullptr;
    ASSERT_EQ(sipRegFindBindCtx(id, &b), uTrue);
    sipRegRemoveBindCtx(b, uFalse);
    store->mRegMgr->mReset(kHaClust, static_cast<int32_t>(sipRegBindIdSlot(id)));
  }

  XdiSqliteDriver *mSqlite = nullptr;
  QalmRegDataMgr data;
};

// DBRM as a recorder: it takes each row request the row queue sends and answers none (a slow
// database); apply() then applies what it took, in order, as DBRM would.
class QalmHaDbrmTest : public QalmHaDbTest {
 protected:
  struct Sent {
    XdiCmd cmd;
    uint32_t rowId;
    SipRegBindId bindId;  // of the row image; 0 for a delete
  };
  static std::vector<Sent> &sent() {
    static std::vector<Sent> s;
    return s;
  }
  static bool taken(XdiCmd cmd, const XdiTblMeta *, uint8_t, uint32_t rowId, const void *data,
                    int32_t) {
    SipRegBindId id = 0;
    if (data != nullptr && cmd != XDI_CMD_DELETE_SHADOW)
      memcpy(&id, static_cast<const char *>(data) + 16, sizeof(id));
    sent().push_back({cmd, rowId, id});
    return true;
  }
  // From now on the row requests go to the recorder.
  void recordDbrm() {
    uror->mWithDBRM = uTrue;
    xdiShadowKeepSetSendForTest(taken);
  }
  // DBRM applies what it took to the rows of slot (every slot when none is given), in order.
  void apply(const uint32_t *slot = nullptr) {
    const Boolean was = uror->mWithDBRM;
    uror->mWithDBRM = uFalse;
    for (const Sent &s : sent()) {
      if (slot != nullptr && s.rowId != *slot) continue;
      if (s.cmd == XDI_CMD_DELETE_SHADOW)
        ASSERT_EQ(sql("DELETE FROM TBL_REG_BINDING_1 WHERE mRowId = " + std::to_string(s.rowId)),
                  xdiRtn_SUCCESS);
      else
        EXPECT_EQ(qalmRegDataInsertBindTbl(s.bindId), uTrue)
            << "a write of a binding no longer held went: 0x" << std::hex << s.bindId;
    }
    sent().clear();
    uror->mWithDBRM = was;
  }
  static size_t deletesOf(uint32_t slot) {
    size_t n = 0;
    for (const Sent &s : sent()) n += s.cmd == XDI_CMD_DELETE_SHADOW && s.rowId == slot;
    return n;
  }
  void TearDown() override {
    uror->mWithDBRM = uFalse;
    xdiShadowKeepResetForTest();
    xdiShadowKeepSetSendForTest(nullptr);
    sent().clear();
    QalmHaDbTest::TearDown();
  }
};

TEST_F(QalmHaDbTest, WithoutARegisteredBindingTheRowsComeBackFromTheDatabase) {
  // The row of a registration that the replicated table no longer has.
  const SipRegBindId lostId = withRow("sip:ha-db@home1.net", "sip:d@192.0.2.11", 0, true);
  ASSERT_NE(lostId, 0u);
  SipRegBindCtx *b = nullptr;
  // What the table still holds: a registration in progress.
  BcmSRegCTX *g = binding("sip:ha-reging@home1.net", "sip:g@192.0.2.12", "sip:g@192.0.2.12");
  ASSERT_NE(g, nullptr);
  const int32_t gUid = bcmUtilGetUId(g->mBcsm.mCtxId);
  ASSERT_EQ(sipRegFindBindCtx(g->mBindId, &b), uTrue);
  b->bindState = sipRegBindState_Registering;
  g->mState = sipRegBindState_Registering;

  ASSERT_EQ(sipHaSetStandby(kHaClust), sipRtn_OK);
  recorded(haStatus_STANDBY);
  LogCapture log;
  qalmHaSby2Act(&st);
  EXPECT_TRUE(log.has("<loadBindCtx> : Load binding data from DB")) << log.text();
  EXPECT_TRUE(log.has("(clustId:1 instId:3) 1 binding loaded, "));
  EXPECT_FALSE(log.has("LoadBindCtx(1,3) fail"));
  // The row's binding is back in the registrar with a new context tied to it.
  SipRegBindCtx *back = nullptr;
  ASSERT_EQ(sipRegFindBindCtx(lostId, &back), uTrue);
  void *user = nullptr;
  ASSERT_EQ(sipRegGetUserPtr(lostId, &user), sipRtn_OK);
  BcmSRegCTX *ctx = qalmRegFindCTX(reinterpret_cast<uintptr_t>(user), uTrue, uFalse);
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(ctx->mState, sipRegBindState_Registered);
  EXPECT_EQ(std::string(ctx->mPUID), "sip:ha-db@home1.net");
  // The registering one is gone.
  BcmSRegCTX *gone = nullptr;
  uint32_t idx = 0;
  EXPECT_NE(store->mRegMgr->mFind(kHaClust, gUid, &gone, &idx), uTrue);
}

// A take-over from the segments that hold a registered binding takes every row in a slot they
// lack, whatever its registration time says against theirs (no clock is compared): the mate's
// last changes that never reached them. A row the segments had dropped (its delete still on its
// way) is served until a later reading no longer finds it: then its binding ends.
TEST_F(QalmHaDbTest, AfterATakeOverFromTheSegmentsEveryRowTheyLackComesFromTheDatabase) {
  const SipRegBindId old = withRow("sip:ha-old@home1.net", "sip:o@192.0.2.21", 100, true);
  const SipRegBindId kept = withRow("sip:ha-kept@home1.net", "sip:k@192.0.2.22", 200, false);
  const SipRegBindId lost = withRow("sip:ha-lost@home1.net", "sip:l@192.0.2.23", 300, true);
  ASSERT_FALSE(HasFailure());

  ASSERT_EQ(sipHaSetStandby(kHaClust), sipRtn_OK);
  recorded(haStatus_STANDBY);
  {
    LogCapture log;
    qalmHaSby2Act(&st);
    EXPECT_FALSE(log.has("Load binding data from DB")) << log.text();
    EXPECT_TRUE(log.has("<loadBindCtx> : 2 binding taken from the database (its slot empty or "
                        "another binding's in the segments) (clustId:1 instId:3)"))
        << log.text();
  }
  EXPECT_EQ(puidOf(kept), "sip:ha-kept@home1.net");
  EXPECT_EQ(puidOf(lost), "sip:ha-lost@home1.net");
  EXPECT_EQ(puidOf(old), "sip:ha-old@home1.net");
  // The mate's DBRM applies old's delete: the next reading ends it.
  ASSERT_EQ(sql("DELETE FROM TBL_REG_BINDING_1 WHERE aor = 'sip:ha-old@home1.net'"),
            xdiRtn_SUCCESS);
  ASSERT_TRUE(untilLoaded());
  EXPECT_EQ(puidOf(old), "");
  SipRegBindCtx *b = nullptr;
  EXPECT_NE(sipRegFindBindCtx(old, &b), uTrue);
  EXPECT_EQ(puidOf(kept), "sip:ha-kept@home1.net");
  EXPECT_EQ(puidOf(lost), "sip:ha-lost@home1.net");
}

// The mate answered a registration and reported it to the sync server but went before DBRM
// applied its row: the binding the segments hold gets its row again at the take-over, once; a
// binding whose row is there is not written again.
TEST_F(QalmHaDbTest, ATakeOverWritesTheRowOfAHeldBindingTheDatabaseLacks) {
  const SipRegBindId withItsRow = withRow("sip:ha-row@home1.net", "sip:r@192.0.2.41", 100, false);
  const SipRegBindId id = rowless("sip:ha-norow@home1.net", "sip:n@192.0.2.42");
  ASSERT_NE(id, 0u);

  ASSERT_NO_FATAL_FAILURE(standby());
  LogCapture log;
  qalmHaSby2Act(&st);
  ASSERT_TRUE(untilLoaded());
  EXPECT_FALSE(log.has("Load binding data from DB")) << log.text();
  EXPECT_EQ(log.count(kOneWrittenAgain), 1u) << log.text();
  TBL_REG_BINDING *row = nullptr;
  ASSERT_EQ(qalmRegDataFetchBindTbl(id, &row), uTrue);
  ASSERT_NE(row, nullptr);
  EXPECT_STREQ(row->aor, "sip:ha-norow@home1.net");
  EXPECT_EQ(qalmRegDataFetchBindTbl(withItsRow, &row), uTrue);
}

// The same take-over when the timer of the window's next read cannot be set: the window ends
// at its first read (what was read is served, the writes let go), and the binding written
// again is still counted, once, as its write goes.
TEST_F(QalmHaDbTest, ATakeOverWhoseWindowEndsAtOnceStillCountsTheRowWrittenAgain) {
  const SipRegBindId id = rowless("sip:ha-norow2@home1.net", "sip:n@192.0.2.44");
  ASSERT_NE(id, 0u);

  ASSERT_NO_FATAL_FAILURE(standby());
  BkWorld *const world = g_BkTTmWorld;
  g_BkTTmWorld = nullptr;
  LogCapture log;
  qalmHaSby2Act(&st);
  g_BkTTmWorld = world;
  EXPECT_EQ(qalmHaBindLoadPending(kHaClust, nullptr), uFalse);
  EXPECT_FALSE(xdiShadowKeepHeld(kHaClust));
  TBL_REG_BINDING *row = nullptr;
  ASSERT_EQ(qalmRegDataFetchBindTbl(id, &row), uTrue);
  EXPECT_EQ(log.count(kOneWrittenAgain), 1u) << log.text();
  qalmHaWindowResetForTest();
}

// The segments hold a binding whose slot the database gives another binding, one made before
// it by the clocks (the mate's clock stepped back): the row is the mate's later binding of the
// slot (the mate gives a slot again only after its binding there ended), so the take-over serves
// it, ends the held one, and writes nothing over that row.
TEST_F(QalmHaDbTest, ATakeOverFromTheSegmentsServesTheRowInASlotTheyHoldWithAnotherBinding) {
  BcmSRegCTX *c = binding("sip:ha-held@home1.net", "sip:h@192.0.2.43", "sip:h@192.0.2.43");
  ASSERT_NE(c, nullptr);
  const SipRegBindId held = c->mBindId;
  // A row of the database only, moved into the held binding's slot under another id.
  const SipRegBindId other = withRow("sip:ha-other@home1.net", "sip:o@192.0.2.44", 200, true);
  ASSERT_NE(other, 0u);
  const SipRegBindId moved = held ^ (uint64_t{1} << 32);
  ASSERT_EQ(sql("UPDATE TBL_REG_BINDING_1 SET bindId = " + std::to_string(moved) +
                ", mRowId = " + std::to_string(sipRegBindIdSlot(held)) +
                " WHERE aor = 'sip:ha-other@home1.net'"),
            xdiRtn_SUCCESS);
  ASSERT_EQ(sipHaSetStandby(kHaClust), sipRtn_OK);
  recorded(haStatus_STANDBY);
  LogCapture log;
  qalmHaSby2Act(&st);
  ASSERT_TRUE(untilLoaded());
  EXPECT_FALSE(log.has("without a row in the database written again")) << log.text();
  SipRegBindCtx *b = nullptr;
  ASSERT_EQ(sipRegFindBindCtx(moved, &b), uTrue);
  EXPECT_STREQ(b->aor, "sip:ha-other@home1.net");
  EXPECT_EQ(puidOf(moved), "sip:ha-other@home1.net");
  SipRegAor2Bind binds;
  memset(&binds, 0, sizeof(binds));
  EXPECT_NE(sipRegFindBindingByAor("sip:ha-held@home1.net", kHaClust, &binds), sipRtn_OK);
  TBL_REG_BINDING *row = nullptr;
  ASSERT_EQ(qalmRegDataFetchBindTbl(moved, &row), uTrue);
  EXPECT_STREQ(row->aor, "sip:ha-other@home1.net");
  EXPECT_NE(qalmRegDataFetchBindTbl(held, &row), uTrue);
}

// A take-over whose read of the database fails does not serve as if the database were empty:
// it says the cluster's bindings are still to come (new registrations are refused meanwhile),
// tries again with a growing wait, and once the database answers, the rows come back into
// service, each with its context, findable by its identity.
TEST_F(QalmHaDbTest, ATakeOverWhileTheDatabaseIsDownLoadsItsBindingsOnceItAnswers) {
  const SipRegBindId lostId = withRow("sip:ha-late@home1.net", "sip:l@192.0.2.31", 0, true);
  ASSERT_NE(lostId, 0u);
  SipRegBindCtx *b = nullptr;
  dbDown();

  ASSERT_EQ(sipHaSetStandby(kHaClust), sipRtn_OK);
  recorded(haStatus_STANDBY);
  {
    LogCapture log;
    qalmHaSby2Act(&st);
    EXPECT_TRUE(log.has("<loadBindCtx> : LoadBindCtx(1,3) fail")) << log.text();
    EXPECT_TRUE(log.has("<loadBindCtx> : bindings of (clustId:1 instId:3) not read from DB"));
  }
  EXPECT_EQ(stackStatus(), sipHaStatus_Active);
  uint32_t retryAfter = 0;
  EXPECT_EQ(qalmHaBindLoadPending(kHaClust, &retryAfter), uTrue);
  EXPECT_EQ(retryAfter, 2u);
  EXPECT_NE(sipRegFindBindCtx(lostId, &b), uTrue);
  // Still down at the first try: the next waits longer.
  mStack->advanceMs(1100);
  EXPECT_EQ(qalmHaBindLoadPending(kHaClust, &retryAfter), uTrue);
  EXPECT_EQ(retryAfter, 3u);
  dbUp();
  LogCapture log;
  ASSERT_TRUE(untilLoaded());
  EXPECT_TRUE(log.has("<qalmHaLateLoad> : 1 binding loaded from DB at try ")) << log.text();
  ASSERT_EQ(sipRegFindBindCtx(lostId, &b), uTrue);
  EXPECT_EQ(b->bindState, sipRegBindState_Registered);
  EXPECT_EQ(puidOf(lostId), "sip:ha-late@home1.net");
  SipRegAor2Bind binds;
  memset(&binds, 0, sizeof(binds));
  ASSERT_EQ(sipRegFindBindingByAor("sip:ha-late@home1.net", kHaClust, &binds), sipRtn_OK);
  EXPECT_EQ(binds.mBindCnt, 1u);
}

// A late load that finds part of the rows: the mate's DBRM commits one more after the first
// read. The cluster reads the rows again, a second apart, until its reads have found them
// unchanged for 10 s (one line for each read that found rows), and refuses new bindings until
// then: a slot whose row is still to come goes to no new binding. Afterwards every row is served and a new binding replaces no
// stored row.
TEST_F(QalmHaDbTest, ALateLoadReadsAgainUntilNothingNewAndNoNewBindingTakesAStoredRow) {
  const SipRegBindId first = withRow("sip:ha-first@home1.net", "sip:f@192.0.2.51", 0, true);
  const SipRegBindId later = withRow("sip:ha-later@home1.net", "sip:l@192.0.2.52", 0, true);
  ASSERT_FALSE(HasFailure());
  // later's row reaches the database only after the first read.
  ASSERT_NO_FATAL_FAILURE(setAside("aor = 'sip:ha-later@home1.net'"));
  ASSERT_NO_FATAL_FAILURE(takeOverWithDbDown());
  {
    LogCapture log;
    ASSERT_NO_FATAL_FAILURE(dbUpUntilServed(first));
    EXPECT_TRUE(log.has("<qalmHaLateLoad> : 1 binding loaded from DB at try ")) << log.text();
  }
  EXPECT_EQ(puidOf(first), "sip:ha-first@home1.net");
  EXPECT_EQ(puidOf(later), "");
  uint32_t retryAfter = 0;
  EXPECT_EQ(qalmHaBindLoadPending(kHaClust, &retryAfter), uTrue);  // new bindings refused
  EXPECT_EQ(retryAfter, 2u);
  ASSERT_NO_FATAL_FAILURE(asideBack());
  LogCapture log;
  ASSERT_TRUE(untilLoaded());
  EXPECT_EQ(log.count("<qalmHaLateLoad> : 1 binding more loaded from DB at read 2 "), 1u)
      << log.text();
  // Reads 1.1 s apart (a wait and two pages): the tenth after the change is the first to start
  // 10 s after it ended.
  EXPECT_EQ(log.count("<qalmHaLateLoad> : read 12 from DB: rows unchanged for 10 s (10 reads): "
                      "new bindings served, row writes let go (clustId:1 instId:3)"),
            1u);
  EXPECT_EQ(log.count("<qalmHaLateLoad> :"), 2u);
  EXPECT_EQ(puidOf(later), "sip:ha-later@home1.net");
  // New bindings now, each with its row: none takes the slot of a stored row.
  for (int i = 0; i < 4; i++) {
    const std::string aor = "sip:ha-new" + std::to_string(i) + "@home1.net";
    BcmSRegCTX *c = binding(aor.c_str(), "sip:n@192.0.2.53", "sip:n@192.0.2.53");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(qalmRegDataInsertBindTbl(c->mBindId), uTrue);
  }
  TBL_REG_BINDING *row = nullptr;
  for (const auto &r : {std::make_pair(first, "sip:ha-first@home1.net"),
                        std::make_pair(later, "sip:ha-later@home1.net")}) {
    ASSERT_EQ(qalmRegDataFetchBindTbl(r.first, &row), uTrue) << r.second;
    EXPECT_STREQ(row->aor, r.second);
  }
}

// The mate's DBRM is still behind when the take-over's own read succeeds (the drain's wait ran
// out): whichever way the take-over loaded (the whole table, or the segments and the rows newer
// than them), the rows are read again until they have been unchanged for 10 s, new bindings
// refused meanwhile; a row that lands after 9 quiet seconds is still served.
class QalmHaWindowTest : public QalmHaDbTest, public ::testing::WithParamInterface<bool> {};

TEST_P(QalmHaWindowTest, ARowLandingAfterASuccessfulLoadIsServedAndNewBindingsWaitForIt) {
  const bool fromSegments = GetParam();
  const SipRegBindId kept =
      withRow("sip:ha-w-kept@home1.net", "sip:k@192.0.2.81", 100, !fromSegments);
  const SipRegBindId late = withRow("sip:ha-w-late@home1.net", "sip:l@192.0.2.82", 200, true);
  ASSERT_FALSE(HasFailure());
  ASSERT_NO_FATAL_FAILURE(setAside("aor = 'sip:ha-w-late@home1.net'"));
  {
    LogCapture log;
    ASSERT_NO_FATAL_FAILURE(takeOver());
    EXPECT_EQ(log.has("Load binding data from DB"), !fromSegments) << log.text();
    EXPECT_TRUE(log.has("<loadBindCtx> : rows of (clustId:1 instId:3) read again until unchanged "
                        "for 10 s (90 s at most)"))
        << log.text();
  }
  EXPECT_EQ(puidOf(kept), "sip:ha-w-kept@home1.net");
  EXPECT_EQ(puidOf(late), "");
  for (int i = 0; i < 90; i++) mStack->advanceMs(100);
  uint32_t retryAfter = 0;
  ASSERT_EQ(qalmHaBindLoadPending(kHaClust, &retryAfter), uTrue);  // new bindings refused
  EXPECT_EQ(retryAfter, 2u);
  ASSERT_NO_FATAL_FAILURE(asideBack());
  LogCapture log;
  ASSERT_TRUE(untilLoaded());
  EXPECT_EQ(log.count("<qalmHaLateLoad> : 1 binding more loaded from DB at read "), 1u)
      << log.text();
  EXPECT_EQ(log.count("from DB: rows unchanged for 10 s (10 reads): new bindings served"), 1u);
  EXPECT_EQ(puidOf(late), "sip:ha-w-late@home1.net");
  EXPECT_EQ(puidOf(kept), "sip:ha-w-kept@home1.net");
}

INSTANTIATE_TEST_SUITE_P(Loads, QalmHaWindowTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &i) {
                           return std::string(i.param ? "FromTheSegments" : "FromTheDatabase");
                         });

// A start from an empty table is no take-over: no mate was active whose DBRM may still commit,
// so a start whose read of the database succeeds serves at once. A standby becoming active
// (alone or beside its mate) opens the window, and so do segments that hold bindings whatever
// the old status says: a process restarted while its mate died finds the mate's bindings there,
// whose rows the mate's DBRM may still commit.
TEST_F(QalmHaDbTest, OnlyAStandbyBecomingActiveReadsTheRowsAgain) {
  const struct {
    HaStatus old, cur;
    bool fromSegments, window;
  } rows[] = {
      {haStatus_UNKNOWN, haStatus_ACTIVE, false, false},
      {haStatus_UNKNOWN, haStatus_ACT_ALONE, false, false},
      {haStatus_UNKNOWN, haStatus_ACTIVE, true, true},
      {haStatus_UNKNOWN, haStatus_ACT_ALONE, true, true},
      {haStatus_STANDBY, haStatus_ACTIVE, false, true},
      {haStatus_SBY_ALONE, haStatus_ACT_ALONE, false, true},
      {haStatus_STANDBY, haStatus_ACT_ALONE, true, true},
  };
  int n = 0;
  for (const auto &r : rows) {
    SCOPED_TRACE(testing::Message() << "row " << n);
    const std::string aor = "sip:ha-start" + std::to_string(n) + "@home1.net";
    const std::string contact = "sip:s@192.0.2." + std::to_string(90 + n);
    const SipRegBindId id = withRow(aor.c_str(), contact.c_str(), 100 + n, !r.fromSegments);
    ASSERT_FALSE(HasFailure());
    if (r.fromSegments) {
      ASSERT_EQ(sql("DELETE FROM TBL_REG_BINDING_1"), xdiRtn_SUCCESS);
    }
    st.mOldStatus = r.old;
    st.mCurStatus = r.cur;
    LogCapture log;
    ASSERT_NO_FATAL_FAILURE(takeOver());
    EXPECT_EQ(qalmHaBindLoadPending(kHaClust, nullptr) == uTrue, r.window) << log.text();
    EXPECT_EQ(log.has("read again until unchanged"), r.window) << log.text();
    EXPECT_EQ(puidOf(id), aor);
    qalmHaWindowResetForTest();
    // The next row starts from empty segments and table.
    ASSERT_NO_FATAL_FAILURE(drop(id));
    ASSERT_EQ(sql("DELETE FROM TBL_REG_BINDING_1"), xdiRtn_SUCCESS);
    n++;
  }
}

// The window ends 90 s after its first read whatever the reads do: rows that never stop
// changing (one refreshed before every read), a database that stops answering after the
// take-over's read, or after a late load's first read; one line says so, and new bindings are
// served afterwards.
TEST_F(QalmHaDbTest, TheWindowEndsAtItsCeilingWhateverTheReadsDo) {
  enum class Reads { kChanging, kGoneAfterLoad, kGoneAfterLateLoad };
  int n = 0;
  for (Reads r : {Reads::kChanging, Reads::kGoneAfterLoad, Reads::kGoneAfterLateLoad}) {
    SCOPED_TRACE(static_cast<int>(r));
    const std::string aor = "sip:ha-c" + std::to_string(n) + "@home1.net";
    const SipRegBindId id = withRow(aor.c_str(), "sip:c@192.0.2.83", 100 + n, true);
    ASSERT_NE(id, 0u);
    n++;
    if (r == Reads::kGoneAfterLateLoad) {
      ASSERT_NO_FATAL_FAILURE(takeOverWithDbDown());
      ASSERT_NO_FATAL_FAILURE(dbUpUntilServed(id));
    } else {
      ASSERT_NO_FATAL_FAILURE(takeOver());
    }
    ASSERT_EQ(puidOf(id), aor);
    if (r != Reads::kChanging) {
      ASSERT_NO_FATAL_FAILURE(dbDown());
    }
    LogCapture log;
    int s = 0;
    for (; s < 180 && qalmHaBindLoadPending(kHaClust, nullptr) == uTrue; s++) {
      if (r == Reads::kChanging) {
        ASSERT_EQ(sql("UPDATE TBL_REG_BINDING_1 SET cseq = " + std::to_string(s + 10)),
                  xdiRtn_SUCCESS);
      }
      for (int i = 0; i < 10; i++) mStack->advanceMs(100);
    }
    EXPECT_GE(s, 88);
    EXPECT_LE(s, 92);
    EXPECT_EQ(log.count("from DB: rows still changing or not read at the window's end (90 s): new "
                        "bindings served, row writes let go (clustId:1 instId:3)"),
              1u)
        << log.text();
    EXPECT_EQ(log.count("rows unchanged for"), 0u);
    if (r != Reads::kChanging) {
      ASSERT_NO_FATAL_FAILURE(dbUp());
      xdiChgDbHost(0);
      ASSERT_EQ(xdiAltibaseReconnect(uFalse), xdiRtn_SUCCESS);
    }
    qalmHaWindowResetForTest();
  }
}

// A timer for the next read that cannot be set: once the take-over's read succeeded, nothing
// would end the window, which ends at once (what was read is served); before any read
// succeeded, nothing is loaded, so the window stays (new bindings refused 503) and the timer is
// set again at the next tick, after which the rows are loaded as usual. One line each.
TEST_F(QalmHaDbTest, ATimerThatCannotBeSetEndsOnlyAWindowWhoseRowsWereRead) {
  for (const bool dbDownFirst : {false, true}) {
    SCOPED_TRACE(dbDownFirst);
    const std::string aor = std::string("sip:ha-tm") + (dbDownFirst ? "1" : "0") + "@home1.net";
    const SipRegBindId id = withRow(aor.c_str(), "sip:t@192.0.2.84", 100, true);
    ASSERT_NE(id, 0u);
    if (dbDownFirst) {
      ASSERT_NO_FATAL_FAILURE(dbDown());
    }
    BkWorld *const world = g_BkTTmWorld;
    g_BkTTmWorld = nullptr;
    LogCapture log;
    ASSERT_EQ(sipHaSetStandby(kHaClust), sipRtn_OK);
    recorded(haStatus_STANDBY);
    qalmHaSby2Act(&st);
    qalmHaWindowTick();  // still no timer: no second line
    g_BkTTmWorld = world;
    EXPECT_EQ(log.count("bkTTmSet(1000) fail. err("), 1u) << log.text();
    if (!dbDownFirst) {
      EXPECT_EQ(qalmHaBindLoadPending(kHaClust, nullptr), uFalse);
      EXPECT_TRUE(log.has("rows of (clustId:1 instId:3) not read again: new bindings served, row "
                          "writes let go"))
          << log.text();
      EXPECT_FALSE(xdiShadowKeepHeld(kHaClust));
      EXPECT_EQ(puidOf(id), aor);
    } else {
      EXPECT_EQ(qalmHaBindLoadPending(kHaClust, nullptr), uTrue);
      EXPECT_TRUE(log.has("rows of (clustId:1 instId:3) not loaded: new bindings answered 503, "
                          "timer set again each second"))
          << log.text();
      EXPECT_TRUE(xdiShadowKeepHeld(kHaClust));
      LogCapture again;
      qalmHaWindowTick();
      EXPECT_TRUE(again.has("<qalmHaLateLoad> : timer of (clustId:1 instId:3) set again after 2 "
                            "failed tries"))
          << again.text();
      ASSERT_NO_FATAL_FAILURE(dbUp());
      ASSERT_TRUE(untilLoaded());
      EXPECT_EQ(puidOf(id), aor);
    }
    recorded(haStatus_ACTIVE);
    qalmHaAct2Sby(&st);
    qalmHaWindowResetForTest();
  }
}

// The quiet period is time, and the ceiling is checked at every page: rows of other bindings
// (de-registered, read but never served) make each read take long, a page a 100 ms tick. Rows
// that stay still end the window once a read that starts 10 s after the take-over's found them
// unchanged (its third), not after ten such reads (past the ceiling); rows that keep changing
// end it at its ceiling, 90 s after the first read, not at the end of the read under way then.
TEST_F(QalmHaDbTest, TheWindowEndsByTimeHoweverLongAReadTakes) {
  const struct {
    int rows;        // read a page (one row) a tick besides the binding's
    bool changing;   // a row changed every 5 s
    int endFromMs, endToMs;  // when the window ends, after the take-over's read
    const char *line;
  } cases[] = {
      {80, false, 10000, 20000, "<qalmHaLateLoad> : read 3 from DB: rows unchanged for "},
      {600, true, 90000, 90200, "from DB: rows still changing or not read at the window's end "
                               "(90 s): new bindings served, row writes let go (clustId:1 "
                               "instId:3)"},
  };
  qalmHaWindowPageRowsForTest(1);
  int n = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.rows);
    const std::string aor = "sip:ha-long" + std::to_string(n++) + "@home1.net";
    const SipRegBindId id = withRow(aor.c_str(), "sip:g@192.0.2.85", 100, true);
    ASSERT_NE(id, 0u);
    ASSERT_EQ(sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                  std::to_string(c.rows) +
                  ") INSERT INTO TBL_REG_BINDING_1 SELECT VCID, 1000 + i, instId, bindId - bindId "
                  "% 4294967296 + 1000 + i, canContact, aor || i, contact, contactInfoFlag, "
                  "fromUri, sipCallId, cseq, uaInfo, prid, defaultRegiExpires, minRegiExpires, "
                  "maxRegiExpires, timeInfo, qval, expires, " +
                  std::to_string(sipRegBindState_Deregistered) +
                  ", userPtr, deRegRsn, flags, assocUriList, pathList, multiAuthInfo, nonce, "
                  "nonceCnt, opaque, ccfUri, ecfUri FROM TBL_REG_BINDING_1, n WHERE aor = '" +
                  aor + "'"),
              xdiRtn_SUCCESS);
    LogCapture log;
    ASSERT_NO_FATAL_FAILURE(takeOver());
    ASSERT_EQ(puidOf(id), aor);
    int ms = 0;
    for (; ms < 200000 && qalmHaBindLoadPending(kHaClust, nullptr) == uTrue; ms += 100) {
      if (c.changing && ms % 5000 == 0) {
        ASSERT_EQ(sql("UPDATE TBL_REG_BINDING_1 SET cseq = " + std::to_string(ms / 100 + 1) +
                      " WHERE mRowId = 1001"),
                  xdiRtn_SUCCESS);
      }
      mStack->advanceMs(100);
    }
    EXPECT_GE(ms, c.endFromMs) << log.text();
    EXPECT_LE(ms, c.endToMs) << log.text();
    EXPECT_EQ(log.count(c.line), 1u) << log.text();
    EXPECT_EQ(puidOf(id), aor);
    qalmHaWindowResetForTest();
    ASSERT_NO_FATAL_FAILURE(drop(id));
    ASSERT_EQ(sql("DELETE FROM TBL_REG_BINDING_1"), xdiRtn_SUCCESS);
  }
}

// Between two readings the mate's DBRM removes a binding that the first reading loaded and
// gives its slot to a binding made later: the next reading serves the later one in place of the
// removed, whether its id differs or is the same (the slot given again within the same second),
// and whatever its creation time says (the mate's clock stepped back: made "before" the held
// one).
TEST_F(QalmHaDbTest, AReadingAgainTakesASlotTheMateGaveToALaterBinding) {
  struct Slot {
    const char *held, *row;
    bool sameId;   // the row's id is the held binding's
    long rowMade;  // the held binding is made at 100 s
    bool taken;    // the row's binding is served in place of the held one
  } slots[] = {
      {"sip:ha-x1@home1.net", "sip:ha-y1@home1.net", false, 200, true},
      {"sip:ha-x2@home1.net", "sip:ha-y2@home1.net", true, 200, true},
      {"sip:ha-x3@home1.net", "sip:ha-w3@home1.net", false, 50, true},
  };
  SipRegBindId held[3], rows[3];
  for (int i = 0; i < 3; i++)
    held[i] = withRow(slots[i].held, "sip:x@192.0.2.61", 100, false, 100);
  for (int i = 0; i < 3; i++)
    rows[i] = withRow(slots[i].row, "sip:y@192.0.2.62", slots[i].rowMade, false, slots[i].rowMade);
  for (int i = 0; i < 3; i++) {
    drop(held[i]);
    drop(rows[i]);
  }
  ASSERT_FALSE(HasFailure());
  // The later rows reach the database only after the first reading, in the held ones' slots.
  ASSERT_NO_FATAL_FAILURE(setAside("aor LIKE 'sip:ha-y%' OR aor LIKE 'sip:ha-w%'"));
  for (int i = 0; i < 3; i++) {
    const SipRegBindId id = slots[i].sameId ? held[i] : held[i] ^ (uint64_t{1} << 32);
    ASSERT_EQ(sql("UPDATE aside SET bindId = " + std::to_string(id) +
                  ", mRowId = " + std::to_string(sipRegBindIdSlot(held[i])) + " WHERE aor = '" +
                  slots[i].row + "'"),
              xdiRtn_SUCCESS);
    rows[i] = id;
  }
  ASSERT_NO_FATAL_FAILURE(takeOverWithDbDown());
  ASSERT_NO_FATAL_FAILURE(dbUpUntilServed(held[0]));
  for (int i = 0; i < 3; i++) EXPECT_EQ(puidOf(held[i]), slots[i].held);
  // The mate's DBRM: each held binding's row goes, the later row comes in its slot.
  for (const Slot &s : slots)
    ASSERT_EQ(sql(std::string("DELETE FROM TBL_REG_BINDING_1 WHERE aor = '") + s.held + "'"),
              xdiRtn_SUCCESS);
  ASSERT_NO_FATAL_FAILURE(asideBack());
  LogCapture log;
  ASSERT_TRUE(untilLoaded());
  EXPECT_EQ(log.count("<qalmHaLateLoad> : 3 binding more loaded from DB at read 2 "), 1u)
      << log.text();
  for (int i = 0; i < 3; i++) {
    SCOPED_TRACE(slots[i].row);
    if (slots[i].taken) {
      EXPECT_EQ(puidOf(rows[i]), slots[i].row);
      SipRegAor2Bind binds;
      memset(&binds, 0, sizeof(binds));
      EXPECT_NE(sipRegFindBindingByAor(slots[i].held, kHaClust, &binds), sipRtn_OK);
    } else {
      EXPECT_EQ(puidOf(held[i]), slots[i].held);
    }
  }
  SipRegBindCtx *b = nullptr;
  EXPECT_NE(sipRegFindBindCtx(held[0], &b), uTrue);
  // The rows stay as the mate left them.
  TBL_REG_BINDING *row = nullptr;
  for (int i = 0; i < 3; i++) {
    ASSERT_EQ(qalmRegDataFetchBindTbl(rows[i], &row), uTrue);
    EXPECT_STREQ(row->aor, slots[i].row);
  }
}

// While the cluster's bindings are still to come, a call of a user without a binding here (to or
// from it) is refused 503, never routed as to or from an unregistered user: its binding may be
// among those to come. One line for the first, then counts; served as before once loaded.
TEST_F(QalmHaDbTest, ACallOfAUserNotYetLoadedIsRefused503) {
  ASSERT_NO_FATAL_FAILURE(takeOverWithDbDown());
  for (B_bcsmDir dir : {BCSM_DIR_originate, BCSM_DIR_terminate}) {
    SCOPED_TRACE(dir);
    LogCapture log;
    BcmSCallCTX *a = callAt("ha-load-a" + std::to_string(dir), BCSM_PIC_T_Null, 0, false, false, dir);
    BcmSCallCTX *b = callAt("ha-load-b" + std::to_string(dir), BCSM_PIC_T_Null, 0, false, false, dir);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(qalmCallBindingsLoading(a), uTrue);
    EXPECT_EQ(qalmCallBindingsLoading(b), uTrue);
    EXPECT_EQ(log.count("not yet loaded: bindings of its cluster still read from DB. 503"),
              dir == BCSM_DIR_originate ? 1u : 0u)
        << log.text();
    qalmCallReleaseCTX(a);
    qalmCallReleaseCTX(b);
  }
  dbUp();
  ASSERT_TRUE(untilLoaded());
  BcmSCallCTX *c = callAt("ha-loaded", BCSM_PIC_T_Null, 0, false);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(qalmCallBindingsLoading(c), uFalse);
}

int64_t gHaOutageNow = 0;
int64_t haOutageNow() { return gHaOutageNow; }

// While a take-over's bindings are still to come, every new binding is refused (503 with the
// wait, its binding gone); a burst of refusals writes a bounded number of operator lines: the
// first refusal's, a summary every 10 s while they go on, one when they end.
TEST_F(QalmHaDbTest, ABurstOfNewBindingsRefusedWhileLoadingWritesBoundedLines) {
  ASSERT_NO_FATAL_FAILURE(takeOverWithDbDown());
  ASSERT_EQ(qalmHaBindLoadPending(kHaClust, nullptr), uTrue);
  gHaOutageNow = int64_t{1} << 50;  // past any outage an earlier case left
  uOutageSetClockForTest(haOutageNow);
  uOutageTick(gHaOutageNow);
  {
    // The application's lines: the registrar core's own, of bindings made here without a
    // REGISTER to answer, are not the refusal's.
    LogCapture log(ulog::WARN | ulog::MIN | ulog::MAJ | ulog::CRIT);
    g_procMask = ulog::APP;
    for (int i = 0; i < 300; i++) {  // 30 s at 10 a second
      SipRegBindCtx *b = nullptr;
      ASSERT_EQ(sipRegGetBindCtx(kHaClust, reg->mInstId, &b), uTrue);
      const SipRegBindId id = b->bindId;
      qalmRegEvtRecvFn(id, sipRegBindEvt_Registering, 0, nullptr, nullptr, 0);
      ASSERT_NE(sipRegFindBindCtx(id, &b), uTrue) << i;
      gHaOutageNow += 100;
    }
    gHaOutageNow += 10000;
    uOutageTick(gHaOutageNow);
    EXPECT_EQ(log.count(") refused: bindings not yet loaded from DB, retry after "), 1u)
        << log.text();
    EXPECT_EQ(log.count("new bindings refused: bindings not yet loaded from DB: going on for"), 2u);
    EXPECT_EQ(log.count("new bindings refused: bindings not yet loaded from DB: over after 29 s: "
                        "299 more after the first line"),
              1u);
    EXPECT_LE(std::count(log.text().begin(), log.text().end(), '\n'), 4) << log.text();
  }
  uOutageSetClockForTest(nullptr);
  dbUp();
  ASSERT_TRUE(untilLoaded());
}

// Rows the re-read must not bring back: a binding that de-registers here after the first read
// (its slot freed at once, its row's delete still waiting in the row queue or given up there)
// and a row whose binding has expired. Neither is served, nor counts as a read that found
// something new (which would keep new bindings refused).
struct ReReadCase {
  const char *name;
  bool expired;  // else de-registered here after the first read
  bool givenUp;  // its delete no longer in the row queue
};
void PrintTo(const ReReadCase &c, std::ostream *os) { *os << c.name; }
class QalmHaReReadTest : public QalmHaDbTest, public ::testing::WithParamInterface<ReReadCase> {
 protected:
  void TearDown() override {
    uror->mWithDBRM = uFalse;
    xdiShadowKeepResetForTest();
    xdiShadowKeepSetSendForTest(nullptr);
    QalmHaDbTest::TearDown();
  }
  // DBRM takes the row requests and never answers them.
  static bool unanswered(XdiCmd, const XdiTblMeta *, uint8_t, uint32_t, const void *, int32_t) {
    return true;
  }
  // The binding de-registers here: its row's delete goes to the row queue, its slot and its
  // context are freed at once.
  void deregisterHere(SipRegBindId id, bool givenUp) {
    uror->mWithDBRM = uTrue;
    xdiShadowKeepSetSendForTest(unanswered);
    ASSERT_EQ(qalmRegDataDeleteBindTbl(id), uTrue);
    ASSERT_EQ(xdiShadowKeptCount(), 1u);
    if (givenUp) xdiShadowKeepResetForTest();
    drop(id);
  }
};

TEST_P(QalmHaReReadTest, NoBindingEndedHereOrExpiredComesBack) {
  const ReReadCase &c = GetParam();
  const SipRegBindId ended = withRow("sip:ha-ended@home1.net", "sip:e@192.0.2.61", 0, true, 0,
                                     c.expired);
  const SipRegBindId live = withRow("sip:ha-live@home1.net", "sip:v@192.0.2.62", 0, true);
  ASSERT_FALSE(HasFailure());
  ASSERT_NO_FATAL_FAILURE(takeOverWithDbDown());
  ASSERT_NO_FATAL_FAILURE(dbUpUntilServed(live));
  ASSERT_EQ(puidOf(live), "sip:ha-live@home1.net");
  if (!c.expired) {
    ASSERT_EQ(puidOf(ended), "sip:ha-ended@home1.net");
    deregisterHere(ended, c.givenUp);
    ASSERT_FALSE(HasFatalFailure());
  }
  LogCapture log;
  ASSERT_TRUE(untilLoaded());
  EXPECT_EQ(log.count("<qalmHaLateLoad> : read 11 from DB: rows unchanged for 10 s (10 reads): new "
                      "bindings served, row writes let go (clustId:1 instId:3)"),
            1u)
      << log.text();
  SipRegBindCtx *b = nullptr;
  EXPECT_NE(sipRegFindBindCtx(ended, &b), uTrue);
  EXPECT_EQ(puidOf(ended), "");
  EXPECT_EQ(puidOf(live), "sip:ha-live@home1.net");
}

INSTANTIATE_TEST_SUITE_P(
    Rows, QalmHaReReadTest,
    ::testing::Values(ReReadCase{"DeregisteredItsDeleteWaiting", false, false},
                      ReReadCase{"DeregisteredItsDeleteGivenUp", false, true},
                      ReReadCase{"Expired", true, false}),
    [](const ::testing::TestParamInfo<ReReadCase> &i) { return std::string(i.param.name); });

// A binding the segments hold whose row the mate's DBRM changes after a reading found it: the
// row deleted (the user de-registered at the mate) or refreshed. The mate's change is later than
// what the segments hold, whether the row was there at the take-over or the take-over wrote it
// again (held in the window) and the mate's insert landed later: the binding ends, or is served
// as the row says, and that write of the take-over's is dropped (counted as not written). A
// refresh here, before or after the mate's change lands, is later than anything of the mate's
// (gone before the take-over): the binding stays as refreshed and its writes go. Nothing tells
// an insert and delete that both land between two readings, or a delete landing once the
// window has ended (nothing reads the rows any more), from a mate that never wrote: the binding
// stays and its row is written again.
struct RowChange {
  const char *name;
  bool rowless;      // the take-over writes its row again (the mate's insert lands later)
  bool deleted;      // the mate's change: its delete, else a later refresh
  bool unread;       // the mate's insert and delete land before any reading finds the row
  int here;          // a refresh here: 0 none, 1 before the mate's change lands, 2 after it
  bool afterWindow;  // the mate's change lands once the window has ended
  char served;       // 'e' ended, 'h' as held here, 'm' as the mate's row says
  size_t writes;     // this host's writes of the slot's row that go
};
void PrintTo(const RowChange &c, std::ostream *os) { *os << c.name; }
class QalmHaRowDeletedTest : public QalmHaDbrmTest,
                             public ::testing::WithParamInterface<RowChange> {};

TEST_P(QalmHaRowDeletedTest, ARowTheMateDeletesEndsTheBindingTheSegmentsHold) {
  const RowChange &c = GetParam();
  BcmSRegCTX *ctx = binding("sip:ha-rwd@home1.net", "sip:w@192.0.2.76", "sip:w@192.0.2.76");
  ASSERT_NE(ctx, nullptr);
  const SipRegBindId id = ctx->mBindId;
  const uint32_t slot = sipRegBindIdSlot(id);
  SipRegBindCtx *b = nullptr;
  ASSERT_EQ(sipRegFindBindCtx(id, &b), uTrue);
  const uint32_t cseq = b->cseq;
  if (!c.rowless) {
    ASSERT_EQ(qalmRegDataInsertBindTbl(id), uTrue);
  }
  recordDbrm();
  LogCapture log;
  ASSERT_NO_FATAL_FAILURE(takeOver());
  ASSERT_EQ(puidOf(id), "sip:ha-rwd@home1.net");
  EXPECT_TRUE(sent().empty()) << sent().size();
  const auto mates = [&] {
    if (c.deleted) return sql("DELETE FROM TBL_REG_BINDING_1 WHERE aor = 'sip:ha-rwd@home1.net'");
    return sql("UPDATE TBL_REG_BINDING_1 SET contact = 'sip:b@192.0.2.77', cseq = " +
               std::to_string(cseq + 7) + ", expires = 1800");
  };
  const auto refreshHere = [&] {
    ASSERT_EQ(sipRegFindBindCtx(id, &b), uTrue);
    b->cseq = cseq + 1;
    ASSERT_EQ(qalmRegDataInsertBindTbl(id), uTrue);
  };
  if (c.rowless) {
    // The mate's DBRM: the binding's insert lands.
    uror->mWithDBRM = uFalse;
    ASSERT_EQ(qalmRegDataInsertBindTbl(id), uTrue);
    uror->mWithDBRM = uTrue;
    if (c.unread) {
      ASSERT_EQ(mates(), xdiRtn_SUCCESS);
    }
  }
  // Readings find the row.
  for (int i = 0; i < 25; i++) mStack->advanceMs(100);
  ASSERT_EQ(qalmHaBindLoadPending(kHaClust, nullptr), uTrue);
  if (c.here == 1) {
    ASSERT_NO_FATAL_FAILURE(refreshHere());
  }
  if (c.afterWindow) {
    ASSERT_TRUE(untilLoaded());
  }
  if (!c.unread) {
    ASSERT_EQ(mates(), xdiRtn_SUCCESS);
  }
  if (c.here == 2) {
    ASSERT_NO_FATAL_FAILURE(refreshHere());
  }
  ASSERT_TRUE(untilLoaded());
  for (int i = 0; i < 20; i++) mStack->advanceMs(100);
  size_t writes = 0;
  for (const Sent &s : sent()) writes += s.rowId == slot && s.cmd != XDI_CMD_DELETE_SHADOW;
  EXPECT_EQ(writes, c.writes) << "this host's writes of the slot's row";
  if (c.served == 'e') {
    EXPECT_EQ(puidOf(id), "") << "the binding the mate ended is served";
  } else {
    ASSERT_EQ(puidOf(id), "sip:ha-rwd@home1.net");
    ASSERT_EQ(sipRegFindBindCtx(id, &b), uTrue);
    EXPECT_EQ(b->cseq, c.served == 'm' ? cseq + 7 : (c.here != 0 ? cseq + 1 : cseq));
    EXPECT_STREQ(b->contact, c.served == 'm' ? "sip:b@192.0.2.77" : "sip:w@192.0.2.76");
  }
  if (c.rowless) {
    const bool went = c.served == 'h';
    EXPECT_EQ(log.count("<qalmHaLateLoad> : " + std::to_string(went ? 1 : 0) +
                        " binding without a row in the database written again, " +
                        std::to_string(went ? 0 : 1) +
                        " not (it ended before its row went) (clustId:1 instId:3)"),
              1u)
        << log.text();
  } else {
    EXPECT_EQ(log.count("without a row in the database written again"), 0u) << log.text();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, QalmHaRowDeletedTest,
    ::testing::Values(
        RowChange{"ThereAtTheTakeOver", false, true, false, 0, false, 'e', 0},
        RowChange{"WrittenAgain", true, true, false, 0, false, 'e', 0},
        RowChange{"ThereAtTheTakeOverRefreshedThere", false, false, false, 0, false, 'm', 0},
        RowChange{"WrittenAgainRefreshedThere", true, false, false, 0, false, 'm', 0},
        RowChange{"WrittenAgainInsertAndDeleteUnread", true, true, true, 0, false, 'h', 1},
        RowChange{"ThereAtTheTakeOverRefreshedHereThenDeleted", false, true, false, 1, false, 'h',
                  1},
        RowChange{"WrittenAgainRefreshedHereThenDeleted", true, true, false, 1, false, 'h', 2},
        RowChange{"WrittenAgainDeletedThenRefreshedHere", true, true, false, 2, false, 'h', 2},
        RowChange{"WrittenAgainRefreshedHereAndThere", true, false, false, 1, false, 'h', 2},
        RowChange{"WrittenAgainDeletedAfterTheWindow", true, true, false, 0, true, 'h', 1}),
    [](const ::testing::TestParamInfo<RowChange> &i) { return std::string(i.param.name); });

// A binding whose row the take-over wrote again, refreshed here within the window: the refresh
// is later than anything of the mate's, so the mate's later delete of its row does not end it,
// whether the take-over's write of the row is still held or was given up as the row queue
// filled in the window (more requests than it keeps: a large take-over), before the refresh or
// after it. Without a refresh here, giving up its writes changes nothing: the mate's delete ends
// it. De-registered here, it stays ended and its row is not written again.
struct GivenUp {
  const char *name;
  int fill;       // the queue fills: 0 never, 1 before the refresh, 2 after it
  char here;      // 'r' refreshed here, 'd' de-registered here, 0 neither
  bool served;    // the binding is served once the window ends
};
void PrintTo(const GivenUp &c, std::ostream *os) { *os << c.name; }
class QalmHaGivenUpTest : public QalmHaDbrmTest, public ::testing::WithParamInterface<GivenUp> {};

TEST_P(QalmHaGivenUpTest, ARefreshHereOutlivesTheMatesDeleteWhateverTheQueueGaveUp) {
  const GivenUp &c = GetParam();
  BcmSRegCTX *ctx = binding("sip:ha-gup@home1.net", "sip:w@192.0.2.86", "sip:w@192.0.2.86");
  ASSERT_NE(ctx, nullptr);
  const SipRegBindId id = ctx->mBindId;
  const uint32_t slot = sipRegBindIdSlot(id);
  BcmSRegCTX *other = binding("sip:ha-gup2@home1.net", "sip:o@192.0.2.87", "sip:o@192.0.2.87");
  ASSERT_NE(other, nullptr);
  const SipRegBindId otherId = other->mBindId;
  SipRegBindCtx *b = nullptr;
  ASSERT_EQ(sipRegFindBindCtx(id, &b), uTrue);
  const uint32_t cseq = b->cseq;
  recordDbrm();
  LogCapture log;
  ASSERT_NO_FATAL_FAILURE(takeOver());
  ASSERT_EQ(puidOf(id), "sip:ha-gup@home1.net");
  // The mate's DBRM: the binding's insert lands, and a reading finds it.
  uror->mWithDBRM = uFalse;
  ASSERT_EQ(qalmRegDataInsertBindTbl(id), uTrue);
  uror->mWithDBRM = uTrue;
  for (int i = 0; i < 25; i++) mStack->advanceMs(100);
  ASSERT_EQ(qalmHaBindLoadPending(kHaClust, nullptr), uTrue);
  // The other binding's writes fill the queue: the oldest, this binding's, are given up.
  const auto fill = [&] {
    for (size_t i = 0; i < kXdiKeepMax; i++) ASSERT_EQ(qalmRegDataInsertBindTbl(otherId), uTrue);
    ASSERT_TRUE(log.has("given up")) << "nothing given up";
  };
  if (c.fill == 1) {
    ASSERT_NO_FATAL_FAILURE(fill());
  }
  if (c.here == 'r') {
    ASSERT_EQ(sipRegFindBindCtx(id, &b), uTrue);
    b->cseq = cseq + 1;
    ASSERT_EQ(qalmRegDataInsertBindTbl(id), uTrue);
  } else if (c.here == 'd') {
    ASSERT_EQ(qalmRegDataDeleteBindTbl(id), uTrue);
    drop(id);
  }
  if (c.fill == 2) {
    ASSERT_NO_FATAL_FAILURE(fill());
  }
  // The mate's delete of its row lands.
  ASSERT_EQ(sql("DELETE FROM TBL_REG_BINDING_1 WHERE aor = 'sip:ha-gup@home1.net'"),
            xdiRtn_SUCCESS);
  ASSERT_TRUE(untilLoaded());
  for (int i = 0; i < 20; i++) mStack->advanceMs(100);
  if (c.served) {
    EXPECT_EQ(puidOf(id), "sip:ha-gup@home1.net") << "the binding refreshed here was ended";
    ASSERT_EQ(sipRegFindBindCtx(id, &b), uTrue);
    EXPECT_EQ(b->cseq, cseq + 1);
  } else {
    EXPECT_EQ(puidOf(id), "") << "the binding the mate ended is served";
    EXPECT_NE(sipRegFindBindCtx(id, &b), uTrue);
    // What went of its row ends with its delete, if anything went.
    const Sent *last = nullptr;
    for (const Sent &s : sent())
      if (s.rowId == slot) last = &s;
    EXPECT_TRUE(last == nullptr || last->cmd == XDI_CMD_DELETE_SHADOW)
        << "the ended binding's row was written again";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Queue, QalmHaGivenUpTest,
    ::testing::Values(GivenUp{"WithRoom", 0, 'r', true}, GivenUp{"Filled", 1, 'r', true},
                      GivenUp{"FilledAfterTheRefresh", 2, 'r', true},
                      GivenUp{"FilledNotRefreshed", 1, 0, false},
                      GivenUp{"DeregisteredHere", 0, 'd', false},
                      GivenUp{"FilledThenDeregisteredHere", 1, 'd', false},
                      GivenUp{"DeregisteredHereThenFilled", 2, 'd', false}),
    [](const ::testing::TestParamInfo<GivenUp> &i) { return std::string(i.param.name); });

// A binding refreshed here gives way to the mate's later binding of its slot, made with the same
// id (its held writes dropped); the mate then deletes the later binding's row. That later binding
// did not change here unless it was refreshed here after it was served: ended, or kept.
class QalmHaSlotGivenTest : public QalmHaDbrmTest, public ::testing::WithParamInterface<bool> {};

TEST_P(QalmHaSlotGivenTest, TheLaterBindingOfTheSlotChangedHereOnlyByItsOwnRefresh) {
  const bool refreshed = GetParam();
  const SipRegBindId held = withRow("sip:ha-gw-h@home1.net", "sip:h@192.0.2.88", 100, true, 100);
  SipRegBindId later = withRow("sip:ha-gw-r@home1.net", "sip:r@192.0.2.89", 200, true, 200);
  ASSERT_FALSE(HasFailure());
  const uint32_t slot = sipRegBindIdSlot(held);
  ASSERT_NO_FATAL_FAILURE(setAside("aor = 'sip:ha-gw-r@home1.net'"));
  later = held;
  ASSERT_EQ(sql("UPDATE aside SET bindId = " + std::to_string(later) +
                ", mRowId = " + std::to_string(slot)),
            xdiRtn_SUCCESS);
  ASSERT_NO_FATAL_FAILURE(takeOver());
  ASSERT_EQ(puidOf(held), "sip:ha-gw-h@home1.net");
  recordDbrm();
  // Refreshed here: its row's write waits.
  ASSERT_EQ(qalmRegDataInsertBindTbl(held), uTrue);
  // The mate's DBRM: the held binding's row goes, the later one comes in its slot.
  ASSERT_EQ(sql("DELETE FROM TBL_REG_BINDING_1 WHERE aor = 'sip:ha-gw-h@home1.net'"),
            xdiRtn_SUCCESS);
  ASSERT_NO_FATAL_FAILURE(asideBack());
  for (int i = 0; i < 25; i++) mStack->advanceMs(100);
  ASSERT_EQ(qalmHaBindLoadPending(kHaClust, nullptr), uTrue);
  ASSERT_EQ(puidOf(later), "sip:ha-gw-r@home1.net");
  if (refreshed) {
    ASSERT_EQ(qalmRegDataInsertBindTbl(later), uTrue);
  }
  // The mate's DBRM: the later binding's delete lands.
  ASSERT_EQ(sql("DELETE FROM TBL_REG_BINDING_1 WHERE aor = 'sip:ha-gw-r@home1.net'"),
            xdiRtn_SUCCESS);
  ASSERT_TRUE(untilLoaded());
  EXPECT_EQ(puidOf(later), refreshed ? "sip:ha-gw-r@home1.net" : "");
}

INSTANTIATE_TEST_SUITE_P(Queue, QalmHaSlotGivenTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &i) {
                           return std::string(i.param ? "RefreshedHere" : "NotRefreshed");
                         });

// A binding loaded by the first reading de-registers here while the mate's DBRM has already
// removed it and given its slot to a binding made later (same id or not); this host's delete of
// the slot's row is still in the row queue when the next reading finds the later row. The later
// binding is served, and its row is still there once DBRM has applied what this host sent.
class QalmHaSlotDeleteTest : public QalmHaDbrmTest, public ::testing::WithParamInterface<bool> {};

TEST_P(QalmHaSlotDeleteTest, ALaterBindingInTheSlotOutlivesTheEndedOnesDelete) {
  const bool sameId = GetParam();
  const SipRegBindId held = withRow("sip:ha-sd-h@home1.net", "sip:h@192.0.2.71", 100, false, 100);
  SipRegBindId later = withRow("sip:ha-sd-r@home1.net", "sip:r@192.0.2.72", 200, false, 200);
  drop(held);
  drop(later);
  ASSERT_FALSE(HasFailure());
  const uint32_t slot = sipRegBindIdSlot(held);
  ASSERT_NO_FATAL_FAILURE(setAside("aor = 'sip:ha-sd-r@home1.net'"));
  later = sameId ? held : held ^ (uint64_t{1} << 32);
  ASSERT_EQ(sql("UPDATE aside SET bindId = " + std::to_string(later) +
                ", mRowId = " + std::to_string(slot)),
            xdiRtn_SUCCESS);
  ASSERT_NO_FATAL_FAILURE(takeOverWithDbDown());
  ASSERT_NO_FATAL_FAILURE(dbUpUntilServed(held));
  ASSERT_EQ(puidOf(held), "sip:ha-sd-h@home1.net");
  // The client de-registers here: the slot's delete goes to DBRM, unanswered.
  recordDbrm();
  ASSERT_EQ(qalmRegDataDeleteBindTbl(held), uTrue);
  drop(held);
  // The mate's DBRM: the held binding's row goes, the later one comes in its slot.
  ASSERT_EQ(sql("DELETE FROM TBL_REG_BINDING_1 WHERE aor = 'sip:ha-sd-h@home1.net'"),
            xdiRtn_SUCCESS);
  ASSERT_NO_FATAL_FAILURE(asideBack());
  ASSERT_TRUE(untilLoaded());
  EXPECT_EQ(puidOf(later), "sip:ha-sd-r@home1.net");
  // DBRM applies what this host sent to the slot's row, in order.
  ASSERT_NO_FATAL_FAILURE(apply(&slot));
  uror->mWithDBRM = uFalse;
  TBL_REG_BINDING *row = nullptr;
  ASSERT_EQ(qalmRegDataFetchBindTbl(later, &row), uTrue) << "the later binding's row is gone";
  EXPECT_STREQ(row->aor, "sip:ha-sd-r@home1.net");
}

// Within the window this host's row writes are held (none reaches DBRM): two loaded bindings
// refresh here, then the mate's DBRM removes one of them and gives its slot to a later binding.
// The reading serves the later one, the held one's writes are dropped (nothing of this host's
// is written over the later row), and the other's write goes once the window ends.
TEST_P(QalmHaSlotDeleteTest, RefreshesHereAreHeldAndTheOnesOfASlotGivenAwayDropped) {
  const bool sameId = GetParam();
  const SipRegBindId held = withRow("sip:ha-hw-h@home1.net", "sip:h@192.0.2.73", 100, true, 100);
  const SipRegBindId other = withRow("sip:ha-hw-o@home1.net", "sip:o@192.0.2.74", 100, true, 100);
  SipRegBindId later = withRow("sip:ha-hw-r@home1.net", "sip:r@192.0.2.75", 200, true, 200);
  ASSERT_FALSE(HasFailure());
  const uint32_t slot = sipRegBindIdSlot(held);
  ASSERT_NO_FATAL_FAILURE(setAside("aor = 'sip:ha-hw-r@home1.net'"));
  later = sameId ? held : held ^ (uint64_t{1} << 32);
  ASSERT_EQ(sql("UPDATE aside SET bindId = " + std::to_string(later) +
                ", mRowId = " + std::to_string(slot)),
            xdiRtn_SUCCESS);
  ASSERT_NO_FATAL_FAILURE(takeOver());
  ASSERT_EQ(puidOf(held), "sip:ha-hw-h@home1.net");
  ASSERT_EQ(puidOf(other), "sip:ha-hw-o@home1.net");
  recordDbrm();
  // Both refresh here: their rows' writes wait.
  ASSERT_EQ(qalmRegDataInsertBindTbl(held), uTrue);
  ASSERT_EQ(qalmRegDataInsertBindTbl(other), uTrue);
  mStack->advanceMs(500);
  EXPECT_TRUE(sent().empty()) << sent().size();
  // The mate's DBRM: the held binding's row goes, the later one comes in its slot.
  ASSERT_EQ(sql("DELETE FROM TBL_REG_BINDING_1 WHERE aor = 'sip:ha-hw-h@home1.net'"),
            xdiRtn_SUCCESS);
  ASSERT_NO_FATAL_FAILURE(asideBack());
  ASSERT_TRUE(untilLoaded());
  for (int i = 0; i < 20; i++) mStack->advanceMs(100);
  EXPECT_EQ(puidOf(later), "sip:ha-hw-r@home1.net");
  size_t otherWrites = 0;
  for (const Sent &s : sent()) {
    EXPECT_NE(s.rowId, slot) << "a write of the held binding went over the later row";
    otherWrites += s.rowId == sipRegBindIdSlot(other) && s.bindId == other;
  }
  EXPECT_EQ(otherWrites, 1u);
  uror->mWithDBRM = uFalse;
  TBL_REG_BINDING *row = nullptr;
  ASSERT_EQ(qalmRegDataFetchBindTbl(later, &row), uTrue);
  EXPECT_STREQ(row->aor, "sip:ha-hw-r@home1.net");
}

INSTANTIATE_TEST_SUITE_P(Ids, QalmHaSlotDeleteTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &i) {
                           return std::string(i.param ? "SameId" : "OtherId");
                         });

// Between two readings the mate's DBRM applies a later change of a binding the first reading
// loaded: a refresh (another contact, period and CSeq) or its end (the row deleted). The next
// reading applies it: the binding as the row now says, or ended. Unless the binding changed here
// meanwhile (a refresh here, its row write held in the row queue): this host's is later still,
// and is kept.
struct LateChange {
  const char *name;
  bool deleted;    // else refreshed
  bool hereToo;    // refreshed here too before the reading
};
void PrintTo(const LateChange &c, std::ostream *os) { *os << c.name; }
class QalmHaLateChangeTest : public QalmHaDbTest,
                             public ::testing::WithParamInterface<LateChange> {
 protected:
  // DBRM takes the row requests and answers none.
  static bool taken(XdiCmd, const XdiTblMeta *, uint8_t, uint32_t, const void *, int32_t) {
    return true;
  }
  void TearDown() override {
    uror->mWithDBRM = uFalse;
    xdiShadowKeepResetForTest();
    xdiShadowKeepSetSendForTest(nullptr);
    QalmHaDbTest::TearDown();
  }
};

TEST_P(QalmHaLateChangeTest, TheDeadHostsLaterChangeOfALoadedBindingIsApplied) {
  const LateChange &c = GetParam();
  const SipRegBindId id = withRow("sip:ha-lc@home1.net", "sip:a@192.0.2.95", 100, true, 100);
  ASSERT_NE(id, 0u);
  ASSERT_NO_FATAL_FAILURE(takeOver());
  ASSERT_EQ(puidOf(id), "sip:ha-lc@home1.net");
  SipRegBindCtx *b = nullptr;
  ASSERT_EQ(sipRegFindBindCtx(id, &b), uTrue);
  const uint32_t cseq = b->cseq;
  if (c.hereToo) {
    uror->mWithDBRM = uTrue;
    xdiShadowKeepSetSendForTest(taken);
    b->cseq = cseq + 1;
    ASSERT_EQ(qalmRegDataInsertBindTbl(id), uTrue);
    uror->mWithDBRM = uFalse;
  }
  if (c.deleted) {
    ASSERT_EQ(sql("DELETE FROM TBL_REG_BINDING_1 WHERE aor = 'sip:ha-lc@home1.net'"),
              xdiRtn_SUCCESS);
  } else {
    ASSERT_EQ(sql("UPDATE TBL_REG_BINDING_1 SET contact = 'sip:b@192.0.2.96', cseq = " +
                  std::to_string(cseq + 7) + ", expires = 1800"),
              xdiRtn_SUCCESS);
  }
  ASSERT_TRUE(untilLoaded());
  if (c.deleted && !c.hereToo) {
    EXPECT_EQ(puidOf(id), "");
    EXPECT_NE(sipRegFindBindCtx(id, &b), uTrue);
    return;
  }
  ASSERT_EQ(puidOf(id), "sip:ha-lc@home1.net");
  ASSERT_EQ(sipRegFindBindCtx(id, &b), uTrue);
  if (c.hereToo) {
    EXPECT_EQ(b->cseq, cseq + 1);
    EXPECT_STREQ(b->contact, "sip:a@192.0.2.95");
    return;
  }
  EXPECT_EQ(b->cseq, cseq + 7);
  EXPECT_STREQ(b->contact, "sip:b@192.0.2.96");
  EXPECT_EQ(b->expires, 1800u);
  timeval now;
  bkClockGetTimeOfDay(&now);
  EXPECT_GT(b->timeInfo.expireTime.tv_sec, now.tv_sec + 1700);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, QalmHaLateChangeTest,
    ::testing::Values(LateChange{"Refreshed", false, false}, LateChange{"Deleted", true, false},
                      LateChange{"RefreshedHereToo", false, true},
                      LateChange{"DeletedRefreshedHere", true, true}),
    [](const ::testing::TestParamInfo<LateChange> &i) { return std::string(i.param.name); });

// The window reads its rows a page a step (two rows here, five rows: three steps a read). A
// refresh the mate's DBRM applies at any moment of a read, to a row of its first page or of its
// last, is seen: applied by the read that finds it, and the window ends no sooner than ten
// quiet reads after it landed (a page already read does not hide it).
TEST_F(QalmHaDbTest, AChangeLandingAtAnyMomentOfAPagedReadIsSeen) {
  int n = 0;
  for (const char *which : {"MIN", "MAX"}) {
    for (int at = 3000; at < 4000; at += 100) {
      SCOPED_TRACE(testing::Message() << which << " row changed at " << at << " ms");
      std::vector<SipRegBindId> ids;
      for (int i = 0; i < 5; i++) {
        const std::string aor = "sip:ha-pg" + std::to_string(n++) + "@home1.net";
        ids.push_back(withRow(aor.c_str(), "sip:p@192.0.2.97", 100, true, 100));
      }
      ASSERT_FALSE(HasFailure());
      ASSERT_NO_FATAL_FAILURE(takeOver());
      int ms = 0;
      for (; ms < at; ms += 100) mStack->advanceMs(100);
      const std::string slot = std::string("(SELECT ") + which + "(mRowId) FROM TBL_REG_BINDING_1)";
      ASSERT_EQ(sql("UPDATE TBL_REG_BINDING_1 SET contact = 'sip:q@192.0.2.98', cseq = cseq + 100 "
                    "WHERE mRowId = " + slot),
                xdiRtn_SUCCESS);
      for (; ms < 30000 && qalmHaBindLoadPending(kHaClust, nullptr) == uTrue; ms += 100)
        mStack->advanceMs(100);
      EXPECT_EQ(qalmHaBindLoadPending(kHaClust, nullptr), uFalse);
      EXPECT_GE(ms, at + 10000);
      int changed = 0;
      for (SipRegBindId id : ids) {
        SipRegBindCtx *b = nullptr;
        ASSERT_EQ(sipRegFindBindCtx(id, &b), uTrue);
        changed += std::string(b->contact) == "sip:q@192.0.2.98";
      }
      EXPECT_EQ(changed, 1);
      for (SipRegBindId id : ids) ASSERT_NO_FATAL_FAILURE(drop(id));
      ASSERT_EQ(sql("DELETE FROM TBL_REG_BINDING_1"), xdiRtn_SUCCESS);
      qalmHaWindowResetForTest();
    }
  }
}

// Rows changed outside QALM are taken as they are only when consistent, whichever load reads
// them (the whole table, the rows newer than the segments, the late load): an expired row is not
// served again for a whole period, a row without a contact or with a state out of range is not
// served, nor one the table refuses (a contact longer than its column); a period far past what
// the registrar grants is bounded. Each load says what it did not take, by cause, in one line.
enum class LoadPath { kAll, kNewer, kLate };
class QalmHaRowCheckTest : public QalmHaDbTest, public ::testing::WithParamInterface<LoadPath> {};

TEST_P(QalmHaRowCheckTest, OnlyConsistentRowsAreServedAndTheOthersCountedByCause) {
  const LoadPath path = GetParam();
  // With the newer rows, the segments hold one binding registered before them.
  const SipRegBindId held =
      path == LoadPath::kNewer ? withRow("sip:rc-held@home1.net", "sip:h@192.0.2.80", 100, false)
                               : 0;
  const SipRegBindId good = withRow("sip:rc-good@home1.net", "sip:g@192.0.2.81", 300, true);
  const SipRegBindId gone =
      withRow("sip:rc-expired@home1.net", "sip:x@192.0.2.82", 300, true, 0, true);
  const SipRegBindId far = withRow("sip:rc-far@home1.net", "sip:f@192.0.2.83", 300, true);
  const SipRegBindId empty = withRow("sip:rc-empty@home1.net", "sip:e@192.0.2.84", 300, true);
  const SipRegBindId state = withRow("sip:rc-state@home1.net", "sip:s@192.0.2.85", 300, true);
  const SipRegBindId longer = withRow("sip:rc-long@home1.net", "sip:l@192.0.2.86", 300, true);
  ASSERT_FALSE(HasFailure());
  // A period of 63 years (an expiry in 2100).
  ASSERT_EQ(sql("UPDATE TBL_REG_BINDING_1 SET expires = 2000000000 WHERE aor = 'sip:rc-far@home1.net'"),
            xdiRtn_SUCCESS);
  ASSERT_EQ(sql("UPDATE TBL_REG_BINDING_1 SET contact = '' WHERE aor = 'sip:rc-empty@home1.net'"),
            xdiRtn_SUCCESS);
  ASSERT_EQ(sql("UPDATE TBL_REG_BINDING_1 SET bindState = 9 WHERE aor = 'sip:rc-state@home1.net'"),
            xdiRtn_SUCCESS);
  ASSERT_EQ(sql("UPDATE TBL_REG_BINDING_1 SET contact = '<sip:l@192.0.2.86;x=" +
                std::string(2048, 'a') + ">' WHERE aor = 'sip:rc-long@home1.net'"),
            xdiRtn_SUCCESS);
  LogCapture log;
  if (path == LoadPath::kLate) {
    ASSERT_NO_FATAL_FAILURE(takeOverWithDbDown());
    ASSERT_NO_FATAL_FAILURE(dbUpUntilServed(good));
  } else {
    ASSERT_EQ(sipHaSetStandby(kHaClust), sipRtn_OK);
    recorded(haStatus_STANDBY);
    qalmHaSby2Act(&st);
  }
  const char *fn = path == LoadPath::kAll     ? "<QalmRegDataMgr::mLoadBindCtx> : "
                   : path == LoadPath::kNewer ? "<QalmRegDataMgr::mCompleteBindCtx> : "
                                              : "<QalmRegDataMgr::mRestoreBindCtx> : ";
  EXPECT_TRUE(log.has(std::string(fn) +
                      "(clustId:1 instId:3) rows not taken: 1 expired, 1 without a contact, 1 "
                      "unreadable, 1 refused by the table; 1 taken with their expiry bounded"))
      << log.text();
  EXPECT_EQ(puidOf(good), "sip:rc-good@home1.net");
  if (held != 0) {
    EXPECT_EQ(puidOf(held), "sip:rc-held@home1.net");
  }
  SipRegBindCtx *b = nullptr;
  for (SipRegBindId id : {gone, empty, state, longer}) {
    EXPECT_EQ(puidOf(id), "");
    EXPECT_NE(sipRegFindBindCtx(id, &b), uTrue);
  }
  EXPECT_EQ(puidOf(far), "sip:rc-far@home1.net");
  ASSERT_EQ(sipRegFindBindCtx(far, &b), uTrue);
  timeval now;
  bkClockGetTimeOfDay(&now);
  EXPECT_LE(b->expires, 365u * 86400u);
  EXPECT_LE(b->timeInfo.expireTime.tv_sec, now.tv_sec + 365 * 86400);
}

INSTANTIATE_TEST_SUITE_P(Loads, QalmHaRowCheckTest,
                         ::testing::Values(LoadPath::kAll, LoadPath::kNewer, LoadPath::kLate),
                         [](const ::testing::TestParamInfo<LoadPath> &i) {
                           return std::string(i.param == LoadPath::kAll     ? "WholeTable"
                                              : i.param == LoadPath::kNewer ? "NewerRows"
                                                                            : "LateLoad");
                         });

// A binding the segments hold whose expiry passed before the take-over (the mate went before
// its timer) is not served again for a whole period; the others are, and the line counts it.
TEST_F(QalmHaDbTest, ABindingOfTheSegmentsExpiredBeforeTheTakeOverIsNotServed) {
  const SipRegBindId live = withRow("sip:se-live@home1.net", "sip:v@192.0.2.91", 100, false);
  const SipRegBindId gone = withRow("sip:se-gone@home1.net", "sip:g@192.0.2.92", 100, false, 0, true);
  ASSERT_FALSE(HasFailure());
  ASSERT_EQ(sipHaSetStandby(kHaClust), sipRtn_OK);
  recorded(haStatus_STANDBY);
  LogCapture log;
  qalmHaSby2Act(&st);
  EXPECT_TRUE(log.has("total sync binding count(1), not taken: 1 expired")) << log.text();
  EXPECT_EQ(puidOf(live), "sip:se-live@home1.net");
  EXPECT_EQ(puidOf(gone), "");
  SipRegBindCtx *b = nullptr;
  EXPECT_NE(sipRegFindBindCtx(gone, &b), uTrue);
}

// The same from segments that hold a registered binding: the rows in slots they lack come later,
// whatever their registration times; a binding the cluster holds (refreshed here meanwhile)
// keeps its slot as it is.
TEST_F(QalmHaDbTest, ALaterLoadKeepsWhatTheClusterHoldsAndAddsTheRowsItLacks) {
  const SipRegBindId old = withRow("sip:ha-old@home1.net", "sip:o@192.0.2.41", 100, true);
  const SipRegBindId kept = withRow("sip:ha-kept@home1.net", "sip:k@192.0.2.42", 200, false);
  const SipRegBindId late = withRow("sip:ha-late@home1.net", "sip:n@192.0.2.43", 300, true);
  ASSERT_FALSE(HasFailure());
  dbDown();

  ASSERT_EQ(sipHaSetStandby(kHaClust), sipRtn_OK);
  recorded(haStatus_STANDBY);
  {
    LogCapture log;
    qalmHaSby2Act(&st);
    EXPECT_TRUE(log.has("<loadBindCtx> : CompleteBindCtx(1,3) fail")) << log.text();
  }
  EXPECT_EQ(qalmHaBindLoadPending(kHaClust, nullptr), uTrue);
  // Served meanwhile: the kept binding is refreshed.
  SipRegBindCtx *b = nullptr;
  ASSERT_EQ(sipRegFindBindCtx(kept, &b), uTrue);
  b->timeInfo.lastRegiTime.tv_sec = 400;
  dbUp();
  {
    LogCapture log;
    ASSERT_TRUE(untilLoaded());
    EXPECT_TRUE(log.has("<qalmHaLateLoad> : 2 binding loaded from DB at try ")) << log.text();
  }
  EXPECT_EQ(puidOf(late), "sip:ha-late@home1.net");
  ASSERT_EQ(sipRegFindBindCtx(kept, &b), uTrue);
  EXPECT_EQ(b->timeInfo.lastRegiTime.tv_sec, 400);
  EXPECT_EQ(puidOf(kept), "sip:ha-kept@home1.net");
  EXPECT_EQ(puidOf(old), "sip:ha-old@home1.net");
  // A cluster that goes back to standby gives a load still to come up.
  dbDown();
  LogCapture log;
  recorded(haStatus_ACTIVE);
  qalmHaAct2Sby(&st);
  recorded(haStatus_STANDBY);
  qalmHaSby2Act(&st);
  EXPECT_EQ(qalmHaBindLoadPending(kHaClust, nullptr), uTrue);
  recorded(haStatus_ACTIVE);
  qalmHaAct2Sby(&st);
  EXPECT_EQ(qalmHaBindLoadPending(kHaClust, nullptr), uFalse);
  EXPECT_TRUE(log.has("<qalmHaLateLoad> : load of (clustId:1 instId:3) from DB given up"));
}

// Every call the mate charged an ATTEMPT for and that this host releases as it takes over is
// closed by exactly one record, whatever point it had reached short of its answer (an abandoned
// one: AnAbandonedCallKeepsItsCancelRecordAcrossASwitchOver). The fixture holds four calls.
TEST_F(QalmHaTest, EveryCallReleasedAtATakeOverClosesItsAttempt) {
  const std::vector<HeldCall> cases = {
      {"ha-rec-o-send", BCSM_PIC_O_SendCall, BCSM_DIR_originate},
      {"ha-rec-o-alert", BCSM_PIC_O_Alerting, BCSM_DIR_originate},
      {"ha-rec-t-send", BCSM_PIC_T_SendCall, BCSM_DIR_terminate},
      {"ha-rec-t-alert", BCSM_PIC_T_Alerting, BCSM_DIR_terminate},
  };
  const size_t kCases = cases.size();
  ASSERT_EQ(heldByDeadChild(cases).size(), kCases);
  ASSERT_EQ(sipSetHaStatus(mStack->entity(), kHaClust, sipHaStatus_Standby), sipRtn_OK);
  recorded(haStatus_STANDBY);
  qtest::LogCapture log;
  qalmHaSby2Act(&st);
  const std::string text = log.text();
  auto count = [&text](const std::string &what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
  };
  // None was answered: each closes with a CANCEL, none with a STOP.
  EXPECT_EQ(count("send CDR[CANCEL]"), kCases);
  EXPECT_EQ(count("send CDR[STOP]"), 0u);
}

}  // namespace

// Two bindings of one address of record with the same contact (the dead host lost the older's
// delete): the one that gives way at the take-over leaves no row behind. Its row stays while the
// window is open (nothing of this host's is written inside it) and no later reading takes it up
// again; once the window ends its delete goes through the row queue and the database holds the
// served binding only. Whichever load met the pair: the whole table, the segments beside a row
// they lack, a late load's readings, a start that is no take-over (no window: at once); the older
// read first or second. A row the dead host's DBRM puts into the slot meanwhile (its later
// binding there) is served and kept. A binding of the segments without a row, whose row the
// take-over writes again, that gives way has that write dropped: no row of it is left.
struct GaveWayCase {
  const char *name;
  LoadPath path;
  bool plainStart;   // no take-over: no window
  bool olderFirst;   // the older binding in the lower slot (in service first)
  bool laterInSlot;  // the dead host gives the loser's slot to a later binding in the window
  bool rowless = false;  // the segments' binding that gives way has no row
  bool otherInstRow = false;  // with rowless: its slot holds another instance's row
};
void PrintTo(const GaveWayCase &c, std::ostream *os) { *os << c.name; }
class QalmHaGaveWayTest : public QalmHaDbrmTest,
                          public ::testing::WithParamInterface<GaveWayCase> {
 protected:
  void SetUp() override {
    QalmHaDbrmTest::SetUp();
    if (HasFatalFailure()) return;
    // As in the process: a binding in service that gives way takes its context with it.
    reg->mRegCtxRemoveHandler = qalmRegCtxRemoveFn;
  }
  void TearDown() override {
    if (reg != nullptr) reg->mRegCtxRemoveHandler = nullptr;
    QalmHaDbrmTest::TearDown();
  }
};

TEST_P(QalmHaGaveWayTest, TheRowOfTheDuplicateThatGaveWayIsDeletedOnceTheWindowEnds) {
  const GaveWayCase &c = GetParam();
  const char *aor = "sip:ha-dup@home1.net";
  const char *contact = "sip:d@192.0.2.97";
  // The older refreshed at 100 s, the newer at 200 s (one clock: the dead host's rows).
  const bool segments = c.path == LoadPath::kNewer;
  SipRegBindId older = 0, newer = 0;
  if (c.olderFirst) {
    older = withRow(aor, contact, 100, !segments, 50);
    newer = withRow(aor, contact, 200, true, 60);
  } else {
    newer = withRow(aor, contact, 200, !segments, 60);
    older = withRow(aor, contact, 100, true, 50);
  }
  const SipRegBindId other = withRow("sip:ha-dup-o@home1.net", "sip:o@192.0.2.98", 100, true);
  ASSERT_FALSE(HasFailure());
  // Of the segments and a row, the row stays; of two rows, the later.
  const SipRegBindId loser = segments ? (c.olderFirst ? older : newer) : older;
  const SipRegBindId winner = loser == older ? newer : older;
  const uint32_t slot = sipRegBindIdSlot(loser);
  if (c.rowless) {
    ASSERT_EQ(sql("DELETE FROM TBL_REG_BINDING_1 WHERE mRowId = " + std::to_string(slot)),
              xdiRtn_SUCCESS);
  }
  // Another instance's row in that slot: not this host's to read, write or delete.
  SipRegBindId foreign = 0;
  if (c.otherInstRow) {
    foreign = withRow("sip:ha-dup-x@home1.net", "sip:x@192.0.2.96", 300, true, 300);
    const SipRegBindId moved =
        (foreign & ~(uint64_t{0xff} << 48) & ~uint64_t{0xffffffff}) |
        (uint64_t{kHaInst + 1} << 48) | slot;
    ASSERT_EQ(sql("UPDATE TBL_REG_BINDING_1 SET bindId = " + std::to_string(moved) +
                  ", mRowId = " + std::to_string(slot) + ", instId = " +
                  std::to_string(kHaInst + 1) + " WHERE aor = 'sip:ha-dup-x@home1.net'"),
              xdiRtn_SUCCESS);
    foreign = moved;
  }
  // Nothing to delete where the loser's slot has no row of it.
  const size_t deletes = c.laterInSlot || c.rowless ? 0u : 1u;
  SipRegBindId later = 0;
  if (c.laterInSlot) {
    later = withRow("sip:ha-dup-l@home1.net", "sip:l@192.0.2.99", 300, true, 300);
    ASSERT_NO_FATAL_FAILURE(setAside("aor = 'sip:ha-dup-l@home1.net'"));
    later = loser ^ (uint64_t{1} << 32);
    ASSERT_EQ(sql("UPDATE aside SET bindId = " + std::to_string(later) +
                  ", mRowId = " + std::to_string(slot)),
              xdiRtn_SUCCESS);
  }
  recordDbrm();
  if (c.plainStart) {
    st.mOldStatus = haStatus_UNKNOWN;
    st.mCurStatus = haStatus_ACTIVE;
  }
  {
    LogCapture log;
    if (c.path == LoadPath::kLate) {
      ASSERT_NO_FATAL_FAILURE(takeOverWithDbDown());
      ASSERT_NO_FATAL_FAILURE(dbUpUntilServed(other));
    } else {
      ASSERT_NO_FATAL_FAILURE(takeOver());
    }
    EXPECT_EQ(log.count("@@@ FIND a same binding"), 1u) << log.text();
  }
  EXPECT_EQ(puidOf(winner), aor);
  EXPECT_EQ(puidOf(loser), "");
  EXPECT_EQ(puidOf(other), "sip:ha-dup-o@home1.net");
  if (c.plainStart) {
    // No window: the row goes at once.
    ASSERT_EQ(qalmHaBindLoadPending(kHaClust, nullptr), uFalse);
    for (int i = 0; i < 10; i++) mStack->advanceMs(100);
    EXPECT_EQ(deletesOf(slot), 1u);
  } else {
    // The window open: the loser's row stays, read again and left alone.
    for (int i = 0; i < 30; i++) mStack->advanceMs(100);
    ASSERT_EQ(qalmHaBindLoadPending(kHaClust, nullptr), uTrue);
    EXPECT_EQ(deletesOf(slot), 0u);
    TBL_REG_BINDING *row = nullptr;
    EXPECT_EQ(qalmRegDataFetchBindTbl(loser, &row), c.rowless ? uFalse : uTrue);
    if (c.laterInSlot) {
      // The dead host's DBRM: the loser's row goes, its slot's later binding comes.
      ASSERT_EQ(sql("DELETE FROM TBL_REG_BINDING_1 WHERE mRowId = " + std::to_string(slot)),
                xdiRtn_SUCCESS);
      ASSERT_NO_FATAL_FAILURE(asideBack());
    }
    LogCapture log;
    ASSERT_TRUE(untilLoaded());
    for (int i = 0; i < 10; i++) mStack->advanceMs(100);
    EXPECT_EQ(log.count("@@@ FIND a same binding"), 0u) << log.text();
    EXPECT_EQ(log.count("sipRegRestoreBinding fail"), 0u) << log.text();
    EXPECT_EQ(deletesOf(slot), deletes);
    EXPECT_EQ(log.count("<qalmHaLateLoad> : 1 row of bindings that gave way to a later duplicate "
                        "deleted, 0 not (clustId:1 instId:3)"),
              deletes)
        << log.text();
    // The loser without a row had its row written again; its write was dropped, not counted.
    EXPECT_EQ(log.count("binding without a row in the database written again"), c.rowless ? 1u : 0u)
        << log.text();
    if (c.rowless) {
      EXPECT_TRUE(log.has("<qalmHaLateLoad> : 0 binding without a row in the database written "
                          "again, 1 not (it ended before its row went) (clustId:1 instId:3)"))
          << log.text();
    }
  }
  ASSERT_NO_FATAL_FAILURE(apply());
  // The rows as DBRM left them: the served bindings' rows, none of the loser's.
  uror->mWithDBRM = uFalse;
  TBL_REG_BINDING *row = nullptr;
  EXPECT_NE(qalmRegDataFetchBindTbl(loser, &row), uTrue) << "the loser's row is still there";
  ASSERT_EQ(qalmRegDataFetchBindTbl(winner, &row), uTrue);
  EXPECT_STREQ(row->aor, aor);
  EXPECT_EQ(qalmRegDataFetchBindTbl(other, &row), uTrue);
  if (c.otherInstRow) {
    ASSERT_EQ(qalmRegDataFetchBindTbl(foreign, &row), uTrue) << "the other instance's row is gone";
    EXPECT_STREQ(row->aor, "sip:ha-dup-x@home1.net");
    EXPECT_EQ(row->instId, kHaInst + 1);
  }
  if (c.laterInSlot) {
    EXPECT_EQ(puidOf(later), "sip:ha-dup-l@home1.net");
    ASSERT_EQ(qalmRegDataFetchBindTbl(later, &row), uTrue) << "the later binding's row is gone";
    EXPECT_STREQ(row->aor, "sip:ha-dup-l@home1.net");
  }
  EXPECT_EQ(puidOf(winner), aor);
}

// The segments' binding without a row gives way to a later duplicate's row at the take-over;
// then, in the window, the mate's DBRM lands that binding's own row after all. It is the same
// binding that gave way: not served again, and its row gone once the window ends (nothing of it
// left for a later start to load beside the duplicate that stays).
class QalmHaGaveWayLandsTest : public QalmHaGaveWayTest {};

TEST_F(QalmHaGaveWayLandsTest, ARowThatLandsForABindingThatGaveWayIsNotServedAndGoes) {
  const char *aor = "sip:ha-dup2@home1.net";
  const char *contact = "sip:d@192.0.2.95";
  const SipRegBindId older = withRow(aor, contact, 100, false, 50);
  const SipRegBindId newer = withRow(aor, contact, 200, true, 60);
  const SipRegBindId other = withRow("sip:ha-dup2-o@home1.net", "sip:o@192.0.2.94", 100, true);
  ASSERT_FALSE(HasFailure());
  const SipRegBindId loser = older;
  const uint32_t slot = sipRegBindIdSlot(loser);
  ASSERT_NO_FATAL_FAILURE(setAside("mRowId = " + std::to_string(slot)));
  recordDbrm();
  {
    LogCapture log;
    ASSERT_NO_FATAL_FAILURE(takeOver());
    EXPECT_EQ(log.count("@@@ FIND a same binding"), 1u) << log.text();
  }
  EXPECT_EQ(puidOf(newer), aor);
  EXPECT_EQ(puidOf(loser), "");
  for (int i = 0; i < 30; i++) mStack->advanceMs(100);
  ASSERT_EQ(qalmHaBindLoadPending(kHaClust, nullptr), uTrue);
  // The mate's DBRM: the loser's own insert lands.
  ASSERT_NO_FATAL_FAILURE(asideBack());
  ASSERT_TRUE(untilLoaded());
  for (int i = 0; i < 10; i++) mStack->advanceMs(100);
  EXPECT_EQ(puidOf(loser), "");
  EXPECT_EQ(puidOf(newer), aor);
  EXPECT_EQ(puidOf(other), "sip:ha-dup2-o@home1.net");
  ASSERT_NO_FATAL_FAILURE(apply());
  uror->mWithDBRM = uFalse;
  TBL_REG_BINDING *row = nullptr;
  EXPECT_NE(qalmRegDataFetchBindTbl(loser, &row), uTrue) << "the loser's row is still there";
  ASSERT_EQ(qalmRegDataFetchBindTbl(newer, &row), uTrue);
  EXPECT_STREQ(row->aor, aor);
}

INSTANTIATE_TEST_SUITE_P(
    Loads, QalmHaGaveWayTest,
    ::testing::Values(
        GaveWayCase{"WholeTableOlderFirst", LoadPath::kAll, false, true, false},
        GaveWayCase{"WholeTableOlderSecond", LoadPath::kAll, false, false, false},
        GaveWayCase{"SegmentsGiveWayToARow", LoadPath::kNewer, false, true, false},
        GaveWayCase{"SegmentsNewerGiveWayToAnOlderRow", LoadPath::kNewer, false, false, false},
        GaveWayCase{"LateLoadOlderFirst", LoadPath::kLate, false, true, false},
        GaveWayCase{"LateLoadOlderSecond", LoadPath::kLate, false, false, false},
        GaveWayCase{"WholeTableALaterBindingInTheSlot", LoadPath::kAll, false, true, true},
        GaveWayCase{"LateLoadALaterBindingInTheSlot", LoadPath::kLate, false, false, true},
        GaveWayCase{"SegmentsWithoutARowGiveWayToARow", LoadPath::kNewer, false, true, false,
                    true},
        GaveWayCase{"SegmentsWithAnotherInstancesRowGiveWayToARow", LoadPath::kNewer, false, true,
                    false, true, true},
        GaveWayCase{"SegmentsNewerWithAnotherInstancesRowGiveWayToAnOlderRow", LoadPath::kNewer,
                    false, false, false, true, true},
        GaveWayCase{"PlainStart", LoadPath::kAll, true, true, false}),
    [](const ::testing::TestParamInfo<GaveWayCase> &i) { return std::string(i.param.name); });

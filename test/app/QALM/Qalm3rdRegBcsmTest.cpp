// The third-party-registration BCSM over the real registrar, context store and iFC store: runs
// started by the session case or placed at a point in call, routing answers and transaction
// events posted as the process's handlers post them, REGISTERs seen at the relay, the registrar
// told through its end and success reports (bob's registration is Registered, nothing waits).
// There is no messaging entity: every routing query fails to leave.
#include "Qalm3rdRegEnv.h"
#include "app/QALM/QalmTr.h"
#include "cscf/Vuv/BcmEvt.h"
#include "cscf/Vuv/BcmHandler.h"
#include "support/LogCapture.h"

namespace {

using namespace qalm3rdtest;

// Matches an initial REGISTER. mRegiTypeCnt counts the single type put in mRegiType, and mText is
// the method that newRun() repeats in its request.
SimIfcStore::Trigger registerTrigger() {
  SimIfcStore::Trigger t;
  t.mType = IFC_METHOD;
  t.mText = "REGISTER";
  t.mRegiTypeCnt = 1;
  t.mRegiType = IFC_INIT_REG;
  return t;
}

// The priority doubles as the shared id, so two iFCs of one profile need different priorities or
// they would have the same key. The handling decides how a run ends when the route to the server
// cannot be asked: IFC_SESS_CONTINUE gives a good report, IFC_SESS_TERMINATED a failure.
SimIfcStore::Criteria registerIfc(int priority, const std::string &server,
                                  IfcSessInfoType handling = IFC_SESS_CONTINUE) {
  SimIfcStore::Criteria c;
  c.mPriority = priority;
  c.mSharedId = priority;
  c.mServer = server;
  c.mHandling = handling;
  c.mTriggers = {registerTrigger()};
  return c;
}

class Qalm3rdRegBcsmTest : public RegEnv3rd {
 protected:
  void SetUp() override {
    setUpWith(true);
    // A fatal failure or a skip inside setUpWith() only returns from that call, so it is checked
    // here before mUror and regCtx are used.
    if (HasFatalFailure() || IsSkipped()) return;
    // Ties the registration BCSM to regPICFunc. post() drives this same object, so it has to be
    // initialised before a test posts its first event.
    ASSERT_EQ(mUror->mBcsm[BCSM_TYPE_reg]->mInit(BCSM_TYPE_reg, regPICFunc), uTrue);
    snprintf(regCtx->mPUID, sizeof(regCtx->mPUID), "%s", "sip:bob@home1.net");
  }
  // bob's REGISTER iFCs.
  void profile(const std::vector<SimIfcStore::Criteria> &ifcs) {
    // The order of the list counts later, because a request's mPriority is a position in mKeys and
    // not an iFC's own priority: with priorities 1 and 2, as1 is key 0 and as2 is key 1. An empty
    // list still adds the identity, just without keys. Callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE, since a failed ASSERT here only leaves the helper.
    SimIfcStore::Identity id;
    id.mPuid = "sip:bob@home1.net";
    id.mPrid = "bob@home1.net";
    for (const auto &c : ifcs) {
      id.mKeys.push_back({c.mPriority, c.mSharedId});
      ASSERT_TRUE(SimIfcStore::addCriteria(1, c));
    }
    ASSERT_TRUE(SimIfcStore::addIdentity(1, id));
  }
  // A run of bob's registration, its iFC request as the registrar builds it.
  BcmS3rdRegCTX *newRun(IfcSessType sess = IFC_REGISTER) {
    IFCReqType rq;
    memset(static_cast<void *>(&rq), 0, sizeof(rq));
    snprintf(rq.mPuid, sizeof(rq.mPuid), "%s", "sip:bob@home1.net");
    // The evaluation goes on after this key, so -1 makes it begin with key 0, the first iFC of the
    // identity.
    rq.mPriority = -1;
    rq.mSessionCase = sess;
    snprintf(rq.mMethod, sizeof(rq.mMethod), "%s", "REGISTER");
    AS_TRC_CALL_ID trc{};
    // The assignment yields an id, which the lookup turns into the context. A null result is
    // passed on, and the callers check for it.
    return qalm3rdRegFindCTX(qalm3rdRegAssign(regID, &rq, &trc, 0, 0));
  }
  // A run waiting in EvaliFC for the routing answer of the iFC of that key of the identity.
  BcmS3rdRegCTX *routed(int key, const char *as = "sip:as1.home1.net") {
    // Skips qalm3rdRegStart() and puts the run by hand where a matched iFC would have left it, so
    // no iFC has to be in the store. Request and response get the same key, and a later evaluation
    // goes on behind it: after key 0 it looks at key 1.
    BcmS3rdRegCTX *c = newRun();
    if (c == nullptr) return nullptr;
    c->mBcsm.mBcsmPic = BCSM_PIC_O_EvaliFC;
    c->mIfcReq.mPriority = key;
    c->mIfcResp.mPriority = key;
    snprintf(c->mIfcResp.mAsSipUri, sizeof(c->mIfcResp.mAsSipUri), "%s", as);
    return c;
  }
  void post(BcmS3rdRegCTX *c, uint64_t evtId, BcmEvtInfo *info) {
    // The event is set first and mProcPic() then handles it before returning, so info may live on
    // the caller's stack. The run can end inside this call, after which c must not be used; tests
    // that expect an end take the context id beforehand and ask gone().
    BcmBcsm *e = mUror->mBcsm[BCSM_TYPE_reg];
    e->mSetEvent(c, evtId, info);
    e->mProcPic();
  }
  void routing(BcmS3rdRegCTX *c, CSCF_Tran_RS rs) {
    BcmEvtInfo info;
    memset(static_cast<void *>(&info), 0, sizeof(info));
    // mChosen names the union member in use and has to match the one filled in. rs is this
    // function's own copy, and its address stays good until post() returns.
    info.mChosen = bcmEvtInfo_Nrc_Chosen;
    info.u.mNrc.mMsg = &rs;
    post(c, bcmNrcEvtId_rsTran, &info);
  }
  void trEvt(BcmS3rdRegCTX *c, uint64_t evtId, uint16_t code = 0, SipTrsId trsId = 0) {
    BcmEvtInfo info;
    memset(static_cast<void *>(&info), 0, sizeof(info));
    info.mChosen = bcmEvtInfo_SipTr_Chosen;
    // A trsId of 0 stands for the run's current transaction, so the REGISTER has to be sent before
    // this is called without an id.
    info.u.mSipTr.mTrsId = trsId != 0 ? trsId : c->mTrsId;
    info.u.mSipTr.mRspCode = code;
    // The class is the first digit of the code: 486 / 100 gives 4, and the 0 of a time-out gives
    // class 0.
    info.u.mSipTr.mRspCls = static_cast<SipRspCls>(code / 100);
    post(c, evtId, &info);
  }
  // A routing answer with a route toward ip:port.
  static CSCF_Tran_RS answer(uint64_t callId, const char *ip = "192.0.2.50", uint16_t port = 5070) {
    CSCF_Tran_RS rs = RegEnv3rd::answer(callId, ip, port);
    rs.mTodoNrc = TodoNrc_routeTo;
    return rs;
  }
  // Asks by id, because a kept pointer cannot tell whether the run still exists.
  static bool gone(BcmBcsmId id) { return qalm3rdRegFindCTX(id) == nullptr; }
};

TEST_F(Qalm3rdRegBcsmTest, WithoutRegisterIfcTheRunEndsAtOnceWithAGoodReport) {
  ASSERT_NO_FATAL_FAILURE(profile({}));
  BcmS3rdRegCTX *c = newRun();
  ASSERT_NE(c, nullptr);
  // Copied out now, because the run ends inside qalm3rdRegStart() and c must not be read after
  // that.
  const BcmBcsmId id = c->mBcsm.mCtxId;
  // Makes this the registration's current run, so that the 0 expected at the end shows the link
  // being cleared.
  regCtx->m3rdRegID = id;
  qtest::LogCapture log;
  ASSERT_EQ(qalm3rdRegStart(id), uTrue);
  EXPECT_TRUE(log.has("<qalm3rdReg_AnalyzeNumber> : notify to REGISTRAR"));
  EXPECT_FALSE(log.has("3rd-party registration fail"));
  // Registered with nothing waiting: the end report is only logged.
  EXPECT_TRUE(log.has("qalmRegSipEvt_3rdRegFail occured"));
  EXPECT_TRUE(gone(id));
  EXPECT_EQ(regCtx->m3rdRegID, 0u);
  EXPECT_EQ(regCtx->mState, sipRegBindState_Registered);
}

TEST_F(Qalm3rdRegBcsmTest, ATriggeredServerWhoseRouteCannotBeAskedEndsByItsDefaultHandling) {
  // The first case goes on after -1 and matches key 0, as1 with IFC_SESS_CONTINUE, so no failure
  // may be reported. The second goes on after key 0 and matches key 1, as2 with
  // IFC_SESS_TERMINATED, so the failure line must appear.
  const struct {
    int after;  // the evaluation continues after this key of the identity
    const char *as;
    bool good;
  } cases[] = {{-1, "sip:as1.home1.net", true}, {0, "sip:as2.home1.net", false}};
  ASSERT_NO_FATAL_FAILURE(profile({registerIfc(1, "sip:as1.home1.net", IFC_SESS_CONTINUE),
                                   registerIfc(2, "sip:as2.home1.net", IFC_SESS_TERMINATED)}));
  for (const auto &k : cases) {
    SCOPED_TRACE(k.as);
    BcmS3rdRegCTX *c = newRun();
    ASSERT_NE(c, nullptr);
    const BcmBcsmId id = c->mBcsm.mCtxId;
    c->mIfcReq.mPriority = k.after;
    qtest::LogCapture log;
    ASSERT_EQ(qalm3rdRegStart(id), uTrue);
    EXPECT_TRUE(log.has("<qalm3rdReg_EvaliFC> : matched iFC-trigger"));
    EXPECT_TRUE(log.has(std::string("AS-URI(") + k.as + ") Domain Routing request fail"))
        << log.text();
    EXPECT_EQ(log.has("3rd-party registration fail"), !k.good);
    EXPECT_TRUE(gone(id));
    // The server's URI is noted in the registration even though the query never left. regCtx is
    // the same in both passes, so the second one has to replace as1 by as2.
    EXPECT_STREQ(regCtx->mAsSipUri, k.as);
  }
}

TEST_F(Qalm3rdRegBcsmTest, ARoutingAnswerSendsTheRegisterAndKeepsTheServersAddress) {
  BcmS3rdRegCTX *c = routed(0);
  ASSERT_NE(c, nullptr);
  // Messages are counted from here, so the test does not depend on what was relayed before.
  const size_t before = mStack->mRelayed.size();
  routing(c, answer(c->mBcsm.mCtxId, "192.0.2.50", 5070));
  ASSERT_EQ(mStack->mRelayed.size(), before + 1);
  // With position 0, rfind can match only at the very start, so a result of 0 means that the text
  // begins with this request line.
  EXPECT_EQ(mStack->mRelayed.back().mText.rfind("REGISTER sip:as1.home1.net SIP/2.0\r\n", 0), 0u);
  EXPECT_NE(c->mTrsId, 0u);
  EXPECT_NE(c->mTrTime[0].tv_sec + c->mTrTime[0].tv_usec, 0);
  EXPECT_STREQ(c->mPUID, "sip:bob@home1.net");
  EXPECT_STREQ(c->mOgtAddr.mIP, "192.0.2.50");
  EXPECT_EQ(c->mBcsm.mBcsmPic, BCSM_PIC_O_EvaliFC);
  EXPECT_STREQ(regCtx->mOgtAddr.mIP, "192.0.2.50");
  EXPECT_STREQ(regCtx->mPsAddr.mIP, "");

  // Once a second trigger was seen, a routed address is the second server's.
  regCtx->mPsFlag = uTrue;
  BcmS3rdRegCTX *d = routed(1, "sip:as2.home1.net");
  ASSERT_NE(d, nullptr);
  routing(d, answer(d->mBcsm.mCtxId, "192.0.2.60", 5080));
  EXPECT_STREQ(regCtx->mPsAddr.mIP, "192.0.2.60");
  // The first server's address has to survive the second route, since a deregistration sends a
  // REGISTER to both saved addresses.
  EXPECT_STREQ(regCtx->mOgtAddr.mIP, "192.0.2.50");
}

TEST_F(Qalm3rdRegBcsmTest, TheOnlyServersSuccessEndsTheRunWithoutSuccessReport) {
  ASSERT_NO_FATAL_FAILURE(profile({registerIfc(1, "sip:as1.home1.net")}));
  BcmS3rdRegCTX *c = routed(0);
  ASSERT_NE(c, nullptr);
  const BcmBcsmId id = c->mBcsm.mCtxId;
  // The REGISTER has to go out first, because trEvt() takes the transaction id from c->mTrsId.
  routing(c, answer(id));
  ASSERT_NE(c->mTrsId, 0u);
  qtest::LogCapture log;
  // Key 0 is answered and there is no key 1, so the evaluation finds nothing more. The run goes
  // from EvaliFC to AnalyzeNumber, whose good report ends it, and the success report of Active is
  // left out.
  trEvt(c, bcmTrEvtId_RecvSuccRsp, 200);
  EXPECT_TRUE(log.has("<qalm3rdReg_EvaliFC> : send CDR[EVENT]"));
  EXPECT_FALSE(log.has("<qalm3rdReg_Active> : notify to REGISTRAR"));
  EXPECT_TRUE(log.has("<qalm3rdReg_AnalyzeNumber> : notify to REGISTRAR"));
  EXPECT_FALSE(log.has("3rd-party registration fail"));
  EXPECT_TRUE(gone(id));
}

TEST_F(Qalm3rdRegBcsmTest, ASuccessWithAFurtherTriggerNotesTheSecondServer) {
  ASSERT_NO_FATAL_FAILURE(
      profile({registerIfc(1, "sip:as1.home1.net"), registerIfc(2, "sip:as2.home1.net")}));
  BcmS3rdRegCTX *c = routed(0);
  ASSERT_NE(c, nullptr);
  routing(c, answer(c->mBcsm.mCtxId));
  qtest::LogCapture log;
  // The 200 for key 0 lets the evaluation go on to key 1. Finding as2 there fills mPsSipUri and
  // raises mPsFlag, and both stay set although the query for its route fails.
  trEvt(c, bcmTrEvtId_RecvSuccRsp, 200);
  EXPECT_TRUE(log.has("iFC-trigger mPsSipUri[sip:as2.home1.net] Copy psFlag = 1")) << log.text();
  EXPECT_STREQ(regCtx->mPsSipUri, "sip:as2.home1.net");
  EXPECT_EQ(regCtx->mPsFlag, uTrue);
  // Its routing query cannot leave here: the run ends by the second iFC's handling.
  EXPECT_TRUE(log.has("AS-URI(sip:as2.home1.net) Domain Routing request fail"));
}

TEST_F(Qalm3rdRegBcsmTest, FailuresOfTheRunEndIt) {
  const struct {
    const char *name;
    int kind;  // 0 failure answer, 1 time-out, 2 no route, 3 routing timer, 4 context gone
    const char *line;
  } cases[] = {
      {"486 answer", 0, "<qalm3rdReg_Disconnect> : notify to REGISTRAR"},
      {"transaction time-out", 1, "<qalm3rdReg_EvaliFC> : do not continue"},
      {"no route", 2, "Nrc Fail.(7: no route)"},
      {"routing timer", 3, "<qalm3rdReg_Disconnect> : notify to REGISTRAR"},
      {"registration gone", 4, "qalmRegFindCTX("},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.name);
    // Each pass needs a fresh run, as the one before has ended. regCtx is shared by the passes, so
    // what one leaves there is still seen by the next.
    BcmS3rdRegCTX *c = routed(0);
    ASSERT_NE(c, nullptr);
    const BcmBcsmId id = c->mBcsm.mCtxId;
    // Filled in so that the no-route case can show it being cleared; routed() writes the URI into
    // the run only.
    snprintf(regCtx->mAsSipUri, sizeof(regCtx->mAsSipUri), "%s", "sip:as1.home1.net");
    qtest::LogCapture log;
    CSCF_Tran_RS rs = answer(id);
    if (k.kind == 0 || k.kind == 1) {
      routing(c, rs);
      ASSERT_NE(c->mTrsId, 0u);
      // Both kinds need a transaction in flight, which is why the route is answered first. The
      // time-out carries code 0, as there was no answer.
      trEvt(c, k.kind == 0 ? bcmTrEvtId_RecvFailRsp : bcmTrEvtId_TimeOut, k.kind == 0 ? 486 : 0);
    } else if (k.kind == 2) {
      rs.mTodoNrc = TodoNrc_fail;
      // Code and text come back in the log as "7: no route", the line the table expects.
      rs.mFailCode = static_cast<B_failCode>(7);
      snprintf(rs.mFailStr, sizeof(rs.mFailStr), "%s", "no route");
      routing(c, rs);
      EXPECT_STREQ(regCtx->mAsSipUri, "");
      EXPECT_STREQ(regCtx->mOgtAddr.mIP, "");
    } else if (k.kind == 3) {
      // The event id holds the class in its upper 32 bits and the timer in the lower ones. The
      // shift binds tighter than the or, and a timer event brings no info.
      post(c, bcmEvtClass_Timer << 32 | BCSM_TIMER_NrcQeury, nullptr);
    } else {
      c->mRegID = regID + 1;  // names no registration
      // Handling the answer looks the registration up. The lookup fails and is logged, and the run
      // still has to end.
      routing(c, rs);
    }
    EXPECT_TRUE(log.has(k.line)) << log.text();
    EXPECT_TRUE(gone(id));
  }
}

TEST_F(Qalm3rdRegBcsmTest, AnotherTransactionsEventIsEndedAndIgnored) {
  BcmS3rdRegCTX *c = routed(0);
  ASSERT_NE(c, nullptr);
  routing(c, answer(c->mBcsm.mCtxId));
  const SipTrsId mine = c->mTrsId;
  ASSERT_NE(mine, 0u);
  qtest::LogCapture log;
  // The id differs from the run's only transaction. Taken as its own, this 200 would count as the
  // server's success and move the run on.
  trEvt(c, bcmTrEvtId_RecvSuccRsp, 200, mine + 1);
  EXPECT_TRUE(log.has("trsId mismatch.."));
  EXPECT_EQ(c->mTrsId, mine);
  EXPECT_EQ(c->mBcsm.mBcsmPic, BCSM_PIC_O_EvaliFC);
  // Provisional answers change nothing either.
  trEvt(c, bcmTrEvtId_RecvProvRsp, 100);
  EXPECT_EQ(c->mBcsm.mBcsmPic, BCSM_PIC_O_EvaliFC);
  EXPECT_FALSE(gone(c->mBcsm.mCtxId));
}

TEST_F(Qalm3rdRegBcsmTest, ADeregistrationRunReachesTheSavedServersOnly) {
  // Nothing saved: nothing leaves and the run waits.
  BcmS3rdRegCTX *c = newRun(IFC_DEREGISTER);
  ASSERT_NE(c, nullptr);
  const size_t before = mStack->mRelayed.size();
  // A deregistration takes its targets from regCtx, so no profile is set up here. With nothing
  // saved the start still succeeds.
  ASSERT_EQ(qalm3rdRegStart(c->mBcsm.mCtxId), uTrue);
  EXPECT_EQ(mStack->mRelayed.size(), before);
  EXPECT_EQ(c->mBcsm.mBcsmPic, BCSM_PIC_O_EvaliFC);
  // The waiting run does not end by itself, so it is stopped before the second one is made.
  qalm3rdRegStop(c->mBcsm.mCtxId, sipRegBindState_Null);

  // Both servers saved: one REGISTER each, the second one's transaction in flight.
  snprintf(regCtx->mAsSipUri, sizeof(regCtx->mAsSipUri), "%s", "sip:as1.home1.net");
  snprintf(regCtx->mOgtAddr.mIP, sizeof(regCtx->mOgtAddr.mIP), "%s", "192.0.2.50");
  regCtx->mOgtAddr.mIPVer = ipVer_v4;
  regCtx->mOgtAddr.mPort = 5070;
  snprintf(regCtx->mPsSipUri, sizeof(regCtx->mPsSipUri), "%s", "sip:as2.home1.net");
  // Takes over the IP version and the port as well; only the IP text is replaced afterwards.
  regCtx->mPsAddr = regCtx->mOgtAddr;
  snprintf(regCtx->mPsAddr.mIP, sizeof(regCtx->mPsAddr.mIP), "%s", "192.0.2.60");
  BcmS3rdRegCTX *d = newRun(IFC_DEREGISTER);
  ASSERT_NE(d, nullptr);
  regCtx->m3rdRegID = d->mBcsm.mCtxId;
  ASSERT_EQ(qalm3rdRegStart(d->mBcsm.mCtxId), uTrue);
  // The first run sent nothing, so the old count still holds: the first server's REGISTER is at
  // index before, the second's at before + 1.
  ASSERT_EQ(mStack->mRelayed.size(), before + 2);
  EXPECT_STREQ(mStack->mRelayed[before].mTpInfo.mRemoteAddr.mHost.mValue, "192.0.2.50");
  EXPECT_STREQ(mStack->mRelayed[before + 1].mTpInfo.mRemoteAddr.mHost.mValue, "192.0.2.60");
  EXPECT_NE(d->mTrsId, 0u);
  EXPECT_EQ(d->mBcsm.mBcsmPic, BCSM_PIC_O_EvaliFC);
}

TEST_F(Qalm3rdRegBcsmTest, ActiveReportsTheAcceptingServerAndServesTheNextOne) {
  BcmS3rdRegCTX *c = routed(0);
  ASSERT_NE(c, nullptr);
  const BcmBcsmId id = c->mBcsm.mCtxId;
  {
    // Entered as after a 2xx with a further trigger.
    qtest::LogCapture log;
    BcmBcsm *e = mUror->mBcsm[BCSM_TYPE_reg];
    e->mSetEvent(c, bcmTrEvtId_RecvSuccRsp, nullptr);
    // Naming the direction and the PIC enters Active directly, so neither a sent REGISTER nor a
    // second iFC is needed first.
    e->mProcPic(BCSM_DIR_originate, BCSM_PIC_O_Active);
    EXPECT_TRUE(log.has("<qalm3rdReg_Active> : notify to REGISTRAR"));
  }
  // bob's REGISTER was answered before: the success report changes nothing.
  EXPECT_EQ(regCtx->mState, sipRegBindState_Registered);
  EXPECT_EQ(c->mBcsm.mBcsmPic, BCSM_PIC_O_Active);
  EXPECT_FALSE(gone(id));
  // The next server's route: its REGISTER leaves from Active, its address is the second one.
  regCtx->mPsFlag = uTrue;
  const size_t before = mStack->mRelayed.size();
  routing(c, answer(id, "192.0.2.60", 5080));
  EXPECT_EQ(mStack->mRelayed.size(), before + 1);
  EXPECT_STREQ(regCtx->mPsAddr.mIP, "192.0.2.60");
  EXPECT_EQ(c->mBcsm.mBcsmPic, BCSM_PIC_O_Active);
  EXPECT_NE(c->mTrsId, 0u);
}

}  // namespace

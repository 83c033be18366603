// The application's interface on the relay-mode stack: start and end, originating calls and
// their transport tuples, the commands' checks in order (argument, message kind before lookup,
// call, state) and what they post, authentication, queries, setters and printers.
#include <gtest/gtest.h>

#include <string>

#include "SipCallLayerEnv.h"
#include "sip/SipCallMgr/SipCallStr.h"
#include "sip/SipDlg/SipDlgEntity.h"
#include "support/LogCapture.h"

namespace {

using sipcalltest::CallLayerEnv;
using sipcalltest::gPosted;

// The helpers here only produce inputs: a stale id, decoded messages and transport tuples. The
// calls come from termCall, origInvite and sipCallCreate, and the commands' results are read
// either from the call record or from gPosted, where the events a command posts are collected.
class SipCallApiTest : public CallLayerEnv {
 protected:
  // The id of a call that held the same slot at another time.
  static SipCallId other(SipCallId id) { return id ^ (1ull << 47); }
  // A response of code to a request of method, as the application would prepare it.
  SipMsgId response(int code, SipMethod method = sipMethod_INVITE) {
    // The response is derived from a request of the same method, so a 200 to a BYE and a 200 to an
    // INVITE differ in exactly what the commands check besides the code.
    const std::string req = farRequest(method, 1, "z9hG4bKrsp");
    return decoded(farResponse(req, code, kBobTag));
  }
  // Both tags are given, as in a request sent inside an existing dialog; the request that
  // response() starts from is given none.
  SipMsgId request(SipMethod method) {
    return decoded(farRequest(method, 1, "z9hG4bKreq", kCallId, kAliceTag, kBobTag));
  }
  // Only the local host is fixed. Port 0 and a far host that is no IP address are legal inputs
  // here, because the tests use them to provoke defaulting and refusal.
  static SipTpInfo tp(SipProtocol p, uint16_t lport, uint16_t rport, const char *rhost = "10.0.0.9",
                      unsigned char clust = sipcalltest::kClust) {
    return siptest::tuple(p, "10.0.0.1", lport, rhost, rport, clust);
  }
};

// Walks one manager through its life in order: running from the fixture, refused starts, replaced,
// ended, and last a start that fails. Each step relies on the state the one before it left, so the
// blocks cannot be reordered.
TEST_F(SipCallApiTest, StartRegistersTheCallUsageAndEndUnregistersIt) {
  SipDlgEntity *d = SipDlgEntity::sGetInstance();
  ASSERT_NE(d->mUsageOf(sipDlgUsage_Call), nullptr);
  SipCallEntity *e = SipCallEntity::sInstance;
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->mIsValid, uTrue);
  EXPECT_EQ(e->mClustCnt, 2);
  EXPECT_EQ(e->mClustInfo[1].mId, sipcalltest::kClust2);
  EXPECT_EQ(e->mInstId, mStack->entity()->mCapaInfo.mInstID);

  // Both refusals must come before the running manager is touched; the comparison of sInstance
  // with e below would otherwise fail.
  EXPECT_EQ(
      sipCallMgrInit(nullptr, sipcalltest::onCallEvt, sipCallMgrType_Message, kSipCallDefaultParm),
      sipRtn_BadArg);
  EXPECT_EQ(sipCallMgrInit(mStack->entity(), nullptr, sipCallMgrType_Message, kSipCallDefaultParm),
            sipRtn_BadArg);
  EXPECT_EQ(SipCallEntity::sInstance, e);
  // A second start replaces the running manager.
  SipCallParm p = kSipCallDefaultParm;
  // Differs from the default of 90, so reading 120 back proves that the second start took its own
  // parameters instead of keeping those of the first.
  p.mMinSE = 120;
  ASSERT_EQ(sipCallMgrInit(mStack->entity(), sipcalltest::onCallEvt, sipCallMgrType_CallInfo, p),
            sipRtn_OK);
  EXPECT_EQ(SipCallEntity::sInstance->mIsValid, uTrue);
  SipCallParm got;
  ASSERT_EQ(sipCallGetCallParm(&got), sipRtn_OK);
  EXPECT_EQ(got.mMinSE, 120u);
  ASSERT_EQ(sipCallMgrTerm(), sipRtn_OK);
  EXPECT_EQ(SipCallEntity::sInstance, nullptr);
  EXPECT_EQ(d->mUsageOf(sipDlgUsage_Call), nullptr);
  // With no manager left, a second end and the three data calls report NotExist; none of them may
  // assume that sInstance is set.
  EXPECT_EQ(sipCallMgrTerm(), sipRtn_NotExist);
  EXPECT_EQ(sipCallLoadData(1), sipRtn_NotExist);
  EXPECT_EQ(sipCallSyncWithUser(1), sipRtn_NotExist);
  EXPECT_EQ(sipCallClearData(1), sipRtn_NotExist);

  // Capacities the call table cannot take fail the start.
  mStack->entity()->mCapaInfo.mClustNum = 3;
  EXPECT_EQ(sipCallMgrInit(mStack->entity(), sipcalltest::onCallEvt, sipCallMgrType_Message,
                           kSipCallDefaultParm),
            sipRtn_InternalErr);
  // A start that fails this late leaves an instance behind with mIsValid false, so a non-null
  // sInstance alone does not mean that the manager can be used.
  ASSERT_NE(SipCallEntity::sInstance, nullptr);
  EXPECT_EQ(SipCallEntity::sInstance->mIsValid, uFalse);
}

TEST_F(SipCallApiTest, ParametersDefaultsAndPerCallCopies) {
  SipCallParm p;
  // Fills the structure with a pattern that is not zero, so that the expected uFalse and the small
  // numbers must have been written by the call and cannot come from cleared memory.
  memset(&p, 0xff, sizeof(p));
  ASSERT_EQ(sipCallGetDefaultParm(&p), sipRtn_OK);
  EXPECT_EQ(p.mSendTrying2INVITE, uTrue);
  EXPECT_EQ(p.mSendACK2Non2xx, uTrue);
  EXPECT_EQ(p.mSend2xx2CANCEL, uTrue);
  EXPECT_EQ(p.mSupportSessTimer, uTrue);
  EXPECT_EQ(p.mActUAOnSessTimer, uFalse);
  EXPECT_EQ(p.mNoRespondTimer, 5u);
  EXPECT_EQ(p.mNoAnswerTimer, 180u);
  EXPECT_EQ(p.mMaxAuthCnt, 3);
  EXPECT_EQ(p.mMinSE, 90u);
  EXPECT_EQ(sipCallGetDefaultParm(nullptr), sipRtn_BadArg);
  EXPECT_EQ(sipCallSetCallParm(nullptr), sipRtn_BadArg);

  // This call must be created before the manager's parameters change: it is the one that shows the
  // old value of 180 surviving in its own copy.
  const SipCallId id = termCall();
  p.mNoAnswerTimer = 30;
  {
    qtest::LogCapture cap;
    // The overload without a call id changes what later calls will copy; the one with an id, used
    // further down, changes a single call's copy.
    ASSERT_EQ(sipCallSetCallParm(&p), sipRtn_OK);
    EXPECT_TRUE(cap.has("mNoRespondTimer(5) mNoAnswerTimer(30) mSendTrying2INVITE(T)"));
  }
  EXPECT_EQ(find(id)->ccParm.mNoAnswerTimer, 180u);  // a running call keeps its copy
  // A different branch and Call-ID make this a second call, created after the change, so it copies
  // 30 instead of 180.
  const SipCallId later = termCall("z9hG4bKlater", "later-call");
  EXPECT_EQ(find(later)->ccParm.mNoAnswerTimer, 30u);

  SipCallParm mine = kSipCallDefaultParm;
  mine.mMinSE = 300;
  // The state is written straight into the record to test the check alone. Changing a call's copy
  // is allowed up to Proceeding, and the loop leaves the call in that state.
  for (SipCallState s : {sipCallState_Null, sipCallState_Trying, sipCallState_Proceeding}) {
    find(id)->callState = s;
    EXPECT_EQ(sipCallSetCallParm(id, &mine), sipRtn_OK);
  }
  EXPECT_EQ(find(id)->ccParm.mMinSE, 300u);
  // From Early on the change is refused, and the refusal must not store anything: the 300 set in
  // the loop stays and the 400 never arrives.
  find(id)->callState = sipCallState_Early;
  mine.mMinSE = 400;
  EXPECT_EQ(sipCallSetCallParm(id, &mine), sipRtn_BadState);
  EXPECT_EQ(find(id)->ccParm.mMinSE, 300u);
  // Id 0 is a bad argument and is told apart from a well-formed id whose call is gone, which gives
  // NotExist.
  EXPECT_EQ(sipCallSetCallParm(0, &mine), sipRtn_BadArg);
  EXPECT_EQ(sipCallSetCallParm(other(id), &mine), sipRtn_NotExist);
}

TEST_F(SipCallApiTest, CreateDefaultsPortsAndRefusesUnusableTuples) {
  struct Case {
    SipTpInfo tp;
    SipRtn rc;
    uint16_t port;  // of the dialog's next hop, both ends
  };
  // Port 0 asks for the protocol's SIP default, which is 5060 for UDP and TCP and 5061 for TLS.
  // The last three rows carry valid ports, so their refusal can only come from the protocol or
  // from a far host that is a name or empty.
  const Case cases[] = {
      {tp(sipProtocol_udp, 0, 0), sipRtn_OK, 5060},
      {tp(sipProtocol_tcp, 0, 0), sipRtn_OK, 5060},
      {tp(sipProtocol_tls, 0, 0), sipRtn_OK, 5061},
      {tp(sipProtocol_udp, 5070, 5080), sipRtn_OK, 0},
      {tp(sipProtocol_sctp, 5060, 5060), sipRtn_InvalParam, 0},
      {tp(sipProtocol_udp, 5060, 5060, "proxy.example.com"), sipRtn_InvalParam, 0},
      {tp(sipProtocol_udp, 5060, 5060, ""), sipRtn_InvalParam, 0},
  };
  int n = 0;
  for (const Case &k : cases) {
    SCOPED_TRACE(n);
    // Both counts are taken anew for each row, because a refused create must leave neither a
    // dialog nor a call record behind, and must leave id at 0.
    const unsigned before = dialogs();
    const uint32_t held = calls();
    SipCallId id = 0;
    // Each row gets its own Call-ID, create-1 to create-7. The trace above is taken before the
    // increment, so a failure traced as 0 belongs to create-1.
    SipCallCreateInfo info = createInfo(("create-" + std::to_string(++n)).c_str());
    ASSERT_EQ(sipCallCreate(&id, k.tp, &info), k.rc);
    if (k.rc != sipRtn_OK) {
      EXPECT_EQ(id, 0u);
      EXPECT_EQ(dialogs(), before);
      EXPECT_EQ(calls(), held);
      continue;
    }
    SipCallCtx *c = find(id);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->callType, sipCallType_Orig);
    EXPECT_EQ(c->callState, sipCallState_Null);
    // The link has to hold both ways: the record lists the dialog in its first slot, and the
    // dialog leads back to this call's id.
    EXPECT_EQ(boundCall(c->dlgInfo.dlgList[0].mDlgId), id);
    SipTpInfo hop;
    ASSERT_EQ(sipCallGetNxHop(id, &hop), sipRtn_OK);
    // A port of 0 in the row means that the tuple brought its own ports, which must come through
    // unchanged: 5070 local and 5080 remote. Any other value is the default expected at both ends.
    EXPECT_EQ(hop.mLocalAddr.mPort, k.port ? k.port : 5070);
    EXPECT_EQ(hop.mRemoteAddr.mPort, k.port ? k.port : 5080);
    SipCallInfo ci;
    ASSERT_EQ(sipCallGetInfo(id, &ci), sipRtn_OK);
    EXPECT_STREQ(ci.mSipCallId, info.mCallId);
    EXPECT_STREQ(ci.mLocalTag, "a1");
    EXPECT_EQ(ci.mLocalSeq, 1u);  // CSeq 0 became 1
    EXPECT_EQ(ci.bit_mask & 0x20, 0u);
    EXPECT_EQ(ci.mIsMultiDialog, uFalse);
    // Ending the call must take its dialog along. Without this the rows would pile up dialogs and
    // the exact count after the loop would be wrong.
    ASSERT_EQ(sipCallTerm(id), sipRtn_OK);
    EXPECT_EQ(dialogs(), before);
  }
  SipCallCreateInfo info = createInfo();
  EXPECT_EQ(sipCallCreate(nullptr, sipdlgtest::tuple(), &info), sipRtn_BadArg);
  // Message mode takes no create info.
  SipCallId id = 0;
  ASSERT_EQ(sipCallCreate(&id, sipdlgtest::tuple(), nullptr), sipRtn_OK);
  // Exactly one, since every call made in the loop was ended again and the create with a null id
  // pointer made none.
  EXPECT_EQ(dialogs(), 1u);
  // A cluster the dialog layer does not serve: the dialog cannot be made, the record goes.
  const uint32_t held2 = calls(sipcalltest::kClust2);
  // From here to the end of the test this variable hides the fixture's helper of the same name.
  SipCallId other = 0;
  EXPECT_NE(sipCallCreate(&other, sipdlgtest::tuple(sipcalltest::kClust2), &info), sipRtn_OK);
  EXPECT_EQ(calls(sipcalltest::kClust2), held2);
  // No cluster of the call table at all.
  EXPECT_EQ(sipCallCreate(&other, sipdlgtest::tuple(7), &info), sipRtn_NotAlloc);
}

// Unlike message mode, this mode needs the create info, since the call builds its requests from
// it. Missing info and incomplete info are refused with different codes.
TEST_F(SipCallApiTest, CallInfoModeNeedsAllSixStrings) {
  // Starting again replaces the fixture's message-mode manager, so the calls below are all made
  // under the new mode.
  ASSERT_EQ(sipCallMgrInit(mStack->entity(), sipcalltest::onCallEvt, sipCallMgrType_CallInfo,
                           kSipCallDefaultParm),
            sipRtn_OK);
  SipCallId id = 0;
  EXPECT_EQ(sipCallCreate(&id, sipdlgtest::tuple(), nullptr), sipRtn_BadArg);
  // Each pass starts from a complete info and empties one string only, so a wrong result points at
  // the single string whose index is printed.
  for (int f = 0; f < 6; ++f) {
    SipCallCreateInfo info = createInfo();
    char *strs[] = {info.mCallId, info.mFromTag,    info.mFromUri,
                    info.mToUri,  info.mContactUri, info.mReqUri};
    strs[f][0] = '\0';
    EXPECT_EQ(sipCallCreate(&id, sipdlgtest::tuple(), &info), sipRtn_InvalParam) << f;
  }
  // Checked once after all the refused creates: seven attempts, one without info and six with an
  // empty string, must have left nothing behind.
  EXPECT_EQ(calls(), 0u);
  EXPECT_EQ(dialogs(), 0u);
  SipCallCreateInfo info = createInfo();
  ASSERT_EQ(sipCallCreate(&id, sipdlgtest::tuple(), &info), sipRtn_OK);
  // In this mode a request is built without reading the dialog first.
  SipMsgId m = 0;
  ASSERT_EQ(sipCallMakeReq(id, sipMethod_INVITE, &m), sipRtn_OK);
  mIds.push_back(m);
}

// Drives every command through one table and one call record whose state and flags are overwritten
// for each row. The call is a terminating one even for initiate, ack and cancel, so the rows also
// show that these checks do not look at the call's side.
TEST_F(SipCallApiTest, CommandsCheckKindBeforeTheCallThenStateThenPost) {
  const SipCallId term = termCall();
  SipCallCtx *c = find(term);
  ASSERT_NE(c, nullptr);
  // The commands share this signature, which is what lets a single loop run them all.
  typedef SipRtn (*Cmd)(SipCallId, SipMsgId);
  struct Case {
    const char *name;
    Cmd cmd;
    int code;  // 0: a request of method
    SipMethod method;
    SipCallState state;
    uint32_t flags;
    SipRtn rc;  // sipRtn_OK: posted
    uint32_t evt;
  };
  const uint32_t none = 0;
  // The rows sit on the edges of each command. Accept takes 100 and 180 but not 200, answer takes
  // 200 but not 183, and reject takes 300 but not 299. Where the state alone does not decide, two
  // rows differ only in the flag: an ACK in Rejected passes with waitSndACK4Rel and fails without
  // it, while the same flag does not help in Early.
  const Case cases[] = {
      {"initiate", sipCallInitiate, 0, sipMethod_INVITE, sipCallState_Null, none, sipRtn_OK,
       sipCallCmdEvt_Initiate},
      {"initiate trying", sipCallInitiate, 0, sipMethod_INVITE, sipCallState_Trying, none,
       sipRtn_BadState, 0},
      {"initiate bye", sipCallInitiate, 0, sipMethod_BYE, sipCallState_Null, none,
       sipRtn_InvalidMsg, 0},
      {"accept 100", sipCallAccept, 100, sipMethod_INVITE, sipCallState_Trying, none, sipRtn_OK,
       sipCallCmdEvt_Accept},
      {"accept 180 confirmed", sipCallAccept, 180, sipMethod_INVITE, sipCallState_Confirmed, none,
       sipRtn_BadState, 0},
      {"accept 200", sipCallAccept, 200, sipMethod_INVITE, sipCallState_Trying, none,
       sipRtn_InvalidMsg, 0},
      {"accept 180 to bye", sipCallAccept, 180, sipMethod_BYE, sipCallState_Trying, none,
       sipRtn_InvalidMsg, 0},
      {"answer 200 challenging", sipCallAnswer, 200, sipMethod_INVITE, sipCallState_Challenging,
       none, sipRtn_OK, sipCallCmdEvt_Answer},
      {"answer 183", sipCallAnswer, 183, sipMethod_INVITE, sipCallState_Early, none,
       sipRtn_InvalidMsg, 0},
      // The 2xx that crossed the CANCEL, while the cancelled INVITE still owes its final.
      {"answer canceled unanswered", sipCallAnswer, 200, sipMethod_INVITE, sipCallState_Canceled,
       sipCallFlag::waitSndFinalRsp4Rel, sipRtn_OK, sipCallCmdEvt_Answer},
      {"answer canceled answered", sipCallAnswer, 200, sipMethod_INVITE, sipCallState_Canceled,
       none, sipRtn_BadState, 0},
      {"reject 299", sipCallReject, 299, sipMethod_INVITE, sipCallState_Early, none,
       sipRtn_InvalidMsg, 0},
      {"reject 300", sipCallReject, 300, sipMethod_INVITE, sipCallState_Early, none, sipRtn_OK,
       sipCallCmdEvt_Reject},
      {"reject canceled", sipCallReject, 487, sipMethod_INVITE, sipCallState_Canceled, none,
       sipRtn_OK, sipCallCmdEvt_Reject},
      {"reject confirmed", sipCallReject, 486, sipMethod_INVITE, sipCallState_Confirmed, none,
       sipRtn_BadState, 0},
      {"ack confirmed", sipCallAck, 0, sipMethod_ACK, sipCallState_Confirmed, none, sipRtn_OK,
       sipCallCmdEvt_Ack},
      {"ack rejected waiting", sipCallAck, 0, sipMethod_ACK, sipCallState_Rejected,
       sipCallFlag::waitSndACK4Rel, sipRtn_OK, sipCallCmdEvt_Ack},
      {"ack rejected", sipCallAck, 0, sipMethod_ACK, sipCallState_Rejected, none, sipRtn_BadState,
       0},
      {"ack canceled", sipCallAck, 0, sipMethod_ACK, sipCallState_Canceled, none, sipRtn_BadState,
       0},
      {"ack early", sipCallAck, 0, sipMethod_ACK, sipCallState_Early, sipCallFlag::waitSndACK4Rel,
       sipRtn_BadState, 0},
      {"cancel early", sipCallCancel, 0, sipMethod_CANCEL, sipCallState_Early, none, sipRtn_OK,
       sipCallCmdEvt_Cancel},
      {"cancel confirmed", sipCallCancel, 0, sipMethod_CANCEL, sipCallState_Confirmed, none,
       sipRtn_BadState, 0},
      {"release confirmed", sipCallRelease, 0, sipMethod_BYE, sipCallState_Confirmed, none,
       sipRtn_OK, sipCallCmdEvt_Release},
      {"release canceled", sipCallRelease, 0, sipMethod_BYE, sipCallState_Canceled, none,
       sipRtn_BadState, 0},
      {"subreq info", sipCallSubReq, 0, sipMethod_INFO, sipCallState_Early, none, sipRtn_OK,
       sipCallCmdEvt_SubReq},
      // The caller's BYE on an early dialog goes to the state machine, which takes it there only.
      {"subreq bye", sipCallSubReq, 0, sipMethod_BYE, sipCallState_Early, none, sipRtn_OK,
       sipCallCmdEvt_SubReq},
      // Any method a dialog carries is relayed in the call; REGISTER opens none.
      {"subreq message", sipCallSubReq, 0, sipMethod_MESSAGE, sipCallState_Confirmed, none,
       sipRtn_OK, sipCallCmdEvt_SubReq},
      {"subreq register", sipCallSubReq, 0, sipMethod_REGISTER, sipCallState_Confirmed, none,
       sipRtn_InvalidMsg, 0},
      {"subreq rejected", sipCallSubReq, 0, sipMethod_UPDATE, sipCallState_Rejected, none,
       sipRtn_BadState, 0},
      {"subreq notify released", sipCallSubReq, 0, sipMethod_NOTIFY, sipCallState_Released, none,
       sipRtn_OK, sipCallCmdEvt_SubReq},
      {"subrsp bye released", sipCallSubRsp, 200, sipMethod_BYE, sipCallState_Released, none,
       sipRtn_OK, sipCallCmdEvt_SubRsp},
      {"subrsp options", sipCallSubRsp, 200, sipMethod_OPTIONS, sipCallState_Confirmed, none,
       sipRtn_OK, sipCallCmdEvt_SubRsp},
      {"subrsp register", sipCallSubRsp, 200, sipMethod_REGISTER, sipCallState_Confirmed, none,
       sipRtn_InvalidMsg, 0},
      {"subrsp request", sipCallSubRsp, 0, sipMethod_INFO, sipCallState_Confirmed, none,
       sipRtn_InvalidMsg, 0},
      {"subrsp trying", sipCallSubRsp, 200, sipMethod_INFO, sipCallState_Trying, none,
       sipRtn_BadState, 0},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    // Every row gets a fresh message, so no row depends on what an earlier command did with the
    // one it was given.
    const SipMsgId m = k.code == 0 ? request(k.method) : response(k.code, k.method);
    // State and flags are forced without running the state machine, which makes each row
    // independent of the one before it.
    c->callState = k.state;
    c->flags = k.flags;
    // Must be emptied for each row; the check for exactly one event would otherwise count those of
    // earlier rows.
    gPosted.clear();
    // Taken after the forced state and flags, so that the comparison below shows only what the
    // command itself changed.
    const SipCallCtx before = *c;
    EXPECT_EQ(k.cmd(term, m), k.rc);
    if (k.rc == sipRtn_InvalidMsg) {
      // The kind is refused before any lookup: a call id that names nothing gives the same.
      EXPECT_EQ(k.cmd(other(term), m), sipRtn_InvalidMsg);
    }
    // A refused command must be without effect: no event is posted and the whole record, timers
    // and counters included, compares equal byte for byte.
    if (k.rc != sipRtn_OK) {
      EXPECT_TRUE(gPosted.empty());
      EXPECT_EQ(memcmp(&before, c, sizeof(before)), 0);
      continue;
    }
    ASSERT_EQ(gPosted.size(), 1u);
    const SipCallBsmEvt &e = gPosted[0].evt;
    EXPECT_EQ(e.evtId, k.evt);
    EXPECT_EQ(e.msgId, m);
    EXPECT_EQ(e.method, k.method);
    EXPECT_EQ(e.rspCode, k.code);
    // A command's event names no dialog and carries an OK result. Its rspCode repeats the row's
    // code, so it is 0 when the message is a request.
    EXPECT_EQ(e.dlgId, 0u);
    EXPECT_EQ(e.rslt, sipRtn_OK);
  }
  // Arguments and calls before the kind; the message stays the caller's.
  const SipMsgId m = request(sipMethod_BYE);
  // A BYE passes in this state, as the row "release confirmed" shows, so the refusals below come
  // from the arguments and the lookup and not from the state.
  c->callState = sipCallState_Confirmed;
  EXPECT_EQ(sipCallRelease(0, m), sipRtn_BadArg);
  EXPECT_EQ(sipCallRelease(term, 0), sipRtn_BadArg);
  EXPECT_EQ(sipCallRelease(other(term), m), sipRtn_NotExist);
  SipMethod method;
  SipRspCls cls;
  unsigned short code;
  // A message that cannot be read: the message model's answer unchanged.
  EXPECT_EQ(sipCallRelease(term, 0x7777), sipMsgGetType(0x7777, &method, &cls, &code));
  // The message can still be read after the refused releases, so none of them freed it.
  EXPECT_EQ(sipMsgGetType(m, &method, &cls, &code), sipRtn_OK);
}

// The credentials are first refused for what they lack, then for the state, then accepted. The
// second half asks for the challenge itself, with and without a message prepared by the
// application.
TEST_F(SipCallApiTest, AuthenticationOfATerminatingCall) {
  const SipCallId id = termCall();
  SipCallCtx *c = find(id);
  c->callState = sipCallState_Trying;
  SipAuthInfo a;
  // Clearing the structure leaves the password empty, which is what the first refusal depends on.
  memset(&a, 0, sizeof(a));
  strcpy(a.mPrid, "bob@biloxi.example.com");
  strcpy(a.mRealm, "biloxi.example.com");
  a.mAlg = sipDigestAlg_MD5;
  EXPECT_EQ(sipCallSetAuth(id, &a), sipRtn_InvalParam);  // no password
  strcpy(a.u.digestMD5.u.mPasswd, "zanzibar");
  EXPECT_EQ(sipCallSetAuth(0, &a), sipRtn_BadArg);
  // A null pointer is treated here like incomplete credentials and gives InvalParam, whereas a
  // call id of 0 gives BadArg.
  EXPECT_EQ(sipCallSetAuth(id, nullptr), sipRtn_InvalParam);
  // This and the following variants copy the complete credentials and spoil one thing each, so
  // each refusal has a single cause.
  SipAuthInfo noRealm = a;
  noRealm.mRealm[0] = '\0';
  EXPECT_EQ(sipCallSetAuth(id, &noRealm), sipRtn_InvalParam);
  SipAuthInfo aka = a;
  aka.mAlg = sipDigestAlg_AKAv1_MD5;
  // The algorithms share a union, so the copy still holds the MD5 password. Without clearing it,
  // those bytes would be read as AKA fields and could pass for the missing value.
  memset(&aka.u, 0, sizeof(aka.u));
  aka.u.digestAKA.mAuthInfoLen = 32;
  EXPECT_EQ(sipCallSetAuth(id, &aka), sipRtn_InvalParam);  // no XRES
  SipAuthInfo zq = a;
  zq.mAlg = sipDigestAlg_MD5_ZQ;
  // Cleared for the same reason: left-over password bytes could otherwise be taken for the
  // response that has to be missing.
  memset(&zq.u, 0, sizeof(zq.u));
  zq.u.digestMD5ZQ.mNonceLen = 4;
  EXPECT_EQ(sipCallSetAuth(id, &zq), sipRtn_InvalParam);  // no response
  SipAuthInfo unknown = a;
  unknown.mAlg = sipDigestAlg_Unknown;
  EXPECT_EQ(sipCallSetAuth(id, &unknown), sipRtn_InvalParam);
  // The same complete credentials are refused in Early and accepted in Challenging, so only the
  // state decides between these two results.
  c->callState = sipCallState_Early;
  EXPECT_EQ(sipCallSetAuth(id, &a), sipRtn_BadState);
  c->callState = sipCallState_Challenging;
  EXPECT_EQ(sipCallSetAuth(id, &a), sipRtn_OK);
  // Accepted credentials have to reach the call's dialog, so the check reads the dialog's context
  // and not the call record.
  SipDlgCTX *d = dialog(c->dlgInfo.dlgList[0].mDlgId);
  ASSERT_NE(d, nullptr);
  EXPECT_STREQ(d->mAuthInfo.mPrid, "bob@biloxi.example.com");

  std::string inv;
  const SipCallId orig = origInvite(&inv, "auth-orig");
  find(orig)->callState = sipCallState_Trying;
  // The credentials are the ones just accepted, now given to an originating call. ProtocolErr is a
  // code that none of the refusals above returns, which keeps this case apart from bad data and
  // bad state.
  EXPECT_EQ(sipCallSetAuth(orig, &a), sipRtn_ProtocolErr);

  // A prepared 407 is posted with its own code whatever isProxyAuth says.
  c->callState = sipCallState_Proceeding;
  gPosted.clear();
  const SipMsgId m407 = response(407);
  ASSERT_EQ(sipCallReqAuth(id, uFalse, m407), sipRtn_OK);
  ASSERT_EQ(gPosted.size(), 1u);
  EXPECT_EQ(gPosted[0].evt.evtId, static_cast<uint32_t>(sipCallCmdEvt_ReqAuth));
  EXPECT_EQ(gPosted[0].evt.rspCode, 407);
  EXPECT_EQ(gPosted[0].evt.rspCls, sipRspCls_4xx);
  EXPECT_EQ(gPosted[0].evt.method, sipMethod_INVITE);
  // Being a 4xx is not enough: 403 is no challenge. The 401 on the next line has a fitting code
  // but answers a BYE, and only an INVITE can be challenged this way.
  EXPECT_EQ(sipCallReqAuth(id, uTrue, response(403)), sipRtn_InvalidMsg);
  EXPECT_EQ(sipCallReqAuth(id, uTrue, response(401, sipMethod_BYE)), sipRtn_InvalidMsg);
  // Without one the call builds it.
  gPosted.clear();
  ASSERT_EQ(sipCallReqAuth(id, uTrue, 0), sipRtn_OK);
  ASSERT_EQ(gPosted.size(), 1u);
  EXPECT_EQ(gPosted[0].evt.rspCode, 407);
  SipMethod method;
  SipRspCls cls;
  unsigned short code;
  // Reads the built message back, because the code in the event and the code in the message itself
  // have to agree.
  ASSERT_EQ(sipMsgGetType(gPosted[0].evt.msgId, &method, &cls, &code), sipRtn_OK);
  EXPECT_EQ(code, 407);
  mIds.push_back(gPosted[0].evt.msgId);
  c->callState = sipCallState_Confirmed;
  EXPECT_EQ(sipCallReqAuth(id, uTrue, 0), sipRtn_BadState);
}

// One terminating call serves the whole test, so the order counts: the local data can be set only
// before Early, and the call is ended last.
TEST_F(SipCallApiTest, QueriesAndSettersOfOneCall) {
  const SipCallId id = termCall();
  SipCallCtx *c = find(id);
  const SipDlgId d = c->dlgInfo.dlgList[0].mDlgId;
  SipCallState st;
  ASSERT_EQ(sipCallGetState(id, &st), sipRtn_OK);
  EXPECT_EQ(st, sipCallState_Null);
  EXPECT_EQ(sipCallGetState(id, nullptr), sipRtn_BadArg);
  EXPECT_EQ(sipCallGetState(0, &st), sipRtn_BadArg);
  EXPECT_EQ(sipCallGetState(other(id), &st), sipRtn_NotExist);
  // Plants a cause directly in the record, so the query has something other than its initial value
  // to return.
  sipCallSetRelCause(c, sipCallRelLoc_Remote, sipCallRelCause_Cancel);
  SipCallRelCause cause;
  SipCallRelLoc loc;
  ASSERT_EQ(sipCallGetRelCause(id, &cause, &loc), sipRtn_OK);
  EXPECT_EQ(cause, sipCallRelCause_Cancel);
  EXPECT_EQ(loc, sipCallRelLoc_Remote);
  int mine = 0;
  void *got = nullptr;
  ASSERT_EQ(sipCallSetUserPtr(id, &mine), sipRtn_OK);
  ASSERT_EQ(sipCallGetUserPtr(id, &got), sipRtn_OK);
  EXPECT_EQ(got, &mine);
  // Starts at the opposite of the expected answer; a query that returned OK without writing its
  // result would be noticed.
  Boolean b = uTrue;
  ASSERT_EQ(sipCallIsAcked(id, &b), sipRtn_OK);
  EXPECT_EQ(b, uFalse);
  sipCallSetFlag(c, sipCallFlag::isAck2InitialINVITE);
  ASSERT_EQ(sipCallIsAcked(id, &b), sipRtn_OK);
  EXPECT_EQ(b, uTrue);
  // Whether the initial INVITE still waits for its final response, by side, state and the
  // CANCEL's wait flag.
  struct PendingCase {
    SipCallType type;
    SipCallState state;
    uint32_t flags;
    Boolean pending;
  };
  const uint32_t sndFinal = sipCallFlag::waitSndFinalRsp4Rel;
  const uint32_t rcvFinal = sipCallFlag::waitFinalRsp4Rel;
  // A terminating call is pending in Null, where an originating one is not. In Canceled only the
  // side's own flag counts: the terminating side waits to send the final response, the originating
  // side to receive it. Outside Canceled a flag does not make a call pending, as the Confirmed and
  // Rejected rows show.
  const PendingCase pendingCases[] = {
      {sipCallType_Term, sipCallState_Null, 0, uTrue},
      {sipCallType_Term, sipCallState_Early, 0, uTrue},
      {sipCallType_Term, sipCallState_Canceled, sndFinal, uTrue},
      {sipCallType_Term, sipCallState_Canceled, rcvFinal, uFalse},
      {sipCallType_Term, sipCallState_Confirmed, sndFinal, uFalse},
      {sipCallType_Term, sipCallState_Challenging, 0, uFalse},
      {sipCallType_Orig, sipCallState_Null, 0, uFalse},
      {sipCallType_Orig, sipCallState_Trying, 0, uTrue},
      {sipCallType_Orig, sipCallState_Canceled, rcvFinal, uTrue},
      {sipCallType_Orig, sipCallState_Canceled, sndFinal, uFalse},
      {sipCallType_Orig, sipCallState_Rejected, rcvFinal, uFalse},
  };
  // Saved because later steps need the real values: the call information must report a terminating
  // call, and setting the local data would fail in the state the last row leaves.
  const SipCallType type0 = c->callType;
  const SipCallState state0 = c->callState;
  for (const PendingCase &t : pendingCases) {
    SCOPED_TRACE(std::to_string(t.type) + "/" + std::to_string(t.state) + "/" +
                 std::to_string(t.flags));
    c->callType = t.type;
    c->callState = t.state;
    // Clears only the two wait flags, so nothing carries over from the previous row and the other
    // flags of the call stay as they were.
    sipCallClrFlag(c, sndFinal | rcvFinal);
    sipCallSetFlag(c, t.flags);
    // Preset to the wrong answer, so the query has to write the right one in every row.
    b = t.pending == uTrue ? uFalse : uTrue;
    ASSERT_EQ(sipCallIsFinalRspPending(id, &b), sipRtn_OK);
    EXPECT_EQ(b, t.pending);
  }
  sipCallClrFlag(c, sndFinal | rcvFinal);
  c->callType = type0;
  c->callState = state0;
  EXPECT_EQ(sipCallIsFinalRspPending(id, nullptr), sipRtn_BadArg);
  EXPECT_EQ(sipCallIsFinalRspPending(0, &b), sipRtn_BadArg);
  EXPECT_EQ(sipCallIsFinalRspPending(other(id), &b), sipRtn_NotExist);
  ASSERT_EQ(sipCallCheckSessTimer(id, &b), sipRtn_OK);
  EXPECT_EQ(b, uFalse);
  // A value other than 0 for this timer counts as a running session timer. It is set by hand and
  // put back to 0 after the check.
  c->timer.tmVal[sipCallTimerId_Sess_expiration_await] = 9;
  ASSERT_EQ(sipCallCheckSessTimer(id, &b), sipRtn_OK);
  EXPECT_EQ(b, uTrue);
  c->timer.tmVal[sipCallTimerId_Sess_expiration_await] = 0;
  // The cluster is read from the id alone, here from the top byte 0x03; no such call has to exist.
  EXPECT_EQ(sipCallGetClustId(0x0301000A00000005ull), 3);

  // Local data of a terminating call before it is answered.
  SipCallLocalInfo li;
  memset(&li, 0, sizeof(li));
  li.bit_mask = 0x7;
  strcpy(li.mLocalTarget, "sip:bob@client.biloxi.example.com");
  strcpy(li.mLocalTag, "bobtag9");
  li.mLocalSeq = 40;
  ASSERT_EQ(sipCallSetLocalInfo(id, &li), sipRtn_OK);
  SipCallInfo info;
  ASSERT_EQ(sipCallGetInfo(id, &info), sipRtn_OK);
  EXPECT_STREQ(info.mLocalTag, "bobtag9");
  EXPECT_STREQ(info.mLocalTarget, "sip:bob@client.biloxi.example.com");
  EXPECT_EQ(info.mLocalSeq, 40u);
  // Setting the local data must leave the far side's tag, which came with the INVITE, untouched.
  EXPECT_STREQ(info.mRemoteTag, kAliceTag);
  EXPECT_EQ(info.mType, sipCallType_Term);
  EXPECT_EQ(info.bit_mask & (0x1 | 0x2 | 0x4 | 0x8 | 0x10 | 0x40 | 0x80 | 0x100 | 0x200),
            0x1u | 0x2 | 0x4 | 0x8 | 0x10 | 0x40 | 0x80 | 0x100 | 0x200);
  EXPECT_EQ(info.bit_mask & 0x1000, 0u);  // no Request-URI kept yet
  // The printer is checked by fragments that include its tabs and line breaks, so a change of
  // layout fails here. An empty route set still prints its brackets, and a time not reached yet
  // prints as a dash.
  const std::string text = STR_SipCallInfo(&info);
  EXPECT_NE(text.find("\n\tmLocalTag(bobtag9) "), std::string::npos);
  EXPECT_NE(text.find("mRouteSetNum(0) \n\tmRouteSet( ) \n\tmCallTime ( sipCallTimeId_Attempt:"),
            std::string::npos);
  EXPECT_NE(text.find("sipCallTimeId_Release:- "), std::string::npos);
  EXPECT_STREQ(STR_SipCallInfo(nullptr), "");
  c->callState = sipCallState_Early;
  EXPECT_EQ(sipCallSetLocalInfo(id, &li), sipRtn_BadState);
  std::string inv;
  const SipCallId orig = origInvite(&inv, "local-orig");
  // An originating call is refused with Unexpected and not BadState, so the caller can tell a
  // wrong side from a wrong moment.
  EXPECT_EQ(sipCallSetLocalInfo(orig, &li), sipRtn_Unexpected);

  // Transport: a new tuple needs its ports, a new next hop defaults them.
  EXPECT_EQ(sipCallSetTpInfo(id, tp(sipProtocol_udp, 0, 5060)), sipRtn_InvalParam);
  EXPECT_EQ(sipCallSetTpInfo(id, tp(sipProtocol_sctp, 5060, 5060)), sipRtn_InvalParam);
  EXPECT_EQ(sipCallSetTpInfo(id, tp(sipProtocol_udp, 5060, 5060, "x.example.com")),
            sipRtn_InvalParam);
  EXPECT_EQ(sipCallSetTpInfo(id, tp(sipProtocol_tcp, 5062, 5064)), sipRtn_OK);
  // The new tuple must arrive in the dialog itself, since the call's next hop is kept there.
  EXPECT_EQ(dialog(d)->mTpInfo.mProtocol, sipProtocol_tcp);
  // Both ports are 0 here, which the new tuple above was refused for; a next hop gets the TLS
  // default of 5061 instead.
  ASSERT_EQ(sipCallSetNxHop(id, tp(sipProtocol_tls, 0, 0, "10.0.0.77")), sipRtn_OK);
  SipTpInfo hop;
  ASSERT_EQ(sipCallGetNxHop(id, &hop), sipRtn_OK);
  EXPECT_EQ(hop.mRemoteAddr.mPort, 5061);
  EXPECT_STREQ(hop.mRemoteAddr.mHost.mValue, "10.0.0.77");
  EXPECT_EQ(sipCallSetNxHop(id, tp(sipProtocol_sctp, 0, 0)), sipRtn_InvalParam);

  // Session-Expires against the call's Min-SE.
  Boolean brief = uTrue;
  SipMsgId se60 = decoded(farRequest(sipMethod_UPDATE, 2, "z9hG4bKse", kCallId, kAliceTag, "",
                                     {{"Session-Expires", "60"}}));
  ASSERT_EQ(sipCallCheckSessExpires(id, se60, &brief), sipRtn_OK);
  EXPECT_EQ(brief, uTrue);
  // The limit itself is allowed: with the call's Min-SE of 90, a value of 60 is too brief and 90
  // is not. The refresher parameter after the number must not disturb the reading.
  SipMsgId se90 = decoded(farRequest(sipMethod_UPDATE, 2, "z9hG4bKse", kCallId, kAliceTag, "",
                                     {{"Session-Expires", "90;refresher=uac"}}));
  ASSERT_EQ(sipCallCheckSessExpires(id, se90, &brief), sipRtn_OK);
  EXPECT_EQ(brief, uFalse);
  brief = uTrue;
  // A request without Session-Expires is not an error and does not count as too brief; brief was
  // set to uTrue just before so that the answer must be written.
  ASSERT_EQ(sipCallCheckSessExpires(id, request(sipMethod_UPDATE), &brief), sipRtn_OK);
  EXPECT_EQ(brief, uFalse);
  EXPECT_EQ(sipCallCheckSessExpires(id, response(200), &brief), sipRtn_InvalidMsg);
  EXPECT_EQ(sipCallCheckSessExpires(id, se60, nullptr), sipRtn_BadArg);

  ASSERT_EQ(sipCallTerm(id), sipRtn_OK);
  EXPECT_EQ(find(id), nullptr);
  // The dialog goes together with the call, so an id kept by the application finds neither, and
  // ending the call again gives NotExist.
  EXPECT_EQ(dialog(d), nullptr);
  EXPECT_EQ(sipCallTerm(id), sipRtn_NotExist);
}

// The counterpart to the test of the call-info mode: here a request is built from the dialog, and
// a call created without info has a dialog that still lacks what a request needs.
TEST_F(SipCallApiTest, MakeReqInMessageModeNeedsACompleteDialog) {
  SipCallId id = 0;
  ASSERT_EQ(sipCallCreate(&id, sipdlgtest::tuple(), nullptr), sipRtn_OK);
  SipMsgId m = 0;
  {
    qtest::LogCapture cap;
    EXPECT_EQ(sipCallMakeReq(id, sipMethod_INVITE, &m), sipRtn_InternalErr);
    // The fragment has to match the log's wording letter for letter.
    EXPECT_TRUE(cap.has("invalid SIP dialog infomation"));
  }
  // A failed build must leave the caller's message id as it was.
  EXPECT_EQ(m, 0u);
  EXPECT_EQ(sipCallMakeReq(id, sipMethod_INVITE, nullptr), sipRtn_BadArg);
  EXPECT_EQ(sipCallMakeReq(other(id), sipMethod_INVITE, &m), sipRtn_NotExist);
  EXPECT_EQ(sipCallSendRelSignal(id), sipRtn_InternalErr);  // Null: nothing to release
}

}  // namespace

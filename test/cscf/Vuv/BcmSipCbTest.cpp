// The call model's SIP event hooks on a relay-mode stack: pushed texts pass the Max-Forwards,
// OPTIONS and missing-callback checks; answers leave through the relay, the application's slots
// get exactly their arguments and the OPTIONS engine gets transaction events.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cscf/Vuv/BcmEvt.h"
#include "cscf/Vuv/BcmOpt.h"
#include "cscf/Vuv/BcmProxy.h"
#include "cscf/Vuv/BcmSipCb.h"
#include "cscf/Vuv/BcmUtil.h"
#include "cscf/Vuv/DidUror.h"
#include "platform/ATrc/ATrcEntity.h"
#include "platform/ATrc/NTrace.h"
#include "sip/SipCom/SipApi.h"
#include "sip/SipCom/SipMsgApi.h"
#include "sip/SipCom/SipTrsEntity.h"
#include "support/LogCapture.h"
#include "support/LogFixture.h"
#include "support/OvldGap.h"
#include "support/sip/SipTestStack.h"

namespace {

using siptest::SipTestStack;

// The class sits in the upper 32 bits of an event id and the event number in the lower 32. The
// tests below use kTr | 5 for a request, 6 for a provisional response, 7 for a success, 8 for a
// failure and 0 for a transaction timeout.
constexpr uint64_t kTr = bcmEvtClass_Tr << 32;

// The remote port 5070 differs on purpose from the 5060 in the Via line of farRequest, so a test
// can tell the packet's source address from the sent-by that responses go to.
SipTpInfo bcmSipCbTestPeer() {
  return siptest::tuple(sipProtocol_udp, "10.0.0.1", 5060, "192.0.2.10", 5070);
}

std::string bcmSipCbTestFirstLine(const std::string &t) { return t.substr(0, t.find("\r\n")); }
// The prefix "SIP/2.0 " is 8 characters long, so atoi starts at the code and stops at the space
// after it: "SIP/2.0 483 ..." gives 483. A request line gives 0.
int statusOf(const std::string &t) {
  return t.compare(0, 8, "SIP/2.0 ") == 0 ? atoi(t.c_str() + 8) : 0;
}

// A request of the far end with the Max-Forwards line given (none when empty).
// Its Request-URI is this node's (its domain b.example) unless uri is given.
std::string farRequest(const char *method, const std::string &maxFwd,
                       const char *branch = "z9hG4bK776asdhds",
                       const char *uri = "sip:bob@b.example") {
  std::string m(method);
  std::string t = m + " " + uri + " SIP/2.0\r\nVia: SIP/2.0/UDP 192.0.2.10:5060;branch=" +
                  branch + "\r\n";
  // An empty value leaves the header out altogether, which is a different case from "0": the hook
  // lets a request without the header through and answers a routed one holding 0.
  if (!maxFwd.empty()) t += "Max-Forwards: " + maxFwd + "\r\n";
  // Call-ID, From tag and CSeq number are the same in each request built here. Two requests of one
  // method in a test therefore need different branches to be two transactions; the same branch
  // makes the second one a retransmission.
  return t +
         "To: <sip:bob@b.example>\r\n"
         "From: <sip:alice@a.example>;tag=1928301774\r\n"
         "Call-ID: a84b4c76e66710@pc33.a.example\r\n"
         "CSeq: 314159 " +
         m + "\r\nContent-Length: 0\r\n\r\n";
}

// The far end's response to a request we relayed.
std::string answerTo(const std::string &req, int code) {
  // The search includes the CRLF before the name, so a name inside another header's value does not
  // match. The result keeps its own CRLF. Only the first line of that name is returned, and an
  // absent header gives an empty string.
  auto line = [&](const char *name) {
    size_t at = req.find(std::string("\r\n") + name + ":");
    if (at == std::string::npos) return std::string();
    at += 2;
    return req.substr(at, req.find("\r\n", at) - at) + "\r\n";
  };
  char start[48];
  snprintf(start, sizeof(start), "SIP/2.0 %d Whatever\r\n", code);
  std::string to = line("To");
  to.insert(to.size() - 2, ";tag=far1");
  // Via and CSeq are copied unchanged because the branch and the method are what match a response
  // to its client transaction.
  return std::string(start) + line("Via") + to + line("From") + line("Call-ID") + line("CSeq") +
         "Content-Length: 0\r\n\r\n";
}

// What the application's slots and the OPTIONS engine got.
struct AppRecv {
  uint64_t mTrsId;
  uint64_t mMsgId;
  std::string mMaxFwd;  // as the message held it inside the call; "-" when absent
  std::string mText;
  void *mUserPtr;
};
std::vector<AppRecv> gRecv;
struct AppEvent {
  uint64_t mTrsId;
  SipTrsEvent mEvent;
};
std::vector<AppEvent> gEvents;
// The event as optPic saw it. mTp is a copy of what mTr.mTpInfo pointed to during the call; tests
// read mTp and leave the pointer inside mTr alone, as nothing here keeps its target alive.
struct OptEvt {
  uint64_t mEvtId;
  BcmBcsmId mCtxId;
  BcmSipTrEvtInfo_ mTr;
  SipTpInfo mTp;
};
std::vector<OptEvt> gOpt;

// The header value comes as pointer and length, so the string is built from both and does not rely
// on a terminator. A failed read of the header gives "-", which is how the cases below spell "no
// Max-Forwards".
std::string maxFwdOf(SipMsgId id) {
  SipMsgHdrValue v = {nullptr, 0};
  if (sipMsgGetHdrValue(id, "Max-Forwards", &v, 0) != sipRtn_OK) return "-";
  return std::string(v.mValue, v.mLength);
}

// Reads the header and copies the text while the hook is still running, so the records depend
// neither on the message nor on the buffer outliving the call.
void appRecv(SipEntity *, uint64_t trsId, uint64_t msgId, SipTpInfo, char *text, uint32_t len,
             void *ptr) {
  gRecv.push_back({trsId, msgId, maxFwdOf(msgId), std::string(text, len), ptr});
}
void appEvent(SipEntity *, uint64_t trsId, SipTpInfo, SipTrsEvent ev, SipTrsState, void *) {
  gEvents.push_back({trsId, ev});
}
// Stands in for the OPTIONS engine's handler in both null states, so originating and terminating
// contexts end up in the same list. An event without info leaves mTr and mTp zeroed by the memset.
void optPic(BcsmEvent_ *e) {
  OptEvt r;
  memset(&r, 0, sizeof(r));
  r.mEvtId = e->mEvtId;
  r.mCtxId = static_cast<BcsmCtx_ *>(e->mCTXp)->mCtxId;
  if (e->mEvtInfo != nullptr) {
    EXPECT_EQ(e->mEvtInfo->mChosen, bcmEvtInfo_SipTr_Chosen);
    r.mTr = e->mEvtInfo->u.mSipTr;
    if (r.mTr.mTpInfo != nullptr) r.mTp = *r.mTr.mTpInfo;
  }
  gOpt.push_back(r);
}

// Runs the hooks on a real stack: push() feeds a text in as if it came from the network, the hooks
// route it, and the outcome is read from gRecv, gEvents, gOpt or the stack's relayed texts. The
// lists are globals because the callbacks are plain functions, so SetUp must clear them for each
// test.
class BcmSipCbTest : public ::testing::Test {
 protected:
  // Static because it is called from the initialiser of mStack, while the fixture is still being
  // built.
  static siptest::StackOptions opts() {
    siptest::StackOptions o;
    // The stack's own Max-Forwards check would answer before the call model sees the request.
    o.mCheckMaxFwdUri = false;
    return o;
  }
  void SetUp() override {
    ASSERT_TRUE(mStack.ok());
    gRecv.clear();
    gEvents.clear();
    gOpt.clear();
    mUror.mSipEntity = mStack.entity();
    mUror.mInstID = 3;
    strcpy(mUror.mMyDomain, "b.example");
    // The process hands these two to sipInit; the stack of the test was started with its own.
    SipTrsEntity *te = mStack.entity()->mTrsEntity;
    te->mTrsRecvFn = bcmSipTrsRecvMsgFn;
    te->mTrsEventFn = bcmSipTrsEventFn;
    mUror.mOptMgr = bcmOptMgrCreate(nullptr);
    ASSERT_NE(mUror.mOptMgr, nullptr);
    // The table is a plain array member without an initialiser, so its slots hold indeterminate
    // pointers until this loop has cleared them. It must run before the two slots are set.
    for (BcsmPicFunc &f : mPics) f = nullptr;
    mPics[BCSM_PIC_O_Null] = optPic;
    mPics[BCSM_PIC_T_Null] = optPic;
    ASSERT_EQ(mUror.mInitBcsm(BCSM_TYPE_opt, mPics), uTrue);
  }
  // Runs before the members are destroyed, so the manager goes while both the stack and mUror
  // still exist.
  void TearDown() override { delete mUror.mOptMgr; }

  // Kept out of SetUp so that a test can leave the slots empty and drive the paths where the
  // application has registered nothing.
  void withApp() {
    mUror.mCBList.mTrsRecvHandler = appRecv;
    mUror.mCBList.mTrsEventFn = appEvent;
  }
  // The statuses relayed since from.
  std::vector<int> statusesSince(size_t from) const {
    // Take from as mRelayed.size() before the action under test. A relayed request would show up
    // as 0, so an empty result means nothing at all was sent.
    std::vector<int> s;
    for (size_t i = from; i < mStack.mRelayed.size(); i++)
      s.push_back(statusOf(mStack.mRelayed[i].mText));
    return s;
  }
  // Asking for the method serves as an existence check: the lookup fails once the transaction is
  // gone.
  bool trsAlive(SipTrsId trs) {
    SipMethod m;
    return sipTrsGetMethod(mStack.entity(), trs, &m) == sipRtn_OK;
  }
  // An OPTIONS of ours on a client transaction of the context; the relayed text.
  std::string sendOptions(BcmOptCTX *ctx) {
    std::string text =
        "OPTIONS sip:icscf@b.example SIP/2.0\r\nMax-Forwards: 70\r\nTo: <sip:icscf@b.example>\r\n"
        "From: <sip:scscf@a.example>;tag=77\r\nCall-ID: opt1@a.example\r\nCSeq: 1 OPTIONS\r\n"
        "Content-Length: 0\r\n\r\n";
    // The text is stored in the fixture because the decoder gets a pointer into this buffer and
    // the message is used beyond this method's scope.
    mTexts.push_back(text);
    SipMsgId id = 0;
    EXPECT_EQ(sipMsgDecode(&id, &mTexts.back()[0], static_cast<unsigned>(text.size())), sipRtn_OK);
    SipTpInfo t = bcmSipCbTestPeer();
    SipTrsId trs = 0;
    size_t before = mStack.mRelayed.size();
    // The context id is passed as the transaction's user value. That is how the hooks find the
    // context again when a response or a timeout arrives; the application's own requests below
    // pass 0 or an id of another type.
    EXPECT_EQ(bcmSndSipReq(mStack.entity(), id, &t, &trs, ctx->mBcsm.mCtxId, uTrue, nullptr),
              uTrue);
    ctx->mTrsId = trs;
    EXPECT_EQ(mStack.mRelayed.size(), before + 1);
    // Returns the relayed text and not the one built above, which has no Via: an answer needs the
    // Via with the branch put on during sending. The empty check is needed because the EXPECT
    // before it does not stop the method.
    return mStack.mRelayed.empty() ? "" : mStack.mRelayed.back().mText;
  }

  // Declared before mUror, so it is destroyed after it; mUror holds a pointer to this stack's
  // entity.
  SipTestStack mStack{opts()};
  DidUror mUror;
  BcsmPicFuncTbl mPics;
  std::vector<std::string> mTexts;
};

// The value is checked as received and lowered afterwards. So 0 is answered with 483, 1 still
// passes and reaches the application as 0, and 5 arrives as 4. A missing header is neither
// rejected nor added.
TEST_F(BcmSipCbTest, MaxForwardsOfRequestsOnTransactions) {
  withApp();
  struct Case {
    const char *method;
    const char *maxFwd;   // "" for none
    int answered;         // status relayed, 0 for none
    const char *appSees;  // Max-Forwards the application reads, null when not called
    const char *uri;
  } cases[] = {
      {"MESSAGE", "0", 483, nullptr, "sip:bob@b.example"},
      {"MESSAGE", "5", 0, "4", "sip:bob@b.example"},
      {"MESSAGE", "", 0, "-", "sip:bob@b.example"},
      {"INFO", "1", 0, "0", "sip:bob@b.example"},
      // An OPTIONS to a user is routed as a MESSAGE is.
      {"OPTIONS", "0", 483, nullptr, "sip:bob@c.example"},
      {"OPTIONS", "5", 0, "4", "sip:bob@c.example"},
  };
  int n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.method) + " Max-Forwards " + c.maxFwd);
    gRecv.clear();
    size_t from = mStack.mRelayed.size();
    // A fresh branch for each row makes each request a new transaction. The first row gets
    // z9hG4bKmf1, which the retransmission at the end of the test uses again.
    std::string branch = "z9hG4bKmf" + std::to_string(++n);
    ASSERT_EQ(mStack.push(farRequest(c.method, c.maxFwd, branch.c_str(), c.uri),
                          bcmSipCbTestPeer()),
              sipRtn_OK);
    if (c.answered != 0) {
      EXPECT_EQ(statusesSince(from), std::vector<int>{c.answered});
      EXPECT_TRUE(gRecv.empty());
    } else {
      EXPECT_TRUE(statusesSince(from).empty());
      ASSERT_EQ(gRecv.size(), 1u);
      // A row with answered 0 must have a non-null appSees, since it is compared with a
      // std::string here.
      EXPECT_EQ(gRecv[0].mMaxFwd, c.appSees);
      EXPECT_EQ(gRecv[0].mUserPtr, &mStack.mAppUser);
      EXPECT_EQ(bcmSipCbTestFirstLine(gRecv[0].mText),
                std::string(c.method) + " " + c.uri + " SIP/2.0");
      // The list is not cleared between rows, so this also shows that none of the earlier rows
      // reached the OPTIONS engine.
      EXPECT_TRUE(gOpt.empty());
    }
  }
  // The 483's transaction was ended without force: a retransmission gets the same answer back
  // from the transaction layer, never the application.
  size_t from = mStack.mRelayed.size();
  // The last row left its OPTIONS in the list, which would hide whether the retransmission reaches
  // the application.
  gRecv.clear();
  // Method, value, branch and URI are those of the first row, so the text is identical and the
  // transaction layer takes it as a retransmission.
  ASSERT_EQ(mStack.push(farRequest("MESSAGE", "0", "z9hG4bKmf1"), bcmSipCbTestPeer()), sipRtn_OK);
  EXPECT_TRUE(gRecv.empty());
  EXPECT_EQ(statusesSince(from), std::vector<int>{483});
}

// With no receive slot set, a request must still be answered or the far end would keep resending
// it, hence the 500. A response needs no answer, so there the hook only ends the client
// transaction.
TEST_F(BcmSipCbTest, WithoutTheApplicationRequestsGet500AndResponsesEndTheTransaction) {
  size_t from = mStack.mRelayed.size();
  {
    qtest::LogCapture log(ulog::DEB3);
    ASSERT_EQ(mStack.push(farRequest("MESSAGE", "70"), bcmSipCbTestPeer()), sipRtn_OK);
    EXPECT_TRUE(log.has("<bcmSipTrsRecvMsgFn> : NO CB")) << log.text();
  }
  EXPECT_EQ(statusesSince(from), std::vector<int>{500});

  // A response on a client transaction of the application's.
  std::string text =
      "MESSAGE sip:bob@b.example SIP/2.0\r\nMax-Forwards: 70\r\nTo: <sip:bob@b.example>\r\n"
      "From: <sip:scscf@a.example>;tag=9\r\nCall-ID: m1@a.example\r\nCSeq: 1 MESSAGE\r\n"
      "Content-Length: 0\r\n\r\n";
  SipMsgId id = 0;
  ASSERT_EQ(sipMsgDecode(&id, &text[0], static_cast<unsigned>(text.size())), sipRtn_OK);
  SipTpInfo t = bcmSipCbTestPeer();
  SipTrsId trs = 0;
  ASSERT_EQ(bcmSndSipReq(mStack.entity(), id, &t, &trs, 0, uTrue, nullptr), uTrue);
  ASSERT_TRUE(trsAlive(trs));
  ASSERT_EQ(mStack.push(answerTo(mStack.mRelayed.back().mText, 202), bcmSipCbTestPeer()),
            sipRtn_OK);
  // Over UDP a non-INVITE client transaction normally lingers for a while after its final response
  // to absorb repeats. That it is gone right after the push shows the hook ended it.
  EXPECT_FALSE(trsAlive(trs));
}

// The same value 0 that brings a MESSAGE a 483 is ignored here, because an OPTIONS for this node's
// domain ends here and is not forwarded. The hook creates a context, ties it to the transaction
// and raises the request event.
TEST_F(BcmSipCbTest, AnOptionsRequestGoesToTheOptionsEngineWhateverItsMaxForwards) {
  withApp();
  size_t from = mStack.mRelayed.size();
  ASSERT_EQ(mStack.push(farRequest("OPTIONS", "0"), bcmSipCbTestPeer()), sipRtn_OK);
  EXPECT_TRUE(statusesSince(from).empty()) << "no 483 for OPTIONS";
  EXPECT_TRUE(gRecv.empty());
  ASSERT_EQ(gOpt.size(), 1u);
  const OptEvt &e = gOpt[0];
  EXPECT_EQ(e.mEvtId, kTr | 5) << STR_BcmEvtId(e.mEvtId);
  EXPECT_EQ(e.mTr.mMethod, sipMethod_OPTIONS);
  EXPECT_EQ(e.mTr.mRspCode, 0);
  EXPECT_EQ(e.mTr.mRspCls, sipRspCls_none);
  EXPECT_NE(e.mTr.mMsgId, 0u);
  EXPECT_EQ(std::string(e.mTp.mRemoteAddr.mHost.mValue), "192.0.2.10");
  // The port is the source of the packet, 5070, and not the 5060 written in the Via.
  EXPECT_EQ(e.mTp.mRemoteAddr.mPort, 5070);
  EXPECT_EQ(bcmUtilGetBcsmType(e.mCtxId), BCSM_TYPE_opt);
  // The transaction names its context, which holds the two URIs.
  void *ptr = nullptr;
  // The user pointer carries the numeric context id, not an address. Later messages and events of
  // this transaction find the context through it, so the id must be compared as an integer and
  // never dereferenced.
  ASSERT_EQ(sipTrsGetTrUserPtr(mStack.entity(), e.mTr.mTrsId, &ptr), sipRtn_OK);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(ptr), e.mCtxId);
  BcmOptCTX *ctx = bcmOptFindCTX(e.mCtxId);
  ASSERT_NE(ctx, nullptr);
  EXPECT_STREQ(ctx->mOrgReqURI, "sip:bob@b.example");
  // Taken from the From header without its angle brackets and tag. Trace jobs can match on this
  // URI as well as on the request URI.
  EXPECT_STREQ(ctx->mCallingURI, "sip:alice@a.example");
  EXPECT_EQ(ctx->mBcsm.mBcsmDir, BCSM_DIR_terminate);
  EXPECT_EQ(ctx->mFlags & bcmOptFlag_IsTrc, 0u) << "no trace job";
}

// A 100 is dropped with a log line, other provisional responses raise event 6, a 200 raises event
// 7 and a 503 raises event 8. None of them reaches the application, although its slots are set.
TEST_F(BcmSipCbTest, OptionsResponsesByClass) {
  withApp();
  BcmOptCTX *ctx = bcmOptAssignNewCTX(BCSM_DIR_originate, 1);
  ASSERT_NE(ctx, nullptr);
  const BcmBcsmId id = ctx->mBcsm.mCtxId;
  std::string req = sendOptions(ctx);
  struct Case {
    int code;
    // The rows share one transaction, so the final 200 has to come last: a client transaction
    // passes no provisional response on after a final one. For the same reason the 503 below needs
    // a second exchange.
    uint64_t evt;  // 0: none
  } cases[] = {{100, 0}, {180, kTr | 6}, {183, kTr | 6}, {200, kTr | 7}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.code);
    gOpt.clear();
    qtest::LogCapture log(ulog::DEB3);
    ASSERT_EQ(mStack.push(answerTo(req, c.code), bcmSipCbTestPeer()), sipRtn_OK);
    if (c.evt == 0) {
      EXPECT_TRUE(gOpt.empty());
      EXPECT_TRUE(log.has("<bcmSipTrsRecvMsgFn> : 100 trying.. ignored")) << log.text();
      continue;
    }
    ASSERT_EQ(gOpt.size(), 1u);
    EXPECT_EQ(gOpt[0].mEvtId, c.evt) << STR_BcmEvtId(gOpt[0].mEvtId);
    EXPECT_EQ(gOpt[0].mCtxId, id);
    EXPECT_EQ(gOpt[0].mTr.mRspCode, c.code);
    EXPECT_EQ(gOpt[0].mTr.mTrsId, ctx->mTrsId);
  }
  EXPECT_TRUE(gRecv.empty());

  // A failure class on a second exchange.
  BcmOptCTX *ctx2 = bcmOptAssignNewCTX(BCSM_DIR_originate, 1);
  ASSERT_NE(ctx2, nullptr);
  std::string req2 = sendOptions(ctx2);
  gOpt.clear();
  ASSERT_EQ(mStack.push(answerTo(req2, 503), bcmSipCbTestPeer()), sipRtn_OK);
  ASSERT_EQ(gOpt.size(), 1u);
  EXPECT_EQ(gOpt[0].mEvtId, kTr | 8);
  EXPECT_EQ(gOpt[0].mTr.mRspCls, sipRspCls_5xx);
}

TEST_F(BcmSipCbTest, AResponseOfAnUnknownClassIsDroppedAndItsTransactionLeftAlone) {
  BcmOptCTX *ctx = bcmOptAssignNewCTX(BCSM_DIR_originate, 1);
  ASSERT_NE(ctx, nullptr);
  std::string rsp = answerTo(sendOptions(ctx), 200);
  // Replaces the first 11 characters, "SIP/2.0 200", and leaves the rest of the response intact,
  // so the status class is the only thing wrong with it.
  rsp.replace(0, 11, "SIP/2.0 700");
  SipMsgId id = 0;
  ASSERT_EQ(sipMsgDecode(&id, &rsp[0], static_cast<unsigned>(rsp.size())), sipRtn_OK);
  {
    qtest::LogCapture log(ulog::MIN);
    // The hook is called directly so that the result does not depend on whether the stack itself
    // would let a 700 through.
    bcmSipTrsRecvMsgFn(mStack.entity(), ctx->mTrsId, id, bcmSipCbTestPeer(), &rsp[0],
                       static_cast<uint32_t>(rsp.size()), nullptr);
    char want[64];
    snprintf(want, sizeof(want), "invalid SIP message(trsId:0x%lx)",
             static_cast<unsigned long>(ctx->mTrsId));
    EXPECT_TRUE(log.has(want)) << log.text();
  }
  EXPECT_TRUE(gOpt.empty());
  EXPECT_TRUE(trsAlive(ctx->mTrsId));
  // The direct call leaves the message with the test, which decoded it and has to delete it.
  sipMsgDelete(id);
}

TEST_F(BcmSipCbTest, AStaleOptionsContextEndsItsTransaction) {
  BcmOptCTX *ctx = bcmOptAssignNewCTX(BCSM_DIR_originate, 1);
  ASSERT_NE(ctx, nullptr);
  const BcmBcsmId id = ctx->mBcsm.mCtxId;
  std::string req = sendOptions(ctx);
  const SipTrsId trs = ctx->mTrsId;
  // The context ends without its transaction (as if the id were from an older exchange).
  ctx->mTrsId = 0;
  bcmOptTermCTX(ctx);
  ASSERT_TRUE(trsAlive(trs));
  {
    qtest::LogCapture log(ulog::MIN);
    ASSERT_EQ(mStack.push(answerTo(req, 200), bcmSipCbTestPeer()), sipRtn_OK);
    char want[64];
    snprintf(want, sizeof(want), "<bcmSipTrsRecvMsgFn> : bcmOptFindCTX(%lx) fail",
             static_cast<unsigned long>(id));
    EXPECT_TRUE(log.has(want)) << log.text();
  }
  EXPECT_TRUE(gOpt.empty());
  // With no context left to take the response, nothing else would end this transaction, so the
  // hook does it after logging the failed lookup.
  EXPECT_FALSE(trsAlive(trs));
}

// Three requests are left to time out: one of the OPTIONS engine, one MESSAGE and one OPTIONS of
// the application. The first must raise an engine event and the other two must go to the
// application's event slot.
TEST_F(BcmSipCbTest, TransactionEvents) {
  withApp();
  BcmOptCTX *ctx = bcmOptAssignNewCTX(BCSM_DIR_originate, 1);
  ASSERT_NE(ctx, nullptr);
  sendOptions(ctx);
  const SipTrsId optTrs = ctx->mTrsId;
  // A MESSAGE of the application's that times out as well.
  std::string text =
      "MESSAGE sip:bob@b.example SIP/2.0\r\nMax-Forwards: 70\r\nTo: <sip:bob@b.example>\r\n"
      "From: <sip:scscf@a.example>;tag=9\r\nCall-ID: m2@a.example\r\nCSeq: 1 MESSAGE\r\n"
      "Content-Length: 0\r\n\r\n";
  SipMsgId id = 0;
  ASSERT_EQ(sipMsgDecode(&id, &text[0], static_cast<unsigned>(text.size())), sipRtn_OK);
  SipTpInfo t = bcmSipCbTestPeer();
  SipTrsId msgTrs = 0;
  ASSERT_EQ(bcmSndSipReq(mStack.entity(), id, &t, &msgTrs, 0, uTrue, nullptr), uTrue);
  // An OPTIONS the application routed to a user: its transaction names the application's context.
  std::string opt =
      "OPTIONS sip:bob@c.example SIP/2.0\r\nMax-Forwards: 70\r\nTo: <sip:bob@c.example>\r\n"
      "From: <sip:alice@a.example>;tag=9\r\nCall-ID: o2@a.example\r\nCSeq: 1 OPTIONS\r\n"
      "Content-Length: 0\r\n\r\n";
  SipMsgId optId = 0;
  ASSERT_EQ(sipMsgDecode(&optId, &opt[0], static_cast<unsigned>(opt.size())), sipRtn_OK);
  SipTrsId appOptTrs = 0;
  // An id of type BCSM_TYPE_tr. The method alone does not make a transaction the engine's: an
  // OPTIONS whose user value is not of type BCSM_TYPE_opt belongs to the application, for its
  // responses and its timeout alike.
  const BcmBcsmId trCtx = bcmUtilMakeBcmBcsmId(BCSM_TYPE_tr, 1, 3, 7);
  ASSERT_EQ(bcmSndSipReq(mStack.entity(), optId, &t, &appOptTrs, trCtx, uTrue, nullptr), uTrue);
  // Its answer is the application's too.
  ASSERT_EQ(mStack.push(answerTo(mStack.mRelayed.back().mText, 200), bcmSipCbTestPeer()),
            sipRtn_OK);
  ASSERT_EQ(gRecv.size(), 1u);
  EXPECT_EQ(gRecv[0].mTrsId, appOptTrs);
  EXPECT_EQ(statusOf(gRecv[0].mText), 200);
  gRecv.clear();
  // The first of these transactions has been answered and can no longer time out, so a second one
  // is sent and left without an answer.
  SipTrsId appOptTrs2 = 0;
  ASSERT_EQ(sipMsgDecode(&optId, &opt[0], static_cast<unsigned>(opt.size())), sipRtn_OK);
  ASSERT_EQ(bcmSndSipReq(mStack.entity(), optId, &t, &appOptTrs2, trCtx, uTrue, nullptr), uTrue);
  // A non-INVITE client transaction gives up after 64 times T1, which is 32 s with the standard T1
  // of 500 ms. 33 s therefore lets the pending ones expire in one step.
  mStack.advanceMs(33000);
  ASSERT_EQ(gOpt.size(), 1u);
  EXPECT_EQ(gOpt[0].mEvtId, kTr | 0) << STR_BcmEvtId(gOpt[0].mEvtId);
  EXPECT_EQ(gOpt[0].mTr.mTrsId, optTrs);
  // A timeout carries no message, so the id is 0. The method is still filled in, as it comes from
  // the transaction.
  EXPECT_EQ(gOpt[0].mTr.mMsgId, 0u);
  EXPECT_EQ(gOpt[0].mTr.mMethod, sipMethod_OPTIONS);
  ASSERT_EQ(gEvents.size(), 2u);
  std::vector<uint64_t> timedOut = {gEvents[0].mTrsId, gEvents[1].mTrsId};
  std::vector<uint64_t> appTrs = {msgTrs, appOptTrs2};
  // Both expire in the same advance, so their order is not something to rely on; the ids are
  // sorted before the comparison.
  std::sort(timedOut.begin(), timedOut.end());
  std::sort(appTrs.begin(), appTrs.end());
  EXPECT_EQ(timedOut, appTrs);
  EXPECT_EQ(gEvents[0].mEvent, sipTrsEventTimeOut);
  EXPECT_EQ(gEvents[1].mEvent, sipTrsEventTimeOut);
}

TEST_F(BcmSipCbTest, UnreadableMessagesAndUserPointersEndTheTransactionByForce) {
  withApp();
  ASSERT_EQ(mStack.push(farRequest("MESSAGE", "70"), bcmSipCbTestPeer()), sipRtn_OK);
  ASSERT_EQ(gRecv.size(), 1u);
  const SipTrsId trs = gRecv[0].mTrsId;
  gRecv.clear();
  {
    qtest::LogCapture log(ulog::MIN);
    char text[] = "x";
    // The id names no message, so the hook cannot even tell a request from a response. It calls
    // nobody and ends the transaction, which would otherwise stay without an owner.
    bcmSipTrsRecvMsgFn(mStack.entity(), trs, 0x7ffffff0, bcmSipCbTestPeer(), text, 1, nullptr);
    EXPECT_TRUE(log.has("<bcmSipTrsRecvMsgFn> : sipMsgGetType(7ffffff0) fail. err(")) << log.text();
  }
  EXPECT_TRUE(gRecv.empty());
  EXPECT_FALSE(trsAlive(trs));

  // An OPTIONS transaction event whose transaction is gone.
  ASSERT_EQ(mStack.push(farRequest("OPTIONS", "70", "z9hG4bKopt9"), bcmSipCbTestPeer()), sipRtn_OK);
  ASSERT_EQ(gOpt.size(), 1u);
  const SipTrsId optTrs = gOpt[0].mTr.mTrsId;
  // Forced, so the transaction is gone at once and the direct call below finds nothing to read the
  // method from.
  ASSERT_EQ(sipTermTrs(mStack.entity(), optTrs, uTrue), sipRtn_OK);
  {
    qtest::LogCapture log(ulog::MIN);
    bcmSipTrsEventFn(mStack.entity(), optTrs, bcmSipCbTestPeer(), sipTrsEventTimeOut,
                     sipTrsStateTerminated, nullptr);
    EXPECT_TRUE(log.has("<bcmSipTrsEventFn> : sipTrsGetMethod(")) << log.text();
  }
  // Taken as the application's.
  ASSERT_EQ(gEvents.size(), 1u);
  EXPECT_EQ(gEvents[0].mTrsId, optTrs);
}

// The hook assigns the context before it stores the id in the transaction. When storing fails, no
// later message could find the context, so it has to be released on the spot and no event raised.
TEST_F(BcmSipCbTest, AnOptionsContextWhoseTransactionCannotNameItIsEndedAtOnce) {
  // A decoded OPTIONS on a transaction that does not exist: the user pointer cannot be set.
  std::string text = farRequest("OPTIONS", "70");
  SipMsgId id = 0;
  ASSERT_EQ(sipMsgDecode(&id, &text[0], static_cast<unsigned>(text.size())), sipRtn_OK);
  {
    qtest::LogCapture log(ulog::MIN);
    bcmSipTrsRecvMsgFn(mStack.entity(), 0x7fff0001, id, bcmSipCbTestPeer(), &text[0],
                       static_cast<uint32_t>(text.size()), nullptr);
    EXPECT_TRUE(log.has("<bcmSipTrsRecvMsgFn> : sipTrsSetTrUserPtr(7fff0001) fail. err("))
        << log.text();
  }
  EXPECT_TRUE(gOpt.empty());
  // No other context exists in this test, so 0 means that the slot just used is the lowest free
  // one again.
  EXPECT_EQ(mUror.mOptMgr->mMinEmptyId, 0u) << "the context's slot is free again";
  sipMsgDelete(id);
}

// Keeps the pointers as they came instead of copies, because the test checks that the very same
// addresses are passed on. What they point to lives in the test body.
struct RegHeard {
  SipRegBindId mBindId;
  SipRegBindEvt mEvt;
  SipMsgId mMsgId;
  SipTpInfo *mTp;
  char *mText;
  uint32_t mLen;
};
std::vector<RegHeard> gReg;
std::vector<SipRegBindId> gRemoved;
void regEvt(SipRegBindId b, SipRegBindEvt e, SipMsgId m, SipTpInfo *tp, char *t, uint32_t n) {
  gReg.push_back({b, e, m, tp, t, n});
}
void regRemove(SipRegBindId b) { gRemoved.push_back(b); }

// Runs the two binding hooks first with empty slots, where they only log, and then with slots that
// record. The REGISTER holds Max-Forwards 0 to show that this path neither rejects nor lowers it.
TEST_F(BcmSipCbTest, BindingEventsArePassedOnUnchanged) {
  std::string text = farRequest("REGISTER", "0");
  SipMsgId id = 0;
  ASSERT_EQ(sipMsgDecode(&id, &text[0], static_cast<unsigned>(text.size())), sipRtn_OK);
  SipTpInfo tp = bcmSipCbTestPeer();
  {
    qtest::LogCapture log(ulog::DEB3);
    bcmRegEventHandler(0x21, static_cast<SipRegBindEvt>(1), id, &tp, &text[0],
                       static_cast<uint32_t>(text.size()));
    bcmRegCtxRemoveFn(0x22);
    log.text();
    EXPECT_EQ(log.count(": NO CB"), 2u) << log.text();
    // The id is logged in hexadecimal and decimal, 0x22 being 34. The single call leaves this text
    // twice.
    EXPECT_EQ(log.count("<bcmRegCtxRemoveFn> : reg(22:34) remove message...."), 2u) << log.text();
  }
  mUror.mCBList.mRegEvtRecvFn = regEvt;
  mUror.mCBList.mRegCtxRemoveFn = regRemove;
  gReg.clear();
  gRemoved.clear();
  bcmRegEventHandler(0x21, static_cast<SipRegBindEvt>(1), id, &tp, &text[0],
                     static_cast<uint32_t>(text.size()));
  bcmRegCtxRemoveFn(0x22);
  ASSERT_EQ(gReg.size(), 1u);
  EXPECT_EQ(gReg[0].mBindId, 0x21u);
  EXPECT_EQ(gReg[0].mEvt, static_cast<SipRegBindEvt>(1));
  EXPECT_EQ(gReg[0].mMsgId, id);
  EXPECT_EQ(gReg[0].mTp, &tp);
  EXPECT_EQ(gReg[0].mText, &text[0]);
  EXPECT_EQ(gReg[0].mLen, text.size());
  EXPECT_EQ(maxFwdOf(id), "0") << "registrations are exempt";
  EXPECT_EQ(gRemoved, std::vector<SipRegBindId>{0x22});
  sipMsgDelete(id);
}

// The hook returns the configured retry time, here 120, as its answer to the refusal. Two refusals
// count as two attempts and no pass, set the register overload flag and leave the call counters
// alone; only the first one writes the log line.
TEST_F(BcmSipCbTest, ABindingTableFullIsARegisterRefusalOfOverloadControl) {
  mUror.mRetryAfter = 120;
  qtest::OvldGap gap;
  gap.install(100);
  qtest::LogCapture log(ulog::MIN);
  EXPECT_EQ(bcmRegOverloadFn(1), 120u);
  EXPECT_EQ(bcmRegOverloadFn(1), 120u);
  EXPECT_EQ(log.count("binding table of cluster(1) full. REGISTER refused 503"), 1u)
      << "the refusals after the first are counted: " << log.text();
  EXPECT_EQ(g_BCMOVLD->RegisterAttemptCount, 2u);
  EXPECT_EQ(g_BCMOVLD->RegisterPassCount, 0u);
  EXPECT_EQ(regi_ovld_flag, 1);
  EXPECT_EQ(g_BCMOVLD->CallAttemptCount, 0u);
}

TEST_F(BcmSipCbTest, WithoutTheApplicationATransactionEventEndsTheTransaction) {
  std::string text =
      "MESSAGE sip:bob@b.example SIP/2.0\r\nMax-Forwards: 70\r\nTo: <sip:bob@b.example>\r\n"
      "From: <sip:scscf@a.example>;tag=9\r\nCall-ID: m3@a.example\r\nCSeq: 1 MESSAGE\r\n"
      "Content-Length: 0\r\n\r\n";
  SipMsgId id = 0;
  ASSERT_EQ(sipMsgDecode(&id, &text[0], static_cast<unsigned>(text.size())), sipRtn_OK);
  SipTpInfo t = bcmSipCbTestPeer();
  SipTrsId trs = 0;
  ASSERT_EQ(bcmSndSipReq(mStack.entity(), id, &t, &trs, 0, uTrue, nullptr), uTrue);
  qtest::LogCapture log(ulog::DEB3);
  // Called directly with a live transaction, so that its end can only come from the hook and not
  // from a real timeout.
  bcmSipTrsEventFn(mStack.entity(), trs, t, sipTrsEventTimeOut, sipTrsStateCalling, nullptr);
  log.text();
  EXPECT_TRUE(log.has("<bcmSipTrsEventFn> : NO CB")) << log.text();
  EXPECT_FALSE(trsAlive(trs));
}

// ---- the trace hooks

struct AppTrace {
  // Tells which slot was called: 1 transaction, 2 unusual message, 3 subscription, 4 call, 5
  // registration. Where a slot has no id or message id in its arguments, the recorder stores 0.
  int mHook;
  uint64_t mId;
  uint64_t mMsgId;
  std::string mText;
  bool mIsSend;
};
std::vector<AppTrace> gAppTraces;
// The text is cut at mEncMsgLen, here and in the other recorders, because the buffer may hold
// further bytes behind the message.
void recTrs(SipEntity *, uint64_t id, SipTraceInfo t, uint64_t msgId) {
  gAppTraces.push_back({1, id, msgId, std::string(t.mEncMsg, t.mEncMsgLen), t.mIsSend == uTrue});
}
void recUnusual(SipEntity *, SipTraceInfo t) {
  gAppTraces.push_back({2, 0, 0, std::string(t.mEncMsg, t.mEncMsgLen), t.mIsSend == uTrue});
}
void recSubs(uint64_t id, SipTraceInfo t) {
  gAppTraces.push_back({3, id, 0, std::string(t.mEncMsg, t.mEncMsgLen), t.mIsSend == uTrue});
}
void recCall(uint64_t id, SipTraceInfo t, uint64_t msgId) {
  gAppTraces.push_back({4, id, msgId, std::string(t.mEncMsg, t.mEncMsgLen), t.mIsSend == uTrue});
}
void recReg(uint64_t id, SipTraceInfo t) {
  gAppTraces.push_back({5, id, 0, std::string(t.mEncMsg, t.mEncMsgLen), t.mIsSend == uTrue});
}

// The call-trace agent of the process with the operator's jobs, its reports recorded.
class BcmSipTrcTest : public BcmSipCbTest {
 protected:
  void SetUp() override {
    // The base comes first: it checks the stack and sets up the context table that the trace hook
    // looks contexts up in.
    BcmSipCbTest::SetUp();
    gAppTraces.clear();
    ASSERT_EQ(sipTrsSetTraceFn(mStack.entity(), bcmSipTrsTraceFn, sipUserType_App), sipRtn_OK);
    ASSERT_EQ(sipTpRegCbForDF(mStack.entity(), bcmSipTpDecodeFailEvent), sipRtn_OK);
    // The recorded reports are shared by the whole process, so they are cleared here and again in
    // TearDown to keep tests apart.
    ntraceResetForTest();
    mDir.reset(new qtest::TempWorkDir());
    mAgent = new ATrcEntity();
    ASSERT_EQ(mAgent->mInit(0), uTrue);
    mAgent->mBlkId = 5;
    mAgent->mHostId = 3;
    mAgent->mTrcIndex = 2;
    g_aTrcEntity = mAgent;
    g_trcIsSetup = uTrue;
  }
  void TearDown() override {
    // Tracing ends before the base class removes the context manager, the reverse of the order in
    // SetUp.
    trcTermForTest();
    ntraceResetForTest();
    mDir.reset();
    BcmSipCbTest::TearDown();
  }
  void addJob(int32_t jobIdx, const char *pttId) {
    ATrcData d;
    memset(static_cast<void *>(&d), 0, sizeof(d));
    // The entry index is the job index plus 1000000, so job 7 is stored as 1000007. Reports and
    // contexts show the plain job index.
    d.mIdx = 1000000 + static_cast<uint32_t>(jobIdx);
    d.mData.jobIdx = jobIdx;
    d.mData.method = METHOD_COUNT;
    d.mData.value = 10;
    snprintf(d.mData.pttId, sizeof(d.mData.pttId), "%s", pttId);
    d.mData.protocol = PROTO_SIP;
    ASSERT_NE(mAgent->mSet(&d), nullptr);
  }
  // A received OPTIONS; its context.
  BcmOptCTX *receiveOptions(const std::string &text) {
    // Cleared so that gOpt[0] is this request's event; the tests go on to read the transaction id
    // from it.
    gOpt.clear();
    EXPECT_EQ(mStack.push(text, bcmSipCbTestPeer()), sipRtn_OK);
    EXPECT_EQ(gOpt.size(), 1u);
    // EXPECT does not stop the method, so an empty list has to give null here instead of being
    // indexed.
    return gOpt.empty() ? nullptr : bcmOptFindCTX(gOpt[0].mCtxId);
  }

  ATrcEntity *mAgent = nullptr;
  std::unique_ptr<qtest::TempWorkDir> mDir;
};

// The job matches the request URI. The request and the answer each give one report under job 7,
// and neither is shown to the application's trace slot, although that slot is set.
TEST_F(BcmSipTrcTest, ATracedOptionsIsReportedOncePerMessageUnderTheMatchedJob) {
  mUror.mCBList.mTrsTraceFn = recTrs;
  addJob(7, "sip:bob@b.example");
  const std::string req = farRequest("OPTIONS", "70");
  BcmOptCTX *ctx = receiveOptions(req);
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(ctx->mFlags & bcmOptFlag_IsTrc, bcmOptFlag_IsTrc);
  // Holds the job index itself and not a bit per job: 7 for job 7, and 9 for job 9 in the next
  // test.
  EXPECT_EQ(ctx->mTrcJobs.mask, 7u);
  EXPECT_EQ(ctx->mTrcJobs.callKey & 0xffffu, gOpt[0].mTr.mTrsId & 0xffffu);
  // A reference to the live list, so records added later show up in r without asking again.
  const auto &r = ntraceRecords();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].mJob, 7u);
  EXPECT_EQ(r[0].mBrief, "OPTIONS sip:bob@b.example SIP/2.0");
  EXPECT_EQ(r[0].mDetail, req);
  // The remote address goes first, for received and sent messages alike.
  EXPECT_EQ(r[0].mLocal, "192.0.2.10:5070");
  EXPECT_EQ(r[0].mPeer, "10.0.0.1:5060");
  EXPECT_EQ(r[0].mDir, DIR_RECV);

  // The answer of the OPTIONS engine: its trace is the service's, not the application's.
  const size_t appBefore = gAppTraces.size();
  ASSERT_EQ(bcmSndSipFinalRsp(mStack.entity(), gOpt[0].mTr.mTrsId, 200, nullptr), uTrue);
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[1].mJob, 7u);
  EXPECT_EQ(r[1].mBrief, "SIP/2.0 200 OK");
  // A response goes to the sent-by of its request's Via.
  EXPECT_EQ(r[1].mLocal, "192.0.2.10:5060");
  EXPECT_EQ(gAppTraces.size(), appBefore);
}

TEST_F(BcmSipTrcTest, TheCallingUriMatchesWhenTheRequestUriDoesNot) {
  addJob(9, "sip:alice@a.example");
  BcmOptCTX *ctx = receiveOptions(farRequest("OPTIONS", "70"));
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(ctx->mTrcJobs.mask, 9u);
  EXPECT_EQ(ctx->mFlags & bcmOptFlag_IsTrc, bcmOptFlag_IsTrc);
  const auto &r = ntraceRecords();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].mJob, 9u);

  // A later message of the exchange whose first line is 300 characters: the brief keeps 126.
  std::string line = "SIP/2.0 200 OK;";
  // The start is 15 characters long, so 285 fillers bring the line to exactly 300.
  line += std::string(300 - line.size(), 'x');
  std::string text = line + "\r\nContent-Length: 0\r\n\r\n";
  SipTraceInfo t;
  memset(&t, 0, sizeof(t));
  t.mEncMsg = &text[0];
  t.mEncMsgLen = static_cast<uint32_t>(text.size());
  t.mTpInfo = bcmSipCbTestPeer();
  t.mIsSend = uTrue;
  // This text holds neither URI, so the job it is reported under can only come from the context of
  // the transaction.
  bcmSipTrsTraceFn(mStack.entity(), gOpt[0].mTr.mTrsId, t, 0);
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[1].mJob, 9u);
  EXPECT_EQ(r[1].mBrief, line.substr(0, 126));
  // The brief is built in a buffer of mUror, cut to 126 characters and terminated, while the
  // detail keeps the whole text.
  EXPECT_EQ(std::string(mUror.mBriefBuff), line.substr(0, 126));
  EXPECT_EQ(r[1].mDetail, text);
}

TEST_F(BcmSipTrcTest, UntracedOptionsMessages) {
  // No job matches.
  addJob(3, "sip:carol@c.example");
  BcmOptCTX *ctx = receiveOptions(farRequest("OPTIONS", "70"));
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(ctx->mFlags & bcmOptFlag_IsTrc, 0u);
  EXPECT_TRUE(ntraceRecords().empty());

  // A text without a line end, on the transaction of a context whose URIs match.
  addJob(4, "sip:bob@b.example");
  SipTraceInfo t;
  memset(&t, 0, sizeof(t));
  // The brief is the first line up to its CRLF. Without one there is nothing to cut, so no report
  // is made even though job 4 matches the URI.
  char text[] = "OPTIONS sip:bob@b.example SIP/2.0";
  t.mEncMsg = text;
  t.mEncMsgLen = static_cast<uint32_t>(strlen(text));
  t.mTpInfo = bcmSipCbTestPeer();
  bcmSipTrsTraceFn(mStack.entity(), gOpt[0].mTr.mTrsId, t, 0);
  EXPECT_TRUE(ntraceRecords().empty());

  // The context ended: one line, no report, the application not told.
  mUror.mCBList.mTrsTraceFn = recTrs;
  // Both ids are read before the context ends, as it must not be used afterwards.
  const BcmBcsmId id = ctx->mBcsm.mCtxId;
  const SipTrsId trs = gOpt[0].mTr.mTrsId;
  bcmOptTermCTX(ctx);
  qtest::LogCapture log(ulog::MIN);
  // This line is properly ended, so only the missing context can be what stops the report.
  char line[] = "OPTIONS sip:bob@b.example SIP/2.0\r\n\r\n";
  t.mEncMsg = line;
  t.mEncMsgLen = static_cast<uint32_t>(strlen(line));
  // The transaction still names the ended context. The hook reads the id from it, fails to find
  // the context and stops there; it does not fall back to the application's slot.
  bcmSipTrsTraceFn(mStack.entity(), trs, t, 0);
  char want[64];
  snprintf(want, sizeof(want), "<bcmSipTrsTraceFn> : bcmOptFindCTX(%lx) fail",
           static_cast<unsigned long>(id));
  EXPECT_TRUE(log.has(want)) << log.text();
  EXPECT_TRUE(ntraceRecords().empty());
  EXPECT_TRUE(gAppTraces.empty());
}

TEST_F(BcmSipTrcTest, RelaysHandTheApplicationExactlyItsArguments) {
  mUror.mCBList.mTrsTraceFn = recTrs;
  mUror.mCBList.mUnusalTraceFn = recUnusual;
  mUror.mCBList.mSubsTraceFn = recSubs;
  mUror.mCBList.mCallTraceFn = recCall;
  mUror.mCBList.mRegTraceFn = recReg;
  // A MESSAGE on the application's transaction, traced by the stack.
  withApp();
  const std::string req = farRequest("MESSAGE", "70");
  ASSERT_EQ(mStack.push(req, bcmSipCbTestPeer()), sipRtn_OK);
  ASSERT_EQ(gAppTraces.size(), 1u);
  EXPECT_EQ(gAppTraces[0].mHook, 1);
  EXPECT_EQ(gAppTraces[0].mText, req);
  EXPECT_FALSE(gAppTraces[0].mIsSend);
  ASSERT_EQ(gRecv.size(), 1u);
  EXPECT_EQ(gAppTraces[0].mId, gRecv[0].mTrsId);
  gAppTraces.clear();

  char text[] = "NOTIFY sip:a@a.example SIP/2.0\r\n\r\nrest";
  SipTraceInfo t;
  memset(&t, 0, sizeof(t));
  t.mEncMsg = text;
  // The request line has 30 characters and the two line ends 4, so the length covers the message
  // and leaves out "rest".
  t.mEncMsgLen = 34;  // without the trailing bytes
  t.mIsSend = uTrue;
  bcmUnusalTraceFn(mStack.entity(), t);
  bcmSubsTraceFn(0x10, t);
  bcmCallTraceFn(0x11, t, 0x21);
  bcmRegTraceFn(0x12, t);
  ASSERT_EQ(gAppTraces.size(), 4u);
  // Expected slots and ids in the order of the four calls above. The unusual-message hook has no
  // id argument, hence the 0.
  const int hooks[] = {2, 3, 4, 5};
  const uint64_t ids[] = {0, 0x10, 0x11, 0x12};
  for (size_t i = 0; i < 4; i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(gAppTraces[i].mHook, hooks[i]);
    EXPECT_EQ(gAppTraces[i].mId, ids[i]);
    EXPECT_EQ(gAppTraces[i].mText, std::string(text, 34));
    EXPECT_TRUE(gAppTraces[i].mIsSend);
  }
  EXPECT_EQ(gAppTraces[2].mMsgId, 0x21u);
}

// With no slots set, each hook writes the message to the log itself. The buffer runs on behind the
// stated length, so the test also shows that the text is cut by length and not at the terminator.
TEST_F(BcmSipTrcTest, WithoutTheApplicationEachHookLogsTheMessageWithItsLength) {
  char text[] = "SIP/2.0 200 OK\r\n\r\nNOT-PART-OF-IT";
  SipTraceInfo t;
  memset(&t, 0, sizeof(t));
  t.mEncMsg = text;
  // "SIP/2.0 200 OK" has 14 characters and the two line ends add 4.
  t.mEncMsgLen = 18;
  t.mTpInfo = bcmSipCbTestPeer();
  t.mIsRetrans = uTrue;
  {
    qtest::LogCapture log(ulog::DEB3);
    bcmSubsTraceFn(0x10, t);
    bcmCallTraceFn(0x11, t, 0);
    bcmRegTraceFn(0x12, t);
    // 0x13 is not a transaction of the OPTIONS engine, so the hook takes the application's path
    // and finds its slot empty. Unlike the other hooks it logs the id in hexadecimal only.
    bcmSipTrsTraceFn(mStack.entity(), 0x13, t, 0);
    log.text();
    EXPECT_EQ(log.count(": NO CB"), 4u) << log.text();
    EXPECT_TRUE(log.has("<bcmSubsTraceFn> : Subscription(10:16) message...Tp(")) << log.text();
    EXPECT_TRUE(log.has(").msgLen(18). RECV RETRANSMIT\nSIP/2.0 200 OK")) << log.text();
    EXPECT_TRUE(log.has("<bcmCallTraceFn> : Call(11:17) message...")) << log.text();
    EXPECT_TRUE(log.has("<bcmRegTraceFn> : Reg(12:18) message...")) << log.text();
    EXPECT_TRUE(log.has("<bcmSipTrsTraceFn> : Trs(13) message...")) << log.text();
    EXPECT_FALSE(log.has("NOT-PART-OF-IT")) << log.text();
  }
  {
    // The unusual message's text at DEB0.
    t.mIsRetrans = uFalse;
    t.mIsSend = uTrue;
    qtest::LogCapture log(ulog::DEB0);
    bcmUnusalTraceFn(mStack.entity(), t);
    log.text();
    EXPECT_TRUE(log.has("<bcmUnusalTraceFn> : Unusagel message...Tp(")) << log.text();
    EXPECT_TRUE(log.has(").msgLen(18). SEND \nSIP/2.0 200 OK")) << log.text();
  }
  {
    // A text that does not decode: one MIN line, nobody else told.
    mUror.mCBList.mUnusalTraceFn = recUnusual;
    qtest::LogCapture log(ulog::MIN);
    const SipRtn rc = mStack.push("this is no SIP\r\n\r\n", bcmSipCbTestPeer());
    log.text();
    EXPECT_NE(rc, sipRtn_OK);
    EXPECT_EQ(log.count("<bcmSipTpDecodeFailEvent> : Decoding fail... "), 1u) << log.text();
    EXPECT_TRUE(log.has(". msgLen(18)\nthis is no SIP")) << log.text();
    EXPECT_TRUE(gAppTraces.empty());
  }
}

// A sender can repeat a bad text at will, so the log may grow by a bounded amount per refusal and
// must not show credentials. Counting the start of the request line shows that one refusal logs
// the text once, not once per layer.
TEST_F(BcmSipTrcTest, ARefusedTextIsLoggedOnceCutAndMaskedHoweverManyArrive) {
  // A request that does not decode, longer than a line shows, with a password in a URI and a
  // digest response.
  const std::string bad =
      "INVITE sip:bob:zanzibar@biloxi.example.com SIP/2.0\r\n"
      "Authorization: Digest username=\"bob\", response=\"6629fae49393a05397450978507c4ef1\"\r\n"
      "this line has no colon " +
      std::string(4000, 'x') + "\r\n\r\n";
  // The bad text is over 4000 characters long, so 200 full copies would exceed 800000. The limit
  // at the end, 200 times 1500 or 300000, can only be met if the text is cut.
  const int flood = 200;
  qtest::LogCapture log(qtest::LogCapture::kAllLevels &
                        ~(ulog::DEB0 | ulog::DEB1 | ulog::DEB2 | ulog::DEB3));
  for (int i = 0; i < flood; i++) EXPECT_NE(mStack.push(bad, bcmSipCbTestPeer()), sipRtn_OK);
  const std::string &text = log.text();
  EXPECT_EQ(log.count("INVITE sip:bob"), static_cast<size_t>(flood));
  EXPECT_EQ(log.count("<bcmSipTpDecodeFailEvent> : Decoding fail... "), static_cast<size_t>(flood));
  // The cut text ends with the size of the whole one, so a reader of the log can see how much was
  // left out.
  EXPECT_EQ(log.count(" ...(" + std::to_string(bad.size()) + " octets)"),
            static_cast<size_t>(flood));
  // Neither the password of the URI nor the digest response may appear; the next two checks make
  // sure that they were replaced by *** and not merely lost in the cut.
  EXPECT_EQ(text.find("zanzibar"), std::string::npos);
  EXPECT_EQ(text.find("6629fae4"), std::string::npos);
  EXPECT_NE(text.find("INVITE sip:bob:***@biloxi.example.com"), std::string::npos);
  EXPECT_NE(text.find("response=\"***\""), std::string::npos);
  // Each refusal adds the cut text and a few short lines, never the whole text.
  EXPECT_LT(text.size(), static_cast<size_t>(flood) * 1500) << text.substr(0, 3000);
}

}  // namespace

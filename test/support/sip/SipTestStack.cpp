/*
 * Builds a SIP stack for a test, feeds it message text and copies what it does into vectors the
 * test can check. The callbacks handed to the stack are free functions that find the current
 * SipTestStack through gStack, append a record, and for messages and events then run the test's
 * own hook. The constructor claims gStack before start() registers those callbacks, and the
 * destructor releases it last. Time passes only when the test calls advanceMs() or step(), which
 * move the fake clock and then dispatch the world's timers. The free functions at the end build
 * tuples and SIP texts as input.
 */
#include "support/sip/SipTestStack.h"

#include <cstdio>
#include <cstring>

#include "base/Bk/BkTTm.h"
#include "sip/SipCom/SipMsgApi.h"

namespace siptest {

namespace {

SipTestStack *gStack = nullptr;

// Copies the text by its length, not up to a terminator, so the record stays valid after the stack
// reuses its buffer.
void relayFn(SipEntity *, SipTpId tpId, SipTpInfo tpInfo, char *text, uint32_t length) {
  if (gStack != nullptr) gStack->mRelayed.push_back({tpId, tpInfo, std::string(text, length)});
}

// Shared by the three receive callbacks. A null text is recorded as an empty string whatever len
// says.
void recordRecv(SipUserType user, uint64_t trsId, uint64_t msgId, SipTpInfo tpInfo, char *text,
                uint32_t len, void *userPtr) {
  if (gStack == nullptr) return;
  Received r{user, trsId, msgId, tpInfo, std::string(text ? text : "", text ? len : 0), userPtr};
  gStack->mReceived.push_back(r);
  // The hook gets the local record, not the vector's element: a hook that pushes more text can
  // grow mReceived, which would leave a reference into it dangling.
  if (gStack->mOnReceive) gStack->mOnReceive(r);
}

void recordEvent(SipUserType user, uint64_t trsId, SipTpInfo tpInfo, SipTrsEvent ev,
                 SipTrsState st) {
  if (gStack == nullptr) return;
  Event e{user, trsId, tpInfo, ev, st};
  gStack->mEvents.push_back(e);
  // As in recordRecv, the hook runs after the record is stored, so it already finds this event at
  // the end of mEvents.
  if (gStack->mOnEvent) gStack->mOnEvent(e);
}

void recordTrace(SipUserType user, uint64_t trsId, const SipTraceInfo &info, uint64_t msgId) {
  if (gStack == nullptr) return;
  gStack->mTraces.push_back(
      {user, trsId,
       std::string(info.mEncMsg ? info.mEncMsg : "", info.mEncMsg ? info.mEncMsgLen : 0),
       info.mTpInfo, info.mIsSend == uTrue, info.mIsRetrans == uTrue, info.mUserPtr, msgId});
}
// The trace signature carries no user type, so each user has its own function that supplies it.
// The receive and event callbacks below are split for the same reason.
void appTrace(SipEntity *, uint64_t trsId, SipTraceInfo info, uint64_t msgId) {
  recordTrace(sipUserType_App, trsId, info, msgId);
}
void rcTrace(SipEntity *, uint64_t trsId, SipTraceInfo info, uint64_t msgId) {
  recordTrace(sipUserType_RegCore, trsId, info, msgId);
}
void dlgTrace(SipEntity *, uint64_t trsId, SipTraceInfo info, uint64_t msgId) {
  recordTrace(sipUserType_Dialog, trsId, info, msgId);
}

void appRecv(SipEntity *, uint64_t trsId, uint64_t msgId, SipTpInfo tpInfo, char *text,
             uint32_t len, void *userPtr) {
  recordRecv(sipUserType_App, trsId, msgId, tpInfo, text, len, userPtr);
}
void rcRecv(SipEntity *, uint64_t trsId, uint64_t msgId, SipTpInfo tpInfo, char *text, uint32_t len,
            void *userPtr) {
  recordRecv(sipUserType_RegCore, trsId, msgId, tpInfo, text, len, userPtr);
}
void dlgRecv(SipEntity *, uint64_t trsId, uint64_t msgId, SipTpInfo tpInfo, char *text,
             uint32_t len, void *userPtr) {
  recordRecv(sipUserType_Dialog, trsId, msgId, tpInfo, text, len, userPtr);
}
void appEvent(SipEntity *, uint64_t trsId, SipTpInfo tpInfo, SipTrsEvent ev, SipTrsState st,
              void *) {
  recordEvent(sipUserType_App, trsId, tpInfo, ev, st);
}
void rcEvent(SipEntity *, uint64_t trsId, SipTpInfo tpInfo, SipTrsEvent ev, SipTrsState st,
             void *) {
  recordEvent(sipUserType_RegCore, trsId, tpInfo, ev, st);
}
void dlgEvent(SipEntity *, uint64_t trsId, SipTpInfo tpInfo, SipTrsEvent ev, SipTrsState st,
              void *) {
  recordEvent(sipUserType_Dialog, trsId, tpInfo, ev, st);
}

void tpEvent(SipEntity *, SipTpId tpId, SipTpState state, SipTpInfo tpInfo) {
  if (gStack != nullptr) gStack->mTpEvents.push_back({tpId, state, tpInfo});
}

void decodeFail(SipEntity *, SipTpId tpId, SipTpInfo tpInfo, char *text, uint32_t len) {
  if (gStack != nullptr) gStack->mDecodeFails.push_back({tpId, tpInfo, std::string(text, len)});
}

// Notes the question before answering with mSelect, which a test may change between messages to
// send later ones to another user.
SipUserType select(SipEntity *, uint64_t trsId, SipTpInfo, uint64_t msgId) {
  if (gStack == nullptr) return sipUserType_App;
  gStack->mSelected.push_back({trsId, msgId});
  return gStack->mSelect;
}

}  // namespace

SipTestStack::SipTestStack(const StackOptions &opt) {
  EXPECT_EQ(gStack, nullptr) << "one test stack at a time";
  gStack = this;
  start(opt);
}

// Kept apart from the constructor because gtest's ASSERT macros return from the enclosing function
// and so need one that returns void. A failed step skips all later ones.
void SipTestStack::start(const StackOptions &opt) {
  // Clears the world globals before bkWorldInit, so no pointer from an earlier test's world
  // carries over.
  g_World = nullptr;
  g_BkTTmWorld = nullptr;
  clk_id = CLOCK_MONOTONIC;
  BkWorldOpt wopt;
  ASSERT_EQ(bkWorldOptSetDefault(bkWorld_Select, &wopt), bkRtn_SUCCESS);
  wopt.mIsUseSignalHandler = uFalse;
  char name[] = "QALM";
  char *argv[] = {name, nullptr};
  ASSERT_EQ(bkWorldInit(bkWorld_Select, 1, argv, wopt, &mWorld), bkRtn_SUCCESS);

  SipCapaInfo capa;
  // Fields not assigned below stay zero.
  memset(&capa, 0, sizeof(capa));
  capa.mInitTpNum = opt.mTpNum;
  capa.mInitTrsNum = opt.mTrsNum;
  capa.mInitMsgNum = opt.mInitMsgNum;
  capa.mClustNum = opt.mClustNum;
  capa.mClustIDs[0] = opt.mClustIDs[0];
  capa.mClustIDs[1] = opt.mClustIDs[1];
  capa.mInstID = opt.mInstNum;
  capa.mMaxBindNum = opt.mMaxBindNum;
  capa.mRegShmKey = opt.mRegShmKey;
  capa.mRegTableId[0] = -1;
  capa.mCreateShm = opt.mCreateShm ? uTrue : uFalse;
  SipEntity *e = nullptr;
  ASSERT_EQ(sipInit(mWorld, appRecv, appEvent, &capa, &mAppUser, &e), sipRtn_OK);
  // Stored before the remaining steps, so the destructor still terminates the entity if one of
  // them fails.
  mEntity = e;
  // Registered before the relay transport is made, so a state report for that transport would be
  // recorded too.
  ASSERT_EQ(sipTpRegCb(e, tpEvent), sipRtn_OK);
  if (opt.mRelay) {
    ASSERT_EQ(sipSetRelay(e, relayFn, opt.mInstNum), sipRtn_OK);
    ASSERT_EQ(sipMakeRelayTp(e, &mRelayTpId), sipRtn_OK);
  }
  ASSERT_EQ(sipTpRegCbForDF(e, decodeFail), sipRtn_OK);
  if (opt.mCheckMaxFwdUri) {
    ASSERT_EQ(sipCheckMaxForwards(e, uTrue), sipRtn_OK);
    ASSERT_EQ(sipCheckURIScheme(e, uTrue), sipRtn_OK);
  }
  if (opt.mUsers) {
    ASSERT_EQ(sipAdpSetUser(e, sipUserType_RegCore, rcRecv, rcEvent, &mRcUser), sipRtn_OK);
    ASSERT_EQ(sipAdpSetUser(e, sipUserType_Dialog, dlgRecv, dlgEvent, &mDlgUser), sipRtn_OK);
  }
  if (opt.mPlugIn) {
    ASSERT_EQ(sipAdpSetPlugIn(e, select), sipRtn_OK);
  }
  if (opt.mTrace) {
    ASSERT_EQ(sipTrsSetTraceFn(e, appTrace, sipUserType_App), sipRtn_OK);
    ASSERT_EQ(sipTrsSetTraceFn(e, rcTrace, sipUserType_RegCore), sipRtn_OK);
    ASSERT_EQ(sipTrsSetTraceFn(e, dlgTrace, sipUserType_Dialog), sipRtn_OK);
  }
}

// The entity goes before the world it was started on. Clearing gStack comes last, so callbacks
// made during sipTerm still reach the vectors, which live until this body ends.
SipTestStack::~SipTestStack() {
  if (mEntity != nullptr) {
    sipTerm(mEntity);
  }
  mEntity = nullptr;
  delete mWorld;
  mWorld = nullptr;
  g_World = nullptr;
  g_BkTTmWorld = nullptr;
  gStack = nullptr;
}

// The copy also provides the writable buffer that sipTpPushMsg takes. Empty text is passed as a
// null pointer with length 0.
SipRtn SipTestStack::push(const std::string &text, const SipTpInfo &tuple) {
  // The stack may keep pointers into the text until the push returns.
  std::string copy = text;
  return sipTpPushMsg(mEntity, tuple, copy.empty() ? nullptr : &copy[0],
                      static_cast<unsigned int>(copy.size()));
}

// For example, 250 moves the clock by 100, 100 and 50, with a timer dispatch after each move. Zero
// or a negative value does nothing.
void SipTestStack::advanceMs(long ms) {
  while (ms > 0) {
    long step = ms < 100 ? ms : 100;
    qtest::advanceMs(step);
    ms -= step;
    bkWorldDispatchSensorTimers(mWorld);
  }
}

// Unlike advanceMs(), moves the clock by ms in one jump and dispatches timers once, after the
// descriptors have been served.
void SipTestStack::step(long ms) {
  BkFdsInfo info;
  memset(&info, 0, sizeof(info));
  EXPECT_EQ(bkWorldMakeRequest(mWorld, &info), bkRtn_SUCCESS);
  // Set after bkWorldMakeRequest so that it replaces any timeout placed there; zero makes the wait
  // return at once.
  info.mSelect.mTimeout = {0, 0};
  EXPECT_EQ(bkWorldWaitForEvents(mWorld, &info), bkRtn_SUCCESS);
  EXPECT_EQ(bkWorldDispatchSensor(mWorld, &info), bkRtn_SUCCESS);
  qtest::advanceMs(ms);
  bkWorldDispatchSensorTimers(mWorld);
}

unsigned SipTestStack::heldMsgs() {
  unsigned hold = 0;
  sipMsgGetHoldNum(&hold, nullptr);
  return hold;
}

SipTpInfo tuple(SipProtocol protocol, const char *localHost, uint16_t localPort,
                const char *remoteHost, uint16_t remotePort, uint8_t clusterId) {
  SipTpInfo t;
  memset(&t, 0, sizeof(t));
  t.mProtocol = protocol;
  auto fill = [](SipAddress &a, const char *host, uint16_t port) {
    // snprintf cuts a host that is too long and still terminates it; a null host becomes an empty
    // string.
    snprintf(a.mHost.mValue, sizeof(a.mHost.mValue), "%s", host ? host : "");
    a.mHost.mType = (host == nullptr || *host == '\0') ? sipHostType_unspec
                    : strchr(host, ':') != nullptr     ? sipHostType_IPv6
                    : (*host >= '0' && *host <= '9')   ? sipHostType_IPv4
                                                       : sipHostType_Domain;
    a.mPort = port;
  };
  fill(t.mLocalAddr, localHost, localPort);
  fill(t.mRemoteAddr, remoteHost, remotePort);
  t.mClusterId = clusterId;
  return t;
}

// The method goes into both the request line and CSeq, which SIP requires to agree. Branch,
// Call-ID and From tag are fixed, so two calls with the same arguments give identical text, which
// reads as a retransmission.
std::string request(const char *method, const char *viaHost) {
  std::string m(method);
  return m + " sip:bob@b.example SIP/2.0\r\n" + "Via: SIP/2.0/UDP " + viaHost +
         ":5060;branch=z9hG4bK776asdhds\r\n"
         "Max-Forwards: 70\r\n"
         "To: <sip:bob@b.example>\r\n"
         "From: <sip:alice@a.example>;tag=1928301774\r\n"
         "Call-ID: a84b4c76e66710@pc33.a.example\r\n"
         "CSeq: 314159 " +
         m +
         "\r\n"
         "Content-Length: 0\r\n\r\n";
}

// Repeats the branch, Call-ID, From tag and CSeq number of request(), so it can answer one built
// with the same method. The Via host is fixed to the default viaHost there; a request built with
// another host will differ in sent-by.
std::string response(int code, const char *method) {
  char line[64];
  snprintf(line, sizeof(line), "SIP/2.0 %d Whatever\r\n", code);
  return std::string(line) +
         "Via: SIP/2.0/UDP 192.0.2.10:5060;branch=z9hG4bK776asdhds;received=192.0.2.99\r\n"
         "To: <sip:bob@b.example>;tag=a6c85cf\r\n"
         "From: <sip:alice@a.example>;tag=1928301774\r\n"
         "Call-ID: a84b4c76e66710@pc33.a.example\r\n"
         "CSeq: 314159 " +
         method +
         "\r\n"
         "Content-Length: 0\r\n\r\n";
}

// Index 0 asks for the first value. The text is taken by mLength and copied out; a failed lookup
// gives an empty string.
std::string topVia(SipMsgId msgId) {
  SipMsgHdrValue v = {nullptr, 0};
  if (sipMsgGetHdrValue(msgId, "Via", &v, 0) != sipRtn_OK) return "";
  return std::string(v.mValue, v.mLength);
}

}  // namespace siptest

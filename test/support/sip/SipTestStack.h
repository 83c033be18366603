// A SIP stack for tests: started in relay mode on a select world whose timers run on the fake
// clock, with recorders for what the stack relays out, what it hands to its three transaction
// users, the decode-failure hook, transport events and the user-select plug-in. Text goes in
// with push(). One stack at a time (the relay function has no user pointer).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/Bk/BkWorld.h"
#include "sip/SipCom/SipApi.h"
#include "support/FakeClock.h"

namespace siptest {

// One text the stack sent out through the relay function.
struct Relayed {
  SipTpId mTpId;
  SipTpInfo mTpInfo;
  std::string mText;
};

// One message handed to a transaction user.
struct Received {
  SipUserType mUser;
  uint64_t mTrsId;
  uint64_t mMsgId;
  SipTpInfo mTpInfo;
  std::string mText;
  void *mUserPtr;
};

// One transaction event handed to a transaction user.
struct Event {
  SipUserType mUser;
  uint64_t mTrsId;
  SipTpInfo mTpInfo;
  SipTrsEvent mEvent;
  SipTrsState mState;
};

// One transport state report to the application.
struct TpEvent {
  SipTpId mTpId;
  SipTpState mState;
  SipTpInfo mTpInfo;
};

// One text that did not decode.
struct DecodeFail {
  SipTpId mTpId;
  SipTpInfo mTpInfo;
  std::string mText;
};

// One message text handed to a trace hook.
struct Trace {
  SipUserType mUser;
  uint64_t mTrsId;
  std::string mText;
  SipTpInfo mTpInfo;
  bool mIsSend;
  bool mIsRetrans;
  void *mUserPtr;
  uint64_t mMsgId;
};

// One question to the plug-in.
struct Selected {
  uint64_t mTrsId;
  uint64_t mMsgId;
};

struct StackOptions {
  uint32_t mTpNum = 8;
  uint32_t mTrsNum = 16;
  uint32_t mInitMsgNum = 0;
  uint32_t mClustNum = 1;
  uint32_t mClustIDs[2] = {1, 0};
  uint8_t mInstNum = 3;
  bool mRelay = true;           // sipSetRelay and sipMakeRelayTp
  bool mUsers = true;           // register the registrar-core and dialog users
  bool mPlugIn = false;         // register the select plug-in
  bool mCheckMaxFwdUri = true;  // the start-up's two request checks
  bool mTrace = true;           // a trace hook for each of the three users
  // Registrar capacities: bindings, its segment's key and whether this process lays it out.
  uint32_t mMaxBindNum = 0;
  key_t mRegShmKey = 0;
  bool mCreateShm = false;
};

class SipTestStack {
 public:
  explicit SipTestStack(const StackOptions &opt = StackOptions());
  ~SipTestStack();
  SipTestStack(const SipTestStack &) = delete;
  SipTestStack &operator=(const SipTestStack &) = delete;

  SipEntity *entity() const { return mEntity; }
  BkWorld *world() const { return mWorld; }
  SipTpId relayTpId() const { return mRelayTpId; }
  // Whether start-up got through (every step ASSERTed).
  bool ok() const { return mEntity != nullptr; }

  // Pushes one text as the load distributor would.
  SipRtn push(const std::string &text, const SipTpInfo &tuple);
  // Runs the world's timers after moving the fake clock forward by ms, one 100 ms tick at a
  // time so that every expiry on the way fires at its tick.
  void advanceMs(long ms);
  // One pass over the world's descriptors without waiting, then ms of timers on the fake
  // clock: stack-owned sockets are driven by both.
  void step(long ms = 10);

  // Messages held by the message store, for leak checks.
  static unsigned heldMsgs();

  // What the stack did, in order.
  std::vector<Relayed> mRelayed;
  std::vector<Received> mReceived;
  std::vector<Event> mEvents;
  std::vector<TpEvent> mTpEvents;
  std::vector<DecodeFail> mDecodeFails;
  std::vector<Selected> mSelected;
  std::vector<Trace> mTraces;

  // The owner the plug-in names; the default hands everything to the application.
  SipUserType mSelect = sipUserType_App;
  // Runs inside a user's receive function while the message still exists.
  std::function<void(const Received &)> mOnReceive;
  // Runs inside a user's event function.
  std::function<void(const Event &)> mOnEvent;
  // The user pointers the stack hands back.
  int mAppUser = 0;
  int mRcUser = 0;
  int mDlgUser = 0;

 private:
  SipEntity *mEntity = nullptr;
  BkWorld *mWorld = nullptr;
  SipTpId mRelayTpId = 0;
  qtest::FakeClock mClock;

  void start(const StackOptions &opt);
};

// A tuple as the load distributor pushes it.
SipTpInfo tuple(SipProtocol protocol, const char *localHost, uint16_t localPort,
                const char *remoteHost, uint16_t remotePort, uint8_t clusterId = 1);

// A small valid request or response, Via sent-by the given host.
std::string request(const char *method = "OPTIONS", const char *viaHost = "192.0.2.10");
std::string response(int code = 200, const char *method = "OPTIONS");

// The first Via value of a message, as text.
std::string topVia(SipMsgId msgId);

}  // namespace siptest

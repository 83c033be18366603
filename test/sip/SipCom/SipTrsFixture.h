// Transactions on the relay test stack: made through the transaction entity, driven by messages
// decoded from text, with the kept text standing in for what the send path would keep.
#pragma once

#include <gtest/gtest.h>

#include <list>
#include <string>
#include <vector>

#include "sip/SipCom/SipApi.h"
#include "sip/SipCom/SipMsgApi.h"
#include "support/sip/SipTestStack.h"

namespace siptest {

struct TrsEnv {
  SipTestStack mStack;
  SipTrsEntity *mTe = nullptr;
  long mNowMs = 0;
  std::list<std::string> mTexts;  // decoded messages point into their text

  explicit TrsEnv(const StackOptions &opt = StackOptions()) : mStack(opt) {
    if (mStack.ok()) mTe = mStack.entity()->mTrsEntity;
  }

  static SipTpInfo udp() { return tuple(sipProtocol_udp, "10.0.0.1", 5060, "198.51.100.1", 5070); }
  static SipTpInfo tcp() { return tuple(sipProtocol_tcp, "10.0.0.1", 5060, "198.51.100.1", 5070); }

  // A transaction whose request has the given method; a client keeps "text" as if sent.
  SipTrs *make(bool client, SipMethod method, const SipTpInfo &t = udp(), void *user = nullptr) {
    SipTrs *trs = nullptr;
    EXPECT_EQ(mTe->mCreateTrs(t, &trs, client ? uTrue : uFalse, user), sipRtn_OK);
    if (trs != nullptr) trs->mMsgInfo.mMethod = method;
    return trs;
  }

  static void keep(SipTrs *trs, const std::string &text) {
    memcpy(trs->mEncBuffer, text.data(), text.size());
    trs->mEncMsgLen = static_cast<uint32_t>(text.size());
    bool resp = text.compare(0, 4, "SIP/") == 0;
    trs->mMsgInfo.mStartLine.choice =
        resp ? SipStartLineValue_mResponse_chosen : SipStartLineValue_mRequest_chosen;
    if (resp)
      trs->mMsgInfo.mStartLine.u.mResponse.mStatusCode =
          static_cast<uint16_t>(atoi(text.c_str() + 8));
  }

  SipMsgId decode(const std::string &text) {
    mTexts.push_back(text);
    SipMsgId id = 0;
    EXPECT_EQ(sipMsgDecode(&id, &mTexts.back()[0], static_cast<unsigned>(text.size())), sipRtn_OK)
        << text;
    return id;
  }

  // One message through the machine; a message sent that passes becomes the kept text, as the
  // send path would keep it.
  SipRtn drive(SipTrs *trs, bool recv, const std::string &text, Boolean *pass, Boolean *retrans) {
    SipMsgId id = decode(text);
    SipRtn rc = trs->mCtrlMsg(id, recv ? uTrue : uFalse, pass, retrans);
    if (!recv && *pass) keep(trs, text);
    sipMsgDelete(id);
    return rc;
  }

  // A timer armed outside a timer callback counts from the wheel's next tick: step to it and
  // call that moment 0, so that runFor reports the times the transaction layer asked for.
  void startClock() {
    mStack.advanceMs(100);
    mNowMs = 0;
  }

  // Steps the fake clock one tick at a time and notes when each relayed text left.
  std::vector<long> runFor(long ms) {
    std::vector<long> at;
    for (long t = 0; t < ms; t += 100) {
      size_t before = mStack.mRelayed.size();
      mStack.advanceMs(100);
      mNowMs += 100;
      for (size_t i = before; i < mStack.mRelayed.size(); i++) at.push_back(mNowMs);
    }
    return at;
  }

  SipTrsTpData *tpData(SipTpId id) {
    SipTrsTpData *d = nullptr;
    return mTe->mListInTpUID->mFind(static_cast<int32_t>(id), &d, nullptr) ? d : nullptr;
  }

  // A relay TCP tuple whose transport exists but is not set up; sipTpSetTpState with it and
  // sipTpStateConnect sets it up.
  static SipTpInfo downTcp() {
    return tuple(sipProtocol_tcp, "10.0.0.1", 5060, "198.51.100.7", 5080);
  }
  // Moves a transaction onto that tuple's transport.
  void moveToDownTcp(SipTrs *trs) {
    EXPECT_EQ(sipTrsChgTpInfo(mStack.entity(), trs->mTrsIdx, downTcp()), sipRtn_OK);
    EXPECT_NE(trs->mTpId, mStack.relayTpId());
  }
  SipRtn setUp() { return sipTpSetTpState(mStack.entity(), downTcp(), sipTpStateConnect); }

  bool alive(uint32_t trsId) { return mTe->mTrsUID->mIsUsed(static_cast<int32_t>(trsId)); }
};

}  // namespace siptest

// Whole calls on the relay-mode stack through the application's commands, with the state
// machine running: the application prepares its messages with sipCallMakeReq/Rsp (headers
// added where a flow needs them) and hears every event in gHeard.
#pragma once

#include <string>
#include <vector>

#include "SipCallLayerEnv.h"
#include "sip/SipCallMgr/SipCallStr.h"

namespace sipcalltest {

class CallFlowEnv : public CallLayerEnv {
 protected:
  void SetUp() override {
    CallLayerEnv::SetUp();
    sipCallBsmSetObserverForTest(nullptr);
  }

  // The names of the events the application heard for a call, from index from.
  static std::vector<std::string> heard(SipCallId id, size_t from = 0) {
    std::vector<std::string> v;
    for (size_t i = from; i < gHeard.size(); ++i) {
      if (gHeard[i].mCallId == id) v.push_back(STR_SipCallEvtId(gHeard[i].mEvt.evtId));
    }
    return v;
  }
  static SipCallState state(SipCallId id) {
    SipCallState s = sipCallState_Max;
    return sipCallGetState(id, &s) == sipRtn_OK ? s : sipCallState_Max;
  }
  // A message the application prepared, with extra headers.
  SipMsgId prepReq(SipCallId id, SipMethod m, const sipdlgtest::Headers &extra = {}) {
    SipMsgId msg = 0;
    EXPECT_EQ(sipCallMakeReq(id, m, &msg), sipRtn_OK);
    addHeaders(msg, extra);
    return msg;
  }
  SipMsgId prepRsp(SipCallId id, SipMethod m, uint16_t code,
                   const sipdlgtest::Headers &extra = {}) {
    SipMsgId msg = 0;
    EXPECT_EQ(sipCallMakeRsp(id, m, code, &msg), sipRtn_OK);
    addHeaders(msg, extra);
    return msg;
  }
  static void addHeaders(SipMsgId msg, const sipdlgtest::Headers &extra) {
    for (const auto &h : extra) {
      std::string v = h.second;
      EXPECT_EQ(sipMsgAddHdrValue(msg, h.first.c_str(),
                                  SipMsgHdrValue{&v[0], static_cast<uint32_t>(v.size())}, uTrue),
                sipRtn_OK);
    }
  }
  // A command with a prepared message; a refused message is the test's to delete.
  SipRtn cmd(SipRtn (*fn)(SipCallId, SipMsgId), SipCallId id, SipMsgId msg) {
    const SipRtn rc = fn(id, msg);
    if (rc != sipRtn_OK) mIds.push_back(msg);
    return rc;
  }
  // The last text relayed since from whose start line begins with start.
  std::string sent(size_t from, const std::string &start) const {
    std::vector<std::string> v = relayedSince(from, start);
    return v.empty() ? std::string() : v.back();
  }

  // An originating call whose INVITE went out through the Initiate command.
  SipCallId initiate(std::string *inv, const char *callId = "flow-orig",
                     const sipdlgtest::Headers &extra = {}) {
    SipCallCreateInfo info = createInfo(callId);
    SipCallId id = 0;
    EXPECT_EQ(sipCallCreate(&id, sipdlgtest::tuple(), &info), sipRtn_OK);
    const size_t from = mStack->mRelayed.size();
    EXPECT_EQ(cmd(sipCallInitiate, id, prepReq(id, sipMethod_INVITE, extra)), sipRtn_OK);
    *inv = sent(from, "INVITE ");
    return id;
  }
  SipRtn push(const std::string &text) { return mStack->push(text, sipdlgtest::tuple()); }

  // A terminating call whose dialog has Bob's tag and Contact, ready to be answered.
  SipCallId incoming(const std::string &callId = kCallId, const sipdlgtest::Headers &extra = {},
                     const std::string &branch = "z9hG4bKflowinv") {
    const size_t from = gHeard.size();
    EXPECT_EQ(pushInvite(branch, callId, kAliceTag, extra), sipRtn_OK);
    if (gHeard.size() <= from) return 0;
    const SipCallId id = gHeard[from].mCallId;
    SipCallLocalInfo li;
    memset(&li, 0, sizeof(li));
    li.bit_mask = SipCallLocalInfo_LocalTarget_present | SipCallLocalInfo_LocalTag_present;
    strcpy(li.mLocalTarget, "sip:bob@client.biloxi.example.com");
    strcpy(li.mLocalTag, kBobTag);
    EXPECT_EQ(sipCallSetLocalInfo(id, &li), sipRtn_OK);
    return id;
  }
  SipRtn farReq(SipMethod m, uint32_t cseq, const std::string &branch,
                const std::string &callId = kCallId, const sipdlgtest::Headers &extra = {}) {
    return push(farRequest(m, cseq, branch, callId, kAliceTag, kBobTag, extra));
  }
};

}  // namespace sipcalltest

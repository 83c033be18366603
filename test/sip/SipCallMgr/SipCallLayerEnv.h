// The call manager started through its interface on the dialog layer's relay-mode fixture: the
// stack's capacities name a call segment on a test key (clusters 1 and 2; the dialog layer
// serves cluster 1), sipCallMgrInit registers the call usage, and the application's event and
// trace callbacks record what they hear. Until the state tables exist, what reaches the state
// machine is recorded too. The far end is LayerEnv's.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "SipCallTestEnv.h"
#include "SipDlgLayerEnv.h"
#include "sip/SipCallMgr/SipCallApi.h"
#include "sip/SipCallMgr/SipCallDlgIf.h"
#include "sip/SipCom/SipApi.h"
#include "sip/SipDlg/SipDlgApi.h"

namespace sipcalltest {

struct Heard {
  SipCallId mCallId;
  SipCallEvt mEvt;
  SipMsgId mMsgId;
  uint16_t mLen;
};
struct Traced {
  SipCallId mCallId;
  bool mIsSend;
  void *mUserPtr;
  std::string mText;
};
inline std::vector<Heard> gHeard;
inline std::vector<Traced> gTraced;

// Runs inside the application's callback, after the event is recorded.
inline std::function<void(const Heard &)> gOnHeard;
inline void onCallEvt(SipCallId callId, SipCallEvt evt, SipMsgId msgId, SipTpInfo *, char *,
                      uint16_t len) {
  gHeard.push_back({callId, evt, msgId, len});
  if (gOnHeard) gOnHeard(gHeard.back());
}
inline void onCallTrace(SipCallId callId, SipTraceInfo info, SipMsgId) {
  gTraced.push_back({callId, info.mIsSend == uTrue, info.mUserPtr,
                     std::string(info.mEncMsg ? info.mEncMsg : "", info.mEncMsgLen)});
}

class CallLayerEnv : public sipdlgtest::LayerEnv {
 protected:
  void SetUp() override {
    setUpUnregistered();
    gPosted.clear();
    gHeard.clear();
    gTraced.clear();
    gOnHeard = nullptr;
    sipCallBsmSetObserverForTest(observe);
    SipCapaInfo &c = mStack->entity()->mCapaInfo;
    c.mMaxCallNum = 8;
    c.mCallShmKey = mCallGuard.key();
    c.mCallTableId[0] = 31;
    c.mClustNum = 2;
    c.mClustIDs[0] = kClust;
    c.mClustIDs[1] = kClust2;
    c.mCreateShm = uTrue;
    ASSERT_EQ(sipCallMgrInit(mStack->entity(), onCallEvt, mMode, kSipCallDefaultParm), sipRtn_OK);
    ASSERT_EQ(sipCallSetTraceFn(onCallTrace), sipRtn_OK);
    // As the call model runs the stack: a 2xx no transaction and no dialog holds is ended there.
    ASSERT_EQ(sipSetEnd2XX4NoTrs(mStack->entity(), uTrue, sipDlgEndStray2XX), sipRtn_OK);
  }
  void TearDown() override {
    gOnHeard = nullptr;
    sipCallMgrTerm();
    sipCallBsmSetObserverForTest(nullptr);
    sipCallMsgSetBuildersForTest(nullptr, nullptr);
    sipdlgtest::LayerEnv::TearDown();
  }

  static SipCallCtx *find(SipCallId id) {
    SipCallCtx *c = nullptr;
    return sipCallFindCtx(id, &c) == uTrue ? c : nullptr;
  }
  static uint32_t calls(unsigned char clust = kClust) {
    return SipCallEntity::sInstance->mCallDataMgr->mCallCtxMgr->mShmUId->mGetHoldEleNum(clust);
  }
  // The call usage's value on a dialog; 0 when it is not bound.
  SipCallId boundCall(SipDlgId id) {
    SipDlgCTX *d = dialog(id);
    return d != nullptr && d->mCallBind == uTrue ? static_cast<SipCallId>(d->mCallUsage) : 0;
  }

  static SipCallCreateInfo createInfo(const char *callId = "call-orig-1") {
    SipCallCreateInfo i;
    memset(&i, 0, sizeof(i));
    strcpy(i.mCallId, callId);
    strcpy(i.mFromUri, "sip:alice@atlanta.example.com");
    strcpy(i.mFromTag, "a1");
    strcpy(i.mToUri, "sip:bob@biloxi.example.com");
    strcpy(i.mContactUri, "sip:alice@client.atlanta.example.com");
    strcpy(i.mReqUri, "sip:bob@biloxi.example.com");
    return i;
  }
  // An originating call whose INVITE went out on its dialog; the relayed text in *sent.
  SipCallId origInvite(std::string *sent, const char *callId = "call-orig-1") {
    SipCallCreateInfo info = createInfo(callId);
    SipCallId id = 0;
    EXPECT_EQ(sipCallCreate(&id, sipdlgtest::tuple(), &info), sipRtn_OK);
    SipMsgId msg = 0;
    EXPECT_EQ(sipCallMakeReq(id, sipMethod_INVITE, &msg), sipRtn_OK);
    const size_t from = mStack->mRelayed.size();
    SipCallCtx *c = find(id);
    EXPECT_EQ(sipCallSendMsg(c == nullptr ? 0 : c->dlgInfo.dlgList[0].mDlgId, msg), uTrue);
    std::vector<std::string> out = relayedSince(from, "INVITE ");
    *sent = out.empty() ? std::string() : out[0];
    return id;
  }
  // The terminating call an INVITE pushed by the far end made.
  SipCallId termCall(const std::string &branch = "z9hG4bKterm1",
                     const std::string &callId = kCallId, const sipdlgtest::Headers &extra = {}) {
    const size_t from = gPosted.size();
    EXPECT_EQ(pushInvite(branch, callId, kAliceTag, extra), sipRtn_OK);
    return gPosted.size() > from ? gPosted[from].callId : 0;
  }
  // A message decoded from text, deleted at the end of the test unless taken.
  SipMsgId decoded(std::string text) {
    SipMsgId id = 0;
    EXPECT_EQ(sipMsgDecode(&id, &text[0], static_cast<unsigned>(text.size())), sipRtn_OK);
    if (id != 0) mIds.push_back(id);
    return id;
  }
  static std::string hdr(SipMsgId msg, const char *name, unsigned idx = 0) {
    SipMsgHdrValue v{nullptr, 0};
    if (sipMsgGetHdrValue(msg, name, &v, idx) != sipRtn_OK || v.mValue == nullptr) return "";
    return std::string(v.mValue, v.mLength);
  }

  SipCallMgrType mMode = sipCallMgrType_Message;
  qtest::ShmGuard mCallGuard{qtest::sysvTestKey()};
};

}  // namespace sipcalltest

// The manager started as the dialog layer's Subscription usage on the relay-mode stack, as
// the process starts it ("reg", default parameters, a trace callback), with the application's
// events and trace copies recorded. The far end's SUBSCRIBE text, the dialog of a Call-ID and
// the usage value a dialog holds are a call away; the 10 ms wheel runs beside the stack's.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "SipDlgLayerEnv.h"
#include "SipSubsAppRec.h"
#include "SipSubsTestEnv.h"
#include "base/Bk/BkTTm.h"
#include "sip/SipDlg/SipDlgApi.h"
#include "sip/SipSubsMgr/SipSubsApi.h"
#include "sip/SipSubsMgr/SipSubsDlgIf.h"

namespace sipsubstest {

using sipdlgtest::Headers;

struct Traced {
  SipSubsId mSubsId;
  bool mIsSend;
  void *mUserPtr;
  std::string mText;
};
inline std::vector<Traced> gTraces;
inline void traceFn(SipSubsId subsId, SipTraceInfo info) {
  gTraces.push_back(
      {subsId, info.mIsSend == uTrue, info.mUserPtr, std::string(info.mEncMsg, info.mEncMsgLen)});
}

// What the S-CSCF fills in for a reg-event subscription of its own to alice's registration.
inline SipSubsCreateInfo regSubscriberInfo(const char *callId) {
  SipSubsCreateInfo i;
  memset(&i, 0, sizeof(i));
  snprintf(i.mCallId, sizeof(i.mCallId), "%s", callId);
  strcpy(i.mFromUri, "sip:scscf.biloxi.example.com");
  strcpy(i.mFromTag, "s1");
  strcpy(i.mToUri, "sip:alice@atlanta.example.com");
  strcpy(i.mContactUri, "sip:scscf.biloxi.example.com");
  strcpy(i.mReqUri, "sip:alice@atlanta.example.com");
  strcpy(i.mEvtPkg, "reg");
  return i;
}

class SubsFlowEnv : public sipdlgtest::LayerEnv {
 protected:
  void SetUp() override {
    setUpUnregistered();
    UShmHandler::sSetWaitFn(sipsubstest::countWait);
    SipCapaInfo &c = mStack->entity()->mCapaInfo;
    c.mMaxSubsNum = 8;
    c.mSubsShmKey = mSubsGuard.key();
    c.mSubsTableId[0] = 31;
    c.mCreateShm = uTrue;
    sipsubstest::resetApp();
    gTraces.clear();
    SipSubsParm parm;
    sipSubsGetDefaultParm(&parm);
    ASSERT_EQ(sipSubsMgrInit(mStack->entity(), sipsubstest::recordAppEvt, "reg", parm), sipRtn_OK);
    ASSERT_EQ(sipSubsSetTraceFn(traceFn), sipRtn_OK);
    ASSERT_EQ(bkTTmInit(mStack->world(), TTM_10Msec), bkRtn_SUCCESS);
  }
  void TearDown() override {
    EXPECT_EQ(sipSubsMgrTerm(), sipRtn_OK);
    sipsubstest::resetApp();
    UShmHandler::sSetWaitFn(nullptr);
    LayerEnv::TearDown();
  }

  SipRtn push(const std::string &text) { return mStack->push(text, sipdlgtest::tuple()); }
  // The status of the last response relayed since from; 0 when none.
  int statusSince(size_t from) const {
    for (size_t i = mStack->mRelayed.size(); i > from; --i) {
      const int s = statusOf(mStack->mRelayed[i - 1].mText);
      if (s != 0) return s;
    }
    return 0;
  }
  // The far end's SUBSCRIBE of the dialog callId (To tag once known), Event as given.
  std::string subscribe(uint32_t cseq, const std::string &event, const std::string &toTag = "",
                        const std::string &callId = "subs-1", const char *evtName = "Event") {
    Headers h;
    if (!event.empty()) h.push_back({evtName, event});
    h.push_back({"Expires", "600"});
    return farRequest(sipMethod_SUBSCRIBE, cseq, "z9hG4bKs" + std::to_string(++mBranch), callId,
                      kAliceTag, toTag, h);
  }
  // The dialog of Call-ID callId, by the notifier subscription made for it.
  SipDlgId dialogOf(const std::string &callId) {
    SubsShmUId *t = sipsubstest::subsStore()->mSubsShmUId;
    t->mRewind(sipdlgtest::kClust);
    SipSubsCtx *c = nullptr;
    int32_t uid = 0;
    while (t->mNext(sipdlgtest::kClust, &c, &uid, nullptr) == uTrue) {
      SipDlgInfo info;
      memset(&info, 0, sizeof(info));
      if (sipDlgGetInfo(c->dlgId, &info) == sipRtn_OK && callId == info.mCallID) return c->dlgId;
    }
    return 0;
  }
  uint64_t usageOf(SipDlgId id) {
    SipDlgCTX *d = dialog(id);
    return d == nullptr || d->mSubsBind != uTrue ? 0 : d->mSubsUsage;
  }
  std::string localTag(SipDlgId id) {
    SipDlgInfo info;
    memset(&info, 0, sizeof(info));
    EXPECT_EQ(sipDlgGetInfo(id, &info), sipRtn_OK);
    return info.mLocalTag;
  }
  static SipSubsCtx *ctx(SipSubsId id) {
    SipSubsCtx *c = nullptr;
    return sipSubsFindCtx(id, &c) == uTrue ? c : nullptr;
  }
  static unsigned held() {
    return sipsubstest::subsStore()->mSubsShmUId->mGetHoldEleNum(sipdlgtest::kClust);
  }
  // The SUBSCRIBE of the dialog answered 200 (with a local tag and the local target as
  // Contact, as the notifier's acceptance gives them).
  static void localData(SipDlgId id) {
    EXPECT_EQ(sipDlgSetLocalTargetURI(id, "sip:scscf.biloxi.example.com"), sipRtn_OK);
    SipDlgInfo info;
    memset(&info, 0, sizeof(info));
    if (sipDlgGetInfo(id, &info) == sipRtn_OK && info.mLocalTag[0] == '\0') {
      EXPECT_EQ(sipDlgSetLocalTag(id, "n1"), sipRtn_OK);
    }
  }
  static Boolean accept(SipDlgId id) {
    localData(id);
    return sipSubsSendRsp(id, sipMethod_SUBSCRIBE, 200);
  }
  // The application's Accept (200) of the subscription's last SUBSCRIBE.
  static SipRtn acceptSubs(SipDlgId id, SipSubsId subsId) {
    localData(id);
    return sipSubsAccept(subsId, 200, 0);
  }
  // A new dialog whose first SUBSCRIBE was answered 200; its subscription moved past Null.
  SipDlgId subscribed(const std::string &callId, SipSubsCtx **pCtx) {
    EXPECT_EQ(push(subscribe(1, "reg", "", callId)), sipRtn_OK);
    const SipDlgId id = dialogOf(callId);
    SipSubsCtx *c = ctx(usageOf(id));
    EXPECT_NE(c, nullptr);
    if (c == nullptr) return id;
    EXPECT_EQ(acceptSubs(id, c->subsId), sipRtn_OK);
    EXPECT_EQ(c->subsState, sipSubsState_Subscribed);
    *pCtx = c;
    return id;
  }

  qtest::ShmGuard mSubsGuard{qtest::sysvTestKey()};
};

}  // namespace sipsubstest

// The usages' interface over dialogs named by id: creation, copies and bindings, messages made
// through it, the setters, the switch-over steps by the stack's HA status, and the text forms.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "SipDlgTestEnv.h"
#include "sip/SipDlg/SipDlgApi.h"
#include "sip/SipDlg/SipDlgMsg.h"
#include "support/LogCapture.h"

namespace {

using sipdlgtest::DlgEnv;
using sipdlgtest::kClust;

// Adds to the dialog environment what these tests repeat: a valid creation record, a dialog made
// from it, the number of dialogs and the record behind an id. The tests act through ids, and go to
// the record only for what the interface does not show, such as bindings and the transaction
// context.
class SipDlgApiTest : public DlgEnv {
 protected:
  // The record is zeroed first, so anything not set below is empty. The sequence number 1 is the
  // one the copy test uses for its INVITE transaction.
  SipDlgCreateInfo createInfo(const char *callId = "api-call") {
    SipDlgCreateInfo info;
    memset(&info, 0, sizeof(info));
    strcpy(info.mCallID, callId);
    strcpy(info.mLocalTag, "lt");
    strcpy(info.mLocalURI, "sip:alice@atlanta.example.com");
    strcpy(info.mRemoteURI, "sip:bob@biloxi.example.com");
    strcpy(info.mLocalTargetURI, "sip:alice@client.atlanta.example.com");
    strcpy(info.mReqURI, "sip:bob@biloxi.example.com");
    info.mLocalCSeq = 1;
    return info;
  }
  // Binds &mUsage as the usage's value. A failed creation is reported, but the helper still
  // returns, with id 0 unless the call wrote one, so tests check the id before going on.
  SipDlgId create(SipDlgUsage usage = sipDlgUsage_Call) {
    SipDlgCreateInfo info = createInfo();
    SipDlgId id = 0;
    EXPECT_EQ(sipDlgCreate(&id, usage, &mUsage, sipdlgtest::tuple(), &info), sipRtn_OK);
    return id;
  }
  unsigned dialogs() {
    unsigned n = 0;
    EXPECT_EQ(mgr->mGetDlgNum(kClust, &n), sipRtn_OK);
    return n;
  }
  // Gives null once the dialog is gone. The tests look the record up again after each step instead
  // of keeping the pointer, since a step may delete the dialog.
  SipDlgCTX *record(SipDlgId id) {
    SipDlgCTX *c = nullptr;
    return mgr->mFindDlg(id, &c) == sipRtn_OK ? c : nullptr;
  }
  // Only its address matters: it is a second usage value that can be told from &mUsage.
  int mOther = 0;
};

TEST_F(SipDlgApiTest, CreationTakesOnlyTheTwoUsagesAndAPlaceForTheId) {
  SipDlgCreateInfo info = createInfo();
  SipDlgId id = 0;
  for (SipDlgUsage u : {sipDlgUsage_None, sipDlgUsage_Max}) {
    // A fresh capture for each usage, so the positions compared below come from a single call.
    qtest::LogCapture log;
    EXPECT_EQ(sipDlgCreate(&id, u, &mUsage, sipdlgtest::tuple(), &info), sipRtn_BadArg);
    // The refusal stands between the operation's trace lines.
    const std::string &t = log.text();
    const size_t refused = t.find("<sipDlgCreate> check usage ");
    EXPECT_LT(t.find(" <sipDlgCreate> begin \n"), refused) << t;
    EXPECT_GT(t.find(" <sipDlgCreate> end \n"), refused) << t;
    // A missing end line gives npos, which is greater than any position and would pass the
    // comparison before; this check rules that out. A missing refusal already fails there, as
    // nothing is greater than npos.
    EXPECT_NE(t.find(" <sipDlgCreate> end \n"), std::string::npos) << t;
  }
  EXPECT_EQ(sipDlgCreate(nullptr, sipDlgUsage_Call, &mUsage, sipdlgtest::tuple(), &info),
            sipRtn_BadArg);
  EXPECT_EQ(dialogs(), 0u);
  // The refused calls must leave the caller's id as it was.
  EXPECT_EQ(id, 0u);

  id = create(sipDlgUsage_Subscription);
  ASSERT_NE(id, 0u);
  SipDlgInfo got;
  memset(&got, 0, sizeof(got));
  ASSERT_EQ(sipDlgGetInfo(id, &got), sipRtn_OK);
  EXPECT_STREQ(got.mCallID, "api-call");
  EXPECT_STREQ(got.mLocalTag, "lt");
  EXPECT_EQ(got.mType, sipDlgType_orig);
  EXPECT_EQ(sipDlgGetInfo(id, nullptr), sipRtn_BadArg);

  // The store is full at six calls and two subscriptions.
  for (int i = 0; i < 7; ++i) create();
  EXPECT_EQ(sipDlgCreate(&id, sipDlgUsage_Call, &mUsage, sipdlgtest::tuple(), &info),
            sipRtn_ResourceLimit);
}

TEST_F(SipDlgApiTest, BindingsComeAndGoAndTheLastUnbindDeletesTheDialog) {
  SipDlgId id = create();
  ASSERT_NE(id, 0u);
  // Creation has already bound the call usage, so a second bind is refused; replacing the value
  // takes the rebind call that follows.
  EXPECT_EQ(sipDlgBindUsage(id, sipDlgUsage_Call, &mOther), sipRtn_Already);
  EXPECT_EQ(sipDlgRebindUsage(id, sipDlgUsage_Call, &mOther), sipRtn_OK);
  Boolean bound = uFalse;
  void *value = nullptr;
  sipDlgGetUsageInfo(record(id), sipDlgUsage_Call, &bound, &value);
  EXPECT_EQ(value, &mOther);
  // The two usages are bound independently, so one dialog can hold a call and a subscription.
  EXPECT_EQ(sipDlgBindUsage(id, sipDlgUsage_Subscription, &mUsage), sipRtn_OK);
  for (SipDlgUsage u : {sipDlgUsage_None, sipDlgUsage_Max}) {
    EXPECT_EQ(sipDlgBindUsage(id, u, &mUsage), sipRtn_BadArg);
    EXPECT_EQ(sipDlgRebindUsage(id, u, &mUsage), sipRtn_BadArg);
    EXPECT_EQ(sipDlgUnbindUsage(id, u), sipRtn_BadArg);
  }

  EXPECT_EQ(sipDlgUnbindUsage(id, sipDlgUsage_Call), sipRtn_OK);
  // The subscription keeps the dialog alive, so the repeated unbind gives sipRtn_Already;
  // sipRtn_NotExist comes only after the last binding has gone.
  EXPECT_EQ(sipDlgUnbindUsage(id, sipDlgUsage_Call), sipRtn_Already);
  EXPECT_EQ(dialogs(), 1u);
  EXPECT_EQ(sipDlgUnbindUsage(id, sipDlgUsage_Subscription), sipRtn_OK);
  EXPECT_EQ(dialogs(), 0u);
  SipDlgInfo got;
  EXPECT_EQ(sipDlgGetInfo(id, &got), sipRtn_NotExist);

  // A stale id is refused everywhere.
  SipMsgId msg = 0;
  EXPECT_EQ(sipDlgBindUsage(id, sipDlgUsage_Call, &mUsage), sipRtn_NotExist);
  EXPECT_EQ(sipDlgMakeReq(id, sipMethod_BYE, &msg), sipRtn_NotExist);
  EXPECT_EQ(sipDlgMakeResp(id, sipMethod_BYE, 200, &msg, 0, nullptr), sipRtn_NotExist);
  EXPECT_EQ(sipDlgSetLocalSeq(id, 5), sipRtn_NotExist);
  EXPECT_EQ(sipDlgCheckAuth(id, 1), sipRtn_NotExist);
  EXPECT_EQ(sipDlgTerm(id), sipRtn_NotExist);
  // None of the refused calls may have written a message id.
  EXPECT_EQ(msg, 0u);
}

TEST_F(SipDlgApiTest, ACopyAnswersForASecondPeerTagAndKeepsTheBindings) {
  SipDlgId id = create();
  ASSERT_NE(id, 0u);
  SipDlgTCtx *t = tctx(record(id));
  // The CANCEL further down needs an open INVITE client transaction, and it must exist before the
  // copy is made for the copy to have it too.
  ASSERT_NE(clientTrs(t, sipMethod_INVITE, 1), nullptr);
  SipDlgId copy = 0;
  EXPECT_EQ(sipDlgCopy(id, nullptr, const_cast<char *>("b2")), sipRtn_BadArg);
  EXPECT_EQ(sipDlgCopy(id, &copy, nullptr), sipRtn_BadArg);  // originating: the peer's tag
  char tag[] = "b2";
  ASSERT_EQ(sipDlgCopy(id, &copy, tag), sipRtn_OK);
  ASSERT_NE(copy, id);
  SipDlgInfo got;
  ASSERT_EQ(sipDlgGetInfo(copy, &got), sipRtn_OK);
  // The peer's tag comes from the argument, the local tag from the original.
  EXPECT_STREQ(got.mRemoteTag, "b2");
  EXPECT_STREQ(got.mLocalTag, "lt");
  Boolean bound = uFalse;
  void *value = nullptr;
  sipDlgGetUsageInfo(record(copy), sipDlgUsage_Call, &bound, &value);
  EXPECT_EQ(bound, uTrue);
  EXPECT_EQ(value, &mUsage);
  // Both share the INVITE: a CANCEL made from the copy is the original's.
  SipMsgId cancel = 0;
  ASSERT_EQ(sipDlgMakeReq(copy, sipMethod_CANCEL, &cancel), sipRtn_OK);
  mIds.push_back(cancel);
  // The refused copy must leave the variable alone, because the next step ends the dialog it
  // names.
  EXPECT_EQ(sipDlgCopy(id + 1, &copy, tag), sipRtn_NotExist);
  // Ending a dialog does not wait for its bindings, and ending the copy leaves the original in
  // place, as the second call still finds it.
  EXPECT_EQ(sipDlgTerm(copy), sipRtn_OK);
  EXPECT_EQ(sipDlgTerm(id), sipRtn_OK);
  EXPECT_EQ(dialogs(), 0u);
}

TEST_F(SipDlgApiTest, MessagesAndSettersGoThroughTheId) {
  SipDlgId id = create();
  ASSERT_NE(id, 0u);
  EXPECT_EQ(sipDlgMakeReq(id, sipMethod_INVITE, nullptr), sipRtn_BadArg);
  EXPECT_EQ(sipDlgSetLocalTag(id, nullptr), sipRtn_BadArg);
  EXPECT_EQ(sipDlgSetLocalTargetURI(id, nullptr), sipRtn_BadArg);
  EXPECT_NE(sipDlgSetLocalTargetURI(id, "<<not a uri"), sipRtn_OK);
  ASSERT_EQ(sipDlgSetLocalTag(id, "mine"), sipRtn_OK);
  // The number set is the last one used, so the INVITE made below carries 9 + 1 = 10.
  ASSERT_EQ(sipDlgSetLocalSeq(id, 9), sipRtn_OK);
  ASSERT_EQ(sipDlgSetLocalTargetURI(id, "sip:alice@192.0.2.7"), sipRtn_OK);
  SipMsgId msg = 0;
  ASSERT_EQ(sipDlgMakeReq(id, sipMethod_INVITE, &msg), sipRtn_OK);
  mIds.push_back(msg);
  uint32_t cseq = 0;
  char tag[64], contact[128];
  ASSERT_EQ(sipDlgMsgGetCSeq(msg, &cseq), sipRtn_OK);
  EXPECT_EQ(cseq, 10u);
  // A null buffer of size 0 skips the URI, as only the tag is wanted.
  ASSERT_EQ(sipDlgMsgGetFrom(msg, nullptr, 0, tag, sizeof(tag)), sipRtn_OK);
  EXPECT_STREQ(tag, "mine");
  ASSERT_EQ(sipDlgMsgGetContact(msg, contact, sizeof(contact)), sipRtn_OK);
  EXPECT_STREQ(contact, "sip:alice@192.0.2.7");

  // No open server transaction of that method: nothing made.
  EXPECT_EQ(sipDlgMakeResp(id, sipMethod_BYE, 200, &msg, 0, nullptr), sipRtn_BadArg);
  EXPECT_EQ(sipDlgMakeResp(id, sipMethod_BYE, 200, nullptr, 0, nullptr), sipRtn_BadArg);

  SipTpInfo hop = siptest::tuple(sipProtocol_tcp, "10.0.0.1", 5060, "198.51.100.9", 5080, kClust);
  // Both calls replace the next hop, but only sipDlgSetTpInfo raises mTpChgFlag; the flag is read
  // between them to keep the two effects apart.
  ASSERT_EQ(sipDlgChgNextHop(id, hop), sipRtn_OK);
  EXPECT_EQ(tctx(record(id))->mTpChgFlag, uFalse);
  ASSERT_EQ(sipDlgSetTpInfo(id, hop), sipRtn_OK);
  EXPECT_EQ(tctx(record(id))->mTpChgFlag, uTrue);
  SipDlgInfo got;
  ASSERT_EQ(sipDlgGetInfo(id, &got), sipRtn_OK);
  // A comparison of bytes covers the whole tuple, including the cluster id and fields not named
  // here.
  EXPECT_EQ(memcmp(&got.mNextHop, &hop, sizeof(hop)), 0);

  SipAuthInfo bad;
  memset(&bad, 0, sizeof(bad));
  bad.mAlg = sipDigestAlg_MD5;
  // The algorithm is known but the password is empty, so the vector is refused and the dialog
  // still has none, which is what the next check relies on.
  EXPECT_EQ(sipDlgSetAuthInfo(id, bad), sipRtn_InvalParam);
  EXPECT_EQ(sipDlgCheckAuth(id, msg), sipRtn_BadState);
}

TEST_F(SipDlgApiTest, SwitchOverStepsFollowTheStacksHaStatus) {
  SipDlgId id = create();
  ASSERT_NE(id, 0u);
  SipEntity *e = mStack->entity();
  SipDlgTCtx *before = tctx(record(id));
  ASSERT_NE(before, nullptr);

  ASSERT_EQ(sipSetHaStatus(e, kClust, sipHaStatus_Active), sipRtn_OK);
  EXPECT_EQ(sipDlgLoadData(kClust), sipRtn_OK);  // ignored: the context stays
  // The same pointer shows that the context was not rebuilt: loading does nothing on an active
  // cluster.
  EXPECT_EQ(tctx(record(id)), before);
  EXPECT_NE(sipDlgLoadData(kClust + 1), sipRtn_OK);  // no such cluster
  EXPECT_NE(sipDlgSyncWithUser(kClust + 1), sipRtn_OK);
  EXPECT_NE(sipDlgClearData(kClust + 1), sipRtn_OK);

  // Going standby ends this instance's contexts and keeps the records.
  ASSERT_EQ(sipSetHaStatus(e, kClust, sipHaStatus_Standby), sipRtn_OK);
  ASSERT_EQ(sipDlgClearData(kClust), sipRtn_OK);
  ASSERT_NE(record(id), nullptr);
  EXPECT_EQ(tctx(record(id)), nullptr);

  // Becoming active again rebuilds them: the early dialog goes, a confirmed one comes back with
  // a fresh context.
  SipDlgId confirmed = create();
  // A created dialog is an early one, so state and confirmed bit are set by hand to make this one
  // count as established.
  record(confirmed)->mDlgState = sipDlgState_Completed;
  record(confirmed)->bit_mask |= SipDlgCTX_confirmed;
  // Drops the context that creation gave the new dialog, so the one found after loading must come
  // from the load.
  ASSERT_EQ(sipDlgClearData(kClust), sipRtn_OK);
  // The status is still Standby at this point. With Active the load would be ignored, as shown
  // above.
  ASSERT_EQ(sipDlgLoadData(kClust), sipRtn_OK);
  EXPECT_EQ(sipDlgSyncWithUser(kClust), sipRtn_OK);
  EXPECT_EQ(record(id), nullptr);
  ASSERT_NE(record(confirmed), nullptr);
  EXPECT_NE(tctx(record(confirmed)), nullptr);

  // Comes last because the steps before need the entity; without it there is no HA status to ask
  // for, and each step reports sipRtn_NotInit.
  SipDlgEntity::sGetInstance()->mSipEntity = nullptr;
  EXPECT_EQ(sipDlgLoadData(kClust), sipRtn_NotInit);
  EXPECT_EQ(sipDlgSyncWithUser(kClust), sipRtn_NotInit);
  EXPECT_EQ(sipDlgClearData(kClust), sipRtn_NotInit);
}

TEST_F(SipDlgApiTest, TextFormsFillTheCallersBufferOrTheirOwn) {
  SipDlgCreateInfo info = createInfo();
  char buff[512];
  EXPECT_EQ(STR_SipDlgCreateInfo(&info, buff, sizeof(buff)), buff);
  EXPECT_STREQ(buff,
               "callID(api-call) localTag(lt) localURI(sip:alice@atlanta.example.com) "
               "remoteURI(sip:bob@biloxi.example.com) "
               "localTargetURI(sip:alice@client.atlanta.example.com) "
               "reqURI(sip:bob@biloxi.example.com) localSeqNum(1)");
  EXPECT_STREQ(STR_SipDlgCreateInfo(nullptr, buff, sizeof(buff)), "");

  SipDlgInfo di;
  memset(&di, 0, sizeof(di));
  di.mState = sipDlgState_Completed;
  di.mType = sipDlgType_term;
  strcpy(di.mCallID, "c");
  for (int i = 0; i < 3; ++i) snprintf(di.mRouteSet[i], kSipDlgUriLen, "<sip:p%d;lr>", i);
  di.mRouteSetNum = 3;
  // A null buffer makes the printer use storage of its own; copying into a string keeps the text
  // from a later call.
  std::string text = STR_SipDlgInfo(&di, nullptr, 0);
  EXPECT_EQ(text.rfind("sipDlgState_Completed sipDlgType_term callID(c) ", 0), 0u) << text;
  EXPECT_NE(text.find("routeNum(3) initInvCSeq(0) route(0:<sip:p0;lr>) route(1:<sip:p1;lr>) "
                      "route(2:<sip:p2;lr>)"),
            std::string::npos)
      << text;
  char small[16];
  // A text that is too long fills the buffer up to its last byte, here 15 characters and the NUL.
  EXPECT_EQ(strlen(STR_SipDlgInfo(&di, small, sizeof(small))), sizeof(small) - 1);

  SipDlgTrsEvent ev = {sipTrsEventTimeOut, sipMethod_INVITE, 3};
  EXPECT_STREQ(STR_SipDlgTrsEvent(&ev, nullptr, 0), "event(TimeOut) INVITE seq(3)");
}

}  // namespace

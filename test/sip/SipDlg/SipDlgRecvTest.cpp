// What the receive path refuses and how: the layer's own error response, the unusual-message
// trace, the transaction ended and nothing left behind; the usage a message belongs to; INVITEs
// retried with credentials after a challenge.
#include "SipDlgLayerEnv.h"

namespace {

using sipdlgtest::Headers;
using sipdlgtest::LayerEnv;
using sipdlgtest::UsageCall;

class SipDlgRecvTest : public LayerEnv {
 protected:
  SipDlgId bob(const std::string &callId = kCallId) {
    size_t before = mCalls.size();
    EXPECT_EQ(pushInvite("z9hG4bKinv-" + callId.substr(0, 4), callId), sipRtn_OK);
    return mCalls.size() > before ? mCalls[before].mDlgId : 0;
  }
  // Bob's dialog answered 200 and acknowledged.
  SipDlgId confirmed(const std::string &callId = kCallId) {
    const SipDlgId id = bob(callId);
    EXPECT_EQ(respond(id, 200), sipRtn_OK);
    EXPECT_EQ(push(farRequest(sipMethod_ACK, 1, "z9hG4bKack-" + callId.substr(0, 4), callId,
                              kAliceTag, kBobTag)),
              sipRtn_OK);
    return id;
  }
  SipRtn push(const std::string &text) { return mStack->push(text, sipdlgtest::tuple()); }
  int lastStatus(size_t from) const {
    return mStack->mRelayed.size() > from ? statusOf(mStack->mRelayed.back().mText) : 0;
  }
  size_t msgs() const { return callsOf(UsageCall::Msg).size(); }

  // A retry of the INVITE with credentials naming key (8 bytes: a dialog id).
  std::string retry(const void *key, uint16_t keyLen, const std::string &callId = kCallId,
                    const std::string &fromTag = kAliceTag, const char *alg = "MD5") {
    char nonce[256];
    EXPECT_EQ(sipUtilMake2617NonceExt(static_cast<const unsigned char *>(key), keyLen, 0, nonce,
                                      sizeof(nonce)),
              sipRtn_OK);
    std::string cred = std::string("Digest username=\"alice\", realm=\"atlanta.example.com\", ") +
                       "nonce=\"" + nonce + "\", uri=\"sip:bob@biloxi.example.com\", " +
                       "response=\"42ce3cef44b22f50c6a6071bc8000000\", algorithm=" + alg;
    return farRequest(sipMethod_INVITE, 2, "z9hG4bKretry" + std::to_string(++mRetries), callId,
                      fromTag, "", {{"Proxy-Authorization", cred}});
  }
  int mRetries = 0;
};

TEST_F(SipDlgRecvTest, MessagesTheLayerCannotPlaceAreRefusedAndLeaveNothing) {
  const SipDlgId id = confirmed();
  ASSERT_NE(id, 0u);
  const unsigned dlgs = dialogs();
  const unsigned held = siptest::SipTestStack::heldMsgs();

  struct Case {
    const char *mName;
    std::string mText;
    int mStatus;                    // 0: nothing answered
    const char *mReason = nullptr;  // null: the default phrase
  };
  const Case cases[] = {
      {"BYE below the remote CSeq",
       farRequest(sipMethod_BYE, 0, "z9hG4bKlow", kCallId, kAliceTag, kBobTag), 500},
      {"BYE of no dialog", farRequest(sipMethod_BYE, 5, "z9hG4bKnone", kCallId, kAliceTag, "zz"),
       481},
      {"CANCEL of no INVITE", farRequest(sipMethod_CANCEL, 1, "z9hG4bKnoinv"), 481},
      {"ACK of no dialog", farRequest(sipMethod_ACK, 1, "z9hG4bKack9", kCallId, kAliceTag, "zz"),
       0},
      {"SUBSCRIBE without the subscription usage",
       farRequest(sipMethod_SUBSCRIBE, 1, "z9hG4bKsub", "subs-call", "s1", "",
                  {{"Event", "dialog"}}),
       501},
      {"REFER out of dialog without the subscription usage",
       farRequest(sipMethod_REFER, 1, "z9hG4bKref", "refer-call", "r1", "",
                  {{"Refer-To", "<sip:carol@chicago.example.com>"}}),
       501},
      {"INVITE response without transaction",
       farResponse(farRequest(sipMethod_INVITE, 1, "z9hG4bKstray"), 200, "t1"), 0},
      // A dialog keeps 127 octets of Call-ID and 63 of a tag; cut, they would match another
      // dialog or none, so a longer one is this server's limit.
      {"INVITE with a Call-ID of 128",
       farRequest(sipMethod_INVITE, 1, "z9hG4bKlong1", std::string(128, 'c'), "l1"), 500,
       "Call-ID Too Long (127 octets at most)"},
      {"INVITE with a From tag of 64",
       farRequest(sipMethod_INVITE, 1, "z9hG4bKlong2", "long-from", std::string(64, 'f')), 500,
       "From Tag Too Long (63 octets at most)"},
      {"BYE with a To tag of 64",
       farRequest(sipMethod_BYE, 5, "z9hG4bKlong3", kCallId, kAliceTag, std::string(64, 't')), 500,
       "To Tag Too Long (63 octets at most)"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.mName);
    size_t from = mStack->mRelayed.size(), unusual = mUnusual.size(), before = msgs();
    ASSERT_EQ(push(c.mText), sipRtn_OK);
    EXPECT_EQ(lastStatus(from), c.mStatus);
    if (c.mReason != nullptr && mStack->mRelayed.size() > from) {
      EXPECT_EQ(startOf(mStack->mRelayed.back().mText), std::string("SIP/2.0 500 ") + c.mReason);
    }
    // The refused message, then the error response sent on a transaction without record. A
    // response to INVITE without its transaction is the stack's stray handler's, which counts
    // it: the layer neither traces nor logs it.
    const bool stray = c.mText.compare(0, 4, "SIP/") == 0;
    ASSERT_EQ(mUnusual.size(), unusual + (stray ? 0 : c.mStatus != 0 ? 2 : 1));
    if (!stray) {
      EXPECT_EQ(startOf(mUnusual[unusual].mText), startOf(c.mText));
      EXPECT_FALSE(mUnusual[unusual].mIsSend);
    }
    if (c.mStatus != 0) {
      EXPECT_TRUE(mUnusual.back().mIsSend);
      EXPECT_EQ(statusOf(mUnusual.back().mText), c.mStatus);
    }
    EXPECT_EQ(msgs(), before);
    EXPECT_EQ(dialogs(), dlgs);
    EXPECT_EQ(siptest::SipTestStack::heldMsgs(), held);
  }
  EXPECT_EQ(dialog(id)->mDlgState, sipDlgState_Completed);
}

TEST_F(SipDlgRecvTest, ACallIdAndTagsAsLongAsTheRecordHoldsAreKeptWhole) {
  const std::string callId(127, 'c'), tag(63, 'f');
  const SipDlgId id = bob(callId);
  ASSERT_NE(id, 0u);
  EXPECT_EQ(std::string(dialog(id)->mCallID, 127), callId);
  EXPECT_EQ(dialog(id)->mCallID[127], '\0');
  const size_t before = mCalls.size();
  ASSERT_EQ(pushInvite("z9hG4bKtag63", "tag-63", tag), sipRtn_OK);
  ASSERT_GT(mCalls.size(), before);
  EXPECT_STREQ(dialog(mCalls[before].mDlgId)->mRemoteTag, tag.c_str());
}

TEST_F(SipDlgRecvTest, ARecordNoLongerNamesATransactionARefusalEnded) {
  const SipDlgId id = bob();
  ASSERT_NE(id, 0u);
  ASSERT_EQ(respond(id, 486), sipRtn_OK);
  SipDlgTrs *inv = tctx(dialog(id))->mFindTrs(sipMethod_INVITE, 1, uFalse);
  ASSERT_NE(inv, nullptr);
  const SipTrsId trs = inv->mTrsId;
  // The call usage goes: the ACK of the 486, on the INVITE's transaction, is refused.
  SipDlgEntity::sGetInstance()->mTerm(sipDlgUsage_Call);
  size_t from = mStack->mRelayed.size();
  ASSERT_EQ(push(farRequest(sipMethod_ACK, 1, "z9hG4bKinv-3848", kCallId, kAliceTag, kBobTag)),
            sipRtn_OK);
  EXPECT_EQ(mStack->mRelayed.size(), from);
  EXPECT_FALSE(stackHas(trs));
  // Mend: the id may come back for another transaction, which the record must not end.
  EXPECT_EQ(inv->mTrsId, 0u);
}

TEST_F(SipDlgRecvTest, AResponseOnATransactionWithoutRecordOnlyEndsIt) {
  SipEntity *e = mStack->entity();
  SipTrsId trs = 0;
  ASSERT_EQ(sipCreateTrs(e, sipdlgtest::tuple(), nullptr, &trs, sipUserType_Dialog), sipRtn_OK);
  std::string text = farRequest(sipMethod_BYE, 9, "z9hG4bKbye9", kCallId, kAliceTag, kBobTag);
  SipMsgId msg = 0;
  ASSERT_EQ(sipMsgDecode(&msg, &text[0], static_cast<unsigned>(text.size())), sipRtn_OK);
  size_t from = mStack->mRelayed.size();
  ASSERT_EQ(sipTrsSend(e, trs, msg, nullptr, nullptr, nullptr), sipRtn_OK);
  ASSERT_EQ(mStack->mRelayed.size(), from + 1);
  std::string sent = mStack->mRelayed.back().mText;
  EXPECT_TRUE(stackHas(trs));
  ASSERT_EQ(push(farResponse(sent, 200, kBobTag)), sipRtn_OK);
  EXPECT_FALSE(stackHas(trs));
  // The BYE's send had no record to trace to; the 200 makes no event (its usage is read from
  // the record), so it only ends the transaction.
  ASSERT_EQ(mUnusual.size(), 1u);
  EXPECT_TRUE(mUnusual[0].mIsSend);
  EXPECT_TRUE(mCalls.empty());
}

TEST_F(SipDlgRecvTest, EachMessageGoesToItsUsage) {
  ASSERT_EQ(SipDlgEntity::sGetInstance()->mInit(mStack->entity(), usage(sipDlgUsage_Subscription)),
            sipRtn_OK);
  struct Case {
    SipMethod mMethod;
    const char *mEvent;  // null: no Event header
    SipDlgUsage mUsage;
  };
  const Case table[] = {
      {sipMethod_INVITE, nullptr, sipDlgUsage_Call},
      {sipMethod_SUBSCRIBE, "reg", sipDlgUsage_Subscription},
      {sipMethod_REFER, nullptr, sipDlgUsage_None},
      {sipMethod_NOTIFY, nullptr, sipDlgUsage_Call},
      {sipMethod_NOTIFY, "telephone-event", sipDlgUsage_Call},
      {sipMethod_NOTIFY, "telephone-event;rate=8000", sipDlgUsage_Subscription},
      {sipMethod_NOTIFY, "refer", sipDlgUsage_None},
      {sipMethod_NOTIFY, "presence", sipDlgUsage_Subscription},
      {sipMethod_BYE, "presence", sipDlgUsage_Call},
  };
  for (const Case &c : table) {
    Headers h;
    if (c.mEvent != nullptr) h.push_back({"Event", c.mEvent});
    SipMsgId m = decodeText(farRequest(c.mMethod, 1, "z9hG4bKu", kCallId, kAliceTag, "", h));
    EXPECT_EQ(sipDlgGetUsage(c.mMethod, m), c.mUsage)
        << STR_SipMethod(c.mMethod, uTrue) << " " << (c.mEvent ? c.mEvent : "-");
  }

  // An out-of-dialog REFER makes a dialog for the subscription usage; a REFER inside a
  // confirmed call dialog goes to the call usage, and so does a later NOTIFY of event "refer".
  mCalls.clear();
  ASSERT_EQ(push(farRequest(sipMethod_REFER, 1, "z9hG4bKref1", "refer-call", "r1", "",
                            {{"Refer-To", "<sip:carol@chicago.example.com>"}})),
            sipRtn_OK);
  ASSERT_EQ(msgs(), 1u);
  EXPECT_EQ(callsOf(UsageCall::Msg)[0].mUsage, sipDlgUsage_Subscription);
  const SipDlgId call = confirmed();
  mCalls.clear();
  ASSERT_EQ(push(farRequest(sipMethod_REFER, 2, "z9hG4bKref2", kCallId, kAliceTag, kBobTag,
                            {{"Refer-To", "<sip:carol@chicago.example.com>"}})),
            sipRtn_OK);
  ASSERT_EQ(push(farRequest(sipMethod_NOTIFY, 3, "z9hG4bKntf", kCallId, kAliceTag, kBobTag,
                            {{"Event", "refer"}, {"Subscription-State", "active"}})),
            sipRtn_OK);
  // Whatever the method or event package, a request of a dialog only a call uses is the call's:
  // the subscription usage, registered, is not asked to take the call's dialog.
  ASSERT_EQ(push(farRequest(sipMethod_NOTIFY, 4, "z9hG4bKntf2", kCallId, kAliceTag, kBobTag,
                            {{"Event", "dialog"}, {"Subscription-State", "active"}})),
            sipRtn_OK);
  ASSERT_EQ(push(farRequest(sipMethod_SUBSCRIBE, 5, "z9hG4bKsub", kCallId, kAliceTag, kBobTag,
                            {{"Event", "dialog"}})),
            sipRtn_OK);
  ASSERT_EQ(push(farRequest(sipMethod_MESSAGE, 6, "z9hG4bKmsg", kCallId, kAliceTag, kBobTag)),
            sipRtn_OK);
  ASSERT_EQ(push(farRequest(sipMethod_OPTIONS, 7, "z9hG4bKopt", kCallId, kAliceTag, kBobTag)),
            sipRtn_OK);
  std::vector<UsageCall> got = callsOf(UsageCall::Msg);
  ASSERT_EQ(got.size(), 6u);
  for (const UsageCall &c : got) {
    EXPECT_EQ(c.mDlgId, call);
    EXPECT_EQ(c.mUsage, sipDlgUsage_Call);
  }
  EXPECT_TRUE(callsOf(UsageCall::Created).empty());
}

TEST_F(SipDlgRecvTest, ARetriedInviteReusesItsChallengedDialogOnlyWhenTheNonceFits) {
  const SipDlgId id = bob();
  ASSERT_NE(id, 0u);
  ASSERT_EQ(respond(id, 407), sipRtn_OK);
  const unsigned dlgs = dialogs();

  // Another From tag or Call-ID: 403, nothing made.
  struct Bad {
    const char *mCallId;
    const char *mFromTag;
  };
  for (const Bad &b :
       {Bad{kCallId, "other-tag"}, Bad{"other-call@atlanta.example.com", kAliceTag}}) {
    size_t from = mStack->mRelayed.size();
    ASSERT_EQ(push(retry(&id, sizeof(id), b.mCallId, b.mFromTag)), sipRtn_OK);
    EXPECT_EQ(lastStatus(from), 403) << b.mCallId << " " << b.mFromTag;
    EXPECT_EQ(dialogs(), dlgs);
  }

  // The matching retry takes the challenged dialog up again.
  mCalls.clear();
  ASSERT_EQ(push(retry(&id, sizeof(id))), sipRtn_OK);
  ASSERT_EQ(msgs(), 1u);
  EXPECT_EQ(callsOf(UsageCall::Msg)[0].mDlgId, id);
  EXPECT_TRUE(callsOf(UsageCall::Created).empty());
  EXPECT_EQ(dialogs(), dlgs);
  EXPECT_EQ(dialog(id)->mDlgState, sipDlgState_Trying);
}

TEST_F(SipDlgRecvTest, CredentialsThatNameNoChallengeAreTakenAsNone) {
  const SipDlgId done = confirmed("done-call@atlanta.example.com");
  ASSERT_NE(done, 0u);
  // A challenged dialog that another instance of the block made in the shared segment.
  const uint8_t inst = mgr->mCapa.mInstID;
  mgr->mCapa.mInstID = static_cast<uint8_t>(inst + 1);
  const SipDlgId foreign = bob("foreign-call@atlanta.example.com");
  mgr->mCapa.mInstID = inst;
  ASSERT_NE(foreign, 0u);
  ASSERT_EQ(respond(foreign, 401), sipRtn_OK);
  const SipDlgState foreignState = dialog(foreign)->mDlgState;
  const uint32_t shortKey = 7;
  struct Case {
    const char *mName;
    std::string mText;
  };
  const Case cases[] = {
      {"a nonce of 4 bytes", retry(&shortKey, sizeof(shortKey), "k4-call@atlanta.example.com")},
      // Mend: a confirmed dialog is never reset by a nonce, which travels unprotected.
      {"a nonce naming a confirmed dialog",
       retry(&done, sizeof(done), "done-call@atlanta.example.com")},
      // Mend: nor is another instance's.
      {"a nonce naming another instance's dialog",
       retry(&foreign, sizeof(foreign), "foreign-call@atlanta.example.com")},
      {"RFC 3665 credentials without algorithm",
       qtest::readTestData("sip/flows/10-rfc3665-invite-proxy-authorization.sip")},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.mName);
    mCalls.clear();
    const unsigned before = dialogs();
    ASSERT_EQ(push(c.mText), sipRtn_OK);
    std::vector<UsageCall> created = callsOf(UsageCall::Created);
    ASSERT_EQ(created.size(), 1u) << "handled as a new INVITE";
    EXPECT_NE(created[0].mDlgId, done);
    EXPECT_EQ(dialogs(), before + 1);
  }
  EXPECT_EQ(dialog(done)->mDlgState, sipDlgState_Completed);
  EXPECT_EQ(dialog(foreign)->mDlgState, foreignState);
}

}  // namespace

// In-dialog requests and responses made from the record, read back from their encoded text, and
// the setters a usage has on its dialog.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "SipDlgTestEnv.h"
#include "sip/SipDlg/SipDlgMsg.h"

namespace {

using sipdlgtest::DlgEnv;

const char *kTarget = "sip:bob@client.biloxi.example.com";
const char *kRouteA = "<sip:p1.example.com;lr>";
const char *kRouteB = "<sip:p2.example.com;lr>";

class SipDlgMakeTest : public DlgEnv {
 protected:
  // Alice's dialog, confirmed with Bob (tag R) behind proxies A and B.
  SipDlgCTX *confirmed() {
    SipDlgCTX *d = orig();
    if (d == nullptr) return nullptr;
    d->mDlgState = sipDlgState_Completed;
    strcpy(d->mRemoteTag, "R");
    strcpy(d->mRemoteTargetURI, kTarget);
    strcpy(d->mLocalTargetURI, "<sip:alice@client.atlanta.example.com>");
    strcpy(d->mRouteSet[0], kRouteA);
    strcpy(d->mRouteSet[1], kRouteB);
    d->mRouteNum = 2;
    return d;
  }
  // The message as a peer reads it.
  std::string text(SipMsgId id) {
    char buff[8192];
    unsigned len = 0;
    EXPECT_EQ(sipMsgEncode(id, buff, sizeof(buff), &len), sipRtn_OK);
    return std::string(buff, len);
  }
  SipMsgId reread(SipMsgId id) {
    mIds.push_back(id);
    return decodeText(text(id));
  }
  unsigned count(SipMsgId id, SipMsgPDU pdu) {
    unsigned n = 99;
    EXPECT_EQ(sipMsgGetValueCount(id, pdu, &n), sipRtn_OK);
    return n;
  }
  std::string line(SipMsgId id) {
    std::string t = text(id);
    return t.substr(0, t.find("\r\n"));
  }
  // Bob's answer to the last request relayed.
  std::string answer(const char *status, const char *toTag) {
    const std::string req = mStack->mRelayed.back().mText;
    std::string out = std::string("SIP/2.0 ") + status + "\r\n";
    size_t at = 0;
    while ((at = req.find("\r\n", at)) != std::string::npos) {
      at += 2;
      size_t end = req.find("\r\n", at);
      if (end == std::string::npos || end == at) break;
      std::string l = req.substr(at, end - at);
      if (l.rfind("Via:", 0) == 0 || l.rfind("From:", 0) == 0 || l.rfind("Call-ID:", 0) == 0 ||
          l.rfind("CSeq:", 0) == 0) {
        out += l + "\r\n";
      } else if (l.rfind("To:", 0) == 0) {
        out += l + ";tag=" + toTag + "\r\n";
      }
    }
    return out + "Content-Length: 0\r\n\r\n";
  }
};

TEST_F(SipDlgMakeTest, RequestsFollowTheRecord) {
  struct Case {
    SipMethod mMethod;
    bool mContact;
  } cases[] = {{sipMethod_BYE, false},      {sipMethod_INVITE, true}, {sipMethod_UPDATE, true},
               {sipMethod_SUBSCRIBE, true}, {sipMethod_REFER, true},  {sipMethod_NOTIFY, true},
               {sipMethod_INFO, false},     {sipMethod_PRACK, false}};
  SipDlgCTX *d = confirmed();
  ASSERT_NE(d, nullptr);
  for (const Case &c : cases) {
    const std::string name = STR_SipMethod(c.mMethod, uTrue);
    SCOPED_TRACE(name);
    SipMsgId id = 0;
    ASSERT_EQ(d->mMakeReq(c.mMethod, &id), sipRtn_OK);
    EXPECT_EQ(line(id), name + " " + kTarget + " SIP/2.0");
    SipMsgId m = reread(id);
    char uri[128], tag[64];
    ASSERT_EQ(sipDlgMsgGetFrom(m, uri, sizeof(uri), tag, sizeof(tag)), sipRtn_OK);
    EXPECT_STREQ(tag, "lt1");
    ASSERT_EQ(sipDlgMsgGetTo(m, uri, sizeof(uri), tag, sizeof(tag)), sipRtn_OK);
    EXPECT_STREQ(uri, "sip:bob@biloxi.example.com");
    EXPECT_STREQ(tag, "R");
    char callId[128];
    ASSERT_EQ(sipDlgMsgGetCallID(m, callId, sizeof(callId)), sipRtn_OK);
    EXPECT_STREQ(callId, "call-1");
    uint32_t cseq = 0;
    ASSERT_EQ(sipDlgMsgGetCSeq(m, &cseq), sipRtn_OK);
    EXPECT_EQ(cseq, 2u);  // made but not sent: the record keeps 1
    SipDlgURI routes[10];
    uint32_t n = 0;
    ASSERT_EQ(sipDlgMsgGetRoute(m, routes, &n, 10), sipRtn_OK);
    ASSERT_EQ(n, 2u);
    EXPECT_STREQ(routes[0], kRouteA);
    EXPECT_STREQ(routes[1], kRouteB);
    EXPECT_NE(text(m).find("Max-Forwards: 70\r\n"), std::string::npos);
    EXPECT_EQ(count(m, sipMsgPDU_Contact), c.mContact ? 1u : 0u);
    if (c.mContact) {
      ASSERT_EQ(sipDlgMsgGetContact(m, uri, sizeof(uri)), sipRtn_OK);
      EXPECT_STREQ(uri, "sip:alice@client.atlanta.example.com");
    }
    EXPECT_EQ(count(m, sipMsgPDU_Via), 0u);
  }
  EXPECT_EQ(d->mLocalCSeq, 1u);

  // No remote target yet: the Request-URI of the creating request; no tags, no routes.
  SipDlgCTX *fresh = orig("call-2", "");
  ASSERT_NE(fresh, nullptr);
  SipMsgId id = 0;
  ASSERT_EQ(fresh->mMakeReq(sipMethod_INVITE, &id), sipRtn_OK);
  mIds.push_back(id);
  EXPECT_EQ(line(id), "INVITE sip:bob@biloxi.example.com SIP/2.0");
  std::string t = text(id);
  EXPECT_NE(t.find("From: <sip:alice@atlanta.example.com>\r\n"), std::string::npos) << t;
  EXPECT_NE(t.find("To: <sip:bob@biloxi.example.com>\r\n"), std::string::npos) << t;
  EXPECT_EQ(count(id, sipMsgPDU_Route), 0u);
  EXPECT_EQ(count(id, sipMsgPDU_Contact), 0u);
}

TEST_F(SipDlgMakeTest, AckAndCancelRideTheInviteTransaction) {
  SipDlgCTX *d = confirmed();
  ASSERT_NE(d, nullptr);
  SipMsgId id = 0;
  EXPECT_EQ(d->mMakeReq(sipMethod_ACK, &id), sipRtn_NotExist);
  EXPECT_EQ(d->mMakeReq(sipMethod_CANCEL, &id), sipRtn_NotExist);
  SipDlgTCtx *t = tctx(d);
  ASSERT_NE(t, nullptr);
  SipDlgTrs *invite = clientTrs(t, sipMethod_INVITE, 7);
  ASSERT_NE(invite, nullptr);

  // The stack builds the CANCEL alone: none of the dialog's routes.
  ASSERT_EQ(d->mMakeReq(sipMethod_CANCEL, &id), sipRtn_OK);
  SipMsgId cancel = reread(id);
  EXPECT_EQ(line(cancel).rfind("CANCEL ", 0), 0u);
  EXPECT_EQ(count(cancel, sipMsgPDU_Route), 0u);

  // While the INVITE's transaction is running an ACK answers a failure: the first Request-URI.
  ASSERT_EQ(mStack->push(answer("486 Busy Here", "R"), sipdlgtest::tuple()), sipRtn_OK);
  ASSERT_EQ(d->mMakeReq(sipMethod_ACK, &id), sipRtn_OK);
  SipMsgId ack = reread(id);
  EXPECT_EQ(line(ack), "ACK sip:bob@biloxi.example.com SIP/2.0");
  uint32_t cseq = 0;
  ASSERT_EQ(sipDlgMsgGetCSeq(ack, &cseq), sipRtn_OK);
  EXPECT_EQ(cseq, 7u);
  EXPECT_EQ(count(ack, sipMsgPDU_Contact), 0u);

  // After a 2xx the transaction is over and the ACK goes to the remote target.
  SipDlgTrs *reInvite = clientTrs(t, sipMethod_INVITE, 8);
  ASSERT_NE(reInvite, nullptr);
  t->mTermTrs(invite, uTrue);
  ASSERT_EQ(mStack->push(answer("200 OK", "R"), sipdlgtest::tuple()), sipRtn_OK);
  ASSERT_EQ(d->mMakeReq(sipMethod_ACK, &id), sipRtn_OK);
  ack = reread(id);
  EXPECT_EQ(line(ack), std::string("ACK ") + kTarget + " SIP/2.0");
  ASSERT_EQ(sipDlgMsgGetCSeq(ack, &cseq), sipRtn_OK);
  EXPECT_EQ(cseq, 8u);

  // Without its transaction context the dialog can make neither.
  d->mTDlgId = 0;
  EXPECT_EQ(d->mMakeReq(sipMethod_ACK, &id), sipRtn_InternalErr);
  EXPECT_EQ(d->mMakeReq(sipMethod_CANCEL, nullptr), sipRtn_BadArg);
}

// A response asked for with CSeq 0 answers the request of its method still waiting: for INVITE
// the newest one not yet finally answered (a re-INVITE), since an INVITE answered 2xx stays until
// its ACK; with none waiting, the oldest as before. Other methods' records go at their final
// answer, so their oldest is the one waiting. A CSeq asked for is taken as it is.
TEST_F(SipDlgMakeTest, AResponseOfCSeq0AnswersTheInviteStillWaiting) {
  struct Case {
    const char *mName;
    SipMethod mMethod;
    std::vector<std::pair<uint32_t, uint16_t>> mHeld;  // CSeq, final answer sent (0: none)
    uint32_t mAsked;
    uint32_t mAnswered;
  } cases[] = {
      {"the initial INVITE alone", sipMethod_INVITE, {{1, 0}}, 0, 1},
      {"the initial INVITE's 2xx unACKed", sipMethod_INVITE, {{1, 200}, {5, 0}}, 0, 5},
      {"an earlier re-INVITE's 2xx unACKed", sipMethod_INVITE, {{3, 200}, {5, 0}}, 0, 5},
      {"two 2xx unACKed", sipMethod_INVITE, {{1, 200}, {3, 200}, {5, 0}}, 0, 5},
      {"a later INVITE while one waits", sipMethod_INVITE, {{3, 0}, {5, 0}}, 0, 5},
      {"none waiting", sipMethod_INVITE, {{1, 200}, {3, 200}}, 0, 1},
      {"a CSeq asked for", sipMethod_INVITE, {{1, 200}, {5, 0}}, 1, 1},
      {"two INFOs waiting", sipMethod_INFO, {{2, 0}, {4, 0}}, 0, 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.mName);
    SipDlgCTX *d = confirmed();
    ASSERT_NE(d, nullptr);
    SipDlgTCtx *t = tctx(d);
    ASSERT_NE(t, nullptr);
    for (const auto &h : c.mHeld) {
      SipDlgTrs *r = serverTrs(t, c.mMethod, h.first);
      ASSERT_NE(r, nullptr);
      if (h.second == 0) continue;
      SipMsgId rsp = 0;
      ASSERT_EQ(sipTrsMakeResponse(mStack->entity(), h.second, r->mTrsId, &rsp, nullptr),
                sipRtn_OK);
      ASSERT_EQ(sipTrsSend(mStack->entity(), r->mTrsId, rsp, nullptr, nullptr, nullptr),
                sipRtn_OK);
    }
    SipMsgId id = 0;
    ASSERT_EQ(d->mMakeResp(c.mMethod, 487, &id, c.mAsked, nullptr), sipRtn_OK);
    SipMsgId rsp = reread(id);
    uint32_t cseq = 0;
    ASSERT_EQ(sipDlgMsgGetCSeq(rsp, &cseq), sipRtn_OK);
    EXPECT_EQ(cseq, c.mAnswered);
    mgr->mDeleteDlg(d);
  }
}

TEST_F(SipDlgMakeTest, ResponsesTakeTagContactAndRecordRoutesByMethodAndClass) {
  struct Case {
    SipMethod mMethod;
    uint16_t mCode;
    bool mContact;
    bool mRecRoute;
  } cases[] = {
      {sipMethod_INVITE, 100, true, true},
      {sipMethod_INVITE, 180, true, true},
      {sipMethod_INVITE, 200, true, true},
      {sipMethod_INVITE, 486, false, true},
      {sipMethod_UPDATE, 200, true, false},
      {sipMethod_UPDATE, 491, false, false},
      {sipMethod_SUBSCRIBE, 200, true, false},
      {sipMethod_SUBSCRIBE, 180, false, false},
      // A 2xx to REFER makes the implicit subscription's dialog: it needs the Contact too.
      {sipMethod_REFER, 202, true, false},
      {sipMethod_REFER, 403, false, false},
      {sipMethod_BYE, 200, false, false},
  };
  SipDlgCTX *d = confirmed();
  ASSERT_NE(d, nullptr);
  SipDlgTCtx *t = tctx(d);
  uint32_t cseq = 10;
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(STR_SipMethod(c.mMethod, uTrue)) + " " + std::to_string(c.mCode));
    ASSERT_NE(serverTrs(t, c.mMethod, ++cseq), nullptr);
    SipMsgId id = 0;
    ASSERT_EQ(d->mMakeResp(c.mMethod, c.mCode, &id, cseq, nullptr), sipRtn_OK);
    SipMsgId m = reread(id);
    char tag[64];
    ASSERT_EQ(sipDlgMsgGetTo(m, nullptr, 0, tag, sizeof(tag)), sipRtn_OK);
    EXPECT_STREQ(tag, "lt1");
    EXPECT_EQ(count(m, sipMsgPDU_Contact), c.mContact ? 1u : 0u);
    SipDlgURI rr[10];
    uint32_t n = 0;
    ASSERT_EQ(sipDlgMsgGetRecRouteURI(m, rr, &n, 10), sipRtn_OK);
    if (!c.mRecRoute) {
      EXPECT_EQ(n, 0u);
      continue;
    }
    ASSERT_EQ(n, 2u);  // reversed, ahead of any already there
    EXPECT_STREQ(rr[0], kRouteB);
    EXPECT_STREQ(rr[1], kRouteA);
  }
  // The reason given reaches the status line; a To with a tag keeps it.
  std::string req = request(sipMethod_INVITE, 40);
  req.replace(req.find("To: Bob <sip:bob@biloxi.example.com>"),
              strlen("To: Bob <sip:bob@biloxi.example.com>"),
              "To: Bob <sip:bob@biloxi.example.com>;tag=theirs");
  mStack->push(req, sipdlgtest::tuple());
  ASSERT_NE(t->mSaveTrs(mStack->mReceived.back().mTrsId, sipDlgUsage_Call, sipMethod_INVITE, 40),
            nullptr);
  SipMsgId id = 0;
  ASSERT_EQ(d->mMakeResp(sipMethod_INVITE, 183, &id, 40, "Early Media"), sipRtn_OK);
  EXPECT_EQ(line(id), "SIP/2.0 183 Early Media");
  char tag[64];
  ASSERT_EQ(sipDlgMsgGetTo(reread(id), nullptr, 0, tag, sizeof(tag)), sipRtn_OK);
  EXPECT_STREQ(tag, "theirs");

  // cseq 0 takes the oldest open one; none of method and CSeq is a bad argument.
  ASSERT_EQ(d->mMakeResp(sipMethod_BYE, 200, &id, 0, nullptr), sipRtn_OK);
  mIds.push_back(id);
  EXPECT_EQ(d->mMakeResp(sipMethod_BYE, 200, &id, 99, nullptr), sipRtn_BadArg);
  EXPECT_EQ(d->mMakeResp(sipMethod_OPTIONS, 200, &id, 0, nullptr), sipRtn_BadArg);
  EXPECT_EQ(d->mMakeResp(sipMethod_BYE, 200, nullptr, 0, nullptr), sipRtn_BadArg);
}

TEST_F(SipDlgMakeTest, AFailedStepLeavesNoMessage) {
  SipDlgCTX *d = confirmed();
  ASSERT_NE(d, nullptr);
  unsigned held = siptest::SipTestStack::heldMsgs();
  // The message model refuses an empty value: first the Call-ID, then a Record-Route.
  char callId[kSipDlgCallIdLen];
  memcpy(callId, d->mCallID, sizeof(callId));
  d->mCallID[0] = '\0';
  SipMsgId id = 0;
  EXPECT_EQ(d->mMakeReq(sipMethod_BYE, &id), sipRtn_InvalParam);
  EXPECT_EQ(id, 0u);
  EXPECT_EQ(siptest::SipTestStack::heldMsgs(), held);

  memcpy(d->mCallID, callId, sizeof(callId));
  d->mRouteSet[1][0] = '\0';
  ASSERT_NE(serverTrs(tctx(d), sipMethod_INVITE, 3), nullptr);
  held = siptest::SipTestStack::heldMsgs();
  EXPECT_EQ(d->mMakeResp(sipMethod_INVITE, 180, &id, 3, nullptr), sipRtn_InvalParam);
  EXPECT_EQ(id, 0u);
  EXPECT_EQ(siptest::SipTestStack::heldMsgs(), held);
}

TEST_F(SipDlgMakeTest, SettersChangeWhatTheNextMessageCarries) {
  SipDlgCTX *d = confirmed();
  ASSERT_NE(d, nullptr);
  EXPECT_NE(d->mSetLocalTargetURI("not a uri at all <"), sipRtn_OK);
  EXPECT_STREQ(d->mLocalTargetURI, "<sip:alice@client.atlanta.example.com>");
  EXPECT_EQ(d->mSetLocalTargetURI("sip:alice@192.0.2.1:5070"), sipRtn_OK);
  EXPECT_EQ(d->mSetLocalTag("newtag"), sipRtn_OK);
  EXPECT_EQ(d->mSetLocalSeq(41), sipRtn_OK);
  SipMsgId id = 0;
  ASSERT_EQ(d->mMakeReq(sipMethod_INVITE, &id), sipRtn_OK);
  SipMsgId m = reread(id);
  char uri[128], tag[64];
  ASSERT_EQ(sipDlgMsgGetContact(m, uri, sizeof(uri)), sipRtn_OK);
  EXPECT_STREQ(uri, "sip:alice@192.0.2.1:5070");
  ASSERT_EQ(sipDlgMsgGetFrom(m, nullptr, 0, tag, sizeof(tag)), sipRtn_OK);
  EXPECT_STREQ(tag, "newtag");
  uint32_t cseq = 0;
  ASSERT_EQ(sipDlgMsgGetCSeq(m, &cseq), sipRtn_OK);
  EXPECT_EQ(cseq, 42u);

  // The next hop moves for the record and its context; the flag only when asked.
  SipTpInfo hop = siptest::tuple(sipProtocol_tcp, "10.0.0.1", 5060, "198.51.100.9", 5080, 1);
  SipDlgTCtx *t = tctx(d);
  ASSERT_EQ(d->mChgNextHop(hop, uFalse), sipRtn_OK);
  EXPECT_EQ(memcmp(&d->mTpInfo, &hop, sizeof(hop)), 0);
  EXPECT_EQ(memcmp(&t->mTpInfo, &hop, sizeof(hop)), 0);
  EXPECT_EQ(t->mTpChgFlag, uFalse);
  ASSERT_EQ(d->mChgNextHop(hop, uTrue), sipRtn_OK);
  EXPECT_EQ(t->mTpChgFlag, uTrue);
  d->mTDlgId = 0;
  SipTpInfo back = sipdlgtest::tuple();
  EXPECT_NE(d->mChgNextHop(back, uFalse), sipRtn_OK);
  EXPECT_EQ(memcmp(&d->mTpInfo, &back, sizeof(back)), 0);  // the record keeps it
}

TEST_F(SipDlgMakeTest, InfoCopiesTheRecordWithItsRouteSet) {
  SipDlgCTX *d = confirmed();
  ASSERT_NE(d, nullptr);
  strcpy(d->mRouteSet[2], "<sip:p3.example.com;lr>");
  d->mRouteNum = 3;
  SipDlgInfo info;
  memset(&info, 0, sizeof(info));
  ASSERT_EQ(d->mGetInfo(&info), sipRtn_OK);
  EXPECT_EQ(info.mState, sipDlgState_Completed);
  EXPECT_EQ(info.mType, sipDlgType_orig);
  EXPECT_STREQ(info.mCallID, "call-1");
  EXPECT_STREQ(info.mRemoteTag, "R");
  EXPECT_STREQ(info.mRemoteTargetURI, kTarget);
  EXPECT_EQ(info.mLocalCSeq, 1u);
  ASSERT_EQ(info.mRouteSetNum, 3u);
  EXPECT_STREQ(info.mRouteSet[0], kRouteA);
  EXPECT_STREQ(info.mRouteSet[2], "<sip:p3.example.com;lr>");
  d->mRouteNum = 11;
  EXPECT_EQ(d->mGetInfo(&info), sipRtn_InternalErr);
}

}  // namespace

namespace {

// From and To as a peer may write them, and Record-Route entries with parameters the typed URI
// has no field for: the dialog's BYE (a release, a session timer's expiry) and a relayed INFO
// carry them as written, in a From and To this stack's own parser reads back with their tags.
class SipDlgNameAddrTest : public SipDlgMakeTest {};

TEST_F(SipDlgNameAddrTest, ByeAndInfoCarryFromToAndRouteSetAsThePeerWroteThem) {
  const char *kRR1 = "<sip:edge.example.net;lr;ob;ftag=abc>";
  const char *kRR2 = "<sip:p2.example.com;transport=tcp;lr;x-unknown=1>";
  const struct {
    const char *mName;
    const char *mFrom;   // the caller's From as sent, header name included
    const char *mTo;     // the INVITE's To, without tag
    const char *mLocal;  // the To and From of the BYE and INFO, their tags put on
    const char *mRemote;
  } cases[] = {
      {"quoted display names", "From: \"Alice Smith\" <sip:alice@atlanta.example.com>;tag=9fx",
       "To: \"Bob\"<sip:bob@biloxi.example.com>", "\"Bob\"<sip:bob@biloxi.example.com>",
       "\"Alice Smith\" <sip:alice@atlanta.example.com>"},
      {"token display names", "From: Alice Smith <sip:alice@atlanta.example.com>;tag=9fx",
       "To: Bob <sip:bob@biloxi.example.com>", "Bob <sip:bob@biloxi.example.com>",
       "Alice Smith <sip:alice@atlanta.example.com>"},
      {"a quoted name with an escaped quote and <>",
       "From: \"A \\\"B\\\" <c>\" <sip:alice@atlanta.example.com>;tag=9fx",
       "To: <sip:bob@biloxi.example.com>", "<sip:bob@biloxi.example.com>",
       "\"A \\\"B\\\" <c>\" <sip:alice@atlanta.example.com>"},
      {"no display name, addr-specs", "From: sip:alice@atlanta.example.com;tag=9fx",
       "To: sip:bob@biloxi.example.com", "<sip:bob@biloxi.example.com>",
       "<sip:alice@atlanta.example.com>"},
      {"URI parameters and header parameters besides the tag",
       "f: \"A\" <sip:+15551234@atlanta.example.com;user=phone;cpc=x>;tag=9fx;x-h=1",
       "t: <tel:+15559876;phone-context=biloxi.example.com>;x-h=2",
       "<tel:+15559876;phone-context=biloxi.example.com>",
       "\"A\" <sip:+15551234@atlanta.example.com;user=phone;cpc=x>"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.mName);
    std::string inv = qtest::readTestData("sip/flows/06-rfc3665-invite-sdp.sip");
    auto replaceLine = [&](const char *prefix, const std::string &with) {
      const size_t at = inv.find(prefix);
      ASSERT_NE(at, std::string::npos) << prefix;
      inv.replace(at, inv.find("\r\n", at) - at, with);
    };
    replaceLine("\r\nFrom:", std::string("\r\n") + c.mFrom);
    replaceLine("\r\nTo:", std::string("\r\n") + c.mTo);
    inv.insert(inv.find("\r\nCall-ID:") + 2,
               std::string("Record-Route: ") + kRR1 + "\r\nRecord-Route: " + kRR2 + "\r\n");
    SipTpInfo tp = sipdlgtest::tuple();
    SipDlgCTX *d = nullptr;
    ASSERT_EQ(mgr->mCreateDlg(decodeText(inv), &tp, &d), sipRtn_OK);
    ASSERT_EQ(d->mSetLocalTag("lt9"), sipRtn_OK);
    for (SipMethod m : {sipMethod_BYE, sipMethod_INFO}) {
      SCOPED_TRACE(STR_SipMethod(m, uTrue));
      SipMsgId id = 0;
      ASSERT_EQ(d->mMakeReq(m, &id), sipRtn_OK);
      const std::string t = text(id);
      EXPECT_NE(t.find(std::string("\r\nFrom: ") + c.mLocal + ";tag=lt9\r\n"), std::string::npos)
          << t;
      EXPECT_NE(t.find(std::string("\r\nTo: ") + c.mRemote + ";tag=9fx\r\n"), std::string::npos)
          << t;
      EXPECT_NE(t.find(std::string("\r\nRoute: ") + kRR1 + "\r\nRoute: " + kRR2 + "\r\n"),
                std::string::npos)
          << t;
      SipMsgId back = reread(id);
      char uri[128], tag[64];
      ASSERT_EQ(sipDlgMsgGetFrom(back, uri, sizeof(uri), tag, sizeof(tag)), sipRtn_OK);
      EXPECT_STREQ(tag, "lt9");
      ASSERT_EQ(sipDlgMsgGetTo(back, uri, sizeof(uri), tag, sizeof(tag)), sipRtn_OK);
      EXPECT_STREQ(tag, "9fx");
    }
  }
}

}  // namespace

namespace {

// Record-Route entries in the forms peers write: several in one header, a quoted name holding a
// comma or ">", an upper-case LR, URI headers. Each becomes one route of the BYE, as written.
TEST_F(SipDlgNameAddrTest, RouteSetTakesEachEntryOfAListWholeWhateverItsName) {
  const struct {
    const char *mName;
    const char *mLines;  // Record-Route lines of the INVITE
    const char *mRoutes;  // the BYE's Route lines
  } cases[] = {
      {"two entries in one header", "Record-Route: <sip:a.example;lr>, <sip:b.example;lr>\r\n",
       "Route: <sip:a.example;lr>\r\nRoute: <sip:b.example;lr>\r\n"},
      {"a quoted name with a comma and >",
       "Record-Route: \"P, >x\" <sip:p.example;LR>,<sip:q.example;lr>\r\n",
       "Route: \"P, >x\" <sip:p.example;LR>\r\nRoute: <sip:q.example;lr>\r\n"},
      {"URI headers", "Record-Route: <sip:p.example;lr?x=y>\r\n",
       "Route: <sip:p.example;lr?x=y>\r\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.mName);
    std::string inv = qtest::readTestData("sip/flows/06-rfc3665-invite-sdp.sip");
    inv.insert(inv.find("\r\nCall-ID:") + 2, c.mLines);
    SipTpInfo tp = sipdlgtest::tuple();
    SipDlgCTX *d = nullptr;
    ASSERT_EQ(mgr->mCreateDlg(decodeText(inv), &tp, &d), sipRtn_OK);
    ASSERT_EQ(d->mSetLocalTag("lt9"), sipRtn_OK);
    SipMsgId id = 0;
    ASSERT_EQ(d->mMakeReq(sipMethod_BYE, &id), sipRtn_OK);
    const std::string t = text(id);
    EXPECT_NE(t.find(std::string("\r\n") + c.mRoutes), std::string::npos) << t;
    SipMsgId back = reread(id);
    EXPECT_NE(back, 0u);
  }
}

}  // namespace

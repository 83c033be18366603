// The state update of a dialog over events made from the RFC flow messages: a table of single
// events from a given record (CSeq order, ACK and CANCEL against the INVITE server
// transaction, the state table with its impacts, Contact rules, flags), and sequences for the
// route sets and the re-keying at a 2xx after a provisional response.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "SipDlgTestEnv.h"
#include "sip/SipDlg/SipDlgEvt.h"
#include "sip/SipDlg/SipDlgMsg.h"
#include "support/LogCapture.h"

namespace {

using sipdlgtest::DlgEnv;
using sipdlgtest::kClust;

// Alice (tag 9fxced76sl) and Bob (tag 8321234356) of the RFC 3665 call.
const char *kInvite = "06-rfc3665-invite-sdp.sip";
const char *k200 = "07-rfc3665-200-sdp.sip";
const char *kAck = "08-rfc3665-ack.sip";
const char *kBye = "09-rfc3665-bye.sip";
const char *k180 = "13-rfc3262-180-reliable.sip";
const char *kPrack = "14-rfc3262-prack.sip";
const char *kAlice = "9fxced76sl";
const char *kBob = "8321234356";

// A flow message changed: texts replaced (first occurrence), header lines of one name dropped,
// lines put in front of Call-ID.
struct Msg {
  Msg(const char *file, std::vector<std::pair<std::string, std::string>> subs = {},
      const char *drop = nullptr, std::vector<std::string> add = {})
      : mFile(file), mSubs(std::move(subs)), mDrop(drop), mAdd(std::move(add)) {}
  const char *mFile;
  std::vector<std::pair<std::string, std::string>> mSubs;
  const char *mDrop;
  std::vector<std::string> mAdd;
};

std::string recRoutes(int n, int from = 1) {
  std::string s;
  for (int i = from; i < from + n; ++i) {
    s += "Record-Route: <sip:p" + std::to_string(i) + ".example.com;lr>\r\n";
  }
  return s;
}

class SipDlgUpdateTest : public DlgEnv {
 protected:
  SipMsgId make(const Msg &m) {
    std::string text = qtest::readTestData(std::string("sip/flows/") + m.mFile);
    for (const auto &s : m.mSubs) {
      size_t at = text.find(s.first);
      EXPECT_NE(at, std::string::npos) << s.first;
      if (at != std::string::npos) text.replace(at, s.first.size(), s.second);
    }
    if (m.mDrop != nullptr) {
      size_t at = text.find(std::string(m.mDrop) + ":");
      if (at != std::string::npos) text.erase(at, text.find("\r\n", at) + 2 - at);
    }
    std::string extra;
    for (const std::string &l : m.mAdd) extra += l;
    text.insert(text.find("Call-ID:"), extra);
    return decodeText(text);
  }

  SipDlgEvt event(SipMsgId id, bool send) {
    SipDlgEvt e;
    memset(&e, 0, sizeof(e));
    e.mMsgId = id;
    e.mTpInfo = sipdlgtest::tuple();
    EXPECT_EQ(sipMsgGetMsgType(id, &e.mMsgType), sipRtn_OK);
    EXPECT_EQ(sipMsgGetType(id, &e.mMethod, &e.mRspCls, &e.mRspCode), sipRtn_OK);
    EXPECT_EQ(sipDlgMsgGetCSeq(id, &e.mCSeq), sipRtn_OK);
    EXPECT_EQ(sipDlgUtilGetDlgKey(id, &e.mDlgKey, send ? uTrue : uFalse), sipRtn_OK);
    return e;
  }
  SipRtn update(SipDlgCTX *d, const Msg &m, bool send) {
    SipDlgEvt e = event(make(m), send);
    return d->mUpdateDlgCtx(&e, send ? uTrue : uFalse);
  }

  // Bob's confirmed dialog of the RFC 3665 call, made directly in its final state.
  SipDlgCTX *bobConfirmed() {
    SipDlgCTX *d = orig("3848276298220188511@atlanta.example.com", kBob);
    if (d == nullptr) return nullptr;
    d->mDlgType = sipDlgType_term;
    strcpy(d->mRemoteTag, kAlice);
    d->mDlgState = sipDlgState_Completed;
    d->bit_mask |= SipDlgCTX_confirmed;
    return d;
  }
  // Alice's dialog after sending the INVITE (with n Record-Route values).
  SipDlgCTX *aliceTrying(int rr = 0) {
    SipDlgCTX *d = orig("", "");
    if (d == nullptr) return nullptr;
    EXPECT_EQ(update(d, {kInvite, {}, nullptr, {recRoutes(rr, 10 - rr)}}, true), sipRtn_OK);
    return d;
  }
  // Bob's dialog made from the received INVITE and moved by it.
  SipDlgCTX *bobTrying(const Msg &invite = Msg(kInvite)) {
    SipTpInfo tp = sipdlgtest::tuple();
    SipDlgCTX *d = nullptr;
    SipMsgId id = make(invite);
    EXPECT_EQ(mgr->mCreateDlg(id, &tp, &d), sipRtn_OK);
    if (d == nullptr) return nullptr;
    SipDlgEvt e = event(id, false);
    EXPECT_EQ(d->mUpdateDlgCtx(&e, uFalse), sipRtn_OK);
    return d;
  }
  bool keyed(SipDlgCTX *d) {
    SipDlgKey k;
    d->mMakeHashKey(&k);
    SipDlgCTX *found = nullptr;
    return mgr->mFindDlg(&k, &found, kClust, uFalse) == sipRtn_OK && found == d;
  }
};

// One event on a record in a given state: the result and what the record holds after.
struct Case {
  const char *mName;
  bool mBob;  // Bob's terminating dialog; otherwise Alice's originating one
  SipDlgState mState;
  uint32_t mRemoteCSeq;
  bool mInviteTrs;  // an INVITE server record with CSeq 1 in the context
  Msg mMsg;
  bool mSend;
  SipRtn mRc;
  SipDlgState mAfter;
  uint32_t mSet, mClear;  // flags set and clear afterwards
};

TEST_F(SipDlgUpdateTest, SingleEventsMoveTheRecordAsTheTableSays) {
  const std::string s100 = "SIP/2.0 100 Trying", s180 = "SIP/2.0 180 Ringing";
  const std::string s200 = "SIP/2.0 200 OK";
  const Case cases[] = {
      {"re-INVITE below the remote CSeq",
       true,
       sipDlgState_Completed,
       7,
       false,
       {kInvite, {{"CSeq: 1", "CSeq: 5"}}},
       false,
       sipRtn_BadState,
       sipDlgState_Completed,
       0,
       0},
      {"re-INVITE at the remote CSeq",
       true,
       sipDlgState_Completed,
       7,
       false,
       {kInvite, {{"CSeq: 1", "CSeq: 7"}}},
       false,
       sipRtn_OK,
       sipDlgState_Completed,
       0,
       0},
      {"CSeq wrapping past 2^32",
       true,
       sipDlgState_Completed,
       4294967290u,
       false,
       {kInvite, {{"CSeq: 1", "CSeq: 3"}}},
       false,
       sipRtn_OK,
       sipDlgState_Completed,
       0,
       0},
      {"ACK of another CSeq",
       true,
       sipDlgState_Completed,
       0,
       true,
       {kAck, {{"CSeq: 1", "CSeq: 2"}}},
       false,
       sipRtn_BadState,
       sipDlgState_Completed,
       0,
       0},
      {"ACK of the INVITE",
       true,
       sipDlgState_Completed,
       9,
       true,
       {kAck},
       false,
       sipRtn_OK,
       sipDlgState_Completed,
       0,
       0},
      {"ACK without INVITE transaction",
       true,
       sipDlgState_Completed,
       0,
       false,
       {kAck},
       false,
       sipRtn_BadState,
       sipDlgState_Completed,
       0,
       0},
      {"CANCEL of another CSeq",
       true,
       sipDlgState_Trying,
       0,
       true,
       {kAck, {{"ACK sip", "CANCEL sip"}, {"CSeq: 1 ACK", "CSeq: 3 CANCEL"}}},
       false,
       sipRtn_BadState,
       sipDlgState_Trying,
       0,
       0},
      {"180 received",
       false,
       sipDlgState_Trying,
       0,
       false,
       {k180},
       false,
       sipRtn_OK,
       sipDlgState_Completed,
       SipDlgCTX_inHash,
       SipDlgCTX_route_fixed | SipDlgCTX_confirmed},
      {"183 received",
       false,
       sipDlgState_Trying,
       0,
       false,
       {k180, {{s180, "SIP/2.0 183 Session Progress"}}},
       false,
       sipRtn_OK,
       sipDlgState_Completed,
       SipDlgCTX_inHash,
       0},
      {"199 received",
       false,
       sipDlgState_Trying,
       0,
       false,
       {k180, {{s180, "SIP/2.0 199 Early Dialog Terminated"}}},
       false,
       sipRtn_OK,
       sipDlgState_Trying,
       0,
       SipDlgCTX_inHash},
      {"100 received",
       false,
       sipDlgState_Trying,
       0,
       false,
       {k180, {{s180, s100}}},
       false,
       sipRtn_OK,
       sipDlgState_Trying,
       0,
       SipDlgCTX_inHash},
      {"180 without Contact",
       false,
       sipDlgState_Trying,
       0,
       false,
       {k180, {}, "Contact"},
       false,
       sipRtn_OK,
       sipDlgState_Completed,
       SipDlgCTX_inHash,
       0},
      {"180 without To tag",
       false,
       sipDlgState_Trying,
       0,
       false,
       {k180, {{";tag=8321234356", ""}}},
       false,
       sipRtn_OK,
       sipDlgState_Trying,
       0,
       SipDlgCTX_inHash},
      {"200 to INVITE",
       false,
       sipDlgState_Trying,
       0,
       false,
       {k200},
       false,
       sipRtn_OK,
       sipDlgState_Completed,
       SipDlgCTX_inHash | SipDlgCTX_confirmed | SipDlgCTX_route_fixed,
       0},
      {"200 to INVITE without Contact",
       false,
       sipDlgState_Trying,
       0,
       false,
       {k200, {}, "Contact"},
       false,
       sipRtn_NotExist,
       sipDlgState_Trying,
       0,
       SipDlgCTX_inHash | SipDlgCTX_confirmed},
      {"481 in Completed",
       false,
       sipDlgState_Completed,
       0,
       false,
       {k200, {{s200, "SIP/2.0 481 Call/Transaction Does Not Exist"}}},
       false,
       sipRtn_OK,
       sipDlgState_Terminated,
       0,
       0},
      {"486 in Completed",
       false,
       sipDlgState_Completed,
       0,
       false,
       {k200, {{s200, "SIP/2.0 486 Busy Here"}}},
       false,
       sipRtn_OK,
       sipDlgState_Completed,
       0,
       0},
      {"486 to INVITE in Trying",
       false,
       sipDlgState_Trying,
       0,
       false,
       {k200, {{s200, "SIP/2.0 486 Busy Here"}}},
       false,
       sipRtn_OK,
       sipDlgState_Terminated,
       0,
       SipDlgCTX_confirmed},
      {"408 to NOTIFY in Trying",
       false,
       sipDlgState_Trying,
       0,
       false,
       {k200, {{s200, "SIP/2.0 408 Request Timeout"}, {"1 INVITE", "1 NOTIFY"}}},
       false,
       sipRtn_OK,
       sipDlgState_Trying,
       0,
       0},
      {"200 to SUBSCRIBE",
       false,
       sipDlgState_Trying,
       0,
       false,
       {k200, {{"1 INVITE", "1 SUBSCRIBE"}}},
       false,
       sipRtn_OK,
       sipDlgState_Completed,
       SipDlgCTX_confirmed,
       0},
      {"BYE in Completed",
       true,
       sipDlgState_Completed,
       0,
       false,
       {kBye},
       true,
       sipRtn_OK,
       sipDlgState_Completed,
       0,
       SipDlgCTX_confirmed},
      {"REFER sent",
       false,
       sipDlgState_Completed,
       0,
       false,
       {kPrack, {{"PRACK sip", "REFER sip"}, {"2 PRACK", "2 REFER"}}},
       true,
       sipRtn_OK,
       sipDlgState_Completed,
       SipDlgCTX_refer_seen,
       0},
      {"response to a fork copy without tags",
       false,
       sipDlgState_Null,
       0,
       false,
       {k180, {{";tag=8321234356", ""}}, "Contact"},
       false,
       sipRtn_BadState,
       sipDlgState_Null,
       0,
       0},
      {"response to a fork copy",
       false,
       sipDlgState_Null,
       0,
       false,
       {k180},
       false,
       sipRtn_OK,
       sipDlgState_Completed,
       SipDlgCTX_inHash,
       0},
      {"anything in Terminated",
       false,
       sipDlgState_Terminated,
       0,
       false,
       {k200},
       false,
       sipRtn_OK,
       sipDlgState_Terminated,
       SipDlgCTX_confirmed,
       SipDlgCTX_inHash},
      {"a state out of the table",
       false,
       static_cast<SipDlgState>(9),
       0,
       false,
       {k200},
       false,
       sipRtn_InternalErr,
       static_cast<SipDlgState>(9),
       0,
       SipDlgCTX_confirmed},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.mName);
    SipDlgCTX *d = orig("3848276298220188511@atlanta.example.com", c.mBob ? kBob : kAlice);
    ASSERT_NE(d, nullptr);
    d->mDlgType = c.mBob ? sipDlgType_term : sipDlgType_orig;
    if (c.mBob) strcpy(d->mRemoteTag, kAlice);
    if (c.mState == sipDlgState_Completed || c.mState == sipDlgState_Terminated) {
      if (!c.mBob) strcpy(d->mRemoteTag, kBob);
      d->bit_mask |= SipDlgCTX_confirmed;
    }
    d->mDlgState = c.mState;
    d->mRemoteCSeq = c.mRemoteCSeq;
    if (c.mInviteTrs) {
      SipDlgTrs *inv = serverTrs(tctx(d), sipMethod_INVITE, 1);
      ASSERT_NE(inv, nullptr);
      inv->mRspCls = sipRspCls_2xx;
    }
    SipDlgCTX before = *d;
    EXPECT_EQ(update(d, c.mMsg, c.mSend), c.mRc);
    EXPECT_EQ(d->mDlgState, c.mAfter);
    EXPECT_EQ(d->bit_mask & c.mSet, c.mSet);
    EXPECT_EQ(d->bit_mask & c.mClear, 0u);
    if (c.mRc == sipRtn_BadState || c.mRc == sipRtn_NotExist) {
      EXPECT_EQ(memcmp(&before, d, sizeof(before)), 0) << "the record is left as it was";
    }
    mgr->mDeleteDlg(d);
  }
}

// An ACK or a CANCEL received is taken only with the CSeq number of an INVITE server record the
// context holds (RFC 3261 9.1, 13.2.2.4), whichever of them it is: an earlier INVITE whose 2xx
// still waits for its ACK does not hide a later one. A number none holds, 0 included, is
// refused and leaves the record as it was.
TEST_F(SipDlgUpdateTest, AnAckOrCancelIsTakenWithTheCSeqNumberOfAnyInviteHeld) {
  const std::vector<std::vector<uint32_t>> held = {{1}, {1, 5}, {3, 5}, {1, 3, 5}, {0, 5}};
  for (const std::vector<uint32_t> &h : held) {
    for (const char *method : {"ACK", "CANCEL"}) {
      for (uint32_t n : {0u, 1u, 2u, 3u, 4u, 5u, 6u}) {
        const bool holds = std::find(h.begin(), h.end(), n) != h.end();
        SCOPED_TRACE(std::string(method) + " " + std::to_string(n) + " with " +
                     std::to_string(h.size()) + " INVITEs held, the last " +
                     std::to_string(h.back()));
        SipDlgCTX *d = bobConfirmed();
        ASSERT_NE(d, nullptr);
        for (uint32_t cseq : h) {
          SipDlgTrs *inv = serverTrs(tctx(d), sipMethod_INVITE, cseq);
          ASSERT_NE(inv, nullptr);
          inv->mRspCls = sipRspCls_2xx;
        }
        const Msg m = std::string(method) == "ACK"
                          ? Msg(kAck, {{"CSeq: 1", "CSeq: " + std::to_string(n)}})
                          : Msg(kAck, {{"ACK sip", "CANCEL sip"},
                                       {"CSeq: 1 ACK", "CSeq: " + std::to_string(n) + " CANCEL"}});
        SipDlgCTX before = *d;
        EXPECT_EQ(update(d, m, false), holds ? sipRtn_OK : sipRtn_BadState);
        if (!holds) {
          EXPECT_EQ(memcmp(&before, d, sizeof(before)), 0);
        }
        mgr->mDeleteDlg(d);
      }
    }
  }
}

// An ACK or a CANCEL carries its INVITE's CSeq number and leaves the dialog's numbers where the
// last other request put them (RFC 3261 12.2.1.1, 12.2.2), sent or received: an earlier
// INVITE's late ACK does not let a request below the last one in, nor make the next request
// sent repeat a number.
TEST_F(SipDlgUpdateTest, AnAckOrCancelLeavesTheDialogsCSeqNumbers) {
  for (bool send : {false, true}) {
    for (const char *method : {"ACK", "CANCEL"}) {
      SCOPED_TRACE(std::string(method) + (send ? " sent" : " received"));
      SipDlgCTX *d = bobConfirmed();
      ASSERT_NE(d, nullptr);
      d->mLocalCSeq = d->mRemoteCSeq = 7;
      SipDlgTrs *inv = serverTrs(tctx(d), sipMethod_INVITE, 5);
      ASSERT_NE(inv, nullptr);
      inv->mRspCls = sipRspCls_2xx;
      const Msg m = std::string(method) == "ACK"
                        ? Msg(kAck, {{"CSeq: 1", "CSeq: 5"}})
                        : Msg(kAck, {{"ACK sip", "CANCEL sip"}, {"CSeq: 1 ACK", "CSeq: 5 CANCEL"}});
      EXPECT_EQ(update(d, m, send), sipRtn_OK);
      EXPECT_EQ(d->mLocalCSeq, 7u);
      EXPECT_EQ(d->mRemoteCSeq, 7u);
      if (!send) {
        EXPECT_EQ(update(d, {kInvite, {{"CSeq: 1", "CSeq: 6"}}}, false), sipRtn_BadState);
      }
      mgr->mDeleteDlg(d);
    }
  }
}

// An ACK on a branch of its own acknowledges a 2xx (RFC 3261 13.2.2.4, 17.2.1): it is taken only
// for an INVITE answered 2xx, and one of an INVITE unanswered, answered 1xx or non-2xx is refused
// and leaves the record as it was. The ACK of a non-2xx comes on the INVITE's transaction, and a
// CANCEL is for an INVITE not yet answered: both are taken whatever the answer sent.
TEST_F(SipDlgUpdateTest, AnAckOnABranchOfItsOwnIsTakenOnlyForAnInviteAnswered2xx) {
  for (SipRspCls cls :
       {sipRspCls_none, sipRspCls_1xx, sipRspCls_2xx, sipRspCls_3xx, sipRspCls_4xx, sipRspCls_6xx}) {
    for (const char *method : {"ACK", "CANCEL"}) {
      for (bool onTrs : {false, true}) {
        const bool ack = std::string(method) == "ACK";
        const bool taken = !ack || onTrs || cls == sipRspCls_2xx;
        SCOPED_TRACE(std::string(method) + (onTrs ? " on the INVITE's transaction" : " alone") +
                     ", answer class " + std::to_string(static_cast<int>(cls)));
        SipDlgCTX *d = bobConfirmed();
        ASSERT_NE(d, nullptr);
        SipDlgTrs *inv = serverTrs(tctx(d), sipMethod_INVITE, 5);
        ASSERT_NE(inv, nullptr);
        inv->mRspCls = cls;
        const Msg m = ack ? Msg(kAck, {{"CSeq: 1", "CSeq: 5"}})
                          : Msg(kAck, {{"ACK sip", "CANCEL sip"}, {"CSeq: 1 ACK", "CSeq: 5 CANCEL"}});
        SipDlgEvt e = event(make(m), false);
        if (onTrs) e.mTrsId = 77;
        SipDlgCTX before = *d;
        EXPECT_EQ(d->mUpdateDlgCtx(&e, uFalse), taken ? sipRtn_OK : sipRtn_BadState);
        if (!taken) {
          EXPECT_EQ(memcmp(&before, d, sizeof(before)), 0);
        }
        mgr->mDeleteDlg(d);
      }
    }
  }
}

TEST_F(SipDlgUpdateTest, WithoutItsContextADialogIsNotUpdated) {
  SipDlgCTX *d = orig();
  SipDlgCTX *other = orig("call-2", "lt-2");
  tctx(d)->mTermAll();
  SipDlgCTX before = *d;
  EXPECT_EQ(update(d, {kInvite}, true), sipRtn_InternalErr);
  EXPECT_EQ(memcmp(&before, d, sizeof(before)), 0);
  // A context id left over from before a restart that names another dialog's context.
  d->mTDlgId = other->mTDlgId;
  before = *d;
  EXPECT_EQ(update(d, {kInvite}, true), sipRtn_InternalErr);
  EXPECT_EQ(memcmp(&before, d, sizeof(before)), 0);
}

TEST_F(SipDlgUpdateTest, TheCreatingRequestSentFillsTheOriginatingRecord) {
  SipDlgCTX *d = aliceTrying(2);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->mDlgState, sipDlgState_Trying);
  EXPECT_STREQ(d->mReqURI, "sip:bob@biloxi.example.com");
  EXPECT_STREQ(d->mRemoteTargetURI, "sip:bob@biloxi.example.com");
  EXPECT_STREQ(d->mCallID, "3848276298220188511@atlanta.example.com");
  EXPECT_STREQ(d->mLocalTag, kAlice);
  EXPECT_EQ(d->mRemoteTag[0], '\0');
  EXPECT_STREQ(d->mLocalTargetURI, "sip:alice@client.atlanta.example.com;transport=tcp");
  EXPECT_EQ(d->mLocalCSeq, 1u);
  EXPECT_EQ(d->mInitInvCSeq, 1u);
  ASSERT_EQ(d->mRecRouteNum, 2u);
  EXPECT_STREQ(d->mRecRouteSet[0], "<sip:p8.example.com;lr>");
  EXPECT_STREQ(d->mRecRouteSet[1], "<sip:p9.example.com;lr>");
  EXPECT_TRUE(d->bit_mask & SipDlgCTX_recRoute_fixed);
  EXPECT_FALSE(d->bit_mask & SipDlgCTX_inHash);
}

TEST_F(SipDlgUpdateTest, ARouteSetFromA180IsTakenAgainAndFixedByThe200) {
  SipDlgCTX *d = aliceTrying(2);  // p8, p9
  ASSERT_NE(d, nullptr);
  // 180: p3 p4 of the nodes beyond, then the request's own two.
  ASSERT_EQ(update(d, {k180, {}, nullptr, {recRoutes(2, 3), recRoutes(2, 8)}}, false), sipRtn_OK);
  EXPECT_EQ(d->mDlgState, sipDlgState_Completed);
  EXPECT_STREQ(d->mRemoteTag, kBob);
  ASSERT_EQ(d->mRouteNum, 2u);
  EXPECT_STREQ(d->mRouteSet[0], "<sip:p4.example.com;lr>");
  EXPECT_STREQ(d->mRouteSet[1], "<sip:p3.example.com;lr>");
  EXPECT_FALSE(d->bit_mask & SipDlgCTX_route_fixed);
  EXPECT_TRUE(keyed(d));
  {
    qtest::LogCapture cap;
    ASSERT_EQ(update(d, {k200, {}, nullptr, {recRoutes(3, 1), recRoutes(2, 8)}}, false), sipRtn_OK);
    EXPECT_TRUE(cap.has("delete dialog("));  // re-keyed
    EXPECT_TRUE(cap.has("insert dialog("));
  }
  ASSERT_EQ(d->mRouteNum, 3u);
  EXPECT_STREQ(d->mRouteSet[0], "<sip:p3.example.com;lr>");
  EXPECT_STREQ(d->mRouteSet[1], "<sip:p2.example.com;lr>");
  EXPECT_STREQ(d->mRouteSet[2], "<sip:p1.example.com;lr>");
  EXPECT_TRUE(d->bit_mask & SipDlgCTX_route_fixed);
  EXPECT_TRUE(d->bit_mask & SipDlgCTX_confirmed);
  EXPECT_EQ(d->mDlgState, sipDlgState_Completed);
  EXPECT_STREQ(d->mRemoteTargetURI, "sip:bob@client.biloxi.example.com;transport=tcp");
  EXPECT_TRUE(keyed(d));
  EXPECT_EQ(mgr->mShm->mShmHash->mGetHoldEleNum(kClust), 1u);

  // Fixed: a later 2xx changes nothing of the route set.
  ASSERT_EQ(update(d, {k200, {}, nullptr, {recRoutes(4, 1)}}, false), sipRtn_OK);
  EXPECT_EQ(d->mRouteNum, 3u);
}

TEST_F(SipDlgUpdateTest, AResponseWithFewerRecordRoutesThanTheRequestIsRefused) {
  SipDlgCTX *d = aliceTrying(2);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(update(d, {k200, {}, nullptr, {recRoutes(1, 9)}}, false), sipRtn_InvalidMsg);
  // The state moved before the routes failed and stays; nothing else follows.
  EXPECT_EQ(d->mDlgState, sipDlgState_Completed);
  EXPECT_EQ(d->mRouteNum, 0u);
  EXPECT_FALSE(d->bit_mask & SipDlgCTX_inHash);
  EXPECT_FALSE(d->bit_mask & SipDlgCTX_confirmed);
  // Eleven values are more than a dialog keeps.
  SipDlgCTX *e = orig("other", "lt-2");
  EXPECT_EQ(update(e, {kInvite, {}, nullptr, {recRoutes(11)}}, true), sipRtn_ResourceLimit);
  EXPECT_EQ(e->mRecRouteNum, 0u);
}

TEST_F(SipDlgUpdateTest, TheTerminatingSideTakesItsRouteSetsFromRequestAndResponse) {
  Msg invite{"11-rfc3665-invite-3via-record-route.sip"};
  SipDlgCTX *d = bobTrying(invite);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->mDlgState, sipDlgState_Trying);
  EXPECT_EQ(d->mInitInvCSeq, 2u);
  ASSERT_EQ(d->mRouteNum, 2u);
  // A 486 sent without Record-Route: the record-route set is the route set reversed.
  std::string ss2 = "<sip:ss2.biloxi.example.com;lr>", ss1 = "<sip:ss1.atlanta.example.com;lr>";
  ASSERT_EQ(
      update(d, {k200, {{"SIP/2.0 200 OK", "SIP/2.0 486 Busy Here"}, {"1 INVITE", "2 INVITE"}}},
             true),
      sipRtn_OK);
  EXPECT_EQ(d->mDlgState, sipDlgState_Terminated);
  ASSERT_EQ(d->mRecRouteNum, 2u);
  EXPECT_EQ(d->mRecRouteSet[0], ss1);
  EXPECT_EQ(d->mRecRouteSet[1], ss2);
  EXPECT_FALSE(d->bit_mask & SipDlgCTX_recRoute_fixed);
  EXPECT_STREQ(d->mLocalTag, kBob);

  // A 200 sent with the route set and one more value below... above: that value alone.
  SipDlgCTX *e = bobTrying(invite);
  ASSERT_NE(e, nullptr);
  ASSERT_EQ(update(e,
                   {k200,
                    {{"1 INVITE", "2 INVITE"}},
                    nullptr,
                    {"Record-Route: <sip:p0.example.com;lr>\r\n", "Record-Route: " + ss2 + "\r\n",
                     "Record-Route: " + ss1 + "\r\n"}},
                   true),
            sipRtn_OK);
  EXPECT_EQ(e->mDlgState, sipDlgState_Completed);
  ASSERT_EQ(e->mRecRouteNum, 1u);
  EXPECT_STREQ(e->mRecRouteSet[0], "<sip:p0.example.com;lr>");
  EXPECT_TRUE(e->bit_mask & SipDlgCTX_recRoute_fixed);
  EXPECT_TRUE(e->bit_mask & SipDlgCTX_confirmed);
  EXPECT_STREQ(e->mLocalTargetURI, "sip:bob@client.biloxi.example.com;transport=tcp");
  EXPECT_TRUE(keyed(e));
  // The ACK of the INVITE needs its server transaction.
  EXPECT_EQ(update(e, {kAck, {{"CSeq: 1", "CSeq: 2"}}}, false), sipRtn_BadState);
  SipDlgTrs *inv = serverTrs(tctx(e), sipMethod_INVITE, 2);
  ASSERT_NE(inv, nullptr);
  inv->mRspCls = sipRspCls_2xx;
  EXPECT_EQ(update(e, {kAck, {{"CSeq: 1", "CSeq: 2"}}}, false), sipRtn_OK);
  // A response with fewer values than the route set is refused.
  SipDlgCTX *f = bobTrying(invite);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(update(f, {k200, {{"1 INVITE", "2 INVITE"}}, nullptr, {recRoutes(1)}}, true),
            sipRtn_InvalidMsg);
}

}  // namespace

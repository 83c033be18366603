// Messages built for a call on the relay-mode stack (PRACK with RAck, 422 with Min-SE, methods
// the call manager does not build) and what it reads out of messages: option tags, To tag,
// canonical URIs, Session-Expires; the names of state-machine events.
#include <gtest/gtest.h>

#include <string>

#include "SipCallLayerEnv.h"
#include "sip/SipCallMgr/SipCallMsg.h"
#include "sip/SipCallMgr/SipCallSess.h"

namespace {

using sipcalltest::CallLayerEnv;
using sipcalltest::gPosted;

// Decodes request text of the far end and checks what the call manager's readers take from it,
// then lets calls build messages and reads the headers back. The reader tests need no call: farMsg
// yields a message id and the function under test fills an output. For tag bits and
// Session-Expires that output is preset, since a refusal must leave it as it was. The builder
// tests first bring a call and its dialog to the state the message needs, because RAck and Min-SE
// depend on values held in the call record.
class SipCallMsgTest : public CallLayerEnv {
 protected:
  // A request of the far end with extra headers.
  SipMsgId farMsg(const sipdlgtest::Headers &extra, SipMethod m = sipMethod_INVITE) {
    // The empty argument before the extra headers is the To tag, so the request comes without one.
    // The To tag test relies on this for its message that must answer uFalse.
    return decoded(farRequest(m, 1, "z9hG4bKmsg", kCallId, kAliceTag, "", extra));
  }
};

// Runs the header reader on lists first, then the lookup of a single tag, then the clearing of
// bits. An unknown tag adds no bit and is no error.
TEST_F(SipCallMsgTest, OptionTagsCompareExactlyAndShareTheBitOfPrivacyAndReplaces) {
  struct Case {
    sipdlgtest::Headers hdrs;
    uint32_t start;
    uint32_t supported;  // after adding the Supported tags to start
  };
  // In the fifth row the start bit 0x1 stays, foo adds nothing, recipient-list-subscribe adds
  // 0x800000 and path, from the second Supported header, adds 0x10: together 0x800011. Reading
  // just the first header would give 0x800001.
  const Case cases[] = {
      {{{"Supported", "100rel, timer"}}, 0, 0x3},
      {{{"Supported", "100REL"}}, 0, 0},  // case counts
      {{{"Supported", "replaces"}}, 0, 0x4},
      {{{"Supported", "privacy"}}, 0, 0x4},
      {{{"Supported", "foo, recipient-list-subscribe"}, {"Supported", "path"}}, 0x1, 0x800011},
      {{{"Require", "100rel"}}, 0x40, 0x40},  // no Supported header: unchanged
  };
  for (const Case &k : cases) {
    SipMsgId m = farMsg(k.hdrs);
    uint32_t bits = k.start;
    // The bits are added to what the variable already holds, so it must be set before the call;
    // the row without a Supported header ends with its start value 0x40.
    sipCallUtilGetTagBit(m, "Supported", &bits);
    EXPECT_EQ(bits, k.supported) << k.hdrs[0].second;
  }
  // Every tag of the table in turn, by its own text.
  const std::pair<const char *, uint32_t> all[] = {
      {"100rel", 0x1},
      {"timer", 0x2},
      {"path", 0x10},
      {"gruu", 0x20},
      {"join", 0x40},
      {"early-session", 0x80},
      {"sec-agree", 0x100},
      {"precondition", 0x200},
      {"pref", 0x400},
      {"histinfo", 0x800},
      {"resource-priority", 0x1000},
      {"answermode", 0x2000},
      {"ice", 0x4000},
      {"multiple-refer", 0x8000},
      {"norefersub", 0x10000},
      {"sdp-anat", 0x20000},
      {"tdialog", 0x40000},
      {"eventlist", 0x80000},
      {"from-change", 0x100000},
      {"recipient-list-invite", 0x200000},
      {"recipient-list-message", 0x400000},
      {"", 0},
      {"100rel ", 0},
  };
  for (const auto &t : all) {
    // The lookup gets the text with its length and compares all of it: "100rel " with its blank is
    // 7 octets long and gives 0. Blanks after a comma in a list must therefore be gone before the
    // lookup.
    EXPECT_EQ(sipCallUtilTagBitOf(t.first, static_cast<uint32_t>(strlen(t.first))), t.second)
        << t.first;
  }
  // Clearing removes only the listed tags' bits.
  SipMsgId m = farMsg({{"Supported", "100rel"}});
  uint32_t bits = 0x7;
  // 0x7 without the 0x1 of 100rel leaves 0x6.
  sipCallUtilClrTagBit(m, "Supported", &bits);
  EXPECT_EQ(bits, 0x6u);
  // The message has no Require header, so there is nothing to clear.
  sipCallUtilClrTagBit(m, "Require", &bits);
  EXPECT_EQ(bits, 0x6u);
  // Message id 0, an empty header name and a null output are all tolerated, and the bits stay at
  // 0x6.
  sipCallUtilGetTagBit(0, "Supported", &bits);
  sipCallUtilGetTagBit(m, "", &bits);
  sipCallUtilGetTagBit(m, "Supported", nullptr);
  EXPECT_EQ(bits, 0x6u);
}

// The size passed must count the terminating zero: the tag's bare length is refused, one more is
// enough.
TEST_F(SipCallMsgTest, TheToTagNeedsRoomForItsEnd) {
  SipMsgId m = decoded(farRequest(sipMethod_BYE, 2, "z9hG4bKtt", kCallId, kAliceTag, kBobTag));
  const uint16_t len = static_cast<uint16_t>(strlen(kBobTag));
  char buff[64];
  EXPECT_EQ(sipCallMsgGetToTag(m, buff, len), uFalse);
  ASSERT_EQ(sipCallMsgGetToTag(m, buff, len + 1), uTrue);
  EXPECT_STREQ(buff, kBobTag);
  SipMsgId noTag = farMsg({});
  // A request without a To tag gives uFalse even with ample room, so the caller can tell a missing
  // tag from one that was read.
  EXPECT_EQ(sipCallMsgGetToTag(noTag, buff, sizeof(buff)), uFalse);
  EXPECT_EQ(sipCallMsgGetToTag(0, buff, sizeof(buff)), uFalse);
  EXPECT_EQ(sipCallMsgGetToTag(m, nullptr, sizeof(buff)), uFalse);
  EXPECT_EQ(sipCallMsgGetToTag(m, buff, 0), uFalse);
}

TEST_F(SipCallMsgTest, CanonicalUrisDropDisplayNameParametersAndPort) {
  const char *forms[] = {"sip:+12125551212@server.phone2net.com;user=phone",
                         "sip:+12125551212@server.phone2net.com:5070",
                         "\"Bob\" <sip:+12125551212@server.phone2net.com:5070;transport=tcp>",
                         "sip:+12125551212@server.phone2net.com"};
  // The four spellings must end in the same text, or two ways of writing one user would not
  // compare equal.
  for (const char *f : forms) {
    char can[128];
    ASSERT_EQ(sipCallUtilMakeCanonicalUri(f, can, sizeof(can)), uTrue) << f;
    EXPECT_STREQ(can, "sip:+12125551212@server.phone2net.com") << f;
  }
  char small[8];
  // The result takes 37 characters and a terminating zero. A buffer of 8 is refused rather than
  // given a cut URI, which could pass for another address.
  EXPECT_EQ(sipCallUtilMakeCanonicalUri(forms[0], small, sizeof(small)), uFalse);
  char can[128];
  EXPECT_EQ(sipCallUtilMakeCanonicalUri("not a uri", can, sizeof(can)), uFalse);
  EXPECT_EQ(sipCallUtilMakeCanonicalUri("", can, sizeof(can)), uFalse);
  EXPECT_EQ(sipCallUtilMakeCanonicalUri(nullptr, can, sizeof(can)), uFalse);
}

// The high octet of the event number picks the family: 0x21 for commands, 0x22 for timers, 0 for
// SIP events. A number past a family's names gets that family's unknown text, as 0x2100000b does
// after 0x2100000a, and the unlisted family 0x23 falls back to unknown_SipEvt.
TEST_F(SipCallMsgTest, StateMachineEventsAreNamedByFamily) {
  const std::pair<uint32_t, const char *> cases[] = {
      {0, "sipEvt_Unknown"},
      {15, "sipEvt_PRACK"},
      {23, "sipEvt_TrsProvRetransTimeOut"},
      {24, "sipEvt_TrsServerTimeOut"},
      {25, "unknown_SipEvt"},
      {0x21000000, "sipCallCmdEvt_Unknown"},
      {0x21000005, "sipCallCmdEvt_Reject"},
      {0x2100000a, "sipCallCmdEvt_ReqAuth"},
      {0x2100000b, "unknown_SipCallCmdEvt"},
      {0x22000006, "sipCallTimerEvt_Sess_expiration_await_expired"},
      {0x22000007, "unknown_SipCallTimerEvt"},
      {0x23000001, "unknown_SipEvt"},
  };
  for (const auto &k : cases) EXPECT_STREQ(STR_SipCallBsmEvt(k.first), k.second) << k.first;
}

// Checks two readers of the same header against one table: one that also gives the refresher and
// one that gives the seconds alone.
TEST_F(SipCallMsgTest, SessionExpiresIsReadAsADecimalThatSaturates) {
  struct Case {
    const char *value;  // null: no header
    Boolean ok;
    uint32_t se;
    SipCallSessRefresherParm parm;
  };
  // 4294967296 is one more than 32 bits hold and becomes 4294967295 instead of wrapping to 0. The
  // refresher value compares with case, so UAC counts as none given. The rows that fail expect 7
  // and 9, the values preset in the loop, which shows that a failed read writes nothing.
  const Case cases[] = {
      {"1800", uTrue, 1800, sipCallSessRefresherParm_None},
      {"1800;refresher=uac", uTrue, 1800, sipCallSessRefresherParm_Uac},
      {"90;refresher=uas", uTrue, 90, sipCallSessRefresherParm_Uas},
      {"90;refresher=UAC", uTrue, 90, sipCallSessRefresherParm_None},
      {"99999999999", uTrue, 4294967295u, sipCallSessRefresherParm_None},
      {"4294967296", uTrue, 4294967295u, sipCallSessRefresherParm_None},
      {nullptr, uFalse, 7, 9},
      {"abc;refresher=uac", uFalse, 7, 9},
      {"", uFalse, 7, 9},
  };
  for (const Case &k : cases) {
    sipdlgtest::Headers h;
    if (k.value != nullptr) h.push_back({"Session-Expires", k.value});
    SipMsgId m = farMsg(h);
    uint32_t se = 7, se2 = 7;
    SipCallSessRefresherParm p = 9;
    EXPECT_EQ(sipCallMsgGetSessionExpiresInfo(m, uFalse, &se, &p), k.ok);
    // The short reader must agree with the long one on success, failure and value.
    EXPECT_EQ(sipCallMsgGetSessionExpires(m, &se2), k.ok);
    EXPECT_EQ(se, k.se);
    EXPECT_EQ(se2, k.se);
    EXPECT_EQ(p, k.parm);
  }
  uint32_t se = 0;
  EXPECT_EQ(sipCallMsgGetSessionExpires(0, &se), uFalse);
  SipMsgId m = farMsg({});
  // 90 is the smallest Min-SE accepted. With 89 the call answers uFalse and the message gets no
  // header at all.
  EXPECT_EQ(sipCallMsgAddMinSE(m, 89), uFalse);
  EXPECT_EQ(hdr(m, "Min-SE"), "");
  EXPECT_EQ(sipCallMsgAddMinSE(m, 90), uTrue);
  EXPECT_EQ(hdr(m, "Min-SE"), "90");
}

TEST_F(SipCallMsgTest, APrackCarriesTheRAckOfTheDeterminedDialog) {
  std::string inv;
  SipCallCreateInfo info = createInfo();
  // A CSeq other than 1 makes the INVITE's number recognizable in the RAck below.
  info.mCSeq = 101;
  SipCallId id = 0;
  ASSERT_EQ(sipCallCreate(&id, sipdlgtest::tuple(), &info), sipRtn_OK);
  SipCallCtx *c = find(id);
  ASSERT_NE(c, nullptr);
  SipMsgId msg = 0;
  ASSERT_EQ(sipCallMakeReq(id, sipMethod_INVITE, &msg), sipRtn_OK);
  // The count before sending marks where to search, so that relayedSince finds this INVITE and
  // at(0) fails the test if none left.
  const size_t from = mStack->mRelayed.size();
  ASSERT_EQ(sipCallSendMsg(c->dlgInfo.dlgList[0].mDlgId, msg), uTrue);
  inv = relayedSince(from, "INVITE ").at(0);
  ASSERT_EQ(mStack->push(farResponse(inv, 180, kBobTag, {{"Require", "100rel"}, {"RSeq", "7"}}),
                         sipdlgtest::tuple()),
            sipRtn_OK);
  // What the originating handler keeps of the reliable 180 and the INVITE.
  c->dlgInfo.dlgList[0].mRSeq = 7;
  c->invCSeq = 101;
  SipMsgId prack = 0;
  // The RAck is the dialog's mRSeq, then invCSeq and the method of the INVITE: 7, 101 and INVITE
  // give "7 101 INVITE".
  ASSERT_EQ(sipCallMakeReq(id, sipMethod_PRACK, &prack), sipRtn_OK);
  mIds.push_back(prack);
  EXPECT_EQ(hdr(prack, "RAck"), "7 101 INVITE");

  // Methods the call manager does not build leave nothing behind.
  const unsigned held = siptest::SipTestStack::heldMsgs();
  for (SipMethod m : {sipMethod_MESSAGE, sipMethod_SUBSCRIBE, sipMethod_REGISTER, sipMethod_PUBLISH,
                      sipMethod_PING, sipMethod_EXTENSION}) {
    // The 5 is a marker: a refused method must not write the output, or the caller could take a
    // stale number for a message.
    SipMsgId x = 5;
    EXPECT_EQ(sipCallMakeReq(id, m, &x), sipRtn_InternalErr) << m;
    EXPECT_EQ(x, 5u);
  }
  // An unchanged count shows that a refused method keeps no half-built message.
  EXPECT_EQ(siptest::SipTestStack::heldMsgs(), held);
}

TEST_F(SipCallMsgTest, A422ToInviteOrUpdateCarriesMinSEFrom90) {
  struct Case {
    uint32_t minSE;
    SipMethod method;
    const char *minSEHdr;
  };
  // A record value below 90 puts no Min-SE on the 422, and a BYE's 422 has none even with 90 on
  // the record.
  const Case cases[] = {{90, sipMethod_INVITE, "90"}, {1800, sipMethod_INVITE, "1800"},
                        {89, sipMethod_INVITE, ""},   {0, sipMethod_INVITE, ""},
                        {90, sipMethod_BYE, ""},      {120, sipMethod_UPDATE, "120"}};
  int n = 0;
  for (const Case &k : cases) {
    // A Call-ID and branch of its own per row keeps one row's call and transaction from matching
    // the next.
    const std::string cid = "min-se-" + std::to_string(++n);
    SipCallId id = termCall("z9hG4bKmse" + std::to_string(n), cid);
    SipCallCtx *c = find(id);
    ASSERT_NE(c, nullptr);
    c->ccParm.mMinSE = k.minSE;
    SipDlgId d = c->dlgInfo.dlgList[0].mDlgId;
    // A 422 to another method needs a request of that method to answer, so the call is first
    // answered with 200 and acknowledged, and then the far end sends the request. The ACK repeats
    // the INVITE's CSeq 1, the new request takes 2.
    if (k.method != sipMethod_INVITE) {
      // The dialog needs this side's tag and target before the 200 is made, and the later requests
      // of the far end carry the same kBobTag to match it.
      ASSERT_EQ(sipDlgSetLocalTag(d, kBobTag), sipRtn_OK);
      ASSERT_EQ(sipDlgSetLocalTargetURI(d, "sip:bob@client.biloxi.example.com"), sipRtn_OK);
      SipMsgId ok = 0;
      ASSERT_EQ(sipCallMakeRsp(id, sipMethod_INVITE, 200, &ok), sipRtn_OK);
      ASSERT_EQ(sipCallSendMsg(d, ok), uTrue);
      ASSERT_EQ(mStack->push(farRequest(sipMethod_ACK, 1, "z9hG4bKmsa" + std::to_string(n), cid,
                                        kAliceTag, kBobTag),
                             sipdlgtest::tuple()),
                sipRtn_OK);
      ASSERT_EQ(mStack->push(farRequest(k.method, 2, "z9hG4bKmsb" + std::to_string(n), cid,
                                        kAliceTag, kBobTag),
                             sipdlgtest::tuple()),
                sipRtn_OK);
    }
    SipMsgId rsp = 0;
    ASSERT_EQ(sipCallMakeRsp(id, k.method, 422, &rsp), sipRtn_OK) << n;
    mIds.push_back(rsp);
    EXPECT_EQ(hdr(rsp, "Min-SE"), k.minSEHdr) << n;
  }
  SipMsgId rsp = 0;
  // A status code of 0 is a bad argument, refused even though the call exists.
  EXPECT_EQ(sipCallMakeRsp(gPosted.at(0).callId, sipMethod_INVITE, 0, &rsp), sipRtn_BadArg);
}

}  // namespace

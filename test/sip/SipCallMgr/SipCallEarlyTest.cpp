// Early dialogs on both legs through the application's commands on the relay-mode stack: what
// each side may send in an early dialog, in each direction, and which early dialog a request or
// an answer the application relays from the other leg goes on. The application's messages are
// what it relays: the other leg's text, tags and all.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SipCallFlowEnv.h"
#include "sip/SipCallMgr/SipCallStr.h"
#include "sip/SipCallMgr/SipCallTimer.h"
#include "sip/SipDlg/SipDlgApi.h"

namespace {

using sipcalltest::CallFlowEnv;
using Names = std::vector<std::string>;

enum class Leg { callee, caller };  // the originating leg faces the callee
enum class Dir { in, out };         // heard from the leg's far end; relayed to it
constexpr int kRelayed = 0;         // in: heard and answered by the application; out: sent
constexpr int kRefused = -1;        // out: the command is refused, nothing sent

struct Cell {
  SipMethod mMethod;
  Leg mLeg;
  Dir mDir;
  int mOutcome;  // kRelayed, kRefused, or the status the call manager answers by itself
};

class SipCallEarlyTest : public CallFlowEnv {
 protected:
  static constexpr const char *kCallerTag = "a1";  // createInfo's From tag

  static std::string header(const std::string &text, const std::string &name) {
    size_t at = text.find("\r\n" + name + ": ");
    if (at == std::string::npos) return "";
    at += name.size() + 4;
    return text.substr(at, text.find("\r\n", at) - at);
  }
  static std::string tagOf(const std::string &text, const std::string &name) {
    const std::string v = header(text, name);
    const size_t at = v.find(";tag=");
    return at == std::string::npos ? "" : v.substr(at + 5, v.find(';', at + 5) - at - 5);
  }
  // A message of the other leg's, as the application hands it on; the call manager's once taken.
  static SipMsgId msgOf(std::string text) {
    SipMsgId id = 0;
    EXPECT_EQ(sipMsgDecode(&id, &text[0], static_cast<unsigned>(text.size())), sipRtn_OK);
    return id;
  }
  static sipdlgtest::Headers extraFor(SipMethod m) {
    switch (m) {
      case sipMethod_NOTIFY:
        return {{"Event", "dialog"}, {"Subscription-State", "active"}};
      case sipMethod_SUBSCRIBE:
      case sipMethod_PUBLISH:
        return {{"Event", "dialog"}};
      case sipMethod_REFER:
        return {{"Refer-To", "<sip:carol@chicago.example.com>"}};
      default:
        return {};
    }
  }

  // A call in an early dialog made by a reliable 183 (RSeq 1) with tag kBobTag; the originating
  // call's INVITE in *inv.
  SipCallId early(Leg leg, const std::string &cid, std::string *inv) {
    const sipdlgtest::Headers rel = {{"Require", "100rel"}, {"RSeq", "1"}};
    SipCallId id = 0;
    if (leg == Leg::callee) {
      id = initiate(inv, cid.c_str(), {{"Supported", "100rel"}});
      EXPECT_EQ(push(farResponse(*inv, 183, kBobTag, rel)), sipRtn_OK);
    } else {
      id = incoming(cid, {{"Supported", "100rel"}}, "z9hG4bKe" + cid);
      EXPECT_EQ(cmd(sipCallAccept, id, prepRsp(id, sipMethod_INVITE, 183, rel)), sipRtn_OK);
    }
    EXPECT_EQ(state(id), sipCallState_Early);
    return id;
  }

  // The leg's far end sends m; outcome as the cell says.
  void heardFromFarEnd(SipCallId id, const std::string &cid, const Cell &k, uint32_t cseq) {
    const bool callee = k.mLeg == Leg::callee;
    sipdlgtest::Headers extra = extraFor(k.mMethod);
    if (k.mMethod == sipMethod_PRACK) extra.push_back({"RAck", "1 1 INVITE"});
    const std::string req =
        farRequest(k.mMethod, cseq, "z9hG4bKin" + std::to_string(cseq), cid,
                   callee ? kBobTag : kAliceTag, callee ? kCallerTag : kBobTag, extra);
    const size_t heardBefore = heard(id).size();
    size_t from = mStack->mRelayed.size();
    ASSERT_EQ(push(req), sipRtn_OK);
    if (k.mOutcome != kRelayed) {
      EXPECT_EQ(statusOf(sent(from, "SIP/2.0 ")), k.mOutcome);
      EXPECT_EQ(heard(id).size(), heardBefore);
      return;
    }
    EXPECT_TRUE(sent(from, "SIP/2.0 ").empty());
    ASSERT_EQ(heard(id).size(), heardBefore + 1);
    EXPECT_EQ(heard(id).back(), "sipCallEvtId_SubReq");
    // The other leg's answer, relayed on the request's own dialog.
    from = mStack->mRelayed.size();
    ASSERT_EQ(cmd(sipCallSubRsp, id, msgOf(farResponse(req, 200, ""))), sipRtn_OK);
    const std::string ok = sent(from, "SIP/2.0 ");
    EXPECT_EQ(statusOf(ok), 200);
    EXPECT_EQ(header(ok, "CSeq"), header(req, "CSeq"));
  }

  // The application relays m to the leg's far end, which answers 200.
  void relayedToFarEnd(SipCallId id, const std::string &cid, const Cell &k, uint32_t cseq) {
    const bool callee = k.mLeg == Leg::callee;
    const SipMsgId msg =
        k.mMethod == sipMethod_PRACK
            ? prepReq(id, sipMethod_PRACK)
            : msgOf(farRequest(k.mMethod, cseq, "z9hG4bKout" + std::to_string(cseq), cid,
                               callee ? kCallerTag : kBobTag, callee ? kBobTag : kAliceTag,
                               extraFor(k.mMethod)));
    const size_t heardBefore = heard(id).size();
    const size_t from = mStack->mRelayed.size();
    const std::string start = std::string(STR_SipMethod(k.mMethod, uTrue)) + " ";
    if (k.mOutcome == kRefused) {
      EXPECT_EQ(cmd(sipCallSubReq, id, msg), sipRtn_InvalidMsg);
      EXPECT_TRUE(sent(from, start).empty());
      return;
    }
    ASSERT_EQ(cmd(sipCallSubReq, id, msg), sipRtn_OK);
    const std::string out = sent(from, start);
    ASSERT_FALSE(out.empty());
    // A 100 is the hop's own, not relayed (RFC 3261 16.7); the 200 is.
    ASSERT_EQ(push(farResponse(out, 100, "")), sipRtn_OK);
    EXPECT_EQ(heard(id).size(), heardBefore);
    ASSERT_EQ(push(farResponse(out, 200, "")), sipRtn_OK);
    ASSERT_EQ(heard(id).size(), heardBefore + 1);
    EXPECT_EQ(heard(id).back(), "sipCallEvtId_SubSuccRsp");
  }
};

// Every method a dialog carries goes both ways in an early dialog, as in a confirmed one; each
// side's request follows the other's on the one dialog (the callee's UPDATE after the caller's,
// the caller's PRACK after the callee's UPDATE). A PRACK to the originating leg acknowledges
// nothing it sent (481, RFC 3262 3); BYE is the caller's only (RFC 3261 15); INVITE and REGISTER
// no early dialog carries.
TEST_F(SipCallEarlyTest, EachMethodEachWayByTheRuleOfAConfirmedDialog) {
  const std::vector<SipMethod> carried = {
      sipMethod_UPDATE,    sipMethod_INFO,  sipMethod_MESSAGE, sipMethod_NOTIFY, sipMethod_OPTIONS,
      sipMethod_SUBSCRIBE, sipMethod_REFER, sipMethod_PUBLISH};
  std::vector<Cell> cells;
  for (Leg leg : {Leg::callee, Leg::caller}) {
    // The caller's PRACK first, as a 183 with 100rel wants.
    if (leg == Leg::caller) {
      cells.push_back({sipMethod_PRACK, leg, Dir::in, kRelayed});
    } else {
      cells.push_back({sipMethod_PRACK, leg, Dir::out, kRelayed});
      cells.push_back({sipMethod_PRACK, leg, Dir::in, 481});
    }
    for (SipMethod m : carried) {
      // The caller's request first on one call, the callee's on the other.
      const Dir callersDir = leg == Leg::callee ? Dir::out : Dir::in;
      const Dir calleesDir = leg == Leg::callee ? Dir::in : Dir::out;
      cells.push_back({m, leg, callersDir, kRelayed});
      cells.push_back({m, leg, calleesDir, kRelayed});
    }
    const bool callee = leg == Leg::callee;
    cells.push_back({sipMethod_REGISTER, leg, Dir::in, 400});
    cells.push_back({sipMethod_INVITE, leg, Dir::out, kRefused});
    cells.push_back({sipMethod_BYE, leg, callee ? Dir::in : Dir::out, callee ? 400 : kRefused});
    cells.push_back({sipMethod_BYE, leg, callee ? Dir::out : Dir::in, kRelayed});
  }
  SipCallId ids[2] = {0, 0};
  std::string cids[2] = {"early-callee", "early-caller"};
  uint32_t cseq = 100;
  for (const Cell &k : cells) {
    const int i = k.mLeg == Leg::callee ? 0 : 1;
    SCOPED_TRACE(std::string(STR_SipMethod(k.mMethod, uTrue)) +
                 (k.mLeg == Leg::callee ? " callee's leg " : " caller's leg ") +
                 (k.mDir == Dir::in ? "heard" : "relayed"));
    if (ids[i] == 0) {
      std::string inv;
      ids[i] = early(k.mLeg, cids[i], &inv);
      ASSERT_NE(ids[i], 0u);
    }
    ++cseq;
    if (k.mDir == Dir::in) {
      heardFromFarEnd(ids[i], cids[i], k, cseq);
    } else {
      relayedToFarEnd(ids[i], cids[i], k, cseq);
    }
    EXPECT_EQ(state(ids[i]), sipCallState_Early);
  }
  // One early dialog each: nothing relayed made another.
  EXPECT_EQ(find(ids[0])->dlgInfo.mDlgCnt, 1);
  EXPECT_EQ(find(ids[1])->dlgInfo.mDlgCnt, 1);
}

// Forked early dialogs: the callee's requests and the answers to them, and the caller's
// requests, each on its own branch's dialog; the caller's BYE ends one branch's early dialog and
// no other (RFC 3261 15), and another branch still answers the call.
TEST_F(SipCallEarlyTest, OnForkedBranchesEachMessageGoesOnItsOwnEarlyDialog) {
  // The callee's leg: three branches ring.
  std::string inv;
  const SipCallId orig = initiate(&inv, "early-fork-o");
  for (const char *tag : {"b0", "b1", "b2"}) ASSERT_EQ(push(farResponse(inv, 180, tag)), sipRtn_OK);
  SipCallCtx *c = find(orig);
  ASSERT_EQ(c->dlgInfo.mDlgCnt, 3);
  uint32_t cseq = 20;
  for (const char *tag : {"b2", "b0", "b1"}) {
    SCOPED_TRACE(tag);
    ++cseq;
    const std::string req = farRequest(sipMethod_UPDATE, cseq, "z9hG4bKfo" + std::to_string(cseq),
                                       "early-fork-o", tag, kCallerTag);
    ASSERT_EQ(push(req), sipRtn_OK);
    EXPECT_EQ(heard(orig).back(), "sipCallEvtId_SubReq");
    const size_t from = mStack->mRelayed.size();
    ASSERT_EQ(cmd(sipCallSubRsp, orig, msgOf(farResponse(req, 200, ""))), sipRtn_OK);
    EXPECT_EQ(tagOf(sent(from, "SIP/2.0 200"), "From"), tag);
  }
  const std::vector<std::pair<SipMethod, const char *>> callers = {
      {sipMethod_UPDATE, "b0"}, {sipMethod_UPDATE, "b1"}, {sipMethod_BYE, "b1"}};
  for (const auto &[m, tag] : callers) {
    SCOPED_TRACE(std::string(STR_SipMethod(m, uTrue)) + " to " + tag);
    const size_t from = mStack->mRelayed.size();
    ++cseq;
    ASSERT_EQ(cmd(sipCallSubReq, orig,
                  msgOf(farRequest(m, cseq, "z9hG4bKfq" + std::to_string(cseq), "early-fork-o",
                                   kCallerTag, tag))),
              sipRtn_OK);
    const std::string out = sent(from, std::string(STR_SipMethod(m, uTrue)) + " ");
    EXPECT_EQ(tagOf(out, "To"), tag);
    // On its own branch's dialog, which counts its CSeq.
    SipDlgInfo info;
    const int idx = tag[1] - '0';
    ASSERT_EQ(sipDlgGetInfo(c->dlgInfo.dlgList[idx].mDlgId, &info), sipRtn_OK);
    EXPECT_EQ(info.mLocalCSeq, cseq);
    ASSERT_EQ(push(farResponse(out, 200, "")), sipRtn_OK);
    EXPECT_EQ(heard(orig).back(), "sipCallEvtId_SubSuccRsp");
  }
  EXPECT_EQ(state(orig), sipCallState_Early);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(boundCall(c->dlgInfo.dlgList[i].mDlgId), orig) << i;
  ASSERT_EQ(push(farResponse(inv, 200, "b2")), sipRtn_OK);
  EXPECT_EQ(state(orig), sipCallState_Confirmed);
  EXPECT_EQ(c->dlgInfo.mDetDlgIdx, 2);

  // The caller's leg: the 180s of two branches, by their To tags.
  const std::string cid = "early-fork-t";
  const std::string branch = "z9hG4bKft";
  const SipCallId term = incoming(cid, {}, branch);
  const std::string invite = farRequest(sipMethod_INVITE, 1, branch, cid, kAliceTag, "");
  ASSERT_EQ(cmd(sipCallAccept, term, prepRsp(term, sipMethod_INVITE, 180)), sipRtn_OK);
  ASSERT_EQ(cmd(sipCallAccept, term, msgOf(farResponse(invite, 180, "b1"))), sipRtn_OK);
  c = find(term);
  ASSERT_EQ(c->dlgInfo.mDlgCnt, 2);
  // The callee b1's request goes on b1's dialog, and makes none.
  size_t from = mStack->mRelayed.size();
  ASSERT_EQ(cmd(sipCallSubReq, term,
                msgOf(farRequest(sipMethod_UPDATE, 7, "z9hG4bKfu", cid, "b1", kAliceTag))),
            sipRtn_OK);
  const std::string update = sent(from, "UPDATE ");
  EXPECT_EQ(tagOf(update, "From"), "b1");
  EXPECT_EQ(c->dlgInfo.mDlgCnt, 2);
  ASSERT_EQ(push(farResponse(update, 200, "")), sipRtn_OK);
  EXPECT_EQ(heard(term).back(), "sipCallEvtId_SubSuccRsp");
  // The caller's BYE to b1: heard, and b1's answer goes back to it.
  const std::string bye = farRequest(sipMethod_BYE, 2, "z9hG4bKfb", cid, kAliceTag, "b1");
  ASSERT_EQ(push(bye), sipRtn_OK);
  EXPECT_EQ(heard(term).back(), "sipCallEvtId_SubReq");
  from = mStack->mRelayed.size();
  ASSERT_EQ(cmd(sipCallSubRsp, term, msgOf(farResponse(bye, 200, ""))), sipRtn_OK);
  const std::string ok = sent(from, "SIP/2.0 200");
  EXPECT_EQ(tagOf(ok, "To"), "b1");
  EXPECT_EQ(header(ok, "CSeq"), "2 BYE");
  EXPECT_EQ(c->dlgInfo.mDlgCnt, 2);
  EXPECT_EQ(state(term), sipCallState_Early);
  // The other branch answers the call.
  ASSERT_EQ(cmd(sipCallAnswer, term, prepRsp(term, sipMethod_INVITE, 200)), sipRtn_OK);
  EXPECT_EQ(state(term), sipCallState_Confirmed);
  EXPECT_EQ(c->dlgInfo.mDetDlgIdx, 0);
}

// The caller's BYE on an early dialog: the callee answers it 200 and its INVITE 487 (RFC 3261
// 15.1.2), in either order; both answers pass each leg, the caller's ACK of the 487 before the
// BYE's 200 too. Nothing drops the BYE's 200 as a response after the call's end.
TEST_F(SipCallEarlyTest, TheEarlyByesAnswerPassesWhicheverFinalAnswerComesFirst) {
  for (const bool rejectFirst : {true, false}) {
    SCOPED_TRACE(rejectFirst ? "487 first" : "the BYE's 200 first");
    const std::string k = rejectFirst ? "1" : "2";
    // The callee's leg: the caller's BYE relayed to the callee, which answers both.
    std::string inv;
    const std::string ocid = "early-race-o" + k;
    const SipCallId orig = early(Leg::callee, ocid, &inv);
    size_t from = mStack->mRelayed.size();
    ASSERT_EQ(cmd(sipCallSubReq, orig,
                  msgOf(farRequest(sipMethod_BYE, 5, "z9hG4bKrb" + k, ocid, kCallerTag, kBobTag))),
              sipRtn_OK);
    const std::string bye = sent(from, "BYE ");
    ASSERT_FALSE(bye.empty());
    const size_t heardAt = heard(orig).size();
    const std::string r487 = farResponse(inv, 487, kBobTag), ok = farResponse(bye, 200, "");
    ASSERT_EQ(push(rejectFirst ? r487 : ok), sipRtn_OK);
    ASSERT_EQ(push(rejectFirst ? ok : r487), sipRtn_OK);
    // The call ends once both came, not at the 487.
    std::vector<std::string> want = {"sipCallEvtId_Rejected", "sipCallEvtId_SubSuccRsp",
                                     "sipCallEvtId_Terminated"};
    if (!rejectFirst) std::swap(want[0], want[1]);
    std::vector<std::string> got = heard(orig);
    got.erase(got.begin(), got.begin() + static_cast<long>(heardAt));
    EXPECT_EQ(got, want);

    // The caller's leg: the caller's BYE heard; the application sends on both answers.
    const std::string tcid = "early-race-t" + k;
    const SipCallId term = early(Leg::caller, tcid, &inv);
    const std::string tbye =
        farRequest(sipMethod_BYE, 2, "z9hG4bKtb" + k, tcid, kAliceTag, kBobTag);
    ASSERT_EQ(push(tbye), sipRtn_OK);
    EXPECT_EQ(heard(term).back(), "sipCallEvtId_SubReq");
    from = mStack->mRelayed.size();
    auto reject = [&] {
      ASSERT_EQ(cmd(sipCallReject, term, prepRsp(term, sipMethod_INVITE, 487)), sipRtn_OK);
      // The caller ACKs the 487 at once.
      const std::string ack =
          farRequest(sipMethod_ACK, 1, "z9hG4bKe" + tcid, tcid, kAliceTag, kBobTag);
      ASSERT_EQ(push(ack), sipRtn_OK);
    };
    auto byeOk = [&] {
      ASSERT_EQ(cmd(sipCallSubRsp, term, msgOf(farResponse(tbye, 200, ""))), sipRtn_OK);
    };
    if (rejectFirst) {
      reject();
      byeOk();
    } else {
      byeOk();
      reject();
    }
    EXPECT_EQ(header(sent(from, "SIP/2.0 487"), "CSeq"), "1 INVITE");
    EXPECT_EQ(header(sent(from, "SIP/2.0 200"), "CSeq"), "2 BYE");
  }
}

// A request of the caller's still pending at the callee when the caller's BYE ends the early
// dialog: the callee answers the BYE 200, its INVITE 487, then that request; its answer passes
// each leg as any other (RFC 3261 16.7), no 487 of the call manager's in its place, for every
// method an early dialog carries. Neither leg ends before it; unanswered, it gets 487 once the
// owed-answer wait is out.
TEST_F(SipCallEarlyTest, ARequestPendingAtTheCallersEarlyByeGetsTheCalleesAnswer) {
  const SipMethod methods[] = {sipMethod_UPDATE,  sipMethod_PRACK,     sipMethod_INFO,
                               sipMethod_MESSAGE, sipMethod_OPTIONS,   sipMethod_NOTIFY,
                               sipMethod_REFER,   sipMethod_SUBSCRIBE, sipMethod_PUBLISH};
  int n = 0;
  for (const bool answered : {true, false}) {
    for (const SipMethod m : methods) {
      if (!answered && m != sipMethod_UPDATE && m != sipMethod_INFO) continue;
      const std::string mn = STR_SipMethod(m, uTrue);
      SCOPED_TRACE(mn + (answered ? ", answered" : ", never answered"));
      const std::string k = std::to_string(++n);
      const std::string cseqOf = "3 " + mn;

      // The callee's leg: the request, then the BYE, relayed; the callee answers both, the
      // INVITE, then the request.
      std::string inv;
      const std::string ocid = "early-pend-o" + k;
      const SipCallId orig = early(Leg::callee, ocid, &inv);
      size_t from = mStack->mRelayed.size();
      const SipMsgId msg = m == sipMethod_PRACK
                               ? prepReq(orig, sipMethod_PRACK)
                               : msgOf(farRequest(m, 3, "z9hG4bKpo" + k, ocid, kCallerTag,
                                                  kBobTag, extraFor(m)));
      ASSERT_EQ(cmd(sipCallSubReq, orig, msg), sipRtn_OK);
      const std::string out = sent(from, mn + " ");
      ASSERT_FALSE(out.empty());
      from = mStack->mRelayed.size();
      ASSERT_EQ(cmd(sipCallSubReq, orig,
                    msgOf(farRequest(sipMethod_BYE, 5, "z9hG4bKpb" + k, ocid, kCallerTag,
                                     kBobTag))),
                sipRtn_OK);
      const std::string bye = sent(from, "BYE ");
      ASSERT_FALSE(bye.empty());
      ASSERT_EQ(push(farResponse(bye, 200, "")), sipRtn_OK);
      ASSERT_EQ(push(farResponse(inv, 487, kBobTag)), sipRtn_OK);
      EXPECT_NE(find(orig), nullptr);
      const size_t heardAt = heard(orig).size();
      if (answered) {
        ASSERT_EQ(push(farResponse(out, 200, "")), sipRtn_OK);
      } else {
        mStack->advanceMs(static_cast<long>(kSipCallOwedAnswerWaitMs) + 200);
      }
      std::vector<std::string> got = heard(orig);
      got.erase(got.begin(), got.begin() + static_cast<long>(heardAt));
      const Names want = answered ? Names{"sipCallEvtId_SubSuccRsp", "sipCallEvtId_Terminated"}
                                  : Names{"sipCallEvtId_Terminated"};
      EXPECT_EQ(got, want);
      EXPECT_EQ(find(orig), nullptr);

      // The caller's leg: the request and the BYE heard; the application sends on the BYE's
      // 200, the 487, then the request's answer.
      const std::string tcid = "early-pend-t" + k;
      const SipCallId term = early(Leg::caller, tcid, &inv);
      sipdlgtest::Headers extra = extraFor(m);
      if (m == sipMethod_PRACK) extra.push_back({"RAck", "1 1 INVITE"});
      const std::string req = farRequest(m, 3, "z9hG4bKpt" + k, tcid, kAliceTag, kBobTag, extra);
      ASSERT_EQ(push(req), sipRtn_OK);
      EXPECT_EQ(heard(term).back(), "sipCallEvtId_SubReq");
      const std::string tbye =
          farRequest(sipMethod_BYE, 4, "z9hG4bKtb" + k, tcid, kAliceTag, kBobTag);
      ASSERT_EQ(push(tbye), sipRtn_OK);
      from = mStack->mRelayed.size();
      ASSERT_EQ(cmd(sipCallSubRsp, term, msgOf(farResponse(tbye, 200, ""))), sipRtn_OK);
      ASSERT_EQ(cmd(sipCallReject, term, prepRsp(term, sipMethod_INVITE, 487)), sipRtn_OK);
      ASSERT_EQ(push(farRequest(sipMethod_ACK, 1, "z9hG4bKe" + tcid, tcid, kAliceTag, kBobTag)),
                sipRtn_OK);
      EXPECT_NE(find(term), nullptr);
      if (answered) {
        ASSERT_EQ(cmd(sipCallSubRsp, term, msgOf(farResponse(req, 200, ""))), sipRtn_OK);
        EXPECT_EQ(find(term), nullptr);
      }
      mStack->advanceMs(static_cast<long>(kSipCallOwedAnswerWaitMs) + 200);
      std::vector<int> codes;
      for (const std::string &t : relayedSince(from, "SIP/2.0 "))
        if (header(t, "CSeq") == cseqOf) codes.push_back(statusOf(t));
      EXPECT_EQ(codes, std::vector<int>{answered ? 200 : 487});
      EXPECT_EQ(find(term), nullptr);
    }
  }
}

}  // namespace

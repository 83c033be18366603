// The "reg" subscription callback over the real subscription manager, registrar store and
// charging stand-in: a subscription's whole life (200, first NOTIFY only after Subscribed, the
// answer timed, refresh, unsubscription with its final NOTIFY, context ended at termination),
// expiry with reason timeout, the refusals, none charged (a package that is not exactly "reg",
// no asserted identity, no binding, another user, the take-over window, a sixth watcher), the identity
// watched taken from the Request-URI, events of unknown
// subscriptions ended in the manager, events not handled, the re-sync mark and the trace of a
// subscription's messages.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "QalmSubsEnv.h"
#include "app/QALM/QalmHa.h"
#include "app/QALM/QalmSubs.h"
#include "app/QALM/QalmSubsInt.h"
#include "base/Bk/BkClock.h"
#include "base/Bk/BkTTm.h"
#include "cscf/Vuv/BcmUtil.h"
#include "platform/ATrc/ATrcEntity.h"
#include "platform/ATrc/NTrace.h"
#include "sip/SipSubsMgr/SipSubsApi.h"
#include "sip/SipSubsMgr/SipSubsCtxOp.h"
#include "sip/SipSubsMgr/SipSubsMsg.h"
#include "support/LogCapture.h"
#include "support/LogFixture.h"
#include "support/OvldGap.h"

namespace {

using qalmsubstest::gRelayed;

constexpr const char *kAor = "sip:bob@biloxi.example.com";

class QalmSubsEvtTest : public qalmsubstest::SubsEnv {
 protected:
  void SetUp() override {
    SubsEnv::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // The subscription manager's timers (notify-await, expiry) run on the stepped world.
    ASSERT_EQ(bkTTmInit(world, TTM_10Msec), bkRtn_SUCCESS);
    qalmsubstest::gOnSubsEvt = [this](const qalmsubstest::SubsEvt &e, SipTpInfo *tp, char *text,
                                      uint16_t len) {
      const size_t before = relayedSince(0, "NOTIFY ").size();
      qalmSubsEvtRecvFn(e.mSubsId, e.mEvt, e.mMsgId, tp, text, len);
      if (e.mEvt.evtId == sipSubsEvtId_Subscribing) {
        mSubsIds.push_back(e.mSubsId);
        mNotifyInSubscribing += relayedSince(0, "NOTIFY ").size() - before;
      }
    };
  }
  void TearDown() override {
    sipSubsMsgSetRefuseForTest(nullptr);
    if (mAgent != nullptr) {
      trcTermForTest();
      ntraceResetForTest();
      mDir.reset();
    }
    SubsEnv::TearDown();
  }

  static std::string pai(const std::string &uri = kAor) {
    return "P-Asserted-Identity: \"Bob\" <" + uri + ">\r\n";
  }
  BcmSSubsCTX *ctx() { return qalmSubsFindCTX(kAor, qalmsubstest::kClust); }
  // The messages sent since 'from' that begin with 'start', of the dialog callId.
  static std::vector<std::string> ofDialog(size_t from, const std::string &start,
                                           const std::string &callId) {
    std::vector<std::string> v;
    for (const std::string &t : relayedSince(from, start))
      if (header(t, "Call-ID") == callId) v.push_back(t);
    return v;
  }
  // Whether the subscription is held, by the manager and the context alike.
  bool held(SipSubsId id) {
    SipSubsState st = sipSubsState_Null;
    const bool inManager = sipSubsGetState(id, &st) == sipRtn_OK;
    const bool here = ctx() != nullptr && qalmSubsFindSubs(ctx(), id) != nullptr;
    EXPECT_EQ(inManager, here) << "the manager and the context disagree";
    return inManager && here;
  }
  // A subscription accepted and its first NOTIFY answered; its 200's tag.
  std::string established(const std::string &callId, uint32_t cseq, const std::string &tag,
                          const std::string &event, uint32_t expires = 600) {
    const size_t from = gRelayed.size();
    EXPECT_EQ(push(subscribe(kAor, callId, cseq, pai(), tag, expires, event)), sipRtn_OK);
    const std::vector<std::string> ok = ofDialog(from, "SIP/2.0 200", callId);
    EXPECT_TRUE(until([&] { return !ofDialog(from, "NOTIFY ", callId).empty(); }));
    for (const std::string &n : ofDialog(from, "NOTIFY ", callId)) push(answer(n, 200));
    return ok.empty() ? std::string() : toTag(ok[0]);
  }
  // The identity's binding, held by its registration context as the registrar's are; that
  // context's id (0: no binding made).
  uint64_t boundToItsRegistration() {
    const uint64_t reg =
        bcmUtilMakeBcmBcsmId(BCSM_TYPE_reg, qalmsubstest::kClust, qalmsubstest::kInst, 1);
    SipRegBindCtx *b = bind(kAor, "<sip:bob@192.0.2.4:5060>", "sip:bob@192.0.2.4:5060");
    if (b == nullptr) return 0;
    b->userPtr = reinterpret_cast<void *>(static_cast<uintptr_t>(reg));
    return reg;
  }
  // A change of the identity's registration, as the registrar reports it.
  static void regChange(uint64_t reg, QalmSubsRegEvt e = qalmSubsRegEvt_refreshed) {
    char puid[128];
    snprintf(puid, sizeof(puid), "%s", kAor);
    qalmSubsNotifyEvt(puid, e, reg, nullptr);
  }
  bool records(size_t n) {
    return until([&] { return vara.mRecords.size() >= n; });
  }
  // The watcher's answer to a request the stack relayed.
  static std::string answer(const std::string &req, int code) {
    std::string t = "SIP/2.0 " + std::to_string(code) + " Answer\r\n";
    for (const char *h : {"Via", "From", "To", "Call-ID", "CSeq"})
      t += std::string(h) + ": " + header(req, h) + "\r\n";
    return t + "Content-Length: 0\r\n\r\n";
  }
  // A Contact's URI, with or without its angle brackets.
  static std::string bare(const std::string &v) {
    return !v.empty() && v[0] == '<' ? v.substr(1, v.find('>') - 1) : v;
  }
  static std::string toTag(const std::string &rsp) {
    const std::string to = header(rsp, "To");
    const size_t at = to.find(";tag=");
    return at == std::string::npos ? std::string() : to.substr(at + 5);
  }
  void startTrace(int32_t jobIdx, const char *pttId) {
    ntraceResetForTest();
    mDir.reset(new qtest::TempWorkDir());
    mAgent = new ATrcEntity();
    ASSERT_EQ(mAgent->mInit(0), uTrue);
    mAgent->mBlkId = 5;
    mAgent->mHostId = 3;
    mAgent->mTrcIndex = 2;
    g_aTrcEntity = mAgent;
    g_trcIsSetup = uTrue;
    ATrcData d;
    memset(static_cast<void *>(&d), 0, sizeof(d));
    d.mIdx = 1000000 + static_cast<uint32_t>(jobIdx);
    d.mData.jobIdx = jobIdx;
    d.mData.method = METHOD_COUNT;
    d.mData.value = 10;
    snprintf(d.mData.pttId, sizeof(d.mData.pttId), "%s", pttId);
    d.mData.protocol = PROTO_SIP;
    ASSERT_NE(mAgent->mSet(&d), nullptr);
  }

  std::vector<SipSubsId> mSubsIds;
  size_t mNotifyInSubscribing = 0;
  ATrcEntity *mAgent = nullptr;
  std::unique_ptr<qtest::TempWorkDir> mDir;
};

TEST_F(QalmSubsEvtTest, ASubscriptionFromAcceptanceToTermination) {
  ASSERT_NE(bind(kAor, "<sip:bob@192.0.2.4:5060>", "sip:bob@192.0.2.4:5060"), nullptr);
  ASSERT_EQ(push(subscribe(kAor, "life1", 1, pai())), sipRtn_OK);
  const std::vector<std::string> ok = relayedSince(0, "SIP/2.0 200");
  ASSERT_EQ(ok.size(), 1u);
  ASSERT_EQ(mSubsIds.size(), 1u);
  const SipSubsId subsId = mSubsIds[0];
  // The first NOTIFY waits for the manager's Subscribed.
  EXPECT_EQ(mNotifyInSubscribing, 0u);
  ASSERT_TRUE(until([&] { return !relayedSince(0, "NOTIFY ").empty(); }));
  std::vector<std::string> notes = relayedSince(0, "NOTIFY ");
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(header(notes[0], "Subscription-State").compare(0, 6, "active"), 0) << notes[0];
  EXPECT_NE(body(notes[0]).find("<registration aor=\"sip:bob@biloxi.example.com\""),
            std::string::npos);
  EXPECT_NE(body(notes[0]).find("<uri>sip:bob@192.0.2.4:5060</uri>"), std::string::npos);
  // Every NOTIFY names the target the 200 gave (RFC 6665 8.1).
  const std::string contact = bare(header(ok[0], "Contact"));
  EXPECT_EQ(contact, "sip:192.0.2.10:5070");
  EXPECT_EQ(bare(header(notes[0], "Contact")), contact);
  BcmSSubsCTX *c = ctx();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->mSubsCnt, 1u);
  ASSERT_TRUE(records(1));
  EXPECT_EQ(vara.mRecords[0].sipResponse(), 200u);
  EXPECT_EQ(vara.mRecords[0].ctxId(), c->mCtxId);

  // The watcher's answer is timed and charged.
  ASSERT_EQ(push(answer(notes[0], 200)), sipRtn_OK);
  ASSERT_TRUE(records(2));
  EXPECT_NE(c->mSubs[0].mTrTime[1].tv_sec, 0);

  // A refresh in the dialog is answered and charged; no NOTIFY from this callback.
  const std::string tag = toTag(ok[0]);
  ASSERT_FALSE(tag.empty());
  size_t from = gRelayed.size();
  ASSERT_EQ(push(subscribe(kAor, "life1", 2, pai(), tag)), sipRtn_OK);
  EXPECT_EQ(relayedSince(from, "SIP/2.0 200").size(), 1u);
  ASSERT_TRUE(records(3));
  EXPECT_EQ(vara.mRecords.size(), 3u);

  // The unsubscription: 200, then the final NOTIFY; the subscription stays until terminated.
  from = gRelayed.size();
  ASSERT_EQ(push(subscribe(kAor, "life1", 3, pai(), tag, 0)), sipRtn_OK);
  EXPECT_EQ(relayedSince(from, "SIP/2.0 200").size(), 1u);
  notes = relayedSince(from, "NOTIFY ");
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(header(notes[0], "Subscription-State"), "terminated;reason=deactivated");
  EXPECT_EQ(bare(header(notes[0], "Contact")), contact);
  EXPECT_EQ(c->mSubsCnt, 1u);
  EXPECT_EQ(qalmsubstest::gSubsEvts.back().mEvt.evtId, sipSubsEvtId_Unsubscribing);
  ASSERT_EQ(push(answer(notes[0], 200)), sipRtn_OK);
  ASSERT_TRUE(until([&] { return ctx() == nullptr; }));
  bool terminated = false;
  for (const auto &e : qalmsubstest::gSubsEvts)
    terminated |= e.mEvt.evtId == sipSubsEvtId_Terminated && e.mSubsId == subsId;
  EXPECT_TRUE(terminated);
}

// RFC 6665 4.4.3: a SUBSCRIBE with Expires 0 fetches the state. It is answered 200, then one
// NOTIFY carries the whole registration state with Subscription-State terminated and the
// Contact of the 200; that NOTIFY's answer ends the subscription and its context.
TEST_F(QalmSubsEvtTest, AFetchGetsOneNotifyWithTheWholeStateAndEnds) {
  ASSERT_NE(bind(kAor, "<sip:bob@192.0.2.4:5060>", "sip:bob@192.0.2.4:5060"), nullptr);
  ASSERT_EQ(push(subscribe(kAor, "fetch1", 1, pai(), "", 0)), sipRtn_OK);
  const std::vector<std::string> ok = relayedSince(0, "SIP/2.0 200");
  ASSERT_EQ(ok.size(), 1u);
  EXPECT_EQ(header(ok[0], "Expires"), "0");
  ASSERT_EQ(mSubsIds.size(), 1u);
  EXPECT_EQ(mNotifyInSubscribing, 0u);
  ASSERT_TRUE(until([&] { return !relayedSince(0, "NOTIFY ").empty(); }));
  const std::vector<std::string> notes = relayedSince(0, "NOTIFY ");
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(header(notes[0], "Subscription-State"), "terminated;reason=timeout");
  EXPECT_EQ(bare(header(notes[0], "Contact")), "sip:192.0.2.10:5070");
  EXPECT_EQ(bare(header(ok[0], "Contact")), "sip:192.0.2.10:5070");
  const std::string doc = body(notes[0]);
  EXPECT_NE(doc.find("version=\"0\" state=\"full\""), std::string::npos) << doc;
  EXPECT_NE(doc.find("<registration aor=\"sip:bob@biloxi.example.com\""), std::string::npos);
  EXPECT_NE(doc.find("state=\"active\""), std::string::npos) << doc;
  EXPECT_NE(doc.find("<uri>sip:bob@192.0.2.4:5060</uri>"), std::string::npos) << doc;
  ASSERT_NE(ctx(), nullptr);
  EXPECT_EQ(ctx()->mSubsCnt, 1u);
  ASSERT_EQ(push(answer(notes[0], 200)), sipRtn_OK);
  ASSERT_TRUE(until([&] { return ctx() == nullptr; }));
  const qalmsubstest::SubsEvt &last = qalmsubstest::gSubsEvts.back();
  EXPECT_EQ(last.mSubsId, mSubsIds[0]);
  EXPECT_EQ(last.mEvt.evtId, sipSubsEvtId_Terminated);
  EXPECT_EQ(last.mEvt.evtInfo.subsTerminated.rsn, sipSubsUnsubsRsn_Subscriber);
  EXPECT_EQ(relayedSince(0, "NOTIFY ").size(), 1u);
}

// RFC 3680: a subscription's documents are numbered 0, 1, 2 ... by the NOTIFYs sent on it,
// whatever made them (its start, a registration change, a refresh, its end); another
// subscription to the same identity counts on its own. Each number is kept in the context and
// replicated, so the mate after a switch-over goes on from it.
TEST_F(QalmSubsEvtTest, EachNotifyOfASubscriptionCarriesTheNextVersion) {
  const uint64_t reg = boundToItsRegistration();
  ASSERT_NE(reg, 0u);
  auto version = [](const std::string &notify) {
    const std::string doc = body(notify);
    const size_t at = doc.find("<reginfo ");
    const size_t v = at == std::string::npos ? at : doc.find(" version=\"", at);
    if (v == std::string::npos) return std::string("none");
    return doc.substr(v + 10, doc.find('"', v + 10) - (v + 10));
  };
  // The NOTIFYs of one dialog since the mark, answered 200 so the next may follow.
  auto notifies = [&](size_t from, const std::string &callId) {
    std::vector<std::string> v;
    for (const std::string &n : relayedSince(from, "NOTIFY "))
      if (header(n, "Call-ID") == callId) v.push_back(n);
    for (const std::string &n : v) push(answer(n, 200));
    return v;
  };
  std::vector<std::string> got;
  ASSERT_EQ(push(subscribe(kAor, "ver1", 1, pai())), sipRtn_OK);
  const std::string tag = toTag(relayedSince(0, "SIP/2.0 200").at(0));
  ASSERT_TRUE(until([&] { return !relayedSince(0, "NOTIFY ").empty(); }));
  for (const std::string &n : notifies(0, "ver1")) got.push_back(version(n));
  ASSERT_EQ(mSubsIds.size(), 1u);
  BcmScscfSubs *s = qalmSubsFindSubs(ctx(), mSubsIds[0]);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->mVersion, 1u);

  // A second watcher starts at 0 and does not move the first one's count.
  size_t from = gRelayed.size();
  ASSERT_EQ(push(subscribe(kAor, "ver2", 1, pai())), sipRtn_OK);
  ASSERT_TRUE(until([&] { return !relayedSince(from, "NOTIFY ").empty(); }));
  const std::vector<std::string> other = notifies(from, "ver2");
  ASSERT_EQ(other.size(), 1u);
  EXPECT_EQ(version(other[0]), "0");

  // A registration change: each watcher its own next number; both counts replicated.
  from = gRelayed.size();
  {
    qtest::LogCapture log;
    regChange(reg);
    EXPECT_GE(log.count("SubsCtxMgr->mSync("), 2u) << log.text();
  }
  for (const std::string &n : notifies(from, "ver1")) got.push_back(version(n));
  const std::vector<std::string> otherChange = notifies(from, "ver2");
  ASSERT_EQ(otherChange.size(), 1u);
  EXPECT_EQ(version(otherChange[0]), "1");

  // A refresh, then the end by unsubscribing.
  from = gRelayed.size();
  ASSERT_EQ(push(subscribe(kAor, "ver1", 2, pai(), tag)), sipRtn_OK);
  ASSERT_TRUE(until([&] { return !relayedSince(from, "NOTIFY ").empty(); }));
  for (const std::string &n : notifies(from, "ver1")) got.push_back(version(n));
  from = gRelayed.size();
  ASSERT_EQ(push(subscribe(kAor, "ver1", 3, pai(), tag, 0)), sipRtn_OK);
  const std::vector<std::string> last = relayedSince(from, "NOTIFY ");
  ASSERT_EQ(last.size(), 1u);
  EXPECT_EQ(header(last[0], "Subscription-State"), "terminated;reason=deactivated");
  got.push_back(version(last[0]));
  EXPECT_EQ(got, (std::vector<std::string>{"0", "1", "2", "3"}));
}

TEST_F(QalmSubsEvtTest, AnExpiredSubscriptionGetsTheFinalNotifyWithReasonTimeout) {
  ASSERT_NE(bind(kAor, "<sip:bob@192.0.2.4:5060>", "sip:bob@192.0.2.4:5060"), nullptr);
  ASSERT_EQ(push(subscribe(kAor, "exp1", 1, pai(), "", 90)), sipRtn_OK);
  ASSERT_TRUE(until([&] { return !relayedSince(0, "NOTIFY ").empty(); }));
  push(answer(relayedSince(0, "NOTIFY ")[0], 200));
  const size_t from = gRelayed.size();
  // The manager's shortest subscription: 90 s.
  const bool got = until([&] { return !relayedSince(from, "NOTIFY ").empty(); }, 95000);
  ASSERT_TRUE(got);
  EXPECT_EQ(header(relayedSince(from, "NOTIFY ")[0], "Subscription-State"),
            "terminated;reason=timeout");
  bool expired = false;
  for (const auto &e : qalmsubstest::gSubsEvts)
    expired |= e.mEvt.evtId == sipSubsEvtId_RefreshSubsExpired;
  EXPECT_TRUE(expired);
}

// No refusal of a SUBSCRIBE is charged, whatever refuses it: no limit counts SUBSCRIBEs, so a
// record for each would let one sender choose the charging function's rate. A flood of each
// kind (new SUBSCRIBEs, then a retransmission of the last) writes none; an accepted one writes
// its record.
TEST_F(QalmSubsEvtTest, RefusedSubscribesAreAnsweredAndNoneIsCharged) {
  const char *const carol = "sip:carol@biloxi.example.com";
  struct Case {
    const char *name;
    std::string aor;  // the identity watched
    std::string event;
    std::string extra;
    bool window;  // the take-over window open: bindings not yet all known
    unsigned code;
  };
  const Case cases[] = {
      // The manager's package test is a substring test: "g" reaches the callback.
      {"package g", kAor, "g", pai(), false, 489},
      {"no asserted identity", kAor, "reg", "", false, 403},
      {"identity without binding", carol, "reg", pai(carol), false, 404},
      {"another user's identity", kAor, "reg", pai(carol), false, 403},
      // Whether another user is registered is not told either.
      {"another user's identity without binding", carol, "reg", pai(), false, 403},
      {"identity without binding, the window open", carol, "reg", pai(carol), true, 503},
  };
  ASSERT_NE(bind(kAor, "<sip:bob@192.0.2.4:5060>", "sip:bob@192.0.2.4:5060"), nullptr);
  mUror->mRetryAfter = 120;
  int n = 0;
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    qalmHaWindowResetForTest();
    if (k.window) qalmHaWindowOpenForTest(qalmsubstest::kClust);
    const size_t from = gRelayed.size();
    std::string req;
    for (int i = 0; i < 3; i++) {
      req = subscribe(k.aor, "ref" + std::to_string(n++), 1, k.extra, "", 600, k.event);
      ASSERT_EQ(push(req), sipRtn_OK);
    }
    // The last one's retransmission (its answer lost) is refused again.
    ASSERT_EQ(push(req), sipRtn_OK);
    const std::vector<std::string> refused =
        relayedSince(from, "SIP/2.0 " + std::to_string(k.code));
    EXPECT_EQ(refused.size(), 4u);
    if (k.code == 503 && !refused.empty()) {
      EXPECT_NE(header(refused[0], "Retry-After"), "");
    }
    EXPECT_TRUE(relayedSince(from, "SIP/2.0 200").empty());
    EXPECT_FALSE(until([&] { return !vara.mRecords.empty(); }, 300));
    // No context is left behind, not even the one the refused subscription was saved in.
    EXPECT_EQ(ctx(), nullptr);
    EXPECT_EQ(qalmSubsFindCTX("sip:carol@biloxi.example.com", qalmsubstest::kClust), nullptr);
  }
  qalmHaWindowResetForTest();
  run(100);
  EXPECT_TRUE(relayedSince(0, "NOTIFY ").empty());
  // The charging stand-in hears an accepted one.
  ASSERT_EQ(push(subscribe(kAor, "ref-ok", 1, pai())), sipRtn_OK);
  EXPECT_EQ(relayedSince(0, "SIP/2.0 200").size(), 1u);
  EXPECT_TRUE(records(1));
}

// The identity watched is the Request-URI's, not the subscriber's: bob watching another of his
// identities (same implicit set) gets 200 and a NOTIFY with that identity's state.
TEST_F(QalmSubsEvtTest, AUserWatchesAnotherOfItsIdentitiesByTheRequestUri) {
  const std::string alt = "sip:bob.alt@biloxi.example.com";
  SipRegBindCtx *b = bind(kAor, "<sip:bob@192.0.2.4:5060>", "sip:bob@192.0.2.4:5060",
                          sipRegBindState_Registered, 3600, {kAor, alt});
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(sipRegInsertAorHash(b->bindId, alt.c_str(), qalmsubstest::kClust), uTrue);
  BcmSRegCTX *reg = regCtx(b);
  ASSERT_NE(reg, nullptr);
  reg->mIRS = b->assocUriList;
  ASSERT_EQ(push(subscribe(alt, "alt1", 1, pai())), sipRtn_OK);
  EXPECT_EQ(relayedSince(0, "SIP/2.0 200").size(), 1u);
  ASSERT_TRUE(until([&] { return !relayedSince(0, "NOTIFY ").empty(); }));
  const std::string doc = body(relayedSince(0, "NOTIFY ")[0]);
  EXPECT_NE(doc.find("<registration aor=\"" + alt + "\""), std::string::npos) << doc;
  BcmSSubsCTX *c = qalmSubsFindCTX(alt.c_str(), qalmsubstest::kClust);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->mSubsCnt, 1u);
  EXPECT_EQ(ctx(), nullptr);  // none for the subscriber's own identity
}

// A limit reached is no fault of the notifier's: 403 naming it, and no transaction kept, so
// that the same SUBSCRIBE again is taken as new and refused again rather than absorbed; its
// retransmissions are charged once, with the first answer.
TEST_F(QalmSubsEvtTest, TheSixthWatcherOfAnIdentityIsRefused403NamingTheLimit) {
  ASSERT_NE(bind(kAor, "<sip:bob@192.0.2.4:5060>", "sip:bob@192.0.2.4:5060"), nullptr);
  for (int i = 0; i < 6; i++)
    ASSERT_EQ(push(subscribe(kAor, "six" + std::to_string(i), 1, pai())), sipRtn_OK);
  EXPECT_EQ(relayedSince(0, "SIP/2.0 200").size(), 5u);
  const std::vector<std::string> limit = relayedSince(0, "SIP/2.0 403");
  ASSERT_EQ(limit.size(), 1u);
  EXPECT_EQ(limit[0].substr(0, limit[0].find("\r\n")),
            "SIP/2.0 403 Subscription Limit Reached (5 per user)");
  EXPECT_TRUE(relayedSince(0, "SIP/2.0 5").empty());
  ASSERT_NE(ctx(), nullptr);
  EXPECT_EQ(ctx()->mSubsCnt, 5u);
  // The 5 subscriptions are charged; the refusal at the limit (the intake's) is not.
  ASSERT_TRUE(records(5));
  unsigned refused = 0;
  for (const auto &r : vara.mRecords) refused += r.sipResponse() == 403u ? 1 : 0;
  EXPECT_EQ(refused, 0u);
  const size_t heard = mSubsIds.size();
  for (int again = 0; again < 2; again++)
    ASSERT_EQ(push(subscribe(kAor, "six5", 1, pai())), sipRtn_OK);
  EXPECT_EQ(mSubsIds.size(), heard + 2);
  EXPECT_EQ(relayedSince(0, "SIP/2.0 403").size(), 3u);
  // Nor is a new SUBSCRIBE past the limit, nor any retransmission.
  ASSERT_EQ(push(subscribe(kAor, "six6", 1, pai())), sipRtn_OK);
  EXPECT_EQ(relayedSince(0, "SIP/2.0 403").size(), 4u);
  EXPECT_FALSE(until([&] { return vara.mRecords.size() > 5; }, 500));
}

// A table of subscriptions past its room, whichever request asks for a new subscription.
class QalmSubsFullTest : public QalmSubsEvtTest {
 protected:
  struct Step {
    const char *mName;
    std::string mText;
    int mStatus;  // the final answer relayed
  };
  void SetUp() override {
    QalmSubsEvtTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // The stack's and the application's refusal interval.
    ASSERT_EQ(sipTrsSetMaxTrs(sip, 0, 120), sipRtn_OK);
    mUror->mRetryAfter = 120;
    for (int i = 0; i < 5; i++)
      ASSERT_NE(bind(user(i), "<sip:u@192.0.2.4:5060>", "sip:u@192.0.2.4:5060"), nullptr) << i;
  }
  static std::string user(int i) { return "sip:u" + std::to_string(i) + "@biloxi.example.com"; }
  // The one final answer relayed since from (0 and the texts when not one).
  static std::string finalSince(size_t from) {
    std::vector<std::string> v;
    for (const std::string &r : relayedSince(from, "SIP/2.0 "))
      if (r.compare(0, 11, "SIP/2.0 100") != 0) v.push_back(r);
    return v.size() == 1 ? v[0] : std::string();
  }
  static int status(const std::string &rsp) {
    return rsp.size() < 12 ? 0 : std::stoi(rsp.substr(8, 3));
  }
  // A SUBSCRIBE that must be answered 200: the dialog's tag.
  std::string subscribed(const std::string &text) {
    const size_t from = gRelayed.size();
    EXPECT_EQ(push(text), sipRtn_OK);
    const std::string ok = finalSince(from);
    EXPECT_EQ(status(ok), 200) << text;
    return toTag(ok);
  }
  // Each step's answer; every 503 carries the stack's Retry-After, every 200 none.
  void runSteps(const std::vector<Step> &steps) {
    for (const Step &s : steps) {
      SCOPED_TRACE(s.mName);
      const size_t from = gRelayed.size();
      ASSERT_EQ(push(s.mText), sipRtn_OK);
      const std::string rsp = finalSince(from);
      EXPECT_EQ(status(rsp), s.mStatus) << rsp;
      EXPECT_EQ(header(rsp, "Retry-After"), s.mStatus == 503 ? "120" : "-") << rsp;
    }
  }
  size_t subsOf(int i) {
    BcmSSubsCTX *c = qalmSubsFindCTX(user(i).c_str(), qalmsubstest::kClust);
    return c == nullptr ? 0 : c->mSubsCnt;
  }
};

// A full subscription table is overload, not a fault (RFC 3261 21.5.4): every request that
// would take a subscription from it is refused 503 with the stack's Retry-After (as a full
// transaction table refuses): a new dialog's SUBSCRIBE, and a SUBSCRIBE of another Event id in
// a dialog that holds one or two (RFC 6665 4.5.2), each with its retransmission; one line for
// the outage, not the dialog layer's or the manager's lines for each. A refresh takes nothing
// and is served. The dialogs refused in keep their subscriptions, and once one ends the same
// request is served.
TEST_F(QalmSubsFullTest, EveryRequestForANewSubscriptionIsRefused503WhileTheTableIsFull) {
  const std::string single = subscribed(subscribe(user(0), "single", 1, pai(user(0))));
  const std::string multi =
      subscribed(subscribe(user(1), "multi", 1, pai(user(1)), "", 600, "reg;id=a"));
  subscribed(subscribe(user(1), "multi", 2, pai(user(1)), multi, 600, "reg;id=b"));
  // 13 more fill the 16, 5 to one user at most (its limit).
  std::string ending;
  for (int i = 0; i < 13; i++) {
    const int u = 2 + i % 3;
    const std::string tag =
        subscribed(subscribe(user(u), "fill" + std::to_string(i), 1, pai(user(u))));
    if (i == 0) ending = tag;
  }
  ASSERT_FALSE(HasFailure());
  const size_t from = gRelayed.size();
  qtest::LogCapture log;
  runSteps({
      {"a new dialog", subscribe(user(0), "over", 1, pai(user(0))), 503},
      {"its retransmission", subscribe(user(0), "over", 1, pai(user(0))), 503},
      {"another Event id in a dialog of one subscription",
       subscribe(user(0), "single", 2, pai(user(0)), single, 600, "reg;id=x"), 503},
      {"its retransmission", subscribe(user(0), "single", 2, pai(user(0)), single, 600, "reg;id=x"),
       503},
      {"another Event id in a dialog of two",
       subscribe(user(1), "multi", 3, pai(user(1)), multi, 600, "reg;id=c"), 503},
      {"the refresh of a dialog's one subscription",
       subscribe(user(0), "single", 3, pai(user(0)), single), 200},
      {"the refresh of each of a dialog's two",
       subscribe(user(1), "multi", 4, pai(user(1)), multi, 600, "reg;id=a"), 200},
      {"", subscribe(user(1), "multi", 5, pai(user(1)), multi, 600, "reg;id=b"), 200},
  });
  EXPECT_TRUE(relayedSince(from, "SIP/2.0 500").empty());
  EXPECT_EQ(log.count("SUBSCRIBE: refused 503, the subscription table of cluster(1) full"), 1u)
      << log.text();
  for (const char *noLine : {"usage check fail", "FAIL SUBS_SHM_UID->mPreSet", "FAIL sipSubsGetCtx",
                             "FAIL sipSubsDetermineSubsId"})
    EXPECT_FALSE(log.has(noLine)) << noLine;
  EXPECT_EQ(subsOf(0), 1u);
  EXPECT_EQ(subsOf(1), 2u);

  // One subscription ends (an unsubscription and its final NOTIFY answered): there is room.
  const size_t before = gRelayed.size();
  ASSERT_EQ(push(subscribe(user(2), "fill0", 2, pai(user(2)), ending, 0)), sipRtn_OK);
  const std::vector<std::string> last = relayedSince(before, "NOTIFY ");
  ASSERT_EQ(last.size(), 1u);
  ASSERT_EQ(push(answer(last[0], 200)), sipRtn_OK);
  ASSERT_TRUE(until([&] { return subsOf(2) == 4; }));
  runSteps({{"another Event id in a dialog of two, with room",
             subscribe(user(1), "multi", 6, pai(user(1)), multi, 600, "reg;id=c"), 200}});
  EXPECT_EQ(subsOf(1), 3u);
}

// A dialog holds three subscriptions at most (RFC 6665 4.5.2 lets one dialog hold several): a
// SUBSCRIBE of a fourth Event id is the subscriber's limit, not a fault of the notifier's, so it
// is refused 403 naming the limit, without Retry-After (no retry mends it), as a user's limit
// is; whatever the table's room (full, the limit is still the answer), each retransmission
// refused again (the refusal keeps no transaction), not charged, and the dialog's three
// subscriptions are served as before. Once one of them ends, another Event id takes its place.
// The paths that take a subscription besides: a new dialog, a second and a third Event id.
TEST_F(QalmSubsFullTest, AFourthEventIdInOneDialogIsRefused403NamingTheLimit) {
  const std::string dlg = subscribed(subscribe(user(0), "three", 1, pai(user(0))));
  ASSERT_FALSE(HasFailure());
  const size_t from = gRelayed.size();
  const size_t charged = vara.mRecords.size();
  qtest::LogCapture log;
  const auto event = [&](uint32_t cseq, const char *id, uint32_t expires = 600) {
    return subscribe(user(0), "three", cseq, pai(user(0)), dlg, expires, id);
  };
  runSteps({
      {"a second Event id", event(2, "reg;id=a"), 200},
      {"a third", event(3, "reg;id=b"), 200},
      {"a fourth", event(4, "reg;id=c"), 403},
      {"its retransmission", event(4, "reg;id=c"), 403},
      {"a fifth", event(5, "reg;id=d"), 403},
      {"the refresh of the first", event(6, "reg"), 200},
      {"of the second", event(7, "reg;id=a"), 200},
      {"of the third", event(8, "reg;id=b"), 200},
  });
  const std::vector<std::string> limit = relayedSince(from, "SIP/2.0 403");
  ASSERT_EQ(limit.size(), 3u);
  for (const std::string &r : limit)
    EXPECT_EQ(r.substr(0, r.find("\r\n")), "SIP/2.0 403 Subscription Limit Reached (3 per dialog)");
  EXPECT_TRUE(relayedSince(from, "SIP/2.0 5").empty());
  for (const char *noLine : {"no resource for multi-subscription", "FAIL sipSubsDetermineSubsId",
                             "FAIL sipSubsGetCtx",
                             "FAIL sipSubsFindCtx(method:sipMethod_SUBSCRIBE"})
    EXPECT_FALSE(log.has(noLine)) << noLine << "\n" << log.text();
  EXPECT_EQ(subsOf(0), 3u);
  // The third ends (an unsubscription and its final NOTIFY answered): the fourth takes its place.
  const size_t before = gRelayed.size();
  ASSERT_EQ(push(event(9, "reg;id=b", 0)), sipRtn_OK);
  const std::vector<std::string> last = relayedSince(before, "NOTIFY ");
  ASSERT_EQ(last.size(), 1u);
  ASSERT_EQ(push(answer(last[0], 200)), sipRtn_OK);
  ASSERT_TRUE(until([&] { return subsOf(0) == 2; }));
  runSteps({{"a fourth once the third ended", event(10, "reg;id=c"), 200},
            {"a fifth", event(11, "reg;id=d"), 403}});
  // The table full (13 more fill the 16): the dialog's limit is still the answer.
  for (int i = 0; i < 13; i++) {
    const int u = 1 + i % 4;
    subscribed(subscribe(user(u), "fill" + std::to_string(i), 1, pai(user(u))));
  }
  ASSERT_FALSE(HasFailure());
  runSteps({{"a fifth while the table is full", event(12, "reg;id=d"), 403}});
  // The refusals are the intake's: only the 200s (and the unsubscription) are charged.
  ASSERT_TRUE(records(charged + 5 + 1 + 1 + 13));
  for (size_t i = charged; i < vara.mRecords.size(); i++)
    EXPECT_NE(vara.mRecords[i].sipResponse(), 403u);
}

// The application's contexts (one for each identity watched) may fill before the stack's
// subscriptions: a SUBSCRIBE for an identity not yet watched is refused as the stack's full
// table refuses, 503 with its Retry-After and one line an outage, not 500 with lines for each;
// identities already watched take more subscriptions, in a dialog of their own or in one they
// hold, and refresh them.
class QalmSubsCtxFullTest : public QalmSubsFullTest {
 protected:
  QalmSubsCtxFullTest() { mAppSubsMax = 4; }
};

TEST_F(QalmSubsCtxFullTest, ASubscribeForAnIdentityNotYetWatchedIsRefused503) {
  // The store's buckets hold a few more than asked for; the stack's 16 are far from full.
  const int room = static_cast<int>(qalmsubs::subsMgr()->mGetMaxEleNum());
  ASSERT_LT(room, 12);
  for (int i = 5; i <= room; i++)
    ASSERT_NE(bind(user(i), "<sip:u@192.0.2.4:5060>", "sip:u@192.0.2.4:5060"), nullptr) << i;
  std::vector<std::string> tags;
  for (int i = 0; i < room; i++)
    tags.push_back(subscribed(subscribe(user(i), "watch" + std::to_string(i), 1, pai(user(i)))));
  ASSERT_FALSE(HasFailure());
  const size_t from = gRelayed.size();
  const size_t charged = vara.mRecords.size();
  qtest::LogCapture log;
  runSteps({
      {"an identity not yet watched", subscribe(user(room), "new", 1, pai(user(room))), 503},
      {"its retransmission", subscribe(user(room), "new", 1, pai(user(room))), 503},
      {"a new dialog for an identity watched", subscribe(user(0), "more", 1, pai(user(0))), 200},
      {"another Event id in a dialog it holds",
       subscribe(user(0), "watch0", 2, pai(user(0)), tags[0], 600, "reg;id=x"), 200},
      {"a refresh", subscribe(user(1), "watch1", 2, pai(user(1)), tags[1]), 200},
  });
  EXPECT_TRUE(relayedSince(from, "SIP/2.0 500").empty());
  EXPECT_EQ(log.count("SUBSCRIBE: refused 503, the subscription contexts of cluster(1) full"), 1u)
      << log.text();
  EXPECT_FALSE(log.has("Cannot assign SubsCTX"));
  EXPECT_EQ(subsOf(0), 3u);
  EXPECT_EQ(subsOf(room), 0u);
  // The refusals are the intake's: not charged.
  ASSERT_TRUE(records(charged + 3));
  for (size_t i = charged; i < vara.mRecords.size(); i++)
    EXPECT_NE(vara.mRecords[i].sipResponse(), 503u);
}

// The overload control on, its REGISTER limit set, in one second of the clock no other test
// uses; the manager asks QALM's gate before a refresh is applied, as at start-up.
int subsGapSec = 8000;
int subsGapUsec = 0;  // moved only where a timer must run within the second
int subsGapTimeOfDay(timeval *tv) {
  tv->tv_sec = subsGapSec;
  tv->tv_usec = subsGapUsec;
  return 0;
}

class QalmSubsGapTest : public QalmSubsFullTest {
 protected:
  void SetUp() override {
    QalmSubsFullTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_NO_FATAL_FAILURE(gap.install(0));
    static const BkClockSource clock = {subsGapTimeOfDay, nullptr};
    bkClockSetSource(&clock);
    ASSERT_EQ(sipSubsSetRefreshGate(qalmSubsRefreshGate), sipRtn_OK);
  }
  void TearDown() override {
    bkClockSetSource(nullptr);
    subsGapUsec = 0;
    gap.off();
    QalmSubsFullTest::TearDown();
  }
  uint32_t expiresOf(SipSubsId id) {
    SipSubsInfo info;
    memset(&info, 0, sizeof(info));
    return sipSubsGetInfo(id, &info) == sipRtn_OK ? info.mExpires : 0;
  }
  static constexpr const char *kWatcher = "sip:watcher@198.51.100.1:5060";
  // A SUBSCRIBE of user(who) by that user from a device of that Contact URI.
  static std::string from(const std::string &contact, const std::string &callId, uint32_t cseq = 1,
                          const std::string &toTag = "", uint32_t expires = 600, int who = 0) {
    std::string t = subscribe(user(who), callId, cseq, pai(user(who)), toTag, expires);
    const std::string was = std::string("Contact: <") + kWatcher + ">";
    return t.replace(t.find(was), was.size(), "Contact: <" + contact + ">");
  }
  // A new subscription of user(who) served, then ended at once (its unsubscription not counted,
  // its final NOTIFY answered): its share's pass spent, no subscription held.
  void servedAndEnded(const std::string &contact, const std::string &callId, int who = 0) {
    const std::string tag = subscribed(from(contact, callId, 1, "", 600, who));
    const size_t before = gRelayed.size();
    runSteps({{"its unsubscription", from(contact, callId, 2, tag, 0, who), 200}});
    const std::vector<std::string> notify = relayedSince(before, "NOTIFY ");
    ASSERT_EQ(notify.size(), 1u) << callId;
    ASSERT_EQ(push(answer(notify[0], 200)), sipRtn_OK);
    ASSERT_TRUE(until([&] { return subsOf(who) == 0; })) << callId;
  }
  qtest::OvldGap gap;
};

// Each SUBSCRIBE the notifier serves (a new subscription, a fetch, a refresh) holds its 200's
// transaction 32 s and a NOTIFY's, as a REGISTER does: one subscriber's new subscriptions and
// fetches of a state take at most their share a second (here the 5 subscriptions an identity may
// hold, above an eighth of the REGISTER limit), and so do the refreshes of each subscription;
// past it each is refused 503 with Retry-After, let go (its retransmission refused again), not
// charged, a refresh refused leaving the subscription's duration as it was. What the count does
// not take: another identity's, a refusal of the intake (which spends no one's count), an
// unsubscription (it ends what was counted). The next second a new refresh is served, a
// retransmission of one refused is not.
TEST_F(QalmSubsGapTest, OneSubscribersSubscribesToAStatePastTheirShareAreRefused503) {
  gap.bcm().mRPS = 16;  // an eighth is 2: the share is the 5
  const std::string dlg = subscribed(subscribe(user(0), "gap0", 1, pai(user(0))));
  ASSERT_FALSE(HasFailure());
  ASSERT_EQ(mSubsIds.size(), 1u);
  EXPECT_EQ(expiresOf(mSubsIds[0]), 600u);
  const auto refresh = [&](uint32_t cseq, uint32_t expires = 1200) {
    return subscribe(user(0), "gap0", cseq, pai(user(0)), dlg, expires);
  };
  const auto fetch = [&](int n) {
    return subscribe(user(0), "gapf" + std::to_string(n), 1, pai(user(0)), "", 0);
  };
  // Three more subscriptions, each ended at once (its unsubscription not counted, its final
  // NOTIFY answered), and a fetch: the subscriber's share spent, the 5 subscriptions the identity
  // may hold not.
  for (int n = 1; n < 4; n++) {
    const std::string id = "gapn" + std::to_string(n);
    const std::string tag = subscribed(subscribe(user(0), id, 1, pai(user(0))));
    const size_t before = gRelayed.size();
    runSteps({{"its unsubscription", subscribe(user(0), id, 2, pai(user(0)), tag, 0), 200}});
    const std::vector<std::string> notify = relayedSince(before, "NOTIFY ");
    ASSERT_EQ(notify.size(), 1u) << n;
    ASSERT_EQ(push(answer(notify[0], 200)), sipRtn_OK);
    ASSERT_TRUE(until([&] { return subsOf(0) == 1; })) << n;
  }
  runSteps({{"a fetch of the same state", fetch(1), 200}});
  const size_t from = gRelayed.size();
  const size_t charged = vara.mRecords.size();
  std::vector<Step> steps;
  steps.push_back({"a new subscription past the share", subscribe(user(0), "gap1", 1, pai(user(0))),
                   503});
  steps.push_back({"a fetch past it", fetch(5), 503});
  for (uint32_t c = 2; c < 7; c++) steps.push_back({"a refresh, its own share", refresh(c, 600), 200});
  steps.push_back({"a refresh past its share", refresh(7), 503});
  steps.push_back({"its retransmission", refresh(7), 503});
  steps.push_back({"another identity's", subscribe(user(1), "gap2", 1, pai(user(1))), 200});
  steps.push_back({"a refusal of the intake", subscribe(user(2), "gap3", 1, pai(user(1))), 403});
  for (int i = 0; i < 5; i++)
    steps.push_back({"the share the refusal left",
                     subscribe(user(2), "gapl" + std::to_string(i), 1, pai(user(2))), 200});
  runSteps(steps);
  EXPECT_EQ(expiresOf(mSubsIds[0]), 600u);
  EXPECT_EQ(subsOf(0), 2u);
  EXPECT_TRUE(relayedSince(from, "SIP/2.0 500").empty());
  // Only the 200s are charged.
  ASSERT_TRUE(records(charged + 11));
  run(200);
  for (size_t i = charged; i < vara.mRecords.size(); i++)
    EXPECT_EQ(vara.mRecords[i].sipResponse(), 200u) << i;
  // The next second has room: the retransmissions of those refused are refused again, as
  // their first copies were, without spending it; a new refresh is served.
  subsGapSec++;
  runSteps({{"the refused refresh's retransmission the next second", refresh(7), 503},
            {"the refused subscription's", subscribe(user(0), "gap1", 1, pai(user(0))), 503},
            {"the refresh the next second", refresh(8), 200}});
  EXPECT_EQ(expiresOf(mSubsIds[0]), 1200u);
  std::vector<Step> more;
  for (uint32_t c = 9; c < 13; c++) more.push_back({"the share's rest", refresh(c), 200});
  more.push_back({"an unsubscription past the share", refresh(13, 0), 200});
  runSteps(more);
}

// One subscriber's flood of refreshes spends no other subscriber's: a second device (or the
// P-CSCF) watching the same identity refreshes its own subscription in the second the first
// flooded past its share. Refused 503 second after second for as long as the flood lasts, its
// subscription would lapse for another client's doing.
TEST_F(QalmSubsGapTest, OneSubscribersRefreshFloodDoesNotRefuseAnothersRefresh) {
  gap.bcm().mRPS = 16;  // an eighth is 2: the share is the 5
  subsGapSec += 10;  // a second no other test spent
  const std::string a = subscribed(subscribe(user(0), "devA", 1, pai(user(0))));
  const std::string b = subscribed(subscribe(user(0), "devB", 1, pai(user(0))));
  ASSERT_FALSE(HasFailure());
  subsGapSec++;
  std::vector<Step> flood;
  for (uint32_t c = 2; c < 7; c++)
    flood.push_back({"device A's refresh", subscribe(user(0), "devA", c, pai(user(0)), a), 200});
  flood.push_back({"device A past its share", subscribe(user(0), "devA", 7, pai(user(0)), a), 503});
  runSteps(flood);
  runSteps({{"device B's one refresh", subscribe(user(0), "devB", 2, pai(user(0)), b), 200}});
}

// One client's new subscriptions (or a sender asserting the user's identity, which this node
// takes as given) spend no share of another device of the same user: its new subscription, as
// it boots, is served in the second the other flooded past its share, else it never hears of a
// network-initiated de-registration for as long as the flood lasts. Each device subscribes from
// the contact it registered.
TEST_F(QalmSubsGapTest, OneClientsSubscribeFloodDoesNotRefuseAnotherDevicesNewSubscription) {
  gap.bcm().mRPS = 16;  // an eighth is 2: the share is the 5
  subsGapSec += 20;  // a second no other test spent
  ASSERT_NE(bind(user(0), "<sip:c@192.0.2.5:5060>", "sip:c@192.0.2.5:5060"), nullptr);
  const std::string devA = "sip:u@192.0.2.4:5060";
  for (int n = 0; n < 5; n++)
    ASSERT_NO_FATAL_FAILURE(servedAndEnded(devA, "devA" + std::to_string(n)));
  runSteps({{"its next past the share", from(devA, "devA5"), 503}});
  runSteps({{"another device's new subscription", from("sip:c@192.0.2.5:5060", "devC"), 200}});
}

// Which share a new subscription spends: the device's whose bound contact its Contact gives
// (compared as the registrar keys contacts), else the subscriber's. A device past its share is
// refused whatever else its SUBSCRIBE changes (a new Call-ID, the URI's parameters); other
// devices and the subscriber's own share are not; a client giving contacts no binding holds
// shares one share however many it makes up, and spends no device's.
TEST_F(QalmSubsGapTest, ANewSubscriptionSpendsTheShareOfTheDeviceItsContactShows) {
  gap.bcm().mRPS = 16;  // an eighth is 2: the share is the 5
  subsGapSec += 30;  // a second no other test spent
  ASSERT_NE(bind(user(0), "<sip:c@192.0.2.5:5060>", "sip:c@192.0.2.5:5060"), nullptr);
  const std::string devA = "sip:u@192.0.2.4:5060";
  const std::string devC = "sip:c@192.0.2.5:5060";
  for (int n = 0; n < 5; n++)
    ASSERT_NO_FATAL_FAILURE(servedAndEnded(devA, "kA" + std::to_string(n)));
  runSteps({{"device A again", from(devA, "kA5"), 503},
            {"device A, the Contact with a parameter", from(devA + ";transport=udp", "kA6"), 503}});
  ASSERT_NO_FATAL_FAILURE(servedAndEnded(devC, "kC0"));
  // Contacts no binding holds, each new: one share among them.
  for (int n = 0; n < 5; n++)
    ASSERT_NO_FATAL_FAILURE(servedAndEnded("sip:x" + std::to_string(n) + "@203.0.113.9:5060",
                                           "kX" + std::to_string(n)));
  runSteps({{"another contact no binding holds", from("sip:x9@203.0.113.9:5060", "kX9"), 503},
            {"another port of a bound host", from("sip:c@192.0.2.5:5070", "kX10"), 503}});
  ASSERT_NO_FATAL_FAILURE(servedAndEnded(devC, "kC1"));
}

// The share bounds the subscriptions served, as a REGISTER's bounds the REGISTERs accepted: a new
// SUBSCRIBE refused once it was counted (its 200 could not be made: answered 500) gives its
// share's pass back, the count of all kept spent; one refused by the intake (403 a subscriber
// that may not watch the identity, 404 no binding) spends neither count; one served (a
// subscription, ended at once, or a fetch) keeps its pass. Each row, in a second of its own,
// sends its kind under one identity's share, then a new subscription of that identity.
TEST_F(QalmSubsGapTest, ANewSubscribeNotServedGivesBackItsSharesPass) {
  gap.bcm().mRPS = 16;  // an eighth is 2: the share is the 5; all of them 32 a second
  enum Kind { kForbidden, kNoBinding, kNotMade, kServed, kFetch };
  struct Row {
    const char *mName;
    Kind mKind;
    int mWho;    // the identity watched
    int mSent;   // of the kind, in the second
    int mAnswer;  // what each gets
    int mNext;   // the answer to a new subscription of the same identity after them
  };
  const Row rows[] = {
      {"403 by the authorization check", kForbidden, 2, 32, 403, 200},
      {"404 without a binding", kNoBinding, 6, 32, 404, 200},
      {"500: its 200 could not be made", kNotMade, 3, 5, 500, 200},
      {"200, a subscription ended at once", kServed, 4, 5, 200, 503},
      {"200, a fetch", kFetch, 1, 5, 200, 503},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.mName);
    subsGapSec += 10;  // a second no other row or test spent
    subsGapUsec = 0;
    const std::string id = std::string("gb") + std::to_string(r.mKind) + "-";
    if (r.mKind == kNotMade) mUror->mMyIP4URI[0] = '\0';  // no local target for the dialog
    for (int n = 0; n < r.mSent; n++) {
      const std::string cid = id + std::to_string(n);
      if (r.mKind == kServed) {
        ASSERT_NO_FATAL_FAILURE(servedAndEnded(kWatcher, cid, r.mWho));
        continue;
      }
      const std::string pa = pai(user(r.mKind == kForbidden ? r.mWho - 1 : r.mWho));
      const uint32_t expires = r.mKind == kFetch ? 0 : 600;
      const size_t from = gRelayed.size();
      ASSERT_EQ(push(subscribe(user(r.mWho), cid, 1, pa, "", expires)), sipRtn_OK);
      ASSERT_EQ(status(finalSince(from)), r.mAnswer) << n;
      if (r.mKind != kFetch) continue;
      // The fetch's one NOTIFY, once its wait is over, answered: it holds no subscription.
      subsGapUsec += 20000;
      ASSERT_TRUE(until([&] { return !relayedSince(from, "NOTIFY ").empty(); })) << n;
      ASSERT_EQ(push(answer(relayedSince(from, "NOTIFY ")[0], 200)), sipRtn_OK);
      ASSERT_TRUE(until([&] { return subsOf(r.mWho) == 0; })) << n;
    }
    snprintf(mUror->mMyIP4URI, sizeof(mUror->mMyIP4URI), "%s", "192.0.2.10");
    if (r.mKind == kNoBinding) {
      ASSERT_NE(bind(user(r.mWho), "<sip:u@192.0.2.4:5060>", "sip:u@192.0.2.4:5060"), nullptr);
    }
    runSteps({{"a new subscription after them",
               subscribe(user(r.mWho), id + "next", 1, pai(user(r.mWho))), r.mNext}});
  }
}

// A refresh is charged once it is accepted, as a new subscription is: one that cannot be
// answered 200 (here no SUBSCRIBE of it waits for an answer) ends its subscription with no
// record, where it was charged as a 200 before its acceptance failed.
TEST_F(QalmSubsEvtTest, ARefreshThatCannotBeAcceptedWritesNoRecord) {
  ASSERT_NE(bind(kAor, "<sip:bob@192.0.2.4:5060>", "sip:bob@192.0.2.4:5060"), nullptr);
  ASSERT_EQ(push(subscribe(kAor, "acc1", 1, pai())), sipRtn_OK);
  ASSERT_TRUE(until([&] { return !relayedSince(0, "NOTIFY ").empty(); }));
  ASSERT_EQ(mSubsIds.size(), 1u);
  BcmSSubsCTX *c = ctx();
  ASSERT_NE(c, nullptr);
  run(200);
  const size_t recs = vara.mRecords.size();
  {
    qtest::LogCapture log;
    SipSubsEvt e;
    memset(&e, 0, sizeof(e));
    e.evtId = sipSubsEvtId_Refreshed;
    qalmSubsEvtRecvFn(mSubsIds[0], e, 0, nullptr, nullptr, 0);
    EXPECT_TRUE(log.has("qalmSubsAccept(")) << log.text();
  }
  run(200);
  EXPECT_EQ(vara.mRecords.size(), recs);
}

// What the manager is kept from making or sending, as a dialog layer out of room would: the 200
// to a SUBSCRIBE, or every answer to it and every NOTIFY.
enum class SubsFault { kNone, kMake200, kSend200, kNothingGoes };
SubsFault gSubsFault = SubsFault::kNone;
bool subsFaultRefuses(bool sending, SipMethod method, uint16_t code) {
  switch (gSubsFault) {
    case SubsFault::kMake200:
      return !sending && method == sipMethod_SUBSCRIBE && code == 200;
    case SubsFault::kSend200:
      return sending && method == sipMethod_SUBSCRIBE && code == 200;
    case SubsFault::kNothingGoes:
      return (sending && method == sipMethod_SUBSCRIBE && code != 0) ||
             (!sending && method == sipMethod_NOTIFY && code == 0);
    default:
      return false;
  }
}

// A reg-event SUBSCRIBE QALM takes in but cannot accept (its 200 not made, or made and not
// sent) is answered 500 and charged nothing, whatever kind it is; what follows is each kind's
// own: a new subscription or a fetch ends, in the manager and here; a refresh's subscription
// (which the watcher holds on to after a 500, RFC 6665 4.1.2.2) is told its end by a terminated
// NOTIFY and goes at that NOTIFY's answer, in a dialog of one subscription or of several (the
// other kept); an unsubscription gets its final NOTIFY. When no answer and no NOTIFY can go,
// nothing is left behind. Each kind's accepted request, charged, for contrast.
TEST_F(QalmSubsEvtTest, ASubscribeThatCannotBeAcceptedIsAnswered500AndChargedNothing) {
  enum Kind { kNew, kFetch, kRefresh, kRefreshOfTwo, kUnsubscribe };
  struct Case {
    const char *mName;
    Kind mKind;
    SubsFault mFault;
    int mAnswer;         // the final answer to the request; 0: none goes
    const char *mState;  // the Subscription-State of the NOTIFY that follows; "": none
    bool mLives;         // the subscription still held once that NOTIFY is answered
  };
  const char *const kActive = "active;expires=";
  const char *const kEnded = "terminated;reason=deactivated";
  const Case cases[] = {
      {"new, accepted", kNew, SubsFault::kNone, 200, kActive, true},
      {"new, its 200 not made", kNew, SubsFault::kMake200, 500, "", false},
      {"new, its 200 not sent", kNew, SubsFault::kSend200, 500, "", false},
      {"new, nothing goes", kNew, SubsFault::kNothingGoes, 0, "", false},
      {"fetch, accepted", kFetch, SubsFault::kNone, 200, "terminated;reason=timeout", false},
      {"fetch, its 200 not made", kFetch, SubsFault::kMake200, 500, "", false},
      {"fetch, its 200 not sent", kFetch, SubsFault::kSend200, 500, "", false},
      {"fetch, nothing goes", kFetch, SubsFault::kNothingGoes, 0, "", false},
      {"refresh, accepted", kRefresh, SubsFault::kNone, 200, kActive, true},
      {"refresh, its 200 not made", kRefresh, SubsFault::kMake200, 500, kEnded, false},
      {"refresh, its 200 not sent", kRefresh, SubsFault::kSend200, 500, kEnded, false},
      {"refresh, nothing goes", kRefresh, SubsFault::kNothingGoes, 0, "", false},
      {"refresh in a dialog of two, accepted", kRefreshOfTwo, SubsFault::kNone, 200, kActive,
       true},
      {"refresh in a dialog of two, its 200 not made", kRefreshOfTwo, SubsFault::kMake200, 500,
       kEnded, false},
      {"refresh in a dialog of two, its 200 not sent", kRefreshOfTwo, SubsFault::kSend200, 500,
       kEnded, false},
      {"refresh in a dialog of two, nothing goes", kRefreshOfTwo, SubsFault::kNothingGoes, 0, "",
       false},
      {"unsubscription, accepted", kUnsubscribe, SubsFault::kNone, 200, kEnded, false},
      {"unsubscription, its 200 not made", kUnsubscribe, SubsFault::kMake200, 500, kEnded, false},
      {"unsubscription, its 200 not sent", kUnsubscribe, SubsFault::kSend200, 500, kEnded, false},
      {"unsubscription, nothing goes", kUnsubscribe, SubsFault::kNothingGoes, 0, "", false},
  };
  ASSERT_NE(bind(kAor, "<sip:bob@192.0.2.4:5060>", "sip:bob@192.0.2.4:5060"), nullptr);
  sipSubsMsgSetRefuseForTest(subsFaultRefuses);
  int n = 0;
  for (const Case &k : cases) {
    SCOPED_TRACE(k.mName);
    const std::string callId = "nok" + std::to_string(++n);
    mSubsIds.clear();
    run(1100);  // each row in a second of its own: no share spent by the rows before
    std::string tag;
    uint32_t cseq = 1;
    std::string event = "reg";
    SipSubsId other = 0;
    const size_t base = vara.mRecords.size();
    if (k.mKind >= kRefresh) {
      tag = established(callId, cseq++, "", event);
      ASSERT_FALSE(tag.empty());
      if (k.mKind == kRefreshOfTwo) {
        event = "reg;id=2";
        established(callId, cseq++, tag, event);
        ASSERT_EQ(mSubsIds.size(), 2u);
        other = mSubsIds[0];
      }
      // Each one's 200 and its NOTIFY's answer charged.
      ASSERT_TRUE(records(base + 2 * (cseq - 1)));
    }
    run(200);
    const size_t recs = vara.mRecords.size();
    const size_t from = gRelayed.size();
    gSubsFault = k.mFault;
    const uint32_t expires = k.mKind == kFetch || k.mKind == kUnsubscribe ? 0 : 600;
    ASSERT_EQ(push(subscribe(kAor, callId, cseq, pai(), tag, expires, event)), sipRtn_OK);
    run(100);
    gSubsFault = SubsFault::kNone;
    ASSERT_FALSE(mSubsIds.empty());
    const SipSubsId id = mSubsIds.back();
    std::vector<int> answers;
    for (const std::string &t : ofDialog(from, "SIP/2.0 ", callId))
      if (header(t, "CSeq") == std::to_string(cseq) + " SUBSCRIBE")
        answers.push_back(std::stoi(t.substr(8, 3)));
    EXPECT_EQ(answers, k.mAnswer == 0 ? std::vector<int>{} : std::vector<int>{k.mAnswer});
    if (k.mAnswer == 200) {
      EXPECT_TRUE(records(recs + 1));
    } else {
      EXPECT_FALSE(until([&] { return vara.mRecords.size() > recs; }, 300)) << "charged";
    }
    const std::vector<std::string> notes = ofDialog(from, "NOTIFY ", callId);
    std::vector<std::string> states;
    for (const std::string &t : notes) states.push_back(header(t, "Subscription-State"));
    EXPECT_EQ(states.size(), k.mState[0] == '\0' ? 0u : 1u);
    if (!states.empty()) {
      EXPECT_EQ(states[0].compare(0, strlen(k.mState), k.mState), 0) << states[0];
    }
    for (const std::string &t : notes) push(answer(t, 200));
    // An unsubscription whose answer and NOTIFY could not go ends at its 10 s wait.
    if (!k.mLives) until([&] { return !held(id); }, 11000);
    EXPECT_EQ(held(id), k.mLives);
    if (other != 0) {
      EXPECT_TRUE(held(other)) << "the dialog's other subscription";
    }
    if (ctx() != nullptr) qalmSubsTermCTX(ctx());
  }
  sipSubsMsgSetRefuseForTest(nullptr);
}

// The terminated NOTIFY of a refused refresh answered with an error, or never answered: the
// subscription still goes, in the manager and in the context alike, and the dialog's other
// subscription stays.
TEST_F(QalmSubsEvtTest, ARefusedRefreshsSubscriptionGoesWhateverItsTerminatedNotifyGets) {
  struct Case {
    const char *mName;
    int mAnswer;  // to the terminated NOTIFY; 0: none
  };
  const Case cases[] = {{"481", 481}, {"500", 500}, {"408", 408}, {"no answer", 0}};
  ASSERT_NE(bind(kAor, "<sip:bob@192.0.2.4:5060>", "sip:bob@192.0.2.4:5060"), nullptr);
  sipSubsMsgSetRefuseForTest(subsFaultRefuses);
  int n = 0;
  for (const Case &k : cases) {
    SCOPED_TRACE(k.mName);
    const std::string callId = "endans" + std::to_string(++n);
    mSubsIds.clear();
    run(1100);
    std::string tag;
    for (uint32_t cseq = 1; cseq <= 2; cseq++) {
      const size_t from = gRelayed.size();
      ASSERT_EQ(push(subscribe(kAor, callId, cseq, pai(), tag, 600, cseq == 1 ? "reg" : "reg;id=2")),
                sipRtn_OK);
      if (tag.empty()) tag = toTag(ofDialog(from, "SIP/2.0 200", callId).at(0));
      ASSERT_TRUE(until([&] { return !ofDialog(from, "NOTIFY ", callId).empty(); }));
      for (const std::string &t : ofDialog(from, "NOTIFY ", callId)) push(answer(t, 200));
    }
    ASSERT_EQ(mSubsIds.size(), 2u);
    const SipSubsId id = mSubsIds[0];
    const SipSubsId other = mSubsIds[1];
    run(200);
    const size_t from = gRelayed.size();
    gSubsFault = SubsFault::kMake200;
    ASSERT_EQ(push(subscribe(kAor, callId, 3, pai(), tag, 600, "reg")), sipRtn_OK);
    run(100);
    gSubsFault = SubsFault::kNone;
    const std::vector<std::string> ended = ofDialog(from, "NOTIFY ", callId);
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(header(ended[0], "Subscription-State"), "terminated;reason=deactivated");
    if (k.mAnswer != 0) push(answer(ended[0], k.mAnswer));
    EXPECT_TRUE(until([&] { return !held(id); }, 40000)) << "the refused refresh's subscription";
    EXPECT_TRUE(held(other)) << "the dialog's other subscription";
    if (ctx() != nullptr) qalmSubsTermCTX(ctx());
  }
  sipSubsMsgSetRefuseForTest(nullptr);
}

// A refresh QALM cannot accept leaves its subscription the duration, expiry and timer the last
// accepted SUBSCRIBE gave it until the subscription ends (its terminated NOTIFY, which names no
// expiry, still unanswered), in a dialog of one subscription or of two, whether the refresh
// asked for as long, longer or shorter; an accepted refresh of each kind, for contrast, takes
// its own.
TEST_F(QalmSubsEvtTest, ARefusedRefreshLeavesItsSubscriptionsExpiryAsItWas) {
  enum Kind { kPlain, kOfTwo, kRaised, kLowered };
  struct Case {
    const char *mName;
    Kind mKind;
    SubsFault mFault;  // kNone: the refresh is accepted
  };
  const Case cases[] = {
      {"plain refresh, accepted", kPlain, SubsFault::kNone},
      {"plain refresh, its 200 not made", kPlain, SubsFault::kMake200},
      {"plain refresh, its 200 not sent", kPlain, SubsFault::kSend200},
      {"refresh in a dialog of two, accepted", kOfTwo, SubsFault::kNone},
      {"refresh in a dialog of two, its 200 not made", kOfTwo, SubsFault::kMake200},
      {"refresh in a dialog of two, its 200 not sent", kOfTwo, SubsFault::kSend200},
      {"expiry raised, accepted", kRaised, SubsFault::kNone},
      {"expiry raised, its 200 not made", kRaised, SubsFault::kMake200},
      {"expiry raised, its 200 not sent", kRaised, SubsFault::kSend200},
      {"expiry lowered, accepted", kLowered, SubsFault::kNone},
      {"expiry lowered, its 200 not made", kLowered, SubsFault::kMake200},
      {"expiry lowered, its 200 not sent", kLowered, SubsFault::kSend200},
  };
  ASSERT_NE(bind(kAor, "<sip:bob@192.0.2.4:5060>", "sip:bob@192.0.2.4:5060"), nullptr);
  sipSubsMsgSetRefuseForTest(subsFaultRefuses);
  int n = 0;
  for (const Case &k : cases) {
    SCOPED_TRACE(k.mName);
    const std::string callId = "keep" + std::to_string(++n);
    const uint32_t first = k.mKind == kRaised ? 300 : 600;
    const uint32_t asked = k.mKind == kLowered ? 300 : 600;
    mSubsIds.clear();
    run(1100);
    const std::string tag = established(callId, 1, "", "reg", first);
    ASSERT_FALSE(tag.empty());
    uint32_t cseq = 2;
    if (k.mKind == kOfTwo) established(callId, cseq++, tag, "reg;id=2");
    const SipSubsId id = mSubsIds.at(0);
    SipSubsCtx *c = nullptr;
    ASSERT_EQ(sipSubsFindCtx(id, &c), uTrue);
    const timeval expiry = c->timeInfo.expireTime;
    const timeval stamped = c->timeInfo.lastSubsTime;
    const uint32_t timer = c->timer.tmVal[sipSubsTimerId_Refresh_await];
    ASSERT_NE(timer, 0u);
    run(1100);  // a refresh stamped now would move the expiry
    const size_t from = gRelayed.size();
    gSubsFault = k.mFault;
    ASSERT_EQ(push(subscribe(kAor, callId, cseq, pai(), tag, asked, "reg")), sipRtn_OK);
    gSubsFault = SubsFault::kNone;
    std::vector<int> answers;
    for (const std::string &t : ofDialog(from, "SIP/2.0 ", callId))
      if (header(t, "CSeq") == std::to_string(cseq) + " SUBSCRIBE")
        answers.push_back(std::stoi(t.substr(8, 3)));
    EXPECT_EQ(answers, std::vector<int>{k.mFault == SubsFault::kNone ? 200 : 500});
    ASSERT_TRUE(until([&] { return !ofDialog(from, "NOTIFY ", callId).empty(); }));
    const std::vector<std::string> notes = ofDialog(from, "NOTIFY ", callId);
    ASSERT_EQ(notes.size(), 1u);
    const std::string state = header(notes[0], "Subscription-State");
    ASSERT_EQ(sipSubsFindCtx(id, &c), uTrue) << "held until its NOTIFY is answered";
    SipSubsInfo info;
    ASSERT_EQ(sipSubsGetInfo(id, &info), sipRtn_OK);
    if (k.mFault == SubsFault::kNone) {
      EXPECT_EQ(state, "active;expires=" + std::to_string(asked));
      EXPECT_EQ(info.mExpires, asked);
      EXPECT_EQ(info.mExpireTime.tv_sec - info.mLastSubsTime.tv_sec, static_cast<time_t>(asked));
      EXPECT_GT(info.mLastSubsTime.tv_sec, stamped.tv_sec);
    } else {
      EXPECT_EQ(state, "terminated;reason=deactivated");
      EXPECT_EQ(info.mExpires, first);
      EXPECT_EQ(info.mExpireTime.tv_sec, expiry.tv_sec);
      EXPECT_EQ(info.mExpireTime.tv_usec, expiry.tv_usec);
      EXPECT_EQ(info.mLastSubsTime.tv_sec, stamped.tv_sec);
      EXPECT_EQ(info.mLastSubsTime.tv_usec, stamped.tv_usec);
      EXPECT_EQ(c->timer.tmVal[sipSubsTimerId_Refresh_await], timer) << "its timer re-armed";
    }
    for (const std::string &t : notes) push(answer(t, 200));
    EXPECT_EQ(held(id), k.mFault == SubsFault::kNone);
    if (ctx() != nullptr) qalmSubsTermCTX(ctx());
  }
  sipSubsMsgSetRefuseForTest(nullptr);
}

// A refresh too brief is answered 423 with Min-Expires, and its subscription runs on as it was,
// in the manager and the context alike (the watcher holds it after a 423, RFC 6665 4.1.2.2): the
// next registration change notifies it with what is left of its expiry, and a refresh long
// enough is served; in a dialog of one subscription or of two, at any duration under the least.
TEST_F(QalmSubsEvtTest, ARefreshTooBriefLeavesItsSubscriptionRunningInBoth) {
  struct Case {
    const char *mName;
    uint32_t mAsked;
    bool mOfTwo;
  };
  const Case cases[] = {{"Expires 60", 60, false},
                        {"Expires 1", 1, false},
                        {"Expires 89, one under the least", 89, false},
                        {"Expires 60 in a dialog of two", 60, true}};
  const uint64_t reg = boundToItsRegistration();
  ASSERT_NE(reg, 0u);
  int n = 0;
  for (const Case &k : cases) {
    SCOPED_TRACE(k.mName);
    const std::string callId = "brief" + std::to_string(++n);
    mSubsIds.clear();
    run(1100);
    const std::string tag = established(callId, 1, "", "reg");
    ASSERT_FALSE(tag.empty());
    uint32_t cseq = 2;
    if (k.mOfTwo) established(callId, cseq++, tag, "reg;id=2");
    const SipSubsId id = mSubsIds.at(0);
    SipSubsInfo before;
    ASSERT_EQ(sipSubsGetInfo(id, &before), sipRtn_OK);
    run(10000);
    size_t from = gRelayed.size();
    const size_t recs = vara.mRecords.size();
    ASSERT_EQ(push(subscribe(kAor, callId, cseq, pai(), tag, k.mAsked, "reg")), sipRtn_OK);
    const std::vector<std::string> refused = ofDialog(from, "SIP/2.0 ", callId);
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].substr(0, 11), "SIP/2.0 423");
    EXPECT_EQ(header(refused[0], "Min-Expires"), "90");
    run(200);
    EXPECT_TRUE(ofDialog(from, "NOTIFY ", callId).empty());
    EXPECT_EQ(vara.mRecords.size(), recs) << "charged";
    EXPECT_TRUE(held(id));
    // The next registration change reaches it, with what is left of its expiry.
    from = gRelayed.size();
    regChange(reg);
    timeval now;
    ASSERT_EQ(bkClockGetTimeOfDay(&now), 0);
    const std::string left = std::to_string(before.mExpireTime.tv_sec - now.tv_sec);
    run(100);
    std::vector<std::string> states;
    for (const std::string &t : ofDialog(from, "NOTIFY ", callId))
      if (header(t, "Event") == "reg") states.push_back(header(t, "Subscription-State"));
    EXPECT_EQ(states, std::vector<std::string>{"active;expires=" + left});
    for (const std::string &t : ofDialog(from, "NOTIFY ", callId)) push(answer(t, 200));
    // A refresh long enough is served.
    from = gRelayed.size();
    ASSERT_EQ(push(subscribe(kAor, callId, cseq + 1, pai(), tag, 600, "reg")), sipRtn_OK);
    EXPECT_EQ(ofDialog(from, "SIP/2.0 200", callId).size(), 1u);
    run(100);
    for (const std::string &t : ofDialog(from, "NOTIFY ", callId)) push(answer(t, 200));
    EXPECT_TRUE(held(id));
    if (ctx() != nullptr) qalmSubsTermCTX(ctx());
  }
}

// Once a subscription's terminated NOTIFY went (a refused refresh's, or an unsubscription's)
// and waits for its answer, the subscription is over for the watcher (RFC 6665 4.1.3): what
// crosses that NOTIFY gets no NOTIFY after it, and a SUBSCRIBE of the ended subscription (the
// watcher's own unsubscription or another refresh) is answered 481 (RFC 6665 4.2.1.2, RFC 3261
// 12.2.2), charged nothing.
TEST_F(QalmSubsEvtTest, NothingFollowsTheTerminatedNotifyOfAnEndedSubscription) {
  enum Ender { kRefusedRefresh, kUnsubscription };
  enum Crossing { kRegChange, kUnsubscribe, kRefresh };
  struct Case {
    const char *mName;
    Ender mEnder;
    Crossing mCrossing;
  };
  const Case cases[] = {
      {"refused refresh, a registration change", kRefusedRefresh, kRegChange},
      {"refused refresh, the watcher unsubscribes", kRefusedRefresh, kUnsubscribe},
      {"refused refresh, the watcher refreshes", kRefusedRefresh, kRefresh},
      {"unsubscription, a registration change", kUnsubscription, kRegChange},
      {"unsubscription, the watcher refreshes", kUnsubscription, kRefresh},
  };
  const uint64_t reg = boundToItsRegistration();
  ASSERT_NE(reg, 0u);
  sipSubsMsgSetRefuseForTest(subsFaultRefuses);
  int n = 0;
  for (const Case &k : cases) {
    SCOPED_TRACE(k.mName);
    const std::string callId = "cross" + std::to_string(++n);
    mSubsIds.clear();
    run(1100);
    size_t from = gRelayed.size();
    ASSERT_EQ(push(subscribe(kAor, callId, 1, pai())), sipRtn_OK);
    const std::vector<std::string> ok = ofDialog(from, "SIP/2.0 200", callId);
    ASSERT_EQ(ok.size(), 1u);
    const std::string tag = toTag(ok[0]);
    ASSERT_TRUE(until([&] { return !ofDialog(from, "NOTIFY ", callId).empty(); }));
    for (const std::string &t : ofDialog(from, "NOTIFY ", callId)) push(answer(t, 200));
    run(200);
    from = gRelayed.size();
    gSubsFault = k.mEnder == kRefusedRefresh ? SubsFault::kMake200 : SubsFault::kNone;
    ASSERT_EQ(push(subscribe(kAor, callId, 2, pai(), tag, k.mEnder == kRefusedRefresh ? 600 : 0)),
              sipRtn_OK);
    run(100);
    gSubsFault = SubsFault::kNone;
    const std::vector<std::string> ended = ofDialog(from, "NOTIFY ", callId);
    ASSERT_EQ(ended.size(), 1u);
    ASSERT_EQ(header(ended[0], "Subscription-State"), "terminated;reason=deactivated");
    // The terminated NOTIFY is not answered yet: what crosses it.
    from = gRelayed.size();
    const size_t recs = vara.mRecords.size();
    if (k.mCrossing == kRegChange) {
      regChange(reg);
    } else {
      ASSERT_EQ(push(subscribe(kAor, callId, 3, pai(), tag, k.mCrossing == kUnsubscribe ? 0 : 600)),
                sipRtn_OK);
    }
    run(200);
    for (const std::string &t : ofDialog(from, "NOTIFY ", callId))
      ADD_FAILURE() << "a NOTIFY after the terminated one: " << header(t, "Subscription-State");
    if (k.mCrossing != kRegChange) {
      std::vector<int> answers;
      for (const std::string &t : ofDialog(from, "SIP/2.0 ", callId))
        if (header(t, "CSeq") == "3 SUBSCRIBE") answers.push_back(std::stoi(t.substr(8, 3)));
      EXPECT_EQ(answers, std::vector<int>{481});
    }
    for (const std::string &t : ofDialog(from, "NOTIFY ", callId)) push(answer(t, 200));
    push(answer(ended[0], 200));
    run(200);
    EXPECT_EQ(vara.mRecords.size(), recs + 1) << "only the terminated NOTIFY's answer charged";
    if (ctx() != nullptr) qalmSubsTermCTX(ctx());
  }
  sipSubsMsgSetRefuseForTest(nullptr);
}

// The same rule where the subscription ends otherwise: a de-registration's terminated NOTIFY,
// a fetch whose one NOTIFY is still owed (that one goes, nothing before it), and a member of a
// two-subscription dialog unsubscribed, whose fellow member still hears every change.
TEST_F(QalmSubsEvtTest, AnEndingSubscriptionHearsNoMoreChangesItsDialogFellowDoes) {
  enum Ender { kDeregistered, kFetch, kMemberLeft };
  enum Crossing { kRegChange, kRefresh };
  struct Case {
    const char *mName;
    Ender mEnder;
    Crossing mCrossing;
    int mRefreshAnswer;         // to the crossing refresh
    const char *mFellowState;   // of the one NOTIFY the crossing change sends; "": none
    const char *mEndedState;    // of the ended one's one NOTIFY after the crossing; "": none
  };
  const Case cases[] = {
      {"de-registration, a registration change", kDeregistered, kRegChange, 0, "", ""},
      {"de-registration, the watcher refreshes", kDeregistered, kRefresh, 481, "", ""},
      {"fetch, a registration change before its NOTIFY", kFetch, kRegChange, 0, "",
       "terminated;reason=timeout"},
      {"a dialog member left, a registration change", kMemberLeft, kRegChange, 0, "active", ""},
      {"a dialog member left, it refreshes", kMemberLeft, kRefresh, 481, "", ""},
  };
  const uint64_t reg = boundToItsRegistration();
  ASSERT_NE(reg, 0u);
  int n = 0;
  for (const Case &k : cases) {
    SCOPED_TRACE(k.mName);
    const std::string callId = "ending" + std::to_string(++n);
    mSubsIds.clear();
    run(1100);
    std::string tag;
    size_t from = gRelayed.size();
    size_t unanswered = from;
    if (k.mEnder == kFetch) {
      ASSERT_EQ(push(subscribe(kAor, callId, 1, pai(), "", 0)), sipRtn_OK);
      ASSERT_EQ(ofDialog(from, "SIP/2.0 200", callId).size(), 1u);
    } else {
      const uint32_t members = k.mEnder == kMemberLeft ? 2 : 1;
      for (uint32_t cseq = 1; cseq <= members; cseq++) {
        from = gRelayed.size();
        ASSERT_EQ(push(subscribe(kAor, callId, cseq, pai(), tag, 600, cseq == 1 ? "reg" : "reg;id=2")),
                  sipRtn_OK);
        if (tag.empty()) tag = toTag(ofDialog(from, "SIP/2.0 200", callId).at(0));
        ASSERT_TRUE(until([&] { return !ofDialog(from, "NOTIFY ", callId).empty(); }));
        for (const std::string &t : ofDialog(from, "NOTIFY ", callId)) push(answer(t, 200));
      }
      run(200);
      from = unanswered = gRelayed.size();
      if (k.mEnder == kDeregistered)
        regChange(reg, qalmSubsRegEvt_unregistered);
      else
        ASSERT_EQ(push(subscribe(kAor, callId, 3, pai(), tag, 0, "reg")), sipRtn_OK);
      run(100);
      const std::vector<std::string> ended = ofDialog(from, "NOTIFY ", callId);
      ASSERT_EQ(ended.size(), 1u);
      ASSERT_EQ(header(ended[0], "Subscription-State"), "terminated;reason=deactivated");
      EXPECT_EQ(header(ended[0], "Event"), "reg");
    }
    // The ended subscription's NOTIFY is not answered yet (a fetch's not sent yet): what crosses.
    from = gRelayed.size();
    if (k.mCrossing == kRegChange)
      regChange(reg);
    else
      ASSERT_EQ(push(subscribe(kAor, callId, 4, pai(), tag, 600, "reg")), sipRtn_OK);
    if (k.mEnder == kFetch) {
      ASSERT_TRUE(until([&] { return !ofDialog(from, "NOTIFY ", callId).empty(); }));
    }
    run(200);
    std::string fellow;
    std::string endedAfter;
    for (const std::string &t : ofDialog(from, "NOTIFY ", callId)) {
      std::string &seen = header(t, "Event") == "reg" ? endedAfter : fellow;
      EXPECT_TRUE(seen.empty()) << "a second NOTIFY of one subscription";
      seen = header(t, "Subscription-State");
    }
    EXPECT_EQ(fellow.substr(0, fellow.find(';')), k.mFellowState);
    EXPECT_EQ(endedAfter, k.mEndedState);
    std::vector<int> answers;
    for (const std::string &t : ofDialog(from, "SIP/2.0 ", callId))
      if (header(t, "CSeq") == "4 SUBSCRIBE") answers.push_back(std::stoi(t.substr(8, 3)));
    EXPECT_EQ(answers, k.mRefreshAnswer == 0 ? std::vector<int>{} : std::vector<int>{k.mRefreshAnswer});
    for (const std::string &t : ofDialog(unanswered, "NOTIFY ", callId)) push(answer(t, 200));
    run(200);
    if (ctx() != nullptr) qalmSubsTermCTX(ctx());
  }
}

TEST_F(QalmSubsEvtTest, AnEventOfAnUnknownSubscriptionEndsItInTheManager) {
  ASSERT_NE(bind(kAor, "<sip:bob@192.0.2.4:5060>", "sip:bob@192.0.2.4:5060"), nullptr);
  ASSERT_EQ(push(subscribe(kAor, "unk1", 1, pai())), sipRtn_OK);
  ASSERT_TRUE(until([&] { return !relayedSince(0, "NOTIFY ").empty(); }));
  ASSERT_EQ(mSubsIds.size(), 1u);
  BcmSSubsCTX *c = ctx();
  ASSERT_NE(c, nullptr);
  // The subscription names a context that is no longer there (a reused entry).
  const unsigned long long stale = c->mCtxId + 1;
  ASSERT_EQ(sipSubsSetUserPtr(mSubsIds[0], reinterpret_cast<void *>(stale)), sipRtn_OK);
  const size_t recs = vara.mRecords.size();
  const size_t from = gRelayed.size();
  {
    qtest::LogCapture log;
    SipSubsEvt e;
    memset(&e, 0, sizeof(e));
    e.evtId = sipSubsEvtId_Refreshed;
    qalmSubsEvtRecvFn(mSubsIds[0], e, 0, nullptr, nullptr, 0);
    char line[128];
    snprintf(line, sizeof(line), "<qalmSubsEvtRecvFn> : qalmSubsFindCTX(%llx) subId(%lx) fail",
             stale, static_cast<unsigned long>(mSubsIds[0]));
    EXPECT_TRUE(log.has(line)) << log.text();
  }
  run(200);
  // Ended in the manager only: no answer, no record, the context untouched.
  EXPECT_TRUE(relayedSince(from, "SIP/2.0").empty());
  EXPECT_EQ(vara.mRecords.size(), recs);
  EXPECT_EQ(ctx(), c);
  EXPECT_EQ(c->mSubsCnt, 1u);
}

TEST_F(QalmSubsEvtTest, EventsNotHandledChangeNothingAndTheSyncMarkIsCleared) {
  ASSERT_NE(bind(kAor, "<sip:bob@192.0.2.4:5060>", "sip:bob@192.0.2.4:5060"), nullptr);
  ASSERT_EQ(push(subscribe(kAor, "nh1", 1, pai())), sipRtn_OK);
  ASSERT_EQ(mSubsIds.size(), 1u);
  const SipSubsId subsId = mSubsIds[0];
  BcmSSubsCTX *c = ctx();
  ASSERT_NE(c, nullptr);

  c->mSubs[0].mFlags.mNeedSyncWithSubsId = 1;
  SipSubsEvt e;
  memset(&e, 0, sizeof(e));
  e.evtId = sipSubsEvtId_NeedSync;
  qalmSubsEvtRecvFn(subsId, e, 0, nullptr, nullptr, 0);
  EXPECT_EQ(c->mSubs[0].mFlags.mNeedSyncWithSubsId, 0u);

  // Even an emptied context stays on events this callback does not handle.
  qalmSubsTermSubs(c, subsId);
  for (SipSubsEvtId id :
       {sipSubsEvtId_ServerTrsTimeout, sipSubsEvtId_Authenticated, sipSubsEvtId_AuthFailed}) {
    qtest::LogCapture log;
    e.evtId = id;
    qalmSubsEvtRecvFn(subsId, e, 0, nullptr, nullptr, 0);
    char line[96];
    snprintf(line, sizeof(line), "Not implemented subscribe event(%x:", static_cast<unsigned>(id));
    EXPECT_TRUE(log.has(line)) << log.text();
  }
  EXPECT_EQ(ctx(), c);
  // A handled event on it ends the empty context.
  e.evtId = sipSubsEvtId_NeedSync;
  qalmSubsEvtRecvFn(subsId, e, 0, nullptr, nullptr, 0);
  EXPECT_EQ(ctx(), nullptr);
}

TEST_F(QalmSubsEvtTest, ATracedIdentitysSubscriptionMessagesAreReportedWithTheirDirection) {
  startTrace(7, kAor);
  ASSERT_NE(bind(kAor, "<sip:bob@192.0.2.4:5060>", "sip:bob@192.0.2.4:5060"), nullptr);
  ASSERT_EQ(push(subscribe(kAor, "trc1", 1, pai())), sipRtn_OK);
  ASSERT_EQ(mSubsIds.size(), 1u);
  const size_t before = ntraceRecords().size();
  ASSERT_GE(before, 1u);  // the SUBSCRIBE, by the notifier's trace check
  std::string sent = "NOTIFY sip:watcher@198.51.100.1:5060 SIP/2.0\r\nCSeq: 1 NOTIFY\r\n\r\n";
  SipTraceInfo t;
  memset(&t, 0, sizeof(t));
  t.mEncMsg = &sent[0];
  t.mEncMsgLen = static_cast<uint32_t>(sent.size());
  t.mTpInfo = tuple();
  t.mIsSend = uTrue;
  qalmSubsTraceFn(mSubsIds[0], t);
  ASSERT_EQ(ntraceRecords().size(), before + 1);
  const auto &r = ntraceRecords().back();
  EXPECT_EQ(r.mJob, 7u);
  EXPECT_EQ(r.mBrief, "NOTIFY sip:watcher@198.51.100.1:5060 SIP/2.0");
  EXPECT_EQ(r.mDir, DIR_SEND);
  // No subscription, no text, no line end: nothing reported.
  std::string flat = "NOTIFY sip:watcher@198.51.100.1:5060 SIP/2.0";
  qtest::LogCapture log;
  qalmSubsTraceFn(0, t);
  t.mEncMsg = nullptr;
  qalmSubsTraceFn(mSubsIds[0], t);
  t.mEncMsg = &flat[0];
  t.mEncMsgLen = static_cast<uint32_t>(flat.size());
  qalmSubsTraceFn(mSubsIds[0], t);
  EXPECT_EQ(ntraceRecords().size(), before + 1);
  EXPECT_TRUE(log.has("SipCallId is invalid"));
  EXPECT_TRUE(log.has("trcInfo.mEncMsg is NULL"));
}

}  // namespace

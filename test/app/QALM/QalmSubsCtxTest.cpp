// Subscription contexts over the real registrar, subscription manager and context store: a
// watcher's SUBSCRIBE saved, checked and accepted with its 200 (tag, target, charging vector),
// the sixth refused, a refresh answered without new local data; the check of the subscriber by
// its P-Asserted-Identity; removal keeping order; look-up by id refusing a reused entry.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "QalmSubsEnv.h"
#include "app/QALM/QalmSubs.h"
#include "cscf/Vuv/BcmUtil.h"
#include "support/LogCapture.h"

namespace {

using qalmsubstest::gRelayed;
using qalmsubstest::gSubsEvts;

// Exercises the life of a subscription context, partly by SUBSCRIBEs pushed through the stack and
// partly by direct calls. A pushed request comes back as an event to onEvent, which saves, checks
// and accepts it and notes the result in mOutcome. New requests find their context by identity and
// cluster, refreshes by the context id kept as the stack's user pointer. A context holds at most
// five subscriptions, packed at the front of mSubs and counted by mSubsCnt. The later tests write
// those fields themselves to reach states that messages would not produce.
constexpr const char *kQalmSubsCtxTestAor = "sip:bob@biloxi.example.com";
constexpr const char *kQalmSubsCtxTestPcscf = "sip:pcscf.visited.example.net";

class QalmSubsCtxTest : public qalmsubstest::SubsEnv {
 protected:
  void SetUp() override {
    SubsEnv::SetUp();
    // Tested again because a skip or fatal failure in the base returns only from the base's
    // function.
    if (IsSkipped() || HasFatalFailure()) return;
    qalmsubstest::gOnSubsEvt = [this](const qalmsubstest::SubsEvt &e, SipTpInfo *, char *,
                                      uint16_t) { onEvent(e); };
  }

  // The application's steps for a new SUBSCRIBE and a refresh, in the callback's order.
  void onEvent(const qalmsubstest::SubsEvt &e) {
    if (e.mEvt.evtId == sipSubsEvtId_Subscribing) {
      BcmSSubsCTX *c = qalmSubsFindCTX(kQalmSubsCtxTestAor, qalmsubstest::kClust);
      // Only when the look-up finds nothing: assigning returns null for an identity that already
      // has a context.
      if (c == nullptr) c = qalmSubsAssignNew(kQalmSubsCtxTestAor, qalmsubstest::kClust);
      if (c == nullptr || qalmSubsSaveSubs(c, e.mSubsId, e.mMsgId) != uTrue) {
        sipSubsReject(e.mSubsId, 500, 0);
        mOutcome.push_back(500);
        // Nothing was saved, so there is nothing to take out again, and c may be null here, so the
        // count further down must not be reached.
        return;
      }
      Boolean isAS = uFalse;
      if (qalmSubsChkAuth(c, e.mMsgId, &isAS) != uTrue) {
        sipSubsReject(e.mSubsId, 404, 0);
        // The subscription was already saved before the check, so a refusal has to remove it, or
        // it would keep one of the five places.
        qalmSubsTermSubs(c, e.mSubsId);
        mOutcome.push_back(404);
      } else if (qalmSubsAccept(c, e.mSubsId, e.mMsgId, isAS) != uTrue) {
        sipSubsReject(e.mSubsId, 500, 0);
        qalmSubsTermSubs(c, e.mSubsId);
        // The peer sees 500 as for a failed save; the minus sign only lets a test tell the two
        // causes apart.
        mOutcome.push_back(-500);
      } else {
        // 201 is a mark for an application server, not a SIP status.
        mOutcome.push_back(isAS == uTrue ? 201 : 200);
      }
      // Ends the context once its last subscription is gone, so a refused first SUBSCRIBE leaves
      // no empty context behind, while one with other subscriptions stays.
      if (c->mSubsCnt == 0) qalmSubsTermCTX(c);
    } else if (e.mEvt.evtId == sipSubsEvtId_Refreshed) {
      void *user = nullptr;
      // The user pointer carries the context id as a number, not an address, hence the casts to an
      // integer before the look-up.
      sipSubsGetUserPtr(e.mSubsId, &user);
      BcmSSubsCTX *c =
          qalmSubsFindCTX(static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(user)));
      // A refresh is only accepted again: its subscription is already in the context, and saving
      // it a second time would take another place.
      mOutcome.push_back(
          c != nullptr && qalmSubsAccept(c, e.mSubsId, e.mMsgId, uFalse) == uTrue ? 200 : 500);
    }
  }

  // An empty pai leaves the header out altogether. For a request inside an existing dialog the
  // caller passes the To tag and a higher cseq.
  std::string sub(const std::string &callId, const std::string &pai, const std::string &more = "",
                  uint32_t cseq = 1, const std::string &toTag = "") {
    std::string extra;
    if (!pai.empty()) extra += "P-Asserted-Identity: " + pai + "\r\n";
    return subscribe(kQalmSubsCtxTestAor, callId, cseq, extra + more, toTag);
  }

  std::vector<int> mOutcome;
};

TEST_F(QalmSubsCtxTest, ASubscribeIsSavedCheckedAndAcceptedWithItsChargingVector) {
  SipRegBindCtx *b =
      bind(kQalmSubsCtxTestAor, "<sip:bob@192.0.2.4:5060>", "sip:bob@192.0.2.4:5060");
  ASSERT_NE(b, nullptr);
  ASSERT_NE(regCtx(b, kQalmSubsCtxTestPcscf), nullptr);
  const size_t from = gRelayed.size();
  ASSERT_EQ(push(sub("c1", std::string("<") + kQalmSubsCtxTestAor + ">",
                     "P-Charging-Vector: icid-value=\"AyretyU0dm+6O2IrT5tAFrbHLso=023551024\";"
                     "orig-ioi=home1.net\r\nD-AR-IV-OV: 198.51.100.7\r\n")),
            sipRtn_OK);
  ASSERT_EQ(mOutcome, std::vector<int>({200}));
  BcmSSubsCTX *c = qalmSubsFindCTX(kQalmSubsCtxTestAor, qalmsubstest::kClust);
  ASSERT_NE(c, nullptr);
  // The context id itself carries type, cluster and instance, and each is read back here.
  EXPECT_EQ(bcmUtilGetBcsmType(c->mCtxId), BCSM_TYPE_subs);
  EXPECT_EQ(bcmUtilGetClustId(c->mCtxId), qalmsubstest::kClust);
  EXPECT_EQ(bcmUtilGetInstId(c->mCtxId), qalmsubstest::kInst);
  EXPECT_EQ(qalmSubsFindCTX(c->mCtxId), c);
  ASSERT_EQ(c->mSubsCnt, 1u);
  EXPECT_STREQ(c->mSubs[0].mICID, "AyretyU0dm+6O2IrT5tAFrbHLso=023551024");
  EXPECT_STREQ(c->mSubs[0].mOrigIOI, "home1.net");
  // Stays empty although the 200 below carries a term-ioi: that value is added for the answer, not
  // stored from the request.
  EXPECT_STREQ(c->mSubs[0].mTermIOI, "");
  void *user = nullptr;
  ASSERT_EQ(sipSubsGetUserPtr(c->mSubs[0].mSubsId, &user), sipRtn_OK);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(user), c->mCtxId);

  const std::vector<std::string> ok = relayedSince(from, "SIP/2.0 200");
  ASSERT_EQ(ok.size(), 1u);
  char tag[32];
  // The To tag starts with the context id in lower-case hex without a prefix; an id of 0x1F would
  // give ;tag=1f.
  snprintf(tag, sizeof(tag), "%lx", static_cast<unsigned long>(c->mCtxId));
  EXPECT_NE(header(ok[0], "To").find(std::string(";tag=") + tag), std::string::npos) << ok[0];
  EXPECT_NE(header(ok[0], "Contact").find("sip:192.0.2.10:5070"), std::string::npos) << ok[0];
  // The icid and orig-ioi of the request are returned, and the default IOI of type 1 is added as
  // term-ioi.
  EXPECT_EQ(header(ok[0], "P-Charging-Vector"),
            std::string("icid-value=\"AyretyU0dm+6O2IrT5tAFrbHLso=023551024\";orig-ioi=home1.net;"
                        "term-ioi=\"") +
                bcmUtilGetDefIOI(bcmIOI_Type_1) + "\"");
}

TEST_F(QalmSubsCtxTest, TheSixthSubscriptionIsRefusedAndARefreshKeepsTheDialogData) {
  SipRegBindCtx *b =
      bind(kQalmSubsCtxTestAor, "<sip:bob@192.0.2.4:5060>", "sip:bob@192.0.2.4:5060");
  ASSERT_NE(b, nullptr);
  ASSERT_NE(regCtx(b, kQalmSubsCtxTestPcscf), nullptr);
  // Each Call-ID opens a dialog of its own, so c0 to c4 fill the context's five places.
  for (int i = 0; i < 5; i++)
    ASSERT_EQ(push(sub("c" + std::to_string(i), kQalmSubsCtxTestAor)), sipRtn_OK);
  ASSERT_EQ(mOutcome, std::vector<int>({200, 200, 200, 200, 200}));
  BcmSSubsCTX *c = qalmSubsFindCTX(kQalmSubsCtxTestAor, qalmsubstest::kClust);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->mSubsCnt, 5u);
  {
    qtest::LogCapture log;
    const size_t from = gRelayed.size();
    ASSERT_EQ(push(sub("c5", kQalmSubsCtxTestAor)), sipRtn_OK);
    EXPECT_TRUE(log.has("Cannot save subscription. max(5)"));
    // 500 and not -500: the refusal comes from the save, before the subscriber check or the accept
    // is reached.
    ASSERT_EQ(mOutcome.back(), 500);
    EXPECT_EQ(relayedSince(from, "SIP/2.0 500").size(), 1u);
  }
  // The refused sixth left the five earlier subscriptions in place.
  EXPECT_EQ(c->mSubsCnt, 5u);

  // A refresh in the first dialog: answered 200, the tag the first 200 gave kept.
  char tag[32];
  snprintf(tag, sizeof(tag), "%lx", static_cast<unsigned long>(c->mCtxId));
  const size_t from = gRelayed.size();
  // The Call-ID of the first dialog with its tag and CSeq 2 makes this a refresh, so the stack
  // raises the refreshed event instead of a new subscription.
  ASSERT_EQ(push(sub("c0", kQalmSubsCtxTestAor, "", 2, tag)), sipRtn_OK);
  ASSERT_EQ(mOutcome.back(), 200);
  const std::vector<std::string> ok = relayedSince(from, "SIP/2.0 200");
  ASSERT_EQ(ok.size(), 1u);
  EXPECT_NE(header(ok[0], "To").find(std::string(";tag=") + tag), std::string::npos) << ok[0];
  EXPECT_EQ(header(ok[0], "P-Charging-Vector"), "-");
  // A refresh reuses its place; a count of six would mean it had been saved as new.
  EXPECT_EQ(c->mSubsCnt, 5u);
}

TEST_F(QalmSubsCtxTest, ASubscribeForAnIdentityWithoutBindingIsRefused) {
  ASSERT_EQ(push(sub("c1", kQalmSubsCtxTestAor)), sipRtn_OK);
  EXPECT_EQ(mOutcome, std::vector<int>({404}));
  // The context made for it was left empty and ended.
  EXPECT_EQ(qalmSubsFindCTX(kQalmSubsCtxTestAor, qalmsubstest::kClust), nullptr);
}

TEST_F(QalmSubsCtxTest, TheSubscriberIsTheUserOrItsPcscfAndNoOneElse) {
  SipRegBindCtx *b =
      bind(kQalmSubsCtxTestAor, "<sip:bob@192.0.2.4:5060>", "sip:bob@192.0.2.4:5060");
  ASSERT_NE(b, nullptr);
  ASSERT_NE(regCtx(b, kQalmSubsCtxTestPcscf), nullptr);
  // Made by hand, because the requests below are only decoded and not pushed, so no event creates
  // a context.
  BcmSSubsCTX *c = qalmSubsAssignNew(kQalmSubsCtxTestAor, qalmsubstest::kClust);
  ASSERT_NE(c, nullptr);
  // The host must match in full: comx is one letter too long and co one too short, and both are
  // refused. A port makes no difference, and for the P-CSCF neither does a user part. A missing
  // closing bracket is refused.
  const struct {
    const char *pai;  // null: no header
    Boolean ok;
    uint16_t refusal;  // when not ok
  } cases[] = {
      {"<sip:bob@biloxi.example.com>", uTrue, 0},
      {"\"Bob\" <sip:bob@biloxi.example.com>", uTrue, 0},
      {"sip:bob@biloxi.example.com", uTrue, 0},
      {"<sip:bob@biloxi.example.com:5060>", uTrue, 0},
      {"<sip:bob@biloxi.example.comx>", uFalse, 403},
      {"<sip:bob@biloxi.example.co>", uFalse, 403},
      {"<sip:pcscf.visited.example.net>", uTrue, 0},
      {"P-CSCF <sip:pcscf.visited.example.net>", uTrue, 0},
      {"<sip:other@pcscf.visited.example.net:5070>", uTrue, 0},
      // not one of the identity's servers (the iFC store names none here)
      {"<sip:as.biloxi.example.com>", uFalse, 403},
      {"<sip:bob@biloxi.example.com", uFalse, 403},
      {nullptr, uFalse, 403},
  };
  for (const auto &k : cases) {
    const SipMsgId m = decode(sub("x", k.pai == nullptr ? "" : k.pai));
    ASSERT_NE(m, 0u) << (k.pai ? k.pai : "none");
    // Set anew for each case, so a value left by the one before cannot satisfy the checks.
    Boolean isAS = uFalse;
    uint16_t refusal = 0;
    EXPECT_EQ(qalmSubsChkAuth(c, m, &isAS, &refusal), k.ok) << (k.pai ? k.pai : "none");
    // Also holds for the P-CSCF: it is admitted without being taken for an application server.
    EXPECT_EQ(isAS, uFalse) << (k.pai ? k.pai : "none");
    if (k.ok != uTrue) {
      EXPECT_EQ(refusal, k.refusal) << (k.pai ? k.pai : "none");
    }
  }
  Boolean isAS = uFalse;
  // A null context or a null result pointer gives a plain refusal. The refusal code is optional
  // and left out here.
  EXPECT_EQ(qalmSubsChkAuth(nullptr, decode(sub("x", kQalmSubsCtxTestAor)), &isAS), uFalse);
  EXPECT_EQ(qalmSubsChkAuth(c, decode(sub("x", kQalmSubsCtxTestAor)), nullptr), uFalse);
  // Another identity without bindings: refused even with a context.
  BcmSSubsCTX *other = qalmSubsAssignNew("sip:carol@biloxi.example.com", qalmsubstest::kClust);
  ASSERT_NE(other, nullptr);
  qtest::LogCapture log;
  // The asserted identity is carol's own, so only the absent binding can cause this refusal.
  EXPECT_EQ(qalmSubsChkAuth(other, decode(sub("x", "<sip:carol@biloxi.example.com>")), &isAS),
            uFalse);
  EXPECT_TRUE(log.has("I have no binding.. for(sip:carol@biloxi.example.com)"));
}

TEST_F(QalmSubsCtxTest, RemovalKeepsTheOrderAndAnUnknownIdChangesNothing) {
  BcmSSubsCTX *c = qalmSubsAssignNew(kQalmSubsCtxTestAor, qalmsubstest::kClust);
  ASSERT_NE(c, nullptr);
  // The entries are written directly, as removal needs nothing but ids and a count.
  for (uint32_t i = 0; i < 3; i++) c->mSubs[i].mSubsId = 0x100 + i;
  c->mSubsCnt = 3;
  qalmSubsTermSubs(c, 0x999);
  EXPECT_EQ(c->mSubsCnt, 3u);
  // Taking the middle one moves 0x102 from index 2 to index 1 and clears the place it left. A
  // pointer into mSubs taken before a removal may therefore show another subscription afterwards.
  qalmSubsTermSubs(c, 0x101);
  ASSERT_EQ(c->mSubsCnt, 2u);
  EXPECT_EQ(c->mSubs[0].mSubsId, 0x100u);
  EXPECT_EQ(c->mSubs[1].mSubsId, 0x102u);
  EXPECT_EQ(c->mSubs[2].mSubsId, 0u);
  EXPECT_EQ(qalmSubsFindSubs(c, 0x102), &c->mSubs[1]);
  EXPECT_EQ(qalmSubsFindSubs(c, 0x101), nullptr);
  // A count written beyond the array by another process is held to it.
  c->mSubsCnt = 1000;
  // The id is absent, so the search runs to its end; it must stop at the array's limit and not at
  // 1000.
  EXPECT_EQ(qalmSubsFindSubs(c, 0x555), nullptr);
  // Set back to the true count before the fixture is torn down.
  c->mSubsCnt = 2;
}

TEST_F(QalmSubsCtxTest, LookUpByIdRefusesAnEntryThatNowHoldsAnotherContext) {
  BcmSSubsCTX *c = qalmSubsAssignNew(kQalmSubsCtxTestAor, qalmsubstest::kClust);
  ASSERT_NE(c, nullptr);
  // Copied out, because the context is ended below while its old id is still needed for the
  // look-ups.
  const uint64_t id = c->mCtxId;
  EXPECT_EQ(qalmSubsFindCTX(id), c);
  EXPECT_EQ(qalmSubsAssignNew(kQalmSubsCtxTestAor, qalmsubstest::kClust),
            nullptr);  // one per identity
  qalmSubsTermCTX(c);
  EXPECT_EQ(qalmSubsFindCTX(kQalmSubsCtxTestAor, qalmsubstest::kClust), nullptr);
  EXPECT_EQ(qalmSubsFindCTX(id), nullptr);
  // The entry reused for another identity under another id.
  BcmSSubsCTX *d = qalmSubsAssignNew("sip:carol@biloxi.example.com", qalmsubstest::kClust);
  ASSERT_NE(d, nullptr);
  // Should the new context get the very same id, one flipped bit makes the two differ, so the old
  // id must fail. The look-up by the changed id shows that it still leads to the entry.
  if (d->mCtxId == id) d->mCtxId ^= 1ull << 40;
  qtest::LogCapture log;
  EXPECT_EQ(qalmSubsFindCTX(id), nullptr);
  EXPECT_EQ(qalmSubsFindCTX(d->mCtxId), d);
  // An identity written to the field's end by someone else is read within it.
  memset(d->mPUID, 'x', sizeof(d->mPUID));
  // The field now has no terminator, and the look-up puts one in its last byte. It has to run
  // before strlen, which would otherwise read beyond the field.
  ASSERT_EQ(qalmSubsFindCTX(d->mCtxId), d);
  EXPECT_EQ(strlen(d->mPUID), sizeof(d->mPUID) - 1);
}

TEST_F(QalmSubsCtxTest, BadIdentitiesAreRefused) {
  qtest::LogCapture log;
  EXPECT_EQ(qalmSubsAssignNew(nullptr, qalmsubstest::kClust), nullptr);
  EXPECT_EQ(qalmSubsFindCTX(nullptr, qalmsubstest::kClust), nullptr);
  // 136 characters in all: 4 for the scheme, 130 letters and 2 for the rest. An identity that long
  // is refused instead of being cut short.
  EXPECT_EQ(
      qalmSubsAssignNew(("sip:" + std::string(130, 'a') + "@x").c_str(), qalmsubstest::kClust),
      nullptr);
  EXPECT_EQ(qalmSubsAssignNew(kQalmSubsCtxTestAor, 9),
            nullptr);  // a cluster the store does not serve
  EXPECT_TRUE(log.has("puid is null"));
}

}  // namespace

// The registrar's use of the reg-event subscriptions: the restoration item of a binding takes
// the dialog of the subscription whose remote target is the binding's contact, and a
// registration change reaches the subscription as a NOTIFY.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "QalmSubsEnv.h"
#include "app/QALM/QalmReg.h"
#include "app/QALM/QalmSubs.h"
#include "support/LogCapture.h"

namespace {

constexpr const char *kQalmRegSubsTestAor = "sip:bob@biloxi.example.com";

class QalmRegSubsTest : public qalmsubstest::SubsEnv {
 protected:
  void SetUp() override {
    SubsEnv::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // The application's steps for a new SUBSCRIBE, shortened: saved and accepted.
    qalmsubstest::gOnSubsEvt = [](const qalmsubstest::SubsEvt &e, SipTpInfo *, char *, uint16_t) {
      if (e.mEvt.evtId != sipSubsEvtId_Subscribing) return;
      BcmSSubsCTX *c = qalmSubsFindCTX(kQalmRegSubsTestAor, qalmsubstest::kClust);
      if (c == nullptr) c = qalmSubsAssignNew(kQalmRegSubsTestAor, qalmsubstest::kClust);
      if (c == nullptr || qalmSubsSaveSubs(c, e.mSubsId, e.mMsgId) != uTrue ||
          qalmSubsAccept(c, e.mSubsId, e.mMsgId, uFalse) != uTrue)
        sipSubsReject(e.mSubsId, 500, 0);
    };
  }
};

TEST_F(QalmRegSubsTest, RestorationItemTakesTheSubscriptionOfTheBindingsContact) {
  // The UE watches its own registration: the subscription's target is the binding's contact
  // (canonical forms as the registrar keeps them, without port).
  SipRegBindCtx *b =
      bind(kQalmRegSubsTestAor, "<sip:watcher@198.51.100.1:5060>", "sip:watcher@198.51.100.1");
  ASSERT_NE(b, nullptr);
  BcmSRegCTX *c = regCtx(b, "sip:pcscf.visited.example.net");
  ASSERT_NE(c, nullptr);
  CscfRestorInfo ri;
  {
    qtest::LogCapture log;
    ASSERT_EQ(setRestorInfo(&ri, kQalmRegSubsTestAor, b->bindId), uTrue);
    EXPECT_EQ(ri.bit_mask, 0u);
    EXPECT_TRUE(log.has("I have no subscription for (sip:bob@biloxi.example.com) clustId(1)"));
  }
  ASSERT_EQ(push(subscribe(kQalmRegSubsTestAor, "c1", 1,
                           "P-Asserted-Identity: <sip:bob@biloxi.example.com>\r\n"
                           "Route: <sip:orig@scscf;lr>, <sip:as.example.net;lr>\r\n")),
            sipRtn_OK);
  ASSERT_NE(qalmSubsFindCTX(kQalmRegSubsTestAor, qalmsubstest::kClust), nullptr);
  ASSERT_EQ(setRestorInfo(&ri, kQalmRegSubsTestAor, b->bindId), uTrue);
  EXPECT_EQ(ri.bit_mask, CSCF_RESTOR_SUBS_INFO);
  EXPECT_STREQ(ri.mContact, "<sip:watcher@198.51.100.1:5060>");
  EXPECT_STREQ(ri.mSubsInfo.mCallID, "c1");
  EXPECT_EQ(std::string(ri.mSubsInfo.mTo).rfind(std::string(kQalmRegSubsTestAor) + ";tag=wc1", 0),
            0u)
      << ri.mSubsInfo.mTo;
  EXPECT_EQ(std::string(ri.mSubsInfo.mFrom).rfind(std::string(kQalmRegSubsTestAor) + ";tag=", 0),
            0u)
      << ri.mSubsInfo.mFrom;
  EXPECT_NE(std::string(ri.mSubsInfo.mContact).find("sip:watcher@198.51.100.1:5060"),
            std::string::npos);
  // Without the private identity step the item is the same but for mPRID.
  CscfRestorInfo noPrid;
  ASSERT_EQ(setRestorInfo_noPRID(&noPrid, kQalmRegSubsTestAor, b->bindId), uTrue);
  EXPECT_EQ(noPrid.bit_mask, CSCF_RESTOR_SUBS_INFO);

  // Another contact matches no subscription.
  CscfSubsInfo si;
  memset(&si, 0, sizeof(si));
  qtest::LogCapture log;
  EXPECT_EQ(setSubsInfo(&si, qalmsubstest::kClust, kQalmRegSubsTestAor, "sip:other@192.0.2.9"),
            uFalse);
  EXPECT_TRUE(log.has("not found subscription for PUID(sip:bob@biloxi.example.com)"));

  // A registration change of the identity reaches the watcher.
  const size_t from = qalmsubstest::gRelayed.size();
  qalmRegNotifyRegEvt(c, qalmSubsRegEvt_registered, &c->mTrcJobs);
  run(20);
  EXPECT_EQ(relayedSince(from, "NOTIFY").size(), 1u);
}

}  // namespace

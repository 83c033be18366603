// The reg-event documents against the iFC store: a barred associated URI gets no registration
// element, in the document of a change and in the restoration document alike.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Qalm3rdRegEnv.h"
#include "app/QALM/QalmSubs.h"
#include "cscf/Vuv/BcmUtil.h"

namespace {

class QalmSubsIfcTest : public qalm3rdtest::RegEnv3rd {
 protected:
  void SetUp() override { setUpWith(true); }
};

TEST_F(QalmSubsIfcTest, BarredUrisGetNoRegistrationElement) {
  if (IsSkipped()) return;
  ASSERT_NO_FATAL_FAILURE(identity("sip:alice@home1.net", false));
  ASSERT_NO_FATAL_FAILURE(identity("sip:alice.barred@home1.net", true));
  ASSERT_NO_FATAL_FAILURE(identity("tel:+15551234567", false));
  SipRegBindCtx *b1 = bind(1, "sip:alice@home1.net", "sip:bob@192.0.2.4:5060");
  SipRegBindCtx *b2 = bind(1, "sip:alice@home1.net", "sip:bob@192.0.2.5:5060");
  ASSERT_TRUE(b1 != nullptr && b2 != nullptr);
  const char *uris[] = {"sip:alice@home1.net", "sip:alice.barred@home1.net", "tel:+15551234567"};
  for (SipRegBindCtx *b : {b1, b2}) {
    snprintf(b->contact, sizeof(b->contact), "<%s>", b->canContact);
    memset(&b->assocUriList, 0, sizeof(b->assocUriList));
    for (int i = 0; i < 3; i++)
      snprintf(b->assocUriList.mAssocUriList[i], sizeof(b->assocUriList.mAssocUriList[i]), "%s",
               uris[i]);
    b->assocUriList.mAssocUriCnt = 3;
  }
  BcmSSubsCTX ctx;
  memset(static_cast<void *>(&ctx), 0, sizeof(ctx));
  snprintf(ctx.mPUID, sizeof(ctx.mPUID), "%s", "sip:alice@home1.net");
  ctx.mCtxId = bcmUtilMakeBcmBcsmId(BCSM_TYPE_subs, 1, sipregtest::kInst, 1);
  const std::string doc = qalmSubsMakeXML(&ctx, 0, qalmSubsRegEvt_registered, nullptr);
  EXPECT_EQ(doc.find("alice.barred"), std::string::npos) << doc;
  size_t regs = 0, contacts = 0;
  for (size_t at = doc.find("<registration "); at != std::string::npos;
       at = doc.find("<registration ", at + 1))
    regs++;
  for (size_t at = doc.find("<contact "); at != std::string::npos;
       at = doc.find("<contact ", at + 1))
    contacts++;
  EXPECT_EQ(regs, 2u) << doc;
  EXPECT_EQ(contacts, 4u) << doc;  // both contacts, in binding order, under each
  EXPECT_LT(doc.find("192.0.2.4"), doc.find("192.0.2.5"));
  EXPECT_NE(doc.find("aor=\"tel:+15551234567\""), std::string::npos);

  SipRegAssocUriList irs = b1->assocUriList;
  CscfRestorInfo item;
  memset(static_cast<void *>(&item), 0, sizeof(item));
  snprintf(item.mContact, sizeof(item.mContact), "%s", "<sip:bob@192.0.2.4:5060>");
  BcsmCtx_ hdr{};
  hdr.mCtxId = bcmUtilMakeBcmBcsmId(BCSM_TYPE_tr, 1, sipregtest::kInst, 2);
  const std::string rest = qalmSubsMakeXML4Restore("sip:alice@home1.net", &hdr, 1, &item, &irs);
  EXPECT_EQ(rest.find("alice.barred"), std::string::npos) << rest;
  EXPECT_NE(rest.find("aor=\"tel:+15551234567\""), std::string::npos) << rest;
}

}  // namespace

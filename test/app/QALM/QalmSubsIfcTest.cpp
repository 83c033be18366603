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
  // Passes true to the base fixture's setup before each test in this class; both tests then work
  // on the iFC store, through identity() or SimIfcStore directly.
  void SetUp() override { setUpWith(true); }
};

TEST_F(QalmSubsIfcTest, BarredUrisGetNoRegistrationElement) {
  if (IsSkipped()) return;
  // A fatal failure inside a helper returns only from that helper, so the wrapper is what ends the
  // test here. Of the three identities only alice.barred is added with true.
  ASSERT_NO_FATAL_FAILURE(identity("sip:alice@home1.net", false));
  ASSERT_NO_FATAL_FAILURE(identity("sip:alice.barred@home1.net", true));
  ASSERT_NO_FATAL_FAILURE(identity("tel:+15551234567", false));
  SipRegBindCtx *b1 = bind(1, "sip:alice@home1.net", "sip:bob@192.0.2.4:5060");
  SipRegBindCtx *b2 = bind(1, "sip:alice@home1.net", "sip:bob@192.0.2.5:5060");
  ASSERT_TRUE(b1 != nullptr && b2 != nullptr);
  const char *uris[] = {"sip:alice@home1.net", "sip:alice.barred@home1.net", "tel:+15551234567"};
  // Both bindings carry the same three associated URIs, the barred one included. Its absence from
  // the document must therefore come from filtering, not from input that never held it.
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
  // The trailing space in each search string keeps longer element names from matching, and
  // restarting at at + 1 counts each element once. Three URIs less the barred one leave 2
  // registrations; 2 bindings under each make 4 contacts.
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

  // The restoration document gets its URIs from this copied list and its contact from item, so the
  // barred URI is offered to the second builder too and has to be dropped there as well.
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

// Who may watch bob (RFC 3680 5.1, 3GPP TS 24.229 5.4.2.1), by the SUBSCRIBE's
// P-Asserted-Identity: a server of his iFCs (by host), an identity of his implicit set or of
// his subscription (same private identity); another user is refused with 403.
TEST_F(QalmSubsIfcTest, TheServersAndTheOtherIdentitiesOfTheUserMayWatchIt) {
  if (IsSkipped()) return;
  SimIfcStore::Criteria cr;
  cr.mPriority = 1;
  cr.mSharedId = 1;
  // The port 5070 appears only here. The P-Asserted-Identity values below name as1.home1.net
  // without it, so they match only if the comparison ignores the port.
  cr.mServer = "sip:as1.home1.net:5070";
  ASSERT_TRUE(SimIfcStore::addCriteria(1, cr));
  // bob and bob.work share a private identity, while carol has her own. All three get the same iFC
  // key, so carol's refusal shows that sharing criteria with bob gives no right to watch him.
  const struct {
    const char *puid;
    const char *prid;
  } ids[] = {{"sip:bob@home1.net", "bob@home1.net"},
             {"sip:bob.work@home1.net", "bob@home1.net"},
             {"sip:carol@home1.net", "carol@home1.net"}};
  for (const auto &i : ids) {
    SimIfcStore::Identity id;
    id.mPuid = i.puid;
    id.mPrid = i.prid;
    id.mKeys = {IfcKey{1, 1}};
    ASSERT_TRUE(SimIfcStore::addIdentity(1, id));
  }
  // The registration id travels inside the pointer field as a plain integer; going through
  // uintptr_t gives it pointer width before the cast. It must not be dereferenced.
  bindCtx->userPtr = reinterpret_cast<void *>(static_cast<uintptr_t>(regID));
  BcmSSubsCTX ctx;
  memset(static_cast<void *>(&ctx), 0, sizeof(ctx));
  snprintf(ctx.mPUID, sizeof(ctx.mPUID), "%s", "sip:bob@home1.net");
  ctx.mCtxId = bcmUtilMakeBcmBcsmId(BCSM_TYPE_subs, 1, sipregtest::kInst, 1);
  // ok and isAS are checked separately because a user identity may be accepted without being a
  // server. The tel URI is not in ids above, so its row covers the implicit set rather than the
  // shared private identity.
  const struct {
    const char *pai;
    Boolean ok;
    Boolean isAS;
  } cases[] = {
      {"<sip:as1.home1.net>", uTrue, uTrue},
      {"<sip:reg-watcher@as1.home1.net;transport=udp>", uTrue, uTrue},
      {"<sip:as2.home1.net>", uFalse, uFalse},
      {"<sip:bob.work@home1.net>", uTrue, uFalse},  // same subscription
      {"<tel:+15551234567>", uTrue, uFalse},        // same implicit set
      {"<sip:carol@home1.net>", uFalse, uFalse},
  };
  for (const auto &k : cases) {
    // The text is rebuilt for each case and outlives sipMsgDelete(m), so the buffer stays valid
    // for as long as the decoded message is in use.
    std::string text = std::string("SUBSCRIBE sip:bob@home1.net SIP/2.0\r\n") +
                       "Via: SIP/2.0/UDP 192.0.2.77:5060;branch=z9hG4bKwatch\r\n"
                       "Max-Forwards: 70\r\nFrom: <sip:w@home1.net>;tag=w1\r\n"
                       "To: <sip:bob@home1.net>\r\nCall-ID: watch-1\r\nCSeq: 1 SUBSCRIBE\r\n"
                       "Event: reg\r\nP-Asserted-Identity: " +
                       k.pai + "\r\nContent-Length: 0\r\n\r\n";
    SipMsgId m = 0;
    ASSERT_EQ(sipMsgDecode(&m, &text[0], static_cast<unsigned>(text.size())), sipRtn_OK) << k.pai;
    // Both outputs start afresh in each pass; otherwise the uTrue left by an as1 row could carry
    // over into the as2 row, which expects uFalse.
    Boolean isAS = uFalse;
    uint16_t refusal = 0;
    // EXPECT rather than ASSERT lets a failing row still reach sipMsgDelete and the remaining rows
    // run.
    EXPECT_EQ(qalmSubsChkAuth(&ctx, m, &isAS, &refusal), k.ok) << k.pai;
    EXPECT_EQ(isAS, k.isAS) << k.pai;
    if (k.ok != uTrue) {
      EXPECT_EQ(refusal, 403) << k.pai;
    }
    sipMsgDelete(m);
  }
}

}  // namespace

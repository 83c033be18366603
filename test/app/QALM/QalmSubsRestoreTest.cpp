// Subscriptions kept at the HSS and their restoration NOTIFY: the store request at the
// Diameter-interface stand-in with the binding and the dialog (none while unsubscribing), no
// request without the watcher's binding; the restoration document's exact text; restoration
// items turned into NOTIFYs handed to the transaction BCSM (a recording point in call), with
// the template on the last item and no message left behind.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "QalmSubsEnv.h"
#include "app/QALM/QalmSubs.h"
#include "app/QALM/QalmTr.h"
#include "base/Gen/GenKey.h"
#include "cscf/Vuv/BcmUtil.h"
#include "support/LogCapture.h"

namespace {

using qalmsubstest::gRelayed;

constexpr const char *kQalmSubsRestoreTestAor = "sip:bob@biloxi.example.com";

// What the recorder keeps of a posted event. The event itself is not kept, only its two values and
// the context pointer; a test that receives such a context ends it itself with qalmTrTermCTX.
struct QalmSubsRestoreTestPosted {
  BcmSTrCTX *mCtx;
  uint64_t mEvtId;
  B_bcsmDir mDir;
};
// Global because the recording point is a plain function in a table and cannot capture the
// fixture. SetUp and TearDown both empty it, so context pointers from one test are not seen by the
// next.
std::vector<QalmSubsRestoreTestPosted> gQalmSubsRestoreTestPosted;

void qalmSubsRestoreTestRecordPic(BcsmEvent_ *e) {
  BcmBcsm::mIsBasicTransition(e);
  gQalmSubsRestoreTestPosted.push_back({static_cast<BcmSTrCTX *>(e->mCTXp), e->mEvtId, e->mDir});
}

// Lower-case hex without prefix or leading zeros, so 26 gives "1a". The expected dialog tags and
// contact ids are built from context ids in this form.
std::string qalmSubsRestoreTestHexOf(uint64_t v) {
  char b[32];
  snprintf(b, sizeof(b), "%lx", static_cast<unsigned long>(v));
  return b;
}

// The first value of a header of a held message; "-" when absent.
std::string hdrOf(SipMsgId m, const char *name) {
  SipMsgHdrValue v{nullptr, 0};
  // The value comes as pointer and length, so the string is built from the length and does not
  // rely on a terminating NUL.
  if (sipMsgGetHdrValue(m, name, &v, 0) != sipRtn_OK || v.mValue == nullptr) return "-";
  return std::string(v.mValue, v.mLength);
}

// Tests compare this count before and after a call instead of expecting a fixed number, so
// messages already held for other reasons do not matter.
unsigned held() {
  unsigned n = 0;
  sipMsgGetHoldNum(&n, nullptr);
  return n;
}

class QalmSubsRestoreTest : public qalmsubstest::SubsEnv {
 protected:
  void SetUp() override {
    SubsEnv::SetUp();
    // A skip or fatal failure inside the base SetUp returns only from that function, so it has to
    // be checked here before mUror is used.
    if (IsSkipped() || HasFatalFailure()) return;
    gQalmSubsRestoreTestPosted.clear();
    // Static, so the table outlives SetUp. Only the AnalyzeNumber entry is filled; a transaction
    // event that reaches it is recorded instead of being processed further.
    static BcsmPicFuncTbl table = {};
    table[BCSM_PIC_T_AnalyzeNumber] = qalmSubsRestoreTestRecordPic;
    ASSERT_EQ(mUror->mInitBcsm(BCSM_TYPE_tr, table), uTrue);
    // Plays the application for subscription events. Each step of the chain runs only if the one
    // before returned uTrue: save, authorize, accept, store. A refusal therefore leaves mSubsId at
    // 0, which subscribedFrom detects. isAS is filled by qalmSubsChkAuth and only then read by
    // qalmSubsAccept, so these two cannot change places.
    qalmsubstest::gOnSubsEvt = [this](const qalmsubstest::SubsEvt &e, SipTpInfo *, char *,
                                      uint16_t) {
      BcmSSubsCTX *c = qalmSubsFindCTX(kQalmSubsRestoreTestAor, qalmsubstest::kClust);
      if (e.mEvt.evtId == sipSubsEvtId_Subscribing) {
        if (c == nullptr) c = qalmSubsAssignNew(kQalmSubsRestoreTestAor, qalmsubstest::kClust);
        Boolean isAS = uFalse;
        if (c != nullptr && qalmSubsSaveSubs(c, e.mSubsId, e.mMsgId) == uTrue &&
            qalmSubsChkAuth(c, e.mMsgId, &isAS) == uTrue &&
            qalmSubsAccept(c, e.mSubsId, e.mMsgId, isAS) == uTrue) {
          mSubsId = e.mSubsId;
          qalmSubsStore(c, e.mSubsId);
        }
      } else if (e.mEvt.evtId == sipSubsEvtId_Unsubscribing && c != nullptr) {
        // The unsubscribing request is answered first and then stored again through the same call;
        // the handler passes no hint that the dialog should be left out, so qalmSubsStore has to
        // find that out itself.
        sipSubsAccept(e.mSubsId, 200, 0);
        qalmSubsStore(c, e.mSubsId);
      }
    };
  }
  void TearDown() override {
    gQalmSubsRestoreTestPosted.clear();
    SubsEnv::TearDown();
  }

  // The watcher's binding with its registration context (domain, HSS, P-CSCF) and a
  // subscription from it, with extra header lines.
  void subscribedFrom(const char *canContact, const std::string &extra = "") {
    SipRegBindCtx *b =
        bind(kQalmSubsRestoreTestAor, "<sip:watcher@198.51.100.1:5060>;+sip.instance=\"<urn:x>\"",
             canContact);
    ASSERT_NE(b, nullptr);
    // The values set from here to mDomainID are distinct so that each can be recognized in the
    // store request: prid as mPRID, pathList as mPath, mHSS as mHSSName and mDomainID as 2.
    snprintf(b->prid, sizeof(b->prid), "%s", "bob@biloxi.example.com");
    snprintf(b->pathList, sizeof(b->pathList), "%s", "<sip:pcscf.visited.example.net;lr>");
    BcmSRegCTX *r = regCtx(b, "sip:pcscf.visited.example.net");
    ASSERT_NE(r, nullptr);
    snprintf(r->mPUID, sizeof(r->mPUID), "%s", kQalmSubsRestoreTestAor);
    snprintf(r->mHSS, sizeof(r->mHSS), "%s", "hss1.home.example.net");
    r->mDomainID = 2;
    ASSERT_EQ(push(subscribe(kQalmSubsRestoreTestAor, "st1", 1,
                             "P-Asserted-Identity: <" + std::string(kQalmSubsRestoreTestAor) +
                                 ">\r\n" + extra)),
              sipRtn_OK);
    // Nonzero shows that the handler got through accept. It says nothing about the store, whose
    // result the handler ignores.
    ASSERT_NE(mSubsId, 0u);
  }
  // Waits until n requests of whatever kind have arrived, or the limit passes, then picks out the
  // registration ones. The result can be shorter than n, so callers check its size. With n = 0
  // there is no wait at all, and a test for absence has to run the loop beforehand.
  std::vector<CSCF_rqCxRegNotifyStruct> stored(size_t n) {
    until([&] { return veve.mRequests.size() >= n; }, 1000);
    std::vector<CSCF_rqCxRegNotifyStruct> out;
    for (const SimVeve::Msg &m : veve.mRequests)
      if (m.id() == CSCF_rqCxRegNotify) out.push_back(m.as<CSCF_rqCxRegNotifyStruct>());
    return out;
  }

  // An empty target gives an item with a contact only: bit_mask stays 0 and route is ignored. With
  // a target the dialog is filled in from the notifier's side, so From carries tag n1 and To the
  // watcher's w1.
  static CscfRestorInfo item(const char *contact, const char *target = "", const char *route = "") {
    CscfRestorInfo i;
    memset(static_cast<void *>(&i), 0, sizeof(i));
    snprintf(i.mContact, sizeof(i.mContact), "%s", contact);
    if (target[0] != '\0') {
      i.bit_mask = CSCF_RESTOR_SUBS_INFO;
      snprintf(i.mSubsInfo.mCallID, sizeof(i.mSubsInfo.mCallID), "%s", "rest-call");
      snprintf(i.mSubsInfo.mFrom, sizeof(i.mSubsInfo.mFrom), "%s",
               "<sip:bob@biloxi.example.com>;tag=n1");
      snprintf(i.mSubsInfo.mTo, sizeof(i.mSubsInfo.mTo), "%s",
               "<sip:bob@biloxi.example.com>;tag=w1");
      snprintf(i.mSubsInfo.mContact, sizeof(i.mSubsInfo.mContact), "%s", target);
      snprintf(i.mSubsInfo.mRecordRoute, sizeof(i.mSubsInfo.mRecordRoute), "%s", route);
    }
    return i;
  }

  SipSubsId mSubsId = 0;
};

TEST_F(QalmSubsRestoreTest, AnAcceptedSubscriptionIsStoredWithItsBindingAndDialog) {
  subscribedFrom("sip:watcher@198.51.100.1:5060",
                 "Record-Route: <sip:p1.visited.example.net;lr>, <sip:p2.home.example.net;lr>\r\n");
  const std::vector<CSCF_rqCxRegNotifyStruct> rq = stored(1);
  ASSERT_EQ(rq.size(), 1u);
  const CSCF_rqCxRegNotifyStruct &b = rq[0];
  BcmSSubsCTX *c = qalmSubsFindCTX(kQalmSubsRestoreTestAor, qalmsubstest::kClust);
  ASSERT_NE(c, nullptr);
  // Pins the body length of the request, so a change in the layout of the structure shows up here.
  EXPECT_EQ(veve.mRequests[0].mHead.mBodyLen, 4544u);
  EXPECT_EQ(IpcVirClustID(veve.mRequests[0].mHead.mDestID.value).u.mChoice, 2u);
  EXPECT_EQ(b.mCallID, c->mCtxId);
  EXPECT_EQ(b.mAssignType, cscfAssignType_ReReg);
  EXPECT_EQ(b.mUserDataAvail, uTrue);
  EXPECT_EQ(b.mDomainID, 2u);
  EXPECT_EQ(std::string(b.mServerName), std::string("sip:") + bcmUtilGetDefSysName());
  EXPECT_STREQ(b.mPUID, kQalmSubsRestoreTestAor);
  EXPECT_EQ(b.bit_mask, CX_RQREG_PRID | CX_RQREG_HSSNAME | CX_RQREG_RESTORINFO);
  EXPECT_STREQ(b.mPRID, "bob@biloxi.example.com");
  EXPECT_STREQ(b.mHSSName, "hss1.home.example.net");
  EXPECT_EQ(b.mTrcJob.mask, 0u);
  const CscfRestorInfo &ri = b.mRestorInfo;
  EXPECT_STREQ(ri.mPRID, "bob@biloxi.example.com");
  EXPECT_STREQ(ri.mPath, "<sip:pcscf.visited.example.net;lr>");
  EXPECT_STREQ(ri.mContact, "<sip:watcher@198.51.100.1:5060>;+sip.instance=\"<urn:x>\"");
  EXPECT_EQ(ri.bit_mask, CSCF_RESTOR_SUBS_INFO);
  EXPECT_STREQ(ri.mSubsInfo.mCallID, "st1");
  // The stored dialog is seen from this node, as a NOTIFY needs it: From has the local tag, the
  // context id in hex, and To has the watcher's tag. In the SUBSCRIBE the two were the other way
  // round.
  EXPECT_EQ(std::string(ri.mSubsInfo.mFrom),
            std::string(kQalmSubsRestoreTestAor) + ";tag=" + qalmSubsRestoreTestHexOf(c->mCtxId));
  EXPECT_EQ(std::string(ri.mSubsInfo.mTo), std::string(kQalmSubsRestoreTestAor) + ";tag=wst1");
  EXPECT_STREQ(ri.mSubsInfo.mContact, "sip:watcher@198.51.100.1:5060");
  // The header arrived as two values separated by a comma and a space. The stored form keeps their
  // order, p1 before p2, and contains no space.
  const std::string rr = ri.mSubsInfo.mRecordRoute;
  EXPECT_NE(rr.find("p1.visited.example.net"), std::string::npos) << rr;
  EXPECT_NE(rr.find("p2.home.example.net"), std::string::npos) << rr;
  EXPECT_EQ(rr.find(' '), std::string::npos) << rr;
  EXPECT_LT(rr.find("p1.visited"), rr.find(";<sip:p2.home")) << rr;
  EXPECT_EQ(b.mWildPSI[0], '\0');
  EXPECT_EQ(b.mPridRestoration, 0u);
}

TEST_F(QalmSubsRestoreTest, AnUnsubscribingSubscriptionIsStoredWithoutItsDialog) {
  subscribedFrom("sip:watcher@198.51.100.1:5060");
  ASSERT_EQ(stored(1).size(), 1u);
  char tag[32];
  BcmSSubsCTX *c = qalmSubsFindCTX(kQalmSubsRestoreTestAor, qalmsubstest::kClust);
  ASSERT_NE(c, nullptr);
  // The second SUBSCRIBE must belong to the accepted dialog, so its To tag is the context id in
  // hex, the same text that was stored as the From tag.
  snprintf(tag, sizeof(tag), "%lx", static_cast<unsigned long>(c->mCtxId));
  ASSERT_EQ(push(subscribe(
                kQalmSubsRestoreTestAor, "st1", 2,
                "P-Asserted-Identity: <" + std::string(kQalmSubsRestoreTestAor) + ">\r\n", tag, 0)),
            sipRtn_OK);
  const std::vector<CSCF_rqCxRegNotifyStruct> rq = stored(2);
  ASSERT_EQ(rq.size(), 2u);
  EXPECT_EQ(rq[1].mRestorInfo.bit_mask, 0u);
  EXPECT_STREQ(rq[1].mRestorInfo.mSubsInfo.mCallID, "");
  EXPECT_STREQ(rq[1].mRestorInfo.mSubsInfo.mFrom, "");
  // Only the dialog is dropped; the binding's contact is still sent, so the second request
  // replaces the subscription data without losing the binding.
  EXPECT_STREQ(rq[1].mRestorInfo.mContact,
               "<sip:watcher@198.51.100.1:5060>;+sip.instance=\"<urn:x>\"");
  EXPECT_EQ(veve.mRequests[1].mHead.mSeqNum, veve.mRequests[0].mHead.mSeqNum + 1);
}

TEST_F(QalmSubsRestoreTest, AWatcherWithoutItsOwnBindingIsNotStored) {
  qtest::LogCapture log;
  subscribedFrom("sip:bob@192.0.2.4:5060");
  run(200);
  EXPECT_TRUE(stored(0).empty());
  EXPECT_TRUE(log.has("no binding for PUID(sip:bob@biloxi.example.com)"));
}

TEST_F(QalmSubsRestoreTest, TheRestorationDocumentListsEveryItemAsShortened) {
  BcsmCtx_ hdr{};
  hdr.mCtxId = bcmUtilMakeBcmBcsmId(BCSM_TYPE_tr, qalmsubstest::kClust, qalmsubstest::kInst, 4);
  // Three ways to write a contact: in brackets with a parameter after them, which is cut off; bare
  // with a parameter, cut at the semicolon; and with an opening bracket but no closing one, which
  // is read to the end. The ampersand in the last must come out escaped.
  CscfRestorInfo items[3] = {item("<sip:bob@192.0.2.4:5060>;expires=600"),
                             item("sip:bob@192.0.2.5;transport=udp"), item("<sip:a&b@192.0.2.6")};
  char hash[16];
  // The registration id is the hash of the identity's text, without its terminating NUL, in hex.
  snprintf(hash, sizeof(hash), "%x",
           genEvaHash(reinterpret_cast<const unsigned char *>(kQalmSubsRestoreTestAor),
                      static_cast<uint32_t>(strlen(kQalmSubsRestoreTestAor)), 0xFFFFFFFFu));
  auto contact = [&](uint64_t j, const std::string &uri) {
    // Contact ids count up from the context id by item index, so three items give the id itself,
    // plus 1 and plus 2.
    return "<contact id=\"" + qalmSubsRestoreTestHexOf(hdr.mCtxId + j) +
           "\" state=\"active\" event=\"shortened\" expires=\"30\">\n<uri>" + uri +
           "</uri>\n</contact>\n";
  };
  const std::string reg = std::string("<registration aor=\"") + kQalmSubsRestoreTestAor +
                          "\" id=\"" + hash + "\" state=\"active\">\n" +
                          contact(0, "sip:bob@192.0.2.4:5060") + contact(1, "sip:bob@192.0.2.5") +
                          contact(2, "sip:a&amp;b@192.0.2.6") + "</registration>\n";
  const std::string prolog =
      "<?xml version=\"1.0\"?>\n"
      "<reginfo xmlns=\"urn:ietf:params:xml:ns:reginfo\" version=\"0\" state=\"full\">\n";
  EXPECT_EQ(std::string(qalmSubsMakeXML4Restore(kQalmSubsRestoreTestAor, &hdr, 3, items, nullptr)),
            prolog + reg + "</reginfo>");
  // With an implicit set every URI gets the identity's one registration id; counts beyond the
  // lists are held to them, and an empty URI gets no element.
  SipRegAssocUriList irs;
  // Zeroing matters here: entries from index 2 on are empty strings, so a count of 200 still
  // yields two registrations.
  memset(&irs, 0, sizeof(irs));
  irs.mAssocUriCnt = 200;
  snprintf(irs.mAssocUriList[0], sizeof(irs.mAssocUriList[0]), "%s", kQalmSubsRestoreTestAor);
  snprintf(irs.mAssocUriList[1], sizeof(irs.mAssocUriList[1]), "%s", "tel:+15551234");
  CscfRestorInfo five[5] = {items[0], items[0], items[0], items[0], items[0]};
  const std::string doc = qalmSubsMakeXML4Restore(kQalmSubsRestoreTestAor, &hdr, 9, five, &irs);
  size_t regs = 0;
  for (size_t at = doc.find("id=\"" + std::string(hash) + "\""); at != std::string::npos;
       at = doc.find("id=\"" + std::string(hash) + "\"", at + 1))
    regs++;
  EXPECT_EQ(regs, 2u) << doc;
  EXPECT_NE(doc.find("aor=\"tel:+15551234\""), std::string::npos);
  // Nine items are announced but five are used, giving ids up to context id plus 4; plus 5 would
  // be the first one read past the list.
  EXPECT_EQ(doc.find(qalmSubsRestoreTestHexOf(hdr.mCtxId + 5)), std::string::npos);
}

TEST_F(QalmSubsRestoreTest, ItemsWithASubscriptionGetANotifyOnTheTransactionService) {
  BcsmCtx_ hdr{};
  hdr.mCtxId = bcmUtilMakeBcmBcsmId(BCSM_TYPE_tr, qalmsubstest::kClust, qalmsubstest::kInst, 4);
  CscfRestorInfo items[3] = {item("<sip:bob@192.0.2.4:5060>", "sip:watcher@198.51.100.1:5060",
                                  "<sip:p1.visited.example.net;lr>;<sip:p2.home.example.net;lr>"),
                             item("<sip:bob@192.0.2.5:5060>"),
                             item("<sip:bob@192.0.2.6:5060>", "sip:watcher@198.51.100.9:5062")};
  const unsigned before = held();
  qalmSubsNotifyRestore(kQalmSubsRestoreTestAor, &hdr, 3, items, nullptr);
  // Three items give two NOTIFYs, since the middle one has no subscription. This is an ASSERT
  // because entries 0 and 1 are used below.
  ASSERT_EQ(gQalmSubsRestoreTestPosted.size(), 2u);
  // Only the contexts' saved copies are left.
  EXPECT_EQ(held(), before + 2);
  for (const QalmSubsRestoreTestPosted &p : gQalmSubsRestoreTestPosted) {
    EXPECT_EQ(p.mEvtId, 0x400000005ull);
    EXPECT_EQ(p.mDir, BCSM_DIR_terminate);
    ASSERT_NE(p.mCtx, nullptr);
    // The id in the new context is of the subs type, although hdr was given one of the tr type.
    EXPECT_EQ(bcmUtilGetBcsmType(p.mCtx->mBcsm.mCtxId), BCSM_TYPE_subs);
    EXPECT_EQ(p.mCtx->mFlags.mIsDetOrigLeg, 1u);
    EXPECT_NE(p.mCtx->mSaveMsg, 0u);
    // The largest 32-bit value, which must be printed as unsigned; signed formatting would give
    // -1.
    EXPECT_EQ(hdrOf(p.mCtx->mSaveMsg, "CSeq"), "4294967295 NOTIFY");
    EXPECT_EQ(hdrOf(p.mCtx->mSaveMsg, "Event"), "reg");
    EXPECT_EQ(hdrOf(p.mCtx->mSaveMsg, "Subscription-State"), "active");
    EXPECT_EQ(hdrOf(p.mCtx->mSaveMsg, "Max-Forwards"), "70");
    EXPECT_EQ(hdrOf(p.mCtx->mSaveMsg, "Call-ID"), "rest-call");
    EXPECT_EQ(hdrOf(p.mCtx->mSaveMsg, "Content-Type"), "application/reginfo+xml");
    // The target this node's 200 to SUBSCRIBE gives (RFC 6665 8.1: Contact in every NOTIFY).
    EXPECT_EQ(hdrOf(p.mCtx->mSaveMsg, "Contact"), "<sip:192.0.2.10:5070>");
  }
  const BcmSTrCTX *first = gQalmSubsRestoreTestPosted[0].mCtx;
  const BcmSTrCTX *last = gQalmSubsRestoreTestPosted[1].mCtx;
  // The route set as the HSS keeps it, one value; the next hop its first host.
  EXPECT_EQ(hdrOf(first->mSaveMsg, "Route"),
            "<sip:p1.visited.example.net;lr>;<sip:p2.home.example.net;lr>");
  EXPECT_STREQ(first->mTpInfo.mRemoteAddr.mHost.mValue, "p1.visited.example.net");
  EXPECT_STREQ(first->mOrgReqURI, "sip:watcher@198.51.100.1:5060");
  // Without a route: the watcher's target is Request-URI and next hop, no Route.
  EXPECT_EQ(hdrOf(last->mSaveMsg, "Route"), "-");
  EXPECT_STREQ(last->mTpInfo.mRemoteAddr.mHost.mValue, "198.51.100.9");
  EXPECT_EQ(last->mTpInfo.mRemoteAddr.mPort, 5062);
  EXPECT_NE(std::string(last->mCalledURI).find("bob@biloxi.example.com"), std::string::npos);
  // Both carry the three contacts.
  SipMsgBody body{nullptr, 0};
  ASSERT_EQ(sipMsgGetBody(last->mSaveMsg, &body), sipRtn_OK);
  const std::string doc(body.mValue, body.mLength);
  // The id plus 2 belongs to the third item, so the middle item is listed as a contact even though
  // it gets no NOTIFY of its own.
  EXPECT_NE(doc.find(qalmSubsRestoreTestHexOf(hdr.mCtxId + 2)), std::string::npos) << doc;
  // The recorder took the events without processing them, so the contexts are ended by hand. This
  // releases their saved messages and must follow the last look at a header or body.
  qalmTrTermCTX(gQalmSubsRestoreTestPosted[0].mCtx);
  qalmTrTermCTX(gQalmSubsRestoreTestPosted[1].mCtx);
  EXPECT_EQ(held(), before);
}

TEST_F(QalmSubsRestoreTest, AnItemThatCannotBeReachedIsSkippedAndNothingIsLeft) {
  BcsmCtx_ hdr{};
  hdr.mCtxId = bcmUtilMakeBcmBcsmId(BCSM_TYPE_tr, qalmsubstest::kClust, qalmsubstest::kInst, 4);
  // The targets are not empty, so both items count as having a subscription and fail only when the
  // target is decoded. With the last item failing too, the message meant for it must also be
  // released, which the unchanged hold count shows.
  CscfRestorInfo items[2] = {item("<sip:bob@192.0.2.4:5060>", "not a uri"),
                             item("<sip:bob@192.0.2.5:5060>", "not a uri either")};
  const unsigned before = held();
  qtest::LogCapture log;
  qalmSubsNotifyRestore(kQalmSubsRestoreTestAor, &hdr, 2, items, nullptr);
  EXPECT_TRUE(gQalmSubsRestoreTestPosted.empty());
  EXPECT_EQ(held(), before);
  EXPECT_TRUE(log.has("decode fail"));
}

}  // namespace

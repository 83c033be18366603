// The application's entries on decoded requests and a context store with recording points in
// call: the transaction-user table, routing answers of each BCSM type to the context that
// asked (the subscription type reaching a restoration NOTIFY's transaction context), Cx
// answers to call and transaction contexts, and the call notifications (operator release,
// announcement reports) with their bad inputs.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/QALM/Qalm3rdReg.h"
#include "app/QALM/QalmCall.h"
#include "app/QALM/QalmEntry.h"
#include "app/QALM/QalmMain.h"
#include "app/QALM/QalmTr.h"
#include "app/QALM/QalmTrInt.h"
#include "app/QALM/QalmUtil.h"
#include "base/Util/UShmHandler.h"
#include "cscf/Msg/MSG_FORMAT_BCM_PA.h"
#include "cscf/Msg/MSG_FORMAT_NRCM.h"
#include "cscf/Msg/MSG_FORMAT_PDHSS.h"
#include "cscf/Vuv/BcmHandler.h"
#include "cscf/Vuv/BcmUtil.h"
#include "cscf/Vuv/DidUror.h"
#include "sip/SipCom/SipMsgApi.h"
#include "support/LogCapture.h"
#include "support/SysvIpc.h"
#include "support/sip/SipTestStack.h"

namespace {

// One event a recording point in call got.
struct QalmEntryPic {
  // Id of the context the event ran on. Tests compare it with the id they addressed, so an event
  // delivered to a neighbouring context does not pass.
  BcmBcsmId mCtxId;
  // Copied when the event arrives, so it shows the point in call the entry had set before it
  // called the table.
  B_bcsmPic mPic;
  B_bcsmDir mDir;
  uint64_t mEvtId;
  uint32_t mChosen;  // 0: no information
  // Compared by address and not read through: a routing answer is a local variable of the test,
  // and an IPC body is overwritten by the next call of ipc().
  const void *mMsg;
};
// Shared by the recorder and the tests, as a plain function pointer in the table cannot carry a
// fixture. SetUp empties it, and tests clear it again before a step whose events they count.
std::vector<QalmEntryPic> gQalmEntryPics;

// Stands at each point in call of the table. It copies what the tests look at into gQalmEntryPics
// and leaves the context's point in call as it found it until the closing call.
void qalmEntryRecord(BcsmEvent_ *e) {
  const auto *ctx = static_cast<BcsmCtx_ *>(e->mCTXp);
  QalmEntryPic r{ctx->mCtxId, ctx->mBcsmPic, ctx->mBcsmDir, e->mEvtId, 0, nullptr};
  // An event may come without information, as the operator release does; then mChosen stays 0 and
  // mMsg null.
  if (e->mEvtInfo != nullptr) {
    r.mChosen = e->mEvtInfo->mChosen;
    // Read through mNrc whatever mChosen says. The Cx and announcement tests get their body
    // pointers here too, so those alternatives must keep the pointer in the same place.
    r.mMsg = e->mEvtInfo->u.mNrc.mMsg;
  }
  gQalmEntryPics.push_back(r);
  BcmBcsm::mIsBasicTransition(e);
}

// Returns at once, so that setting up the shared memory costs the tests no waiting time.
void qalmEntryNoWait(unsigned) {}

// The instance number of this node. Contexts made here carry it in their ids, and it shows as
// "i02" in the Record-Route entries; ids built by hand must use it to match, and kEntryInst + 1
// makes one of another instance.
constexpr uint8_t kEntryInst = 2;

// Builds a small context store and a DidUror whose engines record events instead of running call
// logic. The entries under test are free functions that take neither object as an argument, so
// both must exist before a test calls them.
class QalmEntryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gQalmEntryPics.clear();
    // Set before the store is created, as creating it may already wait, and taken back in TearDown
    // so that other tests do not inherit it.
    UShmHandler::sSetWaitFn(qalmEntryNoWait);
    BcmScscfParam p;
    memset(&p, 0, sizeof(p));
    // Four of each kind is enough for one test and leaves slot 3 free for the cases that need an
    // id with no context behind it. A test that makes more than four calls has to release some.
    p.mMaxRegNum = 4;
    p.mMaxCallNum = 4;
    p.mMaxSubsNum = 4;
    p.mInitTrsNum = 4;
    // A key of its own for each fixture, so the segment does not meet one of another test.
    p.mShmKey = static_cast<uint32_t>(ctxGuard.key());
    p.mRegTblId = p.mCallTblId = p.mSubsTblId = -1;
    p.mClustNum = 1;
    // The same cluster number as tp.mClusterId below and as the second argument of the ids the
    // tests build.
    p.mClustIDs[0] = 1;
    p.mIsMaster = uTrue;
    store.reset(new BcmScscfCtxMgr(&p));
    ASSERT_EQ(store->mIsValid, uTrue);
    uror.reset(new DidUror());
    // The identity fields are set before a context is assigned, since ids and Record-Route entries
    // are built from them.
    uror->mInstID = kEntryInst;
    strcpy(uror->mMyIP, "192.0.2.10");
    strcpy(uror->mMyIP6, "2001:db8::10");
    strcpy(uror->mMyDomain, "scscf.ims.example.net");
    // These two ports are the ones that count as this node's in a Request-URI: the tables below
    // expect 5070 and 5080 to match and 5060 not to.
    uror->mMyOrigPort = 5070;
    uror->mMyTermPort = 5080;
    // Also the default sender in ipc(). Announcement reports are taken when the sender equals this
    // value and dropped otherwise.
    uror->mMyPhyID.value = 0x01020304;
    // Filling the whole table means an event is recorded whatever point in call the context is at.
    for (auto &f : table) f = qalmEntryRecord;
    // BCSM_TYPE_subs gets no table here, yet the event of a NOTIFY context of that type must be
    // recorded, so it has to be served by one of these three.
    for (B_bcsmType t : {BCSM_TYPE_call, BCSM_TYPE_reg, BCSM_TYPE_tr})
      ASSERT_EQ(uror->mInitBcsm(t, table), uTrue);
    memset(&tp, 0, sizeof(tp));
    tp.mClusterId = 1;
    msg.reset(new IpcMsg);
  }
  // Messages go first, while the texts they point into are still alive as members. Then the
  // engines go, then the store, and the wait function is reset last because the store's removal
  // may still use it.
  void TearDown() override {
    for (SipMsgId id : ids) sipMsgDelete(id);
    uror.reset();
    store.reset();
    UShmHandler::sSetWaitFn(nullptr);
  }

  // The text is kept: a decoded message's body points into it.
  SipMsgId decode(std::string text) {
    // Each string sits in its own allocation. Held by value, a short string would move its
    // characters when the vector grows, and the messages decoded earlier would point to freed
    // memory.
    texts.push_back(std::make_unique<std::string>(std::move(text)));
    // The reference stays valid for the life of the fixture, as the element owns the string and
    // texts is not shrunk.
    std::string &t = *texts.back();
    SipMsgId id = 0;
    // An expectation and not an assertion, because the function returns a value. On failure the id
    // may be 0, so callers check it before they go on.
    EXPECT_EQ(sipMsgDecode(&id, &t[0], static_cast<unsigned>(t.size())), sipRtn_OK) << t;
    if (id != 0) ids.push_back(id);
    return id;
  }
  // A request of the method to the Request-URI, with the header lines given.
  SipMsgId request(const std::string &method, const std::string &uri,
                   const std::string &extra = "") {
    // The To header has no tag, which places the request outside a dialog. Each line in extra must
    // bring its own CRLF; left empty, it adds nothing. The method is written twice because CSeq
    // must name it as well.
    return decode(method + " " + uri +
                  " SIP/2.0\r\n"
                  "Via: SIP/2.0/UDP pc33.atlanta.example.com;branch=z9hG4bKnashds8\r\n"
                  "Max-Forwards: 70\r\n"
                  "To: <sip:bob@biloxi.example.com>\r\n"
                  "From: <sip:alice@atlanta.example.com>;tag=1928301774\r\n"
                  "Call-ID: a84b4c76e66710@pc33.atlanta.example.com\r\n"
                  "CSeq: 1 " +
                  method + "\r\n" + extra + "Content-Length: 0\r\n\r\n");
  }
  // Calls the selection with an empty transport tuple. The entity is the address of a local, just
  // to be non-null: a null one is refused, as ResponsesAndBadCallsGetNoUser shows.
  SipUserType select(SipMsgId id) {
    int dummy = 0;
    SipTpInfo t;
    memset(&t, 0, sizeof(t));
    return qalmSelectFn(reinterpret_cast<SipEntity *>(&dummy), 0, t, id);
  }

  // The stack, started, runs the checks QALM's start-up sets, on QALM's own choice of requests.
  static void withQalmChecks(siptest::SipTestStack &stack) {
    // An assertion in this helper leaves the helper alone and not the test, so callers wrap it in
    // ASSERT_NO_FATAL_FAILURE.
    ASSERT_TRUE(stack.ok());
    // Names the step that failed, for the failure text.
    const char *step = nullptr;
    BcmCBList cb;
    // The callback is taken from QALM's own list and not named here, so the test follows whatever
    // start-up registers.
    qalmFillCBList(&cb);
    ASSERT_EQ(bcmSipSetChecks(stack.entity(), cb.mRequireUasFn, &step), sipRtn_OK) << step;
  }

  // Makes a call context with no leg known yet. The result is null when none can be assigned, so
  // tests check it before use.
  BcmSCallCTX *newCall(B_bcsmDir dir = BCSM_DIR_originate) {
    BcmLegID none;
    none.value = 0;
    return qalmCallAssignNew(none, 0, &tp, dir);
  }
  // Wraps a body in the one IpcMsg of the fixture. A later call overwrites the earlier body at the
  // same address, so a recorded mMsg may be compared with msg->mBody but tells nothing of older
  // contents.
  IpcMsg *ipc(uint32_t id, const void *body, uint32_t len, uint32_t src = 0x01020304) {
    memset(static_cast<void *>(&msg->mHead), 0, sizeof(msg->mHead));
    msg->mHead.mMsgID = id;
    msg->mHead.mSrcID.value = src;
    msg->mHead.mDestID.value = 0x01020304;
    // The length claimed is also the length copied, so a test of a wrong length passes a smaller
    // len with a real body; len must not exceed what body points to.
    msg->mHead.mBodyLen = len;
    memcpy(msg->mBody, body, len);
    return msg.get();
  }

  // Declared before store, so it is destroyed after it and the key outlives the segment made with
  // it.
  qtest::ShmGuard ctxGuard{qtest::sysvTestKey()};
  std::unique_ptr<BcmScscfCtxMgr> store;
  std::unique_ptr<DidUror> uror;
  BcsmPicFuncTbl table;
  SipTpInfo tp;
  std::unique_ptr<IpcMsg> msg;
  std::vector<SipMsgId> ids;
  std::vector<std::unique_ptr<std::string>> texts;
};

// The requests have no To tag and no Route, so the choice rests on the method and, for NOTIFY, on
// the Event header: telephone-event goes to the dialog layer, another package or none to the
// application.
TEST_F(QalmEntryTest, RequestsGoToTheirTransactionUser) {
  const SipUserType D = sipUserType_Dialog, A = sipUserType_App, R = sipUserType_RegCore;
  const struct {
    const char *method;
    const char *uri;
    const char *extra;
    SipUserType want;
  } cases[] = {
      {"REGISTER", "sip:home1.net", "", R},
      {"INVITE", "sip:bob@biloxi.example.com", "", D},
      {"ACK", "sip:bob@biloxi.example.com", "", D},
      {"BYE", "sip:bob@biloxi.example.com", "", D},
      {"CANCEL", "sip:bob@biloxi.example.com", "", D},
      {"PRACK", "sip:bob@biloxi.example.com", "", D},
      {"REFER", "sip:bob@biloxi.example.com", "", A},  // outside a dialog: relayed
      {"INFO", "sip:bob@biloxi.example.com", "", D},
      {"UPDATE", "sip:bob@biloxi.example.com", "", D},
      {"OPTIONS", "sip:bob@biloxi.example.com", "", A},
      {"MESSAGE", "sip:bob@biloxi.example.com", "", A},
      {"PUBLISH", "sip:bob@biloxi.example.com", "Event: presence\r\n", A},
      {"FOOBAR", "sip:bob@biloxi.example.com", "", A},
      {"NOTIFY", "sip:bob@192.0.2.10", "Event: telephone-event\r\n", D},
      {"NOTIFY", "sip:bob@192.0.2.10", "Event: reg\r\n", A},
      {"NOTIFY", "sip:bob@192.0.2.10", "", A},
  };
  // One request after another through the same fixture; the selection must not depend on the ones
  // before.
  for (const auto &c : cases) {
    const SipMsgId id = request(c.method, c.uri, c.extra);
    // Without a message the selection would answer None and hide that the text did not decode.
    ASSERT_NE(id, 0u) << c.method;
    EXPECT_EQ(select(id), c.want) << c.method << " " << c.uri << " " << c.extra;
  }
}

// Outside a dialog QALM serves itself only what is addressed to it: a SUBSCRIBE of the reg-event
// package (its parameters aside) wherever addressed, any SUBSCRIBE whose Request-URI is this
// node's, an OPTIONS to this node or carrying a domain status. Every other request, whatever its
// method or event package, is routed to the user it names (its application servers, its
// contacts). Served here: the dialog layer takes the SUBSCRIBE, the domain status the OPTIONS,
// and only these have their Require checked (qalmSelectAnswersFn).
TEST_F(QalmEntryTest, OutsideADialogOnlyWhatIsAddressedToThisNodeIsServedHere) {
  // A user at a host that is not this node's, so a row with it is served here for its package or
  // body alone and not for its address.
  const char *const user = "sip:bob@home1.net";
  const char *const ri = "Content-Type: text/plain\r\n";
  const struct {
    const char *method;
    const char *uri;
    const char *extra;  // Event and body lines
    const char *body;
    bool here;
  } cases[] = {
      // SUBSCRIBE by event package, to a user.
      {"SUBSCRIBE", user, "Event: reg\r\n", "", true},
      {"SUBSCRIBE", user, "Event: reg;id=1\r\n", "", true},
      {"SUBSCRIBE", user, "Event: reg ;id=1\r\n", "", true},
      {"SUBSCRIBE", "sip:bob@foreign.example.org", "Event: reg\r\n", "", true},
      {"SUBSCRIBE", user, "event: reg\r\n", "", true},
      {"SUBSCRIBE", user, "o: reg\r\n", "", true},
      {"SUBSCRIBE", user, "Event: Reg\r\n", "", false},  // package names are case-sensitive
      {"SUBSCRIBE", user, "Event: reg.winfo\r\n", "", false},
      {"SUBSCRIBE", user, "Event: registration\r\n", "", false},
      {"SUBSCRIBE", user, "Event: message-summary\r\n", "", false},
      {"SUBSCRIBE", user, "Event: message-summary;id=2\r\n", "", false},
      {"SUBSCRIBE", user, "Event: presence\r\n", "", false},
      {"SUBSCRIBE", user, "Event: dialog\r\n", "", false},
      {"SUBSCRIBE", user, "", "", false},
      // SUBSCRIBE of any package to this node: its address or domain, no port or one of its two.
      {"SUBSCRIBE", "sip:bob@192.0.2.10", "Event: message-summary\r\n", "", true},
      {"SUBSCRIBE", "sip:bob@192.0.2.10:5070", "Event: presence\r\n", "", true},
      {"SUBSCRIBE", "sip:bob@192.0.2.10:5080", "Event: presence\r\n", "", true},
      {"SUBSCRIBE", "sip:bob@192.0.2.10:5060", "Event: presence\r\n", "", false},
      {"SUBSCRIBE", "sip:bob@scscf.ims.example.net", "Event: presence\r\n", "", true},
      {"SUBSCRIBE", "sip:bob@SCSCF.ims.example.net", "Event: presence\r\n", "", false},
      {"SUBSCRIBE", "sip:bob@[2001:db8::10]", "Event: presence\r\n", "", false},
      // OPTIONS by Request-URI and body.
      {"OPTIONS", user, "", "", false},
      {"OPTIONS", "tel:+15551234567", "", "", false},
      {"OPTIONS", "sip:bob@192.0.2.10:5060", "", "", false},
      {"OPTIONS", "sip:home1.net", "", "", true},
      {"OPTIONS", "sip:192.0.2.99:5060", "", "", true},
      {"OPTIONS", "sips:home1.net", "", "", true},
      {"OPTIONS", "sip:keepalive@192.0.2.10", "", "", true},
      {"OPTIONS", "sip:keepalive@scscf.ims.example.net:5080", "", "", true},
      {"OPTIONS", user, ri, "Route-Inhibit: yes", true},
      {"OPTIONS", user, ri, "Route-Inhibit: no", true},
      {"OPTIONS", user, ri, "hello", false},
      // Other methods are routed whatever their Request-URI.
      {"MESSAGE", user, "", "", false},
      {"MESSAGE", "sip:home1.net", "", "", false},
      {"PUBLISH", user, "Event: presence\r\n", "", false},
      {"NOTIFY", user, "Event: message-summary\r\n", "", false},
  };
  int dummy = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.uri + " " + c.extra + c.body);
    // As std::string, so that == below compares the text and not the pointers.
    const std::string m(c.method);
    const std::string body(c.body);
    // Built here and not by request(), which has a fixed Content-Length of 0; the body rows need
    // their real size, such as 18 for "Route-Inhibit: yes".
    const SipMsgId id =
        decode(m + " " + c.uri +
               " SIP/2.0\r\n"
               "Via: SIP/2.0/UDP pc33.atlanta.example.com;branch=z9hG4bKnashds8\r\n"
               "Max-Forwards: 70\r\n"
               "To: <sip:bob@home1.net>\r\n"
               "From: <sip:alice@atlanta.example.com>;tag=1928301774\r\n"
               "Call-ID: a84b4c76e66710@pc33.atlanta.example.com\r\n"
               "CSeq: 1 " +
               m + "\r\n" + c.extra + "Content-Length: " + std::to_string(body.size()) +
               "\r\n\r\n" + body);
    ASSERT_NE(id, 0u);
    // "Here" does not mean the same user for both methods. A SUBSCRIBE served here goes to the
    // dialog layer, while OPTIONS to sip:home1.net is served here and still goes to the
    // application. All other rows go to the application too.
    const SipUserType want =
        m == "SUBSCRIBE" && c.here ? sipUserType_Dialog : sipUserType_App;
    EXPECT_EQ(select(id), want);
    // This second answer tells the two application cases apart: true for OPTIONS to sip:home1.net,
    // false for the one to bob. It must agree with the selection, or Require would be checked on
    // requests that are passed on.
    EXPECT_EQ(qalmSelectAnswersFn(reinterpret_cast<SipEntity *>(&dummy), id),
              c.here ? uTrue : uFalse);
  }
}

// A request inside the dialog of a call QALM record-routed (a To tag, as its top Route the entry
// QALM wrote into the call's Record-Route) goes to the dialog layer whatever its method or event
// package, and the call relays it; outside a dialog, or with the entry of a transaction context
// (a request back from an application server) or another node's on top, the table above holds.
// A REFER outside a dialog is relayed as a SUBSCRIBE of another package is.
TEST_F(QalmEntryTest, RequestsInsideACallGoToTheDialogLayer) {
  // Gives cluster 1 a virtual id of 1, which appears as "v01" in the entries written below.
  uror->mClustNum = 1;
  uror->mClustInfo[0].mVClustID = 1;
  // Comes after the cluster fields are changed, so that nothing cached from before them is used.
  bcmClustCacheReset();
  // The Record-Route entries a call context and a transaction context write.
  auto entryOf = [&](const BcsmCtx *ctx, BcmLegID leg) {
    // A fresh INVITE for each entry, so index 0 of Record-Route is the one just added.
    const SipMsgId m = request("INVITE", "sip:bob@biloxi.example.com");
    EXPECT_EQ(qalmMsgAddRecRoute(m, ctx, leg), uTrue);
    SipMsgHdrValue v{nullptr, 0};
    EXPECT_EQ(sipMsgGetHdrValue(m, "Record-Route", &v, 0), sipRtn_OK);
    // The value is a pointer and a length into the message, so it is copied by length. A null
    // value gives an empty string, which the find on callLeg below would report.
    return v.mValue != nullptr ? std::string(v.mValue, v.mLength) : std::string();
  };
  BcmSCallCTX *call = newCall();
  ASSERT_NE(call, nullptr);
  BcmSTrCTX *tr = qalmTrAssignNew(BCSM_TYPE_tr, 0, 0, &tp, BCSM_DIR_originate);
  ASSERT_NE(tr, nullptr);
  // Two entries of the same call, one for a physical and one for a service leg; either on top must
  // lead to the dialog layer.
  const std::string callLeg =
      entryOf(&call->mBcsm, qalmCallMakeLegID(bcmLeg_physical, LEG_TYPE_orig, 0));
  const std::string callSvc =
      entryOf(&call->mBcsm, qalmCallMakeLegID(bcmLeg_service, LEG_TYPE_orig, 0));
  // Same node and same format, but written by a transaction context. It separates "an entry of
  // QALM's" from "an entry of a call".
  const std::string trSvc = entryOf(&tr->mBcsm, qalmTrMakeLeg(bcmLeg_service, 1, 0));
  // Cluster 1 and instance 2. The check also protects the replace below, which needs "i02" to be
  // there.
  ASSERT_NE(callLeg.find("sip:v01i02"), std::string::npos) << callLeg;
  std::string otherInst = callLeg;  // the same call's entry, written by another instance
  // Turns i02 into i03, leaving the rest of the entry alone, so the instance is the one difference
  // from callLeg.
  otherInst.replace(otherInst.find("i02"), 3, "i03");
  const std::string tag = ";tag=a6c85cf";
  const SipUserType D = sipUserType_Dialog, A = sipUserType_App;
  // Each refusal takes away one condition: the To tag, the call's entry, or the instance. REFER
  // differs: with a tag it goes to the dialog layer even without a Route.
  const struct {
    const char *method;
    std::string toTag;
    std::string route;  // empty: none
    const char *extra;
    SipUserType want;
  } cases[] = {
      {"MESSAGE", tag, callLeg, "", D},
      {"MESSAGE", tag, callSvc, "", D},
      {"OPTIONS", tag, callLeg, "", D},
      {"NOTIFY", tag, callLeg, "Event: refer\r\nSubscription-State: active\r\n", D},
      {"NOTIFY", tag, callLeg, "Event: dialog\r\nSubscription-State: active\r\n", D},
      {"NOTIFY", tag, callLeg, "", D},
      {"SUBSCRIBE", tag, callLeg, "Event: dialog\r\n", D},
      {"PUBLISH", tag, callLeg, "Event: presence\r\n", D},
      {"FOOBAR", tag, callLeg, "", D},
      // Outside a dialog; not a call's entry; no entry of QALM's on top.
      {"MESSAGE", "", callLeg, "", A},
      {"OPTIONS", "", callLeg, "", A},
      {"NOTIFY", tag, trSvc, "Event: dialog\r\n", A},
      {"MESSAGE", tag, "<sip:pcscf.example.net;lr>", "", A},
      {"OPTIONS", tag, "", "", A},
      {"OPTIONS", tag, otherInst, "", A},
      // REFER: relayed outside a dialog, the dialog's inside one.
      {"REFER", "", "", "Refer-To: <sip:carol@chicago.example.com>\r\n", A},
      {"REFER", "", callLeg, "Refer-To: <sip:carol@chicago.example.com>\r\n", A},
      {"REFER", tag, "", "Refer-To: <sip:carol@chicago.example.com>\r\n", D},
  };
  // Arrives at this node's address and originating port, the same host that callLeg carries.
  const SipTpInfo in = siptest::tuple(sipProtocol_udp, "192.0.2.10", 5070, "192.0.2.4", 5060);
  int dummy = 0;
  for (const auto &c : cases) {
    const std::string m(c.method);
    // The Request-URI names a host that is not this node's, so it cannot be the reason for a
    // choice.
    std::string text = m + " sip:bob@192.0.2.77:5062 SIP/2.0\r\n"
                           "Via: SIP/2.0/UDP 192.0.2.4:5060;branch=z9hG4bKin\r\n"
                           "Max-Forwards: 70\r\n"
                           "To: <sip:bob@biloxi.example.com>" + c.toTag + "\r\n"
                           "From: <sip:alice@atlanta.example.com>;tag=1928301774\r\n"
                           "Call-ID: a84b4c76e66710@pc33.atlanta.example.com\r\n"
                           "CSeq: 2 " + m + "\r\n" +
                       (c.route.empty() ? "" : "Route: " + c.route + "\r\n") + c.extra +
                       "Content-Length: 0\r\n\r\n";
    const SipMsgId id = decode(text);
    ASSERT_NE(id, 0u) << text;
    EXPECT_EQ(qalmSelectFn(reinterpret_cast<SipEntity *>(&dummy), 0, in, id), c.want) << text;
  }

  // Relayed, an OPTIONS in the call keeps its Require unchecked (RFC 3261 16.6), whether the
  // call's entry names this node's IPv4 or its IPv6 address.
  std::string callLeg6 = callLeg;
  // Needed before the replace: if the text were missing, npos + 1 would wrap to 0 and the start of
  // the entry would be overwritten without notice.
  ASSERT_NE(callLeg6.find("@192.0.2.10:"), std::string::npos) << callLeg6;
  // The + 1 keeps the "@". The IPv6 address goes in brackets, as a URI requires, and the port
  // after it stays.
  callLeg6.replace(callLeg6.find("@192.0.2.10:") + 1, strlen("192.0.2.10"), "[2001:db8::10]");
  const struct {
    std::string route;
    SipTpInfo in;
  } relayed[] = {
      {callLeg, in},
      {callLeg6, siptest::tuple(sipProtocol_udp, "2001:db8::10", 5070, "2001:db8::4", 5060)},
  };
  for (const auto &r : relayed) {
    SCOPED_TRACE(r.route);
    // Confirms first that the request is the dialog layer's. Otherwise the stack test below could
    // pass for another reason.
    ASSERT_EQ(qalmSelectFn(reinterpret_cast<SipEntity *>(&dummy), 0, r.in,
                           decode("OPTIONS sip:bob@192.0.2.77:5062 SIP/2.0\r\n"
                                  "Via: SIP/2.0/UDP 192.0.2.4:5060;branch=z9hG4bKsel\r\n"
                                  "To: <sip:bob@biloxi.example.com>;tag=a6c85cf\r\n"
                                  "From: <sip:alice@atlanta.example.com>;tag=1928301774\r\n"
                                  "Call-ID: a84b4c76e66710@pc33.atlanta.example.com\r\n"
                                  "CSeq: 3 OPTIONS\r\nRoute: " +
                                  r.route + "\r\nContent-Length: 0\r\n\r\n")),
              D);
    // A new stack for each route, so the counts below belong to this request alone.
    siptest::SipTestStack stack;
    ASSERT_NO_FATAL_FAILURE(withQalmChecks(stack));
    stack.push("OPTIONS sip:bob@192.0.2.77:5062 SIP/2.0\r\n"
               "Via: SIP/2.0/UDP 192.0.2.4:5060;branch=z9hG4bKopt\r\n"
               "Max-Forwards: 70\r\n"
               "To: <sip:bob@biloxi.example.com>;tag=a6c85cf\r\n"
               "From: <sip:alice@atlanta.example.com>;tag=1928301774\r\n"
               "Call-ID: a84b4c76e66710@pc33.atlanta.example.com\r\n"
               "CSeq: 3 OPTIONS\r\nRoute: " +
                   r.route + "\r\nRequire: nosuchext\r\nContent-Length: 0\r\n\r\n",
               r.in);
    // mRelayed holds what the stack sends out, a 420 of its own included, so empty means that
    // Require was not refused. The index in the message is evaluated on failure only, when there
    // is an element.
    EXPECT_TRUE(stack.mRelayed.empty()) << stack.mRelayed[0].mText;
    EXPECT_EQ(stack.mReceived.size(), 1u);
  }
}

// QALM answers REGISTER, the OPTIONS and the SUBSCRIBEs it serves itself: an unknown Require
// there is answered 420 listing it (RFC 3261 8.2.2.3), and Proxy-Require is not its business. A
// request it passes on keeps its Require (RFC 3261 16.6); only its Proxy-Require is checked
// (16.3). The stack runs the checks QALM's start-up sets, with QALM's own choice of requests.
TEST_F(QalmEntryTest, RequireIsCheckedOnTheRequestsQalmAnswersItself) {
  // Zero is no SIP status, so it cannot be mixed up with an expected answer.
  constexpr int kPass = 0;
  // Most extensions appear as an unknown name in Require and in Proxy-Require, with opposite
  // results: OPTIONS to this node is answered 420 for Require and passed for Proxy-Require,
  // OPTIONS to bob the other way round.
  const struct {
    const char *method;
    const char *uri;
    const char *extra;
    int want;  // the status answered, or kPass: handed on with the header as sent
  } cases[] = {
      {"REGISTER", "sip:home1.net", "Require: nosuchext\r\n", 420},
      {"REGISTER", "sip:home1.net", "Require: path, gruu\r\n", kPass},
      {"REGISTER", "sip:home1.net", "Proxy-Require: nosuchext\r\n", kPass},
      {"OPTIONS", "sip:scscf.ims.example.net", "Require: nosuchext\r\n", 420},
      {"OPTIONS", "sip:bob@biloxi.example.com", "Require: nosuchext\r\n", kPass},
      {"OPTIONS", "sip:bob@biloxi.example.com", "Proxy-Require: nosuchext\r\n", 420},
      {"OPTIONS", "sip:scscf.ims.example.net", "Proxy-Require: nosuchext\r\n", kPass},
      {"SUBSCRIBE", "sip:bob@biloxi.example.com", "Event: reg\r\nRequire: nosuchext\r\n", 420},
      {"SUBSCRIBE", "sip:bob@biloxi.example.com",
       "Event: message-summary\r\nRequire: nosuchext\r\n", kPass},
      {"SUBSCRIBE", "sip:bob@192.0.2.10:5070", "Event: presence\r\nRequire: nosuchext\r\n", 420},
      {"SUBSCRIBE", "sip:bob@biloxi.example.com", "Event: reg\r\nProxy-Require: nosuchext\r\n",
       kPass},
      {"SUBSCRIBE", "sip:bob@biloxi.example.com", "Event: reg\r\n", kPass},
      {"SUBSCRIBE", "sip:bob@foreign.example.org", "Event: presence\r\nRequire: nosuchext\r\n",
       kPass},
      {"SUBSCRIBE", "sip:bob@foreign.example.org",
       "Event: presence\r\nProxy-Require: nosuchext\r\n", 420},
      {"INVITE", "sip:bob@biloxi.example.com", "Require: nosuchext\r\n", kPass},
      {"INVITE", "sip:bob@biloxi.example.com", "Require: 100rel, precondition\r\n", kPass},
      {"INVITE", "sip:bob@biloxi.example.com", "Proxy-Require: nosuchext\r\n", 420},
  };
  int n = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.uri + " " + c.extra);
    // Fresh for each row, as the counts of sent and received messages are expected to be exactly
    // one or none.
    siptest::SipTestStack stack;
    ASSERT_NO_FATAL_FAILURE(withQalmChecks(stack));
    const std::string m(c.method);
    // The counter gives each row its own branch, z9hG4bKreq0, z9hG4bKreq1 and so on, so no two
    // rows look like one transaction.
    const std::string text = m + " " + c.uri +
                             " SIP/2.0\r\n"
                             "Via: SIP/2.0/UDP 192.0.2.4:5060;branch=z9hG4bKreq" +
                             std::to_string(n++) +
                             "\r\n"
                             "Max-Forwards: 70\r\n"
                             "To: <sip:bob@biloxi.example.com>\r\n"
                             "From: <sip:alice@atlanta.example.com>;tag=1928301774\r\n"
                             "Call-ID: a84b4c76e66710@pc33.atlanta.example.com\r\n"
                             "CSeq: 1 " +
                             m + "\r\n" + c.extra + "Content-Length: 0\r\n\r\n";
    stack.push(text, siptest::tuple(sipProtocol_udp, "192.0.2.10", 5070, "192.0.2.4", 5060));
    if (c.want == kPass) {
      // Handed on means nothing was sent back and exactly one message reached the user.
      EXPECT_TRUE(stack.mRelayed.empty());
      ASSERT_EQ(stack.mReceived.size(), 1u);
      // The leading CRLF ties the match to the start of a header line, so the lines must have
      // arrived in the order and form they were sent.
      EXPECT_NE(stack.mReceived[0].mText.find(std::string("\r\n") + c.extra), std::string::npos);
      continue;
    }
    // A refused request must not reach the user as well, or it would be answered twice.
    EXPECT_TRUE(stack.mReceived.empty());
    ASSERT_EQ(stack.mRelayed.size(), 1u);
    const std::string &rsp = stack.mRelayed[0].mText;
    // rfind from position 0 finds the text at the very start or not at all, which makes it a
    // prefix test of the status line.
    EXPECT_EQ(rsp.rfind("SIP/2.0 " + std::to_string(c.want) + " ", 0), 0u) << rsp;
    // The unknown name is listed in Unsupported whether it came from Require or from
    // Proxy-Require.
    EXPECT_NE(rsp.find("\r\nUnsupported: nosuchext\r\n"), std::string::npos) << rsp;
  }
}

TEST_F(QalmEntryTest, ResponsesAndBadCallsGetNoUser) {
  const SipMsgId rsp = decode(
      "SIP/2.0 200 OK\r\n"
      "Via: SIP/2.0/UDP pc33.atlanta.example.com;branch=z9hG4bKnashds8\r\n"
      "To: <sip:bob@biloxi.example.com>;tag=a6c85cf\r\n"
      "From: <sip:alice@atlanta.example.com>;tag=1928301774\r\n"
      "Call-ID: a84b4c76e66710@pc33.atlanta.example.com\r\n"
      "CSeq: 1 INVITE\r\nContent-Length: 0\r\n\r\n");
  {
    // In a block of its own, so this capture has ended before the next one starts.
    qtest::LogCapture log(ulog::MIN);
    EXPECT_EQ(select(rsp), sipUserType_None);
    EXPECT_EQ(log.count("a user-plugin can handle only SIP request message"), 1u);
  }
  const SipMsgId inv = request("INVITE", "sip:bob@biloxi.example.com");
  SipTpInfo t;
  memset(&t, 0, sizeof(t));
  qtest::LogCapture log(ulog::MIN);
  // The message is valid here, so the null entity alone must cause the refusal.
  EXPECT_EQ(qalmSelectFn(nullptr, 0, t, inv), sipUserType_None);
  EXPECT_EQ(select(0), sipUserType_None);
  // An id no decode in this test returned; it passes the zero check and fails at reading the
  // message type.
  EXPECT_EQ(select(0x7fffffff), sipUserType_None);
  // One line for each of the three refusals, so none of them was caught by another's check.
  EXPECT_TRUE(log.has("pEntity is null") && log.has("msgId is zero") && log.has("sipMsgGetType("));
}

// Routing answers reach the context of their call id on its type's engine, with the body.
TEST_F(QalmEntryTest, RoutingAnswerOfEachTypeReachesItsContext) {
  // Four contexts are alive together in this test, so an answer that went by slot number alone
  // could reach the wrong one.
  BcmSCallCTX *call = newCall();
  ASSERT_NE(call, nullptr);
  BcmSTrCTX *tr = qalmTrAssignNew(BCSM_TYPE_tr, 0, 0, &tp, BCSM_DIR_originate);
  ASSERT_NE(tr, nullptr);
  // A restoration NOTIFY runs on a transaction context of the subscription type.
  BcmSTrCTX *notify = qalmTrAssignNew(BCSM_TYPE_subs, 0, 0, &tp, BCSM_DIR_terminate);
  ASSERT_NE(notify, nullptr);
  // Assigned through the transaction function, yet the id must carry the subscription type: that
  // is the type the answer is routed by.
  ASSERT_EQ(bcmUtilGetBcsmType(notify->mBcsm.mCtxId), BCSM_TYPE_subs);
  IFCReqType req;
  memset(&req, 0, sizeof(req));
  // The registration id given as its owner is made by hand, with no such context behind it; the
  // call returns the id of the new context, or 0 on failure.
  const BcmBcsmId third =
      qalm3rdRegAssign(bcmUtilMakeBcmBcsmId(BCSM_TYPE_reg, 1, kEntryInst, 1), &req, nullptr, 0, 0);
  ASSERT_NE(third, 0u);
  const BcmBcsmId asked[] = {call->mBcsm.mCtxId, tr->mBcsm.mCtxId, notify->mBcsm.mCtxId, third};
  for (BcmBcsmId id : asked) {
    CSCF_Tran_RS rs;
    memset(&rs, 0, sizeof(rs));
    rs.mCallID = id;
    rs.mTodoNrc = TodoNrc_routeTo;
    // Cleared for each id, so a size of 1 proves that this answer reached one context and no
    // second one.
    gQalmEntryPics.clear();
    qalmNrcRecvFn(CSCF_rsTran, &rs);
    ASSERT_EQ(gQalmEntryPics.size(), 1u) << STR_BcmBcsmId(id);
    EXPECT_EQ(gQalmEntryPics[0].mCtxId, id);
    EXPECT_EQ(gQalmEntryPics[0].mEvtId, bcmNrcEvtId_rsTran);
    // 5 marks a routing answer's information. The Cx test expects 7 and the announcement test 9.
    EXPECT_EQ(gQalmEntryPics[0].mChosen, 5u);
    // The body is passed on by address and not copied, so a receiver must take what it needs
    // before qalmNrcRecvFn returns.
    EXPECT_EQ(gQalmEntryPics[0].mMsg, &rs);
  }
  // A failed answer still goes to its context, after its report.
  CSCF_Tran_RS rs;
  memset(&rs, 0, sizeof(rs));
  rs.mCallID = call->mBcsm.mCtxId;
  // A failure is logged but not swallowed, because the context is still waiting for its answer.
  rs.mTodoNrc = TodoNrc_fail;
  gQalmEntryPics.clear();
  qtest::LogCapture log(ulog::MIN);
  qalmNrcRecvFn(CSCF_rsTran, &rs);
  EXPECT_TRUE(log.has("TodoNrc_fail REPORT"));
  EXPECT_EQ(gQalmEntryPics.size(), 1u);
}

TEST_F(QalmEntryTest, RoutingAnswersWithoutTheirContextAreDropped) {
  BcmSCallCTX *call = newCall();
  ASSERT_NE(call, nullptr);
  const BcmBcsmId id = call->mBcsm.mCtxId;
  // The slot of the live call. The ids built with it differ from the real one in type or instance,
  // which shows that a matching slot is not enough.
  const int32_t uid = bcmUtilGetUId(id);
  // The first row pairs an unhandled message id with a live context, the others a handled message
  // id with a context that does not match, so each row has one reason to be dropped. Slot 3 is
  // free, as this test assigns a single context.
  const struct {
    uint32_t msgId;
    BcmBcsmId callId;
    const char *line;
  } cases[] = {
      {CSCF_rsDomainTran, id, "NOT IMPLEMENTED NRC event(2950e2f)"},
      {CSCF_rsTran, bcmUtilMakeBcmBcsmId(BCSM_TYPE_opt, 1, kEntryInst, uid),
       "NOT IMPELMENTED type(4)"},
      // Same slot, another creation time or instance; a free slot.
      {CSCF_rsTran, id ^ (1ull << 32), "ignore NRC event(2950e2e)"},
      {CSCF_rsTran, bcmUtilMakeBcmBcsmId(BCSM_TYPE_call, 1, kEntryInst + 1, uid),
       "ignore NRC event"},
      {CSCF_rsTran, bcmUtilMakeBcmBcsmId(BCSM_TYPE_tr, 1, kEntryInst, 3), "ignore NRC event"},
      {CSCF_rsTran, bcmUtilMakeBcmBcsmId(BCSM_TYPE_subs, 1, kEntryInst, 3), "ignore NRC event"},
      {CSCF_rsTran, bcmUtilMakeBcmBcsmId(BCSM_TYPE_reg, 1, kEntryInst, 3), "ignore NRC event"},
  };
  for (const auto &c : cases) {
    CSCF_Tran_RS rs;
    memset(&rs, 0, sizeof(rs));
    rs.mCallID = c.callId;
    rs.mTodoNrc = TodoNrc_routeTo;
    qtest::LogCapture log(ulog::MIN);
    qalmNrcRecvFn(c.msgId, &rs);
    EXPECT_TRUE(log.has(c.line)) << c.line << "\n" << log.text();
  }
  // Checked once after the loop, which suffices because nothing clears the list in between.
  EXPECT_TRUE(gQalmEntryPics.empty());
}

// A server-assignment answer for a call or transaction context is that BCSM's event, whatever
// its result; subscription and unknown types are dropped.
TEST_F(QalmEntryTest, ProfileAnswerForCallOrTransactionContextIsABcsmEvent) {
  BcmSCallCTX *call = newCall();
  BcmSTrCTX *tr = qalmTrAssignNew(BCSM_TYPE_tr, 0, 0, &tp, BCSM_DIR_originate);
  ASSERT_TRUE(call != nullptr && tr != nullptr);
  // On the heap because the structure is 29728 bytes, the length the next test expects in its log
  // lines.
  auto rs = std::make_unique<CSCF_rsCxRegNotifyStruct>();
  for (BcmBcsmId id : {call->mBcsm.mCtxId, tr->mBcsm.mCtxId}) {
    // Both results must arrive as the same event; judging the result is left to the context.
    for (Boolean result : {uTrue, uFalse}) {
      memset(static_cast<void *>(rs.get()), 0, sizeof(*rs));
      rs->mCallID = id;
      rs->mResult = result;
      gQalmEntryPics.clear();
      ipcCxMsgHandler(nullptr, nullptr, ipc(CSCF_rsCxRegNotify, rs.get(), sizeof(*rs)), nullptr);
      ASSERT_EQ(gQalmEntryPics.size(), 1u);
      EXPECT_EQ(gQalmEntryPics[0].mCtxId, id);
      EXPECT_EQ(gQalmEntryPics[0].mEvtId, bcmCxEvtId_rsCxRegNotify);
      EXPECT_EQ(gQalmEntryPics[0].mChosen, 7u);
      // The event points into the IPC message itself, so it is valid as long as that message is.
      EXPECT_EQ(gQalmEntryPics[0].mMsg, msg->mBody);
    }
  }
  gQalmEntryPics.clear();
  // lev is the level the capture is opened with; the subscription row uses INFO where the others
  // use MIN.
  const struct {
    BcmBcsmId id;
    uint32_t lev;
    const char *line;
  } drops[] = {
      {call->mBcsm.mCtxId ^ (1ull << 32), ulog::MIN, "ignore Cx event("},
      {bcmUtilMakeBcmBcsmId(BCSM_TYPE_tr, 1, kEntryInst, 3), ulog::MIN, "ignore Cx event("},
      {bcmUtilMakeBcmBcsmId(BCSM_TYPE_subs, 1, kEntryInst, 1), ulog::INFO, "ignore Cx event("},
      {bcmUtilMakeBcmBcsmId(BCSM_TYPE_pa, 1, kEntryInst, 1), ulog::MIN, "Invalid bcsmId("},
  };
  for (const auto &d : drops) {
    memset(static_cast<void *>(rs.get()), 0, sizeof(*rs));
    rs->mCallID = d.id;
    rs->mResult = uTrue;
    qtest::LogCapture log(d.lev);
    ipcCxMsgHandler(nullptr, nullptr, ipc(CSCF_rsCxRegNotify, rs.get(), sizeof(*rs)), nullptr);
    EXPECT_TRUE(log.has(d.line)) << d.line;
  }
  EXPECT_TRUE(gQalmEntryPics.empty());
}

TEST_F(QalmEntryTest, CxMessagesOfOtherLengthOrIdAreDropped) {
  BcmSCallCTX *call = newCall();
  ASSERT_NE(call, nullptr);
  auto rs = std::make_unique<CSCF_rsCxRegNotifyStruct>();
  memset(static_cast<void *>(rs.get()), 0, sizeof(*rs));
  // The id of a live call, so a message that got past the length check would be recorded and fail
  // the test.
  rs->mCallID = call->mBcsm.mCtxId;
  // The expected lines hold the structure sizes as numbers, such as 29728 - 4 = 29724 in the first
  // row. A change to one of these message structures changes its line here.
  const struct {
    uint32_t id;
    uint32_t len;
    const char *line;
  } cases[] = {
      {CSCF_rsCxRegNotify, sizeof(*rs) - 4, "invalid body length(29724) != (29728)"},
      {CSCF_rsCxRegNotify, 8, "invalid body length(8) != (29728)"},
      {CSCF_rsCxAuthentication, 16, "invalid body length(16) != (2472)"},
      {CSCF_rsCxDeRegNotify, 16, "invalid body length(16) != (32)"},
      {CSCF_rqCxNetworkDereg, 4252, "invalid body length(4252) != (4256)"},
      {CSCF_rqCxUserProfileUpdate, 132, "invalid body length(132) != (7144)"},
      {CSCF_rqCxOamDeReg, 279, "invalid body length(279) != (280)"},
      {CSCF_rqCxOamReReg, 0, "invalid body length(0) != (280)"},
      {CSCF_rqCxRegNotify, 4544, "unknown msgId(1950bca)"},
      {0x12345, 8, "unknown msgId(12345)"},
  };
  for (const auto &c : cases) {
    qtest::LogCapture log(ulog::MIN);
    // Copies len bytes from rs whatever the message id says. This stays in bounds because each
    // length in the table is below 29728.
    ipcCxMsgHandler(nullptr, nullptr, ipc(c.id, rs.get(), c.len), nullptr);
    EXPECT_TRUE(log.has(c.line)) << c.line << "\n" << log.text();
  }
  EXPECT_TRUE(gQalmEntryPics.empty());
}

// ---- call notifications

TEST_F(QalmEntryTest, OperatorReleaseDrivesTheDisconnectOnceThenReleases) {
  // Both directions, as the point in call and the cause location depend on the side of the call.
  for (B_bcsmDir dir : {BCSM_DIR_originate, BCSM_DIR_terminate}) {
    BcmSCallCTX *c = newCall(dir);
    ASSERT_NE(c, nullptr);
    const BcmBcsmId id = c->mBcsm.mCtxId;
    gQalmEntryPics.clear();
    CSCF_nfRelCallType rq{id};
    qalmCallIpcMsgHandler(nullptr, nullptr, ipc(CSCF_nfRelCall, &rq, sizeof(rq)), nullptr);
    ASSERT_EQ(gQalmEntryPics.size(), 1u);
    EXPECT_EQ(gQalmEntryPics[0].mEvtId, bcmCallEvtId_ReleaseCallByOper);
    // The release comes without information; the context finds the reason in mRelCauseInd, set
    // before the event.
    EXPECT_EQ(gQalmEntryPics[0].mChosen, 0u);
    EXPECT_EQ(gQalmEntryPics[0].mDir, dir);
    // The recorder saw Disconnect already, so the entry moves the call there before it raises the
    // event.
    EXPECT_EQ(gQalmEntryPics[0].mPic,
              dir == BCSM_DIR_originate ? BCSM_PIC_O_Disconnect : BCSM_PIC_T_Disconnect);
    // This mark is what a second request goes by.
    EXPECT_EQ(c->mFlags.mIsOamRel, 1u);
    EXPECT_EQ(c->mRelCauseInd.mType, causeType_failCode);
    EXPECT_EQ(c->mRelCauseInd.mFailCode, FC_oam_rel_call);
    EXPECT_EQ(c->mRelCauseInd.mLoc1, causeLoc1_oam);
    EXPECT_EQ(c->mRelCauseInd.mLoc2, dir == BCSM_DIR_originate ? causeLoc2_oBcc : causeLoc2_tBcc);
    // The recorder did not move it: the second request finds it marked and releases it.
    c->mBcsm.mBcsmPic = dir == BCSM_DIR_originate ? BCSM_PIC_O_Active : BCSM_PIC_T_Active;
    gQalmEntryPics.clear();
    qtest::LogCapture log;
    qalmCallIpcMsgHandler(nullptr, nullptr, ipc(CSCF_nfRelCall, &rq, sizeof(rq)), nullptr);
    // The point in call was put back to Active above because a call in Disconnect would be ignored
    // instead, as the next test shows, and the release would not be reached.
    EXPECT_TRUE(log.has("is Already requested by OAM release"));
    EXPECT_TRUE(gQalmEntryPics.empty());
    // Looked up by id, because c must not be used once the context is released.
    EXPECT_EQ(qalmCallFindCTX(id), nullptr);
  }
}

TEST_F(QalmEntryTest, OperatorReleaseLeavesADisconnectingCallAndKeepsAnEarlierCause) {
  // Abandon and Disconnect of both sides are ending states; a release there must neither raise an
  // event nor set the mark.
  for (B_bcsmPic pic :
       {BCSM_PIC_O_Abandon, BCSM_PIC_O_Disconnect, BCSM_PIC_T_Abandon, BCSM_PIC_T_Disconnect}) {
    BcmSCallCTX *c = newCall();
    ASSERT_NE(c, nullptr);
    c->mBcsm.mBcsmPic = pic;
    CSCF_nfRelCallType rq{c->mBcsm.mCtxId};
    qtest::LogCapture log;
    qalmCallIpcMsgHandler(nullptr, nullptr, ipc(CSCF_nfRelCall, &rq, sizeof(rq)), nullptr);
    EXPECT_TRUE(log.has("is Already disconnected...ingored"));
    EXPECT_EQ(c->mFlags.mIsOamRel, 0u);
    // Needed for the store's limit: four rounds and the call made after them would be five
    // contexts, and mMaxCallNum is 4.
    qalmCallReleaseCTX(c);
  }
  EXPECT_TRUE(gQalmEntryPics.empty());
  BcmSCallCTX *c = newCall();
  ASSERT_NE(c, nullptr);
  c->mBcsm.mBcsmPic = BCSM_PIC_O_Active;
  // A cause that is already set must survive the operator release, so the reason first recorded is
  // the one kept. The event is raised all the same.
  c->mRelCauseInd.mType = causeType_failCode;
  c->mRelCauseInd.mFailCode = FC_normal_release;
  CSCF_nfRelCallType rq{c->mBcsm.mCtxId};
  qalmCallIpcMsgHandler(nullptr, nullptr, ipc(CSCF_nfRelCall, &rq, sizeof(rq)), nullptr);
  EXPECT_EQ(gQalmEntryPics.size(), 1u);
  EXPECT_EQ(c->mRelCauseInd.mFailCode, FC_normal_release);
  // No context, a short body, an unknown id: a line each, nothing else.
  gQalmEntryPics.clear();
  qtest::LogCapture log;
  // The live call's id with one bit flipped above the low 32, so it names the same slot but no
  // longer the same context.
  CSCF_nfRelCallType gone{c->mBcsm.mCtxId ^ (1ull << 32)};
  qalmCallIpcMsgHandler(nullptr, nullptr, ipc(CSCF_nfRelCall, &gone, sizeof(gone)), nullptr);
  // Claims 4 of the 8 bytes. The id is that of a live call, so the length alone must stop it.
  qalmCallIpcMsgHandler(nullptr, nullptr, ipc(CSCF_nfRelCall, &rq, 4), nullptr);
  qalmCallIpcMsgHandler(nullptr, nullptr, ipc(0x3950e41, &rq, sizeof(rq)), nullptr);
  EXPECT_TRUE(log.has("have no call-context"));
  EXPECT_TRUE(log.has("invalid body length(4) != (8)"));
  EXPECT_TRUE(log.has("unknown msgId(3950e41) fail"));
  EXPECT_TRUE(gQalmEntryPics.empty());
}

TEST_F(QalmEntryTest, AnnouncementReportsFromThisProcessReachTheCall) {
  BcmSCallCTX *c = newCall();
  ASSERT_NE(c, nullptr);
  // The structure carries an SDP field of 4096 bytes, so it is kept off the stack.
  auto est = std::make_unique<CSCF_PA_SessEstablished>();
  memset(static_cast<void *>(est.get()), 0, sizeof(*est));
  est->mCallID = c->mBcsm.mCtxId;
  est->mPaID = 0x55;
  strcpy(est->mSDP, "v=0\r\n");
  qalmCallIpcMsgHandler(nullptr, nullptr, ipc(CSCF_nfSessEstablished, est.get(), sizeof(*est)),
                        nullptr);
  CSCF_PA_OperComplete oc{c->mBcsm.mCtxId, 1, 0};
  qalmCallIpcMsgHandler(nullptr, nullptr, ipc(CSCF_nfOperComplete, &oc, sizeof(oc)), nullptr);
  ASSERT_EQ(gQalmEntryPics.size(), 2u);
  // The entries are in the order the reports were sent, establishment first and completion second.
  EXPECT_EQ(gQalmEntryPics[0].mEvtId, 0x20003950e28ull);
  EXPECT_EQ(gQalmEntryPics[1].mEvtId, 0x20003950e29ull);
  for (const auto &p : gQalmEntryPics) {
    EXPECT_EQ(p.mChosen, 9u);
    // Both entries hold the same address, since ipc() reuses one message. The first body is
    // already overwritten here and must not be read through it.
    EXPECT_EQ(p.mMsg, msg->mBody);
  }
  // Another sender, a wrong length, no context: dropped. An SDP without its end stays within.
  gQalmEntryPics.clear();
  {
    qtest::LogCapture log;
    // The sender differs from mMyPhyID by one in the last digit, with a good length and a live
    // call, so the source alone is the reason.
    qalmCallIpcMsgHandler(nullptr, nullptr, ipc(CSCF_nfOperComplete, &oc, sizeof(oc), 0x01020305),
                          nullptr);
    // 12 of the 16 bytes, from the right sender.
    qalmCallIpcMsgHandler(nullptr, nullptr, ipc(CSCF_nfOperComplete, &oc, 12), nullptr);
    CSCF_PA_OperComplete gone{c->mBcsm.mCtxId ^ (1ull << 32), 1, 0};
    qalmCallIpcMsgHandler(nullptr, nullptr, ipc(CSCF_nfOperComplete, &gone, sizeof(gone)), nullptr);
    EXPECT_TRUE(log.has("from another source(0x01020305) dropped"));
    EXPECT_TRUE(log.has("invalid body length(12) != (16)"));
    EXPECT_TRUE(log.has("have no call-context"));
  }
  EXPECT_TRUE(gQalmEntryPics.empty());
  // Fills the whole field and so leaves no terminator, which a plain string function would run
  // past.
  memset(est->mSDP, 'a', sizeof(est->mSDP));
  qtest::LogCapture cut(ulog::MIN);
  qalmCallIpcMsgHandler(nullptr, nullptr, ipc(CSCF_nfSessEstablished, est.get(), sizeof(*est)),
                        nullptr);
  EXPECT_TRUE(cut.has("SDP holds no NUL within 4096 bytes"));
  ASSERT_EQ(gQalmEntryPics.size(), 1u);
  // 4095 characters and a terminator in the last of the 4096 bytes: the handler has cut the text
  // in the message it was given. est is untouched, because ipc() copied it.
  EXPECT_EQ(strnlen(reinterpret_cast<const CSCF_PA_SessEstablished *>(msg->mBody)->mSDP, 4096),
            4095u);
}

}  // namespace

// Cx messages reaching registration contexts end to end: REGISTERs pushed into the stack give
// contexts; the Diameter-interface role injects the HSS's and operator's requests, which go to
// the contexts of the identities they name (one request, one answer) or are refused at once
// with the fail code of their kind; VEVE's answers go to the context of their call id as the
// registrar's events. Bad bodies change nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "QalmRegCxEnv.h"
#include "app/QALM/QalmEntry.h"
#include "cscf/Vuv/BcmUtil.h"
#include "sip/SipRegCore/SipRegBind.h"
#include "sip/SipRegCore/SipRegCore.h"
#include "support/LogCapture.h"

namespace qalmregcx {
namespace {

// The fixture has two ways in: inject() sends a request through the stack and returns what was
// logged, while cx() calls the handler directly. The answers from VEVE use the second way, as the
// table below has rows for the four request ids only.
class QalmCxHdlTest : public Env {
 protected:
  void SetUp() override {
    table[0] = {"CSCF_rqCxNetworkDereg", CSCF_rqCxNetworkDereg, ipcCxMsgHandler, nullptr};
    table[1] = {"CSCF_rqCxUserProfileUpdate", CSCF_rqCxUserProfileUpdate, ipcCxMsgHandler, nullptr};
    table[2] = {"CSCF_rqCxOamDeReg", CSCF_rqCxOamDeReg, ipcCxMsgHandler, nullptr};
    table[3] = {"CSCF_rqCxOamReReg", CSCF_rqCxOamReReg, ipcCxMsgHandler, nullptr};
    // The base setup comes last, so the rows are already in the table when it runs.
    Env::SetUp();
  }

  // An HSS or operator request from VEVE; the delivery lines it caused.
  std::string inject(uint32_t id, const void *body, uint32_t len, uint32_t userParm = 77) {
    // The capture opens before the message goes out and lives for this call only, so the returned
    // text holds the lines of this request and of no earlier one.
    qtest::LogCapture log;
    EXPECT_TRUE(veve.inject(id, body, len, entity->mMyPhID, userParm));
    run(300);
    return log.text();
  }
  // Builds the expected delivery line. left is the number of contexts still to be served after
  // this one: two contexts give left(1), then left(0), and a single one gives left(0).
  static std::string gets(const BcmSRegCTX *c, const char *evt, unsigned left) {
    char b[160];
    snprintf(b, sizeof(b), "RegID(%lx) gets %s left(%u)",
             static_cast<unsigned long>(c->mBcsm.mCtxId), evt, left);
    return b;
  }
  static size_t countOf(const std::string &text, const std::string &what) {
    size_t n = 0;
    // The search resumes one character after each hit, so overlapping matches count too.
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
  }
  // Builds a deregistration on the heap. The list is copied without a bound, so callers must stay
  // within the 16 entries the handler accepts. An empty list gives count 0, which leaves the
  // private identity alone to select the contexts.
  static std::unique_ptr<CSCF_rqCxNetworkDeregStruct> netDereg(std::vector<std::string> puids,
                                                               const char *prid = "bob@home1.net") {
    auto rq = std::make_unique<CSCF_rqCxNetworkDeregStruct>();
    memset(static_cast<void *>(rq.get()), 0, sizeof(*rq));
    rq->mTrsID = 4711;
    rq->mPUIDCnt = static_cast<uint32_t>(puids.size());
    for (size_t i = 0; i < puids.size(); i++)
      snprintf(rq->mPUID[i], sizeof(CscfURI), "%s", puids[i].c_str());
    snprintf(rq->mPRID, sizeof(rq->mPRID), "%s", prid);
    return rq;
  }
  // The result serves as the body of both operator requests, which the tests send under either id
  // with this one size.
  static CSCF_rqCxOamDeRegStruct oam(const char *puid, const char *prid = "bob@home1.net") {
    CSCF_rqCxOamDeRegStruct rq;
    memset(static_cast<void *>(&rq), 0, sizeof(rq));
    rq.mTrsId = 99;
    snprintf(rq.mPUID, sizeof(rq.mPUID), "%s", puid);
    snprintf(rq.mPRID, sizeof(rq.mPRID), "%s", prid);
    return rq;
  }
  // The one answer of the process to an injected request, checked for its echo and failure.
  void refused(uint32_t answerId, int32_t trsId, CscfFailCode fc) {
    // Stops this helper before mAnswers[0] is read from an empty list. An ASSERT in a helper
    // returns from the helper only, so the calling test still goes on.
    ASSERT_EQ(veve.mAnswers.size(), 1u);
    const SimVeve::Msg &a = veve.mAnswers[0];
    EXPECT_EQ(a.id(), answerId);
    // The 77 is inject()'s default userParm, so a request injected with another value would not
    // pass here.
    EXPECT_EQ(a.mHead.mUserParm, 77u);
    const auto rs = a.as<CSCF_rsCxOamDeRegStruct>();  // the three answers begin alike
    EXPECT_EQ(static_cast<int32_t>(rs.mTrsId), trsId);
    EXPECT_EQ(rs.mResult, uFalse);
    EXPECT_EQ(rs.mFailCode, fc);
    // Emptied so that the next call can again expect exactly one answer. An answer left over from
    // an earlier step would make the size check fail.
    veve.mAnswers.clear();
  }

  // Runs the handler within the call, so its log lines are there on return. The body is copied
  // unchecked: len must fit mBody.
  void cx(uint32_t id, const void *body, uint32_t len) {
    auto m = std::make_unique<IpcMsg>();
    memset(static_cast<void *>(&m->mHead), 0, sizeof(m->mHead));
    m->mHead.mMsgID = id;
    m->mHead.mBodyLen = len;
    memcpy(m->mBody, body, len);
    ipcCxMsgHandler(nullptr, nullptr, m.get(), nullptr);
  }
};

TEST_F(QalmCxHdlTest, NetworkDeregGoesToTheFirstListedIdentityWithAContext) {
  BcmSRegCTX *bob = registering("bob", regHeaders());
  BcmSRegCTX *carol = registering("carol", regHeaders());
  ASSERT_TRUE(bob != nullptr && carol != nullptr);
  auto rq = netDereg({"sip:nobody@home1.net", "sip:bob@home1.net", "sip:carol@home1.net"});
  const std::string log = inject(CSCF_rqCxNetworkDereg, rq.get(), sizeof(*rq));
  EXPECT_EQ(countOf(log, "gets qalmRegCxEvt_rqCxNetworkDereg"), 1u) << log;
  EXPECT_NE(log.find(gets(bob, "qalmRegCxEvt_rqCxNetworkDereg", 0)), std::string::npos);
  EXPECT_NE(log.find("PUID(sip:nobody@home1.net) PRID(bob@home1.net)  have no context"),
            std::string::npos);
  // No line about carol at all shows that the list is walked in order and the walk ends at bob,
  // the second entry, instead of merely not delivering to the third.
  EXPECT_EQ(log.find("PUID(sip:carol@home1.net)"), std::string::npos);
  EXPECT_TRUE(veve.mAnswers.empty());

  // None of the identities, or a private identity of none: refused with 15001.
  rq = netDereg({"sip:nobody@home1.net", "sip:bob@home1.net"}, "other@home1.net");
  // bob's public identity does have a context here, but it is looked up together with the private
  // identity, and that pair matches nothing.
  EXPECT_NE(inject(CSCF_rqCxNetworkDereg, rq.get(), sizeof(*rq))
                .find("PRID(other@home1.net) have no binding"),
            std::string::npos);
  refused(CSCF_rsCxNetworkDereg, 4711, cscfFC_DIAMETER_ERROR_USER_UNKNOWN);
}

TEST_F(QalmCxHdlTest, RequestsByPrivateIdentityReachEveryOwnContextAndAreAnsweredOnce) {
  BcmSRegCTX *bob = registering("bob", regHeaders());
  BcmSRegCTX *bob2 = registering("bob2", regHeaders());
  ASSERT_TRUE(bob != nullptr && bob2 != nullptr);
  // Listed by private identity as the core does once a binding is accepted.
  for (BcmSRegCTX *c : {bob, bob2})
    ASSERT_EQ(sipRegInsertPridHash(c->mBindId, "bob@home1.net", 1), uTrue);
  // No public identities, so both contexts are found through the private identity they now share.
  auto rq = netDereg({});
  std::string log = inject(CSCF_rqCxNetworkDereg, rq.get(), sizeof(*rq));
  EXPECT_NE(log.find("this qalmRegCxEvt_rqCxNetworkDereg event affect multiple context(2)"),
            std::string::npos)
      << log;
  // Only the last one answers.
  const size_t a = log.find(gets(bob, "qalmRegCxEvt_rqCxNetworkDereg", 1));
  // Comparing the two positions proves the order as well as the delivery: bob with one left, then
  // bob2 with none.
  const size_t b = log.find(gets(bob2, "qalmRegCxEvt_rqCxNetworkDereg", 0));
  EXPECT_TRUE(a != std::string::npos && b != std::string::npos && a < b) << log;

  auto up = std::make_unique<CSCF_rqCxUserProfileUpdateStruct>();
  memset(static_cast<void *>(up.get()), 0, sizeof(*up));
  up->mTrsID = 12;
  snprintf(up->mPRID, sizeof(up->mPRID), "%s", "bob@home1.net");
  log = inject(CSCF_rqCxUserProfileUpdate, up.get(), sizeof(*up));
  EXPECT_NE(log.find(gets(bob, "qalmRegCxEvt_rqCxUserProfileUpdate", 1)), std::string::npos);
  EXPECT_NE(log.find(gets(bob2, "qalmRegCxEvt_rqCxUserProfileUpdate", 0)), std::string::npos);
  EXPECT_TRUE(veve.mAnswers.empty());

  // Contexts of another instance are not this process's: nothing left, refused.
  for (BcmSRegCTX *c : {bob, bob2}) {
    // Keeps the type and unique part of the id and changes only the instance: this process is 3,
    // as the log line below shows, so the new ids carry 4.
    const BcmBcsmId other =
        bcmUtilMakeBcmBcsmId(BCSM_TYPE_reg, 1, kInst + 1, bcmUtilGetUId(c->mBcsm.mCtxId));
    // The binding's user pointer holds the context id as a number, not an address, hence the cast
    // by way of uintptr_t.
    ASSERT_EQ(sipRegSetUserPtr(c->mBindId, reinterpret_cast<void *>(static_cast<uintptr_t>(other))),
              sipRtn_OK);
  }
  log = inject(CSCF_rqCxUserProfileUpdate, up.get(), sizeof(*up));
  EXPECT_NE(log.find("is not myInstId(3)"), std::string::npos) << log;
  EXPECT_EQ(log.find(" gets "), std::string::npos);
  refused(CSCF_rsCxUserProfileUpdate, 12, cscfFC_DIAMETER_ERROR_USER_UNKNOWN);
  inject(CSCF_rqCxNetworkDereg, rq.get(), sizeof(*rq));
  refused(CSCF_rsCxNetworkDereg, 4711, cscfFC_DIAMETER_ERROR_USER_UNKNOWN);
  // A private identity without bindings ends in the same fail code as one whose contexts all
  // belong elsewhere.
  snprintf(up->mPRID, sizeof(up->mPRID), "%s", "nobody@home1.net");
  inject(CSCF_rqCxUserProfileUpdate, up.get(), sizeof(*up));
  refused(CSCF_rsCxUserProfileUpdate, 12, cscfFC_DIAMETER_ERROR_USER_UNKNOWN);
}

TEST_F(QalmCxHdlTest, OperatorRequestsNeedTheIdentityPairAndReRegistrationARegisteredBinding) {
  BcmSRegCTX *bob = registering("bob", regHeaders());
  ASSERT_NE(bob, nullptr);
  // The private identity is bob's own, so the unknown public one alone makes the pair fail.
  // Operator requests get their own fail code for this, not the HSS one.
  CSCF_rqCxOamDeRegStruct rq = oam("sip:nobody@home1.net");
  inject(CSCF_rqCxOamDeReg, &rq, sizeof(rq));
  refused(CSCF_rsCxOamDeReg, 99, cscfFC_blkErr_HAVE_NO_BINDING);
  inject(CSCF_rqCxOamReReg, &rq, sizeof(rq));
  refused(CSCF_rsCxOamReReg, 99, cscfFC_blkErr_HAVE_NO_BINDING);
  // Still registering.
  rq = oam("sip:bob@home1.net");
  std::string log = inject(CSCF_rqCxOamReReg, &rq, sizeof(rq));
  EXPECT_NE(log.find("is NOT Registered"), std::string::npos) << log;
  refused(CSCF_rsCxOamReReg, 99, cscfFC_blkErr_NOT_REGISTERED_STATE);
  // Set by hand, as registering() leaves the binding short of this state. The same request body
  // now passes the check that refused it above.
  bob->mState = sipRegBindState_Registered;
  log = inject(CSCF_rqCxOamReReg, &rq, sizeof(rq));
  EXPECT_NE(log.find(gets(bob, "qalmRegCxEvt_rqCxOamReReg", 0)), std::string::npos) << log;
  log = inject(CSCF_rqCxOamDeReg, &rq, sizeof(rq));
  EXPECT_NE(log.find(gets(bob, "qalmRegCxEvt_rqCxOamDeReg", 0)), std::string::npos) << log;
  // Delivered ones are answered by the registrar's handlers, once each.
  EXPECT_EQ(veve.mAnswers.size(), 2u);
}

TEST_F(QalmCxHdlTest, BadRequestBodiesChangeNothing) {
  BcmSRegCTX *bob = registering("bob", regHeaders());
  ASSERT_NE(bob, nullptr);
  // Short: dropped, unanswered.
  auto rq = netDereg({"sip:bob@home1.net"});
  // One byte short is enough, 4255 against 4256: the body is dropped before its identities are
  // used.
  std::string log = inject(CSCF_rqCxNetworkDereg, rq.get(), sizeof(*rq) - 1);
  EXPECT_NE(log.find("invalid body length(4255) != (4256) dropped"), std::string::npos) << log;
  EXPECT_EQ(log.find(" gets "), std::string::npos);
  // A count over the list is clamped; the identities are still looked up.
  rq->mPUIDCnt = 40;
  log = inject(CSCF_rqCxNetworkDereg, rq.get(), sizeof(*rq));
  // 40 becomes 16. Entry 0 still names bob, and the rest were zeroed by netDereg().
  EXPECT_NE(log.find("mPUIDCnt(40) over 16, clamped"), std::string::npos) << log;
  EXPECT_NE(log.find(gets(bob, "qalmRegCxEvt_rqCxNetworkDereg", 0)), std::string::npos);
  // Covers both requests so far, since nothing has cleared the list: the short one was dropped and
  // the clamped one delivered.
  EXPECT_TRUE(veve.mAnswers.empty());
  // Identities without their end find nothing.
  memset(rq->mPRID, 'b', sizeof(rq->mPRID));
  // Back to a valid count, so the refusal below comes from the unterminated private identity
  // alone.
  rq->mPUIDCnt = 1;
  log = inject(CSCF_rqCxNetworkDereg, rq.get(), sizeof(*rq));
  EXPECT_NE(log.find("mPRID("), std::string::npos);
  EXPECT_NE(log.find("holds no NUL within 128 bytes"), std::string::npos) << log;
  EXPECT_EQ(log.find(" gets "), std::string::npos);
  refused(CSCF_rsCxNetworkDereg, 4711, cscfFC_DIAMETER_ERROR_USER_UNKNOWN);
  CSCF_rqCxOamDeRegStruct o = oam("sip:bob@home1.net");
  // Now the public identity lacks its end while the private one is good. The request is still
  // refused, with the operator's fail code.
  memset(o.mPUID, 'x', sizeof(o.mPUID));
  log = inject(CSCF_rqCxOamDeReg, &o, sizeof(o));
  EXPECT_EQ(log.find(" gets "), std::string::npos);
  refused(CSCF_rsCxOamDeReg, 99, cscfFC_blkErr_HAVE_NO_BINDING);
}

TEST_F(QalmCxHdlTest, AnswersBecomeTheRegistrarsEventsOfTheirContext) {
  BcmSRegCTX *bob = registering("bob", regHeaders());
  ASSERT_NE(bob, nullptr);
  const BcmBcsmId id = bob->mBcsm.mCtxId;
  auto reg = std::make_unique<CSCF_rsCxRegNotifyStruct>();
  // A failed result wins over the restoration flag, as the first row shows. The flag only chooses
  // between the two events of a successful answer.
  const struct {
    Boolean result;
    uint32_t restoration;
    const char *evt;
  } regCases[] = {
      {uFalse, 1, "qalmRegCxEvt_rsCxRegNotifyFail"},
      {uTrue, 1, "qalmRegCxEvt_rsCxRegRestoration"},
      {uTrue, 0, "qalmRegCxEvt_rsCxRegNotify"},
  };
  for (const auto &c : regCases) {
    memset(static_cast<void *>(reg.get()), 0, sizeof(*reg));
    // The context id doubles as the call id, which is how an answer finds its way back to its
    // context.
    reg->mCallID = id;
    reg->mResult = c.result;
    reg->mPridRestoration = c.restoration;
    qtest::LogCapture log;
    cx(CSCF_rsCxRegNotify, reg.get(), sizeof(*reg));
    // One event name is the start of another, but the text " left(" follows the name in the
    // expected line, so rsCxRegNotify cannot match a rsCxRegNotifyFail line.
    EXPECT_TRUE(log.has(gets(bob, c.evt, 0))) << c.evt;
  }
  CSCF_rsCxDeRegNotifyStruct de;
  memset(static_cast<void *>(&de), 0, sizeof(de));
  auto auth = std::make_unique<CSCF_rsCxAuthenticationStruct>();
  memset(static_cast<void *>(auth.get()), 0, sizeof(*auth));
  for (Boolean result : {uTrue, uFalse}) {
    de.mCallID = auth->mCallID = id;
    de.mResult = auth->mResult = result;
    qtest::LogCapture log;
    // Both answers go into one capture and are told apart by their event names.
    cx(CSCF_rsCxDeRegNotify, &de, sizeof(de));
    cx(CSCF_rsCxAuthentication, auth.get(), sizeof(*auth));
    const std::string t = log.text();
    EXPECT_NE(
        t.find(gets(
            bob, result ? "qalmRegCxEvt_rsCxDeRegNotify" : "qalmRegCxEvt_rsCxDeRegNotifyFail", 0)),
        std::string::npos);
    EXPECT_NE(
        t.find(
            gets(bob, result ? "qalmRegCxEvt_rsCxAuthentication" : "qalmRegCxEvt_rsCxAuthFail", 0)),
        std::string::npos);
  }
  // No call id, a stale id, another instance's: nothing delivered, nothing answered.
  qtest::LogCapture log;
  de.mCallID = 0;
  cx(CSCF_rsCxDeRegNotify, &de, sizeof(de));
  // Flipping bit 32 gives an id that is not zero but no longer equals the context's own, so it
  // gets past the zero check and fails in the lookup.
  reg->mCallID = id ^ (1ull << 32);
  cx(CSCF_rsCxRegNotify, reg.get(), sizeof(*reg));
  // The unique part is the live context's, so only the instance keeps this answer from reaching
  // bob.
  auth->mCallID = bcmUtilMakeBcmBcsmId(BCSM_TYPE_reg, 1, kInst + 1, bcmUtilGetUId(id));
  cx(CSCF_rsCxAuthentication, auth.get(), sizeof(*auth));
  const std::string t = log.text();
  EXPECT_NE(t.find("DeRegNotify.. ignored..."), std::string::npos);
  // Two lines for three answers: the one with call id 0 was ignored before any lookup.
  EXPECT_EQ(countOf(t, "qalmRegFindCTX("), 2u) << t;
  EXPECT_EQ(t.find(" gets "), std::string::npos);
  // Gives an answer sent by mistake time to arrive before the list is checked, since cx() itself
  // does not run the stack.
  run(100);
  EXPECT_TRUE(veve.mAnswers.empty());
}

}  // namespace
}  // namespace qalmregcx

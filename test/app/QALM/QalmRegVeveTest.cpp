// The Diameter-interface role of the IPC stand-in as the registrar's tests use it: a Cx request
// sent by the process to the active side of its virtual cluster reaches the role, which records
// it and answers by its rules (echoing the call id, trace job, user word and sequence) or stays
// silent; injected HSS and operator requests reach the process and its answers are recorded.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "cscf/Msg/MSG_FORMAT_PDHSS.h"
#include "platform/Ipc/IpcEntityEnv.h"
#include "sim/veve/SimVeve.h"
#include "support/LogCapture.h"

namespace {

using ipcentitytest::kHost;
using ipcentitytest::kQalm;
using ipcentitytest::kVeve;

// Plays both ends of an IPC exchange: the process under test sends through ipcSend, and the
// scripted role in veve answers or injects. A request built in the shared g_IpcMsg buffer is
// matched against mRules in order, then the keyed rules, then mDefault. What comes back to the
// process is read from seen.handled, which regAnswers filters into typed bodies. Delivery is
// asynchronous, so the tests wait with until() for message counts before they look at contents.
// The environment and message table are filled before ready(), and the role is attached after it.
class QalmRegVeveTest : public ipcentitytest::IpcEntityEnv {
 protected:
  void SetUp() override {
    IpcEntityEnv::SetUp();
    // A skip raised in the base only leaves the base's own function, so it has to be tested again
    // here before any further setup.
    if (IsSkipped()) return;
    // VEVE sits in the cluster's one server on this host.
    env("S_VS1", "1 1 1 7 8");
    env("B_VEVE", "8 7300 1");
    // The two messages the process receives in these tests: the answer to its own server
    // assignment and the injected operator request.
    table[0] = {"CSCF_rsCxRegNotify", CSCF_rsCxRegNotify, ipcentitytest::onMsg, nullptr};
    table[1] = {"CSCF_rqCxOamDeReg", CSCF_rqCxOamDeReg, ipcentitytest::onMsg, nullptr};
    forget();
    // A fatal assertion inside a helper ends only that helper; the wrapper makes it end the setup
    // too, before the role is attached.
    ASSERT_NO_FATAL_FAILURE(ready());
    ASSERT_TRUE(veve.attach(&peer));
  }
  void TearDown() override {
    // The role was attached to peer by pointer, so it lets go before the base tears its
    // environment down.
    veve.detach();
    IpcEntityEnv::TearDown();
  }
  // A server assignment from the process to the active VEVE of cluster 1.
  void sendRegNotify(uint64_t callId, const char *puid, uint32_t userParm, uint32_t seq) {
    IpcMsg *m = g_IpcMsg;
    // The buffer is reused from send to send, so the body is cleared first; fields not set below
    // then go out as zero.
    memset(m->mBody, 0, sizeof(CSCF_rqCxRegNotifyStruct));
    auto *rq = reinterpret_cast<CSCF_rqCxRegNotifyStruct *>(m->mBody);
    rq->mCallID = callId;
    snprintf(rq->mPUID, sizeof(rq->mPUID), "%s", puid);
    // Nonzero trace values make the echo visible: the first test expects callKey 9 back in the
    // answer.
    rq->mTrcJob.mask = 3;
    rq->mTrcJob.callKey = 9;
    m->mHead.mMsgID = CSCF_rqCxRegNotify;
    m->mHead.mSrcID = IpcAddrID(me().value);
    // With kVeve 8 this gives 0x2F0108FF. The low byte 0xFF leaves the instance open, and the
    // layer replaces it with the one it picks, which is why the test compares only the upper three
    // bytes.
    m->mHead.mDestID = IpcAddrID(0x2F000000u | 1u << 16 | kVeve << 8 | 0xFFu);
    m->mHead.mSeqNum = seq;
    m->mHead.mUserParm = userParm;
    m->mHead.mBodyLen = sizeof(CSCF_rqCxRegNotifyStruct);
    int32_t rdm = -1;
    // Captured from the lowest level on, so that a failed send shows the layer's whole log in the
    // assertion message.
    qtest::LogCapture log(ulog::MIN);
    IpcRtn rc = ipcSend(m, &rdm, nullptr, nullptr);
    ASSERT_EQ(rc, ipcRtn_SUCCESS) << log.text();
  }
  // Collects the server assignment answers received so far. When heads is given it is filled in
  // step with the result, so heads[i] belongs to the answer at index i.
  std::vector<CSCF_rsCxRegNotifyStruct> regAnswers(std::vector<IpcMsgHead> *heads = nullptr) {
    std::vector<CSCF_rsCxRegNotifyStruct> out;
    for (const std::vector<char> &b : seen.handled) {
      // The length has to equal the structure's size, otherwise the copy below could read past the
      // end of the message.
      const IpcMsgHead &h = ipcentitytest::headOf(b);
      if (h.mMsgID != CSCF_rsCxRegNotify || h.mBodyLen != sizeof(CSCF_rsCxRegNotifyStruct))
        continue;
      CSCF_rsCxRegNotifyStruct rs;
      // The body begins at an offset inside a char vector, so it is copied into a proper object
      // instead of being read in place, where its alignment is not assured.
      memcpy(static_cast<void *>(&rs), b.data() + IPC_MSG_HEAD_LEN, sizeof(rs));
      out.push_back(rs);
      if (heads != nullptr) heads->push_back(h);
    }
    return out;
  }

  SimVeve veve;
};

TEST_F(QalmRegVeveTest, ServerAssignmentIsRecordedAndAnsweredByTheFirstMatchingRule) {
  SimVeve::Rule refuse;
  refuse.mPuid = "sip:barred";
  refuse.mResult = uFalse;
  refuse.mFailCode = cscfFC_DIAMETER_ERROR_USER_UNKNOWN;
  // This rule names no identity, only calls of type 2, the top hex digit of the call id. The
  // second request also fits the profile rule, so silence depends on this rule standing before it.
  SimVeve::Rule silent;
  silent.mMsgID = CSCF_rqCxRegNotify;
  silent.mCallType = 2;
  silent.mAction = SimVeve::Action::kSilent;
  // Without an identity or call type this rule takes any server assignment the two before it leave
  // over, so it has to stay last.
  SimVeve::Rule profile;
  profile.mMsgID = CSCF_rqCxRegNotify;
  profile.mPrid = "bob@biloxi.example.com";
  // Two service profiles: the flag of each identity comes back as mBarringInd and the third value
  // as mWildIMPU.
  profile.mProfile = {{{"sip:bob@biloxi.example.com", false, ""}, {"tel:+15551234", true, ""}},
                      {{"sip:bob.!.*!@biloxi.example.com", false, "sip:!.*!@biloxi.example.com"}}};
  snprintf(profile.mChrgAddr.mPriChrgCollFnc, sizeof(profile.mChrgAddr.mPriChrgCollFnc), "%s",
           "ccf1.home1.net");
  profile.mAssocURI = {"sip:a@x", "sip:b@x"};
  profile.mAssocRegiURI = {"sip:r@x"};
  profile.mRestorInfo.resize(1);
  memset(static_cast<void *>(&profile.mRestorInfo[0]), 0, sizeof(CscfRestorInfo));
  snprintf(profile.mRestorInfo[0].mContact, sizeof(CscfHdrValue), "%s", "sip:bob@192.0.2.4");
  veve.mRules = {refuse, silent, profile};

  const uint64_t reg = 0x5003000100000007ull;   // type 5
  const uint64_t call = 0x2003000100000008ull;  // type 2
  ASSERT_NO_FATAL_FAILURE(sendRegNotify(reg, "sip:bob@biloxi.example.com", 0xAB, 4));
  ASSERT_NO_FATAL_FAILURE(sendRegNotify(call, "sip:bob@biloxi.example.com", 0, 5));
  ASSERT_NO_FATAL_FAILURE(sendRegNotify(reg + 1, "sip:barred@biloxi.example.com", 0, 6));
  // Three requests arrive but only two answers, because the rule for type 2 keeps silent.
  ASSERT_TRUE(until([&] { return veve.mRequests.size() == 3 && regAnswers().size() == 2; }));
  // Extra time for a late third answer; without it the count of two below could hold merely
  // because the test looked too early.
  run(100);

  // Relay channels take turns, so arrival order is free: each is found by its call id.
  auto request = [&](uint64_t id) -> const SimVeve::Msg * {
    for (const SimVeve::Msg &m : veve.mRequests)
      if (m.as<CSCF_rqCxRegNotifyStruct>().mCallID == id) return &m;
    return nullptr;
  };
  const SimVeve::Msg *first = request(reg);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(request(call), nullptr);
  // The layer names the instance it chose.
  EXPECT_EQ(first->mHead.mDestID.value & 0xFFFFFF00u, 0x2F010800u);
  // The mask drops the low four bits of the top byte, so the addresses may differ there and still
  // count as equal.
  EXPECT_EQ(first->mHead.mSrcID.value & 0xF0FFFFFFu, me().value & 0xF0FFFFFFu);

  std::vector<IpcMsgHead> heads;
  std::vector<CSCF_rsCxRegNotifyStruct> all = regAnswers(&heads);
  ASSERT_EQ(all.size(), 2u);  // the call's query got none
  // With two answers the other one sits at 1 - k. If neither had the id, k would be 1, and the
  // check of ok.mCallID would catch it.
  const size_t k = all[0].mCallID == reg ? 0 : 1;
  const CSCF_rsCxRegNotifyStruct &ok = all[k];
  const CSCF_rsCxRegNotifyStruct &no = all[1 - k];
  EXPECT_EQ(ok.mCallID, reg);
  EXPECT_EQ(ok.mResult, uTrue);
  EXPECT_EQ(heads[k].mUserParm, 0xABu);
  EXPECT_EQ(heads[k].mSeqNum, 4u);
  EXPECT_EQ(heads[k].mSrcID.value & 0xF0FFFFFFu, ipcMakePhID(kHost, kVeve, 0).value & 0xF0FFFFFFu);
  EXPECT_EQ(ok.mTrcJob.callKey, 9u);
  EXPECT_STREQ(ok.mPRID, "bob@biloxi.example.com");
  // Exact equality: the charging address, URIs and restoration item are present in the answer
  // without a bit of their own in the mask.
  EXPECT_EQ(ok.bit_mask, CX_RSREG_PRID);
  EXPECT_EQ(ok.mProfile.mSPCnt, 2u);
  EXPECT_EQ(ok.mProfile.mServiceProfile[0].mPUIDCnt, 2u);
  EXPECT_EQ(ok.mProfile.mServiceProfile[0].mPUIDs[1].mBarringInd, uTrue);
  EXPECT_STREQ(ok.mProfile.mServiceProfile[1].mPUIDs[0].mWildIMPU, "sip:!.*!@biloxi.example.com");
  EXPECT_STREQ(ok.mChrgAddr.mPriChrgCollFnc, "ccf1.home1.net");
  EXPECT_EQ(ok.mAssocURICnt, 2u);
  EXPECT_EQ(ok.mAssocRegiURICnt, 1u);
  EXPECT_EQ(ok.mRestorInfoCnt, 1u);
  EXPECT_STREQ(ok.mRestorInfo[0].mContact, "sip:bob@192.0.2.4");
  EXPECT_EQ(no.mCallID, reg + 1);
  EXPECT_EQ(no.mResult, uFalse);
  EXPECT_EQ(no.mFailCode, cscfFC_DIAMETER_ERROR_USER_UNKNOWN);
  // The unanswered request counts in mRequests but not in mSent.
  EXPECT_EQ(veve.mSent.size(), 2u);
}

// Keyed rules, as the lab holds its subscribers: taken after the listed rules, the first added
// of those whose identity starts the request's and whose id matches; without one, the default.
TEST_F(QalmRegVeveTest, KeyedRulesAnswerByIdentityAfterTheListedOnes) {
  // An id of 0 leaves the rule open to any message, as the carol-any case shows.
  auto rule = [](const char *puid, const char *prid, uint32_t id = 0) {
    SimVeve::Rule r;
    r.mPuid = puid;
    r.mPrid = prid;
    r.mMsgID = id;
    return r;
  };
  // The keyed rule for dave is longer and more exact, yet this listed one must win because the
  // list is searched first.
  veve.mRules = {rule("sip:dave", "listed")};
  // Both bob rules fit the biloxi address, so the order of adding decides: bob-exact wins there,
  // while the atlanta address fits only bob-any.
  veve.addKeyed(rule("sip:bob@biloxi.example.com", "bob-exact"));
  veve.addKeyed(rule("sip:bob@", "bob-any"));
  // Added before carol-any but bound to another message id, so a server assignment passes over it.
  veve.addKeyed(rule("sip:carol@biloxi.example.com", "carol-dereg", CSCF_rqCxDeRegNotify));
  veve.addKeyed(rule("sip:carol", "carol-any"));
  veve.addKeyed(rule("sip:dave@biloxi.example.com", "dave-keyed"));
  SimVeve::Rule silent = rule("sip:erin@", "erin");
  silent.mAction = SimVeve::Action::kSilent;
  veve.addKeyed(silent);
  EXPECT_EQ(veve.keyedCount(), 6u);

  struct Case {
    const char *puid;
    const char *prid;  // null: no answer
  };
  const Case cases[] = {
      {"sip:bob@biloxi.example.com", "bob-exact"},   {"sip:bob@atlanta.example.com", "bob-any"},
      {"sip:carol@biloxi.example.com", "carol-any"}, {"sip:dave@biloxi.example.com", "listed"},
      {"sip:frank@biloxi.example.com", ""},          {"sip:erin@biloxi.example.com", nullptr}};
  // The case index is added to the call id, so case 3 travels as 0x5003000100000103 and its answer
  // is found whatever the order of arrival.
  const uint64_t first = 0x5003000100000100ull;
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); i++)
    ASSERT_NO_FATAL_FAILURE(sendRegNotify(first + i, cases[i].puid, 0, static_cast<uint32_t>(i)));
  ASSERT_TRUE(until([&] { return veve.mRequests.size() == 6 && regAnswers().size() == 5; }));
  run(100);
  const std::vector<CSCF_rsCxRegNotifyStruct> all = regAnswers();
  EXPECT_EQ(all.size(), 5u);
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
    const CSCF_rsCxRegNotifyStruct *got = nullptr;
    for (const CSCF_rsCxRegNotifyStruct &a : all)
      if (a.mCallID == first + i) got = &a;
    // For the silent rule the proof is that no answer carries the id; the empty string for frank
    // instead means an answer from the default rule.
    if (cases[i].prid == nullptr) {
      EXPECT_EQ(got, nullptr) << cases[i].puid;
      continue;
    }
    ASSERT_NE(got, nullptr) << cases[i].puid;
    EXPECT_STREQ(got->mPRID, cases[i].prid) << cases[i].puid;
    EXPECT_EQ(got->mResult, uTrue) << cases[i].puid;
  }
}

TEST_F(QalmRegVeveTest, AnEditReachesTheAnswerAsSent) {
  // The hook gets the raw body, so the id is checked before the cast. The count 9999 must arrive
  // as written, not limited by the role.
  veve.mDefault.mEdit = [](uint32_t id, char *body) {
    if (id == CSCF_rsCxRegNotify)
      reinterpret_cast<CSCF_rsCxRegNotifyStruct *>(body)->mAssocURICnt = 9999;
  };
  ASSERT_NO_FATAL_FAILURE(sendRegNotify(0x5003000100000007ull, "sip:bob@x", 0, 0));
  ASSERT_TRUE(until([&] { return regAnswers().size() == 1; }));
  EXPECT_EQ(regAnswers()[0].mAssocURICnt, 9999u);
}

TEST_F(QalmRegVeveTest, InjectedRequestsReachTheProcessAndItsAnswersAreRecorded) {
  CSCF_rqCxOamDeRegStruct rq;
  memset(static_cast<void *>(&rq), 0, sizeof(rq));
  rq.mTrsId = 77;
  snprintf(rq.mPUID, sizeof(rq.mPUID), "%s", "sip:bob@biloxi.example.com");
  ASSERT_TRUE(veve.inject(CSCF_rqCxOamDeReg, &rq, sizeof(rq), me(), 0x1234));
  ASSERT_TRUE(until([&] { return !seen.handled.empty(); }));
  const IpcMsgHead &h = ipcentitytest::headOf(seen.handled[0]);
  EXPECT_EQ(h.mMsgID, CSCF_rqCxOamDeReg);
  EXPECT_EQ(h.mUserParm, 0x1234u);
  EXPECT_EQ(h.mSrcID.value & 0xF0FFFFFFu, ipcMakePhID(kHost, kVeve, 0).value & 0xF0FFFFFFu);

  // The process's answer, addressed back as the registrar addresses it.
  IpcMsg *m = g_IpcMsg;
  memset(m->mBody, 0, sizeof(CSCF_rsCxOamDeRegStruct));
  reinterpret_cast<CSCF_rsCxOamDeRegStruct *>(m->mBody)->mTrsId = 77;
  m->mHead.mMsgID = CSCF_rsCxOamDeReg;
  // Source and destination of the received request are swapped, and its user word is copied by
  // hand so the role can be checked to record it.
  m->mHead.mSrcID = h.mDestID;
  m->mHead.mDestID = h.mSrcID;
  m->mHead.mUserParm = h.mUserParm;
  m->mHead.mBodyLen = sizeof(CSCF_rsCxOamDeRegStruct);
  int32_t rdm = -1;
  ASSERT_EQ(ipcSend(m, &rdm, nullptr, nullptr), ipcRtn_SUCCESS);
  ASSERT_TRUE(until([&] { return veve.mAnswers.size() == 1; }));
  EXPECT_EQ(veve.mAnswers[0].as<CSCF_rsCxOamDeRegStruct>().mTrsId, 77u);
  EXPECT_EQ(veve.mAnswers[0].mHead.mUserParm, 0x1234u);
  // An answer must not also be filed as a request.
  EXPECT_TRUE(veve.mRequests.empty());
  // A body of the wrong size is counted, not recorded.
  m->mHead.mMsgID = CSCF_rsCxOamDeReg;
  m->mHead.mSrcID = h.mDestID;
  m->mHead.mDestID = h.mSrcID;
  // Eight bytes is not the size of the answer structure, so only mBadBodies may rise and mAnswers
  // stays at one.
  m->mHead.mBodyLen = 8;
  ASSERT_EQ(ipcSend(m, &rdm, nullptr, nullptr), ipcRtn_SUCCESS);
  ASSERT_TRUE(until([&] { return veve.mBadBodies == 1; }));
  EXPECT_EQ(veve.mAnswers.size(), 1u);
}

}  // namespace

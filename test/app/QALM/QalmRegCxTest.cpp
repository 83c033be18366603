// The registrar's Cx exchange and final responses end to end: REGISTERs pushed into the stack
// give contexts whose server assignment, de-registration and answers reach the
// Diameter-interface role; a profile from that role becomes the implicit registration set (10
// identities taken, 11 refused); the 200 OK and the rejections are read as the stack sent them,
// with one EVENT charging record each at the charging role.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "QalmRegCxEnv.h"
#include "cscf/Vuv/BcmSipMsg.h"
#include "sip/SipRegCore/SipRegCore.h"
#include "base/Util/UOutage.h"
#include "support/LogCapture.h"

namespace qalmregcx {
namespace {

// A profile of n identities "sip:u<i>@home1.net" over the two service profiles (8 + the rest).
CscfProfile profileOf(uint32_t n) {
  // Builds the profile as VEVE would deliver it, for the tests that call qalmRegSaveProfile
  // directly. The two service profiles hold 8 identities each, so n must not exceed 16. With n =
  // 11, identities 0 to 7 fill the first profile and 8 to 10 the second.
  CscfProfile p;
  // Zeroing first matters because mPUIDCnt is the running index in the loop below, and because an
  // identity or wildcard text left empty must read as "". The cast says that clearing the whole
  // object bytewise is intended.
  memset(static_cast<void *>(&p), 0, sizeof(p));
  snprintf(p.mPRID, sizeof(p.mPRID), "%s", "bob@home1.net");
  for (uint32_t i = 0; i < n; i++) {
    CscfServiceProfile &sp = p.mServiceProfile[i / CX_MAX_PROFILE_PUID];
    snprintf(sp.mPUIDs[sp.mPUIDCnt++].mPUID, sizeof(CscfURI), "sip:u%u@home1.net", i);
  }
  // One service profile is announced even for n = 0, which withSet relies on when it fills in its
  // own identities.
  p.mSPCnt = n > CX_MAX_PROFILE_PUID ? 2 : 1;
  return p;
}

// Gives the first header line with this name, without its line break, or "" when the message has
// none. The name must match in case and be followed by a colon and one space. The leading "\r\n"
// in the search keeps a header name from matching inside another line's value, and at + 2 steps
// over it.
std::string hdrLine(const std::string &msg, const std::string &name) {
  const size_t at = msg.find("\r\n" + name + ": ");
  if (at == std::string::npos) return "";
  return msg.substr(at + 2, msg.find("\r\n", at + 2) - at - 2);
}

// Adds waits on the two peer roles to the environment. They return false when the count is not
// reached within until's 3 s, so callers assert on them before indexing.
class QalmRegCxTest : public Env {
 protected:
  // The requests VEVE has, once n are there.
  bool requests(size_t n) {
    // The test is "at least n", so it returns as soon as enough requests are there. A test that
    // must rule out further ones steps the stack on for a while and then compares the exact count.
    return until([&] { return veve.mRequests.size() >= n; });
  }
  bool records(size_t n) {
    return until([&] { return vara.mRecords.size() >= n; });
  }
};

// Checks the server assignment request field by field and then two restoration requests from the
// same context, so a changed layout, bit or default shows here first.
TEST_F(QalmRegCxTest, ServerAssignmentOfARegisterIsGolden) {
  Boolean sent = uFalse;
  // gRunBsm is false, so the state machine does not answer the REGISTER. The request leaves from
  // the callback because qalmRegSendRegNotify reads the message, which exists there.
  BcmSRegCTX *c = registering(
      "bob", regHeaders() + "P-Profile-Key: <sip:bob!.*!@home1.net>\r\n",
      [&](BcmSRegCTX *ctx, SipMsgId msgId) { sent = qalmRegSendRegNotify(ctx, msgId); });
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(sent, uTrue);
  ASSERT_TRUE(requests(1));
  // A copy, not a reference: the restoration requests below append to mRequests, which may move
  // its elements, and the sequence number of this one is still needed then.
  const SimVeve::Msg m = veve.mRequests[0];
  EXPECT_EQ(m.id(), CSCF_rqCxRegNotify);
  EXPECT_EQ(m.mHead.mBodyLen, 4544u);
  EXPECT_EQ(m.mHead.mUserParm, 0u);
  // Active side of cluster 1, block VEVE; the layer names the instance it chose.
  EXPECT_EQ(m.mHead.mDestID.value & 0xFFFFFF00u, 0x2F010800u);
  // The mask leaves out the low four bits of the top byte, so source and own address may differ
  // there and must agree in the other 28 bits.
  EXPECT_EQ(m.mHead.mSrcID.value & 0xF0FFFFFFu, var.mMyIpcAddr.value & 0xF0FFFFFFu);
  const auto rq = m.as<CSCF_rqCxRegNotifyStruct>();
  // The request carries the context id, which is what ties an answer from VEVE to this
  // registration.
  EXPECT_EQ(rq.mCallID, c->mBcsm.mCtxId);
  EXPECT_EQ(rq.mAssignType, cscfAssignType_RegAssign);
  EXPECT_EQ(rq.mUserDataAvail, uFalse);
  EXPECT_STREQ(rq.mServerName, "sip:scscf1.home1.net");
  EXPECT_STREQ(rq.mPUID, "sip:bob@home1.net");
  // The exact mask also proves what is absent: CX_RQREG_RESTORINFO is not set, as useRestoration
  // is not configured yet.
  EXPECT_EQ(rq.bit_mask, CX_RQREG_PRID | CX_RQREG_WILDIMPU);
  EXPECT_STREQ(rq.mPRID, "bob@home1.net");
  EXPECT_STREQ(rq.mHSSName, "");
  // The wildcard keeps the angle brackets of the P-Profile-Key header, whereas mPUID above is the
  // bare URI.
  EXPECT_STREQ(rq.mWildIMPU, "<sip:bob!.*!@home1.net>");
  // Contact and Path are filled in from the REGISTER although the mask does not announce them, so
  // bit_mask and not the text tells whether the restoration item counts.
  EXPECT_STREQ(rq.mRestorInfo.mContact, "<sip:bob@192.0.2.10>");
  EXPECT_STREQ(rq.mRestorInfo.mPath, "<sip:term@pcscf1.visited1.net;lr>");
  EXPECT_EQ(rq.mRestorInfo.bit_mask, 0u);
  EXPECT_EQ(rq.mPridRestoration, 0u);

  // The next request counts on; restoration asks with the stored PUID and the identity given.
  ASSERT_EQ(qalmRegRestorationNotify(c, "sip:other@home1.net"), uTrue);
  ASSERT_TRUE(requests(2));
  const SimVeve::Msg &r = veve.mRequests[1];
  // The sequence number comes from the sending side and counts across request kinds, which lets a
  // test recover the sending order even if arrival order differs.
  EXPECT_EQ(r.mHead.mSeqNum, m.mHead.mSeqNum + 1);
  const auto rr = r.as<CSCF_rqCxRegNotifyStruct>();
  EXPECT_EQ(rr.mAssignType, cscfAssignType_NoAssign);
  EXPECT_EQ(rr.mPridRestoration, 1u);
  EXPECT_STREQ(rr.mPRID, "sip:other@home1.net");
  EXPECT_STREQ(rr.mPUID, "sip:bob@home1.net");
  EXPECT_EQ(rr.bit_mask, CX_RQREG_PRID);  // restoration is not configured

  // Configured: the request says so, its restoration item left empty.
  ASSERT_TRUE(para.setSystemInfo(systemInfoType_useRestoration, "yes"));
  // The parameter was changed while the process runs and this call already follows it, so the
  // setting is looked up for a request and not held from start-up.
  ASSERT_EQ(qalmRegRestorationNotify(c, "sip:other@home1.net"), uTrue);
  ASSERT_TRUE(requests(3));
  const auto rc = veve.mRequests[2].as<CSCF_rqCxRegNotifyStruct>();
  EXPECT_EQ(rc.bit_mask, CX_RQREG_PRID | CX_RQREG_RESTORINFO);
  EXPECT_STREQ(rc.mRestorInfo.mContact, "");
}

// The REGISTER here has a charging vector and a Path but no Authorization, so the sender finds no
// credential to take the private identity from and gives up before sending.
TEST_F(QalmRegCxTest, WithoutAuthorizationNoServerAssignmentLeaves) {
  // The capture starts before the REGISTER is pushed, since the line looked for is written inside
  // the callback.
  qtest::LogCapture log(ulog::MIN);
  // Starts as uTrue so that uFalse afterwards proves both that the callback ran and that the send
  // was refused.
  Boolean sent = uTrue;
  BcmSRegCTX *c = registering(
      "bob",
      "P-Charging-Vector: icid-value=1;orig-ioi=v\r\n"
      "Path: <sip:p@pcscf1;lr>\r\n",
      [&](BcmSRegCTX *ctx, SipMsgId msgId) { sent = qalmRegSendRegNotify(ctx, msgId); });
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(sent, uFalse);
  // Absence can't be waited for, so the stack runs 200 ms to give a stray request time to arrive
  // before the list is checked.
  run(200);
  EXPECT_TRUE(veve.mRequests.empty());
  EXPECT_TRUE(log.has("sipMsgGetValue(") && log.has(") Authorization header fail"));
}

// The send fails inside the messaging layer, not for lack of data: the context is complete and the
// same call succeeds once mVEVE names a served block.
TEST_F(QalmRegCxTest, ARequestNoVeveServesFailsWithItsLine) {
  BcmSRegCTX *c = registering("bob", regHeaders());
  ASSERT_NE(c, nullptr);
  var.mVEVE = 9;  // a block that is in no server of the cluster
  qtest::LogCapture log(ulog::MIN);
  EXPECT_EQ(qalmRegSendDeRegNotify(c, cscfAssignType_AdminDereg, uTrue), uFalse);
  // The message id is printed in decimal here. 26545099 is 0x1950bcb, the form the outage line in
  // the next test uses.
  EXPECT_TRUE(log.has(") msgID(26545099) send to VEVE("));
  EXPECT_TRUE(log.has("qalmRegSendToVEVE() CSCF_rqCxDeRegNotify fail"));
  // A null context gives uFalse as well. The check of mRequests after the run below covers this
  // call too.
  EXPECT_EQ(qalmRegSendToVEVE(static_cast<BcmSRegCTX *>(nullptr), CSCF_rqCxRegNotify, nullptr),
            uFalse);
  run(100);
  EXPECT_TRUE(veve.mRequests.empty());
}

// Clock in milliseconds that the outage test moves by hand, so its seconds cost no real time and
// the durations in the log line are exact.
int64_t gOutageNow = 0;
int64_t outageNow() { return gOutageNow; }

// At the operator's levels a VEVE that takes no request is told once, at MAJ with ipcSend's
// result; the repeats are counted into the line that says it ended, once sends go through
// again 10 s after the last failure.
TEST_F(QalmRegCxTest, VeveUnreachableIsOneOperatorLineAnOutage) {
  // The registration comes first, while VEVE is reachable, so nothing in it can count towards the
  // outage measured below.
  BcmSRegCTX *c = registering("bob", regHeaders());
  ASSERT_NE(c, nullptr);
  gOutageNow = int64_t{1} << 50;  // past any outage an earlier case left
  uOutageSetClockForTest(outageNow);
  // Closes an outage that an earlier test may have left open. It has to follow the clock change:
  // only with the time moved far ahead is the last failure long enough ago for it to end.
  qalmRegVeveSendOK();
  {
    // MIN is left out of the mask on purpose. The per-request lines of the test above belong to
    // that level, and the check at the end of this block shows that none of them gets through
    // here.
    qtest::LogCapture log(ulog::WARN | ulog::MAJ | ulog::CRIT);
    var.mVEVE = 9;  // a block that is in no server of the cluster
    // Failures fall at 0, 1, 2, 3 and 4 s. The first opens the outage and writes its line, the
    // other four are just counted, and the clock stands at 5 s after the loop.
    for (int i = 0; i < 5; i++) {
      EXPECT_EQ(qalmRegSendDeRegNotify(c, cscfAssignType_AdminDereg, uTrue), uFalse);
      gOutageNow += 1000;
    }
    var.mVEVE = kVeve;
    // At 5 s the last failure is 1 s old, so this success goes out but does not end the outage.
    EXPECT_EQ(qalmRegSendDeRegNotify(c, cscfAssignType_AdminDereg, uTrue), uTrue);  // too soon
    gOutageNow += 10000;
    // At 15 s the last failure is 11 s old, past the 10 s of quiet needed, so this success writes
    // the closing line.
    EXPECT_EQ(qalmRegSendDeRegNotify(c, cscfAssignType_AdminDereg, uTrue), uTrue);
    // One line for the start and one for the end; the four repeats and the early success add none.
    EXPECT_EQ(log.count(" MAJ "), 2u) << log.text();
    EXPECT_EQ(log.count("<qalmRegSendToVEVE> : ipcSend(msgID(1950bcb) to VEVE("), 1u) << log.text();
    EXPECT_TRUE(log.has(")) fail. err(1:")) << log.text();
    // The numbers follow from the clock: 4 s from the first failure to the last, 4 repeats after
    // the first line, and 15 - 4 = 11 s without a failure.
    EXPECT_TRUE(log.has("send to VEVE fail: over after 4 s: 4 more after the first line, none "
                        "for 11 s"))
        << log.text();
    EXPECT_FALSE(log.has(" MIN ")) << log.text();
  }
  // The clock is process-wide, so it must be given back or later tests would run on a time that
  // stands still.
  uOutageSetClockForTest(nullptr);
  run(100);
  // The two successful sends arrived, and the five failed ones left nothing queued that went out
  // later.
  EXPECT_EQ(veve.mRequests.size(), 2u);
}

// The implicit set is written into the context by hand, which lets the test place wildcards
// exactly where the filter has to skip them.
TEST_F(QalmRegCxTest, DeRegistrationListsTheSetWithoutWildcardsOrElseThePuid) {
  BcmSRegCTX *c = registering("bob", regHeaders());
  ASSERT_NE(c, nullptr);
  // The wildcard sits between two plain identities, so the request must close the gap: entries 0
  // and 2 become mPUID[0] and mPUID[1].
  c->mIRS.mAssocUriCnt = 3;
  snprintf(c->mIRS.mAssocUriList[0], 128, "%s", "sip:bob@home1.net");
  snprintf(c->mIRS.mAssocUriList[1], 128, "%s", "sip:!.*!@home1.net");
  snprintf(c->mIRS.mAssocUriList[2], 128, "%s", "tel:+15551234");
  ASSERT_EQ(qalmRegSendDeRegNotify(c, cscfAssignType_AdminDereg, uTrue), uTrue);
  // Only wildcards: the context's own identity alone.
  c->mIRS.mAssocUriCnt = 1;
  // Overwrites entry 0 with a wildcard. With the count now 1, nothing of the set is left after
  // filtering and the request has to fall back to the context's identity.
  snprintf(c->mIRS.mAssocUriList[0], 128, "%s", "sip:a!.*!@home1.net");
  ASSERT_EQ(qalmRegSendDeRegNotify(c, cscfAssignType_UserDeregStore, uFalse), uTrue);
  ASSERT_TRUE(requests(2));
  const auto a = veve.mRequests[0].as<CSCF_rqCxDeRegNotifyStruct>();
  EXPECT_EQ(veve.mRequests[0].mHead.mBodyLen, 2736u);
  // The administrative request carries call id 0, while the UE one below carries the context id.
  // The two calls differ in both assignment type and last argument.
  EXPECT_EQ(a.mCallID, 0u);
  EXPECT_EQ(a.mAssignType, cscfAssignType_AdminDereg);
  // The bare host name, unlike the registration request, whose mServerName has "sip:" in front.
  EXPECT_STREQ(a.mServerName, "scscf1.home1.net");
  ASSERT_EQ(a.mPUIDCnt, 2u);
  EXPECT_STREQ(a.mPUID[0], "sip:bob@home1.net");
  EXPECT_STREQ(a.mPUID[1], "tel:+15551234");
  const auto b = veve.mRequests[1].as<CSCF_rqCxDeRegNotifyStruct>();
  EXPECT_EQ(b.mCallID, c->mBcsm.mCtxId);
  ASSERT_EQ(b.mPUIDCnt, 1u);
  EXPECT_STREQ(b.mPUID[0], "sip:bob@home1.net");
  // No saved REGISTER: no private identity for a UE de-registration.
  EXPECT_EQ(b.bit_mask & CX_RQDEREG_PRID, 0u);
}

// Takes both sides of the limit of 10 through a real exchange: request out, rule matched in the
// simulated VEVE, answer back, and the profile of that answer saved.
TEST_F(QalmRegCxTest, AProfileOfTenIdentitiesIsTakenElevenAreRefused) {
  // The profile reaches the process in VEVE's answer; the process records what arrives.
  SimVeve::Rule ten;
  // The rules are told apart by the public identity, so bob is given the ten identities and carol
  // the eleven.
  ten.mPuid = "sip:bob@";
  ten.mPrid = "bob@home1.net";
  ten.mProfile.resize(2);
  // Service profile i / 8 takes identity i, so 0 to 7 go to the first and 8 and 9 to the second.
  // Bob's own identity sits at 3 so that the default found later can't be confused with the first
  // entry.
  for (uint32_t i = 0; i < 10; i++)
    ten.mProfile[i / 8].push_back(
        {i == 3 ? std::string("sip:bob@home1.net") : "sip:u" + std::to_string(i) + "@home1.net",
         false, ""});
  SimVeve::Rule eleven = ten;
  eleven.mPuid = "sip:carol@";
  eleven.mProfile[1].push_back({"sip:u10@home1.net", false, ""});
  veve.mRules = {ten, eleven};

  BcmSRegCTX *bob = registering("bob", regHeaders(), [](BcmSRegCTX *ctx, SipMsgId msgId) {
    qalmRegSendRegNotify(ctx, msgId);
  });
  ASSERT_NE(bob, nullptr);
  // Waits on mSent, the answers VEVE gave, and not on mRequests, since the profile is in the
  // answer.
  ASSERT_TRUE(until([&] { return veve.mSent.size() == 1; }));
  const auto rsTen = veve.mSent[0].as<CSCF_rsCxRegNotifyStruct>();
  // The handler table has no entry for this answer, so the test hands the profile to
  // qalmRegSaveProfile itself.
  ASSERT_EQ(qalmRegSaveProfile(bob, &rsTen.mProfile), uTrue);
  EXPECT_EQ(bob->mIRS.mAssocUriCnt, 10u);
  // The default is the entry equal to the address of record: bob's identity was placed at index 3.
  // Entry 9 shows that the order runs on across the two service profiles.
  EXPECT_EQ(bob->mIRS.mDefaultAorIdx, 3u);
  EXPECT_STREQ(bob->mIRS.mAssocUriList[9], "sip:u9@home1.net");
  EXPECT_EQ(bob->mFlags.mWIMPU, 0u);

  BcmSRegCTX *carol = registering("carol", regHeaders(), [](BcmSRegCTX *ctx, SipMsgId msgId) {
    qalmRegSendRegNotify(ctx, msgId);
  });
  ASSERT_NE(carol, nullptr);
  ASSERT_TRUE(until([&] { return veve.mSent.size() == 2; }));
  const auto rsEleven = veve.mSent[1].as<CSCF_rsCxRegNotifyStruct>();
  qtest::LogCapture log(ulog::MIN);
  // The eleventh identity finds 10 entries stored with a maximum of 10, and the whole profile is
  // refused, not shortened.
  EXPECT_EQ(qalmRegSaveProfile(carol, &rsEleven.mProfile), uFalse);
  EXPECT_TRUE(log.has("Too many AssocURI(10) >= max(10)"));
  EXPECT_TRUE(log.has("qalmRegGetUriList() fail"));
}

// Hands malformed or oversized profiles to qalmRegSaveProfile one after another on one context.
// Counts are clamped, an unterminated text is cut, and too many entries refuse the profile.
TEST_F(QalmRegCxTest, ProfileCountsAboveTheArraysAndWildcardsBeyondTheLimitAreRefused) {
  BcmSRegCTX *c = registering("bob", regHeaders());
  ASSERT_NE(c, nullptr);
  {
    // Counts past their arrays read only the arrays: 2 x 8 entries, more than the set holds.
    CscfProfile p = profileOf(16);
    // Both counts are raised far above the real arrays, 99 against 2 and 1000 against 8. Reading
    // by the raw counts would run out of the structure.
    p.mSPCnt = 99;
    p.mServiceProfile[0].mPUIDCnt = 1000;
    qtest::LogCapture log(ulog::MIN);
    EXPECT_EQ(qalmRegSaveProfile(c, &p), uFalse);
    EXPECT_TRUE(log.has("<CscfProfile> : mSPCnt(99) over 2, clamped"));
    EXPECT_TRUE(log.has("<CscfServiceProfile> : mPUIDCnt(1000) over 8, clamped"));
    EXPECT_TRUE(log.has("Too many AssocURI(10) >= max(10)"));
  }
  {
    // An identity text without its NUL is cut inside its field.
    CscfProfile p = profileOf(2);
    // Fills the field to its last byte, NUL included. The reader must stop by the field's size,
    // which gives 127 characters and a terminator.
    memset(p.mServiceProfile[0].mPUIDs[1].mPUID, 'x', sizeof(CscfURI));
    qtest::LogCapture log(ulog::MIN);
    EXPECT_EQ(qalmRegSaveProfile(c, &p), uTrue);
    EXPECT_EQ(strlen(c->mIRS.mAssocUriList[1]), 127u);
    EXPECT_TRUE(log.has("holds no NUL"));
    // The AoR is not in the set: the default stays the first entry.
    EXPECT_TRUE(log.has("CheckDefaultPUID(sip:bob@home1.net) fail"));
    // A missing address of record is logged but does not refuse the profile, so index 0 is a
    // fallback and not proof of a match.
    EXPECT_EQ(c->mIRS.mDefaultAorIdx, 0u);
  }
  {
    // Wildcards go after the set; set and wildcards together past 10 refuse the profile.
    CscfProfile p = profileOf(3);
    // The wildcard is set on an entry that also has a plain identity, so entry 2 yields two items:
    // three identities plus one wildcard make the count of 4 below.
    snprintf(p.mServiceProfile[0].mPUIDs[2].mWildIMPU, sizeof(CscfURI), "%s",
             "sip:w!.*!@home1.net");
    ASSERT_EQ(qalmRegSaveProfile(c, &p), uTrue);
    EXPECT_EQ(c->mIRS.mAssocUriCnt, 4u);
    EXPECT_STREQ(c->mIRS.mAssocUriList[3], "sip:w!.*!@home1.net");
    EXPECT_EQ(c->mFlags.mWIMPU, 1u);
    // Neither part is over the limit alone. Nine identities and two wildcards make 11, which is
    // above 10.
    CscfProfile q = profileOf(9);
    snprintf(q.mServiceProfile[0].mPUIDs[0].mWildIMPU, sizeof(CscfURI), "%s", "sip:a!.*!@h");
    snprintf(q.mServiceProfile[0].mPUIDs[1].mWildIMPU, sizeof(CscfURI), "%s", "sip:b!.*!@h");
    qtest::LogCapture log(ulog::MIN);
    EXPECT_EQ(qalmRegSaveProfile(c, &q), uFalse);
    EXPECT_TRUE(log.has("Too many Info... IMPU(2) IRS(9) > MAX(10)"));
  }
  qtest::LogCapture log(ulog::MIN);
  EXPECT_EQ(qalmRegSaveProfile(nullptr, nullptr), uFalse);
  EXPECT_TRUE(log.has("<qalmRegSaveProfile> : pCTX is null"));
}

// The domain comes from the REGISTER's request URI and the realm from its Authorization header, so
// both are read in the callback while the message exists.
TEST_F(QalmRegCxTest, HomeDomainAndRealmOfARegister) {
  ASSERT_TRUE(para.addHomeDomain("home1.net", 4));
  Boolean found = uFalse;
  uint32_t domain = 0;
  // Eight bytes on purpose: "home1.net" has nine characters, so seven and the NUL fit. The call
  // still reports success, so a caller that needs the full realm must bring a large enough buffer.
  char realm[8] = {0};
  Boolean gotRealm = uFalse;
  BcmSRegCTX *c = registering("bob", regHeaders(), [&](BcmSRegCTX *, SipMsgId msgId) {
    found = qalmRegGetDomainID(msgId, &domain);
    gotRealm = qalmRegGetRealm(msgId, realm, sizeof(realm));
  });
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(found, uTrue);
  EXPECT_EQ(domain, 4u);
  EXPECT_EQ(gotRealm, uTrue);
  EXPECT_STREQ(realm, "home1.n");  // cut to the buffer

  // Another domain, and no Authorization: refused with their lines.
  std::string text =
      "REGISTER sip:other.example.net SIP/2.0\r\nVia: SIP/2.0/UDP 192.0.2.10;branch=z9hG4bKx\r\n"
      "From: <sip:x@other.example.net>;tag=1\r\nTo: <sip:x@other.example.net>\r\n"
      "Call-ID: x\r\nCSeq: 1 REGISTER\r\nContent-Length: 0\r\n\r\n";
  SipMsgId id = 0;
  ASSERT_EQ(sipMsgDecode(&id, &text[0], static_cast<unsigned>(text.size())), sipRtn_OK);
  // Messages decoded by hand belong to the test; TearDown deletes those listed in mKeep.
  mKeep.push_back(id);
  qtest::LogCapture log(ulog::MIN);
  EXPECT_EQ(qalmRegGetDomainID(id, &domain), uFalse);
  EXPECT_EQ(qalmRegGetRealm(id, realm, sizeof(realm)), uFalse);
  // Without a place for the result the lookup is refused even before the domain could matter.
  EXPECT_EQ(qalmRegGetDomainID(id, nullptr), uFalse);
  EXPECT_TRUE(log.has("<qalmRegGetDomainID> : I have no domain(sip:other.example.net) info"));
  EXPECT_TRUE(log.has("<qalmRegGetRealm> sipMsgGetValue("));
}

TEST_F(QalmRegCxTest, AuthenticationRequestTakesTheAlgorithmTheCredentialAllows) {
  BcmSRegCTX *c = registering("bob", regHeaders());
  ASSERT_NE(c, nullptr);
  // Decodes a REGISTER that never passes through the stack, so the same context can be asked with
  // many credentials and no further binding appears.
  auto reg = [&](const std::string &auth) {
    std::string text =
        "REGISTER sip:home1.net SIP/2.0\r\nVia: SIP/2.0/UDP 192.0.2.10;branch=z9hG4bKa\r\n"
        "From: <sip:bob@home1.net>;tag=1\r\nTo: <sip:bob@home1.net>\r\nCall-ID: a\r\n"
        "CSeq: 1 REGISTER\r\n" +
        auth + "Content-Length: 0\r\n\r\n";
    // The decoded message points into its text, so the text must stay alive and in place. mTexts
    // is a list because its elements don't move when more are added.
    mTexts.push_back(text);
    SipMsgId id = 0;
    EXPECT_EQ(sipMsgDecode(&id, &mTexts.back()[0], static_cast<unsigned>(text.size())), sipRtn_OK);
    mKeep.push_back(id);
    return id;
  };
  const std::string base =
      "Authorization: Digest username=\"bob@home1.net\", realm=\"home1.net\", nonce=\"\", "
      "uri=\"sip:home1.net\", response=\"\"";
  // A missing header gives MD5, but a header that names no algorithm gives Unknown. AKAv1-MD5
  // alone is also Unknown; it is taken once integrity-protected and auts are there too, and then
  // the AUTS bit is set.
  const struct {
    std::string auth;
    SipDigestAlg alg;
    uint32_t bits;
    const char *prid;
  } cases[] = {
      {"", sipDigestAlg_MD5, 0, "bob@home1.net"},
      {base + "\r\n", sipDigestAlg_Unknown, 0, "bob@home1.net"},
      {base + ", algorithm=MD5\r\n", sipDigestAlg_MD5, 0, "bob@home1.net"},
      {base + ", algorithm=AKAv1-MD5\r\n", sipDigestAlg_Unknown, 0, "bob@home1.net"},
      {base + ", algorithm=AKAv1-MD5, integrity-protected=\"yes\", auts=\"CjkyMzRfOiwg\"\r\n",
       sipDigestAlg_AKAv1_MD5, CX_RQAUTH_AUTS, "bob@home1.net"},
  };
  for (const auto &k : cases) ASSERT_EQ(qalmRegSendAuth(c, reg(k.auth)), uTrue) << k.auth;
  ASSERT_TRUE(requests(5));
  // Relay channels take turns: the sequence gives the order sent.
  std::vector<SimVeve::Msg> got = veve.mRequests;
  // Sorting by sequence number lines the requests up again with the cases, so that index i below
  // means the same in both.
  std::sort(got.begin(), got.end(), [](const SimVeve::Msg &a, const SimVeve::Msg &b) {
    return a.mHead.mSeqNum < b.mHead.mSeqNum;
  });
  for (size_t i = 0; i < 5; i++) {
    const SimVeve::Msg &m = got[i];
    EXPECT_EQ(m.mHead.mBodyLen, 840u);
    const auto rq = m.as<CSCF_rqCxAuthenticationStruct>();
    EXPECT_EQ(rq.mAuthData.mDigestAlg, cases[i].alg) << cases[i].auth;
    EXPECT_EQ(rq.bit_mask, cases[i].bits) << cases[i].auth;
    EXPECT_STREQ(rq.mPRID, cases[i].prid);
    EXPECT_STREQ(rq.mPUID, "sip:bob@home1.net");
    EXPECT_STREQ(rq.mMethod, "REGISTER");
    // The five requests share one context id, so the id alone does not tell them apart.
    EXPECT_EQ(rq.mCallID, c->mBcsm.mCtxId);
  }
  // The last case is the one with auts; its value arrives as text without the quotes.
  EXPECT_STREQ(got[4].as<CSCF_rqCxAuthenticationStruct>().mAuts, "CjkyMzRfOiwg");
}

// Brings a registration to the point where it can be answered: REGISTER pending, set saved and
// charging addresses known. The tests then call the answering functions directly and read what the
// stack sent.
class QalmRegRspTest : public QalmRegCxTest {
 protected:
  // A registration of bob with the implicit set A, B, C (default B) and charging addresses.
  BcmSRegCTX *withSet(const std::string &vnid = "home1.net", const std::string &user = "bob") {
    // vnid becomes the P-Visited-Network-ID of the REGISTER, which decides whether the 200 OK may
    // carry charging addresses.
    BcmSRegCTX *c = registering(user, regHeaders(vnid));
    if (c == nullptr) return nullptr;
    CscfProfile p = profileOf(0);
    p.mSPCnt = 1;
    p.mServiceProfile[0].mPUIDCnt = 3;
    // The default is kept off the first place, so a test can see that it is moved to the front.
    // For a user other than bob no entry matches the address of record and the default stays at
    // index 0.
    snprintf(p.mServiceProfile[0].mPUIDs[0].mPUID, sizeof(CscfURI), "%s", "sip:a@home1.net");
    snprintf(p.mServiceProfile[0].mPUIDs[1].mPUID, sizeof(CscfURI), "%s", "sip:bob@home1.net");
    // This one already has its angle brackets, to show that the answer does not add a second pair.
    snprintf(p.mServiceProfile[0].mPUIDs[2].mPUID, sizeof(CscfURI), "%s", "<tel:+15551234>");
    EXPECT_EQ(qalmRegSaveProfile(c, &p), uTrue);
    snprintf(c->mChrgAddr.mPriChrgCollFnc, 128, "%s", "ccf1.home1.net");
    snprintf(c->mChrgAddr.mPriEvtChrgFnc, 128, "%s", "ecf1.home1.net");
    return c;
  }
  // The text the stack sent for a command.
  template <typename F>
  std::string sent(F f) {
    // The count before the call tells a new message from an old one: without a new one the result
    // is "". If the command sends several, the last is returned.
    const size_t before = mStack->mRelayed.size();
    f();
    return mStack->mRelayed.size() == before ? "" : mStack->mRelayed.back().mText;
  }
};

// Compares the whole 200 OK as text, then the charging record it causes, then a repeated answer on
// the finished binding.
TEST_F(QalmRegRspTest, OkInTheHomeNetworkIsGoldenWithOneEventRecord) {
  BcmSRegCTX *c = withSet();
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(c->mIRS.mDefaultAorIdx, 1u);
  const uint64_t id = c->mBcsm.mCtxId;
  // Set by hand so that it can be found again in the record as mPZQUEIP.
  snprintf(c->mUEIP, sizeof(c->mUEIP), "%s", "198.51.100.7");
  SipMsgId copy = 0;
  Boolean ok = uFalse;
  const std::string rsp = sent([&] { ok = qalmRegSendOK(c, &copy); });
  ASSERT_EQ(ok, uTrue);
  // The message handed back through the second argument is the caller's to delete, so it joins the
  // list TearDown clears.
  mKeep.push_back(copy);
  // Only the Service-Route's user part (context id, instance, time) is not fixed.
  const std::string route = c->mServiceRoute;
  // The variable user part is 28 characters long and starts after "<sip:", which is 5. Cutting out
  // positions 5 to 32 must leave the fixed frame with the originating port 5070.
  ASSERT_EQ(route.size(), std::string("<sip:@192.0.2.5:5070;lr>").size() + 28) << route;
  EXPECT_EQ(route.substr(0, 5) + route.substr(33), "<sip:@192.0.2.5:5070;lr>");
  // The To tag the stack adds (RFC 3261 8.2.6.2) is made new for each answer.
  const size_t tagAt = rsp.find("To: <sip:bob@home1.net>;tag=");
  ASSERT_NE(tagAt, std::string::npos) << rsp;
  const size_t tagEnd = rsp.find("\r\n", tagAt);
  const std::string masked =
      rsp.substr(0, tagAt) + "To: <sip:bob@home1.net>;tag=*" + rsp.substr(tagEnd);
  // The default identity, index 1 in the set, leads P-Associated-URI, followed by index 2 and then
  // index 0. The charging vector values come back quoted although the REGISTER had them bare, and
  // the Contact is given 3600 s without having asked for a time.
  EXPECT_EQ(masked,
            "SIP/2.0 200 OK\r\n"
            "From: <sip:bob@home1.net>;tag=a73kszlfl\r\n"
            "To: <sip:bob@home1.net>;tag=*\r\n"
            "Call-ID: bob-1j9FpLxk3u\r\n"
            "CSeq: 1 REGISTER\r\n"
            "Via: SIP/2.0/UDP 192.0.2.10:5060;branch=z9hG4bKbob1;received=192.0.2.10\r\n"
            "Contact: <sip:bob@192.0.2.10>;expires=3600\r\n"
            "P-Associated-URI: <sip:bob@home1.net>, <tel:+15551234>, <sip:a@home1.net>\r\n"
            "Path: <sip:term@pcscf1.visited1.net;lr>\r\n"
            "P-Charging-Function-Addresses: ecf=ecf1.home1.net; ccf=ccf1.home1.net\r\n"
            "Service-Route: " +
                route +
                "\r\n"
                "P-Charging-Vector: icid-value=\"AyretyU0dm\";orig-ioi=\"visited1.net\"\r\n"
                "\r\n");
  ASSERT_NE(copy, 0u);
  // The answer also leaves its cause in the context; the record checked below shows the same
  // status 200.
  EXPECT_EQ(c->mRelCauseInd.mSipStatusCode, 200);
  EXPECT_EQ(c->mRelCauseInd.mLoc1, causeLoc1_cdUser);
  EXPECT_EQ(c->mRelCauseInd.mLoc2, causeLoc2_tBcc);

  ASSERT_TRUE(records(1));
  // records(1) returns at the first record, so the stack runs on to let a second one show before
  // the exact count is compared.
  run(100);
  ASSERT_EQ(vara.mRecords.size(), 1u);
  const SimVara::Record &r = vara.mRecords[0];
  EXPECT_EQ(r.ticket(), CallTicketType_EVENT);
  EXPECT_EQ(r.ctxId(), id);
  EXPECT_EQ(r.sipResponse(), 200u);
  EXPECT_EQ(r.inst(), kInst);  // the own instance first
  EXPECT_EQ(r.mBody.mVClustId, 1u);
  EXPECT_EQ(r.mBody.mSystemId, 7u);
  EXPECT_EQ(r.mBody.mInstId, kInst);
  EXPECT_EQ(r.mBody.mCallLogType, CallLogType_Sub_Call);
  EXPECT_EQ(r.mBody.mUEType, UEType_RuQT);
  EXPECT_EQ(r.mBody.mCallDir, BCSM_DIR_terminate);
  EXPECT_EQ(r.mBody.mSipStatusCode, 200);
  EXPECT_STREQ(r.mBody.mCvInfo.mICID, "AyretyU0dm");
  EXPECT_STREQ(r.mBody.mCvInfo.mOrigIOI, "visited1.net");
  EXPECT_STREQ(r.mBody.mChrgFnInfo.mActCCF, "ccf1.home1.net");
  EXPECT_STREQ(r.mBody.mChrgFnInfo.mActECF, "ecf1.home1.net");
  // The party fields hold the user part of the URI, not the whole URI.
  EXPECT_STREQ(r.mBody.mRxCallingPartyNum, "bob");
  EXPECT_STREQ(r.mBody.mTxCalledPartyNum, "bob");
  EXPECT_STREQ(r.mBody.mIncomingEntIP.mHost.mValue, "192.0.2.10");
  EXPECT_EQ(r.mBody.mAsInfoNum, 0u);
  EXPECT_STREQ(r.mBody.mPZQUEIP, "198.51.100.7");

  // The binding is complete: a second 200 finds no pending REGISTER and leaves nothing behind.
  const unsigned held = siptest::SipTestStack::heldMsgs();
  qtest::LogCapture log(ulog::MIN);
  // The copy is optional, so nullptr is accepted. The call fails because the first 200 has used up
  // the pending REGISTER, and the held message count shows that the half-built answer was
  // released.
  EXPECT_EQ(qalmRegSendOK(c, nullptr), uFalse);
  EXPECT_EQ(siptest::SipTestStack::heldMsgs(), held);
  EXPECT_TRUE(log.has("<qalmRegSendOK> : RegID("));
}

// The charging function addresses go to a P-CSCF of the home network only, and only those the
// HSS gave: with none the 200 goes without the header.
TEST_F(QalmRegRspTest, OkCarriesTheHssChargingAddressesToTheHomeNetworkOnly) {
  const struct {
    const char *mVnid;
    bool mAddresses;  // the HSS gave some
    const char *mLine;
  } cases[] = {
      {"home1.net", true,
       "P-Charging-Function-Addresses: ecf=ecf1.home1.net; ccf=ccf1.home1.net"},
      {"home1.net", false, ""},
      {"visited1.net", true, ""},
      {"visited1.net", false, ""},
  };
  // Gives the cases the users user1 to user4, so that they have separate registrations within one
  // world.
  int n = 0;
  for (const auto &k : cases) {
    SCOPED_TRACE(std::string(k.mVnid) + (k.mAddresses ? " with" : " without") + " addresses");
    BcmSRegCTX *c = withSet(k.mVnid, "user" + std::to_string(++n));
    ASSERT_NE(c, nullptr);
    // withSet fills in the addresses, so the case without them clears them again.
    if (!k.mAddresses) memset(&c->mChrgAddr, 0, sizeof(c->mChrgAddr));
    Boolean ok = uFalse;
    const std::string rsp = sent([&] { ok = qalmRegSendOK(c, nullptr); });
    EXPECT_EQ(ok, uTrue);
    EXPECT_EQ(rsp.rfind("SIP/2.0 200 OK\r\n", 0), 0u) << rsp;
    EXPECT_EQ(hdrLine(rsp, "P-Charging-Function-Addresses"), k.mLine);
    // These two headers must be there in the cases without charging addresses too, which shows
    // that leaving that header out costs the answer nothing else.
    EXPECT_NE(hdrLine(rsp, "Service-Route"), "");
    EXPECT_NE(hdrLine(rsp, "P-Associated-URI"), "");
  }
}

TEST_F(QalmRegRspTest, WildcardsGoAsProfileKeysAndAReadyBracketIsKept) {
  BcmSRegCTX *c = withSet();
  ASSERT_NE(c, nullptr);
  // Entries 0 to 2 come from withSet; the wildcards at 3 and 4 are added by hand. That bypasses
  // qalmRegSaveProfile, so mWIMPU has to be set by hand as well.
  c->mIRS.mAssocUriCnt = 5;
  snprintf(c->mIRS.mAssocUriList[3], 128, "%s", "sip:w1!.*!@home1.net");
  snprintf(c->mIRS.mAssocUriList[4], 128, "%s", "sip:w2!.*!@home1.net");
  c->mFlags.mWIMPU = 1;
  const std::string rsp = sent([&] { EXPECT_EQ(qalmRegSendOK(c, nullptr), uTrue); });
  EXPECT_EQ(hdrLine(rsp, "P-Associated-URI"),
            "P-Associated-URI: <sip:bob@home1.net>, <tel:+15551234>, <sip:a@home1.net>");
  EXPECT_NE(rsp.find("sip:w2!.*!@home1.net"), std::string::npos) << rsp;
  // The later wildcard comes first in the message: entry 4 stands before entry 3.
  EXPECT_LT(rsp.find("sip:w2!.*!@home1.net"), rsp.find("sip:w1!.*!@home1.net")) << rsp;
}

TEST_F(QalmRegRspTest, ServiceUnavailableCarriesRetryAfterAndReasonAndEndsTheContext) {
  BcmSRegCTX *c = withSet();
  ASSERT_NE(c, nullptr);
  // Taken now because qalmRegProcError ends the context, after which c must not be read.
  const uint64_t id = c->mBcsm.mCtxId;
  const std::string rsp = sent([&] { qalmRegProcError(c, 503); });
  EXPECT_EQ(rsp.substr(0, rsp.find("\r\n")), "SIP/2.0 503 Service Unavailable");
  // The 120 is mRetryAfter from the set-up. The cause 41 in Reason comes from the 503 row written
  // into the fail-code table.
  EXPECT_EQ(hdrLine(rsp, "Retry-After"), "Retry-After: 120");
  EXPECT_EQ(hdrLine(rsp, "Reason"), "Reason: Q.850;cause=41");
  EXPECT_NE(hdrLine(rsp, "P-Charging-Vector"), "");
  // Looked up by id, the context is gone, yet its record below is complete: the data was collected
  // before the context ended.
  EXPECT_EQ(qalmRegFindCTX(id, uTrue, uFalse), nullptr);
  ASSERT_TRUE(records(1));
  const SimVara::Record &r = vara.mRecords[0];
  EXPECT_EQ(r.ticket(), CallTicketType_EVENT);
  EXPECT_EQ(r.ctxId(), id);
  EXPECT_EQ(r.sipResponse(), 503u);
  EXPECT_EQ(r.mBody.mSipStatusCode, 503);
  EXPECT_EQ(r.mBody.mQ850Cause, CS_TEMPORARY_FAILURE);
  EXPECT_EQ(r.mBody.mFailCode, FC_resource_unavailable);
  EXPECT_EQ(r.mBody.mCauseType, causeType_sipStatusCode);
}

// A status without a row takes RFC 3398's cause (500: 41, temporary failure) for its Reason and
// its record; the outage's line is CcFailCodeTest's.
TEST_F(QalmRegRspTest, ServerErrorCarriesReasonOnlyAndAMissingRowTakesTheDefaultCause) {
  BcmSRegCTX *c = withSet();
  ASSERT_NE(c, nullptr);
  const std::string rsp = sent([&] { qalmRegProcError(c, 500); });
  EXPECT_EQ(rsp.substr(0, rsp.find("\r\n")), "SIP/2.0 500 Server Internal Error");
  // Retry-After belongs to the 503 answer; a 500 goes without it.
  EXPECT_EQ(hdrLine(rsp, "Retry-After"), "");
  EXPECT_EQ(hdrLine(rsp, "Reason"), "Reason: Q.850;cause=41");
}

TEST_F(QalmRegRspTest, ARecordTheOwnInstanceRefusesGoesToAnyInstanceThenIsDropped) {
  BcmSRegCTX *c = withSet();
  ASSERT_NE(c, nullptr);
  // The process is instance 3 and tries the charging instance of the same number first, so taking
  // that one down forces the second attempt.
  ASSERT_TRUE(vara.setLive(kInst, false));
  // Whatever the shared buffer held before is not in the record.
  memset(mUror->mIpcMsg.mBody, 0x5a, sizeof(CSCF_ChargingInfo_NF));
  {
    qtest::LogCapture log(ulog::MIN);
    // Message id 0 means a record without a SIP message, so its SIP part has to come out empty and
    // not as the 0x5a filling.
    qalmRegSendCDR(c, CallTicketType_EVENT, 0);
    EXPECT_TRUE(log.has("FAIL send CSCF_nfChargingInfo(0x3950e2a size:11848) to VARA("));
    EXPECT_TRUE(log.has("Try to NOT_SPECIFIED INSTANCE ID"));
  }
  ASSERT_TRUE(records(1));
  const SimVara::Record &r = vara.mRecords[0];
  EXPECT_NE(r.inst(), kInst);
  // These fields are not set for such a record. They are spread over the structure, so a clear
  // that covers just a part of it would leave 0x5a bytes in one of them.
  EXPECT_EQ(r.mBody.mOutgoingEntIP.mPort, 0u);
  EXPECT_EQ(r.mBody.mScInfo.mServerName[0][0], '\0');
  EXPECT_EQ(r.mBody.mAsInfoNum, 0u);
  EXPECT_EQ(r.mBody.mSIPMethod[0], '\0');
  EXPECT_EQ(r.mBody.mCallTime[4].tv_sec, 0);

  ASSERT_TRUE(vara.refuseAll());
  // A new capture, so that the count below holds this call's lines alone: one for the own instance
  // and one for the attempt at any instance.
  qtest::LogCapture log(ulog::MIN);
  qalmRegSendCDR(c, CallTicketType_EVENT, 0);
  EXPECT_EQ(log.count("FAIL send CSCF_nfChargingInfo"), 2u);
  run(100);
  // Still the record from before: after the second refusal nothing is kept for a later retry.
  EXPECT_EQ(vara.mRecords.size(), 1u);
}

// A record of a message is the same whatever the shared buffer held before: the parts the
// sender sets and the SIP part are both cleared.
TEST_F(QalmRegRspTest, ARecordOfAMessageHoldsNothingOfTheBufferBefore) {
  // The records are sent from the callback because they need the REGISTER itself, unlike the test
  // above with message id 0.
  BcmSRegCTX *c = registering("bob", regHeaders("home1.net"), [&](BcmSRegCTX *ctx, SipMsgId m) {
    for (int fill : {0x00, 0x5a, 0xff}) {
      memset(mUror->mIpcMsg.mBody, fill, sizeof(CSCF_ChargingInfo_NF));
      qalmRegSendCDR(ctx, CallTicketType_EVENT, m);
    }
  });
  ASSERT_NE(c, nullptr);
  ASSERT_TRUE(records(3));
  // Makes sure the SIP part was really filled in; three records that were equally empty would pass
  // the comparison below.
  EXPECT_STREQ(vara.mRecords[0].mBody.mSIPMethod, "REGISTER");
  // Record 0 is the reference and the other two must equal it byte for byte, padding included, so
  // a byte the sender forgets to clear shows up as a difference.
  for (size_t i : {1u, 2u})
    EXPECT_EQ(
        memcmp(&vara.mRecords[0].mBody, &vara.mRecords[i].mBody, sizeof(CSCF_ChargingInfo_NF)), 0)
        << i;
}

// The record's From and To and the numbers of the calling and called party are what the
// message's own readers give: the URI text (Request-URI form, cut at 127) and its number.
TEST_F(QalmRegRspTest, ARecordsPartiesAreThoseTheMessageReadersGive) {
  // 120 digits make a From URI of 4 + 120 + 10 = 134 characters, more than the 127 that fit a
  // 128-byte field.
  const std::string longUser(120, '7');
  const struct {
    std::string from, to;
  } cases[] = {
      {"<sip:+821012345678@ims.example>;tag=4fa3", "<sip:+821012345678@ims.example>"},
      {"\"Al\" <sips:alice:secret@example.com;user=phone;transport=tcp>;tag=1",
       "<tel:+1-555-1234;phone-context=+1>"},
      {"sip:b%40b@home1.net;tag=2", "<sip:home1.net;lr>"},
      {"<sip:" + longUser + "@home1.net>;tag=3", "<sip:x@" + longUser + ".net>"},
      {"<urn:service:sos>;tag=4", "<sip:bob@[2001:db8::1]:5070;maddr=192.0.2.1>"},
  };
  BcmSRegCTX *c = withSet();
  ASSERT_NE(c, nullptr);
  for (const auto &k : cases) {
    const std::string text =
        "REGISTER sip:home1.net SIP/2.0\r\n"
        "Via: SIP/2.0/UDP 192.0.2.10:5060;branch=z9hG4bKp1\r\n"
        "From: " +
        k.from + "\r\nTo: " + k.to +
        "\r\nCall-ID: p-1\r\nCSeq: 1 REGISTER\r\n"
        "Contact: <sip:bob@192.0.2.10>\r\nContent-Length: 0\r\n\r\n";
    mTexts.push_back(text);
    SipMsgId m = 0;
    ASSERT_EQ(sipMsgDecode(&m, &mTexts.back()[0], static_cast<unsigned>(text.size())), sipRtn_OK)
        << text;
    mKeep.push_back(m);
    // What the readers give, one at a time.
    char want[4][128] = {};
    // Index 0 is From and 1 is To. The numbers go to want[0] and want[1], the URI texts to want[2]
    // and want[3].
    const Boolean isTo[2] = {uFalse, uTrue};
    for (int i = 0; i < 2; i++) {
      char uri[128] = {};
      Boolean read = isTo[i] == uTrue ? bcmSipMsgGetToURI(m, uri, sizeof(uri), uFalse)
                                      : bcmSipMsgGetFromURI(m, uri, sizeof(uri), uFalse);
      // The number is taken from the form read with uFalse into 128 bytes. If that read fails, the
      // expected number stays "".
      if (read == uTrue) bcmUtilGetE164Num(uri, want[i], sizeof(want[i]));
      char canon[1024] = {};
      read = isTo[i] == uTrue ? bcmSipMsgGetToURI(m, canon, sizeof(canon), uTrue)
                              : bcmSipMsgGetFromURI(m, canon, sizeof(canon), uTrue);
      // The Request-URI form is read into a large buffer first and then cut to 127 characters. The
      // zeroed array supplies the terminator.
      if (read == uTrue) memcpy(want[2 + i], canon, strnlen(canon, sizeof(want[2 + i]) - 1));
    }
    const size_t before = vara.mRecords.size();
    qalmRegSendCDR(c, CallTicketType_EVENT, m);
    // Waiting for the record of this case before the next is sent makes back() the right one.
    ASSERT_TRUE(records(before + 1)) << k.from;
    const CSCF_ChargingInfo_NF &r = vara.mRecords.back().mBody;
    EXPECT_STREQ(r.mRxCallingPartyNum, want[0]) << k.from;
    EXPECT_STREQ(r.mTxCallingPartyNum, want[0]) << k.from;
    EXPECT_STREQ(r.mRxCalledPartyNum, want[1]) << k.to;
    EXPECT_STREQ(r.mTxCalledPartyNum, want[1]) << k.to;
    EXPECT_STREQ(r.mFrom, want[2]) << k.from;
    EXPECT_STREQ(r.mTo, want[3]) << k.to;
  }
  // The lab's form, and a URI too long for the number's buffer, which gets none.
  EXPECT_STREQ(vara.mRecords[vara.mRecords.size() - 5].mBody.mRxCallingPartyNum, "+821012345678");
  // The last five records are the five cases in order, so size - 2 is the fourth, the one with the
  // 134-character From.
  EXPECT_STREQ(vara.mRecords[vara.mRecords.size() - 2].mBody.mRxCallingPartyNum, "");
}

// Two requests are sent in from VEVE so that the answers can be built on real message heads. Three
// answers follow, and their transaction ids, results and echoed head values are checked.
TEST_F(QalmRegRspTest, AnswersToInjectedRequestsEchoTheTransaction) {
  BcmSRegCTX *c = withSet();
  ASSERT_NE(c, nullptr);
  const IpcPhysicalID me(entity->mMyPhID.value);
  CSCF_rqCxOamDeRegStruct oam;
  memset(static_cast<void *>(&oam), 0, sizeof(oam));
  oam.mTrsId = 41;
  ASSERT_TRUE(veve.inject(CSCF_rqCxOamDeReg, &oam, sizeof(oam), me, 0x77));
  CSCF_rqCxNetworkDeregStruct nd;
  memset(static_cast<void *>(&nd), 0, sizeof(nd));
  nd.mTrsID = 42;
  ASSERT_TRUE(veve.inject(CSCF_rqCxNetworkDereg, &nd, sizeof(nd), me, 0x78));
  // recvCx stores the requests as raw bytes, and waiting for both is needed before the heads are
  // copied out.
  ASSERT_TRUE(until([&] { return gCxIn.size() == 2; }));
  IpcMsgHead h[2];
  memcpy(static_cast<void *>(&h[0]), gCxIn[0].data(), sizeof(IpcMsgHead));
  memcpy(static_cast<void *>(&h[1]), gCxIn[1].data(), sizeof(IpcMsgHead));
  // Arrival order is not relied on; the message id decides which head is which.
  const IpcMsgHead &hOam = h[0].mMsgID == CSCF_rqCxOamDeReg ? h[0] : h[1];
  const IpcMsgHead &hNd = h[0].mMsgID == CSCF_rqCxOamDeReg ? h[1] : h[0];

  ASSERT_EQ(qalmRegSendRsDeReg(uFalse, 41, &hOam, cscfFC_blkErr_HAVE_NO_BINDING), uTrue);
  // A success never carries the reason passed.
  ASSERT_EQ(qalmRegSendRsReReg(uTrue, 43, &hOam, cscfFC_blkErr_NOT_REGISTERED_STATE), uTrue);
  ASSERT_EQ(
      qalmRegSendRsNetworkDereg(uTrue, 42, &hNd, c->mBindId, cscfFC_DIAMETER_ERROR_USER_UNKNOWN),
      uTrue);
  ASSERT_TRUE(until([&] { return veve.mAnswers.size() == 3; }));
  // The answers are told apart by message id, not by position, since they may arrive in another
  // order than sent.
  for (const SimVeve::Msg &a : veve.mAnswers) {
    if (a.id() == CSCF_rsCxOamDeReg) {
      const auto b = a.as<CSCF_rsCxOamDeRegStruct>();
      EXPECT_EQ(b.mTrsId, 41u);
      EXPECT_EQ(b.mResult, uFalse);
      EXPECT_EQ(b.mFailCode, cscfFC_blkErr_HAVE_NO_BINDING);
      // 0x77 was given with the injected request and returns through its head, not through an
      // argument of the answering call. The network de-registration returns 0x78 in the same way.
      EXPECT_EQ(a.mHead.mUserParm, 0x77u);
      EXPECT_EQ(a.mHead.mBodyLen, 32u);
    } else if (a.id() == CSCF_rsCxOamReReg) {
      const auto b = a.as<CSCF_rsCxOamReRegStruct>();
      EXPECT_EQ(b.mTrsId, 43u);
      EXPECT_EQ(b.mResult, uTrue);
      EXPECT_EQ(b.mFailCode, 0);
    } else {
      ASSERT_EQ(a.id(), CSCF_rsCxNetworkDereg);
      const auto b = a.as<CSCF_rsCxNetworkDeregStruct>();
      EXPECT_EQ(b.mTrsID, 42);
      EXPECT_EQ(b.mResult, uTrue);
      EXPECT_EQ(b.mFailCode, 0);
      EXPECT_EQ(a.mHead.mUserParm, 0x78u);
      EXPECT_EQ(a.mHead.mBodyLen, 2080u);
      // The binding's private identity, or its AoR, counted either way.
      ASSERT_EQ(b.mAssocURICnt, 1u);
      EXPECT_TRUE(strcmp(b.mAssocURI[0], "bob@home1.net") == 0 ||
                  strcmp(b.mAssocURI[0], "sip:bob@home1.net") == 0)
          << b.mAssocURI[0];
    }
  }
}

}  // namespace
}  // namespace qalmregcx

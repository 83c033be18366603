// The routing-block message set: trace texts, the inter-block send wrappers and nrcAppSend
// against the routing role of the IPC stand-in.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <utility>

#include "NrcTestEnv.h"
#include "cscf/CscfCom/CcIpc.h"
#include "cscf/Msg/MSG_FORMAT_NRCM.h"
#include "support/LogCapture.h"
#include "support/LogFixture.h"

namespace {

using nrctest::kNrcm;
using nrctest::NrcEnv;

// ---- trace texts

class NrcTraceTest : public qtest::LogFixture {};

// Heads the expected dumps: one space, then 99 equals signs. The tests compare it byte for byte,
// so it has to change together with the rule line that mPutMsg() writes.
const std::string kRule = " " + std::string(99, '=');

// The record is zeroed first, so each field not set here must print as its empty form: text as
// nothing between the brackets, a number as 0, an IP version as ipVer_none and a protocol as
// nothing, since protocol 0 has no name.
TEST_F(NrcTraceTest, RequestTextIsOneLineOfFieldLines) {
  CSCF_Tran_RQ rq;
  memset(static_cast<void *>(&rq), 0, sizeof(rq));
  rq.mCallID = 0x10000000000002aull;
  rq.mSysType = SysType_scscf;
  rq.mBcsmDir = BCSM_DIR_originate;
  rq.mNrcReq = NrcReq_s_routing;
  snprintf(rq.mCdAddr.mUserInfo, 64, "%s", "0101234");
  snprintf(rq.mToAddr.mUserInfo, 64, "%s", "bob");
  snprintf(rq.mToAddr.mDomain, 64, "%s", "ims.example.net");
  snprintf(rq.mCgAddr.mPhoneContext, 64, "%s", "+82");
  // The array is filled to its last byte, so the dump has to stop by the field's size. Exactly 64
  // 'v' are expected before the closing bracket; a plain string print would run on into the next
  // field.
  memset(rq.mVisitedNetworkID, 'v', sizeof(rq.mVisitedNetworkID));  // no terminator
  rq.mIncAddr.mIPVer = ipVer_v4;
  rq.mIncAddr.mProto = domProtoType_TCP;
  rq.mIncAddr.mPort = 5060;
  rq.mTrcJob = {7, 9, 0};
  snprintf(rq.mRoutingNum, sizeof(rq.mRoutingNum), "%s", "8210");
  // The expected text is one unbroken string from the rule line to the closing tab line, so a
  // capability line printed between RN and the end would make the match fail.
  rq.mCapaInfo.mManCapaCnt = 2;  // printed only for a capability selection
  qtest::LogCapture log;
  rq.mPutMsg();
  const std::string expect =
      "\n" + kRule +
      "\n CSCF_rqTran:mCallID(0x10000000000002a)sysType(SysType_scscf)BCSM(BCSM_DIR_originate)" +
      "\n\t NrcReq(NrcReq_s_routing) " + "\n\t To(bob,ims.example.net,) RequestURI(0101234,,)" +
      "\n\t From(,,+82)" + "\n\t VNI(" + std::string(64, 'v') +
      ") Orig_IOI() Term_IOI() mServerName_from_LIR()mUnavailHSS(0) TAS()" +
      "\n\t mServiceRoute.Domain()IP()IPVer(ipVer_none)Port(0)Proto()" +
      "\n\t IncAddr:Domain()Trust(0)IP()IPVer(ipVer_v4)Port(5060)Protocol(domProtoType_TCP)  "
      "TRC(7:9) SCapaPriority(0)" +
      "\n\t P-Asserted-ID:() P-Asserted-Service:() RN:(8210)" + "\n\t\n";
  // The text spans many lines but must be written as a single DB1 record.
  EXPECT_EQ(log.count(" DB1 "), 1u);
  EXPECT_TRUE(log.has(expect)) << log.text();
}

// Enumeration values without a name must not break the dump. The system type 99 and the IP version
// -1 print as nothing, while the direction 2 prints the words "unknown B_bcsmDir".
TEST_F(NrcTraceTest, CapabilityLinesAndValuesOutsideTheirEnumerations) {
  CSCF_Tran_RQ rq;
  memset(static_cast<void *>(&rq), 0, sizeof(rq));
  rq.mNrcReq = NrcReq_i_uaa_capaSelection;
  rq.mSysType = static_cast<B_sysType>(99);
  rq.mBcsmDir = static_cast<B_bcsmDir>(2);
  rq.mServiceRouteIPVer = static_cast<B_ipVer>(-1);
  // The count comes from the message and cannot bound the loop by itself: 100 is cut to the
  // array's 8 entries. They are zero from the memset, hence exactly 8 lines ending in 0 below.
  rq.mCapaInfo.mManCapaCnt = 100;  // held to the 8 entries
  rq.mCapaInfo.mOptCapaCnt = 1;
  rq.mCapaInfo.mOptCapa[0] = -4;
  rq.mCapaInfo.mServerNameCnt = 1;
  // All 128 characters are set without a terminator among them. The check also takes in the
  // closing tab line, so one character more or less after the name fails.
  memset(rq.mCapaInfo.mServerName[0], 's', 128);
  qtest::LogCapture log;
  rq.mPutMsg();
  EXPECT_TRUE(log.has("sysType()BCSM(unknown B_bcsmDir)"));
  EXPECT_TRUE(log.has("NrcReq(NrcReq_i_uaa_capaSelection) "));
  EXPECT_TRUE(log.has("IPVer()Port(0)"));
  EXPECT_EQ(log.count("\n\t mCapaInfo.mManCapa 0"), 8u);
  EXPECT_TRUE(log.has("\n\t mCapaInfo.mOptCapa -4"));
  EXPECT_TRUE(log.has("\n\t mCapaInfo.mServerName " + std::string(128, 's') + "\n\t\n"));
}

// One answer record is dumped three times and is changed between the dumps, so the steps depend on
// their order: first a plain route, then the same with the PSI texts, then a failure that still
// carries all earlier fields.
TEST_F(NrcTraceTest, AnswerTextsByOutcome) {
  CSCF_Tran_RS rs;
  memset(static_cast<void *>(&rs), 0, sizeof(rs));
  rs.mCallID = 0x2a;
  rs.mNrcRequested = NrcReq_s_tas_routing;
  rs.mTodoNrc = TodoNrc_routeTo;
  snprintf(rs.mOgtAddr.mIP, 64, "%s", "10.1.1.1");
  rs.mOgtAddr.mIPVer = ipVer_v4;
  rs.mOgtAddr.mPort = 5070;
  rs.mOgtAddr.mProto = domProtoType_UDP;
  rs.mNeedToReport_mOgtAddr = uTrue;
  rs.mChgFlag = uTrue;
  snprintf(rs.mChgCdAddr.mUserInfo, 64, "%s", "0311");
  {
    qtest::LogCapture log(ulog::DEB1);
    rs.mPutMsg();
    EXPECT_TRUE(
        log.has("\n CSCF_rsTran:mCallID(0x2a)sysType(SysType_none)BCSM(BCSM_DIR_originate)"
                "\n\t NrcReq(NrcReq_s_tas_routing) --> toDoNrc(TodoNrc_routeTo)"));
    // The two change flags are separate. Only mChgFlag was set, so the request URI shows flag(1)
    // and its new number 0311, while the To part stays empty with flag(0).
    EXPECT_TRUE(log.has("\n\t   To_Chg(,,)flag(0) RequestURI_chg(0311,,)flag(1)\n"));
    EXPECT_TRUE(
        log.has("\n\t OgtAddr:Domain()Trust(0)IP(10.1.1.1)IPVer(ipVer_v4)Port(5070)"
                "Proto(domProtoType_UDP)   NeedToReport(1)\n"));
    EXPECT_TRUE(log.has("\n\t TrfAddr:Domain()Trust(0)IP()IPVer(ipVer_none)Port(0)Proto()   \n"));
    EXPECT_TRUE(log.has("\n\t mFailCode(0) FC_normal_release mFailStr()"));
    EXPECT_FALSE(log.has("Prefix PSI"));
  }
  rs.mExistPSI = uTrue;
  snprintf(rs.mApplicationServerInfo, 64, "%s", "sip:psi@as.example.net");
  snprintf(rs.mServiceInfo, 64, "%s", "conf");
  {
    qtest::LogCapture log(ulog::DEB1);
    rs.mPutMsg();
    EXPECT_TRUE(log.has(
        "\n\t\t Prefix PSI mApplicationServerInfo(sip:psi@as.example.net) mServiceInfo(conf)"));
    // With mExistPSI set, the dump takes two DB1 records instead of fitting into one.
    EXPECT_EQ(log.count(" DB1 "), 2u);
  }
  // A failure is written at MIN even with the trace level off, after its error line.
  rs.mTodoNrc = TodoNrc_fail;
  // Code 3 is printed both as a number and by its name, so the check below ties FC_routing_fail to
  // the value 3.
  rs.mFailCode = FC_routing_fail;
  rs.mQ850Cause = static_cast<B_q850Cause>(3);
  rs.mSipStatusCode = static_cast<B_sipStatusCode>(404);
  // Another field without a terminator: the dump must stop after its 16 characters.
  memset(rs.mAnnID, 'a', sizeof(rs.mAnnID));
  {
    // Only MIN is captured here, so records at DB1 would not show up in this text.
    qtest::LogCapture log(ulog::MIN);
    rs.mPutMsg();
    std::string t = log.text();
    size_t err = t.find("\n ERROR -------- TodoNrc_fail REPORT");
    size_t dump = t.find("toDoNrc(TodoNrc_fail)");
    ASSERT_NE(err, std::string::npos);
    ASSERT_NE(dump, std::string::npos);
    // Both positions come from the same captured text, so comparing them proves the order: the
    // error line comes before the dump.
    EXPECT_LT(err, dump);
    EXPECT_TRUE(log.has("mFailCode(3) FC_routing_fail mFailStr()"));
    EXPECT_TRUE(log.has("ANN(" + std::string(16, 'a') + ")\n\t\n"));
    // The error line and the dump make the two records. mExistPSI is still set from the step
    // before, but adds no third record at MIN.
    EXPECT_EQ(log.count(" MIN "), 2u);
  }
}

// The index prints in hexadecimal without a 0x prefix (0xab gives "ab"), and the status prints as
// its number, not its name: chgDomStsType_DOMBLK shows as STS(2). The answer's IP version 9 has no
// name and leaves IP_VER() empty.
TEST_F(NrcTraceTest, DomainStatusTexts) {
  CSCF_TcpDomSts_RQ rq;
  memset(static_cast<void *>(&rq), 0, sizeof(rq));
  rq.mTR_IDX = 0xab;
  rq.mIPVer = ipVer_v6;
  snprintf(rq.mIP, sizeof(rq.mIP), "%s", "2001:db8::1");
  rq.mPort = 5060;
  rq.mSts = chgDomStsType_DOMBLK;
  CSCF_TcpDomSts_RS rs;
  memset(static_cast<void *>(&rs), 0, sizeof(rs));
  rs.mTR_IDX = 0xab;
  rs.mResult = uTrue;
  rs.mIPVer = static_cast<B_ipVer>(9);
  qtest::LogCapture log(ulog::DEB1);
  rq.mPutMsg();
  rs.mPutMsg();
  EXPECT_TRUE(log.has("\n" + kRule + "\n CSCF_TcpDomSts_RQ(ab)\n\t\t    IP(2001:db8::1) " +
                      "IP_VER(ipVer_v6) PORT(5060) STS(2)\n\t\n"));
  EXPECT_TRUE(log.has("\n" + kRule + "\n CSCF_TcpDomSts_RS(ab)\n\t\t    RESULT(1) :: IP() " +
                      "IP_VER() PORT(0) STS(0)\n\t\n"));
}

// Each lookup must return a printable string for a value outside its enumeration, never null,
// because the dumps print the result directly. The direction differs from the others in giving a
// text rather than an empty string. Protocol 0 counts as outside, although IP version 0 has a
// name.
TEST(NrcTextTest, EnumerationNames) {
  EXPECT_STREQ(STR_B_nrcReq(NrcReq_x_mrf_routing), "NrcReq_x_mrf_routing");
  EXPECT_STREQ(STR_B_nrcReq(static_cast<B_nrcReq>(12)), "");
  EXPECT_STREQ(STR_B_todoNrc(TodoNrc_chkAllowed), "TodoNrc_chkAllowed");
  EXPECT_STREQ(STR_B_todoNrc(static_cast<B_todoNrc>(-1)), "");
  EXPECT_STREQ(STR_B_bcsmDir(BCSM_DIR_terminate), "BCSM_DIR_terminate");
  EXPECT_STREQ(STR_B_bcsmDir(BCSM_DIR_max), "unknown B_bcsmDir");
  EXPECT_STREQ(STR_B_chgDomStsType(chgDomStsType_DOMDEL), "chgDomStsType_DOMDEL");
  EXPECT_STREQ(STR_B_chgDomStsType(static_cast<B_chgDomStsType>(8)), "");
  EXPECT_STREQ(STR_B_domProtoType(domProtoType_TCP), "domProtoType_TCP");
  EXPECT_STREQ(STR_B_domProtoType(static_cast<B_domProtoType>(0)), "");
}

// ---- the send wrappers

TEST_F(NrcEnv, WrappersBuildTheAddressFromItsParts) {
  // The sends are meant to fail, and the header is examined afterwards. That works because the
  // wrappers fill in destination, message id and body length before the send is refused.
  lookups();
  ready();
  IpcMsg msg;
  memset(static_cast<void *>(&msg.mHead), 0, sizeof(msg.mHead));
  int rdm = 0;
  const uint32_t id = 0x01000099;
  // Expected addresses read by bytes: the first holds the kind of address in its upper four bits
  // (0 physical, 1 virtual server, 2 active side, 4 both sides), then come host, server or
  // cluster, then block, then instance. So 0x2F010A00 is the active side of cluster 1, block 10,
  // instance 0. A host takes one byte, so 0x1234 leaves 0x34. An answer takes the given address
  // unchanged.
  struct {
    const char *name;
    std::function<Boolean()> send;
    uint32_t dest;
  } cases[] = {
      {"physical", [&] { return ipcAppSend2Phy(id, 4, 3, 10, 1, &rdm, &msg, 0); }, 0x0F030A01},
      {"physical, host past 8 bits",
       [&] { return ipcAppSend2Phy(id, 4, 0x1234, 10, 1, &rdm, &msg, 0); }, 0x0F340A01},
      {"virtual server", [&] { return ipcAppSend2VS(id, 4, 2, 10, 255, &rdm, &msg, 0); },
       0x1F020AFF},
      {"cluster, active side",
       [&] { return ipcAppSend2VC(id, 4, 1, 10, 0, IpcAddrChoice_VirClustAct, &rdm, &msg, 0); },
       0x2F010A00},
      {"cluster, both sides",
       [&] { return ipcAppSend2VC(id, 4, 1, 10, 0, IpcAddrChoice_VirClustAll, &rdm, &msg, 0); },
       0x4F010A00},
      {"answer", [&] { return ipcAppResp(IpcPhysicalID(0x2A0B0C0D), id, 4, &rdm, &msg, 7); },
       0x2A0B0C0D},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    // Block 10 is nowhere in the topology: nothing can carry these.
    EXPECT_EQ(c.send(), uFalse);
    EXPECT_EQ(msg.mHead.mDestID.value, c.dest);
    EXPECT_EQ(msg.mHead.mMsgID, id);
    EXPECT_EQ(msg.mHead.mBodyLen, 4u);
  }
  // The sequence number 7 is passed by the last case alone, so the answer has to stay at the end
  // of the table for this check.
  EXPECT_EQ(msg.mHead.mSeqNum, 7u);
  // The source of a cluster send is the process's own address.
  ipcAppSend2VC(id, 4, 1, 10, 0, IpcAddrChoice_VirClustAct, &rdm, &msg, 0);
  EXPECT_EQ(msg.mHead.mSrcID.value, me().value);
  // No out-value: refused by the send function.
  EXPECT_EQ(ipcAppSend2VC(id, 4, 1, kNrcm, 0, IpcAddrChoice_VirClustAct, nullptr, &msg, 0), uFalse);
}

// A null message pointer makes the wrapper send the shared buffer, which request() has just
// filled. So request() must come before the send, with nothing else writing to that buffer in
// between.
TEST_F(NrcEnv, ClusterWrapperReachesTheRoutingBlock) {
  start();
  request(1);
  int rdm = -1;
  ASSERT_EQ(ipcAppSend2VC(CSCF_rqTran, sizeof(CSCF_Tran_RQ), 1, kNrcm, 2, IpcAddrChoice_VirClustAct,
                          &rdm, nullptr, 0),
            uTrue);
  // The out-value started at -1, so a value of 0 or more shows that the send wrote it.
  EXPECT_GE(rdm, 0);
  ASSERT_TRUE(requests(1));
  EXPECT_EQ(nrcm.mRequests[0].mDest.value, 0x2F010B02u);
  // Only host or cluster, block and instance are compared; the mask drops the top byte, which
  // holds the kind of address.
  EXPECT_EQ(nrcm.mRequests[0].mSrc.value & 0x00FFFFFF, me().value & 0x00FFFFFF);
}

// ---- nrcAppSend

TEST_F(NrcEnv, RequestReachesTheContextsInstanceAndItsAnswerReturns) {
  start();
  SimNrcm::Rule tcp;
  tcp.mPrefix = "031";
  tcp.mIp = "10.2.2.2";
  tcp.mPort = 5080;
  tcp.mProto = domProtoType_TCP;
  SimNrcm::Rule udp;
  udp.mPrefix = "010";
  udp.mIp = "10.1.1.1";
  nrcm.mRules = {tcp, udp};
  qtest::LogCapture log(ulog::MIN | ulog::MAJ | ulog::DEB0);
  // Slot 7 of 3 instances: instance 1, whatever the upper half of the id.
  const uint64_t ctx = 0x1234567800000007ull;
  // The message is rebuilt in the shared buffer before each send. Both requests carry the same
  // context and differ only in the called number, which is therefore what tells the answers apart
  // later.
  request(ctx);
  ASSERT_EQ(nrcAppSend(CSCF_rqTran, sizeof(CSCF_Tran_RQ), nullptr), 1);
  request(ctx, NrcReq_s_routing, "0311");
  ASSERT_EQ(nrcAppSend(CSCF_rqTran, sizeof(CSCF_Tran_RQ), nullptr), 1);
  ASSERT_TRUE(requests(2));
  ASSERT_TRUE(until([&] { return answers().size() == 2; }));
  for (const SimNrcm::Request &r : nrcm.mRequests) {
    EXPECT_EQ(r.mDest.value, 0x2F010B01u);  // active side of cluster 1, NRCM, instance 1
    EXPECT_EQ(r.mBody.mCallID, ctx);
  }
  std::vector<CSCF_Tran_RS> rs = answers();
  // The answer must echo the request's context fields, among them the sub-id, direction and trace
  // key set by request(), as the receiver has nothing else to match it by.
  for (const CSCF_Tran_RS &a : rs) {
    EXPECT_EQ(a.mCallID, ctx);
    EXPECT_EQ(a.mSubID, 5u);
    EXPECT_EQ(a.mSysType, SysType_scscf);
    EXPECT_EQ(a.mBcsmDir, BCSM_DIR_terminate);
    EXPECT_EQ(a.mNrcRequested, NrcReq_s_routing);
    EXPECT_EQ(a.mTodoNrc, TodoNrc_routeTo);
    EXPECT_EQ(a.mOgtAddr.mIPVer, ipVer_v4);
    EXPECT_EQ(a.mTrcJob.callKey, 44u);
    EXPECT_STREQ(a.mToAddr.mDomain, "ims.example.net");
  }
  // Answers may come over different relays, in any order.
  if (strcmp(rs[0].mCdAddr.mUserInfo, "0311") == 0) std::swap(rs[0], rs[1]);
  EXPECT_STREQ(rs[0].mOgtAddr.mIP, "10.1.1.1");
  EXPECT_EQ(rs[0].mOgtAddr.mPort, 5060);
  EXPECT_EQ(rs[0].mOgtAddr.mProto, domProtoType_UDP);
  EXPECT_STREQ(rs[1].mOgtAddr.mIP, "10.2.2.2");
  EXPECT_EQ(rs[1].mOgtAddr.mPort, 5080);
  EXPECT_EQ(rs[1].mOgtAddr.mProto, domProtoType_TCP);
  // One lookup of each kind, on the first send only.
  EXPECT_EQ(log.count("<nrcAppSend> scfgGetBlkID(NRCM) is 11 mMaxInst(3)"), 1u);
  EXPECT_EQ(log.count("haGetVClustByHostBlk : vclust number[1]"), 1u);
  EXPECT_EQ(log.count("nrcAppSend blk(NRCM) has VCID(1)"), 1u);
  EXPECT_FALSE(log.has("<nrcAppSend> Fail"));
}

TEST_F(NrcEnv, FailurePsiAndSilentAnswers) {
  start();
  SimNrcm::Rule psi;
  psi.mReq = NrcReq_s_psi_routing;
  psi.mAction = SimNrcm::Action::kPsi;
  psi.mAsInfo = "sip:as.example.net";
  psi.mServiceInfo = "svc";
  SimNrcm::Rule quiet;
  quiet.mPrefix = "999";
  quiet.mAction = SimNrcm::Action::kSilent;
  nrcm.mRules = {psi, quiet};
  nrcm.mDefault.mFailCode = FC_wrong_number;
  request(1, NrcReq_s_psi_routing);
  ASSERT_EQ(nrcAppSend(CSCF_rqTran, sizeof(CSCF_Tran_RQ), nullptr), 1);
  request(2, NrcReq_s_routing, "9991");
  ASSERT_EQ(nrcAppSend(CSCF_rqTran, sizeof(CSCF_Tran_RQ), nullptr), 1);
  request(3, NrcReq_s_routing, "0101");
  ASSERT_EQ(nrcAppSend(CSCF_rqTran, sizeof(CSCF_Tran_RQ), nullptr), 1);
  ASSERT_TRUE(requests(3));
  ASSERT_TRUE(until([&] { return answers().size() == 2; }));
  // Two answers have arrived by now. The extra running time gives a wrongly sent third one the
  // chance to show up before the count is taken again.
  run(100);
  std::vector<CSCF_Tran_RS> rs = answers();
  ASSERT_EQ(rs.size(), 2u);  // the silent one stays unanswered
  // Answers may come over different relays, in any order.
  if (rs[0].mCallID > rs[1].mCallID) std::swap(rs[0], rs[1]);
  EXPECT_EQ(rs[0].mCallID, 1u);
  EXPECT_EQ(rs[0].mTodoNrc, TodoNrc_routeTo);
  EXPECT_EQ(rs[0].mExistPSI, uTrue);
  EXPECT_STREQ(rs[0].mApplicationServerInfo, "sip:as.example.net");
  EXPECT_STREQ(rs[0].mServiceInfo, "svc");
  EXPECT_EQ(rs[1].mCallID, 3u);
  EXPECT_EQ(rs[1].mTodoNrc, TodoNrc_fail);
  EXPECT_EQ(rs[1].mFailCode, FC_wrong_number);
}

// The first send names instance 2 and is refused. The second leaves the instance open, and the
// messaging layer fills in a live one, so the caller sees plain success and no failure line is
// written.
TEST_F(NrcEnv, RefusedInstanceIsRetriedOnceUnspecified) {
  start({0, 1});  // instance 2 is not up
  qtest::LogCapture log(ulog::MIN | ulog::MAJ);
  request(5);  // 5 mod 3 = 2
  ASSERT_EQ(nrcAppSend(CSCF_rqTran, sizeof(CSCF_Tran_RQ), nullptr), 1);
  ASSERT_TRUE(requests(1));
  IpcVirClustID d = dest(nrcm.mRequests[0]);
  EXPECT_EQ(d.u.mChoice, IpcAddrChoice_VirClustAct);
  EXPECT_EQ(d.u.mVirClustID, 1u);
  EXPECT_EQ(d.u.mBlkID, kNrcm);
  EXPECT_LT(d.u.mInstID, 2u);  // one the messaging layer found up
  EXPECT_FALSE(log.has("<nrcAppSend> Fail"));
  ASSERT_TRUE(until([&] { return answers().size() == 1; }));
}

// Both attempts, the named instance and the open one, belong to one call: it returns 0 and reports
// once, not once per attempt. The message id in that line is hexadecimal.
TEST_F(NrcEnv, BothSendsFailingGiveOneMajorLine) {
  lookups();
  ready();  // NRCM is not served: no instance is up
  qtest::LogCapture log(ulog::MAJ);
  request(1);
  EXPECT_EQ(nrcAppSend(CSCF_rqTran, sizeof(CSCF_Tran_RQ), nullptr), 0);
  EXPECT_EQ(log.count(" MAJ "), 1u);
  EXPECT_TRUE(log.has("<nrcAppSend> Fail vc(1) blk(11) msgID(1950e2e)"));
}

// A message other than CSCF_rqTran has no context to choose by, so it takes the instance after the
// last one used, wrapping at 3. The request for context 2 leaves the turn at 2, hence 0, 1, 2, 0.
TEST_F(NrcEnv, OtherMessagesTakeTheInstancesInTurn) {
  start();
  const uint32_t other = 0x1950e30;
  std::vector<uint32_t> insts;
  request(2);  // instance 2; the turn goes on from there
  ASSERT_EQ(nrcAppSend(CSCF_rqTran, sizeof(CSCF_Tran_RQ), nullptr), 1);
  ASSERT_TRUE(requests(1));
  // One at a time: messages may leave over different relays and overtake each other.
  for (size_t i = 1; i <= 4; i++) {
    memset(g_IpcMsg->mBody, 0, 16);
    ASSERT_EQ(nrcAppSend(other, 16, nullptr), 1);
    ASSERT_TRUE(until([&] { return nrcm.mOther == i; }));
  }
  // The peer's list also holds the routing request, so it is filtered by message id. Reading a
  // cluster address as a physical one is fine here, as both keep the instance in the lowest byte.
  for (const SimIpcPeer::Rx &r : peer.mRx)
    if (r.id() == other) insts.push_back(IpcPhysicalID(r.head().mDestID.value).u.mInstID);
  EXPECT_EQ(insts, (std::vector<uint32_t>{0, 1, 2, 0}));
}

// start() would open the HA client, so the parts are set up one by one. Contexts 1 and 4 both give
// instance 1 (1 mod 3 and 4 mod 3): losing the cluster does not change the choice of instance.
TEST_F(NrcEnv, FailedHaLookupSendsToAllClustersForGood) {
  lookups(3, false);  // no HA client
  ready();
  ASSERT_TRUE(nrcm.attach(&peer));
  qtest::LogCapture log(ulog::MIN);
  for (uint64_t ctx : {1, 4}) {
    request(ctx);
    ASSERT_EQ(nrcAppSend(CSCF_rqTran, sizeof(CSCF_Tran_RQ), nullptr), 1);
  }
  ASSERT_TRUE(requests(2));
  for (const SimNrcm::Request &r : nrcm.mRequests) {
    EXPECT_EQ(dest(r).u.mVirClustID, IPC_VID_ALL);
    EXPECT_EQ(dest(r).u.mInstID, 1u);
  }
  // Two sends but one failure line: the all-clusters result is kept, and the second send does not
  // ask again.
  EXPECT_EQ(log.count("<nrcAppSend> haGetVClustByBlkName fail blk(NRCM)"), 1u);
}

// A lookup that works but finds no cluster is not kept, unlike a lookup that fails. Both sends
// therefore ask again and return 0 with cluster 0, so a server configured later can still be
// found.
TEST_F(NrcEnv, NoServerOnThisHostLooksAgainNextTime) {
  env("S_VS1", "1 1 1 7");  // NRCM in no server of this host
  forget();
  lookups();
  ready();
  ASSERT_TRUE(nrcm.attach(&peer));
  qtest::LogCapture log(ulog::MIN | ulog::MAJ | ulog::DEB0);
  for (int i = 0; i < 2; i++) {
    request(1);
    EXPECT_EQ(nrcAppSend(CSCF_rqTran, sizeof(CSCF_Tran_RQ), nullptr), 0);
  }
  EXPECT_EQ(log.count("haGetVClustByHostBlk : vclust number[0]"), 2u);
  // One outage: its first failure is told, the second counted.
  EXPECT_EQ(log.count("<nrcAppSend> Fail vc(0) blk(11) msgID(1950e2e)"), 1u);
  // The block, once found, is not looked up again.
  EXPECT_EQ(log.count("scfgGetBlkID(NRCM) is"), 1u);
}

// NRCM now sits in server 1 of cluster 1 and also in server 2 of cluster 2, both on this host. The
// request must go to cluster 2 alone.
TEST_F(NrcEnv, OfTwoClustersOnThisHostTheLaterWins) {
  env("X_CLUST_L", "VC1 VC2");
  env("C_VC2", "2 ALONE 1 2");
  env("X_SERVER_L", "VS1 VS2");
  env("S_VS2", "2 1 1 11");
  forget();
  start();
  request(1);
  ASSERT_EQ(nrcAppSend(CSCF_rqTran, sizeof(CSCF_Tran_RQ), nullptr), 1);
  ASSERT_TRUE(requests(1));
  EXPECT_EQ(dest(nrcm.mRequests[0]).u.mVirClustID, 2u);
}

// Without an instance count (0, or a count that reads negative as a signed byte) every request
// goes to instance 0.
class NrcZeroInstTest : public NrcEnv, public ::testing::WithParamInterface<int> {};

// Context 7 would give instance 1 with three instances, so a 0 here comes from the count and not
// from the context. All three instances are live, which rules out the retry as the cause.
TEST_P(NrcZeroInstTest, GivesInstanceZero) {
  start({}, GetParam());
  request(7);
  ASSERT_EQ(nrcAppSend(CSCF_rqTran, sizeof(CSCF_Tran_RQ), nullptr), 1);
  ASSERT_TRUE(requests(1));
  EXPECT_EQ(dest(nrcm.mRequests[0]).u.mInstID, 0u);
}
// 200 read as a signed byte is 200 - 256 = -56. A count of 0 still puts the block into the
// configuration; only a negative parameter leaves it out.
INSTANTIATE_TEST_SUITE_P(Counts, NrcZeroInstTest, ::testing::Values(0, 200));

// A block number of 0 means not found and is not kept, so each of the two sends looks again and
// writes its own line, while the MAJ report is limited to one per outage.
TEST_F(NrcEnv, MissingRoutingBlockIsLookedUpAtEverySend) {
  lookups(-1);
  ready();
  qtest::LogCapture log(ulog::MIN | ulog::MAJ);
  for (int i = 0; i < 2; i++) {
    request(7);
    EXPECT_EQ(nrcAppSend(CSCF_rqTran, sizeof(CSCF_Tran_RQ), nullptr), 0);
  }
  EXPECT_EQ(log.count("<nrcAppSend> scfgGetBlkID(NRCM) is 0 mMaxInst(0)"), 2u);
  EXPECT_EQ(log.count(" MAJ "), 1u);  // one outage: the second failure is counted
}

// The process opened the configuration at its start: a routing query, the first one and each
// one while the routing block is missing, finds its block without opening it again (each such
// open wrote "[SETUP][scfgOpen]SCFG Lib is already opened!!" at CRIT, the last at every query).
// The parameter: NRCM's instance maximum, negative for no NRCM block.
class NrcOpenTest : public NrcEnv, public ::testing::WithParamInterface<int> {};

// The result of the send is ignored on purpose, as it fails when the block is missing. What counts
// is the number of lookups over three sends: one if the block was found at the first, three if it
// never is.
TEST_P(NrcOpenTest, QueriesFindTheBlockWithoutOpeningTheConfigurationAgain) {
  const bool missing = GetParam() < 0;
  lookups(GetParam());
  ready();
  qtest::LogCapture log;
  for (int i = 0; i < 3; i++) {
    request(7);
    nrcAppSend(CSCF_rqTran, sizeof(CSCF_Tran_RQ), nullptr);
  }
  EXPECT_EQ(log.count("SCFG Lib is already opened"), 0u);
  EXPECT_EQ(log.count(missing ? "<nrcAppSend> scfgGetBlkID(NRCM) is 0 mMaxInst(0)"
                              : "<nrcAppSend> scfgGetBlkID(NRCM) is 11 mMaxInst(3)"),
            missing ? 3u : 1u);
}
INSTANTIATE_TEST_SUITE_P(Blocks, NrcOpenTest, ::testing::Values(3, -1));

// 65536 is one past the largest 16-bit length and would be cut to 0, and -1 would become 65535.
// Both are refused with 0, and each refusal writes its own line, not one per outage.
TEST_F(NrcEnv, BodySizeOutsideSixteenBitsIsRefused) {
  lookups();
  ready();
  qtest::LogCapture log(ulog::MIN);
  EXPECT_EQ(nrcAppSend(CSCF_rqTran, 65536, nullptr), 0);
  EXPECT_EQ(nrcAppSend(CSCF_rqTran, -1, nullptr), 0);
  EXPECT_EQ(log.count("bodysize"), 2u);
}

}  // namespace

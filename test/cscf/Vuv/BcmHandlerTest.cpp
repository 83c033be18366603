// The main object's cluster lookups, the OPTIONS contexts, and the handlers that need no peer:
// SIP text in (refusals, and text pushed into a relay test stack), service events, the
// messaging monitors, database events and the routing answers.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "BcmPaTestStore.h"
#include "cscf/Msg/MSG_FORMAT_NRCM.h"
#include "cscf/Vuv/BcmEvt.h"
#include "cscf/Vuv/BcmHandler.h"
#include "cscf/Vuv/BcmOpt.h"
#include "cscf/Vuv/BcmPa.h"
#include "cscf/Vuv/BcmUtil.h"
#include "cscf/Vuv/DidUror.h"
#include "support/FakeClock.h"
#include "support/LogCapture.h"
#include "support/sip/SipTestStack.h"

namespace {

// Two clusters: 3 active here, 4 standing by.
void twoClusters(DidUror &u, HaStatus first = haStatus_ACTIVE, HaStatus second = haStatus_STANDBY) {
  // The lookups search mClustNum entries, so the count has to agree with the entries filled below.
  u.mClustNum = 2;
  u.mClustInfo[0].mVClustID = 3;
  u.mClustInfo[0].mHaStatus = first;
  u.mClustInfo[1].mVClustID = 4;
  u.mClustInfo[1].mHaStatus = second;
}

TEST(BcmClustTest, InServiceIsBitZeroOfTheHaState) {
  struct Case {
    HaStatus st;
    Boolean in;
  } cases[] = {{haStatus_ACTIVE, uTrue},
               {haStatus_ACT_ALONE, uTrue},
               {haStatus_STANDBY, uFalse},
               {haStatus_SBY_ALONE, uFalse},
               {haStatus_UNKNOWN, uFalse}};
  for (const Case &c : cases) {
    // A new main object for each state, so nothing found for the case before can answer this one.
    DidUror u;
    twoClusters(u, c.st);
    EXPECT_EQ(u.mIsInService(3), c.in) << c.st;
  }
  DidUror u;
  twoClusters(u);
  qtest::LogCapture log;
  // A cluster that is not in the table counts as out of service, with a line in the log, and is no
  // error to the caller.
  EXPECT_EQ(u.mIsInService(9), uFalse);
  EXPECT_TRUE(log.has("<DidUror::mIsInService> : I have no clustID(9)"));
}

TEST(BcmClustTest, TheCacheAnswersIdZeroUnsearchedUntilAnotherIdIsFound) {
  DidUror u;
  twoClusters(u);
  u.mClustInfo[1].mVClustID = 0;  // a cluster numbered 0 is found only after another lookup
  // The empty cache holds id 0 with a null pointer, so asking for 0 matches it and returns null
  // without a search. Finding 3 puts another id in the cache, and asking for 0 then searches the
  // table and finds the second entry.
  EXPECT_EQ(u.mGetClustInfo(0), nullptr);
  EXPECT_EQ(u.mGetClustInfo(3), &u.mClustInfo[0]);
  EXPECT_EQ(u.mGetClustInfo(0), &u.mClustInfo[1]);
  // A miss empties the cache: the cluster numbered 0 is again not searched.
  EXPECT_EQ(u.mGetClustInfo(7), nullptr);
  EXPECT_EQ(u.mGetClustInfo(0), nullptr);
  EXPECT_EQ(u.mGetClustInfo(3), &u.mClustInfo[0]);
  // A new main object does not answer from the old one's entries.
  DidUror other;
  // This object has no clusters. Had the cache survived its construction, the answer would be a
  // pointer into the other object's table.
  EXPECT_EQ(other.mGetClustInfo(3), nullptr);
}

TEST(BcmClustTest, ClusterIdFallsBackToTheLastExamined) {
  DidUror u;
  EXPECT_EQ(u.mGetClustId(), 0);  // no cluster at all
  twoClusters(u);
  // No HA segment here: every query fails and is skipped.
  EXPECT_EQ(u.mGetClustId(), 4);
}

TEST(BcmClustTest, FindTpMatchesLocalAddressAndPortExactly) {
  DidUror u;
  twoClusters(u);
  bcmUtilSetSipAddress(&u.mClustInfo[0].mTpInfo[0].mLocalAddr, "10.0.0.1", 5060, ipVer_v4);
  bcmUtilSetSipAddress(&u.mClustInfo[0].mTpInfo[1].mLocalAddr, "fd00::1", 5070, ipVer_v6);
  // A transport id of 0 is valid, so success is told by the return value alone. The caller's
  // variable starts at 77 to show that the 0 was really written.
  u.mClustInfo[0].mTpID[1] = 0;
  SldTpAddr a{};
  a.mPort = 5070;
  strcpy(a.mIPAddr, "fd00::1");
  SipTpId tp = 77;
  EXPECT_EQ(u.mFindTp(3, a, &tp), uTrue);
  EXPECT_EQ(tp, 0u);
  strcpy(a.mIPAddr, "FD00::1");  // case counts
  qtest::LogCapture log;
  EXPECT_EQ(u.mFindTp(3, a, &tp), uFalse);
  a.mPort = 5060;
  // Every byte of the field is filled, so a plain string comparison or print would run on past it.
  memset(a.mIPAddr, 'x', sizeof(a.mIPAddr));  // unterminated text is read within its field
  EXPECT_EQ(u.mFindTp(3, a, &tp), uFalse);
  EXPECT_EQ(u.mFindTp(8, a, &tp), uFalse);
  EXPECT_TRUE(log.has("Cannot find tpInfo.. vcID(3) IP(FD00::1) port(5070)"));
  EXPECT_TRUE(log.has("<DidUror::mFindTp> : I have no clustID(8)"));
}

// Each call removes the obstacle that stopped the one before, so the checks are met in order:
// list, LD service, messaging service, number of URIs, type. The absence of sldcSend in the log
// shows that none got as far as sending.
TEST(BcmClustTest, CtrlTableRefusalsSendNothing) {
  DidUror u;
  SipRegAssocUriList list{};
  list.mAssocUriCnt = 1;
  strcpy(list.mAssocUriList[0], "sip:a@x");
  qtest::LogCapture log;
  EXPECT_EQ(u.mCtrlLDtbl(sldCtrlTypeInsert, 1, nullptr, nullptr), uFalse);
  EXPECT_EQ(u.mCtrlLDtbl(sldCtrlTypeInsert, 1, &list, nullptr), uFalse);  // LD out of service
  u.mSldcService = uTrue;
  EXPECT_EQ(u.mCtrlLDtbl(sldCtrlTypeInsert, 1, &list, nullptr), uFalse);  // messaging not ready
  u.mNrcService = uTrue;
  // One more than the 10 entries allowed. The count comes from the caller and has to be checked
  // before the entries are walked.
  list.mAssocUriCnt = 11;
  EXPECT_EQ(u.mCtrlLDtbl(sldCtrlTypeInsert, 1, &list, nullptr), uFalse);
  list.mAssocUriCnt = 1;
  EXPECT_EQ(u.mCtrlLDtbl(sldCtrlTypeSearch, 1, &list, nullptr), uFalse);
  EXPECT_TRUE(log.has("assocList is NULL"));
  EXPECT_TRUE(log.has("<DidUror::mCtrlLDtbl> : Cannot use SLD service"));
  EXPECT_TRUE(log.has("<DidUror::mCtrlLDtbl> : Cannot use IPC service"));
  EXPECT_TRUE(log.has("input assocURI num(11) over max(10)"));
  EXPECT_TRUE(log.has("not support type(2)"));
  EXPECT_FALSE(log.has("sldcSend"));
}

TEST(BcmClustTest, SldExtInfoKeepsTheVdnWithinItsField) {
  DidUror u;
  // Far longer than the field: 127 characters are kept and the last byte is left for the
  // terminator.
  std::string longVdn(300, 'v');
  u.mSetSldExtInfo(uTrue, &longVdn[0]);
  BcmSldExtInfo got;
  // Filled with 0xff so that a member the getter did not write would stand out, and no terminator
  // is there by chance.
  memset(&got, 0xff, sizeof(got));
  u.mGetSldExtInfo(&got);
  EXPECT_EQ(got.mIsWCardMatched, uTrue);
  EXPECT_EQ(std::string(got.mVDN), std::string(127, 'v'));
  char empty[] = "";
  u.mSetSldExtInfo(uFalse, empty);
  u.mGetSldExtInfo(&got);
  EXPECT_EQ(got.mIsWCardMatched, uFalse);
  EXPECT_STREQ(got.mVDN, "");
  // A null VDN is stored as an empty text, so a getter does not see the VDN of an earlier message.
  u.mSetSldExtInfo(uTrue, nullptr);
  u.mGetSldExtInfo(nullptr);  // logged, nothing copied
  u.mGetSldExtInfo(&got);
  EXPECT_STREQ(got.mVDN, "");
}

// ---- OPTIONS contexts

class BcmOptCtxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Installed before contexts are assigned, since their ids change with the clock and the test
    // on reused slots moves it by hand.
    qtest::installFakeClock();
    u = std::make_unique<DidUror>();
    u->mInstID = 2;
    u->mOptMgr = bcmOptMgrCreate(nullptr);
    ASSERT_NE(u->mOptMgr, nullptr);
  }
  void TearDown() override {
    // The fixture made the manager and deletes it, while the main object that points at it still
    // exists.
    delete u->mOptMgr;
    u.reset();
  }
  std::unique_ptr<DidUror> u;
};

TEST_F(BcmOptCtxTest, AssignGrowsAndIdsCarryTypeClusterInstanceAndIndex) {
  std::vector<BcmOptCTX *> ctx;
  qtest::LogCapture log;
  // The manager starts with 10 contexts, so the eleventh makes it grow to 15. The pointers taken
  // before that are checked below against bcmOptFindCTX: growing must not move contexts that
  // callers already hold.
  for (int i = 0; i < 11; i++) ctx.push_back(bcmOptAssignNewCTX(BCSM_DIR_originate, 6));
  ASSERT_NE(ctx[10], nullptr);
  EXPECT_TRUE(log.has("<bcmOptMgrGrowNotifyFn> : BcmOptMgr Grow (10) => (15)"));
  EXPECT_EQ(u->mOptMgr->mMaxEleNum, 15u);
  for (int i = 0; i < 11; i++) {
    uint64_t id = ctx[i]->mBcsm.mCtxId;
    EXPECT_EQ(bcmUtilGetBcsmType(id), BCSM_TYPE_opt);
    EXPECT_EQ(bcmUtilGetClustId(id), 6);
    EXPECT_EQ(bcmUtilGetInstId(id), 2);
    EXPECT_EQ(bcmUtilGetUId(id), i);
    EXPECT_EQ(ctx[i]->mBcsm.mBcsmPic, BCSM_PIC_O_Null);
    EXPECT_EQ(bcmOptFindCTX(id), ctx[i]);
  }
  // 7 is no direction. What is not originating is treated as terminating, so the context starts in
  // the terminating null PIC.
  BcmOptCTX *odd = bcmOptAssignNewCTX(static_cast<B_bcsmDir>(7), 6);
  ASSERT_NE(odd, nullptr);
  EXPECT_EQ(odd->mBcsm.mBcsmPic, BCSM_PIC_T_Null);
}

TEST_F(BcmOptCtxTest, StaleOutOfRangeAndFreeIdsAreRefused) {
  BcmOptCTX *c = bcmOptAssignNewCTX(BCSM_DIR_terminate, 1);
  ASSERT_NE(c, nullptr);
  // Kept aside, because the slot's id is replaced when it is assigned again.
  const uint64_t old = c->mBcsm.mCtxId;
  c->mTrsId = 0x55;  // no stack here: only the hold is dropped
  c->mFlags = bcmOptFlag_IsTrc;
  bcmOptTermCTX(c);
  EXPECT_EQ(c->mTrsId, 0u);
  // Slot, type, cluster and instance will be the same again, so the moved clock is what makes the
  // new id differ from the old one.
  qtest::advanceMs(1000);
  BcmOptCTX *n = bcmOptAssignNewCTX(BCSM_DIR_terminate, 1);
  ASSERT_EQ(n, c);  // the same slot, a newer id, cleared
  EXPECT_NE(n->mBcsm.mCtxId, old);
  EXPECT_EQ(n->mFlags, 0u);
  qtest::LogCapture log;
  // Slot 0 is in use but holds the newer id, so the full id must be compared and not just the
  // index.
  EXPECT_EQ(bcmOptFindCTX(old), nullptr);
  // The manager has not grown here, so 10 is the first index past its 10 slots. Index 3 in the
  // next call is in range but unassigned, which is refused for another reason.
  EXPECT_EQ(bcmOptFindCTX(bcmUtilMakeBcmBcsmId(BCSM_TYPE_opt, 1, 2, 10)), nullptr);
  EXPECT_EQ(bcmOptFindCTX(bcmUtilMakeBcmBcsmId(BCSM_TYPE_opt, 1, 2, 3)), nullptr);
  bcmOptTermCTX(n);
  // The slot is already free, so resetting it fails and is logged. The context must not be given
  // back twice.
  bcmOptTermCTX(n);  // a second end of the same context
  bcmOptTermCTX(nullptr);
  EXPECT_TRUE(log.has("Invalid bcsmId. input("));
  EXPECT_TRUE(log.has("err(Too big idx (10)/(10))"));
  EXPECT_TRUE(log.has("err(mArray[3] is not used)"));
  EXPECT_TRUE(log.has("<bcmOptTermCTX> : reset context (0) fail. err(mArray[0] is not used)"));
  EXPECT_TRUE(log.has("pCTX is NULL"));
}

TEST_F(BcmOptCtxTest, ReleasesByClusterAndByOriginatingTransactionIndex) {
  BcmOptCTX *t = bcmOptAssignNewCTX(BCSM_DIR_terminate, 1);
  BcmOptCTX *o = bcmOptAssignNewCTX(BCSM_DIR_originate, 1);
  BcmOptCTX *o2 = bcmOptAssignNewCTX(BCSM_DIR_originate, 2);
  ASSERT_TRUE(t != nullptr && o != nullptr && o2 != nullptr);
  // The same index on all three: the terminating one is passed over, the first originating one is
  // released, and the second originating one shows that the search stops after one hit.
  t->mRQ.mTR_IDX = 0x99;
  o->mRQ.mTR_IDX = 0x99;
  o2->mRQ.mTR_IDX = 0x99;
  // Read before the releases, because the tests below must look the contexts up by id after their
  // records have been given back.
  const uint64_t tid = t->mBcsm.mCtxId, oid = o->mBcsm.mCtxId, o2id = o2->mBcsm.mCtxId;
  bcmOptRelByTrIdx(0x99);  // only the first originating one
  EXPECT_EQ(bcmOptFindCTX(tid), t);
  EXPECT_EQ(bcmOptFindCTX(oid), nullptr);
  EXPECT_EQ(bcmOptFindCTX(o2id), o2);
  bcmOptReleaseCTX(5);  // no context of that cluster
  EXPECT_EQ(bcmOptFindCTX(tid), t);
  EXPECT_EQ(bcmOptFindCTX(o2id), o2);
  bcmOptReleaseCTX(2);
  EXPECT_EQ(bcmOptFindCTX(o2id), nullptr);
  EXPECT_EQ(bcmOptFindCTX(tid), t);
  bcmOptReleaseCTX(1);
  EXPECT_EQ(bcmOptFindCTX(tid), nullptr);
}

TEST_F(BcmOptCtxTest, TransportTupleFromTheNodeAndTheRequest) {
  strcpy(u->mMyIP, "fd00::10");
  u->mMyIPVer = ipVer_v6;
  u->mMyOrigPort = 5062;
  BcmOptCTX *c = bcmOptAssignNewCTX(BCSM_DIR_originate, 9);
  ASSERT_NE(c, nullptr);
  c->mRQ.mIPVer = ipVer_none;
  // The copy has to be bounded by the field and add its own terminator: exactly 64 characters are
  // expected on the other side.
  memset(c->mRQ.mIP, 'h', sizeof(c->mRQ.mIP));  // 64 characters, no terminator
  c->mRQ.mPort = 5080;
  SipTpInfo tp;
  ASSERT_EQ(bcmOptSetTpInfo(c, &tp), uTrue);
  EXPECT_EQ(tp.mProtocol, sipProtocol_udp);
  EXPECT_EQ(tp.mLocalAddr.mHost.mType, sipHostType_IPv6);
  EXPECT_STREQ(tp.mLocalAddr.mHost.mValue, "fd00::10");
  EXPECT_EQ(tp.mLocalAddr.mPort, 5062);
  // The request names no IP version, which is taken as IPv4, although the local side of the same
  // tuple is IPv6.
  EXPECT_EQ(tp.mRemoteAddr.mHost.mType, sipHostType_IPv4);
  EXPECT_EQ(std::string(tp.mRemoteAddr.mHost.mValue), std::string(64, 'h'));
  EXPECT_EQ(tp.mRemoteAddr.mPort, 5080);
  // The cluster comes from the value given at assignment, not from the request.
  EXPECT_EQ(tp.mClusterId, 9);
  EXPECT_EQ(tp.mIsSigComp, uFalse);
  EXPECT_EQ(bcmOptSetTpInfo(nullptr, &tp), uFalse);
  EXPECT_EQ(bcmOptSetTpInfo(c, nullptr), uFalse);
}

// ---- SIP text in, events, monitors

// A received SIP text record of the given length.
std::unique_ptr<SldMsg> inText(const std::string &text, uint8_t vc) {
  auto m = std::make_unique<SldMsg>();
  memset(m.get(), 0, sizeof(SldMsg));
  m->mHeader.mMsgType = sldMsgTypeInSIPMsg;
  // The body's fixed part up to the text plus the text itself, without the message header. The
  // handler compares it with mSIPMsgLen, so the two must be set together.
  m->mHeader.mLen = static_cast<uint32_t>(offsetof(SldInSIPMsg, mSIPMsg) + text.size());
  m->mHeader.mDest.mVC = vc;
  SldInSIPMsg &b = m->mBody.mInSIPMsg;
  b.mProt = sldTpProtUDP;
  b.mIPver = bkIPvModeV4;
  b.mSrc.mPort = 5090;
  strcpy(b.mSrc.mIPAddr, "192.0.2.7");
  b.mDest.mPort = 5060;
  strcpy(b.mDest.mIPAddr, "192.0.2.1");
  b.mIsWCardMatch = uTrue;
  strcpy(b.mVDN, "vdn-1");
  b.mSIPMsgLen = static_cast<uint32_t>(text.size());
  memcpy(b.mSIPMsg, text.data(), text.size());
  return m;
}

const char kOptions[] =
    "OPTIONS sip:carol@chicago.com SIP/2.0\r\n"
    "Via: SIP/2.0/UDP 192.0.2.7:5090;branch=z9hG4bKhjhs8ass877\r\n"
    "Max-Forwards: 70\r\n"
    "To: <sip:carol@chicago.com>\r\n"
    "From: Alice <sip:alice@atlanta.com>;tag=1928301774\r\n"
    "Call-ID: a84b4c76e66710\r\n"
    "CSeq: 63104 OPTIONS\r\n"
    "Contact: <sip:alice@pc33.atlanta.com>\r\n"
    "Accept: application/sdp\r\n"
    "Content-Length: 0\r\n\r\n";

TEST(BcmSldcInTest, TextForAnActiveClusterReachesTheStackWithTheTupleRebuilt) {
  siptest::SipTestStack stack;
  ASSERT_TRUE(stack.ok());
  DidUror u;
  twoClusters(u);
  u.mSipEntity = stack.entity();
  auto m = inText(kOptions, 3);
  // The handler does three things with the record: it looks up the cluster named in the header,
  // keeps the wildcard flag and VDN in the main object, and pushes the text with a transport tuple
  // built from the record's addresses.
  bcmSldcMsgHandler(nullptr, m.get(), nullptr);
  // The pushed text is worked on when the stack is stepped, so mReceived is looked at only
  // afterwards.
  stack.step();
  ASSERT_EQ(stack.mReceived.size(), 1u);
  const SipTpInfo &tp = stack.mReceived[0].mTpInfo;
  EXPECT_EQ(tp.mClusterId, 3);
  EXPECT_EQ(tp.mProtocol, sipProtocol_udp);
  EXPECT_STREQ(tp.mLocalAddr.mHost.mValue, "192.0.2.1");
  EXPECT_EQ(tp.mLocalAddr.mPort, 5060);
  EXPECT_STREQ(tp.mRemoteAddr.mHost.mValue, "192.0.2.7");
  EXPECT_EQ(tp.mRemoteAddr.mPort, 5090);
  BcmSldExtInfo ext;
  u.mGetSldExtInfo(&ext);
  EXPECT_EQ(ext.mIsWCardMatched, uTrue);
  EXPECT_STREQ(ext.mVDN, "vdn-1");

  // Standby, unknown, other types and lengths past the record are dropped before the stack.
  auto sby = inText(kOptions, 4);
  auto unknown = inText(kOptions, 9);
  auto other = inText(kOptions, 3);
  other->mHeader.mMsgType = sldMsgTypeCongStatus;
  auto past = inText(kOptions, 3);
  // mSIPMsgLen is left as it was, so the record now claims one byte more than its length covers.
  past->mHeader.mLen -= 1;  // one byte of text more than arrived
  auto full = inText("", 3);
  full->mHeader.mLen = sizeof(SldInSIPMsg);
  full->mBody.mInSIPMsg.mSIPMsgLen = SLD_MAX_SIP_MSG_LEN;  // no room for the terminator
  auto shortRec = inText("", 3);
  // Shorter than the fixed part before the text, so the fields the handler would read have not all
  // arrived.
  shortRec->mHeader.mLen = 100;
  qtest::LogCapture log;
  // Standby and unknown clusters fail on service, the status record on its type, and the last
  // three on length, which is why the length line is counted three times.
  for (SldMsg *p : {sby.get(), unknown.get(), other.get(), past.get(), full.get(), shortRec.get()})
    bcmSldcMsgHandler(nullptr, p, nullptr);
  stack.step();
  EXPECT_EQ(stack.mReceived.size(), 1u);
  EXPECT_TRUE(log.has("Cannot Service... ClustID(4)"));
  EXPECT_TRUE(log.has("Cannot Service... ClustID(9)"));
  EXPECT_TRUE(log.has("Not implemented type(18)"));
  EXPECT_EQ(log.count("<bcmSldcMsgHandler> : Invalid message length("), 3u);
}

TEST(BcmSldcInTest, AnUnterminatedVdnIsKeptWithinItsField) {
  DidUror u;
  twoClusters(u);
  auto m = inText("x", 3);
  memset(m->mBody.mInSIPMsg.mVDN, 'z', sizeof(m->mBody.mInSIPMsg.mVDN));
  // The VDN is stored before the text is pushed, so it can be checked although the push fails.
  // Cluster 3 has to be active to get that far.
  bcmSldcMsgHandler(nullptr, m.get(), nullptr);  // no stack: the push is refused by it
  BcmSldExtInfo ext;
  u.mGetSldExtInfo(&ext);
  EXPECT_EQ(std::string(ext.mVDN), std::string(127, 'z'));
}

TEST(BcmHandlerTest, ServiceEventsAndInitComplete) {
  DidUror u;
  qtest::LogCapture log;
  bcmSldcEventHandler(nullptr, sldcEventTypeInService, nullptr);
  EXPECT_EQ(u.mSldcService, uTrue);
  // An event type other than in service, even an unknown one, takes the service away.
  bcmSldcEventHandler(nullptr, static_cast<SldcEventType>(7), nullptr);
  EXPECT_EQ(u.mSldcService, uFalse);
  bcmIpcInitCompleteFn(nullptr);
  // The second call logs its arrival again but finds the flag already set, so the change from
  // FALSE to TRUE is logged once.
  bcmIpcInitCompleteFn(nullptr);
  EXPECT_EQ(u.mNrcService, uTrue);
  EXPECT_TRUE(log.has("<bcmSldcEventHandler> : In Service"));
  EXPECT_TRUE(log.has("<bcmSldcEventHandler> : Out of Service"));
  EXPECT_EQ(log.count("<bcmIpcInitCompleteFn> : IPC Init Complete"), 2u);
  EXPECT_EQ(log.count("FALSE -> TRUE"), 1u);
}

TEST(BcmHandlerTest, RelayedTextIsDroppedBeforeService) {
  DidUror u;
  SipTpInfo tp{};
  std::string text(150, 'a');
  qtest::LogCapture log;
  // LD is out of service in a new main object, so the text is dropped. Of its 150 characters the
  // log shows the first 100, with the full length beside them.
  bcmSipTpRelayFn(nullptr, 0, tp, &text[0], static_cast<uint32_t>(text.size()));
  EXPECT_TRUE(log.has("<bcmSipTpRelayFn> : Sldc is NOT serviceable"));
  EXPECT_TRUE(log.has("msgLen(150)\n" + std::string(100, 'a') + "\n"));
}

TEST(BcmHandlerTest, EntityTypesAndDatabaseEvents) {
  struct Case {
    B_sysType in;
    uint32_t out;
  } cases[] = {{SysType_icscf, 1}, {SysType_pcscf, 2}, {SysType_scscf, 3},
               {SysType_bgcf, 4},  {SysType_none, 0},  {SysType_max, 0}};
  qtest::LogCapture log;
  // 0 is the answer for a type that has no entity number, both for none and for the value past the
  // last type.
  for (const Case &c : cases) EXPECT_EQ(getSLDEntType(c.in), c.out) << c.in;
  handleDbm(nullptr);
  DbmEvent ev{};
  ev.mType = static_cast<DbmEventType>(2);
  handleDbm(&ev);
  bcmUnknownMsgHandler(nullptr, nullptr, nullptr, nullptr);
  EXPECT_TRUE(log.has("<getSLDEntType> : unknown[5]"));
  EXPECT_TRUE(log.has("<handleDbm> input fail. event is null"));
  EXPECT_TRUE(log.has("is not implemented"));
}

// ---- routing answers

struct NrcSeen {
  // Entry i of ids and entry i of bodies belong to the same call. The body pointers are kept for
  // comparison and not read.
  std::vector<uint32_t> ids;
  std::vector<void *> bodies;
};
// The callback is a plain function without a user argument, so it reaches the running test's
// record through this pointer. SetUp points it at the fixture and TearDown nulls it.
NrcSeen *gNrcSeen = nullptr;
void recordNrc(uint32_t id, void *body) {
  gNrcSeen->ids.push_back(id);
  gNrcSeen->bodies.push_back(body);
}

std::vector<BcsmEvent_> gPaEvents;
std::vector<uint64_t> gPaMsgCallIds;
void paRecorder(BcsmEvent_ *e) {
  // The event is copied, because the engine uses its one event again for the next dispatch.
  gPaEvents.push_back(*e);
  // The message is reached through the event information and belongs to the caller, so the call id
  // is read during the call and not later from the copied event.
  auto *rs = static_cast<CSCF_Tran_RS *>(e->mEvtInfo->u.mNrc.mMsg);
  gPaMsgCallIds.push_back(rs->mCallID);
}

class BcmNrcTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qtest::installFakeClock();
    gNrcSeen = &seen;
    BcmCBList cb{};
    cb.mNrcRecvFn = recordNrc;
    u = std::make_unique<DidUror>("QALM", 0, &cb);
    mgr = bcmpatest::openPaStore(&area, 4, 8);
    ASSERT_NE(mgr, nullptr);
    // The main object only borrows the store. The unique_ptr owns it, so TearDown takes the
    // pointer back before it destroys either of them.
    u->mPaMgr = mgr.get();
    msg = std::make_unique<IpcMsg>();
    memset(static_cast<void *>(msg.get()), 0, sizeof(IpcMsg));
    gPaEvents.clear();
    gPaMsgCallIds.clear();
  }
  void TearDown() override {
    u->mPaMgr = nullptr;
    u.reset();
    mgr.reset();
    gNrcSeen = nullptr;
  }
  // Fills the one shared message in place and replaces what the previous call wrote. Changing len
  // alone gives a record whose header disagrees with its size.
  CSCF_Tran_RS *answer(uint64_t callId, B_todoNrc todo, uint32_t len = sizeof(CSCF_Tran_RS)) {
    msg->mHead.mMsgID = CSCF_rsTran;
    msg->mHead.mBodyLen = len;
    auto *rs = reinterpret_cast<CSCF_Tran_RS *>(msg->mBody);
    rs->mCallID = callId;
    rs->mTodoNrc = todo;
    return rs;
  }

  NrcSeen seen;
  std::unique_ptr<DidUror> u;
  // Memory the store is opened on. It is declared before mgr and therefore destroyed after it.
  std::vector<uint64_t> area;
  std::unique_ptr<BcmPaMgr> mgr;
  std::unique_ptr<IpcMsg> msg;
};

TEST_F(BcmNrcTest, LengthsOtherThanTheRecordsAreDropped) {
  const uint64_t call = bcmUtilMakeBcmBcsmId(BCSM_TYPE_call, 4, 0, 1);
  qtest::LogCapture log;
  // The record is 2176 bytes. One less, one more and none at all are refused alike, so a longer
  // message is not accepted as a newer form.
  for (uint32_t len : {2175u, 2177u, 0u}) {
    answer(call, TodoNrc_routeTo, len);
    bcmNrcMsgHandler(nullptr, nullptr, msg.get(), nullptr);
  }
  msg->mHead.mMsgID = CSCF_rsDomainTran;
  // This answer carries no body, so its expected length is 0 and even 4 bytes are too many.
  msg->mHead.mBodyLen = 4;
  bcmNrcMsgHandler(nullptr, nullptr, msg.get(), nullptr);
  EXPECT_TRUE(seen.ids.empty());
  EXPECT_TRUE(log.has("Invalid Nrc message(2175) != defined(2176)"));
  EXPECT_TRUE(log.has("Invalid Nrc message(2177) != defined(2176)"));
  EXPECT_TRUE(log.has("Invalid Nrc message(4) != defined(0)"));
}

TEST_F(BcmNrcTest, AnswersOfOtherContextsGoToTheApplication) {
  answer(bcmUtilMakeBcmBcsmId(BCSM_TYPE_call, 4, 0, 1), TodoNrc_fail);
  bcmNrcMsgHandler(nullptr, nullptr, msg.get(), nullptr);
  msg->mHead.mMsgID = CSCF_rsDomainTran;
  msg->mHead.mBodyLen = 0;
  bcmNrcMsgHandler(nullptr, nullptr, msg.get(), nullptr);
  ASSERT_EQ(seen.ids.size(), 2u);
  EXPECT_EQ(seen.ids[0], CSCF_rsTran);
  // The application gets the address inside the message itself and not a copy.
  EXPECT_EQ(seen.bodies[0], static_cast<void *>(msg->mBody));
  EXPECT_EQ(seen.ids[1], CSCF_rsDomainTran);
  // Without a callback the answer is dropped quietly.
  u->mCBList.mNrcRecvFn = nullptr;
  bcmNrcMsgHandler(nullptr, nullptr, msg.get(), nullptr);
  EXPECT_EQ(seen.ids.size(), 2u);
}

TEST_F(BcmNrcTest, AnnouncementAnswersReachTheirContextEvenWhenTheRoutingFailed) {
  BcsmPicFuncTbl table{};
  table[BCSM_PIC_O_Null] = paRecorder;
  ASSERT_EQ(u->mInitBcsm(BCSM_TYPE_pa, table), uTrue);
  // The argument is the id of the call the announcement belongs to. The context gets an id of its
  // own, of type pa, and by that type the handler tells its answers from the application's.
  BcmPaCTX *ctx = bcmPaAssignCTX(bcmUtilMakeBcmBcsmId(BCSM_TYPE_call, 4, 0, 3));
  ASSERT_NE(ctx, nullptr);
  const uint64_t paId = ctx->mBcsm.mCtxId;
  ASSERT_EQ(bcmUtilGetBcsmType(paId), BCSM_TYPE_pa);
  qtest::LogCapture log;
  answer(paId, TodoNrc_fail);
  bcmNrcMsgHandler(nullptr, nullptr, msg.get(), nullptr);
  ASSERT_EQ(gPaEvents.size(), 1u);
  EXPECT_EQ(gPaEvents[0].mEvtId, bcmNrcEvtId_rsTran);
  EXPECT_EQ(gPaEvents[0].mCTXp, static_cast<void *>(ctx));
  EXPECT_EQ(gPaMsgCallIds[0], paId);
  EXPECT_TRUE(seen.ids.empty());
  // An id no announcement context holds (a gone or another exchange) is ignored.
  answer(paId + 1, TodoNrc_routeTo);
  bcmNrcMsgHandler(nullptr, nullptr, msg.get(), nullptr);
  EXPECT_EQ(gPaEvents.size(), 1u);
  EXPECT_TRUE(seen.ids.empty());
  EXPECT_TRUE(log.has("ERROR -------- TodoNrc_fail REPORT"));
  EXPECT_TRUE(log.has("<bcmNrcMsgHandler> : ignore NRC event(2950e2e)"));
}

}  // namespace

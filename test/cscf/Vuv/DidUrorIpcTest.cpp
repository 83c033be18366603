// The call model's own block messages through the IPC stand-in: the SIP statistics answer, the
// domain-status request and answer handed to the OPTIONS machine (a recording PIC table), and
// what the handler drops.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DidUrorEnv.h"
#include "cscf/Msg/MSG_FORMAT_BCM_PA.h"
#include "cscf/Msg/MSG_FORMAT_NRCM.h"
#include "cscf/Vuv/BcmEvt.h"
#include "cscf/Vuv/BcmOpt.h"
#include "support/LogCapture.h"

namespace {

using didurortest::DidUrorEnv;

struct Posted {
  uint64_t evtId;
  BcmOptCTX *ctx;
  uint32_t chosen;
  uint64_t trIdx;  // first word of the body
};
std::vector<Posted> gPosted;

void recordPic(BcsmEvent_ *e) {
  Posted p{e->mEvtId, static_cast<BcmOptCTX *>(e->mCTXp), 0, 0};
  if (e->mEvtInfo != nullptr) {
    p.chosen = e->mEvtInfo->mChosen;
    memcpy(&p.trIdx, e->mEvtInfo->u.mOpt.mMsg, sizeof(p.trIdx));
    // As the machine does: an originating exchange keeps its request.
    if (e->mEvtId == (0x100ull << 32 | CSCF_rqDomSts))
      memcpy(static_cast<void *>(&p.ctx->mRQ), e->mEvtInfo->u.mOpt.mMsg, sizeof(p.ctx->mRQ));
  }
  gPosted.push_back(p);
}

class DidUrorIpc : public DidUrorEnv {
 protected:
  void SetUp() override {
    DidUrorEnv::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    gPosted.clear();
    bcm->mClustNum = 1;
    bcm->mClustInfo[0].mVClustID = 1;
    bcm->mOptMgr = bcmOptMgrCreate(nullptr);
    ASSERT_NE(bcm->mOptMgr, nullptr);
    pics[BCSM_PIC_O_Null] = recordPic;
    pics[BCSM_PIC_T_Null] = recordPic;
    ASSERT_EQ(bcm->mInitBcsm(BCSM_TYPE_opt, pics), uTrue);
  }
  void TearDown() override {
    if (bcm != nullptr) delete bcm->mOptMgr;
    DidUrorEnv::TearDown();
  }
  std::vector<const SimIpcPeer::Rx *> answers() const {
    std::vector<const SimIpcPeer::Rx *> out;
    for (const SimIpcPeer::Rx &r : peer.mRx)
      if (r.id() == CSCF_rsSipStat) out.push_back(&r);
    return out;
  }
  BcsmPicFunc pics[BCSM_PIC_max] = {};
};

TEST_F(DidUrorIpc, StatisticsAnswerCarriesWhatWasCountedSince) {
  ASSERT_TRUE(peer.listenAs("VEVE", 0));
  ASSERT_TRUE(peer.makeReachable(ipcMakePhID(ipcentitytest::kHost, ipcentitytest::kVeve, 0), 7300));
  run(100);
  sip->mStatValue.mGeneral.mReceived = 5;
  sip->mStatValue.mReceived[1][0] = 3;  // INVITE requests
  sip->mStatValue.mClsSent[1][1] = 2;   // 2xx to INVITE
  send(CSCF_rqSipStat, nullptr, 0, 0xabcd);
  CSCF_nfShmInfoType nf{sysParaType_none};
  send(CSCF_nfShmInfo, &nf, sizeof(nf));
  sip->mStatValue.mGeneral.mSent = 7;
  send(CSCF_rqSipStat, "ignored", 7, 0x1234);
  std::vector<const SimIpcPeer::Rx *> a = answers();
  ASSERT_EQ(a.size(), 2u);
  const IpcMsgHead &h1 = a[0]->head(), &h2 = a[1]->head();
  EXPECT_EQ(h1.mBodyLen, 8664u);
  EXPECT_EQ(h1.mUserParm, 0xabcdu);
  EXPECT_EQ(h2.mUserParm, 0x1234u);
  // Every message entering the handler counts, the notice between the two included.
  EXPECT_EQ(h2.mSeqNum, h1.mSeqNum + 2);
  EXPECT_EQ(h1.mSrcID.u.mID, me().value & 0xFFFFFFu);
  EXPECT_EQ(h1.mDestID.u.mID,
            ipcMakePhID(ipcentitytest::kHost, ipcentitytest::kVeve, 0).value & 0xFFFFFFu);
  SipStatValue v1, v2;
  memcpy(&v1, a[0]->body(), sizeof(v1));
  memcpy(&v2, a[1]->body(), sizeof(v2));
  EXPECT_EQ(v1.mGeneral.mReceived, 5u);
  EXPECT_EQ(v1.mReceived[1][0], 3u);
  EXPECT_EQ(v1.mClsSent[1][1], 2u);
  EXPECT_EQ(v2.mGeneral.mReceived, 0u);
  EXPECT_EQ(v2.mReceived[1][0], 0u);
  EXPECT_EQ(v2.mGeneral.mSent, 7u);
}

TEST_F(DidUrorIpc, DomainStatusRequestsAndAnswersReachTheOptionsMachine) {
  CSCF_TcpDomSts_RQ rq;
  memset(static_cast<void *>(&rq), 0, sizeof(rq));
  rq.mTR_IDX = 0x77;
  rq.mIPVer = static_cast<B_ipVer>(2);
  memset(rq.mIP, 'a', sizeof(rq.mIP));  // no terminator: printed within the field
  rq.mPort = 5060;
  {
    qtest::LogCapture log(ulog::DEB1);
    send(CSCF_rqDomSts, &rq, sizeof(rq));
    EXPECT_TRUE(log.has("IP(" + std::string(64, 'a') + ") IP_VER(ipVer_v4) PORT(5060) STS(0)"))
        << log.text();
  }
  ASSERT_EQ(gPosted.size(), 1u);
  EXPECT_EQ(gPosted[0].evtId, 0x10001950e32ull);
  EXPECT_EQ(gPosted[0].chosen, 8u);
  EXPECT_EQ(gPosted[0].trIdx, 0x77u);
  BcmOptCTX *first = gPosted[0].ctx;
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->mBcsm.mBcsmDir, BCSM_DIR_originate);
  // The same index again: the running exchange ends and a new one starts in its slot.
  send(CSCF_rqDomSts, &rq, sizeof(rq));
  ASSERT_EQ(gPosted.size(), 2u);
  uint32_t used = 0;
  for (uint32_t i = 0; i < bcm->mOptMgr->mMaxEleNum; i++)
    used += bcm->mOptMgr->mArray[i]->mIsUsed == uTrue;
  EXPECT_EQ(used, 1u);

  // The answer names a terminating exchange by its id.
  BcmOptCTX *term = bcmOptAssignNewCTX(BCSM_DIR_terminate, 1);
  ASSERT_NE(term, nullptr);
  CSCF_TcpDomSts_RS rs;
  memset(static_cast<void *>(&rs), 0, sizeof(rs));
  rs.mTR_IDX = term->mBcsm.mCtxId;
  send(CSCF_rsDomSts, &rs, sizeof(rs));
  ASSERT_EQ(gPosted.size(), 3u);
  EXPECT_EQ(gPosted[2].evtId, 0x10002950e32ull);
  EXPECT_EQ(gPosted[2].ctx, term);
  // An answer for an exchange that is gone: one line, nothing posted.
  bcmOptTermCTX(term);
  qtest::LogCapture log(ulog::MIN);
  send(CSCF_rsDomSts, &rs, sizeof(rs));
  EXPECT_TRUE(log.has("<bcmDefaultMsgHandler> : bcmOptFindCTX(")) << log.text();
  EXPECT_EQ(gPosted.size(), 3u);
}

TEST_F(DidUrorIpc, WrongLengthsAndUnservedIdsAreDropped) {
  struct Case {
    uint32_t id, len;
    const char *line;
  };
  const Case cases[] = {
      {CSCF_rqDomSts, 87, "Invalid body length(87) != defined(88)"},
      {CSCF_rqDomSts, 96, "Invalid body length(96) != defined(88)"},
      {CSCF_rsDomSts, 88, "Invalid body length(88) != defined(96)"},
      {CSCF_rsDomSts, 0, "Invalid body length(0) != defined(96)"},
      {CSCF_nfOperComplete, 0, "<bcmDefaultMsgHandler> : NOT IMPLEMENTED msgId(0x03950e29)"},
      {CSCF_nfSessEstablished, 4, "<bcmDefaultMsgHandler> : NOT IMPLEMENTED msgId(0x03950e28)"},
  };
  char body[128] = {};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.line);
    qtest::LogCapture log(ulog::MIN);
    send(c.id, body, c.len);
    EXPECT_TRUE(log.has(c.line)) << log.text();
  }
  EXPECT_TRUE(gPosted.empty());
  EXPECT_TRUE(answers().empty());
}

}  // namespace

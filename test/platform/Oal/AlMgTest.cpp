// The agent manager end to end below the library interface: start-up and its failures, the
// registration of Trace and Test over their links, received packs taken apart and routed,
// requests reaching the libraries and answers leaving in packs.
#include <cstring>
#include <string>

#include "AlMgEnv.h"
#include "support/LogCapture.h"

namespace almgtest {
namespace {

// Both libraries name the same destination in the fixture's options, so their holders must point
// at one shared sender. The loop also checks that the unselected libraries have no holder, which
// makes a null test necessary before a holder is used.
TEST_F(AlMgEnv, TraceAndTestStartWithHoldersOnTheirSender) {
  ASSERT_EQ(start(), oaRtnSuccess);
  EXPECT_EQ(mMg->mMyBlkPhy.mValue, kMine.mValue);
  EXPECT_EQ(mMg->mLibMask, 0x06u);
  for (uint32_t i = 0; i < oalLib_Max; i++) {
    bool on = i == oalLib_Trace || i == oalLib_Test;
    ASSERT_EQ(mMg->mLibMnt[i] != nullptr, on) << i;
    if (!on) continue;
    EXPECT_EQ(mMg->mLibMnt[i]->mTrsMnt, sender());
    EXPECT_NE(mMg->mLibMnt[i]->mEntity, nullptr);
    EXPECT_EQ(reg(static_cast<OalLib>(i))->mProcSt, alRegProcStIdle);
  }
  OalRes res;
  memset(&res, 0, sizeof(res));
  qtest::LogCapture log;
  // Event is a valid library number that was not started, so the answer is oaRtnNotExist and a log
  // line. The number 6, a null result and a null manager are argument errors and give
  // oaRtnInvalidParm instead.
  EXPECT_EQ(alMgReport(mMg, oalLib_Event, &res, oalPriLvlHigh), oaRtnNotExist);
  EXPECT_TRUE(log.has("not exist entity"));
  EXPECT_EQ(alMgReport(mMg, static_cast<OalLib>(6), &res, oalPriLvlHigh), oaRtnInvalidParm);
  EXPECT_EQ(alMgReport(mMg, oalLib_Trace, nullptr, oalPriLvlHigh), oaRtnInvalidParm);
  EXPECT_EQ(alMgReport(nullptr, oalLib_Trace, &res, oalPriLvlHigh), oaRtnInvalidParm);
}

// Each case spoils one option of an otherwise working start and names the return code and the log
// line of the step that stops it. A null line means that only the return code is checked.
TEST_F(AlMgEnv, StartFailures) {
  struct Case {
    const char *name;
    void (*change)(AlMgEnv *);
    OaRtn rtn;
    const char *line;
  } cases[] = {
      {"no library", [](AlMgEnv *e) { e->mOpt.mLibMask = 0; }, oaRtnFail, nullptr},
      {"no sender for Test's destination",
       [](AlMgEnv *e) { e->mOpt.mLibInfo[oalLib_Test].mDmId = kDm2; }, oaRtnAllocErr,
       "not found TrsEntity(lib:oalLib_Test"},
      {"no destination", [](AlMgEnv *e) { e->mOpt.mDmList.mDmInfoNum = 0; }, oaRtnAllocErr,
       "create TrsMnt fail(260)"},
      {"no callback", [](AlMgEnv *e) { e->mOpt.mNtfyCb.mCb = nullptr; }, oaRtnAllocErr,
       "create DsbMnt fail(260)"},
      {"unknown block", [](AlMgEnv *e) { snprintf(e->mBlkName, sizeof(e->mBlkName), "NONE"); },
       oaRtnAllocErr, "get my-blkid fail"},
      {"statistics keys not configured",
       [](AlMgEnv *e) {
         // 0x16 is the fixture's 0x06 plus 0x10 for Msrmt. Its destination is set to kDm1, which
         // has a sender, so the start gets past the sender lookup and fails on creating the
         // library itself.
         e->mOpt.mLibMask = 0x16;
         e->mOpt.mLibInfo[oalLib_Msrmt].mDmId = kDm1;
       },
       oaRtnFail, "create lib(oalLib_Msrmt) fail"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The framework has already run SetUp once, so the order is TearDown, then SetUp. SetUp also
    // rewrites the options, the block name and the destinations, which removes the previous case's
    // change; c.change must therefore come after it.
    TearDown();  // a fresh world for each case
    SetUp();
    qtest::LogCapture log;
    c.change(this);
    EXPECT_EQ(start(), c.rtn);
    // A failed start has to leave the pointer null, because TearDown calls alMgTerm on whatever is
    // not null.
    EXPECT_EQ(mMg, nullptr);
    if (c.line != nullptr) {
      EXPECT_TRUE(log.has(c.line)) << log.text();
    }
  }
}

// The requests go out inside the link call: each library's registration machine sends through the
// sender, and the application callback copies the pack into mPacks. No tick is needed before
// looking at them.
TEST_F(AlMgEnv, ConnectRegistersEachLibraryTraceFirst) {
  ASSERT_EQ(start(), oaRtnSuccess);
  ASSERT_EQ(link(alConnStConnected), oaRtnSuccess);
  ASSERT_EQ(mApp.mPacks.size(), 2u);
  const OaModId mods[] = {oaModIdAlTrc, oaModIdAlTst};
  for (int i = 0; i < 2; i++) {
    const Pack &p = mApp.mPacks[i];
    EXPECT_EQ(p.mDmId.mValue, kDm1.mValue);
    // Trace and Test share the sender of kDm1, so one sequence runs across both: Trace's pack has
    // number 1 and Test's has 2.
    EXPECT_EQ(p.mHeader.mSeqId.mFsn, static_cast<uint32_t>(i + 1));
    ASSERT_EQ(p.mMsgs.size(), 1u);
    const OaMsgHeader &h = p.mMsgs[0].mHeader;
    EXPECT_EQ(h.mType, oaMsgTypeAlRegister);
    EXPECT_EQ(h.mDstId.mBlk.mValue, kDm1.mValue);
    EXPECT_EQ(h.mDstId.mMod, oaModIdAmApp);
    EXPECT_EQ(h.mSrcId.mBlk.mValue, kMine.mValue);
    EXPECT_EQ(h.mSrcId.mMod, mods[i]);
    // A register request is a bare message header; the answer is what carries a code in its body.
    EXPECT_EQ(h.mBodySize, 0u);
  }
  EXPECT_EQ(reg(oalLib_Trace)->mProcSt, alRegProcStReqReg);
  EXPECT_EQ(reg(oalLib_Test)->mProcSt, alRegProcStReqReg);

  // A second connect before any reply sends nothing more.
  EXPECT_EQ(link(alConnStConnected), oaRtnInvalidState);
  EXPECT_EQ(mApp.mPacks.size(), 2u);
  // A link no started library uses changes nothing.
  EXPECT_EQ(link(alConnStDisconnected, kDm2), oaRtnSuccess);
  EXPECT_EQ(reg(oalLib_Trace)->mProcSt, alRegProcStReqReg);
}

TEST_F(AlMgEnv, OneLinkServesOnlyTheLibrariesBehindIt) {
  // The second destination must be counted in, or there is no sender for kDm2 and the start fails
  // as in StartFailures.
  mOpt.mDmList.mDmInfoNum = 2;
  mOpt.mLibInfo[oalLib_Test].mDmId = kDm2;
  ASSERT_EQ(start(), oaRtnSuccess);
  ASSERT_EQ(link(alConnStConnected, kDm2), oaRtnSuccess);
  ASSERT_EQ(mApp.mPacks.size(), 1u);
  EXPECT_EQ(mApp.mPacks[0].mDmId.mValue, kDm2.mValue);
  EXPECT_EQ(mApp.mPacks[0].mMsgs[0].mHeader.mSrcId.mMod, oaModIdAlTst);
  EXPECT_EQ(reg(oalLib_Trace)->mProcSt, alRegProcStIdle);
  // Each destination numbers its own packs.
  ASSERT_EQ(link(alConnStConnected, kDm1), oaRtnSuccess);
  EXPECT_EQ(mApp.mPacks[1].mHeader.mSeqId.mFsn, 1u);
}

// Some messages go through agentSays and so through unpacking and routing; others are handed
// straight to Trace's machine, so that the machine's own return code is what gets checked.
TEST_F(AlMgEnv, RepliesAndServiceFollowTheTable) {
  ASSERT_EQ(start(), oaRtnSuccess);
  AlMgReg *trc = reg(oalLib_Trace);
  // Service before registration is refused.
  EXPECT_EQ(trc->mRecvMsg(agentMsg(oaMsgTypeAlService, oaModIdAlTrc, 4, 1).get()),
            oaRtnInvalidState);
  ASSERT_EQ(link(alConnStConnected), oaRtnSuccess);
  // An unregister reply while a register request is out.
  EXPECT_EQ(trc->mRecvMsg(agentMsg(oaMsgTypeAlUnregister, oaModIdAlTrc).get()), oaRtnInvalidState);
  EXPECT_EQ(trc->mProcSt, alRegProcStReqReg);
  // A failed registration leaves the library idle, not unregistered.
  EXPECT_EQ(agentSays(oaMsgTypeAlRegister, oaModIdAlTst, oaMsgBdRetFail), oaRtnSuccess);
  EXPECT_EQ(reg(oalLib_Test)->mRegSt, alRegStIdle);
  EXPECT_EQ(reg(oalLib_Test)->mProcSt, alRegProcStIdle);
  // Success; a reply when none is awaited is refused.
  EXPECT_EQ(trc->mRecvMsg(agentMsg(oaMsgTypeAlRegister, oaModIdAlTrc, 4, 0).get()), oaRtnSuccess);
  EXPECT_EQ(trc->mRegSt, alRegStRegisterd);
  // The reply must stop the timer, or a timeout would later report a registered library as idle.
  EXPECT_EQ(trc->mTimer.mEnabled, uFalse);
  EXPECT_EQ(trc->mRecvMsg(agentMsg(oaMsgTypeAlRegister, oaModIdAlTrc).get()), oaRtnInvalidState);
  // Two notes, one for each accepted reply. The refused messages before and after them told the
  // application nothing.
  ASSERT_EQ(mApp.count(alNtfyRegSt), 2u);
  EXPECT_EQ(mApp.mNotes[0].mLib, oalLib_Test);
  EXPECT_EQ(mApp.mNotes[0].mValue, static_cast<uint32_t>(alRegStIdle));
  EXPECT_EQ(mApp.mNotes[1].mLib, oalLib_Trace);
  EXPECT_EQ(mApp.mNotes[1].mValue, static_cast<uint32_t>(alRegStRegisterd));

  // Service in twice notifies twice; an unknown code changes nothing.
  mApp.mNotes.clear();
  EXPECT_EQ(agentSays(oaMsgTypeAlService, oaModIdAlTrc, oaMsgBdSvcIn), oaRtnSuccess);
  EXPECT_EQ(agentSays(oaMsgTypeAlService, oaModIdAlTrc, oaMsgBdSvcIn), oaRtnSuccess);
  {
    qtest::LogCapture log;
    // An unknown code is logged but still returns success, and the count of two below shows that
    // it raises no notification.
    EXPECT_EQ(trc->mRecvMsg(agentMsg(oaMsgTypeAlService, oaModIdAlTrc, 4, 2).get()), oaRtnSuccess);
    EXPECT_TRUE(log.has("lib(oalLib_Trace): invalid service-code(2)"));
  }
  ASSERT_EQ(mApp.count(alNtfySvcSt), 2u);
  EXPECT_EQ(mApp.mNotes[1].mValue, static_cast<uint32_t>(alSvcStIn));
  EXPECT_EQ(trc->mSvcSt, alSvcStIn);
  // The registration machine handles register, unregister and service messages; a request handed
  // to it is a wrong argument, not a wrong state.
  EXPECT_EQ(trc->mRecvMsg(agentMsg(oaMsgTypeRequest, oaModIdAlTrc).get()), oaRtnInvalidParm);

  // Unregistration is not produced on this path, but the machine runs it.
  EXPECT_EQ(trc->mRecvConnSt(alConnStDisconnecting), oaRtnSuccess);
  EXPECT_EQ(mApp.mPacks.back().mMsgs[0].mHeader.mType, oaMsgTypeAlUnregister);
  EXPECT_EQ(trc->mRecvMsg(agentMsg(oaMsgTypeAlUnregister, oaModIdAlTrc, 4, 0).get()), oaRtnSuccess);
  EXPECT_EQ(trc->mRegSt, alRegStUnregisterd);
  EXPECT_EQ(trc->mRecvConnSt(static_cast<AlConnSt>(7)), oaRtnInvalidParm);

  // The link goes: everything is dropped silently.
  mApp.mNotes.clear();
  EXPECT_EQ(link(alConnStDisconnected), oaRtnSuccess);
  EXPECT_EQ(trc->mRegSt, alRegStIdle);
  EXPECT_EQ(trc->mSvcSt, alSvcStOut);
  EXPECT_TRUE(mApp.mNotes.empty());
}

TEST_F(AlMgEnv, ReplyTimerReportsIdleAndALateReplyStillCompletes) {
  ASSERT_EQ(start(), oaRtnSuccess);
  ASSERT_EQ(link(alConnStConnected), oaRtnSuccess);
  // 95 ticks are 9.5 s, with no timeout yet; the 10 that follow reach 10.5 s, by which time both
  // timers have fired. The half second on either side keeps the test off the exact tick.
  ticks(95);
  EXPECT_EQ(mApp.count(alNtfyRegSt), 0u);
  {
    qtest::LogCapture log;
    ticks(10);
    EXPECT_TRUE(log.has("lib(oalLib_Trace): time out(mProcSt:alRegProcStReqReg)"));
  }
  ASSERT_EQ(mApp.count(alNtfyRegSt), 2u);  // Trace and Test
  EXPECT_EQ(mApp.mNotes[0].mValue, static_cast<uint32_t>(alRegStIdle));
  AlMgReg *trc = reg(oalLib_Trace);
  EXPECT_EQ(trc->mProcSt, alRegProcStReqReg);  // no resend, still waiting
  EXPECT_EQ(trc->mTimer.mEnabled, uFalse);     // the fired timer is forgotten
  EXPECT_EQ(mApp.mPacks.size(), 2u);
  // The timeout reports idle to the application but leaves the machine waiting, so a new connect
  // is still refused as a duplicate.
  EXPECT_EQ(link(alConnStConnected), oaRtnInvalidState);
  // The late reply at 12 s.
  ticks(20);
  EXPECT_EQ(agentSays(oaMsgTypeAlRegister, oaModIdAlTrc, 0), oaRtnSuccess);
  EXPECT_EQ(trc->mRegSt, alRegStRegisterd);
  EXPECT_EQ(trc->mProcSt, alRegProcStIdle);
  // The two timeouts and then the late success: a reply after the timeout is notified like any
  // other.
  EXPECT_EQ(mApp.count(alNtfyRegSt), 3u);
}

TEST_F(AlMgEnv, DisconnectStopsThePendingReplyTimer) {
  ASSERT_EQ(start(), oaRtnSuccess);
  ASSERT_EQ(link(alConnStConnected), oaRtnSuccess);
  ticks(50);
  ASSERT_EQ(link(alConnStDisconnected), oaRtnSuccess);
  // 5 s before the disconnect and 10 s after it make 15 s, well past the point where
  // ReplyTimerReportsIdleAndALateReplyStillCompletes sees its timeouts. No note means the
  // disconnect stopped both timers.
  ticks(100);
  EXPECT_EQ(mApp.count(alNtfyRegSt), 0u);
  // A new connect registers again.
  ASSERT_EQ(link(alConnStConnected), oaRtnSuccess);
  // Two requests from the first connect and two from the second. The disconnect had to return the
  // machines to idle, since a waiting machine refuses a connect.
  EXPECT_EQ(mApp.mPacks.size(), 4u);
}

TEST_F(AlMgEnv, RefusedRegisterRequestLeavesTheMachineIdle) {
  ASSERT_EQ(start(), oaRtnSuccess);
  // The callback now returns this failure before it records anything, so mPacks stays empty until
  // the result is set back.
  mApp.mSendResult = oaRtnFail;
  qtest::LogCapture log;
  EXPECT_EQ(link(alConnStConnected), oaRtnFail);
  // Trace is served first and its send fails as well; the line for Test shows that one library's
  // failure does not keep the next from trying.
  EXPECT_TRUE(log.has("lib(oalLib_Test): send msg fail"));
  EXPECT_EQ(reg(oalLib_Trace)->mProcSt, alRegProcStIdle);
  EXPECT_EQ(reg(oalLib_Trace)->mTimer.mEnabled, uFalse);
  // The next connect sends with the number the refused packs did not use.
  mApp.mSendResult = oaRtnSuccess;
  ASSERT_EQ(link(alConnStConnected), oaRtnSuccess);
  // A sequence number is used up only by a pack the interface accepts, so the receiver sees no gap
  // after a refusal.
  EXPECT_EQ(mApp.mPacks[0].mHeader.mSeqId.mFsn, 1u);
}

// A trace request as the agent process builds it, for a library module.
std::unique_ptr<OaMsgFmt> traceReq(uint32_t agentId, const char *puId) {
  OalTraceReqInfo req;
  memset(&req, 0, sizeof(req));
  req.mTraceChoice = OalTraceReqChoice_Reg;
  req.u.mRqReg.mJobId = 9;
  snprintf(req.u.mRqReg.mItem.mPuId, sizeof(req.u.mRqReg.mItem.mPuId), "%s", puId);
  std::unique_ptr<OaMsgFmt> m(new OaMsgFmt);
  // The 3 comes back as mReserved in the request reported to the library, where the routing test
  // checks it.
  EXPECT_TRUE(simoam::buildReq(m.get(), agentId, 3, req));
  // Whatever the sender left in the pointer slot means nothing here.
  memset(&m->mBody.mAmReq.mRptFmt.mData, 0xAB, sizeof(m->mBody.mAmReq.mRptFmt.mData));
  return m;
}

std::unique_ptr<OaMsgFmt> testReq(uint32_t agentId) {
  OalTestReqInfo req;
  memset(&req, 0, sizeof(req));
  req.mTestChoice = OalTestChoice_Entity;
  snprintf(req.u.mEntity.mIpAddr, sizeof(req.u.mEntity.mIpAddr), "192.0.2.7");
  std::unique_ptr<OaMsgFmt> m(new OaMsgFmt);
  EXPECT_TRUE(simoam::buildReq(m.get(), agentId, 0, req));
  // The pointer slot is cleared here, where traceReq fills it with junk; together they show that
  // the incoming value does not matter.
  m->mBody.mAmReq.mRptFmt.mData = nullptr;
  return m;
}

TEST_F(AlMgEnv, RequestsReachTheirLibrariesWithTheirDataBehindTheRecord) {
  ASSERT_EQ(start(), oaRtnSuccess);
  // An odd-sized message first, so the requests behind it sit at unaligned offsets.
  std::unique_ptr<OaMsgFmt> resp = agentMsg(oaMsgTypeResponse, oaModIdAlTrc, 5);
  std::unique_ptr<OaMsgFmt> trc = traceReq(501, "sip:alice@example.com");
  std::unique_ptr<OaMsgFmt> tst = testReq(502);
  PackBuilder b;
  b.add(*resp).add(*trc).add(*tst);
  // finish returns a reference to the builder's own buffer, so b has to live as long as pack is
  // used.
  std::vector<unsigned char> &pack = b.finish();
  ASSERT_EQ(recv(pack), oaRtnSuccess);
  // Three messages went in and two are reported: a response is not passed on as a request.
  ASSERT_EQ(mApp.count(alNtfyReqRpt), 2u);
  const Note &n0 = mApp.mNotes[0];
  EXPECT_EQ(n0.mLib, oalLib_Trace);
  EXPECT_EQ(n0.mReq->mReserved, 3u);
  EXPECT_STREQ(n0.mReq->u.mTraceReqInfo.u.mRqReg.mItem.mPuId, "sip:alice@example.com");
  const Note &n1 = mApp.mNotes[1];
  EXPECT_EQ(n1.mLib, oalLib_Test);
  EXPECT_STREQ(n1.mReq->u.mTestReqInfo.u.mEntity.mIpAddr, "192.0.2.7");
  // The pointer slot of each request now holds the address 48 bytes into its message.
  size_t at = 16 + 24 + 5;
  // The first request starts at 16 + 24 + 5 = 45, after the pack header, the response's header and
  // its body. Its slot is at 85 and must hold the address of byte 93, which is 24 bytes of header
  // and 24 of record further on. The slot is unaligned, hence the memcpy.
  for (const OaMsgFmt *m : {trc.get(), tst.get()}) {
    unsigned char *slot = nullptr;
    memcpy(&slot, pack.data() + at + 40, sizeof(slot));
    EXPECT_EQ(slot, pack.data() + at + 48);
    at += 24 + m->mHeader.mBodySize;
  }

  // The answers leave stamped, each in a pack of its own, to the request's agent module.
  OalRes res;
  memset(&res, 0, sizeof(res));
  // The answer carries the identifier taken from the reported request; the agent's own number,
  // 502, is read back from it at the end.
  res.mId = n1.mReq->mId;
  res.mIsLast = uTrue;
  res.u.mTestResInfo.mTestChoice = OalTestChoice_Entity;
  res.u.mTestResInfo.u.mEntity.mIsAnswered = uTrue;
  // The destinations are set to alMsgBdlTypeNone, so even a low-priority answer leaves during this
  // call, without a tick.
  ASSERT_EQ(alMgReport(mMg, oalLib_Test, &res, oalPriLvlLow), oaRtnSuccess);
  ASSERT_EQ(mApp.mPacks.size(), 1u);
  const Msg &out = mApp.mPacks[0].mMsgs[0];
  EXPECT_EQ(out.mHeader.mType, oaMsgTypeResponse);
  EXPECT_EQ(out.mHeader.mSrcId.mBlk.mValue, kMine.mValue);
  EXPECT_EQ(out.mHeader.mSrcId.mMod, oaModIdAlTst);
  EXPECT_EQ(out.mHeader.mDstId.mBlk.mValue, kDm1.mValue);
  EXPECT_EQ(out.mHeader.mDstId.mMod, oaModIdAmTst);
  // The recorded header and body are separate copies, so they are joined again in a zeroed message
  // for readRes.
  OaMsgFmt copy;
  memset(&copy, 0, sizeof(copy));
  memcpy(&copy, &out.mHeader, sizeof(out.mHeader));
  memcpy(copy.mBody.mBuff, out.mBody.data(), out.mBody.size());
  simoam::AmRes got;
  ASSERT_TRUE(simoam::readRes(&copy, &got));
  EXPECT_EQ(got.mId, 502u);
  EXPECT_EQ(got.mIsLast, uTrue);
}

TEST_F(AlMgEnv, BadPacksAreRefusedWhole) {
  ASSERT_EQ(start(), oaRtnSuccess);
  std::unique_ptr<OaMsgFmt> req = testReq(1);
  struct Case {
    const char *name;
    std::vector<unsigned char> pack;
    const char *line;
  };
  // A well-formed pack to start from. The copy with one byte added still announces the old size,
  // so the buffer and the header disagree by one.
  std::vector<unsigned char> one = PackBuilder().add(*req).finish();
  std::vector<unsigned char> longer = one;
  longer.push_back(0);
  Case cases[] = {
      {"15 bytes", std::vector<unsigned char>(15, 0), "invlaid parameter(buffLen:15)"},
      {"count 0", PackBuilder().add(*req).finish(0), "invalid msg count(0)"},
      {"one byte more than announced", longer, "invalid msg size(pack:"},
      {"size short of the buffer", PackBuilder().add(*req).finish(1, 10),
       "invalid msg size(pack:10"},
  };
  for (Case &c : cases) {
    SCOPED_TRACE(c.name);
    qtest::LogCapture log;
    EXPECT_EQ(recv(c.pack), oaRtnInvalidParm);
    EXPECT_TRUE(log.has(c.line)) << log.text();
  }
  EXPECT_EQ(alMgRecvMsg(mMg, const_cast<OaBlkPhy *>(&kDm1), nullptr, 40), oaRtnInvalidParm);
  EXPECT_EQ(alMgRecvMsg(nullptr, const_cast<OaBlkPhy *>(&kDm1), one.data(), 40), oaRtnInvalidParm);
  // Several of these packs hold a complete request, so a count of zero shows that the checks run
  // before the first message is routed.
  EXPECT_EQ(mApp.count(alNtfyReqRpt), 0u);
}

TEST_F(AlMgEnv, TruncatedMessagesEndTheWalkAfterWhatFits) {
  ASSERT_EQ(start(), oaRtnSuccess);
  std::unique_ptr<OaMsgFmt> req = testReq(1);
  std::unique_ptr<OaMsgFmt> huge = agentMsg(oaMsgTypeRequest, oaModIdAlTst, 0);
  // Added to the 24 header bytes in 32 bits, this size wraps to 8 and would seem to fit. The cases
  // copy the header with bytes(), because add() would try to read the whole announced body.
  huge->mHeader.mBodySize = 0xFFFFFFF0u;  // would wrap a sum
  struct Case {
    const char *name;
    std::vector<unsigned char> pack;
    size_t requests;
  } cases[] = {
      {"only a pack header", PackBuilder().finish(1), 0},
      {"two announced, one there", PackBuilder().add(*req).finish(2), 1},
      {"a header cut short", PackBuilder().add(*req).bytes(huge.get(), 20).finish(2), 1},
      {"a huge body size", PackBuilder().add(*req).bytes(huge.get(), 24).finish(2), 1},
  };
  for (Case &c : cases) {
    SCOPED_TRACE(c.name);
    mApp.mNotes.clear();
    qtest::LogCapture log;
    // The announced size matches the buffer here and just the message count or a message's own
    // length is too large. The pack is therefore accepted, and the requests before the break are
    // still delivered.
    EXPECT_EQ(recv(c.pack), oaRtnSuccess);
    EXPECT_EQ(mApp.count(alNtfyReqRpt), c.requests);
    EXPECT_TRUE(log.has("not enougnt msg-len(bufflen:")) << log.text();
  }
}

TEST_F(AlMgEnv, MessagesForNoStartedLibraryAreSkipped) {
  ASSERT_EQ(start(), oaRtnSuccess);
  struct Case {
    OaModId mod;
    const char *text;
  } cases[] = {
      {static_cast<OaModId>(262), "Unknown(262)"},
      {oaModIdAmApp, "oaModIdAmApp"},
      {oaModIdIf, "oaModIdIf"},
      {oaModIdAlRscmt, "oaModIdAlRscmt"},  // a library this process did not start
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    std::unique_ptr<OaMsgFmt> stray = testReq(1);
    // The stray message is a complete request with just its destination module changed, so the
    // module is the sole reason for skipping it.
    stray->mHeader.mDstId.mMod = c.mod;
    std::unique_ptr<OaMsgFmt> good = testReq(2);
    mApp.mNotes.clear();
    qtest::LogCapture log;
    EXPECT_EQ(recv(PackBuilder().add(*stray).add(*good).finish()), oaRtnSuccess);
    EXPECT_TRUE(log.has(std::string("invalid id(mDstId.mMod:") + c.text + ")")) << log.text();
    ASSERT_EQ(mApp.count(alNtfyReqRpt), 1u);  // the walk went on
  }
}

// The body starts with a 24-byte record, and the data length may not exceed what follows it: a
// body of 30 leaves 6, so 7 is refused. For 0xFFFFFFFF a sum with 24 would wrap to 23 and pass, so
// the limit has to come from subtracting.
TEST_F(AlMgEnv, ShortRequestsAreRefusedBeforeThePointerFix) {
  ASSERT_EQ(start(), oaRtnSuccess);
  struct Case {
    const char *name;
    uint32_t bodySize;
    uint32_t rptLen;
    const char *line;
  } cases[] = {
      {"body under the record", 20, 0, "invalid request(mBodySize:20<24)"},
      {"no body", 0, 0, "invalid request(mBodySize:0<24)"},
      {"data past the body", 30, 7, "invalid request(mRptFmt.mLen:7>6)"},
      {"huge data length", 30, 0xFFFFFFFFu, "invalid request(mRptFmt.mLen:4294967295>6)"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<OaMsgFmt> m = agentMsg(oaMsgTypeRequest, oaModIdAlTrc, c.bodySize);
    m->mBody.mAmReq.mRptFmt.mLen = c.rptLen;
    m->mBody.mAmReq.mRptFmt.mData = nullptr;
    std::vector<unsigned char> pack = PackBuilder().add(*m).finish();
    std::vector<unsigned char> before = pack;
    mApp.mNotes.clear();
    qtest::LogCapture log;
    // The message is given to the dispatcher directly, 16 bytes in, behind the pack header, so
    // that its return code can be checked. With no body the buffer ends right after the message
    // header, so the size must be tested before the record is read.
    EXPECT_EQ(mMg->mDsbMnt->mDsbMsg(const_cast<OaBlkPhy *>(&kDm1),
                                    reinterpret_cast<OaMsgFmt *>(pack.data() + 16)),
              oaRtnInvalidParm);
    EXPECT_TRUE(log.has(c.line)) << log.text();
    EXPECT_EQ(pack, before);  // nothing written
    EXPECT_TRUE(mApp.mNotes.empty());
  }
  // The same for every library.
  for (OalLib lib : {oalLib_Event, oalLib_Msrmt, oalLib_Conf, oalLib_Rscmt, oalLib_Test}) {
    std::unique_ptr<OaMsgFmt> m = agentMsg(oaMsgTypeRequest, oaModIdAlTrc, 8);
    // Most of these libraries are not started, while Test is started and gets a body of 8 bytes,
    // under the 24 needed. The reasons differ, so the check is for failure and not for one code.
    EXPECT_NE(mMg->mDsbMnt->mSendMsg2Lib(lib, const_cast<OaBlkPhy *>(&kDm1), m.get()),
              oaRtnSuccess);
  }
  // The request itself is complete, which leaves the library number 6 as the thing refused.
  EXPECT_EQ(mMg->mDsbMnt->mSendMsg2Lib(static_cast<OalLib>(6), const_cast<OaBlkPhy *>(&kDm1),
                                       testReq(1).get()),
            oaRtnInvalidParm);
}

TEST_F(AlMgEnv, RegistrationTrafficWithoutACodeIsRefused) {
  ASSERT_EQ(start(), oaRtnSuccess);
  ASSERT_EQ(link(alConnStConnected), oaRtnSuccess);
  // agentMsg still writes code 0 into the buffer, and 0 would read as a successful registration.
  // The announced body size of 0 is what must stop the machine from looking at it.
  std::unique_ptr<OaMsgFmt> m = agentMsg(oaMsgTypeAlRegister, oaModIdAlTrc, 0);
  qtest::LogCapture log;
  EXPECT_EQ(reg(oalLib_Trace)->mRecvMsg(m.get()), oaRtnInvalidParm);
  EXPECT_TRUE(log.has("lib(oalLib_Trace): invalid mBodySize(0)"));
  EXPECT_EQ(reg(oalLib_Trace)->mProcSt, alRegProcStReqReg);
}

TEST_F(AlMgEnv, TermSendsNothingAndEndsTheLibraries) {
  ASSERT_EQ(start(), oaRtnSuccess);
  ASSERT_EQ(link(alConnStConnected), oaRtnSuccess);
  // Drops the two register requests of the connect, so that anything found later was sent by the
  // termination or after it.
  mApp.mPacks.clear();
  EXPECT_EQ(alMgTerm(mMg), oaRtnSuccess);
  // Keeps TearDown from terminating the same manager again.
  mMg = nullptr;
  ticks(120);  // no reply timer outlives its machine
  EXPECT_TRUE(mApp.mPacks.empty());
  EXPECT_EQ(mApp.count(alNtfyRegSt), 0u);
}

}  // namespace
}  // namespace almgtest

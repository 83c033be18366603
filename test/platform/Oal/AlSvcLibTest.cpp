// The service libraries through their flat entry points, with requests built as the agent
// process builds them and a recording callback in the dispatcher's place: ids and their
// reuse, responses and their addresses, refusals that take no slot and send nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "base/Bk/BkWorld.h"
#include "platform/Oal/AlCfgMain.h"
#include "platform/Oal/AlRscMain.h"
#include "platform/Oal/AlTrcMain.h"
#include "platform/Oal/AlTstMain.h"
#include "sim/oamagent/SimOamAgent.h"
#include "support/LogCapture.h"

namespace {

// Made on the first call and shared by the tests after it; nothing here ends it. The signal
// handler is switched off in the options before the start, so that the world does not install its
// own in the test program.
BkWorld *world() {
  static BkWorld *w = [] {
    BkWorldOpt opt;
    bkWorldOptSetDefault(bkWorld_Select, &opt);
    opt.mIsUseSignalHandler = uFalse;
    char name[] = "OalTest";
    char *argv[] = {name, nullptr};
    BkWorld *made = nullptr;
    bkWorldInit(bkWorld_Select, 1, argv, opt, &made);
    return made;
  }();
  return w;
}

// What the callback was given: the request reported, or a copy of the message to send.
struct Note {
  OalLib mLib;
  AlNtfy mNtfy;
  // With shared pointers a copied Note shares its record with the original, and a reference to the
  // record itself holds even when the vector grows and moves its Notes. A request leaves mMsg null
  // and a message to send leaves mReq null.
  std::shared_ptr<OalReq> mReq;
  std::shared_ptr<OaMsgFmt> mMsg;
  // Taken from the call only for a message to send; otherwise it keeps the starting value
  // oalPriLvlHigh.
  OalPriLvl mPriLvl;
};

// The libraries get sCb with the recorder as user pointer. mResult is what the library is told, so
// a test can play a failing dispatcher; the call is recorded all the same.
struct AlSvcLibTestRecorder {
  std::vector<Note> mNotes;
  OaRtn mResult = oaRtnSuccess;

  static OaRtn sCb(OalLib lib, AlNtfy ntfy, AlNtfyParm *parm, void *userPtr) {
    AlSvcLibTestRecorder *self = static_cast<AlSvcLibTestRecorder *>(userPtr);
    Note n{lib, ntfy, nullptr, nullptr, oalPriLvlHigh};
    if (ntfy == alNtfyReqRpt) {
      n.mReq = std::make_shared<OalReq>();
      // Copied before returning, because the library may use its storage again for the next call.
      // The copy is flat: an address inside the record still leads to the original bytes.
      memcpy(n.mReq.get(), parm->mReqRpt, sizeof(OalReq));
    } else if (ntfy == alNtfySndMgMsg) {
      n.mMsg = std::make_shared<OaMsgFmt>();
      memcpy(n.mMsg.get(), parm->mSndMgMsg.mMsg, sizeof(OaMsgFmt));
      n.mPriLvl = parm->mSndMgMsg.mPriLvl;
    }
    self->mNotes.push_back(n);
    return self->mResult;
  }

  size_t count(AlNtfy ntfy) const {
    size_t n = 0;
    for (const Note &x : mNotes) n += (x.mNtfy == ntfy);
    return n;
  }
  // Needs at least one note, and the reference may go stale as soon as another call is recorded.
  const Note &last() const { return mNotes.back(); }
};

// The dispatcher points the request's data at the bytes behind its record.
void pointReq(OaMsgFmt *msg) { msg->mBody.mAmReq.mRptFmt.mData = msg->mBody.mBuff + 24; }

// The object is filled with zero bytes after it is made, so T has to be a plain struct without
// constructors or virtual functions of its own.
template <class T>
std::unique_ptr<T> alSvcLibTestCleared() {
  std::unique_ptr<T> p(new T);
  memset(p.get(), 0, sizeof(T));
  return p;
}

// The sender passed to the libraries. The tests check that a null address is refused, not what
// becomes of this value.
OaBlkPhy gDm = {0x01020304};

// ---- the test library, as the fixture for the shared pattern

class AlTstFixture : public testing::Test {
 protected:
  void SetUp() override {
    // The library builds its answers in this message, so it must outlive mLib. As a member it is
    // destroyed after TearDown has ended the library.
    mComMsg.reset(new OaMsgFmt);
    memset(mComMsg.get(), 0, sizeof(OaMsgFmt));
    ASSERT_EQ(alTstInit(world(), AlSvcLibTestRecorder::sCb, &mRec, mComMsg.get(), &mLib),
              oaRtnSuccess);
  }
  void TearDown() override { EXPECT_EQ(alTstTerm(mLib), oaRtnSuccess); }

  // A call test from the agent with its request id; the library's id comes back.
  OaRtn request(uint32_t agentId, uint32_t reserved = 0) {
    OalTestReqInfo req;
    memset(&req, 0, sizeof(req));
    req.mTestChoice = OalTestChoice_Call;
    strcpy(req.u.mCall.mCalledDialNum, "01012345678");
    OaMsgFmt msg;
    // EXPECT_TRUE rather than ASSERT_TRUE, which returns without a value and so does not compile
    // in a function that returns a code.
    EXPECT_TRUE(simoam::buildReq(&msg, agentId, reserved, req));
    // Has to come after buildReq: mData must lead to the bytes behind the 24-byte record in this
    // very message.
    pointReq(&msg);
    return alTstRecvMsg(mLib, &gDm, &msg);
  }
  // Valid only while the last note is a request; the note of a sent answer has no mReq.
  uint32_t lastId() const { return mRec.last().mReq->mId; }

  OaRtn report(uint32_t id, Boolean isLast, uint32_t reserved = 0) {
    OalRes res;
    memset(&res, 0, sizeof(res));
    // This is the library's id, as lastId() gives it, not the agent's.
    res.mId = id;
    res.mReserved = reserved;
    res.mIsLast = isLast;
    res.u.mTestResInfo.mTestChoice = OalTestChoice_Call;
    res.u.mTestResInfo.u.mCall.mCallState = OalCallState_Answer;
    res.u.mTestResInfo.u.mCall.mCallFailReason = OalCallFailReason_Reason_None;
    return alTstReport(mLib, &res, oalPriLvlLow);
  }

  std::unique_ptr<OaMsgFmt> mComMsg;
  AlSvcLibTestRecorder mRec;
  AlTst *mLib = nullptr;
};

TEST_F(AlTstFixture, RequestReachesTheApplication) {
  ASSERT_EQ(request(777, 55), oaRtnSuccess);
  ASSERT_EQ(mRec.mNotes.size(), 1u);
  const Note &n = mRec.last();
  EXPECT_EQ(n.mLib, oalLib_Test);
  EXPECT_EQ(n.mNtfy, alNtfyReqRpt);
  // The application sees the library's own id, which starts at 0. The agent's 777 is kept in the
  // slot until an answer needs it.
  EXPECT_EQ(n.mReq->mId, 0u);
  EXPECT_EQ(n.mReq->mReserved, 55u);
  EXPECT_EQ(n.mReq->u.mTestReqInfo.mTestChoice, OalTestChoice_Call);
  EXPECT_STREQ(n.mReq->u.mTestReqInfo.u.mCall.mCalledDialNum, "01012345678");
  EXPECT_EQ(mLib->mGetId(0)->mReqId, 777u);

  // The callback's result is the call's.
  mRec.mResult = oaRtnFail;
  EXPECT_EQ(request(778), oaRtnFail);
}

TEST_F(AlTstFixture, IdsGrowByFiveAndReuseTheLowest) {
  // 21 open requests are one more than four steps of five can hold, so the list has to grow to 25.
  // Nothing is answered meanwhile, hence the ids run from 0 to 20.
  for (uint32_t i = 0; i < 21; i++) {
    ASSERT_EQ(request(1000 + i), oaRtnSuccess);
    EXPECT_EQ(lastId(), i);
  }
  EXPECT_EQ(mLib->mIdList->mMaxEleNum, 25u);
  // Slot 3 answered last: the next request takes it.
  ASSERT_EQ(report(3, uTrue), oaRtnSuccess);
  ASSERT_EQ(request(2000), oaRtnSuccess);
  EXPECT_EQ(lastId(), 3u);
  EXPECT_EQ(mLib->mGetId(3)->mReqId, 2000u);
  ASSERT_EQ(request(2001), oaRtnSuccess);
  // With the gap at 3 filled, the next lowest free id is the one after 20.
  EXPECT_EQ(lastId(), 21u);
}

TEST_F(AlTstFixture, ResponseCarriesModulesIdsAndSize) {
  ASSERT_EQ(request(4242, 1), oaRtnSuccess);
  // A stale address left in the shared message does not travel.
  memset(&mComMsg->mBody.mAmRes, 0xAB, sizeof(OaMsgBdAmRes));
  ASSERT_EQ(report(0, uFalse, 9), oaRtnSuccess);
  const Note &n = mRec.last();
  ASSERT_EQ(n.mNtfy, alNtfySndMgMsg);
  EXPECT_EQ(n.mLib, oalLib_Test);
  EXPECT_EQ(n.mPriLvl, oalPriLvlLow);
  EXPECT_EQ(n.mMsg->mHeader.mDstId.mMod, oaModIdAmTst);
  EXPECT_EQ(n.mMsg->mHeader.mSrcId.mMod, oaModIdAlTst);
  // 32 bytes for the response record and 16 for the encoded result: the body size covers what was
  // used, not the whole buffer.
  EXPECT_EQ(n.mMsg->mHeader.mBodySize, 32u + 16u);
  // The address would mean nothing in the agent's process, so it is cleared before the message
  // leaves.
  EXPECT_EQ(n.mMsg->mBody.mAmRes.mRptFmt.mData, nullptr);
  simoam::AmRes am;
  ASSERT_TRUE(simoam::readRes(n.mMsg.get(), &am));
  EXPECT_EQ(am.mId, 4242u);
  EXPECT_EQ(am.mReserved, 9u);  // the application's, not the request's
  EXPECT_EQ(am.mIsLast, uFalse);
  OalTestResInfo res;
  ASSERT_TRUE(simoam::readResult(am.mData, am.mLen, &res));
  EXPECT_EQ(res.u.mCall.mCallState, OalCallState_Answer);
}

TEST_F(AlTstFixture, LastAnswerFreesItsIdAndAFurtherOneIsRefused) {
  ASSERT_EQ(request(5), oaRtnSuccess);
  ASSERT_EQ(report(0, uFalse), oaRtnSuccess);
  ASSERT_NE(mLib->mGetId(0), nullptr);
  ASSERT_EQ(report(0, uTrue), oaRtnSuccess);
  EXPECT_EQ(mRec.count(alNtfySndMgMsg), 2u);
  simoam::AmRes am;
  ASSERT_TRUE(simoam::readRes(mRec.last().mMsg.get(), &am));
  EXPECT_EQ(am.mId, 5u);
  EXPECT_EQ(am.mIsLast, uTrue);
  {
    qtest::LogCapture log;
    // The id is refused before anything is sent, so the count of messages below stays at 2.
    EXPECT_EQ(report(0, uTrue), oaRtnInvalidParm);
    EXPECT_TRUE(log.has("invalid id(0)"));
  }
  EXPECT_EQ(mRec.count(alNtfySndMgMsg), 2u);
}

TEST_F(AlTstFixture, LastAnswerFreesItsIdEvenWhenTheSendFails) {
  ASSERT_EQ(request(5), oaRtnSuccess);
  // Set only after the request, whose own result would otherwise be the failure.
  mRec.mResult = oaRtnFail;
  EXPECT_EQ(report(0, uTrue), oaRtnFail);
  // The slot is given up although the caller sees oaRtnFail, so this last answer cannot be
  // reported a second time under the same id.
  EXPECT_EQ(mLib->mIdList->mHoldNum, 0u);
}

TEST_F(AlTstFixture, AnswerForAnUnknownIdIsRefused) {
  qtest::LogCapture log;
  // No request was made in this test, so neither number belongs to an open slot.
  EXPECT_EQ(report(30, uTrue), oaRtnInvalidParm);
  EXPECT_EQ(report(2, uTrue), oaRtnInvalidParm);
  EXPECT_TRUE(log.has("invalid id(30)"));
  EXPECT_TRUE(log.has("invalid id(2)"));
  EXPECT_EQ(mRec.mNotes.size(), 0u);
}

// One message is damaged and put right again step by step, so that a call fails for one reason at
// a time. The body size is not put back, since the writer further down builds the message anew.
TEST_F(AlTstFixture, BadRequestsTakeNoSlot) {
  OalTestReqInfo req;
  memset(&req, 0, sizeof(req));
  OaMsgFmt msg;
  ASSERT_TRUE(simoam::buildReq(&msg, 1, 0, req));
  pointReq(&msg);
  qtest::LogCapture log;
  // Another type.
  msg.mHeader.mType = oaMsgTypeResponse;
  EXPECT_EQ(alTstRecvMsg(mLib, &gDm, &msg), oaRtnInvalidParm);
  msg.mHeader.mType = oaMsgTypeRequest;
  // Encoded data said to reach past the body.
  msg.mBody.mAmReq.mRptFmt.mLen += 1;
  EXPECT_EQ(alTstRecvMsg(mLib, &gDm, &msg), oaRtnInvalidParm);
  msg.mBody.mAmReq.mRptFmt.mLen -= 1;
  // 20 bytes cannot even hold the 24-byte request record that stands in front of the data.
  msg.mHeader.mBodySize = 20;
  EXPECT_EQ(alTstRecvMsg(mLib, &gDm, &msg), oaRtnInvalidParm);
  // An image longer than the record.
  simoam::ReqWriter w(&msg, oaModIdAlTst, 1, 0);
  unsigned char big[233] = {};
  w.raw(big, sizeof(big));
  ASSERT_TRUE(w.finish());
  pointReq(&msg);
  // The code differs from the earlier ones because the message itself is well formed: it passes
  // those checks and fails in the decoder.
  EXPECT_EQ(alTstRecvMsg(mLib, &gDm, &msg), oaRtnNotEnoughtMemory);
  // Null arguments.
  EXPECT_EQ(alTstRecvMsg(nullptr, &gDm, &msg), oaRtnInvalidParm);
  EXPECT_EQ(alTstRecvMsg(mLib, nullptr, &msg), oaRtnInvalidParm);
  EXPECT_EQ(alTstRecvMsg(mLib, &gDm, nullptr), oaRtnInvalidParm);
  EXPECT_EQ(alTstReport(mLib, nullptr, oalPriLvlLow), oaRtnInvalidParm);
  EXPECT_EQ(alTstReport(nullptr, nullptr, oalPriLvlLow), oaRtnInvalidParm);
  EXPECT_TRUE(log.has("invalid msgtype(oaMsgTypeResponse)"));
  EXPECT_TRUE(log.has("decode fail(oaRtnNotEnoughtMemory)"));
  EXPECT_TRUE(log.has("invalid parameter(pEntity=null)"));
  EXPECT_TRUE(log.has("invalid parameter(pDmId=null)"));
  EXPECT_TRUE(log.has("invalid parameter(pMsg=null)"));
  EXPECT_TRUE(log.has("invalid parameter(pResInfo=null)"));
  EXPECT_EQ(mRec.mNotes.size(), 0u);
  // A slot left behind by a refused request would stay taken, as the application never learns an
  // id to answer.
  EXPECT_EQ(mLib->mIdList->mHoldNum, 0u);
}

// ---- construction, the same in every library

TEST(AlSvcInit, MissingArgumentsGiveNoLibrary) {
  // Three libraries are each started with a different argument missing: the callback, the world,
  // the shared message. The reason, oaRtnInvalidParm, shows in the log alone, while the caller
  // gets oaRtnAllocErr.
  OaMsgFmt *msg = new OaMsgFmt;
  AlSvcLibTestRecorder rec;
  AlCfg *cfg = nullptr;
  AlTrc *trc = nullptr;
  AlRsc *rsc = nullptr;
  qtest::LogCapture log;
  EXPECT_EQ(alCfgInit(world(), nullptr, &rec, msg, &cfg), oaRtnAllocErr);
  EXPECT_EQ(alTrcInit(nullptr, AlSvcLibTestRecorder::sCb, &rec, msg, &trc), oaRtnAllocErr);
  EXPECT_EQ(alRscInit(world(), AlSvcLibTestRecorder::sCb, &rec, nullptr, &rsc), oaRtnAllocErr);
  EXPECT_EQ(alCfgTerm(nullptr), oaRtnInvalidParm);
  EXPECT_EQ(cfg, nullptr);
  EXPECT_EQ(trc, nullptr);
  EXPECT_EQ(rsc, nullptr);
  EXPECT_TRUE(log.has("invalid parameter(ntfyCb=null)"));
  EXPECT_TRUE(log.has("create AlCfg fail(oaRtnInvalidParm)"));
  EXPECT_TRUE(log.has("invalid parameter(pBk=null)"));
  EXPECT_TRUE(log.has("create AlTrc fail(oaRtnInvalidParm)"));
  EXPECT_TRUE(log.has("invalid parameter(pComMsg=null)"));
  EXPECT_TRUE(log.has("create AlRsc fail(oaRtnInvalidParm)"));
  delete msg;
}

// ---- what each library does differently

TEST(AlTrc, ProtocolRecordsNeedNoRequest) {
  std::unique_ptr<OaMsgFmt> com(new OaMsgFmt);
  AlSvcLibTestRecorder rec;
  AlTrc *lib = nullptr;
  ASSERT_EQ(alTrcInit(world(), AlSvcLibTestRecorder::sCb, &rec, com.get(), &lib), oaRtnSuccess);

  auto req = alSvcLibTestCleared<OalTraceReqInfo>();
  req->mTraceChoice = OalTraceReqChoice_Reg;
  req->u.mRqReg.mJobId = 17;
  strcpy(req->u.mRqReg.mItem.mPuId, "sip:alice@example.com");
  OaMsgFmt msg;
  ASSERT_TRUE(simoam::buildReq(&msg, 300, 0, *req));
  pointReq(&msg);
  // This registration takes slot 0 for the agent's request 300 and stays open while the traced
  // message below goes out.
  ASSERT_EQ(alTrcRecvMsg(lib, &gDm, &msg), oaRtnSuccess);
  EXPECT_EQ(rec.last().mLib, oalLib_Trace);
  EXPECT_STREQ(rec.last().mReq->u.mTraceReqInfo.u.mRqReg.mItem.mPuId, "sip:alice@example.com");

  // A traced message, unasked and marked last, with an id no request holds: sent with id 0,
  // and slot 0 stays taken.
  auto res = alSvcLibTestCleared<OalRes>();
  char detail[] = "REGISTER sip:example.com SIP/2.0";
  res->mId = 12;
  res->mIsLast = uTrue;
  res->u.mTraceResInfo.mTraceChoice = OalTraceResChoice_Protocol;
  res->u.mTraceResInfo.u.mProtocol.mProtocolType = OAL_TRACE_PROTO_SIP;
  // The result carries the address, so detail has to live until alTrcReport returns. The length
  // given leaves out the closing NUL.
  res->u.mTraceResInfo.u.mProtocol.mMsgDetail = detail;
  res->u.mTraceResInfo.u.mProtocol.mMsgDetailLen = static_cast<uint32_t>(strlen(detail));
  ASSERT_EQ(alTrcReport(lib, res.get(), oalPriLvlHigh), oaRtnSuccess);
  simoam::AmRes am;
  ASSERT_TRUE(simoam::readRes(rec.last().mMsg.get(), &am));
  EXPECT_EQ(am.mHeader.mDstId.mMod, oaModIdAmTrc);
  EXPECT_EQ(am.mHeader.mSrcId.mMod, oaModIdAlTrc);
  EXPECT_EQ(am.mId, 0u);
  // The 884 bytes are what a result without text takes. The text adds 4 bytes, its 32 characters
  // and the NUL, which makes 921.
  EXPECT_EQ(am.mLen, 884u + 4 + strlen(detail) + 1);
  auto got = alSvcLibTestCleared<OalTraceResInfo>();
  ASSERT_TRUE(simoam::readResult(am.mData, am.mLen, got.get()));
  EXPECT_STREQ(got->u.mProtocol.mMsgDetail, detail);
  EXPECT_NE(lib->mGetId(0), nullptr);

  // The job's own answer frees it.
  memset(res.get(), 0, sizeof(OalRes));
  // The cleared record has mId 0, the slot of the registration, so this answer goes out under 300
  // and, being the last, frees the slot.
  res->mIsLast = uTrue;
  res->u.mTraceResInfo.mTraceChoice = OalTraceResChoice_Reg;
  res->u.mTraceResInfo.u.mRes.mJobId = 17;
  res->u.mTraceResInfo.u.mRes.mResult = uTrue;
  ASSERT_EQ(alTrcReport(lib, res.get(), oalPriLvlHigh), oaRtnSuccess);
  ASSERT_TRUE(simoam::readRes(rec.last().mMsg.get(), &am));
  EXPECT_EQ(am.mId, 300u);
  // No text follows this kind of answer, so the body is 32 + 884 = 916 bytes.
  EXPECT_EQ(am.mHeader.mBodySize, 32u + 884u);
  EXPECT_EQ(lib->mIdList->mHoldNum, 0u);

  qtest::LogCapture log;
  // Called on the object itself and not through alTrcReport, so it is the null check inside
  // mReport that answers, with oaRtnFail.
  EXPECT_EQ(lib->mReport(nullptr, oalPriLvlHigh), oaRtnFail);
  EXPECT_TRUE(log.has("pResInfo is null"));
  EXPECT_EQ(alTrcTerm(lib), oaRtnSuccess);
}

// The test follows one slot through its life: taken by the first request, untouched by a refused
// one, kept through a failed encoding and freed by the good result. The steps build on one
// another, so their order matters.
TEST(AlCfg, ConfigurationRequestAndResult) {
  std::unique_ptr<OaMsgFmt> com(new OaMsgFmt);
  AlSvcLibTestRecorder rec;
  AlCfg *lib = nullptr;
  ASSERT_EQ(alCfgInit(world(), AlSvcLibTestRecorder::sCb, &rec, com.get(), &lib), oaRtnSuccess);

  auto req = alSvcLibTestCleared<OalConfReqInfo>();
  req->mCmdNum = 1201;
  req->mSrcFlag = oalConfSrcFlagTextCLI;
  req->mParaList.mNum = 2;
  strcpy(req->mParaList.mPara[0].mName, "TIMER_T1");
  strcpy(req->mParaList.mPara[0].mVal, "500");
  strcpy(req->mParaList.mPara[1].mName, "TIMER_T2");
  strcpy(req->mParaList.mPara[1].mVal, "4000");
  std::unique_ptr<OaMsgFmt> msg(new OaMsgFmt);
  ASSERT_TRUE(simoam::buildReq(msg.get(), 88, 3, *req));
  pointReq(msg.get());
  ASSERT_EQ(alCfgRecvMsg(lib, &gDm, msg.get()), oaRtnSuccess);
  const OalReq &got = *rec.last().mReq;
  EXPECT_EQ(rec.last().mLib, oalLib_Conf);
  EXPECT_EQ(got.u.mConfReqInfo.mCmdNum, 1201u);
  EXPECT_STREQ(got.u.mConfReqInfo.mParaList.mPara[1].mVal, "4000");

  // 97 parameters: no notification, no slot.
  simoam::ReqWriter w(msg.get(), oaModIdAlCfg, 89, 0);
  // Wire order: command number, source flag, number of parameters, then pairs of name and value.
  // The 97 pairs are really written, so it is the count that is refused and not a message cut
  // short.
  w.num(1);
  w.num(0);
  w.num(97);
  for (int i = 0; i < 97; i++) {
    w.text("n");
    w.text("v");
  }
  ASSERT_TRUE(w.finish());
  pointReq(msg.get());
  EXPECT_EQ(alCfgRecvMsg(lib, &gDm, msg.get()), oaRtnFail);
  EXPECT_EQ(rec.count(alNtfyReqRpt), 1u);
  EXPECT_EQ(lib->mIdList->mHoldNum, 1u);

  // A result whose encoding fails sends nothing and keeps the slot.
  auto res = alSvcLibTestCleared<OalRes>();
  res->mIsLast = uTrue;
  // 7 is no parameter type the encoder accepts, so the report stops before anything is sent.
  res->u.mConfResInfo.mParaType = static_cast<OalParaType>(7);
  EXPECT_EQ(alCfgReport(lib, res.get(), oalPriLvlMiddle), oaRtnFail);
  EXPECT_EQ(rec.count(alNtfySndMgMsg), 0u);
  // A failed send gives the slot up, but a failed encoding leaves it open, so the same record can
  // be corrected and reported again, as happens next.
  EXPECT_EQ(lib->mIdList->mHoldNum, 1u);

  res->u.mConfResInfo.mParaType = oalParaType_ParaList;
  res->u.mConfResInfo.mResult = uTrue;
  res->u.mConfResInfo.mParaList.mNum = 1;
  strcpy(res->u.mConfResInfo.mParaList.mPara[0].mName, "TIMER_T1");
  strcpy(res->u.mConfResInfo.mParaList.mPara[0].mVal, "500");
  ASSERT_EQ(alCfgReport(lib, res.get(), oalPriLvlMiddle), oaRtnSuccess);
  simoam::AmRes am;
  ASSERT_TRUE(simoam::readRes(rec.last().mMsg.get(), &am));
  EXPECT_EQ(am.mHeader.mDstId.mMod, oaModIdAmCfg);
  EXPECT_EQ(am.mHeader.mSrcId.mMod, oaModIdAlCfg);
  // Slot 0 still leads to the first request; the refused 89 left nothing behind.
  EXPECT_EQ(am.mId, 88u);
  auto out = alSvcLibTestCleared<OalConfResInfo>();
  ASSERT_TRUE(simoam::readResult(am.mData, am.mLen, out.get()));
  EXPECT_STREQ(out->mParaList.mPara[0].mVal, "500");
  // 32 bytes of record, 40 of fixed fields, then name and value, each with 4 bytes in front and a
  // NUL behind: 13 for TIMER_T1 and 8 for 500. The sum is 93.
  EXPECT_EQ(am.mHeader.mBodySize, 32u + 5 * 8 + (4 + 9) + (4 + 4));
  EXPECT_EQ(lib->mIdList->mHoldNum, 0u);
  EXPECT_EQ(alCfgTerm(lib), oaRtnSuccess);
}

TEST(AlRsc, ResourceRequestAndResult) {
  std::unique_ptr<OaMsgFmt> com(new OaMsgFmt);
  AlSvcLibTestRecorder rec;
  AlRsc *lib = nullptr;
  ASSERT_EQ(alRscInit(world(), AlSvcLibTestRecorder::sCb, &rec, com.get(), &lib), oaRtnSuccess);
  auto req = alSvcLibTestCleared<OalRscmtReqInfo>();
  req->mKeyList.mNum = 2;
  req->mKeyList.mKey[0] = 7;
  req->mKeyList.mKey[1] = 8;
  strcpy(req->mStime, "201612141850");
  OaMsgFmt msg;
  ASSERT_TRUE(simoam::buildReq(&msg, 61, 0, *req));
  pointReq(&msg);
  ASSERT_EQ(alRscRecvMsg(lib, &gDm, &msg), oaRtnSuccess);
  EXPECT_EQ(rec.last().mLib, oalLib_Rscmt);
  EXPECT_EQ(rec.last().mReq->u.mRscmtReqInfo.mKeyList.mKey[1], 8u);
  EXPECT_STREQ(rec.last().mReq->u.mRscmtReqInfo.mStime, "201612141850");

  auto res = alSvcLibTestCleared<OalRes>();
  // The result holds only the address and the length, so load has to live until alRscReport
  // returns.
  char load[] = "42";
  res->mIsLast = uTrue;
  res->u.mRscmtResInfo.mNum = 1;
  res->u.mRscmtResInfo.mData[0].mLen = 2;
  res->u.mRscmtResInfo.mData[0].mData = load;
  ASSERT_EQ(alRscReport(lib, res.get(), oalPriLvlLow), oaRtnSuccess);
  simoam::AmRes am;
  ASSERT_TRUE(simoam::readRes(rec.last().mMsg.get(), &am));
  EXPECT_EQ(am.mHeader.mDstId.mMod, oaModIdAmRscmt);
  EXPECT_EQ(am.mHeader.mSrcId.mMod, oaModIdAlRscmt);
  // res was cleared, so its mId of 0 names the slot taken by the request above, and that slot
  // gives back 61.
  EXPECT_EQ(am.mId, 61u);
  auto out = alSvcLibTestCleared<OalRscmtResInfo>();
  ASSERT_TRUE(simoam::readResult(am.mData, am.mLen, out.get()));
  // The length sent was 2, without the NUL, yet the decoded bytes can be read as a C string.
  EXPECT_STREQ(out->mData[0].mData, "42");
  EXPECT_EQ(alRscTerm(lib), oaRtnSuccess);
}

}  // namespace

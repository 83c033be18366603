// The agent's small helpers: texts of its enumerations, libraries and modules, value sizes,
// and the records of received packs, requests and answers in the library log.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/Oal/AlUtil.h"
#include "support/LogCapture.h"
#include "support/LogFixture.h"

namespace alutiltest {
namespace {

// The text, mapping and size helpers are called directly with known and out-of-range values, while
// the record writers are checked through the file they produce. For those, the LogRec fixture
// opens an OaLog on a file in a temporary directory; a test builds a pack, request or answer in
// memory, has it written and searches the text read back. Lines that go to the program's log
// instead are caught by a LogCapture, which has to exist before the call under test. Checks that a
// text is absent stand ahead of later records that would contain it.
TEST(AlUtilText, EnumeratorsAndUnknownValues) {
  EXPECT_STREQ(oalConfSrc2Str(oalConfSrcFlagGUI), "FlagGUI");
  EXPECT_STREQ(oalLib2Str(oalLib_Trace), "Trace");
  // A value without an enumerator still gives a text with its number, in square brackets here and
  // in round ones from the alUtil helpers, so a caller can print the result without a range check.
  EXPECT_STREQ(oalRtn2Str(static_cast<OalRtn>(7)), "Unknown[7]");
  EXPECT_STREQ(oalNotify2Str(oalNotify_StatusChanged), "StatusChanged");
  EXPECT_STREQ(oalStatus2Str(oalStatus_InService), "InService");
  EXPECT_STREQ(oalTraceChoice2Str(OalTraceReqChoice_Unreg), "Unreg");
  EXPECT_STREQ(alUtilLibType2Str(oalLib_Trace), "oalLib_Trace");
  EXPECT_STREQ(alUtilLibType2Str(oalLib_Max), "Unknown(6)");
  EXPECT_STREQ(alUtilSvcSt2Str(static_cast<AlSvcSt>(5)), "Unknown(5)");
  EXPECT_STREQ(alUtilConnectSt2Str(alConnStConnected), "alConnStConnected");
  EXPECT_STREQ(alUtilRegProcSt2Str(alRegProcStReqUnreg), "alRegProcStReqUnreg");
  EXPECT_STREQ(alUtilRegSt2Str(alRegStRegisterd), "alRegStRegisterd");
  EXPECT_STREQ(alUtilMsgBdlType2Str(alMsgBdlTypeTime), "alMsgBdlTypeTime");
  EXPECT_STREQ(alUtilNtfyType2Str(alNtfySndMgMsg), "alNtfySndMgMsg");
  char name[] = "QALM";
  OalBlkInfo blk = {name, 3};
  EXPECT_STREQ(alUtilBlkInfo2Str(&blk), "blkname:QALM, instid:3");
}

TEST(AlUtilText, LibrariesModulesAndSizes) {
  // Six rows, as many as oalLib_Max, and each is checked in both directions, so the mapping has to
  // stay one to one. A new library needs a row here.
  const std::pair<OalLib, OaModId> table[] = {
      {oalLib_Event, oaModIdAlEvt}, {oalLib_Trace, oaModIdAlTrc},   {oalLib_Test, oaModIdAlTst},
      {oalLib_Conf, oaModIdAlCfg},  {oalLib_Rscmt, oaModIdAlRscmt}, {oalLib_Msrmt, oaModIdAlMsrmt},
  };
  for (const auto &row : table) {
    EXPECT_EQ(alUtilGetModId(row.first), row.second);
    EXPECT_EQ(alUtilGetLibType(row.second), row.first);
  }
  // The bounds double as the "not found" results: a module that belongs to no library, known or
  // not, gives oalLib_Max, and oalLib_Max itself gives oaModIdMax.
  EXPECT_EQ(alUtilGetLibType(oaModIdAmApp), oalLib_Max);
  EXPECT_EQ(alUtilGetLibType(static_cast<OaModId>(262)), oalLib_Max);
  EXPECT_EQ(alUtilGetModId(oalLib_Max), oaModIdMax);
  EXPECT_EQ(alUtilSizeOfDataType(SDT_XUC8), 1);
  EXPECT_EQ(alUtilSizeOfDataType(SDT_XI16), 2);
  EXPECT_EQ(alUtilSizeOfDataType(SDT_XF32), 4);
  EXPECT_EQ(alUtilSizeOfDataType(SDT_XUI64), 8);
  qtest::LogCapture log;
  // The failure result is -1 and not 0, so a caller that adds up sizes has to test it first.
  EXPECT_EQ(alUtilSizeOfDataType(SDT_DATA_TYPE_NOUSE), -1);
  EXPECT_TRUE(log.has("Invalid SDT_DATA_TYPE(0)"));
}

// The library log in a directory of its own.
class LogRec : public testing::Test {
 protected:
  void SetUp() override {
    mDir.reset(new qtest::TempWorkDir());
    mPath = mDir->path() + "/QALM_OAL.log";
    // The name has to be set before the open, which takes no path of its own. Both calls use log
    // 0, the one TearDown closes.
    ASSERT_EQ(mLog.mSetLogFileName(0, mPath.c_str()), uTrue);
    ASSERT_EQ(mLog.mOpenLogFile(0, uTrue), uTrue);
  }
  void TearDown() override {
    // The log is closed while its directory object still exists; resetting mDir first would leave
    // it holding a file in a directory that is going away.
    mLog.mCloseLogFile(0);
    mDir.reset();
  }
  std::string text() { return qtest::readFile(mPath); }
  bool has(const std::string &s) { return text().find(s) != std::string::npos; }

  // A pack of count messages with the given body sizes; size is mMsgSize when not -1.
  static std::vector<unsigned char> pack(uint32_t count, std::vector<uint32_t> bodies,
                                         int64_t size = -1) {
    // Sixteen zero bytes keep the place of the pack header, which is copied in last because the
    // default mMsgSize is known only once the messages are appended.
    std::vector<unsigned char> b(16, 0);
    for (uint32_t body : bodies) {
      OaMsgHeader h{};
      h.mType = oaMsgTypeRequest;
      h.mDstId.mMod = oaModIdAlTrc;
      h.mSrcId.mMod = oaModIdAmTrc;
      h.mBodySize = body;
      // The header goes in as it lies in memory, in host byte order, 24 bytes for each message.
      const unsigned char *raw = reinterpret_cast<const unsigned char *>(&h);
      b.insert(b.end(), raw, raw + sizeof(h));
      b.insert(b.end(), body, 0x5A);
    }
    OaMsgPackHeader ph{};
    ph.mMsgNum = count;
    // The default leaves out the pack header: one message without a body makes 40 bytes and
    // announces 24. An explicit size lets a test announce something else than it sends.
    ph.mMsgSize = size >= 0 ? static_cast<uint32_t>(size) : static_cast<uint32_t>(b.size() - 16);
    ph.mSeqId.mFsn = 4;
    memcpy(b.data(), &ph, sizeof(ph));
    return b;
  }
  OalRtn write(std::vector<unsigned char> p) {
    // The received length is the true size of the buffer, whatever mMsgSize says, so the two can
    // be made to disagree.
    return oalRecvMsgLogWrite(p.data(), static_cast<uint32_t>(p.size()), &mLog);
  }

  std::unique_ptr<qtest::TempWorkDir> mDir;
  std::string mPath;
  OaLog mLog;
};

TEST_F(LogRec, ReceivedPack) {
  ASSERT_EQ(write(pack(1, {0})), oalRtn_Success);
  EXPECT_TRUE(
      has("IN>\npack.mMsgNum:1\npack.mMsgSize:24\npack.mSeqId:fsn(4), bsn(0)\n"
          "msg.mType:oaMsgTypeRequest\n"));
  EXPECT_TRUE(has("mod:oaModIdAmTrc)\nmsg.mDstId(blk:"));
  EXPECT_TRUE(has("msg.mBodySize:0\nmsg.mBody(Dump):Hex Len (0)\n"));

  // Announced 20 bytes of messages, 24 received: nothing written.
  std::string before = text();
  {
    // The capture ends with this block, before the test sets up its next one.
    qtest::LogCapture log;
    EXPECT_EQ(write(pack(1, {0}, 20)), oalRtn_Fail);
    EXPECT_TRUE(log.has("invalid msg size(pack:20!=recv:24)"));
    // The sizes agree here, 24 and 24; the count of zero alone gets the pack refused.
    EXPECT_EQ(write(pack(0, {0})), oalRtn_Fail);
    // One byte short of a pack header, so no field of it may be read.
    EXPECT_EQ(write(std::vector<unsigned char>(15, 0)), oalRtn_Fail);
  }
  EXPECT_EQ(text(), before);
  EXPECT_EQ(oalRecvMsgLogWrite(nullptr, 40, &mLog), oalRtn_NullPointer);

  // Two announced, room for one: one block, the record still written.
  qtest::LogCapture log;
  // The buffer has 16 + 24 + 3 = 43 bytes. After the first message nothing is left where a second
  // 24-byte header should start, so the walk stops there with a log line and the call still
  // succeeds.
  ASSERT_EQ(write(pack(2, {3})), oalRtn_Success);
  EXPECT_TRUE(log.has("not enougnt msg-len(bufflen:0<msgheader:24)"));
  EXPECT_TRUE(has("pack.mMsgNum:2\n"));
  EXPECT_TRUE(has("msg.mBodySize:3\n"));
}

TEST_F(LogRec, AHugeBodySizeEndsTheWalk) {
  std::vector<unsigned char> p = pack(2, {0, 0});
  // Read as a signed 32-bit number this is -16, so a signed step would move the walk backwards
  // instead of past the end. The unsigned value has to be compared with the bytes that remain.
  uint32_t huge = 0xFFFFFFF0u;
  // The offset skips the pack header (16) and the first message, which is a bare header (24), and
  // then goes 20 bytes into the second header.
  memcpy(p.data() + 16 + 24 + 20, &huge, sizeof(huge));  // the second message's size
  ASSERT_EQ(write(p), oalRtn_Success);
  EXPECT_EQ(text().find("msg.mBodySize:-16"), std::string::npos);
}

TEST_F(LogRec, AnOverlongRecordIsCutWithAMarker) {
  // 60 messages of 1,000 bytes: each hex dump is about 2 KB.
  ASSERT_EQ(write(pack(60, std::vector<uint32_t>(60, 1000))), oalRtn_Success);
  std::string t = text();
  // The file holds this single record, so its size bounds the record, and the marker must be the
  // very last text in it.
  EXPECT_LE(t.size(), AL_REC_BUF_LEN + 32);
  EXPECT_EQ(t.substr(t.size() - strlen(AL_REC_CUT_MARK)), AL_REC_CUT_MARK);
}

TEST_F(LogRec, Requests) {
  std::unique_ptr<OalReq> req(new OalReq);
  // Clearing the whole request also sets the list counts in the union to zero, so the writer does
  // not walk over leftovers.
  memset(req.get(), 0, sizeof(OalReq));
  req->mId = 4;
  OalConfReqInfo &c = req->u.mConfReqInfo;
  c.mCmdNum = 2;
  c.mSrcFlag = oalConfSrcFlagCSSI;
  c.mParaList.mNum = 1;
  strcpy(c.mParaList.mPara[0].mName, "TIMER");
  // With no end mark in the field, the writer has to stop at the field's size; the 512 characters
  // expected below are exactly that.
  memset(c.mParaList.mPara[0].mVal, 'v', sizeof(c.mParaList.mPara[0].mVal));  // no NUL
  ASSERT_EQ(oalReqLogWrite(oalLib_Conf, req.get(), &mLog), oalRtn_Success);
  EXPECT_TRUE(
      has("IN>\n- request Id:4\n- cmd num:2\n- src flag:FlagCSSI\n- para num:1\n"
          "- para name :[TIMER]\n- para value:[" +
          std::string(512, 'v') + "]\n"));

  memset(req.get(), 0, sizeof(OalReq));
  // Only the second key is set, so the record must show 0 and then 77: the count decides what is
  // written, not the values.
  req->u.mMsrmtReqInfo.mKeyList.mNum = 2;
  req->u.mMsrmtReqInfo.mKeyList.mKey[1] = 77;
  strcpy(req->u.mMsrmtReqInfo.mStime, "20261214");
  ASSERT_EQ(oalReqLogWrite(oalLib_Msrmt, req.get(), &mLog), oalRtn_Success);
  EXPECT_TRUE(has("- key num:2\n- key data[0]\n- key data[77]\n- stime:20261214\n"));

  qtest::LogCapture log;
  // A library without a request format is no error for the caller: the call succeeds and only a
  // log line tells of it.
  ASSERT_EQ(oalReqLogWrite(oalLib_Trace, req.get(), &mLog), oalRtn_Success);
  EXPECT_TRUE(log.has("no log libType(Trace)"));
  EXPECT_EQ(oalReqLogWrite(oalLib_Trace, nullptr, &mLog), oalRtn_NullPointer);
  EXPECT_EQ(oalReqLogWrite(oalLib_Trace, req.get(), nullptr), oalRtn_NullPointer);
}

TEST_F(LogRec, Answers) {
  std::unique_ptr<OalRes> res(new OalRes);
  memset(res.get(), 0, sizeof(OalRes));
  res->mId = 9;
  char info[] = "disk full";
  OalEventResInfo &e = res->u.mEventResInfo;
  e.mEventId = 1001;
  e.mInfo = info;
  // The length rules over the end mark: "disk full" with length 4 is written as [disk].
  e.mInfoLen = 4;  // only "disk"
  ASSERT_EQ(oalResLogWrite(oalLib_Event, res.get(), &mLog), oalRtn_Success);
  EXPECT_TRUE(has("OUT>\n- event id:  1001\n"));
  EXPECT_TRUE(has("- info:[disk]\n- proc key len:0\n- proc key:[]\n"));
  // The event record leaves out the response id although mId is 9. This has to be checked here,
  // because the trace record below does write one.
  EXPECT_EQ(text().find("- response Id"), std::string::npos);

  memset(res.get(), 0, sizeof(OalRes));
  res->mId = 9;
  res->mIsLast = uTrue;
  OalTraceResProtocol &p = res->u.mTraceResInfo.u.mProtocol;
  res->u.mTraceResInfo.mTraceChoice = OalTraceResChoice_Protocol;
  p.mResult = uTrue;
  p.mJobIdList.mCount = 200;  // beyond the list: only its ten ids
  for (uint32_t i = 0; i < OAL_MAX_TRACE_JOB_NUM; i++) p.mJobIdList.mIds[i] = 100 + i;
  strcpy(p.mItem.mCgDn, "0101234");
  memset(p.mMsgBrief, 'b', sizeof(p.mMsgBrief));  // no NUL
  ASSERT_EQ(oalResLogWrite(oalLib_Trace, res.get(), &mLog), oalRtn_Success);
  std::string t = text();
  EXPECT_NE(t.find("OUT>\n- response Id:9\n- isLast:1\n- trace choice:2\n- jobId:100\n"),
            std::string::npos);
  EXPECT_NE(t.find("- jobId:109\n- protocolType:0\n- cgDn:0101234\n"), std::string::npos);
  EXPECT_EQ(t.find("- jobId:110"), std::string::npos);
  // As with the parameter value, a full field ends at its own size, here 128 characters.
  EXPECT_NE(t.find("- msg brief:" + std::string(128, 'b') + "\n"), std::string::npos);
  EXPECT_NE(t.find("- result:success\n- result msg:\n"), std::string::npos);

  memset(res.get(), 0, sizeof(OalRes));
  char why[] = "no such parameter";
  OalConfResInfo &c = res->u.mConfResInfo;
  c.mResult = uFalse;
  c.mErrorCode = 5;
  c.mErrorInfo = why;
  c.mErrorInfoLen = static_cast<uint32_t>(strlen(why));
  ASSERT_EQ(oalResLogWrite(oalLib_Conf, res.get(), &mLog), oalRtn_Success);
  EXPECT_TRUE(
      has("- result:0\n- errorCode:5\n- errorInfoLen:17\n- errorInfo:no such parameter\n"
          "- para num:0\n"));

  qtest::LogCapture log;
  // The trace choice is set over the union that held the parameter answer. Neither this choice nor
  // the Test library has an answer format, and both calls still succeed with a log line each.
  res->u.mTraceResInfo.mTraceChoice = OalTraceResChoice_JobReq;
  ASSERT_EQ(oalResLogWrite(oalLib_Trace, res.get(), &mLog), oalRtn_Success);
  ASSERT_EQ(oalResLogWrite(oalLib_Test, res.get(), &mLog), oalRtn_Success);
  EXPECT_TRUE(log.has("invalid mTraceChoice(3)"));
  EXPECT_TRUE(log.has("no log libType(Test)"));
}

}  // namespace
}  // namespace alutiltest

// The body codec: request items into records (counts, rooms, damaged input, texts ended
// within their fields) and records into items (item kinds, pointer data, rooms), each side
// checked against the agent process's own builders and readers.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/Oal/AlMsg.h"
#include "sim/oamagent/SimOamAgent.h"
#include "support/LogCapture.h"

namespace {

// Items written by hand: a 4-byte length and the bytes.
class Items {
 public:
  // Writes the length in the machine's byte order, then the bytes with no padding. Returns the
  // object so that items can be chained in the order the decoder reads them.
  Items &raw(const void *p, uint32_t n) {
    const unsigned char *b = static_cast<const unsigned char *>(p);
    unsigned char len[4];
    memcpy(len, &n, 4);
    mBytes.insert(mBytes.end(), len, len + 4);
    mBytes.insert(mBytes.end(), b, b + n);
    return *this;
  }
  // Passing the address of the parameter works because raw() copies the bytes before it returns.
  Items &num(uint32_t v) { return raw(&v, 4); }
  // The NUL counts in the length: "ab" becomes a length of 3 and three bytes, 7 in all.
  Items &text(const std::string &s) { return raw(s.c_str(), static_cast<uint32_t>(s.size() + 1)); }
  // The pointer holds only until the next item is added, since the vector may then move its bytes.
  unsigned char *data() { return mBytes.data(); }
  uint32_t size() const { return static_cast<uint32_t>(mBytes.size()); }
  std::vector<unsigned char> mBytes;
};

// T must be a plain record that may be cleared with memset. Starting from zeros, padding included,
// lets tests compare whole records and see which fields a call left alone.
template <class T>
std::unique_ptr<T> cleared() {
  std::unique_ptr<T> p(new T);
  memset(p.get(), 0, sizeof(T));
  return p;
}

// num is the count written into the request and paras the number of name and value pairs that
// follow it. They are separate so that a test can make them disagree.
Items confReq(uint32_t num, uint32_t paras) {
  Items it;
  it.num(7).num(oalConfSrcFlagGUI).num(num);
  for (uint32_t i = 0; i < paras; i++)
    it.text("name" + std::to_string(i)).text("value" + std::to_string(i));
  return it;
}

TEST(AlMsgDecode, ConfigurationListUpToItsLimit) {
  Items it = confReq(96, 96);
  auto req = cleared<OalConfReqInfo>();
  ASSERT_EQ(alMsgDecode(it.data(), it.size(), req.get()), oaRtnSuccess);
  EXPECT_EQ(req->mCmdNum, 7u);
  EXPECT_EQ(req->mSrcFlag, oalConfSrcFlagGUI);
  ASSERT_EQ(req->mParaList.mNum, 96u);
  EXPECT_STREQ(req->mParaList.mPara[0].mName, "name0");
  // Index 95 is the last slot of the list, so a full request uses it to the end.
  EXPECT_STREQ(req->mParaList.mPara[95].mVal, "value95");

  // 97 fails at the count, with the fields before it stored and no parameter read.
  Items over = confReq(97, 97);
  auto bad = cleared<OalConfReqInfo>();
  qtest::LogCapture log;
  EXPECT_EQ(alMsgDecode(over.data(), over.size(), bad.get()), oaRtnFail);
  EXPECT_TRUE(log.has("mParaList.mNum(97) too big(<96)"));
  EXPECT_EQ(bad->mCmdNum, 7u);
  EXPECT_EQ(bad->mSrcFlag, oalConfSrcFlagGUI);
  EXPECT_EQ(bad->mParaList.mNum, 97u);
  // The record started as zeros, so an empty first name shows that decoding stopped at the count.
  EXPECT_EQ(bad->mParaList.mPara[0].mName[0], '\0');
}

TEST(AlMsgDecode, ItemLongerThanItsFieldFails) {
  struct Case {
    const char *what;
    Items items;
    OaRtn want;
  };
  // Six bytes for a number field of four: the item is refused, not cut to fit.
  unsigned char six[6] = {1, 0, 0, 0, 0, 0};
  // The name field is 32 wide. 31 characters and their NUL fill it exactly, while 32 and a NUL
  // make 33. In the same way 512 characters and a NUL are one too many for a value.
  std::string name31(31, 'n'), name32(32, 'n');
  std::vector<Case> cases = {
      {"6-byte mCmdNum", Items().raw(six, 6).num(0).num(0), oaRtnNotEnoughtMemory},
      {"name of 31 and NUL", Items().num(1).num(0).num(1).text(name31).text("v"), oaRtnSuccess},
      {"name of 32 and NUL", Items().num(1).num(0).num(1).text(name32).text("v"),
       oaRtnNotEnoughtMemory},
      {"value of 512 and NUL", Items().num(1).num(0).num(1).text("n").text(std::string(512, 'v')),
       oaRtnNotEnoughtMemory},
      {"count without its parameters", Items().num(1).num(0).num(2).text("n").text("v"),
       oaRtnNotEnoughtMemory},
  };
  for (Case &c : cases) {
    SCOPED_TRACE(c.what);
    auto req = cleared<OalConfReqInfo>();
    // In the last case the count says 2 but only one pair follows, so the body runs out at the
    // second name. That gives the same code as an item too long for its field.
    EXPECT_EQ(alMsgDecode(c.items.data(), c.items.size(), req.get()), c.want);
  }
}

TEST(AlMsgDecode, ItemPastTheBodyFails) {
  Items it = confReq(1, 1);
  // The last item's length says more than the buffer holds, and a header cut in two.
  for (uint32_t cut : {1u, 3u, 5u}) {
    SCOPED_TRACE(cut);
    auto req = cleared<OalConfReqInfo>();
    // The last item is "value0" with its NUL, 7 bytes. Cuts of 1, 3 and 5 leave 6, 4 and 2 of them
    // under a length that still says 7.
    EXPECT_EQ(alMsgDecode(it.data(), it.size() - cut, req.get()), oaRtnNotEnoughtMemory);
  }
  // Items after the last expected are ignored.
  it.num(99);
  auto req = cleared<OalConfReqInfo>();
  EXPECT_EQ(alMsgDecode(it.data(), it.size(), req.get()), oaRtnSuccess);
}

TEST(AlMsgDecode, BadArguments) {
  Items it = confReq(0, 0);
  auto req = cleared<OalConfReqInfo>();
  qtest::LogCapture log;
  EXPECT_EQ(alMsgDecode(nullptr, it.size(), req.get()), oaRtnInvalidParm);
  // The cast is needed because a bare nullptr does not say which request record is meant.
  EXPECT_EQ(alMsgDecode(it.data(), it.size(), static_cast<OalConfReqInfo *>(nullptr)),
            oaRtnInvalidParm);
  // A size of zero is not caught by the null checks. It is refused when the message manager is set
  // up, which is why its log text differs from the other two.
  EXPECT_EQ(alMsgDecode(it.data(), 0, req.get()), oaRtnInvalidParm);
  EXPECT_TRUE(log.has("invalid parameter(pBuffer=null)"));
  EXPECT_TRUE(log.has("invalid parameter(pReqInfo=null)"));
  EXPECT_TRUE(log.has("gMsgMgr init fail(oaRtnInvalidParm)"));
}

TEST(AlMsgDecode, MeasurementKeysAndStartTime) {
  uint8_t vc = 3;
  Items it;
  // The order is the cluster id as a one-byte item, the key count, the keys, and the start time
  // last.
  it.raw(&vc, 1).num(2).num(11).num(22).text("20261214184000");
  auto req = cleared<OalMsrmtReqInfo>();
  ASSERT_EQ(alMsgDecode(it.data(), it.size(), req.get()), oaRtnSuccess);
  EXPECT_EQ(req->mVclust, 3);
  EXPECT_EQ(req->mKeyList.mNum, 2u);
  EXPECT_EQ(req->mKeyList.mKey[1], 22u);
  EXPECT_STREQ(req->mStime, "20261214184000");

  Items over;
  // One key more than the 20 allowed. The refusal is oaRtnFail, as for the parameter count, and
  // not the code for an item that lacks room.
  over.raw(&vc, 1).num(21);
  for (int i = 0; i < 21; i++) over.num(i);
  over.text("t");
  auto bad = cleared<OalMsrmtReqInfo>();
  qtest::LogCapture log;
  EXPECT_EQ(alMsgDecode(over.data(), over.size(), bad.get()), oaRtnFail);
  EXPECT_TRUE(log.has("mKeyList.mNum(21) too big(<20)"));
  EXPECT_EQ(bad->mKeyList.mKey[0], 0u);

  // A two-byte cluster id does not fit its one byte.
  Items wide;
  wide.raw("ab", 2).num(0).text("t");
  EXPECT_EQ(alMsgDecode(wide.data(), wide.size(), cleared<OalMsrmtReqInfo>().get()),
            oaRtnNotEnoughtMemory);
}

TEST(AlMsgDecode, ResourceRequestAsTheAgentBuildsIt) {
  auto want = cleared<OalRscmtReqInfo>();
  want->mKeyList.mNum = 20;
  for (uint32_t i = 0; i < 20; i++) want->mKeyList.mKey[i] = 100 + i;
  strcpy(want->mStime, "20261214");
  OaMsgFmt msg;
  ASSERT_TRUE(simoam::buildReq(&msg, 1, 2, *want));
  auto got = cleared<OalRscmtReqInfo>();
  // The items start 24 bytes into the body, and mRptFmt.mLen gives their length without those 24
  // bytes.
  ASSERT_EQ(alMsgDecode(msg.mBody.mBuff + 24, msg.mBody.mAmReq.mRptFmt.mLen, got.get()),
            oaRtnSuccess);
  // Comparing the whole record works because both sides started as zeros, so bytes that no item
  // fills are equal too.
  EXPECT_EQ(memcmp(got.get(), want.get(), sizeof(OalRscmtReqInfo)), 0);

  want->mKeyList.mNum = 21;
  Items over;
  // No keys follow the count. A decoder that went on to read them would run out of body and return
  // oaRtnNotEnoughtMemory, so oaRtnFail shows that the count itself was refused.
  over.num(21);
  EXPECT_EQ(alMsgDecode(over.data(), over.size(), cleared<OalRscmtReqInfo>().get()), oaRtnFail);
}

// A start time that fills its field without a NUL is ended within it.
TEST(AlMsgDecode, TextsEndWithinTheirFields) {
  Items it;
  it.num(0).raw(std::string(32, 's').data(), 32);
  auto req = cleared<OalRscmtReqInfo>();
  ASSERT_EQ(alMsgDecode(it.data(), it.size(), req.get()), oaRtnSuccess);
  // The item fits its 32-byte field, so it is accepted, and its last byte gives way to the NUL. 31
  // characters remain.
  EXPECT_EQ(std::string(req->mStime), std::string(31, 's'));

  Items conf;
  conf.num(1)
      .num(0)
      .num(1)
      .raw(std::string(32, 'n').data(), 32)
      .raw(std::string(512, 'v').data(), 512);
  auto c = cleared<OalConfReqInfo>();
  ASSERT_EQ(alMsgDecode(conf.data(), conf.size(), c.get()), oaRtnSuccess);
  // The same happens to both texts of a parameter: 32 bytes become 31 characters and 512 become
  // 511.
  EXPECT_EQ(strlen(c->mParaList.mPara[0].mName), 31u);
  EXPECT_EQ(strlen(c->mParaList.mPara[0].mVal), 511u);
}

TEST(AlMsgDecode, TraceImageTextsEnded) {
  OalTraceReqInfo img;
  // The image is the whole record sent as one item. With 'x' in every byte none of its texts has
  // an end of its own, so each NUL found later was put there by the decoder.
  memset(&img, 'x', sizeof(img));
  // The choice and the job id are set after the fill, which would otherwise overwrite them. The
  // choice decides which texts get ended.
  img.mTraceChoice = OalTraceReqChoice_Reg;
  img.u.mRqReg.mJobId = 42;
  Items it;
  it.raw(&img, sizeof(img));
  auto req = cleared<OalTraceReqInfo>();
  ASSERT_EQ(alMsgDecode(it.data(), it.size(), req.get()), oaRtnSuccess);
  EXPECT_EQ(req->u.mRqReg.mJobId, 42u);
  const OalTraceItem &item = req->u.mRqReg.mItem;
  // Each length is the field's width less one: 32, 46, 46, 128 and 64 bytes wide. A missing NUL
  // would let strlen run on into the next field.
  EXPECT_EQ(strlen(item.mCgDn), 31u);
  EXPECT_EQ(strlen(item.mSrcIP), 45u);
  EXPECT_EQ(strlen(item.mDestIP), 45u);
  EXPECT_EQ(strlen(item.mPuId), 127u);
  EXPECT_EQ(strlen(item.mCdSvc), 63u);

  // Valid input is unchanged; an unregistration carries no text; a short item fills the start.
  OalTraceReqInfo ok;
  memset(&ok, 0, sizeof(ok));
  ok.mTraceChoice = OalTraceReqChoice_Reg;
  strcpy(ok.u.mRqReg.mItem.mPuId, "sip:alice@example.com");
  Items good;
  good.raw(&ok, sizeof(ok));
  auto same = cleared<OalTraceReqInfo>();
  ASSERT_EQ(alMsgDecode(good.data(), good.size(), same.get()), oaRtnSuccess);
  // In this image the last byte of each text was zero already, so ending the texts changes
  // nothing.
  EXPECT_EQ(memcmp(same.get(), &ok, sizeof(ok)), 0);

  OalTraceReqInfo un;
  // The pattern has no zero byte, so a NUL written as if this were a registration would show in
  // the comparison.
  memset(&un, 0x7f, sizeof(un));
  un.mTraceChoice = OalTraceReqChoice_Unreg;
  Items unreg;
  unreg.raw(&un, sizeof(un));
  auto u = cleared<OalTraceReqInfo>();
  ASSERT_EQ(alMsgDecode(unreg.data(), unreg.size(), u.get()), oaRtnSuccess);
  EXPECT_EQ(memcmp(u.get(), &un, sizeof(un)), 0);

  Items shortItem;
  // Only the four bytes of the choice are sent. An image may be shorter than the record but, as
  // the last case shows, not longer.
  shortItem.num(OalTraceReqChoice_Unreg);
  auto s = cleared<OalTraceReqInfo>();
  s->u.mRqUnReg.mJobId = 0;
  ASSERT_EQ(alMsgDecode(shortItem.data(), shortItem.size(), s.get()), oaRtnSuccess);
  EXPECT_EQ(s->mTraceChoice, OalTraceReqChoice_Unreg);

  Items tooLong;
  std::vector<unsigned char> big(549, 0);
  tooLong.raw(big.data(), 549);
  EXPECT_EQ(alMsgDecode(tooLong.data(), tooLong.size(), cleared<OalTraceReqInfo>().get()),
            oaRtnNotEnoughtMemory);
}

TEST(AlMsgDecode, TestImageTextsOfTheChosenVariant) {
  struct Case {
    OalTestChoice choice;
    // Offsets count from the start of the image, so they include the four bytes of the choice.
    std::vector<std::pair<size_t, size_t>> texts;  // offset and width inside the image
  };
  std::vector<Case> cases = {
      {OalTestChoice_Call, {{8, 32}, {40, 32}}},
      {OalTestChoice_CallPath, {{8, 32}, {44, 32}, {76, 32}, {120, 32}, {156, 32}, {188, 32}}},
      {OalTestChoice_Entity, {{4, 46}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.choice);
    unsigned char img[232];
    memset(img, 'd', sizeof(img));
    // Only the choice is replaced, and the rest stays 'd' so that no text has a NUL.
    memcpy(img, &c.choice, 4);
    Items it;
    it.raw(img, sizeof(img));
    auto req = cleared<OalTestReqInfo>();
    ASSERT_EQ(alMsgDecode(it.data(), it.size(), req.get()), oaRtnSuccess);
    unsigned char got[232];
    memcpy(got, req.get(), sizeof(got));
    // Builds the expected image by ending each text in its last byte: the field at offset 8 with
    // width 32 gets its NUL at 39.
    for (auto t : c.texts) img[t.first + t.second - 1] = '\0';
    // All 232 bytes are compared, so a NUL outside the listed texts fails as well, for example in
    // bytes 40 to 43 between the first two texts of a call path.
    EXPECT_EQ(memcmp(got, img, sizeof(img)), 0);
  }
  // The numbers of a call path stay whole.
  OalTestReqInfo path;
  memset(&path, 0, sizeof(path));
  path.mTestChoice = OalTestChoice_CallPath;
  // With all bits set, a NUL written into any byte of these numbers would change them.
  path.u.mCallPath.mOutRte = 0xFFFFFFFF;
  path.u.mCallPath.mInCic = 0xFFFFFFFF;
  OaMsgFmt msg;
  ASSERT_TRUE(simoam::buildReq(&msg, 1, 2, path));
  auto req = cleared<OalTestReqInfo>();
  ASSERT_EQ(alMsgDecode(msg.mBody.mBuff + 24, msg.mBody.mAmReq.mRptFmt.mLen, req.get()),
            oaRtnSuccess);
  EXPECT_EQ(req->u.mCallPath.mOutRte, 0xFFFFFFFFu);
  EXPECT_EQ(req->u.mCallPath.mInCic, 0xFFFFFFFFu);
}

// ---- encoding

TEST(AlMsgEncode, ConfigurationListBytes) {
  auto res = cleared<OalConfResInfo>();
  res->mResult = uFalse;
  res->mErrorCode = 9;
  char err[] = "bad";
  res->mErrorInfo = err;
  // The length leaves out the NUL, but the item carries it: 3 here, and an item of 4 bytes below.
  res->mErrorInfoLen = 3;
  res->mParaType = oalParaType_ParaList;
  res->mParaList.mNum = 1;
  strcpy(res->mParaList.mPara[0].mName, "ab");
  unsigned char buf[128];
  // len works both ways: it goes in as the room of the buffer and comes back as the bytes written.
  uint32_t len = sizeof(buf);
  ASSERT_EQ(alMsgEncode(res.get(), buf, &len), oaRtnSuccess);
  // Numbers are little-endian. mErrorInfoLen comes before the text because it tells a reader
  // whether a text item follows.
  const unsigned char want[] = {
      4, 0, 0, 0, 0,   0,   0,   0,  // mResult
      4, 0, 0, 0, 9,   0,   0,   0,  // mErrorCode
      4, 0, 0, 0, 3,   0,   0,   0,  // mErrorInfoLen
      4, 0, 0, 0, 'b', 'a', 'd', 0,  // mErrorInfo
      4, 0, 0, 0, 0,   0,   0,   0,  // mParaType
      4, 0, 0, 0, 1,   0,   0,   0,  // mNum
      3, 0, 0, 0, 'a', 'b', 0,       // mName
      1, 0, 0, 0, 0,                 // an empty mVal
  };
  // Six items of 8 bytes, then 7 for the name and 5 for the empty value, make 60.
  ASSERT_EQ(len, sizeof(want));
  EXPECT_EQ(memcmp(buf, want, sizeof(want)), 0);
}

TEST(AlMsgEncode, SuccessfulConfigurationCarriesNoError) {
  auto res = cleared<OalConfResInfo>();
  char err[] = "0123456789";
  // The error fields are filled on purpose although the result is a success, to see that none of
  // them is sent.
  res->mResult = uTrue;
  res->mErrorCode = 5;
  res->mErrorInfoLen = 10;
  res->mErrorInfo = err;
  res->mParaType = oalParaType_BigPara;
  strcpy(res->mParaList.mBigPara.mName, std::string(31, 'N').c_str());
  strcpy(res->mParaList.mBigPara.mVal, std::string(8191, 'V').c_str());
  std::vector<unsigned char> buf(OA_MSG_AM_RES_DATA_LEN);
  uint32_t len = static_cast<uint32_t>(buf.size());
  ASSERT_EQ(alMsgEncode(res.get(), buf.data(), &len), oaRtnSuccess);
  // The encoder clears the error fields in the caller's own record and not just in the output, so
  // a caller must not count on them after a successful result.
  EXPECT_EQ(res->mErrorCode, 0u);
  EXPECT_EQ(res->mErrorInfoLen, 0u);
  EXPECT_EQ(res->mErrorInfo, nullptr);
  auto got = cleared<OalConfResInfo>();
  ASSERT_TRUE(simoam::readResult(buf.data(), len, got.get()));
  EXPECT_EQ(got->mResult, uTrue);
  EXPECT_EQ(got->mErrorCode, 0u);
  EXPECT_EQ(got->mErrorInfo, nullptr);
  EXPECT_EQ(strlen(got->mParaList.mBigPara.mName), 31u);
  EXPECT_EQ(strlen(got->mParaList.mBigPara.mVal), 8191u);
  // Four numbers of 8 bytes (result, error code, error length, parameter type), 36 for the name
  // and 8196 for the value make 8264. A big parameter has no count item.
  EXPECT_EQ(len, 4 * 8 + (4 + 32) + (4 + 8192u));
}

TEST(AlMsgEncode, ConfigurationRefusals) {
  auto res = cleared<OalConfResInfo>();
  res->mParaType = static_cast<OalParaType>(2);
  unsigned char buf[256];
  uint32_t len = sizeof(buf);
  {
    qtest::LogCapture log;
    EXPECT_EQ(alMsgEncode(res.get(), buf, &len), oaRtnFail);
    EXPECT_TRUE(log.has("paraType(2) is invalid"));
  }
  // A failed call leaves len as the room that was passed in, so the calls below can use it again
  // without setting it.
  EXPECT_EQ(len, sizeof(buf));
  // A count past the list would read past the record.
  res->mParaType = oalParaType_ParaList;
  res->mParaList.mNum = 97;
  EXPECT_EQ(alMsgEncode(res.get(), buf, &len), oaRtnFail);
  // Error text announced but missing.
  res->mParaList.mNum = 0;
  // mErrorInfo is still null from the clearing. mResult is zero, which is uFalse, so the length is
  // not reset as it would be for a success and the missing text is noticed.
  res->mErrorInfoLen = 4;
  EXPECT_EQ(alMsgEncode(res.get(), buf, &len), oaRtnInvalidParm);
  EXPECT_EQ(len, sizeof(buf));

  qtest::LogCapture log;
  EXPECT_EQ(alMsgEncode(static_cast<OalConfResInfo *>(nullptr), buf, &len), oaRtnInvalidParm);
  EXPECT_EQ(alMsgEncode(res.get(), nullptr, &len), oaRtnInvalidParm);
  EXPECT_EQ(alMsgEncode(res.get(), buf, nullptr), oaRtnInvalidParm);
  // The buffer and the pointer to len are both good here, and only the room is zero. As in
  // decoding, this is refused at the manager's set-up.
  len = 0;
  EXPECT_EQ(alMsgEncode(res.get(), buf, &len), oaRtnInvalidParm);
  EXPECT_TRUE(log.has("invalid parameter(pResInfo=null)"));
  EXPECT_TRUE(log.has("invalid parameter(pBuffer=null)"));
  EXPECT_TRUE(log.has("invalid parameter(pBuffLen=null)"));
  EXPECT_TRUE(log.has("gMsgMgr init fail(oaRtnInvalidParm)"));
}

TEST(AlMsgEncode, MeasurementEntries) {
  auto res = cleared<OalMsrmtResInfo>();
  char five[] = "abcde";
  res->mResult = uTrue;
  res->mNum = 2;
  res->mData[0].mLen = 5;
  res->mData[0].mData = five;
  // This entry has a null mData from the clearing. With a length of 0 the pointer is not needed
  // and no data item is written.
  res->mData[1].mLen = 0;
  unsigned char buf[128];
  uint32_t len = sizeof(buf);
  ASSERT_EQ(alMsgEncode(res.get(), buf, &len), oaRtnSuccess);
  // No error item after a zero mErrorInfoLen: the fourth item is mNum.
  const unsigned char want[] = {
      4, 0, 0, 0, 1,   0,   0,   0,            // mResult
      4, 0, 0, 0, 0,   0,   0,   0,            // mErrorCode
      4, 0, 0, 0, 0,   0,   0,   0,            // mErrorInfoLen
      4, 0, 0, 0, 2,   0,   0,   0,            // mNum
      4, 0, 0, 0, 5,   0,   0,   0,            // mLen
      6, 0, 0, 0, 'a', 'b', 'c', 'd', 'e', 0,  // mData
      4, 0, 0, 0, 0,   0,   0,   0,            // mLen 0, no data
  };
  // Six number items of 8 bytes and 10 bytes for the data make 58.
  ASSERT_EQ(len, sizeof(want));
  EXPECT_EQ(memcmp(buf, want, sizeof(want)), 0);

  // len still holds the 58 from the call above. The result is oaRtnFail and not
  // oaRtnNotEnoughtMemory, so it is the count that is refused and not the room.
  res->mNum = 21;
  EXPECT_EQ(alMsgEncode(res.get(), buf, &len), oaRtnFail);
}

TEST(AlMsgEncode, ExactRoomPassesOneByteLessFails) {
  auto res = cleared<OalRscmtResInfo>();
  char d[] = "xyz";
  res->mNum = 1;
  res->mData[0].mLen = 3;
  res->mData[0].mData = d;
  const uint32_t need = 8 + 8 + 8;  // mNum, mLen, "xyz" and NUL
  std::vector<unsigned char> buf(need);
  // With 23 bytes the two numbers fit, but the last item needs 8 and finds 7.
  uint32_t len = need - 1;
  {
    qtest::LogCapture log;
    EXPECT_EQ(alMsgEncode(res.get(), buf.data(), &len), oaRtnNotEnoughtMemory);
    EXPECT_TRUE(log.has("encode fail(oaRtnNotEnoughtMemory)"));
  }
  // The room is unchanged although some items fitted before the failure. What is in the buffer is
  // no result unless the call succeeds.
  EXPECT_EQ(len, need - 1);
  len = need;
  ASSERT_EQ(alMsgEncode(res.get(), buf.data(), &len), oaRtnSuccess);
  EXPECT_EQ(len, need);
  auto got = cleared<OalRscmtResInfo>();
  ASSERT_TRUE(simoam::readResult(buf.data(), len, got.get()));
  EXPECT_EQ(got->mNum, 1u);
  EXPECT_STREQ(got->mData[0].mData, "xyz");
}

TEST(AlMsgEncode, TestResultIsItsImage) {
  OalTestResInfo res;
  // The record is not cleared first. The three fields set here are four bytes each and cover all
  // 12 bytes that are compared.
  res.mTestChoice = OalTestChoice_Entity;
  res.u.mEntity.mIsAnswered = uTrue;
  res.u.mEntity.mFailReason = OalCallFailReason_No_Answer;
  unsigned char buf[16];
  uint32_t len = sizeof(buf);
  ASSERT_EQ(alMsgEncode(&res, buf, &len), oaRtnSuccess);
  // A 4-byte length and the 12-byte image fill the buffer exactly.
  EXPECT_EQ(len, 16u);
  const unsigned char want[] = {12, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 0x61, 2, 0, 0};
  EXPECT_EQ(memcmp(buf, want, sizeof(want)), 0);
}

TEST(AlMsgEncode, TraceImageAndItsData) {
  auto res = cleared<OalTraceResInfo>();
  res->mTraceChoice = OalTraceResChoice_JobReq;
  res->u.mJobReq.mSysId = 4;
  std::vector<unsigned char> buf(2048);
  uint32_t len = static_cast<uint32_t>(buf.size());
  ASSERT_EQ(alMsgEncode(res.get(), buf.data(), &len), oaRtnSuccess);
  // A length of 4 bytes and an image of 880. A job request adds no further item.
  EXPECT_EQ(len, 884u);

  // A protocol record: the detail follows the image, whose pointer slot leaves empty.
  char detail[] = "INVITE sip:bob@example.com SIP/2.0";
  res->mTraceChoice = OalTraceResChoice_Protocol;
  res->u.mProtocol.mResult = uTrue;
  strcpy(res->u.mProtocol.mMsgBrief, "INVITE");
  res->u.mProtocol.mMsgDetail = detail;
  res->u.mProtocol.mMsgDetailLen = static_cast<uint32_t>(strlen(detail));
  // len has to be set again before each call, since the last one left the number of bytes written
  // in it.
  len = static_cast<uint32_t>(buf.size());
  ASSERT_EQ(alMsgEncode(res.get(), buf.data(), &len), oaRtnSuccess);
  // The detail is 34 characters, so the total is 884 + 4 + 34 + 1 = 923.
  EXPECT_EQ(len, 884u + 4 + strlen(detail) + 1);
  unsigned char slot[8], zero[8] = {};
  // Skips the 4-byte length. The pointer is the last 8 bytes of the 880-byte image, from offset
  // 872. An address means nothing to another process, so zeros go out in its place.
  memcpy(slot, buf.data() + 4 + 872, 8);
  EXPECT_EQ(memcmp(slot, zero, 8), 0);
  EXPECT_EQ(res->u.mProtocol.mMsgDetail, detail);  // the caller's record keeps it
  auto got = cleared<OalTraceResInfo>();
  ASSERT_TRUE(simoam::readResult(buf.data(), len, got.get()));
  EXPECT_STREQ(got->u.mProtocol.mMsgDetail, detail);
  EXPECT_STREQ(got->u.mProtocol.mMsgBrief, "INVITE");

  // A registration answer with its error text; the slot at 24 leaves empty.
  char err[] = "no room";
  // The variants share one union, so what the protocol record left there is cleared before the
  // registration answer is filled in.
  memset(res.get(), 0, sizeof(OalTraceResInfo));
  res->mTraceChoice = OalTraceResChoice_Reg;
  res->u.mRes.mJobId = 12;
  res->u.mRes.mErrorInfo = err;
  res->u.mRes.mErrorInfoLen = 7;
  len = static_cast<uint32_t>(buf.size());
  ASSERT_EQ(alMsgEncode(res.get(), buf.data(), &len), oaRtnSuccess);
  // Again 4 bytes for the length, then offset 24 inside the image, where this variant keeps its
  // text pointer.
  memcpy(slot, buf.data() + 4 + 24, 8);
  EXPECT_EQ(memcmp(slot, zero, 8), 0);
  ASSERT_TRUE(simoam::readResult(buf.data(), len, got.get()));
  EXPECT_EQ(got->u.mRes.mJobId, 12u);
  EXPECT_STREQ(got->u.mRes.mErrorInfo, "no room");
}

TEST(AlMsgEncode, EventResult) {
  OalEventResInfo res;
  // Clearing leaves the process key null with a length of 0, the case in which its item is left
  // out.
  memset(&res, 0, sizeof(res));
  char info[] = "cpu high";
  res.mEventId = 1001;
  // A negative value shows that the sign survives the four bytes of the item.
  res.mThresholdVal = -5;
  res.mIsAlarmOn = uTrue;
  res.mInfo = info;
  res.mInfoLen = 8;
  // Eight different bytes, so a time cut to four bytes or with its halves swapped would not
  // compare equal.
  res.mOccurTime = 0x0102030405060708ull;
  res.mVClusterId = 2;
  unsigned char buf[128];
  uint32_t len = sizeof(buf);
  // Six numbers of 8 bytes, 13 for the text with its NUL and 12 for the time make 73. The six
  // include both lengths, as a length of zero is still sent.
  ASSERT_EQ(alMsgEncode(&res, buf, &len), oaRtnSuccess);
  // No process-key item after a zero length; the time is one 8-byte item.
  EXPECT_EQ(len, 6 * 8 + (4 + 9) + (4 + 8u));
  // Not cleared, so the null mProcKey checked below has to be set by readResult itself.
  OalEventResInfo got;
  ASSERT_TRUE(simoam::readResult(buf, len, &got));
  EXPECT_EQ(got.mThresholdVal, -5);
  EXPECT_STREQ(got.mInfo, "cpu high");
  EXPECT_EQ(got.mProcKey, nullptr);
  EXPECT_EQ(got.mOccurTime, 0x0102030405060708ull);
  EXPECT_EQ(got.mVClusterId, 2u);
}

}  // namespace

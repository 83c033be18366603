// The OAM message and pack layouts byte for byte, the texts of the format's enumerations and
// the printers.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/Oam/OaMsg.h"
#include "platform/Oam/OaUtil.h"
#include "support/LogCapture.h"

namespace {

// The arguments stand in the order the bytes have in memory, so blk(1, 231, 0, 2) appears in a
// pack as 1, 231, 0, 2.
OaBlkPhy blk(uint8_t host, uint8_t b, uint8_t inst, uint8_t sys) {
  OaBlkPhy v;
  v.mHostId = host;
  v.mBlkId = b;
  v.mInstId = inst;
  v.mSysId = sys;
  return v;
}

// Appends a message (header and mBodySize body bytes) to a pack and counts it in the pack
// header, the way a sender lays a pack out: no padding between messages.
void appendMsg(std::vector<unsigned char> &pack, const OaMsgFmt &msg) {
  // Kept as an offset, since the resize may move the data and leave a pointer dangling.
  size_t at = pack.size();
  pack.resize(at + OA_MSG_HEADER_LEN + msg.mHeader.mBodySize);
  // Copies just the header and the counted body bytes, not the whole structure, so mBodySize must
  // be set before the call.
  memcpy(pack.data() + at, &msg, OA_MSG_HEADER_LEN + msg.mHeader.mBodySize);
  OaMsgPackHeader h;
  // The header is copied out, changed and copied back, so the byte vector is never accessed
  // through a header pointer.
  memcpy(&h, pack.data(), sizeof(h));
  h.mMsgNum++;
  // The size counts the messages only. With one message without a body the pack has 40 bytes and
  // mMsgSize is 40 - 16 = 24.
  h.mMsgSize = static_cast<uint32_t>(pack.size() - OA_MSG_PACK_HEADER_LEN);
  memcpy(pack.data(), &h, sizeof(h));
}

// Starts a pack with its 16-byte header alone, counting no messages. appendMsg needs this header
// in place, because it reads the count from it and adds one.
std::vector<unsigned char> newPack(uint32_t fsn) {
  std::vector<unsigned char> pack(OA_MSG_PACK_HEADER_LEN, 0);
  OaMsgPackHeader h{0, 0, {fsn, 0}};
  memcpy(pack.data(), &h, sizeof(h));
  return pack;
}

TEST(OaMsgLayout, BlockAddressIsOneWordHostFirst) {
  OaBlkPhy v = blk(5, 20, 1, 2);
  // The first byte in memory is the lowest of the word: 5 is 0x05, 20 is 0x14, then 0x01 and 0x02.
  // The value holds on a little-endian machine.
  EXPECT_EQ(v.mValue, 0x02011405u);
  unsigned char bytes[4];
  memcpy(bytes, &v, 4);
  EXPECT_EQ(bytes[0], 5);
  EXPECT_EQ(bytes[1], 20);
  EXPECT_EQ(bytes[2], 1);
  EXPECT_EQ(bytes[3], 2);
}

TEST(OaMsgLayout, RegistrationPackIsFortyGoldenBytes) {
  // Static because the body holds tens of thousands of bytes, a lot for the stack.
  static OaMsgFmt msg;
  // Bytes no field assignment reaches must be zero too, since the pack is compared byte by byte.
  memset(&msg, 0, sizeof(msg));
  msg.mHeader.mType = oaMsgTypeIfRegister;
  msg.mHeader.mDstId.mBlk = blk(1, 231, 0, 2);
  msg.mHeader.mDstId.mMod = oaModIdIf;
  msg.mHeader.mSrcId.mBlk = blk(1, 7, 3, 2);
  msg.mHeader.mSrcId.mMod = oaModIdIf;
  msg.mHeader.mBodySize = 0;
  std::vector<unsigned char> pack = newPack(0);
  appendMsg(pack, msg);
  const std::vector<unsigned char> golden = {
      1, 0,   0, 0, 24, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // pack header {1, 24, 0, 0}
      6, 0,   0, 0,                                       // oaMsgTypeIfRegister
      1, 231, 0, 2, 0,  8, 0, 0,                          // destination {host 1, TRCM, 0, 2}, 2048
      1, 7,   3, 2, 0,  8, 0, 0,                          // source {host 1, 7, 3, 2}, 2048
      0, 0,   0, 0,                                       // no body
  };
  EXPECT_EQ(pack, golden);
}

TEST(OaMsgLayout, ThreeMessagesPackWithoutAlignment) {
  static OaMsgFmt msg;
  std::vector<unsigned char> pack = newPack(7);
  // The 5-byte body leaves the third message at an odd offset, which padding of any kind would
  // move.
  const uint32_t sizes[] = {0, 5, 32};
  for (uint32_t i = 0; i < 3; i++) {
    memset(&msg, 0, sizeof(msg));
    msg.mHeader.mType = oaMsgTypeResponse;
    msg.mHeader.mSrcId.mMod = oaModIdAlTrc;
    msg.mHeader.mDstId.mMod = oaModIdAmTrc;
    msg.mHeader.mBodySize = sizes[i];
    for (uint32_t k = 0; k < sizes[i]; k++)
      msg.mBody.mBuff[k] = static_cast<unsigned char>(0xA0 + i);
    appendMsg(pack, msg);
  }
  // 16 for the pack header, then 24, 24 + 5 and 24 + 32. mMsgSize leaves the first 16 out, which
  // gives 109.
  ASSERT_EQ(pack.size(), 125u);
  OaMsgPackHeader h;
  memcpy(&h, pack.data(), sizeof(h));
  EXPECT_EQ(h.mMsgNum, 3u);
  EXPECT_EQ(h.mMsgSize, 109u);
  EXPECT_EQ(h.mSeqId.mFsn, 7u);
  // Messages at 16, 40 and 69: each header read back where it lies.
  const size_t at[] = {16, 40, 69};
  for (int i = 0; i < 3; i++) {
    OaMsgHeader mh;
    // Copied out because the header at 69 is not aligned for its fields.
    memcpy(&mh, pack.data() + at[i], sizeof(mh));
    EXPECT_EQ(mh.mType, oaMsgTypeResponse);
    EXPECT_EQ(mh.mBodySize, sizes[i]);
    // Without a body, the byte at offset 24 already belongs to the next message.
    if (sizes[i] != 0) {
      EXPECT_EQ(pack[at[i] + 24], 0xA0 + i);
    }
  }
  // The last byte of the pack is the last body byte of the third message, so nothing trails it.
  EXPECT_EQ(pack[124], 0xA2);
}

TEST(OaMsgLayout, RequestDataFollowsTheRecordWhateverThePointerSlot) {
  static OaMsgFmt msg;
  memset(&msg, 0, sizeof(msg));
  msg.mHeader.mType = oaMsgTypeRequest;
  msg.mBody.mAmReq.mId = 77;
  msg.mBody.mAmReq.mRptFmt.mLen = 10;
  // The pointer field takes up room in the record but does not locate the data; an address that
  // leads nowhere shows that the layout ignores it.
  msg.mBody.mAmReq.mRptFmt.mData = reinterpret_cast<unsigned char *>(0x1122334455667788ull);
  memcpy(msg.mBody.mBuff + sizeof(OaMsgBdAmReq), "0123456789", 10);
  // The record has 24 bytes and the data follows at once: 24 + 10 = 34.
  msg.mHeader.mBodySize = sizeof(OaMsgBdAmReq) + msg.mBody.mAmReq.mRptFmt.mLen;
  EXPECT_EQ(msg.mHeader.mBodySize, 34u);
  EXPECT_EQ(memcmp(msg.mBody.mBuff + 24, "0123456789", 10), 0);
  uint32_t len;
  // The length lies at offset 8, behind the two 32-bit fields mId and mReserved.
  memcpy(&len, msg.mBody.mBuff + 8, 4);
  EXPECT_EQ(len, 10u);
  // A response can carry 8 bytes less data than a request.
  EXPECT_EQ(OA_MSG_AM_RES_DATA_LEN, 64992u);
  EXPECT_EQ(OA_MSG_AM_REQ_DATA_LEN, 65000u);
}

TEST(OaMsgText, NamesAndUnknownValues) {
  EXPECT_STREQ(oaUtilMsgType2Str(oaMsgTypeOammStatus), "oaMsgTypeOammStatus");
  // A number without a name is printed as Unknown with its decimal value, so gaps in an
  // enumeration stay readable in a log.
  EXPECT_STREQ(oaUtilMsgType2Str(static_cast<OaMsgType>(8)), "Unknown(8)");
  EXPECT_STREQ(oaUtilModId2Str(oaModIdAlMsrmt), "oaModIdAlMsrmt");
  EXPECT_STREQ(oaUtilModId2Str(oaModIdAmApp), "oaModIdAmApp");
  EXPECT_STREQ(oaUtilModId2Str(oaModIdAmMsrmt), "oaModIdAmMsrmt");
  EXPECT_STREQ(oaUtilModId2Str(oaModIdOmif), "oaModIdOmif");
  EXPECT_STREQ(oaUtilModId2Str(oaModIdIf), "oaModIdIf");
  // The Max constants only mark the end of an enumeration and have no text of their own; this one
  // is one above oaModIdIf, which is 2048.
  EXPECT_STREQ(oaUtilModId2Str(oaModIdMax), "Unknown(2049)");
  EXPECT_STREQ(oaUtilModId2Str(static_cast<OaModId>(262)), "Unknown(262)");
  EXPECT_STREQ(oaUtilOaRtn2Str(oaRtnSuccess), "oaRtnSuccess");
  EXPECT_STREQ(oaUtilOaRtn2Str(oaRtnFail), "oaRtnFail");
  EXPECT_STREQ(oaUtilOaRtn2Str(oaRtnNotEnoughtMemory), "oaRtnNotEnoughtMemory");
  // These results have no name. Comparing with a std::string compares the characters, where two
  // plain char pointers would compare addresses.
  for (uint32_t v = 265; v <= 270; v++)
    EXPECT_EQ(oaUtilOaRtn2Str(static_cast<OaRtn>(v)), "Unknown(" + std::to_string(v) + ")");
  EXPECT_STREQ(oaUtilOaRtn2Str(static_cast<OaRtn>(1)), "Unknown(1)");
  EXPECT_STREQ(oaUtilXmlType2Str(oaMsgXmlTypeEvtRpt), "oaMsgXmlTypeEvtRpt");
  EXPECT_STREQ(oaUtilXmlType2Str(oaMsgXmlTypeTrcProtocolNotify), "oaMsgXmlTypeTrcProtocolNotify");
  EXPECT_STREQ(oaUtilXmlType2Str(oaMsgXmlTypeCfg), "oaMsgXmlTypeCfg");
  for (uint32_t v : {1u, 2u, 7u, 14u, 15u})
    EXPECT_EQ(oaUtilXmlType2Str(static_cast<OaMsgXmlType>(v)),
              "Unknown(" + std::to_string(v) + ")");
  EXPECT_STREQ(oaUtilMsgBdRet2Str(oaMsgBdRetFail), "oaMsgBdRetFail");
  EXPECT_STREQ(oaUtilMsgBdRet2Str(oaMsgBdRetMax), "Unknown(2)");
  EXPECT_STREQ(oaUtilSvcSt2Str(oaMsgBdSvcIn), "oaMsgBdSvcIn");
  EXPECT_STREQ(oaUtilSvcSt2Str(oaMsgBdSvcMax), "Unknown(2)");
  EXPECT_STREQ(oaUtilOammSt2Str(OaMsgBdOammStUnavailable), "OaMsgBdOammStUnavailable");
  EXPECT_STREQ(oaUtilOammSt2Str(OaMsgBdOammStMax), "Unknown(2)");
}

// Holds one request message for the printer tests. The source module stays 0 here; tests that
// depend on it set it themselves.
class OaMsgPrint : public ::testing::Test {
 protected:
  void SetUp() override {
    // The message is static and shared by the tests, so what the last one wrote has to be cleared
    // before each.
    memset(&msg, 0, sizeof(msg));
    msg.mHeader.mType = oaMsgTypeRequest;
    msg.mHeader.mSrcId.mBlk = blk(3, 9, 0, 1);
    msg.mHeader.mDstId.mBlk = blk(1, 7, 2, 1);
    msg.mHeader.mDstId.mMod = oaModIdAlTrc;
  }
  static OaMsgFmt msg;
};
OaMsgFmt OaMsgPrint::msg;

TEST_F(OaMsgPrint, RequestFromTheAgentPrintsTheAgentRecord) {
  msg.mHeader.mSrcId.mMod = oaModIdAmTrc;
  msg.mBody.mAmReq.mId = 41;
  msg.mBody.mAmReq.mReserved = 5;
  msg.mBody.mAmReq.mRptFmt.mLen = 3;
  // The 24-byte record and the 3 data bytes announced in mLen.
  msg.mHeader.mBodySize = 27;
  qtest::LogCapture log;
  EXPECT_EQ(oaUtilPrintMsgFmt(&msg, uTrue), 0);
  EXPECT_TRUE(log.has("msg.mType:oaMsgTypeRequest"));
  EXPECT_TRUE(log.has("msg.mSrcId(blk:ptr("));
  EXPECT_TRUE(log.has("sys(1) host(3), blk(9), inst(0), mod:oaModIdAmTrc)"));
  EXPECT_TRUE(log.has("sys(1) host(1), blk(7), inst(2), mod:oaModIdAlTrc)"));
  EXPECT_TRUE(log.has("msg.mBodySize:27"));
  // The dump groups bytes in fours in memory order, so 41, which is 0x29, shows as 29000000 and
  // not as 00000029.
  EXPECT_TRUE(log.has("msg.mBody.mBuffer:29000000 05000000 03000000"));
  EXPECT_TRUE(log.has("msg.mBody.mAmReq.mId:41"));
  EXPECT_TRUE(log.has("msg.mBody.mAmReq.mReserved:5"));
  EXPECT_TRUE(log.has("msg.mBody.mAmReq.mRptFmt.mLen:3"));
  // The body is a union of records, and the source module decides which one a request is read as;
  // the other must not be printed.
  EXPECT_FALSE(log.has("mOammReq"));
}

TEST_F(OaMsgPrint, RequestFromTheManagerPrintsTheManagerRecord) {
  // The same message type as in the test before; changing the source module alone switches the
  // printer to mOammReq.
  msg.mHeader.mSrcId.mMod = oaModIdOmif;
  msg.mBody.mOammReq.mXmlType = oaMsgXmlTypeCfg;
  msg.mBody.mOammReq.mMsgId = 12;
  msg.mBody.mOammReq.mNeId = blk(4, 5, 6, 7);
  msg.mBody.mOammReq.mXmlText.mLen = 0;
  msg.mHeader.mBodySize = 32;
  qtest::LogCapture log;
  oaUtilPrintMsgFmt(&msg, uTrue);
  EXPECT_TRUE(log.has("msg.mBody.mOammReq.mXmlType:oaMsgXmlTypeCfg"));
  EXPECT_TRUE(log.has("msg.mBody.mOammReq.mMsgId:12"));
  EXPECT_TRUE(log.has("msg.mBody.mOammReq.mNeId:ptr("));
  EXPECT_TRUE(log.has("sys(7) host(4), blk(5), inst(6)"));
  EXPECT_TRUE(log.has("msg.mBody.mOammReq.mXmlText.mLen:0"));
  EXPECT_FALSE(log.has("mAmReq"));
}

TEST_F(OaMsgPrint, BodyFieldsOfEachType) {
  struct Case {
    OaMsgType type;
    OaModId dst;
    uint32_t size;
    const char *line;
  };
  // The body is all zero from SetUp, so each line shows the name or number for value 0. Responses
  // and notifications are told apart by the destination module, whereas requests go by the source.
  const Case cases[] = {
      {oaMsgTypeAlRegister, oaModIdAlTrc, 4, "msg.mBody.mAmRetCode:oaMsgBdRetSuccess"},
      {oaMsgTypeAlUnregister, oaModIdAlTrc, 4, "msg.mBody.mAmRetCode:oaMsgBdRetSuccess"},
      {oaMsgTypeAlService, oaModIdAlTrc, 4, "msg.mBody.mAmSvcCode:oaMsgBdSvcOut"},
      {oaMsgTypeResponse, oaModIdAmTrc, 32, "msg.mBody.mAmRes.mIsLast:0"},
      {oaMsgTypeResponse, oaModIdOmif, 32, "msg.mBody.mOammRes.mXmlText.mLen:0"},
      {oaMsgTypeNotify, oaModIdAmTrc, 24, "msg.mBody.mAmNf.mRptFmt.mLen:0"},
      {oaMsgTypeNotify, oaModIdOmif, 32, "msg.mBody.mOammNf.mXmlType:oaMsgXmlTypeEvtRpt"},
      {oaMsgTypeOammStatus, oaModIdIf, 4, "msg.mBody.mOammSt:OaMsgBdOammStAvailable"},
      {static_cast<OaMsgType>(9), oaModIdIf, 4, "unknown msg-type(9)"},
  };
  for (const Case &c : cases) {
    msg.mHeader.mType = c.type;
    msg.mHeader.mDstId.mMod = c.dst;
    msg.mHeader.mBodySize = c.size;
    // A new capture for each case, so a line printed for an earlier type cannot satisfy a later
    // one.
    qtest::LogCapture log;
    oaUtilPrintMsgFmt(&msg, uTrue);
    EXPECT_TRUE(log.has(c.line)) << c.line;
  }
  // Without isBody, or with no body, only the header and the dump.
  msg.mHeader.mType = oaMsgTypeAlService;
  msg.mHeader.mBodySize = 4;
  {
    qtest::LogCapture log;
    // The flag turns off the decoded fields but not the raw dump.
    oaUtilPrintMsgFmt(&msg, uFalse);
    EXPECT_FALSE(log.has("mAmSvcCode"));
    EXPECT_TRUE(log.has("msg.mBody.mBuffer:00000000"));
  }
  // With no body bytes there is no field to decode, even when the flag asks for it.
  msg.mHeader.mBodySize = 0;
  qtest::LogCapture log;
  oaUtilPrintMsgFmt(&msg, uTrue);
  EXPECT_FALSE(log.has("mAmSvcCode"));
}

TEST_F(OaMsgPrint, MessageInsideAPackIsReadOnlyAsFarAsItReaches) {
  // A message at an odd offset whose body is shorter than its record: the printer reads the
  // header and the counted body bytes only (ASan watches the end of the buffer).
  msg.mHeader.mSrcId.mMod = oaModIdAmTrc;
  // Five bytes cover mId and the first byte of mReserved; mRptFmt.mLen at offset 8 lies beyond
  // them.
  msg.mHeader.mBodySize = 5;
  msg.mBody.mAmReq.mId = 0x01020304;
  // Pack header, one byte to make the offset odd, message header and body: 46 bytes with nothing
  // behind them, so reading the full record would leave the block.
  std::vector<unsigned char> pack(16 + 1 + 24 + 5);
  memcpy(pack.data() + 17, &msg, 24 + 5);
  qtest::LogCapture log;
  oaUtilPrintMsgFmt(reinterpret_cast<const OaMsgFmt *>(pack.data() + 17), uTrue);
  // 0x01020304 in decimal; the field lies wholly inside the body and keeps its value.
  EXPECT_TRUE(log.has("msg.mBody.mAmReq.mId:16909060"));
  // A field past the counted body reads as 0, not as whatever follows in memory.
  EXPECT_TRUE(log.has("msg.mBody.mAmReq.mRptFmt.mLen:0"));
}

TEST_F(OaMsgPrint, TextsOfMessageAndPack) {
  msg.mHeader.mBodySize = 4;
  msg.mBody.mBuff[0] = 0xAB;
  std::string text = oaUtilMsgFmt2Str(&msg);
  EXPECT_NE(text.find("Fmt.mType(oaMsgTypeRequest)\n"), std::string::npos);
  EXPECT_NE(text.find("Fmt.mDstId(ptr("), std::string::npos);
  // The destination comes before the source, and the text gives the block address without the
  // module that the printer adds.
  EXPECT_NE(text.find("sys(1) host(1), blk(7), inst(2))\nFmt.mSrcId(ptr("), std::string::npos);
  // Again bytes in memory order: 0xAB in the first byte shows as ab000000.
  EXPECT_NE(text.find("Fmt.mBodySize(4)\nFmt.mBody.mBuff(ab000000)"), std::string::npos);

  OaMsgPackHeader h{2, 60, {9, 0}};
  EXPECT_STREQ(oaUtilMsgPack2Str(&h),
               "Header.mMsgNum(2) Header.mMsgSize(60) Header.mSeqId:fsn(9), bsn(0) ");
  qtest::LogCapture log;
  EXPECT_EQ(oaUtilPrintMsgPack(&h), 0);
  EXPECT_TRUE(log.has("pack.mMsgNum:2"));
  EXPECT_TRUE(log.has("pack.mMsgSize:60"));
  EXPECT_TRUE(log.has("pack.mSeqId:fsn(9), bsn(0)"));
}

TEST(OaMsgPrintNull, NullInputIsRefused) {
  qtest::LogCapture log;
  // The printers return 0 for null just as for a good message, so only the log tells the two
  // apart. The two text functions hand back null, which a caller must check before using the
  // result as a string.
  EXPECT_EQ(oaUtilPrintMsgFmt(nullptr, uTrue), 0);
  EXPECT_EQ(oaUtilPrintMsgPack(nullptr), 0);
  EXPECT_EQ(oaUtilMsgFmt2Str(nullptr), nullptr);
  EXPECT_EQ(oaUtilMsgPack2Str(nullptr), nullptr);
  EXPECT_TRUE(log.has("invalid parameter(pMsg=null)"));
}

}  // namespace

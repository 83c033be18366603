// The SIP part of the charging record filled from messages decoded from SIP text, with the URI,
// body and media-kind readers it stands on, and the record's small printers.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cscf/CscfCom/CscfComType.h"
#include "cscf/Vuv/BcmSipMsg.h"
#include "cscf/Vuv/BcmUtil.h"
#include "sip/SipCom/SipMsgApi.h"
#include "support/LogCapture.h"
#include "support/TestData.h"

namespace bcmcdrtest {

// Both streams have a non-zero port and a payload type below 96, so neither needs an rtpmap line.
// Audio and video count together here, and a record filled from this body is expected to report
// video.
const std::string kSdp =
    "v=0\r\no=alice 2890844526 2890844526 IN IP4 192.0.2.4\r\ns=-\r\nc=IN IP4 192.0.2.4\r\n"
    "t=0 0\r\nm=audio 49170 RTP/AVP 0\r\nm=video 51372 RTP/AVP 31\r\n";

// Builds SIP text around a fixed set of headers. Every line in extra must bring its own CRLF,
// because Content-Type or Content-Length is appended directly behind it. Content-Length is counted
// from the body, and an empty body gets no Content-Type line.
std::string head(const std::string &startLine, const std::string &extra, const std::string &body,
                 const std::string &type = "application/sdp") {
  // The CSeq method is INVITE even when startLine is a response, and it is the one place in such a
  // text where the record can find its method. The To URI has a port and a user parameter that the
  // record is expected to drop.
  std::string t = startLine +
                  "\r\n"
                  "Via: SIP/2.0/UDP 192.0.2.4:5060;branch=z9hG4bKnashds7\r\n"
                  "Max-Forwards: 69\r\n"
                  "To: \"Bob\" <sip:bob@biloxi.example.com:5070;user=phone>;tag=t1\r\n"
                  "From: <sip:alice@atlanta.example.com>;tag=456248\r\n"
                  "Call-ID: a84b4c76e66710@pc33.atlanta.example.com\r\n"
                  "CSeq: 18 INVITE\r\n" +
                  extra;
  if (!body.empty()) t += "Content-Type: " + type + "\r\n";
  return t + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// One identity a header, with a tel URI in the middle, so checking index 1 shows both that the
// order is kept and that a URI other than sip is copied with its angle brackets.
const std::string kPai =
    "P-Asserted-Identity: <sip:alice@atlanta.example.com>\r\n"
    "P-Asserted-Identity: <tel:+15550001111>\r\n"
    "P-Asserted-Identity: <sip:third@atlanta.example.com>\r\n";

// Holds one record and the messages decoded for a test. SetUp spoils the record, the test decodes
// text through msg() and fills the record from the id, and senderFieldsKept() then tells whether
// the fill stayed inside its own part. TearDown deletes the messages while their texts still
// exist, since mTexts outlives it.
class CdrTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The decoder gets a pointer into a string held in this vector. With room for 64, adding a
    // text moves none of the earlier ones. Growth would relocate the string objects and, for short
    // texts stored inside them, the characters too.
    mTexts.reserve(64);
    mRec = std::make_unique<CSCF_ChargingInfo_NF>();
    // What a sender set before, and leftovers in the SIP part.
    memset(mRec.get(), 0x5A, sizeof(*mRec));
    // These two are set after the fill with 0x5A, which would overwrite them. A 32-bit field
    // nobody writes afterwards reads 0x5A5A5A5A, which is what senderFieldsKept() looks for.
    mRec->mCtxId = 0x1207b2c30000002aULL;
    strcpy(mRec->mCvInfo.mICID, "AB12");
  }
  void TearDown() override {
    for (SipMsgId id : mIds) sipMsgDelete(id);
  }
  SipMsgId msg(const std::string &text) {
    mTexts.push_back(text);
    std::string &t = mTexts.back();
    SipMsgId id = 0;
    // EXPECT is used because ASSERT cannot be used in a function that returns a value. After a
    // failed decode the test therefore goes on, and the id is still stored and returned.
    EXPECT_EQ(sipMsgDecode(&id, &t[0], static_cast<unsigned>(t.size())), sipRtn_OK) << text;
    mIds.push_back(id);
    return id;
  }
  // The sender's fields are as they were.
  void senderFieldsKept() {
    EXPECT_EQ(mRec->mCtxId, 0x1207b2c30000002aULL);
    EXPECT_STREQ(mRec->mCvInfo.mICID, "AB12");
    EXPECT_EQ(mRec->mPCRFRejectCode, 0x5A5A5A5Au);
    EXPECT_EQ(mRec->mTrcJob.mask, 0x5A5A5A5Au);
  }

  std::vector<std::string> mTexts;
  std::vector<SipMsgId> mIds;
  std::unique_ptr<CSCF_ChargingInfo_NF> mRec;
};

TEST_F(CdrTest, AttemptFromAnInviteWithThreeAssertedIdentities) {
  SipMsgId id = msg(head("INVITE sip:bob@biloxi.example.com:5070;transport=tcp SIP/2.0",
                         "Contact: <sip:alice@192.0.2.4:5062;transport=tcp>\r\n" + kPai +
                             "P-Access-Network-Info: 3GPP-UTRAN-TDD; utran-cell-id-3gpp=23456\r\n"
                             "Accept-Contact: *;+g.3gpp.icsi-ref=\"x\"\r\n"
                             "Expires: 120\r\n",
                         kSdp));
  // For an ATTEMPT the asserted identities belong to the calling side. The called side has to come
  // out empty, not with the 0x5A bytes left from SetUp.
  bcmUtilFillCDRSipInfo(mRec.get(), CallTicketType_ATTEMPT, id);
  const CSCF_ChargingInfo_NF &r = *mRec;
  EXPECT_STREQ(r.mSIPMethod, "INVITE");
  EXPECT_EQ(r.mSIPResponse, 0u);
  // The URIs are cut differently: the request URI is kept whole, From and To lose port and
  // parameters, and Contact keeps its port 5062 but loses transport=tcp.
  EXPECT_STREQ(r.mReqUri, "sip:bob@biloxi.example.com:5070;transport=tcp");
  EXPECT_STREQ(r.mUserSessionID, "a84b4c76e66710@pc33.atlanta.example.com");
  EXPECT_STREQ(r.mFrom, "sip:alice@atlanta.example.com");
  EXPECT_STREQ(r.mTo, "sip:bob@biloxi.example.com");
  EXPECT_STREQ(r.mContact, "sip:alice@192.0.2.4:5062");
  EXPECT_STREQ(r.mPZQUEIP, "192.0.2.4");
  EXPECT_EQ(r.mExpires, 120u);
  EXPECT_STREQ(r.mContentType, "application/sdp");
  EXPECT_EQ(r.mContentLength, kSdp.size());
  EXPECT_EQ(r.mCallingPAssertedIDNum, 3u);
  EXPECT_STREQ(r.mCallingPAssertedID[0], "<sip:alice@atlanta.example.com>");
  EXPECT_STREQ(r.mCallingPAssertedID[1], "<tel:+15550001111>");
  EXPECT_EQ(r.mCalledPAssertedIDNum, 0u);
  EXPECT_STREQ(r.mCalledPAssertedID[0], "");
  EXPECT_EQ(r.mPAssociatedURINum, 0u);
  EXPECT_STREQ(r.mPAccessNetworkInfo, "3GPP-UTRAN-TDD; utran-cell-id-3gpp=23456");
  EXPECT_STREQ(r.mAcceptContact, "*;+g.3gpp.icsi-ref=\"x\"");
  EXPECT_STREQ(r.mEvent, "");
  EXPECT_STREQ(r.mContentDisposition, "");
  EXPECT_EQ(std::string(r.mSdp), kSdp);
  EXPECT_EQ(r.mSdpMediaType, MediaType_Video);
  senderFieldsKept();
}

TEST_F(CdrTest, StartAndInterimFromTheResponse) {
  std::string text =
      head("SIP/2.0 200 OK",
           "Contact: <sip:bob@198.51.100.2>\r\nD-AR-IV-OV: 198.51.100.77\r\n" + kPai, kSdp);
  // Registered ahead of msg(), so that the name is already known when the decoder meets the
  // header.
  sipMsgRegHeader("D-AR-IV-OV");
  SipMsgId id = msg(text);
  bcmUtilFillCDRSipInfo(mRec.get(), CallTicketType_START, id);
  EXPECT_STREQ(mRec->mSIPMethod, "INVITE");
  EXPECT_EQ(mRec->mSIPResponse, 200u);
  EXPECT_STREQ(mRec->mReqUri, "");
  EXPECT_STREQ(mRec->mPZQUEIP, "198.51.100.77");
  EXPECT_EQ(mRec->mCallingPAssertedIDNum, 0u);
  EXPECT_EQ(mRec->mCalledPAssertedIDNum, 3u);
  EXPECT_STREQ(mRec->mCalledPAssertedID[1], "<tel:+15550001111>");
  // The same record is filled again without a reset, so the zero counts show that the three called
  // identities from START were cleared. These ticket types take neither side's identities, though
  // the message still has them.
  for (B_CallTicketType t : {CallTicketType_INTERIM, CallTicketType_STOP, CallTicketType_EVENT}) {
    bcmUtilFillCDRSipInfo(mRec.get(), t, id);
    EXPECT_EQ(mRec->mCallingPAssertedIDNum, 0u);
    EXPECT_EQ(mRec->mCalledPAssertedIDNum, 0u);
    EXPECT_STREQ(mRec->mCalledPAssertedID[0], "");
    EXPECT_STREQ(mRec->mSIPMethod, "INVITE");
  }
  senderFieldsKept();
}

TEST_F(CdrTest, RegisterWithAStarContact) {
  // Written out in full because head() would give the CSeq method INVITE.
  std::string reg =
      "REGISTER sip:registrar.biloxi.example.com SIP/2.0\r\n"
      "Via: SIP/2.0/UDP 192.0.2.4:5060;branch=z9hG4bKnashds7\r\n"
      "Max-Forwards: 70\r\n"
      "To: <sip:bob@biloxi.example.com>\r\n"
      "From: <sip:bob@biloxi.example.com>;tag=456248\r\n"
      "Call-ID: 1j9FpLxk3uxtm8tn@biloxi.example.com\r\n"
      "CSeq: 1826 REGISTER\r\n"
      "Contact: *\r\n"
      "Expires: 0\r\n"
      "P-Associated-URI: <sip:bob@biloxi.example.com>, <tel:+1555>, <sip:b2@x>, <sip:b3@x>\r\n"
      "Content-Length: 0\r\n\r\n";
  bcmUtilFillCDRSipInfo(mRec.get(), CallTicketType_EVENT, msg(reg));
  EXPECT_STREQ(mRec->mSIPMethod, "REGISTER");
  EXPECT_STREQ(mRec->mContact, "*");
  EXPECT_STREQ(mRec->mPZQUEIP, "");
  EXPECT_EQ(mRec->mExpires, 0u);
  // Four entries separated by commas in a single header line count the same as separate headers
  // would.
  EXPECT_EQ(mRec->mPAssociatedURINum, 4u);
  EXPECT_STREQ(mRec->mPAssociatedURI[2], "<sip:b2@x>");
  // No body: no SDP, no media.
  EXPECT_STREQ(mRec->mSdp, "");
  EXPECT_EQ(mRec->mSdpMediaType, MediaType_NONE);
  EXPECT_STREQ(mRec->mContentType, "");
}

TEST_F(CdrTest, TheSipPartStaysEmptyWhenNothingCanBeRead) {
  // Message id 0: the part is emptied and the rest untouched.
  bcmUtilFillCDRSipInfo(mRec.get(), CallTicketType_ATTEMPT, 0);
  // The SIP part is addressed by its byte range, 840 up to 6852, and byte 839 is the last one in
  // front of it. A change in the record's layout has to be followed here.
  const char *part = reinterpret_cast<const char *>(mRec.get()) + 840;
  EXPECT_EQ(std::string(part, 6852 - 840), std::string(6852 - 840, '\0'));
  EXPECT_EQ(reinterpret_cast<const unsigned char *>(mRec.get())[839], 0x5A);
  senderFieldsKept();
  // A message that does not exist: its line, the part empty.
  memset(mRec->mSdp, 'x', 10);
  {
    // The x bytes just planted in mSdp prove that this second call empties the part too, even
    // though reading the message type fails.
    qtest::LogCapture log(ulog::MIN);
    bcmUtilFillCDRSipInfo(mRec.get(), CallTicketType_ATTEMPT, 0x7FFFFFF0);
    EXPECT_TRUE(log.has("FAIL sipMsgGetType() rtn(")) << log.text();
  }
  EXPECT_STREQ(mRec->mSdp, "");
  // Nothing is expected of a null record except that the call returns.
  bcmUtilFillCDRSipInfo(nullptr, CallTicketType_ATTEMPT, 1);
}

TEST_F(CdrTest, SdpSizesAndBodyKinds) {
  const std::string base = "v=0\r\nm=audio 1 RTP/AVP 0\r\n";
  // The base is 26 characters, so 4069 are added. 4095 characters and the terminating NUL fill the
  // 4096 bytes exactly, and one more character no longer fits.
  std::string s4095 = base + std::string(4095 - base.size(), 'a');
  std::string s4096 = s4095 + "a";
  std::string inv = "INVITE sip:bob@biloxi.example.com SIP/2.0";
  bcmUtilFillCDRSipInfo(mRec.get(), CallTicketType_ATTEMPT, msg(head(inv, "", s4095)));
  EXPECT_EQ(strlen(mRec->mSdp), 4095u);
  EXPECT_EQ(mRec->mSdpMediaType, MediaType_Audio);
  {
    qtest::LogCapture log(ulog::MIN);
    bcmUtilFillCDRSipInfo(mRec.get(), CallTicketType_ATTEMPT, msg(head(inv, "", s4096)));
    EXPECT_TRUE(log.has("pBuff size is TOO SMALL.(4096) sdpBody Len.(4096)")) << log.text();
  }
  // A body that is too long is dropped whole, not cut, and without it there is no media kind. The
  // Content-Length is still recorded, as it does not depend on the copy.
  EXPECT_STREQ(mRec->mSdp, "");
  EXPECT_EQ(mRec->mSdpMediaType, MediaType_NONE);
  EXPECT_EQ(mRec->mContentLength, 4096u);
  // A body of another kind is no SDP.
  bcmUtilFillCDRSipInfo(mRec.get(), CallTicketType_ATTEMPT,
                        msg(head(inv, "", "hello", "text/plain")));
  EXPECT_STREQ(mRec->mSdp, "");
  EXPECT_STREQ(mRec->mContentType, "text/plain");
  // A mission-critical document is read whole.
  char buff[64];
  uint32_t len = 0;
  EXPECT_EQ(
      bcmSipMsgGetSdpBody(msg(head(inv, "", "<mcptt/>", "application/vnd.3gpp.mcptt-info+xml")),
                          buff, sizeof(buff), &len),
      uTrue);
  EXPECT_STREQ(buff, "<mcptt/>");
  // The length counts the characters of the body without the NUL.
  EXPECT_EQ(len, 8u);
  // A multipart body with its boundary is read whole, parts and delimiters; without the
  // boundary it is refused.
  const std::string multi = "--b1\r\nContent-Type: application/sdp\r\n\r\nv=0\r\n--b1--\r\n";
  char big[256];
  EXPECT_EQ(bcmSipMsgGetSdpBody(msg(head(inv, "", multi, "multipart/mixed;boundary=\"b1\"")), big,
                                sizeof(big), &len),
            uTrue);
  EXPECT_EQ(std::string(big), multi);
  EXPECT_EQ(len, multi.size());
  {
    qtest::LogCapture log(ulog::MIN);
    EXPECT_EQ(
        bcmSipMsgGetSdpBody(msg(head(inv, "", multi, "multipart/mixed")), big, sizeof(big), &len),
        uFalse);
    EXPECT_TRUE(log.has("Get boundary parameter fail")) << log.text();
  }
}

TEST_F(CdrTest, MediaKinds) {
  // Each row pairs an SDP text with the kind expected. A stream counts if its port is not 0 and
  // its payload type is either static or mapped by an rtpmap line that follows it. Video or image
  // is expected when audio counts beside it, and video goes before image. A lone video stream is
  // reported as audio.
  struct Case {
    std::string sdp;
    int32_t want;
  } cases[] = {
      {"m=audio 49170 RTP/AVP 0\r\nm=video 51372 RTP/AVP 31\r\n", MediaType_Video},
      {"m=audio 0 RTP/AVP 0\r\nm=video 51372 RTP/AVP 31\r\n", MediaType_Audio},
      {"m=audio 49170 RTP/AVP 0\r\nm=video 0 RTP/AVP 31\r\n", MediaType_Audio},
      {"m=audio 49170 RTP/AVP 96\r\na=rtpmap:96 AMR/8000\r\n", MediaType_Audio},
      {"m=audio 49170 RTP/AVP 96\r\n", MediaType_NONE},
      {"m=video 51372 RTP/AVP 31\r\n", MediaType_Audio},
      {"m=audio 49170 RTP/AVP 0\r\nm=image 5000 udptl t38\r\n", MediaType_Image},
      {"m=audio 1 RTP/AVP 0\r\nm=video 2 RTP/AVP 31\r\nm=image 5000 udptl t38\r\n",
       MediaType_Video},
      {"a=rtpmap:96 AMR/8000\r\nm=audio 1 RTP/AVP 96\r\n", MediaType_NONE},
      {"m=application 9 TCP x\r\na=rtpmap:96 AMR/8000\r\n", MediaType_NONE},
      {"m=audio 1 RTP/AVP 96\r\nm=audio 2 RTP/AVP 97\r\na=rtpmap:97 AMR/8000\r\n", MediaType_NONE},
      {"m=audio 1 RTP/AVP 96\r\nm=video 2 RTP/AVP 97\r\na=rtpmap:97 H264/90000\r\n"
       "a=rtpmap:96 x\r\n",
       MediaType_Audio},
      // Fields longer than any sane SDP's are read within their widths.
      {"m=" + std::string(300, 'a') + " 1 " + std::string(300, 'p') + " 0\r\n", MediaType_NONE},
      {"m=audio 1 " + std::string(300, 'p') + " 96\r\na=rtpmap:96 " + std::string(300, 'c') +
           "\r\n",
       MediaType_Audio},
      {"", MediaType_NONE},
  };
  for (const Case &c : cases)
    EXPECT_EQ(bcmSipMsgGetMediaType(c.sdp.c_str(), static_cast<uint32_t>(c.sdp.size())), c.want)
        << c.sdp;
  // The disabled stream is reported at DEB1, so the capture needs that level. The line is quoted
  // without its CRLF.
  qtest::LogCapture log(ulog::DEB1);
  bcmSipMsgGetMediaType("m=audio 1 RTP/AVP 0\r\nm=video 0 RTP/AVP 31\r\n", 10);
  EXPECT_TRUE(log.has("videoRtpPort(0) Disabled. [m=video 0 RTP/AVP 31]")) << log.text();
  EXPECT_EQ(fn_getNextLine(nullptr), nullptr);
  const char *t = "ab\ncd";
  EXPECT_EQ(fn_getNextLine(t), t + 3);
  // With no further newline the result points at the terminating NUL and is not null, so a loop
  // over lines has to test the character for its end.
  EXPECT_EQ(fn_getNextLine(t + 3), t + 5);
}

TEST_F(CdrTest, UrisOfTheMessage) {
  SipMsgId req = msg(head("INVITE sip:alice@192.0.2.1:5070;transport=tcp SIP/2.0", "", ""));
  char buff[128];
  // The last argument chooses the short form: uTrue drops port and parameters, uFalse keeps the
  // URI as it was received.
  EXPECT_EQ(bcmSipMsgGetReqURI(req, buff, sizeof(buff), uTrue), uTrue);
  EXPECT_STREQ(buff, "sip:alice@192.0.2.1");
  EXPECT_EQ(bcmSipMsgGetReqURI(req, buff, sizeof(buff), uFalse), uTrue);
  EXPECT_STREQ(buff, "sip:alice@192.0.2.1:5070;transport=tcp");
  EXPECT_EQ(bcmSipMsgGetToURI(req, buff, sizeof(buff), uTrue), uTrue);
  EXPECT_STREQ(buff, "sip:bob@biloxi.example.com");
  EXPECT_EQ(bcmSipMsgGetFromURI(req, buff, sizeof(buff), uTrue), uTrue);
  EXPECT_STREQ(buff, "sip:alice@atlanta.example.com");
  char small[8];
  // The full URI has 38 characters. A buffer of 8 makes the call fail instead of returning a
  // shortened URI.
  EXPECT_EQ(bcmSipMsgGetReqURI(req, small, sizeof(small), uFalse), uFalse);
  {
    qtest::LogCapture log(ulog::MIN);
    EXPECT_EQ(
        bcmSipMsgGetReqURI(msg(head("SIP/2.0 180 Ringing", "", "")), buff, sizeof(buff), uTrue),
        uFalse);
    EXPECT_TRUE(log.has("is not request(2)")) << log.text();
  }
  EXPECT_EQ(bcmSipMsgGetToURI(0, buff, sizeof(buff), uTrue), uFalse);
}

TEST(CdrPrinters, TimeAndAddresses) {
  // The expected text is the UTC reading of these seconds. 999999 microseconds become .999, cut
  // and not rounded, so the seconds are never carried up.
  timeval tv = {1700000000, 999999};
  char buff[64];
  EXPECT_STREQ(bcmUtilGetTimeStr(&tv, buff), "2023-11-14 22:13:20.999");
  // Zero seconds mean no time, whatever the microseconds say.
  timeval zero = {0, 5};
  EXPECT_STREQ(bcmUtilGetTimeStr(&zero, nullptr), "-");
  EXPECT_STREQ(bcmUtilGetTimeStr(&tv, nullptr), "2023-11-14 22:13:20.999");

  CscfChrgAddr a = {};
  strcpy(a.mPriEvtChrgFnc, "e1");
  strcpy(a.mSecChrgCollFnc, "c2");
  EXPECT_STREQ(STR_CscfChrgAddr(&a),
               "mPriEvtChrgFnc:e1 mSecEvtChrgFnc: mPriChrgCollFnc: mSecChrgCollFnc:c2");
  EXPECT_STREQ(STR_CscfChrgAddr(nullptr), "");
  // Fields without their NUL print within their size.
  memset(&a, 'z', sizeof(a));
  EXPECT_EQ(strlen(STR_CscfChrgAddr(&a)), 511u);
}

}  // namespace bcmcdrtest

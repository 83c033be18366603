// URIs of a message changed from text, the top Via's sent-by and Request-URI parameters; SDP
// bodies written and read, multipart boundaries, and the media kind read from peer SDP.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "BcmMsgEnv.h"
#include "cscf/Msg/MSG_FORMAT_VARA.h"
#include "cscf/Vuv/BcmSipMsg.h"
#include "support/LogCapture.h"

namespace {

using bcmtest::sipText;

// Each test builds a message with file() or msg(), lets one of the bcmSipMsg functions change or
// read it, and checks the result through startLine(), values(), text() or the caller's buffer.
// Refusals are checked three ways: the uFalse return, the line caught by a LogCapture opened just
// before the call, and the message or buffer left as it was. Output buffers are filled with a
// marker beforehand so that an untouched one can be told from a written one. The last test needs
// no message at all and hands SDP text straight to bcmSipMsgGetMediaType.
class BcmUriBodyTest : public bcmtest::BcmMsgEnv {};

TEST_F(BcmUriBodyTest, RequestUriReplaced) {
  SipMsgId id = file("sip/flows/06-rfc3665-invite-sdp.sip");
  ASSERT_EQ(bcmSipMsgChgReqURI(
                id, "sip:v03i01TERM1207b2c30000002a00@scscf1.example.com:5070;transport=tcp"),
            uTrue);
  EXPECT_EQ(
      startLine(id),
      "INVITE sip:v03i01TERM1207b2c30000002a00@scscf1.example.com:5070;transport=tcp SIP/2.0");
  char buff[128];
  // The line above still ends in ":5070;transport=tcp", while this reader returns the URI without
  // port and parameters, so the two checks differ on purpose.
  ASSERT_EQ(bcmSipMsgGetReqURI(id, buff, sizeof(buff), uTrue), uTrue);
  EXPECT_STREQ(buff, "sip:v03i01TERM1207b2c30000002a00@scscf1.example.com");
  // The URI goes into the line as given: every parameter, in its order, also those the typed
  // URI has no field for (a registered contact's ob and push parameters); a name-addr gives
  // the URI inside its brackets.
  const struct {
    const char *given;
    const char *line;
  } kept[] = {
      {"sip:a@b.example.com;transport=tcp;lr;user=phone",
       "INVITE sip:a@b.example.com;transport=tcp;lr;user=phone SIP/2.0"},
      {"<sip:bob@192.0.2.4:5060;ob;pn-provider=apns;x=1>",
       "INVITE sip:bob@192.0.2.4:5060;ob;pn-provider=apns;x=1 SIP/2.0"},
      {"\"Bob\" <sip:bob@192.0.2.4;transport=ws;pn-param=ABCD1234.com.example.voip;"
       "pn-prid=00fc13adff785122b4ad28809a3420982341241421348097878e577c991de8f0>",
       "INVITE sip:bob@192.0.2.4;transport=ws;pn-param=ABCD1234.com.example.voip;"
       "pn-prid=00fc13adff785122b4ad28809a3420982341241421348097878e577c991de8f0 SIP/2.0"},
  };
  // All rows work on the same message, so each replacement also has to remove what the row before
  // it put into the start line.
  for (const auto &k : kept) {
    SCOPED_TRACE(k.given);
    ASSERT_EQ(bcmSipMsgChgReqURI(id, k.given), uTrue);
    EXPECT_EQ(startLine(id), k.line);
    SipStartLineValue line;
    memset(&line, 0, sizeof(line));
    ASSERT_EQ(sipMsgGetValue(id, sipMsgPDU_StartLine, &line, sizeof(line), 0), sipRtn_OK);
    EXPECT_EQ(line.u.mRequest.mMethod, sipMethod_INVITE);
    // The wanted host is picked by the first character of the row: only the bare URI starts with
    // 's', the two name-addr rows start with '<' or a quote. A further row beginning with "sip:"
    // must use b.example.com or this choice breaks.
    EXPECT_STREQ(line.u.mRequest.mUri.mAddress.mHost.mValue,
                 k.given[0] == 's' ? "b.example.com" : "192.0.2.4");
  }
  {
    char *v = nullptr;
    unsigned n = 0;
    // Set once more because the last row of the loop carries pn-param and pn-prid but no
    // pn-provider. The value comes back as pointer and length, so the string is built from both.
    ASSERT_EQ(bcmSipMsgChgReqURI(id, "sip:bob@192.0.2.4:5060;ob;pn-provider=apns;x=1"), uTrue);
    ASSERT_EQ(sipMsgGetExtParm(id, sipMsgPDU_StartLine, "pn-provider", &v, &n, 0), sipRtn_OK);
    EXPECT_EQ(std::string(v, n), "apns");
  }
  ASSERT_EQ(bcmSipMsgChgReqURI(id, "tel:+15551234567"), uTrue);
  EXPECT_EQ(startLine(id), "INVITE tel:+15551234567 SIP/2.0");
  // An extension method keeps its text.
  SipMsgId ext = msg(sipText("FOO sip:bob@biloxi.example.com SIP/2.0"));
  ASSERT_EQ(bcmSipMsgChgReqURI(ext, "sip:carol@chicago.example.com"), uTrue);
  EXPECT_EQ(startLine(ext), "FOO sip:carol@chicago.example.com SIP/2.0");

  // Texts that are no URI, or too long for the model's fields, leave the message as it was.
  std::string before = text(id);
  // The second text holds a line break that would end the start line and begin another header; the
  // fourth has a user of 200 characters, against the 120 that the filler test below gets accepted.
  const std::string refused[] = {
      "not a uri",
      "sip:bob@biloxi.example.com\r\nVia: SIP/2.0/UDP evil",
      "",
      "sip:" + std::string(200, 'u') + "@example.com",
  };
  for (const std::string &r : refused) {
    SCOPED_TRACE(r);
    qtest::LogCapture log(ulog::MIN);
    // The same message serves all four texts, so one comparison text is enough: a change made by
    // an earlier refusal would show in every later round.
    EXPECT_EQ(bcmSipMsgChgReqURI(id, r.c_str()), uFalse);
    EXPECT_TRUE(log.has("<bcmSipMsgChgReqURI> : Request-URI(")) << log.text();
    EXPECT_EQ(text(id), before);
  }
  SipMsgId rsp = msg(sipText("SIP/2.0 180 Ringing"));
  {
    qtest::LogCapture log(ulog::MIN);
    EXPECT_EQ(bcmSipMsgChgReqURI(rsp, "sip:bob@biloxi.example.com"), uFalse);
    EXPECT_TRUE(log.has("is not request(2)")) << log.text();
  }
  EXPECT_EQ(startLine(rsp), "SIP/2.0 180 Ringing");
  // Handle 0 and a null URI are plain refusals. 0x7FFFFFF0 below is a non-zero handle with no
  // message behind it, so it gets as far as reading the start line and is logged in decimal,
  // 2147483632.
  EXPECT_EQ(bcmSipMsgChgReqURI(0, "sip:a@b"), uFalse);
  EXPECT_EQ(bcmSipMsgChgReqURI(id, nullptr), uFalse);
  {
    qtest::LogCapture log(ulog::MIN);
    EXPECT_EQ(bcmSipMsgChgReqURI(0x7FFFFFF0, "sip:a@b"), uFalse);
    EXPECT_TRUE(log.has("<bcmSipMsgChgReqURI> sipMsgGetValue(2147483632) StartLine fail."))
        << log.text();
  }
}

// A message whose store runs out of room between the old start line's removal and the new one's
// addition keeps its old start line: the room left is narrowed down by filler values until the
// longer new line no longer fits while the old one still does.
TEST_F(BcmUriBodyTest, OldStartLinePutBackWhenTheNewOneFindsNoRoom) {
  ASSERT_EQ(sipMsgRegHeader("X-Filler"), sipRtn_OK);
  const std::string base = sipText("INVITE sip:b@x.example SIP/2.0");
  const std::string longUri = "sip:" + std::string(120, 'u') + "@" + std::string(50, 'h') +
                              ".example;user=phone;maddr=" + std::string(60, 'm');
  // 0 changed, 1 refused with the old line kept, 2 refused without a start line, 3 no filling.
  auto trial = [&](size_t fill, std::string *logText) {
    SipMsgId id = msg(base);
    std::string chunk(1000, 'f');
    // Filler goes in as values of at most 1000 bytes: a fill of 2500 adds 1000, 1000 and 500.
    for (size_t left = fill; left > 0;) {
      size_t n = left < chunk.size() ? left : chunk.size();
      SipMsgHdrValue v = {&chunk[0], static_cast<uint32_t>(n)};
      // The filler itself no longer fits, which tells the coarse search below where to stop.
      if (sipMsgAddHdrValue(id, "X-Filler", v, uTrue) != sipRtn_OK) return 3;
      left -= n;
    }
    // Opened only after the filling, so the text handed back holds nothing but what the change
    // itself logged.
    qtest::LogCapture log(ulog::MIN | ulog::MAJ);
    Boolean ok = bcmSipMsgChgReqURI(id, longUri.c_str());
    *logText = log.text();
    if (ok) return 0;
    SipStartLineValue line;
    memset(&line, 0, sizeof(line));
    // An unreadable start line here means that the old one was removed and not put back, the
    // outcome this test exists to exclude.
    if (sipMsgGetValue(id, sipMsgPDU_StartLine, &line, sizeof(line), 0) != sipRtn_OK) return 2;
    EXPECT_EQ(startLine(id), "INVITE sip:b@x.example SIP/2.0");
    return 1;
  };
  std::string logText;
  // Coarse search: fill grows by 1000 as long as 1000 more can still be added, and ends within one
  // step of the limit.
  size_t fill = 0;
  while (trial(fill + 1000, &logText) != 3) fill += 1000;
  int outcome = 0;
  // Fine search over the last 1000 bytes in steps of 4, far smaller than the 246-byte difference,
  // so the range where only the old line fits is not stepped over. It stops at the first outcome
  // other than success; fill keeps rising, so the first failure met is the one with the most room
  // left.
  for (size_t end = fill + 1000; fill < end && outcome == 0; fill += 4)
    outcome = trial(fill, &logText);
  // Outcome 2 would be a lost start line, 3 a message full before any change failed, and 0 a
  // search that met no failure.
  ASSERT_EQ(outcome, 1) << "no room left that fits the old line and not the new one";
  EXPECT_NE(logText.find("<bcmSipMsgChgReqURI> : sipMsgChgValue("), std::string::npos) << logText;
  EXPECT_EQ(logText.find("not restored"), std::string::npos) << logText;
}

TEST_F(BcmUriBodyTest, FromAndToUrisReplacedWithTheirTags) {
  SipMsgId id = file("sip/flows/09-rfc3665-bye.sip");
  // Both values are taken before the change, as the tags in them are what the new values are
  // compared with.
  std::string from = values(id, "From")[0], to = values(id, "To")[0];
  // The last argument picks the header: uTrue changes To, uFalse changes From.
  ASSERT_EQ(bcmSipMsgChgFromToURI(id, "sip:carol@chicago.example.com", uTrue), uTrue);
  ASSERT_EQ(bcmSipMsgChgFromToURI(id, "tel:+15551234567", uFalse), uTrue);
  std::string newTo = values(id, "To")[0], newFrom = values(id, "From")[0];
  EXPECT_NE(newTo.find("<sip:carol@chicago.example.com>"), std::string::npos) << newTo;
  EXPECT_NE(newFrom.find("<tel:+15551234567>"), std::string::npos) << newFrom;
  // Everything from ";tag=" to the end must be the same as before. The tags identify the dialog,
  // so a BYE that lost or changed one would no longer match it.
  EXPECT_EQ(newTo.substr(newTo.find(";tag=")), to.substr(to.find(";tag="))) << to;
  EXPECT_EQ(newFrom.substr(newFrom.find(";tag=")), from.substr(from.find(";tag="))) << from;
  char buff[128];
  ASSERT_EQ(bcmSipMsgGetToURI(id, buff, sizeof(buff), uFalse), uTrue);
  EXPECT_STREQ(buff, "sip:carol@chicago.example.com");

  std::string before = text(id);
  {
    qtest::LogCapture log(ulog::MIN);
    EXPECT_EQ(bcmSipMsgChgFromToURI(id, "no uri", uTrue), uFalse);
    EXPECT_TRUE(log.has("<bcmSipMsgChgFromToURI> : To(no uri) decode fail.")) << log.text();
  }
  // The line break would start a header of its own inside From; the text comparison at the end
  // covers this and the other three refusals together.
  EXPECT_EQ(bcmSipMsgChgFromToURI(id, "sip:a@b\r\nX: y", uFalse), uFalse);
  EXPECT_EQ(bcmSipMsgChgFromToURI(id, nullptr, uFalse), uFalse);
  EXPECT_EQ(bcmSipMsgChgFromToURI(0, "sip:a@b", uFalse), uFalse);
  EXPECT_EQ(text(id), before);
}

TEST_F(BcmUriBodyTest, TopViaSentBy) {
  // ip and domain give the wanted contents after the call. "I" and "D" are the markers put in
  // beforehand, so a row that names one of them expects that field to stay unwritten.
  struct Case {
    const char *via;
    const char *ip;
    const char *domain;
    uint16_t port;
  } cases[] = {
      {"SIP/2.0/UDP 192.0.2.4:5062;branch=z9hG4bK1", "192.0.2.4", "D", 5062},
      {"SIP/2.0/TCP [2001:db8::9:1];branch=z9hG4bK1", "2001:db8::9:1", "D", 0},
      {"SIP/2.0/UDP pc33.atlanta.example.com;branch=z9hG4bK1", "I", "pc33.atlanta.example.com", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.via);
    // The second Via has another address and port 5999, so reading anything but the top one fails
    // the row.
    SipMsgId id = msg("OPTIONS sip:bob@biloxi.example.com SIP/2.0\r\nVia: " + std::string(c.via) +
                      "\r\nVia: SIP/2.0/UDP 198.51.100.1:5999;branch=z9hG4bK2\r\n"
                      "To: <sip:bob@biloxi.example.com>\r\nFrom: <sip:a@b>;tag=1\r\n"
                      "Call-ID: c1\r\nCSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n");
    T_domainAddr a;
    memset(&a, 0, sizeof(a));
    strcpy(a.mIP, "I");
    strcpy(a.mDomain, "D");
    // Port 7 appears in no row: a Via without a port must overwrite it with 0, not leave it.
    a.mPort = 7;
    a.mIsTrust = uTrue;
    // An address goes to mIP only, with the brackets of an IPv6 address taken off, and a host name
    // goes to mDomain only. mPort is written in each case and mIsTrust in none, so a caller has to
    // set up the fields it reads afterwards.
    EXPECT_EQ(bcmSipMsgGetViaDomain(id, &a), uTrue);
    EXPECT_STREQ(a.mIP, c.ip);
    EXPECT_STREQ(a.mDomain, c.domain);
    EXPECT_EQ(a.mPort, c.port);
    EXPECT_EQ(a.mIsTrust, uTrue);
  }
  T_domainAddr a;
  qtest::LogCapture log(ulog::MIN);
  EXPECT_EQ(bcmSipMsgGetViaDomain(0x7FFFFFF0, &a), uFalse);
  EXPECT_TRUE(log.has("Get Top Via fail.")) << log.text();
}

TEST_F(BcmUriBodyTest, RequestUriParameters) {
  SipMsgId id = msg(sipText(
      "INVITE sip:+15551234567@ims.example.com;user=phone;rn=+15550000000;gr=urn:uuid:f81d4fae-"
      "7dec-11d0-a765-00a0c91e6bf6;flag SIP/2.0"));
  // Both buffers are longer than the values wanted, 12 characters for rn and 45 for gr, so these
  // reads come back whole.
  char rn[32], gr[64];
  ASSERT_EQ(bcmSipMsgStartLineGetEXT(id, "rn", sizeof(rn), rn), uTrue);
  EXPECT_STREQ(rn, "+15550000000");
  ASSERT_EQ(bcmSipMsgStartLineGetEXT(id, "gr", sizeof(gr), gr), uTrue);
  EXPECT_STREQ(gr, "urn:uuid:f81d4fae-7dec-11d0-a765-00a0c91e6bf6");
  char small[8];
  {
    qtest::LogCapture log(ulog::DEB1);
    // A buffer that is too small cuts the value and the call still returns uTrue: size 8 keeps the
    // 7 characters "urn:uui" and the terminator. Only the log line tells that the full length was
    // 45.
    ASSERT_EQ(bcmSipMsgStartLineGetEXT(id, "gr", sizeof(small), small), uTrue);
    EXPECT_TRUE(log.has("RURI RN parameter(urn:uui) size(8) len(45)")) << log.text();
  }
  EXPECT_STREQ(small, "urn:uui");
  // A parameter without a value counts as found and gives an empty string, which sets it apart
  // from a missing one, refused below.
  ASSERT_EQ(bcmSipMsgStartLineGetEXT(id, "flag", sizeof(small), small), uTrue);
  EXPECT_STREQ(small, "");
  // Marks the buffer for the four refusals that follow; the check at the end of the test covers
  // them all.
  memset(rn, 'x', sizeof(rn));
  {
    qtest::LogCapture log(ulog::MIN);
    EXPECT_EQ(bcmSipMsgStartLineGetEXT(id, "npdi", sizeof(rn), rn), uFalse);
    EXPECT_TRUE(log.has("get extension parameter(npdi) fail Err(")) << log.text();
  }
  EXPECT_EQ(bcmSipMsgStartLineGetEXT(id, nullptr, sizeof(rn), rn), uFalse);
  EXPECT_EQ(bcmSipMsgStartLineGetEXT(0, "rn", sizeof(rn), rn), uFalse);
  EXPECT_EQ(bcmSipMsgStartLineGetEXT(id, "rn", 0, rn), uFalse);
  EXPECT_EQ(rn[0], 'x');
}

TEST_F(BcmUriBodyTest, SdpWrittenAndReadBack) {
  const std::string sdp =
      "v=0\r\no=alice 2890844526 2890844526 IN IP4 host.atlanta.example.com\r\ns=\r\n"
      "c=IN IP4 host.atlanta.example.com\r\nt=0 0\r\nm=audio 49170 RTP/AVP 0 8 97\r\n";
  // The message is written out by hand without Content-Type and Content-Length, because
  // bcmSipMsgSetSdpBody adds both and is refused when a Content-Type is already there.
  SipMsgId id = msg(
      "MESSAGE sip:bob@biloxi.example.com SIP/2.0\r\nVia: SIP/2.0/UDP 192.0.2.4;branch=z9hG4bK1\r\n"
      "To: <sip:bob@biloxi.example.com>\r\nFrom: <sip:a@b>;tag=1\r\nCall-ID: c1\r\n"
      "CSeq: 1 MESSAGE\r\n\r\n");
  ASSERT_EQ(bcmSipMsgSetSdpBody(id, sdp.c_str()), uTrue);
  EXPECT_EQ(values(id, "Content-Type"), std::vector<std::string>{"application/sdp"});
  EXPECT_EQ(values(id, "Content-Length"), std::vector<std::string>{std::to_string(sdp.size())});
  char buff[4096];
  uint32_t len = 0;
  ASSERT_EQ(bcmSipMsgGetSdpBody(id, buff, sizeof(buff), &len), uTrue);
  // Building the string without a length shows that the reader terminates the text; len does not
  // count that terminator.
  EXPECT_EQ(std::string(buff), sdp);
  EXPECT_EQ(len, sdp.size());
  EXPECT_EQ(bcmSipMsgIsSdpBody(id), uTrue);
  // A second writing is refused by the model; the change form replaces both headers.
  {
    qtest::LogCapture log(ulog::MIN);
    EXPECT_EQ(bcmSipMsgSetSdpBody(id, "v=0\r\n"), uFalse);
    EXPECT_TRUE(log.has("<bcmSipMsgSetSdpBody> : sipMsgAddHdrValue(")) << log.text();
    EXPECT_TRUE(log.has(",Content-Type,application/sdp) fail. err(")) << log.text();
  }
  // The new body is far shorter than the old one, so a Content-Length left from the first writing
  // would show at once: "v=0" with its line end is 5 bytes.
  ASSERT_EQ(bcmSipMsgChgSdpBody(id, "v=0\r\n"), uTrue);
  EXPECT_EQ(values(id, "Content-Length"), std::vector<std::string>{"5"});
  // The length pointer may be null when the caller only wants the text.
  ASSERT_EQ(bcmSipMsgGetSdpBody(id, buff, sizeof(buff), nullptr), uTrue);
  EXPECT_STREQ(buff, "v=0\r\n");
  // The last 9 bytes are the blank line that ends the headers (4) and the new body (5), so nothing
  // of the longer old body follows.
  EXPECT_EQ(text(id).substr(text(id).size() - 9), "\r\n\r\nv=0\r\n");
  // The change form needs both headers.
  SipMsgId bare = msg(sipText("INVITE sip:bob@biloxi.example.com SIP/2.0"));
  {
    qtest::LogCapture log(ulog::MIN);
    EXPECT_EQ(bcmSipMsgChgSdpBody(bare, "v=0\r\n"), uFalse);
    EXPECT_TRUE(log.has("<bcmSipMsgChgSdpBody> : sipMsgChgHdrValue(")) << log.text();
  }
  EXPECT_EQ(bcmSipMsgSetSdpBody(0, "v=0"), uFalse);
  EXPECT_EQ(bcmSipMsgChgSdpBody(id, nullptr), uFalse);
}

TEST_F(BcmUriBodyTest, BodyReadersBySizeAndKind) {
  const std::string base = "v=0\r\nm=audio 1 RTP/AVP 0\r\n";
  // The longest body a 4096-byte buffer takes, as one byte goes to the terminator.
  std::string s4095 = base + std::string(4095 - base.size(), 'a');
  std::string inv = "INVITE sip:bob@biloxi.example.com SIP/2.0";
  static char buff[4096];
  char bound[kBcmBoundLen];
  uint32_t len = 7;
  SipMsgId id = msg(sipText(inv, "", s4095, "application/sdp"));
  ASSERT_EQ(bcmSipMsgGetSdpBody_ZOVEK(id, buff, sizeof(buff), bound, &len), uTrue);
  EXPECT_EQ(len, 4095u);
  EXPECT_EQ(std::string(buff), s4095);
  memset(buff, 'x', sizeof(buff));
  len = 7;
  {
    qtest::LogCapture log(ulog::MIN);
    // One byte more makes 4096, equal to the buffer size, and leaves no place for the terminator.
    // The body is refused whole, not cut as a Request-URI parameter is.
    EXPECT_EQ(bcmSipMsgGetSdpBody_ZOVEK(msg(sipText(inv, "", s4095 + "a", "application/sdp")), buff,
                                        sizeof(buff), bound, &len),
              uFalse);
    EXPECT_TRUE(log.has("pBuff size is TOO SMALL.(4096) sdpBody Len.(4096)")) << log.text();
  }
  EXPECT_EQ(buff[0], 'x');
  // The caller's length is written on success only; 7 is the value set before the call.
  EXPECT_EQ(len, 7u);

  // A mission-critical document is read whole by both readers but is no SDP.
  SipMsgId mc = msg(sipText(inv, "", "<mcptt-info/>", "application/vnd.3gpp.mcptt-info+xml"));
  ASSERT_EQ(bcmSipMsgGetSdpBody_ZOVEK(mc, buff, sizeof(buff), bound, &len), uTrue);
  EXPECT_STREQ(buff, "<mcptt-info/>");
  EXPECT_EQ(len, 13u);
  EXPECT_EQ(bcmSipMsgIsSdpBody(mc), uFalse);
  // The read above set len to 13. It goes back to 7 here and must still be 7 at the end of the
  // test, after all the refusals below.
  len = 7;
  // Another kind, or no Content-Type, is no SDP for any of them.
  SipMsgId plain = msg(sipText(inv, "", "hello", "text/plain"));
  SipMsgId none = msg(sipText(inv));
  for (SipMsgId other : {plain, none}) {
    memset(buff, 'x', sizeof(buff));
    EXPECT_EQ(bcmSipMsgGetSdpBody(other, buff, sizeof(buff), &len), uFalse);
    EXPECT_EQ(bcmSipMsgGetSdpBody_ZOVEK(other, buff, sizeof(buff), bound, &len), uFalse);
    EXPECT_EQ(bcmSipMsgIsSdpBody(other), uFalse);
    EXPECT_EQ(buff[0], 'x');
  }
  {
    qtest::LogCapture log(ulog::MIN);
    // Repeats a refusal already checked in the loop, this time for its log line: without a
    // Content-Type the reader fails on fetching the header.
    bcmSipMsgGetSdpBody_ZOVEK(none, buff, sizeof(buff), bound, &len);
    EXPECT_TRUE(log.has("bcmSipMsgGetSdpBody_ZOVEK sipMsgGetValue fail msg(")) << log.text();
  }
  EXPECT_EQ(bcmSipMsgGetSdpBody_ZOVEK(0, buff, sizeof(buff), bound, &len), uFalse);
  EXPECT_EQ(bcmSipMsgGetSdpBody_ZOVEK(id, nullptr, sizeof(buff), bound, &len), uFalse);
  EXPECT_EQ(bcmSipMsgGetSdpBody_ZOVEK(id, buff, 0, bound, &len), uFalse);
  EXPECT_EQ(bcmSipMsgIsSdpBody(0), uFalse);
  EXPECT_EQ(len, 7u);
}

TEST_F(BcmUriBodyTest, MultipartBoundaries) {
  // The RFC 4475 multipart MESSAGE: a bare boundary, a binary part.
  std::string mpart = qtest::readTestData("sip/rfc4475/mpart01.dat");
  // The message is built from the file's bytes as a std::string with its length, since a binary
  // part may hold bytes that would end a C string.
  SipMsgId id = msg(mpart);
  static char buff[4096];
  char bound[kBcmBoundLen];
  uint32_t len = 0;
  ASSERT_EQ(bcmSipMsgGetSdpBody_ZOVEK(id, buff, sizeof(buff), bound, &len), uTrue);
  EXPECT_STREQ(bound, "7a9cbec02ceef655");
  EXPECT_EQ(len, 553u);
  // The body begins after the first blank line, and the later blank lines belong to its parts. The
  // comparison goes by len because the text may hold null bytes.
  EXPECT_EQ(std::string(buff, len), mpart.substr(mpart.find("\r\n\r\n") + 4));
  EXPECT_EQ(bcmSipMsgIsSdpBody(id), uTrue);

  const std::string inv = "INVITE sip:bob@biloxi.example.com SIP/2.0";
  // Makes a body of one SDP part: the opening delimiter, the part with its own Content-Type, and
  // the closing delimiter with its two trailing hyphens.
  auto multi = [](const std::string &b) {
    return "--" + b + "\r\nContent-Type: application/sdp\r\n\r\nv=0\r\n--" + b + "--\r\n";
  };
  // Quoted: the quotes go.
  std::string b1 = multi("b1");
  SipMsgId q = msg(sipText(inv, "", b1, "multipart/mixed;boundary=\"b1\""));
  memset(bound, 'x', sizeof(bound));
  ASSERT_EQ(bcmSipMsgGetSdpBody_ZOVEK(q, buff, sizeof(buff), bound, &len), uTrue);
  EXPECT_STREQ(bound, "b1");
  // The body is handed over undivided, delimiters and part headers included; cutting out the SDP
  // is left to the caller, who gets the boundary for it.
  EXPECT_EQ(std::string(buff), b1);
  // 63 characters fit the boundary field; 64 to 70 are refused with the field untouched.
  for (size_t n : {63u, 64u, 70u}) {
    SCOPED_TRACE(n);
    std::string b(n, 'B');
    SipMsgId m = msg(sipText(inv, "", multi(b), "multipart/mixed; boundary=\"" + b + "\""));
    memset(bound, 'x', sizeof(bound));
    memset(buff, 'x', sizeof(buff));
    qtest::LogCapture log(ulog::MIN);
    Boolean ok = bcmSipMsgGetSdpBody_ZOVEK(m, buff, sizeof(buff), bound, &len);
    EXPECT_EQ(ok, n <= 63 ? uTrue : uFalse);
    if (ok) {
      EXPECT_EQ(std::string(bound), b);
    } else {
      EXPECT_TRUE(log.has("boundary length(" + std::to_string(n) + ") over 63")) << log.text();
      EXPECT_EQ(bound[0], 'x');
      EXPECT_EQ(buff[0], 'x');
    }
    // The plain reader and the test do not keep the boundary and take it.
    EXPECT_EQ(bcmSipMsgGetSdpBody(m, buff, sizeof(buff), &len), uTrue);
    EXPECT_EQ(bcmSipMsgIsSdpBody(m), uTrue);
  }
  // The boundary is kept when the body then is too long.
  memset(bound, 'x', sizeof(bound));
  // The boundary is written before the body's size is checked, so a filled bound does not mean
  // that buff was filled too; only the return value tells.
  EXPECT_EQ(bcmSipMsgGetSdpBody_ZOVEK(q, buff, 8, bound, &len), uFalse);
  EXPECT_STREQ(bound, "b1");
  // Without a boundary all three refuse.
  SipMsgId nb = msg(sipText(inv, "", b1, "multipart/mixed"));
  qtest::LogCapture log(ulog::MIN);
  EXPECT_EQ(bcmSipMsgGetSdpBody(nb, buff, sizeof(buff), &len), uFalse);
  EXPECT_EQ(bcmSipMsgGetSdpBody_ZOVEK(nb, buff, sizeof(buff), bound, &len), uFalse);
  EXPECT_EQ(bcmSipMsgIsSdpBody(nb), uFalse);
  // One line from each of the three calls; the capture has to be opened before the first of them
  // for the count to hold.
  EXPECT_EQ(log.count("Get boundary parameter fail. err("), 3u) << log.text();
}

TEST_F(BcmUriBodyTest, MediaKindsOfPeerSdp) {
  struct Case {
    // Either bare SDP lines or a whole message file; the loop below cuts the headers off the
    // latter.
    std::string sdp;
    // Where an audio and a video line both have an open port the rows want video. With payload
    // type 99999999999999999999 and "rtpmap:2147483647" the result stays MediaType_NONE even if
    // both end up as the same number, because it lies outside 96-127.
    int32_t want;
  } cases[] = {
      // The flows' offers.
      {qtest::readTestData("sip/flows/06-rfc3665-invite-sdp.sip"), MediaType_Audio},
      // Fields of any length are read whole, as the line gives them.
      {"m=audio" + std::string(300, 'x') + " 1 RTP/AVP 0\r\n", MediaType_Audio},
      {"m=audio 1 " + std::string(300, 'p') + " 0\r\nm=video 2 " + std::string(300, 'p') +
           " 31\r\n",
       MediaType_Video},
      {"m=audio 1 RTP/AVP 96\r\na=rtpmap:96 " + std::string(300, 'c') + "\r\n", MediaType_Audio},
      {"m=audio 1 RTP/AVP 97\r\na=rtpmap:97" + std::string(300, ' ') + "\r\n", MediaType_Audio},
      // A number too long for its field saturates: the port stays open.
      {"m=audio 99999999999999999999 RTP/AVP 0\r\nm=video 4294967296 RTP/AVP 31\r\n",
       MediaType_Video},
      {"m=audio 1 RTP/AVP 99999999999999999999\r\na=rtpmap:2147483647 x\r\n", MediaType_NONE},
      {"m=audio 1 RTP/AVP -0\r\n", MediaType_Audio},
      // A line without its payload type keeps the one before (none: not determined).
      {"m=audio 1 RTP/AVP\r\n", MediaType_NONE},
      {"m=audio 1\r\n", MediaType_NONE},
      {"m=audio\r\n", MediaType_NONE},
      // "a=rtpmap" needs its colon; only 96-127 and the section's own type count.
      {"m=audio 1 RTP/AVP 96\r\na=rtpmap 96 AMR/8000\r\n", MediaType_NONE},
      {"m=audio 1 RTP/AVP 128\r\na=rtpmap:128 AMR/8000\r\n", MediaType_NONE},
      {"m=video 1 RTP/AVP 99\r\na=rtpmap:98 H264/90000\r\na=rtpmap:99 H264/90000\r\n",
       MediaType_Audio},
  };
  for (const Case &c : cases) {
    // A text containing "v=0" starts there, which drops the SIP headers of the flow file; the rows
    // without it are passed from their first character.
    std::string sdp = c.sdp.substr(c.sdp.find("v=0") == std::string::npos ? 0 : c.sdp.find("v=0"));
    EXPECT_EQ(bcmSipMsgGetMediaType(sdp.c_str(), static_cast<uint32_t>(sdp.size())), c.want)
        << c.sdp.substr(0, 80);
  }
}

}  // namespace

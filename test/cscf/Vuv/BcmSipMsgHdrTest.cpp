// Identity, reason and routing headers read and written on messages decoded from SIP text, and
// checked on the text that would go out.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "BcmMsgEnv.h"
#include "cscf/Vuv/BcmSipMsg.h"
#include "support/LogCapture.h"

namespace {

using bcmtest::sipText;
using Lines = std::vector<std::string>;

// Each test builds an INVITE with invite(), passes its id to the header readers or writers, and
// judges the outcome by the return value, the output buffer, the log and the header values left in
// the message. Steps within a test often share one message, so later checks depend on headers that
// earlier calls added. For refused writes the whole message text is saved first and compared
// afterwards; for refused reads the buffer is filled beforehand, so that a partial change shows.
class BcmHdrTest : public bcmtest::BcmMsgEnv {
 protected:
  // extra goes in as finished header lines, so each one must carry its own CRLF; left empty, it
  // gives a message without the header under test.
  SipMsgId invite(const std::string &extra = "") {
    return msg(sipText("INVITE sip:bob@biloxi.example.com SIP/2.0", extra));
  }
};

TEST_F(BcmHdrTest, Q850CauseOfTheFirstReason) {
  // Just the first Reason counts: SIP;cause=487 before Q.850;cause=16 fails both as two header
  // lines and as one comma list. A cause with no known name, such as 13, is still returned as its
  // number, while a Q.850 reason with only a text fails.
  struct Case {
    const char *reasons;
    Boolean ok;
    B_q850Cause want;
    const char *line;
  } cases[] = {
      {"Reason: Q.850;cause=16;text=\"Terminated\"\r\n", uTrue, CS_NORMAL_RELEASE,
       "q850 cause(16:CS_NORMAL_RELEASE)"},
      {"Reason: Q.850;cause=13\r\n", uTrue, static_cast<B_q850Cause>(13),
       "q850 cause(13:Unknown Q850 cause)"},
      {"Reason: SIP;cause=487\r\nReason: Q.850;cause=16\r\n", uFalse, CS_UNDEFINED_CAUSE,
       "<bcmSipMsgGetQ850Cause> : BasicProtocol(0)"},
      {"Reason: SIP;cause=487, Q.850;cause=16\r\n", uFalse, CS_UNDEFINED_CAUSE, "BasicProtocol(0)"},
      {"Reason: Q.850;text=\"no cause\"\r\n", uFalse, CS_UNDEFINED_CAUSE,
       "<bcmSipMsgGetQ850Cause> : reason.bit_mask(00000002)"},
      {"Reason: preemption;cause=1\r\n", uFalse, CS_UNDEFINED_CAUSE,
       "<bcmSipMsgGetQ850Cause> : ReasonProtocol choice(2)"},
      {"", uFalse, CS_UNDEFINED_CAUSE, "<bcmSipMsgGetQ850Cause> end"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.reasons);
    SipMsgId id = invite(c.reasons);
    // The preset -1 is no cause in the table, so a failed call that wrote its output would show.
    // Failed rows are compared with this preset and not with their want column.
    B_q850Cause cause = static_cast<B_q850Cause>(-1);
    qtest::LogCapture log(ulog::DEB3 | ulog::DEB1);
    EXPECT_EQ(bcmSipMsgGetQ850Cause(id, &cause), c.ok);
    EXPECT_EQ(cause, c.ok ? c.want : static_cast<B_q850Cause>(-1));
    EXPECT_TRUE(log.has(c.line)) << log.text();
  }
  SipReasonValue r;
  EXPECT_EQ(
      bcmSipMsgGetReason(invite("Reason: SIP;cause=200;text=\"Call completed elsewhere\"\r\n"), &r),
      uTrue);
  EXPECT_EQ(r.mProtocolCause, 200u);
  EXPECT_STREQ(r.mReasonText, "Call completed elsewhere");
  B_q850Cause cause;
  EXPECT_EQ(bcmSipMsgGetQ850Cause(0, &cause), uFalse);
  EXPECT_EQ(bcmSipMsgGetQ850Cause(invite(), nullptr), uFalse);
  EXPECT_EQ(bcmSipMsgGetReason(invite(), nullptr), uFalse);
}

// Each write lands before the values already there, so writing 17, 486 and 16 onto 580 leaves the
// order 16, 486, 17, 580.
TEST_F(BcmHdrTest, ReasonsWrittenInFront) {
  SipMsgId id = invite("Reason: SIP;cause=580\r\n");
  ASSERT_EQ(bcmSipMsgSetReason(id, CS_USER_BUSY, nullptr), uTrue);
  B_q850Cause cause = CS_UNDEFINED_CAUSE;
  // This read succeeds because the new Q.850 value went in front; with SIP;cause=580 still first
  // it would fail.
  EXPECT_EQ(bcmSipMsgGetQ850Cause(id, &cause), uTrue);
  EXPECT_EQ(cause, CS_USER_BUSY);
  ASSERT_EQ(bcmSipMsgSetReason(id, SC_486_Busy_Here, "Busy Here"), uTrue);
  // A text longer than the field is cut to 127 characters.
  std::string longText(200, 't');
  ASSERT_EQ(bcmSipMsgSetReason(id, CS_NORMAL_RELEASE, longText.c_str()), uTrue);
  SipReasonValue r;
  ASSERT_EQ(bcmSipMsgGetReason(id, &r), uTrue);
  // Bit 0x1 stands for the cause and 0x2 for the text: the text-only reason in the test above logs
  // 00000002, and here both are present.
  EXPECT_EQ(r.bit_mask, 0x3u);
  EXPECT_EQ(std::string(r.mReasonText), std::string(127, 't'));
  Lines got = values(id, "Reason");
  std::string all;
  // Joining the values lets order be checked by offset, however the reasons are split over lines;
  // offset 0 below means the newest one leads.
  for (const std::string &l : got) all += l + "|";
  EXPECT_EQ(all.find("Q.850;cause=16;text=\"" + std::string(127, 't') + "\""), 0u) << all;
  EXPECT_NE(all.find("SIP;cause=486;text=\"Busy Here\""), std::string::npos) << all;
  EXPECT_NE(all.find("Q.850;cause=17"), std::string::npos) << all;
  EXPECT_LT(all.find("cause=486"), all.find("cause=17")) << all;
  EXPECT_LT(all.find("cause=17"), all.find("cause=580")) << all;
  EXPECT_EQ(bcmSipMsgSetReason(0, CS_USER_BUSY, nullptr), uFalse);
  EXPECT_EQ(bcmSipMsgSetReason(id, static_cast<const SipReasonValue *>(nullptr)), uFalse);
}

// An absent header is not handled alike: the identity, profile key and user agent readers succeed
// with an empty string, while the asserted service reader fails and leaves the buffer alone. The
// 'x' fill tells these two outcomes apart.
TEST_F(BcmHdrTest, RawReaders) {
  SipMsgId none = invite();
  char uri[sizeof(CscfURI)];
  char buff[64];
  memset(uri, 'x', sizeof(uri));
  memset(buff, 'x', sizeof(buff));
  EXPECT_EQ(bcmSipMsgGetAsstURI(none, uri), uTrue);
  EXPECT_STREQ(uri, "");
  EXPECT_EQ(bcmSipMsgGetPProfileKey(none, buff, sizeof(buff)), uTrue);
  EXPECT_STREQ(buff, "");
  memset(buff, 'x', sizeof(buff));
  EXPECT_EQ(bcmSipMsgGetUAInfo(none, buff, sizeof(buff)), uTrue);
  EXPECT_STREQ(buff, "");
  memset(buff, 'x', sizeof(buff));
  {
    qtest::LogCapture log(ulog::MIN);
    // The size comes before the buffer here, the reverse of the neighbouring readers.
    EXPECT_EQ(bcmSipMsgGetPAssertedService(none, sizeof(buff), buff), uFalse);
    EXPECT_TRUE(log.has("<bcmSipMsgGetPAssertedService> FAIL, get P-Asserted-Service"));
  }
  EXPECT_EQ(buff[0], 'x');

  const std::string longUa = "UA/" + std::string(100, 'u');
  SipMsgId id = invite(
      "P-Asserted-Identity: \"Cullen Jennings\" <sip:fluffy@cisco.com>\r\n"
      "P-Asserted-Identity: tel:+14085264000\r\n"
      "P-Asserted-Service: urn:urn-7:3gpp-service.ims.icsi.mmtel\r\n"
      "P-Profile-Key: <sip:chatroom-!.*!@example.com>\r\n"
      "User-Agent: " +
      longUa + "\r\n");
  EXPECT_EQ(bcmSipMsgGetAsstURI(id, uri), uTrue);
  EXPECT_STREQ(uri, "\"Cullen Jennings\" <sip:fluffy@cisco.com>");
  EXPECT_EQ(bcmSipMsgGetPAssertedService(id, sizeof(buff), buff), uTrue);
  EXPECT_STREQ(buff, "urn:urn-7:3gpp-service.ims.icsi.mmtel");
  // Eight bytes hold seven characters and the terminator, hence urn:urn; a cut value still counts
  // as success.
  char small[8];
  EXPECT_EQ(bcmSipMsgGetPAssertedService(id, sizeof(small), small), uTrue);
  EXPECT_STREQ(small, "urn:urn");
  EXPECT_EQ(bcmSipMsgGetPProfileKey(id, buff, sizeof(buff)), uTrue);
  EXPECT_STREQ(buff, "<sip:chatroom-!.*!@example.com>");
  EXPECT_EQ(bcmSipMsgGetUAInfo(id, buff, sizeof(buff)), uTrue);
  // The agent text has 103 characters; the 64-byte buffer keeps 63 and the terminator.
  EXPECT_EQ(std::string(buff), longUa.substr(0, 63));
  // A P-Asserted-Identity longer than a CscfURI is cut to 127 characters.
  std::string longPai = "<sip:" + std::string(200, 'a') + "@example.com>";
  EXPECT_EQ(bcmSipMsgGetAsstURI(invite("P-Asserted-Identity: " + longPai + "\r\n"), uri), uTrue);
  EXPECT_EQ(std::string(uri), longPai.substr(0, 127));

  // Refusals leave the output as it was.
  memset(buff, 'x', sizeof(buff));
  EXPECT_EQ(bcmSipMsgGetUAInfo(0, buff, sizeof(buff)), uFalse);
  EXPECT_EQ(bcmSipMsgGetUAInfo(id, buff, 0), uFalse);
  EXPECT_EQ(bcmSipMsgGetPProfileKey(id, nullptr, 8), uFalse);
  EXPECT_EQ(bcmSipMsgGetAsstURI(id, nullptr), uFalse);
  EXPECT_EQ(buff[0], 'x');
  {
    qtest::LogCapture log(ulog::MIN);
    // 0x7FFFFFF0 is 2147483632 in decimal, the number the log must show. Being non-zero, it gets
    // as far as the header lookup before the call fails.
    EXPECT_EQ(bcmSipMsgGetUAInfo(0x7FFFFFF0, buff, sizeof(buff)), uFalse);
    EXPECT_TRUE(log.has("<bcmSipMsgGetUAInfo>:  MsgId(2147483632) Get Hdr(User-Agent) fail. err("))
        << log.text();
  }
  EXPECT_EQ(buff[0], 'x');
}

TEST_F(BcmHdrTest, RawWriters) {
  SipMsgId id = invite(
      "P-Asserted-Identity: <sip:alice@atlanta.example.com>\r\n"
      "P-Profile-Key: <sip:old@example.com>\r\n");
  // The two writers place values differently: the identity goes behind the existing one, the
  // profile key in front of it.
  EXPECT_EQ(bcmSipMsgSetAsstURI(id, "<tel:+15550001111>"), uTrue);
  EXPECT_EQ(bcmSipMsgSetPProfileKey(id, "<sip:new@example.com>"), uTrue);
  EXPECT_EQ(values(id, "P-Asserted-Identity"),
            (Lines{"<sip:alice@atlanta.example.com>", "<tel:+15550001111>"}));
  EXPECT_EQ(values(id, "P-Profile-Key"), (Lines{"<sip:new@example.com>", "<sip:old@example.com>"}));
  EXPECT_EQ(bcmSipMsgSetRetryAfter(id, 0), uTrue);
  EXPECT_EQ(values(id, "Retry-After"), (Lines{"0"}));
  // The largest 32-bit value must go out as unsigned decimal, not as -1.
  EXPECT_EQ(bcmSipMsgSetRetryAfter(invite(), 4294967295u), uTrue);
  EXPECT_EQ(values(mIds.back(), "Retry-After"), (Lines{"4294967295"}));

  // Refused, and the message as it was: empty texts, texts that would end the header line.
  std::string before = text(id);
  {
    qtest::LogCapture log(ulog::MIN);
    EXPECT_EQ(bcmSipMsgSetAsstURI(id, ""), uFalse);
    EXPECT_TRUE(log.has("<bcmSipMsgSetAsstURI> : MsgId(")) << log.text();
  }
  EXPECT_EQ(bcmSipMsgSetPProfileKey(id, ""), uFalse);
  // CRLF, a lone LF and a lone CR are each enough for a refusal, and each writer logs its own, so
  // every text gives two lines.
  const char *const injected[] = {"<sip:a@b>\r\nVia: SIP/2.0/UDP evil", "<sip:a@b>\n", "\r"};
  for (const char *v : injected) {
    qtest::LogCapture log(ulog::MIN);
    EXPECT_EQ(bcmSipMsgSetAsstURI(id, v), uFalse);
    EXPECT_EQ(bcmSipMsgSetPProfileKey(id, v), uFalse);
    EXPECT_EQ(log.count("holds CR or LF: not added"), 2u) << log.text();
  }
  EXPECT_EQ(bcmSipMsgSetAsstURI(0, "<sip:a@b>"), uFalse);
  EXPECT_EQ(bcmSipMsgSetAsstURI(id, nullptr), uFalse);
  EXPECT_EQ(bcmSipMsgSetPProfileKey(id, nullptr), uFalse);
  EXPECT_EQ(bcmSipMsgSetRetryAfter(0, 5), uFalse);
  // Retry-After may stand once.
  EXPECT_EQ(bcmSipMsgSetRetryAfter(id, 5), uFalse);
  EXPECT_EQ(text(id), before);
}

TEST_F(BcmHdrTest, RouteToAnApplicationServer) {
  // The direction in the context decides whether the written route ends in orig or term.
  BcsmCtx orig = {0x1207b2c30000002aULL, BCSM_DIR_originate, BCSM_PIC_O_EvaliFC, 0};
  BcsmCtx term = {0x1207b2c30000002aULL, BCSM_DIR_terminate, BCSM_PIC_T_EvaliFC, 0};
  // The existing Route shows that the server's entry goes ahead of it; in SIP the topmost Route is
  // the next hop, so the request reaches the server first.
  SipMsgId id = invite("Route: <sip:v03i01ORIG1207b2c30000002a00@scscf1.home.example;lr>\r\n");
  {
    qtest::LogCapture log(ulog::DEB2);
    EXPECT_EQ(bcmSipMsgSetRoute4AS(id, &orig, "sip:as1@192.0.2.20:5070;transport=tcp", nullptr),
              uTrue);
    EXPECT_TRUE(log.has("Add Route AS URI")) << log.text();
  }
  // User, host and port survive from the given URI, transport=tcp does not, and lr and the
  // direction are appended.
  EXPECT_EQ(values(id, "Route"),
            (Lines{"<sip:as1@192.0.2.20:5070;lr;orig>",
                   "<sip:v03i01ORIG1207b2c30000002a00@scscf1.home.example;lr>"}));
  // A bare host name is no URI: a sip URI on it, with the service user part.
  SipMsgId bare = invite();
  {
    qtest::LogCapture log(ulog::DEB0);
    EXPECT_EQ(bcmSipMsgSetRoute4AS(bare, &term, "asfarm1", "svc7"), uTrue);
    EXPECT_TRUE(log.has("AS URI(asfarm1) decode fail")) << log.text();
  }
  EXPECT_EQ(values(bare, "Route"), (Lines{"<sip:svc7@asfarm1;lr;term>"}));
  // The service user part replaces the server's; an empty one leaves it; a name-addr loses its
  // display name and parameters.
  SipMsgId more = invite();
  EXPECT_EQ(bcmSipMsgSetRoute4AS(more, &term, "sip:as2@as.example.com;lr", "svc9"), uTrue);
  EXPECT_EQ(bcmSipMsgSetRoute4AS(more, &orig, "\"AS\" <sip:as3@as.example.com:5080;x=1>", ""),
            uTrue);
  EXPECT_EQ(values(more, "Route"),
            (Lines{"<sip:as3@as.example.com:5080;lr;orig>", "<sip:svc9@as.example.com;lr;term>"}));

  // Refusals add nothing.
  std::string before = text(id);
  BcsmCtx bad = orig;
  // 2 is neither originate nor terminate, so there is no direction parameter to write.
  bad.mBcsmDir = static_cast<B_bcsmDir>(2);
  {
    qtest::LogCapture log(ulog::MIN);
    EXPECT_EQ(bcmSipMsgSetRoute4AS(id, &bad, "sip:as1@192.0.2.20", nullptr), uFalse);
    EXPECT_TRUE(log.has("<bcmSipMsgSetRoute4AS> : Invalid dir(2) ")) << log.text();
  }
  {
    qtest::LogCapture log(ulog::MIN);
    EXPECT_EQ(bcmSipMsgSetRoute4AS(id, &orig, "as.example.com>\r\nVia: x", nullptr), uFalse);
    // The service user part is checked as well as the address, which accounts for the second log
    // line.
    EXPECT_EQ(bcmSipMsgSetRoute4AS(id, &orig, "sip:as1@192.0.2.20", "svc\n"), uFalse);
    EXPECT_EQ(log.count("holds CR or LF: not added"), 2u) << log.text();
  }
  EXPECT_EQ(bcmSipMsgSetRoute4AS(id, nullptr, "sip:as1@192.0.2.20", nullptr), uFalse);
  EXPECT_EQ(bcmSipMsgSetRoute4AS(id, &orig, nullptr, nullptr), uFalse);
  EXPECT_EQ(text(id), before);
  // No message: the model refuses the Route.
  EXPECT_EQ(bcmSipMsgSetRoute4AS(0, &orig, "sip:as1@192.0.2.20", nullptr), uFalse);
}

}  // namespace

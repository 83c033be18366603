// The receive path, message in and answer out, on the relay test stack with the request checks
// QALM switches on: every RFC 4475 torture message and a few hand-made ones.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "sip/SipCom/SipApi.h"
#include "sip/SipCom/SipMsgApi.h"
#include "support/TestData.h"
#include "support/sip/SipTestStack.h"

namespace {

using siptest::SipTestStack;
using siptest::StackOptions;

// Both values lie outside the SIP status codes, so a single int can hold either outcome or the
// code of an answer, and the tests pick out an answer with mCode > 0.
constexpr int kPass = 0;   // handed to a transaction user
constexpr int kDrop = -1;  // neither answered nor handed on

// Starts out as a drop, so a return from receive() before anything is set reads as kDrop. The
// reason, the text and the destination are filled only when the stack sent an answer; for kPass
// and kDrop they stay empty.
struct Outcome {
  int mCode = kDrop;
  std::string mReason;
  std::string mText;  // the answer
  SipTpInfo mTo = {};
};

SipTpInfo from() { return siptest::tuple(sipProtocol_udp, "10.0.0.1", 5060, "192.0.2.10", 5070); }

// Runs one message through a stack of its own, so no transaction or setting is left over from an
// earlier one. The result comes from what the stack recorded: something in mReceived means passed,
// something in mRelayed means answered, and nothing in either means dropped.
Outcome receive(const std::string &text, const SipTpInfo &t = from()) {
  StackOptions opt;
  SipTestStack stack(opt);
  Outcome o;
  EXPECT_TRUE(stack.ok());
  // The ASSERT macros need a function returning void, so the failed check is followed by a plain
  // return. The caller then sees kDrop beside the failure already reported.
  if (!stack.ok()) return o;
  // QALM's settings beside the start-up's URI scheme and Max-Forwards checks.
  EXPECT_EQ(sipCheckContentLength(stack.entity(), uTrue), sipRtn_OK);
  // These are the methods whose Require is judged here. In HandMadeRequests an OPTIONS with
  // Require: foo gets 420 while an INVITE with Require: precondition passes. Proxy-Require works
  // the other way round: foo gets 420 on the INVITE and passes on the OPTIONS.
  EXPECT_EQ(sipCheckRequireMethods(stack.entity(), "REGISTER, OPTIONS"), sipRtn_OK);
  EXPECT_EQ(sipCheckRequire(stack.entity(), "path, gruu", uTrue), sipRtn_OK);
  EXPECT_EQ(sipCheckProxyRequire(stack.entity(), "", uTrue), sipRtn_OK);
  // Taken after the set-up and just before the push, so the comparison below covers only what
  // handling this message left behind. The count is static, not tied to this stack object, so it
  // is compared with a base and not with zero.
  unsigned base = SipTestStack::heldMsgs();
  stack.push(text, t);
  EXPECT_EQ(SipTestStack::heldMsgs(), base) << "every message released";
  EXPECT_LE(stack.mRelayed.size(), 1u);
  // Passing and answering exclude each other: a message handed to its user must not have drawn an
  // answer from the stack as well.
  if (!stack.mReceived.empty()) {
    EXPECT_TRUE(stack.mRelayed.empty());
    o.mCode = kPass;
    return o;
  }
  // Nothing received and nothing sent: mCode still holds its initial kDrop.
  if (stack.mRelayed.empty()) return o;
  const siptest::Relayed &r = stack.mRelayed[0];
  o.mText = r.mText;
  o.mTo = r.mTpInfo;
  // "SIP/2.0 400 Bad CSeq"
  o.mCode = atoi(r.mText.c_str() + 8);
  // "SIP/2.0 " takes 8 characters and "400 " four more, so the code starts at 8 and the reason at
  // 12. For "SIP/2.0 400 Bad CSeq" the line ends at 20, which gives 8 characters, "Bad CSeq".
  // Without a line end the rest of the text is taken.
  size_t eol = r.mText.find("\r\n");
  o.mReason = r.mText.substr(12, eol == std::string::npos ? std::string::npos : eol - 12);
  return o;
}

// Gives the first header of that name, up to the end of its line, or an empty string if there is
// none. The name must match in case and be followed by a colon and one space, as the stack writes
// its answers; compact names and folded continuations are not followed.
std::string header(const std::string &text, const std::string &name) {
  size_t at = text.find("\r\n" + name + ": ");
  if (at == std::string::npos) return "";
  // Skips the leading CR LF, the name, the colon and the space: four characters besides the name.
  at += name.size() + 4;
  return text.substr(at, text.find("\r\n", at) - at);
}

// Replaces only the first occurrence, in a copy. A pattern that is not found fails the test, since
// the case would otherwise run on the unaltered message and could pass for the wrong reason.
std::string sub(std::string t, const std::string &a, const std::string &b) {
  size_t at = t.find(a);
  EXPECT_NE(at, std::string::npos) << a;
  if (at != std::string::npos) t.replace(at, a.size(), b);
  return t;
}

// The text decodes as a message whose To reads typed.
bool decodesWithTo(std::string text) {
  // The text is taken by value because sipMsgDecode gets a writable pointer into it; the caller's
  // answer stays as it was for the failure output.
  SipMsgId id = 0;
  if (sipMsgDecode(&id, &text[0], static_cast<unsigned>(text.size())) != sipRtn_OK) return false;
  SipToValue to;
  memset(&to, 0, sizeof(to));
  // The result is kept in a variable so that the message is released whether or not the To could
  // be read.
  const bool ok = sipMsgGetValue(id, sipMsgPDU_To, &to, sizeof(to), 0) == sipRtn_OK;
  sipMsgDelete(id);
  return ok;
}

// The expected code is kPass, kDrop or the status code of the answer. mWhy takes no part in the
// comparison; it is printed with a failure to explain the expectation.
struct TortureRow {
  const char *mFile;
  int mCode;
  const char *mReason;  // null: not looked at
  const char *mWhy;
};

// RFC 4475 section 3 says what each message deserves; where QALM answers otherwise, the row
// says why.
const TortureRow kRows[] = {
    {"wsinv.dat", kPass, nullptr, "valid: white space, folds, odd case"},
    {"intmeth.dat", 501, "Not Implemented", "valid, but the method is longer than QALM holds"},
    {"esc01.dat", kPass, nullptr, "valid"},
    {"escnull.dat", kPass, nullptr, "valid"},
    {"esc02.dat", kPass, nullptr, "valid"},
    {"lwsdisp.dat", kPass, nullptr, "valid"},
    {"longreq.dat", 400, "From User Too Long (63 octets at most)",
     "valid, but its caller's user (115 octets) is longer than a call's routing carries"},
    {"dblreq.dat", kPass, nullptr, "the second request lies beyond Content-Length: ignored"},
    {"semiuri.dat", kPass, nullptr, "valid"},
    {"transports.dat", kPass, nullptr, "valid"},
    {"mpart01.dat", kPass, nullptr, "valid"},
    {"unreason.dat", kPass, nullptr, "a 2xx to INVITE goes to its user without transaction"},
    {"noreason.dat", kDrop, nullptr, "a response without its transaction"},
    {"badinv01.dat", 400, "Bad Via", "empty Via and Contact parameters; its sent-by reads"},
    {"clerr.dat", 400, "Bad Content-Length", "Content-Length beyond the datagram"},
    {"scalar02.dat", 400, "Bad CSeq", "CSeq number too large"},
    {"scalarlg.dat", kDrop, nullptr, "a response"},
    {"quotbal.dat", 400, "Bad To", "unbalanced quote"},
    {"ltgtruri.dat", 400, "Bad Request-Line", "Request-URI in <>"},
    {"lwsruri.dat", 400, "Bad Request-Line", "white space in the Request-URI"},
    {"lwsstart.dat", 400, "Bad Request-Line", "several spaces in the request line"},
    {"trws.dat", 400, "Bad Request-Line", "trailing white space in the request line"},
    {"escruri.dat", kPass, nullptr, "escaped headers in the Request-URI are not looked at"},
    {"baddate.dat", kPass, nullptr, "Date is not read on the receive path"},
    {"regbadct.dat", 400, "Bad Contact", "Contact URI with headers not in <>"},
    {"badaspec.dat", 400, "Bad To", "white space inside <>"},
    {"baddn.dat", 400, "Bad To", "does not decode; answered from its lines"},
    {"badvers.dat", 505, "Version Not Supported", "SIP/7.0"},
    {"mismatch01.dat", 400, "Bad CSeq", "CSeq method is not the request's"},
    {"mismatch02.dat", 400, "Bad CSeq", "CSeq method is not the request's"},
    {"bigcode.dat", kDrop, nullptr, "a response"},
    {"badbranch.dat", kPass, nullptr, "valid"},
    {"insuf.dat", 400, nullptr, "no Call-ID, From, To: answered with placeholders"},
    {"unkscm.dat", 416, "Unsupported URI Scheme", "unknown Request-URI scheme"},
    {"novelsc.dat", 416, "Unsupported URI Scheme", "unknown scheme, the rest unreadable"},
    {"unksm2.dat", 400, "Bad To", "a To QALM cannot hold (isbn:)"},
    {"bext01.dat", 420, nullptr, "OPTIONS is answered here: its Require tags are unknown"},
    {"invut.dat", kPass, nullptr, "valid"},
    {"regaut01.dat", kPass, nullptr, "valid"},
    {"multi01.dat", 400, "Bad CSeq", "single-value headers given twice"},
    {"mcl01.dat", 400, "Bad Content-Length", "two Content-Length values"},
    {"bcast.dat", kPass, nullptr, "valid"},
    {"zeromf.dat", kPass, nullptr, "OPTIONS with Max-Forwards 0"},
    {"cparam01.dat", kPass, nullptr, "valid"},
    {"cparam02.dat", kPass, nullptr, "valid"},
    {"regescrt.dat", kPass, nullptr, "the registrar judges Contact"},
    {"sdp01.dat", kPass, nullptr, "valid"},
    {"ncl.dat", 400, "Bad Content-Length", "negative Content-Length"},
    {"inv2543.dat", kPass, nullptr, "RFC 2543 request: matched by the fallback key"},
    {"test.dat", kDrop, nullptr, "no CSeq: nothing to answer with"},
};

TEST(SipRecvTortureTest, EachTortureMessageGetsItsAnswer) {
  std::vector<std::string> files = qtest::testDataFiles("sip/rfc4475", ".dat");
  // Together with the lookup of each file below, equal counts pair files and rows one to one. A
  // new data file without a row fails, and so does a row whose file is gone; a file name entered
  // twice leaves the map one short, so some file finds no row.
  ASSERT_EQ(files.size(), sizeof(kRows) / sizeof(kRows[0]));
  std::map<std::string, const TortureRow *> rows;
  for (const TortureRow &r : kRows) rows[r.mFile] = &r;
  for (const std::string &f : files) {
    // This has to stop the test: operator[] on a missing name would insert a null pointer, and the
    // next line would dereference it.
    ASSERT_EQ(rows.count(f), 1u) << f;
    const TortureRow &r = *rows[f];
    SCOPED_TRACE(f + ": " + r.mWhy);
    Outcome o = receive(qtest::readTestData("sip/rfc4475/" + f));
    EXPECT_EQ(o.mCode, r.mCode) << o.mText;
    if (r.mReason != nullptr) {
      EXPECT_EQ(o.mReason, r.mReason);
    }
    // Only bext01.dat expects 420, so its tags can stand here as a literal. The comparison is
    // exact, order and separators included; another row with 420 would need its own expected list.
    if (o.mCode == 420) {
      EXPECT_EQ(header(o.mText, "Unsupported"), "nothingSupportsThisEither, nothingSupportsThis");
    }
    // Leaves out kPass (0) and kDrop (-1), which have no answer text to look at.
    if (o.mCode > 0) {
      // RFC 3261 8.2.6.2: a final answer carries a To tag; its sender can read it again, its
      // To too, unless that To is what was bad and comes back as sent.
      EXPECT_NE(header(o.mText, "To").find(";tag="), std::string::npos) << o.mText;
      if (o.mReason != "Bad To") {
        EXPECT_TRUE(decodesWithTo(o.mText)) << o.mText;
      }
    }
  }
}

TEST(SipRecvTortureTest, AnUnreadableViaIsAnsweredAtItsSentBy) {
  // RFC 4475 badinv01: the Via's empty parameters do not read, its sent-by does; the answer
  // carries that alone and goes to its port.
  Outcome o = receive(qtest::readTestData("sip/rfc4475/badinv01.dat"));
  ASSERT_EQ(o.mCode, 400) << o.mText;
  // Only the sent-by survives from the unreadable Via. The added received parameter is the source
  // address from from(), which differs from the sent-by host.
  EXPECT_EQ(header(o.mText, "Via"), "SIP/2.0/UDP 192.0.2.15;received=192.0.2.10");
  // The sent-by names no port, so the default 5060 applies and not the source port 5070.
  EXPECT_EQ(o.mTo.mRemoteAddr.mPort, 5060);
  // RFC 4475 insuf: no Call-ID, From or To; the answer carries the placeholders.
  o = receive(qtest::readTestData("sip/rfc4475/insuf.dat"));
  ASSERT_EQ(o.mCode, 400) << o.mText;
  // This Via does read, so its branch is kept, unlike in the answer above.
  EXPECT_EQ(header(o.mText, "Via"),
            "SIP/2.0/UDP 192.0.2.95;branch=z9hG4bKkdj.insuf;received=192.0.2.10");
  EXPECT_EQ(header(o.mText, "Call-ID"), "invalidcallID");
  // The CSeq is not a placeholder: number and method are the request's own, which lets the sender
  // match the answer.
  EXPECT_EQ(header(o.mText, "CSeq"), "193942 INVITE");
}

// Works on the message calls alone and pushes nothing. Through receive() this message ends in 400,
// "From User Too Long", so its long values have to be checked on the decoded message.
TEST(SipRecvTortureTest, LongreqsTagAndCallIdReadWhole) {
  // RFC 4475 longreq: a From tag of 155 characters, a Call-ID of 141. The typed values hold
  // them as sent, and an answer built from them carries them unchanged.
  const char *kTag =
      "1298298298298298298298298298298298298298298298298298298298298298298298298298298298298298"
      "2982982982982982982982982982982982982982982982982982982982982982424";
  const char *kCallId =
      "longreq.onereallyreallyreallyreallyreallyreallyreallyreallyreallyreallyreallyreallyreally"
      "reallyreallyreallyreallyreallyreallyreallylongcallid";
  StackOptions opt;
  SipTestStack stack(opt);
  ASSERT_TRUE(stack.ok());
  std::string text = qtest::readTestData("sip/rfc4475/longreq.dat");
  SipMsgId req = 0;
  ASSERT_EQ(sipMsgDecode(&req, &text[0], static_cast<unsigned>(text.size())), sipRtn_OK);
  SipFromValue from;
  memset(&from, 0, sizeof(from));
  ASSERT_EQ(sipMsgGetValue(req, sipMsgPDU_From, &from, sizeof(from), 0), sipRtn_OK);
  // The tag is optional, so its presence is a bit of its own beside the text in mTag.
  EXPECT_NE(from.bit_mask & SipFromTo_tag_present, 0);
  EXPECT_STREQ(from.mTag, kTag);
  // The 23 characters of "amazinglylongcallername" five times over, 115 octets. The typed value
  // holds them all; the limit of 63 named in the 400 answer is applied elsewhere on the receive
  // path.
  EXPECT_STREQ(from.mUri.mUserInfo,
               "amazinglylongcallernameamazinglylongcallernameamazinglylongcallernameamazingly"
               "longcallernameamazinglylongcallername");
  SipCallIdValue callId;
  ASSERT_EQ(sipMsgGetValue(req, sipMsgPDU_CallId, &callId, sizeof(callId), 0), sipRtn_OK);
  EXPECT_STREQ(callId, kCallId);
  // Holds just the two headers under test and no start line, so it is read back header by header
  // and not encoded as a whole.
  SipMsgId rsp = 0;
  ASSERT_EQ(sipMsgCreate(&rsp), sipRtn_OK);
  ASSERT_EQ(sipMsgAddValue(rsp, sipMsgPDU_From, &from, sizeof(from), uFalse), sipRtn_OK);
  ASSERT_EQ(sipMsgAddValue(rsp, sipMsgPDU_CallId, &callId, sizeof(callId), uFalse), sipRtn_OK);
  // A pointer with a length. The strings below are built from both, so nothing depends on a NUL
  // after the value.
  SipMsgHdrValue v = {nullptr, 0};
  ASSERT_EQ(sipMsgGetHdrValue(rsp, "From", &v, 0), sipRtn_OK);
  EXPECT_NE(std::string(v.mValue, v.mLength).find(std::string(";tag=") + kTag), std::string::npos);
  ASSERT_EQ(sipMsgGetHdrValue(rsp, "Call-ID", &v, 0), sipRtn_OK);
  EXPECT_EQ(std::string(v.mValue, v.mLength), kCallId);
  sipMsgDelete(rsp);
  sipMsgDelete(req);
}

TEST(SipRecvTortureTest, AnAnswerBuiltFromIntmethsToDecodesAgain) {
  // RFC 4475 intmeth: the To's display name holds quoted-pairs of BEL, NUL and DEL. The typed
  // name ends at the NUL; the backslash before it must not be left to escape the closing quote.
  StackOptions opt;
  SipTestStack stack(opt);
  ASSERT_TRUE(stack.ok());
  std::string text = qtest::readTestData("sip/rfc4475/intmeth.dat");
  SipMsgId req = 0;
  ASSERT_EQ(sipMsgDecode(&req, &text[0], static_cast<unsigned>(text.size())), sipRtn_OK);
  SipToValue to;
  memset(&to, 0, sizeof(to));
  ASSERT_EQ(sipMsgGetValue(req, sipMsgPDU_To, &to, sizeof(to), 0), sipRtn_OK);
  // The first quoted-pair stays as two octets, backslash and BEL. The name stops before the second
  // pair's backslash: had that been kept, the encoder's closing quote would follow it and count as
  // escaped. In the literal, the space after \x07 also ends the hex escape.
  EXPECT_STREQ(to.mUri.mDisplayName, "BEL:\\\x07 NUL:");
  // An answer built from the typed To, with the tag a transaction adds.
  snprintf(to.mTag, sizeof(to.mTag), "%s", "a1b2");
  // Writing mTag is not enough; this bit marks the tag as present in the value.
  to.bit_mask |= SipFromTo_tag_present;
  SipMsgId rsp = 0;
  ASSERT_EQ(sipMsgCreate(&rsp), sipRtn_OK);
  SipStartLineValue line;
  memset(&line, 0, sizeof(line));
  // choice says which member of the union u is in use, so it must agree with the mResponse fields
  // filled in next.
  line.choice = SipStartLineValue_mResponse_chosen;
  line.u.mResponse.mStatusCode = 200;
  snprintf(line.u.mResponse.mReason, sizeof(line.u.mResponse.mReason), "OK");
  ASSERT_EQ(sipMsgAddValue(rsp, sipMsgPDU_StartLine, &line, sizeof(line), uFalse), sipRtn_OK);
  ASSERT_EQ(sipMsgAddValue(rsp, sipMsgPDU_To, &to, sizeof(to), uFalse), sipRtn_OK);
  // The other headers are copied as text from the request. Only the To has gone through its typed
  // form, so a failure to decode again points to it.
  for (const char *h : {"From", "Call-ID", "CSeq", "Via"}) {
    SipMsgHdrValue v = {nullptr, 0};
    ASSERT_EQ(sipMsgGetHdrValue(req, h, &v, 0), sipRtn_OK) << h;
    ASSERT_EQ(sipMsgAddHdrValue(rsp, h, v, uTrue), sipRtn_OK) << h;
  }
  char buff[4096];
  unsigned len = 0;
  ASSERT_EQ(sipMsgEncode(rsp, buff, sizeof(buff), &len), sipRtn_OK);
  const std::string out(buff, len);
  EXPECT_EQ(header(out, "To"),
            "\"BEL:\\\x07 NUL:\"<sip:1_unusual.URI~(to-be!sure)&isn't+it$/crazy?,/;;*@example.com>"
            ";tag=a1b2");
  EXPECT_TRUE(decodesWithTo(out)) << out;
  sipMsgDelete(rsp);
  sipMsgDelete(req);
}

// Builds a request without Max-Forwards or Content-Length, so a case sees those only if it adds
// them. extra must hold whole lines, each with its CR LF, since the blank line that ends the
// headers follows directly. A null cseqMethod repeats the request's method, and a null via takes
// the default one.
std::string req(const std::string &extra, const char *method = "OPTIONS",
                const char *cseqMethod = nullptr, const char *via = nullptr) {
  std::string m(method);
  return m + " sip:bob@b.example SIP/2.0\r\n" +
         "Via: " + (via != nullptr ? via : "SIP/2.0/UDP 192.0.2.10:5062;branch=z9hG4bK776asdhds") +
         "\r\n" +
         "To: <sip:bob@b.example>\r\n"
         "From: <sip:alice@a.example>;tag=1928301774\r\n"
         "Call-ID: a84b4c76e66710@pc33.a.example\r\n"
         "CSeq: 314159 " +
         (cseqMethod != nullptr ? cseqMethod : method) + "\r\n" + extra + "\r\n";
}

// An INVITE of exactly total octets, its SDP padded with attribute lines.
std::string inviteOf(size_t total) {
  // Start line and headers for a body of the given size; the body itself is appended afterwards.
  auto text = [](size_t body) {
    return req("Content-Type: application/sdp\r\nContent-Length: " + std::to_string(body) + "\r\n",
               "INVITE");
  };
  std::string sdp =
      "v=0\r\no=- 1 1 IN IP4 192.0.2.10\r\ns=-\r\nc=IN IP4 192.0.2.10\r\nt=0 0\r\n"
      "m=audio 4000 RTP/AVP 0\r\n";
  // The body size depends on the header size, which holds the body size in digits, so the headers
  // are measured with total in its place. That is exact while both have as many digits: for 18432
  // the headers take 278 octets and the body 18154, five digits each. The check below catches a
  // total where they differ. The body must also exceed the fixed SDP lines by at least 6 octets,
  // or the unsigned subtractions wrap.
  const size_t body = total - text(total).size();
  while (body - sdp.size() > 80) sdp += "a=x:" + std::string(64, 'y') + "\r\n";
  // Each padding line above takes 70 octets and is added while more than 80 are missing, so 11 to
  // 80 remain here. This line fills them exactly: 6 octets go to "a=x:" and CR LF, the rest to y.
  // For 18432, 257 lines leave 75 octets, hence 69 y.
  sdp += "a=x:" + std::string(body - sdp.size() - 6, 'y') + "\r\n";
  EXPECT_EQ(text(body).size() + sdp.size(), total);
  return text(body) + sdp;
}

TEST(SipRecvTortureTest, HandMadeRequests) {
  // The text is a std::string with its own length because one case has a NUL inside its Via, where
  // a C string would end. A null reason is not compared. The method in a case matters:
  // Max-Forwards 0 draws 483 on an INFO, while zeromf.dat, an OPTIONS, passes with it.
  const struct {
    const char *mName;
    std::string mText;
    int mCode;
    const char *mReason;
  } cases[] = {
      {"names in any case: Max-Forwards 0068", req("MaX-fOrWaRdS: 0068\r\nl: 0\r\n", "INFO"), kPass,
       nullptr},
      {"max-forwards: 0 meets the check", req("max-forwards: 0\r\n", "INFO"), 483, nullptr},
      {"compact I and L", req("I: a84b4c76e66710@pc33.a.example\r\nL: 0\r\n"), kPass, nullptr},
      {"Call-ID twice, another value", req("i: other@pc33\r\n"), 400, "Bad Call-ID"},
      {"To twice, another value", req("t: <sip:carol@b.example>\r\n"), 400, "Bad To"},
      {"Max-Forwards twice, same value", req("Max-Forwards: 5\r\nMax-Forwards: 5\r\n"), kPass,
       nullptr},
      {"Max-Forwards twice", req("Max-Forwards: 5\r\nMax-Forwards: 6\r\n"), 400,
       "Bad Max-Forwards"},
      {"Content-Length beyond the datagram", req("Content-Length: 4\r\n"), 400,
       "Bad Content-Length"},
      {"Content-Length not a number", req("Content-Length: 1e2\r\n"), 400, "Bad Content-Length"},
      {"Content-Length 2^32 + 1", req("Content-Length: 4294967297\r\n"), 400, "Bad Content-Length"},
      {"octets beyond Content-Length", req("Content-Length: 0\r\n") + "garbage", kPass, nullptr},
      {"CSeq method of another request", req("", "INFO", "INVITE"), 400, "Bad CSeq"},
      {"CSeq method in another case", req("", "INFO", "info"), 400, "Bad CSeq"},
      {"version in lower case", sub(req(""), "SIP/2.0\r\n", "sip/2.0\r\n"), kPass, nullptr},
      {"version 3.0", sub(req(""), " SIP/2.0\r\n", " SIP/3.0\r\n"), 505, "Version Not Supported"},
      {"REGISTER with Require: path, gruu", req("Require: path, gruu\r\n", "REGISTER"), kPass,
       nullptr},
      {"REGISTER with Require: path, foo", req("Require: path, foo\r\n", "REGISTER"), 420, nullptr},
      {"OPTIONS with Require: foo", req("Require: foo\r\n", "OPTIONS"), 420, nullptr},
      {"OPTIONS with Proxy-Require: foo", req("Proxy-Require: foo\r\n", "OPTIONS"), kPass, nullptr},
      // RFC 3261 25.1: the scheme's quoted string matches in either case.
      {"Request-URI scheme in upper case",
       sub(req(""), "sip:bob@b.example SIP", "SIP:bob@b.example SIP"), kPass, nullptr},
      {"Contact scheme in upper case",
       req("Contact: <SIP:u:pw@192.0.2.4:5083>;expires=60\r\n", "REGISTER"), kPass, nullptr},
      {"proxied INVITE with Require: precondition", req("Require: precondition\r\n", "INVITE"),
       kPass, nullptr},
      {"proxied INVITE with Proxy-Require: foo", req("Proxy-Require: foo\r\n", "INVITE"), 420,
       nullptr},
      {"REGISTER Contact with headers in <>",
       req("Contact: <sip:u@192.0.2.4?Subject=x>;expires=60\r\n", "REGISTER"), kPass, nullptr},
      {"REGISTER Contact with URI parameters in <>",
       req("Contact: <sip:u@192.0.2.4;ob;transport=tcp>\r\n", "REGISTER"), kPass, nullptr},
      {"REGISTER Contact with headers, no <>",
       req("Contact: sip:u@192.0.2.4?Subject=x\r\n", "REGISTER"), 400, "Bad Contact"},
      // baddn does not decode; its top Via reads by its sent-by alone.
      {"undecodable, its Via's parameters unreadable",
       sub(qtest::readTestData("sip/rfc4475/baddn.dat"),
           "SIP/2.0/UDP c.example.com:5060;branch=z9hG4bKkdjuw", "SIP/2.0/UDP c.example.com;;,;,,"),
       400, "Bad To"},
      {"undecodable, no sent-by in its Via",
       sub(qtest::readTestData("sip/rfc4475/baddn.dat"),
           "SIP/2.0/UDP c.example.com:5060;branch=z9hG4bKkdjuw", "SIP/2.0/ c.example.com"),
       kDrop, nullptr},
      {"undecodable, folded lines in its Via",
       sub(qtest::readTestData("sip/rfc4475/baddn.dat"), "Via:     SIP/2.0/UDP",
           "Via: \r\n SIP/2.0/UDP\r\n\t"),
       400, "Bad To"},
      // An answer copies the lines: one with a control octet would make it unreadable too.
      {"undecodable, a NUL in its Via",
       sub(qtest::readTestData("sip/rfc4475/baddn.dat"), "z9hG4bKkdjuw",
           std::string("z9hG4bK\0kdjuw", 13)),
       kDrop, nullptr},
      {"undecodable, an escape octet in its CSeq",
       sub(qtest::readTestData("sip/rfc4475/baddn.dat"), "CSeq: ", "CSeq: \x1b"), kDrop, nullptr},
      {"unknown scheme, rest unreadable", sub(req(""), "sip:bob@b.example SIP", "x-new://[bad SIP"),
       416, nullptr},
      // RFC 3261 21.5.11: no message longer than the send buffer can be sent on.
      {"INVITE as long as the send buffer", inviteOf(18432), kPass, nullptr},
      {"INVITE one octet longer", inviteOf(18433), 513, "Message Too Large"},
      {"INVITE of 60,414 octets", inviteOf(60414), 513, "Message Too Large"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.mName);
    Outcome o = receive(c.mText);
    EXPECT_EQ(o.mCode, c.mCode) << o.mText;
    // Only the unsupported tags are listed: "path, foo" on the REGISTER comes back as foo alone,
    // because path is among the supported ones. A new 420 case must use foo as its unknown tag.
    if (o.mCode == 420) {
      EXPECT_EQ(header(o.mText, "Unsupported"), "foo");
    }
    if (c.mReason != nullptr) {
      EXPECT_EQ(o.mReason, c.mReason);
    }
  }
}

TEST(SipRecvTortureTest, AnUndecodableRequestsAnswerReadsBackWhateverItsViaLinesHold) {
  // The answer copies the Via elements: more than a message's record holds, each with a quote
  // left open, would leave it unreadable to its sender and to this stack. It takes the first
  // 16, in one line or in many.
  const std::string top = "SIP/2.0/UDP c.example.com:5060;branch=z9hG4bKkdjuw";
  // Two shapes of the same overload: one Via line with 120 more entries after the good one, or 120
  // more Via lines after it. The good Via comes first in both, so the answer still has a place to
  // go.
  std::string oneLine = top, lines = top;
  for (int k = 0; k < 120; k++) {
    oneLine += ",a\"";
    lines += "\r\nVia: a\",a\"";
  }
  const std::string base = qtest::readTestData("sip/rfc4475/baddn.dat");
  for (const std::string &via : {oneLine, lines}) {
    Outcome o = receive(sub(base, top, via));
    ASSERT_EQ(o.mCode, 400) << o.mText;
    EXPECT_EQ(o.mReason, "Bad To");
    SipMsgId id = 0;
    std::string text = o.mText;
    ASSERT_EQ(sipMsgDecode(&id, &text[0], static_cast<unsigned>(text.size())), sipRtn_OK)
        << o.mText;
    sipMsgDelete(id);
    // Counts header lines, not commas. The single long line must therefore come back split, one
    // entry to a line, to reach the same 16.
    size_t vias = 0;
    for (size_t at = text.find("\r\nVia: "); at != std::string::npos;
         at = text.find("\r\nVia: ", at + 1))
      vias++;
    EXPECT_EQ(vias, 16u);
    // header() returns the first Via, so this shows that the top one keeps its place and its
    // branch and gets the source address.
    EXPECT_EQ(header(o.mText, "Via"), top + ";received=192.0.2.10");
  }
}

TEST(SipRecvTortureTest, StatelessAnswersGoBackByTheTopVia) {
  const struct {
    const char *mVia;
    uint16_t mPort;
    const char *mViaOut;
  } cases[] = {
      // RFC 3261 18.2.2: the source address, the sent-by port; RFC 3581: rport the source port.
      {"SIP/2.0/UDP pc.a.example:5062;branch=z9hG4bK1", 5062,
       "SIP/2.0/UDP pc.a.example:5062;branch=z9hG4bK1;received=192.0.2.10"},
      {"SIP/2.0/UDP pc.a.example;branch=z9hG4bK1", 5060,
       "SIP/2.0/UDP pc.a.example;branch=z9hG4bK1;received=192.0.2.10"},
      {"SIP/2.0/UDP pc.a.example:5062;rport;branch=z9hG4bK1", 5070,
       "SIP/2.0/UDP pc.a.example:5062;rport=5070;branch=z9hG4bK1;received=192.0.2.10"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.mVia);
    // A CSeq method of BYE on an INFO draws 400 before any user sees the request, which makes the
    // stack itself choose where the answer goes.
    Outcome o = receive(req("", "INFO", "BYE", c.mVia));
    ASSERT_EQ(o.mCode, 400);
    // The host is the packet's source in each case; the name pc.a.example in the sent-by is not
    // used as the destination.
    EXPECT_STREQ(o.mTo.mRemoteAddr.mHost.mValue, "192.0.2.10");
    EXPECT_EQ(o.mTo.mRemoteAddr.mPort, c.mPort);
    // rport gets its value where it stood in the header, while received is appended at the end.
    EXPECT_EQ(header(o.mText, "Via"), c.mViaOut);
  }
}

}  // namespace

namespace {

TEST(SipRecvTortureTest, ViaParametersReadAcrossWhiteSpaceAndFolds) {
  // RFC 4475 wsinv: white space around "/", ";" and "=" and folded lines (RFC 3261 25.1).
  std::string text = qtest::readTestData("sip/rfc4475/wsinv.dat");
  StackOptions opt;
  SipTestStack stack(opt);
  ASSERT_TRUE(stack.ok());
  SipMsgId id = 0;
  ASSERT_EQ(sipMsgDecode(&id, &text[0], static_cast<unsigned>(text.size())), sipRtn_OK);
  // In the order of the message, top Via first. The first branch lacks the z9hG4bK prefix of RFC
  // 3261 and must still be read as it stands.
  const struct {
    SipProtocol mProtocol;
    const char *mHost;
    const char *mBranch;
  } want[] = {{sipProtocol_udp, "192.0.2.2", "390skdjuw"},
              {sipProtocol_tcp, "spindle.example.com", "z9hG4bK9ikj8"},
              {sipProtocol_udp, "192.168.255.111", "z9hG4bK30239"}};
  unsigned n = 0;
  ASSERT_EQ(sipMsgGetValueCount(id, sipMsgPDU_Via, &n), sipRtn_OK);
  // Must stop the test, as the loop runs to n and indexes want, which has three entries.
  ASSERT_EQ(n, 3u);
  for (unsigned i = 0; i < n; i++) {
    SipViaValue via;
    // Cleared for each Via, so a field the call leaves unset reads as empty and cannot match by
    // leftovers of the one before.
    memset(&via, 0, sizeof(via));
    ASSERT_EQ(sipMsgGetValue(id, sipMsgPDU_Via, &via, sizeof(via), i), sipRtn_OK) << i;
    EXPECT_EQ(via.mSentProtocol, want[i].mProtocol) << i;
    EXPECT_STREQ(via.mSentBy.mHost.mValue, want[i].mHost) << i;
    EXPECT_STREQ(via.mBranch, want[i].mBranch) << i;
  }
  sipMsgDelete(id);
}

}  // namespace

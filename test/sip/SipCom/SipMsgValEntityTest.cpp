// The request checker on the relay-mode test stack: texts pushed as the load distributor would,
// the stack's own answers read back at the recording relay.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "sip/SipCom/SipApi.h"
#include "sip/SipCom/SipEntity.h"
#include "sip/SipCom/SipMsgApi.h"
#include "sip/SipCom/SipMsgValEntity.h"
#include "support/TestData.h"
#include "support/sip/SipTestStack.h"

namespace {

using siptest::SipTestStack;
using siptest::StackOptions;

// The remote port 5070 differs on purpose from the 5060 in the top Via that req() writes. An
// answer sent to 5060 therefore shows that the port came from the Via, and one sent to 5070 that
// it came from the transport.
SipTpInfo from() { return siptest::tuple(sipProtocol_udp, "10.0.0.1", 5060, "192.0.2.10", 5070); }

// A request with its Max-Forwards, extra header lines and body chosen.
std::string req(const char *method, const char *maxFwd = "70", const std::string &extra = "",
                const std::string &body = "", const char *uri = "sip:bob@b.example") {
  // The method goes into both the start line and CSeq, so the two agree for known and extension
  // methods alike.
  std::string m(method);
  std::string t = m + " " + uri + " SIP/2.0\r\n" +
                  "Via: SIP/2.0/UDP 192.0.2.10:5060;branch=z9hG4bK776asdhds\r\n"
                  "Via: SIP/2.0/UDP 192.0.2.20;branch=z9hG4bKnashds8\r\n";
  // A null maxFwd leaves the header out, while "" writes the header with an empty value. The cases
  // need both, because a missing Max-Forwards passes and an empty one is answered with 483.
  if (maxFwd != nullptr) t += std::string("Max-Forwards: ") + maxFwd + "\r\n";
  t += "To: <sip:bob@b.example>\r\n"
       "From: <sip:alice@a.example>;tag=1928301774\r\n"
       "Call-ID: a84b4c76e66710@pc33.a.example\r\n"
       "CSeq: 314159 " +
       m + "\r\n" + extra;
  // The real body size is written only when extra does not mention Content-Length. A case can thus
  // state a wrong length itself, such as 13 for a body of 12 bytes, without a second header
  // contradicting it. The search is case-sensitive and looks through the whole of extra.
  if (extra.find("Content-Length") == std::string::npos)
    t += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  return t + "\r\n" + body;
}

// The text with the first occurrence of a replaced by b.
std::string sub(std::string t, const std::string &a, const std::string &b) {
  size_t at = t.find(a);
  EXPECT_NE(at, std::string::npos) << a;
  if (at != std::string::npos) t.replace(at, a.size(), b);
  return t;
}

std::string rfc4475(const char *file) {
  return qtest::readTestData(std::string("sip/rfc4475/") + file);
}

// The switches of one case, set on a fresh stack that has none on.
struct Checks {
  // For the text lists, null and "" mean different things: null leaves the check alone, ""
  // switches it on with nothing accepted. With mRequire set to "", any option tag in Require is
  // refused.
  bool mUri = false, mLen = false, mMaxFwd = false;
  const char *mRequire = nullptr, *mProxyRequire = nullptr, *mMethods = nullptr;
  std::vector<SipContTypeValue> mTypes;
  const char *mLangs = nullptr, *mEncs = nullptr;
};

// URI scheme and Max-Forwards checks on, the rest off. This is the base for the cases that expect
// 483 or 416.
Checks startUp() {
  Checks c;
  c.mUri = c.mMaxFwd = true;
  return c;
}

// The three flags are written in both directions, so whatever the stack had before is overwritten.
// The lists are only added to, which is why runCase() builds a new stack for each case.
void apply(SipEntity *e, const Checks &c) {
  EXPECT_EQ(sipCheckURIScheme(e, c.mUri ? uTrue : uFalse), sipRtn_OK);
  EXPECT_EQ(sipCheckContentLength(e, c.mLen ? uTrue : uFalse), sipRtn_OK);
  EXPECT_EQ(sipCheckMaxForwards(e, c.mMaxFwd ? uTrue : uFalse), sipRtn_OK);
  // The pointer is tested, not the text, so that an empty list still reaches the stack and turns
  // the check on.
  if (c.mRequire) {
    EXPECT_EQ(sipCheckRequire(e, c.mRequire, uTrue), sipRtn_OK);
  }
  if (c.mProxyRequire) {
    EXPECT_EQ(sipCheckProxyRequire(e, c.mProxyRequire, uTrue), sipRtn_OK);
  }
  if (c.mMethods) {
    EXPECT_EQ(sipCheckAllowMethod(e, c.mMethods, uTrue), sipRtn_OK);
  }
  // An empty vector makes no call at all. Unlike the text lists, the content types have no form
  // here for "on, with nothing accepted".
  if (!c.mTypes.empty()) {
    EXPECT_EQ(
        sipCheckContentType(e, c.mTypes.data(), static_cast<unsigned>(c.mTypes.size()), uTrue),
        sipRtn_OK);
  }
  if (c.mLangs) {
    EXPECT_EQ(sipCheckContentLanguage(e, c.mLangs, uTrue), sipRtn_OK);
  }
  if (c.mEncs) {
    EXPECT_EQ(sipCheckContentEncoding(e, c.mEncs, uTrue), sipRtn_OK);
  }
}

// Clears the whole value first, then copies with a bound: a name longer than its field is cut and
// still ends in NUL.
SipContTypeValue ct(const char *type, const char *sub) {
  SipContTypeValue v;
  memset(&v, 0, sizeof(v));
  snprintf(v.mType, sizeof(v.mType), "%s", type);
  snprintf(v.mSubType, sizeof(v.mSubType), "%s", sub);
  return v;
}

// One header expected in the answer. An empty mValues expects that the header yields no value, as
// for Max-Forwards and Contact in the first 483 case.
struct Header {
  const char *mName;
  std::vector<std::string> mValues;  // in the order of the answer
};

constexpr int kPass = 0;   // reaches the application
constexpr int kDrop = -1;  // neither answered nor passed on

// One request and its outcome. Status codes are positive, so 0 and -1 are free to stand for the
// two outcomes without an answer.
struct Case {
  const char *mName;
  std::string mText;
  Checks mChecks;
  int mExpect;  // a status code, kPass or kDrop
  std::vector<Header> mHeaders;
};

// Collects a header's values in message order. A failing count gives an empty vector, which is how
// a missing header compares equal to an empty expected list.
std::vector<std::string> sipMsgValEntityTestValues(SipMsgId id, const char *header) {
  std::vector<std::string> out;
  unsigned n = 0;
  if (sipMsgGetHdrValueCount(id, header, &n) != sipRtn_OK) return out;
  for (unsigned i = 0; i < n; i++) {
    SipMsgHdrValue v = {nullptr, 0};
    // The value is a pointer with a length, so the string is built from both and not up to a NUL.
    // It is a copy, which lets the result outlive the message.
    if (sipMsgGetHdrValue(id, header, &v, i) == sipRtn_OK) out.emplace_back(v.mValue, v.mLength);
  }
  return out;
}

// Decodes an answer the stack sent; the caller deletes it.
SipMsgId decodeAnswer(const std::string &text) {
  // The decoder takes a writable buffer. Working on a copy keeps the caller's text as it was for
  // the failure messages.
  std::string copy = text;
  SipMsgId id = 0;
  EXPECT_EQ(sipMsgDecode(&id, &copy[0], static_cast<unsigned>(copy.size())), sipRtn_OK) << text;
  return id;
}

// The code starts at 0, so a failed call cannot pass for one of the expected status codes. The
// method and class are fetched because the call takes them, and are then ignored.
unsigned short statusOf(SipMsgId id) {
  SipMethod m;
  SipRspCls cls;
  unsigned short code = 0;
  EXPECT_EQ(sipMsgGetType(id, &m, &cls, &code), sipRtn_OK);
  return code;
}

// Runs one case on a stack of its own. The function returns void because the ASSERT macros leave
// it with a plain return, which ends this case but not the loop around it.
void runCase(const Case &c) {
  SCOPED_TRACE(c.mName);
  StackOptions opt;
  // With this option left on, the cases that expect a check to be off could not be told apart from
  // the rest; apply() alone sets the switches.
  opt.mCheckMaxFwdUri = false;
  SipTestStack stack(opt);
  ASSERT_TRUE(stack.ok());
  apply(stack.entity(), c.mChecks);
  // Taken after the stack is built and configured, so that the later comparison covers nothing but
  // what push() created.
  unsigned base = SipTestStack::heldMsgs();
  SipTpInfo t = from();
  // The outcome is read right after this call, without waiting, so the test relies on the message
  // being checked, answered or passed on before push() returns.
  stack.push(c.mText, t);
  EXPECT_EQ(SipTestStack::heldMsgs(), base) << "every message released";
  EXPECT_TRUE(stack.mDecodeFails.empty()) << "the checks, not the decoder, decide";
  // Passing means exactly one message at the application and no answer at the relay. Both are
  // checked, since a request that was answered and also passed on would otherwise go unnoticed.
  if (c.mExpect == kPass) {
    EXPECT_TRUE(stack.mRelayed.empty());
    EXPECT_EQ(stack.mReceived.size(), 1u);
    return;
  }
  // From here on the request has failed its checks, answered or not, and must not have reached the
  // application.
  EXPECT_TRUE(stack.mReceived.empty());
  if (c.mExpect == kDrop) {
    EXPECT_TRUE(stack.mRelayed.empty());
    return;
  }
  // Must be an ASSERT: the next line takes element 0, which does not exist if nothing was relayed.
  ASSERT_EQ(stack.mRelayed.size(), 1u);
  const siptest::Relayed &r = stack.mRelayed[0];
  // RFC 3261 18.2.2: to the address it came from, at the top Via's sent-by port.
  EXPECT_STREQ(r.mTpInfo.mRemoteAddr.mHost.mValue, "192.0.2.10") << "back where it came from";
  // 5060 is the sent-by port of the top Via. The packet itself came from 5070, see from().
  EXPECT_EQ(r.mTpInfo.mRemoteAddr.mPort, 5060);
  SipMsgId ans = decodeAnswer(r.mText);
  // A failed decode leaves id 0, and there is then no message to read or to delete.
  ASSERT_NE(ans, 0u);
  EXPECT_EQ(statusOf(ans), c.mExpect) << r.mText;
  for (const Header &h : c.mHeaders)
    EXPECT_EQ(sipMsgValEntityTestValues(ans, h.mName), h.mValues) << h.mName;
  sipMsgDelete(ans);
}

// Runs the table of requests below, each with its own switches.
TEST(SipMsgValEntityTest, ChecksTheirOrderAndTheAnswers) {
  Checks mf = startUp();
  Checks len;
  len.mLen = true;
  Checks require;
  require.mRequire = "100rel, timer";
  // An empty list that is still set: the check runs and accepts no tag.
  Checks emptyRequire;
  emptyRequire.mRequire = "";
  Checks emptyProxy;
  emptyProxy.mProxyRequire = "";
  Checks both = emptyRequire;
  both.mProxyRequire = "";
  Checks methods;
  methods.mMethods = "INVITE, BYE, ACK";
  Checks body;
  body.mTypes = {ct("application", "sdp"), ct("text", "plain")};
  body.mLangs = "en, de";
  body.mEncs = "gzip";
  Checks mfRequire = mf;
  mfRequire.mRequire = "100rel";
  // Twelve octets: "v=0" with its line end makes 5, "o=x 1" with its line end makes 7. The
  // Content-Length cases of 1, 12 and 13 are chosen around this size.
  std::string sdp12 = "v=0\r\no=x 1\r\n";
  std::string twenty;
  // Twenty separate Require headers, tag0 to tag19, four more than the answer lists.
  for (int i = 0; i < 20; i++) twenty += "Require: tag" + std::to_string(i) + "\r\n";
  std::vector<std::string> listed;
  // The answer keeps the first sixteen tags and gives them in reverse, so the expected list runs
  // from tag15 down to tag0.
  for (int i = 15; i >= 0; i--) listed.push_back("tag" + std::to_string(i));
  // The answer carries both Vias in their order. The top one gains received with the source
  // address, even though its host already is that address; the second stays as it was.
  const std::vector<std::string> vias = {
      "SIP/2.0/UDP 192.0.2.10:5060;branch=z9hG4bK776asdhds;received=192.0.2.10",
      "SIP/2.0/UDP 192.0.2.20;branch=z9hG4bKnashds8"};

  // The order of the checks shows where a request breaks two rules: scheme before Max-Forwards
  // (416, not 483), Max-Forwards before Require, Require before Proxy-Require, content type before
  // language. The answer names just the check that failed first. Max-Forwards is judged by its
  // number: 00 is zero and refused, 0068 passes. Lists come back reversed, so the allowed "INVITE,
  // BYE, ACK" is answered as ACK, BYE, INVITE.
  const Case cases[] = {
      {"initial INVITE with Max-Forwards 0",
       req("INVITE", "0"),
       mf,
       483,
       {{"To", {"<sip:bob@b.example>;tag=00000001"}},
        {"From", {"<sip:alice@a.example>;tag=1928301774"}},
        {"Call-ID", {"a84b4c76e66710@pc33.a.example"}},
        {"CSeq", {"314159 INVITE"}},
        {"Via", vias},
        {"Max-Forwards", {}},
        {"Contact", {}}}},
      {"a To with its tag is kept",
       sub(req("BYE", "0"), "<sip:bob@b.example>", "<sip:bob@b.example>;tag=9fxced76sl"),
       mf,
       483,
       {{"To", {"<sip:bob@b.example>;tag=9fxced76sl"}}}},
      {"OPTIONS with Max-Forwards 0 (zeromf)", rfc4475("zeromf.dat"), mf, kPass, {}},
      {"Max-Forwards 00", req("INVITE", "00"), mf, 483, {}},
      {"Max-Forwards 0068", req("INVITE", "0068"), mf, kPass, {}},
      {"Max-Forwards 10", req("INVITE", "10"), mf, kPass, {}},
      {"no Max-Forwards", req("INVITE", nullptr), mf, kPass, {}},
      {"empty Max-Forwards", req("INVITE", ""), mf, 483, {}},
      {"unknown scheme (unkscm)",
       rfc4475("unkscm.dat"),
       mf,
       416,
       {{"To", {"sip:user@example.com;tag=00000001"}}}},
      // The SIP grammar does not read this absolute URI, so neither its type nor its scheme can
      // be read: dropped unanswered until the grammar takes it.
      // An unknown scheme is answered even where the rest of the URI does not read.
      {"unreadable Request-URI (novelsc)", rfc4475("novelsc.dat"), mf, 416, {}},
      {"416 wins over 483", req("INVITE", "0", "", "", "foo:bob@b.example"), mf, 416, {}},
      // Unchecked, such a request still cannot be read for its transaction: answered all the
      // same, never dropped without a word.
      {"checks off", req("INVITE", "0", "", "", "foo:bob@b.example"), Checks(), 416, {}},
      {"checks off, Max-Forwards 0", req("INVITE", "0"), Checks(), kPass, {}},
      {"Content-Length 0 without body",
       req("MESSAGE", "70", "Content-Length: 0\r\n"),
       len,
       kPass,
       {}},
      {"Content-Length 12 with 12 bytes",
       req("MESSAGE", "70", "Content-Length: 12\r\n", sdp12),
       len,
       kPass,
       {}},
      // RFC 3261 18.3: the octets beyond are not the body.
      {"Content-Length 1 with 12 bytes",
       req("MESSAGE", "70", "Content-Length: 1\r\n", sdp12),
       len,
       kPass,
       {}},
      {"Content-Length 13 with 12 bytes",
       req("MESSAGE", "70", "Content-Length: 13\r\n", sdp12),
       len,
       400,
       {}},
      {"Content-Length abc", req("MESSAGE", "70", "Content-Length: abc\r\n"), len, 400, {}},
      {"Content-Length -1", req("MESSAGE", "70", "Content-Length: -1\r\n"), len, 400, {}},
      {"Content-Length of eleven digits",
       req("MESSAGE", "70", "Content-Length: 12345678901\r\n"),
       len,
       400,
       {}},
      // An option tag is accepted whole only.
      {"Require 100 is not 100rel",
       req("INVITE", "70", "Require: 100\r\n"),
       require,
       420,
       {{"Unsupported", {"100"}}}},
      {"Require timer", req("INVITE", "70", "Require: timer\r\n"), require, kPass, {}},
      {"Require 100rel, foo",
       req("INVITE", "70", "Require: 100rel, foo\r\n"),
       require,
       420,
       {{"Unsupported", {"foo"}}}},
      {"Require on, empty list (bext01)",
       rfc4475("bext01.dat"),
       emptyRequire,
       420,
       {{"Unsupported", {"nothingSupportsThisEither", "nothingSupportsThis"}}}},
      {"Proxy-Require on, empty list (bext01)",
       rfc4475("bext01.dat"),
       emptyProxy,
       420,
       {{"Unsupported", {"norDoAnyProxiesSupportThis", "noProxiesSupportThis"}}}},
      {"Require before Proxy-Require",
       rfc4475("bext01.dat"),
       both,
       420,
       {{"Unsupported", {"nothingSupportsThisEither", "nothingSupportsThis"}}}},
      {"20 unknown Require tags: 16 listed",
       req("INVITE", "70", twenty),
       emptyRequire,
       420,
       {{"Unsupported", listed}}},
      {"Max-Forwards before Require",
       req("INVITE", "0", "Require: foo\r\n"),
       mfRequire,
       483,
       {{"Unsupported", {}}}},
      {"method allowed", req("BYE"), methods, kPass, {}},
      {"method not allowed", req("OPTIONS"), methods, 405, {{"Allow", {"ACK", "BYE", "INVITE"}}}},
      {"extension method", req("FOO"), methods, 405, {}},
      {"content type accepted",
       req("MESSAGE", "70", "Content-Type: text/plain\r\nContent-Language: de\r\n", sdp12),
       body,
       kPass,
       {}},
      {"content type refused",
       req("MESSAGE", "70", "Content-Type: text/html\r\nContent-Language: fr\r\n", sdp12),
       body,
       415,
       {{"Accept", {"text/plain", "application/sdp"}}, {"Accept-Language", {}}}},
      {"language refused",
       req("MESSAGE", "70", "Content-Type: text/plain\r\nContent-Language: fr\r\n", sdp12),
       body,
       415,
       {{"Accept-Language", {"de", "en"}}, {"Accept", {}}}},
      {"encoding refused",
       req("MESSAGE", "70", "Content-Type: text/plain\r\nContent-Encoding: deflate\r\n", sdp12),
       body,
       415,
       {{"Accept-Encoding", {"gzip"}}}},
      {"no body headers", req("MESSAGE"), body, kPass, {}},
      {"a failing ACK is swallowed", req("ACK", "0"), mf, kDrop, {}},
      {"a response is not checked", siptest::response(200, "INVITE"), mf, kPass, {}},
      {"no Via",
       "OPTIONS sip:bob@b.example SIP/2.0\r\nTo: <sip:b@b.example>\r\nFrom: "
       "<sip:a@a.example>;tag=1\r\n"
       "Call-ID: x1\r\nCSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n",
       mf,
       kDrop,
       {}},
      {"unreadable top Via",
       sub(req("INVITE", "0"), "SIP/2.0/UDP 192.0.2.10:5060;", "garbage here;"),
       mf,
       kDrop,
       {}},
      {"unreadable top Via of a response",
       sub(siptest::response(200), "SIP/2.0/UDP", "???"),
       mf,
       kDrop,
       {}},
      {"a To of 600 characters gets no answer",
       sub(req("INVITE", "0"), "<sip:bob@b.example>",
           "<sip:" + std::string(600, 'b') + "@b.example>"),
       mf,
       kDrop,
       {}},
  };
  for (const Case &c : cases) runCase(c);
}

// What the trace hook saw; the text is copied while it exists.
struct Trace {
  // The copied info still holds the hook's own text pointer. Use mText for the text once the hook
  // has returned.
  SipTraceInfo mInfo;
  std::string mText;
};
// Global because the hook is a plain function with no state of its own. A test clears it before it
// counts entries.
std::vector<Trace> gTraces;
void traceHook(SipEntity *, SipTraceInfo info) {
  gTraces.push_back({info, std::string(info.mEncMsg, info.mEncMsgLen)});
}

// The same INVITE is pushed twice. The second gets an answer of its own, identical to the first
// down to the To tag.
TEST(SipMsgValEntityTest, RetransmissionsAreCheckedAndAnsweredAgainAndTraced) {
  // Default options and no apply(): the refusal of Max-Forwards 0 must come from checks the stack
  // has on by itself.
  SipTestStack stack;
  ASSERT_TRUE(stack.ok());
  gTraces.clear();
  ASSERT_EQ(sipSetUnusualTraceFn(stack.entity(), traceHook), sipRtn_OK);
  SipStatValue before;
  ASSERT_EQ(sipGetMsgStat(stack.entity(), &before, uFalse), sipRtn_OK);
  std::string text = req("INVITE", "0");
  stack.push(text, from());
  stack.push(text, from());
  ASSERT_EQ(stack.mRelayed.size(), 2u);
  EXPECT_EQ(stack.mRelayed[0].mText, stack.mRelayed[1].mText);
  // Two pushes with two traces each, in the order received, sent, received, sent.
  ASSERT_EQ(gTraces.size(), 4u);
  EXPECT_EQ(gTraces[0].mInfo.mIsSend, uFalse);
  EXPECT_EQ(gTraces[0].mText, text);
  EXPECT_EQ(gTraces[1].mInfo.mIsSend, uTrue);
  // The traced text is the one that went out, byte for byte.
  EXPECT_EQ(gTraces[1].mText, stack.mRelayed[0].mText);
  EXPECT_EQ(gTraces[1].mInfo.mUserPtr, nullptr);
  SipStatValue after;
  ASSERT_EQ(sipGetMsgStat(stack.entity(), &after, uFalse), sipRtn_OK);
  // Compares the whole record, so it shows that some counter moved but not which one.
  EXPECT_NE(memcmp(&before, &after, sizeof(before)), 0) << "the answers are counted";

  // An ACK that fails is traced as received only.
  gTraces.clear();
  stack.push(req("ACK", "0"), from());
  // Still the two answers from above, since mRelayed was not cleared: the ACK added none.
  EXPECT_EQ(stack.mRelayed.size(), 2u);
  ASSERT_EQ(gTraces.size(), 1u);
  EXPECT_EQ(gTraces[0].mInfo.mIsSend, uFalse);
}

// A request made by hand, without the headers that decoding insists on.
SipMsgId bareRequest(const char *startLine,
                     const std::vector<std::pair<const char *, const char *>> &hdrs) {
  // Builds the message header by header, with the start line left out when startLine is null. The
  // caller owns the message and deletes it.
  SipMsgId id = 0;
  EXPECT_EQ(sipMsgCreate(&id), sipRtn_OK);
  if (startLine != nullptr) {
    // The value type holds a non-const pointer, hence the cast. The length leaves out the closing
    // NUL.
    SipMsgHdrValue v = {const_cast<char *>(startLine), static_cast<uint32_t>(strlen(startLine))};
    EXPECT_EQ(sipMsgAddHdrValue(id, "StartLine", v, uTrue), sipRtn_OK);
  }
  for (const auto &h : hdrs) {
    SipMsgHdrValue v = {const_cast<char *>(h.second), static_cast<uint32_t>(strlen(h.second))};
    EXPECT_EQ(sipMsgAddHdrValue(id, h.first, v, uTrue), sipRtn_OK) << h.first;
  }
  return id;
}

TEST(SipMsgValEntityTest, AnswersWithPlaceholdersWhenHeadersAreMissing) {
  SipTestStack stack;
  ASSERT_TRUE(stack.ok());
  // With BYE alone allowed, the INVITEs below fail with 405, a check that does not depend on the
  // headers they lack.
  ASSERT_EQ(sipCheckAllowMethod(stack.entity(), "BYE", uTrue), sipRtn_OK);
  // The checker is called directly, because a message this incomplete would not get through the
  // decoding that push() starts with.
  SipMsgValEntity *v = stack.entity()->mMsgValEntity;
  // The headers of insuf.dat (no Call-ID, From or To), then a request with Via alone.
  const struct {
    // The second request has no CSeq, and the answer then says "1 UnknownMethod", even though the
    // start line names INVITE.
    std::vector<std::pair<const char *, const char *>> mHdrs;
    const char *mCSeq;
  } cases[] = {
      {{{"CSeq", "193942 INVITE"}, {"Via", "SIP/2.0/UDP 192.0.2.95;branch=z9hG4bKkdj.insuf"}},
       "193942 INVITE"},
      {{{"Via", "SIP/2.0/UDP 192.0.2.95;branch=z9hG4bKkdj.insuf"}}, "1 UnknownMethod"},
  };
  unsigned base = SipTestStack::heldMsgs();
  for (const auto &c : cases) {
    // Cleared in each round, so that element 0 is this round's answer.
    stack.mRelayed.clear();
    SipMsgId id = bareRequest("INVITE sip:user@example.com SIP/2.0", c.mHdrs);
    std::string text = "INVITE sip:user@example.com SIP/2.0\r\n";
    Boolean sent = uFalse;
    EXPECT_EQ(v->mMsgValCheck(id, from(), &sent, &text[0], static_cast<unsigned>(text.size())),
              sipRtn_OK);
    EXPECT_EQ(sent, uTrue);
    // The check answers the request but does not delete it. The caller still owns the message, and
    // the count at the end of the round confirms that nothing is left over.
    sipMsgDelete(id);
    ASSERT_EQ(stack.mRelayed.size(), 1u);
    SipMsgId ans = decodeAnswer(stack.mRelayed[0].mText);
    EXPECT_EQ(statusOf(ans), 405);
    EXPECT_EQ(sipMsgValEntityTestValues(ans, "From"),
              std::vector<std::string>{"<sip:anonymous@anonymous.invalid>"});
    // The placeholder To gets a tag like a real one, while the placeholder From stays without.
    EXPECT_EQ(sipMsgValEntityTestValues(ans, "To"),
              std::vector<std::string>{"<sip:anonymous@anonymous.invalid>;tag=00000001"});
    EXPECT_EQ(sipMsgValEntityTestValues(ans, "Call-ID"), std::vector<std::string>{"invalidcallID"});
    EXPECT_EQ(sipMsgValEntityTestValues(ans, "CSeq"), std::vector<std::string>{c.mCSeq});
    EXPECT_EQ(sipMsgValEntityTestValues(ans, "Allow"), std::vector<std::string>{"BYE"});
    sipMsgDelete(ans);
    EXPECT_EQ(SipTestStack::heldMsgs(), base);
  }
}

// The messages have no start line, so the raw text decides. A text that looks like a response or
// an ACK is never answered, and neither is an empty one; others get a 400. A first line of eight
// characters is not enough for an answer, one of nine is.
TEST(SipMsgValEntityTest, AnUnreadableStartLineIsJudgedByTheReceivedText) {
  SipTestStack stack;
  ASSERT_TRUE(stack.ok());
  SipMsgValEntity *v = stack.entity()->mMsgValEntity;
  const struct {
    const char *mText;
    SipRtn mExpect;
    bool mAnswered;
  } cases[] = {
      {"INVITEX sip:a@b SIP/2.0\r\nVia: x\r\n", sipRtn_OK, true},
      {"SIP/2.0 200 OK\r\nVia: x\r\n", sipRtn_DecodeErr, false},
      {"ACK sip:user@example.com SIP/2.0\r\n", sipRtn_DecodeErr, false},
      {"12345678\r\nVia: x\r\n", sipRtn_DecodeErr, false},
      {"123456789\r\n", sipRtn_OK, true},
      {"", sipRtn_DecodeErr, false},
  };
  unsigned base = SipTestStack::heldMsgs();
  for (const auto &c : cases) {
    stack.mRelayed.clear();
    SipMsgId id = bareRequest(
        nullptr, {{"Via", "SIP/2.0/UDP 192.0.2.95;branch=z9hG4bKkdj"}, {"Call-ID", "c1"}});
    std::string text = c.mText;
    // Starts as uTrue, so the cases without an answer pass only if the check itself writes uFalse.
    Boolean sent = uTrue;
    EXPECT_EQ(v->mMsgViaCheck(id, from(), text.empty() ? nullptr : &text[0],
                              static_cast<unsigned>(text.size()), &sent),
              c.mExpect)
        << c.mText;
    EXPECT_EQ(sent, c.mAnswered ? uTrue : uFalse) << c.mText;
    sipMsgDelete(id);
    ASSERT_EQ(stack.mRelayed.size(), c.mAnswered ? 1u : 0u) << c.mText;
    if (c.mAnswered) {
      SipMsgId ans = decodeAnswer(stack.mRelayed[0].mText);
      EXPECT_EQ(statusOf(ans), 400);
      // The Call-ID of the message is used where there is one, not the placeholder.
      EXPECT_EQ(sipMsgValEntityTestValues(ans, "Call-ID"), std::vector<std::string>{"c1"});
      sipMsgDelete(ans);
    }
    EXPECT_EQ(SipTestStack::heldMsgs(), base);
  }
  Boolean sent;
  // Message id 0 is refused as a bad argument.
  EXPECT_EQ(v->mMsgViaCheck(0, from(), nullptr, 0, &sent), sipRtn_BadArg);
  // So is a call that gives no place for the result.
  EXPECT_EQ(v->mMsgValCheck(1, from(), nullptr, nullptr, 0), sipRtn_BadArg);
}

// Two types are accepted and the request has neither. The 415 still goes out, with an Accept that
// leaves out the long entry whole instead of cutting it, and keeps the short one.
TEST(SipMsgValEntityTest, AnAcceptTooLongForItsFieldIsLeftOut) {
  SipTestStack stack;
  ASSERT_TRUE(stack.ok());
  std::vector<SipContTypeValue> types = {ct("application", "sdp"),
                                         ct("application", "vnd.very-long-subtype-name")};
  ASSERT_EQ(sipCheckContentType(stack.entity(), types.data(), 2, uTrue), sipRtn_OK);
  stack.push(req("MESSAGE", "70", "Content-Type: text/plain\r\n", "hello"), from());
  ASSERT_EQ(stack.mRelayed.size(), 1u);
  SipMsgId ans = decodeAnswer(stack.mRelayed[0].mText);
  EXPECT_EQ(statusOf(ans), 415);
  EXPECT_EQ(sipMsgValEntityTestValues(ans, "Accept"), std::vector<std::string>{"application/sdp"});
  sipMsgDelete(ans);
}

}  // namespace

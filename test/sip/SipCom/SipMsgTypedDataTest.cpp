// The typed values of the SIP test messages: every start line, address, Via, CSeq, RAck,
// Date, Content-Type, Event, Subscription-State, Reason, Digest challenge and credentials and
// multi-value header of the RFC flows through its PDU, and the RFC 4475 torture messages judged
// on every such value.
#include <gtest/gtest.h>
#include <strings.h>

#include <map>
#include <string>
#include <vector>

#include "SipCodecFixture.h"
#include "sip/SipCom/SipMsg.h"
#include "support/TestData.h"

namespace sipcomtest {

namespace {

struct Value {
  uint16_t pdu;
  std::string what;  // header name, for messages
  std::string text;
};

// A header the registry keeps as several values, other than those the message grammar splits.
bool isMultiValue(const char *name) {
  for (const char *known : {"Via", "v", "Contact", "m", "Route", "Record-Route", "Reason"})
    if (strcasecmp(name, known) == 0) return false;
  static const char *const kCompact[] = {"k", "u", "a", "j", "d", "e"};
  for (const char *c : kCompact)
    if (strcasecmp(name, c) == 0) return true;
  for (const SipMsgHeaderRow *rows : {g_3261Header, g_ExtHeader})
    for (uint32_t i = 0; i < kSipMsgBuiltInRows; ++i)
      if (rows[i].mName != nullptr && strcasecmp(rows[i].mName, name) == 0)
        return strchr(rows[i].mFlags, 'V') != nullptr;
  return false;
}

// The blanks PDU 0 keeps before a comma go: the message model trims its elements.
std::string trimmed(const char *p, size_t n) {
  while (n > 0 && (p[n - 1] == ' ' || p[n - 1] == '\t')) --n;
  return std::string(p, n);
}

}  // namespace

class SipTypedDataTest : public SipCodecTest {
 protected:
  // The values of the message decoded as PDU 0 in mRec, each with the PDU that parses it.
  std::vector<Value> typedValues() const {
    std::vector<Value> v;
    const FS_SipMessage *m = msg();
    const FS_MsgHdrList *h = &m->mMsgHdrList;
    v.push_back({9, "start line", str(m->mStartLine)});
    v.push_back({2, "From", str(h->mFrom)});
    v.push_back({2, "To", str(h->mTo)});
    v.push_back({10, "CSeq", str(h->mCSeq)});
    if (h->bit_mask & FS_MsgHdrList_mContactList_present)
      for (const FS_ContactList_ *n = h->mContactList; n != nullptr; n = n->next)
        v.push_back({4, "Contact", trimmed(n->value.value, n->value.length)});
    if (h->bit_mask & FS_MsgHdrList_mRouteList_present)
      for (const FS_RouteList_ *n = h->mRouteList; n != nullptr; n = n->next)
        v.push_back({5, "Route", trimmed(n->value.value, n->value.length)});
    if (h->bit_mask & FS_MsgHdrList_mRecRouteList_present)
      for (const FS_RecRouteList_ *n = h->mRecRouteList; n != nullptr; n = n->next)
        v.push_back({6, "Record-Route", trimmed(n->value.value, n->value.length)});
    if (h->bit_mask & FS_MsgHdrList_mViaList_present)
      for (const FS_ViaList_ *n = h->mViaList; n != nullptr; n = n->next)
        v.push_back({3, "Via", trimmed(n->value.value, n->value.length)});
    if (h->bit_mask & FS_MsgHdrList_mReasonList_present)
      for (const FS_ReasonList_ *n = h->mReasonList; n != nullptr; n = n->next)
        v.push_back({16, "Reason", trimmed(n->value.value, n->value.length)});
    if (h->bit_mask & FS_MsgHdrList_mContType_present)
      v.push_back({11, "Content-Type", str(h->mContType)});
    auto auth = [&](uint16_t pdu, const char *what, auto *n) {
      for (; n != nullptr; n = n->next) v.push_back({pdu, what, str(n->value)});
    };
    if (h->bit_mask & FS_MsgHdrList_mWwwAuthenticateList_present)
      auth(7, "WWW-Authenticate", h->mWwwAuthenticateList);
    if (h->bit_mask & FS_MsgHdrList_mProxyAuthenticateList_present)
      auth(7, "Proxy-Authenticate", h->mProxyAuthenticateList);
    if (h->bit_mask & FS_MsgHdrList_mAuthorizationList_present)
      auth(8, "Authorization", h->mAuthorizationList);
    if (h->bit_mask & FS_MsgHdrList_mProxyAuthorizationList_present)
      auth(8, "Proxy-Authorization", h->mProxyAuthorizationList);
    if (h->bit_mask & FS_MsgHdrList_mExtHdrList_present)
      for (const FS_ExtHdrList_ *n = h->mExtHdrList; n != nullptr; n = n->next) {
        if (!(n->value.bit_mask & FS_ExtHdr_mHdrValue_present)) continue;
        const char *name = n->value.mHdrName;
        std::string text = str(n->value.mHdrValue);
        if (strcasecmp(name, "RAck") == 0)
          v.push_back({12, name, text});
        else if (strcasecmp(name, "Date") == 0)
          v.push_back({15, name, text});
        else if (strcasecmp(name, "Event") == 0 || strcmp(name, "o") == 0)
          v.push_back({13, name, text});
        else if (strcasecmp(name, "Subscription-State") == 0)
          v.push_back({14, name, text});
        else if (isMultiValue(name))
          v.push_back({17, name, text});
      }
    return v;
  }

  // Decodes; then encode, decode, encode gives the same text twice.
  bool roundTrip(const Value &v, std::string *why) {
    if (dec(v.text, v.pdu) != uTrue) {
      *why = "decode error " + std::to_string(g->mErrNo);
      return false;
    }
    Boolean ok;
    std::string first = enc(65535, &ok, v.pdu);
    if (ok != uTrue) {
      *why = std::string("encode ") + g->mErrMsg;
      return false;
    }
    trace(uTrue, 32768, &ok, v.pdu);
    if (ok != uTrue) {
      *why = std::string("print ") + g->mErrMsg;
      return false;
    }
    if (dec(first, v.pdu) != uTrue || enc(65535, &ok, v.pdu) != first) {
      *why = "second round of " + first;
      return false;
    }
    return true;
  }

  // Each part of a multi-value Path or Service-Route header is a route value.
  std::vector<Value> routeParts(const Value &v) {
    std::vector<Value> parts;
    if (strcasecmp(v.what.c_str(), "Path") != 0 && strcasecmp(v.what.c_str(), "Service-Route") != 0)
      return parts;
    if (dec(v.text, 17) != uTrue) return parts;
    for (const FS_MValue_ *n = *static_cast<FS_MValue_ **>(mRec); n != nullptr; n = n->next)
      parts.push_back({5, v.what, trimmed(n->value.value, n->value.length)});
    return parts;
  }
};

TEST_F(SipTypedDataTest, EveryTypedValueOfEveryFlowRoundTrips) {
  std::map<uint16_t, int> seen;
  for (const std::string &f : qtest::testDataFiles("sip/flows", ".sip")) {
    ASSERT_EQ(dec(qtest::readTestData("sip/flows/" + f)), uTrue) << f;
    std::vector<Value> values = typedValues();
    // The Request-URI of a request on its own, as the message model reads it.
    const std::string line = values[0].text;
    if (line.compare(0, 4, "SIP/") != 0) {
      size_t a = line.find(' '), b = line.rfind(' ');
      ASSERT_LT(a, b) << f;
      values.push_back({1, "Request-URI", line.substr(a + 1, b - a - 1)});
    }
    std::vector<Value> more;
    for (const Value &v : values)
      for (const Value &p : routeParts(v)) more.push_back(p);
    values.insert(values.end(), more.begin(), more.end());
    for (const Value &v : values) {
      std::string why;
      EXPECT_TRUE(roundTrip(v, &why)) << f << " " << v.what << ": " << v.text << ": " << why;
      ++seen[v.pdu];
      if (v.pdu == 3 || v.pdu == 7 || v.pdu == 8 || v.pdu == 11 || v.pdu == 13 || v.pdu == 14 ||
          v.pdu == 16) {
        everyOutputSize(v.pdu, v.text);
        shrinkingArenas(v.pdu, v.text);
      }
    }
  }
  // Every PDU met the flows, but Date and Reason, which no flow carries.
  for (uint16_t pdu = 1; pdu < SipMsgParser_PDUNum; ++pdu) {
    if (pdu != 15 && pdu != 16) {
      EXPECT_GT(seen[pdu], 0) << pdu;
    }
  }
}

// The torture messages through the typed PDUs: for each message that RFC 4475 calls bad in one
// of its values, the value that the row names fails; every other value of a message that PDU 0
// splits decodes. Faults of the body or of the transaction layer are not the codec's.
struct TypedTortureCase {
  const char *file;
  const char *bad;  // "kind" of the value that fails, "" when every value decodes
  const char *why;
};

const TypedTortureCase kTypedTorture[] = {
    {"wsinv.dat", "", "folds and blanks around separators are white space"},
    {"intmeth.dat", "", "an extension method of odd token characters, in the line and in CSeq"},
    {"esc01.dat", "", "escapes in user info and parameters stay as written"},
    {"escnull.dat", "", "an escaped NUL in the user info"},
    {"esc02.dat", "", "escaped characters in a URI"},
    {"lwsdisp.dat", "", "a display name directly before <"},
    {"longreq.dat", "", "long values"},
    {"dblreq.dat", "", "the first request"},
    {"semiuri.dat", "", "semicolons in the user part"},
    {"transports.dat", "", "other transports"},
    {"mpart01.dat", "", "a multipart request"},
    {"unreason.dat", "", "a reason phrase of UTF-8 bytes"},
    {"noreason.dat", "", "no reason phrase: the blank after the code stays"},
    {"badinv01.dat", "Contact",
     "empty Contact parameters; the Via line, with its empty elements, stays a raw line (the "
     "Content-Length is the transport's check)"},
    {"clerr.dat", "", "its fault is the Content-Length"},
    {"scalar02.dat", "CSeq", "a CSeq number above 32 bits"},
    {"scalarlg.dat", "CSeq", "a CSeq number above 32 bits"},
    {"quotbal.dat", "To", "an unbalanced quote in the To display name"},
    {"ltgtruri.dat", "start line", "a Request-URI in angle brackets"},
    {"lwsruri.dat", "start line", "white space inside the Request-URI"},
    {"lwsstart.dat", "start line", "several blanks between the start-line elements"},
    {"trws.dat", "start line", "a blank after the version"},
    {"escruri.dat", "", "unescaped characters in the Request-URI's user part are user info here"},
    {"baddate.dat", "Date", "a time zone other than GMT"},
    {"regbadct.dat", "", "the Contact URI with a bare ? decodes as a name-addr's URI"},
    {"badaspec.dat", "To", "white space inside the angle brackets of To"},
    {"badvers.dat", "", "version SIP/7.0: the grammar checks only its form"},
    {"mismatch01.dat", "", "the method mismatch is the transaction layer's check"},
    {"mismatch02.dat", "", "the unknown method in both places is a valid token"},
    {"bigcode.dat", "start line", "a four-digit status code"},
    {"badbranch.dat", "", "the branch lies in Via"},
    {"insuf.dat", "", "not split by PDU 0"},
    {"unkscm.dat", "", "an unknown scheme is an absolute URI"},
    // An authority runs over blanks (its class holds SP): the net path swallows " SIP", so the
    // request line finds no blank before the version. The URI alone decodes as PDU 1.
    {"novelsc.dat", "start line", "valid, but the soap.beep net path takes the blank"},
    {"unksm2.dat", "", "unknown schemes in To and From"},
    {"bext01.dat", "", "extensions are judged by the transaction layer"},
    {"invut.dat", "", "an unknown body type"},
    {"regaut01.dat", "Authorization",
     "valid, but the credentials decode for the Digest scheme only: the unknown scheme's value "
     "fails, the message itself splits"},
    {"multi01.dat", "", "each value alone is well formed"},
    {"mcl01.dat", "", "the second Content-Length"},
    {"bcast.dat", "", "a broadcast address"},
    {"zeromf.dat", "", "Max-Forwards 0"},
    {"cparam01.dat", "", "Contact parameters"},
    {"cparam02.dat", "", "Contact parameters with quoted strings"},
    {"regescrt.dat", "", "escaped headers in a Contact URI"},
    {"sdp01.dat", "", "an Accept header"},
    {"ncl.dat", "", "the negative Content-Length"},
    {"inv2543.dat", "", "an RFC 2543 request"},
    {"baddn.dat", "", "not split by PDU 0"},
    {"test.dat", "", "not split by PDU 0"},
};

TEST_F(SipTypedDataTest, EachTortureMessageIsJudgedOnItsTypedValues) {
  std::vector<std::string> files = qtest::testDataFiles("sip/rfc4475", ".dat");
  ASSERT_EQ(files.size(), sizeof(kTypedTorture) / sizeof(kTypedTorture[0]));
  std::map<std::string, const TypedTortureCase *> rows;
  for (const TypedTortureCase &c : kTypedTorture) rows[c.file] = &c;
  for (const std::string &f : files) {
    ASSERT_EQ(rows.count(f), 1u) << f;
    const TypedTortureCase &c = *rows[f];
    SCOPED_TRACE(f + ": " + c.why);
    if (dec(qtest::readTestData("sip/rfc4475/" + f)) != uTrue) continue;
    std::vector<Value> values = typedValues();
    bool badSeen = false;
    for (const Value &v : values) {
      std::string why;
      bool ok = roundTrip(v, &why);
      if (v.what == c.bad) {
        badSeen = badSeen || !ok;
        continue;
      }
      EXPECT_TRUE(ok) << v.what << ": " << v.text << ": " << why;
    }
    if (c.bad[0] != '\0') {
      EXPECT_TRUE(badSeen) << c.bad;
    }
  }
}

}  // namespace sipcomtest

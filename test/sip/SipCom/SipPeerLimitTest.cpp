// The table of peers' values, row by row: on each request path a row is filled from, a value of
// its limit less one and of its limit reaches the stack's user, one past it is refused 400 with
// the row's phrase before any transaction is made.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "sip/SipCom/SipApi.h"
#include "sip/SipCom/SipMsgApi.h"
#include "sip/SipCom/SipPeerLimit.h"
#include "support/sip/SipTestStack.h"

namespace {

using siptest::SipTestStack;

SipTpInfo peerLimFrom() { return siptest::tuple(sipProtocol_udp, "10.0.0.1", 5060, "192.0.2.10", 5070); }

std::string peerLimPad(size_t n, char c = 'a') { return std::string(n, c); }

// A branch of its own for each request, all of one length: no request is taken for another's
// retransmission.
std::string peerLimBranch() {
  static unsigned n = 0;
  char b[16];
  snprintf(b, sizeof(b), "z9hG4bKl%04u", ++n % 10000);
  return b;
}

// A request of the path, its headers one a line after the start line.
struct PeerLimReq {
  std::string mLine;
  std::vector<std::pair<std::string, std::string>> mHdrs;

  void set(const std::string &name, const std::string &value) {
    for (auto &h : mHdrs)
      if (h.first == name) {
        h.second = value;
        return;
      }
    mHdrs.emplace_back(name, value);
  }
  void drop(const std::string &name) {
    std::vector<std::pair<std::string, std::string>> keep;
    for (auto &h : mHdrs)
      if (h.first != name) keep.push_back(h);
    mHdrs = keep;
  }
  std::string text() const {
    std::string t = mLine + "\r\n";
    for (const auto &h : mHdrs) t += h.first + ": " + h.second + "\r\n";
    return t + "Content-Length: 0\r\n\r\n";
  }
};

PeerLimReq peerLimRequest(uint32_t path) {
  const char *method = path == sipPeerPath_Register    ? "REGISTER"
                       : path == sipPeerPath_Subscribe ? "SUBSCRIBE"
                       : path == sipPeerPath_Notify    ? "NOTIFY"
                       : path == sipPeerPath_InDialog  ? "BYE"
                                                       : "INVITE";
  PeerLimReq r;
  r.mLine = std::string(method) +
            (path == sipPeerPath_Register ? " sip:b.example" : " sip:bob@b.example") + " SIP/2.0";
  r.mHdrs = {{"Via", "SIP/2.0/UDP 192.0.2.10:5060;branch=" + peerLimBranch()},
             {"Max-Forwards", "70"},
             {"To", path == sipPeerPath_InDialog || path == sipPeerPath_Notify
                        ? "<sip:bob@b.example>;tag=a6c85cf"
                        : "<sip:bob@b.example>"},
             {"From", "<sip:bob@b.example>;tag=1928301774"},
             {"Call-ID", "a84b4c76e66710@pc33.a.example"},
             {"CSeq", std::string("314159 ") + method},
             {"Contact", "<sip:bob@192.0.2.10:5060>"}};
  if (path == sipPeerPath_Subscribe || path == sipPeerPath_Notify) r.set("Event", "reg");
  if (path == sipPeerPath_Notify) r.set("Subscription-State", "active;expires=600");
  return r;
}

// A URI of n octets, sip:user@host: the user short unless the row measures it.
std::string peerLimUri(size_t n, bool withPort) {
  const std::string host = "h" + peerLimPad(55, 'h') + ".example";  // 64 octets
  const std::string tail = "@" + host + (withPort ? ":5060" : "");
  // "u:" and a password: a long user info whose user is one octet.
  return "sip:u:" + peerLimPad(n - 6 - tail.size(), 'p') + tail;
}

// The request of path with the row's measure at n octets (or entries).
std::string peerLimFilled(const SipPeerLimit &row, uint32_t path, size_t n) {
  PeerLimReq r = peerLimRequest(path);
  const std::string h = row.mHeader;
  switch (row.mMeasure) {
    case SipPeerMeasure::text:
      r.set(h, h == "Contact" ? "<sip:bob@192.0.2.10:5060;x=" + peerLimPad(n - 28) + ">" : peerLimPad(n, 'c'));
      break;
    case SipPeerMeasure::tag:
      r.set(h, "<sip:bob@b.example>;tag=" + peerLimPad(n, 't'));
      break;
    case SipPeerMeasure::count:
    case SipPeerMeasure::entry:
    case SipPeerMeasure::list: {
      // count: n entries; entry: one of n octets; list: entries joined by ", " to n octets.
      std::vector<std::string> e;
      if (row.mMeasure == SipPeerMeasure::count)
        for (size_t i = 0; i < n; i++) e.push_back("<sip:r" + std::to_string(i) + ".example;lr>");
      else if (row.mMeasure == SipPeerMeasure::entry)
        e.push_back("<sip:r.example;lr;x=" + peerLimPad(n - 21) + ">");  // a host that fits
      else
        for (size_t left = n, i = 0; left > 0; i++) {
          const size_t len = left > 100 ? 60 : left;  // the last entry takes the rest
          e.push_back("<sip:" + peerLimPad(len - 9) + ";lr>");
          left -= len;
          if (left > 0) left -= 2;
        }
      r.drop(h);
      std::string joined;
      for (const auto &v : e) joined += (joined.empty() ? "" : ", ") + v;
      r.mHdrs.emplace_back(h, joined);
      break;
    }
    case SipPeerMeasure::entryHost:
      // Below a short entry, as a proxy further on would have it.
      r.drop(h);
      r.mHdrs.emplace_back(h,
                           "<sip:r0.example;lr>, <sip:" + peerLimPad(n - 8, 'h') + ".example;lr>");
      break;
    case SipPeerMeasure::allWithNul: {
      // The top Via, then Vias of about 100 octets, each counted with one more.
      // The top Via as the stack keeps it, with the received parameter it adds.
      std::string top =
          "SIP/2.0/UDP 192.0.2.10:5060;branch=" + peerLimBranch() + ";received=192.0.2.10";
      std::vector<std::string> vias{top};
      size_t left = n - top.size() - 1;
      const std::string head = "SIP/2.0/UDP v.example;branch=z9hG4bK";
      while (left > 0) {
        const size_t len = left > 250 ? 100 : left - 1;  // the last takes the rest
        vias.push_back(head + peerLimPad(len - head.size(), 'v'));
        left -= len + 1;
      }
      r.drop("Via");
      std::vector<std::pair<std::string, std::string>> hs;
      for (const auto &v : vias) hs.emplace_back("Via", v);
      hs.insert(hs.end(), r.mHdrs.begin(), r.mHdrs.end());
      r.mHdrs = hs;
      break;
    }
    case SipPeerMeasure::user:
      if (h == "Request-URI")
        r.mLine = r.mLine.substr(0, r.mLine.find(' ')) + " sip:" + peerLimPad(n, 'u') + "@b.example SIP/2.0";
      else
        r.set(h, "<sip:" + peerLimPad(n, 'u') + "@b.example>" +
                     (h == "From" ? ";tag=1928301774" : ""));
      break;
    case SipPeerMeasure::canonical:
      r.set(h, "<" + peerLimUri(n, false) + ">" + (h == "From" ? ";tag=1928301774" : ""));
      break;
    case SipPeerMeasure::canonicalPort:
      r.set(h, "<sip:" + peerLimPad(n - std::string("sip:@192.0.2.10:5060").size(), 'u') +
                   "@192.0.2.10:5060>");
      break;
    case SipPeerMeasure::param:
      if (h == "Via")
        r.set(h, "SIP/2.0/UDP 192.0.2.10:5060;branch=z9hG4bK" + peerLimPad(n - 7, 'i'));
      else if (h == "Contact")
        r.set(h, "<sip:bob@192.0.2.10:5060>;" + std::string(row.mParam) + "=\"<urn:uuid:" +
                     peerLimPad(n - 11, 'i') + ">\";reg-id=1");
      else
        r.set(h, std::string(row.mParam) + "=" + peerLimPad(n, 'i') + ";orig-ioi=a.example");
      break;
    case SipPeerMeasure::displayName: {
      const std::string uri = h == "Contact" ? "<sip:bob@192.0.2.10:5060>" : "<sip:bob@b.example>";
      std::string v = "\"" + peerLimPad(n, 'd') + "\" " + uri;
      for (const auto &x : r.mHdrs)
        if (x.first == h && x.second.find(";tag=") != std::string::npos)
          v += x.second.substr(x.second.find(";tag="));
      r.set(h, v);
      break;
    }
    case SipPeerMeasure::userInfo:
    case SipPeerMeasure::host: {
      // A long user info is a short user and a password, so that no user row measures it.
      const bool info = row.mMeasure == SipPeerMeasure::userInfo;
      const std::string host = info ? "b.example" : peerLimPad(n - 8, 'h') + ".example";
      const std::string user = info ? "u:" + peerLimPad(n - 2, 'p') : "bob";
      const std::string uri = "sip:" + user + "@" + host;
      if (h == "Request-URI") {
        r.mLine = r.mLine.substr(0, r.mLine.find(' ')) + " " + uri + " SIP/2.0";
      } else {
        std::string v = "<" + uri + ">";
        for (const auto &x : r.mHdrs)
          if (x.first == h && x.second.find(";tag=") != std::string::npos)
            v += x.second.substr(x.second.find(";tag="));
        r.set(h, v);
      }
      break;
    }
    case SipPeerMeasure::uri: {
      // The URI's own parameter fills it: no user or lookup-key row measures that.
      const std::string head = "sip:bob@b.example;x=";
      std::string v = "<" + head + peerLimPad(n - head.size(), 'x') + ">";
      for (const auto &x : r.mHdrs)
        if (x.first == h && x.second.find(";tag=") != std::string::npos)
          v += x.second.substr(x.second.find(";tag="));
      r.set(h, v);
      break;
    }
    case SipPeerMeasure::authUser:
      r.set(h, "Digest username=\"" + peerLimPad(n, 'n') +
                   "\", realm=\"b.example\", nonce=\"\", uri=\"sip:b.example\", response=\"\"");
      break;
  }
  return r.text();
}

std::string peerLimStartLine(const std::string &t) { return t.substr(0, t.find("\r\n")); }

constexpr uint32_t kPeerLimPaths[] = {sipPeerPath_Request, sipPeerPath_InDialog,
                                      sipPeerPath_Register, sipPeerPath_Subscribe,
                                      sipPeerPath_Notify};

// The message model's record of the value a decoder row measures, as text.
std::string peerLimDecoded(SipMsgId id, const SipPeerLimit &row) {
  const std::string h = row.mHeader;
  static SipUri uri;
  memset(&uri, 0, sizeof(uri));
  if (row.mMeasure == SipPeerMeasure::param && h == "Contact") {
    char *v = nullptr;
    unsigned len = 0;
    if (sipMsgGetExtParm(id, sipMsgPDU_Contact, row.mParam, &v, &len, 0) != sipRtn_OK)
      return "(unread)";
    return std::string(v, len);
  }
  if (h == "Via") {
    static SipViaValue via;
    memset(&via, 0, sizeof(via));
    if (sipMsgGetValue(id, sipMsgPDU_Via, &via, sizeof(via), 0) != sipRtn_OK) return "(unread)";
    return via.mBranch;
  }
  if (h == "Request-URI") {
    static SipStartLineValue line;
    memset(&line, 0, sizeof(line));
    if (sipMsgGetValue(id, sipMsgPDU_StartLine, &line, sizeof(line), 0) != sipRtn_OK)
      return "(unread)";
    uri = line.u.mRequest.mUri;
  } else if (h == "Contact") {
    static SipContactValue c;
    memset(&c, 0, sizeof(c));
    if (sipMsgGetValue(id, sipMsgPDU_Contact, &c, sizeof(c), 0) != sipRtn_OK) return "(unread)";
    uri = c.mUri;
  } else {
    static SipFromTo ft;
    memset(&ft, 0, sizeof(ft));
    if (sipMsgGetValue(id, h == "From" ? sipMsgPDU_From : sipMsgPDU_To, &ft, sizeof(ft), 0) !=
        sipRtn_OK)
      return "(unread)";
    uri = ft.mUri;
  }
  switch (row.mMeasure) {
    case SipPeerMeasure::displayName:
      return uri.mDisplayName;
    case SipPeerMeasure::userInfo:
      return uri.mUserInfo;
    default:
      return uri.mAddress.mHost.mValue;
  }
}

// The value a decoder row measures as the request of peerLimFilled writes it.
std::string peerLimWritten(const SipPeerLimit &row, size_t n) {
  switch (row.mMeasure) {
    case SipPeerMeasure::displayName:
      return peerLimPad(n, 'd');
    case SipPeerMeasure::userInfo:
      return "u:" + peerLimPad(n - 2, 'p');
    case SipPeerMeasure::host:
      return peerLimPad(n - 8, 'h') + ".example";
    case SipPeerMeasure::param:
      if (std::string(row.mHeader) == "Contact") return "<urn:uuid:" + peerLimPad(n - 11, 'i') + ">";
      return "z9hG4bK" + peerLimPad(n - 7, 'i');
    default:
      return "z9hG4bK" + peerLimPad(n - 7, 'i');
  }
}

// Pushes req, whose value row measures at n: within the limit it reaches the stack's user,
// past it it is refused 400 with the row's phrase, and nothing else is sent.
void peerLimAnswered(SipTestStack &s, const std::string &req, const SipPeerLimit &row, size_t n) {
  s.push(req, peerLimFrom());
  if (n <= row.mMax) {
    EXPECT_EQ(s.mReceived.size(), 1u);
    for (const auto &r : s.mRelayed)
      EXPECT_NE(peerLimStartLine(r.mText).substr(8, 3), "400") << peerLimStartLine(r.mText);
    return;
  }
  EXPECT_EQ(s.mReceived.size(), 0u);
  ASSERT_EQ(s.mRelayed.size(), 1u);
  char phrase[96];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  snprintf(phrase, sizeof(phrase), row.mPhrase, row.mMax);
#pragma GCC diagnostic pop
  EXPECT_EQ(peerLimStartLine(s.mRelayed[0].mText), std::string("SIP/2.0 400 ") + phrase);
}

TEST(SipPeerLimitTest, EachRowOnEachRequestPathHoldsItsLimitAndRefusesOneMoreNamingIt) {
  const SipTrsRecvLimits layers = {sipPeerLimit(SipPeerField::dlgCallId).mMax,
                                   sipPeerLimit(SipPeerField::dlgFromTag).mMax,
                                   sipPeerLimit(SipPeerField::dlgRouteCount).mMax,
                                   sipPeerLimit(SipPeerField::dlgRouteEntry).mMax};
  for (const SipPeerLimit &row : kSipPeerLimits)
    for (uint32_t path : kPeerLimPaths) {
      if ((row.mPaths & path) == 0) continue;
      // A To tag makes a request one of a dialog: that row is the in-dialog paths'.
      if (row.mMeasure == SipPeerMeasure::tag && std::string(row.mHeader) == "To" &&
          (path == sipPeerPath_Request || path == sipPeerPath_Register ||
           path == sipPeerPath_Subscribe))
        continue;
      for (size_t n : {size_t{row.mMax} - 1, size_t{row.mMax}, size_t{row.mMax} + 1}) {
        const std::string req = peerLimFilled(row, path, n);
        SCOPED_TRACE(std::string(row.mRecord) + "." + row.mField + " from " + row.mHeader +
                     " on path " + std::to_string(path) + " at " + std::to_string(n));
        SipTestStack s;
        ASSERT_TRUE(s.ok());
        ASSERT_EQ(sipSetRecvLimits(s.entity(), layers), sipRtn_OK);
        SipMsgId id = 0;
        std::string copy = req;
        ASSERT_EQ(sipMsgDecode(&id, &copy[0], static_cast<unsigned>(copy.size())), sipRtn_OK)
            << req;
        const bool decoder = row.mBy == SipPeerBy::decoder;
        // A start line past a decoder row does not read: its method neither.
        if (!decoder || n <= row.mMax) {
          EXPECT_EQ(sipPeerPathOf(id), path);
        }
        EXPECT_EQ(sipPeerMeasure(id, row), n);
        // The message model holds a decoder row's value whole up to its limit (a tighter row
        // of the table may refuse the request, as its own cases show).
        if (decoder && n <= row.mMax) {
          EXPECT_EQ(peerLimDecoded(id, row), peerLimWritten(row, n));
        }
        sipMsgDelete(id);
        if (decoder && n <= row.mMax) continue;
        peerLimAnswered(s, req, row, n);
      }
    }
}

// A quoted value is held as written between its quotes, its quoted pairs two octets each: a
// value of pairs is measured so at its limit on each path of its row.
TEST(SipPeerLimitTest, AQuotedValueIsMeasuredAsWrittenItsPairsTwoOctets) {
  for (const SipPeerLimit &row : kSipPeerLimits) {
    if (row.mMeasure != SipPeerMeasure::param && row.mMeasure != SipPeerMeasure::authUser)
      continue;
    // A branch is a token; a Contact's parameter is quoted in the generated rows already.
    if (std::string(row.mHeader) == "Via" || std::string(row.mHeader) == "Contact") continue;
    for (uint32_t path : kPeerLimPaths) {
      if ((row.mPaths & path) == 0) continue;
      for (size_t n : {size_t{row.mMax} - 1, size_t{row.mMax}, size_t{row.mMax} + 1}) {
        // Pairs of each kind, a quote's and a backslash's among them, and one octet more for an
        // odd length.
        std::string inner;
        static const char *const kPairs[] = {"\\\\", "\\\"", "\\a"};
        for (size_t i = 0; inner.size() + 2 <= n; ++i) inner += kPairs[i % 3];
        if (inner.size() < n) inner += 'b';
        PeerLimReq r = peerLimRequest(path);
        if (row.mMeasure == SipPeerMeasure::authUser)
          r.set(row.mHeader, "Digest username=\"" + inner +
                                 "\", realm=\"b.example\", nonce=\"\", uri=\"sip:b.example\", "
                                 "response=\"\"");
        else
          r.set(row.mHeader, std::string(row.mParam) + "=\"" + inner + "\";orig-ioi=a.example");
        const std::string req = r.text();
        SCOPED_TRACE(std::string(row.mRecord) + " from " + row.mHeader + " on path " +
                     std::to_string(path) + " at " + std::to_string(n));
        SipTestStack s;
        ASSERT_TRUE(s.ok());
        SipMsgId id = 0;
        std::string copy = req;
        ASSERT_EQ(sipMsgDecode(&id, &copy[0], static_cast<unsigned>(copy.size())), sipRtn_OK);
        EXPECT_EQ(sipPeerMeasure(id, row), n);
        sipMsgDelete(id);
        peerLimAnswered(s, req, row, n);
      }
    }
  }
}

// A Contact's +sip.instance is a header parameter: the one after the URI of each value is
// measured, the longest of them; a URI parameter of the same name (inside a name-addr's <>),
// or the name in a display name, is not. A REGISTER past the limit only by its header
// parameter is refused naming it; one whose URI alone carries a long one is taken.
TEST(SipPeerLimitTest, AContactsInstanceIsItsHeaderParameterNeverTheUris) {
  const SipPeerLimit &row = sipPeerLimit(SipPeerField::contactInstance);
  const size_t max = row.mMax;
  // A quoted instance of n octets between its quotes, and an unquoted token of n octets.
  const auto q = [](size_t n) { return "\"<urn:uuid:" + peerLimPad(n - 11, 'i') + ">\""; };
  const auto tok = [](size_t n) { return peerLimPad(n, 'k'); };
  // Inside a URI the value is escaped as a URI must write it.
  const std::string uriLong = ";+sip.instance=%3Curn:uuid:" + peerLimPad(max, 'u') + "%3E";
  const struct {
    const char *mName;
    std::vector<std::string> mContacts;  // one header line each
    size_t mWant;
  } cases[] = {
      {"name-addr, a URI parameter past the limit, no header parameter",
       {"<sip:bob@192.0.2.10:5060" + uriLong + ">"}, 0},
      {"name-addr, a URI parameter past the limit, the header's at it",
       {"<sip:bob@192.0.2.10:5060" + uriLong + ">;+sip.instance=" + q(max)}, max},
      {"name-addr, the header's past it, a short URI parameter",
       {"<sip:bob@192.0.2.10:5060;+sip.instance=x>;expires=60;+sip.instance=" + q(max + 1)},
       max + 1},
      {"name-addr, the header's just below it", {"<sip:bob@192.0.2.10>;+sip.instance=" + q(max - 1)},
       max - 1},
      {"a display name holding the name", {"\"a;+sip.instance=" + tok(100) +
                                               "\" <sip:bob@192.0.2.10>;reg-id=1"},
       0},
      {"addr-spec: its parameters are the header's",
       {"sip:bob@192.0.2.10:5060;+sip.instance=" + q(max + 1)}, max + 1},
      {"addr-spec at the limit, unquoted", {"sip:bob@192.0.2.10;+sip.instance=" + tok(max)}, max},
      {"unquoted past it", {"<sip:bob@192.0.2.10>;+sip.instance=" + tok(max + 1)}, max + 1},
      {"several contacts in one line, the second past it",
       {"<sip:bob@192.0.2.10>;+sip.instance=" + q(20) + ", <sip:bob@192.0.2.11>;+sip.instance=" +
        q(max + 1)},
       max + 1},
      {"several lines, the first at it, the second's only in its URI",
       {"<sip:bob@192.0.2.10>;+sip.instance=" + q(max),
        "<sip:bob@192.0.2.11" + uriLong + ">;+sip.instance=" + q(30)},
       max},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.mName);
    PeerLimReq r = peerLimRequest(sipPeerPath_Register);
    r.drop("Contact");
    for (const auto &v : c.mContacts) r.mHdrs.emplace_back("Contact", v);
    const std::string req = r.text();
    SipMsgId id = 0;
    std::string copy = req;
    ASSERT_EQ(sipMsgDecode(&id, &copy[0], static_cast<unsigned>(copy.size())), sipRtn_OK) << req;
    EXPECT_EQ(sipPeerMeasure(id, row), c.mWant);
    sipMsgDelete(id);
    SipTestStack s;
    ASSERT_TRUE(s.ok());
    peerLimAnswered(s, req, row, c.mWant);
  }
}

// A Path entry's host is the URI's host as RFC 3261 writes it: after the user info's '@', which
// a user part may precede with ';', '?', '&', '=' or '/' (user-unreserved), before the port and
// the parameters; an IPv6 reference's brackets are the host's. The longest host of every entry,
// in one list or in several lines, is the one measured.
TEST(SipPeerLimitTest, APathEntrysHostIsMeasuredAfterItsUserInfoInEveryEntry) {
  const SipPeerLimit &row = sipPeerLimit(SipPeerField::regPathHost);
  const size_t max = row.mMax;
  const auto host = [](size_t n) { return peerLimPad(n - 8, 'h') + ".example"; };
  const struct {
    const char *mName;
    std::vector<std::string> mPaths;  // one header line each
    size_t mWant;
  } cases[] = {
      {"one entry at the limit, a port", {"<sip:" + host(max) + ":5060;lr>"}, max},
      {"one entry past it", {"<sip:" + host(max + 1) + ";lr>"}, max + 1},
      {"the second of one list past it",
       {"<sip:p.example;lr>, <sip:" + host(max + 1) + ";lr>"}, max + 1},
      {"the second line past it", {"<sip:p.example;lr>", "<sip:" + host(max + 1) + ";lr>"},
       max + 1},
      {"a user part holding ';'", {"<sip:a;b@" + host(max + 1) + ";lr>"}, max + 1},
      {"a user part holding '?'", {"<sip:a?b@" + host(max + 1) + ";lr>"}, max + 1},
      {"a user part holding '/' and '='", {"<sip:a/b=c@" + host(max + 1) + ";lr>"}, max + 1},
      {"a user and password", {"<sip:u:pw@" + host(max + 1) + ";lr>"}, max + 1},
      {"a display name holding '@' and ':'", {"\"x@y:z\" <sip:" + host(max) + ";lr>"}, max},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.mName);
    PeerLimReq r = peerLimRequest(sipPeerPath_Register);
    r.drop("Path");
    for (const auto &v : c.mPaths) r.mHdrs.emplace_back("Path", v);
    const std::string req = r.text();
    SipMsgId id = 0;
    std::string copy = req;
    ASSERT_EQ(sipMsgDecode(&id, &copy[0], static_cast<unsigned>(copy.size())), sipRtn_OK) << req;
    EXPECT_EQ(sipPeerMeasure(id, row), c.mWant);
    sipMsgDelete(id);
    SipTestStack s;
    ASSERT_TRUE(s.ok());
    peerLimAnswered(s, req, row, c.mWant);
  }
}

TEST(SipPeerLimitTest, AListBecomesOneValueAnEntryByteForByte) {
  const struct {
    const char *mName;
    std::string mList;
    std::vector<std::string> mWant;
  } cases[] = {
      {"two entries", "<sip:pcscf.a.example;lr>, <sip:edge.a.example;lr>",
       {"<sip:pcscf.a.example;lr>", "<sip:edge.a.example;lr>"}},
      {"one", "<sip:pcscf.a.example;lr>", {"<sip:pcscf.a.example;lr>"}},
      {"commas inside quotes and brackets, blanks around",
       "  \"P, x\" <sip:p.example;lr;a=b,c> ,<sip:e.example;lr>  ",
       {"\"P, x\" <sip:p.example;lr;a=b,c>", "<sip:e.example;lr>"}},
      {"empty", "", {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.mName);
    std::string base = "OPTIONS sip:b.example SIP/2.0\r\nVia: SIP/2.0/UDP h;branch=z9hG4bKx\r\n"
                       "To: <sip:b.example>\r\nFrom: <sip:a.example>;tag=1\r\nCall-ID: 1\r\n"
                       "CSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n";
    SipMsgId id = 0;
    ASSERT_EQ(sipMsgDecode(&id, &base[0], static_cast<unsigned>(base.size())), sipRtn_OK);
    // In front of a Route value there already, in the list's order.
    SipMsgHdrValue last = {const_cast<char *>("<sip:last.example;lr>"), 21};
    ASSERT_EQ(sipMsgAddHdrValue(id, "Route", last, uTrue), sipRtn_OK);
    ASSERT_EQ(sipMsgAddHdrList(id, "Route", c.mList.data(), c.mList.size(), uFalse), sipRtn_OK);
    unsigned n = 0;
    ASSERT_EQ(sipMsgGetHdrValueCount(id, "Route", &n), sipRtn_OK);
    ASSERT_EQ(n, c.mWant.size() + 1);
    for (unsigned i = 0; i < n; i++) {
      SipMsgHdrValue v = {nullptr, 0};
      ASSERT_EQ(sipMsgGetHdrValue(id, "Route", &v, i), sipRtn_OK);
      EXPECT_EQ(std::string(v.mValue, v.mLength),
                i < c.mWant.size() ? c.mWant[i] : "<sip:last.example;lr>");
    }
    sipMsgDelete(id);
  }
}

}  // namespace

namespace {

// Headers more or longer than the message's record holds (its 512 places or 32,768 octets, as
// the kinds of header fill them) get a 513 naming that record, not a 400 that names nothing; as
// many that fit reach the stack's user.
TEST(SipPeerLimitTest, HeadersPastTheMessageRecordAre513NamingIt) {
  const struct {
    const char *mName;
    std::string mHeader, mValue;
    int mCount;
    bool mFits;
  } cases[] = {
      {"100 short headers", "X-H", "v", 100, true},
      {"200 short headers", "X-H", "v", 200, false},
      {"90 headers of 100 octets", "X-H", std::string(93, 'v'), 90, true},
      {"120 headers of 100 octets", "X-H", std::string(93, 'v'), 120, false},
      {"15 headers of 1,000 octets", "X-H", std::string(993, 'v'), 15, false},
      {"50 Supported headers of 4 tags", "Supported", "a, b, c, d", 50, false},
      {"150 P-Asserted-Identity values", "P-Asserted-Identity", "<sip:a@b.example>", 150, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.mName);
    PeerLimReq r = peerLimRequest(sipPeerPath_Request);
    for (int i = 0; i < c.mCount; ++i) r.mHdrs.emplace_back(c.mHeader, c.mValue);
    SipTestStack s;
    ASSERT_TRUE(s.ok());
    s.push(r.text(), peerLimFrom());
    if (c.mFits) {
      EXPECT_EQ(s.mReceived.size(), 1u);
      EXPECT_TRUE(s.mRelayed.empty());
      continue;
    }
    EXPECT_EQ(s.mReceived.size(), 0u);
    ASSERT_EQ(s.mRelayed.size(), 1u);
    EXPECT_EQ(peerLimStartLine(s.mRelayed[0].mText),
              "SIP/2.0 513 Message Too Large (its headers past their 32768-octet record)");
  }
}

}  // namespace

// Messages decoded from SIP text for the header helpers' tests: each text is kept alive while
// its message lives (a decoded body points into it) and every message is deleted at the end.
#pragma once

#include <gtest/gtest.h>

#include <list>
#include <string>
#include <vector>

#include "sip/SipCom/SipMsgApi.h"
#include "support/TestData.h"

namespace bcmtest {

class BcmMsgEnv : public ::testing::Test {
 protected:
  void TearDown() override {
    for (SipMsgId id : mIds) sipMsgDelete(id);
  }
  SipMsgId msg(const std::string &text) {
    mTexts.push_back(text);
    std::string &t = mTexts.back();
    SipMsgId id = 0;
    EXPECT_EQ(sipMsgDecode(&id, &t[0], static_cast<unsigned>(t.size())), sipRtn_OK) << text;
    mIds.push_back(id);
    return id;
  }
  SipMsgId file(const std::string &rel) { return msg(qtest::readTestData(rel)); }
  // The message as it would go out.
  static std::string text(SipMsgId id) {
    static char buff[65536];
    unsigned len = 0;
    EXPECT_EQ(sipMsgEncode(id, buff, sizeof(buff), &len), sipRtn_OK);
    return std::string(buff, len);
  }
  // The values of a header by name, in order, as the message holds them.
  static std::vector<std::string> values(SipMsgId id, const char *hdr) {
    unsigned n = 0;
    std::vector<std::string> out;
    if (sipMsgGetHdrValueCount(id, hdr, &n) != sipRtn_OK) return out;
    for (unsigned i = 0; i < n; ++i) {
      SipMsgHdrValue v = {};
      EXPECT_EQ(sipMsgGetHdrValue(id, hdr, &v, i), sipRtn_OK);
      out.emplace_back(v.mValue, v.mLength);
    }
    return out;
  }
  static std::string startLine(SipMsgId id) {
    std::string t = text(id);
    return t.substr(0, t.find("\r\n"));
  }

  std::list<std::string> mTexts;
  std::vector<SipMsgId> mIds;
};

// A request or response with the usual headers, extra lines and an optional body.
inline std::string sipText(const std::string &startLine, const std::string &extra = "",
                           const std::string &body = "", const std::string &type = "") {
  std::string t = startLine +
                  "\r\n"
                  "Via: SIP/2.0/UDP pc33.atlanta.example.com:5066;branch=z9hG4bKnashds8\r\n"
                  "Max-Forwards: 70\r\n"
                  "To: Bob <sip:bob@biloxi.example.com>\r\n"
                  "From: Alice <sip:alice@atlanta.example.com>;tag=1928301774\r\n"
                  "Call-ID: a84b4c76e66710@pc33.atlanta.example.com\r\n"
                  "CSeq: 314159 INVITE\r\n" +
                  extra;
  if (!type.empty()) t += "Content-Type: " + type + "\r\n";
  return t + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

}  // namespace bcmtest

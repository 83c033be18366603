// The log form of outside text: masks, the cut and its length, control octets.
#include <gtest/gtest.h>

#include <string>

#include "base/Util/ULogText.h"

namespace {

std::string shown(const std::string &in, size_t outLen = kULogTextBufLen) {
  std::string out(outLen, 'z');
  return uLogText(in.data(), in.size(), &out[0], out.size());
}

TEST(ULogText, MasksPasswordsAndDigestResponses) {
  struct Case {
    std::string in;
    std::string want;
  } cases[] = {
      {"OPTIONS sip:bob@b.example SIP/2.0", "OPTIONS sip:bob@b.example SIP/2.0"},
      {"To: <sip:bob:secret@b.example>", "To: <sip:bob:***@b.example>"},
      {"Contact: SIPS:alice:p%40ss;x@a.example;lr", "Contact: SIPS:alice:***@a.example;lr"},
      {"Route: <sip:proxy.example:5060;lr>", "Route: <sip:proxy.example:5060;lr>"},
      {"Via: SIP/2.0/UDP 192.0.2.1:5060", "Via: SIP/2.0/UDP 192.0.2.1:5060"},
      {"Call-Info: <http://u:pw@www.example/x>", "Call-Info: <http://u:***@www.example/x>"},
      {"Authorization: Digest username=\"bob\", response=\"6629fae49393a05397450978507c4ef1\", "
       "nonce=\"dcd9\"",
       "Authorization: Digest username=\"bob\", response=\"***\", nonce=\"dcd9\""},
      {"Proxy-Authorization: Digest RESPONSE = 6629fae4,cnonce=\"0a4f\"",
       "Proxy-Authorization: Digest RESPONSE = ***,cnonce=\"0a4f\""},
      {"Reason: xresponse=1", "Reason: xresponse=1"},
      {std::string("a\x01\x7f\tb\r\n", 7), "a..\tb\r\n"},
  };
  for (const Case &c : cases) EXPECT_EQ(shown(c.in), c.want) << c.in;
  // An octet 0 inside the text is shown, not taken as its end.
  EXPECT_EQ(shown(std::string("a\0b", 3)), "a.b");
}

TEST(ULogText, ALongTextIsCutAndGivesItsLength) {
  EXPECT_EQ(shown(std::string(512, 'a')), std::string(512, 'a'));
  EXPECT_EQ(shown(std::string(600, 'a')), std::string(512, 'a') + " ...(600 octets)");
  // A password across the cut is masked whole, never shown in part.
  std::string across = std::string(500, 'a') + " sip:u:secretsecret@h" + std::string(100, 'b');
  EXPECT_EQ(shown(across), std::string(500, 'a') + " sip:u:***@h ...(621 octets)");
  across = std::string(505, 'a') + " sip:u:secretsecret@h";
  EXPECT_EQ(shown(across), std::string(505, 'a') + " sip:u: ...(526 octets)");
  // A run that never ends within reach is masked whole.
  std::string endless = "sip:u:" + std::string(5000, 'p');
  EXPECT_EQ(shown(endless).substr(0, 9), "sip:u:***");
  // A small buffer gets what fits, terminated.
  EXPECT_EQ(shown("sip:bob@b.example", 8), "sip:bob");
  EXPECT_EQ(shown("", 4), "");
}

}  // namespace

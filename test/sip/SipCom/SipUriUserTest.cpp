// A URI's user info taken apart: the user alone, the user info as a line shows it, and the hex
// dump of a key made from a URI, each without the password.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "sip/SipCom/SipUriUser.h"

namespace {

TEST(SipUriUser, TheUserEndsAtThePasswordsColon) {
  const struct {
    std::string info;
    size_t user;
    const char *shown;
  } cases[] = {
      {"user3:pw", 5, "user3:***"},
      {"user3", 5, "user3"},
      {"u:a:b", 1, "u:***"},       // a password may not hold a colon: the first ends the user
      {":pw", 0, ":***"},          // no user
      {"user3:", 5, "user3:***"},  // an empty password is still one
      {"", 0, ""},
      {"+8210;phone-context=+82:p&=+$,w", 23, "+8210;phone-context=+82:***"},
      {"alice%3Ab:pw", 9, "alice%3Ab:***"},  // an escaped colon is the user's
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.info);
    EXPECT_EQ(sipUriUserLen(c.info.data(), c.info.size()), c.user);
    char buff[kSipUriUserShownLen];
    EXPECT_STREQ(sipUriUserShown(c.info.data(), c.info.size(), buff, sizeof(buff)), c.shown);
  }
  // Read within the length given; cut to the buffer, terminated.
  EXPECT_EQ(sipUriUserLen("user3:pw", 4), 4u);
  EXPECT_EQ(sipUriUserLen(nullptr, 3), 0u);
  char small[6];
  EXPECT_STREQ(sipUriUserShown("user3:pw", 8, small, sizeof(small)), "user3");
  EXPECT_STREQ(sipUriUserShown(nullptr, 8, small, sizeof(small)), "");
  std::string longest(128, 'u');
  longest[127] = ':';
  char buff[kSipUriUserShownLen];
  EXPECT_EQ(std::string(sipUriUserShown(longest.data(), longest.size(), buff, sizeof(buff))),
            std::string(127, 'u') + ":***");
}

std::string dumpOf(const std::string &key, Boolean head) {
  return sipUriKeyHexDump(reinterpret_cast<const unsigned char *>(key.data()),
                          static_cast<uint32_t>(key.size()), head);
}
std::string plainDump(const std::string &text, Boolean head) {
  return genUtilGetHexDump(reinterpret_cast<const unsigned char *>(text.data()),
                           static_cast<uint32_t>(text.size()), head);
}

// A key as a line or a dump shows it: its password as "***"; any other key as it is.
TEST(SipUriUser, AKeysDumpHoldsNoPassword) {
  const struct {
    std::string key, shown;
  } cases[] = {
      {"sip:user1:Pw7secret@home.test", "sip:user1:***@home.test"},
      {"SIPS:user1:Pw7,x&y@home.test", "SIPS:user1:***@home.test"},
      {"sip:user1:@home.test", "sip:user1:***@home.test"},
      {"sip:user1@home.test", "sip:user1@home.test"},
      {"sip:home.test", "sip:home.test"},
      {"tel:+8210;phone-context=home.test", "tel:+8210;phone-context=home.test"},
      {"sip:127.0.0.1:5060", "sip:127.0.0.1:5060"},
      {"user1@home.test", "user1@home.test"},  // a private identity: no scheme, no password
      {"sip:[2001:db8::1]:5060;lr", "sip:[2001:db8::1]:5060;lr"},
      // Without an at sign or a scheme, nothing that may be a password shows.
      {"sip:user1:Pw7", "sip:user1:***"},
      {"sip:home:Pw7", "sip:home:***"},
      {"sip:h.test:50Pw7", "sip:h.test:***"},
      {"user1:Pw7@home.test", "user1:***@home.test"},
      {"user1:Pw7", "user1:***"},
      {"SIP:u:a:Pw7@h", "SIP:u:***@h"},
      {"x:Pw7", "x:***"},
      {"", ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.key);
    char shown[kSipUriKeyShownLen];
    EXPECT_STREQ(sipUriKeyShown(c.key.data(), c.key.size(), shown, sizeof(shown)), c.shown.c_str());
    EXPECT_EQ(dumpOf(c.key, uFalse), plainDump(c.shown, uFalse));
    EXPECT_EQ(dumpOf(c.key, uTrue), plainDump(c.shown, uTrue));
    EXPECT_EQ(dumpOf(c.key, uTrue).find(plainDump("Pw7", uFalse)), std::string::npos);
  }
  // "sip:user1:***@home.test" as the hash's line shows it.
  EXPECT_EQ(dumpOf("sip:user1:Pw7secret@home.test", uFalse),
            "7369703a 75736572 313a2a2a 2a40686f 6d652e74 \n657374");
  EXPECT_STREQ(sipUriKeyHexDump(nullptr, 4, uFalse), "NULL Input");
  // A key longer than a dump shows keeps its password hidden.
  std::string big = "sip:user1:Pw7" + std::string(1500, 's') + "@home.test";
  EXPECT_EQ(dumpOf(big, uFalse), plainDump("sip:user1:***@home.test", uFalse));
  // Cut to the buffer, still without the password.
  char small[12];
  EXPECT_STREQ(sipUriKeyShown(big.data(), big.size(), small, sizeof(small)), "sip:user1:*");
  EXPECT_STREQ(sipUriKeyShown(nullptr, 4, small, sizeof(small)), "");
}

}  // namespace

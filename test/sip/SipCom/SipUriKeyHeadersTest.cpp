// A contact's URI as the lab's binding views pass it to the key printer (the text between < and
// >): credentials escaped in its headers show nowhere, as the debug levels' masker hides them.
#include <gtest/gtest.h>

#include <string>

#include "base/Util/ULogText.h"
#include "sip/SipCom/SipUriUser.h"

namespace {

TEST(SipUriKeyShownHeaders, EscapedCredentialsInAUriHeaderShowNowhere) {
  const struct {
    std::string key;
    const char *secret;
  } cases[] = {
      {"sip:user5@home.test?Authorization=Digest%20response%3D%22Rsp0123456789%22", "Rsp0123456789"},
      {"sip:user5@home.test;transport=udp?Proxy-Authorization=Basic%20QmFzaWNUb2tlbg==",
       "QmFzaWNUb2tlbg=="},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.key);
    char shown[kSipUriKeyShownLen];
    EXPECT_EQ(std::string(sipUriKeyShown(c.key.data(), c.key.size(), shown, sizeof(shown)))
                  .find(c.secret),
              std::string::npos);
    char dbg[kULogTextBufLen];
    EXPECT_EQ(std::string(uLogText(c.key.data(), c.key.size(), dbg, sizeof(dbg))).find(c.secret),
              std::string::npos);
  }
}

// The headers begin at the first '?' and the password at the user info's first colon, whatever
// else the key holds: a key the URI decoder refuses (a raw '@' in a header, a '?' before any
// '@', a '?' or a second '@' in a password) shows neither, and an ordinary one as before.
TEST(SipUriKeyShownHeaders, HeadersAndPasswordHiddenInAnyForm) {
  const struct {
    std::string key, shown;
  } cases[] = {
      {"sip:u@h?X=a@b&Authorization=Digest%20response%3D%22Rsp9%22", "sip:u@h?***"},
      {"sip:h?X=a@b&Authorization=Digest%20response%3D%22Rsp9%22", "sip:h?***"},
      {"sip:h?Authorization=Digest%20response%3D%22Rsp9%22", "sip:h?***"},
      {"sip:h?X=a:Rsp9@b", "sip:h?***"},
      {"tel:+1?x=Rsp9@b", "tel:+1?***"},
      {"tel:+1;phone-context=home.test?x=Rsp9", "tel:+1;phone-context=home.test?***"},
      {"sip:u:Pw?Rsp9@h", "sip:u:***?***"},
      {"sip:u.x:12?Rsp9@h", "sip:u.x:***?***"},
      {"sip:1.2.3.4:5060?X=Rsp9@h", "sip:1.2.3.4:***?***"},
      {"sip:u:Pw@Rsp9@h;lr", "sip:u:***@h;lr"},
      {"sip:u:Pw@h:5060;lr?Route=%3Csip:Rsp9@h%3E", "sip:u:***@h:5060;lr?***"},
      {"sip:a?Rsp9@h", "sip:a?***"},  // a user may hold '?': shown as headers, hiding more
      {"u:Pw@h?Rsp9", "u:***@h?***"},
      {"?Rsp9", "?***"},
      // Brackets that hold no IPv6 address are no host: what follows their colon may be a
      // password.
      {"sip:[u:Rsp9]x", "sip:[u:***"},
      {"sip:[::1:Rsp9]", "sip:[:***"},
      {"sip:[::1]:Rsp9", "sip:[::1]:***"},
      // A control octet is one line's '.', never a line end another line's text follows.
      {"sip:u:Pw@h\r\nCRI x", "sip:u:***@h..CRI x"},
      {std::string("sip:u\0\x1b:Pw@h", 12), "sip:u..:***@h"},
      // Ordinary keys as they were.
      {"sip:user5@home.test;transport=udp", "sip:user5@home.test;transport=udp"},
      {"sip:127.0.0.1:5060;transport=udp", "sip:127.0.0.1:5060;transport=udp"},
      {"sip:[2001:db8::1]:5060?X=y", "sip:[2001:db8::1]:5060?***"},
      {"sip:[::ffff:10.0.0.1]:5060", "sip:[::ffff:10.0.0.1]:5060"},
      {"sips:u:Pw@[::1]:5061;lr", "sips:u:***@[::1]:5061;lr"},
      {"sip:user5@home.test?X=y", "sip:user5@home.test?***"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.key);
    char shown[kSipUriKeyShownLen];
    EXPECT_EQ(std::string(sipUriKeyShown(c.key.data(), c.key.size(), shown, sizeof(shown))),
              c.shown);
  }
}

}  // namespace

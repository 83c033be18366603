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

}  // namespace

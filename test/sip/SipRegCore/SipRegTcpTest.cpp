// A REGISTER over a TCP connection of the stack's own: read from the stream, framed, decoded,
// handed to the registrar, and its challenge sent back on the same connection.
#include <string>

#include "SipRegFlowTest.h"
#include "support/sip/SipTestSock.h"

namespace sipregtest {
namespace {

using siptest::kV4;
using siptest::pump;

class RegTcp : public RegFlow {
 public:
  RegTcp() { mRelay = false; }
};

TEST_F(RegTcp, ARegisterReadFromTcpIsChallengedOnTheSameConnection) {
  start();
  siptest::TcpPeer c(*mStack, kV4);
  ASSERT_TRUE(c.ok());

  Req r;
  std::string reg = text(r);
  const std::string via = "SIP/2.0/UDP 192.0.2.10:5060";
  reg.replace(reg.find(via), via.size(),
              "SIP/2.0/TCP 127.0.0.1:" + std::to_string(siptest::portOf(c.mCli.fd)));
  // Sent in two pieces: the registrar sees it once, whole.
  ASSERT_EQ(write(c.mCli.fd, reg.data(), 60), 60);
  ASSERT_EQ(write(c.mCli.fd, reg.data() + 60, reg.size() - 60),
            static_cast<ssize_t>(reg.size() - 60));
  ASSERT_TRUE(pump(*mStack, [&] { return !gApp.empty(); }));
  ASSERT_EQ(gApp.size(), 1u);
  ASSERT_EQ(gApp[0].mEvt, sipRegBindEvt_Registering);
  SipAuthInfo v = md5("bob@biloxi.example.com", "biloxi.example.com", "zanzibar", 1);
  ASSERT_EQ(sipRegSetAuth(gApp[0].mBindId, &v, 0, 1), sipRtn_OK);
  ASSERT_EQ(sipRegReqAuth(gApp[0].mBindId, 0), sipRtn_OK);

  std::string got = siptest::recvHead(*mStack, c.mCli.fd);
  EXPECT_EQ(status(got), "SIP/2.0 401 Unauthorized") << got;
  EXPECT_NE(got.find("WWW-Authenticate: Digest realm=\"biloxi.example.com\""), std::string::npos)
      << got;
  EXPECT_NE(got.find("CSeq: 1 REGISTER\r\n"), std::string::npos) << got;
  EXPECT_NE(got.find("Content-Length: 0\r\n"), std::string::npos) << got;
  EXPECT_TRUE(mStack->mRelayed.empty());
}

}  // namespace
}  // namespace sipregtest

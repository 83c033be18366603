// Network logging: runs of datagrams with O, W and C heads towards a UDP log server.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "base/Util/ULog.h"
#include "base/Util/ULogState.h"
#include "support/LogFixture.h"

using qtest::readFile;
using qtest::readLines;

namespace {

// A log server stand-in on 127.0.0.1 with a port chosen by the kernel.
class ULogNetTest : public qtest::LogFixture {
 protected:
  // The base set-up runs first, then the receiving socket is made. A failed ASSERT leaves this
  // method early, but GoogleTest still calls TearDown(), which is why mSock starts at -1 and is
  // tested there.
  void SetUp() override {
    LogFixture::SetUp();
    mSock = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(mSock, 0);
    // The zeroed address has port 0, which makes bind() pick a free port; getsockname() then reads
    // it back for mPort.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(mSock, reinterpret_cast<sockaddr *>(&a), sizeof(a)), 0);
    socklen_t len = sizeof(a);
    ASSERT_EQ(getsockname(mSock, reinterpret_cast<sockaddr *>(&a), &len), 0);
    mPort = ntohs(a.sin_port);
    // Block name and instance make up the start of the head that the tests expect, "QALM_3".
    strcpy(g_blkName, "QALM");
    g_instId = 3;
  }
  void TearDown() override {
    if (mSock >= 0) close(mSock);
    LogFixture::TearDown();
  }
  // Needs mPort and the names from SetUp(). A failed ASSERT here returns from this helper alone;
  // the calling test goes on.
  void connectLog() {
    m_netFd = uLogNetEstablishClient("127.0.0.1", mPort, g_blkName, g_instId);
    ASSERT_GT(m_netFd, 0);
  }
  // One datagram, or "" when none arrives in time.
  std::string receive(int timeoutMs = 2000) {
    // Waiting in poll() first keeps a missing datagram from blocking the test in recv().
    pollfd p{mSock, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) != 1) return "";
    // The buffer is larger than any UDP datagram, so recv() cannot cut one short.
    std::string buf(200000, '\0');
    ssize_t n = recv(mSock, &buf[0], buf.size(), 0);
    buf.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return buf;
  }
  // The head has a fixed size of 80 bytes; whatever follows it is the text.
  static std::string head(const std::string &dgram) { return dgram.substr(0, 80); }
  // Pads with zero bytes, so a comparison also checks the unused part: "QALM_3 O" is 8 characters
  // and 72 zeros.
  static std::string expectedHead(const char *text) {
    std::string h(text);
    h.resize(80, '\0');
    return h;
  }

  int mSock = -1;
  int mPort = 0;
};

TEST_F(ULogNetTest, RunOpensWritesAndCloses) {
  connectLog();
  g_logLev = ulog::FILE | ulog::NET;
  // The first line with NET on starts the run, and its text travels in the same datagram as the O
  // head.
  uLogGen(ulog::INFO, "f.cpp", 7, "first");
  std::string d1 = receive();
  ASSERT_GT(d1.size(), 80u);
  EXPECT_EQ(head(d1), expectedHead("QALM_3 O"));
  EXPECT_THAT(d1.substr(80), ::testing::EndsWith(" 3 (f.cpp         ,    7) INF NET first\n"));
  EXPECT_EQ(d1.back(), '\n');  // no terminating zero

  uLogGen(ulog::INFO, "f.cpp", 8, "second");
  std::string d2 = receive();
  EXPECT_EQ(head(d2), expectedHead("QALM_3 W"));
  EXPECT_THAT(d2.substr(80), ::testing::EndsWith(") INF NET second\n"));
  EXPECT_EQ(readFile("temp.log"), "");  // the network replaces the file

  // Clearing the bit sends nothing by itself. The next line written notices it, sends the C head
  // and goes to the file again.
  g_logLev &= ~ulog::NET;
  uLogGen(ulog::INFO, "f.cpp", 9, "third");
  EXPECT_EQ(receive(), expectedHead("QALM_3 C"));  // the head alone
  std::vector<std::string> lines = readLines("temp.log");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], ::testing::EndsWith(") INF third"));

  uLogGen(ulog::INFO, "f.cpp", 10, "fourth");  // no run: nothing sent
  g_logLev |= ulog::NET;
  uLogGen(ulog::INFO, "f.cpp", 11, "fifth");
  std::string d5 = receive();
  EXPECT_EQ(head(d5), expectedHead("QALM_3 O"));
  EXPECT_THAT(d5, ::testing::EndsWith(" fifth\n"));
  // The short wait is for a datagram that must not come. Had "fourth" been sent, it would have
  // been read above in place of "fifth".
  EXPECT_EQ(receive(100), "");
}

TEST_F(ULogNetTest, TerminalStillGetsLinesDuringARun) {
  connectLog();
  g_logLev = ulog::TTY | ulog::NET;
  ::testing::internal::CaptureStdout();
  // The terminal copy carries the NET mark as well, just like the text sent to the server.
  uLogGen(ulog::INFO, "f.cpp", 1, "both");
  EXPECT_THAT(::testing::internal::GetCapturedStdout(), ::testing::EndsWith(") INF NET both\n"));
  EXPECT_THAT(receive(), ::testing::EndsWith(") INF NET both\n"));
}

TEST_F(ULogNetTest, HeadTextIsCutTo79Characters) {
  connectLog();
  // With 200 letters the name alone fills the head, so the instance and the O are cut off and byte
  // 80 is the terminating zero.
  std::string longName(200, 'B');
  strcpy(g_blkName, longName.c_str());
  g_logLev = ulog::NET;
  uLogGen(ulog::INFO, "f.cpp", 1, "x");
  std::string d = receive();
  ASSERT_GT(d.size(), 80u);
  EXPECT_EQ(head(d), std::string(79, 'B') + '\0');
}

// A send that fails ends the run: the error line goes to the file, the server gets a C head,
// and the next line starts a new run.
TEST_F(ULogNetTest, FailedSendEndsTheRun) {
  connectLog();
  g_logLev = ulog::FILE | ulog::NET;
  uLogGen(ulog::INFO, "f.cpp", 1, "ok");
  EXPECT_EQ(head(receive()), expectedHead("QALM_3 O"));
  std::string big(70000, 'x');  // above the largest UDP datagram
  // 70000 characters are below the log's own line limit, so the text reaches sendto() whole and is
  // refused there.
  uLogGen(ulog::INFO, "f.cpp", 2, "%s", big.c_str());
  EXPECT_EQ(receive(), expectedHead("QALM_3 C"));
  // The NET bit is the setting and stays on; bLogNetFlag is the state of the run and drops. That
  // difference makes the next line open with an O head.
  EXPECT_NE(g_logLev & ulog::NET, 0u);
  EXPECT_FALSE(bLogNetFlag);
  std::vector<std::string> lines = readLines("temp.log");
  // The error line is the file's only line: the text that could not be sent is lost, not diverted
  // to the file.
  ASSERT_EQ(lines.size(), 1u);
  // 90 is EMSGSIZE on Linux.
  EXPECT_THAT(lines[0], ::testing::HasSubstr(") MIN ERROR uLogNetWriteMsg sendto(90:"));
  uLogGen(ulog::INFO, "f.cpp", 3, "again");
  EXPECT_EQ(head(receive()), expectedHead("QALM_3 O"));
}

// Without a socket a run still replaces the file: the lines go nowhere.
TEST_F(ULogNetTest, RunWithoutSocketWritesNothing) {
  g_logLev = ulog::FILE | ulog::NET;
  uLogGen(ulog::INFO, "f.cpp", 1, "gone");
  // The flag says that a run has begun, not that anything was sent.
  EXPECT_TRUE(bLogNetFlag);
  EXPECT_EQ(readFile("temp.log"), "");
}

TEST_F(ULogNetTest, RawTextReachesTheServerWhateverNetSays) {
  connectLog();
  g_logLev = ulog::FILE;
  // An open m_netFd is enough for raw text to be sent. Its head holds the source name instead of
  // block and instance, the text gets no newline, and the file receives the same text.
  uLogRaw("ULogNetTest.cpp", "raw %s", "text");
  std::string d = receive();
  EXPECT_EQ(head(d), expectedHead("ULogNetTest.cpp"));
  EXPECT_EQ(d.substr(80), "raw text");
  EXPECT_EQ(readFile("temp.log"), "raw text");
}

TEST_F(ULogNetTest, DirectLineOpensTheClientItself) {
  // connectLog() is not called here: uLogNet makes the client from g_destAddr and m_portNum, so
  // both must be set before the first call.
  strcpy(g_destAddr, "127.0.0.1");
  m_portNum = mPort;
  EXPECT_EQ(uLogNet("src.cpp", "direct %d", 1), 1);
  EXPECT_GT(m_netFd, 0);
  uLogNet("src.cpp", "direct %d", 2);
  // The two initialisers run from left to right, so d1 is the earlier datagram.
  std::string d1 = receive(), d2 = receive();
  EXPECT_EQ(head(d1), expectedHead("src.cpp"));
  std::string line = d1.substr(80);
  // The clock digits differ on each run, so the layout is compared with every digit as 9; the
  // sequence numbers are checked separately below.
  for (char &c : line) {
    if (c >= '0' && c <= '9') c = '9';
  }
  EXPECT_EQ(line, "[9] 9999 99:99:99.9999 QALM 9 direct 9\n") << d1.substr(80);
  EXPECT_EQ(d1.substr(80, 4), "[1] ");
  EXPECT_EQ(d2.substr(80, 4), "[2] ");
}

TEST_F(ULogNetTest, ClientFailsForAHostThatDoesNotResolve) {
  g_logLev = ulog::FILE;
  EXPECT_EQ(uLogNetEstablishClient("", mPort, "QALM", 3), -1);
  std::vector<std::string> lines = readLines("temp.log");
  // One line comes from the failed lookup, the other is the closing line of
  // uLogNetEstablishClient.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_THAT(lines[0], ::testing::HasSubstr(") CRI ERROR [] gethostbyname : ["));
  EXPECT_THAT(lines[1], ::testing::EndsWith(") CRI ERROR uLogNetEstablishUdpClient"));
  EXPECT_EQ(uLogNetEstablishUdpClient("", mPort), -1);
  // The inner function, called directly, adds just its lookup line: 2 + 1 = 3. The failure through
  // the outer function further down adds two more, making 5.
  EXPECT_EQ(readLines("temp.log").size(), 3u);  // no final line

  // A dotted address is looked up in reverse: one without a name fails too (TEST-NET-1).
  EXPECT_EQ(uLogNetEstablishClient("192.0.2.1", mPort, "QALM", 3), -1);
  lines = readLines("temp.log");
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_THAT(lines[3], ::testing::HasSubstr(") CRI ERROR [192.0.2.1] gethostbyaddr : ["));
  EXPECT_THAT(lines[4], ::testing::EndsWith(") CRI ERROR uLogNetEstablishUdpClient"));
}

// A server socket answers whoever sent last.
TEST_F(ULogNetTest, ReadMsgMakesTheSenderTheNextTarget) {
  int server = uLogNetEstablishUdpServer(0);
  if (server < 0) GTEST_SKIP() << "the local host name does not resolve here";
  sockaddr_in a{};
  socklen_t len = sizeof(a);
  ASSERT_EQ(getsockname(server, reinterpret_cast<sockaddr *>(&a), &len), 0);
  // Only the port of the server's own address is needed; the datagram is sent to it over the
  // loopback interface, where mSock is bound.
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(sendto(mSock, "ping", 4, 0, reinterpret_cast<sockaddr *>(&a), sizeof(a)), 4);
  pollfd p{server, POLLIN, 0};
  // uLogNetReadMsg does not wait for data, so the datagram must have arrived before it is called.
  ASSERT_EQ(poll(&p, 1, 2000), 1);
  char buf[16];
  EXPECT_EQ(uLogNetReadMsg(server, buf, sizeof(buf)), 4);
  // No address is passed: the reply goes to the sender that the read before it recorded, here
  // mSock.
  EXPECT_EQ(uLogNetWriteMsg(server, "pong", 4), 4);
  EXPECT_EQ(receive(), "pong");
  g_logLev = ulog::FILE;
  EXPECT_EQ(uLogNetReadMsg(server, buf, sizeof(buf)), -1);  // nothing waiting
  // 11 is EAGAIN on Linux.
  EXPECT_THAT(readFile("temp.log"), ::testing::HasSubstr("ERROR uLogNetReadMsg xrecvfrom(11:"));
  close(server);
}

// The Unix-domain client binds a path named after the block instance.
TEST_F(ULogNetTest, UnixDomainClientBindsItsOwnPath) {
  // The process id keeps test processes that run at the same time from binding the same path in
  // /tmp.
  std::string blk = "ULogTest" + std::to_string(getpid());
  std::string path = "/tmp/netl_" + blk + "_4.udm";
  int fd = uLogNetEstablishUdnClient(nullptr, 0, blk.c_str(), 4);
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(qtest::fileExists(path));
  close(fd);
  // Closing a Unix-domain socket leaves its path in the file system, so it is removed by hand.
  unlink(path.c_str());
  g_logLev = ulog::FILE;
  // A name of 200 characters does not fit into a Unix-domain socket address, whose path holds 108
  // bytes on Linux.
  EXPECT_EQ(uLogNetEstablishUdnClient(nullptr, 0, std::string(200, 'b').c_str(), 4), -1);
  EXPECT_THAT(readFile("temp.log"), ::testing::HasSubstr(") CRI ERROR bind : File name too long"));
}

}  // namespace

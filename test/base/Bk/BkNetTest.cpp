/*
 * Checks address handling, socket setup and small utilities by comparing results with fixed texts,
 * bytes and option values. The builders v4 and v6 make input addresses directly with inet_pton,
 * apart from the functions under test. Output is often filled with a pattern beforehand, so that a
 * test can tell what a call wrote and what it left alone. Calls that print without a caller's
 * buffer use a static one, so each text is compared before the next such call. Some tests use real
 * sockets, interfaces and the system's name lookup, so they depend on the machine.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <netinet/tcp.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "base/Bk/BkNet.h"

namespace {

// Everything not set here is zero, port and address are in network order. The result of inet_pton
// is not checked, so a mistyped ip would give 0.0.0.0.
BkAddr v4(const char *ip, unsigned short port) {
  BkAddr a;
  memset(&a, 0, sizeof(a));
  a.mIn4.sin_family = AF_INET;
  inet_pton(AF_INET, ip, &a.mIn4.sin_addr);
  a.mIn4.sin_port = htons(port);
  return a;
}

BkAddr v6(const char *ip, unsigned short port) {
  BkAddr a;
  memset(&a, 0, sizeof(a));
  a.mIn6.sin6_family = AF_INET6;
  inet_pton(AF_INET6, ip, &a.mIn6.sin6_addr);
  a.mIn6.sin6_port = htons(port);
  return a;
}

// Answers whether an interface here owns ::1. Entries of the list may have no address, hence the
// null check before the family is read; if the list cannot be had the answer is false and the
// caller skips its test.
bool loopbackHasV6() {
  ifaddrs *list = nullptr;
  if (getifaddrs(&list) < 0) return false;
  bool found = false;
  for (ifaddrs *p = list; p != nullptr; p = p->ifa_next) {
    if (p->ifa_addr != nullptr && p->ifa_addr->sa_family == AF_INET6 &&
        IN6_IS_ADDR_LOOPBACK(&reinterpret_cast<sockaddr_in6 *>(p->ifa_addr)->sin6_addr))
      found = true;
  }
  freeifaddrs(list);
  return found;
}

}  // namespace

TEST(BkType, ResultTexts) {
  // Texts are compared letter by letter, so a changed spelling in the library needs the same
  // change here. 9 and -1 stand for codes outside the known ones.
  const struct {
    int rtn;
    const char *text;
  } cases[] = {{0, "SUCCESS"},        {1, "INVALID ARGUMENT"},
               {2, "INVALID VALUE"},  {3, "EXCEED RESOURCE LIMIT"},
               {4, "INVALID STATE"},  {5, "FAILED SYSTEM CALL"},
               {6, "NO APPLICATION"}, {7, "NOT BE ALLOCATED"},
               {9, "UNKNWON RTN"},    {-1, "UNKNWON RTN"}};
  for (const auto &c : cases)
    EXPECT_STREQ(bkUtilRtn2Str(static_cast<BkRtn>(c.rtn)), c.text) << c.rtn;
  EXPECT_STREQ(bkUtilIPvMode2Str(bkIPvModeAll), "MODE_ALL");
  EXPECT_STREQ(bkUtilIPvMode2Str(bkIPvModeV6), "MODE_V6");
  EXPECT_STREQ(bkUtilIPvMode2Str(bkIPvModeV4), "MODE_V4");
  EXPECT_STREQ(bkUtilIPvMode2Str(bkIPvModeMax), "MODE_UNKNOWN");
}

TEST(BkAddr, PredicatesByFamily) {
  // Family 0 is neither IPv4 nor IPv6: such an address counts as null, reports bkIPvModeAll, and
  // has port 0 and an empty text.
  BkAddr none;
  memset(&none, 0, sizeof(none));
  EXPECT_EQ(none.mIsNullAddr(), uTrue);
  EXPECT_EQ(none.mIsMulticastAddr(), uFalse);
  EXPECT_EQ(none.mGetIPvMode(), bkIPvModeAll);
  EXPECT_EQ(none.mGetPort(), 0);
  EXPECT_STREQ(none.mGetAddrStr(), "");

  EXPECT_EQ(v4("239.255.255.250", 0).mIsMulticastAddr(), uTrue);
  EXPECT_EQ(v4("224.0.0.1", 0).mIsMulticastAddr(), uTrue);
  EXPECT_EQ(v4("240.0.0.1", 0).mIsMulticastAddr(), uFalse);
  EXPECT_EQ(v4("223.255.255.255", 0).mIsMulticastAddr(), uFalse);
  EXPECT_EQ(v6("ff02::1", 0).mIsMulticastAddr(), uTrue);
  EXPECT_EQ(v6("fe80::1", 0).mIsMulticastAddr(), uFalse);

  // The port has no say in this: an address of zeros is null even with port 5.
  EXPECT_EQ(v4("0.0.0.0", 5).mIsNullAddr(), uTrue);
  EXPECT_EQ(v4("10.0.0.1", 5).mIsNullAddr(), uFalse);
  EXPECT_EQ(v6("::", 5).mIsNullAddr(), uTrue);
  EXPECT_EQ(v6("::1", 5).mIsNullAddr(), uFalse);

  BkAddr a = v6("2001:db8::7", 5060);
  EXPECT_EQ(a.mIsIPv6(), uTrue);
  EXPECT_EQ(a.mIsIPv4(), uFalse);
  EXPECT_EQ(a.mGetIPvMode(), bkIPvModeV6);
  EXPECT_EQ(a.mGetPort(), 5060);
  EXPECT_STREQ(a.mGetAddrStr(), "2001:db8::7");
  a.mSetPort(1234);
  EXPECT_EQ(a.mIn6.sin6_port, htons(1234));
  // Clears the address but not the family, so the record stays an IPv6 one.
  a.mSetNullAddr();
  EXPECT_EQ(a.mIsNullAddr(), uTrue);
  EXPECT_EQ(a.mFamily, AF_INET6);

  BkAddr b = v4("10.1.2.3", 80);
  EXPECT_EQ(memcmp(b.mGetAddrBin(), "\x0a\x01\x02\x03", 4), 0);
  char small[4];
  EXPECT_STREQ(b.mGetAddrStr(small, sizeof(small)), "");  // does not fit: empty, not overrun
}

TEST(BkNet, SetAddrFromHostName) {
  BkAddr a;
  // The pattern makes sure that the zero address found below was written and not left over.
  memset(&a, 0x5a, sizeof(a));
  ASSERT_EQ(bkUtilSetAddrFromHostName(bkIPvModeV4, "", &a, 5060), bkRtn_SUCCESS);
  EXPECT_EQ(a.mFamily, AF_INET);
  EXPECT_EQ(a.mIn4.sin_addr.s_addr, 0u);
  EXPECT_EQ(a.mIn4.sin_port, htons(5060));

  // A null name means the wildcard address just as an empty one does; with bkIPvModeAll it becomes
  // the IPv6 one.
  ASSERT_EQ(bkUtilSetAddrFromHostName(bkIPvModeAll, nullptr, &a, 7), bkRtn_SUCCESS);
  EXPECT_EQ(a.mFamily, AF_INET6);
  EXPECT_EQ(a.mIsNullAddr(), uTrue);
  EXPECT_EQ(a.mGetPort(), 7);

  // A dotted IPv4 text fails as IPv6 and is taken as IPv4.
  ASSERT_EQ(bkUtilSetAddrFromHostName(bkIPvModeAll, "10.1.2.3", &a, 9), bkRtn_SUCCESS);
  EXPECT_EQ(a.mFamily, AF_INET);
  EXPECT_STREQ(a.mGetAddrStr(), "10.1.2.3");

  // The broadcast address has the same bits as INADDR_NONE, the error value of inet_addr, and must
  // still be accepted.
  ASSERT_EQ(a.mSetAddr(bkIPvModeV4, "255.255.255.255", 1), bkRtn_SUCCESS);
  EXPECT_EQ(a.mIn4.sin_addr.s_addr, 0xffffffffu);

  ASSERT_EQ(bkUtilSetAddrFromHostName(bkIPvModeV4, "localhost", &a, 1), bkRtn_SUCCESS);
  EXPECT_EQ(a.mIn4.sin_addr.s_addr, htonl(INADDR_LOOPBACK));

  ASSERT_EQ(bkUtilSetAddrFromHostName(bkIPvModeV6, "::1", &a, 2), bkRtn_SUCCESS);
  EXPECT_EQ(a.mFamily, AF_INET6);
  EXPECT_STREQ(a.mGetAddrStr(), "::1");
  EXPECT_EQ(a.mGetPort(), 2);

  // Names under .invalid are reserved never to exist, so the lookup has to fail.
  EXPECT_EQ(bkUtilSetAddrFromHostName(bkIPvModeV4, "no-such-host.invalid", &a, 1), bkRtn_ESYSTEM);

  // A mode that is refused must leave the output as it was; the copy is compared byte for byte.
  BkAddr untouched;
  memset(&untouched, 0x11, sizeof(untouched));
  BkAddr copy = untouched;
  EXPECT_EQ(bkUtilSetAddrFromHostName(static_cast<BkIPvMode>(3), "10.0.0.1", &untouched, 1),
            bkRtn_BADVAL);
  EXPECT_EQ(memcmp(&untouched, &copy, sizeof(copy)), 0);
}

TEST(BkNet, IPv6ScopeIdFollowsOwningInterface) {
  if (!loopbackHasV6()) GTEST_SKIP() << "loopback has no ::1";
  BkAddr a;
  ASSERT_EQ(bkUtilSetAddrFromHostName(bkIPvModeV6, "::1", &a, 0), bkRtn_SUCCESS);
  // The scope id is the index of the interface that owns the address, and real indexes start at 1.
  // IPv4 addresses and null give 0 below.
  EXPECT_NE(a.mIn6.sin6_scope_id, 0u);
  EXPECT_EQ(bkUtilGetIfIndex(&a), static_cast<int>(a.mIn6.sin6_scope_id));
  BkAddr peer = v6("::1", 0);
  EXPECT_NE(bkUtilGetIfIndexByPeerAddr(&peer), 0);
  BkAddr four = v4("127.0.0.1", 0);
  EXPECT_EQ(bkUtilGetIfIndex(&four), 0);
  EXPECT_EQ(bkUtilGetIfIndexByPeerAddr(&four), 0);
  EXPECT_EQ(bkUtilGetIfIndexByPeerAddr(nullptr), 0);
}

TEST(BkNet, GetIPvMode) {
  // Starts at a value that is no answer, so the V6 below must come from the call. The address
  // output is optional, as the null in the second call shows.
  BkIPvMode mode = bkIPvModeMax;
  BkAddr a;
  ASSERT_EQ(bkUtilGetIPvMode("::1", &mode, &a), bkRtn_SUCCESS);
  EXPECT_EQ(mode, bkIPvModeV6);
  EXPECT_EQ(a.mFamily, AF_INET6);
  ASSERT_EQ(bkUtilGetIPvMode("192.0.2.1", &mode, nullptr), bkRtn_SUCCESS);
  EXPECT_EQ(mode, bkIPvModeV4);
  EXPECT_EQ(bkUtilGetIPvMode("not an address !", &mode, &a), bkRtn_BADARG);
  EXPECT_EQ(bkUtilGetIPvMode(nullptr, &mode, &a), bkRtn_BADARG);
}

TEST(BkNet, SetAddrUnRefusesWhatDoesNotFit) {
  sockaddr_un un;
  // With no zero byte in the structure beforehand, the zero found at the end of sun_path must come
  // from the call.
  memset(&un, 0x7f, sizeof(un));
  ASSERT_EQ(bkUtilSetAddrUn("/tmp/qalm.sock", &un), bkRtn_SUCCESS);
  EXPECT_STREQ(un.sun_path, "/tmp/qalm.sock");
  EXPECT_EQ(un.sun_path[sizeof(un.sun_path) - 1], '\0');

  // The longest path accepted leaves one byte for the terminating zero; one character more is
  // refused and changes nothing.
  std::string fits(sizeof(un.sun_path) - 1, 'a');
  ASSERT_EQ(bkUtilSetAddrUn(fits.c_str(), &un), bkRtn_SUCCESS);
  EXPECT_EQ(std::string(un.sun_path), fits);

  sockaddr_un before = un;
  std::string tooLong(sizeof(un.sun_path), 'b');
  EXPECT_EQ(bkUtilSetAddrUn(tooLong.c_str(), &un), bkRtn_BADARG);
  EXPECT_EQ(memcmp(&un, &before, sizeof(un)), 0);
  EXPECT_EQ(bkUtilSetAddrUn(nullptr, &un), bkRtn_BADARG);
  EXPECT_EQ(bkUtilSetAddrUn("x", nullptr), bkRtn_BADARG);
}

TEST(BkNet, PrintAddresses) {
  BkAddr a = v4("10.0.0.1", 5060);
  EXPECT_STREQ(bkUtilGetSockAddr(&a, uFalse, nullptr, 0), "10.0.0.1/5060");
  // The long form puts the family number first, 2 for AF_INET, and then the address as hex without
  // a leading zero: 0x0a000001 becomes a000001.
  EXPECT_STREQ(bkUtilGetSockAddr(&a, uTrue, nullptr, 0), "2:(a000001)10.0.0.1/5060");

  BkAddr b = v6("2001:db8::1", 0);
  // Port 0 is left out of the text together with its slash.
  EXPECT_STREQ(bkUtilGetSockAddr(&b, uFalse, nullptr, 0), "2001:db8::1");
  b.mSetPort(5060);
  EXPECT_STREQ(bkUtilGetSockAddr(&b, uFalse, nullptr, 0), "2001:db8::1/5060");
  b.mIn6.sin6_scope_id = 3;
  EXPECT_STREQ(bkUtilGetSockAddr(&b, uTrue, nullptr, 0),
               "INET6:10/Flw:0x0/2001:db8::1(20010db8.00000000.00000000.00000001)/P:5060/Scp:3");

  // The longest IPv6 form fits the static buffer.
  BkAddr c = v6("ffff:ffff:ffff:ffff:ffff:ffff:255.255.255.255", 65535);
  c.mIn6.sin6_flowinfo = 0xffffffff;
  c.mIn6.sin6_scope_id = 0x7fffffff;
  EXPECT_GT(strlen(bkUtilGetSockAddr(&c, uTrue, nullptr, 0)), 100u);

  // A caller's buffer gets no more than its size, the text cut and terminated; the bytes
  // behind it stay as they were.
  char cut[24];
  memset(cut, 'z', sizeof(cut));
  // Size 16 gives 15 characters and the zero, so the text ends in the middle of the flow field.
  EXPECT_STREQ(bkUtilGetSockAddr(&b, uTrue, cut, 16), "INET6:10/Flw:0x");
  EXPECT_EQ(std::string(cut + 16, 8), std::string(8, 'z'));
  EXPECT_STREQ(bkUtilGetSockAddr(&a, uFalse, cut, 9), "10.0.0.1");
  // Size 0 returns an empty text without touching the buffer, which still begins with the '1' of
  // the call before.
  EXPECT_STREQ(bkUtilGetSockAddr(&a, uFalse, cut, 0), "");
  EXPECT_EQ(cut[0], '1');

  BkAddr none;
  memset(&none, 0, sizeof(none));
  char buf[8] = "xxxxxxx";
  EXPECT_STREQ(bkUtilGetSockAddr(&none, uTrue, buf, sizeof(buf)), "");

  sockaddr_un un;
  un.sun_family = AF_UNIX;
  ASSERT_EQ(bkUtilSetAddrUn("/tmp/x", &un), bkRtn_SUCCESS);
  EXPECT_STREQ(bkUtilGetSockAddrUn(&un, uTrue, nullptr, 0), "1:/tmp/x");
  EXPECT_STREQ(bkUtilGetSockAddrUn(&un, uFalse, nullptr, 0), "/tmp/x");
  // A full path field without a terminating zero is printed within the field.
  memset(un.sun_path, 'p', sizeof(un.sun_path));
  // The two extra characters are the family prefix "1:"; everything else is the path field at its
  // full size.
  EXPECT_EQ(strlen(bkUtilGetSockAddrUn(&un, uTrue, nullptr, 0)), sizeof(un.sun_path) + 2);
  memset(cut, 'z', sizeof(cut));
  EXPECT_EQ(strlen(bkUtilGetSockAddrUn(&un, uTrue, cut, 10)), 9u);
  EXPECT_EQ(std::string(cut + 10, 14), std::string(14, 'z'));

  char out[64];
  unsigned int ip = htonl(0x0a000001);
  EXPECT_EQ(bkUtilInetNtop(bkIPvModeV4, &ip, out, sizeof(out)), bkRtn_SUCCESS);
  EXPECT_STREQ(out, "10.0.0.1");
  // A raw address has no family of its own, so the mode has to name exactly one.
  EXPECT_EQ(bkUtilInetNtop(bkIPvModeAll, &ip, out, sizeof(out)), bkRtn_BADVAL);

  // Four bytes form a group, and the zero byte is printed like the others because the length
  // decides.
  EXPECT_STREQ(bkUtilGetHexDump("\x01\xab\x7f\x00\x10", 5, uFalse), "01ab7f00 10");
  EXPECT_STREQ(bkUtilGetHexDump(nullptr, 5, uFalse), "NULL Input");
}

TEST(BkNet, NetworkAddress) {
  // In the first case 17 is 00010001 in binary; a prefix of 20 keeps the upper four bits of that
  // byte and leaves 16. 0 and 32 are the edges, where a mask made by shifting needs care: shifting
  // a 32-bit value by 32 is undefined in C++.
  const struct {
    const char *ip;
    unsigned int prefix;
    const char *net;
  } v4cases[] = {{"10.1.17.1", 20, "10.1.16.0"},
                 {"10.1.17.1", 0, "0.0.0.0"},
                 {"10.1.17.1", 32, "10.1.17.1"},
                 {"192.168.255.129", 25, "192.168.255.128"}};
  for (const auto &c : v4cases) {
    BkAddr a = v4(c.ip, 5060), nw;
    ASSERT_EQ(bkUtilGetNetwork(&a, c.prefix, &nw), uTrue) << c.ip << "/" << c.prefix;
    EXPECT_STREQ(nw.mGetAddrStr(), c.net) << c.prefix;
    // A network has no port, so the 5060 of the input must not be carried over.
    EXPECT_EQ(nw.mGetPort(), 0);
  }
  BkAddr a6 = v6("2001:db8:abcd:1234::1", 1), nw;
  // 52 bits are three whole groups of 16 and four bits of the next, so 1234 becomes 1000.
  ASSERT_EQ(bkUtilGetNetwork(&a6, 52u, &nw), uTrue);
  EXPECT_STREQ(nw.mGetAddrStr(), "2001:db8:abcd:1000::");
  ASSERT_EQ(bkUtilGetNetwork(&a6, "ffff:ffff::", &nw), uTrue);
  EXPECT_STREQ(nw.mGetAddrStr(), "2001:db8::");

  BkAddr a = v4("10.1.17.1", 1);
  ASSERT_EQ(bkUtilGetNetwork(&a, "255.255.240.0", &nw), uTrue);
  EXPECT_STREQ(nw.mGetAddrStr(), "10.1.16.0");
  ASSERT_EQ(bkUtilGetNetwork(&a, "garbage", &nw), uTrue);  // unreadable mask: all zero
  EXPECT_STREQ(nw.mGetAddrStr(), "0.0.0.0");
  BkAddr mask = v4("255.0.0.0", 0);
  ASSERT_EQ(bkUtilGetNetwork(&a, &mask, &nw), uTrue);
  EXPECT_STREQ(nw.mGetAddrStr(), "10.0.0.0");

  // Refusals.
  EXPECT_EQ(bkUtilGetNetwork(&a, 33u, &nw), uFalse);
  EXPECT_EQ(bkUtilGetNetwork(&a6, 129u, &nw), uFalse);
  EXPECT_EQ(bkUtilGetNetwork(&a, 8u, static_cast<BkAddr *>(nullptr)), uFalse);
  BkAddr none;
  memset(&none, 0, sizeof(none));
  // An address without a family is refused by all three forms: prefix, mask text and mask address.
  EXPECT_EQ(bkUtilGetNetwork(&none, 8u, &nw), uFalse);
  EXPECT_EQ(bkUtilGetNetwork(&none, "255.0.0.0", &nw), uFalse);
  EXPECT_EQ(bkUtilGetNetwork(&none, &mask, &nw), uFalse);
}

TEST(BkNet, SocketOptions) {
  int fd = socket(AF_INET6, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  // No bits: only IPV6_V6ONLY for an IPv6 socket.
  ASSERT_EQ(bkUtilSetTCPFd(fd, 0, bkIPvModeV6), bkRtn_SUCCESS);
  int v = 0;
  socklen_t len = sizeof(v);
  getsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &v, &len);
  EXPECT_EQ(v, 1);
  getsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &v, &len);
  EXPECT_EQ(v, 0);
  EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);

  // All bits at once; each option is then read back from the kernel.
  ASSERT_EQ(bkUtilSetTCPFd(fd, 0xffffffff, bkIPvModeV4), bkRtn_SUCCESS);
  EXPECT_NE(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
  EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  getsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &v, &len);
  EXPECT_EQ(v, 1);
  getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &v, &len);
  EXPECT_EQ(v, 1);
  linger lg;
  // getsockopt takes the buffer size from len and writes the result size back, so it must be set
  // anew for the larger structure.
  len = sizeof(lg);
  getsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, &len);
  // Linger on with zero seconds makes close drop the connection at once instead of waiting for
  // unsent data.
  EXPECT_EQ(lg.l_onoff, 1);
  EXPECT_EQ(lg.l_linger, 0);
  close(fd);

  int un = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(un, 0);
  EXPECT_EQ(bkUtilSetUnTCPFd(un, 0xffffffff), bkRtn_SUCCESS);  // TCP_NODELAY is skipped
  close(un);

  // A descriptor that is not a socket fails at the first socket option.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // Options are applied one after the other: the non-blocking flag works on a pipe, the socket
  // option after it does not.
  EXPECT_EQ(bkUtilSetTCPFd(fds[0], 0x3, bkIPvModeV4), bkRtn_ESYSTEM);
  EXPECT_NE(fcntl(fds[0], F_GETFL) & O_NONBLOCK, 0);  // the earlier option stays applied
  close(fds[0]);
  close(fds[1]);
}

TEST(BkNet, MulticastRefusesUnknownFamilies) {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(fd, 0);
  BkAddr none;
  memset(&none, 0, sizeof(none));
  BkAddr grp = v4("239.1.2.3", 0);
  EXPECT_EQ(bkUtilMcIf(fd, &none), -1);
  EXPECT_EQ(bkUtilMcJoin(fd, &grp, &none), -1);
  none.mFamily = AF_UNIX;
  EXPECT_EQ(bkUtilMcDrop(fd, &grp, &none), -1);
  BkAddr lo = v4("127.0.0.1", 0);
  // The same descriptor takes a proper IPv4 address, so the refusals above are due to the family
  // alone.
  EXPECT_EQ(bkUtilMcIf(fd, &lo), 0);
  close(fd);
}

TEST(BkNet, VersionTexts) {
  // The sizes are exact: both texts have 27 characters and the time has 19, each followed by a
  // zero.
  char rel[28], ver[28], tim[20];
  libBkVer(rel, ver, tim);
  EXPECT_STREQ(rel, "this release is for testing");
  EXPECT_STREQ(ver, "this version is for testing");
  EXPECT_EQ(strlen(tim), 19u);
  char rel2[28], ver2[28], tim2[20];
  libBk_LDVer(rel2, ver2, tim2);
  EXPECT_STREQ(tim, tim2);
}

TEST(BkNet, DurationChecksReportEveryNth) {
  // Slot 3 is shared by the whole process, so it is cleared to make the count start at zero.
  BkUtilDurBase &d = BkUtilDur::sDurArray[3];
  memset(&d, 0, sizeof(d));
  d.mDiffTime.tv_usec = 5;
  // Reports at the 1st, 11th, 21st check: the interval sum is cleared each time.
  for (int i = 1; i <= 21; i++) {
    BkUtilDur::sDoCheck(3, 10, "x");
    if (i == 1 || i == 11 || i == 21) {
      EXPECT_EQ(d.mDiffTime.tv_usec, 0) << i;
    }
    // Refilled after each check; without it a later clearing could not be seen.
    d.mDiffTime.tv_usec = 5;
  }
  EXPECT_EQ(d.mCount, 21u);
  // Refused ids and counts change nothing.
  BkUtilDur::sDoCheck(3, 0, "x");
  EXPECT_EQ(d.mCount, 21u);
  BkUtilDur::sDoCheck(20, 10, "x");
  BkUtilDur::sSet(20);
  BkUtilDur::sGetDiff(20);

  BkUtilDur::sSet(4);
  BkUtilDur::sGetDiff(4);
  const BkUtilDurBase &e = BkUtilDur::sDurArray[4];
  // Microseconds must stay below one second after the subtraction has borrowed from the seconds.
  // Sum and difference agree only because this is the first measurement in slot 4.
  EXPECT_GE(e.mSumTime.tv_usec, 0);
  EXPECT_LT(e.mSumTime.tv_usec, 1000000);
  EXPECT_EQ(e.mSumTime.tv_sec, e.mDiffTime.tv_sec);
  EXPECT_EQ(e.mSumTime.tv_usec, e.mDiffTime.tv_usec);
}

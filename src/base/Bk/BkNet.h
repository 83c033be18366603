// Socket utilities of the event world and the transports: name resolution, address printing,
// interface indexes, network addresses, socket options, multicast, version, memory report and
// duration checks.
#pragma once

#include <sys/time.h>
#include <sys/types.h>
#include <sys/un.h>

#include "base/Bk/BkType.h"
#include "base/Gen/GenUtil.h"

// Option bits of bkUtilSetTCPFd / bkUtilSetUnTCPFd.
constexpr unsigned int BK_FD_NONBLOCK = 0x1;
constexpr unsigned int BK_FD_REUSEADDR = 0x2;
constexpr unsigned int BK_FD_LINGER = 0x4;
constexpr unsigned int BK_FD_NODELAY = 0x8;
constexpr unsigned int BK_FD_CLOEXEC = 0x10;
constexpr unsigned int BK_FD_SNDBUF = 0x20;
constexpr unsigned int BK_FD_RCVBUF = 0x40;

// Entry n is the byte whose n highest bits are set.
extern const unsigned char bkBitTab[8];

BkRtn bkUtilSetTCPFd(int fd, unsigned int flag, BkIPvMode ipmode);
BkRtn bkUtilSetUnTCPFd(int fd, unsigned int flag);

BkRtn bkUtilSetAddrFromHostName(BkIPvMode ipmode, const char *hName, BkAddr *addr,
                                unsigned short port);
BkRtn bkUtilGetIPvMode(const char *ipstr, BkIPvMode *ipmode, BkAddr *bkaddr);
// Refuses a name that does not fit the path field with its terminating zero.
BkRtn bkUtilSetAddrUn(const char *name, sockaddr_un *addr);

int bkUtilGetIfIndex(BkAddr *addr);
int bkUtilGetIfIndexByPeerAddr(BkAddr *pAddr);

// Texts go into obuff, cut to its obuffLen bytes with the terminator, or into the function's
// static buffer, which holds the longest form, when obuff is null (obuffLen is not read then).
char *bkUtilGetSockAddr(BkAddr *addr, Boolean isAll, char *obuff, size_t obuffLen);
char *bkUtilGetSockAddrUn(sockaddr_un *addr, Boolean isAll, char *obuff, size_t obuffLen);
// Hex dump of a buffer with the secrets of a SIP text masked (uLogHexDump; static text, valid
// until the next dump).
char *bkUtilGetHexDump(const char *buf, unsigned int len, Boolean dispLen);
BkRtn bkUtilInetNtop(BkIPvMode ipmode, unsigned int *ip, char *buf, unsigned int buflen);

Boolean bkUtilGetNetwork(BkAddr *addr, unsigned int preFixLen, BkAddr *nwaddr);
Boolean bkUtilGetNetwork(BkAddr *addr, const char *netMaskStr, BkAddr *nwaddr);
Boolean bkUtilGetNetwork(BkAddr *addr, BkAddr *netmask, BkAddr *nwaddr);

int bkUtilMcIf(int fd, BkAddr *ifaddr);
int bkUtilMcJoin(int fd, BkAddr *mcaddr, BkAddr *ifaddr);
int bkUtilMcDrop(int fd, BkAddr *mcaddr, BkAddr *ifaddr);

extern "C" {
void libBkVer(char *rel, char *ver, char *tim);
void libBk_LDVer(char *rel, char *ver, char *tim);
}

void bkChkMemoryPrint(const char *fstr, int ln);
void bkChkMemoryPrint_blk(const char *blk, pid_t pid);

struct BkUtilDurBase {
  unsigned int mCount;  // checks made
  timeval mBTime;       // start of the current measurement
  timeval mDiffTime;    // summed since the last report
  timeval mSumTime;     // summed since start
  void mPrint(const char *name);
};

// Durations measured around code paths, in 20 records (ids 0 to 19).
class BkUtilDur {
 public:
  static constexpr unsigned int sDurNum = 20;
  static BkUtilDurBase sDurArray[sDurNum];
  static void sSet(unsigned int id);
  static void sGetDiff(unsigned int id);
  static void sDoCheck(unsigned int id, unsigned int cntNum, const char *name);
};

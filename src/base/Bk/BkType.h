// The shared vocabulary of the event world and the transports: results, IP modes and the socket
// address value.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>

#include "base/Gen/GenUtil.h"

enum BkRtn : int32_t {
  bkRtn_SUCCESS = 0,
  bkRtn_BADARG = 1,
  bkRtn_BADVAL = 2,
  bkRtn_RLIMIT = 3,
  bkRtn_BADSTATE = 4,
  bkRtn_ESYSTEM = 5,
  bkRtn_NOAPP = 6,
  bkRtn_NOTALLOC = 7,
};

// IP version of an address, socket or request; every value from bkIPvModeMax up is invalid.
enum BkIPvMode : int32_t {
  bkIPvModeAll = 0,  // both versions, IPv6 tried first
  bkIPvModeV6 = 1,
  bkIPvModeV4 = 2,
  bkIPvModeMax = 3,
};

// Constant texts; the caller neither copies nor frees them.
const char *bkUtilRtn2Str(BkRtn rtn);
const char *bkUtilIPvMode2Str(BkIPvMode mode);

// An IPv4 or IPv6 socket address laid out as the system's, so it goes to socket calls as is.
union BkAddr {
  sa_family_t mFamily;
  sockaddr_in mIn4;
  sockaddr_in6 mIn6;

  Boolean mIsIPv4() const { return mFamily == AF_INET ? uTrue : uFalse; }
  Boolean mIsIPv6() const { return mFamily == AF_INET6 ? uTrue : uFalse; }
  Boolean mIsNullAddr() const;
  Boolean mIsMulticastAddr() const;
  BkIPvMode mGetIPvMode() const;
  unsigned int mGetFamily() const { return mFamily; }
  // Address bytes in network order: the IPv4 address for AF_INET, the 16 IPv6 bytes otherwise.
  void *mGetAddrBin();
  // Text form into addrStr, or into a static buffer shared with mDisplay when addrStr is null.
  char *mGetAddrStr(char *addrStr = nullptr, unsigned int addrStrBufSize = 0) const;
  unsigned short mGetPort() const;
  void mSetNullAddr();
  BkRtn mSetAddr(BkIPvMode ipmode, const char *hName, unsigned short port);
  void mSetPort(unsigned short port);
  void mDisplay() const;
};

static_assert(sizeof(BkAddr) == 28, "BkAddr is the size of sockaddr_in6");

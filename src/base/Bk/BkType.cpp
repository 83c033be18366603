/*
 * Gives result codes and IP modes a constant text, and reads, changes and prints a socket address
 * that may be IPv4 or IPv6. The BkAddr accessors look at mFamily first and then touch the matching
 * member of the union, so the family must be set before they mean anything; mSetAddr leaves that
 * filling to bkUtilSetAddrFromHostName. Ports are in host order for callers and in network order
 * inside the union.
 */
#include "base/Bk/BkType.h"

#include <arpa/inet.h>

#include <cstring>

#include "base/Bk/BkNet.h"
#include "base/Util/ULog.h"

const char *bkUtilRtn2Str(BkRtn rtn) {
  switch (rtn) {
    case bkRtn_SUCCESS:
      return "SUCCESS";
    case bkRtn_BADARG:
      return "INVALID ARGUMENT";
    case bkRtn_BADVAL:
      return "INVALID VALUE";
    case bkRtn_RLIMIT:
      return "EXCEED RESOURCE LIMIT";
    case bkRtn_BADSTATE:
      return "INVALID STATE";
    case bkRtn_ESYSTEM:
      return "FAILED SYSTEM CALL";
    case bkRtn_NOAPP:
      return "NO APPLICATION";
    case bkRtn_NOTALLOC:
      return "NOT BE ALLOCATED";
  }
  return "UNKNWON RTN";
}

const char *bkUtilIPvMode2Str(BkIPvMode mode) {
  switch (mode) {
    case bkIPvModeAll:
      return "MODE_ALL";
    case bkIPvModeV6:
      return "MODE_V6";
    case bkIPvModeV4:
      return "MODE_V4";
    default:
      break;
  }
  return "MODE_UNKNOWN";
}

// Shared by mGetAddrStr and mDisplay when the caller gives no buffer.
static char sAddrStrBuf[512];

// Only the address bytes count, not the port. An address of neither family is reported as null.
Boolean BkAddr::mIsNullAddr() const {
  if (mFamily == AF_INET) return mIn4.sin_addr.s_addr == 0 ? uTrue : uFalse;
  if (mFamily == AF_INET6) {
    static const unsigned char zero[16] = {};
    return memcmp(mIn6.sin6_addr.s6_addr, zero, sizeof(zero)) == 0 ? uTrue : uFalse;
  }
  return uTrue;
}

Boolean BkAddr::mIsMulticastAddr() const {
  if (mFamily == AF_INET) {
    const unsigned char *b = reinterpret_cast<const unsigned char *>(&mIn4.sin_addr.s_addr);
    return (b[0] & 0xf0) == 0xe0 ? uTrue : uFalse;
  }
  if (mFamily == AF_INET6) return mIn6.sin6_addr.s6_addr[0] == 0xff ? uTrue : uFalse;
  return uFalse;
}

BkIPvMode BkAddr::mGetIPvMode() const {
  if (mFamily == AF_INET6) return bkIPvModeV6;
  if (mFamily == AF_INET) return bkIPvModeV4;
  return bkIPvModeAll;
}

void *BkAddr::mGetAddrBin() {
  if (mFamily == AF_INET) return &mIn4.sin_addr;
  return &mIn6.sin6_addr;
}

char *BkAddr::mGetAddrStr(char *addrStr, unsigned int addrStrBufSize) const {
  // Text returned from the static buffer lasts until the next call without a buffer, so two such
  // calls in one log statement would show the same text.
  if (addrStr == nullptr) {
    addrStr = sAddrStrBuf;
    addrStrBufSize = sizeof(sAddrStrBuf);
  }
  if (addrStrBufSize == 0) return addrStr;
  addrStr[0] = '\0';
  const char *r = nullptr;
  if (mFamily == AF_INET)
    r = inet_ntop(AF_INET, &mIn4.sin_addr, addrStr, addrStrBufSize);
  else if (mFamily == AF_INET6)
    r = inet_ntop(AF_INET6, &mIn6.sin6_addr, addrStr, addrStrBufSize);
  // inet_ntop fails when the buffer is too short; the caller then gets an empty string, as for an
  // unknown family.
  if (r == nullptr) addrStr[0] = '\0';
  return addrStr;
}

unsigned short BkAddr::mGetPort() const {
  if (mFamily == AF_INET) return ntohs(mIn4.sin_port);
  if (mFamily == AF_INET6) return ntohs(mIn6.sin6_port);
  return 0;
}

// Family and port stay, so the result still works as a wildcard address for bind.
void BkAddr::mSetNullAddr() {
  if (mFamily == AF_INET)
    memset(&mIn4.sin_addr, 0, sizeof(mIn4.sin_addr));
  else if (mFamily == AF_INET6)
    memset(&mIn6.sin6_addr, 0, sizeof(mIn6.sin6_addr));
}

BkRtn BkAddr::mSetAddr(BkIPvMode ipmode, const char *hName, unsigned short port) {
  return bkUtilSetAddrFromHostName(ipmode, hName, this, port);
}

void BkAddr::mSetPort(unsigned short port) {
  if (mFamily == AF_INET)
    mIn4.sin_port = htons(port);
  else if (mFamily == AF_INET6)
    mIn6.sin6_port = htons(port);
}

void BkAddr::mDisplay() const {
  if (mFamily == AF_INET || mFamily == AF_INET6) {
    ULOG(APP, INFO, "mode(%s) addr(%s) port(%d)", mFamily == AF_INET ? "MODE_V4" : "MODE_V6",
         mGetAddrStr(), mGetPort());
  } else {
    ULOG(APP, INFO, "unknown mode(%d)", mFamily);
  }
}

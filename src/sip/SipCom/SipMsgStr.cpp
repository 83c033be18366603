// Text forms of the typed SIP values.
#include "sip/SipCom/SipMsgStr.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr uint32_t kTextLen = 2048;
char sHostText[kTextLen];
char sAddressText[kTextLen];

char sHostTypeUnknown[32];
char sProtocolUnknown[32];

const char *unknown(char *buf, uint32_t value) {
  snprintf(buf, 32, "unknown[%u]", value);
  return buf;
}

// The caller's buffer, or the static one when none is given.
char *target(char *buff, uint32_t buffLen, char *own, uint32_t *len) {
  if (buff == nullptr || buffLen == 0) {
    *len = kTextLen;
    return own;
  }
  *len = buffLen;
  return buff;
}

// A text field of a record, read no further than its array.
int fieldLen(const char *field, size_t size) { return static_cast<int>(strnlen(field, size)); }

}  // namespace

const char *STR_SipHostType(SipHostType type) {
  switch (type) {
    case sipHostType_unspec:
      return "sipHostType_unspec";
    case sipHostType_IPv4:
      return "sipHostType_IPv4";
    case sipHostType_IPv6:
      return "sipHostType_IPv6";
    case sipHostType_Domain:
      return "sipHostType_Domain";
  }
  return unknown(sHostTypeUnknown, static_cast<uint32_t>(type));
}

const char *STR_SipProtocol(SipProtocol protocol) {
  switch (protocol) {
    case sipProtocol_unspec:
      return "sipProtocol_unspec";
    case sipProtocol_udp:
      return "sipProtocol_udp";
    case sipProtocol_tcp:
      return "sipProtocol_tcp";
    case sipProtocol_tls:
      return "sipProtocol_tls";
    case sipProtocol_sctp:
      return "sipProtocol_sctp";
  }
  return unknown(sProtocolUnknown, static_cast<uint32_t>(protocol));
}

const char *STR_SipHost(const SipHost *pHost, char *buff, uint32_t buffLen) {
  uint32_t len = 0;
  char *out = target(buff, buffLen, sHostText, &len);
  if (pHost == nullptr) {
    out[0] = '\0';
    return out;
  }
  snprintf(out, len, "%s[%.*s]", STR_SipHostType(pHost->mType),
           fieldLen(pHost->mValue, sizeof(pHost->mValue)), pHost->mValue);
  return out;
}

const char *STR_SipAddress(const SipAddress *pAddress, char *buff, uint32_t buffLen) {
  uint32_t len = 0;
  char *out = target(buff, buffLen, sAddressText, &len);
  if (pAddress == nullptr) {
    out[0] = '\0';
    return out;
  }
  // The host text goes through the host buffer, as the other record printers do.
  const char *host = STR_SipHost(&pAddress->mHost, nullptr, 0);
  snprintf(out, len, "%s port(%u)", host, static_cast<unsigned>(pAddress->mPort));
  return out;
}

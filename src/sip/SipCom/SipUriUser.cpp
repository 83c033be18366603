#include "sip/SipCom/SipUriUser.h"

#include <cstdio>
#include <cstring>

size_t sipUriUserLen(const char *userInfo, size_t len) {
  if (userInfo == nullptr) return 0;
  const void *colon = memchr(userInfo, ':', len);
  return colon != nullptr ? static_cast<size_t>(static_cast<const char *>(colon) - userInfo) : len;
}

const char *sipUriUserShown(const char *userInfo, size_t len, char *buff, size_t buffLen) {
  if (buff == nullptr || buffLen == 0) return "";
  if (userInfo == nullptr) len = 0;
  const size_t user = sipUriUserLen(userInfo, len);
  snprintf(buff, buffLen, "%.*s%s", static_cast<int>(user), user > 0 ? userInfo : "",
           user < len ? ":***" : "");
  return buff;
}

char *sipUriKeyHexDump(const unsigned char *key, uint32_t len, Boolean dispLen) {
  if (key == nullptr) return genUtilGetHexDump(nullptr, len, dispLen);
  // More than a dump shows (two characters and more a byte, 2,048 in all).
  static unsigned char sCopy[1024];
  size_t n = 0;
  auto put = [&n](const char *p, size_t k) {
    if (k > sizeof(sCopy) - n) k = sizeof(sCopy) - n;
    memcpy(sCopy + n, p, k);
    n += k;
  };
  const char *text = reinterpret_cast<const char *>(key);
  const char *end = text + len;
  // The user info runs from the scheme's colon to the first '@', which a URI holds nowhere before.
  const char *scheme = static_cast<const char *>(memchr(text, ':', len));
  const char *at = static_cast<const char *>(memchr(text, '@', len));
  const char *info = scheme != nullptr ? scheme + 1 : nullptr;
  const size_t user = info != nullptr && at != nullptr && info <= at
                          ? sipUriUserLen(info, static_cast<size_t>(at - info))
                          : 0;
  if (info != nullptr && at != nullptr && info + user < at) {
    put(text, static_cast<size_t>(info + user + 1 - text));
    put("***", 3);
    put(at, static_cast<size_t>(end - at));
  } else {
    put(text, len);
  }
  return genUtilGetHexDump(sCopy, static_cast<uint32_t>(n), dispLen);
}

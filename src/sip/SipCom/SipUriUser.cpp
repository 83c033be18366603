#include "sip/SipCom/SipUriUser.h"

#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <initializer_list>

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

namespace {

// sipUriKeyShown's text and its length (a key may hold any octet).
size_t keyShown(const char *key, size_t len, char *buff, size_t buffLen) {
  size_t n = 0;
  auto put = [&](const char *p, size_t k) {
    if (k > buffLen - 1 - n) k = buffLen - 1 - n;
    memcpy(buff + n, p, k);
    n += k;
  };
  if (key == nullptr) len = 0;
  const char *text = key;
  const char *end = text + len;
  // A URI is [scheme] [user info "@"] host [":" port] [";" params] ["?" headers]; the user info
  // follows a scheme that has one, or begins the key (a cut or odd identity).
  const char *info = text;
  for (const char *scheme : {"sip:", "sips:", "tel:", "im:", "pres:"}) {
    const size_t n = strlen(scheme);
    if (len >= n && strncasecmp(text, scheme, n) == 0) {
      info = text + n;
      break;
    }
  }
  // The headers ("?name=value&...") may carry credentials, escaped or not: from the first '?'
  // on, shown as "?***". A user may hold a '?' ("sip:a?b@h"), and a key that was not decoded a
  // raw '@' in its headers ("sip:h?X=a@b") or a '?' in its password: taking the first '?' for
  // the headers hides more of the rare first, never a header or a password of the others.
  const char *headers =
      len > 0 ? static_cast<const char *>(memchr(info, '?', static_cast<size_t>(end - info)))
              : nullptr;
  if (headers != nullptr) end = headers;
  // Before the headers no '@' but the user info's own is legal: its last one ends the user
  // info, so that any octet between two of them is hidden with the password.
  const char *at = nullptr;
  for (const char *p = info; p < end; p++)
    if (*p == '@') at = p;
  // A '@' past the '?' may end a user info whose password held the '?' ("sip:u:p?w@h"): then
  // what follows a colon is no port.
  const bool atPastHeaders =
      headers != nullptr && memchr(headers, '@', static_cast<size_t>(text + len - headers));
  const char *infoEnd = at != nullptr ? at : end;
  const char *from = info;
  // An IPv6 reference's colons are no password's; brackets that hold other octets are no host.
  bool v6 = false;
  if (at == nullptr && from < end && *from == '[') {
    const char *close =
        static_cast<const char *>(memchr(from, ']', static_cast<size_t>(end - from)));
    v6 = close != nullptr && close > from + 1;
    for (const char *p = from + 1; v6 && p < close; p++)
      v6 = isxdigit(static_cast<unsigned char>(*p)) || *p == ':' || *p == '.';
    if (v6) from = close;
  }
  const char *colon =
      len > 0 ? static_cast<const char *>(memchr(from, ':', static_cast<size_t>(infoEnd - from)))
              : nullptr;
  bool port = false;
  if (colon != nullptr && at == nullptr) {
    // No at sign: a host and its port ("sip:127.0.0.1:5060;transport=udp") when a dotted or
    // IPv6 host stands before digits a port holds; else what follows may be a password.
    const bool host = v6 || memchr(info, '.', static_cast<size_t>(colon - info));
    const char *d = colon + 1;
    unsigned v = 0;
    while (d < end && *d >= '0' && *d <= '9' && d - colon <= 5) v = v * 10 + (*d++ - '0');
    port = host && !atPastHeaders && d > colon + 1 && v <= 65535 &&
           (d == end || *d == ';' || *d == '/' || *d == '>');
  }
  if (colon != nullptr && !port) {
    put(text, static_cast<size_t>(colon + 1 - text));
    put("***", 3);
    if (at != nullptr) put(at, static_cast<size_t>(end - at));
  } else if (len > 0) {
    put(text, static_cast<size_t>(end - text));
  }
  if (headers != nullptr) put("?***", 4);
  buff[n] = '\0';
  return n;
}

}  // namespace

const char *sipUriKeyShown(const char *key, size_t len, char *buff, size_t buffLen) {
  if (buff == nullptr || buffLen == 0) return "";
  // A line's text: a control octet (a line end, a NUL) as '.', as the log shows one.
  const size_t n = keyShown(key, len, buff, buffLen);
  for (size_t i = 0; i < n; i++)
    if (static_cast<unsigned char>(buff[i]) < 0x20 || buff[i] == 0x7f) buff[i] = '.';
  return buff;
}

char *sipUriKeyHexDump(const unsigned char *key, uint32_t len, Boolean dispLen) {
  if (key == nullptr) return genUtilGetHexDump(nullptr, len, dispLen);
  // More than a dump shows (two characters and more a byte, 2,048 in all).
  static char sCopy[1025];
  const size_t n = keyShown(reinterpret_cast<const char *>(key), len, sCopy, sizeof(sCopy));
  return genUtilGetHexDump(reinterpret_cast<const unsigned char *>(sCopy), static_cast<uint32_t>(n),
                           dispLen);
}

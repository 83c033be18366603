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

// A key taken apart: [scheme] [user info "@"] host [":" port] [";" params] ["?" headers].
struct KeyParts {
  const char *text;
  const char *end;      // where the headers begin, or the key's end
  const char *info;     // the user info, after a scheme that has one, or the key's start
  const char *headers;  // the first '?', or nullptr
  const char *at;       // the user info's end: the last '@' before the headers, or nullptr
  const char *colon;    // the user info's (or host's) colon, or nullptr
};

const char *find(const char *from, const char *to, char c) {
  return static_cast<const char *>(memchr(from, c, static_cast<size_t>(to - from)));
}

// The user info follows a scheme that has one, or begins the key (a cut or odd identity).
const char *userInfoOf(const char *text, size_t len) {
  for (const char *scheme : {"sip:", "sips:", "tel:", "im:", "pres:"}) {
    const size_t n = strlen(scheme);
    if (len >= n && strncasecmp(text, scheme, n) == 0) return text + n;
  }
  return text;
}

// Before the headers no '@' but the user info's own is legal: its last one ends the user info,
// so that any octet between two of them is hidden with the password.
const char *lastAt(const char *from, const char *end) {
  const char *at = nullptr;
  for (const char *p = from; p < end; p++)
    if (*p == '@') at = p;
  return at;
}

// The ']' of an IPv6 reference at from ("[::1]"), whose colons are no password's, or nullptr:
// brackets that hold other octets are no host.
const char *v6End(const char *from, const char *end) {
  if (from >= end || *from != '[') return nullptr;
  const char *close = find(from, end, ']');
  if (close == nullptr || close == from + 1) return nullptr;
  for (const char *p = from + 1; p < close; p++)
    if (!isxdigit(static_cast<unsigned char>(*p)) && *p != ':' && *p != '.') return nullptr;
  return close;
}

// Whether digits a port holds follow the colon up to the host's end.
bool portDigits(const char *colon, const char *end) {
  const char *d = colon + 1;
  unsigned v = 0;
  while (d < end && *d >= '0' && *d <= '9' && d - colon <= 5) v = v * 10 + (*d++ - '0');
  return d > colon + 1 && v <= 65535 && (d == end || *d == ';' || *d == '/' || *d == '>');
}

KeyParts partsOf(const char *text, size_t len) {
  KeyParts k{text, text + len, userInfoOf(text, len), nullptr, nullptr, nullptr};
  // The headers ("?name=value&...") may carry credentials, escaped or not: from the first '?'
  // on, shown as "?***". A user may hold a '?' ("sip:a?b@h"), and a key that was not decoded a
  // raw '@' in its headers ("sip:h?X=a@b") or a '?' in its password: taking the first '?' for
  // the headers hides more of the rare first, never a header or a password of the others.
  k.headers = find(k.info, k.end, '?');
  if (k.headers != nullptr) k.end = k.headers;
  k.at = lastAt(k.info, k.end);
  const char *v6 = k.at == nullptr ? v6End(k.info, k.end) : nullptr;
  const char *from = v6 != nullptr ? v6 : k.info;
  k.colon = find(from, k.at != nullptr ? k.at : k.end, ':');
  if (k.colon == nullptr || k.at != nullptr) return k;
  // No at sign: a host and its port ("sip:127.0.0.1:5060;transport=udp") when a dotted or IPv6
  // host stands before digits a port holds; else what follows may be a password. A '@' past
  // the '?' may end a user info whose password held the '?' ("sip:u:p?w@h"): then what follows
  // a colon is no port.
  const bool host = v6 != nullptr || find(k.info, k.colon, '.') != nullptr;
  const bool atPastHeaders = k.headers != nullptr && find(k.headers, text + len, '@') != nullptr;
  if (host && !atPastHeaders && portDigits(k.colon, k.end)) k.colon = nullptr;
  return k;
}

// sipUriKeyShown's text and its length (a key may hold any octet).
size_t keyShown(const char *key, size_t len, char *buff, size_t buffLen) {
  size_t n = 0;
  auto put = [&](const char *p, size_t k) {
    if (k > buffLen - 1 - n) k = buffLen - 1 - n;
    memcpy(buff + n, p, k);
    n += k;
  };
  if (key != nullptr && len > 0) {
    const KeyParts k = partsOf(key, len);
    if (k.colon != nullptr) {
      put(key, static_cast<size_t>(k.colon + 1 - key));
      put("***", 3);
      if (k.at != nullptr) put(k.at, static_cast<size_t>(k.end - k.at));
    } else {
      put(key, static_cast<size_t>(k.end - key));
    }
    if (k.headers != nullptr) put("?***", 4);
  }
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

// The user info of a URI (RFC 3261 19.1.1: user, then ":" and a password where one was
// written; a user holds no colon) taken apart, for whatever reads the user alone or shows a
// user info: a password is no part of a number, a route's context or a lookup, and a line
// shows it as "***".
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/Gen/GenUtil.h"

// The octets of the user at the head of a user info of len octets: those before the
// password's colon, or all of them.
size_t sipUriUserLen(const char *userInfo, size_t len);

// The user info as a line shows it: the user, and ":***" for a password ("user1:***"). Into
// buff (buffLen bytes, cut to them and terminated), which is returned.
const char *sipUriUserShown(const char *userInfo, size_t len, char *buff, size_t buffLen);
constexpr size_t kSipUriUserShownLen = 136;  // a user of the 128 octets a SipUri holds, ":***"

// A key made from a URI's text, scheme first ("sip:user1:pw@home.test"), as a line shows it:
// its password as "***" ("sip:user1:***@home.test") and its headers, from the first '?' on, as
// "?***". A key with no at sign or no scheme shows nothing after its first colon, but a dotted
// or IPv6 host's port; a control octet shows as '.'. Any text is read so, decoded or not. Into
// buff (buffLen bytes, cut to them and terminated), which is returned.
const char *sipUriKeyShown(const char *key, size_t len, char *buff, size_t buffLen);
constexpr size_t kSipUriKeyShownLen = 136;  // a registrar's key (127 octets), "***" for a password

// The hex dump (genUtilGetHexDump's form and buffer) of such a key as sipUriKeyShown shows it:
// what the tables keyed by identities and AORs print of a key they do not hold.
char *sipUriKeyHexDump(const unsigned char *key, uint32_t len, Boolean dispLen);

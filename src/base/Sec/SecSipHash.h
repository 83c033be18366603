// SipHash-2-4: a keyed 64-bit hash of short inputs. Without the key an outsider cannot choose
// inputs that fall together, so a table keyed by it holds up against chosen keys.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t kSecSipHashKeyLen = 16;

// The hash of len octets at data under the 16-octet key (its two halves read little-endian).
uint64_t secSipHash24(const unsigned char key[kSecSipHashKeyLen], const void *data, size_t len);

// len octets of the system's random source into out; false when it gives fewer (the caller
// then makes do and says so).
bool secRandomBytes(void *out, size_t len);

// The secret key of a table whose keys outsiders choose: from the system's random source, else
// from the clocks, which an outsider can only guess within their resolution. false when the
// clocks were used (the caller says so in its own log).
bool secTableKey(unsigned char key[kSecSipHashKeyLen]);

// The hash of a table's key under its secret; never 0, which a table keeps for an empty slot.
uint64_t secTableHash(const unsigned char key[kSecSipHashKeyLen], const void *data, size_t len);

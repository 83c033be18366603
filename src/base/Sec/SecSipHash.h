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

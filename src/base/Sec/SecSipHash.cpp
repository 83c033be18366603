/*
 * Hashes octets under a 16-octet key and makes such keys. secTableHash runs on secSipHash24, which
 * loads key and message as little-endian words, so a hash does not depend on the host's byte
 * order. secTableKey fills a key through secRandomBytes and turns to the clocks when that fails.
 * Nothing is kept between calls; the caller holds the key and must pass the same one for hashes it
 * wants to compare.
 */
#include "base/Sec/SecSipHash.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <ctime>

namespace {

// b must lie in 1..63, since a shift by 64 is undefined.
uint64_t rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

uint64_t le64(const unsigned char *p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; i--) v = (v << 8) | p[i];
  return v;
}

struct State {
  uint64_t v0, v1, v2, v3;
  void rounds(int n) {
    for (int i = 0; i < n; i++) {
      v0 += v1;
      v1 = rotl(v1, 13);
      v1 ^= v0;
      v0 = rotl(v0, 32);
      v2 += v3;
      v3 = rotl(v3, 16);
      v3 ^= v2;
      v0 += v3;
      v3 = rotl(v3, 21);
      v3 ^= v0;
      v2 += v1;
      v1 = rotl(v1, 17);
      v1 ^= v2;
      v2 = rotl(v2, 32);
    }
  }
  void absorb(uint64_t m) {
    v3 ^= m;
    rounds(2);
    v0 ^= m;
  }
};

}  // namespace

uint64_t secSipHash24(const unsigned char key[kSecSipHashKeyLen], const void *data, size_t len) {
  const uint64_t k0 = le64(key), k1 = le64(key + 8);
  State s{k0 ^ 0x736f6d6570736575ull, k1 ^ 0x646f72616e646f6dull, k0 ^ 0x6c7967656e657261ull,
          k1 ^ 0x7465646279746573ull};
  const unsigned char *p = static_cast<const unsigned char *>(data);
  const size_t whole = len - len % 8;
  for (size_t i = 0; i < whole; i += 8) s.absorb(le64(p + i));
  // The last word: the octets left, little-endian, under the length's low octet.
  uint64_t last = static_cast<uint64_t>(len & 0xff) << 56;
  // With len 11, whole is 8: octets 8 to 10 fill bits 0 to 23 and the length 11 sits in bits 56 to
  // 63.
  for (size_t i = whole; i < len; i++) last |= static_cast<uint64_t>(p[i]) << (8 * (i - whole));
  s.absorb(last);
  s.v2 ^= 0xff;
  s.rounds(4);
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

bool secRandomBytes(void *out, size_t len) {
  unsigned char *p = static_cast<unsigned char *>(out);
  size_t got = 0;
  while (got < len) {
    const ssize_t n = getrandom(p + got, len - got, 0);
    // A signal can interrupt the call before it delivers anything, so it is repeated; a short
    // count just moves got on.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

bool secTableKey(unsigned char key[kSecSipHashKeyLen]) {
  if (secRandomBytes(key, kSecSipHashKeyLen)) return true;
  timespec mono{0, 0}, real{0, 0};
  clock_gettime(CLOCK_MONOTONIC, &mono);
  clock_gettime(CLOCK_REALTIME, &real);
  const int64_t parts[2] = {static_cast<int64_t>(mono.tv_sec) * 1000000000 + mono.tv_nsec,
                            static_cast<int64_t>(real.tv_sec) * 1000000000 + real.tv_nsec};
  static_assert(sizeof(parts) == kSecSipHashKeyLen, "two clocks fill the key");
  memcpy(key, parts, kSecSipHashKeyLen);
  return false;
}

uint64_t secTableHash(const unsigned char key[kSecSipHashKeyLen], const void *data, size_t len) {
  const uint64_t h = secSipHash24(key, data, len);
  return h != 0 ? h : 1;
}

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "base/Sec/SecSipHash.h"

namespace {

// The reference implementation's table of SipHash-2-4 answers: key 00 01 .. 0f, the message of
// n octets 00 01 .. (n-1), for n = 0 .. 17 (every length of the last word, one to three words);
// n = 15 is the paper's worked example (a129ca6149be45e5).
const uint64_t kVectors[] = {
    0x726fdb47dd0e0e31ull, 0x74f839c593dc67fdull, 0x0d6c8009d9a94f5aull, 0x85676696d7fb7e2dull,
    0xcf2794e0277187b7ull, 0x18765564cd99a68dull, 0xcbc9466e58fee3ceull, 0xab0200f58b01d137ull,
    0x93f5f5799a932462ull, 0x9e0082df0ba9e4b0ull, 0x7a5dbbc594ddb9f3ull, 0xf4b32f46226bada7ull,
    0x751e8fbc860ee5fbull, 0x14ea5627c0843d90ull, 0xf723ca908e7af2eeull, 0xa129ca6149be45e5ull,
    0x3f2acc7f57c29bdbull, 0x699ae9f52cbe4794ull,
};

TEST(SecSipHash, ReferenceVectors) {
  unsigned char key[kSecSipHashKeyLen];
  for (unsigned i = 0; i < sizeof(key); i++) key[i] = static_cast<unsigned char>(i);
  unsigned char msg[18];
  for (unsigned i = 0; i < sizeof(msg); i++) msg[i] = static_cast<unsigned char>(i);
  for (size_t n = 0; n < sizeof(kVectors) / sizeof(kVectors[0]); n++)
    EXPECT_EQ(secSipHash24(key, msg, n), kVectors[n]) << n << " octets";
}

// The key is the whole point: one octet of it changes the answer.
TEST(SecSipHash, AnotherKeyAnotherHash) {
  unsigned char key[kSecSipHashKeyLen] = {};
  const char msg[] = "z9hG4bK-branch";
  const uint64_t h = secSipHash24(key, msg, sizeof(msg) - 1);
  for (unsigned i = 0; i < sizeof(key); i++) {
    key[i] = 1;
    EXPECT_NE(secSipHash24(key, msg, sizeof(msg) - 1), h) << i;
    key[i] = 0;
  }
}

TEST(SecSipHash, RandomBytesFillTheBuffer) {
  unsigned char a[kSecSipHashKeyLen] = {}, b[kSecSipHashKeyLen] = {};
  ASSERT_TRUE(secRandomBytes(a, sizeof(a)));
  ASSERT_TRUE(secRandomBytes(b, sizeof(b)));
  // Two draws of 128 bits are never equal but by a fault.
  EXPECT_NE(memcmp(a, b, sizeof(a)), 0);
}

}  // namespace

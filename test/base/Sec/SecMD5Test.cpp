/*
 * Hashes each message along two paths, in one call and through init, update and final in pieces,
 * and expects the same digest from both. The RFC 1321 suite fixes the right values; longer inputs
 * are then checked by agreement between the paths. Two more tests cover an empty update and the
 * buffer used when the caller gives none.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "SecTestUtil.h"
#include "base/Sec/SecMD5.h"

using sectest::toHex;

namespace {

struct Md5Vector {
  const char *msg;
  const char *digest;
};

// RFC 1321, appendix A.5.
const Md5Vector kRfc1321[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
     "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890"
     "123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

std::string oneShot(const std::string &m) {
  unsigned char md[16];
  secMD5(reinterpret_cast<const unsigned char *>(m.data()), m.size(), md);
  return toHex(md, 16);
}

// piece must not be 0, or the offset would never advance. An empty message skips the loop, so the
// final step sees a context fresh from init.
std::string pieces(const std::string &m, size_t piece) {
  MD5_CTX c;
  secMD5Init(&c);
  for (size_t off = 0; off < m.size(); off += piece) {
    // The last piece may be shorter: 26 letters in pieces of 3 end with one of 2.
    size_t n = std::min(piece, m.size() - off);
    secMD5Update(&c, m.data() + off, n);
  }
  unsigned char md[16];
  secMD5Final(md, &c);
  EXPECT_EQ(c.num, 0);
  return toHex(md, 16);
}

}  // namespace

TEST(SecMD5, Rfc1321SuiteOneShotAndInPieces) {
  for (const auto &v : kRfc1321) {
    EXPECT_EQ(oneShot(v.msg), v.digest) << v.msg;
    for (size_t piece : {1, 3, 55, 56, 63, 64, 65}) {
      EXPECT_EQ(pieces(v.msg, piece), v.digest) << v.msg << " in pieces of " << piece;
    }
  }
}

// The length field needs a second block once 56 or more bytes are pending; a long message
// fed in uneven pieces across many blocks must still agree with one update.
TEST(SecMD5, PaddingBoundariesAndLongInputAgreeWithOneUpdate) {
  std::string m;
  // The byte pattern repeats after 256 bytes, so neighbouring 64-byte blocks differ and a skipped
  // or doubled block shows.
  for (int i = 0; i < 1000; ++i) m += static_cast<char>(i * 7 + 1);
  // Padding takes at least 9 bytes, one marker and eight for the length. So 55 bytes still fit one
  // block and 56 need two; 119 fit two and 120 need three.
  for (size_t len : {55, 56, 57, 63, 64, 65, 119, 120, 1000}) {
    std::string part = m.substr(0, len);
    std::string whole = oneShot(part);
    for (size_t piece : {1, 3, 7, 55, 56, 63, 64, 65, 100}) {
      EXPECT_EQ(pieces(part, piece), whole) << len << "/" << piece;
    }
  }
}

TEST(SecMD5, ZeroLengthUpdateChangesNothing) {
  MD5_CTX a, b;
  secMD5Init(&a);
  secMD5Init(&b);
  secMD5Update(&a, "abc", 3);
  secMD5Update(&b, "abc", 3);
  secMD5Update(&b, nullptr, 0);
  // Compares the structures whole, so it also relies on secMD5Init giving both the same start
  // bytes.
  EXPECT_EQ(memcmp(&a, &b, sizeof(a)), 0);
}

TEST(SecMD5, NullOutputUsesModuleBufferOverwrittenByNextCall) {
  unsigned char *first = secMD5(reinterpret_cast<const unsigned char *>("a"), 1, nullptr);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(toHex(first, 16), "0cc175b9c0f1b6a831c399e269772661");
  unsigned char *second = secMD5(reinterpret_cast<const unsigned char *>("abc"), 3, nullptr);
  // Same address, so the digest of the first call is gone; keep a copy or pass a buffer to hold on
  // to it.
  EXPECT_EQ(second, first);
  EXPECT_EQ(toHex(first, 16), "900150983cd24fb0d6963f7d28e17f72");
  unsigned char own[16];
  EXPECT_EQ(secMD5(reinterpret_cast<const unsigned char *>(""), 0, own), own);
}

/*
 * Holds single and triple DES to published answers on two levels: the block functions, which
 * change two 32-bit words in place, and the buffer functions, which chain blocks in CBC mode. Keys
 * and data are written as hex text, and keyOf turns a key into the schedule that either level
 * takes. The IV is both input and output: an updating mode leaves the last cipher block in it, so
 * a test that wants the first chain value again has to set it anew. The last two tests cover the
 * key checks and the arguments that are refused with a null result and a log line.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "SecTestUtil.h"
#include "base/Sec/SecDES.h"

using sectest::fromHex;
using sectest::LogCapture;
using sectest::toHex;

namespace {

// One known answer, each field 16 hex digits for 8 bytes. The digits are lower case because
// results are compared as text with what toHex returns.
struct Kat {
  const char *key, *plain, *cipher;
};

// The well-known worked example of the algorithm, the FIPS 81 ECB example ("Now is the time
// for all "), and rows of the SP 800-17 variable-plaintext, variable-key, permutation and
// substitution tables.
const Kat kKats[] = {
    {"133457799bbcdff1", "0123456789abcdef", "85e813540f0ab405"},
    {"0123456789abcdef", "4e6f772069732074", "3fa40e8a984d4815"},
    {"0123456789abcdef", "68652074696d6520", "6a271787ab8883f9"},
    {"0123456789abcdef", "666f7220616c6c20", "893d51ec4b563b53"},
    {"0101010101010101", "8000000000000000", "95f8a5e5dd31d900"},
    {"0101010101010101", "4000000000000000", "dd7f121ca5015619"},
    {"0101010101010101", "2000000000000000", "2e8653104f3834ea"},
    {"0101010101010101", "1000000000000000", "4bd388ff6cd81d4f"},
    {"0101010101010101", "0800000000000000", "20b9e767b2fb1456"},
    {"0101010101010101", "0400000000000000", "55579380d77138ef"},
    {"0101010101010101", "0200000000000000", "6cc5defaaf04512f"},
    {"0101010101010101", "0100000000000000", "0d9f279ba5d87260"},
    {"0101010101010101", "0000000000000001", "166b40b44aba4bd6"},
    {"8001010101010101", "0000000000000000", "95a8d72813daa94d"},
    {"4001010101010101", "0000000000000000", "0eec1487dd8c26d5"},
    {"2001010101010101", "0000000000000000", "7ad16ffb79c45926"},
    {"1001010101010101", "0000000000000000", "d3746294ca6a6cf3"},
    {"0801010101010101", "0000000000000000", "809f5f873c1fd761"},
    {"1046913489980131", "0000000000000000", "88d55e54f54c97b4"},
    {"1007103489988020", "0000000000000000", "0c0cc00c83ea48fd"},
    {"7ca110454a1a6e57", "01a1d6d039776742", "690f5b0d9a26939b"},
    {"0131d9619dc1376e", "5cd54ca83def57da", "7a389d10354bd271"},
    {"07a1133e4a0b2686", "0248d43806f67172", "868ebb51cab4599a"},
    {"3849674c2602319e", "51454b582ddf440a", "7178876e01f19b2a"},
    {"04b915ba43feb5b6", "42fd443059577fa2", "af37fb421f8c4095"},
    {"0113b970fd34f2ce", "059b5e0851cf143a", "86a560f10ec6d85b"},
    {"0170f175468fb5e6", "0756d8e0774761d2", "0cd3da020021dc09"},
    {"43297fad38e373fe", "762514b829bf486a", "ea676b2cb7db2b7a"},
    {"07a7137045da2a16", "3bdd119049372802", "dfd64a815caf1a0f"},
    {"04689104c2fd3b2f", "26955f6835af609a", "5c513c9c4886c088"},
    {"37d06bb516cb7546", "164d5e404f275232", "0a2aeeae3ff4ab77"},
    {"1f08260d1ac2465e", "6b056e18759f5cca", "ef1bf03e5dfa575a"},
    {"584023641aba6176", "004bd6ef09176062", "88bf0db6d70dee56"},
    {"025816164629b007", "480d39006ee762f2", "a1f9915541020b56"},
    {"49793ebc79b3258f", "437540c8698f3cfa", "6fbf1cafcffd0556"},
    {"4fb05e1515ab73a7", "072d43a077075292", "2f22e49bab7ca1ac"},
    {"49e95d6d4ca229bf", "02fe55778117f12a", "5a6b612cc26cce4a"},
    {"018310dc409b26d6", "1d9d5c5018f728c2", "5f4c038ed12b2e41"},
    {"1c587f1c13924fef", "305532286d6f295a", "63fac0d034d9f793"},
};

// FIPS 81 appendix C, CBC.
const char kSecDESTestCbcKey[] = "0123456789abcdef";
const char kSecDESTestCbcIv[] = "1234567890abcdef";
// 24 bytes, three whole blocks, so no fill is involved when all of it is encrypted.
const char kSecDESTestCbcPlain[] = "4e6f77206973207468652074696d6520666f7220616c6c20";
// The last 8 bytes, 683788499a7c05f6, are also the chain value that an updating mode leaves in the
// IV.
const char kSecDESTestCbcCipher[] = "e5c7cdde872bf27c43e934008c389c0f683788499a7c05f6";

// Makes a schedule with the key checks off, because the table holds 0101010101010101, which
// KeyChecks shows to be refused as weak. EXPECT is used since ASSERT returns without a value and
// would not compile in a function that returns one; after a failure the test therefore goes on.
DesKS keyOf(const char *hex) {
  DesKS ks;
  EXPECT_EQ(secDESetKey(fromHex(hex).data(), &ks, uFalse), 0);
  return ks;
}

// Copies 8 bytes, so hex needs at least 16 digits. The temporary from fromHex lives until the end
// of the full expression, long enough for the copy.
void secDESTestSetIv(DesBlock &iv, const char *hex) { memcpy(iv, fromHex(hex).data(), 8); }

// Block words as the block operations take them: bytes 0-3 and 4-7, little-endian.
void toWords(const std::vector<uint8_t> &b, uint32_t *w) {
  // Copies 8 bytes whatever the size of b, so callers must pass at least that many. Bytes 01 23 45
  // 67 become the word 0x67452301.
  memcpy(w, b.data(), 8);  // the test hosts are little-endian; checked below
}

}  // namespace

// Takes each row along three paths: block encryption, block decryption of that result, and a CBC
// call of one block.
TEST(SecDES, KnownAnswersThroughBlockAndCbc) {
  const uint16_t probe = 1;
  // Fatal, because each word comparison below rests on this byte order.
  ASSERT_EQ(*reinterpret_cast<const uint8_t *>(&probe), 1) << "word layout assumes little-endian";
  for (const auto &k : kKats) {
    SCOPED_TRACE(std::string(k.key) + " " + k.plain);
    DesKS ks = keyOf(k.key);
    auto plain = fromHex(k.plain);
    uint32_t w[2];
    toWords(plain, w);
    secDESBlock1(w, ks, 1);
    EXPECT_EQ(toHex(reinterpret_cast<uint8_t *>(w), 8), k.cipher);
    // The words still hold the cipher block, so decrypting them in place must lead back to the
    // plain text.
    secDESBlock1(w, ks, 0);
    EXPECT_EQ(toHex(reinterpret_cast<uint8_t *>(w), 8), k.plain);

    // One block of CBC with a zero IV is the block cipher itself.
    DesBlock iv = {};
    unsigned char out[8];
    ASSERT_EQ(secDES(plain.data(), 8, ks, 1, &iv, out, DES_CBC), out);
    EXPECT_EQ(toHex(out, 8), k.cipher);
    // DES_CBC writes the cipher block back to iv, which is why iv is declared inside the loop:
    // each row needs a fresh one.
    EXPECT_EQ(toHex(iv, 8), k.cipher);
  }
}

TEST(SecDES, Fips81CbcBothWays) {
  DesKS ks = keyOf(kSecDESTestCbcKey);
  auto plain = fromHex(kSecDESTestCbcPlain), cipher = fromHex(kSecDESTestCbcCipher);
  DesBlock iv;
  secDESTestSetIv(iv, kSecDESTestCbcIv);
  // With a null output pointer secDES returns a buffer it allocated, which the caller has to
  // release with free.
  unsigned char *out = secDES(plain.data(), 24, ks, 1, &iv, nullptr, DES_CBC);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(toHex(out, 24), kSecDESTestCbcCipher);
  EXPECT_EQ(toHex(iv, 8), "683788499a7c05f6");
  free(out);

  // Decryption in two calls carries the chain through the IV; in place with the IV left.
  secDESTestSetIv(iv, kSecDESTestCbcIv);
  unsigned char back[24];
  // This call has to leave the cipher block e5c7cdde872bf27c in iv for the next one. Without that,
  // bytes 8 to 15 of back would be wrong, while 16 to 23 would still be right, since a CBC block
  // depends on just the cipher block before it.
  ASSERT_NE(secDES(cipher.data(), 8, ks, 0, &iv, back, DES_CBC), nullptr);
  ASSERT_NE(secDES(cipher.data() + 8, 16, ks, 0, &iv, back + 8, DES_CBC), nullptr);
  EXPECT_EQ(toHex(back, 24), kSecDESTestCbcPlain);
  std::vector<uint8_t> buf = cipher;
  secDESTestSetIv(iv, kSecDESTestCbcIv);
  // In place, each cipher block must be kept before its plain text overwrites it, because the
  // following block is XORed with it.
  ASSERT_EQ(secDES(buf.data(), 24, ks, 0, &iv, buf.data(), DES_CBC_NOT_UPDATE_IV), buf.data());
  EXPECT_EQ(toHex(buf), kSecDESTestCbcPlain);
  EXPECT_EQ(toHex(iv, 8), kSecDESTestCbcIv);
}

TEST(SecDES, PartialLastBlockAndEmptyInput) {
  DesKS ks = keyOf(kSecDESTestCbcKey);
  auto plain = fromHex(kSecDESTestCbcPlain);
  DesBlock iv;
  secDESTestSetIv(iv, kSecDESTestCbcIv);
  // 12 bytes are filled up to two blocks, so the allocated result holds 16 bytes. The mode keeps
  // iv at its start value, which lets the padded call below use it without setting it again.
  unsigned char *out = secDES(plain.data(), 12, ks, 1, &iv, nullptr, DES_CBC_NOT_UPDATE_IV);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(toHex(out, 8), "e5c7cdde872bf27c");
  // Second block: 4 input bytes and 4 zeros, chained on the first cipher block.
  std::vector<uint8_t> padded(plain.begin(), plain.begin() + 12);
  padded.resize(16, 0);
  unsigned char expect[16];
  ASSERT_NE(secDES(padded.data(), 16, ks, 1, &iv, expect, DES_CBC_NOT_UPDATE_IV), nullptr);
  // The second block differs if the fill is not zeros or the chain is broken.
  EXPECT_EQ(toHex(out, 16), toHex(expect, 16));
  free(out);

  // The nines are a marker. A length of 0 succeeds and returns the given buffer, but writes no
  // block and leaves the IV alone even in an updating mode.
  unsigned char given[8] = {9, 9, 9, 9, 9, 9, 9, 9};
  ASSERT_EQ(secDES(plain.data(), 0, ks, 1, &iv, given, DES_CBC), given);
  EXPECT_EQ(given[0], 9);
  EXPECT_EQ(toHex(iv, 8), kSecDESTestCbcIv);
}

// Triple DES encrypts, decrypts and encrypts. With one schedule in all three places the middle
// step undoes the first, so a single encryption remains and the single DES answers apply.
TEST(SecDES, TripleWithEqualKeysIsSingleDes) {
  DesKS ks = keyOf(kSecDESTestCbcKey);
  auto plain = fromHex(kSecDESTestCbcPlain);
  DesBlock iv;
  secDESTestSetIv(iv, kSecDESTestCbcIv);
  unsigned char out[24];
  ASSERT_EQ(sec3DES(plain.data(), 24, ks, ks, ks, 1, &iv, out, DES_EDE_CBC), out);
  EXPECT_EQ(toHex(out, 24), kSecDESTestCbcCipher);
  EXPECT_EQ(toHex(iv, 8), "683788499a7c05f6");

  for (const auto &k : kKats) {
    DesKS one = keyOf(k.key);
    uint32_t w[2];
    // Only the words outlive this line; the decoded bytes are a temporary.
    toWords(fromHex(k.plain), w);
    secDESBlock3(w, one, one, one, 1);
    EXPECT_EQ(toHex(reinterpret_cast<uint8_t *>(w), 8), k.cipher);
  }
}

// No published answer is used here. The result must differ from single DES, its first block must
// match three single steps, and decryption must restore the input.
TEST(SecDES, TripleWithThreeKeysRoundTripsAndDiffersFromSingle) {
  DesKS k1 = keyOf("0123456789abcdef"), k2 = keyOf("23456789abcdef01"),
        k3 = keyOf("456789abcdef0123");
  auto plain = fromHex(kSecDESTestCbcPlain);
  DesBlock iv;
  secDESTestSetIv(iv, kSecDESTestCbcIv);
  unsigned char c[24], p[24];
  ASSERT_NE(sec3DES(plain.data(), 24, k1, k2, k3, 1, &iv, c, DES_EDE_CBC_NOT_UPDATE_IV), nullptr);
  // k1 is the key of the FIPS 81 example, so code that used k1 in all three places would produce
  // exactly that cipher text.
  EXPECT_NE(toHex(c, 24), kSecDESTestCbcCipher);
  // The chain of one block by hand: E(k3) of D(k2) of E(k1) of (P XOR IV).
  uint32_t w[2];
  std::vector<uint8_t> first(plain.begin(), plain.begin() + 8);
  // Relies on iv being unchanged by the call above, which ran in a mode that does not update it.
  for (int i = 0; i < 8; ++i) first[i] ^= iv[i];
  toWords(first, w);
  secDESBlock1(w, k1, 1);
  secDESBlock1(w, k2, 0);
  secDESBlock1(w, k3, 1);
  EXPECT_EQ(toHex(reinterpret_cast<uint8_t *>(w), 8), toHex(c, 8));
  // The schedules go in the same order as for encryption; the function itself has to apply them
  // backwards, D(k3), E(k2), D(k1).
  ASSERT_NE(sec3DES(c, 24, k1, k2, k3, 0, &iv, p, DES_EDE_CBC_NOT_UPDATE_IV), nullptr);
  EXPECT_EQ(toHex(p, 24), kSecDESTestCbcPlain);
}

TEST(SecDES, KeyChecks) {
  DesKS ks;
  DesKS before;
  // A recognizable pattern, so that a refused key can be shown to leave the schedule untouched.
  memset(&before, 0x5C, sizeof(before));
  // Every weak and semi-weak key as listed, refused only when the checks are asked for.
  const char *weak[] = {
      "0101010101010101", "fefefefefefefefe", "e0e0e0e0f1f1f1f1", "1f1f1f1f0e0e0e0e",
      "011f011f010e010e", "1f011f010e010e01", "01e001e001f101f1", "e001e001f101f101",
      "01fe01fe01fe01fe", "fe01fe01fe01fe01", "1fe01fe00ef10ef1", "e01fe01ff10ef10e",
      "1ffe1ffe0efe0efe", "fe1ffe1ffe0efe0e", "e0fee0fef1fef1fe", "fee0fee0fef1fef1"};
  for (const char *w : weak) {
    auto key = fromHex(w);
    // Refilled in each round, because the last call of the round has the checks off and writes a
    // real schedule.
    ks = before;
    EXPECT_EQ(secDESIsWeakKey(reinterpret_cast<const DesBlock *>(key.data())), uTrue) << w;
    // -2 stands for a weak key and -1, further down, for wrong parity; 0 is success.
    EXPECT_EQ(secDESetKey(key.data(), &ks, uTrue), -2) << w;
    EXPECT_EQ(memcmp(&ks, &before, sizeof(ks)), 0) << w;
    EXPECT_EQ(secDESetKey(key.data(), &ks, uFalse), 0) << w;
  }
  // A weak key with other parity bits is not in the table.
  auto notListed = fromHex("0000000000000000");
  EXPECT_EQ(secDESIsWeakKey(reinterpret_cast<const DesBlock *>(notListed.data())), uFalse);

  DesBlock key;
  memcpy(key, fromHex("0123456789abcdef").data(), 8);
  EXPECT_EQ(secDESCheckParity(&key), uTrue);
  // Byte 3 goes from 0x67, with five one bits, to 0x66, with four.
  key[3] ^= 0x01;  // even parity in one byte
  EXPECT_EQ(secDESCheckParity(&key), uFalse);
  EXPECT_EQ(secDESetKey(key, &ks, uTrue), -1);
  EXPECT_EQ(secDESetKey(key, &ks, uFalse), 0);
  // Kept for the comparison with the schedule of the same key once its parity is corrected.
  DesKS evenParity = ks;
  secDESetParity(&key);
  EXPECT_EQ(toHex(key, 8), "0123456789abcdef");
  EXPECT_EQ(secDESetKey(key, &ks, uTrue), 0);
  // Parity bits play no part in the schedule.
  EXPECT_EQ(memcmp(&ks, &evenParity, sizeof(ks)), 0);

  // Each of these bytes has an even number of one bits, so each gets its lowest bit set: 0x22
  // becomes 0x23, 0xee becomes 0xef.
  memcpy(key, fromHex("0022446688aaccee").data(), 8);
  secDESetParity(&key);
  EXPECT_EQ(toHex(key, 8), "0123456789abcdef");
}

TEST(SecDES, BufferRefusals) {
  DesKS ks = keyOf(kSecDESTestCbcKey);
  unsigned char in[16] = {}, out[16];
  DesBlock iv;
  secDESTestSetIv(iv, kSecDESTestCbcIv);
  // One refused call. triple picks the function, and line is a part of the log text it must write.
  struct Case {
    const char *name;
    bool triple;
    const unsigned char *in;
    int32_t len;
    int32_t enc;
    DesBlock *iv;
    unsigned char *out;
    int32_t mode;
    const char *line;
  };
  // Each row departs from a valid call in one argument. Each function refuses the other's CBC
  // mode, and a length of 0 is listed for sec3DES alone because secDES accepts it.
  const Case cases[] = {
      {"des null input", false, nullptr, 8, 1, &iv, out, DES_CBC, "Invalid NULL input for secDES"},
      {"des negative", false, in, -8, 1, &iv, out, DES_CBC, "Invalid input inLen for secDES"},
      {"des partial decrypt", false, in, 12, 0, &iv, out, DES_CBC,
       "for secDES decrypt, not a multiple of 8"},
      {"des ecb", false, in, 8, 1, &iv, nullptr, DES_ECB, "under construction for secDES"},
      {"des ofb", false, in, 8, 1, &iv, out, DES_OFB, "under construction for secDES"},
      {"des ede mode", false, in, 8, 1, &iv, nullptr, DES_EDE_CBC, "Invalid Mode input for secDES"},
      {"des null iv", false, in, 8, 1, nullptr, nullptr, DES_CBC,
       "Invalid NULL input ivec for secDES CBCmode"},
      {"3des null input", true, nullptr, 8, 1, &iv, out, DES_EDE_CBC,
       "Invalid NULL input for sec3DES"},
      {"3des empty", true, in, 0, 1, &iv, out, DES_EDE_CBC, "Invalid input inLen for sec3DES"},
      {"3des partial decrypt", true, in, 9, 0, &iv, out, DES_EDE_CBC,
       "for sec3DES decrypt, not a multiple of 8"},
      {"3des cbc mode", true, in, 8, 1, &iv, nullptr, DES_CBC, "Invalid input mode for sec3DES"},
      {"3des null iv", true, in, 8, 1, nullptr, nullptr, DES_EDE_CBC,
       "Invalid input ivec for sec3DES"},
  };
  for (const auto &c : cases) {
    // Created anew for each row, so that a line logged for an earlier row cannot satisfy this one.
    LogCapture log;
    unsigned char *r =
        c.triple
            ? sec3DES(c.in, c.len, ks, ks, ks, c.enc, c.iv, c.out, static_cast<DesMode>(c.mode))
            : secDES(c.in, c.len, ks, c.enc, c.iv, c.out, static_cast<DesMode>(c.mode));
    EXPECT_EQ(r, nullptr) << c.name;
    EXPECT_TRUE(log.has(c.line)) << c.name << ": " << log.text();
    // All rows share one iv and it is not set again, so a change made by one refused call would
    // show here.
    EXPECT_EQ(toHex(iv, 8), kSecDESTestCbcIv) << c.name;
  }
}

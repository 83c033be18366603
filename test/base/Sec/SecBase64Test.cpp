/*
 * Checks Base64 encoding and decoding against the RFC vectors, by round trips and by the decoder's
 * own rules for blanks, padding and bad characters. The decode helper feeds most decoder tests: it
 * fills the output with a known byte first, so a test can see how far the decoder wrote as well as
 * what it counted. Those two differ when the text ends in "=", which matters for the size of the
 * caller's buffer.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "SecTestUtil.h"
#include "base/Sec/SecBase64.h"

using sectest::LogCapture;

namespace {

struct Pair {
  const char *raw;
  const char *text;
};

// RFC 4648, section 10.
const Pair kRfc4648[] = {
    {"", ""},
    {"f", "Zg=="},
    {"fo", "Zm8="},
    {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="},
    {"fooba", "Zm9vYmE="},
    {"foobar", "Zm9vYmFy"},
};

// The raw array gives the unbounded decoder 64 bytes of room, so texts passed to decode must not
// hold more than 21 groups of four.
struct Decoded {
  Boolean ok;
  std::string bytes;  // the counted bytes on success
  unsigned char raw[64];
};

Decoded decode(const std::string &text) {
  Decoded d{};
  memset(d.raw, 0xAA, sizeof(d.raw));
  uint32_t n = 0xDEADBEEF;
  d.ok = secUtilBase64Decode(text.data(), text.size(), d.raw, &n);
  // The count is used only after success; its odd starting value would make an unset count show
  // up.
  if (d.ok == uTrue) d.bytes.assign(reinterpret_cast<char *>(d.raw), n);
  return d;
}

}  // namespace

TEST(SecBase64, Rfc4648Vectors) {
  for (const auto &v : kRfc4648) {
    char buf[16];
    // The fill means that the terminating 0 has to come from the encoder, even for empty input.
    memset(buf, 'x', sizeof(buf));
    uint32_t n = 99;
    ASSERT_EQ(
        secUtilBase64Encode(reinterpret_cast<const unsigned char *>(v.raw), strlen(v.raw), buf, &n),
        uTrue);
    EXPECT_STREQ(buf, v.text);
    EXPECT_EQ(n, strlen(v.text));
    // The empty text is left out because the decoder refuses it, although the encoder produces it.
    if (v.raw[0] != '\0') {
      Decoded d = decode(v.text);
      ASSERT_EQ(d.ok, uTrue) << v.text;
      EXPECT_EQ(d.bytes, v.raw);
    }
  }
}

TEST(SecBase64, EncodesBinaryOfEveryLengthAndDecodesItBack) {
  unsigned char raw[40];
  // Values below zero wrap in the cast: i = 20 gives -5, stored as 251. The data thus has bytes on
  // both sides of 0x80.
  for (int i = 0; i < 40; ++i) raw[i] = static_cast<unsigned char>(0xFF - i * 13);
  for (uint32_t len = 1; len <= 40; ++len) {
    char text[64];
    uint32_t n = 0;
    ASSERT_EQ(secUtilBase64Encode(raw, len, text, &n), uTrue);
    EXPECT_EQ(n, 4 * ((len + 2) / 3));
    EXPECT_EQ(strlen(text), n);
    Decoded d = decode(text);
    ASSERT_EQ(d.ok, uTrue);
    EXPECT_EQ(d.bytes, std::string(reinterpret_cast<char *>(raw), len));
  }
  // A 16-byte value ends in "==", a 32-byte one in a single "=".
  char text[64];
  uint32_t n;
  secUtilBase64Encode(raw, 16, text, &n);
  EXPECT_EQ(n, 24u);
  // Byte 15 is 255 - 195 = 0x3C and stands alone in the last group. Its low two bits are 0, hence
  // the A before the padding.
  EXPECT_EQ(std::string(text).substr(21), "A==");
  secUtilBase64Encode(raw, 32, text, &n);
  EXPECT_EQ(n, 44u);
  EXPECT_EQ(text[43], '=');
  EXPECT_NE(text[42], '=');
}

// The decoder's lenient and strict rules as its callers see them.
TEST(SecBase64, LenientDecodingRules) {
  struct Case {
    const char *name;
    std::string text;
    std::string bytes;
  };
  // Only the last group shortens the count, so "Zg==Zm9v" yields f, two zero bytes and foo. In
  // "Zm=v" the "=" counts as 0, giving 0x66, 0x60 and a third byte that is not counted. Clearing
  // the top bit turns 0xda into 0x5a, which is Z.
  const Case cases[] = {
      {"leading blanks, trailing CR LF", " \tZm9v\r\n", "foo"},
      {"trailing blank and end marker", "Zm9vYg==-- ", "foob"},
      {"= inside decodes as zero", "Zg==Zm9v", std::string("f\0\0foo", 6)},
      {"= in the last group anywhere shortens", "Zm=v", "f\x60"},
      {"bytes above 0x7F fold onto ASCII", "\xda\xed\xb9\xf6", "foo"},
  };
  for (const auto &c : cases) {
    Decoded d = decode(c.text);
    ASSERT_EQ(d.ok, uTrue) << c.name;
    EXPECT_EQ(d.bytes, c.bytes) << c.name;
  }
  // One group ending in "=" counts 2 bytes but writes 3.
  Decoded d = decode("Zm8=");
  ASSERT_EQ(d.ok, uTrue);
  EXPECT_EQ(d.bytes, "fo");
  EXPECT_EQ(d.raw[2], 0);
  EXPECT_EQ(d.raw[3], 0xAA);
}

TEST(SecBase64, RefusalsNameTheFault) {
  struct Case {
    const char *name;
    std::string text;
    const char *line;
  };
  // Blanks at the ends are dropped before the length check, so blanks alone fail as invalid input
  // and not as a bad length. The reported position is the end of the failing group: 4 for the
  // first, 8 for the second.
  const Case cases[] = {
      {"three characters", "Zm9", "secUtilBase64Decode invalid length(3)"},
      {"inner space in five", "Zm 9v", "secUtilBase64Decode invalid length(5)"},
      {"inner space in the first group", "Zm 9Zm9v",
       "secUtilBase64Decode invalid input(val val 0xe0 val) pos(4)"},
      {"bad character in the second group", "Zm9vZm*v",
       "secUtilBase64Decode invalid input(val val 0xff val) pos(8)"},
      {"leading line feed is not trimmed", "\nZm9", "secUtilBase64Decode invalid input(0xf0"},
      {"only blanks", " \t ", "secUtilBase64Decode invalid input("},
      {"empty", "", "secUtilBase64Decode invalid input("},
  };
  for (const auto &c : cases) {
    LogCapture log;
    Decoded d = decode(c.text);
    EXPECT_EQ(d.ok, uFalse) << c.name;
    EXPECT_TRUE(log.has(c.line)) << c.name << ": " << log.text();
  }
  {
    LogCapture log;
    uint32_t n;
    unsigned char b[4];
    EXPECT_EQ(secUtilBase64Decode(nullptr, 4, b, &n), uFalse);
    EXPECT_EQ(secUtilBase64Decode("Zm9v", 4, b, nullptr), uFalse);
    EXPECT_EQ(secUtilBase64Encode(b, 1, nullptr, &n), uFalse);
    EXPECT_TRUE(log.has("secUtilBase64Decode : null input"));
    EXPECT_TRUE(log.has("secUtilBase64Encode : null input"));
  }
}

TEST(SecBase64, BoundedDecodeRefusesBeforeWriting) {
  unsigned char buf[6];
  memset(buf, 0xAA, sizeof(buf));
  uint32_t n = 0;
  // "Zm9vYg==" writes 6 bytes though it counts 4: 5 bytes of room are not enough.
  EXPECT_EQ(secUtilBase64DecodeN("Zm9vYg==", 8, buf, 5, &n), uFalse);
  EXPECT_EQ(buf[0], 0xAA);
  // The room needed is 3 bytes for each group of four characters, whatever the padding. Here the
  // last two bytes are written but not counted.
  EXPECT_EQ(secUtilBase64DecodeN("Zm9vYg==", 8, buf, 6, &n), uTrue);
  EXPECT_EQ(n, 4u);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), 4), "foob");
}

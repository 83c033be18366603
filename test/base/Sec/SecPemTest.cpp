/*
 * Checks the PEM decoder secUtilPemDecode against fixtures of one RSA key: its raw DER bytes, a
 * plain PEM text and one encrypted with triple DES. The tests alter the fixture text with replace,
 * bodyOf and wrap, pass it to the decoder, mostly through secPemTestDecode, and compare the
 * outcome with the DER file or with the lines the decoder logs. A pass phrase travels as a Pass
 * object through the decoder's user pointer into passCallback. A LogCapture has to exist before
 * the call whose lines it is to show, so the table loops make a new one for each case.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "SecTestUtil.h"
#include "base/Sec/SecPem.h"

using sectest::LogCapture;

namespace {

// Opens the encrypted fixture. The tests also search the captured log for this text, which must
// not turn up there.
const char kSecPemTestPass[] = "qalm-test-pass";

// A missing file is a non-fatal failure and yields an empty string, so the caller goes on; a test
// that would be meaningless without the data has to check for that itself.
std::string readFile(const std::string &name) {
  std::ifstream f(std::string(SEC_TEST_DATA_DIR) + "/" + name, std::ios::binary);
  EXPECT_TRUE(f.good()) << name;
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Text and reported length are separate so that a case can make them disagree, as {"x", 257} does.
struct Pass {
  std::string text;
  int32_t len;  // -1: none available
};

// The copy is capped at 256 bytes but the reported length is passed on as it stands: {"x", 257}
// writes one byte and claims 257, which leaves the range check to the decoder.
void passCallback(unsigned char *buf, int32_t *len, void *user) {
  const Pass *p = static_cast<const Pass *>(user);
  memcpy(buf, p->text.data(), std::min<size_t>(p->text.size(), 256));
  *len = p->len;
}

// The bytes are filled in just for a decode that returned uTrue; after a refusal they stay empty.
struct Result {
  Boolean ok;
  std::string bytes;
};

// Without a Pass the decoder gets no callback at all, because passCallback dereferences its user
// pointer and could not run on null.
Result secPemTestDecode(const std::string &pem, const Pass *pass = nullptr,
                        uint32_t bufLen = 4096) {
  // The vector is 16 bytes larger than the size told to the decoder, so there is real storage
  // behind the pointer even for a bufLen of 0.
  std::vector<unsigned char> buf(bufLen + 16);
  uint32_t n = 0xFFFFFFFF;
  Result r;
  r.ok = secUtilPemDecode(pem.data(), pem.size(), buf.data(), bufLen, &n,
                          pass != nullptr ? passCallback : nullptr, const_cast<Pass *>(pass));
  if (r.ok == uTrue) r.bytes.assign(reinterpret_cast<char *>(buf.data()), n);
  return r;
}

// Changes the first match only. A text that is not found fails the test, so a case cannot pass
// unnoticed on an unaltered fixture.
std::string replace(std::string s, const std::string &from, const std::string &to) {
  size_t at = s.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) s.replace(at, from.size(), to);
  return s;
}

// The body of a fixture as one line of Base64, to be wrapped again at another width.
std::string bodyOf(const std::string &pem) {
  // A blank line marks the end of encryption headers, and the body starts behind it. Without one
  // the body starts after the first line: in "-----BEGIN K-----\nAAAA" the line feed is at 17, so
  // start is 18.
  size_t start = pem.find("\n\n");
  start = start == std::string::npos ? pem.find('\n') + 1 : start + 2;
  size_t end = pem.find("-----END ");
  std::string flat;
  for (size_t i = start; i < end; ++i)
    if (pem[i] != '\n') flat += pem[i];
  return flat;
}

// The last piece may be shorter and gets its line end too: 6000 characters at width 64 give 93
// full lines and one of 48.
std::string wrap(const std::string &flat, size_t width, const char *eol = "\n") {
  std::string out;
  for (size_t i = 0; i < flat.size(); i += width) out += flat.substr(i, width) + eol;
  return out;
}

}  // namespace

TEST(SecPem, PlainAndEncryptedFixturesDecodeToTheKey) {
  const std::string der = readFile("rsa2048.der");
  ASSERT_FALSE(der.empty());
  Result plain = secPemTestDecode(readFile("rsa2048.pem"));
  ASSERT_EQ(plain.ok, uTrue);
  EXPECT_EQ(plain.bytes, der);

  Pass pass{kSecPemTestPass, int32_t(strlen(kSecPemTestPass))};
  LogCapture log;
  Result enc = secPemTestDecode(readFile("rsa2048-des3.pem"), &pass);
  ASSERT_EQ(enc.ok, uTrue) << log.text();
  EXPECT_EQ(enc.bytes, der);
  // Shows that the headers were recognised and the key did not come out by way of the plain path.
  EXPECT_TRUE(log.has("searchPemInfo : Need Encryption Operation"));
  EXPECT_FALSE(log.has(kSecPemTestPass));
}

// Each body here is the same key, so an accepted variant must give exactly the DER bytes, and a
// refused one must fail in the Base64 step, after the frame itself was found.
TEST(SecPem, FramingRules) {
  const std::string der = readFile("rsa2048.der");
  const std::string pem = readFile("rsa2048.pem");
  const std::string flat = bodyOf(pem);
  std::string crlfHeaders;  // the encrypted fixture with CR LF line ends everywhere
  // The blank line after the headers becomes CR LF CR LF, which no longer contains two line feeds
  // in a row.
  for (char ch : readFile("rsa2048-des3.pem"))
    crlfHeaders += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
  struct Case {
    const char *name;
    std::string text;
    bool ok;
  };
  // The short first line has 60 characters, which is 15 whole Base64 groups, so it is the line
  // length that is refused and not a broken group.
  const Case cases[] = {
      {"text around the frame is ignored", "junk -----\n" + pem + "trailer -----BEGIN X", true},
      {"labels of BEGIN and END are not compared",
       "-----BEGIN A-----\n" + wrap(flat, 64) + "-----END B-----\n", true},
      {"CR LF line ends in the body",
       "-----BEGIN K-----\r\n" + wrap(flat, 64, "\r\n") + "-----END K-----\r\n", true},
      {"76-character lines fail", "-----BEGIN K-----\n" + wrap(flat, 76) + "-----END K-----\n",
       false},
      {"headers ended by CR LF CR LF read as a plain body and fail", crlfHeaders, false},
      {"a short inner line fails",
       "-----BEGIN K-----\n" + flat.substr(0, 60) + "\n" + wrap(flat.substr(60), 64) +
           "-----END K-----\n",
       false},
  };
  for (const auto &c : cases) {
    LogCapture log;
    Result r = secPemTestDecode(c.text);
    EXPECT_EQ(r.ok, c.ok ? uTrue : uFalse) << c.name << ": " << log.text();
    if (c.ok) {
      EXPECT_EQ(r.bytes, der) << c.name;
    } else {
      EXPECT_TRUE(log.has("secUtilPemDecode : base64 Decode fail")) << c.name;
    }
  }
}

// Each case damages one part of the frame or of the headers, and the logged line tells which
// search stopped the decoder.
TEST(SecPem, StructureRefusals) {
  const std::string enc = readFile("rsa2048-des3.pem");
  struct Case {
    const char *name;
    std::string text;
    // Compared letter for letter with the log, so the spelling here has to follow the decoder's.
    const char *line;
  };
  // Six dashes still contain "-----BEGIN" from the second dash on, yet that case must fail like a
  // text with no BEGIN.
  const Case cases[] = {
      {"no begin", "hello", "searchPemInfo : begin(-----BEGIN) search fail"},
      {"six dashes before BEGIN", "------BEGIN K-----\nAAAA\n-----END K-----\n",
       "searchPemInfo : begin(-----BEGIN) search fail"},
      {"no bar after BEGIN", "-----BEGIN K\nAAAA\n",
       "searchPemInfo : start bar(-----) search fail"},
      {"no end", "-----BEGIN K-----\nAAAA\n", "searchPemInfo : end(-----END) search fiail"},
      {"no bar after END", "-----BEGIN K-----\nAAAA\n-----END K\n",
       "searchPemInfo : end bar(-----) search fail"},
      {"header block without Proc-Type", replace(enc, "Proc-Type: 4,ENCRYPTED", "Comment: x"),
       "searchPemInfo : (Proc-Type: ) search fail"},
      {"no DEK-Info", replace(enc, "DEK-Info: ", "DEK-Inf: "),
       "searchPemInfo : (DEK-Info: ) search fail"},
      {"no comma", replace(enc, "DES-EDE3-CBC,", "DES-EDE3-CBC:"),
       "searchPemInfo : Algo(,)IV search fail"},
  };
  for (const auto &c : cases) {
    LogCapture log;
    // The callback is supplied so that the cases with encryption headers cannot fail merely for
    // want of a pass phrase.
    Pass pass{kSecPemTestPass, int32_t(strlen(kSecPemTestPass))};
    EXPECT_EQ(secPemTestDecode(c.text, &pass).ok, uFalse) << c.name;
    EXPECT_TRUE(log.has(c.line)) << c.name << ": " << log.text();
    EXPECT_TRUE(log.has("secUtilPemDecode : searchPemInfo fail")) << c.name;
  }
  LogCapture log;
  uint32_t n;
  unsigned char b[4];
  EXPECT_EQ(secUtilPemDecode(nullptr, 4, b, 4, &n, nullptr, nullptr), uFalse);
  EXPECT_TRUE(log.has("secUtilPemDecode : null input"));
}

TEST(SecPem, EncryptedRefusals) {
  const std::string enc = readFile("rsa2048-des3.pem");
  // "DES-EDE3-CBC," has 13 characters; the 16 hex digits behind it are the 8-byte IV.
  const size_t ivAt = enc.find("DES-EDE3-CBC,") + 13;
  const std::string iv = enc.substr(ivAt, 16);
  // Has to reproduce the body exactly as it stands in the fixture, in lines of 64, or replace
  // would not find it.
  const std::string bodyLines = wrap(bodyOf(enc), 64);
  // The body cut by one group of 4 characters: 3 bytes short of whole blocks.
  std::string cut = bodyOf(enc);
  // Removes the last group but one and keeps the final group, so that padding, if there is some,
  // stays at the end and the text still passes as Base64. The failure then comes from the
  // decryption.
  cut = cut.substr(0, cut.size() - 8) + cut.substr(cut.size() - 4);
  struct Case {
    const char *name;
    std::string text;
    Pass pass;
    bool callback;
    const char *line;
  };
  const Pass good{kSecPemTestPass, int32_t(strlen(kSecPemTestPass))};
  // A length of -1 means no pass phrase and has its own message, while -7 and 257 are out of
  // range. The IV cases cover one digit too few, one too many, and the right count with a letter
  // that is not hex.
  const Case cases[] = {
      {"no callback", enc, good, false, "secUtilPemDecode : need callback fn"},
      {"no pass phrase", enc, {"", -1}, true, "secUtilPemDecode : callback fail"},
      {"pass phrase longer than its buffer", enc, {"x", 257}, true, "out of 0..256"},
      {"negative pass phrase length", enc, {"x", -7}, true, "out of 0..256"},
      {"wrong pass phrase", enc, {"qalm-test-passX", 15}, true, "pemDecrypt : padding check fail"},
      {"AES is not offered", replace(enc, "DES-EDE3-CBC,", "AES-128-CBC,"), good, true,
       "secUtilPemDecode : algorithm search fail"},
      {"IV of 15 digits", replace(enc, iv, iv.substr(0, 15)), good, true,
       "pemDecrypt : iv must be 16 hex digits"},
      {"IV of 17 digits", replace(enc, iv, iv + "0"), good, true,
       "pemDecrypt : iv must be 16 hex digits"},
      {"IV not hex", replace(enc, iv, "G" + iv.substr(1)), good, true,
       "pemDecrypt : iv must be 16 hex digits"},
      {"cipher text not whole blocks", replace(enc, bodyLines, wrap(cut, 64)), good, true,
       "pemDecrypt : sec3DES decrypt fail"},
  };
  for (const auto &c : cases) {
    LogCapture log;
    std::vector<unsigned char> buf(4096);
    // A marker value: a refused decode must leave the caller's length untouched.
    uint32_t n = 0xABCD;
    Boolean ok = secUtilPemDecode(c.text.data(), c.text.size(), buf.data(), buf.size(), &n,
                                  c.callback ? passCallback : nullptr, const_cast<Pass *>(&c.pass));
    EXPECT_EQ(ok, uFalse) << c.name;
    EXPECT_EQ(n, 0xABCDu) << c.name;
    EXPECT_TRUE(log.has(c.line)) << c.name << ": " << log.text();
    EXPECT_FALSE(log.has(kSecPemTestPass)) << c.name;
  }
  // Without a place for the length nothing is decrypted.
  LogCapture log;
  // Two lines are expected because the inner refusal in pemDecrypt is reported again by
  // secUtilPemDecode.
  std::vector<unsigned char> buf(4096);
  EXPECT_EQ(secUtilPemDecode(enc.data(), enc.size(), buf.data(), buf.size(), nullptr, passCallback,
                             const_cast<Pass *>(&good)),
            uFalse);
  EXPECT_TRUE(log.has("pemDecrypt : null input"));
  EXPECT_TRUE(log.has("secUtilPemDecode : decrypt fail"));
}

TEST(SecPem, SizeChecksComeBeforeAnyDecoding) {
  const std::string der = readFile("rsa2048.der");
  const std::string pem = readFile("rsa2048.pem");
  {
    // The estimate counts line breaks too: the key fits a buffer of its own size, the
    // estimate does not.
    LogCapture log;
    EXPECT_EQ(secPemTestDecode(pem, nullptr, der.size()).ok, uFalse);
    EXPECT_TRUE(log.has("secUtilPemDecode : buffer short (")) << log.text();
  }
  {
    // An encrypted body larger than the work area is refused even with a large buffer.
    std::string big =
        "-----BEGIN K-----\nProc-Type: 4,ENCRYPTED\n"
        "DEK-Info: DES-EDE3-CBC,0011223344556677\n\n" +
        wrap(std::string(6000, 'A'), 64) + "-----END K-----\n";
    // 6000 Base64 characters stand for 4500 bytes, which would fit the 8192-byte buffer, so the
    // work area is what refuses them.
    Pass pass{kSecPemTestPass, int32_t(strlen(kSecPemTestPass))};
    LogCapture log;
    EXPECT_EQ(secPemTestDecode(big, &pass, 8192).ok, uFalse);
    EXPECT_TRUE(log.has("secUtilPemDecode : work area short (")) << log.text();
  }
}

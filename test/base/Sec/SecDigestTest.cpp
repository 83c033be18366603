/*
 * Follows the digest access calculation through its stages: HA1 from user, realm and password, HA2
 * from method and URI, and the response made from both together with the nonce. Two builders fill
 * the input structures with the RFC 2617 values, and a test then alters the fields it is about.
 * Expected digests come from that RFC or from md5Hex, which hashes the joined text in one go.
 * Further tests cover refusals, what may appear in traces, the texts for enumeration values, and
 * the comparison of responses.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "SecTestUtil.h"
#include "base/Sec/SecDigest.h"
#include "base/Sec/SecMD5.h"

using sectest::LogCapture;

namespace {

// RFC 2617 section 3.5.
const char kUser[] = "Mufasa";
const char kRealm[] = "testrealm@host.com";
const char kPass[] = "Circle Of Life";
const char kNonce[] = "dcd98b7102dd2f0e8b11d0f600bfb0c093";
const char kCnonce[] = "0a4f113b";
const char kUri[] = "/dir/index.html";
// MD5 of user, realm and password joined by colons, as 32 lower-case hex digits.
const char kHA1[] = "939e7578ed9e3c518a452acee763bce9";
// Holds for GET on kUri with qop auth and the nonce count 00000001 that calIn sets.
const char kResponse[] = "6629fae49393a05397450978507c4ef1";

// Length without the terminator, in the type that the input structures use.
uint32_t len(const char *s) { return static_cast<uint32_t>(strlen(s)); }

// Reference: MD5 of the joined text, so the field-by-field hashing is checked against a join.
std::string md5Hex(const std::string &s) {
  unsigned char d[16];
  // Takes the length from the string object, so zero bytes inside the text are hashed too; the AKA
  // case needs that.
  secMD5(reinterpret_cast<const unsigned char *>(s.data()), s.size(), d);
  char hex[33];
  secDigestCvtHex(d, hex, uFalse);
  return hex;
}

// The password comes with its own length because a RES value may contain zero bytes and because
// one refusal pairs a null pointer with length 3. The nonce fields are filled for each algorithm,
// though they enter the result for the session variants only. The structure holds pointers, so the
// password must outlive it.
SecDigestCalHA1_IN ha1In(SecDigestAlgo algo, const char *pass, uint32_t passLen) {
  SecDigestCalHA1_IN in{};
  in.algo = algo;
  in.userName = kUser;
  in.userNameLen = len(kUser);
  in.realm = kRealm;
  in.realmLen = len(kRealm);
  in.passwd = pass;
  in.passwdLen = passLen;
  in.nonce = kNonce;
  in.nonceLen = len(kNonce);
  in.cnonce = kCnonce;
  in.cnonceLen = len(kCnonce);
  return in;
}

// Both digests are copied into arrays inside the structure, 33 bytes each, so ha1 and ha2 must
// point to 32 digits and a terminator.
SecDigestCal_IN calIn(SecDigestQoP qop, const char *ha1, const char *ha2) {
  SecDigestCal_IN in{};
  in.algo = secDigestAlgo_MD5;
  in.qop = qop;
  memcpy(in.ha1, ha1, 33);
  memcpy(in.ha2, ha2, 33);
  in.nonce = kNonce;
  in.nonceLen = len(kNonce);
  // Eight hex digits and the terminator.
  memcpy(in.nonceCnt, "00000001", 9);
  in.cnonce = kCnonce;
  in.cnonceLen = len(kCnonce);
  return in;
}

}  // namespace

// Runs the stages in order, each fed with the computed output of the one before, so the final
// match proves the whole path.
TEST(SecDigest, Rfc2617Example) {
  SecDigestCalHA1_IN h1 = ha1In(secDigestAlgo_MD5, kPass, len(kPass));
  char ha1[33], ha2[33], resp[33];
  ASSERT_EQ(secDigestCalHA1(&h1, ha1), uTrue);
  EXPECT_STREQ(ha1, kHA1);

  // Positional values: algorithm, qop, then method, URI and body, each pointer followed by its
  // length. The body stays null since qop auth does not hash it.
  SecDigestCalHA2_IN h2{secDigestAlgo_MD5, secDigestQoP_auth, "GET", 3, kUri,
                        len(kUri),         nullptr,           0};
  ASSERT_EQ(secDigestCalHA2(&h2, ha2), uTrue);
  EXPECT_STREQ(ha2, "39aff3a2bab6126f332b942af96d3366");

  SecDigestCal_IN r = calIn(secDigestQoP_auth, ha1, ha2);
  ASSERT_EQ(secDigestCal(&r, resp), uTrue);
  EXPECT_STREQ(resp, kResponse);
}

TEST(SecDigest, SessAlgorithmsHashFirstDigestAsLowerCaseHex) {
  // The first digest enters as its 32 hex characters, not as its 16 raw bytes.
  const std::string inner = std::string(kHA1) + ":" + kNonce + ":" + kCnonce;
  SecDigestCalHA1_IN in = ha1In(secDigestAlgo_MD5_SESS, kPass, len(kPass));
  char out[33];
  ASSERT_EQ(secDigestCalHA1(&in, out), uTrue);
  EXPECT_EQ(out, md5Hex(inner));

  // AKAv1: the password is the 8 binary RES bytes, zero bytes included.
  const char res[8] = {'\x01', '\0', '\xff', '\0', '\x7f', '\x80', '\0', '\x02'};
  // The explicit length matters: res starts with 01 00, so building the string from the pointer
  // alone would stop after one byte.
  const std::string akaD1 = md5Hex(std::string(kUser) + ":" + kRealm + ":" + std::string(res, 8));
  in = ha1In(secDigestAlgo_AKAv1_MD5, res, 8);
  ASSERT_EQ(secDigestCalHA1(&in, out), uTrue);
  EXPECT_EQ(out, akaD1);
  // Only the algorithm changes. User, realm and RES stay as they were, so akaD1 is the inner
  // digest of the session variant.
  in.algo = secDigestAlgo_AKAv1_MD5_SESS;
  ASSERT_EQ(secDigestCalHA1(&in, out), uTrue);
  EXPECT_EQ(out, md5Hex(akaD1 + ":" + kNonce + ":" + kCnonce));

  // Outside the enumeration the value is computed like MD5.
  in = ha1In(static_cast<SecDigestAlgo>(9), kPass, len(kPass));
  ASSERT_EQ(secDigestCalHA1(&in, out), uTrue);
  EXPECT_STREQ(out, kHA1);
}

// One structure is altered from step to step, so each block inherits the fields set above it; the
// method stays REGISTER throughout.
TEST(SecDigest, Ha2ForEachQop) {
  char out[33];
  SecDigestCalHA2_IN in{
      secDigestAlgo_MD5, secDigestQoP_none, "REGISTER", 8, "sip:a.b", 7, nullptr, 0};
  ASSERT_EQ(secDigestCalHA2(&in, out), uTrue);
  EXPECT_EQ(out, md5Hex("REGISTER:sip:a.b"));

  const char body[] = "v=0\r\n";
  // With auth-int the hex digest of the body is added as a third field after the URI.
  in.qop = secDigestQoP_auth_int;
  in.body = body;
  in.bodyLen = len(body);
  ASSERT_EQ(secDigestCalHA2(&in, out), uTrue);
  EXPECT_EQ(out, md5Hex("REGISTER:sip:a.b:" + md5Hex(body)));

  // An empty body hashes as the digest of zero bytes, whatever the pointer.
  for (const char *p : {static_cast<const char *>(nullptr), body}) {
    in.body = p;
    // Length 0 with a non-null pointer must not read the body, and with a null pointer it must not
    // be refused.
    in.bodyLen = 0;
    ASSERT_EQ(secDigestCalHA2(&in, out), uTrue);
    EXPECT_EQ(out, md5Hex("REGISTER:sip:a.b:d41d8cd98f00b204e9800998ecf8427e"));
  }

  // An empty URI given as a null pointer is valid.
  in.qop = secDigestQoP_auth;
  in.uri = nullptr;
  // The length makes the null pointer valid: the refusal table has the same null URI with length
  // 5, and that fails.
  in.uriLen = 0;
  ASSERT_EQ(secDigestCalHA2(&in, out), uTrue);
  EXPECT_EQ(out, md5Hex("REGISTER:"));
}

TEST(SecDigest, ResponseWithoutQopAndWithAuthInt) {
  // Hashed as text, so any 32 digits serve as HA2 here.
  const char ha2[] = "0123456789abcdef0123456789abcdef";
  char out[33];
  SecDigestCal_IN in = calIn(secDigestQoP_none, kHA1, ha2);
  // Without qop neither nc nor cnonce is read, so a broken cnonce is no error.
  in.cnonce = nullptr;
  in.cnonceLen = 99;
  ASSERT_EQ(secDigestCal(&in, out), uTrue);
  // Without qop just three fields are joined: HA1, nonce and HA2. With qop the counter, the cnonce
  // and the qop text come in before HA2.
  EXPECT_EQ(out, md5Hex(std::string(kHA1) + ":" + kNonce + ":" + ha2));

  in = calIn(secDigestQoP_auth_int, kHA1, ha2);
  // Building the input anew has put the valid cnonce back.
  ASSERT_EQ(secDigestCal(&in, out), uTrue);
  EXPECT_EQ(out,
            md5Hex(std::string(kHA1) + ":" + kNonce + ":00000001:" + kCnonce + ":auth-int:" + ha2));

  // HA1 is hashed as given: upper case gives another response.
  char upper[33];
  // Runs to 33 so that the terminator is copied as well; toupper leaves it and the digits as they
  // are.
  for (int i = 0; i < 33; ++i) upper[i] = static_cast<char>(toupper(kHA1[i]));
  in = calIn(secDigestQoP_auth, upper, "39aff3a2bab6126f332b942af96d3366");
  ASSERT_EQ(secDigestCal(&in, out), uTrue);
  // Apart from the case of HA1 these are the inputs of the RFC example, so a calculation that
  // ignored case would return exactly kResponse.
  EXPECT_STRNE(out, kResponse);
}

TEST(SecDigest, RefusalsAreLoggedAndLeaveOutputUnwritten) {
  // One refused call, wrapped in a function because the stages take different input structures.
  // line is a part of the expected log text.
  struct Case {
    const char *name;
    std::function<Boolean(char *)> call;
    const char *line;
  };
  const char res16[16] = {};
  const Case cases[] = {
      {"ha1 null", [](char *o) { return secDigestCalHA1(nullptr, o); },
       "secDigestCalHA1 : input is null"},
      {"ha1 user",
       [](char *o) {
         auto in = ha1In(secDigestAlgo_MD5, kPass, len(kPass));
         // The length keeps its value of 6. Null together with a non-zero length is what gets
         // refused, here and in the rows built the same way.
         in.userName = nullptr;
         return secDigestCalHA1(&in, o);
       },
       "secDigestCalHA1 : invalid in->userName("},
      {"ha1 realm",
       [](char *o) {
         auto in = ha1In(secDigestAlgo_MD5, kPass, len(kPass));
         in.realm = nullptr;
         return secDigestCalHA1(&in, o);
       },
       "secDigestCalHA1 : invalid in->realm("},
      {"ha1 passwd",
       [](char *o) {
         auto in = ha1In(secDigestAlgo_MD5, nullptr, 3);
         return secDigestCalHA1(&in, o);
       },
       "secDigestCalHA1 : invalid in->passwd("},
      {"aka 16-byte passwd",
       [&res16](char *o) {
         // The pointer is valid and the length alone is wrong: the AKA calls that succeed above
         // pass 8 bytes.
         auto in = ha1In(secDigestAlgo_AKAv1_MD5, res16, 16);
         return secDigestCalHA1(&in, o);
       },
       "passwd length(16)"},
      {"sess nonce",
       [](char *o) {
         auto in = ha1In(secDigestAlgo_MD5_SESS, kPass, len(kPass));
         in.nonce = nullptr;
         return secDigestCalHA1(&in, o);
       },
       "secDigestCalHA1 : invalid in->nonce("},
      {"sess cnonce",
       [](char *o) {
         // The password has 8 characters so that it passes the AKA length check and the missing
         // cnonce is what stops the call.
         auto in = ha1In(secDigestAlgo_AKAv1_MD5_SESS, "12345678", 8);
         in.cnonce = nullptr;
         return secDigestCalHA1(&in, o);
       },
       "secDigestCalHA1 : invalid in->cnonce("},
      {"ha2 null", [](char *o) { return secDigestCalHA2(nullptr, o); },
       "secDigestCalHA2 : input is null"},
      {"ha2 method",
       [](char *o) {
         SecDigestCalHA2_IN in{
             secDigestAlgo_MD5, secDigestQoP_auth, nullptr, 3, "u", 1, nullptr, 0};
         return secDigestCalHA2(&in, o);
       },
       "secDigestCalHA2 : invalid method("},
      {"ha2 uri",
       [](char *o) {
         SecDigestCalHA2_IN in{
             secDigestAlgo_MD5, secDigestQoP_auth, "GET", 3, nullptr, 5, nullptr, 0};
         return secDigestCalHA2(&in, o);
       },
       "secDigestCalHA2 : invalid uri("},
      {"ha2 body",
       [](char *o) {
         // A null body fails because its length is 4; with length 0 it is accepted as an empty
         // body.
         SecDigestCalHA2_IN in{
             secDigestAlgo_MD5, secDigestQoP_auth_int, "GET", 3, "u", 1, nullptr, 4};
         return secDigestCalHA2(&in, o);
       },
       "secDigestCalHA2 : auth-int must exist body("},
      {"ha2 qop",
       [](char *o) {
         SecDigestCalHA2_IN in{
             secDigestAlgo_MD5, static_cast<SecDigestQoP>(4), "GET", 3, "u", 1, nullptr, 0};
         return secDigestCalHA2(&in, o);
       },
       "secDigestCalHA2 : Unknown qop(4)"},
      {"cal null", [](char *o) { return secDigestCal(nullptr, o); },
       "secDigestCal : input is null"},
      {"cal nonce",
       [](char *o) {
         auto in = calIn(secDigestQoP_auth, kHA1, kHA1);
         in.nonce = nullptr;
         return secDigestCal(&in, o);
       },
       "secDigestCal : invalid nonce("},
      {"cal qop",
       [](char *o) {
         // Zero is not secDigestQoP_none, so a structure whose qop was never set is refused
         // instead of being treated as one without qop.
         auto in = calIn(static_cast<SecDigestQoP>(0), kHA1, kHA1);
         return secDigestCal(&in, o);
       },
       "secDigestCal : unknown qop[0]"},
      {"cal cnonce",
       [](char *o) {
         auto in = calIn(secDigestQoP_auth, kHA1, kHA1);
         // The same null cnonce is ignored when there is no qop.
         in.cnonce = nullptr;
         return secDigestCal(&in, o);
       },
       "secDigestCal : invalid cnonce("},
  };
  for (const auto &c : cases) {
    char out[33];
    // Fills the whole buffer, so that even a lone terminator written by a refused call would show.
    memset(out, 'x', sizeof(out));
    LogCapture log;
    EXPECT_EQ(c.call(out), uFalse) << c.name;
    EXPECT_TRUE(log.has(c.line)) << c.name << ": " << log.text();
    // Built with an explicit length because the buffer has no terminator.
    EXPECT_EQ(std::string(out, 33), std::string(33, 'x')) << c.name;
  }
}

// HA1 stands in for the password: no trace line may show it, at any level.
TEST(SecDigest, TracesNeverShowPasswordOrHa1) {
  std::vector<std::string> ha1s;
  // One capture spans both algorithms, so the digests are collected first and searched for at the
  // end.
  LogCapture log;
  // The plain MD5 round yields the same digest that the session variant uses as its inner value,
  // so the final search covers that one too.
  for (SecDigestAlgo algo : {secDigestAlgo_MD5, secDigestAlgo_MD5_SESS}) {
    SecDigestCalHA1_IN h1 = ha1In(algo, kPass, len(kPass));
    char ha1[33], resp[33];
    ASSERT_EQ(secDigestCalHA1(&h1, ha1), uTrue);
    SecDigestCal_IN r = calIn(secDigestQoP_auth, ha1, "39aff3a2bab6126f332b942af96d3366");
    ASSERT_EQ(secDigestCal(&r, resp), uTrue);
    ha1s.push_back(ha1);
  }
  // These positive checks show that the capture works at all; with an empty log the negative ones
  // below would pass for nothing.
  EXPECT_TRUE(log.has("secDigestCalHA1 : Algo(MD5) UserName(Mufasa) Realm(testrealm@host.com)"))
      << log.text();
  EXPECT_TRUE(log.has("kevarin algo is SESS"));
  // HA2 is made from method and URI, not from the password, so it may be traced.
  EXPECT_TRUE(log.has("secDigestCal : ha2(39aff3a2bab6126f332b942af96d3366)"));
  EXPECT_FALSE(log.has(kPass));
  for (const auto &h : ha1s) EXPECT_FALSE(log.has(h)) << log.text();
}

TEST(SecDigest, TextsOfAlgoAndQop) {
  EXPECT_STREQ(secDigestAlgo2Str(secDigestAlgo_AKAv1_MD5_SESS), "AKAv1-MD5-sess");
  EXPECT_STREQ(secDigestQoP2Str(secDigestQoP_auth_int), "auth-int");
  // The pointer is kept on purpose, to see what the next unknown value does to the text behind it.
  const char *first = secDigestAlgo2Str(static_cast<SecDigestAlgo>(7));
  EXPECT_STREQ(first, "unknown[00000007]");
  // Overwrites the text that first points to. A caller must use or copy the text of an unknown
  // value before asking for another.
  secDigestAlgo2Str(static_cast<SecDigestAlgo>(0x1234abcd));
  EXPECT_STREQ(first, "unknown[1234abcd]");
  EXPECT_STREQ(secDigestQoP2Str(static_cast<SecDigestQoP>(0)), "unknown[00000000]");

  // Covers a leading zero, both sides of the step from digit to letter (9f, a0), the largest byte,
  // and small values that need a zero in front.
  const unsigned char h[16] = {0x00, 0x9f, 0xa0, 0xff, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0xab};
  char hex[33];
  secDigestCvtHex(h, hex, uTrue);
  EXPECT_STREQ(hex, "009FA0FF0102030405060708090A0BAB");
  secDigestCvtHex(h, hex, uFalse);
  EXPECT_STREQ(hex, "009fa0ff0102030405060708090a0bab");
}

TEST(SecDigest, ResponsesAreEqualOnlyWhenWhollyEqual) {
  const char *want = "6629fae49393a05397450978507c4ef1";  // RFC 2617, section 3.5
  const struct {
    const char *got;
    bool equal;
  } cases[] = {
      {"6629fae49393a05397450978507c4ef1", true},
      {"7629fae49393a05397450978507c4ef1", false},   // the first character
      {"6629fae49393a05397450978507c4ef2", false},   // the last one
      {"6629fae49393a05397450978507c4ef", false},    // one short
      {"6629fae49393a05397450978507c4ef10", false},  // one more
      {"6629FAE49393A05397450978507C4EF1", false},   // the case counts
      {"", false},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.got);
    // The bound of 33 takes in the terminator. With 32 the row that has one character more could
    // not be told from the right response, since their first 32 characters agree.
    EXPECT_EQ(secDigestRspEqual(want, k.got, 33), k.equal ? uTrue : uFalse);
  }
  EXPECT_EQ(secDigestRspEqual("", "", 33), uTrue);
  // Null on either side counts as unequal and is not an error of its own.
  EXPECT_EQ(secDigestRspEqual(nullptr, want, 33), uFalse);
  EXPECT_EQ(secDigestRspEqual(want, nullptr, 33), uFalse);
  // Each text is read within its bound only.
  const char unterminated[4] = {'a', 'b', 'c', 'd'};
  // The array has no terminator, so the bound of 4 is what ends the reading.
  EXPECT_EQ(secDigestRspEqual(unterminated, "abcd", sizeof(unterminated)), uTrue);
  const unsigned char a[8] = {1, 2, 3, 4, 5, 6, 7, 8}, b[8] = {1, 2, 3, 4, 5, 6, 7, 9};
  EXPECT_EQ(secMemEqual(a, a, sizeof(a)), uTrue);
  EXPECT_EQ(secMemEqual(a, b, sizeof(a)), uFalse);
  // a and b differ only in their last byte, which a length of 7 leaves out.
  EXPECT_EQ(secMemEqual(a, b, 7), uTrue);
}

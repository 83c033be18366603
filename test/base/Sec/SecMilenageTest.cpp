/*
 * Runs the Milenage functions, and the AKA nonce check built on them, against the 3GPP test sets.
 * The operator value OP is module state: a test calls setOp before it computes anything, and the
 * fixture clears the value afterwards so that no test depends on another. nonceOf plays the server
 * and packs a test set into a nonce, from which secDigestAuthNonce must recover the sequence
 * number, verify the MAC and deliver RES. The other tests pin down what is refused, and what the
 * result buffer holds then.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "SecTestUtil.h"
#include "base/Sec/SecBase64.h"
#include "base/Sec/SecMilenage.h"

using sectest::fromHex;
using sectest::LogCapture;
using sectest::toHex;

namespace {

// All fields are hex text, in the order of the rows below. f5 stands before f3 and f4, so take
// care when adding a row.
struct TestSet {
  const char *k, *rand, *sqn, *amf, *op, *opc, *f1, *f1star, *f2, *f5, *f3, *f4, *f5star;
};

// 3GPP TS 35.208, test sets 1 to 6.
const TestSet kSets[] = {
    {"465b5ce8b199b49faa5f0a2ee238a6bc", "23553cbe9637a89d218ae64dae47bf35", "ff9bb4d0b607", "b9b9",
     "cdc202d5123e20f62b6d676ac72cb318", "cd63cb71954a9f4e48a5994e37a02baf", "4a9ffac354dfafb3",
     "01cfaf9ec4e871e9", "a54211d5e3ba50bf", "aa689c648370", "b40ba9a3c58b2a05bbf0d987b21bf8cb",
     "f769bcd751044604127672711c6d3441", "451e8beca43b"},
    {"0396eb317b6d1c36f19c1c84cd6ffd16", "c00d603103dcee52c4478119494202e8", "fd8eef40df7d", "af17",
     "ff53bade17df5d4e793073ce9d7579fa", "53c15671c60a4b731c55b4a441c0bde2", "5df5b31807e258b0",
     "a8c016e51ef4a343", "d3a628ed988620f0", "c47783995f72", "58c433ff7a7082acd424220f2b67c556",
     "21a8c1f929702adb3e738488b9f5c5da", "30f1197061c1"},
    {"fec86ba6eb707ed08905757b1bb44b8f", "9f7c8d021accf4db213ccff0c7f71a6a", "9d0277595ffc", "725c",
     "dbc59adcb6f9a0ef735477b7fadf8374", "1006020f0a478bf6b699f15c062e42b3", "9cabc3e99baf7281",
     "95814ba2b3044324", "8011c48c0c214ed2", "33484dc2136b", "5dbdbb2954e8f3cde665b046179a5098",
     "59a92d3b476a0443487055cf88b2307b", "deacdd848cc6"},
    {"9e5944aea94b81165c82fbf9f32db751", "ce83dbc54ac0274a157c17f80d017bd6", "0b604a81eca8", "9e09",
     "223014c5806694c007ca1eeef57f004f", "a64a507ae1a2a98bb88eb4210135dc87", "74a58220cba84c49",
     "ac2cc74a96871837", "f365cd683cd92e96", "f0b9c08ad02e", "e203edb3971574f5a94b0d61b816345d",
     "0c4524adeac041c4dd830d20854fc46b", "6085a86c6f63"},
    {"4ab1deb05ca6ceb051fc98e77d026a84", "74b0cd6031a1c8339b2b6ce2b8c4a186", "e880a1b580b6", "9f07",
     "2d16c5cd1fdf6b22383584e3bef2a8d8", "dcf07cbd51855290b92a07a9891e523e", "49e785dd12626ef2",
     "9e85790336bb3fa2", "5860fc1bce351e7e", "31e11a609118", "7657766b373d1c2138f307e3de9242f9",
     "1c42e960d89b8fa99f2744e0708ccb53", "fe2555e54aa9"},
    {"6c38a116ac280c454f59332ee35c8c4f", "ee6466bc96202c5a557abbeff8babf63", "414b98222181", "4464",
     "1ba00a1a7c6700ac8c3ff3e96ad08725", "3803ef5363b947c6aaa225e58fae3934", "078adfb488241a57",
     "80246b8d0186bcf1", "16c8233f05a0ac28", "45b0f69ab06c", "3f8c7587fe8e4b233af676aede30ba3b",
     "a7466cc1e6b2a1337d49d3b66e95d7b4", "1f53cd2b1113"},
};

// Each test sets OP itself; a failed init (null) clears it again afterwards.
class SecMilenage : public ::testing::Test {
 protected:
  void TearDown() override { secMilenageInit(nullptr); }
  // A failed ASSERT leaves only this helper; the test itself goes on and its calls are then
  // refused for want of OP.
  void setOp(const char *opHex) { ASSERT_EQ(secMilenageInit(fromHex(opHex).data()), uTrue); }
};

// Nonce of test set 1: Base64 of RAND, SQN XOR AK, AMF and MAC-A.
std::string nonceOf(const TestSet &s) {
  // The parts add up to 16 + 6 + 2 + 8 = 32 bytes, which Base64 turns into 11 groups of 4, the 44
  // characters checked below.
  std::vector<uint8_t> raw = fromHex(s.rand);
  auto sqn = fromHex(s.sqn), ak = fromHex(s.f5);
  // The sequence number travels masked. In set 1 the first byte is ff XOR aa = 55.
  for (int i = 0; i < 6; ++i) raw.push_back(sqn[i] ^ ak[i]);
  for (uint8_t b : fromHex(s.amf)) raw.push_back(b);
  for (uint8_t b : fromHex(s.f1)) raw.push_back(b);
  char text[64];
  uint32_t n = 0;
  EXPECT_EQ(secUtilBase64Encode(raw.data(), raw.size(), text, &n), uTrue);
  EXPECT_EQ(n, 44u);
  // Uses the length reported by the encoder, so it does not depend on a terminator.
  return std::string(text, n);
}

}  // namespace

TEST_F(SecMilenage, Ts35208TestSets) {
  for (size_t i = 0; i < sizeof(kSets) / sizeof(kSets[0]); ++i) {
    const TestSet &s = kSets[i];
    SCOPED_TRACE("test set " + std::to_string(i + 1));
    setOp(s.op);
    auto k = fromHex(s.k), rand = fromHex(s.rand), sqn = fromHex(s.sqn), amf = fromHex(s.amf);
    unsigned char opc[16], mac_a[8], mac_s[8], res[8], ck[16], ik[16], ak[6], akStar[6];
    // Has to come before ComputeOPc, which takes no key and works with the schedule set up here.
    // The functions further down are given the key themselves.
    RijndaelKeySchedule(k.data());
    ASSERT_EQ(ComputeOPc(opc), uTrue);
    EXPECT_EQ(toHex(opc, 16), s.opc);
    ASSERT_EQ(f1(k.data(), rand.data(), sqn.data(), amf.data(), mac_a), uTrue);
    EXPECT_EQ(toHex(mac_a, 8), s.f1);
    ASSERT_EQ(f1star(k.data(), rand.data(), sqn.data(), amf.data(), mac_s), uTrue);
    EXPECT_EQ(toHex(mac_s, 8), s.f1star);
    // One call delivers four results: RES, CK, IK and AK, compared with f2, f3, f4 and f5.
    ASSERT_EQ(f2345(k.data(), rand.data(), res, ck, ik, ak), uTrue);
    EXPECT_EQ(toHex(res, 8), s.f2);
    EXPECT_EQ(toHex(ck, 16), s.f3);
    EXPECT_EQ(toHex(ik, 16), s.f4);
    EXPECT_EQ(toHex(ak, 6), s.f5);
    ASSERT_EQ(f5star(k.data(), rand.data(), akStar), uTrue);
    EXPECT_EQ(toHex(akStar, 6), s.f5star);
  }
}

// Never calls setOp and relies on the fixture having cleared the value after earlier tests.
TEST_F(SecMilenage, RefusesUntilOpIsSet) {
  auto k = fromHex(kSets[0].k), rand = fromHex(kSets[0].rand);
  unsigned char res[8], ck[16], ik[16], ak[6], opc[16];
  // A marker that shows whether a refused call has written to the result.
  memset(res, 0x77, sizeof(res));
  std::string nonce = nonceOf(kSets[0]);
  LogCapture log;
  EXPECT_EQ(f2345(k.data(), rand.data(), res, ck, ik, ak), uFalse);
  EXPECT_EQ(ComputeOPc(opc), uFalse);
  // The nonce is a valid one, so the missing OP is the only reason to refuse it.
  EXPECT_EQ(secDigestAuthNonce(nonce.data(), nonce.size(), k.data(), res), uFalse);
  EXPECT_EQ(toHex(res, 8), "7777777777777777");
  EXPECT_TRUE(log.has("f2345 : Milenage OP is not set")) << log.text();
  EXPECT_TRUE(log.has("secDigestAuthNonce : Milenage OP is not set"));
}

TEST_F(SecMilenage, AkaNonceOfTestSet1EndToEnd) {
  const TestSet &s = kSets[0];
  setOp(s.op);
  auto k = fromHex(s.k);
  std::string nonce = nonceOf(s);
  unsigned char res[8];
  {
    // Opened after setOp, so the searches below concern this one call.
    LogCapture log;
    ASSERT_EQ(secDigestAuthNonce(nonce.data(), nonce.size(), k.data(), res), uTrue);
    EXPECT_EQ(toHex(res, 8), "a54211d5e3ba50bf");
    // RES is the digest password and OP/OPc the operator's secret: none may be traced.
    for (const char *secret : {"a54211d5", "e3ba50bf", "cd63cb71", "cdc202d5", "465b5ce8"})
      EXPECT_FALSE(log.has(secret)) << secret << " in " << log.text();
    // Shows that the mask was removed: 55f328b43577 XOR aa689c648370 gives ff9bb4d0b607. The dump
    // puts a space after four bytes, which is why the secrets above are searched for in pieces of
    // 8 digits; a whole RES would not match a dump in this form.
    EXPECT_TRUE(log.has("sqn : ff9bb4d0 b607")) << log.text();
  }

  // Only the first 44 characters count: whatever the server appends is ignored.
  std::string longer = nonce + "MTIzNDU2Nzg5MDEy";
  // Cleared so that the result of the first call cannot pass for that of the second.
  memset(res, 0, sizeof(res));
  ASSERT_EQ(secDigestAuthNonce(longer.data(), longer.size(), k.data(), res), uTrue);
  EXPECT_EQ(toHex(res, 8), "a54211d5e3ba50bf");
}

TEST_F(SecMilenage, AkaNonceRefusals) {
  const TestSet &s = kSets[0];
  setOp(s.op);
  auto k = fromHex(s.k);
  std::string nonce = nonceOf(s);
  unsigned char res[8];
  {
    memset(res, 0x11, sizeof(res));
    LogCapture log;
    // The text is complete and only the stated length is one short, so it is the length that
    // decides.
    EXPECT_EQ(secDigestAuthNonce(nonce.data(), 43, k.data(), res), uFalse);
    EXPECT_TRUE(log.has("secDigestAuthNonce : too short nonceLen(43) < min(44)"));
    EXPECT_EQ(toHex(res, 8), "1111111111111111");
  }
  {
    std::string bad = nonce;
    // Not a character of the Base64 alphabet. The length stays 44, so the nonce gets past the
    // length check and fails in decoding.
    bad[10] = '*';
    LogCapture log;
    EXPECT_EQ(secDigestAuthNonce(bad.data(), bad.size(), k.data(), res), uFalse);
    EXPECT_TRUE(log.has("secUtilBase64Decode : nonce Fail ")) << log.text();
    // Still the marker from the first block, as res was not filled again.
    EXPECT_EQ(toHex(res, 8), "1111111111111111");
  }
  {
    // Flip MAC byte 0, byte 24 of RAND and AUTN.
    std::vector<uint8_t> raw(33);
    uint32_t n = 0;
    // 44 characters are 11 groups of up to 3 bytes, hence the buffer of 33, though the data itself
    // is 32 bytes.
    ASSERT_EQ(secUtilBase64Decode(nonce.data(), 44, raw.data(), &n), uTrue);
    // RAND fills bytes 0 to 15, the masked SQN 16 to 21, AMF 22 and 23, and the MAC starts at 24.
    // Its first byte turns from 4a to 4b, as the RECV line shows.
    raw[24] ^= 0x01;
    char text[64];
    ASSERT_EQ(secUtilBase64Encode(raw.data(), 32, text, &n), uTrue);
    LogCapture log;
    EXPECT_EQ(secDigestAuthNonce(text, n, k.data(), res), uFalse);
    EXPECT_TRUE(log.has("secDigestAuthNonce : authentication Fail"));
    EXPECT_TRUE(log.has("RECV : 4b9ffac3 54dfafb3")) << log.text();
    EXPECT_TRUE(log.has("CALC : 4a9ffac3 54dfafb3"));
    // Unlike the refusals above, this one leaves the computed RES in the buffer. Callers must go
    // by the return value and not by the contents of res.
    EXPECT_EQ(toHex(res, 8), "a54211d5e3ba50bf");
  }
}

TEST_F(SecMilenage, EachCallExpandsItsOwnKey) {
  setOp(kSets[0].op);
  auto k1 = fromHex(kSets[0].k), k2 = fromHex(kSets[1].k), rand = fromHex(kSets[0].rand);
  unsigned char a[8], b[8], ck[16], ik[16], ak[6];
  ASSERT_EQ(f2345(k1.data(), rand.data(), a, ck, ik, ak), uTrue);
  ASSERT_EQ(f2345(k2.data(), rand.data(), b, ck, ik, ak), uTrue);
  // Back to the first key after a call with another. If the schedule of k2 were still in use, b
  // would not match a.
  ASSERT_EQ(f2345(k1.data(), rand.data(), b, ck, ik, ak), uTrue);
  EXPECT_EQ(toHex(a, 8), toHex(b, 8));
}

// The header helpers over the extension-header codec on messages of the message store: the
// visited-network reader and writer, the shared codec instance and arena, the decode step's
// failures and the quoting of outside text.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/Gen/GenSlist.h"
#include "cscf/Vuv/BcmSipAbnf.h"
#include "cscf/Vuv/BcmSipMsg.h"
#include "sip/SipCom/SipMsgApi.h"
#include "support/LogCapture.h"

namespace bcmsipmsgtest {

const char *const kVnid = "P-Visited-Network-ID";

SipMsgHdrValue val(const std::string &s) {
  return {const_cast<char *>(s.data()), static_cast<uint32_t>(s.size())};
}

class BcmSipMsgTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The call model registers the headers it reads by name that the store does not know.
    ASSERT_EQ(sipMsgRegHeader("P-UE-Flow-Info"), sipRtn_OK);
    ASSERT_EQ(sipMsgCreate(&mId), sipRtn_OK);
  }
  void TearDown() override { EXPECT_EQ(sipMsgDelete(mId), sipRtn_OK); }

  void add(const char *hdr, const std::string &v) {
    ASSERT_EQ(sipMsgAddHdrValue(mId, hdr, val(v), uTrue), sipRtn_OK) << v;
  }
  std::vector<std::string> values(const char *hdr) {
    unsigned n = 0;
    std::vector<std::string> out;
    if (sipMsgGetHdrValueCount(mId, hdr, &n) != sipRtn_OK) return out;
    for (unsigned i = 0; i < n; ++i) {
      SipMsgHdrValue v = {};
      EXPECT_EQ(sipMsgGetHdrValue(mId, hdr, &v, i), sipRtn_OK);
      out.emplace_back(v.mValue, v.mLength);
    }
    return out;
  }

  SipMsgId mId = 0;
};

TEST_F(BcmSipMsgTest, VisitedNetworkReadFromMessages) {
  const std::string q128(128, 'q'), t200(200, 't');
  struct Case {
    std::string value;
    Boolean ok;
    std::string want;
  } cases[] = {
      {"visited1", uTrue, "visited1"},
      {"\"Visited network number 1\"", uTrue, "Visited network number 1"},
      {"net1 , net2", uTrue, "net1"},
      {"net1;a=b", uTrue, "net1"},
      {"\"vn\";x;y=\"z\", net2", uTrue, "vn"},
      {"net%41", uTrue, "net%41"},
      {"\"a\\\"b\"", uTrue, "a\\\"b"},  // quoted pairs as written
      {t200, uTrue, t200.substr(0, 127)},
      {"\"" + q128 + "\"", uTrue, q128.substr(0, 127)},
      // Failures empty the field.
      {"\"quoted\"token", uFalse, ""},
      {"\"" + q128 + "q\"", uFalse, ""},
      {"net ", uFalse, ""},
      {"@", uFalse, ""},
  };
  for (const Case &c : cases) {
    SipMsgId id = 0;
    ASSERT_EQ(sipMsgCreate(&id), sipRtn_OK);
    ASSERT_EQ(sipMsgAddHdrValue(id, kVnid, val(c.value), uTrue), sipRtn_OK);
    char field[kBcmVNIDLen];
    memset(field, 'x', sizeof(field));
    EXPECT_EQ(bcmSipMsgGetPVisitNetID(id, field), c.ok) << c.value;
    ASSERT_NE(memchr(field, '\0', sizeof(field)), nullptr);
    EXPECT_EQ(std::string(field), c.want) << c.value;
    EXPECT_EQ(sipMsgDelete(id), sipRtn_OK);
  }
}

TEST_F(BcmSipMsgTest, VisitedNetworkReaderLeavesTheFieldWhenNothingIsRead) {
  char field[kBcmVNIDLen] = "kept";
  // No header: success, the field as it was.
  EXPECT_EQ(bcmSipMsgGetPVisitNetID(mId, field), uTrue);
  EXPECT_STREQ(field, "kept");
  // Refused arguments and a failed read leave it too.
  EXPECT_EQ(bcmSipMsgGetPVisitNetID(0, field), uFalse);
  EXPECT_EQ(bcmSipMsgGetPVisitNetID(mId, nullptr), uFalse);
  {
    qtest::LogCapture log(ulog::MIN);
    EXPECT_EQ(bcmSipMsgGetPVisitNetID(mId + 1000, field), uFalse);
    EXPECT_TRUE(log.has("<bcmSipMsgGetPVisitNetID>:  MsgId(")) << log.text();
    EXPECT_TRUE(log.has("Get Hdr(P-Visited-Network-ID) fail. err(")) << log.text();
  }
  EXPECT_STREQ(field, "kept");
}

TEST_F(BcmSipMsgTest, DecodeFailuresAreLoggedWithTheEngineFields) {
  add(kVnid, "\"quoted\"token");
  char field[kBcmVNIDLen] = "kept";
  qtest::LogCapture log(ulog::MIN);
  EXPECT_EQ(bcmSipMsgGetPVisitNetID(mId, field), uFalse);
  EXPECT_STREQ(field, "");
  EXPECT_TRUE(
      log.has("<bcmSipMsgGetPVisitNetID> : P-Visited-Network-ID(\"quoted\"token) decode "
              "fail. err(36:) usedLen(8)"))
      << log.text();
}

TEST_F(BcmSipMsgTest, DecodeStepRefusals) {
  void *rec = reinterpret_cast<void *>(1);
  {
    // An empty value is refused by the engine.
    qtest::LogCapture log(ulog::MIN);
    EXPECT_EQ(bcmSipAbnfDecode("f", kVnid, BCM_PVisitNetIDValue_PDU, val(""), &rec), uFalse);
    EXPECT_EQ(rec, nullptr);
    EXPECT_TRUE(log.has("<f> : P-Visited-Network-ID() decode fail. err(0:) usedLen(0)"))
        << log.text();
  }
  {
    // Longer than the engine's 16-bit length: refused, not cut to what would fit.
    std::string big(70000, 'a');
    qtest::LogCapture log(ulog::MIN);
    EXPECT_EQ(bcmSipAbnfDecode("f", kVnid, BCM_PVisitNetIDValue_PDU, val(big), &rec), uFalse);
    EXPECT_TRUE(log.has("decode fail. err(0:value longer than 65535 bytes) usedLen(0)"));
  }
  {
    // A token of 65,535 bytes does not fit the 32,768-byte arena.
    std::string most(65535, 'a');
    qtest::LogCapture log(ulog::MIN);
    EXPECT_EQ(bcmSipAbnfDecode("f", kVnid, BCM_PVisitNetIDValue_PDU, val(most), &rec), uFalse);
    EXPECT_TRUE(log.has(") decode fail. err(20:) usedLen(0)")) << log.text().substr(0, 200);
  }
  // The instance and the arena stay usable.
  std::string ok = "net";
  ASSERT_EQ(bcmSipAbnfDecode("f", kVnid, BCM_PVisitNetIDValue_PDU, val(ok), &rec), uTrue);
  EXPECT_STREQ((*static_cast<BCM_PVisitNetIDValue_ **>(rec))->value.u.mToken, "net");
  // A root still to come fails.
  EXPECT_EQ(bcmSipAbnfDecode("f", "P-Charging-Vector", BCM_PChargingVectorValue_PDU, val(ok), &rec),
            uFalse);
}

TEST_F(BcmSipMsgTest, OneInstanceAndOneArenaEmptiedAtEachUse) {
  ApGlb *ap = getApGlb();
  ASSERT_NE(ap, nullptr);
  EXPECT_EQ(getApGlb(), ap);
  char *arena = getSList();
  ASSERT_NE(arena, nullptr);
  const auto *head = reinterpret_cast<const GenSlistPrim *>(arena);
  EXPECT_EQ(head->mNumOfPtr, 0u);
  EXPECT_EQ(head->mTotSlistSize, 32728u);
  EXPECT_EQ(head->mBuffSize, 32768u);

  void *rec = nullptr;
  std::string v = "a,b,c";
  ASSERT_EQ(bcmSipAbnfDecode("f", kVnid, BCM_PVisitNetIDValue_PDU, val(v), &rec), uTrue);
  uint32_t used = head->mTotSlistSize - head->mFreeSlistSize;
  EXPECT_GT(used, 0u);
  void *again = nullptr;
  ASSERT_EQ(bcmSipAbnfDecode("f", kVnid, BCM_PVisitNetIDValue_PDU, val(v), &again), uTrue);
  EXPECT_EQ(again, rec) << "the second decode starts from an empty arena";
  EXPECT_EQ(head->mTotSlistSize - head->mFreeSlistSize, used);
  EXPECT_EQ(getSList(), arena);
  EXPECT_EQ(head->mFreeSlistSize, head->mTotSlistSize);
}

TEST_F(BcmSipMsgTest, VisitedNetworkWrittenInFront) {
  add(kVnid, "old");
  ASSERT_EQ(bcmSipMsgSetPVisitNetID(mId, "abc"), uTrue);
  EXPECT_EQ(values(kVnid), (std::vector<std::string>{"\"abc\"", "old"}));
  char field[kBcmVNIDLen] = "";
  ASSERT_EQ(bcmSipMsgGetPVisitNetID(mId, field), uTrue);
  EXPECT_STREQ(field, "abc");

  // A quote alone becomes a quoted pair, a pair stays as it is; the value reads back as
  // written and goes out again octet for octet.
  ASSERT_EQ(bcmSipMsgSetPVisitNetID(mId, "a\"b\\c"), uTrue);
  EXPECT_EQ(values(kVnid).front(), "\"a\\\"b\\c\"");
  ASSERT_EQ(bcmSipMsgGetPVisitNetID(mId, field), uTrue);
  EXPECT_STREQ(field, "a\\\"b\\c");
  ASSERT_EQ(bcmSipMsgSetPVisitNetID(mId, field), uTrue);
  EXPECT_EQ(values(kVnid).front(), "\"a\\\"b\\c\"");

  // Text that would end the header line is refused, and nothing is added.
  for (const char *bad : {"a\r\nVia: x", "a\nb", "a\rb"}) {
    EXPECT_EQ(bcmSipMsgSetPVisitNetID(mId, bad), uFalse) << bad;
  }
  EXPECT_EQ(values(kVnid).size(), 4u);
  EXPECT_EQ(bcmSipMsgSetPVisitNetID(0, "x"), uFalse);
  EXPECT_EQ(bcmSipMsgSetPVisitNetID(mId, nullptr), uFalse);
  {
    qtest::LogCapture log(ulog::MIN);
    EXPECT_EQ(bcmSipMsgSetPVisitNetID(mId + 1000, "x"), uFalse);
    EXPECT_TRUE(
        log.has("<bcmSipMsgSetPVisitNetID> : sipMsgAddHdrValue(P-Visited-Network-ID) "
                "fail. err("))
        << log.text();
  }
  EXPECT_EQ(values(kVnid).size(), 4u);
}

TEST_F(BcmSipMsgTest, QuotingCutsBeforeTheClosingQuote) {
  struct Case {
    std::string text;
    size_t outLen;
    std::string want;
  } cases[] = {
      {"abc", 6, "\"abc\""},   {"abcd", 6, "\"abc\""},  // cut, closing quote kept
      {"ab\"", 6, "\"ab\""},                            // a pair is never split
      {"ab\\\"", 6, "\"ab\""},                          // nor one as written
      {"a\"", 6, "\"a\\\"\""}, {"", 3, "\"\""},
      // Pairs as written go on as they are: a backslash's, a quote's, any character's.
      {"\\\\", 8, "\"\\\\\""},  {"\\\"x\\a", 9, "\"\\\"x\\a\""},
      // A backslash alone, at the end, becomes a pair.
      {"a\\", 8, "\"a\\\\\""},
  };
  for (const Case &c : cases) {
    std::vector<char> out(c.outLen, 'x');
    uint32_t len = 0;
    ASSERT_EQ(bcmSipMsgQuote(c.text.c_str(), out.data(), out.size(), &len), uTrue) << c.text;
    EXPECT_EQ(std::string(out.data(), len), c.want) << c.text;
    EXPECT_EQ(out[len], '\0');
  }
  // The message buffer: a long text fills it to its last byte, ending with the quote.
  std::string longText(2000, 'v');
  uint32_t len = 0;
  ASSERT_EQ(bcmSipMsgQuote(longText.c_str(), bcmSipMsgBuff, kBcmSipMsgBuffLen, &len), uTrue);
  EXPECT_EQ(len, kBcmSipMsgBuffLen - 1);
  EXPECT_EQ(bcmSipMsgBuff[len - 1], '"');
  char out[2];
  EXPECT_EQ(bcmSipMsgQuote("a", out, sizeof(out), &len), uFalse);
}

}  // namespace bcmsipmsgtest

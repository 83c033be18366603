// The security-agreement header helpers on decoded messages: the readers' walk over the
// mechanisms and the merge of ipsec-3gpp entries, the writers' text, the builder and the
// comparers.
#include <gtest/gtest.h>

#include <cstring>
#include <list>
#include <string>

#include "cscf/Vuv/BcmMsgEnv.h"
#include "cscf/Vuv/BcmSipMsgSec.h"
#include "support/LogCapture.h"

namespace {

using bcmtest::sipText;

// Takes security mechanisms from header text to a name and a parameter record and back. A name is
// a choice plus the matching union member; a parameter record carries a bit_mask that says which
// fields count. bcmSetSecMechParm() builds the records that the writers send and the comparers
// judge, and what a writer produced is read back through the reader of the same header.
// withClient() serves values holding several mechanisms, plain() a REGISTER to which a test adds
// its own.
class BcmSipMsgSecTest : public bcmtest::BcmMsgEnv {
 protected:
  // The message model splits a received header at its commas; a value added whole keeps
  // several mechanisms in the first value, which is what the readers decode.
  SipMsgId withClient(const std::string &value) {
    SipMsgId id = plain();
    mValues.push_back(value);
    SipMsgHdrValue v = {&mValues.back()[0], static_cast<uint32_t>(value.size())};
    EXPECT_EQ(sipMsgAddHdrValue(id, "Security-Client", v, uFalse), sipRtn_OK) << value;
    return id;
  }
  // Holds the texts that the header values point into. A std::list does not move its elements, so
  // those pointers stay good when further values are added; a vector could move them as it grows.
  std::list<std::string> mValues;
  SipMsgId plain() { return msg(sipText("REGISTER sip:registrar.biloxi.example.com SIP/2.0")); }
};

// choice and the union member must agree, so both are set here. The number is not checked, which
// lets a test pass an enumerator such as 5 that the writer refuses.
BCM_SecMechanismName basic(BCM_SecMechBasicName n) {
  BCM_SecMechanismName name = {};
  name.choice = BCM_SecMechanismName_mBasicSecMechName_chosen;
  name.u.mBasicSecMechName = n;
  return name;
}

// The reported name is that of the last mechanism walked, and success needs it to be ipsec-3gpp
// with a parameter. In the row with foo the walk ends at that name: spi-c stays 1 and the later
// spi-c=2 is not reached. Of a repeated alg the last one stays.
TEST_F(BcmSipMsgSecTest, ReadersWalkTheMechanisms) {
  struct Case {
    const char *mValue;
    Boolean mResult;
    uint16_t mChoice;
    const char *mName;  // the known name's number or the other name
    uint16_t mBits;
    uint32_t mAlg;
    uint32_t mSpiC;
  };
  const Case cases[] = {
      {"ipsec-3gpp", uFalse, 1, "4", 0, 0, 0},
      {"ipsec-3gpp;", uFalse, 1, "4", 0, 0, 0},
      {"digest, ipsec-3gpp; alg=hmac-md5-96", uTrue, 1, "4", BCM_mAlgorithm_present, 0, 0},
      // The parameters of the last ipsec-3gpp stay when a later mechanism is another one.
      {"ipsec-3gpp; alg=hmac-md5-96, digest", uFalse, 1, "0", BCM_mAlgorithm_present, 0, 0},
      {"ipsec-3gpp; spi-c=1, foo, ipsec-3gpp; spi-c=2", uFalse, 2, "foo", BCM_mSpi_c_present, 0, 1},
      {"ipsec-3gpp; alg=hmac-md5-96; alg=hmac-sha-1-96", uTrue, 1, "4", BCM_mAlgorithm_present, 1,
       0},
      {"ipsec-3gpp; alg=hmac-sha-1-96; spi-c=4294967295", uTrue, 1, "4",
       BCM_mAlgorithm_present | BCM_mSpi_c_present, 1, 4294967295u},
  };
  for (const Case &c : cases) {
    SipMsgId id = withClient(c.mValue);
    BCM_SecMechanismName name = {};
    BCM_SecMechParm parm = {};
    // The pattern shows whether the reader resets bit_mask itself: rows without parameters expect
    // 0 even though the call fails.
    memset(&parm, 0x5a, sizeof(parm));
    EXPECT_EQ(bcmSipMsgGetSecurityClient(id, &name, &parm), c.mResult) << c.mValue;
    EXPECT_EQ(name.choice, c.mChoice) << c.mValue;
    if (c.mChoice == 1) {
      EXPECT_EQ(std::to_string(name.u.mBasicSecMechName), c.mName) << c.mValue;
    } else {
      EXPECT_STREQ(name.u.mOtherSecMechName, c.mName) << c.mValue;
    }
    EXPECT_EQ(parm.bit_mask, c.mBits) << c.mValue;
    if (c.mBits & BCM_mAlgorithm_present) {
      EXPECT_EQ(parm.mAlgorithm, c.mAlg) << c.mValue;
    }
    if (c.mBits & BCM_mSpi_c_present) {
      EXPECT_EQ(parm.mSpi_c, c.mSpiC) << c.mValue;
    }
  }
}

// Unlike an unsuccessful walk, which still reports name and parameters, a decode failure, an
// absent header or a refused argument must change nothing. The calls share the preset outputs, so
// one check at the end covers them together.
TEST_F(BcmSipMsgSecTest, ReadersLeaveOutputsOnFailure) {
  BCM_SecMechanismName name = basic(BCM_SecMechanismName_tls);
  BCM_SecMechParm parm = {};
  parm.bit_mask = BCM_mSpi_s_present;
  parm.mSpi_s = 9;
  // 12345678901 exceeds the 32-bit maximum of 4294967295. In the third text a valid alg precedes
  // the unknown parameter, so what was decoded before the error must not reach the outputs.
  const std::string bad[] = {"ipsec-3gpp; spi-c=12345678901", "tlsv2",
                             "ipsec-3gpp; alg=hmac-sha-1-96; foo=1"};
  for (const std::string &v : bad) {
    qtest::LogCapture log(ulog::MIN);
    EXPECT_EQ(bcmSipMsgGetSecurityClient(withClient(v), &name, &parm), uFalse) << v;
    EXPECT_TRUE(log.has("decode fail. err(36:")) << log.text();
  }
  EXPECT_EQ(bcmSipMsgGetSecurityServer(plain(), &name, &parm), uFalse);
  EXPECT_EQ(bcmSipMsgGetSecurityVerify(0, &name, &parm), uFalse);
  EXPECT_EQ(bcmSipMsgGetSecurityVerify(plain(), nullptr, &parm), uFalse);
  EXPECT_EQ(name.choice, BCM_SecMechanismName_mBasicSecMechName_chosen);
  EXPECT_EQ(name.u.mBasicSecMechName, BCM_SecMechanismName_tls);
  EXPECT_EQ(parm.bit_mask, BCM_mSpi_s_present);
  EXPECT_EQ(parm.mSpi_s, 9u);
}

TEST_F(BcmSipMsgSecTest, WritersAndReadersOfEachHeader) {
  using Get = Boolean (*)(SipMsgId, BCM_SecMechanismName *, BCM_SecMechParm *);
  using Set = Boolean (*)(SipMsgId, const BCM_SecMechanismName *, const BCM_SecMechParm *);
  struct Hdr {
    const char *mName;
    Get mGet;
    Set mSet;
  };
  const Hdr hdrs[] = {
      {"Security-Client", bcmSipMsgGetSecurityClient, bcmSipMsgSetSecurityClient},
      {"Security-Server", bcmSipMsgGetSecurityServer, bcmSipMsgSetSecurityServer},
      {"Security-Verify", bcmSipMsgGetSecurityVerify, bcmSipMsgSetSecurityVerify},
  };
  BCM_SecMechParm parm;
  // The mask is 0x8077: 0x08 for ealg and 0x80 for q are left out, so the zero passed for ealg is
  // not used and the writer puts ealg=null.
  bcmSetSecMechParm(&parm, 0x40 | 0x20 | 0x10 | 0x04 | 0x02 | 0x01 | 0x8000, nullptr, 1, 1, 0, 0,
                    1111, 2222, 5062, 5064);
  const BCM_SecMechanismName ipsec = basic(BCM_SecMechanismName_ipsec_3gpp);
  for (const Hdr &h : hdrs) {
    SipMsgId id = msg(sipText("SIP/2.0 401 Unauthorized", std::string(h.mName) + ": digest\r\n"));
    ASSERT_EQ(h.mSet(id, &ipsec, &parm), uTrue) << h.mName;
    EXPECT_EQ(values(id, h.mName),
              (std::vector<std::string>{"ipsec-3gpp; ealg=null; alg=hmac-sha-1-96; spi-c=1111; "
                                        "spi-s=2222; port-c=5062; port-s=5064; prot=esp; "
                                        "mod=trans",
                                        "digest"}));
    BCM_SecMechanismName name = {};
    BCM_SecMechParm back = {};
    // The reader takes the first header value. The digest behind it is a separate value, so it
    // does not turn the result to false as it does inside one value in the walk test.
    ASSERT_EQ(h.mGet(id, &name, &back), uTrue) << h.mName;
    EXPECT_EQ(bcmCmpSecMechanismName(&name, &ipsec), uTrue);
    // The reader sees ealg=null the writer added.
    BCM_SecMechParm want = parm;
    want.bit_mask |= BCM_mEncryptAlgorithm_present;
    want.mEncryptAlgorithm = BCM_EncryptAlgorithm_null;
    EXPECT_EQ(bcmCmpSecMechParm(&back, &want), uTrue) << h.mName;
  }
}

TEST_F(BcmSipMsgSecTest, WriterCases) {
  BCM_SecMechParm parm = {};
  const BCM_SecMechanismName ipsec = basic(BCM_SecMechanismName_ipsec_3gpp);
  // A clear 0x08 bit gives ealg=null; a set bit with the unknown number 7 leaves ealg out
  // altogether, and 0 with the bit set means des-ede3-cbc.
  struct Case {
    uint32_t mBits;
    const char *mQ;
    int32_t mEalg;
    const char *mWant;
  };
  const Case cases[] = {
      {0, nullptr, 0, "ipsec-3gpp; ealg=null"},
      {0x08, nullptr, 1, "ipsec-3gpp; ealg=aes-cbc"},
      {0x08, nullptr, 7, "ipsec-3gpp"},
      {0x80 | 0x08, "0.5", 0, "ipsec-3gpp; ealg=des-ede3-cbc; q=0.5"},
  };
  for (const Case &c : cases) {
    SipMsgId id = plain();
    bcmSetSecMechParm(&parm, c.mBits, c.mQ, 0, 0, 0, c.mEalg, 0, 0, 0, 0);
    ASSERT_EQ(bcmSipMsgSetSecurityServer(id, &ipsec, &parm), uTrue);
    EXPECT_EQ(values(id, "Security-Server"), std::vector<std::string>{c.mWant});
  }
  // "tls" is accepted and not written; other names and unknown enumerators are refused.
  SipMsgId id = plain();
  const std::string before = text(id);
  const BCM_SecMechanismName tls = basic(BCM_SecMechanismName_tls);
  {
    qtest::LogCapture log(ulog::MIN);
    // A true result therefore does not prove that a header was added.
    EXPECT_EQ(bcmSipMsgSetSecurityClient(id, &tls, &parm), uTrue);
    EXPECT_TRUE(log.has("[bcmSipMsgSetSecurityClient] Security Mechanism Name is \"tls\""));
  }
  char foo[] = "foo";
  BCM_SecMechanismName other = {};
  other.choice = BCM_SecMechanismName_mOtherSecMechName_chosen;
  other.u.mOtherSecMechName = foo;
  EXPECT_EQ(bcmSipMsgSetSecurityClient(id, &other, &parm), uFalse);
  const BCM_SecMechanismName bad = basic(static_cast<BCM_SecMechBasicName>(5));
  EXPECT_EQ(bcmSipMsgSetSecurityClient(id, &bad, &parm), uFalse);
  EXPECT_EQ(text(id), before);
  {
    qtest::LogCapture log(ulog::MIN);
    // For a zero id the refusal comes from the add call, as the log line shows.
    EXPECT_EQ(bcmSipMsgSetSecurityVerify(0, &ipsec, &parm), uFalse);
    EXPECT_TRUE(log.has("<bcmSipMsgSetSecurityVerify> : sipMsgAddHdrValue(Security-Verify) fail"));
  }
  // A q text holding a line break would end the header early.
  bcmSetSecMechParm(&parm, 0x80, "0\r\nX", 0, 0, 0, 0, 0, 0, 0, 0);
  EXPECT_EQ(bcmSipMsgSetSecurityVerify(id, &ipsec, &parm), uFalse);
  EXPECT_EQ(text(id), before);
}

TEST_F(BcmSipMsgSecTest, BuilderAndComparers) {
  BCM_SecMechParm a, b;
  // Unknown bits are ignored; a long q is cut to the field.
  bcmSetSecMechParm(&a, 0xFFFFFFFF, "0.5000000", 1, 1, 1, 2, 1, 2, 70000, 4);
  // 0x80FF is the eight low bits plus 0x8000; the other bits passed in are dropped.
  EXPECT_EQ(a.bit_mask, 0x80FF);
  EXPECT_STREQ(a.mPreference, "0.500");
  // Ports are kept as 32-bit numbers and not held to 65535.
  EXPECT_EQ(a.mPort_c, 70000u);
  bcmSetSecMechParm(&b, 0x80FF, "0.50", 1, 1, 1, 2, 1, 2, 70000, 4);
  // q is compared by value, so 0.500 equals 0.50, as 1 equals 1.000 below.
  EXPECT_EQ(bcmCmpSecMechParm(&a, &b), uTrue);
  bcmSetSecMechParm(&b, 0x80FF, "1", 1, 1, 1, 2, 1, 2, 70000, 4);
  EXPECT_EQ(bcmCmpSecMechParm(&a, &b), uFalse);
  bcmSetSecMechParm(&a, 0x80, "1", 0, 0, 0, 0, 0, 0, 0, 0);
  bcmSetSecMechParm(&b, 0x80, "1.000", 0, 0, 0, 0, 0, 0, 0, 0);
  EXPECT_EQ(bcmCmpSecMechParm(&a, &b), uTrue);
  // Same values, different presence bits.
  bcmSetSecMechParm(&a, 0x04, nullptr, 0, 0, 0, 0, 7, 0, 0, 0);
  bcmSetSecMechParm(&b, 0x04 | 0x02, nullptr, 0, 0, 0, 0, 7, 0, 0, 0);
  EXPECT_EQ(bcmCmpSecMechParm(&a, &b), uFalse);
  bcmSetSecMechParm(&b, 0x04, nullptr, 0, 0, 0, 0, 8, 0, 0, 0);
  EXPECT_EQ(bcmCmpSecMechParm(&a, &b), uFalse);

  char foo1[] = "foo", foo2[] = "foo";
  BCM_SecMechanismName o1 = {}, o2 = {};
  o1.choice = o2.choice = BCM_SecMechanismName_mOtherSecMechName_chosen;
  o1.u.mOtherSecMechName = foo1;
  o2.u.mOtherSecMechName = foo2;
  // Equal text in two arrays is not enough: names of the other kind compare unequal here.
  EXPECT_EQ(bcmCmpSecMechanismName(&o1, &o2), uFalse);
  const BCM_SecMechanismName d = basic(BCM_SecMechanismName_digest);
  const BCM_SecMechanismName t = basic(BCM_SecMechanismName_tls);
  EXPECT_EQ(bcmCmpSecMechanismName(&d, &d), uTrue);
  EXPECT_EQ(bcmCmpSecMechanismName(&d, &t), uFalse);

  char text[200];
  bcmSetSecMechParm(&a, 0x80FF, "0.123", 1, 1, 1, 7, 4294967295u, 4294967295u, 4294967295u,
                    4294967295u);
  // The largest numbers give a text of 121 characters, inside the 200 available, and n is that
  // length. ealg is missing although its bit is set, because 7 is no known algorithm.
  uint32_t n = bcmSipMsgSetSecMechParm(&a, text, sizeof(text));
  EXPECT_EQ(std::string(text, n),
            "; alg=hmac-sha-1-96; spi-c=4294967295; spi-s=4294967295; port-c=4294967295; "
            "port-s=4294967295; prot=esp; mod=tun; q=0.123");
  // An unknown name is reported by a length of 0.
  EXPECT_EQ(bcmSipMsgSetSecMechanismBasicName(static_cast<BCM_SecMechBasicName>(9), text, 200), 0u);
}

}  // namespace

// The registrar's helpers over REGISTER texts: expires asked for, header values, instance id,
// the GRUU texts and the index record printers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "SipRegTestEnv.h"
#include "base/Sec/SecAES.h"
#include "base/Sec/SecBase64.h"
#include "sip/SipCom/SipMsgApi.h"
#include "sip/SipRegCore/SipRegStr.h"
#include "sip/SipRegCore/SipRegUtil.h"
#include "support/LogCapture.h"

namespace {

using sipregtest::RegEnv;

class RegUtil : public RegEnv {
 protected:
  void SetUp() override {
    RegEnv::SetUp();
    start(4);
    const unsigned char key[16] = {'q', 'a', 'l', 'm', '-', 'g', 'r', 'u',
                                   'u', '-', 'k', 'e', 'y', '-', '0', '1'};
    ASSERT_EQ(secAESetKey(key, &mEnt->mAesKS, AES_KEY128), uTrue);
  }
};

TEST_F(RegUtil, ExpiresContactParameterWinsOverHeader) {
  struct Case {
    const char *contact;
    const char *extra;
    int32_t want;
  } cases[] = {
      {"<sips:bob@client.biloxi.example.com>;expires=300", "Expires: 600\r\n", 300},
      {"<sips:bob@client.biloxi.example.com>", "Expires: 600\r\n", 600},
      {"<sips:bob@client.biloxi.example.com>", "", -1},
      {"*", "Expires: 0\r\n", 0},
      {"<sips:bob@client.biloxi.example.com>", "Expires:  42 \r\n", 42},
      // past 32 bits: held below the value that means none
      {"<sips:bob@client.biloxi.example.com>", "Expires: 99999999999\r\n", -2},
  };
  for (const Case &c : cases) {
    int32_t got = 77;
    ASSERT_EQ(sipRegDetermineExpires(reg(c.contact, c.extra), &got), uTrue) << c.contact;
    EXPECT_EQ(got, c.want) << c.contact << " " << c.extra;
  }
  // An Expires header that is no delta-seconds is refused, whatever the Contact says.
  for (const char *bad : {"Expires: soon\r\n", "Expires: -1\r\n"}) {
    int32_t got = 77;
    EXPECT_EQ(sipRegDetermineExpires(reg("<sips:bob@client.biloxi.example.com>;expires=300", bad),
                                     &got),
              uFalse)
        << bad;
    EXPECT_EQ(got, 77) << bad;
  }
  EXPECT_EQ(sipRegIsStarContact(reg("*", "Expires: 0\r\n")), uTrue);
  EXPECT_EQ(sipRegIsStarContact(reg("<sips:bob@client.biloxi.example.com>")), uFalse);
}

TEST_F(RegUtil, HeaderValueMatchesExactly) {
  SipMsgId id = reg("<sips:bob@client.biloxi.example.com>", "Supported: path, gruu\r\n");
  EXPECT_EQ(sipRegCheckPrmFromHeader(id, "Supported", "gruu"), uTrue);
  EXPECT_EQ(sipRegCheckPrmFromHeader(id, "Supported", "100rel"), uFalse);
  EXPECT_EQ(sipRegCheckPrmFromHeader(id, "Supported", ""), uFalse);
  EXPECT_EQ(sipRegCheckPrmFromHeader(0, "Supported", "gruu"), uFalse);
  EXPECT_EQ(sipRegCheckPrmFromHeader(reg("<sip:a@b>", "Supported: GRUU\r\n"), "Supported", "gruu"),
            uFalse);
  // Many values: the search reaches the last one and ends (the message model holds no more
  // than some 250 values a message, so the 8-bit wrap cannot be fed from the wire).
  std::string many = "Supported: ";
  for (int i = 0; i < 120; ++i) many += "x,";
  many += "gruu\r\n";
  EXPECT_EQ(sipRegCheckPrmFromHeader(reg("<sip:a@b>", many), "Supported", "gruu"), uTrue);
  EXPECT_EQ(sipRegCheckPrmFromHeader(reg("<sip:a@b>", many), "Supported", "none"), uFalse);
}

// The instance id is the Contact's own +sip.instance header parameter (RFC 3840, RFC 5626): a
// URI parameter or a display name holding the text, or another value's, gives none.
TEST_F(RegUtil, InstanceIdOfContact) {
  const std::string id63(63, 'a');
  const struct {
    std::string mContact;
    const char *mId;  // null: none
  } cases[] = {
      {"<sip:bob@h>;+sip.instance=\"<urn:uuid:1234>\"", "1234"},
      {"<sip:bob@h>;+sip.instance=\"<urn:uuid%3A1234>\"", "1234"},
      {"<sip:bob@h>;expires=60 ; +SIP.INSTANCE = \"<URN:UUID:C1>\";reg-id=1", "C1"},
      {"<sip:bob@h;+sip.instance=%22%3Curn:uuid:u1%3E%22>", nullptr},
      {"<sip:bob@h;sip.instance=uuid:u1>;expires=60", nullptr},
      {"<sip:bob@h;+sip.instance=uuid:u1>;+sip.instance=\"<urn:uuid:h1>\"", "h1"},
      {"\"+sip.instance=<urn:uuid:d1>\" <sip:bob@h>", nullptr},
      {"\"x;+sip.instance=<urn:uuid:d1>\" <sip:bob@h>;+sip.instance=\"<urn:uuid:h2>\"", "h2"},
      // An addr-spec's parameters after its first ';' are the Contact's.
      {"sip:bob@h;+sip.instance=\"<urn:uuid:a1>\"", "a1"},
      {"<sip:a@h>, <sip:b@h>;+sip.instance=\"<urn:uuid:b1>\"", nullptr},
      {"<sip:a@h>;+sip.instance=\"<urn:uuid:a2>\", <sip:b@h>;+sip.instance=\"<urn:uuid:b2>\"",
       "a2"},
      {"<sip:bob@h>;x+sip.instance=\"<urn:uuid:x1>\"", nullptr},
      {"<sip:bob@h>;expires=30", nullptr},
      {"<sip:bob@h>;+sip.instance=<urn:uuid:>>>", nullptr},
      {"<sip:bob@h>;+sip.instance=\"<urn:uuid:>\"", nullptr},
      {"+sip.instance=uuid", nullptr},
      // The 200 OK's buffer holds 63 octets of id.
      {"<sip:bob@h>;+sip.instance=\"<urn:uuid:" + id63 + ">\"", id63.c_str()},
      {"<sip:bob@h>;+sip.instance=\"<urn:uuid:" + id63 + "b>\"", nullptr},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.mContact);
    char buf[kSipRegInsIdLen];
    memset(buf, 'z', sizeof(buf));
    EXPECT_EQ(sipRegUtilGetSipInsValue(c.mContact.c_str(), buf), c.mId != nullptr ? uTrue : uFalse);
    if (c.mId != nullptr) {
      EXPECT_STREQ(buf, c.mId);
    }
  }
}

TEST_F(RegUtil, PublicGruuText) {
  char out[kSipRegGruuTextLen];
  ASSERT_EQ(sipRegUtilSetPGruuValue("sip:bob@biloxi.example.com", "1234", out), uTrue);
  EXPECT_STREQ(out, "pub-gruu=\"sip:bob@biloxi.example.com;gr=urn%3Auuid%3A1234\"");
  std::string longAor = "sip:" + std::string(196, 'b');
  EXPECT_EQ(sipRegUtilSetPGruuValue(longAor.c_str(), "1234", out), uFalse);
  EXPECT_EQ(sipRegUtilSetPGruuValue("", "1234", out), uFalse);
}

TEST_F(RegUtil, TemporaryGruuDecodesToItsAor) {
  const char *aor = "sip:bob@biloxi.example.com";
  char t[kSipRegGruuTextLen];
  ASSERT_EQ(sipRegUtilSetTGruuValue(aor, "1234", t), uTrue);
  std::string text = t;
  EXPECT_EQ(text.rfind("temp-gruu=\"sip:tgruu.", 0), 0u) << text;
  EXPECT_NE(text.find("@biloxi.example.com;gr\""), std::string::npos) << text;
  // The key schedule is not changed by making more.
  for (int i = 0; i < 50; ++i) ASSERT_EQ(sipRegUtilSetTGruuValue("sip:x@y", "1", t), uTrue);
  char got[kSipRegGruuAorLen];
  ASSERT_EQ(sipRegUtilGetTGruuValue(text.c_str(), got), uTrue);
  EXPECT_STREQ(got, aor);
  // The longest AOR an index holds round-trips too; a 200-character one gives no GRUU.
  std::string longest = "sip:" + std::string(110, 'b') + "@" + std::string(12, 'd');
  ASSERT_EQ(sipRegUtilSetTGruuValue(longest.c_str(), "1", t), uTrue);
  ASSERT_EQ(sipRegUtilGetTGruuValue(t, got), uTrue);
  EXPECT_EQ(std::string(got), longest);
  std::string tooLong = "sip:" + std::string(190, 'b') + "@d";
  EXPECT_EQ(sipRegUtilSetTGruuValue(tooLong.c_str(), "1", t), uFalse);
}

TEST_F(RegUtil, ForgedTemporaryGruuIsRefused) {
  char got[kSipRegGruuAorLen];
  {
    qtest::LogCapture cap;
    EXPECT_EQ(sipRegUtilGetTGruuValue("sip:bob@biloxi.example.com;gr", got), uFalse);
    EXPECT_TRUE(cap.has("FAIL! Get STEP1. Base64 String  From Temp GRUU"));
  }
  // Base64 longer than the work buffer, not whole groups, not whole cipher blocks.
  std::string huge = "sip:tgruu." + std::string(400, 'A') + "@h;gr";
  std::string ragged = "sip:tgruu.QUJD@h";  // 3 bytes: no whole block
  std::string partial = "sip:tgruu.QUJDRA@h";
  for (const std::string &s : {huge, ragged, partial}) {
    qtest::LogCapture cap;
    EXPECT_EQ(sipRegUtilGetTGruuValue(s.c_str(), got), uFalse) << s;
  }
  // A whole block of noise decrypts to something without '|' or is refused.
  unsigned char noise[32];
  for (int i = 0; i < 32; ++i) noise[i] = static_cast<unsigned char>(i * 37 + 1);
  char b64[64];
  uint32_t n = 0;
  ASSERT_EQ(secUtilBase64Encode(noise, sizeof(noise), b64, &n), uTrue);
  std::string forged = std::string("sip:tgruu.") + b64 + "@h;gr";
  memset(got, 0, sizeof(got));
  Boolean rc = sipRegUtilGetTGruuValue(forged.c_str(), got);
  if (rc == uTrue) {
    EXPECT_LT(strlen(got), sizeof(got));
  }
}

TEST_F(RegUtil, IndexRecordPrintersShowEveryEntry) {
  SipRegAor2Bind a;
  memset(&a, 0, sizeof(a));
  snprintf(a.mAor, sizeof(a.mAor), "sip:bob@b");
  a.mBindCnt = 2;
  a.mBindList[0] = 0x10;
  a.mBindList[3] = 0x20;
  EXPECT_STREQ(STR_SipRegAor2Bind(&a),
               "mAor(sip:bob@b) mBindCnt(2) mBindList( 0x10 0x0 0x0 0x20 0x0 )");
  SipRegPrid2Bind p;
  memset(&p, 'x', sizeof(p));  // no terminator anywhere in the key
  p.mBindCnt = 1;
  for (auto &id : p.mBindList) id = 0;
  std::string s = STR_SipRegPrid2Bind(&p);
  EXPECT_EQ(s, "mPrid(" + std::string(kSipRegKeyLen, 'x') +
                   ") mBindCnt(1) mBindList( 0x0 0x0 0x0 0x0 0x0 )");
  EXPECT_STREQ(STR_SipRegAor2Bind(nullptr), "");
  EXPECT_STREQ(STR_SipRegEvt(0x12000002), "sipRegTimerEvt_Refresh_await_expired");
  EXPECT_STREQ(STR_SipRegEvt(25), "unknown_SipEvt");
  EXPECT_STREQ(STR_SipRegEvt(0x11000009), "unknown_SipRegCmdEvt");
}

}  // namespace

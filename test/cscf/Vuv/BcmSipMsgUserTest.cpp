// The user part that names a context in this node's URIs (golden texts, round trips, what the
// parser refuses) and the local form of a number by a numbering plan on a test segment.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "cscf/CscfCom/CcSysParaShm.h"
#include "cscf/Vuv/BcmSipMsg.h"
#include "cscf/Vuv/BcmUtil.h"
#include "sim/sysparawriter/SysParaWriter.h"
#include "support/LogCapture.h"
#include "support/SysvIpc.h"

namespace {

// The first tests write a context's id, direction, instance and leg into a user part with
// bcmSipMsgMakeUserInfo and read it back with bcmSipMsgAnalyzeUserInfo. The text has a fixed
// length of 28: "v" and two digits of cluster, "i" and two of instance, a four-letter tag, 16
// digits of id and two of leg. The other tests fill number-plan rows into a shared segment and let
// bcmSipMsgLocalNum turn an international number into its local form. That function reads the rows
// through gSysParaShm, so the segment has to exist before a row is set.
constexpr BcmBcsmId kId = 0x1207b2c30000002aULL;  // cluster 3

BcmUserInfo info(BcmBcsmId id, B_bcsmDir dir, uint8_t inst, Boolean svc, uint8_t leg) {
  BcmUserInfo u;
  memset(&u, 0, sizeof(u));
  u.mBcsmId = id;
  u.mDir = dir;
  u.mInstId = inst;
  u.mSvcLeg = svc;
  u.mSvcLegId = leg;
  return u;
}

// The buffer is filled with 'x' first, so the returned text is right only if the writer put its
// terminator directly after the last digit.
std::string make(const BcmUserInfo &u) {
  char buff[129];
  memset(buff, 'x', sizeof(buff));
  EXPECT_EQ(bcmSipMsgMakeUserInfo(&u, buff, sizeof(buff)), uTrue);
  return buff;
}

TEST(BcmUserInfoTest, GoldenTextsAndRoundTrips) {
  // Read as v03, i01, TERM, 1207b2c30000002a, 00. The tag joins two fields: TERM is the
  // terminating side without a service leg, svco in the next line the originating side with one.
  EXPECT_EQ(make(info(kId, BCSM_DIR_terminate, 1, uFalse, 0)), "v03i01TERM1207b2c30000002a00");
  EXPECT_EQ(make(info(kId, BCSM_DIR_originate, 1, uTrue, 2)), "v03i01svco1207b2c30000002a02");
  // The rows take the fields to their limits, such as an id of all ones and instance and leg 255.
  // The last has leg 9 without a service leg: the number is written and read back whatever mSvcLeg
  // says.
  const BcmUserInfo cases[] = {
      info(kId, BCSM_DIR_originate, 0, uFalse, 0),
      info(kId, BCSM_DIR_terminate, 7, uTrue, 255),
      info(0xFFFFFFFFFFFFFFFFULL, BCSM_DIR_originate, 255, uTrue, 0x80),
      info(0, BCSM_DIR_terminate, 0, uFalse, 0),
      info(bcmUtilMakeBcmBcsmId(BCSM_TYPE_call, 200, 5, 0x7FFFFFFF), BCSM_DIR_originate, 5, uFalse,
           9),
  };
  for (const BcmUserInfo &c : cases) {
    std::string text = make(c);
    SCOPED_TRACE(text);
    EXPECT_EQ(text.size(), 28u);
    BcmUserInfo back;
    // Filled with a pattern and not with zeros, so that a field the parser leaves out cannot pass
    // for one that was read as 0.
    memset(&back, 0x5A, sizeof(back));
    ASSERT_EQ(bcmSipMsgAnalyzeUserInfo(text.c_str(), &back), uTrue);
    EXPECT_EQ(back.mBcsmId, c.mBcsmId);
    EXPECT_EQ(back.mDir, c.mDir);
    EXPECT_EQ(back.mInstId, c.mInstId);
    EXPECT_EQ(back.mSvcLeg, c.mSvcLeg);
    EXPECT_EQ(back.mSvcLegId, c.mSvcLegId);
  }
  // The cluster field is not read: the id carries it.
  BcmUserInfo a, b;
  // Both structures are cleared because memcmp below also compares any padding between the fields.
  memset(&a, 0, sizeof(a));
  memset(&b, 0, sizeof(b));
  ASSERT_EQ(bcmSipMsgAnalyzeUserInfo("v03i01TERM1207b2c30000002a00", &a), uTrue);
  ASSERT_EQ(bcmSipMsgAnalyzeUserInfo("v07i01TERM1207b2c30000002a00", &b), uTrue);
  EXPECT_EQ(memcmp(&a, &b, sizeof(a)), 0);
  // Upper-case digits read like the writer's lower-case ones.
  ASSERT_EQ(bcmSipMsgAnalyzeUserInfo("v03i0AsvctABCDEF0000000001FF", &b), uTrue);
  EXPECT_EQ(b.mInstId, 10u);
  EXPECT_EQ(b.mBcsmId, 0xABCDEF0000000001ULL);
  EXPECT_EQ(b.mSvcLegId, 255u);
  EXPECT_EQ(b.mDir, BCSM_DIR_terminate);
  EXPECT_EQ(b.mSvcLeg, uTrue);
}

TEST(BcmUserInfoTest, WriterRefusals) {
  BcmUserInfo u = info(kId, BCSM_DIR_terminate, 1, uFalse, 0);
  // Exactly 28 characters and the terminator: size 28 is refused with nothing written, 29 is
  // enough.
  char buff[29];
  memset(buff, 'x', sizeof(buff));
  {
    qtest::LogCapture log(ulog::MIN);
    EXPECT_EQ(bcmSipMsgMakeUserInfo(&u, buff, 28), uFalse);
    EXPECT_TRUE(log.has("<bcmSipMsgMakeUserInfo> : need more buffer(29). input(28)")) << log.text();
  }
  EXPECT_EQ(buff[0], 'x');
  EXPECT_EQ(bcmSipMsgMakeUserInfo(&u, buff, 29), uTrue);
  EXPECT_STREQ(buff, "v03i01TERM1207b2c30000002a00");
  EXPECT_EQ(bcmSipMsgMakeUserInfo(&u, buff, 0), uFalse);
  EXPECT_EQ(bcmSipMsgMakeUserInfo(nullptr, buff, 29), uFalse);
  EXPECT_EQ(bcmSipMsgMakeUserInfo(&u, nullptr, 29), uFalse);
  // Neither of the two directions, so there is no tag to write.
  u.mDir = static_cast<B_bcsmDir>(2);
  qtest::LogCapture log(ulog::MIN);
  EXPECT_EQ(bcmSipMsgMakeUserInfo(&u, buff, 29), uFalse);
  EXPECT_TRUE(log.has("unknown direction(2)")) << log.text();
}

TEST(BcmUserInfoTest, ParserRefusesAnyOtherText) {
  // line is the expected log text. A wrong length is "unknown form" before any field is read;
  // otherwise the first number counts the fields read out of five (cluster, instance, tag, id,
  // leg). "v03j01..." gives 1, as the cluster was read and the "i" was missing.
  struct Case {
    std::string text;
    const char *line;
  } cases[] = {
      {"v03i01TERM1207b2c30000002a0", "is unknown form"},    // 27
      {"v03i01TERM1207b2c30000002a000", "is unknown form"},  // 29
      {"", "is unknown form"},
      {"x03i01TERM1207b2c30000002a00", "not full matched. (0) != (5)"},
      {"v0gi01TERM1207b2c30000002a00", "not full matched. (0) != (5)"},
      {"v03j01TERM1207b2c30000002a00", "not full matched. (1) != (5)"},
      // Signs, blanks and "0x" are no hex digits, wherever they stand.
      {"v03i+1TERM1207b2c30000002a00", "not full matched. (1) != (5)"},
      {"v03i 1TERM1207b2c30000002a00", "not full matched. (1) != (5)"},
      {"v-3i01TERM1207b2c30000002a00", "not full matched. (0) != (5)"},
      {"v03i01TERM0x07b2c30000002a00", "not full matched. (3) != (5)"},
      {"v03i01TERM-207b2c30000002a00", "not full matched. (3) != (5)"},
      {"v03i01TERM 207b2c30000002a00", "not full matched. (3) != (5)"},
      {"v03i01TERM1207b2c30000002a+1", "not full matched. (4) != (5)"},
      {"v03i01TERM1207b2c30000002a 1", "not full matched. (4) != (5)"},
      {"v03i01TE M1207b2c30000002a00", "not full matched. (2) != (5)"},
      {"v03i01TERM1207b2c3000000\n2a0", "not full matched. (3) != (5)"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    BcmUserInfo u;
    memset(&u, 0x5A, sizeof(u));
    // Kept for a comparison of the whole structure: a text that stops at any of the five fields
    // must store none of them, also not those already read.
    BcmUserInfo before = u;
    qtest::LogCapture log(ulog::DEB0);
    EXPECT_EQ(bcmSipMsgAnalyzeUserInfo(c.text.c_str(), &u), uFalse);
    EXPECT_TRUE(log.has(c.line)) << log.text();
    EXPECT_EQ(memcmp(&u, &before, sizeof(u)), 0);
  }
  // The text is a URI's user info: a password after the user shows as "***" in every line.
  const struct {
    // The password counts towards the length: "v03i01TERM1207b2c3:Pw7secret" is 18 + 10 = 28
    // characters, so it passes the length check and fails only at the id, with 3 fields read.
    const char *text, *line;
  } withPassword[] = {
      {"as:Pw7secret", "<bcmSipMsgAnalyzeUserInfo> : (as:***) is unknown form"},
      {"v03i01TERM1207b2c30000002a00:Pw7", "(v03i01TERM1207b2c30000002a00:***) is unknown form"},
      {"v03i01TERM1207b2c3:Pw7secret", "(v03i01TERM1207b2c3:***) is not full matched. (3) != (5)"},
      {"v03i01TERM1207b2c30000002a:Pw7secret", "(v03i01TERM1207b2c30000002a:***) is unknown form"},
  };
  for (const auto &c : withPassword) {
    SCOPED_TRACE(c.text);
    BcmUserInfo u;
    qtest::LogCapture log(ulog::DEB0);
    EXPECT_EQ(bcmSipMsgAnalyzeUserInfo(c.text, &u), uFalse);
    EXPECT_TRUE(log.has(c.line)) << log.text();
    EXPECT_FALSE(log.has("Pw7")) << log.text();
  }
  // An unknown tag (the tags are case-sensitive) is found after the fields were stored.
  BcmUserInfo u;
  memset(&u, 0x5A, sizeof(u));
  {
    qtest::LogCapture log(ulog::DEB0);
    // The form is right and all five fields are read, so instance, id and leg are stored before
    // the tag is looked up. After this refusal only mDir keeps its old pattern, which means the
    // structure is partly new and must not be used.
    EXPECT_EQ(bcmSipMsgAnalyzeUserInfo("v03i01orig1207b2c30000002a04", &u), uFalse);
    EXPECT_TRUE(log.has("(v03i01orig1207b2c30000002a04) is unknown type(orig)")) << log.text();
  }
  EXPECT_EQ(u.mInstId, 1u);
  EXPECT_EQ(u.mBcsmId, kId);
  EXPECT_EQ(u.mSvcLegId, 4u);
  EXPECT_EQ(static_cast<int>(u.mDir), 0x5A5A5A5A);
  EXPECT_EQ(bcmSipMsgAnalyzeUserInfo(nullptr, &u), uFalse);
  EXPECT_EQ(bcmSipMsgAnalyzeUserInfo("v03i01TERM1207b2c30000002a00", nullptr), uFalse);
}

// Gives each test its own segment, with no rows until plan() adds them.
class BcmLocalNumTest : public ::testing::Test {
 protected:
  void SetUp() override {
    key = qtest::sysvTestKey();
    guard.reset(new qtest::ShmGuard(key));
    ASSERT_TRUE(w.create(key, {1}));
    w.complete();
    // Published last, once the segment has been created and completed. TearDown goes the other way
    // and clears the pointer first, so that it does not point to a segment already closed.
    gSysParaShm = w.holder();
  }
  void TearDown() override {
    gSysParaShm = nullptr;
    w.close();
    guard.reset();
  }
  // Adds one row for VCID 1, the same number SetUp gives to create(). The assertion leaves only
  // this helper, so a test goes on after a row that could not be set.
  void plan(uint32_t idx, B_numPlanType type, const char *country, const char *toll) {
    R_CSCF_NUM_PLAN np;
    memset(&np, 0, sizeof(np));
    np.VCID = 1;
    np.C_NUMPLAN_IDX = idx;
    np.C_REQURI_NUM_TYPE = type;
    snprintf(np.C_COUNTRY_CODE, sizeof(np.C_COUNTRY_CODE), "%s", country);
    snprintf(np.C_TOLL_ACCESS_CODE, sizeof(np.C_TOLL_ACCESS_CODE), "%s", toll);
    ASSERT_EQ(cscfDHSetNumPlan(&np), uTrue);
  }
  // The result, or "-" when refused; the buffer must be untouched then.
  std::string local(const std::string &puid, uint32_t buffLen = 128) {
    CscfURI in;
    snprintf(in, sizeof(in), "%s", puid.c_str());
    char buff[256];
    memset(buff, 'M', sizeof(buff));
    if (bcmSipMsgLocalNum(in, buff, buffLen) != uTrue) {
      EXPECT_EQ(std::string(buff, sizeof(buff)), std::string(sizeof(buff), 'M'));
      return "-";
    }
    return buff;
  }

  key_t key = 0;
  std::unique_ptr<qtest::ShmGuard> guard;
  SimSysParaWriter w;
};

TEST_F(BcmLocalNumTest, NoRowThatApplies) {
  EXPECT_EQ(local("tel:+821012345678"), "-");
  plan(1, numPlanType_none, "82", "0");
  EXPECT_EQ(local("tel:+821012345678"), "-");
  // Each step adds one reason for finding nothing: no rows, then a row with the right country code
  // but type none, then a row of the right type with another country code.
  plan(2, numPlanType_localNum, "44", "0");
  qtest::LogCapture log(ulog::MIN);
  EXPECT_EQ(local("tel:+821012345678"), "-");
  EXPECT_TRUE(log.has("<bcmSipMsgLocalNum> No Match Data(tel:+821012345678)")) << log.text();
}

TEST_F(BcmLocalNumTest, FirstOccurrenceOfTheFirstMatchingRow) {
  // Row 1 has the matching code 82 but the wrong type. If it were used, the result would start
  // with 9 and not with the 0 of row 3.
  plan(1, numPlanType_none, "82", "9");
  plan(2, numPlanType_localNum, "1", "7");
  plan(3, numPlanType_localNum, "82", "0");
  // The plus sign and the country code are replaced together by the access code: "+82" becomes "0"
  // and the rest of the URI, with its host and parameters, stays.
  EXPECT_EQ(local("tel:+821012345678"), "tel:01012345678");
  EXPECT_EQ(local("sip:+821012345678@ims.example.com;user=phone"),
            "sip:01012345678@ims.example.com;user=phone");
  // Only the first "+82" is replaced; the second stays as part of the number.
  EXPECT_EQ(local("tel:+82+82"), "tel:0+82");
  // Row 2 comes first when its prefix occurs.
  EXPECT_EQ(local("tel:+15551234"), "tel:75551234");
  qtest::LogCapture log(ulog::MIN);
  local("tel:+8210");
  EXPECT_TRUE(log.has("GlobalNum(tel:+8210) LocalNum(tel:010) (+82->0)")) << log.text();
}

TEST_F(BcmLocalNumTest, AResultLongerThanTheBufferIsRefused) {
  plan(1, numPlanType_localNum, "1", "0000000000");
  // "+1" gives way to ten zeros, so the text grows by 8, from 106 to 114. With the terminator that
  // needs 115, and 114 is refused.
  std::string puid = "tel:+1" + std::string(100, '5');  // 106 in, 114 out
  EXPECT_EQ(local(puid, 115), "tel:0000000000" + std::string(100, '5'));
  EXPECT_EQ(local(puid, 114), "-");
  EXPECT_EQ(local(puid, 0), "-");
  // An identity of 127 characters grows to 135.
  std::string full = "tel:+1" + std::string(121, '5');
  // The identity itself would fit 128 bytes with its terminator; it is the result of 135 that does
  // not, so a buffer of the input's size is not enough.
  EXPECT_EQ(local(full, 128), "-");
  EXPECT_EQ(local(full, 136).size(), 135u);
}

}  // namespace

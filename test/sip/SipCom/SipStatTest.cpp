// Message statistics and the request-check settings.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "sip/SipCom/SipApi.h"
#include "sip/SipCom/SipMsgApi.h"
#include "sip/SipCom/SipMsgValEntity.h"
#include "support/sip/SipTestStack.h"

namespace {

using siptest::SipTestStack;

// The status columns, one row per column that counts a code.
TEST(SipStatTest, StatusColumnMap) {
  // Each pair is a status code and its expected column. 503 and 504 share column 45; 202, 422, 199
  // and 699 have none of their own and fall into column 53.
  const struct {
    unsigned short mCode;
    uint32_t mCol;
  } cases[] = {
      {100, 1},  {180, 2},  {181, 3},  {182, 4},  {183, 5},  {200, 6},  {300, 8},  {301, 9},
      {302, 10}, {305, 11}, {380, 12}, {400, 13}, {401, 14}, {402, 15}, {403, 16}, {404, 17},
      {405, 18}, {406, 19}, {407, 20}, {408, 21}, {410, 22}, {413, 23}, {414, 24}, {415, 25},
      {416, 26}, {420, 27}, {421, 28}, {423, 30}, {480, 31}, {481, 32}, {482, 33}, {483, 34},
      {484, 35}, {485, 36}, {486, 37}, {487, 38}, {488, 39}, {491, 40}, {493, 41}, {500, 42},
      {501, 43}, {502, 44}, {503, 45}, {504, 45}, {505, 47}, {513, 48}, {600, 49}, {603, 50},
      {604, 51}, {606, 52}, {202, 53}, {422, 53}, {199, 53}, {699, 53},
  };
  // Indexed by column, so kSipStatCodeColNum must stay above 53, the largest column in the table.
  bool used[kSipStatCodeColNum] = {};
  for (const auto &c : cases) {
    EXPECT_EQ(sipUtilStatCodeColumn(c.mCode), c.mCol) << c.mCode;
    used[c.mCol] = true;
  }
  // No listed code reaches these columns. Requests are counted in column 0, and 46 stays empty
  // because 504 goes to 45.
  for (uint32_t col : {0u, 7u, 29u, 46u}) EXPECT_FALSE(used[col]) << col;
}

// Keeps each decoded text and its id until the test is over. Tests hand the ids to
// sipUtilStatUpdate and read the counts from mVal, which starts at zero because gtest builds a new
// fixture per test.
class SipStatFixture : public ::testing::Test {
 protected:
  SipMsgId decode(const std::string &text) {
    mTexts.push_back(text);
    SipMsgId id = 0;
    // EXPECT, because an ASSERT macro returns without a value and cannot stand in a function that
    // returns an id.
    EXPECT_EQ(sipMsgDecode(&id, &mTexts.back()[0], static_cast<unsigned>(text.size())), sipRtn_OK);
    mIds.push_back(id);
    return id;
  }
  // Also runs after an ASSERT has ended the test body early, and before mTexts is destroyed.
  void TearDown() override {
    for (SipMsgId id : mIds) sipMsgDelete(id);
  }
  SipStatValue mVal = {};
  std::vector<std::string> mTexts;
  std::vector<SipMsgId> mIds;
};

// The first index of a table is the method's row (REGISTER 0, INVITE 1, ACK 2, SUBSCRIBE 6), the
// second the status column. The third argument picks the received side (uTrue) or the sent side
// (uFalse); the fourth marks a retransmission.
TEST_F(SipStatFixture, CountsByMethodStatusAndClass) {
  ASSERT_EQ(
      sipUtilStatUpdate(decode(siptest::response(200, "INVITE")), &mVal, uTrue, uFalse, nullptr),
      sipRtn_OK);
  EXPECT_EQ(mVal.mGeneral.mReceived, 1u);
  EXPECT_EQ(mVal.mReceived[1][6], 1u);
  // The class column is the code's first digit less one: 200 gives 1, and the 504 below gives 4.
  EXPECT_EQ(mVal.mClsReceived[1][1], 1u);

  ASSERT_EQ(
      sipUtilStatUpdate(decode(siptest::response(504, "REGISTER")), &mVal, uFalse, uFalse, nullptr),
      sipRtn_OK);
  EXPECT_EQ(mVal.mSent[0][45], 1u);
  EXPECT_EQ(mVal.mSent[0][46], 0u);
  EXPECT_EQ(mVal.mClsSent[0][4], 1u);

  ASSERT_EQ(
      sipUtilStatUpdate(decode(siptest::response(202, "SUBSCRIBE")), &mVal, uTrue, uFalse, nullptr),
      sipRtn_OK);
  EXPECT_EQ(mVal.mReceived[6][53], 1u);

  // A request has no status, so it goes to column 0 of its row and must leave the class table as
  // it was in this copy.
  SipStatValue before = mVal;
  ASSERT_EQ(sipUtilStatUpdate(decode(siptest::request("ACK")), &mVal, uTrue, uFalse, nullptr),
            sipRtn_OK);
  EXPECT_EQ(mVal.mReceived[2][0], 1u);
  EXPECT_EQ(memcmp(mVal.mClsReceived, before.mClsReceived, sizeof(mVal.mClsReceived)), 0);

  // A retransmission sent from the kept summary of a transaction.
  SipTrsMsgInfo info;
  memset(&info, 0, sizeof(info));
  info.mMethod = sipMethod_INVITE;
  info.mStartLine.choice = SipStartLineValue_mResponse_chosen;
  info.mStartLine.u.mResponse.mStatusCode = 180;
  // With message id 0, the method and status come from info instead of a decoded message.
  ASSERT_EQ(sipUtilStatUpdate(0, &mVal, uFalse, uTrue, &info), sipRtn_OK);
  EXPECT_EQ(mVal.mSent[1][2], 1u);
  // Two sent so far: the 504 and this retransmitted 180, which counts as sent and as a
  // retransmission.
  EXPECT_EQ(mVal.mGeneral.mSent, 2u);
  EXPECT_EQ(mVal.mGeneral.mRetransS, 1u);
  info.mStartLine.u.mResponse.mStatusCode = 700;
  // 700 lies outside the status classes; the call fails before any sent counter moves.
  EXPECT_NE(sipUtilStatUpdate(0, &mVal, uFalse, uFalse, &info), sipRtn_OK);
  EXPECT_EQ(mVal.mGeneral.mSent, 2u);
  EXPECT_EQ(sipUtilStatUpdate(0, &mVal, uFalse, uFalse, nullptr), sipRtn_BadArg);
  EXPECT_EQ(sipUtilStatUpdate(1, nullptr, uFalse, uFalse, nullptr), sipRtn_BadArg);
}

// A method with no row is counted in the general counters and nowhere else.
TEST_F(SipStatFixture, AResponseWithoutARowCountsInTheGeneralCountersOnly) {
  SipTrsMsgInfo info;
  memset(&info, 0, sizeof(info));
  info.mStartLine.choice = SipStartLineValue_mResponse_chosen;
  info.mStartLine.u.mResponse.mStatusCode = 200;
  SipStatValue zero = {};
  // UpdateRegNew below puts method 16 in row 15, so a row is the method less one: 0 would fall
  // before the table and 1000 far past it.
  for (int m : {0, 19, 1000}) {
    info.mMethod = static_cast<SipMethod>(m);
    ASSERT_EQ(sipUtilStatUpdate(0, &mVal, uTrue, uFalse, &info), sipRtn_OK) << m;
  }
  EXPECT_EQ(mVal.mGeneral.mReceived, 3u);
  // Compares everything from mReceived to the end of the struct. mGeneral has to lie in front of
  // it, since its count of 3 would break the match.
  EXPECT_EQ(memcmp(mVal.mReceived, zero.mReceived,
                   sizeof(SipStatValue) - offsetof(SipStatValue, mReceived)),
            0);
  // The same unknown method is an error for a request, though a response with it is accepted.
  info.mStartLine.choice = SipStartLineValue_mRequest_chosen;
  info.mMethod = static_cast<SipMethod>(0);
  EXPECT_EQ(sipUtilStatUpdate(0, &mVal, uTrue, uFalse, &info), sipRtn_InternalErr);
  EXPECT_EQ(sipUtilStatUpdateRegNew(16, &mVal), sipRtn_OK);
  EXPECT_EQ(sipUtilStatUpdateRegNew(17, &mVal), sipRtn_OK);
  EXPECT_EQ(sipUtilStatUpdateRegNew(1, &mVal), sipRtn_BadArg);
  EXPECT_EQ(mVal.mSent[15][0], 1u);
  EXPECT_EQ(mVal.mSent[16][0], 1u);
}

TEST(SipStatTest, ReadingWithCleanClearsWhatWasRead) {
  SipTestStack s;
  ASSERT_TRUE(s.ok());
  SipTpInfo t = siptest::tuple(sipProtocol_udp, "10.0.0.1", 5060, "198.51.100.7", 5070);
  ASSERT_EQ(s.push(siptest::request("INVITE"), t), sipRtn_OK);
  ASSERT_EQ(s.push(siptest::response(486, "INVITE"), t), sipRtn_OK);
  EXPECT_NE(s.push("garbage\r\n\r\n", t), sipRtn_OK);
  SipStatGenValue g;
  // Copies the general counters out, then clears them. The garbage counts as a decoding failure
  // and not as a received message, hence 2 and 1.
  ASSERT_EQ(sipGetMsgStatGen(s.entity(), &g, uTrue), sipRtn_OK);
  EXPECT_EQ(g.mReceived, 2u);
  EXPECT_EQ(g.mDecodingFail, 1u);
  SipStatValue v;
  ASSERT_EQ(sipGetMsgStat(s.entity(), &v, uFalse), sipRtn_OK);
  EXPECT_EQ(v.mGeneral.mReceived, 0u) << "general counters cleared alone";
  EXPECT_EQ(v.mReceived[1][0], 1u);
  // Column 37 is the one for 486; the INVITE request itself is in column 0.
  EXPECT_EQ(v.mReceived[1][37], 1u);
  // This read clears the method tables too, so the next one must return a struct that is zero
  // throughout.
  ASSERT_EQ(sipGetMsgStat(s.entity(), &v, uTrue), sipRtn_OK);
  ASSERT_EQ(sipGetMsgStat(s.entity(), &v, uFalse), sipRtn_OK);
  SipStatValue zero = {};
  EXPECT_EQ(memcmp(&v, &zero, sizeof(v)), 0);
  EXPECT_EQ(sipGetMsgStat(nullptr, &v, uFalse), sipRtn_InternalErr);
  EXPECT_EQ(sipGetMsgStat(s.entity(), nullptr, uFalse), sipRtn_BadArg);
  EXPECT_EQ(sipClrMsgStat(s.entity()), sipRtn_OK);
  EXPECT_EQ(sipClrMsgStatGen(nullptr), sipRtn_InternalErr);
}

// ---- request-check settings ----

std::string list(int n, size_t len, char c = 'M') {
  // Joins n values of len characters, so a test can hit a count limit or a length limit
  // separately: list(2, 3) gives "AMM, BMM".
  std::string out;
  for (int i = 0; i < n; i++) {
    if (i) out += ", ";
    std::string v(len, c);
    // Needs len of at least 1. The first letter runs from A to Z and then starts over, so value 26
    // equals value 0.
    v[0] = static_cast<char>('A' + i % 26);
    out += v;
  }
  return out;
}

TEST(SipCheckTest, ListsKeepTheirLimits) {
  SipTestStack s;
  ASSERT_TRUE(s.ok());
  SipEntity *e = s.entity();
  SipMsgValEntity *v = e->mMsgValEntity;
  EXPECT_EQ(v->mMaxForwardsChecking, uTrue) << "the start-up's two checks";
  EXPECT_EQ(v->mURISchemeChecking, uTrue);

  // Exactly at both limits: 32 methods of 31 characters. The calls below go one past each limit in
  // turn.
  ASSERT_EQ(sipCheckAllowMethod(e, list(32, 31).c_str(), uTrue), sipRtn_OK);
  EXPECT_EQ(v->mMethodCount, 32u);
  EXPECT_EQ(v->mMethodChecking, uTrue);
  EXPECT_EQ(std::string(v->mMethod[31]).size(), 31u);
  EXPECT_EQ(sipCheckAllowMethod(e, list(33, 3).c_str(), uTrue), sipRtn_InvalidMsgSize);
  EXPECT_EQ(v->mMethodCount, 32u) << "the previous settings stay";
  EXPECT_EQ(sipCheckAllowMethod(e, list(2, 32).c_str(), uTrue), sipRtn_InvalidMsgSize);
  EXPECT_EQ(v->mMethodCount, 32u);
  // Switching a check off needs no list, and it empties the stored one.
  ASSERT_EQ(sipCheckAllowMethod(e, nullptr, uFalse), sipRtn_OK);
  EXPECT_EQ(v->mMethodCount, 0u);
  EXPECT_EQ(v->mMethodChecking, uFalse);

  ASSERT_EQ(sipCheckRequire(e, "100rel, precondition,timer", uTrue), sipRtn_OK);
  EXPECT_EQ(v->mRequireCount, 3u);
  EXPECT_STREQ(v->mRequire[1], "precondition");
  EXPECT_STREQ(v->mRequire[2], "timer");
  // 15 characters is the longest option tag accepted; the next call tries 16.
  EXPECT_EQ(sipCheckRequire(e, list(1, 15).c_str(), uTrue), sipRtn_OK);
  EXPECT_EQ(sipCheckRequire(e, list(1, 16).c_str(), uTrue), sipRtn_InvalidMsgSize);
  EXPECT_EQ(sipCheckProxyRequire(e, list(16, 4).c_str(), uTrue), sipRtn_OK);
  EXPECT_EQ(v->mPRequireCount, 16u);
  EXPECT_EQ(sipCheckProxyRequire(e, list(17, 4).c_str(), uTrue), sipRtn_InvalidMsgSize);

  EXPECT_EQ(sipCheckContentEncoding(e, list(1, 9).c_str(), uTrue), sipRtn_OK);
  EXPECT_EQ(sipCheckContentEncoding(e, list(1, 10).c_str(), uTrue), sipRtn_InvalidMsgSize);
  EXPECT_EQ(sipCheckContentLanguage(e, list(10, 31).c_str(), uTrue), sipRtn_OK);
  EXPECT_EQ(sipCheckContentLanguage(e, list(11, 2).c_str(), uTrue), sipRtn_InvalidMsgSize);

  // A missing list, or one far over every limit, is refused without harm.
  EXPECT_EQ(sipCheckRequire(e, nullptr, uTrue), sipRtn_BadArg);
  EXPECT_EQ(sipCheckAllowMethod(e, list(101, 2).c_str(), uTrue), sipRtn_InvalidMsgSize);
  EXPECT_EQ(sipCheckAllowMethod(e, list(5000, 2).c_str(), uTrue), sipRtn_InvalidMsgSize);
}

// Content type, language and encoding each keep a list, but mBodyChecking is common to them: it is
// on while at least one list holds a value, whatever the flag of the last call.
TEST(SipCheckTest, BodyListsShareOneSwitch) {
  SipTestStack s;
  ASSERT_TRUE(s.ok());
  SipEntity *e = s.entity();
  SipMsgValEntity *v = e->mMsgValEntity;
  ASSERT_EQ(sipCheckContentType(e, nullptr, 0, uTrue), sipRtn_OK);
  EXPECT_EQ(v->mBodyChecking, uFalse) << "no list holds a value";
  // Eleven entries, so that the call refused for its count still points at real storage.
  SipContTypeValue types[11];
  memset(types, 0, sizeof(types));
  strcpy(types[0].mType, "application");
  strcpy(types[0].mSubType, "sdp");
  EXPECT_EQ(sipCheckContentType(e, types, 11, uTrue), sipRtn_InvalidMsgSize);
  ASSERT_EQ(sipCheckContentType(e, types, 1, uTrue), sipRtn_OK);
  EXPECT_EQ(v->mBodyChecking, uTrue);
  EXPECT_STREQ(v->mContentType[0].mSubType, "sdp");
  // uFalse empties just the language list; the stored content type keeps the shared switch on.
  ASSERT_EQ(sipCheckContentLanguage(e, "en", uFalse), sipRtn_OK);
  EXPECT_EQ(v->mBodyChecking, uTrue) << "content types still set";
  ASSERT_EQ(sipCheckContentType(e, nullptr, 0, uFalse), sipRtn_OK);
  EXPECT_EQ(v->mBodyChecking, uFalse);
  ASSERT_EQ(sipCheckContentEncoding(e, "gzip", uTrue), sipRtn_OK);
  EXPECT_EQ(v->mBodyChecking, uTrue);
  ASSERT_EQ(sipCheckContentEncoding(e, nullptr, uFalse), sipRtn_OK);
  EXPECT_EQ(v->mBodyChecking, uFalse);
}

TEST(SipCheckTest, SwitchesAndAMissingChecker) {
  SipTestStack s;
  ASSERT_TRUE(s.ok());
  SipEntity *e = s.entity();
  ASSERT_EQ(sipCheckContentLength(e, uTrue), sipRtn_OK);
  EXPECT_EQ(e->mMsgValEntity->mContentLengthChecking, uTrue);
  ASSERT_EQ(sipCheckURIScheme(e, uFalse), sipRtn_OK);
  EXPECT_EQ(e->mMsgValEntity->mURISchemeChecking, uFalse);
  // The checker is taken out to reach the missing-checker path. The checks in between are EXPECTs,
  // so the pointer is put back even if one fails, before the stack is destroyed.
  SipMsgValEntity *keep = e->mMsgValEntity;
  e->mMsgValEntity = nullptr;
  EXPECT_EQ(sipCheckMaxForwards(e, uTrue), sipRtn_InternalErr);
  EXPECT_EQ(sipCheckRequire(e, "x", uTrue), sipRtn_InternalErr);
  e->mMsgValEntity = keep;
  EXPECT_EQ(sipCheckMaxForwards(nullptr, uTrue), sipRtn_InternalErr);
}

}  // namespace

// The caller-preference engine on requests of the message store: RFC 3841's worked example,
// implicit ordering, the edge cases of filtering and scoring as one table, scores, refusals that
// leave the result untouched, trace logging that changes nothing, and the text form of a set.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "app/QALM/FeatPref.h"
#include "sip/SipCom/SipMsgApi.h"
#include "support/LogCapture.h"

namespace featpreftest {

// One target as a table writes it. The contact text may carry a q parameter of its own, separate
// from the q field, and the tables below depend on which of the two a computation reads.
struct T {
  std::string contact;
  float q;
};

// Gives each test a running engine and an empty message. Initialising again while an engine exists
// succeeds and keeps that engine, so g_FP and what it remembers carry over from test to test,
// while the message is new each time.
class FeatPrefTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(initFeatPref(), uTrue);
    ASSERT_NE(g_FP, nullptr);
    ASSERT_EQ(sipMsgCreate(&mId), sipRtn_OK);
  }
  void TearDown() override {
    // A zero handle means there is no message to delete: either creation failed in SetUp, or a
    // test gave its message up and could not replace it.
    if (mId != 0) {
      EXPECT_EQ(sipMsgDelete(mId), sipRtn_OK);
    }
  }

  // Stores the value in the fixture before handing it over, so that the pointer in val stays good
  // for the whole test. The ASSERT leaves just this helper when it fails; the calling test goes
  // on.
  void add(const char *hdr, const std::string &v) {
    mValues.push_back(v);
    SipMsgHdrValue val = {mValues.back().data(), static_cast<uint32_t>(mValues.back().size())};
    ASSERT_EQ(sipMsgAddHdrValue(mId, hdr, val, uTrue), sipRtn_OK) << v;
  }
  // Targets with handles 1, 2, ... in order; the texts live as long as the test.
  TargetSet set(const std::vector<T> &targets) {
    TargetSet s;
    // Entries beyond the targets are left with handle 0 and a null contact. There is no check
    // against the size of mSets, so a list must not have more than five targets.
    memset(&s, 0, sizeof(s));
    s.mCnt = static_cast<uint32_t>(targets.size());
    for (size_t i = 0; i < targets.size(); ++i) {
      // The deque matters here: push_back on a deque leaves existing elements where they are. In a
      // vector, growth would move short strings together with their characters, and the mContact
      // pointers taken earlier would dangle.
      mTexts.push_back(targets[i].contact);
      // The handle is the position plus one, so an expected order such as {5, 1, 4} reads as the
      // fifth, first and fourth target of the input.
      s.mSets[i] = Target{i + 1, mTexts.back().data(), targets[i].q};
    }
    return s;
  }
  // Reads as many handles as mCnt says. Call it after a successful operation: in a set that still
  // holds its marks the count is 0x5A5A5A5A, and the loop would run far past the array.
  static std::vector<unsigned long long> order(const TargetSet &s) {
    std::vector<unsigned long long> v;
    for (uint32_t i = 0; i < s.mCnt; ++i) v.push_back(s.mSets[i].mUserPtr);
    return v;
  }
  // A result set full of marks, to see what an operation wrote.
  static TargetSet marked() {
    TargetSet r;
    memset(&r, 0x5A, sizeof(r));
    return r;
  }
  // Compares every byte, the count included, so even a result that was merely emptied is told
  // apart from one that was not written.
  static bool untouched(const TargetSet &r) {
    TargetSet m = marked();
    return memcmp(&r, &m, sizeof(r)) == 0;
  }
  // The engine's own record of a target from the last computation. The index is the position in
  // the input, not in the sorted result, and dropped targets keep their record, so the reason for
  // a missing one can be checked.
  const ContactInfo &info(unsigned i) { return g_FP->mTargetSet[i]; }

  SipMsgId mId = 0;
  // Both deques own text that sets and header values point into. They are members rather than
  // locals because TearDown, which deletes the message, runs before they are destroyed.
  std::deque<std::string> mTexts;
  std::deque<std::string> mValues;
};

// ---------------------------------------------------------------------------------------------
// RFC 3841, section 10

const std::vector<T> kRfcBindings = {
    {"sip:u1@h.example.com;audio;video;methods=\"INVITE,BYE\";q=0.2", 0.2f},
    {"sip:u2@h.example.com;audio=\"FALSE\";methods=\"INVITE\";actor=\"msg-taker\";q=0.2", 0.2f},
    {"sip:u3@h.example.com;audio;actor=\"msg-taker\";methods=\"INVITE\";video;q=0.3", 0.3f},
    {"sip:u4@h.example.com;audio;methods=\"INVITE,OPTIONS\";q=0.2", 0.2f},
    {"sip:u5@h.example.com;q=0.5", 0.5f},
};

// The preferences go in as whole header lines, each ended by CRLF, or as an empty string. The text
// after them closes the header section, so a missing CRLF would fuse the last preference with
// Content-Length.
std::string invite(const std::string &prefs) {
  return "INVITE sip:bob@example.com SIP/2.0\r\n"
         "Via: SIP/2.0/UDP pc.example.com;branch=z9hG4bK776asdhds\r\n"
         "Max-Forwards: 70\r\n"
         "To: <sip:bob@example.com>\r\n"
         "From: <sip:alice@example.com>;tag=1928301774\r\n"
         "Call-ID: a84b4c76e66710\r\n"
         "CSeq: 314159 INVITE\r\n" +
         prefs + "Content-Length: 0\r\n\r\n";
}

class FeatPrefRfcTest : public FeatPrefTest {
 protected:
  // Replaces the test's message with the decoded INVITE.
  void decode(const std::string &prefs) {
    EXPECT_EQ(sipMsgDelete(mId), sipRtn_OK);
    // Cleared before decoding, so that a failed decode does not make TearDown delete the old
    // message a second time.
    mId = 0;
    mValues.push_back(invite(prefs));
    ASSERT_EQ(
        sipMsgDecode(&mId, mValues.back().data(), static_cast<unsigned>(mValues.back().size())),
        sipRtn_OK);
  }
  // The Qa figures follow from the three Accept-Contact values. For u1, audio gives 1, video gives
  // 1, and methods with class gives one match of two, 0.5: 2.5 over 3 rules. For u4, audio gives
  // 1, video;explicit counts as a rule with score 0, and the last value matches nothing and is not
  // counted: 1 over 2 rules. u5 names no features and gets 1.0.
  void expectRfcResult() {
    TargetSet in = set(kRfcBindings);
    TargetSet out = marked();
    ASSERT_EQ(computeFeatPref(&in, mId, &out), uTrue);
    // u3 rejected, u2 dropped by "audio;require"; u5 (q 0.5) first, then u1 and u4 at q 0.2
    // ordered by their scores.
    EXPECT_EQ(order(out), (std::vector<unsigned long long>{5, 1, 4}));
    EXPECT_FLOAT_EQ(out.mSets[0].mQ, 0.5f);
    EXPECT_STREQ(out.mSets[1].mContact, kRfcBindings[0].contact.c_str());
    EXPECT_EQ(out.mSets[1].mContact, in.mSets[0].mContact) << "the caller's own text";
    EXPECT_TRUE(info(2).bit_mask & kFpTargetDropped);
    EXPECT_TRUE(info(1).bit_mask & kFpTargetDropped);
    EXPECT_NEAR(info(0).mQa, 2.5f / 3, 1e-6);
    EXPECT_EQ(info(0).mRuleNum, 3u);
    EXPECT_FLOAT_EQ(info(3).mQa, 0.5f);
    EXPECT_EQ(info(3).mRuleNum, 2u);
    EXPECT_FLOAT_EQ(info(4).mQa, 1.0f);
  }
};

TEST_F(FeatPrefRfcTest, WorkedExampleOneValuePerLine) {
  decode(
      "Reject-Contact: *;actor=\"msg-taker\";video\r\n"
      "Accept-Contact: *;audio;require\r\n"
      "Accept-Contact: *;video;explicit\r\n"
      "Accept-Contact: *;methods=\"BYE\";class=\"business\";q=1.0\r\n");
  expectRfcResult();
}

// The same preferences in another layout: two values share a line and the Accept-Contact lines are
// split by a Reject-Contact. The result must not depend on how values are spread over lines.
TEST_F(FeatPrefRfcTest, WorkedExampleAsCommaListsAndRepeatedLines) {
  decode(
      "Accept-Contact: *;audio;require, *;video;explicit\r\n"
      "Reject-Contact: *;actor=\"msg-taker\";video\r\n"
      "Accept-Contact: *;methods=\"BYE\";class=\"business\";q=1.0\r\n");
  expectRfcResult();
}

TEST_F(FeatPrefRfcTest, WithoutPreferencesTheBindingsKeepTheirQOrder) {
  decode("");
  TargetSet in = set(kRfcBindings);
  TargetSet out = marked();
  ASSERT_EQ(computeFeatPref(&in, mId, &out), uTrue);
  // u5 leads with 0.5 and u3 follows with 0.3. The other three tie at 0.2 and stay in input order;
  // u3 and u2, which the preferences would have dropped, are still there.
  EXPECT_EQ(order(out), (std::vector<unsigned long long>{5, 3, 1, 2, 4}));
}

// ---------------------------------------------------------------------------------------------
// Edge cases

TEST_F(FeatPrefTest, FilteringAndOrdering) {
  // Exactly as many characters as a string comparison looks at. The row that uses it puts b after
  // them on one side and c on the other, so the values still count as equal and the target is
  // dropped.
  const std::string a127(127, 'a');
  struct Row {
    const char *name;
    // The q field of a target decides the order in rows without accept and reject values. With
    // either present, the q inside the contact text takes over: texts with a last q of 0.7, none
    // and 0.9 count as 0.7, 1.0 and 0.9 and give {2, 3, 1}, though the fields 0.9, 0.2 and 0.1
    // would give {1, 2, 3}.
    std::vector<T> targets;
    std::vector<std::string> accept;
    std::vector<std::string> reject;
    bool ok;
    // Expected handles, best target first. An empty list with ok true means that the computation
    // succeeds with no target left; with ok false the list is not looked at.
    std::vector<unsigned long long> order;
  } rows[] = {
      {"empty set", {}, {}, {}, true, {}},
      {"empty set, values still decoded", {}, {"*;audio"}, {"*;video"}, true, {}},
      {"empty set, a malformed value fails", {}, {"audio"}, {}, false, {}},
      {"implicit: caller's q, ties in order, contacts not read",
       {{"sip:a", 0.5f}, {"<<not a contact", 1.0f}, {"sip:c", 0.5f}, {"sip:d;q=0.1", 0.9f}},
       {},
       {},
       true,
       {2, 4, 1, 3}},
      {"explicit: the Contact's own q, the last one, else 1.0",
       {{"sip:a;q=0.1;q=0.7", 0.9f}, {"sip:b", 0.2f}, {"sip:c;q=0.9", 0.1f}},
       {"*;audio"},
       {},
       true,
       {2, 3, 1}},
      {"explicit: a malformed Contact fails",
       {{"sip:a", 1}, {"<<bad", 1}},
       {"*;audio"},
       {},
       false,
       {}},
      {"all dropped", {{"sip:a;audio", 1}, {"sip:b;video", 1}}, {}, {"*;x"}, true, {}},
      {"no feature parameters: Qa 1.0, before lower Qa at equal q",
       {{"sip:a;audio", 1}, {"sip:b", 1}},
       {"*;video"},
       {},
       true,
       {2, 1}},
      {"only Reject-Contact: survivors with features keep Qa 0",
       {{"sip:a;audio", 1}, {"sip:b;x=1", 1}},
       {},
       {"*;video"},
       true,
       {2, 1}},
      {"a Reject-Contact element without parameters drops nothing",
       {{"sip:a;audio", 1}},
       {},
       {"*"},
       true,
       {1}},
      {"audio;require drops a Contact without audio",
       {{"sip:a;video", 1}, {"sip:b;audio", 0.5}},
       {"*;audio;require"},
       {},
       true,
       {2}},
      {"all-generic Reject-Contact drops every Contact with features",
       {{"sip:a;audio", 1}, {"sip:b", 1}, {"sip:c;+g.x", 1}},
       {},
       {"*;x=1;require"},
       true,
       {2}},
      {"a negated condition value never matches",
       {{"sip:a;+g.x=\"b\"", 1}},
       {},
       {"*;+g.x=\"!a\""},
       true,
       {1}},
      {"a negation on the Contact's value is ignored",
       {{"sip:a;+g.x=\"!a\"", 1}},
       {},
       {"*;+g.x=\"a\""},
       true,
       {}},
      {"numeric values never match, on either side",
       {{"sip:a;+g.x=\"#3\"", 1}, {"sip:b;+g.x=\"3\"", 1}},
       {},
       {"*;+g.x=\"#3\"", "*;+g.y"},
       true,
       {1, 2}},
      {"a boolean condition is decided by the first parameter of its tag",
       {{"sip:a;audio=\"FALSE\";audio", 1}, {"sip:b;audio;audio=\"FALSE\"", 1}},
       {},
       {"*;audio"},
       true,
       {1}},
      {"a list condition looks at every parameter of its tag",
       {{"sip:a;+g.x=\"c\";+g.x=\"d\"", 1}},
       {},
       {"*;+g.x=\"d\""},
       true,
       {}},
      {"tag names compare byte for byte", {{"sip:a;+G.X", 1}}, {}, {"*;+g.x"}, true, {1}},
      {"tag values ignore case", {{"sip:a;+g.x=\"ABC\"", 1}}, {}, {"*;+g.x=\"abc\""}, true, {}},
      {"string values compare exactly",
       {{"sip:a;+g.x=\"<Abc>\"", 1}, {"sip:b;+g.x=\"<abc>\"", 1}},
       {},
       {"*;+g.x=\"<abc>\""},
       true,
       {1}},
      {"a string value against a tag value compares exactly",
       {{"sip:a;+g.x=\"ABC\"", 1}, {"sip:b;+g.x=\"<ABC>\"", 1}},
       {},
       {"*;+g.x=\"abc\""},
       true,
       {2}},
      {"string values count on their first 127 characters",
       {{"sip:a;+g.x=\"<" + a127 + "b>\"", 1}},
       {},
       {"*;+g.x=\"<" + a127 + "c>\""},
       true,
       {}},
      {"a base tag and its full name are one feature",
       {{"sip:a;+sip.audio", 1}, {"sip:b;audio", 1}, {"sip:c;video", 1}},
       {},
       {"*;audio", "*;+sip.video"},
       true,
       {}},
      {"true in its forms",
       {{"sip:a;audio=\"<TRUE>\"", 1}, {"sip:b;audio=\"true\"", 1}, {"sip:c;audio=\"<true>\"", 1}},
       {},
       {"*;audio"},
       true,
       {3}},
      {"a string condition TRUE matches a parameter without value",
       {{"sip:a;audio", 1}, {"sip:b;video", 1}},
       {},
       {"*;audio=\"<TRUE>\""},
       true,
       {2}},
      {"a malformed Reject-Contact value fails", {{"sip:a", 1}}, {"*;audio"}, {"*;q="}, false, {}},
      {"a malformed Accept-Contact value fails",
       {{"sip:a", 1}},
       {"*;audio", "*;audio;required"},
       {},
       false,
       {}},
      {"Accept-Contact orders by score at equal q",
       {{"sip:a;audio", 0.3f}, {"sip:b;audio;video", 0.1f}, {"sip:c;video;q=0.5", 1}},
       {"*;audio;video"},
       {},
       true,
       {2, 1, 3}},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    // Each row needs a message of its own, or the preferences of earlier rows would still apply.
    // The engine is kept, so the table also shows that nothing left from one computation leaks
    // into the next.
    ASSERT_EQ(sipMsgDelete(mId), sipRtn_OK);
    ASSERT_EQ(sipMsgCreate(&mId), sipRtn_OK);
    for (const std::string &v : r.accept) add("Accept-Contact", v);
    for (const std::string &v : r.reject) add("Reject-Contact", v);
    TargetSet in = set(r.targets);
    TargetSet out = marked();
    ASSERT_EQ(computeFeatPref(&in, mId, &out), r.ok ? uTrue : uFalse);
    if (!r.ok) {
      EXPECT_TRUE(untouched(out)) << "a failed computation writes no result";
      // Must skip the order check, since the count in out is still a mark and not a number of
      // targets.
      continue;
    }
    EXPECT_EQ(order(out), r.order);
    for (uint32_t i = r.order.size(); i < kFpTargetMax; ++i)
      EXPECT_EQ(out.mSets[i].mUserPtr, 0x5A5A5A5A5A5A5A5Aull) << "entries beyond the count stay";
  }
}

// Scores a single contact, sip:a;audio, against each Accept-Contact text. In the last row the
// first value scores 1, the explicit one matches nothing but is counted with 0, and the third
// matches one feature of four for 0.25: total 1.25 over 3 rules, a Qa of about 0.417.
TEST_F(FeatPrefTest, AcceptContactScores) {
  struct Row {
    std::string accept;
    // How many Accept-Contact values enter the average. A value of which no feature matches is
    // left out unless it says explicit, so it does not pull the Qa down.
    uint32_t ruleNum;
    float total;
  } rows[] = {
      {"*;audio", 1, 1.0f},                 // every feature matched
      {"*;video", 0, 0.0f},                 // none matched
      {"*;audio;video", 1, 0.5f},           // one of two
      {"*;audio;video;explicit", 1, 0.0f},  // explicit: counted, no score
      {"*;audio;x=1", 1, 1.0f},             // generic parameters do not count
      {"*;x=1", 0, 0.0f},                   // no feature parameter at all
      {"*", 0, 0.0f},
      {"*;audio, *;video;explicit, *;audio;+g.x;+g.y;+g.z", 3, 1.25f},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.accept);
    ASSERT_EQ(sipMsgDelete(mId), sipRtn_OK);
    ASSERT_EQ(sipMsgCreate(&mId), sipRtn_OK);
    add("Accept-Contact", r.accept);
    TargetSet in = set({{"sip:a;audio", 1}});
    TargetSet out = marked();
    ASSERT_EQ(computeFeatPref(&in, mId, &out), uTrue);
    EXPECT_EQ(info(0).mRuleNum, r.ruleNum);
    EXPECT_FLOAT_EQ(info(0).mTotalScore, r.total);
    // Qa is the total divided by the counted rules. Without a counted rule there is nothing to
    // divide by, and the Qa stays 0 with the final flag unset, as the next check shows.
    EXPECT_FLOAT_EQ(info(0).mQa, r.ruleNum ? r.total / r.ruleNum : 0.0f);
    EXPECT_EQ((info(0).bit_mask & kFpTargetQaFinal) != 0, r.ruleNum != 0);
  }
}

// ---------------------------------------------------------------------------------------------
// Refusals

TEST_F(FeatPrefTest, SetsBeyondFiveTargetsAreRefused) {
  TargetSet in = set({{"sip:a", 1}, {"sip:b", 1}});
  // Only the count is raised; no sixth target exists. The operations have to refuse on the number
  // alone, before they walk the entries.
  in.mCnt = 6;
  TargetSet out = marked();
  qtest::LogCapture log;
  EXPECT_EQ(computeFeatPref(&in, mId, &out), uFalse);
  EXPECT_EQ(sortTargetByQ(&in, &out), uFalse);
  EXPECT_EQ(sortTargetByPGruu(nullptr, &in, &out), uFalse);
  EXPECT_EQ(sortTargetByTGruu(mId, &in, &out), uFalse);
  EXPECT_TRUE(untouched(out));
  EXPECT_TRUE(log.has("<computeFeatPref> : target count(6) above 5"));
  EXPECT_EQ(computeFeatPref(nullptr, mId, &out), uFalse);
  EXPECT_EQ(sortTargetByQ(&in, nullptr), uFalse);
}

TEST_F(FeatPrefTest, ValuesBeyondSixteenBitsAreRefused) {
  std::string big = "*;audio;x=" + std::string(70000, 'a');
  EXPECT_EQ(FeatPref::mDecode(FP_AcceptContactValue_PDU, big.data(),
                              static_cast<unsigned>(big.size()), g_FP->mSlist),
            nullptr);
  // Cut to 16 bits the length would name the text's first 4,474 bytes, which do decode.
  EXPECT_NE(FeatPref::mDecode(FP_AcceptContactValue_PDU, big.data(),
                              static_cast<unsigned>(big.size() & 0xFFFF), g_FP->mSlist),
            nullptr);
  // A valid preference is needed to reach the case under test. Without one the order would come
  // from the caller's q, the contact would not be read, and its excessive length would go
  // unnoticed.
  add("Accept-Contact", "*;audio");
  TargetSet in = set({{"sip:a;audio;x=" + std::string(70000, 'a'), 1}});
  TargetSet out = marked();
  EXPECT_EQ(computeFeatPref(&in, mId, &out), uFalse);
  EXPECT_TRUE(untouched(out));
}

TEST_F(FeatPrefTest, FailuresAreLoggedWithTheirSteps) {
  // The trailing semicolon is the last of eight characters. Decoding stops at offset 7, which is
  // why the log shows 7/8 and a lone semicolon as the failing rest. Each calling level then adds
  // its own line, from mDecode up to computeFeatPref.
  add("Reject-Contact", "*;audio;");
  TargetSet in = set({{"sip:a;audio", 1}});
  TargetSet out = marked();
  {
    qtest::LogCapture log(ulog::MIN);
    EXPECT_EQ(computeFeatPref(&in, mId, &out), uFalse);
    EXPECT_TRUE(log.has("<mDecode> : apGlbDecode(2) Fail. errno(36) (7/8)")) << log.text();
    EXPECT_TRUE(log.has("<mDecode>\nINPUT[ *;audio; ]\nFAIL[ ; ]\n"));
    EXPECT_TRUE(log.has("<mCheckRC> : Decode(FP_RejectContactValue_PDU,8) fail"));
    EXPECT_TRUE(log.has("<mCompute> : mCheckRC() fail"));
    EXPECT_TRUE(log.has("<computeFeatPref> : FP->mCompute() fail"));
  }
  {
    // A message that is not there: the count fails.
    qtest::LogCapture log(ulog::MIN);
    EXPECT_EQ(computeFeatPref(&in, mId + 1000, &out), uFalse);
    EXPECT_TRUE(log.has("<mIsExplicit> : sipMsgGetHdrValueCount(Accept-Contact) fail. err("));
    EXPECT_TRUE(log.has("<mCompute> : mIsExplicit fail"));
  }
  {
    TargetSet nul = set({{"sip:a", 1}});
    // The malformed Reject-Contact is still in the message, yet the failure reported is that of
    // the contact: contacts are decoded before the reject values are checked. The target count
    // must end at 0, not at a half-loaded set.
    nul.mSets[0].mContact = nullptr;
    qtest::LogCapture log(ulog::MIN);
    EXPECT_EQ(computeFeatPref(&nul, mId, &out), uFalse);
    EXPECT_TRUE(log.has("<mDecode> : Contact is NULL"));
    EXPECT_TRUE(log.has("<mPatchContact> : decode contact() fail"));
    EXPECT_TRUE(log.has("<mCompute> : mPatchContact() fail"));
    EXPECT_EQ(g_FP->mTargetNum, 0u);
  }
  EXPECT_TRUE(untouched(out));
}

TEST_F(FeatPrefTest, WithoutTheEngineEveryOperationFails) {
  // From here until initFeatPref runs again g_FP must not be used, which rules out the info
  // helper.
  featPrefResetForTest();
  TargetSet in = set({{"sip:a", 1}});
  TargetSet out = marked();
  {
    qtest::LogCapture log(ulog::MIN);
    EXPECT_EQ(computeFeatPref(&in, mId, &out), uFalse);
    EXPECT_EQ(sortTargetByQ(&in, &out), uFalse);
    EXPECT_EQ(sortTargetByPGruu(nullptr, &in, &out), uFalse);
    EXPECT_EQ(sortTargetByTGruu(mId, &in, &out), uFalse);
    EXPECT_EQ(log.count("feature preference not initialized"), 2u);
    EXPECT_EQ(log.count("feature preference & Gruu not initialized"), 2u);
  }
  EXPECT_TRUE(untouched(out));
  {
    qtest::LogCapture log(ulog::MIN);
    ASSERT_EQ(initFeatPref(), uTrue);
    FeatPref *first = g_FP;
    EXPECT_EQ(initFeatPref(), uTrue);
    // A second initialisation reports success but must return the same engine, because a
    // replacement would leave earlier holders of the pointer with the wrong object.
    EXPECT_EQ(g_FP, first);
    EXPECT_TRUE(log.has("<initFeatPref> : feature preference initialization OK."));
    EXPECT_TRUE(log.has("<initFeatPref> : already feature preference initialized"));
  }
}

// ---------------------------------------------------------------------------------------------
// The other orderings

TEST_F(FeatPrefTest, OrderingByQAlone) {
  add("Accept-Contact", "*;video;require");  // not looked at by these operations
  // The first target has no video and the second is no valid contact. Both would be lost if these
  // operations applied the preference or decoded the texts; instead both stay, and the two at 0.1
  // keep their input order.
  TargetSet in = set({{"sip:a;audio", 0.1f}, {"bad<<", 0.9f}, {"sip:c", 0.1f}, {"sip:d", 1}});
  for (int op = 0; op < 2; ++op) {
    TargetSet out = marked();
    Boolean r = op == 0 ? sortTargetByQ(&in, &out) : sortTargetByTGruu(mId, &in, &out);
    ASSERT_EQ(r, uTrue);
    EXPECT_EQ(order(out), (std::vector<unsigned long long>{4, 2, 1, 3})) << op;
    EXPECT_FLOAT_EQ(out.mSets[1].mQ, 0.9f);
  }
  // The input may be the result too.
  ASSERT_EQ(sortTargetByQ(&in, &in), uTrue);
  EXPECT_EQ(order(in), (std::vector<unsigned long long>{4, 2, 1, 3}));
}

// RFC 5627 8.4.1: a public GRUU reaches the contacts of its instance only, in q order; the gr
// value as the Request-URI carries it (escaped or not, any case).
TEST_F(FeatPrefTest, PublicGruuKeepsItsInstanceOnly) {
  const std::string a = "urn:uuid:f81d4fae-7dec-11d0-a765-00a0c91e6bf6";
  const std::string b = "urn:uuid:00000000-0000-1000-8000-000a95a0e128";
  // Targets 1 and 4 share an instance, with q 0.2 and 0.7, hence {4, 1}. The malformed fifth
  // contact belongs to no instance and is left out without failing the operation, unlike in
  // computeFeatPref.
  TargetSet in = set({{"<sip:a1@192.0.2.1>;+sip.instance=\"<" + a + ">\";q=0.2", 0.2f},
                      {"<sip:n@192.0.2.2>;video", 1},
                      {"<sip:b@192.0.2.3>;+sip.instance=\"<" + b + ">\";video", 1},
                      {"<sip:a2@192.0.2.4>;reg-id=2;+sip.instance=\"<" + a + ">\";q=0.7", 0.7f},
                      {"bad<<", 1}});
  // Separates a gr value that is well formed but reaches nobody, which succeeds with an empty set,
  // from one that cannot be used: an escape cut short, or an empty text. A mere prefix of an
  // instance is not a match.
  const struct {
    std::string gr;
    Boolean ok;
    std::vector<unsigned long long> want;
  } cases[] = {
      {a, uTrue, {4, 1}},
      {"urn%3Auuid%3AF81D4FAE-7DEC-11D0-A765-00A0C91E6BF6", uTrue, {4, 1}},
      {b, uTrue, {3}},
      {"urn:uuid:11111111-2222-3333-4444-555555555555", uTrue, {}},
      {"urn:uuid:f81d4fae", uTrue, {}},
      {"urn%3", uFalse, {}},
      {"", uFalse, {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.gr);
    TargetSet out = marked();
    // The operation takes a writable pointer and the table is const, so every case hands over its
    // own copy.
    std::string gr = c.gr;
    ASSERT_EQ(sortTargetByPGruu(gr.data(), &in, &out), c.ok);
    if (c.ok)
      EXPECT_EQ(order(out), c.want);
    else
      EXPECT_TRUE(untouched(out));
  }
}

TEST_F(FeatPrefTest, GruuTargetFirst) {
  TargetSet in = set({{"sip:a", 0.1f}, {"sip:b", 0.5f}, {"sip:c", 0.9f}});
  // Run for its side effect: it loads the three targets into the engine, whose records
  // mSorting4Gruu orders without being given an input set.
  ASSERT_EQ(g_FP->mComputeByQ(&in, &in), uTrue);
  TargetSet out = marked();
  g_FP->mSorting4Gruu(&out);
  EXPECT_EQ(order(out), (std::vector<unsigned long long>{3, 2, 1})) << "no GRUU target";
  // Flags are set by hand on the records, which are still in input order after the sort. sip:a
  // therefore moves ahead of 0.9 and 0.5 despite its q of 0.1, and sip:c stays in second place
  // although marked as dropped.
  g_FP->mTargetSet[0].bit_mask |= kFpTargetGruu;  // sip:a
  g_FP->mTargetSet[2].bit_mask |= kFpTargetDropped;
  g_FP->mSorting4Gruu(&out);
  EXPECT_EQ(order(out), (std::vector<unsigned long long>{1, 3, 2})) << "dropped ones included";
}

// ---------------------------------------------------------------------------------------------
// Trace logging

TEST_F(FeatPrefTest, TracingDoesNotChangeTheResult) {
  // A string value longer than the trace buffer: its record prints too long, yet is used.
  add("Reject-Contact", "*;audio");
  // The first contact is long enough to overflow the trace text but well below the 16-bit limit
  // for decoding, so just its trace fails.
  TargetSet in = set({{"sip:a;+g.x=\"<" + std::string(10300, 's') + ">\"", 1},
                      {"sip:b;audio", 1},
                      {"sip:c", 0.5}});
  TargetSet quiet = marked();
  ASSERT_EQ(computeFeatPref(&in, mId, &quiet), uTrue);
  TargetSet traced = marked();
  {
    qtest::LogCapture log;
    ASSERT_EQ(computeFeatPref(&in, mId, &traced), uTrue);
    EXPECT_TRUE(log.has("<mDecode> : apGlbTrace(0) Fail. errno(5)"));
    EXPECT_TRUE(log.has("TRACE\nINPUT[ sip:c ]\nvalue ContactValue ::\n{\n"));
    EXPECT_TRUE(log.has("<mCheckRC>: (sip:b;audio) dropped by (*;audio)"));
    EXPECT_TRUE(log.has("<computeFeatPref> : feature preference result\ntarget set total[2]\n"));
  }
  // sip:c has no q of its own (1.0) and no features (Qa 1.0): before sip:a's Qa 0.
  EXPECT_EQ(order(quiet), (std::vector<unsigned long long>{3, 1}));
  // Whole sets can be compared bytewise because both runs use the same input, which makes the
  // contact pointers equal, and start from the same marks.
  EXPECT_EQ(memcmp(&quiet, &traced, sizeof(quiet)), 0);
}

TEST_F(FeatPrefTest, TargetSetAsText) {
  TargetSet s = set({{"sip:a", 0.5f}, {"sip:b", 1}});
  // A handle with letters shows that userPtr is printed in hexadecimal.
  s.mSets[1].mUserPtr = 0xabc;
  const char *expected =
      "target set total[2]\n"
      "0th : contact(sip:a) q(0.500) userPtr(1)\n"
      "1th : contact(sip:b) q(1.000) userPtr(abc)\n";
  // With a null buffer the text goes to a static one and the given length does not choose the
  // destination. A later call of this kind overwrites it, so the content is checked first.
  char *text = STR_TargetSet(&s, nullptr, 0);
  EXPECT_STREQ(text, expected);
  EXPECT_EQ(STR_TargetSet(&s, nullptr, 10), text) << "the static buffer";
  char buf[64];
  memset(buf, 'x', sizeof(buf));
  // The length includes the terminating zero: 30 bytes hold 29 characters of text.
  EXPECT_EQ(STR_TargetSet(&s, buf, 30), buf);
  EXPECT_EQ(std::string(buf), std::string(expected).substr(0, 29));
  EXPECT_EQ(buf[30], 'x') << "nothing written past the given length";
  // Runs from a length of 1, which leaves room for the terminator alone, to beyond the 105 bytes
  // that the full text needs with its terminator. The extra byte in each buffer is a guard just
  // past the given length.
  for (unsigned len = 1; len < 120; ++len) {
    std::vector<char> b(len + 1, 'x');
    STR_TargetSet(&s, b.data(), len);
    EXPECT_EQ(b[len], 'x');
    EXPECT_EQ(std::string(b.data()), std::string(expected).substr(0, len - 1));
  }
  // A long set is cut in the static buffer, which stays ended.
  std::string longContact(2000, 'c');
  TargetSet l = set({{longContact, 1}});
  EXPECT_EQ(strlen(STR_TargetSet(&l, nullptr, 0)), kFpStrBuffLen - 1);
}

}  // namespace featpreftest

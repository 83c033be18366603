// Content-Type, Event, Subscription-State and Reason values (PDUs 11, 13, 14, 16): the words and
// parameters they name, the generic fall-backs, the texts written back, listings and failures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SipCodecFixture.h"

namespace sipcomtest {

// Takes the header values known by PDU numbers 11, 13, 14 and 16 through the codec's decoder,
// encoder and printer. A successful dec fills the record at mRec, which the tests then compare
// field by field, damage on purpose or write back as text, while error number and trail are read
// from g. The order matters: rec, enc and trace work on the record decoded last, so the PDU number
// or type given to them has to match the one given to dec. Long lists get an arena of their own,
// replaced again at the end of that test.
class SipEventTest : public SipCodecTest {
 protected:
  // The cast is unchecked, so T has to be the record type of the PDU decoded last, for example
  // FS_EventValue after a dec with 13.
  template <class T>
  T *rec() const {
    return static_cast<T *>(mRec);
  }
  // Follows next and collects the choice numbers in list order, so one comparison checks both the
  // kinds of the parameters and their sequence. A null list gives an empty vector.
  template <class Node>
  static std::vector<uint16_t> choices(const Node *n) {
    std::vector<uint16_t> v;
    for (; n != nullptr; n = n->next) v.push_back(n->value.choice);
    return v;
  }
};

TEST_F(SipEventTest, Cases) {
  // 256 characters is the longest Reason text accepted below; the case that adds one more t,
  // making 257, fails with 36.
  const std::string t256(256, 't');
  // Failures come with two numbers: 1 where no whole value can be read from the start, as in "
  // a/b" or "a/", and 36 where a valid beginning leaves something over, as in "a/b ", which stops
  // at the blank. Blanks after a closing quote are accepted, blanks after a token value are not.
  // The typed expires reaches up to 4294967295, which is 2^32 - 1; one more, or eleven digits
  // worth only 1, is kept as a generic parameter.
  const ValueCase cases[] = {
      // Content-Type
      {11, "application/sdp", true, 1, "application/sdp"},
      {11, "multipart/mixed ;\r\n boundary=\"b 1\" ; charset=UTF-8", true, 1,
       "multipart/mixed;boundary=\"b 1\";charset=UTF-8"},
      {11, "text / plain", true, 1, "text/plain"},
      {11, "a/b;q=\"v\"  ", true, 1, "a/b;q=\"v\""},
      {11, "a/b;q=v ", false, 36, ""},
      {11, " a/b", false, 1, ""},
      {11, "a/b ", false, 36, ""},
      {11, "a/b;q", false, 36, ""},
      {11, "a", false, 1, ""},
      {11, "a/", false, 1, ""},
      // Event
      {13, "reg", true, 1, "reg"},
      {13, "presence.winfo.x;id=7;ID=8;idx=9;id;id=\"q\";id = a", true, 1,
       "presence.winfo.x;id=7;ID=8;idx=9;id;id=\"q\";id=a"},
      {13, "reg.", false, 36, ""},
      {13, "reg..x", false, 36, ""},
      {13, "reg .x", false, 36, ""},
      {13, ".reg", false, 1, ""},
      // Subscription-State; a too large number falls back to a generic parameter, 25 a note
      {14, "ACTIVE;EXPIRES=3600", true, 1, "active;expires=3600"},
      {14, "terminated;reason=NoResource;retry-after=0", true, 1,
       "terminated;reason=noresource;retry-after=0"},
      {14, "pending;reason=other;x=1", true, 1, "pending;reason=other;x=1"},
      {14, "waiting", true, 1, "waiting"},
      {14, "activex", false, 36, ""},
      {14, "active;reason=timeoutx", false, 36, ""},
      {14, "active;expires=4294967295", true, 1, ""},
      {14, "active;expires=4294967296", true, 25, "active;expires=4294967296"},
      {14, "active;expires=00000000001", true, 25, "active;expires=00000000001"},
      {14, "active;Retry-After=5;retryafter=5", true, 1, "active;retry-after=5;retryafter=5"},
      {14, "active;expires=5 ", false, 36, ""},
      // Reason
      {16, "SIP ;cause=200;text=\"Call completed elsewhere\"", true, 1,
       "SIP;cause=200;text=\"Call completed elsewhere\""},
      {16, "q.850;cause=16", true, 1, "Q.850;cause=16"},
      {16, "X-Proto;a=b", true, 1, "X-Proto;a=b"},
      {16, "SIPX", false, 36, ""},
      {16, "Q.850x", false, 36, ""},
      {16, "SIP;text=\"\"", true, 1, "SIP;text=\"\""},
      {16, "SIP;text=\"a\\\"b\"  ", true, 1, "SIP;text=\"a\\\"b\""},
      {16, "SIP;text=\"" + t256 + "\"", true, 1, ""},
      {16, "SIP;text=\"" + t256 + "t\"", false, 36, ""},
      {16, "SIP;text=\"open", false, 36, ""},
      {16, "SIP;cause=4294967296", true, 25, "SIP;cause=4294967296"},
      {16, "SIP;cause=1 ", false, 36, ""},
  };
  for (const ValueCase &c : cases) run(c);
}

TEST_F(SipEventTest, FieldsAsDecoded) {
  ASSERT_EQ(dec("multipart/mixed;boundary=\"b\";x=y", 11), uTrue);
  auto *ct = rec<FS_ContTypeValue>();
  EXPECT_STREQ(ct->mType, "multipart");
  EXPECT_STREQ(ct->mSubType, "mixed");
  // The quoted boundary is choice 2 and the token x=y is choice 1, in the order of the text.
  EXPECT_EQ(choices(ct->mPrmList), (std::vector<uint16_t>{2, 1}));

  ASSERT_EQ(dec("a.b.c;id=1;idx", 13), uTrue);
  auto *ev = rec<FS_EventValue>();
  EXPECT_STREQ(ev->mEventType.mEventPackage, "a");
  // ASSERT stops the test here because the next lines follow the list pointer, which can be relied
  // on only when this bit is set.
  ASSERT_EQ(ev->mEventType.bit_mask, FS_EventType_mEventTemplateList_present);
  EXPECT_STREQ(ev->mEventType.mEventTemplateList->value, "b");
  EXPECT_STREQ(ev->mEventType.mEventTemplateList->next->value, "c");
  // id=1 takes the typed choice 2, while idx is generic, choice 1: beginning with the letters of a
  // known name is not enough to match it.
  EXPECT_EQ(choices(ev->mEventParamList), (std::vector<uint16_t>{2, 1}));
  EXPECT_EQ(trace(uTrue, 32768, nullptr, 13),
            "value EventValue ::\n{\n  mEventType {\n    mEventPackage a\n"
            "    mEventTemplateList {\n      mTokenNodot b\n      mTokenNodot c\n    }\n  }\n"
            "  mEventParamList {\n    mEventParam {\n      mId 1\n    }\n"
            "    mEventParam {\n      mGenPrm {\n        mPrmName idx\n      }\n    }\n  }\n}\n");

  ASSERT_EQ(dec("terminated;reason=giveup;expires=4294967296;retry-after=9", 14), uTrue);
  auto *ss = rec<FS_SubStateValue>();
  EXPECT_EQ(ss->mSubStateVal.u.mBasicSubStateVal, FS_BasicSSVal_terminated);
  // reason is choice 1 and retry-after choice 3. The expires value is one too large for 32 bits,
  // so it lands in the generic choice 4 and the trace below prints it as a token, not as a number.
  EXPECT_EQ(choices(ss->mSubStatePrmList), (std::vector<uint16_t>{1, 4, 3}));
  EXPECT_EQ(ss->mSubStatePrmList->value.u.mSubStateReason.u.mBasicSubStateReason,
            FS_BasicSSRsn_giveup);
  EXPECT_EQ(trace(uTrue, 32768, nullptr, 14),
            "value SubStateValue ::\n{\n  mSubStateVal {\n    BasicSSVal_terminated\n  }\n"
            "  mSubStatePrmList {\n    mSubStatePrm {\n      mSubStateReason {\n"
            "        BasicSSRsn_giveup\n      }\n    }\n"
            "    mSubStatePrm {\n      mGenPrm {\n        mPrmName expires\n"
            "        mPrmValue {\n          mToken 4294967296\n        }\n      }\n    }\n"
            "    mSubStatePrm {\n      mSubStateRetryAfter 9\n    }\n  }\n}\n");

  ASSERT_EQ(dec("Q.850;cause=16;text=\"Hi\"", 16), uTrue);
  auto *rs = rec<FS_ReasonValue>();
  EXPECT_EQ(rs->mReasonProtocol.u.mBasicRsnProt, FS_BasicRsnProt_Q850);
  EXPECT_EQ(rs->mReasonPrmList->value.u.mProtocolCause, 16u);
  // The length counts the characters between the quotes, so "Hi" gives 2.
  EXPECT_EQ(rs->mReasonPrmList->next->value.u.mReasonText.length, 2);
  // With uFalse the text is printed as hex bytes, 48 for H and 69 for i; the same record printed
  // with uTrue gives 'Hi'.
  EXPECT_EQ(trace(uFalse, 32768, nullptr, 16),
            "value ReasonValue ::\n{\n  mReasonProtocol {\n    BasicRsnProt_Q850\n  }\n"
            "  mReasonPrmList {\n    mReasonPrm {\n      mProtocolCause 16\n    }\n"
            "    mReasonPrm {\n      mReasonText '4869'H\n    }\n  }\n}\n");
  EXPECT_NE(trace(uTrue, 32768, nullptr, 16).find("      mReasonText 'Hi'\n"), std::string::npos);

  ASSERT_EQ(dec("a/b;c=\"d\"", 11), uTrue);
  EXPECT_EQ(trace(uTrue, 32768, nullptr, 11),
            "value ContTypeValue ::\n{\n  mType a\n  mSubType b\n  mPrmList {\n"
            "    mAuthPrm {\n      mName c\n      mValueQStr 'd'\n    }\n  }\n}\n");
}

TEST_F(SipEventTest, EncoderAndPrinterFailures) {
  // One damaged record: text decodes without error, spoil then breaks a single field, and err and
  // trail are what the encoder has to report for it.
  struct Spoil {
    uint16_t pdu;
    std::string text;
    // A plain function pointer is enough because the lambdas capture nothing. Each one casts the
    // void pointer to the record type that belongs to its own pdu, so the two must be changed
    // together.
    void (*spoil)(void *);
    uint16_t err;
    // The trail starts at the element that failed and goes outwards to the whole value. A null
    // list is reported as NULL with error 1, but a null string such as mId or mSubType counts as a
    // bad choice with error 5.
    const char *trail;
  };
  const Spoil spoils[] = {
      {14, "terminated",
       [](void *r) {
         // Only the word inside the union becomes unknown; the choice beside it stays as decoded.
         // The encoder still reports it as a choice error.
         static_cast<FS_SubStateValue *>(r)->mSubStateVal.u.mBasicSubStateVal =
             static_cast<FS_BasicSubStateVal>(3);
       },
       5, "[SubStateVal choice] SubStateVal SubStateValue "},
      {14, "active;reason=probation",
       [](void *r) {
         static_cast<FS_SubStateValue *>(r)->mSubStatePrmList->value.u.mSubStateReason.choice = 3;
       },
       5, "[SubStateReason choice] SubStateReason SubStatePrm SubStatePrmList SubStateValue "},
      {14, "active;x",
       [](void *r) { static_cast<FS_SubStateValue *>(r)->mSubStatePrmList = nullptr; }, 1,
       "[subStatePrmList NULL] SubStatePrmList SubStateValue "},
      {16, "SIP", [](void *r) { static_cast<FS_ReasonValue *>(r)->mReasonProtocol.choice = 0; }, 5,
       "[ReasonProtocol choice] ReasonProtocol ReasonValue "},
      {16, "SIP;text=\"x\"",
       [](void *r) { static_cast<FS_ReasonValue *>(r)->mReasonPrmList->value.choice = 4; }, 5,
       "[ReasonPrm choice] ReasonPrm ReasonPrmList ReasonValue "},
      {13, "reg;id=1",
       [](void *r) { static_cast<FS_EventValue *>(r)->mEventParamList->value.u.mId = nullptr; }, 5,
       "[EventParam choice] EventParam EventParamList EventValue "},
      {13, "reg.x",
       [](void *r) { static_cast<FS_EventValue *>(r)->mEventType.mEventTemplateList = nullptr; }, 1,
       "[eventTemplateList NULL] EventTemplateList EventType EventValue "},
      {13, "reg;x=[::1]",
       [](void *r) {
         // The damage sits deepest in this case, so the trail climbs from GenVal through GenPrm,
         // EventParam and EventParamList to EventValue.
         static_cast<FS_EventValue *>(r)->mEventParamList->value.u.mGenPrm.mPrmValue.choice = 4;
       },
       5, "[GenVal choice] GenVal GenPrm EventParam EventParamList EventValue "},
      {11, "a/b;c=d",
       [](void *r) { static_cast<FS_ContTypeValue *>(r)->mPrmList->value.choice = 3; }, 5,
       "[AuthPrm choice] AuthPrm AuthPrmList ContTypeValue "},
      {11, "a/b", [](void *r) { static_cast<FS_ContTypeValue *>(r)->mSubType = nullptr; }, 5,
       "[ContTypeValue choice] ContTypeValue "},
  };
  Boolean ok;
  for (const Spoil &s : spoils) {
    SCOPED_TRACE(s.text);
    // ASSERT is needed because spoil writes through mRec and follows list pointers that the
    // decoder has to have filled.
    ASSERT_EQ(dec(s.text, s.pdu), uTrue);
    s.spoil(mRec);
    // A size of 65535 leaves ample room, so the empty result comes from the damaged field and not
    // from a short buffer.
    EXPECT_EQ(enc(65535, &ok, s.pdu), "");
    EXPECT_EQ(g->mErrNo, s.err);
    EXPECT_STREQ(g->mErrMsg, s.trail);
    // The printer walks the same damaged record and has to clear ok; its error number is compared
    // too, its trail is not.
    trace(uTrue, 32768, &ok, s.pdu);
    EXPECT_EQ(ok, uFalse);
    EXPECT_EQ(g->mErrNo, s.err);
  }
  // A buffer that holds the text but not its NUL.
  ASSERT_EQ(dec("SIP;text=\"x\"", 16), uTrue);
  // The text has 12 characters, so 13 bytes would be needed with the NUL.
  EXPECT_EQ(enc(12, &ok, 16), "");
  EXPECT_STREQ(g->mErrMsg, "[Enc Space too small] ");

  // Between them these values hold typed parameters, generic ones with a token, a quoted string or
  // no value, and a list of event templates, so the cuts below fall inside each of these forms.
  const std::pair<uint16_t, std::string> values[] = {
      {11, "multipart/mixed;boundary=\"b\";x=y"},
      {13, "a.b.c;id=1;x=\"q\";y"},
      {14, "terminated;reason=noresource;expires=1;retry-after=2;reason=r;z=\"q\""},
      {16, "Q.850;cause=16;text=\"Hi\";x=y"},
  };
  for (const auto &v : values) everyOutputSize(v.first, v.second);
  // Decodes every beginning of each text, from one character to the whole. The results are not
  // compared because some cuts are valid values themselves: "multipart/m" is complete,
  // "multipart/" is not.
  for (const auto &v : values)
    for (size_t n = 1; n <= v.second.size(); ++n) dec(v.second.substr(0, n), v.first);
}

TEST_F(SipEventTest, ListLimit) {
  // A 10,000th parameter is never read: the list ends before it, at an element's boundary.
  std::string text = "SIP";
  // Each ";p" has two characters, so the parameters take 20000 and the whole text 20003.
  for (int i = 0; i < 10000; ++i) text += ";p";
  newArena(1 << 20, 20000);
  for (uint16_t pdu : {16, 14, 13}) {
    // substr(3) drops "SIP" and keeps the 20000 characters of parameters, which then follow
    // "active" or "reg".
    std::string t = pdu == 16 ? text : (pdu == 14 ? "active" : "reg") + text.substr(3);
    ASSERT_EQ(dec(t, pdu), uFalse);
    EXPECT_EQ(g->mErrNo, 36);
    // t.size() - 20000 is the length of the leading word, 3 or 6. The rest of the used length must
    // be even, a whole number of ";p": 9,999 parameters after "SIP" use 3 + 19998 = 20001
    // characters, which leaves 19998.
    EXPECT_EQ((g->mInStrUsedLen - (t.size() - 20000)) % 2, 0u);
  }
  newArena();
}

}  // namespace sipcomtest

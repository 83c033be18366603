// The table interpreter on the micro-grammars of ApMapGrammar: decode, encode and print through
// the engine's entry points, the failure numbers of bad texts and bad tables.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "ApMapGrammar.h"
#include "ApTestArena.h"
#include "sip/Ap/ApGlb.h"
#include "sip/Ap/ApMap.h"
#include "support/LogCapture.h"

using namespace apmap;
using aptst::Arena;

namespace {

class ApMapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ids = buildMicro(b);
    entry = b.entry();
    g = apGlbInit(&entry);
  }
  void TearDown() override { apGlbClose(g); }

  // The text in a heap block of exactly its size, so a read past its end is caught.
  Boolean dec(uint16_t pdu, const std::string &text, void **rec, Boolean lcmpByRow = uTrue) {
    mText.assign(text.begin(), text.end());
    *rec = nullptr;
    if (lcmpByRow == uTrue)
      return apGlbDecode(g, pdu, mText.data(), static_cast<uint16_t>(mText.size()), mArena.buf(),
                         rec);
    return apGlbDecodeByLenCmp(g, pdu, mText.data(), static_cast<uint16_t>(mText.size()),
                               mArena.buf(), rec, uTrue);
  }
  template <class T>
  T *decOk(uint16_t pdu, const std::string &text) {
    void *rec = nullptr;
    EXPECT_EQ(dec(pdu, text, &rec), uTrue) << text << " errNo " << g->mErrNo;
    EXPECT_EQ(g->mInStrUsedLen, text.size());
    return static_cast<T *>(rec);
  }
  // A failing decode, the first of an outage: its lines are written.
  uint16_t decErr(uint16_t pdu, const std::string &text) {
    apDecFailResetForTest();
    void *rec = nullptr;
    EXPECT_EQ(dec(pdu, text, &rec), uFalse) << text;
    return g->mErrNo;
  }
  // Encoded text, or "<fail>" with the used length checked to be 0.
  std::string enc(uint16_t pdu, void *rec, uint16_t size = 512) {
    std::vector<char> out(size, 'x');
    char *p = out.data();
    uint16_t used = 0xFFFF;
    if (apGlbEncode(g, pdu, rec, &p, &used, size) != uTrue) {
      EXPECT_EQ(used, 0);
      return "<fail>";
    }
    EXPECT_LT(used, size);
    EXPECT_EQ(out[used], '\0');
    return std::string(out.data(), used);
  }
  std::string dump(uint16_t pdu, void *rec, Boolean *ok, uint16_t size = 2048,
                   Boolean octets = uTrue) {
    std::vector<char> out(size, 'x');
    *ok = apGlbTrace(g, pdu, rec, out.data(), size, octets);
    const char *nul = static_cast<const char *>(memchr(out.data(), '\0', size));
    EXPECT_NE(nul, nullptr);
    return nul == nullptr ? std::string() : std::string(out.data());
  }
  std::string dump(uint16_t pdu, void *rec) {
    Boolean ok;
    std::string s = dump(pdu, rec, &ok);
    EXPECT_EQ(ok, uTrue) << g->mErrMsg;
    return s;
  }
  static std::vector<std::string> words(const TokNode *n) {
    std::vector<std::string> w;
    for (; n != nullptr; n = n->next) w.push_back(n->mWord != nullptr ? n->mWord : "<null>");
    return w;
  }

  MapBuilder b;
  MicroIds ids;
  ApGlbEntry entry;
  ApGlb *g = nullptr;
  Arena mArena{70000, 512};
  std::vector<char> mText;
};

TEST_F(ApMapTest, NumbersKeepTheirDigitLimitsAndEncodeAtFixedWidths) {
  struct Case {
    const char *text;
    uint16_t errNo;  // 0: decodes
    uint32_t a, b;
    uint16_t c;
  };
  const Case cases[] = {
      {"7;1;5", 0, 7, 1, 5},
      {"4294967295;0000000001;65535", 0, 4294967295u, 1, 65535},
      {"4294967296;1;1", 25, 0, 0, 0},
      {"00000000007;1;1", 25, 0, 0, 0},
      {"1;1;65536", 25, 0, 0, 0},
      {"1;1;000001", 25, 0, 0, 0},
      {"abc", 10, 0, 0, 0},
      {"1;1;", 10, 0, 0, 0},
      {"1;1;1x", 36, 0, 0, 0},
      // The text ends inside a Car step with only the PDU's frame open: accepted as it is.
      {"1;1", 0, 1, 1, 0},
  };
  for (const Case &c : cases) {
    Arena fresh{4096, 16};
    mArena = fresh;
    if (c.errNo != 0) {
      EXPECT_EQ(decErr(kNum, c.text), c.errNo) << c.text;
      continue;
    }
    NumRec *r = decOk<NumRec>(kNum, c.text);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->mA, c.a) << c.text;
    EXPECT_EQ(r->mB, c.b) << c.text;
    EXPECT_EQ(r->mC, c.c) << c.text;
  }
  {
    // The operator's lines name what did not decode, where and how long, never the text; a
    // debug level has the text.
    qtest::LogCapture log;
    decErr(kNum, "4294967296;1;1");
    EXPECT_TRUE(log.has("ERROR:AP_UINT value too large(length 10 at ")) << log.text();
    EXPECT_TRUE(log.has("ERROR:DecodePDU(0)Errno(25)inStrLen(14)UsedLen(10)[NumRec at 10 of 14]"))
        << log.text();
    EXPECT_TRUE(log.has("DecodePDU(0) value[\n4294967296]")) << log.text();
    EXPECT_TRUE(log.has("DecodePDU(0) text[\n4294967296;1;1]")) << log.text();
  }
  {
    qtest::LogCapture log(ulog::WARN | ulog::MAJ | ulog::CRIT);
    decErr(kNum, "4294967296;1;1");
    EXPECT_TRUE(log.has("ERROR:DecodePDU(0)")) << log.text();
    EXPECT_FALSE(log.has("4294967296")) << log.text();
  }
  {
    qtest::LogCapture log;
    decErr(kNum, "1;1;65536");
    EXPECT_TRUE(log.has("ERROR:AP_USHORT value too large(length 5 at 9 of 9)")) << log.text();
    EXPECT_TRUE(log.has("DecodePDU(0) value[\n65536]")) << log.text();
  }
  NumRec r{7, 7, 5};
  EXPECT_EQ(enc(kNum, &r), "007;         7;5");
  EXPECT_EQ(dump(kNum, &r), "value NumRec ::=\n{\n  mA 007\n  mB          7\n  mC 5\n}\n");
  r = {1234, 4294967295u, 65535};
  EXPECT_EQ(enc(kNum, &r), "1234;4294967295;65535");
}

TEST_F(ApMapTest, TokenListPduLinksNodesAtPduLevel) {
  TokNode **head = decOk<TokNode *>(kTok, "alpha,beta,gamma");
  ASSERT_NE(head, nullptr);
  EXPECT_EQ(words(*head), (std::vector<std::string>{"alpha", "beta", "gamma"}));
  for (TokNode *n = *head; n != nullptr; n = n->next) EXPECT_EQ(n->bit_mask, 0x80);
  EXPECT_EQ(g->mStructlIdx, 3);
  EXPECT_EQ(enc(kTok, head), "alpha,beta,gamma");
  EXPECT_EQ(dump(kTok, head),
            "pointer TokList ::=\n{\n  mWord \"alpha\"\n  mWord \"beta\"\n  mWord \"gamma\"\n}\n");

  // A separator without a word after it starts no node: the list ends before it.
  void *rec;
  for (const char *text : {"a,b,", "a,b!"}) {
    EXPECT_EQ(dec(kTok, text, &rec), uFalse);
    EXPECT_EQ(g->mErrNo, 36);
    EXPECT_EQ(g->mInStrUsedLen, 3);
    EXPECT_EQ(words(*static_cast<TokNode **>(rec)), (std::vector<std::string>{"a", "b"}));
  }
  // An empty list encodes to nothing and prints its frame.
  TokNode *none = nullptr;
  EXPECT_EQ(enc(kTok, &none), "");
  EXPECT_EQ(dump(kTok, &none), "pointer TokList ::=\n{\n}\n");
}

TEST_F(ApMapTest, AHundredAndTwentyNinthListLinkFailsWith20) {
  std::string text = "w";
  for (int i = 1; i < 128; ++i) text += ",w";
  TokNode **head = decOk<TokNode *>(kTok, text);
  ASSERT_NE(head, nullptr);
  EXPECT_EQ(words(*head).size(), 128u);
  qtest::LogCapture log;
  EXPECT_EQ(decErr(kTok, text + ",w"), 20);
  EXPECT_TRUE(log.has("no list link left")) << log.text();
}

TEST_F(ApMapTest, EnumerationTakesItsValueFromASngPair) {
  struct Case {
    const char *text;
    uint32_t value;
    const char *name;
  };
  // INFO at the very end goes through its last Car node's end target.
  const Case cases[] = {{"INVITE", 0, "invite"}, {"invite", 0, "invite"}, {"INFO", 1, "info"},
                        {"InFo", 1, "info"},     {"INFOS", 2, "infos"},   {"ACK", 3, "ack"}};
  const char *canon[] = {"INVITE", "INFO", "INFOS", "ACK"};
  for (const Case &c : cases) {
    MethodRec *r = decOk<MethodRec>(kMethod, c.text);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->mMethod, c.value) << c.text;
    EXPECT_EQ(enc(kMethod, r), canon[c.value]);
    EXPECT_EQ(dump(kMethod, r), std::string("value MethodRec ::=\n{\n   ") + c.name + "\n}\n");
  }
  EXPECT_EQ(decErr(kMethod, "INFOX"), 36);
  EXPECT_EQ(g->mInStrUsedLen, 4);
  EXPECT_EQ(decErr(kMethod, "INV"), 10);
  EXPECT_EQ(decErr(kMethod, "BYE"), 10);
  qtest::LogCapture log;
  EXPECT_EQ(decErr(kMethod, "IN"), 10);
  EXPECT_TRUE(log.has("ERROR:NO Stack")) << log.text();
}

TEST_F(ApMapTest, SetTakesMembersInAnyOrderAndChecksThem) {
  ParamSet *r = decOk<ParamSet>(kSet, "[b=2;a=1]");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->mA, 1u);
  EXPECT_EQ(r->mB, 2u);
  EXPECT_EQ(r->bit_mask, 0);
  EXPECT_EQ(enc(kSet, r), "[a=1;b=2]");
  // A set closed by one decode opens again in the next.
  r = decOk<ParamSet>(kSet, "[c=3;b=2;a=1]");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->bit_mask, 0x80);
  EXPECT_EQ(r->mC, 3u);
  EXPECT_EQ(enc(kSet, r), "[a=1;b=2;c=3]");
  EXPECT_EQ(dump(kSet, r), "value ParamSet ::=\n{\n  mA 1\n  mB 2\n  mC 3\n}\n");

  struct Case {
    const char *text;
    uint16_t errNo;
    const char *log;
  };
  const Case bad[] = {
      {"[a=1;c=3;c=4;b=2]", 32, "ERROR: AP_SET_OPTIONAL_DUP mC pos(0)val(1)"},
      {"[a=1;a=1;b=2]", 33, "ERROR: AP_SET_MANDATORY_DUP mA pos(0)val(1)"},
      {"[a=1]", 34, "ERROR:AP_SET_MANDATORY_MISSING mBraMan(1) Val(3)"},
      {"[c=3;b=2]", 34, "ERROR:AP_SET_MANDATORY_MISSING mBraMan(2) Val(3)"},
      {"[a=1;d=4]", 10, "ERROR:NO Stack"},
  };
  for (const Case &c : bad) {
    qtest::LogCapture log;
    EXPECT_EQ(decErr(kSet, c.text), c.errNo) << c.text;
    EXPECT_TRUE(log.has(c.log)) << log.text();
  }
}

TEST_F(ApMapTest, SkipCountTakesItsBytesOrTheRestOfTheText) {
  SkipRec *r = decOk<SkipRec>(kSkip, "5:hello");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->mLen, 5u);
  EXPECT_STREQ(r->mData, "hello");
  EXPECT_EQ(enc(kSkip, r), "5:hello");
  EXPECT_EQ(dump(kSkip, r), "value SkipRec ::=\n{\n  mLen 5\n  mData \"hello\"\n}\n");

  // A count beyond the text takes the rest and ends the decode there, a success.
  r = decOk<SkipRec>(kSkip, "9:abc");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->mLen, 9u);
  EXPECT_EQ(r->mData, nullptr);

  qtest::LogCapture log;
  EXPECT_EQ(decErr(kSkip, ":abc"), 20);
  EXPECT_TRUE(log.has("ERROR:mGetSkip mIsPresentSkipNum is uFalse")) << log.text();
}

TEST_F(ApMapTest, AlternativesUnwindToTheirStart) {
  AltRec *r = decOk<AltRec>(kAlt, "12.5");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->choice, 1);
  EXPECT_EQ(r->u.mVer.mA, 12u);
  EXPECT_EQ(r->u.mVer.mB, 5u);
  EXPECT_EQ(enc(kAlt, r), "12.5");
  EXPECT_EQ(dump(kAlt, r), "value AltRec ::=\n{\n  mVer  {\n    mA 12\n    mB 5\n  }\n}\n");

  // The rule's first body takes "12" and fails at the end: its second body starts again.
  r = decOk<AltRec>(kAlt, "12");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->choice, 2);
  EXPECT_EQ(r->u.mNum, 12u);
  EXPECT_EQ(enc(kAlt, r), "12");
  EXPECT_EQ(dump(kAlt, r), "value AltRec ::=\n{\n  mNum 12\n}\n");

  // Neither body takes a letter: the element's own alternative does.
  r = decOk<AltRec>(kAlt, "abc");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->choice, 3);
  EXPECT_STREQ(r->u.mName, "abc");
  EXPECT_EQ(enc(kAlt, r), "abc");

  // Trailing text is allowed by the row and refused when the whole text is asked for.
  void *rec;
  ASSERT_EQ(dec(kAlt, "12.x", &rec), uTrue);
  EXPECT_EQ(g->mInStrUsedLen, 2);
  EXPECT_EQ(static_cast<AltRec *>(rec)->choice, 2);
  EXPECT_EQ(dec(kAlt, "12.x", &rec, uFalse), uFalse);
  EXPECT_EQ(g->mErrNo, 36);
  EXPECT_EQ(decErr(kAlt, "!"), 10);
}

TEST_F(ApMapTest, ChoiceNumberOfAMemberRecordEndingInUnwindingLandsInThatRecord) {
  // Two rounds end at the repetition node: the number goes to the enclosing record.
  Outer *r = decOk<Outer>(kOuter, "x1x2;a");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->choice, 7);
  EXPECT_EQ(r->mIn.tag, 0);
  EXPECT_EQ(r->mIn.mX, 2u);
  // One round, then a failed one: unwinding marks the member record itself as well.
  r = decOk<Outer>(kOuter, "x1;a");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->choice, 7);
  EXPECT_EQ(r->mIn.tag, 7);
  EXPECT_EQ(r->mIn.mX, 1u);
  // The list's presence bit goes to the record that holds it, not into its last node.
  EXPECT_EQ(r->bit_mask, 0x40);
  ASSERT_NE(r->mWords, nullptr);
  EXPECT_EQ(r->mWords->next, nullptr);
}

TEST_F(ApMapTest, ListMemberGoesOnFromItsLastNodeWhenEnteredAgain) {
  Outer *r = decOk<Outer>(kOuter, "x1;a,b;c");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(words(r->mWords), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(r->bit_mask, 0x40);
  EXPECT_EQ(enc(kOuter, r), "x1;a,b,c");
  EXPECT_EQ(dump(kOuter, r),
            "value Outer ::=\n{\n  mIn  {\n    mX 1\n  }\n  mWords\n    mWord \"a\"\n"
            "    mWord \"b\"\n    mWord \"c\"\n  }\n}\n");
  // Without its presence bit the list is left out.
  r->bit_mask = 0;
  EXPECT_EQ(enc(kOuter, r), "x1");
}

TEST_F(ApMapTest, EscapedTextKeepsControlBytesEscaped) {
  struct Case {
    const char *text, *value;
  };
  const Case cases[] = {{"a%41b%0Ac", "aAb%0Ac"}, {"%7e%20%7F", "~ \x7f"}, {"ab%4", "ab%4"},
                        {"%%414", "%A4"},         {"%zz%", "%zz%"},        {"%1F%80", "%1F%80"}};
  for (const Case &c : cases) {
    EscRec *r = decOk<EscRec>(kEsc, c.text);
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(r->mText, c.value) << c.text;
  }
  // The escape rule reads within the given length only.
  std::vector<char> t = {'x', '%', '4'};
  EXPECT_EQ(apDecChangeEsc(t.data(), 3), 3);
  std::vector<char> u = {'%', '4', '1', '%', '4', '2'};
  EXPECT_EQ(apDecChangeEsc(u.data(), 5), 3);
  EXPECT_EQ(std::string(u.data(), 3), "A%4");
}

TEST_F(ApMapTest, SelectionStopsAt65000Bytes) {
  EscRec *r = decOk<EscRec>(kEsc, std::string(65000, 'q'));
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(strlen(r->mText), 65000u);
  Arena fresh{70000, 512};
  mArena = fresh;
  EXPECT_EQ(decErr(kEsc, std::string(65001, 'q')), 35);
}

TEST_F(ApMapTest, TheTwoHundredAndFiftySixthFrameIsRefused) {
  auto nest = [](int n) { return std::string(n, '(') + std::string(n, ')'); };
  // n levels open 2n - 1 frames.
  EXPECT_NE(decOk<char>(kNest, nest(128)), nullptr);
  qtest::LogCapture log;
  EXPECT_EQ(decErr(kNest, nest(129)), 7);
  EXPECT_TRUE(log.has("ERROR:STACK_INC_ERROR")) << log.text();
  // Closing bytes missing at the very end leave only the PDU's frame open: accepted.
  EXPECT_NE(decOk<char>(kNest, "(()"), nullptr);
  EXPECT_EQ(decErr(kNest, "(]"), 10);
}

TEST_F(ApMapTest, ArenaRefusalsGive60And20) {
  Arena tiny{48, 1};  // the header and one place leave no room for a record
  void *rec = &tiny;
  mText.assign({'7', ';', '1', ';', '5'});
  EXPECT_EQ(apGlbDecode(g, kNum, mText.data(), 5, tiny.buf(), &rec), uFalse);
  EXPECT_EQ(g->mErrNo, 60);
  EXPECT_EQ(rec, &tiny);

  Arena small{40 + 4 + 8, 1};  // room for the record only
  mText.assign({'a', 'b', 'c'});
  qtest::LogCapture log;
  apDecFailResetForTest();  // the first failure of an outage: its lines are written
  EXPECT_EQ(apGlbDecode(g, kEsc, mText.data(), 3, small.buf(), &rec), uFalse);
  EXPECT_EQ(g->mErrNo, 20);
  EXPECT_NE(rec, nullptr);
  EXPECT_TRUE(log.has("ERROR:size(4)offset(0) ")) << log.text();
}

TEST_F(ApMapTest, EncodeFailsWithoutRoomAndKeepsItsTrailInside) {
  NumRec r{7, 7, 5};
  const std::string full = "007;         7;5";
  for (uint16_t size = 1; size <= full.size() + 1; ++size) {
    std::string got = enc(kNum, &r, size);
    if (size == full.size() + 1) {
      EXPECT_EQ(got, full);
    } else {
      EXPECT_EQ(got, "<fail>") << size;
      EXPECT_EQ(g->mErrNo, 55);
    }
  }
  EXPECT_EQ(enc(kNum, &r, 16), "<fail>");
  EXPECT_STREQ(g->mErrMsg, "ERROR:mEncStrAllocLen(16)mEncStrUsedLen(15)len(1)") << g->mErrMsg;

  // Every failed piece adds to the trail, which stops at the end of its buffer.
  std::vector<TokNode> nodes(300);
  char w[] = "word";
  for (size_t i = 0; i < nodes.size(); ++i) {
    nodes[i].next = i + 1 < nodes.size() ? &nodes[i + 1] : nullptr;
    nodes[i].bit_mask = 0x80;
    nodes[i].mWord = w;
  }
  TokNode *head = nodes.data();
  EXPECT_EQ(enc(kTok, &head, 3), "<fail>");
  EXPECT_EQ(strlen(g->mErrMsg), sizeof(g->mErrMsg) - 1);
}

TEST_F(ApMapTest, PrinterLeavesOutLinesThatDoNotFit) {
  Outer *r = decOk<Outer>(kOuter, "x1;a,b;c");
  ASSERT_NE(r, nullptr);
  const std::string full = dump(kOuter, r);
  std::vector<std::string> lines;
  std::istringstream in(full);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  for (uint16_t size = 1; size <= full.size() + 1; ++size) {
    Boolean ok;
    std::string got = dump(kOuter, r, &ok, size);
    EXPECT_EQ(ok, uTrue);
    EXPECT_LT(got.size(), size);
    // What is there is whole lines of the full listing, in their order.
    std::istringstream part(got);
    size_t at = 0;
    for (std::string l; std::getline(part, l);) {
      while (at < lines.size() && lines[at] != l) ++at;
      EXPECT_LT(at, lines.size()) << size << ": " << l;
      ++at;
    }
    if (size == full.size() + 1) {
      EXPECT_EQ(got, full);
    }
  }
}

TEST_F(ApMapTest, BadTablesGetTheirNumbers) {
  Outer *r = decOk<Outer>(kOuter, "x1;a,b");
  ASSERT_NE(r, nullptr);
  MethodRec m{1};

  // A list rule of three entries.
  uint16_t at = b.mRule[ids.tokList].mEleId;
  b.mGenAll[at] = 3;
  {
    apEncFailResetForTest();  // the first failure of an outage: its line is written
    qtest::LogCapture log;
    EXPECT_EQ(enc(kOuter, r), "<fail>");
    EXPECT_EQ(g->mErrNo, 52);
    EXPECT_NE(strstr(g->mErrMsg, "ERROR:Structl(TokList)offset(16)GenRule(1)eleLenId("), nullptr)
        << g->mErrMsg;
    EXPECT_NE(strstr(g->mErrMsg, "must be 1 or 2, but 3"), nullptr);
    EXPECT_TRUE(log.has("ERROR:EncodePDU(8)ErrNo(52)")) << log.text();
  }
  {
    qtest::LogCapture log;
    Boolean ok;
    dump(kOuter, r, &ok);
    EXPECT_EQ(ok, uFalse);
    EXPECT_EQ(g->mErrNo, 52);
    EXPECT_TRUE(log.has("ERROR:DumpPDU(8)ErrNo(52)")) << log.text();
  }
  b.mGenAll[at] = 2;

  // An enumeration value whose literal carries another value, and one beyond the list.
  b.mEle[ids.methodLit].mVal = 9;
  EXPECT_EQ(enc(kMethod, &m), "<fail>");
  EXPECT_EQ(g->mErrNo, 51);
  EXPECT_NE(strstr(g->mErrMsg, ".mEleName(INFO) mVal(9) enumId(1)"), nullptr) << g->mErrMsg;
  m.mMethod = 7;
  Boolean ok;
  dump(kMethod, &m, &ok);
  EXPECT_EQ(ok, uFalse);
  EXPECT_EQ(g->mErrNo, 51);

  // A list node started in a PDU that is no list.
  b.mRule[ids.tokList].mVarType = apMapVar_Record;
  {
    qtest::LogCapture log;
    EXPECT_EQ(decErr(kTok, "a"), 14);
    EXPECT_TRUE(log.has("ERROR:mGetEle Structl inc")) << log.text();
  }

  // A node of no known kind.
  b.mByte[ids.numElrNode].mChoice = 13;
  qtest::LogCapture log;
  EXPECT_EQ(decErr(kNum, "1;2;3"), 4);
  EXPECT_TRUE(log.has("ERROR:DecodePDU(0)Errno(4)byteId(")) << log.text();
  EXPECT_TRUE(log.has(")choice(13)choiceId(")) << log.text();
}

TEST_F(ApMapTest, InlineAndReferencedValuesKeepTheirCapacities) {
  MiscRec *r = decOk<MiscRec>(kMisc, "abcd|xy|data|Z|1.5");
  ASSERT_NE(r, nullptr);
  EXPECT_STREQ(r->mTag, "abcd");
  EXPECT_EQ(std::string(r->mOct.value, r->mOct.length), "xy");
  EXPECT_EQ(std::string(r->mRef.value, r->mRef.length), "data");
  EXPECT_EQ(r->mCh, 'Z');
  EXPECT_FLOAT_EQ(r->mF, 1.5f);
  EXPECT_EQ(enc(kMisc, r), "abcd|xy|data|Z|1.5");
  const std::string listing =
      "value MiscRec ::=\n{\n  mTag \"abcd\"\n  mOct 'xy'\n  mRef 'data'\n  mCh Z\n  mF 1.5\n}\n";
  EXPECT_EQ(dump(kMisc, r), listing);
  Boolean ok;
  EXPECT_EQ(dump(kMisc, r, &ok, 2048, uFalse),
            "value MiscRec ::=\n{\n  mTag \"abcd\"\n  mOct '7879'H\n  mRef '64617461'H\n  mCh Z\n"
            "  mF 1.5\n}\n");

  struct Case {
    const char *text;
    uint16_t errNo;
    const char *log;
  };
  const Case bad[] = {
      {"abcde|x|d|Z|1", 24, "ERROR:AP_CHARNUM_Has_LargeData"},
      {"a|xyzzy|d|Z|1", 27, "ERROR:AP_OCTETNUM_Has_LargeData mAstEleArray["},
      {"a|x|d|ZZ|1", 25, "ERROR:AP_CHAR_UCHAR_Has_NOTDataOne"},
  };
  for (const Case &c : bad) {
    qtest::LogCapture log;
    EXPECT_EQ(decErr(kMisc, c.text), c.errNo) << c.text;
    EXPECT_TRUE(log.has(c.log)) << log.text();
  }

  // Values that overrun their room are refused, the rest still written.
  memset(r->mTag, 'q', sizeof(r->mTag));
  r->mOct.length = 5;
  EXPECT_EQ(enc(kMisc, r), "<fail>");
  EXPECT_EQ(g->mErrNo, 54);
  EXPECT_NE(strstr(g->mErrMsg, "ERROR: len(5) mAstEleArray["), nullptr) << g->mErrMsg;
  dump(kMisc, r, &ok);
  EXPECT_EQ(ok, uFalse);
  EXPECT_EQ(g->mErrNo, 54);
  r->mRef.value = nullptr;
  r->mOct.length = 1;
  r->mTag[4] = '\0';
  EXPECT_EQ(enc(kMisc, r), "qqqq|x||Z|1.5");
}

TEST_F(ApMapTest, PduNumbersBeyondTheTableAreRefused) {
  void *rec;
  qtest::LogCapture log;
  EXPECT_EQ(dec(10, "1", &rec), uFalse);
  EXPECT_TRUE(log.has("apGlbDecode : pduNum(10) beyond the codec's 10 PDUs")) << log.text();
}

}  // namespace

namespace {

TEST_F(ApMapTest, EveryPrefixOfTheSampleTextsStaysInsideTheText) {
  struct Sample {
    uint16_t pdu;
    const char *text;
  };
  const Sample samples[] = {
      {kNum, "4294967295;0000000001;65535"},
      {kTok, "alpha,beta,gamma"},
      {kMethod, "INFOS"},
      {kSet, "[c=3;b=2;a=1]"},
      {kSkip, "5:hello"},
      {kAlt, "12.5"},
      {kEsc, "a%41b%0Ac"},
      {kNest, "((()))"},
      {kOuter, "x1x2;a,b;c"},
      {kMisc, "abcd|xy|data|Z|1.5"},
  };
  for (const Sample &s : samples) {
    std::string text = s.text;
    for (size_t n = 1; n <= text.size(); ++n) {
      Arena fresh{8192, 64};
      mArena = fresh;
      void *rec;
      Boolean ok = dec(s.pdu, text.substr(0, n), &rec);
      EXPECT_TRUE(ok == uTrue || g->mErrNo != 0) << text.substr(0, n);
      EXPECT_LE(g->mInStrUsedLen, n);
      EXPECT_NE(rec, nullptr);
    }
  }
}

TEST(ApMapRounds, ARoundThatTakesNoTextEndsItsRepetition) {
  MapBuilder b;
  uint16_t r = b.rule("Empty", 8, apMapVar_Record);
  uint16_t letter = b.rcc(ApClass().with("a"));
  uint16_t dig = b.rcc(ApClass().range('0', '9'));
  uint16_t start = b.ptr(r, 0, [&](uint16_t pte) {
    Elem e{0, 1, 0xFFFF, letter};
    e.mEleBits = 0;
    return b.elem(
        e, [&](uint16_t end) { return b.rca(dig, 0, 0xFFFF, end); }, pte);
  });
  b.pdu(start, r, 0);
  ApGlbEntry entry = b.entry();
  ApGlb *g = apGlbInit(&entry);
  Arena a;
  std::vector<char> text = {'a'};
  void *rec;
  EXPECT_EQ(apGlbDecode(g, 0, text.data(), 1, a.buf(), &rec), uTrue);
  EXPECT_EQ(g->mInStrUsedLen, 0);
  apGlbClose(g);
}

}  // namespace

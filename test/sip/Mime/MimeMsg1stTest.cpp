/*
 * Checks the codec behind MimeMsg1st, which turns the header lines of a body part into a record
 * and back, and the constant tables of both MIME codecs. Each dec call starts with a fresh arena
 * and replaces the record, so a record has to be examined before the next decode. Most decode
 * tests flatten the record into one line with describe1st and compare that. Error numbers and
 * failure trails are read from the handle right after the call that set them.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "MimeCodecFixture.h"
#include "support/LogCapture.h"

namespace mimetest {

namespace {

// The order is fixed and not that of the text: the five content headers first, then the other
// headers as they stand in the list. A field is read only when its bit is set. A Content-Type a/b
// followed by X: 1 gives "CT=a/b|X=1".
std::string describe1st(const Mime1stPartHeaderPL *h) {
  std::string s;
  auto add = [&](const std::string &part) { s += (s.empty() ? "" : "|") + part; };
  if (h->bit_mask & Mime1stPartHeaderPL_mContTypePL_present)
    add("CT=" + str(h->mContTypePL.mPayload));
  if (h->bit_mask & Mime1stPartHeaderPL_mContEncPL_present)
    add("CTE=" + str(h->mContEncPL.mPayload));
  if (h->bit_mask & Mime1stPartHeaderPL_mContDescPL_present)
    add("CD=" + str(h->mContDescPL.mPayload));
  if (h->bit_mask & Mime1stPartHeaderPL_mContDispPL_present)
    add("DISP=" + str(h->mContDispPL.mPayload));
  if (h->bit_mask & Mime1stPartHeaderPL_mContLengPL_present)
    add("CL=" + std::to_string(h->mContLengPL));
  if (h->bit_mask & Mime1stPartHeaderPL_mExtHdrListPL_present)
    for (const Mime1stExtHdrListPL_ *n = h->mExtHdrListPL; n != nullptr; n = n->next)
      add(std::string(n->value.mHdrName) + "=" + str(n->value.mHdrValue));
  return s;
}

// The entries of a literal table as (offset of the length byte, text).
std::vector<std::pair<int, std::string>> entries(const unsigned char *cut, size_t size) {
  std::vector<std::pair<int, std::string>> v;
  // Each step skips the length byte and the text: "A" at 1 has length 1, so the next entry is at
  // 3. Building the string by length keeps entries that contain a NUL whole.
  for (size_t at = 0; at < size; at += 1 + cut[at])
    v.emplace_back(static_cast<int>(at),
                   std::string(reinterpret_cast<const char *>(cut) + at + 1, cut[at]));
  return v;
}

}  // namespace

class MimeMsg1stTest : public CodecTest {
 protected:
  MimeMsg1stTest() : CodecTest(MimeMsg1st) {}
  // Usable only after a successful dec, which sets mRec to null before it decodes.
  Mime1stPartHeaderPL *rec() const { return static_cast<Mime1stPartHeaderPL *>(mRec); }
  std::string got() const { return describe1st(rec()); }
};

// An empty line ends the block, and used() counts that line but not the body after it. CR LF, a
// bare LF and a lone CR at the end of the text are all accepted, as 2, 1 and 1 bytes.
TEST_F(MimeMsg1stTest, EmptyBlocks) {
  ASSERT_EQ(dec("\r\nbody"), uTrue);
  EXPECT_EQ(used(), 2);
  EXPECT_EQ(rec()->bit_mask, 0);
  ASSERT_EQ(dec("\nbody"), uTrue);
  EXPECT_EQ(used(), 1);
  ASSERT_EQ(dec("\r"), uTrue);
  EXPECT_EQ(used(), 1);
}

// lines leaves out the empty line that closes the block, which the test appends. want is in the
// form of describe1st and is not compared when ok is false.
struct LineCase1st {
  const char *name;
  std::string lines;
  bool ok;
  std::string want;
};

// Blanks around the colon are dropped, including a fold before the value, but blanks after the
// value are kept. Content-Type and Content-Description in lower case are not recognised and end up
// among the other headers, while Content-Disposition and Content-Length match in other cases too.
TEST_F(MimeMsg1stTest, HeaderLines) {
  // A Content-Length that is no plain number of at most ten digits within 32 bits is kept as an
  // other header with its text: 4294967295 is a number, 4294967296 is not, nor is 00000000001 with
  // its eleven digits. A trailing blank or a fold after CR LF does the same, whereas a fold after
  // a bare LF fails the whole block.
  const LineCase1st cases[] = {
      {"one space", "Content-Type: text/plain\r\n", true, "CT=text/plain"},
      {"no space", "Content-Type:text/plain\r\n", true, "CT=text/plain"},
      {"blanks around", "Content-Type :  text/plain  \r\n", true, "CT=text/plain  "},
      {"folded value", "Content-Type: text/plain;\r\n  a=b\r\n", true, "CT=text/plain;\r\n  a=b"},
      {"value on the next line", "Content-Type:\r\n text/plain\r\n", true, "CT=text/plain"},
      {"LF fold", "Content-Type: a\n\tb\n", true, "CT=a\n\tb"},
      {"lower type", "content-type: text/plain\r\n", true, "content-type=text/plain"},
      {"lower description", "content-description: x\r\n", true, "content-description=x"},
      {"lower disposition", "content-disposition: x\r\n", true, "DISP=x"},
      {"capital length", "CONTENT-LENGTH: 12\r\n", true, "CL=12"},
      {"all five",
       "Content-Length: 3\r\nContent-Disposition: d\r\nContent-Description: c\r\n"
       "Content-Transfer-Encoding: e\r\nContent-Type: t\r\nX: 1\r\n",
       true, "CT=t|CTE=e|CD=c|DISP=d|CL=3|X=1"},
      {"length max", "Content-Length: 4294967295\r\n", true, "CL=4294967295"},
      {"length over", "Content-Length: 4294967296\r\n", true, "Content-Length=4294967296"},
      {"eleven digits", "Content-Length: 00000000001\r\n", true, "Content-Length=00000000001"},
      {"length blank", "Content-Length: 1 \r\n", true, "Content-Length=1 "},
      {"length fold after CR LF", "Content-Length: 1\r\n 2\r\n", true, "Content-Length=1\r\n 2"},
      {"length fold after LF", "Content-Length: 1\n 2\r\n", false, ""},
      {"empty value", "X:\r\n", false, ""},
      {"blanks before colon", "X-A \t: v\r\n", true, "X-A=v"},
      {"binary value", std::string("X: \x00\xff", 5) + "\r\n", true, std::string("X=\x00\xff", 4)},
      {"no empty line at the end", "X: 1\r\nY", false, ""},
  };
  for (const LineCase1st &c : cases) {
    Boolean r = dec(c.lines + "\r\n");
    EXPECT_EQ(r == uTrue, c.ok) << c.name;
    if (r == uTrue && c.ok) {
      EXPECT_EQ(got(), c.want) << c.name;
      // The 2 is the appended CR LF, so the decode must have used the text to its end.
      EXPECT_EQ(used(), c.lines.size() + 2) << c.name;
    }
  }
  ASSERT_EQ(dec("Content-Length: 4294967296\r\n\r\n"), uTrue);
  // The decode succeeded by falling back to an other header, yet the number of the failed attempt
  // stays. A nonzero mErrNo alone does not mean that the decode failed.
  EXPECT_EQ(g->mErrNo, 25);
}

// A repeat does not replace the first value; it joins the other headers under its own name. The
// first length counts as Content-Length although it is written in lower case, so the second one is
// the repeat.
TEST_F(MimeMsg1stTest, ARepeatedContentHeaderKeepsTheFirstValue) {
  qtest::LogCapture log(ulog::CRIT);
  apDecFailResetForTest();  // the first failure of an outage: its lines are written
  ASSERT_EQ(dec("Content-Type: a/b\r\nContent-Type: c/d\r\ncontent-length: 1\r\n"
                "Content-Length: 2\r\n\r\n"),
            uTrue);
  EXPECT_EQ(got(), "CT=a/b|CL=1|Content-Type=c/d|Content-Length=2");
  EXPECT_EQ(g->mErrNo, 32);
  EXPECT_TRUE(log.has("ERROR: AP_SET_OPTIONAL_DUP mContTypePL"));
  EXPECT_TRUE(log.has("ERROR: AP_SET_OPTIONAL_DUP mContLengPL"));
  // Raw header: one place; other header: node, name, value; Content-Length: none.
  EXPECT_EQ(placesUsed(), 1u + 3u + 3u);
}

// Each other header takes three of the arena's 128 pointer places. 42 headers use 126, and the two
// that are left are too few for one more.
TEST_F(MimeMsg1stTest, The43rdOtherHeaderFindsNoPlace) {
  std::string lines;
  for (int i = 0; i < 42; ++i) lines += "X" + std::to_string(i) + ": v\r\n";
  ASSERT_EQ(dec(lines + "\r\n"), uTrue);
  ASSERT_EQ(dec(lines + "X42: v\r\n\r\n"), uFalse);
  EXPECT_EQ(g->mErrNo, 20);
}

TEST_F(MimeMsg1stTest, EncodesContentHeadersFirstWithoutBlanks) {
  ASSERT_EQ(dec("X-A : b \r\nContent-Length: 12\r\nContent-Type: a/b;\r\n c=d\r\n"
                "Content-Transfer-Encoding: binary\r\n\r\n"),
            uTrue);
  // The blanks around the colon are gone, but the blank after b belongs to the value and stays.
  // Content-Type moves to the front although it came third.
  const std::string want =
      "Content-Type:a/b;\r\n c=d\r\nContent-Transfer-Encoding:binary\r\nContent-Length:12\r\n"
      "X-A:b \r\n\r\n";
  EXPECT_EQ(enc(mRec), want);
  // The trail starts with the reason and ends with the outermost rule; "PartHeaderPL " is 13
  // characters with its blank.
  for (size_t size = 1; size < want.size(); ++size) {
    std::string trail = encFail(mRec, static_cast<uint16_t>(size));
    EXPECT_EQ(trail.rfind("[Buffer Space too small] ", 0), 0u) << size;
    EXPECT_EQ(trail.substr(trail.size() - 13), "PartHeaderPL ") << size;
  }
  // The text itself fits here, but the closing NUL does not, so the message differs and names no
  // rule.
  EXPECT_EQ(encFail(mRec, static_cast<uint16_t>(want.size())), "[Enc Space too small] ");
  // "Content-Type:" takes 13 bytes and its folded value 10, so 20 bytes run out inside the first
  // header.
  EXPECT_EQ(encFail(mRec, 20), "[Buffer Space too small] ContTypePL PartHeaderPL ");
  // Four bytes less leave out the last two line ends, so room runs out at the line end of X-A.
  EXPECT_EQ(encFail(mRec, static_cast<uint16_t>(want.size() - 4)),
            "[Buffer Space too small] ExtHdr1St ExtHdrListPL PartHeaderPL ");
  // The present bit stays set, so the encoder meets a promised list that is null. The 1000 bytes
  // rule out a lack of space as the cause.
  rec()->mExtHdrListPL = nullptr;
  EXPECT_EQ(encFail(mRec, 1000), "[extHdrListPL NULL] ExtHdrListPL PartHeaderPL ");
  EXPECT_EQ(g->mErrNo, 1);
}

TEST_F(MimeMsg1stTest, PrintsTheRecord) {
  ASSERT_EQ(dec("Content-Length: 12\r\nX-A: b\r\n\r\n"), uTrue);
  EXPECT_EQ(trace(mRec),
            "value PartHeaderPL ::\n"
            "{\n"
            "  mContLengPL 12\n"
            "  mExtHdrListPL {\n"
            "    mExtHdr1St {\n"
            "      mHdrName X-A\n"
            "      mHdrValue 'b'\n"
            "    }\n"
            "  }\n"
            "}\n");
  ASSERT_EQ(dec("Content-Type: ab\r\nContent-Disposition: d\r\n\r\n"), uTrue);
  // With uFalse the payload is printed as hex digits, so ab becomes 6162, where uTrue gives quoted
  // text.
  EXPECT_EQ(trace(mRec, uFalse),
            "value PartHeaderPL ::\n{\n  mContTypePL {\n    mPayload '6162'H\n  }\n"
            "  mContDispPL {\n    mPayload '64'H\n  }\n}\n");
  Boolean ok;
  // The first two lines take 24 bytes and the opening of mContTypePL 16 more. That makes 40, so 45
  // runs out at the payload inside that rule. The size of 10 below does not even hold the first
  // line, and no rule is named.
  trace(mRec, uTrue, 45, &ok);
  EXPECT_EQ(ok, uFalse);
  EXPECT_STREQ(g->mErrMsg, "[Trace Space too small] ContTypePL PartHeaderPL ");
  trace(mRec, uTrue, 10, &ok);
  EXPECT_STREQ(g->mErrMsg, "[Trace Space too small] ");
  // This record has no other headers, so the bit is set by hand to give the printer a promised
  // list that is null.
  rec()->bit_mask |= Mime1stPartHeaderPL_mExtHdrListPL_present;
  rec()->mExtHdrListPL = nullptr;
  trace(mRec, uTrue, 1000, &ok);
  EXPECT_STREQ(g->mErrMsg, "[extHdrListPL NULL] ExtHdrListPL PartHeaderPL ");
}

// Offsets are compared as well as texts, since literals are addressed by the place of their length
// byte. Equal texts such as the line ends keep separate entries; merging them would shift those
// behind.
TEST(MimeTables, LiteralTablesRowByRow) {
  const std::vector<std::pair<int, std::string>> full = {
      {0, ""},
      {1, "A"},
      {3, "0"},
      {5, "0"},
      {7, "A"},
      {9, "\r\n"},
      {12, "\r\n"},
      {15, "\t"},
      {17, " "},
      {19, " "},
      {21, " "},
      {23, ":"},
      {25, "\r\n"},
      {28, "/"},
      {30, "\t"},
      {32, "\""},
      {34, "\""},
      {36, ";"},
      {38, "="},
      {40, std::string("\\\0", 2)},
      {43, "="},
      {45, "["},
      {47, ":"},
      {49, "]"},
      {51, "0"},
      {53, "0"},
      {55, "Content-Type:"},
      {69, "/"},
      {71, "\r\n"},
      {74, ";"},
      {76, "="},
      {78, "Content-Description:"},
      {99, "\r\n"},
      {102, std::string("\r\0", 2)},
      {105, "Content-Transfer-Encoding:"},
      {132, "\r\n"},
      {135, "Content-Disposition:"},
      {156, "\r\n"},
      {159, ";"},
      {161, "handling="},
      {171, ":"},
      {173, "\r\n"},
      {176, "\r "},
      {179, "\n "},
      {182, "Content-Length:"},
      {198, "\r\n"},
      {201, "\r\n"},
  };
  EXPECT_EQ(entries(MimeMsg_MimeCutArr, sizeof(MimeMsg_MimeCutArr)), full);
  // The last entry starts at 201 and takes 1 + 2 bytes, which makes 204 and leaves no room for a
  // closing NUL.
  EXPECT_EQ(sizeof(MimeMsg_MimeCutArr), 204u);

  const std::vector<std::pair<int, std::string>> first = {
      {0, ""},       {1, "A"},
      {3, "0"},      {5, "A"},
      {7, "\r "},    {10, "\n "},
      {13, "\r\n"},  {16, "\r\n"},
      {19, "\r\n"},  {22, "\t"},
      {24, " "},     {26, " "},
      {28, "\r\n"},  {31, " "},
      {33, ":"},     {35, "Content-Type:"},
      {49, "\r\n"},  {52, "Content-Transfer-Encoding:"},
      {79, "\r\n"},  {82, "Content-Description:"},
      {103, "\r\n"}, {106, "Content-Disposition:"},
      {127, "\r\n"}, {130, "Content-Length:"},
      {146, "\r\n"}, {149, ":"},
      {151, "\r\n"},
  };
  EXPECT_EQ(entries(MimeMsg1st_Mime1stCutArr, sizeof(MimeMsg1st_Mime1stCutArr)), first);
  // Here the last entry starts at 151, and 151 + 3 = 154.
  EXPECT_EQ(sizeof(MimeMsg1st_Mime1stCutArr), 154u);
}

// Both codecs have a single row with id 0. The sizes are compared with sizeof, so a row that no
// longer agrees with its struct is noticed.
TEST(MimeTables, Descriptors) {
  for (const ApGlbEntry *e : {MimeMsg, MimeMsg1st}) {
    EXPECT_EQ(e->mGlbKind, 2u);
    EXPECT_EQ(e->mPDUNum, 1);
    EXPECT_EQ(e->mPDUArray, nullptr);
    EXPECT_EQ(e->mGenMEleArray, nullptr);
    EXPECT_EQ(e->mSrcArr[0].mId, 0);
    EXPECT_EQ(e->mSrcArr[0].mIsLCmp, 0);
    EXPECT_EQ(e->mSrcArr[0].mVarType, 3);
  }
  EXPECT_STREQ(MimeMsg_MimeSrcArr[0].mRuleName, "MimePartHeader");
  EXPECT_EQ(MimeMsg_MimeSrcArr[0].mSize, sizeof(MimePartHeader));
  EXPECT_STREQ(MimeMsg1st_Mime1stSrcArr[0].mRuleName, "Mime1stPartHeaderPL");
  EXPECT_EQ(MimeMsg1st_Mime1stSrcArr[0].mSize, sizeof(Mime1stPartHeaderPL));
  // A PDU beyond the one row is refused.
  ApGlb *g = apZuvInit(MimeMsg);
  char text[] = "\r\n";
  std::vector<char> arena(4096);
  // The arena is set up as for a normal decode, so that PDU number 1 is what gets refused.
  ASSERT_EQ(genSlistInit(arena.data(), 4096, 128), uTrue);
  void *rec = nullptr;
  EXPECT_EQ(apZuvDecode(g, 1, text, 2, arena.data(), &rec), uFalse);
  apZuvClose(g);
}

}  // namespace mimetest

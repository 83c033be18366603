/*
 * Checks the codec for one block of MIME part headers in three directions: text to record, record
 * to text, and record to an indented dump. Tests decode through the fixture's dec(), which leaves
 * its result in mRec and its error state in g, and describe() flattens that record to one line so
 * that a table row can state its expectation as a string. Writer and printer tests pass either
 * mRec or a record built on the stack to enc(), encFail() and trace(). A test that uses mRec needs
 * a successful dec() first, and the next dec() changes what rec() and got() see.
 */
#include <gtest/gtest.h>

#include <string>

#include "MimeCodecFixture.h"
#include "sip/Mime/MimeMsgInt.h"
#include "support/LogCapture.h"

namespace mimetest {

namespace {

// A null pointer becomes visible text, since building a std::string from null is undefined. A
// member that was left unset then shows up as a plain mismatch.
std::string tok(const char *s) { return s != nullptr ? s : "(null)"; }

std::string genVal(const MimeGenVal &v) {
  switch (v.choice) {
    case MimeGenVal_mHostVal_chosen: {
      const MimeHostVal &h = v.u.mHostVal;
      if (h.choice == MimeHostVal_mIpv4_chosen) return "v4:" + tok(h.u.mIpv4);
      if (h.choice == MimeHostVal_mHostNameVal_chosen) return "host:" + tok(h.u.mHostNameVal);
      std::string s = "v6:[" + tok(h.u.mIpv6.mHexPart);
      if (h.u.mIpv6.bit_mask & MimeIpv6_mIpv4_present) s += "|" + tok(h.u.mIpv6.mIpv4);
      return s + "]";
    }
    case MimeGenVal_mQStr_chosen:
      return "q:\"" + str(v.u.mQStr) + "\"";
    default:
      return "tok:" + tok(v.u.mToken);
  }
}

// The record in one line: typed members by their header, choice-2 values marked with "~",
// extension headers as name=value.
std::string describe(const MimePartHeader *h) {
  std::string s;
  // Puts "|" before each piece except the first, so an empty record yields an empty string.
  auto add = [&](const std::string &part) { s += (s.empty() ? "" : "|") + part; };
  if (h->bit_mask & MimePartHeader_mContType_present) {
    const MimeContType &c = h->mContType;
    std::string t = "CT=";
    // Choice 1 holds a value from the known words, anything else is shown as free text after "~".
    // Thus TEXT/html gives CT=text/html, with the word in its table spelling, while vnd/x gives
    // CT=~vnd/x.
    t += c.mMType.choice == 1 ? mimemsg::mTypeWord(c.mMType.u.mBasicMType)
                              : "~" + tok(c.mMType.u.mOtherMType);
    t += "/" + tok(c.mMSubType);
    // The presence bit decides whether the list is walked; a list pointer without its bit would
    // not be shown.
    if (c.bit_mask & MimeContType_mMPrmList_present)
      for (const MimeMPrmList_ *n = c.mMPrmList; n != nullptr; n = n->next)
        t += ";" + tok(n->value.mMAttribute) + "=" +
             (n->value.choice == 1 ? tok(n->value.u.mMValueToken)
                                   : "\"" + str(n->value.u.mMValueQStr) + "\"");
    add(t);
  }
  if (h->bit_mask & MimePartHeader_mContEnc_present) {
    const MimeContEnc &e = h->mContEnc;
    add("CTE=" + (e.choice == 1 ? std::string(mimemsg::encodingWord(e.u.mBasicEncoding))
                                : "~" + tok(e.u.mOtherEncoding)));
  }
  if (h->bit_mask & MimePartHeader_mContDesc_present) add("CD=" + str(h->mContDesc.mText));
  if (h->bit_mask & MimePartHeader_mContDisp_present) {
    const MimeContDisp &d = h->mContDisp;
    std::string t = "DISP=";
    t += d.mDispType.choice == 1 ? mimemsg::dispTypeWord(d.mDispType.u.mBasicDispType)
                                 : "~" + tok(d.mDispType.u.mOtherDispType);
    if (d.bit_mask & MimeContDisp_mDispPrmList_present)
      for (const MimeDispPrmList_ *n = d.mDispPrmList; n != nullptr; n = n->next) {
        // Only a handling parameter that has a value takes this branch. A bare "handling" is
        // decoded as a generic parameter without value and comes out as ";handling".
        if (n->value.choice == MimeDispPrm_mHandlingPrm_chosen) {
          const MimeHandlingPrm &hp = n->value.u.mHandlingPrm;
          t += ";handling=" + (hp.choice == 1
                                   ? std::string(mimemsg::handlingWord(hp.u.mBasicHandling))
                                   : "~" + tok(hp.u.mOtherHandling));
        } else {
          const MimeGenPrm &gp = n->value.u.mGenPrm;
          t += ";" + tok(gp.mGenPrmName);
          // Keeps a missing value apart from an empty one: f prints ";f", while g="" prints
          // ;g=q:"".
          if (gp.bit_mask & MimeGenPrm_mGenPrmValue_present) t += "=" + genVal(gp.mGenPrmValue);
        }
      }
    add(t);
  }
  if (h->bit_mask & MimePartHeader_mContLeng_present) add("CL=" + std::to_string(h->mContLeng));
  // Extension headers come last whatever their place in the text, but keep their order among
  // themselves. Content-Length, X, Content-Type, Y is therefore shown as CT, CL, X, Y.
  if (h->bit_mask & MimePartHeader_mExtHdrList_present)
    for (const MimeExtHdrList_ *n = h->mExtHdrList; n != nullptr; n = n->next)
      add(tok(n->value.mHdrName) + "=" + str(n->value.mHdrValue));
  return s;
}

}  // namespace

class MimeMsgTest : public CodecTest {
 protected:
  MimeMsgTest() : CodecTest(MimeMsg) {}
  // The cast holds because the constructor binds the fixture to the MimeMsg codec. The pointer is
  // read from mRec at each call, so it follows the latest decode.
  MimePartHeader *rec() const { return static_cast<MimePartHeader *>(mRec); }
  std::string got() const { return describe(rec()); }
};

// With no headers the first line break closes the block. CR LF counts as one break of two bytes, a
// lone CR or LF as one byte. In "\n\r\n" only the LF is used, and the CR LF after it is left as
// body.
TEST_F(MimeMsgTest, EmptyBlocksEndAtTheirLineBreak) {
  const struct {
    std::string text;
    uint16_t used;
  } cases[] = {{"\r\n", 2}, {"\n", 1}, {"\r", 1}, {"\r\nbody", 2}, {"\n\r\n", 1}, {"\rX", 1}};
  for (const auto &c : cases) {
    ASSERT_EQ(dec(c.text), uTrue) << c.text;
    EXPECT_EQ(used(), c.used) << c.text;
    EXPECT_EQ(rec()->bit_mask, 0);
    EXPECT_EQ(rec()->mExtHdrList, nullptr);
  }
}

TEST_F(MimeMsgTest, ContentTypeTextPlain) {
  const std::string text = "Content-Type: text/plain\r\n\r\nHello";
  ASSERT_EQ(dec(text), uTrue);
  // The decoder stops after the empty line: of 33 bytes it uses 28 and leaves the five of "Hello"
  // unread.
  EXPECT_EQ(used(), text.size() - 5);
  EXPECT_EQ(rec()->bit_mask, MimePartHeader_mContType_present);
  EXPECT_EQ(rec()->mContType.mMType.choice, MimeMType_mBasicMType_chosen);
  EXPECT_EQ(rec()->mContType.mMType.u.mBasicMType, MimeBasicMType_text);
  EXPECT_STREQ(rec()->mContType.mMSubType, "plain");
  EXPECT_EQ(rec()->mContType.bit_mask, 0);
  EXPECT_EQ(rec()->mContType.mMPrmList, nullptr);
}

// Lines of a header block (each closed by the empty line), whether the block decodes, and what
// the record holds.
struct LineCase {
  // Used only in failure messages, to tell which row went wrong.
  const char *name;
  // A std::string because one row holds a NUL byte. That row is built with an explicit length of
  // 8, five characters for the name, colon and blank and three bytes of value; without the length
  // the text would end at the NUL.
  std::string lines;
  bool ok;
  // Left empty in rows that do not decode, where it is not compared.
  std::string want;
};

// Shows the fallback that the block decoder relies on: a line whose typed rule does not match to
// its end is still kept as an extension header, and the block succeeds. "CT=" in a wanted text
// therefore means that the typed rule accepted the line, "Content-Type=" that it did not. The
// block fails only when a line is not even a name, a colon and a value.
TEST_F(MimeMsgTest, HeaderLines) {
  // Eighty characters is the longest quoted value the typed rule takes in these rows. One more "q"
  // sends the whole line to the extension list.
  const std::string q80(80, 'q');
  // Some neighbouring rows differ by one detail. A known word must end where the token ends:
  // texts/plain and base64x are not taken as other words but fall back. A length has at most ten
  // digits and at most the value 4294967295, so 0000000012 is typed and 00000000012 is not. Folds
  // depend on the rule: after "Content-Length: 5" a bare LF ends the header, and the following "
  // 6" is no header, so the block fails; CR LF with a blank makes the typed rule fail instead, and
  // the fallback keeps the line.
  const LineCase cases[] = {
      // names: two in exact case only, three in any case
      {"lower content-type", "content-type: text/plain\r\n", true, "content-type=text/plain"},
      {"Content-type", "Content-type: text/plain\r\n", true, "Content-type=text/plain"},
      {"CONTENT-LENGTH", "CONTENT-LENGTH: 12\r\n", true, "CL=12"},
      {"lower disposition", "content-disposition: render\r\n", true, "DISP=render"},
      {"lower description", "content-description: x\r\n", true, "CD=x"},
      {"lower encoding", "content-transfer-encoding: 7bit\r\n", true,
       "content-transfer-encoding=7bit"},
      {"longer name", "Content-Types: a/b\r\n", true, "Content-Types=a/b"},
      // media types and parameters
      {"texts/plain", "Content-Type: texts/plain\r\n", true, "Content-Type=texts/plain"},
      {"vnd/x", "Content-Type: vnd/x\r\n", true, "CT=~vnd/x"},
      {"word any case", "Content-Type: TEXT/html\r\n", true, "CT=text/html"},
      {"blanks around slash", "Content-Type:\tapplication / sdp\r\n", true, "CT=application/sdp"},
      {"params", "Content-Type: multipart/mixed; boundary=b1 ;x = \"y z\"\r\n", true,
       "CT=multipart/mixed;boundary=b1;x=\"y z\""},
      {"quoted 80", "Content-Type: a/b;q=\"" + q80 + "\"\r\n", true, "CT=~a/b;q=\"" + q80 + "\""},
      {"quoted 81", "Content-Type: a/b;q=\"" + q80 + "q\"\r\n", true,
       "Content-Type=a/b;q=\"" + q80 + "q\""},
      {"quoted escapes", "Content-Type: a/b;q=\"x\\\"y\"\r\n", true, "CT=~a/b;q=\"x\\\"y\""},
      {"blank after quoted", "Content-Type: a/b;q=\"x\" \r\n", true, "CT=~a/b;q=\"x\""},
      {"blank after token value", "Content-Type: a/b;q=x \r\n", true, "Content-Type=a/b;q=x "},
      {"param without value", "Content-Type: a/b;q\r\n", true, "Content-Type=a/b;q"},
      {"fold after LF", "Content-Type: a/b;\n x=1\r\n", true, "CT=~a/b;x=1"},
      {"fold after CR", "Content-Type: a/b\r\t;x=1\r\n", true, "CT=~a/b;x=1"},
      {"fold after CR LF", "Content-Type: a/b;x=1\r\n ;y=2\r\n", true, "CT=~a/b;x=1;y=2"},
      // encodings
      {"base64", "Content-Transfer-Encoding: base64\r\n", true, "CTE=base64"},
      {"quoted-printable", "Content-Transfer-Encoding:Quoted-Printable\n", true,
       "CTE=quoted-printable"},
      {"other encoding", "Content-Transfer-Encoding: x-gzip\r\n", true, "CTE=~x-gzip"},
      {"word then more", "Content-Transfer-Encoding: base64x\r\n", true,
       "Content-Transfer-Encoding=base64x"},
      {"blank after word", "Content-Transfer-Encoding: base64 \r\n", true,
       "Content-Transfer-Encoding=base64 "},
      // descriptions keep folds after CR LF or CR
      {"description", "Content-Description: a b\tc \r\n", true, "CD=a b\tc "},
      {"description folds", "Content-Description: a\r\n b\r\tc\r\n", true, "CD=a\r\n b\r\tc"},
      {"description LF ends", "Content-Description: a\n b\r\n", false, ""},
      // dispositions
      {"session handling", "Content-Disposition: session;handling=optional\r\n", true,
       "DISP=session;handling=optional"},
      {"handling other", "Content-Disposition: render; handling = Foo\r\n", true,
       "DISP=render;handling=~Foo"},
      {"bare handling", "Content-Disposition: icon;handling\r\n", true, "DISP=icon;handling"},
      {"early-session", "Content-Disposition: Early-Session\r\n", true, "DISP=early-session"},
      {"other type", "Content-Disposition: attachment;filename=\"a b\"\r\n", true,
       "DISP=~attachment;filename=q:\"a b\""},
      {"generic values",
       "Content-Disposition: alert;a=10.0.0.1;b=a.b;c=abc;d=[::1];e=[fe80::1:2];f;g=\"\"\r\n", true,
       "DISP=alert;a=v4:10.0.0.1;b=host:a.b;c=tok:abc;d=v6:[::1];e=v6:[fe80::1:2];f;g=q:\"\""},
      {"ipv6 with ipv4 tail", "Content-Disposition: x;h=[::ffff:1.2.3.4]\r\n", true,
       "DISP=~x;h=v6:[::ffff|1.2.3.4]"},
      {"ipv6 unclosed", "Content-Disposition: x;h=[::1\r\n", true, "Content-Disposition=x;h=[::1"},
      {"host then junk", "Content-Disposition: x;h=a.b_c\r\n", true,
       "Content-Disposition=x;h=a.b_c"},
      // lengths
      {"length max", "Content-Length: 4294967295\r\n", true, "CL=4294967295"},
      {"length over", "Content-Length: 4294967296\r\n", true, "Content-Length=4294967296"},
      {"ten digits with zeros", "Content-Length: 0000000012\r\n", true, "CL=12"},
      {"eleven digits with zeros", "Content-Length: 00000000012\r\n", true,
       "Content-Length=00000000012"},
      {"length fold after CR LF", "Content-Length: 5\r\n 6\r\n", true, "Content-Length=5\r\n 6"},
      {"length fold after CR", "Content-Length: 5\r 6\r\n", true, "Content-Length=5\r 6"},
      {"length fold after LF", "Content-Length: 5\n 6\r\n", false, ""},
      {"length blank", "Content-Length: 5 \r\n", true, "Content-Length=5 "},
      // other headers
      {"ext keeps blanks and folds", "X-A :  v \r\n\tw\t\r\n", true, "X-A=v \r\n\tw\t"},
      {"ext after LF fold", "X-A: v\n w\n", true, "X-A=v\n w"},
      {"empty value", "X-A:\r\n", false, ""},
      {"blank value", "X-A: \r\n", false, ""},
      {"no colon", "X-A v\r\n", false, ""},
      {"not a token", "[x]: v\r\n", false, ""},
      {"binary value", std::string("X-B: \x01\x00\xff", 8) + "\r\n", true,
       std::string("X-B=\x01\x00\xff", 7)},
      {"order kept", "Content-Length: 1\r\nX: 1\r\nContent-Type: a/b\r\nY: 2\r\n", true,
       "CT=~a/b|CL=1|X=1|Y=2"},
  };
  for (const LineCase &c : cases) {
    // The rows hold header lines only; the empty line that ends the block is added here.
    Boolean r = dec(c.lines + "\r\n");
    EXPECT_EQ(r == uTrue, c.ok) << c.name;
    // The record is compared only when the row was meant to decode and did; a wrong result has
    // already been reported above.
    if (r == uTrue && c.ok) {
      EXPECT_EQ(got(), c.want) << c.name;
      // The two extra bytes are the closing CR LF. This also proves that a typed attempt which
      // failed and was read again as an extension header did not shift the input position.
      EXPECT_EQ(used(), c.lines.size() + 2) << c.name;
    }
  }
}

// mErrNo by itself does not tell success from failure. The typed length rule sets 25, the line is
// then kept as an extension header, and the successful decode leaves the number standing.
TEST_F(MimeMsgTest, ErrorNumbersLeftByLinesThatFail) {
  ASSERT_EQ(dec("Content-Length: 4294967296\r\n\r\n"), uTrue);
  EXPECT_EQ(g->mErrNo, 25);
  // Eleven digits are refused with the same number as ten digits of too large a value.
  ASSERT_EQ(dec("Content-Length: 99999999999\r\n\r\n"), uTrue);
  EXPECT_EQ(g->mErrNo, 25);
  // The header before the bad line does not save the block: the empty value of Y fails the
  // extension rule too, and there is nothing left to fall back on.
  ASSERT_EQ(dec("X: 1\r\nY:\r\n\r\n"), uFalse);
  EXPECT_EQ(g->mErrNo, 1);
  ASSERT_EQ(dec("X: 1\r\n"), uFalse);  // the input ends before the empty line
  EXPECT_EQ(g->mErrNo, 1);
}

// A repeated header is neither lost nor an error for the caller: decoding succeeds, the typed
// member keeps the first value, and the later line stays readable as raw text. The duplicate shows
// only in mErrNo 32 and in the log.
TEST_F(MimeMsgTest, RepeatedHeadersKeepTheFirstAndGoToTheExtensionList) {
  const struct {
    std::string lines;
    const char *log;
    std::string want;
  } cases[] = {
      {"Content-Length: 1\r\nContent-Length: 2\r\n", "AP_SET_OPTIONAL_DUP mContLeng",
       "CL=1|Content-Length=2"},
      {"Content-Type: a/b;x=1\r\nContent-Type: c/d;y=2\r\n", "AP_SET_OPTIONAL_DUP mContType",
       "CT=~a/b;x=1|Content-Type=c/d;y=2"},
      {"Content-Transfer-Encoding: 7bit\r\nContent-Transfer-Encoding: x\r\n",
       "AP_SET_OPTIONAL_DUP mContEnc", "CTE=7bit|Content-Transfer-Encoding=x"},
      {"Content-Description: a\r\ncontent-description: b\r\n", "AP_SET_OPTIONAL_DUP mContDesc",
       "CD=a|content-description=b"},
      {"Content-Disposition: icon;a=b\r\nContent-Disposition: render\r\n",
       "AP_SET_OPTIONAL_DUP mContDisp", "DISP=icon;a=tok:b|Content-Disposition=render"},
  };
  for (const auto &c : cases) {
    // A new capture for each row, so that the line logged for an earlier row cannot satisfy the
    // check for this one.
    qtest::LogCapture log(ulog::CRIT);
    apDecFailResetForTest();  // each the first failure of an outage: its line is written
    ASSERT_EQ(dec(c.lines + "\r\n"), uTrue) << c.lines;
    EXPECT_EQ(got(), c.want);
    EXPECT_EQ(g->mErrNo, 32);
    EXPECT_TRUE(log.has(std::string("ERROR: ") + c.log)) << log.text();
  }
  // A later line of the name that does not decode is no duplicate; the first value stays.
  qtest::LogCapture log(ulog::CRIT);
  ASSERT_EQ(dec("Content-Type: a/b\r\nContent-Type: c/d x\r\n\r\n"), uTrue);
  EXPECT_EQ(got(), "CT=~a/b|Content-Type=c/d x");
  EXPECT_FALSE(log.has("AP_SET_OPTIONAL_DUP"));
}

TEST_F(MimeMsgTest, AFailedTypedLineLeavesNoPlaceBehind) {
  // The first line fills mMSubType and a parameter node before failing at its end.
  ASSERT_EQ(dec("Content-Type: a/b;x=1 !\r\nContent-Type: c/d;y=2\r\n\r\n"), uTrue);
  // The failed first line must give mContType back unset. If it stayed marked as present, the
  // second line would count as a duplicate and land in the extension list.
  EXPECT_EQ(got(), "CT=~c/d;y=2|Content-Type=a/b;x=1 !");
  // Node, name and value of the extension header; type, subtype, node, attribute and value.
  EXPECT_EQ(placesUsed(), 3u + 5u);
}

TEST_F(MimeMsgTest, CountedRepetitionsStopAt9999) {
  // Exactly the limit: 9,999 characters are typed, and the "y" added below makes 10,000, which
  // turns the line into an extension header.
  std::string text(9999, 'x');
  ASSERT_EQ(dec("Content-Description: " + text + "\r\n\r\n"), uTrue);
  EXPECT_EQ(got(), "CD=" + text);
  ASSERT_EQ(dec("Content-Description: " + text + "y\r\n\r\n"), uTrue);
  EXPECT_EQ(got(), "Content-Description=" + text + "y");
  // A CR and the blank after it count as one unit.
  std::string folded;
  // 4,999 folds of two characters are 9,998 characters but only 4,999 units. With the leading "a"
  // the text has 5,000 units and a length of 9,999, folds included.
  for (int i = 0; i < 4999; ++i) folded += "\r ";
  ASSERT_EQ(dec("Content-Description: a" + folded + "\r\n\r\n"), uTrue);
  EXPECT_EQ(rec()->mContDesc.mText.length, 1 + folded.size());
}

// Each extension header takes three places, for its list node, name and value. Forty-two take 126,
// and one more would need 129. The decoder then fails the whole block with error 20 instead of
// dropping the header.
TEST_F(MimeMsgTest, The43rdExtensionHeaderFindsNoPlace) {
  std::string lines;
  for (int i = 0; i < 42; ++i) lines += "X" + std::to_string(i) + ": v\r\n";
  ASSERT_EQ(dec(lines + "\r\n"), uTrue);
  EXPECT_EQ(placesUsed(), 126u);
  ASSERT_EQ(dec(lines + "X42: v\r\n\r\n"), uFalse);
  EXPECT_EQ(g->mErrNo, 20);
}

// mBraCur must be 0 when the decoder is entered. The test sets the global up by hand and calls the
// inner function directly, to be able to enter it with another value.
TEST_F(MimeMsgTest, ASetAlreadyOpenIsRefused) {
  newArena();
  // A block that decodes by itself, as the empty-block test shows, so the refusal can come only
  // from mBraCur.
  mText = std::make_unique<Exact>("\r\n");
  MimePartHeader rec;
  g->mSList = mArena.data();
  g->mInPtr = mText->data();
  g->mEndPtr = mText->data() + 2;
  g->mBraCur = 1;
  qtest::LogCapture log(ulog::CRIT);
  // Makes this the first failure of an outage, as in the duplicate test, so that its log line is
  // written.
  apDecFailResetForTest();
  EXPECT_EQ(mimemsg::_xdMimeMsg_MimePartHeader(g, &rec), 1);
  EXPECT_EQ(g->mErrNo, 6);
  EXPECT_TRUE(log.has("ERROR:BRACUR_IS_ZERO"));
}

TEST_F(MimeMsgTest, RulesTraceTheirStartAndEndWithinTheText) {
  // Captures down to DEB3, where the rule traces are looked for; the tests of errors capture at
  // CRIT.
  qtest::LogCapture log(ulog::DEB3);
  ASSERT_EQ(dec("Content-Type: a/b\r\n\r\n"), uTrue);
  EXPECT_TRUE(log.has("<_xdpMimeMsg_MimePartHeader start>"));
  EXPECT_TRUE(log.has("<_xdMimeMsg_MimeContType start [Content-Type]>"));
  EXPECT_TRUE(log.has("<_xdMimeMsg_MimeContType end suc [\r\n]>"));
  EXPECT_TRUE(log.has("<_xdpMimeMsg_MimePartHeader end suc >"));
}

// ---------------------------------------------------------------------------------------------
// Writer and printer

TEST_F(MimeMsgTest, WritesMembersInTheirFixedOrder) {
  // The input is out of order on purpose and varies case, blanks and folds, so that the comparison
  // below covers both the writer's order and its spelling.
  ASSERT_EQ(dec("Content-Length: 12\r\nX-A :  v \r\n\tw\r\ncontent-disposition: render ; handling="
                "required;fn=\"a\\\"b\";h=[::ffff:1.2.3.4];n\r\nContent-Description: d e\r\n"
                "Content-Transfer-Encoding: BINARY\r\nContent-Type: Multipart/Mixed; boundary = "
                "\"b1\" ;x=y\r\nY: 1\r\n\r\n"),
            uTrue);
  // The writer's own form: typed headers first, then extension headers in their order of arrival,
  // and no blank after a colon. Known words come from the tables, so Multipart becomes multipart
  // and BINARY becomes binary, while the subtype Mixed is stored text and keeps its capital. The
  // fold inside the value of X-A is kept.
  const std::string want =
      "Content-Type:multipart/Mixed;boundary=\"b1\";x=y\r\n"
      "Content-Transfer-Encoding:binary\r\n"
      "Content-Description:d e\r\n"
      "Content-Disposition:render;handling=required;fn=\"a\\\"b\";h=[::ffff:1.2.3.4];n\r\n"
      "Content-Length:12\r\n"
      "X-A:v \r\n\tw\r\n"
      "Y:1\r\n"
      "\r\n";
  EXPECT_EQ(enc(mRec), want);
  // What was written reads back to the same text.
  ASSERT_EQ(dec(want), uTrue);
  EXPECT_EQ(used(), want.size());
  // The form is stable: decoding the written text and writing it again changes nothing.
  EXPECT_EQ(enc(mRec), want);
}

TEST_F(MimeMsgTest, WritesShortRecords) {
  // Value initialisation clears bit_mask, so no member counts as present and only the closing
  // empty line is written.
  MimePartHeader rec{};
  EXPECT_EQ(enc(&rec), "\r\n");
  // A hand-built record needs three things to agree: the presence bit, the choice number and the
  // union member that belongs to that choice.
  rec.bit_mask = MimePartHeader_mContType_present;
  rec.mContType.mMType.choice = MimeMType_mBasicMType_chosen;
  rec.mContType.mMType.u.mBasicMType = MimeBasicMType_text;
  // The record only points to this array, which must therefore outlive the calls to enc().
  char plain[] = "plain";
  rec.mContType.mMSubType = plain;
  EXPECT_EQ(enc(&rec), "Content-Type:text/plain\r\n\r\n");
  // 13 characters of name and colon, 10 of text/plain and two line breaks of 2 make 27.
  EXPECT_EQ(enc(&rec).size(), 27u);

  MimePartHeader disp{};
  disp.bit_mask = MimePartHeader_mContDisp_present;
  char name[] = "fn", hex[] = "::1";
  // n2 is defined first because n1 takes its address. The list starts at n1, so handling is
  // written before fn.
  MimeDispPrmList_ n2{nullptr, {}}, n1{&n2, {}};
  n1.value.choice = MimeDispPrm_mHandlingPrm_chosen;
  n1.value.u.mHandlingPrm.choice = MimeHandlingPrm_mBasicHandling_chosen;
  n1.value.u.mHandlingPrm.u.mBasicHandling = MimeBasicHandling_required;
  n2.value.choice = MimeDispPrm_mGenPrm_chosen;
  n2.value.u.mGenPrm.mGenPrmName = name;
  disp.mContDisp.mDispType.choice = MimeDispType_mBasicDispType_chosen;
  disp.mContDisp.mDispType.u.mBasicDispType = MimeBasicDispType_early_session;
  disp.mContDisp.bit_mask = MimeContDisp_mDispPrmList_present;
  disp.mContDisp.mDispPrmList = &n1;
  EXPECT_EQ(enc(&disp), "Content-Disposition:early-session;handling=required;fn\r\n\r\n");
  // The same node now gets a value, and "fn" becomes "fn=[::1]"; until this bit was set the writer
  // put out the name alone.
  n2.value.u.mGenPrm.bit_mask = MimeGenPrm_mGenPrmValue_present;
  n2.value.u.mGenPrm.mGenPrmValue.choice = MimeGenVal_mHostVal_chosen;
  n2.value.u.mGenPrm.mGenPrmValue.u.mHostVal.choice = MimeHostVal_mIpv6_chosen;
  // The mask of 0 says that there is no IPv4 tail, so the null pointer beside it is not needed.
  // The brackets are not part of the stored text; the writer adds them.
  n2.value.u.mGenPrm.mGenPrmValue.u.mHostVal.u.mIpv6 = {0, hex, nullptr};
  EXPECT_EQ(enc(&disp), "Content-Disposition:early-session;handling=required;fn=[::1]\r\n\r\n");
}

// The text takes only 20 bytes, but the writer wants 25: 15 for "Content-Length:" and 10 for the
// longest 32-bit number, 4294967295. A space of 24 bytes is refused although this value would fit.
TEST_F(MimeMsgTest, ContentLengthNeedsRoomForTheWidestNumber) {
  MimePartHeader rec{};
  rec.bit_mask = MimePartHeader_mContLeng_present;
  rec.mContLeng = 0;
  EXPECT_EQ(enc(&rec, 25), "Content-Length:0\r\n\r\n");
  EXPECT_EQ(encFail(&rec, 24), "[Buffer Space too small] PartHeader ");
  EXPECT_EQ(g->mErrNo, 5);
}

// Walks through the sizes one by one, so that the space runs out at each point of the writer in
// turn. The sample has no Content-Length, whose reserve for ten digits would blur the exact limit
// checked at the end.
TEST_F(MimeMsgTest, EveryOutputSizeBelowTheTextFails) {
  ASSERT_EQ(dec("Content-Type: a/b;x=\"q\"\r\nContent-Disposition: x;h=[::1];handling=optional\r\n"
                "Content-Description: d\r\nContent-Transfer-Encoding: 8bit\r\nZ: z\r\n\r\n"),
            uTrue);
  const std::string text = enc(mRec);
  for (size_t size = 1; size < text.size(); ++size) {
    std::string trail = encFail(mRec, static_cast<uint16_t>(size));
    // rfind with position 0 tests whether the trail starts with this text.
    EXPECT_EQ(trail.rfind("[Buffer Space too small] ", 0), 0u) << size << " " << trail;
    // The last 11 characters are the outermost rule and the blank after it: the trail grows
    // outwards, so PartHeader comes last wherever the space ran out.
    EXPECT_EQ(trail.substr(trail.size() - 11), "PartHeader ") << size;
    EXPECT_EQ(g->mErrNo, 5);
  }
  // With exactly the size of the text the rules all fit, but the outer encoder wants one byte more
  // and fails without naming a rule. One byte more than the text is the smallest size that works.
  EXPECT_EQ(encFail(mRec, static_cast<uint16_t>(text.size())), "[Enc Space too small] ");
  EXPECT_EQ(enc(mRec, static_cast<uint16_t>(text.size() + 1)), text);
}

TEST_F(MimeMsgTest, FailureTrailsNameTheRulesInnermostFirst) {
  ASSERT_EQ(dec("Content-Type: application/b\r\nContent-Disposition: x;h=[::1]\r\n\r\n"), uTrue);
  // "Content-Type:" fits, "application" does not.
  EXPECT_EQ(encFail(mRec, 15), "[Buffer Space too small] MType ContType PartHeader ");
  const std::string ct = "Content-Type:application/b\r\n";
  // The 24 bytes hold "Content-Disposition:" with 20, then "x;h=" with 4. The space thus ends just
  // before "[::1]", and the trail starts at Ipv6 and climbs through the enclosing rules.
  EXPECT_EQ(encFail(mRec, static_cast<uint16_t>(ct.size() + 24)),
            "[Buffer Space too small] Ipv6 HostVal GenVal GenPrm DispPrm DispPrmList ContDisp "
            "PartHeader ");
  // The header before the one that did not fit stays in the space.
  std::vector<char> out(ct.size() + 3, 0);
  char *p = out.data();
  uint16_t len;
  ASSERT_EQ(apZuvEncode(g, 0, mRec, &p, &len, static_cast<uint16_t>(out.size())), uFalse);
  // A failed encode does not clear the space, so its contents mean nothing without the returned
  // result.
  EXPECT_EQ(std::string(out.data(), ct.size()), ct);

  MimePartHeader *r = rec();
  // The presence bit stays set while the list is null. The writer reports this contradiction with
  // error 1 instead of writing a header without parameters.
  r->mContDisp.mDispPrmList = nullptr;
  EXPECT_EQ(encFail(mRec, 1000), "[dispPrmList NULL] DispPrmList ContDisp PartHeader ");
  EXPECT_EQ(g->mErrNo, 1);
  // 7 is none of the known types. The content type is written before the disposition, so this
  // fault is reported and the null list from above is not reached.
  r->mContType.mMType.u.mBasicMType = static_cast<MimeBasicMType>(7);
  EXPECT_EQ(encFail(mRec, 1000), "[MType choice] MType ContType PartHeader ");
  // The same number as for a space that is too small; only the message tells the two apart.
  EXPECT_EQ(g->mErrNo, 5);
  // The choices in use are 1 and 2, and another number gives the same message as an unknown word.
  r->mContType.mMType.choice = 3;
  EXPECT_EQ(encFail(mRec, 1000), "[MType choice] MType ContType PartHeader ");
  // Replacing the whole mask hides the members damaged above, so the writer goes straight to the
  // extension list.
  r->bit_mask = MimePartHeader_mExtHdrList_present;
  r->mExtHdrList = nullptr;
  EXPECT_EQ(encFail(mRec, 1000), "[extHdrList NULL] ExtHdrList PartHeader ");
}

TEST_F(MimeMsgTest, PrintsTheRecordAsAnIndentedDump) {
  // One input that brings up the generic value kinds: IPv4, IPv6 with a tail, host name, quoted
  // text, token and no value.
  ASSERT_EQ(dec("Content-Type: text/x;a=b;c=\"d\"\r\nContent-Transfer-Encoding: x-y\r\n"
                "Content-Description: abc\r\nContent-Disposition: session;handling=optional;"
                "p=1.2.3.4;q=[::ffff:1.2.3.4];r=h.x;s=\"t\";u=v;w\r\nContent-Length: 12\r\n"
                "X-A: b\r\n\r\n"),
            uTrue);
  // Two blanks of indent are added for each level. Known words are printed as enum names, other
  // values as a member name and text, and counted strings in single quotes. Absent members leave
  // no trace: parameter w has a name but no mGenPrmValue block, and mContEnc shows only the
  // alternative that was chosen.
  EXPECT_EQ(trace(mRec),
            "value PartHeader ::\n"
            "{\n"
            "  mContType {\n"
            "    mMType {\n"
            "      BasicMType_text\n"
            "    }\n"
            "    mMSubType x\n"
            "    mMPrmList {\n"
            "      mMPrm {\n"
            "        mMAttribute a\n"
            "        mMValueToken b\n"
            "      }\n"
            "      mMPrm {\n"
            "        mMAttribute c\n"
            "        mMValueQStr 'd'\n"
            "      }\n"
            "    }\n"
            "  }\n"
            "  mContEnc {\n"
            "    mOtherEncoding x-y\n"
            "  }\n"
            "  mContDesc {\n"
            "    mText 'abc'\n"
            "  }\n"
            "  mContDisp {\n"
            "    mDispType {\n"
            "      BasicDispType_session\n"
            "    }\n"
            "    mDispPrmList {\n"
            "      mDispPrm {\n"
            "        mHandlingPrm {\n"
            "          BasicHandling_optional\n"
            "        }\n"
            "      }\n"
            "      mDispPrm {\n"
            "        mGenPrm {\n"
            "          mGenPrmName p\n"
            "          mGenPrmValue {\n"
            "            mHostVal {\n"
            "              mIpv4 1.2.3.4\n"
            "            }\n"
            "          }\n"
            "        }\n"
            "      }\n"
            "      mDispPrm {\n"
            "        mGenPrm {\n"
            "          mGenPrmName q\n"
            "          mGenPrmValue {\n"
            "            mHostVal {\n"
            "              mIpv6 {\n"
            "                mHexPart ::ffff\n"
            "                mIpv4 1.2.3.4\n"
            "              }\n"
            "            }\n"
            "          }\n"
            "        }\n"
            "      }\n"
            "      mDispPrm {\n"
            "        mGenPrm {\n"
            "          mGenPrmName r\n"
            "          mGenPrmValue {\n"
            "            mHostVal {\n"
            "              mHostNameVal h.x\n"
            "            }\n"
            "          }\n"
            "        }\n"
            "      }\n"
            "      mDispPrm {\n"
            "        mGenPrm {\n"
            "          mGenPrmName s\n"
            "          mGenPrmValue {\n"
            "            mQStr 't'\n"
            "          }\n"
            "        }\n"
            "      }\n"
            "      mDispPrm {\n"
            "        mGenPrm {\n"
            "          mGenPrmName u\n"
            "          mGenPrmValue {\n"
            "            mToken v\n"
            "          }\n"
            "        }\n"
            "      }\n"
            "      mDispPrm {\n"
            "        mGenPrm {\n"
            "          mGenPrmName w\n"
            "        }\n"
            "      }\n"
            "    }\n"
            "  }\n"
            "  mContLeng 12\n"
            "  mExtHdrList {\n"
            "    mExtHdr {\n"
            "      mHdrName X-A\n"
            "      mHdrValue 'b'\n"
            "    }\n"
            "  }\n"
            "}\n");
  // With uFalse counted strings are printed as hexadecimal bytes: abc becomes '616263'H and b
  // becomes '62'H.
  std::string hex = trace(mRec, uFalse);
  EXPECT_NE(hex.find("\n    mText '616263'H\n"), std::string::npos) << hex;
  EXPECT_NE(hex.find("\n      mHdrValue '62'H\n"), std::string::npos) << hex;

  MimePartHeader empty{};
  EXPECT_EQ(trace(&empty), "value PartHeader ::\n{\n}\n");
}

TEST_F(MimeMsgTest, EveryDumpSizeBelowTheListingFails) {
  ASSERT_EQ(dec("Content-Type: a/b;x=y\r\nContent-Disposition: x;h=[::1]\r\nZ: z\r\n\r\n"), uTrue);
  const std::string listing = trace(mRec);
  // The loop includes the size of the listing itself, since the printer needs one byte more than
  // the text. Unlike the encoder, it gives the same message at that size as at smaller ones.
  for (size_t size = 1; size <= listing.size(); ++size) {
    Boolean ok;
    trace(mRec, uTrue, static_cast<uint16_t>(size), &ok);
    EXPECT_EQ(ok, uFalse) << size;
    EXPECT_EQ(std::string(g->mErrMsg).rfind("[Trace Space too small] ", 0), 0u) << size;
  }
  Boolean ok;
  EXPECT_EQ(trace(mRec, uTrue, static_cast<uint16_t>(listing.size() + 1), &ok), listing);
  // A member line belongs to the rule of the record that holds it.
  const std::string upToSubType =
      "value PartHeader ::\n{\n  mContType {\n    mMType {\n      "
      "BasicMType_text\n    }\n";
  ASSERT_EQ(dec("Content-Type: text/b\r\n\r\n"), uTrue);
  // The four extra bytes do not hold the line of mMSubType, which is longer than its indent. The
  // MType block is closed by then, so the trail starts at ContType.
  trace(mRec, uTrue, static_cast<uint16_t>(upToSubType.size() + 4), &ok);
  EXPECT_STREQ(g->mErrMsg, "[Trace Space too small] ContType PartHeader ");
  // The heading and the opening brace take 22 bytes, and the line "  mContType {" with its break
  // would reach 36. At 30 the space ends inside that line, which PartHeader prints.
  trace(mRec, uTrue, 30, &ok);
  EXPECT_STREQ(g->mErrMsg, "[Trace Space too small] PartHeader ");
  // Five bytes do not even hold the heading, which is printed before any rule is entered, so the
  // trail names none.
  trace(mRec, uTrue, 5, &ok);
  EXPECT_STREQ(g->mErrMsg, "[Trace Space too small] ");
  // The printer checks the choice as the writer does and reports it with the same trail.
  rec()->mContType.mMType.choice = 0;
  trace(mRec, uTrue, 1000, &ok);
  EXPECT_STREQ(g->mErrMsg, "[MType choice] MType ContType PartHeader ");
}

}  // namespace mimetest

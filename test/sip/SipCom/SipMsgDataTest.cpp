// PDU 0 over the SIP test messages: the RFC flows and the RFC 4475 torture messages.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "SipCodecFixture.h"
#include "support/TestData.h"

namespace sipcomtest {

namespace {

// The Content-Length value of a decoded message, or -1 when it has none or it is no number.
long contentLength(const FS_MsgHdrList *h) {
  if (!(h->bit_mask & FS_MsgHdrList_mContLength_present)) return -1;
  std::string v(h->mContLength.value, h->mContLength.length);
  char *end = nullptr;
  long n = strtol(v.c_str(), &end, 10);
  return (end != v.c_str() && *end == '\0' && n >= 0) ? n : -1;
}

std::string squeeze(const std::string &s) {
  std::string out;
  for (char c : s)
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') out += c;
  return out;
}

// Every header line of the used text, its value without white space, is found in the encoded
// text (whose comma lists join the lines of one header): no line is lost.
void expectNoHeaderLost(const std::string &text, size_t used, const std::string &encoded,
                        const std::string &name) {
  const std::string all = squeeze(encoded);
  std::vector<std::string> lines;
  std::string line;
  for (size_t i = 0; i < used; ++i) {
    char c = text[i];
    if (c == '\r' || c == '\n') {
      size_t n = (c == '\r' && i + 1 < used && text[i + 1] == '\n') ? 2 : 1;
      char next = i + n < used ? text[i + n] : '\0';
      if (next == ' ' || next == '\t') {  // a fold
        line.append(text, i, n);
        i += n - 1;
        continue;
      }
      if (!line.empty()) lines.push_back(line);
      line.clear();
      i += n - 1;
      continue;
    }
    line += c;
  }
  ASSERT_FALSE(lines.empty()) << name;
  for (size_t i = 1; i < lines.size(); ++i) {  // the start line first
    size_t colon = lines[i].find(':');
    ASSERT_NE(colon, std::string::npos) << name << ": " << lines[i];
    std::string value = squeeze(lines[i].substr(colon + 1));
    EXPECT_NE(all.find(value), std::string::npos) << name << ": " << lines[i];
  }
}

}  // namespace

class SipDataTest : public SipCodecTest {
 protected:
  // Encode, decode the encoded text, encode again: the two texts are the same.
  void expectStableRoundTrip(const std::string &name) {
    Boolean ok;
    std::string first = enc(65535, &ok);
    ASSERT_EQ(ok, uTrue) << name << ": " << g->mErrMsg;
    ASSERT_EQ(dec(first), uTrue) << name;
    EXPECT_EQ(g->mInStrUsedLen, first.size()) << name;
    EXPECT_EQ(enc(65535, &ok), first) << name;
    trace(uTrue, 32768, &ok);
    EXPECT_EQ(ok, uTrue) << name << ": " << g->mErrMsg;
  }
};

TEST_F(SipDataTest, EveryFlowDecodesWithItsBodyAfterTheUsedLength) {
  std::vector<std::string> files = qtest::testDataFiles("sip/flows", ".sip");
  ASSERT_EQ(files.size(), 38u);
  for (const std::string &f : files) {
    std::string text = qtest::readTestData("sip/flows/" + f);
    ASSERT_EQ(dec(text), uTrue) << f << " err " << g->mErrNo;
    long cl = contentLength(hdrs());
    ASSERT_GE(cl, 0) << f;
    EXPECT_EQ(g->mInStrUsedLen + cl, static_cast<long>(text.size())) << f;
    EXPECT_EQ(text.compare(g->mInStrUsedLen - 4, 4, "\r\n\r\n"), 0) << f;
    expectNoHeaderLost(text, g->mInStrUsedLen, enc(), f);
    expectStableRoundTrip(f);
  }
}

// What PDU 0 does with each torture message. The split keeps values raw, so a message whose
// fault lies inside a value (a bad URI, date, display name or number) decodes here and is judged
// when its value is parsed; a repeated single-value header is kept as an extension header.
struct TortureCase {
  const char *file;
  bool wellFormed;  // as RFC 4475 section 3 has it
  bool decodes;
  uint16_t err;  // the error number left
  const char *why;
};

const TortureCase kTorture[] = {
    {"wsinv.dat", true, true, 1, "white space, folds and odd case in names are taken"},
    {"intmeth.dat", true, true, 1, "an unknown method with odd token characters"},
    {"esc01.dat", true, true, 1, "escapes stay in the raw values"},
    {"escnull.dat", true, true, 1, "escaped NUL stays in the raw values"},
    {"esc02.dat", true, true, 1, "an escaped header name is an extension header"},
    {"lwsdisp.dat", true, true, 1, "no white space between display name and <"},
    {"longreq.dat", true, true, 1, "long values and many headers"},
    {"dblreq.dat", true, true, 1, "the second request lies after the used length"},
    {"semiuri.dat", true, true, 1, "semicolons in the user part"},
    {"transports.dat", true, true, 1, "unknown transports in Via"},
    {"mpart01.dat", true, true, 1, "multipart body after the used length"},
    {"unreason.dat", true, true, 1, "non-ASCII reason phrase in the raw start line"},
    {"noreason.dat", true, true, 1, "empty reason phrase"},
    {"badinv01.dat", false, true, 1,
     "the Via line with empty elements becomes an extension header"},
    {"clerr.dat", false, true, 1, "Content-Length larger than the body: the message model's check"},
    {"scalar02.dat", false, true, 1, "overlarge numbers stay raw"},
    {"scalarlg.dat", false, true, 1, "overlarge numbers stay raw"},
    {"quotbal.dat", false, true, 1, "the unbalanced quote lies in a single-value header"},
    {"ltgtruri.dat", false, true, 1, "the start line stays raw"},
    {"lwsruri.dat", false, true, 1, "the start line stays raw"},
    {"lwsstart.dat", false, true, 1, "the start line stays raw"},
    {"trws.dat", false, true, 1, "the start line stays raw"},
    {"escruri.dat", false, true, 1, "the start line stays raw"},
    {"baddate.dat", false, true, 1, "Date is an extension header"},
    {"regbadct.dat", false, true, 1, "the Contact element stays raw"},
    {"badaspec.dat", false, true, 1, "From and To stay raw"},
    {"baddn.dat", false, false, 1, "rejected: the header part has no empty line in these bytes"},
    {"badvers.dat", false, true, 1, "the start line stays raw"},
    {"mismatch01.dat", false, true, 1, "CSeq stays raw"},
    {"mismatch02.dat", false, true, 1, "CSeq stays raw"},
    {"bigcode.dat", false, true, 1, "the start line stays raw"},
    {"badbranch.dat", true, true, 1, "the Via element stays raw"},
    {"insuf.dat", true, false, 34, "rejected: Call-ID, From and To are missing"},
    {"unkscm.dat", true, true, 1, "unknown URI scheme"},
    {"novelsc.dat", true, true, 1, "known but unusual URI scheme"},
    {"unksm2.dat", true, true, 1, "unknown schemes in header values"},
    {"bext01.dat", true, true, 1, "Require and Proxy-Require are extension headers"},
    {"invut.dat", true, true, 1, "unknown body type"},
    {"regaut01.dat", true, true, 1, "unknown authorization scheme"},
    {"multi01.dat", false, true, 33, "tolerated: repeated single-value headers kept as extensions"},
    {"mcl01.dat", false, true, 32, "tolerated: the second Content-Length kept as an extension"},
    {"bcast.dat", true, true, 1, "broadcast address in Via"},
    {"zeromf.dat", true, true, 1, "Max-Forwards 0 is an extension header"},
    {"cparam01.dat", true, true, 1, "Contact parameters stay raw"},
    {"cparam02.dat", true, true, 1, "Contact parameters stay raw"},
    {"regescrt.dat", true, true, 1, "escaped headers in a Contact URI stay raw"},
    {"sdp01.dat", true, true, 1, "Accept is an extension header"},
    {"ncl.dat", false, true, 1, "a negative Content-Length stays raw"},
    {"inv2543.dat", true, true, 1, "an RFC 2543 request splits like any other"},
    {"test.dat", false, false, 34,
     "rejected: no CSeq, and a line without a colon ends the headers"},
};

TEST_F(SipDataTest, EachTortureMessageIsHandledAsItsRowSays) {
  std::vector<std::string> files = qtest::testDataFiles("sip/rfc4475", ".dat");
  ASSERT_EQ(files.size(), sizeof(kTorture) / sizeof(kTorture[0]));
  std::map<std::string, const TortureCase *> rows;
  for (const TortureCase &c : kTorture) rows[c.file] = &c;
  for (const std::string &f : files) {
    ASSERT_EQ(rows.count(f), 1u) << f;
    const TortureCase &c = *rows[f];
    SCOPED_TRACE(std::string(f) + ": " + c.why);
    std::string text = qtest::readTestData("sip/rfc4475/" + f);
    EXPECT_EQ(dec(text), c.decodes ? uTrue : uFalse);
    EXPECT_EQ(g->mErrNo, c.err);
    if (!c.decodes) continue;
    EXPECT_EQ(text.compare(g->mInStrUsedLen - 2, 2, "\r\n"), 0);
    // A well-formed message with a true Content-Length: its body follows the used length.
    long cl = contentLength(hdrs());
    if (c.wellFormed && cl >= 0 && f != "dblreq.dat") {
      EXPECT_EQ(g->mInStrUsedLen + cl, static_cast<long>(text.size()));
    }
    expectNoHeaderLost(text, g->mInStrUsedLen, enc(), f);
    expectStableRoundTrip(f);
  }
}

TEST_F(SipDataTest, EsotericNamesAndFoldsLandWhereTheyBelong) {
  ASSERT_EQ(dec(qtest::readTestData("sip/rfc4475/wsinv.dat")), uTrue);
  FS_MsgHdrList *h = hdrs();
  // One folded Via line and a v line of two elements.
  EXPECT_EQ(values(h->mViaList).size(), 3u);
  // A fold after the colon is white space; folds inside a value stay there.
  EXPECT_EQ(str(h->mTo), "sip:vivekg@chair-dnrc.example.com ;   tag    = 1918181833n");
  EXPECT_EQ(str(h->mFrom),
            "\"J Rosenberg \\\\\\\"\"       <sip:jdrosen@example.com>\r\n  ;\r\n  tag = 98asjd8");
  ASSERT_EQ(dec(qtest::readTestData("sip/rfc4475/multi01.dat")), uTrue);
  EXPECT_EQ(str(hdrs()->mCSeq), "5 INVITE");
  EXPECT_EQ(values(hdrs()->mContactList).size(), 2u);
  EXPECT_EQ(exts(), (V{"Max-Forwards=70", "CSeq=59 INVITE", "Call-ID=multi01.98asdh@192.0.2.2",
                       "To=sip:other@example.net", "From=sip:caller@example.net;tag=2923420123",
                       "Max-Forwards=5"}));
}

// Bad input: every prefix of every flow, arenas too small, outputs too small, the longest text.
TEST_F(SipDataTest, EveryPrefixOfEveryFlowIsHandledInsideItsBytes) {
  for (const std::string &f : qtest::testDataFiles("sip/flows", ".sip")) {
    std::string text = qtest::readTestData("sip/flows/" + f);
    ASSERT_EQ(dec(text), uTrue);
    const size_t header = g->mInStrUsedLen;
    for (size_t n = 1; n < text.size(); ++n) {
      Boolean ok = dec(text.substr(0, n));
      // Only a cut after the empty line leaves a whole header part, or one inside its CR LF:
      // a CR alone ends a line too.
      ASSERT_EQ(ok, n + 1 >= header ? uTrue : uFalse) << f << " cut at " << n;
      if (ok == uTrue) {
        EXPECT_EQ(g->mInStrUsedLen, n + 1 == header ? n : header);
      }
    }
  }
}

TEST_F(SipDataTest, ShortArenasAndFewPlacesFailWithTheirNumbers) {
  std::string text = qtest::readTestData("sip/flows/19-rfc3841-invite-caller-prefs.sip");
  newArena();
  ASSERT_EQ(dec(text), uTrue);
  const uint32_t needBytes = genSlistGetOffset(mArena.data());
  const uint32_t needPlaces = placesUsed();
  for (uint32_t data = 8; data <= needBytes; data += 8) {
    newArena(40 + 4 * 128 + data, 128);
    Boolean ok = dec(text);
    if (data == needBytes) {
      EXPECT_EQ(ok, uTrue);
      continue;
    }
    ASSERT_EQ(ok, uFalse) << data;
    // No room for the record; or a value refused, which may leave a mandatory header missing.
    if (data < sizeof(FS_SipMessage))
      EXPECT_EQ(g->mErrNo, 60) << data;
    else
      EXPECT_TRUE(g->mErrNo == 20 || g->mErrNo == 34) << data << " " << g->mErrNo;
  }
  // Even place counts keep the data area on 8 bytes.
  for (uint32_t places = 0; places < needPlaces; places += 2) {
    newArena(32768, places);
    ASSERT_EQ(dec(text), uFalse) << places;
    EXPECT_TRUE(g->mErrNo == 20 || g->mErrNo == 34) << places << " " << g->mErrNo;
    EXPECT_LE(placesUsed(), places);
  }
  newArena(32768, (needPlaces + 1) & ~1u);
  EXPECT_EQ(dec(text), uTrue);
  newArena();
}

TEST_F(SipDataTest, OutputsFromOneByteToTheNeededSize) {
  std::string text = qtest::readTestData("sip/flows/37-ims-register-200-composite.sip");
  ASSERT_EQ(dec(text), uTrue);
  Boolean ok;
  const std::string full = enc(65535, &ok);
  const std::string listing = trace(uTrue, 32768, &ok);
  for (size_t size = 1; size <= full.size() + 1; ++size) {
    std::string out = enc(static_cast<uint16_t>(size), &ok);
    EXPECT_EQ(ok, size > full.size() ? uTrue : uFalse) << size;
    EXPECT_EQ(g->mErrNo, ok == uTrue ? 1 : 5);
    if (ok == uTrue) {
      EXPECT_EQ(out, full);
    }
  }
  for (size_t size = 1; size <= listing.size() + 1; ++size) {
    std::string out = trace(uTrue, static_cast<uint16_t>(size), &ok);
    EXPECT_EQ(ok, size > listing.size() ? uTrue : uFalse) << size;
    if (ok == uTrue) {
      EXPECT_EQ(out, listing);
    }
  }
}

TEST_F(SipDataTest, TextsOfTheLongestLength) {
  // A header value that brings the message to 65,535 bytes, in an arena that can hold it.
  std::string head = "MESSAGE sip:x SIP/2.0\r\n" + mandatory() + "X-Long: ";
  std::string text = head + std::string(65535 - head.size() - 4, 'v') + "\r\n\r\n";
  ASSERT_EQ(text.size(), 65535u);
  newArena(70000 + 40 + 4 * 128, 128);
  ASSERT_EQ(dec(text), uTrue);
  EXPECT_EQ(g->mInStrUsedLen, 65535);
  ASSERT_EQ(exts().size(), 1u);
  EXPECT_EQ(hdrs()->mExtHdrList->value.mHdrValue.length, 65535 - head.size() - 4);
  Boolean ok;
  EXPECT_EQ(enc(65535, &ok), "");  // the text and its NUL do not fit 65,535 bytes
  EXPECT_STREQ(g->mErrMsg, "[Enc Space too small] SipMessage ");

  // The same length of a single quote, of line breaks, of header-like lines without end.
  for (std::string junk : {std::string(65535, '"'), std::string(65535, '\n'),
                           std::string(65535, 'a'), "A\r\nv:" + std::string(65530, '"')}) {
    newArena();
    EXPECT_EQ(dec(junk), uFalse);
  }
}

TEST_F(SipDataTest, UnclosedQuotesEndTheirLine) {
  const std::string start = "INVITE sip:x SIP/2.0\r\n" + mandatory();
  // A quote closes on a later line only across a fold; without one the line stays a line of
  // its own, and the quote never takes the empty line or the body.
  ASSERT_EQ(dec(start + "Contact: \"a <sip:a>\r\nX: \"\r\n\r\n"), uTrue);
  EXPECT_EQ(hdrs()->bit_mask & FS_MsgHdrList_mContactList_present, 0);
  EXPECT_EQ(exts(), (V{"Contact=\"a <sip:a>", "X=\""}));
  ASSERT_EQ(dec(start + "Contact: \"a\r\n b\" <sip:a>\r\n\r\n"), uTrue);
  EXPECT_EQ(values(hdrs()->mContactList), V{"\"a\r\n b\" <sip:a>"});
  ASSERT_EQ(dec(start + "Contact: <sip:a>, \"b\r\n\r\n\"body"), uTrue);
  EXPECT_EQ(g->mInStrUsedLen, start.size() + 24);  // the body is left to the caller
  // Never closed: the line becomes an extension header.
  ASSERT_EQ(dec(start + "m: <sip:a>, \"b\r\n\r\n"), uTrue);
  EXPECT_EQ(exts(), (V{"m=<sip:a>, \"b"}));
  EXPECT_EQ(hdrs()->bit_mask & FS_MsgHdrList_mContactList_present, 0);
}

}  // namespace sipcomtest

/*
 * Checks the splitting of a multipart body into parts and the joining of parts into a body.
 * mimeInit() makes an entity with buffers for a fixed number of parts; mimeDecode() cuts the text
 * at the boundary and decodes the header block of each part; mimeEncode() writes a Mime back. A
 * part can be written from its ready text in mEmimeMsg or from mHeader and mBody. Decoded bodies
 * point into the input text, so the fixture keeps that text alive until the next decode.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "MimeCodecFixture.h"
#include "sip/Mime/Mime.h"
#include "support/LogCapture.h"
#include "support/TestData.h"

namespace mimetest {

namespace {

// RFC 2046, section 5.1.1: the body of the sample message, lines ended by CR LF.
std::string rfc2046Body() {
  return "This is the preamble.  It is to be ignored, though it\r\n"
         "is a handy place for composition agents to include an\r\n"
         "explanatory note to non-MIME conformant readers.\r\n"
         "\r\n"
         "--simple boundary\r\n"
         "\r\n"
         "This is implicitly typed plain US-ASCII text.\r\n"
         "It does NOT end with a linebreak.\r\n"
         "--simple boundary\r\n"
         "Content-type: text/plain; charset=us-ascii\r\n"
         "\r\n"
         "This is explicitly typed plain US-ASCII text.\r\n"
         "It DOES end with a linebreak.\r\n"
         "\r\n"
         "--simple boundary--\r\n"
         "\r\n"
         "This is the epilogue.  It is also to be ignored.\r\n";
}

// The body of the multipart MESSAGE of RFC 4475 (a binary part with NULs).
std::string mpart01Body() {
  std::string msg = qtest::readTestData("sip/rfc4475/mpart01.dat");
  // Skips the head of the SIP message; the 4 is the length of the empty-line mark. If the mark is
  // not found the result is empty, and the size check in the test reports it.
  size_t at = msg.find("\r\n\r\n");
  return at == std::string::npos ? std::string() : msg.substr(at + 4);
}

// The whole part, headers included, while body() gives what follows the empty line. Both build the
// string from pointer and length because a part may contain NUL bytes. mEmimeMsg must not be null
// here.
std::string partText(const MimePart &p) {
  return std::string(p.mEmimeMsg->mBuff, p.mEmimeMsg->mLen);
}
std::string body(const MimePart &p) { return std::string(p.mBody, p.mBodyLen); }

}  // namespace

class MimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Room for four parts of 131,072 bytes each, with the first parsing switched on. The test of
    // too many parts depends on the four.
    e = mimeInit(4, 131072, uTrue);
    ASSERT_NE(e, nullptr);
  }
  // googletest runs TearDown() even when the assertion in SetUp() failed, hence the null check.
  // The boundary characters are cleaned before mimeTerm() because they are reached through the
  // entity.
  void TearDown() override {
    if (e != nullptr) {
      emimeCleanBoundaryCharSet(e->mEmimeEntity);
      mimeTerm(e);
    }
  }

  // Stores text and boundary in members, not locals, because the parts returned refer to the text.
  // A second call replaces both, after which part bodies from the first must not be read.
  Mime *decode(const std::string &text, const std::string &boundary) {
    mBody = std::make_unique<Exact>(text);
    mKey = std::make_unique<Exact>(boundary);
    return mimeDecode(e, mBody->data(), static_cast<uint32_t>(mBody->size()), mKey->data(),
                      static_cast<uint32_t>(mKey->size()));
  }
  // Returns an empty string on failure; *ok separates that from a real result. The default size is
  // ample for the bodies used here, and a test passes a smaller one to run out of space.
  std::string encode(Mime *mime, const std::string &boundary, bool *ok, uint32_t size = 200000) {
    std::vector<char> out(size);
    uint32_t len = 0;
    Boolean r = mimeEncode(e, mime, boundary.data(), static_cast<uint32_t>(boundary.size()),
                           out.data(), &len, size);
    *ok = r == uTrue;
    return *ok ? std::string(out.data(), len) : std::string();
  }

  MimeEntity *e = nullptr;
  std::unique_ptr<Exact> mBody;
  std::unique_ptr<Exact> mKey;
};

TEST_F(MimeTest, InitMakesEverythingOnce) {
  EXPECT_EQ(e->mIsValid, uTrue);
  EXPECT_EQ(e->mMaxPartNum, 4u);
  EXPECT_EQ(e->mBuffLen, 131072u);
  EXPECT_EQ(e->mDoFirstParsing, uTrue);
  EXPECT_EQ(e->mEmimeEntity->mArrayMaxENum, 4u);
  EXPECT_EQ(e->mMime->mMaxPartNum, 4u);
  EXPECT_EQ(e->mMime->mPartNum, 0u);
  for (uint32_t i = 0; i < 4; ++i) {
    // Each part buffer begins with the header of its own pointer list, which records the buffer
    // size and 128 places.
    const auto *h = reinterpret_cast<const GenSlistPrim *>(e->mBuffArray[i]);
    EXPECT_EQ(h->mBuffSize, 131072u);
    EXPECT_EQ(h->mNumOfPtr, 128u);
    EXPECT_NE(e->m1stBuffArray[i], nullptr);
  }
  MimeEntity *plain = mimeInit(2, 4096, uFalse);
  ASSERT_NE(plain, nullptr);
  // Without first parsing there are no buffers for it, though its global is still made. Decoded
  // parts then have a null m1stHeader, as checked below.
  EXPECT_EQ(plain->m1stBuffArray[0], nullptr);
  EXPECT_NE(plain->m1stApGlobal, nullptr);
  // The 17 bytes are 5 for the delimiter line, 2 for the empty line, 3 for the body line and 7 for
  // the close delimiter.
  Mime *m = mimeDecode(plain, "--b\r\n\r\nx\r\n--b--\r\n", 17, "b", 1);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->mPartArray[0].m1stHeader, nullptr);
  mimeTerm(plain);

  qtest::LogCapture log(ulog::MIN);
  EXPECT_EQ(mimeInit(2, 100, uTrue), nullptr);  // no room for 128 places
  EXPECT_TRUE(log.has("genSlistInit Fail(")) << log.text();
  EXPECT_TRUE(log.has(",100). err(Invalid size(")) << log.text();
}

TEST_F(MimeTest, SplitsAndJoinsTheRfc2046Example) {
  {
    qtest::LogCapture log(ulog::MIN);
    // The blank is not among the boundary characters accepted from the start, so this boundary is
    // refused until the blank is registered.
    EXPECT_EQ(decode(rfc2046Body(), "simple boundary"), nullptr);
    EXPECT_TRUE(log.has("unregistered bchar(0x20)"));
    EXPECT_TRUE(log.has("emimeDecode Fail"));
  }
  ASSERT_EQ(emimeRegisterBoundaryChar(e->mEmimeEntity, ' '), uTrue);
  Mime *m = decode(rfc2046Body(), "simple boundary");
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(m->mPartNum, 2u);
  const MimePart &p1 = m->mPartArray[0];
  EXPECT_EQ(p1.mHeader->bit_mask, 0);
  EXPECT_EQ(p1.m1stHeader->bit_mask, 0);
  // The CR LF before the next delimiter stays in the body. RFC 2046 counts it as part of the
  // delimiter, which is why the sample says that this text has no line break at its end.
  EXPECT_EQ(
      body(p1),
      "This is implicitly typed plain US-ASCII text.\r\nIt does NOT end with a linebreak.\r\n");
  const MimePart &p2 = m->mPartArray[1];
  // The header decoder knows Content-Type only in that exact case, so the sample's "Content-type"
  // goes to the extension list with its value as raw text.
  ASSERT_EQ(p2.mHeader->bit_mask, MimePartHeader_mExtHdrList_present);
  EXPECT_STREQ(p2.mHeader->mExtHdrList->value.mHdrName, "Content-type");
  EXPECT_EQ(str(p2.mHeader->mExtHdrList->value.mHdrValue), "text/plain; charset=us-ascii");
  EXPECT_EQ(p2.m1stHeader->bit_mask, Mime1stPartHeaderPL_mExtHdrListPL_present);
  EXPECT_EQ(
      body(p2),
      "This is explicitly typed plain US-ASCII text.\r\nIt DOES end with a linebreak.\r\n\r\n");

  bool ok;
  const std::string body = rfc2046Body();
  size_t from = body.find("--simple boundary\r\n");
  // 21 is the length of the close delimiter line: 15 for the boundary, 4 dashes and CR LF.
  // Preamble and epilogue lie outside this range and are not written back.
  size_t to = body.find("--simple boundary--\r\n") + 21;
  EXPECT_EQ(encode(m, "simple boundary", &ok), body.substr(from, to - from));
}

TEST_F(MimeTest, SplitsAndJoinsABinaryPart) {
  const std::string text = mpart01Body();
  // Also stops the test when the data file is missing or has no empty line.
  ASSERT_EQ(text.size(), 553u);
  Mime *m = decode(text, "7a9cbec02ceef655");
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(m->mPartNum, 2u);
  for (uint32_t i = 0; i < 2; ++i) {
    const MimePart &p = m->mPartArray[i];
    ASSERT_EQ(p.mHeader->bit_mask,
              MimePartHeader_mContType_present | MimePartHeader_mContEnc_present);
    EXPECT_EQ(p.mHeader->mContEnc.u.mBasicEncoding, MimeBasicEncoding_binary);
    EXPECT_EQ(p.m1stHeader->bit_mask,
              Mime1stPartHeaderPL_mContTypePL_present | Mime1stPartHeaderPL_mContEncPL_present);
    EXPECT_EQ(str(p.m1stHeader->mContEncPL.mPayload), "binary");
  }
  EXPECT_EQ(m->mPartArray[0].mHeader->mContType.mMType.u.mBasicMType, MimeBasicMType_text);
  EXPECT_EQ(partText(m->mPartArray[0]),
            "Content-Type: text/plain\r\nContent-Transfer-Encoding: binary\r\n\r\nHello\r\n");
  EXPECT_EQ(body(m->mPartArray[0]), "Hello\r\n");
  const MimePart &bin = m->mPartArray[1];
  EXPECT_EQ(bin.mHeader->mContType.mMType.u.mBasicMType, MimeBasicMType_application);
  EXPECT_STREQ(bin.mHeader->mContType.mMSubType, "octet-stream");
  EXPECT_NE(body(bin).find('\0'), std::string::npos);
  EXPECT_EQ(body(bin).substr(0, 4), "\x30\x82\x01\x52");
  // The body ends 22 bytes before the end of the input, the length of the close delimiter line: 16
  // for the boundary, 4 dashes and CR LF. Comparing addresses shows that mBody points into the
  // input and is no copy.
  EXPECT_EQ(bin.mBody + bin.mBodyLen + 22, mBody->data() + mBody->size());

  // A decoded Mime encodes to the same part texts: the body less its padding.
  bool ok;
  // mEmimeMsg is still set, so the part texts are joined as they were read, including the blanks
  // after the colons.
  EXPECT_EQ(encode(m, "7a9cbec02ceef655", &ok), text);
  // Written from the header records, the parts get their headers in the writer's form.
  m->mPartArray[0].mEmimeMsg = nullptr;
  m->mPartArray[1].mEmimeMsg = nullptr;
  std::string joined = encode(m, "7a9cbec02ceef655", &ok);
  ASSERT_TRUE(ok);
  const std::string first =
      "--7a9cbec02ceef655\r\nContent-Type:text/plain\r\nContent-Transfer-Encoding:binary\r\n"
      "\r\nHello\r\n--";
  EXPECT_EQ(joined.substr(0, first.size()), first);
  EXPECT_EQ(joined.size(), text.size() - 4);  // four blanks after colons fewer
}

TEST_F(MimeTest, DecodeFailures) {
  // An empty part has no bytes at all, not even the empty line, and so reaches the header decoder
  // as null input. The row with too many parts has five where the entity allows four.
  const struct {
    const char *name;
    std::string body;
    const char *log;
  } cases[] = {
      {"empty part", "--b\r\n--b\r\n\r\nx\r\n--b--\r\n", "apZuvDecode : null input"},
      {"no empty line", "--b\r\nX: 1\r\n--b--\r\n", "bpZuvDecode Fail err(1,"},
      {"empty header value", "--b\r\nX:\r\n\r\n--b--\r\n", "bpZuvDecode Fail err(1,"},
      {"one part too many",
       "--b\r\n\r\n1\r\n--b\r\n\r\n2\r\n--b\r\n\r\n3\r\n--b\r\n\r\n4\r\n"
       "--b\r\n\r\n5\r\n--b--\r\n",
       "too many multipart. max(4)"},
      {"no close delimiter", "--b\r\n\r\nx\r\n", "emimeDecode Fail"},
  };
  for (const auto &c : cases) {
    qtest::LogCapture log(ulog::MIN);
    Mime *m = decode(c.body, "b");
    EXPECT_EQ(m, nullptr) << c.name;
    // A failure leaves no half-filled result: the part count is back at 0, and the next row uses
    // the same entity.
    EXPECT_EQ(e->mMime->mPartNum, 0u) << c.name;
    EXPECT_TRUE(log.has(c.log)) << c.name << "\n" << log.text();
  }
  qtest::LogCapture log(ulog::MIN);
  // A null body, a boundary of length 0 and a null entity are refused one by one, each with its
  // own log line.
  EXPECT_EQ(mimeDecode(e, nullptr, 3, "b", 1), nullptr);
  EXPECT_EQ(mimeDecode(e, "abc", 3, "b", 0), nullptr);
  EXPECT_EQ(mimeDecode(nullptr, "abc", 3, "b", 1), nullptr);
  EXPECT_EQ(log.count("invalid null input entity,body,bodyLen,boundary,boundaryLen("), 3u);
}

TEST_F(MimeTest, PartsOf64KiBAreRefused) {
  const std::string head = "--b\r\n";
  const std::string tail = "--b--\r\n";
  // Part text: "\r\n", a body, and the CR LF before the close delimiter.
  std::string body(65535 - 4, 'x');
  Mime *m = decode(head + "\r\n" + body + "\r\n" + tail, "b");
  ASSERT_NE(m, nullptr);
  // 2 + 65,531 + 2 = 65,535, the largest length that fits in 16 bits. The body is 65,533 because
  // it keeps the CR LF before the delimiter. The extra "y" below makes 65,536.
  EXPECT_EQ(m->mPartArray[0].mEmimeMsg->mLen, 65535u);
  EXPECT_EQ(m->mPartArray[0].mBodyLen, 65533u);
  qtest::LogCapture log(ulog::MIN);
  EXPECT_EQ(decode(head + "\r\n" + body + "y\r\n" + tail, "b"), nullptr);
  EXPECT_TRUE(log.has("part[0] too long. len(65536) max(65535)")) << log.text();
}

TEST_F(MimeTest, EncodeFromRecords) {
  // Nine places, one more than mimeEncode() accepts. Its limit of eight is independent of the four
  // parts that the entity was made for.
  Mime *m = mimeNewAlloc(9);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->mMaxPartNum, 9u);
  EXPECT_EQ(m->mPartNum, 0u);
  // One header record serves all nine parts; the parts only point to it.
  MimePartHeader hdr{};
  hdr.bit_mask = MimePartHeader_mContLeng_present;
  hdr.mContLeng = 5;
  char text[] = "hello";
  for (uint32_t i = 0; i < 9; ++i) {
    m->mPartArray[i].mHeader = &hdr;
    m->mPartArray[i].mBody = text;
    m->mPartArray[i].mBodyLen = 5;
  }
  bool ok;
  m->mPartNum = 0;
  EXPECT_EQ(encode(m, "b", &ok), "--b\r\n--b--\r\n");
  m->mPartNum = 1;
  // No line break is added between a body and the next delimiter. A body must bring its own CR LF
  // if the delimiter is to start a line.
  EXPECT_EQ(encode(m, "b", &ok), "--b\r\nContent-Length:5\r\n\r\nhello--b--\r\n");
  m->mPartNum = 8;
  EXPECT_FALSE(encode(m, "b", &ok).empty());
  {
    qtest::LogCapture log(ulog::MIN);
    m->mPartNum = 9;
    encode(m, "b", &ok);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(log.has("mimeEncode too many parts(9) max(8)")) << log.text();
  }
  {
    qtest::LogCapture log(ulog::MIN);
    m->mPartNum = 2;
    // With neither a header record nor a ready text the part cannot be written, and the whole call
    // fails.
    m->mPartArray[1].mHeader = nullptr;
    encode(m, "b", &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(mimeEncode(e, nullptr, "b", 1, text, nullptr, 1), uFalse);
    EXPECT_TRUE(log.has("invalid mime part elemenet[1]. header(00 msg(0) body(")) << log.text();
    EXPECT_TRUE(log.has("mimeEncode invalid input entity("));
  }
  {
    qtest::LogCapture log(ulog::MIN);
    m->mPartArray[1].mHeader = &hdr;
    // The two parts need 67 bytes: twice 5 + 20 + 5, and 7 for the close delimiter.
    encode(m, "b", &ok, 20);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(log.has("emimeEncode Fail"));
  }
  // mimeClean() resets the count but releases neither the array nor the Mime; both are freed here,
  // the array first because it is reached through m.
  mimeClean(m);
  EXPECT_EQ(m->mPartNum, 0u);
  free(m->mPartArray);
  free(m);
}

TEST_F(MimeTest, ABodyFillsTheRoomLeftAfterItsHeader) {
  Mime *m = mimeNewAlloc(1);
  ASSERT_NE(m, nullptr);
  MimePartHeader hdr{};  // writes CR LF only
  // With the two bytes of the empty header block this makes 65,535, the most one part can hold.
  std::string content(65535 - 2, 'c');
  m->mPartNum = 1;
  m->mPartArray[0].mHeader = &hdr;
  m->mPartArray[0].mBody = content.data();
  m->mPartArray[0].mBodyLen = static_cast<uint32_t>(content.size());
  bool ok;
  EXPECT_EQ(encode(m, "b", &ok), "--b\r\n\r\n" + content + "--b--\r\n");
  // The room is the scratch area less 40 bytes, and never more than 65,535.
  content += "c";
  m->mPartArray[0].mBody = content.data();
  m->mPartArray[0].mBodyLen = static_cast<uint32_t>(content.size());
  qtest::LogCapture log(ulog::MIN);
  encode(m, "b", &ok);
  EXPECT_FALSE(ok);
  EXPECT_TRUE(log.has("Too Long message. buffLen(65533) header(2) body(65534)")) << log.text();
  free(m->mPartArray);
  free(m);

  MimeEntity *small = mimeInit(1, 1024, uFalse);
  ASSERT_NE(small, nullptr);
  Mime *s = mimeNewAlloc(1);
  // 1,024 less 40 leaves 984, and the header takes 2, so 982 bytes of body just fit. The output is
  // then 5 + 2 + 982 + 7 = 996 bytes.
  std::string fits(1024 - 40 - 2, 'c');
  s->mPartNum = 1;
  s->mPartArray[0].mHeader = &hdr;
  s->mPartArray[0].mBody = fits.data();
  s->mPartArray[0].mBodyLen = static_cast<uint32_t>(fits.size());
  std::vector<char> out(2000);
  uint32_t len = 0;
  EXPECT_EQ(mimeEncode(small, s, "b", 1, out.data(), &len, 2000), uTrue);
  EXPECT_EQ(len, 5 + 2 + fits.size() + 7);
  s->mPartArray[0].mBodyLen += 1;
  fits += "c";
  // Appending may move the string's storage, so the pointer is fetched again.
  s->mPartArray[0].mBody = fits.data();
  EXPECT_EQ(mimeEncode(small, s, "b", 1, out.data(), &len, 2000), uFalse);
  free(s->mPartArray);
  free(s);
  mimeTerm(small);
}

TEST(MimeVer, FillsTheThreeTexts) {
  // libMimeVer() is given no sizes, so the arrays must be large enough: 27 characters and the NUL
  // for the first two, 19 and the NUL for the third.
  char rel[28], ver[28], tim[20];
  libMimeVer(rel, ver, tim);
  EXPECT_STREQ(rel, "this release is for testing");
  EXPECT_STREQ(ver, "this version is for testing");
  // The compiler's date and time texts, back to back: "Sep  9 202116:24:25".
  ASSERT_EQ(strlen(tim), 19u);
  // The date takes 11 characters, so the time starts at index 11 and its colons stand at 13 and
  // 16. Only the fixed positions are checked, as the digits change with each build.
  EXPECT_EQ(tim[3], ' ');
  EXPECT_EQ(tim[13], ':');
  EXPECT_EQ(tim[16], ':');
}

}  // namespace mimetest

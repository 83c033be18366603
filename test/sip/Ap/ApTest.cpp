/*
 * Tests the SIP text codec in two layers. The engine tests drive the decode, encode and trace
 * calls through a handle opened on the small TcEntry codec, where PDU 0 is a word list, PDU 1 a
 * comma-separated number list and PDU 2 a quoted string. Decoding builds a record inside an Arena
 * owned by the test, and encode and trace then walk that record, so the arena has to outlive them.
 * The handle carries the details of a failure in mErrNo and mErrMsg, and the length read in
 * mInStrUsedLen. The later tests run the aprt helpers directly on a zeroed handle.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ApTestArena.h"
#include "ApTestCodec.h"
#include "base/Gen/GenSlist.h"
#include "base/Util/UOutage.h"
#include "sip/Ap/ApGlb.h"
#include "sip/Ap/ApRt.h"
#include "support/LogCapture.h"

using namespace aptest;

namespace aptst {

class ApEngineTest : public ::testing::Test {
 protected:
  // Each case's failing decode is the first of an outage, its line written.
  void SetUp() override {
    g = apGlbInit(&TcEntry);
    // The failure state is not tied to a handle, so opening a new one does not clear it. Without
    // these two resets an outage begun in an earlier case could still be open, and the line a case
    // looks for would only be counted.
    apDecFailResetForTest();
    apEncFailResetForTest();
  }
  void TearDown() override { apGlbClose(g); }

  // The text in a heap block of exactly its size, so a read past its end is caught.
  Boolean dec(uint16_t pdu, const std::string &text, void **rec, Arena &a) {
    // The text sits in a member so that it stays readable after the call, until the next
    // assignment replaces it. Its length is passed as 16 bits, so a text has to stay below 65,536
    // bytes.
    mText.assign(text.begin(), text.end());
    return apGlbDecode(g, pdu, mText.data(), static_cast<uint16_t>(mText.size()), a.buf(), rec);
  }
  // Encodes into a buffer of exactly size bytes and returns the text without its NUL. A failure
  // gives an empty string, so callers have to look at ok to tell it from an empty encoding.
  std::string enc(uint16_t pdu, void *rec, uint16_t size, Boolean *ok) {
    std::vector<char> out(size, 'x');
    char *p = out.data();
    // Starts at a value that cannot pass either check below, so a 0 after a failure shows that the
    // encoder itself wrote it.
    uint16_t used = 0xFFFF;
    *ok = apGlbEncode(g, pdu, rec, &p, &used, size);
    if (*ok != uTrue) {
      EXPECT_EQ(used, 0);
      return std::string();
    }
    // The used length leaves out the NUL and so has to be smaller than size: "1,22,333" in 9 bytes
    // gives 8, with the NUL at index 8.
    EXPECT_LT(used, size);
    EXPECT_EQ(out[used], '\0');
    return std::string(out.data(), used);
  }

  ApGlb *g = nullptr;
  std::vector<char> mText;
};

TEST_F(ApEngineTest, RefusesNullInputsWithTheirLogLineAndLeavesTheHandle) {
  Arena a;
  char buf[16];
  char *p = buf;
  uint16_t used;
  void *rec = nullptr;
  const char text[] = "abc";
  // A marker: a refused call has to return before it touches the handle, so 77 must still be there
  // afterwards.
  g->mErrNo = 77;
  struct Case {
    const char *log;
    Boolean (*call)(ApGlb *, Arena &, char **, uint16_t *, void **, const char *);
  };
  // Zero lengths are refused with the same "null input" line as null pointers, so the rows mix
  // both. The lambdas capture nothing, which is what lets them convert to the plain function
  // pointer in Case.
  const Case cases[] = {
      {"apGlbDecode : null input glb(",
       [](ApGlb *h, Arena &ar, char **, uint16_t *, void **r, const char *t) {
         return apGlbDecode(h, 0, t, 0, ar.buf(), r);
       }},
      {"apGlbDecode : null input glb(",
       [](ApGlb *h, Arena &, char **, uint16_t *, void **r, const char *t) {
         return apGlbDecode(h, 0, t, 3, nullptr, r);
       }},
      {"apGlbDecode : null input glb(",
       [](ApGlb *h, Arena &ar, char **, uint16_t *, void **, const char *t) {
         return apGlbDecode(h, 0, t, 3, ar.buf(), nullptr);
       }},
      {"apZuvDecode : null input glb(",
       [](ApGlb *h, Arena &ar, char **, uint16_t *, void **r, const char *) {
         return apZuvDecode(h, 0, nullptr, 3, ar.buf(), r);
       }},
      {"apGlbDecodeByLenCmp : null input",
       [](ApGlb *h, Arena &ar, char **, uint16_t *, void **r, const char *t) {
         return apGlbDecodeByLenCmp(h, 0, t, 0, ar.buf(), r, uTrue);
       }},
      {"apGlbEncode : null input glb(",
       [](ApGlb *h, Arena &, char **pp, uint16_t *u, void **, const char *t) {
         // The text is no real record. This works only as long as the zero size is refused before
         // the record is read.
         return apGlbEncode(h, 0, const_cast<char *>(t), pp, u, 0);
       }},
      {"apGlbEncode : null input glb(",
       [](ApGlb *h, Arena &, char **pp, uint16_t *, void **, const char *t) {
         return apGlbEncode(h, 0, const_cast<char *>(t), pp, nullptr, 16);
       }},
      {"apZuvEncode : null input glb(",
       [](ApGlb *h, Arena &, char **, uint16_t *u, void **, const char *) {
         return apZuvEncode(h, 0, nullptr, nullptr, u, 16);
       }},
      {"apGlbTrace : null input glb(",
       [](ApGlb *h, Arena &, char **pp, uint16_t *, void **, const char *t) {
         return apGlbTrace(h, 0, const_cast<char *>(t), *pp, 0, uTrue);
       }},
      {"apZuvTrace : null input glb(",
       [](ApGlb *h, Arena &, char **, uint16_t *, void **, const char *t) {
         return apZuvTrace(h, 0, const_cast<char *>(t), nullptr, 16, uTrue);
       }},
  };
  for (const Case &c : cases) {
    // A new capture for each row, so that a line logged by an earlier row cannot satisfy this
    // one's check.
    qtest::LogCapture log;
    EXPECT_EQ(c.call(g, a, &p, &used, &rec, text), uFalse) << c.log;
    EXPECT_TRUE(log.has(c.log)) << log.text();
    EXPECT_EQ(g->mErrNo, 77);
  }
  // A null glb is refused the same way.
  qtest::LogCapture log;
  EXPECT_EQ(apGlbDecode(nullptr, 0, text, 3, a.buf(), &rec), uFalse);
  // "(nil)" is how glibc prints a null pointer with %p, so this expectation is tied to that C
  // library.
  EXPECT_TRUE(log.has("apGlbDecode : null input glb((nil))"));
  EXPECT_TRUE(log.has(" MIN "));
}

TEST_F(ApEngineTest, TraceRefusalPrintsItsSizeAsAPointer) {
  qtest::LogCapture log;
  char text[] = "x";
  EXPECT_EQ(apGlbTrace(g, 0, nullptr, text, 12, uTrue), uFalse);
  EXPECT_TRUE(log.has("trcStr(")) << log.text();
  // The size 12 is formatted like an address and so appears as 0xc, not as a decimal number.
  EXPECT_TRUE(log.has("trcStrAllocLen(0xc)")) << log.text();
}

TEST_F(ApEngineTest, KindOtherThanOneOrTwoFailsWithoutALogLine) {
  ApGlbEntry odd = TcEntry;
  // Only the copy is changed, as TcEntry is shared with the other cases. The text passed as a
  // record below is not one, so the kind has to be turned down before any record is walked.
  odd.mGlbKind = 7;
  ApGlb *h = apGlbInit(&odd);
  Arena a;
  void *rec = nullptr;
  char text[] = "abc";
  char out[16];
  char *p = out;
  uint16_t used;
  qtest::LogCapture log;
  EXPECT_EQ(apGlbDecode(h, 0, text, 3, a.buf(), &rec), uFalse);
  EXPECT_EQ(apGlbEncode(h, 0, text, &p, &used, 16), uFalse);
  EXPECT_EQ(apGlbTrace(h, 0, text, out, 16, uTrue), uFalse);
  EXPECT_EQ(log.text(), "");
  apGlbClose(h);
}

TEST_F(ApEngineTest, RefusesAPduNumberBeyondTheTable) {
  Arena a;
  void *rec = nullptr;
  g->mErrNo = 77;
  qtest::LogCapture log;
  // The table holds 3 PDUs, numbered 0 to 2, so 3 is the first number out of range. The refusal
  // leaves mErrNo and rec alone, which makes the return value and the log line the only signs of
  // it.
  EXPECT_EQ(dec(3, "abc", &rec, a), uFalse);
  EXPECT_EQ(g->mErrNo, 77);
  EXPECT_EQ(rec, nullptr);
  EXPECT_TRUE(log.has("apGlbDecode : pduNum(3) beyond the codec's 3 PDUs")) << log.text();
  char out[8];
  char *p = out;
  uint16_t used;
  EXPECT_EQ(apZuvEncode(g, 200, &rec, &p, &used, 8), uFalse);
  EXPECT_EQ(apGlbTrace(g, 3, &rec, out, 8, uTrue), uFalse);
}

TEST_F(ApEngineTest, TrailingTextIsReportedOrRefusedWithTheRecordKept) {
  Arena a;
  void *rec = nullptr;
  // PDU 0 accepts a text that it reads only in part. Of the 8 bytes, 7 are taken and the "!" is
  // left, so a caller who cares about leftovers has to compare mInStrUsedLen with the length
  // passed in.
  ASSERT_EQ(dec(0, "abc def!", &rec, a), uTrue);
  EXPECT_EQ(g->mInStrUsedLen, 7);
  TcWords *w = static_cast<TcWords *>(rec);
  EXPECT_STREQ(w->mFirst, "abc");
  // The bit marks the optional mRest as present. It is an ASSERT because the next lines follow
  // that pointer.
  ASSERT_EQ(w->bit_mask, 0x80);
  EXPECT_STREQ(w->mRest->value, "def");
  EXPECT_EQ(w->mRest->next, nullptr);

  Arena b;
  rec = nullptr;
  mText.assign({'a', 'b', 'c', ' ', 'd', '!'});
  qtest::LogCapture log;
  // With the last argument uTrue, leftover text turns the result into a failure: 5 of 6 bytes used
  // gives error 36. The record was already complete by then, so rec is set although the call
  // returns uFalse.
  EXPECT_EQ(apGlbDecodeByLenCmp(g, 0, mText.data(), 6, b.buf(), &rec, uTrue), uFalse);
  EXPECT_EQ(g->mErrNo, 36);
  EXPECT_EQ(g->mInStrUsedLen, 5);
  ASSERT_NE(rec, nullptr);
  EXPECT_STREQ(static_cast<TcWords *>(rec)->mFirst, "abc");
  EXPECT_TRUE(log.has("ERROR:DecodePDU(0)Errno(36)inStrLen(6)UsedLen(5)[TcWords at 5 of 6]"))
      << log.text();
  // The log shows the whole input first and then the part that was read, here "abc d!" followed by
  // its first 5 bytes.
  EXPECT_TRUE(log.has("DecodePDU(0) text[\nabc d!]\nabc d]")) << log.text();

  // The same text through the twin without the flag is fine.
  Arena c;
  EXPECT_EQ(apZuvDecodeByLenCmp(g, 0, mText.data(), 6, c.buf(), &rec, uFalse), uTrue);
  // A whole-text PDU refuses what is left over.
  Arena d;
  // The list takes "1,22" and stops, since no number follows the second comma. The ",x" left over
  // makes this PDU fail even through the plain decode call.
  EXPECT_EQ(dec(1, "1,22,x", &rec, d), uFalse);
  EXPECT_EQ(g->mErrNo, 36);
}

TEST_F(ApEngineTest, ArenaWithoutRoomForTheRecordGives60) {
  Arena a(48 + 16, 2);  // 16 bytes of data, the record needs 24
  // A marker address, to show that a decode without room for its record leaves the caller's
  // pointer as it was. This differs from error 36, where the pointer is set despite the failure.
  void *rec = reinterpret_cast<void *>(0x1234);
  qtest::LogCapture log;
  EXPECT_EQ(dec(0, "abc", &rec, a), uFalse);
  EXPECT_EQ(g->mErrNo, 60);
  EXPECT_EQ(g->mInStrUsedLen, 0);
  EXPECT_EQ(rec, reinterpret_cast<void *>(0x1234));
  EXPECT_TRUE(log.has("ERROR:DecodePDU(0)Errno(60)inStrLen(3)UsedLen(0)[TcWords at 0 of 3]"))
      << log.text();
  EXPECT_TRUE(log.has("DecodePDU(0) text[\nabc]")) << log.text();
}

// The clock hook takes a plain function, so the time it returns has to live outside the test body.
// It counts in milliseconds.
int64_t sNow = 0;
int64_t now() { return sNow; }

// A client sending one text that does not decode after another: the first decode's line (what
// did not decode, where and how long; no text at CRIT, no URI password), then a count every
// 10 s and one line when none came for 10 s; lines and counts for every kind of failure.
TEST_F(ApEngineTest, FailedDecodesAreOneLineAndACountAnOutage) {
  sNow = int64_t{1} << 40;
  uOutageSetClockForTest(now);
  std::string text;
  {
    qtest::LogCapture log(ulog::CRIT);
    for (int i = 0; i < 300; i++) {
      // A new arena each round, so that both decodes fail because of their text and not because
      // earlier rounds used up the space.
      Arena a;
      void *rec = nullptr;
      mText.assign({'a', 'b', 'c', ' ', 'd', '!'});
      EXPECT_EQ(apGlbDecodeByLenCmp(g, 0, mText.data(), 6, a.buf(), &rec, uTrue), uFalse);
      // Failures of different PDUs belong to the same outage. PDU 0 fails first and gets the line,
      // so this one is only ever counted.
      EXPECT_EQ(dec(1, "<sip:user1:Pw1a", &rec, a), uFalse);
      sNow += 50;  // 15 s in all
    }
    // The last failure came at 14,950 ms and the clock now stands at 25,000 ms, so the quiet time
    // of 10,050 ms is enough for the tick to close the outage. The 300 rounds of two failures make
    // 600, which is the first line plus 599 more, and 14,950 ms is reported as 14 s.
    sNow += 10000;
    uOutageTick(sNow);
    text = log.text();
  }
  uOutageSetClockForTest(nullptr);
  auto count = [&](const std::string &s) {
    size_t n = 0;
    for (size_t at = text.find(s); at != std::string::npos; at = text.find(s, at + 1)) n++;
    return n;
  };
  EXPECT_EQ(count("ERROR:DecodePDU(0)Errno(36)inStrLen(6)UsedLen(5)[TcWords at 5 of 6]"), 1u)
      << text;
  // At the operator's levels no text from outside: not the text that did not decode.
  EXPECT_EQ(count("abc d"), 0u) << text;
  EXPECT_EQ(count("ERROR:DecodePDU(1)"), 0u) << text;
  EXPECT_EQ(count("ERROR:DecodePDU: going on for 10 s: "), 1u) << text;
  EXPECT_EQ(count("ERROR:DecodePDU: over after 14 s: 599 more after the first line, none for 10 s"),
            1u)
      << text;
  // Three lines in all: the first failure, one summary at 10 s and the end. A line of some other
  // form would be caught here even if the checks above missed it.
  EXPECT_EQ(count("ERROR:DecodePDU"), 3u) << text;
  EXPECT_EQ(text.find("Pw1a"), std::string::npos) << text;
}

TEST_F(ApEngineTest, RecordBeyondSixteenBitOffsetsGives60) {
  Arena a(200000, 16);
  // Uses up the arena's first 65,536 bytes, so the record's offset would need a 17th bit.
  ASSERT_NE(genSlistNextPtr(a.buf(), 65536), nullptr);  // the next record would sit at 65,536
  void *rec = nullptr;
  EXPECT_EQ(dec(0, "abc", &rec, a), uFalse);
  EXPECT_EQ(g->mErrNo, 60);
  EXPECT_EQ(rec, nullptr);

  Arena b(200000, 16);
  // Only the start of the record has to fit in 16 bits: 65,528 is accepted although the record's
  // 24 bytes run past 65,535.
  ASSERT_NE(genSlistNextPtr(b.buf(), 65528), nullptr);  // the record at 65,528 still fits
  EXPECT_EQ(dec(0, "abc", &rec, b), uTrue);
}

TEST_F(ApEngineTest, FieldPlacesBeyondSixteenBitsAreRefusedWith20) {
  // Each word takes a node and a text (24 bytes); somewhere past 2,700 words the next node's
  // pointer field lies more than 65,535 bytes from the record.
  std::string text = "a";
  for (int i = 0; i < 3000; ++i) text += " b";
  Arena a(200000, 7000);
  void *rec = nullptr;
  // The decode succeeds with the words that fitted, and error 20 stays in the handle as the reason
  // the list ended. A nonzero mErrNo therefore does not by itself mean that the call failed.
  ASSERT_EQ(dec(0, text, &rec, a), uTrue);
  EXPECT_EQ(g->mErrNo, 20);
  EXPECT_LT(g->mInStrUsedLen, text.size());
  int nodes = 0;
  for (TcWordList_ *n = static_cast<TcWords *>(rec)->mRest; n != nullptr; n = n->next) {
    EXPECT_LE(reinterpret_cast<char *>(&n->next) - static_cast<char *>(rec), 65535);
    ++nodes;
  }
  // The first word takes 1 byte and each further " b" takes 2, so the refused word must have been
  // handed back whole, including its space.
  EXPECT_EQ(g->mInStrUsedLen, 1 + 2 * nodes);
  // One place belongs to mFirst and two to each node, one for the pointer to the node and one for
  // the pointer to its text.
  EXPECT_EQ(a.places(), 1u + 2u * nodes);  // the refused attempt left no place behind
}

TEST_F(ApEngineTest, ListPduEncodesFromTheHeadAddressWithANul) {
  Arena a;
  void *rec = nullptr;
  ASSERT_EQ(dec(1, "1,22,333", &rec, a), uTrue);
  Boolean ok;
  EXPECT_EQ(enc(1, rec, 64, &ok), "1,22,333");
  EXPECT_EQ(ok, uTrue);
  // Every size below the text and its NUL fails, with used length 0.
  for (uint16_t size = 1; size <= 8; ++size) {
    EXPECT_EQ(enc(1, rec, size, &ok), "");
    EXPECT_EQ(ok, uFalse) << size;
    EXPECT_EQ(g->mErrNo, 5);
    EXPECT_STREQ(g->mErrMsg,
                 size == 8 ? "[Enc Space too small] Nums " : "[Buffer Space too small] Nums ");
  }
  EXPECT_EQ(enc(1, rec, 9, &ok), "1,22,333");
  EXPECT_EQ(ok, uTrue);
  EXPECT_STREQ(g->mErrMsg, "");
}

TEST_F(ApEngineTest, FailedEncodeLogsTheRecordAddressInHex) {
  Arena a;
  void *rec = nullptr;
  ASSERT_EQ(dec(0, "abc", &rec, a), uTrue);
  char out[2];
  char *p = out;
  uint16_t used = 9;
  qtest::LogCapture log;
  EXPECT_EQ(apGlbEncode(g, 0, rec, &p, &used, 2), uFalse);
  EXPECT_EQ(used, 0);
  char want[64];
  // The log prints the address as a 32-bit value, so on a 64-bit platform only its low half
  // appears. The cast cuts the expected value in the same way.
  snprintf(want, sizeof(want), "inMsg(%x)",
           static_cast<unsigned>(reinterpret_cast<uintptr_t>(rec)));
  EXPECT_TRUE(log.has("ERROR:EncodePDU(0)ErrNo(5)ErrMsg([Buffer Space too small] Words )"))
      << log.text();
  EXPECT_TRUE(log.has(want)) << log.text();
}

TEST_F(ApEngineTest, PrintsRecordsAndListsAndFailsCleanlyWhenShort) {
  Arena a;
  void *rec = nullptr;
  ASSERT_EQ(dec(0, "abc def", &rec, a), uTrue);
  char out[128];
  ASSERT_EQ(apGlbTrace(g, 0, rec, out, sizeof(out), uTrue), uTrue);
  const std::string want = "value Words ::\n{\n  mFirst abc\n  mRest {\n    mWord def\n  }\n}\n";
  EXPECT_EQ(std::string(out), want);
  // One byte short of the NUL, and every size below: failure, and a NUL inside the buffer.
  for (size_t size = 1; size <= want.size(); ++size) {
    std::vector<char> small(size, 'x');
    qtest::LogCapture log;
    EXPECT_EQ(apZuvTrace(g, 0, rec, small.data(), static_cast<uint16_t>(size), uTrue), uFalse);
    // The search is limited to size bytes, so a missing terminator is reported without reading
    // past the buffer.
    EXPECT_NE(memchr(small.data(), '\0', size), nullptr);
    EXPECT_STREQ(g->mErrMsg, "[Trace Space too small] Words ");
    EXPECT_TRUE(log.has("ERROR:DumpPDU(0)ErrNo(5)ErrMsg([Trace Space too small] Words )"));
  }

  Arena b;
  ASSERT_EQ(dec(1, "7,4294967295", &rec, b), uTrue);
  ASSERT_EQ(apGlbTrace(g, 1, rec, out, sizeof(out), uTrue), uTrue);
  // The record of PDU 1 is the address of a list head and not a struct, so the heading reads
  // "pointer" where PDU 0 has "value".
  EXPECT_STREQ(out, "pointer Nums ::\n{\n  mNum 7\n  mNum 4294967295\n}\n");
}

TEST_F(ApEngineTest, InlineTextsPrintAsTextOrHexAndHold256Bytes) {
  Arena a;
  void *rec = nullptr;
  ASSERT_EQ(dec(2, "\"ab\"", &rec, a), uTrue);
  char out[64];
  ASSERT_EQ(apGlbTrace(g, 2, rec, out, sizeof(out), uFalse), uTrue);
  // The last argument chooses the form of the text: uFalse prints the bytes in hex, 'a' and 'b'
  // being 61 and 62, and uTrue prints them as they are.
  EXPECT_STREQ(out, "value Quoted ::\n{\n  mQStr '6162'H\n}\n");
  ASSERT_EQ(apGlbTrace(g, 2, rec, out, sizeof(out), uTrue), uTrue);
  EXPECT_STREQ(out, "value Quoted ::\n{\n  mQStr 'ab'\n}\n");

  Arena b, c;
  // The quotes do not count towards the limit: this input is 258 bytes long and the stored length
  // is 256. One more character fails the whole decode instead of being cut off.
  EXPECT_EQ(dec(2, "\"" + std::string(256, 'q') + "\"", &rec, b), uTrue);
  EXPECT_EQ(static_cast<TcQuoted *>(rec)->length, 256);
  EXPECT_EQ(dec(2, "\"" + std::string(257, 'q') + "\"", &rec, c), uFalse);
  EXPECT_EQ(g->mErrNo, 1);
}

TEST_F(ApEngineTest, NumbersStopAtThirtyTwoBitsAndTenDigits) {
  // Value and digit count are limited separately. 4294967296 has ten digits but exceeds 32 bits,
  // while 00000000001 is only 1 but has eleven digits, and both give error 25. A text with no
  // digit at all gives error 1.
  struct Case {
    const char *text;
    bool ok;
    uint16_t err;
    uint32_t value;
  } cases[] = {
      {"4294967295", true, 0, 4294967295u},
      {"0000000001", true, 0, 1},
      {"4294967296", false, 25, 0},
      {"00000000001", false, 25, 0},
      {"99999999999", false, 25, 0},
      {"0", true, 0, 0},
      {"x", false, 1, 0},
  };
  for (const Case &c : cases) {
    Arena a;
    void *rec = nullptr;
    Boolean ok = dec(1, c.text, &rec, a);
    EXPECT_EQ(ok, c.ok ? uTrue : uFalse) << c.text;
    // The record of PDU 1 holds the pointer to the first node, hence the double pointer. It is
    // followed only after a success, as there may be no record otherwise.
    if (c.ok)
      EXPECT_EQ((*static_cast<TcNums_ **>(rec))->value, c.value) << c.text;
    else
      EXPECT_EQ(g->mErrNo, c.err) << c.text;
  }
}

TEST_F(ApEngineTest, TwinsBehaveAlike) {
  ApZuvGlobal *z = apZuvInit(&TcEntry);
  // Each twin gets its own handle and arena, so that neither can lean on results left by the
  // other.
  Arena a, b;
  void *r1 = nullptr, *r2 = nullptr;
  char t1[] = "one two three", t2[] = "one two three";
  ASSERT_EQ(apGlbDecode(g, 0, t1, 13, a.buf(), &r1), uTrue);
  ASSERT_EQ(apZuvDecode(z, 0, t2, 13, b.buf(), &r2), uTrue);
  EXPECT_EQ(g->mInStrUsedLen, z->mInStrUsedLen);
  char o1[32], o2[32];
  char *p1 = o1, *p2 = o2;
  uint16_t u1, u2;
  ASSERT_EQ(apGlbEncode(g, 0, r1, &p1, &u1, 32), uTrue);
  ASSERT_EQ(apZuvEncode(z, 0, r2, &p2, &u2, 32), uTrue);
  EXPECT_EQ(std::string(o1, u1), std::string(o2, u2));
  apZuvClose(z);
}

TEST(ApVersion, CopiesTheVersionTexts) {
  // The buffers hold exactly the texts and their NULs: 27 characters plus 1 for the first two, and
  // 19 plus 1 for the third. libApVer is given no sizes, so a longer text would write past them.
  char rel[28], ver[28], tim[20];
  libApVer(rel, ver, tim);
  EXPECT_STREQ(rel, "this release is for testing");
  EXPECT_STREQ(ver, "this version is for testing");
  EXPECT_STREQ(tim, "Apr  9 202117:10:14");
}

// ---------------------------------------------------------------------------------------------
// The building blocks, on a handle whose cursor is set by hand.

class ApRtTest : public ::testing::Test {
 protected:
  // Zeroed memory stands in for apGlbInit, so a test has to set whatever further fields its helper
  // uses, such as mErrPtr or mSList.
  void SetUp() override { g = static_cast<ApGlb *>(calloc(1, sizeof(ApGlb))); }
  void TearDown() override { free(g); }
  // Points the cursor at the start of the text and the end mark just past its last byte. There is
  // no NUL after the text, so the helpers have to stop at mEndPtr.
  void at(const std::string &text) {
    mText.assign(text.begin(), text.end());
    g->mInPtr = mText.data();
    g->mEndPtr = mText.data() + mText.size();
  }
  size_t taken() const { return static_cast<size_t>(g->mInPtr - mText.data()); }
  ApGlb *g = nullptr;
  std::vector<char> mText;
};

TEST_F(ApRtTest, LwsTakesALineBreakOnlyWhenWhiteSpaceFollows) {
  // In " \r\na" the break is followed by a letter, so only the leading space is taken and the
  // break is left for the line-end matcher. Without any match the cursor does not move.
  struct Case {
    const char *text;
    bool match;
    size_t taken;
  } cases[] = {
      {" \r\n a", true, 4}, {" \r\na", true, 1}, {"\r a", true, 2},   {"\n a", true, 2},
      {"\r\n\ta", true, 3}, {"a", false, 0},     {"\r\na", false, 0}, {"  \t", true, 3},
      {" \n", true, 1},     {" \r\n", true, 1},
  };
  for (const Case &c : cases) {
    at(c.text);
    EXPECT_EQ(aprt::takeLws(g), c.match) << c.text;
    EXPECT_EQ(taken(), c.taken) << c.text;
  }
}

TEST_F(ApRtTest, LineEndsFoldsAndEmptyLines) {
  // A line end must not be followed by white space, as that would be a fold. For "\r\n X" the pair
  // is ruled out, but the CR alone still matches because the byte after it is LF, so 1 byte is
  // taken. The empty-line matcher ignores what follows and takes a single break.
  struct Case {
    const char *text;
    int which;  // 0 line end, 1 fold, 2 empty line
    bool match;
    size_t taken;
  } cases[] = {
      {"\r\nX", 0, true, 2},    {"\nX", 0, true, 1},   {"\rX", 0, true, 1},  {"\r\n X", 0, true, 1},
      {"\n X", 0, false, 0},    {"\r X", 0, false, 0}, {"\r\n", 0, true, 2}, {"", 0, false, 0},
      {"\r\n \tX", 1, true, 4}, {"\r\tX", 1, true, 2}, {"\n X", 1, true, 2}, {"\r\nX", 1, false, 0},
      {"\r\n ", 2, true, 2},    {"\r", 2, true, 1},    {"\n\n", 2, true, 1}, {"X", 2, false, 0},
  };
  for (const Case &c : cases) {
    at(c.text);
    bool m = c.which == 0   ? aprt::takeLineEnd(g)
             : c.which == 1 ? aprt::takeFold(g)
                            : aprt::takeEmptyLine(g);
    EXPECT_EQ(m, c.match) << c.which << " [" << c.text << "]";
    EXPECT_EQ(taken(), c.taken) << c.which << " [" << c.text << "]";
  }
}

TEST_F(ApRtTest, QuotedStringsTakeQuotedPairsAndRunOverLines) {
  // A backslash protects the next byte, so an escaped quote does not end the string, but it cannot
  // protect a CR or stand last in the text. Raw line breaks and bytes above 127 are allowed
  // inside, while the control byte 1 is not. On failure the cursor goes back to the opening quote.
  struct Case {
    const char *text;
    bool match;
    size_t taken;
  } cases[] = {
      {"\"a\\\"b\"x", true, 6}, {"\"a\r\nb\"", true, 6}, {"\"a\\\rb\"", false, 0},
      {"\"open", false, 0},     {"\"\"", true, 2},       {"x\"\"", false, 0},
      {"\"\\\\\"", true, 4},    {"\"\x01\"", false, 0},  {"\"\xC3\xA9\"", true, 4},
      {"\"a\\", false, 0},
  };
  for (const Case &c : cases) {
    at(c.text);
    EXPECT_EQ(aprt::takeQuoted(g), c.match) << c.text;
    EXPECT_EQ(taken(), c.taken) << c.text;
  }
}

TEST_F(ApRtTest, KeywordsMatchLettersInEitherCaseAndOtherBytesExactly) {
  at("cALL-iD:");
  EXPECT_TRUE(aprt::takeNoCase(g, "Call-ID", 7));
  at("Call_ID");
  EXPECT_FALSE(aprt::takeNoCase(g, "Call-ID", 7));
  EXPECT_EQ(taken(), 0u);
  // Shorter than the keyword, so the length left has to be checked before seven bytes are
  // compared.
  at("Call");
  EXPECT_FALSE(aprt::takeNoCase(g, "Call-ID", 7));
  at("invite");
  EXPECT_FALSE(aprt::takeExact(g, "INVITE", 6));
}

TEST_F(ApRtTest, CountedRepetitionStopsAt9999) {
  // One more than the limit, so the last 'a' has to remain unread. Reaching the limit ends the
  // loop quietly and is not an error.
  at(std::string(10000, 'a'));
  uint32_t n = aprt::repeatCounted(g, [&] { return aprt::take(g, 'a'); });
  EXPECT_EQ(n, 9999u);
  EXPECT_EQ(g->mRptIdx, 9999);
  EXPECT_EQ(taken(), 9999u);
  at(std::string(5, 'a') + "b");
  EXPECT_EQ(aprt::repeatCounted(g, [&] { return aprt::take(g, 'a'); }), 5u);
  EXPECT_EQ(taken(), 5u);
}

TEST_F(ApRtTest, FailureTrailStaysInsideItsBuffer) {
  // The trail is appended at mErrPtr, which the zeroed handle leaves null, so it has to be aimed
  // at the buffer first.
  g->mErrPtr = g->mErrMsg;
  std::string name(100, 'N');
  // Far more text than the buffer holds. The trail is cut at its last byte, which stays a NUL, and
  // the write position stops there so that further failures add nothing.
  for (int i = 0; i < 50; ++i) aprt::failAs(g, name.c_str());
  EXPECT_EQ(strlen(g->mErrMsg), sizeof(g->mErrMsg) - 1);
  EXPECT_EQ(g->mErrPtr, g->mErrMsg + sizeof(g->mErrMsg) - 1);
  aprt::failChoice(g, "Method");
  EXPECT_EQ(strlen(g->mErrMsg), sizeof(g->mErrMsg) - 1);
  EXPECT_EQ(g->mErrNo, 5);
}

TEST_F(ApRtTest, DroppedListNodesLeaveNoPlaceBehind) {
  Arena a;
  struct Node {
    Node *next;
    char *value;
  };
  struct Rec {
    Node *head;
  };
  Rec *rec = static_cast<Rec *>(genSlistNextPtr(a.buf(), sizeof(Rec)));
  // The helpers take their memory from mSList and measure field places from mPDUAddr, so both have
  // to be set before the list is built.
  g->mSList = a.buf();
  g->mPDUAddr = reinterpret_cast<char *>(rec);
  g->mPDUOffset = 0;
  aprt::ApList<Node> list(g, &rec->head, false);
  Node *n = list.add();
  ASSERT_NE(n, nullptr);
  ASSERT_TRUE(aprt::capText(g, &n->value, "xy", 2, list.places()));
  EXPECT_EQ(a.places(), 2u);
  // Gives up the node added since the last commit together with its two recorded places, and
  // clears the head. Places left behind would refer to fields that no longer belong to the record.
  list.drop();
  EXPECT_EQ(a.places(), 0u);
  EXPECT_EQ(rec->head, nullptr);
  n = list.add();
  ASSERT_TRUE(aprt::capText(g, &n->value, "z", 1, list.places()));
  list.commit();
  // Two places and not four, which shows that the second attempt reused what the first gave back.
  EXPECT_EQ(a.places(), 2u);
  ASSERT_NE(rec->head, nullptr);
  EXPECT_STREQ(rec->head->value, "z");
}

// The encoder's numbers read as printf writes them, zero-filled to the width asked.
TEST(ApDecimalTest, DigitsAsPrintfWritesThem) {
  const uint32_t values[] = {0, 7, 9, 10, 99, 100, 5060, 65535, 999999999, 1000000000, 4294967295u};
  // The width is a minimum: 7 at width 3 gives "007", while 5060 at width 2 is still written in
  // full. The largest width, 15, fits the 16-byte buffer.
  for (int width : {1, 2, 3, 4, 10, 15})
    for (uint32_t v : values) {
      char want[32];
      snprintf(want, sizeof(want), "%0*u", width, v);
      char buf[16];
      int n = aprt::decimal(buf, v, width);
      // The string is built from the returned length, so the test does not depend on a NUL after
      // the digits.
      EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), want) << v << " width " << width;
    }
}

// An encode that fails for every message a peer sends (a value past its buffer) writes the
// outage's lines, not one a message: the first, the summaries, the end.
TEST_F(ApEngineTest, FailedEncodesOfAFloodWriteTheOutagesLines) {
  Arena a;
  void *rec = nullptr;
  ASSERT_EQ(dec(0, "abc", &rec, a), uTrue);
  // Static, so that the clock lambda can read it without a capture and still convert to a plain
  // function pointer.
  static int64_t now = 5000000;
  uOutageSetClockForTest([] { return now; });
  {
    qtest::LogCapture log;
    char out[2];
    // 100 a second for 25 s, then 11 s without one.
    for (int i = 0; i < 2500; i++, now += 10) {
      char *p = out;
      uint16_t used = 9;
      EXPECT_EQ(apGlbEncode(g, 0, rec, &p, &used, 2), uFalse);
    }
    // The last failure was at 24,990 ms, reported as 24 s, and 11,010 ms have passed since, enough
    // to end the outage. The summaries fall at 10 s and 20 s, and 2,500 failures less the first
    // leave 2,499.
    now += 11000;
    uOutageTick(now);
    EXPECT_EQ(log.count("ERROR:EncodePDU(0)ErrNo(5)"), 1u) << log.text();
    EXPECT_EQ(log.count("ERROR:EncodePDU: going on for "), 2u) << log.text();
    EXPECT_EQ(log.count("ERROR:EncodePDU: over after 24 s: 2499 more"), 1u) << log.text();
  }
  uOutageSetClockForTest(nullptr);
}

}  // namespace aptst

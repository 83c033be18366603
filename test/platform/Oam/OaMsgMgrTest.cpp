// The body-item cursor: item encoding, room checks, modes, and reads of damaged data.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/Oam/OaMsgMgr.h"
#include "support/LogCapture.h"

namespace {

// Has no NUL of its own, so a NUL found after these bytes in a buffer was put there by mSetData.
const unsigned char kAbc[] = {'a', 'b', 'c'};

// An item is a four-byte length, low byte first, followed by its bytes. For a string the NUL is
// stored and counted, so "abc" has length 4 and takes 8 bytes.
TEST(OaMsgMgr, StringItemIsLengthBytesAndNul) {
  unsigned char buf[16];
  // A filler that no expected byte equals shows where writing stopped: buf[8] must still hold it.
  memset(buf, 0xEE, sizeof(buf));
  OaMsgMgr m;
  ASSERT_EQ(m.mInit(oaMsgMgrModeSet, buf, sizeof(buf)), oaRtnSuccess);
  ASSERT_EQ(m.mSetData(kAbc, 3, uTrue), oaRtnSuccess);
  const unsigned char want[] = {4, 0, 0, 0, 'a', 'b', 'c', 0};
  EXPECT_EQ(memcmp(buf, want, sizeof(want)), 0);
  EXPECT_EQ(buf[8], 0xEE);
  EXPECT_EQ(m.mGetCurSize(), 8u);

  // Read back: a copy needs room for the NUL, a reference takes one more byte.
  OaMsgMgr r;
  ASSERT_EQ(r.mInit(oaMsgMgrModeGet, buf, 8), oaRtnSuccess);
  unsigned char out[3];
  {
    qtest::LogCapture log;
    EXPECT_EQ(r.mGetDataByCpy(out, 3, nullptr), oaRtnNotEnoughtMemory);
    EXPECT_TRUE(log.has("not enought memory(4>3)"));
  }
  // A refused read does not move the cursor, so the same item can be read again with more room or
  // by reference.
  EXPECT_EQ(r.mGetCurSize(), 0u);
  unsigned char *ref = nullptr;
  unsigned int got = 0;
  ASSERT_EQ(r.mGetDataByRef(&ref, 3, &got), oaRtnSuccess);
  EXPECT_EQ(got, 4u);
  // The reference points into the bound buffer, just behind the length word. Nothing is copied, so
  // it is good only as long as that buffer is.
  EXPECT_EQ(ref, buf + 4);
  EXPECT_STREQ(reinterpret_cast<char *>(ref), "abc");
  EXPECT_EQ(r.mGetCurSize(), 8u);

  // Binding again puts the cursor back at the first item.
  ASSERT_EQ(r.mInit(oaMsgMgrModeGet, buf, 8), oaRtnSuccess);
  unsigned char big[4];
  ASSERT_EQ(r.mGetDataByCpy(big, 4, &got), oaRtnSuccess);
  EXPECT_EQ(got, 4u);
  EXPECT_EQ(memcmp(big, "abc", 4), 0);
  // mGetDataByRef is one byte more lenient, not two.
  ASSERT_EQ(r.mInit(oaMsgMgrModeGet, buf, 8), oaRtnSuccess);
  qtest::LogCapture log;
  EXPECT_EQ(r.mGetDataByRef(&ref, 2, &got), oaRtnNotEnoughtMemory);
  // The limit in the message already includes the extra byte: a room of 2 is reported as 3.
  EXPECT_TRUE(log.has("not enought memory(4>3)"));
}

TEST(OaMsgMgr, PlainItemsFillTheBufferExactly) {
  unsigned char buf[12];
  unsigned char nine[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  OaMsgMgr m;
  ASSERT_EQ(m.mInit(oaMsgMgrModeSet, buf, sizeof(buf)), oaRtnSuccess);
  {
    memset(buf, 0xEE, sizeof(buf));
    qtest::LogCapture log;
    // Nine bytes and the length word need 13 of the 12 bytes. The check comes before any write, so
    // neither the buffer nor the cursor changes.
    EXPECT_EQ(m.mSetData(nine, 9, uFalse), oaRtnNotEnoughtMemory);
    EXPECT_TRUE(log.has("buffer size overflow(13>12)"));
    EXPECT_EQ(buf[0], 0xEE);
    EXPECT_EQ(m.mGetCurSize(), 0u);
  }
  ASSERT_EQ(m.mSetData(nine, 8, uFalse), oaRtnSuccess);
  EXPECT_EQ(m.mGetCurSize(), 12u);
  EXPECT_EQ(m.mSetData(nine, 1, uFalse), oaRtnNotEnoughtMemory);
  // A string of 8 no longer fits where a plain item of 8 did.
  ASSERT_EQ(m.mInit(oaMsgMgrModeSet, buf, sizeof(buf)), oaRtnSuccess);
  // The NUL makes it nine bytes, and with the length word 13 again.
  EXPECT_EQ(m.mSetData(nine, 8, uTrue), oaRtnNotEnoughtMemory);
}

// No padding goes between items. They start at 0, 5, 13 and 21, so the 32-bit value lies at offset
// 9 and the 64-bit one at 25, and both must be copied out instead of read through a cast pointer.
TEST(OaMsgMgr, ItemsFollowEachOtherUnaligned) {
  unsigned char buf[64];
  uint32_t word = 0xCAFEBABE;
  uint64_t big = 0x0102030405060708ull;
  OaMsgMgr m;
  ASSERT_EQ(m.mInit(oaMsgMgrModeSet, buf, sizeof(buf)), oaRtnSuccess);
  ASSERT_EQ(m.mSetData(kAbc, 1, uFalse), oaRtnSuccess);  // 5 bytes
  ASSERT_EQ(m.mSetData(reinterpret_cast<unsigned char *>(&word), 4, uFalse), oaRtnSuccess);
  ASSERT_EQ(m.mSetData(kAbc, 3, uTrue), oaRtnSuccess);
  ASSERT_EQ(m.mSetData(reinterpret_cast<unsigned char *>(&big), 8, uFalse), oaRtnSuccess);
  unsigned int len = m.mGetCurSize();
  EXPECT_EQ(len, 5u + 8u + 8u + 12u);

  OaMsgMgr r;
  ASSERT_EQ(r.mInit(oaMsgMgrModeGet, buf, len), oaRtnSuccess);
  unsigned char c = 0;
  uint32_t w = 0;
  char s[8];
  uint64_t b = 0;
  unsigned int got = 0;
  ASSERT_EQ(r.mGetDataByCpy(&c, 1, &got), oaRtnSuccess);
  EXPECT_EQ(c, 'a');
  ASSERT_EQ(r.mGetDataByCpy(reinterpret_cast<unsigned char *>(&w), 4, &got), oaRtnSuccess);
  EXPECT_EQ(w, word);
  // The size passed is the room in the target, not the length expected; the item itself has 4
  // bytes.
  ASSERT_EQ(r.mGetDataByCpy(reinterpret_cast<unsigned char *>(s), sizeof(s), &got), oaRtnSuccess);
  EXPECT_STREQ(s, "abc");
  ASSERT_EQ(r.mGetDataByCpy(reinterpret_cast<unsigned char *>(&b), 8, &got), oaRtnSuccess);
  EXPECT_EQ(b, big);
  EXPECT_EQ(r.mGetCurSize(), len);
  // Past the last item there is nothing to read.
  EXPECT_EQ(r.mGetDataByCpy(&c, 1, &got), oaRtnNotEnoughtMemory);
  EXPECT_EQ(r.mGetCurSize(), len);
}

TEST(OaMsgMgr, DamagedItemsAreRefusedWithTheCursorUnchanged) {
  // A length word cut short, and lengths running past the bound buffer (a truncated body).
  struct Case {
    const char *what;
    std::vector<unsigned char> data;
  };
  // The first has three of the four length bytes, the second promises five bytes and holds two. In
  // the third, adding the length word's 4 to 0xFFFFFFFF in 32 bits would wrap to 3 and seem to fit
  // the five bytes.
  const Case cases[] = {
      {"length word cut", {3, 0, 0}},
      {"bytes cut", {5, 0, 0, 0, 'a', 'b'}},
      {"length beyond 32-bit end", {0xFF, 0xFF, 0xFF, 0xFF, 'a'}},
  };
  for (const Case &c : cases) {
    // The vector is exactly as long as the data, so a read past the end leaves its memory block.
    std::vector<unsigned char> buf = c.data;
    OaMsgMgr r;
    ASSERT_EQ(r.mInit(oaMsgMgrModeGet, buf.data(), static_cast<unsigned>(buf.size())),
              oaRtnSuccess);
    unsigned char out[64];
    unsigned char *ref = nullptr;
    // A marker value: a refused read must leave the caller's length, like the pointer, untouched.
    unsigned int got = 77;
    qtest::LogCapture log;
    // With the largest possible room offered, the refusal has to come from the data and not from
    // the target size.
    EXPECT_EQ(r.mGetDataByCpy(out, 0xFFFFFFFFu, &got), oaRtnNotEnoughtMemory) << c.what;
    EXPECT_EQ(r.mGetDataByRef(&ref, 0xFFFFFFFFu, &got), oaRtnNotEnoughtMemory) << c.what;
    EXPECT_EQ(ref, nullptr);
    EXPECT_EQ(got, 77u);
    EXPECT_EQ(r.mGetCurSize(), 0u);
    EXPECT_TRUE(log.has("not enought memory(")) << c.what;
  }
}

TEST(OaMsgMgr, ModesAndArguments) {
  unsigned char buf[16] = {};
  unsigned char out[16];
  unsigned char *ref = nullptr;
  OaMsgMgr m;
  qtest::LogCapture log;
  EXPECT_EQ(m.mInit(oaMsgMgrModeSet, nullptr, 16), oaRtnInvalidParm);
  // After a refused mInit the cursor is still unbound, which the next write relies on.
  EXPECT_EQ(m.mInit(oaMsgMgrModeSet, buf, 0), oaRtnInvalidParm);
  // A cursor never bound refuses to write anywhere.
  EXPECT_EQ(m.mSetData(kAbc, 3, uFalse), oaRtnNotEnoughtMemory);

  ASSERT_EQ(m.mInit(oaMsgMgrModeGet, buf, 16), oaRtnSuccess);
  EXPECT_EQ(m.mSetData(kAbc, 3, uFalse), oaRtnInvalidState);
  EXPECT_EQ(m.mGetDataByCpy(nullptr, 16, nullptr), oaRtnInvalidParm);
  EXPECT_EQ(m.mGetDataByRef(nullptr, 16, nullptr), oaRtnInvalidParm);

  ASSERT_EQ(m.mInit(oaMsgMgrModeSet, buf, 16), oaRtnSuccess);
  EXPECT_EQ(m.mGetDataByCpy(out, 16, nullptr), oaRtnInvalidState);
  EXPECT_EQ(m.mGetDataByRef(&ref, 16, nullptr), oaRtnInvalidState);
  // An empty item is refused even as a string, where the NUL alone would have given it one byte.
  EXPECT_EQ(m.mSetData(kAbc, 0, uFalse), oaRtnInvalidParm);
  EXPECT_EQ(m.mSetData(kAbc, 0, uTrue), oaRtnInvalidParm);
  EXPECT_EQ(m.mSetData(nullptr, 3, uFalse), oaRtnInvalidParm);
  EXPECT_EQ(m.mGetCurSize(), 0u);
  // A mode outside the two serves neither way.
  ASSERT_EQ(m.mInit(static_cast<OaMsgMgrMode>(5), buf, 16), oaRtnSuccess);
  EXPECT_EQ(m.mSetData(kAbc, 3, uFalse), oaRtnInvalidState);
  EXPECT_EQ(m.mGetDataByCpy(out, 16, nullptr), oaRtnInvalidState);

  EXPECT_TRUE(log.has("invalid parameter(pBuffer=null)"));
  EXPECT_TRUE(log.has("dataSize=0"));
  // The number is the mode the cursor was in, so 0 and 1 come from the two proper modes used the
  // wrong way round.
  EXPECT_TRUE(log.has("invalid mode(1)"));
  EXPECT_TRUE(log.has("invalid mode(0)"));
  EXPECT_TRUE(log.has("invalid mode(5)"));
  EXPECT_TRUE(log.has("invalid parameter(pRetData=null)"));
  EXPECT_TRUE(log.has("invalid parameter(pData=null)"));
}

}  // namespace

/*
 * Checks an arena that lives wholly inside a caller's buffer: a 40-byte header, 4 bytes per
 * pointer place, then the data area. A test sizes a buffer, calls genSlistInit() and takes chunks,
 * comparing the returned addresses with distances from the buffer's start. Recorded places are
 * offsets into the data area at which pointers are stored; once the bytes have been copied
 * elsewhere, genSlistModifyOffset() uses them to correct those pointers. Refusals are checked by
 * the return value, the text in the shared errorData and header fields that must not have moved.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/Gen/GenSlist.h"

namespace {

// Clears the shared error text before a test, so a comparison cannot pass on text left by an
// earlier one.
class GenSlistTest : public ::testing::Test {
 protected:
  void SetUp() override { errorData.string[0] = '\0'; }
  // The header starts at the buffer's first byte, so this view reads the arena's live fields, not
  // a copy.
  GenSlistPrim *hdr(std::vector<char> &b) { return reinterpret_cast<GenSlistPrim *>(b.data()); }
};

// Buffers as the arena's users hold them: 8-aligned.
std::vector<char> buffer(size_t n) { return std::vector<char>(n, 0); }

// The header takes 40 + 4 * places bytes, and the data area is the rest rounded down to a multiple
// of 8: 10240 with 128 places gives 552 and 9688. Init refuses when no full 8 bytes remain: 47 -
// 40 leaves 7, and 100 cannot even hold 40 + 80.
TEST_F(GenSlistTest, InitSizesTheHeaderAndDataArea) {
  struct Case {
    uint32_t size, places;
    bool ok;
    uint32_t hdr, data;
  } cases[] = {
      {10240, 128, true, 552, 9688}, {10240, 0, true, 40, 10200}, {47, 0, false, 0, 0},
      {48, 0, true, 40, 8},          {49, 0, true, 40, 8},        {100, 20, false, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.size);
    auto b = buffer(c.size);
    ASSERT_EQ(genSlistInit(b.data(), c.size, c.places), c.ok ? uTrue : uFalse);
    if (!c.ok) continue;
    EXPECT_EQ(genSlistGetHdrSize(b.data()), c.hdr);
    EXPECT_EQ(hdr(b)->mTotSlistSize, c.data);
    EXPECT_EQ(hdr(b)->mFreeSlistSize, c.data);
    // The used size includes the header, so a new arena does not start at 0.
    EXPECT_EQ(genSlistGetUsedSize(b.data()), c.hdr);
  }
  auto b = buffer(47);
  genSlistInit(b.data(), 47, 0);
  EXPECT_STREQ(errorData.string, "Invalid size(-1/47/40) for genSlistInit()\n");
}

TEST_F(GenSlistTest, ChunksAreRoundedAndRefusedWhenTooLarge) {
  auto b = buffer(40 + 64);
  ASSERT_EQ(genSlistInit(b.data(), 104, 0), uTrue);
  char *first = static_cast<char *>(genSlistNextPtr(b.data(), 1));
  EXPECT_EQ(first, b.data() + 40);
  EXPECT_EQ(genSlistNextPtr(b.data(), 0), b.data() + 48);  // empty request: current place
  EXPECT_EQ(genSlistGetOffset(b.data()), 8u);
  // The 1-byte request was charged 8, so 56 of the 64 data bytes are left and 57 is one too many.
  EXPECT_EQ(genSlistNextPtr(b.data(), 57), nullptr);
  EXPECT_STREQ(errorData.string, "Invalid size(57/64/56) for gSNextPtr()\n");
  EXPECT_EQ(genSlistNextPtr(b.data(), 56), b.data() + 48);  // the refused request changed nothing
  EXPECT_EQ(hdr(b)->mFreeSlistSize, 0u);
  // A request near 4 GiB must not wrap to a small charge.
  genSlistClean(b.data());
  // Rounded up to a multiple of 8 in 32 bits, this size would become 0 and pass for an empty
  // request.
  EXPECT_EQ(genSlistNextPtr(b.data(), 0xFFFFFFFFu), nullptr);
  // This form does not round: the second chunk starts 3 bytes after the first, at 43.
  EXPECT_EQ(genSlistNextPtrNoChkAlign(b.data(), 3), b.data() + 40);
  EXPECT_EQ(genSlistNextPtrNoChkAlign(b.data(), 3), b.data() + 43);
}

TEST_F(GenSlistTest, PlacesAreCheckedAndRecordedOnce) {
  auto b = buffer(40 + 2 * 4 + 64);
  ASSERT_EQ(genSlistInit(b.data(), static_cast<uint32_t>(b.size()), 2), uTrue);
  GenSlistPrim *h = hdr(b);
  EXPECT_EQ(genSlistAddOffset(h, 64), uFalse);  // mTotSlistSize itself
  EXPECT_STREQ(errorData.string, "Invalid offset(64/64/8)\n");
  EXPECT_EQ(genSlistAddOffset(h, 12), uFalse);  // not a multiple of 8
  EXPECT_EQ(genSlistAddOffset(h, 56), uTrue);   // the last 8 bytes
  // Records offset 0 without looking for duplicates, which fills the second and last place.
  EXPECT_NE(genSlistNextPtr(b.data(), 8, 0, uFalse), nullptr);
  EXPECT_EQ(h->mNumOfUsedPtr, 2u);
  // Full list: a known place with checking still allocates, a new one does not.
  EXPECT_NE(genSlistNextPtr(b.data(), 8, 0, uTrue), nullptr);
  EXPECT_EQ(h->mNumOfUsedPtr, 2u);
  uint32_t before = h->mCurOffset;
  // Offset 8 is new and the list is full. The refusal must come before the chunk is charged, hence
  // the comparison of mCurOffset.
  EXPECT_EQ(genSlistNextPtr(b.data(), 8, 8, uTrue), nullptr);
  EXPECT_STREQ(errorData.string, "Invalid NumOfPtr(2/2)\n");
  EXPECT_EQ(h->mCurOffset, before);
  EXPECT_EQ(genSlistDelOffset(b.data()), uTrue);
  EXPECT_EQ(genSlistDelOffset(b.data()), uTrue);
  EXPECT_EQ(genSlistDelOffset(b.data()), uFalse);
  EXPECT_STREQ(errorData.string, "Invalid NumOfUsedPtr(0)\n");
}

// Builds a two-node list in an arena with an odd number of places (so the data area, and every
// pointer place in it, is only 4-aligned), copies it and rebases it.
TEST_F(GenSlistTest, CopiedArenaIsRebasedAtAnyDistance) {
  // The header takes 40 + 12 = 52 bytes, so node a lies at 52 and node b at 68.
  const uint32_t size = 40 + 3 * 4 + 96;
  auto src = buffer(size);
  ASSERT_EQ(genSlistInit(src.data(), size, 3), uTrue);
  char *a = static_cast<char *>(genSlistNextPtr(src.data(), 16));
  char *bNode = static_cast<char *>(genSlistNextPtr(src.data(), 16, 0, uFalse));  // a's link
  char *data = src.data() + genSlistGetHdrSize(src.data());
  ASSERT_EQ(genSlistAddOffset(hdr(src), static_cast<uint32_t>(bNode - data)), uTrue);
  // The links are 8-byte pointers at 4-aligned addresses, so they are written and read with memcpy
  // rather than through a char **.
  memcpy(a, &bNode, sizeof(bNode));
  memcpy(bNode, &a, sizeof(a));
  strcpy(a + 8, "node-a");
  strcpy(bNode + 8, "node-b");

  for (size_t pad : {0u, 8u, 4096u}) {
    SCOPED_TRACE(pad);
    std::vector<char> dst(pad + size + 16, 0);
    char *copy = dst.data() + pad;
    memcpy(copy, src.data(), size);
    // No old address is passed in; it has to come from the copied header. The larger size also
    // extends the arena: 164 - 52 = 112 data bytes, of which 32 are used and 80 free.
    char *newData = static_cast<char *>(genSlistModifyOffset(copy, size + 16, uTrue));
    ASSERT_EQ(newData, copy + 52);
    char *na = newData, *nb = newData + 16, *link = nullptr;
    memcpy(&link, na, sizeof(link));
    EXPECT_EQ(link, nb);
    memcpy(&link, nb, sizeof(link));
    EXPECT_EQ(link, na);
    EXPECT_STREQ(link + 8, "node-a");
    const GenSlistPrim *nh = reinterpret_cast<const GenSlistPrim *>(copy);
    EXPECT_EQ(nh->mBuffAddr, copy);
    EXPECT_EQ(nh->mTotSlistSize, 112u);
    EXPECT_EQ(nh->mFreeSlistSize, 80u);  // the used bytes stay used
  }
}

TEST_F(GenSlistTest, RebaseRefusesBuffersTooSmallAndCheckedPlacesOutside) {
  const uint32_t size = 40 + 2 * 4 + 64;
  auto src = buffer(size);
  ASSERT_EQ(genSlistInit(src.data(), size, 2), uTrue);
  ASSERT_NE(genSlistNextPtr(src.data(), 16), nullptr);
  // The smallest size that still holds the contents is 48 header bytes + 16 used = 64, so 63 is
  // refused.
  EXPECT_EQ(genSlistModifyOffset(src.data(), 48 + 15, uFalse), nullptr);
  EXPECT_STREQ(errorData.string, "Invalid size(64/63) for gSModifyOffset()\n");
  // A place beyond the new, smaller buffer is skipped with checking.
  ASSERT_EQ(genSlistAddOffset(hdr(src), 40), uTrue);
  // With 72 bytes the data area shrinks to 24, so the place at 40 lies outside it. The call still
  // succeeds, leaving 24 - 16 = 8 bytes free.
  EXPECT_NE(genSlistModifyOffset(src.data(), 48 + 24, uTrue), nullptr);
  EXPECT_NE(std::string(errorData.string).find("Invalid pData("), std::string::npos);
  EXPECT_EQ(hdr(src)->mTotSlistSize, 24u);
  EXPECT_EQ(hdr(src)->mFreeSlistSize, 8u);
  GenSlistPrim bad = {};
  EXPECT_EQ(genSlistModifyOffset(reinterpret_cast<char *>(&bad), 100, uFalse), nullptr);
}

TEST_F(GenSlistTest, CleanValidityAndNullBuffers) {
  auto b = buffer(200);
  ASSERT_EQ(genSlistInit(b.data(), 200, 4), uTrue);
  char *c1 = static_cast<char *>(genSlistNextPtr(b.data(), 24, 0, uFalse));
  // Cleaning forgets the chunks and recorded places but keeps the room for 4 places, so the data
  // area still starts at 56 and the next chunk gets c1's address again.
  genSlistClean(b.data());
  EXPECT_EQ(hdr(b)->mNumOfUsedPtr, 0u);
  EXPECT_EQ(hdr(b)->mNumOfPtr, 4u);
  EXPECT_EQ(genSlistNextPtr(b.data(), 8), c1);
  // Accepted addresses run from the first data byte, 40 + 4 * 4 = 56, up to and including the end
  // of the buffer at 200.
  EXPECT_EQ(genSlistChkValidity(b.data(), b.data() + 200), uTrue);
  EXPECT_EQ(genSlistChkValidity(b.data(), b.data() + 56), uTrue);
  EXPECT_EQ(genSlistChkValidity(b.data(), b.data() + 55), uFalse);
  EXPECT_EQ(genSlistChkValidity(b.data(), b.data() + 201), uFalse);
  genSlistDebug(b.data(), nullptr);
  EXPECT_NE(std::string(errorData.string).find("[Debug]"), std::string::npos);

  EXPECT_EQ(genSlistInit(nullptr, 100, 0), uFalse);
  EXPECT_STREQ(errorData.string, "Invalid NULL buff for genSlistInit()\n");
  EXPECT_EQ(genSlistGetUsedSize(nullptr), 0u);
  EXPECT_STREQ(errorData.string, "Invalid NULL for genSlistGetUsedSize()\n");
  EXPECT_EQ(genSlistChkValidity(b.data(), nullptr), uFalse);
  genSlistClean(nullptr);
  EXPECT_STREQ(errorData.string, "Invalid NULL for genSlistClean()\n");
}

}  // namespace

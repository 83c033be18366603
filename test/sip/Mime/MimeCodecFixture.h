// A codec handle of one part-header grammar with the MIME arena (131,072 bytes, 128 pointer
// places), decoding from a heap copy of exactly the text's size, encoding and printing.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/Gen/GenSlist.h"
#include "sip/Mime/MimeMsg.h"
#include "sip/Mime/MimeMsg1st.h"

namespace mimetest {

using V = std::vector<std::string>;

// A copy of the bytes in a heap block of exactly their size: a read past the end is caught.
class Exact {
 public:
  explicit Exact(const std::string &s) : mLen(s.size()), mBuf(new char[s.size() ? s.size() : 1]) {
    if (!s.empty()) memcpy(mBuf.get(), s.data(), s.size());
  }
  char *data() { return mBuf.get(); }
  size_t size() const { return mLen; }

 private:
  size_t mLen;
  std::unique_ptr<char[]> mBuf;
};

class CodecTest : public ::testing::Test {
 protected:
  explicit CodecTest(const ApGlbEntry *entry) : mEntry(entry) {}
  void SetUp() override {
    g = apZuvInit(mEntry);
    newArena();
  }
  void TearDown() override { apZuvClose(g); }

  void newArena(uint32_t size = 131072, uint32_t places = 128) {
    mArena.assign(size, 0);
    ASSERT_EQ(genSlistInit(mArena.data(), size, places), uTrue);
  }
  const GenSlistPrim *head() const { return reinterpret_cast<const GenSlistPrim *>(mArena.data()); }
  uint32_t placesUsed() const { return head()->mNumOfUsedPtr; }

  // Every recorded place is distinct and holds a pointer into the arena's data area.
  void checkPlaces() const {
    const GenSlistPrim *h = head();
    const char *data = mArena.data() + h->mSlistOffset;
    std::set<uint32_t> seen;
    for (uint32_t i = 0; i < h->mNumOfUsedPtr; ++i) {
      uint32_t place;
      memcpy(&place, mArena.data() + sizeof(GenSlistPrim) + 4 * i, 4);
      EXPECT_TRUE(seen.insert(place).second) << "place recorded twice: " << place;
      const char *p;
      memcpy(&p, data + place, sizeof(p));
      EXPECT_TRUE(p >= data && p < data + h->mTotSlistSize) << "place " << place;
    }
  }

  Boolean dec(const std::string &text) {
    newArena();
    mText = std::make_unique<Exact>(text);
    mRec = nullptr;
    g->mInStrUsedLen = 0;
    Boolean r = apZuvDecode(g, 0, mText->data(), static_cast<uint16_t>(mText->size()),
                            mArena.data(), &mRec);
    if (r == uTrue) checkPlaces();
    return r;
  }
  uint16_t used() const { return g->mInStrUsedLen; }

  // The encoded text of rec, or "" (ok false) when the encode failed.
  std::string enc(void *rec, uint16_t size = 65535, Boolean *ok = nullptr) {
    std::vector<char> out(size, 'x');
    char *p = out.data();
    uint16_t len = 0xFFFF;
    Boolean r = apZuvEncode(g, 0, rec, &p, &len, size);
    if (ok != nullptr) *ok = r;
    if (r != uTrue) {
      EXPECT_EQ(len, 0);
      return std::string();
    }
    EXPECT_EQ(out[len], '\0');
    return std::string(out.data(), len);
  }
  // The failure trail of an encode into exactly size bytes (the encode must fail).
  std::string encFail(void *rec, uint16_t size) {
    Boolean ok;
    enc(rec, size, &ok);
    EXPECT_EQ(ok, uFalse) << "size " << size;
    return g->mErrMsg;
  }
  std::string trace(void *rec, Boolean octet = uTrue, uint16_t size = 32768,
                    Boolean *ok = nullptr) {
    std::vector<char> out(size, 'x');
    Boolean r = apZuvTrace(g, 0, rec, out.data(), size, octet);
    if (ok != nullptr) *ok = r;
    EXPECT_NE(memchr(out.data(), '\0', size), nullptr) << "listing ends with a NUL";
    return r == uTrue ? std::string(out.data()) : std::string();
  }

  const ApGlbEntry *mEntry;
  ApGlb *g = nullptr;
  std::vector<char> mArena;
  std::unique_ptr<Exact> mText;
  void *mRec = nullptr;
};

template <class T>
std::string str(const T &counted) {
  return std::string(counted.value, counted.length);
}

}  // namespace mimetest

// A SIP codec handle with the message model's arena (32,768 bytes, 128 pointer places) and
// helpers that decode from a heap copy of exactly the text's size, encode and print.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/Gen/GenSlist.h"
#include "sip/SipCom/SipMsgParser.h"

namespace sipcomtest {

using V = std::vector<std::string>;

// One value through one PDU: whether it decodes, the error number left, and the text encoded
// back from the record ("" to skip that check).
struct ValueCase {
  uint16_t pdu;
  std::string text;
  bool ok;
  uint16_t err;
  std::string back;
};

class SipCodecTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g = apGlbInit(SipMsgParser);
    newArena();
  }
  void TearDown() override { apGlbClose(g); }

  void newArena(uint32_t size = 32768, uint32_t places = 128) {
    mArenaSize = size;
    mArenaPlaces = places;
    mArena.assign(size, 0);
    ASSERT_EQ(genSlistInit(mArena.data(), size, places), uTrue);
  }
  uint32_t placesUsed() const {
    return reinterpret_cast<const GenSlistPrim *>(mArena.data())->mNumOfUsedPtr;
  }

  // Decodes the text as the PDU in a fresh arena; the record in mRec.
  Boolean dec(const std::string &text, uint16_t pdu = 0) {
    newArena(mArenaSize, mArenaPlaces);
    mText.assign(text.begin(), text.end());
    mRec = nullptr;
    return apGlbDecode(g, pdu, mText.data(), static_cast<uint16_t>(mText.size()), mArena.data(),
                       &mRec);
  }
  FS_SipMessage *msg() const { return static_cast<FS_SipMessage *>(mRec); }
  FS_MsgHdrList *hdrs() const { return &msg()->mMsgHdrList; }

  // The encoded text of mRec, or "" (ok false) when the encode failed.
  std::string enc(uint16_t size = 65535, Boolean *ok = nullptr, uint16_t pdu = 0) {
    std::vector<char> out(size, 'x');
    char *p = out.data();
    uint16_t used = 0xFFFF;
    Boolean r = apGlbEncode(g, pdu, mRec, &p, &used, size);
    if (ok != nullptr) *ok = r;
    if (r != uTrue) {
      EXPECT_EQ(used, 0);
      return std::string();
    }
    EXPECT_EQ(out[used], '\0');
    return std::string(out.data(), used);
  }
  std::string trace(Boolean octet = uTrue, uint16_t size = 32768, Boolean *ok = nullptr,
                    uint16_t pdu = 0) {
    std::vector<char> out(size, 'x');
    Boolean r = apGlbTrace(g, pdu, mRec, out.data(), size, octet);
    if (ok != nullptr) *ok = r;
    return r == uTrue ? std::string(out.data()) : std::string();
  }

  // A value decodes (or fails with its number) in full; a decoded one encodes to back, prints,
  // and what the encoder wrote decodes and encodes the same again.
  void run(const ValueCase &c) {
    SCOPED_TRACE(std::to_string(c.pdu) + ": " + c.text);
    Boolean ok = dec(c.text, c.pdu);
    ASSERT_EQ(ok, c.ok ? uTrue : uFalse);
    EXPECT_EQ(g->mErrNo, c.err);
    if (!c.ok) return;
    EXPECT_EQ(g->mInStrUsedLen, c.text.size());
    Boolean eok;
    std::string back = enc(65535, &eok, c.pdu);
    ASSERT_EQ(eok, uTrue) << g->mErrMsg;
    if (!c.back.empty()) {
      EXPECT_EQ(back, c.back);
    }
    std::string listing = trace(uTrue, 32768, &eok, c.pdu);
    EXPECT_EQ(eok, uTrue) << g->mErrMsg;
    ASSERT_EQ(dec(back, c.pdu), uTrue) << back;
    EXPECT_EQ(enc(65535, &eok, c.pdu), back);
  }

  // The value decoded, then written into every output size from one byte to the needed size
  // + 11 and printed into every size up to the needed + 1: each fails with 5 or writes the whole.
  void everyOutputSize(uint16_t pdu, const std::string &text) {
    SCOPED_TRACE(text);
    ASSERT_EQ(dec(text, pdu), uTrue);
    Boolean ok;
    const std::string full = enc(65535, &ok, pdu);
    ASSERT_EQ(ok, uTrue);
    const std::string listing = trace(uTrue, 32768, &ok, pdu);
    ASSERT_EQ(ok, uTrue);
    for (size_t size = 1; size <= full.size() + 11; ++size) {
      std::string out = enc(static_cast<uint16_t>(size), &ok, pdu);
      if (ok == uTrue) {
        EXPECT_EQ(out, full);
      } else {
        EXPECT_EQ(g->mErrNo, 5);
      }
      if (size > full.size() + 10) {
        EXPECT_EQ(ok, uTrue);
      }
    }
    for (size_t size = 1; size <= listing.size() + 1; ++size) {
      std::string out = trace(uTrue, static_cast<uint16_t>(size), &ok, pdu);
      EXPECT_EQ(ok, size > listing.size() ? uTrue : uFalse) << size;
      if (ok == uTrue) {
        EXPECT_EQ(out, listing);
      }
    }
  }

  // Smaller arenas and fewer places (even ones: the data area stays aligned): a refusal ends in
  // 20, 60 or a shorter list (36), never a crash.
  void shrinkingArenas(uint16_t pdu, const std::string &text) {
    for (uint32_t size = 4096; size >= 64; size /= 2)
      for (uint32_t places : {20u, 8u, 2u, 0u}) {
        mArena.assign(size, 0);
        if (genSlistInit(mArena.data(), size, places) != uTrue) continue;
        mText.assign(text.begin(), text.end());
        mRec = nullptr;
        if (apGlbDecode(g, pdu, mText.data(), static_cast<uint16_t>(mText.size()), mArena.data(),
                        &mRec) != uTrue) {
          EXPECT_TRUE(g->mErrNo == 20 || g->mErrNo == 36 || g->mErrNo == 60)
              << text << ": " << g->mErrNo;
        }
      }
    newArena();
  }

  static std::string str(const FS_Payload &p) { return std::string(p.value, p.length); }
  static std::string str(const FS_Payload2 &p) { return std::string(p.value, p.length); }
  template <class Node>
  static std::vector<std::string> values(const Node *n) {
    std::vector<std::string> v;
    for (; n != nullptr; n = n->next) v.push_back(str(n->value));
    return v;
  }
  // Names and values of the extension headers, "name=value" or "name" without a value.
  std::vector<std::string> exts() const {
    std::vector<std::string> v;
    if (!(hdrs()->bit_mask & FS_MsgHdrList_mExtHdrList_present)) return v;
    for (const FS_ExtHdrList_ *n = hdrs()->mExtHdrList; n != nullptr; n = n->next) {
      std::string s = n->value.mHdrName;
      if (n->value.bit_mask & FS_ExtHdr_mHdrValue_present) s += "=" + str(n->value.mHdrValue);
      v.push_back(s);
    }
    return v;
  }

  ApGlb *g = nullptr;
  std::vector<char> mArena;
  uint32_t mArenaSize = 0;
  uint32_t mArenaPlaces = 0;
  std::vector<char> mText;
  void *mRec = nullptr;
};

// The four mandatory headers, each line ended by CR LF.
inline std::string mandatory() {
  return "Call-ID: c1\r\nCSeq: 1 INVITE\r\nFrom: <sip:a@x>;tag=1\r\nTo: <sip:b@y>\r\n";
}

}  // namespace sipcomtest

// A message as flat records and back: the shared RFC messages rebuild to the same text, the
// records of a hand-made buffer land as header values or extension headers, the copy's room
// is exact, and bad buffers leave no message behind.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "sip/SipCom/SipMsg.h"
#include "sip/SipCom/SipMsgApi.h"
#include "sip/SipCom/SipMsgParser.h"
#include "support/TestData.h"

namespace {

// Asks the message layer how many messages are currently held. The tests take this count before
// and after their work, and equal counts show that each message created on the way was released,
// on refusals too. The check inside is EXPECT rather than ASSERT because gtest's fatal assertions
// only compile in functions returning void.
unsigned held() {
  unsigned hold = 0;
  EXPECT_EQ(sipMsgGetHoldNum(&hold, nullptr), sipRtn_OK);
  return hold;
}

std::string encode(SipMsgId id) {
  std::vector<char> out(65535);
  unsigned len = 0;
  // A failure yields a marker text, so a comparison with real message text fails visibly instead
  // of showing an empty string. On success the result is cut by the returned length, not by a NUL.
  if (sipMsgEncode(id, out.data(), static_cast<unsigned>(out.size()), &len) != sipRtn_OK)
    return "<encode failed>";
  return std::string(out.data(), len);
}

// Records in the buffer format, written independently of the code under test.
struct Buff {
  std::string mBytes;
  // The two lengths are taken as given and never compared with the strings, which lets the
  // bad-buffer cases claim sizes that the bytes do not back up. Both go out as four bytes in the
  // machine's own byte order, and returning the object lets records be chained.
  Buff &raw(uint32_t hdrLen, uint32_t valLen, const std::string &name, const std::string &value) {
    mBytes.append(reinterpret_cast<const char *>(&hdrLen), 4);
    mBytes.append(reinterpret_cast<const char *>(&valLen), 4);
    mBytes += name;
    mBytes += value;
    return *this;
  }
  Buff &rec(const std::string &name, const std::string &value) {
    // The name length counts the terminating NUL, the value length counts value bytes only. For
    // "To" and "ab" that is 3 and 2, so the record takes 4 + 4 + 3 + 2 = 13 bytes.
    return raw(static_cast<uint32_t>(name.size() + 1), static_cast<uint32_t>(value.size()),
               name + std::string(1, '\0'), value);
  }
};

TEST(SipMsgBuffCopyTest, TheSharedMessagesRebuildToTheSameText) {
  unsigned before = held();
  int rebuilt = 0;
  const std::pair<const char *, const char *> sets[] = {{"sip/flows", ".sip"},
                                                        {"sip/rfc4475", ".dat"}};
  for (const auto &[dir, suffix] : sets) {
    for (const std::string &name : qtest::testDataFiles(dir, suffix)) {
      SCOPED_TRACE(name);
      std::string text = qtest::readTestData(std::string(dir) + "/" + name);
      SipMsgId src = 0;
      // The size is tested first, so a text beyond 65,535 bytes never reaches the decoder. Files
      // skipped here are not counted in rebuilt.
      if (text.size() > 65535 ||
          sipMsgDecode(&src, &text[0], static_cast<unsigned>(text.size())) != sipRtn_OK)
        continue;  // torture messages the decoder refuses
      std::string original = encode(src);
      // The flat form can be longer than the text, since a record spends eight length bytes and a
      // NUL on top of its name and value. Doubling the text and adding 1024 leaves room for that.
      std::vector<char> buff(text.size() * 2 + 1024);
      unsigned used = 0;
      ASSERT_EQ(sipMsgCopy2Buff(src, buff.data(), static_cast<unsigned>(buff.size()), &used),
                sipRtn_OK);
      // The source goes before the rebuild, so a record that still pointed into the old message
      // could not pass unnoticed. The buffer itself has to stay until the copy is deleted, because
      // the rebuilt body refers to it.
      sipMsgDelete(src);
      SipMsgId copy = 0;
      ASSERT_EQ(sipMsgRecover2Msg(&copy, buff.data(), used), sipRtn_OK);
      EXPECT_EQ(encode(copy), original);
      // A second copy of the rebuilt message is the same bytes.
      std::vector<char> again(buff.size());
      unsigned usedAgain = 0;
      ASSERT_EQ(
          sipMsgCopy2Buff(copy, again.data(), static_cast<unsigned>(again.size()), &usedAgain),
          sipRtn_OK);
      EXPECT_EQ(std::string(again.data(), usedAgain), std::string(buff.data(), used));
      sipMsgDelete(copy);
      rebuilt++;
    }
  }
  // Guards against an empty pass: with no data files found, or nearly all of them refused, the
  // loop would otherwise check next to nothing and still succeed.
  EXPECT_GT(rebuilt, 30);
  EXPECT_EQ(held(), before);
}

TEST(SipMsgBuffCopyTest, RecordsBecomeValuesAndExtensionHeadersInOrder) {
  Buff b;
  // The record with the empty name carries the body and stands first. X-Flag is placed between the
  // two Via records on purpose, to show that values of one header are collected even when other
  // records separate them.
  b.rec("", "v=0\r\n")
      .rec("Via", "SIP/2.0/UDP a.example.com;branch=z9hG4bK1")
      .rec("X-Flag", "")
      .rec("Via", "SIP/2.0/UDP b.example.com;branch=z9hG4bK2")
      .rec("X-Info", "some text")
      .rec("Content-Length", "5");
  std::vector<char> buff(b.mBytes.begin(), b.mBytes.end());
  SipMsgId id = 0;
  ASSERT_EQ(sipMsgRecover2Msg(&id, buff.data(), static_cast<unsigned>(buff.size())), sipRtn_OK);
  unsigned count = 0;
  ASSERT_EQ(sipMsgGetHdrValueCount(id, "Via", &count), sipRtn_OK);
  EXPECT_EQ(count, 2u);
  SipMsgHdrValue v = {};
  // Indexes count from 0, so 1 asks for the second Via, the one that followed X-Flag in the
  // buffer.
  ASSERT_EQ(sipMsgGetHdrValue(id, "Via", &v, 1), sipRtn_OK);
  EXPECT_EQ(std::string(v.mValue, v.mLength), "SIP/2.0/UDP b.example.com;branch=z9hG4bK2");
  SipMsg *msg = nullptr;
  ASSERT_EQ(SipMsgFactory::sGetInstance()->mFindMsg(id, &msg), sipRtn_OK);
  auto *ext = static_cast<FS_ExtHdrList_ *>(msg->mExtHdrList);
  ASSERT_NE(ext, nullptr);
  EXPECT_STREQ(ext->value.mHdrName, "X-Flag");
  // An empty value is recorded by leaving the present bit clear, so readers must test the bit
  // before using mHdrValue.
  EXPECT_EQ(ext->value.bit_mask & FS_ExtHdr_mHdrValue_present, 0) << "no value";
  ASSERT_NE(ext->next, nullptr);
  EXPECT_STREQ(ext->next->value.mHdrName, "X-Info");
  EXPECT_EQ(std::string(ext->next->value.mHdrValue.value, ext->next->value.mHdrValue.length),
            "some text");
  EXPECT_EQ(ext->next->next, nullptr);
  // The body is handed through: it is the caller's buffer.
  SipMsgHdrValue body = {};
  ASSERT_EQ(sipMsgGetBody(id, &body), sipRtn_OK);
  EXPECT_EQ(std::string(body.mValue, body.mLength), "v=0\r\n");
  // The first body byte sits at offset 9: eight length bytes, then the NUL of the empty name.
  // Changing it in the buffer shows through the body already fetched, so the buffer must outlive
  // the message.
  buff[8 + 1] = 'V';
  EXPECT_EQ(std::string(body.mValue, body.mLength), "V=0\r\n");
  // Copied back out: registered headers in their order, then the extension headers.
  std::vector<char> out(1024);
  unsigned used = 0;
  ASSERT_EQ(sipMsgCopy2Buff(id, out.data(), static_cast<unsigned>(out.size()), &used), sipRtn_OK);
  Buff want;
  // Content-Length arrived last but moves ahead of X-Flag and X-Info, which keep their order of
  // arrival. The body shows the capital V because the copy reads the changed buffer.
  want.rec("", "V=0\r\n")
      .rec("Via", "SIP/2.0/UDP a.example.com;branch=z9hG4bK1")
      .rec("Via", "SIP/2.0/UDP b.example.com;branch=z9hG4bK2")
      .rec("Content-Length", "5")
      .rec("X-Flag", "")
      .rec("X-Info", "some text");
  EXPECT_EQ(std::string(out.data(), used), want.mBytes);
  sipMsgDelete(id);
}

TEST(SipMsgBuffCopyTest, TheCopyNeedsExactlyItsRoom) {
  SipMsgId id = 0;
  ASSERT_EQ(sipMsgCreate(&id), sipRtn_OK);
  std::vector<char> buff(64, 'x');
  // The number 777 is a marker no successful call here would produce, so finding it again proves
  // that the output was left alone.
  unsigned used = 777;
  // An empty message: one body record with the empty name and no value.
  EXPECT_EQ(sipMsgCopy2Buff(id, buff.data(), 8, &used), sipRtn_ResourceLimit);
  EXPECT_EQ(used, 777u) << "not written on failure";
  // Nine bytes is the smallest copy: two four-byte lengths and the NUL of the empty name.
  ASSERT_EQ(sipMsgCopy2Buff(id, buff.data(), 9, &used), sipRtn_OK);
  EXPECT_EQ(used, 9u);
  EXPECT_EQ(std::string(buff.data(), 9), Buff().rec("", "").mBytes);

  SipMsgHdrValue from = {const_cast<char *>("<sip:a@example.com>;tag=1"), 25};
  ASSERT_EQ(sipMsgAddHdrValue(id, "From", from, uTrue), sipRtn_OK);
  // The body record takes 9 bytes, and the From record adds 8 for its lengths, 5 for "From" with
  // its NUL and 25 for the value, 47 in total. One byte less must be refused.
  size_t need = 9 + 8 + 5 + 25;
  used = 777;
  EXPECT_EQ(sipMsgCopy2Buff(id, buff.data(), static_cast<unsigned>(need - 1), &used),
            sipRtn_ResourceLimit);
  EXPECT_EQ(used, 777u);
  ASSERT_EQ(sipMsgCopy2Buff(id, buff.data(), static_cast<unsigned>(need), &used), sipRtn_OK);
  EXPECT_EQ(used, need);

  EXPECT_EQ(sipMsgCopy2Buff(0, buff.data(), 64, &used), sipRtn_InvalParam);
  EXPECT_EQ(sipMsgCopy2Buff(id, nullptr, 64, &used), sipRtn_InvalParam);
  EXPECT_EQ(sipMsgCopy2Buff(id, buff.data(), 64, nullptr), sipRtn_InvalParam);
  sipMsgDelete(id);
  // The id of a deleted message gives a different code from id 0, which is refused as an invalid
  // parameter.
  EXPECT_EQ(sipMsgCopy2Buff(id, buff.data(), 64, &used), sipRtn_BadArg);
}

TEST(SipMsgBuffCopyTest, BadBuffersLeaveNoMessage) {
  const Buff good = Buff().rec("", "body").rec("Via", "SIP/2.0/UDP h;branch=z9hG4bK1");
  std::string cut = good.mBytes.substr(0, good.mBytes.size() - 1);
  std::string noNul = good.mBytes;
  noNul[13 + 8 + 3] = 'x';  // the Via name's NUL, behind the 13 bytes of the body record
  std::string bigExt(70000, 'a');
  // The near-2^32 cases aim at sums done in 32 bits. With hdrLen 0xFFFFFFF8 and valLen 16, adding
  // the eight length bytes wraps to 16, which would seem to fit the 24 bytes given. In the case of
  // a later cut record, good records come first, so a message already begun has to be dropped
  // again.
  struct Case {
    const char *mName;
    std::string mBytes;
  } cases[] = {
      {"5 bytes", std::string(5, '\0')},
      {"nothing", ""},
      {"a cut record", cut},
      {"a name without its NUL", noNul},
      {"a body name without NUL", Buff().raw(3, 0, "abc", "").mBytes},
      {"hdrLen 0", Buff().raw(0, 0, "", "").mBytes},
      {"hdrLen near 2^32 wrapping to a fit",
       Buff().raw(0xFFFFFFF8u, 16, "", "").mBytes + std::string(16, '\0')},
      {"valLen near 2^32", Buff().raw(1, 0xFFFFFFFFu, std::string(1, '\0'), "").mBytes},
      {"both near 2^31", Buff().raw(0x80000000u, 0x80000000u, "", "").mBytes},
      {"a later record cut", good.mBytes + Buff().rec("To", "<sip:b@h>").mBytes.substr(0, 12)},
      {"an unregistered name with a value over 65,535 bytes",
       Buff().rec("", "").rec("X-Big", bigExt).mBytes},
  };
  unsigned before = held();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.mName);
    std::vector<char> buff(c.mBytes.begin(), c.mBytes.end());
    buff.push_back('\0');  // room for a stray read to land in, not past the end
    SipMsgId id = 12345;
    // The length passed leaves out the byte added above. That byte also gives the "nothing" case a
    // real address, so its refusal comes from the length and not from a null pointer.
    EXPECT_EQ(sipMsgRecover2Msg(&id, buff.data(), static_cast<unsigned>(c.mBytes.size())),
              sipRtn_InvalParam);
    EXPECT_EQ(id, 12345u);
    EXPECT_EQ(held(), before);
  }
  std::vector<char> buff(good.mBytes.begin(), good.mBytes.end());
  EXPECT_EQ(sipMsgRecover2Msg(nullptr, buff.data(), 10), sipRtn_InvalParam);
  SipMsgId id = 0;
  EXPECT_EQ(sipMsgRecover2Msg(&id, nullptr, 10), sipRtn_InvalParam);
  EXPECT_EQ(held(), before);
}

TEST(SipMsgBuffCopyTest, OneRecordByItself) {
  char buff[32];
  unsigned used = 0;
  EXPECT_EQ(sipMsgUtilPackData(buff, 12, &used, "To", "ab", 2), sipRtn_ResourceLimit);
  ASSERT_EQ(sipMsgUtilPackData(buff, 13, &used, "To", "ab", 2), sipRtn_OK);
  EXPECT_EQ(used, 13u);
  EXPECT_EQ(std::string(buff, 13), Buff().rec("To", "ab").mBytes);
  ASSERT_EQ(sipMsgUtilPackData(buff, 9, &used, nullptr, nullptr, 0), sipRtn_OK);
  EXPECT_EQ(std::string(buff, 9), Buff().rec("", "").mBytes) << "a null name is the empty name";

  // Packs the record again because the nine-byte one above overwrote the start of buff. Capacity
  // is now 32, yet the record still ends at 13, the length handed to the unpack call.
  ASSERT_EQ(sipMsgUtilPackData(buff, 32, &used, "To", "ab", 2), sipRtn_OK);
  char *name = nullptr;
  char *value = nullptr;
  unsigned len = 0;
  unsigned recLen = 0;
  ASSERT_EQ(sipMsgUtilUnpackData(buff, 13, &recLen, &name, &value, &len), sipRtn_OK);
  EXPECT_EQ(recLen, 13u);
  EXPECT_STREQ(name, "To");
  EXPECT_EQ(std::string(value, len), "ab");
  // Three ways to be short: 12 cuts the value's last byte, 7 cannot hold the two length fields,
  // and 0 holds nothing.
  EXPECT_EQ(sipMsgUtilUnpackData(buff, 12, &recLen, &name, &value, &len), sipRtn_InvalParam);
  EXPECT_EQ(sipMsgUtilUnpackData(buff, 7, &recLen, &name, &value, &len), sipRtn_InvalParam);
  EXPECT_EQ(sipMsgUtilUnpackData(buff, 0, &recLen, &name, &value, &len), sipRtn_InvalParam);
  // Outputs are optional.
  EXPECT_EQ(sipMsgUtilUnpackData(buff, 13, nullptr, nullptr, nullptr, nullptr), sipRtn_OK);
}

}  // namespace

// The sync-service message format: packing limits, record sizes in the message, the reader on
// built and on damaged messages, and the texts.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "platform/Gss/GssMsg.h"
#include "support/LogCapture.h"
#include "support/LogFixture.h"

namespace {

// Builds messages in one heap buffer and checks the sizes, counts, sequence numbers and texts that
// come out. A test starts a message with mSetHead, which fixes the kind of record it takes,
// appends records with mAddInfo, then reads the head or walks the records with mGetNextInfo. The
// expected sizes rest on a 24-byte head, records padded to eight bytes and a limit of 64512 bytes
// for the whole message. Sequence numbers come from the global g_GssMsgSeq, so a test that checks
// them sets it first.
class GssMsgTest : public qtest::LogFixture {
 protected:
  void SetUp() override {
    qtest::LogFixture::SetUp();
    m.reset(new GssMsg);
    memset(m.get(), 0, sizeof(GssMsg));
  }
  // Fills as the senders do: a record that does not fit starts a new message. The count of
  // records in the first message.
  template <typename R>
  uint32_t fill(uint32_t id, const R &rec, uint32_t n, uint32_t *firstSize) {
    m->mSetHead(id);
    uint32_t first = 0;
    for (uint32_t i = 0; i < n; i++) {
      // Asked before the add, because the head of a full message must be read before mSetHead
      // restarts the same buffer.
      if (m->mCanAddInfo(0) != uTrue) {
        // Zero means no message has filled up yet; later restarts then leave the first result
        // alone.
        if (first == 0) {
          first = m->u.mHead.mInfoCnt;
          *firstSize = m->u.mHead.mSize;
        }
        m->mSetHead(id);
      }
      EXPECT_EQ(m->mAddInfo(&rec), uTrue);
    }
    // Still zero when the records all fitted into one message, whose count and size are then the
    // result.
    if (first == 0) {
      first = m->u.mHead.mInfoCnt;
      *firstSize = m->u.mHead.mSize;
    }
    return first;
  }
  std::unique_ptr<GssMsg> m;
};

TEST_F(GssMsgTest, MessagesFillToTheirLimitAndTheNextRecordStartsANewOne) {
  GenShmChgInfo c{5, 1, genShmOp_Set, 7};
  uint32_t size = 0;
  // Records of 16 bytes: (64512 - 24) / 16 gives 4030 whole ones, and 24 + 4030 * 16 = 64504. The
  // 8 bytes left over hold no further record.
  EXPECT_EQ(fill(GSS_MSG_ID_CHG_INFO, c, 4031, &size), 4030u);
  EXPECT_EQ(size, 64504u);
  EXPECT_EQ(m->u.mHead.mInfoCnt, 1u);  // the 4,031st went into the next message

  GssMsgTblInfo t{0x7001, 0, 4096, 64};
  // Records of 24 bytes fill the message to its last byte: 24 + 2687 * 24 = 64512.
  EXPECT_EQ(fill(GSS_MSG_ID_TBL_INFO, t, 2688, &size), 2687u);
  EXPECT_EQ(size, 64512u);
  EXPECT_EQ(m->u.mHead.mInfoCnt, 1u);
}

TEST_F(GssMsgTest, RecordsTakeTheirSizeRoundedToEight) {
  m->mSetHead(GSS_MSG_ID_HEARTBEAT);
  GssMsgHeartbeat hb{3};
  ASSERT_EQ(m->mAddInfo(&hb), uTrue);
  // The one-byte record takes 8 bytes after the 24-byte head.
  EXPECT_EQ(m->u.mHead.mSize, 32u);

  m->mSetHead(GSS_MSG_ID_COPY);
  GssMsgPieceInfo p{};
  p.mSize = 5;
  const char data[5] = {1, 2, 3, 4, 5};
  ASSERT_EQ(m->mAddInfo(&p, data), uTrue);
  // The 32-byte record is followed by 5 data bytes padded to 8, so the piece takes 40.
  EXPECT_EQ(m->u.mHead.mSize, 24u + 40u);
  EXPECT_EQ(memcmp(m->u.value + 24 + 32, data, 5), 0);
  ASSERT_EQ(m->mAddInfo(&p, nullptr), uTrue);  // no data pointer: the record alone
  EXPECT_EQ(m->u.mHead.mSize, 24u + 40u + 32u);
  p.mSize = 0;
  ASSERT_EQ(m->mAddInfo(&p, data), uTrue);
  EXPECT_EQ(m->u.mHead.mSize, 24u + 40u + 32u + 32u);

  m->mSetHead(GSS_MSG_ID_REQ_COPY);
  GssMsgReqCopy rq{1, 2};
  ASSERT_EQ(m->mAddInfo(&rq), uTrue);
  EXPECT_EQ(m->u.mHead.mSize, 32u);
}

TEST_F(GssMsgTest, ARecordOfAnotherKindIsRefusedAndLeavesTheBuffer) {
  m->mSetHead(GSS_MSG_ID_CHG_INFO);
  GssMsgTblInfo t{1, 0, 2, 3};
  qtest::LogCapture cap;
  EXPECT_EQ(m->mAddInfo(&t), uFalse);
  // The head is as mSetHead left it: 24 bytes, no records.
  EXPECT_EQ(m->u.mHead.mSize, 24u);
  EXPECT_EQ(m->u.mHead.mInfoCnt, 0u);
  EXPECT_TRUE(cap.has("<mAddInfo> : First Set Head Information. msgID(0x01000002:CHG_INFO)"));
}

TEST_F(GssMsgTest, ARecordPastTheBufferIsRefusedEvenWithoutAsking) {
  m->mSetHead(GSS_MSG_ID_TBL_INFO);
  GssMsgTblInfo t{1, 0, 2, 3};
  for (int i = 0; i < 2687; i++) ASSERT_EQ(m->mAddInfo(&t), uTrue);
  // The message is exactly full here and one more record would end at 64536, so mAddInfo must
  // check the limit itself and not rely on a call to mCanAddInfo.
  EXPECT_EQ(m->mAddInfo(&t), uFalse);
  EXPECT_EQ(m->u.mHead.mSize, 64512u);
  EXPECT_EQ(m->u.mHead.mInfoCnt, 2687u);
}

TEST_F(GssMsgTest, SequenceNumbersFollowHeadsAndSurviveClean) {
  g_GssMsgSeq = 41;
  m->mSetHead(GSS_MSG_ID_CHG_INFO);
  EXPECT_EQ(m->u.mHead.mSeq, 41u);
  m->mClean();
  EXPECT_EQ(m->u.mHead.mSeq, 41u);
  EXPECT_EQ(m->u.mHead.mSize, 0u);
  EXPECT_EQ(m->mIsHaveInfo(), uFalse);
  m->mSetHead(GSS_MSG_ID_TBL_INFO);
  // Cleaning used up no number: the earlier head took 41 and this one takes the next.
  EXPECT_EQ(m->u.mHead.mSeq, 42u);
  g_GssMsgSeq = 0xFFFFFFFFu;
  m->mSetHead(GSS_MSG_ID_TBL_INFO);
  m->mSetHead(GSS_MSG_ID_TBL_INFO);
  EXPECT_EQ(m->u.mHead.mSeq, 0u);  // wraps
}

TEST_F(GssMsgTest, TheReaderWalksRecordsAndPieceData) {
  m->mSetHead(GSS_MSG_ID_CHG_INFO);
  void *p = nullptr;
  EXPECT_EQ(m->mGetNextInfo(&p), uFalse);  // empty message
  for (uint32_t i = 0; i < 3; i++) {
    GenShmChgInfo c{i, 1, genShmOp_Update, 10 + i};
    m->mAddInfo(&c);
  }
  uint32_t n = 0;
  p = nullptr;
  while (m->mGetNextInfo(&p) == uTrue) {
    GenShmChgInfo c;
    memcpy(&c, p, sizeof(c));
    EXPECT_EQ(c.mIndex, 10 + n);
    n++;
  }
  EXPECT_EQ(n, 3u);

  m->mSetHead(GSS_MSG_ID_SYNC);
  const char data[13] = "abcdefghijkl";
  GssMsgPieceInfo pi{};
  // The pieces start at 24, 72 and 104: 32 + 16 for 13 data bytes, 32 alone for none, then 32 + 8.
  // A reader that stepped by the unpadded 13 would land at 69 and read a wrong mEleId.
  for (uint32_t s : {13u, 0u, 8u}) {
    pi.mSize = s;
    pi.mEleId = s;
    m->mAddInfo(&pi, data);
  }
  std::vector<uint32_t> seen;
  p = nullptr;
  while (m->mGetNextInfo(&p) == uTrue) {
    GssMsgPieceInfo r;
    memcpy(&r, p, sizeof(r));
    seen.push_back(r.mEleId);
  }
  EXPECT_EQ(seen, (std::vector<uint32_t>{13, 0, 8}));
}

TEST_F(GssMsgTest, TheReaderStaysInsideDamagedMessages) {
  m->mSetHead(GSS_MSG_ID_COPY);
  GssMsgPieceInfo pi{};
  pi.mSize = 8;
  const char data[8] = {};
  m->mAddInfo(&pi, data);
  m->mAddInfo(&pi, data);
  // The second piece claims more data than the message holds.
  GssMsgPieceInfo bad = pi;
  bad.mSize = 4000;
  // The second piece starts at 64. Its claimed end, 64 + 32 + 4000 = 4096, lies past the message
  // size of 104.
  memcpy(m->u.value + 24 + 40, &bad, sizeof(bad));
  void *p = nullptr;
  EXPECT_EQ(m->mGetNextInfo(&p), uTrue);
  EXPECT_EQ(m->mGetNextInfo(&p), uFalse);

  // A head whose size passes the buffer reads as empty; a pointer outside is refused.
  m->u.mHead.mSize = GSS_MSG_MAX_LEN + 8;
  p = nullptr;
  EXPECT_EQ(m->mGetNextInfo(&p), uFalse);
  // A valid size again, 24 + 2 * 40, so the pointer is the only reason left for the refusal.
  m->u.mHead.mSize = 104;
  char outside = 0;
  p = &outside;
  qtest::LogCapture cap;
  EXPECT_EQ(m->mGetNextInfo(&p), uFalse);
  EXPECT_TRUE(cap.has("invalid prevInfo"));

  // Size and pointer are both acceptable now, so the refusal can only come from the message ID.
  m->u.mHead.mMsgId = 0x2000009;
  p = nullptr;
  EXPECT_EQ(m->mGetNextInfo(&p), uFalse);
}

TEST_F(GssMsgTest, TheFramingRefusesSizesOutsideAMessage) {
  GssMsgHead h{};
  struct Case {
    uint32_t size;
    unsigned int body;
  };
  // The result is the body still to be read, size minus the 24-byte head: 64512 gives 64488. All
  // ones marks a refusal, since 0 is the valid answer for a head with no body.
  for (Case c : {Case{24, 0}, Case{64512, 64488}, Case{40, 16}, Case{23, 0xFFFFFFFFu},
                 Case{0, 0xFFFFFFFFu}, Case{64513, 0xFFFFFFFFu}}) {
    h.mSize = c.size;
    EXPECT_EQ(gssMsgHeadHandle(reinterpret_cast<char *>(&h)), c.body) << c.size;
  }
}

TEST_F(GssMsgTest, Texts) {
  EXPECT_STREQ(gssMsgID2Str(GSS_MSG_ID_TBL_INFO), "TBL_INFO");
  EXPECT_STREQ(gssMsgID2Str(GSS_MSG_ID_HEARTBEAT), "HEARTBEAT");
  EXPECT_STREQ(gssMsgID2Str(7), "uknown(7)");
  uint32_t size = 0;
  Boolean opt = uFalse;
  EXPECT_EQ(gssMsgGetSize(GSS_MSG_ID_SYNC, &size, &opt), uTrue);
  EXPECT_EQ(size, 32u);
  EXPECT_EQ(opt, uTrue);
  EXPECT_EQ(gssMsgGetSize(GSS_MSG_ID_HEARTBEAT, &size, &opt), uTrue);
  // The bare record size, before the padding that makes it 8 in a message.
  EXPECT_EQ(size, 1u);
  EXPECT_EQ(opt, uFalse);
  EXPECT_EQ(gssMsgGetSize(7, &size, &opt), uFalse);

  GssMsgTblInfo t{0x7001, 0, 4096, 64};
  EXPECT_STREQ(gssMsgInfo2Str(GSS_MSG_ID_TBL_INFO, &t),
               "shmKey(0x00007001) size(4096) tblOffset(64)");
  GenShmChgInfo c{5, 1, genShmOp_Clean, 7};
  EXPECT_STREQ(gssMsgInfo2Str(GSS_MSG_ID_CHG_INFO, &c),
               "tblId(5) clustId(1) genShmOp_Clean index(7)");
  GssMsgPieceInfo pi{2, 3, genShmOp_Set, 4, 16, 5, 0};
  EXPECT_STREQ(gssMsgInfo2Str(GSS_MSG_ID_COPY, &pi),
               "tlbId(2) clustId(3) genShmOp_Set eleId(4) offset(16) size(5)");
  GssMsgHeartbeat hb{9};
  EXPECT_STREQ(gssMsgInfo2Str(GSS_MSG_ID_HEARTBEAT, &hb), "hostID(9)");

  g_GssMsgSeq = 3;
  m->mSetHead(GSS_MSG_ID_CHG_INFO);
  m->mAddInfo(&c);
  m->mAddInfo(&c);
  // Size is 24 + 2 * 16 = 56, and the number after each Info is the record's offset in the
  // message, 24 and 40.
  EXPECT_EQ(std::string(m->mPrintInfo(uFalse, nullptr, 0)),
            "Head : MsgId(0x01000002:CHG_INFO) Size(56) InfoCnt(2) Seq(3)\n"
            "0th-Info(24) : tblId(5) clustId(1) genShmOp_Clean index(7)\n"
            "1th-Info(40) : tblId(5) clustId(1) genShmOp_Clean index(7)\n");
  EXPECT_EQ(std::string(m->mPrintInfo(uTrue, nullptr, 0)),
            "Head : MsgId(0x01000002:CHG_INFO) Size(56) InfoCnt(2) Seq(3)\n");
  // The head line alone is longer than 40 characters, so the text must stop at 39 plus the
  // terminator.
  char small[40];
  m->mPrintInfo(uFalse, small, sizeof(small));
  EXPECT_EQ(strlen(small), sizeof(small) - 1);  // cut, never past the buffer
}

}  // namespace

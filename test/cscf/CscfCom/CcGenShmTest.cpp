// The segment holder on test keys: table slots and offsets, the creator's and the attacher's
// open, the wait on the initialisation mark, and the table look-up.
#include <gtest/gtest.h>

#include <string>

#include "cscf/CscfCom/CcGenShm.h"
#include "support/LogCapture.h"
#include "support/LogFixture.h"
#include "support/SysvIpc.h"

namespace {

// Drives T_GenShm against System V segments on a test key, with holders in the creating role
// (uTrue to InitEnv) or the attaching one. A holder is given its role, key and tables before
// AttachShm, because the tables fix the offsets and the size of the segment. The wait hooks stand
// in for real delays: markWait counts the waits and, at a chosen count, has the creator clear the
// mark, so a single thread can play both sides.
int gWaits = 0;
T_GenShm *gCreator = nullptr;
int gCompleteAt = 0;
void markWait(uint32_t) {
  if (++gWaits == gCompleteAt && gCreator != nullptr) gCreator->mSetInitComplete();
}
void noWait(unsigned) {}

class CcGenShmTest : public qtest::LogFixture {
 protected:
  void SetUp() override {
    qtest::LogFixture::SetUp();
    gWaits = 0;
    // With null here markWait only counts. A pointer kept from an earlier test would refer to a
    // local holder that is gone.
    gCreator = nullptr;
    T_GenShm::sSetWaitFn(markWait);
    UShmHandler::sSetWaitFn(noWait);
  }
  void TearDown() override {
    // The hooks are static, so without this they would stay in force for the tests that follow.
    T_GenShm::sSetWaitFn(nullptr);
    UShmHandler::sSetWaitFn(nullptr);
    qtest::LogFixture::TearDown();
  }
  // Sizes of 48, 16 and 8 bytes put the tables at offsets 0, 48 and 64 and make the segment 72
  // bytes long.
  static void tables(T_GenShm &h) {
    h.AddTable(1, uTrue, 6, 48);
    h.AddTable(2, uFalse, 2, 16);
    h.AddTable(3, uTrue, 1, 8);
  }
};

TEST_F(CcGenShmTest, SlotsTakeTheirPlacesInOrderAndAFiftyFirstIsIgnored) {
  key_t key = qtest::sysvTestKey();
  qtest::ShmGuard guard(key);
  T_GenShm h;
  h.InitEnv(nullptr, nullptr, uTrue);
  h.SetKey(key);
  tables(h);
  h.AddTable(9, uTrue, 4096, 66, genKeyMethodChoiceUnDetermined, 10, 5);
  // 50 is 10 * 5, the last two arguments; the 4096 passed third does not end up here.
  EXPECT_EQ(h.tblShm[3].TuMax, 50u);
  EXPECT_EQ(h.tblShm[3].hashKeyLen, 66u);
  for (int i = h.countall; i < CC_GEN_SHM_MAX_TBL; i++) h.AddTable(100 + i, uTrue, 1, 0);
  EXPECT_EQ(h.countall, 50);
  {
    qtest::LogCapture cap;
    h.AddTable(999, uTrue, 1, 8);
    EXPECT_EQ(cap.text(), "");
  }
  EXPECT_EQ(h.countall, 50);
  EXPECT_EQ(h.mFindSlot(999), nullptr);

  T_GenShm small;
  small.InitEnv(nullptr, nullptr, uTrue);
  small.SetKey(key);
  tables(small);
  ASSERT_EQ(small.AttachShm(), uTrue);
  EXPECT_EQ(small.tblShm[0].OffSet, 0u);
  EXPECT_EQ(small.tblShm[1].OffSet, 48u);
  EXPECT_EQ(small.tblShm[2].OffSet, 64u);
  EXPECT_EQ(small.sizeall, 72u);
  void *p = reinterpret_cast<void *>(0x1);
  EXPECT_EQ(small.mAppInitShm(2, &p), uTrue);
  EXPECT_EQ(p, small.shmPtr + 48);
  // 0x1 differs from both null and a real table address, so a failed look-up that wrote anything
  // would show.
  void *q = reinterpret_cast<void *>(0x1);
  EXPECT_EQ(small.mAppInitShm(77, &q), uFalse);
  EXPECT_EQ(q, reinterpret_cast<void *>(0x1));
}

TEST_F(CcGenShmTest, AnAttacherWaitsASecondAtATimeUntilTheMarkIsCleared) {
  key_t key = qtest::sysvTestKey();
  qtest::ShmGuard guard(key);
  T_GenShm creator;
  creator.InitEnv(nullptr, nullptr, uTrue);
  creator.SetKey(key);
  tables(creator);
  ASSERT_EQ(creator.AttachShm(), uTrue);
  EXPECT_EQ(creator.mIsInitComplete(), uTrue);  // a new segment reads as initialised
  creator.mSetInitSts();
  EXPECT_EQ(creator.mIsInitComplete(), uFalse);

  T_GenShm reader;
  EXPECT_EQ(reader.mHandler.mGetMaxRetryCnt(), 3600u);
  reader.InitEnv(nullptr, nullptr, uFalse);
  reader.SetKey(key);
  tables(reader);
  gCreator = &creator;
  // The messages count from 0 and the mark is cleared inside the third wait, so the next look ends
  // the loop before a message with (3).
  gCompleteAt = 3;
  {
    qtest::LogCapture cap;
    ASSERT_EQ(reader.AttachShm(), uTrue);
    EXPECT_TRUE(cap.has("wait init Complete(0)"));
    EXPECT_TRUE(cap.has("wait init Complete(2)"));
    EXPECT_FALSE(cap.has("wait init Complete(3)"));
  }
  EXPECT_EQ(gWaits, 3);
  EXPECT_EQ(reader.shmPtr, reader.mHandler.mGetShmPtr());

  // Mark 0 at the first look: no wait. The creator never waits, whatever the mark.
  T_GenShm again;
  again.InitEnv(nullptr, nullptr, uFalse);
  again.SetKey(key);
  tables(again);
  gWaits = 0;
  ASSERT_EQ(again.AttachShm(), uTrue);
  EXPECT_EQ(gWaits, 0);
  // The mark is pending again, so the absence of a wait below comes from the creating role alone.
  creator.mSetInitSts();
  T_GenShm second;
  second.InitEnv(nullptr, nullptr, uTrue);
  second.SetKey(key);
  tables(second);
  ASSERT_EQ(second.AttachShm(), uTrue);
  EXPECT_EQ(gWaits, 0);
  second.mHandler.mKeepSegment();  // the first creator removes it
}

TEST_F(CcGenShmTest, AnotherSizeOrNoSegmentFailsTheAttach) {
  key_t key = qtest::sysvTestKey();
  qtest::ShmGuard guard(key);
  T_GenShm reader;
  reader.InitEnv(nullptr, nullptr, uFalse);
  reader.SetKey(key);
  tables(reader);
  {
    qtest::LogCapture cap;
    EXPECT_EQ(reader.AttachShm(), uFalse);  // 3,600 polls, none finds it
    EXPECT_TRUE(cap.has("Shm.Open fail. key"));
  }
  EXPECT_EQ(reader.shmPtr, nullptr);
  T_GenShm creator;
  creator.InitEnv(nullptr, nullptr, uTrue);
  creator.SetKey(key);
  creator.AddTable(1, uTrue, 6, 48);
  ASSERT_EQ(creator.AttachShm(), uTrue);
  T_GenShm other;
  other.InitEnv(nullptr, nullptr, uFalse);
  other.SetKey(key);
  // These three tables need 72 bytes, while the segment was created with the 48 of table 1 alone.
  tables(other);
  EXPECT_EQ(other.AttachShm(), uFalse);
}

}  // namespace

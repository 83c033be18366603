// The measurement library's statistics segment on this host's two clusters of QALM (1 and 2):
// the golden layout, reuse and re-creation across starts, look-ups and dumps over kept
// segments that other processes may have broken, the semaphore, the start-up failures; and
// through the agent manager: start-up with the layout dump, a request and its answer.
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "OalLibEnv.h"
#include "platform/Oal/AlMsrMain.h"
#include "support/LogCapture.h"

namespace almgtest {
namespace {

// One row of this table takes 20 bytes: 4 for the number and 16 for the character array. The NOUSE
// entry ends the list and is not stored, so the segment counts two columns.
const StatField kCalls[] = {
    {SDT_XUI32, uFalse, 0}, {SDT_XC8, uTrue, 16}, {SDT_DATA_TYPE_NOUSE, uFalse, 0}};
const StatField kNoColumns[] = {{SDT_DATA_TYPE_NOUSE, uFalse, 0}};
// Type 13 has no size. It stops a start only where a row size has to be worked out, as for an
// SPT_SHM table; in an SPT_MSG table it is copied as it stands.
const StatField kBadType[] = {{SDT_XI8, uFalse, 0},
                              {static_cast<STAT_DATA_TYPE>(13), uFalse, 0},
                              {SDT_DATA_TYPE_NOUSE, uFalse, 0}};

// Reads a value at a byte offset of the segment: nothing in it is aligned.
template <class T>
T at(const char *shm, size_t off) {
  // memcpy allows the read at any offset, where a cast pointer would need an aligned address. No
  // bound is checked: off plus the size of T must stay within the segment.
  T v;
  memcpy(&v, shm + off, sizeof(v));
  return v;
}

size_t segmentBytes(int key) {
  // Size 0 without IPC_CREAT finds a segment but never makes one. A missing key gives 0, which the
  // failure tests take as proof that none was made. shm_segsz is the size asked for at creation,
  // not rounded up to pages, so it can be compared with 620 exactly.
  int id = shmget(static_cast<key_t>(key), 0, 0);
  if (id < 0) return 0;
  struct shmid_ds ds;
  return shmctl(id, IPC_STAT, &ds) == 0 ? ds.shm_segsz : 0;
}

// The library under test is held in mMsr, and its segment stays in the kernel when the library
// ends, so a second init() meets what the first one left. The members further down are public
// because the case lambdas reach them through a MsrTest pointer, which protected access would
// refuse inside a derived test class.
class MsrTest : public OalLibEnv {
 protected:
  void SetUp() override {
    OalLibEnv::SetUp();
    // A skip or fatal failure in the base SetUp returns from that function alone, so it has to be
    // asked for here.
    if (IsSkipped() || HasFatalFailure()) return;
    mMsg.reset(new OaMsgFmt);
    memset(mMsg.get(), 0, sizeof(OaMsgFmt));
    mTables = {{7, "CALLS", SPT_SHM, 10, uTrue, kCalls}, {0, nullptr, SPT_MSG, 0, uFalse, nullptr}};
    // mInfo points into the vector. A changed element is seen by the next init(), but after a new
    // list is assigned mTable must be set again, as the storage may have moved.
    mInfo = {"v1", mTables.data()};
  }
  void TearDown() override {
    // googletest runs TearDown even after a SetUp that failed or skipped, and some tests end
    // without a library, so mMsr may be null.
    if (mMsr != nullptr) alMsrTerm(mMsr);
    mMsr = nullptr;
    OalLibEnv::TearDown();
  }

 public:
  OaRtn init() {
    if (mMsr != nullptr) alMsrTerm(mMsr);  // a new start of the process
    // Cleared before the start, so that a failed one shows as a null mMsr and TearDown does not
    // end the old library twice.
    mMsr = nullptr;
    return alMsrInit(mWorld, AppSide::sCb, &mApp, mMsg.get(), kMsrShmKey, kMsrSemKey, &mInfo,
                     &mMsr);
  }
  // On success the pointer leads to a 4-byte word in front of the rows, so the first row begins at
  // index 4. Null stands for any failure; tests that index the result directly rely on a start
  // that has just succeeded.
  char *lookup(unsigned item, const char *name, unsigned char vc) {
    char *p = nullptr;
    return alMsrGetShmStatTable(mMsr, item, name, vc, &p) == oaRtnSuccess ? p : nullptr;
  }

  // The library gets the bare address, so the message has to outlive mMsr.
  std::unique_ptr<OaMsgFmt> mMsg;
  std::vector<StatTable> mTables;
  StatTableInfo mInfo;
  AlMsr *mMsr = nullptr;
};

// The offsets come from adding up the parts. The head is 32 + 4 = 36 bytes. A block has 64 fixed
// bytes, 2 columns of 12, a word of 4 and 10 rows of 20, together 292. So the blocks start at 36
// and 328, and the segment ends at 620.
TEST_F(MsrTest, GoldenLayoutOfOneTableOnTwoClusters) {
  ASSERT_EQ(init(), oaRtnSuccess);
  const char *shm = mMsr->mShmPtr;
  ASSERT_NE(shm, nullptr);
  EXPECT_EQ(segmentBytes(kMsrShmKey), 620u);
  int size = 0;
  ASSERT_EQ(mMsr->mGetStatTableSize(&mInfo, &size), oaRtnSuccess);
  EXPECT_EQ(size, 620);
  EXPECT_EQ(std::string(shm, 3), std::string("v1\0", 3));
  // Blocks are counted, not described tables: one table on two clusters.
  EXPECT_EQ(at<int32_t>(shm, 32), 2);
  const struct {
    size_t off;
    uint8_t vc;
    uint32_t next;
  } blocks[] = {{36, 1, 328}, {328, 2, 620}};
  for (const auto &b : blocks) {
    SCOPED_TRACE(b.off);
    EXPECT_EQ(at<int32_t>(shm, b.off), 7);
    EXPECT_EQ(std::string(shm + b.off + 4, 6), std::string("CALLS\0", 6));
    EXPECT_EQ(at<uint8_t>(shm, b.off + 36), b.vc);
    EXPECT_EQ(at<uint32_t>(shm, b.off + 40), 1u);  // SPT_SHM
    EXPECT_EQ(at<int32_t>(shm, b.off + 44), 10);   // rows
    EXPECT_EQ(at<int32_t>(shm, b.off + 48), 1);    // delete after response
    // The last block's next offset is the end of the segment, not 0.
    EXPECT_EQ(at<uint32_t>(shm, b.off + 52), b.next);
    EXPECT_EQ(at<uint32_t>(shm, b.off + 56), 20u);  // row
    EXPECT_EQ(at<uint32_t>(shm, b.off + 60), 2u);   // columns
    const uint32_t cols[] = {SDT_XUI32, 0, 0, SDT_XC8, 1, 16};
    for (int k = 0; k < 6; k++) EXPECT_EQ(at<uint32_t>(shm, b.off + 64 + 4 * k), cols[k]) << k;
    for (size_t k = b.off + 88; k < b.next; k++) ASSERT_EQ(shm[k], 0) << k;  // word and rows
  }
  // The pointer is the block's start plus 64 plus 24: 36 + 88 = 124, and 328 + 88 = 416.
  EXPECT_EQ(lookup(7, "CALLS", 1), shm + 124);
  EXPECT_EQ(lookup(7, "CALLS", 2), shm + 416);
  qtest::LogCapture log;
  // One part of the key is wrong at a time: the cluster, the item, then the name, where CALL shows
  // that the mere beginning of a stored name is no match.
  EXPECT_EQ(lookup(7, "CALLS", 3), nullptr);
  EXPECT_EQ(lookup(8, "CALLS", 1), nullptr);
  EXPECT_EQ(lookup(7, "CALL", 1), nullptr);
  EXPECT_EQ(log.count("not found shm ptr"), 3u);
  EXPECT_TRUE(log.has("mGetShmStatTable() is fail(oaRtnFail)"));
}

TEST_F(MsrTest, TheDumpShowsHeadBlocksAndColumns) {
  ASSERT_EQ(init(), oaRtnSuccess);
  qtest::LogCapture log;
  ASSERT_EQ(alMsrPrintShmTable(mMsr), oaRtnSuccess);
  for (const char *line :
       {"size AlMsrShmInfo(36)", "size AlMsrTalbeInfo(64)", "size StatField(12)", "- version(v1)",
        "- tableCnt(2)", "- tableName(CALLS)", "- vClusterId(2)", "- nextOffset(620)",
        "- rowSize(20)", "- fieldCount(2)", "- mType (1)", "- mIsArray(uTrue)",
        "- mArrayElementNum(16)"})
    EXPECT_TRUE(log.has(line)) << line;
  // Two blocks with two columns each give 2 and 4. The capture began after init(), so these are
  // the dump's lines alone.
  EXPECT_EQ(log.count("- print AlMsrTableInfo"), 2u);
  EXPECT_EQ(log.count("- printf StatField"), 4u);
  EXPECT_EQ(alMsrPrintShmTable(nullptr), oaRtnInvalidParm);
}

TEST_F(MsrTest, AKeptSegmentKeepsItsRowsAnotherIsMadeAnew) {
  ASSERT_EQ(init(), oaRtnSuccess);
  char *rows = lookup(7, "CALLS", 2);
  ASSERT_NE(rows, nullptr);
  memcpy(rows + 4, "\x2A", 1);  // the application's first row
  {
    qtest::LogCapture log;
    // Size and version are both unchanged, so this start attaches to the segment without clearing
    // it.
    ASSERT_EQ(init(), oaRtnSuccess);
    EXPECT_TRUE(log.has("already exist shm"));
  }
  // Looked up afresh, because rows belonged to the attachment of the library that init() has just
  // ended.
  ASSERT_EQ(lookup(7, "CALLS", 2)[4], 0x2A);

  // The same size with another version: removed and laid out anew, zeroed.
  mInfo.mVersion = "v2";
  ASSERT_EQ(init(), oaRtnSuccess);
  EXPECT_STREQ(mMsr->mShmPtr, "v2");
  EXPECT_EQ(lookup(7, "CALLS", 2)[4], 0);
  lookup(7, "CALLS", 2)[4] = 0x2B;

  // Another size (one row more): "different size", re-created.
  mTables[0].mMaxRowCount = 11;
  {
    qtest::LogCapture log;
    ASSERT_EQ(init(), oaRtnSuccess);
    // Eleven rows make a block of 64 + 24 + 4 + 220 = 312 bytes, and 36 + 2 * 312 = 660.
    EXPECT_TRUE(log.has("different size: shm(620),new(660)")) << log.text();
  }
  EXPECT_EQ(segmentBytes(kMsrShmKey), 660u);
  EXPECT_EQ(lookup(7, "CALLS", 2)[4], 0);

  // A version of 32 characters is kept as its first 31 and never matches: made anew each time.
  std::string longVersion(32, 'w');
  mInfo.mVersion = longVersion.c_str();
  ASSERT_EQ(init(), oaRtnSuccess);
  EXPECT_EQ(std::string(mMsr->mShmPtr), longVersion.substr(0, 31));
  lookup(7, "CALLS", 1)[4] = 0x2C;
  qtest::LogCapture log;
  ASSERT_EQ(init(), oaRtnSuccess);
  // The size has not changed here, so it is the version alone that causes the new layout.
  EXPECT_FALSE(log.has("already exist shm"));
  EXPECT_EQ(lookup(7, "CALLS", 1)[4], 0);
}

TEST_F(MsrTest, TablesOfOtherKindsAreDescribedWithoutRows) {
  const StatField msgCols[] = {{SDT_XUI64, uFalse, 0}, {SDT_DATA_TYPE_NOUSE, uFalse, 0}};
  std::string longName(32, 'N');
  mTables = {{9, "BYMSG", SPT_MSG, 100, uFalse, kBadType},  // a type without size: never asked
             {7, "CALLS", SPT_SHM, 10, uTrue, kCalls},
             {11, longName.c_str(), SPT_SHM, 1, uFalse, kNoColumns},
             {12, "DB", SPT_DB, 5, uFalse, msgCols},
             {0, nullptr, SPT_MSG, 0, uFalse, nullptr}};
  mInfo.mTable = mTables.data();
  ASSERT_EQ(init(), oaRtnSuccess);
  // Per cluster: 64 + 24; 292; 64 + 4 (a table without columns still has its word); 64 + 12.
  EXPECT_EQ(segmentBytes(kMsrShmKey), 36u + 2 * (88 + 292 + 68 + 76));
  const char *shm = mMsr->mShmPtr;
  // Four tables on two clusters: those without rows are counted too.
  EXPECT_EQ(at<int32_t>(shm, 32), 8);
  EXPECT_EQ(at<uint32_t>(shm, 36 + 52), 36u + 88);  // no row area
  EXPECT_EQ(at<uint32_t>(shm, 36 + 56), 0u);        // no row size
  EXPECT_EQ(at<uint32_t>(shm, 36 + 60), 2u);
  EXPECT_EQ(at<uint32_t>(shm, 36 + 64 + 12), 13u);  // the column copied as given

  qtest::LogCapture log;
  // Both tables have a block with this item, name and cluster, yet the look-up fails, since they
  // have no row area to point at.
  EXPECT_EQ(lookup(9, "BYMSG", 1), nullptr);
  EXPECT_EQ(lookup(12, "DB", 2), nullptr);
  EXPECT_EQ(log.count("not found shm ptr"), 2u);
  EXPECT_NE(lookup(7, "CALLS", 2), nullptr);
  // A name of 32 characters is kept as its first 31: found only by them.
  EXPECT_EQ(lookup(11, longName.c_str(), 1), nullptr);
  char *word = lookup(11, longName.substr(0, 31).c_str(), 1);
  ASSERT_NE(word, nullptr);
  // Without columns the word comes right behind the 64 fixed bytes, so word - 64 is the block's
  // start. With a row size of 0 the block ends 4 bytes on, just past the word.
  EXPECT_EQ(at<uint32_t>(word - 64, 52), static_cast<uint32_t>(word + 4 - shm));
}

TEST_F(MsrTest, NoTablesMakeAHeadOnlySegmentWhereNothingIsFound) {
  mTables = {{0, nullptr, SPT_MSG, 0, uFalse, nullptr}};
  mInfo.mTable = mTables.data();
  ASSERT_EQ(init(), oaRtnSuccess);
  EXPECT_EQ(segmentBytes(kMsrShmKey), 36u);
  EXPECT_EQ(at<int32_t>(mMsr->mShmPtr, 32), 0);
  qtest::LogCapture log;
  EXPECT_EQ(lookup(7, "CALLS", 1), nullptr);
  // With a count of 0 there is no block to search, and the line about a missing table is not
  // logged, only the one of the failed call.
  EXPECT_FALSE(log.has("not found shm ptr"));
  EXPECT_TRUE(log.has("mGetShmStatTable() is fail(oaRtnFail)"));
}

TEST_F(MsrTest, ABrokenKeptSegmentIsNeverWalkedOutOfBounds) {
  ASSERT_EQ(init(), oaRtnSuccess);
  char *shm = mMsr->mShmPtr;
  // A copy of the sound layout, put back before each case so that one damaged field is tried at a
  // time.
  const std::vector<char> good(shm, shm + 620);
  auto put32 = [&](size_t off, uint32_t v) { memcpy(shm + off, &v, 4); };
  // The offsets add a field's place to a block's start: 44 is the row count, 52 the next offset,
  // 60 the column count. Some values strain the arithmetic: 0x40000000 columns of 12 bytes are 3 *
  // 2^32, which is 0 in 32 bits, and 1000 rows of 20 bytes run far past 620.
  struct Case {
    const char *name;
    std::function<void()> damage;
  } cases[] = {
      {"count past what fits", [&] { put32(32, 1000); }},
      {"negative count", [&] { put32(32, 0xFFFFFFFF); }},
      {"next block backwards", [&] { put32(36 + 52, 36); }},
      {"next block inside its own rows", [&] { put32(36 + 52, 300); }},
      {"next block past the end", [&] { put32(328 + 52, 1000); }},
      {"column count past the end", [&] { put32(36 + 60, 0x40000000); }},
      {"row count past the end", [&] { put32(328 + 44, 1000); }},
      {"negative row count", [&] { put32(328 + 44, 0xFFFFFFFF); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    memcpy(shm, good.data(), good.size());
    c.damage();
    qtest::LogCapture log;
    // Cluster 2 has the second block, so the walk must get through the first block and its next
    // offset to reach it.
    EXPECT_EQ(lookup(7, "CALLS", 2), nullptr);
    EXPECT_EQ(alMsrPrintShmTable(mMsr), oaRtnFail);
    EXPECT_TRUE(log.has("not found shm ptr"));
    EXPECT_TRUE(log.has("mPrintShmTable() is fail(oaRtnFail)"));
  }
  // A name without its NUL matches nothing, and is printed within its field.
  memcpy(shm, good.data(), good.size());
  // The name field of the second block is filled to its last byte, so a plain string compare or
  // print would run on into the fields behind it.
  memset(shm + 328 + 4, 'C', 32);
  memcpy(shm + 328 + 4, "CALLS", 5);
  qtest::LogCapture log;
  EXPECT_EQ(lookup(7, "CALLS", 2), nullptr);
  EXPECT_EQ(alMsrPrintShmTable(mMsr), oaRtnSuccess);
  EXPECT_TRUE(log.has("- tableName(CALLS" + std::string(27, 'C') + ")"));
  EXPECT_NE(lookup(7, "CALLS", 1), nullptr);

  // A head version without its NUL never matches: the next start lays the segment out again.
  memcpy(shm, good.data(), good.size());
  memset(shm, 'v', 32);
  // This mark must be gone after the start, which tells a new layout from a kept one.
  lookup(7, "CALLS", 1)[4] = 1;
  ASSERT_EQ(init(), oaRtnSuccess);
  EXPECT_STREQ(mMsr->mShmPtr, "v1");
  EXPECT_EQ(lookup(7, "CALLS", 1)[4], 0);
}

TEST_F(MsrTest, StartFailuresLeaveNoLibrary) {
  const StatField negative[] = {{SDT_XI32, uTrue, -1}, {SDT_DATA_TYPE_NOUSE, uFalse, 0}};
  // A case holds the call, the code it must return and pieces of the log to look for. A missing
  // world, message or description gives oaRtnInvalidParm; a missing callback is met while the
  // object is being made, so the caller sees oaRtnAllocErr and the log has the reason.
  struct Case {
    const char *name;
    std::function<OaRtn(MsrTest *)> call;
    OaRtn rtn;
    std::vector<const char *> lines;
  } cases[] = {
      {"no world",
       [](MsrTest *t) {
         return alMsrInit(nullptr, AppSide::sCb, nullptr, t->mMsg.get(), kMsrShmKey, kMsrSemKey,
                          &t->mInfo, &t->mMsr);
       },
       oaRtnInvalidParm,
       {"invalid parameter(pBk=null)"}},
      {"no message",
       [](MsrTest *t) {
         return alMsrInit(t->mWorld, AppSide::sCb, nullptr, nullptr, kMsrShmKey, kMsrSemKey,
                          &t->mInfo, &t->mMsr);
       },
       oaRtnInvalidParm,
       {"invalid parameter(pMsg=null)"}},
      {"no description",
       [](MsrTest *t) {
         return alMsrInit(t->mWorld, AppSide::sCb, nullptr, t->mMsg.get(), kMsrShmKey, kMsrSemKey,
                          nullptr, &t->mMsr);
       },
       oaRtnInvalidParm,
       {"invalid parameter(pTableInfo=null)"}},
      {"no callback",
       [](MsrTest *t) {
         return alMsrInit(t->mWorld, nullptr, nullptr, t->mMsg.get(), kMsrShmKey, kMsrSemKey,
                          &t->mInfo, &t->mMsr);
       },
       oaRtnAllocErr,
       {"invalid parameter(ntfyCb=null)", "create AlMsr fail(oaRtnInvalidParm)"}},
      {"semaphore key 0",
       [](MsrTest *t) {
         return alMsrInit(t->mWorld, AppSide::sCb, nullptr, t->mMsg.get(), kMsrShmKey, 0, &t->mInfo,
                          &t->mMsr);
       },
       oaRtnFail,
       {"mSemCreate() is fail(-1000)"}},
      {"a column type without size",
       [](MsrTest *t) {
         t->mTables[0].mField = kBadType;
         return t->init();
       },
       oaRtnFail,
       {"Invalid SDT_DATA_TYPE(13)", "alUtilSizeOfDataType() is fail", "alMsrGetShmSize() is fail",
        "mShmOpen() is fail(oaRtnFail)"}},
      {"a negative array",
       [&](MsrTest *t) {
         t->mTables[0].mField = negative;
         return t->init();
       },
       oaRtnFail,
       {"invalid mArrayElementNum(-1)", "mShmOpen() is fail(oaRtnFail)"}},
      {"a negative row count",
       [](MsrTest *t) {
         t->mTables[0].mMaxRowCount = -1;
         return t->init();
       },
       oaRtnFail,
       {"invalid mMaxRowCount(-1)"}},
      {"rows past any segment",
       [](MsrTest *t) {
         // 2147483647 rows of 20 bytes are about 43 GB per cluster, more than 32 bits can count,
         // so a size cut to 32 bits would look far smaller than it is.
         t->mTables[0].mMaxRowCount = 0x7FFFFFFF;
         return t->init();
       },
       oaRtnFail,
       {"Invalid shm size(", "mShmOpen() is fail(oaRtnFail)"}},
      {"no HA client",
       [](MsrTest *t) {
         // Blocks are laid out per cluster, so without the client's cluster list the size cannot
         // be worked out.
         haClose();
         return t->init();
       },
       oaRtnFail,
       {"haGetMyVClust() is fail", "alMsrGetShmSize() is fail"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // googletest has already run SetUp once, which this first TearDown ends; the last SetUp of the
    // loop is matched by googletest's own TearDown.
    TearDown();  // a fresh world for each case
    SetUp();
    qtest::LogCapture log;
    EXPECT_EQ(c.call(this), c.rtn);
    EXPECT_EQ(mMsr, nullptr);
    for (const char *line : c.lines) EXPECT_TRUE(log.has(line)) << line << "\n" << log.text();
    EXPECT_EQ(segmentBytes(kMsrShmKey), 0u);  // no segment made
  }
}

TEST_F(MsrTest, AnExistingSegmentOfAnotherSizeIsReplaced) {
  int id = shmget(static_cast<key_t>(kMsrShmKey), 4096, IPC_CREAT | 0660);
  ASSERT_GE(id, 0);
  char *other = static_cast<char *>(shmat(id, nullptr, 0));
  memcpy(other, "v1", 3);  // even with the same version
  other[500] = 1;
  qtest::LogCapture log;
  ASSERT_EQ(init(), oaRtnSuccess);
  EXPECT_TRUE(log.has("different size: shm(4096),new(620)"));
  EXPECT_EQ(segmentBytes(kMsrShmKey), 620u);
  // System V keeps a removed segment until its last user detaches, so this address stays readable
  // although the key now leads to the new segment.
  EXPECT_EQ(other[500], 1);  // the old segment is left to whoever still has it
  shmdt(other);
}

TEST_F(MsrTest, TheSemaphoreIsOnlyTakenWhenAsked) {
  ASSERT_EQ(init(), oaRtnSuccess);
  int sem = semget(static_cast<key_t>(kMsrSemKey), 0, 0);
  ASSERT_GE(sem, 0);
  EXPECT_EQ(sem, mMsr->mSemId);
  EXPECT_EQ(semctl(sem, 0, GETVAL), 1);  // laid out without it
  // The value is read straight from the kernel: 1 is free, 0 is held.
  ASSERT_EQ(alMsrSemLock(mMsr), oaRtnSuccess);
  EXPECT_EQ(semctl(sem, 0, GETVAL), 0);
  ASSERT_EQ(alMsrSemUnlock(mMsr), oaRtnSuccess);
  EXPECT_EQ(semctl(sem, 0, GETVAL), 1);
  EXPECT_EQ(alMsrSemLock(nullptr), oaRtnInvalidParm);
  EXPECT_EQ(alMsrSemUnlock(nullptr), oaRtnInvalidParm);
  char *p = nullptr;
  EXPECT_EQ(alMsrGetShmStatTable(nullptr, 7, "CALLS", 1, &p), oaRtnInvalidParm);
  EXPECT_EQ(alMsrGetShmStatTable(mMsr, 7, nullptr, 1, &p), oaRtnInvalidParm);
  EXPECT_EQ(alMsrGetShmStatTable(mMsr, 7, "CALLS", 1, nullptr), oaRtnInvalidParm);
  // A removed set: refused with its line.
  semctl(sem, 0, IPC_RMID);
  qtest::LogCapture log;
  // The id in mSemId no longer names a set in the kernel, so both operations fail at once instead
  // of waiting.
  EXPECT_EQ(alMsrSemLock(mMsr), oaRtnFail);
  EXPECT_EQ(alMsrSemUnlock(mMsr), oaRtnFail);
  EXPECT_TRUE(log.has("uSemLock() is fail"));
  EXPECT_TRUE(log.has("uSemUnLock() is fail"));
}

// Through the manager with mask 0x10: started with the keys of QALM 0 and dumped, a request
// reaching the application and its answer leaving for the measurement manager.
TEST_F(MsrTest, ThroughTheManagerARequestIsAnswered) {
  // Here the manager starts the library, so mMsr stays null and the fixture's TearDown has none of
  // its own to end.
  mOpt.mLibMask = 0x10;
  mOpt.mLibInfo[oalLib_Msrmt].mDmId = kDm1;
  mOpt.mStatTableInfo = &mInfo;
  {
    qtest::LogCapture log;
    ASSERT_EQ(start(), oaRtnSuccess);
    EXPECT_TRUE(log.has("- tableCnt(2)"));
    EXPECT_TRUE(log.has("- nextOffset(620)"));
  }
  EXPECT_EQ(segmentBytes(kMsrShmKey), 620u);
  AlMsr *msr = static_cast<AlMsr *>(mMg->mLibMnt[oalLib_Msrmt]->mEntity);
  ASSERT_NE(msr, nullptr);
  char *p = nullptr;
  ASSERT_EQ(alMsrGetShmStatTable(msr, 7, "CALLS", 2, &p), oaRtnSuccess);
  EXPECT_EQ(p, msr->mShmPtr + 416);

  OalMsrmtReqInfo q;
  memset(&q, 0, sizeof(q));
  q.mVclust = 2;
  q.mKeyList.mNum = 2;
  q.mKeyList.mKey[0] = 7;
  q.mKeyList.mKey[1] = 70;
  snprintf(q.mStime, sizeof(q.mStime), "20261214230000");
  std::unique_ptr<OaMsgFmt> req(new OaMsgFmt);
  ASSERT_TRUE(simoam::buildReq(req.get(), 601, 9, q));
  // 21 keys: the decoder refuses it, nothing reaches the application.
  std::unique_ptr<OaMsgFmt> bad(new OaMsgFmt);
  // Written field by field in wire order: cluster, key count, keys, start time. The 21 keys are
  // really there, so it is the count that is refused and not a message cut short.
  simoam::ReqWriter w(bad.get(), oaModIdAlMsrmt, 602, 0);
  w.byte(2);
  w.num(21);
  for (int k = 0; k < 21; k++) w.num(static_cast<uint32_t>(k));
  w.text("20261214230000");
  ASSERT_TRUE(w.finish());
  {
    qtest::LogCapture log;
    // The bad request goes first in the pack, so the good one arriving shows that a refusal does
    // not stop the messages behind it.
    ASSERT_EQ(recv(PackBuilder().add(*bad).add(*req).finish()), oaRtnSuccess);
    EXPECT_TRUE(log.has("mKeyList.mNum(21) too big(<20)"));
  }
  ASSERT_EQ(mApp.count(alNtfyReqRpt), 1u);
  const Note &n = mApp.mNotes.back();
  EXPECT_EQ(n.mLib, oalLib_Msrmt);
  EXPECT_EQ(n.mReq->mReserved, 9u);
  const OalMsrmtReqInfo &got = n.mReq->u.mMsrmtReqInfo;
  EXPECT_EQ(got.mVclust, 2);
  ASSERT_EQ(got.mKeyList.mNum, 2u);
  EXPECT_EQ(got.mKeyList.mKey[1], 70u);
  EXPECT_STREQ(got.mStime, "20261214230000");

  // The answer keeps the error fields the application left, even on success.
  OalRes res;
  memset(&res, 0, sizeof(res));
  // The answer names the id the library reported; the agent's own 601 is put back on the way out,
  // as checked below.
  res.mId = n.mReq->mId;
  res.mReserved = 9;
  res.mIsLast = uTrue;
  OalMsrmtResInfo &m = res.u.mMsrmtResInfo;
  m.mResult = uTrue;
  m.mErrorCode = 33;
  char row[] = "abc";
  m.mNum = 1;
  m.mData[0].mLen = 3;
  m.mData[0].mData = row;
  ASSERT_EQ(alMgReport(mMg, oalLib_Msrmt, &res, oalPriLvlHigh), oaRtnSuccess);
  ASSERT_EQ(mApp.mPacks.size(), 1u);
  const Msg &out = mApp.mPacks[0].mMsgs.at(0);
  EXPECT_EQ(out.mHeader.mSrcId.mMod, oaModIdAlMsrmt);
  EXPECT_EQ(out.mHeader.mDstId.mMod, oaModIdAmMsrmt);
  // Header and body were recorded apart, so the message is put together again for the decoder.
  OaMsgFmt copy;
  memset(&copy, 0, sizeof(copy));
  memcpy(&copy, &out.mHeader, sizeof(out.mHeader));
  memcpy(copy.mBody.mBuff, out.mBody.data(), out.mBody.size());
  simoam::AmRes amRes;
  ASSERT_TRUE(simoam::readRes(&copy, &amRes));
  EXPECT_EQ(amRes.mId, 601u);
  EXPECT_EQ(amRes.mReserved, 9u);
  OalMsrmtResInfo back;
  ASSERT_TRUE(simoam::readResult(amRes.mData, amRes.mLen, &back));
  EXPECT_EQ(back.mResult, uTrue);
  EXPECT_EQ(back.mErrorCode, 33u);
  ASSERT_EQ(back.mNum, 1u);
  EXPECT_EQ(std::string(back.mData[0].mData, back.mData[0].mLen), "abc");
  // The last answer freed the id.
  EXPECT_EQ(alMgReport(mMg, oalLib_Msrmt, &res, oalPriLvlHigh), oaRtnInvalidParm);
}

}  // namespace
}  // namespace almgtest

// The IPC segment in an IPC namespace of each test's own (its key 0xF001 is fixed): the
// manager's layout byte for byte, reads before and after it, bounded reads of a damaged
// segment, buckets and chains of the block tables, and a reader in another process.
#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstring>
#include <memory>
#include <string>

#include "IpcTestEnv.h"
#include "base/Gen/GenKey.h"
#include "platform/Ipc/IpcShm.h"
#include "platform/Ipc/IpcUtil.h"
#include "sim/ipcwriter/IpcWriter.h"
#include "support/ForkChild.h"
#include "support/LogCapture.h"
#include "support/Namespaces.h"

namespace {

// Checks the shared segment from both ends: a SimIpcWriter plays the manager, laying the tables
// out and writing rows, and an IpcShm reader looks those rows up in the same memory. The writer
// normally goes first; one test attaches the reader before the layout exists. Raw checks go past
// the accessors with literal byte offsets, so a changed structure size or field order fails here.
// Damage is likewise written straight into the mapping, and one test repeats the lookups from a
// child process.
constexpr xHostID kIpcShmTestMyHost = 2;

// The offset counts bytes from base and is not bounds checked. Copying with memcpy asks nothing of
// the address's alignment, but T has to be trivially copyable.
template <class T>
T at(const char *base, uint64_t off) {
  T v;
  memcpy(&v, base + off, sizeof(T));
  return v;
}

class IpcShmTest : public ipctest::IpcEnvTest {
 protected:
  // The namespace has to be entered before a test opens a segment, because a System V key is
  // looked up in the namespace the process is in at that moment.
  void SetUp() override {
    IpcEnvTest::SetUp();
    QTEST_OWN_NAMESPACES(CLONE_NEWIPC);
  }
  // Member destructors would run only after TearDown, so the reader and the writer are let go here
  // by hand, while the base fixture's environment still stands.
  void TearDown() override {
    reader.reset();
    w.close();
    IpcEnvTest::TearDown();
  }
  // An ASSERT in a helper leaves only the helper. If the open fails, the calling test is marked
  // failed but still runs on.
  void laidOut() { ASSERT_TRUE(w.open(kIpcShmTestMyHost)); }
  void attach() {
    reader = std::make_unique<IpcShm>();
    ASSERT_EQ(reader->mIsValid, uTrue);
  }
  // The structure is zeroed first, so counters and ports a test does not set read 0. Copying one
  // byte less than the field keeps a NUL at the end, and a longer name is cut.
  static IpcHostInfo host(uint8_t id, const char *name, EnumIpcHostState st) {
    IpcHostInfo h;
    memset(&h, 0, sizeof(h));
    h.mHostID = id;
    strncpy(h.mHostName, name, sizeof(h.mHostName) - 1);
    h.mState = st;
    return h;
  }

  SimIpcWriter w;
  // Held by pointer so that each test decides when the attach happens, before or after the layout,
  // and TearDown can detach it early.
  std::unique_ptr<IpcShm> reader;
};

TEST_F(IpcShmTest, ManagerLayoutIsTheFormat) {
  qtest::LogCapture log;
  laidOut();
  IpcShm *s = w.shm();
  EXPECT_EQ(s->mKey, 0xF001u);
  // The total is the four tables back to back with no gap: 42672 + 273768 + 49800 + 7837632 =
  // 8203872. The table offsets used further down are the running sums 0, 42672, 316440 and 366240.
  EXPECT_EQ(s->mTotalShmSize, 8203872u);
  EXPECT_EQ(s->mSizeShmHostInfo, 42672u);
  EXPECT_EQ(s->mSizeShmRdmInfo, 273768u);
  EXPECT_EQ(s->mSizeShmLBlkInfo, 49800u);
  EXPECT_EQ(s->mSizeShmGBlkInfo, 7837632u);
  EXPECT_EQ(s->mMaxENumOfGBlkInfoHash, 64768u);
  EXPECT_EQ(s->mAllOpenOK, uTrue);
  EXPECT_EQ(s->mRetryTimerID, 0u);
  EXPECT_TRUE(log.has("<IpcShm::mCreateShms> uShmCreate(mKeyInfo,0xf001,8203872)="));
  EXPECT_TRUE(log.has("<IpcShm::mInitHostInfoArray> mShmHostInfoArray->mInit(42672,253) OK"));
  EXPECT_TRUE(log.has("<IpcShm::mInitRdmInfoArray> mShmRdmInfoArray->mInit(273768,15) OK"));
  EXPECT_TRUE(log.has("<IpcShm::mInitLBlkInfoHash> mShmLBlkInfoHash->mInit(49800,2,65,4) 1/2 OK"));
  EXPECT_TRUE(log.has("<IpcShm::mInitGBlkInfoHash> mShmGBlkInfoHash->mInit(7837632,4,16193,4)OK"));

  const char *seg = s->mShm;
  // Each array is a head of 168 bytes, one 8-byte offset per element, then the elements. For the
  // hosts 168 + 8 * 253 = 2192 is objOff, an element is its record plus 8 (152 + 8 = 160), and
  // 2192 + 160 * 253 = 42672 is the size.
  struct ArrayHead {
    uint64_t off, size;
    uint32_t record, n;
    int64_t objOff;
    uint32_t ele;
  } arrays[] = {{0, 42672, 152, 253, 2192, 160}, {42672, 273768, 18224, 15, 288, 18232}};
  for (const ArrayHead &a : arrays) {
    const char *r = seg + a.off;
    EXPECT_EQ(at<uint64_t>(r, 8), a.size);       // mShmMat.mBuffSize
    EXPECT_EQ(at<uint64_t>(r, 40), a.size);      // mShmMat.mCurOffset
    EXPECT_EQ(at<Boolean>(r, 56 + 40), uTrue);   // mMutex.mIsValid
    EXPECT_EQ(at<Boolean>(r, 104 + 8), uFalse);  // mSem.mIsValid
    EXPECT_EQ(at<uint32_t>(r, 116), a.record);
    EXPECT_EQ(at<uint32_t>(r, 120), a.n);
    EXPECT_EQ(at<uint32_t>(r, 124), 0u);  // mMinEmptyId
    EXPECT_EQ(at<uint32_t>(r, 128), 1u);  // mMaxEleId
    EXPECT_EQ(at<uint32_t>(r, 132), 0u);  // mHoldNum
    EXPECT_EQ(at<Boolean>(r, 136), uTrue);
    // Where the list of element offsets begins; the loop below reads that list from the same 168.
    EXPECT_EQ(at<int64_t>(r, 144), 168);
    EXPECT_EQ(at<int64_t>(r, 152), a.objOff);
    for (uint32_t i = 0; i < a.n; i++)
      ASSERT_EQ(at<int64_t>(r, 168 + 8 * i), a.objOff + static_cast<int64_t>(a.ele) * i);
  }
  // The manager's own host is INIT, every element free.
  for (uint32_t i = 0; i < 253; i++) {
    const char *e = seg + 2192 + 160 * i;
    // The used flag is still false even for the manager's own host, whose state is already INIT. A
    // find on it therefore fails until a row is set.
    ASSERT_EQ(at<Boolean>(e, 0), uFalse);
    // The sum reads as the row starting 4 bytes into the element, behind the flag, with the state
    // 84 bytes into the row.
    ASSERT_EQ(at<int32_t>(e, 4 + 84),
              i == kIpcShmTestMyHost ? IpcHostState_INIT : IpcHostState_NULL);
  }

  // Entries are four per bucket: 67 * 4 = 268 and 16193 * 4 = 64772. In the local table the key
  // list ends at 216 + 8 * 268 = 2360, the key strings at 2360 + 8 * 268 = 4504, the bucket heads
  // at 4504 + 4 * 67 = 4772, rounded up to 4776, and the entries at 4776 + 168 * 268 = 49800.
  struct HashHead {
    uint64_t off, size;
    uint32_t entries, keyLen, buckets;
    int64_t keyStr, bHeads, ent;
    uint32_t entSize;
  } hashes[] = {{316440, 49800, 268, 2, 67, 2360, 4504, 4776, 168},
                {366240, 7837632, 64772, 4, 16193, 518392, 1036568, 1101344, 104}};
  for (const HashHead &h : hashes) {
    const char *r = seg + h.off;
    EXPECT_EQ(at<uint32_t>(r, 116), h.entries);
    EXPECT_EQ(at<uint32_t>(r, 120), 0u);
    EXPECT_EQ(at<int32_t>(r, 124), -1);
    EXPECT_EQ(at<uint64_t>(r, 128), h.size);
    EXPECT_EQ(at<int64_t>(r, 136), 216);
    EXPECT_EQ(at<int64_t>(r, 144), h.keyStr);
    EXPECT_EQ(at<int64_t>(r, 152), h.bHeads);
    EXPECT_EQ(at<int64_t>(r, 160), h.ent);
    EXPECT_EQ(at<uint32_t>(r, 168), h.keyLen);
    EXPECT_EQ(at<uint32_t>(r, 172), 8u);
    EXPECT_EQ(at<uint32_t>(r, 176), 1u);
    EXPECT_EQ(at<uint32_t>(r, 180), h.buckets);
    EXPECT_EQ(at<uint32_t>(r, 184), 4u);
    EXPECT_EQ(at<int64_t>(r, 192), h.bHeads);
    EXPECT_EQ(at<int32_t>(r, 200), -1);
    // A head holds an entry index, and 0 is a real index, so an empty bucket has to be -1.
    for (uint32_t b = 0; b < h.buckets; b++) ASSERT_EQ(at<int32_t>(r, h.bHeads + 4 * b), -1);
    // A step of 97 samples the entries: 3 of the 268 local ones and 668 of the 64772 global ones.
    for (uint32_t j = 0; j < h.entries; j += 97) {
      EXPECT_EQ(at<int32_t>(r, 216 + 8 * j), 0);  // key list {0, j}
      EXPECT_EQ(at<int32_t>(r, 216 + 8 * j + 4), static_cast<int32_t>(j));
      const char *e = r + h.ent + static_cast<int64_t>(h.entSize) * j;
      // Counting back from the entry's end lets one check serve both entry sizes: the link is at
      // 156 in a local entry of 168 bytes and at 92 in a global one of 104.
      EXPECT_EQ(at<int32_t>(e, h.entSize - 12), -1);  // mCdr
      EXPECT_EQ(at<int32_t>(e, h.entSize - 8), static_cast<int32_t>(j));
    }
  }
}

// Here the reader comes first and makes the segment. New System V memory is all zero, so the table
// sizes read 0 and every find fails on its bound until the writer lays the tables out. The same
// reader then sees the rows without attaching again.
TEST_F(IpcShmTest, ABlockAttachingFirstSeesTheLayoutLater) {
  auto log = std::make_unique<qtest::LogCapture>();
  attach();
  EXPECT_EQ(log->count("<IpcShm::mReadShmKeys> ipcUtilReadShmKey(IPC_SHMKEY) Fail"), 1u);
  EXPECT_EQ(log->count("<IpcShm::mReadShmKeys> Using Default SHMKEY(61441)"), 1u);
  // The old capture is dropped before the next is made. A plain assignment would construct the new
  // one first, and the two would overlap.
  log.reset();
  log = std::make_unique<qtest::LogCapture>();
  EXPECT_EQ(reader->mKey, 0xF001u);
  IpcHostInfo *row = nullptr;
  EXPECT_EQ(reader->mFindHostInfo(0, &row), uFalse);
  EXPECT_STREQ(errorData.string, "out of boundary (0)/(0)");
  IpcLBlkInfo *l = nullptr;
  EXPECT_EQ(reader->mLookupLBlkInfo(5, 0, &l, uTrue), uFalse);
  IpcGBlkInfo *g = nullptr;
  EXPECT_EQ(reader->mLookupGBlkInfo(ipcMakePhID(2, 5, 0), &g, uTrue), uFalse);

  laidOut();  // the manager finds the segment made and lays it out
  EXPECT_TRUE(log->has("<IpcShm::mCreateShms> mKey has already created, key(0xf001)"));
  // Index 2 is now inside the table, so the failure moves from the bound to the unused element.
  EXPECT_EQ(reader->mFindHostInfo(kIpcShmTestMyHost, &row), uFalse);
  EXPECT_STREQ(errorData.string, "mArray[2] is not used");
  ASSERT_TRUE(w.setHost(host(kIpcShmTestMyHost, "qalm-host", IpcHostState_AVAIL)));
  ASSERT_EQ(reader->mFindHostInfo(kIpcShmTestMyHost, &row), uTrue);
  EXPECT_STREQ(row->mHostName, "qalm-host");
  EXPECT_EQ(row->mState, IpcHostState_AVAIL);
  ASSERT_TRUE(w.setLBlk(SimIpcWriter::activeLBlk(ipcMakePhID(kIpcShmTestMyHost, 5, 0), 5000, 2)));
  ASSERT_EQ(reader->mLookupLBlkInfo(5, 0, &l, uTrue), uTrue);
  EXPECT_EQ(l->mPort, 5000);
  // The last argument of activeLBlk above was 2, so channels 0 and 1 are connected and index 1 is
  // the last of them.
  EXPECT_EQ(l->mRdmChState[1], IpcConnState_CONNECTED);
}

// Indexes run from 0 to one below the count, so 253 and 15 are the first refused. A missing local
// key is reported as its bytes in hex, block 9 and instance 9 giving 0909.
TEST_F(IpcShmTest, FindsOutsideTheTablesOrOnFreeElementsFail) {
  laidOut();
  attach();
  IpcHostInfo *h;
  IpcRdmInfo *r;
  EXPECT_EQ(reader->mFindHostInfo(253, &h), uFalse);
  EXPECT_STREQ(errorData.string, "out of boundary (253)/(253)");
  EXPECT_EQ(reader->mFindRdmInfo(15, &r), uFalse);
  EXPECT_STREQ(errorData.string, "out of boundary (15)/(15)");
  EXPECT_EQ(reader->mFindRdmInfo(0, &r), uFalse);
  EXPECT_STREQ(errorData.string, "mArray[0] is not used");
  IpcLBlkInfo *l;
  EXPECT_EQ(reader->mLookupLBlkInfo(9, 9, &l, uTrue), uFalse);
  EXPECT_STREQ(errorData.string, "No Data for key(0909)");
}

// The expected buckets fit a 32-bit fold that shifts left one bit and xors in the next byte, then
// takes the remainder. 00 05 02 0F gives 5, 10 ^ 2 = 8, 16 ^ 15 = 31. With C8 sign extended, C8 01
// gives 0xFFFFFF91, and that modulo 67 is 56; read as unsigned it would be 401 and land in 66.
TEST_F(IpcShmTest, KeysFoldSignExtendedIntoTheirBuckets) {
  // Keys hold zero bytes, so each is built with an explicit length; from the literal alone it
  // would end at the first zero.
  struct Case {
    std::string key;
    uint32_t buckets, bucket;
  } cases[] = {{std::string("\x05\x00", 2), 67, 10},
               {std::string("\xC8\x01", 2), 67, 56},
               {std::string("\x00\x05\x02\x0F", 4), 16193, 31},
               {std::string("\x01\xC8\x03\x0F", 4), 16193, 525}};
  for (const Case &c : cases)
    EXPECT_EQ(genKeyFnLight(c.key.data(), static_cast<uint32_t>(c.key.size()), c.buckets),
              c.bucket);

  laidOut();
  attach();
  ASSERT_TRUE(w.setLBlk(SimIpcWriter::activeLBlk(ipcMakePhID(kIpcShmTestMyHost, 200, 1), 1, 1)));
  ASSERT_TRUE(w.setGBlk(SimIpcWriter::activeGBlk(ipcMakePhID(3, 200, 1), 2, 1)));
  const char *l = reader->mShm + 316440;
  // The global key is the address word as it lies in little-endian memory: host 3, block 200,
  // instance 1 is 0x0F03C801, bytes 01 C8 03 0F, the last case above with bucket 525.
  const char *g = reader->mShm + 366240;
  EXPECT_EQ(at<int32_t>(l, 4504 + 4 * 56), 0);  // entry 0 heads bucket 56
  EXPECT_EQ(at<int32_t>(g, 1036568 + 4 * 525), 0);
  IpcGBlkInfo *row;
  // Found whatever relay channel and choice the caller's address carries.
  ASSERT_EQ(reader->mLookupGBlkInfo(IpcPhysicalID(0x0703C801), &row, uTrue), uTrue);
  EXPECT_EQ(row->mPort, 2);
}

TEST_F(IpcShmTest, ChainsAreWalkedFromTheNewestEntry) {
  laidOut();
  attach();
  // Three local keys of one bucket.
  std::vector<std::pair<uint8_t, uint8_t>> keys;
  // Block 5, instance 0 gives bucket 10. By the fold tested above, (0,10) and (0,77) land there as
  // well, 77 being 67 + 10.
  uint32_t want = genKeyFnLight("\x05\x00", 2, 67);
  for (unsigned b = 0; b < 256 && keys.size() < 3; b++) {
    for (unsigned i = 0; i < 256 && keys.size() < 3; i++) {
      uint8_t k[2] = {static_cast<uint8_t>(b), static_cast<uint8_t>(i)};
      if (genKeyFnLight(k, 2, 67) == want) keys.push_back({k[0], k[1]});
    }
  }
  ASSERT_EQ(keys.size(), 3u);
  // Entries are taken in order, so key k sits in entry k, and its port 100 + k tells the rows
  // apart.
  for (unsigned k = 0; k < 3; k++)
    ASSERT_TRUE(w.setLBlk(
        SimIpcWriter::activeLBlk(ipcMakePhID(kIpcShmTestMyHost, keys[k].first, keys[k].second),
                                 static_cast<uint16_t>(100 + k), 1)));
  const char *l = reader->mShm + 316440;
  EXPECT_EQ(at<int32_t>(l, 4504 + 4 * want), 2);  // the newest heads the chain
  for (unsigned k = 0; k < 3; k++) {
    IpcLBlkInfo *row;
    ASSERT_EQ(reader->mLookupLBlkInfo(keys[k].first, keys[k].second, &row, uTrue), uTrue);
    EXPECT_EQ(row->mPort, 100 + k);
  }
  // A key equal in its first byte but shorter is another key.
  IpcLBlkInfo *row;
  // Called on the hash itself, since mLookupLBlkInfo takes a block and an instance and cannot
  // express a one-byte key.
  EXPECT_EQ(reader->mShmLBlkInfoHash->mLookup(&keys[0].first, 1, &row, nullptr, nullptr, uFalse),
            uFalse);
  // The chain runs 2, 1, 0, so this takes out the middle entry. Finding keys[0] afterwards shows
  // that entry 2 was linked on to entry 0.
  ASSERT_TRUE(w.removeLBlk(keys[1].first, keys[1].second));
  EXPECT_EQ(reader->mLookupLBlkInfo(keys[1].first, keys[1].second, &row, uFalse), uFalse);
  EXPECT_EQ(reader->mLookupLBlkInfo(keys[0].first, keys[0].second, &row, uFalse), uTrue);
}

TEST_F(IpcShmTest, ASmallerSegmentUnderTheKeyIsRefused) {
  // IPC_EXCL makes the call fail if the key is already taken, so the 4096 bytes are certain.
  // shmget refuses a request for more than an existing segment holds, and IpcShm asks for 8203872.
  int id = shmget(0xF001, 4096, IPC_CREAT | IPC_EXCL | 0600);
  ASSERT_GE(id, 0);
  qtest::LogCapture log;
  IpcShm s;
  EXPECT_EQ(s.mIsValid, uFalse);
  EXPECT_EQ(s.mShm, nullptr);
  EXPECT_TRUE(log.has("<ipcShmOpenShms> uShmOpen(mKey0x0000f001,8203872) Fail"));
  EXPECT_TRUE(log.has("<IpcShm::IpcShm> mOpenShms() Fail"));
  // No ASSERT stands between the creation check and this line, so the segment is removed even when
  // an expectation above failed.
  shmctl(id, IPC_RMID, nullptr);
}

// A segment written by something else is read within its tables: offsets and geometry that
// are not this build's layout are refused, chains that leave the pool end.
TEST_F(IpcShmTest, ADamagedSegmentIsReadWithinItsTables) {
  laidOut();
  ASSERT_TRUE(w.setHost(host(5, "h5", IpcHostState_AVAIL)));
  ASSERT_TRUE(w.setLBlk(SimIpcWriter::activeLBlk(ipcMakePhID(kIpcShmTestMyHost, 5, 0), 1, 1)));
  attach();
  char *seg = reader->mShm;
  // 1 << 40 is 1099511627776, far outside the mapping. Element 5 belongs at 2192 + 160 * 5 = 2992,
  // and its offset is slot 5 of the list at 168.
  int64_t wild = int64_t{1} << 40;
  memcpy(seg + 168 + 8 * 5, &wild, 8);
  IpcHostInfo *h;
  EXPECT_EQ(reader->mFindHostInfo(5, &h), uFalse);
  EXPECT_STREQ(errorData.string, "element(5) offset(1099511627776) is not (2992)");

  // The chain's only entry points on past the pool, and its own index is wild.
  char *entry0 = seg + 316440 + 4776;
  int32_t bad = 100000;
  memcpy(entry0 + 156, &bad, 4);
  memcpy(entry0 + 160, &bad, 4);
  IpcLBlkInfo *l;
  // The key matches at entry 0 before the link is needed, so the row is still found.
  EXPECT_EQ(reader->mLookupLBlkInfo(5, 0, &l, uFalse), uTrue);
  EXPECT_EQ(reader->mLookupLBlkInfo(5, 1, &l, uFalse), uFalse);
  // With 1000 buckets the heads would run to 4504 + 4000 = 8504, over the entries that start at
  // 4776. The whole table is refused, even for a key whose own entry could be read.
  uint32_t buckets = 1000;
  memcpy(seg + 316440 + 180, &buckets, 4);
  EXPECT_EQ(reader->mLookupLBlkInfo(5, 0, &l, uFalse), uFalse);
  EXPECT_EQ(reader->mLBlkInfoHashLaidOut(), uFalse);
}

TEST_F(IpcShmTest, AnotherProcessReadsTheRows) {
  laidOut();
  ASSERT_TRUE(w.setHost(host(7, "mate-host", IpcHostState_AVAIL)));
  IpcRdmInfo *rdm = new IpcRdmInfo;
  memset(static_cast<void *>(rdm), 0, sizeof(*rdm));
  rdm->mHostID = kIpcShmTestMyHost;
  rdm->mChID = 3;
  rdm->mState = IpcBlkState_ACTIVE;
  rdm->mPeerHostRdmConnState[7] = IpcConnState_CONNECTED;
  ASSERT_TRUE(w.setRdm(*rdm));
  delete rdm;
  ASSERT_TRUE(w.setGBlk(SimIpcWriter::activeGBlk(ipcMakePhID(7, 30, 1), 5001, 4)));
  // Expectations failing in a child would not reach this process, so the child answers by exit
  // code: 1 for the attach, 2 for the host, 3 for the relay row, 4 for the global block.
  qtest::ChildResult r = qtest::runInChild([] {
    // A new IpcShm is built in the child, so it attaches by the key instead of using the parent's
    // object.
    IpcShm s;
    IpcHostInfo *h;
    IpcRdmInfo *c;
    IpcGBlkInfo *g;
    if (s.mIsValid != uTrue) return 1;
    if (s.mFindHostInfo(7, &h) != uTrue || strcmp(h->mHostName, "mate-host") != 0) return 2;
    if (s.mFindRdmInfo(3, &c) != uTrue || c->mPeerHostRdmConnState[7] != IpcConnState_CONNECTED)
      return 3;
    // The row was written with 4 channels, so index 3 is the last connected one and index 4 is
    // still INIT.
    if (s.mLookupGBlkInfo(ipcMakePhID(7, 30, 1), &g, uTrue) != uTrue || g->mPort != 5001 ||
        g->mRdmChState[3] != IpcConnState_CONNECTED || g->mRdmChState[4] != IpcConnState_INIT)
      return 4;
    return 0;
  });
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.exitCode, 0);
}

TEST_F(IpcShmTest, StatisticsResetAndPrinters) {
  laidOut();
  IpcHostInfo h = host(kIpcShmTestMyHost, "qalm-host", IpcHostState_AVAIL);
  // Set to something other than 0, so that the reset below has something to clear.
  h.mTxByte = h.mSumRxPkt = 9;
  h.mMaxRdmNum = 2;
  h.mRdmPort[0] = 7000;
  h.mRdmPort[1] = 7001;
  ASSERT_TRUE(w.setHost(h));
  IpcLBlkInfo good = SimIpcWriter::activeLBlk(ipcMakePhID(kIpcShmTestMyHost, 5, 0), 1, 1);
  good.mStat.mTxByte = 11;
  ASSERT_TRUE(w.setLBlk(good));
  attach();
  ipcUtilResetShmStatistics(reader.get());
  IpcHostInfo *hr;
  ASSERT_EQ(reader->mFindHostInfo(kIpcShmTestMyHost, &hr), uTrue);
  EXPECT_EQ(hr->mTxByte, 0u);
  EXPECT_EQ(hr->mSumRxPkt, 0u);
  IpcLBlkInfo *lr;
  ASSERT_EQ(reader->mLookupLBlkInfo(5, 0, &lr, uTrue), uTrue);
  EXPECT_EQ(lr->mStat.mTxByte, 0u);

  // A row whose key does not name it is found by the consistency pass.
  lr->mPhID = ipcMakePhID(kIpcShmTestMyHost, 6, 0);
  qtest::LogCapture log;
  ipcUtilPrintShmHostInfoArray(reader.get());
  ipcUtilPrintShmLBlkInfoHash(reader.get());
  ipcUtilPrintShmRdmInfoArray(static_cast<IpcShm *>(nullptr));
  // The blanks stand where the block's name would be. The fixture clears the topology, so block 6
  // has no name, and the failed lookup is logged.
  EXPECT_STREQ(ipcUtilPrintShmLBlkInfo(lr), "[2,6,0,     ] port(1) st(ACTV) rc: (0,CONN) ]");
  EXPECT_TRUE(log.has("\t\tIPC Hosttem Information"));
  EXPECT_TRUE(log.has("size(42672) max(253) hold(1)"));
  EXPECT_TRUE(
      log.has("host_id(2) host_name(qalm-host) state(AVAL) maxRdmNum(2) rdm_port[7000,7001,]"));
  EXPECT_TRUE(log.has("size(49800) (b,e)/(67,4) hold(1)"));
  EXPECT_TRUE(log.has("Not equal key(0x5,0) and my(0x6,0)"));
  EXPECT_TRUE(log.has("<ipcUtilPrintShmRDM2Idx> Invalid NULL Input"));
  EXPECT_TRUE(log.has("<ipcUtilPrintShmLBlkInfo> xCO_BlkID2Name(6) Fail"));
}

}  // namespace

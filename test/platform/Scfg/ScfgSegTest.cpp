// The configuration segment: layout at its fixed offsets, opening in the three modes, the
// check of a segment another process laid out, and the records' text forms.
#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstring>
#include <string>

#include "ScfgTestSeg.h"
#include "support/ForkChild.h"
#include "support/LogCapture.h"

namespace scfgtest {
namespace {

// Copies a T out of raw segment bytes. memcpy allows any alignment, and reading by offset instead
// of through the table structs makes a test fail when a field moves, even if writer and reader
// moved together.
template <class T>
T at(const char *base, size_t off) {
  T v;
  memcpy(&v, base + off, sizeof(T));
  return v;
}

// One expected table. The stride exceeds the record size because an element holds more than its
// record: a 68-byte key record takes an 80-byte element.
struct Region {
  CFGSHM_DATA_TYPE type;
  size_t offset;
  uint32_t cap;
  uint32_t recSize;
  uint32_t stride;
};

// The layout as the loader and every reader share it.
const Region kRegions[] = {
    {CFGSHM_HOST_INFO, 0x000800, 128, 16756, 16768}, {CFGSHM_SHMKEY_INFO, 0x20D000, 64, 68, 80},
    {CFGSHM_SEMKEY_INFO, 0x20E800, 64, 68, 80},      {CFGSHM_SUB_INFO, 0x210000, 256, 328, 336},
    {CFGSHM_BLK_INFO, 0x225C00, 256, 668, 680},      {CFGSHM_BFP, 0x251000, 256, 20, 32},
    {CFGSHM_BII, 0x253C00, 256, 1028, 1040},         {CFGSHM_VCLUST_INFO, 0x295800, 512, 140, 152},
    {CFGSHM_VCLUTIP, 0x2A9C00, 1024, 1228, 1240},    {CFGSHM_LINKSET, 0x3E2000, 512, 944, 952},
    {CFGSHM_SYSPARAM, 0x45A400, 512, 128, 136},      {CFGSHM_VSERV_INFO, 0x46C800, 1024, 104, 112},
    {CFGSHM_BLK_STS, 0x48AC00, 4096, 1360, 1376},
};

using Seg = SegTest;

// Checks the segment while empty, then filled. Positions inside a table count from its head: 168
// bytes of head, one 8-byte offset per element, then the elements.
TEST_F(Seg, LoaderLaysTheRegionsOutAtTheirFixedOffsets) {
  ASSERT_TRUE(w.open());
  const char *b = seg();
  EXPECT_EQ(at<uint32_t>(b, 0), 3u);
  EXPECT_STREQ(b + 4, "0.0.3");
  EXPECT_EQ(at<uint32_t>(b, 68), 0x9F3000u);
  EXPECT_EQ(strlen(b + 72), 20u);        // "Mmm dd yyyy hh:mm:ss"
  EXPECT_EQ(at<uint32_t>(b, 1024), 0u);  // loading not complete
  size_t end = 0;
  for (const Region &r : kRegions) {
    SCOPED_TRACE(r.type);
    const char *h = b + r.offset;
    EXPECT_EQ(at<uint32_t>(h, 116), r.recSize);
    EXPECT_EQ(at<uint32_t>(h, 120), r.cap);
    EXPECT_EQ(at<uint32_t>(h, 124), 0u);  // lowest free row
    // An empty table already reports a mark of 1, so only the count at 132 tells whether rows are
    // held.
    EXPECT_EQ(at<uint32_t>(h, 128), 1u);  // high-water mark
    EXPECT_EQ(at<uint32_t>(h, 132), 0u);  // rows held
    EXPECT_EQ(at<int32_t>(h, 136), uTrue);
    EXPECT_EQ(at<int32_t>(h, 56 + 40), uTrue);   // mutex set up
    EXPECT_EQ(at<int32_t>(h, 104 + 8), uFalse);  // no semaphore set
    EXPECT_EQ(at<int64_t>(h, 144), 168);
    EXPECT_EQ(at<int64_t>(h, 152), 168 + 8 * static_cast<int64_t>(r.cap));
    EXPECT_EQ(at<uint32_t>(h, 164), 0x5001u);
    // The last array entry covers capacity and stride at once. For the 64 shared-memory keys it is
    // 168 + 512 + 63 * 80 = 5720.
    EXPECT_EQ(at<int64_t>(h, 168 + 8 * (r.cap - 1)),
              168 + 8 * static_cast<int64_t>(r.cap) + (r.cap - 1) * static_cast<int64_t>(r.stride));
    uint32_t v = 99;
    EXPECT_EQ(w.mng().mGetMaxEleID(r.type, &v), uTrue);
    EXPECT_EQ(v, 1u);
    EXPECT_EQ(w.mng().mGetMaxHoldNum(r.type, &v), uTrue);
    EXPECT_EQ(v, 0u);
    end = r.offset + 168 + 8 * r.cap + static_cast<size_t>(r.cap) * r.stride;
  }
  // end is left over from block status, so that row must stay last in kRegions. It stops at
  // 0x9F2CA8; rounded down to a kilobyte, plus one more, that gives 0x9F3000, the data size stored
  // at offset 68.
  EXPECT_EQ(end / 1024 * 1024 + 1024, 0x9F3000u);
  for (size_t k = 0x9F3000; k < CFG_SHM_SIZE; k += 4096) ASSERT_EQ(b[k], 0) << k;

  // Block-status element i lies at 0x492CA8 + i * 1376, its record 8 bytes in.
  fill();
  // The block-status table starts at 0x48AC00; its head and offset array add 168 + 8 * 4096 bytes.
  const size_t e0 = 0x492CA8;
  EXPECT_EQ(at<int32_t>(b, e0), uTrue);
  EXPECT_EQ(at<uint32_t>(b, e0 + 8), scfgMakeIpcID(kMe, kQalm, 0).ipcid_i);
  EXPECT_STREQ(b + e0 + 8 + 4, "QALM");
  EXPECT_EQ(at<int32_t>(b, e0 + 8 + 1200), kPid);
  EXPECT_EQ(at<uint32_t>(b, e0 + 1376 + 8), scfgMakeIpcID(kMe, kQalm, 1).ipcid_i);
  EXPECT_EQ(at<uint32_t>(b, e0 + 2 * 1376 + 8), scfgMakeIpcID(kMate, kQalm, 0).ipcid_i);
  // The host row of id 1 is element 1 of the host table.
  EXPECT_STREQ(b + 0x800 + 168 + 8 * 128 + 16768 + 4 + 1, kMyHost);
}

TEST_F(Seg, SegmentIsCreatedForOwnerAndGroupOnly) {
  ASSERT_TRUE(w.open());
  struct shmid_ds ds;
  // Size 0 without flags only looks the key up, so a missing segment fails the assertion instead
  // of being created here.
  ASSERT_EQ(shmctl(shmget(0x5001, 0, 0), IPC_STAT, &ds), 0);
  EXPECT_EQ(ds.shm_perm.mode & 0777, 0660u);
  EXPECT_EQ(ds.shm_segsz, CFG_SHM_SIZE);
}

TEST_F(Seg, ReaderInAnotherProcessReadsWhatTheWriterFilled) {
  ASSERT_TRUE(w.open());
  fill();
  ASSERT_TRUE(w.setLoadingComplete(true));
  ASSERT_EQ(w.mng().mSetSignature(0x1122334455667788ull), uTrue);
  // The child's global manager is still closed, as the parent opened only w. Each check returns
  // its own number, so the exit code names the first step that failed.
  qtest::ChildResult r = qtest::runInChild([] {
    if (gShmMng.mOpenSHM(CFGDA_APP_MODE) != uTrue) return 1;
    BlkInfo b;
    if (gShmMng.mGetBlkInfo("QALM", &b) != uTrue || b.mID != kQalm || b.mPort[2] != 5002) return 2;
    xHostID me = 0;
    if (gShmMng.mGetMyHostID(&me) != uTrue || me != kMe) return 3;
    BlkSts s;
    // Two rows carry kPid, instance 0 here and instance 0 on the mate. The lookup has to give this
    // host's: host 1, block 7, instance 0 is 0x00010700.
    if (gShmMng.mGetBlkSts(kPid, &s) != uTrue || s.mIpcID.ipcid_i != 0x00010700u) return 4;
    char v[64];
    if (gShmMng.mGetSysParam("HA_PORT", v) != uTrue || strcmp(v, "11244") != 0) return 5;
    Boolean done = uFalse;
    uint64_t sig = 0;
    if (gShmMng.mGetLoadingStatus(&done) != uTrue || done != uTrue) return 6;
    if (gShmMng.mGetSignature(&sig) != uTrue || sig != 0x1122334455667788ull) return 7;
    // Its own status row, written back through the lock, is seen by the loader.
    IpcID id = scfgMakeIpcID(kMe, kQalm, 0);
    auto stamp = [](BlkSts *row, void *) {
      row->mStamp = 0;
      row->mComp = uTrue;
    };
    if (gShmMng.mUpdBlkSts(id, stamp, nullptr, nullptr) != uTrue) return 8;
    return gShmMng.mCloseSHM() == uTrue ? 0 : 9;
  });
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.exitCode, 0);
  BlkSts s;
  ASSERT_EQ(w.mng().mGetBlkSts(scfgMakeIpcID(kMe, kQalm, 0), &s), uTrue);
  EXPECT_EQ(s.mComp, uTrue);
}

// Writer and manager attach the same segment separately, so their addresses differ. Tables hold
// offsets and not pointers, which is why a row added through one mapping is found through the
// other.
TEST_F(Seg, ReaderAndWriterInOneProcessShareTheTablesAtTwoAddresses) {
  openReader();
  EXPECT_NE(gShmMng.mGetBase(), seg());
  ASSERT_TRUE(w.addSysParam("LATE", "1"));
  char v[64] = "";
  EXPECT_EQ(gShmMng.mGetSysParam("LATE", v), uTrue);
  EXPECT_STREQ(v, "1");
  uint32_t n = 0;
  EXPECT_EQ(gShmMng.mGetMaxHoldNum(CFGSHM_SYSPARAM, &n), uTrue);
  EXPECT_EQ(n, 3u);
}

// A failed open leaves the manager closed and without a mode, so the same object can try again
// once the segment exists.
TEST_F(Seg, ReaderWithoutSegmentFailsUntilTheLoaderHasCreatedIt) {
  qtest::LogCapture log;
  EXPECT_EQ(gShmMng.mOpenSHM(CFGDA_APP_MODE), uFalse);
  EXPECT_EQ(gShmMng.mIsOpen(), uFalse);
  EXPECT_EQ(gShmMng.mGetMode(), CFGDA_UNKOWN_MODE);
  EXPECT_TRUE(log.has("[ERR][mOpenSHM]fail uShmAttach() "));
  ASSERT_TRUE(w.open());
  EXPECT_EQ(gShmMng.mOpenSHM(CFGDA_APP_MODE), uTrue);
}

TEST_F(Seg, SecondOpeningChangesNothingWhateverTheMode) {
  openReader();
  char *base = gShmMng.mGetBase();
  qtest::LogCapture log;
  EXPECT_EQ(gShmMng.mOpenSHM(CFGDA_APP_MODE), uTrue);
  // Asking for loader mode on an open reader also returns uTrue, yet nothing switches. A caller
  // who needs a particular mode has to check mGetMode().
  EXPECT_EQ(gShmMng.mOpenSHM(CFGDA_PLSM_MODE), uTrue);
  EXPECT_EQ(log.count("mOpenSHM : already opened shared memory("), 2u);
  EXPECT_EQ(gShmMng.mGetBase(), base);
  EXPECT_EQ(gShmMng.mGetMode(), CFGDA_APP_MODE);
}

TEST_F(Seg, ModesOutsideTheRangeAreRefused) {
  qtest::LogCapture log;
  for (int m : {0, 4, 7, -1}) {
    EXPECT_EQ(gShmMng.mOpenSHM(static_cast<CFGDA_ACCESS_MODE>(m)), uFalse) << m;
  }
  EXPECT_EQ(log.count("[ERR][mOpenSHM]invailed scfg access mode ("), 4u);
  EXPECT_EQ(gShmMng.mCloseSHM(), uFalse);  // closed: no mode to close
}

TEST_F(Seg, SecondLoaderIsRefusedAndLeavesTheFirstSegment) {
  ASSERT_TRUE(w.open());
  fill();
  CfgSHMMng other;
  qtest::LogCapture log;
  // Loader mode creates its segment and does not take over an existing one, so the second attempt
  // fails at creation.
  EXPECT_EQ(other.mOpenSHM(CFGDA_PLSM_MODE), uFalse);
  EXPECT_TRUE(log.has("[ERR][mOpenSHM]cfg uShmCreate() fail"));
  EXPECT_EQ(other.mGetMode(), CFGDA_UNKOWN_MODE);
  EXPECT_EQ(gShmMng.mOpenSHM(CFGDA_APP_MODE), uTrue);
  HostInfo h;
  EXPECT_EQ(gShmMng.mGetHostInfo(kMe, &h), uTrue);
}

TEST_F(Seg, AfterClosingEveryQueryIsRefusedUntilTheNextOpening) {
  openReader();
  ASSERT_EQ(gShmMng.mCloseSHM(), uTrue);
  {
    qtest::LogCapture log;
    LibInfo li;
    uint32_t n;
    HostInfo h;
    EXPECT_EQ(gShmMng.mGetLibInfo(&li), uFalse);
    EXPECT_EQ(gShmMng.mGetMaxEleID(CFGSHM_HOST_INFO, &n), uFalse);
    EXPECT_EQ(gShmMng.mGetHostInfo(kMe, &h), uFalse);
    // The null pointer draws the same message as the other queries, so the open check comes before
    // the argument check.
    EXPECT_EQ(gShmMng.mGetSignature(nullptr), uFalse);
    EXPECT_EQ(log.count("cfg manager is not inited!!!"), 4u);
  }
  ASSERT_EQ(gShmMng.mOpenSHM(CFGDA_APP_MODE), uTrue);
  HostInfo h;
  EXPECT_EQ(gShmMng.mGetHostInfo(kMe, &h), uTrue);
  EXPECT_STREQ(h.mName, kMyHost);
}

TEST_F(Seg, ClosingTheLoaderRemovesTheSegmentOnceReadersDetach) {
  openReader();
  int id = shmget(0x5001, 0, 0);
  ASSERT_GE(id, 0);
  // Removal drops the key at once, while the memory lives on until the last attachment goes.
  // TearDown closes w again, so a repeated close has to be harmless.
  w.close();
  EXPECT_LT(shmget(0x5001, 0, 0), 0);  // the key is gone at once
  HostInfo h;
  EXPECT_EQ(gShmMng.mGetHostInfo(kMe, &h), uTrue);  // the reader keeps its attachment
  EXPECT_EQ(gShmMng.mCloseSHM(), uTrue);
}

TEST_F(Seg, ReaderRefusesASegmentOfAnotherDataSize) {
  ASSERT_TRUE(w.open());
  // One kilobyte less than the real 0x9F3000. Both versions stay 0.0.3, so the size alone causes
  // the refusal.
  uint32_t other = 0x9F2C00;
  memcpy(seg() + 68, &other, 4);
  qtest::LogCapture log;
  EXPECT_EQ(gShmMng.mOpenSHM(CFGDA_APP_MODE), uFalse);
  EXPECT_TRUE(
      log.has("[DIFF DATA SIZE][PLSM SCFG DATA SIZE: 0x009f2c00][APP SCFG DATA SIZE: "
              "0x009f3000]"));
  EXPECT_TRUE(log.has("[ERR][mIsRightScfgLib][PLSM SCFG VERSION: 0.0.3][APP SCFG VERSION: 0.0.3]"));
  EXPECT_TRUE(log.has("This Scfg Lib is not supported version(0.0.3) by the running PLSM!!!!"));
  EXPECT_EQ(gShmMng.mIsOpen(), uFalse);
  EXPECT_EQ(gShmMng.mGetBase(), nullptr);
}

TEST_F(Seg, ReaderAcceptsAnotherVersionNumberOfTheSameSizeWithAWarning) {
  ASSERT_TRUE(w.open());
  uint32_t v2 = 2;
  memcpy(seg(), &v2, 4);
  memcpy(seg() + 4, "0.0.2", 6);
  qtest::LogCapture log;
  EXPECT_EQ(gShmMng.mOpenSHM(CFGDA_APP_MODE), uTrue);
  EXPECT_TRUE(
      log.has("[SETUP][mIsRightScfgLib][WARN][DIFF VERISON][PLSM VERSION: 0.0.2][SCFG "
              "VERSION: 0.0.3]"));
  LibInfo li;
  ASSERT_EQ(gShmMng.mGetLibInfo(&li), uTrue);
  // The library information comes from the segment, so the reader reports the loader's 2 and not
  // its own 3.
  EXPECT_EQ(li.mVersion, 2u);
}

TEST_F(Seg, ReaderRefusesTableHeadsThatAreNotThisLayout) {
  struct Case {
    const char *what;
    size_t off;  // from the block-info head
    int64_t value;
    // How many leading bytes of value are copied; on a little-endian machine the first four give
    // the right number for a 4-byte field.
    int width;
  };
  // The correct values would be 668, 256, 168, 168 + 8 * 256 = 2216, 2216 + 5 * 680 = 5616 and
  // uFalse.
  const Case cases[] = {
      {"record size", 116, 600, 4},
      {"element count", 120, 257, 4},
      {"array offset", 144, 160, 8},
      {"object offset", 152, 4096, 8},
      {"element offset", 168 + 8 * 5, 1 << 30, 8},
      {"semaphore lock", 104 + 8, uTrue, 4},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(w.open());
    memcpy(seg() + 0x225C00 + c.off, &c.value, static_cast<size_t>(c.width));
    {
      qtest::LogCapture log;
      EXPECT_EQ(gShmMng.mOpenSHM(CFGDA_APP_MODE), uFalse);
      EXPECT_TRUE(log.has("[ERR][mOpenSHM]table head of type 1 is not this layout: "));
    }
    EXPECT_EQ(gShmMng.mIsOpen(), uFalse);
    // Closing removes the altered segment, so the next round starts from a newly laid out one with
    // a single wrong field.
    w.close();
  }
}

TEST_F(Seg, ToolCopyLiesUnderItsOwnKeyWithoutLibraryInformation) {
  // A leftover under the tool's key is reused and laid out afresh.
  int old = shmget(0x5002, CFG_SHM_SIZE, IPC_CREAT | 0660);
  ASSERT_GE(old, 0);
  void *p = shmat(old, nullptr, 0);
  ASSERT_NE(p, reinterpret_cast<void *>(-1));
  memset(p, 0x5A, 4096);
  shmdt(p);
  qtest::LogCapture log;
  ASSERT_TRUE(w.open(CFGDA_TOOL_MODE));
  // Creation fails on the leftover and is logged, yet the open succeeds: tool mode goes on with
  // the existing segment where loader mode gives up.
  EXPECT_TRUE(log.has("[ERR][mOpenSHM]cfg uShmCreate() fail"));
  const char *b = seg();
  for (size_t k = 0; k < 136; k++) ASSERT_EQ(b[k], 0) << k;
  EXPECT_EQ(at<uint32_t>(b, 0x800 + 164), 0x5002u);
  EXPECT_LT(shmget(0x5001, 0, 0), 0);
  EXPECT_TRUE(w.addHost(3, "tool-host"));
}

TEST_F(Seg, BlkArgAndUnknownKindsHaveNoTable) {
  ASSERT_TRUE(w.open());
  qtest::LogCapture log;
  // The 7 must survive the refused calls: a failed query leaves the output alone.
  uint32_t n = 7;
  for (int t : {0, 12, 15, 99}) {
    EXPECT_EQ(w.mng().mGetMaxEleID(static_cast<CFGSHM_DATA_TYPE>(t), &n), uFalse) << t;
  }
  EXPECT_EQ(w.mng().mGetMaxHoldNum(CFGSHM_BLK_STS, nullptr), uFalse);
  EXPECT_EQ(n, 7u);
  EXPECT_TRUE(log.has("[WARN][mGetMaxEleID]UNKOWN DATA TYPE: 12"));
  EXPECT_TRUE(log.has("[ERR][mGetMaxHoldNum]PTR IS NULL!! (ptr addr: "));
}

TEST_F(Seg, HighWaterMarkFromTheSegmentIsBoundedByTheCapacity) {
  openReader();
  // 4294967280 rows, written after the opening checks have passed. Taken as it is, the mark would
  // lead a scan far past the 128 host elements.
  uint32_t huge = 0xFFFFFFF0u;
  memcpy(seg() + 0x800 + 128, &huge, 4);
  uint32_t n = 0;
  EXPECT_EQ(gShmMng.mGetMaxEleID(CFGSHM_HOST_INFO, &n), uTrue);
  EXPECT_EQ(n, 128u);
  HostInfo h;
  EXPECT_EQ(gShmMng.mGetHostInfo("nowhere", &h), uFalse);  // the scan ends at the capacity
}

TEST(ScfgRegion, NextRegionStartsAfterTheLastByteWithAWholeSpareKilobyteOnABoundary) {
  static char base[0x20C800];  // every address the cases compare with lies inside
  EXPECT_EQ(plsmGetNextShmPage(base, 136), base + 1024);
  EXPECT_EQ(plsmGetNextShmPage(base, 1023), base + 1024);
  EXPECT_EQ(plsmGetNextShmPage(base, 1024), base + 2048);
  // The size of the host table: 168 + 8 * 128 + 128 * 16768. It starts at 0x800, so the next table
  // begins at 0x800 + 0x20C800 = 0x20D000, as kRegions has it.
  EXPECT_EQ(plsmGetNextShmPage(base, 2147496), base + 0x20C800);
  qtest::LogCapture log;
  EXPECT_EQ(plsmGetNextShmPage(nullptr, 10), nullptr);
  EXPECT_TRUE(log.has("[ERR][plsmGetNextShmPage]basePtr is null!!!"));
}

TEST(ScfgTables, PrintersNameTheirOwnTableAndRecord) {
  alignas(8) static char region[8192];
  auto *t = reinterpret_cast<SysParamShmHash *>(region);
  ASSERT_EQ(t->mInit(sizeof(region), 4, 0x5001, nullptr), uTrue);
  char buf[1024];
  ASSERT_GT(t->mPrint(buf, sizeof(buf), 0), 0u);
  // rfind from position 0 can match only at the start, so this is a prefix test. The size printed
  // is the head's 168 bytes, not the whole table's.
  EXPECT_EQ(std::string(buf).rfind("<SysParamShmHash> Size[168]\n", 0), 0u);
  EXPECT_NE(std::string(buf).find("mUserArg = 0x5001(20481)\n"), std::string::npos);
  EXPECT_EQ(t->mPrint(nullptr, 10, 0), 0u);
  EXPECT_STREQ(errorData.string, "<SysParamShmHash::mPrint> buff is NULL");

  static HostInfoListEle host{};
  char text[4096];
  ASSERT_GT(host.mPrint(text, sizeof(text), 0), 0u);
  EXPECT_EQ(std::string(text).rfind("<HostInfoListEle> Size[", 0), 0u);
  // A record of 2048 bytes or more is reported by size only; the 1360-byte block status below gets
  // its hex dump.
  EXPECT_NE(std::string(text).find(" Size(16756) is too big(>= 2048)\n"), std::string::npos);
  static BlkStsListEle sts{};
  ASSERT_GT(sts.mPrint(text, sizeof(text), 0), 0u);
  EXPECT_NE(std::string(text).find("(BlkSts)mObj Hex Dump Size = 1360\n"), std::string::npos);
}

TEST(ScfgType, IpcIDReadsAsOneNumberAndPrintsHostBlockInstance) {
  IpcID id = scfgMakeIpcID(2, 7, 1);
  // Host, block and instance take one byte each: 2 * 65536 + 7 * 256 + 1.
  EXPECT_EQ(id.ipcid_i, 0x00020701u);
  EXPECT_STREQ(ipcID2Str(&id), "HostID[2] BlockID[7] InstID[1]");
  const char *first = ipcID2Str(&id);
  IpcID other = scfgMakeIpcID(9, 9, 9);
  // The second call has overwritten the text that first points at, so a result must be used or
  // copied before the next call.
  EXPECT_EQ(ipcID2Str(&other), first);  // one shared buffer
}

TEST(ScfgType, EnumerationTextsAndValuesOutsideTheirTables) {
  char buf[64];
  EXPECT_STREQ(scfgBlkSts2Text(BLK_NONE_STS, buf), "-");
  EXPECT_STREQ(scfgBlkSts2Text(BLK_NORM_STS, buf), "NORM");
  // The end marker, 5, has no text and is printed as a number. So is the negative value below,
  // which must not become a table index.
  EXPECT_STREQ(scfgBlkSts2Text(BLK_STS_END, buf), "unknown(5)");
  EXPECT_STREQ(scfgBlkDRsn2Text(BLK_DRSN_FEXEC, buf), "FAILEXEC");
  EXPECT_STREQ(scfgBlkRWho2Text(-3, buf), "unknown(-3)");
  EXPECT_STREQ(scfgBlkPrio2Text(BLK_PRIO_CRI, buf), "CRI");
  EXPECT_STREQ(SCFG_RTN_STR[scfgRtnBadState], "BAD_STATE");
}

TEST(ScfgType, NamesFitTheirFieldWithTheTerminator) {
  std::string n63(63, 'a');
  std::string n64(64, 'a');
  char field[64];
  memcpy(field, n63.c_str(), 64);
  EXPECT_TRUE(scfgFieldEq(field, sizeof(field), n63.c_str()));
  memcpy(field, n64.data(), 64);  // no terminator inside the field
  EXPECT_FALSE(scfgFieldEq(field, sizeof(field), n64.c_str()));
  HostInfo h{};
  memset(h.mName, 'x', sizeof(h.mName));
  h.mBlkIDList.mCnt = 9999;
  h.mIpcIDList.mCnt = 4097;
  // Corrects the record in place: the last name byte becomes the terminator, leaving 63
  // characters, and both counts drop to their lists' capacity, so loops over them stay inside.
  scfgBound(&h);
  EXPECT_EQ(strlen(h.mName), 63u);
  EXPECT_EQ(h.mBlkIDList.mCnt, 256u);
  EXPECT_EQ(h.mIpcIDList.mCnt, 4096u);
}

}  // namespace
}  // namespace scfgtest

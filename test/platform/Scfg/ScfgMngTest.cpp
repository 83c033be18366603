// Row access of the configuration manager on a segment laid out and filled by the writer.
#include <cstring>
#include <string>

#include "ScfgTestSeg.h"
#include "support/LogCapture.h"

namespace scfgtest {
namespace {

// Two managers work on one segment in these tests: m reads as a client process does, and w.mng()
// writes as the loader. What w stores is visible through m without reopening.
class Mng : public SegTest {
 protected:
  void SetUp() override {
    SegTest::SetUp();
    // A skip raised in SegTest::SetUp only returns from that function, so without this check the
    // reader would be opened on a segment that was not prepared.
    if (IsSkipped()) return;
    openReader();
  }
  CfgSHMMng &m = gShmMng;
};

TEST_F(Mng, AccessorsOfAClosedManagerRefuseAndLeaveTheOutputAlone) {
  // This manager is never initialised, although gShmMng is open in the same process, so the
  // refusal depends on the state of the object and not on that of the segment.
  CfgSHMMng closed;
  qtest::LogCapture log;
  HostInfo h;
  // Each output starts with a value that a read would replace; finding it unchanged at the end
  // shows that the refusal comes before the output is touched.
  h.mID = 99;
  BlkSts s;
  s.mPid = 77;
  SysParam p;
  strcpy(p.mValue, "keep");
  char v[64] = "keep";
  xHostID me = 55;
  BlkInfo b{};
  EXPECT_EQ(closed.mGetHostInfo(kMe, &h), uFalse);
  EXPECT_EQ(closed.mGetBlkSts(scfgMakeIpcID(kMe, kQalm, 0), &s), uFalse);
  EXPECT_EQ(closed.mGetSysParam("HA_PORT", &p), uFalse);
  EXPECT_EQ(closed.mGetSysParam("HA_PORT", v), uFalse);
  EXPECT_EQ(closed.mGetMyHostID(&me), uFalse);
  EXPECT_EQ(closed.mSetBlkInfo(b, uTrue), uFalse);
  // Six calls, six lines: getters and the setter pass the same check, and each logs once.
  EXPECT_EQ(log.count("cfg manager is not inited!!!"), 6u);
  EXPECT_EQ(h.mID, 99);
  EXPECT_EQ(s.mPid, 77);
  EXPECT_STREQ(p.mValue, "keep");
  EXPECT_STREQ(v, "keep");
  EXPECT_EQ(me, 55);
}

TEST_F(Mng, NamesMatchWholeAndWithCase) {
  qtest::LogCapture log;
  BlkInfo b;
  EXPECT_EQ(m.mGetBlkInfo("PLSM", &b), uTrue);
  EXPECT_EQ(b.mID, kPlsm);
  // The three names differ from "PLSM" in case, by a missing last letter and by an extra one, so
  // neither a prefix nor a case-blind comparison would pass.
  for (const char *n : {"plsm", "PLS", "PLSMX"}) EXPECT_EQ(m.mGetBlkInfo(n, &b), uFalse) << n;
  // Empty and null names are turned away before the table is scanned, with one message for both,
  // hence the count of 2 below.
  EXPECT_EQ(m.mGetBlkInfo("", &b), uFalse);
  EXPECT_EQ(m.mGetBlkInfo(static_cast<const char *>(nullptr), &b), uFalse);
  EXPECT_TRUE(log.has("[DUMP][mGetBlkInfo][OK][NAME PLSM BLK INFO GET]"));
  EXPECT_TRUE(log.has("[ERR][mGetBlkInfo]name plsm BLK INFO is not exsit!!!"));
  EXPECT_EQ(log.count("[ERR][mGetBlkInfo]INPUT STRING IS INVAILD (null or len is 0)"), 2u);
}

TEST_F(Mng, GettersByIdCopyTheRowOrReportTheFreeRow) {
  qtest::LogCapture log;
  BlkInfo b;
  EXPECT_EQ(m.mGetBlkInfo(kQalm, &b), uTrue);
  EXPECT_STREQ(b.mName, "QALM");
  EXPECT_EQ(b.mMaxInst, 3u);
  // Id 9 is within the table but its row is free. The getter fails and the reason stays in
  // errorData.string, which a later failing call may overwrite, so it is checked at once.
  EXPECT_EQ(m.mGetBlkInfo(static_cast<xBlockID>(9), &b), uFalse);
  EXPECT_STREQ(errorData.string, "mArray[9] is not used");
  EXPECT_EQ(m.mGetBlkInfo(kQalm, nullptr), uFalse);
  EXPECT_TRUE(log.has("[DUMP][mGetBlkInfo][OK][ID 7(0x00000007) BLK INFO GET]"));
  EXPECT_TRUE(log.has("[WARN][mGetBlkInfo][FAIL][ID 9(0x08x) BLK INFO GET]"));
  EXPECT_TRUE(log.has("[ERR][mGetBlkInfo]PTR IS NULL!! (ptr addr: 0x"));
}

// Ids and indexes start at zero, so a table of 128 hosts ends at 127 and 128 is the first value
// refused. Each call here passes exactly the size of its table.
TEST_F(Mng, IdsAndIndexesAtTheirBoundAreRefused) {
  qtest::LogCapture log;
  HostInfo h;
  LinkSet l;
  VClusIP ip;
  ShmKeyInfo k;
  SemKeyInfo sk;
  SysParam p;
  EXPECT_EQ(m.mGetHostInfo(static_cast<xHostID>(128), &h), uFalse);
  EXPECT_EQ(m.mGetLinkSet(static_cast<xLinkSetID>(512), &l), uFalse);
  EXPECT_EQ(m.mGetVClusIP(static_cast<xVClustIPID>(1024), &ip), uFalse);
  // The u suffix selects the overload taking a row index; the same function name also accepts a
  // key name.
  EXPECT_EQ(m.mGetShmKeyInfo(64u, &k), uFalse);
  EXPECT_EQ(m.mGetSemKeyInfo(64u, &sk), uFalse);
  EXPECT_EQ(m.mGetSysParam(512u, &p), uFalse);
  HostInfo big{};
  // Setters of this kind take the row from the record's own mID. Force only permits overwriting a
  // used row, so it does not help id 200 past a table of 128.
  big.mID = 200;
  EXPECT_EQ(m.mSetHostInfo(big, uTrue), uFalse);
  LinkSet ls{};
  ls.mID = 600;
  EXPECT_EQ(m.mSetLinkSet(ls, uTrue), uFalse);
  // Index getters within the bound read by row.
  EXPECT_EQ(m.mGetShmKeyInfo(0u, &k), uTrue);
  EXPECT_STREQ(k.mName, "HA_SHMKEY");
  EXPECT_EQ(m.mGetSysParam(1u, &p), uTrue);
  EXPECT_STREQ(p.mName, "HA_PORT");
  for (const char *line : {"[ERR][mGetHostInfo]INVAILD IDX: 128 (MAX: 128)",
                           "[ERR][mGetLinkSet]INVAILD IDX: 512 (MAX: 512)",
                           "[ERR][mGetVClusIP]INVAILD IDX: 1024 (MAX: 1024)",
                           "[ERR][mGetShmKeyInfo]INVAILD IDX: 64 (MAX: 64)",
                           "[ERR][mGetSemKeyInfo]INVAILD IDX: 64 (MAX: 64)",
                           "[ERR][mGetSysParam]INVAILD IDX: 512 (MAX: 512)"})
    EXPECT_TRUE(log.has(line)) << line;
  EXPECT_TRUE(log.has("[ERR][mSetHostInfo]INVAILD IDX: 200 (MAX: 128)"));
  EXPECT_TRUE(log.has("[DUMP][mGetSysParam][name:HA_PORT][value:11244]"));
}

// The name field holds 64 bytes with its terminator, so 63 characters is the longest name that can
// match. A longer one is refused by length, and the absence of an "is not exsit" line shows that
// no scan took place.
TEST_F(Mng, SystemParameterNamesOf64CharactersAreRefusedWithoutScanning) {
  qtest::LogCapture log;
  SysParam p;
  std::string n64(64, 'P');
  EXPECT_EQ(m.mGetSysParam(n64.c_str(), &p), uFalse);
  EXPECT_EQ(log.count("is not exsit"), 0u);
  EXPECT_TRUE(log.has("[ERR][mGetSysParam][SYSPARAM NAME/VAULE LEN][MAX: 64][LEN: 64]"));
  // The second capture sees only the next lookup: a name of legal length is scanned for and then
  // reported as missing.
  qtest::LogCapture log2;
  EXPECT_EQ(m.mGetSysParam("NO_SUCH", &p), uFalse);
  EXPECT_TRUE(log2.has("[ERR][mGetSysParam]name NO_SUCH SYSPARAM is not exsit!!!"));
}

// Parameters are appended, not replaced by name, even with force. The two rows present grow to
// three, with "999" in the new one, and the lookup stops at the lower HA_PORT row, so readers
// still get "11244". Changing a parameter therefore takes more than setting it again.
TEST_F(Mng, AppendedDuplicatesLeaveTheLowerRowFound) {
  SysParam p{};
  strcpy(p.mName, "HA_PORT");
  strcpy(p.mValue, "999");
  EXPECT_EQ(w.mng().mSetSysParam(p, uTrue), uTrue);
  uint32_t held = 0;
  ASSERT_EQ(m.mGetMaxHoldNum(CFGSHM_SYSPARAM, &held), uTrue);
  EXPECT_EQ(held, 3u);
  char v[64];
  ASSERT_EQ(m.mGetSysParam("HA_PORT", v), uTrue);
  EXPECT_STREQ(v, "11244");
  // An empty name is refused on writing too, since no lookup could reach such a row.
  SysParam empty{};
  qtest::LogCapture log;
  EXPECT_EQ(w.mng().mSetSysParam(empty, uTrue), uFalse);
  EXPECT_TRUE(log.has("[ERR][mSetSysParam]INPUT STRING IS INVAILD (null or len is 0)"));
}

TEST_F(Mng, AppendToAFullTableIsRefused) {
  // The fill already holds one key, HA_SHMKEY in row 0, so 63 more bring the table to exactly 64
  // rows.
  for (int i = 1; i < 64; i++) {
    ASSERT_TRUE(w.addShmKey(("K" + std::to_string(i)).c_str(), static_cast<uint32_t>(i)));
  }
  qtest::LogCapture log;
  EXPECT_FALSE(w.addShmKey("ONE_TOO_MANY", 1));
  // The lowest free index has reached the table size, 64 against 64, and that equality is what
  // marks the table as full.
  EXPECT_STREQ(errorData.string, "Array is Full. mMinEmptyId(64)==mMaxEleNum(64)");
  EXPECT_TRUE(log.has("[WARN][mSetShmKeyInfo][FAIL][SET][SHM KEY INFO]"));
}

// A cluster record goes to the row named by its mID. Without force a used row is kept and the call
// fails; with force it is overwritten.
TEST_F(Mng, RowsAtTheirIdAreWrittenFreeOrForced) {
  VClusInfo c{};
  c.mID = 5;
  strcpy(c.mName, "clus5");
  EXPECT_EQ(w.mng().mSetVClusInfo(c, uFalse), uTrue);  // a free row needs no force
  strcpy(c.mName, "clus5b");
  qtest::LogCapture log;
  EXPECT_EQ(w.mng().mSetVClusInfo(c, uFalse), uFalse);
  EXPECT_TRUE(log.has("[WARN][mSetVClusInfo]>> Already Used idx(5)"));
  EXPECT_TRUE(log.has("[WARN][mSetVClusInfo][FAIL][ID 5(0x00000005) VCLUSTER INFO SET]"));
  EXPECT_EQ(w.mng().mSetVClusInfo(c, uTrue), uTrue);
  uint32_t held = 0;
  ASSERT_EQ(m.mGetMaxHoldNum(CFGSHM_VCLUST_INFO, &held), uTrue);
  // The second successful write replaced row 5 and did not add to the number of rows held.
  EXPECT_EQ(held, 1u);
  VClusInfo got;
  ASSERT_EQ(m.mGetVClusInfo(static_cast<xVClustID>(5), &got), uTrue);
  EXPECT_STREQ(got.mName, "clus5b");
  // The name lookup reads the current row contents, so the new name is found straight after the
  // overwrite.
  ASSERT_EQ(m.mGetVClusInfo("clus5b", &got), uTrue);
}

// Status rows are found by comparing the full 32-bit ipcid_i, not by position. An existing key
// needs force and keeps its row; an unknown key takes a free row without force.
TEST_F(Mng, BlockStatusIsUpsertedByItsWholeIpcID) {
  BlkSts s;
  ASSERT_EQ(m.mGetBlkSts(scfgMakeIpcID(kMe, kQalm, 0), &s), uTrue);
  uint32_t held = 0;
  s.mDownCnt = 9;
  qtest::LogCapture log;
  EXPECT_EQ(m.mSetBlkSts(s, uFalse), uFalse);
  // The instance just read sits in row 0, which is the row the unforced write finds in use.
  EXPECT_STREQ(errorData.string, "Already Used idx(0)");
  EXPECT_EQ(m.mSetBlkSts(s, uTrue), uTrue);
  ASSERT_EQ(m.mGetMaxHoldNum(CFGSHM_BLK_STS, &held), uTrue);
  EXPECT_EQ(held, 3u);
  // A filler byte of its own makes another key: a new row at the lowest free index.
  s.mIpcID.ipcid_s.mPadding = 1;
  EXPECT_EQ(m.mSetBlkSts(s, uFalse), uTrue);
  ASSERT_EQ(m.mGetMaxHoldNum(CFGSHM_BLK_STS, &held), uTrue);
  EXPECT_EQ(held, 4u);
  BlkSts row;
  ASSERT_EQ(m.mGetBlkSts(3u, &row), uTrue);
  // From the high byte down the key reads filler 01, host 01, block 07, instance 00. Code that
  // builds an IpcID by hand must clear the filler, or it will miss the row stored under
  // 0x00010700.
  EXPECT_EQ(row.mIpcID.ipcid_i, 0x01010700u);
  EXPECT_TRUE(log.has("[ERR][mSetBlkSts][FAIL][ID 0x00010700 SET]"));
  EXPECT_TRUE(log.has("[DUMP][mSetBlkSts][OK][ID 0x01010700 SET]"));
}

// mGetBlkSts is chosen by argument type: an IpcID is a key, a pid_t a process id on this host, an
// unsigned number a row index. A literal of the wrong type silently selects another search.
TEST_F(Mng, BlockStatusByProcessIdOnThisHostAndByIndex) {
  qtest::LogCapture log;
  BlkSts s;
  // The mate's QALM instance has the same process id, 4242, so the host has to be part of the
  // match for the answer to be this host's row.
  ASSERT_EQ(m.mGetBlkSts(kPid, &s), uTrue);
  EXPECT_EQ(s.mIpcID.ipcid_s.mHostID, kMe);
  EXPECT_EQ(m.mGetBlkSts(static_cast<pid_t>(0), &s), uFalse);
  // A process id whose only row is on the mate is not this host's.
  BlkSts mate;
  ASSERT_EQ(w.mng().mGetBlkSts(scfgMakeIpcID(kMate, kQalm, 0), &mate), uTrue);
  mate.mPid = 777;
  ASSERT_EQ(w.mng().mSetBlkSts(mate, uTrue), uTrue);
  EXPECT_EQ(m.mGetBlkSts(static_cast<pid_t>(777), &s), uFalse);
  // The limit is the number of rows held, not the size of the table: with three rows, index 2 is
  // the last one readable.
  EXPECT_EQ(m.mGetBlkSts(3u, &s), uFalse);
  EXPECT_EQ(m.mGetBlkSts(2u, &s), uTrue);
  EXPECT_EQ(s.mIpcID.ipcid_s.mHostID, kMate);
  EXPECT_TRUE(log.has("[DUMP][mGetBlkSts][OK][IPC ID: 0x00010700 GET][PID: 4242][COMP: 0][ST: 4]"));
  EXPECT_TRUE(log.has("[ERR][mGetBlkSts]pid is 0 !!!!"));
  EXPECT_TRUE(log.has("[ERR][mGetBlkSts][FAIL][IPC PID: 777 IS NOT EXIST]"));
  EXPECT_TRUE(log.has("[ERR][mGetBlkSts]array idx(3) is invailed (max:3)"));
}

// The manager asks the system for the host name and looks that name up in the host table. Setting
// the name needs privilege over the UTS namespace in which the test runs.
TEST_F(Mng, OwnHostIsFoundOnlyByItsExactName) {
  xHostID me = 0;
  ASSERT_EQ(m.mGetMyHostID(&me), uTrue);
  EXPECT_EQ(me, kMe);
  // A variant in capitals and a name with a domain appended are both strangers to the table;
  // neither is folded or cut before the comparison.
  for (const char *name : {"QALM-HOST", "qalm-host.example.net"}) {
    ASSERT_EQ(sethostname(name, strlen(name)), 0);
    qtest::LogCapture log;
    me = 0;
    EXPECT_EQ(m.mGetMyHostID(&me), uFalse) << name;
    // The output keeps its value on failure, so a caller that ignores the result goes on with
    // whatever it had put there.
    EXPECT_EQ(me, 0);
    EXPECT_TRUE(
        log.has(std::string("[ERR][mGetMyHostID]Host(") + name + ") is not registered in SCFG"));
    EXPECT_TRUE(log.has(std::string("[ERR][mGetHostInfo]name ") + name));
  }
}

// Both lists are made by scanning the table for rows of the host, so they come out in row order
// whatever the order of adding: set 5 is added before set 3 but listed after it.
TEST_F(Mng, HostListsOfLinkSetsAndVirtualServers) {
  ASSERT_TRUE(w.addLinkSet(0, "row0", kMe, 4, bkIPvModeV4, "10.0.0.9"));
  ASSERT_TRUE(w.addLinkSet(5, "ls5", kMe, 2, bkIPvModeV4, "10.0.0.5"));
  ASSERT_TRUE(w.addLinkSet(3, "ls3", kMe, 4, bkIPvModeV6, "fd00::3"));
  ASSERT_TRUE(w.addLinkSet(4, "ls4", kMate, 4, bkIPvModeV4, "10.0.1.4"));
  LinkSetIDList l;
  // The stale count shows that the list is reset before it is filled; otherwise the two entries
  // would be counted on from 77.
  l.mCnt = 77;
  ASSERT_EQ(m.mGetHostLinkSetIDList(kMe, &l), uTrue);
  ASSERT_EQ(l.mCnt, 2u);  // row 0 never listed
  EXPECT_EQ(l.mList[0], 3);
  EXPECT_EQ(l.mList[1], 5);
  // Host 9 has no row of its own, yet the call succeeds with an empty list. Only an id outside the
  // host table, such as 128 below, is an error.
  ASSERT_EQ(m.mGetHostLinkSetIDList(static_cast<xHostID>(9), &l), uTrue);
  EXPECT_EQ(l.mCnt, 0u);
  qtest::LogCapture log;
  EXPECT_EQ(m.mGetHostLinkSetIDList(static_cast<xHostID>(128), &l), uFalse);

  // Hosts alternate so that the filter is exercised: servers 0, 4 and 9 belong to kMe and 6 to the
  // mate. Unlike link sets, row 0 is listed for servers.
  for (xVServerID v : {0, 4, 6, 9}) {
    ASSERT_TRUE(w.addVServ(v, ("vs" + std::to_string(v)).c_str(), v == 6 ? kMate : kMe, {}));
  }
  VServIDList vl;
  ASSERT_EQ(m.mGetHostVservIDList(kMe, &vl), uTrue);
  ASSERT_EQ(vl.mCnt, 2u);  // the list holds two; the third server of the host is left out
  EXPECT_EQ(vl.mList[0], 0);
  EXPECT_EQ(vl.mList[1], 4);
  VServInfo vs;
  ASSERT_EQ(m.mGetVServInfo(static_cast<xVServerID>(6), &vs), uTrue);
  EXPECT_TRUE(log.has("[DUMP][mGetVServInfo][GET CHECK][VID; 6 HID: 2 NAME: vs6]"));
  EXPECT_TRUE(log.has("[ERR][mGetHostLinkSetIDList]INVAILD IDX: 128 (MAX: 128)"));
}

// QALM is in both subsystems, and the one added first has the higher row. The scan runs upward
// from the low rows, so SUB2 is returned.
TEST_F(Mng, SubsystemOfABlockIsTheLowerRowListingIt) {
  ASSERT_TRUE(w.addSubsys(4, "SUB4", {kPlsm, kQalm}));
  ASSERT_TRUE(w.addSubsys(2, "SUB2", {3, kQalm}));
  SubsysInfo s;
  ASSERT_EQ(m.mGetSubsysInfoByBlock(kQalm, &s), uTrue);
  EXPECT_STREQ(s.mName, "SUB2");
  qtest::LogCapture log;
  // Block 0 is refused before the scan, while 99 is searched for and found nowhere. Both fail, and
  // only the log tells which case it was.
  EXPECT_EQ(m.mGetSubsysInfoByBlock(0, &s), uFalse);
  EXPECT_EQ(m.mGetSubsysInfoByBlock(99, &s), uFalse);
  EXPECT_TRUE(log.has("[ERR][mGetSubsysInfoByBlock]blkID is 0 !!!!"));
  EXPECT_TRUE(log.has("[ERR][mGetSubsysInfoByBlock]BlockID[99] don't placed any subsystem"));
}

// These tables are searched by the record's id, which is not its position: the argument record
// with id 300 lands in row 0, where the index getter finds it.
TEST_F(Mng, KeyScansOfArgumentsAndFaultProcedures) {
  BIInfo a{};
  a.mID = 300;
  a.mBlkID = kQalm;
  strcpy(a.mArg, "-i 0");
  EXPECT_EQ(w.mng().mSetBII(a, uFalse), uTrue);
  strcpy(a.mArg, "-i 1");
  EXPECT_EQ(w.mng().mSetBII(a, uFalse), uFalse);  // same key, not forced
  EXPECT_EQ(w.mng().mSetBII(a, uTrue), uTrue);
  BIInfo got;
  ASSERT_EQ(m.mGetBII(300, &got), uTrue);
  EXPECT_STREQ(got.mArg, "-i 1");
  ASSERT_EQ(m.mGetBIIIDX(0u, &got), uTrue);
  BFProc f{};
  f.mID = kQalm;
  f.mAct = BFP_HOST_RESTART;
  EXPECT_EQ(w.mng().mSetBFP(f, uFalse), uTrue);
  BFProc bf;
  qtest::LogCapture log;
  ASSERT_EQ(m.mGetBFP(kQalm, &bf), uTrue);
  EXPECT_EQ(bf.mAct, BFP_HOST_RESTART);
  EXPECT_EQ(m.mGetBFP(kPlsm, &bf), uFalse);
  EXPECT_TRUE(log.has("[DUMP][mGetBFP][OK][GET][Block Fault Info.][7:0x00000007]"));
  EXPECT_TRUE(log.has("[WARN][mGetBFP][FAIL][Block Fault Info.][1 is not exsit!!]"));
  // The default procedure has its own getter and carries id 0. A block without a record, as kPlsm
  // here, fails in mGetBFP and does not silently receive the default, so a caller wanting it must
  // ask for it.
  ASSERT_EQ(m.mGetDefBFP(&bf), uTrue);
  EXPECT_EQ(bf.mID, 0);
  EXPECT_EQ(bf.mAct, BFP_SWITCH_OVER);
  EXPECT_EQ(bf.mStby, BFP_SYSTEM_DOWN);
  EXPECT_EQ(bf.mActAlone, BFP_SYSTEM_RESTART);
  EXPECT_EQ(bf.mStbyAlone, BFP_SYSTEM_DOWN);
}

TEST_F(Mng, RowsFromTheSegmentAreBoundedWhenCopiedOut) {
  // The loader's process writes a host row without a terminator and with counts past its lists.
  char *row = seg() + 0x800 + 168 + 8 * 128 + 16768 * kMate + 4;
  memset(row + 1, 'z', 64);
  uint32_t huge = 70000;
  // The two counts lie 260 bytes apart, which is a four-byte count followed by 256 one-byte block
  // ids; the second count belongs to the instance list.
  memcpy(row + 104, &huge, 4);
  memcpy(row + 364, &huge, 4);
  HostInfo h;
  ASSERT_EQ(m.mGetHostInfo(kMate, &h), uTrue);
  // The copy keeps 63 of the 64 letters and ends them with a terminator, and it cuts both counts
  // of 70000 to the capacity of their lists, 256 and 4096. Code looping over the copy up to mCnt
  // thus stays inside the arrays.
  EXPECT_EQ(strlen(h.mName), 63u);
  EXPECT_EQ(h.mBlkIDList.mCnt, 256u);
  EXPECT_EQ(h.mIpcIDList.mCnt, 4096u);
  // A name lookup never matches a field without its terminator.
  EXPECT_EQ(m.mGetHostInfo(std::string(64, 'z').c_str(), &h), uFalse);
}

// mUpdBlkSts hands the current row to a callback and stores the result. mSetBlkSts writes a whole
// record, so a process using it with an older copy would undo what another process had changed
// since.
TEST_F(Mng, LockedUpdateChangesItsFieldsAndMakesNoRow) {
  IpcID id = scfgMakeIpcID(kMe, kQalm, 1);
  // The loader changes a field of its own after this process last read the row.
  BlkSts loader;
  ASSERT_EQ(w.mng().mGetBlkSts(id, &loader), uTrue);
  loader.mDownCnt = 5;
  ASSERT_EQ(w.mng().mSetBlkSts(loader, uTrue), uTrue);
  BlkSts after;
  // The callback captures nothing and gets its input through the void pointer, so arg must point
  // to a uint32_t that lives until the call returns.
  auto stamp = [](BlkSts *r, void *arg) {
    r->mStamp = 0;
    r->mLogLevel = *static_cast<uint32_t *>(arg);
  };
  uint32_t lev = 0x1234;
  ASSERT_EQ(m.mUpdBlkSts(id, stamp, &lev, &after), uTrue);
  EXPECT_EQ(after.mLogLevel, 0x1234u);
  // The loader's count of 5 survives, because the callback worked on the row as stored and touched
  // only mStamp and mLogLevel.
  EXPECT_EQ(after.mDownCnt, 5);
  EXPECT_EQ(after.mBlkSts, BLK_WAIT_STS);
  uint32_t held = 0;
  qtest::LogCapture log;
  // Instance 3 has no status row. An update fails there and the count stays at three, where
  // mSetBlkSts would have added a row.
  EXPECT_EQ(m.mUpdBlkSts(scfgMakeIpcID(kMe, kQalm, 3), stamp, &lev, nullptr), uFalse);
  ASSERT_EQ(m.mGetMaxHoldNum(CFGSHM_BLK_STS, &held), uTrue);
  EXPECT_EQ(held, 3u);
  // The key is logged in decimal: 67331 is 0x00010703, that is host 1, block 7, instance 3.
  EXPECT_TRUE(log.has("[WARN][mUpdBlkSts][FAIL][BLOCK STS][67331 is not exsit!!]"));
}

TEST_F(Mng, LoaderRecordIsWrittenAndReadWithoutLock) {
  // The opposite value is set beforehand, so the uFalse read next must have come from the segment.
  Boolean done = uTrue;
  ASSERT_EQ(m.mGetLoadingStatus(&done), uTrue);
  EXPECT_EQ(done, uFalse);
  ASSERT_EQ(w.mng().mSetLoadingStatus(uTrue), uTrue);
  ASSERT_EQ(w.mng().mSetSignature(42), uTrue);
  uint64_t sig = 0;
  qtest::LogCapture log;
  ASSERT_EQ(m.mGetLoadingStatus(&done), uTrue);
  EXPECT_EQ(done, uTrue);
  ASSERT_EQ(m.mGetSignature(&sig), uTrue);
  EXPECT_EQ(sig, 42u);
  EXPECT_EQ(m.mGetLoadingStatus(nullptr), uFalse);
  EXPECT_TRUE(log.has("<mGetSignature> : Signature(42)"));
  EXPECT_TRUE(log.has("[ERR][mGetLoadingStatus]PTR IS NULL!!"));
}

}  // namespace
}  // namespace scfgtest

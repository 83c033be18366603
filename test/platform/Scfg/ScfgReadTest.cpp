// The flat interface's reads: hosts, blocks, instances and their addresses, names and lists,
// status rows, ports, link-set addresses and the printers.
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "ScfgTestSeg.h"
#include "platform/Scfg/Scfg.h"
#include "support/LogCapture.h"

namespace scfgtest {
namespace {

// Rows that a test adds through w after the library was opened are seen by the next call, since
// both sides use the same segment.
class Read : public OpenSegTest {};

// The list is made by trying the ids in turn. With hosts 1, 2 and 5 present, ids 3 and 4 each
// leave a warning and no gap in the list, and host 0 is left out although it has a row.
TEST_F(Read, HostIdListSkipsIdsWithoutRowAndRowZero) {
  ASSERT_TRUE(w.addHost(5, "host5"));
  ASSERT_TRUE(w.addHost(0, "host0"));
  HostIDList l;
  qtest::LogCapture log;
  ASSERT_EQ(scfgGetHostIDList(&l), scfgRtnSucc);
  ASSERT_EQ(l.mCnt, 3u);
  EXPECT_EQ(l.mList[0], 1);
  EXPECT_EQ(l.mList[1], 2);
  EXPECT_EQ(l.mList[2], 5);
  EXPECT_TRUE(log.has("[WARN][scfgGetHostIDList]fail to get host info hid(3) "));
  EXPECT_TRUE(log.has("[WARN][scfgGetHostIDList]fail to get host info hid(4) "));
  EXPECT_TRUE(log.has("[DUMP][scfgGetHostIDList] Count[3]"));
}

TEST_F(Read, BlockAndInstanceLists) {
  BlkIDList b;
  ASSERT_EQ(scfgGetBlkIDList(&b), scfgRtnSucc);
  ASSERT_EQ(b.mCnt, 2u);
  EXPECT_EQ(b.mList[0], kPlsm);
  EXPECT_EQ(b.mList[1], kQalm);
  IpcIDList i;
  ASSERT_EQ(scfgGetBlkInstIDList(&i), scfgRtnSucc);
  ASSERT_EQ(i.mCnt, 3u);
  // Instances follow the order of the status rows: the two of this host come first, then the
  // mate's.
  EXPECT_EQ(i.mList[2].ipcid_i, scfgMakeIpcID(kMate, kQalm, 0).ipcid_i);

  HostIDList h;
  ASSERT_EQ(scfgGetBlkHostIDList(kQalm, &h), scfgRtnSucc);
  ASSERT_EQ(h.mCnt, 2u);
  EXPECT_EQ(h.mList[0], kMe);
  EXPECT_EQ(h.mList[1], kMate);
  // A known block that is placed nowhere is a success with an empty list, so callers must look at
  // mCnt and not only at the result.
  ASSERT_EQ(scfgGetBlkHostIDList(kPlsm, &h), scfgRtnSucc);  // configured on no host
  EXPECT_EQ(h.mCnt, 0u);
  qtest::LogCapture log;
  // The highest block id in use is 7, which makes the bound 8, so 8 is the first id too large; 0
  // is refused as well.
  for (xBlockID bad : {0, 8, 200}) {
    // The leftover count shows that a refusal also empties the list, so a caller ignoring the code
    // loops over nothing.
    h.mCnt = 9;
    EXPECT_EQ(scfgGetBlkHostIDList(bad, &h), scfgRtnBadVal) << int(bad);
    EXPECT_EQ(h.mCnt, 0u);
  }
  EXPECT_TRUE(log.has("[ERR][scfgGetBlkHostIDList]invailed block id(8), block elem id(8)"));
}

// ScfgHostInfo joins the host row with the link sets that belong to the host. The set list is
// built at each call, so set 4, added after the first read, is in the second.
TEST_F(Read, HostRecordsWithTheirLinkSets) {
  ScfgHostInfo hi;
  ASSERT_EQ(scfgGetHostInfo(kMe, &hi), scfgRtnSucc);
  EXPECT_STREQ(hi.mName, kMyHost);
  EXPECT_EQ(hi.mBlkIDList.mCnt, 1u);
  EXPECT_EQ(hi.mIpcIDList.mCnt, 2u);
  EXPECT_EQ(hi.mLinkSetIDList.mCnt, 0u);
  ASSERT_TRUE(w.addLinkSet(4, "ls4", kMe, 4, bkIPvModeV4, "10.0.0.4"));
  ASSERT_EQ(scfgGetMyHostInfo(&hi), scfgRtnSucc);
  EXPECT_EQ(hi.mID, kMe);
  ASSERT_EQ(hi.mLinkSetIDList.mCnt, 1u);
  EXPECT_EQ(hi.mLinkSetIDList.mList[0], 4);
  ASSERT_EQ(scfgGetHostInfo(kOtherHost, &hi), scfgRtnSucc);
  EXPECT_EQ(hi.mID, kMate);
  qtest::LogCapture log;
  // The same request fails in three ways: an unknown id or name is scfgRtnNotExist, an empty name
  // scfgRtnBadArg, and a machine whose own name is not in the table scfgRtnFail.
  EXPECT_EQ(scfgGetHostInfo(static_cast<xHostID>(9), &hi), scfgRtnNotExist);
  EXPECT_EQ(scfgGetHostInfo("nowhere", &hi), scfgRtnNotExist);
  EXPECT_EQ(scfgGetHostInfo("", &hi), scfgRtnBadArg);
  ASSERT_EQ(sethostname("stranger", 8), 0);
  EXPECT_EQ(scfgGetMyHostInfo(&hi), scfgRtnFail);
  xHostID me = 77;
  EXPECT_EQ(scfgGetMyHostID(&me), scfgRtnFail);
  // The value put in beforehand is still there, so the output is written only once the own host
  // has been found.
  EXPECT_EQ(me, 77);
  EXPECT_TRUE(log.has("[ERR][scfgGetHostInfo]fail to get host sts (9)"));
  EXPECT_TRUE(log.has("[ERR][scfgGetHostInfo]fail to get host sts (nowhere)"));
  EXPECT_TRUE(log.has("[ERR][scfgGetMyHostInfo]fail to get current host id"));
}

TEST_F(Read, BlockRecordsAndSingleValues) {
  ASSERT_TRUE(w.addBlock(9, "BIG", 300));
  ScfgBlkInfo bi;
  ASSERT_EQ(scfgGetBlkInfo("BIG", &bi), scfgRtnSucc);
  // The field has eight bits, so 300 is kept as 300 - 256 = 44, and the getter for the single
  // value reports the same number. The cast makes the comparison independent of whether char is
  // signed.
  EXPECT_EQ(static_cast<uint8_t>(bi.mMaxInst), 44);
  EXPECT_STREQ(bi.mPrioStr, "NORM");
  xui8 maxInst = 0;
  ASSERT_EQ(scfgGetBlkMaxInstNum(9, &maxInst), scfgRtnSucc);
  EXPECT_EQ(maxInst, 44);
  xui32 stamp = 0;
  ASSERT_EQ(scfgGetBlkMaxStamp(kQalm, &stamp), scfgRtnSucc);
  EXPECT_EQ(stamp, 10u);
  xBlockID id = 0;
  ASSERT_EQ(scfgGetBlkID("QALM", &id), scfgRtnSucc);
  EXPECT_EQ(id, kQalm);
  char name[64];
  ASSERT_EQ(scfgGetBlkName(kQalm, name), scfgRtnSucc);
  EXPECT_STREQ(name, "QALM");
  char four[5] = "zzzz";
  qtest::LogCapture log;
  // "QALM" needs five bytes with its terminator. At size 4 the buffer is left alone, not filled
  // with a shortened name; size 5 is enough.
  EXPECT_EQ(scfgGetBlkName(kQalm, four, 4), scfgRtnBadVal);
  EXPECT_STREQ(four, "zzzz");
  EXPECT_EQ(scfgGetBlkName(kQalm, four, 5), scfgRtnSucc);
  EXPECT_STREQ(four, "QALM");
  // Id 3 is a free row below the highest block. The record, the instance maximum and the name all
  // report it as scfgRtnNotExist.
  EXPECT_EQ(scfgGetBlkInfo(static_cast<xBlockID>(3), &bi), scfgRtnNotExist);
  EXPECT_EQ(scfgGetBlkMaxInstNum(3, &maxInst), scfgRtnNotExist);
  EXPECT_EQ(scfgGetBlkName(3, name), scfgRtnNotExist);
  EXPECT_TRUE(log.has("[ERR][scfgGetBlkName]buf size(4) is less then blkInfo.mName (4)"));
  EXPECT_TRUE(log.has("[ERR][scfgGetBlkInfo][BLK ID: 3]"));
  EXPECT_TRUE(log.has("[ERR][scfgGetBlkName]fail to get blk info (bid: 3) "));
}

// The code for an unknown name depends on the function and even on the order of its arguments:
// scfgGetBlkIpcID gives scfgRtnFail with the name first and scfgRtnNotExist with the host first.
// Callers compare these codes, so sharing a lookup between the forms must not level them.
TEST_F(Read, UnknownBlockNameGivesEachFormItsOwnCode) {
  ScfgBlkInfo bi;
  ScfgBlkInstInfo ii;
  xBlockID bid;
  IpcID id;
  EXPECT_EQ(scfgGetBlkID("NOPE", &bid), scfgRtnFail);
  EXPECT_EQ(scfgGetBlkInstInfo(kMe, "NOPE", 0, &ii), scfgRtnFail);
  EXPECT_EQ(scfgGetBlkIpcID("NOPE", kMe, 0, &id), scfgRtnFail);
  EXPECT_EQ(scfgGetBlkInfo("NOPE", &bi), scfgRtnNotExist);
  EXPECT_EQ(scfgGetMyBlkInstInfo("NOPE", 0, &ii), scfgRtnNotExist);
  EXPECT_EQ(scfgGetBlkIpcID(kMe, "NOPE", 0, &id), scfgRtnNotExist);
  EXPECT_EQ(scfgGetMyIpcID("NOPE", 0, &id), scfgRtnNotExist);
  // The name-first form checks its name only for null.
  EXPECT_EQ(scfgGetBlkIpcID("", kMe, 0, &id), scfgRtnFail);
  EXPECT_EQ(scfgGetBlkIpcID(static_cast<const char *>(nullptr), kMe, 0, &id), scfgRtnBadArg);
}

TEST_F(Read, OwnAddressNeedsTheInstancesStatusRow) {
  IpcID id;
  // The pattern fills all four bytes, the filler included. On success the result must be exactly
  // 0x00010701, which shows that the filler is cleared; on failure the pattern must remain.
  id.ipcid_i = 0xAAAAAAAA;
  ASSERT_EQ(scfgGetMyIpcID("QALM", 1, &id), scfgRtnSucc);
  EXPECT_EQ(id.ipcid_i, 0x00010701u);
  id.ipcid_i = 0xAAAAAAAA;
  qtest::LogCapture log;
  // Instance 2 is within QALM's maximum of 3, so it is the missing status row and not the range
  // that refuses it.
  EXPECT_EQ(scfgGetMyIpcID("QALM", 2, &id), scfgRtnNotExist);  // instance 2 has no row
  EXPECT_EQ(id.ipcid_i, 0xAAAAAAAAu);
  EXPECT_EQ(scfgGetMyIpcID(kQalm, 2, &id), scfgRtnNotExist);
  // Naming the host explicitly goes through the same check, and the mate's instance 0 has its
  // status row.
  EXPECT_EQ(scfgGetBlkIpcID("QALM", kMate, 0, &id), scfgRtnSucc);
  EXPECT_EQ(id.ipcid_i, 0x00020700u);
  EXPECT_TRUE(log.has("[WARN][scfgGetBlkIpcID]invailed ipcid HostID[1] BlockID[7] InstID[2]"));
  ASSERT_EQ(sethostname("stranger", 8), 0);
  // The own host is resolved first. When that fails the result is scfgRtnFail, although instance 0
  // does have a status row.
  EXPECT_EQ(scfgGetMyIpcID("QALM", 0, &id), scfgRtnFail);
}

// The search takes a host and a process id, and accepts only a row whose state counts as running.
// Both hosts have a row with kPid, so the host given decides between 0x00010700 and the mate's
// instance.
TEST_F(Read, InstanceOfAProcessIsARunningOneOnThatHost) {
  IpcID id;
  ASSERT_EQ(scfgGetBlkIpcID(kMe, kPid, &id), scfgRtnSucc);
  EXPECT_EQ(id.ipcid_i, 0x00010700u);
  qtest::LogCapture log;
  EXPECT_EQ(scfgGetBlkIpcID(kMe, kPid + 1, &id), scfgRtnFail);  // instance 1 is waiting
  // The process id is checked before the host: host 9 does not exist either, but the answer is
  // scfgRtnBadVal for the zero id. With a proper id the missing host is reported next.
  EXPECT_EQ(scfgGetBlkIpcID(static_cast<xHostID>(9), static_cast<pid_t>(0), &id), scfgRtnBadVal);
  EXPECT_EQ(scfgGetBlkIpcID(static_cast<xHostID>(9), kPid, &id), scfgRtnNotExist);
  EXPECT_TRUE(log.has("[WARN][scfgGetBlkIpcID]fail to find blk inst info by pid(4243)"));
  EXPECT_TRUE(log.has("[WARN][scfgGetBlkIpcID]invaield pid(0)"));
  EXPECT_TRUE(log.has("[WARN][scfgGetBlkIpcID] host(9) not exist"));
}

TEST_F(Read, InstanceRecordsInEveryForm) {
  ScfgBlkInstInfo ii;
  // This lookup ignores the state, in contrast to scfgGetBlkIpcID, which refuses the same waiting
  // process.
  ASSERT_EQ(scfgGetMyBlkInstInfo(kPid + 1, &ii), scfgRtnSucc);  // any state on this host
  EXPECT_EQ(ii.mIpcID.ipcid_i, 0x00010701u);
  EXPECT_STREQ(ii.mName, "QALM");
  // The port is derived as the block's base of 5000 plus the instance number, here 1.
  EXPECT_EQ(ii.mPort, 5001);
  EXPECT_STREQ(ii.mStsStr, "WAIT");
  EXPECT_STREQ(ii.mRWhoStr, "PLSM");
  EXPECT_STREQ(ii.mDRsnStr, "NONE");
  // The mate's record carries the same process id as the local instance 0, so a process id alone
  // does not identify an instance across hosts.
  ASSERT_EQ(scfgGetBlkInstInfo(kMate, kQalm, 0, &ii), scfgRtnSucc);
  EXPECT_EQ(ii.mPid, kPid);
  ASSERT_EQ(scfgGetBlkInstInfo(kMe, "QALM", 0, &ii), scfgRtnSucc);
  ASSERT_EQ(scfgGetMyBlkInstInfo("QALM", 1, &ii), scfgRtnSucc);
  ASSERT_EQ(scfgGetMyBlkInstInfo(kQalm, 0, &ii), scfgRtnSucc);
  EXPECT_STREQ(scfgBlkInstInfo2Str(&ii),
               "HostID[1] BlockID[7] InstID[0] pid(4242) port(5000) sts(NORM) reason(NONE) "
               "by(PLSM)");
  qtest::LogCapture log;
  // An unknown process id is scfgRtnBadVal, while an address without a status row is
  // scfgRtnNotExist. The pid_t cast picks the form that searches by process.
  EXPECT_EQ(scfgGetMyBlkInstInfo(static_cast<pid_t>(999), &ii), scfgRtnBadVal);
  EXPECT_EQ(scfgGetBlkInstInfo(scfgMakeIpcID(kMe, kQalm, 3), &ii), scfgRtnNotExist);
  EXPECT_TRUE(log.has("[ERR][scfgGetMyBlkInstInfo]fail to get blk sts (pid: 999)"));
  EXPECT_TRUE(
      log.has("[ERR][scfgGetBlkInstInfo]fail to get blk sts. HostID[1] BlockID[7] "
              "InstID[3]"));
}

// One address per case: norm is running, wait is moved to BLK_ALVE_STS below, and none has no
// status row.
TEST_F(Read, StatusRowsByAddress) {
  IpcID norm = scfgMakeIpcID(kMe, kQalm, 0);
  IpcID wait = scfgMakeIpcID(kMe, kQalm, 1);
  IpcID none = scfgMakeIpcID(kMe, kQalm, 3);
  pid_t pid = 0;
  ASSERT_EQ(scfgGetBlkInstPID(norm, &pid), scfgRtnSucc);
  EXPECT_EQ(pid, kPid);
  BlkSts s;
  // The row is read first and only its state is changed, because the forced write replaces the
  // entire record and would otherwise lose the process id and the rest.
  ASSERT_EQ(w.mng().mGetBlkSts(wait, &s), uTrue);
  s.mBlkSts = BLK_ALVE_STS;
  ASSERT_EQ(w.mng().mSetBlkSts(s, uTrue), uTrue);
  pid = 1;
  xui16 port = 0;
  SCFG_BLK_STS sts = BLK_NONE_STS;
  char text[64] = "";
  char two[2] = "?";
  qtest::LogCapture log;
  // Only the process id depends on the state: an instance that is alive but not normal gives
  // scfgRtnBadState and leaves pid at 1, while its port and state can still be read.
  EXPECT_EQ(scfgGetBlkInstPID(wait, &pid), scfgRtnBadState);
  EXPECT_EQ(pid, 1);
  EXPECT_EQ(scfgGetBlkInstPID(none, &pid), scfgRtnNotExist);
  EXPECT_EQ(scfgGetBlkInstPort(wait, &port), scfgRtnSucc);
  EXPECT_EQ(port, 5001);
  EXPECT_EQ(scfgGetBlkInstSts(wait, &sts), scfgRtnSucc);
  EXPECT_EQ(sts, BLK_ALVE_STS);
  EXPECT_EQ(scfgGetBlkInstSts(none, &sts), scfgRtnNotExist);
  // For a missing row the text form returns scfgRtnFail where the numeric form returns
  // scfgRtnNotExist.
  EXPECT_EQ(scfgGetBlkInstStsStr(none, text), scfgRtnFail);
  EXPECT_EQ(scfgGetBlkInstStsStr(wait, text), scfgRtnSucc);
  EXPECT_STREQ(text, "ALVE");
  // "ALVE" takes five bytes with its terminator, so two are refused and the text in the buffer
  // stays.
  EXPECT_EQ(scfgGetBlkInstStsStr(wait, two, sizeof(two)), scfgRtnBadVal);
  EXPECT_STREQ(two, "?");
  EXPECT_TRUE(
      log.has("[WARN][scfgGetBlkInstPID] HostID[1] BlockID[7] InstID[1] Other(ALVE) "
              "status"));
  EXPECT_TRUE(log.has("[ERR][scfgGetBlkInstStsStr]buf size(2) is less then blkSts (4)"));
}

TEST_F(Read, PortsOfInstancesUpToTheBlocksMaximum) {
  xui16 port = 0;
  // Ports are worked out from the block record alone, as 5000 + 3 = 5003. Instances 2 and 3 have
  // no status row and still have a port.
  ASSERT_EQ(scfgGetBlkInstPort(kQalm, 3, &port), scfgRtnSucc);
  EXPECT_EQ(port, 5003);
  ASSERT_EQ(scfgGetBlkInstPort("QALM", 2, &port), scfgRtnSucc);
  EXPECT_EQ(port, 5002);
  port = 1;
  qtest::LogCapture log;
  // The maximum is inclusive: with mMaxInst 3, instance 3 is accepted and 4 is the first refused.
  EXPECT_EQ(scfgGetBlkInstPort(kQalm, 4, &port), scfgRtnFail);
  EXPECT_EQ(scfgGetBlkInstPort(static_cast<xBlockID>(3), 0, &port), scfgRtnFail);
  // An empty name passes the argument check and fails in the lookup of the block, whereas a null
  // one is stopped at once as scfgRtnBadArg.
  EXPECT_EQ(scfgGetBlkInstPort("", 0, &port), scfgRtnFail);
  EXPECT_EQ(scfgGetBlkInstPort(static_cast<const char *>(nullptr), 0, &port), scfgRtnBadArg);
  EXPECT_EQ(port, 1);
  EXPECT_TRUE(log.has("<scfgGetBlkInstPort> blk(7) maxInst(3) > input inst(4)"));
  EXPECT_TRUE(log.has("<scfgGetBlkInstPort> get blk(3) info fail."));
  EXPECT_TRUE(log.has("<scfgGetBlkInstPort> : get block() ID fail."));
}

// The fourth argument of addLinkSet is a set of type bits: 4 marks the IPC address, 2 the
// multicast-local one, and 6 both. Each getter walks the host's sets by ascending id and takes the
// first with its bit.
TEST_F(Read, HostAddressesFromTheFirstLinkSetWithTheBits) {
  ASSERT_TRUE(w.addLinkSet(3, "ls3", kMe, 2, bkIPvModeV4, "239.1.1.3"));
  ASSERT_TRUE(w.addLinkSet(5, "ls5", kMe, 6, bkIPvModeV6, "fd00::5"));
  ASSERT_TRUE(w.addLinkSet(6, "ls6", kMate, 0x1, bkIPvModeV4, "10.9.9.6"));
  ASSERT_TRUE(w.addLinkSet(7, "ls7", kMate, 0x6, bkIPvModeV4, "10.9.9.7"));
  char addr[47];
  BkIPvMode mode = bkIPvModeAll;
  // Set 3 has only bit 2 and is passed over, so the IPC address comes from set 5 and the mode
  // changes to IPv6 with it. The multicast search already stops at set 3.
  ASSERT_EQ(scfgGetHostIpcAddr(kMe, &mode, addr, sizeof(addr)), scfgRtnSucc);
  EXPECT_STREQ(addr, "fd00::5");
  EXPECT_EQ(mode, bkIPvModeV6);
  ASSERT_EQ(scfgGetHostMcLocAddr(kMe, &mode, addr, sizeof(addr)), scfgRtnSucc);
  EXPECT_STREQ(addr, "239.1.1.3");
  EXPECT_EQ(mode, bkIPvModeV4);
  // Types 0x1 then 0x6: both addresses on the second set.
  ASSERT_EQ(scfgGetHostIpcAddr(kMate, &mode, addr, sizeof(addr)), scfgRtnSucc);
  EXPECT_STREQ(addr, "10.9.9.7");
  ASSERT_EQ(scfgGetHostMcLocAddr(kMate, &mode, addr, sizeof(addr)), scfgRtnSucc);
  EXPECT_STREQ(addr, "10.9.9.7");
  ASSERT_EQ(scfgGetHostLinkSetIpAddr(kMate, &mode, addr, sizeof(addr), 0), scfgRtnSucc);
  EXPECT_STREQ(addr, "10.9.9.6");  // type 0 takes the first

  ASSERT_TRUE(w.addHost(3, "bare"));
  // The buffer has seven bytes, and "fd00::5" has seven characters and needs eight. Neither a
  // shortened address nor a part of it is written.
  char small[7] = "untold";
  qtest::LogCapture log;
  // Host 3 exists but has no link set, which is scfgRtnFail; host 200 is outside the table, which
  // is scfgRtnNotExist.
  EXPECT_EQ(scfgGetHostIpcAddr(3, &mode, addr, sizeof(addr)), scfgRtnFail);
  EXPECT_EQ(scfgGetHostIpcAddr(200, &mode, addr, sizeof(addr)), scfgRtnNotExist);
  EXPECT_EQ(scfgGetHostIpcAddr(kMe, nullptr, addr, sizeof(addr)), scfgRtnFail);
  EXPECT_EQ(scfgGetHostIpcAddr(kMe, &mode, small, sizeof(small)), scfgRtnBadVal);
  EXPECT_STREQ(small, "untold");
  EXPECT_TRUE(log.has("scfgGetHostLinkSetIpAddr >> scfgGetHostLinkSetIDList(200) fail"));
  EXPECT_TRUE(log.has("scfgGetHostLinkSetIpAddr >> input parameter is NULL. ipmode("));
  EXPECT_TRUE(log.has("[ERR][scfgGetHostLinkSetIpAddr]buf size(7) is less then mHostIP (7)"));
  // An empty list is not a failed one: for host 3 the list was read without error, so no such line
  // is logged.
  EXPECT_FALSE(log.has("scfgGetHostLinkSetIDList(3) fail"));

  LinkSet ls;
  ASSERT_EQ(scfgGetLinkSet(5, &ls), scfgRtnSucc);
  EXPECT_STREQ(scfgLinkSet2Str(&ls),
               "Link(ls5:5) hostID(1) HostIP(fd00::5:255.255.255.0) linkNum(0)");
  xLinkSetID lid = 0;
  ASSERT_EQ(scfgGetLinkSetID("ls7", &lid), scfgRtnSucc);
  EXPECT_EQ(lid, 7);
  LinkSetIDList ll;
  ASSERT_EQ(scfgGetHostLinkSetIDList(kMe, &ll), scfgRtnSucc);
  EXPECT_EQ(ll.mCnt, 2u);
  // An id beyond the host table is an error here as well, while a host without sets would get an
  // empty list.
  EXPECT_EQ(scfgGetHostLinkSetIDList(200, &ll), scfgRtnNotExist);
  EXPECT_EQ(scfgGetLinkSet(9, &ls), scfgRtnNotExist);
}

// No library is opened here, and the result is scfgRtnFail with the message about the parameter,
// so the pointers are checked before the open state.
TEST(ScfgAddr, NullAddressBufferIsRefusedEvenBeforeOpening) {
  BkIPvMode mode;
  qtest::LogCapture log;
  EXPECT_EQ(scfgGetHostIpcAddr(kMe, &mode, nullptr, 47), scfgRtnFail);
  EXPECT_TRUE(log.has("scfgGetHostLinkSetIpAddr >> input parameter is NULL. ipAddr("));
}

// The answer comes from the host's configured block list. A host that lacks the block gives
// scfgRtnNotExist, but host 0 or a block name unknown altogether gives scfgRtnFail, so only the
// first means "not placed here".
TEST_F(Read, BlockOnAHost) {
  EXPECT_EQ(scfgGetHostBlkName(kMe, "QALM"), scfgRtnSucc);
  ASSERT_TRUE(w.addHost(3, "third"));
  EXPECT_EQ(scfgGetHostBlkName(3, "QALM"), scfgRtnNotExist);
  EXPECT_EQ(scfgGetHostBlkName(0, "QALM"), scfgRtnFail);
  EXPECT_EQ(scfgGetHostBlkName(kMe, "NOPE"), scfgRtnFail);
  EXPECT_EQ(scfgGetHostBlkName(kMe, nullptr), scfgRtnBadArg);
}

TEST_F(Read, NamesAndListsById) {
  ASSERT_TRUE(w.addSubsys(1, "CORE", {kQalm}, kMe));
  ASSERT_TRUE(w.addSubsys(2, "OAM", {kPlsm}, kMe));
  // This subsystem is given no host, so it appears in the full list but not in that of kMe: three
  // entries against two.
  ASSERT_TRUE(w.addSubsys(4, "EXTRA", {}));
  SubsysIDList sl;
  ASSERT_EQ(scfgGetSubsysIDList(&sl), scfgRtnSucc);
  ASSERT_EQ(sl.mCnt, 3u);
  // The unused id 3 leaves no hole; id 4 moves up to position 2 of the list.
  EXPECT_EQ(sl.mList[2], 4);
  ASSERT_EQ(scfgGetSubsysIDList(kMe, &sl), scfgRtnSucc);
  EXPECT_EQ(sl.mCnt, 2u);
  BlkIDList bl;
  ASSERT_EQ(scfgGetSubsysBlkIDList(1, &bl), scfgRtnSucc);
  ASSERT_EQ(bl.mCnt, 1u);
  EXPECT_EQ(bl.mList[0], kQalm);
  ASSERT_EQ(scfgGetHostBlkIDList(kMate, &bl), scfgRtnSucc);
  EXPECT_EQ(bl.mCnt, 1u);
  IpcIDList il;
  ASSERT_EQ(scfgGetHostBlkIpcIDList(kMe, &il), scfgRtnSucc);
  EXPECT_EQ(il.mCnt, 2u);
  xSubID sid = 0;
  ASSERT_EQ(scfgGetSubsysID("OAM", &sid), scfgRtnSucc);
  EXPECT_EQ(sid, 2);
  xHostID hid = 0;
  ASSERT_EQ(scfgGetHostID(kOtherHost, &hid), scfgRtnSucc);
  EXPECT_EQ(hid, kMate);
  char name[64];
  ASSERT_EQ(scfgGetHostName(kMate, name), scfgRtnSucc);
  EXPECT_STREQ(name, kOtherHost);
  // "EXTRA" has five characters: size 6 holds it with its terminator, and size 5 is refused below.
  ASSERT_EQ(scfgGetSubsysName(4, name, 6), scfgRtnSucc);
  EXPECT_STREQ(name, "EXTRA");
  qtest::LogCapture log;
  EXPECT_EQ(scfgGetSubsysName(4, name, 5), scfgRtnBadVal);
  // The host name has nine characters, so a size of nine lacks the byte for the terminator, even
  // though the array behind it is larger. The size passed is what counts.
  EXPECT_EQ(scfgGetHostName(kMe, name, 9), scfgRtnBadVal);
  EXPECT_EQ(scfgGetHostName(9, name), scfgRtnNotExist);
  EXPECT_EQ(scfgGetHostBlkIDList(9, &bl), scfgRtnNotExist);
  EXPECT_EQ(scfgGetSubsysBlkIDList(3, &bl), scfgRtnNotExist);
  EXPECT_EQ(scfgGetHostID("nowhere", &hid), scfgRtnNotExist);
  EXPECT_EQ(scfgGetSubsysID("NONE", &sid), scfgRtnNotExist);
  EXPECT_TRUE(log.has("[ERR][scfgGetSubsysName]buf size(5) is less then sub name (5)"));
  EXPECT_TRUE(log.has("[ERR][scfgGetHostName]buf size(9) is less then hInfo.mName (9)"));
  EXPECT_TRUE(log.has("[ERR][scfgGetHostID] host(nowhere) not exist"));
  EXPECT_TRUE(log.has("[WARN][scfgGetSubsysID] subsystem(NONE) not exist"));
}

TEST_F(Read, LibraryInformationOfTheSegment) {
  char buf[64];
  // The function returns the caller's own buffer, which lets the call be used directly as an
  // argument.
  EXPECT_EQ(scfgGetLibVersion(buf), buf);
  EXPECT_STREQ(buf, "0.0.3");
  // With the library open a null buffer is allowed, and the text is returned in storage the caller
  // did not supply.
  char *t = scfgGetLibCrtTime(nullptr);
  ASSERT_NE(t, nullptr);
  // Only the length is compared, as the creation time differs from run to run.
  EXPECT_EQ(strlen(t), 20u);
}

// The printers work on the record they are given and need neither a segment nor an open library.
// Values without a table entry must still yield text: priority 9 becomes "unknown(9)".
TEST(ScfgPrint, PrintersOfRecordsAndValuesOutsideTheirTables) {
  ScfgBlkInfo b{};
  b.mID = 7;
  strcpy(b.mName, "QALM");
  // Where char is signed, 200 is stored as -56; the printer has to widen it as unsigned for
  // maxInst(200) to appear.
  b.mMaxInst = static_cast<char>(200);
  b.mPrio = static_cast<SCFG_BLK_PRIO>(9);
  b.mIsVelmo = uTrue;
  EXPECT_STREQ(scfgBlkInfo2Str(&b), "block(QALM:7) prio(unknown(9)) maxInst(200) velmo(uTrue)");
  // A null record gives an empty string and not a null pointer, so the result can be passed
  // straight to a log format.
  EXPECT_STREQ(scfgBlkInfo2Str(nullptr), "");
  BlkSts s{};
  s.mIpcID = scfgMakeIpcID(1, 2, 3);
  s.mBlkSts = BLK_NONE_STS;
  s.mTmID = 11;
  s.mPid = 12;
  EXPECT_STREQ(scfgUtilBlkSts2Str(&s), "HostID[1] BlockID[2] InstID[3] sts(-) tmID(11) pid(12)");
  EXPECT_STREQ(scfgLinkSet2Str(nullptr), "");
  // The time stamp is printed in local time, so the zone is fixed before the texts are compared,
  // and tzset makes the change take effect. The setting stays for the rest of the process.
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_STREQ(scfgUtilTimeStamp2Str(0), "1970/01/01 00:00:00");
  EXPECT_STREQ(scfgUtilTimeStamp2Str(1700000000), "2023/11/14 22:13:20");
}

}  // namespace
}  // namespace scfgtest

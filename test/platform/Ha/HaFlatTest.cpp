// The flat interface's open states, queries, lookups, mode rules and printers, on an HA
// segment created and loaded by the stand-in without a daemon connection.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "HaClientFixture.h"
#include "support/LogCapture.h"

namespace haclient {
namespace {

// Adds to the client fixture the two steps these cases share: a loaded segment, and a status
// written into it from the daemon's side.
class HaFlatTest : public HaClientTest {
 protected:
  // Must run before haOpen(). A client that opens first gets an empty segment of its own, as the
  // second case shows. The topology has to be described before create(), which loads it.
  void loaded() {
    topology();
    ASSERT_TRUE(daemon->create());
  }
  // The new status is visible to the client's next lookup without a connection, because lookups
  // read the shared segment.
  void status(xVServerID vs, HaStatus st) { ASSERT_TRUE(daemon->setStatus(vs, st)); }
};

TEST_F(HaFlatTest, OpenFormsShareOneClient) {
  loaded();
  ASSERT_EQ(haOpen(), haRtn_SUCCESS);
  // The client is a single global entity. Further opens reuse it, and the pointer comparisons
  // below check that it is not replaced.
  HaEntity *e = g_HaEntity;
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(haOpen(), haRtn_SUCCESS);
  EXPECT_EQ(g_HaEntity, e);
  EXPECT_EQ(e->mWorld, nullptr);
  // This form of haOpen() names no block, so the client has no identity yet.
  EXPECT_EQ(e->mMyIpcID.ipcid_i, 0u);
  // Without a world there is no connection: registrations and requests say so.
  EXPECT_EQ(haRegEvent(haEventType_SERVICE, recordEvent, nullptr), haRtn_NOTCONN);
  EXPECT_EQ(haReqSwitchoverAll(uFalse), haRtn_NOTCONN);

  // Opening again with a world and a block name completes the same entity. Its ID packs host 10,
  // block 30 and instance 2 as 0A, 1E and 02.
  ASSERT_EQ(haOpen(mWorld, "QALM", 2), haRtn_SUCCESS);
  EXPECT_EQ(g_HaEntity, e);
  EXPECT_EQ(e->mWorld, mWorld);
  EXPECT_EQ(e->mMyIpcID.ipcid_i, 0x000A1E02u);
  // An unknown block on an open client: refused, the entity kept with the new world.
  EXPECT_EQ(haOpen(mWorld, "NOPE", 1), haRtn_BADARG);
  EXPECT_EQ(g_HaEntity, e);
  EXPECT_EQ(e->mMyIpcID.ipcid_i, 0x000A1E02u);
  haClose();
  EXPECT_EQ(g_HaEntity, nullptr);
  haClose();  // closing a closed client does nothing
  // On a closed client: refused and still closed.
  EXPECT_EQ(haOpen(mWorld, "NOPE", 1), haRtn_BADVAL);
  // The return code depends on the state: the same unknown block gives haRtn_BADARG on an open
  // client and haRtn_BADVAL on a closed one. Null arguments give haRtn_BADARG here too.
  EXPECT_EQ(g_HaEntity, nullptr);
  EXPECT_EQ(haOpen(nullptr, "QALM", 0), haRtn_BADARG);
  EXPECT_EQ(haOpen(mWorld, nullptr, 0), haRtn_BADARG);
}

TEST_F(HaFlatTest, WithoutALoadedSegmentTheClientFindsNothing) {
  topology();
  // Nobody created the segment: the reader gets an empty one of its own size and opens.
  ASSERT_EQ(haOpen(), haRtn_SUCCESS);
  // A successful open does not mean that a topology is there; the first lookup tells.
  HaVClust vc;
  EXPECT_EQ(haGetVClust(7, &vc), haRtn_BADVAL);
}

// A closed client is refused with haRtn_BADARG, not haRtn_NOTCONN, which is kept for an open
// client without a connection.
TEST_F(HaFlatTest, EveryOperationOnAClosedClientAnswersBadArg) {
  loaded();
  // The outputs stay uninitialised because a refused call is not expected to use them.
  xVServerID vs;
  xVClustID vc;
  xHostID h;
  xBlockID blks[256];
  unsigned n, ids[16];
  HaVClust rec, *pvc;
  HaVServer srv, *pvs;
  HaVIP vip;
  HaVClustIp *pip;
  HaMode mode;
  Boolean avail;
  char name[64];
  // Each row wraps one call so that a single loop can check them all. The lambdas capture by
  // reference and share these outputs. A failure prints the row's index, counted from 0.
  std::vector<std::function<HaRtn()>> calls = {
      [&] { return haRegEvent(haEventType_SERVICE, recordEvent, nullptr); },
      [&] { return haGetVClustByBlkName("QALM", &pvc, &n); },
      [&] { return haGetVClustByHostBlk(10, "QALM", &pvc, &n); },
      [&] { return haGetMyVClust(&pvc, &n); },
      [&] { return haGetMyVServer(&pvs, &n); },
      [&] { return haGetVClustByType("PAIR", &pvc, &n); },
      [&] { return haGetVClust(7, &rec); },
      [&] { return haGetVClustByName("VC7", &rec); },
      [&] { return haGetVServer(1, &srv); },
      [&] { return haGetVClustIp(5, &vip); },
      [&] { return haGetVClustIp(5, &pip); },
      [&] { return haGetVServerList(30, &vs, &n); },
      [&] { return haGetVClustList(30, &vc, &n); },
      [&] { return haGetVServerList4HostID(10, &vs, &n); },
      [&] { return haGetBlockList4VServerID(1, blks, &n); },
      [&] { return haGetAllVClustList(&vc, &n); },
      [&] { return haGetAllVServerList(&vs, &n); },
      [&] { return haGetAllVClustIpList(ids, &n); },
      [&] { return haGetVServerName2ID("VS1", &vs); },
      [&] { return haGetVClustName2ID("VC7", &vc); },
      [&] { return haGetVClustID2Name(7, name); },
      [&] { return haGetActVServer(7, &vs); },
      [&] { return haGetSByVServer(7, &vs); },
      [&] { return haGetHostID(1, &h); },
      [&] { return haGetActHostID(7, &h); },
      [&] { return haGetSByHostID(7, &h); },
      [&] { return haGetPairVServer(1, &srv); },
      [&] { return haGetOAMClusterID(&vc); },
      [&] { return haReqSwitchover(7, uFalse); },
      [&] { return haReqSwitchoverAll(uFalse); },
      [&] { return haGetMyMode(&mode); },
      [&] { return haReqChgMode(haModeCmd_Lock); },
      [&] { return haGetServiceState(&avail); },
      [&] { return haSetMcIfIdx(3); },
      [&] { return haGetMcIfIdx(ids); },
  };
  for (size_t k = 0; k < calls.size(); k++) EXPECT_EQ(calls[k](), haRtn_BADARG) << "call " << k;
  // Kept out of the table because it answers with a Boolean instead of an HaRtn.
  HaStatus st;
  EXPECT_EQ(haGetStatus(1, &st), uFalse);
  // Open, the null outputs are refused the same way.
  ASSERT_EQ(haOpen(), haRtn_SUCCESS);
  EXPECT_EQ(haGetVClust(7, nullptr), haRtn_BADARG);
  EXPECT_EQ(haGetVServerList(30, nullptr, &n), haRtn_BADARG);
  EXPECT_EQ(haGetAllVServerList(&vs, nullptr), haRtn_BADARG);
  EXPECT_EQ(haGetActVServer(7, nullptr), haRtn_BADARG);
  EXPECT_EQ(haGetStatus(1, nullptr), uFalse);
  EXPECT_EQ(haRegEvent(haEventType_SERVICE, nullptr, nullptr), haRtn_BADARG);
}

TEST_F(HaFlatTest, RecordsListsAndNames) {
  loaded();
  // The "My" lookups below depend on this identity, host 10 and block 30, so the form of haOpen()
  // without a block name would not do here.
  ASSERT_EQ(haOpen(mWorld, "QALM", 2), haRtn_SUCCESS);
  HaVClust vc;
  ASSERT_EQ(haGetVClust(7, &vc), haRtn_SUCCESS);
  EXPECT_STREQ(vc.mName, "VC7");
  EXPECT_EQ(vc.mVIPNum, 1u);
  EXPECT_EQ(haGetVClust(8, &vc), haRtn_BADVAL);
  ASSERT_EQ(haGetVClustByName("VC3", &vc), haRtn_SUCCESS);
  EXPECT_EQ(vc.mID, 3);
  // Names are compared whole; the common beginning of VC3 and VC7 matches neither.
  EXPECT_EQ(haGetVClustByName("VC", &vc), haRtn_BADVAL);
  HaVServer vs;
  ASSERT_EQ(haGetVServer(2, &vs), haRtn_SUCCESS);
  EXPECT_EQ(vs.mHostID, 11);
  HaVIP vip;
  ASSERT_EQ(haGetVClustIp(5, &vip), haRtn_SUCCESS);
  EXPECT_STREQ(vip.mIP, "10.0.0.5");
  // The two overloads differ in their output: the one above fills the caller's HaVIP, this one
  // sets a pointer to a HaVClustIp record.
  HaVClustIp *ip = nullptr;
  ASSERT_EQ(haGetVClustIp(5, &ip), haRtn_SUCCESS);
  EXPECT_EQ(ip->mID, 5u);
  EXPECT_STREQ(ip->mIP, "10.0.0.5");
  EXPECT_STREQ(ip->mName, "VIP5");
  EXPECT_EQ(haGetVClustIp(6, &ip), haRtn_BADVAL);

  // These calls set list to the records they found and n to their number. The next call sets both
  // again, so each result is checked first.
  HaVClust *list = nullptr;
  unsigned n = 0;
  ASSERT_EQ(haGetVClustByBlkName("QALM", &list, &n), haRtn_SUCCESS);
  ASSERT_EQ(n, 1u);
  EXPECT_EQ(list[0].mID, 7);
  // Finding nothing is reported as haRtn_BADVAL, not as success with a count of 0.
  EXPECT_EQ(haGetVClustByBlkName("NOPE", &list, &n), haRtn_BADVAL);
  ASSERT_EQ(haGetMyVClust(&list, &n), haRtn_SUCCESS);
  ASSERT_EQ(n, 1u);
  EXPECT_EQ(list[0].mID, 7);
  HaVServer *mine = nullptr;
  // Block 30 is on servers 1 and 2, but only server 1 is on host 10.
  ASSERT_EQ(haGetMyVServer(&mine, &n), haRtn_SUCCESS);
  ASSERT_EQ(n, 1u);
  EXPECT_EQ(mine[0].mID, 1);
  ASSERT_EQ(haGetVClustByType("OAMS", &list, &n), haRtn_SUCCESS);
  ASSERT_EQ(n, 1u);
  EXPECT_EQ(list[0].mID, 3);
  EXPECT_EQ(haGetVClustByType("NONE", &list, &n), haRtn_BADVAL);

  // These calls write into the caller's arrays and are given no size, so the arrays must be large
  // enough for whatever the segment holds.
  xVServerID servers[256];
  xVClustID clusts[256];
  xBlockID blocks[256];
  unsigned vips[16];
  ASSERT_EQ(haGetVServerList(30, servers, &n), haRtn_SUCCESS);
  EXPECT_EQ(std::vector<xVServerID>(servers, servers + n), (std::vector<xVServerID>{1, 2}));
  // Servers 1 and 2 both carry block 30 and both belong to cluster 7, which is listed once.
  ASSERT_EQ(haGetVClustList(30, clusts, &n), haRtn_SUCCESS);
  EXPECT_EQ(std::vector<xVClustID>(clusts, clusts + n), (std::vector<xVClustID>{7}));
  ASSERT_EQ(haGetVServerList4HostID(10, servers, &n), haRtn_SUCCESS);
  EXPECT_EQ(std::vector<xVServerID>(servers, servers + n), (std::vector<xVServerID>{1, 3}));
  ASSERT_EQ(haGetBlockList4VServerID(3, blocks, &n), haRtn_SUCCESS);
  EXPECT_EQ(std::vector<xBlockID>(blocks, blocks + n), (std::vector<xBlockID>{31}));
  EXPECT_EQ(haGetBlockList4VServerID(9, blocks, &n), haRtn_BADVAL);
  // The result comes in ascending order of ID, so cluster 3 stands before 7.
  ASSERT_EQ(haGetAllVClustList(clusts, &n), haRtn_SUCCESS);
  EXPECT_EQ(std::vector<xVClustID>(clusts, clusts + n), (std::vector<xVClustID>{3, 7}));
  ASSERT_EQ(haGetAllVServerList(servers, &n), haRtn_SUCCESS);
  EXPECT_EQ(std::vector<xVServerID>(servers, servers + n), (std::vector<xVServerID>{1, 2, 3}));
  ASSERT_EQ(haGetAllVClustIpList(vips, &n), haRtn_SUCCESS);
  EXPECT_EQ(std::vector<unsigned>(vips, vips + n), (std::vector<unsigned>{5}));

  xVServerID vsid = 0;
  EXPECT_EQ(haGetVServerName2ID("VS2", &vsid), haRtn_SUCCESS);
  EXPECT_EQ(vsid, 2);
  EXPECT_EQ(haGetVServerName2ID("VS", &vsid), haRtn_BADVAL);
  xVClustID vcid = 0;
  EXPECT_EQ(haGetVClustName2ID("VC3", &vcid), haRtn_SUCCESS);
  EXPECT_EQ(vcid, 3);
  char name[64];
  EXPECT_EQ(haGetVClustID2Name(7, name), haRtn_SUCCESS);
  EXPECT_STREQ(name, "VC7");
  EXPECT_EQ(haGetVClustID2Name(9, name), haRtn_BADVAL);

  unsigned idx = 0;
  EXPECT_EQ(haSetMcIfIdx(4), haRtn_SUCCESS);
  EXPECT_EQ(haGetMcIfIdx(&idx), haRtn_SUCCESS);
  EXPECT_EQ(idx, 4u);
  // Preset to the opposite, so that uFalse can only come from the call. With no daemon connection
  // the service counts as unavailable.
  Boolean avail = uTrue;
  EXPECT_EQ(haGetServiceState(&avail), haRtn_SUCCESS);
  EXPECT_EQ(avail, uFalse);
}

TEST_F(HaFlatTest, ActiveAndStandbyLookupsFollowTheStatusBitsAndTheListOrder) {
  loaded();
  ASSERT_EQ(haOpen(), haRtn_SUCCESS);
  xVServerID vs = 0;
  xHostID host = 0;
  // Both unknown: neither side.
  EXPECT_EQ(haGetActVServer(7, &vs), haRtn_BADCFG);
  EXPECT_EQ(haGetSByVServer(7, &vs), haRtn_BADCFG);
  // haRtn_BADVAL means the cluster does not exist; haRtn_BADCFG means it exists but has no server
  // in the wanted role.
  EXPECT_EQ(haGetActVServer(9, &vs), haRtn_BADVAL);
  EXPECT_EQ(haGetActHostID(7, &host), haRtn_BADCFG);
  // STANDBY and SBY_ALONE both count as standby, just as ACT_ALONE below counts as active.
  status(1, haStatus_STANDBY);
  status(2, haStatus_SBY_ALONE);
  EXPECT_EQ(haGetActVServer(7, &vs), haRtn_BADCFG);
  ASSERT_EQ(haGetSByVServer(7, &vs), haRtn_SUCCESS);
  EXPECT_EQ(vs, 1);  // the first of the list when both are standby
  status(1, haStatus_ACT_ALONE);
  ASSERT_EQ(haGetActVServer(7, &vs), haRtn_SUCCESS);
  EXPECT_EQ(vs, 1);
  ASSERT_EQ(haGetActHostID(7, &host), haRtn_SUCCESS);
  EXPECT_EQ(host, 10);
  // Server 2 is still SBY_ALONE, and its host is 11.
  ASSERT_EQ(haGetSByHostID(7, &host), haRtn_SUCCESS);
  EXPECT_EQ(host, 11);
  // For these two questions haRtn_SUCCESS means yes and haRtn_OTHER_STATUS means no; an unknown
  // server is haRtn_BADVAL.
  EXPECT_EQ(haIsActVirServer(1), haRtn_SUCCESS);
  EXPECT_EQ(haIsSByVirServer(2), haRtn_SUCCESS);
  EXPECT_EQ(haIsActVirServer(2), haRtn_OTHER_STATUS);
  EXPECT_EQ(haIsActVirServer(9), haRtn_BADVAL);
  EXPECT_EQ(haGetHostID(9, &host), haRtn_BADVAL);

  HaVServer pair;
  // The pair is the other server in the same cluster: cluster 7 lists 1 and 2, so asking for 1
  // gives 2.
  ASSERT_EQ(haGetPairVServer(1, &pair), haRtn_SUCCESS);
  EXPECT_EQ(pair.mID, 2);
  EXPECT_EQ(haGetPairVServer(3, &pair), haRtn_NOTEXIST);  // alone in its cluster
  EXPECT_EQ(haGetPairVServer(9, &pair), haRtn_BADVAL);

  HaStatus st = haStatus_ACTIVE;
  EXPECT_EQ(haGetStatus(2, &st), uTrue);
  EXPECT_EQ(st, haStatus_SBY_ALONE);
  // An unknown server still yields uTrue, with the status UNKNOWN. The return value therefore does
  // not show that the server exists.
  EXPECT_EQ(haGetStatus(99, &st), uTrue);
  EXPECT_EQ(st, haStatus_UNKNOWN);

  // Chosen by cluster type: 3 is the cluster of type OAMS.
  xVClustID oam = 0;
  ASSERT_EQ(haGetOAMClusterID(&oam), haRtn_SUCCESS);
  EXPECT_EQ(oam, 3);
}

TEST_F(HaFlatTest, TheLowestOamsClusterIsTheOamCluster) {
  topology();
  // Changed after topology() and before create(), so the segment is loaded with clusters 3 and 7
  // both of type OAMS. The lower ID must win.
  env("C_VC7", "7 OAMS 2 1 2");
  ASSERT_TRUE(daemon->create());
  ASSERT_EQ(haOpen(), haRtn_SUCCESS);
  xVClustID oam = 0;
  ASSERT_EQ(haGetOAMClusterID(&oam), haRtn_SUCCESS);
  EXPECT_EQ(oam, 3);
  env("C_VC7", "7 PAIR 2 1 2");
}

// The rows show the rules: Lock is accepted in Running, UnLock in LockedRunning, Shutdown in
// either of these, and NoShutdown in Dormant. A known command in the wrong mode gives
// haRtn_OTHER_STATUS, and so do the rows with mode 0; an unknown command gives haRtn_BADVAL.
TEST(HaModeCmdTest, CommandsAllowedInEachMode) {
  struct Case {
    uint32_t mode;
    HaModeCmd cmd;
    HaRtn rtn;
    // In the refused rows this is haMode_Running whatever the current mode, because the loop
    // presets next to that value and a refusal must not change it.
    HaMode next;
  } cases[] = {
      {haMode_Running, haModeCmd_Lock, haRtn_SUCCESS, haMode_LockedRunning},
      {haMode_Running, haModeCmd_UnLock, haRtn_OTHER_STATUS, haMode_Running},
      {haMode_Running, haModeCmd_Shutdown, haRtn_SUCCESS, haMode_Dormant},
      {haMode_Running, haModeCmd_NoShutdown, haRtn_OTHER_STATUS, haMode_Running},
      {haMode_LockedRunning, haModeCmd_Lock, haRtn_OTHER_STATUS, haMode_Running},
      {haMode_LockedRunning, haModeCmd_UnLock, haRtn_SUCCESS, haMode_Running},
      {haMode_LockedRunning, haModeCmd_Shutdown, haRtn_SUCCESS, haMode_Dormant},
      {haMode_Dormant, haModeCmd_Shutdown, haRtn_OTHER_STATUS, haMode_Running},
      {haMode_Dormant, haModeCmd_NoShutdown, haRtn_SUCCESS, haMode_Running},
      {0, haModeCmd_Lock, haRtn_OTHER_STATUS, haMode_Running},
      {0, haModeCmd_NoShutdown, haRtn_OTHER_STATUS, haMode_Running},
      {haMode_Running, static_cast<HaModeCmd>(5), haRtn_BADVAL, haMode_Running},
      {haMode_Running, static_cast<HaModeCmd>(0), haRtn_BADVAL, haMode_Running},
  };
  for (const Case &c : cases) {
    HaMode next = haMode_Running;
    EXPECT_EQ(haIsUsefulCmd(static_cast<HaMode>(c.mode), c.cmd, &next), c.rtn)
        << c.mode << " " << c.cmd;
    EXPECT_EQ(next, c.next) << c.mode << " " << c.cmd;
  }
  // A caller that only wants to know whether a command is allowed may pass null for the next mode.
  EXPECT_EQ(haIsUsefulCmd(haMode_Running, haModeCmd_Lock, nullptr), haRtn_SUCCESS);
  qtest::LogCapture log;
  haIsUsefulCmd(haMode_Dormant, haModeCmd_Shutdown, nullptr);
  haIsUsefulCmd(haMode_Running, static_cast<HaModeCmd>(5), nullptr);
  EXPECT_TRUE(log.has("<haIsUsefulCmd> : this commnd(haModeCmd_Shutdown) only in haMode_Dormant"));
  EXPECT_TRUE(log.has("<haIsUsefulCmd> : unknown(5) is not implemented"));
}

TEST(HaPrinterTest, MessagesEventsAndResults) {
  HaMsg m;
  // The message is a tagged union, so mMsgID must be set to match the member in use before
  // printing. Zeroing first gives the members not set below a defined content.
  memset(static_cast<void *>(&m), 0, sizeof(m));
  m.mMsgID = haMsgID_SWITCHOVER;
  // With mIsAll set, the cluster and server IDs are left out of the text.
  m.u.mSwitch.mIsAll = uTrue;
  EXPECT_STREQ(haMsg2Str(&m), "ID[SWITCHOVER] All");
  m.mMsgID = haMsgID_SWITCHOVER_FORCE;
  m.u.mSwitch = {uFalse, 7, 1};
  EXPECT_STREQ(haMsg2Str(&m), "ID[SWITCHOVER FORCE] VClustID(7) VServerID(1)");
  m.mMsgID = haMsgID_REGISTER;
  // The ID is unpacked byte by byte: 0x0A is host 10, 0x1E is block 30 and 0x02 is instance 2.
  m.u.mReg.mID.ipcid_i = 0x000A1E02;
  m.u.mReg.mMonitor = uFalse;
  // The blank at the end belongs to the format; the monitoring word follows it when the flag is
  // set.
  EXPECT_STREQ(haMsg2Str(&m), "ID[REGISTER] IPC[HostID[10] BlockID[30] InstID[2]] ");
  m.u.mReg.mMonitor = uTrue;
  EXPECT_STREQ(haMsg2Str(&m), "ID[REGISTER] IPC[HostID[10] BlockID[30] InstID[2]] Monitoring");
  m.mMsgID = haMsgID_CHANGE_MODE;
  m.u.mModeCmd = haModeCmd_NoShutdown;
  EXPECT_STREQ(haMsg2Str(&m), "ID[CHANGE MODE] haModeCmd_NoShutdown");
  m.mMsgID = haMsgID_SET_MC_FD;
  m.u.mSetMcFd.mMcFd = -3;
  EXPECT_STREQ(haMsg2Str(&m), "ID[SET_MC_FD] -3");
  // IDs on both sides of the known range print their number instead of a name, with nothing after
  // the blank.
  m.mMsgID = static_cast<HaMsgID>(0);
  EXPECT_STREQ(haMsg2Str(&m), "ID[unknown(0)] ");
  m.mMsgID = static_cast<HaMsgID>(7);
  EXPECT_STREQ(haMsg2Str(&m), "ID[unknown(7)] ");
  m.mMsgID = haMsgID_NOTIFY;
  // A notification carries a whole event, which is printed with the text haEvent2Str() gives for
  // it.
  m.u.mNotify.mType = haEventType_SERVICE;
  m.u.mNotify.u.mConn.mState = haConnState_CLOSED;
  EXPECT_STREQ(haMsg2Str(&m), "ID[NOTIFY] Event[type[SERVICE] UNAVAILABLE [DISCONNECTED]]");

  HaEvent e;
  memset(static_cast<void *>(&e), 0, sizeof(e));
  e.mType = haEventType_SERVICE;
  e.u.mConn.mState = haConnState_CONNECTED;
  EXPECT_STREQ(haEvent2Str(&e), "type[SERVICE] AVAILABLE [CONNECTED]");
  // The type has no name and prints as its number, 6, yet the two modes are still printed.
  e.mType = haEventType_MODE_CHANGED;
  e.u.mMode = {haMode_Running, haMode_Dormant};
  EXPECT_STREQ(haEvent2Str(&e), "type[unknown[6]] Old[haMode_Running] => Current[haMode_Dormant]");
  // The union still holds the two modes from before, but this type prints nothing beyond its name.
  e.mType = haEventType_MANAGEMENT;
  EXPECT_STREQ(haEvent2Str(&e), "type[VSERVER_CHANGED] ");
  e.mType = haEventType_MONITOR;
  e.u.mStatus.mVServerID = 4;
  strcpy(e.u.mStatus.mVServerName, "VS4");
  e.u.mStatus.mOldStatus = haStatus_STANDBY;
  e.u.mStatus.mCurStatus = haStatus_ACT_ALONE;
  e.u.mStatus.mVClustID = 2;
  strcpy(e.u.mStatus.mVClustName, "VC2");
  strcpy(e.u.mStatus.mVClustType, "PAIR");
  // Two addresses are printed, joined by a colon. As the second one begins with two colons itself,
  // the expected text has three in a row.
  e.u.mStatus.mVClustIpNum = 2;
  strcpy(e.u.mStatus.mVClustIp[0].mIP, "10.0.0.1");
  strcpy(e.u.mStatus.mVClustIp[1].mIP, "::1");
  EXPECT_STREQ(haEvent2Str(&e),
               "type[MONITOR] VServer[4:VS4] status[STANDBY => ACT_ALONE] VClust[2:VC2] "
               "type[PAIR] VCIP[10.0.0.1:::1]");

  // Plain numbers are used so that codes without a name can be tried as well: 7 and 9 have none,
  // although 8 between them does.
  struct {
    uint32_t rtn;
    const char *text;
  } rtns[] = {{0, "SUCCESS"},       {1, "BADARG"},    {2, "BADVAL"},  {3, "BADCFG"},
              {4, "NOT CONNECTED"}, {5, "SEND FAIL"}, {6, "ALREADY"}, {7, "unknown[7]"},
              {8, "OTHER STATUS"},  {9, "unknown[9]"}};
  for (const auto &r : rtns) EXPECT_STREQ(haRtn2Str(static_cast<HaRtn>(r.rtn)), r.text);
  EXPECT_STREQ(haEventType2Str(static_cast<HaEventType>(1)), "HA_STATUS_CHANGED");
  EXPECT_STREQ(haEventType2Str(static_cast<HaEventType>(2)), "IP_INTERFACE_CHANGED");
  EXPECT_STREQ(haEventType2Str(static_cast<HaEventType>(0)), "unknown[0]");
  // Unknown commands are printed in round brackets, unknown event types and results in square
  // ones.
  EXPECT_STREQ(haModeCmd2Str(static_cast<HaModeCmd>(9)), "unknown(9)");
}

}  // namespace
}  // namespace haclient

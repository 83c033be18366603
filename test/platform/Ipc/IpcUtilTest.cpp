// Text forms of addresses, heads, states and results, and the small helpers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/Ipc/IpcUtil.h"
#include "support/LogCapture.h"
#include "support/LogFixture.h"

namespace {

// Pins the exact text the helpers give for addresses, message heads, enumerations and table rows,
// including values outside their ranges and texts that must fit fixed buffers. ph packs an address
// for these tests: choice from bit 28, relay from 24, host from 16, block from 8 and instance in
// the low byte. It does not mask, so an argument too wide for its field spills into the next.
// Expected strings are compared whole or searched for in longer output, so any change of wording
// shows.
IpcPhysicalID ph(uint32_t choice, uint32_t rdm, uint32_t host, uint32_t blk, uint32_t inst) {
  return IpcPhysicalID(choice << 28 | rdm << 24 | host << 16 | blk << 8 | inst);
}

TEST(IpcUtilTest, AddressForms) {
  // The physical form prints host whatever the choice is, while the general form names the field
  // after it: host for 0, vserver for 1, vclust for 2 to 4, and an error text for 6. Reserved
  // numbers depend on the field: 255 is NotSpec for an instance but a plain number for a block,
  // and 253 is Local for a host but a plain number for a virtual server.
  struct Case {
    uint32_t value;
    const char *phys, *general;
  } cases[] = {
      {ph(0, 15, 253, 5, 255).value,
       "choice(physical) rdm(NotSpec) host(Local) blk(5) inst(NotSpec)",
       "choice(physical) rdm(NotSpec) host(Local) blk(5) inst(NotSpec)"},
      {ph(4, 3, 254, 254, 254).value, "choice(vir_clust_all) rdm(3) host(All) blk(All) inst(All)",
       "choice(vir_clust_all) rdm(3) vclust(All) blk(All) inst(All)"},
      {ph(1, 0, 253, 255, 0).value, "choice(vir_server) rdm(0) host(Local) blk(255) inst(0)",
       "choice(vir_server) rdm(0) vserver(253) blk(255) inst(0)"},
      {ph(2, 14, 255, 1, 2).value, "choice(vir_clust_act) rdm(14) host(NotSpec) blk(1) inst(2)",
       "choice(vir_clust_act) rdm(14) vclust(NotSpec) blk(1) inst(2)"},
      {ph(3, 1, 7, 30, 1).value, "choice(vir_clust_sby) rdm(1) host(7) blk(30) inst(1)",
       "choice(vir_clust_sby) rdm(1) vclust(7) blk(30) inst(1)"},
      {ph(6, 15, 1, 2, 3).value,
       "choice(Invalid addr_choice(6)) rdm(NotSpec) host(1) blk(2) inst(3)",
       "unknown addr type[6]"},
  };
  for (const Case &c : cases) {
    EXPECT_STREQ(ipcUtilPhAddID2Str(IpcPhysicalID(c.value)), c.phys);
    EXPECT_STREQ(ipcUtilAddrID2Str(IpcAddrID(c.value)), c.general);
    // Given a buffer, the function fills it and returns the same pointer, so the result does not
    // depend on the shared one.
    char own[IPC_UTIL_ADDR_STR_LEN];
    EXPECT_EQ(ipcUtilAddrID2Str(IpcAddrID(c.value), own), own);
    EXPECT_STREQ(own, c.general);
  }
  // The longest physical form; the longest of all, a server's, fits its buffer exactly.
  EXPECT_STREQ(ipcUtilPhAddID2Str(ph(15, 15, 255, 255, 255)),
               "choice(Invalid addr_choice(15)) rdm(NotSpec) host(NotSpec) blk(255) inst(NotSpec)");
  char own[IPC_UTIL_ADDR_STR_LEN];
  std::string longest =
      ipcUtilVirServerID2Str(IpcVirServerID(ph(15, 15, 255, 255, 255).value), own);
  EXPECT_EQ(longest,
            "choice(Invalid addr_choice(15)) rdm(NotSpec) vserver(NotSpec) blk(255) inst(NotSpec)");
  // The constant counts the closing NUL, so the longest text is one shorter. The word vserver is
  // the longest of the three field names, which is why this form sets the limit.
  EXPECT_EQ(longest.size(), IPC_UTIL_ADDR_STR_LEN - 1);
  EXPECT_STREQ(ipcUtilVirServerID2Str(IpcVirServerID(ph(1, 15, 254, 9, 255).value)),
               "choice(vir_server) rdm(NotSpec) vserver(All) blk(9) inst(NotSpec)");
}

// The second call overwrites the first, even from another address function, so a now shows cluster
// 2. Two such results cannot go into one print call; the overloads that take a buffer are for
// that.
TEST(IpcUtilTest, AddressTextsShareOneBuffer) {
  const char *a = ipcUtilPhAddID2Str(ph(0, 15, 1, 1, 1));
  const char *b = ipcUtilVirClustID2Str(IpcVirClustID(ph(2, 15, 2, 2, 2).value));
  EXPECT_EQ(a, b);
  EXPECT_STREQ(a, "choice(vir_clust_act) rdm(NotSpec) vclust(2) blk(2) inst(2)");
}

// Source and destination both appear in one text, although the plain address texts share a buffer.
// The sequence number is printed as signed, so 0xFFFFFFFF comes out as -1.
TEST(IpcUtilTest, HeadText) {
  IpcMsgHead h;
  h.mMsgID = 0x01950BCA;
  h.mSrcID = IpcAddrID(ph(0, 2, 1, 30, 0).value);
  h.mDestID = IpcAddrID(ph(2, 15, 7, 31, 255).value);
  h.mSeqNum = 0xFFFFFFFF;
  h.mUserParm = 12;
  h.mBodyLen = 40;
  EXPECT_STREQ(ipcUtilMsgHead2Str(&h),
               "msg(0x01950bca) src[choice(physical) rdm(2) host(1) blk(30) inst(0)] "
               "dest[choice(vir_clust_act) rdm(NotSpec) vclust(7) blk(31) inst(NotSpec)] "
               "seq(-1) uparm(12) len(40)");
  EXPECT_STREQ(ipcUtilMsgHead2Str(nullptr), "NULL Head");
}

TEST(IpcUtilTest, EnumerationAndResultTexts) {
  EXPECT_STREQ(ipcUtilAddrChoice2Str(IpcAddrChoice_VirClustSBy), "vir_clust_sby");
  EXPECT_STREQ(ipcUtilAddrChoice2Str(static_cast<EnumIpcAddrChoice>(5)), "Invalid addr_choice(5)");
  EXPECT_STREQ(ipcUtilEntityChoice2Str(IpcEntityChoice_IPCSM), "IpcEntityChoice_IPCSM");
  EXPECT_STREQ(ipcUtilEntityChoice2Str(IpcEntityChoice_App), "IpcEntityChoice_App");
  EXPECT_STREQ(ipcUtilEntityChoice2Str(static_cast<EnumIpcEntityChoice>(3)), "Invalid choice(3)");
  EXPECT_STREQ(ipcUtilConnClass2Str(IpcConnClass_Server), "Srv");
  EXPECT_STREQ(ipcUtilConnClass2Str(IpcConnClass_Client), "Cli");
  // DontCare is a real enumerator with the value 4, yet it has no text and prints as invalid.
  EXPECT_STREQ(ipcUtilConnClass2Str(IpcConnClass_DontCare), "Invalid class(4)");
  EXPECT_STREQ(ipcUtilConnClass2Str(static_cast<EnumIpcConnClass>(0)), "Invalid class(0)");
  const char *states[] = {"INIT", "CONN", "LSTN", "CLSE", "ABRT",
                          "CNCL", "OVFL", "FDMX", "AUTH", "AUFL"};
  // The array position is the enumeration value, so a state inserted in the middle shifts every
  // text after it.
  for (int s = 0; s < 10; s++)
    EXPECT_STREQ(ipcUtilConnState2Str(static_cast<EnumIpcConnState>(s)), states[s]);
  EXPECT_STREQ(ipcUtilConnState2Str(static_cast<EnumIpcConnState>(-1)), "Invalid state(-1)");
  EXPECT_STREQ(ipcUtilConnWith2Str(IpcConnWith_NotDetermined), "NotDetermined");
  // This helper falls back to the bare number, without the word invalid that the others put in
  // front.
  EXPECT_STREQ(ipcUtilConnWith2Str(static_cast<EnumIpcConnWith>(7)), "7");
  const char *hosts[] = {"NULL", "INIT", "AVAL", "INCP", "DISC", "UNAV"};
  for (int s = 0; s < 6; s++)
    EXPECT_STREQ(ipcUtilHostState2Str(static_cast<EnumIpcHostState>(s)), hosts[s]);
  EXPECT_STREQ(ipcUtilHostState2Str(IpcHostState_LAST_VAL), "Invalid state(6)");
  const char *blks[] = {"NULL", "INIT", "PART", "ACTV", "SUSP"};
  for (int s = 0; s < 5; s++)
    EXPECT_STREQ(ipcUtilBlkState2Str(static_cast<EnumIpcBlkState>(s)), blks[s]);
  EXPECT_STREQ(ipcUtilBlkState2Str(IpcBlkState_LAST_VAL), "Invalid state(5)");
  EXPECT_STREQ(ipcRtn2Str(ipcRtn_SUCCESS), "SUCCESS");
  EXPECT_STREQ(ipcRtn2Str(ipcRtn_ALREADY), "ALREADY");
  EXPECT_STREQ(ipcRtn2Str(static_cast<IpcRtn>(9)), "unknown[9]");
}

// States 0 to 7 keep their number. Bad data, number 9, has no counterpart and becomes INIT with a
// log line.
TEST(IpcUtilTest, StreamStatesMapToConnectionStates) {
  uLogResetForTest();
  for (int s = 0; s <= 7; s++) EXPECT_EQ(ipcUtilBkCTCPSt2IpcSt(static_cast<BkCTCPState>(s)), s);
  qtest::LogCapture log;
  EXPECT_EQ(ipcUtilBkCTCPSt2IpcSt(bkCTCPStateBADDATA), IpcConnState_INIT);
  EXPECT_TRUE(log.has("<ipcUtilSkTCPSt2IpcSt> Invalid SkTCPState(9)"));
}

TEST(IpcUtilTest, VersionTexts) {
  // The buffers fit exactly: 27 characters and a NUL in 28 bytes, and 19 and a NUL in 20. The date
  // and time run together with no space.
  char rel[28], ver[28], tim[20];
  libIpcVer(rel, ver, tim);
  EXPECT_STREQ(rel, "this release is for testing");
  EXPECT_STREQ(ver, "this version is for testing");
  EXPECT_STREQ(tim, "Jul 16 202413:16:48");
}

TEST(IpcUtilTest, RowPrinters) {
  IpcHostInfo h;
  memset(&h, 0, sizeof(h));
  h.mHostID = 3;
  // The field is filled to its last byte, so the printer has to stop at the field's size and not
  // at a NUL.
  memcpy(h.mHostName, "qalm-host-with-a-long-name", sizeof(h.mHostName));  // no NUL in the field
  h.mState = IpcHostState_AVAIL;
  // A count of 200 is printed as it stands, but the port list stops at its 15 entries, 7000 to
  // 7014.
  h.mMaxRdmNum = 200;
  for (unsigned k = 0; k < 15; k++) h.mRdmPort[k] = static_cast<uint16_t>(7000 + k);
  std::string text = ipcUtilPrintShmHostInfo(&h);
  EXPECT_EQ(
      text.find(
          "host_id(3) host_name(qalm-host-with-a-) state(AVAL) maxRdmNum(200) rdm_port[7000,"),
      0u);
  EXPECT_NE(text.find("7014,]"), std::string::npos);  // 15 ports at most

  IpcRdmInfo *r = new IpcRdmInfo;
  memset(static_cast<void *>(r), 0, sizeof(*r));
  r->mHostID = 1;
  r->mChID = 2;
  r->mState = IpcBlkState_ACTIVE;
  r->mPeerHostRdmConnState[4] = IpcConnState_CONNECTED;
  r->mPeerHostRdmBlkState[4] = IpcBlkState_ACTIVE;
  // Peer 9 is listed though its connection state is 0, because its block state is not. Peers with
  // both at 0 are left out of the text.
  r->mPeerHostRdmBlkState[9] = static_cast<EnumIpcBlkState>(77);
  EXPECT_STREQ(ipcUtilPrintShmRdmInfo(r),
               "rdm[1,2] mb(ACTV) rem(c,b) [4](CONN,ACTV) [9](INIT,Invalid state(77)) ");
  // Gives every peer the longest state texts, up to 61 characters each and over 15,000 for peers 0
  // to 252. Finding peer 252 shows the output was not cut.
  for (unsigned k = 0; k < IPC_MAX_HOST_NUM; k++) {
    r->mPeerHostRdmConnState[k] = static_cast<EnumIpcConnState>(-2000000000);
    r->mPeerHostRdmBlkState[k] = static_cast<EnumIpcBlkState>(-2000000000);
  }
  std::string all = ipcUtilPrintShmRdmInfo(r);
  EXPECT_NE(all.find("[252](Invalid state(-2000000000),Invalid state(-2000000000)) "),
            std::string::npos);
  delete r;
}

}  // namespace

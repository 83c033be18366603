// The charging block's stand-in: records reach the instance they name, an instance taken down
// refuses them at the sender so that a retry to any instance lands on a live one, a silent
// block records nothing, and other messages or short bodies are only counted.
#include <gtest/gtest.h>

#include <cstring>

#include "cscf/Msg/MSG_FORMAT_VARA.h"
#include "platform/Ipc/IpcApp.h"
#include "platform/Ipc/IpcEntityEnv.h"
#include "sim/vara/SimVara.h"

namespace {

// The same number has to stand in SetUp's B_VARA entry and at the end of the host's list, or the
// destination built in send() would not match the block SimVara serves.
constexpr xBlockID kQalmSubsVaraTestVara = 12;

class QalmSubsVaraTest : public ipcentitytest::IpcEntityEnv {
 protected:
  void SetUp() override {
    IpcEntityEnv::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // VARA has to be in the block list, have its own B_VARA entry and be listed on this host. All
    // three are set before the configuration reset and ready(), so that the environment comes up
    // with the block in it.
    env("X_BLOCK_L", "QALM ICSM ICRD DBRM VEVE VARA");
    env("B_VARA", "12 7600 3");
    env(std::string("H_") + ipcentitytest::kMyHost, "1 5 7 2 3 9 8 12");
    ipcUtilConfigResetForTest();
    ready();
  }
  void TearDown() override {
    // The block attached itself to the environment's peer, so it lets go before the base class
    // takes that environment down.
    vara.detach();
    IpcEntityEnv::TearDown();
  }

  // A record to VARA on the own host at that instance, as the senders address it.
  IpcRtn send(uint32_t inst, uint64_t ctxId, uint32_t seq, uint32_t bodyLen = 0,
              IpcMsgID id = CSCF_nfChargingInfo) {
    // The header is cleared whole, the body only for the length of one record, so nothing of an
    // earlier send shows up in the next one.
    memset(static_cast<void *>(&g_IpcMsg->mHead), 0, sizeof(g_IpcMsg->mHead));
    memset(g_IpcMsg->mBody, 0, sizeof(CSCF_ChargingInfo_NF));
    auto *rec = reinterpret_cast<CSCF_ChargingInfo_NF *>(g_IpcMsg->mBody);
    rec->mCallTicketType = CallTicketType_EVENT;
    rec->mCtxId = ctxId;
    rec->mSIPResponse = 200;
    rec->mAsInfoNum = 1;
    snprintf(rec->mAsInfo[0].mAsURI, sizeof(rec->mAsInfo[0].mAsURI), "%s", "sip:as.example.net");
    g_IpcMsg->mHead.mMsgID = id;
    g_IpcMsg->mHead.mSrcID = IpcAddrID(me().value);
    IpcPhysicalID to = ipcMakePhID(IPC_HOST_LOCAL, kQalmSubsVaraTestVara, inst);
    to.u.mRdmID = IPC_RDM_NOT_SPEC;
    g_IpcMsg->mHead.mDestID = IpcAddrID(to.value);
    g_IpcMsg->mHead.mSeqNum = seq;
    // Zero stands for the full record length. A value such as 100 shortens only the declared
    // length; the record behind it is still filled in completely.
    g_IpcMsg->mHead.mBodyLen = bodyLen != 0 ? bodyLen : sizeof(CSCF_ChargingInfo_NF);
    int32_t rdm = 0;
    return ipcSend(g_IpcMsg, &rdm, nullptr, nullptr);
  }

  SimVara vara;
};

TEST_F(QalmSubsVaraTest, RecordsReachTheNamedInstanceWithTheirFields) {
  ASSERT_TRUE(vara.attach(&peer));
  EXPECT_EQ(vara.blk(), kQalmSubsVaraTestVara);
  ASSERT_EQ(send(ipcentitytest::kInst, 0x4001000300000007ull, 0), ipcRtn_SUCCESS);
  ASSERT_EQ(send(1, 0x4001000300000008ull, 1), ipcRtn_SUCCESS);
  // A successful send does not mean the record has arrived, so the test waits for both before it
  // looks at their fields.
  ASSERT_TRUE(until([&] { return vara.mRecords.size() == 2; }));
  const SimVara::Record &a = vara.mRecords[0];
  EXPECT_EQ(a.ticket(), CallTicketType_EVENT);
  EXPECT_EQ(a.ctxId(), 0x4001000300000007ull);
  EXPECT_EQ(a.sipResponse(), 200u);
  EXPECT_EQ(a.mSeqNum, 0u);
  EXPECT_EQ(a.inst(), ipcentitytest::kInst);
  EXPECT_EQ(a.mSrc.u.mBlkID, ipcentitytest::kQalm);
  EXPECT_EQ(a.mBody.mAsInfoNum, 1u);
  EXPECT_STREQ(a.mBody.mAsInfo[0].mAsURI, "sip:as.example.net");
  EXPECT_EQ(vara.mRecords[1].inst(), 1u);
  EXPECT_EQ(vara.mRecords[1].mSeqNum, 1u);
  EXPECT_EQ(vara.byCtxId(0x4001000300000008ull).size(), 1u);
  EXPECT_EQ(vara.byTicket(CallTicketType_EVENT).size(), 2u);
  EXPECT_EQ(vara.byTicket(CallTicketType_STOP).size(), 0u);
}

TEST_F(QalmSubsVaraTest, ADownInstanceRefusesAtTheSenderAndAnyInstanceStillTakesIt) {
  ASSERT_TRUE(vara.attach(&peer, {0, 1}));  // the sender's own instance is not live
  EXPECT_NE(send(ipcentitytest::kInst, 1, 0), ipcRtn_SUCCESS);
  // With no instance named either live one may take the record, so the check below accepts 0 or 1.
  ASSERT_EQ(send(IPC_INST_NOT_SPEC, 1, 1), ipcRtn_SUCCESS);
  ASSERT_TRUE(until([&] { return vara.mRecords.size() == 1; }));
  EXPECT_LT(vara.mRecords[0].inst(), 2u);
  // Taken down and brought up while running.
  ASSERT_TRUE(vara.setLive(1, false));
  EXPECT_NE(send(1, 2, 2), ipcRtn_SUCCESS);
  ASSERT_TRUE(vara.setLive(ipcentitytest::kInst, true));
  ASSERT_EQ(send(ipcentitytest::kInst, 3, 3), ipcRtn_SUCCESS);
  ASSERT_TRUE(until([&] { return vara.mRecords.size() == 2; }));
  // Context 2 was refused while instance 1 was down, so the second record kept is that of context
  // 3.
  EXPECT_EQ(vara.mRecords[1].ctxId(), 3u);
  ASSERT_TRUE(vara.refuseAll());
  EXPECT_NE(send(ipcentitytest::kInst, 4, 4), ipcRtn_SUCCESS);
  EXPECT_NE(send(IPC_INST_NOT_SPEC, 4, 5), ipcRtn_SUCCESS);
  // Time passes here so that a record let through by mistake could still arrive and raise the
  // count above 2.
  run(100);
  EXPECT_EQ(vara.mRecords.size(), 2u);
}

TEST_F(QalmSubsVaraTest, SilentShortAndOtherMessagesAreOnlyCounted) {
  ASSERT_TRUE(vara.attach(&peer));
  vara.mSilent = true;
  ASSERT_EQ(send(0, 1, 0), ipcRtn_SUCCESS);
  // The wait comes before the flag is cleared; otherwise the message could arrive when the block
  // records again.
  ASSERT_TRUE(until([&] { return vara.mDropped == 1; }));
  vara.mSilent = false;
  ASSERT_EQ(send(0, 2, 1, 100), ipcRtn_SUCCESS);
  // The body has full length and only the message ID differs, so this one counts in mOther and not
  // in mBadBodies.
  ASSERT_EQ(send(0, 3, 2, 0, 0x03950e2b), ipcRtn_SUCCESS);
  ASSERT_TRUE(until([&] { return vara.mBadBodies == 1 && vara.mOther == 1; }));
  EXPECT_TRUE(vara.mRecords.empty());
}

TEST_F(QalmSubsVaraTest, WithoutTheBlockInTheTopologyNothingIsServed) {
  EXPECT_FALSE(vara.attach(&peer, {}, "NOPE"));
  EXPECT_FALSE(vara.setLive(0, true));
}

}  // namespace

// The fail-code segment at start-up: the process joins the owner's segment, filled in another
// process, and sees its changes; the owner's segments that the start-up refuses.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "CscfComTestEnv.h"
#include "cscf/CscfCom/CcAuPkg.h"
#include "cscf/CscfCom/CcFailCode.h"
#include "cscf/CscfCom/CcFailCodeShm.h"
#include "sim/failcodewriter/SimFailCodeWriter.h"
#include "support/ForkChild.h"
#include "support/LogCapture.h"

namespace cctest {
namespace {

// Plays the owner and the joining process in one fixture. The joined segment is process state that
// allows one start-up only, so it is reset before and after a case.
class CcFailCodeShmTest : public SysParaEnv {
 public:
  void SetUp() override {
    SysParaEnv::SetUp();
    ccFailCodeShmResetForTest();
  }
  // This process lets go of the segment first, then the owner closes it, and the configuration the
  // base class set up goes last.
  void TearDown() override {
    ccFailCodeShmResetForTest();
    owner.close();
    SysParaEnv::TearDown();
  }
  // The owner's finished segment on the default key.
  void finished() {
    // The rows go in before complete(), because the start-up waits for that mark and may read the
    // tables as soon as it is set.
    ASSERT_TRUE(owner.create());
    ASSERT_TRUE(
        owner.setFailCode(FC_overload_st, CS_SWITCHING_CONGESTION, SC_503_Service_Unavailable));
    owner.complete();
  }
  // Finds the head of a table as a joining process would, by adding the table's offset to the
  // start of the segment. Valid only between owner.create() and owner.close().
  GenTableInfo *headOf(int slot) {
    return reinterpret_cast<GenTableInfo *>(owner.holder()->shmPtr +
                                            owner.holder()->tblShm[slot].OffSet);
  }
  SimFailCodeWriter owner;
};

// One byte through a pipe, with a time limit.
bool sendByte(int fd) {
  char c = 1;
  return write(fd, &c, 1) == 1;
}
bool recvByte(int fd) {
  char c = 0;
  return read(fd, &c, 1) == 1;
}

TEST_F(CcFailCodeShmTest, JoinsTheOwnersSegmentAndSeesItsChanges) {
  ASSERT_NO_FATAL_FAILURE(install());
  // The two pipes order the steps: the parent reads the first row, then lets the child change it,
  // and reads again only after the child has answered.
  int toChild[2], toParent[2];
  ASSERT_EQ(pipe(toChild), 0);
  ASSERT_EQ(pipe(toParent), 0);
  // Both waits of the start-up, for the segment and for the finished tables, are cut to 1 or 2 ms
  // so that polling does not slow the test.
  UShmHandler::sSetWaitFn([](unsigned) { usleep(2000); });
  gOnWait = [](uint32_t) { usleep(1000); };
  pid_t child = qtest::startChild([&] {
    // The segment appears after 30 ms and is marked complete about 30 ms after that, so the
    // start-up has to wait at both points. The child returns 1, 2 or 3 to tell which step went
    // wrong.
    usleep(30000);  // the segment appears late
    SimFailCodeWriter w;
    if (!w.create() ||
        !w.setFailCode(FC_overload_st, CS_SWITCHING_CONGESTION, SC_503_Service_Unavailable,
                       "ANN-OVLD") ||
        !w.setAnnmCode("ANN-OVLD", "1001", annmLangType_kor, annmLangType_eng, 2, 3) ||
        !w.setSipStatusCode(SC_486_Busy_Here, FC_called_busy) ||
        !w.setQ850Cause(CS_USER_BUSY, FC_called_busy))
      return 1;
    usleep(30000);
    w.complete();
    w.keep();
    if (!recvByte(toChild[0])) return 2;
    if (!w.setFailCode(FC_overload_st, CS_TEMPORARY_FAILURE, SC_480_Temporarily_Unavailable,
                       "ANN-OVLD"))
      return 3;
    sendByte(toParent[1]);
    return 0;
  });
  ASSERT_EQ(ccInitFailCodeShm(nullptr, nullptr, uFalse), uTrue);
  EXPECT_EQ(gFailCodeShm->mClustCnt, 1u);
  // The table id carries the block id of kGcdh in its upper 16 bits and the table's own number,
  // 25345, in the lower ones.
  EXPECT_EQ(gFailCodeShm->tblShm[0].TbId, kGcdh * 65536u + 25345u);
  EXPECT_EQ(gFailCodeShm->sizeall, 112000u);
  EXPECT_EQ(ccFailCode2SipCode(FC_overload_st), SC_503_Service_Unavailable);
  EXPECT_EQ(ccFailCode2Q850Cause(FC_overload_st), CS_SWITCHING_CONGESTION);
  EXPECT_EQ(ccSipCode2FailCode(SC_486_Busy_Here), FC_called_busy);
  EXPECT_EQ(ccQ850Cause2FailCode(CS_USER_BUSY), FC_called_busy);
  AuPkgInfo_t info;
  ASSERT_EQ(ccGetAuPkg_byFailCode(FC_overload_st, &info), uTrue);
  EXPECT_STREQ(info.mAuPkg, "pa(an=1001, it=2 iv=30)");

  ASSERT_TRUE(sendByte(toChild[1]));
  ASSERT_TRUE(recvByte(toParent[0]));
  // No new start-up takes place in between: the same mapping shows the new row, so the lookups
  // must not keep copies.
  EXPECT_EQ(ccFailCode2SipCode(FC_overload_st), SC_480_Temporarily_Unavailable);
  qtest::ChildResult r = qtest::waitChild(child);
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.exitCode, 0);
  for (int fd : {toChild[0], toChild[1], toParent[0], toParent[1]}) close(fd);
  // A second start-up is refused.
  EXPECT_EQ(ccInitFailCodeShm(nullptr, nullptr, uFalse), uFalse);
}

TEST_F(CcFailCodeShmTest, TheKeyComesFromTheConfiguration) {
  ASSERT_NO_FATAL_FAILURE(install());
  // The key is added before the start-up, which reads it there. The owner has to create its
  // segment on the same key, or the start-up would find none.
  ASSERT_TRUE(cfg.addShmKey("CSCF_FAIL_CODE_SHMKEY", 0xb123));
  ASSERT_TRUE(owner.create(0xb123));
  owner.complete();
  ASSERT_EQ(ccInitFailCodeShm(nullptr, nullptr, uFalse), uTrue);
  EXPECT_EQ(gFailCodeShm->shmKey, 0xb123);
}

TEST_F(CcFailCodeShmTest, SegmentsTheStartUpRefuses) {
  // The damage is a function without captures, so it fits a plain pointer and gets the fixture as
  // its argument. It runs on a finished segment, which leaves that one change as the reason for
  // the refusal.
  struct Damage {
    const char *name;
    void (*apply)(CcFailCodeShmTest &);
    const char *text;
  } const cases[] = {
      {"table of another id", [](CcFailCodeShmTest &t) { t.headOf(1)->mTblId = 7; },
       "Inputed tblId(353026) is invalid.(MyID:7)"},
      {"table never complete", [](CcFailCodeShmTest &t) { t.headOf(3)->mSetIsComplete(uFalse); },
       "table R_CSCF_ANNM_CODE not set up. err(<mChkInitCompleted> mInit is NOT Completed)"},
      {"more than 10 planes", [](CcFailCodeShmTest &t) { t.headOf(2)->mVClusterCnt = 11; },
       "more than 10 planes"},
  };
  ASSERT_NO_FATAL_FAILURE(install());
  for (const Damage &d : cases) {
    SCOPED_TRACE(d.name);
    // The rows share the default key, so this process drops its state here and the owner closes
    // its segment at the end of the row; only then can the next row create one again.
    ccFailCodeShmResetForTest();
    ASSERT_NO_FATAL_FAILURE(finished());
    d.apply(*this);
    qtest::LogCapture cap;
    EXPECT_EQ(ccInitFailCodeShm(nullptr, nullptr, uFalse), uFalse);
    EXPECT_TRUE(cap.has(d.text)) << cap.text().substr(0, 3000);
    owner.close();
  }
  // The table of another id and the incomplete one were each awaited, 1 ms apart.
  EXPECT_EQ(gTableWaits, 2 * 3600);
}

TEST_F(CcFailCodeShmTest, AnotherClusterListMeansAnotherSize) {
  ASSERT_NO_FATAL_FAILURE(install());
  // The owner lays out two clusters while this process is configured for one. The second cluster
  // adds 110944 bytes, so the sizes differ and the join is refused before any table is read.
  ASSERT_TRUE(owner.create(CC_FAIL_CODE_SHMKEY_DEF, {kVc, 4}));
  owner.complete();
  {
    qtest::LogCapture cap;
    EXPECT_EQ(ccInitFailCodeShm(nullptr, nullptr, uFalse), uFalse);
    EXPECT_TRUE(cap.has("shared memory size(222944) != requested size(112000)")) << cap.text();
  }
}

}  // namespace
}  // namespace cctest

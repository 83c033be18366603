// The flat interface: the library's open state, parameters and keys.
#include <cstring>
#include <string>

#include "ScfgTestSeg.h"
#include "platform/Scfg/Scfg.h"
#include "support/LogCapture.h"

namespace scfgtest {
namespace {

// The segment filled and the library opened once.
class Lib : public OpenSegTest {};

// OpenSegTest already holds one opening, so the scfgOpen here makes two users. The first close
// takes the count from two to one and leaves the segment attached, the second detaches it, and a
// third has no opening left to end and fails.
TEST_F(Lib, EveryUserOpensAndOnlyTheLastCloseDetaches) {
  qtest::LogCapture log;
  EXPECT_EQ(scfgOpen(), scfgRtnSucc);   // a second user
  EXPECT_EQ(scfgClose(), scfgRtnSucc);  // that user is done; the first still reads
  EXPECT_EQ(scfgIsOpen(), uTrue);
  EXPECT_EQ(gShmMng.mIsOpen(), uTrue);
  char v[64];
  EXPECT_EQ(scfgGetSysParamValue("HA_PORT", v), scfgRtnSucc);
  EXPECT_EQ(scfgClose(), scfgRtnSucc);
  EXPECT_EQ(scfgIsOpen(), uFalse);
  EXPECT_EQ(gShmMng.mIsOpen(), uFalse);
  // A close without a matching open returns scfgRtnFail, while a read in the same state returns
  // scfgRtnNotOpen, so callers can tell the two apart.
  EXPECT_EQ(scfgClose(), scfgRtnFail);
  EXPECT_EQ(scfgGetSysParamValue("HA_PORT", v), scfgRtnNotOpen);
  EXPECT_TRUE(log.has("[SETUP][scfgOpen]SCFG Lib is already opened!!"));
  // Both matched closes log success, including the one that leaves the library open; the third
  // logs only its warning.
  EXPECT_EQ(log.count("[FLOW][scfgClose]Success to close scfg lib"), 2u);
  EXPECT_TRUE(log.has("[WARN][scfgClose]SCFG Lib is already closed"));
  EXPECT_TRUE(log.has("[ERR][scfgGetSysParamValue]SCFG LIB IS NOT OPENED!!!!"));
  // Opening again binds afresh.
  EXPECT_EQ(scfgOpen(), scfgRtnSucc);
  EXPECT_EQ(scfgGetSysParamValue("HA_PORT", v), scfgRtnSucc);
}

// The mask applies to the log line alone: the caller's buffer receives the real password. The
// capture starts after the writer has added both rows, so only the read path is judged.
TEST_F(Lib, PasswordParametersAreReadButNeverLogged) {
  ASSERT_TRUE(w.addSysParam("DB_USER_PASSWD", "s3cret"));
  ASSERT_TRUE(w.addSysParam("DB_USER_ID", "qalm"));
  qtest::LogCapture log;
  char v[64];
  ASSERT_EQ(scfgGetSysParamValue("DB_USER_PASSWD", v), scfgRtnSucc);
  EXPECT_STREQ(v, "s3cret");
  ASSERT_EQ(scfgGetSysParamValue("DB_USER_ID", v), scfgRtnSucc);
  EXPECT_FALSE(log.has("s3cret")) << log.text();
  EXPECT_TRUE(log.has("param(DB_USER_PASSWD) value(****)"));
  EXPECT_TRUE(log.has("param(DB_USER_ID) value(qalm)"));
}

// There is no fixture here, and the private IPC namespace keeps a System V segment of the machine
// itself from being found, so scfgOpen has nothing to attach to.
TEST(ScfgLibClosed, OpenWithoutSegmentFailsAndResultTextsNeedNoOpening) {
  QTEST_OWN_NAMESPACES(CLONE_NEWIPC);
  qtest::LogCapture log;
  EXPECT_EQ(scfgOpen(), scfgRtnFail);
  EXPECT_EQ(scfgIsOpen(), uFalse);
  ScfgBlkInfo b;
  EXPECT_EQ(scfgGetBlkInfo(kQalm, &b), scfgRtnNotOpen);
  EXPECT_STREQ(scfgRtn2Str(scfgRtnNotExist, nullptr), "NOT_EXIST");
  char buf[16] = "untouched";
  // scfgRtnEND (7) lies one past the last code: the result is null and the caller's buffer keeps
  // its text.
  EXPECT_EQ(scfgRtn2Str(scfgRtnEND, buf), nullptr);
  EXPECT_STREQ(buf, "untouched");
  EXPECT_EQ(scfgRtn2Str(scfgRtnBadState, buf), buf);
  EXPECT_STREQ(buf, "BAD_STATE");
  EXPECT_EQ(scfgGetLibVersion(nullptr), nullptr);
  HostIDList l;
  // This call reports the closed library as scfgRtnFail where scfgGetBlkInfo gives scfgRtnNotOpen.
  // The null check comes first, so a null list is scfgRtnBadArg even while closed.
  EXPECT_EQ(scfgGetBlkHostIDList(kQalm, &l), scfgRtnFail);
  EXPECT_EQ(scfgGetBlkHostIDList(kQalm, nullptr), scfgRtnBadArg);
  EXPECT_TRUE(log.has("[ERR][scfgOpen]FAIL TO OPEN SCFG LIB"));
  EXPECT_TRUE(log.has("[ERR][scfgRtn2Str]invailed rtn code (7)"));
  EXPECT_TRUE(log.has("[ERR][scfgGetLibVersion]fail to get scfg lib info"));
}

TEST_F(Lib, SystemParametersFitTheCallersBufferOrAreNotWritten) {
  char v[64];
  ASSERT_EQ(scfgGetSysParamValue("HA_PORT", v, sizeof(v)), scfgRtnSucc);
  EXPECT_STREQ(v, "11244");
  char small[6] = "xxxxx";
  qtest::LogCapture log;
  // The value "11244" has five characters and needs six bytes with its terminator. Size 5 is
  // refused before a byte is written, size 6 just fits.
  EXPECT_EQ(scfgGetSysParamValue("HA_PORT", small, 5), scfgRtnBadVal);
  EXPECT_STREQ(small, "xxxxx");
  EXPECT_EQ(scfgGetSysParamValue("HA_PORT", small, 6), scfgRtnSucc);
  EXPECT_STREQ(small, "11244");
  EXPECT_EQ(scfgGetSysParamValue("NO_SUCH", v), scfgRtnNotExist);
  // An empty name is a bad argument, but a name of 64 characters, too long for a row, comes back
  // as scfgRtnNotExist.
  EXPECT_EQ(scfgGetSysParamValue("", v), scfgRtnBadArg);
  EXPECT_EQ(scfgGetSysParamValue("HA_PORT", nullptr), scfgRtnBadArg);
  EXPECT_EQ(scfgGetSysParamValue(std::string(64, 'N').c_str(), v), scfgRtnNotExist);
  EXPECT_TRUE(log.has("[ERR][scfgGetSysParamValue]buf size(5) is less then sub name (5)"));
  EXPECT_TRUE(log.has("[WARN][scfgGetSysParamValue] param(NO_SUCH) not exist"));
  EXPECT_TRUE(
      log.has("[ERR][scfgGetSysParamValue]INPUT STRING IS INVAILD. name is null or len "
              "is 0)"));
  EXPECT_TRUE(log.has("[ERR][scfgGetSysParamValue]PTR IS NULL. value("));
  // The manager's value form, as other libraries call it.
  char direct[64];
  EXPECT_EQ(gShmMng.mGetSysParam("PLSM_TIMESTAMP_INTV", direct), uTrue);
  EXPECT_STREQ(direct, "5");
  EXPECT_EQ(gShmMng.mGetSysParam("NO_SUCH", direct), uFalse);
}

TEST_F(Lib, KeysByName) {
  xui32 key = 0;
  ASSERT_EQ(scfgGetShmKey("HA_SHMKEY", &key), scfgRtnSucc);
  EXPECT_EQ(key, 0x3001u);
  ASSERT_EQ(scfgGetSemKey("HA_SEMKEY", &key), scfgRtnSucc);
  EXPECT_EQ(key, 0x3002u);
  qtest::LogCapture log;
  // An empty key name is looked up like another name and not found, unlike the empty parameter
  // name above, which is scfgRtnBadArg.
  EXPECT_EQ(scfgGetShmKey("", &key), scfgRtnNotExist);
  EXPECT_EQ(scfgGetShmKey(nullptr, &key), scfgRtnBadArg);
  // Shared memory and semaphore keys live in separate tables, so a name held by one is unknown to
  // the other.
  EXPECT_EQ(scfgGetSemKey("HA_SHMKEY", &key), scfgRtnNotExist);
  EXPECT_EQ(scfgGetShmKey("HA_SHMKEY", nullptr), scfgRtnBadArg);
  EXPECT_TRUE(log.has("[WARN][scfgGetShmKey] ShmKey() not exist"));
  EXPECT_TRUE(log.has("[ERR][scfgGetShmKey]PTR IS NULL. keyName("));
  EXPECT_TRUE(log.has("[WARN][scfgGetSemKey] SemKey(HA_SHMKEY) not exist"));
}

}  // namespace
}  // namespace scfgtest

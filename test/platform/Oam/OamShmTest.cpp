// The OAM common shared memory and the fault-profile files, in a fresh IPC namespace with a
// configuration of our own (the two key names) and a temporary QEL_HOME; and the small helpers
// of the OAM data files.
#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "OamShmEnv.h"
#include "base/Util/UOs.h"
#include "platform/Oam/OamShm.h"
#include "platform/Oam/OamShmUtil.h"
#include "platform/Scfg/Scfg.h"
#include "sim/cfgwriter/CfgWriter.h"
#include "sim/oamshm/SimOamShmWriter.h"
#include "support/ForkChild.h"
#include "support/LogCapture.h"
#include "support/LogFixture.h"
#include "support/Namespaces.h"
#include "support/SysvIpc.h"

namespace oamshmtest {

// Runs initShm against profile files each test prepares, then reads the mapped tables row by row.
// The base SetUp leaves the configuration open and two default files on disk but no segment, so a
// test rewrites or removes files before its first attach(). That first call makes the semaphore
// set and the segment and loads the files; later calls only map what stands under the key. The
// global semId outlives a single test, while the attached list lets TearDown detach every mapping
// before the writer removes the segment. The trimming, number and separator helpers are checked at
// the end without any segment.
class OamShmTest : public OamShmEnv {};

TEST_F(OamShmTest, TheFirstCreatesAndLoadsALaterOneAttachesWithoutFiles) {
  BaseTYPE a;
  ASSERT_EQ(attach(&a), shmRtn_Success);
  ASSERT_GE(semId, 0);
  ASSERT_GE(segmentId(), 0);
  // The fixed layout: head marker and offsets, table addresses from the segment's.
  BaseTYPE *head = nullptr;
  // The segment's start is itself a table whose row 0 is the head. It stores offsets, not
  // addresses, because each mapping may land elsewhere; every table pointer is the mapping's own
  // base plus an offset.
  ASSERT_EQ(static_cast<BaseInfoShmUID *>(a.pShm)->mFind(0, &head, nullptr), uTrue);
  EXPECT_EQ(head->testInt, 10u);
  EXPECT_EQ(head->mPfOffSet, 272u);
  EXPECT_EQ(head->mEvtPfOffSet, 4040u);
  EXPECT_EQ(head->mAlarmOffSet, 816208u);
  EXPECT_EQ(head->mRegInfoOffSet, 1440376u);
  char *base = static_cast<char *>(a.pShm);
  EXPECT_EQ(reinterpret_cast<char *>(a.pPfshmUID), base + 272);
  EXPECT_EQ(reinterpret_cast<char *>(a.pEvtPfShmUID), base + 4040);
  EXPECT_EQ(reinterpret_cast<char *>(a.pAlarmShmUID), base + 816208);
  EXPECT_EQ(reinterpret_cast<char *>(a.pRegInfoShmUID), base + 1440376);
  // The last table's offset plus its size for BIG_ARRAY_SIZE rows must land exactly on the
  // layout's end, so a changed row size or count in that table shows up here.
  EXPECT_EQ(RegInfoShmUID::mGetRequiredSize(BIG_ARRAY_SIZE) + 1440376, OAM_SHM_LAYOUT_END);
  ProfileTYPE *row = nullptr;
  ASSERT_EQ(a.pPfshmUID->mFind(0, &row, nullptr), uTrue);
  ProfileTYPE want = example();
  // memcmp covers padding too, which works because example() clears the whole struct first; the
  // loaded row has to be cleared the same way.
  EXPECT_EQ(memcmp(row, &want, sizeof(want)), 0);
  EXPECT_EQ(a.pEvtPfShmUID->mHoldNum, 0u);
  EXPECT_EQ(a.pAlarmShmUID->mHoldNum, 0u);

  // A second attach in this process, at another address, with the files gone.
  std::filesystem::remove(data + "/" + FLT_THRESHOLD_PROFILE_FILE);
  BaseTYPE b;
  ASSERT_EQ(attach(&b), shmRtn_Success);
  EXPECT_NE(b.pShm, a.pShm);
  ProfileTYPE *again = nullptr;
  ASSERT_EQ(b.pPfshmUID->mFind(0, &again, nullptr), uTrue);
  EXPECT_EQ(again->probableCause, 418u);
  EXPECT_EQ(reinterpret_cast<char *>(b.pRegInfoShmUID), static_cast<char *>(b.pShm) + 1440376);

  // Another process waits at the lock, then attaches and sees the rows.
  ASSERT_EQ(uSemLock(semId), 0);
  pid_t pid = qtest::startChild([] {
    BaseTYPE c;
    memset(static_cast<void *>(&c), 0, sizeof(c));
    // Exit code 1 means the attach failed, 2 that the row was missing or wrong; the parent sees
    // nothing else of the child.
    if (initShm(&c) != shmRtn_Success) return 1;
    ProfileTYPE *r = nullptr;
    return c.pPfshmUID->mFind(0, &r, nullptr) == uTrue && r->criVal == 90 ? 0 : 2;
  });
  ASSERT_TRUE(qtest::waitSemWaiters(semId, 1)) << "the child never waited at the lock";
  ASSERT_EQ(uSemUnlock(semId), 0);
  qtest::ChildResult res = qtest::waitChild(pid);
  ASSERT_TRUE(res.exited);
  EXPECT_EQ(res.exitCode, 0);

  EXPECT_EQ(closeShm(nullptr), shmRtn_Fail);
}

TEST_F(OamShmTest, ProfileFilesAsRecordsFieldsAndConversions) {
  EventPfTYPE e;
  memset(&e, 0, sizeof(e));
  std::string thr =
      "# a comment line without the separator\n"  // becomes the start of field 1
      "7#8#9;\n"
      "0x01#0x1A2#0x03#1#2#0#\n90#80#70#1#5;\n"  // broken after a separator
      "0x01#0x1A2#0x03#1#2#0#90#8\n0#70#1#5;\n"  // broken inside a field
      "##5#;\n"                                  // one field
      "1#0xFFFFFFFF#0#1#2#3#4#5#6#7#8#99;\n"     // a 12th field is ignored
      "1#4294967295;trailing text ignored\n"
      "0x01#0x1A2";  // no separator: no record
  qtest::writeFile(data + "/" + FLT_THRESHOLD_PROFILE_FILE, thr);
  std::string longName(300, 'n'), longCause(400, 'c');
  // From the 14th field to the 23rd each value equals its position, so a field read one place off
  // shows up as its neighbour's number.
  std::string evt = "0x10#0x20#0x30#4#500#6#7#8#" + longName +
                    "#1#2#3#4#14#15#16#17#18#19#20#21#22#23#PRINTREF99#0x1234#" + longCause +
                    "#solution text;\n";
  qtest::writeFile(data + "/" + FLT_EVENT_PROFILE_FILE, evt);
  BaseTYPE a;
  ASSERT_EQ(attach(&a), shmRtn_Success);
  // Only ';' ends a record, not a line break, so the comment line and "7#8#9" make one row. The
  // unterminated tail adds none, which leaves six.
  ASSERT_EQ(a.pPfshmUID->mHoldNum, 6u);
  ProfileTYPE *r[6];
  for (int k = 0; k < 6; k++) ASSERT_EQ(a.pPfshmUID->mFind(k, &r[k], nullptr), uTrue);
  EXPECT_EQ(r[0]->sysType, 0u);  // "# a comment..." reads as no digits
  // The leading '#' yields no empty field: field 1 is the comment text up to and including the 7,
  // and field 2 is the 8. "##5#" below likewise reads as the single field 5.
  EXPECT_EQ(r[0]->probableCause, 8u);
  ProfileTYPE want = example();
  EXPECT_EQ(memcmp(r[1], &want, sizeof(want)), 0);
  // Conversion stops at the break, so "8\n0" gives 8 rather than 80. A break right after a
  // separator is harmless: "\n90" in the row before still reads as 90.
  EXPECT_EQ(r[2]->majVal, 8u);  // the line break stays inside "8\n0"
  EXPECT_EQ(r[2]->minVal, 70u);
  EXPECT_EQ(r[3]->sysType, 5u);
  EXPECT_EQ(r[3]->probableCause, 0u);
  // The 32-bit value 0xFFFFFFFF reads as -1, and widening that to the 64-bit field sets the upper
  // half as well.
  EXPECT_EQ(r[4]->probableCause, ~0ull);
  EXPECT_EQ(r[4]->condVal, 8u);
  EXPECT_EQ(r[5]->probableCause, ~0ull);

  EventPfTYPE *ev = nullptr;
  ASSERT_EQ(a.pEvtPfShmUID->mFind(0, &ev, nullptr), uTrue);
  EXPECT_EQ(ev->sysType, 16u);
  EXPECT_EQ(ev->probableCause, 32u);
  EXPECT_EQ(ev->sysCompType, 500);
  EXPECT_EQ(strlen(ev->eventName), 256u);  // cut to its field
  EXPECT_EQ(ev->swOverFlag, 4);
  EXPECT_EQ(ev->sysDownFlag, 14);  // the 14th field
  EXPECT_EQ(ev->eventRptDstFlag, 15);
  EXPECT_EQ(ev->mAlarmOccurType, 23);
  EXPECT_STREQ(ev->printRefNum, "PRINTR");
  EXPECT_EQ(ev->eventId, 0x1234u);
  EXPECT_EQ(strlen(ev->cause), 255u);
  EXPECT_STREQ(ev->solution, "solution text");
}

TEST_F(OamShmTest, TooManyRecordsOrAMissingFileFailTheCreationAndTheHalfSegmentIsRefused) {
  std::string thr;
  // One record more than the table holds: rows 0 to 49 fill it, and the 51st record fails at index
  // 50.
  for (int k = 0; k < 51; k++) thr += kThresholdLine;
  qtest::writeFile(data + "/" + FLT_THRESHOLD_PROFILE_FILE, thr);
  BaseTYPE a;
  {
    qtest::LogCapture log;
    EXPECT_EQ(attach(&a), shmRtn_Fail);
    EXPECT_TRUE(log.has("pInfo.pPfshmUID->mSet(50) Fail. err(Max Hold Num Over (50)/(50))"))
        << log.text();
    EXPECT_TRUE(log.has("initAlarmData Fail"));
  }
  // The segment stays half-built; nobody is handed it.
  ASSERT_GE(segmentId(), 0);
  {
    qtest::LogCapture log;
    EXPECT_EQ(attach(&a), shmRtn_Fail);
    EXPECT_TRUE(log.has("attached segment is not laid out (table head not valid): not used"));
  }
  // A refused attach leaves pShm null, so attach() records nothing for TearDown to detach.
  EXPECT_EQ(a.pShm, nullptr);
}

TEST_F(OamShmTest, ASegmentHalfBuiltByAWriterIsRefusedAtEveryStep) {
  const OamShmStep steps[] = {oamShmStepOpen, oamShmStepBase, oamShmStepThreshold, oamShmStepEvent,
                              oamShmStepAlarm};
  for (OamShmStep s : steps) {
    ASSERT_TRUE(writer.open(s)) << s;
    BaseTYPE a;
    qtest::LogCapture log;
    EXPECT_EQ(attach(&a), shmRtn_Fail) << s;
    // The text is matched only up to the bracket because the reason inside it can differ with the
    // step reached.
    EXPECT_TRUE(log.has("attached segment is not laid out (")) << s;
    EXPECT_EQ(a.pPfshmUID, nullptr);
    // Closing removes the segment, so the next step starts from an empty key and not from this
    // one's leftovers.
    writer.close();
  }
  // Complete: attached.
  ASSERT_TRUE(writer.open());
  ASSERT_TRUE(writer.addProfile(example()));
  BaseTYPE a;
  ASSERT_EQ(attach(&a), shmRtn_Success);
  EXPECT_EQ(a.pPfshmUID->mHoldNum, 2u);  // the file's row and the writer's
}

TEST_F(OamShmTest, TheWritersFilesLoadBackTheirRows) {
  ProfileTYPE p = example();
  // The file conversion keeps 32 bits, so the value is masked to 0x23456789. Its top bit is clear,
  // so widening does not change it and the row can match byte for byte.
  p.probableCause = 0x123456789ull & 0xFFFFFFFFull;
  EventPfTYPE e;
  memset(&e, 0, sizeof(e));
  e.sysType = 3;
  e.sysCompType = 700;
  snprintf(e.eventName, sizeof(e.eventName), "%s", "LINK DOWN");
  e.sysDownFlag = 1;
  e.eventRptDstFlag = 2;
  snprintf(e.printRefNum, sizeof(e.printRefNum), "%s", "R-1");
  e.eventId = 0x7F000001;
  snprintf(e.cause, sizeof(e.cause), "%s", "the link went down");
  snprintf(e.solution, sizeof(e.solution), "%s", "bring it up");
  ASSERT_TRUE(SimOamShmWriter::writeThresholdFile(data, {p, example()}));
  ASSERT_TRUE(SimOamShmWriter::writeEventFile(data, {e}));
  BaseTYPE a;
  ASSERT_EQ(attach(&a), shmRtn_Success);
  ProfileTYPE *rp = nullptr;
  ASSERT_EQ(a.pPfshmUID->mFind(0, &rp, nullptr), uTrue);
  EXPECT_EQ(memcmp(rp, &p, sizeof(p)), 0);
  EventPfTYPE *re = nullptr;
  ASSERT_EQ(a.pEvtPfShmUID->mFind(0, &re, nullptr), uTrue);
  EXPECT_EQ(memcmp(re, &e, sizeof(e)), 0);
}

TEST_F(OamShmTest, ALongRecordIsCutAndKeepsItsRow) {
  // The first record has 5009 characters before its ';'. The part beyond the limit must be dropped
  // up to that ';', otherwise the tail "#4" would come out as a row of its own and the count would
  // be 3.
  std::string thr = "1#2#3#" + std::string(5000, '9') + "\n#4;\n" + kThresholdLine;
  qtest::writeFile(data + "/" + FLT_THRESHOLD_PROFILE_FILE, thr);
  qtest::LogCapture log;
  BaseTYPE a;
  ASSERT_EQ(attach(&a), shmRtn_Success);
  EXPECT_TRUE(log.has("record longer than 4095 characters cut"));
  EXPECT_EQ(a.pPfshmUID->mHoldNum, 2u);
}

TEST_F(OamShmTest, AMissingFileOrHomeFailsTheLoad) {
  // The threshold file stays, so the initEventPf line pins the failure to the event load.
  std::filesystem::remove(data + "/" + FLT_EVENT_PROFILE_FILE);
  BaseTYPE a;
  qtest::LogCapture log;
  EXPECT_EQ(attach(&a), shmRtn_Fail);
  EXPECT_TRUE(log.has("file open error: name("));
  EXPECT_TRUE(log.has("initEventPf Fail"));
}

TEST_F(OamShmTest, ASmallerSegmentUnderTheKeyIsNeitherAttachedNorOpened) {
  // shmget refuses a size larger than the existing segment's, so both the attach and the create
  // that follows it fail on this key.
  int id = shmget(static_cast<key_t>(kShmKey), 4096, IPC_CREAT | 0660);
  ASSERT_GE(id, 0);
  BaseTYPE a;
  qtest::LogCapture log;
  EXPECT_EQ(attach(&a), shmRtn_Fail);
  EXPECT_TRUE(log.has("Shm Attach Fail Now ShmOpen"));
  EXPECT_TRUE(log.has("Shm Create Fail"));
  shmctl(id, IPC_RMID, nullptr);
}

class OamShmNoSemKey : public OamShmTest {
 protected:
  void SetUp() override {
    // The flag has to be cleared before the base SetUp, which is where the key names are written
    // to the configuration.
    withSem = false;
    OamShmTest::SetUp();
  }
};
class OamShmNoShmKey : public OamShmTest {
 protected:
  void SetUp() override {
    withShm = false;
    OamShmTest::SetUp();
  }
};

TEST_F(OamShmNoSemKey, FailsBeforeAnySetOrSegment) {
  // semId is global and may still hold an earlier test's id; starting from -1 makes the check
  // below show that the attach never set it.
  semId = -1;
  BaseTYPE a;
  qtest::LogCapture log;
  EXPECT_EQ(attach(&a), shmRtn_Fail);
  EXPECT_TRUE(log.has("scfgGetSemKey() is fail(5)"));
  EXPECT_EQ(semId, -1);
  // With no IPC_CREAT and a count of 0, semget only looks the key up, so a negative result means
  // no set exists.
  EXPECT_LT(semget(static_cast<key_t>(kSemKey), 0, 0), 0);
}

TEST_F(OamShmNoShmKey, FailsAfterTheSetBeforeTheSegment) {
  BaseTYPE a;
  qtest::LogCapture log;
  EXPECT_EQ(attach(&a), shmRtn_Fail);
  EXPECT_TRUE(log.has("scfgGetShmKey() is fail(5)"));
  EXPECT_GE(semget(static_cast<key_t>(kSemKey), 0, 0), 0);
  EXPECT_LT(segmentId(), 0);
  // The semaphore set is made before the segment key is looked up, so it outlives the failure. The
  // global is reset too, so that no later test uses the id of a deleted set.
  uSemDelete(semId);
  semId = -1;
}

// ---- helpers of the data files

TEST(OamShmUtil, TrimsAndNumbers) {
  char a[] = "12 ;\n", b[] = " \t", c[] = "  5", d[] = " \t x", e[] = "   ";
  EXPECT_STREQ(rTrim(a), "12");
  EXPECT_STREQ(rTrim(b), "");
  EXPECT_STREQ(lTrim(c), "5");
  EXPECT_STREQ(lTrim(d), "x");
  // This compares addresses, not text: for an all-blank string lTrim returns the start of the
  // buffer, not its end.
  EXPECT_EQ(lTrim(e), e);
  char cr[] = "7\r";
  // A carriage return is not among the characters rTrim strips, unlike the blank, tab, ';' and
  // line feed above.
  EXPECT_STREQ(rTrim(cr), "7\r");
  // Results wrap to 32 signed bits: 4294967295 becomes -1 and 0x123456789 loses its leading 1. A
  // prefix without digits, or text without a number, gives 0; 0x1A2 is 256 + 160 + 2 = 418.
  const std::pair<const char *, int32_t> nums[] = {{"42", 42},
                                                   {"0X1f", 31},
                                                   {"0x", 0},
                                                   {"abc", 0},
                                                   {"4294967295", -1},
                                                   {"0x1A2", 418},
                                                   {"0x123456789", 0x23456789},
                                                   {" -7", -7}};
  for (const auto &n : nums) EXPECT_EQ(chkNumVal(n.first), n.second) << n.first;
  EXPECT_EQ(chkNumVal(nullptr), 0);
  EXPECT_EQ(hex2Dec("ff"), 255);
  EXPECT_STREQ(osUtilEventType2Str(fltEventTypeFault), "fltEventTypeFault");
  EXPECT_STREQ(osUtilEventType2Str(static_cast<FltEventType>(3)), "Unknown(3)");
  SelectBuffArray arr(OAM_SELECT_ARRAY_NUM, OAM_SELECT_ARRAY_GROW);
  SelectBuff sb = {nullptr, nullptr, 0, 0};
  for (int k = 0; k < 21; k++) ASSERT_NE(arr.mSet(&sb, nullptr, nullptr), nullptr);
  // After 21 elements the capacity is 22, a figure that depends on both constructor constants.
  EXPECT_EQ(arr.mMaxEleNum, 22u);
}

class OamSeparators : public qtest::LogFixture {};

TEST_F(OamSeparators, FromTheInterfaceFileOrTheDefaults) {
  std::string home = dir() + "/home";
  std::filesystem::create_directories(home + "/COMMON/config");
  setEnv("QEL_HOME", home.c_str());
  {
    qtest::LogCapture log;
    // The config directory exists but holds no OAM_CFG.ini yet, so both getters log the failure
    // and fall back to their defaults.
    EXPECT_EQ(getLineSeparator(), ';');
    EXPECT_EQ(getFieldSeparator(), '#');
    EXPECT_TRUE(log.has("get Line Separator fail.[DEFAULT_LINE_SEPARATOR](ret=;)"));
    EXPECT_TRUE(log.has("use default[DEFAULT_FILED_SEPARATOR](ret=#)"));
  }
  // The file appears only after the first reads, so the getters must look at it again on each
  // call. Of "|x" only the first character counts.
  qtest::writeFile(home + "/COMMON/config/OAM_CFG.ini",
                   "[GENERAL]\nLINE_SEPARATOR |x\nFILED_SEPARATOR ^\n");
  EXPECT_EQ(getLineSeparator(), '|');
  EXPECT_EQ(getFieldSeparator(), '^');
}

}  // namespace oamshmtest

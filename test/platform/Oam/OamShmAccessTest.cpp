// The accessors of the four OAM common tables on a segment made by the writer: ids, selects and
// their lists or buffers, changes and the dump file each one rewrites, rows written by another
// process, the semaphore across processes.
#include <gtest/gtest.h>
#include <sys/sem.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "OamShmEnv.h"
#include "base/Util/UOs.h"
#include "platform/Oam/OamShmCurAlarm.h"
#include "platform/Oam/OamShmFltProfile.h"
#include "platform/Oam/OamShmRegInfo.h"
#include "support/ForkChild.h"
#include "support/LogCapture.h"
#include "support/SysvIpc.h"

namespace oamshmtest {

// Fixture for the accessor tests. The writer creates the segment and t holds its table pointers,
// so rows added through the writer and rows changed through an accessor are the same memory. That
// lets a test plant raw rows an accessor would not store itself. After the writer is closed and
// opened again, the pointers must be taken from writer.mBase, as t still holds the earlier ones.
class OamAccess : public OamShmEnv {
 protected:
  void SetUp() override {
    OamShmEnv::SetUp();
    // Written before the writer opens, because creating the segment loads this file. An empty one
    // makes the threshold table start without rows, so the first insert gets id 0.
    qtest::writeFile(data + "/" + FLT_THRESHOLD_PROFILE_FILE, "");
    ASSERT_TRUE(writer.open());
    t = writer.mBase;
  }
  std::string file(const char *name) { return qtest::readFile(data + "/" + name); }
  // Reads 1 when the semaphore is free. The tests check it after a failed call, because an error
  // path that kept the lock would block the next accessor in every process.
  static int semValue() { return semctl(semId, 0, GETVAL); }
  // No temporary file left beside the data files.
  size_t dataFiles() {
    size_t n = 0;
    // Counts every entry in the data directory, subdirectories included, so a forgotten temporary
    // file raises the expected number.
    for (const auto &e : std::filesystem::directory_iterator(data)) {
      (void)e;
      n++;
    }
    return n;
  }

  BaseTYPE t = {};
};

void setThreshold(SHM_FLT_THRESHOLD_PROFILE *a, uint16_t st, uint32_t pc, uint16_t sp,
                  uint32_t cri) {
  // Fields not set below stay zero and appear as 0 in the dump lines. The fixed 1, 80 and 70 are
  // the constant parts of the expected texts.
  a->mSetZero();
  a->sysType = st;
  a->probableCause = pc;
  a->specialProblem = sp;
  a->orderType = 1;
  a->criVal = cri;
  a->majVal = 80;
  a->minVal = 70;
}

TEST_F(OamAccess, ThresholdIdsReusedLowestFirstAndTheFileReloadsAsTheTable) {
  SHM_FLT_THRESHOLD_PROFILE a;
  for (uint32_t k = 0; k < 3; k++) {
    setThreshold(&a, 1, 418 + k, 3, 90);
    ASSERT_EQ(a.mInsert(t.pPfshmUID), shmRtn_Success);
    EXPECT_EQ(a.mGetRID(), static_cast<int32_t>(k));
  }
  EXPECT_EQ(file(FLT_THRESHOLD_PROFILE_FILE),
            "1#418#3#1#0#0#90#80#70#0#0;\n1#419#3#1#0#0#90#80#70#0#0;\n"
            "1#420#3#1#0#0#90#80#70#0#0;\n");
  // Frees the middle id. The next insert must take 1 again instead of continuing with 3.
  ASSERT_EQ(a.mDelete(t.pPfshmUID, 1), shmRtn_Success);
  setThreshold(&a, 2, 0x500, 0, 95);
  a.unitType = 7;
  a.chgRptDstFlag = 255;
  a.condType = 4;
  a.condVal = 0xFFFFFFFF;
  ASSERT_EQ(a.mInsert(t.pPfshmUID), shmRtn_Success);
  EXPECT_EQ(a.mGetRID(), 1);
  // The dump follows the row ids and not the order of insertion, so the new row is the second
  // line. 0x500 prints as 1280, and the condition value 0xFFFFFFFF prints signed as -1.
  EXPECT_EQ(qtest::readLines(data + "/" + FLT_THRESHOLD_PROFILE_FILE)[1],
            "2#1280#0#1#7#255#95#80#70#4#-1;");
  // Only the two profile files may be there after five rewrites.
  EXPECT_EQ(dataFiles(), 2u);

  // The next creation of the segment loads what the accessor wrote.
  std::vector<ProfileTYPE> before;
  for (int32_t id = 0; id < 3; id++) {
    ProfileTYPE *r = nullptr;
    ASSERT_EQ(t.pPfshmUID->mFind(id, &r, nullptr), uTrue);
    // Copied by value, because the segment these pointers lead into is closed and created again
    // below.
    before.push_back(*r);
  }
  writer.close();
  ASSERT_TRUE(writer.open());
  for (int32_t id = 0; id < 3; id++) {
    ProfileTYPE *r = nullptr;
    ASSERT_EQ(writer.mBase.pPfshmUID->mFind(id, &r, nullptr), uTrue);
    // A byte comparison of the whole row also covers fields the expected texts above do not spell
    // out. A field lost or changed between dump and load would show here.
    EXPECT_EQ(memcmp(r, &before[id], sizeof(*r)), 0) << id;
  }
}

TEST_F(OamAccess, ThresholdSelectListFollowsTheRowsAsTheyAre) {
  SHM_FLT_THRESHOLD_PROFILE a;
  for (uint32_t k = 0; k < 13; k++) {
    // Rows 3, 7 and 12 share the searched keys. The others have causes from 0x200 up, so none of
    // them equals 0x123. The critical value is 50 plus the id, which tells the rows apart: 53, 57
    // and 62.
    bool hit = k == 3 || k == 7 || k == 12;
    setThreshold(&a, 1, hit ? 0x123 : 0x200 + k, hit ? 4 : 0, 50 + k);
    ASSERT_EQ(a.mInsert(t.pPfshmUID), shmRtn_Success);
  }
  SHM_FLT_THRESHOLD_PROFILE s;
  ASSERT_EQ(s.mSelect(t.pPfshmUID, 0x123u, 4u), shmRtn_Success);
  EXPECT_EQ(s.mGetRID(), 3);
  EXPECT_EQ(s.criVal, 53u);
  // The count includes the row already placed in the image, so two more can be fetched.
  EXPECT_EQ(s.mSelectedCount, 3u);
  ASSERT_EQ(s.mSelectNext(t.pPfshmUID), shmRtn_Success);
  EXPECT_EQ(s.mGetRID(), 7);
  ASSERT_EQ(s.mSelectNext(t.pPfshmUID), shmRtn_Success);
  EXPECT_EQ(s.criVal, 62u);
  EXPECT_EQ(s.mSelectNext(t.pPfshmUID), shmRtn_NoData);

  // A row freed since the select is not found; the next one still is.
  ASSERT_EQ(s.mSelect(t.pPfshmUID, 1u, 0x123u, 4u), shmRtn_Success);
  // The select remembered ids and not contents, so select-next reads the row as it is now. For the
  // deleted row 7 it fails but still moves on, and the following call delivers row 12. A loop over
  // select-next must therefore not treat Fail as the end; the end is NoData.
  ASSERT_EQ(a.mDelete(t.pPfshmUID, 7), shmRtn_Success);
  EXPECT_EQ(s.mSelectNext(t.pPfshmUID), shmRtn_Fail);
  ASSERT_EQ(s.mSelectNext(t.pPfshmUID), shmRtn_Success);
  EXPECT_EQ(s.mGetRID(), 12);

  // No match: Fail, the image and id unchanged, select-next NoData.
  {
    qtest::LogCapture log;
    EXPECT_EQ(s.mSelect(t.pPfshmUID, 2u, 0x123u, 4u), shmRtn_Fail);
    EXPECT_TRUE(log.has("mSelect Fail "));
  }
  EXPECT_EQ(s.mGetRID(), 12);
  EXPECT_EQ(s.criVal, 62u);
  EXPECT_EQ(s.mSelectNext(t.pPfshmUID), shmRtn_NoData);
  // A plain int selects by row id, while the unsigned arguments above are keys. The type of a
  // literal decides which overload runs, so dropping a u suffix can change the meaning of a call.
  ASSERT_EQ(s.mSelect(t.pPfshmUID, 5), shmRtn_Success);
  EXPECT_EQ(s.criVal, 55u);
  EXPECT_EQ(s.mSelect(t.pPfshmUID, 7), shmRtn_Fail);
  ASSERT_EQ(s.mSelect(t.pPfshmUID), shmRtn_Success);
  // Thirteen rows were inserted and one was deleted.
  EXPECT_EQ(s.mSelectedCount, 12u);
  // A fresh accessor has nothing to hand out.
  SHM_FLT_THRESHOLD_PROFILE fresh;
  EXPECT_EQ(fresh.mSelectNext(t.pPfshmUID), shmRtn_NoData);
}

TEST_F(OamAccess, ThresholdKeysWidenWithZerosInSelectsAndWithTheSignInChanges) {
  ProfileTYPE wide = example();
  // The row holds 64-bit fields and the accessor's image holds narrower ones, so values above the
  // low part test how each side converts.
  wide.probableCause = ~0ull;  // as a file's 0xFFFFFFFF loads
  wide.sysType = 0x10002;
  ASSERT_TRUE(writer.addProfile(wide));
  SHM_FLT_THRESHOLD_PROFILE a;
  // The unsigned key becomes 0x00000000FFFFFFFF, which differs from the 64 one-bits stored.
  EXPECT_EQ(a.mSelect(t.pPfshmUID, 0xFFFFFFFFu, 3u), shmRtn_Fail);
  ASSERT_EQ(a.mSelect(t.pPfshmUID, 0), shmRtn_Success);
  EXPECT_EQ(a.probableCause, 0xFFFFFFFFu);  // the low part
  EXPECT_EQ(a.sysType, 2u);
  a.criVal = 99;
  // Here -1 is widened with its sign to 64 one-bits and finds the row. The image then overwrites
  // it with its 32-bit cause, so the same row is afterwards found by 0xFFFFFFFF and no longer by
  // -1.
  ASSERT_EQ(a.mUpdate(t.pPfshmUID, -1, 3), shmRtn_Success);
  ProfileTYPE *r = nullptr;
  ASSERT_EQ(t.pPfshmUID->mFind(0, &r, nullptr), uTrue);
  EXPECT_EQ(r->probableCause, 0xFFFFFFFFull);  // written back zero-widened
  EXPECT_EQ(r->sysType, 2u);
  EXPECT_EQ(r->criVal, 99u);
  EXPECT_EQ(a.mDelete(t.pPfshmUID, -1, 3), shmRtn_Fail);  // no longer the all-ones cause
  ASSERT_EQ(a.mSelect(t.pPfshmUID, 0xFFFFFFFFu, 3u), shmRtn_Success);
}

TEST_F(OamAccess, ThresholdUpdatesAndDeletesOfWhatIsNotThere) {
  SHM_FLT_THRESHOLD_PROFILE a;
  setThreshold(&a, 1, 0x10, 1, 10);
  ASSERT_EQ(a.mInsert(t.pPfshmUID), shmRtn_Success);
  setThreshold(&a, 2, 0x10, 1, 20);
  ASSERT_EQ(a.mInsert(t.pPfshmUID), shmRtn_Success);
  // Two rows of those keys: the lower id takes every field of the image, keys too.
  setThreshold(&a, 9, 0x11, 2, 30);
  ASSERT_EQ(a.mUpdate(t.pPfshmUID, 0x10, 1), shmRtn_Success);
  EXPECT_EQ(a.mGetRID(), 0);
  std::string after = file(FLT_THRESHOLD_PROFILE_FILE);
  // Only row 0 took the new keys 9, 17 and 2. Row 1 matched the old keys as well and is unchanged,
  // so a keyed update of this table stops at the first match.
  EXPECT_EQ(after, "9#17#2#1#0#0#30#80#70#0#0;\n2#16#1#1#0#0#20#80#70#0#0;\n");
  {
    // Covers free ids, a negative id, keys nobody has and a null table. None of these may touch
    // the dump file, which is compared with its earlier text below.
    qtest::LogCapture log;
    EXPECT_EQ(a.mUpdate(t.pPfshmUID, 5), shmRtn_Fail);
    EXPECT_EQ(a.mUpdate(t.pPfshmUID, 0x77, 7), shmRtn_Fail);
    EXPECT_EQ(a.mDelete(t.pPfshmUID, 9), shmRtn_Fail);
    EXPECT_EQ(a.mDelete(t.pPfshmUID, -3), shmRtn_Fail);
    EXPECT_EQ(a.mDelete(t.pPfshmUID, 0x77, 7), shmRtn_Fail);
    EXPECT_EQ(a.mInsert(nullptr), shmRtn_Fail);
    EXPECT_TRUE(log.has("shmUID->mFind(5) Fail. err(ele(5) is Not Used)"));
    EXPECT_TRUE(log.has("There is No Data to Update"));
    EXPECT_TRUE(log.has("Delete Data Fail [9]"));
    EXPECT_TRUE(log.has("There is No Data to Delete"));
    EXPECT_TRUE(log.has("invalid parameter(shmUID=null)"));
  }
  EXPECT_EQ(file(FLT_THRESHOLD_PROFILE_FILE), after);
  // The row must now be addressed by the keys it received from the update, 0x11 and 2.
  ASSERT_EQ(a.mDelete(t.pPfshmUID, 0x11, 2), shmRtn_Success);
  ASSERT_EQ(a.mDelete(t.pPfshmUID, 1), shmRtn_Success);
  EXPECT_EQ(file(FLT_THRESHOLD_PROFILE_FILE), "");
  EXPECT_EQ(t.pPfshmUID->mHoldNum, 0u);
}

TEST_F(OamAccess, AFullTableFailsAndTheSemaphoreIsFreeAfterwards) {
  SHM_FLT_THRESHOLD_PROFILE a;
  // Fills every slot with distinct causes, so the next insert can fail only for lack of room.
  for (uint32_t k = 0; k < MIN_ARRAY_SIZE; k++) {
    setThreshold(&a, 1, k, 0, 1);
    ASSERT_EQ(a.mInsert(t.pPfshmUID), shmRtn_Success);
  }
  std::string full = file(FLT_THRESHOLD_PROFILE_FILE);
  {
    qtest::LogCapture log;
    EXPECT_EQ(a.mInsert(t.pPfshmUID), shmRtn_Fail);
    EXPECT_TRUE(log.has("mInsert Fail"));
  }
  // The insert fails after it has taken the lock, and must give it back on that path too.
  EXPECT_EQ(semValue(), 1);
  EXPECT_EQ(t.pPfshmUID->mHoldNum, MIN_ARRAY_SIZE);
  EXPECT_EQ(file(FLT_THRESHOLD_PROFILE_FILE), full);

  SHM_OAMC_REG_INFO r;
  for (uint32_t k = 0; k < BIG_ARRAY_SIZE; k++) {
    // Only the block changes between inserts; the accessor is reused with its other fields as they
    // are.
    r.blkPhy = k;
    ASSERT_EQ(r.mInsert(t.pRegInfoShmUID), shmRtn_Success);
  }
  {
    qtest::LogCapture log;
    EXPECT_EQ(r.mInsert(t.pRegInfoShmUID), shmRtn_Fail);
    EXPECT_TRUE(log.has("mPreSet Fail"));
  }
  EXPECT_EQ(semValue(), 1);

  SHM_OAMA_FLT_CUR_ALARM c;
  // The alarm insert refuses an empty print reference or occurrence time, so both are set. The
  // same image then goes in again and again, which shows that duplicate alarms are accepted.
  snprintf(c.printRefNum, sizeof(c.printRefNum), "A1");
  snprintf(c.occurTime, sizeof(c.occurTime), "20261214210000");
  for (uint32_t k = 0; k < BIG_ARRAY_SIZE; k++)
    ASSERT_EQ(c.mInsert(t.pAlarmShmUID), shmRtn_Success);
  EXPECT_EQ(c.mInsert(t.pAlarmShmUID), shmRtn_Fail);
  EXPECT_EQ(semValue(), 1);
}

// ---- event profiles

EventPfTYPE eventRow(uint64_t pc, uint64_t eventId, const char *ref) {
  EventPfTYPE e;
  // Cleared as a whole, so the fields not named below are dumped as zeros.
  memset(&e, 0, sizeof(e));
  e.sysType = 3;
  e.probableCause = pc;
  e.specialProblem = 1;
  e.eventType = 2;
  e.alarmLevel = 1;
  snprintf(e.eventName, sizeof(e.eventName), "LINK DOWN");
  snprintf(e.printRefNum, sizeof(e.printRefNum), "%s", ref);
  e.eventId = eventId;
  snprintf(e.cause, sizeof(e.cause), "cause");
  snprintf(e.solution, sizeof(e.solution), "solution");
  return e;
}

TEST_F(OamAccess, EventSelectsByEachKeyAndRowsWithoutTheirNul) {
  ASSERT_TRUE(writer.addEventPf(eventRow(0x20, 1001, "A403")));
  // An event id wider than 32 bits: its low part is 0xFFFFFFFF, which is what the accessor shows
  // and what the dump prints as -1.
  EventPfTYPE full = eventRow(0x21, 0x1FFFFFFFFull, "");
  memset(full.eventName, 'n', sizeof(full.eventName));  // no NUL anywhere in the texts
  memset(full.printRefNum, 'Q', sizeof(full.printRefNum));
  memset(full.cause, 'c', sizeof(full.cause));
  memset(full.solution, 's', sizeof(full.solution));
  full.eventType = 9;
  ASSERT_TRUE(writer.addEventPf(full));
  ASSERT_TRUE(writer.addEventPf(eventRow(0x22, 1003, "")));

  SHM_FLT_EVENT_PROFILE a;
  ASSERT_EQ(a.mSelect(t.pEvtPfShmUID, 1001u), shmRtn_Success);
  EXPECT_EQ(a.mGetRID(), 0);
  EXPECT_EQ(a.eventId, 1001u);
  // The cast picks the overload for the event type. An unsigned int would search the event id and
  // a plain int the row id. Only row 1 has type 9.
  ASSERT_EQ(a.mSelect(t.pEvtPfShmUID, static_cast<unsigned char>(9)), shmRtn_Success);
  EXPECT_EQ(a.mGetRID(), 1);
  EXPECT_EQ(a.eventId, 0xFFFFFFFFu);  // the low part
  // The stored text has no end of its own, so the accessor must stop at the field's size and add
  // the NUL. The other texts are cut in the same way, to 6, 255 and 1,023 characters.
  EXPECT_EQ(strlen(a.eventName), 256u);
  EXPECT_STREQ(a.printRefNum, "QQQQQQ");
  EXPECT_EQ(strlen(a.cause), 255u);
  EXPECT_EQ(strlen(a.solution), 1023u);
  // Reference numbers: other case, a leading part of the argument, an empty stored one.
  char arg[] = "a403-x";
  // The stored reference is compared as a leading part of the argument, ignoring case: A403 fits
  // a403-x. An empty stored reference is a leading part of anything, so row 2 matches too, while
  // QQQQQQ does not.
  ASSERT_EQ(a.mSelect(t.pEvtPfShmUID, arg), shmRtn_Success);
  EXPECT_STREQ(arg, "a403-x");
  EXPECT_EQ(a.mSelectedCount, 2u);  // row 0 and the empty row 2
  // Seven letters against the six stored ones: still a leading part, so row 1 is the first hit.
  ASSERT_EQ(a.mSelect(t.pEvtPfShmUID, "qqqqqqq"), shmRtn_Success);
  EXPECT_EQ(a.mGetRID(), 1);
  // The cast is needed so that the null reaches the text overload.
  EXPECT_EQ(a.mSelect(t.pEvtPfShmUID, static_cast<const char *>(nullptr)), shmRtn_Fail);
  ASSERT_EQ(a.mSelect(t.pEvtPfShmUID, 3u, 0x22u, 1u), shmRtn_Success);
  EXPECT_EQ(a.mGetRID(), 2);
  EXPECT_EQ(a.mSelect(t.pEvtPfShmUID, 0x21u, 1u), shmRtn_Success);
  EXPECT_EQ(a.mSelect(t.pEvtPfShmUID, 2), shmRtn_Success);
  EXPECT_EQ(a.mSelect(t.pEvtPfShmUID, 3), shmRtn_Fail);
  ASSERT_EQ(a.mSelect(t.pEvtPfShmUID), shmRtn_Success);
  ASSERT_EQ(a.mSelectNext(t.pEvtPfShmUID), shmRtn_Success);
  ASSERT_EQ(a.mSelectNext(t.pEvtPfShmUID), shmRtn_Success);
  EXPECT_EQ(a.mSelectNext(t.pEvtPfShmUID), shmRtn_NoData);

  // A change dumps the row without NUL within its fields: a line past 1,600 characters.
  ASSERT_EQ(a.mSelect(t.pEvtPfShmUID, 0), shmRtn_Success);
  // Writes row 0 back as it was read. The purpose is the dump, which rewrites the lines of all
  // rows.
  ASSERT_EQ(a.mUpdate(t.pEvtPfShmUID, 0), shmRtn_Success);
  std::vector<std::string> lines = qtest::readLines(data + "/" + FLT_EVENT_PROFILE_FILE);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0],
            "3#32#1#0#0#2#0#0#LINK DOWN#1#0#0#0#0#0#0#0#0#0#0#0#0#0#A403#1001#cause#"
            "solution;");
  EXPECT_EQ(lines[1], "3#33#1#0#0#9#0#0#" + std::string(256, 'n') +
                          "#1#0#0#0#0#0#0#0#0#0#0#0#0#0#QQQQQQ#-1#" + std::string(255, 'c') + "#" +
                          std::string(1023, 's') + ";");
  // An empty text: nothing between its separators (the loader reads it shifted).
  EXPECT_EQ(lines[2],
            "3#34#1#0#0#2#0#0#LINK DOWN#1#0#0#0#0#0#0#0#0#0#0#0#0#0##1003#cause#"
            "solution;");
}

TEST_F(OamAccess, EventInsertNeedsCauseAndSolutionAndCutsItsTexts) {
  SHM_FLT_EVENT_PROFILE a;
  a.mSetZero();
  a.sysDownFlag = 1;
  a.eventRptDstFlag = 2;
  // The cause is present and the solution is still empty, so the refusal below can only be about
  // the solution.
  snprintf(a.cause, sizeof(a.cause), "c");
  {
    qtest::LogCapture log;
    ASSERT_EQ(uSemLock(semId), 0);  // refused before the semaphore: no wait
    EXPECT_EQ(a.mInsert(t.pEvtPfShmUID), shmRtn_Fail);
    ASSERT_EQ(uSemUnlock(semId), 0);
    EXPECT_TRUE(log.has("violate constraint: length(solution) is zero"));
  }
  // These fields of the image are filled to their last byte without a NUL. The insert must store
  // them shortened with an end, as the lengths checked below show.
  memset(a.eventName, 'e', sizeof(a.eventName));
  memset(a.printRefNum, 'P', sizeof(a.printRefNum));
  memset(a.solution, 's', sizeof(a.solution));
  ASSERT_EQ(a.mInsert(t.pEvtPfShmUID), shmRtn_Success);
  EventPfTYPE *r = nullptr;
  ASSERT_EQ(t.pEvtPfShmUID->mFind(0, &r, nullptr), uTrue);
  EXPECT_EQ(strlen(r->eventName), 256u);
  EXPECT_STREQ(r->printRefNum, "PPPPPP");
  EXPECT_EQ(strlen(r->solution), 1023u);
  EXPECT_EQ(r->sysDownFlag, 1);
  EXPECT_EQ(r->eventRptDstFlag, 2);
  // The file's order: sysDownFlag, then eventRptDstFlag.
  EXPECT_NE(file(FLT_EVENT_PROFILE_FILE).find("#0#0#0#1#2#0#"), std::string::npos);
  // Two arguments delete by cause and special problem. Both are 0 because mSetZero cleared them
  // and nothing set them since.
  EXPECT_EQ(a.mDelete(t.pEvtPfShmUID, 0, 0), shmRtn_Success);
  EXPECT_EQ(file(FLT_EVENT_PROFILE_FILE), "");
}

// ---- current alarms

void setAlarm(SHM_OAMA_FLT_CUR_ALARM *a, uint32_t pc, uint16_t sp, const char *ref,
              const char *info, const char *key) {
  // Fills one complete alarm. The sequence number stays 0, and the closing 0x01020304 shows up as
  // 16909060 at the end of each dump line.
  a->mSetZero();
  a->probableCause = pc;
  a->specialProblem = sp;
  snprintf(a->printRefNum, sizeof(a->printRefNum), "%s", ref);
  a->alarmLevel = fltAlarmLevelMaj;
  snprintf(a->occurTime, sizeof(a->occurTime), "20261214210000");
  a->hostId = 5;
  a->vClusterId = 2;
  a->vServerId = 3;
  a->thresholdVal = 88;
  snprintf(a->info, sizeof(a->info), "%s", info);
  snprintf(a->procKey, sizeof(a->procKey), "%s", key);
  a->mIpcId = 0x01020304;
}

TEST_F(OamAccess, AlarmInsertSelectDeleteAndItsFile) {
  SHM_OAMA_FLT_CUR_ALARM a;
  {
    qtest::LogCapture log;
    EXPECT_EQ(a.mInsert(t.pAlarmShmUID), shmRtn_Fail);
    EXPECT_TRUE(log.has("violate constraint: length(printRefNum) is zero"));
  }
  setAlarm(&a, 0x100, 1, "A40300", "cpu 1", "k1");
  // The second required text is removed while the first is present. Neither refused insert may
  // leave a row behind.
  a.occurTime[0] = '\0';
  EXPECT_EQ(a.mInsert(t.pAlarmShmUID), shmRtn_Fail);
  EXPECT_EQ(t.pAlarmShmUID->mHoldNum, 0u);

  setAlarm(&a, 0x100, 1, "A40300", "cpu 1", "k1");
  // Dumped as a signed number, hence the -1 at the start of the line.
  a.seqNo = 0xFFFFFFFF;
  ASSERT_EQ(a.mInsert(t.pAlarmShmUID), shmRtn_Success);
  EXPECT_EQ(file(OAMA_FLT_CUR_ALARM_FILE),
            "-1#256#1#A40300#1#20261214210000#5#2#3#88#cpu 1#k1#16909060;\n");
  setAlarm(&a, 0x100, 2, "B1", "cpu 2", "k2");
  ASSERT_EQ(a.mInsert(t.pAlarmShmUID), shmRtn_Success);
  setAlarm(&a, 0x200, 1, "XA403", "", "");
  a.vClusterId = 7;
  ASSERT_EQ(a.mInsert(t.pAlarmShmUID), shmRtn_Success);
  EXPECT_EQ(a.mGetRID(), 2);
  // Empty texts leave their separators side by side, so two empty fields give three in a row.
  EXPECT_EQ(qtest::readLines(data + "/" + OAMA_FLT_CUR_ALARM_FILE)[2],
            "0#512#1#XA403#1#20261214210000#5#7#3#88###16909060;");

  // Eight keys: any special problem, "notUse" texts.
  SHM_OAMA_FLT_CUR_ALARM s;
  // The special problem -1 and the word notUse each switch off one condition. Rows 0 and 1 then
  // both fit, and the lower id is delivered.
  ASSERT_EQ(s.mSelect(t.pAlarmShmUID, 0x100, -1, 5, 2, 3, "notUse", "notUse"), shmRtn_Success);
  EXPECT_EQ(s.mGetRID(), 0);
  // The argument may be shorter than the stored text: k finds k2. The reverse does not hold, as
  // the argument "cpu 1 more" does not find "cpu 1" below.
  ASSERT_EQ(s.mSelect(t.pAlarmShmUID, 0x100, -1, 5, 2, 3, "cpu 2", "k"), shmRtn_Success);
  EXPECT_EQ(s.mGetRID(), 1);
  EXPECT_STREQ(s.info, "cpu 2");
  EXPECT_EQ(s.mSelect(t.pAlarmShmUID, 0x100, 1, 5, 2, 4, "", ""), shmRtn_Fail);
  EXPECT_EQ(s.mSelect(t.pAlarmShmUID, 0x100, 1, 5, 2, 3, "cpu 1 more", ""), shmRtn_Fail);

  // Buffered: a copy of the rows as they were.
  ASSERT_EQ(s.mSelect(t.pAlarmShmUID, 0x100, 2), shmRtn_Success);
  EXPECT_EQ(s.mGetRID(), 1);
  EXPECT_EQ(s.mSelectNext(t.pAlarmShmUID), shmRtn_NoData);
  ASSERT_EQ(s.mSelect(t.pAlarmShmUID), shmRtn_Success);
  // The row is deleted between select and select-next, yet it is still delivered with its id and
  // text, because this accessor copies whole rows. The threshold accessor fails in the same
  // situation.
  ASSERT_EQ(a.mDelete(t.pAlarmShmUID, 1), shmRtn_Success);
  ASSERT_EQ(s.mSelectNext(t.pAlarmShmUID), shmRtn_Success);
  EXPECT_EQ(s.mGetRID(), 1);
  EXPECT_STREQ(s.printRefNum, "B1");
  ASSERT_EQ(s.mSelectNext(t.pAlarmShmUID), shmRtn_Success);
  EXPECT_EQ(s.mSelectNext(t.pAlarmShmUID), shmRtn_NoData);
  // A keyed select without a match answers NoData here, where the profile and registration
  // accessors answer Fail. Callers have to tell the two apart.
  EXPECT_EQ(s.mSelect(t.pAlarmShmUID, 0x300, 1), shmRtn_NoData);
  EXPECT_EQ(s.mSelectNext(t.pAlarmShmUID), shmRtn_NoData);
  // By id: straight into the image, the id kept.
  int32_t was = s.mGetRID();
  ASSERT_EQ(s.mSelect(t.pAlarmShmUID, 2), shmRtn_Success);
  EXPECT_EQ(s.vClusterId, 7u);
  EXPECT_EQ(s.mGetRID(), was);
  EXPECT_EQ(s.mSelect(t.pAlarmShmUID, 1), shmRtn_Fail);

  // The freed id is reused; a print reference contained anywhere is deleted, once per file.
  setAlarm(&a, 0x300, 1, "A403", "x", "y");
  ASSERT_EQ(a.mInsert(t.pAlarmShmUID), shmRtn_Success);
  EXPECT_EQ(a.mGetRID(), 1);
  // The references are A40300, A403 and XA403. All contain the argument, so one call empties the
  // table.
  ASSERT_EQ(a.mDelete(t.pAlarmShmUID, "A403"), shmRtn_Success);
  EXPECT_EQ(t.pAlarmShmUID->mHoldNum, 0u);
  EXPECT_EQ(file(OAMA_FLT_CUR_ALARM_FILE), "");
  qtest::LogCapture log;
  EXPECT_EQ(a.mDelete(t.pAlarmShmUID, "A403"), shmRtn_Fail);
  EXPECT_EQ(a.mDelete(t.pAlarmShmUID, 7u), shmRtn_Fail);
  EXPECT_EQ(a.mDelete(t.pAlarmShmUID, 0x100, 1), shmRtn_Fail);
  EXPECT_EQ(a.mUpdate(t.pAlarmShmUID, 4), shmRtn_Fail);
  EXPECT_TRUE(log.has("There is No Data to Delete"));
  EXPECT_TRUE(log.has("There is No Data to Update"));
}

TEST_F(OamAccess, AlarmRowsOfAnotherProcessStayWithinTheirFields) {
  OamaAlarmTYPE raw;
  // Every byte is 0x7a, so the numeric fields not set below hold 0x7a7a7a7a. Those are the host
  // and server ids used as keys further down.
  memset(&raw, 'z', sizeof(raw));  // no NUL in any text
  raw.probableCause = 0x77;
  raw.specialProblem = 0x10009;
  raw.vClusterId = 4;
  ASSERT_TRUE(writer.addAlarm(raw));
  SHM_OAMA_FLT_CUR_ALARM a;
  ASSERT_EQ(a.mSelect(t.pAlarmShmUID), shmRtn_Success);
  EXPECT_EQ(a.specialProblem, 9u);  // the low part
  EXPECT_STREQ(a.printRefNum, "zzzzzz");
  EXPECT_EQ(strlen(a.occurTime), 19u);
  EXPECT_EQ(strlen(a.info), 1024u);
  EXPECT_EQ(strlen(a.procKey), 128u);
  // The text is longer than the 1,024 characters the row can hold, and the special problem 1 does
  // not fit either.
  EXPECT_EQ(a.mSelect(t.pAlarmShmUID, 0x77, 1, 0x7a7a7a7a, 4, 0x7a7a7a7a,
                      std::string(1100, 'z').c_str(), "notUse"),
            shmRtn_Fail);
  ASSERT_EQ(a.mSelect(t.pAlarmShmUID, 0x77, -1, 0x7a7a7a7a, 4, 0x7a7a7a7a,
                      std::string(1024, 'z').c_str(), "zz"),
            shmRtn_Success);
  {
    qtest::LogCapture log;
    // This call writes the rows to the log, and there too the reference has to end after its six
    // characters.
    EXPECT_EQ(a.mCreateTable(t.pAlarmShmUID), shmRtn_Success);
    EXPECT_TRUE(log.has("#zzzzzz#")) << log.text();
  }
  ASSERT_EQ(a.mDelete(t.pAlarmShmUID, "zzzzzz"), shmRtn_Success);  // the first six only
  ASSERT_TRUE(writer.addAlarm(raw));
  ASSERT_EQ(a.mSelect(t.pAlarmShmUID), shmRtn_Success);
  ASSERT_EQ(a.mUpdate(t.pAlarmShmUID, a.mGetRID()), shmRtn_Success);
  std::vector<std::string> lines = qtest::readLines(data + "/" + OAMA_FLT_CUR_ALARM_FILE);
  ASSERT_EQ(lines.size(), 1u);
  // The 122 between the two texts is the alarm level, a byte holding the letter z.
  EXPECT_NE(lines[0].find("#zzzzzz#122#" + std::string(19, 'z') + "#"), std::string::npos);
  EXPECT_NE(lines[0].find("#" + std::string(1024, 'z') + "#" + std::string(128, 'z') + "#"),
            std::string::npos);
  // One more z in a row would mean that a text was read past the end of its field.
  EXPECT_EQ(lines[0].find(std::string(1025, 'z')), std::string::npos);
  // An unsigned argument deletes by virtual cluster id, which is 4 in this row.
  EXPECT_EQ(a.mDelete(t.pAlarmShmUID, 4u), shmRtn_Success);
}

TEST_F(OamAccess, ADumpThatCannotBeWrittenFailsAndTheChangeStands) {
  SHM_OAMC_REG_INFO r;
  r.blkPhy = 1;
  ASSERT_EQ(r.mInsert(t.pRegInfoShmUID), shmRtn_Success);
  std::string before = file(OAMC_REG_INFO_FILE);
  // A directory at the file's name.
  std::filesystem::create_directories(data + "/" + OAMA_FLT_CUR_ALARM_FILE);
  SHM_OAMA_FLT_CUR_ALARM a;
  setAlarm(&a, 1, 1, "R", "", "");
  {
    qtest::LogCapture log;
    // The row is stored first and the file written afterwards, so Fail from an insert does not
    // prove that nothing changed. A caller that simply repeats the call would add the alarm twice.
    EXPECT_EQ(a.mInsert(t.pAlarmShmUID), shmRtn_Fail);
    EXPECT_TRUE(log.has("dump file(")) << log.text();
  }
  EXPECT_EQ(t.pAlarmShmUID->mHoldNum, 1u);
  EXPECT_EQ(semValue(), 1);
  EXPECT_EQ(dataFiles(), 4u);  // two profiles, the registrations, the directory: no leftover
  // QEL_HOME unset: no handler; the row changed all the same.
  setEnv("QEL_HOME", nullptr);
  r.svcStatus = 9;
  {
    qtest::LogCapture log;
    EXPECT_EQ(r.mUpdate(t.pRegInfoShmUID, 0), shmRtn_Fail);
    EXPECT_TRUE(log.has("File handler is NULL"));
  }
  RegInfoTYPE *row = nullptr;
  ASSERT_EQ(t.pRegInfoShmUID->mFind(0, &row, nullptr), uTrue);
  EXPECT_EQ(row->svcStatus, 9u);
  EXPECT_EQ(file(OAMC_REG_INFO_FILE), before);
}

// ---- registrations

TEST_F(OamAccess, RegistrationsSelectUpdateDeleteAndDeleteAll) {
  SHM_OAMC_REG_INFO r;
  EXPECT_EQ(r.mGetRID(), -1);
  // The first and the last row have the same block and module, which the table accepts. 0x0501 is
  // dumped as 1281.
  const uint32_t rows[][3] = {
      {0x0501, 256, 1}, {0x0501, 257, 1}, {0x0502, 256, 0}, {0x0501, 256, 0}};
  for (const auto &v : rows) {
    r.blkPhy = v[0];
    r.modId = v[1];
    r.svcStatus = v[2];
    ASSERT_EQ(r.mInsert(t.pRegInfoShmUID), shmRtn_Success);
  }
  EXPECT_EQ(file(OAMC_REG_INFO_FILE), "1281#256#1;\n1281#257#1;\n1282#256#0;\n1281#256#0;\n");
  ASSERT_EQ(r.mDelete(t.pRegInfoShmUID, 2), shmRtn_Success);
  // The image still holds the last row inserted, 0x0501 with module 256, so this does not restore
  // the deleted 0x0502. From here on all four rows belong to block 0x0501.
  ASSERT_EQ(r.mInsert(t.pRegInfoShmUID), shmRtn_Success);
  EXPECT_EQ(r.mGetRID(), 2);

  SHM_OAMC_REG_INFO s;
  ASSERT_EQ(s.mSelect(t.pRegInfoShmUID, 0x0501u), shmRtn_Success);
  EXPECT_EQ(s.mGetRID(), 0);
  ASSERT_EQ(s.mSelectNext(t.pRegInfoShmUID), shmRtn_Success);
  EXPECT_EQ(s.modId, 257u);
  ASSERT_EQ(s.mSelectNext(t.pRegInfoShmUID), shmRtn_Success);  // row 2 as inserted again
  ASSERT_EQ(s.mSelectNext(t.pRegInfoShmUID), shmRtn_Success);
  EXPECT_EQ(s.mGetRID(), 3);
  EXPECT_EQ(s.mSelectNext(t.pRegInfoShmUID), shmRtn_NoData);
  // A select that fails also drops the rows of the one before, so select-next has nothing left.
  EXPECT_EQ(s.mSelect(t.pRegInfoShmUID, 0x0999u), shmRtn_Fail);
  EXPECT_EQ(s.mSelectNext(t.pRegInfoShmUID), shmRtn_NoData);
  EXPECT_EQ(s.mSelect(t.pRegInfoShmUID, 0x0501u, 999u), shmRtn_Fail);
  ASSERT_EQ(s.mSelect(t.pRegInfoShmUID, 1), shmRtn_Success);
  EXPECT_EQ(s.modId, 257u);
  EXPECT_EQ(s.mSelect(t.pRegInfoShmUID, 499), shmRtn_Fail);

  // Two rows of one block and module: both change, the id is the higher one's.
  s.svcStatus = 5;
  // Rows 0, 2 and 3 have these keys now, and the id reported is that of the last one changed. The
  // image was last read from row 1 with module 257, yet the rows are still found under 256
  // afterwards, so this update does not carry the module over.
  ASSERT_EQ(s.mUpdate(t.pRegInfoShmUID, 0x0501u, 256u), shmRtn_Success);
  EXPECT_EQ(s.mGetRID(), 3);
  ASSERT_EQ(s.mSelect(t.pRegInfoShmUID, 0x0501u, 256u), shmRtn_Success);
  EXPECT_EQ(s.svcStatus, 5u);
  ASSERT_EQ(s.mSelectNext(t.pRegInfoShmUID), shmRtn_Success);
  EXPECT_EQ(s.svcStatus, 5u);
  EXPECT_EQ(s.mUpdate(t.pRegInfoShmUID, 0x0999u, 1u), shmRtn_Fail);
  EXPECT_EQ(s.mUpdate(t.pRegInfoShmUID, 77), shmRtn_Fail);
  EXPECT_EQ(s.mDelete(t.pRegInfoShmUID, 0x0999u), shmRtn_Fail);
  EXPECT_EQ(s.mDelete(t.pRegInfoShmUID, 0x0501u, 999u), shmRtn_Fail);
  EXPECT_EQ(s.mDelete(t.pRegInfoShmUID, 77), shmRtn_Fail);
  ASSERT_EQ(s.mDelete(t.pRegInfoShmUID, 0x0501u, 257u), shmRtn_Success);

  ASSERT_EQ(r.mDeleteAll(t.pRegInfoShmUID), shmRtn_Success);
  EXPECT_EQ(t.pRegInfoShmUID->mHoldNum, 0u);
  EXPECT_EQ(file(OAMC_REG_INFO_FILE), "");
  // With the file removed and the table already empty, the next call returns Fail because there is
  // nothing to delete, but it still writes the file.
  std::filesystem::remove(data + "/" + OAMC_REG_INFO_FILE);
  EXPECT_EQ(r.mDeleteAll(t.pRegInfoShmUID), shmRtn_Fail);
  EXPECT_TRUE(qtest::fileExists(data + "/" + OAMC_REG_INFO_FILE));
}

TEST_F(OamAccess, EachAccessorKeepsItsOwnSelectBuffer) {
  SHM_OAMC_REG_INFO r;
  for (uint32_t k = 0; k < 3; k++) {
    r.blkPhy = k;
    ASSERT_EQ(r.mInsert(t.pRegInfoShmUID), shmRtn_Success);
  }
  {
    // Two accessors select from one table at the same time. Reading on with the first must not
    // disturb the second, whose only match is used up by its select.
    SHM_OAMC_REG_INFO a, b;
    ASSERT_EQ(a.mSelect(t.pRegInfoShmUID), shmRtn_Success);
    ASSERT_EQ(b.mSelect(t.pRegInfoShmUID, 2u), shmRtn_Success);
    ASSERT_EQ(a.mSelectNext(t.pRegInfoShmUID), shmRtn_Success);
    EXPECT_EQ(a.blkPhy, 1u);
    EXPECT_EQ(b.mSelectNext(t.pRegInfoShmUID), shmRtn_NoData);
    // The buffers live in one static array with an entry for each accessor that has selected. The
    // outer accessor only inserted, so two are held, and both are given back when the inner scope
    // ends.
    EXPECT_EQ(SHM_OAMC_REG_INFO::sResultArray.mHoldNum, 2u);
  }
  EXPECT_EQ(SHM_OAMC_REG_INFO::sResultArray.mHoldNum, 0u);
  qtest::LogCapture log;
  EXPECT_EQ(SHM_OAMC_REG_INFO::DeleteSelectBuff(&r), uFalse);
  EXPECT_TRUE(log.has("not found buff for obj("));
}

// ---- two processes

TEST_F(OamAccess, AnotherProcessWaitsForTheSemaphoreAndSeesTheRows) {
  SHM_OAMC_REG_INFO r;
  r.blkPhy = 1;
  ASSERT_EQ(r.mInsert(t.pRegInfoShmUID), shmRtn_Success);
  // Taken before the child starts, so the child has to stop at its first select. Its insert cannot
  // happen until the parent releases the lock.
  ASSERT_EQ(uSemLock(semId), 0);
  pid_t pid = qtest::startChild([] {
    BaseTYPE c;
    memset(static_cast<void *>(&c), 0, sizeof(c));
    // The child attaches to the segment by itself and does not use the parent's pointers. Each
    // step returns its own exit code, so a failure shows how far it came.
    if (initShm(&c) != shmRtn_Success) return 1;
    SHM_OAMC_REG_INFO x;
    if (x.mSelect(c.pRegInfoShmUID, 1u) != shmRtn_Success) return 2;
    x.blkPhy = 2;
    x.svcStatus = 7;
    if (x.mInsert(c.pRegInfoShmUID) != shmRtn_Success || x.mGetRID() != 1) return 3;
    return closeShm(c.pShm) == shmRtn_Success ? 0 : 4;
  });
  // Waits until the semaphore really has a waiter. Without this, the row count below could be
  // checked before the child had got that far.
  ASSERT_TRUE(qtest::waitSemWaiters(semId, 1)) << "the child never waited at the lock";
  // The child is still waiting at the semaphore held here.
  EXPECT_EQ(t.pRegInfoShmUID->mHoldNum, 1u);
  ASSERT_EQ(uSemUnlock(semId), 0);
  qtest::ChildResult res = qtest::waitChild(pid);
  ASSERT_TRUE(res.exited);
  EXPECT_EQ(res.exitCode, 0);
  ASSERT_EQ(r.mSelect(t.pRegInfoShmUID, 2u), shmRtn_Success);
  EXPECT_EQ(r.svcStatus, 7u);
  // The child wrote this dump, and it includes the parent's row, because a dump covers the whole
  // shared table.
  EXPECT_EQ(file(OAMC_REG_INFO_FILE), "1#0#0;\n2#0#7;\n");
}

TEST_F(OamAccess, ASemaphoreThatCannotBeTakenLeavesTheTable) {
  int keep = semId;
  // An invalid id makes every lock attempt fail. Selects need the semaphore as well as inserts, so
  // both must refuse. The real id is put back before the test ends.
  semId = -1;
  SHM_OAMC_REG_INFO r;
  SHM_FLT_THRESHOLD_PROFILE p;
  qtest::LogCapture log;
  EXPECT_EQ(r.mInsert(t.pRegInfoShmUID), shmRtn_Fail);
  EXPECT_EQ(p.mSelect(t.pPfshmUID), shmRtn_Fail);
  EXPECT_TRUE(log.has("uSemLock() is fail"));
  semId = keep;
  EXPECT_EQ(t.pRegInfoShmUID->mHoldNum, 0u);
}

}  // namespace oamshmtest

/*
 * Reads and writes two shared-memory profile tables, one of thresholds and one of events, through
 * accessor objects whose fields mirror a row. The templates at the top hold the common steps, and
 * each class supplies its table, capacity, row match and log lines. A select lists the ids of the
 * matching rows in the object and loads the first; mSelectNext then walks that list and reads each
 * row afresh from the table. Insert, update and delete also rewrite the table's dump file. An
 * object holds one selection at a time, so a new select replaces the list an earlier one left.
 */
#include "platform/Oam/OamShmFltProfile.h"

#include <strings.h>

#include <cstring>
#include <type_traits>
#include <utility>

#include "base/Util/ULog.h"
#include "platform/Oam/OamShmAccess.h"

namespace {

// The common select: every used row matching goes to the list, the first into the image.
template <class Acc, class Table, class Match, class Found>
ShmRtn selectRows(Acc *a, Table *t, uint32_t capacity, Match match, Found found) {
  // Reset before the lock, so a select that fails on the semaphore leaves an empty list and not
  // the previous one.
  a->mSelectedCount = 0;
  a->mCurrSelectNum = 0;
  if (!oamShmLock()) return shmRtn_Fail;
  oamShmScan(t, capacity, [&](int32_t id, auto *row) {
    if (!match(*row)) return true;
    // Matches beyond OAM_SELECT_LIST_NUM are dropped without an error: the scan goes on, but
    // mSelectNext will not reach those rows.
    if (a->mSelectedCount < OAM_SELECT_LIST_NUM)
      a->mSelectList[a->mSelectedCount++] = static_cast<uint32_t>(id);
    // The count is 1 right after the first match is listed, so later matches do not replace the
    // loaded row. With matches at ids 3, 7 and 9, and room for them, the list is 3, 7, 9 and the
    // object holds row 3.
    if (a->mSelectedCount == 1) {
      a->fromRow(*row);
      // Set before found() runs, because the log callbacks print the object's mIdx and fields.
      a->mIdx = id;
      found(id);
    }
    return true;
  });
  if (!oamShmUnlock()) return shmRtn_Fail;
  // No match gives Fail, the same result as a semaphore failure; NoData comes only from
  // selectNext.
  return a->mSelectedCount > 0 ? shmRtn_Success : shmRtn_Fail;
}

// The next listed row, looked up again (a row freed since the select is not found).
template <class Acc, class Table, class Found>
ShmRtn selectNext(Acc *a, Table *t, uint32_t capacity, Found found) {
  // mCurrSelectNum is the place of the row last served, 0 after a select. With three ids listed,
  // two calls serve places 1 and 2, and the next finds 2 + 1 >= 3 and returns NoData. Adding on
  // the left also makes an empty list end here, as 0 + 1 >= 0.
  if (a->mCurrSelectNum + 1 >= a->mSelectedCount) return shmRtn_NoData;
  // The place moves on before the lookup, so an id that fails is used up and the next call goes on
  // with the one after it.
  a->mCurrSelectNum++;
  if (!oamShmLock()) return shmRtn_Fail;
  int32_t want = static_cast<int32_t>(a->mSelectList[a->mCurrSelectNum]);
  bool hit = false;
  if (want >= 0 && static_cast<uint32_t>(want) < capacity) {
    using Row = std::remove_reference_t<decltype(std::declval<typename Table::Ele>().mBase)>;
    // Row is derived from the mBase member of the table's element type, which lets one template
    // serve both tables.
    Row *row = nullptr;
    // Only the id is looked up; the select's condition is not tested again. If the slot was freed
    // and filled with another profile since the select, that new row is loaded.
    if (t->mFind(want, &row, nullptr) == uTrue) {
      a->fromRow(*row);
      a->mIdx = want;
      found(want);
      hit = true;
    }
  }
  if (!oamShmUnlock()) return shmRtn_Fail;
  // Fail and not NoData: a listed row has gone, but further ids may follow. A caller that wants
  // all rows should stop on NoData only.
  if (!hit) {
    ULOG(APP, DEB3, "mSelect Fail ");
    return shmRtn_Fail;
  }
  return shmRtn_Success;
}

// Claims the lowest free id. The threshold table falls back to the round-robin claim when that
// fails; the event table gives up.
template <class Table, class Row>
int32_t claimRow(Table *t, uint32_t capacity, Row **row, bool event) {
  // The caller must hold the semaphore from before this search until the row is filled, or two
  // processes could settle on the same id.
  int32_t id = oamShmLowestFree(t, capacity);
  if (id >= 0) {
    OAM_SHM_LOG_AT(ulog::APP, event ? ulog::MIN : ulog::DEB3, "find empty space [%d]", id);
    // The claimed row is handed back with whatever it held before; both mInsert methods zero it
    // before filling it.
    if (t->mPreISet(id, row, nullptr, uFalse) == uTrue) return id;
    // The event table gives up only when a free id was found but could not be claimed. When no id
    // was free, it goes on to mPreSet as the threshold table does.
    if (event) {
      ULOG(APP, MIN, "mPreISet Fail IDX : [%d]", id);
      return -1;
    }
    ULOG(APP, MIN, "mInsert(mPreISet) Fail");
  }
  int32_t got = -1;
  // mPreSet picks the id itself and reports it through got, so the result may differ from the id
  // tried above.
  if (t->mPreSet(&got, row, nullptr) != uTrue) {
    if (event)
      ULOG(APP, MIN, "mPreSet Fail");
    else
      ULOG(APP, MIN, "mInsert Fail");
    return -1;
  }
  return got;
}

// The first used row with that probable cause (widened with the sign) and special problem.
template <class Table, class Row>
int32_t findByPcSp(Table *t, uint32_t capacity, int PC, int SP, Row **found) {
  // Stays -1 when no row matches, which the callers test as id < 0.
  int32_t at = -1;
  // For example PC 5 stays 5, but PC -1 becomes 18446744073709551615, while toRow stores at most
  // 4294967295 from its 32-bit field.
  uint64_t pc = static_cast<uint64_t>(static_cast<int64_t>(PC));
  uint32_t sp = static_cast<uint32_t>(SP);
  oamShmScan(t, capacity, [&](int32_t id, Row *row) {
    // sysType is not compared. Among rows that share the pair but differ in sysType, the first in
    // scan order is taken.
    if (row->probableCause != pc || row->specialProblem != sp) return true;
    at = id;
    *found = row;
    // Ends the scan at the first match. The row pointer handed back leads into shared memory, so
    // use it only while the semaphore is held.
    return false;
  });
  return at;
}

// Update and delete run the same steps on both profile tables: the row is changed or freed and
// the file rewritten while the semaphore is held. *reached says the step ran to its end.
template <class Row, class Acc, class Table, class Write>
ShmRtn updateByPcSp(const Acc *a, Table *t, uint32_t capacity, int PC, int SP, Write write,
                    bool *reached) {
  // Row appears in no parameter from which it could be deduced, so callers name it, as in
  // updateByPcSp<ProfileTYPE>.
  if (!oamShmLock()) return shmRtn_Fail;
  Row *row = nullptr;
  int32_t id = findByPcSp(t, capacity, PC, SP, &row);
  ShmRtn rtn = shmRtn_Fail;
  if (id >= 0) {
    // The whole row is replaced, its key included: if the object's probableCause or specialProblem
    // differs from PC and SP, the row is found under the new pair afterwards.
    a->toRow(row);
    // The id goes to the callback so that the accessor can note it in mIdx before the file is
    // written.
    rtn = write(id);
  }
  if (!oamShmUnlock()) return shmRtn_Fail;
  // Without a row *reached keeps its value, false in the callers, so their end line is not logged.
  if (id < 0) {
    ULOG(APP, MIN, "There is No Data to Update");
    return shmRtn_Fail;
  }
  *reached = true;
  return rtn;
}

// Frees at most one row per call. Where several rows share the pair, the later ones stay and need
// further calls.
template <class Row, class Table, class Write>
ShmRtn deleteByPcSp(Table *t, uint32_t capacity, int PC, int SP, Write write, bool *reached) {
  if (!oamShmLock()) return shmRtn_Fail;
  Row *row = nullptr;
  int32_t id = findByPcSp(t, capacity, PC, SP, &row);
  ShmRtn rtn = shmRtn_Fail;
  if (id >= 0) {
    // When the reset fails the file is not rewritten and rtn stays Fail, yet *reached is still set
    // below, so the end line appears along with a failed result.
    if (t->mReset(id) != uTrue)
      ULOG(APP, MIN, "Delete Data Fail [%d]", id);
    else
      rtn = write();
  }
  if (!oamShmUnlock()) return shmRtn_Fail;
  if (id < 0) {
    ULOG(APP, DEB3, "There is No Data to Delete");
    return shmRtn_Fail;
  }
  *reached = true;
  return rtn;
}

// Frees by id alone, without looking at what the row holds.
template <class Table, class Write>
ShmRtn deleteById(Table *t, uint32_t capacity, int recvIdx, Write write, bool *reached) {
  if (!oamShmLock()) return shmRtn_Fail;
  ShmRtn rtn = shmRtn_Fail;
  // The range is tested first, so mReset does not see an id outside the table: with capacity 100,
  // ids 0 to 99 pass and 100 is refused.
  if (recvIdx >= 0 && recvIdx < static_cast<int>(capacity) && t->mReset(recvIdx) == uTrue)
    rtn = write();
  else
    ULOG(APP, MIN, "Delete Data Fail [%d]", recvIdx);
  if (!oamShmUnlock()) return shmRtn_Fail;
  *reached = true;
  return rtn;
}

}  // namespace

// ---------------------------------------------------------------- threshold profiles

SHM_FLT_THRESHOLD_PROFILE::SHM_FLT_THRESHOLD_PROFILE() {
  // Cleared so that a select-next before any select finds an empty list.
  mSetZero();
  // mSetZero covers the row fields only, so the list and mIdx are set here on their own.
  mSelectedCount = 0;
  mCurrSelectNum = 0;
  mIdx = -1;
  ULOG(APP, DEB3, "create class SHM_FLT_THRESHOLD_PROFILE");
  ULOG(APP, DEB3, "find semId : semId[%d]", semId);
}

SHM_FLT_THRESHOLD_PROFILE::~SHM_FLT_THRESHOLD_PROFILE() {
  ULOG(APP, DEB3, "delete class SHM_FLT_THRESHOLD_PROFILE");
}

// Leaves the select list and mIdx as they are, so clearing the fields does not disturb a running
// mSelectNext loop.
void SHM_FLT_THRESHOLD_PROFILE::mSetZero() {
  sysType = 0;
  probableCause = 0;
  specialProblem = 0;
  orderType = 0;
  unitType = 0;
  chgRptDstFlag = 0;
  criVal = 0;
  majVal = 0;
  minVal = 0;
  condType = 0;
  condVal = 0;
}

void SHM_FLT_THRESHOLD_PROFILE::fromRow(const ProfileTYPE &r) {
  // sysType and specialProblem keep their low 16 bits and probableCause its low 32, so a row
  // sysType of 65537 would read back as 1. The selects compare the row's full value, not the
  // shortened one.
  sysType = static_cast<uint16_t>(r.sysType);
  probableCause = static_cast<uint32_t>(r.probableCause);
  specialProblem = static_cast<uint16_t>(r.specialProblem);
  orderType = r.orderType;
  unitType = r.unitType;
  chgRptDstFlag = r.chgRptDstFlag;
  criVal = r.criVal;
  majVal = r.majVal;
  minVal = r.minVal;
  condType = r.condType;
  condVal = r.condVal;
}

// Sets every field that fromRow reads, so a row loaded, changed and stored keeps the rest of its
// profile. A field added to one method belongs in the other, in mSetZero and in writeFile as well.
void SHM_FLT_THRESHOLD_PROFILE::toRow(ProfileTYPE *r) const {
  r->sysType = sysType;
  r->probableCause = probableCause;
  r->specialProblem = specialProblem;
  r->orderType = orderType;
  r->unitType = unitType;
  r->chgRptDstFlag = chgRptDstFlag;
  r->criVal = criVal;
  r->majVal = majVal;
  r->minVal = minVal;
  r->condType = condType;
  r->condVal = condVal;
}

// Prints the object and not the row, so it must run after fromRow and after mIdx is set. The level
// is a parameter because the selects log at DEB3 and mSelectNext at CRIT.
void SHM_FLT_THRESHOLD_PROFILE::logFound(uint32_t level) const {
  OAM_SHM_LOG_AT(ulog::APP, level, "Find idx(%d) [Pc:0x%03X,SP:0x%02X,CRI:%d,Maj:%d,Min:%d]", mIdx,
                 probableCause, specialProblem, static_cast<int>(criVal), static_cast<int>(majVal),
                 static_cast<int>(minVal));
}

// Creates nothing and leaves the object unchanged: past the table check it just reports success.
ShmRtn SHM_FLT_THRESHOLD_PROFILE::mCreateTable(ProfileShmUID *shmUID) {
  ACC_CHECK_TABLE(shmUID);
  return shmRtn_Success;
}

// Does not look for an existing row with the same key. Inserting the same profile twice gives two
// rows, of which update and delete by PC and SP reach only the first.
ShmRtn SHM_FLT_THRESHOLD_PROFILE::mInsert(ProfileShmUID *shmUID) {
  ACC_BEGIN("mInsert");
  ACC_CHECK_TABLE(shmUID);
  if (!oamShmLock()) return shmRtn_Fail;
  ProfileTYPE *row = nullptr;
  // MIN_ARRAY_SIZE is the bound used for the threshold table throughout this class; the event
  // table uses BIG_ARRAY_SIZE. The two must not be mixed, since ids are checked against them.
  int32_t id = claimRow(shmUID, MIN_ARRAY_SIZE, &row, false);
  if (id < 0) {
    // The semaphore has to be given back on this path too. Its result is not looked at, as the
    // insert fails either way.
    oamShmUnlock();
    return shmRtn_Fail;
  }
  // Clears leftovers of the slot's earlier profile, including bytes that toRow does not set.
  memset(static_cast<void *>(row), 0, sizeof(*row));
  toRow(row);
  mIdx = id;
  // Rewritten before the semaphore goes, as every other change is.
  ShmRtn rtn = writeFile(shmUID);
  // A failure here is reported although the row has already been filled.
  if (!oamShmUnlock()) return shmRtn_Fail;
  ACC_END("mInsert");
  return rtn;
}

// Lists all used rows, up to the size of the select list, and loads the first. It is the usual
// start of a loop with mSelectNext.
ShmRtn SHM_FLT_THRESHOLD_PROFILE::mSelect(ProfileShmUID *shmUID) {
  ACC_BEGIN("mSelect");
  ACC_CHECK_TABLE(shmUID);
  ShmRtn r = selectRows(
      this, shmUID, MIN_ARRAY_SIZE, [](const ProfileTYPE &) { return true; },
      [this](int32_t) { logFound(ulog::DEB3); });
  if (r == shmRtn_Fail) ULOG(APP, DEB3, "mSelect Fail ");
  ACC_END("mSelect");
  return r;
}

ShmRtn SHM_FLT_THRESHOLD_PROFILE::mSelect(ProfileShmUID *shmUID, unsigned ST, unsigned PC,
                                          unsigned SP) {
  ACC_BEGIN("mSelect");
  ACC_CHECK_TABLE(shmUID);
  ShmRtn r = selectRows(
      this, shmUID, MIN_ARRAY_SIZE,
      [&](const ProfileTYPE &row) {
        // PC is unsigned here and widened with zeros: 0xFFFFFFFF matches a row holding 4294967295.
        // Update and delete take an int and widen it with the sign, so there the same bits do not
        // match.
        return row.probableCause == static_cast<uint64_t>(PC) && row.specialProblem == SP &&
               row.sysType == ST;
      },
      [this](int32_t) { logFound(ulog::DEB3); });
  if (r == shmRtn_Fail) ULOG(APP, DEB3, "mSelect Fail ");
  ACC_END("mSelect");
  return r;
}

// Leaves sysType out, so one pair may list several rows, one for each system type that has it;
// mSelectNext gives the others.
ShmRtn SHM_FLT_THRESHOLD_PROFILE::mSelect(ProfileShmUID *shmUID, unsigned PC, unsigned SP) {
  ACC_BEGIN("mSelect");
  ACC_CHECK_TABLE(shmUID);
  ULOG(APP, DEB3, "mSelect shmUID [%p], PC[%d], SP[%d]", static_cast<void *>(shmUID),
       static_cast<int>(PC), static_cast<int>(SP));
  ULOG(APP, DEB3, "mSelect shmUID->mHoldNum [%d], shmUID->mMaxEleNum[%d]",
       static_cast<int>(shmUID->mHoldNum), static_cast<int>(shmUID->mMaxEleNum));
  ShmRtn r = selectRows(
      this, shmUID, MIN_ARRAY_SIZE,
      [&](const ProfileTYPE &row) {
        return row.probableCause == static_cast<uint64_t>(PC) && row.specialProblem == SP;
      },
      [this](int32_t) { logFound(ulog::DEB3); });
  if (r == shmRtn_Fail) ULOG(APP, DEB3, "mSelect Fail ");
  ACC_END("mSelect");
  return r;
}

// Turns the id into a row address and lets the common select look for that address. This way the
// list holds at most this one id, and a following mSelectNext returns NoData.
ShmRtn SHM_FLT_THRESHOLD_PROFILE::mSelect(ProfileShmUID *shmUID, int recvIdx) {
  ACC_BEGIN("mSelect");
  ACC_CHECK_TABLE(shmUID);
  ProfileTYPE *want = nullptr;
  // An id out of range or not in use leaves want null. No row has that address, so the select
  // fails with an empty list.
  if (recvIdx < 0 || recvIdx >= static_cast<int>(MIN_ARRAY_SIZE) ||
      shmUID->mFind(recvIdx, &want, nullptr) != uTrue)
    want = nullptr;
  ShmRtn r = selectRows(
      this, shmUID, MIN_ARRAY_SIZE, [&](const ProfileTYPE &row) { return &row == want; },
      [this](int32_t) { logFound(ulog::DEB3); });
  if (r == shmRtn_Fail) ULOG(APP, DEB3, "mSelect Fail ");
  ACC_END("mSelect");
  return r;
}

ShmRtn SHM_FLT_THRESHOLD_PROFILE::mSelectNext(ProfileShmUID *shmUID) {
  ACC_BEGIN("mSelectNext");
  ACC_CHECK_TABLE(shmUID);
  // The capacity must be the one the select used, as listed ids are checked against it.
  ShmRtn r = selectNext(this, shmUID, MIN_ARRAY_SIZE, [this](int32_t) { logFound(ulog::CRIT); });
  // The end of the list is the normal way out of a loop and gets no end line; a row that has gone
  // does.
  if (r != shmRtn_NoData) ACC_END("mSelectNext");
  return r;
}

ShmRtn SHM_FLT_THRESHOLD_PROFILE::mUpdate(ProfileShmUID *shmUID, int PC, int SP) {
  ACC_BEGIN("mUpdate");
  ACC_CHECK_TABLE(shmUID);
  bool reached = false;
  ShmRtn rtn = updateByPcSp<ProfileTYPE>(
      this, shmUID, MIN_ARRAY_SIZE, PC, SP,
      [&](int32_t id) {
        // Reached only when a row was found, so a failed lookup leaves mIdx as it was.
        mIdx = id;
        return writeFile(shmUID);
      },
      &reached);
  if (reached) ACC_END("mUpdate");
  return rtn;
}

// Writes the object's fields over the row at recvIdx. Unlike the overload by PC and SP, it does
// not set mIdx.
ShmRtn SHM_FLT_THRESHOLD_PROFILE::mUpdate(ProfileShmUID *shmUID, int recvIdx) {
  ACC_BEGIN("mUpdate");
  ACC_CHECK_TABLE(shmUID);
  bool reached = false;
  ShmRtn rtn = oamShmUpdateAt(
      shmUID, MIN_ARRAY_SIZE, recvIdx, ulog::APP, ulog::CRIT,
      [this](ProfileTYPE *row) { toRow(row); }, [&] { return writeFile(shmUID); }, &reached);
  if (reached) ACC_END("mUpdate");
  return rtn;
}

// Frees the first row with the pair, whatever its sysType. The object's fields, list and mIdx
// stay, so they may still describe the freed row.
ShmRtn SHM_FLT_THRESHOLD_PROFILE::mDelete(ProfileShmUID *shmUID, int PC, int SP) {
  ACC_BEGIN("mDelete");
  ACC_CHECK_TABLE(shmUID);
  bool reached = false;
  ShmRtn rtn = deleteByPcSp<ProfileTYPE>(
      shmUID, MIN_ARRAY_SIZE, PC, SP, [&] { return writeFile(shmUID); }, &reached);
  if (reached) ACC_END("mDelete");
  return rtn;
}

// One int means a row id and two mean PC and SP, so dropping an argument by mistake still compiles
// but frees by id.
ShmRtn SHM_FLT_THRESHOLD_PROFILE::mDelete(ProfileShmUID *shmUID, int recvIdx) {
  ACC_BEGIN("mDelete");
  ACC_CHECK_TABLE(shmUID);
  bool reached = false;
  ShmRtn rtn = deleteById(
      shmUID, MIN_ARRAY_SIZE, recvIdx, [&] { return writeFile(shmUID); }, &reached);
  if (reached) ACC_END("mDelete");
  return rtn;
}

// Does not lock in its own body; mInsert calls it with the semaphore held. Whoever calls it
// directly should know that it does not keep other processes from changing rows by itself.
ShmRtn SHM_FLT_THRESHOLD_PROFILE::writeFile(ProfileShmUID *shmUID) {
  ACC_CHECK_TABLE(shmUID);
  OamDumpFile file(FLT_THRESHOLD_PROFILE_FILE);
  return oamShmDump(file, shmUID, MIN_ARRAY_SIZE, ulog::MIN,
                    [](OamDumpLine &l, const ProfileTYPE &r) {
                      // The order of the calls is the column order of the file. Thresholds are
                      // passed on as signed 32-bit numbers, so a criVal of 4294967295 is written
                      // as -1.
                      l.num(static_cast<int32_t>(r.sysType))
                          .num(static_cast<int32_t>(r.probableCause))
                          .num(static_cast<int32_t>(r.specialProblem))
                          .num(r.orderType)
                          .num(r.unitType)
                          .num(r.chgRptDstFlag)
                          .num(static_cast<int32_t>(r.criVal))
                          .num(static_cast<int32_t>(r.majVal))
                          .num(static_cast<int32_t>(r.minVal))
                          .num(r.condType)
                          .num(static_cast<int32_t>(r.condVal));
                    });
}

// ---------------------------------------------------------------- event profiles

SHM_FLT_EVENT_PROFILE::SHM_FLT_EVENT_PROFILE() {
  // Cleared so that a select-next before any select finds an empty list.
  mSetZero();
  mSelectedCount = 0;
  mCurrSelectNum = 0;
  mIdx = -1;
  ULOG(APP, DEB3, "create class SHM_FLT_EVENT_PROFILE");
  ULOG(APP, DEB3, "find semId : semId[%d]", semId);
}

SHM_FLT_EVENT_PROFILE::~SHM_FLT_EVENT_PROFILE() {
  ULOG(APP, DEB3, "delete class SHM_FLT_EVENT_PROFILE");
}

// Texts become empty by their first byte alone. cause and solution are then empty as well, and
// mInsert refuses the object until both are filled.
void SHM_FLT_EVENT_PROFILE::mSetZero() {
  sysType = 0;
  probableCause = 0;
  specialProblem = 0;
  category = 0;
  sysCompType = 0;
  eventType = 0;
  thresholdType = 0;
  procType = 0;
  eventName[0] = '\0';
  alarmLevel = 0;
  procKeyFlag = 0;
  infoFlag = 0;
  swOverFlag = 0;
  sysDownFlag = 0;
  eventRptDstFlag = 0;
  infoUpdateFlag = 0;
  useOnlyPcFlag = 0;
  logInhibit = 0;
  msgInhibit = 0;
  audInhibit = 0;
  troubleTicketInhibit = 0;
  alarmInhibit = 0;
  mAlarmOccurType = 0;
  printRefNum[0] = '\0';
  eventId = 0;
  cause[0] = '\0';
  solution[0] = '\0';
}

void SHM_FLT_EVENT_PROFILE::fromRow(const EventPfTYPE &r) {
  // The numeric casts cut to the object's field widths, 16 bits for sysType and specialProblem and
  // 32 for probableCause and eventId; higher bits of the row are lost.
  sysType = static_cast<uint16_t>(r.sysType);
  probableCause = static_cast<uint32_t>(r.probableCause);
  specialProblem = static_cast<uint16_t>(r.specialProblem);
  category = r.category;
  sysCompType = r.sysCompType;
  eventType = r.eventType;
  thresholdType = r.thresholdType;
  procType = r.procType;
  // Both sizes go along with each text, so the copy is bounded by the two fields and does not rest
  // on a terminator in shared memory.
  oamShmCopyText(eventName, sizeof(eventName), r.eventName, sizeof(r.eventName));
  alarmLevel = r.alarmLevel;
  procKeyFlag = r.procKeyFlag;
  infoFlag = r.infoFlag;
  swOverFlag = r.swOverFlag;
  sysDownFlag = r.sysDownFlag;
  eventRptDstFlag = r.eventRptDstFlag;
  infoUpdateFlag = r.infoUpdateFlag;
  useOnlyPcFlag = r.useOnlyPcFlag;
  logInhibit = r.logInhibit;
  msgInhibit = r.msgInhibit;
  audInhibit = r.audInhibit;
  troubleTicketInhibit = r.troubleTicketInhibit;
  alarmInhibit = r.alarmInhibit;
  mAlarmOccurType = r.mAlarmOccurType;
  oamShmCopyText(printRefNum, sizeof(printRefNum), r.printRefNum, sizeof(r.printRefNum));
  eventId = static_cast<uint32_t>(r.eventId);
  oamShmCopyText(cause, sizeof(cause), r.cause, sizeof(r.cause));
  oamShmCopyText(solution, sizeof(solution), r.solution, sizeof(r.solution));
}

// The counterpart of fromRow, field for field. mIdx and the select list belong to the object alone
// and do not go into the row.
void SHM_FLT_EVENT_PROFILE::toRow(EventPfTYPE *r) const {
  r->sysType = sysType;
  r->probableCause = probableCause;
  r->specialProblem = specialProblem;
  r->category = category;
  r->sysCompType = sysCompType;
  r->eventType = eventType;
  r->thresholdType = thresholdType;
  r->procType = procType;
  oamShmCopyText(r->eventName, sizeof(r->eventName), eventName, sizeof(eventName));
  r->alarmLevel = alarmLevel;
  r->procKeyFlag = procKeyFlag;
  r->infoFlag = infoFlag;
  r->swOverFlag = swOverFlag;
  r->sysDownFlag = sysDownFlag;
  r->eventRptDstFlag = eventRptDstFlag;
  r->infoUpdateFlag = infoUpdateFlag;
  r->useOnlyPcFlag = useOnlyPcFlag;
  r->logInhibit = logInhibit;
  r->msgInhibit = msgInhibit;
  r->audInhibit = audInhibit;
  r->troubleTicketInhibit = troubleTicketInhibit;
  r->alarmInhibit = alarmInhibit;
  r->mAlarmOccurType = mAlarmOccurType;
  oamShmCopyText(r->printRefNum, sizeof(r->printRefNum), printRefNum, sizeof(printRefNum));
  r->eventId = eventId;
  oamShmCopyText(r->cause, sizeof(r->cause), cause, sizeof(cause));
  oamShmCopyText(r->solution, sizeof(r->solution), solution, sizeof(solution));
}

ShmRtn SHM_FLT_EVENT_PROFILE::mCreateTable(EventPfShmUID *shmUID) {
  ACC_CHECK_TABLE(shmUID);
  return shmRtn_Success;
}

// Touches no table: it logs a line and succeeds for any argument, null included, so the result
// says nothing about the table.
ShmRtn SHM_FLT_EVENT_PROFILE::mTest(EventPfShmUID *shmUID) {
  (void)shmUID;
  ULOG(LIBOAMA, DEB1, "<BEGIN> mSelect test");
  return shmRtn_Success;
}

ShmRtn SHM_FLT_EVENT_PROFILE::mInsert(EventPfShmUID *shmUID) {
  ACC_BEGIN("mInsert");
  ACC_CHECK_TABLE(shmUID);
  // eventName and printRefNum are only cut to their field size and may be empty, while cause and
  // solution below must hold text.
  eventName[OAM_EVENT_NAME_LEN - 1] = '\0';
  printRefNum[OAM_PRINT_REF_LEN - 1] = '\0';
  // Only the first byte is read, so these tests can run before the terminators are set. They also
  // come before the lock, so returning here leaves nothing to release.
  if (cause[0] == '\0') {
    ULOG(APP, MAJ, "violate constraint: length(cause) is zero");
    return shmRtn_Fail;
  }
  if (solution[0] == '\0') {
    ULOG(APP, MAJ, "violate constraint: length(solution) is zero");
    return shmRtn_Fail;
  }
  cause[OAM_CAUSE_LEN - 1] = '\0';
  solution[OAM_SOLUTION_LEN - 1] = '\0';
  if (!oamShmLock()) return shmRtn_Fail;
  EventPfTYPE *row = nullptr;
  // The last argument picks the event table's behaviour: a found id that cannot be claimed ends
  // the insert.
  int32_t id = claimRow(shmUID, BIG_ARRAY_SIZE, &row, true);
  if (id < 0) {
    oamShmUnlock();
    return shmRtn_Fail;
  }
  // Must come before toRow, as it wipes the whole row.
  memset(static_cast<void *>(row), 0, sizeof(*row));
  toRow(row);
  mIdx = id;
  // The result of the file write becomes the result of the insert, but a failure does not take the
  // new row out again.
  ShmRtn rtn = writeFile(shmUID);
  if (!oamShmUnlock()) return shmRtn_Fail;
  ACC_END("mInsert");
  return rtn;
}

namespace {

// The event select's "Find" line, by overload.
enum class EvtFind { kAll, kSt, kPcSp, kId, kEventType, kRef };

// Works on the loaded object, so it belongs in the found callback, after fromRow and mIdx. The
// switch has no default, which lets compilers warn when a new kind gets no case.
void logEvtFind(const SHM_FLT_EVENT_PROFILE &a, EvtFind kind) {
  switch (kind) {
    case EvtFind::kAll:
      ULOG(APP, DEB3,
           "Find idx(%d) [Pc:0x%03X,SP:0x%02X,printRefNum:%s,eventID:%d,lvl:%d,evtType:%d]", a.mIdx,
           a.probableCause, a.specialProblem, a.printRefNum, static_cast<int>(a.eventId),
           a.alarmLevel, a.eventType);
      break;
    case EvtFind::kSt:
      ULOG(APP, DEB3, "Find idx(%d) [Pc:0x%03X,SP:0x%02X,sysType:0x%02X]", a.mIdx, a.probableCause,
           a.specialProblem, a.sysType);
      break;
    case EvtFind::kPcSp:
      ULOG(APP, DEB3, "Find idx(%d) [Pc:0x%03X,SP:0x%02X]", a.mIdx, a.probableCause,
           a.specialProblem);
      break;
    // Shared by the select by row id and the select by event id.
    case EvtFind::kId:
      ULOG(APP, DEB3, "Find idx(%d) [Pc:0x%03X,SP:0x%02X,eventid:%d]", a.mIdx, a.probableCause,
           a.specialProblem, static_cast<int>(a.eventId));
      break;
    case EvtFind::kEventType:
      ULOG(APP, DEB3, "Find idx(%d) [Pc:0x%03X,SP:0x%02X,eventType:%d]", a.mIdx, a.probableCause,
           a.specialProblem, a.eventType);
      break;
    case EvtFind::kRef:
      ULOG(APP, DEB3, "Find idx(%d) [Pc:0x%03X,SP:0x%02X,printRefNum:%s]", a.mIdx, a.probableCause,
           a.specialProblem, a.printRefNum);
      break;
  }
}

void logHoldNum(EventPfShmUID *t) {
  ULOG(APP, DEB3, "HoldNum [%d], maxEleNum[%d]", static_cast<int>(t->mHoldNum),
       static_cast<int>(t->mMaxEleNum));
}

}  // namespace

ShmRtn SHM_FLT_EVENT_PROFILE::mSelect(EventPfShmUID *shmUID) {
  ACC_BEGIN("mSelect");
  ACC_CHECK_TABLE(shmUID);
  ULOG(APP, DEB3, "mSelect shmUID [%p]", static_cast<void *>(shmUID));
  ShmRtn r = selectRows(
      this, shmUID, BIG_ARRAY_SIZE, [](const EventPfTYPE &) { return true; },
      [this](int32_t) { logEvtFind(*this, EvtFind::kAll); });
  if (r == shmRtn_Fail) ULOG(APP, DEB3, "mSelect Fail ");
  ACC_END("mSelect");
  return r;
}

ShmRtn SHM_FLT_EVENT_PROFILE::mSelect(EventPfShmUID *shmUID, unsigned ST, unsigned PC,
                                      unsigned SP) {
  ACC_BEGIN("mSelect");
  ACC_CHECK_TABLE(shmUID);
  ULOG(APP, DEB3, "mSelect ST [%d], PC[%d], SP[%d]", static_cast<int>(ST), static_cast<int>(PC),
       static_cast<int>(SP));
  ShmRtn r = selectRows(
      this, shmUID, BIG_ARRAY_SIZE,
      [&](const EventPfTYPE &row) {
        // All three parts must match. The row's values are compared at full width, so they are not
        // cut to the object's 16 bits first.
        return row.probableCause == static_cast<uint64_t>(PC) && row.specialProblem == SP &&
               row.sysType == ST;
      },
      [this](int32_t) { logEvtFind(*this, EvtFind::kSt); });
  ACC_END("mSelect");
  return r;
}

// The same pair under several system types lists several rows; the first in scan order is loaded.
ShmRtn SHM_FLT_EVENT_PROFILE::mSelect(EventPfShmUID *shmUID, unsigned PC, unsigned SP) {
  ACC_BEGIN("mSelect");
  ACC_CHECK_TABLE(shmUID);
  ULOG(APP, DEB3, "mSelect shmUID [%p], PC[%d], SP[%d]", static_cast<void *>(shmUID),
       static_cast<int>(PC), static_cast<int>(SP));
  ShmRtn r = selectRows(
      this, shmUID, BIG_ARRAY_SIZE,
      [&](const EventPfTYPE &row) {
        return row.probableCause == static_cast<uint64_t>(PC) && row.specialProblem == SP;
      },
      [this](int32_t) { logEvtFind(*this, EvtFind::kPcSp); });
  if (r == shmRtn_Fail) ULOG(APP, DEB3, "mSelect Fail ");
  ACC_END("mSelect");
  return r;
}

// The argument's type picks the overload: mSelect(t, 7) takes the row with id 7, mSelect(t, 7u)
// the rows whose eventId is 7, and an unsigned char 7 the rows whose eventType is 7. A changed
// variable type therefore changes the search without any error.
ShmRtn SHM_FLT_EVENT_PROFILE::mSelect(EventPfShmUID *shmUID, int recvIdx) {
  ACC_BEGIN("mSelect");
  ACC_CHECK_TABLE(shmUID);
  ULOG(APP, DEB3, "mSelect shmUID [%p], recvIdx [%d]", static_cast<void *>(shmUID), recvIdx);
  EventPfTYPE *want = nullptr;
  // As in the threshold table, a null want matches no row, so a bad or unused id ends as a failed
  // select with an empty list.
  if (recvIdx < 0 || recvIdx >= static_cast<int>(BIG_ARRAY_SIZE) ||
      shmUID->mFind(recvIdx, &want, nullptr) != uTrue)
    want = nullptr;
  ShmRtn r = selectRows(
      this, shmUID, BIG_ARRAY_SIZE, [&](const EventPfTYPE &row) { return &row == want; },
      [this](int32_t) { logEvtFind(*this, EvtFind::kId); });
  if (r == shmRtn_Fail) ULOG(APP, DEB3, "mSelect Fail ");
  ACC_END("mSelect");
  return r;
}

ShmRtn SHM_FLT_EVENT_PROFILE::mSelect(EventPfShmUID *shmUID, unsigned eventIdKey) {
  ACC_BEGIN("mSelect");
  ACC_CHECK_TABLE(shmUID);
  ULOG(APP, DEB3, "mSelect shmUID [%p], eventId [%d]", static_cast<void *>(shmUID),
       static_cast<int>(eventIdKey));
  logHoldNum(shmUID);
  // The scan does not stop at the first hit, so if several rows carry the event id, mSelectNext
  // gives the rest.
  ShmRtn r = selectRows(
      this, shmUID, BIG_ARRAY_SIZE,
      [&](const EventPfTYPE &row) { return row.eventId == static_cast<uint64_t>(eventIdKey); },
      [this](int32_t) { logEvtFind(*this, EvtFind::kId); });
  if (r == shmRtn_Fail) ULOG(APP, DEB3, "mSelect Fail ");
  ACC_END("mSelect");
  return r;
}

ShmRtn SHM_FLT_EVENT_PROFILE::mSelect(EventPfShmUID *shmUID, unsigned char eventTypeKey) {
  ACC_BEGIN("mSelect");
  ACC_CHECK_TABLE(shmUID);
  ULOG(APP, DEB3, "mSelect shmUID [%p], eventType [%d]", static_cast<void *>(shmUID), eventTypeKey);
  logHoldNum(shmUID);
  // Many profiles may share an event type. They are all listed, up to the size of the list, and
  // only the first is in the object on return.
  ShmRtn r = selectRows(
      this, shmUID, BIG_ARRAY_SIZE,
      [&](const EventPfTYPE &row) { return row.eventType == eventTypeKey; },
      [this](int32_t) {
        logEvtFind(*this, EvtFind::kEventType);
        ULOG(APP, DEB3, "<%s> eventType=[%d]", "mSelect", eventType);
      });
  if (r == shmRtn_Fail)
    ULOG(APP, DEB3, "mSelect Fail ");
  else
    ULOG(APP, DEB3, "<%s> eventType=[%d]", "mSelect", eventType);
  ACC_END("mSelect");
  return r;
}

ShmRtn SHM_FLT_EVENT_PROFILE::mSelect(EventPfShmUID *shmUID, const char *printRefNumKey) {
  ACC_BEGIN("mSelect");
  ACC_CHECK_TABLE(shmUID);
  // Null is refused before the key is logged as a string and compared.
  if (printRefNumKey == nullptr) {
    ULOG(LIBOAMA, MIN, "invalid parameter(printRefNum=null)");
    return shmRtn_Fail;
  }
  ULOG(APP, DEB3, "mSelect shmUID [%p], printRefNum [%s]", static_cast<void *>(shmUID),
       printRefNumKey);
  logHoldNum(shmUID);
  ShmRtn r = selectRows(
      this, shmUID, BIG_ARRAY_SIZE,
      [&](const EventPfTYPE &row) {
        // The stored reference against the argument's first characters, over its own length.
        size_t n = oamShmTextLen(row.printRefNum, sizeof(row.printRefNum));
        // The row's length decides and case is ignored: a row "A10" matches the key "a1001" over 3
        // characters, but a row "A1001" does not match the key "A10". A row with an empty
        // reference compares no characters and matches every key.
        return strncasecmp(row.printRefNum, printRefNumKey, n) == 0;
      },
      [this](int32_t) {
        logEvtFind(*this, EvtFind::kRef);
        ULOG(APP, DEB3, "<%s> printRefNum=[%s]", "mSelect", printRefNum);
      });
  if (r == shmRtn_Fail)
    ULOG(APP, DEB3, "mSelect Fail ");
  else
    ULOG(APP, DEB3, "<%s> printRefNum=[%s]", "mSelect", printRefNum);
  ACC_END("mSelect");
  return r;
}

ShmRtn SHM_FLT_EVENT_PROFILE::mSelectNext(EventPfShmUID *shmUID) {
  ACC_BEGIN("mSelectNext");
  ACC_CHECK_TABLE(shmUID);
  // Logs its own line and not one of the EvtFind kinds, since the object does not remember which
  // select built the list.
  ShmRtn r = selectNext(this, shmUID, BIG_ARRAY_SIZE, [this](int32_t) {
    ULOG(APP, DEB3, "Find idx(%d) [Pc:0x%03X,SP:0x%02X,eventID:%d,lvl:%d,evtType:%d]", mIdx,
         probableCause, specialProblem, static_cast<int>(eventId), alarmLevel, eventType);
  });
  if (r != shmRtn_NoData) ACC_END("mSelectNext");
  return r;
}

// Replaces the first row with this pair by the object's fields, texts included. Load the profile
// first if only some fields are to change, or the others are overwritten with what the object
// happens to hold.
ShmRtn SHM_FLT_EVENT_PROFILE::mUpdate(EventPfShmUID *shmUID, int PC, int SP) {
  ACC_BEGIN("mUpdate");
  ACC_CHECK_TABLE(shmUID);
  bool reached = false;
  ShmRtn rtn = updateByPcSp<EventPfTYPE>(
      this, shmUID, BIG_ARRAY_SIZE, PC, SP,
      [&](int32_t id) {
        // Noted before the file is written, so mIdx names the changed row even when the write
        // fails.
        mIdx = id;
        return writeFile(shmUID);
      },
      &reached);
  if (reached) ACC_END("mUpdate");
  return rtn;
}

// Takes the object as it stands: the tests and terminators of mInsert for cause and solution are
// not applied here. mIdx is not set to recvIdx.
ShmRtn SHM_FLT_EVENT_PROFILE::mUpdate(EventPfShmUID *shmUID, int recvIdx) {
  ACC_BEGIN("mUpdate");
  ACC_CHECK_TABLE(shmUID);
  bool reached = false;
  ShmRtn rtn = oamShmUpdateAt(
      shmUID, BIG_ARRAY_SIZE, recvIdx, ulog::APP, ulog::CRIT,
      [this](EventPfTYPE *row) { toRow(row); }, [&] { return writeFile(shmUID); }, &reached);
  if (reached) ACC_END("mUpdate");
  return rtn;
}

// Only one row goes per call, and the dump file is rewritten each time a row is freed.
ShmRtn SHM_FLT_EVENT_PROFILE::mDelete(EventPfShmUID *shmUID, int PC, int SP) {
  ACC_BEGIN("mDelete");
  ACC_CHECK_TABLE(shmUID);
  bool reached = false;
  ShmRtn rtn = deleteByPcSp<EventPfTYPE>(
      shmUID, BIG_ARRAY_SIZE, PC, SP, [&] { return writeFile(shmUID); }, &reached);
  if (reached) ACC_END("mDelete");
  return rtn;
}

ShmRtn SHM_FLT_EVENT_PROFILE::mDelete(EventPfShmUID *shmUID, int recvIdx) {
  ACC_BEGIN("mDelete");
  ACC_CHECK_TABLE(shmUID);
  bool reached = false;
  // The row is not read before it is freed, so the caller must be sure that recvIdx still belongs
  // to the profile it means.
  ShmRtn rtn = deleteById(
      shmUID, BIG_ARRAY_SIZE, recvIdx, [&] { return writeFile(shmUID); }, &reached);
  if (reached) ACC_END("mDelete");
  return rtn;
}

ShmRtn SHM_FLT_EVENT_PROFILE::writeFile(EventPfShmUID *shmUID) {
  ACC_CHECK_TABLE(shmUID);
  OamDumpFile file(FLT_EVENT_PROFILE_FILE);
  // Unsigned values pass through int32_t, so an eventId above 2147483647 is written as a negative
  // number. Texts go with their field size, which bounds the read of a text without a terminator.
  return oamShmDump(file, shmUID, BIG_ARRAY_SIZE, ulog::DEB3,
                    [](OamDumpLine &l, const EventPfTYPE &r) {
                      // sysDownFlag before eventRptDstFlag: the file's order, not the row's.
                      l.num(static_cast<int32_t>(r.sysType))
                          .num(static_cast<int32_t>(r.probableCause))
                          .num(static_cast<int32_t>(r.specialProblem))
                          .num(r.category)
                          .num(r.sysCompType)
                          .num(r.eventType)
                          .num(r.thresholdType)
                          .num(r.procType)
                          .text(r.eventName, sizeof(r.eventName))
                          .num(r.alarmLevel)
                          .num(r.procKeyFlag)
                          .num(r.infoFlag)
                          .num(r.swOverFlag)
                          .num(r.sysDownFlag)
                          .num(r.eventRptDstFlag)
                          .num(r.infoUpdateFlag)
                          .num(r.useOnlyPcFlag)
                          .num(r.logInhibit)
                          .num(r.msgInhibit)
                          .num(r.audInhibit)
                          .num(r.troubleTicketInhibit)
                          .num(r.alarmInhibit)
                          .num(r.mAlarmOccurType)
                          .text(r.printRefNum, sizeof(r.printRefNum))
                          .num(static_cast<int32_t>(r.eventId))
                          .text(r.cause, sizeof(r.cause))
                          .text(r.solution, sizeof(r.solution));
                    });
}

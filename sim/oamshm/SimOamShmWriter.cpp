/*
 * Creates the OAM common segment up to a chosen step, adds rows to its tables and prints profile
 * rows as the text of the two profile files. The semaphore id and the segment key are the globals
 * semId and OamaShmKey, not members, so two writers in one process would share them, and closing
 * one removes the set and segment under the other. Rows can be added only while mBase holds the
 * table addresses. The line and file functions use neither segment nor semaphore.
 */
#include "sim/oamshm/SimOamShmWriter.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <cinttypes>
#include <cstdio>

#include "base/Util/UOs.h"

bool SimOamShmWriter::open(OamShmStep last) {
  close();
  return initShmUpTo(&mBase, last) == shmRtn_Success;
}

void SimOamShmWriter::close() {
  if (mBase.pShm != nullptr) uShmClose(mBase.pShm);
  // With the table addresses null again, a later add call returns false instead of writing to
  // detached memory.
  mBase = BaseTYPE{};
  // Key 0 is IPC_PRIVATE, which names no existing segment, so it serves here as "no key".
  if (OamaShmKey != 0) {
    int id = shmget(static_cast<key_t>(OamaShmKey), 0, 0);
    // IPC_RMID only marks the segment: processes still attached keep their mapping, and the memory
    // goes with the last detach.
    if (id >= 0) shmctl(id, IPC_RMID, nullptr);
  }
  if (semId >= 0) uSemDelete(semId);
  semId = -1;
  OamaShmKey = 0;
}

namespace {

// mPreSet picks the slot and its id, then the whole row is copied in before the semaphore is
// released. When no slot comes back nothing is written, but the release still happens.
template <class Table, class Row>
bool addRow(Table *t, const Row &row) {
  if (t == nullptr || uSemLock(semId) != 0) return false;
  int32_t id = -1;
  Row *b = nullptr;
  bool ok = t->mPreSet(&id, &b, nullptr) == uTrue && b != nullptr;
  if (ok) *b = row;
  uSemUnlock(semId);
  return ok;
}

}  // namespace

bool SimOamShmWriter::addProfile(const ProfileTYPE &row) { return addRow(mBase.pPfshmUID, row); }
bool SimOamShmWriter::addEventPf(const EventPfTYPE &row) { return addRow(mBase.pEvtPfShmUID, row); }
bool SimOamShmWriter::addAlarm(const OamaAlarmTYPE &row) { return addRow(mBase.pAlarmShmUID, row); }
bool SimOamShmWriter::addRegInfo(const RegInfoTYPE &row) {
  return addRow(mBase.pRegInfoShmUID, row);
}

std::string SimOamShmWriter::thresholdLine(const ProfileTYPE &p) {
  // The first three fields are hexadecimal and the other eight decimal, for example
  // 0x1#0x10#0x2#0#0#1#90#80#70#0#0; with the line feed after the semicolon.
  char line[512];
  snprintf(line, sizeof(line), "0x%x#0x%" PRIx64 "#0x%x#%u#%u#%u#%u#%u#%u#%u#%u;\n", p.sysType,
           p.probableCause, p.specialProblem, p.orderType, p.unitType, p.chgRptDstFlag, p.criVal,
           p.majVal, p.minVal, p.condType, p.condVal);
  return line;
}

std::string SimOamShmWriter::eventLine(const EventPfTYPE &e) {
  char line[4096];
  // The precisions on the four texts bound how much is read, so a text that fills its field
  // without a terminator does not run on. Together they allow 1540 characters, which leaves ample
  // room for the numbers in 4096.
  snprintf(line, sizeof(line),
           "0x%x#0x%" PRIx64
           "#0x%x#%u#%u#%u#%u#%u#%.256s#%u#%u#%u#%u#%u#%u#%u#%u#%u#%u#%u#%u#%u#%u#%.6s#0x%" PRIx64
           "#%.255s#%.1023s;\n",
           e.sysType, e.probableCause, e.specialProblem, e.category, e.sysCompType, e.eventType,
           e.thresholdType, e.procType, e.eventName, e.alarmLevel, e.procKeyFlag, e.infoFlag,
           e.swOverFlag, e.sysDownFlag, e.eventRptDstFlag, e.infoUpdateFlag, e.useOnlyPcFlag,
           e.logInhibit, e.msgInhibit, e.audInhibit, e.troubleTicketInhibit, e.alarmInhibit,
           e.mAlarmOccurType, e.printRefNum, e.eventId, e.cause, e.solution);
  return line;
}

namespace {

bool writeAll(const std::string &path, const std::string &text) {
  FILE *fp = fopen(path.c_str(), "w");
  if (fp == nullptr) return false;
  bool ok = fwrite(text.data(), 1, text.size(), fp) == text.size();
  // Buffered bytes may fail only when flushed, so the result of fclose counts too, and the file is
  // closed even after a short write.
  return fclose(fp) == 0 && ok;
}

}  // namespace

bool SimOamShmWriter::writeThresholdFile(const std::string &dir,
                                         const std::vector<ProfileTYPE> &rows) {
  // No rows give an empty file and true. An existing file is replaced, not extended.
  std::string text;
  for (const ProfileTYPE &p : rows) text += thresholdLine(p);
  return writeAll(dir + "/" + FLT_THRESHOLD_PROFILE_FILE, text);
}

bool SimOamShmWriter::writeEventFile(const std::string &dir, const std::vector<EventPfTYPE> &rows) {
  std::string text;
  for (const EventPfTYPE &e : rows) text += eventLine(e);
  return writeAll(dir + "/" + FLT_EVENT_PROFILE_FILE, text);
}

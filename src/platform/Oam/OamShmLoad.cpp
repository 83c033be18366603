// The two fault-profile files loaded into their tables when the OAM common shared memory is
// created: records end at the line separator and may span lines; fields split at the field
// separator with no empty field; each field trimmed and converted by its kind.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/Util/ULog.h"
#include "platform/Oam/OamShm.h"
#include "platform/Oam/OamShmUtil.h"

namespace {

constexpr size_t kPathLen = 1024;
constexpr size_t kReadLen = 2048;
constexpr size_t kRecordLen = 4096;

// The kind picks the conversion in store(): kNumber goes through chkNumVal(), kSmall through
// atol() and kText is copied as characters.
enum class Kind { kNumber, kSmall, kText };

// Offset and width must agree with the row member they describe, because store() writes raw bytes
// there and nothing checks the two against the struct.
struct FieldDef {
  Kind kind;
  size_t offset;
  size_t width;  // bytes of the field; for a text its room with the NUL
};

// Field by field in file order (the event profile stores its 14th and 15th reversed).
const FieldDef kThreshold[] = {
    {Kind::kNumber, offsetof(ProfileTYPE, sysType), 4},
    {Kind::kNumber, offsetof(ProfileTYPE, probableCause), 8},
    {Kind::kNumber, offsetof(ProfileTYPE, specialProblem), 4},
    {Kind::kSmall, offsetof(ProfileTYPE, orderType), 1},
    {Kind::kSmall, offsetof(ProfileTYPE, unitType), 1},
    {Kind::kSmall, offsetof(ProfileTYPE, chgRptDstFlag), 1},
    {Kind::kSmall, offsetof(ProfileTYPE, criVal), 4},
    {Kind::kSmall, offsetof(ProfileTYPE, majVal), 4},
    {Kind::kSmall, offsetof(ProfileTYPE, minVal), 4},
    {Kind::kSmall, offsetof(ProfileTYPE, condType), 1},
    {Kind::kSmall, offsetof(ProfileTYPE, condVal), 4},
};

// The position in this array is the position of the field in a record, so adding, removing or
// moving an entry changes which text lands in which member.
const FieldDef kEvent[] = {
    {Kind::kNumber, offsetof(EventPfTYPE, sysType), 4},
    {Kind::kNumber, offsetof(EventPfTYPE, probableCause), 8},
    {Kind::kNumber, offsetof(EventPfTYPE, specialProblem), 4},
    {Kind::kSmall, offsetof(EventPfTYPE, category), 1},
    {Kind::kSmall, offsetof(EventPfTYPE, sysCompType), 2},
    {Kind::kSmall, offsetof(EventPfTYPE, eventType), 1},
    {Kind::kSmall, offsetof(EventPfTYPE, thresholdType), 1},
    {Kind::kSmall, offsetof(EventPfTYPE, procType), 1},
    {Kind::kText, offsetof(EventPfTYPE, eventName), OAM_EVENT_NAME_LEN},
    {Kind::kSmall, offsetof(EventPfTYPE, alarmLevel), 1},
    {Kind::kSmall, offsetof(EventPfTYPE, procKeyFlag), 1},
    {Kind::kSmall, offsetof(EventPfTYPE, infoFlag), 1},
    {Kind::kSmall, offsetof(EventPfTYPE, swOverFlag), 1},
    {Kind::kSmall, offsetof(EventPfTYPE, sysDownFlag), 1},
    {Kind::kSmall, offsetof(EventPfTYPE, eventRptDstFlag), 1},
    {Kind::kSmall, offsetof(EventPfTYPE, infoUpdateFlag), 1},
    {Kind::kSmall, offsetof(EventPfTYPE, useOnlyPcFlag), 1},
    {Kind::kSmall, offsetof(EventPfTYPE, logInhibit), 1},
    {Kind::kSmall, offsetof(EventPfTYPE, msgInhibit), 1},
    {Kind::kSmall, offsetof(EventPfTYPE, audInhibit), 1},
    {Kind::kSmall, offsetof(EventPfTYPE, troubleTicketInhibit), 1},
    {Kind::kSmall, offsetof(EventPfTYPE, alarmInhibit), 1},
    {Kind::kSmall, offsetof(EventPfTYPE, mAlarmOccurType), 1},
    {Kind::kText, offsetof(EventPfTYPE, printRefNum), OAM_PRINT_REF_LEN},
    {Kind::kNumber, offsetof(EventPfTYPE, eventId), 8},
    {Kind::kText, offsetof(EventPfTYPE, cause), OAM_CAUSE_LEN},
    {Kind::kText, offsetof(EventPfTYPE, solution), OAM_SOLUTION_LEN},
};

// Writes through memcpy at a byte offset, so one routine serves both row types and needs neither
// the member's type nor its alignment. The text must already be trimmed.
void store(char *row, const FieldDef &f, char *text) {
  char *p = row + f.offset;
  switch (f.kind) {
    case Kind::kNumber: {
      int32_t v = chkNumVal(text);
      if (f.width == 8) {
        // The value is sign-extended before it is stored, so -1 fills all eight bytes with 0xFF
        // instead of becoming 4294967295.
        uint64_t w = static_cast<uint64_t>(static_cast<int64_t>(v));
        memcpy(p, &w, 8);
      } else {
        // Any width other than 8 is written as four bytes, so a kNumber entry must be 4 or 8 wide.
        memcpy(p, &v, 4);
      }
      break;
    }
    case Kind::kSmall: {
      // atol() reads decimal and yields 0 when the text does not start with a number. In a
      // one-byte field 300 is stored as 44 and -1 as 255. The width must not exceed the eight
      // bytes of v.
      uint64_t v = static_cast<uint64_t>(atol(text));
      memcpy(p, &v, f.width);  // the low bytes: the field's width
      break;
    }
    case Kind::kText: {
      // A text longer than its field is cut there, never into the next one.
      size_t n = strnlen(text, f.width - 1);
      // One byte of the width is kept for the NUL: with a width of 16, at most 15 characters are
      // copied and the NUL goes to index 15 at the latest.
      memcpy(p, text, n);
      p[n] = '\0';
      break;
    }
  }
}

// One record's fields into a zeroed row.
void parse(char *record, char *row, const FieldDef *defs, size_t ndefs) {
  // strtok_r() writes into the record and treats adjacent separators as one, so a value after an
  // empty field moves into the earlier slot. Tokens beyond ndefs are ignored, and members whose
  // fields are absent keep what the row held.
  char *save = nullptr;
  size_t k = 0;
  for (char *tok = strtok_r(record, fieldSeparator, &save); tok != nullptr && k < ndefs;
       tok = strtok_r(nullptr, fieldSeparator, &save), k++)
    store(row, defs[k], lTrim(rTrim(tok)));
}

// Reads the file's records, taking a row for each with take(); false on a failure (logged).
template <class Take, class Fill>
int load(const char *fileName, Take take, Fill fill) {
  const char *home = getenv("QEL_HOME");
  char path[kPathLen];
  // A null home is turned into -1 here because it must not reach the %s of snprintf(). A result
  // equal to or above the buffer size means the path was shortened, and such a path is never
  // opened.
  int n = home == nullptr ? -1 : snprintf(path, sizeof(path), "%s/COMMON/data/%s", home, fileName);
  if (n < 0 || static_cast<size_t>(n) >= sizeof(path)) {
    ULOG(APP, MIN, "file open error: name(%s) e(%s)", fileName,
         home == nullptr ? "QEL_HOME not set" : "path too long");
    return 1;
  }
  FILE *fp = fopen(path, "r");
  if (fp == nullptr) {
    ULOG(APP, MIN, "file open error: name(%s) e(%s)", path, strerror(errno));
    return 1;
  }
  char piece[kReadLen];
  // Being static, the buffer stays off the stack but is shared by calls of the same instantiation,
  // which therefore must not overlap.
  static char record[kRecordLen];
  size_t len = 0;
  bool cut = false;
  record[0] = '\0';
  int rows = 0;
  while (fgets(piece, sizeof(piece), fp) != nullptr) {
    size_t plen = strlen(piece);
    // One byte is held back for the NUL. With 3000 characters gathered, room is 1095, so a piece
    // of 2047 is cut to 1095 and len stops at 4095, the last index.
    size_t room = kRecordLen - 1 - len;
    if (plen > room) {
      cut = true;
      plen = room;
    }
    memcpy(record + len, piece, plen);
    len += plen;
    record[len] = '\0';
    // The search runs on the piece, not the record, because the separator may lie in the part that
    // was cut off; the end of an overlong record is still seen that way.
    bool ends = strchr(piece, lineSeparator) != nullptr;
    // Without a separator the next piece is appended to the same record. Text left after the last
    // separator at end of file does not become a row.
    if (!ends) continue;
    char *sep = strchr(record, lineSeparator);
    // Null here means the separator was cut away; the record is then already ended by the NUL at
    // len. What follows the separator in the same piece is dropped.
    if (sep != nullptr) *sep = '\0';
    if (cut) ULOG(APP, MIN, "record longer than %zu characters cut", kRecordLen - 1);
    char *row = nullptr;
    // The row is taken only once a record is complete. If this fails, loading stops with 1, and
    // rows filled earlier stay in the table.
    if (!take(rows, &row)) {
      fclose(fp);
      return 1;
    }
    fill(record, row);
    rows++;
    // The length and the cut mark restart together, so that the next record begins at the front of
    // the buffer with its own full room.
    len = 0;
    cut = false;
    record[0] = '\0';
  }
  fclose(fp);
  ULOG(APP, DEB3, "load FileData OK : Hold Num is [%d]", rows);
  return 0;
}

}  // namespace

// Returns 0 when the file was read and 1 when it could not be opened or a row could not be
// obtained. The first lambda supplies the row, the second fills it.
int oamShmLoadThresholdPf(ProfileShmUID *table) {
  return load(
      FLT_THRESHOLD_PROFILE_FILE,
      [table](int count, char **row) {
        int32_t id = -1;
        ProfileTYPE *b = nullptr;
        // Both the result and the pointer are tested, since parse() writes through the pointer
        // straight away. The count serves the error message only.
        if (table->mPreSet(&id, &b, nullptr) != uTrue || b == nullptr) {
          ULOG(APP, MIN, "pInfo.pPfshmUID->mSet(%d) Fail. err(%s)", count, errorData.string);
          return false;
        }
        *row = reinterpret_cast<char *>(b);
        return true;
      },
      [](char *record, char *row) {
        // The array is passed with its element count, which parse() uses as the upper limit of
        // fields, so a new entry in the table needs no change here.
        parse(record, row, kThreshold, sizeof(kThreshold) / sizeof(kThreshold[0]));
        const ProfileTYPE *p = reinterpret_cast<const ProfileTYPE *>(row);
        ULOG(APP, DEB3,
             "insert data : Sys(0x%02X), PC(0x%03X), SP(0x%02X), Ord(%u), Unit(%u), CRF(%u), "
             "CRI(%u), MAJ(%u), MIN(%u), CONDT(%u), CONFV(%u)",
             p->sysType, static_cast<unsigned>(p->probableCause), p->specialProblem, p->orderType,
             p->unitType, p->chgRptDstFlag, p->criVal, p->majVal, p->minVal, p->condType,
             p->condVal);
      });
}

// Works as the threshold loader does, with the same return values, but with the event row type and
// its field table.
int oamShmLoadEventPf(EventPfShmUID *table) {
  return load(
      FLT_EVENT_PROFILE_FILE,
      [table](int count, char **row) {
        int32_t id = -1;
        EventPfTYPE *b = nullptr;
        if (table->mPreSet(&id, &b, nullptr) != uTrue || b == nullptr) {
          ULOG(APP, MIN, "shmUID->mSet(%d) Fail. err(%s)", count, errorData.string);
          return false;
        }
        *row = reinterpret_cast<char *>(b);
        return true;
      },
      [](char *record, char *row) {
        parse(record, row, kEvent, sizeof(kEvent) / sizeof(kEvent[0]));
        const EventPfTYPE *e = reinterpret_cast<const EventPfTYPE *>(row);
        // Logged after parsing, so it shows the values as stored, with texts already cut to their
        // fields. The %s arguments rely on the NUL that store() puts at the end of each text.
        ULOG(APP, DEB3, "printRefNum[%s], eventId[%d,0x%08x], cause[%s], solution[%s]",
             e->printRefNum, static_cast<int>(e->eventId), static_cast<unsigned>(e->eventId),
             e->cause, e->solution);
      });
}

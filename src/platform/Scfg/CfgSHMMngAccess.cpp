// Row access of the configuration manager: getters by id, row, name or key, one setter per
// table, the loader's own record and the default fault procedure. Getters take no lock and copy
// the row out bounded; setters lock only the table they write, through the table itself.
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/Util/ULog.h"
#include "platform/Scfg/CfgSHMMng.h"

// Parameters that hold passwords (DB_USER_PASSWD, DB_SYS_PASSWD...) never reach the log.
const char *scfgParamLogValue(const char *name, const char *value) {
  // The match ignores case and may sit anywhere in the name, so "db_user_passwd" and
  // "OLD_PASSWORD_1" both give "****". For other names the caller's own pointer comes back, not a
  // copy, so the result must not outlive value. Both strings have to be terminated, which is why
  // the getters below call this only on a record that has been through copyOut.
  return strcasestr(name, "PASSWD") != nullptr || strcasestr(name, "PASSWORD") != nullptr ? "****"
                                                                                          : value;
}

#define CLOG(lev, ...) ULOG(LIBNCFG, lev, __VA_ARGS__)

namespace {

// The check helpers return true for the bad case and write the log line themselves. Callers chain
// them with ||, so the first failure is the only one logged and the later checks do not run. This
// one goes first in the public methods, before a table pointer is used.
bool notOpen(Boolean isOpen, const char *fn) {
  if (isOpen == uTrue) return false;
  CLOG(MIN, "[%s]cfg manager is not inited!!!", fn);
  return true;
}

// where: the address at which the caller's pointer argument is held.
bool nullOut(const void *p, const void *where, const char *fn) {
  // p is null whenever the line is written, so the log shows where the caller's argument was held
  // instead of its value.
  if (p != nullptr) return false;
  CLOG(CRIT, "[ERR][%s]PTR IS NULL!! (ptr addr: %p)", fn, where);
  return true;
}

bool badName(const char *name, const char *fn) {
  // The null test has to come before the read of the first character. An empty name is refused
  // here, so it never takes part in a scan.
  if (name != nullptr && name[0] != '\0') return false;
  CLOG(CRIT, "[ERR][%s]INPUT STRING IS INVAILD (null or len is 0)", fn);
  return true;
}

bool overBound(uint32_t v, uint32_t max, const char *fn) {
  // The bound is exclusive: with max 16, index 15 passes and 16 is refused. As v is unsigned, a -1
  // converted on the way in is 4294967295 and is refused too; the casts in the log line show it as
  // -1 again.
  if (v < max) return false;
  CLOG(CRIT, "[ERR][%s]INVAILD IDX: %d (MAX: %d)", fn, static_cast<int>(v), static_cast<int>(max));
  return true;
}

// The walk bound of a table: its high-water mark, never past its capacity.
uint32_t scanTop(const GenShmArrayHead *t) {
  // A mark of 7 in a table of 100 rows gives 7, and a mark of 500 gives 100. The mark is read from
  // shared memory, so the clamp keeps the scans inside the table whatever value is found there.
  return t->mMaxEleId < t->mMaxEleNum ? t->mMaxEleId : t->mMaxEleNum;
}

// Copies the raw bytes first and bounds the caller's copy afterwards, never the shared row. A
// reader therefore leaves the segment unchanged, and a later write to the row cannot undo the
// bounding of a record already handed out.
template <class T>
void copyOut(T *out, const T *row) {
  memcpy(static_cast<void *>(out), row, sizeof(T));
  scfgBound(out);
}

// Family of the getters by id or row index.
template <class Tbl, class T>
Boolean getAt(Tbl *t, uint32_t idx, T *out, const char *fn, const char *label) {
  T *row = nullptr;
  // idx is taken as the row number itself, without a scan. That serves lookups by id in the tables
  // filled through setAtId, where the record with id 5 sits in row 5; in tables filled through
  // append the same number is just a position.
  if (t->mFind(idx, &row, nullptr) != uTrue) {
    CLOG(WARN, "[WARN][%s][FAIL][ID %d(0x08x) %s GET]", fn, static_cast<int>(idx), label);
    return uFalse;
  }
  CLOG(DEB2, "[DUMP][%s][OK][ID %d(0x%08x) %s GET]", fn, static_cast<int>(idx), idx, label);
  copyOut(out, row);
  return uTrue;
}

// The lowest used row below the walk bound that matches; -1 when none does. Free rows leave
// their text in errorData.
template <class Tbl, class T, class Match>
int64_t findRow(Tbl *t, Match match, T **found) {
  // The bound is read once, so a row added above it while the scan runs is not visited.
  uint32_t top = scanTop(t);
  for (uint32_t i = 0; i < top; i++) {
    T *row = nullptr;
    // A row that is not in use is skipped and does not end the scan. With rows 0 and 2 used and
    // row 1 free, row 2 is still reached.
    if (t->mFind(i, &row, nullptr) != uTrue) continue;
    if (match(*row)) {
      *found = row;
      // The index is returned as int64_t so that -1 stays distinct from every uint32_t row number.
      // Row 0 is a valid hit, so callers have to test for < 0 or >= 0, not for zero.
      return i;
    }
  }
  return -1;
}

// Family of the getters by name; the name has been checked.
template <class Tbl, class T>
Boolean getByName(Tbl *t, const char *name, T *out, const char *fn, const char *label) {
  // The comparison reads the shared row before any bounding, so it is given the size of the name
  // field as well. If two rows carry the same name, the lower one is returned. The cost grows with
  // the walk bound, unlike the direct access in getAt.
  T *row = nullptr;
  if (findRow(
          t, [&](const T &r) { return scfgFieldEq(r.mName, sizeof(r.mName), name); }, &row) < 0) {
    CLOG(CRIT, "[ERR][%s]name %s %s is not exsit!!!", fn, name, label);
    return uFalse;
  }
  CLOG(DEB2, "[DUMP][%s][OK][NAME %s %s GET]", fn, name, label);
  copyOut(out, row);
  return uTrue;
}

// Family of the key scans.
template <class Tbl, class T, class Match>
Boolean getByKey(Tbl *t, Match match, uint32_t key, T *out, T **rowOut, const char *fn,
                 const char *label) {
  // match alone decides which row is taken; key serves only the log lines, so a caller must pass
  // the value its match compares with.
  T *row = nullptr;
  if (findRow(t, match, &row) < 0) {
    CLOG(WARN, "[WARN][%s][FAIL][%s][%d is not exsit!!]", fn, label, static_cast<int>(key));
    return uFalse;
  }
  CLOG(DEB2, "[DUMP][%s][OK][GET][%s][%d:0x%08x]", fn, label, static_cast<int>(key), key);
  copyOut(out, row);
  // This hands out the address of the row inside the segment, not of the bounded copy. Writing
  // through it would change the table for every attached process.
  if (rowOut != nullptr) *rowOut = row;
  return uTrue;
}

// Setters at the row of the record's id.
template <class Tbl, class T>
Boolean setAtId(Tbl *t, T *rec, uint32_t id, Boolean isForced, const char *fn, const char *label) {
  // The record's id doubles as the row number, which is what lets getAt find it again without a
  // search. isForced is handed on unread, and a null return is the only sign of failure.
  if (t->mISet(rec, id, nullptr, isForced) == nullptr) {
    // The reason left by the failed mISet is logged at once, before another table call can replace
    // the text in errorData.
    CLOG(WARN, "[WARN][%s]>> %s", fn, errorData.string);
    CLOG(WARN, "[WARN][%s][FAIL][ID %d(0x%08x) %s SET]", fn, static_cast<int>(id), id, label);
    return uFalse;
  }
  CLOG(DEB2, "[DUMP][%s][OK][ID %d(0x%08x) %s SET]", fn, static_cast<int>(id), id, label);
  return uTrue;
}

// Setters into the lowest free row.
template <class Tbl, class T>
Boolean append(Tbl *t, T *rec, const char *fn, const char *label) {
  // No search for an existing row comes first, unlike in setOrAppend, and there is no forced flag
  // to pass on.
  if (t->mSet(rec, nullptr, nullptr) == nullptr) {
    CLOG(WARN, "[WARN][%s][FAIL][SET][%s]", fn, label);
    return uFalse;
  }
  CLOG(DEB2, "[DUMP][%s][OK][SET][%s]", fn, label);
  return uTrue;
}

// The loader's record is mapped with the segment; without it there is nothing to read or set.
bool noPlsm(const PlsmInfo *info, const char *fn) {
  if (info != nullptr) return false;
  ULOG(APP, MIN, "<%s> : mPlsmInfo is null", fn);
  return true;
}

// Setters at the row that matches, else into the lowest free row: the row written, or null.
template <class Tbl, class T, class Match>
T *setOrAppend(Tbl *t, T *rec, Match match, Boolean isForced) {
  // With rows 0, 1 and 3 used, a record that matches row 3 is written back to row 3, while one
  // without a match goes to row 2. isForced matters only in the first case, since mSet takes no
  // such flag.
  T *row = nullptr;
  int64_t at = findRow(t, match, &row);
  return at >= 0 ? t->mISet(rec, static_cast<uint32_t>(at), nullptr, isForced)
                 : t->mSet(rec, nullptr, nullptr);
}

void logBlkSts(const char *fn, const BlkSts *r) {
  CLOG(DEB2, "[DUMP][%s][OK][IPC ID: 0x%08x GET][PID: %d][COMP: %d][ST: %d]", fn, r->mIpcID.ipcid_i,
       r->mPid, static_cast<int>(r->mComp), static_cast<int>(r->mBlkSts));
}

}  // namespace

// ---- virtual clusters

Boolean CfgSHMMng::mGetVClusInfo(xVClustID id, VClusInfo *vClusInfo) {
  // The second argument is the address of the parameter itself, which nullOut prints. __func__ is
  // passed down so that the helpers log the public method's name and not their own.
  if (notOpen(sIsShmOpen, __func__) || nullOut(vClusInfo, &vClusInfo, __func__)) return uFalse;
  return getAt(mVCList, id, vClusInfo, __func__, "VCLUSTER INFO");
}

Boolean CfgSHMMng::mGetVClusInfo(const char *name, VClusInfo *vClusInfo) {
  if (notOpen(sIsShmOpen, __func__) || badName(name, __func__) ||
      nullOut(vClusInfo, &vClusInfo, __func__))
    return uFalse;
  return getByName(mVCList, name, vClusInfo, __func__, "VCLUSTER INFO");
}

Boolean CfgSHMMng::mSetVClusInfo(VClusInfo vClusInfo, Boolean isForced) {
  if (notOpen(sIsShmOpen, __func__)) return uFalse;
  // The record came in by value, so the table is given the address of a private copy and the
  // caller's own record cannot change during the write.
  return setAtId(mVCList, &vClusInfo, vClusInfo.mID, isForced, __func__, "VCLUSTER INFO");
}

// ---- virtual servers

Boolean CfgSHMMng::mGetVServInfo(xVServerID id, VServInfo *vsInfo) {
  if (notOpen(sIsShmOpen, __func__) || nullOut(vsInfo, &vsInfo, __func__)) return uFalse;
  if (getAt(mVSList, id, vsInfo, __func__, "VSERVER INFO") != uTrue) return uFalse;
  // The values are read back from the caller's record after getAt has bounded it, so the %s ends
  // inside the name field.
  CLOG(DEB2, "[DUMP][%s][GET CHECK][VID; %d HID: %d NAME: %s]", __func__, vsInfo->mID,
       vsInfo->mHostID, vsInfo->mName);
  return uTrue;
}

Boolean CfgSHMMng::mGetVServInfo(const char *name, VServInfo *vsInfo) {
  if (notOpen(sIsShmOpen, __func__) || badName(name, __func__) ||
      nullOut(vsInfo, &vsInfo, __func__))
    return uFalse;
  return getByName(mVSList, name, vsInfo, __func__, "VSERVER INFO");
}

Boolean CfgSHMMng::mGetHostVservIDList(xHostID id, VServIDList *idList) {
  if (notOpen(sIsShmOpen, __func__) || nullOut(idList, &idList, __func__) ||
      overBound(id, SCFG_MAX_HOST, __func__))
    return uFalse;
  // The list is collected in a local that starts with a count of 0 and is handed over in one
  // assignment after the scan. A host without virtual servers yields uTrue and an empty list, so
  // callers must look at mCnt and not just at the result.
  VServIDList list{};
  uint32_t top = scanTop(mVSList);
  for (uint32_t i = 0; i < top; i++) {
    VServInfo *row = nullptr;
    // mFind has to stay on the left of the ||: row is still null when it fails, and the short
    // circuit keeps mHostID from being read then.
    if (mVSList->mFind(i, &row, nullptr) != uTrue || row->mHostID != id) continue;
    // A host carries one side of each cluster pair; further servers do not fit the list.
    if (list.mCnt >= SCFG_MAX_VSERV_LIST) break;
    // The first match goes to mList[0] and raises mCnt to 1, so the IDX in the log line below
    // counts from 1.
    list.mList[list.mCnt++] = row->mID;
    CLOG(DEB2, "[DUMP][%s][IDX: %d][HOSTID: %d][VSERVID: %d]", __func__,
         static_cast<int>(list.mCnt), id, row->mID);
  }
  *idList = list;
  return uTrue;
}

Boolean CfgSHMMng::mSetVServInfo(VServInfo vsInfo, Boolean isForced) {
  if (notOpen(sIsShmOpen, __func__)) return uFalse;
  return setAtId(mVSList, &vsInfo, vsInfo.mID, isForced, __func__, "VSERVER INFO");
}

// ---- hosts

Boolean CfgSHMMng::mGetHostInfo(xHostID id, HostInfo *hostInfo) {
  if (notOpen(sIsShmOpen, __func__) || overBound(id, SCFG_MAX_HOST, __func__) ||
      nullOut(hostInfo, &hostInfo, __func__))
    return uFalse;
  return getAt(mHIList, id, hostInfo, __func__, "HOST INFO");
}

Boolean CfgSHMMng::mGetHostInfo(const char *name, HostInfo *hostInfo) {
  if (notOpen(sIsShmOpen, __func__) || badName(name, __func__) ||
      nullOut(hostInfo, &hostInfo, __func__))
    return uFalse;
  return getByName(mHIList, name, hostInfo, __func__, "HOST INFO");
}

Boolean CfgSHMMng::mGetMyHostID(xHostID *hostID) {
  if (notOpen(sIsShmOpen, __func__) || nullOut(hostID, &hostID, __func__)) return uFalse;
  char name[SCFG_NAME_LEN];
  // The lookup rests on the system's host name: a machine whose gethostname result differs from
  // the name in the host table is reported as not registered.
  if (gethostname(name, sizeof(name)) != 0) {
    CLOG(CRIT, "[ERR][%s][ERRNO: %d][Fail gethostname() syscall]", __func__, errno);
    return uFalse;
  }
  // POSIX leaves open whether a name cut to the buffer size is terminated, so the last byte is set
  // by hand before the name is used as a string.
  name[sizeof(name) - 1] = '\0';
  // The whole record is fetched just to read its id. By the size assertion in the header it may
  // take up to 16760 bytes of stack, which counts when this is called from a thread with a small
  // one.
  HostInfo host;
  if (mGetHostInfo(name, &host) != uTrue) {
    CLOG(CRIT, "[ERR][%s]Host(%s) is not registered in SCFG", __func__, name);
    return uFalse;
  }
  *hostID = host.mID;
  CLOG(DEB2, "[DUMP][%s]MY HOST ID: %d", __func__, host.mID);
  return uTrue;
}

Boolean CfgSHMMng::mSetHostInfo(HostInfo hostInfo, Boolean isForced) {
  if (notOpen(sIsShmOpen, __func__)) return uFalse;
  // The record comes from the caller and has not been bounded, so its name may fill the field
  // without a terminator; strnlen limits what %.*s reads. The line is written before the range
  // check, so a refused id shows up in the log as well.
  CLOG(DEB2, "[DUMP][%s]ID: %d, %.*s", __func__, hostInfo.mID,
       static_cast<int>(strnlen(hostInfo.mName, SCFG_NAME_LEN)), hostInfo.mName);
  if (overBound(hostInfo.mID, SCFG_MAX_HOST, __func__)) return uFalse;
  return setAtId(mHIList, &hostInfo, hostInfo.mID, isForced, __func__, "HOST INFO");
}

// ---- subsystems

Boolean CfgSHMMng::mGetSubsysInfo(xSubID id, SubsysInfo *subInfo) {
  if (notOpen(sIsShmOpen, __func__) || nullOut(subInfo, &subInfo, __func__)) return uFalse;
  return getAt(mSIList, id, subInfo, __func__, "SUBSYS INFO");
}

Boolean CfgSHMMng::mGetSubsysInfo(const char *name, SubsysInfo *subInfo) {
  if (notOpen(sIsShmOpen, __func__) || badName(name, __func__) ||
      nullOut(subInfo, &subInfo, __func__))
    return uFalse;
  return getByName(mSIList, name, subInfo, __func__, "SUBSYS INFO");
}

Boolean CfgSHMMng::mGetSubsysInfoByBlock(xBlockID blkID, SubsysInfo *subInfo) {
  if (notOpen(sIsShmOpen, __func__) || nullOut(subInfo, &subInfo, __func__)) return uFalse;
  // Block id 0 is refused up front, so an entry of 0 in some subsystem's list can never be
  // reported as a match.
  if (blkID == 0) {
    CLOG(CRIT, "[ERR][%s]blkID is 0 !!!!", __func__);
    return uFalse;
  }
  SubsysInfo *row = nullptr;
  auto lists = [&](const SubsysInfo &r) {
    // The row is read in place, before scfgBound has seen it, so the stored count is clamped here.
    // A count above SCFG_MAX_BLOCK makes the loop read exactly SCFG_MAX_BLOCK entries and no
    // memory behind the list.
    uint32_t n = r.mBlkIDList.mCnt < SCFG_MAX_BLOCK ? r.mBlkIDList.mCnt : SCFG_MAX_BLOCK;
    for (uint32_t k = 0; k < n; k++)
      if (r.mBlkIDList.mList[k] == blkID) return true;
    return false;
  };
  // If several subsystems list the block, the one in the lowest row is returned.
  if (findRow(mSIList, lists, &row) < 0) {
    CLOG(CRIT, "[ERR][%s]BlockID[%u] don't placed any subsystem", __func__, blkID);
    return uFalse;
  }
  copyOut(subInfo, row);
  return uTrue;
}

Boolean CfgSHMMng::mSetSubsysInfo(SubsysInfo subInfo, Boolean isForced) {
  if (notOpen(sIsShmOpen, __func__)) return uFalse;
  return setAtId(mSIList, &subInfo, subInfo.mID, isForced, __func__, "SUBSYS INFO");
}

// ---- blocks

Boolean CfgSHMMng::mGetBlkInfo(xBlockID id, BlkInfo *blkInfo) {
  if (notOpen(sIsShmOpen, __func__) || nullOut(blkInfo, &blkInfo, __func__)) return uFalse;
  return getAt(mBIList, id, blkInfo, __func__, "BLK INFO");
}

Boolean CfgSHMMng::mGetBlkInfo(const char *name, BlkInfo *blkInfo) {
  if (notOpen(sIsShmOpen, __func__) || badName(name, __func__) ||
      nullOut(blkInfo, &blkInfo, __func__))
    return uFalse;
  return getByName(mBIList, name, blkInfo, __func__, "BLK INFO");
}

Boolean CfgSHMMng::mSetBlkInfo(BlkInfo blkInfo, Boolean isForced) {
  if (notOpen(sIsShmOpen, __func__)) return uFalse;
  return setAtId(mBIList, &blkInfo, blkInfo.mID, isForced, __func__, "BLK INFO");
}

// ---- named keys

Boolean CfgSHMMng::mGetShmKeyInfo(const char *name, ShmKeyInfo *pShmKeyInfo) {
  if (notOpen(sIsShmOpen, __func__) || badName(name, __func__) ||
      nullOut(pShmKeyInfo, &pShmKeyInfo, __func__))
    return uFalse;
  return getByName(mShmKeyList, name, pShmKeyInfo, __func__, "SHM KEY INFO");
}

Boolean CfgSHMMng::mGetShmKeyInfo(uint32_t id, ShmKeyInfo *pShmKeyInfo) {
  // id is the row number, not the key: this table is filled by append, so the number depends on
  // which row was free when the entry was set. Use the overload by name to find a particular
  // entry.
  if (notOpen(sIsShmOpen, __func__) || overBound(id, SCFG_MAX_SHMKEY, __func__) ||
      nullOut(pShmKeyInfo, &pShmKeyInfo, __func__))
    return uFalse;
  return getAt(mShmKeyList, id, pShmKeyInfo, __func__, "SHM KEY INFO");
}

// The forced flag is unnamed because it has no effect: the entry goes to a free row, never over a
// chosen one.
Boolean CfgSHMMng::mSetShmKeyInfo(ShmKeyInfo keyInfo, Boolean) {
  if (notOpen(sIsShmOpen, __func__)) return uFalse;
  CLOG(DEB2, "[DUMP][%s]SHM KEY: %.*s, %x", __func__,
       static_cast<int>(strnlen(keyInfo.mName, SCFG_NAME_LEN)), keyInfo.mName, keyInfo.mKey);
  return append(mShmKeyList, &keyInfo, __func__, "SHM KEY INFO");
}

Boolean CfgSHMMng::mGetSemKeyInfo(const char *name, SemKeyInfo *pSemKeyInfo) {
  if (notOpen(sIsShmOpen, __func__) || badName(name, __func__) ||
      nullOut(pSemKeyInfo, &pSemKeyInfo, __func__))
    return uFalse;
  return getByName(mSemKeyList, name, pSemKeyInfo, __func__, "SEM KEY INFO");
}

Boolean CfgSHMMng::mGetSemKeyInfo(uint32_t id, SemKeyInfo *pSemKeyInfo) {
  if (notOpen(sIsShmOpen, __func__) || overBound(id, SCFG_MAX_SEMKEY, __func__) ||
      nullOut(pSemKeyInfo, &pSemKeyInfo, __func__))
    return uFalse;
  return getAt(mSemKeyList, id, pSemKeyInfo, __func__, "SEM KEY INFO");
}

// Follows the path of mSetShmKeyInfo with the semaphore table, and ignores the forced flag in the
// same way.
Boolean CfgSHMMng::mSetSemKeyInfo(SemKeyInfo keyInfo, Boolean) {
  if (notOpen(sIsShmOpen, __func__)) return uFalse;
  CLOG(DEB2, "[DUMP][%s]SHM KEY: %.*s, %x", __func__,
       static_cast<int>(strnlen(keyInfo.mName, SCFG_NAME_LEN)), keyInfo.mName, keyInfo.mKey);
  return append(mSemKeyList, &keyInfo, __func__, "SEM KEY INFO");
}

// ---- block-instance arguments

Boolean CfgSHMMng::mGetBII(uint16_t blkInstID, BIInfo *bii) {
  if (notOpen(sIsShmOpen, __func__) || nullOut(bii, &bii, __func__)) return uFalse;
  // Instance rows are not placed by id, so mID has to be searched for. The null for rowOut needs
  // its cast: from a bare nullptr the compiler could not deduce T for a T ** parameter.
  return getByKey(
      mBIIList, [&](const BIInfo &r) { return r.mID == blkInstID; }, blkInstID, bii,
      static_cast<BIInfo **>(nullptr), __func__, "Block Instance Info.");
}

Boolean CfgSHMMng::mGetBIIIDX(uint32_t idx, BIInfo *bii) {
  if (notOpen(sIsShmOpen, __func__) || nullOut(bii, &bii, __func__)) return uFalse;
  // idx is a row number, unrelated to mID. uFalse for one index says nothing about the higher
  // ones, since a free row may lie between used ones; a caller that walks the table should go on
  // to the next index.
  return getAt(mBIIList, idx, bii, __func__, "Block Instance Info.");
}

Boolean CfgSHMMng::mSetBII(BIInfo bii, Boolean isForced) {
  if (notOpen(sIsShmOpen, __func__)) return uFalse;
  // The reference capture refers to the by-value parameter, which lives until the method returns,
  // so it stays valid through the search in setOrAppend.
  auto sameId = [&](const BIInfo &r) { return r.mID == bii.mID; };
  if (setOrAppend(mBIIList, &bii, sameId, isForced) == nullptr) {
    CLOG(WARN, "[WARN][%s][FAIL][SET][BII]", __func__);
    return uFalse;
  }
  return uTrue;
}

// ---- block fault procedures

Boolean CfgSHMMng::mGetBFP(xBlockID id, BFProc *bfp) {
  if (notOpen(sIsShmOpen, __func__) || nullOut(bfp, &bfp, __func__)) return uFalse;
  // A block without a row of its own gives uFalse. The default procedure is not filled in here; a
  // caller that wants it has to call mGetDefBFP itself.
  if (getByKey(
          mBFPList, [&](const BFProc &r) { return r.mID == id; }, id, bfp,
          static_cast<BFProc **>(nullptr), __func__, "Block Fault Info.") != uTrue)
    return uFalse;
  CLOG(DEB2, "[DUMP][%s]BFP ID: 0x%08x", __func__, bfp->mID);
  return uTrue;
}

Boolean CfgSHMMng::mGetBFPIDX(uint32_t idx, BFProc *bfp) {
  if (notOpen(sIsShmOpen, __func__) || nullOut(bfp, &bfp, __func__)) return uFalse;
  if (getAt(mBFPList, idx, bfp, __func__, "Block Fault Proc.") != uTrue) return uFalse;
  CLOG(DEB2, "[DUMP][%s]BFP ID: 0x%08x", __func__, bfp->mID);
  return uTrue;
}

Boolean CfgSHMMng::mGetDefBFP(BFProc *bfp) {
  // The default lives in this process's manager object and not in the segment, so no table is
  // read. The manager must be open all the same.
  if (notOpen(sIsShmOpen, __func__) || nullOut(bfp, &bfp, __func__)) return uFalse;
  *bfp = sDefBFP;
  return uTrue;
}

Boolean CfgSHMMng::mSetBFP(BFProc bfp, Boolean) {
  if (notOpen(sIsShmOpen, __func__)) return uFalse;
  return append(mBFPList, &bfp, __func__, "Block Fault Proc.");
}

// ---- system parameters

Boolean CfgSHMMng::mGetSysParam(const char *name, SysParam *oparam) {
  if (notOpen(sIsShmOpen, __func__) || nullOut(oparam, &oparam, __func__) ||
      badName(name, __func__))
    return uFalse;
  size_t len = strlen(name);
  // The longest accepted name has SCFG_NAME_LEN - 1 characters, which leaves room for the
  // terminator within the field. Longer names are refused before the scan.
  if (len >= SCFG_NAME_LEN) {
    CLOG(CRIT, "[ERR][%s][%s][MAX: %d][LEN: %d]", __func__, "SYSPARAM NAME/VAULE LEN",
         static_cast<int>(SCFG_NAME_LEN), static_cast<int>(len));
    return uFalse;
  }
  if (getByName(mSPList, name, oparam, __func__, "SYSPARAM") != uTrue) return uFalse;
  // The value passes through scfgParamLogValue so that a password parameter is logged as "****".
  // Both texts come from the bounded copy and are therefore terminated.
  CLOG(DEB2, "[DUMP][%s][name:%s][value:%s]", __func__, oparam->mName,
       scfgParamLogValue(oparam->mName, oparam->mValue));
  return uTrue;
}

Boolean CfgSHMMng::mGetSysParam(uint32_t idx, SysParam *oparam) {
  if (notOpen(sIsShmOpen, __func__) || nullOut(oparam, &oparam, __func__) ||
      overBound(idx, SCFG_MAX_SYSPARAM, __func__))
    return uFalse;
  // idx is the position in the table; the parameter's name is learnt only from the record that
  // comes back.
  if (getAt(mSPList, idx, oparam, __func__, "SYSPARAM") != uTrue) return uFalse;
  CLOG(DEB2, "[DUMP][%s][name:%s][value:%s]", __func__, oparam->mName,
       scfgParamLogValue(oparam->mName, oparam->mValue));
  return uTrue;
}

Boolean CfgSHMMng::mGetSysParam(const char *name, char *value) {
  if (notOpen(sIsShmOpen, __func__) || badName(name, __func__) || nullOut(value, &value, __func__))
    return uFalse;
  // The record is read into a local first, so value stays untouched when the lookup fails.
  SysParam param;
  if (mGetSysParam(name, &param) != uTrue) return uFalse;
  // Only the text and its terminator are written: "30" changes three bytes and leaves the rest of
  // the caller's buffer as it was. strlen relies on the getter having ended mValue inside its
  // field.
  memcpy(value, param.mValue, strlen(param.mValue) + 1);
  return uTrue;
}

Boolean CfgSHMMng::mSetSysParam(SysParam param, Boolean) {
  // The name is an array inside the record, so only the test for an empty name can trigger here.
  if (notOpen(sIsShmOpen, __func__) || badName(param.mName, __func__)) return uFalse;
  return append(mSPList, &param, __func__, "SYSPARAM");
}

// ---- link sets

Boolean CfgSHMMng::mGetLinkSet(xLinkSetID id, LinkSet *linkSet) {
  if (notOpen(sIsShmOpen, __func__) || overBound(id, SCFG_MAX_LINKSET, __func__) ||
      nullOut(linkSet, &linkSet, __func__))
    return uFalse;
  return getAt(mLSList, id, linkSet, __func__, "LINKSET");
}

Boolean CfgSHMMng::mGetLinkSet(const char *name, LinkSet *linkSet) {
  if (notOpen(sIsShmOpen, __func__) || badName(name, __func__) ||
      nullOut(linkSet, &linkSet, __func__))
    return uFalse;
  return getByName(mLSList, name, linkSet, __func__, "LINKSET");
}

Boolean CfgSHMMng::mGetHostLinkSetIDList(xHostID id, LinkSetIDList *idList) {
  if (notOpen(sIsShmOpen, __func__) || nullOut(idList, &idList, __func__) ||
      overBound(id, SCFG_MAX_HOST, __func__))
    return uFalse;
  // Unlike mGetHostVservIDList, this fills the caller's list directly. The reset comes after the
  // checks, so a refused call leaves the old list alone, and a host without link sets gets uTrue
  // with a count of 0.
  idList->mCnt = 0;
  uint32_t top = scanTop(mLSList);
  // Row 0 is no link set of any host.
  for (uint32_t i = 1; i < top && idList->mCnt < SCFG_MAX_LINKSET; i++) {
    LinkSet *row = nullptr;
    if (mLSList->mFind(i, &row, nullptr) != uTrue || row->mHostID != id) continue;
    // The count is raised after the store, so entries fill from mList[0]. The loop condition tests
    // the count before each row, which keeps this index below SCFG_MAX_LINKSET; once the list is
    // full the scan simply ends.
    idList->mList[idList->mCnt++] = row->mID;
    CLOG(DEB2, "[DUMP][%s][IDX: %d][HOSTID: %d][LSID: %d]", __func__,
         static_cast<int>(idList->mCnt), id, row->mID);
  }
  CLOG(INFO, "[INFO][%s]ok mGetHostLinkSetIDList", __func__);
  return uTrue;
}

Boolean CfgSHMMng::mSetLinkSet(LinkSet linkSet, Boolean isForced) {
  // The id is also the row that will be written, so it is checked against the table limit before
  // setAtId uses it.
  if (notOpen(sIsShmOpen, __func__) || overBound(linkSet.mID, SCFG_MAX_LINKSET, __func__))
    return uFalse;
  return setAtId(mLSList, &linkSet, linkSet.mID, isForced, __func__, "LinkSet");
}

// ---- virtual-cluster addresses

Boolean CfgSHMMng::mGetVClusIP(xVClustIPID id, VClusIP *vClusIP) {
  if (notOpen(sIsShmOpen, __func__) || overBound(id, SCFG_MAX_VCLUST_IP, __func__) ||
      nullOut(vClusIP, &vClusIP, __func__))
    return uFalse;
  return getAt(mVCIPList, id, vClusIP, __func__, "VCLUSTER IP");
}

Boolean CfgSHMMng::mGetVClusIP(const char *name, VClusIP *vClusIP) {
  if (notOpen(sIsShmOpen, __func__) || badName(name, __func__) ||
      nullOut(vClusIP, &vClusIP, __func__))
    return uFalse;
  return getByName(mVCIPList, name, vClusIP, __func__, "VCLUSTER IP");
}

Boolean CfgSHMMng::mSetVClusIP(VClusIP vcip, Boolean isForced) {
  if (notOpen(sIsShmOpen, __func__) || overBound(vcip.mID, SCFG_MAX_VCLUST_IP, __func__))
    return uFalse;
  return setAtId(mVCIPList, &vcip, vcip.mID, isForced, __func__, "VCLUSTER IP");
}

// ---- block status

Boolean CfgSHMMng::mGetBlkSts(IpcID ipcID, BlkSts *blkSts) {
  if (notOpen(sIsShmOpen, __func__) || nullOut(blkSts, &blkSts, __func__)) return uFalse;
  // The match compares the identifier as one integer, so every part of it has to agree, the host
  // included. Rows are placed in order of arrival, not by id, hence the scan.
  if (getByKey(
          mBSList, [&](const BlkSts &r) { return r.mIpcID.ipcid_i == ipcID.ipcid_i; },
          ipcID.ipcid_i, blkSts, static_cast<BlkSts **>(nullptr), __func__, "BLOCK STS") != uTrue)
    return uFalse;
  logBlkSts(__func__, blkSts);
  return uTrue;
}

// The overloads differ only in the argument type: a signed 1234 is looked up as a process id here,
// while 1234u selects the overload by row number. Callers should pass variables of the exact type.
Boolean CfgSHMMng::mGetBlkSts(pid_t pid, BlkSts *blkSts) {
  if (notOpen(sIsShmOpen, __func__) || nullOut(blkSts, &blkSts, __func__)) return uFalse;
  if (pid == 0) {
    CLOG(CRIT, "[ERR][%s]pid is 0 !!!!", __func__);
    return uFalse;
  }
  // Process ids are unique only within one host, and the table can hold rows of several. If pid
  // 4100 is present for hosts 1 and 2, only the row with this machine's host id counts, so the
  // lookup fails on a machine missing from the host table.
  xHostID me = 0;
  if (mGetMyHostID(&me) != uTrue) {
    CLOG(CRIT, "[ERR][%s]fail to get my hostid", __func__);
    return uFalse;
  }
  BlkSts *row = nullptr;
  if (findRow(
          mBSList, [&](const BlkSts &r) { return r.mIpcID.ipcid_s.mHostID == me && r.mPid == pid; },
          &row) < 0) {
    CLOG(CRIT, "[ERR][%s][FAIL][IPC PID: %d IS NOT EXIST]", __func__, static_cast<int>(pid));
    return uFalse;
  }
  logBlkSts(__func__, row);
  copyOut(blkSts, row);
  return uTrue;
}

Boolean CfgSHMMng::mGetBlkSts(uint32_t idx, BlkSts *blkSts) {
  if (notOpen(sIsShmOpen, __func__) || nullOut(blkSts, &blkSts, __func__)) return uFalse;
  // The limit is the walk bound and not the capacity: with a mark of 12, index 11 is tried and 12
  // is refused. Below it, a free row also gives uFalse, so the result alone does not tell the end
  // of the table from a gap.
  uint32_t top = scanTop(mBSList);
  if (idx >= top) {
    CLOG(CRIT, "[ERR][%s]array idx(%d) is invailed (max:%d)", __func__, static_cast<int>(idx),
         static_cast<int>(top));
    return uFalse;
  }
  BlkSts *row = nullptr;
  if (mBSList->mFind(idx, &row, nullptr) != uTrue) {
    CLOG(CRIT, "[ERR][%s][IDX: %d][ DON'T FIND]", __func__, static_cast<int>(idx));
    return uFalse;
  }
  logBlkSts(__func__, row);
  copyOut(blkSts, row);
  return uTrue;
}

Boolean CfgSHMMng::mSetBlkSts(BlkSts blkSts, Boolean isForced) {
  if (notOpen(sIsShmOpen, __func__)) return uFalse;
  // A mark equal to the limit still passes, so the rows of a full table can be rewritten. The test
  // comes before the search and therefore stops updates as well as new rows.
  if (mBSList->mMaxEleId > SCFG_MAX_BLK_INST) {
    CLOG(CRIT, "[ERR][%s]OVERFLOW MAX BLOCK INSTANCE NUMBER", __func__);
    return uFalse;
  }
  // The whole identifier decides whether a row is replaced, so a block instance that reports again
  // overwrites its earlier status and takes no second row.
  auto sameId = [&](const BlkSts &r) { return r.mIpcID.ipcid_i == blkSts.mIpcID.ipcid_i; };
  if (setOrAppend(mBSList, &blkSts, sameId, isForced) == nullptr) {
    CLOG(CRIT, "[ERR][%s][FAIL][ID 0x%08x SET]", __func__, blkSts.mIpcID.ipcid_i);
    return uFalse;
  }
  CLOG(DEB2, "[DUMP][%s][OK][ID 0x%08x SET]", __func__, blkSts.mIpcID.ipcid_i);
  return uTrue;
}

Boolean CfgSHMMng::mUpdBlkSts(IpcID ipcID, CfgBlkStsChgFn change, void *arg, BlkSts *after) {
  // nullOut takes an object pointer, so the function pointer needs the cast. arg is not checked:
  // it goes to change as it is and may be null if change allows that.
  if (notOpen(sIsShmOpen, __func__) || nullOut(reinterpret_cast<void *>(change), &change, __func__))
    return uFalse;
  // The lock covers both the search and the change, so no setter can rewrite the row in between.
  // change runs while it is held and should be short; it must not call mSetBlkSts or mUpdBlkSts,
  // which take the same lock.
  if (genSr::lock(&mBSList->mMutex, &mBSList->mSem) != uTrue) {
    CLOG(CRIT, "[ERR][%s][FAIL][ID 0x%08x SET] %s", __func__, ipcID.ipcid_i, errorData.string);
    return uFalse;
  }
  BlkSts *row = nullptr;
  bool found =
      findRow(
          mBSList, [&](const BlkSts &r) { return r.mIpcID.ipcid_i == ipcID.ipcid_i; }, &row) >= 0;
  if (found) {
    change(row, arg);
    // The copy is made before the unlock, so it shows the row as this change left it and not a
    // later writer's version.
    if (after != nullptr) copyOut(after, row);
  }
  // Every path after a successful lock has to come through here, so no return may be added above.
  // If the unlock fails, the change has already been made and after is filled, so uFalse does not
  // prove that the row is unchanged.
  if (genSr::unlock(&mBSList->mMutex, &mBSList->mSem) != uTrue) {
    CLOG(CRIT, "[ERR][%s][FAIL][ID 0x%08x SET] %s", __func__, ipcID.ipcid_i, errorData.string);
    return uFalse;
  }
  // A missing row is reported only now, so that the lock is not held while the log is written.
  if (!found) {
    CLOG(WARN, "[WARN][%s][FAIL][%s][%d is not exsit!!]", __func__, "BLOCK STS",
         static_cast<int>(ipcID.ipcid_i));
    return uFalse;
  }
  CLOG(DEB2, "[DUMP][%s][OK][ID 0x%08x SET]", __func__, ipcID.ipcid_i);
  return uTrue;
}

// ---- the loader's record

Boolean CfgSHMMng::mGetSignature(uint64_t *pSignature) {
  if (notOpen(sIsShmOpen, __func__)) return uFalse;
  if (noPlsm(mPlsmInfo, __func__)) return uFalse;
  if (nullOut(pSignature, &pSignature, __func__)) return uFalse;
  // uint64_t is unsigned long on some platforms and unsigned long long on others; the cast makes
  // it fit %llu on both.
  ULOG(APP, DEB0, "<%s> : Signature(%llu)", __func__,
       static_cast<unsigned long long>(mPlsmInfo->mSignature));
  *pSignature = mPlsmInfo->mSignature;
  return uTrue;
}

Boolean CfgSHMMng::mGetLoadingStatus(Boolean *isComplete) {
  if (notOpen(sIsShmOpen, __func__)) return uFalse;
  if (noPlsm(mPlsmInfo, __func__)) return uFalse;
  // Of the stored values only uTrue reads as complete; whatever else the field holds comes out as
  // uFalse, so the caller sees one of two values.
  if (nullOut(isComplete, &isComplete, __func__)) return uFalse;
  *isComplete = mPlsmInfo->mLoadingComplete == uTrue ? uTrue : uFalse;
  return uTrue;
}

Boolean CfgSHMMng::mSetSignature(uint64_t signature) {
  if (notOpen(sIsShmOpen, __func__)) return uFalse;
  if (noPlsm(mPlsmInfo, __func__)) return uFalse;
  ULOG(APP, DEB0, "<%s> : Signature(%llu) Set OK", __func__,
       static_cast<unsigned long long>(signature));
  // This writes straight into the segment, so other attached processes can see it at once. No
  // table lock covers this record.
  mPlsmInfo->mSignature = signature;
  return uTrue;
}

Boolean CfgSHMMng::mSetLoadingStatus(Boolean isComplete) {
  if (notOpen(sIsShmOpen, __func__)) return uFalse;
  if (noPlsm(mPlsmInfo, __func__)) return uFalse;
  ULOG(APP, DEB0, "<%s> : loadingComplete(%u) Set OK", __func__, static_cast<unsigned>(isComplete));
  // The value is stored as given, without being reduced to uTrue or uFalse. mGetLoadingStatus does
  // that on reading, so anything but uTrue set here reads back as not complete.
  mPlsmInfo->mLoadingComplete = isComplete;
  return uTrue;
}

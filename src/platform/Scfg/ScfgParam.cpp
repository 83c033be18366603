// Keys, system parameters, names and lists by id, status rows by address, ports, link sets
// and host addresses, and the record printers.
#include <time.h>

#include <cstdio>
#include <cstring>

#include "platform/Scfg/ScfgInt.h"

namespace {

// Bounds a list's stored count by cap so that a loop over its array stops at cap whatever the
// count says. With a cap of 32, a count of 5 gives 5 and a count of 40 gives 32. The caller must
// pass the capacity that belongs to the list type it hands in.
template <class L>
uint32_t scfgParamCntOf(const L &list, uint32_t cap) {
  return list.mCnt < cap ? list.mCnt : cap;
}

// Copies text with its NUL into a caller buffer of size bytes (none given: 64), or refuses
// with the buffer line when it does not fit.
ScfgRtn scfgParamCopyOut(const char *fn, const char *what, const char *text, char *out,
                         const size_t *size) {
  size_t len = strlen(text);
  // Equality is refused too, because the NUL needs a byte of its own: with a size of 8, a text of
  // 7 characters passes and fills the buffer exactly, while one of 8 is refused. Without a size no
  // length is compared, so the caller's buffer must already have room for the whole text and its
  // NUL. A refusal leaves the buffer untouched.
  if (size != nullptr && *size <= len) {
    SLOG(CRIT, "[ERR][%s]buf size(%d) is less then %s (%d)", fn, static_cast<int>(*size), what,
         static_cast<int>(len));
    return scfgRtnBadVal;
  }
  memcpy(out, text, len + 1);
  return scfgRtnSucc;
}

// The row of an id, or the line that it does not exist.
bool hostRow(const char *fn, xHostID id, HostInfo *h) {
  if (gShmMng.mGetHostInfo(id, h) == uTrue) return true;
  SLOG(WARN, "[WARN][%s] hostID(%u) not exist", fn, id);
  return false;
}

// Same contract as hostRow: the row is filled and true returned, or the miss is logged under the
// public operation's name in fn. The helper gives only a bool, so the caller picks the return
// code.
bool subsysRow(const char *fn, xSubID id, SubsysInfo *s) {
  if (gShmMng.mGetSubsysInfo(id, s) == uTrue) return true;
  SLOG(WARN, "[WARN][%s] subsystem(%u) not exist", fn, id);
  return false;
}

// Status row of one instance, with the address logged as text on a miss. The callers don't agree
// on the code they return for false: the port and status readers give scfgRtnNotExist, the status
// text reader scfgRtnFail.
bool blkStsRow(const char *fn, IpcID ipcID, BlkSts *s) {
  if (gShmMng.mGetBlkSts(ipcID, s) == uTrue) return true;
  SLOG(WARN, "[WARN][%s] invalid ipcID. %s", fn, ipcID2Str(&ipcID));
  return false;
}

}  // namespace

// ---- lookups by name

static ScfgRtn sysParamValue(const char *fn, const char *name, char *value, const size_t *size) {
  SysParam p;
  // Both public overloads end here after their own checks. The row is read into a local first, so
  // an unknown name returns before the caller's buffer is touched.
  if (gShmMng.mGetSysParam(name, &p) != uTrue) {
    SLOG(WARN, "[WARN][%s] param(%s) not exist", fn, name);
    return scfgRtnNotExist;
  }
  ScfgRtn rtn = scfgParamCopyOut(fn, "sub name", p.mValue, value, size);
  if (rtn != scfgRtnSucc) return rtn;
  // The value passes through scfgParamLogValue together with its name instead of being logged
  // directly; keep that call when changing this line, since parameters such as DB_USER_PASSWD are
  // read through here as well.
  SLOG(DEB2, "[DUMP][%s] param(%s) value(%s)", fn, name, scfgParamLogValue(name, value));
  SLOG(DEB3, "<<<<< [END %s]", fn);
  return scfgRtnSucc;
}

// Bounded form: size counts the whole buffer including the NUL, and a value that doesn't fit comes
// back as scfgRtnBadVal, never cut short.
ScfgRtn scfgGetSysParamValue(const char *name, char *value, size_t size) {
  SCFG_START();
  SCFG_OPEN_CHECK();
  SCFG_TEXT_CHECK(name);
  SCFG_PTR_CHECK(value);
  return sysParamValue(__func__, name, value, &size);
}

// Form without a size: the null pointer tells the shared helper to skip the length comparison, so
// this overload can't return scfgRtnBadVal for a long value.
ScfgRtn scfgGetSysParamValue(const char *name, char *value) {
  SCFG_START();
  SCFG_OPEN_CHECK();
  SCFG_TEXT_CHECK(name);
  SCFG_PTR_CHECK(value);
  return sysParamValue(__func__, name, value, nullptr);
}

// Only a null key name is refused as a bad argument; an empty one goes on to the lookup. The key
// is written only once the row is found, so a caller may preset *pKey with its default and keep it
// on scfgRtnNotExist.
ScfgRtn scfgGetShmKey(const char *keyName, xui32 *pKey) {
  SCFG_START();
  SCFG_OPEN_CHECK();
  SCFG_PTR_CHECK(keyName);
  SCFG_PTR_CHECK(pKey);
  ShmKeyInfo k;
  if (gShmMng.mGetShmKeyInfo(keyName, &k) != uTrue) {
    SLOG(WARN, "[WARN][%s] ShmKey(%s) not exist", __func__, keyName);
    return scfgRtnNotExist;
  }
  *pKey = k.mKey;
  SLOG(DEB2, "[DUMP][%s] Shm(%s) Key = %x", __func__, keyName, k.mKey);
  SCFG_END();
  return scfgRtnSucc;
}

// Semaphore counterpart of scfgGetShmKey, searching the semaphore key rows instead, so a name
// known there isn't thereby known here. *pKey keeps its old value on every failure.
ScfgRtn scfgGetSemKey(const char *keyName, xui32 *pKey) {
  SCFG_START();
  SCFG_OPEN_CHECK();
  SCFG_PTR_CHECK(keyName);
  SCFG_PTR_CHECK(pKey);
  SemKeyInfo k;
  if (gShmMng.mGetSemKeyInfo(keyName, &k) != uTrue) {
    SLOG(WARN, "[WARN][%s] SemKey(%s) not exist", __func__, keyName);
    return scfgRtnNotExist;
  }
  *pKey = k.mKey;
  SLOG(DEB2, "[DUMP][%s] Sem(%s) Key = %x", __func__, keyName, k.mKey);
  SCFG_END();
  return scfgRtnSucc;
}

// Resolves the name through the host row and hands out only its id. An unknown host is logged at
// CRIT here, while hostRow logs an unknown id at WARN.
ScfgRtn scfgGetHostID(const char *hostname, xHostID *hid) {
  SCFG_START();
  SCFG_OPEN_CHECK();
  SCFG_TEXT_CHECK(hostname);
  SCFG_PTR_CHECK(hid);
  HostInfo h;
  if (gShmMng.mGetHostInfo(hostname, &h) != uTrue) {
    SLOG(CRIT, "[ERR][%s] host(%s) not exist", __func__, hostname);
    return scfgRtnNotExist;
  }
  *hid = h.mID;
  SLOG(DEB2, "[DUMP][%s] host(%s) to ID(%u)", __func__, hostname, h.mID);
  SCFG_END();
  return scfgRtnSucc;
}

// Gives the id that scfgGetLinkSet takes to fetch the full row; *linkID is left alone when the
// name isn't found.
ScfgRtn scfgGetLinkSetID(const char *linkName, xLinkSetID *linkID) {
  SCFG_START();
  SCFG_OPEN_CHECK();
  SCFG_TEXT_CHECK(linkName);
  SCFG_PTR_CHECK(linkID);
  LinkSet l;
  if (gShmMng.mGetLinkSet(linkName, &l) != uTrue) {
    SLOG(WARN, "[WARN][%s] linkName(%s) not exist", __func__, linkName);
    return scfgRtnNotExist;
  }
  *linkID = l.mID;
  SLOG(DEB2, "[DUMP][%s] linkName(%s) to ID(%u)", __func__, linkName, l.mID);
  SCFG_END();
  return scfgRtnSucc;
}

// Name to id, the reverse of scfgGetSubsysName; *sid is written only on success.
ScfgRtn scfgGetSubsysID(const char *name, xSubID *sid) {
  SCFG_START();
  SCFG_OPEN_CHECK();
  SCFG_TEXT_CHECK(name);
  SCFG_PTR_CHECK(sid);
  SubsysInfo s;
  if (gShmMng.mGetSubsysInfo(name, &s) != uTrue) {
    SLOG(WARN, "[WARN][%s] subsystem(%s) not exist", __func__, name);
    return scfgRtnNotExist;
  }
  *sid = s.mID;
  SLOG(DEB2, "[DUMP][%s] sybsystem(%s) to ID(%u)", __func__, name, s.mID);
  SCFG_END();
  return scfgRtnSucc;
}

// ---- names by id

static ScfgRtn hostName(const char *fn, xHostID hostid, char *name, const size_t *size) {
  HostInfo h;
  // The row must be found before anything is copied, so an unknown id gives scfgRtnNotExist and a
  // short buffer scfgRtnBadVal, and neither changes the caller's buffer.
  if (!hostRow(fn, hostid, &h)) return scfgRtnNotExist;
  ScfgRtn rtn = scfgParamCopyOut(fn, "hInfo.mName", h.mName, name, size);
  if (rtn != scfgRtnSucc) return rtn;
  SLOG(DEB2, "[DUMP][%s] hostID(%u) to name(%s)", fn, hostid, name);
  SLOG(DEB3, "<<<<< [END %s]", fn);
  return scfgRtnSucc;
}

// The address of size is what switches on the length check in the shared helper; a size of 0 is
// therefore refused, not read as "no limit".
ScfgRtn scfgGetHostName(xHostID hostid, char *name, size_t size) {
  SCFG_START();
  SCFG_OPEN_CHECK();
  SCFG_PTR_CHECK(name);
  return hostName(__func__, hostid, name, &size);
}

ScfgRtn scfgGetHostName(xHostID hostid, char *name) {
  SCFG_START();
  SCFG_OPEN_CHECK();
  SCFG_PTR_CHECK(name);
  return hostName(__func__, hostid, name, nullptr);
}

// Shared body of the two scfgGetSubsysName overloads. It takes fn because __func__ in here would
// put the helper's name in the log instead of the operation's.
static ScfgRtn subsysName(const char *fn, xSubID sid, char *name, const size_t *size) {
  SubsysInfo s;
  if (!subsysRow(fn, sid, &s)) return scfgRtnNotExist;
  ScfgRtn rtn = scfgParamCopyOut(fn, "sub name", s.mName, name, size);
  if (rtn != scfgRtnSucc) return rtn;
  SLOG(DEB2, "[DUMP][%s] subsystem(%u) to name(%s)", fn, sid, name);
  SLOG(DEB3, "<<<<< [END %s]", fn);
  return scfgRtnSucc;
}

ScfgRtn scfgGetSubsysName(xSubID sid, char *name, size_t size) {
  SCFG_START();
  SCFG_OPEN_CHECK();
  SCFG_PTR_CHECK(name);
  return subsysName(__func__, sid, name, &size);
}

ScfgRtn scfgGetSubsysName(xSubID sid, char *name) {
  SCFG_START();
  SCFG_OPEN_CHECK();
  SCFG_PTR_CHECK(name);
  return subsysName(__func__, sid, name, nullptr);
}

// ---- lists

ScfgRtn scfgGetHostBlkIDList(xHostID hostid, BlkIDList *idList) {
  SCFG_START();
  SCFG_OPEN_CHECK();
  SCFG_PTR_CHECK(idList);
  HostInfo h;
  // The whole host row is copied to a local and the list taken from it, so *idList changes only
  // when the host exists.
  if (!hostRow(__func__, hostid, &h)) return scfgRtnNotExist;
  *idList = h.mBlkIDList;
  SLOG(DEB2, "[DUMP][%s] host(%u) blkNum(%u)", __func__, hostid, idList->mCnt);
  SCFG_END();
  return scfgRtnSucc;
}

// Works like scfgGetHostBlkIDList on the same host row, but hands out the instance addresses
// instead of the block ids.
ScfgRtn scfgGetHostBlkIpcIDList(xHostID hostid, IpcIDList *idList) {
  SCFG_START();
  SCFG_OPEN_CHECK();
  SCFG_PTR_CHECK(idList);
  HostInfo h;
  if (!hostRow(__func__, hostid, &h)) return scfgRtnNotExist;
  *idList = h.mIpcIDList;
  SLOG(DEB2, "[DUMP][%s] host(%u) IpcNum(%u)", __func__, hostid, idList->mCnt);
  SCFG_END();
  return scfgRtnSucc;
}

ScfgRtn scfgGetHostSubsysIDList(xHostID hID, SubsysIDList *idList) {
  SCFG_START();
  SCFG_OPEN_CHECK();
  SCFG_PTR_CHECK(idList);
  HostInfo h;
  if (!hostRow(__func__, hID, &h)) return scfgRtnNotExist;
  *idList = h.mSubsysIDList;
  SLOG(DEB2, "[DUMP][%s] Count(%u)", __func__, idList->mCnt);
  SCFG_END();
  return scfgRtnSucc;
}

// Second name for scfgGetHostSubsysIDList, so the log lines carry that name. The overload taking
// only a list is a different operation: it walks the subsystems of all hosts.
ScfgRtn scfgGetSubsysIDList(xHostID hid, SubsysIDList *idList) {
  return scfgGetHostSubsysIDList(hid, idList);
}

ScfgRtn scfgGetSubsysBlkIDList(xSubID sid, BlkIDList *idList) {
  SCFG_START();
  SCFG_OPEN_CHECK();
  SCFG_PTR_CHECK(idList);
  SubsysInfo s;
  if (!subsysRow(__func__, sid, &s)) return scfgRtnNotExist;
  *idList = s.mBlkIDList;
  SLOG(DEB2, "[DUMP][%s] Count(%u)", __func__, idList->mCnt);
  SCFG_END();
  return scfgRtnSucc;
}

// The lookup fills the caller's list directly, with no local copy in between, so a caller
// shouldn't count on the list's old content after a failure.
ScfgRtn scfgGetHostLinkSetIDList(xHostID hostid, LinkSetIDList *lsIDList) {
  SCFG_START();
  SCFG_OPEN_CHECK();
  SCFG_PTR_CHECK(lsIDList);
  if (gShmMng.mGetHostLinkSetIDList(hostid, lsIDList) != uTrue) {
    SLOG(WARN, "[WARN][%s] hostID(%u) not exist", __func__, hostid);
    return scfgRtnNotExist;
  }
  SLOG(DEB2, "[DUMP][%s] host(%u) LinkSetNum(%u)", __func__, hostid, lsIDList->mCnt);
  SCFG_END();
  return scfgRtnSucc;
}

// Collects the ids of all configured subsystems by probing each possible id, as no ready list is
// read. The result is built in a local and assigned at the end, so a failed read of the maximum
// leaves *idList unchanged.
ScfgRtn scfgGetSubsysIDList(SubsysIDList *idList) {
  SCFG_START();
  SCFG_OPEN_CHECK();
  SCFG_PTR_CHECK(idList);
  uint32_t max = 0;
  if (gShmMng.mGetMaxEleID(CFGSHM_SUB_INFO, &max) != uTrue) return scfgRtnFail;
  SubsysIDList list{};
  SubsysInfo s;
  // Ids start at 1 and max itself is not probed; SCFG_MAX_SUBSYS limits the walk even if max is
  // larger. Gaps are skipped: with max 6 and rows for 1, 2 and 4, the list becomes 1, 2, 4 with a
  // count of 3.
  for (uint32_t id = 1; id < max && id < SCFG_MAX_SUBSYS; id++) {
    if (gShmMng.mGetSubsysInfo(static_cast<xSubID>(id), &s) != uTrue) continue;
    // The list holds 32 subsystems; further ones are left out.
    if (list.mCnt >= SCFG_MAX_SUBSYS_LIST) break;
    SLOG(DEB2, "[DUMP][%s] %uth subsysID(%u)", __func__, list.mCnt, s.mID);
    list.mList[list.mCnt++] = s.mID;
  }
  *idList = list;
  SLOG(DEB2, "[DUMP][%s] Count(%u)", __func__, idList->mCnt);
  SCFG_END();
  return scfgRtnSucc;
}

// ---- one instance's status row

ScfgRtn scfgGetBlkInstPID(IpcID ipcID, pid_t *pid) {
  SCFG_START();
  SCFG_OPEN_CHECK();
  SCFG_PTR_CHECK(pid);
  BlkSts s;
  if (gShmMng.mGetBlkSts(ipcID, &s) != uTrue) {
    SLOG(WARN, "[WARN][%s] invalid ipcID %s", __func__, ipcID2Str(&ipcID));
    return scfgRtnNotExist;
  }
  // A pid is given only for an instance in normal status; otherwise the caller gets
  // scfgRtnBadState and *pid stays as it was. That lets a caller tell a known but not normal
  // instance from an unknown address, which gives scfgRtnNotExist.
  if (s.mBlkSts != BLK_NORM_STS) {
    char sts[64];
    SLOG(WARN, "[WARN][%s] %s Other(%s) status", __func__, ipcID2Str(&ipcID),
         scfgBlkSts2Text(s.mBlkSts, sts));
    return scfgRtnBadState;
  }
  *pid = s.mPid;
  SLOG(DEB2, "[DUMP][%s] %s pid(%u)", __func__, ipcID2Str(&ipcID), static_cast<unsigned>(s.mPid));
  SCFG_END();
  return scfgRtnSucc;
}

// Reads the port from the instance's status row and, unlike scfgGetBlkInstPID, doesn't look at the
// status, so a port is returned for an instance in any state.
ScfgRtn scfgGetBlkInstPort(IpcID ipcID, xui16 *port) {
  SCFG_START();
  SCFG_OPEN_CHECK();
  SCFG_PTR_CHECK(port);
  BlkSts s;
  if (!blkStsRow(__func__, ipcID, &s)) return scfgRtnNotExist;
  *port = s.mPort;
  SLOG(DEB2, "[DUMP][%s] %s port(%u)", __func__, ipcID2Str(&ipcID), s.mPort);
  SCFG_END();
  return scfgRtnSucc;
}

ScfgRtn scfgGetBlkInstSts(IpcID ipcID, SCFG_BLK_STS *blkSts) {
  SCFG_START();
  SCFG_OPEN_CHECK();
  SCFG_PTR_CHECK(blkSts);
  BlkSts s;
  if (!blkStsRow(__func__, ipcID, &s)) return scfgRtnNotExist;
  *blkSts = s.mBlkSts;
  char sts[64];
  SLOG(DEB2, "[DUMP][%s] %s status(%s)", __func__, ipcID2Str(&ipcID),
       scfgBlkSts2Text(s.mBlkSts, sts));
  SCFG_END();
  return scfgRtnSucc;
}

// Turns the status into text in a local buffer first, then copies it out under the usual size
// rule. An unknown address gives scfgRtnFail here, not the scfgRtnNotExist of scfgGetBlkInstSts,
// so callers can't treat the two alike.
static ScfgRtn blkInstStsStr(const char *fn, IpcID ipcID, char *out, const size_t *size) {
  BlkSts s;
  if (!blkStsRow(fn, ipcID, &s)) return scfgRtnFail;
  char sts[64];
  ScfgRtn rtn = scfgParamCopyOut(fn, "blkSts", scfgBlkSts2Text(s.mBlkSts, sts), out, size);
  if (rtn != scfgRtnSucc) return rtn;
  SLOG(DEB2, "[DUMP][%s] %s status(%s)", fn, ipcID2Str(&ipcID), out);
  SLOG(DEB3, "<<<<< [END %s]", fn);
  return scfgRtnSucc;
}

ScfgRtn scfgGetBlkInstStsStr(IpcID ipcID, char *blkStsStr) {
  SCFG_START();
  SCFG_OPEN_CHECK();
  SCFG_PTR_CHECK(blkStsStr);
  return blkInstStsStr(__func__, ipcID, blkStsStr, nullptr);
}

ScfgRtn scfgGetBlkInstStsStr(IpcID ipcID, char *blkStsStr, size_t size) {
  SCFG_START();
  SCFG_OPEN_CHECK();
  SCFG_PTR_CHECK(blkStsStr);
  return blkInstStsStr(__func__, ipcID, blkStsStr, &size);
}

// ---- ports

ScfgRtn scfgGetBlkInstPort(xBlockID blkID, xInstID instID, xui16 *port) {
  SCFG_START();
  SCFG_OPEN_CHECK();
  SCFG_PTR_CHECK(port);
  // This overload takes the port from the block's configuration row, indexed by instance, where
  // the IpcID overload takes it from the status row. Its lookup failures come back as scfgRtnFail
  // and are logged to APP.
  BlkInfo b;
  if (gShmMng.mGetBlkInfo(blkID, &b) != uTrue) {
    ULOG(APP, MIN, "<%s> get blk(%u) info fail.", __func__, blkID);
    return scfgRtnFail;
  }
  if (instID > b.mMaxInst) {
    ULOG(APP, MIN, "<%s> blk(%u) maxInst(%u) > input inst(%u)", __func__, blkID, b.mMaxInst,
         instID);
    return scfgRtnFail;
  }
  *port = b.mPort[instID];
  SCFG_END();
  return scfgRtnSucc;
}

// Resolves the name to a block id and leaves the rest to the overload by id, including the check
// of instID. An unknown name gives scfgRtnFail whatever code scfgGetBlkID returned.
ScfgRtn scfgGetBlkInstPort(const char *blkName, xInstID instID, xui16 *port) {
  SCFG_START();
  SCFG_OPEN_CHECK();
  SCFG_PTR_CHECK(port);
  SCFG_PTR_CHECK(blkName);
  xBlockID bid = 0;
  if (scfgGetBlkID(blkName, &bid) != scfgRtnSucc) {
    ULOG(APP, MIN, "<%s> : get block(%s) ID fail.", __func__, blkName);
    return scfgRtnFail;
  }
  // The end line is logged before the hand-over, so in a trace the inner overload's start and end
  // follow it instead of being nested.
  SCFG_END();
  return scfgGetBlkInstPort(bid, instID, port);
}

// ---- link sets and host addresses

ScfgRtn scfgGetLinkSet(xLinkSetID linkID, LinkSet *linkSet) {
  SCFG_START();
  SCFG_OPEN_CHECK();
  SCFG_PTR_CHECK(linkSet);
  LinkSet l;
  if (gShmMng.mGetLinkSet(linkID, &l) != uTrue) {
    SLOG(WARN, "[WARN][%s] linkID(%u) not exist", __func__, linkID);
    return scfgRtnNotExist;
  }
  *linkSet = l;
  // scfgLinkSet2Str writes to its one static buffer, so this dump may overwrite a text the caller
  // still holds from an earlier call.
  SLOG(DEB2, "[DUMP][%s] linkSet : %s", __func__, scfgLinkSet2Str(linkSet));
  SCFG_END();
  return scfgRtnSucc;
}

ScfgRtn scfgGetHostLinkSetIpAddr(xHostID hostID, BkIPvMode *ipmode, char *ipAddr, xi32 ipAddrLen,
                                 xui32 lcType) {
  static const char *const fn = "scfgGetHostLinkSetIpAddr";
  if (ipAddr == nullptr) {
    ULOG(APP, MIN, "%s >> input parameter is NULL. ipAddr(%p)", fn, static_cast<void *>(ipAddr));
    return scfgRtnFail;
  }
  if (ipmode == nullptr) {
    ULOG(APP, MIN, "%s >> input parameter is NULL. ipmode(%p)", fn, static_cast<void *>(ipmode));
    return scfgRtnFail;
  }
  SLOG(DEB3, "%s >> hName(%u) lcType(%d)", fn, hostID, static_cast<int>(lcType));
  LinkSetIDList list;
  list.mCnt = 0;
  ScfgRtn rtn = scfgGetHostLinkSetIDList(hostID, &list);
  if (rtn != scfgRtnSucc) {
    ULOG(APP, MIN, "%s >> scfgGetHostLinkSetIDList(%u) fail", fn, hostID);
    return rtn;
  }
  // The count comes from the configuration, so it is capped before it is used as an index limit.
  uint32_t n = scfgParamCntOf(list, SCFG_MAX_LINKSET);
  LinkSet ls;
  for (uint32_t k = 0; k < n; k++) {
    rtn = scfgGetLinkSet(list.mList[k], &ls);
    if (rtn != scfgRtnSucc) return rtn;
    SLOG(DEB3, "%s >> LinkSet[%s, %d, %s]", fn, ls.mName, static_cast<int>(ls.mType), ls.mHostIP);
    // All bits of lcType must be set in the link set's type; extra bits don't matter. A type of 3
    // matches a request for 2, a type of 1 doesn't match a request for 3, and an lcType of 0 would
    // match the first link set.
    if ((ls.mType & lcType) != lcType) continue;
    // The address goes whole into the caller's buffer or not at all.
    size_t len = strlen(ls.mHostIP);
    // The sign is tested before the cast, since a negative length would turn into a huge size_t
    // and pass. The first matching link set decides: if its address doesn't fit, the call fails
    // without trying later ones.
    if (ipAddrLen <= 0 || static_cast<size_t>(ipAddrLen) <= len) {
      SLOG(CRIT, "[ERR][%s]buf size(%d) is less then mHostIP (%d)", fn, static_cast<int>(ipAddrLen),
           static_cast<int>(len));
      return scfgRtnBadVal;
    }
    // Clears the whole buffer, so the bytes after the address are zero and not left over from
    // earlier content. This relies on ipAddrLen being the true size of the buffer.
    memset(ipAddr, 0, static_cast<size_t>(ipAddrLen));
    memcpy(ipAddr, ls.mHostIP, len + 1);
    *ipmode = ls.mIPvMode;
    return scfgRtnSucc;
  }
  // The host is known but none of its link sets has the wanted type; an unknown host has already
  // returned scfgRtnNotExist above.
  return scfgRtnFail;
}

// Address of the host's first link set whose type includes SCFG_LINK_TYPE_IPC; checks, buffer rule
// and return codes are those of scfgGetHostLinkSetIpAddr.
ScfgRtn scfgGetHostIpcAddr(xHostID hostID, BkIPvMode *ipmode, char *ipcAddr, xi32 ipcAddrLen) {
  return scfgGetHostLinkSetIpAddr(hostID, ipmode, ipcAddr, ipcAddrLen, SCFG_LINK_TYPE_IPC);
}

// Same search with SCFG_LINK_TYPE_MC. A link set carrying both type bits can answer this call and
// scfgGetHostIpcAddr with the same address.
ScfgRtn scfgGetHostMcLocAddr(xHostID hostID, BkIPvMode *ipmode, char *mcLocAddr,
                             xi32 mcLocAddrLen) {
  return scfgGetHostLinkSetIpAddr(hostID, ipmode, mcLocAddr, mcLocAddrLen, SCFG_LINK_TYPE_MC);
}

// Tells whether the block bName is configured on the host. The name is input only and the answer
// is the return code: scfgRtnSucc when the host is in the block's host list, scfgRtnNotExist when
// it isn't, scfgRtnFail when a lookup fails.
ScfgRtn scfgGetHostBlkName(xHostID hostid, const char *bName) {
  SCFG_START();
  SCFG_PTR_CHECK(bName);
  xBlockID bid = 0;
  if (scfgGetBlkID(bName, &bid) != scfgRtnSucc) {
    SLOG(CRIT, "[ERR][%s]fail to get BlkId(%s)", __func__, bName);
    return scfgRtnFail;
  }
  HostIDList hosts;
  if (scfgGetBlkHostIDList(bid, &hosts) != scfgRtnSucc) {
    SLOG(CRIT, "[ERR][%s]fail to get hostList", __func__);
    return scfgRtnFail;
  }
  // Host id 0 gives scfgRtnFail, not scfgRtnNotExist. The test comes after both lookups, so an
  // unknown block name is reported first.
  if (hostid == 0) {
    SLOG(DEB2, "[DUMP][%s]BlkName[%s], HostId(%u)", __func__, bName, hostid);
    return scfgRtnFail;
  }
  uint32_t n = scfgParamCntOf(hosts, SCFG_MAX_HOST);
  for (uint32_t k = 0; k < n; k++) {
    if (hosts.mList[k] != hostid) continue;
    SLOG(DEB2, "[DUMP][%s]BlkName[%s], HostId(%u)", __func__, bName, hostid);
    SCFG_END();
    return scfgRtnSucc;
  }
  SLOG(DEB2, "[DUMP][%s]Not Exist] BlkName[%s], HostId(%u)", __func__, bName, hostid);
  return scfgRtnNotExist;
}

// ---- printers

char *scfgUtilBlkSts2Str(const BlkSts *sts) {
  // One buffer serves every call: the next call overwrites the text, and threads calling at once
  // would share it. Copy the result if it must last. The other two printers work the same way,
  // each with its own buffer.
  static char buf[1024];
  buf[0] = '\0';
  if (sts == nullptr) return buf;
  char text[64];
  snprintf(buf, sizeof(buf), "%s sts(%s) tmID(%u) pid(%u)", ipcID2Str(&sts->mIpcID),
           scfgBlkSts2Text(sts->mBlkSts, text), sts->mTmID, static_cast<unsigned>(sts->mPid));
  return buf;
}

// Formats seconds since the epoch in the local time zone, so the same stamp prints differently on
// hosts with different zones. A time that localtime_r can't convert gives an empty string, not
// null.
char *scfgUtilTimeStamp2Str(xTimeStamp time) {
  static char buf[124];
  time_t t = static_cast<time_t>(time);
  struct tm tm;
  if (localtime_r(&t, &tm) == nullptr) {
    buf[0] = '\0';
    return buf;
  }
  // struct tm counts years from 1900 and months from 0: tm_year 124 with tm_mon 0 prints as
  // 2024/01.
  snprintf(buf, sizeof(buf), "%04d/%02d/%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1,
           tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

// Gives an empty string for null, so the result can go straight to a %s. The text lasts until the
// next call, which includes the one in scfgGetLinkSet's dump.
char *scfgLinkSet2Str(const LinkSet *linkSet) {
  static char buf[1024];
  buf[0] = '\0';
  if (linkSet == nullptr) return buf;
  // The precision from strnlen stops each read at the given field length, so a name or address
  // that fills its field without a NUL doesn't run on into the next member.
  snprintf(buf, sizeof(buf), "Link(%.*s:%u) hostID(%u) HostIP(%.*s:%.*s) linkNum(%u)",
           static_cast<int>(strnlen(linkSet->mName, SCFG_NAME_LEN)), linkSet->mName, linkSet->mID,
           linkSet->mHostID, static_cast<int>(strnlen(linkSet->mHostIP, SCFG_IP_LEN)),
           linkSet->mHostIP, static_cast<int>(strnlen(linkSet->mHostIPMask, SCFG_IP_LEN)),
           linkSet->mHostIPMask, linkSet->mLinkList.mCnt);
  return buf;
}

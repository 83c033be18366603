// The library itself, hosts, blocks and block instances.
#include "platform/Scfg/Scfg.h"

#include <sys/shm.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/Scfg/ScfgInt.h"

namespace {

// The library's own open state, apart from the manager's: the number of users that opened it
// and have not closed it yet. Only the last close detaches the segment.
Boolean gIsOpen = uFalse;
// Moves together with gIsOpen: 0 while the library is closed, at least 1 while it is open.
// scfgOpen and scfgClose are the two places that change the pair.
uint32_t gOpenCnt = 0;

// Builds the public record from a row already read, so both name lookups and id lookups give the
// same content. The record is zeroed first, so nothing from the caller's earlier use of it
// remains.
void fillBlkInfo(ScfgBlkInfo *out, const BlkInfo &b) {
  memset(out, 0, sizeof(*out));
  out->mID = b.mID;
  memcpy(out->mName, b.mName, sizeof(out->mName));
  out->mIsVelmo = b.mIsVelmo;
  // Keeps the low 8 bits only: a maximum of 300 becomes 44, and 256 becomes 0. A reader must cast
  // the char to an unsigned 8-bit type, since 200 can read as -56 where char is signed.
  out->mMaxInst = static_cast<char>(b.mMaxInst & 0xFF);
  out->mPrio = b.mPrio;
  char tmp[64];
  snprintf(out->mPrioStr, sizeof(out->mPrioStr), "%s", scfgBlkPrio2Text(b.mPrio, tmp));
}

// Turns a status row into the public record: the raw codes stay for comparing, and their texts are
// added for display. The scfgGetBlkInstInfo overload that takes an IpcID is its one user, and the
// other instance lookups end there.
void fillBlkInstInfo(ScfgBlkInstInfo *out, const BlkSts &s) {
  memset(out, 0, sizeof(*out));
  out->mIpcID = s.mIpcID;
  memcpy(out->mName, s.mName, sizeof(out->mName));
  out->mPid = s.mPid;
  out->mPort = s.mPort;
  out->mSts = s.mBlkSts;
  out->mDRsn = s.mDRsn;
  out->mRWho = s.mRWho;
  char tmp[64];
  // The same tmp serves three conversions in a row. That works because each snprintf has copied
  // its text into the record before the next conversion may overwrite tmp; keep these as separate
  // statements.
  snprintf(out->mStsStr, sizeof(out->mStsStr), "%s", scfgBlkSts2Text(s.mBlkSts, tmp));
  snprintf(out->mDRsnStr, sizeof(out->mDRsnStr), "%s", scfgBlkDRsn2Text(s.mDRsn, tmp));
  snprintf(out->mRWhoStr, sizeof(out->mRWhoStr), "%s", scfgBlkRWho2Text(s.mRWho, tmp));
}

// Limits a count read from the segment to the capacity the caller names, so a loop over the list
// stays inside its array whatever the row holds. With a cap of 8, a stored 5 gives 5 and a stored
// 12 gives 8.
template <class L>
uint32_t cntOf(const L &list, uint32_t cap) {
  return list.mCnt < cap ? list.mCnt : cap;
}

}  // namespace

// The first user attaches the segment; later users only raise the count and also get scfgRtnSucc.
// Each successful call therefore needs its own scfgClose.
ScfgRtn scfgOpen() {
  SCFG_START();
  if (gIsOpen == uTrue) {
    SLOG(CRIT, "[SETUP][%s]SCFG Lib is already opened!!", __func__);
    gOpenCnt++;
    return scfgRtnSucc;
  }
  // The open state is set only after this succeeds. A failed attach leaves the library closed with
  // its count unchanged, and the next scfgOpen tries again.
  if (gShmMng.mOpenSHM(CFGDA_APP_MODE) != uTrue) {
    SLOG(CRIT, "[ERR][%s]FAIL TO OPEN SCFG LIB", __func__);
    return scfgRtnFail;
  }
  gIsOpen = uTrue;
  gOpenCnt = 1;
  SCFG_END();
  return scfgRtnSucc;
}

// Only asks and leaves gIsOpen and gOpenCnt alone, so a true result does not replace scfgOpen. The
// text in why is cut to cap bytes including its NUL; a null why or a cap of 0 skips it.
bool scfgCanOpen(char *why, size_t cap) {
  // Without IPC_CREAT in the flags, shmget looks the segment up and never creates it. The size
  // matters too: a segment under this key that is smaller than CFG_SHM_SIZE also counts as not
  // openable.
  if (shmget(CFG_SHM_KEY, CFG_SHM_SIZE, 0) >= 0) return true;
  // errno is saved at once, because a later library call may change it before strerror turns it
  // into text.
  int e = errno;
  if (why != nullptr && cap > 0)
    snprintf(why, cap,
             "configuration segment (System V key 0x%x) cannot be opened: %s; the configuration "
             "loader (PLSM; in a lab, labprovision) writes it",
             static_cast<unsigned>(CFG_SHM_KEY), strerror(e));
  return false;
}

Boolean scfgIsOpen() { return gIsOpen; }

// Counts one user out, and detaches at the last one. After three opens the count is 3: the first
// two closes take it to 2 and 1, and the third detaches the segment. A close without an open
// returns scfgRtnFail.
ScfgRtn scfgClose() {
  SCFG_START();
  if (gIsOpen != uTrue) {
    SLOG(WARN, "[WARN][%s]SCFG Lib is already closed", __func__);
    return scfgRtnFail;
  }
  // Another user still reads the segment: this user's close only counts it out.
  if (gOpenCnt > 1) {
    gOpenCnt--;
    SLOG(CRIT, "[FLOW][%s]Success to close scfg lib", __func__);
    SCFG_END();
    return scfgRtnSucc;
  }
  // The state is cleared only after the detach succeeded. If it fails, gIsOpen stays uTrue and the
  // count stays 1, so the same user can call scfgClose again.
  if (gShmMng.mCloseSHM() != uTrue) {
    SLOG(WARN, "[WARN][%s]FAIL TO CLOSE SCFG LIB", __func__);
    return scfgRtnFail;
  }
  gIsOpen = uFalse;
  gOpenCnt = 0;
  SLOG(CRIT, "[FLOW][%s]Success to close scfg lib", __func__);
  SCFG_END();
  return scfgRtnSucc;
}

const char *scfgRtn2Str(ScfgRtn rtn, char *buf) {
  SCFG_START();
  // The code is used as an index into SCFG_RTN_STR below, so values before scfgRtnSucc and from
  // scfgRtnEND on are turned away here. A caller that prints the result must be ready for the null
  // pointer.
  if (rtn < scfgRtnSucc || rtn >= scfgRtnEND) {
    SLOG(CRIT, "[ERR][%s]invailed rtn code (%d)", __func__, static_cast<int>(rtn));
    return nullptr;
  }
  // The row belongs to the table, so the caller neither changes nor frees it, and it stays valid
  // after later calls.
  if (buf == nullptr) return SCFG_RTN_STR[rtn];
  // The caller's buffer holds 10 characters, the longest text and its NUL.
  size_t n = strnlen(SCFG_RTN_STR[rtn], 9);
  // n leaves out the NUL, which is added by hand below. A text of 4 characters fills buf[0] to
  // buf[3] and ends at buf[4]; one of 9 ends at buf[9], the tenth byte.
  memcpy(buf, SCFG_RTN_STR[rtn], n);
  buf[n] = '\0';
  SCFG_END();
  return buf;
}

// Shared body of the two getters below. fn carries the getter's name into the log lines, where
// __func__ would name this helper instead.
static char *libText(const char *fn, bool crtTime, char *buf) {
  // One static buffer for each text, so a caller may hold the creation time and the version at
  // once. A second call for the same text with a null buf overwrites the first result.
  static char sCrtTime[2048];
  static char sVersion[2048];
  SLOG(DEB3, ">>>>> [START %s]", fn);
  LibInfo li;
  if (gShmMng.mGetLibInfo(&li) != uTrue) {
    SLOG(CRIT, "[ERR][%s]fail to get scfg lib info", fn);
    return nullptr;
  }
  const char *text = crtTime ? li.mCrtTimeStr : li.mVersionStr;
  char *out = buf;
  if (out != nullptr) {
    SLOG(DEB2, "[DUMP][%s]%s", fn, text);
  } else {
    out = crtTime ? sCrtTime : sVersion;
  }
  // The text lives in the local li, so it must be copied out before the return. The extra 1 takes
  // the NUL along, and a caller's own buffer needs room for it.
  memcpy(out, text, strlen(text) + 1);
  SLOG(DEB3, "<<<<< [END %s]", fn);
  return out;
}

char *scfgGetLibCrtTime(char *buf) { return libText(__func__, true, buf); }
char *scfgGetLibVersion(char *buf) { return libText(__func__, false, buf); }

// ---- id lists

ScfgRtn scfgGetHostIDList(HostIDList *hIDList) {
  SCFG_START();
  SCFG_OPEN_CHECK();
  SCFG_PTR_CHECK(hIDList);
  uint32_t max = 0;
  if (gShmMng.mGetMaxEleID(CFGSHM_HOST_INFO, &max) != uTrue) {
    SLOG(CRIT, "[ERR][%s]fail to get the number of host info", __func__);
    return scfgRtnFail;
  }
  // The count is reset only once the maximum is known, so the earlier failure returns leave the
  // caller's list as it was.
  hIDList->mCnt = 0;
  HostInfo h;
  // Ids start at 1, and max is one past the last: with max 4 the loop reads 1, 2 and 3. The second
  // bound stops the loop below SCFG_MAX_HOST even if the segment reports more.
  for (uint32_t id = 1; id < max && id < SCFG_MAX_HOST; id++) {
    if (gShmMng.mGetHostInfo(static_cast<xHostID>(id), &h) != uTrue) {
      SLOG(WARN, "[WARN][%s]fail to get host info hid(%d) ", __func__, static_cast<int>(id));
      // A row that cannot be read is left out and the call still succeeds. If host 2 of 1 to 3
      // fails, the list is 1, 3 with a count of 2, so a position in the list says nothing about
      // the id.
      continue;
    }
    SLOG(DEB2, "[DUMP][%s] %uth hostID(%u)", __func__, hIDList->mCnt, h.mID);
    hIDList->mList[hIDList->mCnt++] = h.mID;
  }
  SLOG(DEB2, "[DUMP][%s] Count[%u]", __func__, hIDList->mCnt);
  SCFG_END();
  return scfgRtnSucc;
}

ScfgRtn scfgGetBlkIDList(BlkIDList *bidList) {
  SCFG_START();
  SCFG_OPEN_CHECK();
  SCFG_PTR_CHECK(bidList);
  uint32_t max = 0;
  if (gShmMng.mGetMaxEleID(CFGSHM_BLK_INFO, &max) != uTrue) {
    SLOG(CRIT, "[ERR][%s]fail to get the number of blk info", __func__);
    return scfgRtnFail;
  }
  // From here on the call returns scfgRtnSucc, even if every row fails and the list stays empty. A
  // caller that needs all blocks cannot tell from the result code that some were skipped.
  bidList->mCnt = 0;
  BlkInfo b;
  // Same numbering as for hosts: 0 is no block id and max itself is excluded.
  for (uint32_t id = 1; id < max && id < SCFG_MAX_BLOCK; id++) {
    if (gShmMng.mGetBlkInfo(static_cast<xBlockID>(id), &b) != uTrue) {
      SLOG(WARN, "[WARN][%s]fail to get blk info (%d) ", __func__, static_cast<int>(id));
      continue;
    }
    SLOG(DEB2, "[DUMP][%s] %uth blockID(%u)", __func__, bidList->mCnt, b.mID);
    bidList->mList[bidList->mCnt++] = b.mID;
  }
  SLOG(DEB2, "[DUMP][%s] Count[%u]", __func__, bidList->mCnt);
  SCFG_END();
  return scfgRtnSucc;
}

// Collects the addresses found in the status table, in row order. Unlike the host and block lists,
// which walk ids, this one walks row positions.
ScfgRtn scfgGetBlkInstIDList(IpcIDList *idList) {
  SCFG_START();
  SCFG_OPEN_CHECK();
  SCFG_PTR_CHECK(idList);
  uint32_t max = 0;
  if (gShmMng.mGetMaxEleID(CFGSHM_BLK_STS, &max) != uTrue) {
    SLOG(CRIT, "[ERR][%s]fail to get the number of blk sts", __func__);
    return scfgRtnFail;
  }
  idList->mCnt = 0;
  BlkSts s;
  // Row positions start at 0, so with max 3 the rows 0, 1 and 2 are read. Starting at 1, as the id
  // loops do, would lose the first instance.
  for (uint32_t idx = 0; idx < max && idx < SCFG_MAX_BLK_INST; idx++) {
    if (gShmMng.mGetBlkSts(idx, &s) != uTrue) {
      SLOG(WARN, "[WARN][%s]fail to get blk info (%d) ", __func__, static_cast<int>(idx));
      continue;
    }
    SLOG(DEB2, "[DUMP][%s] %uth %s", __func__, idList->mCnt, ipcID2Str(&s.mIpcID));
    idList->mList[idList->mCnt++] = s.mIpcID;
  }
  SLOG(DEB2, "[DUMP][%s] Count[%u]", __func__, idList->mCnt);
  SCFG_END();
  return scfgRtnSucc;
}

// Finds the hosts of a block by searching the block list of each host row, as the lookup goes from
// host to block. A valid block that no host carries gives scfgRtnSucc with an empty list.
ScfgRtn scfgGetBlkHostIDList(xBlockID blkID, HostIDList *idList) {
  SCFG_START();
  SCFG_PTR_CHECK(idList);
  // Cleared before the first lookup, so each return after this point but the last one leaves an
  // empty list rather than old entries.
  memset(idList, 0, sizeof(*idList));
  uint32_t blkMax = 0;
  if (gShmMng.mGetMaxEleID(CFGSHM_BLK_INFO, &blkMax) != uTrue) {
    SLOG(CRIT, "[ERR][%s]invailed block id(%d), block elem id(%d)", __func__, blkID, 0);
    return scfgRtnFail;
  }
  // blkMax is one past the last block id: with blkMax 5, ids 1 to 4 pass while 0 and 5 give
  // scfgRtnBadVal.
  if (blkID == 0 || blkID >= blkMax) {
    SLOG(CRIT, "[ERR][%s]invailed block id(%d), block elem id(%d)", __func__, blkID,
         static_cast<int>(blkMax));
    return scfgRtnBadVal;
  }
  uint32_t hostMax = 0;
  if (gShmMng.mGetMaxEleID(CFGSHM_HOST_INFO, &hostMax) != uTrue) {
    SLOG(CRIT, "[ERR][%s]fail to get host max elem id", __func__);
    return scfgRtnFail;
  }
  SLOG(DEB2, "[DUMP][%s] BlockID(%u) get hostIDList", __func__, blkID);
  uint32_t cnt = 0;
  HostInfo h;
  for (uint32_t hid = 1; hid < hostMax && hid < SCFG_MAX_HOST; hid++) {
    if (gShmMng.mGetHostInfo(static_cast<xHostID>(hid), &h) != uTrue) {
      SLOG(WARN, "[WARN][%s]fail to get host sts (hid: %d", __func__, static_cast<int>(hid));
      continue;
    }
    uint32_t n = cntOf(h.mBlkIDList, SCFG_MAX_BLOCK);
    for (uint32_t k = 0; k < n; k++) {
      if (h.mBlkIDList.mList[k] != blkID) continue;
      SLOG(DEB2, "[DUMP][%s] %uth HostID(%u)", __func__, cnt, hid);
      idList->mList[cnt++] = static_cast<xHostID>(hid);
      // One match is enough. Leaving the inner loop here enters a host once, even if its block
      // list names the block twice.
      break;
    }
  }
  idList->mCnt = cnt;
  SCFG_END();
  return scfgRtnSucc;
}

// ---- hosts

ScfgRtn scfgGetHostInfo(xHostID hid, ScfgHostInfo *hInfo) {
  SCFG_START();
  SCFG_OPEN_CHECK();
  SCFG_PTR_CHECK(hInfo);
  // The row is read into a local copy, and the caller's record is touched only when the host
  // exists.
  HostInfo h;
  if (gShmMng.mGetHostInfo(hid, &h) != uTrue) {
    SLOG(CRIT, "[ERR][%s]fail to get host sts (%d)", __func__, hid);
    return scfgRtnNotExist;
  }
  hInfo->mID = h.mID;
  memcpy(hInfo->mName, h.mName, sizeof(hInfo->mName));
  hInfo->mSubIDList = h.mSubsysIDList;
  hInfo->mBlkIDList = h.mBlkIDList;
  hInfo->mIpcIDList = h.mIpcIDList;
  // The link sets come from a lookup of their own, not from the host row. If it fails, the fields
  // above are already filled in, so the record counts only when the result is scfgRtnSucc.
  if (gShmMng.mGetHostLinkSetIDList(hid, &hInfo->mLinkSetIDList) != uTrue) return scfgRtnNotExist;
  SLOG(DEB2, "[DUMP][%s] Host(%s:%u) BlkNum(%u) IpcNum(%u) LinkSetNum(%u)", __func__, hInfo->mName,
       hInfo->mID, hInfo->mBlkIDList.mCnt, hInfo->mIpcIDList.mCnt, hInfo->mLinkSetIDList.mCnt);
  SCFG_END();
  return scfgRtnSucc;
}

// Uses the name only to find the id, then lets the overload by id read the row again and fill the
// record. Both forms thus give the same fields, link sets included.
ScfgRtn scfgGetHostInfo(const char *name, ScfgHostInfo *hInfo) {
  SCFG_START();
  SCFG_OPEN_CHECK();
  SCFG_TEXT_CHECK(name);
  SCFG_PTR_CHECK(hInfo);
  HostInfo h;
  if (gShmMng.mGetHostInfo(name, &h) != uTrue) {
    SLOG(CRIT, "[ERR][%s]fail to get host sts (%s)", __func__, name);
    return scfgRtnNotExist;
  }
  SLOG(DEB2, "[DUMP][%s] myHost(%s) ID(%u)", __func__, name, h.mID);
  SCFG_END();
  return scfgGetHostInfo(h.mID, hInfo);
}

// An unknown own host gives scfgRtnFail, while a known id without a readable host row gives
// scfgRtnNotExist from the call it ends in.
ScfgRtn scfgGetMyHostInfo(ScfgHostInfo *hInfo) {
  SCFG_START();
  SCFG_OPEN_CHECK();
  SCFG_PTR_CHECK(hInfo);
  xHostID hid = 0;
  if (gShmMng.mGetMyHostID(&hid) != uTrue) {
    SLOG(CRIT, "[ERR][%s]fail to get current host id", __func__);
    return scfgRtnFail;
  }
  SLOG(DEB2, "[DUMP][%s] myHostID(%u)", __func__, hid);
  SCFG_END();
  return scfgGetHostInfo(hid, hInfo);
}

ScfgRtn scfgGetMyHostID(xHostID *hid) {
  SCFG_START();
  SCFG_OPEN_CHECK();
  SCFG_PTR_CHECK(hid);
  // Read into a local first, so the caller's *hid changes only on success.
  xHostID me = 0;
  if (gShmMng.mGetMyHostID(&me) != uTrue) return scfgRtnFail;
  *hid = me;
  SLOG(DEB2, "[DUMP][%s] MyHostID(%u)", __func__, me);
  SCFG_END();
  return scfgRtnSucc;
}

// ---- blocks

ScfgRtn scfgGetBlkInfo(xBlockID id, ScfgBlkInfo *bInfo) {
  SCFG_START();
  SCFG_OPEN_CHECK();
  SCFG_PTR_CHECK(bInfo);
  BlkInfo b;
  if (gShmMng.mGetBlkInfo(id, &b) != uTrue) {
    SLOG(CRIT, "[ERR][%s][BLK ID: %d]", __func__, id);
    return scfgRtnNotExist;
  }
  fillBlkInfo(bInfo, b);
  SLOG(DEB2, "[DUMP][%s] %s", __func__, scfgBlkInfo2Str(bInfo));
  SCFG_END();
  return scfgRtnSucc;
}

// Fills the record straight from the row found by name, with no second lookup by id as the host
// version does.
ScfgRtn scfgGetBlkInfo(const char *name, ScfgBlkInfo *bInfo) {
  SCFG_START();
  SCFG_OPEN_CHECK();
  SCFG_TEXT_CHECK(name);
  SCFG_PTR_CHECK(bInfo);
  BlkInfo b;
  if (gShmMng.mGetBlkInfo(name, &b) != uTrue) {
    SLOG(CRIT, "[ERR][%s]fail to get blk info (%s)", __func__, name);
    return scfgRtnNotExist;
  }
  fillBlkInfo(bInfo, b);
  SLOG(DEB2, "[DUMP][%s] %s", __func__, scfgBlkInfo2Str(bInfo));
  SCFG_END();
  return scfgRtnSucc;
}

// An unknown name gives scfgRtnFail here, where scfgGetBlkInfo by name gives scfgRtnNotExist. Code
// that tests for one particular result must know which of the two it called.
ScfgRtn scfgGetBlkID(const char *name, xBlockID *blkID) {
  SCFG_START();
  SCFG_OPEN_CHECK();
  SCFG_TEXT_CHECK(name);
  SCFG_PTR_CHECK(blkID);
  BlkInfo b;
  if (gShmMng.mGetBlkInfo(name, &b) != uTrue) {
    SLOG(CRIT, "[ERR][%s]fail to get blk info (name: %s)", __func__, name);
    return scfgRtnFail;
  }
  *blkID = b.mID;
  SLOG(DEB2, "[DUMP][%s] block(%s) ID(%u)", __func__, name, b.mID);
  SCFG_END();
  return scfgRtnSucc;
}

// Shared body of the two scfgGetBlkName overloads. A null size means the caller gave no length, so
// nothing is checked and name must have room for the whole text and its NUL.
static ScfgRtn blkName(const char *fn, xBlockID blkID, char *name, const size_t *size) {
  BlkInfo b;
  if (gShmMng.mGetBlkInfo(blkID, &b) != uTrue) {
    SLOG(CRIT, "[ERR][%s]fail to get blk info (bid: %d) ", fn, blkID);
    return scfgRtnNotExist;
  }
  size_t len = strlen(b.mName);
  // The size must exceed the length to leave room for the NUL: a 4-character name needs 5 bytes,
  // and a size of 4 is refused. A refused call writes nothing to name; the text is never cut
  // short.
  if (size != nullptr && *size <= len) {
    SLOG(CRIT, "[ERR][%s]buf size(%d) is less then blkInfo.mName (%d)", fn, static_cast<int>(*size),
         static_cast<int>(len));
    return scfgRtnBadVal;
  }
  memcpy(name, b.mName, len + 1);
  SLOG(DEB2, "[DUMP][%s] block(%u) name(%s)", fn, blkID, name);
  SLOG(DEB3, "<<<<< [END %s]", fn);
  return scfgRtnSucc;
}

ScfgRtn scfgGetBlkName(xBlockID blkID, char *name) {
  SCFG_START();
  SCFG_OPEN_CHECK();
  SCFG_PTR_CHECK(name);
  return blkName(__func__, blkID, name, nullptr);
}

ScfgRtn scfgGetBlkName(xBlockID blkID, char *name, size_t size) {
  SCFG_START();
  SCFG_OPEN_CHECK();
  SCFG_PTR_CHECK(name);
  return blkName(__func__, blkID, name, &size);
}

// Gives the low 8 bits of the maximum, as fillBlkInfo does, but in an unsigned type, so 200 reads
// as 200.
ScfgRtn scfgGetBlkMaxInstNum(xBlockID blkID, xui8 *maxInstNum) {
  SCFG_START();
  SCFG_OPEN_CHECK();
  SCFG_PTR_CHECK(maxInstNum);
  BlkInfo b;
  if (gShmMng.mGetBlkInfo(blkID, &b) != uTrue) return scfgRtnNotExist;
  *maxInstNum = static_cast<xui8>(b.mMaxInst & 0xFF);
  SLOG(DEB2, "[DUMP][%s] block(%u:%s) MaxInst(%d)", __func__, blkID, b.mName, *maxInstNum);
  SCFG_END();
  return scfgRtnSucc;
}

// Passes the row's 32-bit value on in full; only the log line narrows it to int.
ScfgRtn scfgGetBlkMaxStamp(xBlockID blkID, xui32 *maxStamp) {
  SCFG_START();
  SCFG_OPEN_CHECK();
  SCFG_PTR_CHECK(maxStamp);
  BlkInfo b;
  if (gShmMng.mGetBlkInfo(blkID, &b) != uTrue) return scfgRtnNotExist;
  *maxStamp = b.mMaxStamp;
  SLOG(DEB2, "[DUMP][%s] block(%u:%s) MaxStamp(%d)", __func__, blkID, b.mName,
       static_cast<int>(b.mMaxStamp));
  SCFG_END();
  return scfgRtnSucc;
}

// ---- block instances

ScfgRtn scfgGetBlkInstInfo(IpcID ipcid, ScfgBlkInstInfo *biInfo) {
  SCFG_START();
  SCFG_OPEN_CHECK();
  SCFG_PTR_CHECK(biInfo);
  // The other instance lookups, by host, name or pid, build an address and end in this overload. A
  // missing row is therefore reported here, as scfgRtnNotExist.
  BlkSts s;
  if (gShmMng.mGetBlkSts(ipcid, &s) != uTrue) {
    SLOG(CRIT, "[ERR][%s]fail to get blk sts. %s", __func__, ipcID2Str(&ipcid));
    return scfgRtnNotExist;
  }
  fillBlkInstInfo(biInfo, s);
  SLOG(DEB2, "[DUMP][%s] %s", __func__, scfgBlkInstInfo2Str(biInfo));
  SCFG_END();
  return scfgRtnSucc;
}

ScfgRtn scfgGetBlkInstInfo(xHostID hid, xBlockID bid, xInstID instID, ScfgBlkInstInfo *biInfo) {
  SCFG_START();
  SCFG_OPEN_CHECK();
  SCFG_PTR_CHECK(biInfo);
  SCFG_END();
  // The three parts are not checked one by one. A wrong host, block or instance yields an address
  // without a row, and the lookup by address answers for it.
  return scfgGetBlkInstInfo(scfgMakeIpcID(hid, bid, instID), biInfo);
}

// Two failures stay apart here: a block name that is not configured gives scfgRtnFail, and a known
// block without that instance gives scfgRtnNotExist.
ScfgRtn scfgGetBlkInstInfo(xHostID hid, const char *name, xInstID instID, ScfgBlkInstInfo *biInfo) {
  SCFG_START();
  SCFG_OPEN_CHECK();
  SCFG_TEXT_CHECK(name);
  SCFG_PTR_CHECK(biInfo);
  BlkInfo b;
  if (gShmMng.mGetBlkInfo(name, &b) != uTrue) {
    SLOG(CRIT, "[ERR][%s]fail to get blk info (bname: %s)", __func__, name);
    return scfgRtnFail;
  }
  SCFG_END();
  return scfgGetBlkInstInfo(scfgMakeIpcID(hid, b.mID, instID), biInfo);
}

// Takes the host part of the address from the segment manager, so the caller names only block and
// instance.
ScfgRtn scfgGetMyBlkInstInfo(xBlockID bid, xInstID instID, ScfgBlkInstInfo *biInfo) {
  SCFG_START();
  SCFG_OPEN_CHECK();
  SCFG_PTR_CHECK(biInfo);
  xHostID hid = 0;
  if (gShmMng.mGetMyHostID(&hid) != uTrue) return scfgRtnFail;
  SCFG_END();
  return scfgGetBlkInstInfo(scfgMakeIpcID(hid, bid, instID), biInfo);
}

// An unknown name gives scfgRtnNotExist here, unlike the overload above that takes a host and a
// name. The own host id is looked up first, so its failure wins when both would fail.
ScfgRtn scfgGetMyBlkInstInfo(const char *name, xInstID instID, ScfgBlkInstInfo *biInfo) {
  SCFG_START();
  SCFG_OPEN_CHECK();
  SCFG_TEXT_CHECK(name);
  SCFG_PTR_CHECK(biInfo);
  xHostID hid = 0;
  if (gShmMng.mGetMyHostID(&hid) != uTrue) {
    SLOG(CRIT, "[ERR][%s]fail to get current host id", __func__);
    return scfgRtnFail;
  }
  BlkInfo b;
  if (gShmMng.mGetBlkInfo(name, &b) != uTrue) {
    SLOG(CRIT, "[ERR][%s]fail to get blk info (name: %s)", __func__, name);
    return scfgRtnNotExist;
  }
  SCFG_END();
  return scfgGetMyBlkInstInfo(b.mID, instID, biInfo);
}

// Goes from pid to status row to block and instance, then reads the instance's row on the own
// host. A pid without a row gives scfgRtnBadVal.
ScfgRtn scfgGetMyBlkInstInfo(pid_t pid, ScfgBlkInstInfo *biInfo) {
  SCFG_START();
  SCFG_OPEN_CHECK();
  SCFG_PTR_CHECK(biInfo);
  BlkSts s;
  if (gShmMng.mGetBlkSts(pid, &s) != uTrue) {
    SLOG(CRIT, "[ERR][%s]fail to get blk sts (pid: %d)", __func__, static_cast<int>(pid));
    return scfgRtnBadVal;
  }
  SLOG(DEB2, "[DUMP][%s] process(%u) is blockID(%u) instID(%u)", __func__,
       static_cast<unsigned>(pid), s.mIpcID.ipcid_s.mBlkID, s.mIpcID.ipcid_s.mInstID);
  SCFG_END();
  // Only block and instance are taken from the row found by pid; the host part is filled in again
  // with the own host id. The record returned comes from this second lookup.
  return scfgGetMyBlkInstInfo(s.mIpcID.ipcid_s.mBlkID, s.mIpcID.ipcid_s.mInstID, biInfo);
}

// ---- addresses of block instances

ScfgRtn scfgGetBlkIpcID(xHostID hid, xBlockID blkID, xInstID instNum, IpcID *ipcID) {
  SCFG_START();
  SCFG_OPEN_CHECK();
  SCFG_PTR_CHECK(ipcID);
  // Any three numbers make an address, so the address alone proves nothing. It goes to the caller
  // only after the status table has shown a row for it; until then *ipcID is untouched.
  IpcID id = scfgMakeIpcID(hid, blkID, instNum);
  BlkSts s;
  if (gShmMng.mGetBlkSts(id, &s) != uTrue) {
    SLOG(WARN, "[WARN][%s]invailed ipcid %s", __func__, ipcID2Str(&id));
    return scfgRtnNotExist;
  }
  *ipcID = id;
  SLOG(DEB2, "[DUMP][%s] %s", __func__, ipcID2Str(&id));
  return scfgRtnSucc;
}

ScfgRtn scfgGetBlkIpcID(xHostID hid, const char *bName, xInstID instNum, IpcID *ipcID) {
  SCFG_OPEN_CHECK();
  SCFG_TEXT_CHECK(bName);
  SCFG_PTR_CHECK(ipcID);
  BlkInfo b;
  if (gShmMng.mGetBlkInfo(bName, &b) != uTrue) {
    SLOG(WARN, "[WARN][%s]invalid block name(%s)", __func__, bName);
    return scfgRtnNotExist;
  }
  SCFG_END();
  return scfgGetBlkIpcID(hid, b.mID, instNum, ipcID);
}

// Same lookup with name and host swapped, so the argument order picks the overload. An unknown
// name gives scfgRtnFail here and scfgRtnNotExist in the overload above.
ScfgRtn scfgGetBlkIpcID(const char *name, xHostID hid, xInstID instNum, IpcID *ipcID) {
  SCFG_OPEN_CHECK();
  SCFG_PTR_CHECK(name);
  SCFG_PTR_CHECK(ipcID);
  BlkInfo b;
  if (gShmMng.mGetBlkInfo(name, &b) != uTrue) return scfgRtnFail;
  SCFG_END();
  return scfgGetBlkIpcID(hid, b.mID, instNum, ipcID);
}

// Any failure to learn the own host becomes scfgRtnFail; a missing instance keeps its
// scfgRtnNotExist from scfgGetBlkIpcID.
ScfgRtn scfgGetMyIpcID(xBlockID bID, xInstID instID, IpcID *ipcID) {
  SCFG_START();
  SCFG_OPEN_CHECK();
  SCFG_PTR_CHECK(ipcID);
  xHostID hid = 0;
  if (scfgGetMyHostID(&hid) != scfgRtnSucc) return scfgRtnFail;
  SCFG_END();
  return scfgGetBlkIpcID(hid, bID, instID, ipcID);
}

ScfgRtn scfgGetMyIpcID(const char *bName, xInstID instID, IpcID *ipcID) {
  SCFG_START();
  SCFG_OPEN_CHECK();
  SCFG_TEXT_CHECK(bName);
  SCFG_PTR_CHECK(ipcID);
  xHostID hid = 0;
  if (scfgGetMyHostID(&hid) != scfgRtnSucc) return scfgRtnFail;
  SCFG_END();
  return scfgGetBlkIpcID(hid, bName, instID, ipcID);
}

// Searches the instances listed for the host and takes the first that fits. An unknown host gives
// scfgRtnNotExist, a known host without such a process scfgRtnFail.
ScfgRtn scfgGetBlkIpcID(xHostID hid, pid_t pid, IpcID *ipcID) {
  SCFG_START();
  SCFG_OPEN_CHECK();
  SCFG_PTR_CHECK(ipcID);
  // Refused before the search, because 0 would otherwise match a running row whose mPid is still
  // 0.
  if (pid == 0) {
    SLOG(WARN, "[WARN][%s]invaield pid(0)", __func__);
    return scfgRtnBadVal;
  }
  HostInfo h;
  if (gShmMng.mGetHostInfo(hid, &h) != uTrue) {
    SLOG(WARN, "[WARN][%s] host(%u) not exist", __func__, hid);
    return scfgRtnNotExist;
  }
  uint32_t n = cntOf(h.mIpcIDList, SCFG_MAX_BLK_INST);
  BlkSts s;
  for (uint32_t k = 0; k < n; k++) {
    if (gShmMng.mGetBlkSts(h.mIpcIDList.mList[k], &s) != uTrue) continue;
    bool running = s.mBlkSts == BLK_ALVE_STS || s.mBlkSts == BLK_NORM_STS;
    // A pid is unique only within its own host and may stay in the row of an instance that no
    // longer runs. Host, state and pid must therefore all agree before the row counts.
    if (s.mIpcID.ipcid_s.mHostID != hid || !running || s.mPid != pid) continue;
    *ipcID = s.mIpcID;
    SLOG(DEB2, "[DUMP][%s]HOST ID: %d, PID: %d, IPCID: 0x%08x", __func__, hid,
         static_cast<int>(pid), s.mIpcID.ipcid_i);
    SCFG_END();
    return scfgRtnSucc;
  }
  SLOG(WARN, "[WARN][%s]fail to find blk inst info by pid(%d)", __func__, static_cast<int>(pid));
  return scfgRtnFail;
}

// ---- printers

char *scfgBlkInfo2Str(const ScfgBlkInfo *bInfo) {
  // Shared by all calls: the next one overwrites the text, and the debug lines of both
  // scfgGetBlkInfo overloads format through it as well. Copy the text if it must last.
  static char buf[1024];
  buf[0] = '\0';
  if (bInfo == nullptr) return buf;
  char prio[64];
  // The name is printed with its measured length, at most SCFG_NAME_LEN, so a name that fills its
  // field without a NUL does not run on into the next field.
  snprintf(buf, sizeof(buf), "block(%.*s:%u) prio(%s) maxInst(%u) velmo(%s)",
           static_cast<int>(strnlen(bInfo->mName, SCFG_NAME_LEN)), bInfo->mName, bInfo->mID,
           scfgBlkPrio2Text(bInfo->mPrio, prio), static_cast<uint8_t>(bInfo->mMaxInst),
           bInfo->mIsVelmo == uTrue ? "uTrue" : "uFalse");
  return buf;
}

char *scfgBlkInstInfo2Str(const ScfgBlkInstInfo *binst) {
  static char buf[1024];
  buf[0] = '\0';
  if (binst == nullptr) return buf;
  // Three buffers, unlike the single tmp in fillBlkInstInfo: all three texts are arguments of one
  // snprintf and must exist at the same time.
  char sts[64], rsn[64], who[64];
  snprintf(buf, sizeof(buf), "%s pid(%u) port(%u) sts(%s) reason(%s) by(%s)",
           ipcID2Str(&binst->mIpcID), static_cast<unsigned>(binst->mPid), binst->mPort,
           scfgBlkSts2Text(binst->mSts, sts), scfgBlkDRsn2Text(binst->mDRsn, rsn),
           scfgBlkRWho2Text(binst->mRWho, who));
  return buf;
}

/*
 * Turns ids and enumeration values into text and bounds records that were copied out of the
 * configuration segment. The text converters share tableText, which answers from a constant table
 * or writes a fallback into the caller's buffer. The scfgBound overloads, picked by record type,
 * share endText and clampCnt. They belong between copying a record and using its texts or counts,
 * because another process writes the segment.
 */
#include "platform/Scfg/ScfgType.h"

#include <cstdio>
#include <cstring>

const char SCFG_RTN_STR[7][64] = {"SUCC",    "FAIL",      "NOT_OPEN", "BAD_ARG",
                                  "BAD_VAL", "NOT_EXIST", "BAD_STATE"};
const char SCFG_BLK_STS_STR[5][64] = {"-", "FAIL", "WAIT", "ALVE", "NORM"};
const char SCFG_BLK_PRIO_STR[4][64] = {"ONES", "NORM", "MAJ", "CRI"};
const char SCFG_BLK_RWHO_STR[3][64] = {"NONE", "MMC", "PLSM"};
const char SCFG_BLK_DRSN_STR[7][64] = {"NONE", "MMC",    "FAULT",  "FAILEXEC",
                                       "TOUT", "NOCOMP", "SYSDOWN"};

IpcID scfgMakeIpcID(xHostID hid, xBlockID bid, xInstID iid) {
  IpcID id;
  id.ipcid_s.mInstID = iid;
  id.ipcid_s.mBlkID = bid;
  id.ipcid_s.mHostID = hid;
  id.ipcid_s.mPadding = 0;
  return id;
}

// The next call overwrites the returned text, so two ids can't be formatted within one print
// statement. A null id gives an empty text.
char *ipcID2Str(const IpcID *id) {
  static char buf[128];
  if (id == nullptr) {
    buf[0] = '\0';
    return buf;
  }
  snprintf(buf, sizeof(buf), "HostID[%u] BlockID[%u] InstID[%u]", id->ipcid_s.mHostID,
           id->ipcid_s.mBlkID, id->ipcid_s.mInstID);
  return buf;
}

// Status 3 returns the row "ALVE" and leaves buf untouched, while status 9 writes "unknown(9)"
// into buf and returns buf.
static const char *tableText(const char (*table)[64], int32_t rows, int32_t v, char *buf) {
  if (v >= 0 && v < rows) return table[v];
  snprintf(buf, 64, "unknown(%d)", v);
  return buf;
}

const char *scfgBlkSts2Text(int32_t v, char *buf) { return tableText(SCFG_BLK_STS_STR, 5, v, buf); }
const char *scfgBlkPrio2Text(int32_t v, char *buf) {
  return tableText(SCFG_BLK_PRIO_STR, 4, v, buf);
}
const char *scfgBlkRWho2Text(int32_t v, char *buf) {
  return tableText(SCFG_BLK_RWHO_STR, 3, v, buf);
}
const char *scfgBlkDRsn2Text(int32_t v, char *buf) {
  return tableText(SCFG_BLK_DRSN_STR, 7, v, buf);
}

// A field with no NUL within fieldLen gives len == fieldLen and never matches. Comparing lengths
// before memcmp also keeps "AB" from matching "ABC".
bool scfgFieldEq(const char *field, size_t fieldLen, const char *name) {
  size_t len = strnlen(field, fieldLen);
  return len < fieldLen && strlen(name) == len && memcmp(field, name, len) == 0;
}

template <size_t N>
static void endText(char (&field)[N]) {
  field[N - 1] = '\0';
}
template <class L>
static void clampCnt(L &list, uint32_t cap) {
  if (list.mCnt > cap) list.mCnt = cap;
}

void scfgBound(HostInfo *r) {
  endText(r->mName);
  clampCnt(r->mSubsysIDList, SCFG_MAX_SUBSYS_LIST);
  clampCnt(r->mBlkIDList, SCFG_MAX_BLOCK);
  clampCnt(r->mIpcIDList, SCFG_MAX_BLK_INST);
}
void scfgBound(SubsysInfo *r) {
  endText(r->mName);
  clampCnt(r->mBlkIDList, SCFG_MAX_BLOCK);
}
void scfgBound(BlkInfo *r) {
  endText(r->mName);
  endText(r->mFileName);
}
void scfgBound(BlkSts *r) {
  endText(r->mName);
  endText(r->mExecCmd);
  endText(r->mVersion);
  endText(r->mCompileTime);
}
// This record holds neither text nor a list, so nothing needs a bound; the overload keeps the call
// valid for it.
void scfgBound(BFProc *) {}
void scfgBound(BIInfo *r) { endText(r->mArg); }
void scfgBound(ShmKeyInfo *r) { endText(r->mName); }
void scfgBound(SemKeyInfo *r) { endText(r->mName); }
void scfgBound(SysParam *r) {
  endText(r->mName);
  endText(r->mValue);
}
void scfgBound(VClusInfo *r) {
  endText(r->mName);
  endText(r->mType);
  clampCnt(r->mVServIDList, SCFG_MAX_VSERV_LIST);
}
void scfgBound(VServInfo *r) {
  endText(r->mName);
  clampCnt(r->mSubsysIDList, SCFG_MAX_SUBSYS_LIST);
}
void scfgBound(VClusIP *r) {
  endText(r->mName);
  endText(r->mVCIPAddr);
  endText(r->mVCIPMask);
  clampCnt(r->mLinkSetIDList, SCFG_MAX_LINKSET);
}
void scfgBound(LinkSet *r) {
  endText(r->mName);
  endText(r->mHostIP);
  endText(r->mHostIPMask);
  if (r->mLinkList.mCnt > SCFG_MAX_LINK_STR) r->mLinkList.mCnt = SCFG_MAX_LINK_STR;
  // Ends all 12 rows, including those past mCnt.
  for (auto &s : r->mLinkList.mList) endText(s);
}
void scfgBound(LibInfo *r) {
  endText(r->mVersionStr);
  endText(r->mCrtTimeStr);
}

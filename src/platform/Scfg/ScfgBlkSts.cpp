// This instance's block-status row: start-up complete, version, pid and load time, and the
// heartbeat that resets the stamp and takes over the log settings others write into the row.
// Each write changes only its own fields, under the table lock, so the loader's concurrent
// changes to the other fields stay.
#include <cstdlib>
#include <cstring>

#include "platform/Scfg/ScfgInt.h"
#include "platform/Scfg/ScfgParamList.h"

namespace {

// The default and both limits come from the parameter's own table entry at compile time, so a
// change there reaches the heartbeat without an edit here.
constexpr uint32_t kDefTimestampSec = SCFG_PARAM("PLSM_TIMESTAMP_INTV").mDefaultNum();
constexpr long kMinTimestampSec = SCFG_PARAM("PLSM_TIMESTAMP_INTV").mMin;
constexpr long kMaxTimestampSec = SCFG_PARAM("PLSM_TIMESTAMP_INTV").mMax;

// Runs inside mUpdBlkSts on the row itself. It also publishes the process's current log level and
// mask, so the first heartbeat finds equal values and does not replace the process's settings with
// older ones from the row.
void setStartupComp(BlkSts *row, void *) {
  row->mComp = uTrue;
  row->mLogLevel = g_logLev;
  row->mLogMask = g_procMask;
}

// arg: the row's mComp before the beat.
void setTimestamp(BlkSts *row, void *arg) {
  *static_cast<Boolean *>(arg) = row->mComp;
  // Set again on each beat, not only at start-up, so a row whose flag was cleared in the meantime
  // is marked complete again within one period.
  row->mComp = uTrue;
  row->mStamp = 0;
}

// Carries both texts through the single arg of a row change. It only borrows the pointers, so the
// texts must stay valid until mUpdBlkSts returns.
struct VersionTexts {
  const char *version;
  const char *time;
};

// Relies on scfgPutVersion having limited both texts to SCFG_NAME_LEN - 1 characters; it checks no
// length itself.
void setVersion(BlkSts *row, void *arg) {
  const VersionTexts *v = static_cast<const VersionTexts *>(arg);
  // The copies below bring no NUL, so the zeros written here end the new text. Without them,
  // writing 1.2 over 1.10.2 would leave 1.20.2.
  memset(row->mVersion, 0, sizeof(row->mVersion));
  memset(row->mCompileTime, 0, sizeof(row->mCompileTime));
  memcpy(row->mVersion, v->version, strlen(v->version));
  memcpy(row->mCompileTime, v->time, strlen(v->time));
}

// Carries the two values of scfgSetBlkInfo through the single arg, as VersionTexts does for the
// texts.
struct PidLoad {
  pid_t pid;
  time_t loadTime;
};

// Changes these two fields together in one update. The mPid stored here is what the lookups by pid
// compare with.
void setPidLoad(BlkSts *row, void *arg) {
  const PidLoad *p = static_cast<const PidLoad *>(arg);
  row->mPid = p->pid;
  row->mLoadTime = p->loadTime;
}

// The period of the heartbeat in ms from "PLSM_TIMESTAMP_INTV" in seconds. A value outside 1
// to 86,400 s would wrap in 32 bits or stop the beat: the default then.
uint32_t timestampPeriodMsec() {
  char value[64];
  // Starting at 0, below the minimum, sends a failed lookup down the same path as a bad value.
  // Text that is no number ends there too, since atol gives 0 for it.
  long sec = 0;
  if (scfgGetSysParamValue(SCFG_PARAM("PLSM_TIMESTAMP_INTV").mName, value, sizeof(value)) ==
      scfgRtnSucc)
    sec = atol(value);
  if (sec < kMinTimestampSec || sec > kMaxTimestampSec) {
    SLOG(WARN, "[WARN][%s]get system paramter[%s] Fail", "scfgStartTimestamp",
         "PLSM_TIMESTAMP_INTV");
    SLOG(WARN, "[WARN][%s]set def blk timestamp intv(%d)", "scfgStartTimestamp",
         static_cast<int>(kDefTimestampSec));
    sec = kDefTimestampSec;
  }
  // A setting of 30 gives 30,000 ms. The largest allowed, 86,400 s, gives 86,400,000 ms, which
  // fits in 32 bits; this is why the range check must come before the multiplication.
  return static_cast<uint32_t>(sec) * 1000u;
}

}  // namespace

// The row is read first only to tell the failures apart: no such row gives scfgRtnNotExist, a row
// that could not be written scfgRtnFail.
ScfgRtn scfgSetBlkStartupComp(IpcID ipcID) {
  SCFG_START();
  SCFG_OPEN_CHECK();
  BlkSts s;
  if (gShmMng.mGetBlkSts(ipcID, &s) != uTrue) {
    SLOG(WARN, "[WARN][%s] invalid ipcID %s", __func__, ipcID2Str(&ipcID));
    return scfgRtnNotExist;
  }
  if (gShmMng.mUpdBlkSts(ipcID, setStartupComp, nullptr, nullptr) != uTrue) {
    SLOG(WARN, "[WARN][%s] update block status fail. %s", __func__, ipcID2Str(&ipcID));
    return scfgRtnFail;
  }
  SLOG(DEB2, "[DUMP][%s] %s startup complete OK", __func__, ipcID2Str(&ipcID));
  SCFG_END();
  return scfgRtnSucc;
}

ScfgRtn scfgStartTimestamp(BkWorld *pWorld, IpcID ipcID) {
  SCFG_START();
  SCFG_OPEN_CHECK();
  SCFG_PTR_CHECK(pWorld);
  // Done before any timer exists, so an address without a row gets no heartbeat and the caller
  // sees the exact cause. If a timer step below fails, the row stays marked complete.
  ScfgRtn rtn = scfgSetBlkStartupComp(ipcID);
  if (rtn != scfgRtnSucc) {
    SLOG(CRIT, "[ERR][%s]scfgStartTimestamp : startup complete fail. IpcID[%s]. Err[%u:%s]",
         __func__, ipcID2Str(&ipcID), static_cast<unsigned>(rtn), scfgRtn2Str(rtn, nullptr));
    return rtn;
  }
  uint32_t period = timestampPeriodMsec();
  if (bkTTmInit(pWorld, TTM_100Msec) != bkRtn_SUCCESS) {
    SLOG(CRIT, "[ERR][%s][PlsmBlkMng Init Fail]", __func__);
    return scfgRtnFail;
  }
  BkTTmInfo info;
  info.mTimeMsec = period;
  info.mRepeatNum = 0;
  info.mUserPtr = nullptr;
  // The handler gets the address as raw bytes through mArg. It checks mArgSize against
  // sizeof(IpcID), so the two lines must change together with ttmStampHandle.
  info.mArg = &ipcID;
  info.mArgSize = sizeof(ipcID);
  info.mTTmHandle = ttmStampHandle;
  info.mRes = TTM_100Msec;
  info.mChunkSize = 0;
  unsigned int tmID = 0;
  if (bkTTmSet(info, &tmID) != bkRtn_SUCCESS) {
    SLOG(CRIT, "[ERR][%s]scfgStartTimestamp : timer[%u] set Fail", __func__, period);
    return scfgRtnFail;
  }
  SLOG(DEB2, "[DUMP][%s]scfgStartTimestamp : IpcID[%s] tmID[%u] interval[%u]", __func__,
       ipcID2Str(&ipcID), tmID, period);
  SCFG_END();
  return scfgRtnSucc;
}

// Bridge from the timer to scfgSetBlkTimestamp, with the log check switched on. It returns uTrue
// on each path: a failed beat is logged but not reported to the timer.
Boolean ttmStampHandle(BkTTm *ttm) {
  if (ttm == nullptr || ttm->mArg == nullptr || ttm->mArgSize < sizeof(IpcID)) return uTrue;
  IpcID id;
  memcpy(&id, ttm->mArg, sizeof(id));
  ScfgRtn rtn = scfgSetBlkTimestamp(id, uTrue);
  if (rtn != scfgRtnSucc) {
    ULOG(APP, MIN, "scfgSetBlkTimestamp Fail. IpcID[%s] err[%u:%s]", ipcID2Str(&id),
         static_cast<unsigned>(rtn), scfgRtn2Str(rtn, nullptr));
  }
  return uTrue;
}

// Resets the stamp in the row and, on request, brings log settings back from the row into the
// process. The first read tells whether the row exists; the update then returns the row as
// written.
ScfgRtn scfgSetBlkTimestamp(IpcID ipcID, Boolean logCheck) {
  SCFG_START();
  SCFG_OPEN_CHECK();
  BlkSts s;
  if (gShmMng.mGetBlkSts(ipcID, &s) != uTrue) {
    SLOG(WARN, "[WARN][%s] invalid ipcID %s", __func__, ipcID2Str(&ipcID));
    return scfgRtnNotExist;
  }
  // A first value for the case that the update never reaches the row. When it does, setTimestamp
  // replaces it with the flag found under the lock, which may be newer than this read.
  Boolean wasComp = s.mComp;
  BlkSts after;
  bool written = gShmMng.mUpdBlkSts(ipcID, setTimestamp, &wasComp, &after) == uTrue;
  // Prefers the row as it stood at the write, so log settings changed since the first read are
  // taken over in this beat. If the write failed, the first read serves.
  if (written) s = after;
  if (wasComp != uTrue) SLOG(DEB2, "[DUMP][%s] %s complete ", __func__, ipcID2Str(&ipcID));
  // Comes before the check of written on purpose of order: a changed log level or mask takes
  // effect even when the stamp could not be written. Each is compared first, so a log line appears
  // only on a real change.
  if (logCheck == uTrue) {
    if (s.mLogLevel != g_logLev) {
      ULOG(APP, MAJ, "[LOG] level change (0x%08x) => (0x%08x)", g_logLev, s.mLogLevel);
      g_logLev = s.mLogLevel;
    }
    if (s.mLogMask != g_procMask) {
      ULOG(APP, MAJ, "[LOG] mask change (0x%08x) => (0x%08x)", g_procMask, s.mLogMask);
      g_procMask = s.mLogMask;
    }
  }
  if (!written) {
    SLOG(WARN, "[WARN][%s] update block status fail. %s", __func__, ipcID2Str(&ipcID));
    return scfgRtnFail;
  }
  SLOG(DEB2, "[DUMP][%s] %s timestamp OK", __func__, ipcID2Str(&ipcID));
  SCFG_END();
  return scfgRtnSucc;
}

ScfgRtn scfgPutVersion(IpcID ipcID, const char *version, const char *time) {
  SCFG_START();
  SCFG_OPEN_CHECK();
  SCFG_PTR_CHECK(version);
  SCFG_PTR_CHECK(time);
  BlkSts s;
  if (gShmMng.mGetBlkSts(ipcID, &s) != uTrue) {
    SLOG(WARN, "[WARN][%s] invalid ipcID %s", __func__, ipcID2Str(&ipcID));
    return scfgRtnNotExist;
  }
  // Equal length is refused as well, since one byte must remain for the NUL: SCFG_NAME_LEN - 1
  // characters is the longest text accepted. Both texts are checked before the update, so the row
  // never gets one without the other.
  if (strlen(version) >= SCFG_NAME_LEN) {
    SLOG(WARN, "[WARN][%s] too large version_release(%s) > max(%u)", __func__, version,
         SCFG_NAME_LEN - 1);
    return scfgRtnFail;
  }
  if (strlen(time) >= SCFG_NAME_LEN) {
    SLOG(WARN, "[WARN][%s] too large version_time(%s) > max(%u)", __func__, time,
         SCFG_NAME_LEN - 1);
    return scfgRtnFail;
  }
  VersionTexts v = {version, time};
  if (gShmMng.mUpdBlkSts(ipcID, setVersion, &v, nullptr) != uTrue) {
    SLOG(WARN, "[WARN][%s] update block status fail. %s", __func__, ipcID2Str(&ipcID));
    return scfgRtnFail;
  }
  ULOG(APP, MAJ, "[VERSION] %s %s", version, time);
  SCFG_END();
  return scfgRtnSucc;
}

// Goes from name to block id, to address, to status row. The outputs are written only after all
// three steps succeed, and a failure of the address step is passed on with its own code.
ScfgRtn scfgGetBlkLogInfo(xHostID hID, const char *bName, xInstID instNum, xui32 *pLogLevel,
                          xui32 *pLogMask, char *pLogStr) {
  SCFG_START();
  SCFG_OPEN_CHECK();
  SCFG_TEXT_CHECK(bName);
  SCFG_PTR_CHECK(pLogLevel);
  SCFG_PTR_CHECK(pLogMask);
  BlkInfo b;
  if (gShmMng.mGetBlkInfo(bName, &b) != uTrue) {
    SLOG(WARN, "[WARN][%s]invalid block name(%s)", __func__, bName);
    return scfgRtnNotExist;
  }
  IpcID id;
  ScfgRtn rtn = scfgGetBlkIpcID(hID, b.mID, instNum, &id);
  if (rtn != scfgRtnSucc) {
    SLOG(WARN, "[WARN][%s]scfgGetBlkIpcID() fail", __func__);
    return rtn;
  }
  BlkSts s;
  if (gShmMng.mGetBlkSts(id, &s) != uTrue) {
    SLOG(WARN, "[WARN][%s]invailed ipcid %s", __func__, ipcID2Str(&id));
    return scfgRtnNotExist;
  }
  *pLogLevel = s.mLogLevel;
  *pLogMask = s.mLogMask;
  if (pLogStr != nullptr) {
    const char *text = uLogGet(s.mLogLevel, s.mLogMask);
    // Cuts the text at 1,023 characters, which with the NUL fills the caller's 1,024 bytes at
    // most.
    size_t len = strnlen(text, 1023);
    memcpy(pLogStr, text, len);
    pLogStr[len] = '\0';
  }
  SLOG(DEB2, "[DUMP][%s]LogLevel:0x%08x, LogMask:0x%08x, Str:%s", __func__, s.mLogLevel, s.mLogMask,
       pLogStr != nullptr ? pLogStr : "");
  SCFG_END();
  return scfgRtnSucc;
}

// Stores the process of an instance, which makes it findable by pid. The rest of the row, such as
// version and log settings, stays as it is.
ScfgRtn scfgSetBlkInfo(IpcID ipcID, pid_t pid, time_t loadTime) {
  SCFG_START();
  BlkSts s;
  if (gShmMng.mGetBlkSts(ipcID, &s) != uTrue) {
    SLOG(CRIT, "[ERR][%s]fail to get blk sts. %s", __func__, ipcID2Str(&ipcID));
    return scfgRtnNotExist;
  }
  PidLoad p = {pid, loadTime};
  if (gShmMng.mUpdBlkSts(ipcID, setPidLoad, &p, nullptr) != uTrue) {
    SLOG(CRIT, "[ERR][%s] update block status fail. %s", __func__, ipcID2Str(&ipcID));
    return scfgRtnFail;
  }
  SCFG_END();
  return scfgRtnSucc;
}

ScfgRtn scfgGetSignature(uint64_t *pSignature) {
  SCFG_START();
  SCFG_OPEN_CHECK();
  SCFG_PTR_CHECK(pSignature);
  // The value goes through a local, so *pSignature keeps its old content when the read fails.
  uint64_t sig = 0;
  if (gShmMng.mGetSignature(&sig) != uTrue) {
    SLOG(WARN, "[WARN][%s] get Signature Fail", __func__);
    return scfgRtnFail;
  }
  *pSignature = sig;
  SLOG(DEB2, "[DUMP][%s]signature:%llu", __func__, static_cast<unsigned long long>(sig));
  return scfgRtnSucc;
}

// scfgRtnSucc says that the status could be read, not that loading has finished; the caller must
// still look at *isComplete.
ScfgRtn scfgGetLoadingStatus(Boolean *isComplete) {
  SCFG_START();
  SCFG_OPEN_CHECK();
  if (gShmMng.mGetLoadingStatus(isComplete) != uTrue) {
    ULOG(APP, MIN, "<%s> : get loading status fail", __func__);
    return scfgRtnFail;
  }
  return scfgRtnSucc;
}

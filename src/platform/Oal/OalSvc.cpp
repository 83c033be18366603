// The library's services after start-up: answers to the OAM centre, parameters of a
// configuration request, the measurement library's table, the host's CPU load with its alarm
// level, and the trace jobs the OAM side keeps in shared memory.
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <ctime>

#include "base/Bk/BkClock.h"
#include "base/Util/UOs.h"
#include "platform/Oal/AlMgLib.h"
#include "platform/Oal/AlMsrMain.h"
#include "platform/Oal/AlUtil.h"
#include "platform/Oal/AlUtilInt.h"
#include "platform/Oal/Oal.h"
#include "platform/Oam/OamShmFltProfile.h"
#include "platform/Scfg/Scfg.h"

// Logs the argument's own source text (#p) and returns rtn from the function that uses the macro,
// so it belongs only in functions whose return type takes that value: an OalRtn code in the
// services here, nullptr in oalGetParam. The do/while (0) makes it a single statement that ends
// with a semicolon.
#define OAL_NULL_CHECK(p, rtn)                      \
  do {                                              \
    if ((p) == nullptr) {                           \
      ALLOG(MIN, "invalid parameter(%s=null)", #p); \
      return rtn;                                   \
    }                                               \
  } while (0)

// ---------------------------------------------------------------- answers

OalRtn oalReport(OalEntity *pEntity, OalLib libType, OalRes *pRes, OalPriLvl priLvl) {
  // The answer passes three stages: its list count is checked, it is written to the library log,
  // and it is handed to alMgReport for sending. A failure at one stage ends the call, so a refused
  // answer is neither logged nor sent.
  ALLOG(DEB1, "<BEGIN> %s", "oalReport");
  OAL_NULL_CHECK(pEntity, oalRtn_NullPointer);
  OAL_NULL_CHECK(pRes, oalRtn_NullPointer);
  bool bad = false;
  switch (libType) {
    case oalLib_Msrmt:
    case oalLib_Rscmt: {
      // The two records share a union but keep mNum at different offsets, so the library has to
      // decide which member is read.
      uint32_t num =
          libType == oalLib_Msrmt ? pRes->u.mMsrmtResInfo.mNum : pRes->u.mRscmtResInfo.mNum;
      // The limit itself is allowed: 20 entries pass and 21 are refused, because mData has exactly
      // OAL_MAX_DATA_NUM elements.
      if (num > OAL_MAX_DATA_NUM) {
        ALLOG(MIN, "oalReport> data number(%d) too big (<%d)", static_cast<int>(num),
              static_cast<int>(OAL_MAX_DATA_NUM));
        bad = true;
      }
      break;
    }
    case oalLib_Conf: {
      OalConfResInfo &c = pRes->u.mConfResInfo;
      if (c.mParaList.mNum > OAL_MAX_PARA_NUM) {
        ALLOG(MIN, "oalReport> Para number(%d) too big (<%d)", static_cast<int>(c.mParaList.mNum),
              static_cast<int>(OAL_MAX_PARA_NUM));
        bad = true;
      } else {
        // Writes into the caller's record: whatever form was set before, an answer sent this way
        // goes out as a parameter list. An answer in the big-parameter form has to go through
        // oalConfReport, which leaves mParaType alone.
        c.mParaType = oalParaType_ParaList;
      }
      break;
    }
    case oalLib_Event:
    case oalLib_Trace:
    case oalLib_Test:
      break;
    default:
      ALLOG(MIN, "oalReport> libType not found(%s)", oalLib2Str(libType));
      bad = true;
      break;
  }
  if (bad) {
    ALLOG(MIN, "oalReport> alMgReport() fail");
    return oalRtn_Fail;
  }
  // Logging comes before sending, and a log failure goes back to the caller with its own code
  // while the answer stays unsent. An entry in the log therefore does not prove that alMgReport
  // succeeded.
  OalRtn w = oalResLogWrite(libType, pRes, pEntity->mOaLog);
  if (w != oalRtn_Success) {
    ALLOG(MIN, "oalReport> oalResLogWrite() fail");
    return w;
  }
  OaRtn r = alMgReport(pEntity->mAlMg, libType, pRes, priLvl);
  if (r != oaRtnSuccess) {
    ALLOG(MIN, "oalReport> alMgReport() fail");
    // Only these two results keep their meaning for the caller; other failures of the manager
    // become oalRtn_Fail.
    if (r == oaRtnNotExist) return oalRtn_NotExist;
    if (r == oaRtnAlreadyExist) return oalRtn_AlreadyExist;
    return oalRtn_Fail;
  }
  ALLOG(DEB1, "<END> %s", "oalReport");
  return oalRtn_Success;
}

// Sends a configuration answer in either parameter form. Unlike oalReport it writes nothing to the
// result log, keeps mParaType as the caller set it, and turns every failure of the manager into
// oalRtn_Fail.
OalRtn oalConfReport(OalEntity *pEntity, OalRes *pRes, OalPriLvl priLvl) {
  ALLOG(DEB1, "<BEGIN> %s", "oalConfReport");
  OAL_NULL_CHECK(pEntity, oalRtn_NullPointer);
  OAL_NULL_CHECK(pRes, oalRtn_NullPointer);
  const OalConfResInfo &c = pRes->u.mConfResInfo;
  // The count means something only in the list form. In the big-parameter form the same bytes of
  // the union hold the start of the parameter name, so testing them as a number would refuse good
  // answers.
  if (c.mParaType == oalParaType_ParaList && c.mParaList.mNum > OAL_MAX_PARA_NUM) {
    ALLOG(MIN, "oalConfReport> Para number(%d) too big (<%d)", static_cast<int>(c.mParaList.mNum),
          static_cast<int>(OAL_MAX_PARA_NUM));
    return oalRtn_Fail;
  }
  if (alMgReport(pEntity->mAlMg, oalLib_Conf, pRes, priLvl) != oaRtnSuccess) {
    ALLOG(MIN, "oalConfReport> alCfgReport() fail");
    return oalRtn_Fail;
  }
  ALLOG(DEB1, "<END> %s", "oalConfReport");
  return oalRtn_Success;
}

// Looks a parameter up by name without regard to case and returns a pointer into the caller's
// list, so the value lives no longer than that list. With duplicate names the first entry wins; an
// absent name gives nullptr. The list must be in the list form, as it is in a configuration
// request.
char *oalGetParam(OalParaList *pParaList, const char *pParaName) {
  OAL_NULL_CHECK(pParaList, nullptr);
  OAL_NULL_CHECK(pParaName, nullptr);
  // The count is capped at the array size, so a list claiming 200 entries is searched only through
  // its 96 real ones.
  uint32_t num = pParaList->mNum < OAL_MAX_PARA_NUM ? pParaList->mNum : OAL_MAX_PARA_NUM;
  for (uint32_t i = 0; i < num; i++) {
    OalPara &p = pParaList->mPara[i];
    // The comparison stops at 32 characters because mName may fill its field without a terminator.
    // The length test then refuses a wanted name of 32 or more characters, which could otherwise
    // match on its first 32 alone.
    if (strncasecmp(p.mName, pParaName, sizeof(p.mName)) == 0 &&
        strlen(pParaName) < sizeof(p.mName))
      return p.mVal;
  }
  return nullptr;
}

OalRtn oalGetShmStatTable(OalEntity *pEntity, unsigned item, char *pTableName, unsigned char vClust,
                          char **shm) {
  ALLOG(DEB1, "<BEGIN> %s", "oalGetShmStatTable");
  OAL_NULL_CHECK(pEntity, oalRtn_NullPointer);
  OAL_NULL_CHECK(pTableName, oalRtn_NullPointer);
  OAL_NULL_CHECK(shm, oalRtn_NullPointer);
  // msr stays null when there is no manager or the measurement library has no entry in mLibMnt,
  // and it is passed on that way.
  AlMsr *msr = nullptr;
  if (pEntity->mAlMg != nullptr && pEntity->mAlMg->mLibMnt[oalLib_Msrmt] != nullptr)
    msr = static_cast<AlMsr *>(pEntity->mAlMg->mLibMnt[oalLib_Msrmt]->mEntity);
  if (alMsrGetShmStatTable(msr, item, pTableName, vClust, shm) != oaRtnSuccess) {
    ALLOG(MIN, "alMsrGetShmStatTable() is fail");
    return oalRtn_Fail;
  }
  ALLOG(DEB2, "get shmPtr(%p)", static_cast<void *>(*shm));
  ALLOG(DEB1, "<END> %s", "oalGetShmStatTable");
  return oalRtn_Success;
}

// ---------------------------------------------------------------- CPU load

namespace {

// Prepares the segment and the semaphore that oalGetCpuLoad reads through. The handle's fields are
// filled only after every step has succeeded, so a failed attempt leaves the attach flag unset and
// the next oalGetCpuLoad call tries again.
bool attachCpuLoad(OalEntity *e) {
  ALLOG(INFO, "init shared memory");
  xui32 shmKey = 0, semKey = 0;
  ScfgRtn r = scfgGetShmKey(OAMA_OARM_SHMKEY_NAME, &shmKey);
  if (r != scfgRtnSucc) {
    ALLOG(MIN, "scfgGetShmKey() is fail(%d)", static_cast<int>(r));
    return false;
  }
  ALLOG(INFO, "OARM_SEMKEY INIT");
  r = scfgGetSemKey(OAMA_OARM_SEMKEY_NAME, &semKey);
  if (r != scfgRtnSucc) {
    ALLOG(MIN, "scfgGetSemKey() is fail(%d)", static_cast<int>(r));
    return false;
  }
  void *p = nullptr;
  int id = uShmAttach(static_cast<key_t>(shmKey), OAL_CPU_LOAD_SHM_SIZE, &p);
  if (id < 0 || p == nullptr) {
    ALLOG(MIN, "uShmAttach() is fail(%d)", id);
    return false;
  }
  int sem = uSemCreate(static_cast<key_t>(semKey), 1);
  if (sem < 0) {
    // The segment is already attached here but not yet recorded in the handle, so it has to be
    // closed now or its pointer would be lost.
    ALLOG(MIN, "uSemCreate() is fail(%d)", sem);
    uShmClose(p);
    return false;
  }
  e->mShmPtr[oalLib_Rscmt] = static_cast<char *>(p);
  e->mSemId[oalLib_Rscmt] = sem;
  e->mIsShmAttach[oalLib_Rscmt] = uTrue;
  return true;
}

// A non-zero orderType means that higher values are worse, zero that lower ones are. The most
// severe limit is tested first, and a value equal to a limit counts as reaching it. With limits
// 90, 80 and 70 in rising order, a load of 85 misses 90 but reaches 80, giving fltAlarmLevelMaj.
FltAlarmLevel levelOf(float load, const SHM_FLT_THRESHOLD_PROFILE &p) {
  const float cri = static_cast<float>(p.criVal), maj = static_cast<float>(p.majVal),
              mn = static_cast<float>(p.minVal);
  if (p.orderType != 0) {
    if (load >= cri) return fltAlarmLevelCri;
    if (load >= maj) return fltAlarmLevelMaj;
    if (load >= mn) return fltAlarmLevelMin;
    return fltAlarmLevelNor;
  }
  if (load <= cri) return fltAlarmLevelCri;
  if (load <= maj) return fltAlarmLevelMaj;
  if (load <= mn) return fltAlarmLevelMin;
  return fltAlarmLevelNor;
}

}  // namespace

OalRtn oalGetCpuLoad(OalEntity *pEntity, float *pCpuLoad, FltAlarmLevel *pRetLevel,
                     unsigned allowTime) {
  ALLOG(DEB1, "<BEGIN> %s", "oalGetCpuLoad");
  OAL_NULL_CHECK(pEntity, oalRtn_NullPointer);
  OAL_NULL_CHECK(pCpuLoad, oalRtn_NullPointer);
  OAL_NULL_CHECK(pRetLevel, oalRtn_NullPointer);
  // The attachment is made on first use and kept in the handle for later calls.
  if (pEntity->mIsShmAttach[oalLib_Rscmt] != uTrue && !attachCpuLoad(pEntity)) return oalRtn_Fail;
  const char *base = pEntity->mShmPtr[oalLib_Rscmt];
  if (base == nullptr) {
    ALLOG(MIN, "pEntity->mShmPtr[oalLib_Rscmt] is NULL");
    return oalRtn_Fail;
  }
  int sem = pEntity->mSemId[oalLib_Rscmt];
  // The lock covers only the two copies below, so the time stamp and the idle value come from the
  // same moment and the semaphore is not held during the profile lookup or logging.
  if (uSemLock(sem) != 0) {
    ALLOG(MIN, "uSemLock() is fail");
    return oalRtn_Fail;
  }
  int64_t stamp = 0;
  float idle = 0;
  // The record starts with an 8-byte time in seconds, followed at offset 8 by the idle percentage
  // as a float.
  memcpy(&stamp, base, sizeof(stamp));
  memcpy(&idle, base + 8, sizeof(idle));
  if (uSemUnlock(sem) != 0) {
    ALLOG(MIN, "uSemUnlock() is fail");
    return oalRtn_Fail;
  }
  ALLOG(DEB3, "cpu idle(%5.2f)", static_cast<double>(idle));

  // A missing threshold profile is not an error: the load is still returned, with fltAlarmLevelMax
  // in place of a real level.
  SHM_FLT_THRESHOLD_PROFILE profile;
  bool haveProfile = false;
  if (pEntity->mAlMg != nullptr && pEntity->mAlMg->mShmInfo.pPfshmUID != nullptr)
    haveProfile =
        profile.mSelect(pEntity->mAlMg->mShmInfo.pPfshmUID, OAL_CPU_LOAD_PC, 0u) == shmRtn_Success;

  timeval now;
  bkClockGetTimeOfDay(&now);
  // Signed, so that a stamp ahead of the clock gives a negative age. With allowTime 5 and the
  // clock at 1000, a stamp of 990 (age 10) is refused and one of 1003 (age -3) is accepted. The
  // idle test is written as a negated range so that NaN, which fails both comparisons, is refused
  // too. The outputs are not written on refusal.
  int64_t age = static_cast<int64_t>(now.tv_sec) - stamp;
  // A record from the future is as unusable as a stale one: the monitor's clock is off.
  if (age > static_cast<int64_t>(allowTime) || -age > static_cast<int64_t>(allowTime) ||
      !(idle >= 0.0f && idle <= 100.0f)) {
    char a[32], b[32];
    time_t t1 = now.tv_sec, t2 = static_cast<time_t>(stamp);
    // ctime_r returns null for a time it cannot express, which a damaged stamp may be; the text is
    // then made empty so that it can still be logged.
    if (ctime_r(&t1, a) == nullptr) a[0] = '\0';
    if (ctime_r(&t2, b) == nullptr) b[0] = '\0';
    ALLOG(MIN, "invalid time");
    ALLOG(MIN, "time now-%s", a);
    ALLOG(MIN, "time shm-%s", b);
    return oalRtn_Fail;
  }
  *pCpuLoad = 100.0f - idle;
  if (!haveProfile) {
    ALLOG(MIN, "threshold profile not exist");
    *pRetLevel = fltAlarmLevelMax;
  } else {
    ALLOG(DEB3, "cri[%u], maj[%u], min[%u]", profile.criVal, profile.majVal, profile.minVal);
    *pRetLevel = levelOf(*pCpuLoad, profile);
  }
  ALLOG(DEB1, "<END> %s", "oalGetCpuLoad");
  return oalRtn_Success;
}

// ---------------------------------------------------------------- trace jobs

namespace {

// One slot copied out of the table, every text ended within its field.
OalTraceReqRegData slotOf(const char *base, uint32_t i) {
  // Works on a private copy, so the terminators are never written into the shared table and later
  // changes there cannot disturb a comparison in progress. Slot i starts at i * 544, so slot 3 is
  // at 1632; i must stay below OAL_MAX_TRACE_JOB_NUM.
  OalTraceReqRegData d;
  memcpy(&d, base + static_cast<size_t>(i) * OAL_TRACE_JOB_SLOT_LEN, sizeof(d));
  OalTraceItem &t = d.mItem;
  t.mCgDn[sizeof(t.mCgDn) - 1] = '\0';
  t.mCdDn[sizeof(t.mCdDn) - 1] = '\0';
  t.mSrcIP[sizeof(t.mSrcIP) - 1] = '\0';
  t.mDestIP[sizeof(t.mDestIP) - 1] = '\0';
  t.mPrId[sizeof(t.mPrId) - 1] = '\0';
  t.mPuId[sizeof(t.mPuId) - 1] = '\0';
  t.mCgSvc[sizeof(t.mCgSvc) - 1] = '\0';
  t.mCdSvc[sizeof(t.mCdSvc) - 1] = '\0';
  return d;
}

void logJob(const OalTraceReqRegData &d) {
  const OalTraceItem &t = d.mItem;
  ALLOG(DEB3,
        "mJobId(%d) mCgDn(%s) mCdDn(%s) mSrcIP(%s) mDestIP(%s) mPrId(%s) mPuId(%s) "
        "mCgSvc(%s) mCdSvc(%s)",
        static_cast<int>(d.mJobId), t.mCgDn, t.mCdDn, t.mSrcIP, t.mDestIP, t.mPrId, t.mPuId,
        t.mCgSvc, t.mCdSvc);
}

// Callers use mShmPtr[oalLib_Trace] straight after this, so they must stop when it returns false.
bool attached(OalEntity *e) {
  return e->mShmPtr[oalLib_Trace] != nullptr || oalAttachTraceJobShm(e) == oalRtn_Success;
}

// The item's texts, ended within their fields (the caller's record may fill them).
OalTraceItem itemOf(const OalTraceItem &in) {
  // Copied so that the caller's record stays untouched; strcmp and strstr in matches depend on the
  // terminators.
  OalTraceItem t = in;
  t.mCgDn[sizeof(t.mCgDn) - 1] = '\0';
  t.mCdDn[sizeof(t.mCdDn) - 1] = '\0';
  t.mSrcIP[sizeof(t.mSrcIP) - 1] = '\0';
  t.mDestIP[sizeof(t.mDestIP) - 1] = '\0';
  t.mPrId[sizeof(t.mPrId) - 1] = '\0';
  t.mPuId[sizeof(t.mPuId) - 1] = '\0';
  t.mCgSvc[sizeof(t.mCgSvc) - 1] = '\0';
  t.mCdSvc[sizeof(t.mCdSvc) - 1] = '\0';
  return t;
}

// An empty text in a job means that the field sets no condition.
bool set(const char *s) { return s[0] != '\0'; }

// Tests one message m against one job j under the rule of its protocol type. The conditions that a
// rule looks at are joined by AND, so the first one that fails settles the answer.
bool matches(unsigned proto, const OalTraceItem &j, const OalTraceItem &m) {
  switch (proto) {
    case 1:
    case 4:
    case 8:
    case 16: {
      ALLOG(DEB3, "REGI mSrcIP(%s) mDestIP(%s)", j.mSrcIP, j.mDestIP);
      // Addresses must be equal, while numbers need only occur within the message's number: a job
      // with "234" matches a message with "12345".
      bool ipCond = set(j.mSrcIP) || set(j.mDestIP);
      if (set(j.mSrcIP) && strcmp(j.mSrcIP, m.mSrcIP) != 0) return false;
      if (set(j.mDestIP) && strcmp(j.mDestIP, m.mDestIP) != 0) return false;
      ALLOG(DEB3, "REGI mCgDn(%s) mCdDn(%s)", j.mCgDn, j.mCdDn);
      if (set(j.mCgDn) && strstr(m.mCgDn, j.mCgDn) == nullptr) return false;
      if (set(j.mCdDn) && strstr(m.mCdDn, j.mCdDn) == nullptr) return false;
      // Reaching this point means that no set condition failed. At least one must have been set,
      // so a job without addresses or numbers matches nothing here.
      if (set(j.mCgDn) || set(j.mCdDn) || ipCond) return true;
      ALLOG(DEB3, "Trace Job  Condition] mSrcIP(%s) mDestIP(%s) mCgDn(%s) mCdDn(%s)", j.mSrcIP,
            j.mDestIP, j.mCgDn, j.mCdDn);
      ALLOG(DEB3, "Trace Item Condition] mSrcIP(%s) mDestIP(%s) mCgDn(%s) mCdDn(%s)", m.mSrcIP,
            m.mDestIP, m.mCgDn, m.mCdDn);
      ALLOG(DEB3, "Trace Job & Trace Item Not Matched....");
      return false;
    }
    case 2: {
      ALLOG(DEB3, "REGI mPrId(%s) mPuId(%s)", j.mPrId, j.mPuId);
      // Both identities are matched as substrings, and a job that sets neither matches nothing.
      if (set(j.mPrId) && strstr(m.mPrId, j.mPrId) == nullptr) return false;
      if (set(j.mPuId) && strstr(m.mPuId, j.mPuId) == nullptr) return false;
      if (set(j.mPrId) || set(j.mPuId)) return true;
      ALLOG(DEB3, "Trace Job  Condition] mPrId(%s) mPuId(%s)", j.mPrId, j.mPuId);
      ALLOG(DEB3, "Trace Item Condition] mPrId(%s) mPuId(%s)", m.mPrId, m.mPuId);
      ALLOG(DEB3, "Trace Job & Trace Item Not Matched....");
      return false;
    }
    case 32:
    case 48:
      ALLOG(DEB3, "REGI CgDn(%s) CgSvc(%s) - CdDn(%s) CdSvc(%s)", j.mCgDn, j.mCgSvc, j.mCdDn,
            j.mCdSvc);
      ALLOG(DEB3, "curr CgDn(%s) CgSvc(%s) - CdDn(%s) CdSvc(%s)", m.mCgDn, m.mCgSvc, m.mCdDn,
            m.mCdSvc);
      // Here numbers must be equal, and a service is compared only when the number on its side is
      // set. A job with neither number set falls through to true and so matches every message of
      // these types.
      if (set(j.mCgDn)) {
        if (strcmp(j.mCgDn, m.mCgDn) != 0) return false;
        if (set(j.mCgSvc) && strcmp(j.mCgSvc, m.mCgSvc) != 0) return false;
      }
      if (set(j.mCdDn)) {
        if (strcmp(j.mCdDn, m.mCdDn) != 0) return false;
        if (set(j.mCdSvc) && strcmp(j.mCdSvc, m.mCdSvc) != 0) return false;
      }
      return true;
    case 64:
      ALLOG(DEB3, "REGI Dn(%s)  Svc(%s)", j.mCgDn, j.mCgSvc);
      // Only the mCgDn and mCgSvc pair counts for this type; the mCdDn side of the job is not
      // looked at.
      if (set(j.mCgDn)) {
        if (strcmp(j.mCgDn, m.mCgDn) != 0) return false;
        if (set(j.mCgSvc) && strcmp(j.mCgSvc, m.mCgSvc) != 0) return false;
      }
      return true;
    default:
      ALLOG(MIN, "Unknown prototype [%d:0x%02x]", static_cast<int>(proto), proto);
      return false;
  }
}

}  // namespace

OalRtn oalAttachTraceJobShm(OalEntity *pEntity) {
  ALLOG(DEB1, "<BEGIN> %s", "oalAttachTraceJobShm");
  OAL_NULL_CHECK(pEntity, oalRtn_NullPointer);
  // Repeated calls are harmless: once attached, the stored pointer is kept and no second
  // attachment is made.
  if (pEntity->mIsShmAttach[oalLib_Trace] == uTrue) return oalRtn_Success;
  xui32 key = 0;
  ScfgRtn r = scfgGetShmKey(OAMA_OAMC_SHMKEY_NAME, &key);
  if (r != scfgRtnSucc) {
    ALLOG(MIN, "scfgGetShmKey() is fail(%d)", static_cast<int>(r));
    return oalRtn_Fail;
  }
  void *p = nullptr;
  // The size is ten slots of 544 bytes, 5440 in all.
  if (uShmAttach(static_cast<key_t>(key), OAL_TRACE_JOB_SHM_SIZE, &p) < 0 || p == nullptr) {
    ALLOG(MIN, "uShmAttach(0x%x, %d) is fail", key, static_cast<int>(OAL_TRACE_JOB_SHM_SIZE));
    return oalRtn_Fail;
  }
  pEntity->mShmPtr[oalLib_Trace] = static_cast<char *>(p);
  pEntity->mIsShmAttach[oalLib_Trace] = uTrue;
  ALLOG(DEB1, "<END> %s", "oalAttachTraceJobShm");
  return oalRtn_Success;
}

OalRtn oalGetTraceJob(OalEntity *pEntity, OalTraceReqRegData *jobInfo, unsigned *jobCnt) {
  ALLOG(DEB1, "<BEGIN> %s", "oalGetTraceJob");
  OAL_NULL_CHECK(pEntity, oalRtn_NullPointer);
  OAL_NULL_CHECK(jobInfo, oalRtn_NullPointer);
  OAL_NULL_CHECK(jobCnt, oalRtn_NullPointer);
  if (!attached(pEntity)) return oalRtn_Fail;
  *jobCnt = 0;
  // Job id 0 marks a free slot. The used ones are packed together in the output: with slots 0 and
  // 3 in use, they land in jobInfo[0] and jobInfo[1] and the count is 2. An empty table is a
  // success with count 0.
  for (uint32_t i = 0; i < OAL_MAX_TRACE_JOB_NUM; i++) {
    OalTraceReqRegData d = slotOf(pEntity->mShmPtr[oalLib_Trace], i);
    if (d.mJobId == 0) continue;
    jobInfo[(*jobCnt)++] = d;
    logJob(d);
  }
  ALLOG(DEB1, "<END> %s", "oalGetTraceJob");
  return oalRtn_Success;
}

// The jobs go only to the log, at level DEB3; the caller learns no more than whether the table
// could be reached.
OalRtn oalPrintTraceJob(OalEntity *pEntity) {
  OAL_NULL_CHECK(pEntity, oalRtn_NullPointer);
  if (!attached(pEntity)) return oalRtn_Fail;
  ALLOG(DEB3, "========>>> CURRENT TRACE JOB");
  for (uint32_t i = 0; i < OAL_MAX_TRACE_JOB_NUM; i++) {
    OalTraceReqRegData d = slotOf(pEntity->mShmPtr[oalLib_Trace], i);
    if (d.mJobId != 0) logJob(d);
  }
  return oalRtn_Success;
}

OalRtn oalGetTraceJob(OalEntity *pEntity, unsigned protocolType, OalTraceItem *pItem,
                      OalTraceJobIdList *pJobIdList) {
  ALLOG(DEB1, "<BEGIN> %s", "oalGetTraceJob");
  OAL_NULL_CHECK(pEntity, oalRtn_NullPointer);
  OAL_NULL_CHECK(pItem, oalRtn_NullPointer);
  OAL_NULL_CHECK(pJobIdList, oalRtn_NullPointer);
  if (!attached(pEntity)) return oalRtn_Fail;
  // Cleared only once the table is attached, so on oalRtn_Fail the caller's list keeps its old
  // content; after this, unused ids are 0.
  memset(pJobIdList, 0, sizeof(*pJobIdList));
  OalTraceItem item = itemOf(*pItem);
  for (uint32_t i = 0; i < OAL_MAX_TRACE_JOB_NUM; i++) {
    OalTraceReqRegData d = slotOf(pEntity->mShmPtr[oalLib_Trace], i);
    if (d.mJobId == 0) continue;
    if (!matches(protocolType, d.mItem, item)) continue;
    // No bound check is needed: each slot adds at most one id, and mIds has as many elements as
    // the table has slots.
    pJobIdList->mIds[pJobIdList->mCount++] = d.mJobId;
  }
  // Finding no matching job has its own result, so a caller can tell it from a table that could
  // not be attached.
  if (pJobIdList->mCount == 0) {
    ALLOG(DEB3, "not exist matched trace job");
    return oalRtn_NotExist;
  }
  ALLOG(DEB1, "<END> %s", "oalGetTraceJob");
  return oalRtn_Success;
}

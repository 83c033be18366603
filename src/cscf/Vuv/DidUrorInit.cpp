// The process's start-up after the main object's first steps: memory lock and scheduling, the
// event world, the platform clients, the CSCF data, clusters and capacities, the SIP stack and
// the load distributor, MIME, the application's own initialisation and the built-in services.
// Each step needs what the steps before it made; the first failure stops the start-up with
// mIsValid 0 and leaves what was made in place (the caller ends the process).
#include <sys/mman.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/Util/ULog.h"
#include "base/Util/UOs.h"
#include "base/Util/UStart.h"
#include "cscf/CscfCom/CcFailCodeShm.h"
#include "cscf/CscfCom/CcOvlc.h"
#include "cscf/CscfCom/CcSysParaShm.h"
#include "cscf/CscfCom/CcUtil.h"
#include "cscf/Vuv/BcmDefMsg.h"
#include "cscf/Vuv/BcmHandler.h"
#include "cscf/Vuv/BcmOpt.h"
#include "cscf/Vuv/BcmOptBcsm.h"
#include "cscf/Vuv/BcmPa.h"
#include "cscf/Vuv/BcmUtil.h"
#include "cscf/Vuv/DidUror.h"
#include "platform/Dbm/DbmApp.h"
#include "platform/Gss/GssApi.h"
#include "platform/Ha/Ha.h"
#include "platform/Ipc/IpcApp.h"
#include "platform/Ipc/IpcEntity.h"
#include "platform/Ipc/IpcUtil.h"
#include "platform/Oal/Oal.h"
#include "platform/Scfg/Scfg.h"
#include "platform/Scfg/ScfgParamList.h"
#include "platform/Xdi/XdiAltibase.h"
#include "sip/Mime/Mime.h"
#include "sip/SipCom/SipApi.h"
#include "sip/SipCom/SipUtil.h"

namespace {

// Starts as the system's call and is replaced only through bcmSetMlockallFn, which must therefore
// run before mStartUp to have an effect.
int (*s_mlockall)(int) = ::mlockall;

// The key of the registrar's temporary GRUU stays out of every log.
constexpr B_systemInfoType kHiddenInfoRow = systemInfoType_gruuEncryptKey;

// Copies at most cap - 1 characters and always terminates: ten characters into a cap of 5 give
// four and the terminator. cap must be at least 1, since cap - 1 would wrap at 0, and the two
// areas must not overlap because memcpy moves the bytes.
void copyCut(char *dst, size_t cap, const char *src, size_t srcCap) {
  size_t n = strnlen(src, srcCap);
  if (n > cap - 1) n = cap - 1;
  memcpy(dst, src, n);
  dst[n] = '\0';
}

// A provisioned text within its field, terminated.
template <size_t N>
void fieldText(char (&out)[N + 1], const char (&field)[N]) {
  // The output is one byte longer than the field, so a field used to its last byte is terminated
  // without losing a character. The template lets no other size compile.
  copyCut(out, N + 1, field, N);
}

// A start-up step that failed: its line, and the cause for the process's last line unless a
// deeper one is known.
void stepFailed(const char *fn, const char *step) {
  ULOG(APP, MIN, "<%s> : %s fail", fn, step);
  uStartCause("%s failed; the lines before it in the log tell why", step);
}

}  // namespace

void bcmSetMlockallFn(int (*fn)(int flags)) { s_mlockall = fn != nullptr ? fn : ::mlockall; }

// Returns the object even when the start-up failed, so the caller has to look at mIsValid and not
// only for null. An empty mBlkName means the constructor refused the name; an empty name given by
// the caller stops here in the same way.
DidUror *DidUror::sCreate(const char *blkName, unsigned int instID, const BcmCBList *cbList) {
  DidUror *d = new (std::nothrow) DidUror(blkName, instID, cbList);
  if (d != nullptr && d->mBlkName[0] != '\0') d->mStartUp();
  return d;
}

// Runs the steps in order and returns at the first that fails, with mIsValid still 0. Data flows
// downwards: the world goes to the clients, the clients give the ids and the provisioned rows, and
// from these come the clusters and capacities.
void DidUror::mStartUp() {
  const char *fn = "DidUror";
  mIsValid = uFalse;
  // MCL_FUTURE also locks pages mapped later, so the call stands before the steps that allocate
  // memory and attach segments.
  if (s_mlockall(MCL_CURRENT | MCL_FUTURE) != 0) {
    // Saved at once, because printf and the logging after it may change errno.
    int e = errno;
    printf("mlockall(MCL_CURRENT |MCL_FUTURE) error (%u:%s)\n", static_cast<unsigned>(e),
           strerror(e));
    fflush(stdout);
    ULOG(APP, CRIT, "<%s> : mlockall(MCL_CURRENT |MCL_FUTURE) err(%u:%s)", fn,
         static_cast<unsigned>(e), strerror(e));
    uStartCause("mlockall(MCL_CURRENT|MCL_FUTURE): %s (it needs root or CAP_IPC_LOCK)",
                strerror(e));
    // A supervisor reads 0 as a clean stop: a process that cannot run says so.
    exit(-1);
  }
  ULOG(APP, CRIT, "<%s> : mlockall(MCL_CURRENT |MCL_FUTURE) OK", fn);
  // Unlike the memory lock, a refused priority is only reported and the start-up goes on with the
  // scheduling it has.
  if (uSetSchedPri(0, USCHED_SCHED_FIFO, -20) == 1) {
    ULOG(APP, CRIT, "<%s> : uSetSchedPri(0, USCHED_SCHED_FIFO, -20) OK.", fn);
  } else {
    ULOG(APP, CRIT, "<%s> : uSetSchedPri(0, USCHED_SCHED_FIFO, -20) fail.", fn);
    printf("uSetSchedPri(0, USCHED_SCHED_FIFO, -20) fail\n");
    // The process keeps running here, so without the flush the line could sit in the stdio buffer
    // for a long time when stdout is not a terminal.
    fflush(stdout);
  }
  // The type comes from the block name alone. It later selects the load-distribution row and the
  // capacities, so it must be set before mInitCscfWare and mInitConfig.
  mSysType = bcmUtilGetSysType(mBlkName);
  ULOG(APP, MIN, "<%s> :BLK_NAME[%s] %s", fn, mBlkName, ccSysType2Str(mSysType));

  // Laid out like a program's own argument list, with the name first and a closing null; the count
  // of 1 leaves out the null.
  char *argv[] = {mBlkName, nullptr};
  if (!mInitWorld(1, argv)) {
    stepFailed(fn, "mInitWorld()");
    return;
  }
  if (!mInitComWare()) {
    stepFailed(fn, "mInitComWare()");
    return;
  }
  // No result is tested, so a failed look-up of SYSTEMID does not stop the start-up.
  bcmUtilGetParm(SCFG_PARAM("SYSTEMID").mName, &mSystemID);
  ULOG(APP, DEB3, "mSystemID = %d", static_cast<int>(mSystemID));
  if (!mInitCscfWare()) {
    stepFailed(fn, "mInitCscfWare()");
    return;
  }
  // Reads the system-parameter segment that mInitCscfWare has opened, so the two cannot change
  // places.
  if (!mInitConfig()) {
    stepFailed(fn, "mInitConfig()");
    return;
  }
  if (!mInitSip()) {
    stepFailed(fn, "mInitSip()");
    return;
  }
  if (!mInitSldc()) {
    stepFailed(fn, "mInitSldc()");
    return;
  }
  if (!mInitMime()) {
    stepFailed(fn, "mInitMime()");
    return;
  }
  // The application's own initialisation runs once the SIP stack, the distributor client and MIME
  // have been started, but before the built-in services. It returns nothing and so cannot stop the
  // start-up.
  mInitContext();
  if (!mInitOpt()) {
    stepFailed(fn, "mInitOpt()");
    return;
  }
  if (!mInitPA()) {
    stepFailed(fn, "mInitPA()");
    return;
  }
  if (!mInitEtc()) {
    stepFailed(fn, "mInitExt()");
    return;
  }
  // Set only here, after the last step, so 1 means that none of the steps above returned early.
  mIsValid = uTrue;
  ULOG(APP, DEB1, "<%s> end", fn);
}

// The comparison is exact: "select" gives the select back-end, while "Select" is unknown, is
// logged and gives epoll. Unset and empty count as the default and are not logged.
BkWorldType didUrorWorldType(const char *setting) {
  if (setting == nullptr || setting[0] == '\0' || strcmp(setting, "epoll") == 0)
    return bkWorld_DevPoll;
  if (strcmp(setting, "select") == 0) return bkWorld_Select;
  ULOG(APP, MIN, "<%s> : QEL_LOOP(%s) unknown, epoll used", "didUrorWorldType", setting);
  return bkWorld_DevPoll;
}

Boolean DidUror::mInitWorld(unsigned int argc, char **argv) {
  const char *fn = "mInitWorld";
  // epoll by default: select cannot watch a descriptor above 1023, which a busy host reaches.
  const BkWorldType type = didUrorWorldType(getenv("QEL_LOOP"));
  BkWorldOpt opt;
  // The defaults are filled for a given back-end, so the type is settled first and the same one
  // goes to bkWorldInit.
  BkRtn r = bkWorldOptSetDefault(type, &opt);
  if (r != bkRtn_SUCCESS) {
    ULOG(APP, MIN, "<%s> : bkWorldOptSetDefault(%u) fail. err(%u/%s)", fn,
         static_cast<unsigned>(type), static_cast<unsigned>(r), bkUtilRtn2Str(r));
    return uFalse;
  }
  // Stores the event world in mWorld, which the clients opened by mInitComWare take as an argument
  // and mRun finally runs.
  r = bkWorldInit(type, static_cast<int>(argc), argv, opt, &mWorld);
  if (r != bkRtn_SUCCESS) {
    ULOG(APP, MIN, "<%s> : bkWorldInit() fail. (%u:%s)", fn, static_cast<unsigned>(r),
         bkUtilRtn2Str(r));
    return uFalse;
  }
  ULOG(APP, MIN, "<%s> : bkWorldInit() OK", fn);
  return uTrue;
}

// Opens the platform clients one after another. The configuration comes first because it gives the
// block id and this instance's address, and the database client comes last because it needs the
// IPC entity. A failure returns at once and closes nothing that was opened before it.
Boolean DidUror::mInitComWare() {
  const char *fn = "mInitComWare";
  ScfgRtn sr = scfgOpen();
  if (sr != scfgRtnSucc) {
    ULOG(APP, MIN, "<%s> : scfgOpen() fail. err(%u)", fn, static_cast<unsigned>(sr));
    return uFalse;
  }
  // mBlkID becomes the top byte of every id from mAssignTblID and part of the address built in
  // mInitEtc.
  sr = scfgGetBlkID(mBlkName, &mBlkID);
  if (sr != scfgRtnSucc) {
    ULOG(APP, MIN, "<%s> : scfgGetBlkID(%s) fail. err(%u)", fn, mBlkName,
         static_cast<unsigned>(sr));
    uStartCause("block %s is not in the configuration", mBlkName);
    return uFalse;
  }
  // Fails when the block is known but has no such instance; the separate cause text tells this
  // case from an unknown block name.
  sr = scfgGetMyIpcID(mBlkName, mInstID, &mMyIpcID);
  if (sr != scfgRtnSucc) {
    ULOG(APP, MIN, "<%s> : scfgGetMyIpcID(%s,%u) fail. err(%u)", fn, mBlkName,
         static_cast<unsigned>(mInstID), static_cast<unsigned>(sr));
    uStartCause("instance %u of block %s is not in the configuration of this host",
                static_cast<unsigned>(mInstID), mBlkName);
    return uFalse;
  }
  char idText[64];
  snprintf(idText, sizeof(idText), "HostID[%u] BlockID[%u] InstID[%u]",
           static_cast<unsigned>(mMyIpcID.ipcid_s.mHostID),
           static_cast<unsigned>(mMyIpcID.ipcid_s.mBlkID),
           static_cast<unsigned>(mMyIpcID.ipcid_s.mInstID));
  ULOG(APP, MIN, "<%s> : MyIpcID(%08x:%s) BlkName(%s) InstID(%u)", fn,
       static_cast<unsigned>(mMyIpcID.ipcid_i), idText, mBlkName, static_cast<unsigned>(mInstID));
  ULOG(APP, MIN, "<%s> : Scfg Library Init OK", fn);

  HaRtn hr = haOpen(mWorld, mBlkName, mInstID);
  if (hr != haRtn_SUCCESS) {
    ULOG(APP, MIN, "<%s> : haOpen(%s,%u) fail. err(%u/%s)", fn, mBlkName,
         static_cast<unsigned>(mInstID), static_cast<unsigned>(hr), haRtn2Str(hr));
    return uFalse;
  }
  // Both kinds of event go to one handler, which sorts them by type itself. The object passed
  // along is not what it uses: it reads sInstance.
  for (HaEventType t : {haEventType_HA_STATUS_CHANGED, haEventType_SERVICE}) {
    hr = haRegEvent(t, bcmHaEventHandler, this);
    if (hr != haRtn_SUCCESS) {
      ULOG(APP, MIN, "<%s> : haRegEvent(%s) fail. err(%u:%s)", fn, haEventType2Str(t),
           static_cast<unsigned>(hr), haRtn2Str(hr));
      return uFalse;
    }
    ULOG(APP, DEB0, "<%s> : haRegEvent(%s) OK", fn, haEventType2Str(t));
  }
  ULOG(APP, MIN, "<%s> : Ha Library Init OK", fn);

  if (xdiAltibaseConnect(uTrue) != xdiRtn_SUCCESS) {
    ULOG(APP, MIN, "<%s> : XDI_CONNECT() fail", fn);
    uStartCause(
        "no connection to the database hosts (DB_HOST1, DB_HOST2 of the system "
        "parameters)");
    return uFalse;
  }
  ULOG(APP, MIN, "<%s> : Xdi Library Init OK", fn);

  IpcInitOpt opt;
  ipcInitOptSetDefault(&opt);
  // Both values are 33554432 (32 * 1024 * 1024). They must be set after ipcInitOptSetDefault,
  // which would otherwise put its own values over them.
  opt.mConnQLen = 0x2000000;
  opt.mOutBuffSize = 0x2000000;
  // An application table takes the place of the built-in one at initialisation; without it the
  // built-in table is used directly.
  IpcMsgHandler *table =
      mCBList.mIpcMsgHandler != nullptr ? mCBList.mIpcMsgHandler : defaultIpcMsgHandler;
  IpcRtn ir = ipcInit(mWorld, mBlkName, mInstID, table, this, &opt, IpcEntityChoice_App, nullptr);
  if (ir != ipcRtn_SUCCESS) {
    ULOG(APP, MIN, "<%s> : ipcInit(%s, %u) fail err(%u:%s)", fn, mBlkName,
         static_cast<unsigned>(mInstID), static_cast<unsigned>(ir), ipcRtn2Str(ir));
    return uFalse;
  }
  // Only needed when the application brought its own table, since otherwise ipcInit already has
  // these rows. The loop ends at the row with message id 0, so defaultIpcMsgHandler must keep such
  // a closing row.
  if (mCBList.mIpcMsgHandler != nullptr) {
    // The application's rows keep their ids; the refusal of a shared id is only logged.
    for (IpcMsgHandler *row = defaultIpcMsgHandler; row->mMsgID != 0; row++) {
      if (ipcRegMsgHandler(row, nullptr) != ipcRtn_SUCCESS)
        ULOG(APP, MIN, "<%s>: ipcRegMsgHandler(%s) fail", fn, row->mMsgName);
      else
        ULOG(APP, MIN, "<%s>: ipcRegMsgHandler(%s) OK", fn, row->mMsgName);
    }
  }
  ir = ipcSetUnknownMsgMon(bcmUnknownMsgHandler, nullptr);
  if (ir != ipcRtn_SUCCESS) {
    ULOG(APP, MIN, "<%s> : ipcSetUnknownMsgMon() fail. err(%u:%s)", fn, static_cast<unsigned>(ir),
         ipcRtn2Str(ir));
    return uFalse;
  }
  ir = ipcSetEventMon(bcmIpcEventHandler, nullptr);
  if (ir != ipcRtn_SUCCESS) {
    ULOG(APP, MIN, "<%s> : ipcSetEventMon() fail. err(%u:%s)", fn, static_cast<unsigned>(ir),
         ipcRtn2Str(ir));
    return uFalse;
  }
  ir = ipcSetInitCompleteMon(bcmIpcInitCompleteFn, nullptr);
  if (ir != ipcRtn_SUCCESS) {
    ULOG(APP, MIN, "<%s> : ipcSetInitCompleteMon() fail. err(%u:%s)", fn, static_cast<unsigned>(ir),
         ipcRtn2Str(ir));
    return uFalse;
  }
  ULOG(APP, MIN, "<%s> : IPC Library Init OK", fn);

  // Must come before mInitConfig, because mInitCapaInfo copies mGssEntity into the SIP capacities
  // and would otherwise copy null.
  if (gssAppInit(mWorld, &mGssEntity) != uTrue) {
    ULOG(APP, MIN, "<%s> : gssAppInit() fail", fn);
    return uFalse;
  }
  ULOG(APP, MIN, "<%s> : Gss Library Init OK", fn);
  if (ccOalInit(mWorld, mBlkName, mInstID, nullptr, nullptr) != uTrue) {
    ULOG(APP, MIN, "<%s> : ccOalInit(%s,%u) fail", fn, mBlkName, static_cast<unsigned>(mInstID));
    return uFalse;
  }
  // Stands after ipcInit because mInitDbm passes g_IpcEntity on to dbmOpen.
  if (!mInitDbm()) {
    ULOG(APP, MIN, "<%s> : mInitDbm() fail", fn);
    return uFalse;
  }
  ULOG(APP, MIN, "<%s> : CommonWare Library Init OK", fn);
  return uTrue;
}

Boolean DidUror::mInitDbm() {
  const char *fn = "mInitDbm";
  if (mWithDBRM == uTrue) ULOG(APP, MIN, "<%s> ; request direct connection", fn);
  // mWithDBRM was settled in the constructor by the presence of mInitShadowFn, so a callback put
  // into mCBList later does not change the way of backup.
  DbmRtn r = dbmOpen(mWorld, g_IpcEntity, mBlkName, mInstID, mMyIpcID, mWithDBRM);
  if (r != dbmRtn_SUCCESS) {
    ULOG(APP, MAJ, "<%s> dbmOpen() fail. dbmRtn(%d)", fn, static_cast<int>(r));
    return uFalse;
  }
  r = dbmRegEvent(dbmEventType_DB_STATUS_CHANGED, handleDbm, nullptr);
  if (r != dbmRtn_SUCCESS) {
    ULOG(APP, MIN, "<%s> dbmRegEvent(DB_STATUS_CHANGED) fail. dbmRtn(%u)", fn,
         static_cast<unsigned>(r));
    return uFalse;
  }
  ULOG(APP, MIN, "<%s> : mInitDbm() OK", fn);
  return uTrue;
}

// Opens the system-parameter, fail-code and overload segments and logs the provisioned rows on the
// way. A missing system-information row or home domain is only logged, while a missing
// load-distribution row stops the start-up, because the block's own addresses come from it.
Boolean DidUror::mInitCscfWare() {
  const char *fn = "mInitCscfWare";
  if (ccInitSysParaShm(nullptr, nullptr, uFalse) != uTrue) {
    ULOG(APP, MIN, "<%s> : cscfDHOpen() fail", fn);
    uStartCause("the system-parameter segment (CSCF_SYS_PARAM_SHMKEY) cannot be opened");
    return uFalse;
  }
  ULOG(APP, MIN, "<%s> : DH Library Init OK", fn);
  if (ccInitFailCodeShm(nullptr, nullptr, uFalse) != uTrue) {
    ULOG(APP, MIN, "<%s> : ccInitFailCodeShm() fail", fn);
    uStartCause("the fail-code segment (CSCF_FAIL_CODE_SHMKEY) cannot be opened");
    return uFalse;
  }
  ULOG(APP, MIN, "<%s> : FailCode Library Init OK", fn);
  ULOG(APP, INFO, "[SYSTEM_INFO]");
  // The upper bound is included, so the last row, systemInfoType_reserved16, is logged as well.
  for (int t = systemInfoType_none; t <= systemInfoType_reserved16; t++) {
    B_systemInfoType type = static_cast<B_systemInfoType>(t);
    const R_CSCF_SYSTEM_INFO *r = cscfDHGetSystemInfo(type);
    if (r == nullptr) {
      ULOG(APP, MIN, "<%s> : cscfDHGetSystemInfo(%s) fail", fn, ccSystemInfoType2Str(type));
      continue;
    }
    // sizeof takes only the declared field size, and the extra byte is for the terminator that the
    // provisioned field may lack.
    char value[sizeof(r->C_VALUE) + 1], desc[sizeof(r->C_DESCR) + 1];
    fieldText(value, r->C_VALUE);
    fieldText(desc, r->C_DESCR);
    ULOG(APP, INFO, "<%s> : %s = %s. DESC[%s]", fn, ccSystemInfoType2Str(type),
         type == kHiddenInfoRow ? "****" : value, desc);
  }
  // Only checked and logged here; mInitClustInfo looks the row up again to take the addresses from
  // it.
  const R_CSCF_LD_INFO *ld = cscfDHGetLDInfo(mSysType);
  if (ld == nullptr) {
    ULOG(APP, MIN, "<%s> : cscfDHGetLDInfo(%s) fail", fn, ccSysType2Str(mSysType));
    uStartCause("no load-distribution row (R_CSCF_LD_INFO) of %s in the system parameters",
                ccSysType2Str(mSysType));
    return uFalse;
  }
  char dom[sizeof(ld->C_SYSTEM_DOMAIN) + 1], ip[sizeof(ld->C_IP) + 1];
  fieldText(dom, ld->C_SYSTEM_DOMAIN);
  fieldText(ip, ld->C_IP);
  ULOG(APP, INFO, "[LD INFO]");
  ULOG(APP, INFO, "SYS_TYPE(%s) SYSTEM_DOMAIN(%s) IP(%s) PORT(%u:%u", ccSysType2Str(ld->C_SYS_TYPE),
       dom, ip, static_cast<unsigned>(ld->C_PORT), static_cast<unsigned>(ld->C_TERM_PORT));
  const R_CSCF_HOME_DOMAIN *home = cscfDHGetDefDomain();
  if (home == nullptr) {
    ULOG(APP, MIN, "<%s> : cscfDHGetDefDomain() fail", fn);
  } else {
    char hd[sizeof(home->C_DOMAIN) + 1], hdesc[sizeof(home->C_DESCR) + 1];
    fieldText(hd, home->C_DOMAIN);
    fieldText(hdesc, home->C_DESCR);
    ULOG(APP, INFO, "[HOME DOMAIN]");
    ULOG(APP, INFO, "DOMAIN(%s)  DEF_AUTH_TYPE(%d)  SHM_IDX(%d)  DESC(%s)", hd,
         static_cast<int>(home->C_DEF_AUTH_TYPE), static_cast<int>(home->C_DOMAIN_SHM_IDX), hdesc);
  }
  if (ccInitOvldShm(mWorld, uFalse) != 1) {
    ULOG(APP, MIN, "<%s> : ccInitOvldShm() fail", fn);
    uStartCause("the overload segment (CSCF_OVLD) cannot be opened");
    return uFalse;
  }
  ULOG(APP, MIN, "<%s> : ccInitOvldShm() Init OK", fn);
  return uTrue;
}

// The capacities step has no result, so only the clusters and the SIP parameters can fail here.
Boolean DidUror::mInitConfig() {
  if (!mInitClustInfo()) return uFalse;
  mInitCapaInfo();
  return mInitSipParm();
}

// Takes the block's clusters from the HA client and its domain, addresses and ports from the
// load-distribution row, then gives each cluster an originating and a terminating transport point.
Boolean DidUror::mInitClustInfo() {
  const char *fn = "mInitClustInfo";
  HaVClust *list = nullptr;
  unsigned n = 0;
  // The list is not this object's own memory: as mInitEtc notes, the next look-up overwrites it.
  // Keep other HA look-ups out until the loop below has copied the ids.
  HaRtn hr = haGetMyVClust(&list, &n);
  if (hr != haRtn_SUCCESS) {
    ULOG(APP, MIN, "<%s> : GetMyVClust() fail. err(%u:%s)", fn, static_cast<unsigned>(hr),
         haRtn2Str(hr));
    return uFalse;
  }
  const uint32_t maxClust = sizeof(mClustInfo) / sizeof(mClustInfo[0]);
  // Two clusters fit and a third is refused, not dropped. The test stands before mClustNum is set,
  // so the count never exceeds the array on this path.
  if (n > maxClust) {
    ULOG(APP, MIN, "<%s> : ClustNuM(%u) over Max(%u)", fn, n, maxClust);
    return uFalse;
  }
  mClustNum = n;
  const R_CSCF_LD_INFO *ld = cscfDHGetLDInfo(mSysType);
  if (ld == nullptr) {
    ULOG(APP, MIN, "<%s> : cscfDHGetLDInfo(%s) fail", fn, ccSysType2Str(mSysType));
    uStartCause("no load-distribution row (R_CSCF_LD_INFO) of %s in the system parameters",
                ccSysType2Str(mSysType));
    return uFalse;
  }
  copyCut(mMyDomain, sizeof(mMyDomain), ld->C_SYSTEM_DOMAIN, sizeof(ld->C_SYSTEM_DOMAIN));
  // With the default IP mode on, the IPv4 and IPv6 texts go to separate fields and both URI forms
  // are filled. Otherwise there is one address, C_IP, and its version decides which URI form is
  // written; the other stays empty from mZero.
  if (ccUtilGetDefaultIPMode() != uFalse) {
    copyCut(mMyDomain_V6, sizeof(mMyDomain_V6), ld->C_SYSTEM_DOMAIN_V6,
            sizeof(ld->C_SYSTEM_DOMAIN_V6));
    copyCut(mMyIP, sizeof(mMyIP), ld->C_IP, sizeof(ld->C_IP));
    copyCut(mMyIP6, sizeof(mMyIP6), ld->C_IP_V6, sizeof(ld->C_IP_V6));
    copyCut(mMyIP4URI, sizeof(mMyIP4URI), mMyIP, sizeof(mMyIP));
    // An IPv6 address stands in brackets in a URI: 2001:db8::1 becomes [2001:db8::1]. The limit of
    // 44 characters plus two brackets and the terminator makes exactly the 47 bytes of the field.
    snprintf(mMyIP6URI, sizeof(mMyIP6URI), "[%.44s]", mMyIP6);
  } else {
    copyCut(mMyIP, sizeof(mMyIP), ld->C_IP, sizeof(ld->C_IP));
    mMyIPVer = ccUtilGetDefaultIPVer();
    if (mMyIPVer == ipVer_v6)
      snprintf(mMyIP6URI, sizeof(mMyIP6URI), "[%.44s]", mMyIP);
    else
      copyCut(mMyIP4URI, sizeof(mMyIP4URI), mMyIP, sizeof(mMyIP));
  }
  mMyOrigPort = static_cast<uint16_t>(ld->C_PORT);
  mMyTermPort = static_cast<uint16_t>(ld->C_TERM_PORT);
  ULOG(APP, DEB0, "<%s> : MyIP(%s) MyPort(%u:%u)", fn, mMyIP, static_cast<unsigned>(mMyOrigPort),
       static_cast<unsigned>(mMyTermPort));
  char ip[sizeof(ld->C_IP) + 1];
  fieldText(ip, ld->C_IP);
  B_ipVer ver = ccUtilGetDefaultIPVer();
  for (uint32_t i = 0; i < n; i++) {
    BcmClustInfo &c = mClustInfo[i];
    c.mVClustID = list[i].mID;
    // Index 0 takes C_PORT and index 1 C_TERM_PORT, the order mTpInfo promises. The address is the
    // same for all clusters, so two clusters give four points that differ between clusters only in
    // mClusterId.
    for (int k = 0; k < 2; k++) {
      SipTpInfo &tp = c.mTpInfo[k];
      memset(&tp, 0, sizeof(tp));
      tp.mProtocol = sipProtocol_udp;
      tp.mClusterId = c.mVClustID;
      bcmUtilSetSipAddress(&tp.mLocalAddr, ip,
                           static_cast<uint16_t>(k == 0 ? ld->C_PORT : ld->C_TERM_PORT), ver);
      ULOG(APP, DEB0, k == 0 ? "<%s> : %uth... OrigTP(%s)" : "<%s> : %uth... TermTP(%s)", fn, i,
           STR_SipTpInfo(&tp));
    }
  }
  return uTrue;
}

// Fills the SIP capacities for the system type, then adds what belongs to this process: the table
// ids, the instance, the GSS entity and the flag for creating shared memory.
void DidUror::mInitCapaInfo() {
  const char *fn = "mInitCapaInfo";
  BcmCapaFactor factor;
  memset(&factor, 0, sizeof(factor));
  bcmUtilGetCapaFactor(&factor, mSysType);
  BcmCapaInfo capa;
  memset(&capa, 0, sizeof(capa));
  bcmUtilCalCapaInfo(factor, &capa);
  // Has to run before the lines below, which test its maxima and write into the same record.
  bcmUtilGetSipCapa(mSysType, &mCapaInfo);
  // Only a table with room for entries takes an id. For block id 5 and a process that has taken
  // none yet, registrations get 0x05FF0000 and calls 0x05FF0001; without registrations, calls
  // would get 0x05FF0000. The ids carry no instance number, so instances of a block agree on them
  // only if they take them in the same order with the same capacities.
  if (mCapaInfo.mMaxBindNum != 0) mCapaInfo.mRegTableId[0] = static_cast<int32_t>(mAssignTblID());
  if (mCapaInfo.mMaxCallNum != 0) mCapaInfo.mCallTableId[0] = static_cast<int32_t>(mAssignTblID());
  if (mCapaInfo.mMaxSubsNum != 0) mCapaInfo.mSubsTableId[0] = static_cast<int32_t>(mAssignTblID());
  // Calls and subscriptions both use dialogs, so either one is enough for every dialog table to
  // get its own id.
  if (mCapaInfo.mMaxCallNum != 0 || mCapaInfo.mMaxSubsNum != 0)
    for (auto &id : mCapaInfo.mDlgTableId) id = static_cast<int32_t>(mAssignTblID());
  mCapaInfo.mInstID = mInstID;
  mCapaInfo.mCsmHandler = nullptr;
  mCapaInfo.mGssHandler = mGssEntity;
  // Only instance 0 is told to create the shared memory; the other instances get uFalse.
  mCapaInfo.mCreateShm = mInstID == 0 ? uTrue : uFalse;
  ULOG(APP, MIN, "<%s> : CapaInfo....\n%s", fn, STR_SipCapaInfo(&mCapaInfo));
}

Boolean DidUror::mInitMime() {
  const char *fn = "mInitMime";
  mMimeEntity = mimeInit(4, 131072, uTrue);
  if (mMimeEntity == nullptr) {
    ULOG(APP, MIN, "<%s> : mimeInit() fail", fn);
    return uFalse;
  }
  ULOG(APP, MIN, "<%s> : MimeEntity Library Init OK", fn);
  return uTrue;
}

void DidUror::mInitContext() {
  if (mCBList.mUserInitFn != nullptr)
    mCBList.mUserInitFn();
  else
    ULOG(APP, DEB3, "<%s> : NO CB", "mInitContext");
}

// Makes the OPTIONS manager, fills its function table and then registers the engine with it. The
// order matters because the engine is initialised from the table.
Boolean DidUror::mInitOpt() {
  const char *fn = "mInitOpt";
  mOptMgr = bcmOptMgrCreate(this);
  if (mOptMgr == nullptr) return uFalse;
  // The table of PIC functions is filled here; before, every slot is empty.
  bcmOptInitPicTbl();
  // The application's callback ran before this. If it registered an engine for this type,
  // mInitBcsm keeps that one and still answers uTrue.
  if (mInitBcsm(BCSM_TYPE_opt, optPICFunc) != uTrue) {
    ULOG(APP, MIN, "<%s> : mInitBcsm(BCSM_TYPE_opt) fail", fn);
    return uFalse;
  }
  return uTrue;
}

Boolean DidUror::mInitPA() {
  const char *fn = "mInitPA";
  if (bcmPaInit() == uFalse) {
    ULOG(APP, MIN, "<%s> : bcmPaInit() fail", fn);
    return uFalse;
  }
  // A failure here stops the start-up, whereas the same call during a switch-over has its result
  // ignored.
  if (mUpdatePA() != uTrue) {
    ULOG(APP, MIN, "<%s> : mUpdatePA() fail", fn);
    return uFalse;
  }
  return uTrue;
}

// Builds the IPC addresses of this instance and of the LCSH and NRSH blocks, then applies the
// retry time and the remaining provisioned parameters. Either block missing from the configuration
// makes the step fail.
Boolean DidUror::mInitEtc() {
  const char *fn = "mInitEtc";
  char a[64];
  IpcPhysicalID me = ipcMakePhID(mMyIpcID.ipcid_s.mHostID, mBlkID, mInstID);
  mMyPhyID = IpcAddrID(me.value);
  ULOG(APP, MIN, "MY IPC ID : %s", ipcUtilAddrID2Str(mMyPhyID, a));
  xBlockID lcsh = 0;
  ScfgRtn sr = scfgGetBlkID("LCSH", &lcsh);
  if (sr != scfgRtnSucc) {
    ULOG(APP, MIN, "<%s> : scfgGetBlkID(%s) fail. err(%u)", fn, "LCSH", static_cast<unsigned>(sr));
    return uFalse;
  }
  // Instance 0 of that block on this same host: a fixed physical address, unlike the cluster
  // address built for NRSH below.
  mLCSH = IpcAddrID(ipcMakePhID(mMyIpcID.ipcid_s.mHostID, lcsh, 0).value);
  ULOG(APP, MIN, "%s IPC ID : %s", "LCSH", ipcUtilAddrID2Str(mLCSH, a));
  xBlockID nrsh = 0;
  sr = scfgGetBlkID("NRSH", &nrsh);
  if (sr != scfgRtnSucc) {
    ULOG(APP, MIN, "<%s> : scfgGetBlkID(%s) fail. err(%u)", fn, "NRSH", static_cast<unsigned>(sr));
    return uFalse;
  }
  xHostID myHost = 0;
  scfgGetMyHostID(&myHost);
  HaVClust *list = nullptr;
  unsigned n = 0;
  if (haGetVClustByHostBlk(myHost, "NRSH", &list, &n) != haRtn_SUCCESS) {
    ULOG(APP, MIN, "<%s> : haGetVClustByBlkName fail blk(%s)", fn, "NRSH");
    return uFalse;
  }
  // The list lives in a buffer of the HA client that the next look-up overwrites.
  xVClustID ids[256];
  // Cuts the count to the size of ids; clusters beyond the first 256 are not considered.
  if (n > 256) n = 256;
  for (unsigned i = 0; i < n; i++) ids[i] = list[i].mID;
  xVClustID chosen = 0;
  bool found = false;
  // Looks for the first cluster with a server on this host. With ids 3 and 7 and only 7 having one
  // here, chosen is first 3, then 7, and found ends both loops.
  for (unsigned i = 0; i < n && !found; i++) {
    ULOG(APP, DEB0, "%s blk(%s) has VCID(%d)", fn, "NRSH", static_cast<int>(ids[i]));
    chosen = ids[i];
    HaVClust vc;
    memset(&vc, 0, sizeof(vc));
    if (haGetVClust(ids[i], &vc) != haRtn_SUCCESS) continue;
    // The count reported by the HA client is also held to HA_VCLUST_VSERVER_MAX, so a larger
    // number cannot lead past the array. A server whose host cannot be read counts as not being
    // here.
    for (uint32_t s = 0; s < vc.mVServerNum && s < HA_VCLUST_VSERVER_MAX && !found; s++) {
      xHostID h = 0;
      found = haGetHostID(vc.mVServerID[s], &h) == haRtn_SUCCESS && h == myHost;
    }
  }
  if (n == 0)
    ULOG(APP, MIN, "<%s> : blk(%s) has no VCID on host(%u). VCID(0)", fn, "NRSH",
         static_cast<unsigned>(myHost));
  // Names a virtual cluster and no host, so the address does not have to change when another host
  // takes the cluster over.
  IpcVirClustID addr;
  addr.u.mInstID = 0;
  addr.u.mBlkID = nrsh;
  addr.u.mVirClustID = chosen;
  addr.u.mRdmID = IPC_RDM_NOT_SPEC;
  addr.u.mChoice = IpcAddrChoice_VirClustAct;
  mNRSH = IpcAddrID(addr.value);
  ULOG(APP, MIN, "%s IPC ID : %s", "NRSH", ipcUtilAddrID2Str(mNRSH, a));
  // Must be set before the call to sipTrsSetMaxTrs below, which hands the value on to the SIP
  // stack.
  mRetryAfter = 120;
  ULOG(APP, MIN, "RETRY AFTER = %u", mRetryAfter);
  // The full transaction table's 503 tells the same wait (the table was made within its
  // maximum at the SIP stack's start).
  if (mSipEntity != nullptr)
    sipTrsSetMaxTrs(mSipEntity, bcmUtilGetSipTrsMax(mCapaInfo.mInitTrsNum), mRetryAfter);
  // The results of these two updates are not tested, so rows that cannot be read do not stop the
  // start-up.
  mUpdateCP();
  mUpdateParm();
  return uTrue;
}

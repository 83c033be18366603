// The program entry: command line, log, the application's services handed to the call model,
// the BCSMs this block owns, the registration data manager, then the event loop.
#include "app/QALM/QalmMain.h"

#include <getopt.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "app/QALM/Qalm3rdReg.h"
#include "app/QALM/QalmCallBcsm.h"
#include "app/QALM/QalmEntry.h"
#include "app/QALM/QalmHa.h"
#include "app/QALM/QalmReg.h"
#include "app/QALM/QalmRegData.h"
#include "app/QALM/QalmSubs.h"
#include "app/QALM/QalmTr.h"
#include "app/QALM/QalmUtil.h"
#include "base/Util/ULog.h"
#include "base/Util/UStart.h"
#include "platform/Scfg/Scfg.h"
#include "platform/Xdi/XdiAltibase.h"

namespace {

void qalmMainUsage(const char *prog) {
  printf("Usage : %s [-i instID]\n", prog);
  printf("           [-v]\n");
  fflush(stdout);
  exit(1);
}

// Asked for: the usage with what each option does, and a clean status.
void qalmMainHelp(const char *prog) {
  printf("Usage : %s [-i instID]\n", prog);
  printf("           [-v]\n");
  printf(
      "  -i instID   instance number of the block, 0 to 7 (default 0)\n"
      "  -v, -ver, --version\n"
      "              print the release name and build date, and exit\n"
      "  -vv         print the build's version texts, and exit\n"
      "  -h, --help  print this text, and exit\n"
      "QALM reads its configuration from the shared-memory segments the configuration loader\n"
      "writes, and logs as its log-level file says ($QEL_LOG_LEVEL, else\n"
      "$QEL_HOME/COMMON/config/QEL_LOG_LEVEL.ini; without one, every level to ./QALM_<instID>.log\n"
      "and the terminal). A start-up that fails ends with one line on standard error naming the\n"
      "cause and a non-zero status; SIGTERM ends QALM with a last log line and status 0.\n");
  fflush(stdout);
  exit(0);
}

// The one line a failed start-up leaves on standard error, whichever exit ended it.
void qalmStartFailLine() {
  if (!uStarting()) return;
  const char *cause = uStartCauseText();
  fprintf(stderr, "QALM: start-up failed: %s (log: %s)\n",
          cause[0] != '\0' ? cause : "the cause is in the log", g_destFile);
}

// SIGTERM, served in the loop: an operator's stop leaves its line in the log and a clean status.
void qalmTermHandler(BkWorld *, BkSensorSig *) {
  ULOG(APP, WARN, "<%s> : SIGTERM received, QALM stops", "qalmTermHandler");
  fflush(stdout);
  // Shared segments and peers outlive the process: nothing to undo, and no destructor of a
  // process that was serving should run now.
  _exit(0);
}

void qalmCatchTerm(BkWorld *world) {
  BkSensorSigOpt opt;
  bkSensorSigOptSetDefault(&opt);
  opt.mHandleSig = qalmTermHandler;
  opt.mSig = SIGTERM;
  BkSensorSig *sensor = nullptr;
  if (bkWorldRegister(world, &opt, &sensor) != bkRtn_SUCCESS)
    ULOG(APP, MIN, "<%s> : SIGTERM sensor not registered, SIGTERM ends QALM unlogged",
         "qalmCatchTerm");
}

}  // namespace

IpcMsgHandler g_QalmIpcHandlers[] = {
    {"CSCF_rsCxAuthentication", 0x2950bcf, ipcCxMsgHandler, nullptr},
    {"CSCF_rsCxRegNotify", 0x2950bca, ipcCxMsgHandler, nullptr},
    {"CSCF_rsCxDeRegNotify", 0x2950bcb, ipcCxMsgHandler, nullptr},
    {"CSCF_rqCxNetworkDereg", 0x1950bcc, ipcCxMsgHandler, nullptr},
    {"CSCF_rqCxUserProfileUpdate", 0x1950bce, ipcCxMsgHandler, nullptr},
    {"CSCF_rqCxOamDeReg", 0x1950bd0, ipcCxMsgHandler, nullptr},
    {"CSCF_rqCxOamReReg", 0x1950bd1, ipcCxMsgHandler, nullptr},
    {"CSCF_nfRelCall", 0x3950e40, qalmCallIpcMsgHandler, nullptr},
    {"CSCF_nfOperComplete", 0x3950e29, qalmCallIpcMsgHandler, nullptr},
    {"CSCF_nfSessEstablished", 0x3950e28, qalmCallIpcMsgHandler, nullptr},
    {"MA_rqRegElem", 0x186081d, RcvIpcTRCB, nullptr},
    {nullptr, 0, nullptr, nullptr},
};

void qalmFillCBList(BcmCBList *cb) {
  memset(cb, 0, sizeof(*cb));
  cb->mIpcMsgHandler = g_QalmIpcHandlers;
  cb->mHaAct2SbyFn = qalmHaAct2Sby;
  cb->mHaSby2ActFn = qalmHaSby2Act;
  cb->mSelectFn = qalmSelectFn;
  cb->mRequireUasFn = qalmSelectAnswersFn;
  cb->mTrsRecvHandler = qalmTrsRecvHandler;
  cb->mTrsEventFn = qalmTrsEventFn;
  cb->mTrsTraceFn = qalmTrsTraceFn;
  cb->mUnusalTraceFn = qalmUnusualTrsTraceFn;
  cb->mRegEvtRecvFn = qalmRegEvtRecvFn;
  cb->mRegTraceFn = qalmRegTraceFn;
  cb->mCallEvtRecvFn = qalmCallEvtRecvFn;
  cb->mCallTraceFn = qalmCallTraceFn;
  cb->mSubsEvtRecvFn = qalmSubsEvtRecvFn;
  cb->mSubsTraceFn = qalmSubsTraceFn;
  cb->mUserInitFn = qalmUserInitFn;
  cb->mNrcRecvFn = qalmNrcRecvFn;
  cb->mInitShadowFn = qalmInitShadowFn;
  cb->mRegCtxRemoveFn = qalmRegCtxRemoveFn;
}

int qalmMain(int argc, char **argv) {
  const char *fn = "main";
  const char *prog = argc > 0 && argv[0] != nullptr ? argv[0] : "QALM";

  // The version asked for anywhere wins, even where -i expects its value.
  for (int k = 1; k < argc; k++) {
    if (strcasecmp(argv[k], "-ver") == 0 || strcasecmp(argv[k], "-v") == 0 ||
        strcmp(argv[k], "--version") == 0) {
      print_version();
      exit(0);
    }
  }

  for (int k = 1; k < argc; k++) {
    if (strcmp(argv[k], "-h") == 0 || strcmp(argv[k], "--help") == 0) qalmMainHelp(prog);
  }

  long instId = 0;
  optind = 1;
  opterr = 1;
  int c;
  while ((c = getopt(argc, argv, "i:v")) != -1) {
    switch (c) {
      case 'i': {
        // A BCSM id keeps three instance bits: another value would make every context
        // another instance's.
        char *end = nullptr;
        errno = 0;
        long v = strtol(optarg, &end, 10);
        if (end == optarg || *end != '\0') {
          fprintf(stderr, "%s: -i '%s': not a number (the instance, 0 to 7)\n", prog, optarg);
          qalmMainUsage(prog);
        }
        if (errno != 0 || v < 0 || v > 7) {
          fprintf(stderr, "%s: -i %s: out of range (the instance, 0 to 7)\n", prog, optarg);
          qalmMainUsage(prog);
        }
        instId = v;
        break;
      }
      case 'v':
        printf("QEL_REL (%p)\n", static_cast<const void *>(&version_release));
        printf("QEL_REL (%s)\n", version_release);
        printf("QEL_TIME(%s)\n", qel_time);
        printf("QEL_DIR (%s)\n", qel_dir);
        printf("QEL_FILE(%s)\n", qel_file);
        printf("QEL_VER (%s)\n", version_string);
        printf("QEL_VIEW(%s)\n", qel_view);
        fflush(stdout);
        // Asked for and printed: a success.
        exit(0);
      default:
        qalmMainUsage(prog);
    }
  }
  uLogOpen("QALM", static_cast<int>(instId), nullptr, nullptr);
  uStartBegin();
  atexit(qalmStartFailLine);
  // Before memory is locked and the priority raised: without its configuration the process
  // cannot start, and says why.
  char why[256];
  if (!scfgCanOpen(why, sizeof(why))) {
    ULOG(APP, CRIT, "<%s> : %s", fn, why);
    uStartCause("%s", why);
    exit(-1);
  }

  BcmCBList cbList;
  qalmFillCBList(&cbList);

  g_QalmVar = new (std::nothrow) QalmVar;
  if (g_QalmVar == nullptr) {
    int e = errno;
    ULOG(APP, MIN, "<%s> : new malloc(%u) fail. err(%u:%s)", fn,
         static_cast<unsigned>(sizeof(QalmVar)), static_cast<unsigned>(e), strerror(e));
    exit(-1);
  }
  memset(static_cast<void *>(g_QalmVar), 0, sizeof(QalmVar));

  DidUror *bcm = DidUror::sCreate("QALM", static_cast<unsigned int>(instId), &cbList);
  if (bcm == nullptr || bcm->mIsValid != uTrue) {
    ULOG(APP, MIN, "<%s> : new DidUror(%s:%u) fail", fn, "QALM", static_cast<unsigned>(instId));
    exit(-1);
  }
  g_QalmVar->mBCM = bcm;

  struct {
    B_bcsmType type;
    const char *name;
    const BcsmPicFunc *table;
  } const bcsms[] = {
      {BCSM_TYPE_call, "BCSM_TYPE_call", callPICFunc},
      {BCSM_TYPE_tr, "BCSM_TYPE_tr", trPICFunc},
      {BCSM_TYPE_reg, "BCSM_TYPE_reg", regPICFunc},
  };
  for (const auto &b : bcsms) {
    if (bcm->mInitBcsm(b.type, b.table) != uTrue) {
      ULOG(APP, MIN, "<%s> : mInitBcsm(%s) fail", fn, b.name);
      exit(-1);
    }
  }

  qalm3rdRegReadWaitMs();

  g_QalmVar->mRegDataMgr = new (std::nothrow) QalmRegDataMgr();
  if (g_QalmVar->mRegDataMgr == nullptr) {
    ULOG(APP, MIN, "<%s> : new QalmRegDataMgr() fail", fn);
    exit(-1);
  }
  if (g_QalmVar->mRegDataMgr->mInitialize(&bcm->mCapaInfo) == 0) {
    ULOG(APP, MIN, "<%s> : QALM_REG_DATA_MGR->mInitialize() fail", fn);
    exit(-1);
  }

  qalmCatchTerm(bcm->mWorld);
  // In service from here: no database call may hold the loop past DB_CALL_TIMEOUT.
  xdiAltibaseInService();
  uStartEnd();
  bcm->mRun();
  delete bcm;
  return 0;
}

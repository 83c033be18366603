/*
 * Runs one block's end of the IPC: it works out the own address from the configuration, opens the
 * listening and outgoing connections, keeps the block's readiness state and sends messages. The
 * constructor reads addresses and limits, creates the TCP layer, the arrays, the handler table and
 * the shared memory, and hands over to mInitAfterShm once the shared memory is fully open. IpcConn
 * elements live in mConnArray; the relay and application arrays and the named members such as
 * mSmConn only point to them. A new connection goes through mNewConn, mConnInit, then mListen or
 * mConnect, and mFreeConn gives its element back. What an entity opens, and how it indexes its
 * connections, depends on mChoice.
 */
#include "platform/Ipc/IpcEntity.h"

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "base/Bk/BkCTCPClient.h"
#include "base/Bk/BkCTCPServer.h"
#include "base/Bk/BkTTm.h"
#include "base/Util/ULog.h"
#include "base/Util/UOutage.h"
#include "base/Util/UStart.h"
#include "platform/Ipc/IpcCfg.h"
#include "platform/Ipc/IpcInternal.h"
#include "platform/Ipc/IpcMsg.h"
#include "platform/Ipc/IpcUtil.h"

IpcEntity *g_IpcEntity = nullptr;
IpcMsg *g_IpcMsg = nullptr;

namespace {

// Both names are resolved by the constructor with instance 0, just to learn the block ids.
// mFindConn compares against those ids, so an entity that cannot resolve either name does not
// become valid.
constexpr const char *kBlkIPCSM = "ICSM";
constexpr const char *kBlkIPCRDM = "ICRD";

// A flood of connections grows the arrays step by step: the first growth of a flood is told,
// the next ones counted (UOutage).
UOutage sRdmGrow(ulog::APP, ulog::CRIT, "mRdmConnArray grow");
UOutage sAppGrow(ulog::APP, ulog::CRIT, "mAppConnArray grow");
UOutage sConnGrow(ulog::APP, ulog::CRIT, "mConnArray grow");

// The void pointer is cast to IpcConnPtrArray, so this callback fits the arrays of pointers and
// not mConnArray. mMaxEleNum is read as the new size, next to the old one passed in.
void rdmArrayGrow(void *c, int32_t old) {
  if (!sRdmGrow.hit()) return;
  ULOG(APP, CRIT, "mRdmConnArray grow (%d)->(%d)", static_cast<int>(old),
       static_cast<int>(static_cast<IpcConnPtrArray *>(c)->mMaxEleNum));
}
void appArrayGrow(void *c, int32_t old) {
  if (!sAppGrow.hit()) return;
  ULOG(APP, CRIT, "mAppConnArray grow (%d)->(%d)", static_cast<int>(old),
       static_cast<int>(static_cast<IpcConnPtrArray *>(c)->mMaxEleNum));
}
// mConnArray holds the connections themselves and has another type than the two pointer arrays,
// hence its own callback with its own cast. Exchanging the callbacks would read mMaxEleNum through
// the wrong type.
void connArrayGrowReal(void *c, int32_t old) {
  if (!sConnGrow.hit()) return;
  ULOG(APP, CRIT, "mConnArray grow (%d)->(%d)", static_cast<int>(old),
       static_cast<int>(static_cast<IpcConnArray *>(c)->mMaxEleNum));
}

// Reports the growth of a connection's output queue. The entity argument is unused, as the
// connection alone leads to its IpcConn and its queue.
void outBuffGrow(BkCTCPEntity *, BkCTCPConn *tconn, int oldMaxEleNum) {
  void *p = nullptr;
  // The user pointer has to be the IpcConn, as mRequestConnection sets it. Without one there is no
  // mPrintInfo to name the connection by, so the event is logged as invalid and dropped.
  if (tconn == nullptr || bkCTCPConnGetUserPtr(tconn, &p) != bkRtn_SUCCESS || p == nullptr) {
    ULOG(LIBIPCA, MIN, "Invalid Event] OutBuff Grow");
    return;
  }
  // The result of the next call is not tested; a pool left at null shows up as size 0 in the log
  // line.
  GenPool *pool = nullptr;
  bkCTCPConnGetOutgoingQ(tconn, &pool);
  ULOG(LIBIPCA, MIN, " %s Grow (%d) => (%d)", static_cast<IpcConn *>(p)->mPrintInfo(), oldMaxEleNum,
       pool != nullptr ? static_cast<int>(pool->mQueueSize) : 0);
}

}  // namespace

uint32_t ipcUtilAccessMultiplier() {
  return ipcUtilParamU32(IPC_ACCESS_MULT_PARAM, IPC_ACCESS_MULT_DEFAULT,
                         SCFG_PARAM("IPC_ACCESS_MULT").mMin, SCFG_PARAM("IPC_ACCESS_MULT").mMax);
}

// ---- construction

IpcEntity::IpcEntity(BkWorld *world, const char *blkName, uint8_t instID, IpcMsgHandler *msgHandler,
                     void *userPtr, const IpcInitOpt &opt, IpcEntityChoice choice,
                     Boolean initServer)
    : mWorld(world),
      mCTCPEntity(nullptr),
      mChoice(choice),
      mMyBState(IpcBlkState_NULL),
      mMyPhID(),
      mMyHostName(),
      mMyBlkName(),
      mMyPort(0),
      mRDMIdx(0),
      mRegRdmInfoOK(),
      mConnArray(nullptr),
      mMsgHandlerArray(nullptr),
      mUnknownMsgHandleFn(nullptr),
      mEventHandlerFn(nullptr),
      mNotifyInitCompleteFn(nullptr),
      mNotifyHostStateFn(nullptr),
      mNotifyBlkInfoFromAppFn(nullptr),
      mShm(nullptr),
      mLocalSvConn(nullptr),
      mRemoteSvConn(nullptr),
      mEtcSvConn(nullptr),
      mMcUDP(nullptr),
      mStatReportTmrID(0),
      mSmConn(nullptr),
      mLoopConn(nullptr),
      mRdmConnArray(nullptr),
      mRdmCurrentIdx(0),
      mHostCurrentIdx(0),
      mInstCurrentIdx(0),
      mVClustCurrentIdx(0),
      mVServerCurrentIdx(0),
      mAppConnArray(nullptr),
      mRdmConnMaxNum(0),
      mRdmConnOkNum(0),
      mAppDConnMaxNum(0),
      mAppDConnOkNum(0),
      mUserPtr(userPtr),
      mIsValid(uFalse),
      mIsComplete(uFalse),
      mBlkIdIPCRDM(0),
      mBlkIdIPCSM(0),
      mBlkIdCEPH(0),
      mOutBuffSize(0),
      mLoopConnQLen(opt.mLoopConnQLen),
      mOpRcvNum(opt.mOpRcvNum),
      mIpMode(bkIPvModeV4),
      mAccessMult(IPC_ACCESS_MULT_DEFAULT),
      mHostStateTmrID(0) {
  // Every early return below leaves mIsValid at uFalse and the object partly built. Whoever
  // creates an entity must therefore test mIsValid before using it; the destructor copes with
  // members that are still null.
  ULOG(LIBIPCA, CRIT, "<%s> One polling receive number[%d]", "IpcEntity",
       static_cast<int>(mOpRcvNum));
  if (blkName == nullptr) {
    ULOG(APP, MAJ, "Invalid NULL blkName for IpcEntity::IpcEntity()");
    return;
  }
  mMyBState = IpcBlkState_INIT;
  snprintf(mMyBlkName, sizeof(mMyBlkName), "%s", blkName);

  IpcConfigBase *config = ipcUtilConfig();
  if (config->Open() != uTrue) {
    ULOG(LIBIPCA, MIN, "<IpcEntity::IpcEntity> config.Open() fail");
    return;
  }
  // One id variable serves three look-ups in turn: the own block, the system manager and the
  // relay. What is needed from it has to be copied out before the next call overwrites it.
  IpcID id;
  if (config->GetMyIpcID(blkName, instID, &id) != uTrue) {
    ULOG(LIBIPCA, MIN, "<IpcEntity::IpcEntity> xCO_GetMyIpcID(%s,%d) Fail", blkName,
         static_cast<int>(instID));
    return;
  }
  // This must come before the host name, port and IP mode look-ups, which take the host and block
  // id from mMyPhID.
  mMyPhID = ipcIpcID2PhID(id, instID);
  char name[64] = {};
  if (config->HostID2Name(static_cast<xHostID>(mMyPhID.u.mHostID), name) != uTrue) {
    ULOG(LIBIPCA, MIN, "<IpcEntity::IpcEntity> xCO_HostID2Name(%s) Fail.",
         ipcUtilPhAddID2Str(mMyPhID));
    return;
  }
  // At most 16 characters of the name are kept, whatever the buffer holds. mInitRemoteSvConn later
  // uses mMyHostName as the key to look the own host up again.
  snprintf(mMyHostName, sizeof(mMyHostName), "%.16s", name);
  if (config->GetBlkID2Port(static_cast<xBlockID>(mMyPhID.u.mBlkID), &mMyPort, instID) != uTrue) {
    ULOG(LIBIPCA, MIN, "<IpcEntity::IpcEntity>xCO_GetBlkID2Port(0x%x,%d) Fail",
         static_cast<unsigned>(mMyPhID.u.mBlkID), static_cast<int>(instID));
    return;
  }
  if (config->GetIpcIpMode(static_cast<xHostID>(mMyPhID.u.mHostID), &mIpMode) != uTrue) {
    ULOG(LIBIPCA, MIN, "<IpcEntity::IpcEntity> xCO_GetIpcIpMode(%s,%d) Fail", mMyHostName,
         static_cast<int>(mMyPhID.u.mHostID));
    return;
  }
  ULOG(LIBIPCA, CRIT, "<IpcEntity::IpcEntity> my host(%d,%s) blk(0x%x,%s) inst(%d)",
       static_cast<int>(mMyPhID.u.mHostID), mMyHostName, static_cast<unsigned>(mMyPhID.u.mBlkID),
       mMyBlkName, static_cast<int>(instID));
  if (config->GetMyIpcID(kBlkIPCSM, 0, &id) != uTrue) {
    ULOG(LIBIPCA, MIN, "<IpcEntity::IpcEntity> xCO_GetMyIpcID(%s,%d) Fail", kBlkIPCSM, 0);
    return;
  }
  mBlkIdIPCSM = id.ipcid_s.mBlkID;
  if (config->GetMyIpcID(kBlkIPCRDM, 0, &id) != uTrue) {
    ULOG(LIBIPCA, MIN, "<IpcEntity::IpcEntity>xCO_GetMyIpcID(%s,%d) Fail", kBlkIPCRDM, 0);
    return;
  }
  mBlkIdIPCRDM = id.ipcid_s.mBlkID;
  mRdmCurrentIdx = 0;

  int maxRdm = 0;
  if (config->GetInstMaxOfBlk(kBlkIPCRDM, &maxRdm) != uTrue) {
    ULOG(LIBIPCA, MIN, "<ipcEntityReadMaxRDMNum> : get max instace num for %s. fail", kBlkIPCRDM);
    ULOG(APP, MAJ, "ipcEntityReadMaxRDMNum() Fail");
    return;
  }
  // The loop below writes mRegRdmInfoOK up to mRdmConnMaxNum with no check of its own, so this
  // test is what bounds it. Zero relays is accepted, and the relay conditions in mIsAllConnOK are
  // then met at once.
  if (maxRdm < 0 || maxRdm > static_cast<int>(IPC_MAX_RELAY_INST)) {
    ULOG(LIBIPCA, MIN, "<ipcEntityReadMaxRDMNum> Too big RDM maxNum(%d)/(%d)", maxRdm,
         static_cast<int>(IPC_MAX_RELAY_INST));
    ULOG(APP, MAJ, "ipcEntityReadMaxRDMNum() Fail");
    return;
  }
  mRdmConnMaxNum = static_cast<uint16_t>(maxRdm);
  ULOG(LIBIPCA, CRIT, "<ipcEntityReadMaxRDMNum> mRdmConnMaxNum: %d", maxRdm);
  for (uint32_t k = 0; k < mRdmConnMaxNum; k++) mRegRdmInfoOK[k] = uFalse;
  mAccessMult = ipcUtilAccessMultiplier();
  mAuthWaitMax =
      ipcUtilParamU32(IPC_AUTH_WAIT_MAX_PARAM, IPC_AUTH_WAIT_MAX_DEFAULT,
                      SCFG_PARAM("IPC_AUTH_WAIT_MAX").mMin, SCFG_PARAM("IPC_AUTH_WAIT_MAX").mMax);
  mAuthWaitMs =
      ipcUtilParamU32(IPC_AUTH_WAIT_MS_PARAM, IPC_AUTH_WAIT_MS_DEFAULT,
                      SCFG_PARAM("IPC_AUTH_WAIT_MS").mMin, SCFG_PARAM("IPC_AUTH_WAIT_MS").mMax);

  // The 100 ms timer resolution has to be set up before mSetRepeatTimer is used, since that method
  // asks for TTM_100Msec. The statistics timer further down depends on it.
  if (bkTTmInit(world, TTM_100Msec) != bkRtn_SUCCESS) {
    ULOG(APP, MAJ, "bkTTmInit(TTM_100Msec) Fail");
    return;
  }

  BkCTCPInitOpt copt;
  bkCTCPInitOptSetDefault(&copt);
  // Start size and growth step are the same number: 8 inter and 24 intra connections give 32
  // elements and a step of 32.
  copt.mMaxEleNum = opt.mInterConnNum + opt.mIntraConnNum;
  copt.mGrowNum = copt.mMaxEleNum;
  // Zero in the options means "not given" and selects the default. The queue length follows the
  // buffer length, so one option sets both.
  copt.mBuffLen = opt.mConnQLen != 0 ? opt.mConnQLen : IPC_DEFAULT_QLEN;
  copt.mQueueLen = copt.mBuffLen;
  // Answers waiting together (the HSS's, DBRM's) are served in one pass; the configured buffer
  // (larger than the largest message) stays.
  bkCTCPInitOptForBursts(&copt);
  // The head length must be the one mSend puts in front of each body, since mSend passes on
  // IPC_MSG_HEAD_LEN plus mBodyLen bytes as one message.
  copt.mHandleHead = ipcConnCTCPHandleHead;
  copt.mHeadLen = IPC_MSG_HEAD_LEN;
  copt.mPoolGrowNum = 0;
  copt.mSockBuffLen = opt.mOutBuffSize != 0 ? opt.mOutBuffSize : IPC_DEFAULT_SOCK_BUFF;
  copt.mOutBuffGorwNotifyFn = outBuffGrow;
  ULOG(LIBIPCA, DEB0,
       "<IpcEntity> mChoice=%d, mBuffLen=%d, mQueueLen=%d, mSockBuffLen=%d, "
       "mPoolGrowNum=%d",
       static_cast<int>(mChoice), static_cast<int>(copt.mBuffLen), static_cast<int>(copt.mQueueLen),
       static_cast<int>(copt.mSockBuffLen), static_cast<int>(copt.mPoolGrowNum));
  // The entity itself goes in as the user pointer, which ties the TCP layer to this object's
  // lifetime. On failure the member is set back to null so that the destructor does not destroy a
  // TCP entity that was not created.
  if (bkCTCPInit(world, bkCTCPEntityHead, ipcConnCTCPHandleRead, ipcConnCTCPHandleEvent, this,
                 &copt, &mCTCPEntity) != bkRtn_SUCCESS) {
    mCTCPEntity = nullptr;
    ULOG(APP, MAJ, "\tbkCTCPInit\tFail");
    return;
  }

  // The sizes follow the way the arrays are indexed. A relay indexes mRdmConnArray by host id and
  // mAppConnArray by block times 256 plus instance, so it needs a wide range in both. Other
  // entities index relays by instance and take any free slot for applications.
  uint32_t rdmNum = mChoice == IpcEntityChoice_IPCRDM ? IPC_MAX_HOST_NUM : mRdmConnMaxNum;
  uint32_t appNum = mChoice == IpcEntityChoice_IPCRDM ? 65535 : IPC_APP_CONN_ARRAY_NUM;
  // Two failures are possible here: no memory gives null, because of nothrow, and a constructor
  // that could not finish leaves mIsValid unset. The three connection arrays must stand before
  // mInitAfterShm runs, as mNewConn uses mConnArray without testing it.
  mRdmConnArray = new (std::nothrow) IpcConnPtrArray(rdmNum, rdmNum, nullptr, this, rdmArrayGrow);
  if (mRdmConnArray == nullptr || mRdmConnArray->mIsValid != uTrue) {
    ULOG(APP, MAJ, "mRdmConnArray = new IpcConnPtrArray(%d,%d) Fail. err(%s)",
         static_cast<int>(rdmNum), static_cast<int>(rdmNum), errorData.string);
    return;
  }
  mConnArray = new (std::nothrow) IpcConnArray(rdmNum, rdmNum, nullptr, this, connArrayGrowReal);
  if (mConnArray == nullptr || mConnArray->mIsValid != uTrue) {
    ULOG(APP, MAJ, "mConnArray = new IpcConnArray(%d,%d) Fail. err(%s)", static_cast<int>(rdmNum),
         static_cast<int>(rdmNum), errorData.string);
    return;
  }
  mAppConnArray = new (std::nothrow) IpcConnPtrArray(appNum, appNum, nullptr, this, appArrayGrow);
  if (mAppConnArray == nullptr || mAppConnArray->mIsValid != uTrue) {
    ULOG(APP, MAJ, "mAppConnArray = new IpcConnPtrArray(%d,%d) Fail. err(%s)",
         static_cast<int>(appNum), static_cast<int>(appNum), errorData.string);
    return;
  }
  mMsgHandlerArray =
      new (std::nothrow) IpcMsgHandlerArray(IPC_HANDLER_ARRAY_NUM, IPC_HANDLER_ARRAY_NUM);
  if (mMsgHandlerArray == nullptr) {
    ULOG(APP, MAJ, "mMsgHandlerArray = new IpcMsgHandlerArray(100,100) Fail err(%s)",
         errorData.string);
    return;
  }
  // The table is filled before mInitAfterShm opens connections, so a message that comes in on one
  // of them already finds its handler.
  if (mRegisterMsgHandler(msgHandler) != uTrue) {
    ULOG(APP, MAJ, "mRegisterMsgHandler() Fail");
    return;
  }
  mShm = new (std::nothrow) IpcShm(mChoice, static_cast<xHostID>(mMyPhID.u.mHostID), this);
  if (mShm == nullptr || mShm->mIsValid != uTrue) {
    ULOG(APP, MAJ, "mShm = new IpcShm() Fail");
    return;
  }
  // Shared memory that is not fully open yet is no error: the entity becomes valid without its
  // servers and connections, and they exist only once mInitAfterShm has run. If the memory is
  // open, a failure to set them up makes the entity invalid.
  if (mShm->mAllOpenOK == uTrue && mInitAfterShm(initServer) != uTrue) {
    ULOG(LIBIPCA, MIN, "<IpcEntity::IpcEntity> mInitAfterShm() Fail");
    return;
  }
  // A missing statistics timer is logged and the construction goes on, because message traffic
  // does not depend on it. Entities other than applications do not start it.
  if (mChoice == IpcEntityChoice_App &&
      mSetRepeatTimer(IPC_STAT_REPORT_MS, ipcInternalStatisticsReportCb, &mStatReportTmrID) !=
          uTrue)
    ULOG(LIBIPCA, MIN, "<ipcInternalStatisticsReportCb> skPTmSet(%d) Fail",
         static_cast<int>(IPC_STAT_REPORT_MS));
  // The option is kept as given, so it can be 0 here although the TCP layer was set up with
  // IPC_DEFAULT_SOCK_BUFF.
  mOutBuffSize = opt.mOutBuffSize;
  ULOG(LIBIPCA, DEB3, "<IpcEntity::IpcEntity> mLoopConnQLen[%d] mOutBuffSize[%d]",
       static_cast<int>(mLoopConnQLen), static_cast<int>(mOutBuffSize));
  // This stays the last step, so that uTrue means every mandatory step above has succeeded.
  mIsValid = uTrue;
}

// Takes the entity down in the reverse direction of its dependencies: timers, connections, TCP
// layer, arrays, shared memory. It also runs for an entity whose constructor stopped early, hence
// the null and zero tests.
IpcEntity::~IpcEntity() {
  // Timers set through mSetRepeatTimer carry this object as their user pointer, so none may be
  // left to fire once the members start to go away.
  ipcInternalCancelTimers(this);
  if (mAuthWaitTmrID != 0) bkTTmCancel(mAuthWaitTmrID);
  mAuthWaitTmrID = 0;
  if (mStatReportTmrID != 0) bkTTmCancel(mStatReportTmrID);
  mStatReportTmrID = 0;
  // Every connection is cleaned first: its reconnection timer carries it, its loop transport
  // calls back into it.
  if (mConnArray != nullptr) {
    // Both limits are tested because the highest id used and the allocated size are separate
    // numbers. Slots inside the range may be empty; mFind fails for them and they are skipped.
    for (uint32_t i = 0; i < mConnArray->mMaxEleId && i < mConnArray->mMaxEleNum; i++) {
      IpcConn *c = nullptr;
      if (mConnArray->mFind(i, &c, nullptr) == uTrue && c != nullptr) c->mConnClean();
    }
  }
  // The TCP connections carry pointers to elements of mConnArray as user pointers, so the TCP
  // layer goes while those elements still exist.
  if (mCTCPEntity != nullptr) bkCTCPDestroy(mCTCPEntity);
  mCTCPEntity = nullptr;
  delete mMsgHandlerArray;
  // This frees the connections themselves. The two arrays deleted next hold pointers to them, so
  // their entries must not be followed from here on.
  delete mConnArray;
  delete mRdmConnArray;
  delete mAppConnArray;
  delete mShm;
  mMsgHandlerArray = nullptr;
  mConnArray = nullptr;
  mRdmConnArray = mAppConnArray = nullptr;
  mShm = nullptr;
  // These five pointed into mConnArray, which is gone by now. They own nothing and are just
  // cleared.
  mSmConn = mLoopConn = mLocalSvConn = mRemoteSvConn = mEtcSvConn = nullptr;
}

// Gives the name for connections inside the own host, matching the configured IP mode. Any other
// mode gives null, which callers must test before they use the name; mInitLocalSvConn and
// mRequestConnection give up in that case.
const char *IpcEntity::mLocalName() const {
  if (mIpMode == bkIPvModeV6) return "localhost6";
  if (mIpMode == bkIPvModeV4) return "localhost";
  return nullptr;
}

// Takes an element of mConnArray by storing a blank connection in it. The result is not usable
// yet: the caller must run mConnInit next, and give the element back with mReset if that fails.
IpcConn *IpcEntity::mNewConn(const char *who) {
  IpcConn blank;
  uint32_t idx = 0;
  IpcConn *c = mConnArray->mSet(&blank, nullptr, &idx);
  if (c == nullptr) {
    ULOG(LIBIPCA, CRIT, "<%s> mConnArray->mSet fail", who);
    return nullptr;
  }
  // The element remembers its own index, because mFreeConn gets just the pointer and needs the
  // index to release it.
  c->mConnArrayID = idx;
  return c;
}

// Prepares a listening connection without opening it; mListen does that. It carries the own
// physical address, since a server has no single peer.
IpcConn *IpcEntity::mNewSvConn(const char *who, uint16_t port) {
  IpcConn *c = mNewConn(who);
  if (c == nullptr) return nullptr;
  if (c->mConnInit(this, mMyPhID, IpcConnChoice_TCP, IpcConnClass_Server, IpcConnWith_App, uFalse,
                   c->mConnArrayID, port) != uTrue) {
    ULOG(LIBIPCA, CRIT, "<%s> mConnArray->mInitConn fail", who);
    // Plain mReset instead of mFreeConn: the initialisation failed, so mConnClean is not run on
    // it.
    mConnArray->mReset(c->mConnArrayID);
    return nullptr;
  }
  return c;
}

namespace {

// Why a listen at start-up failed, asked of the system again (a bind on the same address): the
// bind's own error is gone by the time the event library answers.
void listenCause(BkIPvMode mode, const char *addr, uint16_t port) {
  // The diagnosis is made during start-up only; later listen failures return here without the
  // extra name look-up and binds.
  if (!uStarting()) return;
  addrinfo hints;
  memset(&hints, 0, sizeof(hints));
  // With any mode other than IPv4 or IPv6 the resolver may return addresses of both families, and
  // the loop below tries them in turn.
  hints.ai_family = mode == bkIPvModeV6 ? AF_INET6 : mode == bkIPvModeV4 ? AF_INET : AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // The longest port text, 65535, takes six bytes with its terminator.
  char service[8];
  snprintf(service, sizeof(service), "%u", static_cast<unsigned>(port));
  addrinfo *res = nullptr;
  int rc = getaddrinfo(addr, service, &hints, &res);
  // getaddrinfo returns its own error codes, which gai_strerror translates; strerror would give
  // the text of an unrelated error.
  if (rc != 0) {
    uStartCause("cannot listen on the IPC address %s:%u: %s", addr, static_cast<unsigned>(port),
                gai_strerror(rc));
    return;
  }
  // Holds the error of the latest attempt and becomes 0 as soon as one address can be bound. If
  // the first address is in use and the second binds, err ends as 0 and the message says that the
  // bind was not the cause.
  int err = 0;
  for (addrinfo *ai = res; ai != nullptr; ai = ai->ai_next) {
    int fd = socket(ai->ai_family, ai->ai_socktype, ai->ai_protocol);
    if (fd < 0) {
      err = errno;
      continue;
    }
    int one = 1;
    // Without this option, old connections still in TIME_WAIT on the port could make the trial
    // bind fail, and the message would name a cause of its own making.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    // errno is saved before close, which may overwrite it. The socket is closed at once, so the
    // trial does not keep the port occupied.
    err = bind(fd, ai->ai_addr, ai->ai_addrlen) == 0 ? 0 : errno;
    close(fd);
    if (err == 0) break;
  }
  freeaddrinfo(res);
  uStartCause("cannot listen on the IPC address %s:%u: %s", addr, static_cast<unsigned>(port),
              err != 0 ? strerror(err) : "the listen failed, the bind did not");
}

}  // namespace

Boolean IpcEntity::mListen(IpcConn *conn, const char *who, BkIPvMode mode, char *addr,
                           uint16_t port, char pri, IpcConn **slot) {
  BkCTCPInitServerOpt so;
  bkCTCPInitServerOptSetDefault(&so);
  so.mPri = pri;
  so.mIsRetry = uFalse;
  so.mIsSoftClose = uTrue;
  BkCTCPConn *t = nullptr;
  *slot = conn;
  // The slot is already filled at this point, so code that runs from inside this call finds the
  // connection through the entity's member. A null transport with a success code counts as failure
  // too.
  if (bkCTCPInitializeServer(mCTCPEntity, mode, addr, port, conn, &so, &t) != bkRtn_SUCCESS ||
      t == nullptr) {
    ULOG(LIBIPCA, MIN, "<IpcEntity::%s> mTCPEntity->mInitializeServer(%s,%d) Fail", who, addr,
         static_cast<int>(port));
    listenCause(mode, addr, port);
    *slot = nullptr;
    // A failed listen gives the connection back here and clears the slot. Callers must not free or
    // use conn afterwards; mConnect differs, as it leaves the freeing to its caller.
    mFreeConn(conn);
    return uFalse;
  }
  conn->uc.mTCP = t;
  return uTrue;
}

// Starts a timer that has the entity as its user pointer, so it must be cancelled before the
// entity dies. The id is written on success only; a member that starts at 0 stays 0 after a
// failure, and the destructor reads 0 as "no timer".
Boolean IpcEntity::mSetRepeatTimer(uint32_t ms, BkTTmHandle fn, uint32_t *tmrID) {
  BkTTmInfo ti;
  ti.mTimeMsec = ms;
  ti.mRepeatNum = 0;
  ti.mUserPtr = this;
  ti.mTTmHandle = fn;
  ti.mRes = TTM_100Msec;
  unsigned int id = 0;
  if (bkTTmSet(ti, &id) != bkRtn_SUCCESS) return uFalse;
  *tmrID = id;
  return uTrue;
}

// Gives back one connection: clean it, then release its element. It does not touch mSmConn,
// mLoopConn, the server members or the pointer arrays, so a caller must clear whatever still
// refers to the connection.
void IpcEntity::mFreeConn(IpcConn *conn) {
  if (conn == nullptr) return;
  // The index is read first, so the release does not depend on what mConnClean leaves in the
  // element.
  uint32_t idx = conn->mConnArrayID;
  conn->mConnClean();
  if (mConnArray != nullptr) mConnArray->mReset(idx);
}

// Opens what the entity's role needs. The system manager gets its local server alone, a relay adds
// the remote server and its connections to the system manager and other relays, and an application
// has a loop connection as well. The first failure ends it; what was opened before stays for the
// destructor.
Boolean IpcEntity::mInitAfterShm(Boolean initServer) {
  if (initServer == uTrue && mInitLocalSvConn() != uTrue) {
    ULOG(APP, MAJ, "mInitLocalSvConn() Fail");
    return uFalse;
  }
  // The loop connection carries messages an application sends to itself. mFindConn returns it for
  // the own address, so for the other roles that look-up gives null.
  if (mChoice == IpcEntityChoice_App) {
    if (mInitLoopConn() != uTrue) {
      ULOG(APP, MAJ, "mInitLocalSvConn() Fail");
      return uFalse;
    }
  } else {
    ULOG(LIBIPCA, DEB0, "for entity choice(%s) --> do not need loopBack conn",
         ipcUtilEntityChoice2Str(mChoice));
  }
  // The steps below lead to the system manager and the relays. The system manager does not connect
  // to itself and requests no relay connections here.
  if (mChoice == IpcEntityChoice_IPCSM) return uTrue;
  if (initServer == uTrue && mInitRemoteSvConn() != uTrue) {
    ULOG(APP, MAJ, "mInitRemoteSvConn() Fail");
    return uFalse;
  }
  if (mInitConnWithIPCSM() != uTrue) {
    ULOG(APP, MAJ, "mInitConnWithIPCSM() Fail");
    return uFalse;
  }
  if (mInitConnWithLocalIPCRDM() != uTrue) {
    ULOG(APP, MAJ, "mInitConnWithLocalIPCRDM() Fail");
    return uFalse;
  }
  return uTrue;
}

// Opens the server for peers on the own host, on the loopback name. It uses the same port as the
// remote server, which is possible because the two listen on different addresses.
Boolean IpcEntity::mInitLocalSvConn() {
  IpcConn *c = mNewSvConn("mInitLocalSvConn", mMyPort);
  if (c == nullptr) return uFalse;
  const char *name = mLocalName();
  if (name == nullptr) {
    ULOG(LIBIPCA, CRIT, "<mInitLocalSvConn> Unsupported IP version(%d)", static_cast<int>(mIpMode));
    mFreeConn(c);
    return uFalse;
  }
  // The name is a string literal although the parameter is not const, so mListen and what it calls
  // must not write to it.
  return mListen(c, "mInitLocalSvConn", mIpMode, const_cast<char *>(name), mMyPort, 0,
                 &mLocalSvConn);
}

// The loop connection has no port and no client or server side. mLoopConn is set after a
// successful initialisation, so it does not point to an element that was given back.
Boolean IpcEntity::mInitLoopConn() {
  IpcConn *c = mNewConn("mInitLoopConn");
  if (c == nullptr) return uFalse;
  if (c->mConnInit(this, mMyPhID, IpcConnChoice_Loop, IpcConnClass_DontCare, IpcConnWith_App,
                   uFalse, c->mConnArrayID, 0) != uTrue) {
    ULOG(LIBIPCA, CRIT, "<mInitLoopConn> mConnArray->mInitConn fail");
    mConnArray->mReset(c->mConnArrayID);
    return uFalse;
  }
  mLoopConn = c;
  return uTrue;
}

// Opens the server for other hosts, on the host's configured IPC address. The connection element
// is taken first, so each failed look-up below has to free it.
Boolean IpcEntity::mInitRemoteSvConn() {
  IpcConn *c = mNewSvConn("mInitRemoteSvConn", mMyPort);
  if (c == nullptr) return uFalse;
  // The own host as the topology names it, whichever source stands behind it.
  xHostID host = 0;
  if (ipcUtilConfig()->HostName2ID(mMyHostName, &host) != uTrue) {
    ULOG(LIBIPCA, MIN, "<IpcsmHostAlive::mRequestConnectionToPeerHostSM> scfgGetHostID fail");
    mFreeConn(c);
    return uFalse;
  }
  char addr[64] = {};
  // The mode is passed by pointer along with the address buffer, so the look-up can replace the
  // entity's own mode by the one that fits the address.
  BkIPvMode mode = mIpMode;
  if (ipcUtilConfig()->HostID2IpcAddr(host, &mode, addr, sizeof(addr)) != uTrue) {
    ULOG(LIBIPCA, MIN, "<IpcsmHostAlive::mRequestConnectionToPeerHostSM> HostID2IpcAddr fail");
    mFreeConn(c);
    return uFalse;
  }
  return mListen(c, "mInitRemoteSvConn", mode, addr, mMyPort, 0, &mRemoteSvConn);
}

// Requests the connection to the system manager, instance 0 on the own host, which makes
// mRequestConnection use the loopback name. mPlace puts it in no array, so mSmConn is the entity's
// way to find it again.
Boolean IpcEntity::mInitConnWithIPCSM() {
  xui16 port = 0;
  if (ipcUtilConfig()->GetBlkID2Port(mBlkIdIPCSM, &port, 0) != uTrue) {
    ULOG(LIBIPCA, MIN, "<IpcEntity::mRequestConnection> xCO_GetBlkID2Port(0x%x, %d) Fail",
         static_cast<unsigned>(mBlkIdIPCSM), 0);
    return uFalse;
  }
  IpcPhysicalID ph = ipcMakePhID(mMyPhID.u.mHostID, mBlkIdIPCSM, 0);
  IpcConn *c = mRequestConnection(ph, nullptr, this, uTrue, port, IPC_CONN_RETRY_TOUT, 0,
                                  IpcConnWith_IPCSM, mIpMode, nullptr);
  if (c == nullptr) {
    ULOG(LIBIPCA, MIN, "<IpcEntity::mInitConnWithIPCSM> mSmConn=mRequestConnection() Fail");
    return uFalse;
  }
  mSmConn = c;
  return uTrue;
}

Boolean IpcEntity::mInitConnWithLocalIPCRDM() {
  // A relay starts after its own instance, so each pair of relays on a host gets one request and
  // not two. With three relays, 0 requests 1 and 2, 1 requests 2, and 2 requests none. Other
  // entities start at 0 and reach every relay.
  uint32_t first = mChoice == IpcEntityChoice_IPCRDM ? mMyPhID.u.mInstID + 1u : 0u;
  for (uint32_t i = first; i < mRdmConnMaxNum; i++) {
    xui16 port = 0;
    IpcConn *c = nullptr;
    if (ipcUtilConfig()->GetBlkID2Port(mBlkIdIPCRDM, &port, static_cast<xuc8>(i)) != uTrue) {
      ULOG(LIBIPCA, MIN, "<IpcEntity::mRequestConnection> xCO_GetBlkID2Port(0x%x, %d) Fail",
           static_cast<unsigned>(mBlkIdIPCRDM), static_cast<int>(i));
    } else {
      IpcPhysicalID ph = ipcMakePhID(mMyPhID.u.mHostID, mBlkIdIPCRDM, i);
      c = mRequestConnection(ph, nullptr, this, uTrue, port, IPC_CONN_RETRY_TOUT, 0,
                             IpcConnWith_IPCRDM, mIpMode, nullptr);
    }
    if (c == nullptr) {
      ULOG(LIBIPCA, MIN, "<IpcEntity::mInitConnWithEachLocalIPCRDM> mRequestConnection(%d) Fail",
           static_cast<int>(i));
      ULOG(LIBIPCA, MIN, "mInitConnWithEachLocalIPCRDM(%d) Fail", static_cast<int>(i));
      // One relay that cannot be requested fails the whole step. The requests made before it stay
      // in place and are not undone here.
      return uFalse;
    }
    ULOG(LIBIPCA, INFO, "mInitConnWithEachLocalIPCRDM(%d) OK", static_cast<int>(i));
  }
  return uTrue;
}

// ---- connection requests

Boolean IpcEntity::mConnect(IpcConn *conn, const char *who, const char *localHostName,
                            const char *remoteHostName, BkIPvMode remoteMode, uint16_t port,
                            uint32_t retryTout, uint32_t retryNum) {
  // Asks the TCP layer for an outgoing connection. Success means that the request was accepted,
  // not that the peer has answered. On failure conn is left to the caller to free.
  BkCTCPReqConnOpt o;
  bkCTCPReqConnOptSetDefault(&o);
  o.mPri = 1;
  o.mIsSoftClose = uTrue;
  o.mRetryTout = retryTout;
  o.mRetryNum = retryNum;
  BkCTCPConn *t = nullptr;
  // The names are copied because the call below takes writable text; each is cut at 63 characters.
  // A missing local name becomes an empty string, which is passed on as null.
  char rem[64], loc[64];
  snprintf(rem, sizeof(rem), "%s", remoteHostName);
  snprintf(loc, sizeof(loc), "%s", localHostName != nullptr ? localHostName : "");
  if (bkCTCPRequestConnection(mCTCPEntity, remoteMode, rem, port, loc[0] != '\0' ? loc : nullptr, 0,
                              conn, &o, &t) != bkRtn_SUCCESS ||
      t == nullptr) {
    ULOG(LIBIPCA, MIN, "conn->u.mTCP = mTCPEntity->mRequestConnection(%s,%d) Fail", rem,
         static_cast<int>(port));
    (void)who;
    return uFalse;
  }
  conn->uc.mTCP = t;
  ULOG(LIBIPCA, DEB2, "conn->u.mTCP = mTCPEntity->mRequestConnection(%s,%d) OK", rem,
       static_cast<int>(port));
  return uTrue;
}

// Enters a connection in the relay array under a fixed index, so it can be found without a search.
// mFindConn has to derive the index in the same way.
Boolean IpcEntity::mSet2RdmArray(IpcConn *conn) {
  if (conn == nullptr || mRdmConnArray == nullptr) return uFalse;
  // A relay holds one connection per peer host and uses the host id: a peer on host 7 goes to slot
  // 7. Any other entity holds one per relay channel and uses the instance: relay 2 goes to slot 2.
  uint32_t idx;
  if (mChoice == IpcEntityChoice_IPCRDM) {
    idx = conn->mPhID.u.mHostID;
  } else {
    idx = conn->mPhID.u.mInstID;
    // Relay channels are 0 to 14: the channel travels in a 4-bit field.
    if (idx >= IPC_MAX_RDM_NUM) {
      ULOG(LIBIPCA, MIN,
           "<IpcEntity::mSet2RdmArray> conn=mRdmConnArray->mISet(%d) Fail. "
           "err(%s)",
           static_cast<int>(idx), "relay channel out of range");
      return uFalse;
    }
  }
  IpcConnPtr p = conn;
  if (mRdmConnArray->mISet(&p, idx, nullptr, uFalse) == nullptr) {
    ULOG(LIBIPCA, MIN, "<IpcEntity::mSet2RdmArray> conn=mRdmConnArray->mISet(%d) Fail. err(%s)",
         static_cast<int>(idx), errorData.string);
    return uFalse;
  }
  // The index is recorded after the entry has been made. mRequestDisConn reads a negative mArrayID
  // as "in no array", so it must not be set for a connection that was not entered.
  conn->mArrayID = static_cast<int32_t>(idx);
  ULOG(LIBIPCA, DEB0, "<IpcEntity::mSet2RdmArray> mRdmConnArray->mISet(%d) OK. conn(%s) (%d)/(%d)",
       static_cast<int>(idx), conn->mPrintInfo(), static_cast<int>(mRdmConnArray->mHoldNum),
       static_cast<int>(mRdmConnArray->mMaxEleNum));
  return uTrue;
}

Boolean IpcEntity::mSet2AppArray4Rdm(IpcConn *conn) {
  // Block and instance together form the slot: block 0x12 with instance 3 gives 18 * 256 + 3 =
  // 4611. Slots of different blocks stay apart as long as the instance is below 256.
  uint32_t idx = conn->mPhID.u.mBlkID * 256u + conn->mPhID.u.mInstID;
  IpcConnPtr p = conn;
  if (mAppConnArray->mISet(&p, idx, nullptr, uFalse) == nullptr) {
    ULOG(LIBIPCA, MIN,
         "<IpcEntity::mSet2AppArray4Rdm> mAppConnArray->mISet(%d) Fail. (%0x02x_%d) "
         "err(%s)",
         static_cast<int>(idx), static_cast<unsigned>(conn->mPhID.u.mBlkID),
         static_cast<int>(conn->mPhID.u.mInstID), errorData.string);
    return uFalse;
  }
  conn->mArrayID = static_cast<int32_t>(idx);
  ULOG(LIBIPCA, DEB0,
       "<IpcEntity::mSet2AppArray4Rdm> mAppConnArray->mISet(%d) OK. (0x%02x_%d) "
       "(%d)/(%d)",
       static_cast<int>(idx), static_cast<unsigned>(conn->mPhID.u.mBlkID),
       static_cast<int>(conn->mPhID.u.mInstID), static_cast<int>(mAppConnArray->mHoldNum),
       static_cast<int>(mAppConnArray->mMaxEleNum));
  return uTrue;
}

// Takes any free slot, so the index says nothing about the peer. Look-ups by address therefore
// have to compare entries, as mFindDirectConn does.
Boolean IpcEntity::mSet2AppArray4Etc(IpcConn *conn) {
  IpcConnPtr p = conn;
  uint32_t idx = 0;
  if (mAppConnArray->mSet(&p, nullptr, &idx) == nullptr) {
    ULOG(LIBIPCA, MIN, "<IpcEntity::mSet2AppArray4Etc> mAppConnArray->mSet() Fail err(%s)",
         errorData.string);
    return uFalse;
  }
  conn->mArrayID = static_cast<int32_t>(idx);
  ULOG(LIBIPCA, DEB0,
       "<IpcEntity::mSet2AppArray4Etc> mAppConnArray->mSet(%d) OK. conn(%s) "
       "(%d)/(%d)",
       static_cast<int>(idx), conn->mPrintInfo(), static_cast<int>(mAppConnArray->mHoldNum),
       static_cast<int>(mAppConnArray->mMaxEleNum));
  return uTrue;
}

// The form of the index depends on the role: a relay computes it from block and instance, others
// take what is free. The null tests here cover both ways.
Boolean IpcEntity::mSet2AppArray(IpcConn *conn) {
  if (conn == nullptr || mAppConnArray == nullptr) return uFalse;
  return mChoice == IpcEntityChoice_IPCRDM ? mSet2AppArray4Rdm(conn) : mSet2AppArray4Etc(conn);
}

// Enters a new connection where later look-ups expect it, chosen by the kind of peer. The system
// manager's connection needs no entry, since mSmConn holds it.
Boolean IpcEntity::mPlace(IpcConn *conn, const char *who) {
  (void)who;
  switch (conn->mWith()) {
    case IpcConnWith_IPCSM:
      return uTrue;
    case IpcConnWith_IPCRDM:
      // Relays on the same host share one host id, so in the array indexed by host they would
      // compete for a single slot: relays 1 and 2 of host 5 would both want slot 5. They are kept
      // by block and instance instead.
      if (mChoice == IpcEntityChoice_IPCRDM && conn->mPhID.u.mHostID == mMyPhID.u.mHostID) {
        if (mSet2AppArray4Rdm(conn) == uTrue) return uTrue;
        ULOG(LIBIPCA, MIN, "<IpcEntity::mRequestConnection> conn=mSet2AppArray() Fail. conn(%s)",
             conn->mPrintInfo());
        return uFalse;
      }
      if (mSet2RdmArray(conn) == uTrue) return uTrue;
      ULOG(LIBIPCA, MIN, "<IpcEntity::mRequestConnection> conn=mSet2RdmArray() Fail. conn(%s)",
           conn->mPrintInfo());
      return uFalse;
    default:
      if (mSet2AppArray(conn) == uTrue) return uTrue;
      ULOG(LIBIPCA, MIN, "<IpcEntity::mRequestConnection> conn=mSet2AppArray() Fail. conn(%s)",
           conn->mPrintInfo());
      return uFalse;
  }
}

// Builds an outgoing connection in a fixed order: take an element, initialise it, request the
// transport, enter it in its array, set the user pointers. Any failure gives the element back and
// returns null, so a caller gets a connection that is fully entered or none.
IpcConn *IpcEntity::mRequestConnection(IpcPhysicalID phid, const char *localHostName, void *userPtr,
                                       Boolean rcnt, uint16_t port, uint32_t retryTout,
                                       uint32_t retryNum, EnumIpcConnWith with, BkIPvMode ipmode,
                                       const char *remoteHostName) {
  IpcConn *c = mNewConn("mReqeustDirectConn");
  if (c == nullptr) return nullptr;
  if (c->mConnInit(this, phid, IpcConnChoice_TCP, IpcConnClass_Client, with, rcnt, c->mConnArrayID,
                   port) != uTrue) {
    ULOG(LIBIPCA, CRIT, "<mReqeustDirectConn> mConnArray->mInitConn fail");
    mConnArray->mReset(c->mConnArrayID);
    return nullptr;
  }
  Boolean ok;
  // Peers on the own host are reached over the loopback name and the entity's own IP mode.
  // localHostName, remoteHostName and ipmode have no effect in this case.
  if (phid.u.mHostID == mMyPhID.u.mHostID || phid.u.mHostID == IPC_HOST_LOCAL) {
    const char *name = mLocalName();
    if (name == nullptr) {
      ULOG(LIBIPCA, CRIT, "<mReqeustDirectConn> Unsupported IP version(%d)",
           static_cast<int>(mIpMode));
      mFreeConn(c);
      return nullptr;
    }
    ok = mConnect(c, "mRequestConnection", name, name, mIpMode, port, retryTout, retryNum);
  } else {
    char addr[64] = {};
    BkIPvMode mode = ipmode;
    // A host name given by the caller wins over the configuration and is used with the caller's
    // ipmode. Without one the configured address is looked up, and that call may change the mode
    // to suit it.
    if (remoteHostName != nullptr && remoteHostName[0] != '\0') {
      snprintf(addr, sizeof(addr), "%s", remoteHostName);
    } else if (ipcUtilConfig()->HostID2IpcAddr(static_cast<xHostID>(phid.u.mHostID), &mode, addr,
                                               sizeof(addr)) != uTrue) {
      ULOG(LIBIPCA, MIN, "<IpcEntity::mRequestConnection> HostID2IpcAddr(%u) Fail",
           static_cast<unsigned>(phid.u.mHostID));
      mFreeConn(c);
      return nullptr;
    }
    ok = mConnect(c, "mRequestConnection", localHostName, addr, mode, port, retryTout, retryNum);
    if (ok == uTrue) ULOG(LIBIPCA, DEB3, "Make request using IP adderess (%s)", addr);
  }
  if (ok != uTrue) {
    mFreeConn(c);
    return nullptr;
  }
  // The transport has been requested by now. No separate disconnect is made on failure, so
  // releasing it is left to mConnClean inside mFreeConn.
  if (mPlace(c, "mRequestConnection") != uTrue) {
    mFreeConn(c);
    return nullptr;
  }
  // Two different user pointers are set here. The IpcConn keeps the value the caller gave, while
  // the TCP connection gets the IpcConn, which is how callbacks such as outBuffGrow find their way
  // back.
  c->mUserPtr = userPtr;
  bkCTCPConnSetUserPtr(c->uc.mTCP, c);
  return c;
}

// Same request for callers that know the block and not the port: the port comes from the
// configuration, and the parts are joined into a physical address.
IpcConn *IpcEntity::mRequestConnection(xHostID hostID, xBlockID blkID, xInstID instID,
                                       const char *localHostName, void *userPtr, Boolean rcnt,
                                       uint32_t retryTout, uint32_t retryNum, EnumIpcConnWith with,
                                       BkIPvMode ipmode, const char *remoteHostName) {
  xui16 port = 0;
  if (ipcUtilConfig()->GetBlkID2Port(blkID, &port, instID) != uTrue) {
    ULOG(LIBIPCA, MIN, "<IpcEntity::mRequestConnection> xCO_GetBlkID2Port(0x%x, %d) Fail",
         static_cast<unsigned>(blkID), static_cast<int>(instID));
    return nullptr;
  }
  return mRequestConnection(ipcMakePhID(hostID, blkID, instID), localHostName, userPtr, rcnt, port,
                            retryTout, retryNum, with, ipmode, remoteHostName);
}

// Checks the address and settles the port before handing over to mRequestConnection. It takes
// physical addresses only, because host, block and instance are all read from it.
IpcConn *IpcEntity::mRequestDirectConn(IpcPhysicalID addr, const char *localHostName, void *userPtr,
                                       Boolean rcnt, uint32_t retryTout, uint32_t retryNum,
                                       EnumIpcConnWith with, BkIPvMode ipmode,
                                       const char *remoteHostName, uint16_t port) {
  if (addr.u.mChoice != IpcAddrChoice_Physical) {
    ULOG(LIBIPCA, MIN, "mRequestDirectConn : not supported address[%s]", ipcUtilPhAddID2Str(addr));
    return nullptr;
  }
  bool own = addr.u.mHostID == mMyPhID.u.mHostID || addr.u.mHostID == IPC_HOST_LOCAL;
  xui16 p = port;
  // On the own host the configured port is used even if the caller gave another one. For a remote
  // host the caller's port counts, and 0 asks for the configured one.
  if (own || p == 0) {
    if (ipcUtilConfig()->GetBlkID2Port(static_cast<xBlockID>(addr.u.mBlkID), &p,
                                       static_cast<xuc8>(addr.u.mInstID)) != uTrue) {
      ULOG(LIBIPCA, MIN, "<IpcEntity::mRequestDirectConn> xCO_GetBlkID2Port(0x%x, %d) Fail",
           static_cast<unsigned>(addr.u.mBlkID), static_cast<int>(addr.u.mInstID));
      return nullptr;
    }
  }
  if (!own)
    ULOG(LIBIPCA, DEB3, "%s >> hname is (%s)", "mRequestDirectConn",
         remoteHostName != nullptr ? remoteHostName : "");
  ULOG(LIBIPCA, DEB3, "<IpcEntity::mReqeustDirectConn> port(%d)", static_cast<int>(p));
  return mRequestConnection(addr, own ? nullptr : localHostName, userPtr, rcnt, p, retryTout,
                            retryNum, with, ipmode, own ? nullptr : remoteHostName);
}

// Closes a connection in steps: cancel the reconnection timer, drop the transport, remove the
// references to it, give the element back. After uTrue the pointer must not be used again.
Boolean IpcEntity::mRequestDisConn(IpcConn *conn) {
  if (conn == nullptr) {
    ULOG(LIBIPCA, MIN, "<IpcEntity::mRequestDisConn> Invalid NULL input");
    return uFalse;
  }
  // The timer goes first, since it carries this connection and would otherwise fire on a released
  // element. If it cannot be cancelled, nothing else has been touched yet and the connection stays
  // as it was.
  if (conn->mRetryTmID != 0) {
    if (bkTTmCancel(conn->mRetryTmID) != bkRtn_SUCCESS) {
      ULOG(LIBIPCA, MIN, "<IpcEntity::mRequestDisConn> skPTmCancel(%d) Fail",
           static_cast<int>(conn->mRetryTmID));
      return uFalse;
    }
    conn->mRetryTmID = 0;
  }
  // A null transport is normal, for example when the peer has closed already; the references and
  // the element still have to be released. The loop branch is reached only if uc.mTCP reads as set
  // for a loop connection too.
  if (conn->uc.mTCP != nullptr) {
    if (conn->mChoice() == IpcConnChoice_TCP) {
      bkCTCPRequestDisConn(mCTCPEntity, conn->uc.mTCP);
      // Cleared right after the disconnect request, so that the later mConnClean does not meet a
      // transport that was already given up.
      conn->uc.mTCP = nullptr;
    } else if (conn->mChoice() == IpcConnChoice_Loop) {
      // A loop connection is in no array, so clearing the member and freeing the element finishes
      // the job here.
      if (mLoopConn == conn) mLoopConn = nullptr;
      mFreeConn(conn);
      return uTrue;
    } else {
      ULOG(LIBIPCA, MIN, "<IpcEntity::mRequestDisConn> Invalid conn choice(%d)",
           static_cast<int>(conn->mChoice()));
      return uFalse;
    }
  } else {
    ULOG(LIBIPCA, INFO, "<IpcEntity::mRequestDisConn> conn was already make_closed ... conn=%s",
         conn->mPrintInfo());
  }
  if (conn->mArrayID < 0) {
    // In no set (servers, the system-manager connection, accepted ones not yet authenticated):
    // its element goes back too, as nothing else would give it back.
    if (conn == mSmConn) mSmConn = nullptr;
    // These members would otherwise keep pointing to a released element. Clearing mEtcSvConn also
    // lets mInitializeSvConn open a new server.
    if (conn == mEtcSvConn) mEtcSvConn = nullptr;
    if (conn == mLocalSvConn) mLocalSvConn = nullptr;
    if (conn == mRemoteSvConn) mRemoteSvConn = nullptr;
    mFreeConn(conn);
    return uTrue;
  }
  switch (conn->mWith()) {
    case IpcConnWith_IPCSM:
      mSmConn = nullptr;
      break;
    case IpcConnWith_IPCRDM:
    case IpcConnWith_App: {
      bool rdm = conn->mWith() == IpcConnWith_IPCRDM;
      IpcConnPtrArray *arr = rdm ? mRdmConnArray : mAppConnArray;
      const char *name = rdm ? "mRdmConnArray" : "mAppConnArray";
      if (arr->mReset(static_cast<uint32_t>(conn->mArrayID)) != uTrue) {
        ULOG(LIBIPCA, MIN, "<IpcEntity::mRequestDisConn> %s->mReset(%d) Fail. err(%s)", name,
             static_cast<int>(conn->mArrayID), errorData.string);
        return uFalse;
      }
      ULOG(LIBIPCA, DEB0, "<IpcEntity::mRequestDisConn> %s->mReset(%d) OK. conn(%s) (%d)/(%d)",
           name, static_cast<int>(conn->mArrayID), conn->mPrintInfo(),
           static_cast<int>(arr->mHoldNum), static_cast<int>(arr->mMaxEleNum));
      break;
    }
    default:
      ULOG(APP, CRIT, "<IpcEntity::mRequestDisConn> invalid with=%d",
           static_cast<int>(conn->mWith()));
  }
  mFreeConn(conn);
  return uTrue;
}

// Closes one connection found by its address. A null result from mFindConn and a failed close both
// give uFalse.
Boolean IpcEntity::mRequestDisConn(xHostID sysID, xBlockID blkID, xInstID instID) {
  // Wildcard instances are refused because mFindConn returns a single connection, the first of its
  // list; a request for all instances would close just one of them.
  if (instID == IPC_INST_ALL || instID == IPC_INST_NOT_SPEC) {
    ULOG(LIBIPCA, MIN, "<IpcEntity::mRequestDisConn> not permitted instID(%d)",
         static_cast<int>(instID));
    return uFalse;
  }
  IpcConn *c = mFindConn(sysID, blkID, instID);
  if (c == nullptr) {
    ULOG(LIBIPCA, MIN, "<IpcEntity::mRequestDisConn> mFindConn(%d,%d,%d) Fail",
         static_cast<int>(sysID), static_cast<int>(blkID), static_cast<int>(instID));
    return uFalse;
  }
  if (mRequestDisConn(c) != uTrue) {
    ULOG(LIBIPCA, MIN, "<IpcEntity::mRequestDisConn> mRequestDisConn() Fail. conn(%s)",
         c->mPrintInfo());
    return uFalse;
  }
  return uTrue;
}

// Opens one extra server on a name and port of the caller's choice, beside the local and remote
// ones. Port 0 means the entity's own port.
IpcConn *IpcEntity::mInitializeSvConn(BkIPvMode ipmode, const char *hName, uint16_t port) {
  if (port == 0) port = mMyPort;
  // There is one slot for the extra server, so a second one is refused until mRequestDisConn has
  // closed the first.
  if (mEtcSvConn != nullptr) {
    ULOG(LIBIPCA, MIN, "mInitializeSvConn> Already SvConn(%s) exist", mEtcSvConn->mPrintInfo());
    return nullptr;
  }
  IpcConn *c = mNewSvConn("mInitializeSvConn", port);
  if (c == nullptr) return nullptr;
  ULOG(LIBIPCA, DEB3, "<IpcEntity::mInitializeSvConn> mEtcSvConn = new IpcConn() (%p)[%s]",
       static_cast<void *>(c), c->mPrintInfo());
  char name[64];
  snprintf(name, sizeof(name), "%s", hName != nullptr ? hName : "");
  // Nothing is left to clean up on failure, as mListen has already freed the connection and
  // cleared mEtcSvConn.
  if (mListen(c, "mInitializeSvConn", ipmode, name, port, 1, &mEtcSvConn) != uTrue) return nullptr;
  ULOG(LIBIPCA, DEB0, "<IpcEntity::mInitializeSvConn> mTCPEntity->mInitializeServer(%s,%d) OK",
       name, static_cast<int>(port));
  return c;
}

// ---- state

void IpcEntity::mCheckEntityState(IpcConn *conn, int offset) {
  // Takes over a change of one connection: it adjusts the counter of that kind of peer, derives
  // the block state from it, and reports when the entity becomes complete. The counters must be
  // adjusted first, because both the state and mIsAllConnOK read them.
  if (conn == nullptr) {
    ULOG(LIBIPCA, MIN, "<IpcEntity::mCheckEntityState> Invalid NULL Input");
    return;
  }
  // The counters stop at 0: a connection that goes down before it ever came up (a connect
  // attempt given up) must not make the count wrap round and look complete.
  auto add = [offset](uint16_t &n) {
    // The sum is made in int: 0 with offset -1 gives -1 and is stored as 0, where 16-bit
    // arithmetic would give 65535.
    int v = static_cast<int>(n) + offset;
    n = static_cast<uint16_t>(v < 0 ? 0 : (v > 0xFFFF ? 0xFFFF : v));
  };
  EnumIpcBlkState old = mMyBState;
  switch (conn->mWith()) {
    case IpcConnWith_IPCRDM:
      add(mRdmConnOkNum);
      break;
    case IpcConnWith_App:
      add(mAppDConnOkNum);
      break;
    case IpcConnWith_IPCSM:
    case IpcConnWith_NotDetermined:
      break;
    default:
      ULOG(LIBIPCA, CRIT, "<IpcEntity::mCheckEntityState> invalid with=%d",
           static_cast<int>(conn->mWith()));
  }
  // Losing the system manager sets the state to NULL whatever it was. Its arrival makes a relay
  // ACTIVE, while the other roles keep their state.
  if (conn->mWith() == IpcConnWith_IPCSM) {
    if (offset < 1)
      mMyBState = IpcBlkState_NULL;
    else if (mChoice == IpcEntityChoice_IPCRDM)
      mMyBState = IpcBlkState_ACTIVE;
  } else if (conn->mWith() == IpcConnWith_IPCRDM && mChoice != IpcEntityChoice_IPCRDM) {
    // With two relays an application in INIT goes to PARTIAL on the first connection and to ACTIVE
    // on the second. Losing one then gives SUSP, which lasts until both are up again. PARTIAL
    // falls back to INIT when no relay is left.
    if (offset < 0) {
      if (mMyBState == IpcBlkState_ACTIVE)
        mMyBState = IpcBlkState_SUSP;
      else if (mMyBState == IpcBlkState_PARTIAL && mRdmConnOkNum == 0)
        mMyBState = IpcBlkState_INIT;
    } else {
      if (mMyBState == IpcBlkState_INIT || mMyBState == IpcBlkState_PARTIAL)
        mMyBState = mRdmConnOkNum < mRdmConnMaxNum ? IpcBlkState_PARTIAL : IpcBlkState_ACTIVE;
      else if (mMyBState == IpcBlkState_SUSP && mRdmConnOkNum >= mRdmConnMaxNum)
        mMyBState = IpcBlkState_ACTIVE;
    }
  }
  if (conn->mWith() == IpcConnWith_IPCSM || conn->mWith() == IpcConnWith_IPCRDM) {
    // The old state's text is copied, so that the second ipcUtilBlkState2Str call in the same log
    // line cannot overwrite it.
    char ost[32];
    snprintf(ost, sizeof(ost), "%s", ipcUtilBlkState2Str(old));
    ULOG(LIBIPCA, DEB0,
         "<IpcEntity::mSetEntityState> ==> ost(%s) -> nst(%s) : conn(%s), "
         "offset(%d)",
         ost, ipcUtilBlkState2Str(mMyBState), conn->mPrintInfo(), offset);
  }
  if (mIsAllConnOK() != uTrue) {
    mIsComplete = uFalse;
  } else if (mIsComplete != uTrue) {
    // The callback runs on the change from incomplete to complete, not on each event. The flag is
    // set before the call, so a state check made from inside the callback does not notify again.
    // Losing a needed connection clears the flag, and a later recovery notifies once more.
    mIsComplete = uTrue;
    if (mNotifyInitCompleteFn != nullptr) {
      ULOG(LIBIPCA, DEB3, "<IpcEntity::mCheckEntityState> Call mNotifyInitCompleteFn");
      mNotifyInitCompleteFn(this);
    }
  }
}

// Tells whether everything this role waits for is up. An application needs all relays, its direct
// connections, the relays' registration flags and the system manager. A relay needs just the
// system manager, and the system manager just its relays.
Boolean IpcEntity::mIsAllConnOK() {
  switch (mChoice) {
    case IpcEntityChoice_App: {
      if (mRdmConnOkNum < mRdmConnMaxNum) return uFalse;
      ULOG(LIBIPCA, DEB3, "<IpcEntity::mIsAllConnOK> mRdmConnOkNum(%d) / mRdmConnMaxNum(%d) OK 1/5",
           static_cast<int>(mRdmConnOkNum), static_cast<int>(mRdmConnMaxNum));
      if (mAppDConnOkNum < mAppDConnMaxNum) return uFalse;
      ULOG(LIBIPCA, DEB3,
           "<IpcEntity::mIsAllConnOK> mAppDConnOkNum(%d) / mAppDConnMaxNum(%d) OK 2/5",
           static_cast<int>(mAppDConnOkNum), static_cast<int>(mAppDConnMaxNum));
      // A connected relay is not enough: its flag in mRegRdmInfoOK must be set as well. With no
      // relays configured the loop does not run and the step counts as passed.
      for (uint32_t k = 0; k < mRdmConnMaxNum; k++)
        if (mRegRdmInfoOK[k] != uTrue) return uFalse;
      ULOG(LIBIPCA, DEB3, "<IpcEntity::mIsAllConnOK> mRegRdmInfoOK 3/5");
      // The pointer is tested before its state, since mSmConn is null before the request is made
      // and after the connection has been closed.
      if (mSmConn == nullptr) return uFalse;
      ULOG(LIBIPCA, DEB3, "<IpcEntity::mIsAllConnOK> mSmConn OK 4/5");
      if (mSmConn->mState() != IpcConnState_CONNECTED) return uFalse;
      ULOG(LIBIPCA, DEB3, "<IpcEntity::mIsAllConnOK> mSmConn state is CONN OK 5/5");
      return uTrue;
    }
    case IpcEntityChoice_IPCRDM:
      return mSmConn != nullptr && mSmConn->mState() == IpcConnState_CONNECTED ? uTrue : uFalse;
    case IpcEntityChoice_IPCSM:
      if (mRdmConnOkNum >= mRdmConnMaxNum) {
        ULOG(LIBIPCA, DEB3, "<IpcEntity::mIsAllConnOK> mRdmConnOkNum(%d) < mRdmConnMaxNum(%d) OK",
             static_cast<int>(mRdmConnOkNum), static_cast<int>(mRdmConnMaxNum));
        return uTrue;
      }
      ULOG(LIBIPCA, INFO, "<IpcEntity::mIsAllConnOK> (%d)/(%d)", static_cast<int>(mRdmConnOkNum),
           static_cast<int>(mRdmConnMaxNum));
      return uFalse;
    default:
      ULOG(LIBIPCA, CRIT, "<IpcEntity::mIsAllConnOK> invalid choice=%d", static_cast<int>(mChoice));
      return uTrue;
  }
}

// ---- sending

int32_t IpcEntity::mSend(IpcMsg *msg, IpcConn *conn) {
  // Returns -1 on failure, otherwise the channel used: the relay's instance, or 0 for a connection
  // that does not go over a relay. Since 0 is a valid result, callers must test for a negative
  // value.
  if (msg == nullptr) {
    ULOG(LIBIPCA, MIN, "<IpcEntity::mSend> Invalid NULL Input");
    return -1;
  }
  // Never send from beyond the message record.
  if (msg->mHead.mBodyLen > IPC_MSG_BODY_LEN) {
    ULOG(LIBIPCA, MIN, "<IpcEntity::mSend> too long body(%u)/(%u) head(%s)", msg->mHead.mBodyLen,
         IPC_MSG_BODY_LEN, ipcUtilMsgHead2Str(&msg->mHead));
    return -1;
  }
  uint32_t len = IPC_MSG_HEAD_LEN + msg->mHead.mBodyLen;
  // Messages to the own block are settled before the shared memory and conn are looked at, so they
  // need neither. mLoopConn is used untested here, so ipcUtilIsForLoopBack may answer uTrue only
  // while it exists.
  if (ipcUtilIsForLoopBack(this, conn, msg) == uTrue) {
    // The loop transport has a length limit of its own. A longer message is turned into
    // bkRtn_BADVAL without calling it and takes the same error path.
    BkRtn r = len > BkLoopConn::kMaxMsgLen
                  ? bkRtn_BADVAL
                  : bkLoopConnSend(mLoopConn->uc.mLoop, reinterpret_cast<char *>(msg), len);
    if (r != bkRtn_SUCCESS) {
      ULOG(LIBIPCA, MIN, "<IpcEntity::mSendLoop> mLoopConn->mSend(len=%d) Fail err(%u:%s)",
           static_cast<int>(len), static_cast<unsigned>(r), bkUtilRtn2Str(r));
      return -1;
    }
    uint32_t ch = msg->mHead.mDestID.u.mRdmID;
    // Nothing went over a relay, so the channel is the one named in the destination. An
    // unspecified one is reported as 1.
    return ch == IPC_RDM_NOT_SPEC ? 1 : static_cast<int32_t>(ch);
  }
  if (mShm == nullptr) {
    ULOG(LIBIPCA, MIN, "<IpcEntity::mSend> shm is not ready yet");
    return -1;
  }
  // Only an application may leave the choice of connection open; it is then derived from the
  // message head. A relay or the system manager must name one.
  if (conn == nullptr) {
    if (mChoice != IpcEntityChoice_App) {
      ULOG(LIBIPCA, MIN, "<IpcEntity::mSend(> app set Invlaid NULL conn for (%s)",
           ipcUtilEntityChoice2Str(mChoice));
      return -1;
    }
    conn = IpcConn::sGetConnByMsgHead(this, &msg->mHead);
    if (conn == nullptr) {
      ULOG(LIBIPCA, MIN, "<IpcEntity::mSend> IpcConn::sGetConnByMsgHead() Fail. head(%s)",
           ipcUtilMsgHead2Str(&msg->mHead));
      return -1;
    }
  }
  bool relay = conn->mWith() == IpcConnWith_IPCRDM;
  int32_t ch = relay ? static_cast<int32_t>(conn->mPhID.u.mInstID) : 0;
  // This writes into the caller's message, so the channel remains in its head after the send. The
  // field takes four bits: instance 2 is stored as 2. The head must be changed before the send
  // below, or the peer would see the old channel.
  if (relay) msg->mHead.mSrcID.u.mRdmID = static_cast<uint32_t>(ch) & 0xF;
  if (conn->mSend(reinterpret_cast<char *>(msg), len) != uTrue) {
    ULOG(LIBIPCA, MIN, "<IpcEntity::mSend> conn->mSend(%d) Fail. conn(%s)", static_cast<int>(len),
         conn->mPrintInfo());
    return -1;
  }
  return ch;
}

// ---- look-ups

IpcConn *IpcEntity::mFindDirectConn(IpcPhysicalID addr) {
  // Walks the whole array, because outside a relay the slot says nothing about the peer. Choice,
  // host, block and instance must all agree; other parts of the address are not compared. The
  // first match is returned.
  for (uint32_t i = 0; i < mAppConnArray->mMaxEleId && i < mAppConnArray->mMaxEleNum; i++) {
    IpcConnPtr *pp = nullptr;
    if (mAppConnArray->mFind(i, &pp, nullptr) != uTrue || pp == nullptr || *pp == nullptr) continue;
    IpcPhysicalID p = (*pp)->mPhID;
    if (p.u.mChoice == addr.u.mChoice && p.u.mHostID == addr.u.mHostID &&
        p.u.mBlkID == addr.u.mBlkID && p.u.mInstID == addr.u.mInstID)
      return *pp;
  }
  ULOG(LIBIPCA, MIN,
       "<IpcEntity::mFindDirectConn> conn find fail. mAppConnArray (%d)/(%d) "
       "addr[%s]",
       static_cast<int>(mAppConnArray->mHoldNum), static_cast<int>(mAppConnArray->mMaxEleNum),
       ipcUtilPhAddID2Str(addr));
  return nullptr;
}

// Finds one connection by address, trying the fixed places first: system manager, relay, own
// block, and then the application routes.
IpcConn *IpcEntity::mFindConn(xHostID sysID, xBlockID blkID, xInstID instID) {
  if (blkID == mBlkIdIPCSM) {
    if (mChoice == IpcEntityChoice_IPCSM) {
      ULOG(LIBIPCA, MIN, "<IpcEntity::mFindConn> Invalid conn find Name (IPCSM) for entity_IPCSM");
      return nullptr;
    }
    // Can be null if the connection was not requested yet or has been closed, and no log line is
    // written for that.
    return mSmConn;
  }
  if (blkID == mBlkIdIPCRDM) {
    // Must follow the same rule as mSet2RdmArray: host id for a relay, instance for the others.
    uint32_t idx = mChoice == IpcEntityChoice_IPCRDM ? sysID : instID;
    IpcConnPtr *pp = nullptr;
    if (mRdmConnArray->mFind(idx, &pp, nullptr) != uTrue || pp == nullptr) {
      ULOG(LIBIPCA, MIN,
           "<IpcEntity::mFindConn> mRdmConnArray->mFind(%d) Fail. err(%s). for "
           "entity_IPCRDM",
           static_cast<int>(idx), errorData.string);
      return nullptr;
    }
    return *pp;
  }
  // The own address leads to the loop connection, which is null for entities that have none.
  if ((sysID == mMyPhID.u.mHostID || sysID == IPC_HOST_LOCAL) && blkID == mMyPhID.u.mBlkID &&
      instID == mMyPhID.u.mInstID)
    return mLoopConn;
  // mFindAppConn may give several routes to the same address. The first one is taken here, and an
  // empty list counts as not found even if the call succeeded.
  IpcConn *list[IPC_ROUTE_LIST_NUM];
  uint16_t n = 0;
  if (mFindAppConn(ipcMakePhID(sysID, blkID, instID), list, &n) != uTrue || n == 0) {
    ULOG(LIBIPCA, MIN, "<IpcEntity::mFindConn> mFindAppConn(%s) Fail",
         ipcUtilPhAddID2Str(ipcMakePhID(sysID, blkID, instID)));
    return nullptr;
  }
  return list[0];
}

// ---- handler table

Boolean IpcEntity::mRegisterMsgHandler(IpcMsgHandler *msgHandler) {
  // The table ends at the entry whose mMsgName is null; an empty name does not end it. A null
  // table is allowed and registers nothing.
  for (IpcMsgHandler *h = msgHandler; h != nullptr && h->mMsgName != nullptr; h++) {
    if (mMsgHandlerArray->mSet(h, nullptr, nullptr) == nullptr) {
      ULOG(LIBIPCA, MIN, "mMsgHandlerArray->mSet(0x%x) name(%s) Fail. err (%s)", h->mMsgID,
           h->mMsgName, errorData.string);
      return uFalse;
    }
    ULOG(LIBIPCA, INFO, "<IpcEntity::mRegisterMsgHandler> mMsgHandlerHash->mSet(0x%x) OK, msg(%s)",
         h->mMsgID, h->mMsgName[0] != '\0' ? h->mMsgName : "NULL");
  }
  // An application also gets the internal handlers, even if it passed no table of its own. Without
  // them the entity counts as failed.
  if (mChoice == IpcEntityChoice_App && ipcInternalAddInternalAppMsgHandler(this) != uTrue) {
    ULOG(LIBIPCA, MIN,
         "<IpcEntity::mRegisterMsgHandler> ipcInternalAddInternalAppMsgHandler() Fail");
    return uFalse;
  }
  return uTrue;
}

// Finds a handler by message id through a compact copy of the ids, so a search does not call mFind
// for each slot. The copy is rebuilt when the number of held entries or the range in use has
// changed. An id changed in place leaves both numbers alike and would go unseen, so registered
// entries must keep their ids.
IpcMsgHandler *ipcFindMsgHandler(IpcMsgHandlerArray *arr, IpcMsgHandlerIds *ids, uint32_t msgID) {
  uint32_t top = arr->mMaxEleId < arr->mMaxEleNum ? arr->mMaxEleId : arr->mMaxEleNum;
  if (ids->mHeld != arr->mHoldNum || ids->mTop != top) {
    ids->mIds.clear();
    ids->mRows.clear();
    for (uint32_t i = 0; i < top; i++) {
      IpcMsgHandler *h = nullptr;
      if (arr->mFind(i, &h, nullptr) != uTrue || h == nullptr) continue;
      // Both lists grow together, so position k in mIds belongs to position k in mRows. Empty
      // slots are left out of both.
      ids->mIds.push_back(h->mMsgID);
      ids->mRows.push_back(h);
    }
    ids->mHeld = arr->mHoldNum;
    ids->mTop = top;
  }
  // A plain search from the front: if an id is present twice, the entry with the lower array index
  // is found. An empty table goes straight to the error below.
  const size_t n = ids->mIds.size();
  const uint32_t *id = ids->mIds.data();
  for (size_t k = 0; k < n; k++)
    if (id[k] == msgID) return ids->mRows[k];
  genErrorSet("msgID(0x%x) is not registered", msgID);
  return nullptr;
}

// The caller's pointer is written only when a handler was found; otherwise it keeps its old value
// and uFalse is returned.
Boolean IpcEntity::mFindMsgHandleFnFromHandleArray(uint32_t msgID, IpcMsgHandler **handler) {
  if (mMsgHandlerArray == nullptr || handler == nullptr) return uFalse;
  IpcMsgHandler *h = ipcFindMsgHandler(mMsgHandlerArray, &mMsgHandlerIds, msgID);
  if (h == nullptr) return uFalse;
  *handler = h;
  return uTrue;
}

// Switches the statistics of the connections over to a new period. The system manager and loop
// connections are handled on their own, because they are entered in neither array.
void IpcEntity::mStatisticsReportCb() {
  ULOG(LIBIPCA, DEB0, "mStaticsReportCb:");
  if (mSmConn != nullptr) {
    ULOG(LIBIPCA, INFO, "mStaticsReportCb: mSmConn");
    mSmConn->mSwitchStat();
  }
  if (mLoopConn != nullptr) {
    ULOG(LIBIPCA, INFO, "mStaticsReportCb: mLoopConn");
    mLoopConn->mSwitchStat();
  }
  for (IpcConnPtrArray *arr : {mRdmConnArray, mAppConnArray}) {
    ULOG(LIBIPCA, INFO, "%s",
         arr == mRdmConnArray ? "mStaticsReportCb: mRdmConnArray"
                              : "mStaticsReportCb: mAppConnArray");
    // The arrays are used without a null test. That holds because the constructor starts the
    // statistics timer after creating them, and the destructor cancels it before deleting them.
    for (uint32_t i = 0; i < arr->mMaxEleId && i < arr->mMaxEleNum; i++) {
      IpcConnPtr *pp = nullptr;
      // Empty slots and listening connections are passed over; the statistics are switched for the
      // remaining ones.
      if (arr->mFind(i, &pp, nullptr) == uTrue && pp != nullptr && *pp != nullptr &&
          (*pp)->mClass() != IpcConnClass_Server)
        (*pp)->mSwitchStat();
    }
  }
}

/*
 * Keeps a client connection to the HA daemon on this host's loopback address and hands incoming
 * events to handlers registered by event type. An entity is usable once construct() has set
 * mIsValid; mInitCTCP must then succeed before mInitClient can request a connection. When the
 * connection comes up, haCTCPHandleEvent sends the register record before it reports CONNECTED,
 * and when it is lost it reports CLOSED and reconnects, falling back to a retry timer. Transport
 * and timer callbacks find their entity through a user pointer, so an entity closed from inside a
 * handler is parked on a deferred list and deleted later.
 */
#include "platform/Ha/HaEntity.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "base/Bk/BkCTCPClient.h"
#include "base/Bk/BkNet.h"
#include "base/Util/ULog.h"
#include "base/Util/ULogText.h"
#include "platform/Ha/HaTrace.h"

namespace {

constexpr unsigned kHandlerCapacity = 7;
constexpr uint32_t kRetryMs = 1000;

// Replaces the library's send while set; null means the library sends.
HaSendTPKTFn sSendFn = nullptr;

// Shared by mSend and mSendInit. With a replacement function set, its result is returned as it is
// and no flush follows.
BkRtn sendTPKT(BkCTCPConn *conn, BkCTCPParamsTPKT *pkt, uint32_t bodyLen) {
  if (sSendFn != nullptr) return sSendFn(conn, pkt, bodyLen, uFalse);
  BkRtn rtn = bkCTCPConnSendTPKT(conn, pkt, bodyLen, uFalse);
  // A step of the pair's state does not wait for the end of the loop's pass.
  if (rtn == bkRtn_SUCCESS) bkCTCPConnFlush(conn);
  return rtn;
}

// Entities closed from inside a handler, waiting for their destruction.
std::vector<HaEntity *> &deferred() {
  // A function-local static is built on first use, so it does not depend on the initialization
  // order of other files.
  static std::vector<HaEntity *> list;
  return list;
}

// The user pointer is the `this` that mInitCTCP gave to bkCTCPInit. Callers must handle null,
// which stands for a failed lookup.
HaEntity *entityOf(BkCTCPEntity *entity) {
  void *user = nullptr;
  if (bkCTCPGetUserPtr(entity, &user) != bkRtn_SUCCESS) return nullptr;
  return static_cast<HaEntity *>(user);
}

// Runs when the handler table grows; it only logs the old and new sizes.
void haMsgArrayGrowFn(void *gen, int32_t oldMaxEleNum) {
  HaMsgArray *arr = static_cast<HaMsgArray *>(gen);
  ULOG(LIBHA, MIN, "HaMsgArrayGrow : (%u) = > (%u)", static_cast<unsigned>(oldMaxEleNum),
       arr->mMaxEleNum);
}

void haCTCPHandleRead(BkCTCPEntity *entity, BkCTCPConn *conn, char *readBuff, unsigned readPktLen) {
  HA_BEGIN("haCTCPHandleRead");
  ULOG(LIBHA, DEB3, "Conn[%s] RECV%s", bkCTCPConnPrintInfo(conn, nullptr, 0),
       uLogHexDump(reinterpret_cast<unsigned char *>(readBuff), readPktLen, uTrue));
  HaEntity *ha = entityOf(entity);
  if (ha == nullptr || ha->mCloseDeferred == uTrue) return;
  // Every record is 720 bytes behind its 4-byte header; anything else would be read past its
  // end or misread.
  if (readPktLen != HA_TPKT_LEN) {
    ULOG(LIBHA, MIN, "haCTCPHandleRead : packet length(%u) is not %u. dropped", readPktLen,
         HA_TPKT_LEN);
    return;
  }
  HaMsgID id;
  // The message ID sits right behind the 4-byte header. It is copied out, not read through a cast
  // pointer, because the buffer promises no alignment.
  memcpy(&id, readBuff + 4, sizeof(id));
  if (id != haMsgID_NOTIFY) {
    ULOG(LIBHA, INFO, "this message[%s] is not implemented", haMsgID2Str(id));
    return;
  }
  // The record lies 4 bytes into the transport's buffer: its pointer field would be
  // misaligned there, so the event is handed over from an aligned copy.
  HaEvent event;
  // The length check above keeps this copy inside the packet. The mUserPtr that arrives with the
  // record means nothing in this process; mCallback overwrites it before the handler sees it.
  memcpy(static_cast<void *>(&event), readBuff + 4 + offsetof(HaMsg, u), sizeof(event));
  ha->mCallback(&event);
  HA_END("haCTCPHandleRead");
}

// Runs every kRetryMs until a connection request succeeds. A failed attempt just returns and
// leaves the timer registered for the next one.
void haRetryTimerFn(BkWorld *world, BkSensorTimer *sensor) {
  void *user = nullptr;
  bkSensorTimerGetUserPtr(sensor, &user);
  HaEntity *ha = static_cast<HaEntity *>(user);
  if (ha == nullptr || ha->mCloseDeferred == uTrue) return;
  // The test of mClient comes first so that a connection obtained since the timer was started is
  // not replaced by a second one.
  if (ha->mClient != nullptr || ha->mInitClient() == uTrue) {
    bkWorldUnregister(world, sensor);
    // Cleared so that mStopRetry does not unregister the same timer again and a later mStartRetry
    // can set a new one.
    ha->mRetryTimer = nullptr;
    return;
  }
  ULOG(LIBHA, MIN, "haRetryTimerFn : mInitClient Fail. retry in %u ms", kRetryMs);
}

// Deletes an entity parked by mDeferDestroy, called from the world's loop and not from the handler
// that asked for the close.
void haCloseTimerFn(BkWorld *, BkSensorTimer *sensor) {
  void *user = nullptr;
  bkSensorTimerGetUserPtr(sensor, &user);
  HaEntity *ha = static_cast<HaEntity *>(user);
  if (ha == nullptr) return;
  ha->mCloseTimer = nullptr;  // a timer of one firing: the world drops it after this call
  auto &list = deferred();
  list.erase(std::remove(list.begin(), list.end(), ha), list.end());
  delete ha;
}

void haCTCPHandleEvent(BkCTCPEntity *entity, BkCTCPConn *conn, BkCTCPState state) {
  HA_BEGIN("haCTCPHandleEvent");
  HaEntity *ha = entityOf(entity);
  if (ha == nullptr) return;
  char stateText[24];
  ULOG(LIBHA, INFO, "Conn[%s] State[%s] occurs", bkCTCPConnPrintInfo(conn, nullptr, 0),
       bkCTCPState2Str(state, stateText));
  // An entity waiting for destruction gets no more callbacks and must not reconnect.
  if (ha->mCloseDeferred == uTrue) return;
  HaEvent event;
  memset(static_cast<void *>(&event), 0, sizeof(event));
  event.mType = haEventType_SERVICE;
  switch (state) {
    case bkCTCPStateCONNECTED:
      // Set before mSendInit, which sends through mClient and fails while it is null.
      ha->mClient = conn;
      if (ha->mSendInit() != uTrue) {
        ULOG(LIBHA, MIN, "haCTCPHandleEvent : send initial message");
        // A connection the daemon does not know would stay deaf: close it and connect anew.
        bkCTCPRequestDisConn(entity, conn);
        // Must be null before the retry starts: haRetryTimerFn takes a non-null mClient as
        // connected and would stop without trying.
        ha->mClient = nullptr;
        ha->mStartRetry();
        return;
      }
      event.u.mConn.mState = haConnState_CONNECTED;
      ha->mCallback(&event);
      break;
    case bkCTCPStateCLOSE:
    case bkCTCPStateABORT:
    case bkCTCPStateCANCEL:
    case bkCTCPStateFDMAX:
    case bkCTCPStateRSVD:
    case bkCTCPStateBADDATA:
      // Cleared before the callback, so a handler that calls mSend on this event gets
      // haRtn_NOTCONN and does not use the dead connection.
      ha->mClient = nullptr;
      event.u.mConn.mState = haConnState_CLOSED;
      ha->mCallback(&event);
      // The handler may have closed the entity. Going on would request a connection, or start the
      // retry timer that mDeferDestroy has just stopped, for an object about to be deleted.
      if (ha->mCloseDeferred == uTrue) return;
      // The first reconnect is tried at once; the timer is needed only when the request itself
      // fails.
      if (ha->mInitClient() != uTrue) {
        ULOG(LIBHA, MIN, "haCTCPHandleEvent : mInitClient Fail");
        ha->mStartRetry();
      }
      break;
    default:
      ULOG(LIBHA, MIN, "haCTCPHandleEvent  : conn[%s] is not implemented event[%s]",
           bkCTCPConnPrintInfo(conn, nullptr, 0), bkCTCPState2Str(state, stateText));
      return;
  }
  HA_END("haCTCPHandleEvent");
}

// The IPv6 loopback counts only where this host has it on an interface: the resolver turns
// the text into an address everywhere, and the scope it finds is 0 when no interface owns it.
bool loopbackV6(BkAddr *addr) {
  return bkUtilSetAddrFromHostName(bkIPvModeV6, "::1", addr, 0) == bkRtn_SUCCESS &&
         addr->mIn6.sin6_scope_id != 0;
}

}  // namespace

void haEntitySetSendFn(HaSendTPKTFn fn) { sSendFn = fn; }

// Prefers ::1 and falls back to 127.0.0.1. The host buffer must hold 64 bytes. If neither address
// resolves, host becomes empty and ipmode is left untouched, so callers must test host first, as
// mInitClient does. port and connNum may be null.
void haUtilGetConnInfo(BkIPvMode *ipmode, char *host, unsigned short *port, unsigned *connNum) {
  if (ipmode == nullptr || host == nullptr) return;
  BkAddr addr;
  if (loopbackV6(&addr)) {
    snprintf(host, 64, "%s", "::1");
    *ipmode = bkIPvModeV6;
  } else if (bkUtilSetAddrFromHostName(bkIPvModeV4, "127.0.0.1", &addr, 0) == bkRtn_SUCCESS) {
    snprintf(host, 64, "%s", "127.0.0.1");
    *ipmode = bkIPvModeV4;
  } else {
    ULOG(APP, MIN, "<%s> neither loopback address(::1, 127.0.0.1) found", "haUtilGetConnInfo");
    host[0] = '\0';
  }
  unsigned short p = HA_DEFAULT_PORT;
  char value[64] = {};
  if (haUtilConfig()->GetParamValue(SCFG_PARAM("HA_PORT").mName, value) == uTrue) {
    // Text that is not a number gives 0 and so falls out of range: "abc" and "70000" both keep
    // HA_DEFAULT_PORT, while "8080" is taken.
    long v = atol(value);
    if (v >= 1 && v <= 65535) {
      p = static_cast<unsigned short>(v);
    } else {
      ULOG(APP, WARN, "<%s> HA_PORT(%.63s) is out of range(1~65535). port(%u) used",
           "haUtilGetConnInfo", value, static_cast<unsigned>(HA_DEFAULT_PORT));
    }
  }
  if (port != nullptr) *port = p;
  if (connNum != nullptr) *connNum = 32;
  ULOG(APP, DEB3, "<%s> host(%s) port(%d)", "haUtilGetConnInfo", host, static_cast<int>(p));
}

void haUtilGetLinkInfo(unsigned *interval) {
  if (interval == nullptr) return;
  char value[64] = {};
  // The parameter and its default are both scaled by 1000, so a value of "3" yields 3000.
  if (haUtilConfig()->GetParamValue(SCFG_PARAM("HA_LINK_INTERVAL").mName, value) == uTrue)
    *interval = static_cast<unsigned>(atol(value)) * 1000u;
  else
    *interval = SCFG_PARAM("HA_LINK_INTERVAL").mDefaultNum() * 1000u;
}

void haUtilGetLinkList(unsigned linkSetID, HaCfgLinkSet **pCfgLinkSet) {
  if (pCfgLinkSet == nullptr) return;
  *pCfgLinkSet = haUtilConfig()->GetLinkSet(linkSetID);
}

HaEntity::HaEntity(BkWorld *world, const char *blkName, unsigned instID) {
  construct(world, blkName, instID, true);
}

// Builds an entity without world or IpcID: it has the shared memory and the handler table, but
// mInitCTCP fails on it and mStartRetry does nothing.
HaEntity::HaEntity() { construct(nullptr, nullptr, 0, false); }

// Every member gets a neutral value first, so each early return leaves an object the destructor
// can take apart. The constructors report failure through mIsValid alone, which turns uTrue at the
// very end; callers must check it.
void HaEntity::construct(BkWorld *world, const char *blkName, unsigned instID, bool full) {
  HA_BEGIN("HaEntity");
  mMyIpcID.ipcid_i = 0;
  mMonitor = uFalse;
  mIsValid = uFalse;
  mShmManager = nullptr;
  mWorld = nullptr;
  mCTCPEntity = nullptr;
  mClient = nullptr;
  memset(static_cast<void *>(&mTPKT), 0, sizeof(mTPKT));
  mMsgArray = nullptr;
  mDispatchDepth = 0;
  mCloseDeferred = uFalse;
  mRetryTimer = nullptr;
  mCloseTimer = nullptr;

  HaConfigBase *cfg = haUtilConfig();
  // The short form skips Open() and goes straight to the shared memory key.
  if (full && cfg->Open() != uTrue) {
    ULOG(LIBHA, MIN, "HaEntity() : config.Open() fail");
    return;
  }
  key_t key = 0;
  haUtilGetShmKey(&key);
  mShmManager = new (std::nothrow) HaShm(uFalse, key);
  if (mShmManager == nullptr || mShmManager->mIsValid != uTrue) {
    ULOG(LIBHA, MIN, "HaEntity() : new HaShm(%p) Fail",
         reinterpret_cast<void *>(static_cast<intptr_t>(key)));
    return;
  }
  if (full) {
    mWorld = world;
    if (cfg->GetMyIpcID(blkName, static_cast<xInstID>(instID), &mMyIpcID) != uTrue) {
      ULOG(LIBHA, MIN, "HaEntity() : get MyIpcID(%s: %u) Fail", blkName, instID);
      return;
    }
    ULOG(LIBHA, DEB0, "HaEntity : blkName[%s] instID[%u] IpcID[0x%08x:%s]", blkName, instID,
         mMyIpcID.ipcid_i, ipcID2Str(&mMyIpcID));
  }
  mMsgArray = new (std::nothrow)
      HaMsgArray(kHandlerCapacity, 1, nullptr, nullptr, haMsgArrayGrowFn, uFalse);
  if (mMsgArray == nullptr || mMsgArray->mIsValid != uTrue) {
    ULOG(LIBHA, MIN, "HaEntity() : new HaMsgArray(%u) Fail. err(%s)", kHandlerCapacity,
         errorData.string);
    return;
  }
  mIsValid = uTrue;
  HA_END("HaEntity");
}

// Timers go first because their callbacks hold this pointer, and mWorld is cleared late because
// unregistering them needs it. The connection is closed before the CTCP entity that owns it is
// destroyed.
HaEntity::~HaEntity() {
  HA_BEGIN("~HaEntity");
  mStopRetry();
  if (mCloseTimer != nullptr && mWorld != nullptr) bkWorldUnregister(mWorld, mCloseTimer);
  mCloseTimer = nullptr;
  auto &list = deferred();
  // Needed when the entity is deleted directly while its close is still deferred; otherwise
  // haEntityReapDeferred would delete it a second time.
  list.erase(std::remove(list.begin(), list.end(), this), list.end());
  if (mClient != nullptr && mCTCPEntity != nullptr) bkCTCPRequestDisConn(mCTCPEntity, mClient);
  mClient = nullptr;
  if (mCTCPEntity != nullptr) bkCTCPDestroy(mCTCPEntity);
  mCTCPEntity = nullptr;
  delete mShmManager;
  mShmManager = nullptr;
  delete mMsgArray;
  mMsgArray = nullptr;
  mWorld = nullptr;
  mIsValid = uFalse;
  HA_END("~HaEntity");
}

// Passing this as the user pointer is what lets entityOf find the entity in the read and state
// callbacks.
Boolean HaEntity::mInitCTCP() {
  HA_BEGIN("mInitCTCP");
  BkCTCPInitOpt opt;
  bkCTCPInitOptSetDefault(&opt);
  opt.mMaxEleNum = 2;
  if (mWorld == nullptr || bkCTCPInit(mWorld, bkCTCPEntityTPKT, haCTCPHandleRead, haCTCPHandleEvent,
                                      this, &opt, &mCTCPEntity) != bkRtn_SUCCESS) {
    mCTCPEntity = nullptr;
    ULOG(LIBHA, MIN, "mInitConn : CTCPEntity init fail");
    return uFalse;
  }
  ULOG(LIBHA, INFO, "mInitCTCP : CTCPInit OK");
  HA_END("mInitCTCP");
  return uTrue;
}

Boolean HaEntity::mInitClient() {
  HA_BEGIN("mInitClient");
  BkCTCPReqConnOpt opt;
  bkCTCPReqConnOptSetDefault(&opt);
  BkIPvMode mode = bkIPvModeV4;
  char host[64] = {};
  unsigned short port = 0;
  // Asked again at each attempt, so a retry uses the host and port found at that moment.
  haUtilGetConnInfo(&mode, host, &port, nullptr);
  BkCTCPConn *conn = nullptr;
  if (mCTCPEntity == nullptr || host[0] == '\0' ||
      bkCTCPRequestConnection(mCTCPEntity, mode, host, port, nullptr, 0, nullptr, &opt, &conn) !=
          bkRtn_SUCCESS ||
      conn == nullptr) {
    ULOG(LIBHA, MIN, "mInitClient : request connection(%s:%u) Fail", host,
         static_cast<unsigned>(port));
    return uFalse;
  }
  // Set as soon as the request is accepted. A non-null mClient therefore does not yet mean that
  // the daemon knows this process; the register record goes out on the CONNECTED state.
  mClient = conn;
  ULOG(LIBHA, INFO, "mInitClient : Conn(%s)", bkCTCPConnPrintInfo(conn, nullptr, 0));
  return uTrue;
}

// Keeps one row per event type: registering a type again replaces its handler, so two handlers for
// the same type cannot coexist. The table must exist, which mIsValid guarantees.
Boolean HaEntity::mRegEvent(HaEventType type, HaEventHandle handle, void *userPtr) {
  HA_BEGIN("mRegEvent");
  for (uint32_t i = 0; i < mMsgArray->mMaxEleId; i++) {
    HaMsgArrayEle *e = mMsgArray->mArray[i];
    if (e->mIsUsed != uTrue || e->mObj.mType != type) continue;
    // The row keeps the user pointer of its first registration.
    e->mObj.mHandleFn = handle;
    ULOG(LIBHA, DEB0, "mRegEvent : event[%s] update handle[%p]", haEventType2Str(type),
         reinterpret_cast<void *>(handle));
    return uTrue;
  }
  HaMsgHandler row = {type, userPtr, handle};
  uint32_t idx = 0;
  if (mMsgArray->mSet(&row, nullptr, &idx) == nullptr) {
    ULOG(LIBHA, MIN, "mRegEvent : event[%s] registration fail. err(%s)", haEventType2Str(type),
         errorData.string);
    return uFalse;
  }
  ULOG(LIBHA, DEB0, "mRegEvent : event[%s] registartion handle[%p]", haEventType2Str(type),
       reinterpret_cast<void *>(handle));
  HA_END("mRegEvent");
  return uTrue;
}

// Runs the handler on the caller's stack. An event whose type has no row is dropped with a log
// line.
void HaEntity::mCallback(HaEvent *event) {
  HA_BEGIN("mCallback");
  const HaMsgHandler *row = nullptr;
  for (uint32_t i = 0; i < mMsgArray->mMaxEleId; i++) {
    HaMsgArrayEle *e = mMsgArray->mArray[i];
    if (e->mIsUsed == uTrue && e->mObj.mType == event->mType) {
      row = &e->mObj;
      break;
    }
  }
  if (row == nullptr) {
    ULOG(LIBHA, DEB3, "Event[%s] is not registered", haEventType2Str(event->mType));
    return;
  }
  // Written into the caller's event, replacing whatever the field held.
  event->mUserPtr = row->mUserPtr;
  ULOG(APP, CRIT, "<%s> : HA EVENT\n%s", "mCallback", haEvent2Str(event));
  // Fetched before the call, and row is not touched afterwards, because the handler may itself
  // register events and make the table grow.
  HaEventHandle fn = row->mHandleFn;
  // Non-zero while a handler of this entity is running; nested events raise it further, to 2 for
  // one inside another. The decrement touches the object after the handler returns, so the entity
  // must not be deleted in between.
  mDispatchDepth++;
  fn(event);
  mDispatchDepth--;
  HA_END("mCallback");
}

// Only stores the request in mTPKT; mSend transmits it. A second call before mSend overwrites the
// first.
void HaEntity::mPutRequest(const HaMsg &msg) { memcpy(mTPKT.mBody, &msg, sizeof(msg)); }

// Sends what mPutRequest stored last. The body is copied back into an HaMsg so that the log lines
// can name the message.
HaRtn HaEntity::mSend() {
  HaMsg msg;
  memcpy(static_cast<void *>(&msg), mTPKT.mBody, sizeof(msg));
  if (mClient == nullptr) {
    ULOG(LIBHA, MIN, "mSend : I have no client connection");
    return haRtn_NOTCONN;
  }
  if (sendTPKT(mClient, &mTPKT, HA_MSG_LEN) != bkRtn_SUCCESS) {
    ULOG(LIBHA, MIN, "mSend : Send %s message Fail", haMsgID2Str(msg.mMsgID));
    return haRtn_SENDFAIL;
  }
  ULOG(LIBHA, MIN, " mSend : %s OK", haMsg2Str(&msg));
  ULOG(LIBHA, DEB0, "mSend : HA message. IpcID[%s], %s", ipcID2Str(&mMyIpcID),
       uLogHexDump(reinterpret_cast<unsigned char *>(&mTPKT), HA_TPKT_LEN, uTrue));
  return haRtn_SUCCESS;
}

Boolean HaEntity::mSendInit() {
  HA_BEGIN("mSendInit");
  // A packet apart from mTPKT, so registering after a reconnect does not overwrite a request that
  // mPutRequest has stored there.
  static BkCTCPParamsTPKT sPkt;
  HaMsg msg;
  // The whole record is sent, so the bytes that the register message does not use are zeroed
  // first.
  memset(static_cast<void *>(&msg), 0, sizeof(msg));
  msg.mMsgID = haMsgID_REGISTER;
  msg.u.mReg.mID = mMyIpcID;
  msg.u.mReg.mMonitor = mMonitor;
  memcpy(sPkt.mBody, &msg, sizeof(msg));
  if (mClient == nullptr) {
    ULOG(LIBHA, MIN, "mSendInit : I have no client connection");
    return uFalse;
  }
  if (sendTPKT(mClient, &sPkt, HA_MSG_LEN) != bkRtn_SUCCESS) {
    ULOG(LIBHA, MIN, "mSendInit : Send initial message Fail");
    return uFalse;
  }
  ULOG(LIBHA, DEB3, "mSendInit : send initial message. IpcID[%s], %s", ipcID2Str(&mMyIpcID),
       uLogHexDump(reinterpret_cast<unsigned char *>(&sPkt), HA_TPKT_LEN, uTrue));
  HA_END("mSendInit");
  return uTrue;
}

void HaEntity::mStartRetry() {
  // A retry already running is kept, so repeated failures do not pile up timers.
  if (mRetryTimer != nullptr || mWorld == nullptr) return;
  BkSensorTimerOpt opt;
  bkSensorTimerOptSetDefault(&opt);
  opt.mHandleTimer = haRetryTimerFn;
  opt.mInitial = kRetryMs;
  opt.mReload = kRetryMs;
  opt.mUserPtr = this;
  opt.mRepeatNum = 0;
  if (bkWorldRegister(mWorld, &opt, &mRetryTimer) != bkRtn_SUCCESS) {
    mRetryTimer = nullptr;
    ULOG(LIBHA, MIN, "mStartRetry : retry timer registration fail. err(%s)", errorData.string);
  }
}

void HaEntity::mStopRetry() {
  if (mRetryTimer != nullptr && mWorld != nullptr) bkWorldUnregister(mWorld, mRetryTimer);
  mRetryTimer = nullptr;
}

// Called in place of delete while a handler may still be on the stack. Repeated calls have no
// effect, so the entity is listed once. The flag silences the transport callbacks until the entity
// is gone.
void HaEntity::mDeferDestroy() {
  if (mCloseDeferred == uTrue) return;
  mCloseDeferred = uTrue;
  mStopRetry();
  deferred().push_back(this);
  if (mWorld == nullptr) return;  // destroyed by the next close or open outside a handler
  BkSensorTimerOpt opt;
  bkSensorTimerOptSetDefault(&opt);
  opt.mHandleTimer = haCloseTimerFn;
  opt.mInitial = 0;
  opt.mReload = 1;
  opt.mUserPtr = this;
  opt.mRepeatNum = 1;
  // If the timer cannot be registered, the entity stays on the list and haEntityReapDeferred
  // destroys it.
  if (bkWorldRegister(mWorld, &opt, &mCloseTimer) != bkRtn_SUCCESS) mCloseTimer = nullptr;
}

// Destroys the entities whose close was deferred; only outside every handler.
void haEntityReapDeferred() {
  auto &list = deferred();
  // Entities are gathered first because each destructor erases from the list, which would
  // invalidate a loop running over it. Those with a handler still running stay listed for a later
  // pass.
  std::vector<HaEntity *> now;
  for (HaEntity *e : list)
    if (e->mDispatchDepth == 0) now.push_back(e);
  for (HaEntity *e : now) delete e;  // the destructor takes it off the list
}

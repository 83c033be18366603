/*
 * Keeps one TCP connection to DUZI on the local host fed from a registry of tables and a pool of
 * queued change records. mConnect only requests the connection; mEvent then reacts to the outcome,
 * either by sending the table list and starting the commit timer, or by dropping the queue and
 * arming the retry timer. mSync queues records, and mCommit, run by the timer, by mSync or by a
 * caller, packs them into the one shared mMsg that mSendMsg writes and cleans. Callbacks and
 * methods share this state with no locking, so they have to run in one thread.
 */
#include "platform/Gss/GssEntity.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "base/Bk/BkCTCPClient.h"
#include "base/Bk/BkNet.h"
#include "base/Util/ULog.h"
#include "base/Util/ULogText.h"
#include "platform/Scfg/Scfg.h"

GssEntity *g_GssEntity = nullptr;

namespace {

// A state missing from this list counts as no loss: mEvent would keep the connection pointer and
// arm no retry. A new BkCTCPState that ends a connection therefore has to be added here.
bool isLoss(BkCTCPState s) {
  switch (s) {
    case bkCTCPStateCLOSE:
    case bkCTCPStateABORT:
    case bkCTCPStateCANCEL:
    case bkCTCPStateFDMAX:
    case bkCTCPStateRSVD:
    case bkCTCPStateBADDATA:
      return true;
    default:
      return false;
  }
}

}  // namespace

// Returns at the first failed step with mIsValid still unset, so the creator has to check
// mIsValid. Nothing is undone here; the destructor releases whatever was built.
GssEntity::GssEntity(BkWorld *world) {
  // Zero is what the destructor and the cancel methods take as nothing to release, which is what
  // lets the early returns below work. This holds only while the class has no virtual functions
  // and no members with constructors of their own.
  memset(static_cast<void *>(this), 0, sizeof(*this));
  mWorld = world;
  mDUZIState = bkCTCPStateINIT;

  BkCTCPInitOpt opt;
  bkCTCPInitOptSetDefault(&opt);
  opt.mHandleHead = gssMsgHeadHandle;
  opt.mHeadLen = GSS_MSG_HEAD_LEN;
  opt.mQueueLen = GSS_CTCP_QUEUE_LEN;
  opt.mPoolGrowNum = GSS_CTCP_QUEUE_LEN;
  BkRtn rtn = bkCTCPInit(world, bkCTCPEntityHead, sRead, sEvent, this, &opt, &mCTCPEntity);
  if (rtn != bkRtn_SUCCESS) {
    ULOG(LIBGS, MIN, "<%s> : bkCTCPInit() fail. err(%u:%s)", "GssEntity",
         static_cast<unsigned>(rtn), bkUtilRtn2Str(rtn));
    // The destructor destroys a non-null entity, so a failed init has to leave null.
    mCTCPEntity = nullptr;
    return;
  }
  mInfoUId = new (std::nothrow)
      GssShmInfoUId(0, GSS_TBL_INFO_NUM, "", static_cast<int32_t>(GSS_TBL_INFO_NUM));
  if (mInfoUId == nullptr || mInfoUId->mIsValid != uTrue) {
    ULOG(LIBGS, MIN, "<%s> : new GssShmInfoUId() fail. err(%s)", "GssEntity", errorData.string);
    return;
  }
  mMsg = new (std::nothrow) GssMsg;
  if (mMsg == nullptr) {
    ULOG(LIBGS, MIN, "<%s> : new GssMsg() fail", "GssEntity");
    return;
  }
  memset(static_cast<void *>(mMsg), 0, sizeof(*mMsg));
  mSyncJob = new (std::nothrow) GenPool(GSS_SYNC_JOB_POOL_SIZE, 0, GSS_SYNC_JOB_POOL_SIZE, 0, 0, 0,
                                        "GssSyncJob", 0, nullptr, 0);
  if (mSyncJob == nullptr || mSyncJob->mIsValid != uTrue) {
    ULOG(LIBGS, MIN, "<%s> : SyncJob= new GenPool(%u) fail. err(%s)", "GssEntity",
         GSS_SYNC_JOB_POOL_SIZE, errorData.string);
    return;
  }
  // Both timer bases are needed: mSetCommitTm uses the 10 ms one, mSetReTryTm the 100 ms one.
  if (bkTTmInit(world, TTM_100Msec) != bkRtn_SUCCESS ||
      bkTTmInit(world, TTM_10Msec) != bkRtn_SUCCESS) {
    ULOG(LIBGS, MIN, "<%s> : bkTTmInit() fail", "GssEntity");
    return;
  }
  mMaxSyncJob = GSS_MAX_SYNC_JOB;
  if (scfgOpen() != scfgRtnSucc) {
    ULOG(LIBGS, MIN, "<%s> : scfgOpen fail ", "GssEntity");
    return;
  }
  mScfgOpened = uTrue;
  mIsValid = uTrue;
}

// The timers go first because they carry this object as their user pointer and would otherwise
// fire on freed memory. Changes still queued are discarded, not sent; a caller that wants them out
// has to commit before.
GssEntity::~GssEntity() {
  mCancelCommitTm();
  mCancelReTryTm();
  if (mCTCPEntity != nullptr) bkCTCPDestroy(mCTCPEntity);
  mCTCPEntity = nullptr;
  mConn2DUZI = nullptr;
  delete mInfoUId;
  delete mMsg;
  delete mSyncJob;
  free(mOut);
  if (mScfgOpened == uTrue) scfgClose();
  mIsValid = uFalse;
}

// The pointer alone does not prove that the connection is still the requested one. If the record
// had key 7 when mConnect took it and now carries 8, it serves another connection and the result
// is null.
BkCTCPConn *GssEntity::mHeldConn() const {
  if (mConn2DUZI == nullptr || mConn2DUZI->mEntity != mCTCPEntity ||
      mConn2DUZI->mMagicKey != mConnKey)
    return nullptr;
  return mConn2DUZI;
}

Boolean GssEntity::mIsConnected() const {
  return mHeldConn() != nullptr && mDUZIState == bkCTCPStateCONNECTED ? uTrue : uFalse;
}

// ---- connecting

Boolean GssEntity::mGetPort(uint16_t *port) {
  char value[64] = {};
  *port = GSS_DEF_DUZI_PORT;
  // A missing parameter is no error: *port already holds the default and the call succeeds. Only a
  // value that is present but unusable makes mConnect fail.
  if (scfgGetSysParamValue(SCFG_PARAM("DUZI_PORT").mName, value, sizeof(value)) != scfgRtnSucc) {
    ULOG(LIBGS, MIN, "%s >> Can't find sys para(%s)", "mGetPort", "DUZI_PORT");
    return uTrue;
  }
  // strtoul reports overflow through errno, so it is cleared first. 70000 converts without error
  // and is caught by the range test; the cast alone would give 4464. The minus sign is tested
  // because strtoul accepts it and negates the result as an unsigned number.
  errno = 0;
  char *end = nullptr;
  unsigned long v = strtoul(value, &end, 10);
  // A text that is no port in 1..65535 is refused rather than dialled wrapped.
  if (errno != 0 || end == value || *end != '\0' || v == 0 || v > 65535 || value[0] == '-') {
    ULOG(LIBGS, MIN, "%s >> invalid sys para(%s) value(%s)", "mGetPort", "DUZI_PORT", value);
    return uFalse;
  }
  *port = static_cast<uint16_t>(v);
  return uTrue;
}

// Only the IP mode of this host's IPC address matters; the address text itself is dropped. *host
// points to a string literal, so nobody has to free it.
Boolean GssEntity::mGetIP(BkIPvMode *mode, const char **host) {
  xHostID hid = 0;
  char addr[64] = {};
  if (scfgGetMyHostID(&hid) != scfgRtnSucc ||
      scfgGetHostIpcAddr(hid, mode, addr, sizeof(addr)) != scfgRtnSucc)
    return uFalse;
  if (*mode == bkIPvModeV4) {
    *host = "localhost";
  } else if (*mode == bkIPvModeV6) {
    *host = "localhost6";
  } else {
    ULOG(LIBGS, MIN, "<%s> : invalid IP mode (%d) fail", "mConnect", static_cast<int>(*mode));
    return uFalse;
  }
  return uTrue;
}

// uTrue means only that the request was accepted. After uFalse no connection is held and no event
// can lead to a retry, so mEvent and sReTryTmHandle arm the retry timer themselves.
Boolean GssEntity::mConnect() {
  BkCTCPConn *held = mHeldConn();
  if (held != nullptr) {
    bkCTCPRequestDisConn(mCTCPEntity, held);
    ULOG(LIBGS, MIN, "<%s> : already connection to DUZI. DisConnect", "mConnect");
  }
  // The old connection is forgotten before any step that can fail, so that mEvent ignores its
  // closing event. Otherwise that event would clear the queue and arm a retry while the new
  // attempt is under way.
  mConn2DUZI = nullptr;
  mConnKey = 0;
  uint16_t port = 0;
  if (mGetPort(&port) != uTrue) {
    ULOG(LIBGS, MIN, "<%s> : GetPort fail", "mConnect");
    return uFalse;
  }
  BkIPvMode mode = bkIPvModeAll;
  const char *host = nullptr;
  if (mGetIP(&mode, &host) != uTrue) {
    ULOG(LIBGS, MIN, "<%s> : GetIP fail", "mConnect");
    return uFalse;
  }
  mDUZIState = bkCTCPStateINIT;
  BkCTCPReqConnOpt opt;
  memset(&opt, 0, sizeof(opt));
  char hostName[16];
  snprintf(hostName, sizeof(hostName), "%s", host);
  BkCTCPConn *conn = nullptr;
  BkRtn rtn =
      bkCTCPRequestConnection(mCTCPEntity, mode, hostName, port, nullptr, 0, this, &opt, &conn);
  if (rtn != bkRtn_SUCCESS || conn == nullptr) {
    ULOG(LIBGS, MIN, "<%s> : RequestConnection(%s:%u) fail. err(%u:%s)", "mConnect", hostName, port,
         static_cast<unsigned>(rtn), bkUtilRtn2Str(rtn));
    return uFalse;
  }
  mConn2DUZI = conn;
  mConnKey = conn->mMagicKey;
  ULOG(LIBGS, DEB2, "<%s> : RequestConnection(%s:%u) OK", "mConnect", hostName, port);
  return uTrue;
}

// ---- events

void GssEntity::sRead(BkCTCPEntity *, BkCTCPConn *conn, char *buff, unsigned int len) {
  ULOG(LIBGS, DEB0, "<%s> : Conn(%s) RECV MSG %s", "sRead", bkCTCPConnPrintInfo(conn, nullptr, 0),
       uLogHexDump(reinterpret_cast<const unsigned char *>(buff), len, uTrue));
}

void GssEntity::sEvent(BkCTCPEntity *, BkCTCPConn *conn, BkCTCPState state) {
  char st[24];
  ULOG(LIBGS, MIN, "##############################################################");
  ULOG(LIBGS, MIN, "<%s> : Conn[%s] EVENT[%s]", "sEvent", bkCTCPConnPrintInfo(conn, nullptr, 0),
       bkCTCPState2Str(state, st));
  ULOG(LIBGS, MIN, "##############################################################");
  void *p = nullptr;
  bkCTCPConnGetUserPtr(conn, &p);
  GssEntity *e = static_cast<GssEntity *>(p);
  if (e == nullptr) {
    ULOG(LIBGS, MIN, "<%s> : getConnUserPtr fail. %s pGssEntity(%p)", "sEvent",
         bkCTCPConnPrintInfo(conn, nullptr, 0), p);
    return;
  }
  e->mEvent(conn, state);
}

void GssEntity::mEvent(BkCTCPConn *conn, BkCTCPState state) {
  // Only the connection the client asked for last moves its state: one it dropped says nothing.
  if (conn == nullptr || conn != mHeldConn()) {
    ULOG(LIBGS, DEB0, "<%s> : not the held connection(%p), ignored", "mEvent",
         static_cast<void *>(conn));
    return;
  }
  mDUZIState = state;
  if (state == bkCTCPStateCONNECTED) {
    // The table list goes out before the commit timer starts, so the timer does not send changes
    // ahead of the tables they refer to. If that fails, a new connection is requested at once, and
    // the retry timer is needed only when the request itself is refused.
    if (mSendTblInfo() != uTrue) {
      if (mConnect() != uTrue) mSetReTryTm();
      return;
    }
    mSetCommitTm(0);
    return;
  }
  if (!isLoss(state)) return;
  // The transport releases the connection after this event.
  mConn2DUZI = nullptr;
  mConnKey = 0;
  mOutLen = 0;  // held messages go with the queue
  // Changes queued for the lost connection are discarded, not sent again after the reconnect. The
  // commit timer stays off until the next CONNECTED event starts it.
  if (mCleanSyncJob() != uTrue)
    ULOG(LIBGS, MIN, "<%s> : pGssEntity->mCleanSyncJob() fail", "mEvent");
  if (mCancelCommitTm() != uTrue)
    ULOG(LIBGS, MIN, "<%s> : pGssEntity->mCancelCommitTm() fail", "mEvent");
  mSetReTryTm();
}

// ---- tables and changes

Boolean GssEntity::mAddTblInfo(key_t shmKey, size_t shmSize, ptrdiff_t tblOffset) {
  GssShmInfo info;
  memset(&info, 0, sizeof(info));
  info.mTblInfo.mShmKey = shmKey;
  info.mTblInfo.mShmSize = shmSize;
  info.mTblInfo.mTblOffset = tblOffset;
  int32_t id = -1;
  GssShmInfo *stored = mInfoUId->mSet(&id, &info, nullptr);
  if (stored == nullptr) {
    ULOG(LIBGS, MIN, "<%s> : AddTblInfo fail. key(0x%08x) shmSize(%u) offset(%u) err(%s)",
         "gssAppAddTbl", static_cast<unsigned>(shmKey), static_cast<unsigned>(shmSize),
         static_cast<unsigned>(tblOffset), errorData.string);
    return uFalse;
  }
  stored->mID = static_cast<uint32_t>(id);
  ULOG(LIBGS, INFO, "<%s> : id(%d) %s", "gssAppAddTbl", id,
       gssMsgInfo2Str(GSS_MSG_ID_TBL_INFO, &stored->mTblInfo));
  // The whole list is sent again, not just the new table. The result is ignored because the table
  // is registered by now and each new connection sends the list anyway.
  if (mIsConnected() == uTrue) mSendTblInfo();
  return uTrue;
}

Boolean GssEntity::mSendMsg() {
  BkCTCPConn *conn = mHeldConn();
  if (conn == nullptr) {
    ULOG(LIBGS, MIN, "<%s> : mConn2DUZI is null", "mSendMsg");
    return uFalse;
  }
  if (mDUZIState != bkCTCPStateCONNECTED) {
    char st[24];
    ULOG(LIBGS, MIN, "<%s> : State(%s) is not CONNECTED", "mSendMsg",
         bkCTCPState2Str(mDUZIState, st));
    return uFalse;
  }
  // Saved here because mClean zeroes the size before the failure log below uses it.
  const uint32_t size = mMsg->u.mHead.mSize;
  if (mMsg->u.mHead.mMsgId == GSS_MSG_ID_TBL_INFO) {
    ULOG(LIBGS, INFO, "<%s> : %s", "mSendMsg", mMsg->mPrintInfo(uFalse, nullptr, 0));
  } else {
    ULOG(LIBGS, DEB3, "<%s> : %s", "mSendMsg", mMsg->mPrintInfo(uTrue, nullptr, 0));
  }
  // While sends are held, the message is copied behind those waiting. With a limit of 65535, 60000
  // bytes held and 10000 new, the flush empties mOut first and the message lands at offset 0. If
  // the flush or the allocation fails, or the message alone exceeds the limit, it is written
  // directly; nothing is held at that point, so the order is kept.
  if (mHoldDepth > 0 && (mOutLen + size <= mOutLimit() || mFlushOut() == uTrue)) {
    if (mOut == nullptr) mOut = static_cast<char *>(malloc(mOutLimit()));
    if (mOut != nullptr && size <= mOutLimit()) {
      memcpy(mOut + mOutLen, mMsg->u.value, size);
      mOutLen += size;
      mMsg->mClean();
      return uTrue;
    }
  }
  BkRtn rtn = bkCTCPConnSend(conn, mMsg->u.value, size, uTrue);
  mMsg->mClean();
  if (rtn != bkRtn_SUCCESS) {
    ULOG(LIBGS, MIN, "<%s> : TCP Send fail. size(%u) err(%s)", "mSendMsg", size,
         bkUtilRtn2Str(rtn));
    return uFalse;
  }
  return uTrue;
}

// Without a transport entity the limit is 0 and nothing is held. The value must not grow once mOut
// exists, since mSendMsg allocates this many bytes once and checks later copies against the limit.
uint32_t GssEntity::mOutLimit() const {
  const uint32_t w = mCTCPEntity != nullptr ? mCTCPEntity->mMaxWriteHandleBufSize : 0;
  return w < 0xFFFFu ? w : 0xFFFFu;
}

Boolean GssEntity::mFlushOut() {
  if (mOutLen == 0) return uTrue;
  const uint32_t len = mOutLen;
  // Reset before the write, so the held bytes are given up whatever its result; a failed batch is
  // not retried.
  mOutLen = 0;
  BkCTCPConn *conn = mHeldConn();
  const BkRtn rtn = conn != nullptr && mDUZIState == bkCTCPStateCONNECTED
                        ? bkCTCPConnSend(conn, mOut, len, uTrue)
                        : bkRtn_BADSTATE;
  if (rtn == bkRtn_SUCCESS) return uTrue;
  // Each held message fails as its own write would have.
  for (uint32_t at = 0; at + GSS_MSG_HEAD_LEN <= len;) {
    GssMsgHead h;
    memcpy(&h, mOut + at, sizeof(h));
    ULOG(LIBGS, MIN, "<%s> : TCP Send fail. size(%u) err(%s)", "mSendMsg", h.mSize,
         bkUtilRtn2Str(rtn));
    if (h.mSize < GSS_MSG_HEAD_LEN) break;
    at += h.mSize;
  }
  return uFalse;
}

void GssEntity::mHoldOut() { mHoldDepth++; }

Boolean GssEntity::mReleaseOut() {
  // After two holds the first release goes from 2 to 1 and writes nothing, the second reaches 0
  // and flushes. A release without a hold must not decrement, as the unsigned depth would wrap.
  if (mHoldDepth == 0 || --mHoldDepth > 0) return uTrue;
  return mFlushOut();
}

Boolean GssEntity::mSendTblInfo() {
  if (mIsConnected() != uTrue) {
    ULOG(LIBGS, MIN, "<%s> : Cannot send", "mSendTblInfo");
    return uFalse;
  }
  mMsg->mSetHead(GSS_MSG_ID_TBL_INFO);
  // The registry keeps its own cursor, so each list has to start with a rewind.
  mInfoUId->mRewind();
  GssShmInfo *info = nullptr;
  int32_t id = 0;
  while (mInfoUId->mNext(&info, &id, nullptr) == uTrue) {
    // The full message leaves before the current table is added, so the table that did not fit
    // opens the next one. An empty registry sends nothing and still succeeds.
    if (mMsg->mCanAddInfo(0) != uTrue) {
      if (mSendMsg() != uTrue) {
        ULOG(LIBGS, MIN, "<%s> : Send Message fail", "mSendTblInfo");
        return uFalse;
      }
      mMsg->mSetHead(GSS_MSG_ID_TBL_INFO);
    }
    mMsg->mAddInfo(&info->mTblInfo);
  }
  if (mMsg->mIsHaveInfo() == uTrue && mSendMsg() != uTrue) {
    ULOG(LIBGS, MIN, "<%s> : Send Message fail", "mSendTblInfo");
    return uFalse;
  }
  mMsg->mClean();
  return uTrue;
}

// Compares with the last queued record only: changes of elements 5, 5, 6, 5 with the same
// operation queue three records, as just the second is dropped. A Clean that follows another
// operation on the same element is still queued.
Boolean GssEntity::mSync(const GenShmChgInfo *info) {
  const GenShmChgInfo &last = mLastGenShmChgInfo;
  if (mHasLast == uTrue && info->mTblId == last.mTblId && info->mClustId == last.mClustId &&
      info->mIndex == last.mIndex && (info->mOp == last.mOp || info->mOp != genShmOp_Clean)) {
    ULOG(LIBGS, DEB3,
         "<%s> : GenShmChgInfo is as same as last GenShmChgInfo, so dicasrd new "
         "GenShmChgInfo(%u, %u, %d, %u)",
         "gssAppSync", info->mTblId, info->mClustId, static_cast<int>(info->mOp), info->mIndex);
    return uTrue;
  }
  if (mSyncJob->mSetPayload(info, sizeof(*info), nullptr, nullptr, 0) != uTrue) {
    ULOG(LIBGS, MIN, "<%s> : mSyncJob->mSetPayload() fail. err(%s)", "gssAppSync",
         errorData.string);
    ULOG(LIBGS, MIN, "<%s> : Sync ChangeInfo(%s) fail", "gssAppSync", genShmChgInfo2Str(info));
    return uFalse;
  }
  // The last record is updated only once the pool has taken the new one; otherwise a change that
  // failed to queue would make its repeat look like a duplicate.
  mSyncJobCnt++;
  mLastGenShmChgInfo = *info;
  mHasLast = uTrue;
  // With the default of 1000, the 1001st queued record starts a commit. Its result is ignored
  // because without a connection the record simply waits in the queue.
  if (mSyncJobCnt > mMaxSyncJob) mCommit();
  return uTrue;
}

Boolean GssEntity::mCommit() {
  if (mIsConnected() != uTrue) {
    ULOG(LIBGS, DEB0, "<%s> : Cannot send..", "mCommit");
    return uFalse;
  }
  if (mSyncJobCnt != 0 || mSyncJob->mCurPCount != 0) {
    mMsg->mSetHead(GSS_MSG_ID_CHG_INFO);
    while (mSyncJob->mCurPCount != 0) {
      void *p = nullptr;
      uint16_t len = 0;
      // Peeking leaves the record in the pool until it is in the message, so if sending the full
      // message fails, the current record is still queued. After a successful send the loop peeks
      // the same record again for the new message.
      if (mSyncJob->mPeekPayload(&p, &len, 0, nullptr, nullptr) != uTrue ||
          len != sizeof(GenShmChgInfo)) {
        ULOG(LIBGS, MIN, "<%s> : mSyncJob->mPeekPayload() fail. err(%s)", "mCommit",
             errorData.string);
        return uFalse;
      }
      GenShmChgInfo rec;
      memcpy(&rec, p, sizeof(rec));
      if (mMsg->mCanAddInfo(0) != uTrue) {
        if (mSendMsg() != uTrue) {
          ULOG(LIBGS, MIN, "<%s> : Send mesage fail", "mCommit");
          return uFalse;
        }
        mMsg->mSetHead(GSS_MSG_ID_CHG_INFO);
        continue;
      }
      mMsg->mAddInfo(&rec);
      mSyncJob->mGetPayload(&p, &len, nullptr, nullptr);
      if (mSyncJobCnt > 0) mSyncJobCnt--;
    }
    mSyncJobCnt = 0;
    if (mMsg->mIsHaveInfo() == uTrue && mSendMsg() != uTrue) {
      ULOG(LIBGS, MIN, "<%s> : Send Message fail", "mCommit");
      return uFalse;
    }
    mMsg->mClean();
  }
  // A record already sent does not cover later changes. Without this reset the next change of the
  // same element would be dropped as a repeat and DUZI would not hear of it.
  memset(&mLastGenShmChgInfo, 0, sizeof(mLastGenShmChgInfo));
  mHasLast = uFalse;
  return uTrue;
}

// The last record is forgotten along with the queue; if it were kept, the first matching change
// after a reconnect would be dropped as a repeat of a record that is gone.
Boolean GssEntity::mCleanSyncJob() {
  Boolean ok = mSyncJob->mClean();
  mSyncJobCnt = 0;
  memset(&mLastGenShmChgInfo, 0, sizeof(mLastGenShmChgInfo));
  mHasLast = uFalse;
  return ok;
}

Boolean GssEntity::mSetMaxSyncJob(uint32_t maxSyncJob) {
  if (maxSyncJob == 0) {
    ULOG(LIBGS, MIN, "%s >> Invalid parameter (%u)", "mSetMaxSyncJob", maxSyncJob);
    return uFalse;
  }
  mMaxSyncJob = maxSyncJob;
  return uTrue;
}

Boolean GssEntity::mChgCommitTimerIntv(int64_t intv) {
  // 0 is refused because mSetCommitTm takes it as the default interval. The upper bound keeps the
  // cast from cutting the value: 4294967297 would become 1 ms.
  if (intv < 1 || intv > UINT32_MAX) {
    ULOG(LIBGS, MIN, "%s >> Invalid parameter (%u)", "mChgCommitTimerIntv",
         static_cast<unsigned>(intv));
    return uFalse;
  }
  return mSetCommitTm(static_cast<uint32_t>(intv));
}

// ---- timers

Boolean GssEntity::mCancelCommitTm() {
  // Id 0 means no timer. When the cancel fails the id is kept, so mSetCommitTm refuses to start a
  // second timer beside the old one.
  if (mCommitTmId == 0) return uTrue;
  if (bkTTmCancel(mCommitTmId) != bkRtn_SUCCESS) {
    ULOG(LIBGS, MIN, "<%s> : CommitTimer(%u) cancel fail", "mCancelCommitTm", mCommitTmId);
    return uFalse;
  }
  ULOG(LIBGS, DEB2, "<%s> : CommitTimer(%u) is canceled", "mCancelCommitTm", mCommitTmId);
  mCommitTmId = 0;
  return uTrue;
}

Boolean GssEntity::mSetCommitTm(uint32_t intv) {
  if (mCancelCommitTm() != uTrue) return uFalse;
  const uint32_t ms = intv != 0 ? intv : GSS_COMMIT_INTV_MSEC;
  unsigned int id = 0;
  BkRtn rtn = bkTTmSet(ms, 0, sCommitTmHandle, this, &id, nullptr, 0, TTM_10Msec, 0);
  if (rtn != bkRtn_SUCCESS) {
    ULOG(LIBGS, MIN, "<%s> : CommitTimer set fail. intv(%u msec)", "mSetCommitTm", ms);
    return uFalse;
  }
  mCommitTmId = id;
  ULOG(LIBGS, DEB2, "<%s> : CommitTimer(%u) Set OK. intv(%u msec)", "mSetCommitTm", id, ms);
  return uTrue;
}

Boolean GssEntity::sCommitTmHandle(BkTTm *tm) {
  if (tm == nullptr || tm->mUserPtr == nullptr) return uFalse;
  // A failed commit does not stop the timer; records left in the queue wait for the next tick.
  static_cast<GssEntity *>(tm->mUserPtr)->mCommit();
  return uTrue;
}

Boolean GssEntity::mCancelReTryTm() {
  if (mReTryTmId == 0) return uTrue;
  BkRtn rtn = bkTTmCancel(mReTryTmId);
  // Cleared even when the cancel fails, unlike the commit timer's id, so that a new retry can
  // still be armed.
  mReTryTmId = 0;
  return rtn == bkRtn_SUCCESS ? uTrue : uFalse;
}

Boolean GssEntity::mSetReTryTm() {
  mCancelReTryTm();
  unsigned int id = 0;
  BkRtn rtn =
      bkTTmSet(GSS_RETRY_INTV_MSEC, 1, sReTryTmHandle, this, &id, nullptr, 0, TTM_100Msec, 0);
  if (rtn != bkRtn_SUCCESS) {
    ULOG(LIBGS, MIN, "<%s> : ReTry timer set fail. intv(%u msec). err(%u:%s)", "mSetReTryTm",
         GSS_RETRY_INTV_MSEC, static_cast<unsigned>(rtn), bkUtilRtn2Str(rtn));
    return uFalse;
  }
  mReTryTmId = id;
  ULOG(LIBGS, INFO, "<%s> : ReTry timer(%u) set OK. intv(%u msec)", "mSetReTryTm", id,
       GSS_RETRY_INTV_MSEC);
  return uTrue;
}

Boolean GssEntity::sReTryTmHandle(BkTTm *tm) {
  if (tm == nullptr || tm->mUserPtr == nullptr) return uFalse;
  GssEntity *e = static_cast<GssEntity *>(tm->mUserPtr);
  // This timer has fired, so its id is dropped before mSetReTryTm could try to cancel it. The
  // retry re-arms itself only while the request is refused; once it is accepted, mEvent takes
  // over.
  e->mReTryTmId = 0;
  if (e->mConnect() != uTrue) e->mSetReTryTm();
  return uFalse;
}

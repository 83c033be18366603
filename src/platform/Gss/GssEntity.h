// The shared-memory sync client: keeps the sync server DUZI of the local host told which
// replicated shared-memory tables the process has (TBL_INFO) and which of their elements
// changed (CHG_INFO), so that the standby mate's copy stays current. One TCP connection, a
// queue of change records coalesced against the last one queued and sent in batches every
// 100 ms, at once past a threshold and at every commit, and a one-second retry after a loss.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "base/Bk/BkCTCP.h"
#include "base/Bk/BkTTm.h"
#include "base/Bk/BkWorld.h"
#include "base/Gen/GenPool.h"
#include "base/Gen/GenShmType.h"
#include "base/Gen/GenUId.h"
#include "platform/Gss/GssMsg.h"
#include "platform/Scfg/ScfgParamList.h"

// One registered table: its registry id and its record of the table list.
struct GssShmInfo {
  uint32_t mID;
  GssMsgTblInfo mTblInfo;
};

GEN_UID_DECLARE(GssShmInfoUId, GssShmInfo);

constexpr uint16_t GSS_DEF_DUZI_PORT = SCFG_PARAM("DUZI_PORT").mDefaultNum();
constexpr uint32_t GSS_COMMIT_INTV_MSEC = 100;
constexpr uint32_t GSS_RETRY_INTV_MSEC = 1000;
constexpr uint32_t GSS_MAX_SYNC_JOB = 1000;
constexpr uint32_t GSS_SYNC_JOB_POOL_SIZE = 1048576;
constexpr uint32_t GSS_TBL_INFO_NUM = 10;
constexpr uint32_t GSS_CTCP_QUEUE_LEN = 1048576;

class GssEntity {
 public:
  BkWorld *mWorld;
  BkCTCPEntity *mCTCPEntity;
  BkCTCPConn *mConn2DUZI;
  uint32_t mReTryTmId;
  BkCTCPState mDUZIState;
  GssShmInfoUId *mInfoUId;
  GssMsg *mMsg;
  uint32_t mCommitTmId;
  GenPool *mSyncJob;
  uint32_t mSyncJobCnt;
  uint32_t mMaxSyncJob;
  Boolean mIsValid;
  GenShmChgInfo mLastGenShmChgInfo;
  // Beyond the record: whether mLastGenShmChgInfo names a record queued since the last flush
  // (the cleared record is all zero, which is also a real change), the incarnation of the held
  // connection (the transport reuses released records), and whether scfgOpen was counted.
  Boolean mHasLast;
  BkCTCPMagicKey mConnKey;
  Boolean mScfgOpened;
  // Messages made while the sends are held: their bytes, in order, leave in one write at the
  // last release (mOut grows once to the transport's write limit).
  char *mOut;
  uint32_t mOutLen;
  uint32_t mHoldDepth;

  explicit GssEntity(BkWorld *world);
  ~GssEntity();
  GssEntity(const GssEntity &) = delete;
  GssEntity &operator=(const GssEntity &) = delete;

  // Requests the connection to DUZI (dropping a held one first); the outcome comes as an event.
  Boolean mConnect();
  Boolean mAddTblInfo(key_t shmKey, size_t shmSize, ptrdiff_t tblOffset);
  Boolean mSendTblInfo();
  Boolean mSync(const GenShmChgInfo *info);
  Boolean mCommit();
  Boolean mSetMaxSyncJob(uint32_t maxSyncJob);
  Boolean mChgCommitTimerIntv(int64_t intv);
  Boolean mCleanSyncJob();
  // Starts the repeating commit timer (intv 0: the default interval), cancelling a running one.
  Boolean mSetCommitTm(uint32_t intv);
  Boolean mCancelCommitTm();
  Boolean mSetReTryTm();
  Boolean mCancelReTryTm();
  // Holds the messages made from now on (nested holds count) instead of writing each; the last
  // mReleaseOut writes what was held in one go. Content and order stay those of single writes.
  void mHoldOut();
  Boolean mReleaseOut();
  // The held connection while it is the one the client asked for, else null.
  BkCTCPConn *mHeldConn() const;
  Boolean mIsConnected() const;

  static void sRead(BkCTCPEntity *ent, BkCTCPConn *conn, char *buff, unsigned int len);
  static void sEvent(BkCTCPEntity *ent, BkCTCPConn *conn, BkCTCPState state);
  static Boolean sCommitTmHandle(BkTTm *tm);
  static Boolean sReTryTmHandle(BkTTm *tm);

 private:
  Boolean mGetPort(uint16_t *port);
  Boolean mGetIP(BkIPvMode *mode, const char **host);
  // Hands the buffer to the transport (or to the held bytes) and cleans it; the caller names
  // itself in failures.
  Boolean mSendMsg();
  // Writes the held bytes, if any, as one message of the transport.
  Boolean mFlushOut();
  // The most bytes one write takes.
  uint32_t mOutLimit() const;
  void mEvent(BkCTCPConn *conn, BkCTCPState state);
};

// The process's one client, null until gssAppInit succeeds.
extern GssEntity *g_GssEntity;

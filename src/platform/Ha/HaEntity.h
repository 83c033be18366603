// The HA client object: the process's view of the HA shared memory, its connection to the
// local HA daemon (a TPKT stream client on the process's event world, started by the first
// handler registration and kept up for the object's life), the request send buffer and the
// application's event handlers, one per event type.
#pragma once

#include <cstdint>

#include "base/Bk/BkCTCP.h"
#include "base/Bk/BkWorld.h"
#include "base/Gen/GenArray.h"
#include "platform/Ha/HaConfig.h"
#include "platform/Ha/HaMsg.h"
#include "platform/Ha/HaShm.h"
#include "platform/Scfg/ScfgParamList.h"

struct HaMsgHandler {
  HaEventType mType;
  void *mUserPtr;
  HaEventHandle mHandleFn;
};
GEN_ARRAY_DECLARE(HaMsgArray, HaMsgHandler);

constexpr unsigned short HA_DEFAULT_PORT = SCFG_PARAM("HA_PORT").mDefaultNum();

class HaEntity {
 public:
  // The client of one block instance.
  HaEntity(BkWorld *world, const char *blkName, unsigned instID);
  // The shared-memory-only form: no world and no identity.
  HaEntity();
  ~HaEntity();
  HaEntity(const HaEntity &) = delete;
  HaEntity &operator=(const HaEntity &) = delete;

  Boolean mInitCTCP();
  Boolean mInitClient();
  Boolean mRegEvent(HaEventType type, HaEventHandle handle, void *userPtr);
  // Delivers one event to the handler of its type.
  void mCallback(HaEvent *event);
  // Sends the request that mPutRequest placed in the send buffer.
  HaRtn mSend();
  // REGISTER on the current connection.
  Boolean mSendInit();
  // Copies a request into the send buffer (the buffer's body is not aligned for HaMsg).
  void mPutRequest(const HaMsg &msg);

  // Retries the connection request once a second until one can be made.
  void mStartRetry();
  void mStopRetry();
  // Closing asked for while a handler runs: the entity stops serving and is destroyed from
  // the world's next pass, once the transport has left its callbacks.
  void mDeferDestroy();
  Boolean mInDispatch() const { return mDispatchDepth > 0 ? uTrue : uFalse; }

  IpcID mMyIpcID;
  Boolean mMonitor;
  Boolean mIsValid;
  HaShm *mShmManager;
  BkWorld *mWorld;
  BkCTCPEntity *mCTCPEntity;
  BkCTCPConn *mClient;
  BkCTCPParamsTPKT mTPKT;
  HaMsgArray *mMsgArray;

  uint32_t mDispatchDepth;     // handlers running now
  Boolean mCloseDeferred;      // closed from inside a handler, waiting for destruction
  BkSensorTimer *mRetryTimer;  // reconnection retries, null when none runs
  BkSensorTimer *mCloseTimer;  // the deferred destruction, null when none is due

 private:
  void construct(BkWorld *world, const char *blkName, unsigned instID, bool full);
};

// Connection parameters: family and host of the daemon's endpoint (host: 64 characters, empty
// when no loopback address exists), the port from "HA_PORT" (11244 when absent or outside 1 to
// 65535), and 32 connections into connNum when given.
void haUtilGetConnInfo(BkIPvMode *ipmode, char *host, unsigned short *port, unsigned *connNum);
// "HA_LINK_INTERVAL" in ms (seconds x 1000), 1000 when absent.
void haUtilGetLinkInfo(unsigned *interval);
void haUtilGetLinkList(unsigned linkSetID, HaCfgLinkSet **pCfgLinkSet);

// Test seam: the call that puts a TPKT packet on the connection (null restores the transport's).
typedef BkRtn (*HaSendTPKTFn)(BkCTCPConn *conn, BkCTCPParamsTPKT *pkt, uint32_t bodyLen,
                              Boolean flag);
void haEntitySetSendFn(HaSendTPKTFn fn);

// Destroys the entities whose close was deferred and whose handlers have returned; called
// from outside the transport's callbacks.
void haEntityReapDeferred();

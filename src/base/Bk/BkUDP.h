// UDP endpoints: one datagram socket bound to a local address and port, watched by a read
// sensor of the world. Each readable event hands up to a configured number of datagrams, with
// their senders, to the user's receive handler; datagrams go out with bkUDPSend.
#pragma once

#include <cstdint>

#include "base/Bk/BkType.h"
#include "base/Bk/BkWorld.h"
#include "base/Gen/GenUtil.h"

class BkUDP;

enum BkUDPState : uint32_t {
  bkUDPStateINIT = 0,    // created, not yet bound
  bkUDPStateLISTEN = 1,  // bound and watched
};

// One received datagram; valid only while the receive handler runs.
struct BkUDPRecvInfo {
  BkAddr mReadRemAddr;
  char *mReadBuff;  // the data followed by a zero byte
  int32_t mReadLen;
};

typedef void (*BkUDPHandleRead)(BkUDP *conn, BkUDPRecvInfo *info);
typedef void (*BkUDPHandleEvent)(BkUDP *conn, BkUDPState state);

struct BkUDPOpt {
  uint8_t mPri;
  void *mUserPtr;
  uint32_t mReadBuffLen;
  BkIPvMode mIpMode;
  char *mHostName;
  Boolean mIsRetry;
  BkUDPHandleEvent mHandleEvent;
  uint32_t mReceiveNum;
};

constexpr uint32_t kBkUDPHostNameLen = 256;

struct BkUDPInfo {
  int32_t mFd;
  BkUDPState mState;
  BkAddr mLocAddr;
  BkAddr mReadRemAddr;
  char mLocHostName[kBkUDPHostNameLen];
  BkIPvMode mIpMode;
  uint16_t mLocPort;
  void *mUserPtr;
};

class BkUDP {
 public:
  static constexpr int kSockBufSize = 256000;
  static constexpr uint32_t kRetryMs = 2000;

  BkWorld *mBkWorld;
  int32_t mFd;
  uint8_t mPri;
  BkUDPState mState;
  BkSensorTimer *mSensorTimer;
  BkSensorRdFd *mSensorRdFd;
  BkAddr mLocAddr;
  BkAddr mReadRemAddr;
  BkUDPHandleRead mHandleRead;
  BkUDPHandleEvent mHandleEvent;
  BkIPvMode mIpMode;
  char mLocHostName[kBkUDPHostNameLen];
  uint16_t mLocPort;
  uint32_t mReceiveNum;
  void *mUserPtr;
  char *mReadBuff;
  uint32_t mReadBuffLen;
  int32_t mReadLen;

  BkUDP(BkWorld *world, int fd, BkAddr *locAddr, BkUDPHandleRead handleRead, uint8_t pri,
        void *userPtr, uint32_t readBuffLen, BkUDPHandleEvent handleEvent, uint32_t receiveNum);
  ~BkUDP();
  BkUDP(const BkUDP &) = delete;
  BkUDP &operator=(const BkUDP &) = delete;

  int mSend(const char *sendBuff, unsigned int sendLen, BkAddr *remAddr);
  Boolean mSetMCIf();

  // Closes the socket and unregisters both sensors; the record stays.
  void mShut();
  // Set while the receive handler runs: a close made inside it frees the record afterwards.
  Boolean mInHandler = uFalse;
  Boolean mIsClosed = uFalse;
};

BkRtn bkUDPOptSetDefault(BkUDPOpt *opt);
BkRtn bkUDPEstablish(BkWorld *world, unsigned short portNo, BkUDPHandleRead handleRead,
                     BkUDPOpt *opt, BkUDP **conn);
BkRtn bkUDPSend(BkUDP *conn, const char *sendBuff, unsigned int sendLen, BkAddr *remAddr,
                int *writeLen);
BkRtn bkUDPGetInfo(BkUDP *conn, BkUDPInfo *info);
// May be called from inside the endpoint's own receive handler: the pass then ends.
BkRtn bkUDPClose(BkUDP *conn);
Boolean bkUDPInitializeServerFn(BkUDP *conn);

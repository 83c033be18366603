// Outgoing stream connections of a stream entity: TCP to a host and port, or Unix-domain to a
// socket path. The request returns the connection at once; the connect runs non-blocking and is
// driven by a timer sensor that re-polls a connect in progress, retries failed attempts after a
// pause and gives up after the configured number of failures.
#pragma once

#include <sys/socket.h>

#include <cstdint>

#include "base/Bk/BkCTCP.h"
#include "base/Bk/BkType.h"
#include "base/Bk/BkWorld.h"
#include "base/Gen/GenUtil.h"

struct BkCTCPReqConnOpt {
  char mPri;
  uint32_t mRetryNum;             // failed attempts before CANCEL; 0 without limit
  uint32_t mRetryTout;            // pause after a failed attempt, 10 ms units
  uint32_t mInprogressRetryTout;  // re-poll pause of a connect in progress, 10 ms units
  Boolean mIsSoftClose;           // TCP only
  Boolean mForced;                // Unix domain only: remove a file at the local path first
  uint32_t mOnePollRcvNum;
};

// Re-poll pauses in ms of a TCP connect that stays in progress, used in order over the whole
// request.
extern const uint32_t g_BkCTCPInprogressToutList[];
extern const uint32_t g_BkCTCPInprogressToutListSize;

BkRtn bkCTCPReqConnOptSetDefault(BkCTCPReqConnOpt *opt);

// TCP. localHost may be null (nothing is bound).
BkRtn bkCTCPRequestConnection(BkCTCPEntity *pEntity, BkIPvMode ipmode, char *remoteHost,
                              unsigned short rport, char *localHost, unsigned short lport,
                              void *userPtr, BkCTCPReqConnOpt *opt, BkCTCPConn **cliConn);
// Unix domain. localHost may be empty (nothing is bound).
BkRtn bkCTCPRequestConnection(BkCTCPEntity *pEntity, char *remoteHost, char *localHost,
                              void *userPtr, BkCTCPReqConnOpt *opt, BkCTCPConn **cliConn);

// The entity's request operations; null on failure, with nothing left behind.
BkCTCPConn *bkCTCPEntityRequestConnection(BkCTCPEntity *entity, const char *hostName,
                                          unsigned short portNum, const char *localHostName,
                                          char pri, void *userPtr, unsigned int retryNum,
                                          unsigned int retryTout, unsigned int inprogressRetryTout,
                                          unsigned short localPortNum, Boolean isSoftClose,
                                          unsigned int onePollRcvNum, BkIPvMode IPvMode);
BkCTCPConn *bkCTCPEntityRequestConnection(BkCTCPEntity *entity, const char *peerName,
                                          const char *localName, char pri, void *userPtr,
                                          unsigned int retryNum, unsigned int retryTout,
                                          unsigned int inprogressRetryTout, Boolean forced,
                                          unsigned int onePollRcvNum);

// One step of a running request; uFalse when an attempt cannot even be set up.
Boolean bkCTCPConnectRetryNet(BkSensorTimer *sensor, BkCTCPConn *conn);
Boolean bkCTCPConnectRetryUn(BkSensorTimer *sensor, BkCTCPConn *conn);

// Applies the entity's socket buffer size to a new socket; uTrue when done or nothing to do.
Boolean bkCTCPSetSockBuffLen(BkCTCPEntity *entity, int fd);

// The connect and accept calls of the stream clients and servers go through here, so that tests
// can produce results loopback never gives (a connect in progress, EINTR, EMFILE). A null table
// or member restores the system call.
struct BkCTCPSysCalls {
  int (*mConnect)(int fd, const sockaddr *addr, socklen_t len);
  int (*mAccept)(int fd, sockaddr *addr, socklen_t *len);
};
void bkCTCPSetSysCalls(const BkCTCPSysCalls *calls);
int bkCTCPSysConnect(int fd, const sockaddr *addr, socklen_t len);
int bkCTCPSysAccept(int fd, sockaddr *addr, socklen_t *len);

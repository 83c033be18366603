// Listening stream servers of a stream entity: a TCP server on a host and port or a Unix-domain
// server on a path. A server is a connection of the entity (choice bkCTCPChoiceServer) whose
// read sensor accepts one pending connection per wake-up; every accepted connection becomes a
// connection of the same entity (bkCTCPChoiceGClient), made connected like an outgoing one.
#pragma once

#include <cstdint>

#include "base/Bk/BkCTCP.h"
#include "base/Bk/BkType.h"
#include "base/Gen/GenUtil.h"

struct BkCTCPInitServerOpt {
  char mPri;
  Boolean mIsRetry;      // open from the retry timer instead of at once
  Boolean mIsSoftClose;  // TCP: accepted connections may be closed softly
  Boolean mForced;       // Unix domain: remove a file at the path before binding
  uint32_t mOnePollRcvNum;
};

BkRtn bkCTCPInitServerOptSetDefault(BkCTCPInitServerOpt *opt);
// TCP. Without retry bkCTCPStateLISTEN reaches the event handler before *srvConn is filled.
BkRtn bkCTCPInitializeServer(BkCTCPEntity *pEntity, BkIPvMode ipmode, char *localHost,
                             unsigned short port, void *userPtr, BkCTCPInitServerOpt *opt,
                             BkCTCPConn **srvConn);
// Unix domain.
BkRtn bkCTCPInitializeServer(BkCTCPEntity *pEntity, char *localHost, void *userPtr,
                             BkCTCPInitServerOpt *opt, BkCTCPConn **srvConn);

// The entity's server operations; null on failure, with nothing left behind. The TCP form takes
// port 0 (the system chooses; the port is read back into mPortNum).
BkCTCPConn *bkCTCPEntityInitializeServer(BkCTCPEntity *entity, const char *hostName,
                                         unsigned short portNum, char pri, void *userPtr,
                                         Boolean isRetry, Boolean isSoftClose,
                                         unsigned int onePollRcvNum, BkIPvMode IPvMode);
BkCTCPConn *bkCTCPEntityInitializeServer(BkCTCPEntity *entity, const char *localName, char pri,
                                         void *userPtr, Boolean isRetry, Boolean forced,
                                         unsigned int onePollRcvNum);

// Binds and listens a TCP server's socket (left in mFd, also on failure).
Boolean bkCTCPListen(BkCTCPConn *conn);

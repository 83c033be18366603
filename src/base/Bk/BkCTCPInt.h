// Pieces the stream-transport files share among themselves; not for users of the transport.
#pragma once

#include <cstdint>

#include "base/Bk/BkCTCP.h"
#include "base/Util/ULog.h"
#include "base/Util/ULogScope.h"

// Sensor handlers, registered by bkCTCPMakeConnected.
void bkCTCPHandleRdFdFn(BkWorld *pWorld, BkSensorRdFd *sensor);
// The read of the receiving side (the system's read); tests count reads through it.
extern ssize_t (*g_bkCTCPReadFn)(int fd, void *buf, size_t len);
void bkCTCPHandleWrFdFn(BkWorld *pWorld, BkSensorWrFd *sensor);
// The send of the writing side (the system's send); tests count writes through it.
extern ssize_t (*g_bkCTCPSendFn)(int fd, const void *buf, size_t len, int flags);
// Writes the output a connection holds before it is closed or handed over; a failed write
// drops it without an event.
void bkCTCPFlushBeforeClose(BkCTCPConn *conn);
void bkCTCPHandleCleanRdFd(BkWorld *pWorld, BkSensorRdFd *sensor);

inline unsigned bkCTCPPtrHex(const void *p) { return (unsigned)(uintptr_t)p; }

const char *bkCTCPConnType2Str(BkCTCPConnType type);
const char *bkCTCPIPvMode2Str(BkIPvMode mode);

// A callback may release the connection it was given, or release it and set up a new one in
// the same slot: after every callback the caller checks that the connection is still the
// incarnation it saw before, and stops touching it otherwise.
inline bool bkCTCPConnIsSame(BkCTCPConn *conn, BkCTCPEntity *entity, BkCTCPMagicKey key) {
  return conn->mEntity == entity && entity != nullptr && conn->mMagicKey == key;
}

// "%s] start" and "%s] end" around a flat operation.
#define BKCTCP_TRACE(name) ULOG_SCOPE(LIBBK, DEB1, "%s] start", "%s] end", name)

// The wire form of a message: byte order of the head and of the internal control bodies, the
// body length of a head still in network order, and the process's sequence numbers.
#pragma once

#include <cstdint>

#include "platform/Ipc/IpcType.h"

// Converts the message at buff, in place, from host to network byte order: the bodies of the
// internal control messages field by field, then the six head words. Application bodies travel
// as laid out. Only fields that lie wholly inside the head's body length are touched.
void ipcConnHtoN(char *buff);
// The other way: the head words first, then the internal body with the host-order id.
void ipcConnNtoH(char *buff);
// The stream transport's head handler: the body length of the 24-byte head at headBuff, still
// in network order.
unsigned int ipcConnCTCPHandleHead(char *headBuff);

// The process's sequence counter: 0 at start, wrapping.
extern uint32_t g_IpcSeqNum;
// The sequence number of a head: the caller's when not 0, else the counter's, which advances.
inline uint32_t ipcMsgSeqNum(uint32_t seqNo) { return seqNo != 0 ? seqNo : g_IpcSeqNum++; }

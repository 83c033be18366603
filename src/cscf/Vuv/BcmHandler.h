// The handlers the start-up registers with the platform and the SIP stack: SIP text to and from
// the load distributor, its service events, the messaging layer's monitors, the database-status
// events and the routing answers.
#pragma once

#include <cstdint>

#include "cscf/CscfCom/CscfComENUM.h"
#include "platform/Dbm/DbmApp.h"
#include "platform/Ipc/IpcEntity.h"
#include "platform/Sldc/SldcEntity.h"
#include "sip/SipCom/SipTpEntity.h"

// SIP text out: wrapped in one load-distributor message and sent; dropped with a MIN line while
// the distributor is out of service, when longer than the record holds or when the send fails.
void bcmSipTpRelayFn(SipEntity *pEntity, SipTpId tpId, SipTpInfo tpInfo, char *pMsg,
                     uint32_t msgLen);
// Holds the SIP text going out (nested: each hold ends with a release); the last release
// commits the changes queued meanwhile for the sync server, then sends the held text in order.
// A step that answers a client before writing what the answer stands for holds around both.
void bcmSldcHold();
void bcmSldcRelease();
// One received message's pass (nested: the last end counts): the sync client's messages are
// held and the SIP text made waits; at the end the held messages leave in one write, then the
// texts in order. The bytes sent stay those of the single writes.
void bcmSldcPassBegin();
void bcmSldcPassEnd();
// SIP text in: pushed into the stack with the tuple rebuilt, for an active cluster of this
// block only; a text whose length passes its record is dropped.
void bcmSldcMsgHandler(SldcEntity *pEntity, SldMsg *pMsg, void *pUserPtr);
// In or out of service: every TCP transport of the stack ends, either way.
void bcmSldcEventHandler(SldcEntity *pEntity, SldcEventType eventType, void *pUserPtr);
void bcmUnknownMsgHandler(IpcEntity *entity, IpcConn *conn, IpcMsg *msg, void *userPtr);
// Follows the connection to the database-replication block.
void bcmIpcEventHandler(IpcEntity *entity, IpcConn *conn, IpcConnState cst);
void bcmIpcInitCompleteFn(IpcEntity *entity);
void handleDbm(DbmEvent *event);
SldIMSEntityType getSLDEntType(B_sysType type);

// The routing answers CSCF_rsTran and CSCF_rsDomainTran: to the announcement context that asked,
// else to the application.
void bcmNrcMsgHandler(IpcEntity *entity, IpcConn *conn, IpcMsg *pMsg, void *userPtr);
// The event an announcement context gets for its routing answer.
constexpr uint64_t bcmNrcEvtId_rsTran = 0x10ull << 32 | 0x2950e2eu;

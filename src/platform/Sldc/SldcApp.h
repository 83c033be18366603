// Flat interface of the SIP load-distributor client.
#pragma once

#include "base/Bk/BkType.h"
#include "platform/Sldc/SldMsg.h"
#include "platform/Sldc/SldcEntity.h"

// Creates and prepares the client; null on any failure.
SldcEntity *sldcInit(SldcInitInfo *pInfo);
// Requests the hub and LP connections; the outcome of each arrives as a transport event.
BkRtn sldcConnect(SldcEntity *pEntity);
// Sends one message from the caller's buffer; the client fills the version, the destination
// and, for SIP out, key tables and allowed addresses, the body length.
BkRtn sldcSend(SldcEntity *pEntity, SldMsg *pMsg);
// Drops the hub connection and asks for it again at once.
BkRtn sldcDisconnect(SldcEntity *pEntity);

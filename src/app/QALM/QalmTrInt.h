// What the transaction service's units share: the tables and the stack they work on, leg ids
// and the head of every log line about a context.
#pragma once

#include <cstdint>

#include "app/QALM/QalmUtil.h"
#include "cscf/Vuv/BcmScscfCTX.h"
#include "sip/SipCom/SipEntity.h"

// The process's transaction-context and restoration tables; null before the store is built.
BcmSTrCtxMgr *qalmTrCtxMgr();
BcmSRestCtxMgr *qalmTrRestMgr();
SipEntity *qalmTrSipEntity();
uint8_t qalmTrMyInstId();

inline BcmLegID qalmTrMakeLeg(uint32_t type, uint32_t side, uint32_t id) {
  BcmLegID l;
  l.value = (type & 0xFF) | (side & 0xFF) << 8 | (id & 0xFF) << 16;
  return l;
}

// One line about a context: "<fn> : BcsmId(..) O-Leg(..) T-Leg(..) RegID(..) " and the text;
// lev is a ulog level bit, written only when it and the application's module bit are on.
void qalmTrLogCtx(unsigned lev, const char *fn, const BcmSTrCTX *pCTX, const char *fmt, ...)
    __attribute__((format(printf, 4, 5)));

// The two physical legs: the application's record once it is set, else their fixed values.
inline BcmLegID qalmTrTermLegID() {
  return g_QalmVar != nullptr ? g_QalmVar->mTermLegID : qalmTrMakeLeg(bcmLeg_physical, 0, 0);
}
inline BcmLegID qalmTrOrigLegID() {
  return g_QalmVar != nullptr ? g_QalmVar->mOrigLegID : qalmTrMakeLeg(bcmLeg_physical, 1, 0);
}

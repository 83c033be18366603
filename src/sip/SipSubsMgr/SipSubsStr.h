// Printers of the subscription manager's enumerations and records, for log lines. The
// enumeration printers return constant texts; each record printer writes into a static buffer
// of its own that its next call overwrites, and prints a null record as the empty text.
#pragma once

#include <cstdint>

#include "sip/SipSubsMgr/SipSubsType.h"

const char *STR_SipSubsType(SipSubsType v);
const char *STR_SipSubsState(SipSubsState v);
const char *STR_SipSubsStateVal(SipSubsStateVal v);
const char *STR_SipSubsEventRsnVal(SipSubsEventRsnVal v);
const char *STR_SipSubsUnsubsRsn(SipSubsUnsubsRsn v);
const char *STR_SipSubsEvtId(SipSubsEvtId v);
const char *STR_SipSubsTimerId(SipSubsTimerId v);
// A state-machine event of any family: command, timer or message.
const char *STR_SipSubsBsmEvt(uint32_t evt);

const char *STR_SipSubsTime(const SipSubsTime *t);
const char *STR_SipSubsTimer(const SipSubsTimer *t);
const char *STR_SipSubsParm(const SipSubsParm *p);
const char *STR_SipSubsFlags(const SipSubsFlags *f);
// Reuses the buffers of the four record printers above.
const char *STR_SipSubsCtx(const SipSubsCtx *c);
const char *STR_SipSubsInfo(const SipSubsInfo *i);

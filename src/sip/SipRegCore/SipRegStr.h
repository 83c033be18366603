// Printers of the registrar's enumerations and records for log lines. The enumeration printers
// return constant texts; a record printer writes into a buffer of its own, valid until its next
// call.
#pragma once

#include <cstdint>

#include "sip/SipRegCore/SipRegBkp.h"
#include "sip/SipRegCore/SipRegType.h"

const char *STR_SipRegBindState(SipRegBindState state);
const char *STR_SipRegBindEvt(SipRegBindEvt evt);
const char *STR_SipRegDeRegRsn(SipRegDeRegRsn rsn);
const char *STR_SipRegTimerId(SipRegTimerId id);
const char *STR_SipRegEvt(uint32_t evtId);

// Record printers; a null record (or a context without id) gives the empty text.
const char *STR_SipRegTime(const SipRegTime *t);
const char *STR_SipRegFlags(const SipRegFlags *f);
const char *STR_SipRegAssocUriList(const SipRegAssocUriList *l);
const char *STR_SipRegAor2Bind(const SipRegAor2Bind *r);
const char *STR_SipRegPrid2Bind(const SipRegPrid2Bind *r);
// Writes its inner texts into the buffers of the three printers above.
const char *STR_SipRegBindCtx(const SipRegBindCtx *c);
// The application's view of a binding and its backup record; a null record gives "".
const char *STR_SipRegBindInfo(const SipRegBindInfo *i);
const char *STR_SipRegBkpBinding(const SipRegBkpBinding *b);

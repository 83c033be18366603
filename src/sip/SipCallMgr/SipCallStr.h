// Text forms of the call manager's values for log lines. Enumerator printers give the
// enumerator's own name, or "unknown_" and the type's name for any other value.
#pragma once

#include "sip/SipCallMgr/SipCallType.h"

const char *STR_SipCallType(SipCallType type);
const char *STR_SipCallState(SipCallState state);
const char *STR_SipCallEvtId(SipCallEvtId evtId);
const char *STR_SipCallRelLoc(SipCallRelLoc loc);
const char *STR_SipCallRelCause(SipCallRelCause cause);
const char *STR_SipCallTimeId(SipCallTimeId id);
const char *STR_SipCallSessExpiredRsn(SipCallSessExpiredRsn rsn);
const char *STR_SipCallTimerId(SipCallTimerId id);
const char *STR_SipCallSessRefresher(SipCallSessRefresher refresher);
const char *STR_SipCallSessRefresherParm(SipCallSessRefresherParm parm);

// Record dumps, each into a static buffer of its own that stays valid until its next call;
// empty for a null record. STR_SipCallCtx fills the five part dumps first (so it replaces what
// they last returned) and is also empty for a record without call id. Counts and texts of a
// record are read within their fields, whoever wrote it.
const char *STR_SipCallDlgInfo(const SipCallDlgInfo *pInfo);
const char *STR_SipCallTime(const SipCallTime *pTime);
const char *STR_SipCallTimer(const SipCallTimer *pTimer);
const char *STR_SipCallFlags(const SipCallFlags *pFlags);
const char *STR_SipCallParm(const SipCallParm *pParm);
const char *STR_SipCallCtx(const SipCallCtx *pCallCtx);

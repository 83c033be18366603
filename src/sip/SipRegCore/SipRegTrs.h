// The registrar as transaction user: REGISTER intake, transaction events, the trace of what
// its transactions send, and sending responses. A REGISTER transaction carries its binding id
// as user pointer.
#pragma once

#include <cstdint>
#include <string>

#include "base/Gen/GenUtil.h"
#include "sip/SipCom/SipEntity.h"

void sipRegTrsRecvFn(SipEntity *pEntity, uint64_t trsId, uint64_t msgId, SipTpInfo tpInfo,
                     char *pEncMsg, uint32_t encMsgLen, void *userPtr);
void sipRegTrsEventFn(SipEntity *pEntity, uint64_t trsId, SipTpInfo tpInfo, SipTrsEvent trsEvent,
                      SipTrsState trsState, void *userPtr);
void sipRegTrsTraceFn(SipEntity *pEntity, uint64_t trsId, SipTraceInfo trcInfo, uint64_t msgId);
// retryAfter, when not 0, goes into a Retry-After header; phrase, when given, is the reason
// phrase in place of the code's own.
// Ends the intake's refusal outages (the binding limit, a full table, a binding not made), so
// that the next refusal writes its first line.
void sipRegTrsOutagesResetForTest();
Boolean sipRegTrsSendResponse(SipTrsId trsId, uint16_t rspCode, uint32_t retryAfter = 0,
                              const char *phrase = nullptr);
// The first header of a REGISTER whose value a binding row stores as received (From, Contact,
// Call-ID, User-Agent, Path, Authorization) and that holds octets that are not well-formed UTF-8,
// which the row's text columns cannot hold; null when there is none. Of the To the row keeps
// the address of record, which the intake checks once made.
const char *sipRegIllFormedHeader(SipMsgId msgId);
Boolean sipRegTrsSend(SipTrsId trsId, SipMsgId msgId);
// A sent text for the log, the values of ik and ck (an AKA challenge's session keys) masked.
std::string sipRegMaskSentText(const char *text, unsigned int len);

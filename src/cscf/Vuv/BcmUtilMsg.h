// Peer messages of the call model: the expected body lengths of the Cx and routing messages,
// their one-line texts for the log, the text of a registration-restoration item, and the trace
// of a SIP message the stack hands over. Printers write into static buffers valid until their
// next call.
#pragma once

#include <cstdint>

#include "cscf/Msg/MSG_FORMAT_PDHSS.h"
#include "sip/SipCom/SipEntity.h"

// Body length of a routing message; 0 with a MIN line for any other id.
uint32_t bcmUtilGetNrcMsgLen(uint32_t msgId);
// Body length of a Cx message of the serving role; 0 without a line for any other id.
uint32_t bcmUtilGetCxMsgLen(uint32_t msgId);

// One text for a Cx body (8,192-byte static buffer); "UNKNOWN" for an id it does not print,
// the buffer then left as it was. Authentication vectors are printed without their secrets.
const char *STR_CxMsg(uint32_t msgId, const void *body);
// The routing messages have no text yet: "TODO", the body not read.
const char *STR_NrcMsg(uint32_t msgId, const void *body);
// "PRID(..) Path(..) Contact(..)" and the subscription when present (1,024-byte static buffer).
const char *STR_CscfRestorInfo(const CscfRestorInfo *pInfo);

// The trace of one SIP message at INFO: a rule, the direction and transport, then the text
// with the values of ck= and ik= masked.
void bcmUtilTrcLog(const SipTraceInfo *pTrcInfo, const char *trcType);

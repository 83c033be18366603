// The registrar's responses to a binding's pending REGISTER: built here, sent by the state
// machine. A 200 OK lists the AOR's registered contacts with P-Associated-URI, Path and
// Service-Route; a 401 carries the digest challenge; a 423 its Min-Expires.
#pragma once

#include <cstdint>

#include "base/Gen/GenUtil.h"
#include "sip/SipCom/SipMsgType.h"
#include "sip/SipRegCore/SipRegType.h"

// On uTrue *pRspMsgId is a new response owned by the caller; on uFalse nothing is left.
Boolean sipRegMakeResponse(SipRegBindCtx *pBinding, uint16_t rspCode, SipMsgId *pRspMsgId);
Boolean make200Response(SipRegBindCtx *pBinding, SipMsgId rspMsgId);
// Takes earlier pub-gruu and temp-gruu parameters out of a Contact text (quoted values kept
// whole while scanning).
void sipRegStripGruuParams(char *contact);

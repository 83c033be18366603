// The SIP messages of a subscription, made in its dialog by the dialog layer and completed
// with the subscription headers: Event, Allow-Events, Accept, Expires, Min-Expires,
// P-Asserted-Identity, and the Subscription-State of a notifier's NOTIFY. Nothing is sent
// here; a message made belongs to the caller, and one that cannot be completed is deleted.
#pragma once

#include <cstdint>

#include "base/Gen/GenUtil.h"
#include "sip/SipCom/SipMsgType.h"
#include "sip/SipSubsMgr/SipSubsType.h"

// A notifier makes NOTIFY; a subscriber SUBSCRIBE or REFER.
Boolean sipSubsMsgMakeRequest(SipSubsCtx *pSubsCtx, SipMethod method, SipMsgId *pReqMsgId);
// A notifier answers SUBSCRIBE or REFER; a subscriber NOTIFY. The dialog's oldest open server
// transaction of the method is answered.
Boolean sipSubsMsgMakeResponse(SipSubsCtx *pSubsCtx, SipMethod method, uint16_t rspCode,
                               SipMsgId *pRspMsgId);
// Adds Subscription-State to a NOTIFY request: active or pending with the seconds left of the
// subscription (0 once its expiry time has passed), terminated with its reason (1 to 6) and
// a retry-after when not 0. The message stays the caller's whatever the result.
Boolean sipSubsMsgAddSubsStateHdr(SipSubsCtx *pSubsCtx, SipMsgId msgId, SipSubsStateVal state,
                                  SipSubsEventRsnVal rsn, uint32_t retryAfter);

// Tests may refuse the making (sending: false) or the sending (true) of a subscription's
// messages, by method and status (0: a request), as a dialog layer out of room would; null:
// none refused.
typedef bool (*SipSubsMsgRefuseFn)(bool sending, SipMethod method, uint16_t rspCode);
void sipSubsMsgSetRefuseForTest(SipSubsMsgRefuseFn fn);
// Whether that stand-in refuses the step; false without one.
bool sipSubsMsgRefused(bool sending, SipMethod method, uint16_t rspCode);
bool sipSubsMsgSendRefused(SipMsgId msgId);

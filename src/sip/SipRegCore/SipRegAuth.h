// Digest authentication of a binding: the WWW-Authenticate challenge of a 401 built from the
// binding's current authentication vector, and the check of the credentials that answer it.
#pragma once

#include "base/Gen/GenUtil.h"
#include "sip/SipCom/SipMsgType.h"
#include "sip/SipRegCore/SipRegType.h"

// Fills pChallenge from the binding's current vector and stores the new nonce and opaque in the
// binding. uFalse (with a MIN line) when the binding holds no usable vector or no nonce can be
// made.
Boolean fillSipDigestChallenge(SipRegBindCtx *pBinding, SipDigestChallenge *pChallenge);
// Adds the challenge to response rspMsgId as its WWW-Authenticate value.
Boolean make401Response(SipRegBindCtx *pBinding, SipMsgId rspMsgId);
// uTrue when the Authorization credentials of request msgId are right for the binding's current
// vector; the binding's nonce count then moves on by one.
Boolean checkDigestRsp(SipRegBindCtx *pBinding, SipMsgId msgId);
// The binding's current vector, or null (with a MIN line) when the stored count or index is
// out of range.
const SipAuthInfo *sipRegCurrentAuthInfo(const SipRegBindCtx *pBinding);

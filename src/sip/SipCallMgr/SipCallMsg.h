// Requests and responses built for a call on its determined dialog, and the few things the call
// manager reads out of a message in a fixed way: the To tag, the option tags of Supported and
// Require as a bit set, the canonical form of a URI, and the names of state-machine events.
#pragma once

#include <cstdint>

#include "base/Gen/GenUtil.h"
#include "sip/SipCallMgr/SipCallType.h"

// The caller owns the new message: it sends it or deletes it. On failure nothing is left behind
// and *pReqMsgId / *pRspMsgId is untouched.
Boolean sipCallMsgMakeRequest(SipCallCtx *pCallCtx, SipMethod method, SipMsgId *pReqMsgId);
// cseq: the number of the request answered; 0 the oldest pending one of the method.
Boolean sipCallMsgMakeResponse(SipCallCtx *pCallCtx, SipMethod method, uint16_t rspCode,
                               SipMsgId *pRspMsgId, uint32_t cseq = 0);

// Tests may stand in for the dialog layer's builders (null: the real ones).
typedef Boolean (*SipCallMakeRequestFn)(SipCallCtx *, SipMethod, SipMsgId *);
typedef Boolean (*SipCallMakeResponseFn)(SipCallCtx *, SipMethod, uint16_t, SipMsgId *);
void sipCallMsgSetBuildersForTest(SipCallMakeRequestFn req, SipCallMakeResponseFn rsp);

Boolean sipCallMsgGetToTag(SipMsgId msgId, char *buff, uint16_t buffSize);

// A method a call's dialog carries besides INVITE, ACK, BYE and CANCEL: every other one
// (REGISTER opens no dialog), extension methods included. The call relays each to the other end.
bool sipCallIsSubMethod(SipMethod m);

// Option tags, one bit each; tags compare byte for byte, case included.
namespace sipCallTag {
constexpr uint32_t k100rel = 0x1;
constexpr uint32_t kTimer = 0x2;
constexpr uint32_t kPrivacy = 0x4;
constexpr uint32_t kReplaces = 0x4;  // shares the bit of "privacy"
}  // namespace sipCallTag
// The bit of one option tag; 0 for an unknown or empty one.
uint32_t sipCallUtilTagBitOf(const char *tag, uint32_t len);
// Adds (or removes) the bit of every known tag among the values of header ("Supported",
// "Require"); an absent header or an unreadable value leaves the mask as it was.
void sipCallUtilGetTagBit(SipMsgId msgId, const char *header, uint32_t *pTagBit);
void sipCallUtilClrTagBit(SipMsgId msgId, const char *header, uint32_t *pTagBit);

// Scheme, user info and host of uri: no display name, parameters or port.
Boolean sipCallUtilMakeCanonicalUri(const char *uri, char *canUri, uint16_t canUriSize);

const char *STR_SipCallBsmEvt(uint32_t evt);

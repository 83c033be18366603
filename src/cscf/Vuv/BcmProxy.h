// The call model's own sends on the transaction layer: a request on a new client transaction, a
// response on a server transaction, and a response made of a status code alone. uTrue when the
// message was handed to the transaction layer, which then owns it.
#pragma once

#include "base/Gen/GenUtil.h"
#include "cscf/Vuv/BcmBcsm.h"
#include "sip/SipCom/SipMsgType.h"
#include "sip/SipCom/SipTpType.h"
#include "sip/SipCom/SipTrsType.h"

class SipEntity;

// A request on a new client transaction of the application user; the transaction's user
// pointer becomes ctxId. A message refused before a transaction is made stays the caller's; a
// failed creation or send deletes it when doDelMsgOnFail.
Boolean bcmSndSipReq(SipEntity *pEntity, SipMsgId msgId, SipTpInfo *pTpInfo, SipTrsId *pTrsId,
                     BcmBcsmId ctxId, Boolean doDelMsgOnFail, void *pUserPtr);
// A response on server transaction trsId; pTpInfo, when given, replaces its tuple.
Boolean bcmSndSipRsp(SipEntity *pEntity, SipMsgId msgId, SipTrsId trsId, Boolean doDelMsgOnFail,
                     SipTpInfo *pTpInfo);
// A response with statusCode and the default phrase to trsId's request; deleted when it cannot
// be sent.
Boolean bcmSndSipFinalRsp(SipEntity *pEntity, SipTrsId trsId, uint16_t statusCode,
                          SipTpInfo *pTpInfo);

// The application's small operations: SIP message helpers (own URIs, Route and Record-Route,
// charging header texts, Contact, To and Request-URI rewrites), routing-block queries, event
// accessors, transport tuples toward a next hop and the call-trace registration handler.
// Texts returned live in a static buffer of their operation until its next call.
#pragma once

#include <sys/time.h>

#include <cstdint>

#include "base/Gen/GenUtil.h"
#include "cscf/CscfCom/CscfComType.h"
#include "cscf/Ifc/IfcType.h"
#include "cscf/Msg/MSG_FORMAT_NRCM.h"
#include "cscf/Vuv/BcmBcsm.h"
#include "cscf/Vuv/BcmEvt.h"
#include "cscf/Vuv/BcmSipMsg.h"
#include "platform/ATrc/ATrcApi.h"
#include "platform/Ipc/IpcEntity.h"
#include "sip/SipCom/SipMsgType.h"
#include "sip/SipCom/SipTpType.h"
#include "sip/SipCom/SipType.h"

// ---- event accessors: 0 (null) for an event of another class or member

SipMsgId qalmUtilGetMsgId(const BcsmEvent_ *pEvt);
SipTpInfo *qalmUtilGetTpInfo(const BcsmEvent_ *pEvt);
SipCallId qalmUtilGetCallId(const BcsmEvent_ *pEvt);
SipTrsId qalmUtilGetTrsId(const BcsmEvent_ *pEvt);

// ---- transport tuples: UDP, this node's address as local host, the port by direction

Boolean qalmUtilMakeTp(SipTpInfo *pTpInfo, uint32_t clustId, const SipAddress *pNextHop,
                       B_bcsmDir dir);
Boolean qalmUtilMakeTp_Term_Send(SipTpInfo *pTpInfo, uint32_t clustId, const SipAddress *pNextHop,
                                 B_bcsmDir dir);
// Toward the outgoing address of a routing answer; the cluster comes from the answer's call id.
Boolean qalmUtilMakeTp(SipTpInfo *pTpInfo, const CSCF_Tran_RS *pNrcRS, B_bcsmDir dir);
Boolean qalmUtilMakeTp_Send_Orig(SipTpInfo *pTpInfo, const CSCF_Tran_RS *pNrcRS, B_bcsmDir dir);

// ---- leftovers

SipDigestAlg qalmUtilGetSipDigestAlg(DigestAlg alg);
void qalmUtilSetCurrTime(struct timeval *pTime);
// The expiry in seconds of a registration the user is to refresh at once.
void qalmUtilGetReRegTime(uint32_t *pTime);
// Handler of MA_rqRegElem: the trace side asks for the block's trace interest again.
void RcvIpcTRCB(IpcEntity *entity, IpcConn *conn, IpcMsg *msg, void *userPtr);

// ---- routing-block queries: the request built in the shared send buffer and sent at once;
// uTrue when it left. The answer comes back as an event of the context named by mCallID.

Boolean qalmNrcDomainRouting(const BcsmCtx *pCTX, const char *asURI, const char *callingURI,
                             const AS_TRC_CALL_ID *pTrcJob, uint32_t subId);
Boolean qalmNrcTrfRouting(const BcsmCtx *pCTX, SipMsgId msgId, const char *callingURI,
                          const char *trfURI, const AS_TRC_CALL_ID *pTrcJob);
Boolean qalmNrcRouting(const BcsmCtx *pCTX, SipMsgId msgId, const char *callingURI,
                       const AS_TRC_CALL_ID *pTrcJob);
Boolean qalmNrcCheckIndirectPSI(const BcsmCtx *pCTX, SipMsgId msgId, const AS_TRC_CALL_ID *pTrcJob);
// The iFC evaluation request of a request message for a public identity.
Boolean qalmUtilGetIfcReq(IfcSessType sessCase, const char *puid, int32_t priority, SipMsgId msgId,
                          IFCReqType *pReq);

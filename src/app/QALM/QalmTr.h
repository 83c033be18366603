// The stand-alone transaction service: the transaction context with its legs, the transaction
// user that turns the stack's up-calls into events of the context's BCSM, the sends that open
// the context's client transactions with the charging headers they carry, and the profile query
// for users unknown here with the restoration contexts that keep what the HSS answered.
#pragma once

#include <cstdint>

#include "app/QALM/QalmUtil.h"
#include "base/Gen/GenUtil.h"
#include "cscf/Msg/MSG_FORMAT_NRCM.h"
#include "cscf/Msg/MSG_FORMAT_PDHSS.h"
#include "cscf/Msg/MSG_FORMAT_VARA.h"
#include "cscf/Vuv/BcmBcsm.h"
#include "cscf/Vuv/BcmEvt.h"
#include "cscf/Vuv/BcmScscfCTX.h"
#include "platform/ATrc/ATrcApi.h"
#include "sip/SipCom/SipEntity.h"
#include "sip/SipCom/SipTpType.h"
#include "sip/SipCom/SipType.h"

// Events of a transaction context's BCSM: class 1; the transaction events are the stack's
// SipTrsEvent values.
constexpr uint64_t bcmTrEvtId_TimeOut = 0x100000000ull;
constexpr uint64_t bcmTrEvtId_NoACK = 0x100000001ull;
constexpr uint64_t bcmTrEvtId_TransportErr = 0x100000002ull;
constexpr uint64_t bcmTrEvtId_ProvRetransTimeOut = 0x100000003ull;
constexpr uint64_t bcmTrEvtId_ServerTimeOut = 0x100000004ull;
constexpr uint64_t bcmTrEvtId_RecvReq = 0x100000005ull;
constexpr uint64_t bcmTrEvtId_RecvProvRsp = 0x100000006ull;
constexpr uint64_t bcmTrEvtId_RecvSuccRsp = 0x100000007ull;
constexpr uint64_t bcmTrEvtId_RecvFailRsp = 0x100000008ull;

// ---- transaction user (slots of BcmCBList)

void qalmTrsRecvHandler(SipEntity *pEntity, SipTrsId trsId, SipMsgId msgId, SipTpInfo tpInfo,
                        char *encMsg, uint32_t encMsgLen, void *pUserPtr);
void qalmTrsEventFn(SipEntity *pEntity, SipTrsId trsId, SipTpInfo tpInfo, SipTrsEvent trsEvent,
                    SipTrsState state, void *pUserPtr);
void qalmTrsTraceFn(SipEntity *pEntity, SipTrsId trsId, SipTraceInfo trcInfo, SipMsgId msgId);
void qalmUnusualTrsTraceFn(SipEntity *pEntity, SipTraceInfo trcInfo);

// ---- context life

// A zeroed context of a new id in a free slot, its first point in call by direction; legId and
// msgId are not used. Null when no slot is free.
// Every transaction context is taken (the table may not grow): a new request is overload.
Boolean qalmTrPoolFull();
BcmSTrCTX *qalmTrAssignNew(B_bcsmType type, uint64_t legId, SipMsgId msgId, SipTpInfo *pTp,
                           B_bcsmDir dir);
// The context in the id's slot when it carries that very id; a released one is never found.
BcmSTrCTX *qalmTrFindCTX(BcmBcsmId bcsmId);
// Frees the saved copy, forces down the server legs, releases a restoration context and gives
// the slot back; the physical legs are the BCSM's to end before.
void qalmTrTermCTX(BcmSTrCTX *pCTX);
void qalmTrReleaseCTX(BcmSTrCTX *pCTX);

// ---- the served user

Boolean qalmTrGetBindingInfo(BcmSTrCTX *pCTX, SipMsgId msgId);
Boolean qalmTrIsRegistered(BcmSTrCTX *pCTX);
// uTrue when the store answers and the identity is not barred.
Boolean qalmTrCheckBarring(BcmSTrCTX *pCTX);

// ---- application-server legs (at most BCM_MAX_IFC_LEG, never reused)

BcmLegID qalmTrAssignIFC(BcmSTrCTX *pCTX);
BcmIFCLeg4Tr *qalmTrGetIFC(BcmSTrCTX *pCTX, BcmLegID legID);
Boolean qalmTrIsLastIFC(BcmSTrCTX *pCTX, BcmLegID legID);
BcmLegID qalmTrGetLastLegID(BcmSTrCTX *pCTX);
Boolean qalmTrIsSessCont(BcmSTrCTX *pCTX);
// Whether the Request-URI of msgId equals sent (mOrgReqURI when null), as qalmCallIsSameReqURI.
Boolean qalmTrIsSameReqURI(BcmSTrCTX *pCTX, SipMsgId msgId, const char *sent = nullptr);
void qalmTrTermIFC(BcmSTrCTX *pCTX, BcmLegID legID);

// ---- legs and their transactions

// Service legs of mID 5 or more are refused: there is no such leg to write.
void qalmTrSaveLeg(BcmSTrCTX *pCTX, BcmLegID legID, SipTrsId trsId);
void qalmTrTermLeg(BcmSTrCTX *pCTX, BcmLegID legID);
SipTrsId qalmTrGetTrsId(BcmSTrCTX *pCTX, BcmLegID legID);
BcmLegID qalmTrGetLegID(BcmSTrCTX *pCTX, SipTrsId trsId);
// The neighbour in the chain term, (AS i orig, AS i term)..., orig toward which a message on
// the leg is relayed.
BcmLegID qalmTrGetOppLegID(BcmSTrCTX *pCTX, BcmLegID legID);
SipTrsId qalmTrGetOppTrsId(BcmSTrCTX *pCTX, SipTrsId trsId);
Boolean qalmTrIsTermAll(BcmSTrCTX *pCTX);
// A request that makes a subscription: a SUBSCRIBE, or a REFER (of the package "refer"). The
// dialog it makes runs between its ends, without this node in its route set.
bool qalmTrIsSubscribing(const BcmSTrCTX *pCTX);

// ---- saved request and charging ids

// Replaces the saved copy with a copy of msgId; the caller keeps msgId.
void qalmTrSaveMsg(BcmSTrCTX *pCTX, SipMsgId msgId);
// The request's icid-value and cha, or a generated ICID written into the request.
Boolean qalmTrSaveICID(BcmSTrCTX *pCTX, SipMsgId msgId);
Boolean qalmTrSaveIOI(BcmSTrCTX *pCTX, BcmLegID legId, SipMsgId msgId);

// ---- sends and charging headers

// Toward the next hop on a new client transaction; the message is the transaction's after
// success and deleted on failure. 0 on failure.
SipTrsId qalmTrSendReq(BcmSTrCTX *pCTX, SipMsgId msgId, SipTpInfo *pTpInfo);
// A copy of the saved request to the server of the last iFC leg; msgId is not used.
SipTrsId qalmTrSendReqToAS(BcmSTrCTX *pCTX, SipMsgId msgId, CSCF_Tran_RS *pRS);
Boolean qalmTrAddPCFA(SipMsgId msgId, BcmSTrCTX *pCTX);
Boolean qalmTrAddPCV(SipMsgId msgId, BcmSTrCTX *pCTX, BcmLegID legID);
Boolean qalmTrAddSecondURI(SipMsgId msgId, BcmSTrCTX *pCTX);
Boolean qalmTrInsertOrigIOI(SipMsgId msgId, const char *ioi);
// A stand-alone transaction writes no charging record.
void qalmTrSendCDR(BcmSTrCTX *pTrCtx, B_CallTicketType callticketType, SipMsgId msgId);

// ---- profile query and restoration contexts

// CSCF_rqCxRegNotify to VEVE of the context's cluster; wildIMPU may be null.
Boolean qalmCxGetProfile(const BcsmCtx *pCTX, CscfAssignType assignType, const char *puid,
                         const AS_TRC_CALL_ID *pTrcJob, const char *wildIMPU);
// A restoration context for at most BCM_MAX_RESTOR_INFO items; its id, 0 on failure.
BcmBcsmId qalmSaveRestoredInfo(uint8_t clustId, const char *puid, uint32_t cnt,
                               const CscfRestorInfo *pInfo, const CscfProfile *pProfile,
                               SipRegAssocUriList **ppIRS);
BcmSRestCTX *qalmFindRestoredCTX(BcmBcsmId bcsmId);
// The item the id's instance field selects: 5 the first, 0 to 4 that position, 6 and 7 none.
CscfRestorInfo *qalmFindRestoredInfo(BcmBcsmId bcsmId);
void qalmTermRestoredInfo(BcmBcsmId bcsmId);

// ---- the transaction BCSM: trPICFunc, slot BCSM_PIC_B_PlayAnn empty

extern BcsmPicFunc trPICFunc[BCSM_PIC_max];
void qalmOrigTr_Null(BcsmEvent_ *pEvt);
void qalmOrigTr_AuthAttempt(BcsmEvent_ *pEvt);
void qalmOrigTr_EvaliFC(BcsmEvent_ *pEvt);
void qalmOrigTr_AnalyzeNumber(BcsmEvent_ *pEvt);
void qalmOrigTr_SelectRoute(BcsmEvent_ *pEvt);
void qalmOrigTr_SendTr(BcsmEvent_ *pEvt);
void qalmOrigTr_Alerting(BcsmEvent_ *pEvt);
void qalmOrigTr_Active(BcsmEvent_ *pEvt);
void qalmOrigTr_Abandon(BcsmEvent_ *pEvt);
void qalmOrigTr_Disconnect(BcsmEvent_ *pEvt);
void qalmTermTr_Null(BcsmEvent_ *pEvt);
void qalmTermTr_AuthAttempt(BcsmEvent_ *pEvt);
void qalmTermTr_EvaliFC(BcsmEvent_ *pEvt);
void qalmTermTr_AnalyzeNumber(BcsmEvent_ *pEvt);
void qalmTermTr_SelectRoute(BcsmEvent_ *pEvt);
void qalmTermTr_SendTr(BcsmEvent_ *pEvt);
void qalmTermTr_Alerting(BcsmEvent_ *pEvt);
void qalmTermTr_Active(BcsmEvent_ *pEvt);
void qalmTermTr_Abandon(BcsmEvent_ *pEvt);
void qalmTermTr_Disconnect(BcsmEvent_ *pEvt);

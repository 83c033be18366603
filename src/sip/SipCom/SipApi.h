// The flat interface of the SIP stack: start-up and registrations, relay mode and transports,
// transaction timer values and switches, request-check settings and message statistics. Every
// operation takes the stack entity first and returns a SipRtn.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/Bk/BkWorld.h"
#include "sip/SipCom/SipEntity.h"
#include "sip/SipCom/SipMsgType.h"
#include "sip/SipCom/SipTpEntity.h"
#include "sip/SipCom/SipTrsEntity.h"

// Stack entity.
SipRtn sipInit(BkWorld *pWorld, SipTrsRecvMsgFn recvHandler, SipTrsEventFn eventHandler,
               SipCapaInfo *pCapaInfo, void *pUserPtr, SipEntity **ppEntity);
SipRtn sipTerm(SipEntity *pEntity);
SipRtn sipUtilIsValidCapaInfo(SipCapaInfo *pCapaInfo);
SipRtn sipGetCapaInfo(SipEntity *pEntity, SipCapaInfo *pCapaInfo);
SipRtn sipGetUserPtr(SipEntity *pEntity, void **ppUserPtr);
SipRtn sipSetUserPtr(SipEntity *pEntity, void *pUserPtr);
SipRtn sipAdpSetPlugIn(SipEntity *pEntity, SipUserSelectFn plugIn);
SipRtn sipAdpSetUser(SipEntity *pEntity, SipUserType type, SipTrsRecvMsgFn msgHandler,
                     SipTrsEventFn eventHandler, void *userPtr);
SipRtn sipSetUnusualTraceFn(SipEntity *pEntity, SipUnusualTraceFn traceFn);
SipRtn sipGetUnusualTraceFn(SipEntity *pEntity, SipUnusualTraceFn *pTraceFn);
SipRtn sipTrsSetTraceFn(SipEntity *pEntity, SipTrsTraceFn traceFn, SipUserType type);
SipRtn sipTrsSetTrUserPtr4Trace(SipEntity *pEntity, SipTrsId trsId, void *pUserPtr);
SipRtn sipGetHaStatus(SipEntity *pEntity, uint8_t clustId, SipHaStatus *pSts);
SipRtn sipSetHaStatus(SipEntity *pEntity, uint8_t clustId, SipHaStatus sts);
SipRtn sipSetDftRspReason(SipEntity *pEntity, unsigned short statusCode, const char *pReason);

// Transports and relay mode.
SipRtn sipSetRelay(SipEntity *pEntity, SipTpRelayFn relayFn, uint8_t instNum);
SipRtn sipMakeRelayTp(SipEntity *pEntity, SipTpId *pTpId);
SipRtn sipGetRelayTp(SipEntity *pEntity, SipTpId *pTpId);
// The text must stay unchanged until the call returns: a decoded body points into it.
SipRtn sipTpPushMsg(SipEntity *pEntity, SipTpInfo tpInfo, char *pMsg, unsigned int msgLen);
SipRtn sipMakeTp(SipEntity *pEntity, SipTpInfo tpInfo, SipTpId *pTpId, Boolean isPermanent);
// Outside relay mode: opens a UDP endpoint or a TCP listening server as a new transport.
SipRtn sipOpenServer(SipEntity *pEntity, SipServerInfo serverInfo, void *pUserPtr, SipTpId *pTpId);
SipRtn sipFindTp(SipEntity *pEntity, SipTpInfo tpInfo, SipTpId *pTpId);
SipRtn sipTermTp(SipEntity *pEntity, SipTpId tpId);
SipRtn sipGetTpInfo(SipEntity *pEntity, SipTpId tpId, SipTpInfo *pTpInfo);
SipRtn sipTpGetTpNum(SipEntity *pEntity, unsigned int *pMaxTpObjNum, unsigned int *pHoldTpObjNum);
SipRtn sipTpSetBuffLen(SipEntity *pEntity, unsigned int buffLen, unsigned int recvNum);
SipRtn sipTpRegCb(SipEntity *pEntity, SipTpEventFn tpEventFn);
SipRtn sipTpRegCbForDF(SipEntity *pEntity, SipTpEventFnForDF tpEventFnForDF);
SipRtn sipTpSetTpState(SipEntity *pEntity, SipTpInfo tpInfo, SipTpState state);
SipRtn sipTpTermAllTcp(SipEntity *pEntity);
SipRtn sipTpGetUserPtr(SipEntity *pEntity, SipTpId tpId, void **ppUserPtr);
SipRtn sipTpSetUserPtr(SipEntity *pEntity, SipTpId tpId, void *pUserPtr);
SipRtn sipGetTpEntityUserPtr(SipEntity *pEntity, void **ppUserPtr);
SipRtn sipSetTpEntityUserPtr(SipEntity *pEntity, void *pUserPtr);
SipRtn sipTpSend(SipEntity *pEntity, SipTpInfo tpInfo, char *pMsg, unsigned int msgLen,
                 SipTpId *pTpId);
// pEncBuff, when given, must hold kSipEncBuffLen bytes.
SipRtn sipTpSend(SipEntity *pEntity, SipMsgId msgId, SipTpInfo tpInfo, char *pEncBuff,
                 unsigned int *pEncLen);
SipRtn sipTpSend(SipEntity *pEntity, SipTpId tpId, SipAddress remoteAddr, char *pMsg,
                 unsigned int msgLen);
SipRtn sipTpSetTermTmrValue(SipEntity *pEntity, unsigned int timerValue);
SipRtn sipTpGetTermTmrValue(SipEntity *pEntity, unsigned int *pTimerValue);

// Transaction timer values and switches.
SipRtn sipTrsGetCfgTime(SipEntity *pEntity, SipTrsCfgTime **ppCfgTime);
SipRtn sipTrsSetCfgTime(SipEntity *pEntity, SipTrsCfgTime *pCfgTime);
SipRtn sipTrsGetTimeVal(SipEntity *pEntity, SipTrsTimerType timerType, unsigned int *pTimerValue);
SipRtn sipTrsSetTimeVal(SipEntity *pEntity, SipTrsTimerType timerType, unsigned int timerValue);
SipRtn sipTrsGetTrsNum(SipEntity *pEntity, unsigned int *pMaxTrsNum, unsigned int *pHoldTrsNum,
                       unsigned int *pHoldTrsPNum);
// The transaction table's maximum (CSCF_SIP_TRS_MAX, 0 for none), the records in use and the
// most in use since the previous read; doClean starts the next peak from the records in use.
SipRtn sipTrsGetTrsPeak(SipEntity *pEntity, unsigned int *pMax, unsigned int *pHeld,
                        unsigned int *pPeak, Boolean doClean);
SipRtn sipTrsSetViaControl(SipEntity *pEntity, Boolean doViaControl);
SipRtn sipTrsSetChgProtocol(SipEntity *pEntity, Boolean chgProtocol);
SipRtn sipTrsSetUDPMaxMsgLen(SipEntity *pEntity, unsigned int maxLen);
// The most transactions the table holds (0: no bound); a new request past it is answered 503,
// with Retry-After when retryAfter is not 0, and keeps no transaction.
SipRtn sipTrsSetMaxTrs(SipEntity *pEntity, unsigned int maxTrsNum, unsigned int retryAfter);
// Whether the transaction table holds its maximum: no transaction can be made until one ends
// (a request taken and not sent on for it is refused 503, as the stack refuses new ones).
Boolean sipTrsIsFull(SipEntity *pEntity);
// The records past the maximum that only the requests of a dialog held (heldFn tells a received
// one; a CANCEL of an INVITE transaction held counts too) and what they send on may take: one
// for each kSipTrsDialogReserveShare of the maximum, at least kSipTrsDialogReserveMin. A BYE of
// a held dialog is never refused for the table: every call can be ended.
constexpr uint32_t kSipTrsDialogReserveShare = 8;
constexpr uint32_t kSipTrsDialogReserveMin = 16;
SipRtn sipTrsSetHeldDialogFn(SipEntity *pEntity, SipHeldDialogFn heldFn);
// This node's own Record-Route entries: a request whose Request-URI is one, from a strict
// router, is taken in the loose form it stands for, its last Route the Request-URI and the
// entry its top Route, for every method (RFC 3261 16.4).
SipRtn sipTrsSetOwnRecRouteFn(SipEntity *pEntity, SipOwnRecRouteFn ownFn);

// The transaction of a received message (isClient for a response), and the INVITE server
// transaction that a received CANCEL cancels.
SipRtn sipFindTrs(SipEntity *pEntity, SipMsgId msgId, SipTrsId *pTrsId, Boolean isClient);
SipRtn sipFindCanceledTrs(SipEntity *pEntity, SipMsgId msgId, SipTrsId *pTrsId);

// Client transactions of a user (the relay transport in relay mode), and the one of a CANCEL.
// room: the reserve past the maximum for a request of a dialog held (SipTrsRoom).
SipRtn sipCreateTrs(SipEntity *pEntity, SipTpInfo tpInfo, void *pUserPtr, SipTrsId *pTrsId,
                    SipUserType userType, SipTrsRoom room = SipTrsRoom::normal);
SipRtn sipCreateCancelTrs(SipEntity *pEntity, SipTrsId canceledTrsId, void *pUserPtr,
                          SipTrsId *pTrsId);
// Messages built from a transaction's request (pReason null: the default phrase); the new
// message is the caller's until it is sent.
SipRtn sipTrsMakeResponse(SipEntity *pEntity, unsigned int respCode, SipTrsId trsId,
                          SipMsgId *pMsgId, char *pReason);
SipRtn sipTrsMakeCancel(SipEntity *pEntity, SipTrsId trsId, SipMsgId *pMsgId);
// The Request-URI of INVITE client transaction trsId as it left, byte for byte, into uri
// (uriLen bytes with the NUL): what its ACK to a non-2xx and its CANCEL repeat.
// sipRtn_NotExist when the transaction is gone or keeps no INVITE text, sipRtn_ResourceLimit
// when it does not fit.
SipRtn sipTrsGetSentReqUri(SipEntity *pEntity, SipTrsId trsId, char *uri, uint32_t uriLen);
// Sends msgId on the transaction, which consumes it; the encoded copy (when asked for) stays
// valid until the transaction sends again or ends. pTpInfo, when given, replaces its tuple.
SipRtn sipTrsSend(SipEntity *pEntity, SipTrsId trsId, SipMsgId msgId, char **ppEncMsg,
                  unsigned int *pEncLen, SipTpInfo *pTpInfo);
SipRtn sipTrsSend2XXACK(SipEntity *pEntity, SipTrsId trsId, SipMsgId msgId, SipTpInfo tpInfo,
                        char **ppEncMsg, unsigned int *pEncLen);
SipRtn sipTrsSetTopVia(SipEntity *pEntity, SipTrsId trsId, SipMsgId msgId, char *pBranch,
                       char *pGenPrmName, char *pGenPrmValue);
// Whether a 300-699 response to INVITE that matches no transaction is acknowledged; off, it is
// dropped (RFC 6026) and counted in the strays' outage.
SipRtn sipSetSendNon2XXACK4NoTrs(SipEntity *pEntity, Boolean isSet);
// The sizes a received request's values may have, smaller than the transaction layer's own:
// those of the records the layers above keep them in (each limit at most the layer's own).
SipRtn sipSetRecvLimits(SipEntity *pEntity, const SipTrsRecvLimits &limits);
// The first of a message's Call-ID, From and To tags and Record-Route entries past limits,
// measured on the text as received without the blanks around it (a value longer than its typed
// field still measures): the reason phrase naming it and the limit in why ("To Tag Too Long (63
// octets at most)"), returned; null when all fit.
const char *sipPastRecvLimits(SipMsgId msgId, const SipTrsRecvLimits &limits, char *why,
                              size_t whyLen);
// Whether a 2xx to INVITE that matches no transaction is handed up to strayFn, which ends it
// or drops it (no strayFn, or switched off: left alone).
SipRtn sipSetEnd2XX4NoTrs(SipEntity *pEntity, Boolean isSet, SipStray2XXFn strayFn);
// The most BYE transactions to stray 2xx in flight; their records come beside the table's
// maximum, so that no stray takes one a request needs.
constexpr uint32_t kSipTrsStrayByeMax = 8;
// The ACKs the repeats of one ended stray 2xx get, at most, and at most one a T1: its sender
// resends it 10 times in 64*T1, T1 apart and more (RFC 3261 13.3.1.4).
constexpr uint32_t kSipTrsStrayAckAgainMax = 10;
// How long a call lost at a take-over may still be ended: longer than a proxy on the way lets
// its INVITE ring unanswered (timer C, over 3 minutes).
constexpr uint32_t kSipTrsStrayLostKeepMs = 300000;
// A call this node held and lost at a take-over (its transactions went with the process that
// held them), by a key its user reads again from the stray's Record-Route entry (the call's
// context id): one stray 2xx naming it may be ended, within kSipTrsStrayLostKeepMs.
SipRtn sipTrsStrayLost(SipEntity *pEntity, uint64_t key);
// What a stray 2xx to INVITE gets (SipStray2XXVerdict), known before anything is built for it;
// a drop is counted and logged as one of the strays' outage.
SipStray2XXVerdict sipTrsStray2XXVerdict(SipEntity *pEntity, SipMsgId rspMsgId, uint64_t lostKey);
// Ends the stray 2xx rspMsgId: sends ackMsgId and, on a client transaction of the stack's own,
// byeMsgId (0: none), on tpInfo; takes both messages, sent or not. A retransmission of a 2xx
// ended within 64*T1 gets the ACK only, within kSipTrsStrayAckAgainMax and one a T1; a new one
// only when lostKey names a call lost at a take-over not yet ended (sipRtn_NotExist otherwise)
// and within the budget (sipRtn_ResourceLimit past it).
SipRtn sipTrsEnd2XX4NoTrs(SipEntity *pEntity, SipMsgId rspMsgId, SipMsgId ackMsgId,
                          SipMsgId byeMsgId, SipTpInfo tpInfo, uint64_t lostKey);
// Whether rspMsgId repeats a stray 2xx ended within 64*T1 (its Call-ID, tags and CSeq as
// written), and the From its ACK carried into *pAckFrom (may be null): nothing counted, nothing
// sent.
Boolean sipTrsStray2XXEnded(SipEntity *pEntity, SipMsgId rspMsgId, std::string *pAckFrom);
// Ends a 2xx to an INVITE of this node's own that no record above could take, as above, but
// as a call's first BYE: no call lost asked for, its BYE's record one of the table's (anywhere,
// as a held dialog's BYE), not the strays' budget. Its repeats are the strays' (ACK again).
SipRtn sipTrsEndOwn2XX(SipEntity *pEntity, SipMsgId rspMsgId, SipMsgId ackMsgId,
                       SipMsgId byeMsgId, SipTpInfo tpInfo);
// A stray 2xx left unanswered, counted and logged as one of the strays' outage.
void sipTrsDrop2XX4NoTrs(SipEntity *pEntity, SipMsgId rspMsgId, const char *why);

// What a user keeps and reads per transaction, and ending transactions.
SipRtn sipTrsSetTrUserPtr(SipEntity *pEntity, SipTrsId trsId, void *pUserPtr);
SipRtn sipTrsGetTrUserPtr(SipEntity *pEntity, SipTrsId trsId, void **ppUserPtr);
SipRtn sipTrsGetTpInfo(SipEntity *pEntity, SipTrsId trsId, SipTpInfo *pTpInfo);
// Moves the transaction to the transport of another tuple (made when missing).
SipRtn sipTrsChgTpInfo(SipEntity *pEntity, SipTrsId trsId, SipTpInfo tpInfo);
SipRtn sipTrsGetMethod(SipEntity *pEntity, SipTrsId trsId, SipMethod *pMethod);
SipRtn sipTrsGetState(SipEntity *pEntity, SipTrsId trsId, SipTrsState *pState);
// The SigComp instance id put into the Via of requests over SigComp; under 46 characters.
SipRtn sipSetUUID(SipEntity *pEntity, const char *uuid);
SipRtn sipTrsSetAutoResend(SipEntity *pEntity, Boolean inv2xxACK, Boolean inv2xx);
// Without isForce an active transaction is refused and a running one deleted once it ends.
SipRtn sipTermTrs(SipEntity *pEntity, SipTrsId trsId, Boolean isForce);
// The user is done with trsId: an INVITE server transaction with its final failure sent stays,
// the stack's own, to absorb the INVITE's retransmissions and its ACK until its timers end (it
// tells its user nothing more); so does an INVITE client transaction still waiting for its
// final answer, which the stack then ACKs; any other is terminated at once, as sipTermTrs
// forced.
SipRtn sipTrsLetGo(SipEntity *pEntity, SipTrsId trsId);
SipRtn sipTermTrsCID(SipEntity *pEntity, uint8_t clusterId);

// Resending of a reliable provisional response (RFC 3262) on a server transaction, until
// stopped or until its period ends (sipTrsEventProvRetransTimeOut to the transaction's user).
SipRtn sipTrsSetProvRetrans(SipEntity *pEntity, SipTrsId trsId);
SipRtn sipTrsResetProvRetrans(SipEntity *pEntity, SipTrsId trsId);
// Collection of forgotten transactions and messages older than ttl ms; checkTmr (at least 100)
// sets the share of the tables inspected every checkTmr / 100 ms.
SipRtn sipSetGarbageCollection(SipEntity *pEntity, Boolean on, unsigned int ttl,
                               unsigned int checkTmr);
// The ids of the live transactions as text ("3  7  "; the table's highest id without blanks).
SipRtn sipGetRemainTrs(SipEntity *pEntity, char *pBuff, unsigned int buffLen,
                       unsigned int *pUsedLen);

// Request-check settings.
SipRtn sipCheckAllowMethod(SipEntity *pEntity, const char *methodList, Boolean doCheck);
SipRtn sipCheckContentType(SipEntity *pEntity, const SipContTypeValue *pContTypeList,
                           unsigned int listCnt, Boolean doCheck);
SipRtn sipCheckContentLanguage(SipEntity *pEntity, const char *contLangList, Boolean doCheck);
SipRtn sipCheckContentEncoding(SipEntity *pEntity, const char *contEncList, Boolean doCheck);
SipRtn sipCheckContentLength(SipEntity *pEntity, Boolean doCheck);
SipRtn sipCheckMaxForwards(SipEntity *pEntity, Boolean doCheck);
SipRtn sipCheckRequire(SipEntity *pEntity, const char *requireList, Boolean doCheck);
SipRtn sipCheckProxyRequire(SipEntity *pEntity, const char *proxyRequireList, Boolean doCheck);
// The requests the application answers itself, those of the methods it always answers (a comma
// list, at most 32 methods) and those uasFn (when given) names: Require is then checked on those
// only and Proxy-Require on all others. An empty list without a function checks both everywhere.
SipRtn sipCheckRequireMethods(SipEntity *pEntity, const char *methodList,
                              SipRequireUasFn uasFn = nullptr);
SipRtn sipCheckURIScheme(SipEntity *pEntity, Boolean doCheck);

// Message statistics.
SipRtn sipGetMsgStat(SipEntity *pEntity, SipStatValue *pVal, Boolean doClean);
SipRtn sipGetMsgStatGen(SipEntity *pEntity, SipStatGenValue *pVal, Boolean doClean);
SipRtn sipClrMsgStat(SipEntity *pEntity);
SipRtn sipClrMsgStatGen(SipEntity *pEntity);
SipRtn sipUtilStatUpdate(SipMsgId msgId, SipStatValue *pStatValue, Boolean isReceived,
                         Boolean isRetrans, SipTrsMsgInfo *pMsgInfo);
SipRtn sipUtilStatUpdateRegNew(int method, SipStatValue *pStatValue);
// The status column of a status code in the received and sent tables.
uint32_t sipUtilStatCodeColumn(unsigned short statusCode);

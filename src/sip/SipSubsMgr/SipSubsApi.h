// The subscription manager's interface to the application: start-up and end of the manager
// and its trace callback.
#pragma once

#include "sip/SipCom/SipEntity.h"
#include "sip/SipCom/SipMsgType.h"
#include "sip/SipCom/SipType.h"
#include "sip/SipDlg/SipDlgType.h"
#include "sip/SipSubsMgr/SipSubsType.h"

// Makes the manager (replacing one that exists) as the dialog layer's Subscription usage with
// the event packages it notifies for ("reg"; cut to 511 characters) and the parameters every
// new subscription copies; opens the store the stack's capacities name.
SipRtn sipSubsMgrInit(SipEntity *pEntity, SipSubsEvtRecvFn subsEvtHandler, const char *evtPkgList,
                      SipSubsParm scParm);
// Ends the manager; the subscriptions in the shared segment stay.
SipRtn sipSubsMgrTerm();
SipRtn sipSubsSetTraceFn(SipSubsTraceFn subsTraceFn);
// The application's gate for refreshes (null: none).
SipRtn sipSubsSetRefreshGate(SipSubsRefreshGateFn gateFn);

// ---- single subscriptions ----
// Every operation on a subscription checks its id, its pointers and finds the subscription
// first (sipRtn_BadArg, sipRtn_NotExist); sipRtn_NotInit before the manager is made. A command
// with message id 0 builds its message; with one given it checks the message's kind. It
// returns what the state machine made of it.

// A subscriber subscription on a new dialog; nothing is sent.
SipRtn sipSubsCreate(SipSubsId *pSubsId, SipTpInfo tpInfo, SipSubsCreateInfo *pInfo);
SipRtn sipSubsSubscribe(SipSubsId subsId, SipMsgId msgId);
SipRtn sipSubsUnsubscribe(SipSubsId subsId, SipMsgId msgId);
SipRtn sipSubsAcceptNotify(SipSubsId subsId, uint16_t rspCode, SipMsgId msgId);
SipRtn sipSubsRejectNotify(SipSubsId subsId, uint16_t rspCode, SipMsgId msgId);
// Notifier: 200 or 202 when built here.
SipRtn sipSubsAccept(SipSubsId subsId, uint16_t rspCode, SipMsgId msgId);
// Notifier: 300 or more when built here.
SipRtn sipSubsReject(SipSubsId subsId, uint16_t rspCode, SipMsgId msgId);
// Notifier: the application's NOTIFY with its Subscription-State.
SipRtn sipSubsNotify(SipSubsId subsId, SipMsgId msgId);
// Notifier: a 401 (407 with isProxyAuth) challenge of the request.
SipRtn sipSubsReqAuth(SipSubsId subsId, Boolean isProxyAuth, SipMsgId msgId);
// Drops the subscription without a message and without telling the application.
SipRtn sipSubsTerm(SipSubsId subsId);
// Fires timer id of the subscription 10 ms from now.
SipRtn sipSubsTimer(SipSubsId subsId, SipSubsTimerId id);
SipRtn sipSubsSetAuth(SipSubsId subsId, SipAuthInfo *pAuthInfo);

SipRtn sipSubsMakeReq(SipSubsId subsId, SipMethod method, SipMsgId *pMsgId);
SipRtn sipSubsMakeRsp(SipSubsId subsId, SipMethod method, uint16_t rspCode, SipMsgId *pMsgId);
SipRtn sipSubsAddSubsStateHdr(SipSubsId subsId, SipMsgId msgId, SipSubsStateVal state,
                              SipSubsEventRsnVal rsn, uint32_t retryAfter);

SipRtn sipSubsGetInfo(SipSubsId subsId, SipSubsInfo *pSubsInfo);
// Fills a SipSubsInfo from a context and its dialog's data.
void sipSubsFillInfo(const SipSubsCtx *pSubsCtx, SipSubsId subsId, const SipDlgInfo *pDlgInfo,
                     SipSubsInfo *pSubsInfo);
SipRtn sipSubsGetState(SipSubsId subsId, SipSubsState *pSubsState);
SipRtn sipSubsSetUserPtr(SipSubsId subsId, void *pUserPtr);
SipRtn sipSubsGetUserPtr(SipSubsId subsId, void **ppUserPtr);
uint8_t sipSubsGetClustId(SipSubsId subsId);
SipRtn sipSubsGetSubsParm(SipSubsParm *pScParm);
// The manager's parameters: subscriptions made later take them.
SipRtn sipSubsSetSubsParm(SipSubsParm *pScParm);
// One subscription's parameters, in Null or Subscribing.
SipRtn sipSubsSetSubsParm(SipSubsId subsId, SipSubsParm *pScParm);
SipRtn sipSubsSetLocalInfo(SipSubsId subsId, SipSubsLocalInfo *pLocalInfo);
SipRtn sipSubsSetNxHop(SipSubsId subsId, SipTpInfo tpInfo);
SipRtn sipSubsSetTpInfo(SipSubsId subsId, SipTpInfo tpInfo);

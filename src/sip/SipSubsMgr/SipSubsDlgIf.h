// The subscription manager as the dialog layer's Subscription usage: the four callbacks that
// bring it every message, dialog event, transaction event and trace copy of its dialogs, the
// matching of a message to its subscription, and the helpers through which the state machines
// send in a dialog.
//
// A dialog's usage value is a subscription id, or a multi-subscription id (instance byte 0xff)
// once a second Event id shares the dialog.
#pragma once

#include <cstdint>

#include "base/Gen/GenUtil.h"
#include "sip/SipCom/SipEntity.h"
#include "sip/SipCom/SipMsgType.h"
#include "sip/SipCom/SipTpType.h"
#include "sip/SipDlg/SipDlgEvt.h"
#include "sip/SipSubsMgr/SipSubsType.h"

// The Event id a subscription is told apart by, at most 63 characters.
constexpr const char *SIP_SUBS_NULL_EVT_ID = "null";

void sipSubsHandleDlgMsg(SipEntity *pEntity, SipDlgId dlgId, SipMsgId msgId, SipTpInfo tpInfo,
                         void *usageInfo, char *encMsg, unsigned encMsgLen);
void sipSubsHandleDlgEvt(SipEntity *pEntity, SipDlgId dlgId, SipDlgEvent event, SipTpInfo tpInfo,
                         void *usageInfo, char *toTag, char *fromTag);
void sipSubsHandleTrsEvt(SipEntity *pEntity, SipDlgId dlgId, SipDlgTrsEvent trsEvent,
                         void *usageInfo);
void sipSubsHandleTrc(SipEntity *pEntity, SipDlgId dlgId, SipTraceInfo trcInfo, void *usageInfo,
                      SipMsgId msgId);

// The subscription a message of the dialog belongs to; a SUBSCRIBE with a new Event id on a
// notifier's dialog gets a new subscription (at most kSipSubsPerDlg share a dialog). *pFull
// (when given) says whether uFalse came from a full subscription table, *pLimit whether from a
// dialog that holds as many as it may, each before anything was changed.
Boolean sipSubsDetermineSubsCtx(SipSubsId subsId, SipDlgId dlgId, SipMsgId msgId, SipMethod method,
                                uint16_t rspCode, uint8_t clustId, SipSubsCtx **ppSubsCtx,
                                bool *pFull = nullptr, bool *pLimit = nullptr);
// Ends one subscription of an ended dialog: reason, Terminated to the application, removal.
Boolean sipSubsTerminateSingleCtx(SipSubsId subsId, SipDlgId dlgId);

// The Event header of a request (under either spelling of its name): whether one was read;
// pkg (20 bytes) gets its package and evtId (64 bytes) its id parameter or "null". A REFER
// without one is of the package "refer". Either output may be null.
Boolean sipSubsReadEvent(SipMsgId msgId, char *pkg, char *evtId);

// Sends in a dialog through the dialog layer; a message the layer refuses is deleted.
Boolean sipSubsSendReq(SipDlgId dlgId, SipMethod method);
Boolean sipSubsSendRsp(SipDlgId dlgId, SipMethod method, uint16_t rspCode);
Boolean sipSubsSendMsg(SipDlgId dlgId, SipMsgId msgId);

// The subscription state-machine dispatcher: every input of a subscription (a message or
// transaction event of its dialog, an application command, a timer expiry) runs through the
// state table of the subscription's role, then through the common after-work: replication,
// the report to the application and the end of a subscription that waits for nothing more.
#pragma once

#include <cstdint>

#include "sip/SipSubsMgr/SipSubsType.h"

typedef void (*SipSubsBsmEvtHandler)(SipSubsBsmEvt *evt, SipSubsCtx *pSubsCtx);

// One row of a state: the event and its handler. A state's used rows come first and end with
// the marker row, whose handler is the state's default; the rows behind it are zero.
struct SubsStateTblType {
  uint32_t evtId;
  SipSubsBsmEvtHandler hdlr;
};

constexpr int SIP_SUBS_BSM_ROW_NUM = 15;
typedef SubsStateTblType SipSubsBsmStateRows[SIP_SUBS_BSM_ROW_NUM];

extern const SubsStateTblType g_NotifierBsmStateTbl[sipSubsState_Max][SIP_SUBS_BSM_ROW_NUM];
extern const SubsStateTblType g_SubscriberBsmStateTbl[sipSubsState_Max][SIP_SUBS_BSM_ROW_NUM];

// Runs one event of a subscription through its role's table. The caller owns evt; handlers
// leave the application's event in evt->subsEvt and a command's result in evt->rslt.
void sipSubsBSM(SipSubsBsmEvt *evt, SipSubsCtx *pSubsCtx);
// The same over the given tables (sipSubsBSM passes the two above).
void sipSubsBSMWith(const SipSubsBsmStateRows *notifierTbl,
                    const SipSubsBsmStateRows *subscriberTbl, SipSubsBsmEvt *evt,
                    SipSubsCtx *pSubsCtx);

// Hands an event to the application's event callback, when one is registered; the length is
// held to 16 bits (65,535 for a longer text).
void sipSubsReportEvt(SipSubsId subsId, SipSubsEvt evt, SipMsgId msgId, SipTpInfo *pTpInfo,
                      char *encMsg, uint32_t encMsgLen);

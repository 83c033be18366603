// The call manager as the dialog layer's call usage: the four callbacks it registers (received
// messages, dialog events, transaction events, traces) and the sends of the state machine's
// handlers. A dialog is bound to a call by the call id as the usage value: usageInfo is always
// a call id, never a pointer.
#pragma once

#include <cstdint>

#include "base/Gen/GenUtil.h"
#include "sip/SipCallMgr/SipCallType.h"
#include "sip/SipDlg/SipDlgEvt.h"

inline void *sipCallUsageOf(SipCallId id) {
  return reinterpret_cast<void *>(static_cast<uintptr_t>(id));
}
inline SipCallId sipCallIdOfUsage(void *usageInfo) {
  return static_cast<SipCallId>(reinterpret_cast<uintptr_t>(usageInfo));
}

void sipCallHandleDlgMsg(SipEntity *pEntity, SipDlgId dlgId, SipMsgId msgId, SipTpInfo tpInfo,
                         void *usageInfo, char *pEncMsg, unsigned int encMsgLen);
void sipCallHandleDlgEvt(SipEntity *pEntity, SipDlgId dlgId, SipDlgEvent event, SipTpInfo tpInfo,
                         void *usageInfo, char *toTag, char *fromTag);
void sipCallHandleTrsEvt(SipEntity *pEntity, SipDlgId dlgId, SipDlgTrsEvent trsEvent,
                         void *usageInfo);
void sipCallHandleTrc(SipEntity *pEntity, SipDlgId dlgId, SipTraceInfo trcInfo, void *usageInfo,
                      SipMsgId msgId);

// The two builders delete their message when it cannot be sent; sipCallSendMsg leaves it to its
// owner and puts the dialog layer's code in pRtn when given.
// cseq: the number of the request answered; 0 the oldest pending one of the method.
Boolean sipCallSendRsp(SipDlgId dlgId, SipMethod method, unsigned short rspCode, uint32_t cseq = 0);
Boolean sipCallSendReq(SipDlgId dlgId, SipMethod method);
Boolean sipCallSendMsg(SipDlgId dlgId, SipMsgId msgId, SipRtn *pRtn = nullptr);

// The state-machine event of a received message by its kind.
uint32_t sipCallEvtOfMsg(SipMethod method, SipRspCls rspCls, uint16_t rspCode);

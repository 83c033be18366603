// What passes between the parts of the dialog layer and between the layer and its usages: one
// message as the layer sees it, the dialog and transaction events, and the usage record with
// the four callbacks each usage registers.
#pragma once

#include <cstdint>

#include "sip/SipCom/SipEntity.h"
#include "sip/SipCom/SipMsgType.h"
#include "sip/SipCom/SipTpType.h"
#include "sip/SipCom/SipTrsType.h"
#include "sip/SipDlg/SipDlgType.h"

// One received or sent message. Lives on the stack of the operation handling it; refers to the
// message by id and to its text by pointer, and owns neither.
struct SipDlgEvt {
  SipTrsId mTrsId;  // 0: none (always for a message being sent)
  SipMsgId mMsgId;
  SipTpInfo mTpInfo;  // all zero when none was given
  SipMsgType mMsgType;
  SipMethod mMethod;  // of the request, or the CSeq method of a response
  SipRspCls mRspCls;  // sipRspCls_none for a request
  uint16_t mRspCode;  // 0 for a request
  uint32_t mCSeq;
  SipDlgUsage mUsage;  // sipDlgUsage_None: the dialog decides
  SipDlgKey mDlgKey;
  char *mEncMsg;  // text of a received message; null for a sent one
  uint32_t mEncMsgLen;
};

enum SipDlgEvent : int32_t {
  sipDlgEvent_Created = 1,
  sipDlgEvent_Terminated = 2,  // named only: the layer never raises it
  sipDlgEvent_NeedSync = 3,
};

// A transaction of a dialog that ended by timer, transport failure or 100rel give-up.
struct SipDlgTrsEvent {
  SipTrsEvent mEvent;
  SipMethod mMethod;
  uint32_t mCSeq;
};

// The usage callbacks: stack entity, dialog id, then what each reports. The void* is the
// usage's own value bound to the dialog, handed back unchanged.
typedef void (*SipDlgMsgRecvFn)(SipEntity *pEntity, SipDlgId dlgId, SipMsgId msgId,
                                SipTpInfo tpInfo, void *usageInfo, char *encMsg,
                                unsigned encMsgLen);
typedef void (*SipDlgTrsEventFn)(SipEntity *pEntity, SipDlgId dlgId, SipDlgTrsEvent trsEvent,
                                 void *usageInfo);
typedef void (*SipDlgEventFn)(SipEntity *pEntity, SipDlgId dlgId, SipDlgEvent event,
                              SipTpInfo tpInfo, void *usageInfo, char *localTag, char *remoteTag);
typedef void (*SipDlgTraceFn)(SipEntity *pEntity, SipDlgId dlgId, SipTraceInfo trcInfo,
                              void *usageInfo, SipMsgId msgId);

// One registered usage.
struct SipDlgUsageInfo {
  SipDlgUsage mUsage;
  SipDlgMsgRecvFn mMsgRecvFn;
  SipDlgTrsEventFn mTrsEventFn;
  SipDlgEventFn mEventFn;
  SipDlgTraceFn mTraceFn;  // may be null
  void *mUserInfo;         // kept as given, never read
  Boolean mIsUsed;
};

// "unknown(%u)" outside the enumeration.
const char *STR_SipDlgEvent(SipDlgEvent event);

// The text of a message record into buff or, when buff is null or buffLen 0, a static buffer
// valid until the next call.
const char *STR_SipDlgEvt(const SipDlgEvt *pEVT, char *buff, uint32_t buffLen);

// The dialog layer as one process-wide object: the stack's transaction user for dialog traffic
// and the table of its usages (calls and subscriptions). Received messages find or make their
// dialog and reach their usage here; sent messages ride the dialog's transactions; transaction
// events and traces reach the usage of the transaction.
#pragma once

#include "base/Gen/GenUtil.h"
#include "sip/SipCom/SipEntity.h"
#include "sip/SipCom/SipType.h"
#include "sip/SipDlg/SipDlgEvt.h"

struct SipDlgTrs;

class SipDlgEntity {
 public:
  Boolean mIsValid;
  SipHaStatus mStatus;                      // not used by the layer
  SipDlgUsageInfo mUsage[sipDlgUsage_Max];  // by SipDlgUsage; entry 0 is never registered
  SipEntity *mSipEntity;
  // The dialog whose usage, told of it as new, said it had no context left for it
  // (sipDlgUsageFull); 0: none. Read and cleared by the check of that usage.
  SipDlgId mUsageFull = 0;

  // Never null: when making the entity fails, a static invalid one.
  static SipDlgEntity *sGetInstance();

  SipDlgEntity();
  ~SipDlgEntity();
  SipDlgEntity(const SipDlgEntity &) = delete;
  SipDlgEntity &operator=(const SipDlgEntity &) = delete;

  // The registered entry of a usage, or null.
  SipDlgUsageInfo *mUsageOf(SipDlgUsage usage);

  // Registers one usage; the first call also registers the layer with the stack.
  SipRtn mInit(SipEntity *pEntity, SipDlgUsageInfo info);
  // Unregisters a usage; its callbacks, the stack registration and the dialogs stay.
  void mTerm(SipDlgUsage usage);

  // Receive path.
  void mProcRecvMsg(SipTrsId trsId, SipMsgId msgId, SipTpInfo tpInfo, char *encMsg,
                    unsigned encMsgLen);
  // Finds or makes the dialog of a message; *ppCTX written only on success.
  SipRtn mMatchDlgCtx(SipDlgEvt *pEVT, SipDlgCTX **ppCTX);
  // The dialog a retried INVITE's nonce names.
  SipRtn mMatchDlgCtx4Auth(SipDlgEvt *pEVT, SipDlgCTX **ppCTX);
  // Among the dialogs of a transaction, the one fitting the key's remote tag.
  SipRtn mMatchDlgByRemoteTag(SipDlgTrs *pTrs, SipDlgKey *pKey, SipDlgCTX **ppCTX);
  // Whether the event is a response to INVITE on a dialog other than the first one of its
  // client transaction (a dialog copied for a fork).
  bool mIsForkOfTrs(const SipDlgEvt *pEVT, SipDlgId dlgId);
  // Settles the usage of a REFER or a NOTIFY of event "refer" from the dialog.
  void mUpdateForREFER(SipDlgEvt *pEVT, SipDlgCTX *pCTX);
  // A message of a dialog that a call uses and no subscription does is the call's, whatever
  // its method or event package: the call relays a request to the other end, and its answer
  // back.
  void mUpdateForCall(SipDlgEvt *pEVT, SipDlgCTX *pCTX, Boolean isSend);
  // Makes sure the event's usage is bound, announcing the dialog to it when not.
  SipRtn mCheckUsage(SipDlgEvt *pEVT, SipDlgCTX *pCTX);
  void mNotifyMsg(SipDlgEvt *pEVT, SipDlgCTX *pCTX, char *encMsg, unsigned encMsgLen);
  // The layer's own refusal: unusual trace, error response, end of the transaction, removal
  // of a dialog the message had just made.
  void mHandleErr(SipDlgEvt *pEVT, SipDlgCTX *pCTX, unsigned short respCode,
                  const char *reason = nullptr);
  // A new dialog's usage full: its request refused 503 with the stack's Retry-After, as a full
  // transaction table refuses, with no line of the layer's (the usage counts the outage).
  void mRefuseFull(SipDlgEvt *pEVT, SipDlgCTX *pCTX);
  // A callee's final response to the INVITE of trsId past a limit: received instead as a 502
  // whose phrase is why.
  void mFailUnheld(SipTrsId trsId, SipMsgId msgId, SipTpInfo tpInfo, const char *why);
  // The 2xx to the re-INVITE of trsId that no record can take: ACKed from the dialog, so its
  // sender stops repeating it, before the 502 is received instead.
  void mAckUnheld2XX(SipTrsId trsId);

  // Send path and transaction events.
  SipRtn mProcSendMsg(SipDlgId dlgId, SipMsgId msgId);
  void mProcTrsEvent(SipTrsId trsId, SipTrsEvent event, SipTrsState state, SipTpInfo tpInfo);
  // reason: null for the stack's default phrase.
  // reason: null for the stack's default phrase; retryAfter: a Retry-After of that many seconds
  // when not 0.
  void mSendResp(unsigned short respCode, SipTrsId trsId, const char *reason = nullptr,
                 uint32_t retryAfter = 0);

  // Trace of a sent or retransmitted message.
  void mProcTrcMsg(SipTrsId trsId, SipTraceInfo trcInfo, SipMsgId msgId);
};

// The callbacks the layer registers with the stack; pUserPtr is the entity.
void sipTrsRecvMsgFn(SipEntity *pEntity, SipTrsId trsId, SipMsgId msgId, SipTpInfo tpInfo,
                     char *pEncMsg, unsigned encMsgLen, void *pUserPtr);
void sipTrsEventFn(SipEntity *pEntity, SipTrsId trsId, SipTpInfo tpInfo, SipTrsEvent trsEvent,
                   SipTrsState trsState, void *pUserPtr);
void sipDlgTraceFn(SipEntity *pEntity, SipTrsId trsId, SipTraceInfo trcInfo, SipMsgId msgId);

// The event of a received (isSend uFalse) or sent message; tpInfo may be null.
SipRtn sipDlgMakeEvent(SipDlgEvt *pEVT, SipMsgId msgId, Boolean isSend, SipTrsId trsId,
                       SipTpInfo *tpInfo, char *encMsg, unsigned encMsgLen);
// The usage of a message from its method and Event header.
SipDlgUsage sipDlgGetUsage(SipMethod method, SipMsgId msgId);
// uTrue when the message holds an Authorization or Proxy-Authorization value.
Boolean SIP_DLG_HAVE_AUTH_HEADER(SipMsgId msgId);
// Hands a message to the stack's unusual-message trace; pEVT may be null.
void sipDlgUnusualTrace(SipEntity *pEntity, SipTraceInfo trcInfo, SipDlgEvt *pEVT);

// The dialog layer's interface to its usages, the call and subscription managers. A usage names
// a dialog only by its id and a message only by its id; every function finds the dialog itself,
// logs a failure under its own name and returns the lower layer's code unchanged. Messages made
// here stay the caller's until sipDlgSend accepts them.
#pragma once

#include <cstdint>

#include "sip/SipCom/SipEntity.h"
#include "sip/SipCom/SipMsgType.h"
#include "sip/SipCom/SipTpType.h"
#include "sip/SipCom/SipType.h"
#include "sip/SipDlg/SipDlgEvt.h"
#include "sip/SipDlg/SipDlgType.h"

// Registration of a usage (Call or Subscription) with its callbacks; trcHandler may be null.
SipRtn sipDlgMgrInit(SipEntity *entity, SipDlgUsage usage, SipDlgMsgRecvFn msgRecvHandler,
                     SipDlgEventFn dlgEventHandler, SipDlgTrsEventFn trsEventHandler,
                     SipDlgTraceFn trcHandler);
SipRtn sipDlgMgrTerm(SipDlgUsage usage);

// Dialogs. info may be null. sipDlgCopy's localTag is the new peer's tag of an originating
// dialog, the own tag of a terminating one.
SipRtn sipDlgCreate(SipDlgId *dlgId, SipDlgUsage usage, void *usageInfo, SipTpInfo tpInfo,
                    SipDlgCreateInfo *info);
SipRtn sipDlgCopy(SipDlgId dlgId, SipDlgId *copyId, char *localTag);
SipRtn sipDlgTerm(SipDlgId dlgId);
// The dialog's session ended: each request it received and has not answered gets 487 (RFC 3261
// 15.1.2). The dialog and its transactions stay.
SipRtn sipDlgAnswerPending(SipDlgId dlgId);
// *pCount: requests of method the dialog received and has not answered finally.
SipRtn sipDlgCountPending(SipDlgId dlgId, SipMethod method, uint32_t *pCount);
// *pCount: requests the dialog sent or received still waiting for their final answer, ACK and
// CANCEL aside.
SipRtn sipDlgCountAwaiting(SipDlgId dlgId, uint32_t *pCount);
SipRtn sipDlgBindUsage(SipDlgId dlgId, SipDlgUsage usage, void *usageInfo);
SipRtn sipDlgRebindUsage(SipDlgId dlgId, SipDlgUsage usage, void *usageInfo);
// The last usage unbound takes the dialog with it.
SipRtn sipDlgUnbindUsage(SipDlgId dlgId, SipDlgUsage usage);
// Said by a usage while it is told of a new dialog (sipDlgEvent_Created) that it has no context
// left for it: the request that made the dialog is refused 503 with Retry-After (the stack's
// refusal interval), as for a full table, not 500 for a fault; the layer writes no line of its
// own (the usage counts its outage).
SipRtn sipDlgUsageFull(SipDlgId dlgId);

// A request of the dialog refused with respCode and a Retry-After of that many seconds (none
// when 0) for a limit of the load (a count, a full table), sent as a count's refusal: its
// transaction is not kept, so a retransmission is taken as new and refused again.
SipRtn sipDlgRefuse(SipDlgId dlgId, SipMethod method, uint16_t respCode, uint32_t retryAfter);

// Messages of a dialog: made, then sent.
SipRtn sipDlgSend(SipDlgId dlgId, SipMsgId msgId);
SipRtn sipDlgMakeReq(SipDlgId dlgId, SipMethod method, SipMsgId *pMsgId);
// cseq 0: the oldest open server transaction of the method; reason null: the default phrase.
SipRtn sipDlgMakeResp(SipDlgId dlgId, SipMethod method, uint16_t respCode, SipMsgId *pMsgId,
                      uint32_t cseq, const char *reason);

SipRtn sipDlgGetInfo(SipDlgId dlgId, SipDlgInfo *info);
// New transactions and ACKs to 2xx use the new hop; open transactions keep theirs.
SipRtn sipDlgChgNextHop(SipDlgId dlgId, SipTpInfo tpInfo);
// Every later send of the dialog uses the tuple.
SipRtn sipDlgSetTpInfo(SipDlgId dlgId, SipTpInfo tpInfo);
SipRtn sipDlgSetLocalTargetURI(SipDlgId dlgId, const char *targetURI);
SipRtn sipDlgSetLocalTag(SipDlgId dlgId, const char *tag);
SipRtn sipDlgSetLocalSeq(SipDlgId dlgId, uint32_t cseq);

// Digest challenge and check of the peer; sipRtn_OK from the check means the credentials hold.
SipRtn sipDlgSetAuthInfo(SipDlgId dlgId, SipAuthInfo authInfo);
SipRtn sipDlgCheckAuth(SipDlgId dlgId, SipMsgId msgId);

// Whether this layer holds the dialog of msgId, a 2xx to INVITE that matched no transaction and
// came on tpInfo (the stack's SipHeld2XXFn): a dialog of the tuple's cluster with the 2xx's
// Call-ID, its From tag for local tag and its To tag, or none yet, for remote tag. uTrue too
// when the 2xx cannot be read for it; uFalse while the layer does not run.
Boolean sipDlgHolds2XX(SipEntity *pEntity, SipMsgId msgId, SipTpInfo tpInfo);
// Whether a received request (with a To tag) belongs to a dialog of this layer: the stack's
// test for the reserve of the dialogs held (sipTrsSetHeldDialogFn).
Boolean sipDlgHoldsRequest(SipEntity *pEntity, SipMsgId msgId, SipTpInfo tpInfo);
// Whether a Record-Route entry of a 2xx that came on tpInfo is one this node wrote (its user
// knows the form it writes), and into *pKey (when given) the call it names, for the strays'
// rule (sipTrsStrayLost).
typedef Boolean (*SipDlgOwnRouteFn)(const SipRecRouteValue *pUri, const SipTpInfo *pTpInfo,
                                    uint64_t *pKey);
void sipDlgSetOwnRouteFn(SipDlgOwnRouteFn fn);
// The stack's SipStray2XXFn: a 2xx to INVITE that matched no transaction is left to the dialog
// that holds it (sipDlgHolds2XX); else it is ended with an ACK and a BYE built from it as an
// in-dialog request is built (one past a limit or unread: from its text as written), when its
// Record-Route holds an entry of this node's (the route set the entries above it) naming a call
// lost at a take-over (the transaction layer checks), and dropped otherwise (no
// SipDlgOwnRouteFn: every one).
void sipDlgEndStray2XX(SipEntity *pEntity, SipMsgId msgId, SipTpInfo tpInfo);
// A 2xx to this node's own INVITE unheld (sipDlgMsgRspUnheld names why): ACKed
// and sent a BYE at once, built from the 2xx itself (their From from, when given: the INVITE's,
// where the 2xx's is another); dropped as a stray when it holds no entry of this node's to
// route them by.
void sipDlgEndUnheld2XX(SipEntity *pEntity, SipMsgId msgId, SipTpInfo tpInfo, const char *why,
                        const char *from = nullptr);
// The callee's provisional responses to this node's INVITEs dropped for a value past a limit or
// unread (their INVITE's transaction kept for the final answer).
uint32_t sipDlgUnheldProvisionals();

// Switch-over of one cluster: to active sipDlgLoadData then sipDlgSyncWithUser; to standby
// sipDlgClearData.
SipRtn sipDlgLoadData(uint8_t clustId);
SipRtn sipDlgSyncWithUser(uint8_t clustId);
SipRtn sipDlgClearData(uint8_t clustId);

// Into buff (cut at buffLen) or, when buff is null or buffLen 0, a static buffer of their own
// valid until the next call; an empty text for a null record.
const char *STR_SipDlgCreateInfo(const SipDlgCreateInfo *info, char *buff, uint32_t buffLen);
const char *STR_SipDlgTrsEvent(const SipDlgTrsEvent *event, char *buff, uint32_t buffLen);
const char *STR_SipDlgInfo(const SipDlgInfo *info, char *buff, uint32_t buffLen);

// The reg-event notifier: one subscription context per public identity and virtual cluster with
// up to five watchers, the 200 OK that accepts a SUBSCRIBE, the reginfo document and the NOTIFY
// requests that carry it, the event charging records and the call trace of subscriptions, and
// the subscriptions stored at the HSS with their restoration NOTIFY.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cscf/CscfCom/CscfComType.h"
#include "cscf/Msg/MSG_FORMAT_PDHSS.h"
#include "cscf/Msg/MSG_FORMAT_VARA.h"
#include "cscf/Vuv/BcmBcsm.h"
#include "cscf/Vuv/BcmScscfCTX.h"
#include "platform/ATrc/ATrcApi.h"
#include "sip/SipCom/SipEntity.h"
#include "sip/SipCom/SipMsgType.h"
#include "sip/SipCom/SipTpEntity.h"
#include "sip/SipCom/SipTpType.h"
#include "sip/SipRegCore/SipRegType.h"
#include "sip/SipSubsMgr/SipSubsType.h"

// ---- the registration change reported to the watchers

enum QalmSubsRegEvt : int32_t {
  qalmSubsRegEvt_none = 0,
  qalmSubsRegEvt_registered = 1,
  qalmSubsRegEvt_created = 2,
  qalmSubsRegEvt_refreshed = 3,
  qalmSubsRegEvt_shortened = 4,
  qalmSubsRegEvt_expired = 5,
  qalmSubsRegEvt_deactivated = 6,
  qalmSubsRegEvt_probation = 7,
  qalmSubsRegEvt_unregistered = 8,
  qalmSubsRegEvt_rejected = 9,
};

enum QalmSubsRegState : int32_t {
  qalmSubsRegState_init = 0,
  qalmSubsRegState_active = 1,
  qalmSubsRegState_terminate = 2,
};

// Texts of the document's attributes; the empty text for an unknown value.
const char *STR_QalmSubsRegEvt(QalmSubsRegEvt evt);
const char *STR_QalmSubsRegState(QalmSubsRegState state);

// One binding of the identity while a document is written.
struct RegInfo {
  SipRegBindInfo bindInfo;
  char contact[sizeof(SipRegBindInfo::mContact)];  // the contact's URI as written, whole
  uint32_t remainTime;         // seconds until the binding expires, 0 when past
  uint64_t bcsmId;             // the binding's user value: its registration context
};

// The room a reg-event NOTIFY's headers take at most: the request line and the dialog's
// route set, From, To, Call-ID and target at their records' sizes (128 octets each, ten routes),
// Via, CSeq, Max-Forwards, Contact, Event, Subscription-State, the content headers and the
// charging headers (an icid-value of 127 octets, four charging function addresses).
constexpr uint32_t kQalmSubsNotifyHdrRoom = 4096;
// The document buffer's size: what a NOTIFY carries within the stack's send buffer; a document
// is at most one less.
constexpr uint32_t kQalmSubsXmlLen = kSipEncBuffLen - kQalmSubsNotifyHdrRoom;

// ---- subscription store

BcmSSubsCTX *qalmSubsAssignNew(const char *puid, uint32_t clustId);
// The cluster's subscription contexts hold as many identities as they may: no new one until one
// ends.
bool qalmSubsTableFull(uint32_t clustId);
BcmSSubsCTX *qalmSubsFindCTX(const char *puid, uint32_t clustId);
// Only the context that still carries this id: a reused entry belongs to another identity.
BcmSSubsCTX *qalmSubsFindCTX(unsigned long long bcsmId);
void qalmSubsTermCTX(BcmSSubsCTX *pCTX);
void qalmSubsReleaseCTX(BcmSSubsCTX *pCTX);
void qalmSubsSync(BcmSSubsCTX *pCTX);
BcmScscfSubs *qalmSubsFindSubs(BcmSSubsCTX *pCTX, SipSubsId subsId);
Boolean qalmSubsSaveSubs(BcmSSubsCTX *pCTX, SipSubsId subsId, SipMsgId msgId);
void qalmSubsTermSubs(BcmSSubsCTX *pCTX, SipSubsId subsId);
// uTrue when the SUBSCRIBE may be accepted: its P-Asserted-Identity is the identity itself,
// another identity of the same user, the P-CSCF of one of its registrations or an application
// server of its iFCs (*isAS set; the caller sets it to uFalse first), and the identity has a
// binding. Refused, *pRefusal tells the status: 404 no binding, 403 a subscriber that may not
// watch the identity. Accepted, *pSubscriber (when given) tells the subscriber as the check
// knew it: its identity (canonical), or the host of the P-CSCF or server it came through.
Boolean qalmSubsChkAuth(BcmSSubsCTX *pCTX, SipMsgId msgId, Boolean *isAS,
                        uint16_t *pRefusal = nullptr, CscfURI *pSubscriber = nullptr);
// Sends the 200 OK of a new subscription or a refresh; uTrue when sent.
Boolean qalmSubsAccept(BcmSSubsCTX *pCTX, SipSubsId subsId, SipMsgId reqMsgId, Boolean toAS);

// ---- reginfo document and NOTIFY

// The whole document in a buffer of its own, valid until the next call; the empty text when it
// cannot be built whole. version: the reginfo version, the subscription's mVersion.
const char *qalmSubsMakeXML(BcmSSubsCTX *pCTX, uint64_t evtBcsmId, QalmSubsRegEvt regEvt,
                            Boolean *pIsTerm, uint32_t version = 0);
Boolean getRegInfo(SipRegBindId bindId, uint32_t clustId, RegInfo *pRegInfo);
// The longest document the identities of irs (puid alone when it has none) and the bindings
// binds (n of them) can make: every identity with every binding, in octets.
size_t qalmSubsDocBound(const char *puid, const SipRegAssocUriList &irs, const SipRegBindId *binds,
                        uint32_t n);
// Whether every document of puid keeps within kQalmSubsXmlLen - 1 octets once its binding
// bindId is registered with the set irs (the binding it replaces gone); *pLen, when given, the
// longest document. A registration that does not fit is refused: no NOTIFY could carry it.
bool qalmSubsRegFits(const char *puid, uint8_t clustId, const SipRegAssocUriList &irs,
                     SipRegBindId bindId, size_t *pLen);
// A registration of the identity changed: every subscription to it gets a NOTIFY.
void qalmSubsNotifyEvt(char *puid, QalmSubsRegEvt evt, unsigned long long bcsmId,
                       AS_TRC_CALL_ID *pTrcJob);
// One subscription changed: a NOTIFY on it with the given Subscription-State.
void qalmSubsNotifyEvt(BcmSSubsCTX *pCTX, unsigned long long subsId, SipSubsStateVal state,
                       SipSubsEventRsnVal rsn);

// ---- subscriptions kept at the HSS and their restoration NOTIFY

// Stores the subscription with the binding whose contact is its watcher's target.
void qalmSubsStore(BcmSSubsCTX *pCTX, SipSubsId subsId);
Boolean qalmSubsSendRegNotify(BcmSSubsCTX *pSubsCTX, BcmSRegCTX *pRegCTX, SipRegBindInfo *pBindInfo,
                              SipSubsInfo *pSubsInfo);
// The document of restored contacts (its own buffer, valid until the next call): one
// registration id for all, contact ids from the caller's context id.
const char *qalmSubsMakeXML4Restore(const char *pPUID, BcsmCtx_ *pCTX, uint32_t restCnt,
                                    CscfRestorInfo *pInfo, SipRegAssocUriList *pIRS);
// One NOTIFY per restoration item with a stored subscription, handed to the transaction
// service.
void qalmSubsNotifyRestore(const char *pPUID, BcsmCtx_ *pCTX, uint32_t restCnt,
                           CscfRestorInfo *pInfo, SipRegAssocUriList *pIRS);

// ---- charging records and trace

void qalmSubsSendCDR(BcmSSubsCTX *pTrCtx, unsigned long long subsId,
                     B_CallTicketType callticketType, unsigned long long msgId);
// Stores the trace id in the subscription's entry and reports the message when the identity
// is under a trace job.
// The call-log part of a record: context, parties, transaction times and release cause.
void qalmSubsFillCDRCallLogInfo(const BcmSSubsCTX *pTrCtx, const BcmScscfSubs *pSubs,
                                CSCF_ChargingInfo_NF *pCharInfo, SipMsgId msgId);
void qalmSubsCheckTrace(BcmSSubsCTX *pCTX, SipSubsId subsId, SipTpInfo *pTpInfo, SipMsgId msgId,
                        char *encMsg, uint32_t encMsgLen);

// ---- the subscription manager's callbacks for the "reg" package

void qalmSubsEvtRecvFn(SipSubsId subsId, SipSubsEvt subsEvt, SipMsgId msgId, SipTpInfo *pTpInfo,
                       char *encMsg, uint16_t encMsgLen);
void qalmSubsTraceFn(SipSubsId subsId, SipTraceInfo trcInfo);
// The subscription manager's gate for refreshes: counted as every SUBSCRIBE the notifier
// serves (ccSubsGap_SUBSCRIBE), uFalse past the count with the 503's Retry-After.
Boolean qalmSubsRefreshGate(SipSubsId subsId, SipMsgId msgId, uint32_t *pRetryAfter);

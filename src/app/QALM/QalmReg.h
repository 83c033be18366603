// The registrar application's spine: one registration context per registrar-core binding, the
// registrar event and its id space, the registrar-core callbacks, and the context's life
// (creation, look-up, recovery, release, replication, saved REGISTER copy and its one timer).
#pragma once

#include <cstdint>

#include "app/QALM/QalmSubs.h"
#include "base/Bk/BkTTm.h"
#include "base/Gen/GenUtil.h"
#include "cscf/Ifc/IfcType.h"
#include "cscf/Msg/MSG_FORMAT_PDHSS.h"
#include "cscf/Msg/MSG_FORMAT_VARA.h"
#include "cscf/Vuv/BcmBcsm.h"
#include "cscf/Vuv/BcmScscfCTX.h"
#include "platform/Ipc/IpcType.h"
#include "sip/SipCom/SipEntity.h"
#include "sip/SipCom/SipTpType.h"
#include "sip/SipCom/SipType.h"
#include "sip/SipRegCore/SipRegType.h"

// The top nibble selects the space: SIP, Cx or timer.
typedef uint32_t QalmRegEvtID;

enum : uint32_t {
  qalmRegEvtSpace_Sip = 0x10000000u,
  qalmRegEvtSpace_Cx = 0x20000000u,
  qalmRegEvtSpace_Timer = 0x40000000u,
};

// SIP space: the low values are the registrar core's binding events.
enum QalmRegSipEvt : uint32_t {
  qalmRegSipEvt_Unknown = 0x10000000u,
  qalmRegSipEvt_Registering = 0x10000001u,
  qalmRegSipEvt_Deregistered = 0x10000002u,
  qalmRegSipEvt_Refreshed = 0x10000003u,
  qalmRegSipEvt_Authenticated = 0x10000004u,
  qalmRegSipEvt_AuthFailed = 0x10000005u,
  qalmRegSipEvt_InvalidReg = 0x10000006u,
  qalmRegSipEvt_RegisteringCanceled = 0x10000007u,
  qalmRegSipEvt_MaxAuthCntReached = 0x10000008u,
  qalmRegSipEvt_NeedSync = 0x10000009u,
  qalmRegSipEvt_ServerTrTimeOut = 0x1000000au,
  qalmRegSipEvt_3rdRegFail = 0x1000000bu,
  qalmRegSipEvt_3rdRegSucc = 0x1000000cu,
};

enum QalmRegCxEvt : uint32_t {
  qalmRegCxEvt_rsCxRegNotify = 0x20000000u,
  qalmRegCxEvt_rsCxRegNotifyFail = 0x20000001u,
  qalmRegCxEvt_rsCxDeRegNotify = 0x20000002u,
  qalmRegCxEvt_rsCxDeRegNotifyFail = 0x20000003u,
  qalmRegCxEvt_rqCxNetworkDereg = 0x20000004u,
  qalmRegCxEvt_rqCxUserProfileUpdate = 0x20000005u,
  qalmRegCxEvt_rsCxAuthentication = 0x20000006u,
  qalmRegCxEvt_rsCxAuthFail = 0x20000007u,
  qalmRegCxEvt_rqCxOamDeReg = 0x20000008u,
  qalmRegCxEvt_rqCxOamReReg = 0x20000009u,
  qalmRegCxEvt_rsCxRegRestoration = 0x2000000au,
};

// Built on the stack by each producer, all fields zero unless set.
struct QalmRegEvt {
  QalmRegEvtID mEvtID;
  SipRegBindEvt mBindEvt;
  SipMsgId mMsgID;  // the REGISTER, 0 when none
  SipTpInfo *mTp;   // its transport, null when none
  union {
    CSCF_rsCxRegNotifyStruct *mRsReg;
    CSCF_rsCxDeRegNotifyStruct *mRsDeReg;
    CSCF_rqCxNetworkDeregStruct *mRqNetDereg;
    CSCF_rqCxUserProfileUpdateStruct *mRqProfileUpdate;
    CSCF_rsCxAuthenticationStruct *mRsAuth;
    CSCF_rqCxOamDeRegStruct *mRqOamReReg;
    CSCF_rqCxOamDeRegStruct *mRqOamDeReg;
  } Cx;
  IpcMsgHead mIpcHead;  // header of a Cx request, to address the answer
  // Contexts still to get this same HSS or operator request after this one: the request is
  // answered once, by the context that gets it with 0.
  uint32_t mCtxLeft;
};

const char *STR_QalmRegEvtID(QalmRegEvtID id);
inline QalmRegEvtID qalmRegBindEvt2EvtID(SipRegBindEvt evt) {
  return qalmRegEvtSpace_Sip | static_cast<uint32_t>(evt);
}

// ---- registrar-core callbacks

void qalmRegEvtRecvFn(SipRegBindId bindId, SipRegBindEvt bindEvt, SipMsgId msgId,
                      SipTpInfo *pTpInfo, char *encMsg, uint32_t encMsgLen);
// The core dropped an obsolete binding of the same AoR on its own: its context goes too.
void qalmRegCtxRemoveFn(SipRegBindId bindId);

// Reports a later REGISTER message of a traced registration.
void qalmRegTraceFn(SipRegBindId bindId, SipTraceInfo trcInfo);

// ---- contexts

BcmSRegCTX *qalmRegFindCTX(uint64_t regID, Boolean chkInstID, Boolean useOnlyUId);
BcmSRegCTX *qalmRegAssignNew(SipRegBindId bindId, SipMsgId msgId, SipTpInfo *pTp);
// The public identity a REGISTER's To names, as the identity key the registrar keeps its address
// of record under (a global number in local form); "" when the To does not read.
void qalmRegCxPuid(SipMsgId msgId, CscfURI out);
// Re-creates the context of a binding that already exists (after a switch-over).
BcmSRegCTX *qalmRegAssignNew4Recover(SipRegBindId bindId);
// The release cause of a final status QALM sends: its fail code and Q.850 cause
// (ccSipStatusCause), at the called user's side of the context's direction.
void qalmRegSipCause(BcmSRegCTX *pCTX, uint16_t code);
void qalmRegTermCTX(BcmSRegCTX *pCTX);
// The user's share the context's REGISTER spent at its intake: given back when the REGISTER is
// refused or its context ends unanswered, kept once it is answered 200.
void qalmRegShareGiveBack(const BcmSRegCTX *pCTX);
void qalmRegShareKeep(const BcmSRegCTX *pCTX);
void qalmRegReleaseCTX(BcmSRegCTX *pCTX);
// Marks the context slot and then the binding element of the same slot for the standby.
void qalmRegSync(BcmSRegCTX *pCTX);
// P-Charging-Vector, IOIs, HSS, Path, visited network and UE address of a REGISTER; uFalse
// without P-Charging-Vector or Path (the fields read before stay updated), *pLack (when given)
// then the reason phrase naming what the client left out ("Missing Path"), else null.
Boolean qalmRegSaveBindInfo(BcmSRegCTX *pCTX, SipMsgId msgId, const char **pLack = nullptr);
// Keeps a copy of msgId for the third-party step, in place of one kept before; with copy false
// only the one kept before goes.
Boolean qalmRegSaveMsg(BcmSRegCTX *pCTX, SipMsgId msgId, bool copy = true);
// Whether a third-party de-registration could read copies of the de-REGISTER and its 200 OK: it
// sends only to the server that accepted the registration (its next hop kept in the context),
// and a run still under way may yet set that hop. Without either the copies would only be
// deleted.
bool qalmRegDeregReadsCopies(const BcmSRegCTX *pCTX);

// Home-domain row of the REGISTER's Request-URI; realm of its Authorization header (cut to
// buffLen). Kept for tools; uFalse with a log line when absent.
Boolean qalmRegGetDomainID(SipMsgId msgId, uint32_t *domainID);
Boolean qalmRegGetRealm(SipMsgId msgId, char *realm, uint32_t buffLen);

// ---- the context's one timer

Boolean qalmRegSetTimer(BcmSRegCTX *pCTX, B_bcsmTimer kind);
Boolean qalmRegCancelTimer(BcmSRegCTX *pCTX, B_bcsmTimer kind);
Boolean qalmRegCxQueryTimeout(BkTTm *pTimer);

// ---- outcome of third-party registration

void qalmRegEvt3rdReg(uint64_t regID, IfcSessType sessType, Boolean result);
void qalmRegEvt3rdRegOK(uint64_t regID, IfcSessType sessType, Boolean result);
// Whether a REGISTER of the registration regID waits for the third-party run `run`.
bool qalmRegWaitsFor3rdReg(uint64_t regID, uint64_t run);
// The run's REGISTER went unanswered past its bound: a REGISTER still waiting for the run is
// answered by the iFC's default handling (cont: accepted), the run goes on. A run the
// registration lets go of meanwhile (it ended) is stopped here.
void qalmRegEvt3rdRegWaitOver(uint64_t regID, uint64_t run, IfcSessType sessType, Boolean cont);

// Hands a registration change of the context's PUID to every reg-event subscription to it.
void qalmRegNotifyRegEvt(BcmSRegCTX *pCTX, QalmSubsRegEvt evt, AS_TRC_CALL_ID *pTrcJobs);

// The registrar state machine: dispatches an event on the context's state.
void qalmRegBSM(BcmSRegCTX *pCTX, QalmRegEvt *pEvt);

// ---- the state table: per binding state, rows walked in order, the first match runs

typedef void (*QalmRegHandler)(QalmRegEvt *pEVT, BcmSRegCTX *pCTX);
constexpr uint32_t kQalmRegAnyEvt = 0xffffffffu;
constexpr uint32_t kQalmRegStateNum = 6;
constexpr uint32_t kQalmRegRowNum = 20;
struct QalmRegStateTblType {
  uint32_t mEvtID;  // an event id, or kQalmRegAnyEvt
  QalmRegHandler mHandler;
};
extern const QalmRegStateTblType g_RegStateTbl[kQalmRegStateNum][kQalmRegRowNum];

// A REGISTER of the context waits for its first final answer (reserved flag bit 6).
constexpr uint32_t kQalmRegFlagWaitRsp = 1u << 6;

void qalmRegProcInitialReg(QalmRegEvt *pEVT, BcmSRegCTX *pCTX);
void qalmRegProcAuth(QalmRegEvt *pEVT, BcmSRegCTX *pCTX);
void qalmRegProcAccept(QalmRegEvt *pEVT, BcmSRegCTX *pCTX);
void qalmRegRejectBinding(QalmRegEvt *pEVT, BcmSRegCTX *pCTX);
void qalmRegProcChallenge(QalmRegEvt *pEVT, BcmSRegCTX *pCTX);
void qalmRegRestoraion(QalmRegEvt *pEVT, BcmSRegCTX *pCTX);
// A failure of a re-registration: the waiting REGISTER gets 500, the registration stays.
void qalmRegProcReRegFail(QalmRegEvt *pEVT, BcmSRegCTX *pCTX);
void qalmRegProcOthers(QalmRegEvt *pEVT, BcmSRegCTX *pCTX);
// After the first 200 OK: refresh, de-registration and its completion, the HSS's and the
// operator's requests (answered once, by the context that gets them with mCtxLeft 0).
void qalmRegProcRefreshed(QalmRegEvt *pEVT, BcmSRegCTX *pCTX);
void qalmRegProcDereg(QalmRegEvt *pEVT, BcmSRegCTX *pCTX);
void qalmRegProcDeregComplete(QalmRegEvt *pEVT, BcmSRegCTX *pCTX);
void qalmRegProcDeregFail(QalmRegEvt *pEVT, BcmSRegCTX *pCTX);
// The Cx guard timer of a Registered context: a de-registration in progress completes, else a
// re-registration fails.
void qalmRegProcCxTimeout(QalmRegEvt *pEVT, BcmSRegCTX *pCTX);
void qalmRegProcNetworkDereg(QalmRegEvt *pEVT, BcmSRegCTX *pCTX);
void qalmRegProcUpdateProfile(QalmRegEvt *pEVT, BcmSRegCTX *pCTX);
void qalmRegProcOamDeReg(QalmRegEvt *pEVT, BcmSRegCTX *pCTX);
void qalmRegProcOamReReg(QalmRegEvt *pEVT, BcmSRegCTX *pCTX);

// ---- re-registration and the REGISTER iFC trigger

Boolean qalmRegIsReReg(BcmSRegCTX *pCTX);
BcmSRegCTX *qalmRegReplace(BcmSRegCTX *pCTX, Boolean *pReplace);
// Starts the third-party registration of the session case; the message copies belong to it from
// the call on. The context may be gone on return: callers find it again by its id.
Boolean qalmRegCheckIFC(BcmSRegCTX *pCTX, IfcSessType sess, SipMsgId reqMsgId, SipMsgId respMsgId);

// ---- final responses

// Whether the UE's P-CSCF is in the configured home network; never without a configured id.
Boolean qalmRegPCSCFIsSameNetwork(const char *vnID);
// The 200 OK to the binding's pending REGISTER, handed to the registrar core with its charging
// record; *pOut (when given) receives a copy. uFalse leaves the REGISTER unanswered.
Boolean qalmRegSendOK(BcmSRegCTX *pCTX, SipMsgId *pOut);
// Rejects the pending REGISTER with code, sends its charging record and ends the context; a
// reason (null: the default) is the response's reason phrase, naming a client's mistake.
// byCount: the overload control's refusal, whose repeat is refused again.
void qalmRegProcError(BcmSRegCTX *pCTX, uint16_t code, const char *reason = nullptr,
                      bool charged = true, bool byCount = false);
// Ends a context whose binding leaves its slot: a REGISTER still waiting gets its final answer,
// 503 with Retry-After of retryAfter s (RFC 3261 21.5.4).
void qalmRegEndLeavingSlot(BcmSRegCTX *pCTX, uint32_t retryAfter);
// The reason phrase of a response's status line; uFalse, logged, when it cannot be set.
Boolean qalmRegSetPhrase(SipMsgId rsp, const char *phrase);
// The registration charging record of a response to the charging block.
void qalmRegSendCDR(BcmSRegCTX *pCTX, B_CallTicketType ticket, SipMsgId msgId);

// ---- Cx exchange with the Diameter-interface block

// A request to the active side of the context's cluster; an answer to a request's head.
Boolean qalmRegSendToVEVE(BcmSRegCTX *pCTX, uint32_t msgId, IpcMsg *pMsg);
Boolean qalmRegSendToVEVE(const IpcMsgHead *pReq, uint32_t msgId, IpcMsg *pMsg);
// The outcome of every send toward VEVE (these and the call side's profile query): a failure
// is told at MAJ once an outage, with ipcSend's result, its repeats counted (UOutage).
void qalmRegVeveSendFail(const char *fn, uint32_t msgId, const char *dest, IpcRtn rc);
void qalmRegVeveSendOK();
// Server assignment for a REGISTER; nothing is sent without a readable Authorization.
Boolean qalmRegSendRegNotify(BcmSRegCTX *pCTX, SipMsgId msgId);
// True when the REGISTER gives no private identity for the server assignment by the client's
// mistake, with the answer naming it in *code and *phrase: 403 without an Authorization (this
// server does not challenge) or with one that does not read. False for a REGISTER whose
// Authorization reads: what failed then was this server's.
bool qalmRegPridMistake(SipMsgId msgId, uint16_t *code, const char **phrase);
// The private identity the REGISTER's Authorization names, the one its server assignment asks
// the HSS about, into out (len octets); "" without one that reads.
void qalmRegMsgPrid(SipMsgId msgId, char *out, size_t len);
Boolean qalmRegRestorationNotify(BcmSRegCTX *pCTX, const char *uri);
Boolean qalmRegSendDeRegNotify(BcmSRegCTX *pCTX, CscfAssignType assign, Boolean clearCallID);
Boolean qalmRegSendAuth(BcmSRegCTX *pCTX, SipMsgId msgId);
Boolean qalmRegSendRsNetworkDereg(Boolean result, uint32_t trsId, const IpcMsgHead *pHead,
                                  SipRegBindId bindId, CscfFailCode reason);
Boolean qalmRegSendRsUserProfileUpdate(Boolean result, uint32_t trsId, const IpcMsgHead *pHead,
                                       CscfFailCode reason);
Boolean qalmRegSendRsDeReg(Boolean result, uint32_t trsId, const IpcMsgHead *pHead,
                           CscfFailCode reason);
Boolean qalmRegSendRsReReg(Boolean result, uint32_t trsId, const IpcMsgHead *pHead,
                           CscfFailCode reason);
// A server-assignment profile as the context's implicit registration set (at most 10 entries,
// wildcarded identities after the set); uFalse refuses the profile.
Boolean qalmRegSaveProfile(BcmSRegCTX *pCTX, const CscfProfile *pProfile);
// The same in two steps: the set the profile makes for pCTX's binding, nothing taken; then that
// set taken by the binding and the context. A set checked before it is taken leaves the one
// held as it was when it is refused.
struct QalmRegProfileSet {
  SipRegAssocUriList mIRS;  // the registrar's: the profile's identities
  SipRegAssocUriList mAll;  // the context's: the wildcarded identities after them
  bool mWild;               // mAll holds wildcarded identities
};
Boolean qalmRegProfileSet(const BcmSRegCTX *pCTX, const CscfProfile *pProfile,
                          QalmRegProfileSet *pSet);
Boolean qalmRegTakeProfileSet(BcmSRegCTX *pCTX, const QalmRegProfileSet &set);
Boolean qalmRegGetUriList(const CscfProfile *pProfile, const char *defUri,
                          SipRegAssocUriList *pWild, SipRegAssocUriList *pIRS);
// The restoration item of a binding; the subscription part of the PUID's reg-event dialog.
Boolean setSubsInfo(CscfSubsInfo *pSubsInfo, uint32_t clustId, const char *puid,
                    const char *contact);
Boolean setRestorInfo(CscfRestorInfo *pInfo, const char *puid, SipRegBindId bindId);
Boolean setRestorInfo_noPRID(CscfRestorInfo *pInfo, const char *puid, SipRegBindId bindId);

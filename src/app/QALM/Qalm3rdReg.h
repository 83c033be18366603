// Third-party registration: one run per registration event in a process-local context, the
// REGISTER this node sends to each application server the REGISTER iFCs trigger, and the
// charging record of each final answer. The runs are not replicated: a switch-over drops them.
#pragma once

#include <cstdint>

#include "base/Gen/GenUtil.h"
#include "cscf/Ifc/IfcType.h"
#include "cscf/Msg/MSG_FORMAT_NRCM.h"
#include "cscf/Msg/MSG_FORMAT_VARA.h"
#include "cscf/Vuv/BcmBcsm.h"
#include "cscf/Vuv/BcmScscfCTX.h"
#include "platform/ATrc/ATrcApi.h"
#include "platform/Scfg/ScfgParamList.h"
#include "sip/SipCom/SipMsgType.h"
#include "sip/SipRegCore/SipRegType.h"

// Start events of a run (registration class, the registrar core's binding event below); the
// de-registration one also makes the REGISTER a de-registration.
constexpr uint64_t bcmRegEvtId_Registering = 0x200000001ull;
constexpr uint64_t bcmRegEvtId_Deregistered = 0x200000002ull;
constexpr uint64_t bcmRegEvtId_Refreshed = 0x200000003ull;

// ---- the registration BCSM: its point-in-call functions (slots 0-9), installed by the
// process as the engine of BCSM_TYPE_reg

extern const BcsmPicFunc regPICFunc[BCSM_PIC_max];

// ---- contexts and sending

// A new run for the registration regID; the saved REGISTER and its answer (0 when absent) belong
// to the run from a successful return on. The run's id, 0 on failure.
BcmBcsmId qalm3rdRegAssign(CscfRegID regID, IFCReqType *req, AS_TRC_CALL_ID *pTrcJobs,
                           SipMsgId reqId, SipMsgId respId);
// The run of an id; null when its slot is free or holds another run.
BcmS3rdRegCTX *qalm3rdRegFindCTX(BcmBcsmId bcsmId);
// Whether a run still carries the id; a run long ended is no fault here and logs nothing.
Boolean qalm3rdRegIsRunning(BcmBcsmId bcsmId);
// Posts the start event of the session case to the registration BCSM and runs it.
Boolean qalm3rdRegStart(BcmBcsmId bcsmId);
// Sends a built REGISTER in a new client transaction toward the answer's next hop. The message
// is taken in every case: on failure it is deleted here.
Boolean qalm3rdRegSendReq(BcmS3rdRegCTX *pCTX, SipMsgId msgId, CSCF_Tran_RS *pRS);
// Whether the last triggered iFC lets the registration go on when its server fails.
Boolean qalm3rdRegIsSessCont(BcmS3rdRegCTX *pCTX);
// Ends a run. With sipRegBindState_Deregistered a REGISTER in flight runs to its end; any other
// state ends it by force.
void qalm3rdRegStop(BcmBcsmId bcsmId, SipRegBindState state);

// ---- the bound on the wait for an application server

// How long a REGISTER of the user waits for a third-party REGISTER's final answer (ms): past it
// the user's REGISTER is answered by the iFC's default handling while the third-party
// transaction runs on. Well under the 32 s after which a client gives its REGISTER up.
constexpr const char *kQalm3rdRegWaitParm = SCFG_PARAM("CSCF_3RD_REG_WAIT_MS").mName;
constexpr uint32_t kQalm3rdRegWaitDefMs = SCFG_PARAM("CSCF_3RD_REG_WAIT_MS").mDefaultNum();
constexpr uint32_t kQalm3rdRegWaitMinMs = SCFG_PARAM("CSCF_3RD_REG_WAIT_MS").mMin;
constexpr uint32_t kQalm3rdRegWaitMaxMs = SCFG_PARAM("CSCF_3RD_REG_WAIT_MS").mMax;
// Reads the parameter (absent: the default; not a number or out of bounds: the default, logged)
// and keeps it for the runs started from then on.
uint32_t qalm3rdRegReadWaitMs();
// The bound a parameter's text gives.
uint32_t qalm3rdRegWaitMsOf(const char *value);
uint32_t qalm3rdRegWaitMs();
// Arms the bound of a run whose REGISTER was just sent, when the user's REGISTER waits for it;
// cancelled by the transaction's answer or end, or by the run's end.
void qalm3rdRegArmWait(BcmS3rdRegCTX *pCTX);
void qalm3rdRegCancelWait(BcmS3rdRegCTX *pCTX);

// ---- the REGISTER

// A new REGISTER for the run's current server (qalmPsRegMakeMsg: the de-registration to the
// second server, built alike); evtId bcmRegEvtId_Deregistered makes a de-registration. uTrue
// with the message in *pMsgId, else no message is left.
Boolean qalm3rdRegMakeMsg(BcmS3rdRegCTX *pCTX, uint64_t evtId, SipMsgId *pMsgId);
Boolean qalmPsRegMakeMsg(BcmS3rdRegCTX *pCTX, uint64_t evtId, SipMsgId *pMsgId);
// Fill an empty message; on failure the partly filled message stays with the caller.
// The AS builder carries the UE's contact parameters and the body saved from its REGISTER.
Boolean qalm3rdRegSetValue(BcmS3rdRegCTX *pCTX, uint64_t evtId, SipMsgId msgId);
// The service-information builder: a plain Contact and the iFC's service information, the UE's
// REGISTER and the registrar's answer as body parts.
Boolean qalmPsRegSetValue(BcmS3rdRegCTX *pCTX, uint64_t evtId, SipMsgId msgId);

// ---- charging

// The record of a final answer msgId (only read) to the charging block.
void qalm3rdRegSendCDR(BcmS3rdRegCTX *pTrCtx, B_CallTicketType callticketType, SipMsgId msgId);

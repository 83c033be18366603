// Call-model utilities: BCSM ids and charging identifiers, the role table, timers, switches and
// defaults, capacities, address conversions, and the charging record's SIP part with the small
// helpers its senders and the context printers use with it. Lookups never stop their caller:
// a miss is logged and answered with a fixed fallback. Printers write into static buffers
// valid until their next call.
#pragma once

#include <sys/time.h>
#include <sys/types.h>

#include "base/Bk/BkType.h"
#include "base/Gen/GenUtil.h"
#include "cscf/CscfCom/CscfComType.h"
#include "cscf/Msg/MSG_FORMAT_VARA.h"
#include "cscf/Vuv/BcmBcsm.h"
#include "cscf/Vuv/BcmEvt.h"
#include "cscf/Vuv/BcmType.h"
#include "platform/Scfg/ScfgParamList.h"
#include "platform/Sldc/SldMsg.h"
#include "sip/SipCom/SipMsgApi.h"
#include "sip/SipCom/SipMsgType.h"
#include "sip/SipCom/SipTrsType.h"
#include "sip/SipCom/SipType.h"

struct BcmSipFromToRead;

// ---- BCSM ids and charging identifiers

// The id of a new context, stamped with the current time.
BcmBcsmId bcmUtilMakeBcmBcsmId(B_bcsmType type, uint8_t clustId, uint8_t instId, int32_t uid);
uint8_t bcmUtilGetClustId(BcmBcsmId id);
uint8_t bcmUtilGetInstId(BcmBcsmId id);
B_bcsmType bcmUtilGetBcsmType(BcmBcsmId id);
int32_t bcmUtilGetUId(BcmBcsmId id);
// Only the instance bits change; bit 63 stays.
BcmBcsmId bcmUtilChgInstId(BcmBcsmId id, uint8_t instId);
// The 40-character ICID of a context into pICID (a CscfICID).
Boolean bcmUtilGenerateICID(char *pICID, BcmBcsmId bcsmId);
const char *STR_BcmBcsmId(BcmBcsmId id);
// Overwrites STR_BcmBcsmId's buffer too.
const char *STR_BcsmCtx(const BcsmCtx_ *pCTX);
// What a SIP event carries; 0 (sipMethod_EXTENSION) for an event of another class or kind.
SipMsgId bcmUtilGetMsgId(const BcsmEvent_ *pEvt);
SipCallId bcmUtilGetCallId(const BcsmEvent_ *pEvt);
SipTrsId bcmUtilGetTrsId(const BcsmEvent_ *pEvt);
SipMethod bcmUtilGetMethod(const BcsmEvent_ *pEvt);

// ---- numeric parameters, keys and capacities

// The parameter by name, else its built-in default, as a decimal; 0 with *value untouched when
// neither knows it.
uint32_t bcmUtilGetParm(const char *name, uint32_t *value);
// The configured key, else the built-in default; 0 when neither knows it.
key_t bcmUtilGetShmKey(const char *shmName);
// The block's virtual clusters (HA) and instance count (configuration); the output stays as it
// was on failure.
Boolean getClustNum(const char *blkName, uint32_t *clustNum);
Boolean getInstNum(const char *blkName, uint32_t *instNum);
void bcmUtilGetCapaFactor(BcmCapaFactor *pFC, B_sysType sysType);
// A cluster or instance count of 0 counts as 1.
void bcmUtilCalCapaInfo(BcmCapaFactor fc, BcmCapaInfo *pInfo);
// SIP transactions a REGISTER peak (CSCF_REG_CPS) holds beyond the formulas' transaction
// count, which the SIP stack's tables add (P-CSCF and S-CSCF; 0 below the refreshes' share).
uint32_t bcmUtilRegPeakTrsNum(const BcmCapaFactor &fc);
// The most transactions the SIP stack's table holds: CSCF_SIP_TRS_MAX, or when it is 0 twice
// the table's sized capacity initTrsNum.
uint32_t bcmUtilGetSipTrsMax(uint32_t initTrsNum);
// The SIP stack's capacities of a role; mClustIDs holds the block's clusters on this host (two
// at most).
void bcmUtilGetSipCapa(B_sysType type, SipCapaInfo *pInfo);
const char *STR_BcmCapaFactor(const BcmCapaFactor *pFC);
const char *STR_BcmCapaInfo(const BcmCapaInfo *pInfo);

// ---- role, defaults, switches, timers, home domains

B_sysType bcmUtilGetSysType(const char *blkName);
const char *bcmUtilGetBlkName(B_sysType sysType);
const char *bcmUtilGetSLDName(B_sysType sysType);
// Texts of the provisioned records, copied within their fields; the empty text when missing.
CscfDomainID bcmUtilGetDefDomainID();
const char *bcmUtilGetDefDomain();
const char *bcmUtilGetDefNetID();
const char *bcmUtilGetDefSysName();
const char *bcmUtilGetDefSysName_V6();
const char *bcmUtilGetDefIOI(BcmIOIType type);
uint32_t bcmUtilGetDefIPSecPort();
Boolean bcmUtilIsYes(const char *dhValue);
Boolean bcmUtilIsSeqFork(const char *dhValue);
Boolean bcmUtilIsReRegAuth();
Boolean bcmUtilIsUseQOS();
Boolean bcmUtilIsUseRegQOS();
Boolean bcmUtilIsUseRestoration();
Boolean bcmUtilIsUse100ReINVITE();
Boolean bcmUtilCheckOVLC();
// Whether the overload control admits the request req to what a count bounds (count: a callable
// giving true when the count has room, asked only then). A retransmission of a request a count
// refused and let go (sipMsgIsCountRepeat) is refused again whatever the count, as its first
// copy was: its sender, told 503, is not served behind its back once there is room. The repeat of
// any other refusal (480, 403 of the HSS ...) is counted as a new request: it meets its cause
// again and gets its first answer, at the count's cost as that answer had. Every request passes
// with the control off. The caller marks its 503 sipMsgSetCountRefusal.
template <class Count>
bool bcmUtilOvlcAdmits(SipMsgId req, Count count) {
  if (bcmUtilCheckOVLC() != uTrue) return true;
  if (sipMsgIsCountRepeat(req) == uTrue) return false;
  return count();
}
Boolean bcmUtilCheckRegQos();
// T1, T2 or T4 in milliseconds.
uint32_t bcmUtilGetTrsTimerIntv(SipTrsTimerType type);
// A call-model timer in seconds, its bounds through the pointers that are not null.
uint32_t bcmUtilGetTimerIntv(B_TimerType type, uint32_t *pMin, uint32_t *pMax);
Boolean bcmUtilMatchDomain(const char *domain, CscfDomainID *pDomainID);
SipDigestAlg bcmUtilGetAlg(CscfDomainID domainID);

// ---- address, URI and number conversions

SldTpProt bcmUtilSipProt2SldProt(SipProtocol protocol);
SipProtocol bcmUtilSldProt2SipProt(SldTpProt tpProt);
SipProtocol bcmUtilTrsp2SipProtocol(int trsp);
void bcmUtilSipAddr2SldTpAddr(SipAddress sipAddr, SldTpAddr *pTpAddr);
void bcmUtilSldTpAddr2SipAddr(BkIPvMode mode, SldTpAddr tpAddr, SipAddress *pSipAddr);
void bcmUtilSetSipAddress(SipAddress *pSipAddr, const char *ip, uint16_t port, B_ipVer ipVer);
Boolean bcmUtilDomAddr2SipAddr(const T_domainAddr *pDomAddr, SipAddress *pSipAddr);
Boolean bcmUtilSipAddr2DomAddr(const SipAddress *pSipAddr, T_domainAddr *pDomAddr);
Boolean bcmUtilSipUri2Addr(const SipUri *pUri, T_addrInfo *pAddr);
// pUri: a CscfURI text.
Boolean bcmUtilUri2Addr(const char *pUri, T_addrInfo *pAddr);
Boolean bcmUtilAddr2SipUri(const T_addrInfo *pAddr, SipUri *pUri);
// Into pUri (a CscfURI): Request-URI form, or the canonical form without port.
Boolean bcmUtilAddr2Uri(const T_addrInfo *pAddr, char *pUri, Boolean isReqURI);
// A received request's Max-Forwards: 0 sets *isZero; otherwise decremented in the message.
Boolean bcmUtilChkNDecMaxForwards(SipMsgId msgId, Boolean *isZero);
Boolean bcmUtilGetE164Num(const char *uri, char *buff, uint16_t buffSize);
// bcmUtilGetE164Num of uri where the caller holds its decoding (decoded): not decoded again.
Boolean bcmUtilGetE164NumOf(const char *uri, const SipUri &decoded, char *buff, uint16_t buffSize);
Boolean bcmUtilIsWCard(const char *puid);
const char *bcmUtilGetUserName(const char *uri);
const char *bcmUtilGetTrf(const char *uri);
const char *STR_T_addrInfo(const T_addrInfo *pAddr);
const char *STR_T_domainAddr(const T_domainAddr *pAddr);

// ---- charging record

// Fills the SIP part of the record (mSIPMethod to mSdp) from message msgId for the ticket type;
// a message id of 0 leaves that part empty. Every other field stays as the sender set it. read:
// where the From and To values are kept for the caller (see bcmSipMsgFromToURIOf).
void bcmUtilFillCDRSipInfo(CSCF_ChargingInfo_NF *pCharInfo, B_CallTicketType callticketType,
                           SipMsgId msgId, BcmSipFromToRead *read = nullptr);
// "YYYY-MM-DD hh:mm:ss.mmm" in local time, "-" for a zero time; into oBuff (64 bytes) or, when
// null, into a static buffer.
char *bcmUtilGetTimeStr(const timeval *tv, char *oBuff);
// The four addresses as one line in a static buffer; the empty text for null.
const char *STR_CscfChrgAddr(const CscfChrgAddr *pAddr);
// The disconnect reason of the record from who released.
B_DisconResType bcmUtilGetDisconRsn(B_causeLoc1 loc1);
const char *STR_BcmRelCauseInd(const BcmRelCauseInd *pRelCause);
// Release-cause recorders: each acts only while no cause is recorded (the first one wins).
void bcmSetSipNFailCause(uint64_t ctxId, BcmRelCauseInd *p, B_causeLoc2 loc2,
                         B_sipStatusCode status, B_failCode fc, B_causeLoc1 loc1);
void bcmSetQ850Cause(uint64_t ctxId, BcmRelCauseInd *p, B_causeLoc2 loc2, B_q850Cause q850,
                     B_causeLoc1 loc1);
void bcmSetSipRelCause(uint64_t ctxId, BcmRelCauseInd *p, B_causeLoc2 loc2, B_sipStatusCode status);
void bcmSetFailCause4Nrc(uint64_t ctxId, BcmRelCauseInd *p, B_failCode fc);
// FC_unknown_msg with its Q.850 cause and SIP status; location the local system.
void bcmSetUnknownMsgCause(uint64_t ctxId, BcmRelCauseInd *p, B_causeLoc2 loc2);

// The application's small operations: SIP message helpers (own URIs, Route and Record-Route,
// charging header texts, Contact, To and Request-URI rewrites), routing-block queries, event
// accessors, transport tuples toward a next hop and the call-trace registration handler.
// Texts returned live in a static buffer of their operation until its next call.
#pragma once

#include <sys/time.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>

#include "base/Gen/GenUtil.h"
#include "base/Util/ULogScope.h"
#include "base/Util/UStr.h"
#include "cscf/CscfCom/CscfComType.h"
#include "cscf/Ifc/IfcType.h"
#include "cscf/Msg/MSG_FORMAT_NRCM.h"
#include "cscf/Vuv/BcmBcsm.h"
#include "cscf/Vuv/BcmEvt.h"
#include "cscf/Vuv/BcmScscfCTX.h"
#include "cscf/Vuv/BcmSipMsg.h"
#include "platform/ATrc/ATrcApi.h"
#include "platform/Ipc/IpcEntity.h"
#include "platform/Ipc/IpcType.h"
#include "platform/Scfg/ScfgType.h"
#include "sip/SipCom/SipMsgType.h"
#include "sip/SipCom/SipTpType.h"
#include "sip/SipCom/SipType.h"

// "<fn> begin" and "<fn> end" around a point-in-call function.
#define QALM_PIC_TRACE(fn) ULOG_SCOPE(APP, DEB1, "<%s> begin", "<%s> end", fn)

// ---- the application's record: set by the program entry and its init callback, read by the
// services; tests fill it themselves.

class DidUror;
class QalmRegDataMgr;

struct QalmVar {
  DidUror *mBCM;         // set only once the process object is built
  IpcAddrID mMyIpcAddr;  // this process's own physical address
  xBlockID mVEVE;        // Diameter-interface block
  xBlockID mVARA;        // charging block
  BcmLegID mTermLegID;   // {physical, term, 0}
  BcmLegID mOrigLegID;   // {physical, orig, 0}
  QalmRegDataMgr *mRegDataMgr;
  char mCscfAddr[3][64];  // unused entries empty
};

inline QalmVar *g_QalmVar = nullptr;

// ---- texts into fixed fields, as snprintf(field, size, "%s%s...") leaves them: the parts one
// after the other, cut to the field, always terminated. The registration path copies its texts
// so: no format to read on every REGISTER.

inline void qalmJoinText(char *field, size_t size, std::initializer_list<const char *> parts) {
  if (size == 0) return;
  UCutText text(field, size);
  for (const char *p : parts) text.add(p);
}
template <size_t N>
inline void qalmJoinText(char (&field)[N], std::initializer_list<const char *> parts) {
  qalmJoinText(field, N, parts);
}
// At most max characters of text, as "%.<max>s" takes them.
template <size_t N>
inline void qalmCopyText(char (&field)[N], const char *text, size_t max = N - 1) {
  UCutText(field, N).add(text, strnlen(text, max < N - 1 ? max : N - 1));
}

// ---- event accessors: 0 (null) for an event of another class or member

SipMsgId qalmUtilGetMsgId(const BcsmEvent_ *pEvt);
SipTpInfo *qalmUtilGetTpInfo(const BcsmEvent_ *pEvt);
SipCallId qalmUtilGetCallId(const BcsmEvent_ *pEvt);
SipTrsId qalmUtilGetTrsId(const BcsmEvent_ *pEvt);

// ---- transport tuples: UDP, this node's address as local host, the port by direction

Boolean qalmUtilMakeTp(SipTpInfo *pTpInfo, uint32_t clustId, const SipAddress *pNextHop,
                       B_bcsmDir dir);
Boolean qalmUtilMakeTp_Term_Send(SipTpInfo *pTpInfo, uint32_t clustId, const SipAddress *pNextHop,
                                 B_bcsmDir dir);
// Toward the outgoing address of a routing answer; the cluster comes from the answer's call id.
Boolean qalmUtilMakeTp(SipTpInfo *pTpInfo, const CSCF_Tran_RS *pNrcRS, B_bcsmDir dir);
Boolean qalmUtilMakeTp_Send_Orig(SipTpInfo *pTpInfo, const CSCF_Tran_RS *pNrcRS, B_bcsmDir dir);

// ---- leftovers

SipDigestAlg qalmUtilGetSipDigestAlg(DigestAlg alg);
void qalmUtilSetCurrTime(struct timeval *pTime);
// The expiry in seconds of a registration the user is to refresh at once.
void qalmUtilGetReRegTime(uint32_t *pTime);
// Handler of MA_rqRegElem: the trace side asks for the block's trace interest again.
void RcvIpcTRCB(IpcEntity *entity, IpcConn *conn, IpcMsg *msg, void *userPtr);

// ---- routing-block queries: the request built in the shared send buffer and sent at once;
// uTrue when it left. The answer comes back as an event of the context named by mCallID.

Boolean qalmNrcDomainRouting(const BcsmCtx *pCTX, const char *asURI, const char *callingURI,
                             const AS_TRC_CALL_ID *pTrcJob, uint32_t subId);
Boolean qalmNrcTrfRouting(const BcsmCtx *pCTX, SipMsgId msgId, const char *callingURI,
                          const char *trfURI, const AS_TRC_CALL_ID *pTrcJob);
Boolean qalmNrcRouting(const BcsmCtx *pCTX, SipMsgId msgId, const char *callingURI,
                       const AS_TRC_CALL_ID *pTrcJob);
Boolean qalmNrcCheckIndirectPSI(const BcsmCtx *pCTX, SipMsgId msgId, const AS_TRC_CALL_ID *pTrcJob);
// The iFC evaluation request of a request message for a public identity.
Boolean qalmUtilGetIfcReq(IfcSessType sessCase, const char *puid, int32_t priority, SipMsgId msgId,
                          IFCReqType *pReq);

// ---- message helpers

// The forking a Request-Disposition asks for.
enum QalmForkType : int32_t {
  qalmFork_NotDefined = 0,
  qalmFork_NoFork = 1,
  qalmFork_Sequential = 2,
  qalmFork_Parallel = 3,
};

Boolean qalmMsgHaveHdr(SipMsgId msgId, const char *hdr);
void qalmMsgRemoveHdr(SipMsgId msgId, const char *hdr);
// The option tag 100rel out of Require, then Supported.
void qalmMsgRemove100rel(SipMsgId msgId);
// A REGISTER carrying P-ZQ-Auth is an initial one.
Boolean qalmMsgIsInitialReg(SipMsgId msgId);
Boolean IsIphone(SipMsgId msgId);
// The first P-Access-Network-Info value into pANI (128 bytes, cut and terminated).
Boolean qalmUtilGetPPAccessNetworkInfo(SipMsgId msgId, char *pANI);
QalmForkType qalmMsgGetForkType(SipMsgId msgId);

// Texts of P-Charging-Function-Addresses and P-Charging-Vector values (static buffers).
const char *qalmUtilMakePCFA(const CscfChrgAddr *pAddr);
const char *qalmUtilMakePCV(const char *icid, const char *origIoi, const char *termIoi);

// The Request-URI toward a registered contact, as the user registered it: the URI inside a
// name-addr's <> (a quoted display name may hold any of "<>;") with every URI parameter kept
// (ob, pn-provider, pn-prid, ...); an addr-spec without <> up to its first ';', since those
// parameters are the Contact's own (RFC 3261 20.10). contact is read within fieldLen; the
// contact and the URI are logged at DEB3 under fn; out is empty when the URI does not fit.
void qalmUtilContactReqUri(const char *fn, const char *contact, size_t fieldLen, char *out,
                           size_t outLen);
// The host of a URI text; the text itself when it is no URI.
const char *qalmUtilGetDomain(const char *uri);
Boolean qalmUtilGetURI(SipUri *pUri, char *buff, uint32_t buffLen);
// Whether a URI text and a text of the shared records (read within fieldLen) are one URI by
// RFC 3261 19.1.4 (texts equal byte for byte are, whether they read or not).
bool qalmUtilIsSameUri(const std::string &text, const char *field, size_t fieldLen);
// The Request-URI of a request as its start line holds it, every parameter kept (the typed URI
// keeps only those it has a field for); empty when the message holds no request line.
std::string qalmUtilReqUriText(SipMsgId msgId);
// The Request-URI a context's request came with, as its start line held it (the record's typed
// copy keeps only some parameters, and a PBX's number takes its place in the request). Process
// memory: only a context still choosing its servers reads it, and none passes to the mate.
// Kept again at each new context of the id; a request without one forgets it.
void qalmUtilKeepArrivedReqUri(BcmBcsmId ctxId, SipMsgId msgId);
// Empty when none is kept.
std::string qalmUtilArrivedReqUri(BcmBcsmId ctxId);
void qalmUtilForgetArrivedReqUri(BcmBcsmId ctxId);
// Whether a Request-URI back from a server is the one it was sent (sent may be null) or the one
// the context's request came with: the one kept, else the record's typed copy orgReqUri (read
// within orgLen). *arrived gets the latter, for the log.
bool qalmUtilIsSentOrArrivedUri(const std::string &uri, const char *sent, BcmBcsmId ctxId,
                                const char *orgReqUri, size_t orgLen, std::string *arrived);
// The canonical URI of an application server (128-byte destination), svcInfo as user part.
Boolean qalmUtilMakeURI(char *pDest, const char *asURI, const char *svcInfo);
// The public identity of a request in canonical form (128-byte destination): the Request-URI
// for a terminating context, the first P-Asserted-Identity for an originating one.
Boolean qalmMsgGetPUID(SipMsgId msgId, char *pDest, const BcsmCtx *pCTX);
// This node's own URI for a context, its user part naming the context (static buffer).
const char *qalmUtilMakeMyURI(const BcsmCtx *pCTX, Boolean isSvc);
const char *qalmUtilMakeMyURI_Dual(const BcsmCtx *pCTX, Boolean isSvc, SipHostType hostType);
const char *qalmUtilMakeMyURI_Dual_Iotl(const BcsmCtx *pCTX, Boolean isSvc, SipHostType hostType);

// The top Route of an arriving request removed when it names this node.
void qalmMsgChkTopRoute(SipMsgId msgId);
// The context, direction, instance and leg a returning request names in its top Route.
Boolean qalmMsgAnaylzeTopRoute(SipMsgId msgId, BcmUserInfo *pInfo, Boolean *pIsOrig);
Boolean qalmMsgAddRecRoute(SipMsgId msgId, const BcsmCtx *pCTX, BcmLegID legId);
Boolean qalmMsgAddRecRoute_V6(SipMsgId msgId, const BcsmCtx *pCTX, BcmLegID legId, SipTpInfo tp);
// This node's own Route, then the application server's above it.
Boolean qalmMsgAddRoute4AS(SipMsgId msgId, const BcsmCtx *pCTX, BcmLegID legId,
                           const IFCResType *pRes);

// The Contact replaced by this node's address toward the tuple's next hop.
Boolean qalmUtilChgContact(SipMsgId msgId, const char *contact, const SipTpInfo *pTpInfo);
Boolean qalmUtilChgContactIphone(SipMsgId msgId, const char *contact, const SipTpInfo *pTpInfo);
// Request-URI replaced by the PBX number, a tel To turned into a sip URI at the default domain.
Boolean qalmMsgChg4PBX(SipMsgId msgId, const char *number);

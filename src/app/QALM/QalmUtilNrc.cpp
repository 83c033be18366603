/*
 * Turns a call context and its SIP message into a routing query, and fills the request used for
 * matching iFC. The routing entry points check their arguments with refusedArgs, build the query
 * in place in the shared message g_IpcMsg, add addresses and texts from the message, and hand it
 * to nrcAppSend through send. As that one body is cleared and reused by every query, a query must
 * be filled and sent before the next is begun. A mandatory address that cannot be converted ends
 * the call before anything is sent, while optional texts are left empty. qalmUtilGetIfcReq sends
 * nothing and writes only into the caller's structure.
 */
#include <cstdio>
#include <cstring>

#include "app/QALM/QalmUtil.h"
#include "base/Util/ULog.h"
#include "cscf/Vuv/BcmUtil.h"
#include "sip/SipCom/SipMsgApi.h"
#include "sip/SipCom/SipMsgStr.h"
#include "sip/SipCom/SipPeerLimit.h"
#include "sip/SipCom/SipUtil.h"

// The routing messages' user parts and the charging identifier are rows of the table of peers'
// values: what does not fit was refused as it arrived.
static_assert(sizeof(T_addrInfo::mUserInfo) == sippeer::kAddrUser &&
                  sizeof(CscfICID) == sippeer::kIcid,
              "routing and charging fields against the table of peers' values");

namespace {

// Texts of routing answers and requests fill their fields, maybe without a NUL.
template <size_t N>
void qalmUtilNrcCopyText(char (&dst)[N], const char *src) {
  // The search stops at N - 1, so a source without a NUL is read no further than the field can
  // hold and the last byte stays free for the terminator. With N = 8, a text of ten characters is
  // cut to seven.
  size_t n = strnlen(src, N - 1);
  memcpy(dst, src, n);
  dst[n] = '\0';
}

// The shared request body, cleared and stamped with the context.
CSCF_Tran_RQ *newRequest(const BcsmCtx *pCTX, B_nrcReq req, uint32_t subId,
                         const AS_TRC_CALL_ID *pTrcJob) {
  // The same size is handed to nrcAppSend as the length of the body, so a change to the structure
  // changes what goes out and has to be made here knowingly.
  static_assert(sizeof(CSCF_Tran_RQ) == 3320, "routing request body");
  // Neither g_IpcMsg nor pCTX is checked here, so refusedArgs must have passed first. The clearing
  // matters because the body still holds the previous query, and a field that is not filled later
  // must read as empty.
  auto *rq = reinterpret_cast<CSCF_Tran_RQ *>(g_IpcMsg->mBody);
  memset(static_cast<void *>(rq), 0, sizeof(*rq));
  rq->mCallID = pCTX->mCtxId;
  rq->mSubID = subId;
  rq->mSysType = SysType_scscf;
  rq->mBcsmDir = pCTX->mBcsmDir;
  rq->mNrcReq = req;
  if (pTrcJob != nullptr) rq->mTrcJob = *pTrcJob;
  return rq;
}

// Sends the body that newRequest prepared. nrcAppSend gets only a type and a length, so rq serves
// for the dump alone, which needs both the DEB1 level and the APP mask. Any result other than 1
// counts as failure.
Boolean send(const char *fn, const CSCF_Tran_RQ *rq) {
  if ((g_logLev & ulog::DEB1) && (g_procMask & ulog::APP)) rq->mPutMsg();
  if (nrcAppSend(CSCF_rqTran, sizeof(CSCF_Tran_RQ), nullptr) != 1) {
    ULOG(APP, MIN, "<%s> nrcAppSend() fail", fn);
    return uFalse;
  }
  return uTrue;
}

// True means the caller must stop. The checks come before newRequest because that function
// dereferences both the context and g_IpcMsg. Domain routing works without a SIP message and
// passes needMsg as false, so its zero id is not refused.
bool refusedArgs(const char *fn, const BcsmCtx *pCTX, SipMsgId msgId, bool needMsg = true) {
  if (pCTX == nullptr) {
    ULOG(APP, MIN, "<%s> : %s is null", fn, "pCTX");
    return true;
  }
  if (g_IpcMsg == nullptr) {
    ULOG(APP, MIN, "<%s> : %s is null", fn, "g_IpcMsg");
    return true;
  }
  if (needMsg && msgId == 0) {
    ULOG(APP, MIN, "<%s> : %s is zero", fn, "msgId");
    return true;
  }
  return false;
}

// The start line of a request, its Request-URI into the called address.
bool requestUri(const char *fn, SipMsgId msgId, SipStartLineValue *line, CSCF_Tran_RQ *rq) {
  // The caller owns the start line and goes on using it after this call, for the Request-URI text
  // in its log line.
  SipRtn rtn = sipMsgGetValue(msgId, sipMsgPDU_StartLine, line, sizeof(*line), 0);
  if (rtn != sipRtn_OK) {
    ULOG(APP, MIN, "<%s> sipMsgGetValue(%lu) StartLine fail err(%u:%s)", fn,
         static_cast<unsigned long>(msgId), static_cast<unsigned>(rtn), STR_SipRtn(rtn));
    return false;
  }
  // The union member mRequest may be read only once choice names it, so a response is refused
  // before its URI is touched.
  if (line->choice != SipStartLineValue_mRequest_chosen) {
    ULOG(APP, MIN, "<%s> This message(%lu) is not request(%u)", fn,
         static_cast<unsigned long>(msgId), static_cast<unsigned>(line->choice));
    return false;
  }
  // The host text may fill its array without a NUL, hence the bounded %.*s in the failure line.
  if (bcmUtilSipUri2Addr(&line->u.mRequest.mUri, &rq->mCdAddr) != uTrue) {
    ULOG(APP, MIN, "<%s> Request-URI(%.*s) to NRC URI fail", fn,
         static_cast<int>(strnlen(line->u.mRequest.mUri.mAddress.mHost.mValue,
                                  sizeof(line->u.mRequest.mUri.mAddress.mHost.mValue))),
         line->u.mRequest.mUri.mAddress.mHost.mValue);
    return false;
  }
  return true;
}

// To, P-Asserted-Service and the "rn" parameter; what is absent stays empty.
void commonTexts(SipMsgId msgId, CSCF_Tran_RQ *rq) {
  // Nothing here can fail the query. A To address that does not convert is wiped again, so that a
  // half-written address is never sent as if it were valid.
  char to[256] = {0};
  if (bcmSipMsgGetToURI(msgId, to, sizeof(to), uFalse) == uTrue && to[0] != '\0') {
    if (bcmUtilUri2Addr(to, &rq->mToAddr) != uTrue)
      memset(static_cast<void *>(&rq->mToAddr), 0, sizeof(rq->mToAddr));
  }
  // The buffers take their size from the fields they feed, so a longer field needs no second
  // change here.
  char pas[sizeof(rq->mPAssertedService)] = {0};
  if (bcmSipMsgGetPAssertedService(msgId, sizeof(pas), pas) == uTrue)
    qalmUtilNrcCopyText(rq->mPAssertedService, pas);
  char rn[sizeof(rq->mRoutingNum)] = {0};
  if (bcmSipMsgStartLineGetEXT(msgId, "rn", sizeof(rn), rn) == uTrue)
    qalmUtilNrcCopyText(rq->mRoutingNum, rn);
}

// The calling address is mandatory for the queries that use this. A null URI is caught before the
// conversion and printed as an empty text.
bool callingAddr(const char *fn, const char *callingURI, CSCF_Tran_RQ *rq) {
  if (callingURI == nullptr || bcmUtilUri2Addr(callingURI, &rq->mCgAddr) != uTrue) {
    ULOG(APP, MIN, "<%s> CallingURI(%s) to NRC URI fail", fn,
         callingURI != nullptr ? callingURI : "");
    return false;
  }
  return true;
}

}  // namespace

// Asks for the route of an application server by host name alone: the URI is decoded, its host
// goes into mApplicationServer, and no SIP message is read. The subId comes back into the request
// as mSubID, where the other queries send 0.
Boolean qalmNrcDomainRouting(const BcsmCtx *pCTX, const char *asURI, const char *,
                             const AS_TRC_CALL_ID *pTrcJob, uint32_t subId) {
  const char *fn = "qalmNrcDomainRouting";
  if (refusedArgs(fn, pCTX, 0, false)) return uFalse;
  if (asURI == nullptr) {
    ULOG(APP, MIN, "<%s> : %s is null", fn, "asURI");
    return uFalse;
  }
  static SipUri uri;
  // The variable is static and keeps the last call's URI, so it is cleared before each decoding.
  memset(static_cast<void *>(&uri), 0, sizeof(uri));
  SipRtn rtn = sipMsgDecode2SipUri(asURI, static_cast<unsigned>(strlen(asURI)), &uri);
  if (rtn != sipRtn_OK) {
    ULOG(APP, MIN, "<%s> : URI(%s) decode fail. err(%u:%s)", fn, asURI, static_cast<unsigned>(rtn),
         STR_SipRtn(rtn));
    return uFalse;
  }
  // The shared body is touched only after the URI has decoded, so a bad URI leaves it as it was.
  CSCF_Tran_RQ *rq = newRequest(pCTX, NrcReq_s_tas_routing, subId, pTrcJob);
  qalmUtilNrcCopyText(rq->mApplicationServer, uri.mAddress.mHost.mValue);
  if (send(fn, rq) != uTrue) return uFalse;
  ULOG(APP, DEB0, "<%s>  ctx(%lx) Domain(%s) Routing query OK", fn,
       static_cast<unsigned long>(pCTX->mCtxId), asURI);
  return uTrue;
}

// Same request type as qalmNrcRouting, but the called address comes from trfURI instead of the
// Request-URI. The message still supplies To, P-Asserted-Service and "rn".
Boolean qalmNrcTrfRouting(const BcsmCtx *pCTX, SipMsgId msgId, const char *callingURI,
                          const char *trfURI, const AS_TRC_CALL_ID *pTrcJob) {
  const char *fn = "qalmNrcTrfRouting";
  if (refusedArgs(fn, pCTX, msgId)) return uFalse;
  if (trfURI == nullptr) {
    ULOG(APP, MIN, "<%s> : %s is null", fn, "trfURI");
    return uFalse;
  }
  CSCF_Tran_RQ *rq = newRequest(pCTX, NrcReq_s_routing, 0, pTrcJob);
  if (!callingAddr(fn, callingURI, rq)) return uFalse;
  if (bcmUtilUri2Addr(trfURI, &rq->mCdAddr) != uTrue) {
    ULOG(APP, MIN, "<%s> TRF-URI(%s) to NRC URI fail", fn, trfURI);
    return uFalse;
  }
  commonTexts(msgId, rq);
  if (send(fn, rq) != uTrue) return uFalse;
  ULOG(APP, DEB0, "<%s> : ctxId(%lx) TRF-URI(%s) Routing query OK", fn,
       static_cast<unsigned long>(pCTX->mCtxId), trfURI);
  return uTrue;
}

// The called address is the message's Request-URI, so the message must be a request; the calling
// address is given by the caller.
Boolean qalmNrcRouting(const BcsmCtx *pCTX, SipMsgId msgId, const char *callingURI,
                       const AS_TRC_CALL_ID *pTrcJob) {
  const char *fn = "qalmNrcRouting";
  if (refusedArgs(fn, pCTX, msgId)) return uFalse;
  CSCF_Tran_RQ *rq = newRequest(pCTX, NrcReq_s_routing, 0, pTrcJob);
  if (!callingAddr(fn, callingURI, rq)) return uFalse;
  static SipStartLineValue line;
  if (!requestUri(fn, msgId, &line, rq)) return uFalse;
  commonTexts(msgId, rq);
  char reqUri[256] = {0};
  unsigned used = 0;
  // Only the log line uses this text, so the result of the encoding does not decide whether the
  // query is sent.
  sipMsgEncodeSipUri2ReqUri(&line.u.mRequest.mUri, reqUri, sizeof(reqUri), &used);
  if (send(fn, rq) != uTrue) return uFalse;
  ULOG(APP, DEB0, "<%s> : ctxId(%lx) Request-URI(%s) Routing query OK", fn,
       static_cast<unsigned long>(pCTX->mCtxId), reqUri);
  return uTrue;
}

// Here the calling address is read from the From header and is optional, unlike in the other two
// queries that take a message. The Request-URI stays mandatory.
Boolean qalmNrcCheckIndirectPSI(const BcsmCtx *pCTX, SipMsgId msgId,
                                const AS_TRC_CALL_ID *pTrcJob) {
  const char *fn = "qalmNrcCheckIndirectPSI";
  if (refusedArgs(fn, pCTX, msgId)) return uFalse;
  CSCF_Tran_RQ *rq = newRequest(pCTX, NrcReq_s_psi_routing, 0, pTrcJob);
  static SipStartLineValue line;
  if (!requestUri(fn, msgId, &line, rq)) return uFalse;
  char from[256] = {0};
  // The conditions run in order: a missing or empty From leaves mCgAddr zero as newRequest made
  // it, and one that fails to convert is wiped back to zero.
  if (bcmSipMsgGetFromURI(msgId, from, sizeof(from), uFalse) == uTrue && from[0] != '\0' &&
      bcmUtilUri2Addr(from, &rq->mCgAddr) != uTrue)
    memset(static_cast<void *>(&rq->mCgAddr), 0, sizeof(rq->mCgAddr));
  commonTexts(msgId, rq);
  // The peer reads the request's orig-ioi from mTerm_IOI.
  char origIoi[128] = {0};
  if (bcmSipMsgGetPChrgVector(msgId, nullptr, nullptr, origIoi, nullptr, nullptr) == uTrue)
    qalmUtilNrcCopyText(rq->mTerm_IOI, origIoi);
  char reqUri[256] = {0};
  unsigned used = 0;
  sipMsgEncodeSipUri2ReqUri(&line.u.mRequest.mUri, reqUri, sizeof(reqUri), &used);
  if (send(fn, rq) != uTrue) return uFalse;
  ULOG(APP, DEB0, "<%s> : ctxId(%lx) Request-URI(%s) Routing query OK", fn,
       static_cast<unsigned long>(pCTX->mCtxId), reqUri);
  return uTrue;
}

// Fills *pReq from the user identity and the request's start line. A failure after the argument
// checks leaves it partly filled, so the caller may use it only on uTrue.
Boolean qalmUtilGetIfcReq(IfcSessType sessCase, const char *puid, int32_t priority, SipMsgId msgId,
                          IFCReqType *pReq) {
  const char *fn = "qalmUtilGetIfcReq";
  if (msgId == 0) {
    ULOG(APP, MIN, "<%s> : %s is zero", fn, "msgId");
    return uFalse;
  }
  if (pReq == nullptr || puid == nullptr) {
    ULOG(APP, MIN, "<%s> : %s is null", fn, pReq == nullptr ? "pReq" : "puid");
    return uFalse;
  }
  qalmUtilNrcCopyText(pReq->mPuid, puid);
  // When the identity yields a local number, that number replaces it. The result goes through a
  // separate buffer because the source is mPuid itself.
  char local[IFC_PUID_LEN];
  if (bcmSipMsgLocalNum(pReq->mPuid, local, sizeof(local)) == uTrue) {
    qalmUtilNrcCopyText(pReq->mPuid, local);
    ULOG(APP, MIN, "<%s> : mLocalNum = %s", fn, pReq->mPuid);
  }
  pReq->mPriority = priority;
  pReq->mSessionCase = sessCase;
  static SipStartLineValue line;
  SipRtn rtn = sipMsgGetValue(msgId, sipMsgPDU_StartLine, &line, sizeof(line), 0);
  if (rtn != sipRtn_OK) {
    ULOG(APP, MIN, "<%s> :GetValue(%lu) StartLine fail. err(%u:%s)", fn,
         static_cast<unsigned long>(msgId), static_cast<unsigned>(rtn), STR_SipRtn(rtn));
    return uFalse;
  }
  if (line.choice != SipStartLineValue_mRequest_chosen) {
    ULOG(APP, MIN, "<%s> :This message(%lu) is not request(%u)", fn,
         static_cast<unsigned long>(msgId), static_cast<unsigned>(line.choice));
    return uFalse;
  }
  unsigned used = 0;
  // Here the encoded URI is part of the result, so a failed encoding ends the call, unlike in the
  // routing queries where it is only logged.
  rtn = sipMsgEncodeSipUri2ReqUri(&line.u.mRequest.mUri, pReq->mRequestUri,
                                  sizeof(pReq->mRequestUri), &used);
  if (rtn != sipRtn_OK) {
    ULOG(APP, MIN, "<%s> : sipMsgEncodeSipUri2ReqUri(%.*s) fail. err(%u:%s)", fn,
         static_cast<int>(strnlen(line.u.mRequest.mUri.mAddress.mHost.mValue,
                                  sizeof(line.u.mRequest.mUri.mAddress.mHost.mValue))),
         line.u.mRequest.mUri.mAddress.mHost.mValue, static_cast<unsigned>(rtn), STR_SipRtn(rtn));
    return uFalse;
  }
  const SipRequestLine &rl = line.u.mRequest;
  // A method sent as an extension has its name in mExt, marked by the presence bit; otherwise the
  // name is derived from the enumerated method.
  if (rl.bit_mask & SipRequestLine_ext_present)
    qalmUtilNrcCopyText(pReq->mMethod, rl.mExt);
  else
    qalmUtilNrcCopyText(pReq->mMethod, STR_SipMethod(rl.mMethod, uTrue));
  pReq->mPrid[0] = '\0';
  // Only the id is stored, so the message has to outlive the use of *pReq.
  pReq->mSipMsg = msgId;
  ULOG(APP, DEB0, "<%s> : PUID(%s) Priority(%d) ReqURI(%s) Method(%s) SC(%u) MsgId(%lx)", fn,
       pReq->mPuid, pReq->mPriority, pReq->mRequestUri, pReq->mMethod,
       static_cast<unsigned>(pReq->mSessionCase), static_cast<unsigned long>(msgId));
  return uTrue;
}

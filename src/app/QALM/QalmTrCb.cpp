// The application's transaction user: every stand-alone request, every response and event of
// the application's client transactions and every message trace of its transactions, turned
// into events of the owning context's BCSM. The owner is named by the transaction's user
// pointer (its BCSM id) or, for a new request, by the top Route alone.
#include <cstdio>
#include <cstring>
#include <string>

#include "app/QALM/Qalm3rdReg.h"
#include "app/QALM/QalmTr.h"
#include "app/QALM/QalmTrInt.h"
#include "base/Util/ULog.h"
#include "cscf/Vuv/BcmProxy.h"
#include "cscf/Vuv/BcmSipMsg.h"
#include "cscf/Vuv/BcmUtil.h"
#include "cscf/Vuv/BcmUtilMsg.h"
#include "cscf/Vuv/DidUror.h"
#include "sip/SipCom/SipApi.h"
#include "sip/SipCom/SipMsgApi.h"
#include "sip/SipCom/SipUtil.h"

namespace {

unsigned long trCbUl(uint64_t v) { return static_cast<unsigned long>(v); }

// The owner of an application transaction: its BCSM context and the engine type that runs it.
struct TrCbOwner {
  void *mCTX;
  B_bcsmType mEngine;
  BcmBcsmId mId;
};

// The context a transaction's user pointer names; false (logged) when it cannot be read or
// names no live context.
bool trCbOwnerOf(const char *fn, SipTrsId trsId, TrCbOwner *pOwner) {
  void *ptr = nullptr;
  SipRtn rc = sipTrsGetTrUserPtr(qalmTrSipEntity(), trsId, &ptr);
  if (rc != sipRtn_OK) {
    ULOG(APP, MIN, "<%s> : sipTrsGetTrUserPtr(%lx) fail", fn, trCbUl(trsId));
    return false;
  }
  const BcmBcsmId id = static_cast<BcmBcsmId>(reinterpret_cast<uintptr_t>(ptr));
  pOwner->mId = id;
  if (bcmUtilGetBcsmType(id) == BCSM_TYPE_reg) {
    pOwner->mCTX = qalm3rdRegFindCTX(id);
    pOwner->mEngine = BCSM_TYPE_reg;
    if (pOwner->mCTX == nullptr) {
      ULOG(APP, MIN, "<%s>: Cannot find 3rdReg-Context(%lx) fail", fn, trCbUl(id));
      return false;
    }
    return true;
  }
  pOwner->mCTX = id == 0 ? nullptr : qalmTrFindCTX(id);
  pOwner->mEngine = BCSM_TYPE_tr;
  if (pOwner->mCTX == nullptr) {
    ULOG(APP, MIN, "<%s>: Cannot find Tr-Context(%lx) fail", fn, trCbUl(id));
    return false;
  }
  return true;
}

BcmBcsm *trCbEngine(B_bcsmType type) {
  DidUror *u = DidUror::sInstance;
  return u == nullptr ? nullptr : u->mBcsm[type];
}

// Posts the event to the owner's engine and runs it until the context waits again.
void trCbPost(const char *fn, const TrCbOwner &owner, uint64_t evtId, BcmEvtInfo *pInfo) {
  BcmBcsm *engine = trCbEngine(owner.mEngine);
  if (engine == nullptr) {
    ULOG(APP, MIN, "<%s> : no engine of %s. %s dropped", fn, STR_B_bcsmType(owner.mEngine),
         STR_BcmEvtId(evtId));
    return;
  }
  engine->mSetEvent(owner.mCTX, evtId, pInfo);
  engine->mProcPic();
}

BkIPvMode trCbIpMode() {
  const DidUror *u = DidUror::sInstance;
  if (u == nullptr) return bkIPvModeAll;
  return u->mMyIPVer == ipVer_v4   ? bkIPvModeV4
         : u->mMyIPVer == ipVer_v6 ? bkIPvModeV6
                                   : bkIPvModeAll;
}

// End of the first line of a text (its CR), null when there is no CRLF within len.
const char *trCbLineEnd(const char *msg, uint32_t len) {
  for (uint32_t i = 0; i + 1 < len; i++)
    if (msg[i] == '\r' && msg[i + 1] == '\n') return msg + i;
  return nullptr;
}

// The first line as the brief, at most 126 characters, in the process frame's buffer.
const char *trCbBrief(const char *msg, const char *end) {
  DidUror *u = DidUror::sInstance;
  if (u == nullptr) return "";
  size_t n = static_cast<size_t>(end - msg);
  if (n > 126) n = 126;
  memcpy(u->mBriefBuff, msg, n);
  u->mBriefBuff[n] = '\0';
  return u->mBriefBuff;
}

Boolean trCbCond(const char *party, size_t partyLen, SipTrsId trsId, AS_TRC_CALL_ID *pTcid) {
  AS_TRC_COND cond;
  memset(&cond, 0, sizeof(cond));
  size_t n = strnlen(party, partyLen);
  if (n > sizeof(cond.pttId) - 1) n = sizeof(cond.pttId) - 1;
  memcpy(cond.pttId, party, n);
  cond.protocol = 1;
  memset(pTcid, 0, sizeof(*pTcid));
  return trcCond(&cond, trsId, pTcid);
}

// Tries the calling and then the called party of a context.
Boolean trCbCondOfCtx(const BcmSTrCTX *pCTX, SipTrsId trsId, AS_TRC_CALL_ID *pTcid) {
  if (trCbCond(pCTX->mCallingURI, sizeof(pCTX->mCallingURI), trsId, pTcid) == uTrue) return uTrue;
  return trCbCond(pCTX->mCalledURI, sizeof(pCTX->mCalledURI), trsId, pTcid);
}

// Reports one message: the source address first, in the order of the message's travel.
Boolean trCbReport(SipTrsId trsId, AS_TRC_CALL_ID *pTcid, int mode, int event, const SipTpInfo &tp,
                   bool isSend, const char *brief, const char *msg, uint32_t len) {
  const SipAddress &src = isSend ? tp.mLocalAddr : tp.mRemoteAddr;
  const SipAddress &dst = isSend ? tp.mRemoteAddr : tp.mLocalAddr;
  char srcHost[sizeof(src.mHost.mValue) + 1], dstHost[sizeof(dst.mHost.mValue) + 1];
  snprintf(srcHost, sizeof(srcHost), "%.*s", static_cast<int>(sizeof(src.mHost.mValue)),
           src.mHost.mValue);
  snprintf(dstHost, sizeof(dstHost), "%.*s", static_cast<int>(sizeof(dst.mHost.mValue)),
           dst.mHost.mValue);
  // The report reads the text to a terminator the stack's text need not have.
  const std::string detail(msg, len);
  return sipTrcReport(trCbIpMode(), trsId, pTcid, mode, event, srcHost, src.mPort, dstHost,
                      dst.mPort, brief, detail.c_str());
}

// The trace of a new request: the first message of a traced transaction.
void trCbTraceNew(BcmSTrCTX *pCTX, SipTrsId trsId, const SipTpInfo &tp, const char *encMsg,
                  uint32_t len) {
  const char *fn = "qalmTrsRecvHandler";
  const char *end = trCbLineEnd(encMsg, len);
  if (end == nullptr) return;
  AS_TRC_CALL_ID tcid;
  if (trCbCondOfCtx(pCTX, trsId, &tcid) != uTrue) return;
  ULOG(APP, DEB0, "<<Trace Condtion Check Mask (%x) >>", tcid.mask);
  const char *brief = trCbBrief(encMsg, end);
  if (tcid.mask == 0 || tcid.callKey == 0) {
    ULOG(APP, DEB0, "%s() not found mask or callkey", fn);
    return;
  }
  pCTX->mTrcJobs = tcid;
  if (trCbReport(trsId, &tcid, 1, 1, tp, false, brief, encMsg, len) != uTrue) {
    ULOG(APP, MIN, "ERROR SEND TRACE DATA");
    return;
  }
  pCTX->mFlags.mIsTrc = 1;
}

void trCbTermForce(SipEntity *pEntity, SipTrsId trsId) { sipTermTrs(pEntity, trsId, uTrue); }

// The text copied into a context field: cut and terminated.
void trCbUri(Boolean (*get)(SipMsgId, char *, uint32_t, Boolean), SipMsgId msgId, char *dst,
             uint32_t len) {
  if (get(msgId, dst, len, uFalse) != uTrue) dst[0] = '\0';
  dst[len - 1] = '\0';
}

void trCbFillInfo(BcmEvtInfo *pInfo, SipTrsId trsId, SipMsgId msgId, SipTpInfo *pTp,
                  SipMethod method, uint16_t code, SipRspCls cls) {
  memset(pInfo, 0, sizeof(*pInfo));
  pInfo->mChosen = bcmEvtInfo_SipTr_Chosen;
  pInfo->u.mSipTr.mTrsId = trsId;
  pInfo->u.mSipTr.mMsgId = msgId;
  pInfo->u.mSipTr.mTpInfo = pTp;
  pInfo->u.mSipTr.mMethod = method;
  pInfo->u.mSipTr.mRspCode = code;
  pInfo->u.mSipTr.mRspCls = cls;
}

// A full pool is overload: 503 telling the client when to come back.
void trCbOverload(const char *fn, SipEntity *pEntity, SipTrsId trsId) {
  SipMsgId rsp = 0;
  const SipRtn rc = sipTrsMakeResponse(pEntity, 503, trsId, &rsp, nullptr);
  if (rc != sipRtn_OK || rsp == 0) {
    ULOG(APP, MIN, "<%s> : sipTrsMakeResponse(%lx, 503) fail. err(%u:%s)", fn, trCbUl(trsId),
         static_cast<unsigned>(rc), STR_SipRtn(rc));
    trCbTermForce(pEntity, trsId);
    return;
  }
  if (DidUror::sInstance != nullptr) bcmSipMsgSetRetryAfter(rsp, DidUror::sInstance->mRetryAfter);
  if (bcmSndSipRsp(pEntity, rsp, trsId, uTrue, nullptr) != uTrue) {
    trCbTermForce(pEntity, trsId);
    return;
  }
  // Nothing holds it: let go at once, a refusal keeps no transaction (a flood of them would
  // fill the table for 32 s each).
  sipTermTrs(pEntity, trsId, uFalse);
}

// A new request: its context, URIs, charging id, saved copy and trace. Null when none could be
// had (the request then answered 500, or 503 with Retry-After when the pool is full).
BcmSTrCTX *trCbNewCtx(const char *fn, SipEntity *pEntity, SipTrsId trsId, SipMsgId msgId,
                      SipTpInfo *pTp, const BcmUserInfo &ref, Boolean isOrig, const char *encMsg,
                      uint32_t encMsgLen) {
  BcmSTrCTX *pCTX = trCbEngine(BCSM_TYPE_tr) == nullptr
                        ? nullptr
                        : qalmTrAssignNew(BCSM_TYPE_tr, 0, msgId, pTp, ref.mDir);
  if (pCTX == nullptr) {
    ULOG(APP, MIN, "<%s> : Cannot Assign Call-Context", fn);
    if (trCbEngine(BCSM_TYPE_tr) != nullptr && qalmTrPoolFull() == uTrue) {
      trCbOverload(fn, pEntity, trsId);
      return nullptr;
    }
    if (bcmSndSipFinalRsp(pEntity, trsId, 500, nullptr) != uTrue) trCbTermForce(pEntity, trsId);
    return nullptr;
  }
  ULOG(APP, DEB0, "<%s> : new call... ", fn);
  if (ref.mDir == BCSM_DIR_originate && isOrig == uTrue) pCTX->mFlags.mIsASOrig = 1;
  trCbUri(bcmSipMsgGetReqURI, msgId, pCTX->mOrgReqURI, sizeof(pCTX->mOrgReqURI));
  trCbUri(bcmSipMsgGetToURI, msgId, pCTX->mCalledURI, sizeof(pCTX->mCalledURI));
  trCbUri(bcmSipMsgGetFromURI, msgId, pCTX->mCallingURI, sizeof(pCTX->mCallingURI));
  if (bcmSipMsgGetUEIP(msgId, pCTX->mUEIP, sizeof(pCTX->mUEIP)) != uTrue) pCTX->mUEIP[0] = '\0';
  pCTX->mUEIP[sizeof(pCTX->mUEIP) - 1] = '\0';
  qalmTrSaveICID(pCTX, msgId);
  qalmTrSaveMsg(pCTX, msgId);
  if (encMsg != nullptr) trCbTraceNew(pCTX, trsId, *pTp, encMsg, encMsgLen);
  return pCTX;
}

}  // namespace

void qalmTrsRecvHandler(SipEntity *pEntity, SipTrsId trsId, SipMsgId msgId, SipTpInfo tpInfo,
                        char *encMsg, uint32_t encMsgLen, void *) {
  const char *fn = "qalmTrsRecvHandler";
  ULOG(APP, DEB1, "<%s> begin", fn);
  if (trsId == 0) {
    ULOG(APP, DEB2, "SipTrsId is invalid");
    return;
  }
  if (msgId == 0) {
    ULOG(APP, DEB2, "SipMsgId is invalid");
    return;
  }
  SipMethod method = static_cast<SipMethod>(0);
  SipRspCls cls = sipRspCls_none;
  unsigned short code = 0;
  SipMsgType kind = sipMsgType_Request;
  if (sipMsgGetType(msgId, &method, &cls, &code) != sipRtn_OK ||
      sipMsgGetMsgType(msgId, &kind) != sipRtn_OK) {
    ULOG(APP, MIN, "<%s> : sipMsgGetType(msgId:0x%lx) fail", fn, trCbUl(msgId));
    if (sipTermTrs(pEntity, trsId, uFalse) != sipRtn_OK) trCbTermForce(pEntity, trsId);
    return;
  }
  TrCbOwner owner = {nullptr, BCSM_TYPE_tr, 0};
  uint64_t evtId = 0;
  if (kind != sipMsgType_Request) {
    if (!trCbOwnerOf(fn, trsId, &owner)) {
      trCbTermForce(pEntity, trsId);
      return;
    }
    switch (cls) {
      case sipRspCls_1xx:
        if (code == 100) {
          ULOG(APP, DEB3, "<%s> : 100 trying.. ignored", fn);
          return;
        }
        evtId = bcmTrEvtId_RecvProvRsp;
        break;
      case sipRspCls_2xx:
        evtId = bcmTrEvtId_RecvSuccRsp;
        break;
      case sipRspCls_3xx:
      case sipRspCls_4xx:
      case sipRspCls_5xx:
      case sipRspCls_6xx:
        evtId = bcmTrEvtId_RecvFailRsp;
        break;
      default:
        // A status of no class (a response whose class the codec does not know).
        ULOG(APP, MIN, "<%s> : invalid SIP message(trsId:0x%lx)", fn, trCbUl(trsId));
        return;
    }
  } else {
    BcmUserInfo ref;
    memset(&ref, 0, sizeof(ref));
    Boolean isOrig = uFalse;
    if (qalmMsgAnaylzeTopRoute(msgId, &ref, &isOrig) != uTrue) {
      ULOG(APP, MIN, "<%s> : qalmCallProcTopRoute() fail", fn);
      trCbTermForce(pEntity, trsId);
      return;
    }
    if (ref.mSvcLeg == uTrue) {
      BcmSTrCTX *pCTX = qalmTrFindCTX(ref.mBcsmId);
      if (pCTX == nullptr) {
        ULOG(APP, MIN, "<%s> : Cannot find orig call(%lx:%lu)", fn, trCbUl(ref.mBcsmId),
             trCbUl(ref.mBcsmId));
        trCbTermForce(pEntity, trsId);
        return;
      }
      ULOG(APP, DEB0, "<%s> : call(%lx:%lu) trsId(%lu:%lx) is reponse for iFC trigger", fn,
           trCbUl(ref.mBcsmId), trCbUl(ref.mBcsmId), trCbUl(trsId), trCbUl(trsId));
      owner = {pCTX, BCSM_TYPE_tr, pCTX->mBcsm.mCtxId};
    } else {
      BcmSTrCTX *pCTX =
          trCbNewCtx(fn, pEntity, trsId, msgId, &tpInfo, ref, isOrig, encMsg, encMsgLen);
      if (pCTX == nullptr) return;
      owner = {pCTX, BCSM_TYPE_tr, pCTX->mBcsm.mCtxId};
    }
    qalmMsgChkTopRoute(msgId);
    evtId = bcmTrEvtId_RecvReq;
    code = 0;
    cls = sipRspCls_none;
  }
  ULOG(APP, DEB0, "<%s> : trCtxId:0x%lx) SIP event(%s) occurred. (trsId:0x%lx msgId:0x%lx)", fn,
       trCbUl(owner.mId), STR_BcmEvtId(evtId), trCbUl(trsId), trCbUl(msgId));
  BcmEvtInfo info;
  trCbFillInfo(&info, trsId, msgId, &tpInfo, method, code, cls);
  trCbPost(fn, owner, evtId, &info);
  ULOG(APP, DEB1, "<%s> end", fn);
}

void qalmTrsEventFn(SipEntity *pEntity, SipTrsId trsId, SipTpInfo tpInfo, SipTrsEvent trsEvent,
                    SipTrsState, void *) {
  const char *fn = "qalmTrsEventFn";
  ULOG(APP, DEB1, "<%s> begin", fn);
  TrCbOwner owner = {nullptr, BCSM_TYPE_tr, 0};
  if (!trCbOwnerOf(fn, trsId, &owner)) {
    trCbTermForce(pEntity, trsId);
    return;
  }
  SipMethod method = static_cast<SipMethod>(0);
  SipRtn rc = sipTrsGetMethod(qalmTrSipEntity(), trsId, &method);
  if (rc != sipRtn_OK) {
    ULOG(APP, MIN, "<%s> : sipTrsGetMethod(%lx) fail", fn, trCbUl(trsId));
    trCbTermForce(pEntity, trsId);
    return;
  }
  BcmEvtInfo info;
  trCbFillInfo(&info, trsId, 0, &tpInfo, method, 0, sipRspCls_none);
  trCbPost(fn, owner, bcmEvtClass_Tr << 32 | static_cast<uint64_t>(trsEvent), &info);
  ULOG(APP, DEB1, "<%s> end", fn);
}

void qalmTrsTraceFn(SipEntity *, SipTrsId trsId, SipTraceInfo trcInfo, SipMsgId) {
  const char *fn = "qalmTrsTraceFn";
  if (trsId == 0) {
    ULOG(APP, DEB2, "SipTrsId is invalid");
    return;
  }
  if (trcInfo.mEncMsg == nullptr) {
    ULOG(APP, DEB2, "%s is NULL", "trcInfo.mEncMsg");
    return;
  }
  bcmUtilTrcLog(&trcInfo, "TRS");
  void *ptr = nullptr;
  if (sipTrsGetTrUserPtr(qalmTrSipEntity(), trsId, &ptr) != sipRtn_OK || ptr == nullptr) return;
  const BcmBcsmId id = static_cast<BcmBcsmId>(reinterpret_cast<uintptr_t>(ptr));
  const int mode = trcInfo.mIsSend == uTrue ? 2 : 1;
  const bool isSend = trcInfo.mIsSend == uTrue;
  const char *end = trCbLineEnd(trcInfo.mEncMsg, trcInfo.mEncMsgLen);
  AS_TRC_CALL_ID tcid;
  if (bcmUtilGetBcsmType(id) == BCSM_TYPE_reg) {
    BcmS3rdRegCTX *pCTX = qalm3rdRegFindCTX(id);
    if (pCTX == nullptr || end == nullptr) return;
    if (trCbCond(pCTX->mPUID, sizeof(pCTX->mPUID), trsId, &tcid) != uTrue) return;
    const char *brief = trCbBrief(trcInfo.mEncMsg, end);
    tcid = pCTX->mTrcJobs;
    if (trCbReport(trsId, &tcid, mode, 3, trcInfo.mTpInfo, isSend, brief, trcInfo.mEncMsg,
                   trcInfo.mEncMsgLen) != uTrue)
      ULOG(APP, MIN, "ERROR SEND TRACE DATA");
    ULOG(APP, DEB3, "<%s> : SrcIP(%.*s) DstIP(%.*s) Cg(%.*s) Cd(%s) Brief(%s)", fn,
         static_cast<int>(sizeof(trcInfo.mTpInfo.mLocalAddr.mHost.mValue)),
         (isSend ? trcInfo.mTpInfo.mLocalAddr : trcInfo.mTpInfo.mRemoteAddr).mHost.mValue,
         static_cast<int>(sizeof(trcInfo.mTpInfo.mLocalAddr.mHost.mValue)),
         (isSend ? trcInfo.mTpInfo.mRemoteAddr : trcInfo.mTpInfo.mLocalAddr).mHost.mValue,
         static_cast<int>(sizeof(pCTX->mPUID) - 1), pCTX->mPUID, "", brief);
    return;
  }
  BcmSTrCTX *pCTX = qalmTrFindCTX(id);
  if (pCTX == nullptr || end == nullptr) return;
  if (trCbCondOfCtx(pCTX, trsId, &tcid) != uTrue) return;
  const char *brief = trCbBrief(trcInfo.mEncMsg, end);
  if (trCbReport(trsId, &tcid, mode, 3, trcInfo.mTpInfo, isSend, brief, trcInfo.mEncMsg,
                 trcInfo.mEncMsgLen) != uTrue)
    ULOG(APP, MIN, "ERROR SEND TRACE DATA");
}

void qalmUnusualTrsTraceFn(SipEntity *, SipTraceInfo trcInfo) {
  bcmUtilTrcLog(&trcInfo, "UNUSUAL");
}

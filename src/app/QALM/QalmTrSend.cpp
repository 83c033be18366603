// The transaction context's sends: toward the next hop and to an application server, each on a
// new client transaction whose user pointer names the context, and the charging headers its
// requests and responses carry. A stand-alone transaction writes no charging record.
#include <cstdio>
#include <cstring>

#include "app/QALM/QalmTr.h"
#include "app/QALM/QalmTrInt.h"
#include "base/Util/ULog.h"
#include "cscf/Ifc/IfcApp.h"
#include "cscf/Vuv/BcmSipMsg.h"
#include "cscf/Vuv/BcmUtil.h"
#include "sip/SipCom/SipApi.h"
#include "sip/SipCom/SipMsgApi.h"
#include "sip/SipCom/SipMsgStr.h"
#include "sip/SipCom/SipUtil.h"

namespace {

// Puts a context's requests onto new client transactions and writes charging headers into
// messages. Both send paths check their input, get a transaction from trSendCreate and give the
// finished message to trSendOn, and they report failure as 0. When creating the transaction or
// sending fails, the message meant for it is deleted here, so a caller must not use it again. The
// charging functions edit a message their caller keeps, and draw on the IOI texts, ICID and
// charging addresses held in the context.
unsigned long trSendUl(uint64_t v) { return static_cast<unsigned long>(v); }

// A new client transaction of the application on the tuple, named by the context; 0 on failure.
SipTrsId trSendCreate(const char *fn, BcmSTrCTX *pCTX, SipTpInfo *pTp) {
  SipTrsId trsId = 0;
  // The user pointer carries the context's id as an integer, not an address, so it must be cast
  // back and looked up, never dereferenced.
  SipRtn rc = sipCreateTrs(qalmTrSipEntity(), *pTp,
                           reinterpret_cast<void *>(static_cast<uintptr_t>(pCTX->mBcsm.mCtxId)),
                           &trsId, sipUserType_App);
  // A zero id counts as a failure even when the return code is OK, so callers need to test only
  // the returned id.
  if (rc != sipRtn_OK || trsId == 0) {
    qalmTrLogCtx(ulog::MIN, fn, pCTX, "sipCreateTrs(%s) fail. err(%u:%s)", STR_SipTpInfo(pTp),
                 static_cast<unsigned>(rc), STR_SipRtn(rc));
    return 0;
  }
  return trsId;
}

// Sends on the new transaction; a refusal deletes the message and forces the transaction down.
bool trSendOn(const char *fn, BcmSTrCTX *pCTX, SipTrsId trsId, SipMsgId msgId) {
  SipEntity *e = qalmTrSipEntity();
  SipRtn rc = sipTrsSend(e, trsId, msgId, nullptr, nullptr, nullptr);
  if (rc == sipRtn_OK) return true;
  qalmTrLogCtx(ulog::MIN, fn, pCTX, "sipTrInitiate(%lx,%lx) fail. err(%u:%s)", trSendUl(trsId),
               trSendUl(msgId), static_cast<unsigned>(rc), STR_SipRtn(rc));
  // Both the message and the transaction are given up here. Callers just return 0, and a second
  // delete on their side would hit an id already released.
  sipMsgDelete(msgId);
  sipTermTrs(e, trsId, uTrue);
  return false;
}

// Quoted IOI texts end at a quote; a quote, backslash or line break would end the header.
bool trSendIsQuotable(const char *s) {
  // The text must be terminated, as the scan stops only at the null character. An empty text
  // passes.
  for (; *s != '\0'; s++)
    if (*s == '"' || *s == '\\' || *s == '\r' || *s == '\n') return false;
  return true;
}

}  // namespace

// Decides on Record-Route, creates the transaction, then sends. On 0 no failure cause has been
// written to the context, so the caller must choose the cause and move the state machine on.
SipTrsId qalmTrSendReq(BcmSTrCTX *pCTX, SipMsgId msgId, SipTpInfo *pTpInfo) {
  const char *fn = "qalmTrSendReq";
  ULOG(APP, DEB1, "<%s> begin", fn);
  if (pCTX == nullptr || pTpInfo == nullptr) {
    ULOG(APP, MIN, "<%s> : %s is null", fn, pCTX == nullptr ? "pCTX" : "pTpInfo");
    return 0;
  }
  const BcmLegID leg = qalmTrOrigLegID();
  // A subscribing context sends its request without Record-Route, while other requests get an
  // entry naming the originating leg.
  if (qalmTrIsSubscribing(pCTX))
    qalmMsgRemoveHdr(msgId, "Record-Route");
  else
    qalmMsgAddRecRoute(msgId, &pCTX->mBcsm, leg);
  const SipTrsId trsId = trSendCreate(fn, pCTX, pTpInfo);
  if (trsId == 0) {
    sipMsgDelete(msgId);
    return 0;
  }
  // No delete here, because trSendOn has already released the message.
  if (!trSendOn(fn, pCTX, trsId, msgId)) return 0;
  qalmTrLogCtx(ulog::INFO, fn, pCTX, "send %s request OK. trsId(%lx:%lu) legID(%x)",
               STR_SipMethod(pCTX->mMethod, uTrue), trSendUl(trsId), trSendUl(trsId), leg.value);
  ULOG(APP, DEB1, "<%s> end", fn);
  return trsId;
}

// Sends a copy of mSaveMsg, so the saved request survives both success and failure and can still
// be used afterwards. The server's leg must already be counted in mIFCSet before this is called.
SipTrsId qalmTrSendReqToAS(BcmSTrCTX *pCTX, SipMsgId, CSCF_Tran_RS *pRS) {
  const char *fn = "qalmTrSendReqToAS";
  ULOG(APP, DEB1, "<%s> begin", fn);
  if (pCTX == nullptr) {
    ULOG(APP, MIN, "<%s> : %s is null", fn, "pCTX");
    return 0;
  }
  if (pCTX->mSaveMsg == 0) {
    ULOG(APP, MIN, "<%s> : %s is zero", fn, "pCTX->mSaveMsg");
    return 0;
  }
  if (pRS == nullptr) {
    ULOG(APP, MIN, "<%s> : %s is null", fn, "pRS");
    return 0;
  }
  // The count is checked before use because the leg index below is cnt - 1. With an unsigned 0
  // that would wrap to a huge index.
  const uint32_t cnt = pCTX->mIFCSet.mLegCnt;
  if (cnt == 0 || cnt > BCM_MAX_IFC_LEG) {
    // No leg was assigned for the server: the copy would name none.
    qalmTrLogCtx(ulog::MIN, fn, pCTX, "invalid IFC leg count(%u)", cnt);
    return 0;
  }
  SipTpInfo tp;
  memset(&tp, 0, sizeof(tp));
  // The transport is worked out before the copy is made, so a bad routing result leaves no message
  // to release.
  if (qalmUtilMakeTp(&tp, pRS, pCTX->mBcsm.mBcsmDir) != uTrue) {
    qalmTrLogCtx(ulog::MIN, fn, pCTX, "Invalid NRC result");
    return 0;
  }
  SipMsgId copy = 0;
  SipRtn rc = sipMsgCopy(pCTX->mSaveMsg, &copy);
  if (rc != sipRtn_OK) {
    qalmTrLogCtx(ulog::MIN, fn, pCTX, "sipMsgCopy(%lu) fail. err(%u:%s)", trSendUl(pCTX->mSaveMsg),
                 static_cast<unsigned>(rc), STR_SipRtn(rc));
    return 0;
  }
  const SipTrsId trsId = trSendCreate(fn, pCTX, &tp);
  if (trsId == 0) {
    sipMsgDelete(copy);
    return 0;
  }
  // The newest leg is the one addressed: a count of 1 gives index 0, a count of 3 gives index 2.
  const BcmLegID leg = qalmTrMakeLeg(bcmLeg_service, LEG_TYPE_orig, cnt - 1);
  qalmMsgAddRoute4AS(copy, &pCTX->mBcsm, leg, &pCTX->mIFCSet.mResp);
  qalmMsgAddRecRoute(copy, &pCTX->mBcsm, leg);
  if (!trSendOn(fn, pCTX, trsId, copy)) return 0;
  qalmTrLogCtx(ulog::INFO, fn, pCTX, "send %s to AS(%.*s) OK. trsId(%lx:%lu) legID(%x)",
               STR_SipMethod(pCTX->mMethod, uTrue),
               static_cast<int>(sizeof(pCTX->mIFCSet.mResp.mAsSipUri) - 1),
               pCTX->mIFCSet.mResp.mAsSipUri, trSendUl(trsId), trSendUl(trsId), leg.value);
  ULOG(APP, DEB1, "<%s> end", fn);
  return trsId;
}

// Writes the charging function addresses into the message. They are looked up at most once per
// context: a successful lookup sets mIsHavePCFA, and later calls reuse mChrgAddr. The flag is also
// set when the received request already carried the addresses, and then no lookup is made.
Boolean qalmTrAddPCFA(SipMsgId msgId, BcmSTrCTX *pCTX) {
  const char *fn = "qalmTrAddPCFA";
  if (msgId == 0 || pCTX == nullptr) {
    ULOG(APP, MIN, "<%s> : %s", fn, msgId == 0 ? "msgId is zero" : "pCTX is null");
    return uFalse;
  }
  if (!pCTX->mFlags.mIsHavePCFA) {
    char puid[sizeof(pCTX->mPUID)];
    // The precision is one less than the field size, so a field filled to the end without a
    // terminator is not read past.
    snprintf(puid, sizeof(puid), "%.*s", static_cast<int>(sizeof(puid) - 1), pCTX->mPUID);
    if (IfcGetChargingInfo(bcmUtilGetClustId(pCTX->mBcsm.mCtxId), puid, &pCTX->mChrgAddr) !=
        uTrue) {
      qalmTrLogCtx(ulog::MIN, fn, pCTX, "IfcGetChargingInfo(%s) fail", puid);
      return uFalse;
    }
    // Set only after a successful lookup, so a failed one is tried again on the next call.
    pCTX->mFlags.mIsHavePCFA = 1;
    ULOG(APP, DEB3, "<%s> : %s is set. flag(%x)", fn, "IsHavePCFA",
         static_cast<unsigned>(pCTX->mFlags.value));
  }
  if (bcmSipMsgSetPChrgFnAddr(msgId, &pCTX->mChrgAddr) != uTrue) {
    qalmTrLogCtx(ulog::MIN, fn, pCTX, "bcmSipMsgSetPChrgFnAddr(%lu) fail", trSendUl(msgId));
    return uFalse;
  }
  qalmTrLogCtx(ulog::DEB3, fn, pCTX, " Add CharAddr[%s] to msgId(%lx)",
               qalmUtilMakePCFA(&pCTX->mChrgAddr), trSendUl(msgId));
  return uTrue;
}

// Builds the charging vector from the context's ICID and a pair of IOI texts picked by leg type. A
// physical leg uses the context's own pair, a service leg the pair stored for that server leg and
// direction. Other types are refused.
Boolean qalmTrAddPCV(SipMsgId msgId, BcmSTrCTX *pCTX, BcmLegID legID) {
  const char *fn = "qalmTrAddPCV";
  if (pCTX == nullptr) {
    ULOG(APP, DEB2, "%s is NULL", "pCTX");
    return uFalse;
  }
  const char *orig = nullptr;
  const char *term = nullptr;
  if (legID.mType == bcmLeg_physical) {
    orig = pCTX->mOrigIOI;
    term = pCTX->mTermIOI;
  } else if (legID.mType == bcmLeg_service) {
    BcmIFCLeg4Tr *leg = qalmTrGetIFC(pCTX, legID);
    // mLeg indexes the IOI arrays just below, so values above LEG_TYPE_orig are stopped here.
    if (leg == nullptr || legID.mLeg > LEG_TYPE_orig) {
      qalmTrLogCtx(ulog::MIN, fn, pCTX, "qalmTrGetIFC(%x) fail", legID.value);
      return uFalse;
    }
    orig = leg->mOrigIOI[legID.mLeg];
    term = leg->mTermIOI[legID.mLeg];
  } else {
    qalmTrLogCtx(ulog::MIN, fn, pCTX, "invalid type(%u)", legID.mType);
    return uFalse;
  }
  // The fields may be full without a terminator.
  char icid[sizeof(CscfICID)], o[sizeof(CscfIOI)], t[sizeof(CscfIOI)];
  snprintf(icid, sizeof(icid), "%.*s", static_cast<int>(sizeof(icid) - 1), pCTX->mICID);
  snprintf(o, sizeof(o), "%.*s", static_cast<int>(sizeof(o) - 1), orig);
  snprintf(t, sizeof(t), "%.*s", static_cast<int>(sizeof(t) - 1), term);
  if (bcmSipMsgSetPChrgVector(msgId, icid, nullptr, o, t, nullptr) != uTrue) {
    qalmTrLogCtx(ulog::MIN, fn, pCTX, "bcmSipMsgSetPChrgVector() fail");
    return uFalse;
  }
  qalmTrLogCtx(ulog::DEB3, fn, pCTX, "msgId(%lx) legID(%x) OK", trSendUl(msgId), legID.value);
  return uTrue;
}

Boolean qalmTrAddSecondURI(SipMsgId, BcmSTrCTX *) { return uFalse; }

// Appends an orig-ioi parameter to the P-Charging-Vector the message already has. The header is
// not created when absent, so it must have been set before this call.
Boolean qalmTrInsertOrigIOI(SipMsgId msgId, const char *ioi) {
  const char *fn = "qalmTrInsertOrigIOI";
  if (ioi == nullptr || !trSendIsQuotable(ioi)) {
    ULOG(APP, MIN, "<%s> : ioi(%s) is not a quotable text", fn, ioi == nullptr ? "null" : "");
    return uFalse;
  }
  SipMsgHdrValue v = {nullptr, 0};
  SipRtn rc = sipMsgGetHdrValue(msgId, "P-Charging-Vector", &v, 0);
  if (rc != sipRtn_OK || v.mValue == nullptr) {
    ULOG(APP, MIN, "<%s> : sipMsgGetHdrValue(%lx) fail. err(%u:%s)", fn, trSendUl(msgId),
         static_cast<unsigned>(rc), STR_SipRtn(rc));
    return uFalse;
  }
  char text[512];
  // The value is read by its length, as it need not be terminated. For example, icid-value=abc
  // with the text home1 becomes icid-value=abc;orig-ioi="home1".
  int n = snprintf(text, sizeof(text), "%.*s;orig-ioi=\"%s\"", static_cast<int>(v.mLength),
                   v.mValue, ioi);
  // snprintf returns the length it needed, not what it wrote: 511 still fits with the terminator,
  // 512 does not. The header is left unchanged on refusal.
  if (n < 0 || static_cast<size_t>(n) >= sizeof(text)) {
    // A cut value would lose its closing quote.
    ULOG(APP, MIN, "<%s> : P-Charging-Vector with orig-ioi too long(%d)", fn, n);
    return uFalse;
  }
  SipMsgHdrValue nv = {text, static_cast<uint32_t>(strlen(text))};
  rc = sipMsgChgHdrValue(msgId, "P-Charging-Vector", nv, 0);
  if (rc != sipRtn_OK) {
    ULOG(APP, MIN, "<%s> : sipMsgChgHdrValue(%lx) fail. err(%u:%s)", fn, trSendUl(msgId),
         static_cast<unsigned>(rc), STR_SipRtn(rc));
    return uFalse;
  }
  ULOG(APP, DEB3, "<%s> : %s %s OK", fn, "P-Charging-Vector", text);
  return uTrue;
}

void qalmTrSendCDR(BcmSTrCTX *, B_CallTicketType, SipMsgId) {}

// Re-registration: a new binding that names a binding it replaces is related to that binding's
// registration context; and the start of third-party registration for the REGISTER iFCs.
#include <cstdio>
#include <cstring>

#include "app/QALM/Qalm3rdReg.h"
#include "app/QALM/QalmReg.h"
#include "app/QALM/QalmRegBsmInt.h"
#include "app/QALM/QalmUtil.h"
#include "base/Util/ULog.h"
#include "cscf/Vuv/BcmSipMsg.h"
#include "cscf/Vuv/BcmUtil.h"
#include "sip/SipCom/SipMsgApi.h"
#include "sip/SipCom/SipUtil.h"
#include "sip/SipRegCore/SipRegCore.h"

namespace {

// Ids are 64-bit while the log formats are %lx and %lu, so each logged id is cast to the type
// those formats expect.
unsigned long qalmRegReRegUl(uint64_t v) { return static_cast<unsigned long>(v); }

// The registration context of the binding that pCTX's binding replaces; null (logged) when it
// replaces none or that context cannot be found.
BcmSRegCTX *qalmRegReRegOld(const char *fn, BcmSRegCTX *pCTX, bool needPresent) {
  const unsigned long regId = qalmRegReRegUl(pCTX->mBcsm.mCtxId);
  const unsigned long bindId = qalmRegReRegUl(pCTX->mBindId);
  SipRegBindInfo info;
  // Cleared before the call, so a field the core does not fill reads as 0, which the tests below
  // take as absent.
  memset(&info, 0, sizeof(info));
  SipRtn rc = sipRegGetBindingInfo(pCTX->mBindId, &info);
  if (rc != sipRtn_OK) {
    ULOG(APP, MIN, "<%s> : RegID(%lx) BindId(%lx) sipRegGetBindingInfo(%lu) fail. err(%u:%s)", fn,
         regId, bindId, bindId, static_cast<unsigned>(rc), STR_SipRtn(rc));
    return nullptr;
  }
  // A replaced id of 0 means there is none. With needPresent the presence bit must be set as well:
  // an id of 7 without the bit counts for qalmRegIsReReg, which passes false, but not for
  // qalmRegReplace, which passes true.
  if (info.mReplaceBindId == 0 ||
      (needPresent && (info.bit_mask & SipRegBindInfo_replaceBindId_present) == 0)) {
    ULOG(APP, DEB0, "<%s> : RegID(%lx) BindId(%lx) have no replace bind", fn, regId, bindId);
    return nullptr;
  }
  void *value = nullptr;
  rc = sipRegGetUserPtr(info.mReplaceBindId, &value);
  if (rc != sipRtn_OK) {
    ULOG(APP, MIN, "<%s> : RegID(%lx) BindId(%lx) sipRegGetUserPtr(%lu) fail. err(%u:%s)", fn,
         regId, bindId, qalmRegReRegUl(info.mReplaceBindId), static_cast<unsigned>(rc),
         STR_SipRtn(rc));
    return nullptr;
  }
  // The user pointer of a binding carries a context id as an integer and must not be dereferenced.
  // An id of 0 means no context is attached and is not looked up; it ends in the same failure log
  // as an id that finds nothing.
  const uint64_t oldId = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(value));
  BcmSRegCTX *old = oldId == 0 ? nullptr : qalmRegFindCTX(oldId, uTrue, uFalse);
  if (old == nullptr) {
    ULOG(APP, MIN, "<%s> : RegID(%lx) BindId(%lx) qalmRegFindCTX(%lx:%lu) fail", fn, regId, bindId,
         qalmRegReRegUl(oldId), qalmRegReRegUl(oldId));
    return nullptr;
  }
  return old;
}

// An id of 0 stands for no message, which lets callers release a copy without testing whether they
// hold one.
void qalmRegReRegDelete(SipMsgId id) {
  if (id != 0) sipMsgDelete(id);
}

// The Request-URI of a request in Request-URI form into out (128 bytes); "" when it has none.
void qalmRegReRegReqUri(const char *fn, const BcmSRegCTX *pCTX, SipMsgId msgId, char *out,
                        size_t outLen) {
  const unsigned long regId = qalmRegReRegUl(pCTX->mBcsm.mCtxId);
  const unsigned long bindId = qalmRegReRegUl(pCTX->mBindId);
  // Emptied first, so each early return below leaves a valid empty string; outLen must therefore
  // be at least 1.
  out[0] = '\0';
  SipStartLineValue line;
  memset(static_cast<void *>(&line), 0, sizeof(line));
  SipRtn rc = sipMsgGetValue(msgId, sipMsgPDU_StartLine, &line, sizeof(line), 0);
  if (rc != sipRtn_OK) {
    ULOG(APP, MIN, "<%s> : RegID(%lx) BindId(%lx) sipMsgGetValue(%lu) StartLine fail. err(%u:%s)",
         fn, regId, bindId, qalmRegReRegUl(msgId), static_cast<unsigned>(rc), STR_SipRtn(rc));
    return;
  }
  // The start line is a union: mRequest may be read when the choice says request, not for a
  // response.
  if (line.choice != SipStartLineValue_mRequest_chosen) {
    ULOG(APP, MIN, "<%s> : RegID(%lx) BindId(%lx) This message(%lu) is not request", fn, regId,
         bindId, qalmRegReRegUl(msgId));
    return;
  }
  unsigned int used = 0;
  rc = sipMsgEncodeSipUri2ReqUri(&line.u.mRequest.mUri, out, static_cast<unsigned>(outLen), &used);
  if (rc != sipRtn_OK) {
    ULOG(APP, MIN, "<%s> : RegID(%lx) BindId(%lx) %s make RequestURI fail. err(%u:%s)", fn, regId,
         bindId, pCTX->mPUID, static_cast<unsigned>(rc), STR_SipRtn(rc));
    // The encoder may have written part of the text before failing, so the buffer is emptied
    // again.
    out[0] = '\0';
    return;
  }
  out[outLen - 1] = '\0';
}

}  // namespace

// Answers uTrue when the replaced binding's context is found, does not have mCheckAuth set and is
// in state Registered. mCheckAuth is tested first, so a registered context that still needs the
// check gives uFalse. Neither context is changed.
Boolean qalmRegIsReReg(BcmSRegCTX *pCTX) {
  static const char fn[] = "qalmRegIsReReg";
  if (pCTX == nullptr) {
    ULOG(APP, MIN, "<%s> : %s is null", fn, "pCTX");
    return uFalse;
  }
  BcmSRegCTX *old = qalmRegReRegOld(fn, pCTX, false);
  if (old == nullptr) return uFalse;
  const unsigned long regId = qalmRegReRegUl(pCTX->mBcsm.mCtxId);
  const unsigned long bindId = qalmRegReRegUl(pCTX->mBindId);
  if (old->mFlags.mCheckAuth) {
    ULOG(APP, DEB0, "<%s> : RegID(%lx) BindId(%lx) need CheckAuth", fn, regId, bindId);
    return uFalse;
  }
  if (old->mState == sipRegBindState_Registered) {
    ULOG(APP, DEB0, "<%s> : RegID(%lx) BindId(%lx) is ReRegistered", fn, regId, bindId);
    return uTrue;
  }
  return uFalse;
}

// Sets or clears mReReg on pCTX by the state of the context it replaces, and returns pCTX itself,
// not the old context. *pReplace is written just when it becomes uTrue, so the caller has to set
// it to uFalse beforehand. When no replaced context is found, mReReg keeps its value.
BcmSRegCTX *qalmRegReplace(BcmSRegCTX *pCTX, Boolean *pReplace) {
  static const char fn[] = "qalmRegReplace";
  if (pCTX == nullptr) {
    ULOG(APP, MIN, "<%s> : %s is null", fn, "pCTX");
    return nullptr;
  }
  BcmSRegCTX *old = qalmRegReRegOld(fn, pCTX, true);
  if (old == nullptr) return pCTX;
  if (old->mState == sipRegBindState_Registered) {
    if (pReplace != nullptr) *pReplace = uTrue;
    pCTX->mFlags.mReReg = 1;
    ULOG(APP, DEB3, "<%s> : %s is set. flag(%x)", fn, "ReReg", pCTX->mFlags.value);
  } else {
    pCTX->mFlags.mReReg = 0;
    ULOG(APP, DEB3, "<%s> : %s is cleared. flag(%x)", fn, "ReReg", pCTX->mFlags.value);
  }
  return pCTX;
}

// Takes over reqMsgId and respMsgId: they are deleted here or left to the third-party run, so the
// caller must not delete them. The context may end during the call, so a caller that goes on must
// find it again by id instead of using pCTX.
Boolean qalmRegCheckIFC(BcmSRegCTX *pCTX, IfcSessType sess, SipMsgId reqMsgId, SipMsgId respMsgId) {
  static const char fn[] = "qalmRegCheckIFC";
  if (pCTX == nullptr) {
    ULOG(APP, MIN, "<%s> : %s is null", fn, "pCTX");
    qalmRegReRegDelete(reqMsgId);
    qalmRegReRegDelete(respMsgId);
    return uFalse;
  }
  // Kept in a local because pCTX may be gone once the run has been started, and the id is what
  // finds the context again.
  const BcmBcsmId regId = pCTX->mBcsm.mCtxId;
  const unsigned long bindId = qalmRegReRegUl(pCTX->mBindId);
  if (pCTX->m3rdRegID != 0) {
    ULOG(APP, DEB0, "<%s> : RegID(%lx) BindId(%lx)  previous 3regID(%lx) stop", fn,
         qalmRegReRegUl(regId), bindId, qalmRegReRegUl(pCTX->m3rdRegID));
    // The field is cleared before the stop, so code reached from within the stop no longer sees
    // this run on the context.
    const BcmBcsmId prev = pCTX->m3rdRegID;
    pCTX->m3rdRegID = 0;
    qalm3rdRegStop(prev, sipRegBindState_Null);
  }
  bool started = false;
  SipRegBindInfo info;
  memset(&info, 0, sizeof(info));
  const SipRtn rc = sipRegGetBindingInfo(pCTX->mBindId, &info);
  if (rc != sipRtn_OK) {
    ULOG(APP, MIN, "<%s> : RegID(%lx) BindId(%lx) sipRegGetBindingInfo() fail. err(%u:%s)", fn,
         qalmRegReRegUl(regId), bindId, static_cast<unsigned>(rc), STR_SipRtn(rc));
  } else {
    IFCReqType req;
    memset(static_cast<void *>(&req), 0, sizeof(req));
    // One byte longer than the core's field, which leaves room for a terminating zero even when
    // the field is full.
    char aor[sizeof(info.mAor) + 1] = {0};
    cxCopyText(aor, info.mAor, "mAor");
    // The local number of the AOR is preferred as identity; when none can be taken from it, the
    // AOR text itself is used, up to the limit of 127.
    if (bcmSipMsgLocalNum(aor, req.mPuid, sizeof(req.mPuid)) != uTrue)
      qalmCopyText(req.mPuid, aor, 127);
    req.mPriority = -1;
    req.mSessionCase = sess;
    // Without a request the URI keeps the empty string from the clearing above.
    if (reqMsgId != 0)
      qalmRegReRegReqUri(fn, pCTX, reqMsgId, req.mRequestUri, sizeof(req.mRequestUri));
    qalmJoinText(req.mMethod, {"REGISTER"});
    if ((info.bit_mask & SipRegBindInfo_prid_present) != 0)
      cxCopyText(req.mPrid, info.mPrid, "mPrid");
    req.mSipMsg = reqMsgId;
    // A result of 0 means no run was made: both messages are still held here and fall through to
    // the deletes below.
    const BcmBcsmId run = qalm3rdRegAssign(regId, &req, &pCTX->mTrcJobs, reqMsgId, respMsgId);
    if (run == 0) {
      ULOG(APP, MIN, "<%s> : RegID(%lx) BindId(%lx) qalm3rdRegAssign(%u) fail", fn,
           qalmRegReRegUl(regId), bindId, static_cast<unsigned>(sess));
    } else {
      // Stored before the start, since a report made during the start must already find the run's
      // id in the context.
      pCTX->m3rdRegID = run;
      // The run may report at once: the registrar can answer, move or end this context before
      // the start returns, so it is found again by its id.
      started = qalm3rdRegStart(run) == uTrue;
      BcmSRegCTX *again = qalmRegFindCTX(regId, uTrue, uFalse);
      // A started run keeps both messages, so this path returns before the deletes below. It
      // touches the context found again, if there is one, and not the old pointer.
      if (started) {
        if (again != nullptr) again->mMsgId = 0;
        return uFalse;
      }
      // The context ended during a start that failed: there is nobody left to answer, but the run
      // still has to be stopped to free its messages.
      if (again == nullptr) {
        qalm3rdRegStop(run, sipRegBindState_Null);
        return uFalse;
      }
      pCTX = again;
      ULOG(APP, MIN, "<%s> : RegID(%lx) BindId(%lx) qalm3rdRegStart() fail", fn,
           qalmRegReRegUl(regId), bindId);
      pCTX->m3rdRegID = 0;
      // The run names both copies: stopping it frees them.
      qalm3rdRegStop(run, sipRegBindState_Null);
      // Zeroed so that the two deletes below do nothing; otherwise the messages freed by the stop
      // would be deleted twice.
      reqMsgId = respMsgId = 0;
    }
  }
  qalmRegReRegDelete(reqMsgId);
  qalmRegReRegDelete(respMsgId);
  pCTX->mMsgId = 0;
  // A REGISTER waiting for this start would otherwise never be answered.
  if ((pCTX->mFlags.value & kQalmRegFlagWaitRsp) != 0 && sess != IFC_DEREGISTER) {
    // A registered context handles this as a failed re-registration through its event; one in
    // another state is ended with a 500. pCTX is not used after either call.
    if (pCTX->mState == sipRegBindState_Registered) {
      QalmRegEvt evt{};
      evt.mEvtID = qalmRegSipEvt_3rdRegFail;
      qalmRegProcReRegFail(&evt, pCTX);
      return uFalse;
    }
    qalmRegBsmError(pCTX, 500);
  }
  return uFalse;
}

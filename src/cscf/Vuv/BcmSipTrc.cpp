// The trace hooks: relays of each traced message to the application, its log lines when the
// application gave no callback, and the call-trace reports of the OPTIONS service's messages.
#include <cstring>
#include <string>

#include "base/Util/ULog.h"
#include "base/Util/ULogText.h"
#include "cscf/Vuv/BcmOpt.h"
#include "cscf/Vuv/BcmSipCb.h"
#include "cscf/Vuv/BcmUtil.h"
#include "cscf/Vuv/BcmUtilMsg.h"
#include "cscf/Vuv/DidUror.h"
#include "platform/ATrc/ATrcApi.h"
#include "sip/SipCom/SipApi.h"
#include "sip/SipCom/SipUtil.h"

namespace {

// Hands SIP messages traced by the stack to the callbacks in DidUror's mCBList, and writes them to
// the log where a callback is null. Transaction traces are sorted first: a transaction whose user
// pointer carries the id of an OPTIONS context is logged and reported to call trace, and its
// callback is not called. That report needs a trace condition matching the context's request URI
// or calling URI. Apart from the decoding failure hook, the hooks read DidUror::sInstance
// directly, so it must be set before they run.
unsigned long bcmSipTrcUl(uint64_t v) { return static_cast<unsigned long>(v); }

const char *dir(const SipTraceInfo &t) { return t.mIsSend == uTrue ? "SEND" : "RECV"; }
const char *retrans(const SipTraceInfo &t) { return t.mIsRetrans == uTrue ? "RETRANSMIT" : ""; }
// Gives 0 for a null text whatever mEncMsgLen says, so that it agrees with the empty string from
// text(). The two are passed as a pair to "%.*s", whose precision must be an int.
int textLen(const SipTraceInfo &t) {
  return t.mEncMsg != nullptr ? static_cast<int>(t.mEncMsgLen) : 0;
}
const char *text(const SipTraceInfo &t) { return t.mEncMsg != nullptr ? t.mEncMsg : ""; }

void condOf(AS_TRC_COND *cond, const char *uri) {
  // The zero fill also supplies the terminator of pttId, since at most its size less one is copied
  // below.
  memset(cond, 0, sizeof(*cond));
  // The party id holds less than a URI may: cut, always terminated.
  size_t n = strnlen(uri, sizeof(cond->pttId) - 1);
  memcpy(cond->pttId, uri, n);
  cond->protocol = 1;
}

}  // namespace

// Returns uTrue only when a condition matched and sipTrcReport took the report. A null argument, a
// text without CRLF or no match gives uFalse with nothing sent and the context unchanged.
Boolean bcmOptTrcReport(BcmOptCTX *pCTX, uint64_t trsId, const char *msg, uint32_t msgLen,
                        const SipTpInfo *pTpInfo) {
  if (pCTX == nullptr || msg == nullptr || pTpInfo == nullptr) return uFalse;
  const char *end = nullptr;
  // Written as i + 1 < msgLen because msgLen - 1 would wrap for an unsigned length of 0. Lengths 0
  // and 1 skip the loop and so count as having no first line.
  for (uint32_t i = 0; i + 1 < msgLen; i++) {
    if (msg[i] == '\r' && msg[i + 1] == '\n') {
      end = msg + i;
      break;
    }
  }
  if (end == nullptr) return uFalse;
  AS_TRC_COND req;
  AS_TRC_COND from;
  condOf(&req, pCTX->mOrgReqURI);
  condOf(&from, pCTX->mCallingURI);
  AS_TRC_CALL_ID job;
  memset(&job, 0, sizeof(job));
  // The calling URI is tried only when the request URI does not match; job then goes with
  // whichever matched.
  if (trcCond(&req, trsId, &job) != uTrue && trcCond(&from, trsId, &job) != uTrue) return uFalse;
  DidUror *u = DidUror::sInstance;
  // 126 characters of the first line at most.
  const size_t lineLen = static_cast<size_t>(end - msg);
  // A 40-character line is kept whole, while one of 300 is cut to 126 with its terminator at index
  // 126, so mBriefBuff needs at least 127 bytes. The buffer belongs to the shared instance, and
  // each report overwrites it.
  const size_t n = lineLen < 126 ? lineLen : 126;
  memcpy(u->mBriefBuff, msg, n);
  u->mBriefBuff[n] = '\0';
  // Stored before sending because the report is given the context's own copy. It stays there if
  // sending fails; only bcmOptFlag_IsTrc tells that a report went out.
  pCTX->mTrcJobs = job;
  // The report reads the detail to a terminator, which the stack's text need not have: it gets
  // a copy of the given length (only a matched message pays for it).
  const std::string detail(msg, msgLen);
  const SipAddress &rem = pTpInfo->mRemoteAddr;
  const SipAddress &loc = pTpInfo->mLocalAddr;
  const Boolean ok = sipTrcReport(trsId, &pCTX->mTrcJobs, 1, 1, rem.mHost.mValue, rem.mPort,
                                  loc.mHost.mValue, loc.mPort, u->mBriefBuff, detail.c_str());
  if (ok != uTrue) {
    ULOG(APP, MIN, "ERROR SEND TRACE DATA");
    return uFalse;
  }
  pCTX->mFlags |= bcmOptFlag_IsTrc;
  return uTrue;
}

void bcmSipTpDecodeFailEvent(SipEntity *, uint64_t, SipTpInfo tpInfo, char *pEncMsg,
                             uint32_t encMsgLen) {
  const char *fn = "bcmSipTpDecodeFailEvent";
  ULOG(APP, DEB1, "<%s> begin", fn);
  // The one line of a refused text: bounded and masked, whatever arrived.
  char text[kULogTextBufLen];
  uLogText(pEncMsg, pEncMsg != nullptr ? encMsgLen : 0, text, sizeof(text));
  // msgLen shows the length as received, which can exceed the text printed after it.
  ULOG(APP, MIN, "<%s> : Decoding fail... %s. msgLen(%u)\n%s", fn, STR_SipTpInfo(&tpInfo),
       encMsgLen, text);
  ULOG(APP, DEB1, "<%s> end", fn);
}

void bcmUnusalTraceFn(SipEntity *pEntity, SipTraceInfo traceInfo) {
  const char *fn = "bcmUnusalTraceFn";
  ULOG(APP, DEB1, "<%s> begin", fn);
  const BcmCBList &cb = DidUror::sInstance->mCBList;
  if (cb.mUnusalTraceFn != nullptr) {
    cb.mUnusalTraceFn(pEntity, traceInfo);
  } else {
    ULOG(APP, DEB3, "<%s> : NO CB", fn);
    // Logged at DEB0, unlike the DEB3 fallback of the other hooks.
    ULOG(APP, DEB0, "<%s> : Unusagel message...Tp(%s).msgLen(%u). %s %s\n%.*s", fn,
         STR_SipTpInfo(&traceInfo.mTpInfo), traceInfo.mEncMsgLen, dir(traceInfo),
         retrans(traceInfo), textLen(traceInfo), text(traceInfo));
  }
  ULOG(APP, DEB1, "<%s> end", fn);
}

void bcmSubsTraceFn(uint64_t subsId, SipTraceInfo traceInfo) {
  const char *fn = "bcmSubsTraceFn";
  ULOG(APP, DEB1, "<%s> begin", fn);
  const BcmCBList &cb = DidUror::sInstance->mCBList;
  if (cb.mSubsTraceFn != nullptr) {
    cb.mSubsTraceFn(subsId, traceInfo);
  } else {
    ULOG(APP, DEB3, "<%s> : NO CB", fn);
    ULOG(APP, DEB3, "<%s> : Subscription(%lx:%lu) message...Tp(%s).msgLen(%u). %s %s\n%.*s", fn,
         bcmSipTrcUl(subsId), bcmSipTrcUl(subsId), STR_SipTpInfo(&traceInfo.mTpInfo),
         traceInfo.mEncMsgLen, dir(traceInfo), retrans(traceInfo), textLen(traceInfo),
         text(traceInfo));
  }
  ULOG(APP, DEB1, "<%s> end", fn);
}

// msgId reaches only the callback; the fallback line leaves it out.
void bcmCallTraceFn(uint64_t callId, SipTraceInfo traceInfo, uint64_t msgId) {
  const char *fn = "bcmCallTraceFn";
  ULOG(APP, DEB1, "<%s> begin", fn);
  const BcmCBList &cb = DidUror::sInstance->mCBList;
  if (cb.mCallTraceFn != nullptr) {
    cb.mCallTraceFn(callId, traceInfo, msgId);
  } else {
    ULOG(APP, DEB3, "<%s> : NO CB", fn);
    ULOG(APP, DEB3, "<%s> : Call(%lx:%lu) message...Tp(%s).msgLen(%u). %s %s\n%.*s", fn,
         bcmSipTrcUl(callId), bcmSipTrcUl(callId), STR_SipTpInfo(&traceInfo.mTpInfo),
         traceInfo.mEncMsgLen, dir(traceInfo), retrans(traceInfo), textLen(traceInfo),
         text(traceInfo));
  }
  ULOG(APP, DEB1, "<%s> end", fn);
}

void bcmRegTraceFn(uint64_t bindId, SipTraceInfo traceInfo) {
  const char *fn = "bcmRegTraceFn";
  ULOG(APP, DEB1, "<%s> begin", fn);
  const BcmCBList &cb = DidUror::sInstance->mCBList;
  if (cb.mRegTraceFn != nullptr) {
    cb.mRegTraceFn(bindId, traceInfo);
  } else {
    ULOG(APP, DEB3, "<%s> : NO CB", fn);
    ULOG(APP, DEB3, "<%s> : Reg(%lx:%lu) message...Tp(%s).msgLen(%u). %s %s\n%.*s", fn,
         bcmSipTrcUl(bindId), bcmSipTrcUl(bindId), STR_SipTpInfo(&traceInfo.mTpInfo),
         traceInfo.mEncMsgLen, dir(traceInfo), retrans(traceInfo), textLen(traceInfo),
         text(traceInfo));
  }
  ULOG(APP, DEB1, "<%s> end", fn);
}

void bcmSipTrsTraceFn(SipEntity *pEntity, uint64_t trsId, SipTraceInfo trcInfo, uint64_t msgId) {
  const char *fn = "bcmSipTrsTraceFn";
  ULOG(APP, DEB1, "<%s> begin", fn);
  DidUror *u = DidUror::sInstance;
  void *ptr = nullptr;
  // The user pointer is read as a number, the context's id, and is not dereferenced here. A null
  // one means no id, and the transaction takes the ordinary path below.
  if (sipTrsGetTrUserPtr(u->mSipEntity, trsId, &ptr) == sipRtn_OK && ptr != nullptr &&
      bcmUtilGetBcsmType(reinterpret_cast<uintptr_t>(ptr)) == BCSM_TYPE_opt) {
    const BcmBcsmId id = reinterpret_cast<uintptr_t>(ptr);
    bcmUtilTrcLog(&trcInfo, "TRS");
    BcmOptCTX *ctx = bcmOptFindCTX(id);
    if (ctx == nullptr) {
      ULOG(APP, MIN, "<%s> : bcmOptFindCTX(%lx) fail", fn, bcmSipTrcUl(id));
      return;
    }
    // The result is not used: a message that matches no condition is an ordinary outcome.
    bcmOptTrcReport(ctx, trsId, trcInfo.mEncMsg,
                    trcInfo.mEncMsg != nullptr ? trcInfo.mEncMsgLen : 0, &trcInfo.mTpInfo);
    return;
  }
  if (u->mCBList.mTrsTraceFn != nullptr) {
    u->mCBList.mTrsTraceFn(pEntity, trsId, trcInfo, msgId);
  } else {
    ULOG(APP, DEB3, "<%s> : NO CB", fn);
    ULOG(APP, DEB3, "<%s> : Trs(%lx) message...Tp(%s).msgLen(%u). %s %s\n%.*s", fn,
         bcmSipTrcUl(trsId), STR_SipTpInfo(&trcInfo.mTpInfo), trcInfo.mEncMsgLen, dir(trcInfo),
         retrans(trcInfo), textLen(trcInfo), text(trcInfo));
  }
  ULOG(APP, DEB1, "<%s> end", fn);
}

// The summary a transaction keeps of its request, and the messages it builds from it: any
// response, a 100 Trying, the CANCEL of an INVITE and the ACK to a non-2xx final response.
#include <cstdint>
#include <cstring>
#include <string>

#include "base/Gen/GenKey.h"
#include "base/Util/ULog.h"
#include "sip/SipCom/SipApi.h"
#include "sip/SipCom/SipMsgApi.h"
#include "sip/SipCom/SipMsgStr.h"
#include "sip/SipCom/SipTrsEntity.h"
#include "sip/SipCom/SipUtil.h"

namespace {

constexpr uint32_t kSipTrsPTrcInfoLen = sizeof(SipTrsMsgInfo::mPTrcInfo);
constexpr uint32_t kSipTrsMaxReasonLen = sizeof(SipResponseLine::mReason) - 1;
constexpr uint32_t kSipTrsAckUriLen = 512;

SipMsgHdrValue hdr(const char *text) {
  SipMsgHdrValue v;
  v.mValue = const_cast<char *>(text);
  v.mLength = static_cast<uint32_t>(strlen(text));
  return v;
}

// The Request-URI of a request line at the head of text (len bytes) whose method word is
// method: into *uri, its length as result; 0 when the text starts otherwise.
size_t sentReqUri(const char *text, uint32_t len, const char *method, const char **uri) {
  const size_t m = strlen(method);
  if (len <= m + 1 || memcmp(text, method, m) != 0 || text[m] != ' ') return 0;
  const char *from = text + m + 1;
  const char *end = text + len;
  const char *sp = static_cast<const char *>(memchr(from, ' ', static_cast<size_t>(end - from)));
  if (sp == nullptr || sp == from) return 0;
  const size_t n = static_cast<size_t>(sp - from);
  // One token up to the version, within the first line.
  if (memchr(from, '\r', n) != nullptr || memchr(from, '\n', n) != nullptr) return 0;
  *uri = from;
  return n;
}

}  // namespace

SipRtn SipTrs::mSaveMsgInfo(SipMsgId msgId, Boolean isRecv) {
  if (msgId == 0) {
    ULOG(LIBPS, MIN, "SipTrs::mSaveMsgInfo] msgId is NULL");
    return sipRtn_BadArg;
  }
  SipTrsMsgInfo &mi = mMsgInfo;
  SipRspCls cls = sipRspCls_none;
  unsigned short code = 0;
  SipRtn rc = sipMsgGetType(msgId, &mi.mMethod, &cls, &code);
  if (rc == sipRtn_OK) {
    mi.mMsgType = code != 0 ? sipMsgType_Response : sipMsgType_Request;
    memset(&mi.mStartLine, 0, sizeof(mi.mStartLine));
    rc = sipMsgGetValue(msgId, sipMsgPDU_StartLine, &mi.mStartLine, sizeof(mi.mStartLine), 0);
  }
  if (rc != sipRtn_OK) {
    ULOG(LIBPS, MIN, "SipTrs::mSaveMsgInfo] sipMsgGetValue() Fail(%s)", STR_SipRtn(rc));
    return rc;
  }
  if (code != 0) return sipRtn_OK;

  memset(&mi.mFrom, 0, sizeof(mi.mFrom));
  memset(&mi.mTo, 0, sizeof(mi.mTo));
  memset(&mi.mCallId, 0, sizeof(mi.mCallId));
  memset(&mi.mCSeq, 0, sizeof(mi.mCSeq));
  // A request of this node's own other than an INVITE builds nothing from its From and To
  // (no CANCEL, no ACK): one the typed record cannot hold (a stray 2xx's BYE carries them as the
  // 2xx wrote them, a tag or display name past the record among them) leaves them out of the
  // summary and still goes, resent and answered as any.
  const bool typedOptional = !isRecv && mIsClientTrs && mi.mMethod != sipMethod_INVITE;
  auto party = [&](SipMsgPDU pdu, SipFromTo *v) {
    SipRtn prc = sipMsgGetValue(msgId, pdu, v, sizeof(*v), 0);
    if (prc != sipRtn_OK && typedOptional) {
      ULOG(LIBPS, DEB0, "SipTrs::mSaveMsgInfo] %s not kept(%s): sent as written",
           sipMsgPDU2HeaderName(pdu), STR_SipRtn(prc));
      memset(v, 0, sizeof(*v));
      prc = sipRtn_OK;
    }
    return prc;
  };
  if ((rc = party(sipMsgPDU_From, &mi.mFrom)) != sipRtn_OK ||
      (rc = party(sipMsgPDU_To, &mi.mTo)) != sipRtn_OK ||
      (rc = sipMsgGetValue(msgId, sipMsgPDU_CallId, &mi.mCallId, sizeof(mi.mCallId), 0)) !=
          sipRtn_OK ||
      (rc = sipMsgGetValue(msgId, sipMsgPDU_CSeq, &mi.mCSeq, sizeof(mi.mCSeq), 0)) != sipRtn_OK) {
    ULOG(LIBPS, MIN, "SipTrs::mSaveMsgInfo] sipMsgGetValue() Fail(%s)", STR_SipRtn(rc));
    return rc;
  }

  unsigned int cnt = 0;
  if ((rc = sipMsgGetValueCount(msgId, sipMsgPDU_Via, &cnt)) != sipRtn_OK) {
    ULOG(LIBPS, MIN, "SipTrs::mSaveMsgInfo] sipMsgGetValueCount() Fail(%s)", STR_SipRtn(rc));
    return rc;
  }
  mi.mViaCnt = 0;
  mi.mVias[0] = '\0';
  size_t used = 0;
  for (unsigned int i = 0; i < cnt; i++) {
    SipMsgHdrValue v = {nullptr, 0};
    if ((rc = sipMsgGetHdrValue(msgId, "Via", &v, i)) != sipRtn_OK) {
      ULOG(LIBPS, MIN, "SipTrs::mSaveMsgInfo] sipMsgGetHdrValue() Fail(%s)", STR_SipRtn(rc));
      return rc;
    }
    if (used + v.mLength + 1 > sizeof(mi.mVias)) {
      ULOG(LIBPS, MIN, "SipTrs::mSaveMsgInfo] %u Vias longer than the summary holds(%u octets)",
           cnt, static_cast<unsigned>(sizeof(mi.mVias)));
      return sipRtn_ResourceLimit;
    }
    char *to = mi.mVias + used;
    memcpy(to, v.mValue, v.mLength);
    to[v.mLength] = '\0';
    used += v.mLength + 1;
    ULOG(LIBPS, DEB3, "SipTrs::mSaveMsgInfo] ViaValue[%d]:%s", static_cast<int>(i), to);
  }
  mi.mViaCnt = cnt;

  SipMsgHdrValue trc = {nullptr, 0};
  if (sipMsgGetHdrValue(msgId, "P-Trc-Info", &trc, 0) == sipRtn_OK) {
    if (trc.mLength >= kSipTrsPTrcInfoLen) {
      // Too long for its slot: not kept, the rest of the summary is.
      ULOG(LIBPS, MIN, "SipTrs::mSaveMsgInfo] PTrcInfo Length(%d) >= %d. not kept",
           static_cast<int>(trc.mLength), static_cast<int>(kSipTrsPTrcInfoLen));
    } else {
      memcpy(mi.mPTrcInfo, trc.mValue, trc.mLength);
      mi.mPTrcInfo[trc.mLength] = '\0';
      ULOG(LIBPS, DEB3, "SipTrs::mSaveMsgInfo] PTrcInfo[%s]", mi.mPTrcInfo);
    }
  }

  SipMsgPDU pdu;
  if (isRecv)
    pdu = sipMsgPDU_RecRoute;
  else if (mi.mMethod == sipMethod_INVITE)
    pdu = sipMsgPDU_Route;
  else
    return sipRtn_OK;
  if ((rc = sipMsgGetValueCount(msgId, pdu, &cnt)) != sipRtn_OK) {
    ULOG(LIBPS, MIN, "SipTrs::mSaveMsgInfo] sipMsgGetValueCount() Fail(%s)", STR_SipRtn(rc));
    return rc;
  }
  if (cnt > SIP_TRS_MAX_ROUTE_NUM) {
    ULOG(LIBPS, MIN, "SipTrs::mSaveMsgInfo] route Cnt(%d) > SIP_TRS_MAX_ROUTE_NUM(%d)",
         static_cast<int>(cnt), static_cast<int>(SIP_TRS_MAX_ROUTE_NUM));
    return sipRtn_ResourceLimit;
  }
  ULOG(LIBPS, DEB3, "SipTrs::mSaveMsgInfo] Route Cnt:%d", static_cast<int>(cnt));
  const char *name = sipMsgPDU2HeaderName(pdu);
  for (unsigned int i = 0; i < cnt; i++) {
    SipMsgHdrValue v = {nullptr, 0};
    if ((rc = sipMsgGetHdrValue(msgId, name, &v, i)) != sipRtn_OK) {
      ULOG(LIBPS, MIN, "SipTrs::mSaveMsgInfo] sipMsgGetValue() Fail(%s)", STR_SipRtn(rc));
      return rc;
    }
    // The entry's own text: the blanks and folds around it are not kept (nor measured).
    v = sipMsgTrim(v);
    ULOG(LIBPS, DEB3, "SipTrs::mSaveMsgInfo] RouteValue Length:%d", static_cast<int>(v.mLength));
    if (v.mLength >= SIP_TRS_MAX_ROUTE_LEN) {
      ULOG(LIBPS, MIN, "SipTrs::mSaveMsgInfo] hdrValue.mLength(%d) >= SIP_TRS_MAX_ROUTE_LEN(%d)",
           static_cast<int>(v.mLength), static_cast<int>(SIP_TRS_MAX_ROUTE_LEN));
      return sipRtn_InternalErr;
    }
    memcpy(mi.mRoute[i], v.mValue, v.mLength);
    mi.mRoute[i][v.mLength] = '\0';
  }
  mi.mRouteCnt = cnt;
  return sipRtn_OK;
}

SipRtn SipTrs::mMakeMsgAs(SipMsgId *pMsgId, SipMethod cseqMethod, Boolean withVia,
                          const char *caller) {
  SipMsgId id = 0;
  SipRtn rc = sipMsgCreate(&id);
  if (rc != sipRtn_OK) {
    ULOG(LIBPS, MIN, "SipTrs::%s] sipMsgCreate() Fail(%s)", caller, STR_SipRtn(rc));
    return rc;
  }
  SipCSeqValue cseq = mMsgInfo.mCSeq;
  if (cseqMethod != mMsgInfo.mCSeq.mMethod) {
    cseq.mMethod = cseqMethod;
    cseq.bit_mask = static_cast<uint16_t>(cseq.bit_mask & ~SipCSeqValue_ext_present);
    cseq.mExt[0] = '\0';
  }
  auto fail = [&](const char *line) {
    ULOG(LIBPS, MIN, "SipTrs::%s] %s Fail(%s)", caller, line, STR_SipRtn(rc));
    sipMsgDelete(id);
    return rc;
  };
  if ((rc = sipMsgAddValue(id, sipMsgPDU_From, &mMsgInfo.mFrom, sizeof(mMsgInfo.mFrom), uFalse)) !=
          sipRtn_OK ||
      (rc = sipMsgAddValue(id, sipMsgPDU_To, &mMsgInfo.mTo, sizeof(mMsgInfo.mTo), uFalse)) !=
          sipRtn_OK ||
      (rc = sipMsgAddValue(id, sipMsgPDU_CallId, &mMsgInfo.mCallId, sizeof(mMsgInfo.mCallId),
                           uFalse)) != sipRtn_OK ||
      (rc = sipMsgAddValue(id, sipMsgPDU_CSeq, &cseq, sizeof(cseq), uFalse)) != sipRtn_OK)
    return fail("sipMsgAddValue()");
  if (mMsgInfo.mPTrcInfo[0] != '\0') {
    SipRtn trc = sipMsgAddHdrValue(id, "P-Trc-Info", hdr(mMsgInfo.mPTrcInfo), uFalse);
    if (trc != sipRtn_OK)
      ULOG(LIBPS, MIN, "SipTrs::mMakeMsg] sipMsgAddValue(P-Trc-Info) Fail(%s)", STR_SipRtn(trc));
  }
  if (withVia) {
    const char *via = mMsgInfo.mVias, *end = mMsgInfo.mVias + sizeof(mMsgInfo.mVias);
    for (uint32_t i = 0; i < mMsgInfo.mViaCnt && via < end; i++) {
      if ((rc = sipMsgAddHdrValue(id, "Via", hdr(via), uTrue)) != sipRtn_OK)
        return fail("sipMsgAddValue()");
      via += strnlen(via, static_cast<size_t>(end - via)) + 1;
    }
  }
  *pMsgId = id;
  return sipRtn_OK;
}

SipRtn SipTrs::mMakeMsg(SipMsgId *pMsgId, Boolean isCancel) {
  return mMakeMsgAs(pMsgId, isCancel ? sipMethod_CANCEL : mMsgInfo.mCSeq.mMethod,
                    isCancel ? uFalse : uTrue, "mMakeMsg");
}

SipRtn SipTrs::mAddContentLen(SipMsgId msgId) {
  if (msgId == 0) {
    ULOG(LIBPS, MIN, "SipTrs::mAddContentLen] msgId is NULL");
    return sipRtn_BadArg;
  }
  SipRtn rc = sipMsgAddHdrValue(msgId, "Content-Length", hdr("0"), uFalse);
  if (rc != sipRtn_OK)
    ULOG(LIBPS, MIN, "SipTrs::mMake100Trying] sipMsgAddValue() Fail(%s)", STR_SipRtn(rc));
  return rc;
}

SipRtn SipTrs::mMakeStatus(uint16_t code, const char *reason, SipMsgId *pMsgId, bool routes,
                           const char *caller) {
  SipMsgId id = 0;
  SipRtn rc = mMakeMsg(&id, uFalse);
  if (rc != sipRtn_OK) {
    ULOG(LIBPS, MIN, "SipTrs::%s] mMakeMsg() Fail(%s)", caller, STR_SipRtn(rc));
    return rc;
  }
  SipStartLineValue sl;
  memset(&sl, 0, sizeof(sl));
  sl.choice = SipStartLineValue_mResponse_chosen;
  sl.u.mResponse.mStatusCode = code;
  if (reason != nullptr) {
    ULOG(LIBPS, DEB3, "SipTrs::%s] pReason:%s", caller, reason);
    memcpy(sl.u.mResponse.mReason, reason, strlen(reason));
  } else {
    rc = sipTrsUtilSetDftReason(mTrsEntity->mEntity, code, sl.u.mResponse.mReason,
                                sizeof(sl.u.mResponse.mReason));
    if (rc != sipRtn_OK) {
      ULOG(LIBPS, MIN, "SipTrs::%s] sipTrsUtilSetDftReason(%d) Fail(%s)", caller,
           static_cast<int>(code), STR_SipRtn(rc));
      sipMsgDelete(id);
      return rc;
    }
  }
  if ((rc = sipMsgAddValue(id, sipMsgPDU_StartLine, &sl, sizeof(sl), uFalse)) != sipRtn_OK) {
    ULOG(LIBPS, MIN, "SipTrs::%s] sipMsgAddValue() Fail(%s)", caller, STR_SipRtn(rc));
    sipMsgDelete(id);
    return rc;
  }
  if (routes) {
    for (uint32_t i = 0; i < mMsgInfo.mRouteCnt && i < SIP_TRS_MAX_ROUTE_NUM; i++) {
      if ((rc = sipMsgAddHdrValue(id, "Record-Route", hdr(mMsgInfo.mRoute[i]), uTrue)) !=
          sipRtn_OK) {
        ULOG(LIBPS, MIN, "SipTrs::%s] sipMsgAddValue() Fail(%s)", caller, STR_SipRtn(rc));
        sipMsgDelete(id);
        return rc;
      }
    }
  }
  if (mTpInfo.mProtocol == sipProtocol_tcp && (rc = mAddContentLen(id)) != sipRtn_OK) {
    ULOG(LIBPS, MIN, "SipTrs::%s] mAddContentLen(%d) Fail(%s)", caller, static_cast<int>(id),
         STR_SipRtn(rc));
    sipMsgDelete(id);
    return rc;
  }
  *pMsgId = id;
  return sipRtn_OK;
}

SipRtn SipTrs::mMakeResponse(uint16_t rspCode, SipMsgId *pMsgId, const char *pReason) {
  if (rspCode == 0 || pMsgId == nullptr) {
    ULOG(LIBPS, MIN, "SipTrs::mMakeResponse] rspCode(%d) or pMsgId(%p) is NULL",
         static_cast<int>(rspCode), static_cast<void *>(pMsgId));
    return sipRtn_BadArg;
  }
  if (mMsgInfo.mCSeq.mMethod == sipMethod_ACK) {
    ULOG(LIBPS, MIN, "SipTrs::mMakeResponse] Method is ACK. Do not make response");
    return sipRtn_BadArg;
  }
  // The status line holds at most 128 characters of reason; a longer one is not cut.
  if (pReason != nullptr && strlen(pReason) > kSipTrsMaxReasonLen) {
    ULOG(LIBPS, MIN, "SipTrs::mMakeResponse] pReason length(%d) > %d",
         static_cast<int>(strlen(pReason)), static_cast<int>(kSipTrsMaxReasonLen));
    return sipRtn_InvalParam;
  }
  bool routes = mMsgInfo.mMethod != sipMethod_REGISTER &&
                ((rspCode >= 180 && rspCode <= 189) || (rspCode >= 200 && rspCode <= 299));
  SipRtn rc = mMakeStatus(rspCode, pReason, pMsgId, routes, "mMakeResponse");
  if (rc != sipRtn_OK) return rc;
  mMadeRsp = *pMsgId;
  // A failure of this node's own to a non-INVITE request: the request met again is refused
  // again, so no record waits for its retransmissions. A challenge's nonce is state the next
  // request answers, and an INVITE's answer waits for its ACK.
  if (!mIsClientTrs && rspCode >= 400 && rspCode != 401 && rspCode != 407 &&
      mMsgInfo.mMethod != sipMethod_INVITE)
    sipMsgSetRefusal(*pMsgId);
  if (mRepeat) sipMsgSetRepeat(*pMsgId);
  return rc;
}

SipRtn SipTrs::mMake100Trying(SipMsgId *pTrying) {
  if (pTrying == nullptr) {
    ULOG(LIBPS, MIN, "Make100Trying] pTrying is NULL");
    return sipRtn_BadArg;
  }
  return mMakeStatus(100, "Trying", pTrying, false, "mMake100Trying");
}

SipRtn SipTrs::mMakeRequest(SipMethod method, SipMsgId *pMsgId, const char *caller) {
  SipMsgId id = 0;
  bool cancel = method == sipMethod_CANCEL;
  SipRtn rc = mMakeMsgAs(&id, method, uFalse, caller);
  if (rc != sipRtn_OK) {
    ULOG(LIBPS, MIN, "SipTrs::%s] mMakeMsg() Fail(%s)", caller, STR_SipRtn(rc));
    return rc;
  }
  auto fail = [&](const char *line) {
    ULOG(LIBPS, MIN, "SipTrs::%s] %s Fail(%s)", caller, line, STR_SipRtn(rc));
    sipMsgDelete(id);
    return rc;
  };
  SipStartLineValue sl = mMsgInfo.mStartLine;
  sl.choice = SipStartLineValue_mRequest_chosen;
  sl.u.mRequest.mMethod = method;
  sl.u.mRequest.bit_mask =
      static_cast<uint16_t>(sl.u.mRequest.bit_mask & ~SipRequestLine_ext_present);
  sl.u.mRequest.mExt[0] = '\0';
  if ((rc = sipMsgAddValue(id, sipMsgPDU_StartLine, &sl, sizeof(sl), uFalse)) != sipRtn_OK)
    return fail(cancel ? "sipMsgAddValue()" : "sipMsgAddValue(StartLine)");
  // The typed line keeps only the URI parameters it has fields for; the INVITE's kept text
  // still holds its Request-URI as it left, which the CANCEL and the ACK repeat (RFC 3261 9.1,
  // 17.1.1.3).
  const char *sentUri = nullptr;
  const size_t sentLen = mSentReqUri(&sentUri);
  if (sentLen != 0) {
    const std::string line = std::string(STR_SipMethod(method, uTrue)) + " " +
                             std::string(sentUri, sentLen) + " SIP/2.0";
    const char *name = sipMsgPDU2HeaderName(sipMsgPDU_StartLine);
    if ((rc = sipMsgDelValue(id, sipMsgPDU_StartLine, 0)) != sipRtn_OK ||
        (rc = sipMsgAddHdrValue(id, name, hdr(line.c_str()), uFalse)) != sipRtn_OK)
      return fail("sipMsgAddHdrValue(StartLine)");
  }
  // The CANCEL and the ACK take the INVITE's Route (RFC 3261 9.1, 17.1.1.3).
  const bool routed = cancel || method == sipMethod_ACK;
  if (routed) {
    for (uint32_t i = 0; i < mMsgInfo.mRouteCnt && i < SIP_TRS_MAX_ROUTE_NUM; i++)
      if ((rc = sipMsgAddHdrValue(id, "Route", hdr(mMsgInfo.mRoute[i]), uTrue)) != sipRtn_OK)
        return fail("sipMsgAddValue()");
  }
  if (mTpInfo.mProtocol == sipProtocol_tcp && (rc = mAddContentLen(id)) != sipRtn_OK) {
    ULOG(LIBPS, MIN, "SipTrs::%s] mAddContentLen(%d) Fail(%s)", caller, static_cast<int>(id),
         STR_SipRtn(rc));
    sipMsgDelete(id);
    return rc;
  }
  if (routed && (rc = sipMsgAddHdrValue(id, "Max-Forwards", hdr("70"), uFalse)) != sipRtn_OK)
    return fail("sipMsgAddHdrValue()");
  *pMsgId = id;
  return sipRtn_OK;
}

size_t SipTrs::mSentReqUri(const char **uri) const {
  // Once the ACK of a non-2xx went out, the kept text and summary are that ACK's, with the
  // same Request-URI; the ACK of a 2xx names the remote target instead.
  const SipMethod m = mMsgInfo.mMethod;
  if (uri == nullptr || mEncMsgLen >= sizeof(mEncBuffer) ||
      !(m == sipMethod_INVITE || (m == sipMethod_ACK && !m2XXRcvd)))
    return 0;
  return sentReqUri(mEncBuffer, mEncMsgLen, STR_SipMethod(m, uTrue), uri);
}

SipRtn SipTrs::mMakeCancelMsg(SipMsgId *pMsgId) {
  if (pMsgId == nullptr) {
    ULOG(LIBPS, MIN, "SipTrs::mMakeCancelMsg] pMsgId is NULL");
    return sipRtn_BadArg;
  }
  return mMakeRequest(sipMethod_CANCEL, pMsgId, "mMakeCancelMsg");
}

SipRtn SipTrs::mMakeNon2xxACK(SipMsgId non2xx, SipMsgId *pACKId) {
  if (non2xx == 0 || pACKId == nullptr) return sipRtn_BadArg;
  SipToValue to;
  memset(&to, 0, sizeof(to));
  SipRtn rc = sipMsgGetValue(non2xx, sipMsgPDU_To, &to, sizeof(to), 0);
  if (rc != sipRtn_OK) {
    ULOG(LIBPS, MIN, "SipTrs::mMakeNon2xxACK] sipMsgGetValue(To) Fail(%s)", STR_SipRtn(rc));
    return rc;
  }
  SipMsgId id = 0;
  if ((rc = mMakeRequest(sipMethod_ACK, &id, "mMakeNon2xxACK")) != sipRtn_OK) return rc;
  // The ACK carries the response's To, with its tag.
  if ((rc = sipMsgChgValue(id, sipMsgPDU_To, &to, sizeof(to), 0)) != sipRtn_OK) {
    ULOG(LIBPS, MIN, "SipTrs::mMakeNon2xxACK] sipMsgChgValue(To) Fail(%s)", STR_SipRtn(rc));
    sipMsgDelete(id);
    return rc;
  }
  *pACKId = id;
  return sipRtn_OK;
}

namespace {

// The request method of the dialog a 2xx made, from transaction trs's summary: to the 2xx's
// Contact (else the INVITE's Request-URI as sent), its To, the INVITE's Route, CSeq number num.
SipRtn dialogRequest(SipTrs *trs, SipMethod method, SipMsgId rsp, uint32_t num, SipMsgId *pMsgId) {
  SipMsgId id = 0;
  SipRtn rc = trs->mMakeNon2xxACK(rsp, &id);
  if (rc != sipRtn_OK) return rc;
  auto fail = [&](const char *line) {
    ULOG(LIBPS, MIN, "SipTrs::mAckLetGo] %s Fail(%s)", line, STR_SipRtn(rc));
    sipMsgDelete(id);
    return rc;
  };
  SipContactValue contact;
  memset(&contact, 0, sizeof(contact));
  char uri[kSipTrsAckUriLen];
  unsigned int len = 0;
  std::string target;
  const char *sent = nullptr;
  if (sipMsgGetValue(rsp, sipMsgPDU_Contact, &contact, sizeof(contact), 0) == sipRtn_OK &&
      sipMsgEncodeSipUri2ReqUri(&contact.mUri, uri, sizeof(uri) - 1, &len) == sipRtn_OK)
    target.assign(uri, len < sizeof(uri) ? len : sizeof(uri) - 1);
  else if (const size_t n = trs->mSentReqUri(&sent); n != 0)
    target.assign(sent, n);
  if (target.empty()) {
    rc = sipRtn_NotExist;
    return fail("Request-URI");
  }
  const std::string line = std::string(STR_SipMethod(method, uTrue)) + " " + target + " SIP/2.0";
  const char *name = sipMsgPDU2HeaderName(sipMsgPDU_StartLine);
  if ((rc = sipMsgDelValue(id, sipMsgPDU_StartLine, 0)) != sipRtn_OK ||
      (rc = sipMsgAddHdrValue(id, name, hdr(line.c_str()), uFalse)) != sipRtn_OK)
    return fail("sipMsgAddHdrValue(StartLine)");
  SipCSeqValue cseq;
  memset(&cseq, 0, sizeof(cseq));
  if ((rc = sipMsgGetValue(id, sipMsgPDU_CSeq, &cseq, sizeof(cseq), 0)) != sipRtn_OK)
    return fail("sipMsgGetValue(CSeq)");
  cseq.mCount = num;
  cseq.mMethod = method;
  if ((rc = sipMsgChgValue(id, sipMsgPDU_CSeq, &cseq, sizeof(cseq), 0)) != sipRtn_OK)
    return fail("sipMsgChgValue(CSeq)");
  *pMsgId = id;
  return sipRtn_OK;
}

}  // namespace

uint64_t sipTrsToTagKey(SipMsgId rsp) {
  SipToValue to;
  memset(&to, 0, sizeof(to));
  if (sipMsgGetValue(rsp, sipMsgPDU_To, &to, sizeof(to), 0) != sipRtn_OK) return 0;
  const auto *tag = reinterpret_cast<const unsigned char *>(to.mTag);
  const auto len = static_cast<uint32_t>(strnlen(to.mTag, sizeof(to.mTag)));
  return (static_cast<uint64_t>(genEvaHash(tag, len, 0)) << 32) | genEvaHash(tag, len, len + 1);
}

SipRtn SipTrs::mAckLetGo(SipMsgId rsp, bool held) {
  SipMethod method = sipMethod_EXTENSION;
  SipRspCls cls = sipRspCls_none;
  unsigned short code = 0;
  SipRtn rc = sipMsgGetType(rsp, &method, &cls, &code);
  if (rc != sipRtn_OK || code < 200) return rc;
  const uint32_t num = mMsgInfo.mCSeq.mCount;
  // Each 2xx with a To tag of its own is a dialog of its own (RFC 3261 13.2.2.4): ACKed and
  // ended; a repeat of one already ended gets its ACK again only.
  const uint64_t dialog = code < 300 ? sipTrsToTagKey(rsp) : 0;
  bool repeat = false;
  for (uint32_t i = 0; i < mLetGo2xxNum && i < kSipTrsLetGo2xxMax; i++)
    repeat = repeat || mLetGo2xx[i] == dialog;
  SipMsgId ack = 0;
  rc = code < 300 ? dialogRequest(this, sipMethod_ACK, rsp, num, &ack) : mMakeNon2xxACK(rsp, &ack);
  if (rc != sipRtn_OK) return rc;
  SipTpInfo tp = mTpInfo;
  if (held) {
    // Its user's ACK stays the one kept, for the repeats of its user's 2xx: this one leaves on
    // its own, with a Via of this node's, each repeat of its 2xx getting one built again.
    if (!mTrsEntity->mDoViaControl || (rc = mSetOwnVia(ack)) == sipRtn_OK)
      rc = sipTpSend(mTrsEntity->mEntity, ack, tp, nullptr, nullptr);
    sipMsgDelete(ack);
  } else {
    // The ACK kept answers the repeats of the 2xx it acknowledged, from now on this one's.
    if (code < 300 && mAckTmrId != 0) {
      bkMTmCancel(mTrsEntity->mBkWorld, mAckTmrId);
      mAckTmrId = 0;
    }
    rc = mSend(ack, uFalse, nullptr, nullptr, code < 300 ? &tp : nullptr, uFalse);
    if (rc != sipRtn_OK) sipMsgDelete(ack);
  }
  if (rc != sipRtn_OK) {
    ULOG(LIBPS, MIN, "SipTrs::mAckLetGo] TrsId=%d ACK to %u not sent(%s)",
         static_cast<int>(mTrsIdx), static_cast<unsigned>(code), STR_SipRtn(rc));
    return rc;
  }
  ULOG(LIBPS, INFO, "SipTrs::mAckLetGo] TrsId=%d ACK to %u of %s", static_cast<int>(mTrsIdx),
       static_cast<unsigned>(code), held ? "another fork than its user's" : "an INVITE let go");
  if (code >= 300 || repeat) return sipRtn_OK;
  mLetGo2xx[mLetGo2xxNum++ % kSipTrsLetGo2xxMax] = dialog;
  // A re-INVITE's 2xx opened no session: the dialog it came on is its user's, which goes on.
  if (!held && mLetGoReInvite) return sipRtn_OK;
  // Its user is done with the session the 2xx opened: it ends (RFC 3261 15), on a transaction
  // of the stack's own that goes once answered. A far end that already ended it answers 481.
  SipMsgId bye = 0;
  SipTrs *byeTrs = nullptr;
  if ((rc = dialogRequest(this, sipMethod_BYE, rsp, num + 1, &bye)) != sipRtn_OK) return rc;
  if ((rc = mTrsEntity->mCreateTrs(tp, &byeTrs, uTrue, nullptr, false, SipTrsRoom::bye)) !=
           sipRtn_OK ||
      byeTrs == nullptr) {
    ULOG(LIBPS, MIN, "SipTrs::mAckLetGo] TrsId=%d BYE not sent: no transaction(%s)",
         static_cast<int>(mTrsIdx), STR_SipRtn(rc));
    sipMsgDelete(bye);
    return rc;
  }
  byeTrs->mUserType = sipUserType_None;
  if ((rc = byeTrs->mSend(bye, uFalse, nullptr, nullptr, nullptr, uFalse)) != sipRtn_OK) {
    ULOG(LIBPS, MIN, "SipTrs::mAckLetGo] TrsId=%d BYE not sent(%s)", static_cast<int>(mTrsIdx),
         STR_SipRtn(rc));
    sipMsgDelete(bye);
  }
  mTrsEntity->mDeleteTrs(byeTrs, rc == sipRtn_OK ? uFalse : uTrue);
  return rc;
}

SipRtn SipTrs::mCancelOwn() {
  SipTrsEntity *te = mTrsEntity;
  SipTrsId id = 0;
  SipRtn rc = te->mMakeCancelTrs(mTrsIdx, nullptr, &id);
  SipTrs *cancel = rc == sipRtn_OK ? te->mFindTrs(id) : nullptr;
  if (cancel == nullptr) return rc != sipRtn_OK ? rc : sipRtn_NotExist;
  cancel->mUserType = sipUserType_None;
  SipMsgId msg = 0;
  if ((rc = mMakeCancelMsg(&msg)) == sipRtn_OK &&
      (rc = cancel->mSend(msg, uFalse, nullptr, nullptr, nullptr, uFalse)) != sipRtn_OK)
    sipMsgDelete(msg);
  // Sent, it goes once it ends; not sent, at once.
  te->mDeleteTrs(cancel, rc == sipRtn_OK ? uFalse : uTrue);
  return rc;
}

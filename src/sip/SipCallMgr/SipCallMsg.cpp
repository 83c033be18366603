/*
 * Builds a call's requests and responses through the dialog layer, and turns To tags, option tags,
 * URIs and event numbers into forms the call manager can use. Both builders check their pointers,
 * hand over to a replacement builder if one is set, then validate the call id and method, and
 * write the caller's message id as the last step. A request goes on the determined dialog, while a
 * response may move to another dialog of the call where a request is still pending. Option tags
 * pass through one scanner that either adds or clears bits of a mask. The replacement pointers and
 * the URI scratch structure are process-wide, so concurrent callers would share them.
 */
#include "sip/SipCallMgr/SipCallMsg.h"

#include <cstdio>
#include <cstring>

#include "base/Util/ULog.h"
#include "sip/SipCallMgr/SipCallSess.h"
#include "sip/SipCom/SipEvt.h"
#include "sip/SipCom/SipMsgApi.h"
#include "sip/SipCom/SipMsgStr.h"
#include "sip/SipCom/SipUtil.h"
#include "sip/SipDlg/SipDlgApi.h"

namespace {
// Null selects the dialog layer. Each pointer is tested on its own, so one builder can be replaced
// while the other stays real.
SipCallMakeRequestFn s_req = nullptr;
SipCallMakeResponseFn s_rsp = nullptr;

// One option tag and its mask bit. The first four entries must agree with the constants of
// sipCallTag, which the handlers test; a set 0x4 cannot tell "privacy" from "replaces".
struct TagBit {
  const char *mTag;
  uint32_t mBit;
};
// Looked up in this order; the first match wins.
constexpr TagBit kTags[] = {
    {"100rel", 0x1},
    {"timer", 0x2},
    {"privacy", 0x4},
    {"replaces", 0x4},
    {"path", 0x10},
    {"gruu", 0x20},
    {"join", 0x40},
    {"early-session", 0x80},
    {"sec-agree", 0x100},
    {"precondition", 0x200},
    {"pref", 0x400},
    {"histinfo", 0x800},
    {"resource-priority", 0x1000},
    {"answermode", 0x2000},
    {"ice", 0x4000},
    {"multiple-refer", 0x8000},
    {"norefersub", 0x10000},
    {"sdp-anat", 0x20000},
    {"tdialog", 0x40000},
    {"eventlist", 0x80000},
    {"from-change", 0x100000},
    {"recipient-list-invite", 0x200000},
    {"recipient-list-message", 0x400000},
    {"recipient-list-subscribe", 0x800000},
};

// The methods a request can be built for. SUBSCRIBE, MESSAGE, PUBLISH, PING and extension methods
// are missing, so the call can answer them here but not originate them.
bool builtMethod(SipMethod m) {
  switch (m) {
    case sipMethod_INVITE:
    case sipMethod_ACK:
    case sipMethod_BYE:
    case sipMethod_CANCEL:
    case sipMethod_OPTIONS:
    case sipMethod_NOTIFY:
    case sipMethod_PRACK:
    case sipMethod_REFER:
    case sipMethod_INFO:
    case sipMethod_UPDATE:
      return true;
    default:
      return false;
  }
}

// A response is built to any request the call takes, whatever its method.
bool answeredMethod(SipMethod m) { return builtMethod(m) || sipCallIsSubMethod(m); }

// The determined dialog of a record, read within its list whoever wrote it.
SipDlgId sipCallMsgDetDlg(const SipCallCtx *c) {
  return c->dlgInfo.mDetDlgIdx < kSipCallMaxDlg ? c->dlgInfo.dlgList[c->dlgInfo.mDetDlgIdx].mDlgId
                                                : 0;
}

// The response flag widens the accepted methods: a MESSAGE passes as a response and is refused as
// a request. REGISTER is refused either way, since neither list holds it.
Boolean checkCall(const SipCallCtx *c, SipMethod method, bool response = false) {
  if (c->callId == 0) {
    ULOG(LIBPS, MIN, "SipCallId is invalid");
    return uFalse;
  }
  if (!(response ? answeredMethod(method) : builtMethod(method))) {
    ULOG(LIBPS, MIN, "callId:0x%lx) invalid SIP method(method:%s)", c->callId,
         STR_SipMethod(method, uFalse));
    return uFalse;
  }
  return uTrue;
}

// Shared by the add and clear entry points. With the values 100rel and timer, adding turns a mask
// of 0 into 0x3, and clearing turns 0x7 into 0x4.
void scanTags(SipMsgId msgId, const char *header, uint32_t *pTagBit, bool add) {
  if (msgId == 0) {
    ULOG(LIBPS, MIN, "SipMsgId is invalid");
    return;
  }
  if (header == nullptr || header[0] == '\0') {
    ULOG(LIBPS, DEB2, "%s is NULL or null value", "header");
    return;
  }
  if (pTagBit == nullptr) {
    ULOG(LIBPS, DEB2, "%s is NULL", "pTagBit");
    return;
  }
  unsigned int cnt = 0;
  if (sipMsgGetHdrValueCount(msgId, header, &cnt) != sipRtn_OK) return;
  ULOG(LIBPS, DEB2, "sipMsgGetHdrValueCount(%s) cnt(%d)", header, cnt);
  for (unsigned int i = 0; i < cnt; ++i) {
    SipMsgHdrValue v{nullptr, 0};
    // A value that cannot be read, or a tag without a bit, is skipped on its own; the values after
    // it still count.
    if (sipMsgGetHdrValue(msgId, header, &v, i) != sipRtn_OK || v.mValue == nullptr) continue;
    const uint32_t bit = sipCallUtilTagBitOf(v.mValue, v.mLength);
    if (bit == 0) continue;
    if (add) {
      *pTagBit |= bit;
    } else {
      *pTagBit &= ~bit;
    }
    ULOG(LIBPS, DEB2, "tag value(%.*s) bit(%x)", static_cast<int>(v.mLength), v.mValue, bit);
  }
}
}  // namespace

bool sipCallIsSubMethod(SipMethod m) {
  switch (m) {
    case sipMethod_OPTIONS:
    case sipMethod_SUBSCRIBE:
    case sipMethod_NOTIFY:
    case sipMethod_PRACK:
    case sipMethod_REFER:
    case sipMethod_MESSAGE:
    case sipMethod_INFO:
    case sipMethod_UPDATE:
    case sipMethod_PUBLISH:
    case sipMethod_PING:
    case sipMethod_EXTENSION:
      return true;
    default:
      return false;
  }
}

// A replacement is reached after the pointer checks but before those of call id, method and
// response code, so it may be handed a context these would refuse. It stays in force until set
// back to null.
void sipCallMsgSetBuildersForTest(SipCallMakeRequestFn req, SipCallMakeResponseFn rsp) {
  s_req = req;
  s_rsp = rsp;
}

// Only PRACK needs more than the dialog layer supplies: its RAck is filled from the call record,
// so the RSeq of the determined dialog and invCSeq must be stored before a PRACK is requested.
Boolean sipCallMsgMakeRequest(SipCallCtx *pCallCtx, SipMethod method, SipMsgId *pReqMsgId) {
  if (pCallCtx == nullptr || pReqMsgId == nullptr) {
    ULOG(LIBPS, DEB2, "%s is NULL", pCallCtx == nullptr ? "pCallCtx" : "pReqMsgId");
    return uFalse;
  }
  if (s_req != nullptr) return s_req(pCallCtx, method, pReqMsgId);
  if (checkCall(pCallCtx, method) != uTrue) return uFalse;
  const SipCallId id = pCallCtx->callId;
  const SipDlgId dlgId = sipCallMsgDetDlg(pCallCtx);
  SipMsgId msgId = 0;
  const SipRtn rc = sipDlgMakeReq(dlgId, method, &msgId);
  if (rc != sipRtn_OK) {
    ULOG(LIBPS, MIN, "callId:0x%lx) FAIL sipDlgMakeReq(rtn:%s dlgId:0x%lx method:%s)", id,
         STR_SipRtn(rc), dlgId, STR_SipMethod(method, uFalse));
    return uFalse;
  }
  if (msgId == 0) {
    ULOG(LIBPS, MIN, "callId:0x%lx) OK sipDlgMakeReq. but, reqMsgId is invalid(dlgId:0x%lx)", id,
         dlgId);
    return uFalse;
  }
  // RAck names the provisional response being acknowledged by its RSeq plus the CSeq and method of
  // the INVITE it answered. With mRSeq 5 and invCSeq 1 the header reads "5 1 INVITE".
  if (method == sipMethod_PRACK) {
    SipRAckValue rack;
    memset(&rack, 0, sizeof(rack));
    rack.mRSeq = pCallCtx->dlgInfo.dlgList[pCallCtx->dlgInfo.mDetDlgIdx].mRSeq;
    rack.mCSeq = pCallCtx->invCSeq;
    rack.mMethod = sipMethod_INVITE;
    ULOG(LIBPS, DEB3, "callId:0x%lx) RSeq(%u) CSeq(%u)", id, rack.mRSeq, rack.mCSeq);
    if (sipMsgAddValue(msgId, sipMsgPDU_RAck, &rack, sizeof(rack), uFalse) != sipRtn_OK) {
      ULOG(LIBPS, MIN, "callId:0x%lx) FAIL sipMsgAddValue(msgId:0x%lx sipMsgPDU_RAck)", id, msgId);
      // The message is still owned here, as the caller has not been given its id, so it has to be
      // deleted before failing.
      sipMsgDelete(msgId);
      return uFalse;
    }
  }
  *pReqMsgId = msgId;
  return uTrue;
}

// Starts from the determined dialog and switches only when that dialog reports no pending request
// of the method. The replacement builder is not passed cseq.
Boolean sipCallMsgMakeResponse(SipCallCtx *pCallCtx, SipMethod method, uint16_t rspCode,
                               SipMsgId *pRspMsgId, uint32_t cseq) {
  if (pCallCtx == nullptr || pRspMsgId == nullptr) {
    ULOG(LIBPS, DEB2, "%s is NULL", pCallCtx == nullptr ? "pCallCtx" : "pRspMsgId");
    return uFalse;
  }
  if (s_rsp != nullptr) return s_rsp(pCallCtx, method, rspCode, pRspMsgId);
  if (rspCode == 0) {
    ULOG(LIBPS, DEB2, "%s is zero", "rspCode");
    return uFalse;
  }
  if (checkCall(pCallCtx, method, true) != uTrue) return uFalse;
  const SipCallId id = pCallCtx->callId;
  SipDlgId dlgId = sipCallMsgDetDlg(pCallCtx);
  // The request may wait on another early dialog of the call (another branch's).
  uint32_t owed = 0;
  // The search needs a successful count of zero. If the count itself fails, or no other dialog has
  // such a request pending, the determined dialog is kept and sipDlgMakeResp decides the outcome.
  if (sipDlgCountPending(dlgId, method, &owed) == sipRtn_OK && owed == 0) {
    // The count comes from the call record, so it is capped at the size of dlgList before it
    // bounds the loop.
    const uint32_t n = pCallCtx->dlgInfo.mDlgCnt < kSipCallMaxDlg ? pCallCtx->dlgInfo.mDlgCnt
                                                                  : kSipCallMaxDlg;
    for (uint32_t i = 0; i < n; ++i) {
      const SipDlgId other = pCallCtx->dlgInfo.dlgList[i].mDlgId;
      if (other == 0 || other == dlgId) continue;
      if (sipDlgCountPending(other, method, &owed) == sipRtn_OK && owed != 0) {
        dlgId = other;
        break;
      }
    }
  }
  SipMsgId msgId = 0;
  const SipRtn rc = sipDlgMakeResp(dlgId, method, rspCode, &msgId, cseq, nullptr);
  if (rc != sipRtn_OK) {
    ULOG(LIBPS, MIN, "callId:0x%lx) FAIL sipDlgMakeResp(rtn:%s dlgId:0x%lx method:%s rspCode:%d)",
         id, STR_SipRtn(rc), dlgId, STR_SipMethod(method, uFalse), rspCode);
    return uFalse;
  }
  if (msgId == 0) {
    ULOG(LIBPS, MIN, "callId:0x%lx) OK sipDlgMakeReq. but, rspMsgId is invalid(dlgId:0x%lx)", id,
         dlgId);
    return uFalse;
  }
  // A 422 tells the peer the smallest session interval accepted, which Min-SE carries (RFC 4028).
  // A zero mMinSE adds no header, and a failure to add it is only logged: the response is still
  // returned without it.
  if (rspCode == 422 && (method == sipMethod_INVITE || method == sipMethod_UPDATE) &&
      pCallCtx->ccParm.mMinSE != 0 && sipCallMsgAddMinSE(msgId, pCallCtx->ccParm.mMinSE) != uTrue) {
    ULOG(LIBPS, MIN, "callId:0x%lx) FAIL sipCallAddHdrMinSE", id);
  }
  *pRspMsgId = msgId;
  return uTrue;
}

// Copies the To tag with its terminator, or returns uFalse and leaves buff as it was. A missing
// tag is logged at INFO only, since a message outside a dialog has none.
Boolean sipCallMsgGetToTag(SipMsgId msgId, char *buff, uint16_t buffSize) {
  if (msgId == 0) {
    ULOG(LIBPS, MIN, "SipMsgId is invalid");
    return uFalse;
  }
  if (buff == nullptr) {
    ULOG(LIBPS, DEB2, "%s is NULL", "buff");
    return uFalse;
  }
  if (buffSize == 0) {
    ULOG(LIBPS, DEB2, "%s is zero", "buffSize");
    return uFalse;
  }
  SipFromTo to;
  memset(&to, 0, sizeof(to));
  if (sipMsgGetValue(msgId, sipMsgPDU_To, &to, sizeof(to), 0) != sipRtn_OK) {
    ULOG(LIBPS, MIN, "FAIL sipMsgGetValue(msgId:0x%lx sipMsgPDU_To)", msgId);
    return uFalse;
  }
  // The length is bounded by the field, so a tag that fills mTag without a terminator is not read
  // past its end.
  const size_t len = strnlen(to.mTag, sizeof(to.mTag));
  if ((to.bit_mask & SipFromTo_tag_present) == 0 || len == 0) {
    ULOG(LIBPS, INFO, "no to-tag(msgId:0x%lx)", msgId);
    return uFalse;
  }
  // Equality is refused too, because the terminator needs a byte: a tag of 32 characters needs a
  // buffer of at least 33. A tag is not truncated, as a shortened one would no longer match its
  // dialog.
  if (len >= buffSize) {
    ULOG(LIBPS, MIN, "buffSize(%d) is too small(tagLen:%d)", buffSize, static_cast<int>(len));
    return uFalse;
  }
  memcpy(buff, to.mTag, len);
  buff[len] = '\0';
  return uTrue;
}

// The tag comes with a length and need not be terminated. Lengths are compared first, so "time"
// does not match "timer" and memcmp stays within both strings.
uint32_t sipCallUtilTagBitOf(const char *tag, uint32_t len) {
  if (tag == nullptr || len == 0) return 0;
  for (const TagBit &t : kTags) {
    if (strlen(t.mTag) == len && memcmp(t.mTag, tag, len) == 0) return t.mBit;
  }
  return 0;
}

void sipCallUtilGetTagBit(SipMsgId msgId, const char *header, uint32_t *pTagBit) {
  scanTags(msgId, header, pTagBit, true);
}

void sipCallUtilClrTagBit(SipMsgId msgId, const char *header, uint32_t *pTagBit) {
  scanTags(msgId, header, pTagBit, false);
}

// Decodes uri into a SipUri and encodes that again in canonical form, so text that does not parse
// as a SIP URI fails. The caller must size canUri for the result.
Boolean sipCallUtilMakeCanonicalUri(const char *uri, char *canUri, uint16_t canUriSize) {
  if (uri == nullptr || uri[0] == '\0') {
    ULOG(LIBPS, DEB2, "%s is NULL or null value", "uri");
    return uFalse;
  }
  if (canUri == nullptr) {
    ULOG(LIBPS, DEB2, "%s is NULL", "canUri");
    return uFalse;
  }
  if (canUriSize == 0) {
    ULOG(LIBPS, DEB2, "%s is zero", "canUriSize");
    return uFalse;
  }
  static SipUri s_uri;  // large; one thread
  memset(&s_uri, 0, sizeof(s_uri));
  SipRtn rc = sipMsgDecode2SipUri(uri, static_cast<unsigned>(strlen(uri)), &s_uri);
  if (rc != sipRtn_OK) {
    ULOG(LIBPS, MIN, "FAIL sipMsgDecode2SipUri(uri:%s rtn:%s)", uri, STR_SipRtn(rc));
    return uFalse;
  }
  unsigned int len = 0;
  rc = sipMsgEncodeSipUri2Canonical(&s_uri, canUri, canUriSize, &len, uFalse);
  if (rc != sipRtn_OK) {
    ULOG(LIBPS, MIN, "FAIL sipMsgEncodeSipUri2Canonical(rtn:%s)", STR_SipRtn(rc));
    return uFalse;
  }
  return uTrue;
}

// The top byte selects the table and the low 24 bits index it: 0x21000003 gives
// "sipCallCmdEvt_Answer". The array order must therefore follow the event numbers. An index past
// the end, such as 0x22000007 in the seven timer names, gives the unknown text.
const char *STR_SipCallBsmEvt(uint32_t evt) {
  static const char *const kCmd[] = {
      "sipCallCmdEvt_Unknown", "sipCallCmdEvt_Initiate", "sipCallCmdEvt_Accept",
      "sipCallCmdEvt_Answer",  "sipCallCmdEvt_Ack",      "sipCallCmdEvt_Reject",
      "sipCallCmdEvt_Cancel",  "sipCallCmdEvt_Release",  "sipCallCmdEvt_SubReq",
      "sipCallCmdEvt_SubRsp",  "sipCallCmdEvt_ReqAuth",
  };
  static const char *const kTimer[] = {
      "sipCallTimerEvt_Unknown",
      "sipCallTimerEvt_Respond_await_expired",
      "sipCallTimerEvt_Answer_await_expired",
      "sipCallTimerEvt_Call_auth_await_expired",
      "sipCallTimerEvt_Call_complete_await_expired",
      "sipCallTimerEvt_Sess_refresh_await_expired",
      "sipCallTimerEvt_Sess_expiration_await_expired",
  };
  const uint32_t low = evt & 0x00ffffffu;
  switch (evt >> 24) {
    case 0x21:
      return low < sizeof(kCmd) / sizeof(kCmd[0]) ? kCmd[low] : "unknown_SipCallCmdEvt";
    case 0x22:
      return low < sizeof(kTimer) / sizeof(kTimer[0]) ? kTimer[low] : "unknown_SipCallTimerEvt";
    default:
      return STR_SipEvt(evt);
  }
}

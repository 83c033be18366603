// The receive path of the dialog layer: every message the stack hands to the dialog user
// becomes an event, finds or makes its dialog, is refused with the layer's own error response
// when it cannot be placed, moves the dialog and its transaction records, and reaches the
// usage's trace and message callbacks.
#include <cstring>
#include <string>

#include "base/Util/ULog.h"
#include "base/Util/UOutage.h"
#include "sip/SipCom/SipApi.h"
#include "sip/SipCom/SipEntity.h"
#include "sip/SipCom/SipMsgApi.h"
#include "sip/SipCom/SipMsgStr.h"
#include "sip/SipCom/SipPeerLimit.h"
#include "sip/SipCom/SipTrsEntity.h"
#include "sip/SipCom/SipUtil.h"
#include "sip/SipDlg/SipDlgApi.h"
#include "sip/SipDlg/SipDlgDataMgr.h"
#include "sip/SipDlg/SipDlgEntity.h"
#include "sip/SipDlg/SipDlgMsg.h"
#include "sip/SipDlg/SipDlgTCtx.h"
#include "sip/SipDlg/SipDlgText.h"
#include "sip/SipDlg/SipDlgUtil.h"

namespace {

#define NOT_ALLOC(fn) ULOG(LIBPS, MIN, "<%s> SipDlgEntity is not allocated", fn)

constexpr uint16_t kNonceKeyLen = 8;      // a dialog id
constexpr uint16_t kAkaAuthInfoLen = 32;  // RAND and AUTN at the head of an AKA nonce
unsigned char g_nonceKey[128];            // the key value read out of a nonce

unsigned long sipDlgRecvUl(uint64_t v) { return static_cast<unsigned long>(v); }
unsigned sipDlgRecvU32(uint64_t v) { return static_cast<unsigned>(v); }

const char *methodName(SipMethod m) { return STR_SipMethod(m, uTrue); }

SipDlgTrs *trsRecord(SipEntity *entity, SipTrsId trsId);

// Whether a response is to a re-INVITE: its client transaction's dialog is confirmed, and was
// made by an INVITE this node received, or sent with another CSeq (the numbers of the two
// directions are apart: the caller's INVITE's says nothing of this node's own).
bool isReInvite(SipEntity *entity, SipTrsId trsId, SipMsgId msgId) {
  SipDlgTrs *trs = trsRecord(entity, trsId);
  SipDlgCTX *ctx = nullptr;
  uint32_t cseq = 0;
  return trs != nullptr &&
         SipDlgDataMgr::sGetInstance()->mFindDlg(trs->mGetDlgId(0), &ctx) == sipRtn_OK &&
         ctx != nullptr && (ctx->bit_mask & SipDlgCTX_confirmed) != 0 &&
         (ctx->mDlgType == sipDlgType_term ||
          (sipDlgMsgGetCSeq(msgId, &cseq) == sipRtn_OK && cseq != ctx->mInitInvCSeq));
}

// A callee's responses past a limit or unread: anyone on a call's path can send them, as many
// as they like; one outage's lines.
UOutage gUnheld{ulog::LIBPS, ulog::MIN, "responses past a limit or unread"};
uint32_t gUnheldProvisionals = 0;

bool tagEquals(const char *a, const char *b) { return strncmp(a, b, kSipDlgTagLen) == 0; }

bool opensDialog(const SipDlgEvt *e) {
  return e->mMsgType == sipMsgType_Request &&
         (e->mMethod == sipMethod_INVITE || e->mMethod == sipMethod_SUBSCRIBE ||
          e->mMethod == sipMethod_REFER) &&
         e->mDlgKey.mLocalTag[0] == '\0';
}

// The text of an Event header under either name, or false.
bool eventValue(SipMsgId msgId, SipMsgHdrValue *v) {
  *v = SipMsgHdrValue{nullptr, 0};
  if (sipMsgGetHdrValue(msgId, "Event", v, 0) == sipRtn_OK && v->mValue != nullptr) return true;
  *v = SipMsgHdrValue{nullptr, 0};
  return sipMsgGetHdrValue(msgId, "event", v, 0) == sipRtn_OK && v->mValue != nullptr;
}

bool valueIs(const SipMsgHdrValue &v, const char *word) {
  size_t n = strlen(word);
  return v.mLength == n && memcmp(v.mValue, word, n) == 0;
}

// The dialog layer's record of a stack transaction, or null.
SipDlgTrs *trsRecord(SipEntity *entity, SipTrsId trsId) {
  if (trsId == 0) return nullptr;
  void *ptr = nullptr;
  if (sipTrsGetTrUserPtr(entity, trsId, &ptr) != sipRtn_OK) return nullptr;
  return static_cast<SipDlgTrs *>(ptr);
}

// The trace record the refusals start from.
const SipTraceInfo trcInfo = {};

// The dialog of a client transaction, or null.
SipDlgCTX *dialogOf(SipEntity *entity, SipTrsId trsId) {
  SipDlgTrs *trs = trsRecord(entity, trsId);
  SipDlgCTX *ctx = nullptr;
  if (trs == nullptr ||
      SipDlgDataMgr::sGetInstance()->mFindDlg(trs->mGetDlgId(0), &ctx) != sipRtn_OK)
    return nullptr;
  return ctx;
}

// The From of the request that made ctx, when a response's From is not it: its tag another, or
// none, or a value that does not read. The far end keeps its dialog by the request's From tag
// (RFC 3261 12.1.1), which a response only echoes; null when the response's is that tag.
const char *requestFromIfOther(SipMsgId msgId, const SipDlgCTX *ctx, char *out, size_t outLen) {
  if (ctx == nullptr) return nullptr;
  SipDlgField<kSipDlgTagLen> tag(ctx->mLocalTag);
  SipMsgHdrValue v = {nullptr, 0};
  size_t at = 0, from = 0, len = 0;
  SipFromTo typed;
  if (sipMsgGetValue(msgId, sipMsgPDU_From, &typed, sizeof(typed), 0) == sipRtn_OK &&
      sipMsgGetHdrValue(msgId, "From", &v, 0) == sipRtn_OK && v.mValue != nullptr &&
      sipMsgTagOf(v.mValue, v.mLength, &at, &from, &len) && len == strlen(tag.s) &&
      memcmp(v.mValue + from, tag.s, len) == 0)
    return nullptr;
  SipDlgField<kSipDlgUriLen> uri(ctx->mLocalURI);
  sipDlgUtilWriteNameAddr(uri.s, tag.s, out, outLen);
  return out;
}

}  // namespace

void sipTrsRecvMsgFn(SipEntity *pEntity, SipTrsId trsId, SipMsgId msgId, SipTpInfo tpInfo,
                     char *pEncMsg, unsigned encMsgLen, void *pUserPtr) {
  (void)pEntity;
  ULOG(LIBPS, DEB0, "[RECV] : trsID(%u) msgId(%u) tp(%s) msg(%u)\n%.*s", sipDlgRecvU32(trsId),
       sipDlgRecvU32(msgId), STR_SipTpInfo(&tpInfo), encMsgLen, static_cast<int>(encMsgLen),
       pEncMsg != nullptr ? pEncMsg : "");
  auto *entity = static_cast<SipDlgEntity *>(pUserPtr);
  if (entity == nullptr) entity = SipDlgEntity::sGetInstance();
  entity->mProcRecvMsg(trsId, msgId, tpInfo, pEncMsg, encMsgLen);
}

SipDlgUsage sipDlgGetUsage(SipMethod method, SipMsgId msgId) {
  if (method == sipMethod_REFER) return sipDlgUsage_None;
  if (method == sipMethod_SUBSCRIBE) return sipDlgUsage_Subscription;
  if (method != sipMethod_NOTIFY) return sipDlgUsage_Call;
  SipMsgHdrValue v;
  if (!eventValue(msgId, &v)) return sipDlgUsage_Call;
  if (valueIs(v, "telephone-event")) return sipDlgUsage_Call;
  if (valueIs(v, "refer")) return sipDlgUsage_None;
  return sipDlgUsage_Subscription;
}

Boolean SIP_DLG_HAVE_AUTH_HEADER(SipMsgId msgId) {
  unsigned a = 0, p = 0;
  if (sipMsgGetValueCount(msgId, sipMsgPDU_Authorization, &a) != sipRtn_OK) a = 0;
  if (sipMsgGetValueCount(msgId, sipMsgPDU_ProxyAuthorization, &p) != sipRtn_OK) p = 0;
  return a + p > 0 ? uTrue : uFalse;
}

SipRtn sipDlgMakeEvent(SipDlgEvt *pEVT, SipMsgId msgId, Boolean isSend, SipTrsId trsId,
                       SipTpInfo *tpInfo, char *encMsg, unsigned encMsgLen) {
  static const char *fn = "sipDlgMakeEvent";
  if (pEVT == nullptr) {
    ULOG(LIBPS, MIN, "<%s> %s is null", fn, "pEVT");
    return sipRtn_BadArg;
  }
  memset(pEVT, 0, sizeof(*pEVT));
  pEVT->mMsgId = msgId;
  pEVT->mTrsId = trsId;
  if (tpInfo != nullptr) pEVT->mTpInfo = *tpInfo;
  // Set first: a refusal of what follows traces the text.
  pEVT->mEncMsg = encMsg;
  pEVT->mEncMsgLen = encMsgLen;

  SipRtn rc = sipMsgGetMsgType(msgId, &pEVT->mMsgType);
  if (rc == sipRtn_OK) rc = sipMsgGetType(msgId, &pEVT->mMethod, &pEVT->mRspCls, &pEVT->mRspCode);
  if (rc != sipRtn_OK) {
    ULOG(LIBPS, MIN, "<%s> get message(%u) type fail. err(%u:%s)", fn, sipDlgRecvU32(msgId),
         static_cast<unsigned>(rc), STR_SipRtn(rc));
    return rc;
  }
  SipCSeqValue cseq;
  memset(&cseq, 0, sizeof(cseq));
  rc = sipMsgGetValue(msgId, sipMsgPDU_CSeq, &cseq, sizeof(cseq), 0);
  if (rc != sipRtn_OK) {
    ULOG(LIBPS, MIN, "<%s> get %s fail from message(%u). err(%u:%s)", fn,
         sipMsgPDU2HeaderName(sipMsgPDU_CSeq), sipDlgRecvU32(msgId), static_cast<unsigned>(rc),
         STR_SipRtn(rc));
    return rc;
  }
  pEVT->mCSeq = cseq.mCount;

  if (pEVT->mMsgType == sipMsgType_Response && trsId != 0 && isSend != uTrue) {
    SipDlgTrs *trs = trsRecord(SipDlgEntity::sGetInstance()->mSipEntity, trsId);
    if (trs == nullptr) {
      ULOG(LIBPS, MIN, "<%s> get user pointer from trsId(%u)", fn, sipDlgRecvU32(trsId));
      return sipRtn_InternalErr;
    }
    pEVT->mUsage = trs->mUsage;
  } else {
    pEVT->mUsage = sipDlgGetUsage(pEVT->mMethod, msgId);
  }

  rc = sipDlgUtilGetDlgKey(msgId, &pEVT->mDlgKey, isSend);
  if (rc != sipRtn_OK) {
    ULOG(LIBPS, MIN, "<%s> get dialog key fail. err(%u:%s)", fn, static_cast<unsigned>(rc),
         STR_SipRtn(rc));
    return rc;
  }
  if (g_logLev & ulog::DEB3) ULOG(LIBPS, DEB3, "<%s> : %s", fn, STR_SipDlgEvt(pEVT, nullptr, 0));
  return sipRtn_OK;
}

void SipDlgEntity::mProcRecvMsg(SipTrsId trsId, SipMsgId msgId, SipTpInfo tpInfo, char *encMsg,
                                unsigned encMsgLen) {
  static const char *fn = "SipDlgEntity::mProcRecvMsg";
  if (mIsValid != uTrue) {
    NOT_ALLOC(fn);
    return;
  }
  // A response to INVITE without its transaction (a 2xx retransmitted, or a stray anyone can
  // send): no dialog takes it here; the stack's stray handler holds, ends or drops it and counts
  // it in the strays' outage, so it writes no line of its own.
  SipMethod method = sipMethod_EXTENSION;
  SipRspCls cls = sipRspCls_none;
  unsigned short code = 0;
  const bool typed = sipMsgGetType(msgId, &method, &cls, &code) == sipRtn_OK;
  if (trsId == 0 && typed && code != 0 && method == sipMethod_INVITE) {
    ULOG(LIBPS, DEB0, "<%s> : %u to INVITE without transaction: left to the stack", fn,
         static_cast<unsigned>(code));
    return;
  }
  // A callee's response to this node's INVITE with a value no record holds, too large to be
  // passed on, or with a Call-ID, From or To that does not read (to any request: no dialog can
  // place it): a provisional one is dropped, its request's transaction kept for the final
  // answer; a final one reaches the request's user as a 502 naming the value, and the callee of
  // an INVITE's 2xx is ACKed and sent a BYE at once. A re-INVITE's 2xx is ACKed alone: the
  // re-INVITE failed, and its call goes on as it was.
  char why[80];
  const bool invite = method == sipMethod_INVITE;
  if (trsId != 0 && typed && code != 0 &&
      sipDlgMsgRspUnheld(msgId, encMsgLen, invite, why, sizeof(why)) != nullptr) {
    const char *name = methodName(method);
    if (code < 200) {
      ++gUnheldProvisionals;
      if (gUnheld.hit(uOutageNowMs()))
        ULOG(LIBPS, MIN, "<%s> : %u to %s unheld(%s): dropped", fn, static_cast<unsigned>(code),
             name, why);
      return;
    }
    const bool is2xx = invite && code < 300;
    const bool reInvite = is2xx && isReInvite(mSipEntity, trsId, msgId);
    if (gUnheld.hit(uOutageNowMs()))
      ULOG(LIBPS, MIN, "<%s> : %u to %s unheld(%s): 502 instead%s", fn, static_cast<unsigned>(code),
           name, why, reInvite ? ", ACK sent" : is2xx ? ", ACK and BYE sent" : "");
    if (reInvite) {
      mAckUnheld2XX(trsId);
    } else if (is2xx) {
      char own[2 * kSipDlgUriLen];
      sipDlgEndUnheld2XX(mSipEntity, msgId, tpInfo, why,
                         requestFromIfOther(msgId, dialogOf(mSipEntity, trsId), own, sizeof(own)));
    }
    return mFailUnheld(trsId, msgId, tpInfo, why);
  }
  SipDlgEvt evt;
  SipRtn rc = sipDlgMakeEvent(&evt, msgId, uFalse, trsId, &tpInfo, encMsg, encMsgLen);
  if (rc != sipRtn_OK) {
    ULOG(LIBPS, MIN, "<%s> make event() fail. err(%u:%s)", fn, static_cast<unsigned>(rc),
         STR_SipRtn(rc));
    // A Call-ID or tag longer than the dialog record holds is this server's limit, not the
    // client's fault: refused 500 naming it, rather than left to time out.
    char past[80];
    const char *tooLong =
        rc == sipRtn_BuffOverflow ? sipDlgMsgPastLimit(msgId, past, sizeof(past)) : nullptr;
    if (tooLong != nullptr) return mHandleErr(&evt, nullptr, 500, tooLong);
    ULOG(LIBPS, MIN, "<%s> : sipTermTrs(%u)", fn, sipDlgRecvU32(trsId));
    if (trsId != 0) sipTermTrs(mSipEntity, trsId, uTrue);
    return;
  }
  // A usage no one serves makes no dialog; a message of a dialog is placed first, the call's
  // whatever its package when only a call uses the dialog (mUpdateForCall).
  if (evt.mUsage != sipDlgUsage_None && mUsageOf(evt.mUsage) == nullptr &&
      (opensDialog(&evt) || evt.mMsgType != sipMsgType_Request)) {
    ULOG(LIBPS, MIN, "<%s> : %s is not support", fn, STR_SipDlgUsage(evt.mUsage));
    return mHandleErr(&evt, nullptr, 501);
  }

  SipDlgCTX *ctx = nullptr;
  // A request repeated with credentials after a 401/407 comes without To tag like the first:
  // the challenge's nonce names the dialog it belongs to, for a SUBSCRIBE as for an INVITE.
  if (evt.mMsgType == sipMsgType_Request &&
      (evt.mMethod == sipMethod_INVITE || evt.mMethod == sipMethod_SUBSCRIBE) &&
      SIP_DLG_HAVE_AUTH_HEADER(msgId) == uTrue) {
    rc = mMatchDlgCtx4Auth(&evt, &ctx);
    if (rc == sipRtn_AuthErr) {
      ULOG(LIBPS, MIN, "<%s>: invalid dialog context", fn);
      return mHandleErr(&evt, nullptr, 403);
    }
    if (rc != sipRtn_OK) ctx = nullptr;  // as without credentials
  }
  if (ctx == nullptr) {
    rc = mMatchDlgCtx(&evt, &ctx);
    if (rc != sipRtn_OK) {
      ULOG(LIBPS, MIN, "<%s>: invalid dialog context", fn);
      ULOG(LIBPS, MIN, "<%s>: event\n%s", fn, STR_SipDlgEvt(&evt, nullptr, 0));
      return mHandleErr(&evt, nullptr, 481);
    }
    if (ctx == nullptr) {
      ULOG(LIBPS, MIN, "<%s>: invalid dialog context", fn);
      return mHandleErr(&evt, nullptr, 500);
    }
  }

  if (evt.mUsage == sipDlgUsage_None) mUpdateForREFER(&evt, ctx);
  mUpdateForCall(&evt, ctx, uFalse);
  if (mUsageOf(evt.mUsage) == nullptr) {
    ULOG(LIBPS, MIN, "<%s> : %s is not support", fn, STR_SipDlgUsage(evt.mUsage));
    return mHandleErr(&evt, ctx, 501);
  }

  SipDlgDataMgr *mgr = SipDlgDataMgr::sGetInstance();
  const SipDlgId dlgId = ctx->mDlgId;
  const SipRtn usageRc = mCheckUsage(&evt, ctx);
  if (usageRc != sipRtn_OK) {
    // The usage may have removed the dialog, and its slot may hold another by now.
    SipDlgCTX *still = nullptr;
    if (mgr->mFindDlg(dlgId, &still) != sipRtn_OK) still = nullptr;
    if (usageRc == sipRtn_ResourceLimit) return mRefuseFull(&evt, still);
    ULOG(LIBPS, MIN, "<%s> : usage check fail", fn);
    if (mIsForkOfTrs(&evt, dlgId)) {
      // A forked dialog the usage declined: only its copy goes (unbinding may have removed it
      // already). The INVITE's client transaction stays for the dialogs that share it, whose
      // answers are still to come.
      ULOG(LIBPS, MIN, "<%s> : forked dialog(%lu) declined by %s. keep trsID(%u)", fn,
           sipDlgRecvUl(dlgId), STR_SipDlgUsage(evt.mUsage), sipDlgRecvU32(evt.mTrsId));
      sipDlgUnusualTrace(mSipEntity, trcInfo, &evt);
      if (still != nullptr) mgr->mDeleteDlg(still);
      return;
    }
    return mHandleErr(&evt, still, 500);
  }
  if (ctx->mUpdateDlgCtx(&evt, uFalse) == sipRtn_BadState) {
    ULOG(LIBPS, MIN, "<%s> : Context Update fail", fn);
    return mHandleErr(&evt, ctx, 500);
  }
  SipDlgTCtx *tctx = nullptr;
  if (mgr->mFindTCTX(ctx->mTDlgId, &tctx) != sipRtn_OK || tctx == nullptr) {
    ULOG(LIBPS, MIN, "<%s> : Find Transaction Context fail", fn);
    return mHandleErr(&evt, ctx, 500);
  }
  tctx->mHandleForRecv(&evt);

  SipDlgUsageInfo *usage = mUsageOf(evt.mUsage);
  if (usage != nullptr && usage->mTraceFn != nullptr) {
    void *info = nullptr;
    sipDlgGetUsageInfo(ctx, evt.mUsage, nullptr, &info);
    ULOG(LIBPS, INFO, "<%s> : Callback to %s Dialog(%lu) usageInfo(%p)", fn,
         STR_SipDlgUsage(evt.mUsage), sipDlgRecvUl(dlgId), info);
    SipTraceInfo trace = trcInfo;
    trace.mEncMsg = encMsg;
    trace.mEncMsgLen = encMsgLen;
    trace.mTpInfo = tpInfo;
    usage->mTraceFn(mSipEntity, dlgId, trace, info, msgId);
  }
  mNotifyMsg(&evt, ctx, encMsg, encMsgLen);
}

void SipDlgEntity::mAckUnheld2XX(SipTrsId trsId) {
  static const char *fn = "SipDlgEntity::mAckUnheld2XX";
  // Built from the dialog alone (its target, route set, tags and Call-ID, the re-INVITE's
  // CSeq): nothing of the 2xx is taken.
  SipDlgDataMgr *mgr = SipDlgDataMgr::sGetInstance();
  SipDlgTrs *trs = trsRecord(mSipEntity, trsId);
  SipDlgCTX *ctx = nullptr;
  SipDlgTCtx *tctx = nullptr;
  if (trs == nullptr || mgr->mFindDlg(trs->mGetDlgId(0), &ctx) != sipRtn_OK || ctx == nullptr ||
      mgr->mFindTCTX(ctx->mTDlgId, &tctx) != sipRtn_OK || tctx == nullptr) {
    ULOG(LIBPS, MIN, "<%s> : trsId(%u) has no dialog: no ACK", fn, sipDlgRecvU32(trsId));
    return;
  }
  SipDlgField<kSipDlgUriLen> target(ctx->mRemoteTargetURI);
  SipMsgId ack = 0;
  SipRtn rc = ctx->mBuildReq(sipMethod_ACK, target.s, trs->mCSeq, &ack);
  SipTpInfo hop;
  if (rc == sipRtn_OK) {
    const bool routed = sipDlgMsgNextHop(ack, tctx->mTpInfo, &hop) == sipRtn_OK;
    rc = tctx->mSendMsg(trs, ack, uTrue, routed ? &hop : nullptr);
    if (rc != sipRtn_OK) sipMsgDelete(ack);
  }
  if (rc != sipRtn_OK)
    ULOG(LIBPS, MIN, "<%s> : ACK in dialog(%lu) not sent. err(%u:%s)", fn,
         sipDlgRecvUl(ctx->mDlgId), static_cast<unsigned>(rc), STR_SipRtn(rc));
}

void SipDlgEntity::mFailUnheld(SipTrsId trsId, SipMsgId msgId, SipTpInfo tpInfo, const char *why) {
  // Only what names the transaction and the call goes into the 502: the To without its tag
  // (none of the callee's dialog is held) and without a display name past its limit. The
  // Call-ID is the request's, and a From or To that does not read, or a From that is not the
  // request's (its tag past its limit among them), is the request's too: the 502 must reach the
  // call that sent it and read where the callee's did not.
  SipDlgCTX *ctx = dialogOf(mSipEntity, trsId);
  std::string text = std::string("SIP/2.0 502 ") + why + "\r\n";
  auto line = [&](const char *name, const std::string &v) {
    text.append(name).append(": ").append(v).append("\r\n");
  };
  unsigned vias = 0;
  sipMsgGetHdrValueCount(msgId, "Via", &vias);
  bool whole = true;
  for (unsigned i = 0; i < vias && whole; ++i) {
    SipMsgHdrValue v = {nullptr, 0};
    whole = sipMsgGetHdrValue(msgId, "Via", &v, i) == sipRtn_OK && v.mValue != nullptr;
    if (whole) line("Via", std::string(v.mValue, v.mLength));
  }
  for (SipMsgPDU pdu : {sipMsgPDU_From, sipMsgPDU_To, sipMsgPDU_CallId, sipMsgPDU_CSeq}) {
    const char *name = sipMsgPDU2HeaderName(pdu);
    char own[2 * kSipDlgUriLen] = "";
    if (ctx != nullptr && pdu == sipMsgPDU_CallId) {
      SipDlgField<kSipDlgCallIdLen> callId(ctx->mCallID);
      line(name, callId.s);
      continue;
    }
    // A From not the request's (its tag past its limit among them) is the request's.
    if (pdu == sipMsgPDU_From && requestFromIfOther(msgId, ctx, own, sizeof(own)) != nullptr) {
      line(name, own);
      continue;
    }
    SipFromTo typed;
    if (ctx != nullptr && pdu == sipMsgPDU_To &&
        sipMsgGetValue(msgId, pdu, &typed, sizeof(typed), 0) != sipRtn_OK) {
      SipDlgField<kSipDlgUriLen> uri(ctx->mRemoteURI);
      sipDlgUtilWriteNameAddr(uri.s, nullptr, own, sizeof(own));
      line(name, own);
      continue;
    }
    SipMsgHdrValue v = {nullptr, 0};
    whole = whole && sipMsgGetHdrValue(msgId, name, &v, 0) == sipRtn_OK && v.mValue != nullptr;
    if (!whole) break;
    std::string kept(v.mValue, v.mLength);
    if (pdu == sipMsgPDU_To) {
      size_t at = 0, tag = 0, tagLen = 0;
      if (sipMsgTagOf(v.mValue, v.mLength, &at, &tag, &tagLen)) {
        size_t end = tag + tagLen;
        while (end < v.mLength && v.mValue[end] != ';') ++end;
        kept = std::string(v.mValue, at) + std::string(v.mValue + end, v.mLength - end);
      }
      const size_t lt = kept.find('<');
      if (sipDlgMsgDisplayNameLen(kept.data(), kept.size()) > kSipDlgDisplayNameMax &&
          lt != std::string::npos)
        kept.erase(0, lt);
    }
    line(name, kept);
  }
  text += "Content-Length: 0\r\n\r\n";
  SipMsgId failure = 0;
  char again[80];
  // One that this layer would refuse in turn is not made: it would come back here.
  if (!whole || sipMsgDecode(&failure, &text[0], static_cast<unsigned>(text.size())) != sipRtn_OK ||
      sipDlgMsgRspUnheld(failure, text.size(), true, again, sizeof(again)) != nullptr) {
    if (failure != 0) sipMsgDelete(failure);
    ULOG(LIBPS, MIN, "<SipDlgEntity::mFailUnheld> : 502 not made. sipTermTrs(%u)",
         sipDlgRecvU32(trsId));
    sipTermTrs(mSipEntity, trsId, uTrue);
    return;
  }
  // Read afresh from its text, as every layer reads a response it receives.
  mProcRecvMsg(trsId, failure, tpInfo, &text[0], static_cast<unsigned>(text.size()));
  sipMsgDelete(failure);
}

SipRtn SipDlgEntity::mMatchDlgCtx(SipDlgEvt *pEVT, SipDlgCTX **ppCTX) {
  static const char *fn = "SipDlgEntity::mMatchDlgCtx";
  if (mIsValid != uTrue) {
    NOT_ALLOC(fn);
    return sipRtn_NotAlloc;
  }
  SipDlgDataMgr *mgr = SipDlgDataMgr::sGetInstance();
  ULOG(LIBPS, DEB3, "<%s> : trsID(%u) msgID(%u) %s %s %s respCode(%u)", fn,
       sipDlgRecvU32(pEVT->mTrsId), sipDlgRecvU32(pEVT->mMsgId), STR_SipMsgType(pEVT->mMsgType),
       STR_SipMethod(pEVT->mMethod, uFalse), STR_SipRspCls(pEVT->mRspCls),
       static_cast<unsigned>(pEVT->mRspCode));
  SipDlgCTX *ctx = nullptr;
  SipRtn rc;

  auto byId = [&](SipDlgId id) {
    SipRtn r = mgr->mFindDlg(id, &ctx);
    if (r != sipRtn_OK) {
      ULOG(LIBPS, MIN, "<%s> : find dialog(%lu) fail. err(%u:%s)", fn, sipDlgRecvUl(id),
           static_cast<unsigned>(r), STR_SipRtn(r));
    }
    return r;
  };

  if (pEVT->mMsgType == sipMsgType_Request) {
    if (opensDialog(pEVT)) {
      rc = mgr->mCreateDlg(pEVT->mMsgId, &pEVT->mTpInfo, &ctx);
      if (rc != sipRtn_OK) {
        ULOG(LIBPS, MIN, "<%s> : create dialog by key(%s) fail. err(%u:%s)", fn,
             STR_SipDlgKey(&pEVT->mDlgKey, nullptr, 0), static_cast<unsigned>(rc), STR_SipRtn(rc));
        return rc;
      }
    } else if (pEVT->mMethod == sipMethod_CANCEL) {
      SipTrsId inv = 0;
      rc = sipFindCanceledTrs(mSipEntity, pEVT->mMsgId, &inv);
      if (rc != sipRtn_OK) {
        ULOG(LIBPS, MIN, "<%s> : find canceled transaction fail. err(%u:%s)", fn,
             static_cast<unsigned>(rc), STR_SipRtn(rc));
        return rc;
      }
      SipDlgTrs *trs = trsRecord(mSipEntity, inv);
      if (trs == nullptr) return sipRtn_InternalErr;
      if ((rc = byId(trs->mGetDlgId(0))) != sipRtn_OK) return rc;
    } else if (pEVT->mMethod == sipMethod_ACK && pEVT->mTrsId != 0) {
      SipDlgTrs *trs = trsRecord(mSipEntity, pEVT->mTrsId);
      if (trs == nullptr) return sipRtn_InternalErr;
      if ((rc = byId(trs->mGetDlgId(0))) != sipRtn_OK) return rc;
    } else {
      SipDlgKey key = pEVT->mDlgKey;  // the lookup clears the route part of its key
      rc = mgr->mFindDlg(&key, &ctx, pEVT->mTpInfo.mClusterId, uTrue);
      if (rc != sipRtn_OK) {
        ULOG(LIBPS, MIN, "<%s> : find dialog by key(%s) fail. err(%u:%s)", fn,
             STR_SipDlgKey(&pEVT->mDlgKey, nullptr, 0), static_cast<unsigned>(rc), STR_SipRtn(rc));
        return rc;
      }
    }
  } else if (pEVT->mMsgType == sipMsgType_Response) {
    if (pEVT->mMethod == sipMethod_INVITE && pEVT->mTrsId == 0) {
      ULOG(LIBPS, MIN, "<%s> : receive null transaction %s response(%u). silently discard", fn,
           methodName(pEVT->mMethod), static_cast<unsigned>(pEVT->mRspCode));
      return sipRtn_BadState;
    }
    SipDlgTrs *trs = trsRecord(mSipEntity, pEVT->mTrsId);
    if (trs == nullptr) {
      ULOG(LIBPS, MIN, "<%s> : sipTermTrs(%u)", fn, sipDlgRecvU32(pEVT->mTrsId));
      if (pEVT->mTrsId != 0) sipTermTrs(mSipEntity, pEVT->mTrsId, uTrue);
      return sipRtn_InternalErr;
    }
    if ((rc = byId(trs->mGetDlgId(0))) != sipRtn_OK) return rc;
    const char *toTag = pEVT->mDlgKey.mRemoteTag;
    if (pEVT->mMethod == sipMethod_INVITE && toTag[0] != '\0' && ctx->mRemoteTag[0] != '\0' &&
        !tagEquals(ctx->mRemoteTag, toTag)) {
      SipDlgCTX *fork = nullptr;
      if (mMatchDlgByRemoteTag(trs, &pEVT->mDlgKey, &fork) == sipRtn_OK) {
        ULOG(LIBPS, DEB0, "<%s> : receive forked response to INVITE. already have dialog", fn);
        ctx = fork;
      } else {
        ULOG(LIBPS, DEB0, "<%s> : receive forked response to INVITE. but have no dialog", fn);
        rc = mgr->mCopyDlg(ctx, &fork, pEVT->mDlgKey.mRemoteTag, uFalse);
        if (rc != sipRtn_OK) {
          ULOG(LIBPS, MIN,
               "<%s> : receive forked response to INVITE. but cannot create dialog. "
               "ignore",
               fn);
          return rc;
        }
        ctx = fork;
      }
    }
  } else {
    ULOG(LIBPS, MIN, "<%s> %s ingored", fn, STR_SipMsgType(pEVT->mMsgType));
    return sipRtn_InternalErr;
  }
  *ppCTX = ctx;
  return sipRtn_OK;
}

bool SipDlgEntity::mIsForkOfTrs(const SipDlgEvt *pEVT, SipDlgId dlgId) {
  if (pEVT->mMsgType != sipMsgType_Response || pEVT->mMethod != sipMethod_INVITE) return false;
  SipDlgTrs *trs = trsRecord(mSipEntity, pEVT->mTrsId);
  return trs != nullptr && trs->mGetDlgNum() != 0 && trs->mGetDlgId(0) != dlgId;
}

SipRtn SipDlgEntity::mMatchDlgByRemoteTag(SipDlgTrs *pTrs, SipDlgKey *pKey, SipDlgCTX **ppCTX) {
  static const char *fn = "SipDlgEntity::mMatchDlgByRemoteTag";
  SipDlgDataMgr *mgr = SipDlgDataMgr::sGetInstance();
  const uint32_t n = pTrs->mGetDlgNum();
  for (uint32_t i = 0; i < n; ++i) {
    SipDlgCTX *c = nullptr;
    if (mgr->mFindDlg(pTrs->mGetDlgId(i), &c) != sipRtn_OK) continue;
    if (c->mRemoteTag[0] == '\0' || tagEquals(c->mRemoteTag, pKey->mRemoteTag)) {
      ULOG(LIBPS, DEB0, "<%s> : have dialog. remoteTag(%s)", fn, pKey->mRemoteTag);
      *ppCTX = c;
      return sipRtn_OK;
    }
  }
  ULOG(LIBPS, DEB0, "<%s> : have no dialog. remoteTag(%s)", fn, pKey->mRemoteTag);
  return sipRtn_NotExist;
}

Boolean sipDlgHolds2XX(SipEntity *pEntity, SipMsgId msgId, SipTpInfo tpInfo) {
  static const char *fn = "sipDlgHolds2XX";
  (void)pEntity;
  SipDlgEntity *entity = SipDlgEntity::sGetInstance();
  SipDlgDataMgr *mgr = SipDlgDataMgr::sGetInstance();
  if (entity->mIsValid != uTrue || mgr == nullptr || mgr->mIsValid != uTrue) return uFalse;
  // The key the dialog of a response is indexed under: Call-ID, the local tag (the 2xx's From
  // tag), the remote tag, and the Record-Route of the INVITE as it left, which the 2xx ends
  // with after the entries of the elements towards the answerer: each tail of its list is
  // tried.
  SipDlgKey key;
  SipRtn rc = sipDlgUtilGetDlgKey(msgId, &key, uFalse);
  SipDlgURI rr[maxRouteNum];
  uint32_t n = 0;
  if (rc == sipRtn_OK) rc = sipDlgMsgGetRecRouteURI(msgId, rr, &n, maxRouteNum);
  if (rc != sipRtn_OK) {
    ULOG(LIBPS, MIN, "<%s> : 2xx(%u) not read for its dialog. err(%u:%s): left alone", fn,
         sipDlgRecvU32(msgId), static_cast<unsigned>(rc), STR_SipRtn(rc));
    return uTrue;
  }
  char toTag[kSipDlgTagLen];
  memcpy(toTag, key.mRemoteTag, sizeof(toTag));
  for (uint32_t from = 0; from <= n; ++from) {
    memset(key.mRoute, 0, sizeof(key.mRoute));
    key.mRouteNum = n - from;
    for (uint32_t i = from; i < n; ++i) memcpy(key.mRoute[i - from], rr[i], kSipDlgUriLen);
    memcpy(key.mRemoteTag, toTag, sizeof(toTag));
    if (mgr->mHasDlg(&key, tpInfo.mClusterId)) return uTrue;
    // An early dialog that no provisional response gave the answerer's tag.
    memset(key.mRemoteTag, 0, sizeof(key.mRemoteTag));
    if (mgr->mHasDlg(&key, tpInfo.mClusterId)) return uTrue;
  }
  ULOG(LIBPS, DEB0, "<%s> : no dialog for 2xx(%u) Key(%s)", fn, sipDlgRecvU32(msgId),
       STR_SipDlgKey(&key, nullptr, 0));
  return uFalse;
}

Boolean sipDlgHoldsRequest(SipEntity *pEntity, SipMsgId msgId, SipTpInfo tpInfo) {
  (void)pEntity;
  SipDlgEntity *entity = SipDlgEntity::sGetInstance();
  SipDlgDataMgr *mgr = SipDlgDataMgr::sGetInstance();
  if (entity->mIsValid != uTrue || mgr == nullptr || mgr->mIsValid != uTrue) return uFalse;
  // As a received request finds its dialog: the full key, then without the routes; a request
  // without a To tag is outside any.
  SipDlgKey key;
  if (sipDlgUtilGetDlgKey(msgId, &key, uFalse) != sipRtn_OK || key.mLocalTag[0] == '\0')
    return uFalse;
  if (mgr->mHasDlg(&key, tpInfo.mClusterId)) return uTrue;
  memset(key.mRoute, 0, sizeof(key.mRoute));
  key.mRouteNum = 0;
  return mgr->mHasDlg(&key, tpInfo.mClusterId) ? uTrue : uFalse;
}

namespace {
SipDlgOwnRouteFn gOwnRouteFn = nullptr;
}  // namespace

void sipDlgSetOwnRouteFn(SipDlgOwnRouteFn fn) { gOwnRouteFn = fn; }

namespace {

// The index of this node's own entry among a 2xx's rrNum Record-Route entries (rrNum: none)
// and the call it names; false when an entry does not read, unless skipUnread: then such an
// entry (a proxy's host past the URI record) is taken for another's, which it is, this node
// writing its own short.
bool ownEntryOf(SipMsgId msgId, SipTpInfo tpInfo, unsigned rrNum, unsigned *pOwn, uint64_t *pKey,
                bool skipUnread = false) {
  *pOwn = rrNum;
  for (unsigned i = 0; i < rrNum && gOwnRouteFn != nullptr; ++i) {
    if (skipUnread) {
      // Past the URI record (its text, its host) it is another's, unread: the reader would log
      // its failure, for a stray anyone can send.
      SipMsgHdrValue v = {nullptr, 0};
      if (sipMsgGetHdrValue(msgId, "Record-Route", &v, i) != sipRtn_OK || v.mValue == nullptr ||
          sipMsgTrim(v).mLength >= kSipDlgUriLen || sipMsgUriHostLen(v) >= sippeer::kUriHost)
        continue;
    }
    SipRecRouteValue uri;
    memset(static_cast<void *>(&uri), 0, sizeof(uri));
    if (sipMsgGetValue(msgId, sipMsgPDU_RecRoute, &uri, sizeof(uri), i) != sipRtn_OK) {
      if (skipUnread) continue;
      return false;
    }
    if (gOwnRouteFn(&uri, &tpInfo, pKey) == uTrue) {
      *pOwn = i;
      break;
    }
  }
  return true;
}

// A request of the 2xx's dialog built from the 2xx itself, no record in between: its Contact
// for target, From (unless from is given), To and Call-ID as written, the route set the entries
// above this node's (own: their number), last first.
SipRtn requestOf2XX(SipMsgId rsp, SipMethod method, uint32_t cseq, const char *target,
                    unsigned own, SipMsgId *pOut, const char *from = nullptr) {
  SipMsgId id = 0;
  SipRtn rc = sipMsgCreate(&id);
  if (rc != sipRtn_OK) return rc;
  auto add = [&](const char *name, const char *text, size_t len) {
    if (rc == sipRtn_OK)
      rc = sipMsgAddHdrValue(id, name, SipMsgHdrValue{const_cast<char *>(text),
                                                      static_cast<uint32_t>(len)}, uTrue);
  };
  auto copy = [&](const char *name, unsigned idx) {
    SipMsgHdrValue v = {nullptr, 0};
    if (rc == sipRtn_OK) rc = sipMsgGetHdrValue(rsp, name, &v, idx);
    add(name, v.mValue, v.mLength);
  };
  // The start line as text: the target whole, every parameter in its place.
  const std::string line = std::string(STR_SipMethod(method, uTrue)) + " " + target + " SIP/2.0";
  add(sipMsgPDU2HeaderName(sipMsgPDU_StartLine), line.data(), line.size());
  if (from != nullptr)
    add("From", from, strlen(from));
  else
    copy("From", 0);
  copy("To", 0);
  copy("Call-ID", 0);
  char text[48];
  int n = snprintf(text, sizeof(text), "%u %s", cseq, STR_SipMethod(method, uTrue));
  add("CSeq", text, static_cast<size_t>(n));
  for (unsigned i = own; i > 0; --i) copy("Record-Route", i - 1);
  // The entries came as Record-Route: they go as Route.
  if (rc == sipRtn_OK) {
    unsigned routes = 0;
    sipMsgGetHdrValueCount(id, "Record-Route", &routes);
    for (unsigned i = 0; i < routes && rc == sipRtn_OK; ++i) {
      SipMsgHdrValue v = {nullptr, 0};
      rc = sipMsgGetHdrValue(id, "Record-Route", &v, i);
      add("Route", v.mValue, v.mLength);
    }
    while (rc == sipRtn_OK && routes-- > 0) rc = sipMsgDelHdrValue(id, "Record-Route", 0);
  }
  add("Max-Forwards", "70", 2);
  if (rc != sipRtn_OK) {
    sipMsgDelete(id);
    return rc;
  }
  *pOut = id;
  return sipRtn_OK;
}

}  // namespace

uint32_t sipDlgUnheldProvisionals() { return gUnheldProvisionals; }

namespace {

// A 2xx no dialog record can take, ACKed and sent a BYE built from it as written (their From
// from, when given), the route set the entries above this node's, on the tuple it came on. held:
// its INVITE's transaction is in hand, the call this node's; else a stray, ended as any stray
// is, only when that entry names a call lost at a take-over, nothing built when it is dropped.
void end2XXAsWritten(SipEntity *pEntity, SipMsgId msgId, SipTpInfo tpInfo, const char *why,
                     const char *from, bool held) {
  unsigned rrNum = 0, own = 0;
  uint64_t key = 0;
  sipMsgGetValueCount(msgId, sipMsgPDU_RecRoute, &rrNum);
  if (!ownEntryOf(msgId, tpInfo, rrNum, &own, &key, true)) own = rrNum;
  if (own == rrNum) {
    sipTrsDrop2XX4NoTrs(pEntity, msgId, why);
    return;
  }
  const SipStray2XXVerdict verdict =
      held ? SipStray2XXVerdict::end : sipTrsStray2XXVerdict(pEntity, msgId, key);
  if (verdict == SipStray2XXVerdict::drop) return;
  // No record holds its target: the Contact's URI whole, however long.
  char target[kSipDlgTargetMax] = "";
  uint32_t cseq = 0;
  SipMsgId ack = 0, bye = 0;
  if (sipDlgMsgGetContact(msgId, target, sizeof(target)) != sipRtn_OK || target[0] == '\0' ||
      sipDlgMsgGetCSeq(msgId, &cseq) != sipRtn_OK ||
      requestOf2XX(msgId, sipMethod_ACK, cseq, target, own, &ack, from) != sipRtn_OK) {
    sipTrsDrop2XX4NoTrs(pEntity, msgId, why);
    return;
  }
  if (verdict == SipStray2XXVerdict::end && cseq < 0x7fffffffu &&
      requestOf2XX(msgId, sipMethod_BYE, cseq + 1, target, own, &bye, from) != sipRtn_OK)
    bye = 0;
  // One of this node's own INVITE is ended as a call's first BYE; a stray under the strays'
  // rule.
  if (held)
    sipTrsEndOwn2XX(pEntity, msgId, ack, bye, tpInfo);
  else
    sipTrsEnd2XX4NoTrs(pEntity, msgId, ack, bye, tpInfo, key);
}

}  // namespace

void sipDlgEndUnheld2XX(SipEntity *pEntity, SipMsgId msgId, SipTpInfo tpInfo, const char *why,
                        const char *from) {
  // Its callee waits for an ACK and would hold the session: ACK and BYE at once, as a call lost
  // at a take-over is ended.
  end2XXAsWritten(pEntity, msgId, tpInfo, why, from, true);
}

void sipDlgEndStray2XX(SipEntity *pEntity, SipMsgId msgId, SipTpInfo tpInfo) {
  // A repeat of one ended gets its ACK again, built as the first was, its From the one the
  // first carried (RFC 3261 13.3.1.4): its sender resends it until an ACK reaches it. One past
  // its sender's rate is dropped before anything is built.
  std::string from;
  if (sipTrsStray2XXEnded(pEntity, msgId, &from) == uTrue)
    return end2XXAsWritten(pEntity, msgId, tpInfo, "a repeat not read for its ACK",
                           from.empty() ? nullptr : from.c_str(), false);
  // What no dialog can hold is dropped before the readers, which log each failure: anyone can
  // send these, and they cost the strays' outage lines only.
  unsigned rrNum = 0;
  if (sipMsgGetValueCount(msgId, sipMsgPDU_RecRoute, &rrNum) != sipRtn_OK) {
    sipTrsDrop2XX4NoTrs(pEntity, msgId, "Record-Route unreadable");
    return;
  }
  // One with a value no dialog record holds (past a limit, or one that does not read) has no
  // dialog here and no reader below takes it: it is ended as one to an INVITE in hand is, from
  // what it holds as written, under the strays' rule.
  char past[80];
  if (const char *why = sipDlgMsgRspUnheld(msgId, 0, true, past, sizeof(past))) {
    end2XXAsWritten(pEntity, msgId, tpInfo, why, nullptr, false);
    return;
  }
  if (sipDlgHolds2XX(pEntity, msgId, tpInfo) == uTrue) return;
  // Only a 2xx that went through this node can be one of its sessions: its Record-Route holds an
  // entry this node wrote. Any other is no command (RFC 6026 withdrew relaying a stray
  // response; a proxy drops it).
  unsigned own = rrNum;
  uint64_t lostKey = 0;
  if (!ownEntryOf(msgId, tpInfo, rrNum, &own, &lostKey)) {
    sipTrsDrop2XX4NoTrs(pEntity, msgId, "Record-Route unreadable");
    return;
  }
  if (own == rrNum) {
    sipTrsDrop2XX4NoTrs(pEntity, msgId, "no Record-Route entry of this node");
    return;
  }
  // Whether it gets anything is known before its ACK and BYE are built: a flood of forged ones
  // costs no building, and a repeat of one ended gets its ACK alone.
  const SipStray2XXVerdict verdict = sipTrsStray2XXVerdict(pEntity, msgId, lostKey);
  if (verdict == SipStray2XXVerdict::drop) return;
  // What a dialog of the 2xx would hold at this node (RFC 3261 12.1.2), read and checked: the
  // entries above this node's for the route set, the tags, the Contact for the target.
  SipDlgCTX d;
  d.mDlgType = sipDlgType_orig;
  SipDlgURI rr[maxRouteNum];
  uint32_t n = 0;
  uint32_t cseq = 0;
  char target[kSipDlgTargetMax] = "";
  SipRtn rc = sipDlgMsgGetRecRouteURI(msgId, rr, &n, maxRouteNum);
  if (rc == sipRtn_OK) rc = sipDlgMsgGetCallID(msgId, d.mCallID, kSipDlgCallIdLen);
  if (rc == sipRtn_OK)
    rc = sipDlgMsgGetFrom(msgId, d.mLocalURI, kSipDlgUriLen, d.mLocalTag, kSipDlgTagLen);
  if (rc == sipRtn_OK)
    rc = sipDlgMsgGetTo(msgId, d.mRemoteURI, kSipDlgUriLen, d.mRemoteTag, kSipDlgTagLen);
  if (rc == sipRtn_OK) rc = sipDlgMsgGetCSeq(msgId, &cseq);
  // A 2xx to INVITE names its sender's target (RFC 3261 13.3.1.4): without one nothing can
  // reach it.
  unsigned contacts = 0;
  SipContactValue first;
  memset(static_cast<void *>(&first), 0, sizeof(first));
  if (rc == sipRtn_OK &&
      (sipMsgGetValueCount(msgId, sipMsgPDU_Contact, &contacts) != sipRtn_OK || contacts == 0 ||
       sipMsgGetValue(msgId, sipMsgPDU_Contact, &first, sizeof(first), 0) != sipRtn_OK ||
       first.mSTAR == uTrue)) {
    sipTrsDrop2XX4NoTrs(pEntity, msgId, "no To tag or no Contact");
    return;
  }
  if (rc == sipRtn_OK) rc = sipDlgMsgGetContact(msgId, target, sizeof(target));
  if (rc != sipRtn_OK || n != rrNum || own > maxRouteNum) {
    sipTrsDrop2XX4NoTrs(pEntity, msgId, "not read for its ACK and BYE");
    return;
  }
  if (target[0] == '\0' || d.mRemoteTag[0] == '\0') {
    // No dialog without the answerer's tag: nothing a BYE could name.
    sipTrsDrop2XX4NoTrs(pEntity, msgId, "no To tag or no Contact");
    return;
  }
  // Built as an unheld 2xx's are: From and To as the 2xx wrote them, display names and
  // parameters whole (the dialog's records would hold 127 octets of each).
  SipMsgId ack = 0;
  SipMsgId bye = 0;
  if (requestOf2XX(msgId, sipMethod_ACK, cseq, target, own, &ack) != sipRtn_OK) {
    sipTrsDrop2XX4NoTrs(pEntity, msgId, "ACK not built");
    return;
  }
  // A CSeq number is below 2**31 (RFC 3261 8.1.1.5): an INVITE at the last leaves none for a
  // BYE, which then does not follow.
  if (verdict == SipStray2XXVerdict::end && cseq < 0x7fffffffu &&
      requestOf2XX(msgId, sipMethod_BYE, cseq + 1, target, own, &bye) != sipRtn_OK) {
    sipMsgDelete(ack);
    sipTrsDrop2XX4NoTrs(pEntity, msgId, "BYE not built");
    return;
  }
  sipTrsEnd2XX4NoTrs(pEntity, msgId, ack, bye, tpInfo, lostKey);
}

SipRtn SipDlgEntity::mMatchDlgCtx4Auth(SipDlgEvt *pEVT, SipDlgCTX **ppCTX) {
  static const char *fn = "SipDlgEntity::mMatchDlgCtx4Auth";
  if (mIsValid != uTrue) {
    NOT_ALLOC(fn);
    return sipRtn_NotAlloc;
  }
  SipDigestCredential cred;
  memset(&cred, 0, sizeof(cred));
  if (sipMsgGetValue(pEVT->mMsgId, sipMsgPDU_Authorization, &cred, sizeof(cred), 0) != sipRtn_OK) {
    memset(&cred, 0, sizeof(cred));
    if (sipMsgGetValue(pEVT->mMsgId, sipMsgPDU_ProxyAuthorization, &cred, sizeof(cred), 0) !=
        sipRtn_OK) {
      ULOG(LIBPS, MIN, "<%s> : get Digest credential fail", fn);
      return sipRtn_InvalidMsg;
    }
  }
  cred.mNonce[sizeof(cred.mNonce) - 1] = '\0';
  if (!(cred.bit_mask & SipDigestCredential_algorithm_present)) {
    ULOG(LIBPS, MIN, "<%s> : no algorithm", fn);
    return sipRtn_InvalidMsg;
  }
  uint16_t keyLen = 0;
  switch (cred.mAlgorithm) {
    case digestAlg_MD5:
    case digestAlg_MD5_sess:
      if (sipUtilGetKeyValFrom2617Nonce(cred.mNonce, g_nonceKey, sizeof(g_nonceKey), &keyLen) !=
          sipRtn_OK) {
        ULOG(LIBPS, MIN, "<%s> : sipUtilGetKeyValFrom2617Nonce fail. nonce(****)", fn);
        return sipRtn_InvalidMsg;
      }
      break;
    case digestAlg_AKAv1_MD5:
    case digestAlg_AKAv1_MD5_sess:
      if (sipUtilGetKeyValFrom3310Nonce(cred.mNonce, kAkaAuthInfoLen, g_nonceKey,
                                        sizeof(g_nonceKey), &keyLen) != sipRtn_OK) {
        ULOG(LIBPS, MIN, "<%s> : sipUtilGetKeyValFrom3310Nonce fail. nonce(****)", fn);
        return sipRtn_InvalidMsg;
      }
      break;
    default:
      return sipRtn_InvalidMsg;
  }
  if (keyLen != kNonceKeyLen) {
    ULOG(LIBPS, MIN, "<%s> : invalid nonce value(****) len(%u) != (%u)", fn,
         static_cast<unsigned>(keyLen), static_cast<unsigned>(kNonceKeyLen));
    return sipRtn_InvalidMsg;
  }
  SipDlgId dlgId = 0;
  memcpy(&dlgId, g_nonceKey, sizeof(dlgId));
  ULOG(LIBPS, DEB3, "<%s> : nonce(****) dialog(%lu)", fn, sipDlgRecvUl(dlgId));
  SipDlgDataMgr *mgr = SipDlgDataMgr::sGetInstance();
  SipDlgCTX *ctx = nullptr;
  SipRtn rc = mgr->mFindDlg(dlgId, &ctx);
  if (rc != sipRtn_OK) {
    ULOG(LIBPS, MIN, "<%s> : find dialog(%lu) fail. err(%u:%s)", fn, sipDlgRecvUl(dlgId),
         static_cast<unsigned>(rc), STR_SipRtn(rc));
    return sipRtn_InvalidMsg;
  }
  // The nonce travels unprotected: only a challenge of this instance, in the message's
  // cluster and not yet answered, may be taken up again.
  if (sipDlgUtilGetClustId(dlgId) != pEVT->mTpInfo.mClusterId ||
      sipDlgUtilGetInstId(dlgId) != mgr->mCapa.mInstID ||
      (ctx->bit_mask & SipDlgCTX_confirmed) != 0) {
    ULOG(LIBPS, MIN, "<%s> : dialog(%lu) is not a challenge of this instance. clust(%u) state(%s)",
         fn, sipDlgRecvUl(dlgId), static_cast<unsigned>(pEVT->mTpInfo.mClusterId),
         STR_SipDlgState(ctx->mDlgState));
    return sipRtn_InvalidMsg;
  }
  if (strncmp(ctx->mCallID, pEVT->mDlgKey.mCallID, kSipDlgCallIdLen) != 0) {
    ULOG(LIBPS, MIN, "<%s> : Call-ID not macthing. (%.*s) != (%s).", fn,
         static_cast<int>(kSipDlgCallIdLen), ctx->mCallID, pEVT->mDlgKey.mCallID);
    return sipRtn_AuthErr;
  }
  if (!tagEquals(ctx->mRemoteTag, pEVT->mDlgKey.mRemoteTag)) {
    ULOG(LIBPS, MIN, "<%s> : Remote-Tag not macthing. (%.*s) != (%s).", fn,
         static_cast<int>(kSipDlgTagLen), ctx->mRemoteTag, pEVT->mDlgKey.mRemoteTag);
    return sipRtn_AuthErr;
  }
  ctx->mDlgState = sipDlgState_Null;
  ULOG(LIBPS, DEB0, "<%s> : dialog(%lu) clear state to  %s", fn, sipDlgRecvUl(dlgId),
       STR_SipDlgState(sipDlgState_Null));
  *ppCTX = ctx;
  return sipRtn_OK;
}

void SipDlgEntity::mUpdateForCall(SipDlgEvt *pEVT, SipDlgCTX *pCTX, Boolean isSend) {
  static const char *fn = "SipDlgEntity::mUpdateForCall";
  // A request without To tag is outside a dialog: a REFER of a new dialog stays the
  // subscription's.
  const char *toTag = isSend == uTrue ? pEVT->mDlgKey.mRemoteTag : pEVT->mDlgKey.mLocalTag;
  if (pEVT->mUsage != sipDlgUsage_Subscription ||
      (pEVT->mMsgType == sipMsgType_Request && toTag[0] == '\0') || pCTX->mCallBind != uTrue ||
      pCTX->mSubsBind == uTrue)
    return;
  pEVT->mUsage = sipDlgUsage_Call;
  ULOG(LIBPS, DEB0, "<%s> %s of dialog(%lu) is to %s", fn, methodName(pEVT->mMethod),
       sipDlgRecvUl(pCTX->mDlgId), STR_SipDlgUsage(pEVT->mUsage));
}

void SipDlgEntity::mUpdateForREFER(SipDlgEvt *pEVT, SipDlgCTX *pCTX) {
  static const char *fn = "SipDlgEntity::mUpdateForREFER";
  if (pEVT->mMethod == sipMethod_REFER) {
    pEVT->mUsage =
        pCTX->mDlgState == sipDlgState_Null ? sipDlgUsage_Subscription : sipDlgUsage_Call;
    ULOG(LIBPS, DEB0, "<%s> REFER is to %s", fn, STR_SipDlgUsage(pEVT->mUsage));
  } else if (pEVT->mMethod == sipMethod_NOTIFY) {
    pEVT->mUsage =
        (pCTX->bit_mask & SipDlgCTX_refer_seen) ? sipDlgUsage_Call : sipDlgUsage_Subscription;
    ULOG(LIBPS, DEB0, "<%s> NOTIFY is to %s", fn, STR_SipDlgUsage(pEVT->mUsage));
  }
}

SipRtn SipDlgEntity::mCheckUsage(SipDlgEvt *pEVT, SipDlgCTX *pCTX) {
  static const char *fn = "SipDlgEntity::mCheckUsage";
  Boolean bind = uFalse;
  void *info = nullptr;
  sipDlgGetUsageInfo(pCTX, pEVT->mUsage, &bind, &info);
  if (bind == uTrue) return sipRtn_OK;
  const SipDlgId id = pCTX->mDlgId;
  SipDlgUsageInfo *usage = mUsageOf(pEVT->mUsage);
  mUsageFull = 0;
  if (usage != nullptr && usage->mEventFn != nullptr) {
    ULOG(LIBPS, INFO, "EVENT : %s dlgId(%lu) TP(%s) usageInfo(%p)",
         STR_SipDlgEvent(sipDlgEvent_Created), sipDlgRecvUl(id), STR_SipTpInfo(&pEVT->mTpInfo),
         info);
    usage->mEventFn(mSipEntity, id, sipDlgEvent_Created, pEVT->mTpInfo, info, pCTX->mLocalTag,
                    pCTX->mRemoteTag);
  }
  SipDlgCTX *again = nullptr;
  SipRtn rc = SipDlgDataMgr::sGetInstance()->mFindDlg(id, &again);
  if (rc != sipRtn_OK) {
    ULOG(LIBPS, MIN, "<%s> : find dialog(%lu) fail. rtn(%u:%s)", fn, sipDlgRecvUl(id),
         static_cast<unsigned>(rc), STR_SipRtn(rc));
    return rc;
  }
  bind = uFalse;
  sipDlgGetUsageInfo(again, pEVT->mUsage, &bind, nullptr);
  const bool full = mUsageFull == id;
  mUsageFull = 0;
  if (bind != uTrue && full) return sipRtn_ResourceLimit;
  if (bind != uTrue) {
    ULOG(LIBPS, MIN, "<%s> : dialog(%lu) have no %s binding", fn, sipDlgRecvUl(id),
         STR_SipDlgUsage(pEVT->mUsage));
    return sipRtn_NotSupport;
  }
  return sipRtn_OK;
}

void SipDlgEntity::mNotifyMsg(SipDlgEvt *pEVT, SipDlgCTX *pCTX, char *encMsg, unsigned encMsgLen) {
  SipDlgUsageInfo *usage = mUsageOf(pEVT->mUsage);
  if (usage == nullptr || usage->mMsgRecvFn == nullptr) return;
  void *info = nullptr;
  sipDlgGetUsageInfo(pCTX, pEVT->mUsage, nullptr, &info);
  const SipDlgId id = pCTX->mDlgId;
  ULOG(LIBPS, INFO, "RECV MSG : dlgId(%u) msgId(%u) TP(%s) usageInfo(%p)", sipDlgRecvU32(id),
       sipDlgRecvU32(pEVT->mMsgId), STR_SipTpInfo(&pEVT->mTpInfo), info);
  usage->mMsgRecvFn(mSipEntity, id, pEVT->mMsgId, pEVT->mTpInfo, info, encMsg, encMsgLen);
}

void SipDlgEntity::mRefuseFull(SipDlgEvt *pEVT, SipDlgCTX *pCTX) {
  if (pEVT->mTrsId != 0) {
    if (pEVT->mMsgType == sipMsgType_Request && pEVT->mMethod != sipMethod_ACK) {
      const SipTrsEntity *te = mSipEntity == nullptr ? nullptr : mSipEntity->mTrsEntity;
      mSendResp(503, pEVT->mTrsId, nullptr, te == nullptr ? 0 : te->mRefuseRetryAfter);
    }
    ULOG(LIBPS, DEB0, "<SipDlgEntity::mRefuseFull> : %s usage full. sipTermTrs(%u)",
         STR_SipDlgUsage(pEVT->mUsage), sipDlgRecvU32(pEVT->mTrsId));
    SipDlgTrs *trs = trsRecord(mSipEntity, pEVT->mTrsId);
    sipTermTrs(mSipEntity, pEVT->mTrsId, uTrue);
    if (trs != nullptr && trs->mTrsId == pEVT->mTrsId) trs->mTrsId = 0;
  }
  if (pCTX != nullptr && opensDialog(pEVT)) SipDlgDataMgr::sGetInstance()->mDeleteDlg(pCTX);
}

void SipDlgEntity::mHandleErr(SipDlgEvt *pEVT, SipDlgCTX *pCTX, unsigned short respCode,
                              const char *reason) {
  static const char *fn = "SipDlgEntity::mHandleErr";
  sipDlgUnusualTrace(mSipEntity, trcInfo, pEVT);
  if (pEVT->mTrsId != 0) {
    if (pEVT->mMsgType == sipMsgType_Request && pEVT->mMethod != sipMethod_ACK) {
      mSendResp(respCode, pEVT->mTrsId, reason);
    }
    ULOG(LIBPS, MIN, "<%s> : sipTermTrs(%u)", fn, sipDlgRecvU32(pEVT->mTrsId));
    // A record of the layer on the transaction (an INVITE's, for an ACK or a response) must
    // not keep naming the ended transaction: its id may come back for another one.
    SipDlgTrs *trs = trsRecord(mSipEntity, pEVT->mTrsId);
    sipTermTrs(mSipEntity, pEVT->mTrsId, uTrue);
    if (trs != nullptr && trs->mTrsId == pEVT->mTrsId) trs->mTrsId = 0;
  }
  if (pCTX != nullptr && opensDialog(pEVT)) SipDlgDataMgr::sGetInstance()->mDeleteDlg(pCTX);
}

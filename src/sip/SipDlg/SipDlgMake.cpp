// In-dialog requests and responses built from the dialog record, and what a usage reads or sets
// of its dialog. The record changes only through the setters: a request made here takes its
// CSeq number into the record only once it is sent.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "base/Util/ULog.h"
#include "sip/SipCom/SipApi.h"
#include "sip/SipCom/SipMsgApi.h"
#include "sip/SipCom/SipMsgStr.h"
#include "sip/SipCom/SipUtil.h"
#include "sip/SipDlg/SipDlgDataMgr.h"
#include "sip/SipDlg/SipDlgEntity.h"
#include "sip/SipDlg/SipDlgMsg.h"
#include "sip/SipDlg/SipDlgText.h"
#include "sip/SipDlg/SipDlgUtil.h"

namespace {

unsigned long sipDlgMakeUl(uint64_t v) { return static_cast<unsigned long>(v); }

// Every header value is composed here, cut at 4095 characters.
char sValue[4096];

// A message being built: deleted unless handed over, so a failed step leaves nothing behind.
class Draft {
 public:
  Draft(const char *fn, const char *what) : mFn(fn), mWhat(what) {}
  ~Draft() {
    if (mId != 0) sipMsgDelete(mId);
  }
  Draft(const Draft &) = delete;
  Draft &operator=(const Draft &) = delete;

  SipMsgId *place() { return &mId; }
  SipMsgId id() const { return mId; }
  SipMsgId release() {
    SipMsgId id = mId;
    mId = 0;
    return id;
  }

  // Adds the text composed in sValue under the header's name.
  SipRtn add(const char *header, Boolean toLast) {
    SipMsgHdrValue v;
    v.mValue = sValue;
    v.mLength = static_cast<uint32_t>(strlen(sValue));
    SipRtn rc = sipMsgAddHdrValue(mId, header, v, toLast);
    if (rc != sipRtn_OK) {
      ULOG(LIBPS, MIN, "<%s> : make %s. set header(%s) value(%.*s) fail. err(%u:%s)", mFn, mWhat,
           header, static_cast<int>(v.mLength), sValue, rc, STR_SipRtn(rc));
    }
    return rc;
  }

 private:
  const char *mFn;
  const char *mWhat;
  SipMsgId mId = 0;
};

void compose(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void compose(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(sValue, sizeof(sValue), fmt, ap);
  va_end(ap);
}

void traceMsg(const char *fn, const char *what, SipMsgId msgId) {
  if (!(g_logLev & ulog::DEB3)) return;
  char text[4096];
  sipDlgMsgTrace(msgId, text, sizeof(text));
  ULOG(LIBPS, DEB3, "<%s> make %s\n%s", fn, what, text);
}

SipEntity *sipDlgMakeStack() { return SipDlgEntity::sGetInstance()->mSipEntity; }

// The newest INVITE of the context still waiting for its final answer (a re-INVITE), sent or
// received by isClient; null when none is. An INVITE answered 2xx stays in the context until
// its ACK, so the oldest is not the one pending.
SipDlgTrs *pendingInvite(const SipDlgTCtx &t, Boolean isClient) {
  SipDlgTrs *found = nullptr;
  for (const SipDlgTrsNode *n = t.mTrsList.mHead; n != nullptr; n = n->mNext) {
    SipDlgTrs *r = n->mTrs;
    SipTrsState st = sipTrsStateIdle;
    if (r->mIsClient != isClient || r->mMethod != sipMethod_INVITE || r->mTrsId == 0 ||
        sipTrsGetState(sipDlgMakeStack(), r->mTrsId, &st) != sipRtn_OK)
      continue;
    const bool pending = isClient == uTrue
                             ? st == sipTrsStateCalling || st == sipTrsStateProceeding
                             : st == sipTrsStateTrying || st == sipTrsStateProceeding;
    if (pending) found = r;
  }
  return found;
}

// The INVITE an ACK sent now acknowledges: one whose non-2xx final answer its transaction still
// waits to have ACKed (RFC 3261 17.1.1.3), else the oldest whose 2xx waits for its ACK, else the
// oldest. A re-INVITE's refusal is ACKed at once while an earlier 2xx may still wait for the
// application's ACK, so the oldest is not always the one.
SipDlgTrs *ackedInvite(const SipDlgTCtx &t, SipDlgTrs *oldest) {
  SipDlgTrs *answered = nullptr;
  for (const SipDlgTrsNode *n = t.mTrsList.mHead; n != nullptr; n = n->mNext) {
    SipDlgTrs *r = n->mTrs;
    if (r->mIsClient != uTrue || r->mMethod != sipMethod_INVITE) continue;
    if (r->mRspCls == sipRspCls_2xx) {
      if (answered == nullptr) answered = r;
      continue;
    }
    SipTrsState st = sipTrsStateIdle;
    if (r->mRspCls >= sipRspCls_3xx && r->mRspCls <= sipRspCls_6xx && r->mTrsId != 0 &&
        sipTrsGetState(sipDlgMakeStack(), r->mTrsId, &st) == sipRtn_OK &&
        st != sipTrsStateTerminated)
      return r;
  }
  return answered != nullptr ? answered : oldest;
}

}  // namespace

SipRtn SipDlgCTX::mMakeReq(SipMethod method, SipMsgId *pMsgId) {
  static const char *fn = "SipDlgCTX::mMakeReq";
  if (pMsgId == nullptr) {
    ULOG(LIBPS, MIN, "<%s> %s is null", fn, "pMsgId");
    return sipRtn_BadArg;
  }
  SipDlgTrs *invite = nullptr;
  SipDlgTCtx *t = nullptr;
  if (method == sipMethod_ACK || method == sipMethod_CANCEL) {
    if (SipDlgDataMgr::sGetInstance()->mFindTCTX(mTDlgId, &t) != sipRtn_OK || t == nullptr) {
      ULOG(LIBPS, MIN, "<%s> : dialog(%lu) is not loaded TCtx", fn, sipDlgMakeUl(mDlgId));
      return sipRtn_InternalErr;
    }
    invite = t->mFindTrs(sipMethod_INVITE, 0, uTrue);
    if (invite == nullptr) {
      ULOG(LIBPS, MIN, "<%s> : find INVITE transaction fail", fn);
      return sipRtn_NotExist;
    }
  }
  if (method == sipMethod_CANCEL) {
    // Inside a call the INVITE to cancel is the newest one still waiting for its final answer
    // (a re-INVITE), not the one that made the dialog.
    if (SipDlgTrs *pending = pendingInvite(*t, uTrue)) invite = pending;
    SipRtn rc = sipTrsMakeCancel(sipDlgMakeStack(), invite->mTrsId, pMsgId);
    if (rc != sipRtn_OK) {
      ULOG(LIBPS, MIN, "<%s> : sipTrsMakeCancel(%u) fail. err(%u:%s)", fn,
           static_cast<unsigned>(invite->mTrsId), rc, STR_SipRtn(rc));
    }
    return rc;
  }
  bool ackToNon2xx = false;
  if (method == sipMethod_ACK) {
    invite = ackedInvite(*t, invite);
    SipTrsState state = SipTrsState();
    SipRtn rc = sipTrsGetState(sipDlgMakeStack(), invite->mTrsId, &state);
    if (rc != sipRtn_OK) {
      ULOG(LIBPS, MIN, "<%s> : get trs(%lu) state fail. err(%u:%s)", fn,
           sipDlgMakeUl(invite->mTrsId), rc, STR_SipRtn(rc));
      return rc;
    }
    ackToNon2xx = state != sipTrsStateTerminated;
  }
  // The ACK to a non-2xx repeats the INVITE's Request-URI as it left (RFC 3261 17.1.1.3): the
  // record's copy keeps only what the typed URI has fields for (no ob, no pn-*), cut at 127
  // characters, and stays the fallback for a transaction that keeps no INVITE text.
  char sentUri[sizeof(sValue) - sizeof(" SIP/2.0") - 8];
  sentUri[0] = '\0';
  if (ackToNon2xx) {
    SipRtn rc = sipTrsGetSentReqUri(sipDlgMakeStack(), invite->mTrsId, sentUri, sizeof(sentUri));
    if (rc != sipRtn_OK) {
      ULOG(LIBPS, MIN, "<%s> : get trs(%lu) Request-URI fail. err(%u:%s)", fn,
           sipDlgMakeUl(invite->mTrsId), rc, STR_SipRtn(rc));
      sentUri[0] = '\0';
    }
  }

  SipDlgField<kSipDlgUriLen> remoteTarget(mRemoteTargetURI);
  SipDlgField<kSipDlgUriLen> reqUri(mReqURI);
  const char *target = remoteTarget.s[0] == '\0' || ackToNon2xx ? reqUri.s : remoteTarget.s;
  if (sentUri[0] != '\0') target = sentUri;
  return mBuildReq(method, target, method == sipMethod_ACK ? invite->mCSeq : mLocalCSeq + 1,
                   pMsgId);
}

SipRtn SipDlgCTX::mBuildReq(SipMethod method, const char *target, uint32_t cseq,
                            SipMsgId *pMsgId) const {
  static const char *fn = "SipDlgCTX::mMakeReq";
  Draft msg(fn, "request");
  SipRtn rc = sipMsgCreate(msg.place());
  if (rc != sipRtn_OK) {
    ULOG(LIBPS, MIN, "<%s>: create message fail. err(%u:%s)", fn, rc, STR_SipRtn(rc));
    return rc;
  }
  const char *name = STR_SipMethod(method, uTrue);
  SipDlgField<kSipDlgUriLen> localUri(mLocalURI);
  SipDlgField<kSipDlgUriLen> remoteUri(mRemoteURI);
  SipDlgField<kSipDlgUriLen> localTarget(mLocalTargetURI);
  SipDlgField<kSipDlgTagLen> localTag(mLocalTag);
  SipDlgField<kSipDlgTagLen> remoteTag(mRemoteTag);
  SipDlgField<kSipDlgCallIdLen> callId(mCallID);

  compose("%s %s SIP/2.0", name, target);
  if ((rc = msg.add(sipMsgPDU2HeaderName(sipMsgPDU_StartLine), uFalse)) != sipRtn_OK) return rc;
  sipDlgUtilWriteNameAddr(localUri.s, localTag.s, sValue, sizeof(sValue));
  if ((rc = msg.add(sipMsgPDU2HeaderName(sipMsgPDU_From), uFalse)) != sipRtn_OK) return rc;
  sipDlgUtilWriteNameAddr(remoteUri.s, remoteTag.s, sValue, sizeof(sValue));
  if ((rc = msg.add(sipMsgPDU2HeaderName(sipMsgPDU_To), uFalse)) != sipRtn_OK) return rc;
  compose("%s", callId.s);
  if ((rc = msg.add(sipMsgPDU2HeaderName(sipMsgPDU_CallId), uFalse)) != sipRtn_OK) return rc;
  compose("%u %s", cseq, name);
  if ((rc = msg.add(sipMsgPDU2HeaderName(sipMsgPDU_CSeq), uFalse)) != sipRtn_OK) return rc;
  // A NOTIFY names its sender's target too (RFC 6665 8.1): every usage's NOTIFY is made here.
  const bool withContact = method == sipMethod_INVITE || method == sipMethod_SUBSCRIBE ||
                           method == sipMethod_REFER || method == sipMethod_UPDATE ||
                           method == sipMethod_NOTIFY;
  if (withContact && localTarget.s[0] != '\0') {
    compose("%s", localTarget.s);
    if ((rc = msg.add(sipMsgPDU2HeaderName(sipMsgPDU_Contact), uFalse)) != sipRtn_OK) return rc;
  }
  for (uint32_t i = 0; i < mRouteCount(); ++i) {
    SipDlgField<kSipDlgUriLen> route(mRouteSet[i]);
    compose("%s", route.s);
    if ((rc = msg.add(sipMsgPDU2HeaderName(sipMsgPDU_Route), uTrue)) != sipRtn_OK) return rc;
  }
  compose("%s", "70");
  if ((rc = msg.add("Max-Forwards", uFalse)) != sipRtn_OK) return rc;

  *pMsgId = msg.release();
  ULOG(LIBPS, DEB0, "<%s> : make request(%u) %s OK", fn, static_cast<unsigned>(*pMsgId), name);
  traceMsg(fn, "request", *pMsgId);
  return sipRtn_OK;
}

SipRtn SipDlgCTX::mMakeResp(SipMethod method, uint16_t respCode, SipMsgId *pMsgId, uint32_t cseq,
                            const char *reason) {
  static const char *fn = "SipDlgCTX::mMakeResp";
  // Without a place for its id the response would belong to no one.
  if (pMsgId == nullptr) {
    ULOG(LIBPS, MIN, "<%s> %s is null", fn, "pMsgId");
    return sipRtn_BadArg;
  }
  SipDlgTCtx *t = nullptr;
  if (SipDlgDataMgr::sGetInstance()->mFindTCTX(mTDlgId, &t) != sipRtn_OK || t == nullptr) {
    ULOG(LIBPS, MIN, "<%s> : dialog(%lu) is not loaded TCtx", fn, sipDlgMakeUl(mDlgId));
    return sipRtn_InternalErr;
  }
  SipDlgTrs *trs = cseq == 0 && method == sipMethod_INVITE ? pendingInvite(*t, uFalse) : nullptr;
  if (trs == nullptr) trs = t->mFindTrs(method, cseq, uFalse);
  if (trs == nullptr) {
    ULOG(LIBPS, MIN, "<%s> : find %s cseq(%u) fail", fn, STR_SipMethod(method, uTrue), cseq);
    return sipRtn_BadArg;
  }
  Draft msg(fn, "response");
  SipRtn rc = sipTrsMakeResponse(sipDlgMakeStack(), respCode, trs->mTrsId, msg.place(),
                                 const_cast<char *>(reason));
  if (rc != sipRtn_OK) {
    ULOG(LIBPS, MIN, "<%s> : make response by trs(%u) fail. err(%u:%s)", fn,
         static_cast<unsigned>(trs->mTrsId), rc, STR_SipRtn(rc));
    return rc;
  }

  SipDlgField<kSipDlgTagLen> localTag(mLocalTag);
  if (localTag.s[0] != '\0') {
    SipToValue to;
    memset(&to, 0, sizeof(to));
    rc = sipMsgGetValue(msg.id(), sipMsgPDU_To, &to, sizeof(to), 0);
    if (rc != sipRtn_OK) {
      ULOG(LIBPS, MIN, "<%s> : get To Header value fail. err(%u:%s)", fn, rc, STR_SipRtn(rc));
      return rc;
    }
    if (!(to.bit_mask & SipFromTo_tag_present) || to.mTag[0] == '\0') {
      sipDlgUtilCopyField(to.mTag, sizeof(to.mTag), localTag.s, sizeof(localTag.s));
      to.bit_mask |= SipFromTo_tag_present;
      rc = sipMsgChgValue(msg.id(), sipMsgPDU_To, &to, sizeof(to), 0);
      if (rc != sipRtn_OK) {
        ULOG(LIBPS, MIN, "<%s> : change To header value fail. err(%u:%s)", fn, rc, STR_SipRtn(rc));
        return rc;
      }
      ULOG(LIBPS, DEB3, "<%s> : add To-tag(%s)", fn, localTag.s);
    }
  }

  SipRspCls cls = sipRspCls_none;
  sipMsgUtilRspCode2RspCls(respCode, &cls);
  SipDlgField<kSipDlgUriLen> localTarget(mLocalTargetURI);
  const bool inviteLike = method == sipMethod_INVITE || method == sipMethod_UPDATE;
  // A 2xx to SUBSCRIBE or REFER sets up a subscription's dialog, whose target is this Contact.
  const bool withContact =
      (inviteLike && (cls == sipRspCls_1xx || cls == sipRspCls_2xx)) ||
      ((method == sipMethod_SUBSCRIBE || method == sipMethod_REFER) && cls == sipRspCls_2xx);
  if (localTarget.s[0] != '\0' && withContact) {
    compose("%s", localTarget.s);
    if ((rc = msg.add(sipMsgPDU2HeaderName(sipMsgPDU_Contact), uFalse)) != sipRtn_OK) return rc;
  }
  if (method == sipMethod_INVITE) {
    // Each one goes ahead of the values already there.
    for (uint32_t i = 0; i < mRouteCount(); ++i) {
      SipDlgField<kSipDlgUriLen> route(mRouteSet[i]);
      compose("%s", route.s);
      if ((rc = msg.add(sipMsgPDU2HeaderName(sipMsgPDU_RecRoute), uFalse)) != sipRtn_OK) {
        return rc;
      }
    }
  }
  if (respCode == 401 || respCode == 407) {
    if ((rc = mAddAuthHeader(msg.id(), respCode)) != sipRtn_OK) return rc;
  }

  *pMsgId = msg.release();
  ULOG(LIBPS, DEB0, "<%s> : make response(%u) %s, %u OK", fn, static_cast<unsigned>(*pMsgId),
       STR_SipMethod(method, uTrue), respCode);
  traceMsg(fn, "response", *pMsgId);
  return sipRtn_OK;
}

SipRtn SipDlgCTX::mGetInfo(SipDlgInfo *info) {
  static const char *fn = "SipDlgCTX::mGetInfo";
  if (info == nullptr) {
    ULOG(LIBPS, MIN, "<%s> %s is null", fn, "info");
    return sipRtn_BadArg;
  }
  info->mState = mDlgState;
  info->mType = mDlgType;
  sipDlgUtilCopyField(info->mCallID, sizeof(info->mCallID), mCallID, sizeof(mCallID));
  sipDlgUtilCopyField(info->mLocalTag, sizeof(info->mLocalTag), mLocalTag, sizeof(mLocalTag));
  sipDlgUtilCopyField(info->mRemoteTag, sizeof(info->mRemoteTag), mRemoteTag, sizeof(mRemoteTag));
  sipDlgUtilCopyField(info->mLocalURI, kSipDlgUriLen, mLocalURI, kSipDlgUriLen);
  sipDlgUtilCopyField(info->mRemoteURI, kSipDlgUriLen, mRemoteURI, kSipDlgUriLen);
  sipDlgUtilCopyField(info->mLocalTargetURI, kSipDlgUriLen, mLocalTargetURI, kSipDlgUriLen);
  sipDlgUtilCopyField(info->mRemoteTargetURI, kSipDlgUriLen, mRemoteTargetURI, kSipDlgUriLen);
  info->mNextHop = mTpInfo;
  info->mLocalCSeq = mLocalCSeq;
  info->mRemoteCSeq = mRemoteCSeq;
  info->mInitInvCSeq = mInitInvCSeq;
  if (mRouteNum > maxRouteNum) {
    ULOG(LIBPS, MIN, "<%s> : mRouteNum(%u) > max(%u)", fn, mRouteNum, maxRouteNum);
    return sipRtn_InternalErr;
  }
  for (uint32_t i = 0; i < mRouteNum; ++i) {
    sipDlgUtilCopyField(info->mRouteSet[i], kSipDlgUriLen, mRouteSet[i], kSipDlgUriLen);
  }
  info->mRouteSetNum = mRouteNum;
  return sipRtn_OK;
}

SipRtn SipDlgCTX::mChgNextHop(SipTpInfo tpInfo, Boolean chgFlag) {
  static const char *fn = "SipDlgCTX::mChgNextHop";
  mTpInfo = tpInfo;
  mSync();
  SipDlgTCtx *t = nullptr;
  SipRtn rc = SipDlgDataMgr::sGetInstance()->mFindTCTX(mTDlgId, &t);
  if (rc != sipRtn_OK || t == nullptr) {
    if (rc == sipRtn_OK) rc = sipRtn_NotExist;
    ULOG(LIBPS, MIN, "<%s> : Find transaction conext(%u) fail.dlgId(%lu)", fn, mTDlgId,
         sipDlgMakeUl(mDlgId));
    return rc;
  }
  t->mTpInfo = tpInfo;
  if (chgFlag == uTrue) t->mTpChgFlag = uTrue;
  return sipRtn_OK;
}

SipRtn SipDlgCTX::mSetLocalTargetURI(const char *targetURI) {
  static const char *fn = "SipDlgCTX::mSetLocalTargetURI";
  if (targetURI == nullptr) {
    ULOG(LIBPS, MIN, "<%s> %s is null", fn, "targetURI");
    return sipRtn_BadArg;
  }
  SipUri uri;
  memset(&uri, 0, sizeof(uri));
  SipRtn rc = sipMsgDecode2SipUri(targetURI, static_cast<unsigned>(strlen(targetURI)), &uri);
  if (rc != sipRtn_OK) {
    ULOG(LIBPS, MIN, "<%s> : invalid targetURI(%s) err(%u:%s)", fn, targetURI, rc, STR_SipRtn(rc));
    return rc;
  }
  sipDlgUtilCopyField(mLocalTargetURI, kSipDlgUriLen, targetURI, static_cast<uint32_t>(-1));
  mSync();
  ULOG(LIBPS, DEB3, "<%s> : dialog(%lu) localtargetURI(%s)", fn, sipDlgMakeUl(mDlgId),
       mLocalTargetURI);
  return sipRtn_OK;
}

SipRtn SipDlgCTX::mSetLocalTag(const char *tag) {
  static const char *fn = "SipDlgCTX::mSetLocalTag";
  if (tag == nullptr) {
    ULOG(LIBPS, MIN, "<%s> %s is null", fn, "tag");
    return sipRtn_BadArg;
  }
  sipDlgUtilCopyField(mLocalTag, kSipDlgTagLen, tag, static_cast<uint32_t>(-1));
  mSync();
  ULOG(LIBPS, DEB3, "<%s> : dialog(%lu) localtag(%s)", fn, sipDlgMakeUl(mDlgId), mLocalTag);
  return sipRtn_OK;
}

SipRtn SipDlgCTX::mSetLocalSeq(uint32_t cseq) {
  static const char *fn = "SipDlgCTX::mSetLocalSeq";
  mLocalCSeq = cseq;
  mSync();
  ULOG(LIBPS, DEB3, "<%s> : dialog(%lu) localseq(%d)", fn, sipDlgMakeUl(mDlgId),
       static_cast<int>(cseq));
  return sipRtn_OK;
}

// How every message sent or received inside a dialog moves its record: the CSeq order of
// received requests, the target refresh, the dialog's state with its tags, the route set and
// record-route set, the key-index entry, the CSeq numbers and the flags.
#include <cstring>

#include "base/Util/ULog.h"
#include "sip/SipCom/SipMsgStr.h"
#include "sip/SipCom/SipUtil.h"
#include "sip/SipDlg/SipDlgDataMgr.h"
#include "sip/SipDlg/SipDlgEvt.h"
#include "sip/SipDlg/SipDlgMsg.h"
#include "sip/SipDlg/SipDlgText.h"
#include "sip/SipDlg/SipDlgUtil.h"

namespace {

unsigned long sipDlgUpdateUl(SipDlgId id) { return static_cast<unsigned long>(id); }

const char *sipDlgUpdateMethodName(SipMethod m) { return STR_SipMethod(m, uTrue); }

// These three methods get special treatment twice: their 1xx and 2xx responses may refresh a
// target, and a non-2xx final to them ends a dialog still in Trying whatever impact its code has.
bool dialogMethod(SipMethod m) {
  return m == sipMethod_INVITE || m == sipMethod_SUBSCRIBE || m == sipMethod_REFER;
}

// The comparison stops at the first terminator, so stale bytes after the end of a shorter stored
// value don't make equal texts differ.
bool fieldEquals(const char *field, const char *text, uint32_t size) {
  return strncmp(field, text, size) == 0;
}

// The list is joined only when DEB3 is on, which spares the work on each route change. An entry
// holds at most kSipDlgUriLen - 1 characters, so the byte left over per entry pays for its comma
// and the buffer can take maxRouteNum full entries.
void logJoined(const char *fn, SipDlgId id, const char *what, uint32_t n, const SipDlgURI *set) {
  if (!(g_logLev & ulog::DEB3)) return;
  char text[maxRouteNum * kSipDlgUriLen + 16];
  text[0] = '\0';
  sipDlgUtilMakeStr(n, set, text, sizeof(text));
  ULOG(LIBPS, DEB3, "<%s> : dialog(%lu) update %s[%u:%s]", fn, sipDlgUpdateUl(id), what, n, text);
}

// The server INVITE of the context whose CSeq number is cseq, 0 included.
const SipDlgTrs *serverInvite(const SipDlgTCtx &t, uint32_t cseq) {
  for (const SipDlgTrsNode *n = t.mTrsList.mHead; n != nullptr; n = n->mNext) {
    const SipDlgTrs *r = n->mTrs;
    if (r->mMethod == sipMethod_INVITE && r->mIsClient != uTrue && r->mCSeq == cseq) return r;
  }
  return nullptr;
}

// uris[b-1] .. uris[0] into set.
void reversedInto(SipDlgURI *set, const SipDlgURI *uris, uint32_t b) {
  // With uris A, B, C and b = 2 the set becomes B, A, and C is left out. The caller must make sure
  // that uris holds at least b entries.
  for (uint32_t i = 0; i < b; ++i) {
    sipDlgUtilCopyField(set[i], kSipDlgUriLen, uris[b - 1 - i], kSipDlgUriLen);
  }
}

}  // namespace

// Splits the Record-Route list of a message between the two sets of the record. A request gives
// one set as it stands. The response repeats the request's entries at the end of its list, so only
// the entries in front of them are new, and these fill the other set in reverse. Which set is
// which depends on whether the dialog originates or terminates. The two fixed flags keep a settled
// set from being rebuilt by later messages.
SipRtn SipDlgCTX::mConstructRoute(SipMsgId msgId, SipMsgType msgType, SipRspCls rspCls) {
  static const char *fn = "SipDlgCTX::mConstructRoute";
  if (g_logLev & ulog::DEB2) {
    ULOG(LIBPS, DEB2, "<%s> : %s", fn, STR_SipDlgCTX(this, nullptr, 0));
  }
  SipDlgURI uris[maxRouteNum];
  uint32_t n = 0;
  SipRtn rc = sipDlgMsgGetRecRouteURI(msgId, uris, &n, maxRouteNum);
  if (rc != sipRtn_OK) {
    ULOG(LIBPS, MIN, "<%s> : get rec-route from msgId(%lu) fail. err(%u:%s)", fn,
         static_cast<unsigned long>(msgId), static_cast<unsigned>(rc), STR_SipRtn(rc));
    return rc;
  }
  const bool isRequest = msgType == sipMsgType_Request;
  const bool is2xx = rspCls == sipRspCls_2xx;
  if (mDlgType == sipDlgType_orig) {
    if (isRequest) {
      // The first request settles this set. Its size is what a response's list is measured against
      // below, so a later request must not change it.
      if (bit_mask & SipDlgCTX_recRoute_fixed) return sipRtn_OK;
      for (uint32_t i = 0; i < n; ++i) {
        sipDlgUtilCopyField(mRecRouteSet[i], kSipDlgUriLen, uris[i], kSipDlgUriLen);
      }
      mRecRouteNum = n;
      logJoined(fn, mDlgId, "RecRoute", n, mRecRouteSet);
      bit_mask |= SipDlgCTX_recRoute_fixed;
      return sipRtn_OK;
    }
    if (bit_mask & SipDlgCTX_route_fixed) return sipRtn_OK;
    const uint32_t own = mRecRouteCount();
    // A response has to repeat at least the entries its request carried. Without this check the
    // unsigned subtraction below would wrap to a huge count.
    if (n < own) {
      ULOG(LIBPS, MIN, "<%s> : rec-route(%u) in request is larger than rec-route(%u) in response",
           fn, own, n);
      return sipRtn_InvalidMsg;
    }
    // With one entry of its own and a response listing P2, P1, own, b is 2 and the route set
    // becomes P1, P2, the nearest hop first.
    const uint32_t b = n - own;
    reversedInto(mRouteSet, uris, b);
    mRouteNum = b;
    logJoined(fn, mDlgId, "Route", b, mRouteSet);
    // A provisional or failure response leaves the set open, so a later response can build it
    // again; the 2xx settles it.
    if (is2xx) bit_mask |= SipDlgCTX_route_fixed;
    return sipRtn_OK;
  }
  if (isRequest) {
    // On the terminating side the request's list is already in the order this node needs, so it is
    // copied without reversal.
    if (bit_mask & SipDlgCTX_route_fixed) return sipRtn_OK;
    for (uint32_t i = 0; i < n; ++i) {
      sipDlgUtilCopyField(mRouteSet[i], kSipDlgUriLen, uris[i], kSipDlgUriLen);
    }
    mRouteNum = n;
    logJoined(fn, mDlgId, "Route", n, mRouteSet);
    bit_mask |= SipDlgCTX_route_fixed;
    return sipRtn_OK;
  }
  if (bit_mask & SipDlgCTX_recRoute_fixed) return sipRtn_OK;
  const uint32_t routes = mRouteCount();
  // A failure response may carry no Record-Route at all. With routes held, the count check below
  // would refuse it as an invalid message, so the set is derived from the route set instead. The
  // fixed flag stays clear.
  if (n == 0 && (rspCls == sipRspCls_4xx || rspCls == sipRspCls_5xx || rspCls == sipRspCls_6xx)) {
    reversedInto(mRecRouteSet, mRouteSet, routes);
    mRecRouteNum = routes;
    ULOG(LIBPS, DEB3, "routeNum[0] & rspCls is Fail");
    if (g_logLev & ulog::DEB2) {
      ULOG(LIBPS, DEB2, "<%s> : %s", fn, STR_SipDlgCTX(this, nullptr, 0));
    }
    return sipRtn_OK;
  }
  if (n < routes) {
    ULOG(LIBPS, MIN, "<%s> : rec-route(%u) in request is larger than rec-route(%u) in response", fn,
         routes, n);
    return sipRtn_InvalidMsg;
  }
  // On the terminating side the entries in front are those added on this side. With two routes
  // held and three entries in the response, b is 1 and only the first entry is taken.
  const uint32_t b = n - routes;
  reversedInto(mRecRouteSet, uris, b);
  mRecRouteNum = b;
  logJoined(fn, mDlgId, "Rec-Route", b, mRecRouteSet);
  if (is2xx) bit_mask |= SipDlgCTX_recRoute_fixed;
  return sipRtn_OK;
}

namespace {

// The state steps of one message, with the record they change.
class Update {
 public:
  // The object keeps references to the record and the event, so both must outlive it. The cluster
  // id comes from the event's transport data and goes with each insert into or delete from the key
  // index.
  Update(SipDlgCTX *ctx, const SipDlgEvt *evt, Boolean isSend)
      : c(*ctx), e(*evt), send(isSend == uTrue), clust(evt->mTpInfo.mClusterId) {}

  SipRtn run();

 private:
  static constexpr const char *fn = "SipDlgCTX::mUpdateDlgCtx";
  SipDlgCTX &c;
  const SipDlgEvt &e;
  const bool send;
  const unsigned char clust;

  bool isRequest() const { return e.mMsgType == sipMsgType_Request; }
  // The tags are those of the event's key, not those in the record, which may still lack the one
  // the answering side has just chosen.
  bool bothTags() const {
    return e.mDlgKey.mLocalTag[0] != '\0' && e.mDlgKey.mRemoteTag[0] != '\0';
  }

  void stateLine() const {
    ULOG(LIBPS, DEB3, "<%s> : dialog(%lu) %s %s %s %s %s", fn, sipDlgUpdateUl(c.mDlgId),
         STR_SipDlgState(c.mDlgState), STR_SipMsgType(e.mMsgType),
         sipDlgUpdateMethodName(e.mMethod), STR_SipRspCls(e.mRspCls), send ? "SEND" : "RECV");
  }
  // Changes the state field and nothing else. Tags, routes and the index entry are left to the
  // caller.
  void moveTo(SipDlgState next) {
    ULOG(LIBPS, INFO, "<%s> : dialog(%lu) %s change to %s", fn, sipDlgUpdateUl(c.mDlgId),
         STR_SipDlgState(c.mDlgState), STR_SipDlgState(next));
    c.mDlgState = next;
  }
  void saved(const char *name, const char *value) const {
    ULOG(LIBPS, DEB2, "<%s> : dialog(%lu) save %s(%s)", fn, sipDlgUpdateUl(c.mDlgId), name, value);
  }

  SipRtn checkCSeq(SipDlgTCtx *t);
  SipRtn refreshTarget();
  SipRtn takeToTag();
  SipRtn complete(SipDlgState next);
  SipRtn sendCreating();
  SipRtn stateMachine();
};

// An ACK or CANCEL must match a server INVITE of the context by number, while other requests are
// compared with the last remote number held. Nothing is stored here; run() does that once the
// state step has succeeded.
SipRtn Update::checkCSeq(SipDlgTCtx *t) {
  if (e.mMethod == sipMethod_ACK || e.mMethod == sipMethod_CANCEL) {
    // An ACK or a CANCEL carries the CSeq number of its own INVITE (RFC 3261 9.1, 13.2.2.4):
    // while an earlier INVITE's 2xx still waits for its ACK the dialog holds both.
    const SipDlgTrs *oldest = t->mFindTrs(sipMethod_INVITE, 0, uFalse);
    // This lookup serves the null check and the mismatch log line. The INVITE that the message
    // belongs to is picked by its exact number in serverInvite().
    if (oldest == nullptr) {
      ULOG(LIBPS, MIN, "<%s> : dialog(%lu) find INVITE transaction fail", fn,
           sipDlgUpdateUl(c.mDlgId));
      stateLine();
      return sipRtn_BadState;
    }
    const SipDlgTrs *inv = serverInvite(*t, e.mCSeq);
    if (inv == nullptr) {
      ULOG(LIBPS, MIN, "<%s> : dialog(%lu) cseq mismatch. dialog(%s:%u) msg(%s:%u)", fn,
           sipDlgUpdateUl(c.mDlgId), "INVITE", oldest->mCSeq, sipDlgUpdateMethodName(e.mMethod),
           e.mCSeq);
      return sipRtn_BadState;
    }
    // An ACK on a branch of its own acknowledges a 2xx (RFC 3261 13.2.2.4, 17.2.1): an INVITE
    // not answered 2xx has nothing it can acknowledge, and goes on to its answer.
    if (e.mMethod == sipMethod_ACK && e.mTrsId == 0 && inv->mRspCls != sipRspCls_2xx) {
      ULOG(LIBPS, MIN, "<%s> : dialog(%lu) ACK(%u) of an INVITE not answered 2xx. dropped", fn,
           sipDlgUpdateUl(c.mDlgId), e.mCSeq);
      return sipRtn_BadState;
    }
  } else if (static_cast<int32_t>(e.mCSeq - c.mRemoteCSeq) < 0) {
    ULOG(LIBPS, MIN, "<%s> : dialog(%lu) invalid %s remote cseq number. dialog(%u) < msg(%u)", fn,
         sipDlgUpdateUl(c.mDlgId), sipDlgUpdateMethodName(e.mMethod), c.mRemoteCSeq, e.mCSeq);
    return sipRtn_BadState;
  }
  ULOG(LIBPS, DEB3, "<%s> : dialog(%lu) %s remote cseq(%u) check OK", fn, sipDlgUpdateUl(c.mDlgId),
       sipDlgUpdateMethodName(e.mMethod), e.mCSeq);
  return sipRtn_OK;
}

// Takes the Contact of an INVITE request, or of a 1xx other than 100 or a 2xx to one of the
// dialogMethod() methods. A sent message changes the local target and a received one the remote
// target. Other messages return OK and touch nothing.
SipRtn Update::refreshTarget() {
  bool applies;
  if (isRequest()) {
    applies = e.mMethod == sipMethod_INVITE;
  } else {
    applies = dialogMethod(e.mMethod) &&
              (e.mRspCls == sipRspCls_2xx || (e.mRspCls == sipRspCls_1xx && e.mRspCode != 100));
  }
  if (!applies) return sipRtn_OK;
  char uri[kSipDlgUriLen];
  uri[0] = '\0';
  SipRtn rc = sipDlgMsgGetContact(e.mMsgId, uri, sizeof(uri));
  // A target longer than the record holds is not cut: the one held is kept, and the rest of
  // the message (tags, route set, state) still moves the dialog.
  if (rc == sipRtn_BuffOverflow) {
    ULOG(LIBPS, DEB0, "<%s> : dialog(%lu) Contact longer than a target holds. target kept", fn,
         sipDlgUpdateUl(c.mDlgId));
    return sipRtn_OK;
  }
  if (rc != sipRtn_OK) {
    // Contact may be missing from a provisional response, so the dialog goes on with the target it
    // has. A 2xx that reaches the error return below stops the update before the state machine
    // runs.
    if (!isRequest() && e.mRspCls == sipRspCls_1xx) {
      ULOG(LIBPS, DEB0, "<%s> : dialog(%lu) 18x response have no Contact", fn,
           sipDlgUpdateUl(c.mDlgId));
      return sipRtn_OK;
    }
    // A received RFC 2543 INVITE without Contact keeps the target its From gave the dialog.
    if (isRequest() && !send && rc == sipRtn_NotExist && c.mRemoteTargetURI[0] != '\0') {
      ULOG(LIBPS, DEB0, "<%s> : dialog(%lu) INVITE have no Contact. target kept", fn,
           sipDlgUpdateUl(c.mDlgId));
      return sipRtn_OK;
    }
    ULOG(LIBPS, MIN, "<%s> : dialog(%lu) 2xx response or INVITE have no Contact. rspCls(%s)", fn,
         sipDlgUpdateUl(c.mDlgId), STR_SipRspCls(e.mRspCls));
    return rc;
  }
  char *target = send ? c.mLocalTargetURI : c.mRemoteTargetURI;
  // An empty Contact must not wipe a usable target, and an unchanged one needs neither the write
  // nor the log line.
  if (uri[0] == '\0' || fieldEquals(target, uri, kSipDlgUriLen)) return sipRtn_OK;
  sipDlgUtilCopyField(target, kSipDlgUriLen, uri, sizeof(uri));
  saved(send ? "LocalTargetURI" : "RemoteTargetURI", target);
  return sipRtn_OK;
}

// The To tag belongs to the side that answers, so it is the local tag when this node sends the
// response and the remote tag when it receives one. It is read into a buffer first, which keeps
// the record's tag intact if the read fails.
SipRtn Update::takeToTag() {
  char tag[kSipDlgTagLen];
  tag[0] = '\0';
  SipRtn rc = sipDlgMsgGetTo(e.mMsgId, nullptr, 0, tag, sizeof(tag));
  if (rc != sipRtn_OK) return rc;
  char *field = send ? c.mLocalTag : c.mRemoteTag;
  sipDlgUtilCopyField(field, kSipDlgTagLen, tag, sizeof(tag));
  saved(send ? "LocalTag" : "RemoteTag", field);
  return sipRtn_OK;
}

// The route set is built before the insert, because a dialog key carries routes beside the Call-ID
// and tags. The state has already moved when either step fails, and the error code goes back to
// the caller.
SipRtn Update::complete(SipDlgState next) {
  moveTo(next);
  SipRtn rc = c.mConstructRoute(e.mMsgId, sipMsgType_Response, e.mRspCls);
  if (rc != sipRtn_OK) return rc;
  rc = c.mInsertToHash(clust);
  if (rc != sipRtn_OK) {
    ULOG(LIBPS, MIN, "<%s> : insertToHash() Fail", fn);
    return rc;
  }
  return sipRtn_OK;
}

// The dialog-creating request of an originating dialog: the record takes its fields.
SipRtn Update::sendCreating() {
  moveTo(sipDlgState_Trying);
  const SipMsgId m = e.mMsgId;
  SipRtn rc = sipDlgMsgGetReqURI(m, c.mReqURI, kSipDlgUriLen);
  if (rc != sipRtn_OK) return rc;
  saved("ReqURI", c.mReqURI);
  // Until a response brings a Contact, the peer's target is the URI the request was sent to.
  sipDlgUtilCopyField(c.mRemoteTargetURI, kSipDlgUriLen, c.mReqURI, kSipDlgUriLen);
  saved("RemoteTargetURI", c.mRemoteTargetURI);
  if ((rc = sipDlgMsgGetCallID(m, c.mCallID, kSipDlgCallIdLen)) != sipRtn_OK) return rc;
  saved("CallID", SipDlgCallId(c.mCallID).s);
  // No tag is asked for here: the peer chooses the To tag, and takeToTag() stores it when a
  // response arrives.
  if ((rc = sipDlgMsgGetTo(m, c.mRemoteURI, kSipDlgUriLen, nullptr, 0)) != sipRtn_OK) return rc;
  saved("RemoteURI", c.mRemoteURI);
  rc = sipDlgMsgGetFrom(m, c.mLocalURI, kSipDlgUriLen, c.mLocalTag, kSipDlgTagLen);
  if (rc != sipRtn_OK) return rc;
  saved("LocalURI", c.mLocalURI);
  saved("LocalTag", c.mLocalTag);
  if ((rc = sipDlgMsgGetCSeq(m, &c.mLocalCSeq)) != sipRtn_OK) return rc;
  ULOG(LIBPS, DEB2, "<%s> : dialog(%lu) save %s(%u)", fn, sipDlgUpdateUl(c.mDlgId), "LocalCSeq",
       c.mLocalCSeq);
  // refreshTarget() reads Contact for INVITE requests only. This read also covers the other
  // creating methods, and here a missing Contact fails the update.
  if ((rc = sipDlgMsgGetContact(m, c.mLocalTargetURI, kSipDlgUriLen)) != sipRtn_OK) return rc;
  saved("LocalTargetURI", c.mLocalTargetURI);
  if ((rc = c.mConstructRoute(m, sipMsgType_Request, sipRspCls_none)) != sipRtn_OK) return rc;
  // Needs the CSeq read above, as run() stores the number of a sent request only after this
  // function returns.
  c.mInitInvCSeq = c.mLocalCSeq;
  return sipRtn_OK;
}

SipRtn Update::stateMachine() {
  // True for final responses other than 2xx. Requests are ruled out first, since a response class
  // says nothing about them.
  const bool final = !isRequest() && SIP_DLG_IS_NON_2xx_FINAL(e.mRspCls) == uTrue;
  switch (c.mDlgState) {
    case sipDlgState_Null:
      if (isRequest()) {
        if (send) return sendCreating();
        moveTo(sipDlgState_Trying);
        c.mInitInvCSeq = c.mRemoteCSeq;
        return sipRtn_OK;
      }
      // A response may be the first message a record in Null sees. With both tags known it goes
      // straight to Completed without passing through Trying.
      if (!bothTags()) {
        ULOG(LIBPS, MIN, "<%s> :dialog(%lu) invalid %s %s", fn, sipDlgUpdateUl(c.mDlgId),
             STR_SipDlgState(c.mDlgState), STR_SipMsgType(e.mMsgType));
        return sipRtn_BadState;
      }
      return complete(sipDlgState_Completed);

    case sipDlgState_Trying: {
      if (final) {
        const SipDlgTrsImpact impact = sipDlgMsgGetImpact(e.mRspCode);
        // In Trying a failed INVITE, SUBSCRIBE or REFER ends the dialog whatever its code. A
        // failure of another method ends it only if the impact of the code goes beyond the
        // transaction.
        const bool ends = impact != sipDlgTrsImpact_Transaction || dialogMethod(e.mMethod);
        if (!ends) {
          ULOG(LIBPS, INFO,
               "<%s> : dialog(%lu) %s response(%u) is non-2xx final. but state(%s) not changed", fn,
               sipDlgUpdateUl(c.mDlgId), send ? "SEND" : "RECV", static_cast<unsigned>(e.mRspCode),
               STR_SipDlgState(c.mDlgState));
        }
        c.mConstructRoute(e.mMsgId, sipMsgType_Response, e.mRspCls);  // the state moves anyway
        SipRtn rc = takeToTag();
        if (rc != sipRtn_OK) return rc;
        if (ends) moveTo(sipDlgState_Terminated);
        return sipRtn_OK;
      }
      // A 183 counts as completing, whereas 100 or 199 leaves the dialog in Trying. A completing
      // response without both tags also changes nothing, and the dialog waits for a later one.
      const bool completes =
          !isRequest() && (e.mRspCls == sipRspCls_2xx ||
                           (e.mRspCls == sipRspCls_1xx && e.mRspCode >= 180 && e.mRspCode <= 189));
      if (!completes || !bothTags()) return sipRtn_OK;
      SipRtn rc = takeToTag();
      if (rc != sipRtn_OK) return rc;
      return complete(sipDlgState_Completed);
    }

    case sipDlgState_Completed: {
      if (final) {
        const SipDlgTrsImpact impact = sipDlgMsgGetImpact(e.mRspCode);
        // Once the record is in the index its tag stays as it is, since an entry made under the
        // old tag would no longer agree with the record.
        if (!(c.bit_mask & SipDlgCTX_inHash)) {
          SipRtn rc = takeToTag();
          if (rc != sipRtn_OK) return rc;
        }
        // Unlike in Trying, the method plays no part here. A failed INVITE inside a set-up dialog
        // leaves it standing if the impact is limited to the transaction.
        if (impact != sipDlgTrsImpact_Transaction) moveTo(sipDlgState_Terminated);
        return sipRtn_OK;
      }
      // Once the route set is fixed, a 2xx to a later INVITE leaves through here and changes
      // neither tag, routes nor index entry.
      if (isRequest() || e.mRspCls != sipRspCls_2xx || e.mMethod != sipMethod_INVITE ||
          (c.bit_mask & SipDlgCTX_route_fixed)) {
        return sipRtn_OK;
      }
      // An originating dialog set up by a provisional response: the 2xx fixes its route set,
      // and the key follows.
      if (c.mDeleteInHash(clust) != sipRtn_OK) {
        ULOG(LIBPS, MIN, "<%s> : mDeleteInHash() Fail", fn);
      }
      SipRtn rc = takeToTag();
      if (rc != sipRtn_OK) return rc;
      rc = c.mConstructRoute(e.mMsgId, sipMsgType_Response, sipRspCls_2xx);
      if (rc != sipRtn_OK) return rc;
      rc = c.mInsertToHash(clust);
      if (rc != sipRtn_OK) {
        ULOG(LIBPS, MIN, "<%s> : insertToHash() Fail", fn);
        return rc;
      }
      return sipRtn_OK;
    }

    // Late messages cause no state step, but run() still records their CSeq and flags afterwards.
    case sipDlgState_Terminated:
      return sipRtn_OK;

    default:
      ULOG(LIBPS, MIN, "<%s> : invalid %s", fn, STR_SipDlgState(c.mDlgState));
      return sipRtn_InternalErr;
  }
}

// Runs the steps in a fixed order, and a failing step returns at once with those after it undone,
// mSync() included. What earlier steps wrote to the record stays there.
SipRtn Update::run() {
  SipDlgDataMgr *mgr = SipDlgDataMgr::sGetInstance();
  SipDlgTCtx *t = nullptr;
  // A context counts only when it names this dialog: a stale id may name another's.
  if (mgr == nullptr || mgr->mFindTCTX(c.mTDlgId, &t) != sipRtn_OK || t->mDlgId != c.mDlgId) {
    ULOG(LIBPS, MIN, "<%s> : dialog(%lu) is not loaded TCtx", fn, sipDlgUpdateUl(c.mDlgId));
    return sipRtn_InternalErr;
  }
  stateLine();
  if (g_logLev & ulog::DEB2) ULOG(LIBPS, DEB2, "%s", STR_SipDlgCTX(&c, nullptr, 0));

  SipRtn rc;
  // Comes first so that an out-of-order request is turned away before its Contact can replace the
  // target or its method can move the state.
  if (!send && isRequest() && (rc = checkCSeq(t)) != sipRtn_OK) return rc;
  if ((rc = refreshTarget()) != sipRtn_OK) return rc;
  if ((rc = stateMachine()) != sipRtn_OK) return rc;

  // An ACK or a CANCEL carries its INVITE's number (RFC 3261 12.2.1.1, 12.2.2): one of an
  // earlier INVITE, late, would take the numbers back.
  if (isRequest() && e.mMethod != sipMethod_ACK && e.mMethod != sipMethod_CANCEL) {
    uint32_t *cseq = send ? &c.mLocalCSeq : &c.mRemoteCSeq;
    *cseq = e.mCSeq;
    ULOG(LIBPS, DEB2, "<%s> : dialog(%lu) save %s(%u)", fn, sipDlgUpdateUl(c.mDlgId),
         send ? "LocalCSeq" : "RemoteCSeq", *cseq);
  }
  if (isRequest() && e.mMethod == sipMethod_REFER) {
    c.bit_mask |= SipDlgCTX_refer_seen;
    ULOG(LIBPS, DEB0, "<%s> : dialog(%lu) set isDialog REFER", fn, sipDlgUpdateUl(c.mDlgId));
  }
  // This flag is separate from the Completed state: a 180 can complete a dialog, but only a 2xx to
  // INVITE or SUBSCRIBE confirms it. A BYE in either direction clears the flag on the request,
  // without waiting for its answer.
  if (!isRequest() && e.mRspCls == sipRspCls_2xx &&
      (e.mMethod == sipMethod_INVITE || e.mMethod == sipMethod_SUBSCRIBE)) {
    c.bit_mask |= SipDlgCTX_confirmed;
  } else if (isRequest() && e.mMethod == sipMethod_BYE) {
    c.bit_mask &= ~static_cast<uint32_t>(SipDlgCTX_confirmed);
  }
  // Stays last so that it covers the numbers and flags written just above as well as the earlier
  // steps.
  c.mSync();
  return sipRtn_OK;
}

}  // namespace

// The null check has to come before the Update object is built, because its constructor reads the
// event. The result of run() is passed on unchanged.
SipRtn SipDlgCTX::mUpdateDlgCtx(SipDlgEvt *pEVT, Boolean isSend) {
  if (pEVT == nullptr) {
    ULOG(LIBPS, MIN, "<%s> %s is null", "SipDlgCTX::mUpdateDlgCtx", "pEVT");
    return sipRtn_BadArg;
  }
  Update u(this, pEVT, isSend);
  return u.run();
}

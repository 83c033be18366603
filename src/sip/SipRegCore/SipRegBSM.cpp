/*
 * Drives a binding through its registration states. sipRegBindBSM looks up the handler for the
 * current state and event in a table; the handler checks the request or command, answers the
 * pending REGISTER where that is its task, moves the state and leaves its outcome in the event.
 * Afterwards sipRegBindBSM reports that outcome to the application and carries out a removal or
 * replacement the handler asked for, in that order. The handlers share reqTrsId, the transaction
 * of the unanswered REGISTER, which is set to zero once an answer has been tried.
 */
#include "sip/SipRegCore/SipRegBSM.h"

#include <cstdlib>
#include <cstring>

#include "base/Bk/BkClock.h"
#include "base/Util/ULog.h"
#include "sip/SipCom/SipMsgApi.h"
#include "sip/SipRegCore/SipRegAuth.h"
#include "sip/SipRegCore/SipRegBind.h"
#include "sip/SipRegCore/SipRegEntity.h"
#include "sip/SipRegCore/SipRegRsp.h"
#include "sip/SipRegCore/SipRegStr.h"
#include "sip/SipRegCore/SipRegTimer.h"
#include "sip/SipRegCore/SipRegTrs.h"
#include "sip/SipRegCore/SipRegUtil.h"

namespace {

SipRegEntity *ent() { return SipRegEntity::sInstance; }

// The id is copied first because the removal may clear the context, and the log line still needs
// it. A failure is logged and not passed on.
void removeAfterReport(SipRegBindCtx *pBinding) {
  const SipRegBindId bindId = pBinding->bindId;
  if (sipRegRemoveBindCtx(pBinding, uTrue) != uTrue) {
    ULOG(LIBPS, MIN, "FAIL sipRegRemoveBindCtx(bindId:0x%lx)", bindId);
  }
}

// Changes the state without telling the application; that happens through bindEvt, which the
// handler sets separately.
void setState(SipRegBindCtx *b, SipRegBindState to) {
  ULOG(LIBPS, DEB1, "bindId:0x%lx) binding state changed(%s --> %s)", b->bindId,
       STR_SipRegBindState(b->bindState), STR_SipRegBindState(to));
  b->bindState = to;
}

// The argument checks every handler makes first; a command learns of a missing binding.
bool argsOk(SipRegEvt *evt, SipRegBindCtx *b, bool needMsg) {
  if (evt == nullptr) {
    ULOG(LIBPS, DEB2, "%s is NULL", "evt");
    return false;
  }
  if (b == nullptr || b->bindId == 0) {
    if (b == nullptr) {
      ULOG(LIBPS, DEB2, "%s is NULL", "pBinding");
    } else {
      ULOG(LIBPS, MIN, "SipRegBindId is invalid");
    }
    // Commands have a caller waiting for a result, so rslt is set for them alone. Timer and
    // message events are dropped with just the log line.
    if (sipRegIsCmdEvt(evt->evtId)) evt->rslt = sipRtn_BadArg;
    return false;
  }
  // Handlers that take a command pass needMsg as false, since for them a zero msgId means that the
  // response is still to be built.
  if (needMsg && evt->msgId == 0) {
    ULOG(LIBPS, MIN, "SipMsgId is invalid");
    return false;
  }
  return true;
}

// Sends a prepared response on the binding's pending REGISTER, which is answered either way.
bool sipRegBindSend(SipRegBindCtx *b, SipMsgId msgId) {
  if (b->bindId == 0) {
    ULOG(LIBPS, MIN, "SipRegBindId is invalid");
    return false;
  }
  if (b->reqTrsId == 0) {
    ULOG(LIBPS, MIN, "SipTrsId is invalid");
    return false;
  }
  if (msgId == 0) {
    ULOG(LIBPS, MIN, "SipMsgId is invalid");
    return false;
  }
  const SipTrsId trsId = b->reqTrsId;
  const bool ok = sipRegTrsSend(trsId, msgId) == uTrue;
  if (!ok) {
    ULOG(LIBPS, MIN, "FAIL sipRegTrsSend(bindId:0x%lx trsId:0x%lx msgId:0x%lx)", b->bindId,
         static_cast<unsigned long>(trsId), static_cast<unsigned long>(msgId));
  }
  // Cleared after a failed send too, so no second answer is tried on the same transaction. Callers
  // that want to log the id therefore save it before the call. On false the message is still
  // theirs to delete if they made it.
  b->reqTrsId = 0;
  return ok;
}

// Builds and sends a plain error response by its code. The caller gets no result, and the
// transaction counts as answered even if sending failed.
void sipRegBindSendErrResponse(SipRegBindCtx *b, uint16_t code) {
  if (b->bindId == 0) {
    ULOG(LIBPS, MIN, "FAIL sipRegBindSendErrResponse(bindId:0x%lx trsId:0x%lx rspCode:%d)",
         b->bindId, static_cast<unsigned long>(b->reqTrsId), code);
    return;
  }
  if (sipRegTrsSendResponse(b->reqTrsId, code) != uTrue) {
    ULOG(LIBPS, MIN, "FAIL sipRegTrsSendResponse(bindId:0x%lx reqTrsId:0x%lx rspCode:%d)",
         b->bindId, static_cast<unsigned long>(b->reqTrsId), code);
  }
  b->reqTrsId = 0;
}

// The period a REGISTER asks for, 0xFFFFFFFF for none; false when its Contact is unreadable.
bool requested(SipRegBindCtx *b, SipMsgId msgId, uint32_t *pVal) {
  // The start value -1 turns into 0xFFFFFFFF in the unsigned result, which is how a request that
  // names no period is told apart from one that asks for zero.
  int32_t v = -1;
  if (sipRegDetermineExpires(msgId, &v) != uTrue) {
    ULOG(LIBPS, MIN, "FAIL sipRegDetermineExpiers(bindId:0x%lx msgId:0x%lx)", b->bindId,
         static_cast<unsigned long>(msgId));
    return false;
  }
  *pVal = static_cast<uint32_t>(v);
  ULOG(LIBPS, DEB3, "bindId:0x%lx) expires val(%d)", b->bindId, v);
  return true;
}

// Handlers test for this value before any range check. As a number it is huge, so it would pass
// the minimum and be cut to the maximum where the default is meant.
constexpr uint32_t kNone = kSipRegNoExpires;

// With mApplyExpiresOfUE on and a maximum of 3600, a request for 600 gets 600 and one for 7200
// gets 3600. With it off the request is ignored in favour of the default. Callers have already
// dealt with zero, a missing period and values below the minimum.
uint32_t grant(const SipRegBindCtx *b, uint32_t r) {
  if (ent()->mRcParm.mApplyExpiresOfUE) return r < b->maxRegiExpires ? r : b->maxRegiExpires;
  return b->defaultRegiExpires;
}

// Catches the events a state has no row for, such as a REGISTER while the previous one is still
// being decided. The state stays as it is and no response is sent; the application or the
// command's caller is told instead.
void procOthers(SipRegEvt *evt, SipRegBindCtx *pBinding) {
  if (!argsOk(evt, pBinding, false)) return;
  ULOG(LIBPS, DEB0, "unexpected case (bindId:0x%lx event:%s state:%s)", pBinding->bindId,
       STR_SipRegEvt(evt->evtId), STR_SipRegBindState(pBinding->bindState));
  if (evt->evtId == sipEvt_REGISTER) {
    evt->bindEvt = sipRegBindEvt_InvalidReg;
  } else if (sipRegIsCmdEvt(evt->evtId)) {
    evt->rslt = sipRtn_Unexpected;
  }
}

// Checks the first REGISTER and settles its period. On success nothing is sent: the Registering
// report leaves it to the application to accept, challenge or reject by a command. A refusal
// answers the request and removes the binding at once, without setting bindEvt.
void procInitialRegi(SipRegEvt *evt, SipRegBindCtx *b) {
  if (!argsOk(evt, b, true)) return;
  // A star Contact asks for the removal of existing registrations, so it cannot start one.
  if (sipRegIsStarContact(evt->msgId) == uTrue) {
    ULOG(LIBPS, MIN, "invalid request(initial registration with star contact)");
    sipRegBindSendErrResponse(b, 400);
    removeAfterReport(b);
    return;
  }
  uint32_t r = kNone;
  if (!requested(b, evt->msgId, &r)) {
    sipRegBindSendErrResponse(b, 500);
    removeAfterReport(b);
    return;
  }
  uint32_t granted;
  // The missing period has to be handled first, then zero, then the minimum. With a minimum of 60,
  // a request for 30 is answered with 423 (Interval Too Brief), while no period at all gets the
  // default.
  if (r == kNone) {
    granted = b->defaultRegiExpires;
  } else if (r == 0) {
    ULOG(LIBPS, MIN, "invalid registration request - expires is zero. (bindId:0x%lx)", b->bindId);
    sipRegBindSendErrResponse(b, 400);
    removeAfterReport(b);
    return;
  } else if (r < b->minRegiExpires) {
    sipRegBindSendErrResponse(b, 423);
    removeAfterReport(b);
    return;
  } else {
    granted = grant(b, r);
  }
  ULOG(LIBPS, DEB3, "bindId:0x%lx) a determined expires val(%d)", b->bindId,
       static_cast<int>(granted));
  b->expires = granted;
  setState(b, sipRegBindState_Registering);
  evt->bindEvt = sipRegBindEvt_Registering;
}

// Sends a challenge, either the message supplied with the command or a 401 built here. Counters,
// timer and state change only after the send succeeded, so a failed command leaves the binding in
// the state it had.
void procAuthRegi(SipRegEvt *evt, SipRegBindCtx *b) {
  if (!argsOk(evt, b, false)) return;
  evt->rslt = sipRtn_OK;
  SipMsgId rsp = evt->msgId;
  const bool made = rsp == 0;
  if (made && sipRegMakeResponse(b, 401, &rsp) != uTrue) {
    ULOG(LIBPS, MIN, "FAIL sipRegMakeResponse(bindId:0x%lx rspCode:401)", b->bindId);
    evt->rslt = sipRtn_InternalErr;
    return;
  }
  const SipTrsId trsId = b->reqTrsId;
  if (!sipRegBindSend(b, rsp)) {
    ULOG(LIBPS, MIN, "FAIL sipRegBindSend(bindId:0x%lx trsId:0x%lx rspMsgId:0x%lx)", b->bindId,
         static_cast<unsigned long>(trsId), static_cast<unsigned long>(rsp));
    // Only a message built here is deleted; one that came with the command remains the caller's.
    if (made) sipMsgDelete(rsp);
    evt->rslt = sipRtn_TransportFail;
    return;
  }
  // A client starts counting at 00000001 for a new nonce, so that is the lowest count
  // checkDigestRsp may accept next.
  b->nonceCnt = 1;
  // Counts the challenges sent. procAuthRspRegi holds it against the limit, and it also goes into
  // the making of the next nonce.
  ++b->authCnt;
  sipRegSetTimer(b, sipRegTimerId_reg_await, 5);
  setState(b, sipRegBindState_Challenging);
}

// Takes the REGISTER that answers a challenge. Good credentials lead to Authenticated but send
// nothing, as the 200 belongs to the accept command. Bad ones leave the state at Challenging with
// the request unanswered, so the application can challenge again or reject.
void procAuthRspRegi(SipRegEvt *evt, SipRegBindCtx *b) {
  if (!argsOk(evt, b, true)) return;
  // The client has come back, so the wait ends before anything else is decided.
  sipRegCancelTimer(b, sipRegTimerId_reg_await);
  // With a limit of 3 the answer to the third challenge is still checked; after a fourth, authCnt
  // is 4 and the request gets 403 without a look at its credentials.
  if (b->authCnt > ent()->mRcParm.mMaxAuthCnt) {
    sipRegBindSendErrResponse(b, 403);
    evt->bindEvt = sipRegBindEvt_MaxAuthCntReached;
    // The removal is left to sipRegBindBSM so that the application hears of the event while the
    // binding still exists.
    evt->removeBind = uTrue;
    return;
  }
  if (checkDigestRsp(b, evt->msgId) == uTrue) {
    b->flags.isAuthed = 1;
    setState(b, sipRegBindState_Authenticated);
    evt->bindEvt = sipRegBindEvt_Authenticated;
  } else {
    evt->bindEvt = sipRegBindEvt_AuthFailed;
  }
}

// No response is sent here: the timer is started after the 401 went out, and that already answered
// the request.
void procRegAwaitExpired(SipRegEvt *evt, SipRegBindCtx *b) {
  if (!argsOk(evt, b, false)) return;
  evt->bindEvt = sipRegBindEvt_RegisteringCanceled;
  evt->removeBind = uTrue;
}

// Takes out of the indexes what an accept entered for a binding not yet registered.
void undoAccept(SipRegBindCtx *b, bool wasRegistered) {
  // A registered binding was in the indexes before this accept, and taking it out would make a
  // live registration impossible to find.
  if (wasRegistered) return;
  if (sipRegDeleteAorsInHash(b, uFalse) != uTrue) {
    ULOG(LIBPS, MIN, "bindId:0x%lx) FAIL sipRegDeleteAorsInHash(aor:%.*s)", b->bindId,
         static_cast<int>(sipRegFieldLen(b->aor)), b->aor);
  }
  if (b->flags.usePrid && sipRegDeletePridHash(b->bindId, b->prid, b->clustId) != uTrue) {
    ULOG(LIBPS, MIN, "bindId:0x%lx) FAIL sipRegDeletePridHash(prid:%.*s)", b->bindId,
         static_cast<int>(sipRegFieldLen(b->prid)), b->prid);
  }
}

// Enters the binding in the indexes, sends the 200 and only then starts the timer and changes the
// state. A client is thus not told it is registered before the binding can be found. Each failure
// after an index entry takes back what a new binding had entered.
void procAcceptBinding(SipRegEvt *evt, SipRegBindCtx *b) {
  if (!argsOk(evt, b, false)) return;
  // A response supplied with the command is sent as it is; without one, 200 is the only code that
  // makes sense for an accept.
  if (evt->msgId == 0 && evt->rspCode != 200) {
    ULOG(LIBPS, MIN, "bindId:0x%lx) invalid rspCode:%d)", b->bindId, evt->rspCode);
    evt->rslt = sipRtn_InvalParam;
    return;
  }
  evt->rslt = sipRtn_OK;
  const bool wasRegistered = b->bindState == sipRegBindState_Registered;
  if (sipRegInsertAorsInHash(b, uFalse) != uTrue) {
    ULOG(LIBPS, MIN, "FAIL sipRegInsertAorsInHash(bindId:0x%lx aor:%.*s clustId:%d)", b->bindId,
         static_cast<int>(sipRegFieldLen(b->aor)), b->aor, b->clustId);
    evt->rslt = sipRtn_DbErr;
    return;
  }
  // The private id is entered once, at the first accept. A registered binding already has its
  // entry.
  if (b->flags.usePrid && !wasRegistered &&
      sipRegInsertPridHash(b->bindId, b->prid, b->clustId) != uTrue) {
    ULOG(LIBPS, MIN, "bindId:0x%lx) FAIL sipRegInsertPridHash(prid:%.*s clustId:%d)", b->bindId,
         static_cast<int>(sipRegFieldLen(b->prid)), b->prid, b->clustId);
    // This branch is reached for new bindings only, so the entries made just above can be taken
    // back without asking for the earlier state.
    if (sipRegDeleteAorsInHash(b, uFalse) != uTrue) {
      ULOG(LIBPS, MIN, "bindId:0x%lx) FAIL sipRegDeleteAorsInHash(aor:%.*s)", b->bindId,
           static_cast<int>(sipRegFieldLen(b->aor)), b->aor);
    }
    evt->rslt = sipRtn_DbErr;
    return;
  }
  SipMsgId rsp = evt->msgId;
  const bool made = rsp == 0;
  if (made && sipRegMakeResponse(b, 200, &rsp) != uTrue) {
    ULOG(LIBPS, MIN, "FAIL sipRegMakeResponse(bindId:0x%lx rspCode:200)", b->bindId);
    undoAccept(b, wasRegistered);
    evt->rslt = sipRtn_InternalErr;
    return;
  }
  const SipTrsId trsId = b->reqTrsId;
  if (!sipRegBindSend(b, rsp)) {
    ULOG(LIBPS, MIN, "bindId:0x%lx) FAIL sipRegBindSend(trsId:0x%lx msgId:0x%lx)", b->bindId,
         static_cast<unsigned long>(trsId), static_cast<unsigned long>(rsp));
    if (made) sipMsgDelete(rsp);
    undoAccept(b, wasRegistered);
    evt->rslt = sipRtn_TransportFail;
    return;
  }
  // Passed on through the event, so the older binding goes only after the new one was accepted and
  // reported.
  if (b->replaceBindId != 0) evt->replaceBindId = b->replaceBindId;
  // The limit on challenges applies to one round of authentication, so a later round starts from
  // zero.
  b->authCnt = 0;
  // The end is counted from the time of the registration, not from the moment of the accept: a
  // first REGISTER at second 1000 with a period of 3600 expires at 4600.
  const timeval &from = wasRegistered ? b->timeInfo.lastRegiTime : b->timeInfo.initRegiTime;
  b->timeInfo.expireTime.tv_sec = from.tv_sec + static_cast<time_t>(b->expires);
  b->timeInfo.expireTime.tv_usec = from.tv_usec;
  if (b->expires != 0) sipRegSetTimer(b, sipRegTimerId_refresh_await, b->expires);
  setState(b, sipRegBindState_Registered);
}

// Ends the binding whether or not a response could be sent: problems with the message are logged,
// while rslt stays OK and the removal is requested in any case.
void procRejectBinding(SipRegEvt *evt, SipRegBindCtx *b) {
  if (!argsOk(evt, b, false)) return;
  evt->rslt = sipRtn_OK;
  // After a challenge the REGISTER has been answered and no transaction is pending, so there is
  // nothing to reject and the binding is just removed.
  if (b->reqTrsId != 0) {
    SipMsgId rsp = evt->msgId;
    const bool made = rsp == 0;
    bool ok = true;
    if (made) {
      if (evt->rspCode == 0) {
        ULOG(LIBPS, MIN, "bindId:0x%lx) invalid rspCode:%d)", b->bindId, evt->rspCode);
        ok = false;
      } else {
        ok = sipRegMakeResponse(b, evt->rspCode, &rsp) == uTrue;
      }
      if (!ok) {
        ULOG(LIBPS, MIN, "FAIL sipRegMakeResponse(bindId:0x%lx rspCode:%d)", b->bindId,
             evt->rspCode);
      }
    }
    const SipTrsId trsId = b->reqTrsId;
    if (ok && !sipRegBindSend(b, rsp)) {
      ULOG(LIBPS, MIN, "FAIL sipRegBindSend(bindId:0x%lx trsId:0x%lx rspMsgId:0x%lx)", b->bindId,
           static_cast<unsigned long>(trsId), static_cast<unsigned long>(rsp));
      if (made) sipMsgDelete(rsp);
    }
  }
  evt->removeBind = uTrue;
}

// Sends a response on the pending REGISTER without changing the binding's state. It serves the
// cases where the outcome is already settled, such as the answer to a refresh or a deregistration.
void procRespond(SipRegEvt *evt, SipRegBindCtx *b) {
  if (!argsOk(evt, b, false)) return;
  if (b->reqTrsId == 0) {
    ULOG(LIBPS, MIN, "bindId:0x%lx) no trs in progress", b->bindId);
    evt->rslt = sipRtn_BadState;
    return;
  }
  SipMsgId rsp = evt->msgId;
  const bool made = rsp == 0;
  if (!made) {
    evt->rslt = sipRtn_OK;
  } else if (evt->rspCode == 0) {
    ULOG(LIBPS, MIN, "bindId:0x%lx) invalid rspCode:%d)", b->bindId, evt->rspCode);
    evt->rslt = sipRtn_BadArg;
    return;
  } else if (sipRegMakeResponse(b, evt->rspCode, &rsp) != uTrue) {
    ULOG(LIBPS, MIN, "FAIL sipRegMakeResponse(bindId:0x%lx rspCode:%d)", b->bindId, evt->rspCode);
    evt->rslt = sipRtn_InternalErr;
    return;
  } else {
    evt->rslt = sipRtn_OK;
  }
  // The code is read from the message itself, because a supplied response may be a 401 whatever
  // rspCode says. The flag sends the next REGISTER to procAuthRspRegiInRegistered.
  if (b->bindState == sipRegBindState_Registered) {
    SipMethod method;
    SipRspCls cls;
    unsigned short code = 0;
    if (sipMsgGetType(rsp, &method, &cls, &code) != sipRtn_OK) {
      if (made) sipMsgDelete(rsp);
      evt->rslt = sipRtn_InternalErr;
      return;
    }
    if (code == 401) b->flags.isChallengingInRegistered = 1;
  }
  const SipTrsId trsId = b->reqTrsId;
  if (!sipRegBindSend(b, rsp)) {
    ULOG(LIBPS, MIN, "FAIL sipRegBindSend(bindId:0x%lx trsId:0x%lx msgId:0x%lx)", b->bindId,
         static_cast<unsigned long>(trsId), static_cast<unsigned long>(rsp));
    if (made) sipMsgDelete(rsp);
    evt->rslt = sipRtn_TransportFail;
  }
}

// Marks the binding as deregistered by its client and stops the refresh timer, which would
// otherwise report a second end. The REGISTER stays unanswered; the Respond row of the
// Deregistered state is there for that. Callers have checked the arguments and set the period to
// zero.
void procDeRegi(SipRegEvt *evt, SipRegBindCtx *b) {
  sipRegCancelTimer(b, sipRegTimerId_refresh_await);
  b->flags.isDeregistering = 1;
  setState(b, sipRegBindState_Deregistered);
  b->deRegRsn = sipRegDeRegRsn_UE_deregistration;
  ULOG(LIBPS, DEB0, "bindId:0x%lx) deregistration reason(%s)", b->bindId,
       STR_SipRegDeRegRsn(b->deRegRsn));
  evt->bindEvt = sipRegBindEvt_Deregistered;
}

// Handles the answer to a 401 sent while registered. Wrong credentials end the round but not the
// registration. A request refused for its Contact or its period leaves the flag set, so the
// corrected one is still checked as an answer to the challenge.
void procAuthRspRegiInRegistered(SipRegEvt *evt, SipRegBindCtx *b) {
  if (checkDigestRsp(b, evt->msgId) != uTrue) {
    b->flags.isChallengingInRegistered = 0;
    evt->bindEvt = sipRegBindEvt_AuthFailed;
    return;
  }
  uint32_t r = kNone;
  if (!requested(b, evt->msgId, &r)) {
    sipRegBindSendErrResponse(b, 400);
    return;
  }
  if (r == kNone) r = b->defaultRegiExpires;
  if (r == 0) {
    b->flags.isChallengingInRegistered = 0;
    b->expires = 0;
    procDeRegi(evt, b);
    return;
  }
  if (r < b->minRegiExpires) {
    sipRegBindSendErrResponse(b, 423);
    return;
  }
  b->flags.isChallengingInRegistered = 0;
  // The new period is only noted here. The refresh timer and expiry time follow when the
  // application accepts, which the Registered state allows for this purpose.
  b->expires = grant(b, r);
  evt->bindEvt = sipRegBindEvt_Authenticated;
}

// Starts a new period from now, using the value the caller has just put in expires: at second 1000
// with 600 granted, the end is 1600. The old timer goes first so it cannot end the refreshed
// registration. The 200 is left to the application.
void procReRegi(SipRegEvt *evt, SipRegBindCtx *b) {
  sipRegCancelTimer(b, sipRegTimerId_refresh_await);
  timeval now;
  bkClockGetTimeOfDay(&now);
  b->timeInfo.lastRegiTime = now;
  b->timeInfo.expireTime.tv_sec = now.tv_sec + static_cast<time_t>(b->expires);
  b->timeInfo.expireTime.tv_usec = now.tv_usec;
  if (b->expires != 0) sipRegSetTimer(b, sipRegTimerId_refresh_await, b->expires);
  evt->bindEvt = sipRegBindEvt_Refreshed;
}

// Sorts a REGISTER for a live registration into an answer to a challenge, a deregistration or a
// refresh. Authentication comes before the Contact and the period are looked at, so a request that
// fails it changes neither state nor timer.
void procReDeRegi(SipRegEvt *evt, SipRegBindCtx *b) {
  if (!argsOk(evt, b, true)) return;
  if (b->flags.isChallengingInRegistered) {
    procAuthRspRegiInRegistered(evt, b);
    return;
  }
  // Credentials are checked again only if the configuration asks for it and the binding was
  // authenticated before; the check is last in the condition because it moves the nonce count on.
  if (ent()->mRcParm.mAuthReRegi && b->flags.isAuthed && checkDigestRsp(b, evt->msgId) != uTrue) {
    evt->bindEvt = sipRegBindEvt_AuthFailed;
    return;
  }
  // RFC 3261 permits a star Contact only for a removal, so its rules are checked instead of
  // reading a period from it.
  if (sipRegIsStarContact(evt->msgId) == uTrue) {
    if (!sipRegContactRulesHold(evt->msgId, b->bindId, true)) {
      sipRegBindSendErrResponse(b, 400);
      return;
    }
    b->expires = 0;
    procDeRegi(evt, b);
    return;
  }
  uint32_t r = kNone;
  if (!requested(b, evt->msgId, &r)) {
    sipRegBindSendErrResponse(b, 400);
    return;
  }
  if (r == kNone) r = b->defaultRegiExpires;
  if (r == 0) {
    b->expires = 0;
    procDeRegi(evt, b);
    return;
  }
  // A refresh that asks for too little is refused, but the current registration and its timer
  // carry on.
  if (r < b->minRegiExpires) {
    sipRegBindSendErrResponse(b, 423);
    return;
  }
  b->expires = grant(b, r);
  ULOG(LIBPS, DEB3, "bindId:0x%lx) a determined expires val(%d)", b->bindId,
       static_cast<int>(b->expires));
  procReRegi(evt, b);
}

// The timer has fired and needs no cancelling. removeBind is not set, so the context outlives the
// report unless the application removes it.
void procRefreshAwaitExpired(SipRegEvt *evt, SipRegBindCtx *b) {
  if (!argsOk(evt, b, false)) return;
  setState(b, sipRegBindState_Deregistered);
  b->deRegRsn = sipRegDeRegRsn_Refresh_timer_expired;
  evt->bindEvt = sipRegBindEvt_Deregistered;
}

// Only passes the timeout on; state and reqTrsId stay as they are, and what follows is up to the
// application.
void procSrvTrTimeout(SipRegEvt *evt, SipRegBindCtx *b) {
  if (!argsOk(evt, b, false)) return;
  ULOG(LIBPS, MIN, "bindId:0x%lx) SIP server transaction timeout occurred! (trsId:0x%lx state:%s)",
       b->bindId, static_cast<unsigned long>(evt->trsId), STR_SipRegBindState(b->bindState));
  evt->bindEvt = sipRegBindEvt_ServerTrTimeOut;
}

// Closes a state's rows. The lookup takes the marker as a match for whatever event is left, so
// procOthers runs for it.
constexpr BindStateTblType kEnd = {kSipRegEvtMarker, procOthers};

// The application may call back from here and remove the binding, so callers compare the id again
// before touching the context.
void report(SipRegBindId bindId, SipRegBindEvt bindEvt, SipMsgId msgId, SipTpInfo *pTpInfo,
            char *pEncMsg, uint32_t encMsgLen) {
  SipRegEntity *e = SipRegEntity::sInstance;
  if (e != nullptr && e->mRegEvtHandler != nullptr) {
    e->mRegEvtHandler(bindId, bindEvt, msgId, pTpInfo, pEncMsg, encMsgLen);
  }
}

}  // namespace

// Indexed by the state's value, so the blocks must stay in the order of the state enumeration. The
// first matching row wins and kEnd must come last: a row behind it would not be reached, and
// without it an unexpected event would go unanswered. The unused places after it are zero.
const BindStateTblType g_RegBindStateTbl[sipRegBindState_Max][kSipRegBsmRowNum] = {
    // Null
    {{sipEvt_REGISTER, procInitialRegi}, kEnd},
    // Registering
    {{sipRegCmdEvt_AcceptBinding, procAcceptBinding},
     {sipRegCmdEvt_ReqAuth, procAuthRegi},
     {sipRegCmdEvt_RejectBinding, procRejectBinding},
     {sipRegCmdEvt_Respond, procRespond},
     {sipEvt_TrsServerTimeOut, procSrvTrTimeout},
     kEnd},
    // Challenging
    {{sipEvt_REGISTER, procAuthRspRegi},
     {sipRegCmdEvt_RejectBinding, procRejectBinding},
     {sipRegTimerEvt_Reg_await_expired, procRegAwaitExpired},
     {sipRegCmdEvt_Respond, procRespond},
     {sipEvt_TrsServerTimeOut, procSrvTrTimeout},
     {sipRegCmdEvt_ReqAuth, procAuthRegi},
     kEnd},
    // Authenticated
    {{sipRegCmdEvt_AcceptBinding, procAcceptBinding},
     {sipRegCmdEvt_RejectBinding, procRejectBinding},
     {sipRegCmdEvt_Respond, procRespond},
     {sipEvt_TrsServerTimeOut, procSrvTrTimeout},
     kEnd},
    // Registered
    {{sipEvt_REGISTER, procReDeRegi},
     {sipRegTimerEvt_Refresh_await_expired, procRefreshAwaitExpired},
     {sipRegCmdEvt_Respond, procRespond},
     {sipEvt_TrsServerTimeOut, procSrvTrTimeout},
     {sipRegCmdEvt_AcceptBinding, procAcceptBinding},
     kEnd},
    // Deregistered
    {{sipRegCmdEvt_Respond, procRespond}, {sipEvt_TrsServerTimeOut, procSrvTrTimeout}, kEnd},
};

// Runs one event: handler first, then the report, then removal or replacement. The id and state
// are saved at the start, because comparing them afterwards shows whether the context still
// belongs to the same binding and whether its state moved.
void sipRegBindBSM(SipRegEvt *evt, SipRegBindCtx *pBinding) {
  if (evt == nullptr || pBinding == nullptr) {
    ULOG(LIBPS, DEB2, "%s is NULL", evt == nullptr ? "evt" : "pBinding");
    return;
  }
  const SipRegBindId bindId = pBinding->bindId;
  const SipRegBindState state = pBinding->bindState;
  ULOG(LIBPS, DEB0, "bindId:0x%lx) %s event occurred at '%s'", bindId, STR_SipRegEvt(evt->evtId),
       STR_SipRegBindState(state));
  // The state comes from the segment: one outside the table runs nothing.
  if (state < sipRegBindState_Null || state >= sipRegBindState_Max) {
    ULOG(LIBPS, MIN, "bindId:0x%lx) invalid binding state(%d)", bindId, static_cast<int>(state));
    return;
  }
  for (const BindStateTblType &row : g_RegBindStateTbl[state]) {
    if (row.evtId != kSipRegEvtMarker && row.evtId != evt->evtId) continue;
    if (row.hdlr != nullptr) row.hdlr(evt, pBinding);
    break;
  }
  // A handler that removed the binding (and maybe let the slot be taken again) ends the run.
  if (pBinding->bindId != bindId) {
    ULOG(LIBPS, DEB0, "bindId:0x%lx) binding context removed", bindId);
    return;
  }
  if (pBinding->bindState != state) {
    ULOG(LIBPS, DEB0, "bindId:0x%lx) Binding state changed ('%s') ---> ('%s')", bindId,
         STR_SipRegBindState(state), STR_SipRegBindState(pBinding->bindState));
  }
  if (evt->bindEvt != sipRegBindEvt_Unknown) {
    // A command's msgId is a response and a timer has no message, so the application gets the
    // message and its transport details only for events from the network side.
    if (sipRegIsCmdEvt(evt->evtId) || sipRegIsTimerEvt(evt->evtId)) {
      report(bindId, evt->bindEvt, 0, nullptr, nullptr, 0);
    } else {
      report(bindId, evt->bindEvt, evt->msgId, evt->pTpInfo, evt->pEncMsg, evt->encMsgLen);
    }
  }
  // The report may have removed the binding through the application's interface.
  if (pBinding->bindId != bindId) return;
  // Comes after the report, so the application could still look the binding up while handling it.
  // A binding that goes away replaces nothing.
  if (evt->removeBind == uTrue) {
    removeAfterReport(pBinding);
    return;
  }
  if (evt->replaceBindId != 0) {
    SipRegBindCtx *replaced = nullptr;
    // The older binding may be gone already, which is no error. Otherwise it is marked and
    // reported directly, without a handler, with the new registration given as the reason.
    if (sipRegFindBindCtx(evt->replaceBindId, &replaced) == uTrue) {
      const SipRegBindId replacedId = replaced->bindId;
      replaced->bindState = sipRegBindState_Deregistered;
      replaced->deRegRsn = sipRegDeRegRsn_New_registration_same_ue;
      report(replacedId, sipRegBindEvt_Deregistered, 0, nullptr, nullptr, 0);
      // The application may have removed it during the report. The slot could then hold another
      // binding, which must not be removed in its place.
      if (replaced->bindId == replacedId) removeAfterReport(replaced);
    }
    // Cleared so that a later accept of this binding does not start the replacement again. The id
    // is compared once more because the report on the older binding may have led to the removal of
    // this one.
    if (pBinding->bindId == bindId) pBinding->replaceBindId = 0;
  }
}

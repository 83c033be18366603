// Pieces the subscription manager's own files share: the entry and exit lines of its
// operations and the checks the notifier's and the subscriber's handlers make. Not for users of
// the manager.
#pragma once

#include <cstdint>

#include "base/Util/ULog.h"
#include "base/Util/ULogScope.h"
#include "sip/SipSubsMgr/SipSubsDlgIf.h"
#include "sip/SipSubsMgr/SipSubsType.h"

#define SUBS_BEGIN() \
  ULOG(LIBPS, DEB1, "<-- BEGIN FUNC. %s:%d:%s(...)", __FILE_NAME__, __LINE__, __func__)
#define SUBS_END() \
  ULOG(LIBPS, DEB1, "--> END FUNC. %s:%d:%s(...)", __FILE_NAME__, __LINE__, __func__)

// Entry and exit lines of a handler, both naming the line where it begins.
#define HDLR_TRACE()                                                                      \
  ULOG_SCOPE(LIBPS, DEB1, "<-- BEGIN FUNC. %s:%d:%s(...)", "--> END FUNC. %s:%d:%s(...)", \
             __FILE_NAME__, __LINE__, __func__)

namespace sipsubs {

// The event and the context a handler is given; true (logged) when either is unusable.
inline bool badArgs(const SipSubsBsmEvt *evt, const SipSubsCtx *c) {
  if (evt == nullptr || c == nullptr) {
    ULOG(LIBPS, DEB2, "%s is NULL", evt == nullptr ? "evt" : "pSubsCtx");
    return true;
  }
  if (c->subsId == 0) {
    ULOG(LIBPS, MIN, "SipSubsId is invalid");
    return true;
  }
  return false;
}

// A SIP event's message and dialog.
inline bool badSipEvt(const SipSubsBsmEvt *evt) {
  if (evt->msgId == 0) {
    ULOG(LIBPS, MIN, "SipMsgId is invalid");
    return true;
  }
  if (evt->dlgId == 0) {
    ULOG(LIBPS, MIN, "SipDlgId is invalid");
    return true;
  }
  return false;
}

// A command's message and the context's dialog; the failure goes into rslt.
inline bool badCmd(SipSubsBsmEvt *evt, const SipSubsCtx *c) {
  if (evt->msgId == 0) {
    ULOG(LIBPS, MIN, "SipMsgId is invalid");
    evt->rslt = sipRtn_InvalidMsg;
    return true;
  }
  if (c->dlgId == 0) {
    ULOG(LIBPS, MIN, "SipDlgId is invalid");
    evt->rslt = sipRtn_InternalErr;
    return true;
  }
  return false;
}

// Sends the application's message; a refusal (the message deleted) goes into rslt.
inline bool sendCmdMsg(SipSubsBsmEvt *evt, const SipSubsCtx *c) {
  if (sipSubsSendMsg(c->dlgId, evt->msgId) == uTrue) return true;
  ULOG(LIBPS, MIN, "subsId:0x%lx) FAIL sipSubsSendMsg(dlgId:0x%lx msgId:0x%lx)",
       static_cast<unsigned long>(c->subsId), static_cast<unsigned long>(c->dlgId),
       static_cast<unsigned long>(evt->msgId));
  evt->rslt = sipRtn_TransportFail;
  return false;
}

}  // namespace sipsubs

/*
 * Takes one event of a subscription, picks a handler row by role, current state and event id, runs
 * it and settles what the handler left behind. The after-work keeps a fixed order: replication,
 * the decision to end the subscription, the report to the application, and last the end itself
 * with its own Terminated report. Handlers and the application's callback may remove the context
 * or run further commands, so the id copied at the start is compared with the context again before
 * later steps use it.
 */
#include "sip/SipSubsMgr/SipSubsBsm.h"

#include <cstring>

#include "base/Util/ULog.h"
#include "sip/SipSubsMgr/SipSubsCtxOp.h"
#include "sip/SipSubsMgr/SipSubsEntity.h"
#include "sip/SipSubsMgr/SipSubsStr.h"

namespace {

unsigned long ul(uint64_t v) { return static_cast<unsigned long>(v); }

// The top byte of an event id is its family, so 0x32000004 gives 0x32. Events of these two
// families are reported without message, transport data or text.
bool isCmdOrTimer(uint32_t evtId) {
  const uint32_t family = evtId >> 24;
  return family == 0x31 || family == 0x32;
}

}  // namespace

void sipSubsReportEvt(SipSubsId subsId, SipSubsEvt evt, SipMsgId msgId, SipTpInfo *pTpInfo,
                      char *encMsg, uint32_t encMsgLen) {
  SipSubsEntity *e = SipSubsEntity::sInstance;
  if (e == nullptr || e->mSubsEvtHandler == nullptr) {
    ULOG(LIBPS, MIN, "subsId:0x%lx) no event handler for %s", ul(subsId),
         STR_SipSubsEvtId(evt.evtId));
    return;
  }
  const uint16_t len = encMsgLen > 0xffffu ? 0xffffu : static_cast<uint16_t>(encMsgLen);
  e->mSubsEvtHandler(subsId, evt, msgId, pTpInfo, encMsg, len);
}

void sipSubsBSMWith(const SipSubsBsmStateRows *notifierTbl,
                    const SipSubsBsmStateRows *subscriberTbl, SipSubsBsmEvt *evt,
                    SipSubsCtx *pSubsCtx) {
  if (evt == nullptr || pSubsCtx == nullptr) {
    ULOG(LIBPS, DEB2, "%s is NULL", evt == nullptr ? "evt" : "pSubsCtx");
    return;
  }
  const SipSubsId subsId = pSubsCtx->subsId;
  const SipSubsType subsType = pSubsCtx->subsType;
  const SipSubsState oldState = pSubsCtx->subsState;
  ULOG(LIBPS, DEB0, "subsId:0x%lx) @@@ SUBSCRIPTION BSM(%s) BEGIN - %s event orrurred at '%s'",
       ul(subsId), STR_SipSubsType(subsType), STR_SipSubsBsmEvt(evt->evtId),
       STR_SipSubsState(oldState));

  const SipSubsBsmStateRows *tbl = nullptr;
  if (subsType == sipSubsType_Subscriber) {
    tbl = subscriberTbl;
  } else if (subsType == sipSubsType_Notifier) {
    tbl = notifierTbl;
  } else {
    ULOG(LIBPS, MIN, "subsId:0x%lx) invalid subscription type(%d)", ul(subsId),
         static_cast<int>(subsType));
    return;
  }
  // The state comes from the shared segment: one outside the table indexes nothing.
  if (tbl == nullptr || oldState < sipSubsState_Null || oldState >= sipSubsState_Max) {
    ULOG(LIBPS, MIN, "subsId:0x%lx) invalid subscription state(%d)", ul(subsId),
         static_cast<int>(oldState));
    return;
  }

  const SubsStateTblType *rows = tbl[oldState];
  // The first matching row ends the search. The marker matches whatever the event is, so a state's
  // own rows must stand before it; a null handler means the event changes nothing here.
  for (int i = 0; i < SIP_SUBS_BSM_ROW_NUM; ++i) {
    if (rows[i].evtId == SIP_SUBS_BSM_END_MARKER || rows[i].evtId == evt->evtId) {
      if (rows[i].hdlr != nullptr) rows[i].hdlr(evt, pSubsCtx);
      break;
    }
  }

  // A handler that removed the context (or a nested command that freed its slot for another
  // subscription) leaves nothing of this one to report or end.
  if (pSubsCtx->subsId != subsId) {
    ULOG(LIBPS, DEB0, "subsId:0x%lx) subscription context removed", ul(subsId));
    return;
  }
  const SipSubsState newState = pSubsCtx->subsState;
  if (newState != oldState) {
    ULOG(LIBPS, DEB0, "subsId:0x%lx) Subscription State changed ('%s') ---> ('%s')", ul(subsId),
         STR_SipSubsState(oldState), STR_SipSubsState(newState));
  }
  // Subscribed on either side of the event is enough, so the event that leaves that state is
  // replicated as well.
  if (oldState == sipSubsState_Subscribed || newState == sipSubsState_Subscribed) {
    sipSubsSyncCtx(pSubsCtx);
  }

  // The end is decided and flagged before the report: a command run from the application's
  // callback passes through here too, sees mustBeTerminated and does not end the subscription a
  // second time.
  bool terminate = false;
  const SipSubsFlags f = pSubsCtx->flags;
  if ((f & sipSubsFlag_isTerminating) != 0 && (f & SIP_SUBS_FLAG_WAIT4TERM_MASK) == 0 &&
      (f & sipSubsFlag_mustBeTerminated) == 0) {
    pSubsCtx->flags |= sipSubsFlag_mustBeTerminated;
    terminate = true;
  }

  if (evt->subsEvt.evtId != sipSubsEvtId_Unknown) {
    if (isCmdOrTimer(evt->evtId)) {
      sipSubsReportEvt(subsId, evt->subsEvt, 0, nullptr, nullptr, 0);
    } else {
      sipSubsReportEvt(subsId, evt->subsEvt, evt->msgId, evt->pTpInfo, evt->pEncMsg,
                       evt->encMsgLen);
    }
  }

  // The callback may have removed the context, and a command of it may have taken the slot
  // for a new subscription: only this very subscription is ended.
  if (terminate && pSubsCtx->subsId == subsId) {
    sipSubsSetState(pSubsCtx, sipSubsState_Terminated);
    SipSubsEvt term;
    memset(&term, 0, sizeof(term));
    term.evtId = sipSubsEvtId_Terminated;
    term.evtInfo.subsTerminated.rsn = pSubsCtx->unsubsRsn;
    sipSubsReportEvt(subsId, term, 0, nullptr, nullptr, 0);
    // The Terminated report is one more callback that may remove the context, so the id is
    // compared once more.
    if (pSubsCtx->subsId == subsId) sipSubsRemoveCtx(pSubsCtx, uTrue);
  }
  ULOG(LIBPS, DEB0, "subsId:0x%lx) @@@ SUBSCRIPTION BSM END", ul(subsId));
}

void sipSubsBSM(SipSubsBsmEvt *evt, SipSubsCtx *pSubsCtx) {
  sipSubsBSMWith(g_NotifierBsmStateTbl, g_SubscriberBsmStateTbl, evt, pSubsCtx);
}

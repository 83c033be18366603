#include "sip/SipRegCore/SipRegBSM.h"

#include "base/Util/ULog.h"
#include "sip/SipRegCore/SipRegBind.h"
#include "sip/SipRegCore/SipRegEntity.h"
#include "sip/SipRegCore/SipRegStr.h"

namespace {

// The default of every state: a REGISTER stays pending for the application as an invalid one,
// a command is refused, timer and transaction events are only logged.
void procOthers(SipRegEvt *evt, SipRegBindCtx *pBinding) {
  ULOG(LIBPS, DEB0, "unexpected case (bindId:0x%lx event:%s state:%s)", pBinding->bindId,
       STR_SipRegEvt(evt->evtId), STR_SipRegBindState(pBinding->bindState));
  if (evt->evtId == sipEvt_REGISTER) {
    evt->bindEvt = sipRegBindEvt_InvalidReg;
  } else if (sipRegIsCmdEvt(evt->evtId)) {
    evt->rslt = sipRtn_Unexpected;
  }
}

constexpr BindStateTblType kEnd = {kSipRegEvtMarker, procOthers};

void report(SipRegBindId bindId, SipRegBindEvt bindEvt, SipMsgId msgId, SipTpInfo *pTpInfo,
            char *pEncMsg, uint32_t encMsgLen) {
  SipRegEntity *ent = SipRegEntity::sInstance;
  if (ent != nullptr && ent->mRegEvtHandler != nullptr) {
    ent->mRegEvtHandler(bindId, bindEvt, msgId, pTpInfo, pEncMsg, encMsgLen);
  }
}

void removeAfterReport(SipRegBindCtx *pBinding) {
  const SipRegBindId bindId = pBinding->bindId;
  if (sipRegRemoveBindCtx(pBinding, uTrue) != uTrue) {
    ULOG(LIBPS, MIN, "FAIL sipRegRemoveBindCtx(bindId:0x%lx)", bindId);
  }
}

}  // namespace

const BindStateTblType g_RegBindStateTbl[sipRegBindState_Max][kSipRegBsmRowNum] = {
    {kEnd}, {kEnd}, {kEnd}, {kEnd}, {kEnd}, {kEnd},
};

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
    if (sipRegIsCmdEvt(evt->evtId) || sipRegIsTimerEvt(evt->evtId)) {
      report(bindId, evt->bindEvt, 0, nullptr, nullptr, 0);
    } else {
      report(bindId, evt->bindEvt, evt->msgId, evt->pTpInfo, evt->pEncMsg, evt->encMsgLen);
    }
  }
  // The report may have removed the binding through the application's interface.
  if (pBinding->bindId != bindId) return;
  if (evt->removeBind == uTrue) {
    removeAfterReport(pBinding);
    return;
  }
  if (evt->replaceBindId != 0) {
    SipRegBindCtx *replaced = nullptr;
    if (sipRegFindBindCtx(evt->replaceBindId, &replaced) == uTrue) {
      const SipRegBindId replacedId = replaced->bindId;
      replaced->bindState = sipRegBindState_Deregistered;
      replaced->deRegRsn = sipRegDeRegRsn_New_registration_same_ue;
      report(replacedId, sipRegBindEvt_Deregistered, 0, nullptr, nullptr, 0);
      if (replaced->bindId == replacedId) removeAfterReport(replaced);
    }
    if (pBinding->bindId == bindId) pBinding->replaceBindId = 0;
  }
}

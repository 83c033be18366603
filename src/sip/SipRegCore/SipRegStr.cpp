#include "sip/SipRegCore/SipRegStr.h"

namespace {

template <size_t N>
const char *nameOf(const char *const (&names)[N], int64_t value, const char *unknown) {
  return value >= 0 && value < static_cast<int64_t>(N) ? names[value] : unknown;
}

}  // namespace

const char *STR_SipRegBindState(SipRegBindState state) {
  static const char *const names[] = {
      "sipRegBindState_Null",        "sipRegBindState_Registering",
      "sipRegBindState_Challenging", "sipRegBindState_Authenticated",
      "sipRegBindState_Registered",  "sipRegBindState_Deregistered",
  };
  return nameOf(names, state, "unknown_SipRegBindState");
}

const char *STR_SipRegBindEvt(SipRegBindEvt evt) {
  static const char *const names[] = {
      "sipRegBindEvt_Unknown",           "sipRegBindEvt_Registering",
      "sipRegBindEvt_Deregistered",      "sipRegBindEvt_Refreshed",
      "sipRegBindEvt_Authenticated",     "sipRegBindEvt_AuthFailed",
      "sipRegBindEvt_InvalidReg",        "sipRegBindEvt_RegisteringCanceled",
      "sipRegBindEvt_MaxAuthCntReached", "sipRegBindEvt_NeedSync",
      "sipRegBindEvt_ServerTrTimeOut",
  };
  return nameOf(names, evt, "unknown_SipRegBindEvt");
}

const char *STR_SipRegDeRegRsn(SipRegDeRegRsn rsn) {
  static const char *const names[] = {
      "sipRegDeRegRsn_Unknown",
      "sipRegDeRegRsn_UE_deregistration",
      "sipRegDeRegRsn_Refresh_timer_expired",
      "sipRegDeRegRsn_New_registration_same_ue",
  };
  return nameOf(names, rsn, "unknown_SipRegDeRegRsn");
}

const char *STR_SipRegTimerId(SipRegTimerId id) {
  static const char *const names[] = {
      "sipRegTimerId_unknown",
      "sipRegTimerId_reg_await",
      "sipRegTimerId_refresh_await",
      "sipRegTimerId_all",
  };
  return nameOf(names, id, "unknown_SipRegTimerId");
}

const char *STR_SipRegEvt(uint32_t evtId) {
  if (sipRegIsCmdEvt(evtId)) {
    static const char *const names[] = {
        "sipRegCmdEvt_Unknown", "sipRegCmdEvt_AcceptBinding", "sipRegCmdEvt_RejectBinding",
        "sipRegCmdEvt_ReqAuth", "sipRegCmdEvt_Respond",
    };
    return nameOf(names, evtId - sipRegCmdEvt_Unknown, "unknown_SipRegCmdEvt");
  }
  if (sipRegIsTimerEvt(evtId)) {
    static const char *const names[] = {
        "sipRegTimerEvt_Unknown",
        "sipRegTimerEvt_Reg_await_expired",
        "sipRegTimerEvt_Refresh_await_expired",
    };
    return nameOf(names, evtId - sipRegTimerEvt_Unknown, "unknown_SipRegTimerEvt");
  }
  static const char *const names[] = {
      "sipEvt_Unknown",
      "sipEvt_REGISTER",
      "sipEvt_INVITE",
      "sipEvt_ACK",
      "sipEvt_BYE",
      "sipEvt_CANCEL",
      "sipEvt_OPTIONS",
      "sipEvt_SUBSCRIBE",
      "sipEvt_NOTIFY",
      "sipEvt_REFER",
      "sipEvt_MESSAGE",
      "sipEvt_INFO",
      "sipEvt_UPDATE",
      "sipEvt_PUBLISH",
      "sipEvt_PING",
      "sipEvt_PRACK",
      "sipEvt_Trying",
      "sipEvt_Ringing",
      "sipEvt_Ok",
      "sipEvt_Release",
      "sipEvt_TrsTimeOut",
      "sipEvt_TrsNoAck",
      "sipEvt_TrsTrptErr",
      "sipEvt_TrsProvRetransTimeOut",
      "sipEvt_TrsServerTimeOut",
  };
  return nameOf(names, evtId, "unknown_SipEvt");
}

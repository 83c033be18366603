// Messages and transaction events as the SIP managers' state machines see them; the registrar,
// the call and the subscription managers share this numbering (from PRACK on it differs from
// SipMethod).
#pragma once

#include <cstdint>

enum SipEvt : uint32_t {
  sipEvt_Unknown = 0,
  sipEvt_REGISTER = 1,
  sipEvt_INVITE = 2,
  sipEvt_ACK = 3,
  sipEvt_BYE = 4,
  sipEvt_CANCEL = 5,
  sipEvt_OPTIONS = 6,
  sipEvt_SUBSCRIBE = 7,
  sipEvt_NOTIFY = 8,
  sipEvt_REFER = 9,
  sipEvt_MESSAGE = 10,
  sipEvt_INFO = 11,
  sipEvt_UPDATE = 12,
  sipEvt_PUBLISH = 13,
  sipEvt_PING = 14,
  sipEvt_PRACK = 15,
  sipEvt_Trying = 16,
  sipEvt_Ringing = 17,
  sipEvt_Ok = 18,
  sipEvt_Release = 19,
  sipEvt_TrsTimeOut = 20,
  sipEvt_TrsNoAck = 21,
  sipEvt_TrsTrptErr = 22,
  sipEvt_TrsProvRetransTimeOut = 23,
  sipEvt_TrsServerTimeOut = 24,
  sipEvt_Max = 25,
};

// The event's name for the log; "unknown_SipEvt" outside the numbering.
inline const char *STR_SipEvt(uint32_t evt) {
  static const char *const kNames[sipEvt_Max] = {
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
  return evt < sipEvt_Max ? kNames[evt] : "unknown_SipEvt";
}

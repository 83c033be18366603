// The binding state machine: a table of rows {event id, handler} per binding state, searched
// in order up to the marker row whose handler is the state's default.
#pragma once

#include <cstdint>

#include "sip/SipRegCore/SipRegType.h"

typedef void (*SipRegEvtHandler)(SipRegEvt *evt, SipRegBindCtx *pBinding);

struct BindStateTblType {
  uint32_t evtId;
  SipRegEvtHandler hdlr;
};

constexpr int kSipRegBsmRowNum = 10;

extern const BindStateTblType g_RegBindStateTbl[sipRegBindState_Max][kSipRegBsmRowNum];

// Runs one event on one binding: the handler of the first matching row, then the report to the
// application, then the removal of the binding or the end of the binding it replaces.
void sipRegBindBSM(SipRegEvt *evt, SipRegBindCtx *pBinding);

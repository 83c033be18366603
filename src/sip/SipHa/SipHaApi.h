// Switches every SIP manager of one virtual cluster together: the registrar core, the call
// manager, the subscription manager and the dialog layer the last two share, each when this
// process made it; then records the cluster's new role in the stack.
#pragma once

#include <cstdint>

#include "sip/SipCom/SipEntity.h"
#include "sip/SipCom/SipType.h"

// Manager presence bits of sipha::getUsed.
constexpr uint32_t SIP_HA_USED_REG = 0x1;
constexpr uint32_t SIP_HA_USED_CALL = 0x2;
constexpr uint32_t SIP_HA_USED_SUBS = 0x4;

// Loads what the mate replicated and resynchronises each manager, in order; the first failing
// step ends it with its code and the cluster's status unchanged. sipRtn_OK at once when the
// cluster is active already; sipRtn_NotInit without a stack entity.
SipRtn sipHaSetActive(uint8_t clustId);
// Clears every manager's hold on the cluster and ends its transactions, each step whatever the
// others gave, then records the cluster as standby.
SipRtn sipHaSetStandby(uint8_t clustId);

namespace sipha {
// The managers this process made; nothing for a null flag.
void getUsed(uint32_t *flag);
// The stack entity the managers work for: the registrar's when it exists, else the dialog
// layer's; null when none is set.
SipEntity *getSipEntity();
}  // namespace sipha

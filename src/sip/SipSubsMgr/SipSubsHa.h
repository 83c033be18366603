// The subscription manager's part in a switch-over of one cluster: going active,
// sipSubsLoadData, then (after the dialog layer's resynchronisation) sipSubsSyncWithUser; going
// standby, sipSubsClearData. Each gives sipRtn_InternalErr when its step failed and
// sipRtn_NotExist without a manager.
#pragma once

#include <cstdint>

#include "sip/SipCom/SipType.h"

SipRtn sipSubsLoadData(uint8_t clustId);
SipRtn sipSubsSyncWithUser(uint8_t clustId);
SipRtn sipSubsClearData(uint8_t clustId);

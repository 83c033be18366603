// The registrar's side of a switch-over of one virtual cluster, and the backup records of the
// application's binding table. The switch-over code calls, going active, sipRegLoadData then
// sipRegSyncWithUser; going standby, sipRegClearData.
#pragma once

#include <cstdint>

#include "sip/SipCom/SipType.h"
#include "sip/SipRegCore/SipRegBkp.h"
#include "sip/SipRegCore/SipRegType.h"

SipRtn sipRegLoadData(uint8_t clustId);
SipRtn sipRegSyncWithUser(uint8_t clustId);
SipRtn sipRegClearData(uint8_t clustId);
SipRtn sipRegGetBkpBinding(SipRegBindId bindId, SipRegBkpBinding *pBkpBinding);
// Restores a backup into the slot its id names; neither indexed nor timed until the next
// sipRegSyncWithUser of the cluster.
SipRtn sipRegPushBinding(uint8_t clustId, SipRegBkpBinding *pBkpBinding);
// A registered binding read after the cluster went active (a database load that failed at the
// take-over and succeeded later): put into its slot, which must be free (sipRtn_Exist when it
// is not, or when a later registration of the same contact is kept instead), and put into
// service as the take-over does. The caller ties it to its context.
SipRtn sipRegRestoreBinding(uint8_t clustId, SipRegBkpBinding *pBkpBinding);

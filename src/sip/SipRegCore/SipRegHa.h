// The registrar's side of a switch-over of one virtual cluster, and the backup records of the
// application's binding table. The switch-over code calls, going active, sipRegLoadData then
// sipRegSyncWithUser; going standby, sipRegClearData.
#pragma once

#include <sys/time.h>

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
// A binding of this instance taken over (from the segments or a row) that gave way to a later
// duplicate of its contact: its id, its creation and whether a row gave it. What it left in the
// database is the caller's to remove; the binding is gone when this is called.
using SipRegGaveWayFn = void (*)(uint8_t clustId, SipRegBindId bindId, const struct timeval &made,
                                 bool fromRows);
// Null: nobody is told.
void sipRegSetGaveWayFn(SipRegGaveWayFn fn);

// Starting, stopping and tuning the registrar core.
#pragma once

#include "base/Gen/GenUtil.h"
#include "sip/SipCom/SipEntity.h"
#include "sip/SipRegCore/SipRegType.h"

// The temporary-GRUU key used when the application sets none; both mates must share it.
constexpr const char *kSipRegDefaultGruuKey = "QalmTGruuK1";

SipRtn sipRegGetDefaultParm(SipRegParm *rcParm);
// Creates and starts the registrar on the stack entity. A registrar already running hands its
// data manager (the bindings in shared memory) to the new one.
SipRtn sipRegCoreInit(SipEntity *pEntity, SipRegEvtRecvFn regEvtHandler, SipRegParm rcParm);
SipRtn sipRegCoreTerm();
// Changes the three periods, mApplyExpiresOfUE, mAuthReRegi, mSend100Trying and mMaxAuthCnt.
SipRtn sipRegSetRegParm(SipRegParm *pRcParm);
SipRtn sipRegGetRegParm(SipRegParm *pRcParm);
// The key takes effect at the next start-up; a key of 32 characters or more is refused.
SipRtn sipRegSetGruuParm(Boolean useGruu, Boolean useTempGruu, char *encryptKey);

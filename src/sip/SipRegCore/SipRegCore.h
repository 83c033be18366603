// Starting, stopping and tuning the registrar core.
#pragma once

#include "base/Gen/GenUtil.h"
#include "sip/SipCom/SipEntity.h"
#include "sip/SipRegCore/SipRegType.h"

// The temporary-GRUU key used when the application sets none; both mates must share it.
constexpr const char *kSipRegDefaultGruuKey = "cerwsnp.jgt";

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

// ---- the application's interface to the bindings ----
// Commands run through the binding state machine and return its result; they are taken only
// from the instance that created the binding.

SipRtn sipRegSetTraceFn(SipRegTraceFn regTraceFn);
SipRtn sipRegSetCtxRemoveFn(SipRegCtxRemoveFn regCtxRemoveFn);
SipRtn sipRegSetOverloadFn(SipRegOverloadFn regOverloadFn);

// A response to the binding's pending REGISTER, to change and hand back to a command.
SipRtn sipRegMakeRsp(SipRegBindId bindId, uint16_t rspCode, SipMsgId *pMsgId);
SipRtn sipRegAcceptBinding(SipRegBindId bindId, uint16_t rspCode, SipMsgId msgId);
SipRtn sipRegRejectBinding(SipRegBindId bindId, uint16_t rspCode, SipMsgId msgId);
SipRtn sipRegRespond(SipRegBindId bindId, uint16_t rspCode, SipMsgId msgId);
SipRtn sipRegReqAuth(SipRegBindId bindId, SipMsgId msgId);
SipRtn sipRegRemoveBinding(SipRegBindId bindId);
SipRtn sipRegSetDeregBinding(SipRegBindId bindId);
SipRtn sipRegAdjustExpiresTime(SipRegBindId bindId, uint32_t remainSec);
SipRtn sipRegSetAuth(SipRegBindId bindId, SipAuthInfo *pAuthInfo, int32_t nNumItem,
                     int32_t nNumberAuthItem);
SipRtn sipRegCheckMultiAuth(SipRegBindId bindId);
SipRtn sipRegRemoveBindingByPrid(const char *prid, uint8_t clustId);
// At most 10 URIs with the default index below 10 (else sipRtn_InvalParam).
SipRtn sipRegSetAssocUriList(SipRegBindId bindId, SipRegAssocUriList *pList);
SipRtn sipRegSetUserPtr(SipRegBindId bindId, void *pUserPtr);

SipRtn sipRegGetUserPtr(SipRegBindId bindId, void **ppUserPtr);
SipRtn sipRegGetDeRegRsn(SipRegBindId bindId, SipRegDeRegRsn *pReason);
SipRtn sipRegGetBindingState(SipRegBindId bindId, SipRegBindState *pBindState);
SipRtn sipRegGetBindingInfo(SipRegBindId bindId, SipRegBindInfo *pBindInfo);
SipRtn sipRegGetAssocUriList(SipRegBindId bindId, SipRegAssocUriList *pList);
SipRtn sipRegFindBindingByAor(const char *aor, uint8_t clustId, SipRegAor2Bind *pAor2Bind);
SipRtn sipRegFindBindingByPrid(const char *prid, uint8_t clustId, SipRegPrid2Bind *pPrid2Bind);
SipRtn sipRegGetBindingCnt(uint8_t clustId, uint32_t *pBindCnt);
inline uint8_t sipRegGetClustId(SipRegBindId bindId) { return sipRegBindIdClust(bindId); }
inline uint32_t sipRegGetUId(SipRegBindId bindId) { return sipRegBindIdSlot(bindId); }

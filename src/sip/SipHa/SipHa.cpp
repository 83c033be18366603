/*
 * Moves one virtual cluster between the active and standby roles by walking a table of steps in
 * array order. Each switch reads the recorded role first and returns at once when it is already
 * the wanted one, then asks getUsed which managers exist so that the rows of absent ones are
 * skipped. The two loops treat errors differently: going active stops at a failed row, going
 * standby logs it and carries on. The role is written last, through setStatus, so until then the
 * stack still reports the old one.
 */
#include <cstring>

#include "base/Util/ULog.h"
#include "base/Util/ULogScope.h"
#include "sip/SipCallMgr/SipCallApi.h"
#include "sip/SipCallMgr/SipCallEntity.h"
#include "sip/SipCom/SipApi.h"
#include "sip/SipCom/SipUtil.h"
#include "sip/SipDlg/SipDlgApi.h"
#include "sip/SipDlg/SipDlgEntity.h"
#include "sip/SipHa/SipHaApi.h"
#include "sip/SipRegCore/SipRegEntity.h"
#include "sip/SipRegCore/SipRegHa.h"
#include "sip/SipSubsMgr/SipSubsEntity.h"
#include "sip/SipSubsMgr/SipSubsHa.h"

namespace {

unsigned code(SipRtn rc) { return static_cast<unsigned>(rc); }

// The stack entity and the cluster's status; false (rc set) when either is missing.
bool clusterStatus(const char *fn, uint8_t clustId, SipEntity **pEntity, SipHaStatus *pSts,
                   SipRtn *rc) {
  *pEntity = sipha::getSipEntity();
  if (*pEntity == nullptr) {
    ULOG(APP, MIN, "<%s> : SipRegCore & SipCallMgr & SipSubsMgr is not used  or not initalized.",
         fn);
    *rc = sipRtn_NotInit;
    return false;
  }
  *rc = sipGetHaStatus(*pEntity, clustId, pSts);
  // The stack's own code stays in rc, and the switch returns it to its caller unchanged.
  if (*rc != sipRtn_OK) {
    ULOG(APP, MIN, "<%s> : GetHaStatus with cluster(%u) fail. err(%u:%s)", fn, clustId, code(*rc),
         STR_SipRtn(*rc));
    return false;
  }
  return true;
}

// Last act of both switches: its code becomes the result of the whole switch, so a role that could
// not be recorded is reported even after the steps have run.
SipRtn setStatus(const char *fn, SipEntity *entity, uint8_t clustId, SipHaStatus sts) {
  const SipRtn rc = sipSetHaStatus(entity, clustId, sts);
  if (rc != sipRtn_OK) {
    ULOG(APP, MIN, "<%s> : SetHaStatus with cluster(%u) fail. err(%u:%s)", fn, clustId, code(rc),
         STR_SipRtn(rc));
    return rc;
  }
  ULOG(APP, MAJ, "<%s> : Cluster(%u) end to change %s", fn, clustId, STR_SipHaStatus(sts));
  return sipRtn_OK;
}

// Chooses the wording of the log lines only; whether a failure ends the switch is decided by the
// loop that runs the table.
enum class Kind { Load, Sync, Clear };

// One row of a switch table. mRun is fixed from the getUsed bits before the loop starts, and mTag
// is more than a label: doneLine compares it with "DIALOG", so changing that text changes what is
// logged.
struct Step {
  bool mRun;
  SipRtn (*mCall)(uint8_t);
  const char *mTag;  // REG, CALL, SUBS, DIALOG
  Kind mKind;
};

void failLine(const char *fn, const Step &s, SipRtn rc) {
  switch (s.mKind) {
    case Kind::Load:
      ULOG(APP, MIN, "<%s> : [%s] Load Data Fail. err(%u:%s)", fn, s.mTag, code(rc),
           STR_SipRtn(rc));
      break;
    case Kind::Sync:
      ULOG(APP, MIN, "<%s> : [%s] Sync Data Fail. err(%u:%s)", fn, s.mTag, code(rc),
           STR_SipRtn(rc));
      break;
    case Kind::Clear:
      ULOG(APP, MIN, "<%s> : [%s] Clear Data fail. err(%u:%s)", fn, s.mTag, code(rc),
           STR_SipRtn(rc));
      break;
  }
}

void doneLine(const char *fn, const Step &s) {
  switch (s.mKind) {
    case Kind::Load:
      ULOG(APP, MIN, "<%s> : [%s] DATA LOADED", fn, s.mTag);
      break;
    case Kind::Sync:
      ULOG(APP, MIN, "<%s> : [%s] SYNC COMPLETED", fn, s.mTag);
      break;
    case Kind::Clear:
      // Only the dialog layer's clear is told.
      if (strcmp(s.mTag, "DIALOG") == 0) ULOG(APP, MIN, "<%s> : [DIALOG] Cleared Data OK", fn);
      break;
  }
}

}  // namespace

void sipha::getUsed(uint32_t *flag) {
  static const char *fn = "getUsed";
  if (flag == nullptr) return;
  *flag = 0;
  // Presence is read from the static instance pointers and nothing is created here. With a
  // registrar and a subscription manager but no call manager the flag becomes 0x1 | 0x4 = 0x5.
  if (SipRegEntity::sInstance != nullptr) {
    ULOG(LIBPS, INFO, "<%s> : SipRegCore(%p) is used", fn,
         static_cast<void *>(SipRegEntity::sInstance));
    *flag |= SIP_HA_USED_REG;
  }
  if (SipCallEntity::sInstance != nullptr) {
    ULOG(LIBPS, INFO, "<%s> : SipCallMgr(%p) is used", fn,
         static_cast<void *>(SipCallEntity::sInstance));
    *flag |= SIP_HA_USED_CALL;
  }
  if (SipSubsEntity::sInstance != nullptr) {
    ULOG(LIBPS, INFO, "<%s> : SipSubsMgr(%p) is used", fn,
         static_cast<void *>(SipSubsEntity::sInstance));
    *flag |= SIP_HA_USED_SUBS;
  }
  ULOG(LIBPS, INFO, "<%s> : flag(0x%08x)", fn, *flag);
}

// An existing registrar decides the answer even when its entity is null; the dialog layer is asked
// only when there is no registrar.
SipEntity *sipha::getSipEntity() {
  if (SipRegEntity::sInstance != nullptr) return SipRegEntity::sInstance->mSipEntity;
  return SipDlgEntity::sGetInstance()->mSipEntity;
}

SipRtn sipHaSetActive(uint8_t clustId) {
  static const char *fn = "sipHaSetActive";
  ULOG_SCOPE(LIBPS, DEB1, "<%s> begin ", "<%s> end ", fn);
  SipEntity *entity = nullptr;
  SipHaStatus sts = sipHaStatus_Init;
  SipRtn rc = sipRtn_OK;
  if (!clusterStatus(fn, clustId, &entity, &sts, &rc)) return rc;
  if (sts == sipHaStatus_Active) {
    ULOG(LIBPS, INFO, "<%s> : Cluster(%u) is already %s. no action", fn, clustId,
         STR_SipHaStatus(sts));
    return sipRtn_OK;
  }
  ULOG(APP, MAJ, "<%s> : Cluster(%u) %s start to change Active", fn, clustId, STR_SipHaStatus(sts));
  uint32_t used = 0;
  sipha::getUsed(&used);
  const bool reg = (used & SIP_HA_USED_REG) != 0;
  const bool call = (used & SIP_HA_USED_CALL) != 0;
  const bool subs = (used & SIP_HA_USED_SUBS) != 0;
  // Every load before the dialogs' resynchronisation, which confirms calls and subscriptions
  // against their dialogs before the managers' own resynchronisation drops the rest.
  const Step steps[] = {
      {reg, sipRegLoadData, "REG", Kind::Load},
      {reg, sipRegSyncWithUser, "REG", Kind::Sync},
      {call, sipCallLoadData, "CALL", Kind::Load},
      {subs, sipSubsLoadData, "SUBS", Kind::Load},
      {call || subs, sipDlgLoadData, "DIALOG", Kind::Load},
      {call || subs, sipDlgSyncWithUser, "DIALOG", Kind::Sync},
      {call, sipCallSyncWithUser, "CALL", Kind::Sync},
      {subs, sipSubsSyncWithUser, "SUBS", Kind::Sync},
  };
  // With only the call manager present (flag 0x2) four rows run: CALL load, DIALOG load, DIALOG
  // sync, CALL sync.
  for (const Step &s : steps) {
    if (!s.mRun) continue;
    rc = s.mCall(clustId);
    // Rows already run are not undone here. As the role is not written either, a repeated call
    // passes the status check and starts again from the first row.
    if (rc != sipRtn_OK) {
      failLine(fn, s, rc);
      return rc;
    }
    doneLine(fn, s);
  }
  return setStatus(fn, entity, clustId, sipHaStatus_Active);
}

SipRtn sipHaSetStandby(uint8_t clustId) {
  static const char *fn = "sipHaSetStandby";
  ULOG_SCOPE(LIBPS, DEB1, "<%s> begin ", "<%s> end ", fn);
  SipEntity *entity = nullptr;
  SipHaStatus sts = sipHaStatus_Init;
  SipRtn rc = sipRtn_OK;
  if (!clusterStatus(fn, clustId, &entity, &sts, &rc)) return rc;
  if (sts == sipHaStatus_Standby) {
    ULOG(LIBPS, INFO, "<%s> : Cluster(%u) is already %s. no action", fn, clustId,
         STR_SipHaStatus(sts));
    return sipRtn_OK;
  }
  ULOG(APP, MAJ, "<%s> : Cluster(%u) %s start to change Standby", fn, clustId,
       STR_SipHaStatus(sts));
  uint32_t used = 0;
  sipha::getUsed(&used);
  const bool call = (used & SIP_HA_USED_CALL) != 0;
  const bool subs = (used & SIP_HA_USED_SUBS) != 0;
  // The dialog layer comes after the call and subscription managers that share it, and is cleared
  // when either of them exists.
  const Step steps[] = {
      {(used & SIP_HA_USED_REG) != 0, sipRegClearData, "REG", Kind::Clear},
      {call, sipCallClearData, "CALL", Kind::Clear},
      {subs, sipSubsClearData, "SUBS", Kind::Clear},
      {call || subs, sipDlgClearData, "DIALOG", Kind::Clear},
  };
  for (const Step &s : steps) {
    if (!s.mRun) continue;
    rc = s.mCall(clustId);
    // A failed clear shows only in the log: rc is overwritten by the next step and finally by the
    // result of setStatus.
    if (rc != sipRtn_OK) {
      failLine(fn, s, rc);
    } else {
      doneLine(fn, s);
    }
  }
  // Not a table row, because it depends on no manager: it works on the stack entity and runs even
  // when getUsed found none.
  rc = sipTermTrsCID(entity, clustId);
  if (rc != sipRtn_OK) {
    ULOG(APP, MIN, "<%s> : [TRS} Clear Data fail. err(%u:%s)", fn, code(rc), STR_SipRtn(rc));
  }
  return setStatus(fn, entity, clustId, sipHaStatus_Standby);
}

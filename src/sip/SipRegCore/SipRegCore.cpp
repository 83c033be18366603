/*
 * Starts, stops and tunes the registrar through the single entity at SipRegEntity::sInstance. A
 * caller can take the defaults, change what it needs and pass them to sipRegCoreInit, which checks
 * them, replaces a running entity and starts a new one. The later setters and the getter work
 * directly on the parameter copy inside that entity and answer sipRtn_NotExist when there is none.
 * No lock is taken here, so starting, stopping and parameter changes must not overlap.
 */
#include "sip/SipRegCore/SipRegCore.h"

#include <cstdio>
#include <cstring>

#include "base/Util/ULog.h"
#include "sip/SipRegCore/SipRegDataMgr.h"
#include "sip/SipRegCore/SipRegEntity.h"

namespace {

// Lower bound for each of the three registration periods; a value of exactly 90 is accepted.
constexpr uint32_t kMinPeriod = 90;

const char *tf(Boolean b) { return b ? "true" : "false"; }

// The scan stops at the array size, so a key without terminator yields the full size and is
// refused. With the 32-byte array, 31 characters fit and 32 do not.
bool keyFits(const char *key) {
  return strnlen(key, sizeof(SipRegParm::mGruuEncryptKey)) < sizeof(SipRegParm::mGruuEncryptKey);
}

}  // namespace

SipRtn sipRegGetDefaultParm(SipRegParm *rcParm) {
  if (rcParm == nullptr) {
    ULOG(LIBPS, DEB2, "%s is NULL", "rcParm");
    return sipRtn_BadArg;
  }
  // The zeroes also serve as terminators: mServiceRte starts as an empty text, and the key copied
  // below brings no terminator of its own.
  memset(rcParm, 0, sizeof(*rcParm));
  rcParm->mDefaultRegiExpires = 3600;
  rcParm->mMinRegiExpires = 90;
  rcParm->mMaxRegiExpires = 7200;
  rcParm->mApplyExpiresOfUE = uFalse;
  rcParm->mSupportPath = uTrue;
  rcParm->mSupportServiceRoute = uTrue;
  rcParm->mSupportAssocUri = uTrue;
  rcParm->mAuthReRegi = uFalse;
  rcParm->mSend100Trying = uFalse;
  rcParm->mMaxAuthCnt = 3;
  rcParm->mCheckNonceCount = uTrue;  // a replayed Authorization is refused
  rcParm->mUseOpaque = uFalse;
  rcParm->mUseGruu = uFalse;
  rcParm->mUseTempGruu = uFalse;
  memcpy(rcParm->mGruuEncryptKey, kSipRegDefaultGruuKey, strlen(kSipRegDefaultGruuKey));
  return sipRtn_OK;
}

// All parameter checks come before the running entity is touched, so a refused call leaves the old
// registrar in place with its settings.
SipRtn sipRegCoreInit(SipEntity *pEntity, SipRegEvtRecvFn regEvtHandler, SipRegParm rcParm) {
  if (pEntity == nullptr) {
    ULOG(LIBPS, DEB2, "%s is NULL", "pEntity");
    return sipRtn_BadArg;
  }
  if (regEvtHandler == nullptr) {
    ULOG(LIBPS, DEB2, "%s is NULL", "regEvtHandler");
    return sipRtn_BadArg;
  }
  if (rcParm.mMaxAuthCnt == 0) {
    ULOG(LIBPS, MIN, "maxAuthCnt is zero");
    return sipRtn_InvalParam;
  }
  if (rcParm.mDefaultRegiExpires < kMinPeriod) {
    ULOG(LIBPS, MIN, "mDefaultRegiExpires(%d) is too small. It MUST be greater than %d",
         static_cast<int>(rcParm.mDefaultRegiExpires), static_cast<int>(kMinPeriod));
    return sipRtn_InvalParam;
  }
  if (rcParm.mMinRegiExpires < kMinPeriod) {
    ULOG(LIBPS, MIN, "mMinRegiExpires(%d) is too small. It MUST be greater than %d",
         static_cast<int>(rcParm.mMinRegiExpires), static_cast<int>(kMinPeriod));
    return sipRtn_InvalParam;
  }
  if (rcParm.mMaxRegiExpires < kMinPeriod) {
    ULOG(LIBPS, MIN, "mMaxRegiExpires(%d) is too small. It MUST be greater than %d",
         static_cast<int>(rcParm.mMaxRegiExpires), static_cast<int>(kMinPeriod));
    return sipRtn_InvalParam;
  }
  if (!keyFits(rcParm.mGruuEncryptKey)) {
    ULOG(LIBPS, MIN, "mGruuEncryptKey is not terminated within %u bytes",
         static_cast<unsigned>(sizeof(rcParm.mGruuEncryptKey)));
    return sipRtn_InvalParam;
  }
  // The replaced entity's bindings stay: on the master, terminating its data manager would
  // remove every instance's bindings. A manager whose store never opened is not handed over
  // (the new entity would start without a store); ending it touches no segment.
  SipRegDataMgr *handed = nullptr;
  if (SipRegEntity::sInstance != nullptr) {
    SipRegDataMgr *dm = SipRegEntity::sInstance->mRegDataMgr;
    // Detaching the manager first means that deleting the old entity below cannot reach it through
    // this pointer.
    SipRegEntity::sInstance->mRegDataMgr = nullptr;
    // A non-null mBindShmUId is the sign of an opened store: the context manager creates it while
    // opening and clears it again when the open fails.
    if (dm != nullptr && dm->mRegCtxMgr != nullptr && dm->mRegCtxMgr->mBindShmUId != nullptr) {
      handed = dm;
    } else if (dm != nullptr) {
      dm->mTerminate();
      delete dm;
    }
    delete SipRegEntity::sInstance;
  }
  SipRegEntity *ent = new SipRegEntity();
  // Set before mInitialize, so that the entity already has the inherited manager when it starts;
  // null when there was none to inherit.
  ent->mRegDataMgr = handed;
  if (ent->mInitialize(pEntity, regEvtHandler, rcParm) != uTrue) {
    ULOG(LIBPS, MAJ, "FAIL REG_ENTITY->mInitialize");
    return sipRtn_InternalErr;
  }
  return sipRtn_OK;
}

// An entity without a stack entity counts as not running. Unlike the replacement in
// sipRegCoreInit, the data manager is not detached first, so it is still with the entity when that
// terminates.
SipRtn sipRegCoreTerm() {
  SipRegEntity *ent = SipRegEntity::sInstance;
  if (ent == nullptr || ent->mSipEntity == nullptr) return sipRtn_NotExist;
  ent->mTerminate();
  delete ent;
  return sipRtn_OK;
}

SipRtn sipRegSetRegParm(SipRegParm *pRcParm) {
  if (pRcParm == nullptr) {
    ULOG(LIBPS, DEB2, "%s is NULL", "pRcParm");
    return sipRtn_BadArg;
  }
  SipRegEntity *ent = SipRegEntity::sInstance;
  if (ent == nullptr) return sipRtn_NotExist;
  const SipRegParm &p = *pRcParm;
  // The log shows the request as it came in, before the checks, and includes values that are not
  // taken over, such as mSupportPath. The precision on mServiceRte keeps the print inside its
  // array even when the text has no terminator.
  ULOG(LIBPS, INFO,
       "mDefaultRegiExpires(%u) mMinRegiExpires(%u) mMaxRegiExpires(%u) mApplyExpiresOfUE(%s) "
       "mSupportPath(%s) mSupportServiceRoute(%s) mServiceRte(%.*s) mSupportAssocUri(%s) "
       "mAuthReRegi(%s) mSend100Trying(%s) mMaxAuthCnt(%u) mCheckNonceCount(%s) mUseOpaque(%s)",
       p.mDefaultRegiExpires, p.mMinRegiExpires, p.mMaxRegiExpires, tf(p.mApplyExpiresOfUE),
       tf(p.mSupportPath), tf(p.mSupportServiceRoute),
       static_cast<int>(strnlen(p.mServiceRte, sizeof(p.mServiceRte))), p.mServiceRte,
       tf(p.mSupportAssocUri), tf(p.mAuthReRegi), tf(p.mSend100Trying), p.mMaxAuthCnt,
       tf(p.mCheckNonceCount), tf(p.mUseOpaque));
  // All three periods are tested before the first write, so one bad value leaves the running
  // parameters wholly unchanged.
  if (p.mDefaultRegiExpires < kMinPeriod || p.mMinRegiExpires < kMinPeriod ||
      p.mMaxRegiExpires < kMinPeriod) {
    return sipRtn_InvalParam;
  }
  SipRegParm &r = ent->mRcParm;
  r.mDefaultRegiExpires = p.mDefaultRegiExpires;
  r.mMinRegiExpires = p.mMinRegiExpires;
  r.mMaxRegiExpires = p.mMaxRegiExpires;
  r.mApplyExpiresOfUE = p.mApplyExpiresOfUE;
  r.mAuthReRegi = p.mAuthReRegi;
  r.mSend100Trying = p.mSend100Trying;
  r.mMaxAuthCnt = p.mMaxAuthCnt;
  return sipRtn_OK;
}

// The whole structure is copied, so the caller also receives what sipRegSetRegParm does not
// change, among it the GRUU settings and key.
SipRtn sipRegGetRegParm(SipRegParm *pRcParm) {
  if (pRcParm == nullptr) {
    ULOG(LIBPS, DEB2, "%s is NULL", "pRcParm");
    return sipRtn_BadArg;
  }
  if (SipRegEntity::sInstance == nullptr) return sipRtn_NotExist;
  *pRcParm = SipRegEntity::sInstance->mRcParm;
  return sipRtn_OK;
}

SipRtn sipRegSetGruuParm(Boolean useGruu, Boolean useTempGruu, char *encryptKey) {
  if (encryptKey == nullptr) {
    ULOG(LIBPS, DEB2, "%s is NULL", "encryptKey");
    return sipRtn_BadArg;
  }
  SipRegEntity *ent = SipRegEntity::sInstance;
  if (ent == nullptr) return sipRtn_NotExist;
  if (!keyFits(encryptKey)) {
    ULOG(LIBPS, MIN, "GRUU key of %u characters or more refused",
         static_cast<unsigned>(sizeof(ent->mRcParm.mGruuEncryptKey)));
    return sipRtn_BadArg;
  }
  // The flags are written only once the key has been accepted, so a refused call changes none of
  // the three settings.
  ent->mRcParm.mUseGruu = useGruu;
  ent->mRcParm.mUseTempGruu = useTempGruu;
  // Clearing the whole array supplies the terminator and removes the rest of a longer former key:
  // a 3-character key written over a 6-character one would otherwise keep the last 3 characters of
  // the old one.
  memset(ent->mRcParm.mGruuEncryptKey, 0, sizeof(ent->mRcParm.mGruuEncryptKey));
  memcpy(ent->mRcParm.mGruuEncryptKey, encryptKey, strlen(encryptKey));
  return sipRtn_OK;
}

// The record operations of a dialog: binding a usage, the replication call and the dialog's
// entry in the key index.
#include <cstring>

#include "base/Util/ULog.h"
#include "sip/SipCom/SipUtil.h"
#include "sip/SipDlg/SipDlgDataMgr.h"
#include "sip/SipDlg/SipDlgShm.h"
#include "sip/SipDlg/SipDlgText.h"
#include "sip/SipDlg/SipDlgType.h"
#include "sip/SipDlg/SipDlgUtil.h"

namespace {

// Finds the key index through the data manager. Null means that the manager, its shared memory or
// the index is absent, and both callers turn that into InternalErr.
SipDlgShmHash *keyIndex() {
  SipDlgDataMgr *mgr = SipDlgDataMgr::sGetInstance();
  if (mgr == nullptr || mgr->mShm == nullptr) return nullptr;
  return mgr->mShm->mShmHash;
}

}  // namespace

// Wipes the whole record as raw bytes, including its id, bindings and inHash bit. This works only
// while the class has no virtual functions and no members that own resources. An entry in the key
// index is not removed, so mDeleteInHash has to run earlier.
void SipDlgCTX::mClean() { memset(static_cast<void *>(this), 0, sizeof(*this)); }

// Attaches a call or a subscription to the dialog. Each kind has one slot and both may be bound at
// once. The record keeps only the pointer's numeric value and takes no ownership of what it points
// to.
SipRtn SipDlgCTX::mBindUsage(SipDlgUsage usage, void *usageInfo, Boolean checkUsage) {
  static const char *fn = "SipDlgCTX::mBindUsage";
  Boolean *bind;
  uint64_t *value;
  if (usage == sipDlgUsage_Call) {
    bind = &mCallBind;
    value = &mCallUsage;
  } else if (usage == sipDlgUsage_Subscription) {
    bind = &mSubsBind;
    value = &mSubsUsage;
  } else {
    ULOG(LIBPS, MIN, "<%s> : invalid %s", fn, STR_SipDlgUsage(usage));
    return sipRtn_BadArg;
  }
  // Only a caller that passes uTrue is stopped by an occupied slot; otherwise the new pointer
  // replaces the old one.
  if (checkUsage == uTrue && *bind == uTrue) {
    ULOG(LIBPS, MIN, "<%s> : already %s is binded", fn, STR_SipDlgUsage(usage));
    return sipRtn_Already;
  }
  *bind = uTrue;
  *value = reinterpret_cast<uintptr_t>(usageInfo);
  mSync();
  ULOG(LIBPS, INFO, "<%s> : dialog(%lu) %s bind OK. info(%p)", fn,
       static_cast<unsigned long>(mDlgId), STR_SipDlgUsage(usage), usageInfo);
  return sipRtn_OK;
}

// Asks the record table to replicate this dialog, located by the cluster and uid taken from
// mDlgId, so the id must be set before the call. Failure is logged but not returned, and callers
// carry on with the local change.
void SipDlgCTX::mSync() {
  static const char *fn = "SipDlgCTX::mSync";
  unsigned clustID = sipDlgUtilGetClustId(mDlgId);
  int32_t uid = static_cast<int32_t>(sipDlgUtilGetUID(mDlgId));
  SipDlgDataMgr *mgr = SipDlgDataMgr::sGetInstance();
  if (mgr == nullptr || mgr->mShm == nullptr || mgr->mShm->mShmUId == nullptr) {
    ULOG(LIBPS, MIN, "<%s> : SipDlgShmUId->mSync(%u,%u) fail. err(%s)", fn, clustID,
         static_cast<unsigned>(uid), "no record table");
    return;
  }
  if (mgr->mShm->mShmUId->mSync(clustID, uid) != uTrue) {
    ULOG(LIBPS, MIN, "<%s> : SipDlgShmUId->mSync(%u,%u) fail. err(%s)", fn, clustID,
         static_cast<unsigned>(uid), errorData.string);
    return;
  }
  ULOG(LIBPS, DEB3, "<%s> : SipDlgShmUId->mSync() clustID(%u) uid(%d) OK", fn, clustID, uid);
}

// Builds the index key from call id, both tags and the recorded route. Insert and delete each
// build it anew, so these fields must not change while the dialog is in the index, or the delete
// will look for a different key.
void SipDlgCTX::mMakeHashKey(SipDlgKey *pKey) {
  static const char *fn = "SipDlgCTX::mMakeHashKey";
  if (pKey == nullptr) return;
  // The index receives the key as sizeof(key) raw bytes. Padding, unused routes and the bytes
  // behind short strings must therefore be zero, or equal dialogs would give unequal keys.
  memset(pKey, 0, sizeof(*pKey));
  sipDlgUtilCopyField(pKey->mCallID, sizeof(pKey->mCallID), mCallID, sizeof(mCallID));
  sipDlgUtilCopyField(pKey->mLocalTag, sizeof(pKey->mLocalTag), mLocalTag, sizeof(mLocalTag));
  sipDlgUtilCopyField(pKey->mRemoteTag, sizeof(pKey->mRemoteTag), mRemoteTag, sizeof(mRemoteTag));
  if (mRecRouteNum > maxRouteNum) {
    // A count no record of ours holds: the key gets no route rather than a guess.
    ULOG(LIBPS, MIN, "<%s> : RecRouteNum(%u) > maxRouteNum(%u)", fn, mRecRouteNum, maxRouteNum);
  } else {
    pKey->mRouteNum = mRecRouteNum;
    for (uint32_t i = 0; i < mRecRouteNum; ++i) {
      sipDlgUtilCopyField(pKey->mRoute[i], kSipDlgUriLen, mRecRouteSet[i], kSipDlgUriLen);
    }
  }
  ULOG(LIBPS, MIN,
       "[SipDlgCTX::mMakeHashKey] pKey->mCallID(%s), pKey->mLocalTag(%s), pKey->mRemoteTag(%s), "
       "pKey->mRouteNum(%d)",
       SipDlgCallId(pKey->mCallID).s, pKey->mLocalTag, pKey->mRemoteTag,
       static_cast<int>(pKey->mRouteNum));
  ULOG(LIBPS, MIN,
       "[SipDlgCTX::mMakeHashKey] mCallID(%s), mLocalTag(%s), mRemoteTag(%s), mRecRouteNum(%d)",
       SipDlgCallId(pKey->mCallID).s, pKey->mLocalTag, pKey->mRemoteTag,
       static_cast<int>(mRecRouteNum));
}

// Enters the dialog's id under its key. The inHash bit makes a repeated call return OK without
// touching the index. Neither this method nor mDeleteInHash replicates the changed bit; that is
// left to the caller.
SipRtn SipDlgCTX::mInsertToHash(unsigned char clustID) {
  static const char *fn = "SipDlgCTX::mInsertToHash";
  if (bit_mask & SipDlgCTX_inHash) return sipRtn_OK;
  SipDlgShmHash *hash = keyIndex();
  if (hash == nullptr) {
    ULOG(LIBPS, MIN, "<%s> : ShmHash is NULL", fn);
    return sipRtn_InternalErr;
  }
  SipDlgKey key;
  mMakeHashKey(&key);
  if (hash->mInsert(clustID, &key, sizeof(key), &mDlgId, nullptr, nullptr) == nullptr) {
    ULOG(LIBPS, MIN, "<%s> : insert dialog(%lu) to HashTable fail. err(%s)", fn,
         static_cast<unsigned long>(mDlgId), errorData.string);
    // A duplicate key is told from other failures only by this text in the error buffer, so the
    // wording here and in the table must stay in step. The result is InternalErr in both cases.
    if (strstr(errorData.string, "Already data exist key") != nullptr) {
      // The entry stays the other dialog's: deleting this one's key leaves it alone.
      bit_mask |= SipDlgCTX_inHash;
      ULOG(LIBPS, MIN, "<%s> : Pelto insert dialog(%lu) to HashTable Already.  ", fn,
           static_cast<unsigned long>(mDlgId));
    }
    return sipRtn_InternalErr;
  }
  // The key is turned into text only when INFO logging is on, which spares the formatting on each
  // insert.
  if (g_logLev & ulog::INFO) {
    char text[1024];
    ULOG(LIBPS, INFO, "<%s> : insert dialog(%lu) to HashTable OK. clustID(%u) key : %s", fn,
         static_cast<unsigned long>(mDlgId), static_cast<unsigned>(clustID),
         STR_SipDlgKey(&key, text, sizeof(text)));
  }
  bit_mask |= SipDlgCTX_inHash;
  return sipRtn_OK;
}

// Takes the dialog out of the key index. Without the inHash bit there is nothing to do and the
// result is OK.
SipRtn SipDlgCTX::mDeleteInHash(unsigned char clustID) {
  static const char *fn = "SipDlgCTX::mDeleteInHash";
  if (!(bit_mask & SipDlgCTX_inHash)) return sipRtn_OK;
  SipDlgShmHash *hash = keyIndex();
  if (hash == nullptr) {
    ULOG(LIBPS, MIN, "<%s> : ShmHash is NULL", fn);
    return sipRtn_InternalErr;
  }
  SipDlgKey key;
  mMakeHashKey(&key);
  char text[1024];
  // Only an entry that names this dialog goes: an equal key entered by another dialog stays.
  if (hash->mDelete(clustID, &key, sizeof(key), nullptr, &mDlgId) == uTrue) {
    ULOG(LIBPS, INFO, "<%s> : delete dialog(%u) in HasnTable  OK. clustID(%u) key : %s", fn,
         sipDlgUtilGetUID(mDlgId), static_cast<unsigned>(clustID),
         STR_SipDlgKey(&key, text, sizeof(text)));
  } else {
    ULOG(LIBPS, MIN, "<%s> : delete dialog(%u) in HashTable fail. %s", fn, sipDlgUtilGetUID(mDlgId),
         STR_SipDlgKey(&key, text, sizeof(text)));
  }
  // The bit is cleared even when no entry was removed, so a later call returns at once and
  // mInsertToHash may enter the dialog again.
  bit_mask &= ~static_cast<uint32_t>(SipDlgCTX_inHash);
  return sipRtn_OK;
}

// Detaches one usage and deletes the dialog when the other is not bound either. With a call and a
// subscription bound, unbinding the call only replicates the record; unbinding the subscription
// afterwards deletes it. After that last unbind the caller must no longer use the record.
SipRtn SipDlgCTX::mUnbindUsage(SipDlgUsage usage) {
  static const char *fn = "SipDlgCTX::mUnbindUsage";
  Boolean *bind;
  uint64_t *value;
  Boolean other;
  if (usage == sipDlgUsage_Call) {
    bind = &mCallBind;
    value = &mCallUsage;
    other = mSubsBind;
  } else if (usage == sipDlgUsage_Subscription) {
    bind = &mSubsBind;
    value = &mSubsUsage;
    other = mCallBind;
  } else {
    ULOG(LIBPS, MIN, "<%s> : invalid %s", fn, STR_SipDlgUsage(usage));
    return sipRtn_BadArg;
  }
  if (*bind != uTrue) {
    ULOG(LIBPS, MIN, "<%s> : already %s is unbinded", fn, STR_SipDlgUsage(usage));
    return sipRtn_Already;
  }
  *bind = uFalse;
  *value = 0;
  // The id is copied now because the log line below runs after mDeleteDlg, when the record may no
  // longer hold it.
  const SipDlgId id = mDlgId;
  if (other == uTrue) {
    mSync();
  } else {
    SipRtn rc = SipDlgDataMgr::sGetInstance()->mDeleteDlg(this);
    if (rc != sipRtn_OK) {
      ULOG(LIBPS, MIN, "<%s> : update dialog context fail", fn);
      return rc;
    }
  }
  ULOG(LIBPS, INFO, "<%s> : dialog(%lu) %s unbind OK.", fn, static_cast<unsigned long>(id),
       STR_SipDlgUsage(usage));
  return sipRtn_OK;
}

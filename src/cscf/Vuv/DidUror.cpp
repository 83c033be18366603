/*
 * Sets up, runs and tears down the main object of the process. Both constructors zero it and make
 * it the one sInstance points to; the longer one also takes the callbacks, block name and
 * instance, and mStartUp does the rest. mRun needs the mWorld and mMyIpcID made by that start-up,
 * and hands control to the event loop. mInitBcsm fills the mBcsm slots, whose engines the
 * destructor deletes.
 */
#include "cscf/Vuv/DidUror.h"

#include <cstring>
#include <new>

#include "base/Util/ULog.h"
#include "platform/Scfg/Scfg.h"

namespace {

uint16_t s_tblSeq = 0;

// The version stamped in the block-status record.
const char kRelease[] = "QALM R1.0";
const char kBuildTime[] = __DATE__ " " __TIME__;

}  // namespace

DidUror *DidUror::sInstance = nullptr;

void DidUror::mZero() {
  // Plain fields only (no virtual functions, no owning members): the object starts all zero.
  memset(static_cast<void *>(this), 0, sizeof(*this));
  sInstance = this;
  bcmClustCacheReset();  // it may point into an earlier object
}

DidUror::DidUror() { mZero(); }

DidUror::DidUror(const char *blkName, unsigned int instID, const BcmCBList *cbList) {
  const char *fn = "DidUror";
  ULOG(APP, DEB1, "<%s> begin", fn);
  // Must come before any field is set, since it wipes the whole object.
  mZero();
  mIsValid = uFalse;
  if (cbList != nullptr) mCBList = *cbList;
  // The + 1 counts the terminator: 63 characters fit the 64-byte field, 64 are refused. On refusal
  // mBlkName stays empty, which is how sCreate knows not to go on.
  if (blkName == nullptr || strlen(blkName) + 1 > sizeof(mBlkName)) {
    ULOG(APP, MIN, "<%s> : Too Large BlkName(%s)", fn, blkName != nullptr ? blkName : "(null)");
    return;
  }
  strcpy(mBlkName, blkName);
  mInstID = static_cast<uint8_t>(instID);
  if (mCBList.mInitShadowFn != nullptr) {
    mWithDBRM = uTrue;
    ULOG(APP, MAJ, "<%s> : Alitbase backup with DBRM", fn);
  } else {
    mWithDBRM = uFalse;
    ULOG(APP, MAJ, "<%s> : direct Alitbase  backup", fn);
  }
}

DidUror::~DidUror() {
  ULOG(APP, DEB1, "<%s> begin", "~DidUror");
  // The engines are the object's own; everything else made at start-up lives on.
  for (BcmBcsm *&e : mBcsm) {
    delete e;
    e = nullptr;
  }
  // A later object may have taken over sInstance; then neither it nor the lookup cache is touched.
  if (sInstance == this) {
    sInstance = nullptr;
    bcmClustCacheReset();
  }
  ULOG(APP, DEB1, "<%s> end", "~DidUror");
}

void DidUror::mRun() {
  const char *fn = "mRun";
  ScfgRtn rtn = scfgStartTimestamp(mWorld, mMyIpcID);
  if (rtn != scfgRtnSucc) {
    ULOG(APP, MIN, "<%s> : scfgStartTimestamp() fail. err(%u)", fn, static_cast<unsigned>(rtn));
    return;
  }
  rtn = scfgPutVersion(mMyIpcID, kRelease, kBuildTime);
  if (rtn != scfgRtnSucc) {
    ULOG(APP, MIN, "<%s> : scfgPutVersion() fail. err(%u)", fn, static_cast<unsigned>(rtn));
    return;
  }
  bkWorldRun(mWorld);
}

uint32_t DidUror::mAssignTblID() {
  // With block id 5 the first id is 0x05FF0000 and the next 0x05FF0001. The sequence is 16 bits
  // wide, so it wraps without reaching the 0xFF above it.
  return static_cast<uint32_t>(mBlkID) << 24 | 0xFFu << 16 | s_tblSeq++;
}

Boolean DidUror::mInitBcsm(B_bcsmType type, const BcsmPicFunc *table) {
  const char *fn = "mInitBcsm";
  ULOG(APP, DEB1, "<%s> begin", fn);
  if (table == nullptr) return uFalse;
  // The type indexes mBcsm below, so the range test has to come first.
  if (type < 0 || type >= BCSM_TYPE_max) {
    ULOG(APP, MIN, "<%s> : invalid bcsmType(%d)", fn, static_cast<int>(type));
    return uFalse;
  }
  if (mBcsm[type] != nullptr) return uTrue;
  mBcsm[type] = new (std::nothrow) BcmBcsm();
  if (mBcsm[type] == nullptr) {
    ULOG(APP, MIN, "<%s> : FAIL BcmBcsm", fn);
    return uFalse;
  }
  if (!mBcsm[type]->mInit(type, table)) {
    ULOG(APP, MIN, "<%s> : FAIL BcmBcsm.mInit()", fn);
    return uFalse;
  }
  return uTrue;
}

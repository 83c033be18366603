// The holder of one service library.
#include "platform/Oal/AlMgLib.h"

#include <new>

#include "platform/Oal/AlMgReg.h"
#include "platform/Oal/AlUtil.h"
#include "platform/Oal/AlUtilInt.h"

// Bad arguments are refused before anything is built, which leaves mIsValid at uFalse, so the
// creator has to look at mIsValid or the return code before using the holder. mEntity is still
// null when this succeeds.
AlMgLib::AlMgLib(AlMg *pMg, OalLib libType, AlMgTrsEntity *pTrsEntity, OaRtn *pRetCode)
    : mIsValid(uFalse),
      mMg(nullptr),
      mEntity(nullptr),
      mType(libType),
      mTrsMnt(nullptr),
      mRegMnt(nullptr) {
  ALLOG(DEB1, "<BEGIN> %s()", __func__);
  OaRtn dummy;
  if (pRetCode == nullptr) pRetCode = &dummy;
  *pRetCode = oaRtnInvalidParm;
  if (pMg == nullptr) {
    ALLOG(MIN, "invalid parameter(pMg=null)");
    return;
  }
  if (pTrsEntity == nullptr) {
    ALLOG(MIN, "invalid parameter(pTrsEntity=null)");
    return;
  }
  if (libType >= oalLib_Max) {
    ALLOG(MIN, "invalid parameter(libType:%d)", static_cast<int>(libType));
    return;
  }
  ALLOG(DEB1, "lib:%s", alUtilLibType2Str(libType));
  ALLOG(INFO, "- pMg:0x%p", static_cast<void *>(pMg));
  ALLOG(INFO, "- libType:%s", alUtilLibType2Str(libType));
  ALLOG(INFO, "- pTrsEntity:0x%p", static_cast<void *>(pTrsEntity));
  mMg = pMg;
  mTrsMnt = pTrsEntity;
  // Preset because a failed nothrow new never runs the AlMgReg constructor, and the log below
  // would then print an unset code.
  OaRtn rtn = oaRtnAllocErr;
  mRegMnt = new (std::nothrow) AlMgReg(this, &rtn);
  if (mRegMnt == nullptr || mRegMnt->mIsValid != uTrue) {
    ALLOG(MIN, "lib(%s): create RegMnt fail(%d)", alUtilLibType2Str(libType),
          static_cast<int>(rtn));
    delete mRegMnt;
    mRegMnt = nullptr;
    *pRetCode = oaRtnAllocErr;
    return;
  }
  mIsValid = uTrue;
  *pRetCode = oaRtnSuccess;
  ALLOG(DEB1, "<END> %s()", __func__);
}

AlMgLib::~AlMgLib() {
  ALLOG(DEB1, "lib:%s", alUtilLibType2Str(mType));
  // The machine's destructor reads mType through its pointer back to this holder, so it is deleted
  // here while the holder's members still exist.
  delete mRegMnt;
  mRegMnt = nullptr;
}

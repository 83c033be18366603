// The agent manager and its flat entry points.
#include "platform/Oal/AlMg.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "base/Bk/BkTTm.h"
#include "platform/Oal/AlCfgMain.h"
#include "platform/Oal/AlEvtMain.h"
#include "platform/Oal/AlMgDsb.h"
#include "platform/Oal/AlMgLib.h"
#include "platform/Oal/AlMgReg.h"
#include "platform/Oal/AlMsrMain.h"
#include "platform/Oal/AlRscMain.h"
#include "platform/Oal/AlTrcMain.h"
#include "platform/Oal/AlTstMain.h"
#include "platform/Oal/AlUtil.h"
#include "platform/Oal/AlUtilInt.h"
#include "platform/Oam/OaUtil.h"

namespace {

// Builds the agent manager, starts and ends its service libraries, and passes connection states,
// received packs and reports on to the right object. alMgInit first constructs an AlMg with its
// dispatcher, senders and one holder per library in the mask, then starts each library into its
// holder through alMgInitLib. The libraries get the dispatcher's static callback, the dispatcher
// as user pointer and one shared message, so what they send comes back through AlMgDsb. Received
// traffic goes to the dispatcher, while alMgReport calls the library directly. Ending goes the
// other way: libraries first, then the manager with all it owns.
void logOptions(const AlInitOpt *o) {
  ALLOG(INFO, "- pOpt->mBk:%p", static_cast<void *>(o->mBk));
  ALLOG(INFO, "- pOpt->mBlkInfo:%s", alUtilBlkInfo2Str(&o->mBlkInfo));
  ALLOG(INFO, "- pOpt->mLibMask:%d", static_cast<int>(o->mLibMask));
  ALLOG(INFO, "- pOpt->mNtfyCb.mCb:%p", reinterpret_cast<void *>(o->mNtfyCb.mCb));
  ALLOG(INFO, "- pOpt->mNtfyCb.mUserPtr:%p", o->mNtfyCb.mUserPtr);
  ALLOG(INFO, "- pOpt->mAppTx.mBuff:%p", static_cast<void *>(o->mAppTx.mBuff));
  ALLOG(INFO, "- pOpt->mAppTx.mBuffLen:%d", static_cast<int>(o->mAppTx.mBuffLen));
  ALLOG(INFO, "- pOpt->mDmList.mDmInfoNum:%d", static_cast<int>(o->mDmList.mDmInfoNum));
  for (uint32_t i = 0; o->mDmList.mDmInfo != nullptr && i < o->mDmList.mDmInfoNum; i++) {
    const AlDmInfo &d = o->mDmList.mDmInfo[i];
    ALLOG(INFO, "- pOpt->mDmList.mDmInfo[%d].mDmId:%s", static_cast<int>(i),
          alUtilDmId2Str(&d.mDmId));
    ALLOG(INFO, "- pOpt->mDmList.mDmInfo[%d].mBdlInfo.mType:%s", static_cast<int>(i),
          alUtilMsgBdlType2Str(d.mBdlInfo.mType));
    ALLOG(INFO, "- pOpt->mDmList.mDmInfo[%d].mBdlInfo.uOpt:%d", static_cast<int>(i),
          static_cast<int>(d.mBdlInfo.uOpt.mMsec));
  }
  for (uint32_t i = 0; i < oalLib_Max; i++)
    ALLOG(INFO, "- pOpt->mLibInfo[%s].mDmId:%s", alUtilLibType2Str(static_cast<OalLib>(i)),
          alUtilDmId2Str(&o->mLibInfo[i].mDmId));
}

// Tests the mask only, not the holder. mLibMask stays 0 until the constructor has succeeded, so a
// half-built manager counts as having no started library. lib must be below oalLib_Max, as it
// indexes g_LibMask directly.
bool started(const AlMg *mg, uint32_t lib) { return (mg->mLibMask & g_LibMask[lib]) != 0; }

}  // namespace

// Creates the parts in the order they depend on each other and returns at the first failure, with
// mIsValid still uFalse and the parts not reached still null, so that the destructor can take down
// a half-built object. The parts receive this while mBk, mShmInfo and mLibMask are still null or
// zero, so their constructors must not rely on these.
AlMg::AlMg(AlInitOpt *pOpt, OaRtn *pRetCode)
    : mIsValid(uFalse),
      mLibMask(0),
      mMyBlkPhy{0},
      mBk(nullptr),
      mShmInfo{},
      mTrsMnt(nullptr),
      mLibMnt{},
      mDsbMnt(nullptr),
      mStatTableInfo(nullptr) {
  ALLOG(DEB1, "<BEGIN> %s()", "AlMg");
  // Stands in for a null pRetCode, so that the code below can store its result without testing the
  // pointer.
  OaRtn dummy;
  if (pRetCode == nullptr) pRetCode = &dummy;
  if (pOpt == nullptr) {
    ALLOG(MIN, "invalid parameter(pOpt=null)");
    *pRetCode = oaRtnInvalidParm;
    return;
  }
  logOptions(pOpt);
  if (pOpt->mBk == nullptr) {
    ALLOG(MIN, "invalid parameter(pOpt->mBk=null)");
    *pRetCode = oaRtnInvalidParm;
    return;
  }
  // Preset because a failed nothrow new runs no constructor, and the log below would otherwise
  // print a value nobody set.
  OaRtn rtn = oaRtnAllocErr;
  mDsbMnt = new (std::nothrow) AlMgDsb(this, &pOpt->mNtfyCb, &rtn);
  if (mDsbMnt == nullptr || mDsbMnt->mIsValid != uTrue) {
    ALLOG(MIN, "create DsbMnt fail(%d)", static_cast<int>(rtn));
    *pRetCode = oaRtnAllocErr;
    return;
  }
  rtn = oaRtnAllocErr;
  mTrsMnt = new (std::nothrow) AlMgTrs(this, &pOpt->mAppTx, &pOpt->mDmList, &rtn);
  if (mTrsMnt == nullptr || mTrsMnt->mIsValid != uTrue) {
    ALLOG(MIN, "create TrsMnt fail(%d)", static_cast<int>(rtn));
    *pRetCode = oaRtnAllocErr;
    return;
  }
  mStatTableInfo = pOpt->mStatTableInfo;
  for (uint32_t i = 0; i < oalLib_Max; i++) {
    // The slot of an unselected library stays null, and alMgInitLib, alMgTermLib, alMgReport and
    // the dispatcher use that as their test.
    if ((pOpt->mLibMask & g_LibMask[i]) == 0) continue;
    OalLib lib = static_cast<OalLib>(i);
    // One library whose destination has no sender fails the whole construction, not just that
    // library.
    AlMgTrsEntity *trs = mTrsMnt->mGetTrsEntity(&pOpt->mLibInfo[i].mDmId);
    if (trs == nullptr) {
      // Two texts of the shared buffer cannot go into one line.
      char dm[128];
      snprintf(dm, sizeof(dm), "%s", alUtilDmId2Str(&pOpt->mLibInfo[i].mDmId));
      ALLOG(MIN, "not found TrsEntity(lib:%s, dmId:%s)", alUtilLibType2Str(lib), dm);
      *pRetCode = oaRtnNotExist;
      return;
    }
    rtn = oaRtnAllocErr;
    mLibMnt[i] = new (std::nothrow) AlMgLib(this, lib, trs, &rtn);
    if (mLibMnt[i] == nullptr || mLibMnt[i]->mIsValid != uTrue) {
      ALLOG(MIN, "create LibMnt(%s) fail(%d)", alUtilLibType2Str(lib), static_cast<int>(rtn));
      *pRetCode = oaRtnAllocErr;
      return;
    }
  }
  OaIfBlkInfo me;
  memset(&me, 0, sizeof(me));
  if (pOpt->mBlkInfo.mName != nullptr)
    snprintf(me.mName, sizeof(me.mName), "%s", pOpt->mBlkInfo.mName);
  me.mInstId = pOpt->mBlkInfo.mInstId;
  // A missing name skips both the copy above and the conversion here, and ends in the same error
  // as a name that cannot be converted.
  if (pOpt->mBlkInfo.mName == nullptr ||
      oaUtilBlkInfo2BlkPhy(&me, &mMyBlkPhy, 255, 0) != oaRtnSuccess) {
    ALLOG(MIN, "get my-blkid fail");
    *pRetCode = oaRtnFail;
    return;
  }
  // Comes after the last step that can fail, so a failed construction does not get as far as the
  // timers.
  bkTTmInit(pOpt->mBk, TTM_100Msec);  // the registration and send timers run on it
  mBk = pOpt->mBk;
  mShmInfo = pOpt->mShmInfo;
  mLibMask = pOpt->mLibMask;
  mIsValid = uTrue;
  *pRetCode = oaRtnSuccess;
  ALLOG(DEB1, "<END> %s()", "AlMg");
}

AlMg::~AlMg() {
  ALLOG(DEB1, "<BEGIN> %s()", "~AlMg");
  // The holders go first because each was given a sender obtained from mTrsMnt. The loop variable
  // is a reference to the array slot, so the reset to null reaches mLibMnt itself.
  for (AlMgLib *&lib : mLibMnt) {
    delete lib;
    lib = nullptr;
  }
  delete mTrsMnt;
  mTrsMnt = nullptr;
  // Goes last, since it is the user pointer the libraries were given for their callback.
  delete mDsbMnt;
  mDsbMnt = nullptr;
  ALLOG(DEB1, "<END> %s()", "~AlMg");
}

// Starts one library and stores its object in the holder as a plain void pointer. alMgTermLib,
// alMgReport and AlMgDsb::mSendMsg2Lib cast that pointer back by libType, so a new library needs a
// matching case in all four switches.
OaRtn alMgInitLib(AlMg *pMg, OalLib libType) {
  ALLOG(DEB1, "<BEGIN> %s()", __func__);
  if (pMg == nullptr) {
    ALLOG(MIN, "invalid parameter(pMg=null)");
    return oaRtnInvalidParm;
  }
  // The range test must come first because libType indexes mLibMnt. A null slot means the library
  // was not in the mask.
  if (libType >= oalLib_Max || pMg->mLibMnt[libType] == nullptr) {
    ALLOG(MIN, "invalid parameter(libType:%d)", static_cast<int>(libType));
    return oaRtnInvalidParm;
  }
  ALLOG(DEB2, "libtype:%s", alUtilLibType2Str(libType));
  AlMgLib *holder = pMg->mLibMnt[libType];
  BkWorld *bk = pMg->mBk;
  AlNotifyCb cb = AlMgDsb::sLibNtfyCb;
  // sLibNtfyCb casts its user pointer back to AlMgDsb, so exactly this object has to go with that
  // callback.
  void *user = pMg->mDsbMnt;
  // All libraries get the same message buffer, so its content holds only until the next one builds
  // a message in it.
  OaMsgFmt *msg = &pMg->mTrsMnt->mComMsg;
  OaRtn rtn = oaRtnFail;
  switch (libType) {
    case oalLib_Event: {
      // Lives only for this block, so no pointer to it may be kept beyond alEvtInit.
      AlMgInfo info;
      memset(&info, 0, sizeof(info));
      info.mBk = bk;
      info.mCbInfo.mCb = cb;
      info.mCbInfo.mUserPtr = user;
      info.mComMsg = msg;
      info.mBlkInfo = pMg->mMyBlkPhy;
      info.mShmInfo = pMg->mShmInfo;
      // Points into the holder's registration machine, so the holder must outlive the event
      // library. alMgTerm keeps to this by ending the libraries before it deletes the manager.
      info.mSvcSt = &holder->mRegMnt->mSvcSt;
      AlEvt *ent = nullptr;
      rtn = alEvtInit(&info, &ent);
      if (rtn == oaRtnSuccess) holder->mEntity = ent;
      break;
    }
    case oalLib_Msrmt: {
      int shmKey = 0, semKey = 0;
      // Both keys are derived from this instance's block id and instance number. If either cannot
      // be had, the function returns before the library object is created.
      rtn = oaUtilGetShmKey(pMg->mMyBlkPhy.mBlkId, pMg->mMyBlkPhy.mInstId, &shmKey);
      if (rtn != oaRtnSuccess) {
        ALLOG(MIN, "oaUtilGetShmKey() is fail");
        return rtn;
      }
      rtn = oaUtilGetSemKey(pMg->mMyBlkPhy.mBlkId, pMg->mMyBlkPhy.mInstId, &semKey);
      if (rtn != oaRtnSuccess) {
        ALLOG(MIN, "oaUtilGetSemKey() is fail");
        return rtn;
      }
      AlMsr *ent = nullptr;
      alMsrInit(bk, cb, user, msg, shmKey, semKey, pMg->mStatTableInfo, &ent);
      holder->mEntity = ent;
      rtn = alMsrPrintShmTable(ent);
      break;
    }
    case oalLib_Conf: {
      AlCfg *ent = nullptr;
      rtn = alCfgInit(bk, cb, user, msg, &ent);
      if (rtn == oaRtnSuccess) holder->mEntity = ent;
      break;
    }
    case oalLib_Rscmt: {
      AlRsc *ent = nullptr;
      rtn = alRscInit(bk, cb, user, msg, &ent);
      if (rtn == oaRtnSuccess) holder->mEntity = ent;
      break;
    }
    case oalLib_Trace: {
      AlTrc *ent = nullptr;
      rtn = alTrcInit(bk, cb, user, msg, &ent);
      if (rtn == oaRtnSuccess) holder->mEntity = ent;
      break;
    }
    // Only the test library gets here, because oalLib_Max and above were refused at the top.
    default: {
      AlTst *ent = nullptr;
      rtn = alTstInit(bk, cb, user, msg, &ent);
      if (rtn == oaRtnSuccess) holder->mEntity = ent;
      break;
    }
  }
  ALLOG(DEB1, "<END> %s()", __func__);
  return rtn;
}

// Ends one library but leaves its holder, its registration machine and its bit in mLibMask in
// place. When the library refuses to end, the holder keeps the pointer.
OaRtn alMgTermLib(AlMg *pMg, OalLib libType) {
  ALLOG(DEB1, "<BEGIN> %s()", __func__);
  if (pMg == nullptr) {
    ALLOG(MIN, "invalid parameter(pMg=null)");
    return oaRtnInvalidParm;
  }
  if (libType >= oalLib_Max || pMg->mLibMnt[libType] == nullptr) {
    ALLOG(MIN, "invalid parameter(libType:%d)", static_cast<int>(libType));
    return oaRtnInvalidParm;
  }
  AlMgLib *holder = pMg->mLibMnt[libType];
  void *ent = holder->mEntity;
  OaRtn rtn;
  switch (libType) {
    case oalLib_Event:
      rtn = alEvtTerm(static_cast<AlEvt *>(ent));
      break;
    case oalLib_Msrmt:
      rtn = alMsrTerm(static_cast<AlMsr *>(ent));
      break;
    case oalLib_Conf:
      rtn = alCfgTerm(static_cast<AlCfg *>(ent));
      break;
    case oalLib_Rscmt:
      rtn = alRscTerm(static_cast<AlRsc *>(ent));
      break;
    case oalLib_Trace:
      rtn = alTrcTerm(static_cast<AlTrc *>(ent));
      break;
    default:
      rtn = alTstTerm(static_cast<AlTst *>(ent));
      break;
  }
  // A received request must never reach a library object that is gone.
  if (rtn == oaRtnSuccess) holder->mEntity = nullptr;
  ALLOG(DEB1, "<END> %s()", __func__);
  return rtn;
}

// Creates the manager in two stages, construction and then library start, and writes ppNewEntity
// only when both have succeeded. Any failure in the first stage is returned as oaRtnAllocErr, with
// the constructor's own code only in the log; a failure in the second returns the code of the
// library that failed.
OaRtn alMgInit(AlInitOpt *pOpt, AlMg **ppNewEntity) {
  ALLOG(DEB1, "<BEGIN> %s()", __func__);
  if (pOpt == nullptr) {
    ALLOG(MIN, "invalid parameter(pOpt=null)");
    return oaRtnInvalidParm;
  }
  if (ppNewEntity == nullptr) {
    ALLOG(MIN, "invalid parameter(ppNewEntity=null)");
    return oaRtnInvalidParm;
  }
  OaRtn rtn = oaRtnAllocErr;
  AlMg *mg = new (std::nothrow) AlMg(pOpt, &rtn);
  if (mg == nullptr || mg->mIsValid != uTrue) {
    ALLOG(MIN, "create AlMg fail(%d)", static_cast<int>(rtn));
    delete mg;  // half built: holders, senders and dispatcher go with it
    return oaRtnAllocErr;
  }
  // Stays as it is when the mask selects no library, because each turn of the loop is then
  // skipped; that is how an empty mask ends in the failure branch.
  rtn = oaRtnFail;
  // Declared outside the loop because the clean-up below needs the index at which the start
  // stopped. If the library at index 2 fails, i stays 2 and only those at 0 and 1 that are in the
  // mask are ended.
  uint32_t i = 0;
  for (; i < oalLib_Max; i++) {
    if (!started(mg, i)) continue;
    rtn = alMgInitLib(mg, static_cast<OalLib>(i));
    if (rtn != oaRtnSuccess) {
      ALLOG(MIN, "create lib(%s) fail", alUtilLibType2Str(static_cast<OalLib>(i)));
      break;
    }
  }
  if (rtn != oaRtnSuccess) {
    // The libraries started before the failing one end with the manager.
    for (uint32_t j = 0; j < i && j < oalLib_Max; j++)
      if (started(mg, j) && mg->mLibMnt[j]->mEntity != nullptr)
        alMgTermLib(mg, static_cast<OalLib>(j));
    delete mg;
    return rtn;
  }
  *ppNewEntity = mg;
  ALLOG(DEB1, "<END> %s()", __func__);
  return oaRtnSuccess;
}

// Takes down a manager made by alMgInit; the pointer is invalid after success.
OaRtn alMgTerm(AlMg *pEntity) {
  ALLOG(DEB1, "<BEGIN> %s()", __func__);
  if (pEntity == nullptr) {
    ALLOG(MIN, "invalid parameter(entity=null)");
    return oaRtnInvalidParm;
  }
  // Must run before the delete, as the libraries still hold pointers to the dispatcher, the shared
  // message and the timer world. A library that fails to end is passed over, and the manager is
  // deleted all the same.
  for (uint32_t i = 0; i < oalLib_Max; i++)
    if (started(pEntity, i) && pEntity->mLibMnt[i] != nullptr)
      alMgTermLib(pEntity, static_cast<OalLib>(i));
  delete pEntity;
  ALLOG(DEB1, "<END> %s()", __func__);
  return oaRtnSuccess;
}

// Passes a destination's new connection state to the dispatcher, which hands it to the
// registration machines of the libraries using that destination.
OaRtn alMgRecvConnSt(AlMg *pEntity, OaBlkPhy *pDmId, AlConnSt connSt) {
  ALLOG(DEB1, "<BEGIN> %s()", __func__);
  if (pEntity == nullptr) {
    ALLOG(MIN, "invalid parameter(entity=null)");
    return oaRtnInvalidParm;
  }
  if (pDmId == nullptr) {
    ALLOG(MIN, "invalid parameter(pDmId=null)");
    return oaRtnInvalidParm;
  }
  // Copied out first, so that the second text function in the log call cannot overwrite the first
  // one's text.
  char dm[128];
  snprintf(dm, sizeof(dm), "%s", alUtilDmId2Str(pDmId));
  ALLOG(DEB2, "connst(%s):%s", dm, alUtilConnectSt2Str(connSt));
  OaRtn rtn = pEntity->mDsbMnt->mRecvConnSt(pDmId, connSt);
  ALLOG(DEB1, "<END> %s()", __func__);
  return rtn;
}

// Checks only the manager; the dispatcher checks buffer and length. The buffer must be writable,
// because a request gets a pointer written into it on its way to the library.
OaRtn alMgRecvMsg(AlMg *pEntity, OaBlkPhy *pDmId, unsigned char *pRecvBuff, uint32_t recvLen) {
  ALLOG(DEB1, "<BEGIN> %s()", __func__);
  if (pEntity == nullptr) {
    ALLOG(MIN, "invalid parameter(entity=null)");
    return oaRtnInvalidParm;
  }
  OaRtn rtn = pEntity->mDsbMnt->mRecvMsg(pDmId, pRecvBuff, recvLen);
  ALLOG(DEB1, "<END> %s()", __func__);
  return rtn;
}

// Calls the library in the caller's own context. Whatever the library sends for the report comes
// back through the callback given to it at its start.
OaRtn alMgReport(AlMg *pEntity, OalLib libType, OalRes *pRes, OalPriLvl priLvl) {
  ALLOG(DEB1, "<BEGIN> %s()", __func__);
  if (pEntity == nullptr) {
    ALLOG(MIN, "invalid parameter(entity=null)");
    return oaRtnInvalidParm;
  }
  // Has to precede started(), which indexes g_LibMask without a range test of its own.
  if (libType >= oalLib_Max) {
    ALLOG(MIN, "invalid parameter(libType:%d)", static_cast<int>(libType));
    return oaRtnInvalidParm;
  }
  // Gives a valid library that is not running its own code, oaRtnNotExist, so a caller can tell it
  // from a wrong argument.
  if (!started(pEntity, libType) || pEntity->mLibMnt[libType] == nullptr) {
    ALLOG(MIN, "not exist entity");
    return oaRtnNotExist;
  }
  if (pRes == nullptr) {
    ALLOG(MIN, "invalid parameter(pRes=null)");
    return oaRtnInvalidParm;
  }
  void *ent = pEntity->mLibMnt[libType]->mEntity;
  OaRtn rtn;
  switch (libType) {
    case oalLib_Event:
      rtn = alEvtReport(static_cast<AlEvt *>(ent), pRes, priLvl);
      break;
    case oalLib_Msrmt:
      rtn = alMsrReport(static_cast<AlMsr *>(ent), pRes, priLvl);
      break;
    case oalLib_Conf:
      rtn = alCfgReport(static_cast<AlCfg *>(ent), pRes, priLvl);
      break;
    case oalLib_Rscmt:
      rtn = alRscReport(static_cast<AlRsc *>(ent), pRes, priLvl);
      break;
    case oalLib_Trace:
      rtn = alTrcReport(static_cast<AlTrc *>(ent), pRes, priLvl);
      break;
    default:
      rtn = alTstReport(static_cast<AlTst *>(ent), pRes, priLvl);
      break;
  }
  ALLOG(DEB1, "<END> %s()", __func__);
  return rtn;
}

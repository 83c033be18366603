// The registration machine of one service library.
#include "platform/Oal/AlMgReg.h"

#include <cstring>

#include "platform/Oal/AlMg.h"
#include "platform/Oal/AlMgDsb.h"
#include "platform/Oal/AlMgLib.h"
#include "platform/Oal/AlMgTrs.h"
#include "platform/Oal/AlUtil.h"
#include "platform/Oal/AlUtilInt.h"
#include "platform/Oam/OaUtil.h"

AlMgReg::AlMgReg(AlMgLib *pLibMnt, OaRtn *pRetCode)
    : mIsValid(uFalse),
      mLibMnt(nullptr),
      mProcSt(alRegProcStIdle),
      mRegSt(alRegStIdle),
      mSvcSt(alSvcStOut),
      mTimer{0, uFalse} {
  ALLOG(DEB1, "<BEGIN> %s()", __func__);
  OaRtn dummy;
  if (pRetCode == nullptr) pRetCode = &dummy;
  if (pLibMnt == nullptr) {
    ALLOG(MIN, "invalid parameter(pLibMnt=null)");
    *pRetCode = oaRtnInvalidParm;
    return;
  }
  ALLOG(INFO, "- pLibMnt:%p", static_cast<void *>(pLibMnt));
  mLibMnt = pLibMnt;
  mIsValid = uTrue;
  *pRetCode = oaRtnSuccess;
  ALLOG(DEB1, "<END> %s()", __func__);
}

AlMgReg::~AlMgReg() {
  // A machine that was refused a library has nothing to stop, and mLibText would read through the
  // null pointer.
  if (mLibMnt == nullptr) return;
  ALLOG(DEB1, "lib(%s): mProcSt(%s)", mLibText(), alUtilRegProcSt2Str(mProcSt));
  if (mProcSt != alRegProcStIdle) mDisconnect();
  mSetTimer(uFalse);  // no callback may reach a machine that is gone
}

const char *AlMgReg::mLibText() const { return alUtilLibType2Str(mLibMnt->mType); }

void AlMgReg::mSetProcSt(AlRegProcSt st) {
  mProcSt = st;
  ALLOG(DEB1, "lib(%s): mProcSt(%s)", mLibText(), alUtilRegProcSt2Str(st));
}

void AlMgReg::mSetRegSt(AlRegSt st) {
  mRegSt = st;
  ALLOG(DEB1, "lib(%s): mRegSt(%s)", mLibText(), alUtilRegSt2Str(st));
}

void AlMgReg::mSetSvcSt(AlSvcSt st) {
  mSvcSt = st;
  ALLOG(DEB1, "lib(%s): mSvcSt(%s)", mLibText(), alUtilSvcSt2Str(st));
}

// Reports the state as it stands now, so callers set mRegSt or mSvcSt first. Only the field that
// belongs to ntfy is filled; the rest of the record stays zero.
void AlMgReg::mNotify(AlNtfy ntfy) {
  AlNtfyParm parm;
  memset(&parm, 0, sizeof(parm));
  if (ntfy == alNtfyRegSt)
    parm.mRegSt = mRegSt;
  else
    parm.mSvcSt = mSvcSt;
  mLibMnt->mMg->mDsbMnt->mAppNtfy(mLibMnt->mType, ntfy, &parm);  // its result changes nothing
}

// Common path of both requests. Only one request may be open at a time, so anything but an idle
// mProcSt is refused. The message is built in the one mComMsg that all libraries of the manager
// share, so it must be handed to the sender before another is made.
OaRtn AlMgReg::mRequest(OaMsgType type, AlRegProcSt procSt) {
  if (mProcSt != alRegProcStIdle) {
    ALLOG(MIN, "lib(%s): invalid mProcSt(%s)", mLibText(), alUtilRegProcSt2Str(mProcSt));
    return oaRtnInvalidState;
  }
  AlMg *mg = mLibMnt->mMg;
  OaMsgFmt *msg = &mg->mTrsMnt->mComMsg;
  OaRtn rtn = alUtilMakeMsg(mg, type, mLibMnt->mType, oaModIdAmApp, msg);
  if (rtn != oaRtnSuccess) {
    ALLOG(MIN, "lib(%s): create msg fail", mLibText());
    return rtn;
  }
  rtn = mLibMnt->mTrsMnt->mSendMsg(msg, oalPriLvlMiddle);
  if (rtn != oaRtnSuccess) {
    ALLOG(MIN, "lib(%s): send msg fail", mLibText());
    return rtn;
  }
  // State and timer change only after the sender took the message, so a failed send leaves the
  // machine idle and free to ask again. With a bundling sender, success can mean just queued, and
  // the reply time then already runs while the message waits.
  mSetProcSt(procSt);
  mSetTimer(uTrue);
  return oaRtnSuccess;
}

OaRtn AlMgReg::mReqRegister() {
  ALLOG(DEB1, "<BEGIN> %s()", __func__);
  return mRequest(oaMsgTypeAlRegister, alRegProcStReqReg);
}

OaRtn AlMgReg::mReqUnregister() {
  ALLOG(DEB1, "<BEGIN> %s()", __func__);
  return mRequest(oaMsgTypeAlUnregister, alRegProcStReqUnreg);
}

// Puts the machine back to its starting state without calling mNotify. The destructor uses it too,
// for a request that is still open.
OaRtn AlMgReg::mDisconnect() {
  mSetTimer(uFalse);
  mSetProcSt(alRegProcStIdle);
  mSetRegSt(alRegStIdle);
  mSetSvcSt(alSvcStOut);
  return oaRtnSuccess;
}

// A running timer is cancelled first in either case, so enabling it again restarts the full reply
// time and there is never a second timer for this machine. The timer carries a plain pointer to
// the machine, which is why the destructor has to stop it.
OaRtn AlMgReg::mSetTimer(Boolean enabled) {
  ALLOG(DEB2, "lib(%s): mTimer.mEnabled(%d), enabled(%d)", mLibText(),
        static_cast<int>(mTimer.mEnabled), static_cast<int>(enabled));
  if (mTimer.mEnabled == uTrue) bkTTmCancel(mTimer.mId);
  mTimer.mEnabled = uFalse;
  mTimer.mId = 0;
  if (enabled != uTrue) return oaRtnSuccess;
  BkTTmInfo info;
  info.mTimeMsec = AL_REG_REPLY_MSEC;
  info.mRepeatNum = 1;
  info.mUserPtr = this;
  info.mTTmHandle = sProcTimeoutFn;
  info.mRes = TTM_100Msec;
  unsigned int id = 0;
  bkTTmSet(info, &id);
  mTimer.mId = id;
  mTimer.mEnabled = uTrue;
  return oaRtnSuccess;
}

Boolean AlMgReg::sProcTimeoutFn(BkTTm *ttm) {
  AlMgReg *self = static_cast<AlMgReg *>(ttm->mUserPtr);
  // The timer has ended: a later stop must not cancel some other timer that reuses its id.
  self->mTimer.mEnabled = uFalse;
  self->mTimer.mId = 0;
  if (self->mProcSt != alRegProcStReqReg && self->mProcSt != alRegProcStReqUnreg) {
    ALLOG(MIN, "lib(%s): invalid mProcSt(%s)", self->mLibText(),
          alUtilRegProcSt2Str(self->mProcSt));
    return uFalse;
  }
  ALLOG(WARN, "lib(%s): time out(mProcSt:%s)", self->mLibText(),
        alUtilRegProcSt2Str(self->mProcSt));
  // mProcSt is left at the open request, so a reply that comes after the timeout still passes the
  // check in mReply. Until such a reply or a disconnect, mRequest refuses new requests.
  self->mSetRegSt(alRegStIdle);
  self->mNotify(alNtfyRegSt);
  return uTrue;
}

// Connect and disconnecting each open a request, which fails with oaRtnInvalidState while another
// is open; disconnected works in any state.
OaRtn AlMgReg::mRecvConnSt(AlConnSt connSt) {
  ALLOG(DEB0, "lib(%s): connect-status(%s)", mLibText(), alUtilConnectSt2Str(connSt));
  switch (connSt) {
    case alConnStConnected:
      return mReqRegister();
    case alConnStDisconnecting:
      return mReqUnregister();
    case alConnStDisconnected:
      return mDisconnect();
    default:
      ALLOG(MIN, "lib(%s): invalid parameter(connSt:%d)", mLibText(), static_cast<int>(connSt));
      return oaRtnInvalidParm;
  }
}

// Accepts only the answer to the open request. An unregister reply while alRegProcStReqReg is set,
// for example, is refused and leaves the timer running. mRecvMsg passes only the two registration
// types, so anything but register means unregister here.
OaRtn AlMgReg::mReply(OaMsgType type, uint32_t code) {
  bool reg = type == oaMsgTypeAlRegister;
  AlRegProcSt want = reg ? alRegProcStReqReg : alRegProcStReqUnreg;
  if (mProcSt != want) {
    ALLOG(MIN, "lib(%s): invalid mProcSt(%s)", mLibText(), alUtilRegProcSt2Str(mProcSt));
    return oaRtnInvalidState;
  }
  mSetTimer(uFalse);
  if (code == oaMsgBdRetSuccess) {
    ALLOG(INFO, reg ? "lib(%s): success reg." : "lib(%s): success unreg.", mLibText());
    mSetRegSt(reg ? alRegStRegisterd : alRegStUnregisterd);
  } else {
    ALLOG(MIN, reg ? "lib(%s): fail reg." : "lib(%s): fail unreg.", mLibText());
    mSetRegSt(alRegStIdle);
  }
  // The notification goes out before mProcSt turns idle, so a new request made from within it
  // would be refused.
  mNotify(alNtfyRegSt);
  mSetProcSt(alRegProcStIdle);
  return oaRtnSuccess;
}

OaRtn AlMgReg::mRecvMsg(OaMsgFmt *pMsg) {
  if (pMsg == nullptr) {
    ALLOG(MIN, "invalid parameter(pMsg=null)");
    return oaRtnInvalidParm;
  }
  // The header and the code word are copied out of the bytes, because reading them through pMsg
  // would need an alignment the message may not have.
  const unsigned char *raw = reinterpret_cast<const unsigned char *>(pMsg);
  OaMsgHeader h;
  memcpy(&h, raw, sizeof(h));
  ALLOG(INFO, "lib(%s): msgtype(%s)", mLibText(), oaUtilMsgType2Str(h.mType));
  if (h.mType != oaMsgTypeAlRegister && h.mType != oaMsgTypeAlUnregister &&
      h.mType != oaMsgTypeAlService) {
    ALLOG(DEB2, "lib(%s): invalid msgtype(%d)", mLibText(), static_cast<int>(h.mType));
    return oaRtnInvalidParm;
  }
  // The code word is the body's first four bytes: a shorter body carries none.
  uint32_t code = 0;
  if (h.mBodySize < sizeof(code)) {
    ALLOG(MIN, "lib(%s): invalid mBodySize(%u)", mLibText(), h.mBodySize);
    return oaRtnInvalidParm;
  }
  memcpy(&code, raw + OA_MSG_HEADER_LEN, sizeof(code));
  if (h.mType != oaMsgTypeAlService) return mReply(h.mType, code);
  // A service can be granted only to a registered library; before that the message is refused and
  // mSvcSt stays.
  if (mRegSt != alRegStRegisterd) {
    ALLOG(MIN, "lib(%s): invalid mRegSt(%s)", mLibText(), alUtilRegSt2Str(mRegSt));
    return oaRtnInvalidState;
  }
  // An unknown code is logged and dropped with oaRtnSuccess: no state changes and nothing is
  // notified.
  if (code != oaMsgBdSvcOut && code != oaMsgBdSvcIn) {
    ALLOG(MIN, "lib(%s): invalid service-code(%d)", mLibText(), static_cast<int>(code));
    return oaRtnSuccess;
  }
  // There is no comparison with the old state, so a repeated service message is notified again.
  mSetSvcSt(code == oaMsgBdSvcIn ? alSvcStIn : alSvcStOut);
  mNotify(alNtfySvcSt);
  return oaRtnSuccess;
}

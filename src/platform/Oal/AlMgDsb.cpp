// The dispatcher of received packs and of the libraries' notifications.
#include "platform/Oal/AlMgDsb.h"

#include <cstring>

#include "platform/Oal/AlCfgMain.h"
#include "platform/Oal/AlEvtMain.h"
#include "platform/Oal/AlMg.h"
#include "platform/Oal/AlMgLib.h"
#include "platform/Oal/AlMgReg.h"
#include "platform/Oal/AlMgTrs.h"
#include "platform/Oal/AlMsrMain.h"
#include "platform/Oal/AlRscMain.h"
#include "platform/Oal/AlTrcMain.h"
#include "platform/Oal/AlTstMain.h"
#include "platform/Oal/AlUtil.h"
#include "platform/Oal/AlUtilInt.h"
#include "platform/Oam/OaUtil.h"

namespace {

// Where a request's record keeps its counted data: the pointer slot of mRptFmt.
constexpr size_t kRptFmtDataAt =
    OA_MSG_HEADER_LEN + offsetof(OaMsgBdAmReq, mRptFmt) + offsetof(OaMsgStr, mData);
// Offset of the data length, counted from the start of the message like the pointer slot above.
constexpr size_t kRptFmtLenAt =
    OA_MSG_HEADER_LEN + offsetof(OaMsgBdAmReq, mRptFmt) + offsetof(OaMsgStr, mLen);
// Size of the fixed part of a request body; the counted data starts directly behind it.
constexpr uint32_t kReqRec = sizeof(OaMsgBdAmReq);
// Stops the build if a change to the header or the record moves either field, since mSendMsg2Lib
// reads and writes them by raw offset.
static_assert(kRptFmtDataAt == 40 && kRptFmtLenAt == 32, "request record in a message");

}  // namespace

// Only stores what it is given, because AlMg calls it while still under construction. The result
// is preset to oaRtnInvalidParm, so the early returns need not set it.
AlMgDsb::AlMgDsb(AlMg *pMg, AlNtfyCbInfo *pNtfyCb, OaRtn *pRetCode)
    : mIsValid(uFalse), mMg(nullptr), mNtfyCb{nullptr, nullptr} {
  ALLOG(DEB1, "<BEGIN> %s()", __func__);
  OaRtn dummy;
  if (pRetCode == nullptr) pRetCode = &dummy;
  *pRetCode = oaRtnInvalidParm;
  if (pMg == nullptr) {
    ALLOG(MIN, "invalid parameter(pMg=null)");
    return;
  }
  if (pNtfyCb == nullptr) {
    ALLOG(MIN, "invalid parameter(pNtfyCb=null)");
    return;
  }
  // mAppNtfy calls the callback without a test, so a dispatcher without one must not become valid.
  if (pNtfyCb->mCb == nullptr) {
    ALLOG(MIN, "invalid parameter(pNtfyCb->mCb=null)");
    return;
  }
  ALLOG(INFO, "- pMg:%p", static_cast<void *>(pMg));
  ALLOG(INFO, "- pNtfyCb->mCb:%p", reinterpret_cast<void *>(pNtfyCb->mCb));
  ALLOG(INFO, "- pNtfyCb->mUserPtr:%p", pNtfyCb->mUserPtr);
  mMg = pMg;
  // Copied by value, so the caller's structure need not outlive this call.
  mNtfyCb = *pNtfyCb;
  mIsValid = uTrue;
  *pRetCode = oaRtnSuccess;
  ALLOG(DEB1, "<END> %s()", __func__);
}

AlMgDsb::~AlMgDsb() {
  ALLOG(DEB1, "<BEGIN> %s()", __func__);
  ALLOG(DEB1, "<END> %s()", __func__);
}

// Checks the pack header against the received length, then walks the messages behind it and hands
// each to mDsbMsg. With bodies of 10 and 20 bytes, off moves on by a message header plus 10, then
// by a message header plus 20. Success means that the pack was well formed, not that each message
// was accepted.
OaRtn AlMgDsb::mRecvMsg(OaBlkPhy *pDmId, unsigned char *pBuff, uint32_t buffLen) {
  ALLOG(DEB1, "<BEGIN> %s()", __func__);
  if (pBuff == nullptr) {
    ALLOG(MIN, "invalid parameter(pBuff=null)");
    return oaRtnInvalidParm;
  }
  if (buffLen < OA_MSG_PACK_HEADER_LEN) {
    ALLOG(MIN, "invlaid parameter(buffLen:%d)", static_cast<int>(buffLen));
    return oaRtnInvalidParm;
  }
  OaMsgPackHeader pack;
  // Copied out because a received buffer need not be aligned for the structure; the same holds for
  // the message headers below.
  memcpy(&pack, pBuff, sizeof(pack));
  if (pack.mMsgNum == 0) {
    ALLOG(MIN, "invalid msg count(0)");
    return oaRtnInvalidParm;
  }
  oaUtilPrintMsgPack(&pack);
  // The size must match exactly. The subtraction cannot wrap, as shorter buffers were refused
  // above.
  if (pack.mMsgSize != buffLen - OA_MSG_PACK_HEADER_LEN) {
    ALLOG(MIN, "invalid msg size(pack:%d!=recv:%d)", static_cast<int>(pack.mMsgSize),
          static_cast<int>(buffLen - OA_MSG_PACK_HEADER_LEN));
    return oaRtnInvalidParm;
  }
  uint32_t off = OA_MSG_PACK_HEADER_LEN;
  for (uint32_t i = 0; i < pack.mMsgNum; i++) {
    // Cannot wrap, because off only moves past messages already found to lie inside the buffer.
    uint32_t left = buffLen - off;
    if (left < OA_MSG_HEADER_LEN) {
      ALLOG(DEB2, "not enougnt msg-len(bufflen:%d<msgheader:%d)", static_cast<int>(left),
            static_cast<int>(OA_MSG_HEADER_LEN));
      // Ends the walk but not with an error: the messages before this one have already been
      // delivered.
      break;
    }
    OaMsgHeader h;
    memcpy(&h, pBuff + off, sizeof(h));
    // Compared against what is left behind the header, so a huge size cannot wrap.
    if (h.mBodySize > left - OA_MSG_HEADER_LEN) {
      ALLOG(DEB2, "not enougnt msg-len(bufflen:%d<msglen:%llu)", static_cast<int>(left),
            OA_MSG_HEADER_LEN + static_cast<unsigned long long>(h.mBodySize));
      break;
    }
    OaMsgFmt *msg = reinterpret_cast<OaMsgFmt *>(pBuff + off);
    oaUtilPrintMsgFmt(msg, uTrue);
    mDsbMsg(pDmId, msg);  // a refused message does not stop the walk
    off += OA_MSG_HEADER_LEN + h.mBodySize;
  }
  ALLOG(DEB1, "<END> %s()", __func__);
  return oaRtnSuccess;
}

// Picks the library from the destination module and the receiver from the message type:
// registration traffic goes to the holder's registration machine, a request to the library itself.
OaRtn AlMgDsb::mDsbMsg(OaBlkPhy *pDmId, OaMsgFmt *pMsg) {
  ALLOG(DEB1, "<BEGIN> %s()", __func__);
  if (pMsg == nullptr) {
    ALLOG(MIN, "invalid parameter(pMsg=null)");
    return oaRtnInvalidParm;
  }
  OaMsgHeader h;
  memcpy(&h, pMsg, sizeof(h));
  OalLib lib = oalLib_Max;
  // Only modules whose second byte is 1 are looked up. 0x0103 masks to 0x0100 and passes; 0x0203
  // masks to 0x0200, leaves lib at oalLib_Max and is refused below.
  if ((h.mDstId.mMod & 0xFF00u) == 0x100u) lib = alUtilGetLibType(h.mDstId.mMod);
  // A module outside the libraries, or of a library this manager did not start.
  if (lib >= oalLib_Max || mMg->mLibMnt[lib] == nullptr) {
    ALLOG(MIN, "invalid id(mDstId.mMod:%s)", oaUtilModId2Str(h.mDstId.mMod));
    return oaRtnInvalidParm;
  }
  ALLOG(DEB0, "msg type:%s", oaUtilMsgType2Str(h.mType));
  OaRtn rtn = oaRtnSuccess;
  switch (h.mType) {
    case oaMsgTypeAlRegister:
    case oaMsgTypeAlUnregister:
    case oaMsgTypeAlService:
      rtn = mMg->mLibMnt[lib]->mRegMnt->mRecvMsg(pMsg);
      break;
    case oaMsgTypeRequest:
      rtn = mSendMsg2Lib(lib, pDmId, pMsg);
      break;
    default:
      break;  // nothing for the libraries
  }
  ALLOG(DEB1, "<END> %s()", __func__);
  return rtn;
}

// Makes the request usable in this process by pointing its record at the data that follows it,
// then calls the library's receive function. The message is changed in place.
OaRtn AlMgDsb::mSendMsg2Lib(OalLib libType, OaBlkPhy *pDmId, OaMsgFmt *pMsg) {
  ALLOG(DEB1, "<BEGIN> %s()", __func__);
  if (libType >= oalLib_Max) {
    ALLOG(MIN, "invalid parameter(libType:%d)", static_cast<int>(libType));
    return oaRtnInvalidParm;
  }
  if (pMsg == nullptr) {
    ALLOG(MIN, "invalid parameter(pMsg=null)");
    return oaRtnInvalidParm;
  }
  AlMgLib *holder = mMg->mLibMnt[libType];
  // The entity is null again once alMgTermLib has ended the library, while the holder is still
  // there.
  if (holder == nullptr || holder->mEntity == nullptr) {
    ALLOG(MIN, "not exist entity(lib:%s)", alUtilLibType2Str(libType));
    return oaRtnNotExist;
  }
  unsigned char *raw = reinterpret_cast<unsigned char *>(pMsg);
  OaMsgHeader h;
  // mBodySize is taken as already checked against the received bytes, which mRecvMsg does; another
  // caller would have to do the same.
  memcpy(&h, raw, sizeof(h));
  // The pointer fix writes inside the request's record, and the record's data must lie
  // inside the message: both are checked before anything is written.
  if (h.mBodySize < kReqRec) {
    ALLOG(MIN, "invalid request(mBodySize:%u<%u)", h.mBodySize, kReqRec);
    return oaRtnInvalidParm;
  }
  uint32_t len = 0;
  memcpy(&len, raw + kRptFmtLenAt, sizeof(len));
  // The record size was checked just above, so the subtraction cannot wrap. A body 10 bytes longer
  // than the record allows a length of up to 10, and 11 is refused.
  if (len > h.mBodySize - kReqRec) {
    ALLOG(MIN, "invalid request(mRptFmt.mLen:%u>%u)", len, h.mBodySize - kReqRec);
    return oaRtnInvalidParm;
  }
  // A pointer value from the sender means nothing here, so the slot gets the address behind the
  // record. It is valid only as long as the receive buffer.
  unsigned char *data = raw + OA_MSG_HEADER_LEN + kReqRec;
  memcpy(raw + kRptFmtDataAt, &data, sizeof(data));
  void *ent = holder->mEntity;
  OaRtn rtn;
  switch (libType) {
    case oalLib_Event:
      rtn = alEvtRecvMsg(static_cast<AlEvt *>(ent), pDmId, pMsg);
      break;
    case oalLib_Msrmt:
      rtn = alMsrRecvMsg(static_cast<AlMsr *>(ent), pDmId, pMsg);
      break;
    case oalLib_Conf:
      rtn = alCfgRecvMsg(static_cast<AlCfg *>(ent), pDmId, pMsg);
      break;
    case oalLib_Rscmt:
      rtn = alRscRecvMsg(static_cast<AlRsc *>(ent), pDmId, pMsg);
      break;
    case oalLib_Trace:
      rtn = alTrcRecvMsg(static_cast<AlTrc *>(ent), pDmId, pMsg);
      break;
    default:
      rtn = alTstRecvMsg(static_cast<AlTst *>(ent), pDmId, pMsg);
      break;
  }
  ALLOG(DEB1, "<END> %s()", __func__);
  return rtn;
}

// Several libraries may share a destination, so the loop goes on after a match. The result is that
// of the last library notified, or success when none uses the destination.
OaRtn AlMgDsb::mRecvConnSt(OaBlkPhy *pDmId, AlConnSt connSt) {
  ALLOG(DEB1, "<BEGIN> %s()", __func__);
  if (pDmId == nullptr) {
    ALLOG(MIN, "invalid parameter(pDmId=null)");
    return oaRtnInvalidParm;
  }
  OaRtn rtn = oaRtnSuccess;
  ALLOG(DEB2, "mLibMask:0x%x", mMg->mLibMask);
  for (uint32_t i = 0; i < oalLib_Max; i++) {
    AlMgLib *holder = mMg->mLibMnt[i];
    // Logged before the skip below, so the holder may still be null here.
    ALLOG(DEB2, "lib(%d) mask(0x%x) dmId(0x%x) recv(0x%x)", static_cast<int>(i), g_LibMask[i],
          holder != nullptr ? holder->mTrsMnt->mDmId.mValue : 0u, pDmId->mValue);
    if ((mMg->mLibMask & g_LibMask[i]) == 0 || holder == nullptr) continue;
    if (holder->mTrsMnt->mDmId.mValue != pDmId->mValue) continue;
    rtn = holder->mRegMnt->mRecvConnSt(connSt);
  }
  ALLOG(DEB1, "<END> %s()", __func__);
  return rtn;
}

// Hands a notification to the application's callback together with the user pointer registered
// with it.
OaRtn AlMgDsb::mAppNtfy(OalLib libType, AlNtfy ntfyType, AlNtfyParm *pParm) {
  ALLOG(DEB0, "lib(%s) ntfy type:%s", alUtilLibType2Str(libType), alUtilNtfyType2Str(ntfyType));
  return mNtfyCb.mCb(libType, ntfyType, pParm, mNtfyCb.mUserPtr);
}

// Static, so that it fits the plain function pointer the libraries take; the object comes back
// through userPtr. Messages to be sent go out through the library's sender, and other
// notifications go to the application.
OaRtn AlMgDsb::sLibNtfyCb(OalLib libType, AlNtfy ntfyType, AlNtfyParm *pParm, void *userPtr) {
  AlMgDsb *self = static_cast<AlMgDsb *>(userPtr);
  if (self == nullptr) {
    ALLOG(MIN, "invalid parameter(userPtr=null)");
    return oaRtnInvalidParm;
  }
  // pParm is passed on untested here; only the send branch below needs its content.
  if (ntfyType != alNtfySndMgMsg) return self->mAppNtfy(libType, ntfyType, pParm);
  if (pParm == nullptr || pParm->mSndMgMsg.mMsg == nullptr) {
    ALLOG(MIN, "invalid parameter(pParm->mSndMgMsg.mMsg=null)");
    return oaRtnInvalidParm;
  }
  OaMsgFmt *msg = pParm->mSndMgMsg.mMsg;
  ALLOG(DEB0, "lib(%s) msg type:%s", alUtilLibType2Str(libType),
        oaUtilMsgType2Str(msg->mHeader.mType));
  // Must come before the send, as it adapts the message in place for this library; if it fails,
  // nothing is sent.
  OaRtn rtn = alUtilModifyMsg(self->mMg, libType, msg);
  if (rtn != oaRtnSuccess) return rtn;
  // libType must name a library with a holder, because its sender is used directly.
  return self->mMg->mLibMnt[libType]->mTrsMnt->mSendMsg(msg, pParm->mSndMgMsg.mPriLvl);
}

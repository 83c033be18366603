// The pattern every OAM service library follows: a request from the agent process takes a
// slot in the library's id list and reaches the application as a request report; the
// application's result becomes a response built in the agent's shared message and handed back
// through the callback; the last result frees the slot. The id given to the application is
// the slot index; the slot keeps the agent process's own request id for the response.
//
// A library is AlSvcLib over a description of its differences: the library number, its own
// and its peer's module, its request and result records, and whether a result may be an
// unasked notification that answers no request.
#pragma once

#include <cstdint>
#include <cstring>
#include <new>

#include "base/Gen/GenArray.h"
#include "platform/Oal/AlMsg.h"
#include "platform/Oal/AlType.h"
#include "platform/Oal/AlUtilInt.h"
#include "platform/Oam/OaMsg.h"

class BkWorld;

constexpr uint32_t AL_ID_LIST_SIZE = 20;
constexpr uint32_t AL_ID_LIST_GROW = 5;

template <class S>
class AlSvcLib {
 public:
  using Spec = S;
  using IdInfo = typename Spec::IdInfo;
  using IdList = GenArray<IdInfo>;

  AlSvcLib(BkWorld *pBk, AlNotifyCb ntfyCb, void *userPtr, OaMsgFmt *pComMsg, OaRtn *pRetCode)
      : mBk(nullptr),
        mIsValid(uFalse),
        mCbInfo{nullptr, nullptr},
        mComMsg(nullptr),
        mIdList(nullptr) {
    ALLOG(DEB1, "<BEGIN> %s()", __func__);
    ALLOG(INFO, "pBk=%p, ntfyCb=%p, userPtr=%p, pComMsg=%p", static_cast<void *>(pBk),
          reinterpret_cast<void *>(ntfyCb), userPtr, static_cast<void *>(pComMsg));
    *pRetCode = oaRtnInvalidParm;
    if (pBk == nullptr) {
      ALLOG(MIN, "invalid parameter(pBk=null)");
      return;
    }
    if (ntfyCb == nullptr) {
      ALLOG(MIN, "invalid parameter(ntfyCb=null)");
      return;
    }
    if (pComMsg == nullptr) {
      ALLOG(MIN, "invalid parameter(pComMsg=null)");
      return;
    }
    // Without its id list a library could take no request: it is not valid.
    mIdList = new (std::nothrow) IdList(AL_ID_LIST_SIZE, AL_ID_LIST_GROW);
    if (mIdList == nullptr || mIdList->mIsValid != uTrue) {
      ALLOG(MIN, "create IdList fail");
      delete mIdList;
      mIdList = nullptr;
      *pRetCode = oaRtnAllocErr;
      return;
    }
    mBk = pBk;
    mCbInfo.mCb = ntfyCb;
    mCbInfo.mUserPtr = userPtr;
    mComMsg = pComMsg;
    mIsValid = uTrue;
    *pRetCode = oaRtnSuccess;
    ALLOG(DEB1, "<END> %s()", __func__);
  }

  ~AlSvcLib() { delete mIdList; }
  AlSvcLib(const AlSvcLib &) = delete;
  AlSvcLib &operator=(const AlSvcLib &) = delete;

  OaRtn mRecvMsg(OaBlkPhy *pDmId, OaMsgFmt *pMsg) {
    ALLOG(DEB1, "<BEGIN> %s()", __func__);
    (void)pDmId;
    // The message may sit at any offset of a pack: its header and record are copied out.
    const unsigned char *raw = reinterpret_cast<const unsigned char *>(pMsg);
    OaMsgHeader head;
    OaMsgBdAmReq body;
    memcpy(&head, raw, sizeof(head));
    if (head.mType != oaMsgTypeRequest) {
      ALLOG(DEB2, "invalid msgtype(%s)", oaUtilMsgType2Str(head.mType));
      return oaRtnInvalidParm;
    }
    if (head.mBodySize < sizeof(body)) {
      ALLOG(DEB2, "invalid bodySize(%d)", static_cast<int>(head.mBodySize));
      return oaRtnInvalidParm;
    }
    memcpy(&body, raw + OA_MSG_HEADER_LEN, sizeof(body));
    // The encoded request must lie inside the message's body.
    if (body.mRptFmt.mLen > head.mBodySize - sizeof(body)) {
      ALLOG(DEB2, "invalid rptFmt.mLen(%d>%d)", static_cast<int>(body.mRptFmt.mLen),
            static_cast<int>(head.mBodySize - sizeof(body)));
      return oaRtnInvalidParm;
    }
    OalReq req;
    memset(&req, 0, sizeof(req));
    OaRtn rtn = alMsgDecode(body.mRptFmt.mData, body.mRptFmt.mLen, &Spec::req(req));
    if (rtn != oaRtnSuccess) {
      ALLOG(DEB2, "decode fail(%s)", oaUtilOaRtn2Str(rtn));
      return rtn;
    }
    uint32_t id = 0;
    rtn = mSetId(body.mId, &id);
    if (rtn != oaRtnSuccess) {
      ALLOG(DEB2, "set id fail(%s)", oaUtilOaRtn2Str(rtn));
      return oaRtnFail;
    }
    req.mId = id;
    req.mReserved = body.mReserved;
    AlNtfyParm parm;
    memset(&parm, 0, sizeof(parm));
    parm.mReqRpt = &req;
    rtn = mCbInfo.mCb(Spec::kLib, alNtfyReqRpt, &parm, mCbInfo.mUserPtr);
    ALLOG(DEB1, "<END> %s()", __func__);
    return rtn;
  }

  OaRtn mReport(OalRes *pResInfo, OalPriLvl priLvl) {
    ALLOG(DEB1, "<BEGIN> %s()", __func__);
    if (pResInfo == nullptr) {
      ALLOG(MIN, "pResInfo is null");
      return oaRtnFail;
    }
    const bool unasked = Spec::isUnasked(*pResInfo);
    uint32_t reqId = 0;  // an unasked notification answers no request
    if (!unasked) {
      IdInfo *info = mGetId(pResInfo->mId);
      if (info == nullptr) return oaRtnInvalidParm;
      reqId = info->mReqId;
    }
    OaMsgFmt *msg = mComMsg;
    OaMsgBdAmRes &res = msg->mBody.mAmRes;
    uint32_t len = OA_MSG_AM_RES_DATA_LEN;
    res.mRptFmt.mLen = len;
    OaRtn rtn = alMsgEncode(&Spec::res(*pResInfo), msg->mBody.mBuff + sizeof(OaMsgBdAmRes), &len);
    if (rtn != oaRtnSuccess) {
      ALLOG(DEB2, "encode fail(%s)", oaUtilOaRtn2Str(rtn));
      return rtn;
    }
    res.mRptFmt.mLen = len;
    msg->mHeader.mType = oaMsgTypeResponse;
    msg->mHeader.mDstId.mMod = Spec::kPeerMod;
    msg->mHeader.mSrcId.mMod = Spec::kOwnMod;
    if (Spec::kDebugLines) ALLOG(DEB2, "msgHeader");
    res.mId = reqId;
    res.mReserved = pResInfo->mReserved;
    res.mIsLast = pResInfo->mIsLast;
    res.mFiller = 0;
    res.mRptFmt.mFiller = 0;
    res.mRptFmt.mData = nullptr;  // no address of this process leaves in a pack
    msg->mHeader.mBodySize = len + static_cast<uint32_t>(sizeof(OaMsgBdAmRes));
    if (Spec::kDebugLines) ALLOG(DEB2, "msgBody");
    AlNtfyParm parm;
    memset(&parm, 0, sizeof(parm));
    parm.mSndMgMsg.mMsg = msg;
    parm.mSndMgMsg.mPriLvl = priLvl;
    if (Spec::kDebugLines) ALLOG(DEB2, "callback");
    rtn = mCbInfo.mCb(Spec::kLib, alNtfySndMgMsg, &parm, mCbInfo.mUserPtr);
    // The last answer frees its id whatever became of the send.
    if (!unasked && pResInfo->mIsLast == uTrue) mClearId(pResInfo->mId);
    ALLOG(DEB1, "<END> %s()", __func__);
    return rtn;
  }

  OaRtn mSetId(uint32_t reqId, uint32_t *pGetId) {
    uint32_t idx = 0;
    IdInfo *info = mIdList->mPreSet(&idx, nullptr);
    if (info == nullptr) {
      ALLOG(DEB2, "get id fail");
      return oaRtnFail;
    }
    info->mReqId = reqId;
    *pGetId = idx;
    return oaRtnSuccess;
  }

  IdInfo *mGetId(uint32_t id) {
    IdInfo *info = nullptr;
    if (mIdList->mFind(id, &info, nullptr) != uTrue) {
      ALLOG(DEB2, "invalid id(%d)", static_cast<int>(id));
      return nullptr;
    }
    return info;
  }

  OaRtn mClearId(uint32_t id) { return mIdList->mReset(id) == uTrue ? oaRtnSuccess : oaRtnFail; }

  BkWorld *mBk;  // kept, not used
  Boolean mIsValid;
  AlNtfyCbInfo mCbInfo;
  OaMsgFmt *mComMsg;  // the agent's shared message, not owned
  IdList *mIdList;
};

// The flat entry points of a library L (a class over AlSvcLib).
template <class L>
OaRtn alSvcInit(BkWorld *pBk, AlNotifyCb ntfyCb, void *userPtr, OaMsgFmt *pMsg, L **ppNewEntity) {
  ALLOG(DEB1, "<BEGIN> %s()", __func__);
  OaRtn rtn = oaRtnAllocErr;
  L *lib = new (std::nothrow) L(pBk, ntfyCb, userPtr, pMsg, &rtn);
  if (lib == nullptr || lib->mIsValid != uTrue) {
    ALLOG(MIN, "create %s fail(%s)", L::Spec::kName, oaUtilOaRtn2Str(rtn));
    delete lib;
    return oaRtnAllocErr;
  }
  if (ppNewEntity == nullptr) {
    ALLOG(MIN, "invalid parameter(ppNewEntity=null)");
    delete lib;
    return oaRtnInvalidParm;
  }
  *ppNewEntity = lib;
  ALLOG(DEB1, "<END> %s()", __func__);
  return oaRtnSuccess;
}

template <class L>
OaRtn alSvcTerm(L *pEntity) {
  ALLOG(DEB1, "<BEGIN> %s()", __func__);
  if (pEntity == nullptr) {
    ALLOG(MIN, "invalid parameter(pEntity=null)");
    return oaRtnInvalidParm;
  }
  delete pEntity;
  ALLOG(DEB1, "<END> %s()", __func__);
  return oaRtnSuccess;
}

template <class L>
OaRtn alSvcRecvMsg(L *pEntity, OaBlkPhy *pDmId, OaMsgFmt *pMsg) {
  if (pEntity == nullptr) {
    ALLOG(MIN, "invalid parameter(pEntity=null)");
    return oaRtnInvalidParm;
  }
  if (pDmId == nullptr) {
    ALLOG(MIN, "invalid parameter(pDmId=null)");
    return oaRtnInvalidParm;
  }
  if (pMsg == nullptr) {
    ALLOG(MIN, "invalid parameter(pMsg=null)");
    return oaRtnInvalidParm;
  }
  return pEntity->mRecvMsg(pDmId, pMsg);
}

template <class L>
OaRtn alSvcReport(L *pEntity, OalRes *pResInfo, OalPriLvl priLvl) {
  if (pEntity == nullptr) {
    ALLOG(MIN, "invalid parameter(pEntity=null)");
    return oaRtnInvalidParm;
  }
  if (pResInfo == nullptr) {
    ALLOG(MIN, "invalid parameter(pResInfo=null)");
    return oaRtnInvalidParm;
  }
  return pEntity->mReport(pResInfo, priLvl);
}

// The resource-measurement library.
#pragma once

#include "platform/Oal/AlSvcLib.h"

// Binds the request and response pattern of AlSvcLib to resource measurement. AlRscSpec gives the
// template its library number, modules and union members at compile time, and AlRsc adds only the
// inherited constructors.
struct AlRscIdInfo {
  uint32_t mReqId;  // the agent process's id of the request
};
GEN_ARRAY_DECLARE(AlRscIdList, AlRscIdInfo);

struct AlRscSpec {
  using IdInfo = AlRscIdInfo;
  static constexpr OalLib kLib = oalLib_Rscmt;
  static constexpr OaModId kOwnMod = oaModIdAlRscmt;
  static constexpr OaModId kPeerMod = oaModIdAmRscmt;
  static constexpr const char *kName = "AlRsc";
  static constexpr bool kDebugLines = false;
  static OalRscmtReqInfo &req(OalReq &r) { return r.u.mRscmtReqInfo; }
  static OalRscmtResInfo &res(OalRes &r) { return r.u.mRscmtResInfo; }
  static bool isUnasked(const OalRes &r) {
    (void)r;
    // A result must carry the id its request was given: mReport looks it up and rejects an unknown
    // one.
    return false;
  }
};

class AlRsc : public AlSvcLib<AlRscSpec> {
 public:
  using AlSvcLib::AlSvcLib;
};

OaRtn alRscInit(BkWorld *pBk, AlNotifyCb ntfyCb, void *userPtr, OaMsgFmt *pMsg,
                AlRsc **ppNewEntity);
OaRtn alRscTerm(AlRsc *pEntity);
OaRtn alRscRecvMsg(AlRsc *pEntity, OaBlkPhy *pDmId, OaMsgFmt *pMsg);
OaRtn alRscReport(AlRsc *pEntity, OalRes *pResInfo, OalPriLvl priLvl);

// The trace library: trace jobs asked by the OAM centre, and traced messages reported to it
// unasked.
#pragma once

#include "platform/Oal/AlSvcLib.h"

struct AlTrcIdInfo {
  uint32_t mReqId;  // the agent process's id of the request
};
GEN_ARRAY_DECLARE(AlTrcIdList, AlTrcIdInfo);

struct AlTrcSpec {
  using IdInfo = AlTrcIdInfo;
  static constexpr OalLib kLib = oalLib_Trace;
  static constexpr OaModId kOwnMod = oaModIdAlTrc;
  static constexpr OaModId kPeerMod = oaModIdAmTrc;
  static constexpr const char *kName = "AlTrc";
  static constexpr bool kDebugLines = true;
  static OalTraceReqInfo &req(OalReq &r) { return r.u.mTraceReqInfo; }
  static OalTraceResInfo &res(OalRes &r) { return r.u.mTraceResInfo; }
  static bool isUnasked(const OalRes &r) {
    return r.u.mTraceResInfo.mTraceChoice == OalTraceResChoice_Protocol;
  }
};

class AlTrc : public AlSvcLib<AlTrcSpec> {
 public:
  using AlSvcLib::AlSvcLib;
};

OaRtn alTrcInit(BkWorld *pBk, AlNotifyCb ntfyCb, void *userPtr, OaMsgFmt *pMsg,
                AlTrc **ppNewEntity);
OaRtn alTrcTerm(AlTrc *pEntity);
OaRtn alTrcRecvMsg(AlTrc *pEntity, OaBlkPhy *pDmId, OaMsgFmt *pMsg);
OaRtn alTrcReport(AlTrc *pEntity, OalRes *pResInfo, OalPriLvl priLvl);

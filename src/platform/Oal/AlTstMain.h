// The test library: test calls asked by the OAM centre.
#pragma once

#include "platform/Oal/AlSvcLib.h"

// Describes the test service to AlSvcLib, which takes the union members, modules and library
// number from AlTstSpec when it is instantiated. AlTst inherits the handling and the constructors
// as they are.
struct AlTstIdInfo {
  uint32_t mReqId;  // the agent process's id of the request
};
GEN_ARRAY_DECLARE(AlTstIdList, AlTstIdInfo);

struct AlTstSpec {
  using IdInfo = AlTstIdInfo;
  static constexpr OalLib kLib = oalLib_Test;
  static constexpr OaModId kOwnMod = oaModIdAlTst;
  static constexpr OaModId kPeerMod = oaModIdAmTst;
  static constexpr const char *kName = "AlTst";
  static constexpr bool kDebugLines = false;
  static OalTestReqInfo &req(OalReq &r) { return r.u.mTestReqInfo; }
  static OalTestResInfo &res(OalRes &r) { return r.u.mTestResInfo; }
  static bool isUnasked(const OalRes &r) {
    (void)r;
    // With false here, mReport needs a live id for every result, and the one marked last frees the
    // slot.
    return false;
  }
};

class AlTst : public AlSvcLib<AlTstSpec> {
 public:
  using AlSvcLib::AlSvcLib;
};

OaRtn alTstInit(BkWorld *pBk, AlNotifyCb ntfyCb, void *userPtr, OaMsgFmt *pMsg,
                AlTst **ppNewEntity);
OaRtn alTstTerm(AlTst *pEntity);
OaRtn alTstRecvMsg(AlTst *pEntity, OaBlkPhy *pDmId, OaMsgFmt *pMsg);
OaRtn alTstReport(AlTst *pEntity, OalRes *pResInfo, OalPriLvl priLvl);

// The configuration library: configuration commands of the OAM centre and their results.
#pragma once

#include "platform/Oal/AlSvcLib.h"

// Binds the shared AlSvcLib template to configuration commands: AlCfgSpec supplies the library id,
// the two module ids and the accessors into the request and result unions, and AlCfg takes its
// behaviour from the template unchanged.
struct AlCfgIdInfo {
  uint32_t mReqId;  // the agent process's id of the request
};
GEN_ARRAY_DECLARE(AlCfgIdList, AlCfgIdInfo);

struct AlCfgSpec {
  using IdInfo = AlCfgIdInfo;
  static constexpr OalLib kLib = oalLib_Conf;
  static constexpr OaModId kOwnMod = oaModIdAlCfg;
  static constexpr OaModId kPeerMod = oaModIdAmCfg;
  static constexpr const char *kName = "AlCfg";
  static constexpr bool kDebugLines = false;
  static OalConfReqInfo &req(OalReq &r) { return r.u.mConfReqInfo; }
  static OalConfResInfo &res(OalRes &r) { return r.u.mConfResInfo; }
  // A configuration result counts as the answer to a request whatever it holds, hence the
  // constant.
  static bool isUnasked(const OalRes &r) {
    (void)r;
    return false;
  }
};

class AlCfg : public AlSvcLib<AlCfgSpec> {
 public:
  using AlSvcLib::AlSvcLib;
};

OaRtn alCfgInit(BkWorld *pBk, AlNotifyCb ntfyCb, void *userPtr, OaMsgFmt *pMsg,
                AlCfg **ppNewEntity);
OaRtn alCfgTerm(AlCfg *pEntity);
OaRtn alCfgRecvMsg(AlCfg *pEntity, OaBlkPhy *pDmId, OaMsgFmt *pMsg);
OaRtn alCfgReport(AlCfg *pEntity, OalRes *pResInfo, OalPriLvl priLvl);

// The SIP stack in relay mode with the call model's callbacks, and the SIP managers this role
// runs.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/Util/ULog.h"
#include "cscf/CscfCom/CcSysParaShm.h"
#include "cscf/Vuv/BcmHandler.h"
#include "cscf/Vuv/BcmSipMsg.h"
#include "cscf/Vuv/BcmSipCb.h"
#include "cscf/Vuv/BcmUtil.h"
#include "cscf/Vuv/DidUror.h"
#include "platform/Ha/Ha.h"
#include "platform/Sldc/SldcApp.h"
#include "sip/SipCallMgr/SipCallApi.h"
#include "sip/SipCom/SipApi.h"
#include "sip/SipCom/SipMsgApi.h"
#include "sip/SipCom/SipUtil.h"
#include "sip/SipDlg/SipDlgApi.h"
#include "sip/SipRegCore/SipRegCore.h"
#include "sip/SipSubsMgr/SipSubsApi.h"

#define SIP_STEP(call, text)                                                             \
  do {                                                                                   \
    SipRtn rc_ = (call);                                                                 \
    if (rc_ != sipRtn_OK) {                                                              \
      ULOG(APP, MIN, "<%s> : " text " fail. err(%u:%s)", fn, static_cast<unsigned>(rc_), \
           STR_SipRtn(rc_));                                                             \
      return uFalse;                                                                     \
    }                                                                                    \
  } while (0)

SipRtn bcmSipSetChecks(SipEntity *pEntity, SipRequireUasFn requireUas, const char **pStep) {
  const char *unused = nullptr;
  const char *&step = pStep != nullptr ? *pStep : unused;
  SipRtn rc = sipRtn_OK;
  auto run = [&](SipRtn r, const char *name) {
    if (rc == sipRtn_OK && r != sipRtn_OK) {
      rc = r;
      step = name;
    }
  };
  run(sipCheckMaxForwards(pEntity, uTrue), "sipCheckMaxForwards()");
  run(sipCheckURIScheme(pEntity, uTrue), "sipCheckURIScheme()");
  // The body of a datagram ends where Content-Length says; a count past its end, no number or
  // two counts are answered 400 (RFC 3261 18.3).
  run(sipCheckContentLength(pEntity, uTrue), "sipCheckContentLength()");
  // This node answers REGISTER (as registrar), the OPTIONS outside a call (the domain status)
  // and the SUBSCRIBEs it serves itself (requireUas names the last two; without it every
  // OPTIONS): Require is checked there against the extensions of its registrar (RFC 3327 Path,
  // GRUU; RFC 3261 8.2.2.3); every request it proxies keeps its Require and has its
  // Proxy-Require checked, and no extension is known to it as a proxy (RFC 3261 16.3).
  run(sipCheckRequireMethods(pEntity, requireUas != nullptr ? "REGISTER" : "REGISTER, OPTIONS",
                             requireUas),
      "sipCheckRequireMethods()");
  run(sipCheckRequire(pEntity, "path, gruu", uTrue), "sipCheckRequire()");
  run(sipCheckProxyRequire(pEntity, "", uTrue), "sipCheckProxyRequire()");
  return rc;
}

Boolean DidUror::mInitSip() {
  const char *fn = "mInitSip";
  ULOG(APP, DEB1, "<%s> begin", fn);
  // The transaction table is made within its maximum (set with the Retry-After, mInitEtc).
  const uint32_t trsMax = bcmUtilGetSipTrsMax(mCapaInfo.mInitTrsNum);
  if (mCapaInfo.mInitTrsNum > trsMax) mCapaInfo.mInitTrsNum = trsMax;
  SIP_STEP(sipInit(mWorld, bcmSipTrsRecvMsgFn, bcmSipTrsEventFn, &mCapaInfo, this, &mSipEntity),
           "sipInit()");
  SIP_STEP(sipSetRelay(mSipEntity, bcmSipTpRelayFn, mInstID), "sipSetRelay()");
  SipTpId tpId = 0;
  SIP_STEP(sipMakeRelayTp(mSipEntity, &tpId), "sipMakeRelayTp()");
  ULOG(APP, MIN, "<%s> : sipMakeRelayTp() OK. TpId(%u)", fn, static_cast<unsigned>(tpId));
  SIP_STEP(sipTpRegCbForDF(mSipEntity, bcmSipTpDecodeFailEvent), "sipTpRegCbForDF()");
  SIP_STEP(sipSetUnusualTraceFn(mSipEntity, bcmUnusalTraceFn), "sipSetUnusualTraceFn()");
  SIP_STEP(sipTrsSetTraceFn(mSipEntity, bcmSipTrsTraceFn, sipUserType_App), "sipTrsSetTraceFn()");
  const char *step = "";
  const SipRtn checks = bcmSipSetChecks(mSipEntity, mCBList.mRequireUasFn, &step);
  if (checks != sipRtn_OK) {
    ULOG(APP, MIN, "<%s> : %s fail. err(%u:%s)", fn, step, static_cast<unsigned>(checks),
         STR_SipRtn(checks));
    return uFalse;
  }
  ULOG(APP, MIN, "<%s> : SipCom Library Init OK", fn);

  if (mCapaInfo.mMaxBindNum != 0 && mSysType == SysType_scscf) {
    SIP_STEP(sipRegCoreInit(mSipEntity, bcmRegEventHandler, mRegParm), "sipRegCoreInit()");
    SIP_STEP(sipRegSetTraceFn(bcmRegTraceFn), "sipRegSetTraceFn()");
    SIP_STEP(sipRegSetCtxRemoveFn(bcmRegCtxRemoveFn), "sipRegSetCtxRemoveFn()");
    SIP_STEP(sipRegSetOverloadFn(bcmRegOverloadFn), "sipRegSetOverloadFn()");
    ULOG(APP, MIN, "<%s> : SipRegCore Library Init OK", fn);
  }
  if (mCapaInfo.mMaxCallNum != 0) {
    SIP_STEP(sipCallMgrInit(mSipEntity, bcmCallEventHandler, sipCallMgrType_Message, mCallParm),
             "sipCallMgrInit()");
    SIP_STEP(sipCallSetTraceFn(bcmCallTraceFn), "sipCallSetTraceFn()");
    // A 2xx to an INVITE this node no longer holds because its call was lost at a take-over
    // (the mate sent the INVITE) is acknowledged and ended with BYE when it carries a
    // Record-Route entry this node wrote naming that call (qalmHaLostCall); any other is
    // dropped, and so is every non-2xx that matches nothing (RFC 6026).
    sipDlgSetOwnRouteFn(bcmSipMsgIsOwnRecRoute);
    SIP_STEP(sipTrsSetOwnRecRouteFn(mSipEntity, bcmSipMsgIsOwnRecRoute),
             "sipTrsSetOwnRecRouteFn()");
    SIP_STEP(sipSetEnd2XX4NoTrs(mSipEntity, uTrue, sipDlgEndStray2XX), "sipSetEnd2XX4NoTrs()");
    SIP_STEP(sipTrsSetHeldDialogFn(mSipEntity, sipDlgHoldsRequest), "sipTrsSetHeldDialogFn()");
    ULOG(APP, MIN, "<%s> : SipCallMgr Library Init OK", fn);
  }
  if (mCapaInfo.mMaxSubsNum != 0) {
    SIP_STEP(sipSubsMgrInit(mSipEntity, bcmSubsEventHandler, "reg", mSubsParm), "sipSubsMgrInit()");
    SIP_STEP(sipSubsSetTraceFn(bcmSubsTraceFn), "sipSubsSetTraceFn()");
    ULOG(APP, MIN, "<%s> : SipSubsMgr Library Init OK", fn);
  }
  if (mCBList.mSelectFn != nullptr) {
    SipRtn rc = sipAdpSetPlugIn(mSipEntity, mCBList.mSelectFn);
    if (rc != sipRtn_OK) {
      ULOG(APP, MIN, "<%s> : sipAdpSetPlugIn(%p) fail. err(%u:%s)", fn,
           reinterpret_cast<void *>(mCBList.mSelectFn), static_cast<unsigned>(rc), STR_SipRtn(rc));
      return uFalse;
    }
    ULOG(APP, MIN, "<%s> : sipAdpSetPlugIn() OK", fn);
  }
  // A timer failure leaves the stack on its own timers.
  mUpdateSipTrsTimer();
  if (!mInitUdpSize(fn)) return uFalse;
  SipMsgHeaderOpt opt = {uFalse, uTrue, uTrue, uFalse};
  SIP_STEP(sipMsgRegHeader("P-Profile-Key", &opt), "sipMsgRegHeader(\"P-Profile-Key\")");
  ULOG(APP, DEB1, "<%s> end", fn);
  return uTrue;
}

// At start-up the size is applied only when both rows ask for it; a refusal ends the start-up.
Boolean DidUror::mInitUdpSize(const char *fn) {
  const R_CSCF_SYSTEM_INFO *overTcp = cscfDHGetSystemInfo(systemInfoType_sipOverTcp);
  const R_CSCF_SYSTEM_INFO *udpMax = cscfDHGetSystemInfo(systemInfoType_udpMaxSize);
  if (overTcp == nullptr || udpMax == nullptr) return uTrue;
  char tcp[sizeof(overTcp->C_VALUE) + 1] = {}, size[sizeof(udpMax->C_VALUE) + 1] = {};
  memcpy(tcp, overTcp->C_VALUE, strnlen(overTcp->C_VALUE, sizeof(overTcp->C_VALUE)));
  memcpy(size, udpMax->C_VALUE, strnlen(udpMax->C_VALUE, sizeof(udpMax->C_VALUE)));
  ULOG(APP, MIN, "<%s> : systemInfoType_sipOverTcp(%s) systemInfoType_udpMaxSize(%s)", fn, tcp,
       size);
  uint32_t n = static_cast<uint32_t>(atol(size));
  if (bcmUtilIsYes(tcp) != uTrue || n == 0) return uTrue;
  SipRtn rc = sipTrsSetUDPMaxMsgLen(mSipEntity, n);
  if (rc != sipRtn_OK) {
    ULOG(APP, MIN, "<%s> : sipTrsSetUDPMaxMsgLen(%u) fail. err(%u:%s)", fn, n,
         static_cast<unsigned>(rc), STR_SipRtn(rc));
    return uFalse;
  }
  ULOG(APP, MIN, "<%s> : C_UDP_MAX_SIZE(%u) OK", fn, n);
  SIP_STEP(sipTrsSetChgProtocol(mSipEntity, uTrue), "sipTrsSetChgProtocol()");
  return uTrue;
}

Boolean DidUror::mInitSldc() {
  const char *fn = "mInitSldc";
  ULOG(APP, DEB1, "<%s> begin", fn);
  SldcInitInfo info;
  memset(&info, 0, sizeof(info));
  info.mWorld = mWorld;
  info.mType = sldPrcTypeSIPFS;
  info.mIMSEntType = getSLDEntType(mSysType);
  snprintf(info.mMyBlk.mBlkName, sizeof(info.mMyBlk.mBlkName), "%s", mBlkName);
  info.mMyBlk.mVCID = 0;
  info.mMyBlk.mInstID = mInstID;
  const char *ld = bcmUtilGetSLDName(mSysType);
  snprintf(info.mSIPLD.mBlkName, sizeof(info.mSIPLD.mBlkName), "%s", ld);
  info.mSIPLD.mInstID = 0;
  info.mMsgHandler = bcmSldcMsgHandler;
  info.mEventHandler = bcmSldcEventHandler;
  info.mUserPtr = nullptr;
  HaVClust *list = nullptr;
  unsigned n = 0;
  HaRtn hr = haGetVClustByBlkName(ld, &list, &n);
  if (hr != haRtn_SUCCESS) {
    ULOG(APP, MIN, "<%s> : GetVClustByBlkName(%s) fail. err(%u:%s)", fn, ld,
         static_cast<unsigned>(hr), haRtn2Str(hr));
    return uFalse;
  }
  // The client serves exactly one cluster of the load distributor.
  if (n != 1) {
    ULOG(APP, MIN, "<%s> : %s have one more vclust(%u).... Not implemented...", fn, ld, n);
    return uFalse;
  }
  info.mSIPLD.mVCID = list[0].mID;
  mSldcEntity = sldcInit(&info);
  if (mSldcEntity == nullptr) {
    ULOG(APP, MIN, "<%s> : sldcInit() fail", fn);
    return uFalse;
  }
  if (sldcConnect(mSldcEntity) != bkRtn_SUCCESS) {
    ULOG(APP, MIN, "<%s> : sldcConnect()", fn);
    return uFalse;
  }
  ULOG(APP, MIN, "<%s> : Sldc Library Init OK", fn);
  ULOG(APP, DEB1, "<%s> end", fn);
  return uTrue;
}

// Third-party registration over the real registrar and context store: the relay-mode test stack
// (what leaves is seen at its relay), the context store with its local run table, the main
// object with this node's URIs and ports, the system parameters (system name, type-3 IOI), a
// registration context of a binding, and a registration BCSM of recording points in call.
// With the iFC store (own namespaces: its keys are fixed) identities can be barred.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "QalmStoreSite.h"
#include "SipRegTestEnv.h"
#include "app/QALM/Qalm3rdReg.h"
#include "app/QALM/QalmReg.h"
#include "base/Util/UShmHandler.h"
#include "cscf/CscfCom/CcSysParaShm.h"
#include "cscf/Ifc/IfcShm.h"
#include "cscf/Vuv/BcmUtil.h"
#include "cscf/Vuv/DidUror.h"
#include "platform/Ha/Ha.h"
#include "platform/Ha/HaConfig.h"
#include "platform/Ha/HaShm.h"
#include "platform/Scfg/Scfg.h"
#include "sim/cfgwriter/CfgWriter.h"
#include "sim/ifcstore/SimIfcStore.h"
#include "sim/sysparawriter/SysParaWriter.h"
#include "sip/SipCom/SipMsgApi.h"
#include "sip/SipRegCore/SipRegCore.h"
#include "support/Namespaces.h"
#include "support/SysvIpc.h"

namespace qalm3rdtest {

// What the registration BCSM was handed.
struct Posted {
  BcmS3rdRegCTX *mCtx;
  uint64_t mEvtId;
  uint32_t mChosen;
  B_bcsmPic mPic;
};
inline std::vector<Posted> gPosted;

inline void recordPic(BcsmEvent_ *pEvt) {
  gPosted.push_back({static_cast<BcmS3rdRegCTX *>(pEvt->mCTXp), pEvt->mEvtId,
                     pEvt->mEvtInfo == nullptr ? 0u : pEvt->mEvtInfo->mChosen, pEvt->mPic});
  BcmBcsm::mIsBasicTransition(pEvt);
}

inline const BcsmPicFunc kRecordingPics[BCSM_PIC_max] = {recordPic, recordPic, recordPic, recordPic,
                                                         recordPic, recordPic, recordPic, recordPic,
                                                         recordPic, recordPic};

constexpr const char *kSysName = "scscf1.home1.net";
constexpr const char *kMyIp = "10.0.0.7";
constexpr uint16_t kMyTermPort = 5060;
constexpr const char *kIoi3 = "home1.net";
constexpr const char *kCallId = "a84b4c76e66710@ue.home1.net";

class RegEnv3rd : public sipregtest::RegEnv {
 protected:
  // withIfc: the iFC store laid out (own namespaces; the test is skipped where refused).
  void setUpWith(bool withIfc) {
    sipregtest::RegEnv::SetUp();
    gPosted.clear();
    if (withIfc) {
      QTEST_OWN_NAMESPACES(CLONE_NEWIPC | CLONE_NEWUTS);
      ASSERT_NO_FATAL_FAILURE(installIfc());
    }
    start(8, 2);
    UShmHandler::sSetWaitFn(noWait);
    ASSERT_TRUE(para.create(paraGuard.key(), {1, 2}));
    R_CSCF_LD_INFO ld;
    memset(&ld, 0, sizeof(ld));
    ld.C_SYS_TYPE = SysType_scscf;
    ld.C_IP_VER = ipVer_v4;
    snprintf(ld.C_SYSTEM_DOMAIN, sizeof(ld.C_SYSTEM_DOMAIN), "%s", kSysName);
    snprintf(ld.C_IP, sizeof(ld.C_IP), "%s", kMyIp);
    ld.C_PORT = 5070;
    ld.C_TERM_PORT = kMyTermPort;
    ASSERT_TRUE(para.setLdInfo(ld));
    ASSERT_TRUE(para.setSystemInfo(systemInfoType_type3Ioi, kIoi3));
    para.complete();
    gSysParaShm = para.holder();
    BcmScscfParam p;
    memset(&p, 0, sizeof(p));
    p.mMaxRegNum = 8;
    p.mMaxCallNum = 2;
    p.mMaxSubsNum = 8;
    p.mShmKey = static_cast<uint32_t>(ctxGuard.key());
    p.mRegTblId = p.mCallTblId = p.mSubsTblId = -1;
    p.mClustNum = 2;
    p.mClustIDs[0] = 1;
    p.mClustIDs[1] = 2;
    p.mIsMaster = uTrue;
    store.reset(new BcmScscfCtxMgr(&p));
    ASSERT_EQ(store->mIsValid, uTrue);
    mUror = new DidUror("QALM", sipregtest::kInst, nullptr);
    mUror->mSysType = SysType_scscf;
    mUror->mSipEntity = mStack->entity();
    mUror->mMyIPVer = ipVer_v4;
    snprintf(mUror->mMyIP, sizeof(mUror->mMyIP), "%s", kMyIp);
    snprintf(mUror->mMyIP4URI, sizeof(mUror->mMyIP4URI), "%s", kMyIp);
    snprintf(mUror->mMyIP6URI, sizeof(mUror->mMyIP6URI), "%s", "[2001:db8::7]");
    mUror->mMyOrigPort = 5070;
    mUror->mMyTermPort = kMyTermPort;
    ASSERT_EQ(mUror->mInitBcsm(BCSM_TYPE_reg, kRecordingPics), uTrue);
    ASSERT_NO_FATAL_FAILURE(makeRegistration());
  }
  void SetUp() override { setUpWith(false); }
  void TearDown() override {
    delete mUror;
    mUror = nullptr;
    store.reset();
    gSysParaShm = nullptr;
    para.close();
    UShmHandler::sSetWaitFn(nullptr);
    sipregtest::RegEnv::TearDown();
    ifcSite.down();
  }

  // This host with PLSM, VEVE and QALM sharing cluster 1 (active), the store's key and capacities.
  void installIfc() { ASSERT_NO_FATAL_FAILURE(ifcSite.up()); }
  void identity(const char *puid, bool barred) {
    SimIfcStore::Identity id;
    id.mPuid = puid;
    id.mBarred = barred;
    ASSERT_TRUE(SimIfcStore::addIdentity(1, id));
  }

  // A registered binding of bob in cluster 1 and its registration context in the same slot.
  void makeRegistration() {
    bindCtx =
        bind(1, "sip:bob@home1.net", "sip:bob@192.0.2.4", sipRegBindState_Registered, kCallId);
    ASSERT_NE(bindCtx, nullptr);
    snprintf(bindCtx->contact, sizeof(bindCtx->contact), "%s",
             "<sip:bob@192.0.2.4:5060>;expires=600;+g.3gpp.icsi-ref=\"urn%3Aurn-7\"");
    bindCtx->expires = 600;
    const int32_t uid = static_cast<int32_t>(sipRegGetUId(bindCtx->bindId));
    ASSERT_EQ(store->mRegMgr->mPreISet(1, uid, &regCtx, nullptr, uFalse), uTrue);
    memset(static_cast<void *>(regCtx), 0, sizeof(*regCtx));
    regCtx->mBcsm.mCtxId = bcmUtilMakeBcmBcsmId(BCSM_TYPE_reg, 1, sipregtest::kInst, uid);
    regCtx->mBindId = bindCtx->bindId;
    regCtx->mState = sipRegBindState_Registered;
    assoc({"sip:bob@home1.net", "tel:+15551234567"});
    snprintf(regCtx->mICID, sizeof(regCtx->mICID), "%s", "icid-4711");
    regID = regCtx->mBcsm.mCtxId;
  }
  void assoc(std::initializer_list<const char *> uris) {
    regCtx->mIRS.mAssocUriCnt = 0;
    for (const char *u : uris)
      snprintf(regCtx->mIRS.mAssocUriList[regCtx->mIRS.mAssocUriCnt++], 128, "%s", u);
  }

  // A run for the registration with the session case, its server already triggered.
  BcmS3rdRegCTX *run(IfcSessType sessCase = IFC_REGISTER, const char *as = "sip:as1.home1.net",
                     SipMsgId reqId = 0, SipMsgId respId = 0) {
    IFCReqType rq;
    memset(&rq, 0, sizeof(rq));
    rq.mSessionCase = sessCase;
    AS_TRC_CALL_ID trc{};
    const BcmBcsmId id = qalm3rdRegAssign(regID, &rq, &trc, reqId, respId);
    BcmS3rdRegCTX *c = qalm3rdRegFindCTX(id);
    if (c != nullptr) snprintf(c->mIfcResp.mAsSipUri, sizeof(c->mIfcResp.mAsSipUri), "%s", as);
    return c;
  }

  // The message as text; "" when it does not encode.
  static std::string text(SipMsgId id) {
    static char buf[70000];
    unsigned len = 0;
    if (sipMsgEncode(id, buf, sizeof(buf), &len) != sipRtn_OK) return "";
    return std::string(buf, len);
  }
  // A REGISTER built by the make operation, as text, the message deleted.
  std::string made(BcmS3rdRegCTX *c, uint64_t evtId, bool ps = false) {
    SipMsgId id = 0;
    if ((ps ? qalmPsRegMakeMsg(c, evtId, &id) : qalm3rdRegMakeMsg(c, evtId, &id)) != uTrue)
      return "";
    std::string t = text(id);
    sipMsgDelete(id);
    return t;
  }
  // The service-information builder into a new message, as text.
  std::string builtPs(BcmS3rdRegCTX *c, uint64_t evtId) {
    SipMsgId id = 0;
    EXPECT_EQ(sipMsgCreate(&id), sipRtn_OK);
    std::string t = qalmPsRegSetValue(c, evtId, id) == uTrue ? text(id) : "";
    sipMsgDelete(id);
    return t;
  }
  // A routing answer toward the server at ip:port.
  static CSCF_Tran_RS answer(uint64_t callId, const char *ip = "192.0.2.50", uint16_t port = 5070) {
    CSCF_Tran_RS rs;
    memset(static_cast<void *>(&rs), 0, sizeof(rs));
    rs.mCallID = callId;
    snprintf(rs.mOgtAddr.mIP, sizeof(rs.mOgtAddr.mIP), "%s", ip);
    rs.mOgtAddr.mIPVer = ipVer_v4;
    rs.mOgtAddr.mPort = port;
    return rs;
  }

  static void noWait(unsigned) {}

  qtest::ShmGuard ctxGuard{qtest::sysvTestKey()};
  qtest::ShmGuard paraGuard{qtest::sysvTestKey()};
  SimSysParaWriter para;
  std::unique_ptr<BcmScscfCtxMgr> store;
  DidUror *mUror = nullptr;
  SipRegBindCtx *bindCtx = nullptr;
  BcmSRegCTX *regCtx = nullptr;
  uint64_t regID = 0;
  qalmstoretest::StoreSite ifcSite;
};

}  // namespace qalm3rdtest

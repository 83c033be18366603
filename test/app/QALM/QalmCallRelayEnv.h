// Call contexts over whole calls: the call manager with its state machine on the relay-mode
// stack (CallFlowEnv), the context store, the process object with this node's address, the
// application's record, the system parameters (type-1 IOI) and, when asked, the registrar on
// the same stack. Every event the application hears on a call of a context can be handed to
// the relay, as the call event entry does.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "SipCallFlowEnv.h"
#include "app/QALM/QalmCall.h"
#include "app/QALM/QalmCallBcsm.h"
#include "app/QALM/QalmEntry.h"
#include "app/QALM/QalmReg.h"
#include "app/QALM/QalmUtil.h"
#include "base/Util/UShmHandler.h"
#include "cscf/CscfCom/CcSysParaShm.h"
#include "cscf/Vuv/BcmUtil.h"
#include "cscf/Vuv/DidUror.h"
#include "sim/sysparawriter/SysParaWriter.h"
#include "sip/SipCallMgr/SipCallApi.h"
#include "sip/SipCom/SipMsgApi.h"
#include "sip/SipRegCore/SipRegBind.h"
#include "sip/SipRegCore/SipRegCore.h"
#include "sip/SipRegCore/SipRegDataMgr.h"
#include "sip/SipRegCore/SipRegEntity.h"
#include "support/SysvIpc.h"

namespace qalmcalltest {

inline void noWait(unsigned) {}

constexpr const char *kType1Ioi = "ioi1.home.example.net";

// The message store held full, as the process keeps it at its size: take() holds every free
// message (again: what was given back since); all given back, and growth on again, by release()
// or at the end of the scope. takeOnRelease() takes it the moment a call is released.
class FullStore {
 public:
  static constexpr size_t kMax = 200000;  // a store that never fills stops here
  FullStore() = default;
  FullStore(const FullStore &) = delete;
  FullStore &operator=(const FullStore &) = delete;
  ~FullStore() {
    unhook();
    release();
  }
  // The first call released from now on finds the store taken (what it held then:
  // heldAtRelease()); every event still goes on to the hook there was, which unhook() puts back.
  void takeOnRelease() {
    unhook();
    mHeldAtRelease = 0;
    mHear = sipcalltest::gOnHeard;
    mHooked = true;
    sipcalltest::gOnHeard = [this](const sipcalltest::Heard &h) {
      if (h.mEvt.evtId == sipCallEvtId_Released && mHeldAtRelease == 0) mHeldAtRelease = take();
      if (mHear) mHear(h);
    };
  }
  void unhook() {
    if (!mHooked) return;
    sipcalltest::gOnHeard = mHear;
    mHear = nullptr;
    mHooked = false;
  }
  size_t heldAtRelease() const { return mHeldAtRelease; }
  size_t take() {
    sipMsgGrow(0);
    mTaken = true;
    SipMsgId id = 0;
    while (mHeld.size() < kMax && sipMsgCreate(&id) == sipRtn_OK) mHeld.push_back(id);
    return mHeld.size();
  }
  void release() {
    for (SipMsgId m : mHeld) sipMsgDelete(m);
    mHeld.clear();
    if (mTaken) sipMsgGrow(10);
    mTaken = false;
  }

 private:
  std::vector<SipMsgId> mHeld;
  bool mTaken = false;
  std::function<void(const sipcalltest::Heard &)> mHear;
  bool mHooked = false;
  size_t mHeldAtRelease = 0;
};

class RelayEnv : public sipcalltest::CallFlowEnv {
 protected:
  void SetUp() override {
    sipcalltest::CallFlowEnv::SetUp();
    if (HasFatalFailure()) return;
    UShmHandler::sSetWaitFn(noWait);
    ASSERT_TRUE(para.create(paraGuard.key(), {1}));
    ASSERT_TRUE(para.setSystemInfo(systemInfoType_type1Ioi, kType1Ioi));
    para.complete();
    gSysParaShm = para.holder();
    ASSERT_NO_FATAL_FAILURE(makeStore());
    uror = new DidUror("QALM", sipcalltest::kInst, nullptr);
    strcpy(uror->mMyIP, "10.0.0.1");
    uror->mMyIPVer = ipVer_v4;
    strcpy(uror->mMyDomain, "scscf.home.example.net");
    uror->mMyOrigPort = 5070;
    uror->mMyTermPort = 5080;
    var.mTermLegID = qalmCallMakeLegID(bcmLeg_physical, LEG_TYPE_term, 0);
    var.mOrigLegID = qalmCallMakeLegID(bcmLeg_physical, LEG_TYPE_orig, 0);
    g_QalmVar = &var;
    tp = sipdlgtest::tuple();
  }
  void TearDown() override {
    sipcalltest::gOnHeard = nullptr;
    // Contexts still held end with their calls and saved message.
    for (BcmSCallCTX *c : ctxs)
      if (c->mBcsm.mCtxId != 0) qalmCallTermCTX(c);
    stopReg();
    g_QalmVar = nullptr;
    delete uror;
    store.reset();
    gSysParaShm = nullptr;
    para.close();
    UShmHandler::sSetWaitFn(nullptr);
    sipcalltest::CallFlowEnv::TearDown();
  }

  // The context store in clusters 1 and 2, made again if there is one; initTrs transaction
  // contexts for the tests that send NOTIFYs of their own.
  void makeStore(uint32_t initTrs = 0) {
    BcmScscfParam p;
    memset(&p, 0, sizeof(p));
    p.mMaxRegNum = 40;
    p.mMaxCallNum = 4;
    p.mMaxSubsNum = 4;
    p.mInitTrsNum = initTrs;
    p.mShmKey = static_cast<uint32_t>(ctxGuard.key());
    p.mRegTblId = p.mCallTblId = p.mSubsTblId = -1;
    p.mClustNum = 2;
    p.mClustIDs[0] = 1;
    p.mClustIDs[1] = 2;
    p.mIsMaster = uTrue;
    store.reset();
    store.reset(new BcmScscfCtxMgr(&p));
    ASSERT_EQ(store->mIsValid, uTrue);
  }

  // ---- events handed to a call context as the entries do

  BcmBcsm *engine() const { return uror->mBcsm[BCSM_TYPE_call]; }
  void fire(BcmSCallCTX *c, uint64_t evtId, BcmEvtInfo_ *info = nullptr) {
    if (engine()->mSetEvent(c, evtId, info) == uTrue) engine()->mProcPic();
  }
  void fireNrc(BcmSCallCTX *c, CSCF_Tran_RS *rs) {
    BcmEvtInfo_ info;
    memset(&info, 0, sizeof(info));
    info.mChosen = bcmEvtInfo_Nrc_Chosen;
    info.u.mNrc.mMsg = rs;
    fire(c, bcmNrcEvtId_rsTran, &info);
  }
  void fireCx(BcmSCallCTX *c, CSCF_rsCxRegNotifyStruct *rs) {
    BcmEvtInfo_ info;
    memset(&info, 0, sizeof(info));
    info.mChosen = bcmEvtInfo_Cx_Chosen;
    info.u.mCx.mMsg = rs;
    fire(c, bcmCxEvtId_rsCxRegNotify, &info);
  }
  // A routing answer toward 127.0.0.1:port.
  static CSCF_Tran_RS route(const BcmSCallCTX *c, uint16_t port = 5090) {
    CSCF_Tran_RS rs;
    memset(&rs, 0, sizeof(rs));
    rs.mCallID = c->mBcsm.mCtxId;
    rs.mTodoNrc = TodoNrc_routeTo;
    rs.mOgtAddr.mIPVer = ipVer_v4;
    snprintf(rs.mOgtAddr.mIP, sizeof(rs.mOgtAddr.mIP), "%s", "127.0.0.1");
    rs.mOgtAddr.mPort = port;
    rs.mOgtAddr.mProto = domProtoType_UDP;
    return rs;
  }

  // ---- registrar on the same stack, for the callee's bindings

  void startReg(uint32_t n = 8) {
    reg = new SipRegEntity();
    reg->mSipEntity = mStack->entity();
    reg->mMaxBindCnt = static_cast<int32_t>(n);
    reg->mInstId = sipcalltest::kInst;
    reg->mClustCnt = 1;
    reg->mClustInfo[0].mId = 1;
    reg->mRegDataMgr = new SipRegDataMgr();
    SipCapaInfo capa;
    memset(&capa, 0, sizeof(capa));
    capa.mMaxBindNum = n;
    capa.mRegShmKey = regGuard.key();
    capa.mRegTableId[0] = -1;
    capa.mInstID = sipcalltest::kInst;
    capa.mClustNum = 1;
    capa.mClustIDs[0] = 1;
    capa.mCreateShm = uTrue;
    ASSERT_EQ(reg->mRegDataMgr->mInitialize(&capa), uTrue);
    reg->mIsValid = uTrue;
  }
  void stopReg() {
    if (reg == nullptr) return;
    reg->mRegDataMgr->mTerminate();
    delete reg->mRegDataMgr;
    delete reg;
    reg = nullptr;
  }
  // A registered binding of the AoR and its registration context: the Contact as received
  // (contactInfoFlag 1) or only the canonical one (0), an optional q and Path.
  BcmSRegCTX *binding(const char *aor, const std::string &contact, const std::string &canContact,
                      float q = -1, const std::string &path = "", uint32_t infoFlag = 1) {
    SipRegBindCtx *b = nullptr;
    if (sipRegGetBindCtx(1, reg->mInstId, &b) != uTrue) return nullptr;
    snprintf(b->aor, sizeof(b->aor), "%s", aor);
    snprintf(b->canContact, sizeof(b->canContact), "%s", canContact.c_str());
    snprintf(b->contact, sizeof(b->contact), "%s", contact.c_str());
    snprintf(b->sipCallId, sizeof(b->sipCallId), "reg-%u", ++mBindSeq);
    snprintf(b->pathList, sizeof(b->pathList), "%s", path.c_str());
    // Bit 0 of the registrar's flag says a q was given.
    b->contactInfoFlag = (infoFlag != 0 ? 2u : 0u) | (q >= 0 ? 1u : 0u);
    b->qval = q >= 0 ? q : 0;
    b->bindState = sipRegBindState_Registered;
    if (sipRegInsertAorHash(b->bindId, b->aor, 1) != uTrue) return nullptr;
    BcmSRegCTX *r = qalmRegAssignNew4Recover(b->bindId);
    if (r == nullptr) return nullptr;
    r->mState = sipRegBindState_Registered;
    snprintf(r->mPUID, sizeof(r->mPUID), "%s", aor);
    return r;
  }

  // ---- calls of a context

  // A decoded INVITE of Alice's to the Request-URI, with extra header lines; deleted at the end
  // unless taken.
  SipMsgId inviteTo(const std::string &reqUri, const sipdlgtest::Headers &extra = {},
                    const std::string &callId = "qalm-out-1") {
    std::string text = farRequest(sipMethod_INVITE, 1, "z9hG4bKsave" + std::to_string(++mBranchSeq),
                                  callId, kAliceTag, "", extra);
    text.replace(strlen("INVITE "), strlen("sip:bob@biloxi.example.com"), reqUri);
    return decoded(text);
  }
  // A context whose T-leg is an incoming call of Alice's; the INVITE it saved is the one that
  // call received, so that what is relayed back on the T-leg matches its transaction.
  BcmSCallCTX *termCtx(SipCallId *tCall, const sipdlgtest::Headers &extra = {},
                       B_bcsmDir dir = BCSM_DIR_terminate, const std::string &callId = kCallId) {
    const std::string branch = "z9hG4bKin" + std::to_string(++mBranchSeq);
    *tCall = incoming(callId, extra, branch);
    if (*tCall == 0) return nullptr;
    SipMsgId inv = decoded(farRequest(sipMethod_INVITE, 1, branch, callId, kAliceTag, "", extra));
    BcmSCallCTX *c = qalmCallAssignNew(BcmLegID{0}, inv, &tp, dir);
    if (c == nullptr) return nullptr;
    qalmCallSaveLeg(c, var.mTermLegID, *tCall);
    qalmCallSaveMsg(c, inv);
    ctxs.push_back(c);
    return c;
  }
  // A request pushed from the far end; the context of the call it made (kept for the end), null
  // when none. *call: that call, when one was made.
  BcmSCallCTX *pushedCall(const std::string &text, SipCallId *call = nullptr) {
    const size_t from = sipcalltest::gHeard.size();
    EXPECT_EQ(push(text), sipRtn_OK);
    if (sipcalltest::gHeard.size() <= from) return nullptr;
    const SipCallId id = sipcalltest::gHeard[from].mCallId;
    if (call != nullptr) *call = id;
    void *user = nullptr;
    if (sipCallGetUserPtr(id, &user) != sipRtn_OK) return nullptr;
    BcmSCallCTX *c = qalmCallFindCTX(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(user)));
    if (c != nullptr) ctxs.push_back(c);
    return c;
  }
  // A copy of the saved INVITE, for a send that takes it.
  SipMsgId savedCopy(BcmSCallCTX *c) {
    SipMsgId copy = 0;
    EXPECT_EQ(sipMsgCopy(c->mSaveMsg, &copy), sipRtn_OK);
    return copy;
  }
  // Every event heard on a call of the context goes to the relay; results kept in order.
  void relayEvents(BcmSCallCTX *c) {
    sipcalltest::gOnHeard = [this, c](const sipcalltest::Heard &h) {
      if (c->mBcsm.mCtxId == 0) return;
      const BcmLegID leg = qalmCallGetLegID(c, h.mCallId);
      if (leg.value == 0) return;
      SipMethod m = sipMethod_INVITE;
      if (h.mEvt.evtId == sipCallEvtId_ReqTimeout) m = h.mEvt.evtInfo.reqTimeout.method;
      if (h.mEvt.evtId == sipCallEvtId_ServerTrsTimeout) m = h.mEvt.evtInfo.srvTrsTimeout.method;
      const uint32_t evt = static_cast<uint32_t>(h.mEvt.evtId);
      relayed.push_back({evt, qalmCallProxy(c, qalmCallEvtOf(evt), leg, h.mMsgId, m)});
    };
  }
  // The relayed texts since from, by their start line's beginning, and the last one.
  std::string lastSent(size_t from, const std::string &start) const { return sent(from, start); }
  size_t mark() const { return mStack->mRelayed.size(); }
  // The Route values of a message text, in order.
  static std::vector<std::string> routes(const std::string &text) {
    std::vector<std::string> v;
    size_t at = 0;
    while ((at = text.find("\r\nRoute: ", at)) != std::string::npos) {
      at += 9;
      v.push_back(text.substr(at, text.find("\r\n", at) - at));
    }
    return v;
  }
  static std::string line(const std::string &text, const std::string &name) {
    const std::string key = "\r\n" + name + ": ";
    const size_t at = text.find(key);
    if (at == std::string::npos) return "";
    const size_t from = at + key.size();
    return text.substr(from, text.find("\r\n", from) - from);
  }

  struct Relay {
    uint32_t mEvt;
    Boolean mResult;
  };
  std::vector<Relay> relayed;
  std::vector<BcmSCallCTX *> ctxs;
  qtest::ShmGuard paraGuard{qtest::sysvTestKey()};
  qtest::ShmGuard ctxGuard{qtest::sysvTestKey()};
  qtest::ShmGuard regGuard{qtest::sysvTestKey()};
  SimSysParaWriter para;
  std::unique_ptr<BcmScscfCtxMgr> store;
  DidUror *uror = nullptr;
  SipRegEntity *reg = nullptr;
  QalmVar var{};
  SipTpInfo tp;
  unsigned mBindSeq = 0;
  unsigned mBranchSeq = 0;
};

}  // namespace qalmcalltest

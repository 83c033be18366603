// The transaction BCSM over the real stack: the registrar with bob's registered binding and its
// registration context, the iFC store (own namespaces), the fail-code rows of the statuses the
// BCSM answers, the context store with its transaction and restoration tables, the call model's
// SIP hooks in front of the application's transaction user, and the real point-in-call table
// behind thin wrappers: the cause each release point is entered with is kept, and one point in
// call can be told to wait on entry, standing in for a query whose answer the test delivers.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Qalm3rdRegEnv.h"
#include "QalmTrEnv.h"
#include "app/QALM/QalmCall.h"
#include "app/QALM/QalmEntry.h"
#include "app/QALM/QalmTr.h"
#include "cscf/CscfCom/CcFailCodeShm.h"
#include "cscf/Vuv/BcmSipCb.h"
#include "cscf/Vuv/BcmSipMsg.h"
#include "sim/failcodewriter/SimFailCodeWriter.h"
#include "sip/SipCom/SipTrsEntity.h"
#include "support/LogCapture.h"

namespace qalmtrbcsmtest {

// The cause a context had when it entered its release point.
struct Released {
  BcmBcsmId mId;
  B_bcsmDir mDir;
  BcmRelCauseInd mCause;
};
inline std::vector<Released> gReleased;
// A point in call that waits on its next entry (then the hold is spent).
inline B_bcsmPic gHoldAt = BCSM_PIC_max;

template <int I>
void wrappedPic(BcsmEvent_ *e) {
  auto *c = static_cast<BcmSTrCTX *>(e->mCTXp);
  if (c != nullptr && e->mPicResult == RES_basicTransition) {
    if (I == gHoldAt) {
      gHoldAt = BCSM_PIC_max;
      BcmBcsm::mIsBasicTransition(e);
      return;
    }
    if (I == BCSM_PIC_O_Disconnect || I == BCSM_PIC_T_Disconnect)
      gReleased.push_back({c->mBcsm.mCtxId, c->mBcsm.mBcsmDir, c->mRelCauseInd});
  }
  trPICFunc[I](e);
}

template <int... I>
void fillPics(BcsmPicFuncTbl &t, std::integer_sequence<int, I...>) {
  ((t[I] = wrappedPic<I>), ...);
}

// The log across a test; every check reads what was written up to it.
class TrLogs {
 public:
  TrLogs() : mCap(new qtest::LogCapture) {}
  // A failed test shows what was logged (the capture would swallow it).
  ~TrLogs() {
    const std::string t = text();
    mCap.reset();
    if (::testing::Test::HasFailure()) fprintf(stderr, "%s\n", t.c_str());
  }
  bool has(const std::string &s) { return text().find(s) != std::string::npos; }
  const std::string &text() {
    mText += mCap->text();
    mCap.reset();
    mCap.reset(new qtest::LogCapture);
    return mText;
  }

 private:
  std::unique_ptr<qtest::LogCapture> mCap;
  std::string mText;
};

constexpr const char *kBob = "sip:bob@home1.net";
constexpr const char *kAlice = "sip:alice@home1.net";
constexpr const char *kPcscf = "192.0.2.30";
constexpr uint16_t kPcscfPort = 5090;

class TrBcsmEnv : public qalm3rdtest::RegEnv3rd {
 protected:
  void SetUp() override {
    gReleased.clear();
    gHoldAt = BCSM_PIC_max;
    setUpWith(true);
    if (IsSkipped() || HasFatalFailure()) return;
    // The store again, now with the transaction table, and bob's registration in it.
    store.reset();
    BcmScscfParam p;
    memset(&p, 0, sizeof(p));
    p.mMaxRegNum = 8;
    p.mMaxCallNum = 2;
    p.mMaxSubsNum = 8;
    p.mInitTrsNum = 4;
    p.mShmKey = static_cast<uint32_t>(ctxGuard.key());
    p.mRegTblId = p.mCallTblId = p.mSubsTblId = -1;
    p.mClustNum = 2;
    p.mClustIDs[0] = 1;
    p.mClustIDs[1] = 2;
    p.mIsMaster = uTrue;
    store.reset(new BcmScscfCtxMgr(&p));
    ASSERT_EQ(store->mIsValid, uTrue);
    ASSERT_NE(store->mTrMgr, nullptr);
    const int32_t uid = static_cast<int32_t>(sipRegGetUId(bindCtx->bindId));
    ASSERT_EQ(store->mRegMgr->mPreISet(1, uid, &regCtx, nullptr, uFalse), uTrue);
    memset(static_cast<void *>(regCtx), 0, sizeof(*regCtx));
    regCtx->mBcsm.mCtxId = bcmUtilMakeBcmBcsmId(BCSM_TYPE_reg, 1, sipregtest::kInst, uid);
    regCtx->mBindId = bindCtx->bindId;
    regCtx->mState = sipRegBindState_Registered;
    snprintf(regCtx->mPUID, sizeof(regCtx->mPUID), "%s", kBob);
    snprintf(regCtx->mPCSCF, sizeof(regCtx->mPCSCF), "sip:%s:%u;lr", kPcscf, kPcscfPort);
    regID = regCtx->mBcsm.mCtxId;
    bindCtx->userPtr = reinterpret_cast<void *>(static_cast<uintptr_t>(regID));
    snprintf(bindCtx->pathList, sizeof(bindCtx->pathList), "<sip:%s:%u;lr>", kPcscf, kPcscfPort);
    bobIdentity();
    identity(kAlice, false);
    // The rows of the statuses answered; 81 has none.
    ASSERT_TRUE(fail.create(failGuard.key(), {1}));
    const struct {
      B_failCode fc;
      int sip;
    } rows[] = {{FC_routing_fail, 500},
                {FC_subs_absent, 480},
                {FC_called_barring, 403},
                {FC_calling_barring, 403},
                {FC_temp_fail, 500},
                {FC_resource_unavailable, 500},
                {FC_overload_st, 503},
                {FC_recovery_on_time_expiry, 408},
                {FC_interworking_unspecified, 500},
                {FC_cx_user_unknown, 404},
                {FC_cx_in_assignment_type, 403},
                {FC_wrong_number, 404}};
    for (const auto &r : rows)
      ASSERT_TRUE(
          fail.setFailCode(r.fc, CS_NO_ROUTE_TO_DESTINATION, static_cast<B_sipStatusCode>(r.sip)));
    for (int s : {408, 486, 500})
      ASSERT_TRUE(fail.setSipStatusCode(static_cast<B_sipStatusCode>(s), FC_no_answer));
    fail.complete();
    gFailCodeShm = fail.holder();
    // The hooks the process hands the stack, in front of the application's user.
    SipTrsEntity *te = mStack->entity()->mTrsEntity;
    te->mTrsRecvFn = bcmSipTrsRecvMsgFn;
    te->mTrsEventFn = bcmSipTrsEventFn;
    mUror->mCBList.mTrsRecvHandler = qalmTrsRecvHandler;
    mUror->mCBList.mTrsEventFn = qalmTrsEventFn;
    fillPics(mPics, std::make_integer_sequence<int, BCSM_PIC_B_PlayAnn>());
    mPics[BCSM_PIC_B_PlayAnn] = nullptr;
    ASSERT_EQ(mUror->mInitBcsm(BCSM_TYPE_tr, mPics), uTrue);
  }
  void TearDown() override {
    gHoldAt = BCSM_PIC_max;
    if (store != nullptr && store->mTrMgr != nullptr) {
      BcmSTrCtxMgr *m = store->mTrMgr;
      for (int32_t uid = m->mMinBucketIndex; uid <= m->mMaxBucketIndex; uid++) {
        BcmSTrCTX *c = nullptr;
        if (m->mFind(uid, &c, nullptr) == uTrue && c->mSaveMsg != 0) sipMsgDelete(c->mSaveMsg);
      }
    }
    gFailCodeShm = nullptr;
    fail.close();
    qalm3rdtest::RegEnv3rd::TearDown();
  }

  static SipTpInfo farTp(const char *ip = "192.0.2.10", uint16_t port = 5080) {
    return siptest::tuple(sipProtocol_udp, qalm3rdtest::kMyIp, qalm3rdtest::kMyTermPort, ip, port);
  }
  // A request of the far end to ruri; extra header lines go before Content-Length.
  static std::string request(const char *method, const char *ruri, const std::string &extra = "",
                             const char *branch = "z9hG4bK776asdhds") {
    const std::string m(method);
    return m + " " + ruri + " SIP/2.0\r\n" + "Via: SIP/2.0/UDP 192.0.2.10:5080;branch=" + branch +
           "\r\n"
           "Max-Forwards: 70\r\n"
           "To: <" +
           ruri +
           ">\r\n"
           "From: <sip:carol@example.com>;tag=1928301774\r\n"
           "Call-ID: a84b4c76e66710@pc33.example.com\r\n"
           "CSeq: 1 " +
           m + "\r\n" + extra + "Content-Length: 0\r\n\r\n";
  }
  // This node's originating Route for a user's request.
  std::string origRoute() {
    BcmUserInfo info;
    memset(&info, 0, sizeof(info));
    info.mDir = BCSM_DIR_originate;
    info.mInstId = sipregtest::kInst;
    char buf[64] = {0};
    EXPECT_EQ(bcmSipMsgMakeUserInfo(&info, buf, sizeof(buf)), uTrue);
    return std::string("Route: <sip:") + buf + "@" + qalm3rdtest::kMyIp + ":5070;lr>\r\n";
  }
  SipRtn push(const std::string &text, const SipTpInfo &tp = farTp()) {
    return mStack->push(text, tp);
  }
  // The contexts still held.
  std::vector<BcmSTrCTX *> live() {
    std::vector<BcmSTrCTX *> out;
    BcmSTrCtxMgr *m = store->mTrMgr;
    for (int32_t uid = m->mMinBucketIndex; uid <= m->mMaxBucketIndex; uid++) {
      BcmSTrCTX *c = nullptr;
      if (m->mFind(uid, &c, nullptr) == uTrue) out.push_back(c);
    }
    return out;
  }
  unsigned held() const { return store->mTrMgr->mHoldBucket; }
  // One event run on a context: routing and profile answers through the application's own
  // handlers (addressed to the context), anything else posted as the engine's callers do.
  void post(BcmSTrCTX *c, uint64_t evtId, void *body) {
    if (evtId == (0x10ull << 32 | CSCF_rsTran) && body != nullptr) {
      auto *rs = static_cast<CSCF_Tran_RS *>(body);
      rs->mCallID = c->mBcsm.mCtxId;
      qalmNrcRecvFn(CSCF_rsTran, rs);
      return;
    }
    if (evtId == (0x40ull << 32 | CSCF_rsCxRegNotify) && body != nullptr) {
      auto m = std::make_unique<IpcMsg>();
      memset(static_cast<void *>(m.get()), 0, sizeof(*m));
      m->mHead.mMsgID = CSCF_rsCxRegNotify;
      m->mHead.mBodyLen = sizeof(CSCF_rsCxRegNotifyStruct);
      auto *rs = reinterpret_cast<CSCF_rsCxRegNotifyStruct *>(m->mBody);
      memcpy(static_cast<void *>(rs), body, sizeof(*rs));
      rs->mCallID = c->mBcsm.mCtxId;
      ipcCxMsgHandler(nullptr, nullptr, m.get(), nullptr);
      return;
    }
    BcmEvtInfo info;
    memset(static_cast<void *>(&info), 0, sizeof(info));
    info.u.mNrc.mMsg = body;
    BcmBcsm *e = mUror->mBcsm[BCSM_TYPE_tr];
    e->mSetEvent(c, evtId, body != nullptr ? &info : nullptr);
    e->mProcPic();
  }
  void postTr(BcmSTrCTX *c, uint64_t evtId, SipTrsId trsId) {
    BcmEvtInfo info;
    memset(static_cast<void *>(&info), 0, sizeof(info));
    info.mChosen = bcmEvtInfo_SipTr_Chosen;
    info.u.mSipTr.mTrsId = trsId;
    BcmBcsm *e = mUror->mBcsm[BCSM_TYPE_tr];
    e->mSetEvent(c, evtId, &info);
    e->mProcPic();
  }
  // The final responses the far end got, by status.
  std::vector<int> farStatuses() const {
    std::vector<int> out;
    for (const siptest::Relayed &r : mStack->mRelayed)
      if (std::string(r.mTpInfo.mRemoteAddr.mHost.mValue) == "192.0.2.10") {
        const int s = qalmtrtest::statusOf(r.mText);
        if (s >= 200) out.push_back(s);
      }
    return out;
  }
  // The last message the stack sent toward ip.
  const siptest::Relayed *lastTo(const char *ip) const {
    for (auto it = mStack->mRelayed.rbegin(); it != mStack->mRelayed.rend(); ++it)
      if (std::string(it->mTpInfo.mRemoteAddr.mHost.mValue) == ip) return &*it;
    return nullptr;
  }
  static std::string header(const std::string &text, const std::string &name) {
    const std::string key = "\r\n" + name + ": ";
    const size_t at = text.find(key);
    if (at == std::string::npos) return "";
    const size_t from = at + key.size();
    return text.substr(from, text.find("\r\n", from) - from);
  }

 public:
  static CSCF_Tran_RS route(uint64_t callId, const char *ip, uint16_t port) {
    CSCF_Tran_RS rs = answer(callId, ip, port);
    rs.mTodoNrc = TodoNrc_routeTo;
    return rs;
  }

 protected:
  // Bob's identity in the store, with the criteria a fixture gives him.
  void bobIdentity() {
    SimIfcStore::Identity id;
    id.mPuid = kBob;
    id.mBarred = mBobBarred;
    for (const SimIfcStore::Criteria &k : mBobIfcs) {
      ASSERT_TRUE(SimIfcStore::addCriteria(1, k));
      id.mKeys.push_back({k.mPriority, k.mSharedId});
    }
    ASSERT_TRUE(SimIfcStore::addIdentity(1, id));
  }

  bool mBobBarred = false;  // bob's identity barred in the store
  std::vector<SimIfcStore::Criteria> mBobIfcs;
  qtest::ShmGuard failGuard{qtest::sysvTestKey()};
  SimFailCodeWriter fail;
  BcsmPicFuncTbl mPics;
};

}  // namespace qalmtrbcsmtest

// The transaction service over the real stack: the registrar's test stack and segment, the
// S-CSCF context store with its transaction and restoration tables, the main object with the
// call model's SIP hooks in front of the application's transaction user, and a recording point-
// in-call table standing in for the transaction BCSM.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "SipRegTestEnv.h"
#include "app/QALM/QalmTr.h"
#include "base/Util/UShmHandler.h"
#include "cscf/Vuv/BcmSipCb.h"
#include "cscf/Vuv/BcmUtil.h"
#include "cscf/Vuv/DidUror.h"
#include "sip/SipCom/SipApi.h"
#include "sip/SipCom/SipMsgApi.h"
#include "sip/SipCom/SipTrsEntity.h"
#include "support/LogCapture.h"
#include "support/SysvIpc.h"

namespace qalmtrtest {

// One event a transaction context's BCSM got.
struct PicEvt {
  BcmBcsmId mCtxId;
  B_bcsmPic mPic;
  B_bcsmDir mDir;
  uint64_t mEvtId;
  BcmSipTrEvtInfo_ mTr;
  SipTpInfo mTp;
  unsigned mRoutes;  // Route values of the message while the event ran
};
inline std::vector<PicEvt> gPicEvts;
// Runs inside the recorder while the event's message still exists.
inline std::function<void(BcsmEvent_ *)> gOnPic;

inline unsigned routesOf(SipMsgId id) {
  unsigned n = 0;
  if (id == 0 || sipMsgGetHdrValueCount(id, "Route", &n) != sipRtn_OK) return 0;
  return n;
}

inline void recordPic(BcsmEvent_ *e) {
  PicEvt r;
  memset(static_cast<void *>(&r), 0, sizeof(r));
  const auto *ctx = static_cast<BcsmCtx_ *>(e->mCTXp);
  r.mCtxId = ctx->mCtxId;
  r.mPic = ctx->mBcsmPic;
  r.mDir = ctx->mBcsmDir;
  r.mEvtId = e->mEvtId;
  if (e->mEvtInfo != nullptr) {
    r.mTr = e->mEvtInfo->u.mSipTr;
    if (r.mTr.mTpInfo != nullptr) r.mTp = *r.mTr.mTpInfo;
    r.mRoutes = routesOf(r.mTr.mMsgId);
  }
  gPicEvts.push_back(r);
  if (gOnPic) gOnPic(e);
}

constexpr const char *kMyIP = "10.0.0.1";
constexpr uint16_t kOrigPort = 5060;
constexpr uint16_t kTermPort = 5070;

// The far end at 192.0.2.10:5080 as the load distributor hands its text over, cluster 1.
inline SipTpInfo far() {
  return siptest::tuple(sipProtocol_udp, kMyIP, kTermPort, "192.0.2.10", 5080);
}

// A request of the far end; extra header lines go before Content-Length.
inline std::string farRequest(const char *method, const std::string &extra = "",
                              const std::string &branch = "z9hG4bK776asdhds") {
  const std::string m(method);
  return m + " sip:bob@biloxi.example.com SIP/2.0\r\n" +
         "Via: SIP/2.0/UDP 192.0.2.10:5080;branch=" + branch +
         "\r\n"
         "Max-Forwards: 70\r\n"
         "To: Bob <sip:bob@biloxi.example.com>\r\n"
         "From: Alice <sip:alice@atlanta.example.com>;tag=1928301774\r\n"
         "Call-ID: a84b4c76e66710@pc33.atlanta.example.com\r\n"
         "CSeq: 1 " +
         m + "\r\n" + extra + "Content-Length: 0\r\n\r\n";
}

// The far end's answer to a request the node relayed.
inline std::string answerTo(const std::string &req, int code) {
  auto line = [&](const char *name) {
    size_t at = req.find(std::string("\r\n") + name + ":");
    if (at == std::string::npos) return std::string();
    at += 2;
    return req.substr(at, req.find("\r\n", at) - at) + "\r\n";
  };
  char start[48];
  snprintf(start, sizeof(start), "SIP/2.0 %d Whatever\r\n", code);
  std::string to = line("To");
  to.insert(to.size() - 2, ";tag=far1");
  return std::string(start) + line("Via") + to + line("From") + line("Call-ID") + line("CSeq") +
         "Content-Length: 0\r\n\r\n";
}

inline int statusOf(const std::string &t) {
  return t.compare(0, 8, "SIP/2.0 ") == 0 ? atoi(t.c_str() + 8) : 0;
}

inline void trNoWait(unsigned) {}

class TrEnv : public sipregtest::RegEnv {
 protected:
  void SetUp() override {
    sipregtest::RegEnv::SetUp();
    gPicEvts.clear();
    gOnPic = nullptr;
    start(8, 2);
    if (HasFatalFailure()) return;
    UShmHandler::sSetWaitFn(trNoWait);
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
    mUror = new DidUror("QALM", sipregtest::kInst, nullptr);
    mUror->mSipEntity = mStack->entity();
    snprintf(mUror->mMyIP, sizeof(mUror->mMyIP), "%s", kMyIP);
    mUror->mMyIPVer = ipVer_v4;
    mUror->mMyOrigPort = kOrigPort;
    mUror->mMyTermPort = kTermPort;
    // The hooks the process hands sipInit, in front of the application's user.
    SipTrsEntity *te = mStack->entity()->mTrsEntity;
    te->mTrsRecvFn = bcmSipTrsRecvMsgFn;
    te->mTrsEventFn = bcmSipTrsEventFn;
    mUror->mCBList.mTrsRecvHandler = qalmTrsRecvHandler;
    mUror->mCBList.mTrsEventFn = qalmTrsEventFn;
    for (BcsmPicFunc &f : mPics) f = recordPic;
    mPics[BCSM_PIC_B_PlayAnn] = nullptr;
    ASSERT_EQ(mUror->mInitBcsm(BCSM_TYPE_tr, mPics), uTrue);
  }
  void TearDown() override {
    gOnPic = nullptr;
    // Saved copies go back to the message store before the stack does.
    if (store != nullptr && store->mTrMgr != nullptr) {
      BcmSTrCtxMgr *m = store->mTrMgr;
      for (int32_t uid = m->mMinBucketIndex; uid <= m->mMaxBucketIndex; uid++) {
        BcmSTrCTX *c = nullptr;
        if (m->mFind(uid, &c, nullptr) == uTrue && c->mSaveMsg != 0) sipMsgDelete(c->mSaveMsg);
      }
    }
    delete mUror;
    mUror = nullptr;
    store.reset();
    UShmHandler::sSetWaitFn(nullptr);
    sipregtest::RegEnv::TearDown();
  }

  SipRtn push(const std::string &text, const SipTpInfo &tp = far()) {
    return mStack->push(text, tp);
  }
  // A decoded message deleted at the end of the test unless handed over (forget()).
  SipMsgId decode(const std::string &text) {
    mTexts.push_back(text);
    std::string &kept = mTexts.back();
    SipMsgId id = 0;
    EXPECT_EQ(sipMsgDecode(&id, &kept[0], static_cast<unsigned>(kept.size())), sipRtn_OK);
    if (id != 0) mMsgs.push_back(id);
    return id;
  }
  void forget(SipMsgId id) {
    for (size_t i = 0; i < mMsgs.size(); i++)
      if (mMsgs[i] == id) mMsgs.erase(mMsgs.begin() + static_cast<long>(i--));
  }
  // The context a new request pushed now creates; null when none was.
  BcmSTrCTX *pushNew(const std::string &text, const SipTpInfo &tp = far()) {
    const size_t before = gPicEvts.size();
    if (push(text, tp) != sipRtn_OK || gPicEvts.size() != before + 1) return nullptr;
    return qalmTrFindCTX(gPicEvts.back().mCtxId);
  }
  unsigned held() const { return store->mTrMgr->mHoldBucket; }
  bool trsAlive(SipTrsId trs) {
    SipMethod m;
    return trs != 0 && sipTrsGetMethod(mStack->entity(), trs, &m) == sipRtn_OK;
  }
  // The user part of this node's own URI for a context and leg.
  std::string userPart(const BcmSTrCTX *c, bool svc, uint8_t leg) {
    BcmUserInfo info;
    memset(&info, 0, sizeof(info));
    info.mBcsmId = c->mBcsm.mCtxId;
    info.mDir = c->mBcsm.mBcsmDir;
    info.mInstId = sipregtest::kInst;
    info.mSvcLeg = svc ? uTrue : uFalse;
    info.mSvcLegId = leg;
    char buf[64] = {0};
    EXPECT_EQ(bcmSipMsgMakeUserInfo(&info, buf, sizeof(buf)), uTrue);
    return buf;
  }

  qtest::ShmGuard ctxGuard{qtest::sysvTestKey()};
  std::unique_ptr<BcmScscfCtxMgr> store;
  DidUror *mUror = nullptr;
  BcsmPicFuncTbl mPics;
};

}  // namespace qalmtrtest

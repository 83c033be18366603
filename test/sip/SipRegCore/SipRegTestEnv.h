// The registrar core on a test segment: a relay-mode test stack (world and timers on the fake
// clock), the registrar entity with its data manager opened as master on a test key, and a
// recorder of the events the application is told. Bindings are made directly in the store.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "sip/SipCom/SipApi.h"
#include "sip/SipCom/SipMsgApi.h"
#include "sip/SipRegCore/SipRegBind.h"
#include "sip/SipRegCore/SipRegDataMgr.h"
#include "sip/SipRegCore/SipRegEntity.h"
#include "support/LogFixture.h"
#include "support/SysvIpc.h"
#include "support/sip/SipTestStack.h"

namespace sipregtest {

struct Reported {
  SipRegBindId mBindId;
  SipRegBindEvt mEvt;
  SipMsgId mMsgId;
};

inline std::vector<Reported> gReported;
inline std::vector<SipRegBindId> gCtxRemoved;

inline void recordEvt(SipRegBindId bindId, SipRegBindEvt evt, SipMsgId msgId, SipTpInfo *, char *,
                      uint32_t) {
  gReported.push_back({bindId, evt, msgId});
}
inline void recordCtxRemoved(SipRegBindId bindId) { gCtxRemoved.push_back(bindId); }

constexpr uint8_t kInst = 3;

class RegEnv : public qtest::LogFixture {
 protected:
  void SetUp() override {
    qtest::LogFixture::SetUp();
    gReported.clear();
    gCtxRemoved.clear();
  }
  void TearDown() override {
    for (SipMsgId id : mMsgs) sipMsgDelete(id);
    mMsgs.clear();
    stop();
    qtest::LogFixture::TearDown();
  }

  // The stack and the registrar serving clusters {1} or {1, 2}, n slots each, on the test's
  // key or the one given.
  void start(uint32_t n, uint32_t clustNum = 1, uint8_t instId = kInst, key_t key = 0) {
    siptest::StackOptions opt;
    opt.mClustNum = clustNum;
    opt.mClustIDs[0] = 1;
    opt.mClustIDs[1] = 2;
    opt.mInstNum = instId;
    mStack.reset(new siptest::SipTestStack(opt));
    ASSERT_TRUE(mStack->ok());
    mEnt = new SipRegEntity();
    mEnt->mSipEntity = mStack->entity();
    mEnt->mRegEvtHandler = recordEvt;
    mEnt->mRegCtxRemoveHandler = recordCtxRemoved;
    mEnt->mMaxBindCnt = static_cast<int32_t>(n);
    mEnt->mInstId = instId;
    mEnt->mClustCnt = static_cast<uint8_t>(clustNum);
    mEnt->mClustInfo[0].mId = 1;
    mEnt->mClustInfo[1].mId = 2;
    mEnt->mRegDataMgr = new SipRegDataMgr();
    SipCapaInfo capa = capaOf(n, clustNum, instId);
    if (key != 0) capa.mRegShmKey = key;
    ASSERT_EQ(mEnt->mRegDataMgr->mInitialize(&capa), uTrue);
    mEnt->mIsValid = uTrue;
  }

  SipCapaInfo capaOf(uint32_t n, uint32_t clustNum, uint8_t instId) const {
    SipCapaInfo capa;
    memset(&capa, 0, sizeof(capa));
    capa.mMaxBindNum = n;
    capa.mRegShmKey = mGuard.key();
    capa.mRegTableId[0] = -1;
    capa.mInstID = instId;
    capa.mClustNum = clustNum;
    capa.mClustIDs[0] = 1;
    capa.mClustIDs[1] = 2;
    capa.mCreateShm = uTrue;
    return capa;
  }

  void stop() {
    if (mEnt != nullptr) {
      if (mEnt->mRegDataMgr != nullptr) {
        mEnt->mRegDataMgr->mTerminate();
        delete mEnt->mRegDataMgr;
      }
      delete mEnt;
      mEnt = nullptr;
    }
    mStack.reset();
  }

  SipRegCtxMgr *mgr() const { return mEnt->mRegDataMgr->mRegCtxMgr; }

  // A binding of this instance taken from the store and entered under its AOR.
  SipRegBindCtx *bind(uint8_t clust, const char *aor, const char *contact,
                      SipRegBindState state = sipRegBindState_Registered,
                      const char *callId = "call-1", const char *prid = "") {
    SipRegBindCtx *ctx = nullptr;
    if (sipRegGetBindCtx(clust, mEnt->mInstId, &ctx) != uTrue) return nullptr;
    snprintf(ctx->aor, sizeof(ctx->aor), "%s", aor);
    snprintf(ctx->canContact, sizeof(ctx->canContact), "%s", contact);
    snprintf(ctx->sipCallId, sizeof(ctx->sipCallId), "%s", callId);
    snprintf(ctx->prid, sizeof(ctx->prid), "%s", prid);
    ctx->flags.usePrid = prid[0] != '\0' ? 1 : 0;
    ctx->bindState = state;
    if (sipRegInsertAorHash(ctx->bindId, ctx->aor, clust) != uTrue) return nullptr;
    return ctx;
  }

  // The ids listed under an AOR, in entry order (0 for a free entry); empty when absent.
  std::vector<SipRegBindId> idsOf(const char *aor, uint8_t clust = 1) {
    SipRegAor2Bind *rec = nullptr;
    if (sipRegGetAor2Bind(aor, clust, &rec) != uTrue) return {};
    return std::vector<SipRegBindId>(rec->mBindList, rec->mBindList + kSipRegMaxBindPerKey);
  }
  int countOf(const char *aor, uint8_t clust = 1) {
    SipRegAor2Bind *rec = nullptr;
    if (sipRegGetAor2Bind(aor, clust, &rec) != uTrue) return -1;
    return rec->mBindCnt;
  }

  // The REGISTER of the RFC 3665 flow (02) with the Contact given and extra header lines,
  // decoded; deleted at the end of the test.
  SipMsgId reg(const std::string &contact, const std::string &extra = "") {
    std::string text =
        "REGISTER sips:ss2.biloxi.example.com SIP/2.0\r\n"
        "Via: SIP/2.0/TLS client.biloxi.example.com:5061;branch=z9hG4bKnashds7\r\n"
        "Max-Forwards: 70\r\n"
        "From: Bob <sips:bob@biloxi.example.com>;tag=a73kszlfl\r\n"
        "To: Bob <sips:bob@biloxi.example.com>\r\n"
        "Call-ID: 1j9FpLxk3uxtm8tn@biloxi.example.com\r\n"
        "CSeq: 1 REGISTER\r\n"
        "Contact: " +
        contact + "\r\n" + extra + "Content-Length: 0\r\n\r\n";
    mTexts.push_back(text);
    std::string &kept = mTexts.back();
    SipMsgId id = 0;
    EXPECT_EQ(sipMsgDecode(&id, &kept[0], static_cast<unsigned int>(kept.size())), sipRtn_OK);
    if (id != 0) mMsgs.push_back(id);
    return id;
  }

  std::vector<SipMsgId> mMsgs;
  std::list<std::string> mTexts;  // bodies point into the decoded text
  qtest::ShmGuard mGuard{qtest::sysvTestKey()};
  std::unique_ptr<siptest::SipTestStack> mStack;
  SipRegEntity *mEnt = nullptr;
};

}  // namespace sipregtest

// A dialog layer for tests: a relay-mode test stack held by the dialog entity, and a fresh data
// manager on a dialog segment of a test key (one cluster, id 1, instance 0, the master). Its
// records stand on real stack transactions: client ones made and sent by the test, server ones
// opened by the stack for pushed requests.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "sip/SipCom/SipApi.h"
#include "sip/SipCom/SipMsgApi.h"
#include "sip/SipCom/SipMsgStr.h"
#include "sip/SipDlg/SipDlgDataMgr.h"
#include "sip/SipDlg/SipDlgEntity.h"
#include "sip/SipDlg/SipDlgUtil.h"
#include "support/LogFixture.h"
#include "support/SysvIpc.h"
#include "support/TestData.h"
#include "support/sip/SipTestStack.h"

namespace sipdlgtest {

constexpr unsigned char kClust = 1;

inline SipCapaInfo capa(key_t key, uint32_t calls, uint32_t subs, uint32_t trs = 16,
                        uint8_t inst = 0) {
  SipCapaInfo c;
  memset(&c, 0, sizeof(c));
  c.mInitTrsNum = trs;
  c.mMaxCallNum = calls;
  c.mMaxSubsNum = subs;
  c.mDlgShmKey = key;
  c.mDlgTableId[0] = -1;
  c.mDlgTableId[1] = -1;
  c.mInstID = inst;
  c.mClustNum = 1;
  c.mClustIDs[0] = kClust;
  c.mCreateShm = inst == 0 ? uTrue : uFalse;
  return c;
}

inline SipTpInfo tuple(unsigned char clust = kClust) {
  return siptest::tuple(sipProtocol_udp, "10.0.0.1", 5060, "198.51.100.1", 5060, clust);
}

class DlgEnv : public qtest::LogFixture {
 protected:
  void SetUp() override {
    qtest::LogFixture::SetUp();
    siptest::StackOptions o;
    o.mTrsNum = 64;
    o.mPlugIn = true;
    mStack.reset(new siptest::SipTestStack(o));
    ASSERT_TRUE(mStack->ok());
    mStack->mSelect = sipUserType_Dialog;
    SipDlgEntity::sGetInstance()->mSipEntity = mStack->entity();
    startMgr(capa(mGuard.key(), 6, 2));
  }
  void TearDown() override {
    stopMgr();
    SipDlgEntity *e = SipDlgEntity::sGetInstance();
    memset(static_cast<void *>(e->mUsage), 0, sizeof(e->mUsage));
    e->mSipEntity = nullptr;
    for (SipMsgId id : mIds) sipMsgDelete(id);
    mStack.reset();
    qtest::LogFixture::TearDown();
  }

  void startMgr(SipCapaInfo c) {
    stopMgr();
    mgr = SipDlgDataMgr::sGetInstance();
    ASSERT_EQ(mgr->mInit(&c), sipRtn_OK);
  }
  // The segment stays with its key until the guard removes it.
  void stopMgr() {
    if (mgr == nullptr) return;
    delete mgr->mShm;
    mgr->mShm = nullptr;
    delete mgr;
    mgr = nullptr;
  }

  // The RFC 3665 INVITE as another method and CSeq, on a branch of its own.
  std::string request(SipMethod method, uint32_t cseq) {
    std::string text = qtest::readTestData("sip/flows/06-rfc3665-invite-sdp.sip");
    const std::string name = STR_SipMethod(method, uTrue);
    text.replace(0, strlen("INVITE"), name);
    size_t at = text.find("CSeq: 1 INVITE");
    text.replace(at, strlen("CSeq: 1 INVITE"), "CSeq: " + std::to_string(cseq) + " " + name);
    at = text.find("z9hG4bK74bf9");
    text.replace(at, strlen("z9hG4bK74bf9"), "z9hG4bKdlg" + std::to_string(++mBranch));
    return text;
  }
  bool stackHas(SipTrsId id) {
    SipTrsState st;
    return sipTrsGetState(mStack->entity(), id, &st) == sipRtn_OK;
  }

  // A client record of a context on a client transaction of the relay transport that has sent
  // its request, as the send path leaves it.
  SipDlgTrs *clientTrs(SipDlgTCtx *t, SipMethod method, uint32_t cseq) {
    SipEntity *e = mStack->entity();
    SipTrsId id = 0;
    if (sipCreateTrs(e, sipdlgtest::tuple(), nullptr, &id, sipUserType_Dialog) != sipRtn_OK) {
      return nullptr;
    }
    std::string text = request(method, cseq);
    SipMsgId msg = 0;
    if (sipMsgDecode(&msg, &text[0], static_cast<unsigned>(text.size())) != sipRtn_OK ||
        sipTrsSend(e, id, msg, nullptr, nullptr, nullptr) != sipRtn_OK) {
      return nullptr;
    }
    SipDlgTrs *r = t->mNewTrs(id, sipDlgUsage_Call, method, cseq, uTrue);
    if (r == nullptr || sipTrsSetTrUserPtr(e, id, r) != sipRtn_OK) return nullptr;
    t->mLinkTrs(r);
    return r;
  }
  // A server record on the server transaction the stack opened for a pushed request.
  SipDlgTrs *serverTrs(SipDlgTCtx *t, SipMethod method, uint32_t cseq) {
    size_t before = mStack->mReceived.size();
    mStack->push(request(method, cseq), sipdlgtest::tuple());
    if (mStack->mReceived.size() != before + 1) return nullptr;
    SipTrsId id = mStack->mReceived.back().mTrsId;
    return id == 0 ? nullptr : t->mSaveTrs(id, sipDlgUsage_Call, method, cseq);
  }

  SipDlgTCtx *tctx(SipDlgCTX *c) {
    SipDlgTCtx *t = nullptr;
    return mgr->mFindTCTX(c->mTDlgId, &t) == sipRtn_OK ? t : nullptr;
  }

  SipDlgCTX *orig(const char *callId = "call-1", const char *localTag = "lt1") {
    SipDlgCreateInfo info;
    memset(&info, 0, sizeof(info));
    strcpy(info.mCallID, callId);
    strcpy(info.mLocalTag, localTag);
    strcpy(info.mLocalURI, "sip:alice@atlanta.example.com");
    strcpy(info.mRemoteURI, "sip:bob@biloxi.example.com");
    strcpy(info.mReqURI, "sip:bob@biloxi.example.com");
    info.mLocalCSeq = 1;
    SipTpInfo t = tuple();
    SipDlgCTX *c = nullptr;
    EXPECT_EQ(mgr->mCreateDlg(sipDlgUsage_Call, &mUsage, &t, &info, &c), sipRtn_OK);
    return c;
  }

  SipMsgId decodeText(const std::string &text) {
    mTexts.push_back(text);
    SipMsgId id = 0;
    EXPECT_EQ(sipMsgDecode(&id, &mTexts.back()[0], static_cast<unsigned>(text.size())), sipRtn_OK)
        << text;
    mIds.push_back(id);
    return id;
  }
  SipMsgId flow(const std::string &file) {
    return decodeText(qtest::readTestData("sip/flows/" + file));
  }

  qtest::ShmGuard mGuard{qtest::sysvTestKey()};
  std::unique_ptr<siptest::SipTestStack> mStack;
  SipDlgDataMgr *mgr = nullptr;
  int mUsage = 0;
  int mBranch = 0;
  std::list<std::string> mTexts;  // decoded bodies point into their text
  std::vector<SipMsgId> mIds;
};

}  // namespace sipdlgtest

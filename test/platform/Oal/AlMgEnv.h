// A started agent manager in a world of its own: a written configuration (this block QALM,
// instance 0, on host 5 of system 2) in a fresh IPC namespace, a clock the test moves in
// 100 ms ticks, a transmit buffer, and a recording application side in place of the library
// interface: finished packs, registration and service states and reported requests.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "base/Bk/BkClock.h"
#include "base/Bk/BkTTm.h"
#include "base/Bk/BkWorld.h"
#include "platform/Oal/AlMg.h"
#include "platform/Oal/AlMgDsb.h"
#include "platform/Oal/AlMgLib.h"
#include "platform/Oal/AlMgReg.h"
#include "platform/Oal/AlMgTrs.h"
#include "platform/Oal/AlTrcMain.h"
#include "platform/Oal/AlTstMain.h"
#include "platform/Oam/OaUtil.h"
#include "platform/Scfg/Scfg.h"
#include "sim/cfgwriter/CfgWriter.h"
#include "sim/oamagent/SimOamAgent.h"
#include "support/FakeClock.h"
#include "support/Namespaces.h"

namespace almgtest {

constexpr xHostID kMe = 5;
constexpr xBlockID kQalm = 20;
constexpr OaBlkPhy kMine = {0x02001405};  // host 5, block 20, instance 0, system 2
constexpr OaBlkPhy kDm1 = {0x02003005};   // two OAM centre instances
constexpr OaBlkPhy kDm2 = {0x02013005};

// One message of a sent pack, copied out.
struct Msg {
  OaMsgHeader mHeader;
  std::vector<unsigned char> mBody;
  uint32_t code() const {
    uint32_t c = 0;
    memcpy(&c, mBody.data(), mBody.size() < 4 ? mBody.size() : 4);
    return c;
  }
};

// One pack handed to the interface.
struct Pack {
  AlDmId mDmId;
  OaMsgPackHeader mHeader;
  std::vector<Msg> mMsgs;
};

// What the application side was told.
struct Note {
  OalLib mLib;
  AlNtfy mNtfy;
  uint32_t mValue;               // the state of RegSt and SvcSt
  std::shared_ptr<OalReq> mReq;  // ReqRpt
};

struct AppSide {
  std::vector<Pack> mPacks;  // accepted by the interface
  std::vector<Note> mNotes;
  OaRtn mSendResult = oaRtnSuccess;
  int mRefused = 0;

  static OaRtn sCb(OalLib lib, AlNtfy ntfy, AlNtfyParm *parm, void *userPtr) {
    AppSide *self = static_cast<AppSide *>(userPtr);
    if (ntfy == alNtfySndAppMsg) {
      if (self->mSendResult != oaRtnSuccess) {
        self->mRefused++;
        return self->mSendResult;
      }
      self->mPacks.push_back(read(parm->mSndAppMsg));
      return oaRtnSuccess;
    }
    Note n{lib, ntfy, 0, nullptr};
    if (ntfy == alNtfyRegSt) n.mValue = parm->mRegSt;
    if (ntfy == alNtfySvcSt) n.mValue = parm->mSvcSt;
    if (ntfy == alNtfyReqRpt) {
      n.mReq = std::make_shared<OalReq>();
      memcpy(n.mReq.get(), parm->mReqRpt, sizeof(OalReq));
    }
    self->mNotes.push_back(n);
    return oaRtnSuccess;
  }

  // A pack as the agent process would read it: strictly, every byte accounted for.
  static Pack read(const AlSendAppMsg &m) {
    Pack p;
    p.mDmId = m.mDmId;
    EXPECT_GE(m.mBuffLen, OA_MSG_PACK_HEADER_LEN);
    memcpy(&p.mHeader, m.mBuff, sizeof(p.mHeader));
    EXPECT_EQ(p.mHeader.mMsgSize + OA_MSG_PACK_HEADER_LEN, m.mBuffLen);
    uint32_t off = OA_MSG_PACK_HEADER_LEN;
    for (uint32_t i = 0; i < p.mHeader.mMsgNum; i++) {
      Msg msg;
      memcpy(&msg.mHeader, m.mBuff + off, sizeof(msg.mHeader));
      off += OA_MSG_HEADER_LEN;
      msg.mBody.assign(m.mBuff + off, m.mBuff + off + msg.mHeader.mBodySize);
      off += msg.mHeader.mBodySize;
      p.mMsgs.push_back(std::move(msg));
    }
    EXPECT_EQ(off, m.mBuffLen);
    return p;
  }

  size_t count(AlNtfy ntfy) const {
    size_t n = 0;
    for (const Note &x : mNotes) n += x.mNtfy == ntfy;
    return n;
  }
};

// A received pack, built message by message.
class PackBuilder {
 public:
  PackBuilder() : mBuf(OA_MSG_PACK_HEADER_LEN, 0) {}
  // The message's header and the body bytes it announces (at most bodyBytes when given).
  PackBuilder &add(const OaMsgFmt &msg) {
    const unsigned char *raw = reinterpret_cast<const unsigned char *>(&msg);
    mBuf.insert(mBuf.end(), raw, raw + OA_MSG_HEADER_LEN + msg.mHeader.mBodySize);
    mCount++;
    return *this;
  }
  PackBuilder &bytes(const void *p, size_t n) {
    const unsigned char *b = static_cast<const unsigned char *>(p);
    mBuf.insert(mBuf.end(), b, b + n);
    return *this;
  }
  // The header: count and size as given, else as built.
  std::vector<unsigned char> &finish(int64_t count = -1, int64_t size = -1) {
    OaMsgPackHeader h{};
    h.mMsgNum = count >= 0 ? static_cast<uint32_t>(count) : mCount;
    h.mMsgSize = size >= 0 ? static_cast<uint32_t>(size) : static_cast<uint32_t>(mBuf.size() - 16);
    h.mSeqId.mFsn = 7;
    memcpy(mBuf.data(), &h, sizeof(h));
    return mBuf;
  }

 private:
  std::vector<unsigned char> mBuf;
  uint32_t mCount = 0;
};

// A message from the agent process to a module of this block.
inline std::unique_ptr<OaMsgFmt> agentMsg(OaMsgType type, OaModId dst, uint32_t bodySize = 4,
                                          uint32_t code = 0) {
  std::unique_ptr<OaMsgFmt> m(new OaMsgFmt);
  memset(m.get(), 0, sizeof(OaMsgFmt));
  m->mHeader.mType = type;
  m->mHeader.mDstId.mBlk = kMine;
  m->mHeader.mDstId.mMod = dst;
  m->mHeader.mSrcId.mBlk = kDm1;
  m->mHeader.mSrcId.mMod = oaModIdAmApp;
  m->mHeader.mBodySize = bodySize;
  memcpy(m->mBody.mBuff, &code, sizeof(code));
  return m;
}

class AlMgEnv : public testing::Test {
 protected:
  void SetUp() override {
    QTEST_OWN_NAMESPACES(CLONE_NEWIPC);
    oaUtilResetIdsForTest();
    ASSERT_TRUE(mCfg.open());
    ASSERT_TRUE(mCfg.addHost(kMe, nullptr));
    ASSERT_TRUE(mCfg.addBlock(kQalm, "QALM", 3));
    ASSERT_TRUE(mCfg.addSysParam("SYSTEMID", "2"));
    ASSERT_EQ(scfgOpen(), scfgRtnSucc);
    mOpened = true;
    qtest::installFakeClock(mClockStart);
    g_BkTTmWorld = nullptr;
    clk_id = CLOCK_MONOTONIC;
    BkWorldOpt opt;
    bkWorldOptSetDefault(bkWorld_Select, &opt);
    opt.mIsUseSignalHandler = uFalse;
    char name[] = "QALM";
    char *argv[] = {name, nullptr};
    ASSERT_EQ(bkWorldInit(bkWorld_Select, 1, argv, opt, &mWorld), bkRtn_SUCCESS);
    mTx.assign(65536, 0);
    snprintf(mBlkName, sizeof(mBlkName), "QALM");
    memset(&mOpt, 0, sizeof(mOpt));
    mOpt.mBk = mWorld;
    mOpt.mBlkInfo.mName = mBlkName;
    mOpt.mBlkInfo.mInstId = 0;
    mOpt.mLibMask = 0x06;
    mOpt.mNtfyCb.mCb = AppSide::sCb;
    mOpt.mNtfyCb.mUserPtr = &mApp;
    mDms[0] = AlDmInfo{kDm1, {alMsgBdlTypeNone, {0}}};
    mDms[1] = AlDmInfo{kDm2, {alMsgBdlTypeNone, {0}}};
    mOpt.mDmList.mDmInfoNum = 1;
    mOpt.mDmList.mDmInfo = mDms;
    mOpt.mLibInfo[oalLib_Trace].mDmId = kDm1;
    mOpt.mLibInfo[oalLib_Test].mDmId = kDm1;
  }

  void TearDown() override {
    if (mMg != nullptr) alMgTerm(mMg);
    mMg = nullptr;
    if (mWorld != nullptr) {
      delete mWorld;
      mWorld = nullptr;
      g_World = nullptr;
      g_BkTTmWorld = nullptr;
    }
    bkClockSetSource(nullptr);
    if (mOpened) scfgClose();
    mOpened = false;
    mCfg.close();
    oaUtilResetIdsForTest();
  }

  // Starts the manager with the options as the test left them.
  OaRtn start() {
    mOpt.mAppTx.mBuff = mTx.data();
    mOpt.mAppTx.mBuffLen = static_cast<uint32_t>(mTx.size());
    mOpt.mDmList.mDmInfo = mDms;
    return alMgInit(&mOpt, &mMg);
  }
  void bundling(AlMsgBdlType type, uint32_t opt) {
    for (AlDmInfo &d : mDms) d.mBdlInfo = AlMsgBdlInfo{type, {opt}};
  }

  // Moves the clock n ticks of the 100 ms wheel.
  void ticks(int n) {
    BkTTmEntity *wheel = mWorld->mMTmEntity->mTTmEnt100Msec;
    for (int i = 0; i < n; i++) {
      qtest::advanceMs(100);
      bkTTmUnitTickHandle(mWorld, wheel->mSensorTimer);
    }
  }

  OaRtn recv(std::vector<unsigned char> &pack, OaBlkPhy from = kDm1) {
    return alMgRecvMsg(mMg, &from, pack.data(), static_cast<uint32_t>(pack.size()));
  }
  OaRtn link(AlConnSt st, OaBlkPhy dm = kDm1) { return alMgRecvConnSt(mMg, &dm, st); }
  AlMgReg *reg(OalLib lib) { return mMg->mLibMnt[lib]->mRegMnt; }
  AlMgTrsEntity *sender(OaBlkPhy dm = kDm1) { return mMg->mTrsMnt->mGetTrsEntity(&dm); }

  // A registration reply or service message from the agent process.
  OaRtn agentSays(OaMsgType type, OaModId dst, uint32_t code) {
    std::unique_ptr<OaMsgFmt> m = agentMsg(type, dst, 4, code);
    return recv(PackBuilder().add(*m).finish());
  }
  // Registers a library: connect, then a successful reply.
  void registered(OalLib lib, OaModId mod) {
    ASSERT_EQ(link(alConnStConnected), oaRtnSuccess);
    ASSERT_EQ(agentSays(oaMsgTypeAlRegister, mod, oaMsgBdRetSuccess), oaRtnSuccess);
    ASSERT_EQ(reg(lib)->mRegSt, alRegStRegisterd);
  }

  // Public: tables of cases change the options through a pointer to the fixture.
 public:
  SimCfgWriter mCfg;
  timeval mClockStart = {1000, 0};  // where the clock starts; a derived fixture may move it
  bool mOpened = false;
  BkWorld *mWorld = nullptr;
  char mBlkName[8] = "QALM";
  std::vector<unsigned char> mTx;
  AlDmInfo mDms[2];
  AlInitOpt mOpt;
  AppSide mApp;
  AlMg *mMg = nullptr;
};

}  // namespace almgtest

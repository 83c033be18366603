// The application's side of the call model for the reg-event notifier and the services after
// it: the messaging host of the IPC tests (own namespaces, the IPC stand-in with the charging
// block VARA and the Diameter-interface block VEVE in the topology, both served by their roles,
// VEVE silent), a
// relay-mode SIP stack on the same stepped world with the registrar, the call manager and the
// subscription manager for "reg" running, SIP text pushed in as the load distributor would and
// captured at the relay, the context store on a test key, the main object and the
// application's record. Bindings are made directly in the registrar's store; the
// subscription manager's events run a hook of the test inside the callback, as the
// application's callback does.
#pragma once

#include <gtest/gtest.h>
#include <sys/time.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/QALM/QalmReg.h"
#include "app/QALM/QalmUtil.h"
#include "base/Util/UShmHandler.h"
#include "cscf/Vuv/BcmScscfCTX.h"
#include "cscf/Vuv/DidUror.h"
#include "platform/Ipc/IpcEntityEnv.h"
#include "sim/vara/SimVara.h"
#include "sim/veve/SimVeve.h"
#include "sip/SipCallMgr/SipCallApi.h"
#include "sip/SipCom/SipApi.h"
#include "sip/SipCom/SipMsgApi.h"
#include "sip/SipDlg/SipDlgDataMgr.h"
#include "sip/SipDlg/SipDlgEntity.h"
#include "sip/SipRegCore/SipRegBind.h"
#include "sip/SipRegCore/SipRegCore.h"
#include "sip/SipSubsMgr/SipSubsApi.h"
#include "sip/SipSubsMgr/SipSubsEntity.h"
#include "support/SysvIpc.h"

namespace qalmsubstest {

constexpr xBlockID kVara = 12;
constexpr uint8_t kClust = 1;
constexpr uint8_t kInst = ipcentitytest::kInst;

// What the stack relayed out, and what the subscription manager told the application.
struct Relayed {
  SipTpInfo mTpInfo;
  std::string mText;
};
struct SubsEvt {
  SipSubsId mSubsId;
  SipSubsEvt mEvt;
  SipMsgId mMsgId;
};
inline std::vector<Relayed> gRelayed;
inline std::vector<SubsEvt> gSubsEvts;
// Runs inside the subscription callback (the message and its text still exist).
inline std::function<void(const SubsEvt &, SipTpInfo *, char *, uint16_t)> gOnSubsEvt;

inline void relayOut(SipEntity *, SipTpId, SipTpInfo tp, char *text, uint32_t len) {
  gRelayed.push_back({tp, std::string(text, len)});
}
inline void trsRecv(SipEntity *, uint64_t, uint64_t, SipTpInfo, char *, uint32_t, void *) {}
inline void trsEvent(SipEntity *, uint64_t, SipTpInfo, SipTrsEvent, SipTrsState, void *) {}
// The registrar's events go to the application's callback only where a test runs the registrar.
inline void (*gRegEvtFn)(SipRegBindId, SipRegBindEvt, SipMsgId, SipTpInfo *, char *,
                         uint32_t) = nullptr;
inline void regEvt(SipRegBindId id, SipRegBindEvt e, SipMsgId m, SipTpInfo *tp, char *text,
                   uint32_t len) {
  if (gRegEvtFn != nullptr) gRegEvtFn(id, e, m, tp, text, len);
}
inline void callEvt(SipCallId, SipCallEvt, SipMsgId, SipTpInfo *, char *, uint16_t) {}
inline void subsEvt(SipSubsId subsId, SipSubsEvt evt, SipMsgId msgId, SipTpInfo *tp, char *text,
                    uint16_t len) {
  SubsEvt e{subsId, evt, msgId};
  gSubsEvts.push_back(e);
  if (gOnSubsEvt) gOnSubsEvt(e, tp, text, len);
}
// Every request goes to the dialog layer, a REGISTER to the registrar.
inline SipUserType selectDialog(SipEntity *, uint64_t, SipTpInfo, uint64_t msgId) {
  SipMethod method = sipMethod_INVITE;
  SipRspCls cls = sipRspCls_none;
  unsigned short code = 0;
  if (sipMsgGetType(msgId, &method, &cls, &code) == sipRtn_OK && method == sipMethod_REGISTER)
    return sipUserType_RegCore;
  return sipUserType_Dialog;
}
inline void noWait(unsigned) {}

class SubsEnv : public ipcentitytest::IpcEntityEnv {
 protected:
  void SetUp() override {
    IpcEntityEnv::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    env("X_BLOCK_L", "QALM ICSM ICRD DBRM VEVE VARA");
    env("B_VARA", "12 7600 3");
    env(std::string("H_") + ipcentitytest::kMyHost, "1 5 7 2 3 9 8 12");
    // VEVE sits in the cluster's one server on this host.
    env("S_VS1", "1 1 1 7 8");
    env("B_VEVE", "8 7300 1");
    ipcUtilConfigResetForTest();
    gRelayed.clear();
    gSubsEvts.clear();
    gOnSubsEvt = nullptr;
    gRegEvtFn = nullptr;
    UShmHandler::sSetWaitFn(noWait);
    ready();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(vara.attach(&peer));
    ASSERT_TRUE(veve.attach(&peer));
    veve.mDefault.mAction = SimVeve::Action::kSilent;
    startSip();
    if (HasFatalFailure()) return;
    startApp();
  }
  void TearDown() override {
    gOnSubsEvt = nullptr;
    gRegEvtFn = nullptr;
    for (SipMsgId id : mMsgs) sipMsgDelete(id);
    mMsgs.clear();
    g_QalmVar = nullptr;
    mUror.reset();
    mStore.reset();
    sipSubsMgrTerm();
    sipCallMgrTerm();
    sipRegCoreTerm();
    SipDlgEntity *d = SipDlgEntity::sGetInstance();
    memset(static_cast<void *>(d->mUsage), 0, sizeof(d->mUsage));
    d->mSipEntity = nullptr;
    // The dialog store is made anew for the next test, on its own segment.
    SipDlgDataMgr *dm = SipDlgDataMgr::sGetInstance();
    if (dm != nullptr) {
      delete dm->mShm;
      dm->mShm = nullptr;
      delete dm;
    }
    if (sip != nullptr) sipTerm(sip);
    sip = nullptr;
    veve.detach();
    vara.detach();
    UShmHandler::sSetWaitFn(nullptr);
    gRelayed.clear();
    gSubsEvts.clear();
    IpcEntityEnv::TearDown();
  }

  void startSip() {
    SipCapaInfo c;
    memset(&c, 0, sizeof(c));
    c.mInitTpNum = 8;
    c.mInitTrsNum = 32;
    c.mClustNum = 1;
    c.mClustIDs[0] = kClust;
    c.mInstID = kInst;
    c.mCreateShm = uTrue;
    c.mMaxBindNum = 16;
    c.mRegShmKey = mRegGuard.key();
    c.mRegTableId[0] = -1;
    c.mMaxCallNum = 8;
    c.mCallShmKey = mCallGuard.key();
    c.mCallTableId[0] = -1;
    c.mMaxSubsNum = 16;
    c.mSubsShmKey = mSubsGuard.key();
    c.mSubsTableId[0] = -1;
    c.mDlgShmKey = mDlgGuard.key();
    c.mDlgTableId[0] = -1;
    c.mDlgTableId[1] = -1;
    ASSERT_EQ(sipInit(world, trsRecv, trsEvent, &c, nullptr, &sip), sipRtn_OK);
    ASSERT_EQ(sipSetRelay(sip, relayOut, kInst), sipRtn_OK);
    SipTpId relay = 0;
    ASSERT_EQ(sipMakeRelayTp(sip, &relay), sipRtn_OK);
    ASSERT_EQ(sipAdpSetPlugIn(sip, selectDialog), sipRtn_OK);
    SipDlgEntity::sGetInstance()->mSipEntity = nullptr;
    SipRegParm rp;
    ASSERT_EQ(sipRegGetDefaultParm(&rp), sipRtn_OK);
    ASSERT_EQ(sipRegCoreInit(sip, regEvt, rp), sipRtn_OK);
    SipCallParm cp;
    ASSERT_EQ(sipCallGetDefaultParm(&cp), sipRtn_OK);
    ASSERT_EQ(sipCallMgrInit(sip, callEvt, sipCallMgrType_Message, cp), sipRtn_OK);
    SipSubsParm sp;
    ASSERT_EQ(sipSubsGetDefaultParm(&sp), sipRtn_OK);
    ASSERT_EQ(sipSubsMgrInit(sip, subsEvt, "reg", sp), sipRtn_OK);
    mCapa = c;
  }

  void startApp() {
    BcmScscfParam p;
    memset(&p, 0, sizeof(p));
    p.mMaxRegNum = 16;
    p.mMaxCallNum = 2;
    p.mMaxSubsNum = mAppSubsMax;
    p.mInitTrsNum = 8;
    p.mShmKey = static_cast<uint32_t>(mCtxGuard.key());
    p.mRegTblId = p.mCallTblId = p.mSubsTblId = -1;
    p.mClustNum = 1;
    p.mClustIDs[0] = kClust;
    p.mIsMaster = uTrue;
    mStore.reset(new BcmScscfCtxMgr(&p));
    ASSERT_EQ(mStore->mIsValid, uTrue);
    mUror.reset(new DidUror("QALM", kInst, nullptr));
    mUror->mSipEntity = sip;
    mUror->mSysType = SysType_scscf;
    mUror->mCapaInfo = mCapa;
    mUror->mMyIpcID = scfgMakeIpcID(ipcentitytest::kHost, ipcentitytest::kQalm, kInst);
    mUror->mMyIPVer = ipVer_v4;
    snprintf(mUror->mMyIP4URI, sizeof(mUror->mMyIP4URI), "%s", "192.0.2.10");
    snprintf(mUror->mMyIP6URI, sizeof(mUror->mMyIP6URI), "%s", "[2001:db8::10]");
    mUror->mMyTermPort = 5070;
    mUror->mSystemID = 7;
    memset(static_cast<void *>(&mVar), 0, sizeof(mVar));
    mVar.mBCM = mUror.get();
    mVar.mMyIpcAddr = IpcAddrID(me().value);
    mVar.mVEVE = ipcentitytest::kVeve;
    mVar.mVARA = kVara;
    g_QalmVar = &mVar;
  }

  // ---- registrar side

  // A binding of the identity with its Contact text (as stored), canonical contact, state,
  // expiry in seconds from now and associated URIs (the first the default; none: the AoR).
  SipRegBindCtx *bind(const std::string &aor, const std::string &contact,
                      const std::string &canContact,
                      SipRegBindState state = sipRegBindState_Registered, long expires = 3600,
                      std::vector<std::string> assoc = {}) {
    SipRegBindCtx *b = nullptr;
    if (sipRegGetBindCtx(kClust, kInst, &b) != uTrue || b == nullptr) return nullptr;
    snprintf(b->aor, sizeof(b->aor), "%s", aor.c_str());
    snprintf(b->contact, sizeof(b->contact), "%s", contact.c_str());
    snprintf(b->canContact, sizeof(b->canContact), "%s", canContact.c_str());
    snprintf(b->sipCallId, sizeof(b->sipCallId), "%s", "reg-call-1");
    b->bindState = state;
    timeval now;
    qalmUtilSetCurrTime(&now);
    b->timeInfo.expireTime.tv_sec = now.tv_sec + expires;
    b->timeInfo.expireTime.tv_usec = now.tv_usec;
    if (assoc.empty()) assoc.push_back(aor);
    memset(&b->assocUriList, 0, sizeof(b->assocUriList));
    for (size_t i = 0; i < assoc.size() && i < kSipRegMaxAssocUri; i++) {
      snprintf(b->assocUriList.mAssocUriList[i], sizeof(b->assocUriList.mAssocUriList[i]), "%s",
               assoc[i].c_str());
      b->assocUriList.mAssocUriCnt++;
    }
    if (sipRegInsertAorHash(b->bindId, b->aor, kClust) != uTrue) return nullptr;
    return b;
  }
  // The registration context of a binding, as the registrar's recovery makes it.
  BcmSRegCTX *regCtx(SipRegBindCtx *b, const char *pcscf = "") {
    BcmSRegCTX *c = qalmRegAssignNew4Recover(b->bindId);
    if (c != nullptr) snprintf(c->mPCSCF, sizeof(c->mPCSCF), "%s", pcscf);
    return c;
  }

  // ---- SIP side

  static SipTpInfo tuple() {
    SipTpInfo t;
    memset(&t, 0, sizeof(t));
    t.mProtocol = sipProtocol_udp;
    snprintf(t.mLocalAddr.mHost.mValue, sizeof(t.mLocalAddr.mHost.mValue), "%s", "192.0.2.10");
    t.mLocalAddr.mHost.mType = sipHostType_IPv4;
    t.mLocalAddr.mPort = 5070;
    snprintf(t.mRemoteAddr.mHost.mValue, sizeof(t.mRemoteAddr.mHost.mValue), "%s", "198.51.100.1");
    t.mRemoteAddr.mHost.mType = sipHostType_IPv4;
    t.mRemoteAddr.mPort = 5060;
    t.mClusterId = kClust;
    return t;
  }
  // A watcher's SUBSCRIBE for the identity (RFC 3680 form) with extra header lines.
  static std::string subscribe(const std::string &aor, const std::string &callId, uint32_t cseq,
                               const std::string &extra, const std::string &toTag = "",
                               uint32_t expires = 600, const std::string &event = "reg") {
    std::string t = "SUBSCRIBE " + aor + " SIP/2.0\r\n";
    t += "Via: SIP/2.0/UDP pcscf.visited.example.net:5060;branch=z9hG4bKsub" + callId +
         std::to_string(cseq) + "\r\n";
    t += "Max-Forwards: 70\r\n";
    t += "From: <" + aor + ">;tag=w" + callId + "\r\n";
    t += "To: <" + aor + ">" + (toTag.empty() ? "" : ";tag=" + toTag) + "\r\n";
    t += "Call-ID: " + callId + "\r\n";
    t += "CSeq: " + std::to_string(cseq) + " SUBSCRIBE\r\n";
    t += "Contact: <sip:watcher@198.51.100.1:5060>\r\n";
    t += "Event: " + event + "\r\n";
    t += "Expires: " + std::to_string(expires) + "\r\n";
    t += extra;
    t += "Content-Length: 0\r\n\r\n";
    return t;
  }
  SipRtn push(const std::string &text) {
    std::string copy = text;
    const SipRtn r = sipTpPushMsg(sip, tuple(), &copy[0], static_cast<unsigned>(copy.size()));
    run(20);
    return r;
  }
  // Texts relayed since index from whose start line begins so.
  static std::vector<std::string> relayedSince(size_t from, const std::string &start) {
    std::vector<std::string> v;
    for (size_t i = from; i < gRelayed.size(); ++i)
      if (gRelayed[i].mText.compare(0, start.size(), start) == 0) v.push_back(gRelayed[i].mText);
    return v;
  }
  // The first value of a header in a text; "-" when absent.
  static std::string header(const std::string &text, const std::string &name) {
    const size_t at = text.find("\r\n" + name + ":");
    if (at == std::string::npos) return "-";
    size_t from = at + 2 + name.size() + 1;
    while (from < text.size() && text[from] == ' ') from++;
    return text.substr(from, text.find("\r\n", from) - from);
  }
  static std::string body(const std::string &text) {
    const size_t at = text.find("\r\n\r\n");
    return at == std::string::npos ? std::string() : text.substr(at + 4);
  }
  // A request decoded into a message deleted at the end of the test.
  SipMsgId decode(const std::string &text) {
    std::string copy = text;
    SipMsgId id = 0;
    if (sipMsgDecode(&id, &copy[0], static_cast<unsigned>(copy.size())) != sipRtn_OK) return 0;
    mMsgs.push_back(id);
    return id;
  }

  qtest::ShmGuard mRegGuard{qtest::sysvTestKey()};
  qtest::ShmGuard mCallGuard{qtest::sysvTestKey()};
  qtest::ShmGuard mSubsGuard{qtest::sysvTestKey()};
  qtest::ShmGuard mCtxGuard{qtest::sysvTestKey()};
  qtest::ShmGuard mDlgGuard{qtest::sysvTestKey()};
  SipEntity *sip = nullptr;
  SipCapaInfo mCapa;
  // The application's subscription contexts (identities watched); the stack holds 16
  // subscriptions. Set before SetUp.
  uint32_t mAppSubsMax = 16;
  std::unique_ptr<BcmScscfCtxMgr> mStore;
  std::unique_ptr<DidUror> mUror;
  QalmVar mVar;
  SimVara vara;
  SimVeve veve;
  std::vector<SipMsgId> mMsgs;
};

}  // namespace qalmsubstest

// The registrar started through its public start-up on a relay test stack (fake clock held),
// REGISTERs pushed as the load distributor would, and an application that records every event.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "sip/SipRegCore/SipRegBind.h"
#include "sip/SipRegCore/SipRegCore.h"
#include "sip/SipRegCore/SipRegEntity.h"
#include "support/LogFixture.h"
#include "support/SysvIpc.h"
#include "support/sip/SipTestStack.h"

namespace sipregtest {

struct AppEvt {
  SipRegBindId mBindId;
  SipRegBindEvt mEvt;
  SipMsgId mMsgId;
};
inline std::vector<AppEvt> gApp;
inline void appEvt(SipRegBindId id, SipRegBindEvt evt, SipMsgId msgId, SipTpInfo *, char *,
                   uint32_t) {
  gApp.push_back({id, evt, msgId});
}

class RegFlow : public qtest::LogFixture {
 public:
  void SetUp() override {
    qtest::LogFixture::SetUp();
    gApp.clear();
    siptest::StackOptions opt;
    opt.mUsers = false;
    opt.mPlugIn = true;
    opt.mMaxBindNum = 16;
    opt.mTrsNum = 256;
    opt.mRegShmKey = mGuard.key();
    opt.mCreateShm = true;
    opt.mRelay = mRelay;
    mStack.reset(new siptest::SipTestStack(opt));
    ASSERT_TRUE(mStack->ok());
    mStack->mSelect = sipUserType_RegCore;
    ASSERT_EQ(sipRegGetDefaultParm(&mParm), sipRtn_OK);
    snprintf(mParm.mServiceRte, sizeof(mParm.mServiceRte),
             "<sip:orig@scscf.biloxi.example.com;lr>");
  }
  void TearDown() override {
    sipRegCoreTerm();
    mStack.reset();
    qtest::LogFixture::TearDown();
  }
  void start() { ASSERT_EQ(sipRegCoreInit(mStack->entity(), appEvt, mParm), sipRtn_OK); }

  struct Req {
    std::string user = "bob";
    std::string contact = "<sip:bob@192.0.2.10>";
    std::string callId = "1j9FpLxk3uxtm8tn@biloxi.example.com";
    int cseq = 1;
    std::string branch = "z9hG4bKnashds7";
    std::string extra;  // header lines
  };

  std::string text(const Req &r) const {
    return "REGISTER sip:biloxi.example.com SIP/2.0\r\n"
           "Via: SIP/2.0/UDP 192.0.2.10:5060;branch=" +
           r.branch +
           "\r\n"
           "Max-Forwards: 70\r\n"
           "From: <sip:" +
           r.user + "@biloxi.example.com>;tag=a73kszlfl\r\nTo: <sip:" + r.user +
           "@biloxi.example.com>\r\nCall-ID: " + r.callId + "\r\nCSeq: " + std::to_string(r.cseq) +
           " REGISTER\r\n" + (r.contact.empty() ? "" : "Contact: " + r.contact + "\r\n") + r.extra +
           "Content-Length: 0\r\n\r\n";
  }

  // Pushes one REGISTER; the whole answer relayed for it, "" when none.
  std::string push(const Req &r) { return pushText(text(r)); }
  std::string pushText(const std::string &msg) {
    const size_t before = mStack->mRelayed.size();
    EXPECT_EQ(
        mStack->push(msg, siptest::tuple(sipProtocol_udp, "192.0.2.1", 5060, "192.0.2.10", 5060)),
        sipRtn_OK);
    return lastSince(before);
  }
  // The next REGISTER of the same registration: a higher CSeq on a new transaction.
  static Req next(Req r, const std::string &extra) {
    ++r.cseq;
    static int sBranch = 0;
    r.branch = "z9hG4bKnext" + std::to_string(++sBranch);
    r.extra = extra;
    return r;
  }
  // An Authorization header line with the parameters given.
  static std::string authz(const std::string &params) {
    return "Authorization: Digest " + params + "\r\n";
  }
  // The events reported since n.
  static std::vector<SipRegBindEvt> evtsSince(size_t n) {
    std::vector<SipRegBindEvt> out;
    for (size_t i = n; i < gApp.size(); ++i) out.push_back(gApp[i].mEvt);
    return out;
  }
  std::string lastSince(size_t before) const {
    if (mStack->mRelayed.size() == before) return "";
    return mStack->mRelayed.back().mText;
  }
  // The text relayed by a command.
  template <typename F>
  std::string sent(F f) {
    const size_t before = mStack->mRelayed.size();
    f();
    return lastSince(before);
  }
  static std::string status(const std::string &msg) { return msg.substr(0, msg.find("\r\n")); }

  // A new binding in Registering through an initial REGISTER; 0 on failure.
  SipRegBindId registering(const Req &r) {
    const size_t n = gApp.size();
    EXPECT_EQ(push(r), "");
    if (gApp.size() != n + 1 || gApp.back().mEvt != sipRegBindEvt_Registering) return 0;
    return gApp.back().mBindId;
  }

  // Entries of the AOR index record, -1 when the AOR has none.
  int countOf(const char *aor, uint8_t clust = 1) {
    SipRegAor2Bind *rec = nullptr;
    return sipRegGetAor2Bind(aor, clust, &rec) == uTrue ? rec->mBindCnt : -1;
  }

  // An associated URI list of the texts given, its default entry def.
  static SipRegAssocUriList uris(const std::vector<std::string> &list, uint8_t def = 0) {
    SipRegAssocUriList l;
    memset(&l, 0, sizeof(l));
    l.mAssocUriCnt = static_cast<uint8_t>(list.size());
    l.mDefaultAorIdx = def;
    for (size_t i = 0; i < list.size(); ++i) {
      snprintf(l.mAssocUriList[i], sizeof(l.mAssocUriList[i]), "%s", list[i].c_str());
    }
    return l;
  }
  // The AOR index finds the binding id under aor when found, nothing when not.
  static void expectFound(const char *aor, SipRegBindId id, bool found) {
    SCOPED_TRACE(aor);
    SipRegAor2Bind rec;
    memset(&rec, 0, sizeof(rec));
    EXPECT_EQ(sipRegFindBindingByAor(aor, 1, &rec), found ? sipRtn_OK : sipRtn_NotExist);
    if (found) {
      EXPECT_EQ(rec.mBindList[0], id);
    }
  }

  SipRegBindCtx *ctx(SipRegBindId id) {
    SipRegBindCtx *b = nullptr;
    return sipRegFindBindCtx(id, &b) == uTrue ? b : nullptr;
  }

  static SipAuthInfo md5(const char *prid, const char *realm, const char *passwd, int qops) {
    SipAuthInfo v;
    memset(&v, 0, sizeof(v));
    snprintf(v.mPrid, sizeof(v.mPrid), "%s", prid);
    snprintf(v.mRealm, sizeof(v.mRealm), "%s", realm);
    v.mAlg = sipDigestAlg_MD5;
    v.mQopCnt = static_cast<uint8_t>(qops);
    v.mQop[0] = sipDigestQop_Auth;
    snprintf(v.u.digestMD5.u.mPasswd, sizeof(v.u.digestMD5.u.mPasswd), "%s", passwd);
    return v;
  }

  qtest::ShmGuard mGuard{qtest::sysvTestKey()};
  bool mRelay = true;  // the stack's own sockets when false
  std::unique_ptr<siptest::SipTestStack> mStack;
  SipRegParm mParm;
};

}  // namespace sipregtest

// The dialog layer registered with a relay-mode test stack, with recording usages and a
// scripted far end. The usages record every callback in order (Created binds the usage by
// default); the far end builds requests to the layer and answers the requests the layer sent
// (captured from the relay) with chosen tags and extra headers (RSeq, Require,
// Session-Expires, credentials). The unusual-message trace is recorded too.
#pragma once

#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "SipDlgTestEnv.h"
#include "sip/SipCom/SipUtil.h"
#include "sip/SipDlg/SipDlgEntity.h"

namespace sipdlgtest {

// One callback a usage received.
struct UsageCall {
  enum Kind { Created, Trace, Msg, TrsEvent } mKind;
  SipDlgUsage mUsage;
  SipDlgId mDlgId;
  SipMsgId mMsgId;
  std::string mText;
  bool mIsSend;
  bool mIsRetrans;
  SipDlgTrsEvent mTrsEvent;
  void *mUsageInfo;
};

struct Unusual {
  bool mIsSend;
  bool mIsRetrans;
  std::string mText;
};

// Extra header lines: name and value.
using Headers = std::vector<std::pair<std::string, std::string>>;

class LayerEnv;
inline LayerEnv *&layerEnv() {
  static LayerEnv *env = nullptr;
  return env;
}

class LayerEnv : public DlgEnv {
 public:
  std::vector<UsageCall> mCalls;
  std::vector<Unusual> mUnusual;
  bool mBindOnCreate = true;
  // Runs inside the usage's message callback while the message exists.
  std::function<void(const UsageCall &)> mOnMsg;
  std::function<void(const UsageCall &)> mOnTrsEvent;
  int mCallInfo = 0;  // the usages' values bound to dialogs
  int mSubsInfo = 0;

 protected:
  void SetUp() override {
    setUpUnregistered();
    ASSERT_EQ(SipDlgEntity::sGetInstance()->mInit(mStack->entity(), usage(sipDlgUsage_Call)),
              sipRtn_OK);
  }
  void setUpUnregistered() {
    DlgEnv::SetUp();
    SipDlgEntity::sGetInstance()->mSipEntity = nullptr;
    layerEnv() = this;
    ASSERT_EQ(sipSetUnusualTraceFn(mStack->entity(), sUnusual), sipRtn_OK);
    mStack->mSelect = sipUserType_Dialog;
  }
  void TearDown() override {
    layerEnv() = nullptr;
    DlgEnv::TearDown();
  }

  SipDlgUsageInfo usage(SipDlgUsage u, bool trace = true) {
    SipDlgUsageInfo i;
    memset(&i, 0, sizeof(i));
    i.mUsage = u;
    const bool call = u != sipDlgUsage_Subscription;
    i.mMsgRecvFn = call ? sMsg<sipDlgUsage_Call> : sMsg<sipDlgUsage_Subscription>;
    i.mTrsEventFn = call ? sTrsEvent<sipDlgUsage_Call> : sTrsEvent<sipDlgUsage_Subscription>;
    i.mEventFn = call ? sEvent<sipDlgUsage_Call> : sEvent<sipDlgUsage_Subscription>;
    i.mTraceFn = !trace ? nullptr
                 : call ? sTrace<sipDlgUsage_Call>
                        : sTrace<sipDlgUsage_Subscription>;
    return i;
  }

  unsigned dialogs() {
    unsigned n = 0;
    mgr->mGetDlgNum(kClust, &n);
    return n;
  }
  SipDlgCTX *dialog(SipDlgId id) {
    SipDlgCTX *c = nullptr;
    return mgr->mFindDlg(id, &c) == sipRtn_OK ? c : nullptr;
  }
  std::vector<UsageCall> callsOf(UsageCall::Kind k) const {
    std::vector<UsageCall> v;
    for (const UsageCall &c : mCalls) {
      if (c.mKind == k) v.push_back(c);
    }
    return v;
  }

  static int statusOf(const std::string &text) {
    if (text.compare(0, 8, "SIP/2.0 ") != 0) return 0;
    return atoi(text.c_str() + 8);
  }
  static std::string startOf(const std::string &text) { return text.substr(0, text.find("\r\n")); }
  // Texts relayed out since index from, by their start line's beginning.
  std::vector<std::string> relayedSince(size_t from, const std::string &start) const {
    std::vector<std::string> v;
    for (size_t i = from; i < mStack->mRelayed.size(); ++i) {
      if (mStack->mRelayed[i].mText.compare(0, start.size(), start) == 0) {
        v.push_back(mStack->mRelayed[i].mText);
      }
    }
    return v;
  }

  // ---- the far end ----

  // A request of Alice's to Bob (RFC 3665 INVITE as another method), with the given branch,
  // Call-ID, From tag, To tag (none when empty) and extra headers.
  static std::string farRequest(SipMethod method, uint32_t cseq, const std::string &branch,
                                const std::string &callId = kCallId,
                                const std::string &fromTag = kAliceTag,
                                const std::string &toTag = "", const Headers &extra = {}) {
    const std::string m = STR_SipMethod(method, uTrue);
    std::string t = m + " sip:bob@biloxi.example.com SIP/2.0\r\n";
    t += "Via: SIP/2.0/UDP client.atlanta.example.com:5060;branch=" + branch + "\r\n";
    t += "Max-Forwards: 70\r\n";
    t += "From: Alice <sip:alice@atlanta.example.com>;tag=" + fromTag + "\r\n";
    t += "To: Bob <sip:bob@biloxi.example.com>" + (toTag.empty() ? "" : ";tag=" + toTag) + "\r\n";
    t += "Call-ID: " + callId + "\r\n";
    t += "CSeq: " + std::to_string(cseq) + " " + m + "\r\n";
    t += "Contact: <sip:alice@client.atlanta.example.com>\r\n";
    for (const auto &h : extra) t += h.first + ": " + h.second + "\r\n";
    t += "Content-Length: 0\r\n\r\n";
    return t;
  }
  SipRtn pushInvite(const std::string &branch = "z9hG4bKinv1", const std::string &callId = kCallId,
                    const std::string &fromTag = kAliceTag, const Headers &extra = {}) {
    return mStack->push(farRequest(sipMethod_INVITE, 1, branch, callId, fromTag, "", extra),
                        tuple());
  }
  // The far end's answer to a request the layer sent: its Via, From, To (with toTag), Call-ID
  // and CSeq, a Contact and the extra headers.
  static std::string farResponse(const std::string &request, int code, const std::string &toTag,
                                 const Headers &extra = {}) {
    std::string t = "SIP/2.0 " + std::to_string(code) + " Answer\r\n";
    size_t at = 0;
    while ((at = request.find("\r\n", at)) != std::string::npos) {
      at += 2;
      size_t end = request.find("\r\n", at);
      if (end == std::string::npos || end == at) break;
      std::string line = request.substr(at, end - at);
      auto starts = [&](const char *h) { return line.compare(0, strlen(h), h) == 0; };
      if (starts("Via:") || starts("From:") || starts("Call-ID:") || starts("CSeq:") ||
          starts("Record-Route:")) {
        t += line + "\r\n";
      } else if (starts("To:")) {
        const bool tagged = line.find(";tag=") != std::string::npos;
        t += line + (toTag.empty() || tagged ? "" : ";tag=" + toTag) + "\r\n";
      }
    }
    t += "Contact: <sip:bob@client.biloxi.example.com>\r\n";
    for (const auto &h : extra) t += h.first + ": " + h.second + "\r\n";
    t += "Content-Length: 0\r\n\r\n";
    return t;
  }

  // ---- the usage's side ----

  // A response of the usage on the dialog's server transaction of method and cseq, To tag
  // toTag, with a Contact and the extra headers; sent through the layer.
  SipRtn respond(SipDlgId dlgId, int code, SipMethod method = sipMethod_INVITE, uint32_t cseq = 1,
                 const std::string &toTag = kBobTag, const Headers &extra = {}) {
    SipDlgCTX *c = dialog(dlgId);
    SipDlgTCtx *t = c == nullptr ? nullptr : tctx(c);
    SipDlgTrs *trs = t == nullptr ? nullptr : t->mFindTrs(method, cseq, uFalse);
    if (trs == nullptr) return sipRtn_NotExist;
    SipMsgId msg = 0;
    SipRtn rc = sipTrsMakeResponse(mStack->entity(), static_cast<unsigned>(code), trs->mTrsId, &msg,
                                   nullptr);
    if (rc != sipRtn_OK) return rc;
    SipFromTo to;
    memset(&to, 0, sizeof(to));
    if ((rc = sipMsgGetValue(msg, sipMsgPDU_To, &to, sizeof(to), 0)) == sipRtn_OK) {
      snprintf(to.mTag, sizeof(to.mTag), "%s", toTag.c_str());
      to.bit_mask |= SipFromTo_tag_present;
      rc = sipMsgChgValue(msg, sipMsgPDU_To, &to, sizeof(to), 0);
    }
    Headers all = extra;
    all.insert(all.begin(), {"Contact", "<sip:bob@client.biloxi.example.com>"});
    for (const auto &h : all) {
      if (rc != sipRtn_OK) break;
      std::string v = h.second;
      rc = sipMsgAddHdrValue(msg, h.first.c_str(),
                             SipMsgHdrValue{&v[0], static_cast<uint32_t>(v.size())}, uTrue);
    }
    if (rc == sipRtn_OK) rc = SipDlgEntity::sGetInstance()->mProcSendMsg(dlgId, msg);
    if (rc != sipRtn_OK) sipMsgDelete(msg);
    return rc;
  }
  // A request of the usage in its dialog, decoded from text; sent through the layer.
  SipRtn sendText(SipDlgId dlgId, const std::string &text) {
    std::string copy = text;
    SipMsgId msg = 0;
    SipRtn rc = sipMsgDecode(&msg, &copy[0], static_cast<unsigned>(copy.size()));
    if (rc != sipRtn_OK) return rc;
    rc = SipDlgEntity::sGetInstance()->mProcSendMsg(dlgId, msg);
    if (rc != sipRtn_OK) sipMsgDelete(msg);
    return rc;
  }

  static constexpr const char *kCallId = "3848276298220188511@atlanta.example.com";
  static constexpr const char *kAliceTag = "9fxced76sl";
  static constexpr const char *kBobTag = "8321234356";

 private:
  static void record(UsageCall c) {
    LayerEnv *env = layerEnv();
    if (env == nullptr) return;
    env->mCalls.push_back(c);
  }
  template <SipDlgUsage U>
  static void sMsg(SipEntity *, SipDlgId dlgId, SipMsgId msgId, SipTpInfo, void *info, char *text,
                   unsigned len) {
    UsageCall c{UsageCall::Msg, U,     dlgId, msgId, std::string(text ? text : "", len),
                false,          false, {},    info};
    record(c);
    if (layerEnv() != nullptr && layerEnv()->mOnMsg) layerEnv()->mOnMsg(c);
  }
  template <SipDlgUsage U>
  static void sTrsEvent(SipEntity *, SipDlgId dlgId, SipDlgTrsEvent ev, void *info) {
    UsageCall c{UsageCall::TrsEvent, U, dlgId, 0, "", false, false, ev, info};
    record(c);
    if (layerEnv() != nullptr && layerEnv()->mOnTrsEvent) layerEnv()->mOnTrsEvent(c);
  }
  template <SipDlgUsage U>
  static void sEvent(SipEntity *, SipDlgId dlgId, SipDlgEvent event, SipTpInfo, void *info, char *,
                     char *) {
    LayerEnv *env = layerEnv();
    if (env == nullptr || event != sipDlgEvent_Created) return;
    record({UsageCall::Created, U, dlgId, 0, "", false, false, {}, info});
    if (!env->mBindOnCreate) return;
    SipDlgCTX *c = env->dialog(dlgId);
    if (c != nullptr) {
      c->mBindUsage(U, U == sipDlgUsage_Call ? &env->mCallInfo : &env->mSubsInfo, uFalse);
    }
  }
  template <SipDlgUsage U>
  static void sTrace(SipEntity *, SipDlgId dlgId, SipTraceInfo info, void *usageInfo,
                     SipMsgId msgId) {
    record({UsageCall::Trace,
            U,
            dlgId,
            msgId,
            std::string(info.mEncMsg ? info.mEncMsg : "", info.mEncMsg ? info.mEncMsgLen : 0),
            info.mIsSend == uTrue,
            info.mIsRetrans == uTrue,
            {},
            usageInfo});
  }
  static void sUnusual(SipEntity *, SipTraceInfo info) {
    LayerEnv *env = layerEnv();
    if (env == nullptr) return;
    env->mUnusual.push_back(
        {info.mIsSend == uTrue, info.mIsRetrans == uTrue,
         std::string(info.mEncMsg ? info.mEncMsg : "", info.mEncMsg ? info.mEncMsgLen : 0)});
  }
};

}  // namespace sipdlgtest

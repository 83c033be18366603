// SIP text between the stack (relay mode) and the load distributor, and its service events.
#include <cstring>
#include <string>
#include <vector>

#include "base/Util/ULog.h"
#include "cscf/Vuv/BcmHandler.h"
#include "cscf/Vuv/BcmUtil.h"
#include "cscf/Vuv/DidUror.h"
#include "platform/Gss/GssApi.h"
#include "platform/Gss/GssEntity.h"
#include "platform/Sldc/SldcApp.h"
#include "sip/SipCom/SipApi.h"
#include "sip/SipCom/SipUtil.h"

namespace {

// Header and the text part of the outgoing record before the text itself.
constexpr uint32_t kOutHead = offsetof(SldOutSIPMsg, mSIPMsg);  // 116
constexpr uint32_t kInHead = offsetof(SldInSIPMsg, mSIPMsg);    // 256
constexpr uint32_t kDropShow = 100;

// The one outgoing buffer, kept for the life of the process.
SldMsg *outBuffer() {
  static SldMsg *buf = new SldMsg();
  return buf;
}

// SIP text held back until the step that made it has written and reported its changes.
struct BcmSldcHeld {
  SipTpInfo mTp;
  std::string mText;
};
uint32_t g_BcmSldcHold = 0;
std::vector<BcmSldcHeld> &bcmSldcHeld() {
  static std::vector<BcmSldcHeld> *held = new std::vector<BcmSldcHeld>();
  return *held;
}

// One received message's pass: the sync client holds its messages and the SIP text made waits,
// so that the pass's commits leave in one write, before its text.
uint32_t g_BcmSldcPass = 0;
std::vector<char> &bcmSldcPassOut() {
  static std::vector<char> *out = new std::vector<char>();
  return *out;
}

// The outgoing record, as built, to the distributor.
void sendOut(const char *fn, SldMsg *m, const SipTpInfo &tpInfo) {
  DidUror *u = DidUror::sInstance;
  BkRtn rtn = sldcSend(u->mSldcEntity, m);
  if (rtn != bkRtn_SUCCESS) {
    ULOG(APP, MIN, "<%s> : sldcSend Fail() err(%u:%s)", fn, static_cast<unsigned>(rtn),
         bkUtilRtn2Str(rtn));
    return;
  }
  const SldOutSIPMsg &b = m->mBody.mOutSIPMsg;
  ULOG(APP, DEB3, "<%s> : sldcSend OK.Tp(%s) msgLen(%u) comp(%u) dscp(%x)", fn,
       STR_SipTpInfo(&tpInfo), b.mSIPMsgLen, static_cast<unsigned>(b.mIsSigComp),
       static_cast<unsigned>(b.mDSCP));
  ULOG(APP, DEB1, "<%s> end", fn);
}

void dropLine(const char *fn, const SipTpInfo &tp, const char *msg, uint32_t len) {
  ULOG(APP, MIN, "<%s> : Drop message Tp(%s) msgLen(%u)\n%.*s", fn, STR_SipTpInfo(&tp), len,
       static_cast<int>(len < kDropShow ? len : kDropShow), msg != nullptr ? msg : "");
}

}  // namespace

void bcmSipTpRelayFn(SipEntity *, SipTpId, SipTpInfo tpInfo, char *pMsg, uint32_t msgLen) {
  const char *fn = "bcmSipTpRelayFn";
  ULOG(APP, DEB1, "<%s> begin", fn);
  if (g_BcmSldcHold > 0) {
    bcmSldcHeld().push_back(BcmSldcHeld{
        tpInfo, std::string(pMsg != nullptr ? pMsg : "", pMsg != nullptr ? msgLen : 0)});
    ULOG(APP, DEB3, "<%s> : held until the changes are reported. msgLen(%u)", fn, msgLen);
    return;
  }
  DidUror *u = DidUror::sInstance;
  if (u == nullptr || u->mSldcService != uTrue) {
    ULOG(APP, MIN, "<%s> : Sldc is NOT serviceable", fn);
    dropLine(fn, tpInfo, pMsg, msgLen);
    return;
  }
  SldMsg *m = outBuffer();
  memset(&m->mHeader, 0, sizeof(m->mHeader));
  m->mHeader.mMsgType = sldMsgTypeOutSIPMsg;
  m->mHeader.mLen = kOutHead + msgLen;
  m->mHeader.mUserIdx = 0;
  m->mHeader.mSrc.mVC = tpInfo.mClusterId;
  m->mHeader.mSrc.mInst = u->mInstID;
  m->mHeader.mDest.mVC = 0;
  m->mHeader.mDest.mInst = 0;
  SldOutSIPMsg &b = m->mBody.mOutSIPMsg;
  memset(&b, 0, kOutHead);
  b.mProt = bcmUtilSipProt2SldProt(tpInfo.mProtocol);
  b.mIPver = tpInfo.mRemoteAddr.mHost.mType == sipHostType_IPv6 ? bkIPvModeV6 : bkIPvModeV4;
  bcmUtilSipAddr2SldTpAddr(tpInfo.mLocalAddr, &b.mSrc);
  bcmUtilSipAddr2SldTpAddr(tpInfo.mRemoteAddr, &b.mDest);
  b.mIsSigComp = tpInfo.mIsSigComp;
  b.mDSCP = u->mDSCP;
  b.mSIPMsgLen = msgLen;
  if (msgLen > SLD_MAX_SIP_MSG_LEN) {
    ULOG(APP, MIN, "<%s> : Too large message length(%u) > max(%u)", fn, msgLen,
         SLD_MAX_SIP_MSG_LEN);
    dropLine(fn, tpInfo, pMsg, msgLen);
    return;
  }
  if (msgLen > 0 && pMsg != nullptr) memcpy(b.mSIPMsg, pMsg, msgLen);
  // The changes this message tells of reach the sync server before it leaves: a client is
  // never answered for a change the mate could miss when this process dies.
  // (Without the sync server the changes wait in the queue, as at any other commit.)
  if (u->mGssEntity != nullptr && u->mGssEntity->mIsConnected() == uTrue)
    gssAppCommit(u->mGssEntity);
  if (g_BcmSldcPass > 0) {
    // The record waits, with the address it was made for, for the end of the pass.
    std::vector<char> &out = bcmSldcPassOut();
    const size_t at = out.size();
    const size_t len = offsetof(SldMsg, mBody) + kOutHead + msgLen;
    out.resize(at + sizeof(SipTpInfo) + len);
    memcpy(&out[at], &tpInfo, sizeof(SipTpInfo));
    memcpy(&out[at + sizeof(SipTpInfo)], m, len);
    return;
  }
  sendOut(fn, m, tpInfo);
}

void bcmSldcPassBegin() {
  if (g_BcmSldcPass++ > 0) return;
  DidUror *u = DidUror::sInstance;
  if (u != nullptr && u->mGssEntity != nullptr) u->mGssEntity->mHoldOut();
}

void bcmSldcPassEnd() {
  if (g_BcmSldcPass == 0 || --g_BcmSldcPass > 0) return;
  DidUror *u = DidUror::sInstance;
  if (u != nullptr && u->mGssEntity != nullptr) u->mGssEntity->mReleaseOut();
  std::vector<char> held;
  held.swap(bcmSldcPassOut());
  SldMsg *m = outBuffer();
  for (size_t at = 0; at + sizeof(SipTpInfo) + offsetof(SldMsg, mBody) + kOutHead <= held.size();) {
    SipTpInfo tp;
    memcpy(&tp, &held[at], sizeof(tp));
    at += sizeof(tp);
    SldMsgHeader h;
    memcpy(&h, &held[at], sizeof(h));
    const size_t len = offsetof(SldMsg, mBody) + h.mLen;
    memcpy(static_cast<void *>(m), &held[at], len);
    at += len;
    if (u != nullptr) sendOut("bcmSipTpRelayFn", m, tp);
  }
  // The buffer is kept for the next pass.
  held.clear();
  if (bcmSldcPassOut().empty()) held.swap(bcmSldcPassOut());
}

void bcmSldcHold() { g_BcmSldcHold++; }

void bcmSldcRelease() {
  if (g_BcmSldcHold == 0 || --g_BcmSldcHold > 0) return;
  std::vector<BcmSldcHeld> held;
  held.swap(bcmSldcHeld());
  // Each text goes out as it would have: the queue committed before it.
  for (BcmSldcHeld &h : held)
    bcmSipTpRelayFn(nullptr, 0, h.mTp, h.mText.empty() ? nullptr : &h.mText[0],
                    static_cast<uint32_t>(h.mText.size()));
}

void bcmSldcMsgHandler(SldcEntity *, SldMsg *pMsg, void *) {
  const char *fn = "bcmSldcMsgHandler";
  DidUror *u = DidUror::sInstance;
  if (pMsg == nullptr || u == nullptr) {
    ULOG(APP, MIN, "<%s> : null input. msg(%p) instance(%p)", fn, static_cast<void *>(pMsg),
         static_cast<void *>(u));
    return;
  }
  if (pMsg->mHeader.mMsgType != sldMsgTypeInSIPMsg) {
    ULOG(APP, DEB0, "<%s> : Not implemented type(%u)", fn,
         static_cast<unsigned>(pMsg->mHeader.mMsgType));
    return;
  }
  uint8_t clust = pMsg->mHeader.mDest.mVC;
  if (u->mIsInService(clust) != uTrue) {
    ULOG(APP, MIN, "<%s> : Cannot Service... ClustID(%u)", fn, static_cast<unsigned>(clust));
    return;
  }
  SldInSIPMsg &b = pMsg->mBody.mInSIPMsg;
  // The text and its terminator stay inside what arrived and inside the record.
  if (pMsg->mHeader.mLen < kInHead || b.mSIPMsgLen > pMsg->mHeader.mLen - kInHead ||
      b.mSIPMsgLen >= SLD_MAX_SIP_MSG_LEN) {
    ULOG(APP, MIN, "<%s> : Invalid message length(%u) body(%u) max(%u)", fn, b.mSIPMsgLen,
         pMsg->mHeader.mLen, SLD_MAX_SIP_MSG_LEN - 1);
    return;
  }
  SipTpInfo tp;
  memset(&tp, 0, sizeof(tp));
  tp.mProtocol = bcmUtilSldProt2SipProt(b.mProt);
  bcmUtilSldTpAddr2SipAddr(b.mIPver, b.mDest, &tp.mLocalAddr);
  bcmUtilSldTpAddr2SipAddr(b.mIPver, b.mSrc, &tp.mRemoteAddr);
  tp.mClusterId = clust;
  tp.mIsSigComp = b.mIsSigComp;
  b.mSIPMsg[b.mSIPMsgLen] = '\0';
  ULOG(APP, DEB3, "<%s> : Clust(%u) Src(%s,%u) Dest(%s,%u) IsSigComp(%u)  msgLen(%u)\n%.*s", fn,
       static_cast<unsigned>(clust), tp.mRemoteAddr.mHost.mValue,
       static_cast<unsigned>(tp.mRemoteAddr.mPort), tp.mLocalAddr.mHost.mValue,
       static_cast<unsigned>(tp.mLocalAddr.mPort), static_cast<unsigned>(b.mIsSigComp),
       b.mSIPMsgLen, static_cast<int>(b.mSIPMsgLen), b.mSIPMsg);
  // The VDN may arrive without its terminator: taken within its field.
  char vdn[sizeof(b.mVDN) + 1];
  size_t n = strnlen(b.mVDN, sizeof(b.mVDN));
  memcpy(vdn, b.mVDN, n);
  vdn[n] = '\0';
  u->mSetSldExtInfo(b.mIsWCardMatch, vdn);
  bcmSldcPassBegin();
  sipTpPushMsg(u->mSipEntity, tp, b.mSIPMsg, b.mSIPMsgLen);
  bcmSldcPassEnd();
}

void bcmSldcEventHandler(SldcEntity *, SldcEventType eventType, void *) {
  const char *fn = "bcmSldcEventHandler";
  bool in = eventType == sldcEventTypeInService;
  ULOG(APP, MIN, "<%s> : %s", fn, in ? "In Service" : "Out of Service");
  DidUror *u = DidUror::sInstance;
  if (u == nullptr) return;
  if (u->mSipEntity != nullptr) sipTpTermAllTcp(u->mSipEntity);
  u->mSldcService = in ? uTrue : uFalse;
}

SldIMSEntityType getSLDEntType(B_sysType type) {
  switch (type) {
    case SysType_icscf:
      return sldIMSEntityICSCF;
    case SysType_pcscf:
      return sldIMSEntityPCSCF;
    case SysType_scscf:
      return sldIMSEntitySCSCF;
    case SysType_bgcf:
      return sldIMSEntityBGCF;
    default:
      ULOG(APP, MIN, "<%s> : unknown[%u]", "getSLDEntType", static_cast<unsigned>(type));
      return static_cast<SldIMSEntityType>(0);
  }
}

#include "sip/SipCallMgr/SipCallSess.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "base/Util/ULog.h"
#include "sip/SipCallMgr/SipCallStr.h"
#include "sip/SipCom/SipMsgApi.h"
#include "sip/SipCom/SipUtil.h"

namespace {
constexpr uint32_t kMinSEFloor = 90;

// The decimal number at the start of the text; it saturates instead of wrapping.
uint32_t leadingNumber(const char *p, uint32_t len) {
  uint64_t n = 0;
  for (uint32_t i = 0; i < len && p[i] >= '0' && p[i] <= '9'; ++i) {
    n = n * 10 + static_cast<uint64_t>(p[i] - '0');
    if (n > 0xffffffffull) return 0xffffffffu;
  }
  return static_cast<uint32_t>(n);
}

bool firstValue(SipMsgId msgId, SipMsgHdrValue *v, SipRtn *rc) {
  *rc = sipMsgGetHdrValue(msgId, "Session-Expires", v, 0);
  return *rc == sipRtn_OK && v->mValue != nullptr;
}
}  // namespace

Boolean sipCallMsgGetSessionExpiresInfo(SipMsgId msgId, Boolean, uint32_t *pSessExpires,
                                        SipCallSessRefresherParm *pRefresherParm) {
  if (msgId == 0) {
    ULOG(LIBPS, MIN, "SipMsgId is invalid");
    return uFalse;
  }
  if (pSessExpires == nullptr || pRefresherParm == nullptr) {
    ULOG(LIBPS, DEB2, "%s is NULL", pSessExpires == nullptr ? "pSessExpires" : "pRefresherParm");
    return uFalse;
  }
  SipMsgType type;
  SipRtn rc = sipMsgGetMsgType(msgId, &type);
  if (rc != sipRtn_OK) {
    ULOG(LIBPS, MIN, "FAIL sipMsgGetMsgType(msgId:0x%lx) rtn:%s", msgId, STR_SipRtn(rc));
    return uFalse;
  }
  SipMsgHdrValue v{nullptr, 0};
  if (!firstValue(msgId, &v, &rc)) {
    ULOG(LIBPS, INFO, "FAIL sipMsgGetHdrValue(msgId:0x%lx Session-Expires) rtn:%s", msgId,
         STR_SipRtn(rc));
    return uFalse;
  }
  const std::string text(v.mValue, v.mLength);
  ULOG(LIBPS, DEB3, "msgId:0x%lx Session-Expires(%s)", msgId, text.c_str());
  *pSessExpires = leadingNumber(v.mValue, v.mLength);
  if (text.find("refresher=uac") != std::string::npos) {
    *pRefresherParm = sipCallSessRefresherParm_Uac;
  } else if (text.find("refresher=uas") != std::string::npos) {
    *pRefresherParm = sipCallSessRefresherParm_Uas;
  } else {
    *pRefresherParm = sipCallSessRefresherParm_None;
  }
  ULOG(LIBPS, DEB1, "Session-Expires(%u) refresher(%s)", *pSessExpires,
       STR_SipCallSessRefresherParm(*pRefresherParm));
  return uTrue;
}

Boolean sipCallMsgGetSessionExpires(SipMsgId msgId, uint32_t *pSessExpires) {
  if (msgId == 0) {
    ULOG(LIBPS, MIN, "SipMsgId is invalid");
    return uFalse;
  }
  if (pSessExpires == nullptr) {
    ULOG(LIBPS, DEB2, "%s is NULL", "pSessExpires");
    return uFalse;
  }
  SipMsgHdrValue v{nullptr, 0};
  SipRtn rc;
  if (!firstValue(msgId, &v, &rc)) return uFalse;
  *pSessExpires = leadingNumber(v.mValue, v.mLength);
  ULOG(LIBPS, DEB3, "msgId:0x%lx) Session-Expires(%u)", msgId, *pSessExpires);
  return uTrue;
}

Boolean sipCallMsgAddMinSE(SipMsgId msgId, uint32_t minSE) {
  if (msgId == 0) {
    ULOG(LIBPS, MIN, "SipMsgId is invalid");
    return uFalse;
  }
  if (minSE < kMinSEFloor) return uFalse;
  static char s_buff[32];
  const int n = snprintf(s_buff, sizeof(s_buff), "%u", minSE);
  return sipMsgAddHdrValue(msgId, "Min-SE", SipMsgHdrValue{s_buff, static_cast<uint32_t>(n)},
                           uTrue) == sipRtn_OK
             ? uTrue
             : uFalse;
}

// The session timer and the REFER subscription of a call are not run yet: the steps keep the
// record as it is.
void procSessTimer4InitReq(SipCallCtx *, SipMsgId, Boolean) {}
void procSessTimer4InitRsp(SipCallCtx *, SipMsgId, Boolean) {}
void procSessTimer4SubReq(SipCallCtx *, SipMsgId, Boolean) {}
void procSessTimer4SubRsp(SipCallCtx *, SipMsgId, Boolean, uint16_t, Boolean *pIsRsp) {
  if (pIsRsp != nullptr) *pIsRsp = uFalse;
}
void procNOTIFY2REFER(SipCallCtx *, SipMsgId) {}

/*
 * Turns dialog events and message records into text for logging. Neither function hands over
 * ownership: the text is a constant, the caller's own buffer, or a static buffer that a later call
 * overwrites.
 */
#include "sip/SipDlg/SipDlgEvt.h"

#include <cstdio>

#include "sip/SipCom/SipMsgStr.h"
#include "sip/SipCom/SipUtil.h"
#include "sip/SipDlg/SipDlgUtil.h"

const char *STR_SipDlgEvent(SipDlgEvent event) {
  static const char *const k[] = {"sipDlgEvent_Created", "sipDlgEvent_Terminated",
                                  "sipDlgEvent_NeedSync"};
  static char sUnknown[32];
  // The names are indexed from sipDlgEvent_Created, which is 1, so event 3 reads entry 2. A value
  // outside 1 to 3 has to leave here, before the subtraction could index outside the array.
  if (event < sipDlgEvent_Created || event > sipDlgEvent_NeedSync) {
    snprintf(sUnknown, sizeof(sUnknown), "unknown(%u)", static_cast<unsigned>(event));
    return sUnknown;
  }
  return k[event - sipDlgEvent_Created];
}

const char *STR_SipDlgEvt(const SipDlgEvt *pEVT, char *buff, uint32_t buffLen) {
  static char sBuff[1024];
  if (buff == nullptr || buffLen == 0) {
    buff = sBuff;
    buffLen = sizeof(sBuff);
  }
  if (pEVT == nullptr) {
    snprintf(buff, buffLen, "invalid null SipDlgEvt");
    return buff;
  }
  snprintf(buff, buffLen, "trsID(%lu) msgId(%lu) TP(%s) %s %s %s rsp(%u) cseq(%u) %s\n",
           static_cast<unsigned long>(pEVT->mTrsId), static_cast<unsigned long>(pEVT->mMsgId),
           STR_SipTpInfo(&pEVT->mTpInfo), STR_SipMsgType(pEVT->mMsgType),
           STR_SipMethod(pEVT->mMethod, uFalse), STR_SipRspCls(pEVT->mRspCls),
           static_cast<unsigned>(pEVT->mRspCode), pEVT->mCSeq, STR_SipDlgUsage(pEVT->mUsage));
  return buff;
}

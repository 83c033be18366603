// The application's event callback as a recorder: every event with its message id, transport
// pointer and length, in order. A hook runs inside the callback (commands from there nest).
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "sip/SipSubsMgr/SipSubsType.h"

namespace sipsubstest {

struct AppEvt {
  SipSubsId mSubsId;
  SipSubsEvt mEvt;
  SipMsgId mMsgId;
  SipTpInfo *mTpInfo;
  char *mText;
  uint16_t mLen;
};

inline std::vector<AppEvt> gAppEvts;
inline std::function<void(const AppEvt &)> gAppHook;

inline void recordAppEvt(SipSubsId subsId, SipSubsEvt evt, SipMsgId msgId, SipTpInfo *pTpInfo,
                         char *encMsg, uint16_t encMsgLen) {
  AppEvt e{subsId, evt, msgId, pTpInfo, encMsg, encMsgLen};
  gAppEvts.push_back(e);
  if (gAppHook) gAppHook(e);
}

inline std::vector<SipSubsEvtId> appEvtIds() {
  std::vector<SipSubsEvtId> v;
  for (const AppEvt &e : gAppEvts) v.push_back(e.mEvt.evtId);
  return v;
}

inline void resetApp() {
  gAppEvts.clear();
  gAppHook = nullptr;
}

}  // namespace sipsubstest

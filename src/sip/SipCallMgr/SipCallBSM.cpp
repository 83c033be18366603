#include "sip/SipCallMgr/SipCallBSM.h"

#include "base/Util/ULog.h"

namespace {
SipCallBsmObserverFn s_observer = nullptr;
}

void sipCallBsmSetObserverForTest(SipCallBsmObserverFn fn) { s_observer = fn; }

void sipCallBSM(SipCallBsmEvt *evt, SipCallCtx *pCallCtx) {
  if (evt == nullptr || pCallCtx == nullptr) {
    ULOG(LIBPS, DEB2, "%s is NULL", evt == nullptr ? "evt" : "pCallCtx");
    return;
  }
  if (s_observer != nullptr) {
    s_observer(evt, pCallCtx);
    return;
  }
  ULOG(LIBPS, MIN, "callId:0x%lx) no state table for event(0x%x)", pCallCtx->callId, evt->evtId);
}

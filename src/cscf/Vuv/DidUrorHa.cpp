// Switch-overs of the block's virtual clusters: the parameters are reloaded whenever a cluster
// becomes active, and the application's callbacks do the switch itself.
#include "base/Util/ULog.h"
#include "cscf/Vuv/BcmDefMsg.h"
#include "cscf/Vuv/BcmOpt.h"
#include "cscf/Vuv/DidUror.h"
#include "platform/Ha/HaShm.h"

namespace {

// Looks at bit 0 only, the same test mIsInService makes, so other bits may differ between two
// active states.
bool isActive(HaStatus s) { return (static_cast<uint32_t>(s) & 1u) != 0; }

// The results are not tested: a failed update does not hold up the switch-over.
void reload(DidUror *d) {
  ULOG(APP, MIN, "RELOAD SYSTEM PARAMETER");
  d->mInitSipParm();
  d->mUpdateSipParm();
  d->mUpdateSipTrsTimer();
  d->mUpdateTCPParm();
  d->mUpdatePA();
  d->mUpdateCP();
  d->mUpdateParm();
}

}  // namespace

// mInitComWare registers this for both event types. It works on sInstance, and only a status
// change of a cluster the block knows gets past the checks.
void bcmHaEventHandler(HaEvent *event) {
  const char *fn = "bcmHaEventHandler";
  DidUror *d = DidUror::sInstance;
  if (event == nullptr || d == nullptr) return;
  ULOG(APP, DEB1, "<%s> begin", fn);
  ULOG(APP, CRIT, "<%s> : %s", fn, haEvent2Str(event));
  if (event->mType == haEventType_SERVICE) {
    ULOG(APP, DEB1, "<%s> end", fn);
    return;
  }
  if (event->mType != haEventType_HA_STATUS_CHANGED) {
    ULOG(APP, MIN, "<%s> : Not Implemented Type(%s)", fn, haEventType2Str(event->mType));
    return;
  }
  HaEventStatus *st = &event->u.mStatus;
  BcmClustInfo *ci = d->mGetClustInfo(st->mVClustID);
  if (ci == nullptr) {
    ULOG(APP, MIN, "<%s> : I have no clustInfo(%u)", fn, static_cast<unsigned>(st->mVClustID));
    return;
  }
  char oldText[128], newText[128];
  haStatus2Str(st->mOldStatus, oldText);
  haStatus2Str(st->mCurStatus, newText);
  const char stars[] = "************************************************************************";
  ULOG(APP, CRIT, "%s", stars);
  ULOG(APP, CRIT, "   HA STATUS CHANGED (%s) ---> (%s) :: VIRTUAL CLUSTER(%u)", oldText, newText,
       static_cast<unsigned>(st->mVClustID));
  ULOG(APP, CRIT, "%s", stars);
  // The reload comes before the application's callback, so the callback already runs with the
  // fresh parameters. A change from one active state to another reloads but calls nothing.
  if (isActive(st->mCurStatus)) {
    reload(d);
    if (!isActive(st->mOldStatus)) {
      // The new state is stored after the callback returns, so mIsInService called from inside it
      // still answers from the old one.
      if (d->mCBList.mHaSby2ActFn != nullptr) d->mCBList.mHaSby2ActFn(st);
      ci->mHaStatus = st->mCurStatus;
    } else {
      ULOG(APP, DEB0, "<%s> : No Action", fn);
    }
  } else if (isActive(st->mOldStatus) || st->mOldStatus == haStatus_UNKNOWN) {
    // The mate takes the cluster's exchanges over afresh.
    bcmOptReleaseCTX(static_cast<uint8_t>(st->mVClustID));
    // A first report of a non-active state, coming from haStatus_UNKNOWN, takes this path too, so
    // the callback also runs for a cluster that was not active before.
    if (d->mCBList.mHaAct2SbyFn != nullptr) d->mCBList.mHaAct2SbyFn(st);
    ci->mHaStatus = st->mCurStatus;
  } else {
    ULOG(APP, DEB0, "<%s> : No Action", fn);
  }
  ULOG(APP, DEB1, "<%s> end", fn);
}

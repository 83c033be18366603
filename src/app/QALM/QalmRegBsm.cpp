// The registrar state machine's dispatch. Its handler table is filled with the state machine;
// until then every event is logged and left as it is.
#include "app/QALM/QalmReg.h"
#include "base/Util/ULog.h"

void qalmRegBSM(BcmSRegCTX *pCTX, QalmRegEvt *pEvt) {
  static const char fn[] = "qalmRegBSM";
  if (pCTX == nullptr || pEvt == nullptr) {
    ULOG(APP, MIN, "<%s> : %s is null", fn, pCTX == nullptr ? "pCTX" : "pEvt");
    return;
  }
  ULOG(APP, MIN, "<%s> : RegID(%lx) BindId(%lx) state(%d) %s no handler", fn,
       static_cast<unsigned long>(pCTX->mBcsm.mCtxId), static_cast<unsigned long>(pCTX->mBindId),
       static_cast<int>(pCTX->mState), STR_QalmRegEvtID(pEvt->mEvtID));
}

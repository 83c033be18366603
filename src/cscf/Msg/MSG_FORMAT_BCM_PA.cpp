// The announcement messages' dumps. A received SDP is read within its field.
#include "cscf/Msg/MSG_FORMAT_BCM_PA.h"

#include "base/Util/ULog.h"

// Ids go through unsigned long to match %lx, and a nonzero mIsTrc prints as true.
void CSCF_PA_PlayAnn::mPutMsg() const {
  ULOG(APP, DEB1, "\n CSCF_PA_PlayAnn : mCallID(%lx)\n\t FC : %s\n\t Trc : %s",
       static_cast<unsigned long>(mCallID), STR_B_failCode(mFC), mIsTrc != 0 ? "true" : "false");
}

void CSCF_PA_CancelAnn::mPutMsg() const {
  ULOG(APP, DEB1, "\n CSCF_PA_CancelAnn : mCalID(%lx) PaID(%lx)",
       static_cast<unsigned long>(mCallID), static_cast<unsigned long>(mPaID));
}

void CSCF_PA_SessEstablished::mPutMsg() const {
  // The precision of 4096 ends the read at the first NUL or at the field's end, whichever comes
  // first.
  ULOG(APP, DEB1, "\n CSCF_PA_SessEstablished : mCallID(%lx) PaID(%lx)\n\t SDP : %.*s",
       static_cast<unsigned long>(mCallID), static_cast<unsigned long>(mPaID),
       static_cast<int>(sizeof(mSDP)), mSDP);
}

void CSCF_PA_OperComplete::mPutMsg() const {
  // Exactly 1 reads as Success; 0, 2 or another value prints as Fail.
  ULOG(APP, DEB1, "\n\tCSCF_PA_OperComplete : mCallID(%lx) Result(%s)",
       static_cast<unsigned long>(mCallID), mResult == 1 ? "Success" : "\tFail");
}

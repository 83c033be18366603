// Digest authentication inside a dialog, without a registrar: the vector a usage stores in the
// dialog, the challenge of a 401 or 407, and the check of the peer's next credentials. Nonce and
// opaque are built from the dialog id, so a request retried after the challenge leads back to
// its dialog.
#pragma once

#include "sip/SipCom/SipMsgType.h"
#include "sip/SipDlg/SipDlgType.h"

// Fills a zeroed challenge from the dialog's vector and keeps the new nonce and opaque in it.
SipRtn sipMakeDigestChallenge(SipDigestChallenge *pDC, SipDlgCTX *pCTX);

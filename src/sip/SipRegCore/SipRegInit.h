// Filling a binding just taken for a REGISTER, and storing the user's authentication vectors in
// it.
#pragma once

#include <cstdint>

#include "base/Gen/GenUtil.h"
#include "sip/SipCom/SipMsgType.h"
#include "sip/SipRegCore/SipRegType.h"

// Fills the context from the REGISTER and enters it under aor; on failure the caller gives the
// slot back. The message's first Contact keeps its expires parameter.
Boolean sipRegInitBindCtx(SipRegBindCtx *pBindCtx, const char *aor, SipContactValue *pContactVal,
                          const char *canContact, const char *prid, SipMsgId msgId, SipTrsId trsId,
                          Boolean usePrid);
// Stores vector nNumItem of nNumberAuthItem; the count is taken and the vector in use reset to
// the first even when the vector is refused.
Boolean sipRegSetAuthBindCtx(SipRegBindCtx *pBindCtx, SipAuthInfo *pAuthInfo, int32_t nNumItem,
                             int32_t nNumberAuthItem);

// The binding store: taking, storing, finding and removing binding contexts in the binding
// table, and the AOR and private-identity indexes that find them by key. Contexts and index
// records are handed out in place in the segment; every operation returns uTrue on success.
#pragma once

#include <cstdint>

#include "base/Gen/GenUtil.h"
#include "sip/SipRegCore/SipRegType.h"

Boolean sipRegGetBindCtx(uint8_t clustId, uint8_t instId, SipRegBindCtx **ppBindCtx);
// Every binding of the cluster's table is taken.
Boolean sipRegBindTableFull(uint8_t clustId);
Boolean sipRegSetBindCtx(uint8_t clustId, int32_t uid, SipRegBindCtx *pBindCtx);
Boolean sipRegFindBindCtx(SipRegBindId bindId, SipRegBindCtx **ppBindCtx);
// The binding of an AOR whose field chosen by keyType (SipRegKeyType) equals key.
Boolean sipRegFindBindCtx(uint8_t clustId, const char *aor, const char *key, uint8_t keyType,
                          SipRegBindCtx **ppBindCtx);
Boolean sipRegRemoveBindCtx(SipRegBindCtx *pBindCtx, Boolean stopTimer);
Boolean sipRegRemoveBindCtx(SipRegBindId bindId, Boolean stopTimer);

Boolean sipRegGetAor2Bind(const char *aor, uint8_t clustId, SipRegAor2Bind **ppAor2Bind);
Boolean sipRegGetPrid2Bind(const char *prid, uint8_t clustId, SipRegPrid2Bind **ppPrid2Bind);
// replacing: the binding bindId replaces (a new boot cycle of its UE), whose place it takes
// in a record at its limit; 0 for none.
Boolean sipRegInsertAorHash(SipRegBindId bindId, const char *aor, uint8_t clustId,
                            SipRegBindId replacing = 0);
Boolean sipRegInsertPridHash(SipRegBindId bindId, const char *prid, uint8_t clustId);
Boolean sipRegDeleteAorHash(SipRegBindId bindId, const char *aor, uint8_t clustId);
Boolean sipRegDeletePridHash(SipRegBindId bindId, const char *prid, uint8_t clustId);
Boolean sipRegInsertAorsInHash(SipRegBindCtx *pBindCtx, Boolean doInsBindAor);
Boolean sipRegDeleteAorsInHash(SipRegBindCtx *pBindCtx, Boolean doDelBindAor);

// Removes the bindings of the AOR still in the registration phase that a REGISTER with this
// Call-ID makes stale (same canonical contact, or same private identity when prid is given).
Boolean sipClearAuthRegBindCtx(uint8_t clustId, const char *aor, const char *callId,
                               const char *contact, const char *prid);
Boolean sipRegGetBindCnt(uint8_t clustId, uint32_t *pBindCnt);

// A text field of a context read from the segment: its length within the array.
template <size_t N>
inline size_t sipRegFieldLen(const char (&field)[N]) {
  size_t n = 0;
  while (n < N && field[n] != '\0') ++n;
  return n;
}

// The flow a Contact value names (RFC 5626 6, RFC 5627 6): a UE that registers its instance id
// is one binding of its address of record whatever address it registers from, each of its
// flows (reg-id) one binding of its own. Found by intake before the contact, so that a UE
// rebooted at a new address replaces its own binding.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sip/SipRegCore/SipRegBind.h"

struct SipRegFlow {
  char mInstance[128];  // the +sip.instance value without its quotes, terminated
  bool mHasRegId;
  uint32_t mRegId;
};

// The flow of a Contact value's text (len octets, its first value only): false when it carries
// no +sip.instance, or one that does not fit (it is then known by its contact alone).
bool sipRegContactFlow(const char *text, size_t len, SipRegFlow *out);
// Same UE and same flow: the instance ids equal without regard to case (a URN's UUID), both
// without reg-id or both with the same one.
bool sipRegSameFlow(const SipRegFlow &a, const SipRegFlow &b);
// The binding of aor in the cluster whose stored Contact names flow; null when none.
SipRegBindCtx *sipRegFindBindByFlow(uint8_t clustId, const char *aor, const SipRegFlow &flow);

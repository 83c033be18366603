// Helpers shared by intake, binding initialisation, the state machine and the 200 OK builder:
// the period a REGISTER asks for, a value in a header, the Contact's instance id and the GRUU
// texts. None keeps state between calls.
#pragma once

#include <cstdint>

#include "base/Gen/GenUtil.h"
#include "sip/SipCom/SipMsgType.h"

constexpr uint32_t kSipRegInsIdLen = 64;      // instance id buffer, terminator included
constexpr uint32_t kSipRegGruuTextLen = 512;  // GRUU parameter text buffer, terminator included
constexpr uint32_t kSipRegGruuAorLen = 128;   // AOR buffer of the temporary GRUU decoder

constexpr uint32_t kSipRegNoExpires = 0xFFFFFFFFu;  // a REGISTER that asks for no period

// The period the REGISTER asks for (the Contact's expires before the Expires header), -1 when
// none; uFalse when the first Contact cannot be read or the Expires header is no delta-seconds.
Boolean sipRegDetermineExpires(SipMsgId msgId, int32_t *pExpires);
// The Expires header as delta-seconds, kSipRegNoExpires when there is none; false when its text
// is not digits alone. A count past 32 bits is held just below kSipRegNoExpires.
bool sipRegExpiresHeader(SipMsgId msgId, uint32_t *pValue);
// RFC 3261 10.3: a "*" Contact stands alone with an Expires header of 0, and an Expires header
// holds delta-seconds. False, logged, when the REGISTER breaks either (it is answered 400);
// firstStar tells whether its first Contact value is "*".
bool sipRegContactRulesHold(SipMsgId msgId, uint64_t bindId, bool firstStar);
// uTrue when a value of the header equals param byte for byte.
Boolean sipRegCheckPrmFromHeader(SipMsgId msgId, const char *header, const char *param);
Boolean sipRegIsStarContact(SipMsgId msgId);
// The lookup form of uri without port and parameters.
Boolean sipRegUtilMakeCanonicalUri(const char *uri, char *canUri, uint16_t canUriSize);
// The +sip.instance uuid of a Contact text into buf (kSipRegInsIdLen bytes); a longer id is
// refused.
Boolean sipRegUtilGetSipInsValue(const char *contact, char *buf);
// GRUU parameter texts into buffers of kSipRegGruuTextLen bytes. An AOR or instance id too
// long for the index keys gives no GRUU.
Boolean sipRegUtilSetPGruuValue(const char *aor, const char *uuid, char *pGruu);
// Needs the registrar entity (its key schedule).
Boolean sipRegUtilSetTGruuValue(const char *aor, const char *uuid, char *tGruu);
// The AOR hidden in a temporary GRUU into aor (kSipRegGruuAorLen bytes).
Boolean sipRegUtilGetTGruuValue(const char *tGruu, char *aor);

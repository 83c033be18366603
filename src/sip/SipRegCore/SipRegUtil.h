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

// The period the REGISTER asks for (the Contact's expires before the Expires header), -1 when
// none; uFalse only when the first Contact cannot be read.
Boolean sipRegDetermineExpires(SipMsgId msgId, int32_t *pExpires);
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

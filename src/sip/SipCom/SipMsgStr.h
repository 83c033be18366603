// Text forms of the typed SIP values for log and trace lines. Enumeration printers return the
// enumerator's own name, or "unknown[%u]" outside the enumeration; record printers write into the
// caller's buffer (cut at buffLen - 1) or, for a null buff or a buffLen of 0, into a static
// buffer that stays valid until the next call of a printer writing the same buffer.
#pragma once

#include <cstdint>

#include "sip/SipCom/SipMsgType.h"

const char *STR_SipHostType(SipHostType type);
const char *STR_SipProtocol(SipProtocol protocol);

// "%s[%s]": host type name and host text.
const char *STR_SipHost(const SipHost *pHost, char *buff, uint32_t buffLen);
// "%s port(%u)": the host as STR_SipHost writes it, and the port.
const char *STR_SipAddress(const SipAddress *pAddress, char *buff, uint32_t buffLen);

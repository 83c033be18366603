// Text forms of the typed SIP values for log and trace lines. Enumeration printers return the
// enumerator's own name, or "unknown[%u]" outside the enumeration; record printers write into the
// caller's buffer (cut at buffLen - 1) or, for a null buff or a buffLen of 0, into a static
// buffer that stays valid until the next call of a printer writing the same buffer. STR_SipUri,
// STR_SipAddress, STR_SipHost and the Via text of STR_SipMsgPDUValue share the URI, address and
// host buffers.
#pragma once

#include <cstdint>

#include "sip/SipCom/SipMsgType.h"

const char *STR_SipUriScheme(SipUriScheme scheme);
const char *STR_SipHostType(SipHostType type);
const char *STR_SipProtocol(SipProtocol protocol);
// The enumerator name, or with noPrefix the bare method ("INVITE").
const char *STR_SipMethod(SipMethod method, Boolean noPrefix);
const char *STR_SipMsgPDU(SipMsgPDU pdu);
const char *STR_SipRspCls(SipRspCls cls);
const char *STR_DigestQop(DigestQop qop);
const char *STR_DigestAlg(DigestAlg alg);
const char *STR_SipMsgType(SipMsgType type);
const char *STR_SipSubStateVal(SipSubStateVal state);
const char *STR_SipEventReasonValue(SipEventReasonValue reason);
const char *STR_SipMonthValue(SipMonthValue month);
const char *STR_SipWkdayValue(SipWkdayValue day);

// "%s[%s]": host type name and host text.
const char *STR_SipHost(const SipHost *pHost, char *buff, uint32_t buffLen);
// "%s port(%u)": the host as STR_SipHost writes it, and the port.
const char *STR_SipAddress(const SipAddress *pAddress, char *buff, uint32_t buffLen);
// Scheme, display name, user info (a password after its colon shown as "***"), address;
// then the URI parameters the record holds.
const char *STR_SipUri(const SipUri *pUri, char *buff, uint32_t buffLen);
// The typed value of one header; the empty text when valLen is not the size of the PDU's record
// or the PDU has no text form (RAck among them).
const char *STR_SipMsgPDUValue(SipMsgPDU pdu, const void *value, uint32_t valLen, char *buff,
                               uint32_t buffLen);

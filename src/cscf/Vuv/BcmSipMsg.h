// Header helpers of the call model: each reads or writes one header of a message held by the
// message model, by message id. Readers decode the header's raw text with the extension-header
// codec and copy what they need into the caller's fields before they return; writers compose
// the value in bcmSipMsgBuff and add it in front of the header's existing values.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/Gen/GenUtil.h"
#include "sip/Ap/ApGlb.h"
#include "sip/SipCom/SipMsgType.h"
#include "sip/SipCom/SipType.h"

// The text buffer every writer composes its value in; valid until the next writer's call.
constexpr size_t kBcmSipMsgBuffLen = 1024;
extern char bcmSipMsgBuff[kBcmSipMsgBuffLen];

// The visited-network field of a registration context.
constexpr size_t kBcmVNIDLen = 128;

// The process-wide codec instance, made on first use; null while it cannot be made (the next
// call tries again).
ApGlb *getApGlb();
// The process-wide 32,768-byte decode arena (no pointer places), made on first use and emptied
// at every later use; null while it cannot be made.
constexpr uint32_t kBcmSListLen = 32768;
char *getSList();

// The first value of a header by registered name. sipRtn_OK with *value set, sipRtn_NotExist
// when the message has no such header, any other result logged as a failed read.
SipRtn bcmSipMsgReadHdr(const char *func, SipMsgId msgId, const char *hdr, SipMsgHdrValue *value);
// Decodes a header value with a root of the extension-header codec into the shared arena;
// *record is the root record (for a list root, the slot holding the first node). A failure is
// logged for the calling function func and leaves *record null.
Boolean bcmSipAbnfDecode(const char *func, const char *hdr, uint16_t rootId,
                         const SipMsgHdrValue &value, void **record);
// Writes text as a quoted string into out (outLen bytes with the NUL), a DQUOTE and a
// backslash inside it as quoted pairs; a text that does not fit is cut short of its closing
// quote, never inside a pair. uFalse, with nothing written, for a text holding CR or LF.
Boolean bcmSipMsgQuote(const char *text, char *out, size_t outLen, uint32_t *len);

// The first network named in P-Visited-Network-ID into pVNID (kBcmVNIDLen bytes, cut and
// terminated); the field is left as it was when the message has no such header.
Boolean bcmSipMsgGetPVisitNetID(SipMsgId msgId, char *pVNID);
// Adds pVNID as a quoted value of P-Visited-Network-ID, in front of the existing values.
Boolean bcmSipMsgSetPVisitNetID(SipMsgId msgId, const char *pVNID);

// What the header helpers' source files share: argument refusals, the message id in log lines,
// and the text of a decoded generic value.
#pragma once

#include <cstddef>

#include "cscf/Vuv/BcmSipAbnf.h"
#include "cscf/Vuv/BcmSipMsg.h"

namespace bcmsipmsg {

inline unsigned long idOf(SipMsgId id) { return static_cast<unsigned long>(id); }

// "SipMsgId is invalid" (what null) or "<what> is NULL", then the end line; uFalse.
Boolean refused(const char *func, const char *what);
// "<what> is zero", then the end line; uFalse.
Boolean refusedZero(const char *func, const char *what);
// Whether a text holds CR or LF: such a value would end its header line early.
bool hasCrLf(const char *text);

// The text of a generic value into out (outLen bytes, cut and terminated): the host text, the
// bytes between the quotes, or the token. false, out untouched, for a form it does not know.
bool genValText(const BCM_GenVal &v, char *out, size_t outLen);
// A NUL-terminated copy of at most n bytes of p, cut to outLen - 1.
void copyCut(char *out, size_t outLen, const char *p, size_t n);

// bcmSipMsgGetUEIP with the message's first Contact already read (read and what the read gave)
// by the caller; read null: it reads the Contact itself.
Boolean ueIp(SipMsgId msgId, char *buff, uint32_t buffLen, const SipContactValue *read,
             SipRtn readRtn);

// The most characters a reader copies into one output.
constexpr size_t kReadMax = 127;

}  // namespace bcmsipmsg

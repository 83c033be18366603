// The C interface of the message model. Every function takes the one message factory, answers
// sipRtn_NotInit when there is none (or when it could not be built) and otherwise returns the
// result of the factory operation of the same name.
#pragma once

#include <cstdint>

#include "base/Gen/GenUtil.h"
#include "sip/SipCom/SipMsgType.h"
#include "sip/SipCom/SipType.h"

// The options of a header an application registers.
struct SipMsgHeaderOpt {
  Boolean mIsMandatory;
  Boolean mIsMHeader;
  Boolean mIsMValue;   // values form comma lists
  Boolean mIsOnlyOne;  // a second value is refused
};

// Message store.
SipRtn sipMsgGrow(unsigned int msgNumber);
SipRtn sipMsgCreate(SipMsgId *id);
SipRtn sipMsgDelete(SipMsgId id);
SipRtn sipMsgCopy(SipMsgId id, SipMsgId *copyID);
SipRtn sipMsgGetHoldNum(unsigned int *holdNum, unsigned int *maxNum);

// Header registry. Names are matched byte for byte, case-sensitively, and never removed.
SipRtn sipMsgRegHeader(const char *header);
SipRtn sipMsgRegHeader(const char *header, const SipMsgHeaderOpt *pOpt);
// The full name of a typed header: null for 0 and sipMsgPDU_Max, "" above it.
const char *sipMsgPDU2HeaderName(SipMsgPDU pdu);
void getSipMsgPDU2Name(SipMsgPDU pdu, const char **full, const char **compact);

// Raw header access by registered name. Values handed out point into the message and stay
// valid until it is deleted; the caller never writes them.
SipRtn sipMsgGetHdrValue(SipMsgId id, const char *header, SipMsgHdrValue *pValue, unsigned int idx);
SipRtn sipMsgGetHdrValueCount(SipMsgId id, const char *header, unsigned int *count);
SipRtn sipMsgAddHdrValue(SipMsgId id, const char *header, SipMsgHdrValue value, Boolean toLast);
SipRtn sipMsgChgHdrValue(SipMsgId id, const char *header, SipMsgHdrValue value, unsigned int idx);
SipRtn sipMsgDelHdrValue(SipMsgId id, const char *header, unsigned int idx);
SipRtn sipMsgGetBody(SipMsgId id, SipMsgHdrValue *body);
SipRtn sipMsgSetBody(SipMsgId id, SipMsgHdrValue body);

// Decoding: one whole received text into a new message (*id). The body is not copied: it points
// into msg, which the caller keeps unchanged while the body is read. A text of 65,536 bytes or
// more is refused with sipRtn_InvalidMsgSize.
SipRtn sipMsgDecode(SipMsgId *id, char *msg, unsigned int msgLen);
// The elements of one comma-separated text, valid until the next split. The array must have
// room for every element; the form with its capacity refuses a text with more elements
// (sipRtn_InvalidMsgSize) and writes nothing.
SipRtn sipMsgDecodeMValue(char *msg, unsigned int msgLen, SipMsgMValue *pMValue,
                          unsigned int *pCnt);
SipRtn sipMsgDecodeMValue(char *msg, unsigned int msgLen, SipMsgMValue *pMValue, unsigned int *pCnt,
                          unsigned int capacity);
// Encoding: start line, headers, empty line and body into the buffer; *encMsgLen the length.
// The header text is followed by a NUL only when there is no body.
SipRtn sipMsgEncode(SipMsgId id, char *encBuff, unsigned int encBuffLen, unsigned int *encMsgLen);

// The C interface of the message model. Every function takes the one message factory, answers
// sipRtn_NotInit when there is none (or when it could not be built) and otherwise returns the
// result of the factory operation of the same name.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/Gen/GenUtil.h"
#include "sip/SipCom/SipMsgType.h"
#include "sip/SipCom/SipType.h"

class BkWorld;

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
// Deletes messages older than ttl ms; every checkTmr / 100 ms (checkTmr at least 100) a share
// of the ids is examined, so that a sweep over the table takes about checkTmr ms.
SipRtn sipMsgSetGarbageCollection(BkWorld *pWorld, Boolean on, unsigned int ttl,
                                  unsigned int checkTmr);
// A message as flat bytes (body, header values in order, extension headers) and a new message
// built from them. The rebuilt body is not copied: buff must stay unchanged while it is used.
SipRtn sipMsgCopy2Buff(SipMsgId id, char *buff, unsigned int buffLen, unsigned int *usedLen);
SipRtn sipMsgRecover2Msg(SipMsgId *id, char *buff, unsigned int buffLen);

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
// A raw value without the blanks, tabs and folds around it.
SipMsgHdrValue sipMsgTrim(SipMsgHdrValue value);
// The tag of a From or To value as written (len octets): the offset of the ';' before it (*at),
// of its value (*tag) and the value's length without blanks; false when it has none.
bool sipMsgTagOf(const char *value, size_t len, size_t *at, size_t *tag, size_t *tagLen);
// A response's status code (0: kept) and reason phrase (null: kept, cut to its field).
SipRtn sipMsgSetStatus(SipMsgId rsp, unsigned short code, const char *phrase);
SipRtn sipMsgSetBody(SipMsgId id, SipMsgHdrValue body);

// Decoding: one whole received text into a new message (*id). The body is not copied: it points
// into msg, which the caller keeps unchanged while the body is read. A text of 65,536 bytes or
// more is refused with sipRtn_InvalidMsgSize.
SipRtn sipMsgDecode(SipMsgId *id, char *msg, unsigned int msgLen);
// What decoding found wrong in a text that still split: *badHdr names a single-value header
// given twice with different values (null: none); *badLength tells a Content-Length that is no
// number or counts more octets than the text holds.
SipRtn sipMsgGetDecodeFault(SipMsgId id, const char **badHdr, Boolean *badLength);
// Marks a final response as a refusal that a retransmission of its request would meet again (a
// limit reached): the non-INVITE server transaction that sends it keeps no record once its user
// lets it go, as one that answered 503; a retransmission is taken as new and refused again. A
// final failure a server transaction makes itself (sipTrsMakeResponse) for a non-INVITE request
// is marked so at its making, a challenge (401, 407) excepted; a response relayed from the next
// hop never is.
SipRtn sipMsgSetRefusal(SipMsgId id);
Boolean sipMsgIsRefusal(SipMsgId id);
// Marks a refusal (sipMsgSetRefusal, which it sets too) as one of a count that bounds the load
// (the overload control, a cap on what waits): its cause is the load of that moment, which a
// retransmission may no longer meet, so the repeat is refused again (sipMsgIsCountRepeat); the
// repeat of any other refusal meets its cause anew and gets the same answer.
SipRtn sipMsgSetCountRefusal(SipMsgId id);
Boolean sipMsgIsCountRefusal(SipMsgId id);
// A request the stack took for a retransmission of one it refused and let go in the last 65*T1
// (its transaction key among the recent refusals), and any response its transaction makes: the
// charging of the first answer stands, none is written again for the repeat's refusal. On the
// request, the status its first copy was answered and whether a count refused it.
SipRtn sipMsgSetRepeat(SipMsgId id, uint16_t firstStatus = 0, Boolean byCount = uFalse);
Boolean sipMsgIsRepeat(SipMsgId id);
// The first copy's status (0 for a message that is no repeat) and whether a count refused it.
uint16_t sipMsgRepeatStatus(SipMsgId id);
Boolean sipMsgIsCountRepeat(SipMsgId id);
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

// Typed header access: value is the typed record of the PDU and valLen exactly its size.
// Positions count the values of the header from 0. Start line, To and From are kept typed in
// the message once read or written typed; raw changes do not refresh them.
SipRtn sipMsgGetValue(SipMsgId id, SipMsgPDU pdu, void *value, unsigned int valLen,
                      unsigned int idx);
SipRtn sipMsgAddValue(SipMsgId id, SipMsgPDU pdu, void *value, unsigned int valLen, Boolean toLast);
// Updates the current value in place: what the record cannot carry (extension parameters, URI
// headers, parameter order) is kept.
SipRtn sipMsgChgValue(SipMsgId id, SipMsgPDU pdu, void *value, unsigned int valLen,
                      unsigned int idx);
SipRtn sipMsgDelValue(SipMsgId id, SipMsgPDU pdu, unsigned int idx);
SipRtn sipMsgGetValueCount(SipMsgId id, SipMsgPDU pdu, unsigned int *count);
// A text of at most 65,535 bytes parsed as a value of the PDU, without a message.
SipRtn sipMsgDecodePDU(SipMsgHdrValue str, SipMsgPDU pdu, void *value, unsigned int valLen);

// Message type and request line. The type, method, class and code are learnt once per message.
SipRtn sipMsgGetType(SipMsgId id, SipMethod *pMethod, SipRspCls *pRspCls, unsigned short *pRspCode);
SipRtn sipMsgGetMsgType(SipMsgId id, SipMsgType *pType);
// The Request-URI text (at most 128 characters) into pReqUri, which must have room for its NUL.
SipRtn sipMsgGetReqLine(SipMsgId msgId, SipMethod *pMethod, char *pReqUri, unsigned int uriBuffSize,
                        unsigned int *pUsedLen);
SipRtn sipMsgSetReqLine(SipMsgId msgId, SipMethod method, const char *uriStr);
SipRtn sipMsgUtilRspCode2RspCls(unsigned short rspCode, SipRspCls *rspCls);

// Parameters without a typed field, by name (case matters) in the idx-th value of a header.
// The value read points into the factory's scratch arena, valid until the next message-model
// call; a quoted string comes without its quotes and is not NUL-terminated; a parameter without
// value gives a null pointer and length 0. Writing appends ";name", "=value" when a value is
// given (between double quotes with quoted), whatever the header holds already.
SipRtn sipMsgGetExtParm(SipMsgId Id, SipMsgPDU pdu, const char *pname, char **pvalue,
                        unsigned int *pvalLen, unsigned int idx);
SipRtn sipMsgSetExtParm(SipMsgId Id, SipMsgPDU pdu, const char *pname, const char *pvalue,
                        unsigned int pvalLen, unsigned int idx, Boolean quoted);

// URI text forms, written from the start of encBuff and ended by a NUL within encBuffLen.
SipRtn sipMsgEncodeSipUri(SipUri *pUri, char *encBuff, unsigned int encBuffLen,
                          unsigned int *encMsgLen);
SipRtn sipMsgEncodeSipUri2ReqUri(SipUri *pUri, char *encBuff, unsigned int encBuffLen,
                                 unsigned int *encMsgLen);
// The lookup key of a URI: scheme, user info, host, and the port with isPort; no case folding.
SipRtn sipMsgEncodeSipUri2Canonical(SipUri *pUri, char *encBuff, unsigned int encBuffLen,
                                    unsigned int *encMsgLen, Boolean isPort);
SipRtn sipMsgEncodeSipUri2Canonical(const char *pUri, char *encBuff, unsigned int encBuffLen,
                                    unsigned int *encMsgLen, Boolean isPort);
// The key of an identity (an address of record, a public identity): the canonical form without
// the port, written so that URIs equal by RFC 3261 19.1.4 give one key: a sip or sips host in
// lower case; in the user info an escaped character outside the reserved set unescaped, any
// other escape with its hex digits in upper case. Every identity lookup makes its key here.
SipRtn sipMsgEncodeSipUri2IdKey(const SipUri *pUri, char *encBuff, unsigned int encBuffLen,
                                unsigned int *encMsgLen);
SipRtn sipMsgEncodeSipUri2IdKey(const char *pUri, char *encBuff, unsigned int encBuffLen,
                                unsigned int *encMsgLen);
// Whether two URIs are equal by RFC 3261 19.1.4, over what a typed URI holds: sip and sips URIs
// by scheme, user info (an escape of a character outside the reserved set equal to that
// character, case kept), host without case, port (none is not 5060), transport, user, ttl,
// method and maddr present in both and equal or in neither, the other parameters it holds
// compared when both carry them; URIs of other schemes by their text.
bool sipMsgIsSameUri(const SipUri *a, const SipUri *b);
// The same for two URI texts, which also hold every other parameter (compared without case when
// both carry it) and the headers (the same set, in any order), escapes of unreserved characters
// unescaped in both; tel URIs by RFC 3966 4 (visual separators aside, the parameters a set
// compared without case); false when either does not read.
bool sipMsgIsSameUri(const char *a, const char *b);
// The whole text must be one URI (name-addr or addr-spec) of at most 65,535 bytes.
SipRtn sipMsgDecode2SipUri(const char *uri, unsigned int uriLen, SipUri *decodedUri);

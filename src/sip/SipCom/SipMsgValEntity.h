// The request checker of a stack entity: the switches and lists of the RFC 3261 request checks
// and the Via check of every received message. A failing request is answered by the checker
// itself, before any transaction exists for it. Every check is off and every list empty when
// the checker is made.
#pragma once

#include <cstdint>

#include "base/Gen/GenUtil.h"
#include "sip/SipCom/SipEntity.h"
#include "sip/SipCom/SipMsgType.h"
#include "sip/SipCom/SipTpEntity.h"
#include "sip/SipCom/SipTpType.h"

constexpr uint32_t SIP_MSG_VAL_CHECK_MAX_METHOD = 32;
constexpr uint32_t SIP_MSG_VAL_CHECK_METHOD_LEN = 32;
constexpr uint32_t SIP_MSG_VAL_CHECK_MAX_REQUIRE = 16;
constexpr uint32_t SIP_MSG_VAL_CHECK_REQUIRE_LEN = 64;
constexpr uint32_t SIP_MSG_VAL_CHECK_MAX_CONTTYPE = 10;
constexpr uint32_t SIP_MSG_VAL_CHECK_MAX_CONTLANG = 10;
constexpr uint32_t SIP_MSG_VAL_CHECK_CONTLANG_LEN = 32;
constexpr uint32_t SIP_MSG_VAL_CHECK_MAX_CONTENC = 10;
constexpr uint32_t SIP_MSG_VAL_CHECK_CONTENC_LEN = 32;
constexpr uint32_t SIP_MSG_VAL_ACCEPT_LEN = 32;  // one "type/subtype" Accept value
constexpr uint32_t SIP_MSG_VAL_TO_LEN = 512;     // a To value with the tag the answer adds

class SipMsgValEntity {
 public:
  SipEntity *mEntity;
  Boolean mIsValid;
  char mEncBuffer[kSipEncBuffLen];  // the text of the last error response
  uint32_t mEncMsgLen;
  Boolean mProxyRequireChecking;
  Boolean mRequireChecking;
  Boolean mBodyChecking;
  Boolean mMaxForwardsChecking;
  Boolean mContentLengthChecking;
  Boolean mURISchemeChecking;
  Boolean mMethodChecking;
  uint32_t mMethodCount;
  char mMethod[SIP_MSG_VAL_CHECK_MAX_METHOD][SIP_MSG_VAL_CHECK_METHOD_LEN];
  uint32_t mRequireCount;
  char mRequire[SIP_MSG_VAL_CHECK_MAX_REQUIRE][SIP_MSG_VAL_CHECK_REQUIRE_LEN];
  uint32_t mPRequireCount;
  char mProxyRequire[SIP_MSG_VAL_CHECK_MAX_REQUIRE][SIP_MSG_VAL_CHECK_REQUIRE_LEN];
  // The requests the stack's owner answers itself, the methods it always answers and a function
  // that names others: Require is checked on these only and Proxy-Require on the others (RFC
  // 3261 8.2.2.3, 16.3). Neither given: both on every request.
  uint32_t mUasMethodCount;
  char mUasMethod[SIP_MSG_VAL_CHECK_MAX_METHOD][SIP_MSG_VAL_CHECK_METHOD_LEN];
  SipRequireUasFn mUasFn;
  uint32_t mContentTypeCount;
  SipContTypeValue mContentType[SIP_MSG_VAL_CHECK_MAX_CONTTYPE];
  uint32_t mContentLangCount;
  char mContentLang[SIP_MSG_VAL_CHECK_MAX_CONTLANG][SIP_MSG_VAL_CHECK_CONTLANG_LEN];
  uint32_t mContentEncodingCount;
  char mContentEncoding[SIP_MSG_VAL_CHECK_MAX_CONTENC][SIP_MSG_VAL_CHECK_CONTENC_LEN];

  explicit SipMsgValEntity(SipEntity *pEntity);
  ~SipMsgValEntity();
  SipMsgValEntity(const SipMsgValEntity &) = delete;
  SipMsgValEntity &operator=(const SipMsgValEntity &) = delete;

  // The switched-on checks of a received request; *sendResp is set when a check failed and the
  // request was answered (or, an ACK, swallowed). The received message stays the caller's.
  SipRtn mMsgValCheck(SipMsgId msgId, SipTpInfo tpInfo, Boolean *sendResp, char *pEncMsg,
                      unsigned int encMsgLen);
  // The start line and top Via of every decoded message; *sendResp is set when a 400 went out.
  // sipRtn_DecodeErr: the message is to be dropped unanswered.
  SipRtn mMsgViaCheck(SipMsgId msgId, SipTpInfo tpInfo, char *pEncMsg, unsigned int encMsgLen,
                      Boolean *sendResp);

  // Each check: sipRtn_OK passes, sipRtn_InvalidMsg fails, anything else is the message
  // model's failure. mMsgCheck: sipRtn_DecodeErr drops, sipRtn_InvalidMsg asks for a 400.
  SipRtn mMsgCheck(SipMsgId msgId, const char *pEncMsg, unsigned int encMsgLen);
  SipRtn mURISchemeCheck(SipMsgId msgId);
  SipRtn mContentLengthCheck(SipMsgId msgId);
  SipRtn mMaxForwardsCheck(SipMsgId msgId);
  // Fills pHdrValue (room for SIP_MSG_VAL_CHECK_MAX_REQUIRE values) with the values not
  // accepted; further ones are counted in the log only.
  SipRtn mRequireCheck(SipMsgId msgId, SipMsgHdrValue *pHdrValue, uint32_t *pCnt, Boolean isProxy);
  SipRtn mMethodCheck(SipMsgId msgId);
  // Whether the owner answers the request itself: its method is one of mUasMethod or mUasFn
  // says so (every request when neither is given). uFalse: the request line does not read.
  Boolean mIsUasMethod(SipMsgId msgId, Boolean *isUas);
  // Neither methods nor a function given: Require and Proxy-Require both on every request.
  bool mUasUnnamed() const { return mUasMethodCount == 0 && mUasFn == nullptr; }
  SipRtn mBodyCheck(SipMsgId msgId, Boolean *isPassContType, Boolean *isPassContLang,
                    Boolean *isPassContEnc);
  // The bare error response to a request, built even when the request lacks its mandatory
  // headers. The new message is the caller's.
  SipRtn mMakeResponse(SipMsgId msgId, uint32_t rspCode, SipMsgId *pRspMsg, const char *pReason);
  Boolean mFindString(const char *pMsg, unsigned int msgLen, const char *string);

  // The request-line checks of every decoded request that need no typed value: a version other
  // than SIP/2.0 (505), a single-value header given twice with different values and a CSeq
  // method other than the request's (400). *pCode 0: passed; pReason names the header.
  SipRtn mRequestCheck(SipMsgId msgId, uint32_t *pCode, char *pReason, size_t reasonLen);
  // A decoded request that a typed read of its request line or of a header every transaction
  // needs has refused: answered statelessly, 416 for an unknown Request-URI scheme, 501 for a
  // method too long to hold, else 400 naming the header. *sendResp is set when it was answered
  // (or, an ACK, swallowed); otherwise the caller drops it.
  SipRtn mAnswerUnreadable(SipMsgId msgId, SipTpInfo tpInfo, char *pEncMsg, unsigned int encMsgLen,
                           Boolean *sendResp);
  // A text that did not decode: when it is a request whose Via, Call-ID, From, To and CSeq lines
  // can be found, a stateless 400 naming the header that does not read; noRoom: its headers
  // are more or longer than the message's record holds, 513 naming that record.
  SipRtn mAnswerUndecodable(SipTpInfo tpInfo, char *pEncMsg, unsigned int encMsgLen,
                            Boolean *sendResp, bool noRoom = false);
  // mMakeResponse with the given code and reason, sent statelessly as mSendAnswer does.
  SipRtn mAnswer(SipMsgId reqId, uint32_t code, const char *pReason, SipTpInfo tpInfo,
                 char *pEncMsg, unsigned int encMsgLen, const char *fn);

 private:
  void mTrace(char *pText, uint32_t len, const SipTpInfo &tpInfo, Boolean isSend);
  // Encodes and sends the stack's own answer rspId to the request reqId statelessly, to where
  // RFC 3261 18.2.2 says, its top Via with received and rport; never to an ACK. Deletes rspId.
  SipRtn mSendAnswer(SipMsgId reqId, SipMsgId rspId, SipTpInfo tpInfo, char *pEncMsg,
                     unsigned int encMsgLen, const char *fn);
  SipRtn mAddCheckHeaders(SipMsgId rspId, uint32_t rspCode, const SipMsgHdrValue *pUnaccepted,
                          uint32_t unacceptedCnt, Boolean passType, Boolean passLang,
                          Boolean passEnc);
};

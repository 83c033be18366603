// The request checker of a stack entity: the switches and lists of the RFC 3261 request checks
// and the Via check of every received message. Every check is off and every list empty when
// the checker is made.
#pragma once

#include <cstdint>

#include "base/Gen/GenUtil.h"
#include "sip/SipCom/SipEntity.h"
#include "sip/SipCom/SipMsgType.h"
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

class SipMsgValEntity {
 public:
  SipEntity *mEntity = nullptr;
  Boolean mIsValid = uFalse;
  Boolean mProxyRequireChecking = uFalse;
  Boolean mRequireChecking = uFalse;
  Boolean mBodyChecking = uFalse;
  Boolean mMaxForwardsChecking = uFalse;
  Boolean mContentLengthChecking = uFalse;
  Boolean mURISchemeChecking = uFalse;
  Boolean mMethodChecking = uFalse;
  uint32_t mMethodCount = 0;
  char mMethod[SIP_MSG_VAL_CHECK_MAX_METHOD][SIP_MSG_VAL_CHECK_METHOD_LEN] = {};
  uint32_t mRequireCount = 0;
  char mRequire[SIP_MSG_VAL_CHECK_MAX_REQUIRE][SIP_MSG_VAL_CHECK_REQUIRE_LEN] = {};
  uint32_t mPRequireCount = 0;
  char mProxyRequire[SIP_MSG_VAL_CHECK_MAX_REQUIRE][SIP_MSG_VAL_CHECK_REQUIRE_LEN] = {};
  uint32_t mContentTypeCount = 0;
  SipContTypeValue mContentType[SIP_MSG_VAL_CHECK_MAX_CONTTYPE] = {};
  uint32_t mContentLangCount = 0;
  char mContentLang[SIP_MSG_VAL_CHECK_MAX_CONTLANG][SIP_MSG_VAL_CHECK_CONTLANG_LEN] = {};
  uint32_t mContentEncodingCount = 0;
  char mContentEncoding[SIP_MSG_VAL_CHECK_MAX_CONTENC][SIP_MSG_VAL_CHECK_CONTENC_LEN] = {};

  explicit SipMsgValEntity(SipEntity *pEntity) : mEntity(pEntity), mIsValid(uTrue) {}

  // The checks themselves come with request validation; until then every request passes and
  // every Via is taken as valid.
  SipRtn mMsgValCheck(SipMsgId msgId, SipTpInfo tpInfo, Boolean *sendResp, char *pEncMsg,
                      unsigned int encMsgLen);
  SipRtn mMsgViaCheck(SipMsgId msgId, SipTpInfo tpInfo, char *pEncMsg, unsigned int encMsgLen,
                      Boolean *sendResp);
};

// The request checker: the start line and top Via of every decoded message, the switchable
// request checks, and the stack's own error responses to the requests that fail them.
#include "sip/SipCom/SipMsgValEntity.h"

#include <cstdio>
#include <cstring>

#include "base/Util/ULog.h"
#include "sip/SipCom/SipApi.h"
#include "sip/SipCom/SipMsgApi.h"
#include "sip/SipCom/SipMsgStr.h"
#include "sip/SipCom/SipUtil.h"

namespace {

const char kAnonymousUri[] = "<sip:anonymous@anonymous.invalid>";
const char kDftToTag[] = ";tag=00000001";
const char kNoCallId[] = "invalidcallID";
const char kNoCSeq[] = "1 UnknownMethod";
constexpr uint32_t kMaxReasonLen = 128;

// A raw value matches an entry when the entry begins with the whole value: the value's length
// bounds the comparison, so "100" matches "100rel" and an empty value matches every entry.
bool matchesEntry(const SipMsgHdrValue &value, const char *entry, size_t entryCap) {
  size_t len = strnlen(entry, entryCap);
  return value.mLength <= len &&
         (value.mLength == 0 || memcmp(value.mValue, entry, value.mLength) == 0);
}

bool matchesAny(const SipMsgHdrValue &value, const char *entries, uint32_t count, size_t entryLen) {
  for (uint32_t i = 0; i < count; i++)
    if (matchesEntry(value, entries + i * entryLen, entryLen)) return true;
  return false;
}

SipMsgHdrValue textValue(const char *text) {
  return SipMsgHdrValue{const_cast<char *>(text), static_cast<uint32_t>(strlen(text))};
}

bool startsWith(const char *p, size_t len, const char *prefix) {
  size_t n = strlen(prefix);
  return p != nullptr && len >= n && memcmp(p, prefix, n) == 0;
}

}  // namespace

SipMsgValEntity::SipMsgValEntity(SipEntity *pEntity) {
  memset(static_cast<void *>(this), 0, sizeof(*this));
  if (pEntity == nullptr) {
    ULOG(LIBPS, MIN, "SipMsgValEntity::SipMsgValEntity] pTrsEntity is NULL");
    return;
  }
  mEntity = pEntity;
  mIsValid = uTrue;
}

SipMsgValEntity::~SipMsgValEntity() { mEntity = nullptr; }

Boolean SipMsgValEntity::mFindString(const char *pMsg, unsigned int msgLen, const char *string) {
  if (pMsg == nullptr || msgLen == 0 || string == nullptr || *string == '\0') return uFalse;
  size_t n = strlen(string);
  for (size_t i = 0; i + n <= msgLen; i++)
    if (memcmp(pMsg + i, string, n) == 0) return uTrue;
  return uFalse;
}

void SipMsgValEntity::mTrace(char *pText, uint32_t len, const SipTpInfo &tpInfo, Boolean isSend) {
  if (mEntity == nullptr || mEntity->mUnusualTraceFn == nullptr) return;
  SipTraceInfo info;
  memset(&info, 0, sizeof(info));
  info.mEncMsg = pText;
  info.mEncMsgLen = len;
  info.mTpInfo = tpInfo;
  info.mIsSend = isSend;
  info.mIsRetrans = uFalse;
  info.mUserPtr = nullptr;
  mEntity->mUnusualTraceFn(mEntity, info);
}

// ---- the checks ----

SipRtn SipMsgValEntity::mMsgCheck(SipMsgId msgId, const char *pEncMsg, unsigned int encMsgLen) {
  SipMsgHdrValue line = {nullptr, 0};
  if (sipMsgGetHdrValue(msgId, "StartLine", &line, 0) == sipRtn_OK) {
    SipViaValue via;
    memset(&via, 0, sizeof(via));
    SipRtn rc = sipMsgGetValue(msgId, sipMsgPDU_Via, &via, sizeof(via), 0);
    if (rc != sipRtn_OK) {
      ULOG(LIBPS, MIN, "SipMsgValEntity::mMsgCheck] Invalid Via");
      return sipRtn_DecodeErr;
    }
    return sipRtn_OK;
  }
  // No start line to read: the first line of the received text stands for it.
  size_t lineLen = 0;
  while (pEncMsg != nullptr && lineLen < encMsgLen && pEncMsg[lineLen] != '\r' &&
         pEncMsg[lineLen] != '\n')
    lineLen++;
  if (lineLen <= 8 || startsWith(pEncMsg, lineLen, "SIP/2.0 ") ||
      startsWith(pEncMsg, lineLen, "ACK ")) {
    ULOG(LIBPS, MIN, "SipMsgValEntity::mMsgCheck] Invalid StartLine");
    return sipRtn_DecodeErr;
  }
  return sipRtn_InvalidMsg;
}

SipRtn SipMsgValEntity::mURISchemeCheck(SipMsgId msgId) {
  SipStartLineValue line;
  memset(&line, 0, sizeof(line));
  SipRtn rc = sipMsgGetValue(msgId, sipMsgPDU_StartLine, &line, sizeof(line), 0);
  if (rc == sipRtn_OK) return sipRtn_OK;
  if (rc == sipRtn_NotSupport) {
    ULOG(LIBPS, DEB0, "SipMsgValEntity::mURISchemeCheck] Unsupported URI Scheme");
    return sipRtn_InvalidMsg;
  }
  ULOG(LIBPS, MIN, "SipMsgValEntity::mURISchemeCheck] sipMsgGetValue(StartLine) Fail(%s)",
       STR_SipRtn(rc));
  return sipRtn_InternalErr;
}

SipRtn SipMsgValEntity::mContentLengthCheck(SipMsgId msgId) {
  unsigned int cnt = 0;
  SipRtn rc = sipMsgGetHdrValueCount(msgId, "Content-Length", &cnt);
  if (rc != sipRtn_OK) {
    ULOG(LIBPS, MIN, "SipMsgValEntity::mContentLengthCheck] sipMsgGetHdrValueCount() Fail(%s)",
         STR_SipRtn(rc));
    return rc;
  }
  if (cnt == 0) {
    ULOG(LIBPS, DEB0, "SipMsgValEntity::mContentLengthCheck] Content-Length not exist.");
    return sipRtn_OK;
  }
  SipMsgHdrValue value = {nullptr, 0};
  if ((rc = sipMsgGetHdrValue(msgId, "Content-Length", &value, 0)) != sipRtn_OK) {
    ULOG(LIBPS, MIN, "SipMsgValEntity::mContentLengthCheck] sipMsgGetHdrValue() Fail(%s)",
         STR_SipRtn(rc));
    return rc;
  }
  SipMsgHdrValue body = {nullptr, 0};
  if ((rc = sipMsgGetBody(msgId, &body)) != sipRtn_OK) {
    ULOG(LIBPS, MIN, "SipMsgValEntity::mContentLengthCheck] sipMsgGetBody() Fail(%s)",
         STR_SipRtn(rc));
    return rc;
  }
  char bodyLen[16];
  int n = snprintf(bodyLen, sizeof(bodyLen), "%d", static_cast<int>(body.mLength));
  if (n < 0 || n > 10) {
    ULOG(LIBPS, MIN, "SipMsgValEntity::mContentLengthCheck] bodyLen(%u) too long",
         static_cast<unsigned>(body.mLength));
    return sipRtn_InternalErr;
  }
  ULOG(LIBPS, DEB3, "SipMsgValEntity::mContentLengthCheck] Content-Length(%.*s) bodyLen(%s)",
       static_cast<int>(value.mLength), value.mValue, bodyLen);
  if (value.mLength != static_cast<uint32_t>(n) || memcmp(value.mValue, bodyLen, n) != 0) {
    ULOG(LIBPS, DEB0, "SipMsgValEntity::mContentLengthCheck] Content-Length(%.*s != bodyLen:%s)",
         static_cast<int>(value.mLength), value.mValue, bodyLen);
    return sipRtn_InvalidMsg;
  }
  return sipRtn_OK;
}

SipRtn SipMsgValEntity::mMaxForwardsCheck(SipMsgId msgId) {
  SipMethod method = sipMethod_EXTENSION;
  SipRspCls cls = sipRspCls_none;
  unsigned short code = 0;
  SipRtn rc = sipMsgGetType(msgId, &method, &cls, &code);
  if (rc != sipRtn_OK) {
    ULOG(LIBPS, MIN, "SipMsgValEntity::mMaxForwardsCheck] sipMsgGetType() Fail(%s)",
         STR_SipRtn(rc));
    return rc;
  }
  if (method == sipMethod_OPTIONS) {
    ULOG(LIBPS, DEB0, "SipMsgValEntity::mMaxForwardsCheck] Method is OPTIONS");
    return sipRtn_OK;
  }
  SipMsgHdrValue value = {nullptr, 0};
  rc = sipMsgGetHdrValue(msgId, "Max-Forwards", &value, 0);
  if (rc == sipRtn_NotExist) return sipRtn_OK;
  if (rc != sipRtn_OK) {
    ULOG(LIBPS, MIN, "SipMsgValEntity::mMaxForwardsCheck] sipMsgGetHdrValue() Fail(%s)",
         STR_SipRtn(rc));
    return sipRtn_InternalErr;
  }
  ULOG(LIBPS, DEB3, "SipMsgValEntity::mMaxForwardsCheck] Max-Forwards(%.*s)",
       static_cast<int>(value.mLength), value.mValue);
  // Text only, no number: "0" (or nothing) and "0 " count as zero, "00" does not.
  bool zero = matchesEntry(value, "0", 2) ||
              (value.mLength >= 2 && value.mValue[0] == '0' && value.mValue[1] == ' ');
  if (zero) {
    ULOG(LIBPS, DEB0, "SipMsgValEntity::mMaxForwardsCheck] Max-Forwards is 0");
    return sipRtn_InvalidMsg;
  }
  return sipRtn_OK;
}

SipRtn SipMsgValEntity::mRequireCheck(SipMsgId msgId, SipMsgHdrValue *pHdrValue, uint32_t *pCnt,
                                      Boolean isProxy) {
  if (pHdrValue == nullptr || pCnt == nullptr) return sipRtn_BadArg;
  *pCnt = 0;
  const char *header = isProxy ? "Proxy-Require" : "Require";
  const char *entries = isProxy ? &mProxyRequire[0][0] : &mRequire[0][0];
  uint32_t entryCnt = isProxy ? mPRequireCount : mRequireCount;
  unsigned int cnt = 0;
  SipRtn rc = sipMsgGetHdrValueCount(msgId, header, &cnt);
  if (rc != sipRtn_OK) {
    ULOG(LIBPS, MIN, "SipMsgValEntity::mRequireCheck] sipMsgGetHdrValueCount(%s) Fail(%s)", header,
         STR_SipRtn(rc));
    return rc;
  }
  uint32_t over = 0;
  for (unsigned int i = 0; i < cnt; i++) {
    SipMsgHdrValue value = {nullptr, 0};
    if ((rc = sipMsgGetHdrValue(msgId, header, &value, i)) != sipRtn_OK) {
      ULOG(LIBPS, MIN, "SipMsgValEntity::mRequireCheck] sipMsgGetHdrValue(%s, %u) Fail(%s)", header,
           i, STR_SipRtn(rc));
      return rc;
    }
    ULOG(LIBPS, DEB3, "SipMsgValEntity::mRequireCheck] %s(%.*s)", header,
         static_cast<int>(value.mLength), value.mValue);
    if (matchesAny(value, entries, entryCnt, SIP_MSG_VAL_CHECK_REQUIRE_LEN)) continue;
    if (*pCnt < SIP_MSG_VAL_CHECK_MAX_REQUIRE)
      pHdrValue[(*pCnt)++] = value;
    else
      over++;
  }
  if (over != 0)
    ULOG(LIBPS, MIN,
         "SipMsgValEntity::mRequireCheck] %u more unsupported %s values not listed (max %u)", over,
         header, SIP_MSG_VAL_CHECK_MAX_REQUIRE);
  if (*pCnt == 0) return sipRtn_OK;
  ULOG(LIBPS, DEB0, "SipMsgValEntity::mRequireCheck] %u unsupported %s values", *pCnt + over,
       header);
  return sipRtn_InvalidMsg;
}

SipRtn SipMsgValEntity::mMethodCheck(SipMsgId msgId) {
  SipStartLineValue line;
  memset(&line, 0, sizeof(line));
  SipRtn rc = sipMsgGetValue(msgId, sipMsgPDU_StartLine, &line, sizeof(line), 0);
  if (rc != sipRtn_OK) {
    ULOG(LIBPS, MIN, "SipMsgValEntity::mMethodCheck] sipMsgGetValue(StartLine) Fail(%s)",
         STR_SipRtn(rc));
    return rc;
  }
  if (line.choice != SipStartLineValue_mRequest_chosen) {
    ULOG(LIBPS, MIN, "SipMsgValEntity::mMethodCheck] This message is not Request");
    return sipRtn_InternalErr;
  }
  const SipRequestLine &req = line.u.mRequest;
  char name[sizeof(req.mExt)];
  if (req.mMethod == sipMethod_EXTENSION)
    snprintf(name, sizeof(name), "%.*s", static_cast<int>(sizeof(req.mExt) - 1), req.mExt);
  else
    snprintf(name, sizeof(name), "%s", STR_SipMethod(req.mMethod, uTrue));
  for (uint32_t i = 0; i < mMethodCount && i < SIP_MSG_VAL_CHECK_MAX_METHOD; i++)
    if (strncmp(name, mMethod[i], SIP_MSG_VAL_CHECK_METHOD_LEN) == 0) return sipRtn_OK;
  ULOG(LIBPS, MIN, "SipMsgValEntity::mMethodCheck] Not Supported Method:%s", name);
  return sipRtn_InvalidMsg;
}

SipRtn SipMsgValEntity::mBodyCheck(SipMsgId msgId, Boolean *isPassContType, Boolean *isPassContLang,
                                   Boolean *isPassContEnc) {
  if (isPassContType == nullptr || isPassContLang == nullptr || isPassContEnc == nullptr)
    return sipRtn_BadArg;
  *isPassContType = *isPassContLang = *isPassContEnc = uTrue;
  SipRtn rc;
  if (mContentTypeCount != 0) {
    unsigned int cnt = 0;
    if ((rc = sipMsgGetValueCount(msgId, sipMsgPDU_ContType, &cnt)) != sipRtn_OK) {
      ULOG(LIBPS, MIN, "SipMsgValEntity::mBodyCheck] sipMsgGetValueCount(ContType) Fail(%s)",
           STR_SipRtn(rc));
      return rc;
    }
    for (unsigned int i = 0; i < cnt && *isPassContType; i++) {
      SipContTypeValue ct;
      memset(&ct, 0, sizeof(ct));
      if ((rc = sipMsgGetValue(msgId, sipMsgPDU_ContType, &ct, sizeof(ct), i)) != sipRtn_OK) {
        ULOG(LIBPS, MIN, "SipMsgValEntity::mBodyCheck] sipMsgGetValue(ContType) Fail(%s)",
             STR_SipRtn(rc));
        return rc;
      }
      ULOG(LIBPS, DEB3, "SipMsgValEntity::mBodyCheck] Content-Type(%s/%s)", ct.mType, ct.mSubType);
      bool found = false;
      for (uint32_t k = 0; k < mContentTypeCount && k < SIP_MSG_VAL_CHECK_MAX_CONTTYPE && !found;
           k++)
        found = strcmp(ct.mType, mContentType[k].mType) == 0 &&
                strcmp(ct.mSubType, mContentType[k].mSubType) == 0;
      if (!found) *isPassContType = uFalse;
    }
  }
  // Language and encoding are looked at only while everything before them passed.
  struct RawList {
    uint32_t mCount;
    const char *mHeader;
    const char *mEntries;
    size_t mEntryLen;
    Boolean *mPass;
  } lists[] = {
      {mContentLangCount, "Content-Language", &mContentLang[0][0], SIP_MSG_VAL_CHECK_CONTLANG_LEN,
       isPassContLang},
      {mContentEncodingCount, "Content-Encoding", &mContentEncoding[0][0],
       SIP_MSG_VAL_CHECK_CONTENC_LEN, isPassContEnc},
  };
  for (const RawList &l : lists) {
    if (!*isPassContType || !*isPassContLang || l.mCount == 0) break;
    unsigned int cnt = 0;
    if ((rc = sipMsgGetHdrValueCount(msgId, l.mHeader, &cnt)) != sipRtn_OK) {
      ULOG(LIBPS, MIN, "SipMsgValEntity::mBodyCheck] sipMsgGetHdrValueCount(%s) Fail(%s)",
           l.mHeader, STR_SipRtn(rc));
      return rc;
    }
    for (unsigned int i = 0; i < cnt && *l.mPass; i++) {
      SipMsgHdrValue value = {nullptr, 0};
      if ((rc = sipMsgGetHdrValue(msgId, l.mHeader, &value, i)) != sipRtn_OK) {
        ULOG(LIBPS, MIN, "SipMsgValEntity::mBodyCheck] sipMsgGetHdrValue(%s) Fail(%s)", l.mHeader,
             STR_SipRtn(rc));
        return rc;
      }
      ULOG(LIBPS, DEB3, "SipMsgValEntity::mBodyCheck] %s(%.*s)", l.mHeader,
           static_cast<int>(value.mLength), value.mValue);
      if (!matchesAny(value, l.mEntries, l.mCount, l.mEntryLen)) *l.mPass = uFalse;
    }
  }
  if (*isPassContType && *isPassContLang && *isPassContEnc) return sipRtn_OK;
  ULOG(LIBPS, DEB0,
       "SipMsgValEntity::mBodyCheck] isPassContType=%d, isPassContLang=%d, "
       "isPassContEnc=%d",
       *isPassContType, *isPassContLang, *isPassContEnc);
  return sipRtn_InvalidMsg;
}

// ---- the error response ----

SipRtn SipMsgValEntity::mMakeResponse(SipMsgId msgId, uint32_t rspCode, SipMsgId *pRspMsg,
                                      const char *pReason) {
  if (mEntity == nullptr) {
    ULOG(LIBPS, MIN, "SipMsgValEntity::mMakeResponse] mEntity is NULL");
    return sipRtn_InternalErr;
  }
  if (msgId == 0 || rspCode == 0 || pRspMsg == nullptr) {
    ULOG(LIBPS, MIN,
         "SipMsgValEntity::mMakeResponse] msgId(%ld), rspCode(%u) or pRspMsg(%p) is NULL",
         static_cast<long>(msgId), rspCode, static_cast<void *>(pRspMsg));
    return sipRtn_BadArg;
  }
  SipMsgId rsp = 0;
  SipRtn rc = sipMsgCreate(&rsp);
  if (rc != sipRtn_OK) {
    ULOG(LIBPS, MIN, "SipMsgValEntity::mMakeResponse] sipMsgCreate() Fail(%s)", STR_SipRtn(rc));
    return rc;
  }
  // Every failure below leaves no response behind.
  auto fail = [&](const char *what, SipRtn r) {
    ULOG(LIBPS, MIN, "SipMsgValEntity::mMakeResponse] %s Fail(%s)", what, STR_SipRtn(r));
    sipMsgDelete(rsp);
    return r;
  };

  SipStartLineValue line;
  memset(&line, 0, sizeof(line));
  line.choice = SipStartLineValue_mResponse_chosen;
  line.u.mResponse.mStatusCode = static_cast<uint16_t>(rspCode);
  if (pReason != nullptr && strnlen(pReason, kMaxReasonLen + 1) <= kMaxReasonLen) {
    snprintf(line.u.mResponse.mReason, sizeof(line.u.mResponse.mReason), "%s", pReason);
  } else {
    rc = sipTrsUtilSetDftReason(mEntity, static_cast<unsigned short>(rspCode),
                                line.u.mResponse.mReason, sizeof(line.u.mResponse.mReason));
    if (rc != sipRtn_OK) line.u.mResponse.mReason[0] = '\0';
  }
  if ((rc = sipMsgAddValue(rsp, sipMsgPDU_StartLine, &line, sizeof(line), uFalse)) != sipRtn_OK)
    return fail("sipMsgAddValue(StartLine)", rc);

  SipMsgHdrValue value = {nullptr, 0};
  if (sipMsgGetHdrValue(msgId, "From", &value, 0) != sipRtn_OK) value = textValue(kAnonymousUri);
  if ((rc = sipMsgAddHdrValue(rsp, "From", value, uFalse)) != sipRtn_OK)
    return fail("sipMsgAddHdrValue(From)", rc);

  char to[SIP_MSG_VAL_TO_LEN];
  if (sipMsgGetHdrValue(msgId, "To", &value, 0) != sipRtn_OK) value = textValue(kAnonymousUri);
  if (!mFindString(value.mValue, value.mLength, "tag=")) {
    // The tag goes on only whole; a To too long for it fails the answer.
    if (value.mLength + sizeof(kDftToTag) - 1 > sizeof(to) - 1) {
      ULOG(LIBPS, MIN, "SipMsgValEntity::mMakeResponse] To len(%u) + tag(%u) > %u",
           static_cast<unsigned>(value.mLength), static_cast<unsigned>(sizeof(kDftToTag) - 1),
           static_cast<unsigned>(sizeof(to) - 1));
      sipMsgDelete(rsp);
      return sipRtn_BuffOverflow;
    }
    memcpy(to, value.mValue, value.mLength);
    memcpy(to + value.mLength, kDftToTag, sizeof(kDftToTag));
    value = textValue(to);
  }
  if ((rc = sipMsgAddHdrValue(rsp, "To", value, uFalse)) != sipRtn_OK)
    return fail("sipMsgAddHdrValue(To)", rc);

  if (sipMsgGetHdrValue(msgId, "Call-ID", &value, 0) != sipRtn_OK) value = textValue(kNoCallId);
  if ((rc = sipMsgAddHdrValue(rsp, "Call-ID", value, uFalse)) != sipRtn_OK)
    return fail("sipMsgAddHdrValue(Call-ID)", rc);

  if (sipMsgGetHdrValue(msgId, "CSeq", &value, 0) != sipRtn_OK) value = textValue(kNoCSeq);
  if ((rc = sipMsgAddHdrValue(rsp, "CSeq", value, uFalse)) != sipRtn_OK)
    return fail("sipMsgAddHdrValue(CSeq)", rc);

  unsigned int viaCnt = 0;
  if ((rc = sipMsgGetHdrValueCount(msgId, "Via", &viaCnt)) != sipRtn_OK) {
    ULOG(LIBPS, MIN, "SipMsgValEntity::mMakeResponse] sipMsgGetHdrValueCount(Via) Fail(%s)",
         STR_SipRtn(rc));
    viaCnt = 0;
  }
  for (unsigned int i = 0; i < viaCnt; i++) {
    if ((rc = sipMsgGetHdrValue(msgId, "Via", &value, i)) != sipRtn_OK) {
      ULOG(LIBPS, MIN, "SipMsgValEntity::mMakeResponse] sipMsgGetHdrValue(Via, %u) Fail(%s)", i,
           STR_SipRtn(rc));
      break;
    }
    if ((rc = sipMsgAddHdrValue(rsp, "Via", value, uTrue)) != sipRtn_OK)
      return fail("sipMsgAddHdrValue(Via)", rc);
  }
  *pRspMsg = rsp;
  return sipRtn_OK;
}

SipRtn SipMsgValEntity::mAddCheckHeaders(SipMsgId rspId, uint32_t rspCode,
                                         const SipMsgHdrValue *pUnaccepted, uint32_t unacceptedCnt,
                                         Boolean passType, Boolean passLang, Boolean passEnc) {
  // Each value goes in front of those before it: the lists come out last-first.
  auto add = [&](const char *header, SipMsgHdrValue value) {
    SipRtn rc = sipMsgAddHdrValue(rspId, header, value, uFalse);
    if (rc != sipRtn_OK)
      ULOG(LIBPS, MIN, "SipMsgValEntity::mMsgValCheck] sipMsgAddHdrValue(%s) Fail(%s)", header,
           STR_SipRtn(rc));
  };
  auto addList = [&](const char *header, const char *entries, uint32_t count, size_t entryLen) {
    for (uint32_t i = 0; i < count; i++) {
      const char *e = entries + i * entryLen;
      add(header,
          SipMsgHdrValue{const_cast<char *>(e), static_cast<uint32_t>(strnlen(e, entryLen))});
    }
  };
  switch (rspCode) {
    case 420:
      for (uint32_t i = 0; i < unacceptedCnt; i++) add("Unsupported", pUnaccepted[i]);
      break;
    case 405:
      addList("Allow", &mMethod[0][0], mMethodCount, SIP_MSG_VAL_CHECK_METHOD_LEN);
      break;
    case 415:
      if (!passType) {
        for (uint32_t i = 0; i < mContentTypeCount && i < SIP_MSG_VAL_CHECK_MAX_CONTTYPE; i++) {
          char accept[SIP_MSG_VAL_ACCEPT_LEN];
          int n = snprintf(accept, sizeof(accept), "%s/%s", mContentType[i].mType,
                           mContentType[i].mSubType);
          if (n < 0 || static_cast<size_t>(n) >= sizeof(accept)) {
            // A cut type would name another one: it is left out.
            ULOG(LIBPS, MIN,
                 "SipMsgValEntity::mMsgValCheck] Accept(%s/%s) longer than %u: left out",
                 mContentType[i].mType, mContentType[i].mSubType,
                 static_cast<unsigned>(sizeof(accept) - 1));
            continue;
          }
          add("Accept", textValue(accept));
        }
      } else if (!passLang) {
        addList("Accept-Language", &mContentLang[0][0], mContentLangCount,
                SIP_MSG_VAL_CHECK_CONTLANG_LEN);
      } else if (!passEnc) {
        addList("Accept-Encoding", &mContentEncoding[0][0], mContentEncodingCount,
                SIP_MSG_VAL_CHECK_CONTENC_LEN);
      } else {
        ULOG(
            LIBPS, MIN,
            "SipMsgValEntity::mMsgValCheck] body = uTrue But isPassContType= uTrue, isPassContLang "
            "= uTrue, isPassContEnc = uTrue");
        return sipRtn_InternalErr;
      }
      break;
    default:
      break;
  }
  return sipRtn_OK;
}

// ---- entry points ----

SipRtn SipMsgValEntity::mMsgValCheck(SipMsgId msgId, SipTpInfo tpInfo, Boolean *sendResp,
                                     char *pEncMsg, unsigned int encMsgLen) {
  if (msgId == 0 || sendResp == nullptr) {
    ULOG(LIBPS, MIN, "SipMsgValEntity::mMsgValCheck] msgId(%ld) or sendResp(%p) is NULL",
         static_cast<long>(msgId), static_cast<void *>(sendResp));
    return sipRtn_BadArg;
  }
  *sendResp = uFalse;
  if (mEntity == nullptr) return sipRtn_InternalErr;

  SipMsgHdrValue unaccepted[SIP_MSG_VAL_CHECK_MAX_REQUIRE];
  uint32_t unacceptedCnt = 0;
  Boolean passType = uTrue, passLang = uTrue, passEnc = uTrue;
  uint32_t code = 0;
  // The first check that fails picks the answer; a check that cannot answer stops everything.
  auto run = [&](Boolean on, uint32_t failCode, const char *name, auto check) -> SipRtn {
    if (code != 0 || !on) return sipRtn_OK;
    SipRtn r = check();
    if (r == sipRtn_OK) return sipRtn_OK;
    if (r == sipRtn_InvalidMsg) {
      ULOG(LIBPS, DEB0, "SipMsgValEntity::mMsgValCheck] %s Fail -> %u", name, failCode);
      code = failCode;
      return sipRtn_OK;
    }
    ULOG(LIBPS, MIN, "SipMsgValEntity::mMsgValCheck] %s Fail(%s)", name, STR_SipRtn(r));
    return r;
  };
  SipRtn rc;
  if ((rc = run(mURISchemeChecking, 416, "mURISchemeCheck",
                [&] { return mURISchemeCheck(msgId); })) != sipRtn_OK ||
      (rc = run(mContentLengthChecking, 400, "mContentLengthCheck",
                [&] { return mContentLengthCheck(msgId); })) != sipRtn_OK ||
      (rc = run(mMaxForwardsChecking, 483, "mMaxForwardsCheck",
                [&] { return mMaxForwardsCheck(msgId); })) != sipRtn_OK ||
      (rc = run(mRequireChecking, 420, "mRequireCheck",
                [&] { return mRequireCheck(msgId, unaccepted, &unacceptedCnt, uFalse); })) !=
          sipRtn_OK ||
      (rc = run(mMethodChecking, 405, "mMethodCheck", [&] { return mMethodCheck(msgId); })) !=
          sipRtn_OK ||
      (rc = run(mProxyRequireChecking, 420, "mProxyRequireCheck",
                [&] { return mRequireCheck(msgId, unaccepted, &unacceptedCnt, uTrue); })) !=
          sipRtn_OK ||
      (rc = run(mBodyChecking, 415, "mBodyCheck",
                [&] { return mBodyCheck(msgId, &passType, &passLang, &passEnc); })) != sipRtn_OK)
    return rc;
  if (code == 0) return sipRtn_OK;

  mTrace(pEncMsg, encMsgLen, tpInfo, uFalse);
  SipMsgId rspId = 0;
  if ((rc = mMakeResponse(msgId, code, &rspId, nullptr)) != sipRtn_OK) {
    ULOG(LIBPS, MIN, "SipMsgValEntity::mMsgValCheck] sipTrsMakeResponse() Fail(%s)",
         STR_SipRtn(rc));
    return rc;
  }
  // The response is ours from here: deleted on every way out.
  auto done = [&](SipRtn r) {
    sipMsgDelete(rspId);
    return r;
  };
  if ((rc = mAddCheckHeaders(rspId, code, unaccepted, unacceptedCnt, passType, passLang,
                             passEnc)) != sipRtn_OK)
    return done(rc);
  mEncMsgLen = 0;
  if ((rc = sipMsgEncode(rspId, mEncBuffer, sizeof(mEncBuffer), &mEncMsgLen)) != sipRtn_OK) {
    ULOG(LIBPS, MIN, "SipMsgValEntity::mMsgValCheck] sipMsgEncode() Fail(%s)", STR_SipRtn(rc));
    return done(rc);
  }
  ULOG(LIBPS, DEB3, "SipMsgValEntity::mMsgValCheck] response(len=%u)\n%.*s", mEncMsgLen,
       static_cast<int>(mEncMsgLen), mEncBuffer);
  // An ACK is never answered: one leading character before "ACK " is tolerated.
  if (pEncMsg != nullptr && mFindString(pEncMsg, encMsgLen < 5 ? encMsgLen : 5, "ACK ")) {
    ULOG(LIBPS, DEB0, "SipMsgValEntity::mMsgValCheck] Request is ACK. response is not sent");
    *sendResp = uTrue;
    return done(sipRtn_OK);
  }
  if ((rc = sipTpSend(mEntity, tpInfo, mEncBuffer, mEncMsgLen, nullptr)) != sipRtn_OK) {
    ULOG(LIBPS, MIN, "SipMsgValEntity::mMsgValCheck] sipTpSend() Fail(%s)", STR_SipRtn(rc));
    return done(rc);
  }
  SipRtn src = sipUtilStatUpdate(rspId, &mEntity->mStatValue, uFalse, uFalse, nullptr);
  if (src != sipRtn_OK)
    ULOG(LIBPS, MIN, "SipMsgValEntity::mMsgValCheck] sipUtilStatUpdate() Fail(%s)",
         STR_SipRtn(src));
  mTrace(mEncBuffer, mEncMsgLen, tpInfo, uTrue);
  *sendResp = uTrue;
  return done(sipRtn_OK);
}

SipRtn SipMsgValEntity::mMsgViaCheck(SipMsgId msgId, SipTpInfo tpInfo, char *pEncMsg,
                                     unsigned int encMsgLen, Boolean *sendResp) {
  if (msgId == 0 || sendResp == nullptr) {
    ULOG(LIBPS, MIN, "SipMsgValEntity::mMsgViaCheck] msgId(%ld) or sendResp(%p) is NULL",
         static_cast<long>(msgId), static_cast<void *>(sendResp));
    return sipRtn_BadArg;
  }
  *sendResp = uFalse;
  SipRtn rc = mMsgCheck(msgId, pEncMsg, encMsgLen);
  if (rc != sipRtn_InvalidMsg) return rc;
  if (mEntity == nullptr) return sipRtn_InternalErr;

  mTrace(pEncMsg, encMsgLen, tpInfo, uFalse);
  SipMsgId rspId = 0;
  if ((rc = mMakeResponse(msgId, 400, &rspId, nullptr)) != sipRtn_OK) {
    ULOG(LIBPS, MIN, "SipMsgValEntity::mMsgViaCheck] sipTrsMakeResponse() Fail(%s)",
         STR_SipRtn(rc));
    return rc;
  }
  mEncMsgLen = 0;
  rc = sipMsgEncode(rspId, mEncBuffer, sizeof(mEncBuffer), &mEncMsgLen);
  sipMsgDelete(rspId);
  if (rc != sipRtn_OK) {
    ULOG(LIBPS, MIN, "SipMsgValEntity::mMsgViaCheck] sipMsgEncode() Fail(%s)", STR_SipRtn(rc));
    return rc;
  }
  if ((rc = sipTpSend(mEntity, tpInfo, mEncBuffer, mEncMsgLen, nullptr)) != sipRtn_OK) {
    ULOG(LIBPS, MIN, "SipMsgValEntity::mMsgViaCheck] sipTpSend() Fail(%s)", STR_SipRtn(rc));
    return rc;
  }
  mTrace(mEncBuffer, mEncMsgLen, tpInfo, uTrue);
  *sendResp = uTrue;
  return sipRtn_OK;
}

// The request checker: the start line and top Via of every decoded message, the switchable
// request checks, and the stack's own error responses to the requests that fail them.
#include "sip/SipCom/SipMsgValEntity.h"

#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/Util/ULog.h"
#include "sip/SipCom/SipApi.h"
#include "sip/SipCom/SipMsg.h"
#include "sip/SipCom/SipMsgApi.h"
#include "sip/SipCom/SipMsgStr.h"
#include "sip/SipCom/SipPeerLimit.h"
#include "sip/SipCom/SipTpEntity.h"
#include "sip/SipCom/SipUtil.h"

namespace {

// Fills in for a From or a To that the request does not give, so that mMakeResponse can still put
// both headers into the answer.
const char kAnonymousUri[] = "<sip:anonymous@anonymous.invalid>";
// Goes behind a To that has no tag. The text is 13 characters and the array 14 octets with its
// NUL; mMakeResponse takes both figures from sizeof, so this must stay an array and not become a
// pointer.
const char kDftToTag[] = ";tag=00000001";
const char kNoCallId[] = "invalidcallID";
// Like kNoCallId, this replaces a header the request lacks. It keeps the shape of a CSeq value, a
// number and then a method.
const char kNoCSeq[] = "1 UnknownMethod";
// The longest reason phrase a caller can pass. The reason buffers in this code are one octet
// larger for the NUL, and mMakeResponse replaces a longer phrase by the default one of the status
// code.
constexpr uint32_t kMaxReasonLen = 128;

// A raw value matches an entry when the entry begins with the whole value: the value's length
// bounds the comparison, so "100" matches "100rel" and an empty value matches every entry.
bool matchesEntry(const SipMsgHdrValue &value, const char *entry, size_t entryCap) {
  // An entry may fill its slot to the last octet with no NUL, so the capacity bounds the scan. The
  // zero-length case is decided before memcmp because an empty value may come with a null pointer.
  size_t len = strnlen(entry, entryCap);
  return value.mLength <= len &&
         (value.mLength == 0 || memcmp(value.mValue, entry, value.mLength) == 0);
}

// The entries are the rows of a two-dimensional char array passed as one flat pointer: with
// entryLen 32, row 2 begins at octet 64. The caller's entryLen must therefore be the exact row
// size of its array.
bool matchesAny(const SipMsgHdrValue &value, const char *entries, uint32_t count, size_t entryLen) {
  for (uint32_t i = 0; i < count; i++)
    if (matchesEntry(value, entries + i * entryLen, entryLen)) return true;
  return false;
}

// Wraps a C string without copying it, so the text must outlive the value. The cast is there
// because the value's pointer is not const; this code does not write through it.
SipMsgHdrValue textValue(const char *text) {
  return SipMsgHdrValue{const_cast<char *>(text), static_cast<uint32_t>(strlen(text))};
}

// Compares octets exactly, case included, and looks at the length first, so a short or null text
// is a plain no instead of a read past its end.
bool startsWith(const char *p, size_t len, const char *prefix) {
  size_t n = strlen(prefix);
  return p != nullptr && len >= n && memcmp(p, prefix, n) == 0;
}

// A piece of somebody else's text, not NUL-terminated and not owned. It is good only as long as
// the message or buffer it points into is left unchanged.
struct Span {
  const char *mText;
  size_t mLen;
};

bool isLws(char c) { return c == ' ' || c == '\t'; }

// The lengths are compared first, so strncasecmp stays inside the span and a mere prefix does not
// count: "SIP/2.0" and "SIP/2.01" differ.
bool sameNoCase(Span a, const char *b) {
  size_t n = strlen(b);
  return a.mLen == n && strncasecmp(a.mText, b, n) == 0;
}

// The method, Request-URI and version tokens of a raw request line; the URI is what lies
// between the first and the last token.
void requestTokens(const SipMsgHdrValue &line, Span *method, Span *uri, Span *version) {
  // For "INVITE sip:a@b SIP/2.0" this gives "INVITE", "sip:a@b" and "SIP/2.0". With two tokens the
  // second is taken as the version and the URI is empty; with one token both are empty. White
  // space inside the URI stays in it, since the version is searched from the end.
  const char *p = line.mValue, *end = line.mValue + line.mLength;
  while (end > p && isLws(end[-1])) end--;
  const char *m = p;
  while (p < end && !isLws(*p)) p++;
  *method = {m, static_cast<size_t>(p - m)};
  // The backward search stops at p, the end of the method, so the version can't overlap the method
  // on a line of one token.
  const char *v = end;
  while (v > p && !isLws(v[-1])) v--;
  *version = {v, static_cast<size_t>(end - v)};
  while (p < v && isLws(*p)) p++;
  const char *u = p, *ue = v;
  while (ue > u && isLws(ue[-1])) ue--;
  *uri = {u, static_cast<size_t>(ue > u ? ue - u : 0)};
}

// The tokens of a message's raw request line; false for a response or a message without one.
bool requestLineOf(SipMsgId msgId, Span *method, Span *uri, Span *version) {
  // The spans set here point into the message's own start line, so they must not be used after
  // that line is changed or the message is deleted.
  SipMsgHdrValue line = {nullptr, 0};
  if (sipMsgGetHdrValue(msgId, "StartLine", &line, 0) != sipRtn_OK ||
      startsWith(line.mValue, line.mLength, "SIP/"))
    return false;
  requestTokens(line, method, uri, version);
  return true;
}

// A URI whose scheme is a well-formed token that the message model does not read.
bool unknownScheme(Span uri) {
  // Takes the longest run of scheme characters and wants a colon right behind it. "nobody:x" is an
  // unknown scheme, "sip:a@b" a known one. "1a:x" is no scheme since it does not begin with a
  // letter, and a text without a colon is none either; both give false, which leaves the caller to
  // treat them as a malformed line.
  size_t i = 0;
  while (i < uri.mLen && (isalnum(static_cast<unsigned char>(uri.mText[i])) ||
                          uri.mText[i] == '+' || uri.mText[i] == '-' || uri.mText[i] == '.'))
    i++;
  if (i == 0 || i == uri.mLen || uri.mText[i] != ':' ||
      !isalpha(static_cast<unsigned char>(uri.mText[0])))
    return false;
  Span scheme = {uri.mText, i};
  for (const char *known : {"sip", "sips", "tel", "im", "pres"})
    if (sameNoCase(scheme, known)) return false;
  return true;
}

// The headers every transaction reads, in the order their failure is named.
const struct {
  // The typed part to read, the name that goes into "Bad ..." reasons, and the size of the
  // structure that receives the value. Via must stay the first row: callers compare the returned
  // name with kNeeded[0].mName to see that the Via is the bad one.
  SipMsgPDU mPdu;
  const char *mName;
  uint32_t mSize;
} kNeeded[] = {
    {sipMsgPDU_Via, "Via", sizeof(SipViaValue)},
    {sipMsgPDU_To, "To", sizeof(SipToValue)},
    {sipMsgPDU_From, "From", sizeof(SipFromValue)},
    {sipMsgPDU_CSeq, "CSeq", sizeof(SipCSeqValue)},
    {sipMsgPDU_CallId, "Call-ID", sizeof(SipCallIdValue)},
};
// One buffer large enough for whichever needed header is being read. The values are thrown away;
// what counts is whether the read succeeds.
union NeededValue {
  SipViaValue mVia;
  SipFromTo mFromTo;
  SipCSeqValue mCSeq;
  SipCallIdValue mCallId;
};

// The first of the needed headers whose typed value does not read; null when all read.
const char *unreadableHeader(SipMsgId msgId, SipRtn *pRc) {
  static NeededValue sValue;
  for (const auto &h : kNeeded) {
    // Cleared before each read so that nothing of the previous header's value is left in the
    // shared buffer.
    memset(&sValue, 0, sizeof(sValue));
    SipRtn rc = sipMsgGetValue(msgId, h.mPdu, &sValue, h.mSize, 0);
    if (rc != sipRtn_OK) {
      *pRc = rc;
      // Returns the table's own pointer, not a copy. Callers test it with == against
      // kNeeded[0].mName, which would stop working if the name were copied.
      return h.mName;
    }
  }
  return nullptr;
}

// A top Via whose parameters do not read (RFC 4475 badinv01: "SIP/2.0/UDP 192.0.2.15;;,;,,")
// still names where its sender waits: the message's Via values give way to that sent-protocol
// and sent-by alone, so that a 400 can go back there and be read. False when even they do not
// read; the message is then as it was, but for its Via values.
bool mendTopVia(SipMsgId msgId) {
  SipMsgHdrValue top = {nullptr, 0};
  if (sipMsgGetHdrValue(msgId, "Via", &top, 0) != sipRtn_OK || top.mValue == nullptr) return false;
  // Cuts at the first ';' or ',', whichever comes first: "SIP/2.0/UDP host;;,;,," gives
  // "SIP/2.0/UDP host". Parameters and further elements on the line are dropped together.
  size_t n = 0;
  while (n < top.mLength && top.mValue[n] != ';' && top.mValue[n] != ',') n++;
  // Takes a copy, because the text of top belongs to a Via value that is deleted below, before the
  // short form is added.
  std::string sentBy(top.mValue, n);
  const size_t e = sentBy.find_last_not_of(" \t");
  sentBy.resize(e == std::string::npos ? 0 : e + 1);
  // Five characters are the least that can hold "SIP/" and something behind it. This is tested
  // before the deletions, so a text that can't be a sent-protocol leaves the message untouched.
  if (sentBy.size() < 5 || strncasecmp(sentBy.c_str(), "SIP/", 4) != 0) return false;
  unsigned int count = 0;
  if (sipMsgGetHdrValueCount(msgId, "Via", &count) != sipRtn_OK) return false;
  // Deleting index 0 moves the next value into its place, so the same index is deleted count
  // times.
  while (count-- > 0)
    if (sipMsgDelHdrValue(msgId, "Via", 0) != sipRtn_OK) return false;
  SipMsgHdrValue v = {&sentBy[0], static_cast<uint32_t>(sentBy.size())};
  if (sipMsgAddHdrValue(msgId, "Via", v, uTrue) != sipRtn_OK) return false;
  // The shortened value is read back through the typed reader; only a successful read shows that
  // the answer will have a usable Via.
  SipViaValue via;
  memset(&via, 0, sizeof(via));
  return sipMsgGetValue(msgId, sipMsgPDU_Via, &via, sizeof(via), 0) == sipRtn_OK;
}

}  // namespace

SipMsgValEntity::SipMsgValEntity(SipEntity *pEntity) {
  // Clears the whole object, so the check switches, the list counts and the callback start at
  // zero. This works while the members are plain data; a member with its own constructor would be
  // overwritten here.
  memset(static_cast<void *>(this), 0, sizeof(*this));
  if (pEntity == nullptr) {
    ULOG(LIBPS, MIN, "SipMsgValEntity::SipMsgValEntity] pTrsEntity is NULL");
    // Leaves mIsValid and mEntity at zero. A caller can test the first, and the answering methods
    // refuse to work when the second is null.
    return;
  }
  mEntity = pEntity;
  mIsValid = uTrue;
}

// The entity is borrowed and not deleted here.
SipMsgValEntity::~SipMsgValEntity() { mEntity = nullptr; }

// Searches raw octets, case included, in a text that need not be NUL-terminated. An empty search
// string is never found. Writing the bound as i + n <= msgLen avoids a subtraction that would wrap
// when the string is longer than the text.
Boolean SipMsgValEntity::mFindString(const char *pMsg, unsigned int msgLen, const char *string) {
  if (pMsg == nullptr || msgLen == 0 || string == nullptr || *string == '\0') return uFalse;
  size_t n = strlen(string);
  for (size_t i = 0; i + n <= msgLen; i++)
    if (memcmp(pMsg + i, string, n) == 0) return uTrue;
  return uFalse;
}

void SipMsgValEntity::mTrace(char *pText, uint32_t len, const SipTpInfo &tpInfo, Boolean isSend) {
  // Tracing is optional: without a callback nothing is done. The callback gets the caller's buffer
  // itself, not a copy.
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
  // The result steers mMsgViaCheck. OK means that start line and top Via both read;
  // sipRtn_InvalidMsg means a text without a readable start line that can be answered 400;
  // sipRtn_DecodeErr means that no answer is made from the message itself.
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
  // Responses and ACKs must not be answered, and a line of at most 8 characters is too short to be
  // told from them: "SIP/2.0 " alone is 8. The length test comes first and also covers a null
  // pEncMsg, for which lineLen stays 0.
  if (lineLen <= 8 || startsWith(pEncMsg, lineLen, "SIP/2.0 ") ||
      startsWith(pEncMsg, lineLen, "ACK ")) {
    ULOG(LIBPS, MIN, "SipMsgValEntity::mMsgCheck] Invalid StartLine");
    return sipRtn_DecodeErr;
  }
  return sipRtn_InvalidMsg;
}

// Reading the typed start line parses the Request-URI, and sipRtn_NotSupport is taken as the sign
// of a foreign scheme. That becomes sipRtn_InvalidMsg, the result mMsgValCheck turns into 416;
// other failures become an internal error, which ends the checking without an answer.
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

// Reports a fault found while the message was decoded; nothing is recounted here. The header is
// fetched again only to show it in the log.
SipRtn SipMsgValEntity::mContentLengthCheck(SipMsgId msgId) {
  // The decoder framed the body by Content-Length (RFC 3261 18.3) and noted a count that is no
  // number or runs past the text; two different counts are a header given twice.
  const char *badHdr = nullptr;
  Boolean badLength = uFalse;
  SipRtn rc = sipMsgGetDecodeFault(msgId, &badHdr, &badLength);
  if (rc != sipRtn_OK) {
    ULOG(LIBPS, MIN, "SipMsgValEntity::mContentLengthCheck] sipMsgGetDecodeFault() Fail(%s)",
         STR_SipRtn(rc));
    return rc;
  }
  if (badLength) {
    SipMsgHdrValue value = {nullptr, 0};
    if (sipMsgGetHdrValue(msgId, "Content-Length", &value, 0) != sipRtn_OK) value = textValue("");
    ULOG(LIBPS, DEB0, "SipMsgValEntity::mContentLengthCheck] Content-Length(%.*s) is bad",
         static_cast<int>(value.mLength), value.mValue);
    return sipRtn_InvalidMsg;
  }
  return sipRtn_OK;
}

// A request without the header passes, and so does an OPTIONS whatever its count. Only a count of
// zero gives sipRtn_InvalidMsg, which the caller answers with 483.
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
  // A count of digits, leading zeros and all ("00" is zero, "0068" is 68); nothing counts as
  // zero as before.
  size_t i = 0;
  // The digits are looked at one by one and not converted, so a very long count can't overflow.
  // "0068" turns zero off at the 6. "0x" stops the scan at the x, and the end test below then
  // clears zero, so that text passes this check.
  bool zero = true;
  while (i < value.mLength && (value.mValue[i] == ' ' || value.mValue[i] == '\t')) i++;
  for (; i < value.mLength && value.mValue[i] >= '0' && value.mValue[i] <= '9'; i++)
    zero = zero && value.mValue[i] == '0';
  while (i < value.mLength && (value.mValue[i] == ' ' || value.mValue[i] == '\t')) i++;
  zero = zero && i == value.mLength;
  if (zero) {
    ULOG(LIBPS, DEB0, "SipMsgValEntity::mMaxForwardsCheck] Max-Forwards is 0");
    return sipRtn_InvalidMsg;
  }
  return sipRtn_OK;
}

// Collects the option tags that are not in the configured list. pHdrValue must have room for
// SIP_MSG_VAL_CHECK_MAX_REQUIRE values; they are stored as the message returned them, for
// mAddCheckHeaders to list as Unsupported, so the request has to live until then.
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
  // Tags beyond the caller's array are counted but not stored. With a room of 8 and 10 unknown
  // tags, 8 are listed and 2 appear only in the log; the request is refused either way.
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
    // An option tag is accepted whole: "100" is not "100rel".
    bool known = false;
    for (uint32_t k = 0; k < entryCnt && !known; k++) {
      const char *e = entries + k * SIP_MSG_VAL_CHECK_REQUIRE_LEN;
      // The length must agree before memcmp runs, which keeps the comparison inside the entry's
      // slot.
      known = strnlen(e, SIP_MSG_VAL_CHECK_REQUIRE_LEN) == value.mLength &&
              memcmp(e, value.mValue, value.mLength) == 0;
    }
    if (known) continue;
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

// The return value tells whether the question could be decided, and *isUas holds the answer. When
// mUasUnnamed() is true, *isUas is true without a look at the message, and mMsgValCheck then
// allows both the Require and the Proxy-Require check.
Boolean SipMsgValEntity::mIsUasMethod(SipMsgId msgId, Boolean *isUas) {
  *isUas = uTrue;
  if (mUasUnnamed()) return uTrue;
  Span method, uri, version;
  if (!requestLineOf(msgId, &method, &uri, &version)) return uFalse;
  *isUas = uFalse;
  for (uint32_t i = 0; i < mUasMethodCount && i < SIP_MSG_VAL_CHECK_MAX_METHOD; i++)
    if (strnlen(mUasMethod[i], SIP_MSG_VAL_CHECK_METHOD_LEN) == method.mLen &&
        memcmp(mUasMethod[i], method.mText, method.mLen) == 0)
      *isUas = uTrue;
  // The callback is asked only when the configured list does not name the method. It can add a
  // method to the list's answer but can't take one away.
  if (*isUas != uTrue && mUasFn != nullptr && mUasFn(mEntity, msgId) == uTrue) *isUas = uTrue;
  return uTrue;
}

// Compares the request's method with the configured list, case included. A message that does not
// read as a request is an error and not a refusal, so the caller stops and does not answer 405.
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
  // An extension method is compared by the text it came with, a known one by the name
  // STR_SipMethod gives. The precision in the first snprintf keeps the read inside mExt even if
  // that field has no NUL.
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

// The three flags start as passed, and at most one of them is cleared, since checking stops at the
// first group that fails. mAddCheckHeaders uses that flag to choose which Accept header the 415
// carries. An error return means the check could not be made.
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
      // Type and subtype must match in the same entry: with text/plain and application/sdp
      // configured, text/sdp is refused.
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
    // Both headers go through one loop, so each row brings its list, the row size of that list and
    // the flag to clear. The size must be that of the same array, because matchesAny steps through
    // it by that many octets.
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
  // Builds the answer from the request's raw header values, so headers that do not parse can still
  // be copied. On success the caller owns *pRspMsg; both callers hand it on to mSendAnswer, which
  // deletes it.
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
  // strnlen looks at no more than 129 octets. A phrase of 128 is used, one of 129 counts as too
  // long and the default phrase is taken; if there is no default either, the reason stays empty
  // and the answer still goes out.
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

  // Declared outside the block below because value may point into it until the To has been added.
  char to[SIP_MSG_VAL_TO_LEN];
  if (sipMsgGetHdrValue(msgId, "To", &value, 0) != sipRtn_OK) value = textValue(kAnonymousUri);
  // A To that already contains "tag=" is copied as it is, so a request inside a dialog keeps its
  // tag.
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
    // Copies the NUL as well, 14 octets for 13 characters. The test above leaves room for it: with
    // a buffer of 256, a To of 242 octets still fits, since 242 + 13 is 255.
    memcpy(to + value.mLength, kDftToTag, sizeof(kDftToTag));
    // By its length: a To may hold a NUL of its own (RFC 4475 intmeth).
    value = SipMsgHdrValue{to, static_cast<uint32_t>(value.mLength + sizeof(kDftToTag) - 1)};
  }
  if ((rc = sipMsgAddHdrValue(rsp, "To", value, uFalse)) != sipRtn_OK)
    return fail("sipMsgAddHdrValue(To)", rc);

  if (sipMsgGetHdrValue(msgId, "Call-ID", &value, 0) != sipRtn_OK) value = textValue(kNoCallId);
  if ((rc = sipMsgAddHdrValue(rsp, "Call-ID", value, uFalse)) != sipRtn_OK)
    return fail("sipMsgAddHdrValue(Call-ID)", rc);

  if (sipMsgGetHdrValue(msgId, "CSeq", &value, 0) != sipRtn_OK) value = textValue(kNoCSeq);
  if ((rc = sipMsgAddHdrValue(rsp, "CSeq", value, uFalse)) != sipRtn_OK)
    return fail("sipMsgAddHdrValue(CSeq)", rc);

  // The Via values are added at the end, in the request's order, because a response finds its way
  // back by the topmost one. A count or value that can't be read shortens the list but does not
  // stop the answer.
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

// Adds the headers that tell the sender what would have been accepted. A header that can't be
// added is logged and the answer goes on without it. The response stays the caller's, which
// deletes it when this returns an error.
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
      // Serves the Require and the Proxy-Require check alike, since both fill the same array and
      // use the same code.
      for (uint32_t i = 0; i < unacceptedCnt; i++) add("Unsupported", pUnaccepted[i]);
      break;
    case 405:
      addList("Allow", &mMethod[0][0], mMethodCount, SIP_MSG_VAL_CHECK_METHOD_LEN);
      break;
    case 415:
      // Only the group that failed is named. The order type, language, encoding is that of
      // mBodyCheck, where a later group is not looked at once an earlier one has failed.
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
        // A 415 with the three flags still set means that code and flags do not belong together,
        // so no answer is sent.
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
  // Runs the switched-on checks in a fixed order and answers the first that fails. When a check
  // fails and its answer is handled, the result is sipRtn_OK with *sendResp set, so a caller must
  // look at both to know whether the request goes on.
  if (msgId == 0 || sendResp == nullptr) {
    ULOG(LIBPS, MIN, "SipMsgValEntity::mMsgValCheck] msgId(%ld) or sendResp(%p) is NULL",
         static_cast<long>(msgId), static_cast<void *>(sendResp));
    return sipRtn_BadArg;
  }
  *sendResp = uFalse;
  if (mEntity == nullptr) return sipRtn_InternalErr;

  // Shared by the Require and the Proxy-Require check. Only one of them can leave entries in it,
  // because a failure of the first sets code and keeps the second from running.
  SipMsgHdrValue unaccepted[SIP_MSG_VAL_CHECK_MAX_REQUIRE];
  uint32_t unacceptedCnt = 0;
  Boolean passType = uTrue, passLang = uTrue, passEnc = uTrue;
  uint32_t code = 0;
  const char *reason = nullptr;  // the default phrase of the code
  // The first check that fails picks the answer; a check that cannot answer stops everything.
  auto run = [&](Boolean on, uint32_t failCode, const char *name, auto check) -> SipRtn {
    // Once code is set the remaining checks count as passed without being run. This also makes the
    // 513 below win over the codes of the checks.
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
  // Has to be known before the checks, as it decides which of them apply: Require to methods
  // handled here, Proxy-Require to the others, and both when mUasUnnamed() is true.
  Boolean isUas = uTrue;
  if (!mIsUasMethod(msgId, &isUas)) return sipRtn_InternalErr;
  // No message longer than the send buffer ever leaves this stack: such a request cannot be
  // sent on, and RFC 3261 21.5.11 names the answer.
  if (encMsgLen > kSipEncBuffLen) {
    ULOG(LIBPS, MIN, "SipMsgValEntity::mMsgValCheck] request of %u octets over %u -> 513",
         encMsgLen, kSipEncBuffLen);
    code = 513;
  }
  SipRtn rc;
  // The chain stops at the first run() that returns an error, and this function then returns
  // without an answer. A check that merely refuses the request returns sipRtn_OK from run() and
  // leaves its status in code, so the chain goes on to its end.
  if ((rc = run(mURISchemeChecking, 416, "mURISchemeCheck",
                [&] { return mURISchemeCheck(msgId); })) != sipRtn_OK ||
      (rc = run(mContentLengthChecking, 400, "mContentLengthCheck",
                [&] {
                  SipRtn r = mContentLengthCheck(msgId);
                  if (r == sipRtn_InvalidMsg) reason = "Bad Content-Length";
                  return r;
                })) != sipRtn_OK ||
      (rc = run(mMaxForwardsChecking, 483, "mMaxForwardsCheck",
                [&] { return mMaxForwardsCheck(msgId); })) != sipRtn_OK ||
      (rc = run((mRequireChecking && isUas) ? uTrue : uFalse, 420, "mRequireCheck",
                [&] { return mRequireCheck(msgId, unaccepted, &unacceptedCnt, uFalse); })) !=
          sipRtn_OK ||
      (rc = run(mMethodChecking, 405, "mMethodCheck", [&] { return mMethodCheck(msgId); })) !=
          sipRtn_OK ||
      (rc = run((mProxyRequireChecking && (!isUas || mUasUnnamed())) ? uTrue : uFalse, 420,
                "mProxyRequireCheck",
                [&] { return mRequireCheck(msgId, unaccepted, &unacceptedCnt, uTrue); })) !=
          sipRtn_OK ||
      (rc = run(mBodyChecking, 415, "mBodyCheck",
                [&] { return mBodyCheck(msgId, &passType, &passLang, &passEnc); })) != sipRtn_OK)
    return rc;
  if (code == 0) return sipRtn_OK;

  // The refused request is traced before its answer is built, so it shows up in the trace even if
  // building or sending fails.
  mTrace(pEncMsg, encMsgLen, tpInfo, uFalse);
  SipMsgId rspId = 0;
  if ((rc = mMakeResponse(msgId, code, &rspId, reason)) != sipRtn_OK) {
    ULOG(LIBPS, MIN, "SipMsgValEntity::mMsgValCheck] sipTrsMakeResponse() Fail(%s)",
         STR_SipRtn(rc));
    return rc;
  }
  if ((rc = mAddCheckHeaders(rspId, code, unaccepted, unacceptedCnt, passType, passLang,
                             passEnc)) != sipRtn_OK) {
    sipMsgDelete(rspId);
    return rc;
  }
  if ((rc = mSendAnswer(msgId, rspId, tpInfo, pEncMsg, encMsgLen, "mMsgValCheck")) != sipRtn_OK)
    return rc;
  *sendResp = uTrue;
  return sipRtn_OK;
}

// Takes over rspId and deletes it on each way out, so callers must not use it afterwards. tpInfo
// is a copy, and the new destination set below does not reach the caller.
SipRtn SipMsgValEntity::mSendAnswer(SipMsgId reqId, SipMsgId rspId, SipTpInfo tpInfo, char *pEncMsg,
                                    unsigned int encMsgLen, const char *fn) {
  // The one way out of this function: it deletes the response and passes the result on.
  auto done = [&](SipRtn r) {
    sipMsgDelete(rspId);
    return r;
  };
  (void)reqId;
  // RFC 3261 18.2.1 and RFC 3581: the top Via tells where the request came from, and over
  // UDP the answer goes there as a stateful one would (18.2.2).
  SipViaValue via;
  memset(&via, 0, sizeof(via));
  SipRtn rc;
  // Works on the response's own top Via, before encoding, so that received and rport are in the
  // text that is sent. Without a known remote host, or with a Via that does not read, the answer
  // goes to the address tpInfo came with.
  if (tpInfo.mRemoteAddr.mHost.mValue[0] != '\0' &&
      sipMsgGetValue(rspId, sipMsgPDU_Via, &via, sizeof(via), 0) == sipRtn_OK) {
    snprintf(via.mReceived, sizeof(via.mReceived), "%s", tpInfo.mRemoteAddr.mHost.mValue);
    via.bit_mask |= SipViaValue_received_present;
    // The port is filled in only where the sender asked for it with an rport parameter; received
    // is set in either case.
    if (via.bit_mask & SipViaValue_rport_present) via.mRPort = tpInfo.mRemoteAddr.mPort;
    if ((rc = sipMsgChgValue(rspId, sipMsgPDU_Via, &via, sizeof(via), 0)) != sipRtn_OK)
      ULOG(LIBPS, MIN, "SipMsgValEntity::%s] sipMsgChgValue(Via) Fail(%s)", fn, STR_SipRtn(rc));
    // Over other transports the remote address is left as it was. If no address can be drawn from
    // the Via, the answer is still sent with what tpInfo holds.
    if (tpInfo.mProtocol == sipProtocol_udp &&
        sipTrsUtilRespAddr(via, &tpInfo.mRemoteAddr) != sipRtn_OK)
      ULOG(LIBPS, MIN, "SipMsgValEntity::%s] viaValue.mRPort value not present", fn);
  }
  mEncMsgLen = 0;
  if ((rc = sipMsgEncode(rspId, mEncBuffer, sizeof(mEncBuffer), &mEncMsgLen)) != sipRtn_OK) {
    ULOG(LIBPS, MIN, "SipMsgValEntity::%s] sipMsgEncode() Fail(%s)", fn, STR_SipRtn(rc));
    return done(rc);
  }
  ULOG(LIBPS, DEB3, "SipMsgValEntity::%s] response(len=%u)\n%.*s", fn, mEncMsgLen,
       static_cast<int>(mEncMsgLen), mEncBuffer);
  // An ACK is never answered: one leading character before "ACK " is tolerated.
  if (pEncMsg != nullptr && mFindString(pEncMsg, encMsgLen < 5 ? encMsgLen : 5, "ACK ")) {
    ULOG(LIBPS, DEB0, "SipMsgValEntity::%s] Request is ACK. response is not sent", fn);
    return done(sipRtn_OK);
  }
  if ((rc = sipTpSend(mEntity, tpInfo, mEncBuffer, mEncMsgLen, nullptr)) != sipRtn_OK) {
    ULOG(LIBPS, MIN, "SipMsgValEntity::%s] sipTpSend() Fail(%s)", fn, STR_SipRtn(rc));
    return done(rc);
  }
  // Comes after the send, so only answers that went out are counted. A failure here is logged and
  // does not turn a sent answer into an error.
  SipRtn src = sipUtilStatUpdate(rspId, &mEntity->mStatValue, uFalse, uFalse, nullptr);
  if (src != sipRtn_OK)
    ULOG(LIBPS, MIN, "SipMsgValEntity::%s] sipUtilStatUpdate() Fail(%s)", fn, STR_SipRtn(src));
  mTrace(mEncBuffer, mEncMsgLen, tpInfo, uTrue);
  return done(sipRtn_OK);
}

// The shared path for answers that need no extra headers: trace the request, build the response,
// send it. A null pReason gives the default phrase. The response does not outlive the call, while
// reqId remains the caller's.
SipRtn SipMsgValEntity::mAnswer(SipMsgId reqId, uint32_t code, const char *pReason,
                                SipTpInfo tpInfo, char *pEncMsg, unsigned int encMsgLen,
                                const char *fn) {
  if (mEntity == nullptr) return sipRtn_InternalErr;
  mTrace(pEncMsg, encMsgLen, tpInfo, uFalse);
  SipMsgId rspId = 0;
  SipRtn rc = mMakeResponse(reqId, code, &rspId, pReason);
  if (rc != sipRtn_OK) {
    ULOG(LIBPS, MIN, "SipMsgValEntity::%s] sipTrsMakeResponse() Fail(%s)", fn, STR_SipRtn(rc));
    return rc;
  }
  return mSendAnswer(reqId, rspId, tpInfo, pEncMsg, encMsgLen, fn);
}

SipRtn SipMsgValEntity::mAnswerUndecodable(SipTpInfo tpInfo, char *pEncMsg, unsigned int encMsgLen,
                                           Boolean *sendResp, bool noRoom) {
  *sendResp = uFalse;
  // A text beginning with "SIP/" is a response, and responses are not answered.
  if (pEncMsg == nullptr || encMsgLen == 0 || startsWith(pEncMsg, encMsgLen, "SIP/"))
    return sipRtn_OK;
  // The header lines up to the empty line, folded lines joined to theirs by their positions.
  static const struct {
    const char *mFull;
    char mCompact;
  } kLines[] = {{"Via", 'v'}, {"To", 't'}, {"From", 'f'}, {"CSeq", '\0'}, {"Call-ID", 'i'}};
  constexpr uint32_t kMaxVia = 16;
  Span found[5][kMaxVia] = {};
  uint32_t count[5] = {};
  const char *p = pEncMsg, *end = pEncMsg + encMsgLen;
  auto lineEnd = [&](const char *q) {
    while (q < end && *q != '\r' && *q != '\n') q++;
    return q;
  };
  // Steps over one line break, be it CR LF, a lone CR or a lone LF. At "\r\n\r\n" it takes just
  // the first pair, so the loop below sees the empty line and ends the headers there.
  auto nextLine = [&](const char *q) {
    if (q < end && *q == '\r') q++;
    if (q < end && *q == '\n') q++;
    return q;
  };
  p = nextLine(lineEnd(p));  // the request line
  while (p < end && *p != '\r' && *p != '\n') {
    const char *e = lineEnd(p);
    // A value runs on over the lines that begin with white space.
    const char *valueEnd = e;
    // For "To: a", CR LF, " ;tag=1" the second line begins with a space, so valueEnd moves to its
    // end and the To covers both lines. The next header is then searched behind valueEnd, not
    // behind e.
    for (const char *q = nextLine(e); q < end && isLws(*q); q = nextLine(valueEnd))
      valueEnd = lineEnd(q);
    // The colon is looked for in the first physical line only, so one in a folded part is not
    // taken for the end of a name. A line without a colon is skipped.
    const char *colon = static_cast<const char *>(memchr(p, ':', static_cast<size_t>(e - p)));
    if (colon != nullptr) {
      const char *ne = colon;
      while (ne > p && isLws(ne[-1])) ne--;
      Span name = {p, static_cast<size_t>(ne - p)};
      const char *v = colon + 1;
      while (v < valueEnd && (isLws(*v) || *v == '\r' || *v == '\n')) v++;
      const char *ve = valueEnd;
      while (ve > v && isLws(ve[-1])) ve--;
      for (uint32_t i = 0; i < 5; i++) {
        char compact[2] = {kLines[i].mCompact, '\0'};
        // CSeq has no compact form, and its '\0' makes compact an empty string. Without the extra
        // test a line that begins with a colon, and so has an empty name, would pass for a CSeq.
        bool match = sameNoCase(name, kLines[i].mFull) ||
                     (kLines[i].mCompact != '\0' && sameNoCase(name, compact));
        // Empty values are not kept. For To, From, CSeq and Call-ID the first line found wins and
        // repeats are ignored; Via lines are collected in order up to the limit.
        if (match && ve > v && count[i] < (i == 0 ? kMaxVia : 1))
          found[i][count[i]++] = {v, static_cast<size_t>(ve - v)};
      }
    }
    p = nextLine(valueEnd);
  }
  // Without a Via there is nowhere to answer; the others missing, the answer carries the
  // placeholders in their place.
  if (count[0] == 0) {
    ULOG(LIBPS, MIN, "SipMsgValEntity::mAnswerUndecodable] no %s: not answered", kLines[0].mFull);
    return sipRtn_OK;
  }
  // The answer copies these lines: a control octet (a NUL above all) would leave it unreadable
  // to the sender as well.
  for (uint32_t i = 0; i < 5; i++)
    for (uint32_t k = 0; k < count[i]; k++)
      for (size_t j = 0; j < found[i][k].mLen; j++) {
        const unsigned char c = static_cast<unsigned char>(found[i][k].mText[j]);
        if ((c < 0x20 && c != '\t' && c != '\r' && c != '\n') || c == 0x7F) {
          ULOG(LIBPS, MIN,
               "SipMsgValEntity::mAnswerUndecodable] %s holds a control octet: not answered",
               kLines[i].mFull);
          return sipRtn_OK;
        }
      }
  // A stand-in request made of those lines gives the answer its headers.
  SipMsgId standIn = 0;
  SipRtn rc = sipMsgCreate(&standIn);
  if (rc != sipRtn_OK) {
    ULOG(LIBPS, MIN, "SipMsgValEntity::mAnswerUndecodable] sipMsgCreate() Fail(%s)",
         STR_SipRtn(rc));
    return rc;
  }
  // A value unfolded (RFC 3261 7.3.1: a fold is white space) and trimmed.
  auto add = [&](const char *header, const char *text, size_t len) {
    std::string v;
    for (size_t i = 0; i < len; i++)
      v += (text[i] == '\r' || text[i] == '\n' || text[i] == '\t') ? ' ' : text[i];
    size_t b = v.find_first_not_of(' '), e = v.find_last_not_of(' ');
    // Shares rc with the code around it: after the first failure later values are not added, and
    // that first error is what remains. A value of nothing but white space is left out without
    // being an error.
    if (b == std::string::npos || rc != sipRtn_OK) return;
    SipMsgHdrValue value = {&v[b], static_cast<uint32_t>(e - b + 1)};
    rc = sipMsgAddHdrValue(standIn, header, value, uTrue);
  };
  uint32_t vias = 0;
  for (uint32_t i = 0; i < 5; i++)
    for (uint32_t k = 0; k < count[i]; k++) {
      Span v = found[i][k];
      if (i != 0) {
        add(kLines[i].mFull, v.mText, v.mLen);
        continue;
      }
      // A Via line of several elements gives one value each, at most kMaxVia in all as lines
      // are: the answer must read back within a message's record (a hundred elements of one
      // line did not).
      for (const char *c = v.mText, *ve = v.mText + v.mLen; c < ve && vias < kMaxVia; vias++) {
        // Splits a line such as "SIP/2.0/UDP a, SIP/2.0/UDP b" into two values, whose blanks add()
        // trims. An empty element adds nothing but still counts against kMaxVia, which bounds the
        // work on a line of commas.
        const char *comma = static_cast<const char *>(memchr(c, ',', static_cast<size_t>(ve - c)));
        const char *pe = comma != nullptr ? comma : ve;
        add("Via", c, static_cast<size_t>(pe - c));
        c = comma != nullptr ? comma + 1 : ve;
      }
    }
  const char *bad = rc == sipRtn_OK ? unreadableHeader(standIn, &rc) : nullptr;
  bool answer = rc == sipRtn_OK || bad != nullptr;
  // A value longer than the record that reads it is named with its limit (measured before a
  // top Via is mended to its sent-by).
  char reason[kMaxReasonLen + 1] = "";
  sipPeerPastDecoder(standIn, reason, sizeof(reason));
  // Compares pointers, which works because unreadableHeader returns the name from the table. The
  // Via is treated apart since the answer needs one that reads. If nothing else is bad once it is
  // mended, bad stays "Via" and the answer says so.
  if (bad == kNeeded[0].mName) {
    answer = mendTopVia(standIn);
    rc = sipRtn_OK;
    if (!answer) {
      ULOG(LIBPS, MIN, "SipMsgValEntity::mAnswerUndecodable] no readable Via: not answered");
    } else if (const char *other = unreadableHeader(standIn, &rc)) {
      bad = other;  // the Via read by its sent-by; the answer names what else is bad
    }
    // The second unreadableHeader may have left its own error in rc. It is cleared because that
    // error is already expressed by bad.
    rc = sipRtn_OK;
  }
  // noRoom turns the answer from 400 into 513 and replaces whatever reason was found before.
  if (answer && noRoom) {
    // RFC 3261 21.5.11: more than this server processes; its lines read, nothing else is bad.
    snprintf(reason, sizeof(reason), "Message Too Large (its headers past their %u-octet record)",
             kSipMsgSListLen);
    ULOG(LIBPS, MIN, "SipMsgValEntity::mAnswerUndecodable] request does not decode: 513 %s",
         reason);
    rc = mAnswer(standIn, 513, reason, tpInfo, pEncMsg, encMsgLen, "mAnswerUndecodable");
    if (rc == sipRtn_OK) *sendResp = uTrue;
  } else if (answer) {
    if (reason[0] == '\0' && bad != nullptr) snprintf(reason, sizeof(reason), "Bad %s", bad);
    ULOG(LIBPS, MIN, "SipMsgValEntity::mAnswerUndecodable] request does not decode(%s): 400 %s",
         bad != nullptr ? bad : "", reason);
    rc = mAnswer(standIn, 400, reason[0] != '\0' ? reason : nullptr, tpInfo, pEncMsg, encMsgLen,
                 "mAnswerUndecodable");
    if (rc == sipRtn_OK) *sendResp = uTrue;
  } else if (rc != sipRtn_OK) {
    ULOG(LIBPS, MIN, "SipMsgValEntity::mAnswerUndecodable] sipMsgAddHdrValue() Fail(%s)",
         STR_SipRtn(rc));
  }
  sipMsgDelete(standIn);
  return rc;
}

SipRtn SipMsgValEntity::mRequestCheck(SipMsgId msgId, uint32_t *pCode, char *pReason,
                                      size_t reasonLen) {
  *pCode = 0;
  // The verdict is in *pCode: 0 lets the request pass, otherwise it is the status to answer with,
  // and pReason holds the phrase. The return value only tells whether the check could be made.
  // Responses pass with 0.
  Span method, uri, version;
  if (!requestLineOf(msgId, &method, &uri, &version)) return sipRtn_OK;
  // Judges only versions that begin with "SIP/", in either case: "SIP/7.0" gets 505 and "sip/2.0"
  // passes. Another last token, such as "HTTP/1.1", is not judged here.
  if (version.mLen >= 4 && strncasecmp(version.mText, "SIP/", 4) == 0 &&
      !sameNoCase(version, "SIP/2.0")) {
    ULOG(LIBPS, DEB0, "SipMsgValEntity::mRequestCheck] version(%.*s) not supported",
         static_cast<int>(version.mLen), version.mText);
    *pCode = 505;
    snprintf(pReason, reasonLen, "Version Not Supported");
    return sipRtn_OK;
  }
  // A header fault noted at decoding comes first, and the two tests below run only while badHdr is
  // null. badLength is not acted on here; mContentLengthCheck has its own switch and reason.
  const char *badHdr = nullptr;
  Boolean badLength = uFalse;
  SipRtn rc = sipMsgGetDecodeFault(msgId, &badHdr, &badLength);
  if (rc != sipRtn_OK) return rc;
  // RFC 3261 8.1.1.5: the CSeq method matches the request's.
  SipMsgHdrValue cseq = {nullptr, 0};
  // Takes the last token of the raw value: "1 INVITE " is trimmed and then cut at the last blank,
  // giving "INVITE". The comparison keeps case, as SIP method names are case-sensitive.
  if (badHdr == nullptr && sipMsgGetHdrValue(msgId, "CSeq", &cseq, 0) == sipRtn_OK) {
    SipMsgHdrValue tail = cseq;
    while (tail.mLength > 0 && isLws(tail.mValue[tail.mLength - 1])) tail.mLength--;
    size_t at = tail.mLength;
    while (at > 0 && !isLws(tail.mValue[at - 1])) at--;
    Span cseqMethod = {tail.mValue + at, tail.mLength - at};
    if (cseqMethod.mLen != method.mLen ||
        memcmp(cseqMethod.mText, method.mText, method.mLen) != 0) {
      ULOG(LIBPS, DEB0, "SipMsgValEntity::mRequestCheck] CSeq method(%.*s) is not %.*s",
           static_cast<int>(cseqMethod.mLen), cseqMethod.mText, static_cast<int>(method.mLen),
           method.mText);
      badHdr = "CSeq";
    }
  }
  // RFC 3261 20.10: a REGISTER's Contact URI with headers must be in <...>; without them the
  // headers would be taken for the binding's own.
  unsigned int contacts = 0;
  if (badHdr == nullptr && sameNoCase(method, "REGISTER") &&
      sipMsgGetHdrValueCount(msgId, "Contact", &contacts) == sipRtn_OK) {
    for (unsigned int i = 0; i < contacts && badHdr == nullptr; i++) {
      SipMsgHdrValue c = {nullptr, 0};
      if (sipMsgGetHdrValue(msgId, "Contact", &c, i) != sipRtn_OK) continue;
      // "sip:a@b?X=1" is refused and "<sip:a@b?X=1>" passes. Both searches go by the length, since
      // a raw value need not end in a NUL.
      if (memchr(c.mValue, '<', c.mLength) == nullptr &&
          memchr(c.mValue, '?', c.mLength) != nullptr) {
        ULOG(LIBPS, DEB0, "SipMsgValEntity::mRequestCheck] Contact(%.*s) with headers not in <>",
             static_cast<int>(c.mLength), c.mValue);
        badHdr = "Contact";
      }
    }
  }
  if (badHdr == nullptr) return sipRtn_OK;
  ULOG(LIBPS, DEB0, "SipMsgValEntity::mRequestCheck] header(%s) is bad", badHdr);
  *pCode = 400;
  // The more exact phrase about a value past its limit is preferred; the plain "Bad ..." is
  // written when there is none.
  if (sipPeerPastDecoder(msgId, pReason, reasonLen) == nullptr)
    snprintf(pReason, reasonLen, "Bad %s", badHdr);
  return sipRtn_OK;
}

SipRtn SipMsgValEntity::mAnswerUnreadable(SipMsgId msgId, SipTpInfo tpInfo, char *pEncMsg,
                                          unsigned int encMsgLen, Boolean *sendResp) {
  *sendResp = uFalse;
  // Goes from the request line to the needed headers and answers the first thing that does not
  // read. If everything reads, or the message is a response, *sendResp stays false and the result
  // is sipRtn_OK.
  Span method, uri, version;
  if (!requestLineOf(msgId, &method, &uri, &version)) return sipRtn_OK;
  uint32_t code = 0;
  char reason[kMaxReasonLen + 1] = "";
  SipStartLineValue start;
  memset(&start, 0, sizeof(start));
  SipRtn rc = sipMsgGetValue(msgId, sipMsgPDU_StartLine, &start, sizeof(start), 0);
  // The overflow alone does not say which part of the line was too long. The method is to blame
  // when it does not fit its field with the NUL, which is when its length reaches the field's
  // size. That gives 501; an overflow elsewhere falls through to 416 or 400.
  if (rc == sipRtn_BuffOverflow && method.mLen >= sizeof(start.u.mRequest.mExt)) {
    ULOG(LIBPS, MIN, "SipMsgValEntity::mAnswerUnreadable] method(%.*s) longer than its field(%u)",
         static_cast<int>(method.mLen), method.mText,
         static_cast<unsigned>(sizeof(start.u.mRequest.mExt) - 1));
    code = 501;
  } else if (rc == sipRtn_NotSupport || (rc != sipRtn_OK && unknownScheme(uri))) {
    ULOG(LIBPS, DEB0, "SipMsgValEntity::mAnswerUnreadable] Unsupported URI Scheme(%.*s)",
         static_cast<int>(uri.mLen), uri.mText);
    code = 416;
  } else if (rc != sipRtn_OK) {
    ULOG(LIBPS, MIN, "SipMsgValEntity::mAnswerUnreadable] Request-Line does not read(%s)",
         STR_SipRtn(rc));
    code = 400;
    if (sipPeerPastDecoder(msgId, reason, sizeof(reason)) == nullptr)
      snprintf(reason, sizeof(reason), "Bad Request-Line");
  } else if (const char *bad = unreadableHeader(msgId, &rc)) {
    // The answer would be addressed by the top Via, so without a readable one the request is
    // dropped, with sipRtn_OK and *sendResp false.
    if (bad == kNeeded[0].mName) {
      ULOG(LIBPS, MIN, "SipMsgValEntity::mAnswerUnreadable] no readable Via: not answered");
      return sipRtn_OK;
    }
    if (rc == sipRtn_BuffOverflow)
      ULOG(LIBPS, MIN, "SipMsgValEntity::mAnswerUnreadable] %s holds a text longer than its field",
           bad);
    else
      ULOG(LIBPS, MIN, "SipMsgValEntity::mAnswerUnreadable] %s does not read(%s)", bad,
           STR_SipRtn(rc));
    code = 400;
    if (sipPeerPastDecoder(msgId, reason, sizeof(reason)) == nullptr)
      snprintf(reason, sizeof(reason), "Bad %s", bad);
  } else {
    return sipRtn_OK;
  }
  // For 501 and 416 reason is still empty, and the null passed then selects the default phrase of
  // the code.
  if ((rc = mAnswer(msgId, code, reason[0] != '\0' ? reason : nullptr, tpInfo, pEncMsg, encMsgLen,
                    "mAnswerUnreadable")) != sipRtn_OK)
    return rc;
  *sendResp = uTrue;
  return sipRtn_OK;
}

SipRtn SipMsgValEntity::mMsgViaCheck(SipMsgId msgId, SipTpInfo tpInfo, char *pEncMsg,
                                     unsigned int encMsgLen, Boolean *sendResp) {
  if (msgId == 0 || sendResp == nullptr) {
    ULOG(LIBPS, MIN, "SipMsgValEntity::mMsgViaCheck] msgId(%ld) or sendResp(%p) is NULL",
         static_cast<long>(msgId), static_cast<void *>(sendResp));
    return sipRtn_BadArg;
  }
  *sendResp = uFalse;
  // The result picks the path: sipRtn_DecodeErr on a request tries an answer from the raw text,
  // sipRtn_OK goes on to mRequestCheck, sipRtn_InvalidMsg is answered 400, and other results go
  // back to the caller.
  SipRtn rc = mMsgCheck(msgId, pEncMsg, encMsgLen);
  Span method, uri, version;
  // requestLineOf keeps responses out of this path. It also fails for a message without a start
  // line, so a text that mMsgCheck took for a response or an ACK is not answered here.
  if (rc == sipRtn_DecodeErr && requestLineOf(msgId, &method, &uri, &version)) {
    // A request whose top Via reads by its sent-by alone is answered there, from its lines.
    if (mAnswerUndecodable(tpInfo, pEncMsg, encMsgLen, sendResp) == sipRtn_OK && *sendResp)
      return sipRtn_OK;
    // Without an answer the original sipRtn_DecodeErr is returned, not the error met while trying
    // to answer.
    return rc;
  }
  // This 400 stands for the sipRtn_InvalidMsg path, where reason stays empty and the default
  // phrase is used. mRequestCheck overwrites it, with 0 when the request passes.
  uint32_t code = 400;
  char reason[kMaxReasonLen + 1] = "";
  if (rc == sipRtn_OK) {
    if ((rc = mRequestCheck(msgId, &code, reason, sizeof(reason))) != sipRtn_OK || code == 0)
      return rc;
  } else if (rc != sipRtn_InvalidMsg) {
    return rc;
  }
  if ((rc = mAnswer(msgId, code, reason[0] != '\0' ? reason : nullptr, tpInfo, pEncMsg, encMsgLen,
                    "mMsgViaCheck")) != sipRtn_OK)
    return rc;
  *sendResp = uTrue;
  return sipRtn_OK;
}

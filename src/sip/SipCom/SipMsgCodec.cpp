// A received text decoded once into a message of the store, the stand-alone comma split, and a
// message encoded back into text.
#include <cstring>

#include "base/Gen/GenSlist.h"
#include "base/Util/ULog.h"
#include "base/Util/ULogText.h"
#include "sip/Ap/ApRt.h"
#include "sip/SipCom/SipMsg.h"
#include "sip/SipCom/SipMsgParser.h"

namespace {

constexpr uint16_t kPduMessage = 0;
constexpr uint16_t kPduMValue = 17;
constexpr uint16_t kTraceLen = 32768;

// One print buffer per operation, kept for the life of the process.
char sDecodeTrace[kTraceLen];
char sMValueTrace[kTraceLen];
char sSplitTrace[kTraceLen];

// Parse records are printed only when the lines would be written.
bool traceOn() { return (g_logLev & ulog::DEB3) && (g_procMask & ulog::LIBPSM); }

void trace(ApGlb *ap, uint16_t pdu, void *rec, char *buf, const char *fn,
           const char *header = nullptr) {
  if (!traceOn()) return;
  if (apGlbTrace(ap, pdu, rec, buf, kTraceLen, uTrue) != uTrue) {
    ULOG(APP, MIN, "%s : SipMsgParser trace fail. err(%u:%s)", fn, ap->mErrNo, ap->mErrMsg);
    return;
  }
  sipMsgUtilTraceShown(buf, header);
  ULOG(LIBPSM, DEB3, "%s : ###Trace\n%s", fn, buf);
}

// The split found no room rather than a bad text: the codec says so, or the arena's places are
// all taken (a repetition cut short by a full place list ends as text left over).
bool outOfRoom(const ApGlb *ap, const char *sList) {
  const GenSlistPrim *p = reinterpret_cast<const GenSlistPrim *>(sList);
  return ap->mErrNo == aprt::apErr_Arena || ap->mErrNo == aprt::apErr_PduArena ||
         p->mNumOfUsedPtr >= p->mNumOfPtr;
}

// A list record is the cell that holds the first node.
void *firstNode(void *rec) { return rec != nullptr ? *static_cast<FS_MValue_ **>(rec) : nullptr; }

const char *fullName(SipMsgPDU pdu) { return g_PDU2Header[pdu].mFull; }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Decoding

SipRtn SipMsgFactory::mDecode(char *msg, unsigned int msgLen, SipMsgId *id, unsigned int *usedLen) {
  (void)usedLen;
  if (id == nullptr) {
    ULOG(APP, MIN, "%s : Invalid input. %s is zero.", "mDecode", "id");
    return sipRtn_InvalParam;
  }
  // Refused before a message is made: the codec would count the length modulo 65,536.
  if (msgLen > kSipMsgMaxTextLen) {
    ULOG(APP, MIN, "mDecode : message length(%u) over max(%u)", msgLen, kSipMsgMaxTextLen);
    return sipRtn_InvalidMsgSize;
  }
  SipMsg *m = nullptr;
  SipRtn rc = mCreate(id, &m);
  if (rc != sipRtn_OK) return rc;
  rc = m->mDecode(mApGlb, msg, msgLen, mHeaderTable);
  if (rc != sipRtn_OK) mDelete(*id);
  return rc;
}

SipRtn SipMsg::mDecode(ApGlb *ap, char *msg, unsigned int msgLen, GenTrie *table) {
  mSipMessage = nullptr;
  if (msgLen > kSipMsgMaxTextLen) {
    ULOG(APP, MIN, "mDecode : message length(%u) over max(%u)", msgLen, kSipMsgMaxTextLen);
    return sipRtn_InvalidMsgSize;
  }
  void *rec = nullptr;
  // A text that does not decode is logged once, by whoever received it.
  if (ap != nullptr) ap->mNoLogText = uTrue;
  Boolean decoded = apGlbDecode(ap, kPduMessage, msg, static_cast<uint16_t>(msgLen), mSList, &rec);
  if (ap != nullptr) ap->mNoLogText = uFalse;
  if (decoded != uTrue) {
    ULOG(LIBPSM, DEB0, "mDecode : SipMsgParser error(%u:%s)", ap != nullptr ? ap->mErrNo : 0u,
         ap != nullptr ? ap->mErrMsg : "");
    // Its headers, more or longer than the message's record holds, told apart from a fault.
    return ap != nullptr && outOfRoom(ap, mSList) ? sipRtn_ResourceLimit : sipRtn_DecodeErr;
  }
  mSipMessage = rec;
  trace(ap, kPduMessage, rec, sDecodeTrace, "mDecode");
  mBody.mValue = msg + ap->mInStrUsedLen;
  mBody.mLength = msgLen - ap->mInStrUsedLen;
  SipRtn rc = mUpdateHeaderUId(table, ap);
  if (rc == sipRtn_OK) mFrameBody();
  return rc == sipRtn_NotAlloc ? sipRtn_ResourceLimit : rc;
}

void SipMsg::mFrameBody() {
  SipMsgHeader *h = mHeaderOf(sipMsgPDU_ContLength);
  if (h == nullptr || h->mHead == nullptr) return;
  // 1*DIGIT between optional white space; read without wrapping, so a long or signed text
  // is refused rather than taken as a huge count.
  const SipMsgHdrValue &v = h->mHead->mValue;
  uint32_t n = 0;
  bool ok = sipMsgUtilContentLength(v.mValue, v.mLength, &n);
  if (!ok || n > mBody.mLength) {
    ULOG(LIBPSM, DEB0, "mFrameBody : Content-Length(%.*s) bodyLen(%u)", static_cast<int>(v.mLength),
         v.mValue, mBody.mLength);
    mBadLength = uTrue;
    return;
  }
  // Octets after the body are not part of this message.
  mBody.mLength = n;
}

void *SipMsg::mDecodeMValue(ApGlb *ap, char *msg, unsigned int msgLen, const char *header) {
  void *list = nullptr;
  if (msgLen > kSipMsgMaxTextLen ||
      apGlbDecode(ap, kPduMValue, msg, static_cast<uint16_t>(msgLen), mSList, &list) != uTrue) {
    ULOG(LIBPSM, DEB0, "mDecodeMValue : SipMsgParser error(%u:%s)", ap->mErrNo, ap->mErrMsg);
    return nullptr;
  }
  trace(ap, kPduMValue, list, sMValueTrace, "mDecodeMValue", header);
  return firstNode(list);
}

namespace {

// Stores one value; a value the storage refuses as a second only-one value is dropped on purpose,
// any other refusal (no room above all) fails the decode.
SipRtn keep(SipMsg *m, const char *name, const SipMsgHeaderKey *key, const char *value,
            uint32_t length) {
  SipRtn rc =
      m->mInsertValueKey(name, key, reinterpret_cast<const unsigned char *>(value), length, uTrue);
  if (rc != sipRtn_Exist) return rc;
  // The same value again is harmless; another one leaves the message without a meaning for
  // this header (RFC 3261 7.3), which the receive path answers.
  const SipMsgHeader *h = m->mHeaderOf(key->mIndex);
  const SipMsgHdrValue *first = h != nullptr && h->mHead != nullptr ? &h->mHead->mValue : nullptr;
  if (m->mBadHdr == nullptr &&
      (first == nullptr || first->mLength != length || memcmp(first->mValue, value, length) != 0)) {
    m->mBadHdr = h != nullptr ? h->mHeader : name;
    ULOG(LIBPSM, DEB0, "mUpdateHeaderUId : header(%s) given twice with different values",
         m->mBadHdr);
  }
  return sipRtn_OK;
}

// The keys of the typed headers, resolved once per header table: registered keys are never
// removed and stay where they are.
const SipMsgHeaderKey *typedKey(GenTrie *table, SipMsgPDU pdu) {
  static GenTrie *sTable = nullptr;
  static SipMsgHeaderKey *sKeys[sipMsgPDU_Max] = {};
  if (sTable != table) {
    for (SipMsgHeaderKey *&k : sKeys) k = nullptr;
    sTable = table;
  }
  if (sKeys[pdu] == nullptr &&
      sipMsgUtilHeaderToKey(table, fullName(pdu), &sKeys[pdu]) != sipRtn_OK)
    sKeys[pdu] = nullptr;
  return sKeys[pdu];
}

SipRtn keepTyped(SipMsg *m, GenTrie *table, SipMsgPDU pdu, const char *value, uint32_t length) {
  const SipMsgHeaderKey *key = typedKey(table, pdu);
  if (key == nullptr) {
    ULOG(APP, MIN, "mUpdateHeaderUId] Not Registered Header:%s", fullName(pdu));
    return sipRtn_InternalErr;
  }
  return keep(m, fullName(pdu), key, value, length);
}

template <class Node>
SipRtn keepList(SipMsg *m, GenTrie *table, SipMsgPDU pdu, const Node *n) {
  for (; n != nullptr; n = n->next) {
    SipRtn rc = keepTyped(m, table, pdu, n->value.value, n->value.length);
    if (rc != sipRtn_OK) return rc;
  }
  return sipRtn_OK;
}

}  // namespace

SipRtn SipMsg::mUpdateHeaderUId(GenTrie *table, ApGlb *ap) {
  if (mSipMessage == nullptr || mHeaders == nullptr) {
    ULOG(APP, MIN, "%s : Invalid input. %s is zero.", "mUpdateHeaderUId",
         mSipMessage == nullptr ? "mSipMessage" : "mHeaderUId");
    return sipRtn_InvalParam;
  }
  const FS_SipMessage *rec = static_cast<const FS_SipMessage *>(mSipMessage);
  const FS_MsgHdrList &h = rec->mMsgHdrList;
  const uint16_t has = h.bit_mask;
  SipRtn rc = sipRtn_OK;

  // The typed members first, in a fixed order that is also the output order.
  const struct {
    SipMsgPDU mPdu;
    const FS_Payload *mValue;
  } singles[] = {
      {sipMsgPDU_StartLine, &rec->mStartLine},
      {sipMsgPDU_To, &h.mTo},
      {sipMsgPDU_From, &h.mFrom},
      {sipMsgPDU_CSeq, &h.mCSeq},
      {sipMsgPDU_CallId, &h.mCallId},
  };
  for (const auto &s : singles) {
    rc = keepTyped(this, table, s.mPdu, s.mValue->value, s.mValue->length);
    if (rc != sipRtn_OK) return rc;
  }
  if (has & FS_MsgHdrList_mViaList_present) rc = keepList(this, table, sipMsgPDU_Via, h.mViaList);
  if (rc == sipRtn_OK && (has & FS_MsgHdrList_mContactList_present))
    rc = keepList(this, table, sipMsgPDU_Contact, h.mContactList);
  if (rc == sipRtn_OK && (has & FS_MsgHdrList_mRouteList_present))
    rc = keepList(this, table, sipMsgPDU_Route, h.mRouteList);
  if (rc == sipRtn_OK && (has & FS_MsgHdrList_mRecRouteList_present))
    rc = keepList(this, table, sipMsgPDU_RecRoute, h.mRecRouteList);
  if (rc == sipRtn_OK && (has & FS_MsgHdrList_mWwwAuthenticateList_present))
    rc = keepList(this, table, sipMsgPDU_WwwAuthenticate, h.mWwwAuthenticateList);
  if (rc == sipRtn_OK && (has & FS_MsgHdrList_mProxyAuthenticateList_present))
    rc = keepList(this, table, sipMsgPDU_ProxyAuthenticate, h.mProxyAuthenticateList);
  if (rc == sipRtn_OK && (has & FS_MsgHdrList_mAuthorizationList_present))
    rc = keepList(this, table, sipMsgPDU_Authorization, h.mAuthorizationList);
  if (rc == sipRtn_OK && (has & FS_MsgHdrList_mProxyAuthorizationList_present))
    rc = keepList(this, table, sipMsgPDU_ProxyAuthorization, h.mProxyAuthorizationList);
  if (rc == sipRtn_OK && (has & FS_MsgHdrList_mReasonList_present))
    rc = keepList(this, table, sipMsgPDU_Reason, h.mReasonList);
  if (rc == sipRtn_OK && (has & FS_MsgHdrList_mExpires_present))
    rc = keepTyped(this, table, sipMsgPDU_Expires, h.mExpires.value, h.mExpires.length);
  if (rc == sipRtn_OK && (has & FS_MsgHdrList_mContType_present))
    rc = keepTyped(this, table, sipMsgPDU_ContType, h.mContType.value, h.mContType.length);
  if (rc == sipRtn_OK && (has & FS_MsgHdrList_mContLength_present))
    rc = keepTyped(this, table, sipMsgPDU_ContLength, h.mContLength.value, h.mContLength.length);
  if (rc != sipRtn_OK || !(has & FS_MsgHdrList_mExtHdrList_present)) return rc;

  // The other lines, in text order: registered names by their registry options, the rest kept
  // as written in the extension list.
  for (const FS_ExtHdrList_ *n = h.mExtHdrList; n != nullptr; n = n->next) {
    const FS_ExtHdr &e = n->value;
    const bool hasValue = (e.bit_mask & FS_ExtHdr_mHdrValue_present) != 0;
    char *value = hasValue ? e.mHdrValue.value : const_cast<char *>("");
    uint32_t length = hasValue ? e.mHdrValue.length : 0;
    SipMsgHeaderKey *key = nullptr;
    if (sipMsgUtilHeaderToKey(table, e.mHdrName, &key) != sipRtn_OK) {
      rc = mInsertExtHdr(&e);
    } else if (key->mIsMValue) {
      const FS_MValue_ *list =
          static_cast<const FS_MValue_ *>(mDecodeMValue(ap, value, length, e.mHdrName));
      if (list == nullptr && outOfRoom(ap, mSList)) {
        ULOG(APP, MIN, "mUpdateHeaderUId : no room for header(%s) in message(%u)", e.mHdrName,
             static_cast<unsigned>(mId));
        return sipRtn_NotAlloc;
      }
      for (; list != nullptr && rc == sipRtn_OK; list = list->next)
        rc = keep(this, e.mHdrName, key, list->value.value, list->value.length);
    } else {
      char shown[kULogTextBufLen];
      ULOG(LIBPS, DEB3, "mUpdateHeaderUId] value=%s,len=%d",
           uLogTextIn(e.mHdrName, value, length, shown, sizeof(shown)), static_cast<int>(length));
      rc = keep(this, e.mHdrName, key, value, length);
    }
    if (rc != sipRtn_OK) return rc;
  }
  return sipRtn_OK;
}

SipRtn SipMsgFactory::mDecodeMValue(char *msg, unsigned int msgLen, void **pValue) {
  if (pValue == nullptr) {
    ULOG(APP, MIN, "%s : Invalid input. %s is zero.", "mDecodeMValue", "pValue");
    return sipRtn_InvalParam;
  }
  *pValue = nullptr;
  genSlistClean(mSList4Dec);
  void *list = nullptr;
  if (msgLen > kSipMsgMaxTextLen ||
      apGlbDecode(mApGlb, kPduMValue, msg, static_cast<uint16_t>(msgLen), mSList4Dec, &list) !=
          uTrue) {
    ULOG(LIBPSM, DEB0, "mDecodeMValue : SipMsgParser error(%u:%s)", mApGlb->mErrNo,
         mApGlb->mErrMsg);
    return sipRtn_InternalErr;
  }
  trace(mApGlb, kPduMValue, list, sSplitTrace, "mDecodeMValue");
  *pValue = firstNode(list);
  return sipRtn_OK;
}

namespace {

SipRtn toMValues(void *value, SipMsgMValue *pMValue, unsigned int *pCnt,
                 const unsigned int *capacity) {
  if (value == nullptr || pMValue == nullptr || pCnt == nullptr) {
    ULOG(APP, MIN, "sipMsgUtilFSMValue2SipMValue] value(%p) or pMValue(%p) is NULL", value,
         static_cast<void *>(pMValue));
    return sipRtn_BadArg;
  }
  const FS_MValue_ *first = static_cast<const FS_MValue_ *>(value);
  if (capacity != nullptr) {
    unsigned int n = 0;
    for (const FS_MValue_ *p = first; p != nullptr; p = p->next) n++;
    if (n > *capacity) {
      ULOG(APP, MIN, "sipMsgUtilFSMValue2SipMValue] Count(%u) over capacity(%u)", n, *capacity);
      *pCnt = 0;
      return sipRtn_InvalidMsgSize;
    }
  }
  unsigned int n = 0;
  for (const FS_MValue_ *p = first; p != nullptr; p = p->next, n++) {
    pMValue[n].mLength = p->value.length;
    pMValue[n].mValue = reinterpret_cast<unsigned char *>(p->value.value);
  }
  *pCnt = n;
  ULOG(LIBPSM, DEB3, "sipMsgUtilFSMValue2SipMValue] Count = %d", static_cast<int>(n));
  return sipRtn_OK;
}

}  // namespace

SipRtn sipMsgUtilFSMValue2SipMValue(void *value, SipMsgMValue *pMValue, unsigned int *pCnt) {
  return toMValues(value, pMValue, pCnt, nullptr);
}

SipRtn sipMsgUtilFSMValue2SipMValue(void *value, SipMsgMValue *pMValue, unsigned int *pCnt,
                                    unsigned int capacity) {
  return toMValues(value, pMValue, pCnt, &capacity);
}

// ---------------------------------------------------------------------------------------------
// Encoding

namespace {

// The text written so far. Each piece goes at offset mLen into the room left, cut to fit with
// a NUL behind it; mLen grows by the whole piece, so mLen >= mCap tells an overflow.
struct Out {
  char *mBuf;
  uint32_t mCap;
  uint64_t mLen;

  void put(const char *p, size_t n) {
    if (mLen < mCap) {
      uint64_t room = mCap - mLen - 1;
      size_t k = n < room ? n : static_cast<size_t>(room);
      memcpy(mBuf + mLen, p, k);
      mBuf[mLen + k] = '\0';
    }
    mLen += n;
  }
  void put(const char *s) { put(s, strlen(s)); }
  // A stored value goes out whole, as the message holds it: a NUL received inside a value is
  // written too, so the text keeps the rest of the line (cut there, a quote could stay open).
  void value(const char *p, uint32_t n) {
    if (p != nullptr) put(p, n);
  }
  bool over() const { return mLen >= mCap; }
};

// Headers that the registry lets take comma lists but that go out one value per line.
bool linePerValue(const char *name) {
  static const char *const kNames[] = {"Via", "v", "Contact", "m", "Route", "Record-Route"};
  for (const char *n : kNames)
    if (strcmp(name, n) == 0) return true;
  return false;
}

SipRtn overflow(uint32_t encBuffLen) {
  ULOG(APP, MIN, "%s :  encoded message over encBuffLen(%u)", "mEncode", encBuffLen);
  return sipRtn_BuffOverflow;
}

}  // namespace

SipRtn SipMsgFactory::mEncode(SipMsgId id, char *encBuff, unsigned int encBuffLen,
                              unsigned int *encMsgLen) {
  const char *bad = id == 0                ? "id"
                    : encBuff == nullptr   ? "encBuff"
                    : encBuffLen == 0      ? "encBuffLen"
                    : encMsgLen == nullptr ? "encMsgLen"
                                           : nullptr;
  if (bad != nullptr) {
    bool isNull = id == 0 || (encBuff != nullptr && encBuffLen == 0);
    ULOG(APP, MIN, "%s : Invalid input. %s is %s.", "mEncode", bad, isNull ? "null" : "zero");
    return sipRtn_InvalParam;
  }
  SipMsg *m = nullptr;
  if (mFindMsg(id, &m) != sipRtn_OK) {
    ULOG(APP, MIN, "mEncode : Not found message(%u) err(%s)", static_cast<unsigned>(id),
         errorData.string);
    return sipRtn_BadArg;
  }
  ULOG(LIBPSM, DEB1, "<%s> begin", "mEncode");
  SipRtn rc = m->mEncode(mApGlb, encBuff, encBuffLen, encMsgLen);
  ULOG(LIBPSM, DEB1, "<%s> end", "mEncode");
  return rc;
}

SipRtn SipMsg::mEncode(ApGlb *ap, char *encBuff, unsigned int encBuffLen, unsigned int *encMsgLen) {
  (void)ap;
  SipMsgFactory *f = SipMsgFactory::sFactory;
  GenTrie *table = f != nullptr ? f->mHeaderTable : nullptr;
  if (table == nullptr) {
    ULOG(APP, MIN, "mEncode] pHeaderTable is NULL");
    return sipRtn_InternalErr;
  }
  SipMsgHeader *start = mHeaderOf(sipMsgPDU_StartLine);
  if (start == nullptr || start->mHead == nullptr) {
    ULOG(APP, MIN, "<%s> : This message(%u) have no startline", "mEncode",
         static_cast<unsigned>(mId));
    return sipRtn_InvalidMsg;
  }
  Out o = {encBuff, encBuffLen, 0};
  o.value(start->mHead->mValue.mValue, start->mHead->mValue.mLength);
  o.put("\r\n", 2);
  if (o.over()) return overflow(encBuffLen);

  for (uint32_t i = 0; i < mUsedHeaderNum; i++) {
    uint32_t index = mUsedHeader[i];
    if (index == sipMsgPDU_StartLine) continue;
    SipMsgHeader *rec = mHeaderOf(index);
    if (rec == nullptr) {
      ULOG(LIBPSM, DEB0, "<%s> : Find Header(%u) fail.Maybe deleted err(%s)", "mEncode", index,
           errorData.string);
      continue;
    }
    ULOG(LIBPSM, DEB3, "[MSG DEBUG] Header(%s) Count(%u) index(%u)", rec->mHeader, rec->mCount,
         index);
    void *val = nullptr;
    uint32_t valLen = 0;
    if (!table->mFind(rec->mTrieID, &val, &valLen) || valLen != sizeof(SipMsgHeaderKey)) {
      ULOG(LIBPSM, DEB3, "mEncode] Not Registered Header:%s", rec->mHeader);
      return sipRtn_InternalErr;
    }
    const SipMsgHeaderKey *key = static_cast<const SipMsgHeaderKey *>(val);
    if (rec->mHead == nullptr) continue;
    size_t nameLen = strlen(rec->mHeader);
    if (key->mIsMValue && !linePerValue(rec->mHeader)) {
      o.put(rec->mHeader, nameLen);
      o.put(": ", 2);
      for (SipMsgHdrValueCons *c = rec->mHead; c != nullptr; c = c->mNext) {
        if (c != rec->mHead) o.put(", ", 2);
        o.value(c->mValue.mValue, c->mValue.mLength);
        if (o.over()) return overflow(encBuffLen);
      }
      o.put("\r\n", 2);
      if (o.over()) return overflow(encBuffLen);
    } else {
      for (SipMsgHdrValueCons *c = rec->mHead; c != nullptr; c = c->mNext) {
        o.put(rec->mHeader, nameLen);
        o.put(": ", 2);
        o.value(c->mValue.mValue, c->mValue.mLength);
        o.put("\r\n", 2);
        if (o.over()) return overflow(encBuffLen);
      }
    }
  }

  for (const FS_ExtHdrList_ *n = static_cast<const FS_ExtHdrList_ *>(mExtHdrList); n != nullptr;
       n = n->next) {
    o.put(n->value.mHdrName);
    if (n->value.bit_mask & FS_ExtHdr_mHdrValue_present) {
      o.put(": ", 2);
      o.value(n->value.mHdrValue.value, n->value.mHdrValue.length);
    } else {
      o.put(":", 1);
    }
    o.put("\r\n", 2);
    if (o.over()) return overflow(encBuffLen);
  }
  o.put("\r\n", 2);
  if (o.over()) return overflow(encBuffLen);

  if (mBody.mValue != nullptr && mBody.mLength != 0) {
    uint64_t room = encBuffLen - o.mLen;
    if (room < mBody.mLength) {
      ULOG(APP, MIN, "<%s> : not enough buffer encBuffLen(%u). hdrLen(%u) bodyLen(%u)", "mEncode",
           encBuffLen, static_cast<unsigned>(o.mLen), mBody.mLength);
      return sipRtn_BuffOverflow;
    }
    memcpy(encBuff + o.mLen, mBody.mValue, mBody.mLength);
    o.mLen += mBody.mLength;
  }
  *encMsgLen = static_cast<unsigned int>(o.mLen);
  return sipRtn_OK;
}

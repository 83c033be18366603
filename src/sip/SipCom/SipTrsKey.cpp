// Matching keys of transactions: the magic-cookie key of a top Via (branch, method, sent-by host,
// side) and the fallback key of a request without the cookie; looked up in the key index and
// registered there.
#include <cstdio>
#include <cstring>

#include "base/Gen/GenUtil.h"
#include "base/Util/ULog.h"
#include "sip/SipCom/SipApi.h"
#include "sip/SipCom/SipMsgApi.h"
#include "sip/SipCom/SipMsgStr.h"
#include "sip/SipCom/SipTrsEntity.h"
#include "sip/SipCom/SipUtil.h"

namespace {

// Size of the buffer the request URI is written into for the fallback key; when sipMsgEncodeSipUri
// fails on it, the request gets no key at all.
constexpr uint32_t kReqUriLen = 128;

// Keys go to the log as hex because they hold raw integers beside text, so printing them as a
// string would stop at the first zero byte.
const char *hexOf(const SipTrsMsgKey &k) {
  return genUtilGetHexDump(reinterpret_cast<const unsigned char *>(k.mKey), k.mKeySize, uFalse);
}

// The magic-cookie key; fn names the operation in the refusal lines.
SipRtn buildMCKey(SipTrsMsgKey *k, const SipViaValue &via, SipMethod method, Boolean isClient) {
  uint32_t size = static_cast<uint32_t>(strnlen(via.mBranch, sizeof(via.mBranch)));
  memcpy(k->mKey, via.mBranch, size);
  if (size + 4 > kSipTrsMaxKeySize) {
    ULOG(LIBPS, MIN,
         "SipTrsEntity::mSetPID] Invalid Key Size(%d) + Method(%d) > xsizeof(mTrsKey.mKey)",
         static_cast<int>(size), 4);
    return sipRtn_NotSupport;
  }
  // The method goes in as a fixed four-byte integer, so its width does not hang on the enum's
  // type. The bytes are in host order, which is enough for a key compared within this process.
  int32_t m = method;
  memcpy(k->mKey + size, &m, 4);
  size += 4;
  uint32_t h =
      static_cast<uint32_t>(strnlen(via.mSentBy.mHost.mValue, sizeof(via.mSentBy.mHost.mValue)));
  // A host that does not fit refuses the key instead of being cut: a shortened host could make two
  // different senders share one key.
  if (size + h > kSipTrsMaxKeySize) {
    ULOG(LIBPS, MIN,
         "SipTrsEntity::mSetPID] Invalid Key Size(%d) + SentByLen(%d) > xsizeof(mTrsKey.mKey)",
         static_cast<int>(size), static_cast<int>(h));
    return sipRtn_NotSupport;
  }
  memcpy(k->mKey + size, via.mSentBy.mHost.mValue, h);
  size += h;
  if (size + 4 > kSipTrsMaxKeySize) {
    ULOG(LIBPS, MIN,
         "SipTrsEntity::mSetPID] Invalid Key Size(%d) + IsClient(%d) > xsizeof(mTrsKey.mKey)",
         static_cast<int>(size), 4);
    return sipRtn_NotSupport;
  }
  // Any non-zero flag becomes 1, so equal sides give equal bytes. With the side in the key, a
  // request this node sends and then receives again has separate client and server entries.
  int32_t side = isClient ? 1 : 0;
  memcpy(k->mKey + size, &side, 4);
  size += 4;
  // The size is set only once all parts are in. A 20-byte branch and a 9-byte host give 20 + 4 + 9
  // + 4 = 37 bytes.
  k->mKeySize = size;
  // The NUL is a convenience and is left out when the key fills the buffer. Readers must go by
  // mKeySize, as the integers inside contain zero bytes anyway.
  if (size < kSipTrsMaxKeySize) k->mKey[size] = '\0';
  k->mType = sipTrsKeyTypeMC;
  return sipRtn_OK;
}

}  // namespace

// Tells whether a response answers a request that this node's own server side refused. It rebuilds
// the server-side key from the response's top Via and the given method, then asks
// mIsRefusedRepeat, which also receives byCount. With no refusal store, no message, no branch or a
// key that does not fit, the answer is false. mCtrlNonINVCli uses it for final answers of 300 and
// above.
bool SipTrsEntity::mIsOwnRefusal(SipMsgId rsp, SipMethod method, bool *byCount) {
  if (mRefusedKeys == nullptr || rsp == 0) return false;
  SipViaValue via;
  memset(&via, 0, sizeof(via));
  if (sipMsgGetValue(rsp, sipMsgPDU_Via, &via, sizeof(via), 0) != sipRtn_OK ||
      (via.bit_mask & SipViaValue_branch_present) == 0)
    return false;
  // The key the server transaction had: the top Via is the one this node's request carried.
  SipTrsMsgKey k;
  mClearKey(&k);
  if (buildMCKey(&k, via, method, uFalse) != sipRtn_OK) return false;
  return mIsRefusedRepeat(k.mKey, k.mKeySize, nullptr, byCount);
}

// Ties a server transaction to the client transaction of this same node whose request came back
// through another hop. The second Via is looked up as a client key, since the top one belongs to
// the hop that passed the request on. When no live client of the same method is found, nothing is
// changed.
void SipTrsEntity::mLinkLoop(SipTrs *server, SipMsgId msgId) {
  const SipMethod method = server->mMsgInfo.mMethod;
  // An INVITE's answer keeps its records for the ACK; CANCEL and ACK follow their INVITE.
  if (mTrsPID == nullptr || method == sipMethod_INVITE || method == sipMethod_ACK ||
      method == sipMethod_CANCEL)
    return;
  unsigned int vias = 0;
  // Index 1 is read below, so at least two Via values are needed; with a single one there is no
  // hop in between.
  if (sipMsgGetValueCount(msgId, sipMsgPDU_Via, &vias) != sipRtn_OK || vias < 2) return;
  SipViaValue via;
  memset(&via, 0, sizeof(via));
  if (sipMsgGetValue(msgId, sipMsgPDU_Via, &via, sizeof(via), 1) != sipRtn_OK ||
      (via.bit_mask & SipViaValue_branch_present) == 0 ||
      !sipTrsUtilIsExistMC(via.mBranch, static_cast<uint32_t>(strnlen(via.mBranch,
                                                                        sizeof(via.mBranch)))))
    return;
  // A local key is used here, which leaves mTrsKey as the last mFindTrs or mSetPID filled it.
  SipTrsMsgKey k;
  mClearKey(&k);
  if (buildMCKey(&k, via, method, uTrue) != sipRtn_OK) return;
  SipTrsId *found = nullptr;
  if (!mTrsPID->mFind(k.mKey, static_cast<uint16_t>(k.mKeySize), &found) || *found == 0) return;
  SipTrs *client = mFindTrs(*found);
  // A client that is Completed or Terminated already has its final answer, so a refusal noted on
  // it now would come too late to be compared.
  if (client == nullptr || !client->mIsClientTrs || client->mMsgInfo.mMethod != method ||
      client->mTrsState == sipTrsStateCompleted || client->mTrsState == sipTrsStateTerminated)
    return;
  // Both records store the other's id. mNoteLoopRefusal checks the client's half before it writes,
  // so setting just one of them would make it do nothing.
  server->mLoopTrs = client->mTrsIdx;
  client->mLoopTrs = server->mTrsIdx;
  // A refusal noted for an earlier loop is wiped, otherwise mCtrlNonINVCli could take the next
  // final answer for that old one.
  client->mOwnRefusal = 0;
  client->mOwnCountRefusal = uFalse;
}

// Leaves the status code of a refusal on the linked client transaction. mCtrlNonINVCli later
// compares it with the final answer: with 503 noted here, an arriving 503 is treated as this
// node's own refusal, while another code is still checked through mIsOwnRefusal.
void SipTrsEntity::mNoteLoopRefusal(const SipTrs *server, uint16_t code, bool byCount) {
  // The id index is searched with a signed 32-bit number, so an id above INT32_MAX is turned away
  // before the cast could make it negative.
  if (server->mLoopTrs == 0 || server->mLoopTrs > INT32_MAX || mTrsUID == nullptr) return;
  SipTrs *client = nullptr;
  // Both ends name each other: a client record given to another transaction since was cleared.
  if (!mTrsUID->mFind(static_cast<int32_t>(server->mLoopTrs), &client, nullptr) ||
      client == nullptr || !client->mIsClientTrs || client->mLoopTrs != server->mTrsIdx)
    return;
  client->mOwnRefusal = code;
  client->mOwnCountRefusal = byCount ? uTrue : uFalse;
}

// Finds the transaction a message belongs to in two steps: the key built from the message gives an
// id from mTrsPID, and the id must then still resolve to a record in mTrsUID. pTrsId is written
// only on sipRtn_OK. isClient chooses the side in the cookie key, and isCancel makes a CANCEL look
// for the INVITE it cancels.
SipRtn SipTrsEntity::mFindTrs(SipMsgId msgId, SipTrsId *pTrsId, Boolean isCancel,
                              Boolean isClient) {
  ULOG(LIBPS, DEB1, "<SipTrsEntity::mFindTrs> begin ");
  if (msgId == 0 || pTrsId == nullptr) {
    ULOG(LIBPS, MIN, "SipTrsEntity::mFindTrs] msgId(%ld) or pTrsId(%p) is NULL",
         static_cast<long>(msgId), static_cast<void *>(pTrsId));
    return sipRtn_BadArg;
  }
  // The key is built in the entity's shared member, which mSetPID uses as well, so its content
  // lasts only until the next call of either.
  SipTrsMsgKey &k = mTrsKey;
  mClearKey(&k);
  SipMsgType type = sipMsgType_Request;
  SipRtn rc = sipMsgGetMsgType(msgId, &type);
  if (rc != sipRtn_OK) {
    ULOG(LIBPS, MIN, "SipTrsEntity::mFindTrs] sipMsgGetMsgType() Fail(%s)", STR_SipRtn(rc));
    return rc;
  }
  SipMethod method = sipMethod_EXTENSION;
  SipRspCls cls = sipRspCls_none;
  unsigned short code = 0;
  if ((rc = sipMsgGetType(msgId, &method, &cls, &code)) != sipRtn_OK) {
    ULOG(LIBPS, MIN, "SipTrsEntity::mFindTrs] sipMsgGetValue() Fail(%s)", STR_SipRtn(rc));
    return rc;
  }
  SipViaValue via;
  // Zeroing first means bit_mask, branch and host read as absent or empty wherever the getter
  // fills nothing in.
  memset(&via, 0, sizeof(via));
  if ((rc = sipMsgGetValue(msgId, sipMsgPDU_Via, &via, sizeof(via), 0)) != sipRtn_OK) {
    ULOG(LIBPS, MIN, "SipTrsEntity::mFindTrs] sipMsgGetValue(ViaValue:%ld) Fail(%s)",
         static_cast<long>(msgId), STR_SipRtn(rc));
    return rc;
  }
  // These fields describe the message as it came. For an ACK mMethod stays ACK, although the key
  // bytes below are built with INVITE.
  k.mMsgType = type;
  k.mMethod = method;
  k.mStatusCode = code;
  // A request without a branch, or with one lacking the cookie, is matched by the fallback key.
  uint32_t branchLen = (via.bit_mask & SipViaValue_branch_present)
                           ? static_cast<uint32_t>(strnlen(via.mBranch, sizeof(via.mBranch)))
                           : 0;
  if (branchLen == 0 || !sipTrsUtilIsExistMC(via.mBranch, branchLen)) {
    // The fallback key needs a request line, which a response lacks, so a response without the
    // cookie cannot be matched.
    if (type == sipMsgType_Response) {
      ULOG(LIBPS, MIN,
           "SipTrsEntity::mFindTrs] Invalid Msg Type: Response msg must have Magic Cookie");
      return sipRtn_InvalidMsg;
    }
    if ((rc = mMakeTrsKey4NoMC(msgId, &k, isCancel)) != sipRtn_OK) {
      ULOG(LIBPS, MIN, "SipTrsEntity::mFindTrs] mMakeTrsKey4NoMC() Fail(%s)", STR_SipRtn(rc));
      return rc;
    }
  } else {
    // An ACK belongs to its INVITE; a CANCEL does so only when asked for.
    SipMethod mapped = method;
    if (method == sipMethod_ACK || (isCancel && method == sipMethod_CANCEL))
      mapped = sipMethod_INVITE;
    // buildMCKey logs its own refusal, so the code is passed on without a second line.
    if ((rc = buildMCKey(&k, via, mapped, isClient)) != sipRtn_OK) return rc;
    ULOG(LIBPS, DEB0,
         "SipTrsEntity::mFindTrs] SipMsgId=%ld. %s..%s(StatusCode:%d). Branch=%d:%s. key=%s",
         static_cast<long>(msgId), STR_SipMsgType(type), STR_SipMethod(method, uFalse),
         static_cast<int>(code), static_cast<int>(branchLen), via.mBranch, hexOf(k));
  }
  SipTrsId *found = nullptr;
  if (mTrsPID == nullptr || !mTrsPID->mFind(k.mKey, static_cast<uint16_t>(k.mKeySize), &found)) {
    ULOG(LIBPS, DEB0, "SipTrsEntity::mFindTrs] not exist (key:%s)", hexOf(k));
    return sipRtn_NotExist;
  }
  // The index holds just an id, so the record itself is looked up next; a key whose transaction is
  // gone ends as sipRtn_NotExist.
  SipTrsId id = *found;
  SipTrs *trs = nullptr;
  // The low 32 bits must fit a positive signed number: 0x7FFFFFFF is still searched, 0x80000000 is
  // refused.
  if (id == 0 || (id & 0xFFFFFFFFu) > INT32_MAX ||
      !mTrsUID->mFind(static_cast<int32_t>(id & 0xFFFFFFFFu), &trs, nullptr)) {
    ULOG(LIBPS, MIN, "SipTrsEntity::mFindTrs] SipTrsUID->mFind(SipTrsId=%d) fail(%s)",
         static_cast<int>(id), errorData.string);
    return sipRtn_NotExist;
  }
  // An INVITE transaction stays findable in Terminated after a 2xx, where the state machines set
  // mIsNormTerm. A CANCEL arriving then has nothing left to stop, so it is told that no
  // transaction exists.
  if (isCancel && trs->mTrsState == sipTrsStateTerminated && trs->mIsNormTerm) {
    ULOG(LIBPS, DEB0,
         "SipTrsEntity::mFindTrs] Canceld Trs was found, but this transaction already terminated "
         "by 2XX");
    return sipRtn_NotExist;
  }
  *pTrsId = id;
  ULOG(LIBPS, DEB1, "<SipTrsEntity::mFindTrs> end ");
  return sipRtn_OK;
}

// Finds the server transaction of a request other than INVITE that a CANCEL names. The CANCEL does
// not say which method it cancels, so the key is rebuilt and looked up for each method in the
// table until one hits. INVITE is not in the table because mFindTrs covers it with isCancel set.
// pTrsId is written only on a hit.
SipRtn SipTrsEntity::mFindCanceledNonInvite(SipMsgId msgId, SipTrsId *pTrsId) {
  if (msgId == 0 || pTrsId == nullptr || mTrsPID == nullptr) return sipRtn_BadArg;
  SipViaValue via;
  memset(&via, 0, sizeof(via));
  if (sipMsgGetValue(msgId, sipMsgPDU_Via, &via, sizeof(via), 0) != sipRtn_OK)
    return sipRtn_InvalidMsg;
  const uint32_t branchLen = (via.bit_mask & SipViaValue_branch_present)
                                 ? static_cast<uint32_t>(strnlen(via.mBranch, sizeof(via.mBranch)))
                                 : 0;
  // The fallback key carries the CSeq method: a cookie-less CANCEL matches nothing.
  if (branchLen == 0 || !sipTrsUtilIsExistMC(via.mBranch, branchLen)) return sipRtn_NotExist;
  // Its key differs from the request's in the method only.
  static const SipMethod kMethods[] = {
      sipMethod_REGISTER, sipMethod_BYE,  sipMethod_OPTIONS, sipMethod_SUBSCRIBE,
      sipMethod_NOTIFY,   sipMethod_PRACK, sipMethod_REFER,  sipMethod_MESSAGE,
      sipMethod_INFO,     sipMethod_UPDATE, sipMethod_PUBLISH, sipMethod_PING,
      sipMethod_EXTENSION};
  SipTrsMsgKey k;
  for (SipMethod m : kMethods) {
    mClearKey(&k);
    // The method takes four bytes whichever it is, so a key too long for one method is too long
    // for the others and trying on is pointless.
    if (buildMCKey(&k, via, m, uFalse) != sipRtn_OK) return sipRtn_NotExist;
    SipTrsId *found = nullptr;
    if (!mTrsPID->mFind(k.mKey, static_cast<uint16_t>(k.mKeySize), &found) || *found == 0)
      continue;
    // The id must still lead to a live record on the server side; otherwise the search goes on
    // with the next method.
    const SipTrs *trs = mFindTrs(*found);
    if (trs == nullptr || trs->mIsClientTrs) continue;
    ULOG(LIBPS, DEB0, "SipTrsEntity::mFindCanceledNonInvite] %s transaction(%d)",
         STR_SipMethod(m, uFalse), static_cast<int>(*found));
    *pTrsId = *found;
    return sipRtn_OK;
  }
  return sipRtn_NotExist;
}

// Resets the description and the length but only the first byte of the key itself. Older bytes
// stay behind it, so nothing may read past mKeySize.
void SipTrsEntity::mClearKey(SipTrsMsgKey *pKey) {
  pKey->mType = sipTrsKeyTypeNone;
  pKey->mMsgType = sipMsgType_Request;
  pKey->mMethod = sipMethod_EXTENSION;
  pKey->mStatusCode = 0;
  pKey->mKeySize = 0;
  pKey->mKey[0] = '\0';
}

// Builds the key of a request without the cookie from its request URI, Call-ID, CSeq, top Via and
// the From and To tags. Writing starts at pMsgKey->mKeySize, so the key must have been through
// mClearKey first. A field that cannot be read fails the whole key, since a partial one could
// match a different request.
SipRtn SipTrsEntity::mMakeTrsKey4NoMC(SipMsgId msgId, SipTrsMsgKey *pMsgKey, Boolean isCancel) {
  ULOG(LIBPS, DEB1, "<SipTrsEntity::mMakeTrsKey4NoMC> begin ");
  if (msgId == 0 || pMsgKey == nullptr) {
    ULOG(LIBPS, MIN, "SipTrsEntity::mMakeTrsKey4NoMC] msgId(%d) or pMsgKey(%p) is NULL",
         static_cast<int>(msgId), static_cast<void *>(pMsgKey));
    return sipRtn_BadArg;
  }
  SipCallIdValue callId;
  memset(callId, 0, sizeof(callId));
  SipFromValue fromV;
  memset(&fromV, 0, sizeof(fromV));
  SipToValue toV;
  memset(&toV, 0, sizeof(toV));
  SipCSeqValue cseq;
  memset(&cseq, 0, sizeof(cseq));
  SipViaValue via;
  memset(&via, 0, sizeof(via));
  SipStartLineValue line;
  memset(&line, 0, sizeof(line));
  SipRtn rc;
  // The lambda captures rc by reference and both logs and returns it, so rc must hold the error
  // before the call; the branches that find an error themselves set it first.
  auto failed = [&](const char *what) {
    ULOG(LIBPS, MIN, "SipTrsEntity::mMakeTrsKey4NoMC] sipMsgGetValue(%s:%ld) Fail(%s)", what,
         static_cast<long>(msgId), STR_SipRtn(rc));
    return rc;
  };
  if ((rc = sipMsgGetValue(msgId, sipMsgPDU_CallId, &callId, sizeof(callId), 0)) != sipRtn_OK)
    return failed("CallId");
  if ((rc = sipMsgGetValue(msgId, sipMsgPDU_From, &fromV, sizeof(fromV), 0)) != sipRtn_OK)
    return failed("FromValue");
  if ((rc = sipMsgGetValue(msgId, sipMsgPDU_To, &toV, sizeof(toV), 0)) != sipRtn_OK)
    return failed("ToValue");
  if ((rc = sipMsgGetValue(msgId, sipMsgPDU_CSeq, &cseq, sizeof(cseq), 0)) != sipRtn_OK)
    return failed("CSeq");
  if ((rc = sipMsgGetValue(msgId, sipMsgPDU_Via, &via, sizeof(via), 0)) != sipRtn_OK)
    return failed("Via");
  if ((rc = sipMsgGetValue(msgId, sipMsgPDU_StartLine, &line, sizeof(line), 0)) != sipRtn_OK)
    return failed("StartLineValue");
  if (line.choice != SipStartLineValue_mRequest_chosen) {
    rc = sipRtn_InvalidMsg;
    return failed("StartLineValue");
  }
  char uri[kReqUriLen];
  unsigned int uriLen = 0;
  if ((rc = sipMsgEncodeSipUri(&line.u.mRequest.mUri, uri, sizeof(uri), &uriLen)) != sipRtn_OK) {
    ULOG(LIBPS, MIN, "SipTrsEntity::mMakeTrsKey4NoMC] sipMsgEncodeSipUri() Fail(%s)",
         STR_SipRtn(rc));
    return rc;
  }
  // An ACK belongs to its INVITE, a CANCEL when asked for; the INVITE's To tag is the one its
  // answer added, so neither keys by it (RFC 3261 17.2.3).
  SipMethod method = line.u.mRequest.mMethod;
  // The flag has two effects that must stay together: the CSeq text is written as INVITE, and the
  // To tag is left out.
  bool ofInvite = method == sipMethod_INVITE || method == sipMethod_ACK ||
                  (isCancel && method == sipMethod_CANCEL);
  char cseqText[48];
  // For CSeq number 7, an INVITE and its ACK both give "7 INVITE". An extension method is written
  // by its own text, so that two unknown methods with the same number keep different keys.
  int n = ofInvite ? snprintf(cseqText, sizeof(cseqText), "%u INVITE", cseq.mCount)
          : cseq.mMethod == sipMethod_EXTENSION
              ? snprintf(cseqText, sizeof(cseqText), "%u %s", cseq.mCount, cseq.mExt)
              : snprintf(cseqText, sizeof(cseqText), "%u %s", cseq.mCount,
                         STR_SipMethod(cseq.mMethod, uTrue));
  // The 16 spare bytes cover the colon, up to ten digits of port, the semicolon and the NUL, 13 in
  // all.
  char viaText[sizeof(via.mSentBy.mHost.mValue) + sizeof(via.mBranch) + 16];
  int v = snprintf(viaText, sizeof(viaText), "%s:%u;%s", via.mSentBy.mHost.mValue,
                   static_cast<unsigned>(via.mSentBy.mPort),
                   (via.bit_mask & SipViaValue_branch_present) ? via.mBranch : "");
  // snprintf returns the length it wanted to write, so a result that reaches the buffer size means
  // the text was cut. Such a key is refused because the missing end could be the part that tells
  // two requests apart.
  if (n < 0 || v < 0 || static_cast<size_t>(n) >= sizeof(cseqText) ||
      static_cast<size_t>(v) >= sizeof(viaText)) {
    rc = sipRtn_BuffOverflow;
    return failed("CSeq or Via");
  }
  // The pieces point into this function's local buffers and are copied into the key before it
  // returns. Their order in the table is the order in the key, so registering and looking up agree
  // only while both use this one table.
  struct Piece {
    char mTag;
    const char *mText;
    uint32_t mLen;
    bool mPresent;
    const char *mLine;  // the piece as the refusal names it
  } pieces[] = {
      {'R', uri, uriLen, true, "reqUriLen"},
      {'C', callId, static_cast<uint32_t>(strnlen(callId, sizeof(callId))), true, "CallIdLen"},
      {'S', cseqText, static_cast<uint32_t>(n), true, "CSeq Len"},
      {'V', viaText, static_cast<uint32_t>(v), true, "ViaLen"},
      {'F', fromV.mTag, static_cast<uint32_t>(strnlen(fromV.mTag, sizeof(fromV.mTag))),
       (fromV.bit_mask & SipFromTo_tag_present) != 0, "FromTag"},
      {'T', toV.mTag, static_cast<uint32_t>(strnlen(toV.mTag, sizeof(toV.mTag))),
       !ofInvite && (toV.bit_mask & SipFromTo_tag_present) != 0, "ToTag"},
  };
  // Each piece is its tag, its length in two bytes and its text: no two different requests
  // write the same key, however their texts look.
  uint32_t size = pMsgKey->mKeySize;
  for (const Piece &p : pieces) {
    // An absent tag writes nothing, whereas a tag that is present but empty still writes its
    // letter and a zero length, so the two cases give different keys.
    if (!p.mPresent) continue;
    // Each piece leaves room for the NUL after the key: 511 bytes at most.
    if (static_cast<uint64_t>(size) + p.mLen + 3 >= kSipTrsMaxKeySize) {
      ULOG(LIBPS, MIN,
           "SipTrsEntity::mMakeTrsKey4NoMC] Invalid Key Size(%d) + %s(%d) + 3 >= "
           "xsizeof(pMsgKey->mKey)",
           static_cast<int>(size), p.mLine, static_cast<int>(p.mLen));
      return sipRtn_NotSupport;
    }
    pMsgKey->mKey[size] = p.mTag;
    // The length goes high byte first: 300 is 0x012C and is written as 0x01, 0x2C. The room check
    // above keeps it well within two bytes.
    pMsgKey->mKey[size + 1] = static_cast<char>(p.mLen >> 8);
    pMsgKey->mKey[size + 2] = static_cast<char>(p.mLen & 0xFF);
    memcpy(pMsgKey->mKey + size + 3, p.mText, p.mLen);
    size += p.mLen + 3;
  }
  // The size is stored only after the last piece fitted; on a refusal it keeps its earlier value
  // even though some bytes were already written.
  pMsgKey->mKeySize = size;
  pMsgKey->mKey[size] = '\0';
  pMsgKey->mType = sipTrsKeyTypeNoMC;
  ULOG(LIBPS, DEB1, "<SipTrsEntity::mMakeTrsKey4NoMC> end ");
  return sipRtn_OK;
}

// Registers a transaction under the key of its request, so that mFindTrs can lead later messages
// to it. The key is built and checked for a duplicate before the old entry is dropped, so a
// failure up to that point leaves the earlier registration in place.
SipRtn SipTrsEntity::mSetPID(SipTrsId trsId, SipMsgId msgId) {
  ULOG(LIBPS, DEB1, "<SipTrsEntity::mSetPID> begin ");
  if (trsId == 0 || msgId == 0) {
    ULOG(LIBPS, MIN, "SipTrsEntity::mSetPID] trsId(%ld) or msgId(%ld) is NULL",
         static_cast<long>(trsId), static_cast<long>(msgId));
    return sipRtn_BadArg;
  }
  SipTrs *trs = mFindTrs(trsId);
  if (trs == nullptr) {
    ULOG(LIBPS, MIN, "SipTrsEntity::mSetPID] Invalid trsId(%ld)", static_cast<long>(trsId));
    return sipRtn_NotExist;
  }
  SipTrsMsgKey &k = mTrsKey;
  mClearKey(&k);
  SipMsgType type = sipMsgType_Request;
  SipRtn rc = sipMsgGetMsgType(msgId, &type);
  if (rc != sipRtn_OK) {
    ULOG(LIBPS, MIN, "SipTrsEntity::mSetPID] sipMsgGetMsgType() Fail(%s)", STR_SipRtn(rc));
    return rc;
  }
  // A transaction is keyed by the request that opened it, so a response is refused here.
  if (type == sipMsgType_Response) {
    ULOG(LIBPS, MIN, "SipTrsEntity::mSetPID] Msg(%d) is Response!", static_cast<int>(msgId));
    return sipRtn_InvalidMsg;
  }
  SipMethod method = sipMethod_EXTENSION;
  SipRspCls cls = sipRspCls_none;
  unsigned short code = 0;
  if ((rc = sipMsgGetType(msgId, &method, &cls, &code)) != sipRtn_OK) {
    ULOG(LIBPS, MIN, "SipTrsEntity::mSetPID] sipMsgGetValue() Fail(%s)", STR_SipRtn(rc));
    return rc;
  }
  SipViaValue via;
  memset(&via, 0, sizeof(via));
  if ((rc = sipMsgGetValue(msgId, sipMsgPDU_Via, &via, sizeof(via), 0)) != sipRtn_OK) {
    ULOG(LIBPS, MIN, "SipTrsEntity::mSetPID] sipMsgGetValue(ViaValue:%d) Fail(%s)",
         static_cast<int>(msgId), STR_SipRtn(rc));
    return rc;
  }
  k.mMsgType = type;
  k.mMethod = method;
  k.mStatusCode = code;
  uint32_t branchLen = (via.bit_mask & SipViaValue_branch_present)
                           ? static_cast<uint32_t>(strnlen(via.mBranch, sizeof(via.mBranch)))
                           : 0;
  if (branchLen != 0 && sipTrsUtilIsExistMC(via.mBranch, branchLen)) {
    // The method goes in unmapped, unlike in mFindTrs: a CANCEL is registered as CANCEL and so
    // stands beside its INVITE. The side comes from the record, and a lookup must pass the same
    // isClient to hit.
    if ((rc = buildMCKey(&k, via, method, trs->mIsClientTrs)) != sipRtn_OK) return rc;
    ULOG(LIBPS, DEB0,
         "SipTrsEntity::mSetPID] SipMsgId=%ld. %s..%s(StatusCode:%d). Branch=%d:%s. key=%s",
         static_cast<long>(msgId), STR_SipMsgType(type), STR_SipMethod(method, uFalse),
         static_cast<int>(code), static_cast<int>(branchLen), via.mBranch, hexOf(k));
  } else if ((rc = mMakeTrsKey4NoMC(msgId, &k)) != sipRtn_OK) {
    ULOG(LIBPS, MIN, "SipTrsEntity::mSetPID] mMakeTrsKey4NoMC() Fail(%s)", STR_SipRtn(rc));
    return rc;
  }
  SipTrsId *present = nullptr;
  // Only the key's presence counts, not whose it is: registering the same request twice for one
  // transaction also gives sipRtn_Exist.
  if (mTrsPID->mFind(k.mKey, static_cast<uint16_t>(k.mKeySize), &present)) {
    ULOG(LIBPS, DEB0, "SipTrsEntity::mSetPID] Already exist (key:%s)", hexOf(k));
    return sipRtn_Exist;
  }
  // A transaction holds one key: an earlier one of its own leaves the index first, so that no
  // stale key names its id once it is gone.
  if (trs->mTrsPIDEntry != nullptr) {
    mTrsPID->mReset(static_cast<SipTrsPIDEntry *>(trs->mTrsPIDEntry));
    trs->mTrsPIDEntry = nullptr;
  }
  SipTrsPIDEntry *entry = nullptr;
  SipTrsId id = trs->mTrsIdx;
  // By now the earlier entry has left the index, so a failure leaves the transaction with no key
  // and a null mTrsPIDEntry.
  if (mTrsPID->mSet(k.mKey, static_cast<uint16_t>(k.mKeySize), &id, nullptr, &entry) == nullptr) {
    // The transaction keeps its id and its chain: its owner (or the receive path, for a new
    // server transaction) deletes it whole.
    ULOG(LIBPS, MIN, "SipTrsEntity::mSetPID] mTrPID->mSet(key=%s) fail(%s)", hexOf(k),
         errorData.string);
    return sipRtn_NotAlloc;
  }
  // The entry is remembered so that a later registration can take exactly this key out of the
  // index.
  trs->mTrsPIDEntry = entry;
  ULOG(LIBPS, DEB0, "SipTrsEntity::mSetPID] SipTrsId(%d)(key=%s) OK", static_cast<int>(id),
       hexOf(k));
  ULOG(LIBPS, DEB1, "<SipTrsEntity::mSetPID> end ");
  return sipRtn_OK;
}

namespace {

// Shared body of the two public lookups below: it checks the arguments and hands over to the
// entity's mFindTrs. fn serves the log lines only.
SipRtn findFor(const char *fn, SipEntity *pEntity, SipMsgId msgId, SipTrsId *pTrsId,
               Boolean isCancel, Boolean isClient) {
  ULOG(LIBPS, DEB1, "<%s]> begin ", fn);
  if (pEntity == nullptr || msgId == 0 || pTrsId == nullptr) {
    ULOG(LIBPS, MIN, "%s] pEntity(%p), msgId(%d) or pTrsId(%p) is NULL", fn,
         static_cast<void *>(pEntity), static_cast<int>(msgId), static_cast<void *>(pTrsId));
    return sipRtn_BadArg;
  }
  if (pEntity->mTrsEntity == nullptr) {
    ULOG(LIBPS, MIN, "%s] pTrsEntity is NULL", "_funcname_");
    return sipRtn_InternalErr;
  }
  SipRtn rc = pEntity->mTrsEntity->mFindTrs(msgId, pTrsId, isCancel, isClient);
  // A plain miss comes through here too, so callers must tell sipRtn_NotExist from the real errors
  // by the code.
  if (rc != sipRtn_OK) {
    ULOG(LIBPS, MIN, "sipFindTr] mFindTrs() Fail(%s)", STR_SipRtn(rc));
    return rc;
  }
  ULOG(LIBPS, DEB1, "<%s]> end ", fn);
  return sipRtn_OK;
}

}  // namespace

// With isCancel off, a CANCEL finds its own transaction, while an ACK still leads to its INVITE.
SipRtn sipFindTrs(SipEntity *pEntity, SipMsgId msgId, SipTrsId *pTrsId, Boolean isClient) {
  return findFor("sipFindTrs", pEntity, msgId, pTrsId, uFalse, isClient);
}

// Looks on the server side for the INVITE a CANCEL names. Other requests are not found this way;
// mFindCanceledNonInvite searches for those.
SipRtn sipFindCanceledTrs(SipEntity *pEntity, SipMsgId msgId, SipTrsId *pTrsId) {
  return findFor("sipFindCanceledTrs", pEntity, msgId, pTrsId, uTrue, uFalse);
}

/*
 * Builds, walks and prints sync messages, each a head followed by padded records of one kind,
 * where COPY and SYNC records also carry data bytes. A writer calls mSetHead, asks mCanAddInfo,
 * then calls mAddInfo, which checks the kind and lets mAppend copy the record and advance the
 * head's size and count. A reader steps through the same layout with mGetNextInfo. Record sizes
 * come from one table, kKinds, for both directions. The sequence number, the reader's cache and
 * the text buffers are unlocked statics shared by all messages, so this code belongs in one
 * thread.
 */
#include "platform/Gss/GssMsg.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "base/Util/ULog.h"
#include "base/Util/ULogText.h"

// Advanced by each mSetHead, so a message that is started but not sent leaves a gap in the
// numbers.
uint32_t g_GssMsgSeq = 1;

namespace {

struct KindInfo {
  uint32_t mId;
  const char *mName;
  uint32_t mSize;
  // Set when each record is followed by data whose length stands in the record's own mSize.
  Boolean mNeedOpt;
};

// A new kind needs its row here, a case in gssMsgInfo2Str and an mAddInfo overload; if it carries
// data, isPiece has to name it too.
constexpr KindInfo kKinds[] = {
    {GSS_MSG_ID_TBL_INFO, "TBL_INFO", sizeof(GssMsgTblInfo), uFalse},
    {GSS_MSG_ID_CHG_INFO, "CHG_INFO", sizeof(GenShmChgInfo), uFalse},
    {GSS_MSG_ID_REQ_COPY, "REQ_COPY", sizeof(GssMsgReqCopy), uFalse},
    {GSS_MSG_ID_END_COPY, "END_COPY", sizeof(GssMsgEndCopy), uFalse},
    {GSS_MSG_ID_COPY, "COPY", sizeof(GssMsgPieceInfo), uTrue},
    {GSS_MSG_ID_SYNC, "SYNC", sizeof(GssMsgPieceInfo), uTrue},
    {GSS_MSG_ID_HEARTBEAT, "HEARTBEAT", sizeof(GssMsgHeartbeat), uFalse},
};

const KindInfo *kindOf(uint32_t id) {
  for (const KindInfo &k : kKinds)
    if (k.mId == id) return &k;
  return nullptr;
}

// Has to agree with the rows of kKinds that set mNeedOpt: writing and printing ask here, while
// mCanAddInfo and the reader use the table.
bool isPiece(uint32_t id) { return id == GSS_MSG_ID_COPY || id == GSS_MSG_ID_SYNC; }

// Appends to a bounded text; false once the buffer is full (the text is cut there).
struct Text {
  char *mBuf;
  uint32_t mLen;
  uint32_t mPos;
  // The format attribute counts the hidden this as argument 1, so fmt is 2 and the values start at
  // 3.
  bool add(const char *fmt, ...) __attribute__((format(printf, 2, 3))) {
    if (mPos + 1 >= mLen) return false;
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(mBuf + mPos, mLen - mPos, fmt, ap);
    va_end(ap);
    if (n < 0) return false;
    // vsnprintf returns the length it wanted to write. With mLen 10 and mPos 6, a text of 5 does
    // not fit in 4 bytes: 3 characters and the terminator are written, mPos becomes 9, and later
    // calls return false at once.
    if (static_cast<uint32_t>(n) >= mLen - mPos) {
      mPos = mLen - 1;
      return false;
    }
    mPos += static_cast<uint32_t>(n);
    return true;
  }
};

// The reader's cache: the record size of the id looked up last.
uint32_t sCacheId = 0;
// 0 also marks the cache as empty, which makes the first mGetNextInfo look the size up.
uint32_t sCacheSize = 0;
Boolean sCacheOpt = uFalse;

}  // namespace

// Either output may be null when the caller does not need it. For an unknown ID both are left
// untouched.
Boolean gssMsgGetSize(uint32_t msgId, uint32_t *infoSize, Boolean *needOpt) {
  const KindInfo *k = kindOf(msgId);
  if (k == nullptr) {
    ULOG(LIBGS, MIN, "<%s> : unknown message ID(0x%08x)", "gssMsgGetSize", msgId);
    return uFalse;
  }
  if (infoSize != nullptr) *infoSize = k->mSize;
  if (needOpt != nullptr) *needOpt = k->mNeedOpt;
  return uTrue;
}

// Gives the number of bytes that follow the head, since mSize counts the head too; a message
// without records gives 0. The lower bound keeps the subtraction from wrapping, and a size out of
// range returns the largest unsigned value in place of a length.
unsigned int gssMsgHeadHandle(char *headBuffer) {
  GssMsgHead h;
  memcpy(&h, headBuffer, sizeof(h));
  if (h.mSize < GSS_MSG_HEAD_LEN || h.mSize > GSS_MSG_MAX_LEN) {
    ULOG(LIBGS, MIN, "<%s> : invalid message size(%u) msgId(0x%08x)", "gssMsgHeadHandle", h.mSize,
         h.mMsgId);
    return static_cast<unsigned int>(-1);
  }
  return h.mSize - GSS_MSG_HEAD_LEN;
}

// Known names are constants, but the text for an unknown ID sits in a static buffer that the next
// unknown ID overwrites.
const char *gssMsgID2Str(uint32_t msgId) {
  static char buf[32];
  const KindInfo *k = kindOf(msgId);
  if (k != nullptr) return k->mName;
  snprintf(buf, sizeof(buf), "uknown(%u)", msgId);
  return buf;
}

const char *gssMsgHead2Str(const GssMsgHead *head) {
  static char buf[1024];
  if (head == nullptr) return "NULL";
  snprintf(buf, sizeof(buf), "MsgId(0x%08x:%s) Size(%u) InfoCnt(%u) Seq(%u)", head->mMsgId,
           gssMsgID2Str(head->mMsgId), head->mSize, head->mInfoCnt, head->mSeq);
  return buf;
}

// msgId alone decides how the bytes at info are read, so the two have to match. Records are copied
// into locals because info may point anywhere in a message buffer. The result lasts only until the
// next call.
const char *gssMsgInfo2Str(uint32_t msgId, const void *info) {
  static char buf[1024];
  if (info == nullptr) return "NULL";
  switch (msgId) {
    case GSS_MSG_ID_TBL_INFO: {
      GssMsgTblInfo t;
      memcpy(&t, info, sizeof(t));
      snprintf(buf, sizeof(buf), "shmKey(0x%08x) size(%lu) tblOffset(%lu)",
               static_cast<unsigned>(t.mShmKey), static_cast<unsigned long>(t.mShmSize),
               static_cast<unsigned long>(t.mTblOffset));
      break;
    }
    case GSS_MSG_ID_CHG_INFO: {
      GenShmChgInfo c;
      memcpy(&c, info, sizeof(c));
      snprintf(buf, sizeof(buf), "%s", genShmChgInfo2Str(&c));
      break;
    }
    case GSS_MSG_ID_REQ_COPY:
    case GSS_MSG_ID_END_COPY: {
      // END_COPY is read through GssMsgReqCopy as well, so the two records have to keep the same
      // layout.
      GssMsgReqCopy r;
      memcpy(&r, info, sizeof(r));
      snprintf(buf, sizeof(buf), "clustId(%u) tblId(%u)", r.mClustId, r.mTblId);
      break;
    }
    case GSS_MSG_ID_COPY:
    case GSS_MSG_ID_SYNC: {
      GssMsgPieceInfo p;
      memcpy(&p, info, sizeof(p));
      snprintf(buf, sizeof(buf), "tlbId(%u) clustId(%u) %s eleId(%u) offset(%lu) size(%u)",
               p.mTblId, p.mClustId, genShmOp2Str(p.mOp), p.mEleId,
               static_cast<unsigned long>(p.mOffset), p.mSize);
      break;
    }
    case GSS_MSG_ID_HEARTBEAT: {
      GssMsgHeartbeat hb;
      memcpy(&hb, info, sizeof(hb));
      snprintf(buf, sizeof(buf), "hostID(%u)", hb.mHostID);
      break;
    }
    default:
      snprintf(buf, sizeof(buf), "unknown msgId(0x%08x)", msgId);
  }
  return buf;
}

void GssMsg::mSetHead(uint32_t msgId) {
  u.mHead.mMsgId = msgId;
  u.mHead.mSize = GSS_MSG_HEAD_LEN;
  u.mHead.mInfoCnt = 0;
  u.mHead.mSeq = g_GssMsgSeq++;
  memset(u.mHead.mReserved, 0, sizeof(u.mHead.mReserved));
}

void GssMsg::mClean() {
  // With the size at 0, mAppend refuses records until mSetHead starts a new message. The sequence
  // number is left as it was.
  u.mHead.mMsgId = 0;
  u.mHead.mSize = 0;
  u.mHead.mInfoCnt = 0;
  memset(u.mHead.mReserved, 0, sizeof(u.mHead.mReserved));
}

// size is the length of the data and counts only for kinds that carry it. uFalse can mean a full
// message or an unknown ID, and a message that exactly reaches GSS_MSG_MAX_LEN still fits.
Boolean GssMsg::mCanAddInfo(uint32_t size) {
  uint32_t recSize = 0;
  Boolean opt = uFalse;
  if (gssMsgGetSize(u.mHead.mMsgId, &recSize, &opt) != uTrue) {
    ULOG(LIBGS, MIN, "<%s> : Cannot get size infor", "mCanAddInfo");
    return uFalse;
  }
  uint64_t add = mChkAlign(recSize) + (opt == uTrue ? static_cast<uint64_t>(mChkAlign(size)) : 0);
  if (u.mHead.mSize + add > GSS_MSG_MAX_LEN) {
    ULOG(LIBGS, DEB0, "<%s> : MsgSize(%u)+InfoSize(%u) > max(%u)", "mCanAddInfo", u.mHead.mSize,
         static_cast<unsigned>(add), GSS_MSG_MAX_LEN);
    return uFalse;
  }
  return uTrue;
}

// Copies the record and its data at mSize; the padding after each is cleared. A record that
// would pass the buffer is refused: the callers ask mCanAddInfo first, this keeps a caller that
// did not from writing past the buffer.
Boolean GssMsg::mAppend(const void *rec, uint32_t recSize, const void *data, uint32_t dataLen) {
  uint32_t at = u.mHead.mSize;
  uint64_t need = static_cast<uint64_t>(mChkAlign(recSize)) + mChkAlign(dataLen);
  if (at < GSS_MSG_HEAD_LEN || at + need > GSS_MSG_MAX_LEN) {
    ULOG(LIBGS, MIN, "<%s> : MsgSize(%u)+InfoSize(%u) > max(%u)", "mAddInfo", at,
         static_cast<unsigned>(need), GSS_MSG_MAX_LEN);
    return uFalse;
  }
  // Clearing the full padded length first leaves zeros, not bytes of an earlier message, in the
  // gaps after the record and its data.
  memset(u.value + at, 0, need);
  memcpy(u.value + at, rec, recSize);
  if (dataLen != 0) memcpy(u.value + at + mChkAlign(recSize), data, dataLen);
  u.mHead.mSize = at + static_cast<uint32_t>(need);
  u.mHead.mInfoCnt++;
  return uTrue;
}

namespace {

// Returns uFalse in every case, so the mAddInfo overloads can log and fail in one statement.
Boolean wrongKind(uint32_t msgId) {
  ULOG(LIBGS, MIN, "<%s> : First Set Head Information. msgID(0x%08x:%s)", "mAddInfo", msgId,
       gssMsgID2Str(msgId));
  return uFalse;
}

}  // namespace

// As in the other overloads, the kind has to match the head: mGetNextInfo steps by the one record
// size that belongs to the message ID, and a foreign record would throw off the walk.
Boolean GssMsg::mAddInfo(const GssMsgTblInfo *info) {
  if (info == nullptr) return uFalse;
  if (u.mHead.mMsgId != GSS_MSG_ID_TBL_INFO) return wrongKind(u.mHead.mMsgId);
  return mAppend(info, sizeof(*info), nullptr, 0);
}

Boolean GssMsg::mAddInfo(const GenShmChgInfo *info) {
  if (info == nullptr) return uFalse;
  if (u.mHead.mMsgId != GSS_MSG_ID_CHG_INFO) return wrongKind(u.mHead.mMsgId);
  return mAppend(info, sizeof(*info), nullptr, 0);
}

Boolean GssMsg::mAddInfo(const GssMsgHeartbeat *info) {
  if (info == nullptr) return uFalse;
  if (u.mHead.mMsgId != GSS_MSG_ID_HEARTBEAT) return wrongKind(u.mHead.mMsgId);
  return mAppend(info, sizeof(*info), nullptr, 0);
}

Boolean GssMsg::mAddInfo(const GssMsgPieceInfo *info, const void *data) {
  if (info == nullptr) return uFalse;
  if (!isPiece(u.mHead.mMsgId)) return wrongKind(u.mHead.mMsgId);
  // info->mSize bytes are read from data, so the caller has to provide at least that many.
  uint32_t len = data != nullptr ? info->mSize : 0;
  return mAppend(info, sizeof(*info), data, len);
}

Boolean GssMsg::mAddInfo(const GssMsgReqCopy *info) {
  if (info == nullptr) return uFalse;
  if (u.mHead.mMsgId != GSS_MSG_ID_REQ_COPY) return wrongKind(u.mHead.mMsgId);
  return mAppend(info, sizeof(*info), nullptr, 0);
}

Boolean GssMsg::mAddInfo(const GssMsgEndCopy *info) {
  if (info == nullptr) return uFalse;
  if (u.mHead.mMsgId != GSS_MSG_ID_END_COPY) return wrongKind(u.mHead.mMsgId);
  return mAppend(info, sizeof(*info), nullptr, 0);
}

// Starts at the first record when *ppInfo is null, else steps past the record it points to. The
// end is found from the message size, not from mInfoCnt, and *ppInfo stays unchanged when uFalse
// is returned.
Boolean GssMsg::mGetNextInfo(void **ppInfo) {
  if (ppInfo == nullptr) return uFalse;
  const uint32_t id = u.mHead.mMsgId;
  if (id != sCacheId || sCacheSize == 0) {
    uint32_t s = 0;
    Boolean opt = uFalse;
    if (gssMsgGetSize(id, &s, &opt) != uTrue) {
      ULOG(LIBGS, MIN, "<%s> : getMsgSize(0x%08x) fail", "mGetNextInfo", id);
      return uFalse;
    }
    sCacheId = id;
    sCacheSize = s;
    sCacheOpt = opt;
  }
  // A received message is walked only within its buffer.
  const uint64_t size = u.mHead.mSize <= GSS_MSG_MAX_LEN ? u.mHead.mSize : 0;
  char *const base = u.value;
  char *prev = static_cast<char *>(*ppInfo);
  uint64_t next;
  if (prev == nullptr) {
    next = GSS_MSG_HEAD_LEN;
  } else {
    if (prev < base + GSS_MSG_HEAD_LEN || prev >= base + size) {
      ULOG(LIBGS, MIN, "<%s> : invalid prevInfo(%p). u.value(%p) max(%p)", "mGetNextInfo",
           static_cast<void *>(prev), static_cast<void *>(base), static_cast<void *>(base + size));
      return uFalse;
    }
    // Steps over the padded record and, for kinds with data, the padded data. If the head took 32
    // bytes and padded records 16, a message of 64 bytes would give offsets 32 and 48, then stop
    // at 64.
    next = static_cast<uint64_t>(prev - base) + mChkAlign(sCacheSize);
    if (sCacheOpt == uTrue) {
      GssMsgPieceInfo p;
      memcpy(&p, prev, sizeof(p));
      next += mChkAlign(p.mSize);
    }
  }
  uint64_t nextSize = sCacheSize;
  // The data length is read only if the whole piece record lies inside the message. Otherwise
  // nextSize stays the record size and the test below ends the walk.
  if (next + sizeof(GssMsgPieceInfo) <= size && sCacheOpt == uTrue) {
    GssMsgPieceInfo p;
    memcpy(&p, base + next, sizeof(p));
    nextSize += p.mSize;
  }
  if (next >= size || next + nextSize > size) {
    ULOG(LIBGS, DEB0, "<%s> : no more Info. prevInfo(%p) nextPtr(%p). size(%u), nextSize(%lu)",
         "mGetNextInfo", static_cast<void *>(prev), static_cast<void *>(base + next),
         static_cast<unsigned>(size), static_cast<unsigned long>(nextSize));
    return uFalse;
  }
  *ppInfo = base + next;
  return uTrue;
}

char *GssMsg::mPrintInfo(Boolean headerOnly, char *buff, uint32_t buffLen) {
  static char sBuf[4096];
  // Without a buffer from the caller the text goes into a static one, which the next such call
  // overwrites.
  if (buff == nullptr || buffLen == 0) {
    buff = sBuf;
    buffLen = sizeof(sBuf);
  }
  buff[0] = '\0';
  Text t{buff, buffLen, 0};
  if (!t.add("Head : %s\n", gssMsgHead2Str(&u.mHead))) return buff;
  if (headerOnly == uTrue || u.mHead.mInfoCnt == 0) return buff;
  void *p = nullptr;
  for (uint32_t n = 0;; n++) {
    if (mGetNextInfo(&p) != uTrue) {
      // The walk ended before the count in the head was reached, so the head and the records
      // disagree.
      if (n < u.mHead.mInfoCnt) ULOG(LIBGS, MIN, "<%s> : getNextInfo(%p) fail", "mPrintInfo", p);
      break;
    }
    const char *rec = static_cast<const char *>(p);
    if (!t.add("%uth-Info(%lu) : %s\n", n, static_cast<unsigned long>(rec - u.value),
               gssMsgInfo2Str(u.mHead.mMsgId, rec)))
      break;
    if (isPiece(u.mHead.mMsgId)) {
      GssMsgPieceInfo pi;
      memcpy(&pi, rec, sizeof(pi));
      // At most 32 data bytes are dumped, so one large piece does not fill the text.
      uint32_t show = pi.mSize < 32 ? pi.mSize : 32;
      if (!t.add("%s\n",
                 uLogHexDump(reinterpret_cast<const unsigned char *>(rec) + sizeof(GssMsgPieceInfo),
                             show, uFalse)))
        break;
    }
  }
  return buff;
}

// Messages of the sync service: the protocol between the shared-memory sync client of a process
// and the sync server block DUZI on the same host. A message is a 24-byte head followed by a run
// of fixed-size records of one kind, each starting at a multiple of 8 bytes, in the host's own
// byte order (both ends run on one host). One 64,512-byte buffer builds every message; the
// reader walks the records of a received one, and the text functions print heads and records.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "base/Gen/GenShmType.h"
#include "base/Gen/GenUtil.h"

constexpr uint32_t GSS_MSG_MAX_LEN = 0xFC00;  // 64,512 bytes, head included
constexpr uint32_t GSS_MSG_HEAD_LEN = 24;

// Message ids: the top byte 1 for the kinds the client sends, 2 for the others.
enum GssMsgID : uint32_t {
  GSS_MSG_ID_TBL_INFO = 0x1000001,
  GSS_MSG_ID_CHG_INFO = 0x1000002,
  GSS_MSG_ID_REQ_COPY = 0x2000003,
  GSS_MSG_ID_END_COPY = 0x2000004,
  GSS_MSG_ID_COPY = 0x2000005,
  GSS_MSG_ID_SYNC = 0x2000006,
  GSS_MSG_ID_HEARTBEAT = 0x2000007,
};

struct GssMsgHead {
  uint32_t mMsgId;
  uint32_t mSize;     // the whole message, head included
  uint32_t mInfoCnt;  // records after the head
  uint32_t mSeq;
  uint8_t mReserved[8];
};

// One replicated table.
struct GssMsgTblInfo {
  key_t mShmKey;
  uint32_t mPad;
  uint64_t mShmSize;
  int64_t mTblOffset;
};

struct GssMsgReqCopy {
  uint32_t mClustId;
  uint32_t mTblId;
};

struct GssMsgEndCopy {
  uint32_t mClustId;
  uint32_t mTblId;
};

// One piece of element data; mSize data bytes follow it, padded to 8.
struct GssMsgPieceInfo {
  uint32_t mTblId;
  uint32_t mClustId;
  GenShmOp mOp;
  uint32_t mEleId;
  int64_t mOffset;
  uint32_t mSize;
  uint32_t mReserved;
};

struct GssMsgHeartbeat {
  uint8_t mHostID;
};

static_assert(sizeof(GssMsgHead) == 24 && offsetof(GssMsgHead, mSize) == 4 &&
                  offsetof(GssMsgHead, mInfoCnt) == 8 && offsetof(GssMsgHead, mSeq) == 12 &&
                  offsetof(GssMsgHead, mReserved) == 16,
              "sync message head");
static_assert(sizeof(GssMsgTblInfo) == 24 && offsetof(GssMsgTblInfo, mShmSize) == 8 &&
                  offsetof(GssMsgTblInfo, mTblOffset) == 16,
              "table record");
static_assert(sizeof(GssMsgReqCopy) == 8 && sizeof(GssMsgEndCopy) == 8 &&
                  offsetof(GssMsgReqCopy, mTblId) == 4 && offsetof(GssMsgEndCopy, mTblId) == 4,
              "copy records");
static_assert(sizeof(GssMsgPieceInfo) == 32 && offsetof(GssMsgPieceInfo, mOp) == 8 &&
                  offsetof(GssMsgPieceInfo, mEleId) == 12 &&
                  offsetof(GssMsgPieceInfo, mOffset) == 16 &&
                  offsetof(GssMsgPieceInfo, mSize) == 24,
              "piece record");
static_assert(sizeof(GssMsgHeartbeat) == 1, "heartbeat record");
static_assert(std::is_trivially_copyable<GssMsgHead>::value &&
                  std::is_trivially_copyable<GssMsgTblInfo>::value &&
                  std::is_trivially_copyable<GssMsgPieceInfo>::value,
              "sync records travel as bytes");

class GssMsg {
 public:
  union {
    GssMsgHead mHead;
    char value[GSS_MSG_MAX_LEN];
  } u;

  // Starts a message of that kind: size 24, no record, the next sequence number.
  void mSetHead(uint32_t msgId);
  // Whether one more record of the buffer's kind fits (size: the data of a COPY or SYNC piece).
  Boolean mCanAddInfo(uint32_t size);
  // Appends a record of the buffer's kind; another kind, or a record that does not fit, is
  // refused and the buffer left alone.
  Boolean mAddInfo(const GssMsgTblInfo *info);
  Boolean mAddInfo(const GenShmChgInfo *info);
  Boolean mAddInfo(const GssMsgHeartbeat *info);
  Boolean mAddInfo(const GssMsgPieceInfo *info, const void *data);
  Boolean mAddInfo(const GssMsgReqCopy *info);
  Boolean mAddInfo(const GssMsgEndCopy *info);
  Boolean mIsHaveInfo() const { return u.mHead.mInfoCnt != 0 ? uTrue : uFalse; }
  // Forgets the message; the sequence number stays.
  void mClean();
  static uint32_t mChkAlign(uint32_t size) { return (size + 7u) & ~7u; }
  // The record after *ppInfo (the first when it is null) into *ppInfo; uFalse at the end or
  // when the walk leaves the message. A record and its data lie wholly within mSize.
  Boolean mGetNextInfo(void **ppInfo);
  // Text of the message; a null buffer or length 0 writes into one static 4,096-byte buffer.
  char *mPrintInfo(Boolean headerOnly, char *buff, uint32_t buffLen);

 private:
  Boolean mAppend(const void *rec, uint32_t recSize, const void *data, uint32_t dataLen);
};
static_assert(sizeof(GssMsg) == GSS_MSG_MAX_LEN, "one message buffer");

// The record size of a kind and whether data follows each record; uFalse for another id.
Boolean gssMsgGetSize(uint32_t msgId, uint32_t *infoSize, Boolean *needOpt);
// Framing callback of the stream transport: the bytes after the 24-byte head. A head whose size
// is below 24 or above a message buffer gives a negative length, which the transport refuses.
unsigned int gssMsgHeadHandle(char *headBuffer);
const char *gssMsgID2Str(uint32_t msgId);
const char *gssMsgHead2Str(const GssMsgHead *head);
const char *gssMsgInfo2Str(uint32_t msgId, const void *info);

// The process-wide sequence counter (starts at 1).
extern uint32_t g_GssMsgSeq;

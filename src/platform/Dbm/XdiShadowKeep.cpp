#include "platform/Dbm/XdiShadowKeep.h"

#include <time.h>

#include <cinttypes>
#include <cstring>
#include <deque>
#include <utility>
#include <vector>

#include "base/Bk/BkTTm.h"
#include "base/Util/ULog.h"

namespace {

struct Kept {
  XdiCmd mCmd;
  XdiTblMeta mMeta;
  uint8_t mVcId;
  uint32_t mRowId;
  std::vector<char> mData;
  uint64_t mTag;
  std::vector<int32_t> mSqlIds;  // the numbers it was sent with, the latest last
  bool mSent;                    // handed to the link; an answer is awaited
  bool mFailed;                  // DBRM answered it failed
  int64_t mFirst;                // when first sent
  int64_t mLast;                 // when last sent
  uint32_t mTries;
};

std::deque<Kept> sKept;
// Row images of confirmed requests, kept for the next ones: a ~10 KB buffer made and freed for
// every request moved the top of the heap (page faults on the growth, a trim on the free).
// The same for the lists of request numbers: each request's first number took an allocation.
std::vector<std::vector<char>> sSpare;
std::vector<std::vector<int32_t>> sSpareIds;
constexpr size_t kSpareMax = 64;

void recycle(Kept &k) {
  if (k.mSqlIds.capacity() != 0 && sSpareIds.size() < kSpareMax) {
    k.mSqlIds.clear();
    sSpareIds.push_back(std::move(k.mSqlIds));
  }
  if (k.mData.capacity() == 0 || sSpare.size() >= kSpareMax) return;
  k.mData.clear();
  sSpare.push_back(std::move(k.mData));
}
int64_t (*sClock)() = nullptr;
unsigned int sTimer = 0;

int64_t nowMs() {
  if (sClock != nullptr) return sClock();
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// now: the clock's reading when the caller has just taken it.
XdiRtn send(Kept *k, int64_t now) {
  const void *data = k->mData.empty() ? nullptr : k->mData.data();
  XdiRtn r;
  switch (k->mCmd) {
    case XDI_CMD_INSERT_SHADOW:
      r = xdiInsertShadow(&k->mMeta, k->mVcId, k->mRowId, data);
      break;
    case XDI_CMD_UPDATE_SHADOW:
      r = xdiUpdateShadow(&k->mMeta, k->mVcId, k->mRowId, data);
      break;
    default:
      r = xdiDeleteShadow(&k->mMeta, k->mVcId, k->mRowId);
      break;
  }
  // Every row request takes the next number, also one that is not sent.
  k->mSqlIds.push_back(static_cast<int32_t>(static_cast<uint32_t>(g_SqlId) - 1u));
  k->mSent = r == xdiRtn_SUCCESS;
  k->mFailed = false;
  k->mLast = now;
  k->mTries++;
  return r;
}

// Gives up the oldest request and every later one of the same owner, with one line.
void giveUp(const char *why) {
  const Kept first = sKept.front();
  size_t n = 0;
  for (auto it = sKept.begin(); it != sKept.end();)
    if (it->mTag == first.mTag) {
      it = sKept.erase(it);
      n++;
    } else {
      ++it;
    }
  ULOG(LIBXDI, CRIT,
       "xdiShadowKeep> shadow row of bindId(0x%" PRIx64
       ") given up: %s. TBL(%.128s) VCID(%u) "
       "ROWID(%u) CMD(%s) tries(%u) requests(%zu)",
       first.mTag, why, first.mMeta.tblName, first.mVcId, first.mRowId, xdiCmd2Str(first.mCmd),
       first.mTries, n);
}

Boolean tickFn(BkTTm *) {
  xdiShadowKeepTick(nowMs());
  return uTrue;
}

}  // namespace

XdiRtn xdiShadowKeepRow(XdiCmd cmd, const XdiTblMeta *tbl, uint8_t vcId, uint32_t rowId,
                        const void *dataPtr, uint64_t tag) {
  if (tbl == nullptr || (cmd != XDI_CMD_DELETE_SHADOW && dataPtr == nullptr) || tbl->rowSize <= 0 ||
      (cmd != XDI_CMD_INSERT_SHADOW && cmd != XDI_CMD_UPDATE_SHADOW &&
       cmd != XDI_CMD_DELETE_SHADOW))
    return xdiRtn_INVALID_VALUE;
  if (sKept.size() >= kXdiKeepMax) giveUp("too many requests waiting for DBRM");
  // Behind a request still waiting, a new one waits its turn: the rows change in order.
  const bool behind = !sKept.empty() && (sKept.front().mFailed || !sKept.front().mSent);
  // Made in its place in the queue: the row image (~10 KB a binding) is copied once.
  Kept &k = sKept.emplace_back();
  k.mCmd = cmd;
  k.mMeta = *tbl;
  k.mVcId = vcId;
  k.mRowId = rowId;
  if (cmd != XDI_CMD_DELETE_SHADOW) {
    if (!sSpare.empty()) {
      k.mData = std::move(sSpare.back());
      sSpare.pop_back();
    }
    const char *p = static_cast<const char *>(dataPtr);
    k.mData.assign(p, p + tbl->rowSize);
  }
  if (!sSpareIds.empty()) {
    k.mSqlIds = std::move(sSpareIds.back());
    sSpareIds.pop_back();
  }
  k.mTag = tag;
  k.mFirst = nowMs();
  if (behind) {
    k.mLast = k.mFirst;
    return xdiRtn_DISCONNECTED;
  }
  // Sent at once: the reading just taken is the time of the send.
  return send(&k, k.mFirst);
}

void xdiShadowKeepAnswer(IpcEntity *, IpcConn *, IpcMsg *ipcMsg, void *) {
  if (ipcMsg == nullptr || ipcMsg->mHead.mMsgID != DB_rsExecSql) return;
  if (ipcMsg->mHead.mBodyLen != sizeof(XdiRsExecSql)) {
    ULOG(LIBXDI, MIN, "xdiShadowKeep> DB_rsExecSql of %u bytes, not %zu: dropped",
         static_cast<unsigned>(ipcMsg->mHead.mBodyLen), sizeof(XdiRsExecSql));
    return;
  }
  XdiRsExecSql rs;
  memcpy(static_cast<void *>(&rs), ipcMsg->mBody, sizeof(rs));
  for (auto it = sKept.begin(); it != sKept.end(); ++it) {
    if (it->mVcId != rs.vcId || it->mRowId != rs.rowId || it->mCmd != rs.command) continue;
    bool ours = false;
    for (int32_t id : it->mSqlIds) ours = ours || id == rs.sqlId;
    if (!ours) continue;
    // Any of its sendings done is the change done; a failure counts for the latest only.
    if (rs.result == XDI_RS_EXEC_SQL_OK) {
      recycle(*it);
      sKept.erase(it);
    } else if (it->mSqlIds.back() == rs.sqlId && it->mSent) {
      it->mFailed = true;
      ULOG(LIBXDI, MAJ,
           "xdiShadowKeep> DBRM failed DB_rqExecSql sqlId(%d) bindId(0x%" PRIx64
           ") TBL(%.128s) VCID(%u) ROWID(%u) CMD(%s): to be sent again",
           rs.sqlId, it->mTag, it->mMeta.tblName, it->mVcId, it->mRowId, xdiCmd2Str(it->mCmd));
    }
    return;
  }
}

void xdiShadowKeepResend() {
  for (Kept &k : sKept) send(&k, nowMs());
}

void xdiShadowKeepTick(int64_t now) {
  while (!sKept.empty() && now - sKept.front().mFirst >= kXdiKeepGiveUpMs)
    giveUp("not confirmed by DBRM in time");
  if (sKept.empty()) return;
  const Kept &head = sKept.front();
  if (head.mSent && !head.mFailed && now - head.mLast < kXdiKeepAnswerMs) return;
  // The oldest failed, was not sent or got no answer: it and every later one go again, in order.
  xdiShadowKeepResend();
}

Boolean xdiShadowKeepStart(IpcEntity *ipcEntity) {
  static IpcMsgHandler handlers[] = {
      {"DB_rsExecSql", DB_rsExecSql, xdiShadowKeepAnswer, nullptr},
      {nullptr, 0, nullptr, nullptr},
  };
  if (ipcEntity == nullptr) return uFalse;
  IpcRtn r = ipcRegMsgHandler(&handlers[0], ipcEntity);
  if (r != ipcRtn_SUCCESS && r != ipcRtn_ALREADY) {
    ULOG(LIBXDI, MAJ, "xdiShadowKeep> ipcRegMsgHandler(DB_rsExecSql) failed(%d)",
         static_cast<int>(r));
    return uFalse;
  }
  if (sTimer != 0) return uTrue;
  if (bkTTmSet(1000, 0, tickFn, nullptr, &sTimer, nullptr, 0, TTM_100Msec, 0) != bkRtn_SUCCESS) {
    sTimer = 0;
    ULOG(LIBXDI, MAJ, "xdiShadowKeep> bkTTmSet(1000 msec) failed");
    return uFalse;
  }
  return uTrue;
}

size_t xdiShadowKeptCount() { return sKept.size(); }

void xdiShadowKeepResetForTest() {
  sKept.clear();
  sSpare.clear();
  sSpareIds.clear();
  if (sTimer != 0) bkTTmCancel(sTimer);
  sTimer = 0;
}

void xdiShadowKeepSetClockForTest(int64_t (*fn)()) { sClock = fn; }

// The DBRM row queue (XdiShadowKeep) through an outage and its catch-up, against a DBRM played
// here on the queue's own fake clock: bindings register at a steady rate, each one row (its slot)
// with one insert; DBRM receives every sending in order and, while it serves, applies and answers
// a number of them each millisecond; the process holds every binding, so a row given up is
// written again from it. Deterministic: nothing reads a real clock or waits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <unordered_map>
#include <vector>

#include "platform/Dbm/XdiShadowKeep.h"

namespace qtest {

struct ShadowKeepWorld {
  struct Image {
    uint64_t mTag;
  };
  struct Sent {
    XdiCmd mCmd;
    char mTbl[sizeof(XdiTblMeta::tblName)];
    uint8_t mVcId;
    uint32_t mRowId;
    Image mImage;
    int32_t mSqlId;
  };
  // What a run gives.
  struct Figures {
    size_t mBindings = 0;
    size_t mReceived = 0;            // every sending DBRM received
    size_t mReceivedAfterThaw = 0;   // of them, after the outage
    size_t mRewrites = 0;            // rows written again from the bindings
    size_t mRewrittenTwice = 0;      // rows written again more than once
    size_t mWrongRows = 0;           // bindings whose row does not hold them at the end
    int64_t mCaughtUpMs = -1;        // from the end of the outage until nothing is kept
  };

  // The outage: DBRM answers nothing from startMs to endMs (it receives and keeps what comes).
  int64_t mOutageStartMs = 0;
  int64_t mOutageEndMs = 40000;
  int64_t mRegisterUntilMs = 40000;  // bindings register until then
  int64_t mRegisterEveryMs = 5;      // 200 a second
  int mAnswersPerMs = 2;             // DBRM's pace while it serves: 2,000 a second
  int64_t mLimitMs = 400000;         // the run ends then at the latest

  static ShadowKeepWorld *sSelf;
  XdiTblMeta mTbl{};
  int64_t mNow = 0;
  std::deque<Sent> mPending;                 // received, not yet applied and answered
  std::unordered_map<uint32_t, Image> mRows;  // the database's rows
  std::unordered_map<uint32_t, Image> mHeld;  // the process's bindings, by slot
  std::unordered_map<uint32_t, int> mRewritten;
  Figures mFig;
  std::unique_ptr<IpcMsg> mAnswer{new IpcMsg};

  static int64_t clock() { return sSelf->mNow; }
  static bool sent(XdiCmd cmd, const XdiTblMeta *tbl, uint8_t vcId, uint32_t rowId,
                   const void *data, int32_t sqlId) {
    Sent s{};
    s.mCmd = cmd;
    memcpy(s.mTbl, tbl->tblName, sizeof(s.mTbl));
    s.mVcId = vcId;
    s.mRowId = rowId;
    if (data != nullptr) memcpy(&s.mImage, data, sizeof(s.mImage));
    s.mSqlId = sqlId;
    sSelf->mPending.push_back(s);
    sSelf->mFig.mReceived++;
    if (sSelf->mNow >= sSelf->mOutageEndMs) sSelf->mFig.mReceivedAfterThaw++;
    return true;
  }
  static bool rewrite(uint8_t vcId, uint32_t rowId, uint64_t tag) {
    ShadowKeepWorld *w = sSelf;
    auto it = w->mHeld.find(rowId);
    if (it == w->mHeld.end()) return false;
    w->mFig.mRewrites++;
    if (++w->mRewritten[rowId] == 2) w->mFig.mRewrittenTwice++;
    Image img = it->second;
    return xdiShadowKeepRow(XDI_CMD_INSERT_SHADOW, &w->mTbl, vcId, rowId, &img, tag) ==
           xdiRtn_SUCCESS;
  }

  ShadowKeepWorld() {
    snprintf(mTbl.tblName, sizeof(mTbl.tblName), "%s", "TBL_REG_BINDING_1");
    mTbl.rowMaxCnt = 1 << 20;
    mTbl.rowSize = sizeof(Image);
    mTbl.colCnt = 1;
    mAnswer->mHead.mMsgID = DB_rsExecSql;
    mAnswer->mHead.mBodyLen = sizeof(XdiRsExecSql);
  }

  void answerOne() {
    const Sent s = mPending.front();
    mPending.pop_front();
    if (s.mCmd == XDI_CMD_DELETE_SHADOW)
      mRows.erase(s.mRowId);
    else
      mRows[s.mRowId] = s.mImage;
    XdiRsExecSql rs;
    memset(static_cast<void *>(&rs), 0, sizeof(rs));
    rs.command = s.mCmd;
    memcpy(rs.tblName, s.mTbl, sizeof(rs.tblName));
    rs.vcId = s.mVcId;
    rs.rowId = s.mRowId;
    rs.sqlId = s.mSqlId;
    rs.result = XDI_RS_EXEC_SQL_OK;
    memcpy(mAnswer->mBody, &rs, sizeof(rs));
    xdiShadowKeepAnswer(nullptr, nullptr, mAnswer.get(), nullptr);
  }

  // Runs the whole story; the queue's state is reset before and after.
  Figures run() {
    sSelf = this;
    xdiShadowKeepResetForTest();
    xdiShadowKeepSetClockForTest(clock);
    xdiShadowKeepSetSendForTest(sent);
    xdiShadowKeepSetRewrite(rewrite);
    uint32_t next = 0;
    for (mNow = 0; mNow <= mLimitMs; mNow++) {
      if (mNow < mRegisterUntilMs && mNow % mRegisterEveryMs == 0) {
        const uint32_t row = ++next;
        const Image img{0x100000000ull + row};
        mHeld[row] = img;
        xdiShadowKeepRow(XDI_CMD_INSERT_SHADOW, &mTbl, 1, row, &img, img.mTag);
      }
      const bool serving = mNow < mOutageStartMs || mNow >= mOutageEndMs;
      for (int i = 0; serving && i < mAnswersPerMs && !mPending.empty(); i++) answerOne();
      if (mNow % 1000 == 0) xdiShadowKeepTick(mNow);
      if (mNow >= mOutageEndMs && mNow >= mRegisterUntilMs && mPending.empty() &&
          xdiShadowKeptCount() == 0 && xdiShadowKeepGivenUpCount() == 0) {
        mFig.mCaughtUpMs = mNow - mOutageEndMs;
        break;
      }
    }
    mFig.mBindings = next;
    for (const auto &h : mHeld) {
      auto r = mRows.find(h.first);
      if (r == mRows.end() || r->second.mTag != h.second.mTag) mFig.mWrongRows++;
    }
    xdiShadowKeepResetForTest();
    xdiShadowKeepSetSendForTest(nullptr);
    xdiShadowKeepSetClockForTest(nullptr);
    sSelf = nullptr;
    return mFig;
  }
};
inline ShadowKeepWorld *ShadowKeepWorld::sSelf = nullptr;

}  // namespace qtest

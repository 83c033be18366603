#include "platform/Dbm/XdiShadowKeep.h"

#include <time.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <deque>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/Bk/BkTTm.h"
#include "base/Util/ULog.h"
#include "base/Util/UOutage.h"

namespace {

// One sending handed to the link: the request number it carried and its place among all
// sendings (DBRM applies them in that order).
struct Sending {
  int32_t mSqlId;
  uint64_t mSeq;
};

// A row's requests kept (a row: its table, cluster and row id). DBRM applies the requests in the
// order they reach it and the row ends with the last one applied, so a row's requests go in their
// order: one goes only after the earlier ones of its row that wait for a sending, and never once
// a later one of its row went (the later one stands for it: it is dropped when that one is
// confirmed, or given up). Sending an earlier one again after a later one lets a binding's old
// image or a slot's delete land over the row's latest write, and nothing repairs it once this
// process is gone.
struct RowQ {
  uint64_t mKey;
  uint32_t mLive;     // its requests kept
  uint32_t mUnsent;   // of them, never handed to the link
  uint64_t mSentId;   // the latest of its requests handed to the link (mId), 0: none
  uint64_t mBlocked;  // the pump in which an earlier one of the row was left waiting
  // DBRM answered an insert of it failed and nothing of it done since: one goes at a time, as
  // the later ones need the row (else one goes beside the insert failing again and overtakes it).
  bool mFailing;
  XdiCmd mLastCmd;  // of its latest request kept (a delete: its binding ended)
};

struct Kept {
  XdiCmd mCmd;
  XdiTblMeta mMeta;
  uint8_t mVcId;
  uint32_t mRowId;
  std::vector<char> mData;
  uint64_t mTag;
  std::vector<Sending> mSendings;  // the latest last
  bool mAwait;                     // the latest sending is on the link, its answer awaited
  bool mFailed;                    // DBRM answered the latest sending failed
  bool mPumped;                    // the latest sending went as one of the window
  int64_t mFirst;                  // when kept
  int64_t mLast;                   // when last tried
  uint32_t mTries;
  uint64_t mId;                    // its place in the queue, ever growing
  bool mGone;                      // given up: only waits to be dropped
  int32_t mRefused;                // DBRM's last failed answer to it (kNotRefused: none)
  RowQ *mRow;                      // its row's (null once it left the queue)
  bool mHanded;                    // a sending of it was handed to the link
};

constexpr int32_t kNotRefused = INT32_MIN;

// In mId order. A request given up stays in place, gone, until it reaches the front or the
// gone ones outnumber the others: taking it out of the middle would move half the queue.
std::deque<Kept> sKept;
size_t sLive = 0;  // the requests not gone
size_t sGone = 0;
uint64_t sIds = 0;
// The requests kept of each owner (its tag), by mId: an owner is given up without a look at
// the others' requests.
std::unordered_map<uint64_t, std::vector<uint64_t>> sOwners;
// When DBRM last answered, and the latest sending it answered: it answers in the order it
// received, so while it answers, a sending after that one is on its way and is not sent again;
// one before it that is still unanswered was lost.
int64_t sAnsweredAt = INT64_MIN / 2;
uint64_t sAnsweredSeq = 0;
// DBRM's answers pump what waits once half of what the last pump left in flight is answered,
// not at each answer: a pump walks the queue.
size_t sPumpInFlight = 0;
size_t sAnsweredSincePump = 0;
// The request numbers of the sendings of the requests kept: an answer to none of them (a
// request given up or confirmed before) costs no walk of the queue.
std::unordered_set<int32_t> sSqlIds;
// Row images of confirmed requests, kept for the next ones: a ~10 KB buffer made and freed for
// every request moved the top of the heap (page faults on the growth, a trim on the free).
// The same for the lists of sendings: each request's first took an allocation.
std::vector<std::vector<char>> sSpare;
std::vector<std::vector<Sending>> sSpareSendings;
constexpr size_t kSpareMax = 64;

// The rows with requests kept, by key (an element stays where it is while the map grows).
std::unordered_map<uint64_t, RowQ> sRows;
std::vector<std::vector<char>> sRowTables;  // the tables of the rows (a few: never emptied)
uint64_t sPumps = 0;

uint64_t sSeq = 0;       // sendings so far
bool sBacklog = false;   // a request may wait for a sending
bool sHoldNew = false;   // new requests wait for the window (the rows given up being written)
bool sHeldVc[256] = {};  // clusters whose requests are held (xdiShadowKeepHold)
bool heldVc(const Kept &k) { return sHeldVc[k.mVcId]; }
int64_t (*sClock)() = nullptr;
XdiShadowKeepSendFn sSendForTest = nullptr;
unsigned int sTimer = 0;

// The link to DBRM as the queue sees it (a test's stand-in counts as up).
bool linkUp() { return sSendForTest != nullptr || xdiShadowLinkUp(); }
bool linkAsked() { return sSendForTest != nullptr || g_IpcConnDbrm != nullptr; }

// An outage: requests that DBRM does not confirm (link down, answers failed or missing). It
// ends when nothing waits any more, and writes its own lines.
UOutage sHeld;
enum HeldCount : size_t {
  kNew,      // requests kept meanwhile
  kFailed,   // answers failed
  kAgain,    // sendings again
  kGivenUp,  // owners given up
};

// Rows given up, to be written again: the owner last given up, the table, and the last
// sending given up (a later request of the row confirmed after it makes the row's rewrite moot).
struct GivenUp {
  uint64_t mTag;
  uint8_t mVcId;
  uint32_t mRowId;
  uint32_t mMeta;  // in sMetas
  uint64_t mLastSeq;
  // Its binding ended: the row's last unconfirmed insert, to go before the delete (empty: none).
  std::vector<char> mInserted;
};
std::unordered_map<uint64_t, GivenUp> sGivenUp;
std::vector<XdiTblMeta> sMetas;  // the tables of the rows given up (a few: never emptied)
// Rows written again by rewrite() since they were last confirmed, by key: a row DBRM refused
// each of kXdiKeepRewriteMax times is not written again, but named once and counted as a
// binding without a row until a later request of it is confirmed.
std::unordered_map<uint64_t, uint32_t> sRewrites;
std::unordered_set<uint64_t> sRowless;
XdiShadowKeepRewriteFn sRewrite = nullptr;
// The rows given up are written again into half the queue at most: the rest is room for new
// requests, which would otherwise give up the oldest (rows just written again among them).
constexpr size_t kRewriteFill = kXdiKeepMax / 2;
size_t sRewritten = 0, sRewriteDeleted = 0;  // since the last line about them

void recycle(Kept &k) {
  for (const Sending &x : k.mSendings) sSqlIds.erase(x.mSqlId);
  if (k.mSendings.capacity() != 0 && sSpareSendings.size() < kSpareMax) {
    k.mSendings.clear();
    sSpareSendings.push_back(std::move(k.mSendings));
  }
  if (k.mData.capacity() == 0 || sSpare.size() >= kSpareMax) return;
  k.mData.clear();
  sSpare.push_back(std::move(k.mData));
}

int64_t nowMs() {
  if (sClock != nullptr) return sClock();
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

bool sameTable(const char *a, const char *b) { return strncmp(a, b, sizeof(XdiTblMeta::tblName)) == 0; }

bool sameRow(const Kept &k, uint8_t vcId, uint32_t rowId, const char *tbl) {
  return k.mRowId == rowId && k.mVcId == vcId && sameTable(k.mMeta.tblName, tbl);
}

uint64_t lastSeq(const Kept &k) { return k.mSendings.empty() ? 0 : k.mSendings.back().mSeq; }

RowQ *enterRow(const Kept &k) {
  uint64_t t = 0;
  while (t < sRowTables.size() && !sameTable(sRowTables[t].data(), k.mMeta.tblName)) t++;
  if (t == sRowTables.size())
    sRowTables.emplace_back(k.mMeta.tblName, k.mMeta.tblName + sizeof(k.mMeta.tblName));
  const uint64_t key = t << 40 | static_cast<uint64_t>(k.mVcId) << 32 | k.mRowId;
  RowQ &r = sRows.try_emplace(key, RowQ{key, 0, 0, 0, 0, false, k.mCmd}).first->second;
  r.mLastCmd = k.mCmd;
  r.mLive++;
  r.mUnsent++;
  return &r;
}

// The request leaves the queue (confirmed, given up or dropped).
void leaveRow(Kept &k) {
  RowQ *r = k.mRow;
  if (r == nullptr) return;
  k.mRow = nullptr;
  r->mUnsent -= !k.mHanded;
  if (--r->mLive == 0) sRows.erase(r->mKey);
}

// A later request of its row went: it is not sent again.
bool overtaken(const Kept &k) { return k.mRow != nullptr && k.mRow->mSentId > k.mId; }

// Waits for a sending: never sent, not handed to the link, answered failed, or unanswered.
bool needsSend(const Kept &k, int64_t now) {
  return !k.mAwait || k.mFailed ||
         (now - k.mLast >= kXdiKeepAnswerMs &&
          (now - sAnsweredAt >= kXdiKeepAnswerMs || lastSeq(k) < sAnsweredSeq));
}

void own(const Kept &k) { sOwners[k.mTag].push_back(k.mId); }

void disown(const Kept &k) {
  auto it = sOwners.find(k.mTag);
  if (it == sOwners.end()) return;
  std::vector<uint64_t> &ids = it->second;
  ids.erase(std::remove(ids.begin(), ids.end(), k.mId), ids.end());
  if (ids.empty()) sOwners.erase(it);
}

Kept *findId(uint64_t id) {
  auto it = std::lower_bound(sKept.begin(), sKept.end(), id,
                             [](const Kept &k, uint64_t v) { return k.mId < v; });
  return it != sKept.end() && it->mId == id ? &*it : nullptr;
}

// An earlier request of the row waits for a sending (a new one, never handed, is counted).
bool rowWaits(const RowQ &r, int64_t now) {
  if (r.mUnsent > 1 || (r.mFailing && r.mLive > 1)) return true;
  if (r.mSentId == 0) return false;
  const Kept *f = findId(r.mSentId);
  return f != nullptr && !f->mGone && needsSend(*f, now);
}

// The front is never gone; the gone ones go once they outnumber the others.
void dropGone() {
  while (!sKept.empty() && sKept.front().mGone) {
    sKept.pop_front();
    sGone--;
  }
  if (sGone <= kXdiKeepWindow || sGone <= sLive) return;
  sKept.erase(std::remove_if(sKept.begin(), sKept.end(), [](const Kept &k) { return k.mGone; }),
              sKept.end());
  sGone = 0;
}

// Its sending is due now: a failed one waits a while (a refused row is not sent in a loop).
bool due(const Kept &k, int64_t now) {
  return !k.mFailed || now - k.mLast >= kXdiKeepRetryMs;
}

// now: the clock's reading when the caller has just taken it.
XdiRtn send(Kept *k, int64_t now, bool pumped) {
  const void *data = k->mData.empty() ? nullptr : k->mData.data();
  const int32_t sqlId = g_SqlId;
  XdiRtn r;
  if (sSendForTest != nullptr) {
    g_SqlId++;
    r = sSendForTest(k->mCmd, &k->mMeta, k->mVcId, k->mRowId, data, sqlId) ? xdiRtn_SUCCESS
                                                                      : xdiRtn_CONN_ERROR;
  } else {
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
  }
  k->mAwait = r == xdiRtn_SUCCESS;
  // Every try that took a number counts as a sending: one that did not reach the link is never
  // answered, and taking it for a later one only sends a request once more.
  // One the link did not take never reaches DBRM: it overtakes nothing.
  if (k->mAwait && k->mRow != nullptr) {
    k->mRow->mUnsent -= !k->mHanded;
    k->mHanded = true;
    k->mRow->mSentId = std::max(k->mRow->mSentId, k->mId);
  }
  if (g_SqlId != sqlId) {
    k->mSendings.push_back({sqlId, ++sSeq});
    sSqlIds.insert(sqlId);
  }
  if (k->mTries != 0) sHeld.count(kAgain)++;
  k->mFailed = false;
  k->mPumped = pumped;
  k->mLast = now;
  k->mTries++;
  if (!k->mAwait) sBacklog = true;
  return r;
}

void holdStart(int64_t now, const char *why) {
  if (!sHeld.begin(now)) return;
  ULOG(LIBXDI, MAJ,
       "xdiShadowKeep> row requests held: %s; kept and sent again until DBRM confirms them "
       "(%zu waiting)",
       why, sLive);
}

void holdEnd(int64_t now) {
  if (!sHeld.finish(now)) return;
  ULOG(LIBXDI, MAJ,
       "xdiShadowKeep> row requests confirmed again after %" PRId64
       " s: %u new meanwhile, %u answered failed, %u sent again, %u bindings given up, %zu "
       "waiting, %zu bindings without a row",
       (now - sHeld.since()) / 1000, sHeld.count(kNew), sHeld.count(kFailed),
       sHeld.count(kAgain), sHeld.count(kGivenUp), sLive, sRowless.size());
}

void holdSummary(int64_t now) {
  if (!sHeld.summaryDue(now)) return;
  ULOG(LIBXDI, MAJ,
       "xdiShadowKeep> row requests held for %" PRId64
       " s: %zu waiting, %u new, %u answered failed, %u sent again, %u bindings given up, %zu "
       "to be written again, %zu bindings without a row, link %s",
       (now - sHeld.since()) / 1000, sLive, sHeld.count(kNew), sHeld.count(kFailed),
       sHeld.count(kAgain), sHeld.count(kGivenUp), sGivenUp.size(), sRowless.size(),
       linkUp() ? "up" : "down");
}

// The key of a row among those given up; add: its table is noted when new (else false when
// the table has none given up).
bool givenUpKey(const XdiTblMeta &tbl, uint8_t vcId, uint32_t rowId, bool add, uint64_t *key) {
  uint32_t meta = 0;
  while (meta < sMetas.size() &&
         (!sameTable(sMetas[meta].tblName, tbl.tblName) || sMetas[meta].rowSize != tbl.rowSize))
    meta++;
  if (meta == sMetas.size()) {
    if (!add) return false;
    sMetas.push_back(tbl);
  }
  *key = static_cast<uint64_t>(meta) << 40 | static_cast<uint64_t>(vcId) << 32 | rowId;
  return true;
}
bool givenUpKey(const Kept &k, bool add, uint64_t *key) {
  return givenUpKey(k.mMeta, k.mVcId, k.mRowId, add, key);
}

void noteGivenUp(Kept &k) {
  if (sRewrite == nullptr) return;
  // The row's latest request is a delete: its binding ended.
  const bool ended = k.mRow != nullptr && k.mRow->mLastCmd == XDI_CMD_DELETE_SHADOW;
  uint64_t key = 0;
  givenUpKey(k, true, &key);
  if (k.mRefused != kNotRefused && sRowless.count(key) != 0) return;
  const auto w = sRewrites.find(key);
  if (k.mRefused != kNotRefused && w != sRewrites.end() && w->second >= kXdiKeepRewriteMax) {
    // Refused however often it goes: named once (its key, never its value), and held.
    sRewrites.erase(w);
    sGivenUp.erase(key);
    if (sRowless.insert(key).second)
      ULOG(LIBXDI, MAJ,
           "xdiShadowKeep> row TBL(%.128s) VCID(%u) ROWID(%u) not written: DBRM answered "
           "failed (result %d) to each of its %u writes; its binding is held without a row",
           k.mMeta.tblName, k.mVcId, k.mRowId, k.mRefused, kXdiKeepRewriteMax + 1);
    return;
  }
  GivenUp &g = sGivenUp[key];
  std::vector<char> inserted = std::move(g.mInserted);
  if (!ended) {
    inserted.clear();
  } else if (k.mCmd == XDI_CMD_INSERT_SHADOW) {
    inserted = std::move(k.mData);
  }
  g = GivenUp{k.mTag, k.mVcId, k.mRowId, static_cast<uint32_t>(key >> 40),
              std::max(g.mLastSeq, lastSeq(k)), std::move(inserted)};
}

// A request of the row confirmed at sending seq: a rewrite of the row given up before it is moot.
void confirmedOver(const Kept &k, uint64_t seq) {
  uint64_t key = 0;
  if ((sGivenUp.empty() && sRewrites.empty() && sRowless.empty()) || !givenUpKey(k, false, &key))
    return;
  sRewrites.erase(key);
  sRowless.erase(key);
  auto it = sGivenUp.find(key);
  if (it != sGivenUp.end() && it->second.mLastSeq < seq) sGivenUp.erase(it);
}

// The row of an ended binding deleted. It may be absent (its insert lost or refused) and DBRM
// deletes only a row it finds: the row's last unconfirmed insert (if any) goes first, and the
// delete waits for its answer (one at a time, as after a refused insert), so neither overtakes
// the other.
void deleteRow(const XdiTblMeta &meta, uint8_t vcId, uint32_t rowId,
               const std::vector<char> &inserted, uint64_t tag) {
  if (!inserted.empty() &&
      xdiShadowKeepRow(XDI_CMD_INSERT_SHADOW, &meta, vcId, rowId, inserted.data(), tag) ==
          xdiRtn_SUCCESS &&
      !sKept.empty() && sKept.back().mRow != nullptr)
    sKept.back().mRow->mFailing = true;
  xdiShadowKeepRow(XDI_CMD_DELETE_SHADOW, &meta, vcId, rowId, nullptr, tag);
}

// The binding of a row given up while it was held (no insert kept: the image is the binding's)
// ends before the row was written again: the row may be absent (its insert lost) and DBRM
// deletes only a row it finds, so the row is written again now from the binding, still held,
// and the delete to come waits for that insert's answer (one at a time, as after a refused
// insert); the row is no longer among those to write again.
void endGivenUp(const XdiTblMeta &tbl, uint8_t vcId, uint32_t rowId, uint64_t tag) {
  uint64_t key = 0;
  if (sRewrite == nullptr || sGivenUp.empty() || !givenUpKey(tbl, vcId, rowId, false, &key))
    return;
  const auto g = sGivenUp.find(key);
  if (g == sGivenUp.end() || !g->second.mInserted.empty()) return;
  sGivenUp.erase(g);
  sRewrites[key]++;
  const size_t before = sKept.size();
  if (sRewrite(vcId, rowId, tag) && sKept.size() > before && sKept.back().mRow != nullptr)
    sKept.back().mRow->mFailing = true;
}

// The row's requests are dropped and the row written again, as the latest request of its row,
// from what the process holds; where it holds nothing, deleted after the row's last unconfirmed
// insert goes again (DBRM deletes only a row it finds: the insert may be lost or refused).
void writeRowAgain(const Kept &failed) {
  const XdiTblMeta meta = failed.mMeta;
  const uint8_t vcId = failed.mVcId;
  const uint32_t rowId = failed.mRowId;
  const uint64_t tag = failed.mTag;
  const RowQ *row = failed.mRow;
  std::vector<char> inserted;  // the row's last unconfirmed insert
  for (const Kept &k : sKept)
    if (!k.mGone && k.mRow == row && k.mCmd == XDI_CMD_INSERT_SHADOW) inserted = k.mData;
  for (Kept &k : sKept) {
    if (k.mGone || k.mRow != row) continue;
    disown(k);
    leaveRow(k);
    recycle(k);
    k.mGone = true;
    sLive--;
    sGone++;
  }
  dropGone();
  if (sRewrite(vcId, rowId, tag)) return;
  deleteRow(meta, vcId, rowId, inserted, tag);
}

// Gives up the oldest request and every later one of the same owner; the first owner of an
// outage with one line, the others counted.
void giveUp(const char *why, int64_t now) {
  const Kept &front = sKept.front();
  const uint64_t tag = front.mTag;
  char first[320];
  snprintf(first, sizeof(first), "TBL(%.128s) VCID(%u) ROWID(%u) CMD(%s) tries(%u)",
           front.mMeta.tblName, front.mVcId, front.mRowId, xdiCmd2Str(front.mCmd), front.mTries);
  size_t n = 0;
  auto owner = sOwners.find(tag);
  std::vector<uint64_t> ids;
  if (owner != sOwners.end()) {
    ids.swap(owner->second);
    sOwners.erase(owner);
  }
  for (uint64_t id : ids) {
    Kept *k = findId(id);
    if (k == nullptr || k->mGone) continue;
    noteGivenUp(*k);
    leaveRow(*k);
    recycle(*k);
    k->mGone = true;
    sLive--;
    sGone++;
    n++;
  }
  dropGone();
  holdStart(now, why);
  if (sHeld.count(kGivenUp)++ == 0)
    ULOG(LIBXDI, CRIT,
         "xdiShadowKeep> shadow row of bindId(0x%" PRIx64
         ") given up: %s. %s requests(%zu); %s",
         tag, why, first, n,
         sRewrite != nullptr ? "written again from the bindings once DBRM serves"
                             : "the next change writes it");
}

// Sends what waits, in queue order, while fewer than the window await an answer; whether
// something still waits afterwards is left in sBacklog.
void pump(int64_t now) {
  if (sLive == 0 || !linkUp()) {
    sBacklog = sLive != 0;
    return;
  }
  // The window's sendings lie at the front, in queue order: both walks stop once it is full.
  size_t inFlight = 0;
  for (const Kept &k : sKept) {
    if (k.mGone) continue;
    inFlight += k.mPumped && k.mAwait && !needsSend(k, now);
    if (inFlight >= kXdiKeepWindow) break;
  }
  bool left = false;
  const uint64_t pass = ++sPumps;
  for (Kept &k : sKept) {
    if (k.mGone || overtaken(k)) continue;
    RowQ &row = *k.mRow;
    const bool blocked = row.mBlocked == pass;
    if (row.mFailing) row.mBlocked = pass;
    if (!needsSend(k, now)) continue;
    if (inFlight >= kXdiKeepWindow) {
      left = true;
      break;
    }
    // The later ones of its row wait for it.
    if (blocked || heldVc(k) || !due(k, now)) {
      row.mBlocked = pass;
      left = true;
      continue;
    }
    // One the link does not take ends the round: the next ones would not go either.
    if (send(&k, now, true) != xdiRtn_SUCCESS) {
      left = true;
      break;
    }
    inFlight++;
  }
  sBacklog = left;
  sPumpInFlight = inFlight;
  sAnsweredSincePump = 0;
}

// The rows given up go again from what the process holds, through the window: each row once, as many at a time as the queue has room for up to kRewriteFill (in batches of
// a window at least), with one line once none is left.
void rewrite(int64_t now) {
  if (sGivenUp.empty() || sRewrite == nullptr || !linkUp() || sLive >= kRewriteFill) return;
  size_t room = kRewriteFill - sLive;
  if (room < kXdiKeepWindow && room < sGivenUp.size()) return;
  sHoldNew = true;
  for (; room > 0 && !sGivenUp.empty(); room--) {
    const auto it = sGivenUp.begin();
    const GivenUp g = std::move(it->second);
    sRewrites[it->first]++;
    sGivenUp.erase(it);
    if (sRewrite(g.mVcId, g.mRowId, g.mTag)) {
      sRewritten++;
    } else {
      const XdiTblMeta meta = sMetas[g.mMeta];  // sMetas may grow meanwhile
      deleteRow(meta, g.mVcId, g.mRowId, g.mInserted, g.mTag);
      sRewriteDeleted++;
    }
  }
  sHoldNew = false;
  if (sGivenUp.empty()) {
    ULOG(LIBXDI, MAJ,
         "xdiShadowKeep> rows given up written again: %zu from the bindings held, %zu deleted",
         sRewritten, sRewriteDeleted);
    sRewritten = sRewriteDeleted = 0;
  }
  pump(now);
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
  // A row no message can carry would never be confirmed: refused before it takes a place.
  if (!xdiShadowRowFits(tbl, dataPtr, cmd != XDI_CMD_DELETE_SHADOW, "xdiShadowKeepRow"))
    return xdiRtn_INVALID_VALUE;
  if (cmd == XDI_CMD_DELETE_SHADOW) endGivenUp(*tbl, vcId, rowId, tag);
  const int64_t now = nowMs();
  if (sLive >= kXdiKeepMax) giveUp("too many requests waiting for DBRM", now);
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
  if (!sSpareSendings.empty()) {
    k.mSendings = std::move(sSpareSendings.back());
    sSpareSendings.pop_back();
  }
  k.mTag = tag;
  k.mFirst = now;
  k.mLast = now;
  k.mAwait = false;
  k.mFailed = false;
  k.mPumped = false;
  k.mTries = 0;
  k.mId = ++sIds;
  k.mGone = false;
  k.mRefused = kNotRefused;
  k.mRow = enterRow(k);
  k.mHanded = false;
  sLive++;
  own(k);
  if (sHeld.on()) sHeld.count(kNew)++;
  // While the link is known to be down (or the window is being filled), or an earlier request of
  // its row waits for a sending, it waits untried; without a link asked for at all each request
  // fails as such.
  if (sHoldNew || sHeldVc[vcId] ||
      (linkAsked() && ((sHeld.on() && !linkUp()) || rowWaits(*k.mRow, now)))) {
    sBacklog = true;
    return xdiRtn_SUCCESS;
  }
  const XdiRtn r = send(&k, now, false);
  if (r != xdiRtn_SUCCESS && !linkUp()) holdStart(now, "the link to DBRM is down");
  return r;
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
  char tbl[sizeof(rs.tblName) + 1];
  memcpy(tbl, rs.tblName, sizeof(rs.tblName));
  tbl[sizeof(rs.tblName)] = '\0';
  if (sSqlIds.count(rs.sqlId) == 0) {
    sAnsweredAt = nowMs();
    return;
  }
  uint64_t older = 0;       // the latest sending of an older request of the row
  bool olderInsert = false;  // an older request of the row is an insert
  auto it = sKept.begin();
  const Sending *s = nullptr;
  for (; it != sKept.end(); ++it) {
    if (it->mGone || !sameRow(*it, rs.vcId, rs.rowId, tbl)) continue;
    if (it->mCmd == rs.command)
      for (const Sending &x : it->mSendings)
        if (x.mSqlId == rs.sqlId) s = &x;
    if (s != nullptr) break;
    older = std::max(older, lastSeq(*it));
    olderInsert = olderInsert || it->mCmd == XDI_CMD_INSERT_SHADOW;
  }
  const int64_t now = nowMs();
  sAnsweredAt = now;
  if (s == nullptr) return;
  sAnsweredSeq = std::max(sAnsweredSeq, s->mSeq);
  if (rs.result == XDI_RS_EXEC_SQL_OK) {
    if (it->mRow != nullptr) it->mRow->mFailing = false;
    if (s->mSeq > older) {
      // The row holds this image: it and the older requests of the row are done (and the gone
      // ones before it go with them).
      confirmedOver(*it, s->mSeq);
      const uint8_t vcId = it->mVcId;
      const uint32_t rowId = it->mRowId;
      const auto end = std::remove_if(sKept.begin(), it + 1, [&](Kept &k) {
        if (k.mGone) {
          sGone--;
          return true;
        }
        if (!sameRow(k, vcId, rowId, tbl)) return false;
        disown(k);
        leaveRow(k);
        recycle(k);
        sLive--;
        return true;
      });
      sKept.erase(end, it + 1);
      dropGone();
    } else if (lastSeq(*it) <= older) {
      // An older image of the row went after it: it goes again, after that one.
      it->mAwait = false;
      sBacklog = true;
    }
    if (sBacklog && ++sAnsweredSincePump * 2 >= sPumpInFlight) pump(now);
    rewrite(now);
    if (sHeld.on() && !sBacklog && sGivenUp.empty()) holdEnd(now);
    return;
  }
  if (s->mSeq != lastSeq(*it) || !it->mAwait) return;  // a failure counts for the latest only
  it->mFailed = true;
  it->mRefused = rs.result;
  it->mRow->mFailing = it->mRow->mFailing || it->mCmd == XDI_CMD_INSERT_SHADOW;
  sBacklog = true;
  sHeld.count(kFailed)++;
  if (!sHeld.on()) {
    char why[400];
    snprintf(why, sizeof(why),
             "DBRM failed DB_rqExecSql sqlId(%d) bindId(0x%" PRIx64
             ") TBL(%.128s) VCID(%u) ROWID(%u) CMD(%s)",
             rs.sqlId, it->mTag, it->mMeta.tblName, it->mVcId, it->mRowId, xdiCmd2Str(it->mCmd));
    holdStart(now, why);
    sHeld.count(kFailed) = 1;
  }
  // An update or delete that went after its row's insert, which is not confirmed: the row may
  // have none (DBRM lost the insert, with a link that went), and the insert never goes again
  // after it, so the row is written again whole from what the process holds.
  if (it->mCmd != XDI_CMD_INSERT_SHADOW && olderInsert && !overtaken(*it) && sRewrite != nullptr)
    writeRowAgain(*it);
}

void xdiShadowKeepResend() {
  const int64_t now = nowMs();
  // What awaited an answer on the former link is answered there no more.
  for (Kept &k : sKept) k.mAwait = false;
  sBacklog = sLive != 0;
  pump(now);
  rewrite(now);
  if (sLive == 0 && sGivenUp.empty() && linkUp()) holdEnd(now);
}

void xdiShadowKeepTick(int64_t now) {
  while (sLive != 0 && now - sKept.front().mFirst >= kXdiKeepGiveUpMs)
    giveUp("not confirmed by DBRM in time", now);
  if (sLive != 0 && !sHeld.on()) {
    if (!linkUp()) {
      holdStart(now, "the link to DBRM is down");
    } else if (sKept.front().mAwait && now - sKept.front().mLast >= kXdiKeepAnswerMs) {
      char why[64];
      snprintf(why, sizeof(why), "no answer from DBRM for %" PRId64 " s",
               (now - sKept.front().mLast) / 1000);
      holdStart(now, why);
    }
  }
  pump(now);
  // The rows given up go again on this step of their own while DBRM answers (refusals too),
  // not on another row's confirmation.
  if (now - sAnsweredAt < kXdiKeepAnswerMs) rewrite(now);
  // Nothing waits any more, to be sent or written again: the outage ends.
  if (sLive == 0 && sGivenUp.empty() && sHeld.on()) holdEnd(now);
  holdSummary(now);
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

void xdiShadowKeepSetRewrite(XdiShadowKeepRewriteFn fn) { sRewrite = fn; }

size_t xdiShadowKeptCount() { return sLive; }

void xdiShadowKeepHold(uint8_t vcId, bool on) {
  if (sHeldVc[vcId] == on) return;
  sHeldVc[vcId] = on;
  if (on) return;
  // Let go: what waited goes now, in order.
  const int64_t now = nowMs();
  sBacklog = sLive != 0;
  pump(now);
}

bool xdiShadowKeepHeld(uint8_t vcId) { return sHeldVc[vcId]; }

size_t xdiShadowKeepDropHeld(uint64_t tag) {
  auto owner = sOwners.find(tag);
  if (owner == sOwners.end()) return 0;
  size_t n = 0;
  std::vector<uint64_t> &ids = owner->second;
  for (auto it = ids.begin(); it != ids.end();) {
    Kept *k = findId(*it);
    if (k == nullptr || k->mGone || !heldVc(*k) || !k->mSendings.empty()) {
      ++it;
      continue;
    }
    leaveRow(*k);
    recycle(*k);
    k->mGone = true;
    sLive--;
    sGone++;
    n++;
    it = ids.erase(it);
  }
  if (ids.empty()) sOwners.erase(owner);
  if (n != 0) dropGone();
  return n;
}

bool xdiShadowKeepDeleteWaits(uint64_t tag) {
  auto it = sOwners.find(tag);
  if (it == sOwners.end()) return false;
  for (uint64_t id : it->second) {
    const Kept *k = findId(id);
    if (k != nullptr && !k->mGone && k->mCmd == XDI_CMD_DELETE_SHADOW) return true;
  }
  return false;
}

size_t xdiShadowKeepGivenUpCount() { return sGivenUp.size(); }

size_t xdiShadowKeepRowlessCount() { return sRowless.size(); }

void xdiShadowKeepResetForTest() {
  sKept.clear();
  sLive = sGone = 0;
  sIds = 0;
  sOwners.clear();
  sAnsweredAt = INT64_MIN / 2;
  sAnsweredSeq = 0;
  sPumpInFlight = sAnsweredSincePump = 0;
  sSqlIds.clear();
  sRewritten = sRewriteDeleted = 0;
  sSpare.clear();
  sSpareSendings.clear();
  sGivenUp.clear();
  sMetas.clear();
  sRows.clear();
  sRowTables.clear();
  sPumps = 0;
  sRewrites.clear();
  sRowless.clear();
  sRewrite = nullptr;
  sHeld.resetForTest();
  sBacklog = false;
  sHoldNew = false;
  for (bool &h : sHeldVc) h = false;
  if (sTimer != 0) bkTTmCancel(sTimer);
  sTimer = 0;
}

void xdiShadowKeepSetClockForTest(int64_t (*fn)()) { sClock = fn; }

void xdiShadowKeepSetSendForTest(XdiShadowKeepSendFn fn) { sSendForTest = fn; }

#include "sim/syncsrv/SimSyncMate.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>

#include "base/Gen/GenShmHash.h"
#include "base/Gen/GenShmUId.h"
#include "base/Gen/GenTableInfo.h"
#include "base/Util/UShmHandler.h"
#include "sim/unixsock/SimUnixSocket.h"

namespace {

// One cluster's region of a table as its head describes it: the element offset array, the
// entry size and the lock and rebuild mark of the region.
struct SimSyncMateRegion {
  char *mStart = nullptr;
  uint64_t mSize = 0;
  int64_t mFromTbl = 0;  // of the region from the table start
  uint32_t mEleNum = 0;
  int64_t mArrayOffset = 0;
  uint32_t mEntrySize = 0;
  GenMutex *mMutex = nullptr;
  GenSem *mSem = nullptr;
  Boolean *mNeedRebuild = nullptr;
};

template <class Head>
void simSyncMateFill(char *start, int64_t arrayOffset, SimSyncMateRegion *r) {
  Head *h = reinterpret_cast<Head *>(start);
  r->mEleNum = h->mMaxEleNum;
  r->mArrayOffset = arrayOffset;
  r->mEntrySize = h->mEntrySize;
  r->mMutex = &h->mMutex;
  r->mSem = &h->mSem;
  r->mNeedRebuild = &h->mNeedRebuild;
}

// The region of the cluster in the table at tbl (space bytes up to the segment's end).
bool simSyncMateRegion(char *tbl, size_t space, uint32_t clust, SimSyncMateRegion *r) {
  if (space < sizeof(GenTableInfo)) return false;
  const GenTableInfo *info = reinterpret_cast<const GenTableInfo *>(tbl);
  if (info->mGetIsComplete() != uTrue) return false;
  const int idx = info->mGetVClusterIdx(clust);
  const VClusterInfo *vc = idx >= 0 ? info->mGetVClusterInfo(idx) : nullptr;
  if (vc == nullptr || vc->mOffset < static_cast<int64_t>(sizeof(GenTableInfo)) ||
      vc->mSize > space || static_cast<uint64_t>(vc->mOffset) > space - vc->mSize)
    return false;
  r->mStart = tbl + vc->mOffset;
  r->mSize = vc->mSize;
  r->mFromTbl = vc->mOffset;
  if (info->mShmType == genShmType_UId && vc->mSize >= sizeof(GenShmUId2Head))
    simSyncMateFill<GenShmUId2Head>(r->mStart,
                                    reinterpret_cast<GenShmUId2Head *>(r->mStart)->mArrayOffset, r);
  else if (info->mShmType == genShmType_Hash && vc->mSize >= sizeof(GenShmHash2Head))
    simSyncMateFill<GenShmHash2Head>(
        r->mStart, reinterpret_cast<GenShmHash2Head *>(r->mStart)->mEntryOffset, r);
  else
    return false;
  return r->mArrayOffset > 0 && static_cast<uint64_t>(r->mArrayOffset) <= r->mSize &&
         r->mEleNum <= (r->mSize - static_cast<uint64_t>(r->mArrayOffset)) / 8 && r->mEntrySize > 0;
}

// The offset of element index from the region start; false when it lies outside the region.
bool simSyncMateElement(const SimSyncMateRegion &r, uint32_t index, int64_t *off) {
  if (index >= r.mEleNum) return false;
  memcpy(off, r.mStart + r.mArrayOffset + 8ull * index, sizeof(*off));
  return *off > 0 && static_cast<uint64_t>(*off) <= r.mSize &&
         r.mEntrySize <= r.mSize - static_cast<uint64_t>(*off);
}

// Writes all of it; false on an error (a mate that went fails the write, it does not end this
// process).
bool simSyncMateWriteAll(int fd, const char *p, size_t n) {
  while (n > 0) {
    ssize_t w = send(fd, p, n, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

constexpr uint32_t kSimSyncMateNoId = 0xFFFFFFFFu;  // named, not yet complete
constexpr uint32_t kSimSyncMateGone = 0xFFFFFFFEu;  // named again elsewhere

void simSyncMateAcceptCb(BkWorld *, BkSensorRdFd *s) {
  static_cast<SimSyncMate *>(s->mUserPtr)->onAccept();
}
void simSyncMatePeerCb(BkWorld *, BkSensorRdFd *s) {
  static_cast<SimSyncMate *>(s->mUserPtr)->onPeer(s->mFd);
}

}  // namespace

SimSyncMate::~SimSyncMate() {
  unlink();
  for (const Table &t : mTables)
    if (t.mAttached) shmdt(t.mShm);
}

bool SimSyncMate::addTable(char *seg, size_t segSize, ptrdiff_t tblOffset) {
  if (seg == nullptr || tblOffset < 0 || static_cast<size_t>(tblOffset) >= segSize ||
      segSize - static_cast<size_t>(tblOffset) < sizeof(GenTableInfo))
    return false;
  // A table is named before its creator marks it complete: its id is read when first needed.
  mTables.push_back(Table{seg, segSize, tblOffset, kSimSyncMateNoId, false, nullptr});
  return true;
}

bool SimSyncMate::addTable(const GssMsgTblInfo &t) {
  // Attached anew each time the process names it: a table it names again replaces the old one.
  const int id = shmget(t.mShmKey, 0, 0);
  if (id < 0) return false;
  struct shmid_ds ds;
  if (shmctl(id, IPC_STAT, &ds) != 0 || ds.shm_segsz < t.mShmSize) return false;
  void *p = shmat(id, nullptr, 0);
  if (p == reinterpret_cast<void *>(-1)) return false;
  // The process names the user area: behind the segment handler's head when there is one.
  char *area = static_cast<char *>(p);
  UShmHead head;
  memcpy(&head, area, sizeof(head));
  if (ds.shm_segsz >= t.mShmSize + sizeof(UShmHead) && head.mSize == t.mShmSize)
    area += sizeof(UShmHead);
  if (!addTable(area, t.mShmSize, static_cast<ptrdiff_t>(t.mTblOffset))) {
    shmdt(p);
    return false;
  }
  mTables.back().mAttached = true;
  mTables.back().mShm = p;
  return true;
}

const SimSyncMate::Table *SimSyncMate::find(uint32_t tblId) {
  for (size_t i = 0; i < mTables.size(); i++) {
    Table &t = mTables[i];
    if (t.mTblId == kSimSyncMateNoId) {
      const GenTableInfo *info = reinterpret_cast<const GenTableInfo *>(t.mSeg + t.mTblOffset);
      if (info->mGetIsComplete() != uTrue) continue;
      t.mTblId = info->mGetTblId();
      fprintf(stderr, "sync mate: table %u (type %d) at offset %ld\n", t.mTblId,
              static_cast<int>(info->mShmType), static_cast<long>(t.mTblOffset));
      // The process named it again (it attached anew): the newest place holds.
      for (size_t k = 0; k < mTables.size(); k++)
        if (k != i && mTables[k].mTblId == t.mTblId) {
          if (mTables[k].mAttached && mTables[k].mShm != t.mShm) shmdt(mTables[k].mShm);
          mTables[k].mAttached = false;
          mTables[k].mTblId = kSimSyncMateGone;
        }
    }
  }
  for (const Table &t : mTables)
    if (t.mTblId == tblId) return &t;
  return nullptr;
}

std::vector<GssMsg *> SimSyncMate::pieces(const std::vector<GenShmChgInfo> &changes) {
  std::vector<GssMsg *> out;
  auto add = [&out](const GssMsgPieceInfo &pi, const char *data) {
    if (out.empty() || out.back()->mCanAddInfo(pi.mSize) != uTrue) {
      GssMsg *m = new GssMsg;
      memset(m->u.value, 0, sizeof(m->u.value));
      m->mSetHead(GSS_MSG_ID_SYNC);
      out.push_back(m);
    }
    out.back()->mAddInfo(&pi, data);
  };
  // Each element is copied out under the region's lock, so the mate never gets half a change.
  std::vector<char> copy;
  for (const GenShmChgInfo &c : changes) {
    const Table *t = find(c.mTblId);
    SimSyncMateRegion r;
    if (t == nullptr ||
        !simSyncMateRegion(t->mSeg + t->mTblOffset,
                           t->mSegSize - static_cast<size_t>(t->mTblOffset), c.mClustId, &r)) {
      mBad++;
      fprintf(stderr, "sync mate: change not read (%s): %s\n",
              t == nullptr ? "table not known" : "no such region",
              gssMsgInfo2Str(GSS_MSG_ID_CHG_INFO, &c));
      continue;
    }
    uint32_t first = c.mIndex, last = c.mIndex;
    if (c.mIndex == GEN_SHM_NO_INDEX) {
      if (r.mEleNum == 0) continue;
      first = 0;
      last = r.mEleNum - 1;
    }
    if (genShmRegionLock(r.mMutex, r.mSem, r.mNeedRebuild) != uTrue) {
      mBad++;
      fprintf(stderr, "sync mate: region not locked: %s\n",
              gssMsgInfo2Str(GSS_MSG_ID_CHG_INFO, &c));
      continue;
    }
    for (uint32_t i = first; i <= last && i != GEN_SHM_NO_INDEX; i++) {
      int64_t off = 0;
      if (!simSyncMateElement(r, i, &off)) {
        mBad++;
        fprintf(stderr, "sync mate: element %u not read: %s\n", i,
                gssMsgInfo2Str(GSS_MSG_ID_CHG_INFO, &c));
        continue;
      }
      GssMsgPieceInfo pi{};
      pi.mTblId = c.mTblId;
      pi.mClustId = c.mClustId;
      pi.mOp = c.mIndex == GEN_SHM_NO_INDEX ? genShmOp_Update : c.mOp;
      pi.mEleId = i;
      pi.mOffset = r.mFromTbl + off;
      pi.mSize = r.mEntrySize;
      copy.assign(r.mStart + off, r.mStart + off + r.mEntrySize);
      if (GssMsg::mChkAlign(pi.mSize) + GSS_MSG_HEAD_LEN + sizeof(pi) > GSS_MSG_MAX_LEN) {
        mBad++;
        continue;
      }
      add(pi, copy.data());
    }
    genShmRegionUnlock(r.mMutex, r.mSem);
  }
  return out;
}

uint32_t SimSyncMate::apply(const GssMsg &m) {
  if (m.u.mHead.mMsgId != GSS_MSG_ID_SYNC || m.u.mHead.mSize > GSS_MSG_MAX_LEN) {
    mBad++;
    return 0;
  }
  uint32_t n = 0;
  void *p = nullptr;
  GssMsg &walk = const_cast<GssMsg &>(m);
  while (walk.mGetNextInfo(&p) == uTrue) {
    GssMsgPieceInfo pi;
    memcpy(&pi, p, sizeof(pi));
    const char *data = static_cast<const char *>(p) + sizeof(pi);
    const Table *t = find(pi.mTblId);
    SimSyncMateRegion r;
    int64_t off = 0;
    // The piece must be the element this table's own head places at that index: same offset,
    // same size. A mate with another layout is refused rather than written over.
    if (t == nullptr ||
        !simSyncMateRegion(t->mSeg + t->mTblOffset,
                           t->mSegSize - static_cast<size_t>(t->mTblOffset), pi.mClustId, &r) ||
        !simSyncMateElement(r, pi.mEleId, &off) || r.mFromTbl + off != pi.mOffset ||
        pi.mSize != r.mEntrySize) {
      mBad++;
      fprintf(stderr, "sync mate: piece refused: %s\n", gssMsgInfo2Str(GSS_MSG_ID_SYNC, &pi));
      continue;
    }
    if (genShmRegionLock(r.mMutex, r.mSem, r.mNeedRebuild) != uTrue) {
      mBad++;
      continue;
    }
    memcpy(r.mStart + off, data, pi.mSize);
    // The counts and chains of the region follow its elements at the next rebuild.
    __atomic_store_n(r.mNeedRebuild, uTrue, __ATOMIC_RELEASE);
    genShmRegionUnlock(r.mMutex, r.mSem);
    n++;
  }
  mApplied += n;
  return n;
}

bool SimSyncMate::link(BkWorld *world, const std::string &listenPath, const std::string &matePath,
                       std::string *err) {
  unlink();
  mWorld = world;
  mMatePath = matePath;
  sockaddr_un sa;
  if (!simUnixAddress(listenPath, &sa) || !simUnixAddress(matePath, &sa))
    return *err = "sync mate: socket path empty or too long", false;
  // Only the owner writes into this host's segments through it.
  BkSensorRdFd *s = nullptr;
  mListenFd = simUnixListen(world, listenPath, simSyncMateAcceptCb, this, &s, err);
  if (mListenFd < 0) {
    *err = "sync mate: " + *err;
    return false;
  }
  mListenPath = listenPath;
  mListenSensor = s;
  return true;
}

void SimSyncMate::unlink() {
  while (!mPeers.empty()) closePeer(mPeers.front().mFd);
  if (mListenSensor != nullptr)
    bkWorldUnregister(mWorld, static_cast<BkSensorRdFd *>(mListenSensor));
  mListenSensor = nullptr;
  if (mListenFd >= 0) close(mListenFd);
  mListenFd = -1;
  if (!mListenPath.empty()) ::unlink(mListenPath.c_str());
  mListenPath.clear();
  if (mMateFd >= 0) close(mMateFd);
  mMateFd = -1;
}

bool SimSyncMate::sendMsg(const GssMsg &m) {
  // A connection made earlier may be to a mate that went since: one more try on a new one.
  for (int tries = mMateFd >= 0 ? 2 : 1; tries > 0; tries--) {
    if (mMateFd < 0) {
      mMateFd = simUnixConnect(mMatePath);
      if (mMateFd < 0) {
        fprintf(stderr, "sync mate: cannot reach %s: %s\n", mMatePath.c_str(), strerror(errno));
        return false;
      }
    }
    if (simSyncMateWriteAll(mMateFd, m.u.value, m.u.mHead.mSize)) return true;
    fprintf(stderr, "sync mate: lost %s: %s\n", mMatePath.c_str(), strerror(errno));
    close(mMateFd);
    mMateFd = -1;
  }
  return false;
}

bool SimSyncMate::send(const std::vector<GenShmChgInfo> &changes) {
  std::vector<GssMsg *> msgs = pieces(changes);
  bool ok = true;
  for (GssMsg *m : msgs) {
    ok = ok && sendMsg(*m);
    if (ok) mSent += m->u.mHead.mInfoCnt;
    delete m;
  }
  return ok;
}

void SimSyncMate::answerFlush(const GssMsg &m) {
  GssMsgHeartbeat hb{};
  void *p = nullptr;
  GssMsg &walk = const_cast<GssMsg &>(m);
  if (walk.mGetNextInfo(&p) != uTrue) {
    mBad++;
    return;
  }
  memcpy(&hb, p, sizeof(hb));
  // Every change the process sent is read and its pieces sent before the answer, on the
  // same stream, so the mate has applied them when it reads the answer.
  if (mOnFlush) mOnFlush();
  std::unique_ptr<GssMsg> end(new GssMsg);
  memset(end->u.value, 0, sizeof(end->u.value));
  end->mSetHead(GSS_MSG_ID_END_COPY);
  GssMsgEndCopy ec{0, hb.mHostID};
  end->mAddInfo(&ec);
  sendMsg(*end);
}

bool SimSyncMate::flush(int timeoutMs) {
  if (++mFlushSeq == 0) ++mFlushSeq;
  mFlushToken = mFlushSeq;
  mFlushed = false;
  std::unique_ptr<GssMsg> ask(new GssMsg);
  memset(ask->u.value, 0, sizeof(ask->u.value));
  ask->mSetHead(GSS_MSG_ID_HEARTBEAT);
  GssMsgHeartbeat hb{mFlushToken};
  ask->mAddInfo(&hb);
  if (!sendMsg(*ask)) {
    mFlushToken = 0;
    return false;
  }
  // The mate's pieces and answer come on the connections it made to this side (or makes now).
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!mFlushed) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) break;
    std::vector<pollfd> fds;
    if (mListenFd >= 0) fds.push_back(pollfd{mListenFd, POLLIN, 0});
    for (const Peer &p : mPeers) fds.push_back(pollfd{p.mFd, POLLIN, 0});
    const int n = poll(fds.data(), fds.size(), static_cast<int>(left));
    if (n < 0 && errno != EINTR) break;
    for (const pollfd &f : fds) {
      if (f.revents == 0) continue;
      if (f.fd == mListenFd)
        onAccept();
      else
        onPeer(f.fd);
    }
  }
  mFlushToken = 0;
  return mFlushed;
}

void SimSyncMate::onAccept() {
  BkSensorRdFd *s = nullptr;
  const int fd = simUnixAccept(mWorld, mListenFd, simSyncMatePeerCb, this, &s);
  if (fd >= 0) mPeers.push_back(Peer{fd, s, std::string()});
}

void SimSyncMate::closePeer(int fd) {
  for (size_t i = 0; i < mPeers.size(); i++)
    if (mPeers[i].mFd == fd) {
      bkWorldUnregister(mWorld, static_cast<BkSensorRdFd *>(mPeers[i].mSensor));
      close(fd);
      mPeers.erase(mPeers.begin() + static_cast<long>(i));
      return;
    }
}

void SimSyncMate::onPeer(int fd) {
  Peer *peer = nullptr;
  for (Peer &p : mPeers)
    if (p.mFd == fd) peer = &p;
  if (peer == nullptr) return;
  char buf[16384];
  ssize_t n = read(fd, buf, sizeof(buf));
  if (n <= 0) {
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    closePeer(fd);
    return;
  }
  peer->mIn.append(buf, static_cast<size_t>(n));
  // Whole messages by the size in their heads; a head that cannot be one ends the link.
  while (peer->mIn.size() >= GSS_MSG_HEAD_LEN) {
    GssMsgHead h;
    memcpy(&h, peer->mIn.data(), sizeof(h));
    const bool known = h.mMsgId == GSS_MSG_ID_SYNC || h.mMsgId == GSS_MSG_ID_HEARTBEAT ||
                       h.mMsgId == GSS_MSG_ID_END_COPY;
    if (!known || h.mSize < GSS_MSG_HEAD_LEN || h.mSize > GSS_MSG_MAX_LEN) {
      mBad++;
      fprintf(stderr, "sync mate: bad message head from the mate: %s\n", gssMsgHead2Str(&h));
      closePeer(fd);
      return;
    }
    if (peer->mIn.size() < h.mSize) return;
    std::unique_ptr<GssMsg> m(new GssMsg);
    memset(m->u.value, 0, sizeof(m->u.value));
    memcpy(m->u.value, peer->mIn.data(), h.mSize);
    peer->mIn.erase(0, h.mSize);
    if (h.mMsgId == GSS_MSG_ID_SYNC) {
      apply(*m);
    } else if (h.mMsgId == GSS_MSG_ID_END_COPY) {
      void *p = nullptr;
      GssMsgEndCopy ec{};
      if (m->mGetNextInfo(&p) == uTrue) memcpy(&ec, p, sizeof(ec));
      if (mFlushToken != 0 && ec.mTblId == mFlushToken) mFlushed = true;
    } else {
      answerFlush(*m);
      // The connections may have changed meanwhile: the peer is looked up again.
      peer = nullptr;
      for (Peer &q : mPeers)
        if (q.mFd == fd) peer = &q;
      if (peer == nullptr) return;
    }
  }
}

// The mate link of the lab's sync role on two hosts: each changed element a process reports
// (a change record) is read from this host's segment, where the table's own head places it, and
// sent as a SYNC piece over a Unix socket to the other host's sync role, which writes it at the
// same place in its own segment, under the region's lock, and raises the region's rebuild mark.
// Id and hash tables are served; a change about no element sends every element of the region.
// Before a standby serves, its sync role asks the mate for what it still holds (a HEARTBEAT);
// the mate reads every change its process sent, sends their pieces and then an END_COPY, so the
// standby has applied all of them when the END_COPY arrives.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/Bk/BkWorld.h"
#include "base/Gen/GenShmType.h"
#include "platform/Gss/GssMsg.h"

class SimSyncMate {
 public:
  SimSyncMate() = default;
  ~SimSyncMate();
  SimSyncMate(const SimSyncMate &) = delete;
  SimSyncMate &operator=(const SimSyncMate &) = delete;

  // A table as the process named it: its segment attached here (read and write). False, nothing
  // kept, when the segment is not there or too small.
  bool addTable(const GssMsgTblInfo &t);
  // A table in memory this caller owns (tests).
  bool addTable(char *seg, size_t segSize, ptrdiff_t tblOffset);

  // The SYNC messages for these changes, each element as this host holds it now. Changes of a
  // table not known here, or whose element does not read, are counted in mBad and skipped.
  std::vector<GssMsg *> pieces(const std::vector<GenShmChgInfo> &changes);
  // Writes each piece of a SYNC message into this host's table; the number written. A piece that
  // does not land on the element the table's head places there is refused (mBad).
  uint32_t apply(const GssMsg &m);

  // The link: listens on listenPath for the mate's pieces, sends its own to matePath (connected
  // when first needed, again after a loss). False with *err when the socket cannot be made.
  bool link(BkWorld *world, const std::string &listenPath, const std::string &matePath,
            std::string *err);
  // Sends the pieces of these changes to the mate; false when the mate cannot be reached.
  bool send(const std::vector<GenShmChgInfo> &changes);
  void unlink();
  // Asks the mate for every change its process reported and waits, up to timeoutMs, applying
  // its pieces, until the mate says it sent them all. False when the mate cannot be reached or
  // does not say so in time (what came is applied).
  bool flush(int timeoutMs);
  // Called when the mate asks: every change the process reported is to be sent before this
  // returns.
  std::function<void()> mOnFlush;

  uint32_t mSent = 0;     // pieces sent
  uint32_t mApplied = 0;  // pieces written here
  uint32_t mBad = 0;

  // Link callbacks.
  void onAccept();
  void onPeer(int fd);

 private:
  struct Table {
    char *mSeg;
    size_t mSegSize;
    ptrdiff_t mTblOffset;
    uint32_t mTblId;
    bool mAttached;
    void *mShm;  // where the segment is attached, when it is
  };
  struct Peer {
    int mFd;
    void *mSensor;
    std::string mIn;
  };
  const Table *find(uint32_t tblId);
  void closePeer(int fd);
  bool sendMsg(const GssMsg &m);
  void answerFlush(const GssMsg &m);

  std::vector<Table> mTables;
  BkWorld *mWorld = nullptr;
  std::string mListenPath;
  std::string mMatePath;
  int mListenFd = -1;
  void *mListenSensor = nullptr;
  int mMateFd = -1;
  std::vector<Peer> mPeers;
  uint8_t mFlushSeq = 0;
  uint8_t mFlushToken = 0;  // the flush waited for; 0: none
  bool mFlushed = false;
};

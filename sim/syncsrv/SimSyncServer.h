// The sync server DUZI's side, for tests and the lab: listens on the loopback name at the sync
// port, reads the messages of the sync service with the library's own reader and records every
// table record and change record it receives, in order, with the heads they came in. It answers
// nothing (the client expects nothing) and can drop its connections. It runs on the caller's
// event world.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "base/Bk/BkCTCP.h"
#include "base/Bk/BkWorld.h"
#include "base/Gen/GenShmType.h"
#include "platform/Gss/GssMsg.h"
#include "sim/history/SimHistory.h"

class SimSyncServer {
 public:
  SimSyncServer() = default;
  ~SimSyncServer() { stop(); }
  SimSyncServer(const SimSyncServer &) = delete;
  SimSyncServer &operator=(const SimSyncServer &) = delete;

  // Listens on host:port (host "localhost" or "localhost6" as the client dials); port 0 lets
  // the system choose. False, with nothing left open, when it cannot.
  bool start(BkWorld *world, uint16_t port, const char *host = "localhost");
  void stop();
  uint16_t port() const { return mPort; }

  // Closes every accepted connection.
  void drop();
  // Reads now, without the world, everything the clients' connections hold (a client that
  // ended: up to its end); each message recorded as the world would. The number of messages.
  size_t drain();
  size_t peers() const { return mPeers.size(); }

  // What arrived: every message head, and the records of each kind in order.
  SimHistory<GssMsgHead> mHeads;
  std::vector<GssMsgTblInfo> mTables;
  // The changes keep more than a full message's worth: the mate link takes each message's
  // changes from here.
  SimHistory<GenShmChgInfo> mChanges{2 * (GSS_MSG_MAX_LEN / sizeof(GenShmChgInfo))};
  // Messages refused: a kind the client never sends, or records that do not read.
  uint32_t mBad = 0;
  // Called after each message is recorded.
  std::function<void(const GssMsgHead &)> mOnMsg;

  size_t count(uint32_t msgId) const;

 private:
  void onRead(BkCTCPConn *conn, char *buff, unsigned int len);
  void onEvent(BkCTCPConn *conn, BkCTCPState state);
  static void sRead(BkCTCPEntity *ent, BkCTCPConn *conn, char *buff, unsigned int len);
  static void sEvent(BkCTCPEntity *ent, BkCTCPConn *conn, BkCTCPState state);

  struct Peer {
    BkCTCPConn *mConn;
    BkCTCPMagicKey mKey;
  };
  BkWorld *mWorld = nullptr;
  BkCTCPEntity *mEnt = nullptr;
  BkCTCPConn *mSrv = nullptr;
  uint16_t mPort = 0;
  std::vector<Peer> mPeers;
  std::unique_ptr<GssMsg> mMsg;  // the message being read
  uint32_t mMsgUsed = 0;         // its bytes that may not be zero
};

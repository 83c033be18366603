// The local HA daemon's side, for tests and the lab: creates and loads the HA segment with the
// HA library's own creator code, listens on the HA port of loopback (IPv4, and IPv6 where ::1
// exists), takes REGISTER and the clients' requests, and on command writes statuses and the
// mode into the segment and notifies them, sends malformed packets, or drops the connections.
// Everything runs on the world it is given.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <map>
#include <vector>

#include "base/Bk/BkCTCP.h"
#include "base/Bk/BkWorld.h"
#include "platform/Ha/HaMsg.h"
#include "platform/Ha/HaShm.h"
#include "sim/history/SimHistory.h"

// Packets a daemon should never send.
enum class SimHaBadPacket {
  kShort,         // a NOTIFY cut to 100 bytes
  kLong,          // a NOTIFY of 800 bytes
  kUnknownId,     // a full record with message id 99
  kRegister,      // a full REGISTER, which only clients send
  kUnknownEvent,  // a NOTIFY of event type 77
  kAddressCount,  // a status NOTIFY claiming 1,000 addresses, texts without their NUL
};

class SimHaDaemon {
 public:
  explicit SimHaDaemon(BkWorld *world);
  ~SimHaDaemon();
  SimHaDaemon(const SimHaDaemon &) = delete;
  SimHaDaemon &operator=(const SimHaDaemon &) = delete;

  // Creates the segment under key (0: the key the configuration names) and loads it from
  // the process's configuration source; the mode starts as running.
  bool create(key_t key = 0);
  // Listens on port of loopback (0: the port the client takes from the configuration).
  bool listen(unsigned short port = 0);
  // Closes the listening sockets and every connection.
  void unlisten();
  // Closes every connection; the listening sockets stay.
  void dropConnections();

  // Writes a server's status and notifies it (HA_STATUS_CHANGED to every connection, MONITOR
  // also to those registered as monitors).
  bool setStatus(xVServerID vs, HaStatus status);
  // Every server of this host ACTIVE, every other STANDBY, each notified.
  bool activateLocal();
  // Writes the mode and notifies MODE_CHANGED.
  bool setMode(HaMode mode);
  // One NOTIFY to every connection.
  bool notify(const HaEvent &event);
  // One TPKT packet with this body to every connection.
  bool sendRaw(const void *body, size_t len);
  bool sendBad(SimHaBadPacket kind);

  HaShm *shm() { return mShm; }
  unsigned short port() const { return mPort; }
  size_t connectionCount() const { return mConns.size(); }
  // Every record received, in order of arrival.
  const SimHistory<HaMsg> &received() const { return mReceived; }
  size_t countReceived(HaMsgID id) const;
  // Whether requests change the segment (switch-over swaps a cluster's sides, a mode command
  // applies the mode it leads to), on by default.
  bool mApplyRequests = true;
  // Whether a client's REGISTER is answered with the state of each server of this host, as a
  // change from UNKNOWN, so that a process that starts after the daemon learns where it serves;
  // off by default.
  bool mTellOnRegister = false;

  // Transport callbacks.
  void onRead(BkCTCPConn *conn, char *buf, unsigned len);
  void onEvent(BkCTCPConn *conn, BkCTCPState state);

 private:
  bool statusEvent(xVServerID vs, HaStatus old, HaEventType type, HaEvent *event);
  void switchCluster(xVClustID vc);
  bool sendTo(BkCTCPConn *conn, const void *body, size_t len);

  BkWorld *mWorld;
  BkCTCPEntity *mEntity = nullptr;
  std::vector<BkCTCPConn *> mServers;
  std::map<BkCTCPConn *, bool> mConns;  // connection and its monitor flag
  HaShm *mShm = nullptr;
  unsigned short mPort = 0;
  SimHistory<HaMsg> mReceived;
  std::map<uint32_t, size_t> mReceivedById;  // every message, counted by id
};

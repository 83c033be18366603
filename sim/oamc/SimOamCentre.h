// An OAM centre block for tests and the lab: a TPKT listener on a loopback address that takes
// the OAM interface's connections, checks that each one opens with the 44-byte frame of the
// interface-registration pack (03 00 00 2C, then the 40-byte pack), records every later pack
// and sends packs built with the OAM records to a registered peer; it drops connections on
// command, and it can register itself with a listening OAM interface as an external peer. It
// runs on the caller's event world with the stream transport of the process.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/Bk/BkCTCP.h"
#include "base/Bk/BkWorld.h"
#include "platform/Oam/OaMsg.h"
#include "sim/history/SimHistory.h"

class SimOamCentre {
 public:
  // A connection and what it said first.
  struct Peer {
    BkCTCPConn *mConn;
    BkCTCPMagicKey mKey;
    bool mAccepted;      // accepted by the listener (else opened by connectAs)
    bool mRegistered;    // its first frame was a well-formed registration
    OaBlkPhy mFrom;      // the registration's source block
    OaBlkPhy mTo;        // and its destination block
    size_t mFrames = 0;  // frames received
    uint32_t mSeq = 0;   // packs sent by sendMsg
  };
  // One message of a received pack.
  struct Msg {
    size_t mPeer;
    OaMsgHeader mHeader;
    std::vector<uint8_t> mBody;
  };
  // One pack received after the registration, with the index of its connection.
  struct Rx {
    size_t mPeer;
    std::vector<uint8_t> mPack;
  };

  SimOamCentre() = default;
  ~SimOamCentre() { stop(); }
  SimOamCentre(const SimOamCentre &) = delete;
  SimOamCentre &operator=(const SimOamCentre &) = delete;

  // Listens on addr:port (port 0: the system chooses, see port()).
  bool start(BkWorld *world, const char *addr = "127.0.0.1", uint16_t port = 0);
  void stop();
  uint16_t port() const { return mPort; }

  // Sends a pack to the connection peer (index into mPeers); false when it is gone.
  bool send(size_t peer, const void *pack, uint32_t len);
  // Closes every connection (the listener stays).
  void dropAll();
  // Connects to an OAM interface that listens on addr:port; when it is up, sends first the
  // registration of block `me` to block `to`, or the given first frame's pack instead.
  bool connectAs(const char *addr, uint16_t port, OaBlkPhy me, OaBlkPhy to,
                 std::vector<uint8_t> firstPack = {});
  // Connections up now.
  size_t connected() const;

  // ---- as the OAM agent process
  // The messages of every pack received after the registrations, in order.
  std::vector<Msg> messages() const;
  // The answer to the libraries' registrations and unregistrations (module 512): 0 success,
  // 1 failure, -1 none (the default: silence).
  int mRegReply = -1;
  // One message in a pack of its own to a peer.
  bool sendMsg(size_t peer, const OaMsgHeader &h, const void *body);
  // A request for a library module (built by the agent-side builders), addressed from the
  // peer's OAM centre block to its block.
  bool sendReq(size_t peer, OaMsgFmt *msg);
  // Grants (oaMsgBdSvcIn) or withdraws (oaMsgBdSvcOut) the service of a library module.
  bool service(size_t peer, OaModId libModule, uint32_t code);

  // The process's OAM files under a QEL_HOME for a lab run: COMMON/config/OAM_CFG.ini (TCP,
  // one OAM centre entry OAMC instance 1 for TRACE and TEST at addr:port), COMMON/data with the
  // two profile files (left as they are when present, else empty) and COMMON/log.
  static bool writeLabHome(const std::string &home, const char *addr, uint16_t port);

  // The registration pack from `from` to `to`, as every peer sends it.
  static std::vector<uint8_t> registration(OaBlkPhy from, OaBlkPhy to);

  std::vector<Peer> mPeers;
  SimHistory<Rx> mRx;
  std::vector<std::vector<uint8_t>> mBadFirst;  // first frames that were no registration

 private:
  static void sRead(BkCTCPEntity *ent, BkCTCPConn *conn, char *buff, unsigned int len);
  static void sEvent(BkCTCPEntity *ent, BkCTCPConn *conn, BkCTCPState state);
  void onRead(BkCTCPConn *conn, char *buff, unsigned int len);
  void onEvent(BkCTCPConn *conn, BkCTCPState state);
  Peer *find(BkCTCPConn *conn);
  static std::vector<Msg> split(size_t peer, const std::vector<uint8_t> &pack);

  struct Pending {
    BkCTCPConn *mConn;
    BkCTCPMagicKey mKey;
    std::vector<uint8_t> mFirst;
  };
  BkWorld *mWorld = nullptr;
  BkCTCPEntity *mEnt = nullptr;
  BkCTCPConn *mServer = nullptr;
  uint16_t mPort = 0;
  std::vector<Pending> mPending;
  std::unique_ptr<BkCTCPParamsTPKT> mFrame;
};

// The IPC peers of a process on its own host, for tests and the lab: the IPC system manager
// ICSM and the relay blocks ICRD listening on the loopback name at the ports the topology gives,
// and any other block instance a process connects to directly. It answers authentication
// requests (with the access word every block uses), relay-channel registrations and the
// host-state subscription, records every message it receives and terminates it, and sends
// messages from any block to the process on the connection a test names. A connection that ends
// with a reset (a write to a process that died with messages unread fails so) is read to its end
// first: what the process wrote before it died is taken as if read, as a block's own reads
// would, on the next loop pass. As a relay (mRelay)
// it passes a message on to the block instance it is addressed to when that instance is
// connected to the same relay channel, adding the relay's record to a route trace. It lays the IPC
// segment out as the manager does, with the rows that make blocks reachable. It runs on the
// caller's event world with the messaging library's own records and wire conversion.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "base/Bk/BkCTCP.h"
#include "base/Bk/BkWorld.h"
#include "platform/Ipc/IpcShm.h"
#include "platform/Ipc/IpcType.h"
#include "sim/history/SimHistory.h"
#include "sim/ipcwriter/IpcWriter.h"

class SimIpcPeer {
 public:
  // One message received, head and body in host order.
  struct Rx {
    IpcPhysicalID mAs;  // the block instance it reached
    std::vector<char> mBytes;
    const IpcMsgHead &head() const { return *reinterpret_cast<const IpcMsgHead *>(mBytes.data()); }
    IpcMsgID id() const { return head().mMsgID; }
    const char *body() const { return mBytes.data() + IPC_MSG_HEAD_LEN; }
  };

  SimIpcPeer() = default;
  ~SimIpcPeer() { stop(); }
  SimIpcPeer(const SimIpcPeer &) = delete;
  SimIpcPeer &operator=(const SimIpcPeer &) = delete;

  // Listens as ICSM instance 0 and as each relay channel of the own host (the relay count is
  // ICRD's maximum instance number, as the messaging library reads it); with layOut the IPC
  // segment is created and laid out first, the own host and its channels marked up. False, with
  // nothing left open, when the topology or a port fails.
  bool start(BkWorld *world, bool layOut = true);
  void stop();

  // Listens as another block instance: of the own host on the loopback name, of another host
  // on that host's inter-block address. A connection accepted there hands over up to
  // readsPerPass messages it holds each time the loop finds it readable (kReadsAWakeUp, as
  // on every other connection, by default and for any number below 2).
  bool listenAs(const char *blkName, xInstID inst, xHostID host = IPC_HOST_LOCAL,
                uint32_t readsPerPass = kReadsAWakeUp);
  // Writes the rows that make a block instance reachable on every relay channel.
  bool makeReachable(IpcPhysicalID ph, uint16_t port);

  IpcPhysicalID smID() const { return mSmID; }
  IpcPhysicalID rdmID(uint32_t ch) const;
  uint32_t relayCount() const { return mRelayNum; }
  xHostID myHost() const { return static_cast<xHostID>(mSmID.u.mHostID); }
  BkWorld *world() const { return mWorld; }

  // Sends a host-order message to the process on the authenticated connection accepted as the
  // block instance `as` (only the host, block and instance are compared); false without one.
  bool sendAs(IpcPhysicalID as, const IpcMsg *msg);
  // The same from a head and a body apart (as long as the head says), with no message record.
  bool sendAs(IpcPhysicalID as, const IpcMsgHead &head, const void *body);
  // From hold() on, what is sent on each connection waits, in order, and flush() writes it
  // with one send a connection (more only where it passes what one write takes), as a server
  // writes out the answers of one pass together. A connection gone by then is skipped.
  void hold() { mHolding = true; }
  void flush();
  // OAM role: an OAM pack as the body of OAMA_rqGenMsg from block instance `from` to `to`,
  // sent to the process on its connection to relay channel 0 (as a relay would pass it on);
  // and the packs the process sent that way, in order.
  static constexpr IpcMsgID kOamGenMsg = 0x01920DF3;
  bool sendOamPack(IpcPhysicalID from, IpcPhysicalID to, const void *pack, uint32_t len);
  std::vector<const Rx *> oamPacks() const;
  // A host-state notice from the manager.
  bool sendHostState(xHostID host, IpcHostState st);
  // Closes every connection accepted as `as`.
  void drop(IpcPhysicalID as);
  // Authenticated connections accepted as `as`.
  size_t authenticated(IpcPhysicalID as) const;
  // Bytes that reached the connections accepted as `as` and were not yet taken as messages:
  // in their sockets, read and held, or left by an aborted one.
  size_t unread(IpcPhysicalID as) const;

  // Messages a connection's wake-up serves at most (the rest on the next loop pass).
  static constexpr uint32_t kReadsAWakeUp = 256;

  // Behaviour.
  bool mRefuseAuth = false;   // answer authentication with "refused"
  bool mRelay = false;        // relay channels pass messages on to the instances addressed
  bool mAnswerRdmChn = true;  // answer relay-channel registrations
  uint16_t mRdmChnIsOK = 1;
  uint32_t mHostStateRegs = 0;

  SimHistory<Rx> mRx;
  // Called for every message received, after it is recorded.
  std::function<void(const Rx &)> mOnRx;
  // Messages with this id among those kept in mRx.
  size_t count(IpcMsgID id) const;
  SimIpcWriter &writer() { return mWriter; }

  // Listener and connection state; public for the callbacks.
  struct Listener {
    SimIpcPeer *mOwner;
    IpcPhysicalID mAs;
    uint16_t mPort;
    BkCTCPConn *mSrv;
  };
  struct Peer {
    Listener *mListener;
    BkCTCPConn *mConn;
    BkCTCPMagicKey mKey;
    bool mAuth;
    IpcPhysicalID mPeer;
  };

 private:
  bool listen(IpcPhysicalID as, uint16_t port, const char *addr = nullptr,
              BkIPvMode mode = bkIPvModeV4, uint32_t readsPerPass = kReadsAWakeUp);
  Peer *findPeer(BkCTCPConn *conn);
  void onRead(Listener *l, BkCTCPConn *conn, char *buff, unsigned int len);
  void onEvent(Listener *l, BkCTCPConn *conn, BkCTCPState state);
  // What an aborted connection still holds, read and buffered, then its whole messages taken
  // on the next loop pass (an abort can come within the read handler of that connection).
  void keepLeft(Listener *l, BkCTCPConn *conn);
  void takeLeft();
  static void sTakeLeft(BkWorld *world, BkSensorTimer *sensor);
  bool sendOn(BkCTCPConn *conn, const IpcMsg *msg);
  bool sendOn(BkCTCPConn *conn, const IpcMsgHead &head, const void *body);
  // As a relay: the message rx, received on relay listener l, to the instance it is for.
  bool relayOn(Listener *l, const Rx &rx);
  static void sRead(BkCTCPEntity *ent, BkCTCPConn *conn, char *buff, unsigned int len);
  static void sEvent(BkCTCPEntity *ent, BkCTCPConn *conn, BkCTCPState state);

  BkWorld *mWorld = nullptr;
  BkCTCPEntity *mEnt = nullptr;
  uint32_t mMult = 0;
  IpcPhysicalID mSmID;
  xBlockID mRdmBlk = 0;
  uint32_t mRelayNum = 0;
  BkIPvMode mMode = bkIPvModeV4;
  std::vector<std::unique_ptr<Listener>> mListeners;
  std::vector<Peer> mPeers;
  SimIpcWriter mWriter;
  std::vector<char> mWire;  // a message being sent, in network order
  // What waits on each connection while held (the buffers kept from one pass to the next).
  struct Held {
    BkCTCPConn *mConn;
    BkCTCPMagicKey mKey;
    std::vector<char> mBytes;
  };
  bool sendHeld(Held *h);
  bool mHolding = false;
  std::vector<Held> mHeld;
  // Messages of aborted connections, in network order, with the listener they reached.
  struct Left {
    Listener *mListener;
    std::vector<char> mBytes;
  };
  std::vector<Left> mLeft;
  BkSensorTimer *mLeftTimer = nullptr;
};

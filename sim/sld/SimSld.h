// The SIP load distributor's side, for tests and the lab: the hub port and the LP ports on one
// address, answering a process's announcement and its watchdogs, and a bridge between real UDP
// sockets and the SIP carried on the stream: a datagram from a SIP client becomes an incoming
// SIP message to the process, an outgoing SIP message from the process becomes a datagram to its
// destination. It runs on the caller's event world and speaks the client's own record types.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/Bk/BkCTCP.h"
#include "base/Bk/BkUDP.h"
#include "base/Bk/BkWorld.h"
#include "platform/Sldc/SldMsg.h"
#include "platform/Sldc/SldcEntity.h"
#include "sim/history/SimHistory.h"

class SimSld {
 public:
  static constexpr int kHub = -1;  // port index of the hub; LP ports are 0, 1, ...

  struct Opt {
    const char *mIP = "127.0.0.1";
    uint16_t mHubPort = 30009;
    uint16_t mLpBasePort = 30010;
    uint32_t mLpNum = 3;
    uint8_t mVC = 0;  // the address the stand-in answers from
    // The cluster incoming SIP is for, as a distributor reads it from the virtual address a
    // datagram reached (0: the address the process announced).
    uint8_t mServeVC = 0;
    uint8_t mInst = 0;
    const char *mBlkName = "TADK";
  };

  // One message received from a process.
  struct Rx {
    int mPort;
    std::vector<char> mBytes;
    const SldMsgHeader &head() const {
      return *reinterpret_cast<const SldMsgHeader *>(mBytes.data());
    }
    SldMsgType type() const { return head().mMsgType; }
  };

  SimSld() = default;
  ~SimSld() { stop(); }
  SimSld(const SimSld &) = delete;
  SimSld &operator=(const SimSld &) = delete;

  // Opens the listening ports on the world; false (and nothing left open) when one cannot be.
  bool start(BkWorld *world, const Opt &opt);
  void stop();

  // What the stand-in answers, per port.
  void setAnswerPrcInfo(int port, bool on);
  void setAnswerWatchdog(int port, bool on);
  // Closes every connection accepted on a port.
  void drop(int port);
  // Connections now accepted on a port.
  size_t peers(int port) const;
  // Of those, the ones that announced their process.
  size_t announced(int port) const;
  // Sends a message, as its header says, to every announced connection of a port; the number
  // of connections it went to.
  int send(int port, SldMsg *msg);

  // A UDP socket of the bridge on ip:port (0: the system chooses); the bound port, 0 on failure.
  uint16_t addUdp(const char *ip, uint16_t port);

  SimHistory<Rx> mRx;
  // Called for every message received, after it is recorded.
  std::function<void(const Rx &)> mOnRx;
  // Counters of the bridge.
  uint32_t mUdpIn = 0, mUdpOut = 0, mUdpDropped = 0;

  // Port state; public for the callbacks.
  struct Peer {
    BkCTCPConn *mConn;
    BkCTCPMagicKey mKey;
    bool mAnnounced;
    SldPrcAddr mAddr;
  };
  struct Port {
    SimSld *mOwner;
    int mIdx;
    uint16_t mPortNum;
    BkCTCPConn *mSrv;
    bool mAnswerPrcInfo;
    bool mAnswerWatchdog;
    std::vector<Peer> mPeers;
  };

 private:
  Port *port(int idx);
  const Port *port(int idx) const;
  void onRead(Port *p, BkCTCPConn *conn, char *buff, unsigned int len);
  void onEvent(Port *p, BkCTCPConn *conn, BkCTCPState state);
  void onDatagram(BkUDP *udp, BkUDPRecvInfo *info);
  void toUdp(const SldMsg *msg, uint32_t len);
  // A bridge socket with its own address as text, taken once.
  struct Bridge {
    BkUDP *mUdp;
    char mAddr[SLD_IP_ADDR_LEN];
    uint16_t mPort;
  };
  const Bridge *bridgeOf(const BkUDP *udp) const;
  Peer *findPeer(Port *p, BkCTCPConn *conn);
  bool sendOn(BkCTCPConn *conn, const void *msg, uint32_t len);

  static void sRead(BkCTCPEntity *ent, BkCTCPConn *conn, char *buff, unsigned int len);
  static void sEvent(BkCTCPEntity *ent, BkCTCPConn *conn, BkCTCPState state);
  static void sDatagram(BkUDP *udp, BkUDPRecvInfo *info);

  BkWorld *mWorld = nullptr;
  BkCTCPEntity *mEnt = nullptr;
  Opt mOpt;
  std::string mIP, mBlkName;
  Port mHub{};
  std::vector<Port> mLp;  // sized once at start: the servers hold pointers into it
  std::vector<Bridge> mUdp;
  uint32_t mRR = 0;
  std::vector<char> mIn;  // the message a datagram becomes, kept from one to the next
  // The address the last datagram came from, and as text.
  BkAddr mLastFrom{};
  char mLastFromText[SLD_IP_ADDR_LEN] = {};
};
